// The end-of-test check of tests that load modules: each way of leaving a host unclean fails.
#include "TestHost.h"

#include <gtest/gtest-spi.h>

#include "Classes.h"
#include "Files.h"
#include "KivHelper.h"
#include "Ledger.h"
#include "LinkedHost.h"
#include "Runner.h"

namespace pelk {
namespace {

void PostForever(Host* h) {
  h->loop().Post([h] { PostForever(h); });
}

TEST(HostTestEnd, ALeakAHostBlockALedgerFaultAndEndlessWorkEachFailTheTest) {
  {
    Host h(TestOptions());
    // The fixture module allocates a block and never frees it.
    RunModule(h, RunRequest{"fixture_glue", 0, "leak", true});
    EXPECT_NONFATAL_FAILURE(HostTest::ExpectCleanEnd(h, "leak"),
                            "leak: leak fixture_glue FixtureGlue.cpp");
  }
  {
    Host h(TestOptions());
    void* block = h.ledger().Allocate(16, "");
    EXPECT_NONFATAL_FAILURE(HostTest::ExpectCleanEnd(h), "block of the host still live");
    h.ledger().Release(block);
  }
  {
    Host h(TestOptions());
    int local = 0;
    h.ledger().Release(&local);
    EXPECT_NONFATAL_FAILURE(HostTest::ExpectCleanEnd(h), "ledger fault: free of a block");
  }
  {
    Host h(TestOptions());
    PostForever(&h);
    EXPECT_NONFATAL_FAILURE(HostTest::ExpectCleanEnd(h), "still being posted");
  }
  {
    // A scripted fault the run never reached is named; a cleared script leaves nothing to name.
    Host h(TestOptions());
    h.classes().FailCreation(0x0F00ABCD, 3);
    EXPECT_NONFATAL_FAILURE(HostTest::ExpectCleanEnd(h, "unfired"),
                            "unfired: scripted fault never fired: ");
    h.FaultsOf("classes")->Clear();
    HostTest::ExpectCleanEnd(h);
  }
}

// The fixture's host is checked at the end of the test; Fresh checks the one it replaces.
using HostTestFixture = HostTest;
TEST_F(HostTestFixture, FreshEndsTheHostBeforeAndGivesANewOne) {
  Host* before = &h;
  h.ledger().Allocate(8, "");  // freed with the host it came from
  EXPECT_NONFATAL_FAILURE(Fresh(), "block of the host still live");
  EXPECT_EQ(&h, before);  // the same storage, a new host
  EXPECT_TRUE(h.ledger().LiveAll().empty());
  EXPECT_EQ(ReadFile(h.files().root() / "nothing-here"), "");
}

// A host a test builds itself is checked when it goes, unless the test says why it is not;
// ClearFaults drops an unfired rule the test asserted and keeps the rest of the check.
TEST(CheckedHostEnd, AHostBuiltByATestIsCheckedWhenItGoes) {
  const RunRequest leak{"fixture_glue", 0, "leak", true};  // its module never frees a block
  EXPECT_NONFATAL_FAILURE(
      {
        CheckedHost h(TestOptions(), "leak");
        RunModule(h, leak);
      },
      "leak: leak fixture_glue FixtureGlue.cpp");
  EXPECT_NONFATAL_FAILURE(
      {
        CheckedHost h;
        h.classes().FailCreation(0x0F00ABCD, 3);
      },
      "scripted fault never fired: ");
  EXPECT_NONFATAL_FAILURE(
      {
        CheckedHost h;
        h.classes().FailCreation(0x0F00ABCD, 3);
        h.ClearFaults();
        int local = 0;
        h.ledger().Release(&local);
      },
      "ledger fault: free of a block");
  {
    CheckedHost h;
    RunModule(h, leak);
    h.Unchecked("the leak is this test's subject");
  }
  EXPECT_NONFATAL_FAILURE(
      {
        CheckedHost h;
        h.Unchecked("");
      },
      "names its reason");
}

// A module run in a test's host is judged as pelksim judges it: the judge's errors and failed
// cases are checked, and a report that differs from what the test expects fails the test.
TEST(HostTestJudged, TheJudgesErrorsAndFailuresAreCheckedAsTheTestExpectsThem) {
  {
    Host h(TestOptions());
    ModuleReport r = HostTest::RunJudged(h, RunRequest{"fixture_runner_earlyend"});
    HostTest::ExpectJudged(r, 0, {"ended early: 2 of 3 entries ran; never started: Third"});
    EXPECT_NONFATAL_FAILURE(HostTest::ExpectJudged(r, 0), "ended early");
    EXPECT_NONFATAL_FAILURE(HostTest::ExpectJudged(r, 1, {"ended early"}),
                            "failed cases as the judge counts them");
    EXPECT_NONFATAL_FAILURE(HostTest::ExpectJudged(r, 0, {"ended early", "leak"}), "expected:");
    HostTest::ExpectCleanEnd(h);
  }
  {
    Host h(TestOptions());
    ModuleReport r = HostTest::RunJudged(h, RunRequest{"fixture_runner_leak"});
    // The leak is the judge's to report (its blocks stay in the ledger, so no clean end here).
    HostTest::ExpectJudged(r, 0, {"leak: 2 blocks (40 bytes) left allocated"});
    EXPECT_EQ(2u, r.leaks.size());
    // The cases as the module wrote them, for readers of (log, case) pairs.
    const auto cases = HostTest::CasesOf(r);
    ASSERT_EQ(r.cases.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
      EXPECT_EQ(r.cases[i].log, cases[i].first);
      EXPECT_EQ(r.cases[i].c.title, cases[i].second.title);
    }
  }
  {
    // A status line the scenario expects is met, not an error of the run, as in pelksim; without
    // the expectation it is the run's error.
    const std::string broken =
        "description = \"the module table cannot be allocated\"\n"
        "[platform]\nfail_allocation = [{ module = \"zepnetmgr\", nth = 3 }]\n";
    Host h(TestOptions());
    ModuleReport r = HostTest::RunJudged(h, RunRequest{"zepnetmgr"},
                                         broken + "[[expect]]\nstatus = \"Load modules failed\"\n");
    HostTest::ExpectJudged(r, 0, {});
    ASSERT_EQ(r.expectedErrors.size(), 1u);
    EXPECT_NE(r.expectedErrors[0].find("Load modules failed"), std::string::npos);
    Host h2(TestOptions());
    HostTest::ExpectJudged(HostTest::RunJudged(h2, RunRequest{"zepnetmgr"}, broken), 0,
                           {"Load modules failed"});
  }
  {
    // A module the catalogue does not hold is the plan's error, not a crash.
    Host h(TestOptions());
    ModuleReport r = HostTest::RunJudged(h, RunRequest{"no_such_module"});
    HostTest::ExpectJudged(r, 0, {"no module named no_such_module"});
    HostTest::ExpectCleanEnd(h);
  }
}

// Code linked into a test allocates, tags, fails and prints through the host's helper table.
TEST(LinkedHost, LinkedCodeUsesTheHostsHelperTable) {
  LinkedHost helper;
  ASSERT_EQ(gpKivHelper, helper.table());
  KivHelperTable* t = gpKivHelper;
  void* a = t->Malloc(8);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(helper.LiveBlocks(), 1);
  t->MarkAlloc(a, "here.cpp", 3);
  EXPECT_STREQ(helper.TagOf(a), "here.cpp");
  helper.FailAllocAt(2);
  void* b = t->Malloc(1);
  EXPECT_NE(b, nullptr);
  EXPECT_EQ(t->Malloc(1), nullptr);
  helper.FailAllAllocs(true);
  EXPECT_EQ(t->StrDup("x"), nullptr);
  EXPECT_EQ(t->Realloc(b, 64), nullptr);
  helper.FailAllAllocs(false);
  t->DbgPrintfHeader(4, "f.cpp", 9);
  t->DbgPrintf("hello %d", 5);
  EXPECT_EQ(helper.DebugMessages(), std::vector<std::string>{"hello 5"});
  helper.ClearDebug();
  EXPECT_TRUE(helper.DebugMessages().empty());
  t->Free(a);
  t->Free(b);
  EXPECT_EQ(helper.LiveBlocks(), 0);
}

}  // namespace
}  // namespace pelk
