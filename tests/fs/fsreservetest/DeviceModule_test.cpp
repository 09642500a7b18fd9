// Tests of the device module entry and module object, on the native build of fsreservetest
// loaded into the stand-in's device host.
#include "DeviceModule.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "DeviceAtomic.h"
#include "DeviceEnvironment.h"
#include "DeviceModuleLibrary.h"
#include "FsReserveService.h"
#include "device/FileSystem2.h"
#include "device/PrivSet.h"
#include "device/TestSuite.h"

namespace fsr {
namespace {

// Runs the loaded module against a fake environment that counts blocks, references, sources and
// providers, and that can be told to fail a chosen call. Tests usually get a module object through
// Enter, drive it through its method table, look into its fields through Object, and then compare
// the environment's counters. Failures and the optional source must be set up before the call they
// are meant to affect. TearDown adds checks that hold for every test, whatever path it took.
class DeviceModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    lib_ = devhost::DeviceModuleLibrary::Open(FSRESERVETEST_MODULE, &error);
    // A fatal failure here skips the test body but TearDown still runs, which works because
    // TearDown uses env_ and not lib_.
    ASSERT_NE(lib_, nullptr) << error;
    env_.AddClass(KIVCLSID_FILESYSTEM2, [this](void** out) {
      return service_.CreateInstance(KIVCLSID_FILESYSTEM2, out);
    });
  }

  void TearDown() override {
    // Live blocks are not checked here, since the provider-failure teardown test ends with one on
    // purpose.
    EXPECT_EQ(env_.badFrees(), 0);
    EXPECT_EQ(env_.liveSources(), 0);
  }

  // Writes *out even when the entry fails, giving null if the entry stored nothing. Tests that
  // check whether the entry touched its out pointer therefore call lib_->entry() directly.
  int Enter(IDeviceModule** out) {
    void* got = nullptr;
    int err = lib_->entry()(env_.env(), KIVIID_IDEVICEMODULE, &got);
    *out = static_cast<IDeviceModule*>(got);
    return err;
  }

  // Valid because iface is the first member of the object. The test and the loaded module must be
  // built with the same layout of DeviceModuleObject, or the fields read here are wrong.
  static DeviceModuleObject* Object(IDeviceModule* m) {
    return reinterpret_cast<DeviceModuleObject*>(m);
  }

  // Members are initialised in declaration order, so model_ has to stay above service_, whose
  // initialiser uses it.
  fsreserve::FsModel model_;
  fsreserve::FsReserveService service_{model_};
  devhost::DeviceEnvironment env_;
  std::unique_ptr<devhost::DeviceModuleLibrary> lib_;
};

TEST_F(DeviceModuleTest, WrongInterfaceIdAnswers3AndLeavesOutUntouched) {
  int sentinel = 0;
  // A non-null starting value tells "left alone" apart from "cleared to null"; the other sentinel
  // tests rely on the same trick.
  void* out = &sentinel;
  EXPECT_EQ(lib_->entry()(env_.env(), KIVIID_IQI, &out), 3);
  EXPECT_EQ(out, &sentinel);
  // No allocation shows that the interface ID is rejected before the entry asks for its block.
  EXPECT_EQ(env_.allocations(), 0u);
}

TEST_F(DeviceModuleTest, WithoutASourceTheObjectBorrowsTheEntryEnvironment) {
  IDeviceModule* m = nullptr;
  ASSERT_EQ(Enter(&m), 0);
  ASSERT_NE(m, nullptr);
  DeviceModuleObject* obj = Object(m);
  EXPECT_EQ(m->pvt, &obj->ops);  // the method table lives inside the object
  EXPECT_EQ(obj->count, 1);
  EXPECT_EQ(obj->provider, nullptr);
  EXPECT_EQ(obj->entryEnv, env_.env());
  EXPECT_EQ(obj->extra, nullptr);
  EXPECT_EQ(env_.extraRefs(), 0);  // borrowed, not counted
  EXPECT_EQ(env_.liveBlocks(), 1u);

  // The factory gets that same environment: the component counts it, the module releases none.
  void* got = nullptr;
  ASSERT_EQ(IDEVMOD_CreateInstance(m, kClsFSReserveTest, nullptr, &got), 0);
  ITestSuite* suite = static_cast<ITestSuite*>(got);
  // The one extra reference belongs to the component and goes away when the suite is released on
  // the next line.
  EXPECT_EQ(env_.extraRefs(), 1);
  EXPECT_EQ(ITESTSUITE_Release(suite), 0u);
  EXPECT_EQ(env_.extraRefs(), 0);

  EXPECT_EQ(IDEVMOD_Release(m), 0u);
  EXPECT_EQ(env_.liveBlocks(), 0u) << env_.LeakReport();
}

