// Reservation cases on two groups at once: side-by-side limits, a second group that asks for more
// than is left, and both limits enlarged.
#include "CaseSupport.h"
#include "Cases.h"

namespace fsr {

namespace {

using ull = unsigned long long;

// The two groups' limits as found (put back at the end) and the limits requested.
struct TwoGroups {
  // Stays null until QueryReserve succeeds, which tells the cleanup that no limit can have been
  // changed.
  IFSReserve* reserve = nullptr;
  uint64_t previous1 = 0;
  uint64_t previous2 = 0;
  bool read1 = false;  // only a limit that was read is put back
  bool read2 = false;
  // Kept beyond the first requests because SetReservationMultiple3 multiplies them for its second
  // round.
  uint64_t request1 = 0;
  uint64_t request2 = 0;
};

// QueryInterface and the first reads of both groups' limits.
int StartTwoGroups(SuiteObject* suite, TwoGroups* g) {
  int verdict = QueryReserve(suite, suite->fs, &g->reserve);
  if (verdict != kNoVerdict) return verdict;
  uint64_t used = 0;
  int err = IFSRESERVE_GetReservation(g->reserve, "fs:/", &g->previous1, &used, FILE_RESERVE_GID);
  if (err != 0) {
    return ReservationFailure(suite, true, err, "First GetReservation for group 1: %d", err);
  }
  // Each flag is set right after its own read. If the read for group 2 fails, group 1 is still put
  // back and group 2 is left alone.
  g->read1 = true;
  err = IFSRESERVE_GetReservation(g->reserve, "fs:/", &g->previous2, &used, SECOND_RESERVE_GID);
  if (err != 0) return Fail(suite, "First GetReservation for group 2: %d", err);
  g->read2 = true;
  return kNoVerdict;
}

// gid selects the group and the wording of the message. The limit read must equal the requested
// one exactly; it is also handed back through limit, for a caller that wants to log it.
int ReadBackLimit(SuiteObject* suite, IFSReserve* reserve, uint32_t gid, uint64_t requested,
                  uint64_t* limit) {
  uint64_t used = 0;
  int err = IFSRESERVE_GetReservation(reserve, "fs:/", limit, &used, gid);
  if (err != 0) {
    return Fail(suite,
                gid == FILE_RESERVE_GID ? "Second GetReservation for group 1: %d"
                                        : "Second GetReservation for group 2: %d",
                err);
  }
  if (*limit != requested) {
    return Fail(suite, "Requested reservation 0x%llx, reserved 0x%llx", static_cast<ull>(requested),
                static_cast<ull>(*limit));
  }
  return kNoVerdict;
}

// Sets both requested limits and reads them back.
int SetBoth(SuiteObject* suite, TwoGroups* g, uint64_t q1, uint64_t q2) {
  // Both limits are set before either is read back. Reading group 1 only after group 2 was set
  // also catches a second request that disturbs the first group's limit.
  int err = IFSRESERVE_SetReservation(g->reserve, "fs:/", q1, FILE_RESERVE_GID);
  if (err != 0) return Fail(suite, "SetReservation for group 1: %d", err);
  err = IFSRESERVE_SetReservation(g->reserve, "fs:/", q2, SECOND_RESERVE_GID);
  if (err != 0) return Fail(suite, "SetReservation for group 2: %d", err);
  uint64_t limit = 0;
  int verdict = ReadBackLimit(suite, g->reserve, FILE_RESERVE_GID, q1, &limit);
  if (verdict != kNoVerdict) return verdict;
  return ReadBackLimit(suite, g->reserve, SECOND_RESERVE_GID, q2, &limit);
}

// The two-group start: the first reads, then each group asked for a limit other than its own.
int TwoGroupStart(SuiteObject* suite, TwoGroups* g) {
  int verdict = StartTwoGroups(suite, g);
  if (verdict != kNoVerdict) return verdict;
  // Asks for 4096 bytes, or for twice as much when the limit is 4096 already: 0 and 12288 both
  // lead to 4096, while 4096 leads to 8192. Asking for the present limit would prove nothing, as
  // the read-back would match even if the call had no effect.
  g->request1 = g->previous1 == 4096 ? 2 * g->previous1 : 4096;
  g->request2 = g->previous2 == 4096 ? 2 * g->previous2 : 4096;
  return SetBoth(suite, g, g->request1, g->request2);
}

// Takes the verdict so far and passes it on unchanged; results of putting the limits back are not
// looked at. The limits come first because they need the interface that is released after them.
int EndTwoGroups(SuiteObject* suite, TwoGroups* g, int verdict) {
  if (g->reserve != nullptr) {
    if (g->read1) IFSRESERVE_SetReservation(g->reserve, "fs:/", g->previous1, FILE_RESERVE_GID);
    if (g->read2) IFSRESERVE_SetReservation(g->reserve, "fs:/", g->previous2, SECOND_RESERVE_GID);
  }
  ReleaseReserve(&g->reserve);
  return EndCase(suite, verdict);
}

}  // namespace

// Two limits side by side, with no file involved: the start sequence is the whole test.
int FSReserveTest_SetReservationMultiple1(ITestSuite* po) {
  SuiteObject* suite = AsSuite(po);
  TwoGroups g;
  // TwoGroupStart is an argument, so it has run in full before EndTwoGroups begins and finds g
  // filled in.
  return EndTwoGroups(suite, &g, TwoGroupStart(suite, &g));
}

// Enlarges both limits tenfold after the ordinary start, which leaves the limits in place that the
// new requests replace.
int FSReserveTest_SetReservationMultiple3(ITestSuite* po) {
  SuiteObject* suite = AsSuite(po);
  TwoGroups g;
  FSStatVFS vfs = {};
  int verdict = TwoGroupStart(suite, &g);
  if (verdict == kNoVerdict) {
    int err = IFILESYSTEM2_StatVFS(suite->fs, TEST_ROOT, &vfs);
    if (err != 0) {
      verdict = Fail(suite, "StatVFs failed for path %s, returned %d", TEST_ROOT, err);
    } else if (10 * (g.request1 + g.request2) >
               static_cast<uint64_t>(vfs.availBlocks) * vfs.blockSize) {
      // Too little space counts as a failure, with a text that sets it apart from a refused
      // resize. Requests of 4096 and 8192 need 10 * 12288 = 122880 bytes, or 30 free blocks of
      // 4096 bytes.
      verdict = Fail(suite, "UNTESTED. Insufficient available space for resizing");
    } else {
      // SetBoth reads the limits back too, so the enlarged values are checked as strictly as the
      // first ones.
      verdict = SetBoth(suite, &g, 10 * g.request1, 10 * g.request2);
    }
  }
  return EndTwoGroups(suite, &g, verdict);
}

// Group 1 takes most of the free space, and group 2 must then be refused a request larger than the
// rest. Each step runs only while verdict is kNoVerdict, so the first failure skips the remaining
// steps and leads to the cleanup.
int FSReserveTest_SetReservationMultiple2(ITestSuite* po) {
  SuiteObject* suite = AsSuite(po);
  const char* path = TEST_ROOT "/SetReservationMultiple2";
  TwoGroups g;
  IFSFile* file = nullptr;
  int verdict = kNoVerdict;
  if (MakeFresh(suite, suite->fs, path) != kFreshAbsent) return EndCase(suite, TESTVERDICT_FAIL);
  int err = IFILESYSTEM2_Open(suite->fs, path, "rwc", &file);
  if (err != 0) {
    file = nullptr;
    verdict = Fail(suite, "Creat: %d", err);
  }
  // The verdict in the condition also keeps the loop away from the null handle after a failed
  // open. Ten writes of 10 bytes put 100 bytes into the file.
  for (int i = 0; i < 10 && verdict == kNoVerdict; ++i) {
    uint32_t written = 0;
    err = IFSFILE_Write(file, "SetMGroup2", 10, &written);
    if (err != 0 || written != 10) {
      verdict = Fail(suite, "Write: %d, written %d", err, static_cast<int>(written));
    }
  }
  // Synced before StatVFS, so that the file's own data is settled when the free blocks are
  // counted.
  if (file != nullptr) IFSFILE_Sync(file);
  if (verdict == kNoVerdict) verdict = StartTwoGroups(suite, &g);
  FSStatVFS vfs = {};
  if (verdict == kNoVerdict) {
    err = IFILESYSTEM2_StatVFS(suite->fs, TEST_ROOT, &vfs);
    if (err != 0) {
      verdict = Fail(suite, "StatVFS failed for path %s, error %d", TEST_ROOT, err);
    } else {
      RunnerPrintf(suite->runner, "Initially %u blocks are available in unreserved portion",
                   vfs.availBlocks);
    }
  }
  // Stays 0 if StatVFS was skipped or failed, but verdict is set by then and the steps that use it
  // do not run.
  uint32_t bpb = vfs.blockSize;
  uint64_t q1 = 0;
  if (verdict == kNoVerdict) verdict = BytesLeavingFree(suite, bpb, vfs.availBlocks, 500, &q1);
  if (verdict == kNoVerdict) {
    uint64_t limit = 0;
    err = IFSRESERVE_SetReservation(g.reserve, "fs:/", q1, FILE_RESERVE_GID);
    if (err != 0) {
      verdict = Fail(suite, "SetReservation for group 1: %d", err);
    } else if ((verdict = ReadBackLimit(suite, g.reserve, FILE_RESERVE_GID, q1, &limit)) ==
               kNoVerdict) {
      RunnerPrintf(suite->runner,
                   "First group's reservation request successful. It now reserves %llu bytes "
                   "i.e. %llu blocks",
                   static_cast<ull>(limit), static_cast<ull>(bpb != 0 ? limit / bpb : 0));
    }
  }
  if (verdict == kNoVerdict) {
    // A second record, so that the count printed first and the one after group 1's request do not
    // overwrite each other; it serves the log alone.
    FSStatVFS after = {};
    err = IFILESYSTEM2_StatVFS(suite->fs, TEST_ROOT, &after);
    if (err != 0) {
      verdict = Fail(suite, "StatVFS failed for path %s, error %d", TEST_ROOT, err);
    } else {
      RunnerPrintf(suite->runner,
                   "After first group made its reservation request, %u blocks are available in "
                   "unreserved portion",
                   after.availBlocks);
    }
  }
  if (verdict == kNoVerdict) {
    // 2000 blocks are four times the 500 given to BytesLeavingFree for group 1. With 4096-byte
    // blocks that is 8192000 bytes against 2048000.
    err = IFSRESERVE_SetReservation(g.reserve, "fs:/", static_cast<uint64_t>(bpb) * 2000,
                                    SECOND_RESERVE_GID);
    if (err == 262) {
      RunnerPrintf(suite->runner,
                   "Group 2's reservation request denied as expected with error code "
                   "KIVFS_EFSFULL");
    } else if (err != 0) {
      // Any error counts as a refusal here, with the code only logged, whereas SetReservation8
      // accepts nothing but 262.
      RunnerPrintf(suite->runner, "Group 2's reservation request denied with error code %d", err);
    } else {
      verdict = Fail(suite,
                     "SetReservation for group 2 succeded even though there isnt enough space for "
                     "its request");
    }
  }
  // Written out instead of calling EndTwoGroups, because that would also end the case, and the
  // file has yet to be closed and unlinked.
  if (g.reserve != nullptr) {
    if (g.read1) IFSRESERVE_SetReservation(g.reserve, "fs:/", g.previous1, FILE_RESERVE_GID);
    if (g.read2) IFSRESERVE_SetReservation(g.reserve, "fs:/", g.previous2, SECOND_RESERVE_GID);
  }
  ReleaseReserve(&g.reserve);
  ReleaseFile(&file);
  IFILESYSTEM2_Unlink(suite->fs, path);
  return EndCase(suite, verdict);
}

}  // namespace fsr
