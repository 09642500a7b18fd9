// The child process per platform and its crash handlers.
#include "ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#ifndef _WIN32
// Set when the stand-in is built with a sanitizer: called when a sanitizer is about to end the
// process after its report.
extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));
// Set when the stand-in is built with the leak sanitizer: a leak check that does not end the
// process (non-zero when it found leaks).
extern "C" int __lsan_do_recoverable_leak_check() __attribute__((weak));
#endif

namespace pelk {
namespace fs = std::filesystem;

namespace {

int g_wire = -1;  // the child's end of the pipe, or its wire file

void WriteAll(int fd, const char* p, size_t n) {
  if (fd < 0) return;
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
  char msg[32];
  size_t n = 0;
  for (const char* t = wire::Signal::kTag; *t; ++t) msg[n++] = *t;
  msg[n++] = '\t';
  if (sig >= 10) msg[n++] = static_cast<char>('0' + sig / 10 % 10);
  msg[n++] = static_cast<char>('0' + sig % 10);
  msg[n++] = '\n';
  WriteAll(g_wire, msg, n);
}

void SendSanitizer() {
  char msg[32];
  size_t n = 0;
  for (const char* t = wire::Sanitizer::kTag; *t; ++t) msg[n++] = *t;
  msg[n++] = '\n';
  WriteAll(g_wire, msg, n);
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
#else
struct sigaction g_previous[32];
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Async-signal-safe: tells the parent which signal ended the child, then lets the signal (or the
// sanitizer's own handler) take its course.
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
#endif

}  // namespace

void SetWire(int fd) { g_wire = fd; }

void Send(const wire::Message& m) {
  const std::string line = wire::Encode(m);
  WriteAll(g_wire, line.data(), line.size());
}

void WatchCrashes() {
#ifdef _WIN32
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  SetUnhandledExceptionFilter(OnUnhandledException);
  signal(SIGABRT, OnAbortSignal);
#else
  for (int sig : kCrashSignals) {
    struct sigaction sa {};
    sa.sa_sigaction = OnCrashSignal;
    sa.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, &g_previous[sig]);
  }
  if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(SendSanitizer);
#endif
}

void EndChild(int code) {
#ifndef _WIN32
  // _exit skips the leak sanitizer's own check at exit: run it here, so a child's leak is
  // reported like any other sanitizer finding.
  if (__lsan_do_recoverable_leak_check && __lsan_do_recoverable_leak_check() != 0) {
    Send(wire::Error{"sanitizer report: memory leaked in the child (the report is on stderr)"});
  }
#endif
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(code);
}

std::string Utf8(const fs::path& p) {
  const std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

fs::path PathOfUtf8(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

#ifdef _WIN32
ChildOutcome Spawn(const std::string& jobText, const fs::path& dir, unsigned limitSeconds) {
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
      out.messages.push_back(wire::Error{"cannot write the child's job to " + Utf8(jobFile)});
      return out;
    }
  }
  std::wstring exe(32768, L'\0');
  exe.resize(GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size())));
  const std::string cmd = QuoteWindowsArgument(Utf8(fs::path(exe))) + " " + "--pelksim-child" +
                          " " + QuoteWindowsArgument(Utf8(jobFile)) + " " +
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
    out.messages.push_back(wire::Error{"cannot start the child process (error " +
                                       std::to_string(GetLastError()) + ")"});
    fs::remove(jobFile, ec);
    return out;
  }
  const DWORD wait = limitSeconds ? static_cast<DWORD>(limitSeconds) * 1000u : INFINITE;
  if (WaitForSingleObject(pi.hProcess, wait) == WAIT_TIMEOUT) {
    out.timedOut = true;
    TerminateProcess(pi.hProcess, 1);
    WaitForSingleObject(pi.hProcess, INFINITE);
  }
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
  out.messages = wire::DecodeAll(data.str(), &out.dropped);
  return out;
}
#else
ChildOutcome Fork(const std::function<void()>& body, unsigned limitSeconds) {
  ChildOutcome out;
  ForkEach(
      1, 1, [&](size_t) { body(); }, [&](size_t) { return limitSeconds; },
      [&](size_t, ChildOutcome o) { out = std::move(o); });
  return out;
}

