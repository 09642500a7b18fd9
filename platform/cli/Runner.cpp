// Running modules to completion.
#include "Runner.h"

#include <cstdio>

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

// The applet the request starts: its own, or the module's run driver or first applet; "" or
// why there is none.
std::string ResolveApplet(Host& host, const RunRequest& req, ModuleRun* run) {
  run->module = req.module;
  run->applet = req.applet;
  if (!run->applet && !req.module.empty()) {
    const ModuleInfo* m = host.loader().Find(req.module);
    if (!m) return "no module named " + req.module;
    if (m->mif.applets.empty()) return req.module + " names no applet to start";
    auto driver = host.runStarts.find(req.module);
    run->applet = driver != host.runStarts.end() ? driver->second : m->mif.applets.front();
  }
  if (run->module.empty()) run->module = host.loader().ModuleForClass(run->applet);
  return "";
}

// Runs the loop until the started applet is gone and stays gone: nothing in the foreground and
// nothing ready, for a grace period in which a restart (the controller's, a second after a
// "restart pending" report) may still bring it back. *seen: the applet ran at all.
Loop::RunResult RunUntilGone(Host& host, const RunRequest& req, KivClsId applet, bool* seen) {
  uint64_t goneSince = 0;
  bool gone = false;
  return host.loop().RunToCompletion(req.maxPasses, host.loop().Now() + req.virtualLimitMs, [&] {
    const bool running = host.applets().IsRunning(applet);
    *seen = *seen || running;
    const bool idle = *seen && !running && host.applets().Active() == 0 && !host.loop().HasReady();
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
}

// The case open in a log (the last log with one): sets *log and *index (its record index),
// answers where it is in words ("" for none).
std::string OpenCase(Host& host, std::string* log, size_t* index) {
  std::string where;
  for (const ModuleLog* l : host.logs().All()) {
    const LogRecord* open = nullptr;
    for (const LogRecord& rec : l->records) {
      if (rec.kind == LogRecord::Kind::kCase) open = &rec;
      if (rec.kind == LogRecord::Kind::kEnd || rec.kind == LogRecord::Kind::kCleanup) {
        open = nullptr;
      }
    }
    if (!open) continue;
    where = " in case #" + std::to_string(open->code) + " \"" + open->text + "\" of " + l->file;
    *index = static_cast<size_t>(open - l->records.data());
    *log = l->file;
  }
  return where;
}

bool Covers(const KivRect& a, const KivRect& b) {
  return a.x <= b.x && a.y <= b.y && a.x + a.dx >= b.x + b.dx && a.y + a.dy >= b.y + b.dy;
}

// What the screen shows now, in words: the topmost text of the applet in the foreground that
// nothing drawn later covers, else its active menu; a foreground applet that shows neither (a
// stand-in of an applet outside the suite) is named. Texts of an applet in the background, and
// texts a later screen drew over, are not on the screen.
std::string TopOfScreen(Host& host) {
  const KivClsId fg = host.applets().Active();
  if (!fg) return ", with no applet in the foreground";
  const std::vector<ControlInfo> controls = ScreenControls(host);
  auto shown = [&controls](const ControlInfo& c) {
    for (const ControlInfo& o : controls) {
      if (o.drawSeq > c.drawSeq && Covers(o.rect, c.rect)) return false;
    }
    return true;
  };
  const ControlInfo* top = nullptr;
  const ControlInfo* menu = nullptr;
  for (const ControlInfo& c : controls) {
    if (c.owner != fg || !shown(c)) continue;
    if (c.cls == KIVCLSID_STATIC && !c.shownText.empty() && (!top || c.rect.y < top->rect.y)) {
      top = &c;
    }
    if (c.cls == KIVCLSID_MENUCTL && c.active) menu = &c;
  }
  if (top) return " at \"" + top->shownText + "\" on the screen";
  if (menu) return " at the menu \"" + menu->title + "\" on the screen";
  char id[16];
  std::snprintf(id, sizeof id, "0x%08X", static_cast<unsigned>(fg));
  return std::string(", with applet ") + id + " in the foreground showing nothing";
}

// Every case of every log; the case the run stalled in never ended: whatever it logged so far,
// it failed.
void CollectCases(Host& host, size_t stalledCase, ModuleRun* run) {
  for (const ModuleLog* l : host.logs().All()) {
    std::vector<CaseResult> cases = l->Cases();
    if (l->file == run->stalledLog) {
      int ordinal = 0;
      for (size_t i = 0; i <= stalledCase && i < l->records.size(); ++i) {
        ordinal += l->records[i].kind == LogRecord::Kind::kCase;
      }
      run->stalledOrdinal = ordinal;
      if (ordinal > 0 && static_cast<size_t>(ordinal) <= cases.size()) {
        CaseResult& c = cases[static_cast<size_t>(ordinal) - 1];
        c.outcome = Outcome::kFailed;
        c.lines.push_back("stalled: the case waited for something that never came");
      }
    }
    for (const CaseResult& c : cases) run->cases.emplace_back(l->file, c);
  }
}

// A livelock at one virtual time, with what ran last: the applet it ran for and the module's
// timer or callback function (as MODULE+0xOFFSET).
std::string SpinText(Host& host, const Loop::RunResult& r) {
  using Kind = Loop::Event::Kind;
  const Loop::Event& e = r.spinEvent;
  std::string what = e.kind == Kind::kTimer           ? "timer"
                     : e.kind == Kind::kCallbackTimer ? "callback timer"
                     : e.kind == Kind::kHostTimer     ? "timer of the stand-in"
                     : e.kind == Kind::kCallback      ? "resumed callback"
                                                      : "posted event";
  std::string fn = host.loader().NameAddress(e.fn);
  if (!fn.empty()) what += " " + fn;
  const auto cls = static_cast<KivClsId>(reinterpret_cast<uintptr_t>(e.owner));
  if (cls) {
    char id[16];
    std::snprintf(id, sizeof id, "0x%08X", static_cast<unsigned>(cls));
    std::string module = host.loader().ModuleForClass(cls);
    what += std::string(" of applet ") + id + (module.empty() ? "" : " (" + module + ")");
  }
  return "livelock: " + std::to_string(r.spinEvents) + " events ran at virtual time " +
         std::to_string(r.spinAtMs) + " ms without the clock moving; the last was the " + what;
}

}  // namespace

ModuleRun RunModule(Host& host, const RunRequest& req) {
  host.BeginRun();
  ModuleRun run;
  run.error = ResolveApplet(host, req, &run);
  if (!run.error.empty()) return run;
  // The device has just started: the shell's init notification (mask 1) reaches the applets of
  // the run's module registered for it, as on a device, before the applet under test starts.
  // Other modules of the folder are no part of this run and hear nothing.
  if (!host.applets().IsRunning(run.applet)) {
    const std::string& module = run.module;
    host.notifications().Notify(KIVCLSID_SHELL, 1, nullptr, [&host, &module](KivClsId owner) {
      return !module.empty() && host.loader().ModuleForClass(owner) == module;
    });
  }
  int r = host.applets().Start(run.applet, 0, req.hasArgs ? req.args.c_str() : nullptr);
  if (r != SUCCESS) {
    run.error = "applet class cannot be started (result " + std::to_string(r) + ")";
    return run;
  }
  run.started = true;
  bool seen = false;
  run.loop = RunUntilGone(host, req, run.applet, &seen);
  size_t stalledCase = 0;
  // The scenario's walk may end with the applet waiting on a menu: that is where it stops.
  const bool idleEnd = InputEndsIdle(host) && !InputPending(host);
  if (run.loop.completed && host.applets().IsRunning(run.applet) && !idleEnd) {
    // Nothing is left to run, yet the applet waits: a case waits for something that never
    // comes. Name the case that is open in a log, else what the screen shows.
    std::string where = OpenCase(host, &run.stalledLog, &stalledCase);
    if (where.empty()) where = TopOfScreen(host);
    run.error = "stalled: nothing left to run while the applet still waits" + where;
  }
  if (!seen && !run.loop.livelock) run.error = "the applet did not start";
  if (run.loop.livelock) {
    run.error = run.loop.spin ? SpinText(host, run.loop)
                              : "livelock: the run kept posting work without end";
  }
  if (run.loop.deadline) {
    // Name where the run was when time ran out: the open case, else what the screen shows.
    std::string log;
    size_t index = 0;
    std::string where = OpenCase(host, &log, &index);
    if (where.empty()) where = TopOfScreen(host);
    run.error = "the run did not end within the virtual time limit of " +
                std::to_string(req.virtualLimitMs / 1000) + " s" + where;
  }
  if (!host.applets().IsRunning(run.applet)) run.closedBy = host.applets().ClosedBy(run.applet);
  CollectCases(host, stalledCase, &run);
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

}  // namespace pelk
