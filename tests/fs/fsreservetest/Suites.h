// The five test-suite components of fsreservetest, their shared object, the test directory and
// the helpers every reservation case uses (runner print and report, recursive removal).
#ifndef FSRESERVETEST_SUITES_H
#define FSRESERVETEST_SUITES_H

#include "device/DeviceEnv.h"
#include "device/FileSystem2.h"
#include "device/TestSuite.h"

namespace fsr {

// The directory under which every case creates its paths.
#define TEST_ROOT "fs:/~0x0109e3c2/test"
// The reservation group the cases work with ("Pelk File Reserve") and the second group.
constexpr uint32_t FILE_RESERVE_GID = 0x0108EFA4u;
constexpr uint32_t SECOND_RESERVE_GID = 0x0109E1F1u;

// One per component instance, 20 bytes on the device.
struct SuiteObject {
  ITestSuite iface;     // the component's constant method table
  int32_t count;        // plain count: the runner drives a component from one thread
  IEnvironment* env;    // counted
  ITestRunner* runner;  // borrowed, set by Init
  IFileSystem2* fs;     // created by Init, released by Cleanup
};

#if UINTPTR_MAX == 0xFFFFFFFF
static_assert(sizeof(SuiteObject) == 20, "suite object is 20 bytes on the device");
#endif

inline SuiteObject* AsSuite(ITestSuite* po) { return reinterpret_cast<SuiteObject*>(po); }

int NewFSReserveTest(IEnvironment* env, uint32_t clsid, void** out);
int NewFSReserveMultiGroup(IEnvironment* env, uint32_t clsid, void** out);
int NewFSReserveFullFS(IEnvironment* env, uint32_t clsid, void** out);
int NewFSReserveBeforeReset(IEnvironment* env, uint32_t clsid, void** out);
int NewFSReserveAfterReset(IEnvironment* env, uint32_t clsid, void** out);

// Prints one line through the runner's print operation.
void RunnerPrintf(ITestRunner* runner, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// Reports the case's verdict; a test function returns this call's result.
int ReportVerdict(SuiteObject* suite, int verdict);

// 0 when path is gone afterwards (or never existed), else an error code.
int RemoveDirRecursive(SuiteObject* suite, const char* path);
// 1 when TEST_ROOT was removed, else 0 after printing why.
int RemoveTestDir(SuiteObject* suite);
// 1 when TEST_ROOT was removed and made again, else 0.
int RecreateTestDir(SuiteObject* suite);

// Case tables in registration order, each ending with a null entry.
extern const TestCaseEntry kFSReserveTestCases[];
extern const TestCaseEntry kFSReserveMultiGroupCases[];
extern const TestCaseEntry kFSReserveFullFSCases[];
extern const TestCaseEntry kFSReserveBeforeResetCases[];
extern const TestCaseEntry kFSReserveAfterResetCases[];

}  // namespace fsr

#endif
