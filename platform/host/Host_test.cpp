// Tests of the host with the glue fixture module loaded: module glue, applets, timers,
// ledger attribution and allocation-failure injection.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "../../framework/glue/KivModGen.h"
#include "Applets.h"
#include "Classes.h"
#include "Files.h"
#include "Ledger.h"
#include "Loader.h"
#include "TestHost.h"
#include "screen/Screen.h"

namespace pelk {
namespace {

// Drives the host through the fixture applet: a command string goes in as the start argument, the
// loop runs on virtual time, and the outcome is read back from captured debug lines, live ledger
// blocks, shell reference counts and the log of events sent to an applet. Blocks and references
// are counted at chosen stages, so the order of closing applets, running the loop and unloading
// modules is part of what is tested. The last tests check text and calendar conversion by value
// and start no applet.
constexpr KivClsId kFixture = 0x0F000001;
const char* kModule = "fixture_glue";

// Starts the fixture applet with a command and runs until nothing is left.
Loop::RunResult RunCommand(Host& h, const char* cmd) {
  // EXPECT is used because ASSERT returns without a value and so cannot stand in a function that
  // returns one.
  EXPECT_EQ(h.applets().Start(kFixture, 0, cmd), SUCCESS);
  // The time limit counts from the present virtual time, so a second command in the same test gets
  // the full 100 hours too. That is well above the 48-hour wait one test asks for.
  return h.loop().RunToCompletion(100000, h.loop().Now() + 100ull * 3600 * 1000);
}

// A requested size below the module record is added to the record, while a size that already
// covers it is used as it stands. If the record were 24 bytes, 5 would give 29, 20 would give 44
// and 100 would stay 100. The middle case is written as a condition because the record's size
// depends on the platform's pointer size.
TEST(Glue, ModuleRecordSizesFollowTheExtraBytesRule) {
  struct Case {
    const char* cmd;
    int result;
    size_t record;  // the record part of the block; 0 when no block is made
  };
  const Case cases[] = {
      {"modnew 5", SUCCESS, 5 + sizeof(KivModuleRec)},
      {"modnew 20", SUCCESS, sizeof(KivModuleRec) > 20 ? 20 + sizeof(KivModuleRec) : 20},
      {"modnew 100", SUCCESS, 100},
      {"modnew -1", EBADPARM, 0},
      {"modnew-nohelper", EFAILED, 0},
  };
  for (const Case& c : cases) {
    CheckedHost h;
    RunCommand(h, c.cmd);
    auto said = DebugContaining(h, "modnew ->");
    ASSERT_EQ(said.size(), 1u) << c.cmd;
    EXPECT_NE(said[0].find("modnew -> " + std::to_string(c.result)), std::string::npos)
        << c.cmd << ": " << said[0];
    // Module objects live now: the loaded module's and, on success, the new one.
    std::vector<size_t> sizes;
    // The running applet's blocks are charged to the same module, so the file tag is what
    // separates module objects from them.
    for (const Block& blk : h.ledger().Live(kModule)) {
      if (blk.file == "KivModGen.cpp") sizes.push_back(blk.size);
    }
    // The function table lies in the same block, behind the record, so a block's size is the
    // table's offset plus the table.
    const size_t own = KIV_TABLE_OFFSET(sizeof(KivModuleRec)) + sizeof(IModuleVtbl);
    if (c.record) {
      ASSERT_EQ(sizes.size(), 2u) << c.cmd;
      // The two blocks are told apart by size, not by position. If both have the same size, either
      // one serves for the comparison.
      size_t other = sizes[0] == own ? sizes[1] : sizes[0];
      EXPECT_EQ(other, KIV_TABLE_OFFSET(c.record) + sizeof(IModuleVtbl)) << c.cmd;
    } else {
      // A refused request must leave the loaded module's object as the sole one, with no half-made
      // block behind.
      EXPECT_EQ(sizes, std::vector<size_t>{own}) << c.cmd;
    }
    h.applets().CloseAll();
    // The loader still holds its module after the applets close, so one block is the balanced
    // count here, not zero.
    EXPECT_EQ(h.ledger().Live(kModule).size(), 1u) << h.ledger().Report(kModule);
  }
}

// Loading goes straight through the loader with no applet started, so the module object is the one
// block that can be live.
TEST(Glue, LoadEntryMakesOneModuleObjectOfTheDocumentedSize) {
  CheckedHost h;
  int err = 0;
  IModule* m = h.loader().Load(kModule, &err);
  ASSERT_NE(m, nullptr) << h.loader().lastError();
  auto live = h.ledger().Live(kModule);
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0].size, KIV_TABLE_OFFSET(sizeof(KivModuleRec)) + sizeof(IModuleVtbl));
  EXPECT_EQ(live[0].file, "KivModGen.cpp");
  EXPECT_EQ(h.ShellRefs(), 2u);  // the host's own and the module's
  // Unloading drops the module's last reference, which must free its block and give back its shell
  // reference, leaving the host's own.
  h.loader().UnloadAll();
  EXPECT_TRUE(h.ledger().Live(kModule).empty());
  EXPECT_EQ(h.ShellRefs(), 1u);
}

