// pelksim: loads modules into the stand-in platform, runs each in its own child process in
// virtual time, reports every case with its identity and verdict, checks the expectations of
// scenario files, and writes JUnit and JSON reports. Exit codes: 0 everything passed, 1 a failure
// (a failed case, an error of a module, an unmet expectation), 2 a usage or input error.
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "BuildPaths.h"
#include "Plan.h"
#include "Registration.h"
#include "Runner.h"
#include "Scenario.h"
#include "Services.h"
#include "Suite.h"

namespace fs = std::filesystem;
using namespace pelk;

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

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
  std::printf("   %-12s %s #%d %s  [%s]%s\n", OutcomeName(c.c.outcome), c.log.c_str(), c.c.number,
              c.c.title.c_str(), c.id.c_str(), status.c_str());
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

// One module of `pelksim list`: its entries (or components); the exit code it asks for.
int ListModule(const Host::Options& opts, const Catalogue& cat, const std::string& n) {
  auto it = cat.facts.find(n);
  if (it == cat.facts.end()) {
    std::cerr << "pelksim: no module named " << n << "\n";
    return kExitUsage;
  }
  const ModuleFacts& f = it->second;
  if (f.device) {
    std::printf("%s (device module): %zu components\n", n.c_str(), f.deviceInfo.components.size());
    for (const auto& [id, cname] : f.deviceInfo.components) {
      std::printf("  %s.%s.*  class 0x%08X\n", n.c_str(), cname.c_str(), id);
    }
    return 0;
  }
  if (!f.manifest.framework) {
    std::printf("%s%s\n", n.c_str(), f.hasApplet ? "" : " (no applet)");
    return 0;
  }
  Host::Options o = opts;
  o.outDir = opts.outDir / ".pelksim-list";
  Registration reg = ReadRegistrationIsolated(o, nullptr, cat.files, n);
  std::error_code ec;
  fs::remove_all(o.outDir, ec);
  if (!reg.listed) {
    std::printf("%s (%s): test list not readable: %s\n", n.c_str(), reg.frameworkName.c_str(),
                reg.error.c_str());
    return kExitFailure;
  }
  std::printf("%s (%s): %zu entries\n", n.c_str(), reg.frameworkName.c_str(), reg.entries.size());
  for (const RegisteredEntry& e : reg.entries) {
    std::printf("  %s.%s.*  kind %d%s\n", n.c_str(), e.name.c_str(), e.kind,
                e.hasRun ? "" : " (no run function)");
  }
  return 0;
}

int List(const Host::Options& opts, std::vector<std::string> names) {
  Catalogue cat;
  std::string error;
  if (!ReadCatalogue(opts, names, &cat, &error)) return Usage(error);
  if (names.empty()) {
    for (const std::string& n : cat.names) {
      if (n.rfind("fixture_", 0) != 0) names.push_back(n);
    }
  }
  int rc = 0;
  for (const std::string& n : names) {
    const int r = ListModule(opts, cat, n);
    if (r != 0 && rc != kExitUsage) rc = r;
  }
  return rc;
}

// What the command line says.
struct CommandLine {
  bool list = false;
  RunChoices run;
  std::vector<std::string> listNames;
  std::string out = "out", modules = BuiltModuleDir(), listModules = BuiltModuleDir();
  std::vector<std::string> scenarios;
  std::string screens, junit, json;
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
  run->add_option("--modules", c->modules, "folder of the built modules");
  run->add_option("--applet", c->run.applet,
                  "start this applet class (hex) instead of a module's own");
  run->add_option("--args", c->run.args,
                  "start arguments: TEXT for the one module (or --applet) of the run, or "
                  "MODULE=TEXT for a named module (repeatable)");
  run->add_option("--scenario", c->scenarios, "scenario file (repeatable)")
      ->check(CLI::ExistingFile);
  run->add_option("--screens", c->screens,
                  "save every distinct screen the tester saw as PNG in this folder");
  run->add_option("--filter", c->run.filter,
                  "only cases whose identity MODULE.ENTRY.N matches: globs separated by ':', "
                  "then '-' and globs to exclude");
  run->add_option("--junit", c->junit, "write a JUnit XML report to this file");
  run->add_option("--json", c->json, "write a JSON report of every case to this file");
  list->add_option("modules", c->listNames,
                   "deliverable names or module files (none: every module)");
  list->add_option("--modules", c->listModules, "folder of the built modules");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    int r = app.exit(e);
    return r == 0 ? 0 : kExitUsage;
  }
  c->list = static_cast<bool>(*list);
  return -1;
}

int ListCommand(const CommandLine& c) {
  Host::Options opts;
  opts.services = StandardServices();
  opts.moduleDir = c.listModules;
  opts.outDir = fs::temp_directory_path() / ("pelksim-list-" + std::to_string(getpid()));
  int rc = List(opts, c.listNames);
  std::error_code ec;
  fs::remove_all(opts.outDir, ec);
  return rc;
}

