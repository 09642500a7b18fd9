// The media builds in the stand-in, for what their scenarios cannot show: the order of the test
// list over two files, a run without an accepted file (no list), the extension check of each
// build, the PCM handler rule, and the volume ramp's timing; every run leaves nothing allocated.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "Files.h"
#include "Host.h"
#include "MediaService.h"
#include "Runner.h"
#include "TestHost.h"

namespace pelk {
namespace {

constexpr const char* kTenSeconds = "pelk-media\nduration_ms 10000\n";

std::string Value(const CaseResult& c, const std::string& name) {
  for (const auto& [n, v] : c.values) {
    if (n == name) return v;
  }
  return "";
}

bool Logged(const CaseResult& c, const std::string& text) {
  for (const auto& l : c.lines) {
    if (l.find(text) != std::string::npos) return true;
  }
  return false;
}

// failed, errors: the failed cases and the errors the judge must find.
ModuleReport RunMedia(Host& h, const char* module, int failed = 0,
                      const std::vector<std::string>& errors = {}) {
  ModuleReport r = HostTest::RunJudged(h, RunRequest{module});
  HostTest::ExpectJudged(r, failed, errors);
  return r;
}

TEST(MediaList, TwoFilesGiveTwoBlocksInTheOrderFound) {
  CheckedHost h;
  ASSERT_TRUE(h.files().Place("fs:/mod/zepmedia/media/a.awb", kTenSeconds));
  ASSERT_TRUE(h.files().Place("fs:/mod/zepmedia/media/b.awb", kTenSeconds));
  ModuleReport r = RunMedia(h, "zepmediaamrwb");
  // The discovery case, then 36 cases of a.awb and 36 of b.awb.
  ASSERT_EQ(73u, r.cases.size());
  EXPECT_EQ("MIMESupport", r.cases[0].c.group);
  EXPECT_EQ("SetMediaData [a.awb] [Media: a.awb] SetMediaData", r.cases[1].c.title);
  EXPECT_EQ("Record [a.awb] [Media: a.awb] Record", r.cases[36].c.title);
  EXPECT_EQ("SetMediaData [b.awb] [Media: b.awb] SetMediaData", r.cases[37].c.title);
  EXPECT_EQ("Record [b.awb] [Media: b.awb] Record", r.cases[72].c.title);
  HostTest::ExpectCleanEnd(h);
}

TEST(MediaList, NoAcceptedFileMakesNoListAndSaysSo) {
  CheckedHost h;
  ASSERT_TRUE(h.files().Place("fs:/mod/zepmedia/media/x.mp3", kTenSeconds));
  // Without a test list the frame applet reports the failed start.
  ModuleReport r =
      RunMedia(h, "zepmediaamrwb", 0, {"init failed: \"MediaAMRWB StartTest failed\""});
  ASSERT_EQ(1u, r.cases.size());
  const CaseResult& c = r.cases[0].c;
  EXPECT_EQ("MIMESupport", c.group);
  EXPECT_EQ("FALSE", Value(c, "MIME_SUPPORT"));
  EXPECT_TRUE(Logged(c, "No supported test files found.")) << c.lines.size();
  EXPECT_TRUE(Logged(c, "Unsupported extension - mp3"));
  EXPECT_FALSE(DebugContaining(h, "Incorrect extension - mp3").empty());
  HostTest::ExpectCleanEnd(h);
}

TEST(MediaList, TheAmrWbBuildAcceptsByPrefixIgnoringCaseAndOnlyItSaysSo) {
  for (const char* module : {"zepmediaamrwb", "zepmediamp3"}) {
    SCOPED_TRACE(module);
    CheckedHost h;
    for (const char* name : {"c.AWB", "d.aw", "e.awbx", "f.mp3"}) {
      ASSERT_TRUE(h.files().Place(std::string("fs:/mod/zepmedia/media/") + name, kTenSeconds));
    }
    RunMedia(h, module);
    if (std::string(module) == "zepmediaamrwb") {
      EXPECT_EQ(3u, DebugContaining(h, "Correct extension").size());
      EXPECT_EQ(1u, DebugContaining(h, "Incorrect extension - mp3").size());
    } else {
      EXPECT_TRUE(DebugContaining(h, "extension").empty());
    }
    HostTest::ExpectCleanEnd(h);
  }
}

TEST(MediaList, APcmNamedWaveIsPlayedAsPcmOnlyInTheMediaFolder) {
  CheckedHost h;
  ASSERT_TRUE(h.files().Place("fs:/mod/zepmedia/media/pcm_x.wav", kTenSeconds));
  ASSERT_TRUE(h.files().Place("fs:/mod/zepmedia/media/video/pcm_x.wav", kTenSeconds));
  // The 13 cases that need media this sandbox does not hold (a video clip, notes, raw streams,
  // a recording) fail.
  ModuleReport r = RunMedia(h, "zepmediatest", 13);
  std::vector<std::string> classes;
  for (const auto& [log, c] : HostTest::CasesOf(r)) {
    if (c.title.rfind("SetMediaData [pcm_x.wav]", 0) == 0) {
      classes.push_back(Value(c, "DEVICE_MEDIA_CLASSID"));
    }
  }
  // The audio folder's file first (index 0), then the video folder's.
  ASSERT_EQ(2u, classes.size());
  EXPECT_EQ(std::to_string(0x01005511), classes[0]);
  EXPECT_EQ(std::to_string(0x0100550A), classes[1]);
  HostTest::ExpectCleanEnd(h);
}

TEST(MediaHarness, TheVolumeRampStepsBy5Every300MsThenStopsASecondLater) {
  CheckedHost h;
  ASSERT_TRUE(h.files().Place("fs:/mod/zepmedia/media/a.mp3", kTenSeconds));
  RunMedia(h, "zepmediamp3");
  std::istringstream in(media::CallsText(h));
  std::vector<std::pair<uint64_t, int>> sets;  // (time, volume) of SetVolume's ramp
  uint64_t stopAt = 0;
  for (std::string line; std::getline(in, line);) {
    std::istringstream ls(line);
    uint64_t t = 0;
    std::string op;
    ls >> t >> op;
    if (op == "SetMediaParm") {
      int parm = 0, value = 0;
      ls >> parm >> value;
      if (parm == 4 && sets.size() < 21 && (sets.empty() || value == sets.back().second + 5)) {
        sets.push_back({t, value});
      }
    } else if (op == "Stop" && sets.size() == 21 && !stopAt) {
      stopAt = t;
    }
  }
  ASSERT_EQ(21u, sets.size());
  for (size_t i = 0; i < sets.size(); ++i) {
    EXPECT_EQ(static_cast<int>(i * 5), sets[i].second);
    if (i) {
      EXPECT_EQ(300u, sets[i].first - sets[i - 1].first);
    }
  }
  EXPECT_EQ(1000u, stopAt - sets.back().first);
  HostTest::ExpectCleanEnd(h);
}

}  // namespace
}  // namespace pelk
