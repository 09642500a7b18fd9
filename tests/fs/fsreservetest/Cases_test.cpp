// Tests of the reservation cases on the native module: each built case passes on a conformant
// device, reports "not supported" where the device lacks reservation, and fails with its own text
// when the device is scripted to misbehave.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "KivError.h"
#include "TestDevice.h"

namespace {

using namespace fsrtest;  // NOLINT: the shared device and constants

// The expected lines further down spell these ids in lower-case hex without the leading zero, as
// 0x108efa4 and 0x109e1f1; a changed id needs those texts changed too.
constexpr uint32_t kGroup = 0x0108EFA4u;
constexpr uint32_t kSecondGroup = 0x0109E1F1u;

// A case's text starts with its name, and what follows the first space is dropped. Without a
// space, find gives npos and substr returns the whole text.
std::string CaseName(const std::string& text) { return text.substr(0, text.find(' ')); }

// The result points into run.cases, so it is valid only while that run lives unchanged. Null means
// the component did not run such a case, which callers check before they dereference.
const devhost::CaseRun* FindCase(const devhost::ComponentRun& run, const std::string& name) {
  for (const auto& c : run.cases) {
    if (CaseName(c.text) == name) return &c;
  }
  return nullptr;
}

// Compares whole lines, not parts of them, so the expected texts must match the module's output to
// the letter, including its odd spellings and spacing.
bool HasLine(const devhost::CaseRun& c, const std::string& line) {
  return std::find(c.lines.begin(), c.lines.end(), line) != c.lines.end();
}

// Runs the component, calling script on the model just before the named case starts.
devhost::ComponentRun RunScripted(Device& device, uint32_t clsid, const std::string& name,
                                  const std::function<void(FsModel&)>& script) {
  // Installing the script this late keeps the component's start and the earlier cases out of its
  // reach, and calls are counted from the named case on. The name has to match in full, so
  // SetGroup1 does not also trigger on SetGroup10.
  device.runner().SetBeforeCase([&](const std::string& text) {
    if (CaseName(text) == name) script(device.model());
  });
  devhost::ComponentRun run = device.Run(clsid);
  // The callback holds references to name and script, which may not outlive this call, so it must
  // not stay installed in the runner.
  device.runner().SetBeforeCase(nullptr);
  return run;
}

// googletest builds a new fixture for each test, so every TEST_F here starts with a device and
// model that no other test has touched.
class CasesTest : public ::testing::Test {
 protected:
  Device device_{std::make_unique<FsModel>()};
};

// The five components share one device on purpose. Anything a component leaves behind, such as a
// limit or a file, meets the next one, and the state checked at the end is the sum of all five
// runs.
TEST_F(CasesTest, EveryCasePassesOnAConformantDeviceAndLeavesNothingBehind) {
  // The order matters for the last two: the after-reset component looks for the file and limit
  // that the before-reset component sets up.
  for (uint32_t clsid : {kFSReserveTest, kFSReserveMultiGroup, kFSReserveFullFS,
                         kFSReserveBeforeReset, kFSReserveAfterReset}) {
    devhost::ComponentRun run = device_.Run(clsid);
    SCOPED_TRACE(run.Summary());
    EXPECT_TRUE(run.problems.empty());
    for (const auto& c : run.cases) {
      EXPECT_TRUE(c.wellFormed()) << c.text;
      EXPECT_EQ(c.verdict(), TESTVERDICT_PASS) << c.text;
    }
    // Checked after each component rather than once at the end, so that a leaked object is pinned
    // to the component that leaked it.
    EXPECT_EQ(device_.model().liveObjects(), 0);
  }
  // The reset pair ran in order on one device: the after-reset case gave the limit back.
  FsModel& m = device_.model();
  EXPECT_EQ(m.Group(kGroup).limit, 0u);
  EXPECT_EQ(m.Group(kSecondGroup).limit, 0u);
  EXPECT_EQ(m.Group(kGroup).quota, 0u);
  // The whole test directory must be gone, not merely the files of the separate cases.
  EXPECT_FALSE(m.Exists(kTestRoot));
}

// Two ways of lacking the feature are told apart by their text: the interface cannot be had at
// all, or it can be had but the file system behind it refuses. Neither may count as a failure.
TEST_F(CasesTest, WithoutTheReservationInterfaceOrItsSupportEveryCaseIsNotSupported) {
  for (bool offer : {false, true}) {
    FsModel& m = device_.model();
    m.SetOfferReserve(offer);
    // Support is off in both rounds; with the interface itself withheld in the first round, the
    // case has to stop at that earlier obstacle and name it.
    m.SetReservationSupported(false);
    const std::string why = offer ? "Underlying filesystem does not support reservation"
                                  : "IFSReserve interface is not supported";
    for (uint32_t clsid :
         {kFSReserveTest, kFSReserveMultiGroup, kFSReserveFullFS, kFSReserveBeforeReset}) {
      devhost::ComponentRun run = device_.Run(clsid);
      SCOPED_TRACE(run.Summary());
      // Each case must give the reason itself, since a runner may start any one of them alone.
      for (const auto& c : run.cases) {
        EXPECT_EQ(c.verdict(), TESTVERDICT_NOT_SUPPORTED) << c.text;
        EXPECT_TRUE(HasLine(c, why)) << c.text;
      }
    }
  }
}

// One row of the fault tables: script changes the model just before the named case, and the case
// must then end with this verdict and print this exact line. In the first table an empty line
// means that the case must print nothing at all.
struct Fault {
  uint32_t clsid;
  const char* name;
  std::function<void(FsModel&)> script;
  int verdict;
  std::string line;
};

// Each row breaks one call and names the text that must result, which ties the row to one
// particular exit of the case. A case that failed for some other reason would print another line
// and be caught.
TEST_F(CasesTest, AScriptedFaultFailsTheCaseWithItsOwnText) {
  const std::string root = kTestRoot;
  // The last argument of FailCall picks which call fails, counted from the start of the case. For
  // SetReservation5b the fourth GetReservation is the one after the deletion, hence
  // GetReservation3 in its text. Error 20 depends on the place: from SetGroup in SetGroup1 it
  // means not supported, from GetReservation in the same case it is a failure. Two rows expect a
  // pass, because the second group's request may be refused with 262 or with another code. The
  // last row needs no script: a new device simply has no ResetTestFile.
  const std::vector<Fault> faults = {
      {kFSReserveTest, "FSReserveTest_SetGroup1", [](FsModel& m) { m.FailCall(Op::kSetGroup, 20); },
       TESTVERDICT_NOT_SUPPORTED, "Underlying filesystem does not support reservation"},
      {kFSReserveTest, "FSReserveTest_SetGroup1",
       [](FsModel& m) { m.FailCall(Op::kGetReservation, 20); }, TESTVERDICT_FAIL,
       "GetReservation1: 20"},
      {kFSReserveTest, "FSReserveTest_SetGroup2", [](FsModel& m) { m.FailCall(Op::kStatVFS, 14); },
       TESTVERDICT_FAIL, "StatVFS1: 14"},
      {kFSReserveTest, "FSReserveTest_SetGroup3",
       [](FsModel& m) { m.FailCall(Op::kGetReservation, 14, 3); }, TESTVERDICT_FAIL,
       "GetReservation4: 14"},
      {kFSReserveTest, "FSReserveTest_SetGroup4",
       [](FsModel& m) { m.FailCall(Op::kSetGroup, 21, 2); }, TESTVERDICT_FAIL, "SetGroup2: 21"},
      {kFSReserveTest, "FSReserveTest_SetGroup5",
       [](FsModel& m) { m.FailCall(Op::kTruncate, 262); }, TESTVERDICT_FAIL, "Truncate: 262"},
      {kFSReserveTest, "FSReserveTest_SetGroup6",
       [](FsModel& m) { m.FailCall(Op::kSetGroup, 257); }, TESTVERDICT_FAIL,
       "SetGroup: Incorrect error 257"},
      {kFSReserveTest, "FSReserveTest_SetGroup7", [](FsModel& m) { m.SetAbsentCode(265); },
       TESTVERDICT_FAIL, "SetGroup: unexpected error 265 (expected 257)"},
      {kFSReserveTest, "FSReserveTest_SetGroup8", [](FsModel& m) { m.FailCall(Op::kRename, 262); },
       TESTVERDICT_FAIL, "Rename: 262"},
      {kFSReserveTest, "FSReserveTest_SetGroup9", [](FsModel& m) { m.FailCall(Op::kUnlink, 14); },
       TESTVERDICT_FAIL, "Unlink: 14"},
      {kFSReserveTest, "FSReserveTest_SetGroup10",
       [](FsModel& m) { m.FailCall(Op::kMkDir, 14, 3); }, TESTVERDICT_FAIL,
       "MkDir: 14 for fs:/~0x0109e3c2/test/SetGroup10/Dir1/DirDepth"},
      {kFSReserveMultiGroup, "FSReserveTest_SetGroupMultiple1",
       [](FsModel& m) { m.FailCall(Op::kGetGroup, 14); }, TESTVERDICT_FAIL, "GetGroup : 14"},
      {kFSReserveTest, "FSReserveTest_SetReservation1", [](FsModel& m) { m.ShortWrite(1, 100); },
       TESTVERDICT_FAIL,
       "Could write only 0 bytes even though atleast 10465280 bytes are available"},
      {kFSReserveTest, "FSReserveTest_SetReservation3",
       [](FsModel& m) { m.FailCall(Op::kSetReservation, 262); }, TESTVERDICT_FAIL,
       "SetReservation: 262"},
      {kFSReserveTest, "FSReserveTest_SetReservation4",
       [](FsModel& m) { m.FailCall(Op::kGetReservation, 20); }, TESTVERDICT_NOT_SUPPORTED,
       "Underlying filesystem does not support reservation"},
      {kFSReserveTest, "FSReserveTest_SetReservation6",
       [](FsModel& m) { m.FailCall(Op::kStatVFS, 14, 2); }, TESTVERDICT_FAIL,
       "StatVFS: returned errorcode 14 for path fs:/~0x0109e3c2/test"},
      {kFSReserveTest, "FSReserveTest_SetReservation2",
       [&](FsModel& m) { m.AddFile(root + "/SetReservation2", "left over"); }, TESTVERDICT_FAIL,
       ""},
      {kFSReserveTest, "FSReserveTest_SetReservation2b",
       [](FsModel& m) { m.FailCall(Op::kRmDir, 14); }, TESTVERDICT_FAIL, "RmDir: 14"},
      {kFSReserveTest, "FSReserveTest_SetReservation5",
       [](FsModel& m) { m.FailCall(Op::kUnlink, 14); }, TESTVERDICT_FAIL, "Unlink - 14"},
      {kFSReserveTest, "FSReserveTest_SetReservation5b",
       [](FsModel& m) { m.FailCall(Op::kGetReservation, 14, 4); }, TESTVERDICT_FAIL,
       "GetReservation3: 14"},
      {kFSReserveFullFS, "FSReserveTest_SetReservation7",
       [](FsModel& m) { m.FailCall(Op::kGetGroup, 14, 2); }, TESTVERDICT_FAIL,
       "GetGroup returned err 14 and group 0"},
      {kFSReserveFullFS, "FSReserveTest_SetReservation8",
       [](FsModel& m) { m.FailCall(Op::kSetReservation, 21, 2); }, TESTVERDICT_FAIL,
       "SetReservation() returned unexpected error 21"},
      {kFSReserveFullFS, "FSReserveTest_SetReservation9",
       [](FsModel& m) { m.FailCall(Op::kOpen, 257, 3); }, TESTVERDICT_FAIL,
       "Could not open fs:/~0x0109e3c2/settings.ini, errorcode : 257"},
      {kFSReserveTest, "FSReserveTest_GetGroup1", [](FsModel& m) { m.FailCall(Op::kSetGroup, 20); },
       TESTVERDICT_NOT_SUPPORTED, "Underlying filesystem does not support reservation"},
      {kFSReserveTest, "FSReserveTest_GetGroup1",
       [&](FsModel& m) { m.AddFile(root + "/GetGroup1", "left over"); }, TESTVERDICT_FAIL, ""},
      {kFSReserveTest, "FSReserveTest_GetGroup1", [](FsModel& m) { m.FailCall(Op::kGetGroup, 14); },
       TESTVERDICT_FAIL, "GetGroup: 14"},
      {kFSReserveTest, "FSReserveTest_GetGroup2", [](FsModel& m) { m.FailCall(Op::kMkDir, 262); },
       TESTVERDICT_FAIL, "MkDir: 262"},
      {kFSReserveTest, "FSReserveTest_GetGroup2", [](FsModel& m) { m.FailCall(Op::kSetGroup, 21); },
       TESTVERDICT_FAIL, "SetGroup: 21"},
      {kFSReserveTest, "FSReserveTest_GetGroup3",
       [](FsModel& m) { m.FailCall(Op::kGetGroup, 257); }, TESTVERDICT_FAIL, "GetGroup: 257"},
      {kFSReserveTest, "FSReserveTest_GetGroup3", [](FsModel& m) { m.FailCall(Op::kOpen, 262); },
       TESTVERDICT_FAIL, "Creat: 262"},
      {kFSReserveTest, "FSReserveTest_GetGroup4", [](FsModel& m) { m.FailCall(Op::kOpen, 262); },
       TESTVERDICT_FAIL, "Creat: 262"},
      {kFSReserveTest, "FSReserveTest_GetGroup5",
       [](FsModel& m) { m.FailCall(Op::kSetGroup, 21, 2); }, TESTVERDICT_FAIL, "SetGroup2: 21"},
      {kFSReserveTest, "FSReserveTest_GetGroup5",
       [](FsModel& m) { m.FailCall(Op::kGetGroup, 14, 2); }, TESTVERDICT_FAIL, "GetGroup2: 14"},
      {kFSReserveTest, "FSReserveTest_GetGroup6", [](FsModel& m) { m.SetAbsentCode(265); },
       TESTVERDICT_FAIL, "GetGroup: unexpected error 265 (expected 257)"},
      {kFSReserveTest, "FSReserveTest_GetGroup6", [](FsModel& m) { m.FailCall(Op::kGetGroup, 20); },
       TESTVERDICT_NOT_SUPPORTED, "Underlying filesystem does not support reservation"},
      {kFSReserveTest, "FSReserveTest_GetGroup7", [](FsModel& m) { m.FailCall(Op::kGetGroup, 14); },
       TESTVERDICT_FAIL, "GetGroup: 14"},
      {kFSReserveTest, "FSReserveTest_PrivilegeTest1",
       [](FsModel& m) { m.FailCall(Op::kRemoteOpen, 21); }, TESTVERDICT_FAIL,
       "Failed IRemoteOpener_Open: FileSystem2 Service, Err 21"},
      {kFSReserveTest, "FSReserveTest_PrivilegeTest1",
       [](FsModel& m) { m.FailCall(Op::kCreateSubset, 2); }, TESTVERDICT_FAIL,
       "IPrivSet_CreateSubset - 2"},
      {kFSReserveTest, "FSReserveTest_PrivilegeTest1",
       [](FsModel& m) { m.FailCall(Op::kSetGroup, 21); }, TESTVERDICT_FAIL, "SetGroup : 21"},
      {kFSReserveTest, "FSReserveTest_PrivilegeTest1",
       [](FsModel& m) { m.SetLimitPrivilege(kGroup, 0x0102F2AAu); }, TESTVERDICT_FAIL,
       "SetReservation succeeded despite lacking privilege 0x108f83d needed to modify "
       "reservation limit of group 0x108efa4"},
      {kFSReserveTest, "FSReserveTest_PrivilegeTest2",
       [](FsModel& m) { m.FailCall(Op::kSetGroup, 257); }, TESTVERDICT_FAIL, "SetGroup : 257"},
      {kFSReserveTest, "FSReserveTest_PrivilegeTest2",
       [](FsModel& m) { m.FailCall(Op::kSetReservation, 262); }, TESTVERDICT_FAIL,
       "SetReservation : unexpected error 262"},
      {kFSReserveTest, "FSReserveTest_PrivilegeTest3",
       [](FsModel& m) { m.FailCall(Op::kSetReservation, 262); }, TESTVERDICT_FAIL,
       "SetReservation for group 0 returned unexpected error code : 262, expected KIV_EPRIVLEVEL"},
      {kFSReserveTest, "FSReserveTest_SetQuota1",
       [](FsModel& m) { m.FailCall(Op::kSetQuota, 262); }, TESTVERDICT_FAIL, "SetQuota: 262"},
      {kFSReserveTest, "FSReserveTest_SetQuota1",
       [](FsModel& m) { m.FailCall(Op::kGetQuota, 14, 2); }, TESTVERDICT_FAIL, "GetQuota2: 14"},
      {kFSReserveTest, "FSReserveTest_SetQuota2",
       [](FsModel& m) { m.FailCall(Op::kSetQuota, 262); }, TESTVERDICT_FAIL,
       "Requested Quota (0xffffffffffffffff) != reserved (0x0)"},
      {kFSReserveTest, "FSReserveTest_SetQuota2", [](FsModel& m) { m.FailCall(Op::kGetQuota, 20); },
       TESTVERDICT_NOT_SUPPORTED, "Underlying filesystem does not support reservation"},
      {kFSReserveMultiGroup, "FSReserveTest_SetReservationMultiple1",
       [](FsModel& m) { m.FailCall(Op::kGetReservation, 14, 2); }, TESTVERDICT_FAIL,
       "First GetReservation for group 2: 14"},
      {kFSReserveMultiGroup, "FSReserveTest_SetReservationMultiple1",
       [](FsModel& m) { m.FailCall(Op::kSetReservation, 262, 2); }, TESTVERDICT_FAIL,
       "SetReservation for group 2: 262"},
      {kFSReserveMultiGroup, "FSReserveTest_SetReservationMultiple2",
       [](FsModel& m) { m.ShortWrite(3, 4); }, TESTVERDICT_FAIL, "Write: 0, written 4"},
      {kFSReserveMultiGroup, "FSReserveTest_SetReservationMultiple2",
       [](FsModel& m) { m.FailCall(Op::kSetReservation, 262, 2); }, TESTVERDICT_PASS,
       "Group 2's reservation request denied as expected with error code KIVFS_EFSFULL"},
      {kFSReserveMultiGroup, "FSReserveTest_SetReservationMultiple2",
       [](FsModel& m) { m.FailCall(Op::kSetReservation, 21, 2); }, TESTVERDICT_PASS,
       "Group 2's reservation request denied with error code 21"},
      {kFSReserveMultiGroup, "FSReserveTest_SetReservationMultiple3",
       [](FsModel& m) { m.FailCall(Op::kStatVFS, 14); }, TESTVERDICT_FAIL,
       "StatVFs failed for path fs:/~0x0109e3c2/test, returned 14"},
      {kFSReserveMultiGroup, "FSReserveTest_SetReservationMultiple3",
       [](FsModel& m) { m.FailCall(Op::kSetReservation, 262, 3); }, TESTVERDICT_FAIL,
       "SetReservation for group 1: 262"},
      {kFSReserveBeforeReset, "FSReserveTest_ConditionsBeforeReset",
       [](FsModel& m) { m.FailCall(Op::kGetReservation, 14, 3); }, TESTVERDICT_FAIL,
       "GetReservation3: 14"},
      {kFSReserveBeforeReset, "FSReserveTest_ConditionsBeforeReset",
       [](FsModel& m) { m.ShortWrite(2, 3); }, TESTVERDICT_FAIL, "Write: 0, written 3"},
      {kFSReserveBeforeReset, "FSReserveTest_ConditionsBeforeReset",
       [](FsModel& m) { m.FailCall(Op::kSetGroup, 21); }, TESTVERDICT_FAIL, "SetGroup: 21"},
      {kFSReserveAfterReset, "FSReserveTest_ConditionsAfterReset", [](FsModel&) {},
       TESTVERDICT_FAIL,
       "File fs:/~0x0109e3c2/test/ResetTestFile not present, Stat() returned errorcode : 257. "
       "\nPlease ensure that you have executed FSReserveBeforeReset before running this test"},
  };
  for (const Fault& f : faults) {
    // A new device for each row keeps a limit, file or unused fault of one row from reaching the
    // next.
    Device device(std::make_unique<FsModel>());
    devhost::ComponentRun run = RunScripted(device, f.clsid, f.name, f.script);
    // Without this trace a failure inside the loop would not say which row it belongs to.
    SCOPED_TRACE(std::string(f.name) + " / " + f.line + "\n" + run.Summary());
    const devhost::CaseRun* c = FindCase(run, f.name);
    // A fatal assertion returns from the whole test, so a misspelt case name also ends the rows
    // after it.
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->wellFormed());
    EXPECT_EQ(c->verdict(), f.verdict);
    if (!f.line.empty()) {
      EXPECT_TRUE(HasLine(*c, f.line));
    } else {
      EXPECT_TRUE(c->lines.empty());  // a leftover removed silently still fails the case
    }
    // The failure has to be an orderly one: the verdict is bad, but the run itself shows no
    // problem.
    EXPECT_TRUE(run.problems.empty());
    // Early exits are where a release is easily forgotten, so this check matters more here than on
    // the passing runs.
    EXPECT_EQ(device.model().liveObjects(), 0);
    // Proves that the scripted fault was really met. If a case changes the number or order of its
    // calls, a row may aim at a call that no longer happens, and this line reports it.
    EXPECT_EQ(device.model().faults().Unfired(), std::vector<std::string>{});
    // Whatever failed, the limits and quota the case found are back.
    EXPECT_EQ(device.model().Group(kGroup).quota, 0u);
    // The before-reset case keeps its files and limit for the run after the reset; a privilege
    // case changes no limit of its own.
    if (f.clsid == kFSReserveBeforeReset) continue;
    // name is a const char*, so it is wrapped in a string to compare the characters and not the
    // addresses.
    if (std::string(f.name) != "FSReserveTest_PrivilegeTest1") {
      // The device started with both limits at 0, so putting back what the case found means 0
      // here, even where the fault struck after the limit had been raised.
      EXPECT_EQ(device.model().Group(kGroup).limit, 0u);
      EXPECT_EQ(device.model().Group(kSecondGroup).limit, 0u);
    }
  }
}

