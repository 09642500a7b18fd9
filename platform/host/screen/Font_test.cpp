// Tests of the fonts: the test faces' exact metrics, the DejaVu faces, text decoding.
#include "Font.h"

#include <gtest/gtest.h>

#include <vector>

#include "Bitmap.h"
#include "ScreenState.h"

namespace pelk {
namespace {

// Pins the arithmetic of the test faces: a width is the character count times 6, so an expected
// number can be worked out by hand. It also follows the reference count of the Font through two
// interface pointers.
TEST(FontTest, TestFaceHasExactMetrics) {
  Font* f = new Font(FontFace::Test(kTestFontNormal));
  IFont* p = f->iface();
  KivFontInfo info{};
  // A size of 8 is refused and the full structure size accepted, so callers must pass the size of
  // the structure they really hold.
  EXPECT_EQ(IFONT_GetInfo(p, &info, 8), EBADPARM);
  ASSERT_EQ(IFONT_GetInfo(p, &info, sizeof info), SUCCESS);
  EXPECT_EQ(info.nAscent, 8);
  EXPECT_EQ(info.nDescent, 2);
  const KivWChar text[] = u"hello world";
  int fits = -1, width = -1;
  ASSERT_EQ(IFONT_MeasureText(p, text, -1, -1, &fits, &width), SUCCESS);
  EXPECT_EQ(fits, 11);
  EXPECT_EQ(width, 66);
  ASSERT_EQ(IFONT_MeasureText(p, text, -1, 47, &fits, &width), SUCCESS);
  EXPECT_EQ(fits, 7);  // 7 * 6 = 42 fits in 47, 8 * 6 = 48 does not
  EXPECT_EQ(width, 42);
  // A count of 3 stops at "hel" although 999 pixels leave room for more: 3 * 6 = 18.
  ASSERT_EQ(IFONT_MeasureText(p, text, 3, 999, &fits, &width), SUCCESS);
  EXPECT_EQ(fits, 3);
  EXPECT_EQ(width, 18);
  EXPECT_EQ(IFONT_MeasureText(p, nullptr, 3, 999, &fits, &width), EBADPARM);
  IFont* q = nullptr;
  ASSERT_EQ(IFONT_QueryInterface(p, KIVIID_FONT, &q), SUCCESS);
  // QueryInterface added a second reference, so this release reports one left. The next one
  // reaches zero, and LastRelease deletes the Font.
  EXPECT_EQ(IFONT_Release(q), 1u);
  EXPECT_EQ(IFONT_Release(p), 0u);
}

TEST(FontTest, DejaVuFacesRenderGlyphs) {
  ScreenState state(176, 220, 16);
  IFont* normal = state.BuiltinFont(KIV_FONT_NORMAL);
  IFont* large = state.BuiltinFont(KIV_FONT_LARGE);
  ASSERT_NE(normal, nullptr);
  // The built-in fonts have the ids 0x8000 to 0x8002; the id after them gives null instead of a
  // fallback face.
  EXPECT_EQ(state.BuiltinFont(0x8003), nullptr);
  Font* f = Font::From(normal);
  ASSERT_NE(f, nullptr);
  EXPECT_FALSE(f->glyphs().isTest()) << "DejaVu fonts (fonts-dejavu-core) are not installed";
  EXPECT_GE(state.LineHeight(KIV_FONT_NORMAL), 12);
  EXPECT_GT(state.LineHeight(KIV_FONT_LARGE), state.LineHeight(KIV_FONT_NORMAL));
  const Glyph& a = f->glyphs().GetGlyph(U'A');
  EXPECT_GT(a.advance, 0);
  int inked = 0;
  // Counts clearly inked pixels instead of comparing exact coverage, which could shift with the
  // FreeType version or its hinting.
  for (uint8_t c : a.coverage) inked += c > 128;
  EXPECT_GT(inked, 5);
  int wNormal = 0, wLarge = 0;
  // The results are not checked here: if both calls failed, both widths would stay 0 and the
  // comparison below would fail. Null stands for the count that is not wanted.
  IFONT_MeasureText(normal, u"Pass", -1, -1, nullptr, &wNormal);
  IFONT_MeasureText(large, u"Pass", -1, -1, nullptr, &wLarge);
  EXPECT_GT(wLarge, wNormal);
  state.UseTestFont(true);
  // Ascent plus descent of the test faces: 8 + 2 = 10 for normal, 12 + 4 = 16 for large. The
  // switch applies to a state that has already used its DejaVu faces.
  EXPECT_EQ(state.LineHeight(KIV_FONT_NORMAL), 10);
  EXPECT_EQ(state.LineHeight(KIV_FONT_LARGE), 16);
}

// Another maker's bitmap: every slot text drawing uses goes through its interface to the bitmap
// inside, which is never handed out.
struct RelayBmp {
  // Must stay the first member: In casts the IBmp pointer it is given straight back to the
  // RelayBmp around it.
  IBmp face{};
  // Slots not assigned in the constructor stay null, so drawing code that starts to use another
  // slot needs a relay for it here.
  IBmpVtbl vt{};
  IBmp* inner = nullptr;
  static IBmp* In(IBmp* p) { return reinterpret_cast<RelayBmp*>(p)->inner; }
  // The wrapped bitmap is borrowed: no reference is taken or given back, so it has to outlive the
  // relay.
  explicit RelayBmp(IBmp* wrapped) : inner(wrapped) {
    vt.GetInfo = [](IBmp* p, KivBitmapInfo* i, int n) { return IBMP_GetInfo(In(p), i, n); };
    vt.FillRect = [](IBmp* p, const KivRect* rc, KivNativeColor nc, int rop) {
      return IBMP_FillRect(In(p), rc, nc, rop);
    };
    vt.ColorToNative = [](IBmp* p, KivColor c) { return IBMP_ColorToNative(In(p), c); };
    vt.NativeToColor = [](IBmp* p, KivNativeColor n) { return IBMP_NativeToColor(In(p), n); };
    vt.PutPixel = [](IBmp* p, int x, int y, KivNativeColor nc, int rop) {
      return IBMP_PutPixel(In(p), x, y, nc, rop);
    };
    vt.GetPixel = [](IBmp* p, int x, int y, KivNativeColor* out) {
      return IBMP_GetPixel(In(p), x, y, out);
    };
    // Points into this very object; a copied relay would still use the table of the one it was
    // copied from.
    face.pvt = &vt;
  }
};

// Text drawn straight into the stand-in's own bitmaps gives the very pixels it gives through
// another bitmap's interface: smoothed glyph edges over a two-colour ground, clipped, with an
// underline, in a 16-bit, a 32-bit and a paletted format.
TEST(FontTest, TextIntoOwnBitmapsMatchesTextThroughAnotherBitmap) {
  ScreenState state(176, 220, 16);
  Font* font = Font::From(state.BuiltinFont(KIV_FONT_LARGE));
  ASSERT_NE(font, nullptr);
  ASSERT_FALSE(font->glyphs().isTest()) << "DejaVu fonts (fonts-dejavu-core) are not installed";
  struct Format {
    uint8_t depth, scheme;
    std::vector<uint32_t> palette;
  } formats[] = {{16, KIV_SCHEME_565, {}},
                 {32, KIV_SCHEME_888, {}},
                 {4, 0, {0x000000, 0xFFFFFF, 0x808080, 0x2040C0, 0xC04020, 0x40C020}}};
  for (const Format& f : formats) {
    SCOPED_TRACE(::testing::Message() << "depth " << int{f.depth});
    Bitmap* own = Bitmap::Make(60, 24, f.depth, f.scheme, f.palette);
    Bitmap* other = Bitmap::Make(60, 24, f.depth, f.scheme, f.palette);
    ASSERT_TRUE(own && other);
    RelayBmp relay(other->iface());
    // Proves that the relay is not recognised as a Bitmap, so the two passes below really take
    // different routes.
    ASSERT_EQ(Bitmap::From(&relay.face), nullptr);
    // Native colours are made once, by own, and used for both targets; that works because the two
    // share depth, scheme and palette.
    const KivNativeColor fg = own->ColorToNative(MakeColor(0x20, 0x40, 0xC0));
    const KivNativeColor bg = own->ColorToNative(MakeColor(0xF0, 0xF0, 0xF0));
    const KivNativeColor left = own->ColorToNative(MakeColor(0xC0, 0x40, 0x20));
    const KivRect half{0, 0, 30, 24}, clip{3, 2, 50, 19};
    for (IBmp* b : {own->iface(), &relay.face}) {
      IBMP_FillRect(b, &half, left, KIV_ROP_COPY);
      // Starts at x = -2, so the first glyph crosses the left edge as well as the clip. The second
      // run has no clip and lies transparently over the first, so its edges blend with several
      // grounds.
      ASSERT_EQ(DrawRun(font->glyphs(), b, -2, 1, U"Wag%ej", fg, bg, &clip, KIV_DTF_UNDERLINE),
                SUCCESS);
      ASSERT_EQ(DrawRun(font->glyphs(), b, 1, 6, U"xo", fg, bg, nullptr, KIV_DTF_TRANSPARENT),
                SUCCESS);
    }
    int mixed = 0;
    for (int y = 0; y < 24; ++y) {
      for (int x = 0; x < 60; ++x) {
        ASSERT_EQ(own->Raw(x, y), other->Raw(x, y)) << "at " << x << "," << y;
        const uint32_t v = own->Raw(x, y);
        // A value that is none of the three colours used, and not zero, can come from blending
        // alone. Without this count the test would also pass if both routes drew hard edges.
        mixed += v != fg && v != bg && v != left && v != 0;
      }
    }
    EXPECT_GT(mixed, 0) << "no smoothed edge was drawn";
    own->Release();
    other->Release();
  }
}

TEST(FontTest, DecodesTextForms) {
  const KivWChar pair[] = {u'a', 0xD83D, 0xDE00, u'b', 0};
  // The pair joins as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
  EXPECT_EQ(DecodeWide(pair, -1), (std::u32string{U'a', 0x1F600, U'b'}));
  // The count is in 16-bit units, not code points, so 2 ends between the halves of the pair.
  EXPECT_EQ(DecodeWide(pair, 2), (std::u32string{U'a', 0xD83D}));  // a cut pair stays as it is
  // C3 A9 gives (3 << 6) | 0x29 = 0xE9. FF cannot begin a UTF-8 sequence and becomes one question
  // mark.
  EXPECT_EQ(DecodeUtf8("\xC3\xA9x\xFF", -1), (std::u32string{0xE9, U'x', U'?'}));
  std::string s = "Grüße \xF0\x9F\x98\x80";
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(s)), s);
  EXPECT_EQ(Utf8ToUtf16("ab"), u"ab");
}

}  // namespace
}  // namespace pelk
