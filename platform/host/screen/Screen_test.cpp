// Tests of the screen services inside a host: controls created through the shell deliver their
// commands to the applet that made them, input arrives at its virtual time, the tester answers
// softkey questions, and the recorder writes readable PNG files.
#include "Screen.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "Applets.h"
#include "Host.h"
#include "LogComponent.h"
#include "Png.h"
#include "Scenario.h"
#include "TestHost.h"

namespace pelk {
namespace {

// Runs a whole host under virtual time with a scripted applet in it. A test sets configure_ and
// then calls StartApp, which has the host build the applet; its start event runs onStart, where
// most tests create their controls. Injected input, scripted input or the tester then drives the
// loop, and menu commands come back through HandleEvent. The tests compare these commands with the
// host's event record, the tester's questions, the saved images or the live controls. The fixture
// owns the references to menus and texts made through its helpers, so the raw pointers in the
// tests are borrowed.
constexpr KivClsId kApp = 0x0F00A001;

// A host applet whose start and key handling a test scripts; it records what it receives.
class ScriptedApplet : public HostApplet {
 public:
  // Runs inside the applet's start event, so controls made here belong to the applet and their
  // commands come back to it.
  std::function<void()> onStart;
  std::function<void(uint16_t id, KivEventParam data)> onCommand;
  // Borrowed, not counted: the control must live for as long as key or pen events can still reach
  // the applet.
  IMenu* keysTo = nullptr;  // keys and pointer events go to this control
  std::vector<std::pair<uint16_t, KivEventParam>> commands;

  bool HandleEvent(KivEvent evt, uint16_t wp, KivEventParam dwp) override {
    if (evt == EVT_APP_START) {
      if (onStart) onStart();
      return true;
    }
    if (evt == EVT_MENU_COMMAND) {
      // Recorded before the callback runs, so the list already holds this command when onCommand
      // opens the next dialog.
      commands.emplace_back(wp, dwp);
      if (onCommand) onCommand(wp, dwp);
      return true;
    }
    // Only EVT_KEY is passed on. The EVT_KEY_PRESS and EVT_KEY_RELEASE around it fall through to
    // false, so one key stroke reaches the control once.
    if (keysTo && (evt == EVT_KEY || evt == EVT_PEN_DOWN || evt == EVT_PEN_UP)) {
      return IMENU_HandleEvent(keysTo, evt, wp, dwp) != 0;
    }
    return false;
  }
};

class ScreenHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_ = std::make_unique<CheckedHost>(TestOptions());
    // The factory reads configure_ when the host builds the applet, not here. A test can therefore
    // set it after SetUp, as long as it does so before StartApp.
    host_->applets().AddHostApplet(kApp, [this] {
      auto a = std::make_unique<ScriptedApplet>();
      // The host takes ownership of the applet with the return below; app_ only observes it and is
      // valid while the host keeps it.
      app_ = a.get();
      // The script is installed before the applet is handed over, so onStart is in place when the
      // start event arrives.
      if (configure_) configure_(*a);
      return a;
    });
  }
  void TearDown() override {
    // The references go back while the host still exists. From here on keysTo may point at a
    // control that is gone, so no key or pen event may follow.
    for (IMenu* m : menus_) IMENU_Release(m);
    for (IStaticText* t : texts_) ISTATICTEXT_Release(t);
    host_.reset();
  }
  void StartApp() {
    ASSERT_EQ(host_->applets().Start(kApp, 0, nullptr), SUCCESS);
    // Start only requests the applet; the loop delivers the start. When this returns, onStart has
    // run and the pointers it filled can be used.
    host_->loop().RunUntilIdle();
    ASSERT_NE(app_, nullptr);
  }
  IMenu* NewMenu(KivClsId cls) {
    IMenu* m = nullptr;
    EXPECT_EQ(ISHELL_CreateInstance(host_->shell(), cls, &m), SUCCESS);
    // TearDown releases what is listed here, so a test must not release the menu itself.
    menus_.push_back(m);
    return m;
  }
  IStaticText* NewText() {
    IStaticText* t = nullptr;
    EXPECT_EQ(ISHELL_CreateInstance(host_->shell(), KIVCLSID_STATIC, &t), SUCCESS);
    texts_.push_back(t);
    return t;
  }
  // Opens a dialog the way the framework does: text in a static text, buttons in softkeys.
  void ShowDialog(IStaticText* text, IMenu* keys, const char16_t* title, const char16_t* body,
                  std::vector<const char16_t*> buttons) {
    ISTATICTEXT_Reset(text);
    ISTATICTEXT_SetText(text, title, body, KIV_FONT_NORMAL, KIV_FONT_NORMAL);
    ISTATICTEXT_Redraw(text);
    IMENU_DeleteAll(keys);
    for (size_t i = 0; i < buttons.size(); ++i) {
      // The item's ID is the button's index, so the command a dialog sends back is the index of
      // the chosen button: "Maybe" in Yes, No, Maybe arrives as 2.
      IMENU_AddItem(keys, static_cast<uint16_t>(i), buttons[i], 0);
    }
    // Activation is what the tester reacts to. It comes after the text is drawn and the buttons
    // are added, so the question is complete by then.
    IMENU_SetActive(keys, TRUE);
    IMENU_Redraw(keys);
  }

