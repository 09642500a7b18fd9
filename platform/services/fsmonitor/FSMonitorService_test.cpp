// The monitor in a host: creates and writes under the watched folder reach the entity, queued
// before the callback runs they are read in one callback, and a dropped event never arrives.
#include "FSMonitorService.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "Files.h"
#include "KivFSMonitor.h"
#include "KivFile.h"
#include "Scenario.h"
#include "SignalService.h"
#include "TestHost.h"

namespace pelk {
namespace {

// Drives the monitor through its public interfaces in a host that has just the signal and monitor
// services. Start creates a monitor, a signal whose callback is OnEvents, and an entity on the
// camera folder, then joins them with OnEvent. Files written by Record raise the signal, and once
// the loop runs OnEvents drains the queue into Drain, where the tests look. TearDown gives back
// every reference before it checks for a clean end.
struct Drain {
  IFSMonitorEntity* entity = nullptr;
  int callbacks = 0;
  std::vector<std::pair<uint32_t, std::string>> events;
};

void OnEvents(void* p) {
  auto* d = static_cast<Drain*>(p);
  ++d->callbacks;
  // Reads until the queue is empty, because several changes can share one callback; reading one
  // event per callback would leave the rest behind.
  for (;;) {
    uint32_t bits = 0, size = 0;
    char name[128];
    int r = IFSMonitorEntity_GetNextEvent(d->entity, &bits, name, sizeof name, &size, 0);
    if (r != SUCCESS) {
      EXPECT_EQ(r, KIV_ENOMORE);
      break;
    }
    d->events.emplace_back(bits, name);
  }
}

class MonitorTest : public ::testing::Test {
 protected:
  void Start(const std::string& scenario = "") {
    Host::Options o = TestOptions();
    o.services = {SignalRegistration(), FSMonitorRegistration()};
    // The services' scenario sections must be known before the scenario text is applied.
    AddServiceSections(o.services);
    host_ = std::make_unique<CheckedHost>(o);
    if (!scenario.empty()) HostTest::ApplyScenarioText(*host_, scenario);
    ASSERT_EQ(ISHELL_CreateInstance(host_->shell(), KIVCLSID_CFSMonitor, &mon_), SUCCESS);
    ISignalCBFactory* f = nullptr;
    ASSERT_EQ(ISHELL_CreateInstance(host_->shell(), KIVCLSID_SIGNALCBFACTORY, &f), SUCCESS);
    ASSERT_EQ(ISIGNALCBFACTORY_CreateSignal(f, OnEvents, &drain_, &signal_, &ctl_), SUCCESS);
    ISIGNALCBFACTORY_Release(f);
    // Mask 3 takes both creates and updates, as the first test's events show.
    ASSERT_EQ(IFSMonitor_Register(mon_, "fs:/mod/zepcamera/camera", 3, &drain_.entity), SUCCESS);
    ASSERT_EQ(IFSMonitorEntity_OnEvent(drain_.entity, signal_), SUCCESS);
  }
  void TearDown() override {
    // The checks for null matter because an ASSERT in Start can stop it with only some of these
    // set.
    if (drain_.entity) IFSMonitorEntity_Release(drain_.entity);
    if (signal_) ISIGNAL_Release(signal_);
    if (ctl_) ISIGNALCTL_Release(ctl_);
    if (mon_) IFSMonitor_Release(mon_);
    if (host_) HostTest::ExpectCleanEnd(*host_);
  }
  // Records a file the way a module does: create, then write.
  void Record(const char* path) {
    IFileMgr* fm = nullptr;
    ASSERT_EQ(ISHELL_CreateInstance(host_->shell(), KIVCLSID_FILEMGR, &fm), SUCCESS);
    IFile* f = IFILEMGR_OpenFile(fm, path, _OFM_CREATE);
    ASSERT_NE(f, nullptr);
    // The open with _OFM_CREATE gives the create event and this write gives the update event.
    IFILE_Write(f, "jpeg", 4);
    IFILE_Release(f);
    IFILEMGR_Release(fm);
  }
  std::unique_ptr<CheckedHost> host_;
  IFSMonitor* mon_ = nullptr;
  ISignal* signal_ = nullptr;
  ISignalCtl* ctl_ = nullptr;
  Drain drain_;
};

TEST_F(MonitorTest, ACreateAndAWriteComeInOneCallback) {
  Start();
  Record("fs:/mod/zepcamera/camera/fsmonitor.jpg");
  Record("fs:/mod/zepcamera/other.jpg");  // outside the folder
  // Raising a signal does not run the callback on the spot; it waits for the loop, so both changes
  // are queued by then.
  EXPECT_EQ(drain_.callbacks, 0);
  host_->loop().RunUntilIdle();
  EXPECT_EQ(drain_.callbacks, 1);
  using E = std::pair<uint32_t, std::string>;
  EXPECT_EQ(drain_.events,
            (std::vector<E>{{FS_MONITOR_CREATE, "fs:/mod/zepcamera/camera/fsmonitor.jpg"},
                            {FS_MONITOR_UPDATE, "fs:/mod/zepcamera/camera/fsmonitor.jpg"}}));
  // Not re-armed: later events wait for Enable.
  host_->files().Place("fs:/mod/zepcamera/camera/b.jpg", "x", "t");
  host_->loop().RunUntilIdle();
  EXPECT_EQ(drain_.callbacks, 1);
  // The events of b.jpg arrived while the signal was not armed. Arming it delivers them with no
  // further change to the folder.
  ISIGNALCTL_Enable(ctl_);
  host_->loop().RunUntilIdle();
  EXPECT_EQ(drain_.callbacks, 2);
  // Two events from the recorded file and two from the placed one.
  EXPECT_EQ(drain_.events.size(), 4u);
}

TEST_F(MonitorTest, ADroppedEventNeverArrives) {
  Start("[fsmonitor]\nfaults = [{ op = \"Event:update\", drop = true }]\n");
  Record("fs:/mod/zepcamera/camera/fsmonitor.jpg");
  host_->loop().RunUntilIdle();
  ASSERT_EQ(drain_.events.size(), 1u);
  EXPECT_EQ(drain_.events[0].first, FS_MONITOR_CREATE);
  // Confirms that the drop rule really fired, so the missing update is its doing.
  EXPECT_TRUE(host_->UnfiredFaults().empty());
}

TEST_F(MonitorTest, BadRegistrations) {
  Start();
  IFSMonitorEntity* e = nullptr;
  EXPECT_EQ(IFSMonitor_Register(mon_, nullptr, 3, &e), EBADPARM);
  // The .. parts climb above the root, so the path maps to nothing.
  EXPECT_EQ(IFSMonitor_Register(mon_, "fs:/mod/../../x", 3, &e), EBADFILENAME);
  EXPECT_EQ(e, nullptr);
  EXPECT_EQ(IFSMonitorEntity_OnEvent(drain_.entity, nullptr), EBADPARM);
}

}  // namespace
}  // namespace pelk