TEST_F(DeviceModuleTest, WithASourceTheObjectKeepsACountedProvider) {
  // Must come before Enter, because the entry asks for a source only once and the object keeps
  // whatever that gave it.
  env_.OfferSource(true);
  IDeviceModule* m = nullptr;
  ASSERT_EQ(Enter(&m), 0);
  DeviceModuleObject* obj = Object(m);
  EXPECT_NE(obj->provider, nullptr);
  EXPECT_EQ(obj->entryEnv, nullptr);
  EXPECT_EQ(env_.liveProviders(), 1);  // the temporary references were dropped
  EXPECT_EQ(env_.liveSources(), 0);

  // Each CreateInstance asks the provider for the environment and releases it afterwards.
  void* got = nullptr;
  ASSERT_EQ(IDEVMOD_CreateInstance(m, kClsFSReserveMultiGroup, nullptr, &got), 0);
  EXPECT_EQ(env_.extraRefs(), 1);  // only the component's own reference is left
  ITESTSUITE_Release(static_cast<ITestSuite*>(got));
  EXPECT_EQ(env_.extraRefs(), 0);

  env_.FailGetEnvironment(13);
  // The provider's error comes back unchanged, and the factory is not reached.
  EXPECT_EQ(IDEVMOD_CreateInstance(m, kClsFSReserveMultiGroup, nullptr, &got), 13);
  // The failure has to be switched off before the final release, which needs an environment from
  // the provider to free the block; otherwise one block would stay live.
  env_.FailGetEnvironment(0);

  EXPECT_EQ(IDEVMOD_Release(m), 0u);
  EXPECT_EQ(env_.liveProviders(), 0);
  EXPECT_EQ(env_.liveBlocks(), 0u) << env_.LeakReport();
  EXPECT_EQ(env_.extraRefs(), 0);
}

TEST_F(DeviceModuleTest, AFailingProviderFailsTheEntryWithoutTouchingOut) {
  env_.OfferSource(true);
  env_.FailGetProvider(13);
  int sentinel = 0;
  void* out = &sentinel;
  // The source was already obtained when the provider fails, so the entry must release it;
  // TearDown's check for live sources covers that.
  EXPECT_EQ(lib_->entry()(env_.env(), KIVIID_IDEVICEMODULE, &out), 13);
  EXPECT_EQ(out, &sentinel);
  EXPECT_EQ(env_.allocations(), 0u);
}

TEST_F(DeviceModuleTest, AllocationFailureAtEntryClearsOutAndDropsTheReferences) {
  env_.OfferSource(true);
  env_.FailAllocationAt(1, 2);
  int sentinel = 0;
  void* out = &sentinel;
  EXPECT_EQ(lib_->entry()(env_.env(), KIVIID_IDEVICEMODULE, &out), 2);
  // Unlike the two earlier failures, a failed allocation sets the out pointer to null.
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(env_.liveProviders(), 0);
  EXPECT_EQ(env_.liveBlocks(), 0u);
}

TEST_F(DeviceModuleTest, QueryInterfaceCountsAndTwoReleasesDestroyOnce) {
  IDeviceModule* m = nullptr;
  ASSERT_EQ(Enter(&m), 0);
  // Read after the entry, so only later calls count: two loop passes with one add and one release
  // each make 4, the last successful query 1 and the final two releases 2, giving 7. The refused
  // query adds nothing.
  uint64_t atomicBefore = kivdev_AtomicAddCalls();

  for (uint32_t iid : {KIVIID_IQI, KIVIID_IDEVICEMODULE}) {
    void* again = nullptr;
    ASSERT_EQ(IDEVMOD_QueryInterface(m, iid, &again), 0);
    EXPECT_EQ(again, m);
    EXPECT_EQ(Object(m)->count, 2);
    EXPECT_EQ(IDEVMOD_Release(m), 1u);
  }
  int sentinel = 0;
  void* other = &sentinel;
  // Even a refused query writes the out pointer, setting it to null, and leaves the count at 1.
  EXPECT_EQ(IDEVMOD_QueryInterface(m, KIVIID_ITESTSUITE, &other), 3);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(Object(m)->count, 1);

  void* again = nullptr;
  ASSERT_EQ(IDEVMOD_QueryInterface(m, KIVIID_IQI, &again), 0);
  EXPECT_EQ(IDEVMOD_Release(m), 1u);
  EXPECT_EQ(env_.frees(), 0u);
  EXPECT_EQ(IDEVMOD_Release(m), 0u);
  EXPECT_EQ(env_.frees(), 1u);
  EXPECT_EQ(env_.liveBlocks(), 0u);
  // Every change of the count went through the platform's atomic add.
  EXPECT_EQ(kivdev_AtomicAddCalls() - atomicBefore, 7u);
}

TEST_F(DeviceModuleTest, TheFourthOperationAnswersZeroAndTheSixthDoesNothing) {
  IDeviceModule* m = nullptr;
  ASSERT_EQ(Enter(&m), 0);
  EXPECT_EQ(m->pvt->Reserved3(m), 0);
  m->pvt->Reserved5(m);
  // Neither call may take or drop a reference, so the single release below still destroys the
  // object.
  EXPECT_EQ(Object(m)->count, 1);
  EXPECT_EQ(IDEVMOD_Release(m), 0u);
}

