// What a fake offers a run of device modules: the classes it serves in the device environment,
// the files it puts on the device, its restart, and what it finds wrong once the run is over. A
// fake offers it from its own registration with a host (OfferDeviceSupply); the device run takes
// every offer of the host its scenarios scripted, so the runner knows no fake.
#ifndef PELK_DEVHOST_DEVICESUPPLY_H
#define PELK_DEVHOST_DEVICESUPPLY_H

#include <memory>
#include <string>
#include <vector>

#include "DeviceEnvironment.h"

namespace devhost {

class DeviceSupply {
 public:
  virtual ~DeviceSupply() = default;
  // Registers the fake's classes in the environment a device run hands its modules and puts
  // the files the scenarios placed on the device; false with *error set when it cannot.
  virtual bool Attach(DeviceEnvironment& env, std::string* error) = 0;
  // The device restarts between two components: it keeps what a restart keeps.
  virtual void Reset() = 0;
  // Whether the device holds a file at path (a scenario may have put one there).
  virtual bool HasFile(const std::string& path) const = 0;
  // Puts a file on the device; false when this fake's device cannot hold it.
  virtual bool AddFile(const std::string& path, const std::string& content) = 0;
  // After the run: what the fake finds wrong (objects never released, say), one line each.
  virtual std::vector<std::string> Faults() const = 0;
};

// The offers of one host, in the order the fakes were attached. A host keeps them as its
// extension kDeviceSuppliesKey.
struct DeviceSupplies {
  std::vector<std::shared_ptr<DeviceSupply>> list;
};
inline constexpr const char kDeviceSuppliesKey[] = "device-supplies";

// Adds an offer to a host's list (Host or any type with the host's Extension/SetExtension).
template <class HostT>
void OfferDeviceSupply(HostT& host, std::shared_ptr<DeviceSupply> supply) {
  auto* s = host.template Extension<DeviceSupplies>(kDeviceSuppliesKey);
  if (s == nullptr) s = host.SetExtension(kDeviceSuppliesKey, std::make_shared<DeviceSupplies>());
  s->list.push_back(std::move(supply));
}

// The host's offers (empty when no fake offered one).
template <class HostT>
std::vector<std::shared_ptr<DeviceSupply>> DeviceSuppliesOf(const HostT& host) {
  const auto* s = host.template Extension<DeviceSupplies>(kDeviceSuppliesKey);
  return s == nullptr ? std::vector<std::shared_ptr<DeviceSupply>>{} : s->list;
}

}  // namespace devhost

#endif
