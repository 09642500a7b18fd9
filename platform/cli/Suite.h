// Running a suite the way a porting engineer reads it: each module in its own child process,
// every case with a stable identity (MODULE.ENTRY.N) and a verdict, and each module's errors
// (a crash, a failed start, an early end, no case at all, leaks, ledger faults, a stall).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "Filter.h"
#include "Host.h"
#include "Judge.h"
#include "Ledger.h"
#include "LogComponent.h"
#include "Registration.h"
#include "Runner.h"

namespace pelk {

class Scenario;

// A device module (a NAME.device descriptor beside NAME.so): its test-suite components run in
// the device host, one after the other, on one device.
struct DeviceModuleInfo {
  std::string library;                                        // NAME.so
  std::vector<std::pair<uint32_t, std::string>> components;   // class ID, name
  std::vector<std::pair<std::string, std::string>> installs;  // platform path, host file
  std::set<uint32_t> resetBefore;  // components before which the device resets ("reset" lines)
  // The good port's scenario ("scenario PATH", relative to the descriptor's folder or absolute),
  // "" for none.
  std::string scenario;
};
// Reads a descriptor; false with *error set when a line cannot be used.
bool ReadDeviceDescriptor(const std::string& file, DeviceModuleInfo* out, std::string* error);

struct RunJob {
  Host::Options host;
  RunRequest request;
  std::string label;
  const std::vector<Scenario>* scenarios = nullptr;
  std::vector<std::string> moduleFiles;  // module files named by path, registered in the child
  std::string screensDir;                // "" for none
  CaseFilter filter;
  bool device = false;  // a device module: run in the device host
  DeviceModuleInfo deviceInfo;
  bool framework =
      false;  // a framework test module: a log without any started entry is a failed init
  // The entries the run must start; the run ended early when one of them never started.
  bool checkEntries = false;
  std::vector<std::string> expectedEntries;
  // The start arguments the command line gave (the planner may add a run list of its own to the
  // request's).
  std::string startArgs;
  bool hasStartArgs = false;
  // The child is ended after this many seconds of real time, its open case failed as by a crash
  // (0: no limit).
  unsigned realTimeLimitS = 0;
  // A framework module's test list is read by the run's own child, in a host of its own before
  // the run's, rather than by a child of its own before planning (what the list holds cannot
  // change the start arguments: no filter narrows the run). The entries the run must start are
  // planned from it once the child ends.
  bool registrationInRun = false;
};

// Runs one module in a child process and judges what it showed, whatever becomes of the child
// (a signal, a sanitizer report, an exit in the middle of a case).
ModuleReport RunIsolated(const RunJob& job);
// Runs every job as RunIsolated does, at most parallel children at a time, and hands report(i, r)
// each job's report in job order: job i's as soon as it and every job before it are judged. The
// reports are the same whatever parallel is (each job writes only to its own host.outDir, which
// the jobs must not share when parallel > 1). Windows runs them one after another. r is empty for
// a job its child found nothing to run in (a framework module whose test list, read in the run's
// child, holds no entry the frame applet runs): the plan would have left that job out.
void RunIsolatedEach(const std::vector<RunJob>& jobs, unsigned parallel,
                     const std::function<void(size_t, std::optional<ModuleReport>)>& report);
// The same run in a host of the caller's (a test's, with its fakes and scripts; the job's module
// files and scenarios are added to it, job.host is not used but by a device run): the same
// messages and the same judge, so the same verdict as pelksim's, but for a crash, which ends the
// caller. The host's run is ended when it returns (its records stay readable).
ModuleReport RunInProcess(Host& host, const RunJob& job);

// Plans and runs one module as `pelksim run MODULE --bare [--args ARGS]` would, in a host of the
// caller's (RunInProcess): the same job, so the same verdicts and errors (the module's good port is
// not applied: the caller's host is set up as the caller scripts it). What the module registers is
// read in a host of its own with the caller's options (no scenario applied there).
ModuleReport RunPlannedInProcess(Host& host, const std::string& module,
                                 const std::string& args = "", bool hasArgs = false);
// The same for a request: its module (or none), start arguments, applet (started in place of the
// module when both are named, as a scenario's [run] applet is; alone, as --applet) and limits.
// scenarios, when given, are applied as pelksim applies them: in the host that reads the
// registration and in the run's host (so not by the caller), and their calls checked at the end.
ModuleReport RunPlannedInProcess(Host& host, const RunRequest& req,
                                 const std::vector<Scenario>* scenarios = nullptr);

// Reads the module's registration in a child process (scenarios applied; opts.outDir should be a
// scratch folder).
Registration ReadRegistrationIsolated(const Host::Options& opts,
                                      const std::vector<Scenario>* scenarios,
                                      const std::vector<std::string>& moduleFiles,
                                      const std::string& module);

// ---- a child run by re-invoking pelksim (Windows has no fork) ----
//
// The parent writes the job to a file and starts `pelksim --pelksim-child JOB WIRE`; the child
// runs it and writes the same messages to the file WIRE that a forked child writes to its pipe.

// The option that starts the child mode; never given by a user.
inline constexpr const char* kChildOption = "--pelksim-child";

// The job as the child reads it, one field a line; registration: read the module's test list
// (job.request.module) instead of running it. Only what the child needs is written: the
// parent's own fields (filter, framework, the entries to check) stay out.
std::string EncodeChildJob(const RunJob& job, bool registration);
// Reads a job; the scenarios are named by file, loaded by the child (job->scenarios stays null;
// *hasScenarios tells whether the parent had a scenario list at all). False with *error set
// when a line cannot be used.
bool DecodeChildJob(const std::string& text, RunJob* job, bool* registration,
                    std::vector<std::string>* scenarioFiles, bool* hasScenarios,
                    std::string* error);

// When the command line starts the child mode, runs the job and ends the process (never
// returns); otherwise returns at once. services: the fakes the child's host is built with.
void RunChildIfAsked(int argc, char** argv, const ServiceList& services);

struct SuiteTotals {
  int passed = 0, failed = 0, skipped = 0, postProcess = 0, errors = 0;
};
SuiteTotals CountAll(const std::vector<ModuleReport>& reports);

// JUnit XML as CI servers read it (one testsuite per module) and a JSON record of every case.
std::string JUnitXml(const std::vector<ModuleReport>& reports);
std::string JsonReport(const std::vector<ModuleReport>& reports);

}  // namespace pelk
