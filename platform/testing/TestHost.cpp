// The fixture of tests that load modules: how a test must leave its host, and the shared helpers.
#include "TestHost.h"

#include <fstream>
#include <sstream>

#include "Applets.h"
#include "Ledger.h"
#include "Runner.h"
#include "Scenario.h"

namespace pelk {

std::string HostTest::ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

Host& HostTest::Fresh(Host::Options opts) {
  // The check comes first because it needs the old host whole: it ends the run and reads the
  // ledger and the loop. The new host is then built inside the same optional, which is why the
  // reference h stays valid.
  ExpectCleanEnd(h);
  host_.reset();
  host_.emplace(std::move(opts));
  return h;
}

int HostTest::EventCount(Host& h, KivClsId cls, KivEvent evt) {
  int n = 0;
  for (const AppletEvent& e : h.applets().EventsTo(cls)) n += e.evt == evt;
  return n;
}

namespace {
std::string Prefix(const std::string& what) { return what.empty() ? "" : what + ": "; }
}  // namespace

// Narrower than ExpectCleanEnd: it looks at the blocks of modules and leaves the host's own
// blocks, ledger faults and unfired scripted faults to the test.
void HostTest::ExpectNoLeaks(Host& h, const std::string& what) {
  for (const Block& b : FinishAndCollectLeaks(h)) {
    ADD_FAILURE() << Prefix(what) << "leak " << b.module << " " << b.file << ":" << b.line << " "
                  << b.size;
  }
}

void HostTest::ExpectCleanEnd(Host& h, const std::string& what) {
  bool settled = true;
  // Ending the run comes before the checks below, since closing the applets can itself free
  // blocks, post work or cause ledger faults.
  for (const Block& b : FinishAndCollectLeaks(h, &settled)) {
    ADD_FAILURE() << Prefix(what) << "leak " << b.module << " " << b.file << ":" << b.line << " "
                  << b.size;
  }
  EXPECT_TRUE(settled && !h.loop().HasReady())
      << Prefix(what) << "work was still being posted after every applet closed";
  for (const Block& b : h.ledger().LiveAll()) {
    if (!b.module.empty()) continue;  // a module's block is reported above
    ADD_FAILURE() << Prefix(what) << "block of the host still live: " << b.file << ":" << b.line
                  << " " << b.size;
  }
  for (const std::string& f : h.ledger().faults()) {
    ADD_FAILURE() << Prefix(what) << "ledger fault: " << f;
  }
  for (const std::string& f : h.UnfiredFaults()) {
    ADD_FAILURE() << Prefix(what) << "scripted fault never fired: " << f;
  }
}

CheckedHost::CheckedHost(Options opts, std::string what)
    : Host(std::move(opts)), what_(std::move(what)) {}

CheckedHost::~CheckedHost() {
  // A derived destructor's body runs before its base is destroyed, so the ledger, loop and fakes
  // of Host can still be examined here.
  if (unchecked_.empty()) HostTest::ExpectCleanEnd(*this, what_);
}

void CheckedHost::Unchecked(const std::string& reason) {
  // A reason is required, so a test that skips the check says why in its own code.
  EXPECT_FALSE(reason.empty()) << "a host left unchecked names its reason";
  // An empty reason fails the test, yet "?" is stored so that unchecked_ is not empty and the
  // destructor still skips its check; the test then gets the one failure about the reason.
  unchecked_ = reason.empty() ? "?" : reason;
}

void CheckedHost::ClearFaults() {
  for (const std::string& name : ScriptedServices()) FaultsOf(name)->Clear();
}

ModuleReport HostTest::RunJudged(Host& h, const RunRequest& req) {
  return RunPlannedInProcess(h, req);
}

namespace {
// Writes a scenario's text where ApplyScenarioText writes it; its path.
std::filesystem::path WriteScenario(Host& h, const std::string& text) {
  const std::filesystem::path dir = h.options().outDir / "in";
  std::filesystem::create_directories(dir);
  // The stream is a temporary, closed at the end of this statement, so the text is on disk before
  // the path is handed to Load. Truncation lets a second scenario in the same host replace the
  // first.
  std::ofstream(dir / "s.toml", std::ios::binary | std::ios::trunc) << text;
  return dir / "s.toml";
}
}  // namespace

ModuleReport HostTest::RunJudged(Host& h, const RunRequest& req, const std::string& scenario) {
  std::vector<Scenario> scenarios(1);
  ScenarioErrors errors;
  if (!scenarios[0].Load(WriteScenario(h, scenario), errors)) {
    // A scenario that does not load stops here: the module is not run and the caller gets an empty
    // report.
    ADD_FAILURE() << (errors.empty() ? "the scenario does not load" : errors.list().front());
    return ModuleReport{};
  }
  return RunPlannedInProcess(h, req, &scenarios);
}

std::vector<std::pair<std::string, CaseResult>> HostTest::CasesOf(const ModuleReport& r) {
  std::vector<std::pair<std::string, CaseResult>> out;
  for (const ReportedCase& c : r.cases) out.emplace_back(c.log, c.c);
  return out;
}

void HostTest::ExpectJudged(const ModuleReport& r, int failed,
                            const std::vector<std::string>& errors) {
  int n = 0;
  std::string verdicts;
  for (const ReportedCase& c : r.cases) {
    // A case without a verdict counts as failed too, so one kFailed and one kNoVerdict give n = 2.
    n += c.verdict == Verdict::kFailed || c.verdict == Verdict::kNoVerdict;
    verdicts += "\n  " + c.id + ": " + VerdictName(c.verdict);
  }
  EXPECT_EQ(failed, n) << r.label << ": failed cases as the judge counts them:" << verdicts;
  std::string all;
  for (const std::string& e : r.errors) all += "\n  " + e;
  // The sizes are compared first, which keeps r.errors[i] in range. With one reported error and
  // {"ended early", "leak"} expected, same is false at once and the loop does not run; otherwise
  // it stops at the first text that is not found.
  bool same = r.errors.size() == errors.size();
  for (size_t i = 0; same && i < errors.size(); ++i) {
    same = r.errors[i].find(errors[i]) != std::string::npos;
  }
  std::string want;
  for (const std::string& e : errors) want += "\n  " + e;
  EXPECT_TRUE(same) << r.label << ": the judge's errors:" << (all.empty() ? " none" : all)
                    << "\nexpected:" << (want.empty() ? " none" : want);
}

namespace {
// Loads a scenario file and, when it loads, applies it: every error either reports.
std::vector<std::string> LoadAndApply(Host& h, const std::filesystem::path& file, Scenario& sc) {
  ScenarioErrors errors;
  if (!sc.Load(file, errors)) {
    // Callers read an empty list as success, so a failed load that gave no message gets one here.
    return errors.empty() ? std::vector<std::string>{"the scenario does not load"} : errors.list();
  }
  sc.Apply(h, errors);
  return errors.list();
}
}  // namespace

std::vector<std::string> HostTest::ScenarioTextErrors(Host& h, const std::string& text) {
  Scenario sc;
  return LoadAndApply(h, WriteScenario(h, text), sc);
}

Scenario HostTest::ApplyScenarioFile(Host& h, const std::filesystem::path& file) {
  Scenario sc;
  const std::vector<std::string> errors = LoadAndApply(h, file, sc);
  // The streamed part is evaluated only when the expectation fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(errors.empty()) << errors.front();
  return sc;
}

void HostTest::ApplyScenarioText(Host& h, const std::string& text) {
  const std::vector<std::string> errors = ScenarioTextErrors(h, text);
  EXPECT_TRUE(errors.empty()) << errors.front();
}

}  // namespace pelk
