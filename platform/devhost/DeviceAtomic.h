// The device platform's atomic add as the stand-in provides it to device modules, with a count of
// calls the tests read.
#ifndef PELK_DEVHOST_DEVICEATOMIC_H
#define PELK_DEVHOST_DEVICEATOMIC_H

#include <stdint.h>

#include "device/DeviceEnv.h"

extern "C" {
// Number of atomic_atomic_Add calls since the process started.
uint64_t kivdev_AtomicAddCalls(void);
}

#endif
