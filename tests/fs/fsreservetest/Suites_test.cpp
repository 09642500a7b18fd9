// Tests of the five test-suite components on the native build of fsreservetest, run by the device
// host's test runner against the reservation file-system fake.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "KivError.h"
#include "TestDevice.h"
#include "device/FileSystem2.h"
#include "device/PrivSet.h"
#include "device/TestSuite.h"

namespace {

using namespace fsrtest;  // NOLINT: the shared device and constants

// Runs each suite component through the device host and compares what the host recorded (result
// codes, printed lines, cases) with the expected values, then looks at the fake file system for
// the calls made and the paths left. The class ids and case texts come from one shared table, and
// every test gets its own device from the fixture. A typical test seeds the model, clears its call
// log, runs a component by class id and reads the result. Most failures are set on the model, the
// environment or the runner before the run. Leaks are checked once more when the device is
// destroyed.
struct ComponentTable {
  uint32_t clsid;
  const char* name;
  std::vector<std::string> texts;
};

// The registered texts, exactly (some end with a blank after the closing parenthesis).
const std::vector<ComponentTable>& Tables() {
  // The order of the texts matters: the cases are compared with them index by index. The texts are
  // written out here rather than read from the module's own tables, so a changed text or order in
  // the module shows up as a failure.
  static const std::vector<ComponentTable> kTables = {
      {kFSReserveTest,
       "FSReserveTest",
       {"FSReserveTest_SetGroup1 (SetGroup. Add existing file to a reservation group)",
        "FSReserveTest_SetGroup2 (SetGroup. Add empty directory to a reservation group)",
        "FSReserveTest_SetGroup3 (SetGroup. Add nonempty directory to a reservation group)",
        "FSReserveTest_SetGroup4 (SetGroup. Remove a file from a reservation group)",
        "FSReserveTest_SetGroup5 (SetGroup. Truncate a file in a reservation group)",
        "FSReserveTest_SetGroup6 (SetGroup. Add a file to a reservation group with no priv)",
        "FSReserveTest_SetGroup7 (SetGroup. Add a non existing file to a reservation group)",
        "FSReserveTest_SetGroup8 (SetGroup. Add a file to a reservation group and rename the "
        "file)",
        "FSReserveTest_SetGroup9 (SetGroup. Add a file to a reservation group and delete the "
        "file) ",
        "FSReserveTest_SetGroup10 (SetGroup. Create new directoy and file in reserved area) ",
        "FSReserveTest_GetGroup1 (GetGroup. Get group of a file)",
        "FSReserveTest_GetGroup2 (GetGroup. Get group of a directory)",
        "FSReserveTest_GetGroup3 (GetGroup. Get group of existing file under directory)",
        "FSReserveTest_GetGroup4 (GetGroup. Get group of new file under directory)",
        "FSReserveTest_GetGroup5 (GetGroup. Get group of file removed from group)",
        "FSReserveTest_GetGroup6 (GetGroup. Get group of a non existing file)",
        "FSReserveTest_GetGroup7 (GetGroup. Get default group of a file)",
        "FSReserveTest_SetReservation1 (SetReservation. set up reservation limit)",
        "FSReserveTest_SetReservation2 (SetReservation. spillover, nonzero limit, existing file "
        "added to group)",
        "FSReserveTest_SetReservation2b (SetReservation. spillover, nonzero limit, new file "
        "created in group)",
        "FSReserveTest_SetReservation3 (SetReservation. try to use reserved space for files "
        "outside reservation group)",
        "FSReserveTest_SetReservation4 (SetReservation. reserve more than total size)",
        "FSReserveTest_SetReservation5 (SetReservation. spillover - existing file added to "
        "group) ",
        "FSReserveTest_SetReservation5b (SetReservation. spillover - new file created in group) ",
        "FSReserveTest_SetReservation6 (SetReservation. cross verify with StatVFS) ",
        "FSReserveTest_PrivilegeTest1 (SetReservation: no privileges)",
        "FSReserveTest_PrivilegeTest2 (SetGroup: no privileges)",
        "FSReserveTest_PrivilegeTest3 (SetReservation: group 0)",
        "FSReserveTest_SetQuota1 (SetQuota. set up quota limit)",
        "FSReserveTest_SetQuota2 (SetQuota. set quota limit to a value larger than total size)"}},
      {kFSReserveMultiGroup,
       "FSReserveMultiGroup",
       {"FSReserveTest_SetReservationMultiple1 (SetReservation, multiple groups)",
        "FSReserveTest_SetReservationMultiple2 (SetReservation, multiple groups - adversarial)",
        "FSReserveTest_SetReservationMultiple3 (SetReservation, multiple groups - resizing "
        "reservation limit)",
        "FSReserveTest_SetGroupMultiple1 (SetGroup, multiple groups)"}},
      {kFSReserveFullFS,
       "FSReserveFullFS",
       {"FSReserveTest_SetReservation7 (SetReservation. full FS conditions test 1) ",
        "FSReserveTest_SetReservation8 (SetReservation. full FS conditions test 2) ",
        "FSReserveTest_SetReservation9 (SetReservation. full FS conditions test 3) "}},
      {kFSReserveBeforeReset,
       "FSReserveBeforeReset",
       {"FSReserveTest_ConditionsBeforeReset (FS Reserve Conditions before reset) "}},
      {kFSReserveAfterReset,
       "FSReserveAfterReset",
       {"FSReserveTest_ConditionsAfterReset (Conditions After reset) "}},
  };
  return kTables;
}

// The test framework builds a new fixture for each test, so files, injected failures and call
// counts never carry over from one test to the next. Within a test the device is shared by all
// runs made on it.
class SuitesTest : public ::testing::Test {
 protected:
  Device device_{std::make_unique<FsModel>()};
};

// The five components run one after another on the same device, so something left behind by one
// would be met by the next.
TEST_F(SuitesTest, EveryComponentNamesItselfRegistersItsTableAndEndsEachCaseWithOneVerdict) {
  for (const auto& table : Tables()) {
    devhost::ComponentRun run = device_.Run(table.clsid);
    // Adds the run's summary to any failure below, which tells the table entries apart.
    SCOPED_TRACE(run.Summary());
    EXPECT_EQ(run.createResult, 0);
    EXPECT_EQ(run.name, table.name);
    EXPECT_EQ(run.initResult, 0);
    EXPECT_TRUE(run.initLines.empty());
    // Has to stop the test on a mismatch, because the loop below uses the table's index on
    // run.cases.
    ASSERT_EQ(run.cases.size(), table.texts.size());
    for (size_t i = 0; i < table.texts.size(); ++i) {
      EXPECT_EQ(run.cases[i].text, table.texts[i]);
      EXPECT_TRUE(run.cases[i].wellFormed());
    }
    EXPECT_EQ(run.cleanupResult, 0);
    // A release result of 0 means the host held the last reference, so the suite object is gone
    // too.
    EXPECT_EQ(run.releaseResult, 0u);
    EXPECT_TRUE(run.problems.empty());
    EXPECT_EQ(device_.model().liveObjects(), 0);  // the file system went with the component
  }
}

// Covers the three components whose Init and Cleanup both handle the test directory. Each pass
// seeds the files again, because the Cleanup of the pass before removed them.
TEST_F(SuitesTest, SharedInitRemakesTheTestDirectoryAndCleanupRemovesIt) {
  for (uint32_t clsid : {kFSReserveTest, kFSReserveMultiGroup, kFSReserveFullFS}) {
    FsModel& m = device_.model();
    ASSERT_TRUE(m.AddFile(std::string(kTestRoot) + "/old.txt", "leftover"));
    // A file two levels down makes the removal descend into subdirectories before it can remove
    // the root.
    ASSERT_TRUE(m.AddFile(std::string(kTestRoot) + "/sub/deeper/x", "x"));
    // Drops the calls logged so far, so the counts below belong to this run alone.
    m.ClearCalls();
    devhost::ComponentRun run = device_.Run(clsid);
    SCOPED_TRACE(run.Summary());
    EXPECT_EQ(run.initResult, 0);
    EXPECT_FALSE(run.cases.empty());
    // Exactly one unlink: Init removes the leftover, so Cleanup no longer finds it.
    EXPECT_EQ(m.CountCalls(Op::kUnlink, std::string(kTestRoot) + "/old.txt"), 1u);
    EXPECT_EQ(m.CountCalls(Op::kUnlink, std::string(kTestRoot) + "/sub/deeper/x"), 1u);
    EXPECT_EQ(m.CountCalls(Op::kMkDir, kTestRoot), 1u);
    EXPECT_FALSE(m.Exists(kTestRoot));
    // The removal must stop at the test directory; its parent also holds the module's settings
    // file.
    EXPECT_TRUE(m.Exists("fs:/~0x0109e3c2"));
  }
}

// Two devices take turns on one state file. The first must be destroyed before the second is
// built, hence the separate scopes. The process id in the directory name keeps test processes
// running at the same time apart.
TEST_F(SuitesTest, TheResetPairKeepsTheTestDirectoryAcrossARestartOfTheHost) {
  std::string dir = ::testing::TempDir() + "fsreserve_reset_" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  std::string state = dir + "/device.state";
  // A state file left by an earlier process with the same id would otherwise be loaded by the
  // first device.
  std::filesystem::remove(state);
  const std::string marker = std::string(kTestRoot) + "/ResetTestFile";
  {
    // Giving the model a state path is what lets its content outlive the device; the fixture's own
    // device has none.
    Device before(std::make_unique<FsModel>(fsreserve::Geometry(), state));
    before.model().AddFile(std::string(kTestRoot) + "/stale", "from an older run");
    devhost::ComponentRun run = before.Run(kFSReserveBeforeReset);
    SCOPED_TRACE(run.Summary());
    EXPECT_EQ(run.initResult, 0);
    ASSERT_EQ(run.cases.size(), 1u);
    // Unlike the shared components, this one must leave the directory in place, or the after-reset
    // case would find nothing.
    EXPECT_TRUE(before.model().IsDir(kTestRoot));                            // Cleanup kept it
    EXPECT_FALSE(before.model().Exists(std::string(kTestRoot) + "/stale"));  // Init remade it
    // What the before-reset case leaves for after the reset.
    ASSERT_TRUE(before.model().AddFile(marker, "1234567890", 0x0108EFA4u));
  }
  {
    Device after(std::make_unique<FsModel>(fsreserve::Geometry(), state));
    FsModel& m = after.model();
    // Shows that the second model really started from the first one's state, before anything is
    // concluded from its files.
    ASSERT_TRUE(m.loadedFromState());
    EXPECT_EQ(m.FileContent(marker), std::optional<std::string>("1234567890"));
    EXPECT_EQ(m.GroupOf(marker), std::optional<uint32_t>(0x0108EFA4u));
    // Cleared so that the directory count below covers the after-reset run alone.
    m.ClearCalls();
    devhost::ComponentRun run = after.Run(kFSReserveAfterReset);
    SCOPED_TRACE(run.Summary());
    EXPECT_EQ(run.initResult, 0);
    ASSERT_EQ(run.cases.size(), 1u);
    EXPECT_EQ(m.CountCalls(Op::kMkDir), 0u);  // Init left the directory as it found it
    EXPECT_FALSE(m.Exists(kTestRoot));        // Cleanup removed it
  }
  std::filesystem::remove_all(dir);
}

// A new device has no test directory. Both line lists must stay empty, and the zero open count
// shows that the removal ends before it tries to list a directory that is not there.
TEST_F(SuitesTest, AnAbsentTestDirectoryIsRemovedSilently) {
  devhost::ComponentRun run = device_.Run(kFSReserveAfterReset);
  EXPECT_TRUE(run.initLines.empty());
  EXPECT_TRUE(run.cleanupLines.empty());
  EXPECT_EQ(device_.model().CountCalls(Op::kOpen, kTestRoot), 0u);
}

// The class stays removed for all five runs. Init must hand on the environment's error unchanged,
// and the device's destructor then checks that the failed Init leaked nothing.
TEST_F(SuitesTest, WithoutTheFileSystemServiceInitFailsAndNoCaseRuns) {
  device_.env().RemoveClass(KIVCLSID_FILESYSTEM2);
  for (const auto& table : Tables()) {
    devhost::ComponentRun run = device_.Run(table.clsid);
    EXPECT_EQ(run.initResult, ECLASSNOTSUPPORT) << table.name;
    EXPECT_TRUE(run.cases.empty()) << table.name;
    EXPECT_TRUE(run.problems.empty()) << run.Summary();
  }
}

TEST_F(SuitesTest, ATestDirectoryThatCannotBeMadeLeavesTheSharedComponentsWithoutCases) {
  FsModel& m = device_.model();
  for (uint32_t clsid : {kFSReserveTest, kFSReserveMultiGroup, kFSReserveFullFS}) {
    // Set again for each run, and before it, so that Init's own attempt to make the directory is
    // the call that fails.
    m.FailCall(Op::kMkDir, EFSFULL);
    devhost::ComponentRun run = device_.Run(clsid);
    EXPECT_EQ(run.initResult, 0);
    EXPECT_TRUE(run.cases.empty());
    EXPECT_EQ(run.initLines, std::vector<std::string>{"Unable to make dir: fs:/~0x0109e3c2/test"});
    // The module returns 0 from such an Init; the run is still an error, never a silent pass.
    EXPECT_EQ(run.problems, std::vector<std::string>{"Init succeeded but registered no case"});
  }
  // The before-reset component has registered by then, but its Init fails and nothing runs.
  m.FailCall(Op::kMkDir, EFSFULL);
  // Here Init returns 1, where the shared components return 0 for the same failure. The object
  // count below shows that the file system is released even though Init failed.
  devhost::ComponentRun run = device_.Run(kFSReserveBeforeReset);
  EXPECT_EQ(run.initResult, 1);
  EXPECT_TRUE(run.cases.empty());
  EXPECT_EQ(m.liveObjects(), 0);
}

TEST_F(SuitesTest, ARefusedRegistrationIsInitsError) {
  FsModel& m = device_.model();
  // Set once for all five runs, so each component meets the refusal in its own Init.
  device_.runner().FailRegister(EBADSTATE);
  for (const auto& table : Tables()) {
    // Makes sure each component finds a directory, including the after-reset one, which makes none
    // itself. Without one, the existence check below would say nothing about removal.
    m.AddFile(std::string(kTestRoot) + "/keep", "k");
    devhost::ComponentRun run = device_.Run(table.clsid);
    EXPECT_EQ(run.initResult, EBADSTATE) << table.name;
    EXPECT_TRUE(run.cases.empty());
    EXPECT_EQ(m.liveObjects(), 0) << table.name;
    // Every component but the before-reset one removes the test directory on the way out.
    EXPECT_EQ(m.Exists(kTestRoot), table.clsid == kFSReserveBeforeReset) << table.name;
  }
}

// The 90 names of 38 bytes come to 3420 bytes, more than one read of 2047 can return, so the
// removal has to join the two parts of a name that is split between reads.
TEST_F(SuitesTest, RemovalReadsLongDirectoriesInPiecesAndHandlesEveryNameOnce) {
  FsModel& m = device_.model();
  std::vector<std::string> paths;
  for (int i = 0; i < 90; ++i) {
    // 38-byte names: the listing runs past 2047 bytes and names straddle the reads.
    char name[64];
    std::snprintf(name, sizeof name, "entry_%02d_abcdefghijklmnopqrstuvwxyz012", i);
    // Kept so that the unlink count can be checked for each path by itself.
    paths.push_back(std::string(kTestRoot) + "/" + name);
    ASSERT_TRUE(m.AddFile(paths.back(), "data"));
  }
  // An empty directory inside another checks that the removal goes down two levels and removes
  // directories from the inside out.
  ASSERT_TRUE(m.AddDir(std::string(kTestRoot) + "/nested/empty"));
  m.ClearCalls();
  devhost::ComponentRun run = device_.Run(kFSReserveTest);
  SCOPED_TRACE(run.Summary());
  EXPECT_EQ(run.initResult, 0);
  EXPECT_EQ(run.cases.size(), 30u);
  EXPECT_TRUE(run.initLines.empty());
  // Exactly one call per path catches both a name lost at the edge of a read and a name handled
  // twice.
  for (const auto& p : paths) EXPECT_EQ(m.CountCalls(Op::kUnlink, p), 1u) << p;
  EXPECT_EQ(m.CountCalls(Op::kRmDir, std::string(kTestRoot) + "/nested/empty"), 1u);
  // At least two reads prove that the listing did not fit in one piece, without which the test
  // would not reach the joining of split names.
  EXPECT_GE(m.CountCalls(Op::kRead, kTestRoot), 2u);
  // Every directory handle was synced and released.
  for (const std::string& dir : {std::string(kTestRoot), std::string(kTestRoot) + "/nested",
                                 std::string(kTestRoot) + "/nested/empty"}) {
    EXPECT_EQ(m.CountCalls(Op::kSync, dir), m.CountCalls(Op::kOpen, dir)) << dir;
  }
}

TEST_F(SuitesTest, AChildPathCutAt127CharactersStopsTheRemovalAndInitRegistersNothing) {
  FsModel& m = device_.model();
  // The root has 20 characters, so with the slash and this name the path is 141 characters long,
  // past the 127 that are kept.
  std::string longName(120, 'n');
  ASSERT_TRUE(m.AddFile(std::string(kTestRoot) + "/" + longName, "x"));
  devhost::ComponentRun run = device_.Run(kFSReserveMultiGroup);
  EXPECT_EQ(run.initResult, 0);
  EXPECT_TRUE(run.cases.empty());
  ASSERT_EQ(run.initLines.size(), 1u);
  EXPECT_EQ(run.initLines[0], "Unable to remove dir: fs:/~0x0109e3c2/test (258)");
  // The file must survive: a shortened path names something else and must not lead to a removal.
  EXPECT_TRUE(m.Exists(std::string(kTestRoot) + "/" + longName));
  // Cleanup tried again and failed the same way.
  EXPECT_EQ(run.cleanupLines, run.initLines);
}

TEST_F(SuitesTest, AStatErrorOtherThanAbsentIsReported) {
  FsModel& m = device_.model();
  // The fake now answers for a missing path with another code, so the absent test directory looks
  // like a real stat failure.
  m.SetAbsentCode(EDIRNOEXISTS);
  devhost::ComponentRun run = device_.Run(kFSReserveFullFS);
  EXPECT_TRUE(run.cases.empty());
  // One line comes from the failed stat and one from the caller that gives up. Both carry 265, so
  // the code is passed up unchanged.
  EXPECT_EQ(run.initLines,
            (std::vector<std::string>{"Stat: fs:/~0x0109e3c2/test (265)",
                                      "Unable to remove dir: fs:/~0x0109e3c2/test (265)"}));
}

// Creates and releases the suite by hand instead of through Run, because the allocation failure
// has to be set between creation and Init.
TEST_F(SuitesTest, ANameBufferThatCannotBeAllocatedEndsInTheDirectorysOwnRmDirError) {
  FsModel& m = device_.model();
  ASSERT_TRUE(m.AddFile(std::string(kTestRoot) + "/a", "a"));
  IDeviceModule* module = device_.module();
  void* got = nullptr;
  ASSERT_EQ(IDEVMOD_CreateInstance(module, kFSReserveTest, nullptr, &got), 0);
  ITestSuite* suite = static_cast<ITestSuite*>(got);
  // Set after the object exists, so creation is not what fails and the first allocation after this
  // point is hit.
  device_.env().FailAllocationAt(1, ENOMEMORY);
  EXPECT_EQ(ITESTSUITE_Init(suite, device_.runner().runner()), 0);
  EXPECT_TRUE(m.Exists(std::string(kTestRoot) + "/a"));
  // The directory was opened before the allocation failed, so its handle still has to be synced on
  // the way out.
  EXPECT_EQ(m.CountCalls(Op::kSync), 1u);
  EXPECT_EQ(ITESTSUITE_Release(suite), 0u);  // Release runs Cleanup, which now succeeds
  EXPECT_FALSE(m.Exists(kTestRoot));
}

}  // namespace
