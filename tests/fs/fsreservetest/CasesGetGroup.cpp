// GetGroup cases: how the reservation interface reports the group of files and directories.
#include "CaseSupport.h"
#include "Cases.h"

namespace fsr {

namespace {

// Keeps an existing directory at path, replaces anything else by a new directory. kNoVerdict
// when the directory is there, else the verdict after printing why.
int KeepOrMakeDir(SuiteObject* suite, const char* path) {
  // A directory that is kept also keeps its contents and its present group, so a caller must set
  // the group itself before relying on it.
  IFileSystem2* fs = suite->fs;
  FSStat st = {};
  // A failed Stat is taken to mean that nothing is there. If the reason was another one, MkDir
  // below runs into it and reports it.
  if (IFILESYSTEM2_Stat(fs, path, &st) == 0) {
    if (st.mode == FS_MODE_DIR) return kNoVerdict;
    int err = IFILESYSTEM2_Unlink(fs, path);
    // 257 is the code GetGroup6 expects for a path that does not exist, so the file being gone
    // already is no obstacle. 265 is let through as well; should the path still be occupied, MkDir
    // has the last word.
    if (err != 0 && err != 257 && err != 265) {
      return Fail(suite, "File Exists and can not be removed: %d", err);
    }
  }
  int err = IFILESYSTEM2_MkDir(fs, path);
  if (err != 0) return Fail(suite, "MkDir: %d", err);
  return kNoVerdict;
}

// The fresh-path rule of the cases for which a path left over fails the case.
bool FreshOrFail(SuiteObject* suite, const char* path) {
  // Any answer but kFreshAbsent counts as a failure, not just kFreshFailed.
  return MakeFresh(suite, suite->fs, path) == kFreshAbsent;
}

// On failure the handle is nulled, since the cases release it whether or not the open succeeded.
int OpenCreate(SuiteObject* suite, const char* path, IFSFile** file) {
  int err = IFILESYSTEM2_Open(suite->fs, path, "rwc", file);
  if (err != 0) {
    *file = nullptr;
    return Fail(suite, "Creat: %d", err);
  }
  return kNoVerdict;
}

// GetGroup of path must give the group the case put it in.
int ExpectGroup(SuiteObject* suite, IFSReserve* reserve, const char* path) {
  uint32_t gid = 0;
  int err = IFSRESERVE_GetGroup(reserve, path, &gid);
  if (err != 0) return Fail(suite, "GetGroup: %d", err);
  // Only the exact group passes; both numbers go into the message, so the log shows whether the
  // path was left in group 0 or put somewhere else.
  if (gid != FILE_RESERVE_GID) {
    return Fail(suite, "Get GID %d does not match with Set GID %d", static_cast<int>(gid),
                static_cast<int>(FILE_RESERVE_GID));
  }
  return kNoVerdict;
}

// For the cases whose first reservation call is a SetGroup. A refusal of that first call is
// reported through ReservationFailure, while later calls in the same case use plain Fail.
int SetFirstGroup(SuiteObject* suite, IFSReserve* reserve, const char* path) {
  int err = IFSRESERVE_SetGroup(reserve, path, FILE_RESERVE_GID);
  if (err != 0) return ReservationFailure(suite, true, err, "SetGroup: %d", err);
  return kNoVerdict;
}

}  // namespace

// A file put into a group must report that group. The && chain runs the steps in order and skips
// the rest after the first failure, whose verdict remains; the cleanup below follows in either
// case.
int FSReserveTest_GetGroup1(ITestSuite* po) {
  SuiteObject* suite = AsSuite(po);
  const char* path = TEST_ROOT "/GetGroup1";
  IFSFile* file = nullptr;
  IFSReserve* reserve = nullptr;
  int verdict = kNoVerdict;
  // Returning here is possible without cleanup because nothing has been opened or queried yet.
  if (!FreshOrFail(suite, path)) return EndCase(suite, TESTVERDICT_FAIL);
  if ((verdict = OpenCreate(suite, path, &file)) == kNoVerdict &&
      (verdict = QueryReserve(suite, suite->fs, &reserve)) == kNoVerdict &&
      (verdict = SetFirstGroup(suite, reserve, path)) == kNoVerdict) {
    verdict = ExpectGroup(suite, reserve, path);
  }
  ReleaseFile(&file);
  IFILESYSTEM2_Unlink(suite->fs, path);
  ReleaseReserve(&reserve);
  return EndCase(suite, verdict);
}

// The same round trip as GetGroup1, for a directory. One left over from an earlier run is accepted
// and reused, and is removed at the end like a new one.
int FSReserveTest_GetGroup2(ITestSuite* po) {
  SuiteObject* suite = AsSuite(po);
  const char* path = TEST_ROOT "/GetGroup2";
  IFSReserve* reserve = nullptr;
  int verdict = kNoVerdict;
  if ((verdict = KeepOrMakeDir(suite, path)) == kNoVerdict &&
      (verdict = QueryReserve(suite, suite->fs, &reserve)) == kNoVerdict &&
      (verdict = SetFirstGroup(suite, reserve, path)) == kNoVerdict) {
    verdict = ExpectGroup(suite, reserve, path);
  }
  IFILESYSTEM2_RmDir(suite->fs, path);
  ReleaseReserve(&reserve);
  return EndCase(suite, verdict);
}

// The file is created before its directory joins the group, and that order is the point of the
// case: grouping a directory must not pull in files it already holds.
int FSReserveTest_GetGroup3(ITestSuite* po) {
  SuiteObject* suite = AsSuite(po);
  const char* dir = TEST_ROOT "/GetGroup3";
  const char* path = TEST_ROOT "/GetGroup3/1";
  IFSFile* file = nullptr;
  IFSReserve* reserve = nullptr;
  int verdict = kNoVerdict;
  if ((verdict = KeepOrMakeDir(suite, dir)) == kNoVerdict &&
      (verdict = OpenCreate(suite, path, &file)) == kNoVerdict &&
      (verdict = QueryReserve(suite, suite->fs, &reserve)) == kNoVerdict &&
      (verdict = SetFirstGroup(suite, reserve, dir)) == kNoVerdict) {
    uint32_t gid = 0;
    int err = IFSRESERVE_GetGroup(reserve, path, &gid);
    if (err != 0) {
      // Even without a group of its own the file must give a readable answer; an error is a
      // failure, not a sign of no group.
      verdict = Fail(suite, "GetGroup: %d", err);
    } else if (gid == FILE_RESERVE_GID) {
      // Only the directory's group is ruled out. The file may report any other, not just group 0.
      verdict = Fail(suite, "Existing file automatically assigned to the GID of parent directory");
    }
  }
  ReleaseFile(&file);
  // The file goes before the directory, which could not be removed while it holds an entry.
  IFILESYSTEM2_Unlink(suite->fs, path);
  IFILESYSTEM2_RmDir(suite->fs, dir);
  ReleaseReserve(&reserve);
  return EndCase(suite, verdict);
}

// Counterpart of GetGroup3 with the last steps swapped: the directory joins the group first and
// the file is created afterwards, so the file must report the group although no SetGroup was ever
// made on it.
int FSReserveTest_GetGroup4(ITestSuite* po) {
  SuiteObject* suite = AsSuite(po);
  const char* dir = TEST_ROOT "/GetGroup4";
  const char* path = TEST_ROOT "/GetGroup4/1";
  IFSFile* file = nullptr;
  IFSReserve* reserve = nullptr;
  int verdict = kNoVerdict;
  if ((verdict = KeepOrMakeDir(suite, dir)) == kNoVerdict &&
      (verdict = QueryReserve(suite, suite->fs, &reserve)) == kNoVerdict &&
      (verdict = SetFirstGroup(suite, reserve, dir)) == kNoVerdict &&
      (verdict = OpenCreate(suite, path, &file)) == kNoVerdict) {
    verdict = ExpectGroup(suite, reserve, path);
  }
  ReleaseFile(&file);
  IFILESYSTEM2_Unlink(suite->fs, path);
  IFILESYSTEM2_RmDir(suite->fs, dir);
  ReleaseReserve(&reserve);
  return EndCase(suite, verdict);
}

// Puts the file into the group and takes it out again, reading the group after each move. The
// first reading is needed: without it, a SetGroup that did nothing would pass, since the file
// would be outside the group at the end anyway.
int FSReserveTest_GetGroup5(ITestSuite* po) {
  SuiteObject* suite = AsSuite(po);
  const char* path = TEST_ROOT "/GetGroup5";
  IFSFile* file = nullptr;
  IFSReserve* reserve = nullptr;
  int verdict = kNoVerdict;
  if (!FreshOrFail(suite, path)) return EndCase(suite, TESTVERDICT_FAIL);
  if ((verdict = OpenCreate(suite, path, &file)) == kNoVerdict &&
      (verdict = QueryReserve(suite, suite->fs, &reserve)) == kNoVerdict &&
      (verdict = SetFirstGroup(suite, reserve, path)) == kNoVerdict) {
    uint32_t gid = 0;
    int err = IFSRESERVE_GetGroup(reserve, path, &gid);
    if (err != 0) {
      verdict = Fail(suite, "GetGroup: %d", err);
    } else if (gid != FILE_RESERVE_GID) {
      verdict =
          Fail(suite, "File could not be added to group %d", static_cast<int>(FILE_RESERVE_GID));
    } else if ((err = IFSRESERVE_SetGroup(reserve, path, 0)) != 0) {
      verdict = Fail(suite, "SetGroup2: %d", err);
    } else if ((err = IFSRESERVE_GetGroup(reserve, path, &gid)) != 0) {
      verdict = Fail(suite, "GetGroup2: %d", err);
    } else if (gid == FILE_RESERVE_GID) {
      // Fails only if the file still reports the reserved group; that the new group is exactly 0
      // is not checked.
      verdict = Fail(suite, "File still a part of group %d", static_cast<int>(FILE_RESERVE_GID));
    }
  }
  ReleaseFile(&file);
  IFILESYSTEM2_Unlink(suite->fs, path);
  ReleaseReserve(&reserve);
  return EndCase(suite, verdict);
}

// Asks for the group of a path that does not exist. The case creates nothing, so it depends on
// FreshOrFail to make sure the path is absent, and it has nothing to unlink at the end.
int FSReserveTest_GetGroup6(ITestSuite* po) {
  SuiteObject* suite = AsSuite(po);
  const char* path = TEST_ROOT "/GetGroup6";
  IFSReserve* reserve = nullptr;
  int verdict = kNoVerdict;
  if (!FreshOrFail(suite, path)) return EndCase(suite, TESTVERDICT_FAIL);
  if ((verdict = QueryReserve(suite, suite->fs, &reserve)) == kNoVerdict) {
    uint32_t gid = 0;
    int err = IFSRESERVE_GetGroup(reserve, path, &gid);
    // Tested ahead of the other errors, so that 20 is reported through ReservationFailure and not
    // as an unexpected code.
    if (err == 20) {
      verdict = ReservationFailure(suite, true, err, "GetGroup: %d", err);
    } else if (err == 0) {
      verdict = Fail(suite, "GetGroup: succeeded for non existing file");
    } else if (err != 257) {
      // A refusal alone is not enough: the error has to be 257, and the message gives the received
      // and the expected code.
      verdict = Fail(suite, "GetGroup: unexpected error %d (expected %d)", err, 257);
    }
  }
  ReleaseReserve(&reserve);
  return EndCase(suite, verdict);
}

// A new file with no SetGroup made on it must be in group 0. As GetGroup4 expects files to take
// the group of their directory, this holds only while TEST_ROOT itself is in group 0.
int FSReserveTest_GetGroup7(ITestSuite* po) {
  SuiteObject* suite = AsSuite(po);
  const char* path = TEST_ROOT "/GetGroup7";
  IFSFile* file = nullptr;
  IFSReserve* reserve = nullptr;
  int verdict = kNoVerdict;
  if (!FreshOrFail(suite, path)) return EndCase(suite, TESTVERDICT_FAIL);
  if ((verdict = OpenCreate(suite, path, &file)) == kNoVerdict &&
      (verdict = QueryReserve(suite, suite->fs, &reserve)) == kNoVerdict) {
    uint32_t gid = 0;
    int err = IFSRESERVE_GetGroup(reserve, path, &gid);
    if (err != 0) {
      // Here GetGroup is the first reservation call of the case, so its error takes the route that
      // SetFirstGroup's takes elsewhere.
      verdict = ReservationFailure(suite, true, err, "GetGroup: %d", err);
    } else if (gid != 0) {
      verdict = Fail(suite, "Default GID %d does not correspond", static_cast<int>(gid));
    }
  }
  ReleaseFile(&file);
  IFILESYSTEM2_Unlink(suite->fs, path);
  ReleaseReserve(&reserve);
  return EndCase(suite, verdict);
}

}  // namespace fsr
