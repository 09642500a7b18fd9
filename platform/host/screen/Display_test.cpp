// Tests of the display: text placement and extents, rectangles, frames, clipping, destination
// bitmaps, blits, fonts and updates.
#include "Display.h"

#include <gtest/gtest.h>

#include <memory>

namespace pelk {
namespace {

// Drives the display through the IDISPLAY_ calls on a fresh 176x220, 16-bit ScreenState for each
// test, then reads pixels and records back from the state. Ink means any pixel that is not exactly
// white, so checks that follow earlier drawing first fill the screen white again. Exact positions
// are checked with the test font, whose cells have fixed sizes, while the built-in font gets only
// bounds. Reference counts returned by the release calls are checked as well, so every reference a
// test obtains has to be given back.
const KivColor kWhite = MakeColor(255, 255, 255);

// The start values lie beyond any screen pixel, so the first inked one sets all four bounds; a box
// without ink keeps x0 above x1.
struct Box {
  int x0 = 1 << 20, y0 = 1 << 20, x1 = -1, y1 = -1;  // inclusive bounds of inked pixels
  int count = 0;
};

Box InkedBox(Bitmap& b) {
  Box box;
  for (int y = 0; y < b.height(); ++y) {
    for (int x = 0; x < b.width(); ++x) {
      if (b.ColorAt(x, y) == kWhite) continue;
      box.x0 = std::min(box.x0, x);
      box.y0 = std::min(box.y0, y);
      box.x1 = std::max(box.x1, x);
      box.y1 = std::max(box.y1, y);
      ++box.count;
    }
  }
  return box;
}

class DisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state_ = std::make_shared<ScreenState>(176, 220, 16);
    disp_ = (new Display(state_))->iface();
  }
  // The count must reach zero here, so a test that takes a reference on disp_ has to drop it
  // itself.
  void TearDown() override { EXPECT_EQ(IDISPLAY_Release(disp_), 0u); }
  Bitmap& screen() { return state_->screen(); }
  std::shared_ptr<ScreenState> state_;
  IDisplay* disp_ = nullptr;
};

TEST_F(DisplayTest, NormalFontTextInksItsRectangle) {
  int ascent = 0, descent = 0;
  int h = IDISPLAY_GetFontMetrics(disp_, KIV_FONT_NORMAL, &ascent, &descent);
  EXPECT_EQ(h, ascent + descent);
  EXPECT_GT(h, 0);
  // An unknown font selector has no metrics and yields a height of 0.
  EXPECT_EQ(IDISPLAY_GetFontMetrics(disp_, 0x1234, &ascent, &descent), 0);
  // The first -1 measures up to the terminator, the second sets no width limit.
  int w = IDISPLAY_MeasureText(disp_, KIV_FONT_NORMAL, u"Options", -1, -1, nullptr);
  ASSERT_GT(w, 0);
  ASSERT_EQ(IDISPLAY_DrawText(disp_, KIV_FONT_NORMAL, u"Options", -1, 20, 30, nullptr, 0), SUCCESS);
  Box b = InkedBox(screen());
  EXPECT_GT(b.count, 10);
  EXPECT_GE(b.x0, 20);
  // The ink may not reach the measured width, as x1 is inclusive and the run ends before 20 + w.
  EXPECT_LT(b.x1, 20 + w);
  EXPECT_GE(b.y0, 30);
  EXPECT_LT(b.y1, 30 + h);
}

TEST_F(DisplayTest, TestFontTextHasExactExtent) {
  state_->UseTestFont(true);
  // Four cells of 6 pixels each.
  EXPECT_EQ(IDISPLAY_MeasureText(disp_, KIV_FONT_NORMAL, u"Pass", -1, -1, nullptr), 24);
  int fits = 0;
  // Three cells take 18 pixels; the fourth would need 24, over the limit of 20, and is left out
  // whole.
  EXPECT_EQ(IDISPLAY_MeasureText(disp_, KIV_FONT_NORMAL, u"Pass", -1, 20, &fits), 18);
  EXPECT_EQ(fits, 3);
  ASSERT_EQ(IDISPLAY_DrawTextNarrow(disp_, KIV_FONT_NORMAL, "Pass", -1, 10, 40, nullptr, 0),
            SUCCESS);
  Box b = InkedBox(screen());
  // Boxes in columns 1..4 of each 6-pixel cell, rows 1..7 of the 10-pixel line.
  EXPECT_EQ(b.x0, 11);
  // The last cell starts at 10 + 18 = 28 and its box ends in column 4, at 32.
  EXPECT_EQ(b.x1, 10 + 24 - 2);
  EXPECT_EQ(b.y0, 41);
  EXPECT_EQ(b.y1, 47);
  EXPECT_EQ(screen().ColorAt(16, 44), kWhite);  // the gap between two cells
}

