// [fsreserve]: block size, block count and meta-data blocks of the device, the settings file the
// module reads, reservation support, the answer for absent paths, and the kit's faults on the
// model's operations and fault points.
#include "FsScenario.h"

#include <limits>
#include <memory>
#include <string>

#include "DeviceSupply.h"
#include "FsReserveService.h"
#include "Scenario.h"
#include "device/FileSystem2.h"
#include "device/PrivSet.h"

namespace fsreserve {

namespace {

// Reads an integer key that must fit in [0, max]; false when it is absent or wrong.
bool ReadCount(const std::string& file, const toml::table& t, const char* key, int64_t max,
               int64_t* out, pelk::ScenarioErrors& errors) {
  int64_t v = 0;
  if (!pelk::ScenarioRead(file, t, key, &v, errors)) return false;
  if (v < 0 || v > max) {
    errors.Add(pelk::ScenarioWhere(file, *t.get(key)),
               std::string("key '") + key + "' must lie in 0.." + std::to_string(max));
    return false;
  }
  *out = v;
  return true;
}

void ApplySection(pelk::Host* host, const std::string& file, const toml::node& node,
                  pelk::ScenarioErrors& errors) {
  const auto* t = node.as_table();
  if (t == nullptr)
    return errors.Add(pelk::ScenarioWhere(file, node), "[fsreserve] must be a table");
  pelk::ScenarioCheckKeys(file, "[fsreserve]", *t,
                          {"block_size", "total_blocks", "meta_blocks", "settings",
                           "reservation_supported", "offer_reserve", "absent_code", "faults"},
                          errors);
  FsModel* m = host != nullptr ? HostModel(*host) : nullptr;
  constexpr int64_t kU32 = std::numeric_limits<uint32_t>::max();
  int64_t v = 0;
  if (ReadCount(file, *t, "block_size", kU32, &v, errors) && m) {
    m->geometry().blockSize = static_cast<uint32_t>(v);
  }
  if (ReadCount(file, *t, "total_blocks", kU32, &v, errors) && m) {
    m->geometry().totalBlocks = static_cast<uint32_t>(v);
  }
  if (ReadCount(file, *t, "meta_blocks", kU32, &v, errors) && m) {
    m->geometry().metaBlocksPerGroupedFile = static_cast<uint32_t>(v);
  }
  if (ReadCount(file, *t, "absent_code", std::numeric_limits<int32_t>::max(), &v, errors) && m) {
    m->SetAbsentCode(static_cast<int>(v));
  }
  bool on = true;
  if (pelk::ScenarioRead(file, *t, "reservation_supported", &on, errors) && m) {
    m->SetReservationSupported(on);
  }
  if (pelk::ScenarioRead(file, *t, "offer_reserve", &on, errors) && m) m->SetOfferReserve(on);
  std::string settings;
  if (pelk::ScenarioRead(file, *t, "settings", &settings, errors) && m) {
    m->AddFile(kSettingsPath, settings);
  }
  pelk::ScenarioReadFaults(file, "[fsreserve]", *t, pelk::kit::OpTable(OpNames(Op{})),
                           m != nullptr ? &m->faults() : nullptr, errors);
}

// The fake's offer to a device run: the file system and privilege set classes over the host's
// model, which also holds the files installed on the device.
class Supply : public devhost::DeviceSupply {
 public:
  explicit Supply(FsModel& model) : model_(model), service_(model) {}
  void Attach(devhost::DeviceEnvironment& env) override {
    env.AddClass(KIVCLSID_FILESYSTEM2,
                 [this](void** out) { return service_.CreateInstance(KIVCLSID_FILESYSTEM2, out); });
    env.AddClass(KIVCLSID_PRIVSET,
                 [this](void** out) { return service_.CreateInstance(KIVCLSID_PRIVSET, out); });
  }
  bool HasFile(const std::string& path) const override { return model_.Exists(path); }
  bool AddFile(const std::string& path, const std::string& content) override {
    return model_.AddFile(path, content);
  }
  std::vector<std::string> Faults() const override {
    if (model_.liveObjects() == 0) return {};
    return {std::to_string(model_.liveObjects()) + " file-system objects never released"};
  }

 private:
  FsModel& model_;
  FsReserveService service_;
};

void Attach(pelk::Host& host) {
  FsModel* m = host.SetExtension(kScenarioName, std::make_shared<FsModel>());
  host.AddService(kScenarioName, &m->faults(), nullptr);
  devhost::OfferDeviceSupply(host, std::make_shared<Supply>(*m));
}

}  // namespace

pelk::ServiceRegistration ScenarioRegistration() {
  return {kScenarioName, Attach, [] { pelk::AddScenarioSection(kScenarioName, ApplySection); }};
}

FsModel* HostModel(const pelk::Host& host) { return host.Extension<FsModel>(kScenarioName); }

}  // namespace fsreserve
