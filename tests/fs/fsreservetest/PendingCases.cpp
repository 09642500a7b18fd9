// Cases whose bodies this version of the module does not carry yet. Each one says so and reports
// a failure, so a run never counts an unbuilt case as passed (or as unsupported by the device).
#include "Cases.h"
#include "Suites.h"

namespace fsr {

namespace {

int CaseNotBuilt(ITestSuite* po, const char* name) {
  SuiteObject* suite = AsSuite(po);
  RunnerPrintf(suite->runner, "%s: case not built in this version of the module", name);
  return ReportVerdict(suite, TESTVERDICT_FAIL);
}

}  // namespace

#define FSR_PENDING_CASE(name) \
  int name(ITestSuite* suite) { return CaseNotBuilt(suite, #name); }
FSR_PENDING_CASE(FSReserveTest_SetReservation7)
FSR_PENDING_CASE(FSReserveTest_SetReservation8)
FSR_PENDING_CASE(FSReserveTest_SetReservation9)
#undef FSR_PENDING_CASE

}  // namespace fsr
