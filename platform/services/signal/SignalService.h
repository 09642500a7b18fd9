// The signal factories (ISignalCBFactory 0x01041207, ISignalFactory 0x0104108B) and the one
// call every fake raises a signal through.
//
// Faults (op names): CreateSignal (result: creation answers it), Set (result: the set answers
// it and raises nothing), Run (drop: the callback never runs; delay: it runs that much later;
// in_call: it runs inside the call that set the signal, as a broken port would; result N: it
// runs N times).
#pragma once

#include "FaultScript.h"
#include "Host.h"
#include "KivSignal.h"
#include "Signal.h"

namespace pelk {

// The operations a test scripts faults on (kit::FaultScript<Op>) and the call log names.
#define PELK_SIGNAL_OPS(X) \
  X(CreateSignal, result) X(Set, result) X(Run, timing) X(Enable, result) X(Detach, none)
PELK_KIT_OPS(SignalOp, PELK_SIGNAL_OPS)

// Raises a signal a module handed to a fake (the fake holds a reference to it).
using kit::RaiseSignal;
// Raises a signal of the stand-in's factories that fires at every event without its owner
// re-arming it (a service documented so, as the window history's change signal): it is re-armed
// first, unless detached.
int RaiseSignalRearmed(ISignal* signal);

ServiceRegistration SignalRegistration();

}  // namespace pelk
