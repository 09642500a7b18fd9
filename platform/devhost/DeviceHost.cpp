// The device host's load-enter-run sequence.
#include "DeviceHost.h"

namespace devhost {

// Load enters a library and keeps its module object for the runs; the destructor releases that
// object before library_ is destroyed, as Release runs code inside the library.
DeviceHost::~DeviceHost() { ReleaseModule(); }

bool DeviceHost::Load(const std::string& path, std::string* error) {
  // The old module goes first, since assigning library_ closes the library its Release needs.
  ReleaseModule();
  library_ = DeviceModuleLibrary::Open(path, error);
  if (library_ == nullptr) return false;
  void* out = nullptr;
  int err = library_->entry()(env_.env(), KIVIID_IDEVICEMODULE, &out);
  if (err != 0 || out == nullptr) {
    if (error != nullptr) {
      *error = KIV_DEVICE_MODULE_ENTRY " of " + path + " answered " + std::to_string(err);
    }
    return false;
  }
  module_ = static_cast<IDeviceModule*>(out);
  return true;
}

std::vector<ComponentRun> DeviceHost::RunAll(const std::vector<uint32_t>& clsids) {
  std::vector<ComponentRun> runs;
  for (uint32_t clsid : clsids) runs.push_back(Run(clsid));
  return runs;
}

uint32_t DeviceHost::ReleaseModule() {
  if (module_ == nullptr) return 0;
  IDeviceModule* m = module_;
  module_ = nullptr;
  return IDEVMOD_Release(m);
}

}  // namespace devhost
