// Frames, corners, gradients and shadows drawn through the stand-in's display into a bitmap,
// checked pixel by pixel.
#include "DrawShapes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Host.h"
#include "KivHelper.h"
#include "Ledger.h"
#include "TestHost.h"
#include "screen/Bitmap.h"

namespace {

using pelk::Bitmap;

// The low byte is 0, so calls that take their alpha from the colour add 0xFF, while the others
// pass it as an argument.
constexpr KivColor kInk = 0x00000000u;
constexpr uint32_t kWhite = 0xFFFFFF;

// Fixture with a display drawing into a white 40 by 40 bitmap, where a pixel counts as painted
// once it is no longer white.
class DrawShapes : public ::testing::Test {
 protected:
  void SetUp() override {
    gpKivHelper = host.helper();
    ASSERT_EQ(ISHELL_CreateInstance(host.shell(), KIVCLSID_DISPLAY, &display), 0);
    bmp = new Bitmap(kW, kH, KIV_SCHEME_888);
    Clear();
    IDISPLAY_SetDestination(display, bmp->iface());
  }
  void TearDown() override {
    // The bitmap is detached before either object is released, and the ledger is read last so that
    // it reports real leaks alone.
    IDISPLAY_SetDestination(display, nullptr);
    IDISPLAY_Release(display);
    bmp->Release();
    EXPECT_TRUE(host.ledger().LiveAll().empty()) << host.ledger().Report("");
    gpKivHelper = nullptr;
  }
  void Clear() {
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) bmp->SetRaw(x, y, kWhite);
  }
  bool Painted(int x, int y) const { return bmp->Raw(x, y) != kWhite; }
  // A copy of the whole bitmap, row by row, so that two drawings can be compared after the first
  // has been cleared.
  std::vector<uint32_t> Pixels() const {
    std::vector<uint32_t> v;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) v.push_back(bmp->Raw(x, y));
    return v;
  }
  static constexpr int kW = 40, kH = 40;
  pelk::CheckedHost host;
  IDisplay* display = nullptr;
  Bitmap* bmp = nullptr;
};

TEST(DrawShapesTable, QuarterSineAndCircleSteps) {
  for (int i = 0; i <= 90; ++i)
    EXPECT_EQ(kDrawQuarterSine[i], std::lround(32768.0 * std::sin(i * M_PI / 180.0))) << i;
  int angle = 0;
  EXPECT_EQ(DrawUtil_CircleStep(&angle, 11, 0), 0);
  // Row 0 returns early and leaves the angle where it was, which the next check depends on.
  EXPECT_EQ(angle, 0);
  // With scale 11 the height reaches 11 only at 90 degrees, where the width is 0.
  EXPECT_EQ(DrawUtil_CircleStep(&angle, 11, 11), 0) << "the top of the circle";
  angle = 91;
  EXPECT_EQ(DrawUtil_CircleStep(&angle, 11, 3), 0) << "an angle past 90";
}

TEST_F(DrawShapes, FrameLeavesItsMarginAndReturnsTheInterior) {
  KivRect rc{0, 0, 20, 20};
  // Width 3 and thickness 1 leave a margin of 2, so the band lies on columns and rows 2 and 17 and
  // the interior runs from 3 to 16.
  DrawUtil_DrawFrame(display, &rc, 3, 1, kInk, 255, FALSE);
  EXPECT_EQ(rc.x, 3);
  EXPECT_EQ(rc.y, 3);
  EXPECT_EQ(rc.dx, 14);
  EXPECT_EQ(rc.dy, 14);
  for (int i : {0, 1}) {
    EXPECT_FALSE(Painted(i, 10)) << "margin column " << i;
    EXPECT_FALSE(Painted(10, i)) << "margin row " << i;
  }
  EXPECT_TRUE(Painted(2, 10));
  EXPECT_TRUE(Painted(10, 2));
  EXPECT_TRUE(Painted(17, 10));
  EXPECT_TRUE(Painted(10, 17));
  EXPECT_FALSE(Painted(3, 10)) << "the interior";
  EXPECT_FALSE(Painted(18, 10));
}

TEST_F(DrawShapes, CornerTriangleFillsAStaircase) {
  KivRect sq{5, 5, 3, 3};
  DrawUtil_FillCornerTriangle(display, &sq, 2, kInk, 255);
  // Columns 1, 2 and 3 high, all ending on the bottom row.
  const bool expected[3][3] = {{false, false, true}, {false, true, true}, {true, true, true}};
  // The table is indexed by column first, then by row, so each inner group reads as one column
  // from top to bottom.
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) EXPECT_EQ(Painted(5 + c, 5 + r), expected[c][r]) << c << "," << r;
}

