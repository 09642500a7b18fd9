// Tests of the runner: a run that ends, a stall named by its open case, a livelock.
#include "Runner.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include "Applets.h"
#include "TestHost.h"

#if defined(PELK_SANITIZE)
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace pelk {
namespace {

// Bytes the process has allocated and not freed.
size_t HeapInUse() {
#if defined(PELK_SANITIZE)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

TEST(Runner, ARunThatEndsReportsItsCases) {
  CheckedHost h;
  ModuleRun run = RunModule(h, RunRequest{"fixture_glue", 0, "wait48h", true});
  EXPECT_TRUE(run.error.empty()) << run.error;
  EXPECT_TRUE(run.loop.stopped);
}

TEST(Runner, AnAppletLeftWaitingWithNothingPendingIsAStallNamingTheOpenCase) {
  CheckedHost h;
  // The fixture allocates and then just stays: nothing is left that could end it.
  ModuleRun run = RunModule(h, RunRequest{"fixture_glue", 0, "alloc", true});
  EXPECT_NE(run.error.find("stalled"), std::string::npos) << run.error;
  // A log that ends closes the applet: no stall.
  CheckedHost h2;
  ModuleRun done = RunModule(h2, RunRequest{"fixture_glue", 0, "log", true});
  EXPECT_TRUE(done.error.empty()) << done.error;
  EXPECT_EQ(done.cases.size(), 5u);
}

TEST(Runner, ACaseTheRunStallsInIsFailedWhateverItLoggedSoFar) {
  CheckedHost h;
  // The fixture opens a case, writes a pass line and then waits for nothing.
  ModuleRun run = RunModule(h, RunRequest{"fixture_glue", 0, "open-case", true});
  EXPECT_EQ(run.error.rfind("stalled", 0), 0u) << run.error;
  EXPECT_NE(run.error.find("in case #1 \"waits\" of stall.zep"), std::string::npos) << run.error;
  ASSERT_EQ(run.cases.size(), 1u);
  EXPECT_EQ(run.cases[0].second.outcome, Outcome::kFailed);
  EXPECT_EQ(run.cases[0].second.lines.back(),
            "stalled: the case waited for something that never came");
}

// Work that posts itself for ever (a livelock that outlives the applets) must not hang the
// clean-up after the run: it stops after a bounded number of passes and says so.
void PostForever(Host* h) {
  h->loop().Post([h] { PostForever(h); });
}

TEST(Runner, TheCleanUpAfterALivelockIsBounded) {
  CheckedHost h;
  PostForever(&h);
  bool settled = true;
  FinishAndCollectLeaks(h, &settled);
  EXPECT_FALSE(settled);
  h.Unchecked("the endless work is what this test asserts");
  CheckedHost quiet;
  FinishAndCollectLeaks(quiet, &settled);
  EXPECT_TRUE(settled);
}

TEST(Runner, UnknownModulesAndModulesWithoutAnAppletAreErrorsNotCrashes) {
  CheckedHost h;
  EXPECT_NE(RunModule(h, RunRequest{"no_such_module"}).error, "");
}

// A host that runs modules many times keeps only the current run's records: a later run
// reports none of an earlier run's cases, and the host's memory does not grow run by run.
TEST(Runner, AHostRunManyTimesKeepsOnlyTheCurrentRunsRecords) {
  CheckedHost h;
  ModuleRun glue = RunModule(h, RunRequest{"fixture_glue", 0, "log", true});
  EXPECT_EQ(glue.cases.size(), 5u);
  EXPECT_TRUE(FinishAndCollectLeaks(h).empty());
  auto once = [&h] {
    ModuleRun r = RunModule(h, RunRequest{"fixture_frame"});
    EXPECT_EQ(r.error, "");
    EXPECT_FALSE(r.cases.empty());
    for (const auto& [file, c] : r.cases) EXPECT_EQ(file, "framefix.zep") << c.title;
    EXPECT_TRUE(FinishAndCollectLeaks(h).empty());
  };
  for (int i = 0; i < 3; ++i) once();  // caches and first-use state settle
  const size_t before = HeapInUse();
  constexpr int kRuns = 20;
  for (int i = 0; i < kRuns; ++i) once();
  const size_t after = HeapInUse();
  // Each run records some 10 KB (debug lines, events, creations, log records) when kept.
  EXPECT_LT(after > before ? after - before : 0, 512u * kRuns)
      << "the host kept " << (after - before) / kRuns << " bytes per run";
  // What the runs recorded is the last run's only.
  EXPECT_EQ(h.applets().StartCount(0x0F000101), 1);
}

}  // namespace
}  // namespace pelk
