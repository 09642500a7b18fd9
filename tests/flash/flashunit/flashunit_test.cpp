// flashunit in the stand-in, for what its scenarios cannot show: the order and timing of the
// groups and comparisons, the autostart on the shell's start-up notification, the framework
// object lent before the start, repeated checks of the States group, a failed version check that
// registers no group, and the order in which the main applet releases the module.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Applets.h"
#include "Classes.h"
#include "Files.h"
#include "FlashService.h"
#include "Host.h"
#include "KivError.h"
#include "KivFlash.h"
#include "KivSettings.h"
#include "KivUnitTest.h"
#include "Ledger.h"
#include "Loader.h"
#include "LogComponent.h"
#include "Notifications.h"
#include "Runner.h"
#include "Scenario.h"
#include "TestHost.h"
#include "UnitTestService.h"
#include "WmService.h"

namespace pelk {
namespace {

constexpr KivClsId kMain = 0x01075B99;

std::vector<std::string> Titles(const ModuleReport& run) {
  std::vector<std::string> out;
  for (const auto& [file, c] : HostTest::CasesOf(run)) out.push_back(c.title);
  return out;
}

// The case of that title; a missing case is a failure and answers a case no check accepts (no
// lines, an outcome none of the checks expects), so no caller reads through a null pointer.
const CaseResult& CaseOf(const ModuleReport& run, const std::string& title) {
  for (const ReportedCase& rc : run.cases) {
    if (rc.c.title == title) return rc.c;
  }
  ADD_FAILURE() << "no case " << title;
  static CaseResult missing = [] {
    CaseResult c;
    c.title = "(missing)";
    c.outcome = Outcome::kPostProcess;
    return c;
  }();
  return missing;
}

int CountLines(const CaseResult& c, const std::string& needle) {
  int n = 0;
  for (const std::string& l : c.lines) n += l.find(needle) != std::string::npos;
  return n;
}

TEST(FlashUnit, ConformantRunPassesEveryGroupInOrderAndLeaksNothing) {
  CheckedHost h;
  RunRequest req;
  req.module = "flashunit";
  ModuleReport run = HostTest::RunJudged(h, req);
  HostTest::ExpectJudged(run, 0);
  EXPECT_EQ(Titles(run), (std::vector<std::string>{"Version",
                                                   "LoadBuffer",
                                                   "WindowedFlashContent",
                                                   "KeyEvent",
                                                   "DisplayFlashContent",
                                                   "FlashAudio",
                                                   "FlashKeyboard",
                                                   "FlashSharedObject",
                                                   "FlashVideo",
                                                   "DisplayTextInput",
                                                   "ActionScriptExtension",
                                                   "PlayTwice",
                                                   "States",
                                                   "TouchScreenSupport",
                                                   "BackgroundApp",
                                                   "DisplayFrameBufferContent",
                                                   "Adversarial",
                                                   "FlashFontFactory",
                                                   "TimerInterval",
                                                   "FlashImage",
                                                   "FlashImageTransparency",
                                                   "ExitEvent"}));
  for (const auto& [file, c] : HostTest::CasesOf(run)) {
    EXPECT_EQ(c.outcome, Outcome::kSuccess) << c.title;
  }
  // KeyEvent: the picture before the keys 2000 ms after the load event (the movie loads in
  // 100 ms), in the set-up step; the one after the keys as the next step starts.
  const auto* ut = unittest::StateOf(h);
  ASSERT_NE(ut, nullptr);
  const unittest::Comparison* before = nullptr;
  const unittest::Comparison* after = nullptr;
  for (const auto& c : ut->comparisons) {
    if (c.testName == "UTKeyEvents_Onload_TimerCBBE" && c.test == "KeyEvent") before = &c;
    if (c.testName == "UTKeyEvents_Onload_TimerCBAE") after = &c;
  }
  ASSERT_TRUE(before && after);
  const uint64_t keyEventStart = CaseOf(run, "KeyEvent").startMs;
  EXPECT_EQ(before->timeMs, keyEventStart + 100 + 2000);
  EXPECT_EQ(before->step, 1);
  EXPECT_EQ(after->step, 2);
  EXPECT_EQ(after->timeMs, before->timeMs);
  EXPECT_EQ(before->rect.dx, 176);
  EXPECT_EQ(before->rect.dy, 219);
  // The keys follow the first comparison, in the same callback.
  std::istringstream calls(flash::CallsText(h));
  std::vector<std::string> keys;
  for (std::string line; std::getline(calls, line);) {
    if (std::stoull(line) < keyEventStart) continue;  // an earlier group's input
    if (line.find("HandleEvent") != std::string::npos && keys.size() < 6) keys.push_back(line);
  }
  ASSERT_EQ(keys.size(), 6u);
  EXPECT_NE(keys[1].find(std::to_string(before->timeMs) + " HandleEvent 0x0100 0xE022"),
            std::string::npos);
  EXPECT_NE(keys[4].find("HandleEvent 0x0100 0xE023"), std::string::npos);
  bool settled = false;
  EXPECT_TRUE(FinishAndCollectLeaks(h, &settled).empty());
  EXPECT_TRUE(h.ledger().faults().empty());
}

TEST(FlashUnit, PauseAcceptedAfterStopFailsBothCyclesOfStates) {
  Host::Options o = TestOptions();
  CheckedHost h(o);
  HostTest::ApplyScenarioText(h,
                              "[flash]\nfaults = [{ op = \"Pause\", every = true, result = 0 }]\n");
  RunRequest req;
  req.module = "flashunit";
  ModuleReport run = HostTest::RunJudged(h, req);
  // Every case that pauses fails: audio, video and the states.
  HostTest::ExpectJudged(run, 3);
  const CaseResult& states = CaseOf(run, "States");
  EXPECT_EQ(states.outcome, Outcome::kFailed);
  // The failed check leaves nState as it was: the second cycle repeats the stop-and-pause check.
  EXPECT_EQ(CountLines(states, "FAILED [EXPR] actual=FALSE expected=TRUE OnEvent: Pause"), 2);
  EXPECT_EQ(CountLines(states, "FAILED [EXPR] actual=FALSE expected=TRUE OnEvent: GetEvent"), 0);
}

TEST(FlashUnit, RefusedBackgroundStartFailsTheStartAndTheVerifyStep) {
  CheckedHost h;
  // The shell refuses the start request of the background applet's class.
  h.classes().FailCreation(0x01087E93, ECLASSNOTSUPPORT);
  RunRequest req;
  req.module = "flashunit";
  ModuleReport run = HostTest::RunJudged(h, req);
  HostTest::ExpectJudged(run, 1);
  const CaseResult& bg = CaseOf(run, "BackgroundApp");
  EXPECT_EQ(bg.outcome, Outcome::kFailed);
  EXPECT_EQ(CountLines(bg,
                       "FAILED [SUCCESS] actual=FAILURE expected=SUCCESS "
                       "StartBackgroundApp: IShell_StartBackgroundApplet"),
            1);
  EXPECT_EQ(CountLines(bg,
                       "FAILED [SUCCESS] actual=FAILURE expected=SUCCESS "
                       "StartBackgroundApp: VerifyResult"),
            1);
  EXPECT_EQ(CaseOf(run, "TimerInterval").outcome, Outcome::kSuccess) << "the run goes on";
}

TEST(FlashUnit, RefusedKeysEndTheKeyboardChainWithNoComparison) {
  Host::Options o = TestOptions();
  CheckedHost h(o);
  HostTest::ApplyScenarioText(
      h, "[flash]\nfaults = [{ op = \"HandleEvent:0x0100\", every = true, result = 1 }]\n");
  RunRequest req;
  req.module = "flashunit";
  ModuleReport run = HostTest::RunJudged(h, req);
  // Every case that sends keys fails.
  HostTest::ExpectJudged(run, 5);
  EXPECT_EQ(CaseOf(run, "FlashKeyboard").outcome, Outcome::kFailed);
  for (const auto& c : unittest::StateOf(h)->comparisons) {
    EXPECT_NE(c.testName, "UTFlashKeyboard_EnterKeys");
  }
}

// The time of each call of the player's log that names op (and contains args), in order.
std::vector<uint64_t> CallTimes(Host& h, const std::string& op, const std::string& args = "") {
  std::vector<uint64_t> out;
  std::istringstream calls(flash::CallsText(h));
  for (std::string line; std::getline(calls, line);) {
    std::istringstream words(line);
    uint64_t ms = 0;
    std::string name;
    words >> ms >> name;
    if (name == op && line.find(args) != std::string::npos) out.push_back(ms);
  }
  return out;
}

// The time of the first player event read after the load of url.
uint64_t FirstEventAfterLoad(Host& h, const std::string& url) {
  std::istringstream calls(flash::CallsText(h));
  bool loaded = false;
  for (std::string line; std::getline(calls, line);) {
    if (line.find(" LoadURL " + url + " ") != std::string::npos) loaded = true;
    if (loaded && line.find(" GetEvent ") != std::string::npos) return std::stoull(line);
  }
  ADD_FAILURE() << "no event read after loading " << url;
  return 0;
}

TEST(FlashUnit, AudioPausesOnTimeAndComparesOncePerCycleWhateverTheFrames) {
  Host::Options o = TestOptions();
  CheckedHost h(o);
  // The PCM movie's first frame is reported twice at once: still one comparison for its cycle.
  HostTest::ApplyScenarioText(
      h, "[flash]\nfaults = [{ op = \"ModelEvent:media/pcm.swf\", result = 2 }]\n");
  RunRequest req;
  req.module = "flashunit";
  ModuleReport run = HostTest::RunJudged(h, req);
  HostTest::ExpectJudged(run, 0);
  EXPECT_EQ(CaseOf(run, "FlashAudio").outcome, Outcome::kSuccess);
  struct Row {
    const char* movie;
    uint64_t pauseAfterMs;
  } rows[] = {{"media/mp3_200.swf", 6000},
              {"media/pcm.swf", 3000},
              {"media/adpcm.swf", 3000},
              {"media/bad_movie.swf", 3000},
              {"media/world.txt", 3000}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.movie);
    const std::vector<uint64_t> pauses = CallTimes(h, "Pause", row.movie);
    ASSERT_EQ(pauses.size(), 1u);
    EXPECT_EQ(pauses[0], FirstEventAfterLoad(h, row.movie) + row.pauseAfterMs);
    // Resume and stop 2000 ms after the pause.
    EXPECT_EQ(CallTimes(h, "Resume", row.movie), std::vector<uint64_t>{pauses[0] + 2000});
    EXPECT_EQ(CallTimes(h, "Stop", row.movie), std::vector<uint64_t>{pauses[0] + 2000});
  }
  std::map<std::string, int> compared;
  for (const auto& c : unittest::StateOf(h)->comparisons) {
    if (c.test == "FlashAudio") ++compared[c.testName];
  }
  // One comparison per movie that draws; the corrupt movie and the text file draw nothing.
  EXPECT_EQ(compared, (std::map<std::string, int>{{"UTFlashAudio_LoadAndPlayADPCM", 1},
                                                  {"UTFlashAudio_LoadAndPlayExternalMP3", 1},
                                                  {"UTFlashAudio_LoadAndPlayMP3", 1},
                                                  {"UTFlashAudio_LoadAndPlayMP3Btn", 1},
                                                  {"UTFlashAudio_LoadAndPlayPCM", 1},
                                                  {"UTFlashAudio_LoadAndPlayPCMBtn", 1}}));
  EXPECT_NE(flash::CallsText(h).find("ModelEvent 0x1200 result"), std::string::npos)
      << "the doubled frame was reported";
}

TEST(FlashUnit, WindowedInputWindowGetsOneClickAndSixKeyTriplesAndTheMinimisedWindowStopsLater) {
  CheckedHost h;
  RunRequest req;
  req.module = "flashunit";
  ModuleReport run = HostTest::RunJudged(h, req);
  HostTest::ExpectJudged(run, 0);
  EXPECT_EQ(CaseOf(run, "WindowedFlashContent").outcome, Outcome::kSuccess);
  // The player's input between the input window's load and its stop.
  std::istringstream calls(flash::CallsText(h));
  std::vector<std::string> input;
  bool inWindow = false;
  for (std::string line; std::getline(calls, line);) {
    if (line.find(" LoadURL media/textinputfull.swf ") != std::string::npos) inWindow = true;
    if (line.find(" Stop media/textinputfull.swf ") != std::string::npos) break;
    if (!inWindow || line.find(" HandleEvent ") == std::string::npos) continue;
    input.push_back(line.substr(line.find("HandleEvent")));
  }
  std::vector<std::string> expected = {
      "HandleEvent 0x050B 0x0048 x=00000014,y=0000011b,time=00005237,clkcnt=1,"
      "modifiers=0000000000000000, -> 0",
      "HandleEvent 0x050D 0x0048 x=00000014,y=0000011b,time=00005237,clkcnt=1,"
      "modifiers=0000000000000000, -> 0"};
  for (const char* key : {"0xE030", "0xE023", "0xE024", "0xE025", "0xE030", "0xE035"}) {
    for (const char* evt : {"0x0101", "0x0100", "0x0102"}) {
      expected.push_back(std::string("HandleEvent ") + evt + " " + key + " -> 0");
    }
  }
  EXPECT_EQ(input, expected);
  // The third window: minimised at its first player event, its movie stopped 1500 ms after the
  // minimised state arrived (the state comes queued, at the same virtual time).
  std::istringstream wmCalls(wm::CallsText(h));
  uint64_t minimised = 0;
  for (std::string line; std::getline(wmCalls, line);) {
    if (line.find("SetWindowProps 0x0106C5A4=none/0 -> 0") != std::string::npos) {
      minimised = std::stoull(line);
    }
  }
  ASSERT_NE(minimised, 0u);
  const std::vector<uint64_t> stops = CallTimes(h, "Stop", "media/helloflash.swf");
  ASSERT_FALSE(stops.empty());
  EXPECT_EQ(stops.back(), minimised + 1500);
  bool settled = false;
  EXPECT_TRUE(FinishAndCollectLeaks(h, &settled).empty());
  EXPECT_TRUE(h.ledger().faults().empty());
}

TEST(FlashUnit, FullOn2PlayEndsAtTheMoviesExitRequestOrAfterTwentySeconds) {
  struct Row {
    const char* what;
    const char* scenario;
    bool exits;  // the movie asks to exit (after 15 s of play) and that ends the step
  } rows[] = {
      {"the movie asks to exit", "", true},
      {"the movie never asks",
       "[flash]\nmovies = [{ url = \"media/on2.swf\", exit_after_ms = -1 }]\n", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Host::Options o = TestOptions();
    CheckedHost h(o);
    if (*row.scenario) HostTest::ApplyScenarioText(h, row.scenario);
    RunRequest req;
    req.module = "flashunit";
    ModuleReport run = HostTest::RunJudged(h, req);
    HostTest::ExpectJudged(run, 0);
    EXPECT_EQ(CaseOf(run, "FlashVideo").outcome, Outcome::kSuccess);
    // The full play is step 27; the teardown, step 28, starts when its wait ends.
    uint64_t load = 0, teardown = 0;
    int continued = 0;
    std::istringstream calls(unittest::CallsText(h));
    for (std::string line; std::getline(calls, line);) {
      if (line.find(" Step FlashVideo#27 ") != std::string::npos) load = std::stoull(line);
      if (line.find(" Step FlashVideo#28 ") != std::string::npos) teardown = std::stoull(line);
      if (load && !teardown && line.find(" Continue ") != std::string::npos) ++continued;
    }
    ASSERT_NE(load, 0u);
    ASSERT_NE(teardown, 0u);
    if (row.exits) {
      EXPECT_LT(teardown - load, 20000u);
      EXPECT_GE(teardown - load, 15000u);
      EXPECT_EQ(continued, 1) << "the exit request set bDone and continued";
    } else {
      EXPECT_EQ(teardown - load, 20000u);
      EXPECT_EQ(continued, 0) << "bDone stays clear: nothing continues the step";
    }
  }
}

TEST(FlashUnit, DirectDisplayRefusesASecondLockWithoutUnlock) {
  Host::Options o = TestOptions();
  CheckedHost h(o);
  // The player's first frame into the direct display locks it twice before unlocking.
  HostTest::ApplyScenarioText(h, "[flash]\nfaults = [{ op = \"Render\", result = 2 }]\n");
  RunRequest req;
  req.module = "flashunit";
  ModuleReport run = HostTest::RunJudged(h, req);
  HostTest::ExpectJudged(run, 0);
  EXPECT_NE(flash::CallsText(h).find("Render GetInfo 0 Lock 0 Lock 1 Unlock 0 Update 0"),
            std::string::npos);
}

// A player's settings and the settings registry are one interface: a value the player accepted
// reads back as the registry answers a read, and the registry takes no value.
TEST(FlashSettings, ThePlayersSettingsAndTheRegistryShareOneTable) {
  CheckedHost h;
  IFlashPlayer* player = nullptr;
  ASSERT_EQ(h.classes().Create(KIVCLSID_FLASHPLAYER, reinterpret_cast<void**>(&player)), SUCCESS);
  ISettings* settings = nullptr;
  ASSERT_EQ(IFlashPlayer_QueryInterface(player, KIVIID_SETTINGS, &settings), SUCCESS);
  EXPECT_EQ(ISettings_Set(settings, "timerInterval", "300"), SUCCESS);
  EXPECT_EQ(ISettings_Set(settings, "timerInterval", "0"), EBADPARM);
  int need = 0;
  EXPECT_EQ(ISettings_Get(settings, "timerInterval", nullptr, 0, &need), SUCCESS);
  EXPECT_EQ(need, 4);
  char buf[8] = "xxxxxxx";
  EXPECT_EQ(ISettings_Get(settings, "timerInterval", buf, 3, &need), EBUFFERTOOSMALL);
  EXPECT_EQ(ISettings_Get(settings, "timerInterval", buf, sizeof buf, nullptr), SUCCESS);
  EXPECT_STREQ(buf, "300");
  EXPECT_EQ(ISettings_Get(settings, "fcaplayermemsize", buf, sizeof buf, &need), ENOSUCH);
  ISettings_Release(settings);
  IFlashPlayer_Release(player);

  ISettings* reg = nullptr;
  ASSERT_EQ(h.classes().Create(KIVCLSID_SettingsReg, reinterpret_cast<void**>(&reg)), SUCCESS);
  EXPECT_EQ(ISettings_Set(reg, "/Pelk/Display/010127d4/IsTouchCapable", "1"), EUNSUPPORTED);
  ISettings_Release(reg);
}

// The movie's URL names the file of its shared object: whatever the URL, the file is one name in
// the player's folder for the module.
TEST(FlashUnit, SharedObjectFilesStayInThePlayersFolder) {
  CheckedHost h;
  const std::filesystem::path folder =
      h.files().ClassFolder(KIVCLSID_FLASHPLAYER) / "sharedobjects" / "flashunit";
  for (const char* url : {"media/shareo.swf", "../../../etc/passwd", "..", ".", "", "/abs/x.swf",
                          "http://127.0.0.1/a/../../b.swf", "media\\..\\x"}) {
    const std::filesystem::path p = flash::SharedObjectPath(h, "flashunit", url);
    EXPECT_EQ(p.parent_path(), folder) << url;
    const std::string name = p.filename().string();
    EXPECT_EQ(name.find_first_of("/\\"), std::string::npos) << url;
    EXPECT_TRUE(name != "." && name != "..") << url;
  }
  EXPECT_NE(flash::SharedObjectPath(h, "flashunit", "a/b.swf"),
            flash::SharedObjectPath(h, "flashunit", "a/c.swf"));
}

TEST(FlashUnit, FlashImageCopiesThePhotoOnlyWhenNeededAndNeverLeavesAPartialCopy) {
  struct Row {
    const char* what;
    bool existing;     // a copy from an earlier run is already in the shared folder
    bool emptySource;  // the module's photo is empty
    bool readFailure;  // the debug line of an unreadable source
    bool shortWrite;   // the copy's writes keep 10 bytes, then nothing
  } rows[] = {
      {"fresh copy", false, false, false, false},
      {"existing copy reused (the empty source is never read)", true, true, false, false},
      {"empty source", false, true, true, false},
      {"short write", false, false, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    CheckedHost h;
    if (row.existing) h.files().Place("fs:/shared/photo.jpg", "an earlier run's copy");
    if (row.emptySource) h.files().Place("fs:/mod/flashunit/media/photo.jpg", "", "flashunit");
    int writes = 0;
    if (row.shortWrite) {
      h.files().SetWriteHook(
          [&writes](const std::string& path, uint32_t) -> std::optional<uint32_t> {
            if (path.find("shared/photo.jpg") == std::string::npos) return std::nullopt;
            return ++writes == 1 ? 10u : 0u;
          });
    }
    RunRequest req;
    req.module = "flashunit";
    ModuleReport run = HostTest::RunJudged(h, req);
    HostTest::ExpectJudged(run, 0);
    EXPECT_EQ(CaseOf(run, "FlashImage").outcome, Outcome::kSuccess);
    EXPECT_EQ(DebugContaining(h, "cannot read the source file!").size(), row.readFailure ? 1u : 0u);
    EXPECT_EQ(DebugContaining(h, "cannot write the file!").size(), row.shortWrite ? 1u : 0u);
    EXPECT_EQ(DebugContaining(h, "cannot copy the file.").size(),
              row.readFailure || row.shortWrite ? 1u : 0u);
    if (row.shortWrite) {
      EXPECT_GE(writes, 2) << "the copy went on after the short write";
    }
    EXPECT_FALSE(std::filesystem::exists(h.files().root() / "shared/photo.jpg"));
  }
}

TEST(FlashUnit, MissingPrimaryDependencyRegistersNoGroup) {
  Host::Options o = TestOptions();
  CheckedHost h(o);
  HostTest::ApplyScenarioText(h,
                              "[modinfo]\nmodules = [{ name = \"flashunit\", version = \"3.1.0\" },"
                              " { name = \"flashcore\", installed = false }]\n");
  RunRequest req;
  req.module = "flashunit";
  ModuleReport run = HostTest::RunJudged(h, req);
  HostTest::ExpectJudged(run, 0);
  ASSERT_EQ(run.cases.size(), 1u);
  EXPECT_EQ(run.cases[0].c.title, "Version");
  EXPECT_EQ(run.cases[0].c.outcome, Outcome::kUnsupported);
}

TEST(FlashUnit, AutostartFollowsTheMarkerAndTheHostControlSetting) {
  struct Row {
    const char* what;
    bool marker;
    const char* utconfig;  // nullptr: no file
    int starts;
    bool markerLeft;
  } rows[] = {
      {"marker, no utconfig.dat", true, nullptr, 1, false},
      {"marker, HostControl 0", true, "[TestFramework]\nHostControl=0\n", 1, false},
      {"marker, HostControl 1", true, "[TestFramework]\nHostControl=1\n", 0, true},
      {"no marker", false, nullptr, 0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    CheckedHost h;
    if (row.marker) h.files().Place("fs:/mod/flashunit/_autostart.tmp", "", "flashunit");
    if (row.utconfig) h.files().Place("fs:/mod/flashunit/utconfig.dat", row.utconfig, "flashunit");
    h.notifications().Notify(KIVCLSID_SHELL, NMASK_SHELL_INIT, nullptr);
    h.loop().RunUntilIdle();
    EXPECT_EQ(h.applets().StartCount(kMain), row.starts);
    EXPECT_EQ(std::filesystem::exists(h.files().root() / "mod/flashunit/_autostart.tmp"),
              row.markerLeft);
    // A second notification finds no marker and starts nothing more.
    h.notifications().Notify(KIVCLSID_SHELL, NMASK_SHELL_INIT, nullptr);
    h.loop().RunUntilIdle();
    EXPECT_EQ(h.applets().StartCount(kMain), row.starts);
    h.applets().CloseAll();
    h.loop().RunUntilIdle();
  }
}

TEST(FlashUnit, FrameworkObjectIsLentOnlyAfterTheStart) {
  CheckedHost h;
  IUnitTest* lent = reinterpret_cast<IUnitTest*>(uintptr_t{1});
  // A send to the class creates the applet without starting it: no suite yet.
  EXPECT_TRUE(h.applets().Send(kMain, 0x70C9, 0, reinterpret_cast<KivEventParam>(&lent)));
  EXPECT_EQ(lent, nullptr);
  ASSERT_EQ(h.applets().Start(kMain, 0, nullptr), SUCCESS);
  h.loop().RunUntilIdle();
  EXPECT_TRUE(h.applets().Send(kMain, 0x70C9, 0, reinterpret_cast<KivEventParam>(&lent)));
  EXPECT_NE(lent, nullptr);
  h.applets().CloseAll();
  h.loop().RunUntilIdle();
}

// The module object's Release, replaced by the test: records what of the module is still live
// when the main applet gives up the last reference.
struct ReleaseWatch {
  Host* host = nullptr;
  uint32_t (*original)(IModule*) = nullptr;
  int calls = 0;
  std::vector<std::string> liveTags;  // at the latest call
};
ReleaseWatch g_watch;

uint32_t WatchedRelease(IModule* po) {
  ++g_watch.calls;
  g_watch.liveTags.clear();
  for (const Block& b : g_watch.host->ledger().Live("flashunit"))
    g_watch.liveTags.push_back(b.file);
  return g_watch.original(po);
}

TEST(FlashUnit, MainAppletReleasesTheModuleLastWhenItHoldsTheLastReference) {
  CheckedHost h;
  ASSERT_EQ(h.applets().Start(kMain, 0, nullptr), SUCCESS);
  h.loop().RunUntilIdle();
  auto* info = const_cast<ModuleInfo*>(h.loader().Find("flashunit"));
  ASSERT_TRUE(info && info->module);
  IModule* mod = info->module;
  auto* table = const_cast<IModuleVtbl*>(mod->pvt);  // the glue keeps its table in the object
  g_watch = ReleaseWatch{&h, table->Release, 0, {}};
  // The platform drops its own reference: the applet's is now the last one. The loader must not
  // release it again.
  g_watch.original(mod);
  info->module = nullptr;
  table->Release = WatchedRelease;
  h.applets().CloseAll();
  h.loop().RunUntilIdle();
  // The framework object gives its reference back while the suite is destroyed; the applet's
  // goes last. When it goes, the suite and the applet record are already freed: only the module
  // object itself is left.
  ASSERT_EQ(g_watch.calls, 2);
  EXPECT_EQ(g_watch.liveTags, (std::vector<std::string>{"xmodimpl"}));
  for (const std::string& tag : g_watch.liveTags) {
    EXPECT_NE(tag, "flashunitSuite");
    EXPECT_NE(tag, "mainApp");
  }
  EXPECT_TRUE(h.ledger().Live("flashunit").empty());
}

TEST(FlashUnitVariant, RegistersTheUnregisteredGroupsAfterTheOthers) {
  Host::Options o = TestOptions();
  o.moduleDir = FLASHUNIT_VARIANT_DIR;
  CheckedHost h(o);
  RunRequest req;
  req.module = "flashunit";
  ModuleReport run = HostTest::RunJudged(h, req);
  HostTest::ExpectJudged(run, 0);
  ASSERT_EQ(run.cases.size(), 25u);
  const std::vector<std::string> titles = Titles(run);
  EXPECT_EQ(std::vector<std::string>(titles.end() - 3, titles.end()),
            (std::vector<std::string>{"InvalidURLContent", "DisplayURLContent", "Events"}));
  for (const auto& [file, c] : HostTest::CasesOf(run))
    EXPECT_EQ(c.outcome, Outcome::kSuccess) << c.title;
  EXPECT_EQ(DebugContaining(h, "Caught an invalid URL, Load failed and exit.\n").size(), 1u);
}

}  // namespace
}  // namespace pelk
