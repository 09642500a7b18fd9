// The helper's outside driver (its applets, item, replies and report) and the file manager's
// rights knobs of the scenario.
#include "FsDriver.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Applets.h"
#include "CallLog.h"
#include "Classes.h"
#include "FaultScript.h"
#include "Files.h"
#include "KivClipboard.h"
#include "KivError.h"
#include "KivEvents.h"
#include "LogComponent.h"
#include "LogForwarder.h"
#include "ModInfoService.h"
#include "ScenarioSchema.h"
#include "ZepLog.h"

namespace pelk {
namespace {

using fsdriver::DriverOp;
using fsdriver::DriverState;
using fsdriver::HelperRun;
using fsdriver::Reply;
using fsdriver::RightsOp;
using fsdriver::RunRecord;

// Plays a driver applet that takes a helper applet through a script of runs and judges each one.
// Starting the driver begins the first run: files are laid out, an item goes on the clipboard, the
// run event is sent and timers are armed. Replies and log calls collect in the run's record until
// its window ends; then the report is written and the next run begins, or the driver closes. A
// driver that closed early is started again to write its report. One Service per host holds all of
// this, and its hooks on the host's files also answer access checks and writes from scripted
// rights rules.
constexpr const char* kModule = "zepfs";
constexpr const char* kHelperModule = "zepfsnopl";
// Larger than any index, so Record() gives null as long as no run has begun.
constexpr size_t kNone = static_cast<size_t>(-1);

// Joins texts by appending (GCC 12 at -O3 warns on chains that begin with a literal).
template <class... A>
std::string Cat(const A&... parts) {
  // Each part must convert to a string_view, so numbers go through std::to_string or Hex first.
  std::string s;
  (s.append(std::string_view(parts)), ...);
  return s;
}

// Ten characters and a terminator fit the buffer; 4660 becomes "0x00001234".
std::string Hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", v);
  return b;
}

std::string ReplyText(const Reply& r) {
  return Cat("(", std::to_string(r.wp), ", ", std::to_string(r.dwp), ") at +",
             std::to_string(r.atMs), " ms");
}

// An empty list gives "[]"; the two usual replies give "[(0, 0) at +0 ms, (0, 1) at +1000 ms]".
std::string RepliesText(const std::vector<Reply>& list) {
  std::string s;
  for (const Reply& r : list) s = Cat(s, s.empty() ? "" : ", ", ReplyText(r));
  return Cat("[", s, "]");
}

struct Service;

// Shared by both driver applets, the log forwarder and the file hooks. It outlives the driver's
// starts and stops, which lets a script go on after the driver closed in the middle of a run.
struct Service {
  explicit Service(Host& h) : host(h) {}
  Host& host;
  DriverState state;
  kit::CallLog<DriverOp> calls;
  kit::FaultScript<RightsOp> rights;
  kit::CallLog<RightsOp> rightsCalls;
  // The log the item hands over: a forwarder to the driver's own log at an address that fits the
  // item's 4 bytes, for the host's whole life.
  std::unique_ptr<kit::LogForwarder> proxy;
  IZEPLOG* log = nullptr;  // the driver's own, while it runs
  // Held from Attach to shutdown; null when it could not be created, and then PutItem records a
  // failure.
  IClipboard* clipboard = nullptr;
  size_t current = kNone;
  // Stays true after the first start, so the device is prepared once and later opens of the log
  // are marked as such.
  bool opened = false;
  // Set when a window ends without a running driver; the next OnStart writes the overdue report.
  bool pendingReport = false;
  // Only the addresses matter, as timer keys; the values are not used.
  int abandonKey = 0, closeKey = 0, windowKey = 0;

