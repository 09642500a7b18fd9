// Tests of the menu, softkey and static text controls on a screen state without a host.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "ScreenState.h"

namespace pelk {
namespace {

// One call of the postCommand hook, kept so that tests can check who was told what.
struct Command {
  KivClsId owner;
  uint16_t id;
  KivEventParam data;
};

// Runs the controls against a bare ScreenState whose hooks write into vectors. A control holds a
// shared reference to the state, and the hooks capture the fixture, so each test releases its
// controls before it ends.
class ControlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state_ = std::make_shared<ScreenState>(176, 220, 16);
    state_->UseTestFont(true);
    // Has to be in place before a test creates a control, because the constructor reads the owner.
    state_->currentOwner = [] { return KivClsId{0x01020304}; };
    state_->postCommand = [this](KivClsId o, uint16_t id, KivEventParam d) {
      commands_.push_back({o, id, d});
    };
    state_->onMenuActivated.push_back([this](MenuControl& m) { activated_.push_back(&m); });
  }
  // The caller gets the first reference, and releasing it destroys the control.
  IMenu* NewMenu(KivClsId cls = KIVCLSID_MENUCTL) {
    return (new MenuControl(state_, cls))->iface();
  }
  static boolean Key(IMenu* m, uint16_t key) { return IMENU_HandleEvent(m, EVT_KEY, key, 0); }

  std::shared_ptr<ScreenState> state_;
  std::vector<Command> commands_;
  std::vector<MenuControl*> activated_;
};

// Follows the selection from none to the first item, on to the second, where select posts its ID
// and data, and then to the last.
TEST_F(ControlsTest, MenuChoosesWithKeys) {
  IMenu* m = NewMenu();
  IMENU_SetTitle(m, u"ZEP");
  EXPECT_TRUE(IMENU_AddItem(m, 2, u"Tests", 0x1111));
  EXPECT_TRUE(IMENU_AddItem(m, 6, u"Options", 0x2222));
  EXPECT_TRUE(IMENU_AddItem(m, 13, u"Results", 0x3333));
  EXPECT_FALSE(IMENU_AddItem(m, 6, u"Again", 0));
  EXPECT_FALSE(Key(m, KIV_KEY_DOWN)) << "an inactive menu takes no keys";
  IMENU_SetActive(m, TRUE);
  ASSERT_EQ(activated_.size(), 1u);
  // Nothing is selected until the owner or a key selects: the first move selects the first item.
  EXPECT_EQ(state_->Controls().at(0).selection, -1);
  EXPECT_EQ(state_->Controls().at(0).shownSelection, -1);
  EXPECT_TRUE(Key(m, KIV_KEY_DOWN));
  EXPECT_EQ(IMENU_GetSel(m), 2);
  EXPECT_TRUE(Key(m, KIV_KEY_DOWN));
  // Left is a softkey key, so a plain menu declines it and the selection stays on item 6.
  EXPECT_FALSE(Key(m, KIV_KEY_LEFT));
  EXPECT_TRUE(Key(m, KIV_KEY_SELECT));
  ASSERT_EQ(commands_.size(), 1u);
  EXPECT_EQ(commands_[0].owner, 0x01020304u);
  EXPECT_EQ(commands_[0].id, 6);
  EXPECT_EQ(commands_[0].data, 0x2222u);
  EXPECT_EQ(IMENU_GetSel(m), 6);
  // The selection stops at the ends.
  Key(m, KIV_KEY_DOWN);
  Key(m, KIV_KEY_DOWN);
  // From index 1 the first move reaches index 2 and the second is held there.
  EXPECT_EQ(IMENU_GetSel(m), 13);
  IMENU_SetActive(m, TRUE);
  EXPECT_EQ(activated_.size(), 1u) << "activating an active menu is no new activation";
  IMENU_SetActive(m, FALSE);
  IMENU_SetActive(m, TRUE);
  EXPECT_EQ(activated_.size(), 2u);

  ControlInfo info = state_->Controls().at(0);
  EXPECT_EQ(info.title, "ZEP");
  ASSERT_EQ(info.items.size(), 3u);
  EXPECT_EQ(info.items[1].text, "Options");
  EXPECT_EQ(info.selection, 2);
  // A count of 0 means the control is destroyed, and its destructor takes it off the state's list.
  EXPECT_EQ(IMENU_Release(m), 0u);
  EXPECT_TRUE(state_->Controls().empty());
}

