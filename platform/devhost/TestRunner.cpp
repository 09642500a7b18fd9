// The device test runner. Lines printed by a component are kept per phase and per case, so tests
// and people can see which case said what.
#include "TestRunner.h"

#include <cstdio>
#include <sstream>

#include "KivError.h"

namespace devhost {

// Takes one component through creation, Init, its cases, Cleanup and Release, and records the
// outcome in a ComponentRun. While Run works, the component calls back through kVtbl into
// Register, Print and Report; Run steers those by pointing lines_ and current_ at the phase or
// case in progress. Breaches of the contract are gathered in problems, and Summary turns the whole
// record into text. A verdict is valid only if it is the sole one and in range, so a single 5, or
// a 1 followed by a 0, both give -1.
int CaseRun::verdict() const {
  if (verdicts.size() != 1) return -1;
  int v = verdicts.front();
  return v >= TESTVERDICT_PASS && v <= TESTVERDICT_NOT_SUPPORTED ? v : -1;
}

bool CaseRun::wellFormed() const { return verdict() >= 0; }

int ComponentRun::Count(int v) const {
  int n = 0;
  for (const auto& c : cases) n += c.verdict() == v ? 1 : 0;
  return n;
}

std::string ComponentRun::Summary() const {
  std::ostringstream out;
  // The stream stays in hex until told otherwise, so dec is restored before the result codes.
  out << name << " (0x" << std::hex << clsid << std::dec << "): create " << createResult
      << ", init " << initResult << "\n";
  for (const auto& l : initLines) out << "  | " << l << "\n";
  int broken = 0;
  for (const auto& c : cases) {
    const char* word = "BROKEN";
    switch (c.verdict()) {
      case TESTVERDICT_PASS:
        word = "PASS";
        break;
      case TESTVERDICT_FAIL:
        word = "FAIL";
        break;
      case TESTVERDICT_NOT_SUPPORTED:
        word = "NOT SUPPORTED";
        break;
      default:
        // A broken case has verdict -1, which no Count below picks up, so it is tallied here and
        // added to the failures: 1 FAIL and 3 broken give "4 failed".
        ++broken;
        break;
    }
    out << word << " " << c.text << "\n";
    for (const auto& l : c.lines) out << "  | " << l << "\n";
  }
  for (const auto& l : cleanupLines) out << "  | " << l << "\n";
  for (const auto& p : problems) out << "PROBLEM " << p << "\n";
  out << Count(TESTVERDICT_PASS) << " passed, " << Count(TESTVERDICT_FAIL) + broken << " failed, "
      << Count(TESTVERDICT_NOT_SUPPORTED) << " skipped\n";
  return out.str();
}

// The initializer is positional, so the order must match the fields of ITestRunnerVtbl.
const ITestRunnerVtbl TestRunner::kVtbl = {
    kit::Bridge<ITestRunner, TestRunner>::Slot<&TestRunner::AddRef>,
    kit::Bridge<ITestRunner, TestRunner>::Slot<&TestRunner::Release>,
    kit::Bridge<ITestRunner, TestRunner>::Slot<&TestRunner::QueryInterface>,
    kit::Bridge<ITestRunner, TestRunner>::Slot<&TestRunner::Register>,
    kit::Bridge<ITestRunner, TestRunner>::Slot<&TestRunner::Reserved4>,
    kit::Bridge<ITestRunner, TestRunner>::Slot<&TestRunner::Reserved5>,
    kit::Bridge<ITestRunner, TestRunner>::Slot<&TestRunner::Print>,
    kit::Bridge<ITestRunner, TestRunner>::Slot<&TestRunner::Report>};

TestRunner::TestRunner() : RefCounted(&kVtbl) {}

int TestRunner::QueryInterface(uint32_t, void** out) {
  *out = nullptr;
  return ECLASSNOTSUPPORT;
}

// Keeps the pointer, not a copy, so the table must stay valid until Run has finished the cases.
// Refused calls count too, and a later accepted table replaces an earlier one.
int TestRunner::Register(const TestCaseEntry* table) {
  ++registerCalls_;
  if (failRegister_ != 0) return failRegister_;
  if (table == nullptr) return EBADPARM;
  table_ = table;
  return SUCCESS;
}

int TestRunner::Reserved4() { return EUNSUPPORTED; }
int TestRunner::Reserved5() { return EUNSUPPORTED; }

int TestRunner::Print(const char* format, va_list args) {
  // Formatting takes two passes, one to measure and one to write, and a va_list can be walked only
  // once, so the measuring pass uses a copy.
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string line;
  if (n > 0) {
    // One extra byte for the terminator vsnprintf writes, cut off again below: "abc" needs 4, then
    // shrinks to 3. An empty or failed format still records an empty line.
    line.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(line.data(), line.size(), format, args);
    line.resize(static_cast<size_t>(n));
  }
  (lines_ != nullptr ? *lines_ : stray_).push_back(line);
  return SUCCESS;
}

int TestRunner::Report(int verdict) {
  if (current_ == nullptr) {
    ++strayReports_;
  } else {
    current_->verdicts.push_back(verdict);
  }
  return reportResult_;
}

ComponentRun TestRunner::Run(IDeviceModule* module, uint32_t clsid) {
  ComponentRun run;
  run.clsid = clsid;
  // The runner is reused for several components; a table left from the last one would otherwise be
  // run for this one.
  table_ = nullptr;
  registerCalls_ = 0;
  stray_.clear();
  strayReports_ = 0;

  void* got = nullptr;
  run.createResult = IDEVMOD_CreateInstance(module, clsid, nullptr, &got);
  if (run.createResult != 0 || got == nullptr) {
    if (run.createResult == 0) run.problems.push_back("CreateInstance gave 0 and no object");
    return run;
  }
  ITestSuite* suite = static_cast<ITestSuite*>(got);
  const char* name = ITESTSUITE_GetName(suite);
  run.name = name != nullptr ? name : "";

  lines_ = &run.initLines;
  run.initResult = ITESTSUITE_Init(suite, runner());
  if (registerCalls_ > 1) run.problems.push_back("Register called more than once");

  // A component whose Init succeeded but registered no case has nothing to show for the run: an
  // error of the run, never a silent pass with nothing counted.
  if (run.initResult == 0 &&
      (table_ == nullptr || (table_->text == nullptr && table_->test == nullptr))) {
    run.problems.push_back("Init succeeded but registered no case");
  }
  // A component whose Init failed offers no cases, whatever it registered on the way.
  if (run.initResult == 0 && table_ != nullptr) {
    // Only an entry with both fields null ends the table; one with just a text is still listed and
    // flagged below.
    for (const TestCaseEntry* e = table_; e->text != nullptr || e->test != nullptr; ++e) {
      CaseRun c;
      c.text = e->text != nullptr ? e->text : "";
      run.cases.push_back(c);
    }
    // The list is complete before the first case runs, because current_ and lines_ point into it
    // and a push_back could move its elements.
    size_t i = 0;
    for (const TestCaseEntry* e = table_; e->text != nullptr || e->test != nullptr; ++e, ++i) {
      CaseRun& c = run.cases[i];
      if (e->test == nullptr) {
        run.problems.push_back("case without a function: " + c.text);
        continue;
      }
      if (beforeCase_) beforeCase_(c.text);
      current_ = &c;
      lines_ = &c.lines;
      c.returned = e->test(suite);
      // From here a Report belongs to no case and is counted as stray.
      current_ = nullptr;
      if (c.verdicts.size() != 1) {
        run.problems.push_back(c.text + ": reported " + std::to_string(c.verdicts.size()) +
                               " verdicts");
      } else if (c.verdict() < 0) {
        run.problems.push_back(c.text + ": reported invalid verdict " +
                               std::to_string(c.verdicts.front()));
      }
      // A silent case is already flagged for its missing verdict, so its return value is not held
      // against it as well.
      if (!c.verdicts.empty() && c.returned != reportResult_) {
        run.problems.push_back(c.text + ": returned " + std::to_string(c.returned) +
                               " instead of the report's result");
      }
    }
  }

  // Reached after a failed Init too, since the component exists and must be released. Lines
  // printed during Release also land here.
  lines_ = &run.cleanupLines;
  run.cleanupResult = ITESTSUITE_Cleanup(suite);
  run.releaseResult = ITESTSUITE_Release(suite);
  // lines_ points into the local run, so it must not outlive this call; later prints go to stray_.
  lines_ = nullptr;
  table_ = nullptr;
  if (run.releaseResult != 0) run.problems.push_back("component still referenced after Release");
  if (strayReports_ != 0) run.problems.push_back("Report called outside a case");
  for (const auto& l : stray_) run.problems.push_back("line printed outside the run: " + l);
  return run;
}

}  // namespace devhost
