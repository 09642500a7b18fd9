// The window manager fake on its own: the stacking of windows, what a released manager lets go,
// and what other fakes reach through it.
#include "WmService.h"

#include <gtest/gtest.h>

#include "Classes.h"
#include "Host.h"
#include "KivError.h"
#include "KivEvents.h"
#include "KivFormWidgets.h"
#include "KivWindowMgr.h"
#include "TestHost.h"

namespace pelk {
namespace {

// Checks the window manager fake with plain static widgets as windows. The first test follows the
// stacking order through adding, bringing back and removing windows; the second releases a manager
// while an event is still queued. Events wait until the loop runs, whereas list changes show at
// once. A widget is held by the test and, while it is a window, by the manager.
class WmTest : public ::testing::Test {
 protected:
  IWidget* Widget() {
    IWidget* w = nullptr;
    EXPECT_EQ(h.classes().Create(KIVCLSID_STATICWIDGET, reinterpret_cast<void**>(&w)), SUCCESS);
    return w;
  }
  IWindowMgr* Manager() {
    IWindowMgr* m = nullptr;
    EXPECT_EQ(h.classes().Create(KIVCLSID_WindowMgr, reinterpret_cast<void**>(&m)), SUCCESS);
    return m;
  }
  IWidget* Top(IWindowMgr* m) {
    IWidget* top = nullptr;
    if (IWindowMgr_GetTopWindow(m, &top) != SUCCESS) return nullptr;
    IWIDGET_Release(top);  // the windows still hold theirs
    return top;
  }
  CheckedHost h;
};

TEST_F(WmTest, BringingAWindowBackPutsItOnTopForEveryoneAsking) {
  IWindowMgr* m = Manager();
  IWidget* a = Widget();
  IWidget* b = Widget();
  ASSERT_EQ(IWindowMgr_AddWindow(m, a, nullptr, 0, nullptr), SUCCESS);
  ASSERT_EQ(IWindowMgr_AddWindow(m, b, nullptr, 0, nullptr), SUCCESS);
  h.loop().RunUntilIdle();
  EXPECT_EQ(Top(m), b);
  KivWinProp back = {KIV_WINPROP_ACTIVATE, nullptr, 0};
  ASSERT_EQ(IWindowMgr_SetWindowProps(m, a, &back, 1), SUCCESS);
  EXPECT_EQ(Top(m), a);
  // Goes to a, the window just brought back; true only says that a window was there to receive it.
  EXPECT_TRUE(wm::SendToTop(h, EVT_KEY, KIV_KEY_SELECT, 0));
  ASSERT_EQ(IWindowMgr_RemoveWindow(m, a), SUCCESS);
  EXPECT_EQ(Top(m), b);
  IWindowMgr_Release(m);
  IWIDGET_Release(a);
  IWIDGET_Release(b);
  EXPECT_FALSE(wm::SendToTop(h, EVT_KEY, KIV_KEY_SELECT, 0)) << "no window is left";
}

TEST_F(WmTest, AManagerReleasedBeforeItsRemovalWasToldLetsTheWidgetGoAndCountsWindowsLeft) {
  int removed = 0;
  wm::OnRemoved(h, [&removed] { ++removed; });
  IWindowMgr* m = Manager();
  IWidget* gone = Widget();
  IWidget* kept = Widget();
  ASSERT_EQ(IWindowMgr_AddWindow(m, gone, nullptr, 0, nullptr), SUCCESS);
  ASSERT_EQ(IWindowMgr_AddWindow(m, kept, nullptr, 0, nullptr), SUCCESS);
  ASSERT_EQ(IWindowMgr_RemoveWindow(m, gone), SUCCESS);
  // The hook has run although the loop has not, so it is called inside RemoveWindow.
  EXPECT_EQ(removed, 1);
  EXPECT_EQ(wm::WindowsLeft(h), 1);
  IWindowMgr_Release(m);  // 0x750 word 2 is still queued for the removed window
  h.loop().RunUntilIdle();
  // The queued event was never delivered, so the manager's destructor must have given this
  // reference back.
  EXPECT_EQ(IWIDGET_Release(gone), 0u) << "the manager let go of the removed window's widget";
  EXPECT_EQ(IWIDGET_Release(kept), 0u);
  EXPECT_EQ(wm::WindowsLeft(h), 1) << "a window still shown when its manager went is left";
}

}  // namespace
}  // namespace pelk