// Here every call answers success, so the case cannot rely on return codes. It has to notice the
// wrong effect by reading back limits, usage or free blocks.
TEST_F(CasesTest, ACallThatSucceedsButDoesTheWrongThingFailsTheCaseThatChecksIt) {
  // The last argument of LyingWrite has to cover every write of the case. SetReservation5 fills
  // two 4096-byte blocks in 8-byte writes, which makes 1024; were one of them genuine, the file
  // would take a block and the spillover check would see a change. As the full count is still
  // answered, the write loop ends normally.
  const std::vector<Fault> faults = {
      // A write that answers the whole count but keeps nothing.
      {kFSReserveTest, "FSReserveTest_SetGroup1", [](FsModel& m) { m.LyingWrite(1, 0); },
       TESTVERDICT_FAIL, "Reserved space did not deplete"},
      {kFSReserveTest, "FSReserveTest_SetReservation5",
       [](FsModel& m) { m.LyingWrite(1, 0, 1024); }, TESTVERDICT_FAIL, "Spillover did not happen"},
      {kFSReserveFullFS, "FSReserveTest_SetReservation7",
       [](FsModel& m) { m.LyingWrite(1, 0, 1366); }, TESTVERDICT_FAIL,
       "Reserve space did not deplete on writing to file"},
      // A move into another group (or out of every group) that leaves the old group charged.
      {kFSReserveMultiGroup, "FSReserveTest_SetGroupMultiple1",
       [](FsModel& m) { m.SetKeepBlocksOnMove(); }, TESTVERDICT_FAIL,
       "Reserved space was not restored for group 1 after file was moved out from the "
       "groupexpected 0, got 4096"},
      {kFSReserveTest, "FSReserveTest_SetGroup4", [](FsModel& m) { m.SetKeepBlocksOnMove(); },
       TESTVERDICT_FAIL, "Removing the file did not recapture the space"},
      // A limit or quota change that answers 0 and changes nothing.
      {kFSReserveTest, "FSReserveTest_SetGroup1",
       [](FsModel& m) { m.IgnoreCall(Op::kSetReservation); }, TESTVERDICT_FAIL,
       "Requested reservation (4096) != reserved (0)"},
      {kFSReserveTest, "FSReserveTest_SetReservation1",
       [](FsModel& m) { m.IgnoreCall(Op::kSetReservation); }, TESTVERDICT_FAIL,
       "Requested reservation 0xa00000, reserved 0x0"},
      {kFSReserveFullFS, "FSReserveTest_SetReservation8",
       [](FsModel& m) { m.IgnoreCall(Op::kSetReservation, 2); }, TESTVERDICT_FAIL,
       "SetReservation() resize to 49152 bytes suceeded even though  there arent enough available "
       "FS blocks in unreserved portion"},
      {kFSReserveTest, "FSReserveTest_SetGroup5", [](FsModel& m) { m.IgnoreCall(Op::kTruncate); },
       TESTVERDICT_FAIL, "Truncating file did not recapture space"},
      {kFSReserveTest, "FSReserveTest_SetQuota1", [](FsModel& m) { m.IgnoreCall(Op::kSetQuota); },
       TESTVERDICT_FAIL, "Requested Quota (0x1000) != reserved (0x0)"},
      // A reduced-privilege file system that holds a privilege it was not given.
      {kFSReserveTest, "FSReserveTest_PrivilegeTest1",
       [](FsModel& m) { m.AddSubsetPrivilege(0x0108F83Du); }, TESTVERDICT_FAIL,
       "SetReservation succeeded despite lacking privilege 0x108f83d needed to modify "
       "reservation limit of group 0x108efa4"},
      {kFSReserveTest, "FSReserveTest_PrivilegeTest2",
       [](FsModel& m) { m.AddSubsetPrivilege(kGroup); }, TESTVERDICT_FAIL,
       "SetGroup succeeded despite lacking privilege 0x108efa4 needed toadd a file to the "
       "reservation group 0x108efa4"},
  };
  for (const Fault& f : faults) {
    Device device(std::make_unique<FsModel>());
    devhost::ComponentRun run = RunScripted(device, f.clsid, f.name, f.script);
    SCOPED_TRACE(std::string(f.name) + " / " + f.line + "\n" + run.Summary());
    const devhost::CaseRun* c = FindCase(run, f.name);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->verdict(), f.verdict);
    // The text shows that the intended check caught the deviation, and not a later one that
    // stumbled over its effects.
    EXPECT_TRUE(HasLine(*c, f.line));
    EXPECT_TRUE(run.problems.empty());
    // A row whose deviation was never used would show nothing about the check it is meant for.
    EXPECT_EQ(device.model().faults().Unfired(), std::vector<std::string>{});
  }
}

