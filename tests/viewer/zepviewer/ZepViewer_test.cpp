// zepviewer loaded into the stand-in: what init makes of the classes and images a port has (the
// failures end the run before any case, so they are checked here rather than in scenarios), and
// the per-channel tolerance of the JPEG comparison on a 32-bit screen, where a channel moved by
// 8 or 9 reaches the bitmaps unchanged.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Host.h"
#include "LogComponent.h"
#include "Runner.h"
#include "Scenario.h"
#include "TestHost.h"

namespace pelk {
namespace {

constexpr const char* kLog = "viewer.zep";

std::string AllLines(const CaseResult& c) {
  std::string s;
  for (const auto& l : c.lines) s += l + "\n";
  return s;
}

const CaseResult* FindCase(const ModuleReport& r, const std::string& title, int number = -1) {
  const CaseResult* found = nullptr;
  for (const ReportedCase& rc : r.cases)
    if (rc.c.title == title && (number < 0 || rc.c.number == number)) found = &rc.c;
  return found;
}

// The entries of one JPEG class with 3 regular and 1 progressive image are 43: 35 cases (6
// adversarial, 9 per regular image, a progressive and a forgiveness draw) and 8 set-up entries,
// which open no case of their own.
constexpr size_t kCasesOfOneJpegClass = 35;

constexpr const char* kAllButJpeg =
    "0x0102FD93, 0x01026E22, 0x0102FD92, 0x01004004, 0x01030765, 0x01026E23, 0x01030766, "
    "0x01004006, 0x01030767";

TEST(ZepViewerInit, NoClassFailsInitWithItsOwnCase) {
  Host::Options o = TestOptions();
  CheckedHost h(o);
  ModuleReport r = HostTest::RunJudged(
      h, RunRequest{"zepviewer"},
      std::string("[image]\nabsent_classes = [0x01004005, ") + kAllButJpeg + "]\n");
  // The init writes its own failing case.
  HostTest::ExpectJudged(r, 1, {"init failed: \"Viewer StartTest failed\""});
  const CaseResult* c = FindCase(r, "ZepViewer Initialization");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->outcome, Outcome::kFailed);
  EXPECT_NE(AllLines(*c).find("JPEG, VXM and PNG are not supported."), std::string::npos);
  const ModuleLog* log = h.logs().Find(kLog);
  ASSERT_NE(log, nullptr);
  bool verdict22 = false;
  for (const LogRecord& rec : log->records)
    verdict22 =
        verdict22 || (rec.kind == LogRecord::Kind::kVerdict && rec.code == 2 && rec.category == 2);
  EXPECT_TRUE(verdict22) << "verdict 2, detail 2";
  EXPECT_EQ(r.cases.size(), 1u) << "only the initialization case";
  EXPECT_FALSE(DebugContaining(h, "Viewer StartTest failed").empty());
}

// The manifest's title hidden by its name, as module code names it: init fails with its message.
// A hidden string nobody asks for is reported with the scenario's file and line.
TEST(ZepViewerInit, HiddenManifestTitleFailsInit) {
  Host::Options o = TestOptions();
  CheckedHost h(o);
  ModuleReport r = HostTest::RunJudged(h, RunRequest{"zepviewer"},
                                       "[[hide_string]]\nfile = \"zepviewer.mif\"\nid = 8\n\n"
                                       "[[hide_string]]\nfile = \"zepviewer.mif\"\nid = 4242\n");
  HostTest::ExpectJudged(r, 0, {"init failed: \"Viewer StartTest failed\""});
  const ModuleLog* log = h.logs().Find(kLog);
  ASSERT_NE(log, nullptr);
  bool said = false;
  for (const LogRecord& rec : log->records)
    said = said || rec.text == "ERROR: mif resource string not loaded.";
  EXPECT_TRUE(said);
  EXPECT_TRUE(r.cases.empty());
  EXPECT_FALSE(DebugContaining(h, "Viewer StartTest failed").empty());
  std::vector<std::string> unasked = h.UnfiredFaults();
  ASSERT_EQ(unasked.size(), 1u);
  EXPECT_NE(unasked[0].find("s.toml:5: "), std::string::npos) << unasked[0];
  EXPECT_NE(unasked[0].find("[[hide_string]] string 4242 of 'zepviewer.mif' was never loaded"),
            std::string::npos)
      << unasked[0];
  // Leaks and ledger faults are the judge's errors, checked above.
  h.Unchecked("the hidden string the run never asks for is what this test asserts");
}

TEST(ZepViewerInit, OneJpegClassWithThreeRegularAndOneProgressiveImageRuns43Entries) {
  Host::Options o = TestOptions();
  CheckedHost h(o);
  ModuleReport r = HostTest::RunJudged(
      h, RunRequest{"zepviewer"}, std::string("[image]\nabsent_classes = [") + kAllButJpeg + "]\n");
  HostTest::ExpectJudged(r, 0);
  EXPECT_EQ(r.cases.size(), kCasesOfOneJpegClass);
  // The images come highest id first: 3, 2, 1, then 100.
  const ModuleLog* log = h.logs().Find(kLog);
  ASSERT_NE(log, nullptr);
  std::string order;
  for (const LogRecord& rec : log->records)
    if (rec.text.rfind("Res: zep_jpg.rzx id ", 0) == 0) order += rec.text.substr(20) + " ";
  EXPECT_EQ(order, "3 2 1 100 100 ");
  for (const auto& [file, c] : HostTest::CasesOf(r))
    EXPECT_NE(c.outcome, Outcome::kFailed) << c.title << "\n" << AllLines(c);
}

TEST(ZepViewerInit, WithoutProgressiveImagesInitFails) {
  Host::Options o = TestOptions();
  CheckedHost h(o);
  ModuleReport r =
      HostTest::RunJudged(h, RunRequest{"zepviewer"},
                          "[[file]]\npath = \"fs:/~0x101001b/zep_jpg.rzx\"\ntext = \"\"\"\n"
                          "image 1 file:jpg1.jpg\nstring 1 \\\"80,60,0,0,80\\\"\n"
                          "image 5001 file:jpg1ref.bmp\n\"\"\"\n");
  HostTest::ExpectJudged(r, 1, {"init failed: \"Viewer StartTest failed\""});
  const CaseResult* c = FindCase(r, "ZepViewer Initialization");
  ASSERT_NE(c, nullptr);
  EXPECT_NE(AllLines(*c).find("Error occured when trying to find JPEG image files."),
            std::string::npos);
  EXPECT_EQ(r.cases.size(), 1u);
}

TEST(ZepViewerInit, MimeHandlerEqualToAFixedClassIsListedOnce) {
  // The JPEG viewer is found by MIME type under base 0 and base 0x01004000 and is a fixed id as
  // well: with every other class absent it still makes one class, 43 entries.
  Host::Options o = TestOptions();
  CheckedHost h(o);
  ModuleReport r = HostTest::RunJudged(
      h, RunRequest{"zepviewer"},
      std::string("[platform]\nmime = [{ base = 0x01026E20, type = \"jpeg\", handler = "
                  "0x01004005 }]\n[image]\nabsent_classes = [") +
          kAllButJpeg + "]\n");
  HostTest::ExpectJudged(r, 0);
  EXPECT_EQ(r.cases.size(), kCasesOfOneJpegClass);
}

// The stream-loading case reads the temporary file through StreamTester with flags 12: its first
// read would block, and a read of 4096 bytes reaches the file's source as one of 10.
TEST(ZepViewerStream, ThrottledReadsBlockFirstAndAskForTenBytes) {
  Host::Options o = TestOptions();
  CheckedHost h(o);
  ModuleReport r = HostTest::RunJudged(
      h, RunRequest{"zepviewer"}, std::string("[image]\nabsent_classes = [") + kAllButJpeg + "]\n");
  HostTest::ExpectJudged(r, 0);
  const CaseResult* c = FindCase(r, "JPEGSetStreamKIVCLSID_JPEG");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->outcome, Outcome::kSuccess) << AllLines(*c);
  h.WriteCallLogs(o.outDir / "calls");
  std::ifstream in(o.outDir / "calls" / "stream.txt");
  std::string line, firstAStream, firstSource;
  while (std::getline(in, line)) {
    if (firstAStream.empty() && line.find(" astream ") != std::string::npos) firstAStream = line;
    if (firstSource.empty() && line.find(" source ") != std::string::npos) firstSource = line;
  }
  EXPECT_NE(firstAStream.find("astream 4096 -> -2"), std::string::npos) << firstAStream;
  EXPECT_NE(firstSource.find("source 10 -> 10"), std::string::npos) << firstSource;
}

