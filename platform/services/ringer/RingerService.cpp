// The ringer manager and the ringer test driver.
#include "RingerService.h"

#include <cstdio>
#include <cstring>
#include <list>
#include <memory>

#include "Applets.h"
#include "Bridge.h"
#include "CallLog.h"
#include "Classes.h"
#include "DriverLog.h"
#include "FaultScript.h"
#include "Hex.h"
#include "KivClipboard.h"
#include "KivError.h"
#include "KivEvents.h"
#include "KivRingerMgr.h"
#include "LogForwarder.h"
#include "ScenarioSchema.h"
#include "Utf.h"

namespace pelk {
namespace {

// One case of the driver's script. Send() opens a log case under the name and posts the event;
// with a reply of 0 the case passes as soon as the event is posted.
struct Command {
  std::string name;  // the case's title
  uint16_t event;    // what the driver sends (0: the background start)
  uint16_t reply;    // what answers it (0: nothing)
};

// The default script in sending order, and the table that the scenario's `commands` names are
// looked up in, lower-cased. "Start" is not here: Driver::Start() sends it ahead of the script, so
// a scenario cannot leave it out.
const Command kCommands[] = {
    {"Create", 0x70CA, 0x70CB}, {"Play", 0x70CC, 0x70CD},   {"Status", 0x70CE, 0x70CF},
    {"Stop", 0x70D1, 0x70D2},   {"Remove", 0x70D3, 0x70D4}, {"Close", 0x70D0, 0},
};

struct RawNotify {
  int64_t at = 0;
  int type = 0;
  uint32_t param = 0;
  int error = 0;
};

class RingerMgr;

// One per host, shared by the manager objects and the driver. Its own address keys the driver's
// timer, which is either the reply timeout or the pause before the next command.
struct RingerService {
  explicit RingerService(Host& h) : host(h), log(h, "ringerdriver.zep", "ringerdriver") {}
  Host& host;
  ringer::RingerState state;
  kit::FaultScript<RingerOp> faults;
  kit::CallLog<RingerOp> calls;
  // Live manager objects, not owned: the constructor adds each and LastRelease() takes it out, so
  // a raw notification can tell whether an object still exists.
  std::list<RingerMgr*> objects;
  // A list because the address of each node is both its timer's key and what the timer's function
  // reads; a vector would move its elements as it grows.
  std::list<RawNotify> raw;
  // The driver.
  DriverLog log;
  // What "CHInstanceData" holds: a forwarder to the driver's log at the same address in every run.
  std::unique_ptr<kit::LogForwarder> shared;
  std::string file = "a/b/tone.mid";
  int32_t format = 1;
  std::vector<Command> script = {std::begin(kCommands), std::end(kCommands)};
  int64_t replyTimeoutMs = 10000;
  // Pause between the end of one case and the start of the next.
  int64_t gapMs = 100;
  bool chinstance = true;
  size_t next = 0;       // the next command of the script
  uint16_t awaited = 0;  // the reply the open case waits for
  uint64_t sentAt = 0;
  bool failedLine = false;  // the open case saw an unrequested reply
  bool driverDone = false;

  void Send(const Command& c);
  void Next();
  void Reply(KivEvent evt, uint16_t wp);
  void TimedOut();
};

class RingerMgr : public kit::RefCounted<IRingerMgr, RingerMgr, KIVCLSID_RINGERMGR> {
 public:
  explicit RingerMgr(RingerService& svc) : RefCounted(&kVtbl), svc_(svc) {
    svc_.objects.push_back(this);
  }
  // Pending notifications capture this object, so their timers are cancelled before the delete;
  // otherwise one would fire on freed memory.
  void LastRelease() {
    if (pfn_) ++svc_.state.releasedWithNotify;
    for (const int& k : pending_) svc_.host.loop().CancelHostTimer(&k);
    svc_.objects.remove(this);
    delete this;
  }

  // A null function clears the notification. NoEffect() is asked last, once the call is known to
  // succeed, so that a no_effect fault is counted over calls that would act.
  int SetNotify(PFNRINGERNOTIFY pfn, void* user) {
    int r = Scripted(RingerOp::kSetNotify);
    if (r == SUCCESS && !NoEffect(RingerOp::kSetNotify)) {
      pfn_ = pfn;
      user_ = user;
    }
    svc_.calls.Record(RingerOp::kSetNotify, pfn ? "function" : "none", r);
    return r;
  }

