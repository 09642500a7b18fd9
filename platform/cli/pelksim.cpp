// pelksim: loads modules into the stand-in platform, runs each in its own child process in
// virtual time, reports every case with its identity and verdict, checks the expectations of
// scenario files, and writes JUnit and JSON reports. Exit codes: 0 everything passed, 1 a failure
// (a failed case, an error of a module, an unmet expectation), 2 a usage or input error (a filter
// that matches no case is one).
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "BuildPaths.h"
#include "Plan.h"
#include "Registration.h"
#include "Runner.h"
#include "Scenario.h"
#include "ScenarioRun.h"
#include "Services.h"
#include "Suite.h"

namespace fs = std::filesystem;
using namespace pelk;

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// A module's run that takes longer than this in real time is ended (--time-limit).
constexpr unsigned kDefaultTimeLimitS = 1800;

int Usage(const std::string& text) {
  std::cerr << "pelksim: " << text << "\n";
  return kExitUsage;
}

// A folder pelksim writes into: created when missing; a clear error when that cannot be done.
bool UsableFolder(const fs::path& dir, const char* what, std::string* error) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec || !fs::is_directory(dir, ec)) {
    *error = std::string("cannot use ") + what + " '" + dir.string() +
             "': " + (ec ? ec.message() : "not a folder");
    return false;
  }
#ifdef _WIN32
  const bool writable = _waccess(dir.c_str(), 2) == 0;  // 2: write; folders have no execute bit
#else
  const bool writable = access(dir.c_str(), W_OK | X_OK) == 0;
#endif
  if (!writable) {
    *error = std::string("cannot use ") + what + " '" + dir.string() + "': not writable";
    return false;
  }
  return true;
}

void PrintCase(const ReportedCase& c) {
  std::string status;
  if (c.c.outcome == Outcome::kPostProcess) {
    std::string v, key = "TEST_TEMP_STATUS";
    for (const auto& [n, val] : c.c.values) {
      if (n == "TEST_TEMP_STATUS" || n == "TEST_CASE_STATUS") {
        v = val;
        key = n;
      }
    }
    status = v.empty() ? "  (post-process: no TEST_TEMP_STATUS)"
                       : "  (" + key + " " + v + ": " + VerdictName(c.verdict) + ")";
  }
  // A case cut off before its verdict shows that, not what its log's rule made of it.
  const char* outcome = c.verdict == Verdict::kNoVerdict ? "NO VERDICT" : OutcomeName(c.c.outcome);
  std::printf("   %-12s %s #%d %s  [%s]%s\n", outcome, c.log.c_str(), c.c.number, c.c.title.c_str(),
              c.id.c_str(), status.c_str());
}

void PrintReport(const ModuleReport& r) {
  std::printf("== %s\n", r.label.c_str());
  for (const ReportedCase& c : r.cases) PrintCase(c);
  if (r.filteredOut) std::printf("   (%d cases hidden by the filter)\n", r.filteredOut);
  for (const Block& b : r.leaks) {
    std::string tag = b.file.empty() ? "untagged" : b.file + ":" + std::to_string(b.line);
    std::printf("   LEAK %s: %s, %zu bytes left allocated\n", b.module.c_str(), tag.c_str(),
                b.size);
  }
  for (const std::string& e : r.errors) std::printf("   ERROR %s\n", e.c_str());
  for (const std::string& e : r.expectedErrors) std::printf("   EXPECTED ERROR %s\n", e.c_str());
  for (const std::string& n : r.notes) std::printf("   NOTE %s\n", n.c_str());
  std::fflush(stdout);
}

bool WriteFile(const std::string& path, const std::string& text, std::string* error) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.flush();
  if (!out) {
    *error = "cannot write '" + path + "'";
    return false;
  }
  return true;
}

// Scenarios are read before anything runs, so a bad file stops the run at once.
bool LoadScenarios(const std::vector<std::string>& files, std::vector<Scenario>* loaded) {
  loaded->resize(files.size());
  ScenarioErrors errors;
  for (size_t i = 0; i < files.size(); ++i) (*loaded)[i].Load(files[i], errors);
  for (const std::string& e : errors.list()) std::cerr << "scenario error: " << e << "\n";
  return errors.empty();
}