void ForkEach(size_t count, unsigned parallel, const std::function<void(size_t)>& body,
              const std::function<unsigned(size_t)>& limitOf,
              const std::function<void(size_t, ChildOutcome)>& ended) {
  using Clock = std::chrono::steady_clock;
  struct Running {
    size_t index;
    pid_t pid;
    int fd;  // the parent's end of the child's pipe
    bool limited;
    Clock::time_point deadline;
    std::string data;
  };
  std::vector<Running> running;
  if (parallel == 0) parallel = 1;
  // Forks child i; a child that cannot be started ends at once with the reason on its wire.
  auto start = [&](size_t i) {
    ChildOutcome failed;
    int fds[2];
    if (pipe(fds) != 0) {
      failed.messages.push_back(
          wire::Error{std::string("cannot create a pipe: ") + strerror(errno)});
      ended(i, std::move(failed));
      return;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid < 0) {
      close(fds[0]);
      close(fds[1]);
      failed.messages.push_back(wire::Error{std::string("cannot fork: ") + strerror(errno)});
      ended(i, std::move(failed));
      return;
    }
    if (pid == 0) {
      // The other children's pipes are the parent's business: a child holding one open would
      // not change their end, but it has no use for them.
      for (const Running& r : running) close(r.fd);
      close(fds[0]);
      SetWire(fds[1]);
      body(i);
      EndChild(0);
    }
    close(fds[1]);
    const unsigned limit = limitOf(i);
    running.push_back(
        Running{i, pid, fds[0], limit != 0, Clock::now() + std::chrono::seconds(limit), {}});
  };
  // The child at k has closed its wire or was killed: reaped and handed over.
  auto finish = [&](size_t k, bool timedOut) {
    Running r = std::move(running[k]);
    running.erase(running.begin() + static_cast<std::ptrdiff_t>(k));
    ChildOutcome out;
    out.timedOut = timedOut;
    if (timedOut) kill(r.pid, SIGKILL);
    close(r.fd);
    while (waitpid(r.pid, &out.status, 0) < 0 && errno == EINTR) {
    }
    out.messages = wire::DecodeAll(r.data, &out.dropped);
    ended(r.index, std::move(out));
  };
  size_t next = 0;
  std::vector<struct pollfd> polled;
  char buf[65536];
  while (next < count || !running.empty()) {
    while (next < count && running.size() < parallel) start(next++);
    if (running.empty()) continue;
    // Waits for any wire at most until the nearest deadline.
    int timeoutMs = -1;
    const Clock::time_point now = Clock::now();
    for (const Running& r : running) {
      if (!r.limited) continue;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(r.deadline - now).count();
      const int ms = left > 0 ? static_cast<int>(std::min<long long>(left, 1 << 30)) : 0;
      if (timeoutMs < 0 || ms < timeoutMs) timeoutMs = ms;
    }
    polled.clear();
    for (const Running& r : running) polled.push_back(pollfd{r.fd, POLLIN, 0});
    const int ready = poll(polled.data(), polled.size(), timeoutMs);
    if (ready < 0) {
      if (errno == EINTR) continue;
      // poll itself failed: the wires are read one by one, each read waiting for its child.
      for (struct pollfd& p : polled) p.revents = POLLIN;
    }
    const Clock::time_point after = Clock::now();
    // From the back, so finishing one does not move the ones still to be looked at.
    for (size_t k = polled.size(); k-- > 0;) {
      Running& r = running[k];
      if (ready != 0 && polled[k].revents != 0) {
        const ssize_t n = read(r.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n > 0) {
          r.data.append(buf, static_cast<size_t>(n));
          continue;
        }
        finish(k, false);
      } else if (r.limited && after >= r.deadline) {
        finish(k, true);
      }
    }
  }
}
#endif

std::string HowChildEnded(const ChildOutcome& child, unsigned limitSeconds, int signal,
                          bool sanitizer) {
  if (child.timedOut) {
    return "real-time limit of " + std::to_string(limitSeconds) +
           " s reached (the child was ended)";
  }
  const int status = child.status;
  std::string how;
#ifdef _WIN32
  how =
      signal ? "signal " + std::to_string(signal) : WindowsExitText(static_cast<uint32_t>(status));
#else
  if (WIFSIGNALED(status)) {
    how = "signal " + std::to_string(WTERMSIG(status));
  } else if (signal) {
    how = "signal " + std::to_string(signal);
  } else if (sanitizer) {
    how = "sanitizer report";
  } else if (WIFEXITED(status)) {
    how = "exit status " + std::to_string(WEXITSTATUS(status));
  } else {
    how = "ended abnormally";
  }
#endif
  if (signal && sanitizer) how += " (sanitizer report)";
  return how;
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
