// One judge for everyone: each runner fixture run in a test's own host and run by pelksim gives
// the same report, case by case and error by error (the whole JSON report compared).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "FaultScript.h"
#include "Suite.h"
#include "TestHost.h"

namespace pelk {
namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(InProcess, EveryRunnerFixtureGetsPelksimsVerdict) {
  const struct {
    const char* module;
    const char* args;     // start arguments, null for none
    const char* anError;  // an error both must report ("" for none)
    bool leavesHost;      // the fixture leaves the leak or ledger fault the error reports
  } fixtures[] = {
      {"fixture_runner_leak", nullptr, "leak: 2 blocks (40 bytes) left allocated", true},
      {"fixture_runner_doublefree", nullptr, "ledger fault: ", true},
      {"fixture_runner_earlyend", nullptr, "ended early: 2 of 3 entries ran; never started: Third",
       false},
      {"fixture_runner_initfail", nullptr, "init failed: \"RunFixInitFail StartTest failed\"",
       false},
      {"fixture_runner_nocase", nullptr, "no case: the module ran but wrote no case", false},
      {"fixture_runner_leak", "-lx", "status: \"Invalid Param -lx\"", false},
      {"fixture_glue", "log", "", false},
  };
  for (const auto& f : fixtures) {
    const std::string what = std::string(f.module) + (f.args ? std::string(" ") + f.args : "");
    Host::Options o = TestOptions();
    o.outDir /= std::string(f.module) + (f.args ? "-args" : "");
    ModuleReport in;
    {
      CheckedHost h(o);
      in = RunPlannedInProcess(h, f.module, f.args ? f.args : "", f.args != nullptr);
      if (f.leavesHost) h.Unchecked("the judge's report, compared below, names what it left");
    }
    const fs::path out = o.outDir / "pelksim";
    const std::string cmd = std::string(PELKSIM) + " run " + f.module +
                            (f.args ? std::string(" --args ") + f.args : "") + " --modules '" +
                            o.moduleDir.string() + "' --modules '" + BuiltFixtureDir() +
                            "' --out '" + out.string() + "' --json '" + (out / "r.json").string() +
                            "' >/dev/null 2>&1";
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << what;
    EXPECT_EQ(JsonReport({in}), Slurp(out / "r.json")) << what;
    bool found = std::string(f.anError).empty() && in.errors.empty();
    for (const std::string& e : in.errors) found = found || e.find(f.anError) != std::string::npos;
    EXPECT_TRUE(found) << what << ": expected an error with \"" << f.anError << "\"";
    // A verdict that fails the run in one fails it in the other.
    EXPECT_EQ(WEXITSTATUS(status), in.errors.empty() && CountAll({in}).failed == 0 ? 0 : 1) << what;
  }
}

// A fake that acts on a fault kind its operation list does not declare fails the run with an
// error naming the fake, the operation and the kinds: the stand-in is at fault, not the port.
TEST(InProcess, AFakeActingOnAnUndeclaredKindIsARunError) {
  Host::Options o = TestOptions();
  o.outDir /= "undeclared";
  Host h(o);
  kit::FaultScriptBase* fm = h.FaultsOf("fm");
  ASSERT_NE(fm, nullptr);
  const int op = fm->ops().Find("GetBandRange");
  ASSERT_GE(op, 0);
  ASSERT_FALSE(fm->ops().Takes(op, static_cast<unsigned>(kit::FaultKind::kDelay)));
  fm->Next(op, {}, static_cast<unsigned>(kit::FaultKind::kDelay));  // as a wrong fake would
  const ModuleReport r = RunPlannedInProcess(h, "fixture_glue", "log", true);
  EXPECT_NE(std::find(r.errors.begin(), r.errors.end(),
                      "stand-in fault: [fm] 'GetBandRange' acts on delay, which its operation "
                      "list does not declare"),
            r.errors.end());
}

}  // namespace
}  // namespace pelk
