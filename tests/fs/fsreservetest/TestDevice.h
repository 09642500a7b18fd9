// The device the module's tests run on: the reservation fake, the environment offering it and the
// native module loaded into the device host.
#ifndef FSRESERVETEST_TESTDEVICE_H
#define FSRESERVETEST_TESTDEVICE_H

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "DeviceEnvironment.h"
#include "DeviceHost.h"
#include "FsReserveService.h"
#include "device/FileSystem2.h"
#include "device/PrivSet.h"

namespace fsrtest {

using fsreserve::FsModel;
using fsreserve::Op;

constexpr const char kTestRoot[] = "fs:/~0x0109e3c2/test";
constexpr const char kSettingsFile[] = "fs:/~0x0109e3c2/settings.ini";

constexpr uint32_t kFSReserveTest = 0x0109E3C2u;
constexpr uint32_t kFSReserveMultiGroup = 0x0109E637u;
constexpr uint32_t kFSReserveFullFS = 0x0109E988u;
constexpr uint32_t kFSReserveBeforeReset = 0x0109E2FCu;
constexpr uint32_t kFSReserveAfterReset = 0x0109E2FEu;

// One device: the fake file system, the environment offering it, the module loaded and entered.
class Device {
 public:
  explicit Device(std::unique_ptr<FsModel> model) : model_(std::move(model)), service_(*model_) {
    env_.AddClass(KIVCLSID_FILESYSTEM2, [this](void** out) {
      return service_.CreateInstance(KIVCLSID_FILESYSTEM2, out);
    });
    env_.AddClass(KIVCLSID_PRIVSET,
                  [this](void** out) { return service_.CreateInstance(KIVCLSID_PRIVSET, out); });
    // What the module's installation puts on the device: its settings file (the meta-data blocks
    // the file system spends on a reserved file, 0 on the stand-in's file system).
    std::ifstream settings(FSRESERVETEST_SETTINGS, std::ios::binary);
    std::ostringstream read;
    read << settings.rdbuf();
    const std::string content = read.str();
    EXPECT_FALSE(content.empty()) << FSRESERVETEST_SETTINGS;
    if (!model_->Exists(kSettingsFile)) model_->AddFile(kSettingsFile, content);
    std::string error;
    EXPECT_TRUE(host_.Load(FSRESERVETEST_MODULE, &error)) << error;
  }

  ~Device() {
    EXPECT_EQ(host_.ReleaseModule(), 0u);
    EXPECT_EQ(env_.liveBlocks(), 0u) << env_.LeakReport();
    EXPECT_EQ(env_.badFrees(), 0);
    EXPECT_EQ(env_.extraRefs(), 0);
    EXPECT_EQ(model_->liveObjects(), 0);
  }

  devhost::ComponentRun Run(uint32_t clsid) { return host_.Run(clsid); }

  FsModel& model() { return *model_; }
  devhost::DeviceEnvironment& env() { return env_; }
  devhost::TestRunner& runner() { return host_.runner(); }
  IDeviceModule* module() { return host_.module(); }

 private:
  std::unique_ptr<FsModel> model_;
  fsreserve::FsReserveService service_;
  devhost::DeviceEnvironment env_;
  devhost::DeviceHost host_{env_};
};

}  // namespace fsrtest

#endif