  std::unique_ptr<CheckedHost> host_;
  ScriptedApplet* app_ = nullptr;
  std::function<void(ScriptedApplet&)> configure_;
  std::vector<IMenu*> menus_;
  std::vector<IStaticText*> texts_;
};

TEST_F(ScreenHostTest, MenuCommandReachesTheApplet) {
  IMenu* menu = nullptr;
  configure_ = [&](ScriptedApplet& a) {
    a.onStart = [&] {
      menu = NewMenu(KIVCLSID_MENUCTL);
      IMENU_SetTitle(menu, u"ZEP");
      IMENU_AddItem(menu, 2, u"Tests", 0x20);
      IMENU_AddItem(menu, 6, u"Options", 0x60);
      IMENU_AddItem(menu, 13, u"Results", 0xD0);
      IMENU_SetActive(menu, TRUE);
      a.keysTo = menu;
    };
  };
  StartApp();
  InjectKey(*host_, KIV_KEY_DOWN, 90);  // selects the first item
  InjectKey(*host_, KIV_KEY_DOWN, 100);
  InjectKey(*host_, KIV_KEY_SELECT, 200);
  // At 150 both DOWN keys have arrived, moving the selection from none to index 0 and then to
  // index 1, but SELECT at 200 has not. The next 100 ms pass it and choose "Options", whose ID is
  // 6 and data 0x60.
  host_->loop().AdvanceBy(150);
  EXPECT_TRUE(app_->commands.empty());
  host_->loop().AdvanceBy(100);
  ASSERT_EQ(app_->commands.size(), 1u);
  EXPECT_EQ(app_->commands[0].first, 6);
  EXPECT_EQ(app_->commands[0].second, 0x60u);
  auto controls = ScreenControls(*host_);
  ASSERT_EQ(controls.size(), 1u);
  EXPECT_EQ(controls[0].owner, kApp);
  // This is an index into the items, not an ID: item 6 stands at index 1.
  EXPECT_EQ(controls[0].selection, 1);

  IMenu* soft = NewMenu(KIVCLSID_SOFTKEYCTL);
  KivRect r{};
  IMENU_GetRect(soft, &r);
  EXPECT_EQ(r.x, 0);
  EXPECT_EQ(r.dx, host_->device().screenWidth);
  // The default softkey area spans the full width and ends exactly at the bottom edge. On a screen
  // 220 high, its height must lie between 1 and 54.
  EXPECT_EQ(r.y + r.dy, host_->device().screenHeight);
  EXPECT_GT(r.dy, 0);
  EXPECT_LT(r.dy, host_->device().screenHeight / 4);
}

