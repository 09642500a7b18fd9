// A device module's run: every component in the device host, one after the other, on one device.
// The device is what the fakes offer (their DeviceSupply), scripted by the scenarios through the
// host the fakes are attached to; its cases go on the wire as a log per component, so the parent
// reads them like a module's log.
#include <fstream>
#include <memory>
#include <sstream>

#include "DeviceEnvironment.h"
#include "DeviceHost.h"
#include "DeviceSupply.h"
#include "HostRun.h"
#include "Scenario.h"
#include "Suite.h"

namespace pelk {

namespace {

using Supplies = std::vector<std::shared_ptr<devhost::DeviceSupply>>;

// Puts the module's shipped files on the device, unless a scenario put a file there already;
// the first fake's device that takes a file holds it.
void Install(const RunJob& job, const Supplies& supplies, const WireSink& send) {
  for (const auto& [path, file] : job.deviceInfo.installs) {
    bool there = false;
    for (const auto& s : supplies) there = there || s->HasFile(path);
    if (there) continue;  // the scenario's file wins over the shipped one
    std::ifstream in(file, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    bool added = false;
    for (const auto& s : supplies) added = added || (in && s->AddFile(path, content.str()));
    if (!added) send(wire::Error{"cannot install " + file + " as " + path});
  }
}

// One component's cases: each case's record as it starts; what it printed and its verdict
// once the component is done.
void RunComponent(devhost::DeviceHost& host, uint32_t clsid, const std::string& name,
                  uint64_t& clock, const WireSink& send) {
  const std::string log = name;
  int64_t number = 0;
  send(wire::Open{log, name, false});
  host.runner().SetBeforeCase([&, log, name](const std::string& text) {
    ++number;
    // The device host has no clock: records are numbered in order.
    send(wire::Record{log, "case", clock++, number, 0, "", text, "", name});
    send(wire::Entry{log, name});
  });
  devhost::ComponentRun run = host.Run(clsid);
  if (run.createResult != 0) {
    send(wire::Error{name + ": the component cannot be created (result " +
                     std::to_string(run.createResult) + ")"});
  }
  for (const std::string& p : run.problems) send(wire::Error{name + ": " + p});
  int64_t index = 0;
  for (const devhost::CaseRun& c : run.cases) {
    ++index;
    const int verdict = c.verdict();
    const int64_t code = verdict == TESTVERDICT_PASS            ? 1
                         : verdict == TESTVERDICT_NOT_SUPPORTED ? 5
                                                                : 2;
    std::string text;
    if (verdict < 0) text = "reported " + std::to_string(c.verdicts.size()) + " verdicts";
    send(wire::DeviceResult{log, index, code, text});
    for (const std::string& l : c.lines) send(wire::DeviceLine{log, index, l});
  }
  send(wire::Cleanup{log});
}

// Drops the module as the device's end does, naming references it still holds.
void ReleaseModule(devhost::DeviceHost& host, const WireSink& send) {
  const uint32_t left = host.ReleaseModule();
  if (left != 0) {
    send(wire::Fault{"the module object still has " + std::to_string(left) +
                     " references after the host's release"});
  }
}

// What the environment found once the module was released.
void ReportEnvironment(const devhost::DeviceEnvironment& env, const WireSink& send) {
  if (env.liveBlocks() != 0) {
    std::istringstream report(env.LeakReport());
    std::string line;
    while (std::getline(report, line)) send(wire::Error{"leak: " + line});
  }
  if (env.badFrees() != 0) {
    send(wire::Fault{std::to_string(env.badFrees()) +
                     " frees of blocks the environment never gave (double free?)"});
  }
  if (env.extraRefs() != 0) {
    send(wire::Fault{"the environment still has " + std::to_string(env.extraRefs()) +
                     " references the module took"});
  }
}

}  // namespace

void ReportDeviceRun(const RunJob& job, const WireSink& send) {
  // The device comes from a host, so the scenarios script it (the fakes' sections: geometry,
  // settings, switches, faults, and the files they place); the host's faults that never fired
  // and the expected calls that never came are reported at the end.
  Host scenarioHost(job.host);
  ApplyScenarios(scenarioHost, job.scenarios, send);
  const Supplies supplies = devhost::DeviceSuppliesOf(scenarioHost);
  if (supplies.empty()) {
    const std::string why = "no fake of the host offers a device to run device modules on";
    send(wire::Error{why});
    send(wire::End{0, why, false});
    return;
  }
  devhost::DeviceEnvironment env;
  for (const auto& s : supplies) {
    std::string why;
    if (!s->Attach(env, &why)) {
      send(wire::Error{why});
      send(wire::End{0, why, false});
      return;
    }
  }
  Install(job, supplies, send);
  uint64_t clock = 0;
  std::string runError;
  {
    auto host = std::make_unique<devhost::DeviceHost>(env);
    std::string error;
    if (!host->Load(job.deviceInfo.library, &error)) {
      runError = "the device module cannot be loaded: " + error;
    } else {
      bool first = true;
      for (const auto& [clsid, name] : job.deviceInfo.components) {
        if (!first && job.deviceInfo.resetBefore.count(clsid) != 0) {
          // The device resets: the module goes, the device keeps what a restart keeps, and
          // the module is loaded again.
          ReleaseModule(*host, send);
          host = std::make_unique<devhost::DeviceHost>(env);
          for (const auto& s : supplies) s->Reset();
          if (!host->Load(job.deviceInfo.library, &error)) {
            send(wire::Error{"the device module cannot be loaded again after the reset: " + error});
            break;
          }
        }
        first = false;
        RunComponent(*host, clsid, name, clock, send);
      }
    }
    ReleaseModule(*host, send);
  }
  // One end, after the module is released: a module that could not be loaded never started.
  send(wire::End{clock, runError, runError.empty()});
  ReportEnvironment(env, send);
  for (const auto& s : supplies) {
    for (const std::string& f : s->Faults()) send(wire::Fault{f});
  }
  for (const std::string& f : scenarioHost.UnfiredFaults()) send(wire::Unfired{f});
  for (const std::string& f : scenarioHost.UndeclaredFaultKinds()) {
    send(wire::Error{"stand-in fault: " + f});
  }
  if (job.scenarios != nullptr) {
    for (const Scenario& s : *job.scenarios) {
      for (const std::string& f : s.CheckCalls(scenarioHost)) send(wire::Calls{f});
    }
  }
}

}  // namespace pelk
