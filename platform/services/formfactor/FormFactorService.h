// Telephony (ITAPI, class 0x01001007: short messages) and the sound object (ISOUND, class
// 0x01001056: the vibrator), as the form-factor tests' helper uses them.
//
// A message sent for an applet class reaches it as EVT_APP_MESSAGE `sms_ms` later (loading the
// applet when it does not run); the sender's completion callback follows from the loop, unless
// its ITAPI object was released first (then the callback is dropped, and counted). A vibration
// lasts its time unless stopped or its object released first; each is recorded with how long it
// lasted.
//
// The log "formfactor.zep" holds a case per message sent ("SMS"), per completion dropped ("SMS
// completion", FAILED) and per vibration ended ("Vibration": asked, how it ended and after how
// long; FAILED when it ran shorter than asked).
//
// Scenario `[formfactor]`: `sms_ms` (default 200); faults on SendSMS (result), SmsCallback
// (result: the status the callback carries; drop) and Vibrate (drop: the vibrator stays still).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "FaultScript.h"
#include "Host.h"

namespace pelk {

// The operations a test scripts faults on (kit::FaultScript<Op>) and the call log names.
#define PELK_FORMFACTOR_OPS(X) \
  X(SendSMS, result) X(SmsCallback, result | drop) X(Vibrate, drop) X(StopVibrate, none)
PELK_KIT_OPS(FormFactorOp, PELK_FORMFACTOR_OPS)

ServiceRegistration FormFactorRegistration();

namespace formfactor {

struct Sms {
  uint64_t at;
  std::string number;  // "(null)" for none
  std::string text;
  KivClsId cls;
};

struct Vibration {
  uint64_t at;
  uint16_t ms;        // asked for
  uint64_t lasted;    // how long it ran
  bool done = false;  // ended (its time, a stop or a release)
};

struct FormFactorState {
  int64_t smsMs = 200;
  std::vector<Sms> sent;
  std::vector<Vibration> vibrations;
  int callbacksDropped = 0;  // completion callbacks lost to an early release of their ITAPI
};

FormFactorState* StateOf(Host& host);
std::string CallsText(Host& host);

}  // namespace formfactor
}  // namespace pelk