TEST_F(ScreenHostTest, InputArrivesAtItsVirtualTime) {
  StartApp();
  uint64_t t0 = host_->loop().Now();
  // The later event is injected first on purpose: delivery must follow the times given, not the
  // order of the calls. The times are absolute, hence the base t0.
  InjectPointer(*host_, EVT_PEN_DOWN, 30, 40, t0 + 500);
  InjectKey(*host_, KIV_KEY_CLR, t0 + 300);
  host_->loop().AdvanceBy(1000);
  std::vector<AppletEvent> got;
  for (const AppletEvent& e : host_->applets().EventsTo(kApp)) {
    if (e.evt != EVT_APP_START) got.push_back(e);
  }
  // One injected key becomes three events, press, key and release, and the pointer adds the
  // fourth.
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].evt, EVT_KEY_PRESS);
  EXPECT_EQ(got[1].evt, EVT_KEY);
  EXPECT_EQ(got[1].wp, KIV_KEY_CLR);
  EXPECT_EQ(got[1].timeMs, t0 + 300);
  EXPECT_EQ(got[2].evt, EVT_KEY_RELEASE);
  EXPECT_EQ(got[3].evt, EVT_PEN_DOWN);
  EXPECT_EQ(got[3].timeMs, t0 + 500);
  std::string text = PointerText(30, 40, static_cast<uint32_t>(t0 + 500));
  // For a pointer event wp carries the length of its text, without the terminator.
  EXPECT_EQ(got[3].wp, text.size());
  // "x=0000001E," and "y=00000028," take 11 characters each and "time=" 5, so the time's eight
  // digits start at 27 and the comma ends the prefix at 36. 30 is 1E and 40 is 28 in hex. The
  // digits are copied from the text, so this pins the layout and the coordinates.
  EXPECT_EQ(text.substr(0, 36), "x=0000001E,y=00000028,time=" + std::string(text, 27, 8) + ",");
  int x = 0, y = 0;
  ASSERT_TRUE(ParsePointerText(text.c_str(), &x, &y));
  EXPECT_EQ(x, 30);
  EXPECT_EQ(y, 40);
}

TEST(InputScript, ParsesStepsAndReportsErrors) {
  std::vector<InputStep> steps;
  std::string err;
  ASSERT_TRUE(
      ParseInputScript("# run\n100 key DOWN\n+50 key select\n300 tap 10 20\n+5 move 1 2\n"
                       "400 key 0xE030 # clear\n",
                       &steps, &err))
      << err;
  // Five lines give six steps because a tap is a pen down and a pen up. A "+" counts from the step
  // before: 100 + 50 is 150, and 300 + 5 is 305. Key names may be in lower case, and a hex code
  // works in place of a name.
  ASSERT_EQ(steps.size(), 6u);
  EXPECT_EQ(steps[0].key, KIV_KEY_DOWN);
  EXPECT_EQ(steps[1].atMs, 150u);
  EXPECT_EQ(steps[1].key, KIV_KEY_SELECT);
  EXPECT_TRUE(steps[2].pointer);
  EXPECT_EQ(steps[2].evt, EVT_PEN_DOWN);
  EXPECT_EQ(steps[3].evt, EVT_PEN_UP);
  EXPECT_EQ(steps[4].atMs, 305u);
  EXPECT_EQ(steps[4].evt, EVT_PEN_MOVE);
  EXPECT_EQ(steps[5].key, KIV_KEY_CLR);
  ASSERT_TRUE(ParseInputScript("10 command 3001\n", &steps, &err)) << err;
  EXPECT_TRUE(steps.back().command);
  EXPECT_EQ(steps.back().key, 3001);
  // One case for each kind of mistake: bad time, unknown key, missing coordinate, unknown step,
  // extra word, missing ID, and an ID above the 65535 that 16 bits hold.
  for (const char* bad : {"x key UP", "10 key NOPE", "10 tap 1", "10 jump", "10 key UP UP",
                          "10 command", "10 command 70000"}) {
    steps.clear();
    EXPECT_FALSE(ParseInputScript(bad, &steps, &err)) << bad;
    EXPECT_NE(err.find("line 1"), std::string::npos) << err;
  }
}

