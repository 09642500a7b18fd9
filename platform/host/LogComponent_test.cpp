// Tests of the log component: outcome rule, post-process records, the readable file.
#include "LogComponent.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "Applets.h"
#include "TestHost.h"
#include "screen/Screen.h"

namespace pelk {
namespace {

// Checks the log component through what can be observed from outside: case outcomes from Cases(),
// the text file under outDir/logs, the progress function, the object's memory and the viewer's
// controls. Two tests start the applet with the argument "log", run the loop until idle and judge
// the five cases it left under fixture.zep. The others create a log object and call it directly in
// the order Open, then Start, EndTest and End for a case, with Release last. Log or Start ahead of
// Open is expected to answer EBADSTATE.
TEST(LogComponent, OutcomesFollowTheLastVerdictThenTheLastLevelledLine) {
  CheckedHost h;
  h.applets().Start(0x0F000001, 0, "log");
  h.loop().RunUntilIdle();
  const ModuleLog* log = h.logs().Find("fixture.zep");
  ASSERT_NE(log, nullptr);
  auto cases = log->Cases();
  ASSERT_EQ(cases.size(), 5u);
  EXPECT_EQ(cases[0].outcome, Outcome::kSuccess);
  EXPECT_EQ(cases[1].outcome, Outcome::kPostProcess);
  // Values are compared as an ordered list, so the order in which the case reported them matters,
  // and numbers and booleans both come back as text.
  EXPECT_EQ(cases[1].values, (std::vector<std::pair<std::string, std::string>>{
                                 {"TEST_TEMP_STATUS", "7"}, {"DEV_OK", "TRUE"}}));
  EXPECT_EQ(cases[2].outcome, Outcome::kFailed);
  EXPECT_EQ(cases[2].lines, std::vector<std::string>{"bad value 5"});
  EXPECT_EQ(cases[3].outcome, Outcome::kSuccess);
  EXPECT_EQ(cases[4].outcome, Outcome::kUnsupported);

  // Read only after RunUntilIdle, when the applet's queued work has run. The file numbers its
  // cases from 1, so CASE 2 below is cases[1] above.
  std::ifstream in(h.options().outDir / "logs" / "fixture.zep");
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  EXPECT_NE(text.find("CASE 2 group=\"G\" title=\"post process\""), std::string::npos) << text;
  EXPECT_NE(text.find("VALUE name=TEST_TEMP_STATUS int 7"), std::string::npos);
  EXPECT_NE(text.find("VERDICT 6 POST_PROCESS detail=0 for later"), std::string::npos);
  EXPECT_NE(text.find("CLEANUP 0"), std::string::npos);
}

TEST(LogComponent, RetryForgetsWhatTheRetriedCaseSaidAndUnknownVerdictsFail) {
  CheckedHost h;
  void* obj = nullptr;
  ASSERT_EQ(h.logs().CreateLog(&obj), SUCCESS);
  auto* log = static_cast<IZEPLOG*>(obj);
  EXPECT_EQ(IZEPLOG_Log(log, "before open"), EBADSTATE);
  IZEPLOG_Open(log, "t.zep", "T", nullptr, nullptr, nullptr, 0);
  IZEPLOG_Start(log, nullptr, 1, "retried");
  // Verdict 2 must vanish with the retry. The case then ends with verdict 1, and the size check
  // below shows that a retry does not add a case of its own.
  IZEPLOG_EndTest(log, 2, 0, "first try failed");
  IZEPLOG_Retry(log);
  IZEPLOG_EndTest(log, 1, 0, nullptr);
  IZEPLOG_End(log);
  IZEPLOG_Start(log, nullptr, 2, "odd verdict");
  IZEPLOG_EndTest(log, 9, 0, nullptr);
  IZEPLOG_End(log);
  IZEPLOG_Release(log);
  // The log object is already released here; the recorded cases belong to h.logs() and outlive it.
  auto cases = h.logs().Find("t.zep")->Cases();
  ASSERT_EQ(cases.size(), 2u);
  EXPECT_EQ(cases[0].outcome, Outcome::kSuccess);
  EXPECT_EQ(cases[1].outcome, Outcome::kFailed);
}

TEST(LogComponent, EachCaseStartedTellsTheProgressFunctionItsNumber) {
  CheckedHost h;
  void* obj = nullptr;
  ASSERT_EQ(h.logs().CreateLog(&obj), SUCCESS);
  auto* log = static_cast<IZEPLOG*>(obj);
  struct Heard {
    void* log = nullptr;
    std::vector<int> numbers;
  } heard;
  // A lambda without captures converts to the plain function pointer, so everything it writes to
  // has to arrive through data.
  PFNZEPLOGPROGRESS fn = [](void* data, void* from, int n) {
    auto* w = static_cast<Heard*>(data);
    w->log = from;
    w->numbers.push_back(n);
  };
  EXPECT_EQ(IZEPLOG_Start(log, nullptr, 9, "before open"), EBADSTATE);
  IZEPLOG_Open(log, "t.zep", "T", nullptr, fn, &heard, 0);
  EXPECT_EQ(IZEPLOG_Start(log, "G", 3, "third"), SUCCESS);
  IZEPLOG_Log(log, "a line is no progress");
  EXPECT_EQ(IZEPLOG_StartEx(log, "name", 4, "v", "fourth"), SUCCESS);
  IZEPLOG_Cleanup(log, 0);
  EXPECT_EQ(IZEPLOG_Start(log, nullptr, 5, "after cleanup"), EBADSTATE);
  // Of the numbers 9, 3, 4 and 5 only 3 and 4 are heard: 9 came before Open and 5 after Cleanup,
  // and both starts were refused.
  EXPECT_EQ(heard.numbers, (std::vector<int>{3, 4}));
  EXPECT_EQ(heard.log, obj);
  IZEPLOG_Release(log);
}

TEST(LogComponent, FileSystemFullWordSitsAtByte256) {
  CheckedHost h;
  h.logs().fsFullWord = 1;
  void* obj = nullptr;
  ASSERT_EQ(h.logs().CreateLog(&obj), SUCCESS);
  uint32_t word = 0;
  // Copied out bytewise because the word is reached by offset from an untyped pointer, not through
  // a declared field.
  std::memcpy(&word, static_cast<uint8_t*>(obj) + ZEPLOG_FSFULL_OFFSET, 4);
  EXPECT_EQ(word, 1u);
  IZEPLOG_Release(static_cast<IZEPLOG*>(obj));
}

TEST(LogComponent, ALogFileNameCannotLeaveTheLogFolder) {
  CheckedHost h;
  void* obj = nullptr;
  ASSERT_EQ(h.logs().CreateLog(&obj), SUCCESS);
  auto* log = static_cast<IZEPLOG*>(obj);
  IZEPLOG_Open(log, "../../escape.zep", "T", nullptr, nullptr, nullptr, 0);
  IZEPLOG_Release(log);
  // Seen from outDir/logs, "../../escape.zep" would land beside outDir, which is the place checked
  // here. The name is kept but each slash becomes an underscore.
  EXPECT_FALSE(std::filesystem::exists(h.options().outDir / ".." / "escape.zep"));
  EXPECT_TRUE(std::filesystem::exists(h.options().outDir / "logs" / ".._.._escape.zep"));
}

}  // namespace
}  // namespace pelk

