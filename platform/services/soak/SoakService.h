// The device around the soak applet (class 0x010757AB), for runs of hours in virtual time:
//
// - the application log extension (IAppLogExt): each Open starts the file afresh at
//   "Shared/tools_logs/NAME" as the opening module sees that path; each line is "MSG:" and the
//   text; the lines of each file are also kept for the run's checks;
// - the settings registry (ISettings, 0x0106FD5B) with the touch-capability value scripted;
// - the window manager is the platform's one fake (platform/services/wm): its top window takes the
//   scripted window keys, and a removal of the mode window starts the applet under test;
// - the mode list's widgets: list widget 0x01054A92 (item holder 0x01015934), item model
//   0x010551EA (items freed through the model's free function); the item widget 0x010551E0 is
//   the platform's shared static-text widget; the properties set on list and item are recorded;
// - the pointer log (0x0108AC18, IPort1): scripted records (event, point, raw time), split
//   across reads at chosen bytes, malformed on request;
// - the window history (0x0108A7AC): the top windows the script changes to, a signal raised at
//   each change while a registration is held;
// - the tester: a host applet (class 0x0F005A01) that a run of soakapp starts. It starts the soak
//   applet, gives it the window event (0x14), plays the script (window keys, the tester's own
//   keys as shell key notifications, pointer input, window changes), starts the applet under
//   test (class 0x0F005A02, the active applet during a run) when the mode window goes away,
//   presses END on the end screen, and when the soak applet has closed writes the case
//   "Soak run" into "soakrun.zep" with what it saw and the scenario's expectations;
// - the shell: events posted or sent to class 0 reach the active applet; GETRANDOMBYTES comes
//   from a generator seeded by the scenario (after any bytes it gives); start requests of the
//   soak applet may be refused.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "FaultScript.h"
#include "Host.h"

namespace pelk {

// The operations a test scripts faults on (kit::FaultScript<Op>) and the call log names.
// clang-format off
#define PELK_SOAK_OPS(X) \
  X(LogOpen, result)     \
  X(LogWrite, result)    \
  X(LogClose, none)      \
  X(SettingsGet, result) \
  X(Read, result)        \
  X(Readable, result)    \
  X(GetWinIDs, result)   \
  X(GetWinInfo, result)  \
  X(OnChange, result)    \
  X(StartSoak, none)     \
  X(WindowKey, none)     \
  X(Property, none)      \
  X(InsertAt, result)    \
  X(SettingsSet, none)
// clang-format on
PELK_KIT_OPS(SoakOp, PELK_SOAK_OPS)

ServiceRegistration SoakRegistration();

namespace soak {

constexpr KivClsId kSoakApp = 0x010757AB;
constexpr KivClsId kTester = 0x0F005A01;
constexpr KivClsId kUnderTest = 0x0F005A02;

// What the fake saw of a run (for tests that load the module).
struct RunView {
  std::vector<std::string> mainLog;    // lines of "soakapp.txt" as last opened (text after MSG:)
  std::vector<std::string> eventsLog;  // lines of "soakappEvents.txt" as last opened
  std::vector<std::string> caseLines;  // the lines of the "Soak run" case
  bool failed = false;                 // the case failed
  uint64_t soakClosedAt = 0;           // virtual ms, 0 while it runs
  // The keys and pointer events the applet under test received, as it received them.
  struct Input {
    uint64_t at;
    KivEvent evt;
    uint16_t wp;
    std::string text;  // a pointer event's text
    KivClsId sender;
  };
  std::vector<Input> underTest;
};
// The view of the host's soak fake (null when it is not attached).
const RunView* ViewOf(Host& host);

}  // namespace soak
}  // namespace pelk