TEST_F(DisplayTest, AlignsTextInItsRectangle) {
  state_->UseTestFont(true);
  KivRect r{0, 200, 176, 20};
  // Centred horizontally (0x20) and vertically (0x400), x and y ignored.
  ASSERT_EQ(IDISPLAY_DrawText(disp_, KIV_FONT_NORMAL, u"ab", -1, 0, 0, &r, 0x420), SUCCESS);
  Box b = InkedBox(screen());
  // Two cells are 12 pixels wide, so the text starts at 82 and its first box at 83.
  EXPECT_EQ(b.x0, (176 - 12) / 2 + 1);
  // The 10-pixel line sits 5 rows down in the 20-row rectangle, at 205, and its boxes start one
  // row lower.
  EXPECT_EQ(b.y0, 200 + (20 - 10) / 2 + 1);
  // Text outside its rectangle is clipped away.
  IDISPLAY_DrawRect(disp_, nullptr, kWhite, kWhite, KIV_DRAWRECT_FILL);
  // Of the first cell only columns and rows 1 to 3 fit in these 4x4 pixels.
  KivRect small{0, 0, 4, 4};
  ASSERT_EQ(IDISPLAY_DrawText(disp_, KIV_FONT_NORMAL, u"abc", -1, 0, 0, &small, 0), SUCCESS);
  b = InkedBox(screen());
  EXPECT_LE(b.x1, 3);
  EXPECT_LE(b.y1, 3);
  // Bottom-right alignment.
  IDISPLAY_DrawRect(disp_, nullptr, kWhite, kWhite, KIV_DRAWRECT_FILL);
  ASSERT_EQ(IDISPLAY_DrawText(disp_, KIV_FONT_NORMAL, u"a", -1, 0, 0, nullptr,
                              KIV_DTF_ALIGN_RIGHT | KIV_DTF_ALIGN_BOTTOM),
            SUCCESS);
  b = InkedBox(screen());
  // The cell covers columns 170 to 175 and its box ends in 174, as the last column stays blank.
  EXPECT_EQ(b.x1, 176 - 2);
  // The line covers rows 210 to 219 and the box ends in row 7 of it, at 217.
  EXPECT_EQ(b.y1, 220 - 2 - 1);
}

TEST_F(DisplayTest, RectanglesFramesAndClip) {
  KivRect r{10, 10, 5, 4};
  IDISPLAY_DrawRect(disp_, &r, 0, kWhite, KIV_DRAWRECT_FRAME);
  Box b = InkedBox(screen());
  // Two rows of 5, plus the 2 pixels left on each side between them: 14, with no corner counted
  // twice.
  EXPECT_EQ(b.count, 2 * 5 + 2 * 2);
  EXPECT_EQ(b.x0, 10);
  EXPECT_EQ(b.y1, 13);
  IDISPLAY_DrawRect(disp_, nullptr, 0xFFFFFFFFu, 0xFFFFFFFFu, KIV_DRAWRECT_FILL);
  EXPECT_EQ(InkedBox(screen()).count, 0);

  // The rectangle starts at (10, 10), so this clip leaves only columns and rows 10 and 11 of it.
  KivRect clip{0, 0, 12, 12};
  IDISPLAY_SetClipRect(disp_, &clip);
  IDISPLAY_DrawRect(disp_, &r, 0, MakeColor(255, 0, 0), KIV_DRAWRECT_FILL);
  b = InkedBox(screen());
  EXPECT_EQ(b.count, 2 * 2);
  EXPECT_EQ(screen().ColorAt(10, 10), MakeColor(255, 0, 0));
  KivRect got{};
  IDISPLAY_GetClipRect(disp_, &got);
  EXPECT_EQ(got.dx, 12);
  // A null clip goes back to the whole destination, here the screen.
  IDISPLAY_SetClipRect(disp_, nullptr);
  IDISPLAY_GetClipRect(disp_, &got);
  EXPECT_EQ(got.dx, 176);
  EXPECT_EQ(got.dy, 220);

  IDISPLAY_DrawRect(disp_, nullptr, kWhite, kWhite, KIV_DRAWRECT_FILL);
  KivRect gauge{5, 20, 20, 6};
  IDISPLAY_DrawFrame(disp_, &gauge, 6, 15);
  b = InkedBox(screen());
  EXPECT_EQ(b.x0, 3);  // a two-pixel frame just outside the rectangle
  EXPECT_EQ(b.x1, 26);
  // The corner pixel of the gauge itself stays white, since the frame lies outside it.
  EXPECT_EQ(screen().ColorAt(5, 20), kWhite);
}

