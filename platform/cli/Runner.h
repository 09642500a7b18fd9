// Runs modules in a host to completion in virtual time and collects what each case showed.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "Host.h"
#include "Ledger.h"
#include "LogComponent.h"

namespace pelk {

struct RunRequest {
  std::string module;   // deliverable name (or "" with an explicit applet)
  KivClsId applet = 0;  // 0: the module's manifest applet
  std::string args;     // start argument string
  bool hasArgs = false;
  uint64_t maxPasses = 20'000'000;
  uint64_t virtualLimitMs = 14ull * 24 * 3600 * 1000;  // two virtual weeks
};

struct ModuleRun {
  std::string module;
  KivClsId applet = 0;
  bool started = false;
  std::string error;  // why it could not run, "" when it ran
  Loop::RunResult loop;
  std::vector<std::pair<std::string, CaseResult>> cases;  // (log file, case)
  // The case the run stalled in: its log and its 1-based position among that log's cases.
  std::string stalledLog;
  int stalledOrdinal = 0;
  // The scripted input that made the applet close itself at the end ("key CLR at 100 ms"), "" when
  // it ended otherwise.
  std::string closedBy;
};

// Starts the applet and runs until nothing is left to run, the applet is gone, or a limit.
// In a host whose previous run ended (FinishAndCollectLeaks), that run's records are dropped
// first (Host::BeginRun): the cases reported are this run's.
ModuleRun RunModule(Host& host, const RunRequest& req);

// Ends the run: closes every applet, unloads the modules and answers the blocks each module
// left allocated; the run's records stay readable until the host's next run begins. The work still
// posted after the close runs for a bounded number of passes; *settled (when given) tells whether
// it ran out before that bound.
std::vector<Block> FinishAndCollectLeaks(Host& host, bool* settled = nullptr);

}  // namespace pelk