// The counterpart of the rows that use SetAbsentCode: the code is changed for a whole run and only
// for the reservation calls, to show that no other case depends on what they answer for a missing
// path.
TEST_F(CasesTest, AbsentPathsAnswered265ByTheReservationCallsOnlyFailTheTwoCasesThatAskForThem) {
  // Set before the component starts: the test directory's own check in Init (a Stat of the file
  // system, which still answers 257) is untouched and every case is registered.
  FsModel& m = device_.model();
  m.SetReserveAbsentCode(EDIRNOEXISTS);
  devhost::ComponentRun run = device_.Run(kFSReserveTest);
  SCOPED_TRACE(run.Summary());
  EXPECT_TRUE(run.initLines.empty());
  // The count is fixed, so a case that silently drops out of the component is noticed. It has to
  // be adjusted when a case is added or taken away.
  ASSERT_EQ(run.cases.size(), 30u);
  // Both exceptions ask for the group of a path that is not there and insist on 257; the remaining
  // 28 cases must pass.
  for (const auto& c : run.cases) {
    const std::string name = CaseName(c.text);
    if (name == "FSReserveTest_SetGroup7") {
      EXPECT_EQ(c.verdict(), TESTVERDICT_FAIL);
      EXPECT_TRUE(HasLine(c, "SetGroup: unexpected error 265 (expected 257)"));
    } else if (name == "FSReserveTest_GetGroup6") {
      EXPECT_EQ(c.verdict(), TESTVERDICT_FAIL);
      EXPECT_TRUE(HasLine(c, "GetGroup: unexpected error 265 (expected 257)"));
    } else {
      EXPECT_EQ(c.verdict(), TESTVERDICT_PASS) << c.text;
    }
  }
  EXPECT_EQ(m.faults().Unfired(), std::vector<std::string>{});
}

