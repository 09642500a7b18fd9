// The end-of-test check of tests that load modules: each way of leaving a host unclean fails.
#include "TestHost.h"

#include <gtest/gtest-spi.h>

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