  // Checks its arguments at once, but the ringer joins the list when ARE_CREATE is due. Until then
  // GetInfo() and Play() answer ENOSUCH for its ID. The first failing check decides the result: a
  // scripted error, then EBADPARM, then EBADFILE.
  int CreateRinger(const KivWChar* name, int32_t format, IFile* file) {
    int r = Scripted(RingerOp::kCreateRinger);
    std::u16string n;
    if (name) n = reinterpret_cast<const char16_t*>(name);
    if (r == SUCCESS && (!name || !file)) r = EBADPARM;
    KivFileInfo fi{};
    if (r == SUCCESS && IFILE_GetInfo(file, &fi) != SUCCESS) r = EBADFILE;
    svc_.calls.Record(RingerOp::kCreateRinger, Utf16ToUtf8(n) + " " + std::to_string(format), r);
    if (r != SUCCESS) return r;
    // The ID is taken when the creation is asked for, so one whose notification is dropped or
    // carries an error still uses up its number and the next ringer gets the one after.
    ringer::Ringer made{svc_.state.nextId++, format, fi.szName, n};
    // no_effect: the creation is notified as made, and no ringer is kept.
    const bool keep = !NoEffect(RingerOp::kCreateRinger);
    Later(RingerOp::kCreateCallback, svc_.state.createMs, ARE_CREATE, made.id, [this, made, keep] {
      if (keep) svc_.state.ringers.push_back(made);
    });
    return SUCCESS;
  }

  // A scripted error wins over the real checks, and the caller's record is written on success
  // alone.
  int GetInfo(uint32_t id, KivRingerInfo* info) {
    int r = Scripted(RingerOp::kGetInfo);
    const ringer::Ringer* found = Find(id);
    if (r == SUCCESS && !info) r = EBADPARM;
    if (r == SUCCESS && !found) r = ENOSUCH;
    if (r == SUCCESS) Fill(*found, info);
    svc_.calls.Record(RingerOp::kGetInfo, std::to_string(id), r);
    return r;
  }

  // The ID is checked now and not again at delivery: a ringer removed within `play_ms` still gets
  // its ARE_PLAY.
  int Play(uint32_t id, uint32_t, int, uint32_t) {
    int r = Scripted(RingerOp::kPlay);
    if (r == SUCCESS && !Find(id)) r = ENOSUCH;
    svc_.calls.Record(RingerOp::kPlay, std::to_string(id), r);
    if (r == SUCCESS) Later(RingerOp::kPlayCallback, svc_.state.playMs, ARE_PLAY, id, nullptr);
    return r;
  }

  // Answers and records; an ARE_PLAY already scheduled is left to come.
  int Stop() {
    int r = Scripted(RingerOp::kStop);
    svc_.calls.Record(RingerOp::kStop, "", r);
    return r;
  }

  // The cursor belongs to this object, so two objects can list the ringers independently. A
  // scripted failure leaves it where it was.
  int EnumStart() {
    int r = Scripted(RingerOp::kEnumStart);
    if (r == SUCCESS) cursor_ = 0;
    svc_.calls.Record(RingerOp::kEnumStart, "", r);
    return r;
  }

  // Takes no scripted fault and leaves no line in the call log. A null record answers FALSE
  // without moving the cursor.
  boolean EnumNext(KivRingerInfo* info) {
    if (!info || cursor_ >= svc_.state.ringers.size()) return FALSE;
    Fill(svc_.state.ringers[cursor_++], info);
    return TRUE;
  }

  int Remove(uint32_t id) {
    int r = Scripted(RingerOp::kRemove);
    auto& all = svc_.state.ringers;
    auto it = all.begin();
    while (it != all.end() && it->id != id) ++it;
    if (r == SUCCESS && it == all.end()) r = ENOSUCH;
    // The iterator is valid here because ENOSUCH has already ruled out the end of the list.
    if (r == SUCCESS && !NoEffect(RingerOp::kRemove)) all.erase(it);
    svc_.calls.Record(RingerOp::kRemove, std::to_string(id), r);
    return r;
  }

  // A notification to this object's function, as the platform sends it (from the loop).
  void Deliver(int type, uint32_t param, int error) {
    // The function is looked up at delivery, not when the operation was asked: one set or cleared
    // in between takes effect for notifications already pending.
    if (pfn_) pfn_(user_, type, param, error);
  }

