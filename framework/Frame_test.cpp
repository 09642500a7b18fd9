// Scenario tests of the framework: the fixture test module runs in the stand-in, with its test
// list, run settings and files scripted per test, and the run is checked through the module log,
// the debug output, the tester's questions and the files left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "Applets.h"
#include "Classes.h"
#include "Files.h"
#include "Ledger.h"
#include "LogComponent.h"
#include "Runner.h"
#include "Screen.h"
#include "TestHost.h"
#include "ZepExt.h"

namespace pelk {
namespace {

constexpr KivClsId kFrame = 0x0F000101;
constexpr KivClsId kExt = 0x0F000102;
const char kModule[] = "fixture_frame";

// The fixture's resource file: list repeat, hook mode, then one entry a string from 10.
std::string FixtureList(const std::vector<std::string>& entries, const std::string& repeat = "",
                        const std::string& hook = "") {
  std::string s;
  if (!repeat.empty()) s += "string 1 \"" + repeat + "\"\n";
  if (!hook.empty()) s += "string 2 \"" + hook + "\"\n";
  for (size_t i = 0; i < entries.size(); ++i) {
    s += "string " + std::to_string(10 + i) + " \"" + entries[i] + "\"\n";
  }
  return s;
}

// The six words of a zep.cfg record, little-endian.
std::string Cfg(std::initializer_list<int32_t> words) {
  std::string s;
  for (int32_t w : words) {
    for (int k = 0; k < 4; ++k)
      s += static_cast<char>((static_cast<uint32_t>(w) >> (8 * k)) & 0xFF);
  }
  return s;
}

// Script and inspect one host running the fixture module.
void SetList(Host& h, const std::vector<std::string>& entries, const std::string& repeat = "",
             const std::string& hook = "", const std::string& module = kModule) {
  ASSERT_TRUE(h.files().Place("fs:/mod/" + module + "/" + module + ".rzx",
                              FixtureList(entries, repeat, hook)));
}

void Place(Host& h, const std::string& path, const std::string& bytes) {
  ASSERT_TRUE(h.files().Place(path, bytes));
}

ModuleRun RunFixture(Host& h) { return RunModule(h, RunRequest{kModule}); }

// Run functions called, in order, as "NAME" or "NAME+retry".
std::vector<std::string> Ran(const Host& h) {
  std::vector<std::string> out;
  for (const std::string& line : DebugContaining(h, "fixture run ")) {
    std::string rest = line.substr(line.find("fixture run ") + 12);
    std::string name = rest.substr(0, rest.find(' '));
    if (rest.find("retry=1") != std::string::npos) name += "+retry";
    out.push_back(name);
  }
  return out;
}

int Count(const ModuleLog* log, LogRecord::Kind kind, int code) {
  int n = 0;
  for (const LogRecord& r : log->records) n += r.kind == kind && r.code == code;
  return n;
}

std::string DebugFile(Host& h) {
  return HostTest::ReadFile(h.files().ModuleFolder(kModule) / "Shared/jux/zep.dbg");
}

using FrameRun = HostTest;
using DiscoveredRun = HostTest;

TEST_F(FrameRun, EarlyKindsRunBeforeLateOnesAndRepeatCountsRepeat) {
  SetList(h,
          {"3 1 A resume", "1 1 B ask", "0 1 C pass", "2 1 D prompt", "14 1 E pass", "0 3 R pass",
           "0 1 N null"},
          "0");
  ModuleRun run = RunFixture(h);
  EXPECT_EQ(run.error, "");
  // Kind 14 never runs; the NULL run function (kind 0) is passed over and the run goes on.
  EXPECT_EQ(Ran(h), (std::vector<std::string>{"B", "D", "A", "C", "R", "R", "R"}));
  // A list repeat of 0 runs the chain once; the module sees 1 written back.
  EXPECT_EQ(DebugContaining(h, "listrepeat=1").size(), 7u);
  // One run report to the controller, after the module's end; the frame applet is gone.
  EXPECT_EQ(EventCount(h, ZEP_CLSID_CONTROLLER, EVT_ZEP_RUN_DONE), 1);
  EXPECT_FALSE(h.applets().IsRunning(kFrame));
  ExpectNoLeaks(h);
}

TEST_F(FrameRun, EveryRunStateChangeIsADebugLineNamingBothStates) {
  SetList(h, {"1 1 V ask", "3 1 A resume", "2 1 P prompt", "0 1 Z pass"});
  EXPECT_EQ(RunFixture(h).error, "");
  std::vector<std::string> changes;
  for (const std::string& line : DebugContaining(h, "run state ")) {
    changes.push_back(line.substr(line.find("run state ") + 10));
  }
  // Early kinds first: V's verdict, P's prompt and then its result menu, A's resume, Z.
  EXPECT_EQ(changes, (std::vector<std::string>{
                         "ZEP_RUN_IDLE -> ZEP_RUN_TIMER",
                         "ZEP_RUN_TIMER -> ZEP_RUN_INTERACTIVE",
                         "ZEP_RUN_INTERACTIVE -> ZEP_RUN_MENU",
                         "ZEP_RUN_MENU -> ZEP_RUN_TIMER",
                         "ZEP_RUN_TIMER -> ZEP_RUN_PROMPT",
                         "ZEP_RUN_PROMPT -> ZEP_RUN_PROMPT",
                         "ZEP_RUN_PROMPT -> ZEP_RUN_MENU",
                         "ZEP_RUN_MENU -> ZEP_RUN_TIMER",
                         "ZEP_RUN_TIMER -> ZEP_RUN_WAIT_RESUME",
                         "ZEP_RUN_WAIT_RESUME -> ZEP_RUN_TIMER",
                         "ZEP_RUN_TIMER -> ZEP_RUN_TIMER",
                         "ZEP_RUN_TIMER -> ZEP_RUN_IDLE",
                     }));
}

TEST_F(FrameRun, ListRepeatRunsTheWholeChainAgain) {
  SetList(h, {"0 1 A pass", "3 2 B resume"}, "2");
  EXPECT_EQ(RunFixture(h).error, "");
  EXPECT_EQ(Ran(h), (std::vector<std::string>{"A", "B", "B", "A", "B", "B"}));
}

TEST_F(FrameRun, ConfiguredRunSelectsNamedTestsAndTheAlwaysKinds) {
  struct Case {
    const char* line;
    std::vector<std::string> ran;
  };
  const Case cases[] = {
      {"FrameFix:T1:", {"T1", "K5", "K7", "K8"}},
      {"FrameFix:T1", {"K5", "K7", "K8"}},
      {"framefix:*", {"T1", "T2", "K5", "A3", "K7", "K8"}},
  };
  for (const Case& c : cases) {
    Fresh();
    SetList(h, {"1 1 T1 ask", "1 1 T2 ask", "5 1 K5 resume", "3 1 A3 resume", "7 1 K7 resume",
                "8 1 K8 restart"});
    Place(h, "fs:/~0x01010001/testconfig.rzx", std::string("string 1000 \"") + c.line + "\"\n");
    Place(h, "fs:/mod/fixture_frame/zep.cfg", Cfg({0, 0, 1, 0, 4, 1}));
    ModuleRun run = RunFixture(h);
    EXPECT_EQ(run.error, "") << c.line;
    EXPECT_EQ(Ran(h), c.ran) << c.line;
    // The restart-last entry came back through the saved run and its resume function.
    EXPECT_EQ(DebugContaining(h, "fixture resume K8").size(), 1u) << c.line;
  }
}

TEST_F(FrameRun, ConfiguredRunOfAModuleWithoutAConfiguredStringCreatesNoObject) {
  SetList(h, {"5 1 K5 resume"});
  Place(h, "fs:/~0x01010001/testconfig.rzx", "string 1000 \"Other:*\"\n");
  Place(h, "fs:/mod/fixture_frame/zep.cfg", Cfg({0, 0, 1, 0, 4, 1}));
  EXPECT_EQ(RunFixture(h).error, "");
  EXPECT_TRUE(Ran(h).empty());
  for (const CreateRecord& r : h.classes().log()) EXPECT_NE(r.cls, kExt);
}

// Discovery needs a frame applet without a module table. A start never goes on without one; a
// saved run whose resume cannot allocate its new table (the resume command's first allocation)
// leaves the applet without one, and the Tests commands a start feeds then build the table from
// the registry. Runs until the named log has ended.
void RunDiscoveredUntilLogEnds(Host& h, const std::string& file) {
  std::string pref(40, '\0');
  for (int k = 0; k < 4; ++k) {
    pref[static_cast<size_t>(k)] = static_cast<char>((kExt >> (8 * k)) & 0xFF);
    pref[32 + static_cast<size_t>(k)] = static_cast<char>((kFrame >> (8 * k)) & 0xFF);
  }
  Place(h, "fs:/mod/fixture_frame/zep.pref", pref);
  ASSERT_EQ(h.applets().Start(kFrame, 0, nullptr), SUCCESS);
  h.loop().Post([&h] { h.ledger().FailNthAllocation(kModule, 1); });
  h.loop().RunUntilIdle();
  ASSERT_NE(DebugFile(h).find("Load modules failed\nResume Failed"), std::string::npos);
  h.applets().Post(kFrame, EVT_MENU_COMMAND, 2, 0);
  h.applets().Post(kFrame, EVT_MENU_COMMAND, 2, 0);
  h.loop().RunToCompletion(1'000'000, h.loop().Now() + 3600'000, [&] {
    const ModuleLog* l = h.logs().Find(file);
    return l && !l->records.empty() && l->records.back().kind == LogRecord::Kind::kCleanup;
  });
}

TEST_F(DiscoveredRun, AModuleWhoseObjectCannotBeCreatedIsReportedAndTheNextOneRuns) {
  uint64_t opened[2] = {0, 0};
  const uint32_t versions[2] = {0x02010000, 0x02000FFF};
  for (int i = 0; i < 2; ++i) {
    Fresh();
    h.device().platformVersion = versions[i];
    // Digits sort before every letter: these two run first.
    h.registryEntries = {{0x0F0000A1, "zep:0Missing"}, {kExt, "zep:0Second"}};
    SetList(h, {"0 1 S pass"});
    RunDiscoveredUntilLogEnds(h, "0second.zep");
    EXPECT_NE(DebugFile(h).find("Load failed 0Missing (0x0f0000a1)\n"), std::string::npos);
    int diag9 = 0;
    for (const DiagEventRecord& d : h.diagEvents()) {
      diag9 += d.code == 9 && d.cls == 0x0F0000A1 && d.value == ECLASSNOTSUPPORT;
    }
    EXPECT_EQ(diag9, 1);
    const ModuleLog* second = h.logs().Find("0second.zep");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(Ran(h), std::vector<std::string>{"S"});
    const std::vector<DebugLine>& lines = h.debugLines();
    auto failed = std::find_if(lines.begin(), lines.end(), [](const DebugLine& d) {
      return d.text.find("ZEP status: Load failed 0Missing") != std::string::npos;
    });
    ASSERT_NE(failed, lines.end());
    opened[i] = second->records.front().timeMs - failed->timeMs;
  }
  // The failure pauses one second on platform 2.1 and later only.
  EXPECT_EQ(opened[0], 1000u);
  EXPECT_EQ(opened[1], 0u);
}

TEST_F(DiscoveredRun, ATestObjectOfAnotherModuleResumesTheFrameThatRunsIt) {
  // The user-mode fixture's test object, run by this module's frame applet: its resume must
  // reach this frame applet, not the other module's frame class.
  h.registryEntries = {{0x0F000112, "zep:0Foreign"}};
  SetList(h, {"3 1 F1 resume", "5 1 F2 later", "0 1 F3 pass"});
  RunDiscoveredUntilLogEnds(h, "0foreign.zep");
  EXPECT_EQ(Ran(h), (std::vector<std::string>{"F2", "F1", "F3"}));
  EXPECT_FALSE(h.applets().IsRunning(0x0F000111));
}

TEST_F(FrameRun, RetryRunsTheEntryAgainAndPassIsLoggedWhenTheHookDeclines) {
  SetList(h, {"1 1 V ask", "1 1 W ask"}, "", "hook decline");
  GetTester(h).SetCaseAnswers("V", {TesterAnswer::Label("Retry"), TesterAnswer::Label("Pass")});
  EXPECT_EQ(RunFixture(h).error, "");
  EXPECT_EQ(Ran(h), (std::vector<std::string>{"V", "V+retry", "W"}));
  const ModuleLog* log = h.logs().Find("framefix.zep");
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(Count(log, LogRecord::Kind::kRetry, 0), 1);
  EXPECT_EQ(Count(log, LogRecord::Kind::kStatus, 1), 2);
  EXPECT_EQ(DebugContaining(h, "fixture hook result 7").size(), 1u);
}

TEST_F(FrameRun, AHookThatTakesTheResultLeavesTheLogToTheModule) {
  SetList(h, {"1 1 V ask"}, "", "hook accept");
  GetTester(h).SetJudgementAnswer(TesterAnswer::Label("Fail"));
  EXPECT_EQ(RunFixture(h).error, "");
  EXPECT_EQ(DebugContaining(h, "fixture hook result 2").size(), 1u);
  EXPECT_EQ(Count(h.logs().Find("framefix.zep"), LogRecord::Kind::kStatus, 2), 0);
}

TEST_F(FrameRun, ASecondResumeWhileTheRunTimerIsArmedIsIgnored) {
  SetList(h, {"3 1 A twice", "3 1 B later", "0 1 C pass"});
  EXPECT_EQ(RunFixture(h).error, "");
  // Had the second resume moved the run on, B would have been passed over before it ran.
  EXPECT_EQ(Ran(h), (std::vector<std::string>{"A", "B", "C"}));
}

TEST_F(FrameRun, AFullFileSystemStopsTheRunBehindTheFatalDialog) {
  SetList(h, {"0 1 F fsfull", "0 1 G pass"});
  EXPECT_EQ(RunFixture(h).error, "");
  EXPECT_EQ(Ran(h), std::vector<std::string>{"F"});
  bool shown = false;
  for (const TesterQuestion& q : GetTester(h).questions()) {
    shown = shown || (q.title == "ZEP Fatal Error" && q.text == "Pelk File System Full");
  }
  EXPECT_TRUE(shown);
  EXPECT_FALSE(h.applets().IsRunning(kFrame));
  ExpectNoLeaks(h);
}

TEST_F(FrameRun, FreshStartWritesTheDebugFileAndTheTimestamp) {
  struct Case {
    size_t before;
    bool kept;
  };
  for (Case c : {Case{1024, false}, Case{1023, true}}) {
    Fresh();
    SetList(h, {"0 1 A pass"});
    std::string old(c.before, 'x');
    Place(h, "fs:/mod/fixture_frame/Shared/jux/zep.dbg", old);
    EXPECT_EQ(RunFixture(h).error, "");
    std::string dbg = DebugFile(h);
    std::string expected = (c.kept ? old : std::string()) + "ZEP START\n";
    EXPECT_EQ(dbg.substr(0, expected.size()), expected) << c.before;
    std::string ts = ReadFile(h.files().root() / "shared/timestamp.tmp");
    ASSERT_EQ(ts.size(), 14u);
    KivDateTime now{};
    h.helper()->GetDateTime(0, &now);
    EXPECT_EQ(static_cast<uint8_t>(ts[0]) | static_cast<uint8_t>(ts[1]) << 8, now.wYear);
  }
}

TEST_F(FrameRun, ACloseRequestKeepsTheAppletInTheBackgroundUntilItsNextStart) {
  SetList(h, {"9 1 B close", "0 1 C pass"});
  ASSERT_EQ(h.applets().Start(kFrame, 0, nullptr), SUCCESS);
  h.loop().RunUntilIdle();
  h.loop().AdvanceBy(400);
  EXPECT_EQ(Ran(h), std::vector<std::string>{"B"});
  // Stopped, but the stop was refused: the applet lives on in the background.
  EXPECT_GE(EventCount(h, kFrame, EVT_APP_STOP), 1);
  EXPECT_TRUE(h.applets().IsRunning(kFrame));
  EXPECT_NE(h.applets().Active(), kFrame);
  EXPECT_TRUE(DebugContaining(h, "fixture resume").empty());
  // The next start calls the entry's resume function and the run goes on.
  ModuleRun run = RunFixture(h);
  EXPECT_EQ(run.error, "");
  EXPECT_EQ(DebugContaining(h, "fixture resume B").size(), 1u);
  EXPECT_EQ(Ran(h), (std::vector<std::string>{"B", "C"}));
  ExpectNoLeaks(h);
}

TEST_F(FrameRun, RestartKindsResumeFromTheSavedRun) {
  SetList(h, {"4 1 R4 restart", "10 1 R10 restart", "13 1 R13 restart", "0 1 Z pass"});
  EXPECT_EQ(RunFixture(h).error, "");
  for (const char* name : {"R4", "R10", "R13"}) {
    EXPECT_EQ(DebugContaining(h, std::string("fixture resume ") + name).size(), 1u) << name;
  }
  EXPECT_EQ(Ran(h), (std::vector<std::string>{"R4", "R10", "R13", "Z"}));
  // Kind 10 offers Continue, which the module answers by resuming.
  EXPECT_EQ(DebugContaining(h, "fixture hook result 0").size(), 1u);
  EXPECT_EQ(EventCount(h, ZEP_CLSID_CONTROLLER, EVT_ZEP_RESTART_PENDING), 3);
  EXPECT_FALSE(std::filesystem::exists(h.files().ModuleFolder(kModule) / "zep.pref"));
}

TEST_F(FrameRun, OnlyThePromptTheRunningObjectSentIsTakenOver) {
  SetList(h, {"3 1 W later"});
  ASSERT_EQ(h.applets().Start(kFrame, 0, nullptr), SUCCESS);
  h.loop().AdvanceBy(400);
  ASSERT_EQ(Ran(h), std::vector<std::string>{"W"});
  // A request nobody of this module made: the frame applet neither shows nor frees it.
  ZepPromptRequest foreign{};
  foreign.pszText = "not ours";
  EXPECT_TRUE(
      h.applets().Send(kFrame, EVT_ZEP_PROMPT, 0, reinterpret_cast<KivEventParam>(&foreign)));
  EXPECT_EQ(DebugContaining(h, "ignored").size(), 1u);
  EXPECT_TRUE(h.ledger().faults().empty());
  EXPECT_TRUE(GetTester(h).questions().empty());
  h.loop().RunToCompletion(100000, h.loop().Now() + 60'000);
  ExpectNoLeaks(h);
}

TEST_F(FrameRun, PointerEventsNeverStartTheController) {
  SetList(h, {"3 1 W later"});
  ASSERT_EQ(h.applets().Start(kFrame, 0, nullptr), SUCCESS);
  h.loop().AdvanceBy(400);
  std::string text = PointerText(10, 10, 0);
  h.applets().Send(kFrame, EVT_PEN_DOWN, 0, reinterpret_cast<KivEventParam>(text.c_str()));
  h.loop().RunUntilIdle();
  EXPECT_EQ(EventCount(h, ZEP_CLSID_CONTROLLER, EVT_APP_START), 0);
  // A key event with word 0 keeps starting it.
  h.applets().Send(kFrame, EVT_KEY, 0, 0);
  h.loop().RunUntilIdle();
  EXPECT_EQ(EventCount(h, ZEP_CLSID_CONTROLLER, EVT_APP_START), 1);
}

// Touch strokes on a 176 x 220 screen: thirds of 58 x 73; A top right, B and D top left, C
// bottom left, E bottom right.
void Pen(Host& h, KivEvent evt, int x, int y, uint32_t t) {
  std::string text = PointerText(x, y, t);
  h.applets().Send(kFrame, evt, static_cast<uint16_t>(text.size()),
                   reinterpret_cast<KivEventParam>(text.c_str()));
}

TEST_F(FrameRun, ATopRightToTopLeftStrokeActsAsClrAndAbortsTheRun) {
  SetList(h, {"3 1 W wait"});
  ASSERT_EQ(h.applets().Start(kFrame, 0, nullptr), SUCCESS);
  h.loop().AdvanceBy(400);
  Pen(h, EVT_PEN_DOWN, 150, 30, 1000);
  Pen(h, EVT_PEN_MOVE, 100, 30, 1010);
  Pen(h, EVT_PEN_UP, 30, 30, 1020);
  h.loop().RunUntilIdle();
  EXPECT_EQ(EventCount(h, ZEP_CLSID_CONTROLLER, EVT_ZEP_RUN_DONE), 1);
  EXPECT_FALSE(h.applets().IsRunning(kFrame));
  ExpectNoLeaks(h);
}

TEST_F(FrameRun, TwoStrokesWithinTwoSecondsActAsEnd) {
  for (uint32_t gap : {2000u, 2001u}) {
    Fresh();
    SetList(h, {"3 1 W wait"});
    ASSERT_EQ(h.applets().Start(kFrame, 0, nullptr), SUCCESS);
    h.loop().AdvanceBy(400);
    Pen(h, EVT_PEN_DOWN, 150, 30, 1000);
    Pen(h, EVT_PEN_MOVE, 90, 100, 1010);
    Pen(h, EVT_PEN_UP, 30, 180, 1020);
    Pen(h, EVT_PEN_DOWN, 30, 30, 1020 + gap);
    Pen(h, EVT_PEN_MOVE, 90, 100, 1030 + gap);
    Pen(h, EVT_PEN_UP, 150, 180, 1040 + gap);
    h.loop().RunUntilIdle();
    EXPECT_EQ(h.applets().IsRunning(kFrame), gap > 2000) << gap;
    EXPECT_EQ(DebugContaining(h, "AN END key is formed").size(), gap > 2000 ? 0u : 1u) << gap;
  }
}

TEST_F(FrameRun, AUserModeModuleGoesOnInTheUserModeFrameWithTheBuiltArguments) {
  SetList(h, {"0 1 A pass"}, "", "", "fixture_frame_user");
  // Mode 0: kernel and user mode.
  Place(h, "fs:/mod/fixture_frame_user/zep.cfg", Cfg({0, 0, 0, 0, 4, 0}));
  ModuleRun run = RunModule(h, RunRequest{"fixture_frame_user"});
  EXPECT_EQ(run.error, "");
  const KivClsId user = 0x0F000113;
  std::vector<AppletEvent> starts;
  for (const AppletEvent& e : h.applets().EventsTo(user)) {
    if (e.evt == EVT_APP_START) starts.push_back(e);
  }
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].args, "-ss -la -ra  -al");
  // The kernel-mode frame reports nothing; the user-mode one reports to its counterpart.
  EXPECT_EQ(EventCount(h, ZEP_CLSID_CONTROLLER, EVT_ZEP_RUN_DONE), 0);
  EXPECT_EQ(EventCount(h, ZEP_CLSID_USER_COUNTERPART, EVT_ZEP_RUN_DONE), 1);
  // Both runs wrote the module log, the second one appending.
  const ModuleLog* log = h.logs().Find("framefixu.zep");
  ASSERT_NE(log, nullptr);
  std::vector<std::string> opens;
  for (const LogRecord& r : log->records) {
    if (r.kind == LogRecord::Kind::kOpen) opens.push_back(r.text);
  }
  ASSERT_EQ(opens.size(), 2u);
  EXPECT_NE(opens[0].find("mode=0"), std::string::npos) << opens[0];
  EXPECT_NE(opens[1].find("mode=1"), std::string::npos) << opens[1];
  EXPECT_NE(opens[1].find("append=1"), std::string::npos) << opens[1];
  EXPECT_EQ(Ran(h), (std::vector<std::string>{"A", "A"}));
  ExpectNoLeaks(h);
}

