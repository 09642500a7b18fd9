// The device host: loads a device module's native build, enters it with the device environment,
// and runs its test-suite components one by one through the test runner.
#ifndef PELK_DEVHOST_DEVICEHOST_H
#define PELK_DEVHOST_DEVICEHOST_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DeviceEnvironment.h"
#include "DeviceModuleLibrary.h"
#include "TestRunner.h"

namespace devhost {

class DeviceHost {
 public:
  // The environment (with the platform's classes registered) outlives the host.
  explicit DeviceHost(DeviceEnvironment& env) : env_(env) {}
  // Releases the module object; the library stays loaded until the host goes.
  ~DeviceHost();
  DeviceHost(const DeviceHost&) = delete;
  DeviceHost& operator=(const DeviceHost&) = delete;

  // Loads the module and calls its entry; false with *error set when either fails.
  bool Load(const std::string& path, std::string* error);

  IDeviceModule* module() { return module_; }
  TestRunner& runner() { return runner_; }

  ComponentRun Run(uint32_t clsid) { return runner_.Run(module_, clsid); }
  std::vector<ComponentRun> RunAll(const std::vector<uint32_t>& clsids);

  // Drops the host's reference to the module object; returns what Release answered (0 when it
  // was the last), or 0 when none is held.
  uint32_t ReleaseModule();

 private:
  DeviceEnvironment& env_;
  TestRunner runner_;
  std::unique_ptr<DeviceModuleLibrary> library_;
  IDeviceModule* module_ = nullptr;
};

}  // namespace devhost

#endif