 private:
  int Scripted(RingerOp op) {
    auto f = svc_.faults.Result(op);
    return f ? static_cast<int>(*f) : SUCCESS;
  }
  // Whether this call, one that would act, answers success without acting (no_effect).
  bool NoEffect(RingerOp op) {
    // Asking uses up a turn of the fault's count, so callers ask after their other checks have
    // passed.
    return svc_.faults.Next(op, "", static_cast<unsigned>(kit::FaultKind::kNoEffect)).has_value();
  }
  // The pointer goes into the shared vector and holds until a ringer is added or removed.
  const ringer::Ringer* Find(uint32_t id) const {
    for (const auto& g : svc_.state.ringers) {
      if (g.id == id) return &g;
    }
    return nullptr;
  }
  // Clears the whole record first, which also supplies the zero after the name: at most
  // KIV_RINGER_NAME_CHARS - 1 units are copied, and longer names and file names are cut.
  static void Fill(const ringer::Ringer& g, KivRingerInfo* info) {
    std::memset(info, 0, sizeof *info);
    info->id = g.id;
    info->format = g.format;
    std::snprintf(info->szFile, sizeof info->szFile, "%s", g.file.c_str());
    size_t n = std::min(g.name.size(), static_cast<size_t>(KIV_RINGER_NAME_CHARS - 1));
    for (size_t i = 0; i < n; ++i) info->szName[i] = static_cast<KivWChar>(g.name[i]);
  }
  // The notification of an operation, ms later (or as its script says), then done().
  void Later(RingerOp op, int64_t ms, int type, uint32_t param, std::function<void()> done) {
    // The three kinds are asked for in one call, so a notification meets one fault at most. The
    // fault is picked when the operation is asked, not when the notification is due.
    auto f = svc_.faults.Next(
        op, "", kit::FaultKind::kResult | kit::FaultKind::kDelay | kit::FaultKind::kDrop);
    int error = SUCCESS;
    // A dropped notification also skips done(), so a dropped creation leaves no ringer behind.
    if (f && f->kind == kit::FaultKind::kDrop) {
      svc_.calls.Record(op, "dropped", 0);
      return;
    }
    // The delay adds to the normal time: 100 ms with a delay of 500 comes after 600 ms.
    if (f && f->kind == kit::FaultKind::kDelay) ms += f->value;
    if (f && f->kind == kit::FaultKind::kResult) error = static_cast<int>(f->value);
    // The node's value is unused. Its address is the timer key, and a list keeps that address
    // while other notifications come and go.
    pending_.emplace_back(0);
    auto it = std::prev(pending_.end());
    svc_.host.loop().SetHostTimer(ms, &*it, [this, it, op, type, param, error, done] {
      // The node goes before the function is called, so a release from inside the function does
      // not cancel the timer now running. Deliver() comes last because that release may delete
      // this object, and nothing here touches it afterwards.
      pending_.erase(it);
      // A notification that carries an error leaves the operation undone: a failed creation adds
      // no ringer.
      if (error == SUCCESS && done) done();
      svc_.calls.Record(op, std::to_string(param), error);
      Deliver(type, param, error);
    });
  }

