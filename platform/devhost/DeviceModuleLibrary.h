// Loads a device module's native build with dlopen and finds its single entry, ModuleEntry.
#ifndef PELK_DEVHOST_DEVICEMODULELIBRARY_H
#define PELK_DEVHOST_DEVICEMODULELIBRARY_H

#include <memory>
#include <string>

#include "device/DeviceEnv.h"

namespace devhost {

class DeviceModuleLibrary {
 public:
  // Null with *error set when the file cannot be loaded or has no entry.
  static std::unique_ptr<DeviceModuleLibrary> Open(const std::string& path, std::string* error);
  ~DeviceModuleLibrary();

  PFNDEVICEMODULEENTRY entry() const { return entry_; }
  // Looks up any other exported symbol (tests use it to check that nothing else is exported).
  void* Symbol(const char* name) const;

 private:
  DeviceModuleLibrary(void* handle, PFNDEVICEMODULEENTRY fn) : handle_(handle), entry_(fn) {}
  void* handle_;
  PFNDEVICEMODULEENTRY entry_;
};

}  // namespace devhost

#endif
