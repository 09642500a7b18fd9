// Running modules to completion.
#include "Runner.h"

#include "Applets.h"
#include "Ledger.h"
#include "Loader.h"
#include "Notifications.h"
#include "screen/Screen.h"

namespace pelk {

namespace {
// How many passes the clean-up after a run may take before it gives up on work still posted.
constexpr uint64_t kCleanupPassLimit = 100'000;
// How long a finished applet's run keeps going in case the applet is restarted.
constexpr uint64_t kRestartGraceMs = 5000;
}  // namespace

ModuleRun RunModule(Host& host, const RunRequest& req) {
  host.BeginRun();
  ModuleRun run;
  run.module = req.module;
  run.applet = req.applet;
  if (!run.applet && !req.module.empty()) {
    const ModuleInfo* m = host.loader().Find(req.module);
    if (!m) {
      run.error = "no module named " + req.module;
      return run;
    }
    if (m->mif.applets.empty()) {
      run.error = req.module + " names no applet to start";
      return run;
    }
    auto driver = host.runStarts.find(req.module);
    run.applet = driver != host.runStarts.end() ? driver->second : m->mif.applets.front();
  }
  if (run.module.empty()) run.module = host.loader().ModuleForClass(run.applet);
  // The device has just started: the shell's init notification (mask 1) reaches every applet
  // registered for it, as on a device, before the applet under test starts.
  if (!host.applets().IsRunning(run.applet))
    host.notifications().Notify(KIVCLSID_SHELL, 1, nullptr);
  int r = host.applets().Start(run.applet, 0, req.hasArgs ? req.args.c_str() : nullptr);
  if (r != SUCCESS) {
    run.error = "applet class cannot be started (result " + std::to_string(r) + ")";
    return run;
  }
  run.started = true;
  // Done when the started applet is gone and stays gone: nothing in the foreground and nothing
  // ready, for a grace period in which a restart (the controller's, a second after a "restart
  // pending" report) may still bring it back.
  bool seen = false;
  std::string stalledLog;  // the log and record index of a case the run stalled in
  size_t stalledCase = 0;
  uint64_t goneSince = 0;
  bool gone = false;
  run.loop =
      host.loop().RunToCompletion(req.maxPasses, host.loop().Now() + req.virtualLimitMs, [&] {
        bool running = host.applets().IsRunning(run.applet);
        seen = seen || running;
        bool idle = seen && !running && host.applets().Active() == 0 && !host.loop().HasReady();
        if (!idle) {
          gone = false;
          return false;
        }
        if (!gone) {
          gone = true;
          goneSince = host.loop().Now();
        }
        // Scripted input still to come (a later start, a second visit) keeps the run going.
        if (InputPending(host)) return false;
        return !host.loop().HasTimers() || host.loop().Now() - goneSince >= kRestartGraceMs;
      });
  // The scenario's walk may end with the applet waiting on a menu: that is where it stops.
  const bool idleEnd = InputEndsIdle(host) && !InputPending(host);
  if (run.loop.completed && host.applets().IsRunning(run.applet) && !idleEnd) {
    // Nothing is left to run, yet the applet waits: a case waits for something that never
    // comes. Name the case that is open in a log, if any.
    std::string where;
    for (const ModuleLog* l : host.logs().All()) {
      const LogRecord* open = nullptr;
      for (const LogRecord& rec : l->records) {
        if (rec.kind == LogRecord::Kind::kCase) open = &rec;
        if (rec.kind == LogRecord::Kind::kEnd || rec.kind == LogRecord::Kind::kCleanup) {
          open = nullptr;
        }
      }
      if (open) {
        where = " in case #" + std::to_string(open->code) + " \"" + open->text + "\" of " + l->file;
        stalledLog = l->file;
        stalledCase = static_cast<size_t>(open - l->records.data());
        run.stalledLog = l->file;
      }
    }
    if (where.empty()) {
      // No case is open in a log: name what the screen's top line shows (the running entry).
      const std::vector<ControlInfo> controls = ScreenControls(host);
      const ControlInfo* top = nullptr;
      for (const ControlInfo& c : controls) {
        if (c.cls == KIVCLSID_STATIC && !c.shownText.empty() && (!top || c.rect.y < top->rect.y)) {
          top = &c;
        }
      }
      if (top) where = " at \"" + top->shownText + "\" on the screen";
    }
    run.error = "stalled: nothing left to run while the applet still waits" + where;
  }
  if (!seen && !run.loop.livelock) run.error = "the applet did not start";
  if (run.loop.livelock) run.error = "livelock: the run kept posting work without end";
  if (run.loop.deadline) run.error = "the run did not end within the virtual time limit";
  for (const ModuleLog* l : host.logs().All()) {
    std::vector<CaseResult> cases = l->Cases();
    if (l->file == stalledLog) {
      // The case the run stalled in never ended: whatever it logged so far, it failed.
      int ordinal = 0;
      for (size_t i = 0; i <= stalledCase && i < l->records.size(); ++i) {
        ordinal += l->records[i].kind == LogRecord::Kind::kCase;
      }
      run.stalledOrdinal = ordinal;
      if (ordinal > 0 && static_cast<size_t>(ordinal) <= cases.size()) {
        CaseResult& c = cases[static_cast<size_t>(ordinal) - 1];
        c.outcome = Outcome::kFailed;
        c.lines.push_back("stalled: the case waited for something that never came");
      }
    }
    for (const CaseResult& c : cases) run.cases.emplace_back(l->file, c);
  }
  return run;
}

std::vector<Block> FinishAndCollectLeaks(Host& host, bool* settled) {
  host.applets().CloseAll();
  // Bounded: a run that ended in a livelock may keep posting work after its applets closed.
  uint64_t passes = 0;
  while (passes < kCleanupPassLimit && host.loop().RunPass()) ++passes;
  if (settled) *settled = passes < kCleanupPassLimit;
  host.applets().CloseAll();
  host.loader().UnloadAll();
  std::vector<Block> leaks;
  for (const std::string& name : host.loader().Names()) {
    for (const Block& b : host.ledger().Live(name)) leaks.push_back(b);
  }
  host.EndRun();
  return leaks;
}

Totals Tally(const std::vector<ModuleRun>& runs) {
  Totals t;
  for (const ModuleRun& r : runs) {
    if (!r.error.empty()) ++t.failed;
    for (const auto& [file, c] : r.cases) {
      switch (c.outcome) {
        case Outcome::kFailed:
          ++t.failed;
          break;
        case Outcome::kUnsupported:
          ++t.skipped;
          break;
        default:
          ++t.passed;
          break;
      }
    }
  }
  return t;
}

}  // namespace pelk
