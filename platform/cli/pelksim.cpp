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
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "BuildPaths.h"
#include "Loader.h"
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

bool IsModuleFile(const std::string& n) {
  const std::string suffix = kModuleSuffix;
  return n.size() > suffix.size() &&
         n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// What the parent needs to know of the modules folder, read without loading any module.
struct ModuleFacts {
  bool hasApplet = false;
  Registration manifest;
  bool device = false;  // a device module, run in the device host
  DeviceModuleInfo deviceInfo;
};

struct Catalogue {
  std::vector<std::string> names;
  std::map<std::string, ModuleFacts> facts;
  std::vector<std::string> files;  // module files named by path, registered in every child
  std::map<KivClsId, std::string> classOwner;  // module classes and the module serving each
};

// Reads the manifests (and registers the module files named by path); answers false with a
// message for a module file that cannot be used.
bool ReadCatalogue(const Host::Options& base, std::vector<std::string>& names, Catalogue* cat,
                   std::string* error) {
  Host::Options o = base;
  o.outDir = base.outDir / ".pelksim-scan";
  {
    Host host(o);
    for (std::string& n : names) {
      if (!IsModuleFile(n)) continue;
      std::string err;
      std::string name = host.loader().Add(n, &err);
      if (name.empty()) {
        *error = err;
        return false;
      }
      cat->files.push_back(n);
      n = name;
    }
    cat->names = host.loader().Names();
    for (const std::string& n : cat->names) {
      ModuleFacts f;
      const ModuleInfo* m = host.loader().Find(n);
      f.hasApplet = m && !m->mif.applets.empty();
      f.manifest = ManifestRegistration(host, n);
      cat->facts[n] = f;
      if (m) {
        for (KivClsId c : m->mif.classes) cat->classOwner[c] = n;
        for (KivClsId c : m->mif.applets) cat->classOwner[c] = n;
      }
    }
  }
  std::error_code ec;
  fs::remove_all(o.outDir, ec);
  // Device modules: a descriptor NAME.device beside NAME.so.
  for (auto it = fs::directory_iterator(base.moduleDir, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const fs::path& p = it->path();
    if (p.extension() != ".device") continue;
    const std::string name = p.stem().string();
    ModuleFacts f;
    f.device = true;
    f.deviceInfo.library = (base.moduleDir / (name + ".so")).string();
    if (!ReadDeviceDescriptor(p.string(), &f.deviceInfo, error)) return false;
    if (!fs::exists(f.deviceInfo.library)) continue;
    if (!cat->facts.count(name)) cat->names.push_back(name);
    cat->facts[name] = f;
  }
  std::sort(cat->names.begin(), cat->names.end());
  return true;
}

// Run lists of the frame applet cannot name an entry holding these characters.
bool NameableInRunList(const std::string& entry) {
  return entry.find_first_of(",:-") == std::string::npos && !entry.empty();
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
    auto it = cat.facts.find(n);
    if (it == cat.facts.end()) {
      std::cerr << "pelksim: no module named " << n << "\n";
      rc = kExitUsage;
      continue;
    }
    const ModuleFacts& f = it->second;
    if (f.device) {
      std::printf("%s (device module): %zu components\n", n.c_str(),
                  f.deviceInfo.components.size());
      for (const auto& [id, cname] : f.deviceInfo.components) {
        std::printf("  %s.%s.*  class 0x%08X\n", n.c_str(), cname.c_str(), id);
      }
      continue;
    }
    if (!f.manifest.framework) {
      std::printf("%s%s\n", n.c_str(), f.hasApplet ? "" : " (no applet)");
      continue;
    }
    Host::Options o = opts;
    o.outDir = opts.outDir / ".pelksim-list";
    Registration reg = ReadRegistrationIsolated(o, nullptr, cat.files, n);
    std::error_code ec;
    fs::remove_all(o.outDir, ec);
    if (!reg.listed) {
      std::printf("%s (%s): test list not readable: %s\n", n.c_str(), reg.frameworkName.c_str(),
                  reg.error.c_str());
      rc = kExitFailure;
      continue;
    }
    std::printf("%s (%s): %zu entries\n", n.c_str(), reg.frameworkName.c_str(), reg.entries.size());
    for (const RegisteredEntry& e : reg.entries) {
      std::printf("  %s.%s.*  kind %d%s\n", n.c_str(), e.name.c_str(), e.kind,
                  e.hasRun ? "" : " (no run function)");
    }
  }
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  // A child run of this program (the runner's way on Windows, which has no fork) runs its job
  // and never comes back here.
  RunChildIfAsked(argc, argv, StandardServices());
  CLI::App app{"Runs the suite's modules on the stand-in platform."};
  app.require_subcommand(1);
  CLI::App* run = app.add_subcommand("run", "run modules and report every case");
  CLI::App* list = app.add_subcommand("list", "list modules, their test-list entries and cases");
  std::vector<std::string> names;
  std::string out = "out", modules = pelk::BuiltModuleDir(), applet;
  std::vector<std::string> argsList;
  std::vector<std::string> scenarios;
  std::string screens, filterPattern, junit, json;
  run->add_option("modules", names, "deliverable names or module files (none: every module)");
  run->add_option("--out", out, "output folder for logs, debug file and sandbox");
  run->add_option("--modules", modules, "folder of the built modules");
  run->add_option("--applet", applet, "start this applet class (hex) instead of a module's own");
  run->add_option("--args", argsList,
                  "start arguments: TEXT for the one module (or --applet) of the run, or "
                  "MODULE=TEXT for a named module (repeatable)");
  run->add_option("--scenario", scenarios, "scenario file (repeatable)")->check(CLI::ExistingFile);
  run->add_option("--screens", screens,
                  "save every distinct screen the tester saw as PNG in this folder");
  run->add_option("--filter", filterPattern,
                  "only cases whose identity MODULE.ENTRY.N matches: globs separated by ':', "
                  "then '-' and globs to exclude");
  run->add_option("--junit", junit, "write a JUnit XML report to this file");
  run->add_option("--json", json, "write a JSON report of every case to this file");
  std::vector<std::string> listNames;
  std::string listModules = pelk::BuiltModuleDir();
  list->add_option("modules", listNames, "deliverable names or module files (none: every module)");
  list->add_option("--modules", listModules, "folder of the built modules");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    int r = app.exit(e);
    return r == 0 ? 0 : kExitUsage;
  }

  if (*list) {
    Host::Options opts;
    opts.services = StandardServices();
    opts.moduleDir = listModules;
    opts.outDir = fs::temp_directory_path() / ("pelksim-list-" + std::to_string(getpid()));
    int rc = List(opts, listNames);
    std::error_code ec;
    fs::remove_all(opts.outDir, ec);
    return rc;
  }

  Host::Options opts;
  opts.services = StandardServices();
  opts.moduleDir = modules;
  opts.outDir = out;
  std::string error;
  if (!UsableFolder(opts.outDir, "output folder", &error)) return Usage(error);
  if (!screens.empty() && !UsableFolder(screens, "screens folder", &error)) return Usage(error);
  for (const char* sub : {"sandbox", "logs", "debug.txt", "events.txt"}) {
    std::error_code ec;
    fs::remove_all(opts.outDir / sub, ec);
  }

  // Scenarios are read before anything runs, so a bad file stops the run at once.
  std::vector<Scenario> loaded(scenarios.size());
  ScenarioErrors errors;
  for (size_t i = 0; i < scenarios.size(); ++i) loaded[i].Load(scenarios[i], errors);
  if (!errors.empty()) {
    for (const std::string& e : errors.list()) std::cerr << "scenario error: " << e << "\n";
    return kExitUsage;
  }

  Catalogue cat;
  if (!ReadCatalogue(opts, names, &cat, &error)) return Usage(error);
  CaseFilter filter(filterPattern);

  std::vector<RunJob> jobs;
  std::map<std::string, int> runsOf;
  auto addJob = [&](RunRequest req, const std::string& module) {
    RunJob job;
    job.host = opts;
    job.request = std::move(req);
    int n = ++runsOf[module.empty() ? "applet" : module];
    job.label = (module.empty() ? "applet" : module) + (n > 1 ? "#" + std::to_string(n) : "");
    job.scenarios = &loaded;
    job.moduleFiles = cat.files;
    job.filter = filter;
    jobs.push_back(std::move(job));
  };
  if (!applet.empty()) {
    RunRequest r;
    char* end = nullptr;
    r.applet = static_cast<KivClsId>(std::strtoul(applet.c_str(), &end, 16));
    if (!end || *end || !r.applet) return Usage("--applet takes a class ID in hexadecimal");
    if (!names.empty()) return Usage("--applet runs one applet: name no modules beside it");
    auto owner = cat.classOwner.find(r.applet);
    addJob(r, owner == cat.classOwner.end() ? "" : owner->second);
  } else if (names.empty()) {
    for (const std::string& n : cat.names) {
      if (n.rfind("fixture_", 0) == 0 || !(cat.facts[n].hasApplet || cat.facts[n].device)) {
        continue;
      }
      addJob(RunRequest{n}, n);
    }
  } else {
    for (const std::string& n : names) {
      if (!cat.facts.count(n)) return Usage("no module named " + n);
      if (!cat.facts[n].hasApplet && !cat.facts[n].device) {
        return Usage(n + " names no applet to start");
      }
      addJob(RunRequest{n}, n);
    }
  }
  for (RunJob& j : jobs) {
    auto f = cat.facts.find(j.request.module);
    if (f == cat.facts.end() || !f->second.device) continue;
    j.device = true;
    j.deviceInfo = f->second.deviceInfo;
  }

  // --args: bound to the one module of the run, or to the module it names.
  for (const std::string& a : argsList) {
    size_t eq = a.find('=');
    std::string target, text = a;
    if (eq != std::string::npos && cat.facts.count(a.substr(0, eq))) {
      target = a.substr(0, eq);
      text = a.substr(eq + 1);
    }
    std::vector<RunJob*> hit;
    for (RunJob& j : jobs) {
      if (target.empty() || j.request.module == target) hit.push_back(&j);
    }
    if (target.empty() && hit.size() != 1) {
      return Usage("--args '" + a + "' cannot apply: the run has " + std::to_string(hit.size()) +
                   " modules; write --args MODULE=TEXT");
    }
    if (hit.empty()) {
      return Usage("--args '" + a + "' cannot apply: " + target + " is not a module of this run");
    }
    for (RunJob* j : hit) {
      if (j->request.hasArgs) return Usage("--args given twice for " + j->label);
      j->request.args = text;
      j->request.hasArgs = true;
    }
  }

  // What each framework module registers: the filter maps onto the frame applet's own selection
  // ("-rs"), and a run that does not start every selected entry ended early.
  std::vector<RunJob> selected;
  for (RunJob& j : jobs) {
    const std::string& m = j.request.module;
    if (!filter.empty() && !filter.MayMatchModule(m)) continue;
    auto f = cat.facts.find(m);
    if (j.device) {
      if (j.request.hasArgs) return Usage("--args cannot apply to the device module " + m);
      // The filter chooses components; a component runs every case it registers.
      std::vector<std::pair<uint32_t, std::string>> chosen;
      for (const auto& c : j.deviceInfo.components) {
        if (filter.empty() || filter.MayMatchEntry(m, c.second)) chosen.push_back(c);
      }
      if (chosen.empty()) continue;
      j.deviceInfo.components = chosen;
      selected.push_back(std::move(j));
      continue;
    }
    if (j.request.applet || f == cat.facts.end() || !f->second.manifest.framework) {
      selected.push_back(std::move(j));
      continue;
    }
    Host::Options o = opts;
    o.outDir = opts.outDir / ".pelksim-registration";
    Registration reg = ReadRegistrationIsolated(o, &loaded, cat.files, m);
    std::error_code ec;
    fs::remove_all(o.outDir, ec);
    j.framework = true;
    if (reg.listed) {
      std::vector<std::string> chosen;
      bool all = true;
      for (const RegisteredEntry& e : reg.entries) {
        if (e.kind < 0 || e.kind > 13) continue;
        bool want = filter.empty() || filter.MayMatchEntry(m, e.name);
        if (want) {
          chosen.push_back(e.name);
        } else {
          all = false;
        }
        // Kind 5 runs in every run, whatever the selection.
        if (e.hasRun && (want || e.kind == 5)) j.expectedEntries.push_back(e.name);
      }
      if (chosen.empty()) continue;  // the filter leaves nothing of this module to run
      if (!all) {
        std::string rs = "-rs" + reg.frameworkName;
        for (const std::string& e : chosen) {
          if (!NameableInRunList(e)) {
            return Usage("--filter selects entry '" + e + "' of " + m +
                         ", which the frame applet's run lists cannot name");
          }
          rs += "," + e;
        }
        j.request.args = j.request.hasArgs ? j.request.args + " " + rs : rs;
        j.request.hasArgs = true;
      } else if (j.request.hasArgs) {
        j.expectedEntries.clear();  // the start arguments choose what runs
      }
      j.checkEntries = !j.expectedEntries.empty() || all;
      if (j.request.hasArgs && all) j.checkEntries = false;
    }
    selected.push_back(std::move(j));
  }
  if (selected.empty()) std::cout << "no modules to run in " << opts.moduleDir << "\n";
  const bool manyRuns = selected.size() > 1;

  std::vector<ModuleReport> reports;
  int screensSaved = 0;
  for (RunJob& j : selected) {
    if (!screens.empty()) {
      j.screensDir = manyRuns ? (fs::path(screens) / j.label).string() : screens;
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

  int unmet = 0;
  if (!loaded.empty()) {
    std::vector<std::pair<std::string, CaseResult>> all;
    std::vector<std::string> ids;
    for (const ModuleReport& r : reports) {
      unmet += static_cast<int>(r.errors.size());
      for (const ReportedCase& c : r.cases) {
        all.emplace_back(c.log, c.c);
        ids.push_back(c.id);
      }
    }
    for (const Scenario& s : loaded) {
      for (const std::string& f : s.Check(all, ids)) {
        std::printf("EXPECTATION NOT MET %s\n", f.c_str());
        ++unmet;
      }
    }
    for (const ModuleReport& r : reports) {
      for (const std::string& f : r.unmetCalls) {
        std::printf("EXPECTATION NOT MET %s\n", f.c_str());
        ++unmet;
      }
    }
    // A scripted fault that never fired means the scenario tested nothing of what it claims.
    for (const ModuleReport& r : reports) {
      for (const std::string& f : r.unfiredFaults) {
        std::printf("FAULT NEVER FIRED %s\n", f.c_str());
        ++unmet;
      }
    }
  }

  if (!junit.empty() && !WriteFile(junit, JUnitXml(reports), &error)) return Usage(error);
  if (!json.empty() && !WriteFile(json, JsonReport(reports), &error)) return Usage(error);

  SuiteTotals t = CountAll(reports);
  std::printf("output: %s (logs/, debug.txt, events.txt, sandbox/)\n",
              fs::absolute(opts.outDir).string().c_str());
  std::printf("%d passed, %d failed, %d skipped  (%d post-process, %d errors)\n", t.passed,
              t.failed, t.skipped, t.postProcess, t.errors);
  if (!loaded.empty()) {
    // With scenarios the expectations decide: a case expected to fail is a pass here; a module's
    // error (crash, leak, failed start, stall) never is.
    std::printf("%d expectations not met or runs that did not end\n", unmet);
    return unmet ? kExitFailure : 0;
  }
  return t.failed || t.errors ? kExitFailure : 0;
}
