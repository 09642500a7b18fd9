// A module's run in a host and what it sends of it.
#include "HostRun.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include "Applets.h"
#include "Registration.h"
#include "Runner.h"
#include "Scenario.h"
#include "Suite.h"
#include "screen/Screen.h"

namespace pelk {
namespace fs = std::filesystem;

namespace {

const char* KindWord(LogRecord::Kind k) {
  static const char* const kWords[] = {"open",  "version", "case", "log",   "line",   "status",
                                       "value", "verdict", "end",  "retry", "cleanup"};
  return kWords[static_cast<int>(k)];
}

// The frame applet's status files (its debug file "zep.dbg" below a module's folder) and their
// sizes, so the lines a run adds can be told from earlier runs'.
std::map<fs::path, uintmax_t> StatusFiles(const fs::path& sandbox) {
  std::map<fs::path, uintmax_t> sizes;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(sandbox, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file(ec) && it->path().filename() == "zep.dbg") {
      sizes[it->path()] = it->file_size(ec);
    }
  }
  return sizes;
}

std::vector<std::string> NewStatusLines(const fs::path& sandbox,
                                        const std::map<fs::path, uintmax_t>& before) {
  std::vector<std::string> lines;
  for (const auto& [path, size] : StatusFiles(sandbox)) {
    auto it = before.find(path);
    // A file that shrank was trimmed by a start: all of it is new.
    uintmax_t from = it == before.end() || it->second > size ? 0 : it->second;
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(from));
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
  }
  return lines;
}

// Every event an applet received, one a line: virtual time, sender (0: the platform), receiver
// class, event, word and 32-bit parameter, and a start's argument string.
void WriteEvents(Host& host, const std::string& label, const fs::path& file) {
  std::ofstream out(file, std::ios::app | std::ios::binary);
  out << "# " << label << ": time sender receiver event wp dwp [args]\n";
  char buf[160];
  // A run that sends events without end (a livelock) keeps the first kMaxEventLines in the file.
  constexpr size_t kMaxEventLines = 500'000;
  const std::vector<AppletEvent>& events = host.applets().events();
  if (events.size() > kMaxEventLines) {
    out << "# " << events.size() - kMaxEventLines << " more events dropped: events.txt keeps the "
        << kMaxEventLines << " first of a run\n";
  }
  for (size_t i = 0; i < events.size() && i < kMaxEventLines; ++i) {
    const AppletEvent& e = events[i];
    std::snprintf(buf, sizeof buf, "%9llu 0x%08X 0x%08X 0x%04X 0x%04X 0x%08llX",
                  static_cast<unsigned long long>(e.timeMs), e.sender, e.cls, e.evt, e.wp,
                  static_cast<unsigned long long>(e.dwp));
    out << buf;
    if (!e.args.empty()) out << " \"" << e.args << "\"";
    out << '\n';
  }
}

// The log component's records go on the wire as they are written.
void WatchLogs(Host& host, const WireSink& send) {
  host.logs().onOpen = [send](const ModuleLog& l, bool append) {
    send(wire::Open{l.file, l.module, append});
  };
  host.logs().onRecord = [send](const ModuleLog& l, const LogRecord& r) {
    send(wire::Record{l.file, KindWord(r.kind), r.timeMs, r.code, r.category, r.name, r.text,
                      r.valueType, r.entry});
  };
  host.logs().onEntry = [send](const ModuleLog& l, const std::string& e) {
    send(wire::Entry{l.file, e});
  };
}

void UnwatchLogs(Host& host) {
  host.logs().onOpen = nullptr;
  host.logs().onRecord = nullptr;
  host.logs().onEntry = nullptr;
}

// After the run is closed: what it left (blocks, ledger faults, faults that never fired, call
// expectations not met).
void ReportClose(Host& host, const RunJob& job, const WireSink& send) {
  bool settled = true;
  for (const Block& b : FinishAndCollectLeaks(host, &settled)) {
    send(wire::Leak{b.module, b.file, b.line, b.size});
  }
  if (!settled) {
    send(
        wire::Error{"clean-up did not settle: work was still being posted after every applet "
                    "closed (stopped after a bounded number of passes)"});
  }
  for (const std::string& f : host.ledger().faults()) send(wire::Fault{f});
  for (const std::string& f : host.UnfiredFaults()) send(wire::Unfired{f});
  // A fake that acted on a kind its operation list does not declare: the stand-in is wrong.
  for (const std::string& f : host.UndeclaredFaultKinds())
    send(wire::Error{"stand-in fault: " + f});
  if (job.scenarios) {
    for (const Scenario& s : *job.scenarios) {
      for (const std::string& f : s.CheckCalls(host)) send(wire::Calls{f});
    }
  }
}

}  // namespace

void ApplyScenarios(Host& host, const std::vector<Scenario>* scenarios, const WireSink& send) {
  if (!scenarios) return;
  ScenarioErrors errors;
  for (const Scenario& s : *scenarios) s.Apply(host, errors);
  for (const std::string& e : errors.list()) send(wire::Error{"scenario error: " + e});
}

void ReportRun(Host& host, const RunJob& job, const WireSink& send) {
  WatchLogs(host, send);
  if (!job.screensDir.empty()) StartScreenRecording(host, job.screensDir);
  const fs::path sandbox = host.options().outDir / "sandbox";
  const std::map<fs::path, uintmax_t> statusBefore = StatusFiles(sandbox);
  ModuleRun r = RunModule(host, job.request);
  // The frame applet's fatal dialogs the tester answered, and the failures its status lines
  // reported: both are the run's errors.
  for (const TesterQuestion& q : GetTester(host).questions()) {
    if (q.title == "ZEP Fatal Error") send(wire::Fatal{q.text});
  }
  for (const std::string& line : NewStatusLines(sandbox, statusBefore)) send(wire::Status{line});
  if (!job.screensDir.empty()) RecordScreen(host, "done");
  WriteEvents(host, job.label, host.options().outDir / "events.txt");
  send(wire::End{host.loop().Now(), r.error, r.started});
  if (!r.closedBy.empty()) send(wire::Closed{r.closedBy});
  if (!r.stalledLog.empty()) send(wire::Stall{r.stalledLog, r.stalledOrdinal});
  ReportClose(host, job, send);
  if (!job.screensDir.empty()) {
    send(wire::Screens{static_cast<int64_t>(RecordedScreens(host).size())});
  }
  UnwatchLogs(host);
}

void ReportRegistration(Host& host, const std::string& module, const WireSink& send) {
  Registration reg = ReadRegistration(host, module);
  send(wire::Reg{reg.framework, reg.frameworkName, reg.testClass, reg.listed, reg.error});
  for (const RegisteredEntry& e : reg.entries) send(wire::RegEntry{e.name, e.kind, e.hasRun});
  FinishAndCollectLeaks(host);
}

}  // namespace pelk
