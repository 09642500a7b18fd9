// Alarms and the alarm-manager test driver.
//
// Alarms: each fires EVT_ALARM_FIRED (word the alarm code, long its parameter) to a class at a
// virtual time, loading the class's applet (not starting it) when it does not run.
//
// The driver (class 0x01074F48) stands in for the alarm-manager test outside the suite: started,
// it sends its scripted events to the helper at their times, keeps every event it receives (the
// applet manager's record of events to its class) and closes itself at `driver_until`.
//
// Each alarm fired is a case "Alarm" of the log "alarms.zep"; each event the driver receives is a
// case of "alarmdriver.zep": "Forwarded alarm" (0x70CC, its word and long in the line) or
// "Unexpected event" (FAILED).
//
// Scenario `[alarm]`: `alarms = [{ at, class, code, long }]`; `driver = [{ at, to, event, word,
// long }]` (events the driver posts once started, `to` defaulting to the alarm helper
// 0x01030190); `driver_until` (ms after its start that it closes, default 10000).
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "Host.h"

namespace pelk {

ServiceRegistration AlarmRegistration();

namespace alarm {

constexpr KivClsId kDriverClass = 0x01074F48;
constexpr KivClsId kHelperClass = 0x01030190;
constexpr uint16_t kEvtForwarded = 0x70CC;

struct Alarm {
  int64_t at = 0;
  KivClsId cls = 0;
  uint16_t code = 0;
  uint32_t param = 0;
};

struct DriverStep {
  int64_t at = 0;
  KivClsId to = kHelperClass;
  uint16_t event = 0;
  uint16_t word = 0;
  uint32_t param = 0;
};

struct AlarmState {
  std::deque<Alarm> alarms;  // deques: timers hold their rows' addresses
  std::deque<DriverStep> driver;
  int64_t driverUntil = 10000;
  int fired = 0;  // alarms delivered so far
};

AlarmState* StateOf(Host& host);

}  // namespace alarm
}  // namespace pelk