// The JPEG comparison's channel tolerance on a 32-bit screen: every pixel of the picture under
// test moved by 8 is still equal, by 9 different (100 % of the pixels: the case fails).
TEST(ZepViewerCompare, ChannelOffByEightIsEqualByNineDifferent) {
  struct Row {
    int delta;
    Outcome outcome;
    const char* info;
  } rows[] = {{8, Outcome::kSuccess, "INFO: 0% difference, 20% allowed"},
              {9, Outcome::kFailed, "INFO: 100% difference, 20% allowed"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.delta);
    Host::Options o = TestOptions();
    o.outDir /= std::to_string(row.delta);
    CheckedHost h(o);
    h.device().colorDepth = 32;
    ModuleReport r =
        HostTest::RunJudged(h, RunRequest{"zepviewer"},
                            std::string("[image]\nabsent_classes = [") + kAllButJpeg +
                                "]\npixels_off_percent = 100\npixels_off_format = \"jpeg\"\n"
                                "pixels_off_delta = " +
                                std::to_string(row.delta) + "\n");
    // Every compared draw of the class fails when the pixels differ.
    HostTest::ExpectJudged(r, row.outcome == Outcome::kFailed ? 16 : 0);
    const CaseResult* c = FindCase(r, "KIVCLSID_JPEG_JPEGDraw", 1);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->outcome, row.outcome) << AllLines(*c);
    EXPECT_NE(AllLines(*c).find(row.info), std::string::npos) << AllLines(*c);
  }
}

}  // namespace
}  // namespace pelk