  using B = kit::Bridge<IRingerMgr, RingerMgr>;
  // Slots are matched by position, so this order must stay that of IRingerMgrVtbl.
  static constexpr IRingerMgrVtbl kVtbl = {
      B::Slot<&RingerMgr::AddRef>,         B::Slot<&RingerMgr::Release>,
      B::Slot<&RingerMgr::QueryInterface>, B::Slot<&RingerMgr::SetNotify>,
      B::Slot<&RingerMgr::CreateRinger>,   B::Slot<&RingerMgr::GetInfo>,
      B::Slot<&RingerMgr::Play>,           B::Slot<&RingerMgr::Stop>,
      B::Slot<&RingerMgr::EnumStart>,      B::Slot<&RingerMgr::EnumNext>,
      B::Slot<&RingerMgr::Remove>};
  RingerService& svc_;
  PFNRINGERNOTIFY pfn_ = nullptr;
  void* user_ = nullptr;
  size_t cursor_ = 0;
  std::list<int> pending_;  // one node per notification still to come; its address keys the timer
};

std::string Hex4(unsigned v) { return kit::Hex(v, 4); }

// Opens the command's case and posts its event, then arms one timer under the service's key: the
// pause when no reply is due, else the timeout that Reply() cancels.
void RingerService::Send(const Command& c) {
  log.Begin(c.name);
  failedLine = false;
  awaited = c.reply;
  sentAt = host.loop().Now();
  if (c.event == EVT_APP_START_BACKGROUND) {
    host.applets().Post(ringer::kHelperClass, EVT_APP_START_BACKGROUND, 0, 0);
  } else {
    host.applets().Post(ringer::kHelperClass, c.event, 0, 0);
  }
  // With no reply to wait for, the case passes once the event is posted.
  if (!c.reply) {
    log.End(1);
    host.loop().SetHostTimer(gapMs, this, [this] { Next(); });
    return;
  }
  host.loop().SetHostTimer(replyTimeoutMs, this, [this] { TimedOut(); });
}

// Sends the next command, or ends the driver applet when the script is used up. An empty script
// ends it after "Start".
void RingerService::Next() {
  if (next >= script.size()) {
    driverDone = true;
    host.applets().Terminate(ringer::kDriverClass);
    return;
  }
  Send(script[next++]);
}

// Called for each event in the driver's range. The reply goes into state.replies first, whether it
// was asked for or not.
void RingerService::Reply(KivEvent evt, uint16_t wp) {
  state.replies.push_back(Hex4(evt) + " " + std::to_string(wp));
  std::string line = "reply " + Hex4(evt) + " word=" + std::to_string(wp);
  // While 0x70CB is awaited, a 0x70CD adds an "unrequested" line and marks the case failed, but
  // the case stays open and its timeout keeps running. Between cases the stray reply gets a failed
  // case of its own.
  if (!awaited || evt != awaited || !log.open()) {
    if (log.open()) {
      log.Line("unrequested " + line);
      failedLine = true;
    } else {
      log.Case("Unrequested reply", line, 2);
    }
    return;
  }
  // The pause timer set below uses the same key, so the timeout is cancelled first.
  host.loop().CancelHostTimer(this);
  awaited = 0;
  log.Line(line + " after " + std::to_string(host.loop().Now() - sentAt) + " ms");
  // The Status reply announces clipboard data, which is read while the case is still open so that
  // its line lands there.
  if (evt == 0x70CF) {
    IClipboard* clip = nullptr;
    if (host.classes().Create(KIVCLSID_CLIPBOARD, reinterpret_cast<void**>(&clip)) == SUCCESS) {
      uint32_t w[6] = {};
      // In: the room in w. Out: the item's size, which must be 24, six words of 4 bytes.
      int size = sizeof w;
      if (ICLIPBOARD_GetData(clip, "NtfyStatus", w, &size) == SUCCESS && size == 24) {
        char buf[160];
        std::snprintf(buf, sizeof buf,
                      "NtfyStatus play=%u create=%u type0=%u above3=%u type3=%u playerr=%d", w[0],
                      w[1], w[2], w[3], w[4], static_cast<int>(w[5]));
        log.Line(buf);
      } else {
        log.Line("NtfyStatus missing or not 24 bytes");
        failedLine = true;
      }
      ICLIPBOARD_Release(clip);
    }
  }
  // Result 2 is a failure and 1 a pass; a stray reply earlier in the case fails it even though the
  // right one came.
  log.End(failedLine ? 2 : 1);
  host.loop().SetHostTimer(gapMs, this, [this] { Next(); });
}

// Fails the case and goes on with the script. Clearing `awaited` makes a reply that comes after
// the timeout an unrequested one.
void RingerService::TimedOut() {
  log.Line("no reply " + Hex4(awaited) + " within " + std::to_string(replyTimeoutMs) + " ms");
  awaited = 0;
  log.End(2);
  host.loop().SetHostTimer(gapMs, this, [this] { Next(); });
}

class Driver : public HostApplet {
 public:
  explicit Driver(RingerService& svc) : svc_(svc) {}
  bool HandleEvent(KivEvent evt, uint16_t wp, KivEventParam) override {
    if (evt == EVT_APP_START) {
      Start();
      return true;
    }
    // Cancels the pending timeout or pause, so no further command goes out once the driver has
    // stopped.
    if (evt == EVT_APP_STOP) {
      svc_.host.loop().CancelHostTimer(&svc_);
      svc_.log.Close();
      return true;
    }
    // The range starts at 0x70C9, the reply to "Start". Other events are answered as handled and
    // ignored.
    if (evt >= 0x70C9 && evt <= 0x70D4) svc_.Reply(evt, wp);
    return true;
  }

