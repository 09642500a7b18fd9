// A run in a host, reported as wire messages to a sink: the same for a child process (the sink
// writes its wire) and for a test that runs a module in its own host (the sink keeps them).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Host.h"
#include "Wire.h"

namespace pelk {

class Scenario;
struct RunJob;

using WireSink = std::function<void(const wire::Message&)>;

// Applies the scenarios to the host; an error of theirs is sent as the run's error.
void ApplyScenarios(Host& host, const std::vector<Scenario>* scenarios, const WireSink& send);

// Runs job.request in host (module files and scenarios already in it) and sends everything the
// run showed, up to the checks after its end (leaks, ledger faults, unfired faults, calls); the
// host's run is ended. Sends no DONE: the caller does when nothing more can go wrong.
void ReportRun(Host& host, const RunJob& job, const WireSink& send);

// Reads module's registration in host and sends it (REG, then REGENTRY for each entry).
void ReportRegistration(Host& host, const std::string& module, const WireSink& send);

// Runs a device module's components in the device host, over the device the scenarios script.
void ReportDeviceRun(const RunJob& job, const WireSink& send);

}  // namespace pelk
