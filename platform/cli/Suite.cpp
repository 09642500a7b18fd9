// Running modules in child processes and turning what they wrote into identified verdicts.
#include "Suite.h"

#include <fcntl.h>
#include <signal.h>
#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "Applets.h"
#include "DeviceEnvironment.h"
#include "DeviceHost.h"
#include "FsReserveService.h"
#include "FsScenario.h"
#include "Loader.h"
#include "Scenario.h"
#include "device/FileSystem2.h"
#include "device/PrivSet.h"
#include "screen/Screen.h"

#ifndef _WIN32
// Set when the stand-in is built with a sanitizer: called when a sanitizer is about to end the
// process after its report.
extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));
#endif

namespace pelk {
namespace fs = std::filesystem;

const char* VerdictName(Verdict v) {
  switch (v) {
    case Verdict::kPassed:
      return "passed";
    case Verdict::kFailed:
      return "failed";
    case Verdict::kSkipped:
      return "skipped";
    case Verdict::kPostProcess:
      return "post-process";
  }
  return "failed";
}

Verdict VerdictOf(const CaseResult& c) {
  switch (c.outcome) {
    case Outcome::kSuccess:
      return Verdict::kPassed;
    case Outcome::kFailed:
      return Verdict::kFailed;
    case Outcome::kUnsupported:
      return Verdict::kSkipped;
    case Outcome::kPostProcess:
      break;
  }
  std::string status;
  for (const auto& [name, value] : c.values) {
    if (name == "TEST_TEMP_STATUS") status = value;
    // The camera cases' status record: 1 passed, 2 failed, 5 unsupported.
    if (name == "TEST_CASE_STATUS") {
      status = value == "1"   ? "SUCCESS"
               : value == "2" ? "FAILED"
               : value == "5" ? "UNSUPPORTED"
                              : value;
    }
  }
  if (status == "SUCCESS") return Verdict::kPassed;
  if (status == "FAILED") return Verdict::kFailed;
  if (status == "UNSUPPORTED") return Verdict::kSkipped;
  return Verdict::kPostProcess;
}

namespace {

// ---- the wire between child and parent: one message a line, fields separated by tabs ----

std::string Escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::vector<std::string> SplitMessage(const std::string& line) {
  std::vector<std::string> f(1);
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '\t') {
      f.emplace_back();
    } else if (c == '\\' && i + 1 < line.size()) {
      char n = line[++i];
      f.back() += n == 't' ? '\t' : n == 'n' ? '\n' : n == 'r' ? '\r' : n;
    } else {
      f.back() += c;
    }
  }
  return f;
}

int g_wire = -1;  // the child's end of the pipe, or its wire file

void WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
#ifdef _WIN32
    int w = _write(fd, p, static_cast<unsigned>(std::min<size_t>(n, 1u << 30)));
#else
    ssize_t w = write(fd, p, n);
#endif
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
}

// Names the signal that ends the child on the wire; async-signal-safe (no allocation), so the
// crash handlers can call it.
void SendSignal(int sig) {
  char msg[16] = "SIGNAL\t";
  size_t n = 7;
  if (sig >= 10) msg[n++] = static_cast<char>('0' + sig / 10);
  msg[n++] = static_cast<char>('0' + sig % 10);
  msg[n++] = '\n';
  WriteAll(g_wire, msg, n);
}

// One wire message: its fields escaped and joined by tabs, ended by a newline.
std::string Line(std::initializer_list<std::string> fields) {
  std::string line;
  bool first = true;
  for (const std::string& f : fields) {
    if (!first) line += '\t';
    first = false;
    line += Escape(f);
  }
  return line + '\n';
}

void Send(std::initializer_list<std::string> fields) {
  const std::string line = Line(fields);
  WriteAll(g_wire, line.data(), line.size());
}

#ifdef _WIN32
// A structured exception nobody handled (an access violation in a module, say) ends the child at
// once with the exception's code as its exit code, which the parent reports as the crash; no
// error dialog and no debugger is started.
LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* info) {
  TerminateProcess(GetCurrentProcess(), info->ExceptionRecord->ExceptionCode);
  return EXCEPTION_EXECUTE_HANDLER;
}

// abort() (a failed assertion, an uncaught C++ exception) arrives as SIGABRT: named on the wire,
// then the runtime's own ending follows.
void OnAbortSignal(int sig) {
  SendSignal(sig);
  signal(sig, SIG_DFL);
  raise(sig);
}

void WatchCrashes() {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  SetUnhandledExceptionFilter(OnUnhandledException);
  signal(SIGABRT, OnAbortSignal);
}
#else
// Async-signal-safe: tells the parent which signal ended the child, then lets the signal (or the
// sanitizer's own handler) take its course.
struct sigaction g_previous[32];
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

