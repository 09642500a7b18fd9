// Tests of the stand-in's bitmaps: colour conversion, fills, raster ops and blits from foreign
// pixel records.
#include "Bitmap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "Png.h"

namespace pelk {
namespace {

// A foreign bitmap that only hands out a pixel record (as a module's own bitmap would).
struct ForeignBmp {
  KivDib dib{};
  IBmpVtbl vt{};
  int refs = 1;
  std::vector<uint8_t> pixels;
  std::vector<uint32_t> palette;
};

ForeignBmp* FromIface(IBmp* p) { return reinterpret_cast<ForeignBmp*>(p); }

void MakeForeign(ForeignBmp& f, uint16_t cx, uint16_t cy, uint8_t depth, uint8_t scheme,
                 int pitch) {
  f.vt.AddRef = [](IBmp* p) -> uint32_t { return ++FromIface(p)->refs; };
  f.vt.Release = [](IBmp* p) -> uint32_t { return --FromIface(p)->refs; };
  f.vt.QueryInterface = [](IBmp* p, KivClsId id, void** out) -> int {
    if (id != KIVIID_DIB) return ECLASSNOTSUPPORT;
    ++FromIface(p)->refs;
    *out = p;
    return SUCCESS;
  };
  f.dib.pvt = reinterpret_cast<const KivDibVtbl*>(&f.vt);
  f.dib.cx = cx;
  f.dib.cy = cy;
  f.dib.nDepth = depth;
  f.dib.nColorScheme = scheme;
  f.dib.nPitch = static_cast<int16_t>(pitch);
  f.pixels.assign(static_cast<size_t>(pitch) * cy, 0);
  f.dib.pBmp = f.pixels.data();
}

class BitmapTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (bmp_) bmp_->Release();
  }
  Bitmap* New(uint16_t cx, uint16_t cy, uint8_t scheme = KIV_SCHEME_565) {
    bmp_ = new Bitmap(cx, cy, scheme);
    return bmp_;
  }
  Bitmap* bmp_ = nullptr;
};

TEST_F(BitmapTest, ConvertsColoursOfBothFormats) {
  Bitmap* b = New(4, 4);
  IBmp* p = b->iface();
  EXPECT_EQ(IBMP_ColorToNative(p, 0xFFFFFFFFu), 0xFFFFu);
  EXPECT_EQ(IBMP_NativeToColor(p, 0xFFFFu), 0xFFFFFF00u);  // white reads back without alpha
  EXPECT_EQ(IBMP_ColorToNative(p, 0x0000FF00u), 0xF800u);  // red
  EXPECT_EQ(IBMP_ColorToNative(p, 0xFF000000u), 0x001Fu);  // blue
  Bitmap* wide = new Bitmap(2, 2, KIV_SCHEME_888);
  EXPECT_EQ(IBMP_ColorToNative(wide->iface(), MakeColor(1, 2, 3)), 0x010203u);
  EXPECT_EQ(IBMP_NativeToColor(wide->iface(), 0x010203u), MakeColor(1, 2, 3));
  wide->Release();
}