// The output folder made ready for a run: what an earlier run left there is removed.
bool PrepareOutput(const CommandLine& c, std::string* error) {
  if (!UsableFolder(c.out, "output folder", error)) return false;
  if (!c.screens.empty() && !UsableFolder(c.screens, "screens folder", error)) return false;
  for (const char* sub : {"sandbox", "logs", "debug.txt", "events.txt"}) {
    std::error_code ec;
    fs::remove_all(fs::path(c.out) / sub, ec);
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

std::vector<ModuleReport> RunAll(std::vector<RunJob>& jobs, const std::string& screens) {
  std::vector<ModuleReport> reports;
  int screensSaved = 0;
  for (RunJob& j : jobs) {
    if (!screens.empty()) {
      j.screensDir = jobs.size() > 1 ? (fs::path(screens) / j.label).string() : screens;
    }
    ModuleReport r = RunIsolated(j);
    PrintReport(r);
    screensSaved += r.screens;
    reports.push_back(std::move(r));
  }
  if (!screens.empty()) {
    std::printf("screens: %d PNG files in %s\n", screensSaved,
                fs::absolute(screens).string().c_str());
  }
  return reports;
}

// Prints every expectation of the scenarios the run did not meet; answers how many, counting
// every error of a module too (an error is never expected).
int CheckExpectations(const std::vector<Scenario>& scenarios,
                      const std::vector<ModuleReport>& reports) {
  int unmet = 0;
  std::vector<std::pair<std::string, CaseResult>> all;
  std::vector<std::string> ids;
  for (const ModuleReport& r : reports) {
    unmet += static_cast<int>(r.errors.size());
    for (const ReportedCase& c : r.cases) {
      all.emplace_back(c.log, c.c);
      ids.push_back(c.id);
    }
  }
  std::vector<std::string> lines;
  for (const Scenario& s : scenarios) {
    for (const std::string& f : s.Check(all, ids)) lines.push_back("EXPECTATION NOT MET " + f);
  }
  for (const ModuleReport& r : reports) {
    for (const std::string& f : r.unmetCalls) lines.push_back("EXPECTATION NOT MET " + f);
  }
  // A scripted fault that never fired means the scenario tested nothing of what it claims.
  for (const ModuleReport& r : reports) {
    for (const std::string& f : r.unfiredFaults) lines.push_back("FAULT NEVER FIRED " + f);
  }
  for (const std::string& l : lines) std::printf("%s\n", l.c_str());
  return unmet + static_cast<int>(lines.size());
}

// The reports, the totals and the exit code.
int Finish(const CommandLine& c, const std::vector<Scenario>& scenarios,
           const std::vector<ModuleReport>& reports) {
  const int unmet = scenarios.empty() ? 0 : CheckExpectations(scenarios, reports);
  std::string error;
  if (!c.junit.empty() && !WriteFile(c.junit, JUnitXml(reports), &error)) return Usage(error);
  if (!c.json.empty() && !WriteFile(c.json, JsonReport(reports), &error)) return Usage(error);
  SuiteTotals t = CountAll(reports);
  std::printf("output: %s (logs/, debug.txt, events.txt, sandbox/)\n",
              fs::absolute(c.out).string().c_str());
  std::printf("%d passed, %d failed, %d skipped  (%d post-process, %d errors)\n", t.passed,
              t.failed, t.skipped, t.postProcess, t.errors);
  if (!scenarios.empty()) {
    // With scenarios the expectations decide: a case expected to fail is a pass here; a module's
    // error (crash, leak, failed start, stall) never is.
    std::printf("%d expectations not met or runs that did not end\n", unmet);
    return unmet ? kExitFailure : 0;
  }
  return t.failed || t.errors ? kExitFailure : 0;
}

int RunCommand(CommandLine& c) {
  std::string error;
  if (!PrepareOutput(c, &error)) return Usage(error);
  std::vector<Scenario> scenarios;
  if (!LoadScenarios(c.scenarios, &scenarios)) return kExitUsage;
  Host::Options opts;
  opts.services = StandardServices();
  opts.moduleDir = c.modules;
  opts.outDir = c.out;
  Catalogue cat;
  if (!ReadCatalogue(opts, c.run.names, &cat, &error)) return Usage(error);
  // What a framework module registers is read in a child of its own.
  const RegistrationReader readRegistration = [&](const std::string& module) {
    Host::Options o = opts;
    o.outDir = opts.outDir / ".pelksim-registration";
    Registration reg = ReadRegistrationIsolated(o, &scenarios, cat.files, module);
    std::error_code ec;
    fs::remove_all(o.outDir, ec);
    return reg;
  };
  std::vector<RunJob> jobs;
  if (!PlanRun(c.run, cat, opts, &scenarios, readRegistration, &jobs, &error)) {
    return Usage(error);
  }
  if (jobs.empty()) std::cout << "no modules to run in " << opts.moduleDir << "\n";
  const std::vector<ModuleReport> reports = RunAll(jobs, c.screens);
  return Finish(c, scenarios, reports);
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
