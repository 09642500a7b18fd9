// What tests that load modules into a host share: a host with every fake of the registration
// list, the built deliverables and fixture modules, and a fresh output folder per test
// (TestOptions), the fixture HostTest that checks how every such test ends, and the helpers for
// reading what a run left.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "BuildPaths.h"
#include "Host.h"
#include "KivTypes.h"
#include "Scenario.h"
#include "Services.h"
#include "Suite.h"

namespace pelk {

inline Host::Options TestOptions() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // One folder per process and test, so concurrent runs (ctest -j, two checkouts) never share.
  std::filesystem::path out = std::filesystem::temp_directory_path() / "pelk-tests" /
                              std::to_string(getpid()) /
                              (std::string(info->test_suite_name()) + "." + info->name());
  std::filesystem::remove_all(out);
  Host::Options o;
  o.services = StandardServices();
  o.moduleDir = BuiltModuleDir();
  o.moreModuleDirs = {BuiltFixtureDir()};
  o.outDir = out;
  return o;
}

// Debug lines whose text contains needle, in order.
inline std::vector<std::string> DebugContaining(const Host& h, const std::string& needle) {
  std::vector<std::string> out;
  for (const auto& d : h.debugLines()) {
    if (d.text.find(needle) != std::string::npos) out.push_back(d.text);
  }
  return out;
}

// A host a test builds itself (a test with no fixture host, one host per case of a table, a
// second host beside the first): when it goes, its run is ended and checked as HostTest checks
// its own (ExpectCleanEnd), so such a test ends as clean as a fixture's. A test that leaves its
// host otherwise on purpose (it asserts the leak or the unfired fault itself) says why with
// Unchecked; one that asserts its unfired faults and wants the rest checked uses ClearFaults.
class CheckedHost : public Host {
 public:
  explicit CheckedHost(Options opts = TestOptions(), std::string what = "");
  ~CheckedHost();
  CheckedHost(const CheckedHost&) = delete;
  CheckedHost& operator=(const CheckedHost&) = delete;

  // No check at the end; reason says what the test leaves and where it asserts it.
  void Unchecked(const std::string& reason);
  // Drops every fake's scripted faults (fired or not), so the end checks only what is left.
  void ClearFaults();

 private:
  std::string what_;
  std::string unchecked_;
};

// A test that loads modules into a host (h). At its end (TearDown) the host's run is ended and
// checked as every such test must leave it (ExpectCleanEnd). A table of cases takes a fresh host
// per case with Fresh(), which checks the one before. The helpers are static, so a test that
// builds its own hosts uses them as HostTest::NAME.
class HostTest : public ::testing::Test {
 protected:
  HostTest() : h(host_.emplace(TestOptions())) {}
  explicit HostTest(Host::Options opts) : h(host_.emplace(std::move(opts))) {}
  void TearDown() override { ExpectCleanEnd(h); }

  // Ends and checks the host, then puts a new one in its place (h names the new one).
  Host& Fresh(Host::Options opts = TestOptions());

 public:
  // The bytes of a file ("" when it cannot be read): a sandbox file, a log, a saved screen.
  static std::string ReadFile(const std::filesystem::path& p);
  // How many events evt the applets of class cls received.
  static int EventCount(Host& h, KivClsId cls, KivEvent evt);
  // Ends the run (every applet closed, the modules unloaded) and fails the test once for each
  // block a module left, naming its module, tag and size (and what, when given).
  static void ExpectNoLeaks(Host& h, const std::string& what = "");
  // Ends the run and fails the test unless the host is left as a test must leave it: the loop
  // empty or stopped (no work still posted after every applet closed), no block of any module
  // or of the host itself still live, and no fault of the ledger (a free or reallocation of a
  // block it never gave), and every fault a fake's script holds fired (a test that leaves one
  // unfired on purpose asserts it and clears the script first). what, when given, names the case
  // in each failure.
  static void ExpectCleanEnd(Host& h, const std::string& what = "");
  // Runs a module in h as `pelksim run` runs it (RunPlannedInProcess: the same plan, messages
  // and judge), so the report holds the errors pelksim gives: a failed init, an early end, no
  // case, a case cut off without a verdict, leaks, ledger faults. The host's run is ended when it
  // returns; its records and the fakes' states stay readable.
  static ModuleReport RunJudged(Host& h, const RunRequest& req);
  // The same with a scenario given as TOML text (written as ApplyScenarioText writes it), applied
  // as pelksim applies it: also in the host that reads what the module registers, so the entries
  // the run must start are those the scenario lets the module register. The caller does not
  // apply it; a scenario that does not load fails the test.
  static ModuleReport RunJudged(Host& h, const RunRequest& req, const std::string& scenario);
  // A report's cases as (log file, case), in the order the module wrote them.
  static std::vector<std::pair<std::string, CaseResult>> CasesOf(const ModuleReport& r);
  // Fails the test unless the judge counts failed cases (no verdict included) and reports
  // exactly the errors given, each matched by a part of its text, in order.
  static void ExpectJudged(const ModuleReport& r, int failed,
                           const std::vector<std::string>& errors = {});
  // Applies a scenario given as TOML text (written as "in/s.toml" in the host's output folder,
  // so its relative paths resolve there); fails the test on any error the scenario reports.
  static void ApplyScenarioText(Host& h, const std::string& text);
  // The same without failing: every error the scenario reports when it is loaded and (when it
  // loads) applied, in order; empty when it was applied.
  static std::vector<std::string> ScenarioTextErrors(Host& h, const std::string& text);
  // Applies a scenario file (a module's own, say), failing the test on any error it reports;
  // answers the scenario, for checking a run against its expectations (Scenario::Check).
  static Scenario ApplyScenarioFile(Host& h, const std::filesystem::path& file);

 private:
  std::optional<Host> host_;

 protected:
  Host& h;  // the test's host (the same storage after Fresh)
};

}  // namespace pelk
