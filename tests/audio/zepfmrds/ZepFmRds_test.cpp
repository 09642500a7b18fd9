// zepfmrds loaded into the stand-in: init over the test data and the platform's classes (an
// init that fails ends the run before any entry, so it is checked here), the group ids the
// grouped cases ask for, and a run closed while its timers and records are pending.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "FmService.h"
#include "Host.h"
#include "LogComponent.h"
#include "Runner.h"
#include "Scenario.h"
#include "TestHost.h"

namespace pelk {
namespace {

std::string DataFile(const std::string& grouped, const std::string& parsed = "2A") {
  return "[[file]]\npath = \"fs:/~0x0102ca7f/zepfmrds_data.rzx\"\ntext = \"\"\"\n"
         "string 1001 \\\"98500\\\"\nstring 1002 \\\"" +
         grouped + "\\\"\nstring 1003 \\\"" + parsed +
         "\\\"\nstring 1004 \\\"4660\\\"\nstring 1005 \\\"5\\\"\n"
         "string 1006 \\\"1\\\"\nstring 1008 \\\"PELK FM\\\"\n\"\"\"\n";
}

TEST(ZepFmRdsInit, GroupIdsOfTheDataAreTheIdsAsked) {
  Host::Options o = TestOptions();
  CheckedHost h(o);
  ModuleReport r = HostTest::RunJudged(h, RunRequest{"zepfmrds"}, DataFile("0A,2A,2B,15B"));
  HostTest::ExpectJudged(r, 0);
  std::string asked;
  std::istringstream calls(fm::CallsText(h));
  for (std::string line; std::getline(calls, line);) {
    size_t p = line.find("InfoReadable ");
    if (p != std::string::npos && line.find("grouped") != std::string::npos)
      asked += std::to_string(std::stoi(line.substr(p + 13))) + " ";
  }
  EXPECT_EQ(asked, "1 5 6 32 ");
  int grouped = 0;
  for (const auto& [log, c] : HostTest::CasesOf(r)) {
    if (c.title == "Creation of IFMRDS Instance") continue;  // its status record only
    EXPECT_EQ(c.outcome, Outcome::kSuccess) << c.title;
    if (c.title.find("[RawGID") != std::string::npos) ++grouped;
  }
  EXPECT_EQ(grouped, 4);
}

TEST(ZepFmRdsInit, NoParsedIdsGiveOneFailingParsedEntry) {
  Host::Options o = TestOptions();
  CheckedHost h(o);
  ModuleReport r = HostTest::RunJudged(h, RunRequest{"zepfmrds"}, DataFile("0A", "0"));
  HostTest::ExpectJudged(r, 1);
  int parsed = 0;
  for (const auto& [log, c] : HostTest::CasesOf(r)) {
    if (c.title.find("[ParsedGID") == std::string::npos) continue;
    ++parsed;
    EXPECT_EQ(c.outcome, Outcome::kFailed);
    ASSERT_FALSE(c.lines.empty());
    EXPECT_EQ(c.lines.back(), "No FMRDS parsed group ids found in Test Data");
  }
  EXPECT_EQ(parsed, 1);
}

TEST(ZepFmRdsInit, BadDataOldPlatformOrMissingClassesRunNoEntry) {
  struct Row {
    const char* what;
    std::string scenario;
    const char* value;  // a capability record the init writes ("" none)
  } rows[] = {
      {"id above 32", DataFile("0A,16A"), ""},
      {"empty field", DataFile("0A,,2A"), ""},
      {"platform 3.1.4", "[platform]\nversion = 0x030104FF\n", ""},
      {"no RDS class", "[platform]\nfail_class = [{ class = 0x010469B8, result = 3 }]\n",
       "DEVICE_KIVCLSID_FMRDSRECEIVER_SUPPORT=3"},
      {"no radio class", "[platform]\nfail_class = [{ class = 0x0102EBAA, result = 3 }]\n",
       "DEVICE_KIVCLSID_FMRECEIVER_SUPPORT=3"},
  };
  const std::string initFailed = "init failed: \"FMRDS StartTest failed\"";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Host::Options o = TestOptions();
    o.outDir /= row.what;
    CheckedHost h(o);
    ModuleReport r = HostTest::RunJudged(h, RunRequest{"zepfmrds"}, row.scenario);
    HostTest::ExpectJudged(r, 0, {initFailed});
    std::string values;
    for (const auto& [log, c] : HostTest::CasesOf(r)) {
      EXPECT_NE(c.title, "Get Raw Data") << "no entry runs";
      for (const auto& [n, v] : c.values) values += n + "=" + v + " ";
    }
    if (*row.value) {
      EXPECT_NE(values.find(row.value), std::string::npos) << values;
    }
    EXPECT_FALSE(DebugContaining(h, "FMRDS StartTest failed").empty());
    HostTest::ExpectCleanEnd(h, "init frees what it allocated");
  }
}

TEST(ZepFmRdsFree, ClosedWhileWaitingLeavesNothingToRun) {
  // The tester closes the module 5 s into the raw-data case's 10 s start timer, and once more
  // while a grouped-data request is pending: nothing of the freed object may run afterwards.
  // failed: the case the close cut off (the raw-data case, still waiting for its data, the
  // second time).
  for (const auto& [script, failed] :
       {std::pair<const char*, int>{"5000 key END\n", 0}, {"10700 key END\n", 1}}) {
    SCOPED_TRACE(script);
    Host::Options o = TestOptions();
    o.outDir /= script[0] == '5' ? "early" : "late";
    CheckedHost h(o);
    HostTest::ApplyScenarioText(
        h, std::string("[fm]\nreadable_ms = 3000\n[input]\nscript = \"") +
               std::string(script).substr(0, std::string(script).size() - 1) + "\"\n");
    // The scripted key that closes the module ends the run as its outcome, not an early end.
    HostTest::ExpectJudged(HostTest::RunJudged(h, RunRequest{"zepfmrds"}), failed);
    h.loop().AdvanceBy(30000);
    HostTest::ExpectCleanEnd(h);
  }
}

}  // namespace
}  // namespace pelk