// One module of `pelksim list`: its entries (or components) the filter keeps; the exit code it
// asks for. *shown counts the entries (or modules without any) it printed.
int ListModule(const Host::Options& opts, const Catalogue& cat, const std::string& n,
               const CaseFilter& filter, bool bare, int* shown) {
  auto it = cat.facts.find(n);
  if (it == cat.facts.end()) {
    std::cerr << "pelksim: no module named " << n << "\n";
    return kExitUsage;
  }
  const ModuleFacts& f = it->second;
  if (!filter.empty() && !filter.MayMatchModule(n)) return 0;
  auto keep = [&](const std::string& entry) {
    return filter.empty() || filter.MayMatchEntry(n, entry);
  };
  if (f.device) {
    std::printf("%s (device module): %zu components\n", n.c_str(), f.deviceInfo.components.size());
    for (const auto& [id, cname] : f.deviceInfo.components) {
      if (!keep(cname)) continue;
      std::printf("  %s.%s.*  class 0x%08X\n", n.c_str(), cname.c_str(), id);
      ++*shown;
    }
    return 0;
  }
  if (!f.manifest.framework) {
    std::printf("%s%s\n", n.c_str(), f.hasApplet ? "" : " (no applet)");
    ++*shown;
    return 0;
  }
  // The test list is read on the module's good port (the media builds list the media they find).
  std::vector<Scenario> port;
  if (!bare && !f.goodPort.empty()) {
    std::error_code ec;
    if (!fs::is_regular_file(f.goodPort, ec)) {
      std::cerr << "pelksim: " << n << "'s good port names the scenario file '" << f.goodPort
                << "', which does not exist (--bare lists without it)\n";
      return kExitUsage;
    }
    if (!LoadScenarios({f.goodPort}, &port)) return kExitUsage;
  }
  Host::Options o = opts;
  o.outDir = opts.outDir / ".pelksim-list";
  Registration reg = ReadRegistrationIsolated(o, port.empty() ? nullptr : &port, cat.files, n);
  std::error_code ec;
  fs::remove_all(o.outDir, ec);
  if (!reg.listed) {
    std::printf("%s (%s): test list not readable: %s\n", n.c_str(), reg.frameworkName.c_str(),
                reg.error.c_str());
    return kExitFailure;
  }
  std::printf("%s (%s): %zu entries\n", n.c_str(), reg.frameworkName.c_str(), reg.entries.size());
  for (const RegisteredEntry& e : reg.entries) {
    if (!keep(e.name)) continue;
    std::printf("  %s.%s.*  kind %d%s\n", n.c_str(), e.name.c_str(), e.kind,
                e.hasRun ? "" : " (no run function)");
    ++*shown;
  }
  return 0;
}

int List(const Host::Options& opts, std::vector<std::string> names, const std::string& pattern,
         bool bare) {
  Catalogue cat;
  std::string error;
  if (!ReadCatalogue(opts, names, &cat, &error)) return Usage(error);
  if (names.empty()) names = cat.names;
  const CaseFilter filter(pattern);
  int rc = 0, shown = 0;
  for (const std::string& n : names) {
    const int r = ListModule(opts, cat, n, filter, bare, &shown);
    if (r != 0 && rc != kExitUsage) rc = r;
  }
  if (!filter.empty() && shown == 0) return Usage("no case matches " + pattern);
  return rc;
}

// What the command line says.
struct CommandLine {
  bool list = false;
  RunChoices run;
  std::vector<std::string> listNames;
  std::string listFilter;
  bool listBare = false;
  std::string out = "out";
  std::vector<std::string> modules, listModules;  // module folders; none: the built modules
  std::vector<std::string> scenarios;
  bool bare = false;  // no module's good port: the bare stand-in (unless --scenario sets it up)
  std::string screens, junit, json;
  uint64_t virtualLimitS = RunRequest{}.virtualLimitMs / 1000;
  unsigned parallel = std::max(1u, std::thread::hardware_concurrency());
};

