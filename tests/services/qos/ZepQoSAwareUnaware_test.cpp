// zepqosawareunaware in the stand-in, for what its scenarios cannot show: a run that makes no
// list (old platform, no network object, a refused linger) with its debug line, and the order of
// the network calls when the registration is refused.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Classes.h"
#include "Files.h"
#include "Host.h"
#include "NetworkService.h"
#include "Runner.h"
#include "Scenario.h"
#include "TestHost.h"

namespace pelk {
namespace {

Host::Options QosOptions() {
  Host::Options o = TestOptions();
  o.services = {NetworkRegistration()};
  AddServiceSections(o.services);
  return o;
}

std::vector<std::string> OnEventCalls(Host& h) {
  std::vector<std::string> out;
  std::istringstream in(network::CallsText(h));
  for (std::string line; std::getline(in, line);) {
    auto at = line.find("OnEvent ");
    if (at != std::string::npos) out.push_back(line.substr(at));
  }
  return out;
}

// The debug file (Shared/jux/zep.dbg) the module's debug lines go to.
std::string DbgFile(Host& h) {
  std::string out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(h.files().root())) {
    if (e.path().filename() == "zep.dbg") out += HostTest::ReadFile(e.path());
  }
  return out;
}

TEST(QosNoList, EachFailedInitLeavesItsDebugLineRunsNoCaseAndLeaksNothing) {
  struct Row {
    const char* what;
    uint32_t version;
    bool noNetwork;
    bool lingerRefused;
    const char* line;
  } rows[] = {
      {"platform 3.1.4", 0x030104FF, false, false, "ZepQoSAwareUnaware: need PELK v3.1.5 or later"},
      {"no network object", 0x03010500, true, false, "ISHELL_CreateInstance - NETWORK: 3"},
      {"linger refused", 0x03010500, false, true, "INETWORK_SetLinger: 1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Host::Options o = QosOptions();
    CheckedHost h(o);
    h.device().platformVersion = row.version;
    if (row.noNetwork) h.classes().FailCreation(KIVCLSID_NETWORK, 3);
    if (row.lingerRefused) {
      // Refuse the linger through the fake's script, as a scenario would.
      HostTest::ApplyScenarioText(h, "[network]\nfaults = [{ op = \"SetLinger\", result = 1 }]\n");
    }
    ModuleReport r = HostTest::RunJudged(h, RunRequest{"zepqosawareunaware"});
    HostTest::ExpectJudged(r, 0, {"init failed: \"QoSAwareUnaware StartTest failed\""});
    EXPECT_TRUE(r.cases.empty()) << "no case runs";
    EXPECT_NE(std::string::npos, DbgFile(h).find(std::string(row.line) + "\n")) << DbgFile(h);
    EXPECT_FALSE(DebugContaining(h, "QoSAwareUnaware StartTest failed").empty());
    HostTest::ExpectCleanEnd(h);
  }
}

TEST(QosSteps, ARefusedRegistrationIsNotFollowedByTheStepsOwnRemoval) {
  Host::Options o = QosOptions();
  CheckedHost h(o);
  HostTest::ApplyScenarioText(h,
                              "[network]\nfaults = [{ op = \"OnEvent:register\", result = 1 }]\n");
  ModuleReport r = HostTest::RunJudged(h, RunRequest{"zepqosawareunaware"});
  // The step whose registration was refused fails.
  HostTest::ExpectJudged(r, 1);
  ASSERT_EQ(2u, r.cases.size());
  // Before step 1, the refused registration, then the sequencer's removals before step 2 and at
  // the end, and the one at free: never a removal inside step 1.
  std::vector<std::string> calls = OnEventCalls(h);
  ASSERT_GE(calls.size(), 3u);
  EXPECT_NE(std::string::npos, calls[0].find("deregister none"));
  EXPECT_NE(std::string::npos, calls[1].find("register handler -> 1"));
  for (size_t i = 2; i < calls.size(); ++i) {
    EXPECT_NE(std::string::npos, calls[i].find("deregister none")) << calls[i];
  }
  EXPECT_TRUE(network::StateOf(h)->handlers.empty());
  HostTest::ExpectCleanEnd(h);
}

TEST(QosSteps, AGoodRunLeavesNoHandlerAndSetsTheLinger) {
  CheckedHost h(QosOptions());
  ModuleReport r = HostTest::RunJudged(h, RunRequest{"zepqosawareunaware"});
  HostTest::ExpectJudged(r, 0);
  ASSERT_EQ(2u, r.cases.size());
  EXPECT_EQ(1, r.cases[0].c.number);
  EXPECT_EQ(2, r.cases[1].c.number);
  EXPECT_EQ(300, network::StateOf(h)->lingerSecs);
  EXPECT_TRUE(network::StateOf(h)->handlers.empty());
  HostTest::ExpectCleanEnd(h);
}

}  // namespace
}  // namespace pelk
