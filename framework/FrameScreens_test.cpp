// Scenario tests of the frame applet's screens, files and builds: the option menus, Results and
// Help, dialogs and prompts, zep.cfg and zep.pref as a start finds them, module end over several
// modules and the user-mode handoff, and the two older framework builds, each against a fixture
// module running in the stand-in.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>

#include "Applets.h"
#include "Classes.h"
#include "Files.h"
#include "Ledger.h"
#include "LogComponent.h"
#include "Notifications.h"
#include "Runner.h"
#include "Screen.h"
#include "TestHost.h"
#include "ZepExt.h"

namespace pelk {
namespace {
namespace fs = std::filesystem;

// The fixture module on each framework build.
struct Fixture {
  const char* module;
  KivClsId frame;
  KivClsId ext;
  const char* name;
};
constexpr Fixture kCurrent{"fixture_frame", 0x0F000101, 0x0F000102, "FrameFix"};
constexpr Fixture kOlder{"fixture_frame_older", 0x0F000121, 0x0F000122, "FrameOld"};
constexpr Fixture kOldest{"fixture_frame_oldest", 0x0F000131, 0x0F000132, "FrameOldest"};

std::string Cfg(std::initializer_list<int32_t> words) {
  std::string s;
  for (int32_t w : words) {
    for (int k = 0; k < 4; ++k) {
      s += static_cast<char>((static_cast<uint32_t>(w) >> (8 * k)) & 0xFF);
    }
  }
  return s;
}

// The fixture's resource file: extra lines (list repeat, hook, ...) and one entry a string from 10.
void SetList(Host& h, const Fixture& f, const std::vector<std::string>& entries,
             const std::string& extra = "") {
  std::string s = extra;
  for (size_t i = 0; i < entries.size(); ++i) {
    s += "string " + std::to_string(10 + i) + " \"" + entries[i] + "\"\n";
  }
  ASSERT_TRUE(h.files().Place(std::string("fs:/mod/") + f.module + "/" + f.module + ".rzx", s));
}

void Place(Host& h, const std::string& path, const std::string& bytes) {
  ASSERT_TRUE(h.files().Place(path, bytes));
}

fs::path InFolder(Host& h, const Fixture& f, const std::string& name) {
  return h.files().ModuleFolder(f.module) / name;
}

std::string DebugFile(Host& h, const Fixture& f) {
  return HostTest::ReadFile(InFolder(h, f, "Shared/jux/zep.dbg"));
}

std::vector<std::string> Ran(const Host& h) {
  std::vector<std::string> out;
  for (const std::string& line : DebugContaining(h, "fixture run ")) {
    std::string rest = line.substr(line.find("fixture run ") + 12);
    out.push_back(rest.substr(0, rest.find(' ')));
  }
  return out;
}

void RunToEnd(Host& h) { h.loop().RunToCompletion(1'000'000, h.loop().Now() + 3600'000); }

// A host whose module folder holds only the named modules, each with its built manifest or the
// one given, plus extra files (for example other modules' manifests).
Host::Options Isolated(const std::map<std::string, std::string>& modules,
                       const std::map<std::string, std::string>& files = {}) {
  Host::Options o = TestOptions();
  fs::path dir = o.outDir.string() + ".modules";
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (const auto& [name, mif] : modules) {
    // A deliverable or a fixture module, from the folder the build put it in.
    fs::path built = BuiltModuleDir();
    if (!fs::exists(built / (name + ".so"))) built = BuiltFixtureDir();
    fs::create_symlink(built / (name + ".so"), dir / (name + ".so"));
    std::ofstream(dir / (name + ".mif"))
        << (mif.empty() ? HostTest::ReadFile(built / (name + ".mif")) : mif);
  }
  for (const auto& [name, text] : files) std::ofstream(dir / name) << text;
  o.moduleDir = dir;
  o.moreModuleDirs.clear();
  return o;
}

// A zep.pref record: the module's class, the entry index, the frame class that saved it.
std::string Pref(KivClsId module, int32_t index, KivClsId frame, uint8_t flags = 3) {
  std::string b(40, '\0');
  for (int k = 0; k < 4; ++k) {
    b[static_cast<size_t>(k)] = static_cast<char>((module >> (8 * k)) & 0xFF);
    b[4 + static_cast<size_t>(k)] = static_cast<char>((static_cast<uint32_t>(index) >> (8 * k)));
    b[32 + static_cast<size_t>(k)] = static_cast<char>((frame >> (8 * k)) & 0xFF);
  }
  b[12] = 1;  // run-all
  b[20] = 1;  // entries done
  b[30] = static_cast<char>(flags);
  return b;
}

std::string Le(uint32_t v) {
  std::string s;
  for (int k = 0; k < 4; ++k) s += static_cast<char>((v >> (8 * k)) & 0xFF);
  return s;
}

// ---- menus ----

// The menu or softkey control of the frame applet that is active now (the last one created).
std::optional<ControlInfo> ActiveMenu(Host& h, KivClsId owner) {
  std::optional<ControlInfo> found;
  for (const ControlInfo& c : ScreenControls(h)) {
    if (c.owner == owner && c.active &&
        (c.cls == KIVCLSID_MENUCTL || c.cls == KIVCLSID_SOFTKEYCTL)) {
      found = c;
    }
  }
  return found;
}

std::vector<std::string> Items(const ControlInfo& c) {
  std::vector<std::string> out;
  for (const MenuItemInfo& i : c.items) out.push_back(i.text);
  return out;
}

std::string Selected(const ControlInfo& c) {
  return c.selection >= 0 ? c.items[static_cast<size_t>(c.selection)].text : "";
}

// Chooses the item with that text on the active menu, as the menu does: a command event with the
// item's ID and data.
void Choose(Host& h, const Fixture& f, const std::string& text) {
  std::optional<ControlInfo> m = ActiveMenu(h, f.frame);
  ASSERT_TRUE(m.has_value()) << "no active menu for " << text;
  for (const MenuItemInfo& i : m->items) {
    if (i.text == text) {
      h.applets().Send(f.frame, EVT_MENU_COMMAND, i.id, i.data);
      h.loop().RunUntilIdle();
      return;
    }
  }
  FAIL() << text << " is not on " << m->title;
}

void Clr(Host& h, const Fixture& f) {
  h.applets().Send(f.frame, EVT_KEY, KIV_KEY_CLR, 0);
  h.loop().RunUntilIdle();
}

// Starts the frame applet at its main menu: with a saved run the start only queues the resume
// command, and the command that drops the saved run, queued before it, opens the main menu (the
// resume then finds nothing to resume).
void StartAtMainMenu(Host& h, const Fixture& f) {
  std::string pref(40, '\0');
  pref[0] = 0x45;  // an unknown module class
  for (int k = 0; k < 4; ++k) pref[32 + k] = static_cast<char>((f.frame >> (8 * k)) & 0xFF);
  Place(h, std::string("fs:/mod/") + f.module + "/zep.pref", pref);
  ASSERT_EQ(h.applets().Start(f.frame, 0, nullptr), SUCCESS);
  h.applets().Post(f.frame, EVT_MENU_COMMAND, 3001, 0);  // runs right after the start
  h.loop().RunUntilIdle();
  std::optional<ControlInfo> m = ActiveMenu(h, f.frame);
  ASSERT_TRUE(m.has_value());
  ASSERT_EQ(m->title, "ZEP");
  ASSERT_EQ(Items(*m), (std::vector<std::string>{"Tests", "Options", "Results", "Help", "Exit"}));
}

// The Tests menu's module items after the start (the run item is first).
std::vector<std::string> TestsMenuModules(Host& h, KivClsId frame) {
  for (const ControlInfo& c : ScreenControls(h)) {
    if (c.owner == frame && c.cls == KIVCLSID_MENUCTL && c.title == "ZEP Tests") {
      std::vector<std::string> out = Items(c);
      if (!out.empty()) out.erase(out.begin());
      return out;
    }
  }
  return {};
}

std::string CfgFile(Host& h, const Fixture& f) {
  return HostTest::ReadFile(InFolder(h, f, "zep.cfg"));
}

using Menus = HostTest;
using ModuleEnd = HostTest;
using OptionsFile = HostTest;
using ResumeFile = HostTest;
using Dialogs = HostTest;
using OlderBuilds = HostTest;

TEST_F(Menus, RunOptionInteractiveIsStoredAndRelabelsTheRunItem) {
  SetList(h, kCurrent, {"0 1 A pass"});
  StartAtMainMenu(h, kCurrent);
  ASSERT_EQ(CfgFile(h, kCurrent), Cfg({0, 0, 1, 0, 4, 0}));
  Choose(h, kCurrent, "Options");
  EXPECT_EQ(Items(*ActiveMenu(h, kCurrent.frame)),
            (std::vector<std::string>{"Local", "Configured"}));
  Choose(h, kCurrent, "Local");
  EXPECT_EQ(Items(*ActiveMenu(h, kCurrent.frame)),
            (std::vector<std::string>{"Log Options", "Run Option"}));
  Choose(h, kCurrent, "Run Option");
  std::optional<ControlInfo> run = ActiveMenu(h, kCurrent.frame);
  EXPECT_EQ(run->title, "Run Option");
  EXPECT_EQ(Items(*run), (std::vector<std::string>{"All", "Automated", "Interactive"}));
  EXPECT_EQ(Selected(*run), "All");
  Choose(h, kCurrent, "Interactive");
  EXPECT_EQ(CfgFile(h, kCurrent), Cfg({0, 1, 1, 0, 4, 0}));
  // Back on Local Options; CLR twice leads to the main menu, from which Tests shows the label.
  EXPECT_EQ(ActiveMenu(h, kCurrent.frame)->title, "Local Options");
  Clr(h, kCurrent);
  EXPECT_EQ(ActiveMenu(h, kCurrent.frame)->title, "Config Options");
  Clr(h, kCurrent);
  Choose(h, kCurrent, "Tests");
  std::optional<ControlInfo> tests = ActiveMenu(h, kCurrent.frame);
  EXPECT_EQ(tests->title, "ZEP Tests");
  EXPECT_EQ(Items(*tests), (std::vector<std::string>{"Run Interactive", "FrameFix"}));
  // Run Option preselects the stored value the next time.
  Clr(h, kCurrent);
  Choose(h, kCurrent, "Options");
  Choose(h, kCurrent, "Local");
  Choose(h, kCurrent, "Run Option");
  EXPECT_EQ(Selected(*ActiveMenu(h, kCurrent.frame)), "Interactive");
  ExpectNoLeaks(h);
}

TEST_F(Menus, LogFilterLogSessionAndModeScreensStoreTheirField) {
  SetList(h, kCurrent, {"0 1 A pass"});
  StartAtMainMenu(h, kCurrent);
  Choose(h, kCurrent, "Options");
  Choose(h, kCurrent, "Local");
  Choose(h, kCurrent, "Log Options");
  EXPECT_EQ(Items(*ActiveMenu(h, kCurrent.frame)), std::vector<std::string>{"Session"});
  Choose(h, kCurrent, "Session");
  EXPECT_EQ(ActiveMenu(h, kCurrent.frame)->title, "Log Session");
  Choose(h, kCurrent, "Multi-Session");
  // The session number is kept.
  EXPECT_EQ(CfgFile(h, kCurrent), Cfg({0, 0, 1, 0, 1, 0}));
  EXPECT_EQ(ActiveMenu(h, kCurrent.frame)->title, "Log Options");
  Choose(h, kCurrent, "Session");
  EXPECT_EQ(Selected(*ActiveMenu(h, kCurrent.frame)), "Multi-Session");
  Clr(h, kCurrent);
  // No item leads to Log Filter and Mode Option; a command event with their number does.
  h.applets().Send(kCurrent.frame, EVT_MENU_COMMAND, 11, 0);
  EXPECT_EQ(Items(*ActiveMenu(h, kCurrent.frame)), (std::vector<std::string>{"All", "Failed"}));
  Choose(h, kCurrent, "Failed");
  h.applets().Send(kCurrent.frame, EVT_MENU_COMMAND, 10, 0);
  std::optional<ControlInfo> mode = ActiveMenu(h, kCurrent.frame);
  EXPECT_EQ(Items(*mode), (std::vector<std::string>{"Kernel only", "User only", "Both"}));
  EXPECT_EQ(Selected(*mode), "Kernel only");
  Choose(h, kCurrent, "User only");
  EXPECT_EQ(CfgFile(h, kCurrent), Cfg({1, 0, 2, 0, 1, 0}));
  // A command that is no item of the current option screen stores nothing.
  h.applets().Send(kCurrent.frame, EVT_MENU_COMMAND, 10, 0);
  h.applets().Send(kCurrent.frame, EVT_MENU_COMMAND, 2005, 0);
  EXPECT_EQ(CfgFile(h, kCurrent), Cfg({1, 0, 2, 0, 1, 0}));
}

TEST_F(Menus, ConfiguredNeedsTheRunSettingsFile) {
  SetList(h, kCurrent, {"0 1 A pass"});
  StartAtMainMenu(h, kCurrent);
  Choose(h, kCurrent, "Options");
  uint64_t before = h.loop().Now();
  Choose(h, kCurrent, "Configured");
  // The status names the whole path, the pause takes 3000 ms of virtual time, and the screen
  // stays with the flag unchanged.
  EXPECT_NE(DebugFile(h, kCurrent).find("Missing fs:/~0x01010001/testconfig.rzx\n"),
            std::string::npos);
  EXPECT_EQ(h.loop().Now() - before, 3000u);
  EXPECT_EQ(ActiveMenu(h, kCurrent.frame)->title, "Config Options");
  EXPECT_EQ(CfgFile(h, kCurrent), Cfg({0, 0, 1, 0, 4, 0}));
  Place(h, "fs:/~0x01010001/testconfig.rzx", "string 1000 \"FrameFix:*\"\n");
  Choose(h, kCurrent, "Configured");
  EXPECT_EQ(CfgFile(h, kCurrent), Cfg({0, 0, 1, 0, 4, 1}));
  EXPECT_EQ(ActiveMenu(h, kCurrent.frame)->title, "ZEP");
  // Config Options preselects Configured now; entering Local Options clears it again.
  Choose(h, kCurrent, "Options");
  EXPECT_EQ(Selected(*ActiveMenu(h, kCurrent.frame)), "Configured");
  Choose(h, kCurrent, "Local");
  EXPECT_EQ(CfgFile(h, kCurrent), Cfg({0, 0, 1, 0, 4, 0}));
}

TEST_F(Menus, OptionMenusAreDrawnWithTheStoredValueSelected) {
  struct Case {
    std::string cfg;
    std::vector<std::string> path;  // items chosen from the main menu
    std::string selected;           // "" for no selection
  };
  const Case cases[] = {
      {Cfg({0, 0, 1, 0, 4, 1}), {"Options"}, "Configured"},
      {Cfg({0, 0, 1, 0, 4, 0}), {"Options"}, ""},
      {Cfg({0, 2, 1, 0, 4, 0}), {"Options", "Local", "Run Option"}, "Automated"},
      {Cfg({0, 0, 1, 0, 1, 0}), {"Options", "Local", "Log Options", "Session"}, "Multi-Session"},
      // Session mode 4 has no item: nothing is selected, also not the first item.
      {Cfg({0, 0, 1, 0, 4, 0}), {"Options", "Local", "Log Options", "Session"}, ""},
  };
  for (const Case& c : cases) {
    Fresh();
    SetList(h, kCurrent, {"0 1 A pass"});
    Place(h, "fs:/mod/fixture_frame/zep.cfg", c.cfg);
    StartAtMainMenu(h, kCurrent);
    for (const std::string& item : c.path) Choose(h, kCurrent, item);
    std::optional<ControlInfo> m = ActiveMenu(h, kCurrent.frame);
    ASSERT_TRUE(m.has_value()) << c.path.back();
    EXPECT_EQ(Selected(*m), c.selected) << c.path.back();
    // What the screen shows: the menu was drawn with that selection, not before it was made.
    EXPECT_EQ(m->shownSelection, m->selection) << c.path.back();
  }
}

TEST_F(Menus, ResultsHandsTheScreenToTheViewerAndExitCloses) {
  SetList(h, kCurrent, {"0 1 A pass"});
  StartAtMainMenu(h, kCurrent);
  Choose(h, kCurrent, "Results");
  // The viewer has the screen: the active menu is the log component's "Results" list; CLR it
  // does not take returns to the main menu.
  ASSERT_TRUE(ActiveMenu(h, kCurrent.frame).has_value());
  EXPECT_EQ(ActiveMenu(h, kCurrent.frame)->title, "Results");
  Clr(h, kCurrent);
  EXPECT_EQ(ActiveMenu(h, kCurrent.frame)->title, "ZEP");
  Choose(h, kCurrent, "Exit");
  EXPECT_FALSE(h.applets().IsRunning(kCurrent.frame));
  ExpectNoLeaks(h);
}

TEST_F(Menus, HelpListsEachInstalledModulesTitleAndNoPathOutsideTheFolder) {
  Fresh(Isolated({{"fixture_frame", ""}}, {{"zephelpone.mif", "string 8 \"One 1.2\"\n"},
                                           {"zephelptwo.mif", "string 8 \"Two 2.0\"\n"},
                                           {"zepnotitle.mif", "string 9 \"none\"\n"}}));
  h.registryEntries = {{0x0F0000A1, "zep:HelpOne"}, {0x0F0000A2, "zep:u:HelpTwo"},
                       {0x0F0000A3, "zep:NoTitle"}, {0x0F0000A4, "zep:../evil"},
                       {0x0F0000A5, "zep:a/b"},     {0x0F0000A6, "app:HelpOne"}};
  // What the refused names would have read, had they been formatted into paths.
  Place(h, "fs:/mod/fixture_frame/zep../evil.mif", "string 8 \"EVIL\"\n");
  Place(h, "fs:/mod/fixture_frame/zepa/b.mif", "string 8 \"EVIL\"\n");
  SetList(h, kCurrent, {"0 1 A pass"}, "string 8 \"Fixture 9\"\n");
  StartAtMainMenu(h, kCurrent);
  Choose(h, kCurrent, "Help");
  std::optional<ControlInfo> help = ActiveMenu(h, kCurrent.frame);
  ASSERT_TRUE(help.has_value());
  EXPECT_EQ(help->title, "ZepVersion");
  // The fixture's own registry entry (zep:FrameFix) has no zepframefix.mif: no line.
  EXPECT_EQ(Items(*help), (std::vector<std::string>{"zep..Fixture 9", "zephelpone..One 1.2",
                                                    "zephelptwo..Two 2.0"}));
  for (size_t i = 0; i < help->items.size(); ++i) EXPECT_EQ(help->items[i].id, i + 1);
  EXPECT_EQ(DebugContaining(h, "refused").size(), 2u);
  Clr(h, kCurrent);
  EXPECT_EQ(ActiveMenu(h, kCurrent.frame)->title, "ZEP");
  ExpectNoLeaks(h);
}

// The dialog text as last drawn: (title, text), or empty when no dialog was ever shown.
std::pair<std::string, std::string> DialogShown(Host& h, KivClsId owner) {
  for (const ControlInfo& c : ScreenControls(h)) {
    if (c.cls == KIVCLSID_STATIC && c.owner == owner && c.properties == 0x230000 && c.drawSeq) {
      return {c.shownTitle, c.shownText};
    }
  }
  return {};
}

TEST_F(Menus, AnEmptyModuleTableOpensTheNoModulesDialog) {
  // The fixture registers no handler, and a saved run's resume cannot allocate its new module
  // table (the resume command's first allocation), which leaves the applet without one: the
  // Tests commands of a start then find an empty registry.
  std::string mif = ReadFile(fs::path(BuiltFixtureDir()) / "fixture_frame.mif");
  mif = mif.substr(0, mif.find("handler"));
  Fresh(Isolated({{"fixture_frame", mif}}));
  SetList(h, kCurrent, {"0 1 A pass"});
  Place(h, "fs:/mod/fixture_frame/zep.pref", Pref(kCurrent.ext, 0, kCurrent.frame));
  ASSERT_EQ(h.applets().Start(kCurrent.frame, 0, nullptr), SUCCESS);
  h.loop().Post([&] { h.ledger().FailNthAllocation(kCurrent.module, 1); });
  h.loop().RunUntilIdle();
  ASSERT_NE(DebugFile(h, kCurrent).find("Load modules failed\nResume Failed"), std::string::npos);
  h.applets().Post(kCurrent.frame, EVT_MENU_COMMAND, 2, 0);
  h.applets().Post(kCurrent.frame, EVT_MENU_COMMAND, 2, 0);
  h.loop().RunUntilIdle();
  EXPECT_EQ(DialogShown(h, kCurrent.frame),
            (std::pair<std::string, std::string>{"ZEP Tests", "No ZEP Modules Loaded"}));
  // The start's second Tests command chose a button of the dialog, which went back to the main
  // menu; nothing ran.
  EXPECT_EQ(ActiveMenu(h, kCurrent.frame)->title, "ZEP");
  EXPECT_TRUE(Ran(h).empty());
  // Tests again: the dialog's Exit closes the applet.
  GetTester(h).SetPromptAnswer(TesterAnswer::Label("Exit"));
  Choose(h, kCurrent, "Tests");
  RunToEnd(h);
  EXPECT_FALSE(h.applets().IsRunning(kCurrent.frame));
  ExpectNoLeaks(h);
}

TEST_F(Menus, AStartWithArgumentsWhoseModulesCannotBeListedEnds) {
  // No own module entry (out of memory): the start cannot list its modules. It shows the status
  // line and ends before it looks at the registry (a start with arguments never shows the main
  // menu, so there is nothing to go back to).
  Fresh();
  SetList(h, kCurrent, {"0 1 A pass"});
  h.ledger().FailNthAllocation(kCurrent.module, 4);
  RunRequest req{kCurrent.module};
  req.args = "-ra";
  req.hasArgs = true;
  EXPECT_EQ(RunModule(h, req).error, "");
  EXPECT_FALSE(h.applets().IsRunning(kCurrent.frame));
  EXPECT_NE(DebugFile(h, kCurrent).find("Load modules failed\n"), std::string::npos);
  EXPECT_TRUE(Ran(h).empty());
  ExpectNoLeaks(h);
}

// ---- module end and handoff ----

TEST_F(ModuleEnd, AStartWithoutItsOwnModuleEndsAndRunsNoRegisteredModuleInItsPlace) {
  std::string mif = ReadFile(fs::path(BuiltFixtureDir()) / "fixture_frame.mif");
  mif = mif.substr(0, mif.find("handler"));
  Fresh(Isolated({{"fixture_frame", mif}}));
  h.registryEntries = {
      {kCurrent.ext, "zep:ModA"}, {kCurrent.ext, "zep:ModB"}, {kCurrent.ext, "zep:ModC"}};
  SetList(h, kCurrent, {"3 1 S later"});
  // The own module's entry cannot be allocated: three other modules are registered, none runs.
  h.ledger().FailNthAllocation(kCurrent.module, 4);
  ModuleRun run = RunModule(h, RunRequest{kCurrent.module});
  EXPECT_EQ(run.error, "");
  EXPECT_TRUE(Ran(h).empty());
  EXPECT_TRUE(h.logs().All().empty());
  const std::string dbg = DebugFile(h, kCurrent);
  EXPECT_EQ(dbg.substr(dbg.size() - std::min<size_t>(dbg.size(), 20)), "Load modules failed\n");
  // The start ended as a run ends: one report, the applet closed.
  EXPECT_EQ(EventCount(h, ZEP_CLSID_CONTROLLER, EVT_ZEP_RUN_DONE), 1);
  EXPECT_FALSE(h.applets().IsRunning(kCurrent.frame));
  ExpectNoLeaks(h);
}

TEST_F(ModuleEnd, KernelOnlyModeNeverStartsTheUserModeFrame) {
  Place(h, "fs:/mod/fixture_frame_user/fixture_frame_user.rzx", "string 10 \"0 1 A pass\"\n");
  Place(h, "fs:/mod/fixture_frame_user/zep.cfg", Cfg({0, 0, 1, 0, 4, 0}));
  EXPECT_EQ(RunModule(h, RunRequest{"fixture_frame_user"}).error, "");
  EXPECT_EQ(h.applets().StartCount(0x0F000113), 0);
  EXPECT_EQ(EventCount(h, ZEP_CLSID_CONTROLLER, EVT_ZEP_RUN_DONE), 1);
  EXPECT_EQ(Ran(h), std::vector<std::string>{"A"});
}

TEST_F(ModuleEnd, ModuleEndDeletesTheResumeFileExceptInTheOlderBuilds) {
  for (const Fixture& f : {kCurrent, kOlder, kOldest}) {
    Fresh();
    SetList(h, f, {"0 1 A pass"});
    ASSERT_EQ(h.applets().Start(f.frame, 0, nullptr), SUCCESS);
    h.loop().AdvanceBy(400);
    ASSERT_EQ(Ran(h), std::vector<std::string>{"A"}) << f.module;
    // A resume file there when the chain ends (the last entry is automated and resumes nothing).
    Place(h, std::string("fs:/mod/") + f.module + "/zep.pref", std::string(40, '\0'));
    RunToEnd(h);
    EXPECT_FALSE(h.applets().IsRunning(f.frame)) << f.module;
    EXPECT_EQ(fs::exists(InFolder(h, f, "zep.pref")), f.frame != kCurrent.frame) << f.module;
  }
}

// ---- zep.cfg ----

TEST_F(OptionsFile, AFreshOrDamagedFileGetsTheDefaultsOfItsBuild) {
  struct Case {
    const Fixture* f;
    std::string before;  // "" for none
    std::string after;
  };
  const Case cases[] = {
      {&kCurrent, "", Cfg({0, 0, 1, 0, 4, 0})},
      {&kCurrent, std::string(10, '\x07'), Cfg({0, 0, 1, 0, 4, 0})},
      {&kOlder, "", Cfg({0, 0, 0, 0, 4, 0})},
      {&kOldest, std::string(10, '\x07'), Cfg({0, 0, 0, 0, 4, 0})},
      // A longer file: only its first 24 bytes count, and every write is 24 bytes.
      {&kCurrent, Cfg({1, 2, 0, 7, 1, 0}) + "tail", Cfg({1, 2, 0, 8, 1, 0}) + "tail"},
      // Values no setter writes are a damaged file: the session number the Tests screen
      // advances, and a session mode without a meaning.
      {&kCurrent, Cfg({0, 0, 1, INT32_MAX, 1, 0}), Cfg({0, 0, 1, 0, 4, 0})},
      {&kCurrent, Cfg({0, 0, 1, -1, 1, 0}), Cfg({0, 0, 1, 0, 4, 0})},
      {&kCurrent, Cfg({0, 0, 1, 999, 1, 0}), Cfg({0, 0, 1, 0, 1, 0})},
      {&kCurrent, Cfg({0, 0, 1, 3, 2, 0}), Cfg({0, 0, 1, 0, 4, 0})},
  };
  for (const Case& c : cases) {
    Fresh();
    SetList(h, *c.f, {"0 1 A pass"});
    if (!c.before.empty()) Place(h, std::string("fs:/mod/") + c.f->module + "/zep.cfg", c.before);
    EXPECT_EQ(RunModule(h, RunRequest{c.f->module}).error, "") << c.f->module;
    EXPECT_EQ(CfgFile(h, *c.f), c.after) << c.f->module << " " << c.before.size();
  }
}

// ---- zep.pref ----

TEST_F(ResumeFile, ARestartEntrySavesBeforeItRunsAndTheRestartedRunAsksItsResult) {
  SetList(h, kCurrent, {"4 1 R4 restart", "13 1 R13 restart", "3 1 W wait"});
  ASSERT_EQ(h.applets().Start(kCurrent.frame, 0, nullptr), SUCCESS);
  h.loop().RunToCompletion(1'000'000, h.loop().Now() + 60'000, [&] { return Ran(h).size() == 3; });
  ASSERT_EQ(Ran(h), (std::vector<std::string>{"R4", "R13", "W"}));
  // Both restart entries found their saved run already written, and the report went first.
  EXPECT_EQ(DebugContaining(h, "fixture run R4 retry=0 test=1 listrepeat=1 pref=1").size(), 1u);
  EXPECT_EQ(DebugContaining(h, "fixture run R13 retry=0 test=2 listrepeat=1 pref=1").size(), 1u);
  EXPECT_EQ(EventCount(h, ZEP_CLSID_CONTROLLER, EVT_ZEP_RESTART_PENDING), 2);
  // After the restart R4 asked its verdict; R13 (automated) asked nothing and was resumed by
  // the module. The verdict and the resume removed the file: W runs without one.
  ASSERT_EQ(GetTester(h).questions().size(), 1u);
  EXPECT_TRUE(GetTester(h).questions()[0].judgement);
  EXPECT_EQ(DebugContaining(h, "fixture run W retry=0 test=3 listrepeat=1 pref=0").size(), 1u);
  EXPECT_EQ(h.applets().StartCount(kCurrent.frame), 3);
}

TEST_F(ResumeFile, TheRestartedRunContinuesTheModuleLogAndTheRestartedCaseGetsItsOutcome) {
  SetList(h, kCurrent, {"1 1 V ask", "4 1 R restart", "0 1 Z pass"});
  GetTester(h).SetCaseAnswers("R", {TesterAnswer::Label("Fail")});
  ModuleRun run = RunModule(h, RunRequest{kCurrent.module});
  EXPECT_EQ(run.error, "");
  ASSERT_EQ(Ran(h), (std::vector<std::string>{"V", "R", "Z"}));
  EXPECT_EQ(h.applets().StartCount(kCurrent.frame), 2);
  // The restarted frame applet opened the log again without appending; the log goes on all the
  // same: the case before the restart stays, and the restarted one ends with the tester's Fail.
  std::vector<std::pair<std::string, Outcome>> cases;
  for (const auto& [log, c] : run.cases) cases.emplace_back(c.title, c.outcome);
  EXPECT_EQ(cases,
            (std::vector<std::pair<std::string, Outcome>>{
                {"V", Outcome::kSuccess}, {"R", Outcome::kFailed}, {"Z", Outcome::kSuccess}}));
  const std::string text = ReadFile(h.logs().dir() / "framefix.zep");
  EXPECT_NE(text.find("append=0 resumed after a restart"), std::string::npos);
  EXPECT_NE(text.find("title=\"V\""), std::string::npos);
}

TEST_F(ResumeFile, ARunSavedByTheUserModeFrameIsHandedToItWithResumeStart) {
  const KivClsId kernel = 0x0F000111, user = 0x0F000113;
  Place(h, "fs:/mod/fixture_frame_user/fixture_frame_user.rzx",
        "string 10 \"4 1 R wait\"\nstring 11 \"0 1 Z pass\"\n");
  Place(h, "fs:/mod/fixture_frame_user/zep.pref", Pref(0x0F000112, 0, user));
  ASSERT_EQ(h.applets().Start(kernel, 0, nullptr), SUCCESS);
  RunToEnd(h);
  std::vector<std::string> starts;
  for (const AppletEvent& e : h.applets().EventsTo(user)) {
    if (e.evt == EVT_APP_START) starts.push_back(e.args);
  }
  EXPECT_EQ(starts, std::vector<std::string>{"-re"});
  // The user-mode frame resumed the saved entry, asked its verdict, ran the rest and reported
  // to its counterpart.
  EXPECT_EQ(Ran(h), std::vector<std::string>{"Z"});
  EXPECT_EQ(GetTester(h).questions().size(), 1u);
  EXPECT_EQ(EventCount(h, ZEP_CLSID_USER_COUNTERPART, EVT_ZEP_RUN_DONE), 1);
  EXPECT_FALSE(fs::exists(h.files().ModuleFolder("fixture_frame_user") / "zep.pref"));
  ExpectNoLeaks(h);
}

TEST_F(ResumeFile, PassOrFailDeletesTheFileAtOnce) {
  for (const char* verdict : {"Pass", "Fail"}) {
    Fresh();
    SetList(h, kCurrent, {"1 1 V ask", "3 1 W wait"});
    GetTester(h).SetJudgementAnswer(TesterAnswer::Label(verdict));
    GetTester(h).SetDelay(1000);
    ASSERT_EQ(h.applets().Start(kCurrent.frame, 0, nullptr), SUCCESS);
    h.loop().AdvanceBy(400);
    ASSERT_EQ(Ran(h), std::vector<std::string>{"V"}) << verdict;
    // A saved run there while the tester judges: the verdict resolves the run's entry.
    Place(h, "fs:/mod/fixture_frame/zep.pref", Pref(kCurrent.ext, 0, kCurrent.frame));
    h.loop().RunToCompletion(1'000'000, h.loop().Now() + 60'000,
                             [&] { return Ran(h).size() == 2; });
    ASSERT_EQ(Ran(h), (std::vector<std::string>{"V", "W"})) << verdict;
    // W waits forever: a later start must not resume the judged entry.
    EXPECT_FALSE(fs::exists(InFolder(h, kCurrent, "zep.pref"))) << verdict;
  }
}

TEST_F(ResumeFile, TheResumedRunSplitsTheArgumentsAgainFromTheirUntouchedText) {
  for (bool restartWithArgs : {false, true}) {
    Fresh();
    SetList(h, kCurrent, {"4 1 R wait", "0 1 Z pass", "0 1 Y pass"});
    ASSERT_EQ(h.applets().Start(kCurrent.frame, 0, "-rs FrameFix,R,Z"), SUCCESS);
    h.loop().AdvanceBy(400);
    ASSERT_EQ(Ran(h), std::vector<std::string>{"R"});
    // Restarted by the controller without arguments (the saved string is split), or started
    // again at once with the same arguments (the start string is split once more; its first
    // split has cut it up).
    if (restartWithArgs) {
      ASSERT_EQ(h.applets().Start(kCurrent.frame, 0, "-rs FrameFix,R,Z"), SUCCESS);
    }
    RunToEnd(h);
    // Either way the module runs with its named tests again: R is resumed, Z runs, Y does not.
    EXPECT_EQ(Ran(h), (std::vector<std::string>{"R", "Z"})) << restartWithArgs;
    EXPECT_EQ(EventCount(h, ZEP_CLSID_CONTROLLER, EVT_ZEP_RUN_DONE), 1) << restartWithArgs;
    ExpectNoLeaks(h);
  }
}

TEST_F(ResumeFile, DamagedFilesAreNoSavedRunAndAreDeleted) {
  const KivClsId frame = kCurrent.frame;
  const std::string valid = Pref(kCurrent.ext, 0, frame);
  std::string withArgs = valid;
  withArgs[31] = 1;
  struct Case {
    const char* what;
    std::string bytes;
    bool resumes;
  };
  const Case cases[] = {
      {"truncated record", valid.substr(0, 20), false},
      {"argument flag without length", withArgs, false},
      // An argument string that does not read completely: the record did not read.
      {"length beyond the file", withArgs + Le(1000) + "-ra", false},
      {"length that wraps", withArgs + Le(0xFFFFFFFFu) + "x", false},
      {"string without its NUL", withArgs + Le(3) + "-ra", false},
      {"string with its NUL", withArgs + Le(3) + "-ra" + std::string(1, '\0'), true},
  };
  for (const Case& c : cases) {
    Fresh();
    SetList(h, kCurrent, {"4 1 R wait", "0 1 Z pass"});
    Place(h, "fs:/mod/fixture_frame/zep.pref", c.bytes);
    ASSERT_EQ(h.applets().Start(frame, 0, nullptr), SUCCESS);
    h.loop().RunToCompletion(1'000'000, h.loop().Now() + 3600'000,
                             [&] { return DebugContaining(h, "fixture run ").size() >= 1; });
    // A record that does not read is no saved run and is gone: the run starts afresh from R,
    // which saves a record of its own (without arguments), over nothing of the damaged one.
    if (!c.resumes) {
      EXPECT_EQ(ReadFile(InFolder(h, kCurrent, "zep.pref")).size(), 40u) << c.what;
    }
    RunToEnd(h);
    EXPECT_TRUE(h.ledger().faults().empty()) << c.what;
    // A record that resumes continues at the saved entry (R is passed, Z runs).
    EXPECT_EQ(Ran(h),
              c.resumes ? std::vector<std::string>{"Z"} : (std::vector<std::string>{"R", "Z"}))
        << c.what;
    ExpectNoLeaks(h);
  }
}

TEST_F(ResumeFile, ARecordThatCannotResumeIsDeletedAndNothingRuns) {
  const KivClsId frame = kCurrent.frame;
  std::string doneNearMax = Pref(kCurrent.ext, 0, frame);
  for (int k = 0; k < 4; ++k) doneNearMax[20 + static_cast<size_t>(k)] = "\xF0\xFF\xFF\x7F"[k];
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      // A frame class neither of this module's two: nothing to hand the run to.
      {"foreign frame class", Pref(kCurrent.ext, 0, 0x0F0000EE)},
      {"frame class 0", Pref(kCurrent.ext, 0, 0)},
      {"entry beyond the list", Pref(kCurrent.ext, 7, frame)},
      {"negative entry", Pref(kCurrent.ext, -1, frame)},
      {"entries done near the largest integer", doneNearMax},
  };
  for (const Case& c : cases) {
    Fresh();
    SetList(h, kCurrent, {"4 1 R wait", "0 1 Z pass"});
    Place(h, "fs:/mod/fixture_frame/zep.pref", c.bytes);
    ASSERT_EQ(h.applets().Start(frame, 0, nullptr), SUCCESS) << c.what;
    RunToEnd(h);
    // The status line keeps the message: nothing is shown after it, no module runs, and the
    // record is gone all the same.
    const std::string dbg = DebugFile(h, kCurrent);
    const std::string failed = "Resume Failed 251658498\n";
    ASSERT_GE(dbg.size(), failed.size()) << c.what;
    EXPECT_EQ(dbg.substr(dbg.size() - failed.size()), failed) << c.what;
    EXPECT_TRUE(Ran(h).empty()) << c.what;
    EXPECT_FALSE(fs::exists(InFolder(h, kCurrent, "zep.pref"))) << c.what;
    EXPECT_EQ(h.applets().StartCount(0x0F0000EE), 0) << c.what;
    EXPECT_TRUE(h.applets().IsRunning(frame)) << c.what;
    ExpectNoLeaks(h);
  }
}

TEST_F(ResumeFile, ARunHandedToAFrameThatFailsToStartIsDroppedAndNothingRuns) {
  const KivClsId kernel = 0x0F000111, user = 0x0F000113;
  const Fixture fixture{"fixture_frame_user", kernel, 0x0F000112, "FrameFixU"};
  Place(h, "fs:/mod/fixture_frame_user/fixture_frame_user.rzx",
        "string 10 \"4 1 R wait\"\nstring 11 \"0 1 Z pass\"\n");
  Place(h, "fs:/mod/fixture_frame_user/zep.cfg", Cfg({0, 0, 1, 0, 4, 0}));  // kernel mode only
  Place(h, "fs:/mod/fixture_frame_user/zep.pref", Pref(0x0F000112, 0, user));
  ASSERT_EQ(h.applets().Start(kernel, 0, nullptr), SUCCESS);
  // After the kernel-mode frame has started, no log component can be created: the user-mode
  // frame the saved run is handed to fails its start. Creation works again once that failure
  // has been reported.
  h.loop().Post([&] { h.classes().FailCreation(KIVCLSID_ZEPLOG, ENOMEMORY); });
  h.loop().RunToCompletion(1'000'000, h.loop().Now() + 3600'000, [&] {
    for (const NotifyRecord& n : h.notifications().log()) {
      if (n.notifier == KIVCLSID_SHELL && (n.mask & NMASK_SHELL_START_STATUS)) return true;
    }
    return false;
  });
  h.classes().ClearFailure(KIVCLSID_ZEPLOG);
  RunToEnd(h);
  EXPECT_EQ(h.applets().StartCount(user), 1);
  EXPECT_NE(DebugFile(h, fixture).find("Resume Failed 251658514\n"), std::string::npos);
  // The kernel-mode frame keeps the message and runs nothing.
  const std::string dbg = DebugFile(h, fixture);
  EXPECT_EQ(dbg.substr(dbg.size() - std::min<size_t>(dbg.size(), 24)), "Resume Failed 251658514\n");
  EXPECT_TRUE(Ran(h).empty());
  EXPECT_EQ(EventCount(h, ZEP_CLSID_CONTROLLER, EVT_ZEP_RUN_DONE), 0);
  EXPECT_FALSE(fs::exists(InFolder(h, fixture, "zep.pref")));
  ExpectNoLeaks(h);
}

TEST_F(ResumeFile, AnAllocationFailureWhileTheResumeReloadsTheFileIsNoSavedRun) {
  SetList(h, kCurrent, {"4 1 R wait", "0 1 Z pass"});
  std::string pref = Pref(kCurrent.ext, 0, kCurrent.frame);
  pref[31] = 1;
  Place(h, "fs:/mod/fixture_frame/zep.pref", pref + Le(3) + "-ra" + std::string(1, '\0'));
  ASSERT_EQ(h.applets().Start(kCurrent.frame, 0, nullptr), SUCCESS);
  // Runs after the start, before the resume command it queued: the command's first allocation
  // (the argument string's copy) fails.
  h.loop().Post([&] { h.ledger().FailNthAllocation(kCurrent.module, 1); });
  h.loop().RunToCompletion(1'000'000, h.loop().Now() + 3600'000, [&] { return !Ran(h).empty(); });
  // A record that does not read completely is no saved run: deleted, and the start runs afresh.
  EXPECT_EQ(DebugFile(h, kCurrent).find("Resume Failed"), std::string::npos);
  ASSERT_EQ(Ran(h), std::vector<std::string>{"R"});
  RunToEnd(h);
  EXPECT_EQ(Ran(h), (std::vector<std::string>{"R", "Z"}));
  ExpectNoLeaks(h);
}

TEST_F(ResumeFile, AResumeWhoseOwnModuleCannotBeAddedEndsWithLoadModulesFailed) {
  SetList(h, kCurrent, {"4 1 R wait", "0 1 Z pass"});
  Place(h, "fs:/mod/fixture_frame/zep.pref", Pref(kCurrent.ext, 0, kCurrent.frame));
  GetTester(h).SetEnabled(false);
  ASSERT_EQ(h.applets().Start(kCurrent.frame, 0, nullptr), SUCCESS);
  // The resume command's allocations: the new table, then the own module's entry.
  h.loop().Post([&] { h.ledger().FailNthAllocation(kCurrent.module, 2); });
  RunToEnd(h);
  const std::string dbg = DebugFile(h, kCurrent);
  EXPECT_NE(dbg.find("Load modules failed\nResume Failed 251658498\n"), std::string::npos);
  // No registry module runs in its place, and the record is gone.
  EXPECT_TRUE(Ran(h).empty());
  EXPECT_TRUE(TestsMenuModules(h, kCurrent.frame).empty());
  EXPECT_FALSE(fs::exists(InFolder(h, kCurrent, "zep.pref")));
  ExpectNoLeaks(h);
}

// ---- the platform around the frame applet ----

using PlatformWalks = HostTest;

// A scenario's fail_class rule, as [platform] arms it.
void FailClass(Host& h, KivClsId cls, const std::string& where) {
  kit::FaultRule& r = h.classes().script().FailEvery(ClassOp::kCreate, ECLASSNOTSUPPORT);
  r.sub = ClassKey(cls);
  r.where = where;
}

TEST_F(PlatformWalks, AUserModeFrameThatCannotStartEndsTheRunOnceWithTheFatalDialog) {
  const KivClsId kernel = 0x0F000111, user = 0x0F000113;
  Place(h, "fs:/mod/fixture_frame_user/fixture_frame_user.rzx", "string 10 \"0 1 A pass\"\n");
  Place(h, "fs:/mod/fixture_frame_user/zep.cfg", Cfg({0, 0, 0, 0, 4, 0}));  // both modes
  FailClass(h, user, "s.toml:3");
  ModuleRun run = RunModule(h, RunRequest{"fixture_frame_user"});
  EXPECT_EQ(run.error, "");
  // The refused start is the fault acting.
  EXPECT_TRUE(h.UnfiredFaults().empty());
  EXPECT_EQ(h.applets().StartCount(user), 0);
  // The fatal dialog was shown (and answered by the tester), the run reported once and the
  // frame applet stopped once: the tester's keys, queued behind its close, created nothing.
  bool fatal = false;
  for (const TesterQuestion& q : GetTester(h).questions()) {
    fatal = fatal || q.text.find("Unable to start ZEP in user mode.") != std::string::npos;
  }
  EXPECT_TRUE(fatal);
  EXPECT_EQ(EventCount(h, ZEP_CLSID_CONTROLLER, EVT_ZEP_RUN_DONE), 1);
  EXPECT_EQ(DebugContaining(h, "!!! Stopping ZEP !!!").size(), 1u);
  int created = 0;
  for (const CreateRecord& c : h.classes().log()) created += c.cls == kernel;
  EXPECT_EQ(created, 1);
  EXPECT_EQ(Ran(h), std::vector<std::string>{"A"});
  ExpectNoLeaks(h);
}

TEST_F(PlatformWalks, KeyCodeZeroStartsTheControllerOrShowsThatItCannot) {
  for (bool refused : {false, true}) {
    Fresh();
    SetList(h, kCurrent, {"3 1 W wait"});
    if (refused) FailClass(h, ZEP_CLSID_CONTROLLER, "s.toml:3");
    // A rule for a class the run never creates or starts names its scenario key.
    FailClass(h, 0x0F0000EE, "s.toml:7");
    ASSERT_EQ(h.applets().Start(kCurrent.frame, 0, nullptr), SUCCESS);
    h.loop().AdvanceBy(400);
    ASSERT_EQ(Ran(h), std::vector<std::string>{"W"});
    InjectKey(h, 0, h.loop().Now() + 10);
    h.loop().AdvanceBy(100);
    EXPECT_EQ(DebugFile(h, kCurrent).find("Failed to start ZEP\n") != std::string::npos, refused)
        << refused;
    EXPECT_EQ(h.applets().StartCount(ZEP_CLSID_CONTROLLER), refused ? 0 : 1) << refused;
    // The refused start is the controller's fault acting; the other rule never fired.
    EXPECT_EQ(h.UnfiredFaults(),
              std::vector<std::string>{"s.toml:7: [platform] fail_class for class 0x0F0000EE never "
                                       "fired: the run never created or started that class"})
        << refused;
    h.classes().script().Clear();
  }
}

TEST_F(PlatformWalks, OnlyThePlatformStartsAndStopsApplets) {
  SetList(h, kCurrent, {"3 1 W wait"});
  ASSERT_EQ(h.applets().Start(kCurrent.frame, 0, nullptr), SUCCESS);
  h.loop().AdvanceBy(400);
  ASSERT_EQ(Ran(h), std::vector<std::string>{"W"});
  // The module sends or posts itself a start or a stop with a parameter that is no record of
  // the platform's: refused, the frame applet goes on waiting.
  h.applets().SetCurrentClass(kCurrent.frame);
  for (KivEvent evt : {EVT_APP_START, EVT_APP_START_BACKGROUND, EVT_APP_STOP}) {
    EXPECT_FALSE(h.applets().Send(kCurrent.frame, evt, 0, 0x30)) << evt;
    EXPECT_FALSE(h.applets().Post(kCurrent.frame, evt, 0, 0x30)) << evt;
  }
  h.applets().SetCurrentClass(0);
  h.loop().AdvanceBy(100);
  EXPECT_EQ(h.applets().StartCount(kCurrent.frame), 1);
  EXPECT_TRUE(h.applets().IsRunning(kCurrent.frame));
  // A scripted start of the host's comes without the parameter: a fresh start, nothing read
  // from the given word.
  EXPECT_TRUE(h.applets().Post(kCurrent.frame, EVT_APP_START, 0, 0x30));
  h.loop().AdvanceBy(400);
  EXPECT_EQ(Ran(h), (std::vector<std::string>{"W", "W"}));
  EXPECT_EQ(h.applets().StartCount(kCurrent.frame), 2);
  ExpectNoLeaks(h);
}

TEST_F(PlatformWalks, DroppingTheSavedRunWhileAModuleRunsLeavesItForTheMainMenu) {
  SetList(h, kCurrent, {"1 1 V ask", "0 1 Z pass"});
  GetTester(h).SetEnabled(false);
  ASSERT_EQ(h.applets().Start(kCurrent.frame, 0, nullptr), SUCCESS);
  h.loop().AdvanceBy(400);
  ASSERT_EQ(Ran(h), std::vector<std::string>{"V"});
  std::optional<ControlInfo> m = ActiveMenu(h, kCurrent.frame);
  ASSERT_TRUE(m.has_value());
  ASSERT_EQ(Items(*m), (std::vector<std::string>{"Pass", "Fail", "Retry"}));
  Place(h, "fs:/mod/fixture_frame/zep.pref", Pref(kCurrent.ext, 0, kCurrent.frame));
  h.applets().Post(kCurrent.frame, EVT_MENU_COMMAND, 3001, 0);
  h.loop().AdvanceBy(5000);
  // The main menu is a menu of its own, not the result softkeys relabelled; the module's run
  // ended with it (Z never runs) and the saved run is gone.
  m = ActiveMenu(h, kCurrent.frame);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->cls, KIVCLSID_MENUCTL);
  EXPECT_EQ(m->title, "ZEP");
  EXPECT_EQ(Items(*m), (std::vector<std::string>{"Tests", "Options", "Results", "Help", "Exit"}));
  for (const ControlInfo& c : ScreenControls(h)) {
    if (c.owner == kCurrent.frame && c.cls == KIVCLSID_SOFTKEYCTL) {
      EXPECT_FALSE(c.active);
    }
  }
  EXPECT_EQ(Ran(h), std::vector<std::string>{"V"});
  EXPECT_FALSE(fs::exists(InFolder(h, kCurrent, "zep.pref")));
  const ModuleLog* log = h.logs().Find("framefix.zep");
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(log->records.back().kind, LogRecord::Kind::kCleanup);
  EXPECT_TRUE(h.applets().IsRunning(kCurrent.frame));
  ExpectNoLeaks(h);
}

// ---- dialogs ----

TEST_F(Dialogs, TheThirdButtonAnswersTwoAfterTheDialogHasClosed) {
  SetList(h, kCurrent, {"3 1 P prompt3"});
  GetTester(h).SetCaseAnswers("P", {TesterAnswer::Index(2), TesterAnswer::Index(0)});
  EXPECT_EQ(RunModule(h, RunRequest{kCurrent.module}).error, "");
  // The callback opened the next question itself: the first dialog was closed when it ran.
  std::vector<std::string> texts;
  for (const TesterQuestion& q : GetTester(h).questions()) texts.push_back(q.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"Which?", "Again?"}));
  EXPECT_EQ(GetTester(h).questions()[0].buttons, (std::vector<std::string>{"Yes", "No", "Maybe"}));
  EXPECT_EQ(DebugContaining(h, "fixture prompt answer 2").size(), 1u);
  EXPECT_EQ(DebugContaining(h, "fixture prompt answer 0").size(), 1u);
  ExpectNoLeaks(h);
}

TEST_F(Dialogs, ASecondPromptWhileOneIsOpenIsAnsweredMinusOne) {
  SetList(h, kCurrent, {"3 1 P prompt2x"});
  EXPECT_EQ(RunModule(h, RunRequest{kCurrent.module}).error, "");
  EXPECT_EQ(DebugContaining(h, "fixture second prompt answer -1").size(), 1u);
  ASSERT_EQ(GetTester(h).questions().size(), 1u);
  EXPECT_EQ(GetTester(h).questions()[0].text, "Go on?");
  EXPECT_EQ(DebugContaining(h, "fixture prompt answer 0").size(), 1u);
  ExpectNoLeaks(h);
}

TEST_F(Dialogs, PromptCloseClosesTheDialogWithoutItsCallback) {
  SetList(h, kCurrent, {"3 1 P prompt"});
  GetTester(h).SetEnabled(false);
  ASSERT_EQ(h.applets().Start(kCurrent.frame, 0, nullptr), SUCCESS);
  h.loop().AdvanceBy(400);
  ASSERT_TRUE(ActiveMenu(h, kCurrent.frame).has_value());
  EXPECT_EQ(Items(*ActiveMenu(h, kCurrent.frame)), (std::vector<std::string>{"Yes", "No"}));
  h.applets().Send(kCurrent.frame, EVT_ZEP_PROMPT_CLOSE, 0, 0);
  h.loop().AdvanceBy(5000);
  EXPECT_FALSE(ActiveMenu(h, kCurrent.frame).has_value());
  EXPECT_TRUE(DebugContaining(h, "fixture prompt answer").empty());
  EXPECT_EQ(DebugContaining(h, "Canceling CB").size(), 1u);
  // A second close with no dialog open does nothing.
  h.applets().Send(kCurrent.frame, EVT_ZEP_PROMPT_CLOSE, 0, 0);
  EXPECT_EQ(DebugContaining(h, "Canceling CB").size(), 1u);
  ExpectNoLeaks(h);
}

// ---- the older builds ----

TEST_F(OlderBuilds, SessionArgumentsAreInvalidOnlyInTheOldestBuild) {
  for (const Fixture* f : {&kCurrent, &kOlder, &kOldest}) {
    Fresh();
    SetList(h, *f, {"0 1 A pass"});
    RunRequest req{f->module};
    req.args = "-ss -ra";
    req.hasArgs = true;
    EXPECT_EQ(RunModule(h, req).error, "");
    EXPECT_EQ(DebugFile(h, *f).find("Invalid Param -ss\n") != std::string::npos, f == &kOldest)
        << f->module;
    // The status line is also in the debug output, whole, for a reader without the screen.
    EXPECT_EQ(DebugContaining(h, "ZEP status: Invalid Param -ss").size(), f == &kOldest ? 1u : 0u)
        << f->module;
    EXPECT_EQ(Ran(h), std::vector<std::string>{"A"}) << f->module;
  }
}

TEST_F(OlderBuilds, TheOldestBuildsLocalOptionsLeadToModeOptionWithBothFirst) {
  SetList(h, kOldest, {"0 1 A pass"});
  StartAtMainMenu(h, kOldest);
  Choose(h, kOldest, "Options");
  Choose(h, kOldest, "Local");
  EXPECT_EQ(Items(*ActiveMenu(h, kOldest.frame)),
            (std::vector<std::string>{"Log Options", "Run Option", "Mode Option"}));
  Choose(h, kOldest, "Mode Option");
  std::optional<ControlInfo> mode = ActiveMenu(h, kOldest.frame);
  EXPECT_EQ(Items(*mode), (std::vector<std::string>{"Both", "Kernel only", "User only"}));
  EXPECT_EQ(Selected(*mode), "Both");
  Choose(h, kOldest, "Kernel only");
  EXPECT_EQ(CfgFile(h, kOldest), Cfg({0, 0, 1, 0, 4, 0}));
  ExpectNoLeaks(h);
}

TEST_F(OlderBuilds, TheOldestBuildsTestObjectHoldsTheExtraComponent) {
  {
    Fresh();
    SetList(h, kOldest, {"0 1 A pass"});
    EXPECT_EQ(RunModule(h, RunRequest{kOldest.module}).error, "");
    EXPECT_EQ(Ran(h), std::vector<std::string>{"A"});
    EXPECT_EQ(DebugContaining(h, "fixture extra given log 1").size(), 1u);
    EXPECT_EQ(DebugContaining(h, "fixture extra released").size(), 1u);
    ExpectNoLeaks(h);
  }
  {
    // Without the component there is no test object.
    Fresh();
    SetList(h, kOldest, {"0 1 A pass"}, "string 4 \"noextra\"\n");
    EXPECT_EQ(RunModule(h, RunRequest{kOldest.module}).error, "");
    EXPECT_TRUE(Ran(h).empty());
    EXPECT_NE(DebugFile(h, kOldest).find("Load failed FrameOldest (0x0f000132)"),
              std::string::npos);
    int diag15 = 0;
    for (const DiagEventRecord& d : h.diagEvents()) diag15 += d.code == 15 && d.cls == kOldest.ext;
    EXPECT_EQ(diag15, 1);
    ExpectNoLeaks(h);
  }
}

TEST_F(OlderBuilds, TheOldestBuildMatchesConfiguredNamesWithCase) {
  struct Case {
    const Fixture* f;
    const char* line;
    bool runs;
  };
  const Case cases[] = {{&kOldest, "frameoldest:*", false},
                        {&kOldest, "FrameOldest:*", true},
                        {&kOlder, "frameold:*", true}};
  for (const Case& c : cases) {
    Fresh();
    SetList(h, *c.f, {"0 1 A pass"});
    Place(h, "fs:/~0x01010001/testconfig.rzx", std::string("string 1000 \"") + c.line + "\"\n");
    Place(h, std::string("fs:/mod/") + c.f->module + "/zep.cfg", Cfg({0, 0, 1, 0, 4, 1}));
    EXPECT_EQ(RunModule(h, RunRequest{c.f->module}).error, "") << c.line;
    EXPECT_EQ(Ran(h).size(), c.runs ? 1u : 0u) << c.line;
  }
}

TEST_F(ModuleEnd, AStartWhoseModuleTableCannotBeMadeEndsWithLoadModulesFailed) {
  // Allocations of a start: module object, applet, module table, the own module's entry.
  for (const Fixture* f : {&kCurrent, &kOlder, &kOldest}) {
    for (int nth : {3, 4}) {
      const std::string what = std::string(f->module) + " allocation " + std::to_string(nth);
      Fresh();
      SetList(h, *f, {"0 1 A pass"});
      h.ledger().FailNthAllocation(f->module, static_cast<uint64_t>(nth));
      ModuleRun run = RunModule(h, RunRequest{f->module});
      EXPECT_EQ(run.error, "") << what;
      const std::string dbg = DebugFile(h, *f);
      EXPECT_EQ(dbg.substr(dbg.size() - std::min<size_t>(dbg.size(), 20)), "Load modules failed\n")
          << what;
      EXPECT_EQ(DebugContaining(h, "ZEP status: Load modules failed").size(), 1u) << what;
      // No module of the registry was listed or run in its place; the start ended with a report.
      EXPECT_TRUE(TestsMenuModules(h, f->frame).empty()) << what;
      EXPECT_TRUE(Ran(h).empty()) << what;
      EXPECT_TRUE(h.logs().All().empty()) << what;
      EXPECT_EQ(EventCount(h, ZEP_CLSID_CONTROLLER, EVT_ZEP_RUN_DONE), 1) << what;
      EXPECT_FALSE(h.applets().IsRunning(f->frame)) << what;
      ExpectNoLeaks(h, what);
    }
  }
}

}  // namespace
}  // namespace pelk
