// [fsreserve]: block size, block count and meta-data blocks of the device, the settings file the
// module reads, reservation support, the answer for absent paths, and the kit's faults on the
// model's operations and fault points.
#include "FsScenario.h"

#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "DeviceSupply.h"
#include "Files.h"
#include "FsReserveService.h"
#include "KivError.h"
#include "ScenarioSchema.h"
#include "device/FileSystem2.h"
#include "device/PrivSet.h"

namespace fsreserve {

namespace {

struct Section {
  std::optional<uint32_t> blockSize, totalBlocks, metaBlocks;
  std::optional<int> absentCode;
  std::optional<bool> reservationSupported, offerReserve;
  std::optional<std::string> settings;
  std::vector<pelk::kit::FaultRule> faults;
};

const pelk::ScenarioSchema<Section>& Schema() {
  using namespace pelk::scenario;
  static const pelk::ScenarioSchema<Section> schema(
      "[fsreserve]",
      {
          // A device's blocks are at most 64 KiB: the module under test allocates whole blocks.
          Integer("block_size", &Section::blockSize, 0, 65536,
                  "bytes per block, at most 65536 (default 4096; 0 is a device whose blocks hold "
                  "no data)"),
          Integer("total_blocks", &Section::totalBlocks, 0, kU32,
                  "blocks of the device (default 8192)"),
          Integer("meta_blocks", &Section::metaBlocks, 0, kU32,
                  "blocks a non-empty file in a group takes beyond its data (default 0)"),
          Text("settings", &Section::settings,
               "the content of \"fs:/~0x0109e3c2/settings.ini\" (the meta-data count the module "
               "reads)"),
          Boolean("reservation_supported", &Section::reservationSupported,
                  "the reservation calls work (default true; false: they answer 20)"),
          Boolean("offer_reserve", &Section::offerReserve,
                  "the file system answers the reservation interface (default true; false: 3)"),
          Integer("absent_code", &Section::absentCode, 0, kI32Max,
                  "the answer for a path that does not exist (default 257)"),
          Faults(&Section::faults, pelk::kit::OpTable::Of<Op>(),
                 "faults (kind `result` only) on its operations and fault points"),
      });
  return schema;
}

void Apply(pelk::Host& host, const Section& s, const pelk::ScenarioContext&) {
  FsModel* m = HostModel(host);
  if (s.blockSize) m->geometry().blockSize = *s.blockSize;
  if (s.totalBlocks) m->geometry().totalBlocks = *s.totalBlocks;
  if (s.metaBlocks) m->geometry().metaBlocksPerGroupedFile = *s.metaBlocks;
  if (s.absentCode) m->SetAbsentCode(*s.absentCode);
  if (s.reservationSupported) m->SetReservationSupported(*s.reservationSupported);
  if (s.offerReserve) m->SetOfferReserve(*s.offerReserve);
  if (s.settings) m->AddFile(kSettingsPath, *s.settings);
  pelk::ArmFaults(m->faults(), s.faults);
}

namespace fs = std::filesystem;

// What a device run needs besides the model: the service serving its classes, and the files
// placed in the host's sandbox outside any applet until a device is attached or a second run
// begins (a scenario's [[file]] entries; what a module's applets write is none of the device's
// business).
struct DeviceSide {
  std::unique_ptr<FsReserveService> service;
  std::vector<fs::path> placed;
  int watcher = -1;
};
constexpr const char kDeviceSide[] = "fsreserve.device";

// The platform path of a file in the sandbox (Files' mapping read backwards), or "".
std::string PlatformPath(const fs::path& root, const fs::path& file) {
  const fs::path rel = file.lexically_relative(root);
  auto it = rel.begin();
  if (rel.empty() || it == rel.end() || *it == "..") return "";
  // Built by appending: GCC 12 at -O3 warns on a literal joined to a temporary string.
  std::string out = "fs:/";
  if (it->generic_string() == "cls") {
    // cls/0xHHHHHHHH/REST is the class folder fs:/~0xHHHHHHHH/REST.
    out.append("~");
    ++it;
    if (it == rel.end() || std::next(it) == rel.end()) return "";
  }
  for (bool first = true; it != rel.end(); ++it, first = false) {
    if (!first) out.append("/");
    out.append(it->generic_string());
  }
  return out;
}

// The fake's offer to a device run: the file system and privilege set classes over the host's
// model (AttachDevice), which also holds the files put on the device, and its reset.
class Supply : public devhost::DeviceSupply {
 public:
  Supply(pelk::Host& host, FsModel& model) : host_(host), model_(model) {}
  bool Attach(devhost::DeviceEnvironment& env, std::string* error) override {
    return AttachDevice(host_, env, error) != nullptr;
  }
  void Reset() override { ResetDevice(host_); }
  bool HasFile(const std::string& path) const override { return model_.Exists(path); }
  bool AddFile(const std::string& path, const std::string& content) override {
    return model_.AddFile(path, content);
  }
  std::vector<std::string> Faults() const override {
    if (model_.liveObjects() == 0) return {};
    return {std::to_string(model_.liveObjects()) + " file-system objects never released"};
  }

