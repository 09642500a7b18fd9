// Spillover cases: a grouped file that outgrows the group's reservation goes on in the unreserved
// portion, and deleting it gives both portions back.
#include "Cases.h"
#include "ReserveBlocks.h"

namespace fsr {

namespace {

using ull = unsigned long long;

// Two shapes share each body: with dir null the file is made first and joins the group itself,
// with dir set the directory joins and the file is opened inside it afterwards. Spill0Body creates
// dir2 whenever dir is set, so a limit-0 case with a directory must name both; Spill4096Body
// ignores dir2.
struct Spill {
  const char* dir;   // the group's directory (null: the file itself joins the group)
  const char* dir2;  // a directory made inside dir before the file (or null)
  const char* path;  // the file
};

// Which StatVFS of the case failed, for its message.
enum VfsStep { kVfsStat, kVfsStat1, kVfsStat2, kStatVfs2, kStatVfs3 };

// Gives kNoVerdict on success; on failure neither output is written. The step only picks the
// message, so a log tells which of the case's StatVFS calls failed.
int AvailOf(SuiteObject* suite, const char* path, VfsStep step, uint32_t* avail, uint32_t* bpb) {
  FSStatVFS vfs = {};
  int err = IFILESYSTEM2_StatVFS(suite->fs, path, &vfs);
  if (err != 0) {
    switch (step) {
      case kVfsStat:
        return Fail(suite, "VFSStat: %d", err);
      case kVfsStat1:
        return Fail(suite, "VFSStat1: %d", err);
      case kVfsStat2:
        return Fail(suite, "VFSStat2: %d", err);
      case kStatVfs2:
        return Fail(suite, "StatVFS2: %d", err);
      case kStatVfs3:
        return Fail(suite, "StatVFS3: %d", err);
    }
  }
  *avail = vfs.availBlocks;
  if (bpb != nullptr) *bpb = vfs.blockSize;
  return kNoVerdict;
}

// Limit 4096: the file grows 2 (3 with a directory) blocks past the limit in 15-byte writes.
int Spill4096Body(SuiteObject* suite, LimitSteps* s, const Spill& sp, IFSFile** file) {
  IFileSystem2* fs = suite->fs;
  int err = 0;
  // A lone file has to exist before SetGroup can name it. With a directory only the directory is
  // made now, and the file waits until the directory is in the group.
  if (sp.dir == nullptr) {
    if ((err = IFILESYSTEM2_Open(fs, sp.path, "rwc", file)) != 0) {
      *file = nullptr;
      return Fail(suite, "Creat: %d", err);
    }
  } else if ((err = IFILESYSTEM2_MkDir(fs, sp.dir)) != 0) {
    return Fail(suite, "MkDir: %d", err);
  }
  s->request = 4096;
  int verdict = Preamble(suite, s);
  if (verdict != kNoVerdict) return verdict;
  RunnerPrintf(suite->runner,
               "Initially, statistics in RESERVED portion are: limit - %llu, used - %llu",
               static_cast<ull>(s->limit1), static_cast<ull>(s->used1));
  FSStatVFS vfs = {};
  // The baseline is taken after Preamble, so that space which that step may take from the
  // unreserved portion is not mistaken for spillover.
  if ((err = IFILESYSTEM2_StatVFS(fs, "fs:/", &vfs)) != 0) return Fail(suite, "StatVFS: %d", err);
  uint32_t bpb = vfs.blockSize;
  uint32_t a0 = vfs.availBlocks;
  RunnerPrintf(suite->runner,
               "Initially, statistics in UNRESERVED portion are -blocks available - %u", a0);
  if ((err = IFSRESERVE_SetGroup(s->reserve, sp.dir != nullptr ? sp.dir : sp.path,
                                 FILE_RESERVE_GID)) != 0) {
    return Fail(suite, "SetGroup: %d", err);
  }
  if (sp.dir != nullptr && (err = IFILESYSTEM2_Open(fs, sp.path, "rwc", file)) != 0) {
    *file = nullptr;
    return Fail(suite, "Creat: %d", err);
  }
  // Built on the limit in force rather than on the constant 4096. With a limit of 4096 and
  // 4096-byte blocks the target is 12288 bytes for a lone file and 16384 with a directory.
  uint64_t target = s->limit1 + (sp.dir != nullptr ? 3ull : 2ull) * bpb;
  int32_t count = 0;
  // The loop goes on while the count equals the target, so the file ends strictly beyond it: for
  // 12288 bytes it takes 820 writes of 15 bytes, 12300 in all. That fills four 4096-byte blocks,
  // of which a 4096-byte limit covers only one.
  while (static_cast<int64_t>(count) <= static_cast<int64_t>(target)) {
    uint32_t total = static_cast<uint32_t>(count);
    // The loop ends only because each call either advances the total or returns a verdict.
    if ((verdict = WriteText(suite, *file, "SetReservation2", 15, &total)) != kNoVerdict) {
      return verdict;
    }
    count = static_cast<int32_t>(total);
  }
  uint64_t limit = 0;
  uint64_t used = 0;
  if ((err = IFSRESERVE_GetReservation(s->reserve, "fs:/", &limit, &used, FILE_RESERVE_GID)) != 0) {
    return Fail(suite, "GetReservation3: %d", err);
  }
  RunnerPrintf(suite->runner,
               "After spillover, statistics in RESERVED portion are: limit - %llu, used - %llu",
               static_cast<ull>(limit), static_cast<ull>(used));
  uint32_t a1 = 0;
  if ((verdict = AvailOf(suite, "fs:/", kStatVfs2, &a1, nullptr)) != kNoVerdict) {
    return verdict;
  }
  RunnerPrintf(suite->runner,
               "After spillover, statistics in UNRESERVED portion are: blocks available - %u", a1);
  if (a1 >= a0) return Fail(suite, "Unreserved space did not deplete after spillover");
  // Released before the unlink, so the figures that follow are taken with this handle given up.
  // RunSpill passes the same variable to ReleaseFile again at the end.
  ReleaseFile(file);
  if ((err = IFILESYSTEM2_Unlink(fs, sp.path)) != 0) return Fail(suite, "Unlink: %d", err);
  if (sp.dir != nullptr && (err = IFILESYSTEM2_RmDir(fs, sp.dir)) != 0) {
    return Fail(suite, "RmDir: %d", err);
  }
  if ((err = IFSRESERVE_GetReservation(s->reserve, "fs:/", &limit, &used, FILE_RESERVE_GID)) != 0) {
    return Fail(suite, "GetReservation3: %d", err);
  }
  RunnerPrintf(suite->runner,
               "After file deletion, statistics in RESERVED portion are: limit - %llu, used - %llu",
               static_cast<ull>(limit), static_cast<ull>(used));
  // The group's usage must return to exactly its earlier value, while the unreserved count below
  // only has to rise above its value after the spill.
  if (used != s->used1) return Fail(suite, "Reserved space not restored after file deletion");
  uint32_t a2 = 0;
  if ((verdict = AvailOf(suite, "fs:/", kStatVfs3, &a2, nullptr)) != kNoVerdict) {
    return verdict;
  }
  RunnerPrintf(suite->runner,
               "After file deletion, statistics in UNRESERVED portion are: blocks available - %u",
               a2);
  if (a2 > a1) return kNoVerdict;
  return sp.dir != nullptr
             ? Fail(suite, "Unreserved space not restored after file deletion")
             : Fail(suite, "Unreserved space not restored after deletion of spillover file");
}

// Limit 0: everything the grouped file takes spills; 2 blocks in 8-byte writes.
int Spill0Body(SuiteObject* suite, LimitSteps* s, const Spill& sp, IFSFile** file) {
  IFileSystem2* fs = suite->fs;
  int err = 0;
  if (sp.dir == nullptr) {
    if ((err = IFILESYSTEM2_Open(fs, sp.path, "rwc", file)) != 0) {
      *file = nullptr;
      return Fail(suite, "Creat: %d", err);
    }
  } else if ((err = IFILESYSTEM2_MkDir(fs, sp.dir)) != 0) {
    return Fail(suite, "MkDir - %d", err);
  }
  // With nothing reserved, the first block the file takes already has to come from the unreserved
  // portion.
  s->request = 0;
  int verdict = Preamble(suite, s);
  if (verdict != kNoVerdict) return verdict;
  if ((err = IFSRESERVE_SetGroup(s->reserve, sp.dir != nullptr ? sp.dir : sp.path,
                                 FILE_RESERVE_GID)) != 0) {
    return Fail(suite, "SetGroup: %d", err);
  }
  // dir is in the group before dir2 and the file are made under it, and neither of them gets a
  // SetGroup call of its own.
  if (sp.dir != nullptr) {
    if ((err = IFILESYSTEM2_MkDir(fs, sp.dir2)) != 0) return Fail(suite, "MkDir: %d", err);
    if ((err = IFILESYSTEM2_Open(fs, sp.path, "rwc", file)) != 0) {
      *file = nullptr;
      return Fail(suite, "Creat: %d", err);
    }
  }
  const char* statPath = sp.dir != nullptr ? "fs:/" : TEST_ROOT;
  uint32_t a0 = 0;
  uint32_t bpb = 0;
  // Measured once the file and directories exist, so that a later difference comes from the writes
  // and not from creating them.
  if ((verdict = AvailOf(suite, statPath, kVfsStat, &a0, &bpb)) != kNoVerdict) {
    return verdict;
  }
  RunnerPrintf(suite->runner,
               "Before writing to spillover file, FS (non reserve) available: %d blocks",
               static_cast<int>(a0));
  // Two full blocks in 8-byte steps: 1024 writes with 4096-byte blocks, 128 with 512-byte ones. A
  // block size of 0 skips the loop, and with nothing written the check for a changed free count
  // decides the case.
  for (uint32_t total = 0; total < 2 * bpb;) {
    if ((verdict = WriteText(suite, *file, "12345678", 8, &total)) != kNoVerdict) return verdict;
  }
  ReleaseFile(file);
  uint32_t a1 = 0;
  if ((verdict = AvailOf(suite, statPath, kVfsStat1, &a1, nullptr)) != kNoVerdict) {
    return verdict;
  }
  if (sp.dir != nullptr) {
    RunnerPrintf(suite->runner,
                 "After writing to file, updated FS (non reserve) available: %d blocks",
                 static_cast<int>(a1));
  } else {
    RunnerPrintf(suite->runner, "updated FS (non reserve) available: %d blocks",
                 static_cast<int>(a1));
  }
  if (a1 == a0) return Fail(suite, "Spillover did not happen");
  uint64_t limit = 0;
  uint64_t used = 0;
  if ((err = IFSRESERVE_GetReservation(s->reserve, "fs:/", &limit, &used, FILE_RESERVE_GID)) != 0) {
    return Fail(suite, "GetReservation2: %d", err);
  }
  // Usage must have moved although the limit is 0: blocks spilled into the unreserved portion
  // still count as used by the group, so used can exceed limit.
  if (used == s->used1)
    return Fail(suite, "Used space in reserved area not updated after file write");
  if ((err = IFILESYSTEM2_Unlink(fs, sp.path)) != 0) return Fail(suite, "Unlink - %d", err);
  if (sp.dir != nullptr && ((err = IFILESYSTEM2_RmDir(fs, sp.dir2)) != 0 ||
                            (err = IFILESYSTEM2_RmDir(fs, sp.dir)) != 0)) {
    return Fail(suite, "RmDir - %d", err);
  }
  uint32_t a2 = 0;
  if ((verdict = AvailOf(suite, TEST_ROOT, kVfsStat2, &a2, nullptr)) != kNoVerdict) {
    return verdict;
  }
  RunnerPrintf(suite->runner,
               "After spilled-over file was deleted, updated FS (non reserve) available: %d blocks",
               static_cast<int>(a2));
  if (a2 <= a1) {
    RunnerPrintf(suite->runner, "Spilled-over space was not reclaimed when the file was deleted");
    return Fail(suite,
                "Available space in unreserved portion - %u blocks, expected atleast %u blocks", a2,
                a0);
  }
  if ((err = IFSRESERVE_GetReservation(s->reserve, "fs:/", &limit, &used, FILE_RESERVE_GID)) != 0) {
    return sp.dir != nullptr ? Fail(suite, "GetReservation3: %d", err)
                             : Fail(suite, "GetReservation2: %d", err);
  }
  if (used != s->used1) {
    return Fail(suite, "Used space in reserved area not updated after file deletion");
  }
  return kNoVerdict;
}

// Frame shared by the four cases: clear what an earlier run left, run the body for the chosen
// limit, then clean up whatever the outcome. The bodies can therefore return at the first failure
// without undoing anything, as long as they leave *file null or holding an open file.
int RunSpill(ITestSuite* po, const Spill& sp, bool limit4096, bool leftoverFails) {
  SuiteObject* suite = AsSuite(po);
  LimitSteps s;
  IFSFile* file = nullptr;
  int verdict = kNoVerdict;
  FreshResult fresh = MakeFresh(suite, suite->fs, sp.dir != nullptr ? sp.dir : sp.path);
  // With leftoverFails a leftover fails the case even though it was removed; without it only a
  // failed removal does.
  if (fresh == kFreshFailed || (leftoverFails && fresh == kFreshRemoved)) {
    verdict = TESTVERDICT_FAIL;
  } else {
    verdict = limit4096 ? Spill4096Body(suite, &s, sp, &file) : Spill0Body(suite, &s, sp, &file);
  }
  ReleaseFile(&file);
  // Results are ignored because a passing body has already deleted these paths. After a failure,
  // going from the file outwards empties each directory before its own removal.
  IFILESYSTEM2_Unlink(suite->fs, sp.path);
  if (sp.dir2 != nullptr) IFILESYSTEM2_RmDir(suite->fs, sp.dir2);
  if (sp.dir != nullptr) IFILESYSTEM2_RmDir(suite->fs, sp.dir);
  // Follows the deletions, so the limit is changed back when the group no longer has to hold this
  // case's file. It runs even if Preamble was never reached.
  GiveBackLimit(&s);
  return EndCase(suite, verdict);
}

}  // namespace

int FSReserveTest_SetReservation2(ITestSuite* po) {
  return RunSpill(po, {nullptr, nullptr, TEST_ROOT "/SetReservation2"}, true, true);
}

// Here the directory is the group member, so the write target lies one block further than for the
// lone file.
int FSReserveTest_SetReservation2b(ITestSuite* po) {
  return RunSpill(po, {TEST_ROOT "/SetReservation2b", nullptr, TEST_ROOT "/SetReservation2b/File"},
                  true, true);
}

int FSReserveTest_SetReservation5(ITestSuite* po) {
  return RunSpill(po, {nullptr, nullptr, TEST_ROOT "/SetReservation5"}, false, false);
}

// Both directory fields are needed on the limit-0 path; the file sits two levels below the grouped
// directory.
int FSReserveTest_SetReservation5b(ITestSuite* po) {
  return RunSpill(po,
                  {TEST_ROOT "/SetReservation5b", TEST_ROOT "/SetReservation5b/Dir",
                   TEST_ROOT "/SetReservation5b/Dir/File"},
                  false, false);
}

}  // namespace fsr
