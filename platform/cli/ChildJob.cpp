// The child's job file: what a child run needs of its job, one field a line, in the wire's
// escapes (used where the child is this program started again: Windows has no fork).
#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "ChildProcess.h"
#include "Scenario.h"
#include "Suite.h"
#include "Wire.h"

namespace pelk {

// Turns a run job into lines of text and back, so that a separately started process can carry it
// out. The encoder writes a key and its values on each line; the decoder splits a line, finds the
// key in kJobKeys and lets that entry's reader store the values through JobReading. Scenarios
// cross as file names only, and the decoder hands those names back without loading them. A new key
// needs both a line here and a table entry with the same field count, because the decoder refuses
// a job with a key or count it does not know.
std::string EncodeChildJob(const RunJob& job, bool registration) {
  const Host::Options& o = job.host;
  const DeviceConfig& d = o.device;
  const RunRequest& r = job.request;
  std::string text = wire::JoinFields({"MODE", registration ? "registration" : "run"});
  text += wire::JoinFields({"MODULEDIR", Utf8(o.moduleDir)});
  for (const auto& dir : o.moreModuleDirs) text += wire::JoinFields({"MOREMODULEDIR", Utf8(dir)});
  text += wire::JoinFields({"OUTDIR", Utf8(o.outDir)});
  // ReadDevice takes these six values by position, so their order must match there.
  text += wire::JoinFields({"DEVICE", std::to_string(d.screenWidth), std::to_string(d.screenHeight),
                            std::to_string(d.colorDepth), std::to_string(d.encoding),
                            std::to_string(d.ram), std::to_string(d.platformVersion)});
  text += wire::JoinFields({"SEED", std::to_string(o.seed)});
  text += wire::JoinFields({"CALLLOGS", o.writeCallLogs ? "1" : "0"});
  // The flag after the arguments keeps a request without arguments distinct from one whose
  // argument string is empty.
  text += wire::JoinFields({"REQUEST", r.module, std::to_string(r.applet), r.args,
                            r.hasArgs ? "1" : "0", std::to_string(r.maxPasses),
                            std::to_string(r.virtualLimitMs)});
  text += wire::JoinFields({"LABEL", job.label});
  if (job.scenarios) {
    // Written even for an empty list, so the decoder can tell an empty list from no list at all.
    text += wire::JoinFields({"SCENARIOS"});
    for (const Scenario& s : *job.scenarios) text += wire::JoinFields({"SCENARIO", s.file()});
  }
  for (const std::string& f : job.moduleFiles) text += wire::JoinFields({"MODULEFILE", f});
  if (!job.screensDir.empty()) text += wire::JoinFields({"SCREENS", job.screensDir});
  // Without a device no line of this group is written, and the decoder leaves its device flag
  // alone.
  if (job.device) {
    text += wire::JoinFields({"DEVICEMODULE", job.deviceInfo.library});
    for (const auto& [id, name] : job.deviceInfo.components) {
      text += wire::JoinFields({"COMPONENT", std::to_string(id), name});
    }
    for (const auto& [path, file] : job.deviceInfo.installs) {
      text += wire::JoinFields({"INSTALL", path, file});
    }
    for (uint32_t id : job.deviceInfo.resetBefore) {
      text += wire::JoinFields({"RESET", std::to_string(id)});
    }
  }
  return text;
}

namespace {

constexpr const char* kBadNumber = "bad number";
constexpr const char* kUnknown = "unknown key or wrong number of fields";

// What the reading of a job keeps besides the job.
struct JobReading {
  // The pointers are the caller's and are only borrowed for one decode. sawMode is the one piece
  // of state that belongs to the reading itself.
  RunJob* job;
  bool* registration;
  std::vector<std::string>* scenarioFiles;
  bool* hasScenarios;
  bool sawMode = false;
};

using Fields = std::vector<std::string>;

// A whole decimal number within [0, max].
bool Number(const std::string& t, uint64_t max, uint64_t* out) {
  // strtoull alone would accept leading spaces, a sign and trailing text, and would wrap "-1" to
  // the largest value. Twenty digits is the length of UINT64_MAX.
  if (t.empty() || t.size() > 20 || t.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
  // refuse a good number. The check is needed even after the length test: twenty nines pass that
  // and overflow here.
  errno = 0;
  unsigned long long v = std::strtoull(t.c_str(), nullptr, 10);
  if (errno == ERANGE || v > max) return false;
  *out = v;
  return true;
}

const char* ReadMode(const Fields& f, JobReading& r) {
  if (f[1] != "run" && f[1] != "registration") return kUnknown;
  *r.registration = f[1] == "registration";
  r.sawMode = true;
  return nullptr;
}

const char* ReadDevice(const Fields& f, JobReading& r) {
  uint64_t v[6] = {};
  for (size_t i = 0; i < 6; ++i) {
    // The first four values go into 16-bit fields and the last two into 32-bit ones. These limits
    // keep the casts below from losing bits: a width of 65536 is refused instead of becoming 0.
    if (!Number(f[i + 1], i < 4 ? 0xFFFFu : 0xFFFFFFFFu, &v[i])) return kBadNumber;
  }
  // Reached only when all six numbers are good, so a bad line leaves the device settings
  // unchanged.
  DeviceConfig& d = r.job->host.device;
  d.screenWidth = static_cast<uint16_t>(v[0]);
  d.screenHeight = static_cast<uint16_t>(v[1]);
  d.colorDepth = static_cast<uint16_t>(v[2]);
  d.encoding = static_cast<uint16_t>(v[3]);
  d.ram = static_cast<uint32_t>(v[4]);
  d.platformVersion = static_cast<uint32_t>(v[5]);
  return nullptr;
}

const char* ReadRequest(const Fields& f, JobReading& r) {
  uint64_t applet = 0, passes = 0, limit = 0;
  // All three numbers are checked before the request is touched. Only the applet id is limited to
  // 32 bits.
  if (!Number(f[2], 0xFFFFFFFFu, &applet) || !Number(f[5], UINT64_MAX, &passes) ||
      !Number(f[6], UINT64_MAX, &limit)) {
    return kBadNumber;
  }
  RunRequest& q = r.job->request;
  q.module = f[1];
  q.applet = static_cast<KivClsId>(applet);
  q.args = f[3];
  // Any text other than "1" reads as false and is not reported as an error. CALLLOGS works the
  // same way.
  q.hasArgs = f[4] == "1";
  q.maxPasses = passes;
  q.virtualLimitMs = limit;
  return nullptr;
}

const char* ReadComponent(const Fields& f, JobReading& r) {
  uint64_t id = 0;
  if (!Number(f[1], 0xFFFFFFFFu, &id)) return kBadNumber;
  r.job->deviceInfo.components.emplace_back(static_cast<uint32_t>(id), f[2]);
  return nullptr;
}

const char* ReadReset(const Fields& f, JobReading& r) {
  uint64_t id = 0;
  if (!Number(f[1], 0xFFFFFFFFu, &id)) return kBadNumber;
  r.job->deviceInfo.resetBefore.insert(static_cast<uint32_t>(id));
  return nullptr;
}

// Every key of a job: its field count (the key included) and its reader, which answers null or
// why the line cannot be used.
const struct JobKey {
  const char* key;
  size_t fields;
  const char* (*read)(const Fields& f, JobReading& r);
} kJobKeys[] = {
    {"MODE", 2, ReadMode},
    {"MODULEDIR", 2,
     [](const Fields& f, JobReading& r) -> const char* {
       r.job->host.moduleDir = PathOfUtf8(f[1]);
       return nullptr;
     }},
    {"MOREMODULEDIR", 2,
     [](const Fields& f, JobReading& r) -> const char* {
       r.job->host.moreModuleDirs.push_back(PathOfUtf8(f[1]));
       return nullptr;
     }},
    {"OUTDIR", 2,
     [](const Fields& f, JobReading& r) -> const char* {
       r.job->host.outDir = PathOfUtf8(f[1]);
       return nullptr;
     }},
    {"DEVICE", 7, ReadDevice},
    {"SEED", 2,
     [](const Fields& f, JobReading& r) -> const char* {
       return Number(f[1], UINT64_MAX, &r.job->host.seed) ? nullptr : kBadNumber;
     }},
    {"CALLLOGS", 2,
     [](const Fields& f, JobReading& r) -> const char* {
       r.job->host.writeCallLogs = f[1] == "1";
       return nullptr;
     }},
    {"REQUEST", 7, ReadRequest},
    {"LABEL", 2,
     [](const Fields& f, JobReading& r) -> const char* {
       r.job->label = f[1];
       return nullptr;
     }},
    {"SCENARIOS", 1,
     [](const Fields&, JobReading& r) -> const char* {
       *r.hasScenarios = true;
       return nullptr;
     }},
    {"SCENARIO", 2,
     [](const Fields& f, JobReading& r) -> const char* {
       r.scenarioFiles->push_back(f[1]);
       return nullptr;
     }},
    {"MODULEFILE", 2,
     [](const Fields& f, JobReading& r) -> const char* {
       r.job->moduleFiles.push_back(f[1]);
       return nullptr;
     }},
    {"SCREENS", 2,
     [](const Fields& f, JobReading& r) -> const char* {
       r.job->screensDir = f[1];
       return nullptr;
     }},
    {"DEVICEMODULE", 2,
     [](const Fields& f, JobReading& r) -> const char* {
       // This line alone marks the job as having a device. COMPONENT, INSTALL and RESET lines fill
       // deviceInfo without setting the flag.
       r.job->device = true;
       r.job->deviceInfo.library = f[1];
       return nullptr;
     }},
    {"COMPONENT", 3, ReadComponent},
    {"INSTALL", 3,
     [](const Fields& f, JobReading& r) -> const char* {
       r.job->deviceInfo.installs.emplace_back(f[1], f[2]);
       return nullptr;
     }},
    {"RESET", 2, ReadReset},
};

const char* ReadJobLine(const Fields& f, JobReading& r) {
  for (const JobKey& k : kJobKeys) {
    // The count is compared before the reader runs, so readers may index their fields without
    // checking. A DEVICE line with six fields is refused here, before ReadDevice could reach for
    // f[6].
    if (f[0] == k.key) return f.size() == k.fields ? k.read(f, r) : kUnknown;
  }
  return kUnknown;
}

}  // namespace

bool DecodeChildJob(const std::string& text, RunJob* job, bool* registration,
                    std::vector<std::string>* scenarioFiles, bool* hasScenarios,
                    std::string* error) {
  *registration = false;
  *hasScenarios = false;
  // The two flags were reset above, but the scenario list and the job are not cleared: readers
  // append to whatever lists the caller passes in.
  JobReading reading{job, registration, scenarioFiles, hasScenarios};
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    const Fields f = wire::SplitFields(line);
    // Reading stops at the first bad line. Values from earlier lines are already in the job by
    // then, so after a false answer it may be partly filled.
    if (const char* why = ReadJobLine(f, reading)) {
      *error = "job line " + std::to_string(number) + " (" + f[0] + "): " + why;
      return false;
    }
  }
  // Checked after the last line because MODE may stand anywhere in the text. An empty text also
  // ends here, as no line set the flag.
  if (!reading.sawMode) {
    *error = "the job names no MODE";
    return false;
  }
  return true;
}

}  // namespace pelk
