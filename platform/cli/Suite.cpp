// Running modules in child processes and turning what they sent into identified verdicts.
#include "Suite.h"

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "ChildProcess.h"
#include "HostRun.h"
#include "Loader.h"
#include "Plan.h"
#include "Scenario.h"

namespace pelk {
namespace fs = std::filesystem;

namespace {

// A host with the job's module files and scenarios.
void Prepare(Host& host, const RunJob& job, const WireSink& send) {
  for (const std::string& f : job.moduleFiles) {
    std::string err;
    host.loader().Add(f, &err);
  }
  ApplyScenarios(host, job.scenarios, send);
}

// Where a run's child reads its module's test list: a scratch folder of the run's own, so the
// run's host starts from what it would start from in a child of its own.
fs::path RegistrationScratch(const RunJob& job) {
  return job.host.outDir / ".pelksim-registration";
}

// The job's test list, read in a host of its own and sent (REG and REGENTRY), then DONE for the
// list; answers whether the list leaves the job anything to run.
bool SendRegistrationFirst(const RunJob& job) {
  Registration reg;
  {
    RunJob scratch = job;
    scratch.host.outDir = RegistrationScratch(job);
    Host host(scratch.host);
    Prepare(host, scratch, Send);
    reg = ReadRegistration(host, job.request.module);
    FinishAndCollectLeaks(host);
  }
  std::error_code ec;
  fs::remove_all(RegistrationScratch(job), ec);
  Send(wire::Reg{reg.framework, reg.frameworkName, reg.testClass, reg.listed, reg.error});
  for (const RegisteredEntry& e : reg.entries) Send(wire::RegEntry{e.name, e.kind, e.hasRun});
  Send(wire::Done{});
  RunJob planned = job;
  bool keep = true;
  std::string usage;
  return SelectEntries(planned, reg, &keep, &usage) && keep;
}

// The child: runs the job and reports everything on the wire; DONE once the host is gone.
[[noreturn]] void ChildRun(const RunJob& job) {
  WatchCrashes();
  if (job.registrationInRun && !SendRegistrationFirst(job)) EndChild(0);
  if (job.device) {
    ReportDeviceRun(job, Send);
  } else {
    Host host(job.host);
    Prepare(host, job, Send);
    ReportRun(host, job, Send);
  }
  Send(wire::Done{});
  EndChild(0);
}

// The child that reads a module's registration (job.request.module).
[[noreturn]] void ChildRegistration(const RunJob& job) {
  {
    Host host(job.host);
    Prepare(host, job, Send);
    ReportRegistration(host, job.request.module, Send);
  }
  Send(wire::Done{});
  EndChild(0);
}

ChildOutcome StartChild(const RunJob& job, bool registration) {
#ifdef _WIN32
  return Spawn(EncodeChildJob(job, registration), job.host.outDir, job.realTimeLimitS);
#else
  return Fork(
      [&] {
        if (registration) ChildRegistration(job);
        ChildRun(job);
      },
      job.realTimeLimitS);
#endif
}

JudgeJob JudgeJobOf(const RunJob& job) {
  JudgeJob j;
  j.label = job.label;
  j.module = job.request.module;
  j.filter = job.filter;
  j.framework = job.framework;
  j.checkEntries = job.checkEntries;
  j.expectedEntries = job.expectedEntries;
  j.startArgs = job.startArgs;
  j.hasStartArgs = job.hasStartArgs;
  return j;
}

// What the child showed, judged; a child that did not finish is named as the crash.
ModuleReport JudgeChild(const RunJob& job, const ChildOutcome& child) {
  RunRecord record = Collect(child.messages);
  const std::string crash =
      record.done ? "" : HowChildEnded(child, job.realTimeLimitS, record.signal, record.sanitizer);
  return Judge(std::move(record), JudgeJobOf(job), crash);
}

// The registration that REG and REGENTRY messages carry.
Registration RegistrationOf(std::vector<wire::Message>::const_iterator begin,
                            std::vector<wire::Message>::const_iterator end) {
  Registration reg;
  for (auto m = begin; m != end; ++m) {
    if (const auto* r = std::get_if<wire::Reg>(&*m)) {
      reg.framework = r->framework;
      reg.frameworkName = r->frameworkName;
      reg.testClass = static_cast<KivClsId>(r->testClass);
      reg.listed = r->listed;
      reg.error = r->error;
    } else if (const auto* e = std::get_if<wire::RegEntry>(&*m)) {
      reg.entries.push_back(RegisteredEntry{e->name, static_cast<int>(e->kind), e->hasRun});
    }
  }
  return reg;
}

// A job's report from its child. A child that read the module's test list first sent it ahead of
// the run, ended by a DONE of its own: the entries the run must start are planned from it, as the
// planner would have, before the run is judged. A child that ended while reading the list ran
// nothing: the module runs again in a child of its own, as after a registration child's crash
// (its list unknown). Empty when the list leaves nothing to run.
std::optional<ModuleReport> ReportOf(const RunJob& job, ChildOutcome child) {
  if (!job.registrationInRun) return JudgeChild(job, child);
  RunJob planned = job;
  planned.registrationInRun = false;
  const auto listed =
      std::find_if(child.messages.begin(), child.messages.end(),
                   [](const wire::Message& m) { return std::holds_alternative<wire::Done>(m); });
  if (listed == child.messages.end()) {
    std::error_code ec;
    fs::remove_all(RegistrationScratch(job), ec);
    return JudgeChild(planned, StartChild(planned, false));
  }
  bool keep = true;
  std::string usage;
  if (!SelectEntries(planned, RegistrationOf(child.messages.begin(), listed), &keep, &usage) ||
      !keep) {
    return std::nullopt;
  }
  child.messages.erase(child.messages.begin(), listed + 1);
  return JudgeChild(planned, child);
}

}  // namespace

ModuleReport RunIsolated(const RunJob& job) {
  RunJob plain = job;
  plain.registrationInRun = false;
  return JudgeChild(plain, StartChild(plain, false));
}

void RunIsolatedEach(const std::vector<RunJob>& jobs, unsigned parallel,
                     const std::function<void(size_t, std::optional<ModuleReport>)>& report) {
#ifdef _WIN32
  (void)parallel;
  for (size_t i = 0; i < jobs.size(); ++i) report(i, RunIsolated(jobs[i]));
#else
  // Reports judged before an earlier job's wait here until that one is handed over.
  std::vector<std::optional<std::optional<ModuleReport> > > judged(jobs.size());
  size_t next = 0;
  ForkEach(
      jobs.size(), parallel, [&](size_t i) { ChildRun(jobs[i]); },
      [&](size_t i) { return jobs[i].realTimeLimitS; },
      [&](size_t i, ChildOutcome child) {
        judged[i] = ReportOf(jobs[i], std::move(child));
        for (; next < judged.size() && judged[next]; ++next) {
          report(next, std::move(*judged[next]));
          judged[next].reset();
        }
      });
#endif
}

ModuleReport RunInProcess(Host& host, const RunJob& job) {
  std::vector<wire::Message> messages;
  const WireSink keep = [&messages](const wire::Message& m) { messages.push_back(m); };
  if (job.device) {
    ReportDeviceRun(job, keep);
  } else {
    Prepare(host, job, keep);
    ReportRun(host, job, keep);
  }
  messages.push_back(wire::Done{});
  return Judge(Collect(messages), JudgeJobOf(job), "");
}

ModuleReport RunPlannedInProcess(Host& host, const std::string& module, const std::string& args,
                                 bool hasArgs) {
  RunRequest req{module};
  req.args = args;
  req.hasArgs = hasArgs;
  return RunPlannedInProcess(host, req);
}

ModuleReport RunPlannedInProcess(Host& host, const RunRequest& req,
                                 const std::vector<Scenario>* scenarios) {
  const Host::Options& opts = host.options();
  RunChoices choices;
  if (!req.module.empty()) choices.names = {req.module};
  if (req.hasArgs) choices.args = {req.args};
  if (req.applet) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(req.applet));
    choices.applet = hex;
    choices.appletInPlace = !req.module.empty();
  }
  choices.virtualLimitMs = req.virtualLimitMs;
  Catalogue cat;
  ModuleReport failed;
  failed.label = failed.module = req.module.empty() ? "applet" : req.module;
  std::string error;
  if (!ReadCatalogue(opts, choices.names, &cat, &error)) {
    failed.errors.push_back(error);
    return failed;
  }
  const RegistrationReader read = [&](const std::string& m) {
    Host::Options o = opts;
    o.outDir = opts.outDir / ".registration";
    Host regHost(o);
    ApplyScenarios(regHost, scenarios, [](const wire::Message&) {});
    Registration reg = ReadRegistration(regHost, m);
    FinishAndCollectLeaks(regHost);
    return reg;
  };
  std::vector<RunJob> jobs;
  if (!PlanRun(choices, cat, opts, scenarios, read, &jobs, &error) || jobs.size() != 1) {
    failed.errors.push_back(error.empty() ? "the plan has no job" : error);
    return failed;
  }
  jobs.front().request.maxPasses = req.maxPasses;
  ModuleReport report = RunInProcess(host, jobs.front());
  // The status lines and errors the scenarios expect are none of the run's, as in pelksim.
  if (scenarios) MarkExpectedErrors(*scenarios, report);
  return report;
}