TEST_F(ScreenHostTest, TesterAnswersDialogsByLabelAndByIndex) {
  IStaticText* text = nullptr;
  IMenu* keys = nullptr;
  std::string currentCase = "Case A";
  std::vector<int> answers;
  configure_ = [&](ScriptedApplet& a) {
    a.onStart = [&] {
      text = NewText();
      keys = NewMenu(KIVCLSID_SOFTKEYCTL);
      a.keysTo = keys;
      ShowDialog(text, keys, u"Question", u"Which one?", {u"Yes", u"No", u"Maybe"});
    };
    a.onCommand = [&](uint16_t id, KivEventParam) {
      answers.push_back(id);
      // Closing the dialog first makes the next one a new activation, and the tester answers each
      // activation once.
      IMENU_SetActive(keys, FALSE);
      if (answers.size() == 1) {
        // The name changes before the dialog opens, so the new question is filed under the new
        // case.
        currentCase = "Case B";
        ShowDialog(text, keys, nullptr, u"Again?", {u"Yes", u"No", u"Maybe"});
      } else if (answers.size() == 2) {
        currentCase = "Case C";
        ShowDialog(text, keys, nullptr, u"Looks right?", {u"Pass", u"Fail", u"Retry"});
      } else if (answers.size() == 3) {
        currentCase = "Case D";
        ShowDialog(text, keys, nullptr, u"Go on?", {u"Continue", u"Exit"});
      }
    };
  };
  Tester& tester = GetTester(*host_);
  tester.SetCaseNameSource([&] { return currentCase; });
  // The answers must be set before StartApp, because the first dialog already opens in onStart.
  tester.SetCaseAnswers("Case A", {TesterAnswer::Label("Maybe")});
  tester.SetCaseAnswers("Case B", {TesterAnswer::Index(1)});
  StartApp();
  host_->loop().RunUntilIdle();

  // Case A asks for "Maybe", index 2; Case B for index 1; C and D have no answers and take "Pass"
  // and "Continue", both index 0. The fourth command opens no dialog, which ends the chain.
  EXPECT_EQ(answers, (std::vector<int>{2, 1, 0, 0}));
  const auto& q = tester.questions();
  ASSERT_EQ(q.size(), 4u);
  EXPECT_EQ(q[0].caseName, "Case A");
  EXPECT_EQ(q[0].title, "Question");
  EXPECT_EQ(q[0].text, "Which one?");
  EXPECT_EQ(q[0].buttons, (std::vector<std::string>{"Yes", "No", "Maybe"}));
  EXPECT_EQ(q[0].label, "Maybe");
  EXPECT_TRUE(q[0].overridden);
  EXPECT_FALSE(q[0].judgement);
  EXPECT_EQ(q[1].caseName, "Case B");
  EXPECT_EQ(q[1].answer, 1);
  EXPECT_EQ(q[1].label, "No");
  EXPECT_EQ(q[1].text, "Again?");
  // Without an answer for the case: a judgement passes, a prompt takes its first button.
  EXPECT_TRUE(q[2].judgement);
  EXPECT_EQ(q[2].label, "Pass");
  EXPECT_FALSE(q[2].overridden);
  EXPECT_EQ(q[3].label, "Continue");
}

