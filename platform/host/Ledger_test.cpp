// Tests of the allocation ledger.
#include "Ledger.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace pelk {
namespace {

// Exercises a ledger on its own, with no host or module: blocks are allocated under made-up module
// names and then checked by content, tag, report and recorded faults. The scripted failures are
// set before the allocations they should hit, since their countdown runs from that moment.
TEST(Ledger, BlocksAreZeroFilledTaggedAndReportedUntilFreed) {
  Ledger l;
  auto* p = static_cast<unsigned char*>(l.Allocate(64, "mod"));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(p[i], 0);
  l.Tag(p, "Thing.cpp", 42);
  ASSERT_EQ(l.Live("mod").size(), 1u);
  EXPECT_EQ(l.Report("mod"), "Thing.cpp:42 64 bytes\n");
  EXPECT_TRUE(l.Live("other").empty());
  EXPECT_TRUE(l.Release(p));
  EXPECT_TRUE(l.Live("mod").empty());
}

TEST(Ledger, ReallocKeepsTheTagAndZeroFillsTheGrowth) {
  Ledger l;
  auto* p = static_cast<char*>(l.Allocate(4, "m"));
  // Four bytes include the terminator, which fills the block exactly and lets the text be compared
  // after the move.
  std::memcpy(p, "abc", 4);
  l.Tag(p, "a.cpp", 1);
  auto* q = static_cast<char*>(l.Reallocate(p, 16, "m"));
  ASSERT_NE(q, nullptr);
  EXPECT_STREQ(q, "abc");
  for (int i = 4; i < 16; ++i) EXPECT_EQ(q[i], 0);
  EXPECT_EQ(l.Live("m").front().file, "a.cpp");
  l.Release(q);
}

TEST(Ledger, InjectedFailureHitsExactlyTheNthAllocationOfThatModule) {
  Ledger l;
  l.FailNthAllocation("m", 2);
  void* a = l.Allocate(1, "m");
  // This allocation falls between the first and second of "m". Were the countdown shared, it would
  // fail in place of b.
  void* other = l.Allocate(1, "x");
  void* b = l.Allocate(1, "m");
  void* c = l.Allocate(1, "m");
  EXPECT_NE(a, nullptr);
  EXPECT_NE(other, nullptr);
  EXPECT_EQ(b, nullptr);
  EXPECT_NE(c, nullptr);
  l.Release(a);
  l.Release(other);
  l.Release(c);
}

// Countdown, several in a row, or every allocation from the nth on; host code ("") is its own
// module; a growing reallocation counts as an allocation.
TEST(Ledger, ScriptedFailuresOnceInARowOrPersistent) {
  struct Case {
    const char* module;
    uint64_t nth;
    int64_t times;
    std::vector<bool> fails;
  } cases[] = {{"m", 3, 1, {false, false, true, false}},
               {"m", 2, 2, {false, true, true, false}},
               {"", 2, -1, {false, true, true, true, true}}};
  for (const Case& c : cases) {
    Ledger l;
    l.script().Fail(LedgerOp::kAllocate, 0, c.nth, c.times).sub = LedgerModuleKey(c.module);
    void* grown = l.Allocate(1, "other");
    std::vector<void*> kept;
    for (size_t i = 0; i < c.fails.size(); ++i) {
      // Odd indexes go through a reallocation of null, which must be counted just like a plain
      // allocation.
      void* p = i % 2 ? l.Reallocate(nullptr, 4, c.module) : l.Allocate(4, c.module);
      EXPECT_EQ(p == nullptr, c.fails[i]) << "module '" << c.module << "' call " << i + 1;
      if (p) kept.push_back(p);
      grown = l.Reallocate(grown, 8 + i, "other");  // another module's calls never count
      ASSERT_NE(grown, nullptr);
    }
    // A fault still waiting here would mean that the calls above never reached it.
    EXPECT_TRUE(l.script().Unfired().empty());
    for (void* p : kept) l.Release(p);
    l.Release(grown);
  }
}

TEST(Ledger, FreeingAForeignOrFreedBlockIsRecordedNotFatal) {
  Ledger l;
  void* p = l.Allocate(8, "m");
  EXPECT_TRUE(l.Release(p));
  // The freed pointer serves as a key to look up and is not read through, so the second release is
  // answered with false and one recorded fault.
  EXPECT_FALSE(l.Release(p));
  EXPECT_EQ(l.faults().size(), 1u);
}

}  // namespace
}  // namespace pelk