// Parses the command line; answers -1 when it asks for a run or a list, else the exit code.
int Parse(int argc, char** argv, CommandLine* c) {
  CLI::App app{"Runs the suite's modules on the stand-in platform."};
  app.require_subcommand(1);
  CLI::App* run = app.add_subcommand("run", "run modules and report every case");
  CLI::App* list = app.add_subcommand("list", "list modules, their test-list entries and cases");
  run->add_option("modules", c->run.names,
                  "deliverable names or module files (none: every module)");
  run->add_option("--out", c->out, "output folder for logs, debug file and sandbox");
  run->add_option("--modules", c->modules,
                  "folder of modules (repeatable: a later folder adds its modules; default: the "
                  "built deliverables)");
  run->add_option("--applet", c->run.applet,
                  "start this applet class (hex) instead of a module's own");
  run->add_option("--args", c->run.args,
                  "start arguments: TEXT for the one module (or --applet) of the run, or "
                  "MODULE=TEXT for a named module (repeatable)");
  run->add_option("--scenario", c->scenarios,
                  "scenario file (repeatable); the modules run with these alone, in place of "
                  "each module's good port")
      ->check(CLI::ExistingFile);
  run->add_flag("--bare", c->bare,
                "run on the bare stand-in, without the good port each module names");
  run->add_option("--screens", c->screens,
                  "save every distinct screen the tester saw as PNG in this folder");
  run->add_option("--filter", c->run.filter,
                  "only cases whose identity MODULE.ENTRY.N matches: globs separated by ':', "
                  "then '-' and globs to exclude");
  c->run.realTimeLimitS = kDefaultTimeLimitS;
  run->add_option("--time-limit", c->run.realTimeLimitS,
                  "end a module's run after this many seconds of real time, its open case "
                  "failed as by a crash (0: no limit)")
      ->capture_default_str();
  run->add_option("--virtual-limit", c->virtualLimitS,
                  "end a module's run after this many seconds of virtual time, naming the case "
                  "it was in")
      ->capture_default_str()
      ->check(CLI::Range(uint64_t{1}, uint64_t{365} * 24 * 3600));
  run->add_option("-j,--jobs", c->parallel,
                  "run up to this many modules at once, each in its own child process (default: "
                  "the machine's cores); the output is the same as one after another")
      ->capture_default_str()
      ->check(CLI::Range(1u, 1024u));
  run->add_option("--junit", c->junit, "write a JUnit XML report to this file");
  run->add_option("--json", c->json, "write a JSON report of every case to this file");
  list->add_option("modules", c->listNames,
                   "deliverable names or module files (none: every module)");
  list->add_option("--modules", c->listModules, "folder of modules (repeatable, as for run)");
  list->add_flag("--bare", c->listBare,
                 "read the test lists on the bare stand-in, without each module's good port");
  list->add_option("--filter", c->listFilter,
                   "only entries whose cases MODULE.ENTRY.N may match (as run --filter)");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    int r = app.exit(e);
    return r == 0 ? 0 : kExitUsage;
  }
  c->list = static_cast<bool>(*list);
  c->run.virtualLimitMs = c->virtualLimitS * 1000;
  return -1;
}

// The module folders of the host options: the first the modules folder, the others added after
// it; the built deliverables when the command line names none.
void SetModuleFolders(const std::vector<std::string>& dirs, Host::Options* o) {
  o->moduleDir = dirs.empty() ? BuiltModuleDir() : dirs.front();
  o->moreModuleDirs.clear();
  for (size_t i = 1; i < dirs.size(); ++i) o->moreModuleDirs.emplace_back(dirs[i]);
}

int ListCommand(const CommandLine& c) {
  Host::Options opts;
  opts.services = StandardServices();
  SetModuleFolders(c.listModules, &opts);
  opts.outDir = fs::temp_directory_path() / ("pelksim-list-" + std::to_string(getpid()));
  int rc = List(opts, c.listNames, c.listFilter, c.listBare);
  std::error_code ec;
  fs::remove_all(opts.outDir, ec);
  return rc;
}

// What an earlier run left in an output folder is removed.
void ClearOutput(const fs::path& dir) {
  for (const char* sub : {"sandbox", "logs", "debug.txt", "events.txt"}) {
    std::error_code ec;
    fs::remove_all(dir / sub, ec);
  }
}