TEST_F(BitmapTest, FillsClipAndRefuseUnsupportedOps) {
  Bitmap* b = New(8, 8);
  IBmp* p = b->iface();
  KivRect r{-2, 6, 4, 10};
  EXPECT_EQ(IBMP_FillRect(p, &r, 0x1234, KIV_ROP_COPY), SUCCESS);
  EXPECT_EQ(b->Raw(0, 6), 0x1234u);
  EXPECT_EQ(b->Raw(1, 7), 0x1234u);
  EXPECT_EQ(b->Raw(2, 7), 0u);
  EXPECT_EQ(IBMP_FillRect(p, &r, 0x00FF, KIV_ROP_XOR), SUCCESS);
  EXPECT_EQ(b->Raw(0, 6), 0x12CBu);
  EXPECT_EQ(IBMP_FillRect(p, &r, 0xFFFF, KIV_ROP_TRANSPARENT), SUCCESS);
  EXPECT_EQ(b->Raw(0, 6), 0x12CBu);
  EXPECT_EQ(IBMP_FillRect(p, &r, 0, KIV_ROP_BLEND), EUNSUPPORTED);
  EXPECT_EQ(IBMP_PutPixel(p, 1, 1, 0x55, 4), EUNSUPPORTED);
  EXPECT_EQ(b->Raw(1, 1), 0u);
  EXPECT_EQ(IBMP_PutPixel(p, 100, 1, 0x55, KIV_ROP_COPY), SUCCESS);  // outside: ignored

  KivNativeColor nc = 0;
  EXPECT_EQ(IBMP_GetPixel(p, -1, 0, &nc), EBADPARM);
  EXPECT_EQ(IBMP_GetPixel(p, 0, 6, nullptr), EBADPARM);
  EXPECT_EQ(IBMP_GetPixel(p, 0, 6, &nc), SUCCESS);
  EXPECT_EQ(nc, 0x12CBu);

  KivPoint pts[] = {{-1, 0}, {3, 3}};
  EXPECT_EQ(IBMP_PutPixels(p, 2, pts, 0x7, KIV_ROP_COPY), SUCCESS);
  EXPECT_EQ(b->Raw(3, 3), 7u);
  EXPECT_EQ(IBMP_HLine(p, 2, -5, 100, 0x9, KIV_ROP_COPY), SUCCESS);
  EXPECT_EQ(b->Raw(0, 2), 9u);
  EXPECT_EQ(b->Raw(7, 2), 9u);
}

TEST_F(BitmapTest, InfoAndCompatibleBitmaps) {
  Bitmap* b = New(10, 20);
  KivBitmapInfo info{};
  EXPECT_EQ(IBMP_GetInfo(b->iface(), &info, 16), EUNSUPPORTED);
  ASSERT_EQ(IBMP_GetInfo(b->iface(), &info, sizeof info), SUCCESS);
  EXPECT_EQ(info.cx, 10u);
  EXPECT_EQ(info.cy, 20u);
  EXPECT_EQ(info.nDepth, 16u);
  IBmp* c = nullptr;
  ASSERT_EQ(IBMP_CreateCompatible(b->iface(), &c, 3, 4), SUCCESS);
  ASSERT_EQ(IBMP_GetInfo(c, &info, sizeof info), SUCCESS);
  EXPECT_EQ(info.cx, 3u);
  EXPECT_EQ(info.nDepth, 16u);
  KivDib* dib = nullptr;
  ASSERT_EQ(IBMP_QueryInterface(c, KIVIID_DIB, &dib), SUCCESS);
  EXPECT_EQ(dib->nColorScheme, KIV_SCHEME_565);
  EXPECT_EQ(dib->nPitch, 6);
  EXPECT_EQ(KIVDIB_Release(dib), 1u);
  EXPECT_EQ(IBMP_Release(c), 0u);
}

TEST_F(BitmapTest, BlitsWithRasterOps) {
  Bitmap* dst = New(4, 4, KIV_SCHEME_888);
  Bitmap* src = new Bitmap(2, 2, KIV_SCHEME_888);
  src->SetRaw(0, 0, 0x0000FF);
  src->SetRaw(1, 0, 0x00FF00);
  src->SetRaw(0, 1, 0xFF0000);
  src->SetRaw(1, 1, 0x000001);
  IBMP_SetTransparentColor(src->iface(), 0x00FF00);
  KivRect all{0, 0, 4, 4};
  dst->FillRect(&all, 0x100000, KIV_ROP_COPY);

  struct Case {
    int rop;
    uint32_t at00, at10;  // destination (1,1) and (2,1) after the blit
  } cases[] = {
      {KIV_ROP_COPY, 0x0000FF, 0x00FF00},     {KIV_ROP_OR, 0x1000FF, 0x10FF00},
      {KIV_ROP_XOR, 0x1000FF, 0x10FF00},      {KIV_ROP_TRANSPARENT, 0x0000FF, 0x100000},
      {KIV_ROP_MERGENOT, 0xFFFF00, 0xFF00FF}, {KIV_ROP_ANDNOT, 0x100000, 0x100000},
  };
  for (const Case& c : cases) {
    dst->FillRect(&all, 0x100000, KIV_ROP_COPY);
    ASSERT_EQ(IBMP_BlitIn(dst->iface(), 1, 1, 2, 2, src->iface(), 0, 0, c.rop), SUCCESS) << c.rop;
    EXPECT_EQ(dst->Raw(1, 1), c.at00) << c.rop;
    EXPECT_EQ(dst->Raw(2, 1), c.at10) << c.rop;
    EXPECT_EQ(dst->Raw(0, 0), 0x100000u) << c.rop;
  }
  EXPECT_EQ(IBMP_BlitIn(dst->iface(), 0, 0, 2, 2, src->iface(), 0, 0, 4), EUNSUPPORTED);
  // A negative destination start moves the source start.
  dst->FillRect(&all, 0, KIV_ROP_COPY);
  ASSERT_EQ(IBMP_BlitIn(dst->iface(), -1, -1, 2, 2, src->iface(), 0, 0, KIV_ROP_COPY), SUCCESS);
  EXPECT_EQ(dst->Raw(0, 0), 0x000001u);
  EXPECT_EQ(dst->Raw(1, 0), 0u);
  src->Release();
}

