// zepbattery in the stand-in: the module writes no verdict of its own, so what matters is what
// the screen shows the tester; each scenario runs with the screen sampled as it goes, and the
// battery's model is checked as the run leaves it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Applets.h"
#include "BatteryService.h"
#include "Classes.h"
#include "Host.h"
#include "Runner.h"
#include "Scenario.h"
#include "TestHost.h"
#include "screen/Screen.h"

namespace pelk {
namespace {

// Every text the screen's static controls showed, sampled every 100 ms of virtual time.
struct Sampler {
  explicit Sampler(Host& h) : host(h) { Arm(); }
  ~Sampler() { host.loop().CancelHostTimer(this); }
  void Arm() {
    host.loop().SetHostTimer(100, this, [this] {
      for (const ControlInfo& c : ScreenControls(host)) {
        if (!c.shownText.empty() && (seen.empty() || seen.back() != c.shownText)) {
          seen.push_back(c.shownText);
        }
      }
      if (host.applets().Active() != 0) Arm();
    });
  }
  bool Showed(const std::string& s) const {
    for (const auto& t : seen) {
      if (t.find(s) != std::string::npos) return true;
    }
    return false;
  }
  std::string All() const {
    std::string out;
    for (const auto& t : seen) out += t + "\n";
    return out;
  }
  Host& host;
  std::vector<std::string> seen;
};

ModuleReport RunWith(Host& h, const std::string& name) {
  const Scenario sc = HostTest::ApplyScenarioFile(h, std::string(SCENARIO_DIR) + "/" + name);
  ModuleReport r = HostTest::RunJudged(h, RunRequest{"zepbattery"});
  EXPECT_TRUE(sc.Check(HostTest::CasesOf(r)).empty());
  return r;
}

struct Row {
  const char* scenario;
  std::vector<const char*> shown;
  std::vector<const char*> notShown;
  // The tester's answers to the judgements, in order: it fails what shows a failure and
  // retries a quiet battery once (the scenarios' answers by shown text).
  std::vector<const char*> answers;
};

TEST(Battery, EachScenarioShowsTheTesterWhatHappened) {
  const Row rows[] = {
      {"conformant.toml",
       {"Current Battery Status = 1, Current Battery Level = 80/100, Current Battery Charger "
        "Status = 2, External Power Present",
        "Listening for 60 second(s) for change in battery status",
        "75/100 level change model event received, 75/100 level change notification received",
        "3 charger status change notification received", "2 notifications and events received"},
       {"missing"},
       {"Pass", "Pass"}},
      {"no-change.toml",
       {"No status change detected in 60 second(s)"},
       {"received"},
       {"Pass", "Retry", "Pass"}},
      {"model-event-missing.toml",
       {"65/100 level change notification received", "model event missing"},
       {"9 ", "3 notifications"},
       {"Pass", "Fail"}},
      {"notification-missing.toml",
       {"External power not present model event received", "notification missing"},
       {"External power not present notification received"},
       {"Pass", "Fail"}},
      {"read-fails.toml",
       {"Current Battery Status = 0, IBATTERY_GetBatteryLevel Failed (nErr=1), Current Battery "
        "Charger Status = 0, External Power Not Present"},
       {},
       {"Fail", "Retry", "Pass"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.scenario);
    CheckedHost h;
    auto sampler = std::make_unique<Sampler>(h);
    ModuleReport r = RunWith(h, row.scenario);
    // A retried entry runs again as a case of its own.
    size_t retries = 0;
    for (const char* a : row.answers) retries += std::string(a) == "Retry";
    ASSERT_EQ(2u + retries, r.cases.size());
    for (const char* s : row.shown) EXPECT_TRUE(sampler->Showed(s)) << s << "\n" << sampler->All();
    for (const char* s : row.notShown) EXPECT_FALSE(sampler->Showed(s)) << s;
    std::vector<std::string> answers, want(row.answers.begin(), row.answers.end());
    for (const TesterQuestion& q : GetTester(h).questions())
      if (q.judgement) answers.push_back(q.label);
    EXPECT_EQ(want, answers);
    int failed = 0;
    for (const char* a : row.answers) failed += std::string(a) == "Fail";
    HostTest::ExpectJudged(r, failed);
    sampler.reset();
    HostTest::ExpectCleanEnd(h);
    // The listener went before the battery did.
    EXPECT_EQ(0, battery::StateOf(h)->releasedWithListeners);
    EXPECT_EQ(0, battery::StateOf(h)->listeners);
    EXPECT_TRUE(h.UnfiredFaults().empty());
  }
}

TEST(Battery, ChangesOutsideAnEntryAndAfterTheRunReachNoOne) {
  CheckedHost h;
  auto sampler = std::make_unique<Sampler>(h);
  // Before the listening entry and long after the module ended: neither is shown nor counted.
  HostTest::ApplyScenarioText(
      h,
      "[battery]\ntimeline = [{ at = 10, item = \"status\", value = 4 },\n"
      "  { at = 900000, item = \"status\", value = 5 }]\n[tester]\ndelay = 500\n");
  ModuleReport r = HostTest::RunJudged(h, RunRequest{"zepbattery"});
  HostTest::ExpectJudged(r, 0);
  ASSERT_EQ(2u, r.cases.size());
  EXPECT_TRUE(sampler->Showed("No status change detected in 60 second(s)")) << sampler->All();
  EXPECT_FALSE(sampler->Showed("4 status change"));
  sampler.reset();
  HostTest::ExpectCleanEnd(h);
  EXPECT_EQ(0, battery::StateOf(h)->listeners);
}

TEST(Battery, OnlyTheBatteryNotifiersNotificationsAreConsumed) {
  CheckedHost h;
  auto sampler = std::make_unique<Sampler>(h);
  // While the listening entry runs: one notification of another notifier, one of the battery's.
  KivNotify other{0x0F00ABCD, 1, reinterpret_cast<void*>(uintptr_t{7}), 0};
  KivNotify battery{0x0102A189, 1, reinterpret_cast<void*>(uintptr_t{7}), 0};
  bool otherHandled = true, batteryHandled = false;
  int key = 0;
  h.loop().SetHostTimer(5000, &key, [&] {
    otherHandled =
        h.applets().Send(0x010753C4, EVT_NOTIFY, 0, reinterpret_cast<KivEventParam>(&other));
    batteryHandled =
        h.applets().Send(0x010753C4, EVT_NOTIFY, 0, reinterpret_cast<KivEventParam>(&battery));
  });
  HostTest::ApplyScenarioText(h, "[tester]\ndelay = 500\n");
  ModuleReport r = HostTest::RunJudged(h, RunRequest{"zepbattery"});
  HostTest::ExpectJudged(r, 0);
  ASSERT_EQ(2u, r.cases.size());
  EXPECT_FALSE(otherHandled) << "another notifier's notification goes on to the frame applet";
  EXPECT_TRUE(batteryHandled);
  // Only the battery's was counted (as a notification without its model event).
  EXPECT_TRUE(sampler->Showed("7 status change notification received")) << sampler->All();
  EXPECT_TRUE(sampler->Showed("model event missing"));
  sampler.reset();
  HostTest::ExpectCleanEnd(h);
}

TEST(Battery, WithoutABatteryTheModuleDoesNotStart) {
  CheckedHost h;
  h.classes().FailCreation(0x0102A188, 3);
  ModuleReport r = HostTest::RunJudged(h, RunRequest{"zepbattery"});
  EXPECT_TRUE(r.cases.empty());
  HostTest::ExpectJudged(r, 0, {"init failed: \"Battery StartTest failed\""});
  EXPECT_FALSE(DebugContaining(h, "Create IBattery (nErr=3) failed").empty());
  HostTest::ExpectCleanEnd(h);
}

}  // namespace
}  // namespace pelk
