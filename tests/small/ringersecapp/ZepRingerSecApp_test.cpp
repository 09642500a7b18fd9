// zepringersecapp in the stand-in: each scenario run through the ringer test driver, and the
// ringers, the replies and the helper's notification function checked as the run leaves them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Host.h"
#include "RingerService.h"
#include "Runner.h"
#include "Scenario.h"
#include "TestHost.h"
#include "Utf.h"

namespace pelk {
namespace {

// Runs one scenario file per test through the ringer driver and compares what is left behind.
// RunWith checks the run itself, then copies the replies, the ringers left and the notify count
// out of the host. Each test compares some of these with exact lists, so an extra, missing or
// reordered reply fails it.
struct Result {
  std::vector<std::string> replies;
  std::vector<std::string> ringers;  // names left on the device
  int releasedWithNotify = 0;
};

Result RunWith(const std::string& name) {
  CheckedHost h;
  const Scenario sc = HostTest::ApplyScenarioFile(h, std::string(SCENARIO_DIR) + "/" + name);
  RunRequest req;
  req.applet = ringer::kDriverClass;
  ModuleReport r = HostTest::RunJudged(h, req);
  HostTest::ExpectJudged(r, 0);
  EXPECT_TRUE(sc.Check(HostTest::CasesOf(r)).empty());
  HostTest::ExpectCleanEnd(h);
  // A fault the scenario set but the run never reached would leave the test passing without having
  // tried it.
  EXPECT_TRUE(h.UnfiredFaults().empty());
  Result out;
  // Copied out because the host, and the ringer state with it, ends when this function returns.
  out.replies = ringer::StateOf(h)->replies;
  for (const auto& g : ringer::StateOf(h)->ringers) out.ringers.push_back(Utf16ToUtf8(g.name));
  out.releasedWithNotify = ringer::StateOf(h)->releasedWithNotify;
  return out;
}

TEST(RingerHelper, AGoodRunRepliesOnceToEachCommandAndLeavesOnlyTheDevicesRingers) {
  Result r = RunWith("conformant.toml");
  EXPECT_EQ((std::vector<std::string>{"0x70C9 0", "0x70CB 0", "0x70CD 0", "0x70CF 0", "0x70D2 0",
                                      "0x70D4 0"}),
            r.replies);
  EXPECT_EQ((std::vector<std::string>{"Classic"}), r.ringers);
  EXPECT_EQ(0, r.releasedWithNotify);
}

TEST(RingerHelper, ALateCreationAnswersOnlyOnce) {
  Result r = RunWith("create-late.toml");
  // The creation is answered with 1 and its late result adds no second 0x70CB line.
  EXPECT_EQ((std::vector<std::string>{"0x70C9 0", "0x70CB 1", "0x70CD 1"}), r.replies);
  EXPECT_EQ(0, r.releasedWithNotify);
}

TEST(RingerHelper, AFailedPlayIsAnsweredOnceAndNeverAgain) {
  Result r = RunWith("play-fails.toml");
  // The one 0x70CD line carries the failure code 13, and the close that follows still succeeds.
  EXPECT_EQ((std::vector<std::string>{"0x70C9 0", "0x70CB 0", "0x70CD 13", "0x70CF 0"}), r.replies);
  EXPECT_TRUE(r.ringers.empty()) << "the helper's close removed its ringer";
}

TEST(RingerHelper, ACreationTimeoutNeverAnswersAPlayAlreadyAnswered) {
  Result r = RunWith("play-then-silent-create.toml");
  // The play's reply comes before the creation's 1, and no second 0x70CD follows it.
  EXPECT_EQ((std::vector<std::string>{"0x70C9 0", "0x70CB 0", "0x70CD 0", "0x70CB 1"}), r.replies);
}

TEST(RingerHelper, TheCleanUpAfterTheDriverLeftRemovesTheSecRingersWithoutItsLog) {
  Result r = RunWith("driver-leaves-first.toml");
  EXPECT_EQ((std::vector<std::string>{"0x70C9 0", "0x70CB 0"}), r.replies);
  EXPECT_EQ((std::vector<std::string>{"Classic"}), r.ringers);
  EXPECT_EQ(0, r.releasedWithNotify);
}

TEST(RingerHelper, ACreationThatNeverAnswersEndsAfterItsTimeout) {
  Result r = RunWith("no-create-callback.toml");
  EXPECT_EQ((std::vector<std::string>{"0x70C9 0", "0x70CB 1"}), r.replies);
}

}  // namespace
}  // namespace pelk
