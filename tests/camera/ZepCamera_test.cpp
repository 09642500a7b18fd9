// zepcamera in the stand-in, for what its scenario files cannot show: the size of the registered
// list per platform version (one block, or four), that the three empty slots of a block never
// produce a case, where a camera's entries sit in the list, the snapshot file on disk, and that
// a run leaves no block and no camera behind.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "Applets.h"
#include "CameraService.h"
#include "Decode.h"
#include "Files.h"
#include "Host.h"
#include "LogComponent.h"
#include "Runner.h"
#include "Scenario.h"
#include "Screen.h"
#include "TestHost.h"

namespace pelk {
namespace {

constexpr const char* kLog = "camera.zep";

struct CameraRun {
  explicit CameraRun(uint32_t version, const std::string& args = "",
                     const std::string& scenario = "")
      : host(TestOptions()) {
    host.device().platformVersion = version;
    if (!scenario.empty()) HostTest::ApplyScenarioText(host, scenario);
    RunRequest req{"zepcamera"};
    if (!args.empty()) {
      req.args = args;
      req.hasArgs = true;
    }
    run = HostTest::RunJudged(host, req);
  }
  std::vector<const CaseResult*> Cases(const std::string& title = "") const {
    std::vector<const CaseResult*> out;
    for (const ReportedCase& rc : run.cases) {
      if (rc.log == kLog && (title.empty() || rc.c.title.rfind(title + " [", 0) == 0)) {
        out.push_back(&rc.c);
      }
    }
    return out;
  }
  CheckedHost host;
  ModuleReport run;
};

std::string Value(const CaseResult& c, const std::string& name) {
  for (const auto& [n, v] : c.values) {
    if (n == name) return v;
  }
  return "";
}

TEST(ZepCamera, OneBlockBeforeThreeOneThreeEveryCaseOnceAndNoneForTheEmptySlots) {
  CameraRun r(0x030102FF);
  // Without a tester's answers the six interactive cases fail.
  HostTest::ExpectJudged(r.run, 6);
  auto all = r.Cases();
  // 109 slots, three of them empty.
  EXPECT_EQ(all.size(), 106u);
  std::map<std::string, int> seen;
  for (const CaseResult* c : all) {
    EXPECT_FALSE(c->title.empty());
    EXPECT_EQ(c->number, 1) << c->title << ": one camera only";
    ++seen[c->title];
  }
  for (const auto& [title, n] : seen) EXPECT_EQ(n, 1) << title;
  EXPECT_EQ(camera::LiveCameras(r.host), 0);
  HostTest::ExpectCleanEnd(r.host, "no block left in the ledger");
}

TEST(ZepCamera, FourCamerasFromThreeOneThreeEachInItsOwnBlock) {
  CameraRun r(0x03010300, "-rs Camera,Init,PreviewStop");
  HostTest::ExpectJudged(r.run, 0);
  auto inits = r.Cases("Init");
  ASSERT_EQ(inits.size(), 4u);
  auto previews = r.Cases("PreviewStop");
  ASSERT_EQ(previews.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    // Entry 6 + 109 i: camera i, whose CAMERA_ID is i and whose log number is i + 1.
    EXPECT_EQ(previews[i]->number, i + 1);
    EXPECT_EQ(Value(*previews[i], "CAMERA_ID"), std::to_string(i));
    EXPECT_EQ(Value(*previews[i], "TEST_CASE_STATUS"), "1");
    EXPECT_EQ(Value(*inits[i], "CREATE_CAMERA_ERR"), "0");
  }
  // The picture the preview case's snapshot wrote, through the sandbox.
  std::ifstream in(r.host.files().ModuleFolder("zepcamera") / "camera" / "6_picture.jpg",
                   std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string bytes = ss.str();
  image::Picture pic;
  ASSERT_TRUE(image::Decode(image::Format::kJpeg, reinterpret_cast<const uint8_t*>(bytes.data()),
                            bytes.size(), &pic));
  EXPECT_EQ(pic.width, 176);
  EXPECT_EQ(pic.height, 144);
  HostTest::ExpectCleanEnd(r.host);
}

TEST(ZepCamera, ASilentCameraFailsTwentySecondsOfVirtualTimeAfterTheStart) {
  CameraRun r(0x030102FF, "-rs Camera,PreviewStop,VerifyDAMSupport",
              "[camera]\nfaults = [{ op = \"Notify\", every = true, drop = true }]\n");
  HostTest::ExpectJudged(r.run, 1);
  auto c = r.Cases("PreviewStop");
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(Value(*c[0], "TEST_CASE_STATUS"), "2");
  // In the log file: "[    TIME] CASE ... PreviewStop" and "[    TIME] LOG Test Timed out".
  std::ifstream in(r.host.options().outDir / "logs" / kLog);
  uint64_t start = 0, timeout = 0;
  for (std::string line; std::getline(in, line);) {
    const uint64_t t = std::stoull(line.substr(1, line.find(']') - 1));
    if (line.find("CASE") != std::string::npos && line.find("PreviewStop") != std::string::npos) {
      start = t;
    }
    if (line.find("LOG Test Timed out") != std::string::npos) timeout = t;
  }
  EXPECT_EQ(timeout - start, 20000u);
  // The DAM case never waits: its watchdog is gone with it and fails nothing later.
  auto dam = r.Cases("VerifyDAMSupport");
  ASSERT_EQ(dam.size(), 1u);
  EXPECT_EQ(Value(*dam[0], "TEST_CASE_STATUS"), "1");
  EXPECT_EQ(dam[0]->endMs, dam[0]->startMs);
  HostTest::ExpectCleanEnd(r.host);
}

// The text area of the frame applet: the interactive cases' prompts and progress texts.
constexpr KivClsId kCameraFrame = 0x01075424;
std::string TextArea(Host& h) {
  for (const ControlInfo& c : ScreenControls(h)) {
    if (c.owner == kCameraFrame && c.cls == KIVCLSID_STATIC && c.properties == 0x10000) {
      return c.shownText;
    }
  }
  return "";
}

TEST(ZepCamera, EachInteractivePromptIsOnTheScreenWhenTheCaseWaitsForSelect) {
  CheckedHost h;
  h.device().platformVersion = 0x03010000;
  const std::string dir = (h.options().outDir / "screens").string();
  StartScreenRecording(h, dir);
  ASSERT_EQ(h.applets().Start(kCameraFrame, 0,
                              "-rs Camera,InteractivePreviewPauseStopFCM,"
                              "InteractiveRecordSnapshotFCM,InteractiveRecordMoviePauseResumeFCM"),
            SUCCESS);
  for (const char* prompt : {"<Preview>: Press SELECT to start preview...",
                             "<Preview>: Press SELECT to record snapshot...",
                             "<Preview>: Press SELECT to rec movie..."}) {
    SCOPED_TRACE(prompt);
    h.loop().RunToCompletion(1'000'000, h.loop().Now() + 60'000,
                             [&] { return TextArea(h).find(prompt) != std::string::npos; });
    ASSERT_NE(TextArea(h).find(prompt), std::string::npos) << TextArea(h);
    // The screen the tester sees (the last update, saved) already shows the prompt: saving the
    // screen as it stands now finds nothing new.
    ASSERT_FALSE(RecordedScreens(h).empty());
    const std::string shown = RecordedScreens(h).back();
    EXPECT_EQ(RecordScreen(h, "prompt"), "") << "the prompt is drawn but not shown";
    EXPECT_TRUE(std::filesystem::exists(shown));
    InjectKey(h, KIV_KEY_SELECT, h.loop().Now() + 500);
  }
  h.loop().RunToCompletion(1'000'000, h.loop().Now() + 600'000,
                           [&] { return !h.applets().IsRunning(kCameraFrame); });
  EXPECT_FALSE(h.applets().IsRunning(kCameraFrame));
  HostTest::ExpectCleanEnd(h);
}

TEST(ZepCamera, ADisplaySizeListIsTurnedInTheCasesOwnCopyNeverInTheCameras) {
  CameraRun r(0x030102FF, "-rs Camera,SetGetParmDisplaySizeListPreview",
              "[camera]\ndisplay_size_list = [[144, 176]]\n");
  HostTest::ExpectJudged(r.run, 0);
  auto c = r.Cases("SetGetParmDisplaySizeListPreview");
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(Value(*c[0], "TEST_CASE_STATUS"), "1");
  bool flipped = false;
  for (const auto& line : c[0]->lines)
    flipped = flipped || line == "Flipped orientation 176 by 144 ";
  EXPECT_TRUE(flipped);
  HostTest::ExpectCleanEnd(r.host);
  EXPECT_EQ(camera::ListsWritten(r.host), 0) << "the camera's own list is left as it was";
}

}  // namespace
}  // namespace pelk
