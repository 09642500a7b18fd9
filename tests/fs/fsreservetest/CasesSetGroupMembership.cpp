// SetGroup cases on membership: refused groups and absent paths, a grouped file renamed or
// deleted, a grouped directory tree, and a file moved from one group to another.
#include "Cases.h"
#include "ReserveBlocks.h"

namespace fsr {

namespace {

using ull = unsigned long long;

// A group next to FILE_RESERVE_GID that the module holds no privilege for.
constexpr uint32_t kUnprivilegedGid = 0x0108EFA5u;

// The output is written only on success, so a caller must return on a verdict before it uses the
// size. The path has to exist, which is why the cases on a file open it first.
int BlockSizeOf(SuiteObject* suite, const char* path, uint32_t* bs) {
  FSStatVFS vfs = {};
  int err = IFILESYSTEM2_StatVFS(suite->fs, path, &vfs);
  if (err != 0) return Fail(suite, "StatVFS: %d", err);
  *bs = vfs.blockSize;
  return kNoVerdict;
}

// Reads the group back from the file system instead of relying on SetGroup's result. SetGroup10
// also uses it on entries that were never given a group themselves, which is how it proves that
// they inherit one.
int ExpectInGroup(SuiteObject* suite, IFSReserve* reserve, const char* path) {
  uint32_t gid = 0;
  int err = IFSRESERVE_GetGroup(reserve, path, &gid);
  if (err != 0) return Fail(suite, "GetGroup: %d", err);
  if (gid != FILE_RESERVE_GID) {
    return Fail(suite, "Get GID %d does not match with Set GID %d", static_cast<int>(gid),
                static_cast<int>(FILE_RESERVE_GID));
  }
  return kNoVerdict;
}

// Checks that a group belongs to the file and not to its name. The file is filled under f1,
// renamed, and then written again under f2: the rename must leave the count as it is, and the
// later writes must still be charged to the group.
int SetGroup8Body(SuiteObject* suite, LimitSteps* s, const char* f1, const char* f2,
                  IFSFile** file) {
  uint32_t bs = 0;
  int verdict = BlockSizeOf(suite, f1, &bs);
  if (verdict != kNoVerdict) return verdict;
  if ((verdict = QueryReserve(suite, suite->fs, &s->reserve)) != kNoVerdict ||
      (verdict = ReadOriginalLimit(suite, s, true)) != kNoVerdict) {
    return verdict;
  }
  // Eight blocks cover the later target of just over five. With 4096-byte blocks this is 32768;
  // with 256-byte blocks eight would be 2048, so the floor of 4096 applies.
  s->request = Max64(4096, 8ull * bs);
  if ((verdict = ApplyLimit(suite, s)) != kNoVerdict ||
      (verdict = AddToGroup(suite, s->reserve, f1)) != kNoVerdict) {
    return verdict;
  }
  uint32_t total = 0;
  // The comparison includes equality so that the data always passes the first block. With
  // 4096-byte blocks the loop ends at 4104 bytes after 456 writes.
  while (total <= bs) {
    if ((verdict = WriteText(suite, *file, "SetGroup8", 9, &total)) != kNoVerdict) return verdict;
  }
  RunnerPrintf(suite->runner, "Wrote %d bytes to %s", static_cast<int>(total), f1);
  uint64_t limit = 0;
  uint64_t used3 = 0;
  if ((verdict = ReadBack(suite, s, 3, kUpdatedText, &limit, &used3)) != kNoVerdict) {
    return verdict;
  }
  RunnerPrintf(suite->runner, "Used2: 0x%x", static_cast<uint32_t>(used3));
  if (used3 == s->used1) {
    return Fail(suite, "Reserved space did not deplete on writing to the old file");
  }
  // The file is closed for the rename, and the same variable later receives the handle opened
  // under the new name. Whichever of the two is current, the calling case releases it at the end.
  ReleaseFile(file);
  int err = IFILESYSTEM2_Rename(suite->fs, f1, f2);
  if (err != 0) return Fail(suite, "Rename: %d", err);
  RunnerPrintf(suite->runner, "Renamed %s to %s", f1, f2);
  uint64_t used4 = 0;
  if ((verdict = ReadBack(suite, s, 4, kUpdatedText, &limit, &used4)) != kNoVerdict) {
    return verdict;
  }
  // Exact equality is required: a lower count would mean that the rename dropped the charge, a
  // higher one that it was charged twice.
  if (used4 != used3) return Fail(suite, "Reserved space freed after renaming the file");
  uint32_t gid = 0;
  if ((err = IFSRESERVE_GetGroup(s->reserve, f2, &gid)) != 0) {
    return Fail(suite, "GetGroup: %d", err);
  }
  RunnerPrintf(suite->runner, "Group for %s: %d", f2, static_cast<int>(gid));
  if (gid != FILE_RESERVE_GID) {
    return Fail(suite, "Get GID %d does not match with Set GID %d", static_cast<int>(gid),
                static_cast<int>(FILE_RESERVE_GID));
  }
  // On failure the pointer is cleared, so that the calling case's ReleaseFile is not handed
  // whatever Open may have left in it.
  if ((err = IFILESYSTEM2_Open(suite->fs, f2, "rw", file)) != 0) {
    *file = nullptr;
    return Fail(suite, "Open: %d", err);
  }
  // total is carried over from the writes under the old name, so this loop adds only the
  // difference. With 4096-byte blocks it goes from 4104 to 20484, about four more blocks, which is
  // enough to move a count kept in whole blocks.
  while (total <= 5 * bs) {
    if ((verdict = WriteText(suite, *file, "SetGroup8", 9, &total)) != kNoVerdict) return verdict;
  }
  RunnerPrintf(suite->runner, "Wrote %d bytes to %s", static_cast<int>(total), f2);
  uint64_t used5 = 0;
  if ((verdict = ReadBack(suite, s, 5, kUpdatedText, &limit, &used5)) != kNoVerdict) {
    return verdict;
  }
  if (used5 == used4)
    return Fail(suite, "Reserved space did not deplete on writing to the new file");
  return kNoVerdict;
}

// Fills the reservation almost to its limit through one file and then deletes that file, so that
// the space given back is large enough to show clearly in the used count.
int SetGroup9Body(SuiteObject* suite, LimitSteps* s, const char* path, IFSFile** file) {
  uint32_t bs = 0;
  int verdict = BlockSizeOf(suite, path, &bs);
  if (verdict != kNoVerdict) return verdict;
  if ((verdict = QueryReserve(suite, suite->fs, &s->reserve)) != kNoVerdict ||
      (verdict = ReadOriginalLimit(suite, s, true)) != kNoVerdict) {
    return verdict;
  }
  s->request = Max64(4096, 8ull * bs);
  if ((verdict = ApplyLimit(suite, s)) != kNoVerdict ||
      (verdict = AddToGroup(suite, s->reserve, path)) != kNoVerdict) {
    return verdict;
  }
  uint32_t total = 0;
  // The 9 bytes of the next text are added before comparing, so the total stays below the limit.
  // For a request of 32768 the loop stops at 32760, because another write would reach 32769.
  while (total + 9u < s->request) {
    if ((verdict = WriteText(suite, *file, "SetGroup9", 9, &total)) != kNoVerdict) return verdict;
  }
  RunnerPrintf(suite->runner, "Wrote %d bytes to %s", static_cast<int>(total), path);
  uint64_t limit = 0;
  uint64_t used3 = 0;
  if ((verdict = ReadBack(suite, s, 3, kUpdatedText, &limit, &used3)) != kNoVerdict) {
    return verdict;
  }
  if (used3 == s->used1)
    return Fail(suite, "Reserved space did not deplete on writing to the file");
  ReleaseFile(file);
  int err = IFILESYSTEM2_Unlink(suite->fs, path);
  if (err != 0) return Fail(suite, "Unlink: %d", err);
  RunnerPrintf(suite->runner, "Removed %s", path);
  uint64_t used4 = 0;
  if ((verdict = ReadBack(suite, s, 4, kUpdatedText, &limit, &used4)) != kNoVerdict) {
    return verdict;
  }
  // Any drop counts as space given back; the count is not required to return to used1.
  if (used4 >= used3) return Fail(suite, "Reserved space not freed after deleting the file");
  return kNoVerdict;
}

// Writes "12345678" while the total is below limit; "Write: %d, written %d" on a failure.
int WriteEights(SuiteObject* suite, IFSFile* file, uint32_t limit, uint32_t* total) {
  *total = 0;
  // The total starts from zero on each call, so limit is the amount this call adds and not the
  // file's size. It can pass the limit by up to 7 bytes when the limit is not a multiple of 8: a
  // limit of 20 gives 24.
  while (*total < limit) {
    int verdict = WriteText(suite, file, "12345678", 8, total);
    if (verdict != kNoVerdict) return verdict;
  }
  return kNoVerdict;
}

// The threshold is both the number of lost blocks that brings the warning and the choice of text,
// where anything other than 10 gives the 4.5-block wording. With threshold 10, going from 1000 to
// 990 blocks warns, while going from 1000 to 998 only reports. Nothing is returned, so a loss of
// unreserved space cannot fail the case.
void WarnOrReport(SuiteObject* suite, uint32_t before, uint32_t after, uint32_t threshold) {
  if (before - after >= threshold) {
    RunnerPrintf(suite->runner, "WARNING: Unreserved space also depleted on writing to the file");
    RunnerPrintf(suite->runner, "Original - %u blocks, now - %u blocks", before, after);
  } else if (threshold == 10) {
    RunnerPrintf(suite->runner,
                 "After writing 10 blocks to file in reserved space, the available space in "
                 "unreserved portion - %u blocks",
                 after);
  } else {
    RunnerPrintf(suite->runner,
                 "After writing 4.5 blocks to file in reserved space, the available space in "
                 "unreserved portion - %u blocks",
                 after);
  }
}

// The size is logged and not checked, and updated changes only the wording. A verdict comes back
// only when Stat itself fails.
int StatSize(SuiteObject* suite, const char* path, bool updated) {
  FSStat st = {};
  int err = IFILESYSTEM2_Stat(suite->fs, path, &st);
  if (err != 0) return Fail(suite, "Stat - %d", err);
  if (updated) {
    RunnerPrintf(suite->runner, "Updated file size is %u bytes", static_cast<uint32_t>(st.size));
  } else {
    RunnerPrintf(suite->runner, "File size is %u bytes", static_cast<uint32_t>(st.size));
  }
  return kNoVerdict;
}

// Puts an empty directory into the group and then builds a tree under it, checking that each new
// entry takes the group over without a SetGroup of its own. One file in the tree is filled in two
// steps to watch the count grow, and the tree is then removed to see the count return to its
// start.
int SetGroup10Body(SuiteObject* suite, LimitSteps* s, IFSFile** file) {
  const char* r0 = TEST_ROOT "/SetGroup10";
  const char* d1 = TEST_ROOT "/SetGroup10/Dir1";
  const char* d2 = TEST_ROOT "/SetGroup10/Dir1/DirDepth";
  const char* ft = TEST_ROOT "/SetGroup10/File.txt";
  int verdict = QueryReserve(suite, suite->fs, &s->reserve);
  if (verdict != kNoVerdict || (verdict = ReadOriginalLimit(suite, s, true)) != kNoVerdict) {
    return verdict;
  }
  uint32_t bs = 0;
  if ((verdict = BlockSizeOf(suite, "fs:/", &bs)) != kNoVerdict) return verdict;
  // Thirty blocks hold both writes, 10 blocks and then 4.5, with about half of the reservation
  // left over. With 4096-byte blocks that is 122880 bytes reserved for 59392 written.
  s->request = 30ull * bs;
  if ((verdict = ApplyLimit(suite, s)) != kNoVerdict) return verdict;
  int err = IFILESYSTEM2_MkDir(suite->fs, r0);
  if (err != 0) return Fail(suite, "MkDir: %d", err);
  RunnerPrintf(suite->runner, "Created folder %s", r0);
  // The group must be set before anything is made inside the directory, because the checks below
  // rely on new entries taking it over at creation.
  if ((err = IFSRESERVE_SetGroup(s->reserve, r0, FILE_RESERVE_GID)) != 0) {
    return Fail(suite, "SetGroup: %d", err);
  }
  RunnerPrintf(suite->runner, "Added folder %s to reservation group", r0);
  if ((verdict = ExpectInGroup(suite, s->reserve, r0)) != kNoVerdict) return verdict;
  if ((err = IFILESYSTEM2_MkDir(suite->fs, d1)) != 0) return Fail(suite, "MkDir: %d", err);
  RunnerPrintf(suite->runner, "Created folder %s", d1);
  if ((verdict = ExpectInGroup(suite, s->reserve, d1)) != kNoVerdict) return verdict;
  RunnerPrintf(suite->runner, "Folder %s automatically added to the group", d1);
  // The file is made directly under the grouped directory, beside Dir1, so inheritance is checked
  // for a file as well as for a directory.
  if ((err = IFILESYSTEM2_Open(suite->fs, ft, "rwca", file)) != 0) {
    *file = nullptr;
    return Fail(suite, "Creat: %d", err);
  }
  RunnerPrintf(suite->runner, "Created file %s", ft);
  if ((verdict = ExpectInGroup(suite, s->reserve, ft)) != kNoVerdict) return verdict;
  RunnerPrintf(suite->runner, "File %s automatically added to the group", ft);
  FSStatVFS a = {};
  if ((err = IFILESYSTEM2_StatVFS(suite->fs, TEST_ROOT, &a)) != 0) {
    return Fail(suite, "StatVFS: %d", err);
  }
  RunnerPrintf(suite->runner,
               "Before writing to file created in reserved portion,  available blocks in "
               "unreserved portion are %u",
               a.availBlocks);
  // The size is taken again from the test root, so the writes and the expected growth below use
  // the same figure as the free block counts they are compared with.
  bs = a.blockSize;
  uint32_t total = 0;
  // With 4096-byte blocks this is 40960 bytes, exactly 5120 writes.
  if ((verdict = WriteEights(suite, *file, 10 * bs, &total)) != kNoVerdict) return verdict;
  RunnerPrintf(suite->runner, "Wrote %d bytes to %s", static_cast<int>(total), ft);
  if ((verdict = StatSize(suite, ft, false)) != kNoVerdict) return verdict;
  uint64_t limit = 0;
  uint64_t used3 = 0;
  if ((verdict = ReadBack(suite, s, 3, kUpdatedText, &limit, &used3)) != kNoVerdict) {
    return verdict;
  }
  if (used3 == s->used1)
    return Fail(suite, "Reserved space did not deplete on writing to the file");
  FSStatVFS b = {};
  if ((err = IFILESYSTEM2_StatVFS(suite->fs, TEST_ROOT, &b)) != 0) {
    return Fail(suite, "StatVFS: %d", err);
  }
  WarnOrReport(suite, a.availBlocks, b.availBlocks, 10);
  // Multiplying before dividing keeps the half block in integer arithmetic: 9 * 4096 / 2 is 18432
  // bytes, or 2304 writes. total restarts, so the log line below gives the bytes of this step
  // alone.
  if ((verdict = WriteEights(suite, *file, 9 * bs / 2, &total)) != kNoVerdict) return verdict;
  ReleaseFile(file);
  RunnerPrintf(suite->runner, "Wrote %d bytes to %s", static_cast<int>(total), ft);
  if ((verdict = StatSize(suite, ft, true)) != kNoVerdict) return verdict;
  uint64_t used3b = 0;
  if ((verdict = ReadBack(suite, s, 3, kAfterMoreText, &limit, &used3b)) != kNoVerdict) {
    return verdict;
  }
  // The second step wrote four and a half blocks, and four whole ones are demanded, which leaves
  // the half block out of the requirement. If used3 is 40960 with 4096-byte blocks, used3b must be
  // at least 57344.
  if (used3 + 4ull * bs > used3b) {
    RunnerPrintf(suite->runner,
                 "Reserved space did not deplete on writing to the file as expected");
    return Fail(suite, "Used - %llu bytes, expected to increase to atleast %llu bytes.",
                static_cast<ull>(used3b), static_cast<ull>(used3 + 4ull * bs));
  }
  if ((err = IFILESYSTEM2_StatVFS(suite->fs, TEST_ROOT, &b)) != 0) {
    return Fail(suite, "StatVFS: %d", err);
  }
  // The comparison is still with the count taken before the first write, so the difference covers
  // both writing steps.
  WarnOrReport(suite, a.availBlocks, b.availBlocks, 4);
  // This goes one level deeper, into a directory that itself only inherited the group, so it shows
  // that the group is passed on again.
  if ((err = IFILESYSTEM2_MkDir(suite->fs, d2)) != 0)
    return Fail(suite, "MkDir: %d for %s", err, d2);
  if ((verdict = ExpectInGroup(suite, s->reserve, d2)) != kNoVerdict) return verdict;
  // The file and the directories are deleted from the inside out, since RmDir needs an empty
  // directory. The top directory is left for the calling case to remove.
  if ((err = IFILESYSTEM2_Unlink(suite->fs, ft)) != 0)
    return Fail(suite, "Unlink: %d for %s", err, ft);
  if ((err = IFILESYSTEM2_RmDir(suite->fs, d2)) != 0)
    return Fail(suite, "RmDir: %d for %s", err, d2);
  if ((err = IFILESYSTEM2_RmDir(suite->fs, d1)) != 0)
    return Fail(suite, "RmDir: %d for %s", err, d1);
  uint64_t used5 = 0;
  if ((err = IFSRESERVE_GetReservation(s->reserve, "fs:/", &limit, &used5, FILE_RESERVE_GID)) !=
      0) {
    return Fail(suite, "GetReservation3: %d", err);
  }
  RunnerPrintf(suite->runner,
               "After directory and file were DELETED, updated reservation limit for Pelk File "
               "Reserve - %llu bytes, used - %llu bytes",
               static_cast<ull>(limit), static_cast<ull>(used5));
  // The top directory still exists and is still in the group at this point, so the comparison also
  // expects an empty grouped directory to add nothing to the used count.
  if (used5 != s->used1) {
    return Fail(suite, "Reserved space not restored after file and directory removed");
  }
  return kNoVerdict;
}

using ull2 = unsigned long long;

// Reads a group's limit and used count; the failure text names the read.
int ReadGroup(SuiteObject* suite, IFSReserve* reserve, uint32_t gid, int which, uint64_t* limit,
              uint64_t* used) {
  // which selects only the failure text, not what is read. The texts for 1 and 4 name group 1
  // whatever gid is passed, so those two values belong to reads of FILE_RESERVE_GID. The first
  // read alone goes through ReservationFailure; later errors are plain failures.
  int err = IFSRESERVE_GetReservation(reserve, "fs:/", limit, used, gid);
  if (err == 0) return kNoVerdict;
  switch (which) {
    case 1:
      return ReservationFailure(suite, true, err, "GetReservation1 for group 1: %d", err);
    case 2:
      return Fail(suite,
                  gid == FILE_RESERVE_GID ? "GetReservation2 for group 1: %d"
                                          : "GetReservation2 for group 2: %d",
                  err);
    case 3:
      return Fail(suite,
                  gid == FILE_RESERVE_GID ? "GetReservation3 for group 1: %d"
                                          : "GetReservation3 for group 2 : %d",
                  err);
    default:
      return Fail(suite, "GetReservation4 for group 1 : %d", err);
  }
}

// Holds what the ending needs to undo the case: the reserve and the limit that each of the two
// groups had at the start. A flag tells a limit that was read as 0 from one that was never read,
// and only a limit that was read is set back.
struct MoveState {
  IFSReserve* reserve = nullptr;
  uint64_t limit1 = 0;
  uint64_t limit2 = 0;
  bool read1 = false;
  bool read2 = false;
};

// Moves one file with data from the first group to the second and follows both used counts. For
// example, with both at 0 at the start, the write could raise group 1 to 4096, and the move must
// then bring group 1 back to 0 and raise group 2.
int SetGroupMultiple1Body(SuiteObject* suite, MoveState* m, const char* path, IFSFile* file) {
  const uint32_t g1 = FILE_RESERVE_GID;
  const uint32_t g2 = SECOND_RESERVE_GID;
  uint64_t limit = 0;
  uint64_t used1a = 0;
  int verdict = ReadGroup(suite, m->reserve, g1, 1, &m->limit1, &used1a);
  if (verdict != kNoVerdict) return verdict;
  // Set as soon as the old limit is known and before SetReservation changes it, so a failure
  // anywhere below still gets the limit put back.
  m->read1 = true;
  RunnerPrintf(suite->runner, "initial reservation stats for group 1 - reserved %llu used %llu",
               static_cast<ull2>(m->limit1), static_cast<ull2>(used1a));
  int err = IFSRESERVE_SetReservation(m->reserve, "fs:/", 4096, g1);
  if (err != 0) return Fail(suite, "SetReservation for group 1: %d", err);
  uint64_t used1b = 0;
  // The count is read again after the limit is set, and this second value is the baseline for both
  // later checks on group 1.
  if ((verdict = ReadGroup(suite, m->reserve, g1, 2, &limit, &used1b)) != kNoVerdict) {
    return verdict;
  }
  // The limit must be exactly what was asked for; a value rounded up or down fails the case.
  if (limit != 4096) {
    return Fail(suite, "Requested reservation for group 1 (%llu) != reserved (%llu)", 4096ull,
                static_cast<ull2>(limit));
  }
  uint64_t used2a = 0;
  if ((verdict = ReadGroup(suite, m->reserve, g2, 2, &m->limit2, &used2a)) != kNoVerdict) {
    return verdict;
  }
  // As for group 1, the old limit is marked as read before the group's reservation is changed.
  m->read2 = true;
  RunnerPrintf(suite->runner, "initial reservation stats for group 2 - reserved %llu used %llu",
               static_cast<ull2>(m->limit2), static_cast<ull2>(used2a));
  if ((err = IFSRESERVE_SetReservation(m->reserve, "fs:/", 4096, g2)) != 0) {
    return Fail(suite, "SetReservation for group 2: %d", err);
  }
  uint64_t used2b = 0;
  if ((verdict = ReadGroup(suite, m->reserve, g2, 2, &limit, &used2b)) != kNoVerdict) {
    return verdict;
  }
  if (limit != 4096) {
    return Fail(suite, "Requested reservation for group 2 (%llu) != reserved (%llu)", 4096ull,
                static_cast<ull2>(limit));
  }
  if ((err = IFSRESERVE_SetGroup(m->reserve, path, g1)) != 0) {
    return Fail(suite, "SetGroup: %d", err);
  }
  uint32_t total = 0;
  // Ten writes of 10 bytes make 100 bytes, far below the 4096 reserved in either group.
  for (int i = 0; i < 10; ++i) {
    if ((verdict = WriteText(suite, file, "SetMGroup1", 10, &total)) != kNoVerdict) return verdict;
  }
  // The file stays open through the move, so the data is synced here instead of by closing, before
  // the used count is read.
  IFSFILE_Sync(file);
  uint64_t used1c = 0;
  if ((verdict = ReadGroup(suite, m->reserve, g1, 3, &limit, &used1c)) != kNoVerdict) {
    return verdict;
  }
  if (used1c <= used1b) return Fail(suite, "Reserved space did not deplete for group 1");
  RunnerPrintf(suite->runner, "Used reservation space increased for group 1 to %llu bytes",
               static_cast<ull2>(used1c));
  // The file goes straight from one group to the other without passing through group 0, so a
  // single call has to release the charge in one and make it in the other.
  if ((err = IFSRESERVE_SetGroup(m->reserve, path, g2)) != 0) {
    return Fail(suite, "SetGroup from group 1 to group 2 : %d", err);
  }
  uint32_t gid = 0;
  if ((err = IFSRESERVE_GetGroup(m->reserve, path, &gid)) != 0) {
    return Fail(suite, "GetGroup : %d", err);
  }
  if (gid != g2) {
    return Fail(suite, "%s was not moved from group 1 to group 2, expected 0x%x, got 0x%x", path,
                g2, gid);
  }
  uint64_t used2c = 0;
  uint64_t used1d = 0;
  // Both counts are read before either is judged. limit only receives the values here and is not
  // compared again.
  if ((verdict = ReadGroup(suite, m->reserve, g2, 3, &limit, &used2c)) != kNoVerdict ||
      (verdict = ReadGroup(suite, m->reserve, g1, 4, &limit, &used1d)) != kNoVerdict) {
    return verdict;
  }
  if (used2c <= used2b) {
    return Fail(suite,
                "Used reserved space did not increase for group 2 after file was moved into the "
                "group\nUsed space before file was moved - %llu\nUsed space after file was moved "
                "- %llu",
                static_cast<ull2>(used2b), static_cast<ull2>(used2c));
  }
  RunnerPrintf(suite->runner,
               "Used reserve space for group 2 increased to %llu bytes after file was moved into "
               "the group",
               static_cast<ull2>(used2c));
  // Group 1 must return exactly to its baseline, while group 2 only has to rise. A file charged to
  // both groups at once would pass the check on group 2 and fail here.
  if (used1d != used1b) {
    return Fail(suite,
                "Reserved space was not restored for group 1 after file was moved out from the "
                "groupexpected %llu, got %llu",
                static_cast<ull2>(used1b), static_cast<ull2>(used1d));
  }
  return kNoVerdict;
}

}  // namespace

// Expects SetGroup to refuse a group the module has no privilege for. Error 21 is the pass and
// leaves the verdict untouched; error 20 goes to ReservationFailure, and success or any other code
// fails the case.
int FSReserveTest_SetGroup6(ITestSuite* po) {
  SuiteObject* suite = AsSuite(po);
  const char* path = TEST_ROOT "/SetGroup6";
  IFSReserve* reserve = nullptr;
  IFSFile* file = nullptr;
  int verdict = kNoVerdict;
  if (MakeFresh(suite, suite->fs, path) != kFreshAbsent) return EndCase(suite, TESTVERDICT_FAIL);
  if ((verdict = OpenCreated(suite, path, kCreatedFile, &file)) == kNoVerdict &&
      (verdict = QueryReserve(suite, suite->fs, &reserve)) == kNoVerdict) {
    int err = IFSRESERVE_SetGroup(reserve, path, kUnprivilegedGid);
    if (err == 20) {
      verdict = ReservationFailure(suite, true, err, "SetGroup: %d", err);
    } else if (err == 0) {
      verdict = Fail(suite, "SetGroup: succeeded for unprivileged group");
      // The file did join the group, so it is taken out again before the ending deletes it. The
      // failure is recorded first, and the result of this call does not change it.
      IFSRESERVE_SetGroup(reserve, path, 0);
    } else if (err != 21) {
      verdict = Fail(suite, "SetGroup: Incorrect error %d", err);
      IFSRESERVE_SetGroup(reserve, path, 0);
    }
  }
  ReleaseFile(&file);
  IFILESYSTEM2_Unlink(suite->fs, path);
  ReleaseReserve(&reserve);
  return EndCase(suite, verdict);
}

// Expects error 257 when the path does not exist. MakeFresh must therefore report kFreshAbsent,
// and nothing creates the path afterwards, so the ending has no file to release or delete.
int FSReserveTest_SetGroup7(ITestSuite* po) {
  SuiteObject* suite = AsSuite(po);
  const char* path = TEST_ROOT "/SetGroup7";
  IFSReserve* reserve = nullptr;
  int verdict = kNoVerdict;
  if (MakeFresh(suite, suite->fs, path) != kFreshAbsent) return EndCase(suite, TESTVERDICT_FAIL);
  if ((verdict = QueryReserve(suite, suite->fs, &reserve)) == kNoVerdict) {
    int err = IFSRESERVE_SetGroup(reserve, path, FILE_RESERVE_GID);
    if (err == 20) {
      verdict = ReservationFailure(suite, true, err, "SetGroup: %d", err);
    } else if (err == 0) {
      verdict = Fail(suite, "SetGroup: succeeded for non existing file");
    } else if (err != 257) {
      verdict = Fail(suite, "SetGroup: unexpected error %d (expected %d)", err, 257);
    }
  }
  // No limit was changed, so giving back the reserve is enough here and GiveBackLimit is not
  // needed.
  ReleaseReserve(&reserve);
  return EndCase(suite, verdict);
}

int FSReserveTest_SetGroup8(ITestSuite* po) {
  SuiteObject* suite = AsSuite(po);
  const char* f1 = TEST_ROOT "/SetGroup8.1";
  const char* f2 = TEST_ROOT "/SetGroup8.2";
  LimitSteps s;
  IFSFile* file = nullptr;
  int verdict = kNoVerdict;
  if (MakeFresh(suite, suite->fs, f1) != kFreshAbsent) return EndCase(suite, TESTVERDICT_FAIL);
  if ((verdict = OpenCreated(suite, f1, kCreatedFile, &file)) == kNoVerdict) {
    // The reserve is obtained inside the body, after the block size is read. If that read fails,
    // GiveBackLimit below receives s with a null reserve.
    verdict = SetGroup8Body(suite, &s, f1, f2, &file);
  }
  ReleaseFile(&file);
  // The body may have stopped before or after the rename, so the file can be under either name.
  // Both are deleted and the results ignored, as at least one of them will be absent.
  IFILESYSTEM2_Unlink(suite->fs, f1);
  IFILESYSTEM2_Unlink(suite->fs, f2);
  GiveBackLimit(&s);
  return EndCase(suite, verdict);
}

int FSReserveTest_SetGroup9(ITestSuite* po) {
  SuiteObject* suite = AsSuite(po);
  const char* path = TEST_ROOT "/SetGroup9";
  LimitSteps s;
  IFSFile* file = nullptr;
  int verdict = kNoVerdict;
  if (MakeFresh(suite, suite->fs, path) != kFreshAbsent) return EndCase(suite, TESTVERDICT_FAIL);
  if ((verdict = OpenCreated(suite, path, kCreatedFile, &file)) == kNoVerdict) {
    // The body gets the address of the handle because it closes the file itself before deleting
    // it; the release and the delete below serve the runs that stop earlier.
    verdict = SetGroup9Body(suite, &s, path, &file);
  }
  ReleaseFile(&file);
  IFILESYSTEM2_Unlink(suite->fs, path);
  GiveBackLimit(&s);
  return EndCase(suite, verdict);
}

int FSReserveTest_SetGroup10(ITestSuite* po) {
  SuiteObject* suite = AsSuite(po);
  const char* r0 = TEST_ROOT "/SetGroup10";
  const char* d1 = TEST_ROOT "/SetGroup10/Dir1";
  const char* d2 = TEST_ROOT "/SetGroup10/Dir1/DirDepth";
  const char* ft = TEST_ROOT "/SetGroup10/File.txt";
  LimitSteps s;
  IFSFile* file = nullptr;
  // Remains of an earlier run are cleared with the contents before the directory that holds them.
  // The results are ignored, because on a first run there is nothing to delete.
  IFILESYSTEM2_Unlink(suite->fs, ft);
  IFILESYSTEM2_RmDir(suite->fs, d1);
  IFILESYSTEM2_RmDir(suite->fs, r0);
  int verdict = SetGroup10Body(suite, &s, &file);
  ReleaseFile(&file);
  IFILESYSTEM2_Unlink(suite->fs, ft);
  // A failure between making the deepest directory and removing it leaves it behind otherwise.
  IFILESYSTEM2_RmDir(suite->fs, d2);
  IFILESYSTEM2_RmDir(suite->fs, d1);
  IFILESYSTEM2_RmDir(suite->fs, r0);
  // The limit is given back after the whole tree is gone, so its files no longer count against the
  // group when the old value is set.
  GiveBackLimit(&s);
  return EndCase(suite, verdict);
}

int FSReserveTest_SetGroupMultiple1(ITestSuite* po) {
  SuiteObject* suite = AsSuite(po);
  const char* path = TEST_ROOT "/SetGroupMultiple1";
  MoveState m;
  IFSFile* file = nullptr;
  int verdict = kNoVerdict;
  if (MakeFresh(suite, suite->fs, path) != kFreshAbsent) return EndCase(suite, TESTVERDICT_FAIL);
  if ((verdict = OpenCreated(suite, path, kQuiet, &file)) == kNoVerdict &&
      (verdict = QueryReserve(suite, suite->fs, &m.reserve)) == kNoVerdict) {
    verdict = SetGroupMultiple1Body(suite, &m, path, file);
  }
  ReleaseFile(&file);
  IFILESYSTEM2_Unlink(suite->fs, path);
  // The file is deleted before the limits go back, so neither group is still charged for it. Each
  // group is handled on its own: if the case stopped between the two reads, only group 1 is set
  // back.
  if (m.reserve != nullptr) {
    if (m.read1) IFSRESERVE_SetReservation(m.reserve, "fs:/", m.limit1, FILE_RESERVE_GID);
    if (m.read2) IFSRESERVE_SetReservation(m.reserve, "fs:/", m.limit2, SECOND_RESERVE_GID);
  }
  // This comes last because both SetReservation calls above go through the same reserve.
  ReleaseReserve(&m.reserve);
  return EndCase(suite, verdict);
}

}  // namespace fsr
