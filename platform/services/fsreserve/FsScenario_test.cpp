// Tests of the [fsreserve] scenario section: what it sets on the model a host keeps, the faults it
// arms on the model's operations and fault points, and what it refuses before anything runs.
#include "FsScenario.h"

#include <gtest/gtest.h>

#include <fstream>

#include "Files.h"
#include "KivError.h"
#include "Scenario.h"
#include "TestHost.h"
#include "device/DeviceEnv.h"

namespace fsreserve {
namespace {

constexpr uint32_t kGroup = 0x0108EFA4u;

pelk::Host::Options FsOptions() {
  pelk::Host::Options o = pelk::TestOptions();
  o.services = {ScenarioRegistration()};
  pelk::AddServiceSections(o.services);
  return o;
}

std::filesystem::path WriteScenario(const std::string& name, const std::string& text) {
  auto file = std::filesystem::temp_directory_path() /
              ("pelk-fsreserve-" + std::to_string(getpid()) + "-" + name + ".toml");
  std::ofstream(file) << text;
  return file;
}

TEST(FsScenarioTest, TheSectionSetsTheDeviceAndArmsItsFaults) {
  pelk::CheckedHost host(FsOptions());
  pelk::HostTest::ApplyScenarioText(host, R"([fsreserve]
block_size = 512
total_blocks = 70000
meta_blocks = 12
settings = "12"
absent_code = 265
reservation_supported = true
offer_reserve = true
faults = [{ op = "NoEffect:SetReservation", result = 0 },
          { op = "ReserveAbsent", every = true, result = 265 },
          { op = "Write", call = 3, result = 262 }]
)");
  FsModel* m = HostModel(host);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->geometry().blockSize, 512u);
  EXPECT_EQ(m->geometry().totalBlocks, 70000u);
  EXPECT_EQ(m->geometry().metaBlocksPerGroupedFile, 12u);
  EXPECT_EQ(m->FileContent(kSettingsPath), std::optional<std::string>("12"));
  const Privileges own = FsModel::DefaultPrivileges();
  // The first limit change answers 0 and changes nothing; the next one works.
  EXPECT_EQ(m->SetReservation(own, "fs:/", 4096, kGroup), SUCCESS);
  EXPECT_EQ(m->Group(kGroup).limit, 0u);
  EXPECT_EQ(m->SetReservation(own, "fs:/", 4096, kGroup), SUCCESS);
  EXPECT_EQ(m->Group(kGroup).limit, 4096u);
  uint32_t gid = 0;
  EXPECT_EQ(m->GetGroup(own, "fs:/nothing", &gid), EDIRNOEXISTS);
  EXPECT_EQ(host.UnfiredFaults().size(), 1u);  // the third Write never came
  EXPECT_NE(host.UnfiredFaults()[0].find("[fsreserve] fault on 'Write' (call 3, result)"),
            std::string::npos);
  host.ClearFaults();  // the unfired rule is asserted above; the end checks the rest
}

TEST(FsScenarioTest, UnknownKeysOperationsAndOutOfRangeCountsAreRefusedBeforeAnythingRuns) {
  FsOptions();  // adds the section
  auto file = WriteScenario("bad", R"([fsreserve]
block_sise = 512
total_blocks = -1
faults = [{ op = "Wirte", result = 1 }]
)");
  pelk::Scenario s;
  pelk::ScenarioErrors errors;
  EXPECT_FALSE(s.Load(file, errors));
  ASSERT_EQ(errors.list().size(), 3u);
  EXPECT_NE(errors.list()[0].find(":2:"), std::string::npos) << errors.list()[0];
  EXPECT_NE(errors.list()[0].find("block_sise"), std::string::npos);
  EXPECT_EQ(errors.list()[1], file.string() + ":3: key 'total_blocks' must lie in 0..4294967295");
  EXPECT_EQ(errors.list()[2], file.string() + ":4: unknown operation 'Wirte' in [fsreserve]");
}

TEST(FsScenarioTest, WithoutASectionTheHostKeepsAConformantDevice) {
  pelk::CheckedHost host(FsOptions());
  FsModel* m = HostModel(host);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->geometry().blockSize, 4096u);
  EXPECT_FALSE(m->Exists(kSettingsPath));
  EXPECT_TRUE(host.UnfiredFaults().empty());
}

// A device run takes its device from the host: files the scenario placed are on it (a placed
// settings file wins over [fsreserve] settings), and the device's classes come from its model.
TEST(FsScenarioTest, AttachingADevicePutsThePlacedFilesOnItAndServesItsClasses) {
  pelk::CheckedHost host(FsOptions());
  pelk::HostTest::ApplyScenarioText(host, R"([fsreserve]
settings = "0"

[[file]]
path = "fs:/~0x0109e3c2/settings.ini"
text = "12"

[[file]]
path = "fs:/shared/data/a.txt"
text = "shared"
)");
  devhost::DeviceEnvironment env;
  std::string error;
  FsModel* m = AttachDevice(host, env, &error);
  ASSERT_NE(m, nullptr) << error;
  EXPECT_EQ(m, HostModel(host));
  EXPECT_EQ(m->FileContent(kSettingsPath), std::optional<std::string>("12"));
  EXPECT_EQ(m->FileContent("fs:/shared/data/a.txt"), std::optional<std::string>("shared"));
  m->ClearCalls();
  void* out = nullptr;
  ASSERT_EQ(IENV_CreateInstance(env.env(), KIVCLSID_FILESYSTEM2, &out), SUCCESS);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(m->liveObjects(), 1);
  EXPECT_EQ(m->callLog().Count(Op::kCreateFileSystem), 1u);
  IFILESYSTEM2_Release(static_cast<IFileSystem2*>(out));
  EXPECT_EQ(m->liveObjects(), 0);
}

// Files an applet writes are its run's, not the device's.
TEST(FsScenarioTest, FilesWrittenInAnAppletStayOffTheDevice) {
  pelk::CheckedHost host(FsOptions());
  static const char applet = 0;
  host.loop().SetOwner(&applet);
  ASSERT_TRUE(host.files().Place("fs:/shared/late.txt", "late"));
  host.loop().SetOwner(nullptr);
  devhost::DeviceEnvironment env;
  std::string error;
  FsModel* m = AttachDevice(host, env, &error);
  ASSERT_NE(m, nullptr) << error;
  EXPECT_FALSE(m->Exists("fs:/shared/late.txt"));
}

}  // namespace
}  // namespace fsreserve