// The output folder made ready for a run.
bool PrepareOutput(const CommandLine& c, std::string* error) {
  if (!UsableFolder(c.out, "output folder", error)) return false;
  if (!c.screens.empty() && !UsableFolder(c.screens, "screens folder", error)) return false;
  ClearOutput(c.out);
  return true;
}

// The [run] sections of the scenarios join the command line's choices. The same setting from the
// command line and a scenario, or from two scenarios, is a usage error.
bool TakeRunSettings(const std::vector<Scenario>& scenarios, RunChoices* run, std::string* usage) {
  std::string appletFrom, filterFrom;  // the scenario that set each, "" for the command line
  for (const Scenario& s : scenarios) {
    RunSettings r;
    ScenarioErrors errors;
    if (!ReadScenarioRun(s.file(), &r, errors)) {
      *usage = errors.list().empty() ? "cannot read " + s.file() : errors.list().front();
      return false;
    }
    if (r.applet) {
      if (!run->applet.empty()) {
        *usage = (appletFrom.empty() ? "--applet" : "the [run] applet of " + appletFrom) +
                 " clashes with the [run] applet of " + r.where;
        return false;
      }
      char hex[16];
      std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(*r.applet));
      run->applet = hex;
      run->appletInPlace = true;
      appletFrom = r.where;
    }
    if (!r.filter.empty()) {
      if (!run->filter.empty()) {
        *usage = (filterFrom.empty() ? "--filter" : "the [run] filter of " + filterFrom) +
                 " clashes with the [run] filter of " + r.where;
        return false;
      }
      run->filter = r.FilterText();
      filterFrom = r.where;
    }
  }
  return true;
}

// The good port of every module the run starts (its manifest's or descriptor's scenario line),
// each file loaded once into *loaded, which must outlive the run. A port file that is missing or
// cannot be used, and a [run] setting of a port that the command line also gives, are usage
// errors (*usage set; scenario errors printed).
bool LoadGoodPorts(const Catalogue& cat, std::map<std::string, std::vector<Scenario>>* loaded,
                   RunChoices* run, std::string* usage) {
  const CaseFilter filter(run->filter);
  for (const std::string& m : ModulesOfRun(*run, cat)) {
    auto f = cat.facts.find(m);
    if (f == cat.facts.end() || f->second.goodPort.empty() || run->ports.count(m)) continue;
    if (!filter.empty() && !filter.MayMatchModule(m)) continue;  // it will not run
    const std::string& file = f->second.goodPort;
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) {
      *usage = m + "'s good port names the scenario file '" + file +
               "', which does not exist (--bare runs without it)";
      return false;
    }
    auto [at, fresh] = loaded->try_emplace(file);
    if (fresh && !LoadScenarios({file}, &at->second)) {
      *usage = "the good port of " + m + " cannot be used: " + file;
      return false;
    }
    RunSettings r;
    ScenarioErrors errors;
    if (!ReadScenarioRun(file, &r, errors)) {
      *usage = errors.list().empty() ? "cannot read " + file : errors.list().front();
      return false;
    }
    const std::string why = " (" + m + "'s good port; --bare runs without it)";
    ModulePort port;
    port.scenarios = &at->second;
    if (r.applet) {
      if (!run->applet.empty()) {
        *usage = "--applet clashes with the [run] applet of " + r.where + why;
        return false;
      }
      char hex[16];
      std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(*r.applet));
      port.applet = hex;
    }
    if (!r.filter.empty()) {
      if (!run->filter.empty()) {
        *usage = "--filter clashes with the [run] filter of " + r.where + why;
        return false;
      }
      port.filter = r.FilterText();
    }
    run->ports[m] = port;
  }
  return true;
}