// Covers changes made by ID, including unknown IDs, and the difference between DeleteAll, which
// keeps the title, and Reset, which clears it.
TEST_F(ControlsTest, SelectionEditsAndReset) {
  IMenu* m = NewMenu();
  IMENU_AddItem(m, 44, u"Single", 0);
  IMENU_AddItem(m, 45, u"Multi-Session", 0);
  IMENU_SetSel(m, 45);
  EXPECT_EQ(IMENU_GetSel(m), 45);
  IMENU_SetSel(m, 48);  // no such item: nothing is selected
  EXPECT_EQ(state_->Controls()[0].selection, -1);
  IMENU_SetActive(m, TRUE);
  // The key is used although nothing is selected, but no command follows.
  EXPECT_TRUE(Key(m, KIV_KEY_SELECT));
  EXPECT_TRUE(commands_.empty());
  Key(m, KIV_KEY_DOWN);
  EXPECT_EQ(IMENU_GetSel(m), 44);
  EXPECT_TRUE(IMENU_SetItemText(m, 45, u"Multi"));
  EXPECT_FALSE(IMENU_SetItemText(m, 99, u"x"));
  EXPECT_EQ(state_->Controls()[0].items[1].text, "Multi");
  IMENU_SetTitle(m, u"T");
  IMENU_DeleteAll(m);
  EXPECT_EQ(state_->Controls()[0].title, "T");
  EXPECT_TRUE(state_->Controls()[0].items.empty());
  IMENU_AddItem(m, 1, u"a", 0);
  IMENU_Reset(m);
  EXPECT_EQ(state_->Controls()[0].title, "");
  EXPECT_TRUE(state_->Controls()[0].items.empty());
  // 0 stands for no selection, as no item here has that ID.
  EXPECT_EQ(IMENU_GetSel(m), 0);
  IMENU_Release(m);
}

TEST_F(ControlsTest, SoftkeysSitAtTheBottomAndMoveSideways) {
  IMenu* s = NewMenu(KIVCLSID_SOFTKEYCTL);
  KivRect r{};
  IMENU_GetRect(s, &r);
  EXPECT_EQ(r.x, 0);
  EXPECT_EQ(r.dx, 176);
  EXPECT_EQ(r.y + r.dy, 220);
  // The line height of 10 plus 6 pixels, so on a screen 220 high the bar starts at y 204.
  EXPECT_EQ(r.dy, 10 + 6);
  IMenu* m = NewMenu();
  IMENU_GetRect(m, &r);
  EXPECT_EQ(r.dy, 220) << "a menu starts on the whole screen";
  IMENU_Release(m);

  IMENU_AddItem(s, 201, u"Pass", 0);
  IMENU_AddItem(s, 202, u"Fail", 0);
  IMENU_AddItem(s, 207, u"Retry", 0);
  IMENU_SetActive(s, TRUE);
  EXPECT_FALSE(Key(s, KIV_KEY_DOWN));
  EXPECT_TRUE(Key(s, KIV_KEY_RIGHT));  // selects the first button
  EXPECT_TRUE(Key(s, KIV_KEY_RIGHT));
  EXPECT_TRUE(Key(s, KIV_KEY_RIGHT));
  EXPECT_TRUE(Key(s, KIV_KEY_LEFT));
  // The three right moves go to index 0, 1 and 2 and the left move returns to 1, so the button
  // chosen is 202.
  EXPECT_TRUE(Key(s, KIV_KEY_SELECT));
  ASSERT_EQ(commands_.size(), 1u);
  EXPECT_EQ(commands_[0].id, 202);
  // The selected button is drawn highlighted: its cell has non-grey pixels in the middle row.
  KivColor mid = state_->screen().ColorAt(176 / 2 - 10, 220 - 8);
  // The point (78, 212) lies in the middle button, which spans x 58 to 116, and within its
  // highlight, y 206 to 218. It may hit the highlight or a white letter, and neither is the bar's
  // grey.
  EXPECT_NE(mid, MakeColor(208, 208, 208));
  IMENU_Release(s);
}