TEST_F(BitmapTest, OverlappingBlitWithinOneBitmap) {
  Bitmap* b = New(3, 4);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 3; ++x) b->SetRaw(x, y, static_cast<uint32_t>(10 * y + x));
  }
  ASSERT_EQ(IBMP_BlitIn(b->iface(), 0, 1, 3, 3, b->iface(), 0, 0, KIV_ROP_COPY), SUCCESS);
  for (int y = 1; y < 4; ++y) {
    for (int x = 0; x < 3; ++x) EXPECT_EQ(b->Raw(x, y), static_cast<uint32_t>(10 * (y - 1) + x));
  }
  EXPECT_EQ(b->refs(), 1u);  // the pixel record taken for the blit was given back
}

TEST_F(BitmapTest, ConvertsForeignSources) {
  Bitmap* dst = New(8, 2, KIV_SCHEME_888);
  // 5-6-5 white and 0x8410.
  ForeignBmp f16;
  MakeForeign(f16, 2, 1, 16, KIV_SCHEME_565, 4);
  uint16_t px[2] = {0xFFFF, 0x8410};
  std::memcpy(f16.pixels.data(), px, 4);
  ASSERT_EQ(
      IBMP_BlitIn(dst->iface(), 0, 0, 2, 1, reinterpret_cast<IBmp*>(&f16.dib), 0, 0, KIV_ROP_COPY),
      SUCCESS);
  EXPECT_EQ(dst->Raw(0, 0), 0xFFFFFFu);
  EXPECT_EQ(dst->Raw(1, 0), (131u << 16) | (129u << 8) | 131u);
  EXPECT_EQ(f16.refs, 1);
  // Rows of an odd pitch: the second row's words are not aligned.
  ForeignBmp odd;
  MakeForeign(odd, 2, 2, 16, KIV_SCHEME_565, 5);
  std::memcpy(odd.pixels.data() + 5, px, 4);
  ASSERT_EQ(
      IBMP_BlitIn(dst->iface(), 2, 0, 2, 1, reinterpret_cast<IBmp*>(&odd.dib), 0, 1, KIV_ROP_COPY),
      SUCCESS);
  EXPECT_EQ(dst->Raw(2, 0), 0xFFFFFFu);
  EXPECT_EQ(dst->Raw(3, 0), (131u << 16) | (129u << 8) | 131u);

  // 1-bit paletted source, transparent value 1: only the 0 pixels are written, in colour 0.
  ForeignBmp f1;
  MakeForeign(f1, 8, 1, 1, 0, 1);
  f1.pixels[0] = 0xA5;  // 1010 0101
  f1.palette = {0x112233, 0x445566};
  f1.dib.pRGB = f1.palette.data();
  f1.dib.cntRGB = 2;
  f1.dib.ncTransparent = 1;
  KivRect row{0, 1, 8, 1};
  dst->FillRect(&row, 0x777777, KIV_ROP_COPY);
  ASSERT_EQ(IBMP_BlitIn(dst->iface(), 0, 1, 8, 1, reinterpret_cast<IBmp*>(&f1.dib), 0, 0,
                        KIV_ROP_TRANSPARENT),
            SUCCESS);
  const uint32_t expect[8] = {0x777777, 0x112233, 0x777777, 0x112233,
                              0x112233, 0x777777, 0x112233, 0x777777};
  for (int x = 0; x < 8; ++x) EXPECT_EQ(dst->Raw(x, 1), expect[x]) << x;

  // A 32-bit source with alpha blends with op 9 and is copied opaque with op 2.
  ForeignBmp f32;
  MakeForeign(f32, 1, 1, 32, KIV_SCHEME_8888, 4);
  uint32_t red50 = MakeColor(255, 0, 0, 128);
  std::memcpy(f32.pixels.data(), &red50, 4);
  dst->SetRaw(0, 0, 0x0000FF);  // blue
  ASSERT_EQ(
      IBMP_BlitIn(dst->iface(), 0, 0, 1, 1, reinterpret_cast<IBmp*>(&f32.dib), 0, 0, KIV_ROP_BLEND),
      SUCCESS);
  EXPECT_EQ(dst->Raw(0, 0), (128u << 16) | 127u);
  ASSERT_EQ(
      IBMP_BlitIn(dst->iface(), 0, 0, 1, 1, reinterpret_cast<IBmp*>(&f32.dib), 0, 0, KIV_ROP_COPY),
      SUCCESS);
  EXPECT_EQ(dst->Raw(0, 0), 0xFF0000u);
}