std::vector<ModuleReport> RunAll(std::vector<RunJob>& jobs, const CommandLine& c) {
  const std::string& screens = c.screens;
  for (RunJob& j : jobs) {
    if (!screens.empty()) {
      j.screensDir = jobs.size() > 1 ? (fs::path(screens) / j.label).string() : screens;
    }
    // A run of several jobs gives each a folder of its own (OUT/LABEL), so they neither share a
    // sandbox nor write over each other's debug file, whether they run one after another or at
    // once; a run of one job writes into the output folder itself.
    if (jobs.size() > 1) {
      j.host.outDir = fs::path(c.out) / j.label;
      ClearOutput(j.host.outDir);
    }
  }
  std::vector<std::optional<ModuleReport>> reports(jobs.size());
  int screensSaved = 0;
  RunIsolatedEach(jobs, c.parallel, [&](size_t i, std::optional<ModuleReport> r) {
    if (!r) return;  // its test list left it nothing to run
    // The errors the job's scenarios expect are none of the run's.
    static const std::vector<Scenario> kNone;
    MarkExpectedErrors(jobs[i].scenarios ? *jobs[i].scenarios : kNone, *r);
    PrintReport(*r);
    screensSaved += r->screens;
    reports[i] = std::move(r);
  });
  if (!screens.empty()) {
    std::printf("screens: %d PNG files in %s\n", screensSaved,
                fs::absolute(screens).string().c_str());
  }
  // A job found to have nothing to run is left out, as the plan leaves it out when it reads the
  // test list itself.
  std::vector<ModuleReport> ran;
  std::vector<RunJob> kept;
  for (size_t i = 0; i < jobs.size(); ++i) {
    if (!reports[i]) continue;
    ran.push_back(std::move(*reports[i]));
    kept.push_back(std::move(jobs[i]));
  }
  jobs = std::move(kept);
  return ran;
}

// Whether an expectation names this case, picked as the scenario's check picks it.
bool Names(const CaseExpectation& e, const ReportedCase& c) {
  if (!e.id.empty() && c.id != e.id) return false;
  if (!e.log.empty() && c.log != e.log) return false;
  return (e.caseName.empty() || c.c.title == e.caseName) && (!e.number || c.c.number == e.number);
}

// A failed case is expected when an expectation names it with the outcome it ended with (FAILED,
// or POST_PROCESS for a case its status record failed).
bool ExpectedFailure(const std::vector<Scenario>& scenarios, const ReportedCase& c) {
  for (const Scenario& s : scenarios) {
    for (const CaseExpectation& e : s.expectations()) {
      if (!e.OfTheRun() && Names(e, c) && e.outcome == OutcomeName(c.c.outcome)) return true;
    }
  }
  return false;
}

// What the scenarios say of the run: expectations not met (each printed), and the failed cases
// they expect and do not expect (each of those printed by its identity, and marked in the
// reports).
struct ScenarioVerdict {
  int unmet = 0;
  int expectedFailures = 0;
  int unexpectedFailures = 0;
  int plainFailures = 0;  // failed cases of jobs that run without scenarios
};

// One job's cases under its group's scenarios: each is added to the group's record, and each
// failed case is marked expected or unexpected (a job without scenarios marks none: its failed
// cases fail the run as they are).
void CheckGroupCases(const std::vector<Scenario>& scenarios, ModuleReport& r,
                     std::vector<std::pair<std::string, CaseResult>>* all,
                     std::vector<std::string>* ids, std::vector<std::string>* unexpected,
                     ScenarioVerdict* v) {
  for (ReportedCase& c : r.cases) {
    all->emplace_back(c.log, c.c);
    ids->push_back(c.id);
    if (c.verdict != Verdict::kFailed && c.verdict != Verdict::kNoVerdict) continue;
    if (scenarios.empty()) {
      ++v->plainFailures;
      continue;
    }
    // A case without a verdict is never what an expectation names.
    if (c.verdict == Verdict::kFailed && ExpectedFailure(scenarios, c)) {
      c.mark = FailureMark::kExpected;
      ++v->expectedFailures;
    } else {
      c.mark = FailureMark::kUnexpected;
      ++v->unexpectedFailures;
      const char* outcome =
          c.verdict == Verdict::kNoVerdict ? "no verdict" : OutcomeName(c.c.outcome);
      unexpected->push_back("UNEXPECTED FAILURE " + c.id + " (" + outcome + "): " + c.c.title);
    }
  }
}