TEST_F(DisplayTest, DrawsIntoADestinationBitmap) {
  IBmp* scr = nullptr;
  ASSERT_EQ(IDISPLAY_GetDestination(disp_, &scr), SUCCESS);
  EXPECT_EQ(scr, state_->screenBmp());
  IBmp* off = nullptr;
  ASSERT_EQ(IBMP_CreateCompatible(scr, &off, 32, 32), SUCCESS);
  ASSERT_EQ(IDISPLAY_SetDestination(disp_, off), SUCCESS);
  KivRect clip{};
  // Setting the destination has replaced the screen-sized clip by the bitmap's bounds.
  IDISPLAY_GetClipRect(disp_, &clip);
  EXPECT_EQ(clip.dx, 32);
  IDISPLAY_DrawRect(disp_, nullptr, 0, 0, KIV_DRAWRECT_FILL);
  EXPECT_EQ(InkedBox(screen()).count, 0);
  // Starts at 1 so that a 0 afterwards shows the pixel was really read.
  KivNativeColor nc = 1;
  IBMP_GetPixel(off, 31, 31, &nc);
  EXPECT_EQ(nc, 0u);

  // Back on the screen: copy the black bitmap with op 2, then op 5 leaves a white screen white.
  ASSERT_EQ(IDISPLAY_SetDestination(disp_, nullptr), SUCCESS);
  ASSERT_EQ(IDISPLAY_BitBlt(disp_, 170, 0, 32, 32, off, 0, 0, KIV_ROP_COPY), SUCCESS);
  Box b = InkedBox(screen());
  EXPECT_EQ(b.count, 6 * 32);  // clipped at the screen's right edge
  IDISPLAY_DrawRect(disp_, nullptr, kWhite, kWhite, KIV_DRAWRECT_FILL);
  ASSERT_EQ(IDISPLAY_BitBlt(disp_, 0, 0, 32, 32, off, 0, 0, KIV_ROP_MERGENOT), SUCCESS);
  EXPECT_EQ(InkedBox(screen()).count, 0);

  IDisplay* clone = nullptr;
  ASSERT_EQ(IDISPLAY_Clone(disp_, &clone), SUCCESS);
  ASSERT_EQ(IDISPLAY_SetDestination(clone, off), SUCCESS);
  EXPECT_EQ(IBMP_Release(off), 1u);  // the clone holds the other reference
  EXPECT_EQ(IDISPLAY_Release(clone), 0u);
  // The reference from GetDestination is dropped last. Switching back to the screen added none, so
  // one remains.
  EXPECT_EQ(IBMP_Release(scr), 1u);
}

TEST_F(DisplayTest, DisplaysOfOneAppletShareTheirDestinationClonesDoNot) {
  // The first two share an owner and so a target; the third has a different owner.
  IDisplay* a = (new Display(state_, 0x0F000001))->iface();
  IDisplay* b = (new Display(state_, 0x0F000001))->iface();
  IDisplay* other = (new Display(state_, 0x0F000002))->iface();
  IBmp* off = nullptr;
  ASSERT_EQ(IBMP_CreateCompatible(state_->screenBmp(), &off, 32, 32), SUCCESS);
  ASSERT_EQ(IDISPLAY_SetDestination(a, off), SUCCESS);
  IBmp* got = nullptr;
  ASSERT_EQ(IDISPLAY_GetDestination(b, &got), SUCCESS);
  EXPECT_EQ(got, off);
  IBMP_Release(got);
  // Drawing through the second display lands in the bitmap the first was pointed at.
  IDISPLAY_DrawRect(b, nullptr, 0, 0, KIV_DRAWRECT_FILL);
  // A white screen shows that b's fill went to the bitmap, although only a was pointed there.
  EXPECT_EQ(InkedBox(screen()).count, 0);
  IDisplay* clone = nullptr;
  ASSERT_EQ(IDISPLAY_Clone(a, &clone), SUCCESS);
  ASSERT_EQ(IDISPLAY_SetDestination(clone, nullptr), SUCCESS);
  ASSERT_EQ(IDISPLAY_GetDestination(a, &got), SUCCESS);
  EXPECT_EQ(got, off);  // the clone's own target moved, not the applet's
  IBMP_Release(got);
  ASSERT_EQ(IDISPLAY_GetDestination(other, &got), SUCCESS);
  EXPECT_EQ(got, state_->screenBmp());  // another applet's displays keep their own
  IBMP_Release(got);
  IDISPLAY_Release(clone);
  IDISPLAY_Release(a);
  // The creator's reference goes here. The clone gave its own back when it was moved to the
  // screen.
  EXPECT_EQ(IBMP_Release(off), 1u);  // the shared target still holds it for b
  IDISPLAY_Release(b);
  IDISPLAY_Release(other);
  // With every display of the applet gone, a new one starts on the screen again.
  IDisplay* c = (new Display(state_, 0x0F000001))->iface();
  ASSERT_EQ(IDISPLAY_GetDestination(c, &got), SUCCESS);
  EXPECT_EQ(got, state_->screenBmp());
  IBMP_Release(got);
  IDISPLAY_Release(c);
}

