// Reservation-limit cases: a grouped file fills exactly the reserved bytes, files outside the
// group cannot use them, a limit beyond the file system is refused, and StatVFS follows the limit.
#include "Cases.h"
#include "ReserveBlocks.h"

namespace fsr {

namespace {

using ull = unsigned long long;

// 10 * 1024 * 1024. It serves both as the free space that must be exceeded and as the limit that
// is then requested.
constexpr uint64_t kTenMegabytes = 10485760;

// The first phase of the chunked fill: chunks of 5 blocks while at least a chunk is left to write.
// Returns kNoVerdict, or the verdict after printing why.
int FillInChunks(SuiteObject* suite, IFSFile* file, const char* path, uint64_t target,
                 const char* chunk, uint32_t chunkSize, uint64_t* written) {
  *written = 0;
  // A target below one chunk leaves everything to the 512-byte phase (the unsigned difference
  // would otherwise wrap and the loop would fill the whole file system).
  uint64_t bound = target >= chunkSize ? target - chunkSize : 0;
  // With 4096-byte blocks a chunk is 20480 bytes. For a target of 50000 the bound is 29520: writes
  // start at 0 and 20480, then 40960 is past the bound and the loop ends, leaving 9040 bytes for
  // the 512-byte phase. A target that is a multiple of the chunk is reached exactly, as 10485760
  // is after 512 chunks.
  if (target >= chunkSize) {
    while (*written <= bound) {
      uint32_t count = 0;
      int err = IFSFILE_Write(file, chunk, chunkSize, &count);
      // A refused or short write ends this phase without failing the case. Its bytes are not
      // added, so *written counts whole chunks only, and the check after the loop decides.
      if (err != 0 || count != chunkSize) {
        RunnerPrintf(suite->runner, "Write: %d, written %d", err, static_cast<int>(count));
        break;
      }
      *written += count;
    }
  }
  // Stopping with no more than one chunk still to go is accepted, because the smaller writes may
  // yet fit where a whole chunk did not. Stopping earlier means that space which should be there
  // was refused.
  if (*written < bound) {
    return Fail(suite, "Could write only %llu bytes even though atleast %llu bytes are available",
                static_cast<ull>(*written), static_cast<ull>(bound));
  }
  RunnerPrintf(suite->runner, "Wrote %llu bytes to the file %s in large chunk mode",
               static_cast<ull>(*written), path);
  return kNoVerdict;
}

}  // namespace

// Fills the file in two phases, large chunks first and then 512-byte pieces, so that the end of
// the space is met in small steps. *file and *chunk belong to the caller afterwards, on failure
// too, and the caller must release both.
int ChunkedFill(SuiteObject* suite, const char* path, uint64_t target, uint32_t bpb,
                ShortFileText shortText, IFSFile** file, char** chunk) {
  int err = IFILESYSTEM2_Open(suite->fs, path, "crw", file);
  if (err != 0) {
    *file = nullptr;
    return Fail(suite, "Creat: %d", err);
  }
  uint32_t chunkSize = 5 * bpb;
  // A buffer handed in by the caller is used as it is, so it must hold at least 5 * bpb bytes.
  // SetReservation1 allocates exactly that much.
  if (*chunk == nullptr && (err = AllocFilled(suite, chunkSize, 'a', chunk)) != 0) {
    return Fail(suite, "Malloc: %d", err);
  }
  uint64_t written = 0;
  int verdict = FillInChunks(suite, *file, path, target, *chunk, chunkSize, &written);
  // Either the first phase failed, or it already reached the target and the subtraction below
  // would have nothing left to give.
  if (verdict != kNoVerdict || written >= target) return verdict;
  uint64_t rest = target - written;
  RunnerPrintf(suite->runner, "Need to write %llu more bytes", static_cast<ull>(rest));
  // From here on *chunk holds 512 bytes instead of 5 blocks, so it no longer meets the size that
  // the first phase needs.
  FreeBuffer(suite, chunk);
  if ((err = AllocFilled(suite, 512, 'a', chunk)) != 0) return Fail(suite, "Malloc: %d", err);
  // The rest is covered in whole 512-byte writes, so a rest that is not a multiple of 512 is
  // rounded up: 9040 bytes take 18 writes, or 9216 bytes.
  for (uint64_t phase = 0; phase < rest;) {
    uint32_t count = 0;
    err = IFSFILE_Write(*file, *chunk, 512, &count);
    if (err == 0 && count == 512) {
      phase += count;
      continue;
    }
    RunnerPrintf(suite->runner, "Write2 : %d written : %d", err, static_cast<int>(count));
    // The file is synced and its size asked for by path, because the counters leave out the bytes
    // of a short write and the message should show what the file really holds.
    IFSFILE_Sync(*file);
    FSStat st = {};
    if ((err = IFILESYSTEM2_Stat(suite->fs, path, &st)) != 0) return Fail(suite, "Stat: %d", err);
    // shortText selects only the wording. Both texts end in a failure, since in this phase any
    // incomplete write means the target was missed.
    if (shortText == kShortCreated) {
      return Fail(suite, "Created a file of size %u bytes, intended size was %u bytes",
                  static_cast<uint32_t>(st.size), static_cast<uint32_t>(target));
    }
    return Fail(suite,
                "PLEASE VERIFY: Created a file of size %u bytes, intended size was %llu bytes",
                static_cast<uint32_t>(st.size), static_cast<ull>(target));
  }
  return kNoVerdict;
}

// Prints the state after the fill and compares nothing. It fails only when one of the three
// queries fails; the group itself was already checked in GroupedFileSetUp, before the fill.
int ReportGroupedFile(SuiteObject* suite, LimitSteps* s, const char* path, uint32_t bpb) {
  FSStat st = {};
  int err = IFILESYSTEM2_Stat(suite->fs, path, &st);
  if (err != 0) return Fail(suite, "Stat: %d", err);
  RunnerPrintf(suite->runner, "Successfully created a file of size %u bytes",
               static_cast<uint32_t>(st.size));
  // Locals are used so that limit1 and used1 in the shared steps keep the values from before the
  // fill.
  uint64_t limit = 0;
  uint64_t used = 0;
  if ((err = IFSRESERVE_GetReservation(s->reserve, "fs:/", &limit, &used, FILE_RESERVE_GID)) != 0) {
    return Fail(suite, "GetReservation2: %d", err);
  }
  uint32_t gid = 0;
  if ((err = IFSRESERVE_GetGroup(s->reserve, path, &gid)) != 0) {
    return Fail(suite, "GetGroup1 : %d", err);
  }
  RunnerPrintf(suite->runner,
               "After the file %s was created in reservation group 0x%x, used reserved space in "
               "the group - %llu bytes i.e. %llu blocks",
               path, gid, static_cast<ull>(used), static_cast<ull>(BlocksIn(used, bpb)));
  return kNoVerdict;
}

// Leaves behind an empty, closed file that belongs to the group, under a limit of 10 MB. On
// failure the limit may already be changed and the file may exist, so the caller has to clean up
// whatever the verdict.
int GroupedFileSetUp(SuiteObject* suite, LimitSteps* s, const char* path, uint32_t* bpb) {
  FSStatVFS vfs = {};
  int err = IFILESYSTEM2_StatVFS(suite->fs, TEST_ROOT, &vfs);
  if (err != 0) return Fail(suite, "StatVFS() failed for path %s, errorcode %d", TEST_ROOT, err);
  *bpb = vfs.blockSize;
  // The cast makes the multiplication 64 bits wide. 2000000 free blocks of 4096 bytes are
  // 8192000000 bytes, which would wrap in 32 bits.
  uint64_t freeBytes = static_cast<uint64_t>(vfs.blockSize) * vfs.availBlocks;
  // Exactly 10 MB is refused as well, since reserving all of it would leave nothing free outside
  // the group.
  if (freeBytes <= kTenMegabytes) {
    return Fail(suite,
                "CANNOT RUN THIS TEST - need atleast 10 MB of unreserved available space, "
                "presently there are %u bytes",
                static_cast<uint32_t>(freeBytes));
  }
  RunnerPrintf(suite->runner, "Initially, %u blocks in the unreserved file system are available",
               vfs.availBlocks);
  // The request has to be stored before Preamble is called with these steps. SetReservation3 keeps
  // to the same order.
  s->request = kTenMegabytes;
  int verdict = Preamble(suite, s);
  if (verdict != kNoVerdict) return verdict;
  RunnerPrintf(suite->runner,
               "reservation limit of Pelk File reserve changed to %llu bytes, i.e. %llu blocks, of "
               "which %llu bytes are used",
               static_cast<ull>(kTenMegabytes), static_cast<ull>(BlocksIn(kTenMegabytes, *bpb)),
               static_cast<ull>(s->used1));
  FSStat st = {};
  // A failing Stat is taken to mean that there is nothing to remove. If the path is unusable for
  // another reason, the Open below reports it.
  if (IFILESYSTEM2_Stat(suite->fs, path, &st) == 0) {
    err = st.mode == FS_MODE_DIR ? IFILESYSTEM2_RmDir(suite->fs, path)
                                 : IFILESYSTEM2_Unlink(suite->fs, path);
    // Codes 257 and 265 do not end the case here; whether the path can be used is then settled by
    // the Open.
    if (err != 0 && err != 257 && err != 265) {
      return Fail(suite, "File %s Exists and can not be removed: %d", path, err);
    }
  }
  IFSFile* file = nullptr;
  if ((err = IFILESYSTEM2_Open(suite->fs, path, "rwc", &file)) != 0) {
    return Fail(suite, "Creat: %d", err);
  }
  // The file is created empty and closed before it joins the group, so that everything ChunkedFill
  // writes later through its own handle falls under the reservation.
  IFSFILE_Sync(file);
  ReleaseFile(&file);
  if ((err = IFSRESERVE_SetGroup(s->reserve, path, FILE_RESERVE_GID)) != 0) {
    return Fail(suite, "SetGroup1 : %d", err);
  }
  uint32_t gid = 0;
  // The group is read back because a zero result from SetGroup does not show that the membership
  // was stored. Without it the fill would test unreserved space.
  if ((err = IFSRESERVE_GetGroup(s->reserve, path, &gid)) != 0) {
    return Fail(suite, "GetGroup1 : %d", err);
  }
  if (gid != FILE_RESERVE_GID) {
    return Fail(suite, "SetGroup did not update the group of path %s, expected %u got %u", path,
                FILE_RESERVE_GID, gid);
  }
  return kNoVerdict;
}

int FSReserveTest_SetReservation1(ITestSuite* po) {
  SuiteObject* suite = AsSuite(po);
  const char* path = TEST_ROOT "/SetReservation1";
  LimitSteps s;
  IFSFile* file = nullptr;
  char* chunk = nullptr;
  uint32_t bpb = 0;
  int verdict = GroupedFileSetUp(suite, &s, path, &bpb);
  if (verdict == kNoVerdict) {
    // Has to match the chunk size that ChunkedFill works out for itself, because ChunkedFill does
    // not allocate when it is given a buffer.
    int err = AllocFilled(suite, 5 * bpb, 'a', &chunk);
    if (err != 0) {
      verdict = Fail(suite, "Malloc: %d", err);
    } else {
      RunnerPrintf(suite->runner,
                   "About to create a file of size %llu bytes i.e. %llu blocks in the reserved "
                   "portion",
                   static_cast<ull>(s.limit1), static_cast<ull>(BlocksIn(s.limit1, bpb)));
      // The target is limit1, the limit in force, so the case passes only if the group can use its
      // reservation to the last byte.
      verdict = ChunkedFill(suite, path, s.limit1, bpb, kShortCreated, &file, &chunk);
    }
  }
  if (verdict == kNoVerdict) verdict = ReportGroupedFile(suite, &s, path, bpb);
  // Cleanup runs for every verdict. The file is closed and unlinked before the limit goes back, so
  // that the old limit is not restored while up to 10 MB of this file still count against the
  // group.
  ReleaseFile(&file);
  IFILESYSTEM2_Unlink(suite->fs, path);
  GiveBackLimit(&s);
  FreeBuffer(suite, &chunk);
  return EndCase(suite, verdict);
}

// Reserves most of the free space for the group, then writes to a file that is not in the group
// until the write is refused. The file is never passed to SetGroup; if it were, it could draw on
// the reservation and the check would mean nothing.
int FSReserveTest_SetReservation3(ITestSuite* po) {
  SuiteObject* suite = AsSuite(po);
  const char* path = TEST_ROOT "/SetReservation3";
  LimitSteps s;
  IFSFile* file = nullptr;
  char* chunk = nullptr;
  FSStatVFS vfs = {};
  int err = IFILESYSTEM2_StatVFS(suite->fs, TEST_ROOT, &vfs);
  if (err != 0) RunnerPrintf(suite->runner, "StatVFS1 : %d", err);
  uint32_t bpb = vfs.blockSize;
  int verdict = BytesLeavingFree(suite, bpb, vfs.availBlocks, 10, &s.request);
  if (verdict == kNoVerdict) verdict = Preamble(suite, &s);
  if (verdict == kNoVerdict) {
    RunnerPrintf(suite->runner,
                 "Reservation limit of Pelk File Reserve successfully changed to %llu bytes",
                 static_cast<ull>(s.limit1));
    // Free blocks are counted again because the new limit has taken space away from files outside
    // the group. The target and the pass limit below both rest on this second count.
    FSStatVFS now = {};
    if ((err = IFILESYSTEM2_StatVFS(suite->fs, TEST_ROOT, &now)) != 0) {
      RunnerPrintf(suite->runner, "StatVFS1 : %d", err);
    }
    RunnerPrintf(suite->runner, "Now, %u blocks are available in unreserved portion of file system",
                 now.availBlocks);
    if (MakeFresh(suite, suite->fs, path) != kFreshAbsent) {
      verdict = TESTVERDICT_FAIL;
    } else if ((err = IFILESYSTEM2_Open(suite->fs, path, "rwc", &file)) != 0) {
      file = nullptr;
      verdict = Fail(suite, "Creat: %d", err);
    } else if ((err = AllocFilled(suite, bpb / 2, 'a', &chunk)) != 0) {
      verdict = Fail(suite, "Malloc: %d", err);
    } else {
      // The target lies 5 blocks past what is free. With 10 free blocks of 4096 bytes it is 61440
      // against a limit of 40960, so of the 30 half-block writes planned at most 20 should fit.
      // The ull and the cast keep both products in 64 bits.
      uint64_t target = static_cast<uint64_t>(bpb) * (now.availBlocks + 5ull);
      uint64_t limit = static_cast<uint64_t>(bpb) * now.availBlocks;
      uint64_t written = 0;
      while (written < target) {
        uint32_t count = 0;
        err = IFSFILE_Write(file, chunk, bpb / 2, &count);
        // A refused write is the hoped-for outcome, so it only ends the loop. The verdict comes
        // from the file size below.
        if (err != 0 || count != bpb / 2) {
          RunnerPrintf(suite->runner, "Write: %d, written %d", err, static_cast<int>(count));
          break;
        }
        written += count;
      }
      FSStat st = {};
      if ((err = IFSFILE_Stat(file, &st)) != 0) {
        verdict = Fail(suite, "Stat: %d", err);
      } else {
        IFSFILE_Sync(file);
        RunnerPrintf(suite->runner, "Unreserved File size %u bytes",
                     static_cast<uint32_t>(st.size));
        // The size from Stat is compared, not the loop's counter, so bytes stored by a short write
        // count too. A file that exactly fills the free space still passes.
        if (st.size <= limit) {
          RunnerPrintf(suite->runner,
                       "Creating an oversized file in unreserved file system space was disallowed "
                       "as expected, file size %u bytes, free space limit was - %u bytes",
                       static_cast<uint32_t>(written), static_cast<uint32_t>(limit));
        } else {
          verdict = Fail(suite,
                         "Creating an oversized file in unreserved file system space succeeded, "
                         "file size %u bytes free space limit was - %u bytes",
                         static_cast<uint32_t>(st.size), static_cast<uint32_t>(limit));
        }
      }
    }
  }
  ReleaseFile(&file);
  IFILESYSTEM2_Unlink(suite->fs, path);
  GiveBackLimit(&s);
  FreeBuffer(suite, &chunk);
  return EndCase(suite, verdict);
}

// Asks for the largest 64-bit value as the limit. The case passes if the call is refused, and also
// if it is accepted but a different limit reads back.
int FSReserveTest_SetReservation4(ITestSuite* po) {
  SuiteObject* suite = AsSuite(po);
  LimitSteps s;
  int verdict = QueryReserve(suite, suite->fs, &s.reserve);
  if (verdict == kNoVerdict) {
    int err = IFSRESERVE_GetReservation(s.reserve, "fs:/", &s.limit0, &s.used0, FILE_RESERVE_GID);
    if (err != 0) {
      verdict = ReservationFailure(suite, true, err, "GetReservation1: %d", err);
    } else {
      // Set only after the read succeeded, so that limit0 is known to hold the group's real limit
      // and not its initial value.
      s.read0 = true;
    }
  }
  // A refusal skips the block and leaves the verdict at kNoVerdict, which is the expected path. An
  // accepted request is judged by the limit that was actually stored.
  if (verdict == kNoVerdict &&
      IFSRESERVE_SetReservation(s.reserve, "fs:/", ~0ull, FILE_RESERVE_GID) == 0) {
    uint64_t limit = 0;
    uint64_t used = 0;
    int err = IFSRESERVE_GetReservation(s.reserve, "fs:/", &limit, &used, FILE_RESERVE_GID);
    if (err != 0) {
      verdict = Fail(suite, "GetReservation2: %d", err);
    } else if (limit == ~0ull) {
      verdict = Fail(suite, "SetReservation: Able to reserve 0x%x bytes", 0xFFFFFFFFu);
    }
  }
  GiveBackLimit(&s);
  return EndCase(suite, verdict);
}

namespace {

// The result is cleared first because the same structure is reused for several samples, and a
// failed call must not leave the previous numbers in it.
int StatVFSOf(SuiteObject* suite, const char* path, FSStatVFS* vfs) {
  *vfs = FSStatVFS();
  int err = IFILESYSTEM2_StatVFS(suite->fs, path, vfs);
  if (err != 0) return Fail(suite, "StatVFS: returned errorcode %d for path %s", err, path);
  return kNoVerdict;
}

// On failure the handle is set to null, so the caller can run ReleaseFile on it without knowing
// how far the body got.
int OpenForCheck(SuiteObject* suite, const char* path, const char* mode, IFSFile** file) {
  int err = IFILESYSTEM2_Open(suite->fs, path, mode, file);
  if (err != 0) {
    *file = nullptr;
    return Fail(suite, "Open: returned errorcode %d for path %s", err, path);
  }
  return kNoVerdict;
}

// Compares four samples of the free blocks outside the group. Starting from a0 = 1000, a limit
// raised by 20 blocks might give a1 = 980, a 5-block file a2 = 975, and moving that file into the
// group a3 = 980. The first two drops must happen; the last rise is only reported. Each return
// leaves cleanup to SetReservation6.
int SetReservation6Body(SuiteObject* suite, LimitSteps* s, const char* dir, const char* path,
                        IFSFile** file) {
  int verdict = OpenForCheck(suite, path, "rwc", file);
  if (verdict != kNoVerdict) return verdict;
  // The empty file is created and closed before a0 is taken, so that its own cost is not mistaken
  // for the effect of the new limit.
  IFSFILE_Sync(*file);
  ReleaseFile(file);
  FSStatVFS vfs = {};
  if ((verdict = StatVFSOf(suite, TEST_ROOT, &vfs)) != kNoVerdict) return verdict;
  uint32_t bpb = vfs.blockSize;
  uint32_t a0 = vfs.availBlocks;
  RunnerPrintf(suite->runner,
               "Initial number of available blocks for unreserved portion of file system - %u", a0);
  if ((verdict = QueryReserve(suite, suite->fs, &s->reserve)) != kNoVerdict) return verdict;
  int err = IFSRESERVE_GetReservation(s->reserve, "fs:/", &s->limit0, &s->used0, FILE_RESERVE_GID);
  if (err != 0) return ReservationFailure(suite, true, err, "GetReservation: %d", err);
  s->read0 = true;
  RunnerPrintf(suite->runner,
               "Intiial reservation limit for Pelk File Reserve - %llu bytes of which %llu bytes "
               "have been used",
               static_cast<ull>(s->limit0), static_cast<ull>(s->used0));
  // Adds to the present limit instead of replacing it, so the free space must shrink even if the
  // group already had a reservation. With 4096-byte blocks the increase is 81920 bytes.
  s->request = s->limit0 + 20ull * bpb;
  if ((err = IFSRESERVE_SetReservation(s->reserve, "fs:/", s->request, FILE_RESERVE_GID)) != 0) {
    return Fail(suite, "SetReservation: %d", err);
  }
  err = IFSRESERVE_GetReservation(s->reserve, "fs:/", &s->limit1, &s->used1, FILE_RESERVE_GID);
  if (err != 0) return Fail(suite, "GetReservation2: %d", err);
  if (s->limit1 != s->request) {
    return Fail(suite, "Requested reservation limit - %llu bytes, actually reserved %llu",
                static_cast<ull>(s->request), static_cast<ull>(s->limit1));
  }
  RunnerPrintf(suite->runner, "Reservation limit successfully changed to %llu bytes",
               static_cast<ull>(s->limit1));
  if ((verdict = StatVFSOf(suite, TEST_ROOT, &vfs)) != kNoVerdict) return verdict;
  uint32_t a1 = vfs.availBlocks;
  // An unchanged count fails too: a limit that takes nothing from the other files reserves
  // nothing.
  if (a1 >= a0) {
    return Fail(suite,
                "The number of available blocks in the rest of the file system did not decrease.");
  }
  RunnerPrintf(suite->runner,
               "AFter increasing limit of the reservation group, the number of available blocks "
               "in the unreserved portion has reduced to %u",
               a1);
  int32_t size = static_cast<int32_t>(5 * bpb);
  if ((verdict = OpenForCheck(suite, path, "rw", file)) != kNoVerdict) return verdict;
  // The text is 8 characters, written without its terminator. For 4096-byte blocks size is 20480,
  // the last offset is 20472, and 2560 writes fill exactly 5 blocks.
  for (int32_t offset = 0; offset <= size - 8; offset += 8) {
    uint32_t count = 0;
    err = IFSFILE_Write(*file, "Reserve6", 8, &count);
    if (err != 0 || count != 8) {
      return Fail(suite, "Write: returned errocode %d, bytes written: %d", err,
                  static_cast<int>(count));
    }
  }
  // Synced before the sample, so that blocks still waiting to be written are included in the
  // count.
  IFSFILE_Sync(*file);
  if ((verdict = StatVFSOf(suite, dir, &vfs)) != kNoVerdict) return verdict;
  uint32_t a2 = vfs.availBlocks;
  if (a2 >= a1) {
    return Fail(suite,
                "The number of available blocks in unreserved portion of file system hasn't "
                "decreased after the file was created in it");
  }
  RunnerPrintf(suite->runner,
               "AFter creating a file of size %u bytes in the unreserved portion, the number of "
               "available blocks in the unreserved portion has reduced to %u",
               static_cast<uint32_t>(size), a2);
  // The directory joins before the file. The || stops at the first failure, and err then holds
  // that call's code for the message.
  if ((err = IFSRESERVE_SetGroup(s->reserve, dir, FILE_RESERVE_GID)) != 0 ||
      (err = IFSRESERVE_SetGroup(s->reserve, path, FILE_RESERVE_GID)) != 0) {
    return Fail(suite, "SetGroup: %d", err);
  }
  uint64_t limit = 0;
  uint64_t used3 = 0;
  if ((err = IFSRESERVE_GetReservation(s->reserve, "fs:/", &limit, &used3, FILE_RESERVE_GID)) !=
      0) {
    return Fail(suite, "GetReservation2: %d", err);
  }
  // The group's use must grow by at least the file's 5 blocks. More is accepted, since the
  // directory was added as well.
  if (used3 < s->used0 + static_cast<uint32_t>(size)) {
    return Fail(suite,
                "Used reservation space hasn't depleted after file was added to the reservation "
                "group");
  }
  if ((verdict = StatVFSOf(suite, TEST_ROOT, &vfs)) != kNoVerdict) return verdict;
  uint32_t a3 = vfs.availBlocks;
  // A count that does not rise gives a warning and not a failure; the move itself was already
  // proved by the used bytes above.
  if (a3 > a2) {
    RunnerPrintf(suite->runner,
                 "AFter moving the file to the reservation group the number of available blocks "
                 "in the unreserved portion has increased to %u",
                 a3);
  } else {
    RunnerPrintf(suite->runner,
                 "WARNING: Available blocks in the unreserved portion haven't been restored after "
                 "file was moved into reservation group. Expected %u, got %u",
                 a1, a3);
  }
  return kNoVerdict;
}

}  // namespace

// Owns the file and the limit steps for the body, which may return at any point. The cleanup below
// therefore has to work when nothing was opened or read.
int FSReserveTest_SetReservation6(ITestSuite* po) {
  SuiteObject* suite = AsSuite(po);
  const char* dir = TEST_ROOT "/SetReservation6";
  const char* path = TEST_ROOT "/SetReservation6/myFile";
  LimitSteps s;
  IFSFile* file = nullptr;
  int verdict = kNoVerdict;
  FSStat st = {};
  if (IFILESYSTEM2_Stat(suite->fs, path, &st) == 0) {
    // A leftover of an earlier run: the file goes; the directory is reused.
    int err = IFILESYSTEM2_Unlink(suite->fs, path);
    // The codes accepted here are the same as in GroupedFileSetUp. Any other error means old
    // contents would remain and the body is not run.
    if (err != 0 && err != 257 && err != 265) {
      verdict = Fail(suite, "Path %s Exists and can not be removed: %d", dir, err);
    }
  }
  if (verdict == kNoVerdict) verdict = SetReservation6Body(suite, &s, dir, path, &file);
  ReleaseFile(&file);
  IFILESYSTEM2_Unlink(suite->fs, path);
  GiveBackLimit(&s);
  return EndCase(suite, verdict);
}

}  // namespace fsr