// 4096 is what these cases normally ask for. If that is already the value in force, asking for it
// again could not be told from a call that did nothing, so they ask for 8192 instead and must
// still restore 4096.
TEST_F(CasesTest, APreviousLimitOrQuotaOfExactly4096IsDoubledAndPutBack) {
  FsModel& m = device_.model();
  const fsreserve::Privileges all = FsModel::DefaultPrivileges();
  // Set directly on the model before any component starts, so the cases meet these values as
  // something that was there before them.
  ASSERT_EQ(m.SetReservation(all, "fs:/", 4096, kGroup), 0);
  ASSERT_EQ(m.SetQuota(all, "fs:/", 4096, kGroup), 0);
  devhost::ComponentRun multi = device_.Run(kFSReserveMultiGroup);
  const devhost::CaseRun* c = FindCase(multi, "FSReserveTest_SetReservationMultiple1");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->verdict(), TESTVERDICT_PASS) << multi.Summary();
  // Drops the calls of the multi-group run, so the quotas gathered below come from the second run
  // alone.
  m.ClearCalls();
  devhost::ComponentRun run = device_.Run(kFSReserveTest);
  c = FindCase(run, "FSReserveTest_SetQuota1");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->verdict(), TESTVERDICT_PASS);
  // Collected in call order, because the test is about the sequence of asking and putting back and
  // not only about the final value.
  std::vector<uint64_t> quotas;
  for (const auto& call : m.calls()) {
    if (call.op == Op::kSetQuota && call.gid == kGroup) quotas.push_back(call.value);
  }
  // SetQuota1 asks 8192 and puts 4096 back; SetQuota2 asks the largest and puts 4096 back.
  ASSERT_GE(quotas.size(), 4u);
  // Only the tail is compared, so quota calls of earlier cases in the run do not matter. The size
  // check before it keeps end() - 4 inside the vector.
  EXPECT_EQ(std::vector<uint64_t>(quotas.end() - 4, quotas.end()),
            (std::vector<uint64_t>{8192, 4096, ~0ull, 4096}));
  // Read from the model itself: both values have survived two full components.
  EXPECT_EQ(m.Group(kGroup).limit, 4096u);
  EXPECT_EQ(m.Group(kGroup).quota, 4096u);
}