 private:
  void Start() {
    Host& host = svc_.host;
    svc_.log.log();
    // Made once and kept if the driver is started again. It gets a function instead of a log
    // pointer, so the current log is looked up when needed.
    if (!svc_.shared) {
      RingerService* svc = &svc_;
      svc_.shared = kit::LogForwarder::Make(0x10010000u, [svc] { return svc->log.current(); });
    }
    IZEPLOG* l = svc_.shared && svc_.log.current() ? svc_.shared->log() : nullptr;
    IClipboard* clip = nullptr;
    if (host.classes().Create(KIVCLSID_CLIPBOARD, reinterpret_cast<void**>(&clip)) == SUCCESS) {
      // The item holds the pointer itself, hence sizeof l. It is left out when the scenario says
      // so or there is no log.
      if (svc_.chinstance && l) ICLIPBOARD_SetData(clip, "CHInstanceData", &l, sizeof l);
      KivRingerInfo info{};
      info.format = svc_.format;
      std::snprintf(info.szFile, sizeof info.szFile, "%s", svc_.file.c_str());
      ICLIPBOARD_SetData(clip, "RingerData", &info, static_cast<int>(sizeof info));
      ICLIPBOARD_Release(clip);
    }
    // Restarts the script, so a second start of the driver sends every command again.
    svc_.next = 0;
    svc_.Send(Command{"Start", EVT_APP_START_BACKGROUND, 0x70C9});
  }
  RingerService& svc_;
};

void Attach(Host& host) {
  auto* svc = host.SetExtension("ringer", std::make_shared<RingerService>(host));
  host.AddService("ringer", &svc->faults, &svc->calls);
  // Covers a run that ends while the driver is still going: its timer would otherwise outlast the
  // service.
  host.AtShutdown([svc] {
    svc->host.loop().CancelHostTimer(svc);
    svc->log.Close();
  });
  host.classes().Register(KIVCLSID_RINGERMGR, [svc](KivClsId, void** out) {
    *out = (new RingerMgr(*svc))->iface();
    return SUCCESS;
  });
  host.applets().AddHostApplet(ringer::kDriverClass,
                               [svc] { return std::make_unique<Driver>(*svc); });
}

struct RingerRow {
  std::string name, file;
  int32_t format = 0;
};
// An optional left empty means the scenario did not name the setting, and ApplyRinger() then keeps
// the default.
struct RingerSection {
  std::vector<RingerRow> ringers;
  std::optional<int64_t> createMs, playMs, replyTimeoutMs;
  std::optional<int32_t> format;
  std::optional<std::string> file;
  std::optional<bool> chinstance;
  std::optional<std::vector<Command>> commands;
  std::vector<RawNotify> notify;
  std::vector<kit::FaultRule> faults;
};

const ScenarioSchema<RingerSection>& Schema() {
  using namespace scenario;
  using S = RingerSection;
  static const ScenarioSchema<S> schema(
      "[ringer]",
      {
          Tables("ringers", &S::ringers,
                 ScenarioSchema<RingerRow>(
                     "[ringer] ringers",
                     {
                         Text("name", &RingerRow::name, "its name").Required(),
                         Text("file", &RingerRow::file, "its file"),
                         Integer("format", &RingerRow::format, kI32Min, kI32Max, "its format"),
                     }),
                 "the device's own ringers"),
          Integer("create_ms", &S::createMs, 0, kI32Max, "when ARE_CREATE comes (default 100)"),
          Integer("play_ms", &S::playMs, 0, kI32Max, "when ARE_PLAY comes (default 100)"),
          Tables("notify", &S::notify,
                 ScenarioSchema<RawNotify>(
                     "[ringer] notify",
                     {
                         Integer("at", &RawNotify::at, 0, kI32Max, "virtual ms").Required(),
                         Integer("type", &RawNotify::type, kI32Min, kI32Max, "the type").Required(),
                         Integer("param", &RawNotify::param, 0, kU32, "the parameter"),
                         Integer("error", &RawNotify::error, kI32Min, kI32Max, "the error"),
                     }),
                 "raw notifications to every object with a function set"),
          Text("file", &S::file, "the ringer \"RingerData\" asks for (default \"a/b/tone.mid\")"),
          Integer("format", &S::format, kI32Min, kI32Max,
                  "the format \"RingerData\" asks for (default 1)"),
          Custom<S>("commands", "array of strings",
                    "`\"create\"`, `\"play\"`, `\"status\"`, `\"stop\"`, `\"remove\"`, "
                    "`\"close\"` (default all, in that order)",
                    [](const ScenarioContext& c, const toml::node& n, S& s) {
                      const auto* arr = n.as_array();
                      bool ok = arr != nullptr;
                      // Set even for an empty array, which gives a script without commands instead
                      // of the default one.
                      s.commands.emplace();
                      for (size_t i = 0; arr && i < arr->size(); ++i) {
                        auto name = (*arr)[i].value_exact<std::string>();
                        const Command* found = nullptr;
                        for (const Command& cmd : kCommands) {
                          std::string lower = cmd.name;
                          for (char& ch : lower)
                            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                          // The table's name is lower-cased but the scenario's is not, so "play"
                          // matches and "Play" is an error.
                          if (name && *name == lower) found = &cmd;
                        }
                        if (found) s.commands->push_back(*found);
                        ok = ok && found;
                      }
                      // Reported once for the whole array, after every entry has been looked at.
                      if (!ok) {
                        c.Error(n,
                                "[ringer] commands: an array of \"create\", \"play\", "
                                "\"status\", \"stop\", \"remove\", \"close\"");
                      }
                      return ok;
                    }),
          Integer("reply_timeout_ms", &S::replyTimeoutMs, 0, kI32Max,
                  "how long the driver waits for a reply (default 10000)"),
          Boolean("chinstance", &S::chinstance, "false: no \"CHInstanceData\" (default true)"),
          Faults(&S::faults, kit::OpTable::Of<RingerOp>(),
                 "see Faults: `result` on `SetNotify`, `CreateRinger`, `GetInfo`, `Play`, `Stop`, "
                 "`EnumStart`, `Remove`; `CreateCallback` and `PlayCallback` (`result`: the error "
                 "carried, `delay`, `drop`); `no_effect` on `SetNotify` (answers 0, the function "
                 "is not kept: no notification reaches it), `CreateRinger` (the creation is "
                 "notified, no ringer is kept) and `Remove` (answers 0, the ringer stays), counted "
                 "over the calls that would act"),
      });
  return schema;
}

void ApplyRinger(Host& host, const RingerSection& s, const ScenarioContext&) {
  RingerService* svc = host.Extension<RingerService>("ringer");
  // IDs follow the scenario's order: with two ringers listed they are 1 and 2, and the first one
  // created gets 3.
  for (const RingerRow& r : s.ringers) {
    svc->state.ringers.push_back({svc->state.nextId++, r.format, r.file, Utf8ToUtf16(r.name)});
  }
  if (s.createMs) svc->state.createMs = *s.createMs;
  if (s.playMs) svc->state.playMs = *s.playMs;
  if (s.replyTimeoutMs) svc->replyTimeoutMs = *s.replyTimeoutMs;
  if (s.format) svc->format = *s.format;
  if (s.file) svc->file = *s.file;
  if (s.chinstance) svc->chinstance = *s.chinstance;
  if (s.commands) svc->script = *s.commands;
  for (const RawNotify& r : s.notify) {
    svc->raw.push_back(r);
    const RawNotify* key = &svc->raw.back();
    host.loop().SetHostTimer(r.at, key, [svc, key] {
      // Works on a copy, since a notified function may create or release manager objects while the
      // loop runs. An object created meanwhile is not notified.
      std::vector<RingerMgr*> objs(svc->objects.begin(), svc->objects.end());
      for (RingerMgr* o : objs) {
        // An object in the copy may have been deleted by an earlier function, so it is looked up
        // among the live ones before it is called.
        bool alive = false;
        for (RingerMgr* live : svc->objects) alive = alive || live == o;
        if (alive) o->Deliver(key->type, key->param, key->error);
      }
    });
  }
  ArmFaults(svc->faults, s.faults);
}

}  // namespace

ServiceRegistration RingerRegistration() {
  return {"ringer", Attach,
          [] { AddScenarioSection<RingerSection>("ringer", Schema(), ApplyRinger); }};
}

namespace ringer {

RingerState* StateOf(Host& host) {
  auto* svc = host.Extension<RingerService>("ringer");
  return svc ? &svc->state : nullptr;
}

std::string CallsText(Host& host) {
  auto* svc = host.Extension<RingerService>("ringer");
  return svc ? svc->calls.Text() : "";
}

}  // namespace ringer
}  // namespace pelk
