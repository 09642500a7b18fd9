// Tests of the device environment: the allocation ledger, instance creation and the source and
// provider objects.
#include "DeviceEnvironment.h"

#include <gtest/gtest.h>

#include "KivError.h"

namespace devhost {
namespace {

// Drives a DeviceEnvironment through the same IENV_ calls a module makes, then checks the answers
// against the environment's own counters. Each test builds a fresh environment, so block numbers,
// byte totals and call counts start from zero and the expected figures can be exact. Blocks and
// references taken in a test are handed back through the same calls, which lets the closing checks
// expect the live counts to fall to zero or the leak report to be empty.
TEST(DeviceEnvironmentTest, ReallocAllocatesZeroedGrowsAndFrees) {
  DeviceEnvironment e;
  IEnvironment* env = e.env();
  void* block = nullptr;
  ASSERT_EQ(IENV_Realloc(env, 16, &block), SUCCESS);
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(static_cast<char*>(block)[i], 0);
  static_cast<char*>(block)[0] = 'k';
  ASSERT_EQ(IENV_Realloc(env, 64, &block), SUCCESS);
  EXPECT_EQ(static_cast<char*>(block)[0], 'k');
  // Index 63 lies in the part added by growing from 16 to 64 bytes, so growth must zero the new
  // tail too.
  EXPECT_EQ(static_cast<char*>(block)[63], 0);
  EXPECT_EQ(e.liveBlocks(), 1u);
  ASSERT_EQ(IENV_Realloc(env, 0, &block), SUCCESS);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(e.liveBlocks(), 0u);
  // Growing the block is not counted as a free; only the resize to 0 is.
  EXPECT_EQ(e.frees(), 1u);
}

// A case asking for more than a device holds (a 4 GiB block size, say) is refused, whatever
// way it asks; what it frees can be asked for again.
TEST(DeviceEnvironmentTest, LiveBlocksStayWithinTheMemoryLimit) {
  DeviceEnvironment e;
  IEnvironment* env = e.env();
  void* huge = nullptr;
  // No limit has been set yet, so this refusal comes from the default one.
  EXPECT_EQ(IENV_Alloc(env, 0xFFFFFFFFu, &huge), ENOMEMORY);
  EXPECT_EQ(IENV_Realloc(env, 0xFFFFFFFFu, &huge), ENOMEMORY);
  EXPECT_EQ(huge, nullptr);
  e.SetMemoryLimit(1000);
  void* a = nullptr;
  void* b = nullptr;
  ASSERT_EQ(IENV_Alloc(env, 600, &a), SUCCESS);
  // 600 + 401 = 1001, one byte over the limit of 1000.
  EXPECT_EQ(IENV_Alloc(env, 401, &b), ENOMEMORY);
  EXPECT_EQ(IENV_Realloc(env, 401, &b), ENOMEMORY);
  // 600 + 400 = 1000: the limit itself may be reached.
  ASSERT_EQ(IENV_Realloc(env, 400, &b), SUCCESS);
  void* const before = b;
  EXPECT_EQ(IENV_Realloc(env, 401, &b), ENOMEMORY);  // growth counts too; the block stays
  EXPECT_EQ(b, before);
  EXPECT_EQ(e.liveBytes(), 1000u);
  ASSERT_EQ(IENV_Realloc(env, 0, &a), SUCCESS);
  // Growth is charged by the new size alone: b goes from 400 to 1000, not to 1400.
  ASSERT_EQ(IENV_Realloc(env, 1000, &b), SUCCESS);
  EXPECT_EQ(e.liveBytes(), 1000u);
  ASSERT_EQ(IENV_Realloc(env, 0, &b), SUCCESS);
  EXPECT_EQ(e.liveBytes(), 0u);
}

TEST(DeviceEnvironmentTest, TheLedgerReportsLeaksAndRefusesUnknownBlocks) {
  DeviceEnvironment e;
  void* a = nullptr;
  void* b = nullptr;
  ASSERT_EQ(IENV_Alloc(e.env(), 8, &a), SUCCESS);
  EXPECT_EQ(static_cast<unsigned char*>(a)[0], 0xA5);  // not zeroed: the caller overwrites it
  ASSERT_EQ(IENV_Realloc(e.env(), 4, &b), SUCCESS);
  // Alloc and Realloc share one numbering, and the report names the call that made the block.
  EXPECT_NE(e.LeakReport().find("alloc block #1 of 8 bytes"), std::string::npos);
  EXPECT_NE(e.LeakReport().find("realloc block #2 of 4 bytes"), std::string::npos);

  int local = 0;
  // A stack address the ledger never handed out: it must be refused and counted, not freed.
  void* stranger = &local;
  EXPECT_EQ(IENV_Realloc(e.env(), 0, &stranger), EBADPARM);
  EXPECT_EQ(e.badFrees(), 1);
  IENV_Realloc(e.env(), 0, &a);
  IENV_Realloc(e.env(), 0, &b);
  EXPECT_EQ(e.LeakReport(), "");
}

TEST(DeviceEnvironmentTest, AnInjectedFailureHitsTheNthAllocationOnly) {
  DeviceEnvironment e;
  // The count runs over Alloc and Realloc together, so the Alloc below is the second.
  e.FailAllocationAt(2, ENOMEMORY);
  void* a = nullptr;
  void* b = nullptr;
  void* c = nullptr;
  EXPECT_EQ(IENV_Realloc(e.env(), 4, &a), SUCCESS);
  EXPECT_EQ(IENV_Alloc(e.env(), 4, &b), ENOMEMORY);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(IENV_Realloc(e.env(), 4, &c), SUCCESS);
  IENV_Realloc(e.env(), 0, &a);
  IENV_Realloc(e.env(), 0, &c);
  // The failed request is not counted as an allocation.
  EXPECT_EQ(e.allocations(), 2u);
}

TEST(DeviceEnvironmentTest, CreateInstanceUsesRegisteredClassesAndScriptedFailures) {
  DeviceEnvironment e;
  int made = 0;
  e.AddClass(0x1234, [&made](void** out) {
    ++made;
    *out = &made;
    return SUCCESS;
  });
  void* out = nullptr;
  EXPECT_EQ(IENV_CreateInstance(e.env(), 0x1234, &out), SUCCESS);
  EXPECT_EQ(out, &made);
  EXPECT_EQ(IENV_CreateInstance(e.env(), 0x9999, &out), ECLASSNOTSUPPORT);
  // The scripted failure wins over the registered class, and the factory is not run.
  e.FailClass(0x1234, EPRIVLEVEL);
  EXPECT_EQ(IENV_CreateInstance(e.env(), 0x1234, &out), EPRIVLEVEL);
  // Code 0 lifts the scripted failure, so the next refusal can only come from the removal.
  e.FailClass(0x1234, 0);
  e.RemoveClass(0x1234);
  EXPECT_EQ(IENV_CreateInstance(e.env(), 0x1234, &out), ECLASSNOTSUPPORT);
  EXPECT_EQ(made, 1);
  // Success, scripted failure and removed class all count; the call for 0x9999 does not.
  EXPECT_EQ(e.createCalls(0x1234), 3);
}

TEST(DeviceEnvironmentTest, TheSourceIsOfferedOnlyWhenAskedForAndItsProviderCounts) {
  DeviceEnvironment e;
  // Starts non-null so that the check below proves a refusal clears it.
  void* out = &e;
  EXPECT_EQ(IENV_QueryInterface(e.env(), KIVIID_IENVSOURCE, &out), ECLASSNOTSUPPORT);
  EXPECT_EQ(out, nullptr);

  e.OfferSource(true);
  ASSERT_EQ(IENV_QueryInterface(e.env(), KIVIID_IENVSOURCE, &out), SUCCESS);
  IEnvSource* source = static_cast<IEnvSource*>(out);
  IEnvProvider* provider = nullptr;
  ASSERT_EQ(source->pvt->GetProvider(source, &provider), SUCCESS);
  EXPECT_EQ(e.liveSources(), 1);
  EXPECT_EQ(e.liveProviders(), 1);

  void* env = nullptr;
  ASSERT_EQ(provider->pvt->GetEnvironment(provider, KIVIID_IENVIRONMENT, &env), SUCCESS);
  EXPECT_EQ(env, e.env());
  // GetEnvironment hands out a counted reference, which the caller must give back with Release.
  EXPECT_EQ(e.extraRefs(), 1);
  IENV_Release(e.env());
  EXPECT_EQ(provider->pvt->GetEnvironment(provider, KIVIID_IQI, &env), ECLASSNOTSUPPORT);

  provider->pvt->Release(provider);
  source->pvt->Release(source);
  EXPECT_EQ(e.liveSources(), 0);
  EXPECT_EQ(e.liveProviders(), 0);
  EXPECT_EQ(e.extraRefs(), 0);
}

}  // namespace
}  // namespace devhost