  // The pointer goes into a vector that BeginRun may resize, so don't keep it across the start of
  // a run.
  RunRecord* Record() { return current < state.records.size() ? &state.records[current] : nullptr; }
  void OnStart();
  void OnStop();
  void OnReply(KivClsId to, uint16_t wp, uint32_t dwp);
  void BeginRun(size_t i);
  void Prepare(const HelperRun& r);
  void PutItem(const HelperRun& r);
  void WindowEnd();
  void Report(size_t i);
  void AfterReport();
  void Arm(int64_t ms, const int* key, std::function<void()> fn);
  template <class F>
  void AsDriver(F f) {
    // Makes the calls in f count as the driver's own, since timers may fire while another class is
    // current. The earlier class is put back afterwards.
    AppletManager& a = host.applets();
    const KivClsId saved = a.CurrentClass();
    a.SetCurrentClass(state.driver);
    f();
    a.SetCurrentClass(saved);
  }
  // The file manager's rights knobs.
  std::optional<int64_t> RightsFault(std::initializer_list<RightsOp> ops, const std::string& path);
};

// Every call the helper makes through the item's log is counted; one after the driver closed is
// stale.
IZEPLOG* Target(Service* s) {
  // Picks the log each time the helper calls through the item's pointer. The totals are counted
  // even when no run has begun; the record's own counts need one. Null is returned once OnStop has
  // released the driver's log.
  RunRecord* rec = s->Record();
  ++s->state.logCalls;
  if (rec) ++rec->logCalls;
  if (s->log) return s->log;
  ++s->state.staleCalls;
  if (rec) ++rec->staleCalls;
  return nullptr;
}

// Both driver classes get such an applet, but only the one named in the state runs the script. The
// other still passes on replies, so a reply sent to the wrong class is recorded and Report can
// point it out.
class DriverApplet : public HostApplet {
 public:
  DriverApplet(Service& svc, KivClsId cls) : svc_(svc), cls_(cls) {}
  bool HandleEvent(KivEvent evt, uint16_t wp, KivEventParam dwp) override {
    // Compared at each event, because a scenario may change the driver class after the applets
    // were registered.
    const bool runs = cls_ == svc_.state.driver;
    switch (evt) {
      case EVT_APP_START:
        if (runs) svc_.OnStart();
        return true;
      case EVT_APP_STOP:
        if (runs) svc_.OnStop();
        return true;
      case fsdriver::kEvtReply:
        svc_.OnReply(cls_, wp, static_cast<uint32_t>(dwp));
        return true;
      default:
        return true;
    }
  }

