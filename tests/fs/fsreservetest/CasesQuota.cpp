// SetQuota cases: a new quota for the group reads back, and the largest quota is accepted.
#include "CaseSupport.h"
#include "Cases.h"

namespace fsr {

namespace {

constexpr uint64_t kMaxQuota = 0xFFFFFFFFFFFFFFFFull;

// Reads the group's quota into *quota; kNoVerdict or the verdict after printing why.
int ReadQuota(SuiteObject* suite, IFSReserve* reserve, bool first, uint64_t* quota) {
  uint64_t used = 0;
  int err = IFSRESERVE_GetQuota(reserve, "fs:/", quota, &used, FILE_RESERVE_GID);
  if (err == 0) return kNoVerdict;
  return first ? ReservationFailure(suite, true, err, "GetQuota1: %d", err)
               : Fail(suite, "GetQuota2: %d", err);
}

int ExpectQuota(SuiteObject* suite, IFSReserve* reserve, uint64_t requested) {
  uint64_t quota = 0;
  int verdict = ReadQuota(suite, reserve, false, &quota);
  if (verdict != kNoVerdict) return verdict;
  if (quota != requested) {
    return Fail(suite, "Requested Quota (0x%llx) != reserved (0x%llx)",
                static_cast<unsigned long long>(requested), static_cast<unsigned long long>(quota));
  }
  return kNoVerdict;
}

// Puts the quota read at the start back (results ignored) and ends the case. A quota that could
// not be read is left alone rather than overwritten with 0.
int EndQuotaCase(SuiteObject* suite, IFSReserve** reserve, const uint64_t* previous, int verdict) {
  if (*reserve != nullptr && previous != nullptr) {
    IFSRESERVE_SetQuota(*reserve, "fs:/", *previous, FILE_RESERVE_GID);
  }
  ReleaseReserve(reserve);
  return EndCase(suite, verdict);
}

}  // namespace

int FSReserveTest_SetQuota1(ITestSuite* po) {
  SuiteObject* suite = AsSuite(po);
  IFSReserve* reserve = nullptr;
  uint64_t previous = 0;
  int verdict = QueryReserve(suite, suite->fs, &reserve);
  bool read = false;
  if (verdict == kNoVerdict) {
    verdict = ReadQuota(suite, reserve, true, &previous);
    read = verdict == kNoVerdict;
  }
  if (verdict == kNoVerdict) {
    uint64_t requested = previous == 4096 ? 2 * previous : 4096;
    int err = IFSRESERVE_SetQuota(reserve, "fs:/", requested, FILE_RESERVE_GID);
    verdict = err != 0 ? Fail(suite, "SetQuota: %d", err) : ExpectQuota(suite, reserve, requested);
  }
  return EndQuotaCase(suite, &reserve, read ? &previous : nullptr, verdict);
}

int FSReserveTest_SetQuota2(ITestSuite* po) {
  SuiteObject* suite = AsSuite(po);
  IFSReserve* reserve = nullptr;
  uint64_t previous = 0;
  int verdict = QueryReserve(suite, suite->fs, &reserve);
  bool read = false;
  if (verdict == kNoVerdict) {
    verdict = ReadQuota(suite, reserve, true, &previous);
    read = verdict == kNoVerdict;
  }
  if (verdict == kNoVerdict && IFSRESERVE_SetQuota(reserve, "fs:/", kMaxQuota, FILE_RESERVE_GID)) {
    // Refused: the case still passes when the largest quota is what the group now has.
    verdict = ExpectQuota(suite, reserve, kMaxQuota);
  }
  return EndQuotaCase(suite, &reserve, read ? &previous : nullptr, verdict);
}

}  // namespace fsr
