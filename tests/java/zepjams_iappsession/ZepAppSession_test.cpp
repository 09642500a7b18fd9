// zepjams_iappsession in the stand-in, for what its scenarios cannot show: two runs in one
// stand-in (the second finds the midlets the first installed), each launched test bringing the
// controller back once, and nothing of the application manager left referenced afterwards.
#include <gtest/gtest.h>

#include <string>

#include "Applets.h"
#include "Host.h"
#include "JamService.h"
#include "Runner.h"
#include "TestHost.h"

namespace pelk {
namespace {

const CaseResult* Find(const ModuleReport& r, const std::string& title) {
  const CaseResult* found = nullptr;
  for (const ReportedCase& rc : r.cases) {
    const CaseResult& c = rc.c;
    if (c.title == title) found = &c;
  }
  return found;
}

bool Has(const CaseResult& c, const std::string& text) {
  for (const auto& line : c.lines) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST(ZepAppSession, ASecondRunInTheSameStandInFindsTheMidletsInstalled) {
  CheckedHost h;
  const char* kInstall = "Zepjams_IAppSession_FirstTimeInstall. First time install";
  const char* kTexts[] = {"All the installations were succesful", "All apps  installed"};
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    ModuleReport r = HostTest::RunJudged(h, RunRequest{"zepjams_iappsession"});
    HostTest::ExpectJudged(r, 0);
    ASSERT_EQ(49u, r.cases.size());
    for (const auto& [log, c] : HostTest::CasesOf(r)) {
      EXPECT_EQ(Outcome::kSuccess, c.outcome) << c.title;
    }
    const CaseResult* install = Find(r, kInstall);
    ASSERT_NE(nullptr, install);
    EXPECT_TRUE(Has(*install, kTexts[run])) << kTexts[run];
    // 47 launch halves and HandleAlert.2, once each (each run's records start afresh).
    EXPECT_EQ(48, h.applets().StartCount(kControllerClass));
    EXPECT_EQ(10u, jam::Installed(h).size());
  }
  HostTest::ExpectCleanEnd(h);
  EXPECT_EQ(0, jam::LiveObjects(h)) << "every session, property, app and control released";
}

}  // namespace
}  // namespace pelk
