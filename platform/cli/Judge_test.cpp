// The judge on what runs recorded, message by message: where a crash lands, a stall, the shapes
// of a run that wrote nothing, an early end, leaks and ledger faults.
#include "Judge.h"

#include <gtest/gtest.h>

namespace pelk {
namespace {

using namespace wire;

Record Case(const std::string& log, int64_t n, const std::string& title, const std::string& entry,
            uint64_t t = 0) {
  return Record{log, "case", t, n, 0, "", title, "", entry};
}
Record Verdict(const std::string& log, int64_t code, uint64_t t = 0) {
  return Record{log, "verdict", t, code, 0, "", "", "", ""};
}
Record EndOf(const std::string& log) { return Record{log, "end", 0, 0, 0, "", "", "", ""}; }

struct JudgeCase {
  const char* name;
  std::vector<Message> messages;
  JudgeJob job;
  std::string crash;
  std::vector<std::string> errors;    // the report's errors, in order
  std::vector<std::string> verdicts;  // "ID verdict" of each case
};

TEST(Judge, FromWhatARunRecordedToTheModulesReport) {
  JudgeJob plain{"m", "m", {}, false, false, {}};
  JudgeJob framework{"m", "m", {}, true, true, {"A", "B", "C"}};
  const JudgeCase cases[] = {
      {"clean run",
       {Open{"l.zep", "m", false}, Case("l.zep", 1, "t", "A"), Verdict("l.zep", 1), EndOf("l.zep"),
        End{10, "", true}, Done{}},
       plain,
       "",
       {},
       {"m.A.1 passed"}},
      // The crash lands in the case that was open, named with its ~N (its identity repeats).
      {"crash in a repeated identity",
       {Open{"l.zep", "m", false}, Case("l.zep", 1, "t", "A", 1), Verdict("l.zep", 1, 1),
        Case("l.zep", 1, "t", "A", 2), Signal{11}},
       plain,
       "signal 11",
       {"crashed: signal 11 in m.A.1~2"},
       {"m.A.1 passed", "m.A.1~2 failed"}},
      {"crash after the run",
       {Open{"l.zep", "m", false}, Case("l.zep", 1, "t", "A"), EndOf("l.zep"), End{5, "", true}},
       plain,
       "exit status 3",
       {"crashed: exit status 3 after the run, while it was being closed"},
       {"m.A.1 passed"}},
      {"crash before any case",
       {Open{"l.zep", "m", false}},
       plain,
       "signal 6",
       {"crashed: signal 6 outside any case"},
       {}},
      {"stall fails the case it names",
       {Open{"s.zep", "m", false}, Case("s.zep", 1, "waits", "A"), Verdict("s.zep", 1),
        End{9, "stalled: nothing left to run", true}, Stall{"s.zep", 1}, Done{}},
       plain,
       "",
       {"stalled: nothing left to run"},
       {"m.A.1 failed"}},
      {"no log, no case",
       {End{1, "", true}, Done{}},
       plain,
       "",
       {"no case: the module opened no log and wrote no case"},
       {}},
      {"a framework log with no entry started",
       {Open{"l.zep", "m", false}, End{1, "", true}, Done{}},
       framework,
       "",
       {"no entry ran: the module's log was opened but no entry of its test list started"},
       {}},
      // The frame applet's status line says why nothing ran: that is the error, alone.
      {"init failed",
       {Open{"l.zep", "m", false}, Status{"Mod StartTest failed"}, End{1, "", true}, Done{}},
       framework,
       "",
       {"init failed: \"Mod StartTest failed\""},
       {}},
      {"ended early",
       {Open{"l.zep", "m", false}, Entry{"l.zep", "A"}, Case("l.zep", 1, "t", "A"),
        Entry{"l.zep", "C"}, Case("l.zep", 1, "t", "C"), EndOf("l.zep"), End{1, "", true}, Done{}},
       framework,
       "",
       {"ended early: 2 of 3 entries ran; never started: B"},
       {"m.A.1 passed", "m.C.1 passed"}},
      {"leaks and ledger faults after the checks of the run",
       {Open{"l.zep", "m", false}, Case("l.zep", 1, "t", "A"), EndOf("l.zep"), End{1, "", true},
        Leak{"m", "a.c", 3, 30}, Leak{"m", "", 0, 10}, Fault{"double free"}, Done{}},
       plain,
       "",
       {"leak: 2 blocks (40 bytes) left allocated", "ledger fault: double free"},
       {"m.A.1 passed"}},
      // A case ended by its own end passes without a verdict; one cut off by a clean-up (CLR,
      // the module's end) or by the end of the run (a time limit) has none.
      {"cut off before a verdict",
       {Open{"l.zep", "m", false}, Case("l.zep", 1, "t", "A"), EndOf("l.zep"),
        Case("l.zep", 2, "t", "A"), Cleanup{"l.zep"}, Open{"k.zep", "m", false},
        Case("k.zep", 1, "t", "B"),
        End{9, "the run did not end within the virtual time limit", true}, Done{}},
       plain,
       "",
       {"the run did not end within the virtual time limit"},
       {"m.A.1 passed", "m.A.2 no verdict", "m.B.1 no verdict"}},
      // A clean-up for a restart is continued by the restarted run: its case is not cut off.
      {"continued after a restart",
       {Open{"l.zep", "m", false}, Case("l.zep", 1, "t", "A"), Cleanup{"l.zep"},
        Open{"l.zep", "m", false}, Verdict("l.zep", 2), EndOf("l.zep"), End{9, "", true}, Done{}},
       plain,
       "",
       {},
       {"m.A.1 failed"}},
  };
  for (const JudgeCase& c : cases) {
    ModuleReport r = Judge(Collect(c.messages), c.job, c.crash);
    EXPECT_EQ(r.errors, c.errors) << c.name;
    std::vector<std::string> verdicts;
    for (const ReportedCase& rc : r.cases)
      verdicts.push_back(rc.id + " " + VerdictName(rc.verdict));
    EXPECT_EQ(verdicts, c.verdicts) << c.name;
  }
}

TEST(Judge, TheFilterHidesCasesButTheRunStillCountsThem) {
  JudgeJob job{"m", "m", CaseFilter("m.B.*"), false, false, {}};
  ModuleReport r = Judge(Collect({Open{"l.zep", "m", false}, Case("l.zep", 1, "t", "A"),
                                  Case("l.zep", 1, "t", "B"), End{1, "", true}, Done{}}),
                         job, "");
  ASSERT_EQ(r.cases.size(), 1u);
  EXPECT_EQ(r.cases[0].id, "m.B.1");
  EXPECT_EQ(r.filteredOut, 1);
  EXPECT_TRUE(r.errors.empty());  // the hidden case still counts: the run wrote cases
}

}  // namespace
}  // namespace pelk
