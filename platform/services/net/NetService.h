// The network fake: INetMgr (class 0x0100102E) with its ISockPort sockets, and ITelephone
// (class 0x01001050), over one device-wide network model on the host's virtual clock.
// NetModel.cpp holds the model, NetManager.cpp, NetSockets.cpp and NetTelephone.cpp the objects,
// NetScenario.cpp the scenario section [net] and the registration.
//
// The model (the conformant device every network case passes against):
//
// Network state, device-wide (NET_STATE_* of KivNet.h):
//   CLOSED(4) --traffic--> OPENING(1) --bringUpMs--> OPEN(2)
//   OPEN(2) --no traffic for the dormancy time--> DORMANT(6) --traffic--> OPEN(2) at once
//   any but CLOSED/CLOSING --linger expired--> CLOSING(3) --closeMs--> CLOSED(4)
//   CLOSING(3) --traffic--> reopens (OPENING) as soon as it reached CLOSED.
// Traffic is a connect, bind, write or send on any socket, and data arriving. SLEEPING(5) and
// WAKING(7) exist in the interface but the conformant model passes straight through them.
//
// Linger: a socket holds the network from OpenSocket until it is released or closed
// (ISOCKPORT_IOCTL_CLOSE) or a socket closer is registered on it. When the last holding socket
// goes and the network is not closed, the network lingers for the linger time of that socket's
// manager (INETMGR_SetLinger, per manager, new managers 30 s). Opening a socket stops the
// lingering; traffic on sockets that are left (those with closers) starts the time again. At the
// end of the linger the closers of the sockets still open are called (queued), then the network
// closes. The dormancy time (option 11, device-wide, default 30 s, 0 never) runs from the last
// traffic while the network is open, with or without sockets.
//
// Events (INETMGR_OnEvent callbacks; always queued, never run inside the call that caused them;
// delivered only to callbacks still registered and registered before the event was raised):
//   NETEVT_STATE on each state change (to every manager's callbacks);
//   NETEVT_TRAFFIC when traffic brings the network up (value: the state it left), and
//   NETEVT_ADDRESS when it came up from CLOSED (value: the device address);
//   NETEVT_LINGER when the network starts to linger (value: the seconds);
//   NETEVT_SOCK_OPENED / _CONNECTED / _CLOSED with the socket (to its own manager's callbacks).
// Shell notifications, notifier 0x0100102E, data the new state: NMASK_NET_UP on reaching OPEN,
// NMASK_NET_DOWN on reaching CLOSED, NMASK_NET_LINGER when lingering starts, NMASK_NET_DORMANT
// on reaching DORMANT.
//
// Sockets: stream sockets connect (completion connectMs after the network is open) to the
// endpoints of the peer table: the discard service swallows everything, the message service
// sends its text in pieces (messageMs apart, the first messageMs after the connect). Address 0
// and unknown addresses are unreachable, a known address without a service on the port refuses.
// Writes and sends while the network is not open or dormant start it and answer would-block;
// Writeable then calls back once it is open. Reads with nothing arrived answer would-block;
// Readable calls back when data arrives. Datagrams to any address but 0 go out (and are
// swallowed); a send binds the socket implicitly. Callbacks run from the loop, never inside the
// call that armed them, and die with their socket.
//
// Lookups: every name in the host table answers its addresses (or its error) after its delay
// (lookupMs by default); other names and NULL answer NET_EHOSTNOTFOUND (a NULL name is looked
// up as the entry "(null)", so a test can script its answer). A lookup sets nResult
// to 0 at once; one without a callback record is dropped after that (nobody could be told or
// cancel it). Lookups belong to the device, not the manager: they still answer after their
// manager was released. While pending, the record's pfnCancel is set; calling it removes the
// lookup. A host scripted to answer in the call (a port answering from a cache) writes the result
// and runs the callback inside GetHostByName, also for a lookup without a callback record.
//
// Script (deviations a test asks for): per-operation result queues and results at a given
// call number (a scripted result replaces the operation: it does nothing else and answers the
// value), hosts that never answer or answer late, a forced NetStatus value, raised events with
// any code (at once, or right after the n-th call of an operation), events and notifications
// that never come, lookups answered inside the manager's last Release (an `in_call` fault on
// INETMGR_Release) or dropped with it (a `drop` fault on INETMGR_Release: their records cleared,
// the answer never comes), cancels that do not cancel (a non-zero result for CancelLookup),
// socket events delivered inside the socket's last Release (an `in_call` fault on
// ISOCKPORT_Release), readable or writeable waits that never
// call back (any scripted value for "Readable"/"Writeable" drops that wait), a network that never
// goes dormant or down, socket closers that are never called, managers that cannot be created (a
// result for "CreateNetMgr": the n-th creation from 1 answers that error), a lookup's answer
// delayed, dropped or given inside the call, a connect's completion delayed or dropped. The
// script is the kit's fault script (`faults`) over the operations of PELK_NET_OPS. Every call is
// recorded with its virtual time (`callLog`); a manager's release records its number (1 for the
// first made) and the linger it had.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "CallLog.h"
#include "FaultScript.h"
#include "KivNet.h"

