// The file-system monitor (IFSMonitor, class 0x010A40C4), fed by every file created or written
// in the sandbox (Files watchers). An entity raises its signal through RaiseSignal, so the
// signal faults of `[signal]` apply too.
//
// Scenario `[fsmonitor]`: faults on Register (result), OnEvent (result), GetNextEvent (result)
// and Event (drop: the change is never queued; `Event:create` / `Event:update` for one kind).
#pragma once

#include "FaultScript.h"
#include "Host.h"

namespace pelk {

// The operations a test scripts faults on (kit::FaultScript<Op>) and the call log names.
#define PELK_FSMONITOR_OPS(X) \
  X(Register, result) X(OnEvent, result) X(GetNextEvent, result) X(Event, drop)
PELK_KIT_OPS(MonOp, PELK_FSMONITOR_OPS)

ServiceRegistration FSMonitorRegistration();

}  // namespace pelk
