// The device module object of fsreservetest: its layout, the dispatch into the class factory and
// the factory itself (the entry, ModuleEntry, is the module's only export).
#ifndef FSRESERVETEST_DEVICEMODULE_H
#define FSRESERVETEST_DEVICEMODULE_H

#include "device/DeviceEnv.h"

namespace fsr {

// Class IDs of the five test-suite components.
constexpr uint32_t kClsFSReserveTest = 0x0109E3C2u;
constexpr uint32_t kClsFSReserveMultiGroup = 0x0109E637u;
constexpr uint32_t kClsFSReserveFullFS = 0x0109E988u;
constexpr uint32_t kClsFSReserveBeforeReset = 0x0109E2FCu;
constexpr uint32_t kClsFSReserveAfterReset = 0x0109E2FEu;

typedef int (*SuiteFactory)(IEnvironment* env, uint32_t clsid, void* arg, void** out);
typedef int (*FactoryDispatch)(IDeviceBase* extra, SuiteFactory factory, IEnvironment* env,
                               uint32_t clsid, void* arg, void** out);

// One block from the environment; its method table lives inside it (52 bytes on the device).
struct DeviceModuleObject {
  IDeviceModule iface;  // points at ops
  IDeviceModuleVtbl ops;
  int32_t count;             // changed only through atomic_atomic_Add
  IEnvProvider* provider;    // counted, or null
  FactoryDispatch dispatch;  // CallFactory
  IDeviceBase* extra;        // always null in this module; released at destruction
  SuiteFactory factory;      // CreateSuiteInstance
  IEnvironment* entryEnv;    // borrowed; set only when there is no provider
};

#if UINTPTR_MAX == 0xFFFFFFFF
static_assert(sizeof(DeviceModuleObject) == 52, "module object is 52 bytes on the device");
#endif

int CallFactory(IDeviceBase* extra, SuiteFactory factory, IEnvironment* env, uint32_t clsid,
                void* arg, void** out);
int CreateSuiteInstance(IEnvironment* env, uint32_t clsid, void* arg, void** out);

}  // namespace fsr

extern "C" __attribute__((visibility("default"))) int ModuleEntry(IEnvironment* env, uint32_t iid,
                                                                  void** out);

#endif
