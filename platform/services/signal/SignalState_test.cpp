// The signal rules apart from the loop: one run per set of an armed signal, sets merged into a
// queued run, a set while disarmed remembered until Enable, Detach final.
#include "SignalState.h"

#include <gtest/gtest.h>

namespace pelk::signal {
namespace {

TEST(SignalState, ArmedSetRunsOnceThenStaysDisarmed) {
  SignalState s;
  EXPECT_TRUE(s.Set());
  EXPECT_FALSE(s.Set());  // merged into the queued run
  EXPECT_TRUE(s.TakeRun());
  EXPECT_FALSE(s.Set());  // disarmed: remembered only
  EXPECT_FALSE(s.armed());
  EXPECT_TRUE(s.Enable());  // the remembered set runs once more
  EXPECT_TRUE(s.TakeRun());
  EXPECT_FALSE(s.Enable());  // nothing set since: armed, nothing to run
  EXPECT_TRUE(s.armed());
  EXPECT_TRUE(s.Set());
}

TEST(SignalState, SetsBeforeTheRunDoNotRunAgainAfterEnable) {
  SignalState s;
  ASSERT_TRUE(s.Set());
  s.Set();
  ASSERT_TRUE(s.TakeRun());
  EXPECT_FALSE(s.Enable());
}

TEST(SignalState, DetachIsFinal) {
  SignalState s;
  ASSERT_TRUE(s.Set());
  s.Detach();
  EXPECT_FALSE(s.TakeRun());  // the queued run calls nothing
  EXPECT_FALSE(s.Set());
  EXPECT_FALSE(s.Enable());
  EXPECT_TRUE(s.detached());
}

}  // namespace
}  // namespace pelk::signal
