// Tests of the allocation ledger.
#include "Ledger.h"

#include <gtest/gtest.h>

#include <cstring>

namespace pelk {
namespace {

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

TEST(Ledger, FreeingAForeignOrFreedBlockIsRecordedNotFatal) {
  Ledger l;
  void* p = l.Allocate(8, "m");
  EXPECT_TRUE(l.Release(p));
  EXPECT_FALSE(l.Release(p));
  EXPECT_EQ(l.faults().size(), 1u);
}

}  // namespace
}  // namespace pelk
