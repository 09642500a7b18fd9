// Full-file-system cases: with the unreserved portion filled, a grouped file may not leave its
// group, the group may not spill over or grow, and the reserved bytes stay usable.
#include "Cases.h"
#include "ReserveBlocks.h"
#include "TextLib.h"

namespace fsr {

namespace {

using ull = unsigned long long;

// Answers kNoVerdict to go on, else a verdict after printing why. The handle is nulled on a failed
// open because the cases hand it to ReleaseFile on every path, and it must not carry whatever the
// open left in it.
int CreateFile(SuiteObject* suite, const char* path, IFSFile** file) {
  int err = IFILESYSTEM2_Open(suite->fs, path, "rwc", file);
  if (err != 0) {
    *file = nullptr;
    return Fail(suite, "Creat: %d", err);
  }
  return kNoVerdict;
}

// Free space in blocks, not bytes: callers multiply by the block size, which comes back only when
// bpb is given. step selects nothing but the wording of the failure message, so that the log shows
// which of several measurements went wrong. On failure neither output is written.
int AvailBlocks(SuiteObject* suite, int step, uint32_t* avail, uint32_t* bpb = nullptr) {
  FSStatVFS vfs = {};
  int err = IFILESYSTEM2_StatVFS(suite->fs, TEST_ROOT, &vfs);
  if (err != 0) {
    switch (step) {
      case 1:
        return Fail(suite, "VFSStat: %d", err);
      case 2:
        return Fail(suite, "VFSStat2: %d", err);
      case 3:
        return Fail(suite, "VFSStat3: %d", err);
      default:
        return Fail(suite, "StatVFS - %d", err);
    }
  }
  *avail = vfs.availBlocks;
  if (bpb != nullptr) *bpb = vfs.blockSize;
  return kNoVerdict;
}

// Takes the size from the open handle, so the file need not be closed first. On failure *size
// keeps the caller's value.
int FileSize(SuiteObject* suite, IFSFile* file, uint64_t* size) {
  FSStat st = {};
  int err = IFSFILE_Stat(file, &st);
  if (err != 0) return Fail(suite, "Stat: %d", err);
  *size = st.size;
  return kNoVerdict;
}

// What the body acquires is held here and not in its locals, so that the body may return from any
// step and the case still closes, restores and frees it. The null defaults are needed because the
// cleanup also runs when the body was never entered.
struct Full7 {
  LimitSteps s;
  IFSFile* unreserved = nullptr;
  IFSFile* reserved = nullptr;
  char* buffer = nullptr;
};

// u is the file outside the group, p the one inside. The group gets room for five more blocks, p
// joins it and is written, u then fills the rest, and only after that is p asked to leave the
// group, which must be refused. kNoVerdict at the end means the refusal was seen. Nothing is
// released here; that is left to FSReserveTest_SetReservation7.
int SetReservation7Body(SuiteObject* suite, Full7* c, const char* u, const char* p) {
  uint32_t a0 = 0;
  uint32_t bpb = 0;
  // Measured before any file is created or limit changed; a0 stays the upper bound of the fill
  // loop further down.
  int verdict = AvailBlocks(suite, 1, &a0, &bpb);
  if (verdict != kNoVerdict) return verdict;
  RunnerPrintf(suite->runner, "Original FS (non reserve) available: %llu",
               static_cast<ull>(a0) * bpb);
  if ((verdict = QueryReserve(suite, suite->fs, &c->s.reserve)) != kNoVerdict) return verdict;
  // Done before the files are created: a new file is expected to take the group of its directory,
  // as GetGroup4 checks, so both start out in group 0 and p enters the other group only by the
  // explicit SetGroup below.
  int err = IFSRESERVE_SetGroup(c->s.reserve, TEST_ROOT, 0);
  if (err != 0) return ReservationFailure(suite, true, err, "SetGroup: %d", err);
  // The second file is not tried once the first has failed, and verdict holds the result of
  // whichever call failed.
  if ((verdict = CreateFile(suite, u, &c->unreserved)) != kNoVerdict ||
      (verdict = CreateFile(suite, p, &c->reserved)) != kNoVerdict) {
    return verdict;
  }
  LimitSteps& s = c->s;
  err = IFSRESERVE_GetReservation(s.reserve, "fs:/", &s.limit0, &s.used0, FILE_RESERVE_GID);
  if (err != 0) return Fail(suite, "GetReservation1: %d", err);
  // Set only once limit0 has really been read, and before the limit is changed, so that the record
  // given to GiveBackLimit shows whether there is an old limit to speak of.
  s.read0 = true;
  // Counted from what the group already uses, so that five blocks are free for p whatever else the
  // group holds. With 4096-byte blocks and 8192 bytes in use the request is 8192 + 20480 = 28672.
  // The ull factor keeps the product in 64 bits.
  s.request = s.used0 + 5ull * bpb;
  RunnerPrintf(suite->runner, "Requesting a reservation limit of 5 blocks i.e. %llu bytes",
               static_cast<ull>(s.request));
  if ((err = IFSRESERVE_SetReservation(s.reserve, "fs:/", s.request, FILE_RESERVE_GID)) != 0) {
    return Fail(suite, "SetReservation: %d", err);
  }
  err = IFSRESERVE_GetReservation(s.reserve, "fs:/", &s.limit1, &s.used1, FILE_RESERVE_GID);
  if (err != 0) return Fail(suite, "GetReservation2: %d", err);
  // Only an exact match will do: a limit that was accepted but rounded up or down fails the case
  // as well.
  if (s.limit1 != s.request) {
    return Fail(suite, "Requested reservation 0x%llx, reserved 0x%llx", static_cast<ull>(s.request),
                static_cast<ull>(s.limit1));
  }
  RunnerPrintf(suite->runner, "Current reserved area stats - limit - %llu, used - %llu",
               static_cast<ull>(s.limit1), static_cast<ull>(s.used1));
  RunnerPrintf(suite->runner, "Adding the file %s to the reserved portion", p);
  // p is moved while it is still empty, so what is written to it afterwards is what has to show up
  // in the group's use count.
  if ((err = IFSRESERVE_SetGroup(s.reserve, p, FILE_RESERVE_GID)) != 0) {
    return Fail(suite, "SetGroup: %d", err);
  }
  uint32_t gid = 0;
  err = IFSRESERVE_GetGroup(s.reserve, p, &gid);
  // An error and a wrong group lead to the same verdict, whose text names neither; the line
  // printed first keeps both values in the log.
  if (err != 0 || gid != FILE_RESERVE_GID) {
    RunnerPrintf(suite->runner, "GetGroup returned err %d and group %d", err,
                 static_cast<int>(gid));
    return Fail(suite, "Could not move file into Pelk File Reserve group");
  }
  RunnerPrintf(suite->runner, "Writing to file %s in reserved portion", p);
  uint32_t count = 0;
  // The loop relies on WriteText to advance count. At 15 bytes a write the end can pass the five
  // blocks by up to 14 bytes: with 4096-byte blocks, 1365 writes give 20475, still below 20480,
  // and one more ends the loop at 20490.
  while (count < 5 * bpb) {
    if ((verdict = WriteText(suite, c->reserved, "SetReservation7", 15, &count)) != kNoVerdict) {
      return verdict;
    }
  }
  uint64_t z = 0;
  if ((verdict = FileSize(suite, c->reserved, &z)) != kNoVerdict) return verdict;
  RunnerPrintf(suite->runner, "Reserved file size %llu", static_cast<ull>(z));
  uint64_t limit = 0;
  uint64_t used2 = 0;
  if ((err = IFSRESERVE_GetReservation(s.reserve, "fs:/", &limit, &used2, FILE_RESERVE_GID)) != 0) {
    return Fail(suite, "GetReservation2: %d", err);
  }
  RunnerPrintf(suite->runner, "Current reserved area stats - limit - %llu, used - %llu",
               static_cast<ull>(limit), static_cast<ull>(used2));
  // Compared with the use read after the limit was set and before p was written. Just a change is
  // asked for, not a certain amount, as the file system may count in units of its own.
  if (used2 == s.used1) return Fail(suite, "Reserve space did not deplete on writing to file");
  uint32_t chunk = 5 * a0;
  if ((err = AllocFilled(suite, chunk, 'a', &c->buffer)) != 0) {
    return Fail(suite, "Malloc: %d", err);
  }
  RunnerPrintf(suite->runner, "Writing to another file %s in unreserved portion to fill it up", u);
  // The count goes on from the reserved file's, as on the device; 64 bits so that a large file
  // system cannot wrap it.
  // A write that writes nothing ends the fill as a refused one does: the file system is full.
  for (uint64_t total = count; total < static_cast<uint64_t>(a0) * bpb;) {
    uint32_t n = 0;
    // A partial write does not end the fill: total grows by the bytes really taken and the next
    // turn tries the whole chunk again.
    if (IFSFILE_Write(c->unreserved, c->buffer, chunk, &n) != 0 || n == 0) break;
    total += n;
  }
  uint64_t size = 0;
  if ((verdict = FileSize(suite, c->unreserved, &size)) != kNoVerdict) return verdict;
  RunnerPrintf(suite->runner, "Unreserved file size %llu", static_cast<ull>(size));
  uint32_t a1 = 0;
  if ((verdict = AvailBlocks(suite, 2, &a1)) != kNoVerdict) return verdict;
  RunnerPrintf(suite->runner, "updated FS (non reserve) available: %u bytes", a1 * bpb);
  // Tops up only while the free space is at least half the size of the reserved file. For a size
  // of 20490 the threshold is 10245, so with 4096-byte blocks three free blocks (12288) lead to
  // more writing and two (8192) do not. The cast keeps the product from wrapping in 32 bits.
  if (static_cast<uint64_t>(a1) * bpb >= z / 2) {
    RunnerPrintf(suite->runner, "Still need to fill up unreserved portion");
    // Stops two blocks short of full: five free blocks of 4096 bytes give a room of 12288 bytes.
    // With fewer than two blocks the unsigned subtraction would wrap to a huge count, hence the 0.
    uint64_t room = a1 >= 2 ? static_cast<uint64_t>(bpb) * (a1 - 2) : 0;
    for (uint64_t total = 0; total < room;) {
      uint32_t n = 0;
      // Eight bytes at a time, so that the space left is used up in finer steps than the big chunk
      // allowed.
      if (IFSFILE_Write(c->unreserved, "12345678", 8, &n) != 0 || n == 0) break;
      total += n;
    }
  }
  uint32_t a2 = 0;
  if ((verdict = AvailBlocks(suite, 3, &a2)) != kNoVerdict) return verdict;
  RunnerPrintf(suite->runner, "updated FS (non reserve) available: %u bytes", a2 * bpb);
  verdict = kNoVerdict;
  // Here success is the failure: leaving the group would move p's blocks to the unreserved
  // portion, which has just been filled. The verdict is kept and not returned at once, so that the
  // group is still read back below.
  if (IFSRESERVE_SetGroup(s.reserve, p, 0) == 0) {
    verdict = Fail(suite, "Succeeded in moving file out of reservation");
  }
  // gid still holds the group from the earlier check; cleared, it cannot pass for a new answer if
  // GetGroup leaves it alone.
  gid = 0;
  err = IFSRESERVE_GetGroup(s.reserve, p, &gid);
  // A readable group other than 0 is enough here, and verdict then carries the result of the
  // SetGroup attempt, including its failure. An error or group 0 falls through to the messages
  // below.
  if (err == 0 && gid != 0) return verdict;
  RunnerPrintf(suite->runner, "Succeeded in moving file out of reservation");
  return Fail(suite, "GetGroup returned err %d and group %d", err, static_cast<int>(gid));
}

// As with Full7, the case cleans up from this record wherever the body stopped. f1 and f2 both lie
// in the reserved directory; big serves the writes that fill the unreserved portion and half the
// smaller ones to f1.
struct Full8 {
  LimitSteps s;
  IFSFile* unreserved = nullptr;
  IFSFile* f1 = nullptr;
  IFSFile* f2 = nullptr;
  char* big = nullptr;
  char* half = nullptr;
};

// The directory d joins the group, u fills the unreserved portion, and then three things must be
// refused in turn: f1 growing past the limit plus what little is left, a larger limit for the
// group, and data in a new file f2 once everything is full. The order matters, since each refusal
// depends on the space used up before it.
int SetReservation8Body(SuiteObject* suite, Full8* c, const char* u, const char* d, const char* f1,
                        const char* f2) {
  int verdict = CreateFile(suite, u, &c->unreserved);
  if (verdict != kNoVerdict) return verdict;
  int err = IFILESYSTEM2_MkDir(suite->fs, d);
  if (err != 0) return Fail(suite, "Creat: %d", err);
  LimitSteps& s = c->s;
  if ((verdict = QueryReserve(suite, suite->fs, &s.reserve)) != kNoVerdict) return verdict;
  uint32_t bpb = 0;
  uint32_t a0 = 0;
  if ((verdict = AvailBlocks(suite, 1, &a0, &bpb)) != kNoVerdict) return verdict;
  // Ten blocks in all, not ten on top of the present use as SetReservation7 would count them:
  // 40960 bytes with 4096-byte blocks.
  s.request = 10ull * bpb;
  err = IFSRESERVE_GetReservation(s.reserve, "fs:/", &s.limit0, &s.used0, FILE_RESERVE_GID);
  if (err != 0) return ReservationFailure(suite, true, err, "GetReservation1: %d", err);
  s.read0 = true;
  if ((err = IFSRESERVE_SetReservation(s.reserve, "fs:/", s.request, FILE_RESERVE_GID)) != 0) {
    return Fail(suite, "SetReservation: %d", err);
  }
  err = IFSRESERVE_GetReservation(s.reserve, "fs:/", &s.limit1, &s.used1, FILE_RESERVE_GID);
  if (err != 0) return Fail(suite, "GetReservation2: %d", err);
  if (s.limit1 != s.request) {
    return Fail(suite, "Requested reservation 0x%llx, reserved 0x%llx", static_cast<ull>(s.request),
                static_cast<ull>(s.limit1));
  }
  RunnerPrintf(suite->runner,
               "reservation limit of Pelk File reserve changed to %llu bytes, i.e. %llu blocks",
               static_cast<ull>(s.request), static_cast<ull>(BlocksIn(s.request, bpb)));
  // The root goes to group 0 first and d to the reserved group second, both before f1 exists. f1
  // gets no SetGroup of its own and depends on taking the group of d when it is created; a file
  // made earlier would stay outside, which is what GetGroup3 checks.
  if ((err = IFSRESERVE_SetGroup(s.reserve, TEST_ROOT, 0)) != 0 ||
      (err = IFSRESERVE_SetGroup(s.reserve, d, FILE_RESERVE_GID)) != 0) {
    return Fail(suite, "SetGroup: %d", err);
  }
  if ((verdict = CreateFile(suite, f1, &c->f1)) != kNoVerdict) return verdict;
  // Measured again because the limit has been changed since the first reading; the fill below is
  // bounded by what is available now.
  if ((verdict = AvailBlocks(suite, 1, &a0)) != kNoVerdict) return verdict;
  RunnerPrintf(suite->runner, "Original FS (non reserve) available: %u blocks i.e. %u bytes", a0,
               a0 * bpb);
  RunnerPrintf(suite->runner, "Creating a file to fill up unreserved area");
  // Five blocks a write, half of the ten requested: 20480 bytes with 4096-byte blocks.
  uint32_t bigSize = static_cast<uint32_t>(s.request / 2);
  if ((err = AllocFilled(suite, bigSize, 'a', &c->big)) != 0) return Fail(suite, "Malloc: %d", err);
  uint64_t total = 0;
  while (total < static_cast<uint64_t>(a0) * bpb) {
    uint32_t n = 0;
    // Unlike the fill in SetReservation7, a short write ends this one, and its bytes are not added
    // to total. The figure printed below can therefore be lower than the size of the file.
    if (IFSFILE_Write(c->unreserved, c->big, bigSize, &n) != 0 || n != bigSize) break;
    total += n;
  }
  RunnerPrintf(suite->runner, "Write %u bytes of data to unreserved portion of FS",
               static_cast<uint32_t>(total));
  // Synced before the blocks are counted, so that the count is not taken while written data is
  // still pending.
  IFSFILE_Sync(c->unreserved);
  uint32_t a1 = 0;
  if ((verdict = AvailBlocks(suite, 4, &a1)) != kNoVerdict) return verdict;
  RunnerPrintf(suite->runner,
               "After creating the large file in the UNRESERVED portion, %u blocks are now "
               "available in the unreserved portion",
               a1);
  if ((err = AllocFilled(suite, bpb / 2, 'a', &c->half)) != 0)
    return Fail(suite, "Malloc: %d", err);
  // The most f1 can hold: the whole limit plus the blocks the fill left over. With a limit of
  // 40960 and two free blocks of 4096 bytes, room is 49152.
  uint64_t room = s.limit1 + static_cast<uint64_t>(a1) * bpb;
  total = 0;
  // Tries up to five blocks more than should fit, as a loop that stopped at room could never show
  // an overrun. In the example it would go on to 69632 bytes if no write were refused; a refusal
  // on the way is the expected end.
  while (total < room + 5ull * bpb) {
    uint32_t n = 0;
    err = IFSFILE_Write(c->f1, c->half, bpb / 2, &n);
    if (err != 0 || n != bpb / 2) {
      RunnerPrintf(suite->runner, "Write: %d, written %d", err, static_cast<int>(n));
      break;
    }
    total += n;
  }
  // Filling the room exactly is allowed. With a room of 49152 and half-block writes of 2048, a
  // total of 49152 passes and the next one, 51200, fails the case.
  if (total > room) {
    return Fail(suite,
                "Write size %u Exceeded the available space limit of %llu bytes even though the "
                "rest of the file system is full!",
                static_cast<uint32_t>(total), static_cast<ull>(room));
  }
  uint64_t z = 0;
  if ((verdict = FileSize(suite, c->f1, &z)) != kNoVerdict) return verdict;
  IFSFILE_Sync(c->f1);
  RunnerPrintf(suite->runner,
               "Reserved file size %llu, spill over was successfully prevented when the unreserved "
               "portion of the file system had no space",
               static_cast<ull>(z));
  uint64_t limit2 = 0;
  uint64_t used2 = 0;
  // limit2 is the base for the larger request made below; the use is read for the log alone.
  if ((err = IFSRESERVE_GetReservation(s.reserve, "fs:/", &limit2, &used2, FILE_RESERVE_GID)) !=
      0) {
    return Fail(suite, "GetReservation1: %d", err);
  }
  RunnerPrintf(suite->runner, "Updated reservation stats - limit - %llu, used - %llu",
               static_cast<ull>(limit2), static_cast<ull>(used2));
  uint32_t a2 = 0;
  if ((verdict = AvailBlocks(suite, 4, &a2)) != kNoVerdict) return verdict;
  RunnerPrintf(suite->runner,
               "After creating the large file in the RESERVED portion, %u blocks are now available "
               "in the unreserved portion",
               a2);
  // At least one block more than the limit in place: a fill that left no block free must still
  // ask for a larger limit (asking for the same limit would rightly succeed).
  uint64_t grown = limit2 + 2ull * (a1 > 0 ? a1 : 1u) * bpb;
  // With a limit of 40960, 4096-byte blocks and a1 of 2, the request is 57344, four blocks more
  // where two were free before f1 was written. With a1 of 0 it is 49152, two blocks more.
  err = IFSRESERVE_SetReservation(s.reserve, "fs:/", grown, FILE_RESERVE_GID);
  // Only 262, which SetReservationMultiple2 logs as KIVFS_EFSFULL, counts as the proper refusal.
  // Success and other errors both fail the case.
  if (err == 262) {
    RunnerPrintf(suite->runner, "Reservation resize to %llu bytes denied as expected",
                 static_cast<ull>(grown));
  } else if (err == 0) {
    return Fail(suite,
                "SetReservation() resize to %llu bytes suceeded even though  there arent enough "
                "available FS blocks in unreserved portion",
                static_cast<ull>(grown));
  } else {
    return Fail(suite, "SetReservation() returned unexpected error %d", err);
  }
  // Uses up the blocks that are left, so that the attempt with f2 meets a full file system. With
  // none left there is nothing to top up and u stays open as it is.
  if (a2 >= 1) {
    ReleaseFile(&c->unreserved);
    if ((err = IFILESYSTEM2_Open(suite->fs, u, "rwa", &c->unreserved)) != 0) {
      // The old handle is already released and the cleanup releases this member once more, so it
      // must not keep a value from the failed open.
      c->unreserved = nullptr;
      return Fail(suite, "Open: %d", err);
    }
    // One free block of 4096 bytes takes 512 writes of 8 bytes. A refusal before that is logged
    // and ends the loop without failing the case.
    for (uint32_t n8 = 0; n8 < static_cast<uint64_t>(a2) * bpb;) {
      uint32_t n = 0;
      err = IFSFILE_Write(c->unreserved, "12345678", 8, &n);
      if (err != 0 || n != 8) {
        RunnerPrintf(suite->runner, "Write: %d, totalWritten %d", err, static_cast<int>(n8));
        break;
      }
      n8 += n;
    }
  }
  IFSFILE_Sync(c->unreserved);
  uint32_t a3 = 0;
  if ((verdict = AvailBlocks(suite, 4, &a3)) != kNoVerdict) return verdict;
  RunnerPrintf(suite->runner,
               "After completely filling up file system, %u blocks are now available in the "
               "unreserved portion",
               a3);
  RunnerPrintf(suite->runner, "Now trying to create new file in reserved portion");
  // CreateFile is not used here because it would turn a refused open into a failure. Being unable
  // to create f2 on a full file system is one of the two outcomes that pass; the other is a
  // refused write.
  if (IFILESYSTEM2_Open(suite->fs, f2, "crw", &c->f2) != 0) {
    c->f2 = nullptr;
    return kNoVerdict;
  }
  // Judged as the fill loops judge a write: one that answers success with nothing written was
  // refused by a full file system as much as one that answers an error.
  uint32_t n = 0;
  if (IFSFILE_Write(c->f2, "12345678", 8, &n) != 0 || n == 0) return kNoVerdict;
  // Reached only when f2 could be created and at least one byte was written to it.
  return Fail(suite, "Error Writing to file created in reserve under Full FS conditions succeeded");
}

// Three handles and two buffers, kept for the cleanup. reserved and fill are not set by the body
// itself: their addresses go to ChunkedFill.
struct Full9 {
  LimitSteps s;
  IFSFile* reserved = nullptr;
  IFSFile* unreserved = nullptr;
  IFSFile* settings = nullptr;
  char* chunk = nullptr;
  char* fill = nullptr;
};

// Proves the other side of the limit: after q has filled the unreserved portion, p must still be
// able to take the reserved bytes, less those counted as meta-data. GroupedFileSetUp comes first,
// since the limit in c->s and the block size used throughout come from it.
int SetReservation9Body(SuiteObject* suite, Full9* c, const char* p, const char* q) {
  uint32_t bpb = 0;
  int verdict = GroupedFileSetUp(suite, &c->s, p, &bpb);
  if (verdict != kNoVerdict) return verdict;
  uint32_t avail = 0;
  FSStatVFS vfs = {};
  int err = IFILESYSTEM2_StatVFS(suite->fs, TEST_ROOT, &vfs);
  if (err != 0) return Fail(suite, "StatVFS2: %d", err);
  avail = vfs.availBlocks;
  RunnerPrintf(suite->runner,
               "Now filling up unreserved file system, which has %u remaining blocks", avail);
  uint32_t chunk = 5 * bpb;
  if ((err = AllocFilled(suite, chunk, 'a', &c->chunk)) != 0) return Fail(suite, "Malloc: %d", err);
  if ((err = IFILESYSTEM2_Open(suite->fs, q, "crw", &c->unreserved)) != 0) {
    c->unreserved = nullptr;
    return Fail(suite, "Could not create file %s, errorcode : %d", q, err);
  }
  uint64_t total = 0;
  err = 0;
  // Ends when the space measured above is written or at the first refused or short write. err
  // keeps the result of the last write for the test after the loop.
  while (total < static_cast<uint64_t>(avail) * bpb) {
    uint32_t n = 0;
    err = IFSFILE_Write(c->unreserved, c->chunk, chunk, &n);
    if (err != 0 || n != chunk) {
      RunnerPrintf(suite->runner, "Write: %d, written %d", err, static_cast<int>(n));
      break;
    }
    total += n;
  }
  // Logged only when the fill ended in a refusal with 262. If the loop reached its bound or met
  // another error, the case goes on without this line.
  if (err == 262) {
    RunnerPrintf(suite->runner, "Filled up remaining FS with %llu bytes of data",
                 static_cast<ull>(total));
  }
  const char* settings = "fs:/~0x0109e3c2/settings.ini";
  // Failing to open this file ends the case, because the meta-data count read from it decides how
  // much is written to p.
  if ((err = IFILESYSTEM2_Open(suite->fs, settings, "rw", &c->settings)) != 0) {
    c->settings = nullptr;
    return Fail(suite, "Could not open %s, errorcode : %d", settings, err);
  }
  // One byte more than is read: the text ends after the bytes read.
  char text[21] = {};
  uint32_t count = 0;
  // Fewer than 20 bytes are accepted: the buffer starts zeroed, so a short text is still
  // terminated.
  if ((err = IFSFILE_Read(c->settings, text, 20, &count)) != 0) {
    return Fail(suite, "Read : %d bytes, errorcode %d", static_cast<int>(count), err);
  }
  int status = 0;
  uint32_t meta = ScanU32(text, 10, nullptr, &status);
  RunnerPrintf(suite->runner, "Number of meta data blocks - %u", meta);
  uint64_t metaBytes = static_cast<uint64_t>(meta) * bpb;
  // More meta-data than reserved bytes leaves nothing to write (not a wrapped-around size).
  uint64_t target = c->s.limit1 > metaBytes ? c->s.limit1 - metaBytes : 0;
  // For a limit of 40960, two meta-data blocks and 4096-byte blocks, the target is 40960 - 8192 =
  // 32768 bytes, or 8 blocks.
  RunnerPrintf(suite->runner,
               "About to create a file of size %llu bytes i.e. %llu blocks in the reserved portion",
               static_cast<ull>(target), static_cast<ull>(BlocksIn(target, bpb)));
  // The decisive step: the bytes asked for lie within the limit, so a full unreserved portion is
  // no excuse for a failure here.
  verdict = ChunkedFill(suite, p, target, bpb, kShortPleaseVerify, &c->reserved, &c->fill);
  if (verdict != kNoVerdict) return verdict;
  return ReportGroupedFile(suite, &c->s, p, bpb);
}

}  // namespace

int FSReserveTest_SetReservation7(ITestSuite* po) {
  SuiteObject* suite = AsSuite(po);
  const char* u = TEST_ROOT "/Unreserved7";
  const char* p = TEST_ROOT "/Reserved7";
  Full7 c;
  int verdict = kNoVerdict;
  // Only kFreshFailed stops the case, a looser rule than the GetGroup cases have, which insist on
  // kFreshAbsent. The body is then skipped but the cleanup below still runs.
  if (MakeFresh(suite, suite->fs, u) == kFreshFailed ||
      MakeFresh(suite, suite->fs, p) == kFreshFailed) {
    verdict = TESTVERDICT_FAIL;
  } else {
    verdict = SetReservation7Body(suite, &c, u, p);
  }
  // The handles go before the paths are unlinked, and the files before the limit is given back, so
  // that the group no longer holds this case's data when its old limit returns. Results of the
  // unlinks are ignored, as a path may never have been created.
  ReleaseFile(&c.unreserved);
  ReleaseFile(&c.reserved);
  IFILESYSTEM2_Unlink(suite->fs, u);
  IFILESYSTEM2_Unlink(suite->fs, p);
  GiveBackLimit(&c.s);
  FreeBuffer(suite, &c.buffer);
  return EndCase(suite, verdict);
}

// Same frame as SetReservation7, with a directory whose files have to be cleared away as well.
int FSReserveTest_SetReservation8(ITestSuite* po) {
  SuiteObject* suite = AsSuite(po);
  const char* u = TEST_ROOT "/Unreserved8";
  const char* d = TEST_ROOT "/Reserved8";
  const char* f1 = TEST_ROOT "/Reserved8/File1";
  const char* f2 = TEST_ROOT "/Reserved8/File2";
  Full8 c;
  int verdict = kNoVerdict;
  if (MakeFresh(suite, suite->fs, u) == kFreshFailed ||
      MakeFresh(suite, suite->fs, d) == kFreshFailed) {
    verdict = TESTVERDICT_FAIL;
  } else {
    verdict = SetReservation8Body(suite, &c, u, d, f1, f2);
  }
  ReleaseFile(&c.unreserved);
  ReleaseFile(&c.f1);
  ReleaseFile(&c.f2);
  IFILESYSTEM2_Unlink(suite->fs, u);
  IFILESYSTEM2_Unlink(suite->fs, f1);
  IFILESYSTEM2_Unlink(suite->fs, f2);
  // Comes after both files are unlinked, because a directory has to be empty to be removed.
  IFILESYSTEM2_RmDir(suite->fs, d);
  GiveBackLimit(&c.s);
  FreeBuffer(suite, &c.big);
  FreeBuffer(suite, &c.half);
  return EndCase(suite, verdict);
}

// The settings file is closed but not unlinked, unlike p and q: the case only reads it and did not
// create it.
int FSReserveTest_SetReservation9(ITestSuite* po) {
  SuiteObject* suite = AsSuite(po);
  const char* p = TEST_ROOT "/SetReservation9";
  const char* q = TEST_ROOT "/unreserved9";
  Full9 c;
  int verdict = SetReservation9Body(suite, &c, p, q);
  ReleaseFile(&c.reserved);
  ReleaseFile(&c.unreserved);
  ReleaseFile(&c.settings);
  IFILESYSTEM2_Unlink(suite->fs, p);
  IFILESYSTEM2_Unlink(suite->fs, q);
  GiveBackLimit(&c.s);
  FreeBuffer(suite, &c.chunk);
  FreeBuffer(suite, &c.fill);
  return EndCase(suite, verdict);
}

}  // namespace fsr