 private:
  Service& svc_;
  KivClsId cls_;
};

void Service::Arm(int64_t ms, const int* key, std::function<void()> fn) {
  // Not the driver's own timers: they outlive a driver that closed, so its run is still judged.
  Loop& loop = host.loop();
  // The owner is changed for this one call and then put back, so timers the caller sets later keep
  // theirs.
  const void* saved = loop.Owner();
  loop.SetOwner(nullptr);
  loop.SetHostTimer(ms, key, std::move(fn));
  loop.SetOwner(saved);
}

// What the device holds when the driver first runs: the fifteen media content folders (locked,
// then open ones), as on a port, and the driver's own module folder.
void PrepareDevice(Host& host) {
  for (const char* folder :
       {"fs:/~0x0102e5fc/", "fs:/~0x0102382d/", "fs:/~0x0102e5fd/", "fs:/~0x01031fd5/",
        "fs:/~0x01031fd6/", "fs:/~0x0102e5fb/", "fs:/~0x0103201c/", "fs:/~0x010315fa/",
        "fs:/~0x0102382c/", "fs:/~0x0103201e/", "fs:/~0x0102382e/", "fs:/~0x0102382f/",
        "fs:/~0x01023830/", "fs:/~0x0102e5e7/", "fs:/~0x0103201b/"}) {
    // A folder that maps to no real path is skipped. Errors go to ec, so a failed creation throws
    // nothing.
    if (auto real = host.files().Map(folder, "_host")) {
      std::error_code ec;
      std::filesystem::create_directories(*real, ec);
    }
  }
  // A file a scenario placed there wins.
  for (const auto& [path, bytes] :
       {std::pair<const char*, const char*>{"fs:/mod/zepfs/zepfs.mif",
                                            "string 8 \"File System Tests\"\n"},
        {"fs:/mod/zepfs/zepfs.dll", "zepfs code"}}) {
    auto real = host.files().Map(path, "_host");
    std::error_code ec;
    if (real && !std::filesystem::exists(*real, ec)) host.files().Place(path, bytes, "_host");
  }
}

// Handles three kinds of start: the first one, which begins run 0; one that WindowEnd asked for,
// which writes the waiting report; and one in the middle of a run, which only opens the log again.
void Service::OnStart() {
  if (!opened) PrepareDevice(host);
  if (!log) {
    void* obj = nullptr;
    host.logs().CreateLog(&obj);
    log = static_cast<IZEPLOG*>(obj);
    // The last argument is 0 for the first open and 1 for later ones, when the same log has been
    // written before.
    IZEPLOG_Open(log, "zepfs.zep", kModule, nullptr, nullptr, nullptr, opened ? 1 : 0);
    opened = true;
  }
  if (pendingReport) {
    // Cleared before the report, since AfterReport may begin another run that needs the flag
    // afresh.
    pendingReport = false;
    Report(current);
    AfterReport();
    return;
  }
  if (current == kNone) {
    // With no runs there is nothing to wait for, so the driver closes at once.
    if (state.script.empty()) {
      host.applets().Close(false);
      return;
    }
    BeginRun(0);
  }
}

void Service::OnStop() {
  if (log) IZEPLOG_Release(log);
  // A null log is what makes Target count later helper calls as stale. The run's timers go on, so
  // its window still ends.
  log = nullptr;
  calls.Record(DriverOp::kClose, Hex(state.driver), SUCCESS);
}

void Service::OnReply(KivClsId to, uint16_t wp, uint32_t dwp) {
  RunRecord* rec = Record();
  // Times count from the start of the run: one begun at 200 and answered at 1200 records 1000.
  // Before any run the host's time is used, and the reply goes only to the call log.
  const uint64_t at = rec ? host.loop().Now() - rec->startMs : host.loop().Now();
  if (rec) rec->replies.push_back({to, wp, dwp, at});
  calls.Record(DriverOp::kReply, Cat(Hex(to), " ", std::to_string(wp), " ", std::to_string(dwp)),
               SUCCESS);
}

// Gives each path a fresh "testdir/" so that nothing left by an earlier run affects this one. The
// name is simply appended, so a path must end in a slash: "fs:/shared/" leads to
// "fs:/shared/testdir/test.txt".
void Service::Prepare(const HelperRun& r) {
  Files& files = host.files();
  for (const std::string& p : r.paths) {
    const std::string t = p + "testdir/";
    auto real = files.Map(t, "_host");
    // A path with no real folder behind it is left out here, but PutItem still puts it in the
    // item.
    if (!real) continue;
    std::error_code ec;
    std::filesystem::remove_all(*real, ec);
    files.Place(t + "test.txt", "zepfs test file", "_host");
    if (p == "fs:/shared/") files.Place(t + "test1.txt", "zepfs test file", "_host");
  }
}

// Builds the item as a 4-byte log address, one count byte and then path slots of equal size. The
// script can bend each part to make an item the helper has to refuse.
void Service::PutItem(const HelperRun& r) {
  uint8_t item[fsdriver::kItemSize] = {};
  // The forwarder sits below 4 GB, so cutting its address to 32 bits loses nothing. A run that
  // asks for a null log, or a host without a forwarder, gets 0.
  const uint32_t addr =
      r.nullLog || !proxy ? 0 : static_cast<uint32_t>(reinterpret_cast<uintptr_t>(proxy->log()));
  std::memcpy(item, &addr, 4);
  // The count may differ from the paths on purpose: 13 with no paths writes 13 and leaves the
  // slots zero.
  item[4] = static_cast<uint8_t>(r.count >= 0 ? r.count : static_cast<int>(r.paths.size()));
  // Twelve slots are all the item holds, so further paths are not written.
  for (size_t i = 0; i < r.paths.size() && i < 12; ++i) {
    char* slot = reinterpret_cast<char*>(item + 5 + fsdriver::kSlotSize * i);
    if (static_cast<int>(i) == r.unterminated) {
      // The slot full to its last byte: the path, then its last character repeated.
      const std::string& p = r.paths[i];
      for (int k = 0; k < fsdriver::kSlotSize; ++k) {
        // "ab" fills the slot as a, b, b, b and so on. An empty path has no last character to
        // repeat, so 'x' is used.
        slot[k] = p.empty() ? 'x' : p[std::min<size_t>(static_cast<size_t>(k), p.size() - 1)];
      }
    } else {
      // A path too long for the slot is cut, leaving room for the terminator.
      std::snprintf(slot, fsdriver::kSlotSize, "%s", r.paths[i].c_str());
    }
  }
  int result = SUCCESS;
  if (!clipboard) {
    result = EFAILED;
    host.Debug(kModule, "fsdriver: no clipboard to put TestData on");
  } else if (r.noItem) {
    // Clearing matters because an item from the run before would otherwise still be there for the
    // helper to find.
    ICLIPBOARD_Clear(clipboard);
  } else {
    // Keeps the size within the array, so SetData is never told to read past it. A size of 4 hands
    // over the log address without the count.
    const int size = std::max(0, std::min(r.itemSize, fsdriver::kItemSize));
    result = ICLIPBOARD_SetData(clipboard, "TestData", item, size);
  }
  calls.Record(DriverOp::kItem,
               r.noItem ? std::string("none")
                        : Cat("TestData ", std::to_string(r.itemSize), " log ", Hex(addr)),
               result);
}

// The files and the item must be in place before the run event goes out, as the helper may act on
// them while Send is still running.
void Service::BeginRun(size_t i) {
  current = i;
  const HelperRun& r = state.script[i];
  if (state.records.size() <= i) state.records.resize(i + 1);
  RunRecord& rec = state.records[i];
  // Clears what an earlier use of this slot may hold, so counts and replies start from nothing.
  rec = RunRecord{};
  // Taken before the send, so a reply that arrives during it is recorded at +0, as the expected
  // lists want.
  rec.startMs = host.loop().Now();
  Prepare(r);
  PutItem(r);
  AsDriver([&] { rec.sent = host.applets().Send(r.helper, fsdriver::kEvtRun, r.mode, 0); });
  calls.Record(DriverOp::kRun, Cat(Hex(r.helper), " mode ", std::to_string(r.mode)), rec.sent);
  // A negative time means the driver doesn't abandon the run; 0 is a real time.
  if (r.abandonAt >= 0) {
    Arm(r.abandonAt, &abandonKey, [this, helper = r.helper] {
      // A driver that has closed by then sends nothing.
      if (!host.applets().IsRunning(state.driver)) return;
      bool ok = false;
      AsDriver([&] { ok = host.applets().Send(helper, fsdriver::kEvtAbandon, 0, 0); });
      calls.Record(DriverOp::kAbandon, Hex(helper), ok);
    });
  }
  if (r.closeAt >= 0) {
    Arm(r.closeAt, &closeKey, [this] {
      // Closing in mid-run leads to OnStop, so the helper's later log calls count as stale and the
      // report waits for the window's end.
      if (host.applets().IsRunning(state.driver)) AsDriver([&] { host.applets().Close(false); });
    });
  }
  // Armed even when the send failed, so each run gets its report and the script moves on.
  Arm(static_cast<int64_t>(r.windowMs), &windowKey, [this] { WindowEnd(); });
}

void Service::WindowEnd() {
  RunRecord* rec = Record();
  if (!rec) return;
  // Read first, because starting the driver again or beginning the next run could change the
  // answer.
  rec->helperRunningAtEnd = host.applets().IsRunning(state.script[current].helper);
  if (!host.applets().IsRunning(state.driver) || !log) {
    // The driver closed during the run (a reply may have made its applet again, not started):
    // it comes back to write what it saw.
    pendingReport = true;
    host.applets().Start(state.driver, 0, nullptr);
    return;
  }
  // A timer gets here, not an event of the driver, so its class has to be made current for the
  // report and for what follows.
  AsDriver([&] {
    Report(current);
    AfterReport();
  });
}

// Moves the script on. With three runs, indexes 0 and 1 lead to the next one and index 2 closes
// the driver. Both callers have the driver as the current class.
void Service::AfterReport() {
  if (current + 1 < state.script.size()) {
    BeginRun(current + 1);
  } else {
    host.applets().Close(false);
  }
}

// Collects every problem of the run first, then writes one failed line for each and a single
// closing verdict. It needs an open log and does nothing without one.
void Service::Report(size_t i) {
  if (!log || i >= state.records.size()) return;
  RunRecord& rec = state.records[i];
  const HelperRun& r = state.script[i];
  rec.reported = true;
  // Cases are numbered from 1, so run 0 becomes case 1.
  IZEPLOG_Start(log, "Driver", static_cast<int>(i) + 1, "Helper protocol");
  char line[256];
  std::snprintf(line, sizeof line, "mode %u to helper 0x%08X, %d paths in the item%s", r.mode,
                r.helper, r.count >= 0 ? r.count : static_cast<int>(r.paths.size()),
                r.noItem    ? " (no item)"
                : r.nullLog ? " (null log)"
                            : "");
  IZEPLOG_Log(log, line);
  for (const Reply& rep : rec.replies) {
    std::snprintf(line, sizeof line, "reply 0x70CB %s to 0x%08X", ReplyText(rep).c_str(), rep.to);
    IZEPLOG_Log(log, line);
  }
  std::vector<std::string> problems;
  const std::vector<Reply> want = r.Expected();
  if (!rec.sent) problems.push_back(Cat("the helper class ", Hex(r.helper), " took no run event"));
  // The lists must agree in length and order. Who received each reply is judged separately in the
  // loop below.
  if (!(rec.replies == want)) {
    problems.push_back(Cat("replies not as expected: wanted ", RepliesText(want), ", got ",
                           RepliesText(rec.replies)));
  }
  for (const Reply& rep : rec.replies) {
    if (rep.to != state.driver) {
      problems.push_back(Cat("reply ", ReplyText(rep), " went to ", Hex(rep.to),
                             ", not to the running driver ", Hex(state.driver)));
    }
  }
  // A first expected word of 1 means the helper should refuse the item, and then it has no
  // business using the log pointer in it.
  const bool refused = !want.empty() && want.front().wp == 1;
  // Stale calls come first and hide the other complaint, so a run gets at most one problem about
  // its log calls.
  if (rec.staleCalls) {
    problems.push_back(std::to_string(rec.staleCalls) +
                       " calls through the log pointer after the driver closed");
  } else if (refused && rec.logCalls) {
    problems.push_back(std::to_string(rec.logCalls) +
                       " calls through the log pointer of an item the helper had to refuse");
  }
  if (rec.helperRunningAtEnd) {
    problems.push_back(Cat("the helper ", Hex(r.helper), " still runs ", std::to_string(r.windowMs),
                           " ms after the run event"));
  }
  for (const std::string& p : problems) IZEPLOG_PrintfCat(log, ZEPLOG_FAILED, 0, "%s", p.c_str());
  if (problems.empty()) {
    IZEPLOG_PrintfCat(log, ZEPLOG_SUCCESS, 0, "%s", "helper protocol as expected");
  } else {
    IZEPLOG_PrintfCat(log, ZEPLOG_FAILED, 0, "helper protocol not as expected (%zu problems)",
                      problems.size());
  }
}

// Looks for a scripted answer to a file operation. The caller lists the operations that apply, the
// more specific first; an empty result means no rule answered and the normal behaviour stands.
std::optional<int64_t> Service::RightsFault(std::initializer_list<RightsOp> ops,
                                            const std::string& path) {
  if (rights.rules().empty()) return std::nullopt;
  // The rule naming the longest prefix of the path decides; a path no rule names reaches the
  // rules for every path.
  const kit::FaultRule* best = nullptr;
  for (const kit::FaultRule& rule : rights.rules()) {
    bool mine = false;
    for (RightsOp op : ops) mine = mine || rule.op == static_cast<int>(op);
    // Rules without a prefix wait for the second pass. The rfind call with position 0 matches only
    // at the start of the path.
    if (!mine || rule.sub.empty() || path.rfind(rule.sub, 0) != 0) continue;
    // For "fs:/shared/testdir/test.txt", a rule on "fs:/shared/" beats one on "fs:/". Between
    // prefixes of equal length the earlier rule stays.
    if (!best || rule.sub.size() > best->sub.size()) best = &rule;
  }
  const unsigned kind = static_cast<unsigned>(kit::FaultKind::kResult);
  std::optional<kit::Fault> f;
  RightsOp which = *ops.begin();
  if (best) {
    which = static_cast<RightsOp>(best->op);
    // A copy, so the text doesn't depend on the rule list while Next works on it.
    const std::string sub = best->sub;
    // If the chosen rule has no fault to give this time, shorter prefixes and general rules are
    // not tried instead.
    f = rights.Next(which, sub, kind);
  } else {
    for (RightsOp op : ops) {
      // This sub-key is no path, so it leaves the choice to rules that name none. The operations
      // are tried in the caller's order and the first answer wins.
      if ((f = rights.Next(op, "\x01", kind))) {
        which = op;
        break;
      }
    }
  }
  if (!f) return std::nullopt;
  // Only answers that a rule gave are logged, under the operation whose rule gave them.
  rightsCalls.Record(which, path, f->value);
  return f->value;
}

// Sets the service up with its defaults: script, applets, clipboard, log forwarder and file hooks.
// The lambdas keep a plain pointer to the service, which the host holds.
void Attach(Host& host) {
  auto* svc = host.SetExtension("fsdriver", std::make_shared<Service>(host));
  host.AddService("fsdriver", nullptr, &svc->calls);
  host.AddService("fsrights", &svc->rights, &svc->rightsCalls);
  // A scenario that lists its own runs replaces this script in ApplyDriver.
  svc->state.script = fsdriver::DefaultScript();
  for (KivClsId cls : {fsdriver::kKernelDriver, fsdriver::kUserDriver}) {
    host.applets().AddHostApplet(cls,
                                 [svc, cls] { return std::make_unique<DriverApplet>(*svc, cls); });
  }
  host.runStarts[kHelperModule] = svc->state.driver;
  modinfo::AddOutsideModule(host, kModule, {fsdriver::kKernelDriver, fsdriver::kUserDriver});
  // The driver's clipboard is made before any scenario fault is armed: a port whose clipboard
  // fails fails the helper's, not the driver's.
  void* clip = nullptr;
  if (host.classes().Create(KIVCLSID_CLIPBOARD, &clip) == SUCCESS) {
    svc->clipboard = static_cast<IClipboard*>(clip);
  }
  // Asked for at one fixed address first, so the item (and the clipboard.txt that lists it) is the
  // same from run to run.
  svc->proxy = kit::LogForwarder::Make(0x10000000u, [svc] { return Target(svc); });
  // The host still works without the forwarder, but items then carry a log address of 0.
  if (!svc->proxy) {
    host.Debug(kModule, "fsdriver: no page below 4 GB for the log the item hands over");
  }
  // A driver still running at shutdown has its log open, so it is released here. The forwarder
  // goes last, after the log it leads to has been set to null.
  host.AtShutdown([svc] {
    if (svc->clipboard) ICLIPBOARD_Release(svc->clipboard);
    svc->clipboard = nullptr;
    if (svc->log) IZEPLOG_Release(svc->log);
    svc->log = nullptr;
    svc->proxy.reset();
  });
  // A write is checked against Write rules and then Access rules, a read against Read and then
  // Access. A result of 0 allows the access; no result leaves the decision to the usual rights.
  host.files().SetAccessHook([svc](KivClsId, const std::string& path, bool write) {
    std::optional<int> out;
    if (auto f = svc->RightsFault({write ? RightsOp::kWrite : RightsOp::kRead, RightsOp::kAccess},
                                  path)) {
      out = static_cast<int>(*f);
    }
    return out;
  });
  host.files().SetWriteHook([svc](const std::string& path, uint32_t n) {
    std::optional<uint32_t> out;
    if (auto f = svc->RightsFault({RightsOp::kShortWrite}, path)) {
      // The count stays between 0 and the size of the write: a scripted 10 for a 4-byte write
      // gives 4, and a negative value gives 0.
      out = static_cast<uint32_t>(std::clamp<int64_t>(*f, 0, n));
    }
    return out;
  });
}

// ---- scenario sections

struct DriverSection {
  // Empty when the scenario doesn't name a driver, so that ApplyDriver can tell this from a choice
  // and keep the default.
  std::optional<KivClsId> driver;
  std::optional<std::vector<HelperRun>> runs;
};

struct RightsRow {
  KivClsId cls = 0;
  Files::Rights rights = Files::Rights::kUser;
};

struct RightsSection {
  std::vector<RightsRow> classes;
  std::optional<bool> staleLastError;
  std::vector<kit::FaultRule> faults;
};

// Describes one run of the script. The window has to be above 1000 ms because the second default
// reply is due at 1000 and must arrive before the run is judged.
const ScenarioSchema<HelperRun>& RunSchema() {
  using namespace scenario;
  using R = HelperRun;
  // Static because the reader of `expect` below uses it whenever a scenario is read, long after
  // this function first returned.
  static const ScenarioSchema<Reply> reply(
      "[fsdriver] runs.expect",
      {
          Integer("wp", &Reply::wp, 0, kU16, "the reply's word").Required(),
          Integer("dwp", &Reply::dwp, 0, kU32, "the reply's double word").Required(),
          Integer("at", &Reply::atMs, 0, kI32Max, "ms after the 0x70C9").Required(),
      });
  static const ScenarioSchema<R> schema(
      "[fsdriver] runs",
      {
          Integer("mode", &R::mode, 0, kU16, "the word of 0x70C9 (default 0)"),
          ClassId("helper", &R::helper, "the helper class it goes to (default 0x01013E1E)", 1),
          Texts("paths", &R::paths, "the paths, at most 12 (default none)"),
          Integer("count", &R::count, 0, 255,
                  "the item's path count (default: the number of paths; 13 makes an item the "
                  "helper must refuse)"),
          Boolean("null_log", &R::nullLog, "the item's log pointer is 0"),
          Boolean("no_item", &R::noItem, "no \"TestData\": the clipboard is cleared"),
          Integer("unterminated", &R::unterminated, 0, 11,
                  "this slot (0-11) is written full, without a terminator"),
          Integer("item_size", &R::itemSize, 0, fsdriver::kItemSize,
                  "only the first bytes of the item go on the clipboard (default 776)"),
          Integer("abandon_at", &R::abandonAt, 0, 3600000,
                  "ms after the 0x70C9: the driver sends 0x70CA"),
          Integer("close_at", &R::closeAt, 0, 3600000,
                  "ms after the 0x70C9: the driver closes (it comes back at the window's end to "
                  "write its case)"),
          Integer("window", &R::windowMs, 1001, 3600000,
                  "ms after the 0x70C9 when the run is judged (default 3000, above 1000)"),
          Custom<R>("expect", "array of tables `" + reply.KeyList() + "`",
                    "the replies the run must get, `at` ms after the 0x70C9. Default: (1, 0) at 0 "
                    "for an item the helper must refuse (no item, a null log, a count above 12, a "
                    "whole slot without terminator, fewer than 5 bytes); (0, 0) at 0 alone when "
                    "the driver abandons or closes before 1000 ms; else (0, 0) at 0 and (0, 1) at "
                    "1000",
                    [](const ScenarioContext& c, const toml::node& n, R& run) {
                      if (!n.as_array()) {
                        c.Error(n, "key 'expect' must be an array of tables");
                        return false;
                      }
                      // Comparing the error count before and after tells whether any row was bad,
                      // since each row reports its own errors.
                      const size_t before = c.count();
                      std::vector<Reply> want;
                      ScenarioEachTable(c.file, n, "expect", c.errors, [&](const toml::table& t) {
                        Reply r;
                        if (reply.Read(c, t, r)) want.push_back(r);
                      });
                      // An empty array is kept as an empty list, meaning that no reply may come.
                      // That differs from leaving the key out, which selects the default replies.
                      run.expect = std::move(want);
                      return c.count() == before;
                    }),
      },
      [](const ScenarioContext& c, const toml::table& t, R& run) {
        if (run.paths.size() > 12) c.Error(*t.get("paths"), "the item holds 12 paths");
      });
  return schema;
}

const ScenarioSchema<DriverSection>& DriverSchema() {
  using namespace scenario;
  static const ScenarioSchema<DriverSection> schema(
      "[fsdriver]",
      {
          ClassId("driver", &DriverSection::driver,
                  "the driver class that runs the script: 0x01075783 (default) or 0x01075781"),
          Custom<DriverSection>(
              "runs", "array of tables", "the script, one table per helper run (keys below)",
              [](const ScenarioContext& c, const toml::node& n, DriverSection& s) {
                const size_t before = c.count();
                std::vector<HelperRun> script;
                ScenarioEachTable(c.file, n, "runs", c.errors, [&](const toml::table& t) {
                  HelperRun run;
                  if (RunSchema().Read(c, t, run)) script.push_back(std::move(run));
                });
                // An empty `runs` array gives an empty script, and the driver then closes as soon
                // as it starts.
                s.runs = std::move(script);
                return c.count() == before;
              }),
      },
      [](const ScenarioContext& c, const toml::table& t, DriverSection& s) {
        // Only these two classes have a driver applet, so another one could not run the script.
        if (s.driver && *s.driver != fsdriver::kKernelDriver &&
            *s.driver != fsdriver::kUserDriver) {
          c.Error(*t.get("driver"), "key 'driver' must be 0x01075783 or 0x01075781");
        }
      });
  return schema;
}

const ScenarioSchema<RightsSection>& RightsSchema() {
  using namespace scenario;
  static const ScenarioSchema<RightsSection> schema(
      "[fsrights]",
      {
          Tables("classes", &RightsSection::classes,
                 ScenarioSchema<RightsRow>(
                     "[fsrights] classes",
                     {
                         ClassId("class", &RightsRow::cls, "the class", 1).Required(),
                         Choice("rights", &RightsRow::rights,
                                std::vector<std::pair<std::string, Files::Rights>>{
                                    {"system", Files::Rights::kPrivileged},
                                    {"user", Files::Rights::kUser},
                                    {"ownwrite", Files::Rights::kUserOwnWrite},
                                    {"unchecked", Files::Rights::kUnchecked}},
                                "its rights")
                             .Required(),
                     }),
                 "the rights of a class: `\"system\"`, `\"user\"`, `\"ownwrite\"` (user, "
                 "writing its own folder) or `\"unchecked\"`"),
          Boolean("stale_last_error", &RightsSection::staleLastError,
                  "`IFILEMGR_GetLastError` keeps answering the last failure's code after calls "
                  "that succeeded"),
          Faults(&RightsSection::faults, kit::OpTable::Of<RightsOp>(),
                 "see Faults; the sub-key is a path prefix (the longest one that matches "
                 "decides): `Read:PREFIX`, `Write:PREFIX`, `Access:PREFIX` (reads and writes) "
                 "answer `result` for a checked class's access (0 allows it); "
                 "`ShortWrite:PREFIX` keeps and reports only `result` bytes of a file write"),
      });
  return schema;
}

// The state and the host's start entry must name the same class; otherwise the applet that is
// started would not be the one that runs the script.
void ApplyDriver(Host& host, const DriverSection& s, const ScenarioContext&) {
  Service* svc = host.Extension<Service>("fsdriver");
  if (s.driver) {
    svc->state.driver = *s.driver;
    host.runStarts[kHelperModule] = *s.driver;
  }
  if (s.runs) svc->state.script = *s.runs;
}

// Rights are set class by class, so classes the scenario leaves out keep what they had. The faults
// are the rules that RightsFault reads.
void ApplyRights(Host& host, const RightsSection& s, const ScenarioContext&) {
  Service* svc = host.Extension<Service>("fsdriver");
  for (const RightsRow& r : s.classes) host.files().SetRights(r.cls, r.rights);
  if (s.staleLastError) host.files().SetStaleLastError(*s.staleLastError);
  ArmFaults(svc->rights, s.faults);
}

}  // namespace

