// Tests of the fonts: the test faces' exact metrics, the DejaVu faces, text decoding.
#include "Font.h"

#include <gtest/gtest.h>

#include "ScreenState.h"

namespace pelk {
namespace {

TEST(FontTest, TestFaceHasExactMetrics) {
  Font* f = new Font(FontFace::Test(kTestFontNormal));
  IFont* p = f->iface();
  KivFontInfo info{};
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
  ASSERT_EQ(IFONT_MeasureText(p, text, 3, 999, &fits, &width), SUCCESS);
  EXPECT_EQ(fits, 3);
  EXPECT_EQ(width, 18);
  EXPECT_EQ(IFONT_MeasureText(p, nullptr, 3, 999, &fits, &width), EBADPARM);
  IFont* q = nullptr;
  ASSERT_EQ(IFONT_QueryInterface(p, KIVIID_FONT, &q), SUCCESS);
  EXPECT_EQ(IFONT_Release(q), 1u);
  EXPECT_EQ(IFONT_Release(p), 0u);
}

TEST(FontTest, DejaVuFacesRenderGlyphs) {
  ScreenState state(176, 220, 16);
  IFont* normal = state.BuiltinFont(KIV_FONT_NORMAL);
  IFont* large = state.BuiltinFont(KIV_FONT_LARGE);
  ASSERT_NE(normal, nullptr);
  EXPECT_EQ(state.BuiltinFont(0x8003), nullptr);
  Font* f = Font::From(normal);
  ASSERT_NE(f, nullptr);
  EXPECT_FALSE(f->glyphs().isTest()) << "DejaVu fonts (fonts-dejavu-core) are not installed";
  EXPECT_GE(state.LineHeight(KIV_FONT_NORMAL), 12);
  EXPECT_GT(state.LineHeight(KIV_FONT_LARGE), state.LineHeight(KIV_FONT_NORMAL));
  const Glyph& a = f->glyphs().GetGlyph(U'A');
  EXPECT_GT(a.advance, 0);
  int inked = 0;
  for (uint8_t c : a.coverage) inked += c > 128;
  EXPECT_GT(inked, 5);
  int wNormal = 0, wLarge = 0;
  IFONT_MeasureText(normal, u"Pass", -1, -1, nullptr, &wNormal);
  IFONT_MeasureText(large, u"Pass", -1, -1, nullptr, &wLarge);
  EXPECT_GT(wLarge, wNormal);
  state.UseTestFont(true);
  EXPECT_EQ(state.LineHeight(KIV_FONT_NORMAL), 10);
  EXPECT_EQ(state.LineHeight(KIV_FONT_LARGE), 16);
}

TEST(FontTest, DecodesTextForms) {
  const KivWChar pair[] = {u'a', 0xD83D, 0xDE00, u'b', 0};
  EXPECT_EQ(DecodeWide(pair, -1), (std::u32string{U'a', 0x1F600, U'b'}));
  EXPECT_EQ(DecodeWide(pair, 2), (std::u32string{U'a', 0xD83D}));  // a cut pair stays as it is
  EXPECT_EQ(DecodeUtf8("\xC3\xA9x\xFF", -1), (std::u32string{0xE9, U'x', U'?'}));
  std::string s = "Grüße \xF0\x9F\x98\x80";
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(s)), s);
  EXPECT_EQ(Utf8ToUtf16("ab"), u"ab");
}

}  // namespace
}  // namespace pelk
