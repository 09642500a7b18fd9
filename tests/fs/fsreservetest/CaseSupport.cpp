// Shared rules of the reservation cases (fresh paths, QueryInterface, "not supported", endings).
#include "CaseSupport.h"

#include <stdarg.h>

namespace fsr {

namespace {

// Takes a started va_list so that ReservationFailure and Fail can both forward their variable
// arguments; va_start and va_end stay with those callers. Without a runner the text is dropped,
// yet the caller still returns its verdict.
void PrintV(SuiteObject* suite, const char* format, va_list ap) {
  if (suite->runner != nullptr) ITESTRUNNER_Print(suite->runner, format, ap);
}

}  // namespace

FreshResult MakeFresh(SuiteObject* suite, IFileSystem2* fs, const char* path) {
  FSStat st = {};
  // Any Stat error counts as absent, whatever its code, and nothing is removed then.
  if (IFILESYSTEM2_Stat(fs, path, &st) != 0) return kFreshAbsent;
  int err = st.mode == FS_MODE_DIR ? IFILESYSTEM2_RmDir(fs, path) : IFILESYSTEM2_Unlink(fs, path);
  if (err != 0 && err != 257 && err != 265) {
    RunnerPrintf(suite->runner, "File Exists and can not be removed: %d", err);
    return kFreshFailed;
  }
  return kFreshRemoved;
}

int QueryReserve(SuiteObject* suite, IFileSystem2* fs, IFSReserve** out) {
  *out = nullptr;
  void* got = nullptr;
  int err = IFILESYSTEM2_QueryInterface(fs, KIVIID_IFSRESERVE, &got);
  if (err == 3) {
    RunnerPrintf(suite->runner, "IFSReserve interface is not supported");
    return TESTVERDICT_NOT_SUPPORTED;
  }
  // Success with a null interface is a failure too, printed as "QI: 0", so kNoVerdict guarantees a
  // usable *out.
  if (err != 0 || got == nullptr) {
    RunnerPrintf(suite->runner, "QI: %d", err);
    return TESTVERDICT_FAIL;
  }
  *out = static_cast<IFSReserve*>(got);
  return kNoVerdict;
}

int ReservationFailure(SuiteObject* suite, bool firstCall, int err, const char* format, ...) {
  // Once an earlier reservation call has succeeded, the file system evidently supports
  // reservations, so a later 20 is a real failure.
  if (firstCall && err == 20) {
    RunnerPrintf(suite->runner, "Underlying filesystem does not support reservation");
    return TESTVERDICT_NOT_SUPPORTED;
  }
  va_list ap;
  va_start(ap, format);
  PrintV(suite, format, ap);
  va_end(ap);
  return TESTVERDICT_FAIL;
}

int Fail(SuiteObject* suite, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  PrintV(suite, format, ap);
  va_end(ap);
  return TESTVERDICT_FAIL;
}

int BytesLeavingFree(SuiteObject* suite, uint32_t bpb, uint32_t available, uint32_t keep,
                     uint64_t* bytes) {
  *bytes = 0;
  // Must precede the unsigned subtraction. With bpb 4096, available 10 and keep 2, the result is
  // 4096 x 8 = 32768; bpb is widened first so that large products keep their upper bits.
  if (available < keep) {
    return Fail(suite,
                "Only %u blocks are available in the unreserved portion, fewer than the %u "
                "blocks this test leaves free",
                available, keep);
  }
  *bytes = static_cast<uint64_t>(bpb) * (available - keep);
  return kNoVerdict;
}

int EndCase(SuiteObject* suite, int verdict) {
  // The caller gets what ReportVerdict returns, which need not be the verdict itself.
  return ReportVerdict(suite, verdict == kNoVerdict ? TESTVERDICT_PASS : verdict);
}

int AllocFilled(SuiteObject* suite, uint32_t size, char fill, char** out) {
  *out = nullptr;
  void* block = nullptr;
  int err = IENV_Alloc(suite->env, size, &block);
  if (err != 0) return err;
  // A successful call that yields no block becomes 2, the out-of-memory code, so 0 always comes
  // with a buffer.
  if (block == nullptr) return 2;
  char* p = static_cast<char*>(block);
  for (uint32_t i = 0; i < size; ++i) p[i] = fill;
  *out = p;
  return 0;
}

void FreeBuffer(SuiteObject* suite, char** buffer) {
  if (*buffer == nullptr) return;
  void* block = *buffer;
  *buffer = nullptr;
  // The local copy carries the block, because the caller's pointer is already cleared; a repeated
  // call then stops at the null check.
  IENV_Realloc(suite->env, 0, &block);
}

void ReleaseFile(IFSFile** file) {
  if (IFSFile* f = *file) {
    *file = nullptr;
    IFSFILE_Release(f);
  }
}

void ReleaseReserve(IFSReserve** reserve) {
  if (IFSReserve* r = *reserve) {
    *reserve = nullptr;
    IFSRESERVE_Release(r);
  }
}

}  // namespace fsr
