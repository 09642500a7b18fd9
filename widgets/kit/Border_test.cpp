// The border's stores, properties and geometry, and its drawing and hit mask on the stand-in's
// display, checked pixel by pixel.
#include <gtest/gtest.h>

#include <vector>

#include "Border.h"
#include "Host.h"
#include "KivHelper.h"
#include "Ledger.h"
#include "ScriptImage.h"
#include "TestHost.h"
#include "screen/Bitmap.h"

namespace {

using pelk::Bitmap;

class BorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gpKivHelper = host.helper();
    Border_Init(&b, host.shell(), Invalidated, this, &extent, TRUE, nullptr);
  }
  void TearDown() override {
    Border_Free(&b);
    if (canvas) ICANVAS_Release(canvas);
    if (display) {
      IDISPLAY_SetDestination(display, nullptr);
      IDISPLAY_Release(display);
    }
    if (bmp) bmp->Release();
    EXPECT_TRUE(host.ledger().LiveAll().empty()) << host.ledger().Report("");
    gpKivHelper = nullptr;
  }
  static void Invalidated(void* data, uint32_t flags) {
    static_cast<BorderTest*>(data)->invalidations.push_back(flags);
  }
  bool Set(uint16_t id, uintptr_t v) { return Border_HandleEvent(&b, EVT_WDG_SETPROPERTY, id, v); }
  uint32_t Get(uint16_t id) {
    uint32_t v = 0;
    Border_HandleEvent(&b, EVT_WDG_GETPROPERTY, id, reinterpret_cast<KivEventParam>(&v));
    return v;
  }
  void Screen(int w, int h) {
    ASSERT_EQ(ISHELL_CreateInstance(host.shell(), KIVCLSID_DISPLAY, &display), 0);
    bmp = new Bitmap(static_cast<uint16_t>(w), static_cast<uint16_t>(h), KIV_SCHEME_888);
    IDISPLAY_SetDestination(display, bmp->iface());
    void* c = nullptr;
    ASSERT_EQ(ISHELL_CreateInstance(host.shell(), KIVCLSID_DISPLAYCANVAS, &c), 0);
    canvas = static_cast<ICanvas*>(c);
    IDISPLAYCANVAS_SetDisplay(reinterpret_cast<IDisplayCanvas*>(canvas), display);
  }
  void Clear() {
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 24; ++x) bmp->SetRaw(x, y, 0xFFFFFF);
  }
  bool Painted(int x, int y) const { return bmp->Raw(x, y) != 0xFFFFFF; }

  pelk::Host host{pelk::TestOptions()};
  WExtent extent{100, 40};
  Border b{};
  std::vector<uint32_t> invalidations;
  IDisplay* display = nullptr;
  ICanvas* canvas = nullptr;
  Bitmap* bmp = nullptr;
};

TEST_F(BorderTest, GeometryOfAFreshBorder) {
  Border_CalcClientRect(&b);
  EXPECT_EQ(b.rcClient.x, 2);
  EXPECT_EQ(b.rcClient.y, 2);
  EXPECT_EQ(b.rcClient.dx, 96);
  EXPECT_EQ(b.rcClient.dy, 36);
  WExtent content{10, 10}, pref{};
  Border_GetPreferredExtent(&b, &pref, &content);
  EXPECT_EQ(pref.width, 14);
  EXPECT_EQ(pref.height, 14);
}

TEST_F(BorderTest, PropertiesStoreTheirValues) {
  EXPECT_TRUE(Set(281, 7));
  EXPECT_EQ(b.style, 2);
  EXPECT_TRUE(Set(288, 0x1234));
  EXPECT_EQ(b.padLeft, 0x34);
  EXPECT_EQ(b.padBottom, 0x34);

  KivColor c = 0;
  Border_SetBorderColor(&b, 1, 0x11223344u);
  Border_GetBorderColor(&b, 0, &c);
  EXPECT_EQ(c, 0x000000FFu) << "state 0 keeps the default";
  for (int s : {2, 3}) {
    Border_GetBorderColor(&b, s, &c);
    EXPECT_EQ(c, 0x11223344u) << "state " << s << " reads state 1";
  }
  Set(272, 0xAAAAAAFFu);
  Set(275, 0xBBBBBBFFu);
  for (int s : {0, 1, 2}) {
    Border_GetBorderColor(&b, s, &c);
    EXPECT_EQ(c, 0xAAAAAAFFu) << s;
  }
  Border_GetBorderColor(&b, 3, &c);
  EXPECT_EQ(c, 0xBBBBBBFFu);

  Set(304, 0x12345600u);
  Set(343, 0);
  EXPECT_EQ(Get(343), 0u) << "every background opaque";
  EXPECT_EQ(Get(305), 0x123456FFu);
}