// A device can be too small for a case to mean anything. Such a case must fail with an
// explanation, and it must not send the device a request computed from a count that is too low.
TEST_F(CasesTest, TooLittleSpaceLeavesTheResizeUntestedAndTheSecondGroupRefused) {
  // 19 blocks of 4096 bytes: less than ten times both requests (81920), and fewer than 500.
  Device small(std::make_unique<FsModel>(fsreserve::Geometry{4096, 19, 0}));
  devhost::ComponentRun run = small.Run(kFSReserveMultiGroup);
  SCOPED_TRACE(run.Summary());
  const devhost::CaseRun* resize = FindCase(run, "FSReserveTest_SetReservationMultiple3");
  ASSERT_NE(resize, nullptr);
  EXPECT_EQ(resize->verdict(), TESTVERDICT_FAIL);
  // A case that could not be carried out counts as failed, not as passed; this line tells it from
  // a real resize error.
  EXPECT_TRUE(HasLine(*resize, "UNTESTED. Insufficient available space for resizing"));
  // Fewer than the 500 blocks the case leaves free: it says so and asks for no limit at all
  // (everything but 500 blocks would wrap around).
  const devhost::CaseRun* adversarial = FindCase(run, "FSReserveTest_SetReservationMultiple2");
  ASSERT_NE(adversarial, nullptr);
  EXPECT_EQ(adversarial->verdict(), TESTVERDICT_FAIL);
  // 17 of the 19 blocks are free at that point. In 32-bit unsigned arithmetic 17 - 500 is
  // 4294966813, which is the kind of request this guard has to prevent.
  EXPECT_TRUE(HasLine(*adversarial,
                      "Only 17 blocks are available in the unreserved portion, fewer than the 500 "
                      "blocks this test leaves free"));
  EXPECT_EQ(small.model().Group(kGroup).limit, 0u);
}

// The model charges 12 meta-data blocks to each grouped file in both rounds; only what the
// settings file says about it changes. The second round thus shows that the case really uses the
// setting.
TEST_F(CasesTest, TheReservedBytesLessTheMetaDataBlocksOfTheSettingsFileFitAFullFileSystem) {
  for (const char* settings : {"12", "0"}) {
    auto model = std::make_unique<FsModel>(fsreserve::Geometry{4096, 8192, 12});
    // The file is added while the test still owns the model, since the next line moves the model
    // into the device.
    ASSERT_TRUE(model->AddFile(kSettingsFile, settings));
    Device device(std::move(model));
    devhost::ComponentRun run = device.Run(kFSReserveFullFS);
    SCOPED_TRACE(run.Summary());
    const devhost::CaseRun* c = FindCase(run, "FSReserveTest_SetReservation9");
    ASSERT_NE(c, nullptr);
    if (std::string(settings) == "12") {
      EXPECT_EQ(c->verdict(), TESTVERDICT_PASS);
      EXPECT_TRUE(HasLine(*c, "Number of meta data blocks - 12"));
      // The limit of 10485760 bytes is 2560 blocks of 4096. Taking off 12 leaves 2548 blocks,
      // which is 10436608 bytes.
      EXPECT_TRUE(HasLine(*c,
                          "About to create a file of size 10436608 bytes i.e. 2548 blocks in the "
                          "reserved portion"));
    } else {
      // Without the meta-data blocks the file cannot reach the reserved size on a full device.
      EXPECT_EQ(c->verdict(), TESTVERDICT_FAIL);
      EXPECT_TRUE(HasLine(*c, "Number of meta data blocks - 0"));
    }
    // The limit is given back in the failing round as well as in the passing one.
    EXPECT_EQ(device.model().Group(kGroup).limit, 0u);
  }
}

// Pins the boundary: the case wants more than 10 MB free, so a device with exactly that amount is
// turned away. 2561 blocks are the largest 4096-byte device that still fails here.
TEST_F(CasesTest, TenMegabytesOfFreeSpaceExactlyIsNotEnoughForTheLimitCase) {
  // One block holds the settings file: 2560 blocks, 10485760 bytes, are free.
  Device small(std::make_unique<FsModel>(fsreserve::Geometry{4096, 2561, 0}));
  devhost::ComponentRun run = small.Run(kFSReserveTest);
  const devhost::CaseRun* c = FindCase(run, "FSReserveTest_SetReservation1");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->verdict(), TESTVERDICT_FAIL);
  // The message must show the exact free amount, 2560 times 4096, which also proves that the
  // device sits right on the boundary.
  EXPECT_TRUE(HasLine(*c,
                      "CANNOT RUN THIS TEST - need atleast 10 MB of unreserved available space, "
                      "presently there are 10485760 bytes"))
      << run.Summary();
}

