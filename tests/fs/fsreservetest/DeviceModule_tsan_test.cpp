// ThreadSanitizer stress of the module object's count: host threads adding and releasing at once
// must leave exactly one destruction. Built with -fsanitize=thread in its own executable.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "DeviceEnvironment.h"
#include "DeviceModule.h"

namespace {

TEST(DeviceModuleTsanTest, EightThreadsAddingAndReleasingDestroyTheObjectExactlyOnce) {
  for (int round = 0; round < 20; ++round) {
    devhost::DeviceEnvironment env;
    void* got = nullptr;
    ASSERT_EQ(ModuleEntry(env.env(), KIVIID_IDEVICEMODULE, &got), 0);
    IDeviceModule* m = static_cast<IDeviceModule*>(got);

    constexpr int kThreads = 8;
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      IDEVMOD_AddRef(m);  // each thread owns one reference and drops it last
      threads.emplace_back([&go, m, t] {
        while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
        for (int i = 0; i < 2000; ++i) {
          if ((i + t) % 3 == 0) {
            void* again = nullptr;
            IDEVMOD_QueryInterface(m, KIVIID_IQI, &again);
          } else {
            IDEVMOD_AddRef(m);
          }
          IDEVMOD_Release(m);
        }
        IDEVMOD_Release(m);
      });
    }
    go.store(true, std::memory_order_release);
    IDEVMOD_Release(m);  // the host's own reference; whichever release is last destroys
    for (auto& th : threads) th.join();

    EXPECT_EQ(env.frees(), 1u);
    EXPECT_EQ(env.liveBlocks(), 0u);
    EXPECT_EQ(env.badFrees(), 0);
  }
}

}  // namespace
