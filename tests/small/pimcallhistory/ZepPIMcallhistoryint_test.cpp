// zeppimcallhistoryint in the stand-in, for what its scenarios cannot show: the call history as
// the run leaves it (the user's records kept, the test's own removed) and the clean-up's lines,
// which the log writes after the case has ended.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Files.h"
#include "Host.h"
#include "LogComponent.h"
#include "PimService.h"
#include "Runner.h"
#include "Scenario.h"
#include "TestHost.h"

namespace pelk {
namespace {

constexpr const char* kModule = "zeppimcallhistoryint";

// Every text the module's log holds, cases and clean-up alike.
std::vector<std::string> LogTexts(Host& h) {
  std::vector<std::string> out;
  for (const ModuleLog* l : h.logs().All()) {
    for (const LogRecord& r : l->records) {
      if (r.kind == LogRecord::Kind::kLog || r.kind == LogRecord::Kind::kLine ||
          r.kind == LogRecord::Kind::kStatus) {
        out.push_back(r.text);
      }
    }
  }
  return out;
}

bool Has(const std::vector<std::string>& v, const std::string& s) {
  for (const auto& x : v) {
    if (x.find(s) != std::string::npos) return true;
  }
  return false;
}

std::vector<std::string> StoreTexts(Host& h) {
  std::vector<std::string> out;
  for (const auto& [id, text] : pim::StateOf(h)->records) out.push_back(text);
  return out;
}

TEST(PimCallHistory, AGoodRunPassesAndLeavesOnlyTheUsersOwnRecords) {
  Host::Options o = TestOptions();
  CheckedHost h(o);
  ModuleReport r = HostTest::RunJudged(h, RunRequest{kModule},
                                       "[pim]\nrecords = [\"user call A\", \"user call B\"]\n");
  HostTest::ExpectJudged(r, 0);
  ASSERT_EQ(1u, r.cases.size());
  EXPECT_EQ(Outcome::kSuccess, r.cases[0].c.outcome);
  HostTest::ExpectCleanEnd(h);
  // The store refused the helper; the test's own record is gone, the user's stay.
  EXPECT_EQ((std::vector<std::string>{"user call A", "user call B"}), StoreTexts(h));
  EXPECT_EQ(1, pim::StateOf(h)->helperRequests);
  std::vector<std::string> texts = LogTexts(h);
  EXPECT_TRUE(Has(texts, "End of tests, cleaning up"));
  EXPECT_FALSE(Has(texts, "Call Log is already empty"));
  EXPECT_FALSE(Has(texts, "Not all the call log entries were deleted"));
}

TEST(PimCallHistory, AMissingSecondRecordFailsAndTheFirstIsStillRemoved) {
  Host::Options o = TestOptions();
  CheckedHost h(o);
  // A folder where the file should be: the module's own copy is not put there, and it cannot
  // be read as a file.
  std::filesystem::create_directories(h.files().ModuleFolder(kModule) / "NoWritePriv2.chr");
  ModuleReport r =
      HostTest::RunJudged(h, RunRequest{kModule}, "[pim]\nrecords = [\"user call A\"]\n");
  HostTest::ExpectJudged(r, 1);
  ASSERT_EQ(1u, r.cases.size());
  EXPECT_EQ(Outcome::kFailed, r.cases[0].c.outcome);
  EXPECT_TRUE(Has(r.cases[0].c.lines, "Error while reading data from file"));
  HostTest::ExpectCleanEnd(h);
  EXPECT_EQ(0, pim::StateOf(h)->helperRequests) << "the helper is never asked";
  EXPECT_EQ((std::vector<std::string>{"user call A"}), StoreTexts(h));
}

TEST(PimCallHistory, AnEmptyCallHistoryAtTheEndIsReported) {
  Host::Options o = TestOptions();
  CheckedHost h(o);
  ModuleReport r = HostTest::RunJudged(h, RunRequest{kModule},
                                       "[pim]\nfaults = [{ op = \"AddRecord\", result = 1 }]\n");
  HostTest::ExpectJudged(r, 1);
  ASSERT_EQ(1u, r.cases.size());
  EXPECT_EQ(Outcome::kFailed, r.cases[0].c.outcome);
  HostTest::ExpectCleanEnd(h);
  EXPECT_TRUE(Has(LogTexts(h), "Call Log is already empty"));
}

TEST(PimCallHistory, AFailedRemovalIsLoggedAndChangesNoVerdict) {
  Host::Options o = TestOptions();
  CheckedHost h(o);
  ModuleReport r = HostTest::RunJudged(h, RunRequest{kModule},
                                       "[pim]\nfaults = [{ op = \"RemoveRecord\", result = 1 }]\n");
  HostTest::ExpectJudged(r, 0);
  ASSERT_EQ(1u, r.cases.size());
  EXPECT_EQ(Outcome::kSuccess, r.cases[0].c.outcome);
  HostTest::ExpectCleanEnd(h);
  std::vector<std::string> texts = LogTexts(h);
  EXPECT_TRUE(Has(texts, "pim_IRecordStore_RemoveRecord() failed for record ID 1, errorcode - 1"));
  EXPECT_TRUE(Has(texts, "Not all the call log entries were deleted"));
  EXPECT_TRUE(h.UnfiredFaults().empty());
}

}  // namespace
}  // namespace pelk