TEST_F(ScreenHostTest, TesterFindsTheCaseNameOnScreenAndCanBeTurnedOff) {
  IMenu* keys = nullptr;
  configure_ = [&](ScriptedApplet& a) {
    a.onStart = [&] {
      IStaticText* header = NewText();  // like the run display's first header line
      KivRect top{0, 0, 176, 22};
      ISTATICTEXT_SetRect(header, &top);
      ISTATICTEXT_SetText(header, u"zepnetmgr", u"DNS lookup.3", KIV_FONT_NORMAL, KIV_FONT_NORMAL);
      ISTATICTEXT_Redraw(header);
      ISTATICTEXT_Reset(header);  // as the run display does: the text stays on the screen
      IStaticText* area = NewText();
      KivRect mid{0, 40, 176, 100};
      ISTATICTEXT_SetRect(area, &mid);
      ISTATICTEXT_SetText(area, nullptr, u"Did you hear it?", KIV_FONT_NORMAL, KIV_FONT_NORMAL);
      ISTATICTEXT_Redraw(area);
      IStaticText* unseen = NewText();  // set but never drawn: not part of the question
      ISTATICTEXT_SetText(unseen, nullptr, u"hidden", KIV_FONT_NORMAL, KIV_FONT_NORMAL);
      keys = NewMenu(KIVCLSID_SOFTKEYCTL);
      a.keysTo = keys;
      // These IDs differ from the button positions, so the test can tell an answer by index from
      // one by ID.
      IMENU_AddItem(keys, 201, u"Pass", 0);
      IMENU_AddItem(keys, 202, u"Fail", 0);
      IMENU_AddItem(keys, 207, u"Retry", 0);
    };
  };
  Tester& tester = GetTester(*host_);
  // The answers are stored under "DNS lookup" yet serve the header's "DNS lookup.3". They are used
  // up in turn, one per question, and "fail" finds the button "Fail" whatever its case.
  tester.SetCaseAnswers("DNS lookup", {TesterAnswer::Label("Retry"), TesterAnswer::Label("fail")});
  StartApp();
  IMENU_SetActive(keys, TRUE);
  host_->loop().RunUntilIdle();
  // Going inactive and active again counts as a new question, which takes the second answer.
  IMENU_SetActive(keys, FALSE);
  IMENU_SetActive(keys, TRUE);
  host_->loop().RunUntilIdle();
  IMENU_SetActive(keys, FALSE);
  // A case the log component has open names the question instead; once it ended, it does not.
  ModuleLog& log = host_->logs().Open("x.zep", "X", false);
  LogRecord rec{};
  rec.kind = LogRecord::Kind::kCase;
  rec.code = 4;
  rec.text = "Ring tone";
  host_->logs().Append(log, rec);
  tester.SetCaseAnswers("Ring tone", {TesterAnswer::Index(2)});
  IMENU_SetActive(keys, TRUE);
  host_->loop().RunUntilIdle();
  IMENU_SetActive(keys, FALSE);
  rec.kind = LogRecord::Kind::kEnd;
  host_->logs().Append(log, rec);
  tester.SetEnabled(false);
  IMENU_SetActive(keys, TRUE);
  host_->loop().RunUntilIdle();

  // Four activations but three commands, as the last came with the tester off. "Retry" gives 207,
  // "fail" 202, and index 2 the third button, 207 again.
  ASSERT_EQ(app_->commands.size(), 3u);
  EXPECT_EQ(app_->commands[0].first, 207);
  EXPECT_EQ(app_->commands[1].first, 202);
  EXPECT_EQ(app_->commands[2].first, 207);
  ASSERT_EQ(tester.questions().size(), 3u);
  EXPECT_EQ(tester.questions()[0].caseName, "DNS lookup.3");
  EXPECT_EQ(tester.questions()[0].text, "Did you hear it?");
  EXPECT_TRUE(tester.questions()[1].overridden);
  EXPECT_EQ(tester.questions()[2].caseName, "Ring tone");
  EXPECT_TRUE(tester.questions()[2].overridden);
}