TEST_F(BitmapTest, BlitsOutThroughTheDestinationsPixels) {
  Bitmap* src = New(2, 1, KIV_SCHEME_888);
  src->SetRaw(0, 0, 0x123456);
  src->SetRaw(1, 0, 0xABCDEF);
  Bitmap* dst = new Bitmap(2, 1, KIV_SCHEME_565);
  EXPECT_EQ(IBMP_BlitOut(src->iface(), 0, 0, 2, 1, dst->iface(), 0, 0, KIV_ROP_XOR), EUNSUPPORTED);
  ASSERT_EQ(IBMP_BlitOut(src->iface(), 0, 0, 2, 1, dst->iface(), 0, 0, KIV_ROP_COPY), SUCCESS);
  EXPECT_EQ(dst->Raw(0, 0), dst->ColorToNative(MakeColor(0x12, 0x34, 0x56)));
  EXPECT_EQ(dst->Raw(1, 0), dst->ColorToNative(MakeColor(0xAB, 0xCD, 0xEF)));
  dst->Release();
}

TEST_F(BitmapTest, WritesPngFilesThatReadBack) {
  Bitmap* b = New(3, 2, KIV_SCHEME_888);
  for (int i = 0; i < 6; ++i) b->SetRaw(i % 3, i / 3, 0x102030u * static_cast<uint32_t>(i + 1));
  auto dir = std::filesystem::temp_directory_path() / "pelk-screen-png";
  std::filesystem::create_directories(dir);
  for (bool generic : {false, true}) {
    std::string path = (dir / (generic ? "any.png" : "own.png")).string();
    ASSERT_TRUE(generic ? WriteBitmapPng(b->iface(), path) : WritePng(*b, path));
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    ASSERT_TRUE(ReadPngRgb(path, &w, &h, &rgb));
    ASSERT_EQ(w, 3);
    ASSERT_EQ(h, 2);
    EXPECT_EQ(rgb, b->ToRgb());
    EXPECT_EQ(rgb[3 * 5 + 0], 0x60) << "red of the last pixel";
  }
  EXPECT_FALSE(WritePng(*b, (dir / "no-such-dir" / "x.png").string()));
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;
  EXPECT_FALSE(ReadPngRgb((dir / "missing.png").string(), &w, &h, &rgb));
}