TEST(Glue, NullArgumentsToTheLoadEntryAnswerOne) {
  CheckedHost h;
  const ModuleInfo* info = h.loader().Find(kModule);
  ASSERT_NE(info, nullptr);
  // The library is opened directly because the loader always passes its entry a place for the
  // module. Find gives the file's path without loading it.
  void* so = dlopen(info->file.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(so, nullptr);
  auto entry = reinterpret_cast<PFNKIVMODLOAD>(dlsym(so, "KivMod_Load"));
  ASSERT_NE(entry, nullptr);
  IModule* m = reinterpret_cast<IModule*>(0x1);
  // One argument is null in each call, so every check in the entry is reached on its own.
  EXPECT_EQ(entry(h.shell(), nullptr, &m), EFAILED);
  EXPECT_EQ(entry(nullptr, h.helper(), &m), EFAILED);
  EXPECT_EQ(entry(h.shell(), h.helper(), nullptr), EFAILED);
  // The module exports nothing but its entry.
  EXPECT_EQ(dlsym(so, "KivMod_New"), nullptr);
  EXPECT_EQ(dlsym(so, "ZepAppFrame_CreateInstance"), nullptr);
  // A lookup through this handle searches the library and its dependencies, not the test program,
  // so a symbol of the same name in the host cannot disturb the result.
  EXPECT_EQ(dlsym(so, "gpKivHelper"), nullptr);
#ifndef PELK_SANITIZE
  // With PELK_SANITIZE the library stays mapped, because addresses in unmapped code can no longer
  // be resolved to names.
  dlclose(so);
#endif
}

TEST(Glue, AppletSizesAndReleaseRunTheFreeFunctionOnceAndBalanceReferences) {
  for (int size : {16, 200}) {
    CheckedHost h;
    std::string cmd = "applet " + std::to_string(size);
    RunCommand(h, cmd.c_str());
    EXPECT_EQ(DebugContaining(h, "applet -> 1").size(), 1u) << size;
    EXPECT_EQ(DebugContaining(h, "free ran 1").size(), 1u) << size;
    // The free function runs before any reference is dropped: the display is the applet's own
    // (1), the module is held by the loader and both applets (3), the shell by the host, the
    // module and both applets (4).
    EXPECT_EQ(DebugContaining(h, "free sees display 1 module 3 shell 4").size(), 1u) << size;
    EXPECT_EQ(h.ShellRefs(), 3u) << size;  // the second applet's reference is gone
    // The order matters: the applet goes first, the loop then finishes whatever closing has
    // queued, and the module is released last. Its references fall from three to the host's one.
    h.applets().CloseAll();
    h.loop().RunUntilIdle();
    h.loader().UnloadAll();
    EXPECT_EQ(h.ShellRefs(), 1u) << size;
    EXPECT_TRUE(h.ledger().Live(kModule).empty()) << h.ledger().Report(kModule);
  }
  CheckedHost h;
  // A negative size must be refused, which the fixture reports as 0 where the sizes above gave 1.
  RunCommand(h, "applet -3");
  EXPECT_EQ(DebugContaining(h, "applet -> 0").size(), 1u);
}

TEST(Glue, CreateHookErrorIsPassedBackUnchanged) {
  CheckedHost h;
  // The value 42 must come through as it is, not turned into a general failure code.
  RunCommand(h, "hookerr");
  EXPECT_EQ(DebugContaining(h, "hook -> 42").size(), 1u);
}

TEST(Glue, AppletWithoutADisplayIsNotCreated) {
  CheckedHost h;
  h.classes().FailCreation(KIVCLSID_DISPLAY, ECLASSNOTSUPPORT);
  void* obj = nullptr;
  // The display's scripted result is ECLASSNOTSUPPORT, yet the caller sees ENOMEMORY: applet
  // creation answers with its own code, not the one it met inside.
  EXPECT_EQ(h.classes().Create(kFixture, &obj), ENOMEMORY);
  EXPECT_EQ(obj, nullptr);
  EXPECT_EQ(h.ledger().Live(kModule).size(), 1u);  // only the module object
}

TEST(HostRun, DebugPrintIsCapturedWithLevelFileAndLine) {
  CheckedHost h;
  RunCommand(h, "alloc");
  auto lines = DebugContaining(h, "alloc ok");
  ASSERT_EQ(lines.size(), 1u);
  // Searching backwards from position 0 can match nowhere but at the start, so this is a prefix
  // test. The source line number after the colon is left open, so editing the fixture does not
  // break it.
  EXPECT_EQ(lines[0].rfind("*dbgprintf-4* FixtureGlue.cpp:", 0), 0u) << lines[0];
}

TEST(HostRun, TimersFireInDueThenArmOrderAndNestedTimersWait) {
  CheckedHost h;
  h.applets().Start(kFixture, 0, "timers");
  h.loop().RunToCompletion(1000, 10'000);
  std::vector<std::string> order;
  for (const auto& d : h.debugLines()) {
    auto at = d.text.find("timer ");
    // Cutting at "timer " drops the level, file and line in front, leaving names that can be
    // compared as a list.
    if (at != std::string::npos) order.push_back(d.text.substr(at));
  }
  // Comparing the whole list makes a lost, repeated or swapped timer fail, which counting lines
  // would not show.
  EXPECT_EQ(order, (std::vector<std::string>{"timer armer", "timer nested", "timer C", "timer A",
                                             "timer B"}));
}

TEST(HostRun, CancelTimerWithNullFunctionCancelsAllOfTheData) {
  CheckedHost h;
  RunCommand(h, "cancel-all");
  EXPECT_TRUE(DebugContaining(h, "timer A").empty());
  EXPECT_TRUE(DebugContaining(h, "timer B").empty());
  // Timer C still firing shows that the cancel is bound to one data pointer and does not empty the
  // timer list.
  EXPECT_EQ(DebugContaining(h, "timer C").size(), 1u);
}

TEST(HostRun, SleepAdvancesTheVirtualClockAtOnce) {
  CheckedHost h;
  RunCommand(h, "sleep");
  EXPECT_EQ(DebugContaining(h, "slept 1000").size(), 1u);
}

TEST(HostRun, FortyEightHourWaitEndsTheRunQuickly) {
  CheckedHost h;
  // This is the real clock, unlike Now() below, which is virtual. Both are needed to show that two
  // days passed for the applet and under a second for the test.
  auto t0 = std::chrono::steady_clock::now();
  auto r = RunCommand(h, "wait48h");
  EXPECT_TRUE(r.completed);
  EXPECT_EQ(DebugContaining(h, "timer 48h").size(), 1u);
  // 48 hours are 172,800,000 milliseconds, inside the limit RunCommand sets.
  EXPECT_GE(h.loop().Now(), 48ull * 3600 * 1000);
  EXPECT_FALSE(h.applets().IsRunning(kFixture));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
}

TEST(HostRun, LedgerNamesTheLeakedBlockAndInjectedFailureReachesTheModule) {
  CheckedHost h;
  RunCommand(h, "leak");
  // Closing first removes the applet's own blocks, so what is left is the module object and the
  // leak.
  h.applets().CloseAll();
  auto live = h.ledger().Live(kModule);
  bool found = false;
  // The module object is live as well, so the leak is picked out by its size and source file
  // together.
  for (const Block& b : live) found = found || (b.size == 33 && b.file == "FixtureGlue.cpp");
  EXPECT_TRUE(found) << h.ledger().Report(kModule);

  // Counting starts at this call, whatever was allocated before. The applet was closed above and
  // must be created again, which uses up the first allocation and lets the second fail.
  h.ledger().FailNthAllocation(kModule, 2);  // the applet first, then the command's block
  RunCommand(h, "alloc");
  EXPECT_EQ(DebugContaining(h, "alloc null").size(), 1u);
  h.Unchecked("the leaked block is what this test asserts");
}

TEST(Applets, ClearedMayCloseKeepsTheInstanceAndTheNextStartReachesIt) {
  CheckedHost h;
  RunCommand(h, "stay");
  IApplet* first = h.applets().Find(kFixture);
  ASSERT_NE(first, nullptr);
  // The applet refuses this close, so it loses the foreground but keeps its instance: running is
  // true while the active class is 0.
  h.applets().Close(false);
  h.loop().RunUntilIdle();
  EXPECT_TRUE(h.applets().IsRunning(kFixture));
  EXPECT_EQ(h.applets().Active(), 0u);
  h.applets().Start(kFixture, 0, "alloc");
  h.loop().RunUntilIdle();
  // The same pointer shows that the second start was delivered to the kept instance and created
  // nothing new.
  EXPECT_EQ(h.applets().Find(kFixture), first);
  auto starts = 0;
  for (const auto& e : h.applets().EventsTo(kFixture)) starts += e.evt == EVT_APP_START;
  EXPECT_EQ(starts, 2);
}

TEST(Applets, StartingAnotherAppletSuspendsAndClosingResumesTheFirst) {
  CheckedHost h;
  h.applets().Start(kFixture, 0, "stay");
  h.loop().RunUntilIdle();
  h.applets().Start(kControllerClass, 0, nullptr);
  h.loop().RunUntilIdle();
  EXPECT_EQ(h.applets().Active(), kControllerClass);
  // The current class stands for the applet whose code is running, so this close is made in the
  // controller's name. It is set back to 0 so that later calls are not taken for the controller's.
  h.applets().SetCurrentClass(kControllerClass);
  h.applets().Close(false);
  h.applets().SetCurrentClass(0);
  h.loop().RunUntilIdle();
  std::vector<KivEvent> seen;
  for (const auto& e : h.applets().EventsTo(kFixture)) seen.push_back(e.evt);
  // The exact sequence matters: the first applet is suspended and resumed, with no stop and no
  // second start in between.
  EXPECT_EQ(seen, (std::vector<KivEvent>{EVT_APP_START, EVT_APP_SUSPEND, EVT_APP_RESUME}));
  // The controller was started last and stays at the front of the history although it has closed.
  EXPECT_EQ(h.applets().History().front(), kControllerClass);
}

TEST(Applets, SendToAClassNotRunningCreatesItAndUnknownClassesAreRefused) {
  CheckedHost h;
  EXPECT_TRUE(h.applets().Send(kFixture, 0x7000, 1, 2));
  EXPECT_TRUE(h.applets().IsRunning(kFixture));
  EXPECT_FALSE(h.applets().Send(0x0E0E0E0E, 0x7000, 0, 0));
  EXPECT_EQ(h.applets().Start(0x0E0E0E0E, 0, nullptr), ECLASSNOTSUPPORT);
  // The refusal covers one post and then wears off, so the same post fails once and succeeds the
  // next time.
  h.applets().RefusePosts(1);
  EXPECT_FALSE(h.applets().Post(kFixture, 0x7001, 0, 0));
  EXPECT_TRUE(h.applets().Post(kFixture, 0x7001, 0, 0));
}

TEST(Applets, ControllerStandInCanBeScriptedToStartAFrameClassWithArguments) {
  CheckedHost h;
  // The replacement has to be in place before the controller is started below. The lambdas hold
  // the host by reference, so they must not outlive it.
  h.applets().AddHostApplet(kControllerClass, [&h] {
    return std::make_unique<RecordingApplet>([&h](KivEvent evt, uint16_t, KivEventParam) {
      // Acting on the start event alone keeps the controller's other events from starting the
      // fixture again.
      if (evt == EVT_APP_START) h.applets().Start(kFixture, 0, "alloc");
      return true;
    });
  });
  h.applets().Start(kControllerClass, 0, nullptr);
  h.loop().RunUntilIdle();
  ASSERT_EQ(DebugContaining(h, "alloc ok").size(), 1u);
  auto starts = h.applets().EventsTo(kFixture);
  ASSERT_FALSE(starts.empty());
  EXPECT_EQ(starts[0].args, "alloc");
  // A restart makes a new instance; the files stay.
  h.files().Place("fs:/~/kept.txt", "x", kModule);
  // The new argument has to reach the new instance: the "slept 1000" line can come from the sleep
  // command but not from the first run's alloc.
  h.applets().Restart(kFixture, "sleep");
  h.loop().RunUntilIdle();
  EXPECT_EQ(DebugContaining(h, "slept 1000").size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(h.files().ModuleFolder(kModule) / "kept.txt"));
}

TEST(Applets, AppletControlStopClosesTheAppletEvenWhenTheCallerReleasesAtOnce) {
  CheckedHost h;
  RunCommand(h, "stay");  // would refuse an ordinary close
  IAppletControl* ctl = nullptr;
  ASSERT_EQ(ISHELL_CreateInstance(h.shell(), KIVCLSID_APPLETCTL, &ctl), SUCCESS);
  EXPECT_EQ(IAPPLETCONTROL_Control(ctl, kFixture, KIV_APPCTL_STOP, nullptr, nullptr), SUCCESS);
  // The control object is released before the loop has run, so the stop must not depend on it
  // staying alive.
  IAPPLETCONTROL_Release(ctl);
  h.loop().RunUntilIdle();
  EXPECT_FALSE(h.applets().IsRunning(kFixture));
  ASSERT_EQ(ISHELL_CreateInstance(h.shell(), KIVCLSID_APPLETCTL, &ctl), SUCCESS);
  // Stopping a class that is no longer running is an error of state, not a silent success.
  EXPECT_EQ(IAPPLETCONTROL_Control(ctl, kFixture, KIV_APPCTL_STOP, nullptr, nullptr), EBADSTATE);
  IAPPLETCONTROL_Release(ctl);
}

TEST(Applets, ControllerRestartsTheSenderOfARestartPendingReportASecondLater) {
  CheckedHost h;
  RunCommand(h, "alloc");
  IApplet* first = h.applets().Find(kFixture);
  // A post takes the current class as its sender, and the sender is the applet the controller will
  // restart.
  h.applets().SetCurrentClass(kFixture);
  ASSERT_TRUE(h.applets().Post(kControllerClass, kEvtRestartPending, 0, 0));
  h.applets().SetCurrentClass(0);
  // The two steps close in on the delay: nothing may have changed after 999 milliseconds, and the
  // restart must happen on the thousandth.
  h.loop().AdvanceBy(999);
  EXPECT_EQ(h.applets().Find(kFixture), first);
  h.loop().AdvanceBy(1);
  int starts = 0;
  for (const auto& e : h.applets().EventsTo(kFixture)) starts += e.evt == EVT_APP_START;
  // Starts are counted instead of comparing pointers, since a new instance may be given the old
  // one's address.
  EXPECT_EQ(starts, 2);
  EXPECT_EQ(h.applets().EventsTo(kControllerClass).back().sender, kFixture);
}

TEST(Applets, ACommandStepReachesTheForegroundApplet) {
  CheckedHost h;
  RunCommand(h, "alloc");
  std::vector<InputStep> steps;
  std::string err;
  ASSERT_TRUE(ParseInputScript("+5 command 3001\n", &steps, &err)) << err;
  ScheduleInput(h, steps);
  // The step is due 5 after it is scheduled, so advancing by 10 takes the clock past it and leaves
  // time for delivery.
  h.loop().AdvanceBy(10);
  EXPECT_EQ(DebugContaining(h, "evt 0x200 3001").size(), 1u);
}

TEST(Classes, ScriptedCreationFailureAnswersTheGivenResult) {
  CheckedHost h;
  h.classes().FailCreation(KIVCLSID_FILEMGR, ECLASSNOTSUPPORT);
  // The pointer starts out non-null so that the null below must have been written by the failing
  // call.
  void* obj = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(ISHELL_CreateInstance(h.shell(), KIVCLSID_FILEMGR, &obj), ECLASSNOTSUPPORT);
  EXPECT_EQ(obj, nullptr);
  EXPECT_FALSE(ISHELL_QueryClass(h.shell(), KIVCLSID_FILEMGR, nullptr));
  // The scripted failure holds until it is cleared; the query above is refused as well as the
  // creation.
  h.classes().ClearFailure(KIVCLSID_FILEMGR);
  ASSERT_EQ(ISHELL_CreateInstance(h.shell(), KIVCLSID_FILEMGR, &obj), SUCCESS);
  IFILEMGR_Release(static_cast<IFileMgr*>(obj));
}

TEST(Shell, ResourcesAndRegistryComeFromTheManifests) {
  CheckedHost h;
  KivWChar buf[32];
  // The size goes in as bytes, while the answer counts characters without the terminator: "Glue
  // Fixture" gives 12.
  ASSERT_EQ(ISHELL_LoadResString(h.shell(), "fixture_glue.mif", 8, buf, sizeof buf), 12);
  EXPECT_EQ(std::u16string(buf), u"Glue Fixture");
  EXPECT_EQ(ISHELL_LoadResString(h.shell(), "fixture_glue.mif", 9, buf, sizeof buf), 0);
  // A small buffer cuts and terminates.
  KivWChar small[4];
  // Four units hold three characters and the terminator, so the answer is the length after the
  // cut, 3, and not the full 12.
  EXPECT_EQ(ISHELL_LoadResString(h.shell(), "fixture_glue.mif", 8, small, sizeof small), 3);
  EXPECT_EQ(std::u16string(small), u"Glu");

  IRegistry* reg = nullptr;
  ASSERT_EQ(ISHELL_CreateInstance(h.shell(), KIVCLSID_REGISTRY, &reg), SUCCESS);
  std::vector<std::string> types;
  IREGISTRY_EnumHandlers(
      reg,
      [](void* d, const KivRegistryEntry* e) -> boolean {
        // A lambda without captures converts to the plain callback type, so the vector travels
        // through the user pointer. The type is copied into a string of its own, which stays valid
        // after the registry is released.
        static_cast<std::vector<std::string>*>(d)->push_back(e->pszType);
        return TRUE;
      },
      &types, 1);
  IREGISTRY_Release(reg);
  EXPECT_NE(std::find(types.begin(), types.end(), "zep:Fixture"), types.end());
}

TEST(Loader, ManifestInstallsPlaceTheirFilesWhenTheHostStarts) {
  CheckedHost h;
  // No applet is started and no module is loaded here: the loader places a manifest's files when
  // it registers the module.
  auto p = h.files().Map("fs:/shared/fixture-installed.txt", "");
  ASSERT_TRUE(p.has_value());
  std::ifstream in(*p);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "ok");
}

TEST(Shell, NotificationsReachRegisteredOwnersOnly) {
  CheckedHost h;
  ISHELL_RegisterNotify(h.shell(), kFixture, KIVCLSID_SHELL, NMASK_SHELL_INIT);
  // This notification carries a mask the fixture did not register for, so it must not add to the
  // single event expected below.
  ISHELL_Notify(h.shell(), KIVCLSID_SHELL, NMASK_SHELL_START_STATUS, nullptr);
  ISHELL_Notify(h.shell(), KIVCLSID_SHELL, NMASK_SHELL_INIT, nullptr);
  h.loop().RunUntilIdle();
  auto ev = h.applets().EventsTo(kFixture);
  // One event in total also means that the fixture received no start event along with its
  // notification.
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].evt, EVT_NOTIFY);
  // Registering again with an empty mask ends the registration, so the count stays at one after
  // the next notification.
  ISHELL_RegisterNotify(h.shell(), kFixture, KIVCLSID_SHELL, 0);
  ISHELL_Notify(h.shell(), KIVCLSID_SHELL, NMASK_SHELL_INIT, nullptr);
  h.loop().RunUntilIdle();
  EXPECT_EQ(h.applets().EventsTo(kFixture).size(), 1u);
}

}  // namespace
}  // namespace pelk

