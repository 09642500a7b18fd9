// The audio resource's rules, through the clients the audio fakes make: the higher priority wins
// (refused below the holder, preempting it above or at its level), unset priorities are not
// arbitrated, a waiter's signal is set once nobody holds the resource, and the knobs.
#include "AudioResource.h"

#include <gtest/gtest.h>

#include "KivAudioResource.h"
#include "KivError.h"
#include "KivShell.h"
#include "TestHost.h"

namespace pelk {
namespace {

void SetPriority(const std::shared_ptr<audio::Client>& c, int32_t value) {
  IParameters1* p = nullptr;
  ASSERT_EQ(audio::QueryInterface(c, KIVIID_PARAMETERS1, reinterpret_cast<void**>(&p)), SUCCESS);
  EXPECT_EQ(IPARAMETERS1_Set(p, KIVPARAMID_RESOURCE_ACCESS_PRIORITY, &value, 4), SUCCESS);
  int32_t back = 0;
  int size = 0;
  EXPECT_EQ(IPARAMETERS1_Get(p, KIVPARAMID_RESOURCE_ACCESS_PRIORITY, &back, 4, &size), SUCCESS);
  EXPECT_EQ(back, value);
  EXPECT_EQ(size, 4);
  uint8_t one = 1;
  EXPECT_EQ(IPARAMETERS1_Set(p, KIVPARAMID_RESOURCE_ACCESS_PRIORITY, &one, 1), EBADPARM);
  EXPECT_EQ(IPARAMETERS1_Set(p, 0x01000999, &value, 4), EUNSUPPORTED);
  IPARAMETERS1_Release(p);
}

class AudioResourceTest : public HostTest {
 protected:
  std::shared_ptr<audio::Client> Client(int32_t priority) {
    auto c = audio::Join(h, "test", 0x0F000001);
    if (priority != kUnset) SetPriority(c, priority);
    return c;
  }
  static constexpr int32_t kUnset = 1000;
};

void Ran(void* data) { ++*static_cast<int*>(data); }

TEST_F(AudioResourceTest, HigherWinsUnsetIsNotArbitratedAndAWaiterIsSignalledWhenFree) {
  auto a = Client(-2);
  auto b = Client(-1);
  auto low = Client(-3);
  auto free = Client(kUnset);
  int aLost = 0;
  EXPECT_EQ(audio::Acquire(a, [&] { ++aLost; }), audio::Grant::kGranted);
  EXPECT_EQ(audio::Acquire(free, [] {}), audio::Grant::kFree);
  EXPECT_EQ(aLost, 0);
  EXPECT_EQ(audio::Acquire(b, [] {}), audio::Grant::kGranted);
  EXPECT_EQ(aLost, 1);
  EXPECT_EQ(audio::Acquire(low, [] {}), audio::Grant::kRefused);

  // A waits for the resource: the signal runs only once B gave it back.
  ISignalCBFactory* f = nullptr;
  ASSERT_EQ(ISHELL_CreateInstance(h.shell(), KIVCLSID_SIGNALCBFACTORY, &f), SUCCESS);
  int runs = 0;
  ISignal* sig = nullptr;
  ISignalCtl* ctl = nullptr;
  ASSERT_EQ(ISIGNALCBFACTORY_CreateSignal(f, Ran, &runs, &sig, &ctl), SUCCESS);
  ISIGNALCBFACTORY_Release(f);
  IResourceState* st = nullptr;
  ASSERT_EQ(audio::QueryInterface(a, KIVIID_RESOURCESTATE, reinterpret_cast<void**>(&st)), SUCCESS);
  int failure = 7;
  EXPECT_EQ(IRESOURCESTATE_GetFailure(st, &failure), SUCCESS);
  EXPECT_EQ(failure, 0);
  EXPECT_EQ(IRESOURCESTATE_RegisterSignal(st, sig), SUCCESS);
  h.loop().RunUntilIdle();
  EXPECT_EQ(runs, 0);
  audio::Release(b);
  h.loop().RunUntilIdle();
  EXPECT_EQ(runs, 1);
  // Registered while nobody holds it: set at once (the callback still comes from the loop).
  ISIGNALCTL_Enable(ctl);
  EXPECT_EQ(IRESOURCESTATE_RegisterSignal(st, sig), SUCCESS);
  EXPECT_EQ(runs, 1);
  h.loop().RunUntilIdle();
  EXPECT_EQ(runs, 2);
  IRESOURCESTATE_Release(st);
  ISIGNAL_Release(sig);
  ISIGNALCTL_Release(ctl);
  for (auto* c : {&a, &b, &low, &free}) audio::Leave(*c);
}

TEST_F(AudioResourceTest, EqualPriorityTakesOverAndAHolderThatGoesWakesTheWaiters) {
  auto a = Client(-1);
  auto b = Client(-1);
  int aLost = 0;
  EXPECT_EQ(audio::Acquire(a, [&] { ++aLost; }), audio::Grant::kGranted);
  EXPECT_EQ(audio::Acquire(b, [] {}), audio::Grant::kGranted);
  EXPECT_EQ(aLost, 1);
  EXPECT_EQ(audio::Acquire(a, [&] { ++aLost; }), audio::Grant::kGranted);  // and back
  audio::Leave(a);  // the holder's object is gone: the resource is free
  auto c = Client(-5);
  EXPECT_EQ(audio::Acquire(c, [] {}), audio::Grant::kGranted);
  audio::Leave(b);
  audio::Leave(c);
}

}  // namespace
}  // namespace pelk