// A case restores only what it managed to read. Were the clean-up to write back a value it never
// got, a failed read would wipe the limit or quota of the device under test.
TEST_F(CasesTest, ALimitOrQuotaThatCouldNotBeReadIsLeftAsItWas) {
  FsModel& m = device_.model();
  const fsreserve::Privileges all = FsModel::DefaultPrivileges();
  // Values other than 0 are needed here: with 0 in place, a restore from an unset variable would
  // go unnoticed.
  ASSERT_EQ(m.SetReservation(all, "fs:/", 8192, kSecondGroup), 0);
  ASSERT_EQ(m.SetQuota(all, "fs:/", 4096, kGroup), 0);
  devhost::ComponentRun multi =
      RunScripted(device_, kFSReserveMultiGroup, "FSReserveTest_SetReservationMultiple1",
                  [](FsModel& model) { model.FailCall(Op::kGetReservation, 14, 2); });
  const devhost::CaseRun* c = FindCase(multi, "FSReserveTest_SetReservationMultiple1");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->verdict(), TESTVERDICT_FAIL);
  // Still 8192, so neither the case nor its clean-up has changed this limit.
  EXPECT_EQ(m.Group(kSecondGroup).limit, 8192u);
  devhost::ComponentRun run =
      RunScripted(device_, kFSReserveTest, "FSReserveTest_SetQuota1",
                  [](FsModel& model) { model.FailCall(Op::kGetQuota, 14); });
  c = FindCase(run, "FSReserveTest_SetQuota1");
  ASSERT_NE(c, nullptr);
  // This text confirms that the read before any change was the one that failed, so the quota of
  // 4096 was never known to the case.
  EXPECT_TRUE(HasLine(*c, "GetQuota1: 14"));
  EXPECT_EQ(m.Group(kGroup).quota, 4096u);
}

// Runs every component on a fresh device of this geometry whose settings file names its
// meta-data count; returns the runs.
std::vector<devhost::ComponentRun> RunAllOn(const fsreserve::Geometry& geometry,
                                            const std::function<void(FsModel&)>& script = {}) {
  auto model = std::make_unique<FsModel>(geometry);
  // EXPECT is used because the function returns a value, and googletest's ASSERT macros work only
  // in functions returning void. The file tells SetReservation9 the same meta-data count that the
  // geometry charges.
  EXPECT_TRUE(model->AddFile(kSettingsFile, std::to_string(geometry.metaBlocksPerGroupedFile)));
  // The script is optional; an empty std::function tests false, and calling it would throw.
  if (script) script(*model);
  Device device(std::move(model));
  std::vector<devhost::ComponentRun> runs;
  // All five run on one device, and the before-reset component has to precede the after-reset one.
  for (uint32_t clsid : {kFSReserveTest, kFSReserveMultiGroup, kFSReserveFullFS,
                         kFSReserveBeforeReset, kFSReserveAfterReset}) {
    runs.push_back(device.Run(clsid));
  }
  // With the pair complete no limit may remain. The runs are examined after this device is gone,
  // so a run has to own what it reports.
  EXPECT_EQ(device.model().Group(kGroup).limit, 0u);
  EXPECT_EQ(device.model().Group(kSecondGroup).limit, 0u);
  return runs;
}

// Block size enters nearly every figure in the cases, so each geometry goes through all of them.
// 512 makes a 4096-byte limit eight blocks, 4096 makes it one, and 3000 is neither a power of two
// nor a divisor of 4096, so the limit ends inside a block.
TEST(ConformantDevicesTest, EveryCasePassesAtEachBlockSizeWithAndWithoutMetaDataBlocks) {
  // About 32 MiB each; 12 meta-data blocks per reserved file where the settings file says so.
  for (uint32_t meta : {0u, 12u}) {
    for (fsreserve::Geometry g :
         {fsreserve::Geometry{512, 65536, meta}, fsreserve::Geometry{3000, 11200, meta},
          fsreserve::Geometry{4096, 8192, meta}}) {
      SCOPED_TRACE("block size " + std::to_string(g.blockSize) + ", meta-data blocks " +
                   std::to_string(meta));
      for (const auto& run : RunAllOn(g)) {
        SCOPED_TRACE(run.Summary());
        EXPECT_TRUE(run.problems.empty());
        // Comparing the count with the number of cases rules out failures and unsupported verdicts
        // alike.
        EXPECT_EQ(run.Count(TESTVERDICT_PASS), static_cast<int>(run.cases.size()));
        // Without this an empty run would satisfy the line above with 0 equal to 0.
        EXPECT_FALSE(run.cases.empty());
      }
    }
  }
}

// 131199 free blocks of 32768 bytes: 4299128832 bytes, which wrapped to 32 bits is 4161536, less
// than the 10 MB the limit case needs; the device's content is not kept in memory.
class BeyondFourGibibytesTest : public ::testing::TestWithParam<uint32_t> {};

// The parameter is the number of meta-data blocks for each grouped file. A byte count held in 32
// bits would make this large device look like one with too little room, and the limit case would
// then fail.
TEST_P(BeyondFourGibibytesTest, EveryCasePassesAndNoCountWraps) {
  for (const auto& run : RunAllOn(fsreserve::Geometry{32768, 131200, GetParam()})) {
    SCOPED_TRACE(run.Summary());
    EXPECT_TRUE(run.problems.empty());
    EXPECT_EQ(run.Count(TESTVERDICT_PASS), static_cast<int>(run.cases.size()));
    // Only one of the five components contains this case, so a null result is normal here and is
    // skipped.
    if (const devhost::CaseRun* c = FindCase(run, "FSReserveTest_SetReservation1")) {
      // The device has 131200 blocks, and the missing one holds the settings file.
      EXPECT_TRUE(
          HasLine(*c, "Initially, 131199 blocks in the unreserved file system are available"));
    }
  }
}

// Without and with 12 meta-data blocks per reserved file (each run on its own, in parallel).
INSTANTIATE_TEST_SUITE_P(MetaDataBlocks, BeyondFourGibibytesTest, ::testing::Values(0u, 12u));

// The largest limit or quota the module asked for in the run.
uint64_t LargestRequest(const FsModel& m) {
  // Stays 0 if the module asked for nothing. Requests count whatever the device answered, so a
  // wrapped value is seen even where it was refused.
  uint64_t largest = 0;
  for (const auto& call : m.calls()) {
    if (call.op == Op::kSetReservation || call.op == Op::kSetQuota) {
      // The all-ones value is asked for on purpose by the cases named here and would otherwise
      // hide any other request.
      if (call.value != ~0ull) largest = std::max(largest, call.value);  // SetReservation4, Quota2
    }
  }
  return largest;
}

