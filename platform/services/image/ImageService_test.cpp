// The viewers and decoders in a host: pictures decoded from memory streams (also blocking ones)
// and from resources and files, the ready notification from the loop (with an error for damaged
// data, never for a released image), drawing through a display, and the scripted faults.
#include "ImageService.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "Files.h"
#include "KivBitmap.h"
#include "KivDisplay.h"
#include "KivImage.h"
#include "KivSource.h"
#include "Scenario.h"
#include "StreamService.h"
#include "TestHost.h"
#include "testing/Encode.h"

namespace pelk {
namespace {

using image::testing::Pattern;

// The screen's pixels are 5-6-5: a channel read back may differ by this much.
constexpr int kScreen = 8;

// err starts at -1, so a callback that was not made cannot pass for one that reported success.
struct Ready {
  int calls = 0;
  int err = -1;
  bool info = false;
  KivImageInfo got{};
};
// The record is copied because the image passes a pointer to a local variable, which is gone after
// the callback.
void OnReady(void* user, IImage*, KivImageInfo* pi, int err) {
  auto* r = static_cast<Ready*>(user);
  ++r->calls;
  r->err = err;
  r->info = pi != nullptr;
  if (pi) r->got = *pi;
}

// Gives each test a fresh host with the stream and image services. A test that needs a scenario
// calls Start again with its text. Images do their work on the host's loop, so the tests feed
// data, run or advance the loop, and then look at the result.
class ImageTest : public ::testing::Test {
 protected:
  void SetUp() override { Start(""); }
  // Every host a test used ends clean (HostTest::ExpectCleanEnd).
  void TearDown() override { HostTest::ExpectCleanEnd(*host_); }
  void Start(const std::string& scenario) {
    Host::Options o = TestOptions();
    o.services = {StreamRegistration(), ImageRegistration()};
    // Makes the [stream] and [image] sections known before a scenario text is applied.
    AddServiceSections(o.services);
    // A restart inside a test checks the old host first; TearDown sees just the last one.
    if (host_) HostTest::ExpectCleanEnd(*host_);
    host_.reset();
    host_ = std::make_unique<CheckedHost>(o);
    if (!scenario.empty()) HostTest::ApplyScenarioText(*host_, scenario);
  }
  IImage* Create(KivClsId cls) {
    IImage* img = nullptr;
    EXPECT_EQ(ISHELL_CreateInstance(host_->shell(), cls, &img), SUCCESS);
    return img;
  }
  // Hands the bytes to the image through a memory stream (the test keeps the bytes).
  void Feed(IImage* img, const std::vector<uint8_t>& bytes) {
    // The stream gets a pointer to the bytes and reading happens later on the loop, so a caller
    // must keep the vector alive until the loop has run.
    IMemAStream* m = nullptr;
    ASSERT_EQ(ISHELL_CreateInstance(host_->shell(), KIVCLSID_MEMASTREAM, &m), SUCCESS);
    ASSERT_EQ(
        IMEMASTREAM_SetEx(m, bytes.data(), static_cast<int32_t>(bytes.size()), 0, nullptr, nullptr),
        SUCCESS);
    IIMAGE_SetStream(img, reinterpret_cast<IAStream*>(m));
    // The image has its own reference by now, so the stream lives until its data is read or the
    // image goes.
    IMEMASTREAM_Release(m);
  }
  // A display drawing into a new white w x h bitmap.
  IDisplay* Canvas(int w, int h, IBmp** bmp) {
    IDisplay* d = nullptr;
    EXPECT_EQ(ISHELL_CreateInstance(host_->shell(), KIVCLSID_DISPLAY, &d), SUCCESS);
    IBmp* screen = nullptr;
    IDISPLAY_GetDestination(d, &screen);
    // Compatible with the screen, so the canvas has the screen's 5-6-5 pixels and comparisons need
    // the kScreen tolerance. The caller releases both the display and the bitmap.
    EXPECT_EQ(
        IBMP_CreateCompatible(screen, bmp, static_cast<uint16_t>(w), static_cast<uint16_t>(h)),
        SUCCESS);
    IBMP_Release(screen);
    IDISPLAY_SetDestination(d, *bmp);
    IDISPLAY_DrawRect(d, nullptr, 0xFFFFFF00, 0xFFFFFF00, KIV_DRAWRECT_FILL);
    return d;
  }
  // Reads the pixel in its native form and converts it back, so the colour carries the rounding of
  // the screen format.
  static KivColor At(IBmp* bmp, int x, int y) {
    KivNativeColor n = 0;
    IBMP_GetPixel(bmp, x, y, &n);
    return IBMP_NativeToColor(bmp, n);
  }
  // The largest difference among the three colour channels. The loop starts at bit 8 and so leaves
  // out the low byte.
  static int Diff(KivColor a, KivColor b) {
    int d = 0;
    for (int s = 8; s <= 24; s += 8) {
      d = std::max(d,
                   std::abs(static_cast<int>((a >> s) & 0xFF) - static_cast<int>((b >> s) & 0xFF)));
    }
    return d;
  }
  std::unique_ptr<CheckedHost> host_;
};

TEST_F(ImageTest, EachViewerDecodesFromAStreamAndNotifiesFromTheLoop) {
  const int w = 24, h = 16;
  auto px = Pattern(w, h);
  std::vector<uint32_t> few(px.size());
  // Keeps the top two bits of each colour channel, which leaves at most 4 * 4 * 4 = 64 colours.
  // That fits a GIF palette, so the lossless formats can be compared with tolerance 0.
  for (size_t i = 0; i < px.size(); ++i) few[i] = px[i] & 0xC0C0C0FFu;
  struct Case {
    KivClsId cls;
    std::vector<uint8_t> bytes;
    // JPEG is lossy and gets 40; the screen's own tolerance is added in the comparison.
    int tolerance;
  } cases[] = {{KIVCLSID_JPEG, image::testing::EncodeJpeg(px, w, h), 40},
               {KIVCLSID_PNG, image::testing::EncodePng(few, w, h), 0},
               {KIVCLSID_GIF, image::testing::EncodeGif({few}, w, h, {0}), 0},
               {KIVCLSID_BMP, image::testing::EncodeBmp(few, w, h), 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cls);
    IImage* img = Create(c.cls);
    Ready r;
    IIMAGE_Notify(img, OnReady, &r);
    Feed(img, c.bytes);
    EXPECT_EQ(r.calls, 0);  // never inside the calls
    host_->loop().RunUntilIdle();
    ASSERT_EQ(r.calls, 1);
    EXPECT_EQ(r.err, 0);
    EXPECT_EQ(r.got.cx, w);
    EXPECT_EQ(r.got.cy, h);
    EXPECT_EQ(r.got.cxFrame, w);
    IBmp* bmp = nullptr;
    IDisplay* d = Canvas(40, 30, &bmp);
    IIMAGE_SetParam(img, IPARM_DISPLAY, d, 0);
    IIMAGE_Draw(img, 5, 7);
    // The JPEG case was encoded from the full pattern, the others from the reduced one.
    const auto& want = c.tolerance ? px : few;
    for (int y = 0; y < h; y += 3)
      for (int x = 0; x < w; x += 3)
        EXPECT_LE(Diff(At(bmp, 5 + x, 7 + y), want[y * w + x]), c.tolerance + kScreen)
            << x << "," << y;
    EXPECT_EQ(At(bmp, 4, 7), 0xFFFFFF00u | (At(bmp, 4, 7) & 0xFF));  // nothing outside
    IIMAGE_Release(img);
    IDISPLAY_Release(d);
    IBMP_Release(bmp);
  }
}

TEST_F(ImageTest, ADecoderAttachedToTheImageObjectAndAPartDrawn) {
  const int w = 20, h = 10;
  auto px = Pattern(w, h);
  IImage* dec = Create(KIVCLSID_PNGDECODER);
  IImage* img = Create(KIVCLSID_IMAGE);
  IIMAGE_SetParam(img, IPARM_DECODER, dec, 0);
  // Released before any data is fed: the image object has copied the format and does not need the
  // decoder any more.
  IIMAGE_Release(dec);
  Ready r;
  auto bytes = image::testing::EncodePng(px, w, h);
  Feed(img, bytes);
  IIMAGE_Notify(img, OnReady, &r);  // after the stream: still called, from the loop
  host_->loop().RunUntilIdle();
  ASSERT_EQ(r.err, 0);
  IBmp* bmp = nullptr;
  IDisplay* d = Canvas(30, 30, &bmp);
  IIMAGE_SetParam(img, IPARM_DISPLAY, d, 0);
  IIMAGE_SetParam(img, IPARM_OFFSET, 4, 2);
  IIMAGE_SetParam(img, IPARM_SIZE, 6, 5);
  IIMAGE_DrawFrame(img, -1, 0, 0);
  // With offset (4, 2), canvas pixel (0, 0) shows source column 4 of row 2. The last pixel of the
  // 6 x 5 part, (5, 4), shows column 4 + 5 = 9 of row 2 + 4 = 6.
  EXPECT_LE(Diff(At(bmp, 0, 0), px[2 * w + 4]), kScreen);
  EXPECT_LE(Diff(At(bmp, 5, 4), px[6 * w + 9]), kScreen);
  EXPECT_GT(Diff(At(bmp, 0, 0), px[0]), kScreen);  // the offset moved the part
  // Or-ing in 0xFF leaves the low byte out of the comparison; the canvas is still white just right
  // of the part and just below it.
  EXPECT_EQ(At(bmp, 6, 0) | 0xFF, 0xFFFFFFFFu);    // the part is 6 wide
  EXPECT_EQ(At(bmp, 0, 5) | 0xFF, 0xFFFFFFFFu);
  IIMAGE_Release(img);
  IDISPLAY_Release(d);
  IBMP_Release(bmp);
}

TEST_F(ImageTest, DamagedDataNotifiesAnErrorAndAReleasedImageNeverNotifies) {
  auto jpeg = image::testing::EncodeJpeg(Pattern(16, 16), 16, 16);
  // Ten bytes are too few for a picture, so the decoder has to report an error.
  jpeg.resize(10);
  IImage* bad = Create(KIVCLSID_JPEG);
  Ready r;
  IIMAGE_Notify(bad, OnReady, &r);
  Feed(bad, jpeg);
  IImage* released = Create(KIVCLSID_PNG);
  Ready never;
  auto png = image::testing::EncodePng(Pattern(8, 8), 8, 8);
  Feed(released, png);
  IIMAGE_Notify(released, OnReady, &never);
  // The read is already posted at this point; when it runs it has to notice that the image is
  // gone.
  IIMAGE_Release(released);
  host_->loop().RunUntilIdle();
  EXPECT_EQ(r.calls, 1);
  EXPECT_NE(r.err, 0);
  EXPECT_FALSE(r.info);
  EXPECT_EQ(never.calls, 0);
  KivImageInfo info{};
  // A value that must disappear: GetInfo clears the record even when there is no picture.
  info.cx = 99;
  IIMAGE_GetInfo(bad, &info);
  EXPECT_EQ(info.cx, 0);
  IIMAGE_Release(bad);
}

TEST_F(ImageTest, ABlockingStreamIsWaitedFor) {
  // Makes reads block along the way, so the image has to wait for Readable and carry on with the
  // bytes it already has.
  Start("[stream]\nblock_every = 2\n");
  auto gif = image::testing::EncodeGif(
      {std::vector<uint32_t>(64, 0x0000FFFFu), std::vector<uint32_t>(64, 0xFF0000FFu)}, 8, 8,
      {5, 7});
  IImage* img = Create(KIVCLSID_GIF);
  Ready r;
  IIMAGE_Notify(img, OnReady, &r);
  Feed(img, gif);
  host_->loop().RunUntilIdle();
  ASSERT_EQ(r.err, 0);
  EXPECT_EQ(r.got.cx, 16);  // two frames side by side
  EXPECT_EQ(r.got.cxFrame, 8);
  EXPECT_EQ(r.got.bAnimated, 1);
  // Asks for frame 1; the same word comes back holding its delay, 7 hundredths of a second.
  uint32_t delay = 1;
  KivImageQuery q{KIV_IMGQUERY_DELAY, &delay, 4};
  // Starts at a value other than 0 to show that the query wrote its result.
  int result = 20;
  IIMAGE_SetParam(img, IPARM_EXTQUERY, &q, &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(delay, 7u);
  IIMAGE_Release(img);
}

int g_redraws = 0;
void OnRedraw(void*) { ++g_redraws; }

TEST_F(ImageTest, AnimationShowsEachFrameForItsDelayAndScalingResizes) {
  auto gif = image::testing::EncodeGif(
      {std::vector<uint32_t>(64, 0x0000FFFFu), std::vector<uint32_t>(64, 0xFF0000FFu)}, 8, 8,
      {5, 7});
  IImage* img = Create(KIVCLSID_GIF);
  Feed(img, gif);
  host_->loop().RunUntilIdle();
  IBmp* bmp = nullptr;
  IDisplay* d = Canvas(20, 20, &bmp);
  IIMAGE_SetParam(img, IPARM_DISPLAY, d, 0);
  IIMAGE_SetParam(img, IPARM_REDRAW, OnRedraw, nullptr);
  // The counter is global because the callback ignores its user pointer, so it is reset before
  // use.
  g_redraws = 0;
  IIMAGE_Start(img, 2, 2);
  EXPECT_LE(Diff(At(bmp, 3, 3), 0x0000FF00u), kScreen);  // red first
  EXPECT_EQ(g_redraws, 1);
  host_->loop().AdvanceBy(50);                           // frame 0 shows for 50 ms
  EXPECT_LE(Diff(At(bmp, 3, 3), 0xFF000000u), kScreen);  // then blue
  // Frame 1 has delay 7, or 70 ms, after which the animation wraps round to red. The three redraws
  // fall at 0, 50 and 120 ms.
  host_->loop().AdvanceBy(70);
  EXPECT_LE(Diff(At(bmp, 3, 3), 0x0000FF00u), kScreen);
  EXPECT_EQ(g_redraws, 3);
  IIMAGE_Stop(img);
  host_->loop().AdvanceBy(500);
  EXPECT_EQ(g_redraws, 3);

  // Each 8 x 8 frame shrinks to 4 x 4, so the strip made for the animation has to be replaced by
  // one of 8 x 4.
  IIMAGE_SetParam(img, IPARM_SCALE, 4, 4);
  KivImageInfo info{};
  IIMAGE_GetInfo(img, &info);
  EXPECT_EQ(info.cx, 8);  // two frames of 4
  EXPECT_EQ(info.cy, 4);
  EXPECT_EQ(info.cxFrame, 4);
  IDISPLAY_DrawRect(d, nullptr, 0xFFFFFF00, 0xFFFFFF00, KIV_DRAWRECT_FILL);
  IIMAGE_DrawFrame(img, 1, 10, 10);
  // Frame 1 covers columns 10 to 13, so 13 is its last column and 14 is still white.
  EXPECT_LE(Diff(At(bmp, 13, 13), 0xFF000000u), kScreen);
  EXPECT_EQ(At(bmp, 14, 10) | 0xFF, 0xFFFFFFFFu);
  IIMAGE_Start(img, 0, 0);
  IIMAGE_Release(img);  // animating: the timer goes with it
  host_->loop().AdvanceBy(500);
  IDISPLAY_Release(d);
  IBMP_Release(bmp);
}

TEST_F(ImageTest, LoadImageFromResourcesAndFiles) {
  auto px = Pattern(12, 9);
  auto png = image::testing::EncodePng(px, 12, 9);
  auto bmp = image::testing::EncodeBmp(px, 12, 9);
  ASSERT_TRUE(host_->files().Place("fs:/shared/pic.png", std::string(png.begin(), png.end()), "t"));
  ASSERT_TRUE(host_->files().Place("fs:/shared/ref.bmp", std::string(bmp.begin(), bmp.end()), "t"));
  // Entry 7 has real PNG data under a VXM type: loading has to go by the header and not by the
  // contents.
  ASSERT_TRUE(host_->files().Place("fs:/shared/pics.rzx",
                                   "image 1 file:pic.png\nimage 5001 file:ref.bmp\n"
                                   "image 7 file:pic.png \"image/vxm\"\n",
                                   "t"));
  for (uint16_t id : {1, 5001}) {
    IImage* img = ISHELL_LoadImage(host_->shell(), "fs:/shared/pics.rzx", id, 0);
    ASSERT_NE(img, nullptr) << id;
    KivImageInfo info{};
    IIMAGE_GetInfo(img, &info);  // decoded at once
    EXPECT_EQ(info.cx, 12);
    Ready r;
    // The picture is decoded already, yet the callback still waits for the loop.
    IIMAGE_Notify(img, OnReady, &r);
    EXPECT_EQ(r.calls, 0);
    host_->loop().RunUntilIdle();
    EXPECT_EQ(r.calls, 1);
    EXPECT_EQ(r.err, 0);
    IIMAGE_Release(img);
  }
  // Type 6 data keeps the platform's header.
  void* data = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(
      ISHELL_LoadResData(host_->shell(), "fs:/shared/pics.rzx", 1, RESTYPE_IMAGE, &data, &size),
      SUCCESS);
  auto* b = static_cast<uint8_t*>(data);
  // Two leading bytes plus the 9 letters of "image/png" and the terminator.
  EXPECT_EQ(b[0], 2 + 10);
  EXPECT_STREQ(reinterpret_cast<char*>(b + 2), "image/png");
  EXPECT_EQ(size, png.size() + b[0]);
  ISHELL_FreeResData(host_->shell(), data);

  // A plain picture file has no header, so its format is found by sniffing.
  IImage* file = ISHELL_LoadImage(host_->shell(), "fs:/shared/pic.png", 0, 0);
  ASSERT_NE(file, nullptr);
  IIMAGE_Release(file);
  EXPECT_EQ(ISHELL_LoadImage(host_->shell(), "fs:/shared/pics.rzx", 7, 0), nullptr);  // no VXM
  EXPECT_EQ(ISHELL_LoadImage(host_->shell(), "fs:/shared/pics.rzx", 2, 0), nullptr);
  EXPECT_EQ(ISHELL_LoadImage(host_->shell(), "fs:/shared/none.png", 0, 0), nullptr);
  EXPECT_EQ(ISHELL_GetMimeHandler(host_->shell(), KIVCLSID_VIEWER, "image/jpeg"), KIVCLSID_JPEG);
  EXPECT_EQ(ISHELL_GetMimeHandler(host_->shell(), KIVCLSID_IMAGEDECODER, "png"),
            KIVCLSID_PNGDECODER);
  // The lookup names the VXM viewer although loading a VXM resource is refused: the viewer exists,
  // but no decoder does.
  EXPECT_EQ(ISHELL_GetMimeHandler(host_->shell(), 0, "image/vxm"), KIVCLSID_VXM);
  EXPECT_EQ(ISHELL_GetMimeHandler(host_->shell(), KIVCLSID_IMAGEDECODER, "vxm"), 0u);  // no decoder
}

// VXM viewers take any data and notify a while after it ended; a released one stays silent
// unless the port is scripted to call back after the release (the object valid for that call).
TEST_F(ImageTest, VxmNotifiesLateAndAfterReleaseOnlyWhenScripted) {
  const std::vector<uint8_t> data = {'V', 'X', 'M', '1', 1, 2, 3};
  // The same steps run on a correct port and on one scripted to call back too late; just the
  // released image may behave differently.
  for (bool broken : {false, true}) {
    SCOPED_TRACE(broken);
    Start(broken ? "[image]\nvxm_notify_after_release = true\nvxm_delay_ms = 50\n" : "");
    Ready kept, released;
    IImage* a = Create(KIVCLSID_VXM_PELK);
    IImage* b = Create(KIVCLSID_VXM);
    Feed(a, data);
    Feed(b, data);
    IIMAGE_Notify(a, OnReady, &kept);
    IIMAGE_Notify(b, OnReady, &released);
    // Its data is not yet read. On the scripted port the object has to survive through the read
    // and the delay before it calls back.
    IIMAGE_Release(b);
    // 10 ms is below both delays in use, the default 20 and the scripted 50; the next step brings
    // the total to 110 ms, past both.
    host_->loop().AdvanceBy(10);
    EXPECT_EQ(kept.calls, 0) << "not before the delay";
    host_->loop().AdvanceBy(100);
    EXPECT_EQ(kept.calls, 1);
    EXPECT_EQ(kept.err, 0);
    EXPECT_EQ(released.calls, broken ? 1 : 0);
    IIMAGE_Release(a);
  }
}

TEST_F(ImageTest, AbsentClassesSpoiledPixelsAndIgnoredDisplay) {
  Start(
      "[image]\nabsent_classes = [0x01030765, 0x01026E23]\npixels_off_count = 3\n"
      "pixels_off_delta = 100\npixels_off_format = \"png\"\nignore_set_display = true\n"
      "info = { width = 7, height = 9, colors = 2, animated = 1, frame_width = 7 }\n");
  IImage* none = nullptr;
  EXPECT_NE(ISHELL_CreateInstance(host_->shell(), KIVCLSID_PNG_PELK, &none), SUCCESS);
  EXPECT_FALSE(ISHELL_QueryClass(host_->shell(), KIVCLSID_PNGDECODER, nullptr));
  EXPECT_EQ(ISHELL_GetMimeHandler(host_->shell(), KIVCLSID_IMAGEDECODER, "png"), 0u);
  // Just the listed ids are gone: the PNG viewer under its other id is still registered and still
  // found.
  EXPECT_EQ(ISHELL_GetMimeHandler(host_->shell(), KIVCLSID_VIEWER, "png"), KIVCLSID_PNG);
  // An even grey of 64 moves to 164 with the delta of 100, a difference the check for more than 90
  // can tell from rounding.
  std::vector<uint32_t> grey(16 * 16, 0x404040FFu);
  IImage* img = Create(KIVCLSID_PNG);
  const auto png = image::testing::EncodePng(grey, 16, 16);
  Feed(img, png);
  host_->loop().RunUntilIdle();
  KivImageInfo info{};
  IIMAGE_GetInfo(img, &info);
  // The scripted 7 and not the real width of 16.
  EXPECT_EQ(info.cx, 7);
  EXPECT_EQ(info.bAnimated, 1);
  IBmp* bmp = nullptr;
  IDisplay* d = Canvas(16, 16, &bmp);
  IIMAGE_SetDisplay(img, d);  // ignored: the image draws through a display of its own
  IIMAGE_Draw(img, 0, 0);
  // The canvas is still white, so the draw did not reach this display.
  EXPECT_EQ(At(bmp, 0, 0), 0xFFFFFF00u);
  IDISPLAY_SetDestination(d, nullptr);
  IDISPLAY_Release(d);
  IBMP_Release(bmp);
  IBmp* strip = nullptr;
  int status = 1;
  IIMAGE_SetParm(img, IPARM_GETBITMAP, &strip, &status);
  ASSERT_EQ(status, 0);
  // Pixel 2 is the last of the three that moved and pixel 3 the first left as it was, which pins
  // the count from both sides.
  EXPECT_GT(Diff(At(strip, 2, 0), 0x404040FFu), 90);  // the first three pixels moved
  EXPECT_LE(Diff(At(strip, 3, 0), 0x40404000u), kScreen);
  IBMP_Release(strip);
  IIMAGE_Release(img);
}

// A picture wider than a bitmap record can hold (16384 pixels at 32 bits) decodes, but its
// frames are never drawn through a wrapped pitch: drawing does nothing and the bitmap is refused.
TEST_F(ImageTest, APictureTooWideForABitmapIsRefusedNotDrawnOutOfBounds) {
  // At 4 bytes each, 16384 pixels need a row of 65536 bytes, one more than a 16-bit number can
  // hold.
  const int w = 16384, h = 1;
  IImage* img = Create(KIVCLSID_PNG);
  Ready r;
  const auto png = image::testing::EncodePng(Pattern(w, h), w, h);  // read from the loop
  Feed(img, png);
  IIMAGE_Notify(img, OnReady, &r);
  host_->loop().RunUntilIdle();
  ASSERT_EQ(r.err, 0);
  EXPECT_EQ(r.got.cx, w);
  IBmp* bmp = nullptr;
  IDisplay* d = Canvas(16, 16, &bmp);
  IIMAGE_SetParam(img, IPARM_DISPLAY, d, 0);
  IIMAGE_Draw(img, 0, 0);
  EXPECT_EQ(At(bmp, 0, 0), 0xFFFFFF00u);
  // Starts as a valid pointer, so the null below proves that the refused query cleared it. It is
  // not a reference of its own.
  IBmp* strip = bmp;
  int status = 0;
  IIMAGE_SetParm(img, IPARM_GETBITMAP, &strip, &status);
  EXPECT_EQ(status, ENOMEMORY);
  EXPECT_EQ(strip, nullptr);
  IIMAGE_Release(img);
  IDISPLAY_Release(d);
  IBMP_Release(bmp);
}

TEST_F(ImageTest, ScriptedDecodeErrorsAndSilentImages) {
  Start(
      "[image]\nfaults = [{ op = \"Decode:png\", call = 1, result = 1 },\n"
      "          { op = \"Decode:png\", call = 2, drop = true }]\n");
  // One encoding serves both images; it stays alive until both have read it.
  auto png = image::testing::EncodePng(Pattern(8, 8), 8, 8);
  Ready first, second;
  IImage* a = Create(KIVCLSID_PNG);
  IImage* b = Create(KIVCLSID_PNG);
  IIMAGE_Notify(a, OnReady, &first);
  IIMAGE_Notify(b, OnReady, &second);
  Feed(a, png);
  // Running the loop between the two feeds fixes the order of the decodes, so a meets the rule for
  // call 1 and b the rule for call 2.
  host_->loop().RunUntilIdle();
  Feed(b, png);
  host_->loop().RunUntilIdle();
  // The scripted result arrives as the error although the data is a valid PNG.
  EXPECT_EQ(first.err, 1);
  EXPECT_EQ(second.calls, 0);
  // Both rules were used, so b's silence comes from the drop rule and not from a decode that did
  // not happen.
  EXPECT_TRUE(host_->UnfiredFaults().empty());
  IIMAGE_Release(a);
  IIMAGE_Release(b);
}

}  // namespace
}  // namespace pelk