// One service takes two scenario sections: one for the script, one for file rights.
ServiceRegistration FsDriverRegistration() {
  return {"fsdriver", Attach, [] {
            AddScenarioSection<DriverSection>("fsdriver", DriverSchema(), ApplyDriver);
            AddScenarioSection<RightsSection>("fsrights", RightsSchema(), ApplyRights);
          }};
}

namespace fsdriver {

// Works out the replies a run must get. A list given by the scenario wins over everything derived
// here, even when it is empty.
std::vector<Reply> HelperRun::Expected() const {
  if (expect) return *expect;
  const int n = count >= 0 ? count : static_cast<int>(paths.size());
  // A slot the item holds whole but without a terminator.
  const bool cutSlot =
      unterminated >= 0 && unterminated < n && 5 + kSlotSize * (unterminated + 1) <= itemSize;
  // The item must be refused with a single reply of word 1 at once. Below 5 bytes the count is
  // missing, and a count of 13 exceeds the twelve slots. A slot without a terminator matters only
  // if it is counted and lies wholly within the bytes handed over.
  if (noItem || nullLog || n > 12 || itemSize < 5 || cutSlot) return {{0, 1, 0, 0}};
  // Ending the run at 999 ms leaves only the first reply; ending it at 1000 ms still expects both.
  if ((abandonAt >= 0 && abandonAt < 1000) || (closeAt >= 0 && closeAt < 1000)) {
    return {{0, 0, 0, 0}};
  }
  return {{0, 0, 0, 0}, {0, 0, 1, 1000}};
}

// Three runs, each with its own mode and helper class. The last names no paths, so its item has a
// count of 0.
std::vector<HelperRun> DefaultScript() {
  HelperRun noPriv;
  noPriv.mode = 0;
  noPriv.helper = 0x01013E1E;
  noPriv.paths = {"fs:/shared/", "fs:/~0x1013e1e/", "fs:/~0x01013e1e/", "fs:/~0x1075783/"};
  HelperRun priv;
  priv.mode = 2;
  priv.helper = 0x01013E1D;
  priv.paths = {"fs:/shared/", "fs:/~0x1013e1c/", "fs:/~0x1075783/"};
  HelperRun access;
  access.mode = 1;
  access.helper = 0x0103EB8B;
  return {noPriv, priv, access};
}

// Gives the live state for reading or changing, or null when the service isn't attached.
DriverState* StateOf(Host& host) {
  auto* svc = host.Extension<Service>("fsdriver");
  return svc ? &svc->state : nullptr;
}

}  // namespace fsdriver
}  // namespace pelk