// The first header line of the run display as last drawn: module name and "entry.case".
std::pair<std::string, std::string> Header(Host& h) {
  for (const ControlInfo& c : ScreenControls(h)) {
    if (c.cls == KIVCLSID_STATIC && c.owner == kFrame && c.properties == 0x30000 && c.rect.y == 0) {
      return {c.shownTitle, c.shownText};
    }
  }
  return {};
}

TEST_F(FrameRun, ProgressShowsTheCaseNumberAndANoProgressEntryKeepsThePreviousHeader) {
  SetList(h, {"3 1 A later", "3 1 B later p"});
  ASSERT_EQ(h.applets().Start(kFrame, 0, nullptr), SUCCESS);
  h.loop().AdvanceBy(400);
  EXPECT_EQ(Header(h), (std::pair<std::string, std::string>{"FrameFix", "A.1"}));
  h.applets().Send(kFrame, EVT_ZEP_PROGRESS, 5, 0);
  EXPECT_EQ(Header(h).second, "A.5");
  h.loop().AdvanceBy(1300);  // B runs at 1600
  ASSERT_EQ(Ran(h), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(Header(h).second, "A.5");
  h.loop().RunToCompletion(100000, h.loop().Now() + 60'000);
  EXPECT_FALSE(h.applets().IsRunning(kFrame));
}

TEST_F(FrameRun, AModuleWithoutATestListEndsAtOnce) {
  ASSERT_TRUE(h.files().Place("fs:/mod/fixture_frame/fixture_frame.rzx",
                              "string 3 \"initfail\"\nstring 10 \"0 1 A pass\"\n"));
  EXPECT_EQ(RunFixture(h).error, "");
  EXPECT_TRUE(Ran(h).empty());
  EXPECT_NE(DebugFile(h).find("FrameFix StartTest failed\n"), std::string::npos);
  EXPECT_EQ(DebugContaining(h, "fixture free").size(), 1u);
  EXPECT_EQ(EventCount(h, ZEP_CLSID_CONTROLLER, EVT_ZEP_RUN_DONE), 1);
  ExpectNoLeaks(h);
}

TEST_F(FrameRun, AForcedStopWithACloseRequestArmedStillReleasesEverything) {
  SetList(h, {"9 1 B wait"});
  ASSERT_EQ(h.applets().Start(kFrame, 0, nullptr), SUCCESS);
  h.loop().AdvanceBy(400);
  ASSERT_EQ(Ran(h), std::vector<std::string>{"B"});
  ExpectNoLeaks(h);  // the host stops every applet without honouring may-close
}

TEST_F(FrameRun, ConfirmKindsOfferContinueAndRetryAndContinueWaitsForTheModule) {
  SetList(h, {"12 1 V12 ask", "11 1 P11 prompt", "0 1 Z pass"});
  EXPECT_EQ(RunFixture(h).error, "");
  EXPECT_EQ(Ran(h), (std::vector<std::string>{"V12", "P11", "Z"}));
  std::vector<std::vector<std::string>> menus;
  for (const TesterQuestion& q : GetTester(h).questions()) menus.push_back(q.buttons);
  using Buttons = std::vector<std::string>;
  EXPECT_EQ(menus, (std::vector<Buttons>{Buttons{"Continue", "Retry"}, Buttons{"Yes", "No"},
                                         Buttons{"Continue", "Retry"}}));
  // Continue reaches the hook, which ends the entry with its own resume.
  EXPECT_EQ(DebugContaining(h, "fixture hook result 0").size(), 2u);
}

TEST_F(FrameRun, AHiddenResultMenuWaitsForSelect) {
  SetList(h, {"1 1 V ask n", "0 1 Z pass"});
  ASSERT_EQ(h.applets().Start(kFrame, 0, nullptr), SUCCESS);
  h.loop().AdvanceBy(5000);
  EXPECT_EQ(Ran(h), std::vector<std::string>{"V"});
  EXPECT_TRUE(GetTester(h).questions().empty());
  InjectKey(h, KIV_KEY_SELECT, h.loop().Now());
  h.loop().RunToCompletion(100000, h.loop().Now() + 60'000);
  EXPECT_EQ(Ran(h), (std::vector<std::string>{"V", "Z"}));
  EXPECT_EQ(GetTester(h).questions().size(), 1u);
}

TEST_F(FrameRun, AStartWhileRunningBeginsAfreshAndKeepsNothingOfTheOldRun) {
  SetList(h, {"3 1 A later", "0 1 Z pass"});
  ASSERT_EQ(h.applets().Start(kFrame, 0, nullptr), SUCCESS);
  h.loop().AdvanceBy(400);
  EXPECT_EQ(RunFixture(h).error, "");
  EXPECT_EQ(Ran(h), (std::vector<std::string>{"A", "A", "Z"}));
  ExpectNoLeaks(h);
}

uint32_t Le32(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (int k = 3; k >= 0; --k) v = v << 8 | static_cast<uint8_t>(b[at + static_cast<size_t>(k)]);
  return v;
}

TEST_F(FrameRun, TheRunStateIsSavedFieldByFieldWithTheStartArguments) {
  SetList(h, {"0 1 Z pass", "4 1 R wait"});
  ASSERT_EQ(h.applets().Start(kFrame, 0, "-ra FrameFix"), SUCCESS);
  h.loop().AdvanceBy(400);
  ASSERT_EQ(Ran(h), std::vector<std::string>{"R"});
  std::string pref = ReadFile(h.files().ModuleFolder(kModule) / "zep.pref");
  ASSERT_EQ(pref.size(), 40u + 4 + 13);
  EXPECT_EQ(Le32(pref, 0), kExt);
  EXPECT_EQ(Le32(pref, 4), 1u);   // the entry's index
  EXPECT_EQ(Le32(pref, 12), 1u);  // run-all
  EXPECT_EQ(Le32(pref, 16), 0u);  // list and entry repeat counters
  EXPECT_EQ(Le32(pref, 20), 1u);  // entries done
  EXPECT_EQ(pref[30], 3);         // run flags of "-ra"
  EXPECT_EQ(pref[31], 1);         // the argument string follows
  EXPECT_EQ(Le32(pref, 32), kFrame);
  EXPECT_EQ(pref[36], 0);
  EXPECT_EQ(Le32(pref, 40), 12u);
  EXPECT_EQ(pref.substr(44), std::string("-ra FrameFix") + '\0');
  EXPECT_EQ(EventCount(h, ZEP_CLSID_CONTROLLER, EVT_ZEP_RESTART_PENDING), 1);
}

TEST_F(FrameRun, ASavedRunOfAnUnknownModuleFailsToResumeAndNothingRuns) {
  SetList(h, {"0 1 Z pass"});
  std::string pref(40, '\0');
  pref[0] = 0x45;  // class 0x00012345
  pref[1] = 0x23;
  pref[2] = 0x01;
  pref[32] = 0x01;  // saved by this frame class, 0x0F000101
  pref[33] = 0x01;
  pref[35] = 0x0F;
  Place(h, "fs:/mod/fixture_frame/zep.pref", pref);
  ASSERT_EQ(h.applets().Start(kFrame, 0, nullptr), SUCCESS);
  h.loop().AdvanceBy(5000);
  EXPECT_NE(DebugFile(h).find("Resume Failed 74565\n"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(h.files().ModuleFolder(kModule) / "zep.pref"));
  // The record is gone, the status line keeps the message and no module runs.
  EXPECT_TRUE(Ran(h).empty());
  EXPECT_EQ(EventCount(h, ZEP_CLSID_CONTROLLER, EVT_ZEP_RUN_DONE), 0);
  ExpectNoLeaks(h);
}

}  // namespace
}  // namespace pelk