// The platform's other pixel formats: each stores what it is given, converts colours both ways
// and is read back through its own pixel record by another bitmap.
TEST(BitmapFormats, EveryDepthStoresConvertsAndIsReadThroughItsRecord) {
  const std::vector<uint32_t> pal = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
  struct Case {
    const char* name;
    uint8_t depth, scheme;
    std::vector<uint32_t> palette;
    int pitch;
    KivColor color;   // a colour the format holds exactly
    uint32_t native;  // its pixel value
  } cases[] = {
      {"1 bit", 1, 0, {0x000000, 0xFFFFFF}, 2, MakeColor(255, 255, 255), 1},
      {"2 bits", 2, 0, pal, 3, MakeColor(0, 0, 255), 3},
      {"4 bits", 4, 0, pal, 5, MakeColor(0, 255, 0), 2},
      {"8 bits", 8, 0, pal, 9, MakeColor(255, 0, 0), 1},
      {"8 bits 3-3-2", 8, KIV_SCHEME_332, {}, 9, MakeColor(36, 252, 85), 0x3D},
      {"5-5-5", 16, KIV_SCHEME_555, {}, 18, MakeColor(255, 0, 255), 0x7C1F},
      {"5-6-5", 16, KIV_SCHEME_565, {}, 18, MakeColor(0, 255, 0), 0x07E0},
      {"8-8-8 in 24 bits", 24, KIV_SCHEME_888, {}, 27, MakeColor(1, 2, 3), 0x010203},
      {"8-8-8 in 32 bits", 32, KIV_SCHEME_888, {}, 36, MakeColor(1, 2, 3), 0x010203},
      {"8-8-8-8", 32, KIV_SCHEME_8888, {}, 36, MakeColor(1, 2, 3, 255), MakeColor(1, 2, 3, 255)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto* b = new Bitmap(9, 2, c.depth, c.scheme, c.palette);
    EXPECT_EQ(b->depth(), c.depth);
    EXPECT_EQ(b->scheme(), c.scheme);
    KivDib* dib = nullptr;
    ASSERT_EQ(IBMP_QueryInterface(b->iface(), KIVIID_DIB, &dib), SUCCESS);
    EXPECT_EQ(dib->nPitch, c.pitch);
    EXPECT_EQ(dib->cntRGB, c.palette.size());
    KIVDIB_Release(dib);
    EXPECT_EQ(b->ColorToNative(c.color), c.native);
    EXPECT_EQ(b->NativeToColor(c.native) & 0xFFFFFF00u, c.color & 0xFFFFFF00u);
    // Pixels beside each other keep apart, also inside one byte.
    KivRect rc{7, 1, 1, 1};
    EXPECT_EQ(b->FillRect(&rc, c.native, KIV_ROP_COPY), SUCCESS);
    EXPECT_EQ(b->Raw(7, 1), c.native);
    EXPECT_EQ(b->Raw(6, 1), 0u);
    EXPECT_EQ(b->Raw(8, 1), 0u);
    EXPECT_EQ(b->Raw(7, 0), 0u);
    KivBitmapInfo info{};
    ASSERT_EQ(b->GetInfo(&info, sizeof info), SUCCESS);
    EXPECT_EQ(info.nDepth, c.depth);

    auto* wide = new Bitmap(9, 2, KIV_SCHEME_888);
    EXPECT_EQ(wide->BlitIn(0, 0, 9, 2, b->iface(), 0, 0, KIV_ROP_COPY), SUCCESS);
    EXPECT_EQ(wide->ColorAt(7, 1), c.color & 0xFFFFFF00u);
    IBmp* same = nullptr;
    ASSERT_EQ(b->CreateCompatible(&same, 3, 3), SUCCESS);
    EXPECT_EQ(Bitmap::From(same)->depth(), c.depth);
    IBMP_Release(same);
    wide->Release();
    b->Release();
  }
  // A palette colour not in the palette takes the nearest entry; unknown formats are 8-8-8.
  Bitmap* p = new Bitmap(2, 2, 2, 0, pal);
  EXPECT_EQ(p->ColorToNative(MakeColor(200, 30, 20)), 1u);
  p->Release();
  Bitmap* odd = new Bitmap(2, 2, 16, KIV_SCHEME_888);
  EXPECT_EQ(odd->depth(), 32);
  EXPECT_EQ(odd->scheme(), KIV_SCHEME_888);
  odd->Release();
}

// Blits work a row at a time, and take a source's raw values where the colour round trip is
// exact: every pair of formats and every raster op must still give what converting each pixel
// through its colour gives, from pixel bytes with stray bits (the unused top bit of 5-5-5, the
// unused byte of 32-bit 8-8-8, palette indexes past a short palette, duplicate palette entries).
TEST(BitmapFormats, BlitsAgreeWithConvertingEachPixelForEveryPairOfFormatsAndOps) {
  const std::vector<uint32_t> dup = {0x102030, 0xFF0000, 0x102030, 0x00FF00, 0xFF0000};
  struct Format {
    uint8_t depth, scheme;
    std::vector<uint32_t> palette;
  } formats[] = {
      {1, 0, {0x000000, 0xFFFFFF}},
      {2, 0, {0x000000, 0x0000FF, 0x0000FF}},
      {4, 0, dup},
      {8, 0, dup},
      {8, KIV_SCHEME_332, {}},
      {16, KIV_SCHEME_555, {}},
      {16, KIV_SCHEME_565, {}},
      {24, KIV_SCHEME_888, {}},
      {32, KIV_SCHEME_888, {}},
      {32, KIV_SCHEME_8888, {}},
  };
  const int rops[] = {KIV_ROP_COPY,    KIV_ROP_TRANSPARENT, KIV_ROP_XOR,    KIV_ROP_OR,
                      KIV_ROP_NOTCOPY, KIV_ROP_MERGENOT,    KIV_ROP_ANDNOT, KIV_ROP_BLEND};
  uint32_t seed = 12345;
  auto scramble = [&seed](Bitmap* b) {
    KivDib* dib = nullptr;
    ASSERT_EQ(IBMP_QueryInterface(b->iface(), KIVIID_DIB, &dib), SUCCESS);
    for (int i = 0; i < dib->nPitch * dib->cy; ++i) {
      seed = seed * 1103515245u + 12345u;
      dib->pBmp[i] = static_cast<uint8_t>(seed >> 16);
    }
    KIVDIB_Release(dib);
  };
  for (const Format& sf : formats) {
    for (const Format& df : formats) {
      for (int rop : rops) {
        SCOPED_TRACE(::testing::Message()
                     << "source " << int{sf.depth} << "/" << int{sf.scheme} << ", destination "
                     << int{df.depth} << "/" << int{df.scheme} << ", rop " << rop);
        auto* src = new Bitmap(6, 3, sf.depth, sf.scheme, sf.palette);
        auto* dst = new Bitmap(7, 4, df.depth, df.scheme, df.palette);
        scramble(src);
        scramble(dst);
        KivDib* sd = nullptr;
        ASSERT_EQ(IBMP_QueryInterface(src->iface(), KIVIID_DIB, &sd), SUCCESS);
        KivColor c0;
        uint32_t transparent;
        ASSERT_TRUE(ReadDibPixel(*sd, 2, 1, &c0, &transparent));
        src->SetTransparentColor(transparent);
        // The expected pixels: each source pixel's colour converted and combined on its own.
        const uint32_t mask = df.depth < 32                  ? (1u << df.depth) - 1
                              : df.scheme == KIV_SCHEME_8888 ? 0xFFFFFFFFu
                                                             : 0xFFFFFFu;
        std::vector<uint32_t> want;
        for (int y = 0; y < 4; ++y) {
          for (int x = 0; x < 7; ++x) {
            const uint32_t d = dst->Raw(x, y);
            KivColor c;
            uint32_t raw;
            // Destination (1, 1) on takes source (1, 0) on: 5 x 3 pixels.
            if (x < 1 || y < 1 || x > 5 || !ReadDibPixel(*sd, x, y - 1, &c, &raw) ||
                (rop == KIV_ROP_TRANSPARENT && raw == transparent)) {
              want.push_back(d);
              continue;
            }
            if (rop == KIV_ROP_BLEND && sf.scheme == KIV_SCHEME_8888) {
              c = MixColor(c, dst->NativeToColor(d), c & 0xFF);
            }
            const uint32_t n = dst->ColorToNative(c);
            uint32_t v = n;
            if (rop == KIV_ROP_XOR) v = d ^ n;
            if (rop == KIV_ROP_OR) v = d | n;
            if (rop == KIV_ROP_NOTCOPY) v = ~n;
            if (rop == KIV_ROP_MERGENOT) v = d | ~n;
            if (rop == KIV_ROP_ANDNOT) v = d & ~n;
            want.push_back(v & mask);
          }
        }
        KIVDIB_Release(sd);
        ASSERT_EQ(dst->BlitIn(1, 1, 50, 50, src->iface(), 1, 0, rop), SUCCESS);
        std::vector<uint32_t> got;
        for (int y = 0; y < 4; ++y) {
          for (int x = 0; x < 7; ++x) got.push_back(dst->Raw(x, y));
        }
        EXPECT_EQ(got, want);
        src->Release();
        dst->Release();
      }
    }
  }
}

// The record keeps the row pitch in a signed 16-bit field: a size whose rows would not fit it (or
// whose pixels pass the cap) is refused, never wrapped into a pitch too small for the pixels.
TEST(BitmapSizes, SizesTheRecordCannotHoldAreRefusedAndDrawingStaysInside) {
  struct Case {
    int cx, cy;
    uint8_t depth, scheme;
    bool fits;
  } cases[] = {
      {8191, 2, 32, KIV_SCHEME_888, true},    {8192, 1, 32, KIV_SCHEME_888, false},
      {40000, 2, 32, KIV_SCHEME_8888, false}, {16383, 2, 16, KIV_SCHEME_565, true},
      {16384, 1, 16, KIV_SCHEME_565, false},  {32767, 1, 8, KIV_SCHEME_332, true},
      {65535, 1, 8, KIV_SCHEME_332, false},   {8191, 2049, 32, KIV_SCHEME_888, false},
      {16384, 1, 16, KIV_SCHEME_888, false},  // an unknown format is sized as 32 bits a pixel
      {0, 0, 32, KIV_SCHEME_888, true},       {-1, 1, 32, KIV_SCHEME_888, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.cx) + "x" + std::to_string(c.cy) + " at " +
                 std::to_string(c.depth));
    Bitmap* b = Bitmap::Make(c.cx, c.cy, c.depth, c.scheme);
    ASSERT_EQ(b != nullptr, c.fits);
    if (!b) continue;
    KivDib* dib = nullptr;
    ASSERT_EQ(IBMP_QueryInterface(b->iface(), KIVIID_DIB, &dib), SUCCESS);
    EXPECT_GE(static_cast<int>(dib->nPitch) * 8, c.cx * dib->nDepth);
    KIVDIB_Release(dib);
    // The last pixel is drawn and read back; pixels past the edges are neither.
    KivRect all{0, 0, 32767, 32767};
    EXPECT_EQ(b->FillRect(&all, 1, KIV_ROP_COPY), SUCCESS);
    if (c.cx > 0) {
      EXPECT_EQ(b->Raw(c.cx - 1, c.cy - 1), 1u);
    }
    b->SetRaw(c.cx, 0, 7);
    b->SetRaw(0, c.cy, 7);
    b->SetRaw(-1, -1, 7);
    EXPECT_EQ(b->Raw(c.cx, 0), 0u);
    b->Release();
  }

  // A module asking for a compatible bitmap too wide for the record gets the platform's error.
  Bitmap* screen = new Bitmap(176, 208, KIV_SCHEME_888);
  IBmp* out = screen->iface();
  EXPECT_EQ(IBMP_CreateCompatible(screen->iface(), &out, 40000, 2), ENOMEMORY);
  EXPECT_EQ(out, nullptr);
  ASSERT_EQ(IBMP_CreateCompatible(screen->iface(), &out, 8191, 2), SUCCESS);
  IBMP_Release(out);
  screen->Release();

  // Made directly with a size it cannot hold, a bitmap is empty and every drawing clips away.
  Bitmap* empty = new Bitmap(65535, 65535, KIV_SCHEME_888);
  EXPECT_EQ(empty->width(), 0);
  EXPECT_EQ(empty->height(), 0);
  KivRect rc{0, 0, 100, 100};
  EXPECT_EQ(empty->FillRect(&rc, 1, KIV_ROP_COPY), SUCCESS);
  EXPECT_EQ(empty->PutPixel(5, 5, 1, KIV_ROP_COPY), SUCCESS);
  empty->Release();
}

}  // namespace
}  // namespace pelk
