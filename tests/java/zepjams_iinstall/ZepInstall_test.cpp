// zepjams_iinstall in the stand-in, for what its scenarios cannot show: the list's size and
// types, an init that makes no list, the calls the verification entries make (no JAR
// verification after a failed JAD), the key hook, and a second run in the same stand-in with
// the fixtures back in place and nothing left referenced.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Applets.h"
#include "Classes.h"
#include "Files.h"
#include "Host.h"
#include "JamFixtures.h"
#include "JamService.h"
#include "KivEvents.h"
#include "KivJam.h"
#include "Runner.h"
#include "Scenario.h"
#include "TestHost.h"
#include "ZepExt.h"

namespace pelk {
namespace {

void Script(Host& h, const std::string& toml) { HostTest::ApplyScenarioText(h, toml); }

const CaseResult* Find(const ModuleReport& r, const std::string& title) {
  const CaseResult* found = nullptr;
  for (const ReportedCase& rc : r.cases) {
    const CaseResult& c = rc.c;
    if (c.title == title) found = &c;
  }
  return found;
}

std::vector<std::string> CallLines(Host& h, const std::string& op) {
  std::vector<std::string> out;
  std::istringstream in(jam::CallsText(h));
  for (std::string line; std::getline(in, line);) {
    if (line.find(" " + op + " ") != std::string::npos) out.push_back(line);
  }
  return out;
}

TEST(ZepInstall, AGoodPortRunsTheWholeListTwiceAndLeavesTheFixturesInPlace) {
  CheckedHost h;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    ModuleReport r = HostTest::RunJudged(h, RunRequest{"zepjams_iinstall"});
    HostTest::ExpectJudged(r, 1);
    ASSERT_EQ(82u, r.cases.size());
    int failed = 0;
    for (const auto& [log, c] : HostTest::CasesOf(r)) {
      EXPECT_EQ("jams_iinstall.zep", log);
      if (c.outcome == Outcome::kFailed) ++failed;
    }
    EXPECT_EQ(1, failed) << "verifyjad.6 reports the leak";
    const CaseResult* c = Find(r, "jams_IInstall_CreateApp - Success");
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(Outcome::kSuccess, c->outcome);
  }
  // Every JAR is at its path (each run ends, and the next load of the module places its files
  // again); only GetPreviousApp.1's first install leaves its duplicate.
  auto folder = h.files().ModuleFolder("zepjams_iinstall");
  for (const auto& fx : jam::Fixtures("zepjams_iinstall")) {
    bool previous = fx.stem == "GetPreviousApp_1";
    EXPECT_TRUE(std::filesystem::exists(folder / (fx.stem + ".jar"))) << fx.stem;
    EXPECT_EQ(previous, std::filesystem::exists(folder / (fx.stem + ".jardup"))) << fx.stem;
  }
  HostTest::ExpectCleanEnd(h);
  EXPECT_EQ(0, jam::LiveObjects(h)) << "every installer, property and application released";
}

TEST(ZepInstall, AnApplicationControlFailingOtherwiseThanUnsupportedGivesNoList) {
  CheckedHost h;
  h.classes().FailCreation(jams_KIVCLSID_AppControl, 2);
  ModuleReport r = HostTest::RunJudged(h, RunRequest{"zepjams_iinstall"});
  EXPECT_TRUE(r.cases.empty());
  EXPECT_FALSE(
      DebugContaining(h, "ERROR: Failed to create jams_KIVCLSID_AppControl (err=2)").empty());
  EXPECT_FALSE(DebugContaining(h, "jams_IInstall StartTest failed").empty());
  HostTest::ExpectCleanEnd(h);
}

TEST(ZepInstall, AFailingJadStopsVerifyJar1BeforeItsJarAndVerifyJar5BeginsWithTheJar) {
  CheckedHost h;
  Script(h, "[jam]\nfaults = [{ op = \"Complete:VerifyJad\", call = 10, result = 906 }]\n");
  ModuleReport r = HostTest::RunJudged(h, RunRequest{"zepjams_iinstall"});
  const CaseResult* c = Find(r, "jams_IApp_QueryInterface(jams_KIVIID_IProperty) - Success");
  ASSERT_NE(nullptr, c);
  EXPECT_EQ(Outcome::kFailed, c->outcome);
  std::vector<std::string> jars = CallLines(h, "VerifyJar");
  ASSERT_FALSE(jars.empty());
  EXPECT_EQ(std::string::npos, jars[0].find("MyIInstallMidlet.jar"))
      << "verifyjar.1 verifies no JAR: " << jars[0];
  EXPECT_NE(std::string::npos, jars[0].find("VerifyJarCase2.jar")) << jars[0];
  // verifyjar.5 and .6 start with the JAR on a fresh installer: no JAD of theirs is verified.
  for (const std::string& line : CallLines(h, "VerifyJad")) {
    EXPECT_EQ(std::string::npos, line.find("VerifyJarCase5")) << line;
    EXPECT_EQ(std::string::npos, line.find("VerifyJarCase6")) << line;
  }
  HostTest::ExpectCleanEnd(h);
}

TEST(ZepInstall, TheSignatureOverrideSetsBothPropertiesAtTheJadVerifiedStage) {
  CheckedHost h;
  HostTest::RunJudged(h, RunRequest{"zepjams_iinstall"});
  std::vector<std::string> sets = CallLines(h, "Set");
  bool found = false;
  for (size_t i = 0; i + 1 < sets.size() && !found; ++i) {
    found = sets[i].find("cert_chain_index \"1\" -> 0") != std::string::npos &&
            sets[i + 1].find("protection_domain \"manufacturer\" -> 0") != std::string::npos;
  }
  EXPECT_TRUE(found) << jam::CallsText(h);
  HostTest::ExpectCleanEnd(h);
}

TEST(ZepInstall, ADroppedStageIsEndedByTheWatchdogAndItsLateSignalRunsNothing) {
  CheckedHost h;
  // verifyjad.1's completion comes long after the watchdog gave up on it.
  Script(h, "[jam]\nfaults = [{ op = \"Complete:VerifyJad\", call = 1, delay = 90000 }]\n");
  ModuleReport r = HostTest::RunJudged(h, RunRequest{"zepjams_iinstall"});
  const CaseResult* c = Find(r, "jams_IInstall_VerifyJad - Success");
  ASSERT_NE(nullptr, c);
  EXPECT_EQ(Outcome::kFailed, c->outcome);
  int timeouts = 0;
  for (const auto& [log, cr] : HostTest::CasesOf(r)) {
    for (const auto& line : cr.lines) timeouts += line.find("Timer expired") != std::string::npos;
  }
  EXPECT_EQ(1, timeouts);
  const CaseResult* next = Find(r, " jams_IInstall_VerifyJad - Invalid syntax failure");
  ASSERT_NE(nullptr, next);
  EXPECT_EQ(Outcome::kSuccess, next->outcome) << "the late completion is not taken for it";
  ASSERT_FALSE(next->lines.empty());
  EXPECT_EQ("Verify jad returned Invalid syntax failure", next->lines.back());
  EXPECT_EQ(82u, r.cases.size());
  HostTest::ExpectCleanEnd(h);
}

// Lines of the jam call log between the start of the case titled `from` and the next case.
std::vector<std::string> CallsOfCase(Host& h, const ModuleReport& r, const std::string& from) {
  uint64_t start = 0, end = UINT64_MAX;
  bool seen = false;
  for (const auto& [log, c] : HostTest::CasesOf(r)) {
    if (seen) {
      end = c.startMs;
      break;
    }
    if (c.title == from) {
      start = c.startMs;
      seen = true;
    }
  }
  std::vector<std::string> out;
  std::istringstream in(jam::CallsText(h));
  for (std::string line; std::getline(in, line);) {
    uint64_t t = std::stoull(line);
    if (seen && t >= start && t < end) out.push_back(line.substr(line.find(' ') + 1));
  }
  return out;
}

bool Has(const std::vector<std::string>& lines, const std::string& prefix) {
  for (const auto& l : lines) {
    if (l.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

TEST(ZepInstall, TheKeyHookConsumesOnlyKeyE035) {
  CheckedHost h;
  void* p = nullptr;
  ASSERT_EQ(SUCCESS, h.classes().Create(0x01099C81, &p));
  auto* obj = static_cast<ZepExtObject*>(p);
  ASSERT_NE(nullptr, obj->pfnEvent);
  struct Row {
    KivEvent evt;
    uint16_t wp;
    boolean consumed;
  } rows[] = {
      {EVT_KEY, 0xE035, TRUE},          {EVT_KEY, 0xE036, FALSE}, {EVT_KEY_PRESS, 0xE035, FALSE},
      {EVT_KEY_RELEASE, 0xE035, FALSE}, {EVT_KEY, 0, FALSE},      {0x7004, 0xE035, FALSE}};
  for (const Row& row : rows) {
    EXPECT_EQ(row.consumed, obj->pfnEvent(obj, row.evt, row.wp, 0)) << row.evt << " " << row.wp;
  }
  IZEPEXT_Release(obj);
  HostTest::ExpectCleanEnd(h);
}

TEST(ZepInstall, ARefusalEndsTheEntryBeforeItsNextCall) {
  CheckedHost h;
  Script(h,
         "[jam]\ninstalled = [{ vendor = \"Unknown\", name = \"IInstallQuery3_30\", version = "
         "\"1.0\" }]\n"
         "faults = [{ op = \"Set:protection_domain\", call = 2, result = 1 },\n"
         "          { op = \"Set:cert_chain_index\", call = 4, result = 1 }]\n");
  ModuleReport r = HostTest::RunJudged(h, RunRequest{"zepjams_iinstall"});
  // 3_14: the refused first Set passes the entry and no Get follows.
  auto calls = CallsOfCase(h, r,
                           "jams_IInstall_QueryInterface(jams_IID_IProperty) - Get/Set "
                           "protection_domain (explicit untrusted)");
  EXPECT_TRUE(Has(calls, "Set protection_domain"));
  EXPECT_FALSE(Has(calls, "Get protection_domain"));
  // GetCertChain.3: a refused chain index, no GetCertChain.
  calls = CallsOfCase(h, r, "jams_IInstall_GetCertChain.3 - Override");
  EXPECT_TRUE(Has(calls, "Set cert_chain_index"));
  EXPECT_FALSE(Has(calls, "GetCertChain"));
  // 3_30 with 1.0 installed: the new version is verified, nothing is created.
  calls = CallsOfCase(
      h, r, "jams_IInstall_QueryInterface(jams_IID_IProperty) - Get update_type (upgrade)");
  EXPECT_TRUE(Has(calls, "VerifyJad fs:/~/IInstallQuery3_30_NewVer.jad"));
  EXPECT_FALSE(Has(calls, "VerifyJad fs:/~/IInstallQuery3_30_OldVer.jad"));
  EXPECT_FALSE(Has(calls, "CreateApp"));
  HostTest::ExpectCleanEnd(h);
}

}  // namespace
}  // namespace pelk
