// Tests of rectangle intersection, alpha levels and the packed-channel blends.
#include "DrawUtil.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The tests compare exact packed values, because rounding and the halving shortcut show up in the
// lowest bits. Rectangles are checked field by field through this helper. For the blends, a small
// record is laid over a vector of pixels, passed to the utilities as a bitmap, and the vector is
// read back afterwards. No display or host is needed, so these cases exercise the arithmetic and
// the clipping alone.
bool Same(const KivRect& a, const KivRect& b) {
  return a.x == b.x && a.y == b.y && a.dx == b.dx && a.dy == b.dy;
}

TEST(DrawUtilRect, IntersectionFollowsInclusiveEdges) {
  // The first case meets although b is empty: its right edge is 5 + 0 - 1 = 4, which still lies
  // within a. The second shares just column 9, and the third starts one past it.
  struct Case {
    KivRect a, b;
    boolean meet;
    KivRect out;
  } cases[] = {
      {{0, 0, 10, 10}, {5, 5, 0, 0}, TRUE, {5, 5, 0, 0}},
      {{0, 0, 10, 10}, {9, 0, 5, 5}, TRUE, {9, 0, 1, 5}},
      {{0, 0, 10, 10}, {10, 0, 5, 5}, FALSE, {0, 0, 0, 0}},
      {{-5, -5, 10, 10}, {0, 0, 10, 10}, TRUE, {0, 0, 5, 5}},
      {{0, 0, 10, 10}, {0, 10, 10, 10}, FALSE, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    // The odd start values make sure that a FALSE result really zeroes the rect.
    KivRect out{1, 2, 3, 4};
    EXPECT_EQ(DrawUtil_IntersectRect(&out, &c.a, &c.b), c.meet);
    EXPECT_TRUE(Same(out, c.out)) << out.x << "," << out.y << "," << out.dx << "," << out.dy;
  }
  // The out rect may be one of the inputs; a NULL out only answers.
  KivRect a{0, 0, 10, 10}, b{9, 0, 5, 5};
  EXPECT_TRUE(DrawUtil_IntersectRect(&a, &a, &b));
  EXPECT_TRUE(Same(a, KivRect{9, 0, 1, 5}));
  EXPECT_TRUE(DrawUtil_IntersectRect(nullptr, &a, &b));
}

TEST(DrawUtilAlpha, LevelsHave33Steps) {
  EXPECT_EQ(DrawUtil_AlphaLevel(0), 0);
  // The pairs 3 and 4, and 251 and 252, sit on either side of the steps into level 1 and level 32.
  EXPECT_EQ(DrawUtil_AlphaLevel(3), 0);
  EXPECT_EQ(DrawUtil_AlphaLevel(4), 1);
  EXPECT_EQ(DrawUtil_AlphaLevel(128), 16);
  EXPECT_EQ(DrawUtil_AlphaLevel(192), 24);
  EXPECT_EQ(DrawUtil_AlphaLevel(251), 31);
  EXPECT_EQ(DrawUtil_AlphaLevel(252), 32);
  EXPECT_EQ(DrawUtil_AlphaLevel(255), 32);
}

// A small bitmap record over a pixel vector.
template <class Pixel>
struct Bitmap {
  // The record points into this vector's buffer, so the vector must not grow or be copied away
  // while the record is in use.
  std::vector<Pixel> px;
  KivDib dib{};
  Bitmap(int w, int h, int scheme, Pixel fill) : px(static_cast<size_t>(w * h), fill) {
    dib.pBmp = reinterpret_cast<uint8_t*>(px.data());
    dib.cx = static_cast<uint16_t>(w);
    dib.cy = static_cast<uint16_t>(h);
    // The pitch is in bytes with no padding: three 16-bit pixels make 6.
    dib.nPitch = static_cast<int16_t>(w * sizeof(Pixel));
    dib.nDepth = sizeof(Pixel) * 8;
    dib.nColorScheme = static_cast<uint8_t>(scheme);
  }
};

TEST(DrawUtilAlpha, FillBlendsExactPackedValues) {
  struct Case {
    int scheme;
    uint32_t pixel, color;
    int alpha;
    uint32_t expect;
  } cases16[] = {
      {KIV_SCHEME_565, 0xFFFF, 0x0000, 128, 0x7BEF},  // black 50 %: one halving pass
      {KIV_SCHEME_565, 0xFFFF, 0x0000, 192, 0x39E7},  // black 75 %: two passes
      {KIV_SCHEME_565, 0x0000, 0xFFFF, 128, 0x8410},  // white 50 %: top bits set
      {KIV_SCHEME_555, 0x0000, 0x7FFF, 128, 0x4210},  // 5-5-5 white: the general formula
      {KIV_SCHEME_565, 0x1234, 0xF800, 3, 0x1234},    // level 0 draws nothing
      {KIV_SCHEME_565, 0x0000, 0xF800, 128, 0x8000},  // red half way
  };
  for (const Case& c : cases16) {
    Bitmap<uint16_t> bmp(3, 2, c.scheme, static_cast<uint16_t>(c.pixel));
    KivRect r{0, 0, 3, 2};
    DrawUtil_DibFillAlpha(&bmp.dib, &r, c.color, c.alpha);
    for (uint16_t p : bmp.px) EXPECT_EQ(p, c.expect) << std::hex << c.pixel << " " << c.color;
  }
  // At level 16 a full channel over zero becomes (255 * 16 + 16) >> 5 = 128 in 8-8-8 and (63 * 16
  // + 16) >> 5 = 32 in 6-6-6. Packed at bits 12, 6 and 0, three times 32 gives 0x20820.
  Case cases32[] = {
      {KIV_SCHEME_888, 0x00000000, 0x00FFFFFF, 128, 0x00808080},
      {KIV_SCHEME_888, 0xFF000000, 0x00FFFFFF, 255, 0x00FFFFFF},  // bits outside masks cleared
      {KIV_SCHEME_666, 0x00000000, 0x0003FFFF, 128, 0x00020820},
  };
  for (const Case& c : cases32) {
    Bitmap<uint32_t> bmp(2, 2, c.scheme, c.pixel);
    KivRect r{0, 0, 2, 2};
    DrawUtil_DibFillAlpha(&bmp.dib, &r, c.color, c.alpha);
    for (uint32_t p : bmp.px) EXPECT_EQ(p, c.expect) << std::hex << c.color;
  }
}

TEST(DrawUtilAlpha, FillClipsToTheBitmap) {
  Bitmap<uint16_t> bmp(4, 4, KIV_SCHEME_565, 0xFFFF);
  // Columns -2..1 shrink to 0..1 and rows 3..12 to row 3, so two pixels change.
  KivRect r{-2, 3, 4, 10};
  DrawUtil_DibFillAlpha(&bmp.dib, &r, 0, 128);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(bmp.px[static_cast<size_t>(y * 4 + x)], (y == 3 && x < 2) ? 0x7BEF : 0xFFFF);
}

TEST(DrawUtilAlpha, BlitChecksFormatsAndClips) {
  Bitmap<uint32_t> dst(4, 4, KIV_SCHEME_888, 0);
  Bitmap<uint16_t> other(4, 4, KIV_SCHEME_565, 0);
  KivRect all{0, 0, 4, 4};
  EXPECT_EQ(DrawUtil_DibBlitAlpha(&dst.dib, &all, &other.dib, 0, 0, 128), 20);
  // A negative destination x moves the source start right; the source width bounds the end.
  Bitmap<uint32_t> src(3, 1, KIV_SCHEME_888, 0x00FFFFFF);
  // A different second pixel shows which source column was read: without the shift, destination
  // column 0 would take white from source pixel 0.
  src.px[1] = 0x00000000;
  // Clipping turns x -1 into 0 and sx into 1. The width is the least of 3, 4 and 3 - 1 = 2, and
  // the height is 1, for the source has a single row.
  KivRect r{-1, 1, 4, 4};
  EXPECT_EQ(DrawUtil_DibBlitAlpha(&dst.dib, &r, &src.dib, 0, 0, 128), 0);
  EXPECT_EQ(dst.px[4 + 0], 0x00000000u);  // source pixel 1
  EXPECT_EQ(dst.px[4 + 1], 0x00808080u);  // source pixel 2
  EXPECT_EQ(dst.px[4 + 2], 0x00000000u);  // past the source's width
  EXPECT_EQ(dst.px[0], 0u);
  EXPECT_EQ(dst.px[8], 0u);  // the source has one row
}

TEST(DrawUtilAlpha, PerPixelAlphaBlendWeighsOnlyTheDestination) {
  Bitmap<uint32_t> dst(1, 1, KIV_SCHEME_8888, 0x00FF00FF);
  Bitmap<uint32_t> src(1, 1, KIV_SCHEME_8888, 0xFF000080);
  KivRect r{0, 0, 1, 1};
  // The opaque destination gets weight 16, so its green 255 falls to 128, while the source's red
  // stays at 255. Alpha is 6128 >> 5 = 191, or 0xBF.
  EXPECT_EQ(DrawUtil_DibBlitAlpha(&dst.dib, &r, &src.dib, 0, 0, 128), 0);
  EXPECT_EQ(dst.px[0], 0xFF8000BFu);
  dst.px[0] = 0x00FF00FF;
  // At level 32 the destination's weight is 0, so the source pixel is stored as it is, with its
  // alpha 0x80.
  EXPECT_EQ(DrawUtil_DibBlitAlpha(&dst.dib, &r, &src.dib, 0, 0, 255), 0);
  EXPECT_EQ(dst.px[0], 0xFF000080u);
}

}  // namespace
