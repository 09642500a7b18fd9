// The 32-bit bitmap: creation, the raster operations on pixels, lines and fills, the touched
// rectangle, blits within the bitmap, conversion blits from every source format through a
// foreign bitmap, per-pixel blending and compositing onto other bitmaps.
#include "Bitmap32.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "DrawUtil.h"
#include "KitObject.h"
#include "LinkedHost.h"

namespace {

using pelk::LinkedHost;

// Pixels hold blue in the top byte, then green, then red, with alpha in the lowest byte.
// 0x0000FFFF is therefore red 255 at alpha 255, and 0xFF0000FF is blue 255 at alpha 255.
constexpr uint32_t kRed = 0x0000FFFFu;   // opaque red in the pixel layout
constexpr uint32_t kBlue = 0xFF0000FFu;  // opaque blue
// Background value that marks a pixel no operation has written; a test expects it wherever drawing
// was clipped, skipped or refused.
constexpr uint32_t kFill = 0x11111111u;

// A platform bitmap of any depth and scheme: answers its pixel record, records the BlitOut
// calls it gets, and releases whatever sits in its palette-map slot when it goes.
struct FakeBmp {
  // Must stay the first member: bmp() hands out its address as an IBmp and Of() casts that address
  // back to the whole FakeBmp, which works only at offset 0.
  KivDib dib{};
  // Each fake carries its own table and dib.pvt points into it, so a FakeBmp must stay at its
  // address and must not be copied.
  IBmpVtbl vt{};
  int refs = 1;
  std::vector<uint8_t> px;
  std::vector<uint32_t> pal;
  int blitOuts = 0;
  // When false, QueryInterface refuses both pixel record ids with 3, which forces callers onto
  // their path for bitmaps without a record.
  bool answerDib = true;
  bool onlyOldDib = false;  // answers 0x0100102C but not 0x01001045

