// The battery (IBattery, class 0x0102A188), its device-wide model (interface 0x0101593A) and the
// battery notifier (class 0x0102A189), on a scripted timeline.
//
// The four values start as the scenario gives them; each timeline row changes one at its virtual
// time and tells the model's listeners (event codes 1-4, the value in dwParam) and the applets
// registered with the notifier (masks 1, 2, 4, 8, the value as the notification's data word),
// unless the row leaves either out (a port that loses one of the two). Rows may also send a raw
// notification mask or a raw model event code.
//
// The model outlives every battery object: a listener the module did not cancel before releasing
// its battery stays linked, and is counted (`releasedWithListeners`).
//
// Scenario `[battery]`: `status`, `level` (low 16 bits the level, high 16 the scale), `charger`,
// `external` (start values); `timeline = [{ at, item, value, notify, model } | { at, mask, value }
// | { at, code, value }]` (item "status", "level", "charger" or "external"; notify and model
// default true); faults on GetBatteryItem (sub-key the item number: result), QueryModel (result)
// and AddListener (result).
#pragma once

#include <cstdint>
#include <string>

#include "FaultScript.h"
#include "Host.h"

namespace pelk {

// The operations a test scripts faults on (kit::FaultScript<Op>) and the call log names.
#define PELK_BATTERY_OPS(X) \
  X(GetBatteryItem, result) \
  X(QueryModel, result) X(AddListener, result) X(Notify, none) X(ModelEvent, none)
PELK_KIT_OPS(BatteryOp, PELK_BATTERY_OPS)

ServiceRegistration BatteryRegistration();

namespace battery {

struct BatteryState {
  uint32_t values[4] = {0, (100u << 16) | 80u, 0, 0};
  int listeners = 0;              // listeners linked to the model now
  int releasedWithListeners = 0;  // battery objects released while a listener was still linked
  int notificationsSent = 0;
  int modelEventsSent = 0;
};

// The state of the host's battery (null when the fake is not attached).
BatteryState* StateOf(Host& host);
std::string CallsText(Host& host);

}  // namespace battery
}  // namespace pelk
