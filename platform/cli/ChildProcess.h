// The child process a module runs in, per platform: a fork on POSIX, this program started again
// in its child mode on Windows (which has no fork). The child writes wire messages to its end (a
// pipe or a file); the crash handlers name the signal or exception that ends it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Wire.h"

namespace pelk {

// ---- in the child ----

// The child's end of the wire (a pipe or its wire file); -1 before it has one.
void SetWire(int fd);
// Writes one message to the wire (nothing when there is no wire).
void Send(const wire::Message& m);
// Installs the crash handlers: a crash signal is named on the wire, then takes its course.
void WatchCrashes();
// Ends the child: under the leak sanitizer its leak check runs first (a leak found is named on
// the wire as a sanitizer report), then the process ends at once with code.
[[noreturn]] void EndChild(int code);

// ---- in the parent ----

struct ChildOutcome {
  std::vector<wire::Message> messages;
  int status = 0;         // the wait status (POSIX) or the exit code (Windows) of the child
  int dropped = 0;        // wire lines that could not be read (a line cut off by a crash, say)
  bool timedOut = false;  // the child was ended at its real-time limit
};

#ifdef _WIN32
// Starts this program in its child mode with the job in a file in dir and gathers the wire file
// the child leaves there, whatever becomes of the child.
// limitSeconds: the child is ended when it runs longer (0: no limit).
ChildOutcome Spawn(const std::string& jobText, const std::filesystem::path& dir,
                   unsigned limitSeconds);
#else
// Forks, runs body in the child with the wire on a pipe, and gathers every message; the child is
// killed when it runs longer than limitSeconds of real time (0: no limit).
ChildOutcome Fork(const std::function<void()>& body, unsigned limitSeconds);
// Forks count children, at most parallel of them running at a time (child i runs body(i), with
// the wire on a pipe as in Fork), and hands each child's outcome to ended(i, outcome) as soon as
// it has ended, in the order they end. Child i is killed when it runs longer than limitOf(i)
// seconds of real time (0: no limit). The parent's side is one thread: children are only ever
// forked from it.
void ForkEach(size_t count, unsigned parallel, const std::function<void(size_t)>& body,
              const std::function<unsigned(size_t)>& limitOf,
              const std::function<void(size_t, ChildOutcome)>& ended);
#endif

// How a child that did not finish ended, in the words of a crash report: "signal 11", "exit
// status 3", "sanitizer report", "exception 0xC0000005 (access violation)", "real-time limit of
// 600 s reached". signal and sanitizer: what its crash handlers sent on the wire.
std::string HowChildEnded(const ChildOutcome& child, unsigned limitSeconds, int signal,
                          bool sanitizer);

// How a Windows child process ended, in the words of a crash report: an exception code
// ("exception 0xC0000005 (access violation)") or "exit status N".
std::string WindowsExitText(uint32_t code);
// One argument of a Windows command line, quoted so the child's command-line parser reads it
// back unchanged.
std::string QuoteWindowsArgument(const std::string& arg);

// Paths as UTF-8 text and back (the job file and the wire carry paths as UTF-8).
std::string Utf8(const std::filesystem::path& p);
std::filesystem::path PathOfUtf8(const std::string& s);

}  // namespace pelk
