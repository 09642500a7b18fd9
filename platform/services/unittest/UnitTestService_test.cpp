// The unit-test framework fake driven directly: run order, waits, time-outs, verdicts, contexts.
#include "UnitTestService.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Classes.h"
#include "LogComponent.h"
#include "TestHost.h"

namespace pelk {
namespace {

// What the steps of a test do, and what they saw.
struct Run {
  Host* host = nullptr;
  IUnitTest* ut = nullptr;
  std::vector<std::string> seen;  // "name@time"
  bool inContinue = false;        // set while a step calls Continue
  uint32_t firstWait = 0, secondWait = 0;
};
// Global because the step functions capture nothing and are registered with a null context.
// NewFramework resets it, so notes of one test do not reach the next.
Run g;

// The pointer is borrowed from the member record; nothing was counted for it, so callers do not
// release it.
IUnitTestStep* Step() { return IUNITTEST_MEMBERS(g.ut)->piStep; }
void Note(const char* what) {
  // The time is the loop's virtual time, which makes the expected values exact.
  g.seen.push_back(std::string(what) + "@" + std::to_string(g.host->loop().Now()));
}

// The caller owns the one reference, unless a step releases it.
IUnitTest* NewFramework(Host& h) {
  void* obj = nullptr;
  EXPECT_EQ(h.classes().Create(KIVCLSID_UNITTEST, &obj), SUCCESS);
  g = Run{};
  g.host = &h;
  g.ut = static_cast<IUnitTest*>(obj);
  return g.ut;
}

void LogFlags(uint32_t flags) {
  // The END item has to close the list, as the framework reads on until it finds one.
  const UTLogItem items[] = {{UTLOG_ITEM_LABEL, "L"},
                             {UTLOG_ITEM_ACTUAL, "A"},
                             {UTLOG_ITEM_EXPECTED, "E"},
                             {UTLOG_ITEM_MESSAGE, "M"},
                             {UTLOG_ITEM_END, nullptr}};
  EXPECT_EQ(IUTLOG_Log(IUNITTEST_MEMBERS(g.ut)->piLog, flags, "f.cpp", 1, items), SUCCESS);
}

std::vector<CaseResult> Cases(Host& h) {
  // The log is named after the module that created the framework, here "_host". It exists only
  // once something was recorded, so a missing log means no cases.
  const ModuleLog* log = h.logs().Find("_host.zep");
  return log ? log->Cases() : std::vector<CaseResult>{};
}

TEST(UnitTestFake, RunsHooksThenTheBuiltStepsThenTheGroupsAndStepsAddedFromAStepRightAfterIt) {
  CheckedHost h;
  IUnitTest* ut = NewFramework(h);
  // Static, so that the nested functions can name the groups without capturing them; a capturing
  // lambda would not convert to a plain function pointer.
  static auto groupB = [](void*) {
    Note("groupB");
    IUNITTEST_SetTestName(g.ut, "B");
    IUNITTEST_AddTest(
        g.ut,
        [](void*) {
          Note("B1");
          IUNITTEST_EndTest(g.ut);
        },
        nullptr, nullptr);
  };
  static auto groupA = [](void*) {
    Note("groupA");
    IUNITTEST_SetTestName(g.ut, "A");
    IUNITTEST_AddTest(
        g.ut,
        [](void*) {
          Note("A1");
          // Added from a running step, so it goes ahead of A2 although A2 was registered earlier.
          IUTSTEP_Add(
              Step(), [](void*) { Note("A1+"); }, nullptr);
        },
        nullptr, nullptr);
    IUNITTEST_AddTest(
        g.ut,
        [](void*) {
          Note("A2");
          IUNITTEST_EndTest(g.ut);
        },
        nullptr, nullptr);
  };
  IUTSTEP_Add(
      Step(), [](void*) { Note("name"); }, nullptr);
  IUTSTEP_Add(
      Step(),
      [](void*) {
        Note("register");
        IUNITTEST_SetTestName(g.ut, "Version");
        IUNITTEST_AddTest(
            g.ut,
            [](void*) {
              Note("version-end");
              IUNITTEST_EndTest(g.ut);
            },
            nullptr, nullptr);
        // Both groups are registered before "cleanup" gets its turn and are put in front of it.
        IUNITTEST_AddTest(g.ut, +groupA, nullptr, "A");
        IUNITTEST_AddTest(g.ut, +groupB, nullptr, "B");
      },
      nullptr);
  IUTSTEP_Add(
      Step(), [](void*) { Note("cleanup"); }, nullptr);
  IUTSTEP_Continue(Step());
  EXPECT_TRUE(g.seen.empty()) << "the first Continue only schedules the run";
  h.loop().RunUntilIdle();
  // Each item's additions come right after it: "version-end" follows "register", "A1+" follows
  // "A1", and "cleanup" runs last although it was queued from the start.
  EXPECT_EQ(g.seen,
            (std::vector<std::string>{"name@0", "register@0", "version-end@0", "groupA@0", "A1@0",
                                      "A1+@0", "A2@0", "groupB@0", "B1@0", "cleanup@0"}));
  auto cases = Cases(h);
  ASSERT_EQ(cases.size(), 3u);
  // Case 0 is "Version", opened by the hook; the two groups follow in the order they were added.
  EXPECT_EQ(cases[1].title, "A");
  IUNITTEST_Release(ut);
}

TEST(UnitTestFake, ContinueEndsTheWaitButNeverRunsTheNextStepInsideTheCall) {
  CheckedHost h;
  IUnitTest* ut = NewFramework(h);
  IUTSTEP_Add(
      Step(),
      [](void*) {
        IUNITTEST_SetTestName(g.ut, "T");
        IUTSTEP_Wait(Step());
        // The timer stands in for a callback that answers later; it continues the step after 700
        // ms, long before the wait limit.
        g.host->loop().SetHostTimer(700, &g, [] {
          g.inContinue = true;
          IUTSTEP_Continue(Step());
          Note(g.inContinue ? "after-continue" : "next-ran-inside");
          g.inContinue = false;
        });
      },
      nullptr);
  IUTSTEP_Add(
      Step(),
      [](void*) {
        Note(g.inContinue ? "next-inside-continue" : "next");
        IUNITTEST_EndTest(g.ut);
      },
      nullptr);
  IUTSTEP_Continue(Step());
  h.loop().RunToCompletion(100000, 100000);
  // Both notes carry 700: the next step runs without a delay in virtual time, but only after the
  // callback has returned.
  EXPECT_EQ(g.seen, (std::vector<std::string>{"after-continue@700", "next@700"}));
  ASSERT_EQ(Cases(h).size(), 1u);
  EXPECT_EQ(Cases(h)[0].outcome, Outcome::kSuccess);
  IUNITTEST_Release(ut);
}

TEST(UnitTestFake, ALaterWaitReplacesTheEarlierAndCountsFromItsOwnCall) {
  CheckedHost h;
  IUnitTest* ut = NewFramework(h);
  IUTSTEP_Add(
      Step(),
      [](void*) {
        IUNITTEST_SetTestName(g.ut, "T");
        IUTSTEP_WaitMs(Step(), 10000);
        // Replaces the wait of 10000 ms, so this step ends at 500.
        IUTSTEP_WaitMs(Step(), 500);
      },
      nullptr);
  IUTSTEP_Add(
      Step(),
      [](void*) {
        Note("second");
        // A callback asks again while the step is open: counted from that call.
        IUTSTEP_WaitMs(Step(), 10000);
        // The second step starts at 500, this callback comes at 800 and asks for 200 more, which
        // gives 1000 for the third.
        g.host->loop().SetHostTimer(300, &g, [] { IUTSTEP_WaitMs(Step(), 200); });
      },
      nullptr);
  IUTSTEP_Add(
      Step(),
      [](void*) {
        Note("third");
        IUNITTEST_EndTest(g.ut);
      },
      nullptr);
  IUTSTEP_Continue(Step());
  h.loop().RunToCompletion(100000, 100000);
  EXPECT_EQ(g.seen, (std::vector<std::string>{"second@500", "third@1000"}));
  EXPECT_EQ(Cases(h)[0].outcome, Outcome::kSuccess) << "a WaitMs that runs out is no failure";
  IUNITTEST_Release(ut);
}

TEST(UnitTestFake, AnOpenWaitFailsAtTheLimitNamingTheStepAndTheRunGoesOn) {
  CheckedHost h;
  IUnitTest* ut = NewFramework(h);
  IUTSTEP_Add(
      Step(), [](void*) { IUNITTEST_SetTestName(g.ut, "T"); }, nullptr);
  // A hook of its own for the steps: the count restarts with it, so the waiting step is step 1 of
  // T.
  IUTSTEP_Add(
      Step(),
      [](void*) {
        IUNITTEST_AddTest(
            g.ut, [](void*) { IUTSTEP_Wait(Step()); }, nullptr, nullptr);
        IUNITTEST_AddTest(
            g.ut,
            [](void*) {
              Note("end");
              IUNITTEST_EndTest(g.ut);
            },
            nullptr, nullptr);
      },
      nullptr);
  IUTSTEP_Continue(Step());
  h.loop().RunToCompletion(100000, 1000000);
  // The wait is never continued, so the step after it starts only when the default limit of 30000
  // ms has run out.
  EXPECT_EQ(g.seen, (std::vector<std::string>{"end@30000"}));
  auto cases = Cases(h);
  ASSERT_EQ(cases.size(), 1u);
  EXPECT_EQ(cases[0].outcome, Outcome::kFailed);
  ASSERT_FALSE(cases[0].lines.empty());
  // The time-out is the first record of the case and names both step and test.
  EXPECT_NE(cases[0].lines[0].find("step 1 of T waited 30000 ms"), std::string::npos);
  IUNITTEST_Release(ut);
}

TEST(UnitTestFake, VerdictOfATestFollowsTheFlagsOfItsRecords) {
  struct Row {
    uint32_t flags;
    Outcome outcome;
  } rows[] = {{0x00, Outcome::kSuccess}, {0x04, Outcome::kSuccess},     {0x01, Outcome::kFailed},
              {0x08, Outcome::kFailed},  {0x10, Outcome::kUnsupported}, {0x11, Outcome::kFailed}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.flags);
    // Each row gets a host of its own, so its log holds exactly one case.
    CheckedHost h;
    IUnitTest* ut = NewFramework(h);
    // Tests can be named, logged and ended without a run, so the loop is not needed here.
    IUNITTEST_SetTestName(ut, "T");
    LogFlags(row.flags);
    IUNITTEST_EndTest(ut);
    auto cases = Cases(h);
    ASSERT_EQ(cases.size(), 1u);
    EXPECT_EQ(cases[0].outcome, row.outcome);
    IUNITTEST_Release(ut);
  }
}

TEST(UnitTestFake, AGroupContextIsZeroedAndGoneWhenTheGroupEnds) {
  CheckedHost h;
  IUnitTest* ut = NewFramework(h);
  IUNITTEST_SetTestName(ut, "T");
  unsigned char* ctx = nullptr;
  ASSERT_EQ(IUNITTEST_NewContext(ut, 0, 64, &ctx), SUCCESS);
  ASSERT_NE(ctx, nullptr);
  // The member record shows the same block the call handed out.
  EXPECT_EQ(IUNITTEST_MEMBERS(ut)->pGroupContext, ctx);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(ctx[i], 0);
  IUNITTEST_EndTest(ut);
  // Ending the test frees the context, so ctx must not be read from here on.
  EXPECT_EQ(IUNITTEST_MEMBERS(ut)->pGroupContext, nullptr);
  IUNITTEST_Release(ut);
}

TEST(UnitTestFake, AStepThatReleasesTheLastReferenceEndsCleanly) {
  CheckedHost h;
  // The result is not kept, because the step below gives up the only reference.
  NewFramework(h);
  IUTSTEP_Add(
      Step(),
      [](void*) {
        Note("step");
        // The framework holds a reference of its own while a step runs, so the object lasts until
        // this function has returned.
        IUNITTEST_Release(g.ut);  // the owner is closed from inside the step
      },
      nullptr);
  IUTSTEP_Add(
      Step(), [](void*) { Note("never"); }, nullptr);
  IUTSTEP_Continue(Step());
  h.loop().RunUntilIdle();
  // The second hook was already queued, but its posted turn finds the framework gone and runs
  // nothing.
  EXPECT_EQ(g.seen, (std::vector<std::string>{"step@0"}));
}

}  // namespace
}  // namespace pelk
