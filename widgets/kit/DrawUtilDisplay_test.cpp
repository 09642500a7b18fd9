// The drawing utilities that draw through the stand-in's display and bitmaps: opaque and
// translucent fills, alpha blits, fonts with the display's fonts as fallback, and image parts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Bitmap32.h"
#include "Classes.h"
#include "DrawUtil.h"
#include "Host.h"
#include "KivHelper.h"
#include "Ledger.h"
#include "TestHost.h"
#include "screen/Bitmap.h"

// Each test runs against a fresh checked host with a real display, whose destination is switched
// between bitmaps so that results can be read back as raw pixels. The fixture publishes the host's
// helper table through this global before the first call and clears it at the end. Bitmaps put in
// the fixture's list are released by it, while other objects are released by the test that made
// them. The ledger must then show nothing alive, so a missing release in the utilities fails the
// test as well.
KivHelperTable* gpKivHelper = nullptr;

namespace {

using pelk::Bitmap;

class DrawUtilDisplay : public ::testing::Test {
 protected:
  // The helper table must be in place before ISHELL_CreateInstance, the first interface call.
  void SetUp() override {
    gpKivHelper = host.helper();
    ASSERT_EQ(ISHELL_CreateInstance(host.shell(), KIVCLSID_DISPLAY, &display), 0);
  }
  // The destination is detached first, so the display no longer refers to a bitmap when the list
  // is released. The ledger check comes after all releases, as anything still held would be listed
  // as live.
  void TearDown() override {
    IDISPLAY_SetDestination(display, nullptr);
    IDISPLAY_Release(display);
    for (Bitmap* b : bitmaps) b->Release();
    // Palette maps attached to platform bitmaps went with them.
    EXPECT_TRUE(host.ledger().LiveAll().empty()) << host.ledger().Report("");
    gpKivHelper = nullptr;
  }
  // A platform bitmap filled with one raw value, made the display's destination.
  Bitmap* Target(uint8_t scheme, uint32_t raw, int cx = 4, int cy = 4) {
    auto* b = new Bitmap(static_cast<uint16_t>(cx), static_cast<uint16_t>(cy), scheme);
    for (int y = 0; y < cy; ++y)
      for (int x = 0; x < cx; ++x) b->SetRaw(x, y, raw);
    // The list takes over the reference from new, so a test must not release this bitmap itself.
    bitmaps.push_back(b);
    IDISPLAY_SetDestination(display, b->iface());
    return b;
  }
  pelk::CheckedHost host;
  IDisplay* display = nullptr;
  std::vector<Bitmap*> bitmaps;
};

// In the 8-8-8 case the colour's low byte 0x77 is dropped, leaving red. At level 16 over white,
// red stays (255 * 16 + 255 * 16 + 16) >> 5 = 255, while green and blue become (255 * 16 + 16) >>
// 5 = 128, hence 0x00FF8080.
TEST_F(DrawUtilDisplay, AlphaFillsBlendTheDestinationsPixels) {
  struct Case {
    const char* name;
    uint8_t scheme;
    uint32_t before;
    KivColor color;
    int alpha;
    uint32_t after;
  } cases[] = {
      {"black 50 % halves", KIV_SCHEME_565, 0xFFFF, 0x00000000u, 128, 0x7BEF},
      {"black 75 % halves twice", KIV_SCHEME_565, 0xFFFF, 0x00000000u, 192, 0x39E7},
      {"white 50 % sets the top bits", KIV_SCHEME_565, 0x0000, 0xFFFFFF00u, 128, 0x8410},
      {"alpha 3 draws nothing", KIV_SCHEME_565, 0x1234, 0x00000000u, 3, 0x1234},
      {"alpha 255 is opaque", KIV_SCHEME_565, 0x1234, 0x0000FF00u, 255, 0xF800},
      {"8-8-8 by the packed formula", KIV_SCHEME_888, 0x00FFFFFF, 0x0000FF77u, 128, 0x00FF8080},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bitmap* b = Target(c.scheme, c.before);
    // Clip and rect overlap in columns 0..1 and rows 0..2. Pixel (1, 2) is the last one inside,
    // (2, 2) is cut by the clip alone and (1, 3) by the rect alone. At alpha 255 the utility does
    // not intersect, so there the display's own clipping is what keeps (2, 2).
    KivRect clip{0, 0, 2, 4};
    IDISPLAY_SetClipRect(display, &clip);
    KivRect rc{0, 0, 3, 3};
    EXPECT_EQ(DrawUtil_FillRectAlpha(display, &rc, c.color, c.alpha), 0);
    EXPECT_EQ(b->Raw(1, 2), c.after);
    EXPECT_EQ(b->Raw(2, 2), c.before) << "outside the clip";
    EXPECT_EQ(b->Raw(1, 3), c.before) << "outside the rect";
  }
}

TEST_F(DrawUtilDisplay, AlphaFillOnThirtyTwoBitPixelsIsDrawnOpaque) {
  IBmp* b32 = nullptr;
  ASSERT_EQ(Bitmap32_New(4, 4, nullptr, &b32), 0);
  ASSERT_EQ(IDISPLAY_SetDestination(display, b32), 0);
  KivRect rc{1, 1, 2, 2};
  // The result 20 says that nothing was blended, though the rect was filled. A blend over zero at
  // level 16 would have left 0x80 in the red byte; the 0xFF below shows the opaque fill.
  EXPECT_EQ(DrawUtil_FillRectAlpha(display, &rc, 0x0000FF00u, 128), 20);
  KivNativeColor v = 0;
  IBMP_GetPixel(b32, 1, 1, &v);
  EXPECT_EQ(v & 0xFFFFFF00u, 0x0000FF00u);
  IBMP_GetPixel(b32, 0, 0, &v);
  EXPECT_EQ(v, 0u);
  // The low byte 0x12 is masked off before drawing, and the comparison looks at the colour bytes
  // alone.
  DrawUtil_FillRect(display, &rc, 0xFF000012u);
  IBMP_GetPixel(b32, 2, 2, &v);
  EXPECT_EQ(v & 0xFFFFFF00u, 0xFF000000u);
  // This bitmap is not in the fixture's list, so it is detached and released here.
  IDISPLAY_SetDestination(display, nullptr);
  IBMP_Release(b32);
}

TEST_F(DrawUtilDisplay, AlphaBlitBlendsLikeFormatsAndCopiesOtherwise) {
  Bitmap* dst = Target(KIV_SCHEME_565, 0x001F);
  auto* red565 = new Bitmap(2, 2, KIV_SCHEME_565);
  auto* red888 = new Bitmap(2, 2, KIV_SCHEME_888);
  bitmaps.push_back(red565);
  bitmaps.push_back(red888);
  for (int i = 0; i < 4; ++i) {
    red565->SetRaw(i % 2, i / 2, 0xF800);
    red888->SetRaw(i % 2, i / 2, 0x00FF0000);
  }
  KivRect rc{0, 0, 1, 1};
  // Red 31 and blue 31 each meet a zero: (31 * 16 + 16) >> 5 = 16 in both channels, which packs to
  // 0x8010.
  EXPECT_EQ(DrawUtil_BlitAlpha(dst->iface(), &rc, red565->iface(), 0, 0, 128), 0);
  EXPECT_EQ(dst->Raw(0, 0), 0x8010u);
  rc = {1, 0, 1, 1};
  EXPECT_EQ(DrawUtil_BlitAlpha(dst->iface(), &rc, red565->iface(), 0, 0, 255), 0);
  EXPECT_EQ(dst->Raw(1, 0), 0xF800u);
  rc = {2, 0, 1, 1};
  // The pixel blend refuses the pair with 20, and the copy that follows returns 0 and converts the
  // source's red to 0xF800. A blend would have given 0x8010 again.
  EXPECT_EQ(DrawUtil_BlitAlpha(dst->iface(), &rc, red888->iface(), 0, 0, 128), 0);
  EXPECT_EQ(dst->Raw(2, 0), 0xF800u) << "schemes differ: an opaque copy";
  // The three blits are one pixel wide, so column 3 must still hold the starting blue.
  EXPECT_EQ(dst->Raw(3, 0), 0x001Fu);
}

TEST_F(DrawUtilDisplay, FontsFallBackToTheDisplaysFontsForSystemClasses) {
  IFont* f = nullptr;
  // Without a shell the call ends with 14 before any class is tried.
  EXPECT_EQ(DrawUtil_CreateFont(nullptr, KIVCLSID_FONTSYSBOLD, &f), 14);
  ASSERT_EQ(DrawUtil_CreateFont(host.shell(), KIVCLSID_FONTSYSBOLD, &f), 0);
  ASSERT_NE(f, nullptr);
  IFONT_Release(f);

  // The same take-out-and-restore as in DrawUtil_GetDisplayFont, but without a reference: builtin
  // serves for comparison and must not be released.
  IFont* builtin = IDISPLAY_SetFont(display, KIV_FONT_BOLD, nullptr);
  IDISPLAY_SetFont(display, KIV_FONT_BOLD, builtin);
  ASSERT_NE(builtin, nullptr);
  // Error 3 is the one that opens the way to the display's fonts, and the font returned must be
  // the very object the display uses.
  host.classes().FailCreation(KIVCLSID_FONTSYSBOLD, 3);
  ASSERT_EQ(DrawUtil_CreateFont(host.shell(), KIVCLSID_FONTSYSBOLD, &f), 0);
  EXPECT_EQ(f, builtin);
  IFONT_Release(f);

  host.classes().FailCreation(0x0F00F00Du, 3);
  // A non-null start value proves that the output is cleared on failure and not merely left alone.
  f = reinterpret_cast<IFont*>(1);
  EXPECT_EQ(DrawUtil_CreateFont(host.shell(), 0x0F00F00Du, &f), 3);
  EXPECT_EQ(f, nullptr);
  // This is a system font class, yet error 2 is passed on without a fallback.
  host.classes().FailCreation(KIVCLSID_FONTSYSNORMAL, 2);
  EXPECT_EQ(DrawUtil_CreateFont(host.shell(), KIVCLSID_FONTSYSNORMAL, &f), 2);
  EXPECT_EQ(f, nullptr);
  host.classes().FailCreation(KIVCLSID_FONTSYSLARGE, 3);
  // With the display class failing too, there is nowhere to take the font from, so the font's
  // error comes back.
  host.classes().FailCreation(KIVCLSID_DISPLAY, 3);
  EXPECT_EQ(DrawUtil_CreateFont(host.shell(), KIVCLSID_FONTSYSLARGE, &f), 3);
  EXPECT_EQ(f, nullptr);

  IFont* g = DrawUtil_GetDisplayFont(display, KIV_FONT_NORMAL);
  ASSERT_NE(g, nullptr);
  // SetFont returns the font that was set before, so getting g back shows that fetching it did not
  // leave the slot at NULL.
  EXPECT_EQ(IDISPLAY_SetFont(display, KIV_FONT_NORMAL, g), g) << "the display's font stays";
  IFONT_Release(g);
}

// An image that records the parameter and draw calls it gets.
struct FakeImage {
  // This must stay the first member: Of casts the IImage pointer straight back to the FakeImage
  // around it.
  IImage face{};
  IImageVtbl vt{};
  uint16_t cx = 30, cy = 20;
  std::vector<std::string> calls;
  // The lambdas capture nothing, as the table holds plain function pointers, and they find their
  // object through Of. The face points at this object's own table, so a copy would still refer to
  // the original.
  FakeImage() {
    face.pvt = &vt;
    vt.GetInfo = [](IImage* p, KivImageInfo* i) {
      *i = KivImageInfo{Of(p)->cx, Of(p)->cy, 0, 0, Of(p)->cx};
    };
    vt.SetParam = [](IImage* p, int n, intptr_t a, intptr_t b) {
      // The display is logged as a bare word because its address differs from run to run.
      if (n == IPARM_DISPLAY) {
        Of(p)->calls.push_back("display");
      } else {
        Of(p)->calls.push_back(std::to_string(n) + ":" + std::to_string(a) + "," +
                               std::to_string(b));
      }
    };
    vt.DrawFrame = [](IImage* p, int f, int x, int y) {
      Of(p)->calls.push_back("frame " + std::to_string(f) + " at " + std::to_string(x) + "," +
                             std::to_string(y));
    };
  }
  static FakeImage* Of(IImage* p) { return reinterpret_cast<FakeImage*>(p); }
  IImage* img() { return &face; }
};

TEST_F(DrawUtilDisplay, ImagePartsAreClippedAndTiled) {
  FakeImage im;
  KivRect clip{15, 5, 100, 100};
  // Without a part, the size comes from GetInfo, 30 x 20. The clip cuts 5 from the left and 5 from
  // the top, which leaves 25 x 15.
  DrawUtil_DrawImagePart(im.img(), display, 10, 0, nullptr, &clip);
  EXPECT_EQ(im.calls,
            (std::vector<std::string>{"display", "1:5,5", "0:25,15", "frame -1 at 15,5"}));

  im.calls.clear();
  KivRect part{4, 6, 8, 8};
  KivRect away{100, 100, 5, 5};
  // The part does not meet the clip, so the call returns before it sets a single parameter.
  DrawUtil_DrawImagePart(im.img(), display, 0, 0, &part, &away);
  EXPECT_TRUE(im.calls.empty());
  DrawUtil_DrawImageRect(im.img(), display, -3, 7, &part);
  EXPECT_EQ(im.calls, (std::vector<std::string>{"display", "1:4,6", "0:8,8", "frame -1 at -3,7"}));

  // A 10 x 6 tile over a 25 x 6 area: columns 0..2 and rows 0..1; the last column and the
  // second row are clipped (the row away entirely).
  im.calls.clear();
  KivRect tile{0, 0, 10, 6};
  KivRect area{0, 0, 25, 6};
  DrawUtil_TileImage(im.img(), display, 0, 0, &tile, &area);
  // Only sizes and positions are kept, since the display and the offset are the same for each
  // tile. Columns are the outer loop; the third is cut to 25 - 20 = 5 pixels.
  std::vector<std::string> frames;
  for (const auto& c : im.calls)
    if (c.rfind("frame", 0) == 0 || c.rfind("0:", 0) == 0) frames.push_back(c);
  EXPECT_EQ(frames, (std::vector<std::string>{"0:10,6", "frame -1 at 0,0", "0:10,6",
                                              "frame -1 at 10,0", "0:5,6", "frame -1 at 20,0"}));
  im.calls.clear();
  // Its zero width would be a division by zero as a tile, and leaves nothing to cover as an area.
  KivRect empty{0, 0, 0, 6};
  DrawUtil_TileImage(im.img(), display, 0, 0, &empty, &area);
  DrawUtil_TileImage(im.img(), display, 0, 0, &tile, &empty);
  EXPECT_TRUE(im.calls.empty());
}

}  // namespace

