// The platform's unit-test framework (IUnitTest, class 0x010421E8): runs a suite's hooks, groups
// and steps on the loop in virtual time and writes one case per test to the log component
// ("MODULE.zep" of the module that created it).
//
// Settled where the platform leaves it open:
// - An open IUTSTEP_Wait ends after the wait limit (30 000 ms virtual, `wait_limit_ms`) with a
//   failure record naming the test and the step; a WaitMs that runs out ends its step normally.
// - A second wait request while a step is open (in the step, or from a callback while it waits)
//   replaces the first, counted from its own call.
// - IUTSTEP_Continue never runs the next step inside the call; while no wait is open it is
//   recorded and ignored.
// - A test that is still open when the next test starts or the suite ends fails ("the test did
//   not end").
// - Comparisons are not made on pixels: each records rectangle, names, step and time. Its
//   verdict comes from the scenario (`compare`); else, when the module files a reference image
//   under the two names (its file "reference-images.txt", lines "TEST|IMAGE|PICTURE"), the area
//   matches when the Flash player's last frame there drew that picture (see FlashService.h);
//   else it is a match.
//
// Faults (op names): Log (result: the record is refused and that code answered), NewContext,
// CompareImage (result: the call answers it; nothing is compared).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "FaultScript.h"
#include "Host.h"
#include "KivUnitTest.h"

namespace pelk::unittest {

struct Comparison {
  uint64_t timeMs;
  UTRect rect;
  std::string testName;  // the name given to the call
  std::string imageName;
  std::string test;  // the running test (SetTestName)
  int step;          // the running step of that test (1-based; 0 while the group function runs)
  bool async;
  bool match;
};

struct UnitTestState {
  uint64_t waitLimitMs = 30000;
  // Scripted verdicts of comparisons, by (test name, image name); missing: a match.
  std::map<std::pair<std::string, std::string>, bool> compareVerdicts;
  std::vector<Comparison> comparisons;
  // Every step start: "TEST#N" (N 0 for the group function or a hook), in order.
  std::vector<std::string> trace;
};

UnitTestState* StateOf(Host& host);
// The framework's calls and step starts, one a line (for tests).
std::string CallsText(Host& host);

}  // namespace pelk::unittest

namespace pelk {

// The operations a test scripts faults on (kit::FaultScript<Op>) and the call log names.
// clang-format off
#define PELK_UNITTEST_OPS(X) \
  X(AddTest, none)           \
  X(SetSuiteName, none)      \
  X(EndSuite, none)          \
  X(SetTestName, none)       \
  X(EndTest, none)           \
  X(NewContext, result)      \
  X(CompareImage, result)    \
  X(StepAdd, none)           \
  X(Continue, none)          \
  X(Wait, none)              \
  X(WaitMs, none)            \
  X(Log, result)             \
  X(Step, none)              \
  X(TimeOut, none)
// clang-format on
PELK_KIT_OPS(UnitTestOp, PELK_UNITTEST_OPS)

ServiceRegistration UnitTestRegistration();
}  // namespace pelk
