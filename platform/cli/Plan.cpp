// Planning a run from the command line's choices and the catalogue.
#include "Plan.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "Loader.h"

namespace pelk {
namespace fs = std::filesystem;

namespace {

bool IsModuleFile(const std::string& n) {
  const std::string suffix = kModuleSuffix;
  return n.size() > suffix.size() &&
         n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The modules of the folder (and the module files named by path) as a host finds them: its
// loader reads the same folders in the same order, but no platform is set up to read them.
bool ReadManifests(const Host::Options& o, std::vector<std::string>& names, Catalogue* cat,
                   std::string* error) {
  Loader loader;
  if (!o.moduleDir.empty()) loader.Scan(o.moduleDir);
  for (const fs::path& dir : o.moreModuleDirs) {
    if (!dir.empty()) loader.Scan(dir);
  }
  for (std::string& n : names) {
    if (!IsModuleFile(n)) continue;
    std::string err;
    std::string name = loader.Add(n, &err);
    if (name.empty()) {
      *error = err;
      return false;
    }
    cat->files.push_back(n);
    n = name;
  }
  cat->names = loader.Names();
  for (const std::string& n : cat->names) {
    ModuleFacts f;
    const ModuleInfo* m = loader.Find(n);
    f.hasApplet = m && !m->mif.applets.empty();
    f.manifest = ManifestRegistration(loader, n);
    if (m && !m->mif.scenario.empty()) {
      const fs::path p(m->mif.scenario);
      f.goodPort = (p.is_absolute() ? p : m->manifest.parent_path() / p).string();
    }
    cat->facts[n] = f;
    if (!m) continue;
    for (KivClsId c : m->mif.classes) cat->classOwner[c] = n;
    for (KivClsId c : m->mif.applets) cat->classOwner[c] = n;
  }
  return true;
}

// Device modules: a descriptor NAME.device beside NAME.so.
bool ReadDeviceModules(const fs::path& dir, Catalogue* cat, std::string* error) {
  std::error_code ec;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const fs::path& p = it->path();
    if (p.extension() != ".device") continue;
    const std::string name = p.stem().string();
    ModuleFacts f;
    f.device = true;
    f.deviceInfo.library = (dir / (name + ".so")).string();
    if (!ReadDeviceDescriptor(p.string(), &f.deviceInfo, error)) return false;
    f.goodPort = f.deviceInfo.scenario;
    if (!fs::exists(f.deviceInfo.library)) continue;
    if (!cat->facts.count(name)) cat->names.push_back(name);
    cat->facts[name] = f;
  }
  return true;
}

// Run lists of the frame applet cannot name an entry holding these characters.
bool NameableInRunList(const std::string& entry) {
  return entry.find_first_of(",:-") == std::string::npos && !entry.empty();
}

bool Runnable(const ModuleFacts& f) { return f.hasApplet || f.device; }

// Every runnable deliverable of the catalogue: what a run that names no module starts.
std::vector<std::string> AllRunnable(const Catalogue& cat) {
  std::vector<std::string> all;
  for (const std::string& n : cat.names) {
    if (n.rfind("fixture_", 0) != 0 && Runnable(cat.facts.at(n))) all.push_back(n);
  }
  return all;
}

KivClsId ParseClass(const std::string& hex) {
  char* end = nullptr;
  const unsigned long id = std::strtoul(hex.c_str(), &end, 16);
  return end && !*end && id <= 0xFFFFFFFFul ? static_cast<KivClsId>(id) : 0;
}

struct Planner {
  const RunChoices& choices;
  const Catalogue& cat;
  const Host::Options& base;
  const std::vector<Scenario>* scenarios;
  const RegistrationReader& readRegistration;
  CaseFilter filter;
  std::vector<RunJob> jobs;
  std::map<std::string, int> runsOf;
  std::string usage;

  bool Fail(const std::string& why) {
    usage = why;
    return false;
  }