void OnCrashSignal(int sig, siginfo_t* info, void* ctx) {
  SendSignal(sig);
  const struct sigaction& prev = g_previous[sig];
  if ((prev.sa_flags & SA_SIGINFO) && prev.sa_sigaction) {
    sigaction(sig, &prev, nullptr);
    prev.sa_sigaction(sig, info, ctx);
    return;
  }
  if (!(prev.sa_flags & SA_SIGINFO) && prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN) {
    sigaction(sig, &prev, nullptr);
    prev.sa_handler(sig);
    return;
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

void OnSanitizerDeath() {
  static const char msg[] = "SANITIZER\n";
  WriteAll(g_wire, msg, sizeof msg - 1);
}

void WatchCrashes() {
  for (int sig : kCrashSignals) {
    struct sigaction sa {};
    sa.sa_sigaction = OnCrashSignal;
    sa.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, &g_previous[sig]);
  }
  if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(OnSanitizerDeath);
}
#endif

const char* KindWord(LogRecord::Kind k) {
  static const char* const kWords[] = {"open",  "version", "case", "log",   "line",   "status",
                                       "value", "verdict", "end",  "retry", "cleanup"};
  return kWords[static_cast<int>(k)];
}

LogRecord::Kind KindOfWord(const std::string& w) {
  for (int i = 0; i <= static_cast<int>(LogRecord::Kind::kCleanup); ++i) {
    if (w == KindWord(static_cast<LogRecord::Kind>(i))) return static_cast<LogRecord::Kind>(i);
  }
  return LogRecord::Kind::kLog;
}

void ApplyScenarios(Host& host, const std::vector<Scenario>* scenarios) {
  if (!scenarios) return;
  ScenarioErrors errors;
  for (const Scenario& s : *scenarios) s.Apply(host, errors);
  for (const std::string& e : errors.list()) Send({"ERROR", "scenario error: " + e});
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
  for (const AppletEvent& e : host.applets().events()) {
    std::snprintf(buf, sizeof buf, "%9llu 0x%08X 0x%08X 0x%04X 0x%04X 0x%08llX",
                  static_cast<unsigned long long>(e.timeMs), e.sender, e.cls, e.evt, e.wp,
                  static_cast<unsigned long long>(e.dwp));
    out << buf;
    if (!e.args.empty()) out << " \"" << e.args << "\"";
    out << '\n';
  }
}

// Status lines of the frame applet that say something went wrong.
bool FailureStatus(const std::string& line) {
  static const char* const kSigns[] = {"Invalid Param", "failed", "Failed",
                                       "Error",         "Unable", "No module found"};
  for (const char* s : kSigns) {
    if (line.find(s) != std::string::npos) return true;
  }
  return false;
}

// The child: runs the module and reports everything on the wire.
[[noreturn]] void ChildRun(const RunJob& job) {
  WatchCrashes();
  {
    Host host(job.host);
    host.logs().onOpen = [](const ModuleLog& l, bool append) {
      Send({"OPEN", l.file, l.module, append ? "1" : "0"});
    };
    host.logs().onRecord = [](const ModuleLog& l, const LogRecord& r) {
      Send({"REC", l.file, KindWord(r.kind), std::to_string(r.timeMs), std::to_string(r.code),
            std::to_string(r.category), r.name, r.text, r.valueType, r.entry});
    };
    host.logs().onEntry = [](const ModuleLog& l, const std::string& e) {
      Send({"ENTRY", l.file, e});
    };
    for (const std::string& f : job.moduleFiles) {
      std::string err;
      host.loader().Add(f, &err);
    }
    ApplyScenarios(host, job.scenarios);
    if (!job.screensDir.empty()) StartScreenRecording(host, job.screensDir);
    const std::map<fs::path, uintmax_t> statusBefore = StatusFiles(job.host.outDir / "sandbox");
    ModuleRun r = RunModule(host, job.request);
    // The frame applet's fatal dialogs the tester answered, and the failures its status lines
    // reported: both are the run's errors.
    for (const TesterQuestion& q : GetTester(host).questions()) {
      if (q.title == "ZEP Fatal Error") Send({"FATAL", q.text});
    }
    for (const std::string& line : NewStatusLines(job.host.outDir / "sandbox", statusBefore)) {
      Send({"STATUS", line});
    }
    if (!job.screensDir.empty()) RecordScreen(host, "done");
    WriteEvents(host, job.label, job.host.outDir / "events.txt");
    Send({"END", std::to_string(host.loop().Now()), r.error, r.started ? "1" : "0"});
    if (!r.stalledLog.empty()) Send({"STALL", r.stalledLog, std::to_string(r.stalledOrdinal)});
    bool settled = true;
    for (const Block& b : FinishAndCollectLeaks(host, &settled)) {
      Send({"LEAK", b.module, b.file, std::to_string(b.line), std::to_string(b.size)});
    }
    if (!settled) {
      Send({"ERROR",
            "clean-up did not settle: work was still being posted after every applet "
            "closed (stopped after a bounded number of passes)"});
    }
    for (const std::string& f : host.ledger().faults()) Send({"FAULT", f});
    for (const std::string& f : host.UnfiredFaults()) Send({"UNFIRED", f});
    if (job.scenarios) {
      for (const Scenario& s : *job.scenarios) {
        for (const std::string& f : s.CheckCalls(host)) Send({"CALLS", f});
      }
    }
    if (!job.screensDir.empty()) {
      Send({"SCREENS", std::to_string(RecordedScreens(host).size())});
    }
    host.logs().onOpen = nullptr;
    host.logs().onRecord = nullptr;
    host.logs().onEntry = nullptr;
  }
  Send({"DONE"});
  _exit(0);
}

// The child for a device module: every component in the device host on one device, its cases
// written to the wire as a log per component (so the parent reads them like a module's log).
[[noreturn]] void ChildDeviceRun(const RunJob& job) {
  WatchCrashes();
  {
    // The device comes from a host, so the scenario's [fsreserve] section (geometry, settings,
    // switches, faults) scripts it; the host's faults that never fired are reported at the end.
    Host scenarioHost(job.host);
    ApplyScenarios(scenarioHost, job.scenarios);
    fsreserve::FsModel* hostModel = fsreserve::HostModel(scenarioHost);
    if (!hostModel) {
      Send({"ERROR", "the reservation file system is not attached to the host"});
      Send({"END", "0", "the reservation file system is not attached to the host", "0"});
      Send({"DONE"});
      _exit(0);
    }
    fsreserve::FsModel& model = *hostModel;
    fsreserve::FsReserveService service(model);
    devhost::DeviceEnvironment env;
    env.AddClass(KIVCLSID_FILESYSTEM2,
                 [&](void** out) { return service.CreateInstance(KIVCLSID_FILESYSTEM2, out); });
    env.AddClass(KIVCLSID_PRIVSET,
                 [&](void** out) { return service.CreateInstance(KIVCLSID_PRIVSET, out); });
    for (const auto& [path, file] : job.deviceInfo.installs) {
      if (model.Exists(path)) continue;  // the scenario's file wins over the shipped one
      std::ifstream in(file, std::ios::binary);
      std::ostringstream content;
      content << in.rdbuf();
      if (!in || !model.AddFile(path, content.str())) {
        Send({"ERROR", "cannot install " + file + " as " + path});
      }
    }
    uint64_t clock = 0;  // the device host has no clock: records are numbered in order
    auto rec = [&](const std::string& log, const char* kind, int code, const std::string& text,
                   const std::string& entry) {
      Send({"REC", log, kind, std::to_string(clock++), std::to_string(code), "0", "", text, "",
            entry});
    };
    {
      devhost::DeviceHost host(env);
      std::string error;
      if (!host.Load(job.deviceInfo.library, &error)) {
        Send({"END", "0", "the device module cannot be loaded: " + error, "0"});
      } else {
        for (const auto& [clsid, name] : job.deviceInfo.components) {
          const std::string log = name;
          int number = 0;
          Send({"OPEN", log, name, "0"});
          host.runner().SetBeforeCase([&, log, name](const std::string& text) {
            ++number;
            rec(log, "case", number, text, name);
            Send({"ENTRY", log, name});
          });
          devhost::ComponentRun run = host.Run(clsid);
          // The case records are written as each case starts; what it printed and its verdict
          // follow once the component is done.
          if (run.createResult != 0) {
            Send({"ERROR", name + ": the component cannot be created (result " +
                               std::to_string(run.createResult) + ")"});
          }
          for (const std::string& p : run.problems) Send({"ERROR", name + ": " + p});
          int index = 0;
          for (const devhost::CaseRun& c : run.cases) {
            ++index;
            int verdict = c.verdict();
            int code = verdict == TESTVERDICT_PASS            ? 1
                       : verdict == TESTVERDICT_NOT_SUPPORTED ? 5
                                                              : 2;
            std::string text;
            if (verdict < 0) {
              text = "reported " + std::to_string(c.verdicts.size()) + " verdicts";
            }
            Send({"DRESULT", log, std::to_string(index), std::to_string(code), text});
            for (const std::string& l : c.lines) Send({"DLINE", log, std::to_string(index), l});
          }
          Send({"CLEANUP", log});
        }
      }
      uint32_t left = host.ReleaseModule();
      if (left != 0) {
        Send({"FAULT", "the module object still has " + std::to_string(left) +
                           " references after the host's release"});
      }
    }
    Send({"END", std::to_string(clock), "", "1"});
    if (env.liveBlocks() != 0) {
      std::istringstream report(env.LeakReport());
      std::string line;
      while (std::getline(report, line)) Send({"ERROR", "leak: " + line});
    }
    if (env.badFrees() != 0) {
      Send({"FAULT", std::to_string(env.badFrees()) + " frees of blocks the environment never "
                                                      "gave (double free?)"});
    }
    if (env.extraRefs() != 0) {
      Send({"FAULT", "the environment still has " + std::to_string(env.extraRefs()) +
                         " references the module took"});
    }
    if (model.liveObjects() != 0) {
      Send({"FAULT", std::to_string(model.liveObjects()) + " file-system objects never released"});
    }
    for (const std::string& f : scenarioHost.UnfiredFaults()) Send({"UNFIRED", f});
  }
  Send({"DONE"});
  _exit(0);
}

struct ChildOutcome {
  std::vector<std::vector<std::string>> messages;
  int status = 0;  // the wait status (POSIX) or the exit code (Windows) of the child
};

// The wire's messages; a line cut off by a crash is dropped.
void ReadMessages(const std::string& data, ChildOutcome* out) {
  size_t start = 0;
  while (start < data.size()) {
    size_t end = data.find('\n', start);
    if (end == std::string::npos) break;
    out->messages.push_back(SplitMessage(data.substr(start, end - start)));
    start = end + 1;
  }
}

std::string Utf8(const fs::path& p) {
  const std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

fs::path PathOfUtf8(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

#ifdef _WIN32
// Windows has no fork: re-invokes this program in the child mode with the job in a file in dir
// and gathers the wire file the child leaves there, whatever becomes of the child.
ChildOutcome Spawn(const std::string& jobText, const fs::path& dir) {
  ChildOutcome out;
  static unsigned counter = 0;
  std::error_code ec;
  fs::create_directories(dir, ec);
  const std::string stem =
      ".pelksim-child-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
  const fs::path jobFile = dir / (stem + ".job");
  const fs::path wireFile = dir / (stem + ".wire");
  {
    std::ofstream f(jobFile, std::ios::binary | std::ios::trunc);
    f << jobText;
    f.flush();
    if (!f) {
      out.messages.push_back({"ERROR", "cannot write the child's job to " + Utf8(jobFile)});
      return out;
    }
  }
  std::wstring exe(32768, L'\0');
  exe.resize(GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size())));
  const std::string cmd = QuoteWindowsArgument(Utf8(fs::path(exe))) + " " + kChildOption + " " +
                          QuoteWindowsArgument(Utf8(jobFile)) + " " +
                          QuoteWindowsArgument(Utf8(wireFile));
  std::wstring wideCmd = PathOfUtf8(cmd).wstring();
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  std::fflush(stdout);
  std::fflush(stderr);
  if (!CreateProcessW(exe.c_str(), wideCmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                      &pi)) {
    out.messages.push_back(
        {"ERROR", "cannot start the child process (error " + std::to_string(GetLastError()) + ")"});
    fs::remove(jobFile, ec);
    return out;
  }
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  out.status = static_cast<int>(code);
  std::ostringstream data;
  {
    std::ifstream in(wireFile, std::ios::binary);
    data << in.rdbuf();
  }
  fs::remove(jobFile, ec);
  fs::remove(wireFile, ec);
  ReadMessages(data.str(), &out);
  return out;
}
#else
// Forks, runs body in the child with the wire on g_wire, and gathers every message.
template <class Body>
ChildOutcome Fork(Body body) {
  ChildOutcome out;
  int fds[2];
  if (pipe(fds) != 0) {
    out.messages.push_back({"ERROR", std::string("cannot create a pipe: ") + strerror(errno)});
    return out;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    out.messages.push_back({"ERROR", std::string("cannot fork: ") + strerror(errno)});
    return out;
  }
  if (pid == 0) {
    close(fds[0]);
    g_wire = fds[1];
    body();
    _exit(0);
  }
  close(fds[1]);
  std::string data;
  char buf[65536];
  while (true) {
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  while (waitpid(pid, &out.status, 0) < 0 && errno == EINTR) {
  }
  ReadMessages(data, &out);
  return out;
}
#endif

// The child that reads a module's registration.
[[noreturn]] void ChildRegistration(const Host::Options& opts,
                                    const std::vector<Scenario>* scenarios,
                                    const std::vector<std::string>& moduleFiles,
                                    const std::string& module) {
  {
    Host host(opts);
    for (const std::string& f : moduleFiles) {
      std::string err;
      host.loader().Add(f, &err);
    }
    ApplyScenarios(host, scenarios);
    Registration reg = ReadRegistration(host, module);
    Send({"REG", reg.framework ? "1" : "0", reg.frameworkName, std::to_string(reg.testClass),
          reg.listed ? "1" : "0", reg.error});
    for (const RegisteredEntry& e : reg.entries) {
      Send({"ENTRY", e.name, std::to_string(e.kind), e.hasRun ? "1" : "0"});
    }
    FinishAndCollectLeaks(host);
  }
  Send({"DONE"});
  _exit(0);
}

std::string Stem(const std::string& file) {
  size_t dot = file.rfind('.');
  return dot == std::string::npos ? file : file.substr(0, dot);
}

std::string Identity(const std::string& label, const std::string& log, const CaseResult& c) {
  std::string entry = !c.entry.empty() ? c.entry : !c.group.empty() ? c.group : Stem(log);
  return label + "." + entry + "." + std::to_string(c.number);
}

}  // namespace

ModuleReport RunIsolated(const RunJob& job) {
  ModuleReport rep;
  rep.label = job.label;
  rep.module = job.request.module;
#ifdef _WIN32
  ChildOutcome child = Spawn(EncodeChildJob(job, false), job.host.outDir);
#else
  ChildOutcome child = Fork([&] {
    if (job.device) ChildDeviceRun(job);
    ChildRun(job);
  });
#endif

  std::map<std::string, ModuleLog> logs;
  std::vector<std::string> logOrder;  // the logs in the order they were first opened
  auto logOf = [&](const std::string& file) -> ModuleLog& {
    auto it = logs.find(file);
    if (it == logs.end()) {
      logOrder.push_back(file);
      it = logs.emplace(file, ModuleLog{}).first;
      it->second.file = file;
    }
    return it->second;
  };
  std::set<std::string> entriesStarted;
  bool ended = false, done = false, opened = false;
  std::string stallLog, runError;
  int stallOrdinal = 0, signal = 0;
  bool sanitizer = false, initFailed = false, explained = false;
  for (const std::vector<std::string>& m : child.messages) {
    const std::string& t = m[0];
    if (t == "OPEN" && m.size() >= 4) {
      ModuleLog& l = logOf(m[1]);
      l.module = m[2];
      // A module ended with cleanup flag 0 goes on elsewhere (a restart, the user-mode frame):
      // what the reopened log says before its first case belongs to the case that was running.
      bool continued = false;
      if (!l.records.empty() && l.records.back().kind == LogRecord::Kind::kCleanup &&
          l.records.back().code == 0) {
        l.records.pop_back();
        continued = true;
      }
      // A log opened afresh (a second start) starts a new visit; the cases of the earlier one
      // stay in the report. A case the earlier visit left open ends there.
      if (m[3] != "1" && !l.records.empty() && !continued) {
        LogRecord close;
        close.kind = LogRecord::Kind::kCleanup;
        close.timeMs = l.records.back().timeMs;
        l.records.push_back(std::move(close));
      }
      opened = true;
    } else if (t == "REC" && m.size() >= 10) {
      LogRecord r;
      r.kind = KindOfWord(m[2]);
      r.timeMs = std::stoull(m[3]);
      r.code = std::stoi(m[4]);
      r.category = std::stoi(m[5]);
      r.name = m[6];
      r.text = m[7];
      r.valueType = m[8];
      r.entry = m[9];
      logOf(m[1]).records.push_back(std::move(r));
    } else if (t == "ENTRY" && m.size() >= 3) {
      entriesStarted.insert(m[2]);
    } else if ((t == "DRESULT" || t == "DLINE") && m.size() >= 4) {
      // A device case's verdict or printed line, placed at the end of that case's records.
      ModuleLog& l = logOf(m[1]);
      const int index = std::stoi(m[2]);
      int seen = 0;
      size_t at = l.records.size();
      for (size_t i = 0; i < l.records.size(); ++i) {
        if (l.records[i].kind != LogRecord::Kind::kCase) continue;
        if (++seen == index + 1) {
          at = i;
          break;
        }
      }
      LogRecord r;
      if (t == "DRESULT") {
        r.kind = LogRecord::Kind::kVerdict;
        r.code = std::stoi(m[3]);
        r.text = m.size() >= 5 ? m[4] : "";
      } else {
        r.kind = LogRecord::Kind::kLog;
        r.text = m[3];
      }
      r.timeMs = at > 0 ? l.records[at - 1].timeMs : 0;
      l.records.insert(l.records.begin() + static_cast<std::ptrdiff_t>(at), std::move(r));
    } else if (t == "CLEANUP" && m.size() >= 2) {
      LogRecord r;
      r.kind = LogRecord::Kind::kCleanup;
      ModuleLog& l = logOf(m[1]);
      r.timeMs = l.records.empty() ? 0 : l.records.back().timeMs;
      l.records.push_back(std::move(r));
    } else if (t == "END" && m.size() >= 4) {
      ended = true;
      rep.endMs = std::stoull(m[1]);
      runError = m[2];
    } else if (t == "STALL" && m.size() >= 3) {
      stallLog = m[1];
      stallOrdinal = std::stoi(m[2]);
    } else if (t == "LEAK" && m.size() >= 5) {
      Block b;
      b.module = m[1];
      b.file = m[2];
      b.line = std::stoi(m[3]);
      b.size = std::stoull(m[4]);
      rep.leaks.push_back(b);
    } else if (t == "FAULT" && m.size() >= 2) {
      rep.faults.push_back(m[1]);
    } else if (t == "FATAL" && m.size() >= 2) {
      rep.errors.push_back("fatal error dialog: " + m[1]);
      explained = true;
    } else if (t == "STATUS" && m.size() >= 2) {
      // The frame applet says "NAME StartTest failed" when the module's init answers no list.
      if (m[1].find("StartTest failed") != std::string::npos) {
        initFailed = true;
        rep.errors.push_back("init failed: \"" + m[1] + "\"");
      } else if (FailureStatus(m[1])) {
        rep.errors.push_back("status: \"" + m[1] + "\"");
        explained = true;
      }
    } else if (t == "UNFIRED" && m.size() >= 2) {
      rep.unfiredFaults.push_back(m[1]);
    } else if (t == "CALLS" && m.size() >= 2) {
      rep.unmetCalls.push_back(m[1]);
    } else if (t == "SCREENS" && m.size() >= 2) {
      rep.screens = std::stoi(m[1]);
    } else if (t == "ERROR" && m.size() >= 2) {
      rep.errors.push_back(m[1]);
    } else if (t == "SIGNAL" && m.size() >= 2) {
      signal = std::stoi(m[1]);
    } else if (t == "SANITIZER") {
      sanitizer = true;
    } else if (t == "DONE") {
      done = true;
    }
  }
  if (!runError.empty()) rep.errors.push_back(runError);

  // Every case of every log, the one the run stalled in failed.
  std::vector<std::pair<std::string, CaseResult>> all;
  size_t openPos = SIZE_MAX;
  uint64_t openAt = 0;
  for (const std::string& file : logOrder) {
    const ModuleLog& log = logs[file];
    std::vector<CaseResult> cases = log.Cases();
    if (file == stallLog && stallOrdinal > 0 && static_cast<size_t>(stallOrdinal) <= cases.size()) {
      CaseResult& c = cases[static_cast<size_t>(stallOrdinal) - 1];
      c.outcome = Outcome::kFailed;
      c.lines.push_back("stalled: the case waited for something that never came");
    }
    // A case still open when the log's records stop (no END or CLEANUP after it).
    bool open = false;
    for (const LogRecord& r : log.records) {
      if (r.kind == LogRecord::Kind::kCase) open = true;
      if (r.kind == LogRecord::Kind::kEnd || r.kind == LogRecord::Kind::kCleanup) open = false;
    }
    size_t base = all.size();
    for (CaseResult& c : cases) all.emplace_back(file, std::move(c));
    if (open && all.size() > base && (openPos == SIZE_MAX || all.back().second.endMs >= openAt)) {
      openAt = all.back().second.endMs;
      openPos = all.size() - 1;
    }
  }

  if (!done) {
    // The child died: a crash fails the case that was open.
    std::string how;
#ifdef _WIN32
    if (signal) {
      how = "signal " + std::to_string(signal);
    } else {
      how = WindowsExitText(static_cast<uint32_t>(child.status));
    }
#else
    if (WIFSIGNALED(child.status)) {
      how = "signal " + std::to_string(WTERMSIG(child.status));
    } else if (signal) {
      how = "signal " + std::to_string(signal);
    } else if (sanitizer) {
      how = "sanitizer report";
    } else if (WIFEXITED(child.status)) {
      how = "exit status " + std::to_string(WEXITSTATUS(child.status));
    } else {
      how = "ended abnormally";
    }
#endif
    if (signal && sanitizer) how += " (sanitizer report)";
    std::string where;
    if (ended) where = " after the run, while it was being closed";
    if (!ended && openPos < all.size()) {
      where = " in " + Identity(job.label, all[openPos].first, all[openPos].second);
      all[openPos].second.outcome = Outcome::kFailed;
      all[openPos].second.lines.push_back("crashed: " + how);
    } else if (!ended) {
      where = " outside any case";
    }
    rep.errors.push_back("crashed: " + how + where);
  }

  // Identities, unique within the run: a repeated identity gets "~2", "~3", ...
  std::map<std::string, int> seen;
  int caseCount = 0;
  for (auto& [file, c] : all) {
    ++caseCount;
    std::string id = Identity(job.label, file, c);
    int n = ++seen[id];
    if (n > 1) id += "~" + std::to_string(n);
    if (!job.filter.empty() && !job.filter.Matches(id)) {
      ++rep.filteredOut;
      continue;
    }
    ReportedCase rc;
    rc.id = id;
    rc.log = file;
    rc.c = std::move(c);
    rc.verdict = VerdictOf(rc.c);
    rep.cases.push_back(std::move(rc));
  }

  if (done || ended) {
    if (runError.empty() && ended) {
      if (!opened && caseCount == 0) {
        rep.errors.push_back("no case: the module opened no log and wrote no case");
      } else if (caseCount == 0 && entriesStarted.empty() && job.framework) {
        if (!initFailed && !explained) {
          rep.errors.push_back(
              "no entry ran: the module's log was opened but no entry of its "
              "test list started");
        }
      } else if (caseCount == 0) {
        rep.errors.push_back("no case: the module ran but wrote no case");
      } else if (job.checkEntries) {
        std::vector<std::string> missing;
        for (const std::string& e : job.expectedEntries) {
          if (!entriesStarted.count(e)) missing.push_back(e);
        }
        if (!missing.empty()) {
          std::string list;
          for (const std::string& e : missing) list += (list.empty() ? "" : ", ") + e;
          rep.errors.push_back(
              "ended early: " + std::to_string(job.expectedEntries.size() - missing.size()) +
              " of " + std::to_string(job.expectedEntries.size()) +
              " entries ran; never started: " + list);
        }
      }
    }
    if (!rep.leaks.empty()) {
      size_t bytes = 0;
      for (const Block& b : rep.leaks) bytes += b.size;
      rep.errors.push_back("leak: " + std::to_string(rep.leaks.size()) + " blocks (" +
                           std::to_string(bytes) + " bytes) left allocated");
    }
    for (const std::string& f : rep.faults) rep.errors.push_back("ledger fault: " + f);
  }
  return rep;
}

Registration ReadRegistrationIsolated(const Host::Options& opts,
                                      const std::vector<Scenario>* scenarios,
                                      const std::vector<std::string>& moduleFiles,
                                      const std::string& module) {
#ifdef _WIN32
  RunJob job;
  job.host = opts;
  job.scenarios = scenarios;
  job.moduleFiles = moduleFiles;
  job.request.module = module;
  ChildOutcome child = Spawn(EncodeChildJob(job, true), opts.outDir);
#else
  ChildOutcome child = Fork([&] { ChildRegistration(opts, scenarios, moduleFiles, module); });
#endif
  Registration reg;
  bool done = false;
  for (const std::vector<std::string>& m : child.messages) {
    if (m[0] == "REG" && m.size() >= 6) {
      reg.framework = m[1] == "1";
      reg.frameworkName = m[2];
      reg.testClass = static_cast<KivClsId>(std::stoul(m[3]));
      reg.listed = m[4] == "1";
      reg.error = m[5];
    } else if (m[0] == "ENTRY" && m.size() >= 4) {
      reg.entries.push_back(RegisteredEntry{m[1], std::stoi(m[2]), m[3] == "1"});
    } else if (m[0] == "DONE") {
      done = true;
    }
  }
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
    } else if (kind == "install" && a.rfind("fs:/", 0) == 0 && !b.empty()) {
      // The file comes from the module's own folder only.
      fs::path rel(b);
      if (rel.is_absolute() || b.find("..") != std::string::npos) {
        *error = where + "install takes a file of the module's folder";
        return false;
      }
      out->installs.emplace_back(a, (folder / rel).string());
    } else {
      *error = where + "expected 'component 0xID NAME' or 'install fs:/PATH FILE'";
      return false;
    }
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

std::string EncodeChildJob(const RunJob& job, bool registration) {
  const Host::Options& o = job.host;
  const DeviceConfig& d = o.device;
  const RunRequest& r = job.request;
  std::string text = Line({"MODE", registration ? "registration" : "run"});
  text += Line({"MODULEDIR", Utf8(o.moduleDir)});
  text += Line({"OUTDIR", Utf8(o.outDir)});
  text += Line({"DEVICE", std::to_string(d.screenWidth), std::to_string(d.screenHeight),
                std::to_string(d.colorDepth), std::to_string(d.encoding), std::to_string(d.ram),
                std::to_string(d.platformVersion)});
  text += Line({"SEED", std::to_string(o.seed)});
  text += Line({"CALLLOGS", o.writeCallLogs ? "1" : "0"});
  text += Line({"REQUEST", r.module, std::to_string(r.applet), r.args, r.hasArgs ? "1" : "0",
                std::to_string(r.maxPasses), std::to_string(r.virtualLimitMs)});
  text += Line({"LABEL", job.label});
  if (job.scenarios) {
    text += Line({"SCENARIOS"});
    for (const Scenario& s : *job.scenarios) text += Line({"SCENARIO", s.file()});
  }
  for (const std::string& f : job.moduleFiles) text += Line({"MODULEFILE", f});
  if (!job.screensDir.empty()) text += Line({"SCREENS", job.screensDir});
  if (job.device) {
    text += Line({"DEVICEMODULE", job.deviceInfo.library});
    for (const auto& [id, name] : job.deviceInfo.components) {
      text += Line({"COMPONENT", std::to_string(id), name});
    }
    for (const auto& [path, file] : job.deviceInfo.installs) {
      text += Line({"INSTALL", path, file});
    }
  }
  return text;
}

bool DecodeChildJob(const std::string& text, RunJob* job, bool* registration,
                    std::vector<std::string>* scenarioFiles, bool* hasScenarios,
                    std::string* error) {
  *registration = false;
  *hasScenarios = false;
  bool sawMode = false;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    const std::vector<std::string> f = SplitMessage(line);
    const std::string& key = f[0];
    auto fail = [&](const std::string& why) {
      *error = "job line " + std::to_string(number) + " (" + key + "): " + why;
      return false;
    };
    // Numbers are whole decimal numbers within the field's range.
    auto num = [&](size_t i, uint64_t max, uint64_t* out) {
      const std::string& t = f[i];
      if (t.empty() || t.size() > 20 || t.find_first_not_of("0123456789") != std::string::npos) {
        return false;
      }
      errno = 0;
      unsigned long long v = std::strtoull(t.c_str(), nullptr, 10);
      if (errno == ERANGE || v > max) return false;
      *out = v;
      return true;
    };
    auto want = [&](size_t n) { return f.size() == n; };
    uint64_t v[6] = {};
    if (key == "MODE" && want(2) && (f[1] == "run" || f[1] == "registration")) {
      *registration = f[1] == "registration";
      sawMode = true;
    } else if (key == "MODULEDIR" && want(2)) {
      job->host.moduleDir = PathOfUtf8(f[1]);
    } else if (key == "OUTDIR" && want(2)) {
      job->host.outDir = PathOfUtf8(f[1]);
    } else if (key == "DEVICE" && want(7)) {
      for (size_t i = 0; i < 6; ++i) {
        if (!num(i + 1, i < 4 ? 0xFFFFu : 0xFFFFFFFFu, &v[i])) return fail("bad number");
      }
      DeviceConfig& d = job->host.device;
      d.screenWidth = static_cast<uint16_t>(v[0]);
      d.screenHeight = static_cast<uint16_t>(v[1]);
      d.colorDepth = static_cast<uint16_t>(v[2]);
      d.encoding = static_cast<uint16_t>(v[3]);
      d.ram = static_cast<uint32_t>(v[4]);
      d.platformVersion = static_cast<uint32_t>(v[5]);
    } else if (key == "SEED" && want(2)) {
      if (!num(1, UINT64_MAX, &job->host.seed)) return fail("bad number");
    } else if (key == "CALLLOGS" && want(2)) {
      job->host.writeCallLogs = f[1] == "1";
    } else if (key == "REQUEST" && want(7)) {
      if (!num(2, 0xFFFFFFFFu, &v[0]) || !num(5, UINT64_MAX, &v[1]) || !num(6, UINT64_MAX, &v[2])) {
        return fail("bad number");
      }
      RunRequest& r = job->request;
      r.module = f[1];
      r.applet = static_cast<KivClsId>(v[0]);
      r.args = f[3];
      r.hasArgs = f[4] == "1";
      r.maxPasses = v[1];
      r.virtualLimitMs = v[2];
    } else if (key == "LABEL" && want(2)) {
      job->label = f[1];
    } else if (key == "SCENARIOS" && want(1)) {
      *hasScenarios = true;
    } else if (key == "SCENARIO" && want(2)) {
      scenarioFiles->push_back(f[1]);
    } else if (key == "MODULEFILE" && want(2)) {
      job->moduleFiles.push_back(f[1]);
    } else if (key == "SCREENS" && want(2)) {
      job->screensDir = f[1];
    } else if (key == "DEVICEMODULE" && want(2)) {
      job->device = true;
      job->deviceInfo.library = f[1];
    } else if (key == "COMPONENT" && want(3)) {
      if (!num(1, 0xFFFFFFFFu, &v[0])) return fail("bad number");
      job->deviceInfo.components.emplace_back(static_cast<uint32_t>(v[0]), f[2]);
    } else if (key == "INSTALL" && want(3)) {
      job->deviceInfo.installs.emplace_back(f[1], f[2]);
    } else {
      return fail("unknown key or wrong number of fields");
    }
  }
  if (!sawMode) {
    *error = "the job names no MODE";
    return false;
  }
  return true;
}

