// Tests of the device test runner with a hand-made component whose cases keep or break the
// one-verdict contract.
#include "TestRunner.h"

#include <gtest/gtest.h>

#include <cstdarg>

#include "KivError.h"

namespace devhost {
namespace {

// A component whose Init registers a given table; cases reach the runner through it.
class FakeSuite {
 public:
  // The table is static, so all suites share it; Bind ties it to this object, which is how calls
  // through ITestSuite arrive here and From finds the way back.
  FakeSuite(const TestCaseEntry* table, int initResult) : table_(table), initResult_(initResult) {
    static const ITestSuiteVtbl kVtbl = {
        pelk::kit::Bridge<ITestSuite, FakeSuite>::Slot<&FakeSuite::AddRef>,
        pelk::kit::Bridge<ITestSuite, FakeSuite>::Slot<&FakeSuite::Release>,
        pelk::kit::Bridge<ITestSuite, FakeSuite>::Slot<&FakeSuite::QueryInterface>,
        pelk::kit::Bridge<ITestSuite, FakeSuite>::Slot<&FakeSuite::GetName>,
        pelk::kit::Bridge<ITestSuite, FakeSuite>::Slot<&FakeSuite::Init>,
        pelk::kit::Bridge<ITestSuite, FakeSuite>::Slot<&FakeSuite::Cleanup>};
    bound_.Bind(&kVtbl, this);
  }
  ITestSuite* iface() { return bound_.get(); }
  // A case function is given only the ITestSuite pointer; this gets it back to Print and Report.
  static FakeSuite* From(ITestSuite* p) { return pelk::kit::Iface<ITestSuite, FakeSuite>::From(p); }

  uint32_t AddRef() { return ++refs_; }
  // Only counts and deletes nothing, because the tests keep the suite on the stack. Starting from
  // 1, the runner's single Release gives the 0 it expects.
  uint32_t Release() { return --refs_; }
  int QueryInterface(uint32_t, void** out) {
    *out = nullptr;
    return EUNSUPPORTED;
  }
  const char* GetName() { return "Fake"; }
  int Init(ITestRunner* runner) {
    // Must come before Print, which goes through runner_.
    runner_ = runner;
    Print("init line");
    // The answer is ignored: Init returns what the test chose, so a failing Init can still have
    // registered a table, and a refused table can go with a successful Init.
    ITESTRUNNER_Register(runner, table_);
    return initResult_;
  }
  int Cleanup() {
    Print("cleanup line");
    ++cleanups_;
    return 0;
  }

  void Print(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    ITESTRUNNER_Print(runner_, format, ap);
    va_end(ap);
  }
  int Report(int verdict) { return ITESTRUNNER_Report(runner_, verdict); }

  uint32_t refs_ = 1;
  int cleanups_ = 0;

 private:
  pelk::kit::Iface<ITestSuite, FakeSuite> bound_;
  const TestCaseEntry* table_;
  int initResult_;
  ITestRunner* runner_ = nullptr;
};

// A module object that hands out one FakeSuite for class 1.
class FakeModule {
 public:
  explicit FakeModule(FakeSuite* suite) : suite_(suite) {
    static const IDeviceModuleVtbl kVtbl = {
        pelk::kit::Bridge<IDeviceModule, FakeModule>::Slot<&FakeModule::AddRef>,
        pelk::kit::Bridge<IDeviceModule, FakeModule>::Slot<&FakeModule::Release>,
        pelk::kit::Bridge<IDeviceModule, FakeModule>::Slot<&FakeModule::QueryInterface>,
        pelk::kit::Bridge<IDeviceModule, FakeModule>::Slot<&FakeModule::Reserved3>,
        pelk::kit::Bridge<IDeviceModule, FakeModule>::Slot<&FakeModule::CreateInstance>,
        pelk::kit::Bridge<IDeviceModule, FakeModule>::Slot<&FakeModule::Reserved5>};
    bound_.Bind(&kVtbl, this);
  }
  IDeviceModule* iface() { return bound_.get(); }