  void Add(RunRequest req, const std::string& module) {
    RunJob job;
    job.host = base;
    job.request = std::move(req);
    job.request.virtualLimitMs = choices.virtualLimitMs;
    job.realTimeLimitS = choices.realTimeLimitS;
    const std::string name = module.empty() ? "applet" : module;
    const int n = ++runsOf[name];
    job.label = name;
    if (n > 1) {
      job.label += '#';
      job.label += std::to_string(n);
    }
    job.scenarios = scenarios;
    job.moduleFiles = cat.files;
    job.filter = filter;
    auto port = choices.ports.find(module);
    if (port != choices.ports.end()) {
      job.scenarios = port->second.scenarios;
      if (!port->second.filter.empty()) job.filter = CaseFilter(port->second.filter);
    }
    auto f = cat.facts.find(job.request.module);
    if (f != cat.facts.end() && f->second.device) {
      job.device = true;
      job.deviceInfo = f->second.deviceInfo;
    }
    jobs.push_back(std::move(job));
  }

  // One job per module the choices name, every runnable deliverable when they name none, or
  // the one applet --applet names.
  bool AddJobs() {
    if (!choices.applet.empty()) {
      RunRequest r;
      char* end = nullptr;
      r.applet = static_cast<KivClsId>(std::strtoul(choices.applet.c_str(), &end, 16));
      if (!end || *end || !r.applet) return Fail("--applet takes a class ID in hexadecimal");
      if (choices.appletInPlace && !choices.names.empty()) {
        for (const std::string& n : choices.names) {
          if (!cat.facts.count(n)) return Fail("no module named " + n);
          Add(RunRequest{n, r.applet}, n);
        }
        return true;
      }
      if (!choices.names.empty()) {
        return Fail("--applet runs one applet: name no modules beside it");
      }
      auto owner = cat.classOwner.find(r.applet);
      Add(r, owner == cat.classOwner.end() ? "" : owner->second);
      return true;
    }
    if (choices.names.empty()) {
      for (const std::string& n : AllRunnable(cat)) AddModule(n);
      return true;
    }
    for (const std::string& n : choices.names) {
      auto f = cat.facts.find(n);
      if (f == cat.facts.end()) return Fail("no module named " + n);
      if (!Runnable(f->second)) return Fail(n + " names no applet to start");
      AddModule(n);
    }
    return true;
  }

  // A module's job; its good port's applet, when the port names one, starts in its place.
  void AddModule(const std::string& n) {
    RunRequest r{n};
    auto port = choices.ports.find(n);
    if (port != choices.ports.end() && !port->second.applet.empty()) {
      r.applet = ParseClass(port->second.applet);
    }
    Add(r, n);
  }

  // --args: bound to the one module of the run, or to the module it names.
  bool BindArgs(const std::string& a) {
    const size_t eq = a.find('=');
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
      return Fail("--args '" + a + "' cannot apply: the run has " + std::to_string(hit.size()) +
                  " modules; write --args MODULE=TEXT");
    }
    if (hit.empty()) {
      return Fail("--args '" + a + "' cannot apply: " + target + " is not a module of this run");
    }
    for (RunJob* j : hit) {
      if (j->request.hasArgs) return Fail("--args given twice for " + j->label);
      j->request.args = text;
      j->request.hasArgs = true;
      j->startArgs = text;
      j->hasStartArgs = true;
    }
    return true;
  }

  // A device module: the filter chooses components; a component runs every case it registers.
  bool SelectComponents(RunJob& j, bool* keep) {
    if (j.request.hasArgs) {
      return Fail("--args cannot apply to the device module " + j.request.module);
    }
    std::vector<std::pair<uint32_t, std::string>> chosen;
    for (const auto& c : j.deviceInfo.components) {
      if (j.filter.empty() || j.filter.MayMatchEntry(j.request.module, c.second)) {
        chosen.push_back(c);
      }
    }
    *keep = !chosen.empty();
    j.deviceInfo.components = std::move(chosen);
    return true;
  }

  // A framework module: its test list is read now, or by its run's child when no filter
  // narrows the run (the list cannot change its start arguments then).
  bool SelectFrameworkEntries(RunJob& j, bool* keep) {
    j.framework = true;
    if (choices.registrationInRun && j.filter.empty()) {
      j.registrationInRun = true;
      return true;
    }
    return SelectEntries(j, readRegistration(j.request.module), keep, &usage);
  }

  bool Select(RunJob& j, bool* keep) {
    *keep = j.filter.empty() || j.filter.MayMatchModule(j.request.module);
    if (!*keep) return true;
    if (j.device) return SelectComponents(j, keep);
    auto f = cat.facts.find(j.request.module);
    if (j.request.applet || f == cat.facts.end() || !f->second.manifest.framework) return true;
    return SelectFrameworkEntries(j, keep);
  }
};

}  // namespace

