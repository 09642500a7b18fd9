// The wire between a child run and the parent: one message a line, its kind's tag first, then
// its fields, separated by tabs (tabs, newlines and backslashes in a field are escaped). Every
// message kind is a struct below and one alternative of Message: that list is the only place a
// kind is named, and encoding and decoding are written once for all of them.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

namespace pelk::wire {

// ---- what a run sends ----

// A log was opened (append: it was reopened to go on).
struct Open {
  static constexpr const char* kTag = "OPEN";
  std::string file, module;
  bool append = false;
  auto Fields() { return std::tie(file, module, append); }
};
// One record of a log, as the log component wrote it (kind: the record kind's word).
struct Record {
  static constexpr const char* kTag = "REC";
  std::string file, kind;
  uint64_t timeMs = 0;
  int64_t code = 0, category = 0;
  std::string name, text, valueType, entry;
  auto Fields() {
    return std::tie(file, kind, timeMs, code, category, name, text, valueType, entry);
  }
};
// An entry of the module's test list started, writing to the log.
struct Entry {
  static constexpr const char* kTag = "ENTRY";
  std::string file, entry;
  auto Fields() { return std::tie(file, entry); }
};
// A device case's verdict (code: 1 passed, 2 failed, 5 not supported) and a line it printed;
// index: the case's 1-based position in its component's log.
struct DeviceResult {
  static constexpr const char* kTag = "DRESULT";
  std::string file;
  int64_t index = 0, code = 0;
  std::string text;
  auto Fields() { return std::tie(file, index, code, text); }
};
struct DeviceLine {
  static constexpr const char* kTag = "DLINE";
  std::string file;
  int64_t index = 0;
  std::string text;
  auto Fields() { return std::tie(file, index, text); }
};
// A device component ended: its log is closed.
struct Cleanup {
  static constexpr const char* kTag = "CLEANUP";
  std::string file;
  auto Fields() { return std::tie(file); }
};
// The run ended (error: why it ended wrong, "" when it ended well).
struct End {
  static constexpr const char* kTag = "END";
  uint64_t timeMs = 0;
  std::string error;
  bool started = false;
  auto Fields() { return std::tie(timeMs, error, started); }
};
// The scripted input that made the run's applet close itself (the tester ended the run): "key
// CLR at 100 ms".
struct Closed {
  static constexpr const char* kTag = "CLOSED";
  std::string by;
  auto Fields() { return std::tie(by); }
};
// The case the run stalled in: its log and its 1-based position among that log's cases.
struct Stall {
  static constexpr const char* kTag = "STALL";
  std::string file;
  int64_t ordinal = 0;
  auto Fields() { return std::tie(file, ordinal); }
};
// A block a module left allocated.
struct Leak {
  static constexpr const char* kTag = "LEAK";
  std::string module, file;
  int64_t line = 0;
  uint64_t size = 0;
  auto Fields() { return std::tie(module, file, line, size); }
};
// A fault of the ledger (a free of a block it never gave, say).
struct Fault {
  static constexpr const char* kTag = "FAULT";
  std::string text;
  auto Fields() { return std::tie(text); }
};
// The frame applet's fatal dialog, as the tester answered it.
struct Fatal {
  static constexpr const char* kTag = "FATAL";
  std::string text;
  auto Fields() { return std::tie(text); }
};
// A line the frame applet added to its status file during the run.
struct Status {
  static constexpr const char* kTag = "STATUS";
  std::string text;
  auto Fields() { return std::tie(text); }
};
// A scripted fault of a fake that never fired.
struct Unfired {
  static constexpr const char* kTag = "UNFIRED";
  std::string text;
  auto Fields() { return std::tie(text); }
};
// A call expectation the fakes' call logs did not meet.
struct Calls {
  static constexpr const char* kTag = "CALLS";
  std::string text;
  auto Fields() { return std::tie(text); }
};
// How many screens were saved.
struct Screens {
  static constexpr const char* kTag = "SCREENS";
  int64_t count = 0;
  auto Fields() { return std::tie(count); }
};
// An error of the run as it is reported.
struct Error {
  static constexpr const char* kTag = "ERROR";
  std::string text;
  auto Fields() { return std::tie(text); }
};
// The signal that is ending the child (sent from its crash handler).
struct Signal {
  static constexpr const char* kTag = "SIGNAL";
  int64_t number = 0;
  auto Fields() { return std::tie(number); }
};
// A sanitizer is ending the child after its report.
struct Sanitizer {
  static constexpr const char* kTag = "SANITIZER";
  auto Fields() { return std::tie(); }
};
// What a module registers (the registration child).
struct Reg {
  static constexpr const char* kTag = "REG";
  bool framework = false;
  std::string frameworkName;
  uint64_t testClass = 0;
  bool listed = false;
  std::string error;
  auto Fields() { return std::tie(framework, frameworkName, testClass, listed, error); }
};
struct RegEntry {
  static constexpr const char* kTag = "REGENTRY";
  std::string name;
  int64_t kind = 0;
  bool hasRun = false;
  auto Fields() { return std::tie(name, kind, hasRun); }
};
// The child finished everything it had to send.
struct Done {
  static constexpr const char* kTag = "DONE";
  auto Fields() { return std::tie(); }
};

using Message = std::variant<Open, Record, Entry, DeviceResult, DeviceLine, Cleanup, End, Closed,
                             Stall, Leak, Fault, Fatal, Status, Unfired, Calls, Screens, Error,
                             Signal, Sanitizer, Reg, RegEntry, Done>;

// One message as a line, ended by a newline.
std::string Encode(const Message& m);
// One line (without its newline); false for an unknown tag, a wrong number of fields or a field
// that is not of its type.
bool Decode(const std::string& line, Message* out);
// Every complete line of data; a line cut off by a crash (no newline) and a line that does not
// decode are dropped (*dropped counts them, when given).
std::vector<Message> DecodeAll(const std::string& data, int* dropped = nullptr);

// The field escapes, shared with the child's job file.
std::string Escape(const std::string& s);
std::vector<std::string> SplitFields(const std::string& line);
std::string JoinFields(const std::vector<std::string>& fields);  // escaped, tab-joined, newline

}  // namespace pelk::wire