namespace pelk {

class Host;

namespace net {

// The fake's operations, as its call log and its scripts name them. Besides the interface calls:
// LookupAnswer (a lookup's answer), CancelLookup (a lookup's pfnCancel), LookupDropped,
// ConnectCallback, Event and EventDropped (an event raised or never delivered), CreateNetMgr.
// clang-format off
#define PELK_NET_OPS(X)                             \
  X(GetHostByName, event)                           \
  X(INETMGR_GetLastError, result | event)           \
  X(GetMyIPAddr, result | event)                    \
  X(NetStatus, result | event)                      \
  X(OpenSocket, result | event)                     \
  X(OnEvent, result | event)                        \
  X(SetLinger, result | no_effect | event)          \
  X(GetOpt, result | event)                         \
  X(SetOpt, result | no_effect | event)             \
  X(INETMGR_Release, drop | in_call | event)        \
  X(CreateNetMgr, result | event)                   \
  X(LookupAnswer, timing | event)                   \
  X(CancelLookup, result | event)                   \
  X(LookupDropped, event)                           \
  X(Event, event)                                   \
  X(EventDropped, event)                            \
  X(ISOCKPORT_Release, in_call | event)             \
  X(Connect, result | no_effect | event)            \
  X(ConnectCallback, result | delay | drop | event) \
  X(Bind, result | event)                           \
  X(Read, result | event)                           \
  X(Readable, result | event)                       \
  X(Write, result | no_effect | event)              \
  X(Writeable, result | event)                      \
  X(SendTo, result | no_effect | event)             \
  X(RecvFrom, result | event)                       \
  X(ISOCKPORT_GetLastError, result | event)         \
  X(IOCtl, result | no_effect | event)              \
  X(GetServingSystemInfo, result | event)
// clang-format on
PELK_KIT_OPS(NetOp, PELK_NET_OPS)

struct DnsEntry {
  std::vector<uint32_t> addrs;  // network order
  int error = 0;                // answered instead of addresses when non-zero
  int64_t delayMs = -1;         // -1: the service's lookupMs
  bool never = false;           // the lookup never answers
  bool inCall = false;          // answered inside the GetHostByName call (as from a cache)
};

enum class PeerService { kDiscard, kMessage };
struct Endpoint {
  PeerService service = PeerService::kDiscard;
  std::vector<std::string> pieces;  // what the message service sends, piece by piece
};

struct NetTiming {
  int64_t lookupMs = 200;
  int64_t bringUpMs = 1000;
  int64_t closeMs = 1000;
  int64_t connectMs = 100;
  int64_t messageMs = 50;
};

struct NetCall {
  uint64_t timeMs;
  std::string op;    // "GetHostByName", "Connect", ...
  std::string args;  // readable arguments
  int64_t result;
};

// Default device and peers (the module's test data names these).
constexpr uint32_t kDeviceAddr = 0x0A141E28;  // 10.20.30.40, host order
constexpr const char* kDiscardHost = "discard.pelk.test";
constexpr uint32_t kDiscardAddr = 0x0A140009;  // 10.20.0.9
constexpr uint16_t kDiscardPort = 9;
constexpr const char* kKnownHost = "known.pelk.test";
constexpr uint32_t kKnownAddr = 0x0A140007;  // 10.20.0.7
constexpr uint16_t kKnownPort = 7007;
constexpr const char* kKnownMessage = "PELK KNOWN HOST READY";
constexpr const char* kShortTtlHost = "shortttl.pelk.test";
constexpr uint32_t kShortTtlAddr = 0x0A140008;   // 10.20.0.8
constexpr const char* kNullHostName = "(null)";  // the host-table entry of a NULL name

class NetMgrObj;
class SockObj;
struct PendingLookup;
struct MgrState;

class NetService {
 public:
  explicit NetService(Host& host);
  ~NetService();
  NetService(const NetService&) = delete;
  NetService& operator=(const NetService&) = delete;

  // ---- configuration and script (tests) ----
  NetTiming timing;
  uint32_t deviceAddr = kDeviceAddr;  // host order
  uint8_t dormancySecs = 30;
  uint16_t defaultLinger = 30;
  uint32_t servingMode = 2;  // ITELEPHONE serving-system mode
  int defaultNetwork = NET_NETWORK_PRIMARY;
  std::map<std::string, DnsEntry> hosts;
  std::map<std::pair<uint32_t, uint16_t>, Endpoint> peers;  // (host-order address, port)
  std::map<int32_t, std::vector<uint8_t>> options;          // option values
  std::vector<std::vector<uint8_t>> umtsProfiles;           // profile n is index n-1

  std::optional<int> forcedState;  // NetStatus answers this
  bool neverDormant = false;
  bool neverDown = false;           // the linger never ends
  bool closersNeverCalled = false;  // the linger ends without calling the sockets' closers
  std::set<int> droppedEvents;      // event codes never delivered
  uint32_t droppedNotify = 0;       // notification bits never sent