namespace pelk {
namespace {

TEST(Text, Utf8AndUtf16ConvertBothWaysAndBadInputReadsAsQuestionMarks) {
  // The characters take one, two, three and four bytes in UTF-8. The last lies above U+FFFF and
  // becomes two UTF-16 units.
  EXPECT_EQ(Utf8ToUtf16("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), u"a\u00E9\u20AC\U0001F600");
  EXPECT_EQ(Utf16ToUtf8(u"a\u00E9\u20AC\U0001F600"), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_EQ(Utf8ToUtf16("x\xFFy"), u"x?y");
  EXPECT_EQ(Utf8ToUtf16("x\xC3"), u"x?");          // cut at the end
  // E2 announces two more bytes, but 28 is an ordinary parenthesis. The lead byte alone is
  // replaced, the parenthesis is kept, and the stray A1 becomes a second question mark.
  EXPECT_EQ(Utf8ToUtf16("\xE2\x28\xA1"), u"?(?");  // a bad continuation byte
}

// GETDATETIME's calendar: leap days, the turn of a century, and unsigned seconds past 2038 (which
// a 32-bit time_t would take for 1901).
TEST(Time, DateTimeOfSecondsIsTheGregorianCalendarUpToTheLastUnsignedSecond) {
  CheckedHost h;
  KivHelperTable* t = h.helper();
  struct Case {
    uint32_t seconds;
    KivDateTime want;
  } cases[] = {
      {1, {1970, 1, 1, 0, 0, 1, 4}},
      {951782400, {2000, 2, 29, 0, 0, 0, 2}},
      {1767225600, {2026, 1, 1, 0, 0, 0, 4}},
      {2147483648u, {2038, 1, 19, 3, 14, 8, 2}},
      {4102444799u, {2099, 12, 31, 23, 59, 59, 4}},
      {4107542399u, {2100, 2, 28, 23, 59, 59, 0}},
      {4107542400u, {2100, 3, 1, 0, 0, 0, 1}},
      {0xFFFFFFFFu, {2106, 2, 7, 6, 28, 15, 0}},
  };
  // The last field is the weekday counted from Sunday as 0, so Thursday, 1 January 1970, has 4.
  // The value 2147483648 is the first that a signed 32-bit number cannot hold. 2100 is no leap
  // year, so the second after 28 February 23:59:59 is already 1 March.
  for (const Case& c : cases) {
    KivDateTime d{};
    t->GetDateTime(c.seconds, &d);
    EXPECT_EQ(
        std::vector<int>({d.wYear, d.wMonth, d.wDay, d.wHour, d.wMinute, d.wSecond, d.wWeekDay}),
        std::vector<int>({c.want.wYear, c.want.wMonth, c.want.wDay, c.want.wHour, c.want.wMinute,
                          c.want.wSecond, c.want.wWeekDay}))
        << c.seconds;
  }
}

// The helper table's STRTOWSTR and WSTRTOSTR are that conversion, bounded by the destination's
// size in bytes and cut at a whole character.
TEST(Text, TheHelperTablesConversionsAreTheKitsCutAtAWholeCharacter) {
  CheckedHost h;
  KivHelperTable* t = h.helper();
  struct Wide {
    const char* in;
    int sizeBytes;
    std::u16string out;
  } wide[] = {
      {"a\xC3\xA9\xF0\x9F\x98\x80", 64, u"a\u00E9\U0001F600"},
      {"x\xFFy", 64, u"x?y"},
      {"ab\xF0\x9F\x98\x80", 8, u"ab"},  // room for three units: the pair is not split
      {"abc", 6, u"ab"},
      {"abc", 2, u""},
  };
  // Eight bytes are four units: "ab" and the terminator leave one, too few for the surrogate pair,
  // so the pair is dropped whole. With two bytes there is room for the terminator alone.
  for (const Wide& c : wide) {
    KivWChar buf[32];
    // The buffer is filled with a non-zero value so that a terminator the conversion failed to
    // write would show up as extra text.
    std::fill(std::begin(buf), std::end(buf), KivWChar{0x7777});
    EXPECT_EQ(t->StrToWStr(c.in, buf, c.sizeBytes), buf);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(buf)), c.out) << c.in;
  }
  struct Narrow {
    std::u16string in;
    int sizeBytes;
    std::string out;
  } narrow[] = {
      {u"a\u00E9\U0001F600", 64, "a\xC3\xA9\xF0\x9F\x98\x80"},
      {u"a\u20AC", 4, "a"},  // the three bytes of the euro sign do not fit after the a
      {u"\u00E9\u00E9", 4, "\xC3\xA9"},
      {u"ab", 1, ""},
  };
  // For two accented letters and four bytes, the first takes two and the terminator one. The
  // second letter needs two and is left out entirely.
  for (const Narrow& c : narrow) {
    // The helper takes a terminated array of its own character type, so the text is copied over
    // and a zero added.
    std::vector<KivWChar> in(c.in.begin(), c.in.end());
    in.push_back(0);
    char buf[32];
    std::memset(buf, 0x55, sizeof buf);
    EXPECT_EQ(t->WStrToStr(in.data(), buf, c.sizeBytes), buf);
    EXPECT_EQ(std::string(buf), c.out) << c.sizeBytes;
  }
}

}  // namespace
}  // namespace pelk