TEST_F(ScreenHostTest, RecorderWritesReadablePngsOfChangedScreens) {
  // The test font has fixed metrics, so the pixel positions checked below can be worked out by
  // hand.
  UseTestFont(*host_, true);
  std::filesystem::path dir = host_->options().outDir / "screens";
  // Recording starts before the applet does, so that the menu's first drawing is caught.
  StartScreenRecording(*host_, dir.string());
  IMenu* menu = nullptr;
  configure_ = [&](ScriptedApplet& a) {
    a.onStart = [&] {
      menu = NewMenu(KIVCLSID_MENUCTL);
      IMENU_SetTitle(menu, u"ZEP");
      IMENU_AddItem(menu, 2, u"Tests", 0);
      IMENU_AddItem(menu, 6, u"Options", 0);
      IMENU_SetActive(menu, TRUE);
    };
  };
  StartApp();
  host_->loop().RunUntilIdle();
  EXPECT_EQ(RecordScreen(*host_, "done"), "") << "nothing changed since the menu was saved";
  auto files = RecordedScreens(*host_);
  ASSERT_EQ(files.size(), 1u);
  // Named by the virtual time it was seen at, then its place among the saved screens.
  EXPECT_EQ(std::filesystem::path(files[0]).filename(), "000000000-0001-menu.png");

  int w = 0, h = 0;
  std::vector<uint8_t> rgb;
  ASSERT_TRUE(ReadPngRgb(files[0], &w, &h, &rgb));
  ASSERT_EQ(w, 176);
  ASSERT_EQ(h, 220);
  // Rows: title 10 + 4, then items of 10 + 4. The "Options" item (unselected, black on white)
  // has dark text pixels from x 4 for 7 cells of 6 pixels.
  int dark = 0;
  // The title takes rows 0 to 13, "Tests" 14 to 27 and "Options" 28 to 41.
  for (int y = 28; y < 42; ++y) {
    for (int x = 0; x < 60; ++x) {
      const uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      if (p[0] < 64 && p[1] < 64 && p[2] < 64) ++dark;
    }
  }
  EXPECT_GT(dark, 7 * 10);
  // The text ends at x 4 + 7 * 6 = 46, so column 170 in the middle of the row must still be white
  // background.
  const uint8_t* right = &rgb[(static_cast<size_t>(35) * w + 170) * 3];
  EXPECT_EQ(right[0], 255) << "nothing drawn right of the text";

  ASSERT_TRUE(SaveScreenPng(*host_, (dir / "now.png").string()));
  std::vector<uint8_t> again;
  ASSERT_TRUE(ReadPngRgb((dir / "now.png").string(), &w, &h, &again));
  // Saving on demand works even when nothing has changed, and gives the same pixels as the
  // recorded file.
  EXPECT_EQ(again, rgb);
  IMENU_SetActive(menu, FALSE);
  IDisplay* d = nullptr;
  ASSERT_EQ(ISHELL_CreateInstance(host_->shell(), KIVCLSID_DISPLAY, &d), SUCCESS);
  // The fill alters the screen, so the call that returned an empty name before now saves a second
  // image.
  IDISPLAY_DrawRect(d, nullptr, 0, 0, KIV_DRAWRECT_FILL);
  IDISPLAY_Release(d);
  std::string done = RecordScreen(*host_, "done");
  EXPECT_EQ(std::filesystem::path(done).filename(), "000000000-0002-done.png");
}

// A screen size no bitmap record can hold (a scenario's 65535 x 65535) gives an empty screen:
// drawing on it is clipped away and a bitmap of its size is refused with ENOMEMORY.
TEST_F(ScreenHostTest, AScreenTooLargeForABitmapIsEmptyAndRefusesCompatibleBitmaps) {
  // The size changes before the first display is created, which is when the screen must follow the
  // device.
  host_->device().screenWidth = 65535;
  host_->device().screenHeight = 65535;
  IDisplay* d = nullptr;
  ASSERT_EQ(ISHELL_CreateInstance(host_->shell(), KIVCLSID_DISPLAY, &d), SUCCESS);
  KivRect all{0, 0, 32767, 32767};
  IDISPLAY_DrawRect(d, &all, 0, 0, KIV_DRAWRECT_FILL);
  IBmp* dest = nullptr;
  ASSERT_EQ(IDISPLAY_GetDestination(d, &dest), SUCCESS);
  // Starts out non-null so that the check below proves the failed call cleared it.
  IBmp* big = dest;
  EXPECT_EQ(IBMP_CreateCompatible(dest, &big, 65535, 65535), ENOMEMORY);
  EXPECT_EQ(big, nullptr);
  KivBitmapInfo info{};
  ASSERT_EQ(IBMP_GetInfo(dest, &info, sizeof info), SUCCESS);
  EXPECT_EQ(info.cx, 0u);
  IBMP_Release(dest);
  IDISPLAY_Release(d);
  EXPECT_EQ(GetScreenState(*host_)->width(), 0);
}

