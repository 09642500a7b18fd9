// Test functions of the reservation cases registered by the components' tables.
#ifndef FSRESERVETEST_CASES_H
#define FSRESERVETEST_CASES_H

#include "device/TestSuite.h"

namespace fsr {

// The case names are kept once, as a list that applies the macro X to each. The list puts no
// separators between entries, so X must supply its own punctuation. Every row except the last
// needs its trailing backslash, or the definition ends early. This macro stays defined after the
// header, so an including file can expand it with another X.
#define FSR_CASE_LIST(X)                   \
  X(FSReserveTest_SetGroup1)               \
  X(FSReserveTest_SetGroup2)               \
  X(FSReserveTest_SetGroup3)               \
  X(FSReserveTest_SetGroup4)               \
  X(FSReserveTest_SetGroup5)               \
  X(FSReserveTest_SetGroup6)               \
  X(FSReserveTest_SetGroup7)               \
  X(FSReserveTest_SetGroup8)               \
  X(FSReserveTest_SetGroup9)               \
  X(FSReserveTest_SetGroup10)              \
  X(FSReserveTest_GetGroup1)               \
  X(FSReserveTest_GetGroup2)               \
  X(FSReserveTest_GetGroup3)               \
  X(FSReserveTest_GetGroup4)               \
  X(FSReserveTest_GetGroup5)               \
  X(FSReserveTest_GetGroup6)               \
  X(FSReserveTest_GetGroup7)               \
  X(FSReserveTest_SetReservation1)         \
  X(FSReserveTest_SetReservation2)         \
  X(FSReserveTest_SetReservation2b)        \
  X(FSReserveTest_SetReservation3)         \
  X(FSReserveTest_SetReservation4)         \
  X(FSReserveTest_SetReservation5)         \
  X(FSReserveTest_SetReservation5b)        \
  X(FSReserveTest_SetReservation6)         \
  X(FSReserveTest_PrivilegeTest1)          \
  X(FSReserveTest_PrivilegeTest2)          \
  X(FSReserveTest_PrivilegeTest3)          \
  X(FSReserveTest_SetQuota1)               \
  X(FSReserveTest_SetQuota2)               \
  X(FSReserveTest_SetReservationMultiple1) \
  X(FSReserveTest_SetReservationMultiple2) \
  X(FSReserveTest_SetReservationMultiple3) \
  X(FSReserveTest_SetGroupMultiple1)       \
  X(FSReserveTest_SetReservation7)         \
  X(FSReserveTest_SetReservation8)         \
  X(FSReserveTest_SetReservation9)         \
  X(FSReserveTest_ConditionsBeforeReset)   \
  X(FSReserveTest_ConditionsAfterReset)

// The semicolon belongs to the macro: FSReserveTest_SetGroup1 becomes "int
// FSReserveTest_SetGroup1(ITestSuite* suite);".
#define FSR_DECLARE_CASE(name) int name(ITestSuite* suite);
// Expanded inside namespace fsr, so each definition must be in that namespace with this exact
// parameter; a different one would make an overload and leave the declared function undefined.
FSR_CASE_LIST(FSR_DECLARE_CASE)
#undef FSR_DECLARE_CASE

}  // namespace fsr

#endif
