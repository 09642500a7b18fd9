// zepalarmmgrpl in the stand-in: each scenario run through the recording driver, and what the
// driver received checked here (the helper writes no log of its own).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AlarmService.h"
#include "Applets.h"
#include "Host.h"
#include "Runner.h"
#include "Scenario.h"
#include "TestHost.h"

namespace pelk {
namespace {

constexpr KivClsId kHelper = 0x01030190;

struct Forwarded {
  uint64_t at;
  uint16_t word;
  uint32_t param;
};

// Runs the driver with a scenario of this module's folder; answers what reached the driver.
std::vector<Forwarded> RunWith(Host& h, const std::string& name, ModuleReport* out = nullptr) {
  HostTest::ApplyScenarioFile(h, std::string(SCENARIO_DIR) + "/" + name);
  // The driver starts in the helper's place, as the scenarios' [run] section says.
  RunRequest req{"zepalarmmgrpl", alarm::kDriverClass};
  ModuleReport r = HostTest::RunJudged(h, req);
  HostTest::ExpectJudged(r, 0);
  if (out) *out = r;
  std::vector<Forwarded> got;
  for (const AppletEvent& e : h.applets().EventsTo(alarm::kDriverClass)) {
    if (e.evt == 0x70CC) got.push_back({e.timeMs, e.wp, static_cast<uint32_t>(e.dwp)});
  }
  return got;
}

TEST(AlarmHelper, TwoAlarmsReachTheDriverInOrderAndTheFirstLoadsTheHelper) {
  CheckedHost h;
  std::vector<Forwarded> got = RunWith(h, "two-alarms.toml");
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ(0, got[0].word);
  EXPECT_EQ(7u, got[0].param);
  EXPECT_EQ(12, got[1].word);
  EXPECT_EQ(0xDEADBEEFu, got[1].param);
  EXPECT_EQ(1000u, got[0].at);
  // Loaded (the alarm reached its applet) without being started.
  EXPECT_EQ(0, h.applets().StartCount(kHelper));
  EXPECT_EQ(2, HostTest::EventCount(h, kHelper, EVT_ALARM_FIRED));
  EXPECT_FALSE(DebugContaining(h, "Module loaded in memory: 0x1030190").empty());
  HostTest::ExpectCleanEnd(h);
}

TEST(AlarmHelper, AStartedHelperClosesAtOnceAndStillForwardsLaterAlarms) {
  CheckedHost h;
  std::vector<Forwarded> got = RunWith(h, "start-and-close.toml");
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(5, got[0].word);
  EXPECT_EQ(3000u, got[0].at);
  EXPECT_EQ(1, h.applets().StartCount(kHelper));
  EXPECT_FALSE(h.applets().IsRunning(kHelper) && h.applets().Active() == kHelper);
  EXPECT_FALSE(DebugContaining(h, "Stop Event").empty());
  HostTest::ExpectCleanEnd(h);
  EXPECT_FALSE(DebugContaining(h, "ZepAlarmMgrpl_FreeAppData").empty());
}

}  // namespace
}  // namespace pelk
