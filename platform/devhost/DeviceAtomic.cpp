// atomic_atomic_Add, the one platform function a device module binds by name. Built as a small
// shared library so that a module linked with -z defs resolves it at load time, as on a device.
#include "DeviceAtomic.h"

namespace {
uint64_t g_calls = 0;
}

extern "C" __attribute__((visibility("default"))) int32_t atomic_atomic_Add(int32_t* word,
                                                                            int32_t delta) {
  __atomic_add_fetch(&g_calls, 1, __ATOMIC_RELAXED);
  return __atomic_add_fetch(word, delta, __ATOMIC_ACQ_REL);
}

extern "C" __attribute__((visibility("default"))) uint64_t kivdev_AtomicAddCalls(void) {
  return __atomic_load_n(&g_calls, __ATOMIC_RELAXED);
}
