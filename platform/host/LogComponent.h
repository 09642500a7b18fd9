// The suite's log component IZEPLOG (class 0x010138B9) and the store behind it.
//
// Every log opened through IZEPLOG_Open is kept as structured records (for tests) and written
// as a readable text file OUT/logs/FILE (FILE as the module passed it, e.g. "zepnetmgr.zep"),
// one record a line, appended and flushed as it goes so a crash loses nothing already written:
//
//   [  12345] OPEN module=NetMgr session=1 mode=0 filter=0 append=0
//   [  12345] VERSION 1.2.3
//   [  12400] CASE 3 group="DNS" title="Lookup known host"
//   [  12400] LOG text
//   [  12401] LINE level=2 cat=-1 text           (Printf/PrintfEx/PrintfLevel/PrintfCat/LogLevel)
//   [  12401] STATUS 6 text                      (LogStatus)
//   [  12402] VALUE name=TEST_TEMP_STATUS int 1  (WriteInt/WriteString/WriteBoolean)
//   [  12403] VERDICT 2 FAILED detail=1 text     (EndTest)
//   [  12403] END
//   [  12500] RETRY
//   [  12600] CLEANUP 0
//
// (the time is the virtual clock in milliseconds). A case runs from its CASE record to the next
// CASE, END or CLEANUP.
//
// The outcome of a case is its last verdict: EndTest's code, PrintfCat's level and LogStatus's
// code are verdict codes (1 SUCCESS, 2 FAILED, 5 UNSUPPORTED, 6 POST_PROCESS, any other FAILED).
// A case that wrote no verdict takes the level of its last levelled line (LogLevel, PrintfEx,
// PrintfLevel: 2 FAILED, anything else SUCCESS); with none it is SUCCESS. A RETRY record clears
// what the retried case said so far.
//
// The viewer (IZEPLOG_HandleEvent with event 0x7005) shows a menu titled "Results" with one item
// "TITLE: OUTCOME" per case of every log; it takes the keys until CLR closes it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Kiv.h"

namespace pelk {

class Host;

enum class Outcome { kSuccess, kFailed, kUnsupported, kPostProcess };
const char* OutcomeName(Outcome o);
Outcome OutcomeOfCode(int code);

struct LogRecord {
  enum class Kind {
    kOpen,
    kVersion,
    kCase,
    kLog,
    kLine,
    kStatus,
    kValue,
    kVerdict,
    kEnd,
    kRetry,
    kCleanup
  };
  Kind kind;
  uint64_t timeMs = 0;
  int code = 0;      // case number, level, status code, verdict
  int category = 0;  // line category, verdict detail
  std::string name;  // group, value name
  std::string text;  // title, text, value
  std::string valueType;
  std::string entry;  // CASE: the test-list entry that was running when the case started
};

struct CaseResult {
  int number = 0;
  std::string group;
  std::string title;
  Outcome outcome = Outcome::kSuccess;
  bool hasVerdict = false;
  std::string entry;  // the test-list entry that was running when it started ("" unknown)
  uint64_t startMs = 0, endMs = 0;  // virtual time of its CASE record and of its last record
  std::vector<std::string> lines;   // every text the case logged
  std::vector<std::pair<std::string, std::string>> values;  // name-value records
};

// Whether the record ends the case open before it: an END, or a clean-up other than the one of a
// frame applet stopping for its restart (that case goes on in the resumed run).
bool EndsCase(const LogRecord& r);

struct ModuleLog {
  std::string file;    // as opened, e.g. "netmgr.zep"
  std::string module;  // module name given to Open
  std::vector<LogRecord> records;
  // The test-list entries the frame applet started while this log was open, in order (the
  // names its test object answered before each run function).
  std::vector<std::string> entriesStarted;
  int writers = 0;  // log objects that have it open
  // The run's state was saved for a restart (IZEPLOG_GetState) and the log was then cleaned up
  // with a case still open: the restarted run's Open, even without append, continues this log
  // and the open case gets its outcome there.
  bool stateSaved = false;
  bool awaitingRestart = false;
  std::vector<CaseResult> Cases() const;
};

class LogStore {
 public:
  LogStore(Host& host, std::filesystem::path dir);

  ModuleLog& Open(const std::string& file, const std::string& module, bool append);
  void Append(ModuleLog& log, LogRecord rec);
  const ModuleLog* Find(const std::string& file) const;
  std::vector<const ModuleLog*> All() const;
  const std::filesystem::path& dir() const { return dir_; }

  // The file-system-full word every new log object starts with (settable by a test).
  uint32_t fsFullWord = 0;

  int CreateLog(void** out);

  // Observers of everything the logs receive, for a runner that reports as the run goes
  // (a crash of the run must not lose what was written). Each may be empty.
  std::function<void(const ModuleLog&, bool append)> onOpen;
  std::function<void(const ModuleLog&, const LogRecord&)> onRecord;
  std::function<void(const ModuleLog&, const std::string& entry)> onEntry;
  // Notes that the frame applet started a test-list entry of this log.
  void EntryStarted(ModuleLog& log, const std::string& entry);
  // Drops the logs of an ended run, keeping those a log object still writes to (their files
  // stay as written).
  void ForgetRecords();
  Host& host() { return host_; }

 private:
  Host& host_;
  std::filesystem::path dir_;
  std::map<std::string, std::unique_ptr<ModuleLog>> logs_;
  std::map<std::string, std::unique_ptr<std::ofstream>> files_;
};

}  // namespace pelk
