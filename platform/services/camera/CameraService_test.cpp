// The camera fake in a host: the conformant preview, snapshot and multishot sequences with their
// modes, the calls a good camera refuses, a pending set's completion, and scripted deviations.
#include "CameraService.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Bitmap.h"
#include "Decode.h"
#include "Files.h"
#include "KivCamera.h"
#include "Scenario.h"
#include "TestHost.h"
#include "testing/Encode.h"

namespace pelk {
namespace {

// Drives ICAMERA in a host whose loop the tests advance themselves, then checks the notifications
// that come back. CameraHost creates the camera and registers OnNotify with its vector, and
// OnNotify flattens each notification into a Seen, so a sequence compares as plain values. A test
// arms any scenario first, starts a mode, advances the loop and then reads the vector. The vector
// is not emptied between steps, so indexes and sizes count from the creation of the fixture.
struct Seen {
  uint16_t cmd, sub, status;
  intptr_t data;
  bool operator==(const Seen&) const = default;
};

void OnNotify(void* user, KivCameraNotify* n) {
  auto* v = static_cast<std::vector<Seen>*>(user);
  // A null notification becomes a row with data -1, so it shows up as a failed comparison in the
  // test instead of a crash in the callback.
  if (!n) {
    v->push_back({0, 0, 0, -1});
    return;
  }
  // The data pointer is kept as a number and not followed: the tests read a frame index, a frame
  // count or a byte count from it.
  v->push_back({n->nCmd, n->nSubCmd, n->nStatus, reinterpret_cast<intptr_t>(n->pData)});
}

// Member order matters: `host` is built from `opts`, so `opts` comes first. The camera is released
// in the destructor's body, while `seen`, which the callback writes to, still exists.
struct CameraHost {
  explicit CameraHost(const std::string& scenario = "") : opts(Options()), host(opts) {
    // The scenario goes in before the camera is created, so its settings and faults are there from
    // the first call.
    if (!scenario.empty()) HostTest::ApplyScenarioText(host, scenario);
    EXPECT_EQ(ISHELL_CreateInstance(host.shell(), KIVCLSID_CAMERA, &cam), SUCCESS);
    if (cam) {
      EXPECT_EQ(ICAMERA_RegisterNotify(cam, OnNotify, &seen), SUCCESS);
    }
  }
  ~CameraHost() {
    if (cam) ICAMERA_Release(cam);
    HostTest::ExpectCleanEnd(host);
  }
  // Static because it runs in the initializer list, before any member exists. AddServiceSections
  // makes the `[camera]` section known, which the scenario text needs when it is applied.
  static Host::Options Options() {
    Host::Options o = TestOptions();
    o.services = {CameraRegistration()};
    AddServiceSections(o.services);
    return o;
  }
  // CAM_PARM_MODE has two outputs: the mode, and 1 in the second while paused. Pausing does not
  // change the mode itself.
  int Mode(intptr_t* paused = nullptr) {
    intptr_t m = 0, p = 0;
    EXPECT_EQ(ICAMERA_GetParm(cam, CAM_PARM_MODE, &m, &p), SUCCESS);
    if (paused) *paused = p;
    return static_cast<int>(m);
  }
  Host::Options opts;
  CheckedHost host;
  ICamera* cam = nullptr;
  std::vector<Seen> seen;
};

TEST(CameraFake, PreviewFramesPauseResumeAndStopInReady) {
  CameraHost h;
  ASSERT_NE(h.cam, nullptr);
  ASSERT_EQ(ICAMERA_Preview(h.cam), SUCCESS);
  EXPECT_TRUE(h.seen.empty()) << "notifications come from the loop, not inside the call";
  // The state changes inside the call although START is still to be delivered, so a second Preview
  // is refused at once.
  EXPECT_EQ(ICAMERA_Preview(h.cam), EBADSTATE);
  KivCameraDamRecord rec{0, 0};
  // Direct access cannot be switched on under a running preview; NoFramesInDam sets it before
  // Preview and succeeds.
  EXPECT_EQ(ICAMERA_SetParm(h.cam, CAM_PARM_LCD_DIRECT_ACCESS, 1, &rec), EBADSTATE);
  h.host.loop().AdvanceBy(350);
  // START plus at least three frames. The lower bound leaves the exact number of frames open.
  ASSERT_GE(h.seen.size(), 4u);
  EXPECT_EQ(h.seen[0], (Seen{CAM_CMD_START, CAM_MODE_PREVIEW, CAM_STATUS_START, 0}));
  EXPECT_EQ(h.seen[1].status, CAM_STATUS_FRAME);
  IBmp* frame = nullptr;
  ASSERT_EQ(ICAMERA_GetFrame(h.cam, &frame), SUCCESS);
  KivBitmapInfo info{};
  IBMP_GetInfo(frame, &info, sizeof info);
  EXPECT_EQ(info.cx, 176u);
  // GetFrame hands the caller a reference, which has to be given back.
  IBMP_Release(frame);
  // Resuming what is not paused is refused, and so is pausing twice: each call must change the
  // state.
  EXPECT_EQ(ICAMERA_Pause(h.cam, 0), EBADSTATE);
  ASSERT_EQ(ICAMERA_Pause(h.cam, 1), SUCCESS);
  EXPECT_EQ(ICAMERA_Pause(h.cam, 1), EBADSTATE);
  // Delivers the queued PAUSE before the count is taken; otherwise it would arrive during the next
  // advance and look like a frame.
  h.host.loop().RunUntilIdle();
  intptr_t paused = 0;
  EXPECT_EQ(h.Mode(&paused), CAM_MODE_PREVIEW);
  EXPECT_EQ(paused, 1);
  size_t before = h.seen.size();
  h.host.loop().AdvanceBy(500);
  EXPECT_EQ(h.seen.size(), before) << "no frames while paused";
  // Resume and stop follow each other without running the loop. The mode is ready at once, while
  // both notifications wait and then arrive in order, RESUME second to last and DONE last, with no
  // frame between them.
  ASSERT_EQ(ICAMERA_Pause(h.cam, 0), SUCCESS);
  ASSERT_EQ(ICAMERA_Stop(h.cam), SUCCESS);
  EXPECT_EQ(h.Mode(), CAM_MODE_READY);
  h.host.loop().AdvanceBy(500);
  EXPECT_EQ(h.seen.back(), (Seen{CAM_CMD_START, CAM_MODE_PREVIEW, CAM_STATUS_DONE, 0}));
  EXPECT_EQ(h.seen[h.seen.size() - 2].status, CAM_STATUS_RESUME);
}

TEST(CameraFake, SnapshotWritesADecodableJpegAtTheEncodeSize) {
  CameraHost h;
  char name[] = "camera/6_picture.jpg";
  KivCameraMediaData md{CAM_MEDIADATA_FILE, name, 0};
  EXPECT_EQ(ICAMERA_RecordSnapshot(h.cam), EBADSTATE) << "no media data yet";
  ASSERT_EQ(ICAMERA_SetMediaData(h.cam, &md, "image/jpeg"), SUCCESS);
  KivCameraMediaData back{};
  ASSERT_EQ(ICAMERA_GetParm(h.cam, CAM_PARM_MEDIA_DATA, &back, nullptr), SUCCESS);
  // The same pointer comes back, not a copy of the name.
  EXPECT_EQ(back.pData, md.pData);
  // One call both takes and encodes the picture: START, DONE for the snapshot, then DONE for the
  // encoding, three notifications without a call to EncodeSnapshot.
  ASSERT_EQ(ICAMERA_RecordSnapshot(h.cam), SUCCESS);
  EXPECT_EQ(ICAMERA_Pause(h.cam, 1), EBADSTATE);
  h.host.loop().AdvanceBy(1000);
  ASSERT_EQ(h.seen.size(), 3u);
  EXPECT_EQ(h.seen[1], (Seen{CAM_CMD_START, CAM_MODE_SNAPSHOT, CAM_STATUS_DONE, 0}));
  EXPECT_EQ(h.seen[2].cmd, CAM_CMD_ENCODESNAPSHOT);
  EXPECT_EQ(h.seen[2].status, CAM_STATUS_DONE);
  std::ifstream in(h.host.files().ModuleFolder("_host") / "camera/6_picture.jpg", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string bytes = ss.str();
  // The encoding's DONE carries the size of the written file in bytes.
  EXPECT_EQ(static_cast<intptr_t>(bytes.size()), h.seen[2].data);
  image::Picture pic;
  ASSERT_TRUE(image::Decode(image::Format::kUnknown, reinterpret_cast<const uint8_t*>(bytes.data()),
                            bytes.size(), &pic));
  EXPECT_EQ(pic.width, 176);
  EXPECT_EQ(pic.height, 144);
}

TEST(CameraFake, RefusesNullAndEmptyMediaData) {
  CameraHost h;
  char empty[] = "";
  // A file without a name, a file with an empty name, and a buffer that claims 100 bytes at a null
  // address. The null record is tried after the loop.
  KivCameraMediaData rows[] = {{CAM_MEDIADATA_FILE, nullptr, 0},
                               {CAM_MEDIADATA_FILE, empty, 0},
                               {CAM_MEDIADATA_BUFFER, nullptr, 100}};
  for (auto& md : rows) EXPECT_EQ(ICAMERA_SetMediaData(h.cam, &md, "image/jpeg"), EBADPARM);
  EXPECT_EQ(ICAMERA_SetParm(h.cam, CAM_PARM_MEDIA_DATA, 0, 0), EBADPARM);
}

TEST(CameraFake, MultishotFramesByIndexEncodeByIndexAndTheInvalidRequest) {
  CameraHost h;
  KivMultishotParm bad{-1, 1};
  EXPECT_EQ(ICAMERA_RecordMultiShot(h.cam, &bad), EBADPARM);
  IBmp* bmp = nullptr;
  // No multishot has been recorded yet, so even index 0 is out of range.
  EXPECT_EQ(ICAMERA_GetParm(h.cam, CAM_PARM_FRAME_BY_INDEX, CAM_PARM_VALUE(0), &bmp), EBADPARM);
  KivMultishotParm shot{3, 100};
  ASSERT_EQ(ICAMERA_RecordMultiShot(h.cam, &shot), SUCCESS);
  h.host.loop().AdvanceBy(1000);
  // START, three frames and DONE. The frames carry their index, 0 to 2, and DONE carries the
  // count, 3.
  ASSERT_EQ(h.seen.size(), 5u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(h.seen[1 + i], (Seen{3, 3, CAM_STATUS_FRAME, i}));
  EXPECT_EQ(h.seen[4], (Seen{3, 3, CAM_STATUS_DONE, 3}));
  // Frame n is the test pattern moved left by n pixels (made once per size, so ask twice).
  for (int index : {2, 1, 2}) {
    ASSERT_EQ(ICAMERA_GetParm(h.cam, CAM_PARM_FRAME_BY_INDEX, CAM_PARM_VALUE(index), &bmp),
              SUCCESS);
    Bitmap* b = Bitmap::From(bmp);
    ASSERT_NE(b, nullptr);
    // Keeps the shifts distinct: at width 2 a shift of 2 would wrap round to 0 and frame 2 would
    // equal an unshifted one.
    ASSERT_GT(b->width(), 2);
    // Mismatches are counted and checked once per frame, so a wrong frame gives one failure and
    // not one per pixel.
    int wrong = 0;
    for (int y = 0; y < b->height(); ++y) {
      for (int x = 0; x < b->width(); ++x) {
        // The pattern colour is converted to the bitmap's native form, since Raw gives native
        // values. Columns wrap: for index 2 the last column, width - 1, shows pattern column 1.
        const uint32_t want = b->ColorToNative(
            image::testing::PatternPixel((x + index) % b->width(), y, b->width(), b->height()));
        wrong += b->Raw(x, y) != want;
      }
    }
    EXPECT_EQ(wrong, 0) << "frame " << index;
    IBMP_Release(bmp);
  }
  // Three frames make 0 to 2 the valid indexes, so 3 is the first one refused.
  EXPECT_EQ(ICAMERA_GetParm(h.cam, CAM_PARM_FRAME_BY_INDEX, CAM_PARM_VALUE(3), &bmp), EBADPARM);
  EXPECT_EQ(ICAMERA_EncodeSnapshot(h.cam), EFAILED);
  EXPECT_EQ(ICAMERA_SetParm(h.cam, CAM_PARM_ENCODE_BY_INDEX, 4, 0), EBADPARM);
  char name[] = "camera/m_0.jpg";
  KivCameraMediaData md{CAM_MEDIADATA_FILE, name, 0};
  ASSERT_EQ(ICAMERA_SetMediaData(h.cam, &md, "image/jpeg"), SUCCESS);
  ASSERT_EQ(ICAMERA_SetParm(h.cam, CAM_PARM_ENCODE_BY_INDEX, 0, 0), SUCCESS);
  h.host.loop().AdvanceBy(500);
  EXPECT_EQ(h.seen.back().cmd, CAM_CMD_ENCODESNAPSHOT);
  EXPECT_EQ(h.seen.back().status, CAM_STATUS_DONE);
  EXPECT_TRUE(std::filesystem::exists(h.host.files().ModuleFolder("_host") / "camera/m_0.jpg"));
  // Picture n is the test pattern moved left by 7n pixels: the same bytes each time it is encoded
  // (pictures are encoded once per size and shift), another picture's bytes for another index.
  std::vector<std::string> shots;
  // Index 0 sits between the two 2s, so the repeat has to survive another picture being encoded in
  // between. The shifts are 14, 0 and 14 pixels.
  for (int index : {2, 0, 2}) {
    SCOPED_TRACE(::testing::Message() << "picture " << index);
    char shotName[] = "camera/m_n.jpg";
    KivCameraMediaData shotData{CAM_MEDIADATA_FILE, shotName, 0};
    // The name and the record live for one pass only, so they are handed over again in each. The
    // file is the same one too, hence it is read before the next pass overwrites it.
    ASSERT_EQ(ICAMERA_SetMediaData(h.cam, &shotData, "image/jpeg"), SUCCESS);
    ASSERT_EQ(ICAMERA_SetParm(h.cam, CAM_PARM_ENCODE_BY_INDEX, index, 0), SUCCESS);
    h.host.loop().AdvanceBy(500);
    ASSERT_EQ(h.seen.back().status, CAM_STATUS_DONE);
    std::ifstream in(h.host.files().ModuleFolder("_host") / "camera/m_n.jpg", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    shots.push_back(ss.str());
    image::Picture pic;
    ASSERT_TRUE(image::Decode(image::Format::kUnknown,
                              reinterpret_cast<const uint8_t*>(shots.back().data()),
                              shots.back().size(), &pic));
    const int w = pic.width, hgt = pic.height;
    std::vector<uint32_t> px;
    for (int y = 0; y < hgt; ++y) {
      for (int x = 0; x < w; ++x) {
        px.push_back(image::testing::PatternPixel((x + index * 7) % w, y, w, hgt));
      }
    }
    // Bytes are compared, not pixels, so the expected picture goes through the test encoder row by
    // row at the decoded size.
    const std::vector<uint8_t> want = image::testing::EncodeJpeg(px, w, hgt, 75);
    // A plain truth check keeps the binary contents of two JPEGs out of the failure message.
    EXPECT_TRUE(shots.back() == std::string(want.begin(), want.end()));
  }
  EXPECT_NE(shots[0], shots[1]);
}

TEST(CameraFake, ScriptedPendingSetSilenceAndDamReadBack) {
  CameraHost h(
      "[camera]\ndam_record_read_back = [7, 9]\n"
      "faults = [{ op = \"SetParm:24\", result = -1 },"
      " { op = \"Notify:frame\", every = true, drop = true },"
      " { op = \"ForeignCamera:start\", result = 1 }]\n");
  // The scripted rule on `SetParm:24` turns this set into a pending one. Its completion comes
  // through the loop as a SETPARM notification naming the parameter, and the value then reads back
  // as 1.
  ASSERT_EQ(ICAMERA_SetParm(h.cam, CAM_PARM_FRAME_TIMESTAMP, 1, 0), CAM_PENDING);
  h.host.loop().AdvanceBy(100);
  ASSERT_EQ(h.seen.size(), 1u);
  EXPECT_EQ(h.seen[0], (Seen{CAM_CMD_SETPARM, CAM_PARM_FRAME_TIMESTAMP, CAM_STATUS_DONE, 0}));
  intptr_t v = 0;
  ASSERT_EQ(ICAMERA_GetParm(h.cam, CAM_PARM_FRAME_TIMESTAMP, &v, nullptr), SUCCESS);
  EXPECT_EQ(v, 1);
  // The record set is 1, 2, but the read gives the scenario's 7, 9, while the on/off value is
  // still the one that was set.
  KivCameraDamRecord rec{1, 2}, back{};
  ASSERT_EQ(ICAMERA_SetParm(h.cam, CAM_PARM_LCD_DIRECT_ACCESS, 1, &rec), SUCCESS);
  ASSERT_EQ(ICAMERA_GetParm(h.cam, CAM_PARM_LCD_DIRECT_ACCESS, &v, &back), SUCCESS);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(back.x, 7);
  EXPECT_EQ(back.y, 9);
  // Direct access has to be off before the preview: it suppresses frames by itself, and the
  // dropping rule would then not be what is tested.
  ASSERT_EQ(ICAMERA_SetParm(h.cam, CAM_PARM_LCD_DIRECT_ACCESS, 0, 0), SUCCESS);
  ASSERT_EQ(ICAMERA_Preview(h.cam), SUCCESS);
  h.host.loop().AdvanceBy(1000);
  // The earlier SETPARM completion and the preview's START.
  EXPECT_EQ(h.seen.size(), 2u) << "frames dropped";
  EXPECT_TRUE(h.host.UnfiredFaults().empty());
}

TEST(CameraFake, WithoutDamTheParameterIsUnsupported) {
  CameraHost h("[camera]\ndam_supported = false\n");
  intptr_t v = 0;
  // Even reading the parameter is refused, not just switching it on.
  EXPECT_EQ(ICAMERA_GetParm(h.cam, CAM_PARM_LCD_DIRECT_ACCESS, &v, nullptr), EUNSUPPORTED);
}

TEST(CameraFake, NoFramesInDam) {
  CameraHost d;
  KivCameraDamRecord rec{0, 0};
  ASSERT_EQ(ICAMERA_SetParm(d.cam, CAM_PARM_LCD_DIRECT_ACCESS, 1, &rec), SUCCESS);
  ASSERT_EQ(ICAMERA_Preview(d.cam), SUCCESS);
  d.host.loop().AdvanceBy(1000);
  EXPECT_EQ(d.seen.size(), 1u) << "START only: the camera draws itself in DAM";
}

// `no_frames` is a rule: a preview that starts sends no frame, not after a resume either, and a
// run that starts none is told the rule never fired, naming the scenario's line. A typed rule
// a test arms drops one mode's frames only.
TEST(CameraFake, NoFramesIsAFaultRuleThatMustFire) {
  {
    // The block ends this host before the second one, which has no such rule, is made.
    CameraHost h("[camera]\nno_frames = true\n");
    const std::vector<std::string> unfired = h.host.UnfiredFaults();
    ASSERT_EQ(unfired.size(), 1u);
    EXPECT_NE(unfired[0].find("s.toml:2: [camera] fault on 'Frames'"), std::string::npos)
        << unfired[0];
    ASSERT_EQ(ICAMERA_Preview(h.cam), SUCCESS);
    h.host.loop().AdvanceBy(350);
    ASSERT_EQ(ICAMERA_Pause(h.cam, 1), SUCCESS);
    h.host.loop().RunUntilIdle();
    ASSERT_EQ(ICAMERA_Pause(h.cam, 0), SUCCESS);
    h.host.loop().AdvanceBy(1000);
    ASSERT_EQ(h.seen.size(), 3u) << "START, PAUSE and RESUME only";
    for (const Seen& s : h.seen) EXPECT_NE(s.status, CAM_STATUS_FRAME);
    EXPECT_TRUE(h.host.UnfiredFaults().empty());
    ASSERT_EQ(ICAMERA_Stop(h.cam), SUCCESS);
  }
  CameraHost h;
  auto* faults = kit::Typed<CameraOp>(h.host.FaultsOf("camera"));
  ASSERT_NE(faults, nullptr);
  // The rule is limited to movie frames. A preview does not match it, so its frames arrive and the
  // rule is still counted as unfired below.
  faults->Drop(CameraOp::kFrames).sub = "movie";
  ASSERT_EQ(ICAMERA_Preview(h.cam), SUCCESS);
  h.host.loop().AdvanceBy(350);
  EXPECT_GE(h.seen.size(), 3u) << "preview frames still come";
  EXPECT_EQ(h.host.UnfiredFaults().size(), 1u);
  // Takes the unfired rule away before the fixture's destructor checks for a clean end.
  faults->Clear();
}

// A scripted output: GetParm answers the result and the value read back; nothing else changes.
TEST(CameraFake, GetParmAnswersAScriptedOutput) {
  // `call = 2` picks the second GetParm of this parameter, so the first and third reads show the
  // real value around it.
  CameraHost h("[camera]\nfaults = [{ op = \"GetParm:24\", call = 2, result = 12, output = 5 }]\n");
  intptr_t kept = -1, v = -1;
  ASSERT_EQ(ICAMERA_GetParm(h.cam, CAM_PARM_FRAME_TIMESTAMP, &kept, nullptr), SUCCESS);
  // If the kept value were 5 already, the scripted output could not be told from it.
  ASSERT_NE(kept, 5);
  EXPECT_EQ(ICAMERA_GetParm(h.cam, CAM_PARM_FRAME_TIMESTAMP, &v, nullptr), 12);
  EXPECT_EQ(v, 5);
  ASSERT_EQ(ICAMERA_GetParm(h.cam, CAM_PARM_FRAME_TIMESTAMP, &v, nullptr), SUCCESS);
  EXPECT_EQ(v, kept) << "the rule answered once; the kept value is unchanged";
  EXPECT_TRUE(h.host.UnfiredFaults().empty());
}

}  // namespace
}  // namespace pelk
