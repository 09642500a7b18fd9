// The network fake's model: network state, linger and dormancy, lookups, events and
// notifications, the peers (NetService.h describes it).
#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Host.h"
#include "NetInternal.h"
#include "Notifications.h"

namespace pelk {
namespace net {

// Formats into a fixed 256-byte buffer, so a longer result is cut at 255 characters; vsnprintf
// still terminates it.
std::string Fmt(const char* fmt, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

std::string AddrText(uint32_t netOrder) {
  uint32_t h = ntohl(netOrder);
  return Fmt("%u.%u.%u.%u", h >> 24, (h >> 16) & 0xFF, (h >> 8) & 0xFF, h & 0xFF);
}

namespace {

// Installed as a record's pfnCancel while a lookup is pending. pReserved leads back to that
// lookup, and a null there means nothing is left to cancel.
void CancelLookupThunk(KivCallback* cb) {
  if (!cb || !cb->pReserved) return;
  auto* p = static_cast<PendingLookup*>(cb->pReserved);
  p->service->CancelLookup(p);
}

std::vector<uint8_t> Bytes(std::initializer_list<uint8_t> b) { return std::vector<uint8_t>(b); }

}  // namespace

NetService::NetService(Host& host) : host_(host) {
  // The two maps use different byte orders: DnsEntry holds addresses as the module will receive
  // them (network order), while peers is keyed by host order, as FindPeer expects.
  hosts[kDiscardHost] = DnsEntry{{htonl(kDiscardAddr)}};
  hosts[kKnownHost] = DnsEntry{{htonl(kKnownAddr)}};
  hosts[kShortTtlHost] = DnsEntry{{htonl(kShortTtlAddr)}};
  peers[{kDiscardAddr, kDiscardPort}] = Endpoint{PeerService::kDiscard, {}};
  peers[{kKnownAddr, kKnownPort}] = Endpoint{PeerService::kMessage, {kKnownMessage}};
  options[INET_OPT_DEF_RLP] = Bytes({3, 3, 3, 3, 3, 3, 3, 3});
  options[INET_OPT_CUR_RLP] = Bytes({3, 3, 3, 3, 3, 3, 3, 3});
  options[INET_OPT_NEG_RLP] = Bytes({5, 2, 0, 3, 9, 1, 4, 3});
  options[INET_OPT_DNS_SERVERS] = Bytes({10, 20, 0, 53, 10, 20, 0, 54});
  std::vector<uint8_t> auth(64, 0);
  // The 12 bytes are "pelk", a zero, "device" and the literal's own terminator, so the option
  // holds two strings back to back.
  std::memcpy(auth.data(), "pelk\0device", 12);
  options[INET_OPT_PPP_AUTH] = auth;
  options[INET_OPT_UDP_URGENT] = Bytes({1, 0, 0x00, 0x02});  // enabled, limit 512
  options[INET_OPT_DDTM_PREF] = Bytes({0});
  options[INET_OPT_HW_ADDR] = Bytes({0x02, 0x50, 0x45, 0x4C, 0x4B, 0x01});
  std::vector<uint8_t> profile(NET_UMTS_PROFILE_SIZE, 0);
  // Copies the 8 characters without a terminator; the zero-filled rest of the profile ends the
  // string.
  std::memcpy(profile.data(), "pelk.apn", 8);
  umtsProfiles = {profile};
}

NetService::~NetService() { Shutdown(); }

// Drops pending work without telling anyone: timers are cancelled and callback records detached,
// but no pfnNotify runs. The destructor calls it again, after the host's own shutdown may already
// have done so.
void NetService::Shutdown() {
  for (auto& p : lookups_) {
    CancelLater(p.get());
    // A record whose cancel was ignored may already serve another lookup, so it is cleared only if
    // it still points at this one.
    if (p->cb->pReserved == p.get()) {
      p->cb->pfnCancel = nullptr;
      p->cb->pReserved = nullptr;
    }
  }
  lookups_.clear();
  regs_.clear();
  whenOpen_.clear();
  for (const void* k : {&lingerKey_, &dormKey_, &upKey_, &closeKey_}) CancelLater(k);
  // Work already queued finds its token expired and does nothing.
  alive_ = std::make_shared<bool>(true);
}

// Each recorded call also advances the event rules set for its operation. In such a rule value is
// the event code and arg the event's value. Raise records in turn, so this function is re-entered
// for each event it raises.
void NetService::Record(NetOp op, const std::string& args, int64_t result) {
  callLog.Record(op, args, result);
  for (const kit::Fault& f :
       faults.NextAll(op, "", static_cast<unsigned>(kit::FaultKind::kEvent))) {
    Raise(static_cast<int>(f.value), static_cast<uintptr_t>(f.arg), nullptr);
  }
}

std::vector<NetCall> NetService::CallsOf(NetOp op) const {
  std::vector<NetCall> out;
  const std::string name = callLog.ops().Name(static_cast<int>(op));
  for (const kit::Call& c : callLog.Of(op))
    out.push_back(NetCall{c.timeMs, name, c.args, c.result});
  return out;
}

void NetService::Queue(NetOp op, std::vector<int64_t> values, const std::string& sub) {
  faults.Queue(op, std::move(values)).sub = sub;
}

// n counts calls from 1, and value is what that call answers. Fail takes the value before the call
// number, the reverse of the order here.
void NetService::At(NetOp op, int n, int64_t value, const std::string& sub) {
  faults.Fail(op, value, static_cast<uint64_t>(n)).sub = sub;
}

// Runs fn from the host loop under the owner current now, not the one current when it fires. With
// a key it becomes a timer that CancelLater can stop; with a null key it is posted at once, ms is
// ignored and it cannot be cancelled.
void NetService::Later(int64_t ms, const void* key, std::function<void()> fn) {
  const void* owner = host_.loop().Owner();
  std::weak_ptr<bool> alive = alive_;
  auto run = [this, alive, owner, fn = std::move(fn)] {
    // This has to come first: once the token has expired, the captured this may be gone, and the
    // next line already uses host_.
    if (alive.expired()) return;
    OwnerScope scope(host_.loop(), owner);
    fn();
  };
  // Armed outside any applet, so a closing applet does not take the platform's work with it.
  OwnerScope none(host_.loop(), nullptr);
  if (key) {
    host_.loop().SetHostTimer(ms, key, std::move(run));
  } else {
    host_.loop().Post(std::move(run));
  }
}

void NetService::CancelLater(const void* key) { host_.loop().CancelHostTimer(key); }

int NetService::CreateNetMgr(void** out) {
  if (!out) return EBADPARM;
  // A scripted SUCCESS is used up but changes nothing: creation goes on as usual. Only another
  // value fails the call, with *out set to null.
  if (auto s = Scripted(NetOp::kCreateNetMgr); s && *s != SUCCESS) {
    *out = nullptr;
    Record(NetOp::kCreateNetMgr, "", *s);
    return static_cast<int>(*s);
  }
  *out = NewManager(*this, alive_);
  // Balanced by ManagerGone, which lowers the count again.
  ++liveManagers_;
  return SUCCESS;
}

int NetService::CreateTelephone(void** out) {
  if (!out) return EBADPARM;
  *out = NewTelephone(*this);
  return SUCCESS;
}

// ---- lookups

void NetService::Lookup(MgrState* mgr, KivLookupResult* res, const char* name, KivCallback* cb) {
  // The result is zeroed before any early return, so a caller that gets no answer reads 0 and not
  // a stale count.
  if (res) res->nResult = 0;
  if (!res) return;
  // A NULL name has the entry "(null)" (none by default: it does not resolve).
  auto it = hosts.find(name ? name : kNullHostName);
  // For an entry with both switches set, never wins over inCall.
  bool inCall = it != hosts.end() && it->second.inCall && !it->second.never;
  // Without a callback only an answer inside the call can be delivered. Past this line a null cb
  // therefore implies inCall, which lets the pending path below use cb unchecked.
  if (!cb && !inCall) return;
  if (cb && cb->pfnCancel) cb->pfnCancel(cb);  // a record is pending at most once
  auto p = std::make_unique<PendingLookup>();
  p->service = this;
  p->mgr = mgr;
  p->result = res;
  p->cb = cb;
  p->name = name ? name : kNullHostName;
  int64_t delay = timing.lookupMs;
  bool never = false;
  if (it == hosts.end()) {
    p->answer = NET_EHOSTNOTFOUND;
  } else {
    const DnsEntry& e = it->second;
    // An entry's error takes precedence over its addresses.
    if (e.error) {
      p->answer = e.error;
    } else {
      p->addrs = e.addrs;
      if (p->addrs.size() > NET_MAX_ADDRS) p->addrs.resize(NET_MAX_ADDRS);
      p->answer = static_cast<int32_t>(p->addrs.size());
      // An empty list becomes an error, so this path does not answer with a count of 0, which
      // would look like no answer yet.
      if (p->addrs.empty()) p->answer = NET_EHOSTNOTFOUND;
    }
    // A negative delayMs means the general lookup time applies. With lookupMs 200, an entry delay
    // of 500 gives 500, and a delay fault of 300 further down makes it 800.
    if (e.delayMs >= 0) delay = e.delayMs;
    never = e.never;
  }
  // Replaces only the result number; the entry's addresses are still copied out beside it.
  if (auto s = Scripted(NetOp::kLookupAnswer)) p->answer = static_cast<int32_t>(*s);
  if (cb) {
    // Scripted timing of the answer: later, never, or inside the call.
    const unsigned kinds = kit::FaultKind::kDelay | kit::FaultKind::kDrop | kit::FaultKind::kInCall;
    if (auto f = faults.Next(NetOp::kLookupAnswer, p->name, kinds)) {
      if (f->kind == kit::FaultKind::kDelay) delay += f->value;
      // The rule overrides both of the entry's switches: a delay fault on an entry marked never or
      // inCall makes it answer later, by timer.
      never = f->kind == kit::FaultKind::kDrop;
      inCall = f->kind == kit::FaultKind::kInCall;
    }
  }
  if (inCall) {
    // Answered at once, before the caller gets control back.
    res->nResult = p->answer;
    // All NET_MAX_ADDRS slots are written, the unused ones with 0, so no address from an earlier
    // lookup stays behind.
    for (size_t i = 0; i < NET_MAX_ADDRS; ++i) {
      res->addrs[i] = i < p->addrs.size() ? p->addrs[i] : 0;
    }
    Record(NetOp::kLookupAnswer, "inside the call", p->answer);
    if (cb && cb->pfnNotify) cb->pfnNotify(cb->pNotifyData);
    return;
  }
  cb->pfnCancel = &CancelLookupThunk;
  cb->pReserved = p.get();
  // The pointer stays valid after the move because the list then owns the same object. It also
  // serves as the timer's key, which is how CancelLater finds it.
  PendingLookup* raw = p.get();
  lookups_.push_back(std::move(p));
  // A lookup that never answers stays in the list without a timer until it is cancelled, its
  // manager's release deals with it, or Shutdown drops it.
  if (!never) {
    Later(delay, raw, [this, raw] {
      auto found = std::find_if(lookups_.begin(), lookups_.end(),
                                [raw](const auto& q) { return q.get() == raw; });
      if (found == lookups_.end()) return;
      std::unique_ptr<PendingLookup> q = std::move(*found);
      // Taken out of the list before the callback runs, since the callback may start or cancel
      // lookups and change the list.
      lookups_.erase(found);
      // After an ignored cancel the caller may have reused the record for another lookup. Clearing
      // it then would leave that second lookup without a way to cancel it.
      if (q->cb->pReserved == q.get()) {
        q->cb->pfnCancel = nullptr;
        q->cb->pReserved = nullptr;
      }
      q->result->nResult = q->answer;
      for (size_t i = 0; i < NET_MAX_ADDRS; ++i) {
        q->result->addrs[i] = i < q->addrs.size() ? q->addrs[i] : 0;
      }
      Record(NetOp::kLookupAnswer, Fmt("%p", static_cast<void*>(q->cb)), q->answer);
      if (q->cb->pfnNotify) q->cb->pfnNotify(q->cb->pNotifyData);
    });
  }
}

// Detaches the record in either case, then drops the timer and frees p unless a script ignores the
// cancel. An ignored cancel leaves p listed with its timer running, so its answer still arrives.
void NetService::CancelLookup(PendingLookup* p) {
  KivCallback* cb = p->cb;
  auto s = Scripted(NetOp::kCancelLookup, p->name);
  bool ignored = s && *s != 0;
  Record(NetOp::kCancelLookup, p->name, ignored ? 1 : 0);
  cb->pfnCancel = nullptr;
  cb->pReserved = nullptr;
  if (ignored) return;  // the scripted fault: the answer still comes
  CancelLater(p);
  // Destroys p, so nothing may use it after this.
  lookups_.remove_if([p](const auto& q) { return q.get() == p; });
}

// Answers a manager's pending lookups at once, including those marked never. The pointers are
// collected first because each callback may change the list.
void NetService::AnswerLookupsOf(MgrState* mgr) {
  std::vector<PendingLookup*> mine;
  for (auto& p : lookups_) {
    if (p->mgr == mgr) mine.push_back(p.get());
  }
  for (PendingLookup* p : mine) {
    auto found =
        std::find_if(lookups_.begin(), lookups_.end(), [p](const auto& q) { return q.get() == p; });
    // An earlier callback in this loop may have cancelled this lookup; its pointer is then only
    // compared, not followed.
    if (found == lookups_.end()) continue;
    std::unique_ptr<PendingLookup> q = std::move(*found);
    lookups_.erase(found);
    CancelLater(q.get());
    q->cb->pfnCancel = nullptr;
    q->cb->pReserved = nullptr;
    q->result->nResult = q->answer;
    for (size_t i = 0; i < NET_MAX_ADDRS; ++i) {
      q->result->addrs[i] = i < q->addrs.size() ? q->addrs[i] : 0;
    }
    Record(NetOp::kLookupAnswer, "inside release", q->answer);
    if (q->cb->pfnNotify) q->cb->pfnNotify(q->cb->pNotifyData);
  }
}

void NetService::ManagerGone(MgrState* mgr, bool dropLookups) {
  --liveManagers_;
  if (dropLookups) {
    // The scripted fault: the manager takes its lookups with it; nobody is told.
    for (auto& p : lookups_) {
      if (p->mgr != mgr) continue;
      CancelLater(p.get());
      if (p->cb->pReserved == p.get()) {
        p->cb->pfnCancel = nullptr;
        p->cb->pReserved = nullptr;
      }
      Record(NetOp::kLookupDropped, p->name, 0);
    }
    lookups_.remove_if([mgr](const auto& q) { return q->mgr == mgr; });
  }
  // Lookups that outlive their manager still answer on their timers. The link is cleared so that a
  // later manager at the same address does not inherit them.
  for (auto& p : lookups_) {
    if (p->mgr == mgr) p->mgr = nullptr;
  }
  regs_.erase(
      std::remove_if(regs_.begin(), regs_.end(), [mgr](const Reg& r) { return r.mgr == mgr; }),
      regs_.end());
}

// ---- events

int NetService::Register(MgrState* mgr, PFNNETMGREVENT fn, void* user, bool on) {
  if (!fn) return EBADPARM;
  // A registration is identified by manager, function and user pointer together. Registering it
  // again replaces the old entry under a new id, so it misses events already queued.
  auto same = [&](const Reg& r) { return r.mgr == mgr && r.fn == fn && r.user == user; };
  regs_.erase(std::remove_if(regs_.begin(), regs_.end(), same), regs_.end());
  if (on) regs_.push_back(Reg{++regSeq_, mgr, fn, user});
  return SUCCESS;
}

// Delivers to all managers' callbacks when scope is null, else to that manager's only. Unless now
// is set, delivery is queued and no callback runs inside the call that raised the event.
void NetService::Raise(int code, uintptr_t value, MgrState* scope, bool now) {
  if (droppedEvents.count(code)) {
    Record(NetOp::kEventDropped, Fmt("%d value=0x%zx", code, static_cast<size_t>(value)), 0);
    return;
  }
  Record(NetOp::kEvent, Fmt("%d value=0x%zx", code, static_cast<size_t>(value)), 0);
  // Ids only grow, so this marks who was registered at the time: with regSeq_ at 4, a callback
  // added as id 5 before delivery is left out.
  uint64_t seq = regSeq_;
  auto deliver = [this, code, value, scope, seq] {
    // Callbacks registered when the event was raised and still registered now.
    std::vector<Reg> targets;
    for (const Reg& r : regs_) {
      if (r.id <= seq && (!scope || r.mgr == scope)) targets.push_back(r);
    }
    for (const Reg& r : targets) {
      // Checked again before each call because an earlier callback may have unregistered this one
      // or released its manager.
      bool still =
          std::any_of(regs_.begin(), regs_.end(), [&](const Reg& x) { return x.id == r.id; });
      if (still) r.fn(r.user, code, value);
    }
  };
  if (now) {
    deliver();
  } else {
    Later(0, nullptr, deliver);
  }
}

void NetService::RaiseEvent(int code, uintptr_t value) { Raise(code, value, nullptr); }

void NetService::RaiseAfter(NetOp op, int n, int code, uintptr_t value) {
  faults.RaiseAfter(op, static_cast<uint64_t>(n), code, static_cast<int64_t>(value));
}

// Sends only the bits the scenario has not dropped. The state travels as a number in the data
// pointer and is not an address to follow.
void NetService::Notify(uint32_t mask, int state) {
  mask &= ~droppedNotify;
  if (!mask) return;
  host_.notifications().Notify(KIVCLSID_NETMGR, mask,
                               reinterpret_cast<void*>(static_cast<uintptr_t>(state)));
}

// ---- network state

void NetService::SetState(int s) {
  if (s == state_) return;
  state_ = s;
  stateLog_.push_back({host_.loop().Now(), s});
  Raise(NETEVT_STATE, static_cast<uintptr_t>(s), nullptr);
  // The opening and closing states have no notification bit; they show only as the event above.
  uint32_t mask = s == NET_STATE_OPEN      ? NMASK_NET_UP
                  : s == NET_STATE_CLOSED  ? NMASK_NET_DOWN
                  : s == NET_STATE_DORMANT ? NMASK_NET_DORMANT
                                           : 0;
  if (mask) Notify(mask, s);
}

// Runs fn inside this call if the network is open; otherwise it waits for the next Up, even across
// a close in between.
void NetService::WhenOpen(std::function<void()> fn) {
  if (state_ == NET_STATE_OPEN) {
    fn();
  } else {
    whenOpen_.push_back(std::move(fn));
  }
}

// Both arguments are in host order; an address in network order would miss on a little-endian
// machine.
const Endpoint* NetService::FindPeer(uint32_t addrHost, uint16_t portHost) const {
  auto it = peers.find({addrHost, portHost});
  return it == peers.end() ? nullptr : &it->second;
}

void NetService::SocketOpened(SockObj* s) {
  // Inserted before the linger is evaluated, so that the new socket counts among those that may
  // hold the network up.
  sockets_.insert(s);
  Raise(NETEVT_SOCK_OPENED, reinterpret_cast<uintptr_t>(SocketInterface(s)), SocketManager(s));
  EvaluateLinger(SocketLinger(s));
}

void NetService::SocketHoldChanged(SockObj* s) { EvaluateLinger(SocketLinger(s)); }

void NetService::SocketGone(SockObj* s) {
  // Erased before the linger is evaluated so it no longer holds the network. The object itself
  // must still be alive, as SocketLinger reads it.
  sockets_.erase(s);
  EvaluateLinger(SocketLinger(s));
}

// With a null s this only restarts the dormancy time of an open network; waking, reopening or
// bringing up the network takes a socket.
void NetService::Traffic(SockObj* s) {
  switch (state_) {
    case NET_STATE_CLOSED:
      if (s) BringUp();
      break;
    case NET_STATE_CLOSING:
      // A close in progress is not interrupted; Closed sees the flag and brings the network up
      // again.
      if (s) reopen_ = true;
      break;
    case NET_STATE_DORMANT:
      if (!s) break;
      Raise(NETEVT_TRAFFIC, NET_STATE_DORMANT, nullptr);
      // Waking from dormancy is immediate, with no bring-up delay.
      Up();
      break;
    case NET_STATE_OPEN:
      ArmDormancy();
      break;
    default:
      break;
  }
  // Traffic on the sockets left while lingering (those with closers) starts the time again.
  if (s && lingering_) {
    lingering_ = false;
    CancelLater(&lingerKey_);
    EvaluateLinger(SocketLinger(s));
  }
}

void NetService::BringUp() {
  SetState(NET_STATE_OPENING);
  // The address and traffic events are raised before Up, so they are queued ahead of the open
  // state's event. The traffic event carries the state the network came from.
  Later(timing.bringUpMs, &upKey_, [this] {
    Raise(NETEVT_ADDRESS, htonl(deviceAddr), nullptr);
    Raise(NETEVT_TRAFFIC, NET_STATE_CLOSED, nullptr);
    Up();
  });
}

void NetService::Up() {
  SetState(NET_STATE_OPEN);
  ArmDormancy();
  std::vector<std::function<void()>> waiting;
  // Swapped out first because the waiting work may call WhenOpen again; the state is already open,
  // so such a call runs at once.
  waiting.swap(whenOpen_);
  for (auto& fn : waiting) fn();
  // The sockets may have gone while the network was coming up, so the linger is judged again after
  // the waiting work has run.
  EvaluateLinger(lastLinger_);
}

// Restarts the idle time from zero on each call: at 30 seconds the network goes dormant 30000 ms
// after the last one. A time of 0 or neverDormant leaves no timer.
void NetService::ArmDormancy() {
  CancelLater(&dormKey_);
  if (state_ != NET_STATE_OPEN || dormancySecs == 0 || neverDormant) return;
  Later(static_cast<int64_t>(dormancySecs) * 1000, &dormKey_, [this] {
    if (state_ == NET_STATE_OPEN) SetState(NET_STATE_DORMANT);
  });
}

// Starts or stops the linger to match the sockets, and is called after whatever may change that.
// One socket that holds is enough to stop it, and a linger already running keeps its original end.
void NetService::EvaluateLinger(uint16_t lingerSecs) {
  if (state_ == NET_STATE_CLOSED || state_ == NET_STATE_CLOSING) {
    lingering_ = false;
    CancelLater(&lingerKey_);
    return;
  }
  bool held =
      std::any_of(sockets_.begin(), sockets_.end(), [](SockObj* s) { return SocketHolds(s); });
  if (held) {
    lingering_ = false;
    CancelLater(&lingerKey_);
    return;
  }
  if (lingering_) return;
  lingering_ = true;
  lastLinger_ = lingerSecs;
  Raise(NETEVT_LINGER, lingerSecs, nullptr);
  Notify(NMASK_NET_LINGER, state_);
  // The linger is still announced by event and notification; only its end is left out.
  if (neverDown) return;
  Later(static_cast<int64_t>(lingerSecs) * 1000, &lingerKey_, [this] { LingerExpired(); });
}

void NetService::LingerExpired() {
  lingering_ = false;
  // The sockets left open have closers: the platform asks their owners to close them.
  for (SockObj* s : std::vector<SockObj*>(sockets_.begin(), sockets_.end())) {
    if (!SocketClosed(s) && !closersNeverCalled) {
      // The closer runs later from the loop, and by then the socket may be gone, so its pointer is
      // looked up in the set before use.
      Later(0, nullptr, [this, s] {
        if (sockets_.count(s)) SocketCallCloser(s);
      });
    }
  }
  // A linger can also run out while the network is still opening, and the pending bring-up must
  // not open it after the close.
  CancelLater(&upKey_);
  CancelLater(&dormKey_);
  SetState(NET_STATE_CLOSING);
  Later(timing.closeMs, &closeKey_, [this] { Closed(); });
}

void NetService::Closed() {
  downReason_ = 1;  // closed after the linger
  SetState(NET_STATE_CLOSED);
  // The closed state is reported before the reopening starts, so observers see closed and then
  // opening.
  if (reopen_) {
    reopen_ = false;
    BringUp();
  }
}

}  // namespace net
}  // namespace pelk