ScenarioVerdict CheckExpectations(const std::vector<RunJob>& jobs,
                                  std::vector<ModuleReport>& reports, bool missingFails) {
  ScenarioVerdict v;
  // The jobs that run with the same scenarios form a group: its scenarios see the cases of its
  // jobs alone (a module's good port says nothing of another module's cases).
  std::vector<const std::vector<Scenario>*> groups;
  for (const RunJob& j : jobs) {
    if (std::find(groups.begin(), groups.end(), j.scenarios) == groups.end()) {
      groups.push_back(j.scenarios);
    }
  }
  std::vector<std::string> lines;
  std::vector<std::string> unexpected;
  for (const std::vector<Scenario>* group : groups) {
    static const std::vector<Scenario> kNone;
    const std::vector<Scenario>& scenarios = group ? *group : kNone;
    std::vector<std::pair<std::string, CaseResult>> all;
    std::vector<std::string> ids;
    for (size_t i = 0; i < reports.size() && i < jobs.size(); ++i) {
      if (jobs[i].scenarios != group) continue;
      CheckGroupCases(scenarios, reports[i], &all, &ids, &unexpected, &v);
    }
    for (const Scenario& s : scenarios) {
      for (const std::string& f : s.Check(all, ids, missingFails)) {
        lines.push_back("EXPECTATION NOT MET " + f);
      }
    }
    if (scenarios.empty()) continue;
    std::vector<ModuleReport> mine;
    for (size_t i = 0; i < reports.size() && i < jobs.size(); ++i) {
      if (jobs[i].scenarios == group) mine.push_back(reports[i]);
    }
    for (const std::string& f : UnmetRunExpectations(scenarios, mine)) {
      lines.push_back("EXPECTATION NOT MET " + f);
    }
  }
  for (const ModuleReport& r : reports) {
    for (const std::string& f : r.unmetCalls) lines.push_back("EXPECTATION NOT MET " + f);
  }
  // A scripted fault that never fired means the scenario tested nothing of what it claims.
  for (const ModuleReport& r : reports) {
    for (const std::string& f : r.unfiredFaults) lines.push_back("FAULT NEVER FIRED " + f);
  }
  for (const std::string& l : lines) std::printf("%s\n", l.c_str());
  for (const std::string& l : unexpected) std::printf("%s\n", l.c_str());
  v.unmet = static_cast<int>(lines.size());
  return v;
}

// "N failed", with how many of them the scenarios expect when they expect any.
std::string FailedText(int failed, int expected) {
  std::string text = std::to_string(failed) + " failed";
  if (expected == 0) return text;
  text += " (" + std::to_string(expected) + " expected";
  if (expected < failed) text += ", " + std::to_string(failed - expected) + " not";
  return text + ")";
}