// With no free block left, a new limit derived from the free count alone would not grow, and there
// would be nothing for the device to deny. The case has to ask for more all the same.
TEST(DeviationsTest, AFillThatLeavesNoBlockFreeStillAsksForALargerLimit) {
  // 512-byte blocks: the unreserved fill in chunks of 5 blocks leaves no block free.
  Device device(std::make_unique<FsModel>(fsreserve::Geometry{512, 65536, 0}));
  devhost::ComponentRun run = device.Run(kFSReserveFullFS);
  const devhost::CaseRun* c = FindCase(run, "FSReserveTest_SetReservation8");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->verdict(), TESTVERDICT_PASS) << run.Summary();
  // Confirms that this geometry really brings the free count to 0; otherwise the test would pass
  // without meeting its subject.
  EXPECT_TRUE(HasLine(*c,
                      "After creating the large file in the UNRESERVED portion, 0 blocks are now "
                      "available in the unreserved portion"));
  // 6144 bytes are 12 blocks of 512, a request that a device without a free block cannot grant.
  EXPECT_TRUE(HasLine(*c, "Reservation resize to 6144 bytes denied as expected"));
}

// These cases reserve everything except a fixed number of blocks. With fewer free than that, the
// subtraction has no sensible result: 9 - 10 in 32-bit unsigned arithmetic is 4294967295.
TEST(DeviationsTest, FewerFreeBlocksThanACaseLeavesFreeFailWithTheCountsAndNoRequest) {
  // Ten blocks, one holding the settings file: nine free.
  Device device(std::make_unique<FsModel>(fsreserve::Geometry{4096, 10, 0}));
  devhost::ComponentRun run = device.Run(kFSReserveTest);
  SCOPED_TRACE(run.Summary());
  const devhost::CaseRun* c = FindCase(run, "FSReserveTest_SetReservation3");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->verdict(), TESTVERDICT_FAIL);
  EXPECT_TRUE(HasLine(*c,
                      "Only 9 blocks are available in the unreserved portion, fewer than the 10 "
                      "blocks this test leaves free"));
  // The same guard with another margin: this case leaves 100 blocks free instead of 10.
  c = FindCase(run, "FSReserveTest_SetGroup5");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->verdict(), TESTVERDICT_FAIL);
  EXPECT_TRUE(HasLine(*c,
                      "Only 9 blocks are available in the unreserved portion, fewer than the 100 "
                      "blocks this test leaves free"));
  // No wrapped-around limit or quota (some 4 GiB or more) reached the device; the largest is
  // SetGroup10's 30 blocks.
  EXPECT_EQ(LargestRequest(device.model()), 30u * 4096u);
  EXPECT_EQ(device.model().Group(kGroup).quota, 0u);
}

// Here a full device reports success with a count of 0 instead of an error. A fill loop that waits
// for an error code would never end on it.
TEST(DeviationsTest, AFullDeviceWhoseWritesWriteNothingEndsTheFills) {
  auto model = std::make_unique<FsModel>();
  model->SetFullWritesWriteNothing();
  Device device(std::move(model));
  devhost::ComponentRun run = device.Run(kFSReserveFullFS);
  SCOPED_TRACE(run.Summary());
  const devhost::CaseRun* c = FindCase(run, "FSReserveTest_SetReservation7");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->verdict(), TESTVERDICT_PASS);
  EXPECT_TRUE(HasLine(*c, "Still need to fill up unreserved portion"));
  // The fill stopped at the first write that wrote nothing, not one write later.
  size_t empty = 0;
  // Counts writes that answered success and wrote nothing. At least one is needed to show that the
  // unusual answer took place during the run.
  for (const auto& call : device.model().calls()) {
    empty += call.op == Op::kWrite && call.result == 0 && call.value == 0 ? 1 : 0;
  }
  EXPECT_GE(empty, 1u);
  // The new file in the full group: its write answers success with nothing written, which is
  // the device refusing it as a full one must.
  c = FindCase(run, "FSReserveTest_SetReservation8");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->verdict(), TESTVERDICT_PASS);
  EXPECT_TRUE(HasLine(*c, "Now trying to create new file in reserved portion"));
  // The line must be absent: a write that stores nothing counts as the refusal the case hopes for,
  // not as an error to report.
  EXPECT_FALSE(HasLine(*c, "Error Writing to file created in reserve"));
  c = FindCase(run, "FSReserveTest_SetReservation9");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->verdict(), TESTVERDICT_PASS);
}

// 2560 - 5000 is negative, so the size has to be held at 0. An unsigned difference would instead
// ask for a file of enormous size.
TEST(DeviationsTest, MoreMetaDataBlocksThanTheLimitLeaveAnEmptyFileThatPasses) {
  // 5000 blocks of meta-data exceed the 10 MB limit: the file to write is empty (not a size that
  // wrapped around), and an empty file in the group is the sound outcome.
  auto model = std::make_unique<FsModel>();
  ASSERT_TRUE(model->AddFile(kSettingsFile, "5000"));
  Device device(std::move(model));
  devhost::ComponentRun run = device.Run(kFSReserveFullFS);
  SCOPED_TRACE(run.Summary());
  const devhost::CaseRun* c = FindCase(run, "FSReserveTest_SetReservation9");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->verdict(), TESTVERDICT_PASS);
  EXPECT_TRUE(HasLine(*c, "Number of meta data blocks - 5000"));
  // Both figures must be 0, the bytes as well as the blocks, since they are printed separately.
  EXPECT_TRUE(
      HasLine(*c, "About to create a file of size 0 bytes i.e. 0 blocks in the reserved portion"));
  EXPECT_TRUE(HasLine(*c, "Successfully created a file of size 0 bytes"));
}

// A block size of 0 turns every product with it into 0 and every division by it into a crash.
// Reaching the checks at all shows that no loop hung and no division was made.
TEST(FaultyDevicesTest, ZeroByteBlocksEndEveryCaseWithOneVerdict) {
  // A device whose StatVFS says 0 bytes per block refuses every write and limit that needs a
  // block; no case may divide by that 0 or loop for ever, and the ones that need space fail.
  std::vector<devhost::ComponentRun> runs;
  {
    // The 8192 blocks are there, but at 0 bytes each they add up to no space.
    auto model = std::make_unique<FsModel>(fsreserve::Geometry{0, 8192, 0});
    ASSERT_TRUE(model->AddFile(kSettingsFile, ""));  // empty: no block can hold the settings
    Device device(std::move(model));
    for (uint32_t clsid :
         {kFSReserveTest, kFSReserveMultiGroup, kFSReserveFullFS, kFSReserveBeforeReset}) {
      runs.push_back(device.Run(clsid));
    }
  }
  // Runs after the device has been destroyed. Verdicts are left open here, since some cases need
  // no space; what counts is that each one ends in good order.
  for (const auto& run : runs) {
    SCOPED_TRACE(run.Summary());
    EXPECT_TRUE(run.problems.empty());
    EXPECT_FALSE(run.cases.empty());
    for (const auto& c : run.cases) EXPECT_TRUE(c.wellFormed()) << c.text;
  }
  // runs follows the order of the component list above, so index 0 is kFSReserveTest, 2 is
  // kFSReserveFullFS and 3 is kFSReserveBeforeReset.
  const devhost::CaseRun* c = FindCase(runs[0], "FSReserveTest_SetReservation1");
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(HasLine(*c,
                      "CANNOT RUN THIS TEST - need atleast 10 MB of unreserved available space, "
                      "presently there are 0 bytes"));
  c = FindCase(runs[2], "FSReserveTest_SetReservation8");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->verdict(), TESTVERDICT_FAIL);
  c = FindCase(runs[3], "FSReserveTest_ConditionsBeforeReset");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->verdict(), TESTVERDICT_FAIL);
}

