// The device module entry and module object. The count is shared with host threads and changes
// only through the platform's atomic add; every other field is written before *out is published.
#include "DeviceModule.h"

#include "Suites.h"
#include "device/TestSuite.h"

namespace fsr {

namespace {

// Creates and runs a reference-counted module object that lives in a single block taken from the
// environment. ModuleEntry obtains a provider if the environment offers one, fills in the block
// and its embedded method table, and hands it out with a count of one. CreateInstance resolves an
// environment through CurrentEnvironment, then goes through the stored dispatch and factory
// pointers to the switch over class IDs. The release that brings the count to zero uses the same
// lookup to find the environment that frees the block, so it has to happen before the provider is
// dropped.
DeviceModuleObject* Self(IDeviceModule* po) { return reinterpret_cast<DeviceModuleObject*>(po); }

// The environment to use now: a counted one from the provider, or the borrowed entry environment
// (*counted tells which).
int CurrentEnvironment(DeviceModuleObject* self, IEnvironment** env, bool* counted) {
  *env = nullptr;
  *counted = false;
  if (self->provider == nullptr) {
    *env = self->entryEnv;
    return 0;
  }
  void* got = nullptr;
  int err = self->provider->pvt->GetEnvironment(self->provider, KIVIID_IENVIRONMENT, &got);
  if (err != 0) return err;
  *env = static_cast<IEnvironment*>(got);
  *counted = *env != nullptr;
  // A provider that succeeds with a null environment leaves *counted false, so callers never
  // release a null pointer.
  return 0;
}

uint32_t DeviceModule_AddRef(IDeviceModule* po) {
  return static_cast<uint32_t>(atomic_atomic_Add(&Self(po)->count, 1));
}

uint32_t DeviceModule_Release(IDeviceModule* po) {
  DeviceModuleObject* self = Self(po);
  // The atomic add returns the new value, so just one caller can see zero: from a count of 2, the
  // first release gets 1 and returns, the second gets 0 and tears down.
  int32_t left = atomic_atomic_Add(&self->count, -1);
  if (left != 0) return static_cast<uint32_t>(left);

  IEnvironment* env = nullptr;
  bool counted = false;
  int envErr = CurrentEnvironment(self, &env, &counted);
  if (IEnvProvider* provider = self->provider) {
    self->provider = nullptr;
    provider->pvt->Release(provider);
  }
  if (IDeviceBase* extra = self->extra) {
    self->extra = nullptr;
    extra->pvt->Release(extra);
  }
  if (envErr == 0 && env != nullptr) {
    void* block = self;
    // Resizing to 0 frees the block, so self must not be read after this; the environment's own
    // reference is dropped last because the free goes through it.
    IENV_Realloc(env, 0, &block);
  }
  if (counted) IENV_Release(env);
  return 0;
}

int DeviceModule_QueryInterface(IDeviceModule* po, uint32_t iid, void** out) {
  if (iid == KIVIID_IQI || iid == KIVIID_IDEVICEMODULE) {
    *out = po;
    DeviceModule_AddRef(po);
    return 0;
  }
  *out = nullptr;
  return 3;
}

int DeviceModule_Reserved3(IDeviceModule*) { return 0; }

void DeviceModule_Reserved5(IDeviceModule*) {}

int DeviceModule_CreateInstance(IDeviceModule* po, uint32_t clsid, void* arg, void** out) {
  DeviceModuleObject* self = Self(po);
  IEnvironment* env = nullptr;
  bool counted = false;
  int err = CurrentEnvironment(self, &env, &counted);
  if (err != 0) return err;
  int result = self->dispatch(self->extra, self->factory, env, clsid, arg, out);
  // The factory has finished with this reference by now; a component that keeps the environment
  // must have counted it itself.
  if (counted) IENV_Release(env);
  return result;
}

}  // namespace

int CallFactory(IDeviceBase*, SuiteFactory factory, IEnvironment* env, uint32_t clsid, void* arg,
                void** out) {
  return factory(env, clsid, arg, out);
}

int CreateSuiteInstance(IEnvironment* env, uint32_t clsid, void*, void** out) {
  switch (clsid) {
    case kClsFSReserveTest:
      return NewFSReserveTest(env, clsid, out);
    case kClsFSReserveMultiGroup:
      return NewFSReserveMultiGroup(env, clsid, out);
    case kClsFSReserveFullFS:
      return NewFSReserveFullFS(env, clsid, out);
    case kClsFSReserveBeforeReset:
      return NewFSReserveBeforeReset(env, clsid, out);
    case kClsFSReserveAfterReset:
      return NewFSReserveAfterReset(env, clsid, out);
    default:
      // An unknown class returns 3 and leaves *out as the caller set it.
      return 3;
  }
}

}  // namespace fsr

extern "C" int ModuleEntry(IEnvironment* env, uint32_t iid, void** out) {
  using namespace fsr;
  if (iid != KIVIID_IDEVICEMODULE) return 3;

  IEnvSource* source = nullptr;
  IEnvProvider* provider = nullptr;
  void* got = nullptr;
  // A source is optional: if the query fails, the entry carries on with the borrowed environment.
  if (IENV_QueryInterface(env, KIVIID_IENVSOURCE, &got) == 0 && got != nullptr) {
    source = static_cast<IEnvSource*>(got);
    int err = source->pvt->GetProvider(source, &provider);
    if (err != 0) {
      source->pvt->Release(source);
      return err;
    }
  }

  void* block = nullptr;
  int err = IENV_Realloc(env, sizeof(DeviceModuleObject), &block);
  if (err != 0 || block == nullptr) {
    *out = nullptr;
    if (provider != nullptr) provider->pvt->Release(provider);
    if (source != nullptr) source->pvt->Release(source);
    // A null block reported without an error becomes 2, so the caller never sees success without
    // an object.
    return err != 0 ? err : 2;
  }

  DeviceModuleObject* self = static_cast<DeviceModuleObject*>(block);
  // The pointer refers into the same block, so the object can't be copied or moved bytewise.
  self->iface.pvt = &self->ops;
  self->ops.AddRef = DeviceModule_AddRef;
  self->ops.Release = DeviceModule_Release;
  self->ops.QueryInterface = DeviceModule_QueryInterface;
  self->ops.Reserved3 = DeviceModule_Reserved3;
  self->ops.CreateInstance = DeviceModule_CreateInstance;
  self->ops.Reserved5 = DeviceModule_Reserved5;
  self->count = 1;
  if (provider != nullptr) {
    self->provider = provider;
    // The object takes its own reference: the provider goes from the entry's one to two, and the
    // release at the end leaves one.
    provider->pvt->AddRef(provider);
  } else {
    self->entryEnv = env;
  }
  self->dispatch = CallFactory;
  self->extra = nullptr;
  self->factory = CreateSuiteInstance;

  *out = &self->iface;
  if (provider != nullptr) provider->pvt->Release(provider);
  if (source != nullptr) source->pvt->Release(source);
  return 0;
}