  // The fault script (see the scenario section's `faults`) and the call log of every call.
  kit::FaultScript<NetOp> faults;
  kit::CallLog<NetOp> callLog;

  // The next calls of op answer these values (sub: "" for every call, or the option or code N
  // in decimal for GetOpt, SetOpt and IOCtl, the host name for CancelLookup).
  void Queue(NetOp op, std::vector<int64_t> values, const std::string& sub = "");
  // The n-th call (from 1, counted from now) of op (with sub) answers value.
  void At(NetOp op, int n, int64_t value, const std::string& sub = "");
  // Raises an event with any code and value to every registered callback (queued).
  void RaiseEvent(int code, uintptr_t value);
  // Raises that event (queued) right after the n-th recorded call (from 1, counted from now) of
  // op.
  void RaiseAfter(NetOp op, int n, int code, uintptr_t value);
  void SetHost(const std::string& name, DnsEntry e) { hosts[name] = std::move(e); }

  // ---- observation ----
  int State() const { return state_; }
  std::vector<NetCall> CallsOf(NetOp op) const;
  size_t PendingLookups() const { return lookups_.size(); }
  int OpenSockets() const { return static_cast<int>(sockets_.size()); }
  int LiveManagers() const { return liveManagers_; }
  size_t EventRegistrations() const { return regs_.size(); }
  // (time, state) of every state change.
  const std::vector<std::pair<uint64_t, int>>& stateLog() const { return stateLog_; }

  // ---- the objects' side of the model ----
  Host& host() { return host_; }
  // Records a call and raises the events scripted to follow it.
  void Record(NetOp op, const std::string& args, int64_t result);
  std::optional<int64_t> Scripted(NetOp op, const std::string& sub = "") {
    return faults.Result(op, sub);
  }
  // Whether this call, one that would act, answers as it would without acting (no_effect).
  bool NoEffect(NetOp op, const std::string& sub = "") {
    return faults.Next(op, sub, static_cast<unsigned>(kit::FaultKind::kNoEffect)).has_value();
  }
  int CreateNetMgr(void** out);
  int NextManagerNumber() { return ++managersMade_; }
  int CreateTelephone(void** out);

  void Lookup(MgrState* mgr, KivLookupResult* res, const char* name, KivCallback* cb);
  void CancelLookup(PendingLookup* p);
  void AnswerLookupsOf(MgrState* mgr);
  // A manager left the model; with dropLookups its pending lookups go with it, unanswered.
  void ManagerGone(MgrState* mgr, bool dropLookups);

  int Register(MgrState* mgr, PFNNETMGREVENT fn, void* user, bool on);
  void Raise(int code, uintptr_t value, MgrState* scope, bool now = false);

  void SocketOpened(SockObj* s);
  void SocketHoldChanged(SockObj* s);  // released, closed or got a closer
  void SocketGone(SockObj* s);
  void Traffic(SockObj* s);
  bool Writable() const { return state_ == NET_STATE_OPEN || state_ == NET_STATE_DORMANT; }
  void WhenOpen(std::function<void()> fn);  // runs now when open, else on reaching OPEN
  const Endpoint* FindPeer(uint32_t addrHost, uint16_t portHost) const;
  uint16_t NextPort() { return nextPort_++; }
  int downReason() const { return downReason_; }

  // Drops every pending lookup, registration and timer (the run ends; modules unload next).
  void Shutdown();

  // Runs fn later from the loop (timer key, or none), with the applet context of now.
  void Later(int64_t ms, const void* key, std::function<void()> fn);
  void CancelLater(const void* key);

 private:
  void SetState(int s);
  void Notify(uint32_t mask, int state);
  void BringUp();
  void Up();
  void EvaluateLinger(uint16_t lingerSecs);
  void LingerExpired();
  void Closed();
  void ArmDormancy();

  Host& host_;
  int state_ = NET_STATE_CLOSED;
  bool lingering_ = false;
  bool reopen_ = false;
  int downReason_ = 0;
  uint16_t lastLinger_ = 0;
  uint16_t nextPort_ = 49152;
  int liveManagers_ = 0;
  std::set<SockObj*> sockets_;
  std::list<std::unique_ptr<PendingLookup>> lookups_;
  struct Reg {
    uint64_t id;
    MgrState* mgr;
    PFNNETMGREVENT fn;
    void* user;
  };
  std::vector<Reg> regs_;
  uint64_t regSeq_ = 0;
  std::vector<std::function<void()>> whenOpen_;
  std::vector<std::pair<uint64_t, int>> stateLog_;
  int managersMade_ = 0;
  char lingerKey_ = 0, dormKey_ = 0, upKey_ = 0, closeKey_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The host's network service (created by RegisterNetServices).
NetService& NetOf(Host& host);

}  // namespace net

// Serves INetMgr and ITelephone in the host (the attach function of the registration entry).
void RegisterNetServices(Host& host);
// The network fake's entry of the registration list: "net", its classes, its section [net].
struct ServiceRegistration;
ServiceRegistration NetRegistration();

}  // namespace pelk
