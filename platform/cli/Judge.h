// The judge: from what a run recorded (its logs' records and what the child said of the run's
// end) to the module's report: every case with its identity and verdict, and the module's
// errors (a crash and the case it hit, a stall, no case, a failed init, an early end, leaks,
// ledger faults). pelksim and the tests that run modules in-process use the same judge.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "Filter.h"
#include "Ledger.h"
#include "LogComponent.h"
#include "Wire.h"

namespace pelk {

class Scenario;

// How a case counts: a POST_PROCESS case counts by its TEST_TEMP_STATUS record, as the suite's
// post-processor would; without one it is left to post-processing. A case cut off before it
// wrote a verdict or ended itself (by CLR, the module's end, a stall, a time limit or a livelock)
// has no verdict, whatever its log's own rule makes of it, and counts as a failure.
enum class Verdict { kPassed, kFailed, kSkipped, kPostProcess, kNoVerdict };
// "passed", "failed", "skipped", "post-process", "no verdict"
const char* VerdictName(Verdict v);
Verdict VerdictOf(const CaseResult& c);

// How a run with scenarios takes a failed case: named by an expectation with the outcome it
// ended with, or not (a failure of the run). kNone: a run without scenarios, or a case that did
// not fail.
enum class FailureMark { kNone, kExpected, kUnexpected };

struct ReportedCase {
  std::string id;   // MODULE.ENTRY.N
  std::string log;  // the log file it was written to
  CaseResult c;
  Verdict verdict = Verdict::kPassed;
  FailureMark mark = FailureMark::kNone;
};

struct ModuleReport {
  std::string label;   // the module as reported: its name, "NAME#2" for its second run
  std::string module;  // the module's name
  std::vector<std::string> errors;
  // Errors a scenario expects (an [[expect]] row names the status line or the error): shown,
  // not counted.
  std::vector<std::string> expectedErrors;
  // What the run did that the Parts prescribe but a reader may not expect (the tester's key
  // closed the applet, a resumed run began at its saved entry, the start arguments ran nothing).
  std::vector<std::string> notes;
  std::vector<std::string> statuses;  // every status line the frame applet showed, in order
  std::vector<ReportedCase> cases;    // the cases the filter keeps
  int filteredOut = 0;                // cases that ran but the filter hides
  std::vector<Block> leaks;
  std::vector<std::string> faults;
  int screens = 0;
  std::vector<std::string> unfiredFaults;  // scripted faults of the fakes that never fired
  std::vector<std::string> unmetCalls;     // call expectations the fakes' call logs did not meet
  uint64_t endMs = 0;                      // virtual time at the end of the run
};

// What a run recorded, gathered from its wire messages (Collect).
struct RunRecord {
  std::vector<ModuleLog> logs;  // in the order they were first opened
  std::set<std::string> entriesStarted;
  bool opened = false;  // a log was opened
  bool ended = false;   // the run itself ended (END)
  bool done = false;    // the child finished everything it had to send (DONE)
  uint64_t endMs = 0;
  std::string runError;  // why the run ended wrong, "" when it ended well
  std::string stallLog;
  int stallOrdinal = 0;
  std::vector<Block> leaks;
  std::vector<std::string> faults, unfired, unmetCalls;
  // The run's errors in the order the run met them: its own, the frame applet's fatal dialogs
  // and failure status lines.
  std::vector<std::string> errors;
  bool initFailed = false;  // the frame applet said the module's init answered no test list
  bool explained = false;   // a fatal dialog or a failure status line tells why nothing ran
  // A fatal dialog or a status line of a failure that ends the frame applet's run (a module that
  // cannot load, a resume that fails) tells why no case ran.
  bool stopped = false;
  std::vector<std::string> statuses;  // the frame applet's status lines, in order
  bool resumed = false;               // the frame applet resumed a saved run ("Resuming ZEP")
  std::vector<std::string>
      entryOrder;        // the entries the run started or wrote for, first seen first
  std::string closedBy;  // the scripted input that made the applet close itself, "" for none
  int screens = 0;
  int signal = 0;          // the signal the crash handler named, 0 for none
  bool sanitizer = false;  // a sanitizer ended the child
  ModuleLog& LogOf(const std::string& file);
};

// Folds the wire messages of a run into what it recorded.
RunRecord Collect(const std::vector<wire::Message>& messages);

// What the judge needs to know of the run besides what it recorded.
struct JudgeJob {
  std::string label;   // the module as reported
  std::string module;  // the module's name
  CaseFilter filter;
  bool framework = false;  // a framework test module: a log without a started entry failed init
  // The entries the run must start, in the order the frame applet runs them; the run ended early
  // when one of them never started.
  bool checkEntries = false;
  std::vector<std::string> expectedEntries;
  // The start arguments the command line gave: a framework module may run nothing for them.
  std::string startArgs;
  bool hasStartArgs = false;
};

// The module's report. crash: how the child ended when it did not finish ("signal 11"), used
// only when the record has no DONE.
ModuleReport Judge(RunRecord record, const JudgeJob& job, const std::string& crash);

// The run error a status line of the frame applet reports ("status: \"...\"", "init failed:
// \"...\""), "" for a line that reports no failure.
std::string StatusError(const std::string& line);

// Whether a scenario may expect the run error: the frame applet's status lines and fatal dialogs,
// and a run that wrote no case or could not start its applet. A crash, a leak, a ledger fault, a
// stall, a livelock, a time limit or an early end is never expected.
bool ExpectableError(const std::string& error);

// The [[expect]] rows of the scenarios that name a status line or a run error: the errors of the
// report they name are expected (moved to expectedErrors), so no error of the run.
void MarkExpectedErrors(const std::vector<Scenario>& scenarios, ModuleReport& report);
// Each of those rows no report met, as "FILE:LINE: ..." (after MarkExpectedErrors on every
// report).
std::vector<std::string> UnmetRunExpectations(const std::vector<Scenario>& scenarios,
                                              const std::vector<ModuleReport>& reports);

// A case's identity in a run: LABEL.ENTRY.N (the entry, else its group, else the log's name).
std::string Identity(const std::string& label, const std::string& log, const CaseResult& c);

}  // namespace pelk
