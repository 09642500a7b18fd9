// Tests of the rules shared by the reservation cases, run on the module's code compiled into the
// test against the reservation fake.
#include "CaseSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Bridge.h"
#include "DeviceEnvironment.h"
#include "FsReserveService.h"
#include "KivError.h"

namespace fsr {
namespace {

using fsreserve::FsModel;
using fsreserve::Op;

// A runner that keeps what it is told.
class RecordingRunner {
 public:
  // The table is filled by position, so the entries must keep the order of the ITestRunnerVtbl
  // slots; Reserved fills two of them. One static table serves all instances, and Bind ties it to
  // this object.
  RecordingRunner() {
    static const ITestRunnerVtbl kVtbl = {
        pelk::kit::Bridge<ITestRunner, RecordingRunner>::Slot<&RecordingRunner::AddRef>,
        pelk::kit::Bridge<ITestRunner, RecordingRunner>::Slot<&RecordingRunner::Release>,
        pelk::kit::Bridge<ITestRunner, RecordingRunner>::Slot<&RecordingRunner::QueryInterface>,
        pelk::kit::Bridge<ITestRunner, RecordingRunner>::Slot<&RecordingRunner::Register>,
        pelk::kit::Bridge<ITestRunner, RecordingRunner>::Slot<&RecordingRunner::Reserved>,
        pelk::kit::Bridge<ITestRunner, RecordingRunner>::Slot<&RecordingRunner::Reserved>,
        pelk::kit::Bridge<ITestRunner, RecordingRunner>::Slot<&RecordingRunner::Print>,
        pelk::kit::Bridge<ITestRunner, RecordingRunner>::Slot<&RecordingRunner::Report>};
    bound_.Bind(&kVtbl, this);
  }
  ITestRunner* iface() { return bound_.get(); }

  // The counts are constant because the fixture owns the runner as a member: references neither
  // prolong its life nor end it.
  uint32_t AddRef() { return 1; }
  uint32_t Release() { return 1; }
  int QueryInterface(uint32_t, void** out) {
    *out = nullptr;
    return ECLASSNOTSUPPORT;
  }
  int Register(const TestCaseEntry*) { return SUCCESS; }
  int Reserved() { return EUNSUPPORTED; }
  int Print(const char* format, va_list args) {
    // Longer messages are cut to 255 characters and the terminator, so expected lines have to stay
    // below that.
    char line[256];
    std::vsnprintf(line, sizeof line, format, args);
    lines.emplace_back(line);
    return SUCCESS;
  }
  // 42 differs from the fail verdict 1 and the not-supported verdict 2, so a test can tell that
  // EndCase passes on the runner's answer and not the verdict it was given.
  int Report(int verdict) {
    verdicts.push_back(verdict);
    return 42;
  }

  std::vector<std::string> lines;
  std::vector<int> verdicts;

 private:
  pelk::kit::Iface<ITestRunner, RecordingRunner> bound_;
};

// Each test gets a suite built by the module's own factory function, with its file system served
// by the model. Tests script failures on model_ or env_, call the shared helpers directly, and
// then read what runner_ recorded.
class CaseSupportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Registered before the suite is created and initialised, so that a file system requested
    // during either step comes from service_.
    env_.AddClass(KIVCLSID_FILESYSTEM2, [this](void** out) {
      return service_.CreateInstance(KIVCLSID_FILESYSTEM2, out);
    });
    void* got = nullptr;
    ASSERT_EQ(NewFSReserveTest(env_.env(), 0x0109E3C2u, &got), 0);
    suite_ = AsSuite(static_cast<ITestSuite*>(got));
    ASSERT_EQ(ITESTSUITE_Init(&suite_->iface, runner_.iface()), 0);
    // Borrowed from the suite, so TearDown does not release it separately.
    fs_ = suite_->fs;
  }
  void TearDown() override {
    // The suite goes first, since its own memory and the objects it holds would otherwise show up
    // in the two leak checks. A result of 0 also proves that no test kept an extra reference to
    // it.
    EXPECT_EQ(ITESTSUITE_Release(&suite_->iface), 0u);
    EXPECT_EQ(env_.liveBlocks(), 0u) << env_.LeakReport();
    EXPECT_EQ(model_.liveObjects(), 0);
  }

  // Declaration order matters: service_ is built from model_, and the creation callback held by
  // env_ uses service_. Destruction runs in reverse, so each is gone before what it depends on.
  FsModel model_;
  fsreserve::FsReserveService service_{model_};
  devhost::DeviceEnvironment env_;
  RecordingRunner runner_;
  SuiteObject* suite_ = nullptr;
  IFileSystem2* fs_ = nullptr;
};

