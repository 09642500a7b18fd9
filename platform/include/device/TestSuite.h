/* The test-suite component interface (ITestSuite), its case table and the platform's test runner
 * (ITestRunner) that drives components on a device. */
#ifndef KIV_DEVICE_TEST_SUITE_H
#define KIV_DEVICE_TEST_SUITE_H

#include "../KivTypes.h"

KIV_BEGIN_C

#define KIVIID_ITESTSUITE 0x010302F7u

/* Verdicts a test case reports. */
#define TESTVERDICT_PASS 0
#define TESTVERDICT_FAIL 1
#define TESTVERDICT_NOT_SUPPORTED 2

typedef struct ITestSuite ITestSuite;
typedef struct ITestRunner ITestRunner;

/* A test function runs one case synchronously on the component and returns what the runner's
 * Report returned. */
typedef int (*PFNTESTCASE)(ITestSuite* suite);

/* One entry of a case table: "Name (description)" and its function. The table ends with an entry
 * whose two pointers are NULL. */
typedef struct TestCaseEntry {
  const char* text;
  PFNTESTCASE test;
} TestCaseEntry;

/* The runner calls a component on its own thread, one call at a time: Init (the component
 * registers its case table), each case's function in table order, then Cleanup. Init answering
 * other than SUCCESS means no case runs. */
typedef struct ITestSuiteVtbl {
  uint32_t (*AddRef)(ITestSuite* po);
  uint32_t (*Release)(ITestSuite* po);
  int (*QueryInterface)(ITestSuite* po, uint32_t iid, void** ppo);
  const char* (*GetName)(ITestSuite* po);
  int (*Init)(ITestSuite* po, ITestRunner* runner);
  int (*Cleanup)(ITestSuite* po);
} ITestSuiteVtbl;
struct ITestSuite {
  const ITestSuiteVtbl* pvt;
};

#define ITESTSUITE_AddRef(p) ((p)->pvt->AddRef(p))
#define ITESTSUITE_Release(p) ((p)->pvt->Release(p))
#define ITESTSUITE_QueryInterface(p, id, pp) ((p)->pvt->QueryInterface((p), (id), (void**)(pp)))
#define ITESTSUITE_GetName(p) ((p)->pvt->GetName(p))
#define ITESTSUITE_Init(p, r) ((p)->pvt->Init((p), (r)))
#define ITESTSUITE_Cleanup(p) ((p)->pvt->Cleanup(p))

typedef struct ITestRunnerVtbl {
  uint32_t (*AddRef)(ITestRunner* po);
  uint32_t (*Release)(ITestRunner* po);
  int (*QueryInterface)(ITestRunner* po, uint32_t iid, void** ppo);
  /* Takes the component's case table (kept by the runner until the component is released). */
  int (*Register)(ITestRunner* po, const TestCaseEntry* table);
  int (*Reserved4)(ITestRunner* po);
  int (*Reserved5)(ITestRunner* po);
  /* Prints one diagnostic line: %d %u %x %s and, with 64-bit arguments, %llu %llx. */
  int (*Print)(ITestRunner* po, const char* format, va_list args);
  /* Records the running case's verdict; called exactly once per case, last. */
  int (*Report)(ITestRunner* po, int verdict);
} ITestRunnerVtbl;
struct ITestRunner {
  const ITestRunnerVtbl* pvt;
};

#define ITESTRUNNER_Register(p, t) ((p)->pvt->Register((p), (t)))
#define ITESTRUNNER_Print(p, f, a) ((p)->pvt->Print((p), (f), (a)))
#define ITESTRUNNER_Report(p, v) ((p)->pvt->Report((p), (v)))

KIV_END_C

#endif
