// Tests of the virtual-clock loop.
#include "Loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace pelk {
namespace {

// Exercises a fresh Loop in each test: firing order, replacing and cancelling timers, livelock and
// clock jumps. Rec appends to the shared g_order, so the test that reads it clears it first. The
// function given to SetTimer serves the loop only as part of the timer's identity; what runs is
// the task passed last, and so the tasks call Rec themselves.
std::vector<std::string> g_order;
void Rec(void* p) { g_order.push_back(static_cast<const char*>(p)); }

TEST(Loop, TimersDueTogetherFireInArmOrderAfterPostedTasks) {
  Loop loop;
  g_order.clear();
  // Static storage lets the lambdas use the arrays without capturing them. Their different
  // addresses keep the three timers apart, as all share the function Rec.
  static char a[] = "a", b[] = "b", c[] = "c";
  loop.SetTimer(100, Rec, b, [] { Rec(b); });
  loop.SetTimer(100, Rec, a, [] { Rec(a); });
  loop.SetTimer(50, Rec, c, [] { Rec(c); });
  loop.Post([] { g_order.push_back("posted"); });
  auto r = loop.RunToCompletion(1000, 1'000'000);
  EXPECT_TRUE(r.completed);
  EXPECT_EQ(g_order, (std::vector<std::string>{"posted", "c", "b", "a"}));
  EXPECT_EQ(loop.Now(), 100u);
}

TEST(Loop, TimerArmedInsideACallbackNeverFiresInTheSamePass) {
  Loop loop;
  int nested = 0;
  // The outer timer has seq 1 and the inner one gets seq 2 while the pass is already working
  // through its list, so the inner one waits although it is due at once.
  loop.SetHostTimer(0, &nested, [&] { loop.SetHostTimer(0, &loop, [&] { ++nested; }); });
  EXPECT_TRUE(loop.RunPass());
  EXPECT_EQ(nested, 0);
  EXPECT_TRUE(loop.RunPass());
  EXPECT_EQ(nested, 1);
}

TEST(Loop, CancelWithNullFunctionCancelsEveryTimerOfThatData) {
  Loop loop;
  int data = 0, other = 0, fired = 0;
  auto f1 = [](void*) {};
  auto f2 = [](void*) {};
  loop.SetTimer(10, f1, &data, [&] { ++fired; });
  loop.SetTimer(20, f2, &data, [&] { ++fired; });
  // Adding 100 shows which timer ran: a total of 100 means this one alone, while 101 or 102 would
  // betray a survivor of the cancelled data.
  loop.SetTimer(30, f1, &other, [&] { fired += 100; });
  EXPECT_EQ(loop.CancelTimer(nullptr, &data), 2);
  loop.RunToCompletion(100, 1000);
  EXPECT_EQ(fired, 100);
}

TEST(Loop, ArmingTheSamePairAgainReplacesThePendingTimer) {
  Loop loop;
  int data = 0, fired = 0;
  auto f = [](void*) {};
  loop.SetTimer(10, f, &data, [&] { ++fired; });
  loop.SetTimer(300, f, &data, [&] { ++fired; });
  loop.RunToCompletion(100, 10'000);
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(loop.Now(), 300u);
}

TEST(Loop, ResumeSetsTheCancelFunctionWhilePendingAndCancelRemovesIt) {
  Loop loop;
  KivCallback cb{};
  int ran = 0;
  loop.Resume(&cb, [&] { ++ran; });
  ASSERT_NE(cb.pfnCancel, nullptr);
  cb.pfnCancel(&cb);
  EXPECT_EQ(cb.pfnCancel, nullptr);
  loop.RunUntilIdle();
  EXPECT_EQ(ran, 0);
  loop.Resume(&cb, [&] { ++ran; });
  loop.RunUntilIdle();
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(cb.pfnCancel, nullptr);
}

TEST(Loop, FortyEightVirtualHoursPassInWellUnderASecond) {
  Loop loop;
  int ticks = 0;
  std::function<void()> tick = [&] {
    // 2880 ticks of 60,000 ms make 172,800,000 ms, exactly 48 hours and an hour short of the
    // deadline. At two passes a tick, that uses 5760 of the million allowed.
    if (++ticks < 48 * 60) loop.SetHostTimer(60'000, &ticks, tick);
  };
  loop.SetHostTimer(60'000, &ticks, tick);
  auto t0 = std::chrono::steady_clock::now();
  auto r = loop.RunToCompletion(1'000'000, 49ull * 3600 * 1000);
  auto real = std::chrono::steady_clock::now() - t0;
  EXPECT_TRUE(r.completed);
  EXPECT_EQ(loop.Now(), 48ull * 3600 * 1000);
  EXPECT_LT(real, std::chrono::milliseconds(500));
}

TEST(Loop, ATaskThatPostsItselfForeverIsReportedAsLivelock) {
  Loop loop;
  std::function<void()> again = [&] { loop.Post(again); };
  loop.Post(again);
  // Each pass runs one task that queues the next, so the cap of 1000 passes is met long before the
  // limit on events at one virtual time.
  auto r = loop.RunToCompletion(1000, 1000);
  EXPECT_TRUE(r.livelock);
  EXPECT_FALSE(r.completed);
}

TEST(Loop, AdvanceByRunsOnlyWhatIsDueAndMovesTheClock) {
  Loop loop;
  int early = 0, late = 0;
  loop.SetHostTimer(500, &early, [&] { ++early; });
  loop.SetHostTimer(1500, &late, [&] { ++late; });
  loop.AdvanceBy(1000);
  EXPECT_EQ(early, 1);
  EXPECT_EQ(late, 0);
  EXPECT_EQ(loop.Now(), 1000u);
}

}  // namespace
}  // namespace pelk