namespace pelk {
namespace {

TEST(LogComponent, TheViewerListsEveryCaseWithItsOutcomeUntilClr) {
  CheckedHost h;
  h.applets().Start(0x0F000001, 0, "log");
  h.loop().RunUntilIdle();
  void* obj = nullptr;
  ASSERT_EQ(h.logs().CreateLog(&obj), SUCCESS);
  auto* log = static_cast<IZEPLOG*>(obj);
  EXPECT_FALSE(IZEPLOG_HandleEvent(log, EVT_KEY, KIV_KEY_DOWN, 0));  // nothing open yet
  ASSERT_TRUE(IZEPLOG_HandleEvent(log, 0x7005, 13, 0));
  const ControlInfo* viewer = nullptr;
  // viewer points into this list, so the list has to stay alive as long as viewer is used.
  auto controls = ScreenControls(h);
  for (const ControlInfo& c : controls) {
    if (c.title == "Results") viewer = &c;
  }
  ASSERT_NE(viewer, nullptr);
  EXPECT_TRUE(viewer->active);
  ASSERT_EQ(viewer->items.size(), 5u);
  EXPECT_EQ(viewer->items[1].text, "post process: POST_PROCESS");
  EXPECT_EQ(viewer->items[2].text, "failure line only: FAILED");
  EXPECT_TRUE(IZEPLOG_HandleEvent(log, EVT_KEY, KIV_KEY_DOWN, 0));
  EXPECT_FALSE(IZEPLOG_HandleEvent(log, EVT_KEY, KIV_KEY_CLR, 0));
  // The controls are fetched again because the earlier list was taken before the CLR key.
  for (const ControlInfo& c : ScreenControls(h)) EXPECT_NE(c.title, "Results");
  IZEPLOG_Release(log);
}

}  // namespace
}  // namespace pelk
