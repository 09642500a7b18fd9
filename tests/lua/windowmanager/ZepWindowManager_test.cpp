// zepwindowmanager in the stand-in: the test list built from the script, entries selected by name,
// the configuration from string 1234, creation failures, URL posting, the event hook and the
// output drain.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Applets.h"
#include "Classes.h"
#include "Files.h"
#include "Host.h"
#include "KivEvents.h"
#include "LuaService.h"
#include "Runner.h"
#include "TestHost.h"
#include "ZepExt.h"

namespace pelk {
namespace {

// Runs the module inside a simulated host and judges it from outside, through the report, the
// debug lines, the script's output and the events the host counted. A test creates a CheckedHost,
// places a replacement script or configuration if it needs one, and only then starts the module,
// because both are read while the module is created. RunWm takes the whole path through the
// runner, while Adapter creates the object directly and feeds events to its hook. The closing
// checks come after the run or after the Adapter has gone, when nothing should be left behind.
constexpr KivClsId kFrame = 0x01075ABC;
const char kScript[] = "fs:/~0x0107ab10/0107ab10.lua";
const char kConfig[] = "fs:/mod/zepwindowmanager/zepwindowmanager.rzx";

ModuleReport RunWm(Host& h, const std::string& args = "") {
  RunRequest req{"zepwindowmanager"};
  // With empty args hasArgs keeps its default, so the request carries no argument string at all
  // rather than an empty one.
  if (!args.empty()) {
    req.args = args;
    req.hasArgs = true;
  }
  return HostTest::RunJudged(h, req);
}

// ASSERT_TRUE returns from this helper only. A failed placement marks the test as failed, but the
// caller carries on.
void Place(Host& h, const std::string& path, const std::string& text) {
  ASSERT_TRUE(h.files().Place(path, text, "zepwindowmanager")) << path;
}

bool Debugged(const Host& h, const std::string& s) { return !DebugContaining(h, s).empty(); }

// The result points into r, so the report must outlive it. With duplicate titles the first case
// wins; an unknown title gives nullptr.
const CaseResult* Find(const ModuleReport& r, const std::string& title) {
  for (const ReportedCase& rc : r.cases) {
    const CaseResult& c = rc.c;
    if (c.title == title) return &c;
  }
  return nullptr;
}

// The text of a module's debug line, without its header.
std::string DebugText(const std::string& line) {
  size_t at = line.find("ZepWindowManager.cpp:");
  if (at == std::string::npos) return "";
  // The header ends at the first space after the file name and its line number:
  // "ZepWindowManager.cpp:12 0123" gives "0123". Lines from other sources give an empty string.
  size_t sp = line.find(' ', at);
  return sp == std::string::npos ? "" : line.substr(sp + 1);
}

TEST(WindowManager, AConformantRunListsTheScriptsCasesAndLeaksNoStack) {
  CheckedHost h;
  ModuleReport r = RunWm(h);
  HostTest::ExpectJudged(r, 0);
  // Seven cases: element 9 lies past the gap after element 7.
  ASSERT_EQ(7u, r.cases.size());
  EXPECT_FALSE(Find(r, "NeverListed"));
  for (const auto& [log, c] : HostTest::CasesOf(r))
    EXPECT_EQ(Outcome::kSuccess, c.outcome) << c.title;
  EXPECT_FALSE(Debugged(h, "top leaked"));
  EXPECT_FALSE(Debugged(h, "Top leak!"));
  // The 300-character printed line reaches the debug log whole, in lines of at most 127.
  std::string joined;
  for (const auto& d : h.debugLines()) {
    std::string t = DebugText(d.text);
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
    // Only the long printed line consists purely of digits, which is how its pieces are
    // recognised. Line ends are trimmed first, since a trailing newline would fail this check. At
    // 127 characters a piece, 300 characters need at least three lines.
    if (!t.empty() && t.find_first_not_of("0123456789") == std::string::npos) {
      EXPECT_LE(t.size(), 127u);
      joined += t;
    }
  }
  std::string expected;
  for (int i = 0; i < 30; ++i) expected += "0123456789";
  EXPECT_EQ(expected, joined);
  HostTest::ExpectCleanEnd(h);
  EXPECT_EQ(0, lua::StateOf(h)->runtimes) << "the runtime was released";
}

TEST(WindowManager, SelectingOnlyTheSecondEntryRunsTheSecondLuaCase) {
  CheckedHost h;
  ModuleReport r = RunWm(h, "-rs WindowManager,LuaJudged");
  ASSERT_EQ(1u, r.cases.size());
  EXPECT_EQ("LuaJudged", r.cases[0].c.title);
  EXPECT_FALSE(Debugged(h, "output from the plain case")) << "the first Lua case did not run";
  HostTest::ExpectCleanEnd(h);
}

TEST(WindowManager, WithoutString1234NothingIsConfiguredUntilACreationFindsIt) {
  CheckedHost h;
  Place(h, kConfig, "string 8 \"no configuration here\"\n");
  ModuleReport first = RunWm(h);
  EXPECT_TRUE(first.cases.empty());
  EXPECT_TRUE(Debugged(h, "Lua2ZepAdapter(0x01075ABC):  No 1234 string resource in .mif!"));
  // The first run is finished on the same host before the second starts, so the second creation
  // shows that a failed configuration does not stick.
  FinishAndCollectLeaks(h);
  // The string is there for the next creation, which configures the module.
  std::string good = HostTest::ReadFile(std::string(SOURCE_DIR) + "/zepwindowmanager.rzx");
  Place(h, kConfig, good);
  ModuleReport second = RunWm(h);
  HostTest::ExpectJudged(second, 0);
  EXPECT_EQ(7u, second.cases.size());
  HostTest::ExpectCleanEnd(h);
}

TEST(WindowManager, AScriptThatCannotRunFailsTheCreationWithItsError) {
  struct Row {
    const char* what;
    const char* config;  // "" : the shipped one
    const char* script;  // "" : the shipped one
    const char* debug;
  };
  // The first row changes only the configuration: its 0x0107AB11 leads to the path
  // fs:/~0x0107ab11/0107ab11.lua, where no script lies. The second fails when Lua parses the text,
  // hence the position "0107ab10.lua:1:", and the third only when the parsed script runs.
  const Row rows[] = {
      {"missing script",
       "string 1234 \"WinMgrConfig: 0x0107AB11 Frame applet: 01075ABC             UM:0x00000000 "
       "ModuleName:WindowManager\"\n",
       "", "cannot open fs:/~0x0107ab11/0107ab11.lua"},
      {"broken script", "", "this is not Lua", "0107ab10.lua:1:"},
      {"script error", "", "error('failed while loading')", "failed while loading"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // A fresh host for each row keeps one row's placed files out of the next.
    CheckedHost h;
    if (*row.config) Place(h, kConfig, row.config);
    if (*row.script) Place(h, kScript, row.script);
    ModuleReport r = RunWm(h);
    EXPECT_TRUE(r.cases.empty());
    EXPECT_TRUE(Debugged(h, row.debug));
    HostTest::ExpectCleanEnd(h);
    EXPECT_EQ(0, lua::StateOf(h)->runtimes);
  }
}

TEST(WindowManager, AUrlSchemeOf64CharactersIsNeverLookedUp) {
  CheckedHost h;
  // The lengths sit on either side of the limit, and both schemes get a handler, so only the
  // length can make the second fail. The letters differ because with the same letter the failure
  // line for s64 would also contain s63 and break the last debug check.
  const std::string s63(63, 'a'), s64(64, 'b');
  h.AddMimeHandler(0x01010100, s63, kFrame);
  h.AddMimeHandler(0x01010100, s64, kFrame);
  Place(h, kScript,
        "local got = {}\n"
        "zep.regHandlers({ onPostURL = function(u) got[#got + 1] = u return true end })\n"
        "zep.setTestCaseList({ { name = 'Urls', func = function()\n"
        "  zep.sendURL('" +
            s63 +
            ":x')\n"
            "  zep.sendURL('" +
            s64 +
            ":y')\n"
            "  zep.sendURL('noscheme')\n"
            "  zepLog.logStatus('SUCCESS', 'delivered ' .. #got)\n"
            "end } })\n");
  ModuleReport r = RunWm(h);
  const CaseResult* c = Find(r, "Urls");
  ASSERT_TRUE(c);
  // back() on an empty vector is undefined, so the test must stop here if the case logged nothing.
  ASSERT_FALSE(c->lines.empty());
  // The script counts right after its three sends, so the one accepted URL must have reached
  // onPostURL before sendURL returned.
  EXPECT_NE(std::string::npos, c->lines.back().find("delivered 1"));
  EXPECT_TRUE(Debugged(h, "send failed for this URL: " + s64 + ":y"));
  EXPECT_TRUE(Debugged(h, "send failed for this URL: noscheme"));
  EXPECT_FALSE(Debugged(h, "send failed for this URL: " + s63));
  HostTest::ExpectCleanEnd(h);
}

// The hook of a test object made directly (the frame applet handles the application events
// itself before its test object sees them).
struct Adapter {
  explicit Adapter(Host& host) : h(host) {
    // ASSERT macros cannot be used in a constructor, so a failed creation leaves obj null and each
    // test asserts a.obj before sending events.
    EXPECT_EQ(0, h.classes().Create(0x0107AB10, reinterpret_cast<void**>(&obj)));
  }
  ~Adapter() {
    if (!obj) return;
    // Free needs a live object, so it comes before the reference is released.
    IZEPEXT_Free(obj);
    IZEPEXT_Release(obj);
  }
  boolean Event(KivEvent evt, uint16_t wp = 0, KivEventParam dwp = 0) {
    return obj->pfnEvent(obj, evt, wp, dwp);
  }
  Host& h;
  ZepExtObject* obj = nullptr;
};

TEST(WindowManager, TheEventHookCallsTheScriptsHandlers) {
  CheckedHost h;
  Place(h, kScript,
        "zep.regHandlers({\n"
        "  onAppEvent = function(e, arg)\n"
        "    print('app event ' .. e .. ' ' .. tostring(arg))\n"
        "    if e == 1 then return 'background' end\n"
        "    if e == 3 then return true end\n"
        "  end,\n"
        "  onKey = function(k) print('key ' .. k) return k == 0xE035 end,\n"
        "  onPostURL = function(u) error('no URLs here') end })\n"
        "zep.setTestCaseList({})\n");
  {
    // The inner scope destroys the Adapter before the runtime count is read; while the object
    // lives, its Lua runtime does too.
    Adapter a(h);
    ASSERT_TRUE(a.obj);
    boolean mayClose = TRUE;
    // The event carries a pointer to mayClose. It starts as TRUE, so the FALSE afterwards can only
    // come from the hook acting on the script's answer.
    EXPECT_TRUE(a.Event(EVT_APP_STOP, 0, reinterpret_cast<KivEventParam>(&mayClose)));
    EXPECT_FALSE(mayClose) << "\"background\" keeps the applet";
    EXPECT_TRUE(a.Event(EVT_APP_SUSPEND));  // application events are handled whatever it answers
    EXPECT_TRUE(a.Event(EVT_APP_RESUME));
    EXPECT_FALSE(a.Event(0x14));  // the window start is handled only when the handler says so
    KivAppStart start{.error = 0, .clsApp = kFrame, .pszArgs = "the arguments"};
    EXPECT_TRUE(a.Event(EVT_APP_START, 0, reinterpret_cast<KivEventParam>(&start)));
    // 0xE035 is 57397 and 0x31 is 49, the numbers expected in the output below. The script answers
    // true for the first only, and the hook passes that answer on.
    EXPECT_TRUE(a.Event(EVT_KEY, 0xE035));
    EXPECT_FALSE(a.Event(EVT_KEY, 0x31));
    EXPECT_FALSE(a.Event(0x7777));
    // A failing handler: its error is logged and its text taken off the stack.
    EXPECT_FALSE(a.Event(EVT_APP_POST_URL, 0, reinterpret_cast<KivEventParam>("zeptest:x")));
    EXPECT_TRUE(Debugged(h, "no URLs here"));
    h.loop().RunUntilIdle();
  }
  const std::string out = lua::StateOf(h)->output;
  for (const char* s : {"app event 1 nil", "app event 2 nil", "app event 3 nil", "app event 20 nil",
                        "app event 0 the arguments", "key 57397", "key 49"}) {
    EXPECT_NE(std::string::npos, out.find(s)) << s << "\n" << out;
  }
  // Each application event and the window start sent the close request to the controller.
  EXPECT_EQ(5, HostTest::EventCount(h, 0x01010001, 0x700B));
  EXPECT_EQ(0, lua::StateOf(h)->runtimes);
  HostTest::ExpectCleanEnd(h);
}

TEST(WindowManager, WithoutAHandlerTableTheHookHandlesNothing) {
  CheckedHost h;
  Place(h, kScript, "zep.setTestCaseList({})\n");
  {
    Adapter a(h);
    ASSERT_TRUE(a.obj);
    // Both events were handled in the previous test, so the missing regHandlers call is what makes
    // the difference.
    EXPECT_FALSE(a.Event(EVT_APP_SUSPEND));
    EXPECT_FALSE(a.Event(EVT_KEY, 0xE035));
  }
  EXPECT_EQ(0, HostTest::EventCount(h, 0x01010001, 0x700B));
  HostTest::ExpectCleanEnd(h);
}

}  // namespace
}  // namespace pelk
