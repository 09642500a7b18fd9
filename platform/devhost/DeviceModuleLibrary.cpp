// dlopen-based loading of device modules. Modules load RTLD_LOCAL; under AddressSanitizer they stay
// loaded so leak reports can still name their code.
#include "DeviceModuleLibrary.h"

#include <dlfcn.h>

namespace devhost {

std::unique_ptr<DeviceModuleLibrary> DeviceModuleLibrary::Open(const std::string& path,
                                                               std::string* error) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    if (error != nullptr) *error = dlerror();
    return nullptr;
  }
  void* sym = dlsym(handle, KIV_DEVICE_MODULE_ENTRY);
  if (sym == nullptr) {
    if (error != nullptr) *error = "no " KIV_DEVICE_MODULE_ENTRY " in " + path;
    dlclose(handle);
    return nullptr;
  }
  auto entry = reinterpret_cast<PFNDEVICEMODULEENTRY>(sym);
  return std::unique_ptr<DeviceModuleLibrary>(new DeviceModuleLibrary(handle, entry));
}

DeviceModuleLibrary::~DeviceModuleLibrary() {
#ifndef PELK_SANITIZE
  dlclose(handle_);
#endif
}

void* DeviceModuleLibrary::Symbol(const char* name) const { return dlsym(handle_, name); }

}  // namespace devhost