Registration ReadRegistrationIsolated(const Host::Options& opts,
                                      const std::vector<Scenario>* scenarios,
                                      const std::vector<std::string>& moduleFiles,
                                      const std::string& module) {
  RunJob job;
  job.host = opts;
  job.scenarios = scenarios;
  job.moduleFiles = moduleFiles;
  job.request.module = module;
  ChildOutcome child = StartChild(job, true);
  Registration reg = RegistrationOf(child.messages.begin(), child.messages.end());
  const bool done =
      std::any_of(child.messages.begin(), child.messages.end(),
                  [](const wire::Message& m) { return std::holds_alternative<wire::Done>(m); });
  if (!done) {
    reg.listed = false;
    reg.entries.clear();
    reg.error = "reading the test list crashed";
  }
  return reg;
}

bool ReadDeviceDescriptor(const std::string& file, DeviceModuleInfo* out, std::string* error) {
  std::ifstream in(file);
  if (!in) {
    *error = "cannot read " + file;
    return false;
  }
  const fs::path folder = fs::path(file).parent_path() / fs::path(file).stem();
  std::string line;
  int number = 0;
  bool resetPending = false;  // a "reset" line waits for the component it comes before
  while (std::getline(in, line)) {
    ++number;
    std::istringstream words(line);
    std::string kind;
    if (!(words >> kind) || kind[0] == '#') continue;
    std::string a, b;
    words >> a >> b;
    const std::string where = file + ":" + std::to_string(number) + ": ";
    if (kind == "component" && !a.empty() && !b.empty()) {
      char* end = nullptr;
      unsigned long id = std::strtoul(a.c_str(), &end, 16);
      if (!end || *end || id == 0 || id > 0xFFFFFFFFul) {
        *error = where + "component needs a class ID in hexadecimal";
        return false;
      }
      out->components.emplace_back(static_cast<uint32_t>(id), b);
      if (resetPending) out->resetBefore.insert(static_cast<uint32_t>(id));
      resetPending = false;
    } else if (kind == "scenario" && !a.empty() && b.empty() && out->scenario.empty()) {
      const fs::path p(a);
      out->scenario = (p.is_absolute() ? p : fs::path(file).parent_path() / p).string();
    } else if (kind == "reset" && a.empty()) {
      resetPending = true;
    } else if (kind == "install" && a.rfind("fs:/", 0) == 0 && !b.empty()) {
      // The file comes from the module's own folder only.
      fs::path rel(b);
      if (rel.is_absolute() || b.find("..") != std::string::npos) {
        *error = where + "install takes a file of the module's folder";
        return false;
      }
      out->installs.emplace_back(a, (folder / rel).string());
    } else {
      *error = where +
               "expected 'component 0xID NAME', 'reset', 'install fs:/PATH FILE' or one "
               "'scenario PATH'";
      return false;
    }
  }
  if (resetPending) {
    *error = file + ": a reset must come before a component";
    return false;
  }
  return true;
}