TEST_F(ControlsTest, PointerSelectsAndChooses) {
  IMenu* m = NewMenu();
  IMENU_AddItem(m, 1, u"one", 11);
  IMENU_AddItem(m, 2, u"two", 22);
  IMENU_SetActive(m, TRUE);
  // No title: rows of 10 + 4 pixels from the top.
  char down[] = "x=00000005,y=00000014,time=00000000,clkcnt=1,";  // (5, 20): row 1
  char upElsewhere[] = "x=00000005,y=00000003,time=00000000,";    // (5, 3): row 0
  // The digits are hexadecimal: y=00000014 is 20, which falls in row 1, y 14 to 27. Pen down
  // already moves the selection there, before anything is chosen.
  EXPECT_TRUE(IMENU_HandleEvent(m, EVT_PEN_DOWN, 0, reinterpret_cast<KivEventParam>(down)));
  EXPECT_EQ(IMENU_GetSel(m), 2);
  // The release is used because the press began on an item, even though it ends on a different
  // one.
  EXPECT_TRUE(IMENU_HandleEvent(m, EVT_PEN_UP, 0, reinterpret_cast<KivEventParam>(upElsewhere)));
  EXPECT_TRUE(commands_.empty()) << "released over another item";
  // Row 1 is still selected, so this press just arms the item and the release on it posts the
  // command.
  IMENU_HandleEvent(m, EVT_PEN_DOWN, 0, reinterpret_cast<KivEventParam>(down));
  IMENU_HandleEvent(m, EVT_PEN_UP, 0, reinterpret_cast<KivEventParam>(down));
  ASSERT_EQ(commands_.size(), 1u);
  EXPECT_EQ(commands_[0].data, 22u);
  char shortText[] = "x=0005";
  // A text too short to hold both coordinates is declined instead of being read as some position.
  EXPECT_FALSE(IMENU_HandleEvent(m, EVT_PEN_DOWN, 0, reinterpret_cast<KivEventParam>(shortText)));
  IMENU_Release(m);
}

// Activation comes after the text is set, so the checks before it see a control that has content
// but has not been drawn.
TEST_F(ControlsTest, StaticTextWrapsScrollsAndResets) {
  IStaticText* t = (new StaticTextControl(state_))->iface();
  KivRect r{0, 0, 64, 30};  // 60 pixels of text: 10 characters of the test face, 3 lines
  ISTATICTEXT_SetRect(t, &r);
  ISTATICTEXT_SetProperties(t, KIV_ST_WRAP);
  EXPECT_EQ(ISTATICTEXT_GetProperties(t), KIV_ST_WRAP);
  ASSERT_TRUE(ISTATICTEXT_SetText(t, u"Title", u"one two three four five six", KIV_FONT_NORMAL,
                                  KIV_FONT_NORMAL));
  ControlInfo info = state_->Controls()[0];
  EXPECT_EQ(info.title, "Title");
  EXPECT_EQ(info.text, "one two three four five six");
  EXPECT_EQ(info.drawSeq, 0u) << "not drawn yet";
  EXPECT_FALSE(ISTATICTEXT_HandleEvent(t, EVT_KEY, KIV_KEY_DOWN, 0)) << "inactive";
  ISTATICTEXT_SetActive(t, TRUE);
  EXPECT_TRUE(ISTATICTEXT_IsActive(t));
  // Lines: "Title", "one two", "three four", "five six": one line below the rectangle.
  EXPECT_FALSE(ISTATICTEXT_HandleEvent(t, EVT_KEY, KIV_KEY_UP, 0));
  // Lines of 10 pixels in a height of 30 show three of the four, so one step down reaches the end,
  // the next is declined and one step up returns to the top.
  EXPECT_TRUE(ISTATICTEXT_HandleEvent(t, EVT_KEY, KIV_KEY_DOWN, 0));
  EXPECT_FALSE(ISTATICTEXT_HandleEvent(t, EVT_KEY, KIV_KEY_DOWN, 0));
  EXPECT_TRUE(ISTATICTEXT_HandleEvent(t, EVT_KEY, KIV_KEY_UP, 0));
  // Something is drawn inside the rectangle and nothing outside it.
  bool inside = false, outside = false;
  // The scan covers 100 by 60 pixels, wider and taller than the 64 by 30 rectangle, so text drawn
  // past the right or bottom edge would show up as ink outside.
  for (int y = 0; y < 60; ++y) {
    for (int x = 0; x < 100; ++x) {
      bool ink = state_->screen().ColorAt(x, y) != MakeColor(255, 255, 255);
      (x < 64 && y < 30 ? inside : outside) |= ink;
    }
  }
  EXPECT_TRUE(inside);
  EXPECT_FALSE(outside);
  ISTATICTEXT_Reset(t);
  info = state_->Controls()[0];
  EXPECT_EQ(info.text, "");
  // Reset clears the stored text without painting, so the shown text still matches the pixels.
  EXPECT_EQ(info.shownText, "one two three four five six") << "still on the screen";
  EXPECT_GT(info.drawSeq, 0u);
  EXPECT_EQ(ISTATICTEXT_Release(t), 0u);
}

}  // namespace
}  // namespace pelk