 private:
  pelk::Host& host_;  // the host keeps this offer, so it outlives it
  FsModel& model_;
};

void Attach(pelk::Host& host) {
  FsModel* m = host.SetExtension(kScenarioName, std::make_shared<FsModel>());
  host.AddService(kScenarioName, &m->faults(), &m->callLog());
  DeviceSide* side = host.SetExtension(kDeviceSide, std::make_shared<DeviceSide>());
  pelk::Host* h = &host;
  side->watcher = host.files().AddWatcher([h, side](const fs::path& file, pelk::Files::Change) {
    if (h->loop().Owner() == nullptr) side->placed.push_back(file);
  });
  host.AtNewRun([h, side] {
    if (side->watcher < 0) return;
    h->files().RemoveWatcher(side->watcher);
    side->watcher = -1;
    side->placed.clear();
  });
  devhost::OfferDeviceSupply(host, std::make_shared<Supply>(host, *m));
}

}  // namespace

pelk::ServiceRegistration ScenarioRegistration() {
  return {kScenarioName, Attach,
          [] { pelk::AddScenarioSection<Section>(kScenarioName, Schema(), Apply); }};
}

FsModel* HostModel(const pelk::Host& host) { return host.Extension<FsModel>(kScenarioName); }

FsModel* AttachDevice(pelk::Host& host, devhost::DeviceEnvironment& env, std::string* error) {
  FsModel* model = HostModel(host);
  DeviceSide* side = host.Extension<DeviceSide>(kDeviceSide);
  if (model == nullptr || side == nullptr) {
    *error = "the reservation file system is not attached to the host";
    return nullptr;
  }
  const fs::path root = host.files().root();
  for (const fs::path& file : side->placed) {
    const std::string path = PlatformPath(root, file);
    std::ifstream in(file, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    if (path.empty() || !in || !model->AddFile(path, content.str())) {
      *error = "cannot put " + file.string() + " on the device" +
               (path.empty() ? std::string() : " as " + path);
      return nullptr;
    }
  }
  if (side->watcher >= 0) host.files().RemoveWatcher(side->watcher);
  side->watcher = -1;
  side->placed.clear();
  side->service = std::make_unique<FsReserveService>(*model);
  FsReserveService* service = side->service.get();
  env.AddClass(KIVCLSID_FILESYSTEM2, [service](void** out) {
    return service->CreateInstance(KIVCLSID_FILESYSTEM2, out);
  });
  env.AddClass(KIVCLSID_PRIVSET,
               [service](void** out) { return service->CreateInstance(KIVCLSID_PRIVSET, out); });
  return model;
}

void ResetDevice(pelk::Host& host) {
  if (FsModel* model = HostModel(host)) model->Reset();
}

}  // namespace fsreserve
