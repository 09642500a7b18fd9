// The file-system monitor (IFSMonitor, class 0x010A40C4), fed by every file created or written
// in the sandbox (Files watchers). An entity raises its signal through RaiseSignal, so the
// signal faults of `[signal]` apply too.
//
// Scenario `[fsmonitor]`: faults on Register (result), OnEvent (result), GetNextEvent (result)
// and Event (drop: the change is never queued; `Event:create` / `Event:update` for one kind).
#pragma once

#include "Host.h"

namespace pelk {

ServiceRegistration FSMonitorRegistration();

}  // namespace pelk
