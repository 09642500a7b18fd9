// Loading of device modules through the system's loader (dlopen, LoadLibrary on Windows). Modules
// load RTLD_LOCAL; under AddressSanitizer they stay loaded so leak reports can still name their
// code.
#include "DeviceModuleLibrary.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace devhost {

#ifdef _WIN32
namespace {
void* dlopen(const char* path, int) { return reinterpret_cast<void*>(LoadLibraryA(path)); }
const char* dlerror() { return "LoadLibrary failed"; }
void* dlsym(void* handle, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}
int dlclose(void* handle) { return FreeLibrary(static_cast<HMODULE>(handle)) ? 0 : -1; }
constexpr int RTLD_NOW = 0, RTLD_LOCAL = 0;
}  // namespace
#endif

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