// Plays a reset with two devices, one after the other, that share a state file. Tests that do not
// pass the state file build the state after the reset by hand.
class ResetPairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side out of each other's directory.
    dir_ = ::testing::TempDir() + "fsreserve_pair_" + std::to_string(getpid());
    std::filesystem::create_directories(dir_);
    state_ = dir_ + "/device.state";
    // Process ids are reused, so a file from an earlier run that never reached TearDown might
    // still be here and would be taken for device state.
    std::filesystem::remove(state_);
  }
  // googletest calls this even after a fatal assertion in the test, so the directory does not pile
  // up on failures.
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string dir_;
  std::string state_;
};

TEST_F(ResetPairTest, TheConditionsSetBeforeTheResetAreFoundAfterItAndThenCleared) {
  const std::string file = std::string(kTestRoot) + "/ResetTestFile";
  const std::string conditions = std::string(kTestRoot) + "/TestConditions";
  uint64_t used = 0;
  {
    // The inner block ends this device's life before the second one opens the same state file;
    // only what was stored there can cross over, as with a real reset.
    Device before(std::make_unique<FsModel>(fsreserve::Geometry(), state_));
    devhost::ComponentRun run = before.Run(kFSReserveBeforeReset);
    SCOPED_TRACE(run.Summary());
    ASSERT_EQ(run.cases.size(), 1u);
    EXPECT_EQ(run.cases[0].verdict(), TESTVERDICT_PASS);
    FsModel& m = before.model();
    // Kept outside the block, because the second half has to find the very same figure on the new
    // device.
    used = m.Group(kGroup).used;
    EXPECT_GT(used, 0u);
    EXPECT_EQ(m.Group(kGroup).limit, 4096u);
    std::string filled;
    for (int i = 0; i < 205; ++i) filled += "1234567890";  // half a 4096-byte block, rounded up
    // 205 chunks of 10 bytes are 2050, the first multiple of 10 that reaches 2048. Comparing
    // against an optional makes a missing file a plain mismatch.
    EXPECT_EQ(m.FileContent(file), std::optional<std::string>(filled));
    // This file carries the usage across the reset as decimal text, and the after-reset case reads
    // its expectation from it.
    EXPECT_EQ(m.FileContent(conditions), std::optional<std::string>(std::to_string(used)));
    EXPECT_EQ(m.GroupOf(file), std::optional<uint32_t>(kGroup));
  }
  {
    // The model starts from the state file, so group, limit and files must all have been kept
    // there for the case to pass.
    Device after(std::make_unique<FsModel>(fsreserve::Geometry(), state_));
    devhost::ComponentRun run = after.Run(kFSReserveAfterReset);
    SCOPED_TRACE(run.Summary());
    ASSERT_EQ(run.cases.size(), 1u);
    EXPECT_EQ(run.cases[0].verdict(), TESTVERDICT_PASS);
    // The figure in the line is the one recorded before the reset, which shows that it was read
    // from the file and not measured anew.
    EXPECT_TRUE(
        HasLine(run.cases[0], "expected value of used reserve space - " + std::to_string(used)));
    EXPECT_EQ(after.model().Group(kGroup).limit, 0u);
    // The second half removes what the first half left on purpose, down to the test directory.
    EXPECT_FALSE(after.model().Exists(kTestRoot));
  }
}

// A mismatch must not cut the case short: the report on the conditions and the clean-up are still
// due, or the device would keep a limit that no later case gives back.
TEST_F(ResetPairTest, AUsedCountOtherThanTheRecordedOneFailsButStillReportsAndClears) {
  const std::string file = std::string(kTestRoot) + "/ResetTestFile";
  const std::string conditions = std::string(kTestRoot) + "/TestConditions";
  // No state file is passed, so the device is new and the next lines lay out by hand what the
  // before-reset case would have left.
  Device after(std::make_unique<FsModel>());
  FsModel& m = after.model();
  ASSERT_EQ(m.SetReservation(FsModel::DefaultPrivileges(), "fs:/", 4096, kGroup), 0);
  ASSERT_TRUE(m.AddFile(file, "1234567890", kGroup));
  // The recorded count is deliberately one that the ten-byte file cannot have caused.
  ASSERT_TRUE(m.AddFile(conditions, "99999"));
  // Read after both files are in place and before the run, because the case deletes the file and
  // the usage goes with it.
  const uint64_t used = m.Group(kGroup).used;
  devhost::ComponentRun run = after.Run(kFSReserveAfterReset);
  SCOPED_TRACE(run.Summary());
  ASSERT_EQ(run.cases.size(), 1u);
  const devhost::CaseRun& c = run.cases[0];
  EXPECT_EQ(c.verdict(), TESTVERDICT_FAIL);
  EXPECT_TRUE(HasLine(
      c, "Mismatch, expected value of used reserve space - 99999, got " + std::to_string(used)));
  // Printed in spite of the mismatch, so the log of a failed run still shows the state of the
  // group.
  EXPECT_TRUE(HasLine(c, "Conditions after reset -"));
  EXPECT_TRUE(HasLine(c, "Group ID 0x108efa4 has a reservation limit of 4096 bytes of which " +
                             std::to_string(used) + " bytes are used"));
  // Limit, test file and recorded count are all cleared although the verdict is a failure.
  EXPECT_EQ(m.Group(kGroup).limit, 0u);
  EXPECT_FALSE(m.Exists(file));
  EXPECT_FALSE(m.Exists(conditions));
}

TEST_F(ResetPairTest, AFileInAnotherGroupAfterTheResetFailsTheCase) {
  const std::string file = std::string(kTestRoot) + "/ResetTestFile";
  Device after(std::make_unique<FsModel>());
  FsModel& m = after.model();
  ASSERT_EQ(m.SetReservation(FsModel::DefaultPrivileges(), "fs:/", 4096, kGroup), 0);
  // The group's limit is as it should be, but the file belongs to the other group, so only the
  // check of the file's group can notice the difference.
  ASSERT_TRUE(m.AddFile(file, "1234567890", kSecondGroup));
  devhost::ComponentRun run = after.Run(kFSReserveAfterReset);
  ASSERT_EQ(run.cases.size(), 1u);
  EXPECT_EQ(run.cases[0].verdict(), TESTVERDICT_FAIL);
  EXPECT_TRUE(HasLine(run.cases[0],
                      "File fs:/~0x0109e3c2/test/ResetTestFile should have been in reservation "
                      "group 0x108efa4, but it belongs to reservation group 0x109e1f1"))
      << run.Summary();
  // Even here the limit of the first group is given back.
  EXPECT_EQ(m.Group(kGroup).limit, 0u);
}

}  // namespace
