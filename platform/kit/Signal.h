// Raising a module's signal: the one way a fake wakes a module that waits on an ISignal.
#pragma once

#include "KivError.h"
#include "KivSignal.h"

namespace pelk::kit {

// Raises signal (ISIGNAL_Set); a null signal answers EBADPARM.
inline int RaiseSignal(ISignal* signal) { return signal ? ISIGNAL_Set(signal) : EBADPARM; }

}  // namespace pelk::kit