  // The counts are fixed: the module lives on the test's stack, and Run neither adds nor drops a
  // reference to it.
  uint32_t AddRef() { return 1; }
  uint32_t Release() { return 1; }
  int QueryInterface(uint32_t, void** out) {
    *out = nullptr;
    return ECLASSNOTSUPPORT;
  }
  int Reserved3() { return 0; }
  void Reserved5() {}
  // No AddRef here: the reference the suite starts with is the one handed to the runner, so a
  // suite serves one run.
  int CreateInstance(uint32_t clsid, void*, void** out) {
    if (clsid != 1) return ECLASSNOTSUPPORT;
    *out = suite_->iface();
    return SUCCESS;
  }

 private:
  pelk::kit::Iface<IDeviceModule, FakeModule> bound_;
  FakeSuite* suite_;
};

int PassingCase(ITestSuite* s) {
  FakeSuite* f = FakeSuite::From(s);
  // The values sit where a wrong width or sign would show: 4000000000 does not fit a signed 32-bit
  // int, and 18446744073709551615 is the largest unsigned 64-bit value.
  f->Print("%d %u %x %s %llu %llx", -3, 4000000000u, 0xbeefu, "text", 18446744073709551615ull,
           0x1122334455ull);
  return f->Report(TESTVERDICT_PASS);
}
int NotSupportedCase(ITestSuite* s) { return FakeSuite::From(s)->Report(2); }
// Returns 0, the same as the default report result, so only the missing verdict can give it away.
int SilentCase(ITestSuite*) { return 0; }
// Both verdicts are valid on their own; it is the second report that makes the case broken.
int TwiceCase(ITestSuite* s) {
  FakeSuite::From(s)->Report(TESTVERDICT_FAIL);
  return FakeSuite::From(s)->Report(TESTVERDICT_PASS);
}
// Passes on Report's answer correctly, so the invalid verdict is its only breach.
int OddVerdictCase(ITestSuite* s) { return FakeSuite::From(s)->Report(5); }
// The verdict is valid and still counts as a failure; only the 77, where Report answered 0, is a
// problem.
int WrongReturnCase(ITestSuite* s) {
  FakeSuite::From(s)->Report(TESTVERDICT_FAIL);
  return 77;
}

// The order fixes the indexes used in the test below, from cases[0] for Pass to cases[5] for
// WrongReturn; the null pair ends the table.
const TestCaseEntry kTable[] = {{"Pass (prints every format)", PassingCase},
                                {"NotSupported (reports 2)", NotSupportedCase},
                                {"Silent (never reports)", SilentCase},
                                {"Twice (reports twice)", TwiceCase},
                                {"Odd (reports 5)", OddVerdictCase},
                                {"WrongReturn (returns its own value)", WrongReturnCase},
                                {nullptr, nullptr}};

TEST(TestRunnerTest, RunsEveryCaseAndFlagsThoseThatBreakTheOneVerdictContract) {
  FakeSuite suite(kTable, 0);
  FakeModule module(&suite);
  TestRunner runner;
  ComponentRun run = runner.Run(module.iface(), 1);

  EXPECT_EQ(run.name, "Fake");
  EXPECT_EQ(run.initLines, std::vector<std::string>{"init line"});
  EXPECT_EQ(run.cleanupLines, std::vector<std::string>{"cleanup line"});
  ASSERT_EQ(run.cases.size(), 6u);
  EXPECT_EQ(run.cases[0].verdict(), TESTVERDICT_PASS);
  EXPECT_EQ(run.cases[0].lines,
            std::vector<std::string>{"-3 4000000000 beef text 18446744073709551615 1122334455"});
  EXPECT_EQ(run.cases[1].verdict(), TESTVERDICT_NOT_SUPPORTED);
  EXPECT_FALSE(run.cases[2].wellFormed());
  EXPECT_FALSE(run.cases[3].wellFormed());
  EXPECT_FALSE(run.cases[4].wellFormed());
  EXPECT_EQ(run.cases[5].verdict(), TESTVERDICT_FAIL);
  // Problems follow the order of the table, one for each faulty case; the first two cases add
  // none.
  EXPECT_EQ(run.problems, (std::vector<std::string>{
                              "Silent (never reports): reported 0 verdicts",
                              "Twice (reports twice): reported 2 verdicts",
                              "Odd (reports 5): reported invalid verdict 5",
                              "WrongReturn (returns its own value): returned 77 instead of the "
                              "report's result"}));
  EXPECT_EQ(suite.cleanups_, 1);
  // One Release took the count from 1 to 0, so the runner held no further reference.
  EXPECT_EQ(suite.refs_, 0u);

  const std::string summary = run.Summary();
  EXPECT_NE(summary.find("PASS Pass (prints every format)"), std::string::npos);
  EXPECT_NE(summary.find("BROKEN Silent (never reports)"), std::string::npos);
  // The 4 are WrongReturn's own FAIL plus the three broken cases Silent, Twice and Odd. The
  // leading newline pins the match to the start of the line.
  EXPECT_NE(summary.find("\n1 passed, 4 failed, 1 skipped\n"), std::string::npos) << summary;
}

TEST(TestRunnerTest, AComponentWhoseInitFailsOffersNoCasesButIsStillCleanedUp) {
  // The full table is registered before Init fails, so this shows that the cases are dropped
  // because of the result and not for want of a table.
  FakeSuite suite(kTable, EBADSTATE);
  FakeModule module(&suite);
  TestRunner runner;
  ComponentRun run = runner.Run(module.iface(), 1);
  EXPECT_EQ(run.initResult, EBADSTATE);
  EXPECT_TRUE(run.cases.empty());
  EXPECT_EQ(suite.cleanups_, 1);
  EXPECT_EQ(run.releaseResult, 0u);
}

TEST(TestRunnerTest, AnInitThatSucceedsWithoutRegisteringACaseIsAnErrorOfTheRun) {
  static const TestCaseEntry kEmpty[] = {{nullptr, nullptr}};
  // Two ways to offer nothing: Register accepts the table holding only its end marker, but refuses
  // the null pointer and leaves the runner without a table. Both must end in the same problem.
  for (const TestCaseEntry* table : {kEmpty, static_cast<const TestCaseEntry*>(nullptr)}) {
    FakeSuite suite(table, 0);
    FakeModule module(&suite);
    TestRunner runner;
    ComponentRun run = runner.Run(module.iface(), 1);
    EXPECT_EQ(run.initResult, 0);
    EXPECT_TRUE(run.cases.empty());
    EXPECT_EQ(run.problems, std::vector<std::string>{"Init succeeded but registered no case"});
    EXPECT_NE(run.Summary().find("PROBLEM Init succeeded but registered no case"),
              std::string::npos);
    EXPECT_EQ(suite.cleanups_, 1);
  }
  // An Init that fails has told the runner why; that is not this error.
  static const TestCaseEntry kNone[] = {{nullptr, nullptr}};
  // The same empty table as above, so only the result of Init makes the difference.
  FakeSuite failing(kNone, EBADSTATE);
  FakeModule module(&failing);
  TestRunner runner;
  EXPECT_TRUE(runner.Run(module.iface(), 1).problems.empty());
}

TEST(TestRunnerTest, AClassTheModuleDoesNotMakeEndsTheRunAtCreation) {
  FakeSuite suite(kTable, 0);
  FakeModule module(&suite);
  TestRunner runner;
  // The module makes class 1 only, so Run returns before Init, and there is no object to clean up
  // or release.
  ComponentRun run = runner.Run(module.iface(), 2);
  EXPECT_EQ(run.createResult, ECLASSNOTSUPPORT);
  EXPECT_TRUE(run.cases.empty());
  EXPECT_EQ(suite.cleanups_, 0);
}

}  // namespace
}  // namespace devhost