TEST_F(DrawShapes, RoundFrameRadiusIsCutAndAtLeastOne) {
  struct Case {
    int radius, same;
  } cases[] = {{100, 5}, {0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.radius);
    Clear();
    KivRect a{2, 2, 20, 10};
    DrawUtil_DrawRoundFrame(display, &a, 2, 2, c.radius, kInk, 255);
    std::vector<uint32_t> got = Pixels();
    Clear();
    KivRect b{2, 2, 20, 10};
    DrawUtil_DrawRoundFrame(display, &b, 2, 2, c.same, kInk, 255);
    EXPECT_EQ(got, Pixels());
    EXPECT_EQ(a.x, 4);
    EXPECT_EQ(a.dx, 16);
  }
  // Looks at the drawing left by the last case, since the loop clears before drawing and not
  // after.
  EXPECT_TRUE(Painted(12, 2)) << "the top band";
  EXPECT_FALSE(Painted(12, 5)) << "the interior";
}

TEST_F(DrawShapes, GradientsStepAndMirror) {
  KivRect rc{0, 0, 4, 4};
  DrawUtil_FillGradient(display, &rc, 0x000000FFu, 0xFFFFFFFFu, TRUE, FALSE, FALSE);
  EXPECT_EQ(bmp->Raw(1, 0) >> 16, 0u);
  // One step is 255 * 256 / 4 = 16320, so row 1 holds 16320 >> 8 = 63 and row 3 holds 48960 >> 8 =
  // 191.
  EXPECT_EQ(bmp->Raw(1, 1) >> 16, 63u);
  EXPECT_EQ(bmp->Raw(1, 3) >> 16, 191u);

  // Mirrored over 5 rows, translucent: the middle row is drawn once, like its neighbours.
  Clear();
  KivRect five{0, 10, 4, 5};
  // Equal colours make all steps 0, so a row that differs could only have been blended a second
  // time.
  DrawUtil_FillGradient(display, &five, 0x00000080u, 0x00000080u, TRUE, TRUE, TRUE);
  uint32_t row0 = bmp->Raw(1, 10);
  EXPECT_NE(row0, kWhite);
  for (int y = 11; y < 15; ++y) EXPECT_EQ(bmp->Raw(1, y), row0) << y;

  Clear();
  KivRect one{0, 20, 4, 1};
  DrawUtil_FillGradient(display, &one, kInk | 0xFF, kInk | 0xFF, TRUE, TRUE, TRUE);
  EXPECT_FALSE(Painted(1, 20)) << "mirrored over one row draws nothing";
}

TEST_F(DrawShapes, BoxesAndShadows) {
  KivRect rc{1, 1, 6, 6};
  DrawUtil_DrawBox(display, &rc, 0, 0, FALSE);
  EXPECT_EQ(Pixels(), std::vector<uint32_t>(kW * kH, kWhite)) << "both colours 0: nothing";
  // The frame colour must not be 0, which means no frame. The box covers 1 to 6, and cut corners
  // leave out the pixels at its four ends.
  DrawUtil_DrawBox(display, &rc, 0x0000FF00u, 0, TRUE);
  EXPECT_FALSE(Painted(1, 1));
  EXPECT_FALSE(Painted(6, 6));
  EXPECT_TRUE(Painted(2, 1));
  EXPECT_FALSE(Painted(3, 3)) << "no fill colour";

  Clear();
  // The shadow reaches 29 and the occluder 26, which leaves a band of 3 pixels on the right and at
  // the bottom.
  KivRect shadow{10, 10, 20, 20}, occluder{10, 10, 17, 17};
  DrawUtil_DrawShadow(display, &shadow, &occluder, 2, kInk | 0xFF, FALSE);
  EXPECT_FALSE(Painted(15, 15)) << "under the occluder";
  EXPECT_TRUE(Painted(28, 15)) << "right of it";
  EXPECT_TRUE(Painted(15, 28)) << "below it";
  // The last row is inset by 19 + 2 - 20 + 1 = 2, so it starts at column 12.
  EXPECT_FALSE(Painted(10, 29)) << "the chamfered corner";
}

}  // namespace