namespace {

TEST_F(DrawUtilDisplay, ThirtyTwoBitBitmapsExchangePixelsWithPlatformBitmaps) {
  IBmp* b32 = nullptr;
  ASSERT_EQ(Bitmap32_New(3, 1, nullptr, &b32), 0);
  auto* rgb565 = new Bitmap(3, 1, KIV_SCHEME_565);
  auto* rgb888 = new Bitmap(3, 1, KIV_SCHEME_888);
  bitmaps.push_back(rgb565);
  bitmaps.push_back(rgb888);
  rgb565->SetRaw(0, 0, 0x8410);
  rgb888->SetRaw(1, 0, 0x00102030);
  EXPECT_EQ(IBMP_BlitIn(b32, 0, 0, 1, 1, rgb565->iface(), 0, 0, KIV_ROP_COPY), 0);
  EXPECT_EQ(IBMP_BlitIn(b32, 1, 0, 1, 1, rgb888->iface(), 1, 0, KIV_ROP_COPY), 0);
  KivNativeColor v = 0;
  IBMP_GetPixel(b32, 0, 0, &v);
  // The channels are widened to 8 bits rounding down: 16 * 255 / 31 is 131 (0x83) and 32 * 255 /
  // 63 is 129 (0x81). The low byte is 0xFF, as 5-6-5 has no alpha.
  EXPECT_EQ(v, 0x838183FFu);
  IBMP_GetPixel(b32, 1, 0, &v);
  // The byte order turns round between the formats: 0x00102030 has its lowest byte 0x30 moved to
  // the top.
  EXPECT_EQ(v, 0x302010FFu);
  // Back into a platform bitmap, which reads the 32-bit pixels through their record.
  EXPECT_EQ(IBMP_BlitIn(rgb888->iface(), 0, 0, 2, 1, b32, 0, 0, KIV_ROP_COPY), 0);
  EXPECT_EQ(rgb888->Raw(1, 0), 0x00102030u);

  // The display draws text into it: glyph pixels differ from the background and are opaque.
  IBmp* canvas = nullptr;
  ASSERT_EQ(Bitmap32_New(40, 20, nullptr, &canvas), 0);
  ASSERT_EQ(IDISPLAY_SetDestination(display, canvas), 0);
  KivRect all{0, 0, 40, 20};
  DrawUtil_FillRect(display, &all, 0xFFFFFF00u);
  IDISPLAY_SetColor(display, KIV_CLR_USER_TEXT, 0x00000000u);
  ASSERT_EQ(IDISPLAY_DrawTextNarrow(display, KIV_FONT_NORMAL, "Hi", -1, 2, 2, nullptr,
                                    KIV_DTF_TRANSPARENT),
            0);
  int inked = 0;
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 40; ++x) {
      IBMP_GetPixel(canvas, x, y, &v);
      if (v == 0xFFFFFFFFu) continue;
      ++inked;
      EXPECT_EQ(v & 0xFF, 0xFFu);
    }
  }
  // The bound only shows that some glyph pixels were drawn; the test does not depend on the font's
  // exact shapes.
  EXPECT_GT(inked, 4);
  IDISPLAY_SetDestination(display, nullptr);
  IBMP_Release(canvas);
  IBMP_Release(b32);
}

