// The stand-in's test runner for device test-suite components: creates a component through a
// device module object, hands itself to Init, runs every registered case one by one, then calls
// Cleanup and releases the component, checking that each case reports exactly one verdict.
#ifndef PELK_DEVHOST_TESTRUNNER_H
#define PELK_DEVHOST_TESTRUNNER_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Bridge.h"
#include "device/DeviceEnv.h"
#include "device/TestSuite.h"

namespace devhost {

namespace kit = ::pelk::kit;

struct CaseRun {
  std::string text;                // the registered "Name (description)"
  std::vector<int> verdicts;       // every Report call of the case, in order
  int returned = 0;                // what the test function returned
  std::vector<std::string> lines;  // printed while the case ran

  // The case's verdict when it reported exactly one valid verdict, else -1.
  int verdict() const;
  // Exactly one Report with 0, 1 or 2, and the function returned Report's result.
  bool wellFormed() const;
};

struct ComponentRun {
  uint32_t clsid = 0;
  int createResult = -1;
  std::string name;
  int initResult = -1;
  std::vector<std::string> initLines;
  std::vector<CaseRun> cases;
  int cleanupResult = -1;
  std::vector<std::string> cleanupLines;
  uint32_t releaseResult = 0;
  // Contract breaches seen by the runner (a case without one valid verdict, an Init that
  // succeeded without registering a case, ...): each is an error of the run.
  std::vector<std::string> problems;

  int Count(int verdict) const;
  // One line per case ("PASS", "FAIL", "NOT SUPPORTED" or "BROKEN", then the text), the lines it
  // printed indented below, and a closing "N passed, N failed, N skipped" line.
  std::string Summary() const;
};

class TestRunner : public kit::RefCounted<ITestRunner, TestRunner> {
 public:
  TestRunner();
  TestRunner(const TestRunner&) = delete;
  TestRunner& operator=(const TestRunner&) = delete;

  ITestRunner* runner() { return iface(); }
  void LastRelease() {}  // the host owns the runner

  // The whole life of one component: create, Init, cases, Cleanup, Release.
  ComponentRun Run(IDeviceModule* module, uint32_t clsid);

  // Register answers this code instead of taking the table (0 clears it).
  void FailRegister(int code) { failRegister_ = code; }
  // Called with each case's text just before the case runs (to script the device for one case).
  void SetBeforeCase(std::function<void(const std::string&)> hook) {
    beforeCase_ = std::move(hook);
  }
  // Report answers this value (default 0).
  void SetReportResult(int value) { reportResult_ = value; }

 private:
  static const ITestRunnerVtbl kVtbl;
  int QueryInterface(uint32_t iid, void** out);
  int Register(const TestCaseEntry* table);
  int Reserved4();
  int Reserved5();
  int Print(const char* format, va_list args);
  int Report(int verdict);

  const TestCaseEntry* table_ = nullptr;
  int registerCalls_ = 0;
  int failRegister_ = 0;
  int reportResult_ = 0;
  std::vector<std::string>* lines_ = nullptr;  // where printed lines go now
  CaseRun* current_ = nullptr;                 // the running case, if any
  std::vector<std::string> stray_;             // lines and reports outside any phase
  int strayReports_ = 0;
  std::function<void(const std::string&)> beforeCase_;
};

}  // namespace devhost

#endif