TEST_F(DeviceModuleTest, CreateInstanceMakesTheFiveComponentsAndNothingElse) {
  IDeviceModule* m = nullptr;
  ASSERT_EQ(Enter(&m), 0);
  const struct {
    uint32_t clsid;
    const char* name;
  } components[] = {{kClsFSReserveTest, "FSReserveTest"},
                    {kClsFSReserveMultiGroup, "FSReserveMultiGroup"},
                    {kClsFSReserveFullFS, "FSReserveFullFS"},
                    {kClsFSReserveBeforeReset, "FSReserveBeforeReset"},
                    {kClsFSReserveAfterReset, "FSReserveAfterReset"}};
  for (const auto& c : components) {
    void* got = nullptr;
    ASSERT_EQ(IDEVMOD_CreateInstance(m, c.clsid, nullptr, &got), 0) << c.name;
    ITestSuite* suite = static_cast<ITestSuite*>(got);
    // Comparing names catches two class IDs swapped in the factory's switch, which a check for
    // success alone would miss.
    EXPECT_STREQ(ITESTSUITE_GetName(suite), c.name);
    EXPECT_EQ(ITESTSUITE_Release(suite), 0u);
  }
  // One above FSReserveBeforeReset lies between the two reset classes.
  for (uint32_t clsid : {kClsFSReserveBeforeReset + 1, 0u, KIVCLSID_FILESYSTEM2}) {
    int sentinel = 0;
    void* out = &sentinel;
    EXPECT_EQ(IDEVMOD_CreateInstance(m, clsid, nullptr, &out), 3) << std::hex << clsid;
    EXPECT_EQ(out, &sentinel);
  }
  EXPECT_EQ(IDEVMOD_Release(m), 0u);
  EXPECT_EQ(env_.liveBlocks(), 0u) << env_.LeakReport();
  EXPECT_EQ(env_.extraRefs(), 0);
}

TEST_F(DeviceModuleTest, AComponentThatCannotBeAllocatedLeavesOutUntouched) {
  IDeviceModule* m = nullptr;
  ASSERT_EQ(Enter(&m), 0);
  // Set after Enter, so the position counts from this point: the module object already exists and
  // the component's block is the next allocation.
  env_.FailAllocationAt(1, 2);
  int sentinel = 0;
  void* out = &sentinel;
  EXPECT_EQ(IDEVMOD_CreateInstance(m, kClsFSReserveTest, nullptr, &out), 2);
  EXPECT_EQ(out, &sentinel);
  // A component that failed to allocate must not leave a reference on the environment behind.
  EXPECT_EQ(env_.extraRefs(), 0);
  EXPECT_EQ(IDEVMOD_Release(m), 0u);
}

TEST_F(DeviceModuleTest, ComponentsOutliveTheModuleObject) {
  IDeviceModule* m = nullptr;
  ASSERT_EQ(Enter(&m), 0);
  void* got = nullptr;
  ASSERT_EQ(IDEVMOD_CreateInstance(m, kClsFSReserveFullFS, nullptr, &got), 0);
  // The module object is gone after this, yet the suite stays usable because it holds its own
  // environment reference and lib_ keeps the module's code loaded.
  EXPECT_EQ(IDEVMOD_Release(m), 0u);
  ITestSuite* suite = static_cast<ITestSuite*>(got);

  void* again = nullptr;
  ASSERT_EQ(ITESTSUITE_QueryInterface(suite, KIVIID_ITESTSUITE, &again), 0);
  EXPECT_EQ(again, suite);
  int sentinel = 0;
  void* other = &sentinel;
  // Components answer 20 for an unsupported interface where the module object answers 3, but both
  // clear the out pointer.
  EXPECT_EQ(ITESTSUITE_QueryInterface(suite, KIVIID_IDEVICEMODULE, &other), 20);
  EXPECT_EQ(other, nullptr);
  // The successful query raised the suite's count to 2, so two releases are needed; the refused
  // one added none.
  EXPECT_EQ(ITESTSUITE_Release(suite), 1u);
  EXPECT_EQ(ITESTSUITE_Release(suite), 0u);
  EXPECT_EQ(env_.liveBlocks(), 0u) << env_.LeakReport();
}

TEST_F(DeviceModuleTest, ATeardownWhoseProviderFailsStillDropsTheProvider) {
  env_.OfferSource(true);
  IDeviceModule* m = nullptr;
  ASSERT_EQ(Enter(&m), 0);
  // The entry fetches the provider but never asks it for an environment, so this failure first
  // takes effect in the release below.
  env_.FailGetEnvironment(13);
  // The result is the remaining count, so it is 0 even though the block could not be freed.
  EXPECT_EQ(IDEVMOD_Release(m), 0u);
  EXPECT_EQ(env_.liveProviders(), 0);
  // With no environment to free it through, the block stays behind.
  EXPECT_EQ(env_.liveBlocks(), 1u);
}

}  // namespace
}  // namespace fsr
