// Planning a run: from the command line's choices and the catalogue of the modules folder to the
// jobs to run, one per module run, each with its start arguments, its filter mapped onto the
// frame applet's own selection, and the entries it must start. No module runs here: what a
// framework module registers comes from a reader the caller gives (a child process in pelksim,
// a table in tests).
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Host.h"
#include "Registration.h"
#include "Suite.h"

namespace pelk {

class Scenario;

// What the parent needs to know of a module, read without loading it into a run.
struct ModuleFacts {
  bool hasApplet = false;
  Registration manifest;
  bool device = false;  // a device module, run in the device host
  DeviceModuleInfo deviceInfo;
  // The scenario file of the module's good port (its manifest's or descriptor's scenario line,
  // made absolute against the folder the line was read in), "" for none.
  std::string goodPort;
};

struct Catalogue {
  std::vector<std::string> names;
  std::map<std::string, ModuleFacts> facts;
  std::vector<std::string> files;  // module files named by path, registered in every child
  std::map<KivClsId, std::string> classOwner;  // module classes and the module serving each
};

// Reads the manifests of base.moduleDir (and base.moreModuleDirs) and the device descriptors, and
// registers the module files that names holds (each replaced by its module's name). False with
// *error set for a file that cannot be used. Sets up no platform and writes nothing.
bool ReadCatalogue(const Host::Options& base, std::vector<std::string>& names, Catalogue* cat,
                   std::string* error);

// A module's good port as a run applies it: the scenarios its jobs run with and what their [run]
// sections say (an applet started in the module's place, the cases to run).
struct ModulePort {
  const std::vector<Scenario>* scenarios = nullptr;
  std::string applet;  // a class ID in hexadecimal, "" for none
  std::string filter;  // "" for none
};

// What the command line asks of a run.
struct RunChoices {
  std::vector<std::string> names;  // modules to run (module names after ReadCatalogue); none: all
  std::string applet;              // a class ID in hexadecimal to start instead, "" for none
  std::vector<std::string> args;   // TEXT or MODULE=TEXT
  std::string filter;              // the case filter's pattern
  unsigned realTimeLimitS = 0;     // each child's real-time limit in seconds (0: none)
  uint64_t virtualLimitMs = RunRequest{}.virtualLimitMs;  // each run's virtual-time limit
  // The applet comes from a scenario's [run] section: with modules named, it starts in place of
  // each (a test driver that works the module), and its runs carry the module's name.
  bool appletInPlace = false;
  // Each module's own good port, by module: its jobs run with the port's scenarios, applet and
  // filter instead of the run's (a module without one runs with the run's).
  std::map<std::string, ModulePort> ports;
  // A framework module whose run no filter narrows has its test list read in its run's child
  // (RunJob::registrationInRun), not by the reader before planning.
  bool registrationInRun = false;
};

// The modules a run of these choices starts (before any filter): those named, the module that
// serves --applet, or every runnable deliverable.
std::vector<std::string> ModulesOfRun(const RunChoices& choices, const Catalogue& cat);

// A framework module's job narrowed to what its registration lists: the filter maps onto the
// frame applet's own selection ("-rs"), and the entries the run must start are noted. *keep: the
// job has something to run. False with *usage set when the filter selects an entry a run list
// cannot name.
bool SelectEntries(RunJob& job, const Registration& reg, bool* keep, std::string* usage);

using RegistrationReader = std::function<Registration(const std::string& module)>;

// The jobs of the run, in order; false with *usage set when the choices cannot make a run (a
// usage error, "no case matches PATTERN" for a filter that leaves no module to run, or a good
// port's filter that leaves nothing of its module). base: the host options every job runs with;
// when the run has several jobs, each writes into a folder of its own, base.outDir/LABEL.
bool PlanRun(const RunChoices& choices, const Catalogue& cat, const Host::Options& base,
             const std::vector<Scenario>* scenarios, const RegistrationReader& readRegistration,
             std::vector<RunJob>* jobs, std::string* usage);

}  // namespace pelk