TEST_F(DisplayTest, FontsCanBeReplacedAndPutBack) {
  // The pattern a caller uses to borrow the display's font: take it out, put it back.
  IFont* f = IDISPLAY_SetFont(disp_, KIV_FONT_BOLD, nullptr);
  ASSERT_NE(f, nullptr);
  // The built-in font comes back again, because the call before left no override.
  EXPECT_EQ(IDISPLAY_SetFont(disp_, KIV_FONT_BOLD, f), state_->BuiltinFont(KIV_FONT_BOLD));
  Font* test = new Font(FontFace::Test(kTestFontLarge));
  IFont* prev = IDISPLAY_SetFont(disp_, KIV_FONT_NORMAL, test->iface());
  // The large test font has a line height of 16, which tells it from the built-in font checked
  // below.
  EXPECT_EQ(IDISPLAY_GetFontMetrics(disp_, KIV_FONT_NORMAL, nullptr, nullptr), 16);
  EXPECT_EQ(IDISPLAY_SetFont(disp_, KIV_FONT_NORMAL, prev), test->iface());
  EXPECT_NE(IDISPLAY_GetFontMetrics(disp_, KIV_FONT_NORMAL, nullptr, nullptr), 16);
  EXPECT_EQ(IDISPLAY_SetFont(disp_, 0x7777, test->iface()), nullptr);
  // Released only after it was swapped out, since the display holds no reference of its own.
  test->Release();

  EXPECT_EQ(IDISPLAY_SetColor(disp_, KIV_CLR_USER_TEXT, MakeColor(0, 255, 0)), MakeColor(0, 0, 0));
  state_->UseTestFont(true);
  IDISPLAY_DrawText(disp_, KIV_FONT_NORMAL, u"x", -1, 0, 0, nullptr, 0);
  // Column 1, row 1 is the corner of the test glyph's box, so it shows the text colour unmixed.
  EXPECT_EQ(screen().ColorAt(1, 1), MakeColor(0, 255, 0));
}

TEST_F(DisplayTest, RecordsUpdatesAndTexts) {
  uint64_t now = 5;
  // The clock reads now by reference, so changing the variable moves the time of later records.
  state_->clock = [&now] { return now; };
  IDISPLAY_Update(disp_);
  now = 9;
  IDISPLAY_UpdateEx(disp_, TRUE);
  ASSERT_EQ(state_->updates().size(), 2u);
  EXPECT_EQ(state_->updates()[0].timeMs, 5u);
  EXPECT_FALSE(state_->updates()[0].deferred);
  EXPECT_TRUE(state_->updates()[1].deferred);
  // The display counts its own updates, deferred ones included, apart from the state's list.
  EXPECT_EQ(Display::From(disp_)->updates(), 2u);

  KivRect r{0, 200, 176, 20};
  IDISPLAY_DrawText(disp_, KIV_FONT_NORMAL, u"ZEP START", -1, 0, 200, &r, 0x10);
  // The count is in bytes: G, r and the two bytes of ü.
  IDISPLAY_DrawTextNarrow(disp_, KIV_FONT_LARGE, "Grüße", 4, 1, 2, nullptr, 0);
  ASSERT_EQ(state_->texts().size(), 2u);
  const auto& t = state_->texts()[0];
  EXPECT_EQ(t.text, "ZEP START");
  EXPECT_EQ(t.timeMs, 9u);
  EXPECT_TRUE(t.hasRect);
  EXPECT_EQ(t.rect.y, 200);
  EXPECT_EQ(t.flags, 0x10u);
  EXPECT_TRUE(t.onScreen);
  EXPECT_EQ(state_->texts()[1].text, "Gr\xC3\xBC") << "four bytes of UTF-8";
  EXPECT_EQ(state_->texts()[1].font, KIV_FONT_LARGE);
}

}  // namespace
}  // namespace pelk
