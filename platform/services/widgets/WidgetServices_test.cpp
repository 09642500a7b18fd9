// The display canvas through the shell and the recording container.
#include "WidgetServices.h"

#include <gtest/gtest.h>

#include "Host.h"
#include "TestHost.h"

namespace pelk {
namespace {

TEST(DisplayCanvas, DrawsThroughItsDisplayAndHandsItOut) {
  Host h(TestOptions());
  ICanvas* canvas = nullptr;
  ASSERT_EQ(ISHELL_CreateInstance(h.shell(), KIVCLSID_DISPLAYCANVAS, &canvas), SUCCESS);
  IBmp* bmp = nullptr;
  KivRect rc{};
  EXPECT_EQ(ICANVAS_GetBitmap(canvas, &bmp), EBADSTATE) << "no display yet";
  EXPECT_EQ(ICANVAS_GetClipRect(canvas, &rc), EBADSTATE);
  EXPECT_EQ(canvas->pvt->Reserved(canvas), EUNSUPPORTED);

  IDisplayCanvas* dc = nullptr;
  ASSERT_EQ(ICANVAS_QueryInterface(canvas, KIVIID_DISPLAYCANVAS, &dc), SUCCESS);
  IDisplay* display = nullptr;
  ASSERT_EQ(ISHELL_CreateInstance(h.shell(), KIVCLSID_DISPLAY, &display), SUCCESS);
  ASSERT_EQ(IDISPLAYCANVAS_SetDisplay(dc, display), SUCCESS);

  ASSERT_EQ(ICANVAS_GetBitmap(canvas, &bmp), SUCCESS);
  IBmp* dest = nullptr;
  IDISPLAY_GetDestination(display, &dest);
  EXPECT_EQ(bmp, dest);
  IBMP_Release(bmp);
  IBMP_Release(dest);

  KivRect clip{3, 4, 10, 12};
  ASSERT_EQ(ICANVAS_SetClipRect(canvas, &clip), SUCCESS);
  IDISPLAY_GetClipRect(display, &rc);
  EXPECT_EQ((std::vector<int>{rc.x, rc.y, rc.dx, rc.dy}), (std::vector<int>{3, 4, 10, 12}));
  rc = {};
  ASSERT_EQ(ICANVAS_GetClipRect(canvas, &rc), SUCCESS);
  EXPECT_EQ(rc.dy, 12);

  IDisplay* got = nullptr;
  ASSERT_EQ(IDISPLAYCANVAS_GetDisplay(dc, &got), SUCCESS);
  EXPECT_EQ(got, display);
  EXPECT_EQ(IDISPLAY_Release(got), 2u) << "the caller's, the canvas's and ours";
  EXPECT_EQ(IDISPLAYCANVAS_Release(dc), 1u);
  EXPECT_EQ(ICANVAS_Release(canvas), 0u);
  EXPECT_EQ(IDISPLAY_Release(display), 0u);
}

TEST(Container, RecordsInvalidationsAndLocatesChildren) {
  Host h(TestOptions());
  widgets::Container c(h);
  IContainer* ic = c.iface();
  KivRect rc{1, 2, 3, 4};
  auto* w = reinterpret_cast<IWidget*>(0x1234);
  ICONTAINER_Invalidate(ic, w, &rc, 5);
  ICONTAINER_Invalidate(ic, nullptr, nullptr, 0);
  ASSERT_EQ(c.invalidations.size(), 2u);
  EXPECT_EQ(c.invalidations[0].widget, w);
  EXPECT_TRUE(c.invalidations[0].hasRect);
  EXPECT_EQ(c.invalidations[0].rect.dy, 4);
  EXPECT_EQ(c.invalidations[0].flags, 5u);
  EXPECT_FALSE(c.invalidations[1].hasRect);

  c.x = 10;
  c.y = 20;
  IContainer* root = nullptr;
  KivRect at{1, 1, 0, 0};
  EXPECT_EQ(ICONTAINER_Locate(ic, w, &root, &at), 0);
  EXPECT_EQ(root, ic);
  EXPECT_EQ(c.refs(), 2u);
  ICONTAINER_Release(root);
  EXPECT_EQ(at.x, 11);
  EXPECT_EQ(at.y, 21);
  void* out = nullptr;
  EXPECT_EQ(ic->pvt->QueryInterface(ic, KIVIID_WIDGET, &out), ECLASSNOTSUPPORT);
  EXPECT_EQ(ic->pvt->QueryInterface(ic, KIVIID_CONTAINER, &out), SUCCESS);
  EXPECT_EQ(out, ic);
  ICONTAINER_Release(ic);
}

}  // namespace
}  // namespace pelk