TEST_F(BorderTest, DeferredSetsInvalidateOnlyWhenUpdatesResumeWithTwo) {
  Border_HandleEvent(&b, EVT_BORDER_UPDATES, 0, 0);
  EXPECT_TRUE(Set(289, 5));
  EXPECT_TRUE(Set(272, 0x00FF00FFu));
  EXPECT_TRUE(invalidations.empty());
  EXPECT_EQ(b.padLeft, 5);
  Border_HandleEvent(&b, EVT_BORDER_UPDATES, 1, 0);
  EXPECT_TRUE(invalidations.empty());
  Border_HandleEvent(&b, EVT_BORDER_UPDATES, 2, 0);
  EXPECT_EQ(invalidations, (std::vector<uint32_t>{BORDER_INVAL_GEOMETRY}));
  EXPECT_EQ(b.rcClient.x, 2 + 5);

  uint32_t mode = 5;
  WExtProp p{0x0104CD4C, 4, &mode};
  EXPECT_FALSE(Border_HandleEvent(&b, EVT_WDG_SETPROPERTY, PROP_EXTENDED, reinterpret_cast<KivEventParam>(&p)));
  EXPECT_FALSE(b.flags & BORDERF_MASKHIT);
  mode = 2;
  EXPECT_FALSE(Border_HandleEvent(&b, EVT_WDG_SETPROPERTY, PROP_EXTENDED, reinterpret_cast<KivEventParam>(&p)));
  EXPECT_TRUE(b.flags & BORDERF_MASKHIT);
}

TEST_F(BorderTest, ShadowBandsAndTheBody) {
  extent = WExtent{20, 10};
  Screen(24, 10);
  Border_HandleEvent(&b, 0x700, 1, 0);
  Set(516, 3);
  struct Case {
    KivColor shadow;
    bool band;
  } cases[] = {{0x000000FFu, true}, {0x00000000u, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.band);
    Set(518, c.shadow);
    Clear();
    Border_Draw(&b, canvas, 0, 0);
    EXPECT_TRUE(Painted(16, 5)) << "the frame's right edge: the body is 3 px narrower";
    EXPECT_FALSE(Painted(14, 5)) << "the interior";
    for (int x = 17; x < 20; ++x) EXPECT_EQ(Painted(x, 5), c.band) << x;
    EXPECT_FALSE(Painted(21, 5));
  }
}

TEST_F(BorderTest, HitMaskIsRebuiltOnlyAfterAChangeOrResize) {
  extent = WExtent{12, 8};
  Screen(24, 10);
  uint32_t mode = 2;
  WExtProp p{0x0104CD4C, 4, &mode};
  Border_HandleEvent(&b, EVT_WDG_SETPROPERTY, PROP_EXTENDED, reinterpret_cast<KivEventParam>(&p));
  Border_Draw(&b, canvas, 0, 0);
  ASSERT_NE(b.piMask, nullptr);
  uint32_t alpha = 0;
  EXPECT_EQ(Border_HitTest(&b, 1, 1, &alpha), 0);
  EXPECT_EQ(alpha, 0xFFu) << "the inactive frame, inside its 1-px margin";
  Border_HitTest(&b, 0, 0, &alpha);
  EXPECT_EQ(alpha, 0u) << "the margin";
  EXPECT_EQ(Border_HitTest(&b, 5, 4, &alpha), 0);
  EXPECT_EQ(alpha, 0u) << "the transparent inside";

  // A mark in the mask survives a draw without changes and goes with the next change.
  IBMP_PutPixel(b.piMask, 5, 4, 0x000000FFu, 2);
  Border_Draw(&b, canvas, 0, 0);
  Border_HitTest(&b, 5, 4, &alpha);
  EXPECT_NE(alpha, 0u) << "not rebuilt";
  Set(272, 0x000000FFu);
  Border_Draw(&b, canvas, 0, 0);
  Border_HitTest(&b, 5, 4, &alpha);
  EXPECT_EQ(alpha, 0u) << "rebuilt after a change";

  IBmp* old = b.piMask;
  IBMP_PutPixel(old, 5, 4, 0x000000FFu, 2);
  extent = WExtent{14, 8};
  Border_Draw(&b, canvas, 0, 0);
  Border_HitTest(&b, 5, 4, &alpha);
  EXPECT_EQ(alpha, 0u) << "a resize makes a new mask";

  ScriptImage img;
  img.info = KivImageInfo{10, 6, 0, 0, 10};
  img.alphaAnswer = 0x42;
  Set(848, reinterpret_cast<uintptr_t>(img.image()));
  Border_Draw(&b, canvas, 0, 0);
  Border_HitTest(&b, 5, 4, &alpha);
  EXPECT_EQ(alpha, 0x42u) << "the image answers where the mask is clear";
  Set(848, 0);
  EXPECT_EQ(img.refs, 1);
}

}  // namespace
