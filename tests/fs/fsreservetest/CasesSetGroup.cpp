// SetGroup cases on the group's used count: files and directories joining the group, a file
// leaving it, and a grouped file truncated.
#include "Cases.h"
#include "ReserveBlocks.h"

namespace fsr {

namespace {

using ull = unsigned long long;

// The case's own part between QueryInterface and the ending.
int SetGroup1Body(SuiteObject* suite, LimitSteps* s, const char* path, IFSFile** file) {
  // Group 0 takes a path out of the reservation group. It is set on the test root first so that
  // the file opened next does not begin with a group handed down from its directory, as SetGroup10
  // shows new entries do.
  int err = IFSRESERVE_SetGroup(s->reserve, TEST_ROOT, 0);
  if (err != 0) return ReservationFailure(suite, true, err, "SetGroup0: %d", err);
  int verdict = OpenCreated(suite, path, kCreatedFile, file);
  if (verdict != kNoVerdict) return verdict;
  if ((verdict = ReadOriginalLimit(suite, s, false)) != kNoVerdict) return verdict;
  // The request is above both the old limit and the bytes already used, so at least 4096 bytes of
  // room remain for the write. With limit0 8192 and used0 10000 it comes to 14096.
  s->request = 4096 + Max64(s->limit0, s->used0);
  if ((verdict = ApplyLimit(suite, s)) != kNoVerdict ||
      (verdict = AddToGroup(suite, s->reserve, path)) != kNoVerdict ||
      (verdict = WriteOnce(suite, *file, "SetGroup1", path)) != kNoVerdict) {
    return verdict;
  }
  uint64_t limit = 0;
  uint64_t used = 0;
  if ((verdict = ReadBack(suite, s, 3, kUpdatedText, &limit, &used)) != kNoVerdict) return verdict;
  // Only a change from used1 is asked for, not an exact amount, because the count need not grow by
  // the number of bytes written.
  if (used == s->used1) return Fail(suite, "Reserved space did not deplete");
  return kNoVerdict;
}

// The directory joins the group while still empty and the file is made in it afterwards, so the
// file can get its group only from the directory. The order is the point of the case:
// SetGroup3Body makes the file first and expects the opposite result.
int SetGroup2Body(SuiteObject* suite, LimitSteps* s, const char* dir, const char* path,
                  IFSFile** file) {
  int verdict = ReadOriginalLimit(suite, s, true);
  if (verdict != kNoVerdict) return verdict;
  // Nothing is added on top here, since the loop below fills whatever room there is. Taking the
  // larger value keeps the request from falling below what is already used: limit0 8192 and used0
  // 3000 give 8192, hence 5192 bytes of room.
  s->request = Max64(s->limit0, s->used0);
  if ((verdict = ApplyLimit(suite, s)) != kNoVerdict ||
      (verdict = AddToGroup(suite, s->reserve, dir)) != kNoVerdict ||
      (verdict = OpenCreated(suite, path, kQuiet, file)) != kNoVerdict) {
    return verdict;
  }
  FSStatVFS before = {};
  int err = IFILESYSTEM2_StatVFS(suite->fs, "fs:/", &before);
  if (err != 0) return Fail(suite, "StatVFS1: %d", err);
  RunnerPrintf(suite->runner,
               "Before writing to reserve file, available blocks in unreserved FS - %u",
               before.availBlocks);
  // The room left in the reservation; a used count above the limit leaves none (rather than a
  // wrapped-around room that would fill the whole file system).
  uint64_t room = s->limit1 > s->used1 ? s->limit1 - s->used1 : 0;
  uint32_t total = 0;
  // The loop ends with the first write that takes total past the room, so it overshoots by at most
  // one text. At 9 bytes a write, a room of 4096 ends at 4104 after 456 writes, and a room of 0
  // still gets one write, which the depletion check needs.
  while (total <= room) {
    if ((verdict = WriteText(suite, *file, "SetGroup2", 9, &total)) != kNoVerdict) return verdict;
  }
  RunnerPrintf(suite->runner, "Wrote %d bytes to %s", static_cast<int>(total), path);
  uint64_t limit = 0;
  uint64_t used3 = 0;
  if ((verdict = ReadBack(suite, s, 3, kAfterWrittenText, &limit, &used3)) != kNoVerdict) {
    return verdict;
  }
  // The handle is given up before the free blocks are counted again and before the file is
  // deleted. The calling case releases the same variable once more at its end, which is why the
  // pointer's address is passed.
  ReleaseFile(file);
  FSStatVFS after = {};
  if ((err = IFILESYSTEM2_StatVFS(suite->fs, "fs:/", &after)) != 0) {
    return Fail(suite, "StatVFS2: %d", err);
  }
  // A change in the unreserved free blocks is logged as a warning and does not decide the verdict.
  // The verdict rests on the group's used count alone.
  if (after.availBlocks != before.availBlocks) {
    RunnerPrintf(suite->runner, "WARNING: Unreserved space also depleted on writing to the file");
    RunnerPrintf(suite->runner, "Original - %u blocks, now - %u blocks", before.availBlocks,
                 after.availBlocks);
  }
  if ((err = IFILESYSTEM2_Unlink(suite->fs, path)) != 0) return Fail(suite, "Unlink - %d", err);
  uint64_t used4 = 0;
  if ((verdict = ReadBack(suite, s, 4, kAfterDeletedText, &limit, &used4)) != kNoVerdict) {
    return verdict;
  }
  // Both checks wait until the file is deleted and the count read a fourth time, so a failure of
  // the first one still leaves the later figures taken. The count must differ from used1 after
  // writing and be exactly used1 again after deletion.
  if (used3 == s->used1) return Fail(suite, "Reserved space did not deplete on writing to file");
  if (used4 != s->used1)
    return Fail(suite, "Reserved space was not restored when file was deleted");
  return kNoVerdict;
}

// The file already exists when its directory joins the group, and joining is expected not to reach
// back to existing entries. Writing to it must therefore leave the count at used1, although the
// directory is in the group.
int SetGroup3Body(SuiteObject* suite, LimitSteps* s, const char* dir, const char* path,
                  IFSFile* file) {
  int verdict = ReadOriginalLimit(suite, s, true);
  if (verdict != kNoVerdict) return verdict;
  s->request = 4096 + Max64(s->limit0, s->used0);
  if ((verdict = ApplyLimit(suite, s)) != kNoVerdict ||
      (verdict = AddToGroup(suite, s->reserve, dir)) != kNoVerdict ||
      (verdict = WriteOnce(suite, file, "SetGroup3", path)) != kNoVerdict) {
    return verdict;
  }
  uint64_t limit = 0;
  uint64_t used = 0;
  if ((verdict = ReadBack(suite, s, 4, kUpdatedText, &limit, &used)) != kNoVerdict) return verdict;
  if (used != s->used1) return Fail(suite, "Reserved space depleted on writing to existing file");
  return kNoVerdict;
}

// Follows one file into the group, out of it, and through a write after it has left. A passing run
// could read used1 0, used3 4096, used4 0 and used5 0.
int SetGroup4Body(SuiteObject* suite, LimitSteps* s, const char* path, IFSFile* file) {
  int verdict = ReadOriginalLimit(suite, s, true);
  if (verdict != kNoVerdict) return verdict;
  s->request = 4096 + Max64(s->limit0, s->used0);
  if ((verdict = ApplyLimit(suite, s)) != kNoVerdict ||
      (verdict = AddToGroup(suite, s->reserve, path)) != kNoVerdict ||
      (verdict = WriteOnce(suite, file, "SetGroup1", path)) != kNoVerdict) {
    return verdict;
  }
  uint64_t limit = 0;
  uint64_t used3 = 0;
  if ((verdict = ReadBack(suite, s, 3, kUpdatedText, &limit, &used3)) != kNoVerdict) {
    return verdict;
  }
  // The file stays open and keeps its data while it leaves the group, so any drop in the count
  // comes from the change of group and not from a deletion.
  int err = IFSRESERVE_SetGroup(s->reserve, path, 0);
  if (err != 0) return Fail(suite, "SetGroup2: %d", err);
  RunnerPrintf(suite->runner, "Remove file %s from reservation", path);
  uint64_t used4 = 0;
  if ((verdict = ReadBack(suite, s, 4, kUpdatedText, &limit, &used4)) != kNoVerdict ||
      (verdict = WriteOnce(suite, file, "SetGroup1", path)) != kNoVerdict) {
    return verdict;
  }
  uint64_t used5 = 0;
  if ((verdict = ReadBack(suite, s, 5, kUpdatedText, &limit, &used5)) != kNoVerdict) {
    return verdict;
  }
  // The three checks compare neighbouring readings: the write must move the count, leaving must
  // lower it, and the last write must not move it. used4 is not required to equal used1, only to
  // be below used3.
  if (used3 == s->used1) return Fail(suite, "Reserved space did not deplete");
  if (used4 >= used3) return Fail(suite, "Removing the file did not recapture the space");
  if (used5 != used4) return Fail(suite, "Reserved space depleted by writing to file");
  return kNoVerdict;
}

// The quota the case sets is the one it found when it ends (read before it is changed).
struct QuotaBack {
  uint64_t quota = 0;
  // Stays false if GetQuota failed or was not reached. The ending then leaves the quota alone
  // instead of setting the default 0 held above.
  bool read = false;
};

int SetGroup5Body(SuiteObject* suite, LimitSteps* s, const char* path, IFSFile* file,
                  QuotaBack* quota) {
  FSStatVFS vfs = {};
  int err = IFILESYSTEM2_StatVFS(suite->fs, path, &vfs);
  if (err != 0) return Fail(suite, "StatVFS: %d", err);
  uint32_t bs = vfs.blockSize;
  int verdict = ReadOriginalLimit(suite, s, true);
  if (verdict != kNoVerdict) return verdict;
  uint64_t quotaUsed = 0;
  // A failed read does not end the case; it just leaves the flag false. The read has to come
  // before SetQuota, or the value kept for the ending would be the case's own.
  quota->read =
      IFSRESERVE_GetQuota(s->reserve, "fs:/", &quota->quota, &quotaUsed, FILE_RESERVE_GID) == 0;
  uint64_t quotaBytes = 0;
  if ((verdict = BytesLeavingFree(suite, bs, vfs.availBlocks, 100, &quotaBytes)) != kNoVerdict) {
    return verdict;
  }
  err = IFSRESERVE_SetQuota(s->reserve, "fs:/", quotaBytes, FILE_RESERVE_GID);
  if (err != 0) return Fail(suite, "SetQuota - %d", err);
  // Four blocks leave room for the writes below, which run slightly past two. With 4096-byte
  // blocks the request is 16384; with 512-byte blocks four would be 2048, so 4096 is used.
  s->request = Max64(4096, 4ull * bs);
  if ((verdict = ApplyLimit(suite, s)) != kNoVerdict ||
      (verdict = AddToGroup(suite, s->reserve, path)) != kNoVerdict) {
    return verdict;
  }
  uint32_t total = 0;
  // Stops at the first total of at least two blocks. With 4096-byte blocks that is 911 writes and
  // 8199 bytes, which reaches into a third block.
  while (total < 2 * bs) {
    if ((verdict = WriteText(suite, file, "SetGroup5", 9, &total)) != kNoVerdict) return verdict;
  }
  RunnerPrintf(suite->runner, "Wrote %d bytes to %s", static_cast<int>(total), path);
  uint64_t limit = 0;
  uint64_t used3 = 0;
  if ((verdict = ReadBack(suite, s, 3, kUpdatedText, &limit, &used3)) != kNoVerdict) {
    return verdict;
  }
  // One byte less than a block leaves the data within a single block, so whole blocks are given
  // up. In the 4096-byte example the file shrinks from 8199 bytes to 4095, and the used count has
  // to fall.
  if ((err = IFSFILE_Truncate(file, bs - 1u)) != 0) return Fail(suite, "Truncate: %d", err);
  RunnerPrintf(suite->runner, "Trucated file %s to %d", path, static_cast<int>(bs - 1u));
  uint64_t used4 = 0;
  if ((verdict = ReadBack(suite, s, 4, kUpdatedText, &limit, &used4)) != kNoVerdict) {
    return verdict;
  }
  if (used3 == s->used1) return Fail(suite, "Reserved space did not deplete");
  if (used4 >= used3) return Fail(suite, "Truncating file did not recapture space");
  return kNoVerdict;
}

}  // namespace

int FSReserveTest_SetGroup1(ITestSuite* po) {
  SuiteObject* suite = AsSuite(po);
  const char* path = TEST_ROOT "/SetGroup1";
  LimitSteps s;
  IFSFile* file = nullptr;
  int verdict = kNoVerdict;
  // Only kFreshFailed stops this case, while SetGroup3, SetGroup4 and SetGroup5 stop on anything
  // other than kFreshAbsent.
  if (MakeFresh(suite, suite->fs, path) == kFreshFailed) return EndCase(suite, TESTVERDICT_FAIL);
  if ((verdict = QueryReserve(suite, suite->fs, &s.reserve)) == kNoVerdict) {
    verdict = SetGroup1Body(suite, &s, path, &file);
  }
  // The ending runs whatever the body returned, and its order matters: the handle goes first, then
  // the file, and the limit last, when the file's space no longer counts against the group.
  ReleaseFile(&file);
  IFILESYSTEM2_Unlink(suite->fs, path);
  GiveBackLimit(&s);
  return EndCase(suite, verdict);
}

int FSReserveTest_SetGroup2(ITestSuite* po) {
  SuiteObject* suite = AsSuite(po);
  const char* dir = TEST_ROOT "/SetGroup2";
  const char* path = TEST_ROOT "/SetGroup2/1";
  LimitSteps s;
  IFSFile* file = nullptr;
  int verdict = kNoVerdict;
  FSStat st = {};
  if (IFILESYSTEM2_Stat(suite->fs, dir, &st) == 0) {
    bool isDir = st.mode == FS_MODE_DIR;
    int err = isDir ? IFILESYSTEM2_RmDir(suite->fs, dir) : IFILESYSTEM2_Unlink(suite->fs, dir);
    // Errors 257 and 265 are let through, leaving MkDir to decide whether the case can go on. 257
    // is the code SetGroup7 expects for a path that does not exist.
    if (err != 0 && err != 257 && err != 265) {
      verdict = isDir ? Fail(suite, "Directory Exists and can not be removed: %d", err)
                      : Fail(suite, "File Exists and can not be removed: %d", err);
    }
  }
  if (verdict == kNoVerdict) {
    int err = IFILESYSTEM2_MkDir(suite->fs, dir);
    if (err != 0) verdict = Fail(suite, "MkDir: %d", err);
  }
  if (verdict == kNoVerdict &&
      (verdict = QueryReserve(suite, suite->fs, &s.reserve)) == kNoVerdict) {
    verdict = SetGroup2Body(suite, &s, dir, path, &file);
  }
  ReleaseFile(&file);
  // The file goes before its directory, since a directory has to be empty to be removed. After a
  // full run the body has already deleted the file, so the result of this call is ignored.
  IFILESYSTEM2_Unlink(suite->fs, path);
  IFILESYSTEM2_RmDir(suite->fs, dir);
  GiveBackLimit(&s);
  return EndCase(suite, verdict);
}

int FSReserveTest_SetGroup3(ITestSuite* po) {
  SuiteObject* suite = AsSuite(po);
  const char* dir = TEST_ROOT "/SetGroup3";
  const char* path = TEST_ROOT "/SetGroup3/1";
  LimitSteps s;
  IFSFile* file = nullptr;
  int verdict = kNoVerdict;
  if (MakeFresh(suite, suite->fs, dir) != kFreshAbsent) return EndCase(suite, TESTVERDICT_FAIL);
  int err = IFILESYSTEM2_MkDir(suite->fs, dir);
  if (err != 0) {
    verdict = Fail(suite, "MkDir: %d", err);
  } else {
    RunnerPrintf(suite->runner, "Created path %s", dir);
    // The file has to be made here, before the body puts the directory into the group; made later
    // it would join along with it.
    verdict = OpenCreated(suite, path, kCreatedFile, &file);
  }
  if (verdict == kNoVerdict &&
      (verdict = QueryReserve(suite, suite->fs, &s.reserve)) == kNoVerdict) {
    verdict = SetGroup3Body(suite, &s, dir, path, file);
  }
  ReleaseFile(&file);
  IFILESYSTEM2_Unlink(suite->fs, path);
  IFILESYSTEM2_RmDir(suite->fs, dir);
  GiveBackLimit(&s);
  return EndCase(suite, verdict);
}

int FSReserveTest_SetGroup4(ITestSuite* po) {
  SuiteObject* suite = AsSuite(po);
  const char* path = TEST_ROOT "/SetGroup4";
  LimitSteps s;
  IFSFile* file = nullptr;
  int verdict = kNoVerdict;
  if (MakeFresh(suite, suite->fs, path) != kFreshAbsent) return EndCase(suite, TESTVERDICT_FAIL);
  if ((verdict = OpenCreated(suite, path, kCreatedFile, &file)) == kNoVerdict &&
      (verdict = QueryReserve(suite, suite->fs, &s.reserve)) == kNoVerdict) {
    verdict = SetGroup4Body(suite, &s, path, file);
  }
  ReleaseFile(&file);
  IFILESYSTEM2_Unlink(suite->fs, path);
  GiveBackLimit(&s);
  return EndCase(suite, verdict);
}

int FSReserveTest_SetGroup5(ITestSuite* po) {
  SuiteObject* suite = AsSuite(po);
  const char* path = TEST_ROOT "/SetGroup5";
  LimitSteps s;
  QuotaBack quota;
  IFSFile* file = nullptr;
  int verdict = kNoVerdict;
  if (MakeFresh(suite, suite->fs, path) != kFreshAbsent) return EndCase(suite, TESTVERDICT_FAIL);
  if ((verdict = OpenCreated(suite, path, kCreateAFile, &file)) == kNoVerdict &&
      (verdict = QueryReserve(suite, suite->fs, &s.reserve)) == kNoVerdict) {
    verdict = SetGroup5Body(suite, &s, path, file, &quota);
  }
  ReleaseFile(&file);
  IFILESYSTEM2_Unlink(suite->fs, path);
  // The quota is put back only if there is a reserve to call and a value that was really read.
  // This comes before GiveBackLimit because it still needs s.reserve.
  if (s.reserve != nullptr && quota.read) {
    IFSRESERVE_SetQuota(s.reserve, "fs:/", quota.quota, FILE_RESERVE_GID);
  }
  GiveBackLimit(&s);
  return EndCase(suite, verdict);
}

}  // namespace fsr