TEST_F(DrawUtilDisplay, ConversionFromEveryPlatformBitmapFormat) {
  // Four entries are enough for the 4- and 8-bit cases too, because their pixels use the indices 2
  // and 1.
  const std::vector<uint32_t> pal = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
  struct Case {
    uint8_t depth, scheme;
    std::vector<uint32_t> palette;
    uint32_t native;
  } cases[] = {{1, 0, {0x000000, 0xFFFFFF}, 1},
               {2, 0, pal, 3},
               {4, 0, pal, 2},
               {8, 0, pal, 1},
               {8, KIV_SCHEME_332, {}, 0x3D},
               {16, KIV_SCHEME_555, {}, 0x4210},
               {16, KIV_SCHEME_565, {}, 0x8410},
               {24, KIV_SCHEME_888, {}, 0x102030},
               {32, KIV_SCHEME_888, {}, 0x102030},
               {32, KIV_SCHEME_8888, {}, 0x30201080}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.depth) + "/" + std::to_string(c.scheme));
    auto* src = new Bitmap(4, 1, c.depth, c.scheme, c.palette);
    bitmaps.push_back(src);
    // One pixel away from the row's start is set, so a conversion that reads the wrong column does
    // not pass by luck.
    src->SetRaw(2, 0, c.native);
    IBmp* b32 = nullptr;
    ASSERT_EQ(Bitmap32_New(4, 1, nullptr, &b32), 0);
    ASSERT_EQ(IBMP_BlitIn(b32, 0, 0, 4, 1, src->iface(), 0, 0, KIV_ROP_COPY), 0);
    KivNativeColor v = 0;
    IBMP_GetPixel(b32, 2, 0, &v);
    // 8888 pixels bring their own alpha and must arrive unchanged, here with 0x80. The other
    // formats are compared with the colour the source itself reports, made opaque.
    uint32_t want = c.scheme == KIV_SCHEME_8888 ? c.native : src->ColorAt(2, 0) | 0xFFu;
    EXPECT_EQ(v, want);
    IBMP_Release(b32);
  }
}

}  // namespace