  FakeBmp(int cx, int cy, int depth, int scheme, std::vector<uint32_t> palette = {})
      : pal(std::move(palette)) {
    // Rows are padded to whole 32-bit words. Eight pixels at 1 bit take (8 + 31) / 32 = 1 word, so
    // 4 bytes; three pixels at 16 bits take 79 / 32 = 2 words, so 8 bytes.
    int pitch = ((cx * depth + 31) / 32) * 4;
    px.assign(static_cast<size_t>(pitch) * cy, 0);
    dib.pvt = reinterpret_cast<const KivDibVtbl*>(&vt);
    dib.pBmp = px.data();
    dib.pRGB = pal.empty() ? nullptr : pal.data();
    dib.cntRGB = static_cast<uint16_t>(pal.size());
    dib.cx = static_cast<uint16_t>(cx);
    dib.cy = static_cast<uint16_t>(cy);
    dib.nPitch = static_cast<int16_t>(pitch);
    dib.nDepth = static_cast<uint8_t>(depth);
    dib.nColorScheme = static_cast<uint8_t>(scheme);
    vt.AddRef = [](IBmp* p) { return static_cast<uint32_t>(++Of(p)->refs); };
    // The fake itself lives on the stack, so reaching zero frees only the palette map a blit left
    // in the slot. A test that blits from a paletted fake must release it by hand, or the map
    // still counts as a live block in TearDown.
    vt.Release = [](IBmp* p) {
      FakeBmp* me = Of(p);
      if (--me->refs == 0 && me->dib.pPaletteMap) {
        IBASE_Release(me->dib.pPaletteMap);
        me->dib.pPaletteMap = nullptr;
      }
      return static_cast<uint32_t>(me->refs);
    };
    // A refusal returns 3 and leaves *out unwritten. Success takes a reference, so tests can check
    // refs == 1 afterwards to prove that the code under test gave the record back.
    vt.QueryInterface = [](IBmp* p, KivClsId id, void** out) {
      if (!Of(p)->answerDib || (id != KIVIID_DIB && id != KIVIID_DIB_20)) return 3;
      if (Of(p)->onlyOldDib && id == KIVIID_DIB) return 3;
      *out = p;
      ++Of(p)->refs;
      return 0;
    };
    // Colours and native values are the same here, so Word() can be compared with colour constants
    // directly.
    vt.ColorToNative = [](IBmp*, KivColor c) { return c; };
    vt.NativeToColor = [](IBmp*, KivNativeColor n) { return n; };
    vt.GetInfo = [](IBmp* p, KivBitmapInfo* i, int) {
      *i = KivBitmapInfo{Of(p)->dib.cx, Of(p)->dib.cy, Of(p)->dib.nDepth};
      return 0;
    };
    vt.GetPixel = [](IBmp* p, int x, int y, KivNativeColor* out) {
      *out = Of(p)->Word(x, y);
      return 0;
    };
    // Ignores the raster operation and stores four bytes, so it suits only 32-bit fakes and
    // coordinates inside the bitmap.
    vt.PutPixel = [](IBmp* p, int x, int y, KivNativeColor nc, int) {
      memcpy(&Of(p)->px[static_cast<size_t>(y) * Of(p)->dib.nPitch + x * 4], &nc, 4);
      return 0;
    };
    // Draws nothing and returns 77, a value the tests recognise when Bitmap32 hands the job to the
    // source and passes its result through.
    vt.BlitOut = [](IBmp* p, int, int, int, int, IBmp*, int, int, int) {
      ++Of(p)->blitOuts;
      return 77;
    };
  }
  static FakeBmp* Of(IBmp* p) { return reinterpret_cast<FakeBmp*>(p); }
  IBmp* bmp() { return reinterpret_cast<IBmp*>(&dib); }
  uint32_t Word(int x, int y) const {
    uint32_t v;
    memcpy(&v, &px[static_cast<size_t>(y) * dib.nPitch + x * 4], 4);
    return v;
  }
  void Put16(int x, int y, uint16_t w) {
    memcpy(&px[static_cast<size_t>(y) * dib.nPitch + x * 2], &w, 2);
  }
  void Put32(int x, int y, uint32_t w) {
    memcpy(&px[static_cast<size_t>(y) * dib.nPitch + x * 4], &w, 4);
  }
};

class Bitmap32Test : public ::testing::Test {
 protected:
  // The new bitmap joins made, and TearDown drops its reference. A test may balance references it
  // took itself but must not release this one.
  IBmp* Make(int cx, int cy, uint32_t fill = kFill) {
    IBmp* b = nullptr;
    EXPECT_EQ(Bitmap32_New(static_cast<uint16_t>(cx), static_cast<uint16_t>(cy), nullptr, &b), 0);
    for (int y = 0; y < cy; ++y)
      for (int x = 0; x < cx; ++x) IBMP_PutPixel(b, x, y, fill, KIV_ROP_COPY);
    made.push_back(b);
    return b;
  }
  static uint32_t At(IBmp* b, int x, int y) {
    KivNativeColor v = 0;
    EXPECT_EQ(IBMP_GetPixel(b, x, y, &v), 0);
    return v;
  }
  static std::vector<uint32_t> Row(IBmp* b, int y, int n) {
    std::vector<uint32_t> v;
    for (int x = 0; x < n; ++x) v.push_back(At(b, x, y));
    return v;
  }
  static Bitmap32* Rec(IBmp* b) { return reinterpret_cast<Bitmap32*>(b); }
  // Each release must return 0, so a reference leaked anywhere in the test fails here. The block
  // count then catches records, pixel buffers and palette maps that outlived their owners.
  void TearDown() override {
    for (IBmp* b : made) EXPECT_EQ(IBMP_Release(b), 0u);
    EXPECT_EQ(helper.LiveBlocks(), 0);
  }
  LinkedHost helper;
  std::vector<IBmp*> made;
};

// Checks the record's fields, the caller-supplied pixel buffer, and both allocation failures,
// including that a failed creation clears the output pointer.
TEST_F(Bitmap32Test, CreationFillsTheRecordAndFailsCleanly) {
  IBmp* b = Make(5, 3);
  Bitmap32* r = Rec(b);
  EXPECT_EQ(r->dib.nDepth, 32);
  EXPECT_EQ(r->dib.nColorScheme, KIV_SCHEME_8888);
  EXPECT_EQ(r->dib.nPitch, 20);
  // Pixels made by the bitmap itself start directly behind the record, in the same block. The
  // pitch above is 5 pixels x 4 bytes = 20.
  EXPECT_EQ(r->dib.pBmp, reinterpret_cast<uint8_t*>(r + 1));
  EXPECT_STREQ(helper.TagOf(r), "Bitmap32");
  EXPECT_EQ((std::vector<int>{r->left, r->top, r->right, r->bottom}),
            (std::vector<int>{0, 0, 5, 3}));
  KivBitmapInfo info{};
  // The info size must be exactly 12; 16 is refused with 20 even though it is larger than needed.
  EXPECT_EQ(IBMP_GetInfo(b, &info, 16), 20);
  ASSERT_EQ(IBMP_GetInfo(b, &info, 12), 0);
  EXPECT_EQ(info.cx, 5u);
  EXPECT_EQ(info.nDepth, 32u);
  // Turning a colour into a native value forces the alpha byte to FF, so 0x12345600 becomes
  // 0x123456FF. The way back changes nothing, and the 01 in the next line survives.
  EXPECT_EQ(IBMP_ColorToNative(b, 0x12345600u), 0x123456FFu);
  EXPECT_EQ(IBMP_NativeToColor(b, 0x12345601u), 0x12345601u);

  uint32_t own[6] = {};
  IBmp* over = nullptr;
  ASSERT_EQ(Bitmap32_New(3, 2, own, &over), 0);
  IBMP_PutPixel(over, 2, 1, 0xABCDEFFFu, KIV_ROP_COPY);
  // Pixel (2, 1) of a bitmap 3 wide is word 1 * 3 + 2 = 5 of the caller's array, so writes go
  // straight to that memory.
  EXPECT_EQ(own[5], 0xABCDEFFFu);
  IBmp* compat = nullptr;
  ASSERT_EQ(IBMP_CreateCompatible(over, &compat, 4, 4), 0);
  EXPECT_EQ(Rec(compat)->dib.cx, 4);
  IBMP_Release(compat);
  IBMP_Release(over);

  // Creation makes two allocations, the table and the record. Each fails in turn, and the one that
  // succeeded before it must be given back.
  for (int n : {1, 2}) {
    helper.FailAllocAt(n);
    // Starts as a non-null value so the check below proves that failure clears it.
    IBmp* none = reinterpret_cast<IBmp*>(1);
    EXPECT_EQ(Bitmap32_New(4, 4, nullptr, &none), 2);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(helper.LiveBlocks(), 2) << "only the fixture's bitmap (table and record) stays";
  }
  // A row whose pitch does not fit the record's 16-bit pitch is refused.
  EXPECT_EQ(Bitmap32_New(9000, 1, own, &over), 14);
}

TEST_F(Bitmap32Test, QueriesAnswerTheRecordAndTheWholeBitmapQueryTouchesAll) {
  IBmp* b = Make(4, 4);
  for (KivClsId id : {KIVIID_IQI, KIVIID_BITMAP, KIVIID_DIB, KIVIID_DIB_20}) {
    void* out = nullptr;
    ASSERT_EQ(IBMP_QueryInterface(b, id, &out), 0);
    EXPECT_EQ(out, b);
    // Balances the reference each successful query took; without it TearDown would see a count
    // above zero.
    IBMP_Release(b);
  }
  void* out = b;
  EXPECT_EQ(IBMP_QueryInterface(b, 0x01001046u, &out), 3);
  EXPECT_EQ(out, nullptr);
  // Sets the touched rectangle by hand to an empty one at (2, 2), so that any growth comes from
  // the query that follows.
  Rec(b)->left = Rec(b)->top = 2;
  Rec(b)->right = Rec(b)->bottom = 2;
  IBMP_QueryInterface(b, KIVIID_DIB_20, &out);
  IBMP_Release(b);
  EXPECT_EQ((std::vector<int>{Rec(b)->left, Rec(b)->top, Rec(b)->right, Rec(b)->bottom}),
            (std::vector<int>{0, 0, 4, 4}));
}

TEST_F(Bitmap32Test, BlendFollowsTheAlphaRule) {
  // The last case works out as h = 128 * (255 - 128) / 255 = 63 and m = 128 + 63 = 191, the
  // result's alpha BF. Blue is then 255 * 128 / 191 = 170 (AA) and green 255 * 63 / 191 = 84 (54),
  // with fractions dropped at each step.
  struct Case {
    uint32_t c, p, want;
  } cases[] = {
      {0x0000FF80u, kBlue, 0x7F0080FFu},        // red at 128 over blue: 128 red, 127 blue
      {0x0000FF00u, kBlue, kBlue},              // alpha 0 keeps the pixel
      {kRed, kBlue, kRed},                      // alpha 255 replaces it
      {0x40302040u, 0x00000000u, 0x40302040u},  // over a transparent pixel: the colour itself
      {0xFF000080u, 0x00FF0080u, 0xAA5400BFu},  // half over half: h = 63, m = 191
  };
  for (const auto& c : cases) EXPECT_EQ(Bitmap32_Blend(c.c, c.p), c.want) << std::hex << c.c;
}

TEST_F(Bitmap32Test, PixelOperationsByRasterOp) {
  IBmp* b = Make(3, 2);
  EXPECT_EQ(IBMP_PutPixel(b, 0, 0, 0x0F0F0F0Fu, KIV_ROP_XOR), 0);
  EXPECT_EQ(At(b, 0, 0), kFill ^ 0x0F0F0F0Fu);
  EXPECT_EQ(IBMP_PutPixel(b, 1, 0, 0x55u, KIV_ROP_TRANSPARENT), 0);
  EXPECT_EQ(At(b, 1, 0), kFill);
  // Operation 4 and OR are refused with 20 for single pixels, and the pixel keeps its value; a
  // blit does accept OR.
  EXPECT_EQ(IBMP_PutPixel(b, 1, 0, 0x55u, 4), 20);
  EXPECT_EQ(IBMP_PutPixel(b, 1, 0, 0x55u, KIV_ROP_OR), 20);
  EXPECT_EQ(At(b, 1, 0), kFill);
  IBMP_PutPixel(b, 2, 0, kBlue, KIV_ROP_COPY);
  EXPECT_EQ(IBMP_PutPixel(b, 2, 0, 0x0000FF80u, KIV_ROP_BLEND), 0);
  EXPECT_EQ(At(b, 2, 0), 0x7F0080FFu);
  // Outside the bitmap: ignored, success.
  EXPECT_EQ(IBMP_PutPixel(b, 3, 0, 0, KIV_ROP_COPY), 0);
  // The bounds are tested before the operation, so even the unsupported operation 4 succeeds
  // outside the bitmap.
  EXPECT_EQ(IBMP_PutPixel(b, -1, 0, 0, 4), 0);
  KivNativeColor v = 0;
  // Reading differs from writing here: a pixel outside the bitmap, or a null output, is an error
  // (14) and not silently ignored.
  EXPECT_EQ(IBMP_GetPixel(b, -1, 0, &v), 14);
  EXPECT_EQ(IBMP_GetPixel(b, 0, 2, &v), 14);
  EXPECT_EQ(IBMP_GetPixel(b, 0, 0, nullptr), 14);

  // The first and third points lie outside and are skipped without stopping the rest, so only (1,
  // 1) and (0, 1) change.
  const KivPoint pts[] = {{-1, 0}, {1, 1}, {3, 1}, {0, 1}};
  EXPECT_EQ(IBMP_PutPixels(b, 4, pts, 7, KIV_ROP_COPY), 0);
  EXPECT_EQ(Row(b, 1, 3), (std::vector<uint32_t>{7, 7, kFill}));
  // The point list refuses the transparent operation that a single PutPixel accepts as a no-op.
  // The XOR after it turns 7 ^ 7 into 0.
  EXPECT_EQ(IBMP_PutPixels(b, 4, pts, 7, KIV_ROP_TRANSPARENT), 20);
  EXPECT_EQ(IBMP_PutPixels(b, 4, pts, 7, KIV_ROP_XOR), 0);
  EXPECT_EQ(Row(b, 1, 3), (std::vector<uint32_t>{0, 0, kFill}));
}

TEST_F(Bitmap32Test, LinesAndFillsClipAndTouchOnly) {
  IBmp* b = Make(4, 3);
  // The arguments are y, x1, x2, and x2 is inclusive: -5..1 clips to pixels 0 and 1, and 2..40 on
  // the next line clips to pixels 2 and 3.
  EXPECT_EQ(IBMP_HLine(b, 0, -5, 1, 9, KIV_ROP_COPY), 0);
  EXPECT_EQ(IBMP_HLine(b, 1, 2, 40, 8, KIV_ROP_COPY), 0);
  EXPECT_EQ(IBMP_HLine(b, 3, 0, 3, 8, KIV_ROP_COPY), 0);  // below the bitmap
  EXPECT_EQ(IBMP_HLine(b, 2, 3, 1, 8, KIV_ROP_COPY), 0);  // x2 < x1
  EXPECT_EQ(IBMP_HLine(b, 2, 0, 3, 8, KIV_ROP_BLEND), 20);
  EXPECT_EQ(Row(b, 0, 4), (std::vector<uint32_t>{9, 9, kFill, kFill}));
  EXPECT_EQ(Row(b, 1, 4), (std::vector<uint32_t>{kFill, kFill, 8, 8}));
  EXPECT_EQ(Row(b, 2, 4), (std::vector<uint32_t>(4, kFill)));

  // The fields are x, y, dx, dy, so this covers columns -2..1 and rows 1..10, which clip to
  // columns 0..1 and rows 1..2.
  KivRect rc{-2, 1, 4, 10};
  EXPECT_EQ(IBMP_FillRect(b, &rc, 5, KIV_ROP_TRANSPARENT), 0);
  EXPECT_EQ(Row(b, 2, 4), (std::vector<uint32_t>(4, kFill)));
  EXPECT_EQ(IBMP_FillRect(b, &rc, 5, KIV_ROP_COPY), 0);
  EXPECT_EQ(Row(b, 2, 4), (std::vector<uint32_t>{5, 5, kFill, kFill}));
  // The filled 5s become 5 ^ 1 = 4; the 8s from the line drawn earlier lie outside the rectangle
  // and stay.
  EXPECT_EQ(IBMP_FillRect(b, &rc, 1, KIV_ROP_XOR), 0);
  EXPECT_EQ(Row(b, 1, 4), (std::vector<uint32_t>{4, 4, 8, 8}));
  EXPECT_EQ(IBMP_FillRect(b, &rc, 1, KIV_ROP_BLEND), 20);
}

TEST_F(Bitmap32Test, TouchedRectangleGrowsOverWhatEachOperationAddresses) {
  IBmp* b = Make(8, 8);
  Bitmap32* r = Rec(b);
  auto touched = [r] { return std::vector<int>{r->left, r->top, r->right, r->bottom}; };
  r->left = r->top = 4;
  r->right = r->bottom = 5;  // as if only (4, 4) had been drawn
  // Drawing (6, 2) pulls the top up to 2 and the right edge out to 7, one past the pixel. Left 4
  // and bottom 5 already cover it.
  IBMP_PutPixel(b, 6, 2, 1, KIV_ROP_COPY);
  EXPECT_EQ(touched(), (std::vector<int>{4, 2, 7, 5}));
  // Columns -3..1 clip to 0..1 and rows are 5..6, so left becomes 0 and bottom 7 even though the
  // transparent fill writes no pixel.
  KivRect rc{-3, 5, 5, 2};
  IBMP_FillRect(b, &rc, 0, KIV_ROP_TRANSPARENT);  // touch only, clipped to the bitmap
  EXPECT_EQ(touched(), (std::vector<int>{0, 2, 7, 7}));
  EXPECT_EQ(At(b, 0, 5), kFill);
  IBMP_HLine(b, 7, 5, 20, 1, KIV_ROP_COPY);
  EXPECT_EQ(touched(), (std::vector<int>{0, 2, 8, 8}));
  IBMP_PutPixel(b, 2, 0, 1, 4);  // unsupported op: grown first, then refused
  EXPECT_EQ(touched(), (std::vector<int>{0, 0, 8, 8}));
}

TEST_F(Bitmap32Test, BlitsWithinTheBitmapHandleOverlap) {
  IBmp* b = Make(3, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 3; ++x) IBMP_PutPixel(b, x, y, 10 * y + x, KIV_ROP_COPY);
  // One row down over itself: rows run bottom to top.
  EXPECT_EQ(IBMP_BlitIn(b, 0, 1, 3, 3, b, 0, 0, KIV_ROP_COPY), 0);
  // Copying from the top down would overwrite row 1 before it was read and spread row 0 through
  // every row below.
  EXPECT_EQ(Row(b, 1, 3), (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_EQ(Row(b, 2, 3), (std::vector<uint32_t>{10, 11, 12}));
  EXPECT_EQ(Row(b, 3, 3), (std::vector<uint32_t>{20, 21, 22}));
  // One pixel right in the same row with a pixel-by-pixel op: right to left.
  EXPECT_EQ(IBMP_BlitIn(b, 1, 0, 2, 1, b, 0, 0, KIV_ROP_OR), 0);
  EXPECT_EQ(Row(b, 0, 3), (std::vector<uint32_t>{0, 0 | 1, 1 | 2}));
  // Transparent copy skips the transparent value; source clipped at a negative start.
  IBMP_SetTransparentColor(b, 10);
  // Source column -1 is cut off and the destination start moves right with it. Column 1 then meets
  // the transparent 10 and keeps 21, and column 2 receives 11.
  EXPECT_EQ(IBMP_BlitIn(b, 0, 3, 3, 1, b, -1, 2, KIV_ROP_TRANSPARENT), 0);
  EXPECT_EQ(Row(b, 3, 3), (std::vector<uint32_t>{20, 21, 11}));
  EXPECT_EQ(IBMP_BlitIn(b, 0, 0, 1, 1, b, 1, 1, KIV_ROP_BLEND), 20);

  struct Op {
    int rop;
    uint32_t want;
  } ops[] = {{KIV_ROP_XOR, 0xF0u ^ 0x3Cu},
             {KIV_ROP_NOTCOPY, ~0x3Cu},
             {KIV_ROP_MERGENOT, 0xF0u | ~0x3Cu},
             {KIV_ROP_ANDNOT, 0xF0u & ~0x3Cu},
             {KIV_ROP_OR, 0xF0u | 0x3Cu}};
  // Both pixels are rewritten for each operation, since a result left from the previous round
  // would change the next. The destination holds F0 and the source 3C.
  for (const auto& o : ops) {
    IBMP_PutPixel(b, 0, 0, 0x3C, KIV_ROP_COPY);
    IBMP_PutPixel(b, 2, 2, 0xF0, KIV_ROP_COPY);
    EXPECT_EQ(IBMP_BlitIn(b, 2, 2, 1, 1, b, 0, 0, o.rop), 0);
    EXPECT_EQ(At(b, 2, 2), o.want) << o.rop;
  }
}

// One source format with its first row of raw bytes; the rest of the fake's pixels stay 0.
struct ConvCase {
  const char* name;
  int depth, scheme;
  std::vector<uint32_t> palette;
  std::vector<uint8_t> row;  // the first source row's bytes
  int sx;
  std::vector<uint32_t> want;  // destination row after a copy of 4 pixels from sx
};

TEST_F(Bitmap32Test, ConversionBlitFromEverySourceFormat) {
  auto le16 = [](std::initializer_list<uint16_t> ws) {
    std::vector<uint8_t> v;
    // Stores each 16-bit pixel low byte first, the order in which the source row holds it.
    for (uint16_t w : ws) v.push_back(w & 0xFF), v.push_back(w >> 8);
    return v;
  };
  // Palette entries are 0x00RRGGBB, and packed pixels start at the high bits: A0 is 1010 0000, so
  // it reads 1, 0, 1, 0 from x 0. Narrow channels are stretched to 0..255: 16 of 31 gives 131
  // (83), 32 of 63 gives 129 (81). The fourth byte of 8-8-8 in 32 bits is ignored and the alpha
  // becomes FF, while 32-bit pixels keep their own alpha.
  const ConvCase cases[] = {
      {"1 bit", 1, 0, {0x00FF0000u, 0x000000FFu}, {0xA0}, 0, {kBlue, kRed, kBlue, kRed}},
      {"1 bit from x 1", 1, 0, {0x00FF0000u, 0x000000FFu}, {0xA0}, 1, {kRed, kBlue, kRed, kRed}},
      {"2 bits",
       2,
       0,
       {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0x00102030u},
       {0x1B},
       0,
       {kRed, 0x00FF00FFu, kBlue, 0x302010FFu}},
      // Entries past the palette count stay 0.
      {"4 bits", 4, 0, {0x00FF0000u, 0x000000FFu}, {0x1F, 0x00}, 0, {kBlue, 0, kRed, kRed}},
      {"8 bits 3-3-2",
       8,
       KIV_SCHEME_332,
       {},
       {0xFF, 0x24, 0x00, 0x03},
       0,
       {0xFFFCFCFFu, 0x002424FFu, 0x000000FFu, 0xFF0000FFu}},
      {"5-5-5",
       16,
       KIV_SCHEME_555,
       {},
       le16({0x7FFF, 0x4210, 0x7C00, 0x001F}),
       0,
       {0xFFFFFFFFu, 0x838383FFu, kRed, kBlue}},
      {"5-6-5",
       16,
       KIV_SCHEME_565,
       {},
       le16({0xFFFF, 0x8410, 0xF800, 0x07E0}),
       0,
       {0xFFFFFFFFu, 0x838183FFu, kRed, 0x00FF00FFu}},
      {"8-8-8 in 24 bits",
       24,
       KIV_SCHEME_888,
       {},
       {0x10, 0x20, 0x30, 0xFF, 0, 0, 0, 0, 0xFF, 1, 2, 3},
       0,
       {0x102030FFu, kBlue, kRed, 0x010203FFu}},
      {"8-8-8 in 32 bits",
       32,
       KIV_SCHEME_888,
       {},
       {0x10, 0x20, 0x30, 0x99, 0xFF, 0, 0, 0, 0, 0, 0xFF, 0, 1, 2, 3, 4},
       0,
       {0x102030FFu, kBlue, kRed, 0x010203FFu}},
      {"32-bit pixels",
       32,
       KIV_SCHEME_8888,
       {},
       {0x80, 0xFF, 0, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 1, 2, 3, 4},
       0,
       {kRed & 0xFFFFFF80u, kRed, kBlue, 0x04030201u}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeBmp src(8, 2, c.depth, c.scheme, c.palette);
    std::copy(c.row.begin(), c.row.end(), src.px.begin());
    IBmp* b = Make(4, 1);
    EXPECT_EQ(IBMP_BlitIn(b, 0, 0, 4, 1, src.bmp(), c.sx, 0, KIV_ROP_COPY), 0);
    EXPECT_EQ(Row(b, 0, 4), c.want);
    EXPECT_EQ(src.refs, 1) << "the pixel record is released";
    // Zero shows that Bitmap32 converted the pixels itself instead of asking the source to draw.
    EXPECT_EQ(src.blitOuts, 0);
    IBMP_Release(src.bmp());  // frees the palette map the blit attached
  }
}

TEST_F(Bitmap32Test, ConversionRasterOpsAndTransparentValues) {
  // 1 bit with transparent value 1 (any non-zero value counts as 1): only the 0 pixels.
  FakeBmp mono(8, 1, 1, 0, {0x00FF0000u, 0x000000FFu});
  mono.px[0] = 0xA0;
  mono.dib.ncTransparent = 5;
  IBmp* b = Make(4, 1);
  EXPECT_EQ(IBMP_BlitIn(b, 0, 0, 4, 1, mono.bmp(), 0, 0, KIV_ROP_TRANSPARENT), 0);
  EXPECT_EQ(Row(b, 0, 4), (std::vector<uint32_t>{kFill, kRed, kFill, kRed}));

  FakeBmp rgb(4, 1, 16, KIV_SCHEME_565);
  rgb.Put16(0, 0, 0x8410);
  rgb.Put16(1, 0, 0xF800);
  // The transparent value is compared with the raw 16-bit source pixel, before conversion, so it
  // is given as F800 and not as the converted red.
  rgb.dib.ncTransparent = 0xF800;
  IBmp* c = Make(2, 1, 0xFFFFFFFFu);
  EXPECT_EQ(IBMP_BlitIn(c, 0, 0, 2, 1, rgb.bmp(), 0, 0, KIV_ROP_TRANSPARENT), 0);
  EXPECT_EQ(Row(c, 0, 2), (std::vector<uint32_t>{0x838183FFu, 0xFFFFFFFFu}));
  // XOR works on the converted 32-bit pixel, not on the source's 16 bits.
  EXPECT_EQ(IBMP_BlitIn(c, 0, 0, 1, 1, rgb.bmp(), 1, 0, KIV_ROP_XOR), 0);
  EXPECT_EQ(At(c, 0, 0), 0x838183FFu ^ kRed);

  // Formats that cannot be converted ask the source to draw itself.
  FakeBmp odd(4, 1, 16, KIV_SCHEME_888);
  EXPECT_EQ(IBMP_BlitIn(c, 0, 0, 1, 1, odd.bmp(), 0, 0, KIV_ROP_COPY), 77);
  FakeBmp deep(4, 1, 3, 0, {1, 2});
  EXPECT_EQ(IBMP_BlitIn(c, 0, 0, 1, 1, deep.bmp(), 0, 0, KIV_ROP_COPY), 77);
  // An unsupported operation on a foreign source also goes to that source's BlitOut, so the result
  // is 77 and not 20.
  EXPECT_EQ(IBMP_BlitIn(c, 0, 0, 1, 1, rgb.bmp(), 0, 0, 4), 77);
  rgb.answerDib = false;
  EXPECT_EQ(IBMP_BlitIn(c, 0, 0, 1, 1, rgb.bmp(), 0, 0, KIV_ROP_COPY), 77);
  // One fallback each for odd and deep, and two for rgb: the unknown operation and the refused
  // record.
  EXPECT_EQ(odd.blitOuts + deep.blitOuts + rgb.blitOuts, 4);
  IBMP_Release(mono.bmp());
  IBMP_Release(deep.bmp());
}

TEST_F(Bitmap32Test, PaletteMapIsAttachedOnceAndForeignSlotObjectsAreLeftAlone) {
  FakeBmp src(8, 1, 8, 0, {0x00FF0000u, 0x000000FFu});
  src.px[1] = 1;
  IBmp* b = Make(2, 1);
  ASSERT_EQ(IBMP_BlitIn(b, 0, 0, 2, 1, src.bmp(), 0, 0, KIV_ROP_COPY), 0);
  void* map = src.dib.pPaletteMap;
  ASSERT_NE(map, nullptr);
  EXPECT_STREQ(helper.TagOf(map), "Bitmap32");
  void* out = nullptr;
  // This query is never paired with a release, yet the source's single release further down must
  // free the map, so the query may not take a reference on it.
  EXPECT_EQ(IBASE_QueryInterface(map, KIVIID_IQI, &out), 0);
  EXPECT_EQ(out, map);
  EXPECT_EQ(IBASE_QueryInterface(map, KIVIID_BITMAP, &out), 20);
  EXPECT_EQ(out, nullptr);
  int blocks = helper.LiveBlocks();
  // Index 1 must still come out blue below; a rebuilt map would make it green.
  src.pal[1] = 0x0000FF00u;  // the kept map is reused, not rebuilt
  ASSERT_EQ(IBMP_BlitIn(b, 0, 0, 2, 1, src.bmp(), 0, 0, KIV_ROP_COPY), 0);
  EXPECT_EQ(helper.LiveBlocks(), blocks);
  EXPECT_EQ(src.dib.pPaletteMap, map);
  EXPECT_EQ(Row(b, 0, 2), (std::vector<uint32_t>{kRed, kBlue}));
  IBMP_Release(src.bmp());
  EXPECT_EQ(helper.LiveBlocks(), blocks - 1);

  // Another party's object in the slot is neither released nor replaced.
  FakeBmp other(8, 1, 8, 0, {0x00FF0000u, 0x000000FFu});
  FakeBmp foreign(1, 1, 32, KIV_SCHEME_8888);
  // The slot takes no reference of its own, so foreign.refs staying at 1 proves that the blit did
  // not release the object.
  other.dib.pPaletteMap = foreign.bmp();
  ASSERT_EQ(IBMP_BlitIn(b, 0, 0, 2, 1, other.bmp(), 0, 0, KIV_ROP_COPY), 0);
  // All indices of this source are 0, so both pixels take palette entry 0. The block count below
  // shows that the blit left no map of its own behind.
  EXPECT_EQ(Row(b, 0, 2), (std::vector<uint32_t>{kRed, kRed}));
  EXPECT_EQ(other.dib.pPaletteMap, foreign.bmp());
  EXPECT_EQ(foreign.refs, 1);
  EXPECT_EQ(helper.LiveBlocks(), blocks - 1);
}

TEST_F(Bitmap32Test, BlendFromSourcesByTheirFormat) {
  // 32-bit pixels with alpha.
  FakeBmp argb(2, 1, 32, KIV_SCHEME_8888);
  // Red at alpha 128 over opaque blue gives 7F0080FF. The second source pixel is 0, so its alpha
  // of 0 leaves the blue alone.
  argb.Put32(0, 0, 0x0000FF80u);
  IBmp* b = Make(2, 1, kBlue);
  EXPECT_EQ(IBMP_BlitIn(b, 0, 0, 2, 1, argb.bmp(), 0, 0, KIV_ROP_BLEND), 0);
  EXPECT_EQ(Row(b, 0, 2), (std::vector<uint32_t>{0x7F0080FFu, kBlue}));

  // Scheme 24 in 32 bits carries the alpha in its top byte.
  FakeBmp top(3, 1, 32, KIV_SCHEME_888);
  // 0x80FF0000 is alpha 80 with red FF, the byte-reversed form of 0x0000FF80, so it gives the same
  // blend as the 32-bit case above.
  top.Put32(0, 0, 0x80FF0000u);
  top.Put32(1, 0, 0x00123456u);
  top.Put32(2, 0, 0xFF102030u);
  IBmp* c = Make(3, 1, kBlue);
  EXPECT_EQ(IBMP_BlitIn(c, 0, 0, 3, 1, top.bmp(), 0, 0, KIV_ROP_BLEND), 0);
  EXPECT_EQ(Row(c, 0, 3), (std::vector<uint32_t>{0x7F0080FFu, kBlue, 0x302010FFu}));

  // A paletted 8888 source: entries byte-swapped; an index past the palette leaves the pixel.
  FakeBmp pal(3, 1, 8, KIV_SCHEME_8888, {0x00000000u, 0x80FF0000u});
  pal.px[0] = 1;
  pal.px[1] = 0;
  // The palette has two entries, so index 200 has no colour to blend.
  pal.px[2] = 200;
  IBmp* d = Make(3, 1, kBlue);
  EXPECT_EQ(IBMP_BlitIn(d, 0, 0, 3, 1, pal.bmp(), 0, 0, KIV_ROP_BLEND), 0);
  EXPECT_EQ(Row(d, 0, 3), (std::vector<uint32_t>{0x7F0080FFu, kBlue, kBlue}));
  EXPECT_TRUE(helper.DebugMessages().empty());

  // Paletted sources the blend cannot read fall back to a transparent copy through the map.
  struct Bad {
    int depth, scheme, count;
    const char* message;
  } bad[] = {{4, KIV_SCHEME_565, 2, "**** only support 8888 Color scheme"},
             {8, KIV_SCHEME_8888, 300, "**** more than 256 palette entries not support"}};
  for (const auto& k : bad) {
    helper.ClearDebug();
    FakeBmp s(2, 1, k.depth, k.scheme, std::vector<uint32_t>(k.count, 0x00FF0000u));
    if (k.depth == 4) s.px[0] = 0x01;
    if (k.depth == 8) s.px[1] = 1;
    s.dib.ncTransparent = 1;
    IBmp* e = Make(2, 1);
    EXPECT_EQ(IBMP_BlitIn(e, 0, 0, 2, 1, s.bmp(), 0, 0, KIV_ROP_BLEND), 0);
    EXPECT_EQ(Row(e, 0, 2), (std::vector<uint32_t>{kRed, kFill})) << k.message;
    EXPECT_EQ(helper.DebugMessages(), std::vector<std::string>{k.message});
    IBMP_Release(s.bmp());
  }
}

TEST_F(Bitmap32Test, BlitOutCopiesIntoThirtyTwoBitDestinationsOnly) {
  IBmp* src = Make(3, 2);
  IBMP_PutPixel(src, 0, 1, 1, KIV_ROP_COPY);
  IBMP_PutPixel(src, 1, 1, 2, KIV_ROP_COPY);
  IBmp* dst = Make(2, 2, 0);
  // Source column -1 is cut off, so destination column 1 receives source pixel (0, 1), which is 1.
  // Source row 2 does not exist, so destination row 1 stays 0.
  EXPECT_EQ(IBMP_BlitOut(src, 0, 0, 5, 5, dst, -1, 1, KIV_ROP_COPY), 0);
  EXPECT_EQ(Row(dst, 0, 2), (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(Row(dst, 1, 2), (std::vector<uint32_t>{0, 0}));
  // Here the destination starts at -1, so column 0 receives source pixel (1, 1), which is 2, and
  // column 1 receives the fill at (2, 1).
  EXPECT_EQ(IBMP_BlitOut(src, -1, 0, 5, 5, dst, 0, 1, KIV_ROP_COPY), 0);
  EXPECT_EQ(Row(dst, 0, 2), (std::vector<uint32_t>{2, kFill}));
  EXPECT_EQ(IBMP_BlitOut(src, 0, 0, 1, 1, dst, 0, 0, KIV_ROP_XOR), 20);
  FakeBmp rgb(2, 2, 16, KIV_SCHEME_565);
  EXPECT_EQ(IBMP_BlitOut(src, 0, 0, 1, 1, rgb.bmp(), 0, 0, KIV_ROP_COPY), 20);
  EXPECT_EQ(rgb.refs, 1);
}

TEST_F(Bitmap32Test, BlendOntoOtherBitmaps) {
  IBmp* src = Make(2, 1, 0);
  IBMP_PutPixel(src, 0, 0, kRed, KIV_ROP_COPY);
  // Same scheme: the alpha blit (source at full weight, the destination's share lowered).
  IBmp* same = Make(2, 1, kBlue);
  EXPECT_EQ(Bitmap32_BlendOnto(src, 0, 0, 2, 1, same, 0, 0, 128), 0);
  EXPECT_EQ(At(same, 0, 0), 0x8000FFFFu);
  // Another scheme: per pixel through the destination's pixel operations; alpha-0 pixels skip.
  FakeBmp rgb(3, 1, 32, KIV_SCHEME_888);
  rgb.Put32(1, 0, 0xFF000000u);
  rgb.Put32(2, 0, 0x12345678u);
  // The width of 5 clips to the two source columns. Opaque red at extra alpha 128 leaves 80 of
  // both blue and red in column 1, and column 2 keeps its value because source pixel 1 has alpha
  // 0.
  EXPECT_EQ(Bitmap32_BlendOnto(src, 1, 0, 5, 1, rgb.bmp(), 0, 0, 128), 0);
  EXPECT_EQ(rgb.Word(1, 0), 0x80008000u);
  EXPECT_EQ(rgb.Word(2, 0), 0x12345678u);
  EXPECT_EQ(Bitmap32_BlendOnto(src, 0, 0, 1, 1, rgb.bmp(), 0, 0, 255), 0);
  EXPECT_EQ(rgb.Word(0, 0), kRed);
  rgb.answerDib = false;
  // Without a pixel record the destination's format is unknown, so the call returns 20.
  EXPECT_EQ(Bitmap32_BlendOnto(src, 0, 0, 1, 1, rgb.bmp(), 0, 0, 128), 20);
  EXPECT_EQ(rgb.refs, 1);
}

TEST_F(Bitmap32Test, PixelRecordQueryMarksTheRectTouchedAndFallsBackToTheOlderInterface) {
  IBmp* b = Make(8, 8);
  Rec(b)->left = Rec(b)->top = Rec(b)->right = Rec(b)->bottom = 0;
  KivDib* dib = nullptr;
  // Covers columns 2..5 and rows 3..4. Joined with the empty rectangle at the origin, that gives
  // 0, 0, 6, 5, so only the requested area counts and not the whole 8 x 8 bitmap.
  KivRect rc{2, 3, 4, 2};
  ASSERT_EQ(DrawUtil_GetDib(b, &rc, &dib), 0);
  EXPECT_EQ(dib, &Rec(b)->dib);
  EXPECT_EQ((std::vector<int>{Rec(b)->left, Rec(b)->top, Rec(b)->right, Rec(b)->bottom}),
            (std::vector<int>{0, 0, 6, 5}));
  EXPECT_EQ(At(b, 2, 3), kFill);
  KIVDIB_Release(dib);

  FakeBmp old(2, 2, 16, KIV_SCHEME_565);
  // The newer id is refused, so the helper has to ask again with the older one; the record it
  // returns is the same.
  old.onlyOldDib = true;
  ASSERT_EQ(DrawUtil_GetDib(old.bmp(), &rc, &dib), 0);
  EXPECT_EQ(dib, &old.dib);
  KIVDIB_Release(dib);
  old.answerDib = false;
  EXPECT_EQ(DrawUtil_GetDib(old.bmp(), nullptr, &dib), 3);
}

}  // namespace
