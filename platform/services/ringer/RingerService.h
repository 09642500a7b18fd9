// The ringer manager (IRingerMgr, class 0x01002003) and the ringer test driver (class 0x01075640)
// that works the ringer helper applet from outside the suite.
//
// The manager keeps the device's ringers for the whole run (IDs from 1). A creation answers with
// ARE_CREATE `create_ms` later, a play with ARE_PLAY `play_ms` later, to the notification function
// of the object asked; an object whose function was cleared, or that was released, gets nothing
// more (one released with its function still set is counted).
//
// The driver, started (`pelksim run --applet 01075640`), opens its result log "ringerdriver.zep"
// (the log component object), puts its pointer in the clipboard item "CHInstanceData" and the
// ringer to make in "RingerData" (140 bytes: file name at 9, format at 4), starts the helper in
// the background (EVT_APP_START_BACKGROUND, as the platform's background start delivers it) and
// then sends its commands one at a time, each when the previous one was answered. Each command is
// a case of its log ("Start", "Create", "Play", "Status", "Stop", "Remove", "Close"), holding the
// helper's own lines and the reply ("reply 0x70CB word=0"); a command not answered within
// `reply_timeout_ms` fails its case, a reply nobody asked for is a FAILED case "Unrequested
// reply". After "Status" the case also holds "NtfyStatus" as read. The driver closes (and
// releases its log) when its commands are done.
//
// Scenario `[ringer]`: `ringers = [{ name, file, format }]` (the device's own), `create_ms`,
// `play_ms` (default 100), `notify = [{ at, type, param, error }]` (raw notifications), and for the
// driver `file` (default "a/b/tone.mid"), `format` (default 1), `commands` (names above, default
// ["create", "play", "status", "stop", "remove", "close"]), `reply_timeout_ms` (default 10000),
// `chinstance` (false: no "CHInstanceData"); faults on SetNotify, CreateRinger, GetInfo, Play,
// Stop, EnumStart and Remove (result), CreateCallback and PlayCallback (result: the error the
// notification carries; delay; drop).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "FaultScript.h"
#include "Host.h"

namespace pelk {

// The operations a test scripts faults on (kit::FaultScript<Op>) and the call log names.
// clang-format off
#define PELK_RINGER_OPS(X)                 \
  X(SetNotify, result | no_effect)         \
  X(CreateRinger, result | no_effect)      \
  X(GetInfo, result)                       \
  X(Play, result)                          \
  X(Stop, result)                          \
  X(EnumStart, result)                     \
  X(Remove, result | no_effect)            \
  X(CreateCallback, result | delay | drop) \
  X(PlayCallback, result | delay | drop)
// clang-format on
PELK_KIT_OPS(RingerOp, PELK_RINGER_OPS)

ServiceRegistration RingerRegistration();

namespace ringer {

constexpr KivClsId kDriverClass = 0x01075640;
constexpr KivClsId kHelperClass = 0x01042E62;

struct Ringer {
  uint32_t id;
  int32_t format;
  std::string file;
  std::u16string name;
};

struct RingerState {
  std::vector<Ringer> ringers;
  uint32_t nextId = 1;
  int64_t createMs = 100;
  int64_t playMs = 100;
  int releasedWithNotify = 0;        // objects released while their notification function was set
  std::vector<std::string> replies;  // "0x70CB 0", in the order the driver received them
};

RingerState* StateOf(Host& host);
std::string CallsText(Host& host);

}  // namespace ringer
}  // namespace pelk
