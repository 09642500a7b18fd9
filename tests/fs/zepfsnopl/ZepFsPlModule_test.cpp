// The built helper module run by the stand-in's driver, for what its scenarios cannot show: the
// helper stays loaded through the stop right after its start, labels each debug text with its
// class's label, leaves no test file in the media folders, and never calls through the log of an
// item it refused or of a driver that is gone.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Applets.h"
#include "Files.h"
#include "FsDriver.h"
#include "Host.h"
#include "KivEvents.h"
#include "Runner.h"
#include "TestHost.h"

namespace pelk {
namespace {

using fsdriver::HelperRun;

HelperRun MakeRun(uint16_t mode, KivClsId helper, std::vector<std::string> paths) {
  HelperRun r;
  r.mode = mode;
  r.helper = helper;
  r.paths = std::move(paths);
  return r;
}

// The debug texts of the helper module, in order (the text after the file and line).
std::vector<std::string> HelperDebug(const Host& h) {
  std::vector<std::string> out;
  for (const DebugLine& d : h.debugLines()) {
    if (d.module != "zepfsnopl") continue;
    const size_t sp = d.text.find(' ', d.text.find(' ') + 1);
    out.push_back(sp == std::string::npos ? d.text : d.text.substr(sp + 1));
  }
  return out;
}

std::vector<CaseResult> DriverCases(const ModuleReport& r) {
  std::vector<CaseResult> out;
  for (const auto& [file, c] : HostTest::CasesOf(r)) {
    if (c.group == "Driver") out.push_back(c);
  }
  return out;
}

TEST(HelperUnderDriver, StaysLoadedThroughItsStopAnswersOnTimeAndLabelsEachDebugText) {
  for (KivClsId helper : {0x01013E1Du, 0x01013E1Eu}) {
    SCOPED_TRACE(helper);
    CheckedHost h;
    auto* st = fsdriver::StateOf(h);
    ASSERT_NE(st, nullptr);
    st->script = {MakeRun(helper == 0x01013E1Du ? 2 : 0, helper, {"fs:/shared/"})};
    ModuleReport r = HostTest::RunJudged(h, RunRequest{"zepfsnopl"});
    HostTest::ExpectJudged(r, 0);
    ASSERT_EQ(st->records.size(), 1u);
    const uint64_t t0 = st->records[0].startMs;
    // The helper closes itself right after its start: the stop comes while it waits, it stays
    // loaded, and its run timer still answers 1000 ms later.
    bool stoppedWhileWaiting = false;
    for (const AppletEvent& e : h.applets().EventsTo(helper)) {
      stoppedWhileWaiting = stoppedWhileWaiting || (e.evt == EVT_APP_STOP && e.timeMs < t0 + 1000);
    }
    EXPECT_TRUE(stoppedWhileWaiting);
    ASSERT_EQ(st->records[0].replies.size(), 2u);
    EXPECT_EQ(st->records[0].replies[1].atMs, 1000u);
    EXPECT_FALSE(h.applets().IsRunning(helper));
    // Every text but the three plain ones follows its class's label.
    const std::string label = helper == 0x01013E1Du ? "ZEPFSPL" : "ZEPFSNOPL";
    std::vector<std::string> dbg = HelperDebug(h);
    int labelled = 0;
    for (size_t i = 0; i < dbg.size(); ++i) {
      const std::string& t = dbg[i];
      if (t.rfind("IFILEMGR_", 0) == 0) {
        ASSERT_GT(i, 0u);
        EXPECT_EQ(dbg[i - 1], label) << t;
        ++labelled;
      }
      if (t == "ZEPFSPL" || t == "ZEPFSNOPL") {
        EXPECT_EQ(t, label);
      }
    }
    EXPECT_EQ(labelled, 15);
    for (const CaseResult& c : DriverCases(r)) EXPECT_EQ(c.outcome, Outcome::kSuccess);
  }
}

TEST(HelperUnderDriver, PrivLevelLeavesNoTestFileInAnyMediaFolder) {
  CheckedHost h;
  fsdriver::StateOf(h)->script = {MakeRun(2, 0x01013E1D, {})};
  ModuleReport r = HostTest::RunJudged(h, RunRequest{"zepfsnopl"});
  HostTest::ExpectJudged(r, 0);
  int cases = 0;
  for (const auto& [file, c] : HostTest::CasesOf(r)) {
    EXPECT_EQ(c.outcome, Outcome::kSuccess) << c.title;
    ++cases;
  }
  EXPECT_EQ(cases, 45 + 1);
  int files = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(h.files().root())) {
    EXPECT_NE(e.path().filename(), "MCFTest.txt") << e.path();
    ++files;
  }
  EXPECT_GT(files, 0);
}

TEST(HelperUnderDriver, RefusedItemsAndAGoneDriverGetNoCallThroughTheLogPointer) {
  CheckedHost h;
  auto* st = fsdriver::StateOf(h);
  HelperRun thirteen = MakeRun(2, 0x01013E1D, {"fs:/shared/"});
  thirteen.count = 13;
  HelperRun nullLog = MakeRun(0, 0x01013E1E, {"fs:/shared/"});
  nullLog.nullLog = true;
  HelperRun unterminated = MakeRun(0, 0x01013E1E, {"fs:/shared/", "fs:/~0x1013e1e/"});
  unterminated.unterminated = 1;
  HelperRun gone = MakeRun(0, 0x01013E1E, {"fs:/shared/"});
  gone.closeAt = 400;
  // A good run last: the same pointer carries its cases.
  st->script = {thirteen, nullLog, unterminated, gone, MakeRun(0, 0x01013E1E, {"fs:/shared/"})};
  ModuleReport r = HostTest::RunJudged(h, RunRequest{"zepfsnopl"});
  HostTest::ExpectJudged(r, 0);
  ASSERT_EQ(st->records.size(), 5u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(st->records[i].logCalls, 0u) << "run " << i + 1;
  }
  EXPECT_GT(st->records[4].logCalls, 0u);
  EXPECT_EQ(st->staleCalls, 0u);
  // The three refused items: the start fails with its debug text; the gone driver's run: none.
  int refusals = 0;
  for (const std::string& t : HelperDebug(h))
    refusals += t == "Clipboard data couldn't be retreived";
  EXPECT_EQ(refusals, 3);
  std::vector<CaseResult> driver = DriverCases(r);
  ASSERT_EQ(driver.size(), 5u);
  for (const CaseResult& c : driver) {
    EXPECT_EQ(c.outcome, Outcome::kSuccess) << c.number << ": " << c.lines.back();
  }
  HostTest::ExpectCleanEnd(h);
}

}  // namespace
}  // namespace pelk