SuiteTotals CountAll(const std::vector<ModuleReport>& reports) {
  SuiteTotals t;
  for (const ModuleReport& r : reports) {
    t.errors += static_cast<int>(r.errors.size());
    for (const ReportedCase& c : r.cases) {
      switch (c.verdict) {
        case Verdict::kPassed:
          ++t.passed;
          break;
        case Verdict::kFailed:
        case Verdict::kNoVerdict:
          ++t.failed;
          break;
        case Verdict::kSkipped:
          ++t.skipped;
          break;
        case Verdict::kPostProcess:
          ++t.postProcess;
          break;
      }
    }
  }
  return t;
}

// ---- the child mode ----

void RunChildIfAsked(int argc, char** argv, const ServiceList& services) {
  fs::path jobFile, wireFile;
  int wire = -1;
#ifdef _WIN32
  // The paths are read from the wide command line: the narrow one loses what the code page
  // cannot write.
  (void)argv;
  if (argc != 4) return;
  int n = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n);
  if (!wide) return;
  const bool child = n == 4 && Utf8(fs::path(wide[1])) == kChildOption;
  if (child) {
    jobFile = wide[2];
    wireFile = wide[3];
  }
  LocalFree(wide);
  if (!child) return;
  wire =
      _wopen(wireFile.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
  if (argc != 4 || std::strcmp(argv[1], kChildOption) != 0) return;
  jobFile = argv[2];
  wireFile = argv[3];
  wire = open(wireFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
#endif
  if (wire < 0) {
    std::fprintf(stderr, "pelksim: the child cannot write its wire file\n");
    std::fflush(stderr);
    _exit(2);
  }
  SetWire(wire);
  std::ostringstream text;
  {
    std::ifstream in(jobFile, std::ios::binary);
    text << in.rdbuf();
  }
  RunJob job;
  bool registration = false, hasScenarios = false;
  std::vector<std::string> scenarioFiles;
  std::string error;
  if (!DecodeChildJob(text.str(), &job, &registration, &scenarioFiles, &hasScenarios, &error)) {
    Send(wire::Error{"the child cannot read its job: " + error});
    EndChild(2);
  }
  job.host.services = services;
  // The parent has read these scenarios already: what they hold is known to be usable.
  std::vector<Scenario> loaded(scenarioFiles.size());
  ScenarioErrors errors;
  for (size_t i = 0; i < scenarioFiles.size(); ++i) loaded[i].Load(scenarioFiles[i], errors);
  for (const std::string& e : errors.list()) Send(wire::Error{"scenario error: " + e});
  if (hasScenarios) job.scenarios = &loaded;
  if (registration) ChildRegistration(job);
  ChildRun(job);
}

}  // namespace pelk