// The filter maps onto the frame applet's own selection ("-rs"), and a run that does not start
// every selected entry ended early.
bool SelectEntries(RunJob& j, const Registration& reg, bool* keep, std::string* usage) {
  const std::string& m = j.request.module;
  j.framework = true;
  *keep = true;
  if (!reg.listed) return true;
  std::vector<std::string> chosen, late;
  bool all = true;
  for (const RegisteredEntry& e : reg.entries) {
    if (e.kind < 0 || e.kind > 13) continue;
    const bool want = j.filter.empty() || j.filter.MayMatchEntry(m, e.name);
    if (want) {
      chosen.push_back(e.name);
    } else {
      all = false;
    }
    // Kind 5 runs in every run, whatever the selection. The expected entries are in the order
    // the frame applet runs them: kinds 0, 3, 7, 8 and 13 after all others.
    if (!e.hasRun || !(want || e.kind == 5)) continue;
    const bool isLate = e.kind == 0 || e.kind == 3 || e.kind == 7 || e.kind == 8 || e.kind == 13;
    (isLate ? late : j.expectedEntries).push_back(e.name);
  }
  j.expectedEntries.insert(j.expectedEntries.end(), late.begin(), late.end());
  *keep = !chosen.empty();  // the filter may leave nothing of this module to run
  if (!*keep) return true;
  if (!all) {
    std::string rs = "-rs" + reg.frameworkName;
    for (const std::string& e : chosen) {
      if (!NameableInRunList(e)) {
        *usage = "--filter selects entry '" + e + "' of " + m +
                 ", which the frame applet's run lists cannot name";
        return false;
      }
      rs += "," + e;
    }
    j.request.args = j.request.hasArgs ? j.request.args + " " + rs : rs;
    j.request.hasArgs = true;
  } else if (j.request.hasArgs) {
    j.expectedEntries.clear();  // the start arguments choose what runs
  }
  j.checkEntries = (!j.expectedEntries.empty() || all) && !(j.request.hasArgs && all);
  return true;
}

bool ReadCatalogue(const Host::Options& base, std::vector<std::string>& names, Catalogue* cat,
                   std::string* error) {
  if (!ReadManifests(base, names, cat, error) || !ReadDeviceModules(base.moduleDir, cat, error))
    return false;
  for (const fs::path& dir : base.moreModuleDirs) {
    if (!dir.empty() && !ReadDeviceModules(dir, cat, error)) return false;
  }
  std::sort(cat->names.begin(), cat->names.end());
  return true;
}

std::vector<std::string> ModulesOfRun(const RunChoices& choices, const Catalogue& cat) {
  if (!choices.names.empty()) return choices.names;
  if (!choices.applet.empty()) {
    auto owner = cat.classOwner.find(ParseClass(choices.applet));
    if (owner == cat.classOwner.end()) return {};
    return {owner->second};
  }
  return AllRunnable(cat);
}

bool PlanRun(const RunChoices& choices, const Catalogue& cat, const Host::Options& base,
             const std::vector<Scenario>* scenarios, const RegistrationReader& readRegistration,
             std::vector<RunJob>* jobs, std::string* usage) {
  Planner p{choices, cat, base, scenarios, readRegistration, CaseFilter(choices.filter),
            {},      {},  {}};
  bool ok = p.AddJobs();
  for (size_t i = 0; ok && i < choices.args.size(); ++i) ok = p.BindArgs(choices.args[i]);
  for (RunJob& j : p.jobs) {
    bool keep = false;
    if (!ok || !(ok = p.Select(j, &keep))) break;
    // A good port's filter must select something of its module, as any [run] filter must.
    auto port = choices.ports.find(j.request.module);
    if (!keep && port != choices.ports.end() && !port->second.filter.empty() &&
        (p.filter.empty() || p.filter.MayMatchModule(j.request.module))) {
      ok = p.Fail("no case matches " + port->second.filter);
      break;
    }
    if (keep) jobs->push_back(std::move(j));
  }
  // Jobs of one run share nothing: each writes its logs, debug file, events and sandbox into a
  // folder of its own when there are several.
  if (ok && jobs->size() > 1) {
    for (RunJob& j : *jobs) j.host.outDir = base.outDir / j.label;
  }
  if (ok && !p.filter.empty() && jobs->empty()) ok = p.Fail("no case matches " + choices.filter);
  if (!ok) *usage = p.usage;
  return ok;
}

}  // namespace pelk