void RunChildIfAsked(int argc, char** argv, const ServiceList& services) {
  fs::path jobFile, wireFile;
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
  g_wire =
      _wopen(wireFile.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
  if (argc != 4 || std::strcmp(argv[1], kChildOption) != 0) return;
  jobFile = argv[2];
  wireFile = argv[3];
  g_wire = open(wireFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
#endif
  if (g_wire < 0) {
    std::fprintf(stderr, "pelksim: the child cannot write its wire file\n");
    std::fflush(stderr);
    _exit(2);
  }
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
    Send({"ERROR", "the child cannot read its job: " + error});
    _exit(2);
  }
  job.host.services = services;
  // The parent has read these scenarios already: what they hold is known to be usable.
  std::vector<Scenario> loaded(scenarioFiles.size());
  ScenarioErrors errors;
  for (size_t i = 0; i < scenarioFiles.size(); ++i) loaded[i].Load(scenarioFiles[i], errors);
  for (const std::string& e : errors.list()) Send({"ERROR", "scenario error: " + e});
  if (hasScenarios) job.scenarios = &loaded;
  if (registration) {
    ChildRegistration(job.host, job.scenarios, job.moduleFiles, job.request.module);
  }
  if (job.device) ChildDeviceRun(job);
  ChildRun(job);
}

std::string WindowsExitText(uint32_t code) {
  // Exception codes carry a severity in their top bits (0xC...: error, 0x8...: warning); exit
  // codes below that are a program's own.
  if (code < 0x80000000u) return "exit status " + std::to_string(code);
  static const struct {
    uint32_t code;
    const char* name;
  } kNames[] = {
      {0x80000002u, "misaligned data"},
      {0x80000003u, "breakpoint"},
      {0xC0000005u, "access violation"},
      {0xC0000006u, "in-page error"},
      {0xC000001Du, "illegal instruction"},
      {0xC000008Cu, "array bounds exceeded"},
      {0xC000008Eu, "floating-point division by zero"},
      {0xC0000090u, "floating-point invalid operation"},
      {0xC0000094u, "integer division by zero"},
      {0xC0000095u, "integer overflow"},
      {0xC0000096u, "privileged instruction"},
      {0xC00000FDu, "stack overflow"},
      {0xC0000374u, "heap corruption"},
      {0xC0000409u, "stack buffer overrun"},
  };
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(code));
  std::string text = std::string("exception ") + hex;
  for (const auto& n : kNames) {
    if (n.code == code) text += std::string(" (") + n.name + ")";
  }
  return text;
}

std::string QuoteWindowsArgument(const std::string& arg) {
  // Backslashes are literal unless a quote follows them: then each is doubled, and the quote
  // escaped; the closing quote counts as one, so trailing backslashes are doubled too.
  std::string out = "\"";
  size_t slashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    if (c == '"') {
      out.append(slashes * 2 + 1, '\\');
    } else {
      out.append(slashes, '\\');
    }
    out += c;
    slashes = 0;
  }
  out.append(slashes * 2, '\\');
  return out + '"';
}

}  // namespace pelk