// The reports, the totals and the exit code: without scenarios a failed case or an error of a
// module fails the run; with them an expectation not met, a failed case no expectation names or
// an error of a module does.
int Finish(const CommandLine& c, const std::vector<RunJob>& jobs,
           std::vector<ModuleReport> reports) {
  // A good port speaks of every case of its module: narrowed by --filter, the cases the filter
  // leaves out are not missed (a scenario given with --scenario still names what must run).
  const bool portsFiltered = c.scenarios.empty() && !c.run.filter.empty();
  const ScenarioVerdict v = CheckExpectations(jobs, reports, !portsFiltered);
  bool withScenarios = false;
  for (const RunJob& j : jobs)
    withScenarios = withScenarios || (j.scenarios && !j.scenarios->empty());
  std::string error;
  if (!c.junit.empty() && !WriteFile(c.junit, JUnitXml(reports), &error)) return Usage(error);
  if (!c.json.empty() && !WriteFile(c.json, JsonReport(reports), &error)) return Usage(error);
  SuiteTotals t = CountAll(reports);
  // Several modules: a line of totals for each before the run's.
  for (size_t i = 0; reports.size() > 1 && i < reports.size(); ++i) {
    const SuiteTotals m = CountAll({reports[i]});
    int expected = 0;
    for (const ReportedCase& rc : reports[i].cases) expected += rc.mark == FailureMark::kExpected;
    std::printf("%s: %d passed, %s, %d skipped  (%d post-process, %d errors)\n",
                reports[i].label.c_str(), m.passed, FailedText(m.failed, expected).c_str(),
                m.skipped, m.postProcess, m.errors);
  }
  std::printf(jobs.size() > 1 ? "output: %s/MODULE/ for each module (logs/, debug.txt, "
                                "events.txt, sandbox/)\n"
                              : "output: %s (logs/, debug.txt, events.txt, sandbox/)\n",
              fs::absolute(c.out).string().c_str());
  std::printf("%d passed, %s, %d skipped  (%d post-process, %d errors)\n", t.passed,
              FailedText(t.failed, v.expectedFailures).c_str(), t.skipped, t.postProcess, t.errors);
  if (withScenarios) {
    int expectedErrors = 0;
    for (const ModuleReport& r : reports)
      expectedErrors += static_cast<int>(r.expectedErrors.size());
    std::printf("%d expectations not met, %d run errors", v.unmet, t.errors);
    if (expectedErrors) std::printf(" (%d expected)", expectedErrors);
    std::printf("\n");
  }
  if (!c.run.filter.empty() && t.passed + t.failed + t.skipped + t.postProcess == 0) {
    return Usage("no case matches " + c.run.filter);
  }
  // With scenarios a case an expectation names as failed is a pass here; a failure no
  // expectation names, a failure of a job without scenarios and a module's error (crash, leak,
  // failed start, stall) never are.
  return v.unmet || t.errors || v.unexpectedFailures || v.plainFailures ? kExitFailure : 0;
}

int RunCommand(CommandLine& c) {
  std::string error;
  if (!PrepareOutput(c, &error)) return Usage(error);
  std::vector<Scenario> scenarios;
  if (!LoadScenarios(c.scenarios, &scenarios)) return kExitUsage;
  if (!TakeRunSettings(scenarios, &c.run, &error)) return Usage(error);
  Host::Options opts;
  opts.services = StandardServices();
  SetModuleFolders(c.modules, &opts);
  opts.outDir = c.out;
  Catalogue cat;
  if (!ReadCatalogue(opts, c.run.names, &cat, &error)) return Usage(error);
  // Each module runs on its own good port unless the command line says otherwise (--bare, or
  // --scenario: those scenarios alone).
  std::map<std::string, std::vector<Scenario>> goodPorts;
  if (c.scenarios.empty() && !c.bare && !LoadGoodPorts(cat, &goodPorts, &c.run, &error)) {
    return Usage(error);
  }
  // What a framework module registers is read in a child of its own, on the module's port.
  const RegistrationReader readRegistration = [&](const std::string& module) {
    Host::Options o = opts;
    o.outDir = opts.outDir / ".pelksim-registration";
    auto port = c.run.ports.find(module);
    const std::vector<Scenario>* on =
        port == c.run.ports.end() ? &scenarios : port->second.scenarios;
    Registration reg = ReadRegistrationIsolated(o, on, cat.files, module);
    std::error_code ec;
    fs::remove_all(o.outDir, ec);
    return reg;
  };
  std::vector<RunJob> jobs;
#ifndef _WIN32
  // A framework module's test list is read by its run's own child (not on Windows, whose
  // children are started afresh from a job file).
  c.run.registrationInRun = true;
#endif
  if (!PlanRun(c.run, cat, opts, &scenarios, readRegistration, &jobs, &error)) {
    return Usage(error);
  }
  const bool planned = !jobs.empty();
  if (!planned) std::cout << "no modules to run in " << opts.moduleDir << "\n";
  std::vector<ModuleReport> reports = RunAll(jobs, c);
  if (planned && jobs.empty()) std::cout << "no modules to run in " << opts.moduleDir << "\n";
  return Finish(c, jobs, std::move(reports));
}

}  // namespace

int main(int argc, char** argv) {
  // A child run of this program (the runner's way on Windows, which has no fork) runs its job
  // and never comes back here.
  RunChildIfAsked(argc, argv, StandardServices());
  CommandLine c;
  const int parsed = Parse(argc, argv, &c);
  if (parsed >= 0) return parsed;
  return c.list ? ListCommand(c) : RunCommand(c);
}
