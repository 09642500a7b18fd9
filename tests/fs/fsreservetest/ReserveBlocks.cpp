// Limit setting, read-back and write steps shared by the SetGroup and reservation cases.
#include "ReserveBlocks.h"

namespace fsr {

namespace {

using ull = unsigned long long;

int LimitMismatch(SuiteObject* suite, uint64_t requested, uint64_t limit) {
  return Fail(suite, "Requested reservation (%llu) != reserved (%llu)", static_cast<ull>(requested),
              static_cast<ull>(limit));
}

}  // namespace

int ReadOriginalLimit(SuiteObject* suite, LimitSteps* s, bool firstCall) {
  int err = IFSRESERVE_GetReservation(s->reserve, "fs:/", &s->limit0, &s->used0, FILE_RESERVE_GID);
  if (err != 0) return ReservationFailure(suite, firstCall, err, "GetReservation1: %d", err);
  s->read0 = true;
  RunnerPrintf(suite->runner,
               "Original reservation limit for Pelk File Reserve - %llu bytes, used - %llu bytes",
               static_cast<ull>(s->limit0), static_cast<ull>(s->used0));
  return kNoVerdict;
}

int ApplyLimit(SuiteObject* suite, LimitSteps* s) {
  int err = IFSRESERVE_SetReservation(s->reserve, "fs:/", s->request, FILE_RESERVE_GID);
  if (err != 0) return Fail(suite, "SetReservation: %d", err);
  RunnerPrintf(suite->runner, "Setting reservation limit for Pelk File Reserve - %llu bytes, ",
               static_cast<ull>(s->request));
  err = IFSRESERVE_GetReservation(s->reserve, "fs:/", &s->limit1, &s->used1, FILE_RESERVE_GID);
  if (err != 0) return Fail(suite, "GetReservation2: %d", err);
  RunnerPrintf(suite->runner,
               "New reservation limit for Pelk File Reserve - %llu bytes, used - %llu bytes",
               static_cast<ull>(s->limit1), static_cast<ull>(s->used1));
  if (s->limit1 != s->request) return LimitMismatch(suite, s->request, s->limit1);
  return kNoVerdict;
}

int ReadBack(SuiteObject* suite, LimitSteps* s, int n, ReadBackText text, uint64_t* limit,
             uint64_t* used) {
  int err = IFSRESERVE_GetReservation(s->reserve, "fs:/", limit, used, FILE_RESERVE_GID);
  if (err != 0) {
    if (n == 3) return Fail(suite, "GetReservation3: %d", err);
    if (n == 4) return Fail(suite, "GetReservation4: %d", err);
    return Fail(suite, "GetReservation5: %d", err);
  }
  ull l = *limit;
  ull u = *used;
  switch (text) {
    case kAfterWrittenText:
      RunnerPrintf(suite->runner,
                   "After file was WRITTEN, updated reservation limit for Pelk File Reserve - "
                   "%llu bytes, used - %llu bytes",
                   l, u);
      break;
    case kAfterDeletedText:
      RunnerPrintf(suite->runner,
                   "After file was DELETED, updated reservation limit for Pelk File Reserve - "
                   "%llu bytes, used - %llu bytes",
                   l, u);
      break;
    case kAfterMoreText:
      RunnerPrintf(suite->runner,
                   "After more data was written to file, updated reservation limit for Pelk File "
                   "Reserve - %llu bytes, used - %llu bytes",
                   l, u);
      break;
    case kUpdatedText:
      RunnerPrintf(suite->runner,
                   "Updated reservation limit for Pelk File Reserve - %llu bytes, used - %llu "
                   "bytes",
                   l, u);
      break;
  }
  if (*limit != s->request) return LimitMismatch(suite, s->request, *limit);
  return kNoVerdict;
}

void GiveBackLimit(LimitSteps* s) {
  if (s->reserve != nullptr && s->read0) {
    IFSRESERVE_SetReservation(s->reserve, "fs:/", s->limit0, FILE_RESERVE_GID);
  }
  ReleaseReserve(&s->reserve);
}

int WriteText(SuiteObject* suite, IFSFile* file, const char* text, uint32_t length,
              uint32_t* total) {
  uint32_t written = 0;
  int err = IFSFILE_Write(file, text, length, &written);
  if (err != 0 || written != length) {
    return Fail(suite, "Write: %d, written %d", err, static_cast<int>(written));
  }
  *total += written;
  return kNoVerdict;
}

int WriteOnce(SuiteObject* suite, IFSFile* file, const char* text9, const char* path) {
  uint32_t total = 0;
  int verdict = WriteText(suite, file, text9, 9, &total);
  if (verdict == kNoVerdict) {
    RunnerPrintf(suite->runner, "Wrote %d bytes to %s", static_cast<int>(total), path);
  }
  return verdict;
}

int Preamble(SuiteObject* suite, LimitSteps* s) {
  int verdict = QueryReserve(suite, suite->fs, &s->reserve);
  if (verdict != kNoVerdict) return verdict;
  int err = IFSRESERVE_GetReservation(s->reserve, "fs:/", &s->limit0, &s->used0, FILE_RESERVE_GID);
  if (err != 0) return ReservationFailure(suite, true, err, "GetReservation1: %d", err);
  s->read0 = true;
  if ((err = IFSRESERVE_SetReservation(s->reserve, "fs:/", s->request, FILE_RESERVE_GID)) != 0) {
    return Fail(suite, "SetReservation: %d", err);
  }
  err = IFSRESERVE_GetReservation(s->reserve, "fs:/", &s->limit1, &s->used1, FILE_RESERVE_GID);
  if (err != 0) return Fail(suite, "GetReservation2: %d", err);
  if (s->limit1 != s->request) {
    return Fail(suite, "Requested reservation 0x%llx, reserved 0x%llx",
                static_cast<ull>(s->request), static_cast<ull>(s->limit1));
  }
  return kNoVerdict;
}

int OpenCreated(SuiteObject* suite, const char* path, Announce announce, IFSFile** file) {
  int err = IFILESYSTEM2_Open(suite->fs, path, "rwc", file);
  if (err != 0) {
    *file = nullptr;
    return Fail(suite, "Creat: %d", err);
  }
  if (announce == kCreatedFile) RunnerPrintf(suite->runner, "Created file %s", path);
  if (announce == kCreateAFile) RunnerPrintf(suite->runner, "Create a file %s", path);
  return kNoVerdict;
}

int AddToGroup(SuiteObject* suite, IFSReserve* reserve, const char* path) {
  int err = IFSRESERVE_SetGroup(reserve, path, FILE_RESERVE_GID);
  if (err != 0) return Fail(suite, "SetGroup: %d", err);
  RunnerPrintf(suite->runner, "Added %s path to Pelk File Reserve", path);
  return kNoVerdict;
}

}  // namespace fsr
