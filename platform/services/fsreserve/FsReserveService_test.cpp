// Tests of the fake's interface objects: the file system with its reservation interface, files,
// and the privilege chain that yields a file system with reduced privileges.
#include "FsReserveService.h"

#include <gtest/gtest.h>

#include <functional>

#include "KivError.h"
#include "device/FSReserve.h"
#include "device/PrivSet.h"

namespace fsreserve {
namespace {

// Serves both as the group id in the reservation calls and as a privilege in the subset list:
// assigning a file to a group depends on holding the privilege of the same number.
constexpr uint32_t kGroup = 0x0108EFA4u;

class FsReserveServiceTest : public ::testing::Test {
 protected:
  // Checks after each test that all interface objects were released, so every test must release
  // what it obtained, including objects obtained on the way to another one.
  void TearDown() override { EXPECT_EQ(model_.liveObjects(), 0); }

  // Uses EXPECT because ASSERT returns from the function without a value and so can't stand in one
  // that returns a pointer. The caller owns the reference.
  IFileSystem2* NewFs() {
    void* out = nullptr;
    EXPECT_EQ(service_.CreateInstance(KIVCLSID_FILESYSTEM2, &out), SUCCESS);
    return static_cast<IFileSystem2*>(out);
  }

  FsModel model_;
  // Declared after model_ because it binds to it; members are destroyed in reverse order, so the
  // service goes first.
  FsReserveService service_{model_};
};

TEST_F(FsReserveServiceTest, FileSystemFilesAndReservationThroughTheirTables) {
  IFileSystem2* fs = NewFs();
  ASSERT_EQ(IFILESYSTEM2_MkDir(fs, "fs:/~0x0109e3c2/test"), SUCCESS);
  IFSFile* file = nullptr;
  ASSERT_EQ(IFILESYSTEM2_Open(fs, "fs:/~0x0109e3c2/test/f", "rwc", &file), SUCCESS);
  uint32_t n = 0;
  // The text is 9 bytes long, which the count and the size from Stat below must both match.
  ASSERT_EQ(IFSFILE_Write(file, "SetGroup1", 9, &n), SUCCESS);
  EXPECT_EQ(n, 9u);
  FSStat st = {};
  ASSERT_EQ(IFSFILE_Stat(file, &st), SUCCESS);
  EXPECT_EQ(st.size, 9u);
  EXPECT_EQ(st.mode, FS_MODE_FILE);
  EXPECT_EQ(IFSFILE_Sync(file), SUCCESS);
  IFSFILE_Release(file);

  void* out = nullptr;
  ASSERT_EQ(IFILESYSTEM2_QueryInterface(fs, KIVIID_IFSRESERVE, &out), SUCCESS);
  IFSReserve* reserve = static_cast<IFSReserve*>(out);
  IFILESYSTEM2_Release(fs);  // the reservation interface keeps its file system alive
  ASSERT_EQ(IFSRESERVE_SetReservation(reserve, "fs:/", 4096, kGroup), SUCCESS);
  ASSERT_EQ(IFSRESERVE_SetGroup(reserve, "fs:/~0x0109e3c2/test/f", kGroup), SUCCESS);
  uint64_t limit = 0;
  uint64_t used = 0;
  ASSERT_EQ(IFSRESERVE_GetReservation(reserve, "fs:/", &limit, &used, kGroup), SUCCESS);
  EXPECT_EQ(limit, 4096u);
  // Usage is counted in whole blocks: the 9 bytes written take one block of 4096, which fills the
  // limit of 4096 exactly.
  EXPECT_EQ(used, 4096u);
  uint32_t gid = 0;
  EXPECT_EQ(IFSRESERVE_GetGroup(reserve, "fs:/~0x0109e3c2/test/none", &gid), EFILENOEXISTS);
  // Drops the last reference to the file system as well, so the live count reaches 0 here.
  IFSRESERVE_Release(reserve);
}

TEST_F(FsReserveServiceTest, AFileSystemWithoutReservationAnswers3OrTheScriptedCode) {
  IFileSystem2* fs = NewFs();
  // Starts as a non-null pointer so that the NULL check below proves the call cleared it.
  void* out = &model_;
  model_.SetOfferReserve(false);
  EXPECT_EQ(IFILESYSTEM2_QueryInterface(fs, KIVIID_IFSRESERVE, &out), ECLASSNOTSUPPORT);
  EXPECT_EQ(out, nullptr);
  model_.SetOfferReserve(true);
  // The scripted code replaces the usual refusal, although the model offers the interface again.
  model_.FailCall(Op::kQueryReserve, EFAILED);
  EXPECT_EQ(IFILESYSTEM2_QueryInterface(fs, KIVIID_IFSRESERVE, &out), EFAILED);
  IFILESYSTEM2_Release(fs);

  model_.FailCall(Op::kCreateFileSystem, ENOMEMORY);
  EXPECT_EQ(service_.CreateInstance(KIVCLSID_FILESYSTEM2, &out), ENOMEMORY);
  // An unknown class is refused without any script.
  EXPECT_EQ(service_.CreateInstance(0x01234567u, &out), ECLASSNOTSUPPORT);
}

// Walks the whole chain from the full set to a reservation interface, then shows that the reduced
// privileges came along: what the subset holds still works, and what it lacks is refused.
TEST_F(FsReserveServiceTest, ASubsetOpensAFileSystemWithItsPrivilegesOnly) {
  void* out = nullptr;
  ASSERT_EQ(service_.CreateInstance(KIVCLSID_PRIVSET, &out), SUCCESS);
  IPrivSet* privset = static_cast<IPrivSet*>(out);
  // The full set is no opener; only a subset is.
  EXPECT_EQ(IPRIVSET_QueryInterface(privset, KIVIID_IREMOTEOPENER, &out), ECLASSNOTSUPPORT);

  // The last id isn't held by the module's own set. CreateSubset still succeeds and leaves it out,
  // which the final SetGroup call reveals.
  const uint32_t list[] = {0x0102F2AAu, 0x0109E3C2u, kGroup, 0x77777777u};
  IPrivSet* subset = nullptr;
  ASSERT_EQ(IPRIVSET_CreateSubset(privset, list, 4, &subset), SUCCESS);
  ASSERT_EQ(IPRIVSET_QueryInterface(subset, KIVIID_IREMOTEOPENER, &out), SUCCESS);
  IRemoteOpener* opener = static_cast<IRemoteOpener*>(out);
  IRemoteRef* ref = nullptr;
  // An opener serves the file system class alone. The refusal creates nothing, so ref needs no
  // release before the next call.
  EXPECT_EQ(IREMOTEOPENER_Open(opener, KIVCLSID_PRIVSET, &ref), ECLASSNOTSUPPORT);
  ASSERT_EQ(IREMOTEOPENER_Open(opener, KIVCLSID_FILESYSTEM2, &ref), SUCCESS);
  ASSERT_EQ(IREMOTEREF_GetInterface(ref, KIVIID_IFILESYSTEM2, &out), SUCCESS);
  IFileSystem2* reduced = static_cast<IFileSystem2*>(out);
  ASSERT_EQ(IFILESYSTEM2_QueryInterface(reduced, KIVIID_IFSRESERVE, &out), SUCCESS);
  IFSReserve* reserve = static_cast<IFSReserve*>(out);

  IFSFile* file = nullptr;
  ASSERT_EQ(IFILESYSTEM2_Open(reduced, "fs:/~0x0109e3c2/test/SetReservationNoPriv", "rwc", &file),
            SUCCESS);
  // The full-privilege file system in the first test may make this same call; here the subset
  // lacks what it needs.
  EXPECT_EQ(IFSRESERVE_SetReservation(reserve, "fs:/", 4096, kGroup), EPRIVLEVEL);
  // Passes because kGroup was both listed and held, so it survived the cut.
  EXPECT_EQ(IFSRESERVE_SetGroup(reserve, "fs:/~0x0109e3c2/test/SetReservationNoPriv", kGroup),
            SUCCESS);
  // 0x77777777 was never the set's to give.
  EXPECT_EQ(IFSRESERVE_SetGroup(reserve, "fs:/~0x0109e3c2/test/SetReservationNoPriv", 0x77777777u),
            EPRIVLEVEL);

  // Each object holds its own copies or references of what it needs, so the order of these
  // releases is free.
  IFSFILE_Release(file);
  IFSRESERVE_Release(reserve);
  IFILESYSTEM2_Release(reduced);
  IREMOTEREF_Release(ref);
  IREMOTEOPENER_Release(opener);
  IPRIVSET_Release(subset);
  IPRIVSET_Release(privset);
}

// Goes down the chain one link at a time. A fault set by FailCall is spent by one call, so the
// same call made again succeeds and supplies the object for the next link.
TEST_F(FsReserveServiceTest, EachStepOfThePrivilegeChainCanBeScriptedToFail) {
  model_.FailCall(Op::kCreatePrivSet, ECLASSNOTSUPPORT);
  void* out = nullptr;
  EXPECT_EQ(service_.CreateInstance(KIVCLSID_PRIVSET, &out), ECLASSNOTSUPPORT);
  ASSERT_EQ(service_.CreateInstance(KIVCLSID_PRIVSET, &out), SUCCESS);
  IPrivSet* privset = static_cast<IPrivSet*>(out);
  const uint32_t list[] = {0x0102F2AAu};
  IPrivSet* subset = nullptr;
  model_.FailCall(Op::kCreateSubset, EFAILED);
  EXPECT_EQ(IPRIVSET_CreateSubset(privset, list, 1, &subset), EFAILED);
  ASSERT_EQ(IPRIVSET_CreateSubset(privset, list, 1, &subset), SUCCESS);
  ASSERT_EQ(IPRIVSET_QueryInterface(subset, KIVIID_IREMOTEOPENER, &out), SUCCESS);
  IRemoteOpener* opener = static_cast<IRemoteOpener*>(out);
  IRemoteRef* ref = nullptr;
  model_.FailCall(Op::kRemoteOpen, EPRIVLEVEL);
  EXPECT_EQ(IREMOTEOPENER_Open(opener, KIVCLSID_FILESYSTEM2, &ref), EPRIVLEVEL);
  ASSERT_EQ(IREMOTEOPENER_Open(opener, KIVCLSID_FILESYSTEM2, &ref), SUCCESS);
  // The reference exists by now, but the fault answers before its file system is queried. Nothing
  // is handed out, and releasing ref below also frees the file system it holds.
  model_.FailCall(Op::kRemoteGetInterface, EBADCLASS);
  EXPECT_EQ(IREMOTEREF_GetInterface(ref, KIVIID_IFILESYSTEM2, &out), EBADCLASS);
  IREMOTEREF_Release(ref);
  IREMOTEOPENER_Release(opener);
  IPRIVSET_Release(subset);
  IPRIVSET_Release(privset);
}

// A creation scripted to answer 0 is a port that answers success and hands out nothing: the out
// pointer stays NULL and no object is made.
TEST_F(FsReserveServiceTest, ACreationScriptedToAnswerZeroHandsOutNothing) {
  void* out = nullptr;
  ASSERT_EQ(service_.CreateInstance(KIVCLSID_PRIVSET, &out), SUCCESS);
  IPrivSet* privset = static_cast<IPrivSet*>(out);
  const uint32_t list[] = {0x0102F2AAu};
  IPrivSet* subset = nullptr;
  ASSERT_EQ(IPRIVSET_CreateSubset(privset, list, 1, &subset), SUCCESS);
  ASSERT_EQ(IPRIVSET_QueryInterface(subset, KIVIID_IREMOTEOPENER, &out), SUCCESS);
  IRemoteOpener* opener = static_cast<IRemoteOpener*>(out);
  IRemoteRef* ref = nullptr;
  ASSERT_EQ(IREMOTEOPENER_Open(opener, KIVCLSID_FILESYSTEM2, &ref), SUCCESS);
  IFileSystem2* fs = NewFs();
  // Six objects at this point: the full set, the subset, the opener, the remote reference, the
  // file system inside it, and fs. The count must be the same after each scripted call.
  const int liveBefore = model_.liveObjects();

  struct Case {
    Op op;
    // Gives all six creations one shape, so a single loop can check them.
    std::function<int(void**)> call;
  };
  const Case cases[] = {
      {Op::kCreateFileSystem,
       [&](void** o) { return service_.CreateInstance(KIVCLSID_FILESYSTEM2, o); }},
      {Op::kCreatePrivSet, [&](void** o) { return service_.CreateInstance(KIVCLSID_PRIVSET, o); }},
      {Op::kQueryReserve,
       [&](void** o) { return IFILESYSTEM2_QueryInterface(fs, KIVIID_IFSRESERVE, o); }},
      {Op::kCreateSubset,
       [&](void** o) {
         // The cast fits the typed out parameter to the common void** shape; the same is done for
         // the remote open.
         return IPRIVSET_CreateSubset(privset, list, 1, reinterpret_cast<IPrivSet**>(o));
       }},
      {Op::kRemoteOpen,
       [&](void** o) {
         return IREMOTEOPENER_Open(opener, KIVCLSID_FILESYSTEM2, reinterpret_cast<IRemoteRef**>(o));
       }},
      {Op::kRemoteGetInterface,
       [&](void** o) { return IREMOTEREF_GetInterface(ref, KIVIID_IFILESYSTEM2, o); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(OpName(c.op));
    // Arms an answer of 0, which the service must tell apart from having no scripted answer at
    // all.
    model_.faults().Fail(c.op, 0);
    // Non-null beforehand, so the NULL found afterwards was written by the call.
    void* made = &model_;
    EXPECT_EQ(c.call(&made), SUCCESS);
    EXPECT_EQ(made, nullptr);
    // Shows that the success came from the script: a call that bypassed the fault point would
    // leave this at 0.
    EXPECT_EQ(model_.faults().Fired(c.op), 1u);
    // A pointer check alone would miss an object that was created and then lost; the live count
    // catches it.
    EXPECT_EQ(model_.liveObjects(), liveBefore);
  }
  IFILESYSTEM2_Release(fs);
  IREMOTEREF_Release(ref);
  IREMOTEOPENER_Release(opener);
  IPRIVSET_Release(subset);
  IPRIVSET_Release(privset);
}

}  // namespace
}  // namespace fsreserve
