// From a run's wire messages to what it recorded, and from that to the module's report.
#include "Judge.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>

#include "Scenario.h"

namespace pelk {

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
    case Verdict::kNoVerdict:
      return "no verdict";
  }
  return "failed";
}

namespace {

// The status a post-process case recorded for the post-processor, "" when none: its
// TEST_TEMP_STATUS, or the camera cases' TEST_CASE_STATUS (1 passed, 2 failed, 5 unsupported).
std::string PostProcessStatus(const CaseResult& c) {
  std::string status;
  for (const auto& [name, value] : c.values) {
    if (name == "TEST_TEMP_STATUS") status = value;
    if (name == "TEST_CASE_STATUS") {
      status = value == "1"   ? "SUCCESS"
               : value == "2" ? "FAILED"
               : value == "5" ? "UNSUPPORTED"
                              : value;
    }
  }
  return status;
}

}  // namespace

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
  const std::string status = PostProcessStatus(c);
  if (status == "SUCCESS") return Verdict::kPassed;
  if (status == "FAILED") return Verdict::kFailed;
  if (status == "UNSUPPORTED") return Verdict::kSkipped;
  return Verdict::kPostProcess;
}

ModuleLog& RunRecord::LogOf(const std::string& file) {
  for (ModuleLog& l : logs) {
    if (l.file == file) return l;
  }
  logs.emplace_back();
  logs.back().file = file;
  return logs.back();
}

