// The bidi text utility: types from the generated range table, base direction, and measuring
// with the stand-in's fixed-metric test font (6 px a character).
#include "FontBidiUtil.h"

#include <gtest/gtest.h>

#include <string>

#include "Host.h"
#include "KivHelper.h"
#include "Ledger.h"
#include "TestHost.h"
#include "screen/Screen.h"

namespace {

// Widens one char at a time, so it suits ASCII only; the cases beyond ASCII use u"" literals
// instead.
std::u16string U(const char* s) {
  std::u16string out;
  while (*s) out += static_cast<char16_t>(*s++);
  return out;
}
// The result points into s, so the string must outlive its use. It ends in a zero character, which
// lets tests pass -1 as the length.
const KivWChar* W(const std::u16string& s) { return reinterpret_cast<const KivWChar*>(s.c_str()); }

// Each test gets a fresh host, a font and one utility object. The helper is installed before
// anything is created and cleared after the last check.
class BidiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gpKivHelper = host.helper();
    pelk::UseTestFont(host, true);
    void* f = nullptr;
    ASSERT_EQ(ISHELL_CreateInstance(host.shell(), KIVCLSID_FONTSYSNORMAL, &f), 0);
    font = static_cast<IFont*>(f);
    ASSERT_EQ(FontBidiUtil_New(nullptr, &u), 0);
  }
  void TearDown() override {
    // A result of 0 shows that the test gave back every extra reference it took.
    EXPECT_EQ(u->pvt->Release(u), 0u);
    IFONT_Release(font);
    // Checked after both releases, when no allocation may be left in the ledger.
    EXPECT_TRUE(host.ledger().LiveAll().empty()) << host.ledger().Report("");
    gpKivHelper = nullptr;
  }
  pelk::CheckedHost host;
  IFont* font = nullptr;
  IFontBidiUtil* u = nullptr;
};

TEST_F(BidiTest, TypesAndDirections) {
  struct Case {
    std::u16string text;
    int direction;
    int type;  // reported for one character, else 19
  } cases[] = {
      {U("abc"), 0, BIDI_NONE}, {u"\u05D0\u05D1", 1, BIDI_NONE},
      {U("123"), 2, BIDI_NONE}, {U("   "), 3, BIDI_NONE},
      {U(""), 3, BIDI_NONE},    {U("12ab"), 0, BIDI_NONE},
      {U(" "), 3, BIDI_WS},     {U("+"), 2, BIDI_ET},
      {U("/"), 2, BIDI_ES},     {U("-"), 2, BIDI_ET},
      {u"\u00A0", 2, BIDI_CS},  {u"\uFFFF", 3, BIDI_ON},
      {u"\u0600", 1, BIDI_R},   {u"\uFB50", 1, BIDI_AL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.text.empty() ? 0 : c.text[0]));
    // -7 is no BidiType, so an output that was not written would show up.
    int type = -7;
    EXPECT_EQ(u->pvt->GetDirection(u, W(c.text), -1, 0, &type), c.direction);
    EXPECT_EQ(type, c.type);
  }
  // Null text is refused with -1, and a null pType is accepted.
  EXPECT_EQ(u->pvt->GetDirection(u, nullptr, 3, 0, nullptr), -1);
  EXPECT_EQ(Bidi_TypeOf(0x0009), BIDI_S);
  EXPECT_EQ(Bidi_TypeOf(0x000A), BIDI_B);
  EXPECT_EQ(Bidi_TypeOf(0x0005), BIDI_BN);
  EXPECT_EQ(Bidi_TypeOf(0x0665), BIDI_AN);
  EXPECT_EQ(Bidi_TypeOf(0x202E), BIDI_RLO);
}

TEST_F(BidiTest, LinesFitAtWhiteSpaceOrAHardBreak) {
  struct Case {
    const char* text;
    int count;
  } cases[] = {{"hello world", 6}, {"helloworld!", 8}, {"hel\nlo world", 3}};
  // The width of 48 holds 8 characters. The cases cover backing up to a blank, splitting a word
  // that has none, and stopping before a line feed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::u16string t = U(c.text);
    int endX = -1, count = -1;
    ASSERT_EQ(u->pvt->FitLine(u, font, W(t), static_cast<int>(t.size()), 0, 48, &endX, &count), 0);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(endX, 6 * c.count);
  }
}

TEST_F(BidiTest, PositionsAndTheHandlerInterface) {
  std::u16string t = U("abcd");
  int index = -1;
  EXPECT_EQ(u->pvt->CharAtX(u, font, W(t), 4, 0, &index), 0);
  EXPECT_EQ(index, 0) << "x = 0 is the first character, never -1";
  EXPECT_EQ(u->pvt->CharAtX(u, font, W(t), 4, 100, &index), 0);
  EXPECT_EQ(index, 3) << "never past the last character";
  // Two characters take 12 px, so 14 lies within the third, index 2.
  EXPECT_EQ(u->pvt->CharAtX(u, font, W(t), 4, 14, &index), 0);
  EXPECT_EQ(index, 2);
  KivRect rc{};
  // Index 4 equals the length, one past the last valid index.
  EXPECT_EQ(u->pvt->CharExtent(u, font, W(t), 4, 4, &rc), 1);
  ASSERT_EQ(u->pvt->CharExtent(u, font, W(t), -1, 2, &rc), 0);
  EXPECT_EQ(rc.x, 12);
  EXPECT_EQ(rc.dx, 6);
  int out = 0;
  // 3 + 2 gives 5 although the text has 4 characters, because the sum is not clamped.
  EXPECT_EQ(u->pvt->AddIndex(u, font, W(t), 4, 3, 2, &out), 0);
  EXPECT_EQ(out, 5);

  IBidiHandler* h = nullptr;
  // This takes a second reference, which the Release at the end of the test gives back.
  ASSERT_EQ(u->pvt->QueryInterface(u, KIVIID_HANDLER, reinterpret_cast<void**>(&h)), 0);
  int32_t idx = -1, trailing = -1;
  BidiCharAtXQuery q{font, W(t), 4, 16, &idx, &trailing};
  // 20 is not the size of the query record, so the first call must be refused; the same request
  // with the right size then succeeds.
  WExtProp p{WPROP_BIDI_CHARATX, 20, &q};
  EXPECT_FALSE(h->pvt->HandleEvent(h, EVT_WDG_GETPROPERTY, PROP_EXTENDED,
                                   reinterpret_cast<KivEventParam>(&p)));
  p.size = sizeof q;
  EXPECT_TRUE(h->pvt->HandleEvent(h, EVT_WDG_GETPROPERTY, PROP_EXTENDED,
                                  reinterpret_cast<KivEventParam>(&p)));
  EXPECT_EQ(idx, 2);
  EXPECT_EQ(trailing, 1) << "x 16 is past the middle (15) of the third character";
  h->pvt->Release(h);
}

}  // namespace
