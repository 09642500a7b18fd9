// Privilege cases: a file system running with a reduced privilege set may change only what its
// privileges allow, and no one may give group 0 a reservation limit.
#include "CaseSupport.h"
#include "Cases.h"
#include "device/PrivSet.h"

namespace fsr {

namespace {

// Both reduced-privilege cases use this one path. ReducedStart creates it and ReducedEnd unlinks
// it, each time through the restricted file system rather than the suite's own.
constexpr const char* kNoPrivPath = TEST_ROOT "/SetReservationNoPriv";
// This value only goes into the failure text. What a case may really do is decided by its kPrivs
// list.
constexpr uint32_t kLimitPrivilege = 0x0108F83Du;

// The chain that yields a file system restricted to a privilege subset, released in this order:
// IFSReserve, the file system, the remote reference, the opener, the subset, the privilege set.
struct Reduced {
  // A null member means that link was never obtained. CloseReduced relies on this to release a
  // chain that was only partly built.
  IPrivSet* privSet = nullptr;
  IPrivSet* subset = nullptr;
  IRemoteOpener* opener = nullptr;
  IRemoteRef* ref = nullptr;
  IFileSystem2* fs = nullptr;
};

// Builds the chain link by link, each from the one before. A failure returns at once and leaves
// the links already obtained in *r, so the caller must reach CloseReduced whatever the verdict,
// which ReducedEnd does.
int OpenReduced(SuiteObject* suite, const uint32_t* privs, int count, Reduced* r) {
  void* got = nullptr;
  int err = IENV_CreateInstance(suite->env, KIVCLSID_PRIVSET, &got);
  if (err != 0) return Fail(suite, "Error instantiating IPrivSet - %d", err);
  r->privSet = static_cast<IPrivSet*>(got);
  err = IPRIVSET_CreateSubset(r->privSet, privs, count, &r->subset);
  if (err != 0) {
    // Clears whatever the failed call may have left in the output, so that CloseReduced does not
    // release a subset that was never handed over. The same is done for ref below.
    r->subset = nullptr;
    return Fail(suite, "IPrivSet_CreateSubset - %d", err);
  }
  got = nullptr;
  err = IPRIVSET_QueryInterface(r->subset, KIVIID_IREMOTEOPENER, &got);
  if (err != 0) return Fail(suite, "Failed QI: RemoteOpener, Err %d", err);
  r->opener = static_cast<IRemoteOpener*>(got);
  err = IREMOTEOPENER_Open(r->opener, KIVCLSID_FILESYSTEM2, &r->ref);
  if (err != 0) {
    r->ref = nullptr;
    return Fail(suite, "Failed IRemoteOpener_Open: FileSystem2 Service, Err %d", err);
  }
  got = nullptr;
  err = IREMOTEREF_GetInterface(r->ref, KIVIID_IFILESYSTEM2, &got);
  if (err != 0) return Fail(suite, "Failed IRemoteRef_GetInterface : IFileSystem2 , Err %d", err);
  r->fs = static_cast<IFileSystem2*>(got);
  return kNoVerdict;
}

// Goes backwards through the chain so that no link is released before the one obtained from it.
// The reset at the end makes a second call do nothing.
void CloseReduced(Reduced* r) {
  if (r->fs != nullptr) IFILESYSTEM2_Release(r->fs);
  if (r->ref != nullptr) IREMOTEREF_Release(r->ref);
  if (r->opener != nullptr) IREMOTEOPENER_Release(r->opener);
  if (r->subset != nullptr) IPRIVSET_Release(r->subset);
  if (r->privSet != nullptr) IPRIVSET_Release(r->privSet);
  *r = Reduced();
}

// Steps shared by the two reduced-privilege cases up to the refused SetReservation; on kNoVerdict
// *file and *reserve are held.
int ReducedStart(SuiteObject* suite, Reduced* r, const uint32_t* privs, int count, IFSFile** file,
                 IFSReserve** reserve) {
  int verdict = OpenReduced(suite, privs, count, r);
  if (verdict != kNoVerdict) return verdict;
  // Only an absent path lets the case go on, because the file has to be created by the restricted
  // file system itself.
  if (MakeFresh(suite, r->fs, kNoPrivPath) != kFreshAbsent) return TESTVERDICT_FAIL;
  int err = IFILESYSTEM2_Open(r->fs, kNoPrivPath, "rwc", file);
  if (err != 0) {
    *file = nullptr;
    return Fail(suite, "Open for file %s : %d", kNoPrivPath, err);
  }
  // The reserve interface comes from r->fs and not from suite->fs. With the suite's interface the
  // calls below would not exercise the reduced privileges.
  verdict = QueryReserve(suite, r->fs, reserve);
  if (verdict != kNoVerdict) return verdict;
  err = IFSRESERVE_SetReservation(*reserve, "fs:/", 4096, FILE_RESERVE_GID);
  if (err == 0) {
    return Fail(suite,
                "SetReservation succeeded despite lacking privilege 0x%x needed to modify "
                "reservation limit of group 0x%x",
                kLimitPrivilege, FILE_RESERVE_GID);
  }
  // Code 21 is the wanted refusal, the one PrivilegeTest3 names KIV_EPRIVLEVEL. Code 20 takes its
  // verdict from ReservationFailure, and other codes fail the case.
  if (err == 20) return ReservationFailure(suite, true, err, "SetReservation : %d", err);
  if (err != 21) return Fail(suite, "SetReservation : unexpected error %d", err);
  RunnerPrintf(suite->runner,
               "Application cannot change the reservation limit of reservation group as it lacks "
               "the privilege, as expected");
  return kNoVerdict;
}

// Runs after success and after a failure at any step, so each part may still be null. The file is
// closed before its path is unlinked, and the unlink comes before CloseReduced because it needs
// r->fs. Its result is ignored, so cleanup cannot change the verdict.
int ReducedEnd(SuiteObject* suite, Reduced* r, IFSFile** file, IFSReserve** reserve, int verdict) {
  ReleaseFile(file);
  if (r->fs != nullptr) IFILESYSTEM2_Unlink(r->fs, kNoPrivPath);
  ReleaseReserve(reserve);
  CloseReduced(r);
  return EndCase(suite, verdict);
}

}  // namespace

int FSReserveTest_PrivilegeTest1(ITestSuite* po) {
  SuiteObject* suite = AsSuite(po);
  // The group id is itself the privilege for adding paths to the group. This third entry is the
  // one difference from the list in PrivilegeTest2, and it turns the expected SetGroup result from
  // 21 into 0.
  static const uint32_t kPrivs[] = {0x0102F2AAu, 0x0109E3C2u, FILE_RESERVE_GID};
  Reduced r;
  IFSFile* file = nullptr;
  IFSReserve* reserve = nullptr;
  int verdict = ReducedStart(suite, &r, kPrivs, 3, &file, &reserve);
  if (verdict == kNoVerdict) {
    int err = IFSRESERVE_SetGroup(reserve, kNoPrivPath, FILE_RESERVE_GID);
    if (err != 0) {
      verdict = Fail(suite, "SetGroup : %d", err);
    } else {
      RunnerPrintf(suite->runner,
                   "Application can add a path to the reservation group as it has the "
                   "privilege, as expected");
    }
  }
  return ReducedEnd(suite, &r, &file, &reserve, verdict);
}

int FSReserveTest_PrivilegeTest2(ITestSuite* po) {
  SuiteObject* suite = AsSuite(po);
  static const uint32_t kPrivs[] = {0x0102F2AAu, 0x0109E3C2u};
  Reduced r;
  IFSFile* file = nullptr;
  IFSReserve* reserve = nullptr;
  int verdict = ReducedStart(suite, &r, kPrivs, 2, &file, &reserve);
  if (verdict == kNoVerdict) {
    int err = IFSRESERVE_SetGroup(reserve, kNoPrivPath, FILE_RESERVE_GID);
    // Here success is the failure. Only code 21 passes, so a SetGroup that is refused for some
    // other reason is not mistaken for a privilege check.
    if (err == 0) {
      verdict = Fail(suite,
                     "SetGroup succeeded despite lacking privilege 0x%x needed toadd a file to "
                     "the reservation group 0x%x",
                     FILE_RESERVE_GID, FILE_RESERVE_GID);
    } else if (err == 21) {
      RunnerPrintf(suite->runner,
                   "Application cannot add a file to the reservation group as it lacks the "
                   "privilege, as expected");
    } else {
      verdict = Fail(suite, "SetGroup : %d", err);
    }
  }
  return ReducedEnd(suite, &r, &file, &reserve, verdict);
}

// Uses the suite's own file system, not a reduced one: the refusal for group 0 must not depend on
// a privilege having been taken away. No limit is saved or put back.
int FSReserveTest_PrivilegeTest3(ITestSuite* po) {
  SuiteObject* suite = AsSuite(po);
  IFSReserve* reserve = nullptr;
  int verdict = QueryReserve(suite, suite->fs, &reserve);
  if (verdict == kNoVerdict) {
    int err = IFSRESERVE_SetReservation(reserve, "fs:/", 4096, 0);
    if (err == 20) {
      verdict = ReservationFailure(suite, true, err, "SetReservation: %d", err);
    } else if (err == 0) {
      verdict = Fail(suite, "SetReservation was able to change reservation limit for group 0 !!");
    } else if (err == 21) {
      RunnerPrintf(suite->runner, "SetReservation for group 0 returned KIV_EPRIVLEVEL as expected");
    } else {
      verdict = Fail(suite,
                     "SetReservation for group 0 returned unexpected error code : %d, expected "
                     "KIV_EPRIVLEVEL",
                     err);
    }
  }
  ReleaseReserve(&reserve);
  return EndCase(suite, verdict);
}

}  // namespace fsr