namespace {

const char* const kKindWords[] = {"open",  "version", "case", "log",   "line",   "status",
                                  "value", "verdict", "end",  "retry", "cleanup"};

LogRecord::Kind KindOfWord(const std::string& w) {
  for (int i = 0; i <= static_cast<int>(LogRecord::Kind::kCleanup); ++i) {
    if (w == kKindWords[i]) return static_cast<LogRecord::Kind>(i);
  }
  return LogRecord::Kind::kLog;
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

// Status lines of failures that end the frame applet's run before its module's cases: the module
// table, the log component, the module's test object, its log or its test list cannot be had, a
// saved run cannot resume, or there is no module to run.
bool StoppingStatus(const std::string& line) {
  static const char* const kSigns[] = {"Load modules failed", "ZepLog load failed", "Load failed",
                                       "Log Init Failed",     "StartTest failed",   "Resume Failed",
                                       "No module found"};
  for (const char* s : kSigns) {
    if (line.find(s) != std::string::npos) return true;
  }
  return false;
}

// Folds one message at a time into the record.
struct Collector {
  RunRecord& r;

  void SeeEntry(const std::string& entry) {
    if (entry.empty()) return;
    for (const std::string& e : r.entryOrder) {
      if (e == entry) return;
    }
    r.entryOrder.push_back(entry);
  }

  void operator()(const wire::Open& m) {
    ModuleLog& l = r.LogOf(m.file);
    l.module = m.module;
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
    if (!m.append && !l.records.empty() && !continued) {
      LogRecord close;
      close.kind = LogRecord::Kind::kCleanup;
      close.timeMs = l.records.back().timeMs;
      l.records.push_back(std::move(close));
    }
    r.opened = true;
  }
  void operator()(const wire::Record& m) {
    LogRecord rec;
    rec.kind = KindOfWord(m.kind);
    rec.timeMs = m.timeMs;
    rec.code = static_cast<int>(m.code);
    rec.category = static_cast<int>(m.category);
    rec.name = m.name;
    rec.text = m.text;
    rec.valueType = m.valueType;
    rec.entry = m.entry;
    SeeEntry(m.entry);
    r.LogOf(m.file).records.push_back(std::move(rec));
  }
  void operator()(const wire::Entry& m) {
    r.entriesStarted.insert(m.entry);
    SeeEntry(m.entry);
  }
  // A device case's verdict or printed line, placed at the end of that case's records.
  void PlaceInCase(const std::string& file, int64_t index, LogRecord rec) {
    ModuleLog& l = r.LogOf(file);
    int64_t seen = 0;
    size_t at = l.records.size();
    for (size_t i = 0; i < l.records.size(); ++i) {
      if (l.records[i].kind == LogRecord::Kind::kCase && ++seen == index + 1) {
        at = i;
        break;
      }
    }
    rec.timeMs = at > 0 ? l.records[at - 1].timeMs : 0;
    l.records.insert(l.records.begin() + static_cast<std::ptrdiff_t>(at), std::move(rec));
  }
  void operator()(const wire::DeviceResult& m) {
    LogRecord rec;
    rec.kind = LogRecord::Kind::kVerdict;
    rec.code = static_cast<int>(m.code);
    rec.text = m.text;
    PlaceInCase(m.file, m.index, std::move(rec));
  }
  void operator()(const wire::DeviceLine& m) {
    LogRecord rec;
    rec.kind = LogRecord::Kind::kLog;
    rec.text = m.text;
    PlaceInCase(m.file, m.index, std::move(rec));
  }
  void operator()(const wire::Cleanup& m) {
    ModuleLog& l = r.LogOf(m.file);
    LogRecord rec;
    rec.kind = LogRecord::Kind::kCleanup;
    rec.timeMs = l.records.empty() ? 0 : l.records.back().timeMs;
    l.records.push_back(std::move(rec));
  }
  void operator()(const wire::End& m) {
    r.ended = true;
    r.endMs = m.timeMs;
    r.runError = m.error;
  }
  void operator()(const wire::Closed& m) { r.closedBy = m.by; }
  void operator()(const wire::Stall& m) {
    r.stallLog = m.file;
    r.stallOrdinal = static_cast<int>(m.ordinal);
  }
  void operator()(const wire::Leak& m) {
    Block b;
    b.module = m.module;
    b.file = m.file;
    b.line = static_cast<int>(m.line);
    b.size = m.size;
    r.leaks.push_back(b);
  }
  void operator()(const wire::Fault& m) { r.faults.push_back(m.text); }
  void operator()(const wire::Fatal& m) {
    r.errors.push_back("fatal error dialog: " + m.text);
    r.explained = true;
    r.stopped = true;
  }
  void operator()(const wire::Status& m) {
    r.statuses.push_back(m.text);
    if (m.text == "Resuming ZEP") r.resumed = true;
    const std::string error = StatusError(m.text);
    if (error.empty()) return;
    r.errors.push_back(error);
    // The frame applet says "NAME StartTest failed" when the module's init answers no list.
    if (m.text.find("StartTest failed") != std::string::npos) {
      r.initFailed = true;
    } else {
      r.explained = true;
    }
    r.stopped = r.stopped || StoppingStatus(m.text);
  }
  void operator()(const wire::Unfired& m) { r.unfired.push_back(m.text); }
  void operator()(const wire::Calls& m) { r.unmetCalls.push_back(m.text); }
  void operator()(const wire::Screens& m) { r.screens = static_cast<int>(m.count); }
  void operator()(const wire::Error& m) { r.errors.push_back(m.text); }
  void operator()(const wire::Signal& m) { r.signal = static_cast<int>(m.number); }
  void operator()(const wire::Sanitizer&) { r.sanitizer = true; }
  void operator()(const wire::Done&) { r.done = true; }
  // The registration child's messages are read by its own reader.
  void operator()(const wire::Reg&) {}
  void operator()(const wire::RegEntry&) {}
};

struct LoggedCase {
  std::string log;
  CaseResult c;
  std::string id;
  bool noVerdict = false;  // cut off before it wrote a verdict or ended itself
};

// For each case of the log, in order: whether something else ended it (a clean-up: CLR or the
// module's end) or nothing did (the run stopped in it), rather than its own end or the next case.
std::vector<bool> CutOff(const ModuleLog& log) {
  std::vector<bool> cut;
  bool open = false;
  for (const LogRecord& rec : log.records) {
    switch (rec.kind) {
      case LogRecord::Kind::kCase:
        cut.push_back(false);
        open = true;
        break;
      case LogRecord::Kind::kEnd:
        open = false;
        break;
      case LogRecord::Kind::kCleanup:
        if (open) cut.back() = true;
        open = false;
        break;
      default:
        break;
    }
  }
  if (open) cut.back() = true;
  return cut;
}

// Every case of every log; the one the run stalled in failed. *openPos: the case still open
// when its log's records stop (no END or CLEANUP after it), the latest of them; SIZE_MAX: none.
std::vector<LoggedCase> AllCases(const RunRecord& r, size_t* openPos) {
  std::vector<LoggedCase> all;
  *openPos = SIZE_MAX;
  uint64_t openAt = 0;
  for (const ModuleLog& log : r.logs) {
    std::vector<CaseResult> cases = log.Cases();
    if (log.file == r.stallLog && r.stallOrdinal > 0 &&
        static_cast<size_t>(r.stallOrdinal) <= cases.size()) {
      CaseResult& c = cases[static_cast<size_t>(r.stallOrdinal) - 1];
      c.outcome = Outcome::kFailed;
      c.lines.push_back("stalled: the case waited for something that never came");
    }
    bool open = false;
    for (const LogRecord& rec : log.records) {
      if (rec.kind == LogRecord::Kind::kCase) open = true;
      if (rec.kind == LogRecord::Kind::kEnd || rec.kind == LogRecord::Kind::kCleanup) open = false;
    }
    const std::vector<bool> cut = CutOff(log);
    const size_t base = all.size();
    for (size_t i = 0; i < cases.size(); ++i) {
      const bool none = i < cut.size() && cut[i] && !cases[i].hasVerdict;
      all.push_back(LoggedCase{log.file, std::move(cases[i]), "", none});
    }
    if (open && all.size() > base && (*openPos == SIZE_MAX || all.back().c.endMs >= openAt)) {
      openAt = all.back().c.endMs;
      *openPos = all.size() - 1;
    }
  }
  return all;
}

// Identities, unique within the run: a repeated identity gets "~2", "~3", ...
void Identify(const std::string& label, std::vector<LoggedCase>& all) {
  std::map<std::string, int> seen;
  for (LoggedCase& lc : all) {
    lc.id = Identity(label, lc.log, lc.c);
    const int n = ++seen[lc.id];
    if (n > 1) {
      lc.id += '~';
      lc.id += std::to_string(n);
    }
  }
}

// A child that died: the crash fails the case that was open, and is named with it.
std::string CrashError(const RunRecord& r, std::vector<LoggedCase>& all, size_t openPos,
                       const std::string& how) {
  std::string where;
  if (r.ended) {
    where = " after the run, while it was being closed";
  } else if (openPos < all.size()) {
    where = " in " + all[openPos].id;
    all[openPos].c.outcome = Outcome::kFailed;
    all[openPos].noVerdict = false;  // the crash is its verdict
    all[openPos].c.lines.push_back("crashed: " + how);
  } else {
    where = " outside any case";
  }
  return "crashed: " + how + where;
}

// What a run that ended shows of its shape: an error when it wrote no case or left entries
// unstarted without a reason the Parts give, or a note when they give one.
struct Shape {
  std::string error, note;
};

// The expected entries the run had to start: after a resume of a saved run, those from the entry
// it resumed at (the entries before it ran before the run was saved).
std::vector<std::string> EntriesToStart(const RunRecord& r, const JudgeJob& job,
                                        std::string* note) {
  if (!r.resumed || r.entryOrder.empty()) return job.expectedEntries;
  const auto& all = job.expectedEntries;
  auto at = std::find(all.begin(), all.end(), r.entryOrder.front());
  if (at == all.end() || at == all.begin()) return all;
  const size_t before = static_cast<size_t>(at - all.begin());
  *note = "resumed a saved run at entry " + *at + ": the " + std::to_string(before) +
          (before == 1 ? " entry" : " entries") + " before it ran before the run was saved";
  return std::vector<std::string>(at, all.end());
}

Shape ShapeOf(const RunRecord& r, const JudgeJob& job, size_t caseCount) {
  std::string resumeNote;
  const std::vector<std::string> toStart =
      job.checkEntries ? EntriesToStart(r, job, &resumeNote) : std::vector<std::string>();
  std::string list;
  size_t missing = 0;
  for (const std::string& e : toStart) {
    if (r.entriesStarted.count(e)) continue;
    list += (list.empty() ? "" : ", ") + e;
    ++missing;
  }
  const std::string ran =
      std::to_string(toStart.size() - missing) + " of " + std::to_string(toStart.size());
  // The tester's walk closed the applet: what did not run after that is the walk's doing.
  if (!r.closedBy.empty()) {
    std::string note = "the " + r.closedBy + " closed the applet";
    if (caseCount == 0) {
      note += ": no case ran";
    } else if (missing > 0) {
      note += ": " + ran + " entries ran";
    }
    return {"", note};
  }
  // The frame applet's run stopped before any case, and its status line or dialog says why:
  // that is the run's error.
  if (caseCount == 0 && r.stopped) return {};
  // Started with arguments, the frame applet may run nothing: a mode that leaves the module to
  // the other frame class ("-du", "-dk"), a configured run of a module no configured string
  // names ("-rc"), a run list of unknown names.
  if (caseCount == 0 && !r.opened && job.framework && job.hasStartArgs) {
    return {"", "nothing ran: the frame applet ran no module for the start arguments \"" +
                    job.startArgs + "\""};
  }
  if (!r.opened && caseCount == 0) return {"no case: the module opened no log and wrote no case"};
  if (caseCount == 0 && r.entriesStarted.empty() && job.framework) {
    if (r.initFailed || r.explained) return {};
    return {"no entry ran: the module's log was opened but no entry of its test list started"};
  }
  if (caseCount == 0) return {"no case: the module ran but wrote no case"};
  if (missing == 0) return {"", resumeNote};
  return {"ended early: " + ran + " entries ran; never started: " + list, resumeNote};
}

}  // namespace

RunRecord Collect(const std::vector<wire::Message>& messages) {
  RunRecord r;
  Collector c{r};
  for (const wire::Message& m : messages) std::visit(c, m);
  return r;
}

std::string StatusError(const std::string& line) {
  if (line.find("StartTest failed") != std::string::npos) return "init failed: \"" + line + "\"";
  if (FailureStatus(line)) return "status: \"" + line + "\"";
  return "";
}

bool ExpectableError(const std::string& error) {
  static const char* const kKinds[] = {"status: ",
                                       "init failed: ",
                                       "fatal error dialog: ",
                                       "no case: ",
                                       "no entry ran: ",
                                       "the applet did not start",
                                       "applet class cannot be started"};
  for (const char* k : kKinds) {
    if (error.rfind(k, 0) == 0) return true;
  }
  return false;
}

std::string Identity(const std::string& label, const std::string& log, const CaseResult& c) {
  std::string entry = c.entry;
  if (entry.empty()) entry = c.group;
  if (entry.empty()) {
    const size_t dot = log.rfind('.');
    entry = dot == std::string::npos ? log : log.substr(0, dot);
  }
  return label + "." + entry + "." + std::to_string(c.number);
}

ModuleReport Judge(RunRecord record, const JudgeJob& job, const std::string& crash) {
  ModuleReport rep;
  rep.label = job.label;
  rep.module = job.module;
  rep.errors = std::move(record.errors);
  rep.leaks = std::move(record.leaks);
  rep.faults = std::move(record.faults);
  rep.unfiredFaults = std::move(record.unfired);
  rep.unmetCalls = std::move(record.unmetCalls);
  rep.screens = record.screens;
  rep.endMs = record.endMs;
  rep.statuses = record.statuses;
  if (!record.runError.empty()) rep.errors.push_back(record.runError);

  size_t openPos = SIZE_MAX;
  std::vector<LoggedCase> all = AllCases(record, &openPos);
  Identify(job.label, all);
  if (!record.done) rep.errors.push_back(CrashError(record, all, openPos, crash));

  for (LoggedCase& lc : all) {
    if (!job.filter.empty() && !job.filter.Matches(lc.id)) {
      ++rep.filteredOut;
      continue;
    }
    ReportedCase rc;
    rc.id = std::move(lc.id);
    rc.log = std::move(lc.log);
    rc.c = std::move(lc.c);
    rc.verdict = lc.noVerdict ? Verdict::kNoVerdict : VerdictOf(rc.c);
    if (lc.noVerdict) rc.c.lines.push_back("no verdict: the case was cut off before it wrote one");
    rep.cases.push_back(std::move(rc));
  }

  if (!record.done && !record.ended) return rep;
  if (record.runError.empty() && record.ended) {
    const Shape shape = ShapeOf(record, job, all.size());
    if (!shape.error.empty()) rep.errors.push_back(shape.error);
    if (!shape.note.empty()) rep.notes.push_back(shape.note);
  }
  if (!rep.leaks.empty()) {
    size_t bytes = 0;
    for (const Block& b : rep.leaks) bytes += b.size;
    rep.errors.push_back("leak: " + std::to_string(rep.leaks.size()) + " blocks (" +
                         std::to_string(bytes) + " bytes) left allocated");
  }
  for (const std::string& f : rep.faults) rep.errors.push_back("ledger fault: " + f);
  return rep;
}

namespace {

// Moves the first error equal to text from errors to expected; false when there is none.
bool MoveError(ModuleReport& r, const std::string& text) {
  auto it = std::find(r.errors.begin(), r.errors.end(), text);
  if (it == r.errors.end()) return false;
  r.expectedErrors.push_back(*it);
  r.errors.erase(it);
  return true;
}

bool Contains(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& l : lines) {
    if (l.find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

void MarkExpectedErrors(const std::vector<Scenario>& scenarios, ModuleReport& report) {
  for (const Scenario& s : scenarios) {
    for (const CaseExpectation& e : s.expectations()) {
      if (!e.status.empty()) {
        for (const std::string& line : report.statuses) {
          if (line.find(e.status) != std::string::npos) MoveError(report, StatusError(line));
        }
      } else if (!e.error.empty()) {
        const std::vector<std::string> errors = report.errors;
        for (const std::string& err : errors) {
          if (err.find(e.error) != std::string::npos && ExpectableError(err)) {
            MoveError(report, err);
          }
        }
      }
    }
  }
}

std::vector<std::string> UnmetRunExpectations(const std::vector<Scenario>& scenarios,
                                              const std::vector<ModuleReport>& reports) {
  std::vector<std::string> unmet;
  for (const Scenario& s : scenarios) {
    for (const CaseExpectation& e : s.expectations()) {
      if (!e.OfTheRun()) continue;
      bool met = false;
      std::string unexpectable;
      for (const ModuleReport& r : reports) {
        if (!e.status.empty()) {
          met = met || Contains(r.statuses, e.status);
          continue;
        }
        met = met || Contains(r.expectedErrors, e.error);
        for (const std::string& err : r.errors) {
          if (err.find(e.error) != std::string::npos && unexpectable.empty()) unexpectable = err;
        }
      }
      if (met) continue;
      if (!e.status.empty()) {
        unmet.push_back(e.where + ": no status line \"" + e.status + "\" was shown");
      } else if (!unexpectable.empty()) {
        unmet.push_back(e.where + ": the run error \"" + unexpectable +
                        "\" cannot be expected: it always fails the run");
      } else {
        unmet.push_back(e.where + ": no run error \"" + e.error + "\" was reported");
      }
    }
  }
  return unmet;
}

}  // namespace pelk