TEST_F(ScreenHostTest, SystemFontClassesGiveFonts) {
  for (KivClsId cls : {KIVCLSID_FONTSYSNORMAL, KIVCLSID_FONTSYSBOLD, KIVCLSID_FONTSYSLARGE}) {
    IFont* f = nullptr;
    ASSERT_EQ(ISHELL_CreateInstance(host_->shell(), cls, &f), SUCCESS) << std::hex << cls;
    KivFontInfo info{};
    ASSERT_EQ(IFONT_GetInfo(f, &info, sizeof info), SUCCESS);
    EXPECT_GT(info.nAscent, 0);
    int fits = 0, width = 0;
    // A single space must fit in 999 pixels and still have a width of its own, though it draws
    // nothing visible.
    ASSERT_EQ(IFONT_MeasureText(f, u" ", 1, 999, &fits, &width), SUCCESS);
    EXPECT_EQ(fits, 1);
    EXPECT_GT(width, 0);
    // A count of 0 shows that the caller held the only reference to the font object.
    EXPECT_EQ(IFONT_Release(f), 0u);
  }
}

TEST_F(ScreenHostTest, ScenarioSectionsSetTesterInputAndFont) {
  HostTest::ApplyScenarioText(*host_, R"([tester]
prompt = "Exit"
delay = 50
case = [{ name = "Ring tone", answer = [2, "no"] }]
[input]
script = """
100 key DOWN
+50 tap 10 20
"""
[screen]
test_font = true
)");
  EXPECT_EQ(GetScreenState(*host_)->LineHeight(KIV_FONT_NORMAL), 10);

  IStaticText* text = nullptr;
  IMenu* keys = nullptr;
  configure_ = [&](ScriptedApplet& a) {
    a.onStart = [&] {
      text = NewText();
      keys = NewMenu(KIVCLSID_SOFTKEYCTL);
      ShowDialog(text, keys, nullptr, u"Stop?", {u"Continue", u"Exit"});
      // The tester answers with real key events, so they must be routed to the softkeys to have an
      // effect.
      a.keysTo = keys;
    };
  };
  StartApp();
  const uint64_t asked = host_->loop().Now();
  host_->loop().AdvanceBy(200);
  std::vector<std::pair<uint64_t, KivEvent>> got;
  for (const AppletEvent& e : host_->applets().EventsTo(kApp)) {
    if (e.evt == EVT_KEY || e.evt == EVT_PEN_DOWN || e.evt == EVT_PEN_UP) {
      got.emplace_back(e.timeMs, e.evt);
    }
  }
  // The tester's answer after 50 ms (right onto the first button, which nothing selects yet,
  // right, select), the script's key at 100, its tap at 150.
  const std::vector<std::pair<uint64_t, KivEvent>> want = {
      {asked + 50, EVT_KEY}, {asked + 50, EVT_KEY}, {asked + 50, EVT_KEY},
      {100, EVT_KEY},        {150, EVT_PEN_DOWN},   {150, EVT_PEN_UP}};
  EXPECT_EQ(got, want);
  // "Stop?" is a prompt, so the configured "Exit" is chosen, at index 1. The script's DOWN and its
  // tap at 10, 20 reach the same softkeys but choose nothing.
  ASSERT_EQ(app_->commands.size(), 1u);
  EXPECT_EQ(app_->commands[0].first, 1) << "the prompt answer \"Exit\"";

  const std::filesystem::path dir = host_->options().outDir;
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // Load reads it.
  std::ofstream(dir / "bad.toml") << "[tester]\njudgement = 1.5\ncolour = 1\n"
                                     "case = [{ answer = 1 }]\n[input]\nscript = \"10 jump\"\n";
  Scenario bad;
  ScenarioErrors badErrors;
  EXPECT_FALSE(bad.Load(dir / "bad.toml", badErrors));
  std::string all;
  for (const std::string& e : badErrors.list()) all += e + "\n";
  // Load goes on after an error, so one run reports the mistakes of several sections; the wrong
  // value is reported with its line, 2.
  EXPECT_NE(all.find("bad.toml:2: key 'judgement'"), std::string::npos) << all;
  EXPECT_NE(all.find("unknown key 'colour'"), std::string::npos) << all;
  EXPECT_NE(all.find("needs a 'name'"), std::string::npos) << all;
  EXPECT_NE(all.find("unknown step 'jump'"), std::string::npos) << all;
}

}  // namespace
}  // namespace pelk