TEST_F(CaseSupportTest, MakeFreshRemovesFilesAndDirectoriesAndReportsStubbornOnes) {
  const char* file = TEST_ROOT "/f";
  const char* dir = TEST_ROOT "/d";
  EXPECT_EQ(MakeFresh(suite_, fs_, file), kFreshAbsent);
  model_.AddFile(file, "x");
  model_.AddDir(dir);
  EXPECT_EQ(MakeFresh(suite_, fs_, file), kFreshRemoved);
  EXPECT_EQ(MakeFresh(suite_, fs_, dir), kFreshRemoved);
  EXPECT_FALSE(model_.Exists(file));
  EXPECT_FALSE(model_.Exists(dir));
  // Shows that the directory was removed through RmDir, the branch chosen by its mode, and that
  // one call was enough.
  EXPECT_EQ(model_.CountCalls(Op::kRmDir, dir), 1u);

  model_.AddFile(file, "x");
  model_.FailCall(Op::kUnlink, EDIRNOEXISTS);  // 257 and 265 are silent
  EXPECT_EQ(MakeFresh(suite_, fs_, file), kFreshRemoved);
  // The file is still present here, because the failed Unlink above left it in place although
  // MakeFresh answered kFreshRemoved. Were it gone, Stat would fail and the answer would be
  // kFreshAbsent. EPRIVLEVEL is the 21 in the expected line.
  model_.FailCall(Op::kUnlink, EPRIVLEVEL);
  EXPECT_EQ(MakeFresh(suite_, fs_, file), kFreshFailed);
  EXPECT_EQ(runner_.lines, std::vector<std::string>{"File Exists and can not be removed: 21"});
}

TEST_F(CaseSupportTest, QueryReserveMapsItsFailuresToVerdicts) {
  IFSReserve* reserve = nullptr;
  EXPECT_EQ(QueryReserve(suite_, fs_, &reserve), kNoVerdict);
  EXPECT_NE(reserve, nullptr);
  ReleaseReserve(&reserve);
  EXPECT_EQ(reserve, nullptr);
  ReleaseReserve(&reserve);  // a null object is never called

  model_.SetOfferReserve(false);
  EXPECT_EQ(QueryReserve(suite_, fs_, &reserve), TESTVERDICT_NOT_SUPPORTED);
  model_.SetOfferReserve(true);
  // The interface is offered again, so this failure takes the general branch: ENOMEMORY is 2,
  // hence "QI: 2" and a plain fail.
  model_.FailCall(Op::kQueryReserve, ENOMEMORY);
  EXPECT_EQ(QueryReserve(suite_, fs_, &reserve), TESTVERDICT_FAIL);
  EXPECT_EQ(reserve, nullptr);
  EXPECT_EQ(runner_.lines,
            (std::vector<std::string>{"IFSReserve interface is not supported", "QI: 2"}));
}

TEST_F(CaseSupportTest, OnlyTheFirstReservationCallMayMakeACaseNotSupported) {
  // The first call prints the fixed sentence and ignores its format. The second has the same code
  // but is not the first call, and the third is a first call with another code, so both print
  // their own text.
  EXPECT_EQ(ReservationFailure(suite_, true, 20, "SetGroup: %d", 20), TESTVERDICT_NOT_SUPPORTED);
  EXPECT_EQ(ReservationFailure(suite_, false, 20, "SetGroup2: %d", 20), TESTVERDICT_FAIL);
  EXPECT_EQ(ReservationFailure(suite_, true, 21, "SetGroup: %d", 21), TESTVERDICT_FAIL);
  EXPECT_EQ(Fail(suite_, "Write: %d, written %d", 262, 0), TESTVERDICT_FAIL);
  EXPECT_EQ(runner_.lines,
            (std::vector<std::string>{"Underlying filesystem does not support reservation",
                                      "SetGroup2: 20", "SetGroup: 21", "Write: 262, written 0"}));
  // kNoVerdict reaches the runner as a pass, while a decided verdict arrives unchanged, as the
  // recorded verdicts below confirm.
  EXPECT_EQ(EndCase(suite_, kNoVerdict), 42);
  EXPECT_EQ(EndCase(suite_, TESTVERDICT_NOT_SUPPORTED), 42);
  EXPECT_EQ(runner_.verdicts, (std::vector<int>{TESTVERDICT_PASS, TESTVERDICT_NOT_SUPPORTED}));
}

TEST_F(CaseSupportTest, DataBuffersComeFromTheEnvironmentFilled) {
  char* buffer = nullptr;
  ASSERT_EQ(AllocFilled(suite_, 20480, 'a', &buffer), 0);
  EXPECT_EQ(std::string(buffer, 20480), std::string(20480, 'a'));
  EXPECT_TRUE(env_.Owns(buffer));
  FreeBuffer(suite_, &buffer);
  EXPECT_EQ(buffer, nullptr);
  // The pointer is already null, so this second call must return without reaching the environment.
  FreeBuffer(suite_, &buffer);

  // Makes the next allocation fail; the error comes back unchanged, and the pointer stays null
  // because AllocFilled clears it before allocating.
  env_.FailAllocationAt(1, ENOMEMORY);
  EXPECT_EQ(AllocFilled(suite_, 512, 'a', &buffer), ENOMEMORY);
  EXPECT_EQ(buffer, nullptr);
}

}  // namespace
}  // namespace fsr
