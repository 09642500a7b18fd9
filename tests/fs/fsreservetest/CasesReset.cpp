// The pair of cases that checks a reservation across a device reset: the first sets a limit,
// fills a grouped file and records the group's used count; the second verifies and clears it.
#include "CaseSupport.h"
#include "Cases.h"
#include "TextLib.h"

namespace fsr {

namespace {

using ull = unsigned long long;

// Both paths are the link between the two cases and have to stay the same in both. The second file
// holds the used count as decimal text.
constexpr const char* kResetFile = TEST_ROOT "/ResetTestFile";
constexpr const char* kConditionsFile = TEST_ROOT "/TestConditions";
// The first case sets this limit and the second expects to find it. It also has to be large enough
// for the half block that is written into the grouped file.
constexpr uint64_t kResetLimit = 4096;

// Reads the group's limit and used count; a failure is printed with the read's number (1 to 3).
int ReadLimit(SuiteObject* suite, IFSReserve* reserve, int nth, uint64_t* limit, uint64_t* used) {
  // The number passed in only selects the message, so that the log shows which of the reads
  // failed.
  int err = IFSRESERVE_GetReservation(reserve, "fs:/", limit, used, FILE_RESERVE_GID);
  if (err == 0) return kNoVerdict;
  if (nth == 1) return Fail(suite, "GetReservation1: %d", err);
  if (nth == 2) return Fail(suite, "GetReservation2: %d", err);
  return Fail(suite, "GetReservation3: %d", err);
}

int ExpectResetLimit(SuiteObject* suite, uint64_t limit) {
  if (limit == kResetLimit) return kNoVerdict;
  return Fail(suite, "Requested reservation (%llu) != reserved (%llu)",
              static_cast<ull>(kResetLimit), static_cast<ull>(limit));
}

// Steps up to the filled, grouped file; the file is closed on the way out of the fill.
int BeforeResetSetUp(SuiteObject* suite, IFSReserve** reserve, IFSFile** file, uint64_t* limit,
                     uint64_t* usedAfter) {
  IFileSystem2* fs = suite->fs;
  FSStatVFS vfs = {};
  // Taken first because the block size decides how much is written further down.
  int err = IFILESYSTEM2_StatVFS(fs, TEST_ROOT, &vfs);
  if (err != 0) return Fail(suite, "StatVFS: %d", err);
  if (MakeFresh(suite, fs, kResetFile) == kFreshFailed) return TESTVERDICT_FAIL;
  err = IFILESYSTEM2_Open(fs, kResetFile, "rwc", file);
  if (err != 0) {
    *file = nullptr;
    return Fail(suite, "Creat: %d", err);
  }
  int verdict = QueryReserve(suite, fs, reserve);
  if (verdict != kNoVerdict) return verdict;
  // Drops any limit left by an earlier run, so that the later reading of kResetLimit can only come
  // from this run's request.
  err = IFSRESERVE_SetReservation(*reserve, "fs:/", 0, FILE_RESERVE_GID);
  if (err != 0) return ReservationFailure(suite, true, err, "SetReservation: %d", err);
  uint64_t used = 0;
  if ((verdict = ReadLimit(suite, *reserve, 1, limit, &used)) != kNoVerdict) {
    return verdict;
  }
  RunnerPrintf(suite->runner,
               "Original reservation limit for Pelk File Reserve - %llu bytes, used - %llu bytes",
               static_cast<ull>(*limit), static_cast<ull>(used));
  err = IFSRESERVE_SetReservation(*reserve, "fs:/", kResetLimit, FILE_RESERVE_GID);
  if (err != 0) return Fail(suite, "SetReservation: %d", err);
  uint64_t usedBefore = 0;
  // The limit is compared only after a successful read, and verdict keeps the first failure.
  // usedBefore is taken before the file joins the group, so it serves as the base for the check at
  // the end.
  if ((verdict = ReadLimit(suite, *reserve, 2, limit, &usedBefore)) != kNoVerdict ||
      (verdict = ExpectResetLimit(suite, *limit)) != kNoVerdict) {
    return verdict;
  }
  RunnerPrintf(suite->runner, "Reservation limit for Pelk File Reserve updated to %llu bytes",
               static_cast<ull>(*limit));
  // The file joins while it is still empty, and the writes below go through the handle that is
  // already open.
  err = IFSRESERVE_SetGroup(*reserve, kResetFile, FILE_RESERVE_GID);
  if (err != 0) return Fail(suite, "SetGroup: %d", err);
  // Writes 10 bytes at a time until half a block is reached. For 4096-byte blocks that is 205
  // writes, or 2050 bytes, which stays under the limit of 4096.
  for (uint32_t total = 0; total < vfs.blockSize / 2;) {
    uint32_t written = 0;
    err = IFSFILE_Write(*file, "1234567890", 10, &written);
    if (err != 0 || written != 10) {
      return Fail(suite, "Write: %d, written %d", err, static_cast<int>(written));
    }
    total += written;
  }
  // Synced and closed before the third read, so that the used count recorded for the second case
  // already includes this data.
  IFSFILE_Sync(*file);
  ReleaseFile(file);
  if ((verdict = ReadLimit(suite, *reserve, 3, limit, usedAfter)) != kNoVerdict ||
      (verdict = ExpectResetLimit(suite, *limit)) != kNoVerdict) {
    return verdict;
  }
  // An unchanged count would make the comparison after the reset worthless, because it would match
  // even if the membership had been lost.
  if (*usedAfter == usedBefore) return Fail(suite, "Reserved space did not deplete");
  return kNoVerdict;
}

}  // namespace

// Prepares the state, then saves the used count in a file, since no variable outlives the reset.
// The used value comes from the third read in BeforeResetSetUp, after the grouped file was closed.
int FSReserveTest_ConditionsBeforeReset(ITestSuite* po) {
  SuiteObject* suite = AsSuite(po);
  IFSReserve* reserve = nullptr;
  IFSFile* file = nullptr;
  uint64_t limit = 0;
  uint64_t used = 0;
  int verdict = BeforeResetSetUp(suite, &reserve, &file, &limit, &used);
  FSStat st = {};
  if (verdict == kNoVerdict) {
    int err = IFILESYSTEM2_Stat(suite->fs, kResetFile, &st);
    if (err != 0) verdict = Fail(suite, "Stat2: %d", err);
  }
  if (verdict == kNoVerdict) {
    RunnerPrintf(suite->runner, "Conditions before reset -");
    RunnerPrintf(suite->runner,
                 "A file named %s of size %llu bytes has been added to reservation group 0x%x",
                 kResetFile, static_cast<ull>(st.size), FILE_RESERVE_GID);
    RunnerPrintf(suite->runner,
                 "Group ID 0x%x has a reservation limit of %llu bytes of which %llu bytes are used",
                 FILE_RESERVE_GID, static_cast<ull>(limit), static_cast<ull>(used));
    // The conditions file is not added to the group, and it is written after the count was taken.
    // The same handle variable is used again, as the setup has already released the first file.
    int err = IFILESYSTEM2_Open(suite->fs, kConditionsFile, "rwc", &file);
    if (err != 0) {
      file = nullptr;
      verdict = Fail(suite, "Creat: %d", err);
    } else {
      char text[20] = {};
      FormatString(text, sizeof text, "%llu", static_cast<ull>(used));
      // Only the digits are stored, without a terminator: a count of 4096 becomes 4 bytes. The
      // reader has to supply the end of the text itself.
      uint32_t length = TextLength(text);
      uint32_t written = 0;
      err = IFSFILE_Write(file, text, length, &written);
      if (err != 0 || written != length) {
        verdict = Fail(suite, "Write: %d, written %d", err, static_cast<int>(written));
      }
      // The text must be on storage before the device is reset, or the second case would have
      // nothing to compare with.
      IFSFILE_Sync(file);
    }
  }
  // The limit, the membership and both files stay for the run after the reset.
  ReleaseFile(&file);
  ReleaseReserve(&reserve);
  return EndCase(suite, verdict);
}

// Checks the limit, then the membership, then the used count, each only if the steps before it
// passed. The cleanup runs in any case and removes the saved state, so the first case must be run
// again before this one can be repeated.
int FSReserveTest_ConditionsAfterReset(ITestSuite* po) {
  SuiteObject* suite = AsSuite(po);
  IFileSystem2* fs = suite->fs;
  IFSReserve* reserve = nullptr;
  IFSFile* file = nullptr;
  uint64_t limit = 0;
  uint64_t used = 0;
  int verdict = kNoVerdict;
  FSStat st = {};
  int err = IFILESYSTEM2_Stat(fs, kResetFile, &st);
  if (err != 0) {
    verdict = Fail(suite,
                   "File %s not present, Stat() returned errorcode : %d. \nPlease ensure that you "
                   "have executed FSReserveBeforeReset before running this test",
                   kResetFile, err);
  }
  if (verdict == kNoVerdict) verdict = QueryReserve(suite, fs, &reserve);
  if (verdict == kNoVerdict) {
    RunnerPrintf(suite->runner, "Getting current reservation values for group 0x%x",
                 FILE_RESERVE_GID);
    // The used count read here is kept for the comparison with the saved text further down; only
    // the limit is judged now.
    err = IFSRESERVE_GetReservation(reserve, "fs:/", &limit, &used, FILE_RESERVE_GID);
    if (err != 0) {
      verdict = ReservationFailure(suite, true, err, "GetReservation2: %d", err);
    } else if (limit != kResetLimit) {
      verdict = Fail(suite, "Expected reservation (%llu) != reserved (%llu)",
                     static_cast<ull>(kResetLimit), static_cast<ull>(limit));
    }
  }
  if (verdict == kNoVerdict) {
    RunnerPrintf(suite->runner, "Getting group for path %s", kResetFile);
    uint32_t gid = 0;
    err = IFSRESERVE_GetGroup(reserve, kResetFile, &gid);
    if (err != 0) {
      verdict = Fail(suite, "GetGroup: %d", err);
    } else if (gid != FILE_RESERVE_GID) {
      verdict = Fail(suite,
                     "File %s should have been in reservation group 0x%x, but it belongs to "
                     "reservation group 0x%x",
                     kResetFile, FILE_RESERVE_GID, gid);
    }
  }
  if (verdict == kNoVerdict) {
    err = IFILESYSTEM2_Open(fs, kConditionsFile, "rwc", &file);
    if (err != 0) {
      file = nullptr;
      verdict = Fail(suite, "Creat: %d", err);
    }
  }
  if (verdict == kNoVerdict) {
    // One byte more than is read, so the scan always ends inside the buffer.
    char text[21] = {};
    uint32_t count = 0;
    // At most 20 bytes are read into the zeroed buffer, so the digits are followed by a zero
    // although the file has none.
    err = IFSFILE_Read(file, text, 20, &count);
    if (err != 0) {
      verdict = Fail(suite, "Read: %d", err);
    } else {
      int status = 0;
      uint64_t expected = ScanU64(text, 10, nullptr, &status);
      RunnerPrintf(suite->runner, "expected value of used reserve space - %llu",
                   static_cast<ull>(expected));
      // The match must be exact. This case writes nothing to the group before the read, so a
      // difference means that the count did not come through the reset unchanged.
      if (expected != used) {
        verdict = Fail(suite, "Mismatch, expected value of used reserve space - %llu, got %llu",
                       static_cast<ull>(expected), static_cast<ull>(used));
      }
      RunnerPrintf(suite->runner, "Conditions after reset -");
      RunnerPrintf(suite->runner, "File named %s belongs to reservation group 0x%x", kResetFile,
                   FILE_RESERVE_GID);
      RunnerPrintf(suite->runner,
                   "Group ID 0x%x has a reservation limit of %llu bytes of which %llu bytes are "
                   "used",
                   FILE_RESERVE_GID, static_cast<ull>(limit), static_cast<ull>(used));
    }
  }
  // Sets the limit to 0, the value the first case also started from. The pointer is null if the
  // file was missing or the interface could not be obtained.
  if (reserve != nullptr) IFSRESERVE_SetReservation(reserve, "fs:/", 0, FILE_RESERVE_GID);
  // The conditions file may still be open here, so it is closed before both paths are unlinked.
  // The unlink results are ignored, as either file may be absent.
  ReleaseFile(&file);
  IFILESYSTEM2_Unlink(fs, kResetFile);
  IFILESYSTEM2_Unlink(fs, kConditionsFile);
  ReleaseReserve(&reserve);
  return EndCase(suite, verdict);
}

}  // namespace fsr
