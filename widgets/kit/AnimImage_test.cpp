// The image drawing helper on the stand-in's shell and display, with a scripted image that
// records what it is asked to draw.
#include "AnimImage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Host.h"
#include "KivCanvas.h"
#include "KivHelper.h"
#include "KivWidget.h"
#include "Ledger.h"
#include "ScriptImage.h"
#include "TestHost.h"

namespace {

// Drives an AnimImage through its public calls and judges it by two records: the draws a scripted
// image collects and the event kinds a fake model collects. The model is a plain struct cast to
// IModel, which works because its table pointer is the first field. The fixture builds the host's
// display and canvas, Make wraps the image for one scenario, and time moves when a test advances
// the host's loop. TearDown checks that references and allocations are back where they started.
struct Kinds {
  const IModelVtbl* pvt;
  std::vector<uint32_t> kinds;
  static uint32_t One(IModel*) { return 1; }
  static int QI(IModel*, KivClsId, void**) { return 3; }
  static int Add(IModel*, ModelListener*) { return 0; }
  static void Notify(IModel* m, ModelEvent* ev) {
    reinterpret_cast<Kinds*>(m)->kinds.push_back(reinterpret_cast<AnimModelEvent*>(ev)->kind);
  }
};
const IModelVtbl kKindsVtbl = {Kinds::One, Kinds::One, Kinds::QI, Kinds::Add, Kinds::Notify};

class AnimImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gpKivHelper = host.helper();
    ASSERT_EQ(ISHELL_CreateInstance(host.shell(), KIVCLSID_DISPLAY, &display), 0);
    void* c = nullptr;
    ASSERT_EQ(ISHELL_CreateInstance(host.shell(), KIVCLSID_DISPLAYCANVAS, &c), 0);
    canvas = static_cast<ICanvas*>(c);
    IDISPLAYCANVAS_SetDisplay(reinterpret_cast<IDisplayCanvas*>(canvas), display);
    kinds.pvt = &kKindsVtbl;
    model = reinterpret_cast<IModel*>(&kinds);
  }
  // The helper, canvas and display go first, because the reference and ledger checks below count
  // what is still held. A test that frees the helper itself must set anim to null, or it would be
  // freed twice here.
  void TearDown() override {
    if (anim) AnimImage_Free(anim);
    ICANVAS_Release(canvas);
    IDISPLAY_Release(display);
    EXPECT_EQ(img.refs, 1) << "every reference given back";
    EXPECT_TRUE(host.ledger().LiveAll().empty()) << host.ledger().Report("");
    gpKivHelper = nullptr;
  }
  // A frameWidth smaller than cx makes a strip, so 300 by 100 gives three frames. No invalidate
  // function is passed, so the tests call Draw themselves.
  void Make(int cx, int cy, int frameWidth) {
    img.info = KivImageInfo{static_cast<uint16_t>(cx), static_cast<uint16_t>(cy), 0, 0,
                            static_cast<uint16_t>(frameWidth)};
    ASSERT_EQ(AnimImage_New(img.image(), host.shell(), nullptr, nullptr, &anim, &model), 0);
  }
  pelk::CheckedHost host;
  ScriptImage img{};
  Kinds kinds{};
  IModel* model = nullptr;
  IDisplay* display = nullptr;
  ICanvas* canvas = nullptr;
  AnimImage* anim = nullptr;
};

TEST_F(AnimImageTest, StripsTwoStatesAndAlignment) {
  Make(300, 20, 100);
  EXPECT_EQ(anim->frames, 3);
  // Indexes count from zero: 1 is the second of three frames, and 3 is refused.
  ASSERT_TRUE(AnimImage_SetFrame(anim, 1));
  EXPECT_FALSE(AnimImage_SetFrame(anim, 3));
  AnimImage_Draw(anim, canvas, 0, 0, 100, 20);
  ASSERT_FALSE(img.draws.empty());
  EXPECT_EQ(img.draws.back().offX, 100) << "frame 2 from x 100";
  AnimImage_Free(anim);
  anim = nullptr;

  Make(64, 10, 64);
  AnimImage_HandleEvent(anim, EVT_WDG_SETPROPERTY, APROP_OPTIONS, 2);
  img.draws.clear();
  AnimImage_Draw(anim, canvas, 0, 0, 64, 10);
  AnimImage_SetSelected(anim, TRUE);
  AnimImage_Draw(anim, canvas, 0, 0, 64, 10);
  ASSERT_EQ(img.draws.size(), 2u);
  EXPECT_EQ(img.draws[0].offX, 0);
  EXPECT_EQ(img.draws[1].offX, 32) << "the selected half";
  AnimImage_Free(anim);
  anim = nullptr;

  struct Case {
    uint32_t align;
    int x;
  } cases[] = {{0x40, 70}, {0x20, 35}, {0x10, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.align);
    Make(30, 10, 30);
    AnimImage_HandleEvent(anim, EVT_WDG_SETPROPERTY, APROP_OPTIONS, c.align);
    img.draws.clear();
    AnimImage_Draw(anim, canvas, 10, 0, 100, 10);
    ASSERT_EQ(img.draws.size(), 1u);
    EXPECT_EQ(img.draws[0].x, 10 + c.x);
    AnimImage_Free(anim);
    anim = nullptr;
  }
}

TEST_F(AnimImageTest, PlayOnceSendsItsKindsAndStops) {
  Make(300, 20, 100);
  AnimImage_HandleEvent(anim, EVT_WDG_SETPROPERTY, APROP_NOTIFY, 3);
  AnimImage_Animate(anim, TRUE);
  for (int i = 0; i < 3; ++i) {
    AnimImage_Draw(anim, canvas, 0, 0, 100, 20);
    host.loop().AdvanceBy(150);
  }
  EXPECT_EQ(kinds.kinds, (std::vector<uint32_t>{1, 0, 2}));
  EXPECT_FALSE(anim->state & ANIM_TIMERPENDING) << "no further timer";
  // A long further wait shows that nothing restarts the animation after its last event.
  host.loop().AdvanceBy(1000);
  EXPECT_EQ(kinds.kinds.size(), 3u);
}

TEST_F(AnimImageTest, FrameDelaysComeFromTheImage) {
  img.frameCount = 3;
  img.frameDelay = 5;
  Make(300, 20, 100);
  AnimImage_HandleEvent(anim, EVT_WDG_SETPROPERTY, APROP_NOTIFY, 1);
  AnimImage_Animate(anim, TRUE);
  AnimImage_Draw(anim, canvas, 0, 0, 100, 20);
  // 49 ms and then 1 ms pin the timer from both sides: a delay of 5 in the image means 50 ms, and
  // the one earlier event came before the timer.
  host.loop().AdvanceBy(49);
  EXPECT_EQ(kinds.kinds.size(), 1u);
  host.loop().AdvanceBy(1);
  EXPECT_EQ(kinds.kinds.size(), 2u) << "a 50 ms timer";
  AnimImage_Animate(anim, FALSE);
}

TEST_F(AnimImageTest, HitTestWithAScaledSizeOfZero) {
  Make(30, 10, 30);
  AnimImage_SetParam(anim, IPARM_SCALE, 0, 0);
  // Starts at a value other than zero, so the final check shows that the alpha was really written.
  uint32_t alpha = 7;
  EXPECT_EQ(AnimImage_HitTest(anim, 0, 0, 30, 10, &alpha), 20) << "the image was asked";
  EXPECT_EQ(AnimImage_HitTest(anim, 5, 5, 30, 10, &alpha), 0) << "scaled to 1 px: outside";
  EXPECT_EQ(alpha, 0u);
}

}  // namespace
