// The network fake: the model of NetService.h and the INetMgr, ISockPort and ITelephone objects.
#include "NetService.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Classes.h"
#include "Facade.h"
#include "Host.h"
#include "Notifications.h"
#include "Scenario.h"

namespace pelk {
namespace net {

// Simulates a device's network: managers, sockets, host lookups and events run on the host's loop
// and timers and answer from tables instead of real traffic. Calls that NetMgrObj and SockObj
// handle typically ask Scripted for a forced result, otherwise work on the model, and then write
// the outcome with Record, which can itself raise events. Socket traffic moves the shared
// NetService state from closed through opening to open; idle time makes it dormant, and a linger
// with no holding socket closes it. A manager and its sockets share one MgrState, so a socket can
// still read the linger time after its manager is gone. Shutdown must run before callback code
// goes away, because it invalidates all queued work.
struct MgrState {
  int number = 0;  // 1 for the first manager made
  uint16_t linger;
  int lastError = 0;
  int32_t network = 0;
};

// The lookups_ list owns each entry. Its address serves twice more: as the timer key of the answer
// and as pReserved in the caller's callback record. The result and cb pointers are the caller's
// memory and must stay valid until the lookup is answered or removed.
struct PendingLookup {
  NetService* service;
  MgrState* mgr;  // for answers inside Release; cleared when the manager goes
  KivLookupResult* result;
  KivCallback* cb;
  // Holds the number of addresses or an error code. It is fixed when the lookup starts, so
  // changing the host table afterwards does not alter an answer that is already pending.
  int32_t answer;
  std::vector<uint32_t> addrs;
  std::string name;
};

namespace {

std::string Fmt(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Text longer than 255 characters is cut, since vsnprintf keeps one byte of the buffer for the
// terminator.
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

// Lookup installs this as pfnCancel, which gives a plain C callback record a way back to the
// service. pReserved is cleared when the lookup is answered or cancelled, so a late cancel finds
// nothing to do.
void CancelLookupThunk(KivCallback* cb) {
  if (!cb || !cb->pReserved) return;
  auto* p = static_cast<PendingLookup*>(cb->pReserved);
  p->service->CancelLookup(p);
}

// Restores the applet context a callback was armed in, for as long as it runs.
class OwnerScope {
 public:
  // The previous owner is read in the initialiser list, before the body replaces it. Scopes can
  // therefore nest, each putting back what it found.
  OwnerScope(Loop& loop, const void* owner) : loop_(loop), saved_(loop.Owner()) {
    loop_.SetOwner(owner);
  }
  ~OwnerScope() { loop_.SetOwner(saved_); }

 private:
  Loop& loop_;
  const void* saved_;
};

std::vector<uint8_t> Bytes(std::initializer_list<uint8_t> b) { return std::vector<uint8_t>(b); }

}  // namespace

// ---------------------------------------------------------------- sockets

class SockObj {
 public:
  // The facade joins the function table to a pointer back to this object. The shared MgrState
  // keeps linger() and the manager's identity valid even if the manager is released before the
  // socket.
  SockObj(NetService& svc, std::shared_ptr<MgrState> mgr, int type)
      : svc_(svc), mgr_(std::move(mgr)), type_(type) {
    facade_.pvt = &kVtbl;
    facade_.owner = this;
  }
  ISockPort* iface() { return facade_.get(); }
  MgrState* mgr() const { return mgr_.get(); }
  uint16_t linger() const { return mgr_->linger; }
  // Only an open socket without a closer keeps the network up. One with a closer lets the linger
  // start, because its owner can be asked to close it when the linger expires.
  bool holds() const { return !closed_ && !closer_.pfn; }
  bool closed() const { return closed_; }
  void CallCloser() {
    if (closed_ || !closer_.pfn) return;
    // The closer is copied because the callback may replace it, close the socket or drop the last
    // reference. No member is touched after the call.
    KivSockCloser c = closer_;
    c.pfn(c.pData, iface());
  }

  uint32_t AddRef() { return ++refs_; }
  uint32_t Release() {
    uint32_t n = --refs_;
    svc_.Record("ISOCKPORT_Release", Fmt("%p", static_cast<void*>(iface())), n);
    if (n) return n;
    // The order matters on the last reference: Close stops timers and raises the closed event,
    // SocketGone takes the pointer out of the service's set and still reads linger(), and only
    // then may the object be deleted.
    Close(svc_.socketEventsInsideRelease);
    svc_.SocketGone(this);
    delete this;
    return 0;
  }
  int QueryInterface(KivClsId id, void** out) {
    if (!out) return EBADPARM;
    if (id == KIVIID_IQI) {
      // The caller receives its own reference and must release it. An unknown id yields a null
      // pointer instead.
      AddRef();
      *out = iface();
      return SUCCESS;
    }
    *out = nullptr;
    return ECLASSNOTSUPPORT;
  }

  // Only the immediate result is logged here. The outcome of the connection comes later and is
  // logged as ConnectCallback by Connected.
  int Connect(uint32_t addr, uint16_t port, PFNSOCKCONNECT fn, void* data) {
    std::string args = Fmt("%s:%u", AddrText(addr).c_str(), ntohs(port));
    int r = DoConnect(addr, port, fn, data);
    svc_.Record("Connect", args, r);
    return r;
  }
  int Bind(uint32_t addr, uint16_t port) {
    std::string args = Fmt("%s:%u", AddrText(addr).c_str(), ntohs(port));
    int r;
    if (auto s = svc_.Scripted("Bind")) {
      r = Fail(static_cast<int>(*s));
    } else if (closed_) {
      r = Fail(NET_EBADF, -1);
    } else if (bound_) {
      r = Fail(EBADSTATE, -1);
    } else {
      bound_ = true;
      // A port of 0 asks for a free one from NextPort. The port is kept in host order and swapped
      // back when the socket name is read.
      localPort_ = port ? ntohs(port) : svc_.NextPort();
      // Binding counts as traffic, so on a closed network it already starts the bring-up.
      svc_.Traffic(this);
      r = SUCCESS;
    }
    svc_.Record("Bind", args, r);
    return r;
  }
  int32_t Read(void* buf, uint32_t n) {
    int32_t r;
    if (auto s = svc_.Scripted("Read")) {
      r = Fail(static_cast<int32_t>(*s));
    } else if (closed_ || !connected_) {
      r = Fail(NET_EBADF, NET_SOCKET_ERROR);
    } else if (inbound_.empty()) {
      r = peerDone_ ? 0 : NET_WOULDBLOCK;
    } else {
      // A read takes at most what has arrived: with 10 bytes waiting and n = 4 it returns 4 and
      // leaves 6 for the next call.
      uint32_t k = std::min<uint32_t>(n, static_cast<uint32_t>(inbound_.size()));
      // Without a buffer the bytes are still removed from the queue and counted in the result.
      if (buf) std::copy_n(inbound_.begin(), k, static_cast<char*>(buf));
      inbound_.erase(inbound_.begin(), inbound_.begin() + k);
      r = static_cast<int32_t>(k);
    }
    svc_.Record("Read", Fmt("%u", n), r);
    return r;
  }
  void Readable(PFNKIVNOTIFY fn, void* data) {
    svc_.Record("Readable", "", 0);
    // A scripted value drops the wait: the callback never comes (a port that never answers).
    if (fn && svc_.Scripted("Readable")) {
      readable_ = Waiter{};
      return;
    }
    // The wait is for one callback only, and a null fn clears it. The current owner is stored
    // because the data may arrive while another applet, or none, is current.
    readable_ = fn ? Waiter{fn, data, svc_.host().loop().Owner()} : Waiter{};
    // Bytes that came before the wait was armed must trigger it here, since Arrive wakes only a
    // waiter that already exists.
    if (fn && (!inbound_.empty() || peerDone_ || closed_)) FireReadable();
  }
  // The payload is ignored. Once the network is writable the whole length counts as sent, so there
  // are no partial writes unless a script returns one.
  int32_t Write(const void*, uint32_t n) {
    int32_t r;
    if (auto s = svc_.Scripted("Write")) {
      r = Fail(static_cast<int32_t>(*s));
    } else if (closed_ || !connected_) {
      r = Fail(NET_EBADF, NET_SOCKET_ERROR);
    } else if (!svc_.Writable()) {
      // The attempt itself wakes the network, although this call is refused. The caller is
      // expected to wait with Writeable and try again.
      svc_.Traffic(this);
      r = NET_WOULDBLOCK;
    } else {
      svc_.Traffic(this);
      r = static_cast<int32_t>(n);
    }
    svc_.Record("Write", Fmt("%u", n), r);
    return r;
  }
  void Writeable(PFNKIVNOTIFY fn, void* data) {
    svc_.Record("Writeable", "", 0);
    writeable_ = fn ? Waiter{fn, data, svc_.host().loop().Owner()} : Waiter{};
    if (!fn) return;
    if (svc_.Scripted("Writeable")) {  // dropped: the socket never becomes writeable
      writeable_ = Waiter{};
      return;
    }
    // A function queued with WhenOpen has no key to cancel it by, and the socket may be deleted
    // before the network opens. The weak token expires with the socket and stops the access.
    // Waiting here is not traffic, so it does not bring the network up by itself.
    std::weak_ptr<bool> alive = alive_;
    svc_.WhenOpen([this, alive] {
      if (!alive.expired()) FireWriteable();
    });
  }
  int32_t SendTo(const void*, uint32_t n, uint32_t flags, uint32_t addr, uint16_t port) {
    std::string args = Fmt("%u flags=%u %s:%u", n, flags, AddrText(addr).c_str(), ntohs(port));
    int32_t r;
    if (auto s = svc_.Scripted("SendTo")) {
      r = Fail(static_cast<int32_t>(*s));
    } else if (closed_ || type_ != NET_SOCK_DGRAM) {
      r = Fail(NET_EBADF, NET_SOCKET_ERROR);
    } else if (addr == 0) {
      r = Fail(NET_ENETUNREACH, NET_SOCKET_ERROR);
    } else {
      // Sending from an unbound datagram socket binds it to a free port first, and later sends
      // keep that port.
      if (!bound_) {
        bound_ = true;
        localPort_ = svc_.NextPort();
      }
      // Writable is read before Traffic because Traffic can change the state within this call, for
      // example from dormant to open. The result reports the state that the caller found.
      bool ready = svc_.Writable();
      svc_.Traffic(this);
      r = ready ? static_cast<int32_t>(n) : NET_WOULDBLOCK;
    }
    svc_.Record("SendTo", args, r);
    return r;
  }
  int32_t RecvFrom(void*, uint32_t n, uint32_t, uint32_t*, uint16_t*) {
    int32_t r;
    if (auto s = svc_.Scripted("RecvFrom")) {
      r = Fail(static_cast<int32_t>(*s));
    } else if (closed_ || type_ != NET_SOCK_DGRAM) {
      r = Fail(NET_EBADF, NET_SOCKET_ERROR);
    } else {
      r = NET_WOULDBLOCK;  // the discard peers never answer
    }
    svc_.Record("RecvFrom", Fmt("%u", n), r);
    return r;
  }
  int GetLastError() {
    int r = lastError_;
    // A scripted value replaces only this answer; the stored error stays as it was for the next
    // call.
    if (auto s = svc_.Scripted("ISOCKPORT_GetLastError")) r = static_cast<int>(*s);
    svc_.Record("ISOCKPORT_GetLastError", "", r);
    return r;
  }
  int IOCtl(int code, uintptr_t value) {
    int r;
    // The code is the sub-key, so a script can name one control code as "IOCtl:" plus the decimal
    // number, or all of them as "IOCtl".
    if (auto s = svc_.Scripted("IOCtl", std::to_string(code))) {
      r = static_cast<int>(*s);
    } else {
      r = DoIOCtl(code, value);
    }
    svc_.Record("IOCtl", Fmt("0x%X", static_cast<unsigned>(code)), r);
    return r;
  }

  // The network came up or the peer sent something: wake the waiters.
  void Arrive(const std::string& bytes) {
    // Bytes for a socket that has closed are dropped and do not count as traffic.
    if (closed_) return;
    inbound_.insert(inbound_.end(), bytes.begin(), bytes.end());
    // Incoming bytes count as traffic too: they restart the dormancy time of an open network and
    // wake a dormant one.
    svc_.Traffic(this);
    if (readable_.fn) FireReadable();
  }

 private:
  // A null fn means that nobody is waiting. The owner is the applet context that was current when
  // the wait was armed.
  struct Waiter {
    PFNKIVNOTIFY fn = nullptr;
    void* data = nullptr;
    const void* owner = nullptr;
  };

  // Stores the error and returns a different value, for calls that report a general failure and
  // leave the detail to GetLastError.
  template <class T>
  T Fail(int err, T result) {
    lastError_ = err;
    return result;
  }
  // Used for scripted results. A negative value other than NET_WOULDBLOCK also sets a general
  // error, so that GetLastError agrees with the failure; zero, positive values and NET_WOULDBLOCK
  // leave the stored error alone.
  template <class T>
  T Fail(T scripted) {
    if (scripted < 0 && scripted != NET_WOULDBLOCK) lastError_ = EFAILED;
    return scripted;
  }

  int DoConnect(uint32_t addr, uint16_t port, PFNSOCKCONNECT fn, void* data) {
    // A scripted value is returned with nothing started: the socket stays unconnected and the
    // connect callback does not come.
    if (auto s = svc_.Scripted("Connect")) return static_cast<int>(*s);
    if (closed_) return Fail(NET_EBADF, NET_EBADF);
    // Only a stream socket can connect, and a second attempt is refused while the first is pending
    // or has succeeded.
    if (type_ != NET_SOCK_STREAM || connecting_ || connected_) return Fail(EBADSTATE, EBADSTATE);
    connecting_ = true;
    if (!bound_) {
      bound_ = true;
      localPort_ = svc_.NextPort();
    }
    const void* owner = svc_.host().loop().Owner();
    std::weak_ptr<bool> alive = alive_;
    // Traffic comes before WhenOpen so that a closed network is already opening when the function
    // is queued, and a dormant one is already open and runs it at once.
    svc_.Traffic(this);
    // The connection waits twice: first for the network to open, then for connectMs. With a
    // bring-up of 500 ms and a connect time of 200 ms, the callback comes 700 ms after a call made
    // on a closed network.
    svc_.WhenOpen([this, alive, addr, port, fn, data, owner] {
      if (alive.expired()) return;
      // This timer needs no token because it has a key, which both Close and the destructor
      // cancel. The owner is passed on explicitly because the queued function may run outside the
      // applet that called Connect.
      svc_.Later(svc_.timing.connectMs, &connectKey_,
                 [this, addr, port, fn, data, owner] { Connected(addr, port, fn, data, owner); });
    });
    return SUCCESS;
  }

  void Connected(uint32_t addr, uint16_t port, PFNSOCKCONNECT fn, void* data, const void* owner) {
    connecting_ = false;
    int err = SUCCESS;
    const Endpoint* ep = nullptr;
    if (addr == 0) {
      err = NET_ENETUNREACH;
    } else {
      ep = svc_.FindPeer(ntohl(addr), ntohs(port));
      if (!ep) {
        bool knownHost = false;
        // A known address with another port refuses the connection, while an unknown address is
        // unreachable. If only port 80 of a host is listed, port 81 gives NET_ECONNREFUSED, and
        // any port of an unlisted host gives NET_ENETUNREACH.
        for (const auto& [k, v] : svc_.peers) knownHost = knownHost || k.first == ntohl(addr);
        err = knownHost ? NET_ECONNREFUSED : NET_ENETUNREACH;
      }
    }
    // The script has the last word over the peer table, so a connection can succeed without a
    // peer. That is why ep is tested again below.
    if (auto s = svc_.Scripted("ConnectCallback")) err = static_cast<int>(*s);
    svc_.Record("ConnectCallback", Fmt("%p", static_cast<void*>(iface())), err);
    if (err == SUCCESS) {
      connected_ = true;
      svc_.Traffic(this);
      svc_.Raise(NETEVT_SOCK_CONNECTED, reinterpret_cast<uintptr_t>(iface()), mgr());
      if (ep && ep->service == PeerService::kMessage) {
        int64_t at = 0;
        for (size_t i = 0; i < ep->pieces.size(); ++i) {
          // The delays add up, so three pieces at 100 ms each arrive 100, 200 and 300 ms after the
          // connection.
          at += svc_.timing.messageMs;
          std::string piece = ep->pieces[i];
          svc_.Later(at, &pieceKeys_[i % kPieceKeys], [this, piece] { Arrive(piece); });
        }
      }
    } else {
      lastError_ = err;
    }
    // The callback comes last because it may release this socket. The arguments are local copies
    // and the scope refers to the loop, so nothing after the call needs the object.
    if (fn) {
      OwnerScope scope(svc_.host().loop(), owner);
      fn(data, err);
    }
  }

  // The meaning of value depends on the code: for the option, closer and name requests it is the
  // address of a structure owned by the caller, and the close request ignores it.
  int DoIOCtl(int code, uintptr_t value) {
    switch (code) {
      case ISOCKPORT_IOCTL_SETOPT: {
        auto* opt = reinterpret_cast<KivSockOpt*>(value);
        if (!opt || !opt->pVal || !opt->pnLen) return EBADPARM;
        if (opt->nLevel != NET_SOL_SOCKET || opt->nOption != NET_SO_LINGER) return NET_ENOPROTOOPT;
        if (*opt->pnLen < sizeof(KivSockLinger)) return EBADPARM;
        std::memcpy(&sockLinger_, opt->pVal, sizeof sockLinger_);
        return SUCCESS;
      }
      case ISOCKPORT_IOCTL_SETCLOSER: {
        auto* c = reinterpret_cast<KivSockCloser*>(value);
        if (!c) return EBADPARM;
        if (closed_) return NET_EBADF;
        closer_ = *c;
        // Setting or clearing a closer changes holds(). Giving the last holding socket a closer
        // starts the linger, and clearing it again stops a linger that is running.
        svc_.SocketHoldChanged(this);
        return SUCCESS;
      }
      case ISOCKPORT_IOCTL_GETSOCKNAME: {
        auto* n = reinterpret_cast<KivSockName*>(value);
        if (!n) return EBADPARM;
        if (closed_) return NET_EBADF;
        // The address is reported only for a bound socket on a writable network and is 0
        // otherwise, while the port is known from the moment of binding. Both are returned in
        // network order.
        n->addr = bound_ && svc_.Writable() ? htonl(svc_.deviceAddr) : 0;
        n->port = bound_ ? htons(localPort_) : 0;
        return SUCCESS;
      }
      case ISOCKPORT_IOCTL_CLOSE:
        if (closed_) return NET_EBADF;
        Close(false);
        return SUCCESS;
      default:
        return EUNSUPPORTED;
    }
  }

  void Close(bool eventsNow) {
    if (closed_) return;
    // The flag is set first, so that the linger check at the end no longer counts this socket. It
    // also makes the call repeatable: a Release after an explicit close raises no second event.
    closed_ = true;
    connected_ = connecting_ = false;
    svc_.CancelLater(&connectKey_);
    for (char& k : pieceKeys_) svc_.CancelLater(&k);
    svc_.CancelLater(&readKey_);
    // With eventsNow set, listeners run inside this call instead of from the loop. Release passes
    // the service's setting, and an explicit close passes false.
    svc_.Raise(NETEVT_SOCK_CLOSED, reinterpret_cast<uintptr_t>(iface()), mgr(), eventsNow);
    svc_.SocketHoldChanged(this);
  }

  // The waiter is cleared before the callback is scheduled, so one arming gives one callback and
  // the callback can arm the next wait. Going through Later keeps it from running inside Readable
  // or Arrive.
  void FireReadable() {
    Waiter w = readable_;
    readable_ = Waiter{};
    svc_.Later(0, &readKey_, [this, w] {
      OwnerScope scope(svc_.host().loop(), w.owner);
      w.fn(w.data);
    });
  }
  void FireWriteable() {
    // Two calls to Writeable on a closed network queue two functions. The first to run takes the
    // waiter and the second finds none, as it also does after the wait was cleared with a null fn.
    if (!writeable_.fn) return;
    Waiter w = writeable_;
    writeable_ = Waiter{};
    svc_.Later(0, &writeKey_, [this, w] {
      OwnerScope scope(svc_.host().loop(), w.owner);
      w.fn(w.data);
    });
  }

 public:
  // The timer functions capture this without a token, so each key must be cancelled before the
  // memory goes. Destroying alive_ covers the functions queued with WhenOpen.
  ~SockObj() {
    svc_.CancelLater(&readKey_);
    svc_.CancelLater(&writeKey_);
    svc_.CancelLater(&connectKey_);
    for (char& k : pieceKeys_) svc_.CancelLater(&k);
  }

 private:
  static const ISockPortVtbl kVtbl;
  static constexpr size_t kPieceKeys = 8;
  Facade<ISockPort, SockObj> facade_{};
  NetService& svc_;
  std::shared_ptr<MgrState> mgr_;
  int type_;
  // The object starts with one reference, which belongs to whoever receives the interface from
  // OpenSocket.
  uint32_t refs_ = 1;
  int lastError_ = 0;
  bool closed_ = false, bound_ = false, connecting_ = false, connected_ = false;
  bool peerDone_ = false;
  uint16_t localPort_ = 0;
  KivSockLinger sockLinger_{};
  KivSockCloser closer_{};
  std::string inbound_;
  Waiter readable_, writeable_;
  // Only the addresses of these bytes matter. They give each socket its own timer keys, and their
  // values are not used.
  char readKey_ = 0, writeKey_ = 0, connectKey_ = 0;
  char pieceKeys_[kPieceKeys] = {};
  // Queued functions hold weak copies, which expire when the socket is deleted.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The slots are filled by position, so their order must match the members of ISockPortVtbl.
const ISockPortVtbl SockObj::kVtbl = {
    Slot<ISockPort, SockObj, &SockObj::AddRef>,
    Slot<ISockPort, SockObj, &SockObj::Release>,
    Slot<ISockPort, SockObj, &SockObj::QueryInterface>,
    Slot<ISockPort, SockObj, &SockObj::Connect>,
    Slot<ISockPort, SockObj, &SockObj::Bind>,
    Slot<ISockPort, SockObj, &SockObj::Read>,
    Slot<ISockPort, SockObj, &SockObj::Readable>,
    Slot<ISockPort, SockObj, &SockObj::Write>,
    Slot<ISockPort, SockObj, &SockObj::Writeable>,
    Slot<ISockPort, SockObj, &SockObj::SendTo>,
    Slot<ISockPort, SockObj, &SockObj::RecvFrom>,
    Slot<ISockPort, SockObj, &SockObj::GetLastError>,
    Slot<ISockPort, SockObj, &SockObj::IOCtl>,
};

// ---------------------------------------------------------------- network manager

class NetMgrObj {
 public:
  // The token comes from the service and is held weakly, so a manager that outlives the service's
  // run can tell that it has ended. The linger starts from the service default and then belongs to
  // this manager alone.
  NetMgrObj(NetService& svc, std::shared_ptr<bool> alive)
      : svc_(svc), svcAlive_(std::move(alive)), state_(std::make_shared<MgrState>()) {
    facade_.pvt = &kVtbl;
    facade_.owner = this;
    state_->linger = svc.defaultLinger;
    state_->number = svc.NextManagerNumber();
  }
  INetMgr* iface() { return facade_.get(); }

  uint32_t AddRef() { return ++refs_; }
  uint32_t Release() {
    uint32_t n = --refs_;
    // After Shutdown the service may be gone, and svc_ must not be used. The reference count still
    // works, so module code can release its manager late.
    if (svcAlive_.expired()) {
      if (!n) delete this;
      return n;
    }
    svc_.Record("INETMGR_Release", Fmt("mgr=%d linger=%u", state_->number, state_->linger), n);
    if (n) return n;
    // Answers come before ManagerGone, because ManagerGone clears the manager from the pending
    // lookups and they could no longer be matched to it.
    if (svc_.lookupsAnswerInsideRelease) svc_.AnswerLookupsOf(state_.get());
    // This also removes the manager's event registrations. Its sockets may live on, but the events
    // they raise are scoped to this manager and then reach nobody.
    svc_.ManagerGone(state_.get());
    delete this;
    return 0;
  }
  int QueryInterface(KivClsId id, void** out) {
    if (!out) return EBADPARM;
    if (id == KIVCLSID_NETMGR || id == KIVIID_IQI) {
      AddRef();
      *out = iface();
      return SUCCESS;
    }
    *out = nullptr;
    return ECLASSNOTSUPPORT;
  }
  void GetHostByName(KivLookupResult* res, const char* name, KivCallback* cb) {
    // The call is logged before the lookup starts, so an answer given inside the call appears
    // after it in the log.
    svc_.Record(
        "GetHostByName",
        Fmt("%s res=%s cb=%s", name ? name : "(null)", res ? "yes" : "no", cb ? "yes" : "no"), 0);
    svc_.Lookup(state_.get(), res, name, cb);
  }
  int GetLastError() {
    int r = state_->lastError;
    if (auto s = svc_.Scripted("INETMGR_GetLastError")) r = static_cast<int>(*s);
    svc_.Record("INETMGR_GetLastError", "", r);
    return r;
  }
  uint32_t GetMyIPAddr() {
    uint32_t r = svc_.Writable() ? htonl(svc_.deviceAddr) : 0;
    if (auto s = svc_.Scripted("GetMyIPAddr")) r = static_cast<uint32_t>(*s);
    svc_.Record("GetMyIPAddr", "", r);
    return r;
  }
  int NetStatus(KivNetStats* st) {
    // A state forced by the scenario hides the real one, and a scripted value for this call
    // overrides both. The statistics are merely cleared.
    int r = svc_.forcedState ? *svc_.forcedState : svc_.State();
    if (auto s = svc_.Scripted("NetStatus")) r = static_cast<int>(*s);
    if (st) *st = KivNetStats{};
    svc_.Record("NetStatus", "", r);
    return r;
  }
  ISockPort* OpenSocket(int type) {
    ISockPort* r = nullptr;
    auto s = svc_.Scripted("OpenSocket");
    // A scripted value other than 0 makes the call fail with that error. A scripted 0 opens the
    // socket even for a type that would otherwise be refused.
    if (s && *s != 0) {
      state_->lastError = static_cast<int>(*s);
    } else if (s || type == NET_SOCK_STREAM || type == NET_SOCK_DGRAM) {
      auto* sock = new SockObj(svc_, state_, type == NET_SOCK_DGRAM ? NET_SOCK_DGRAM : 0);
      svc_.SocketOpened(sock);
      r = sock->iface();
    } else {
      state_->lastError = NET_ESOCKNOSUPPORT;
    }
    svc_.Record("OpenSocket", Fmt("%d", type), r ? 0 : state_->lastError);
    return r;
  }
  int OnEvent(PFNNETMGREVENT fn, void* user, boolean on) {
    // The registration is made or removed in either case; a script changes only the value
    // returned.
    int r = svc_.Register(state_.get(), fn, user, on != 0);
    if (auto s = svc_.Scripted("OnEvent")) r = static_cast<int>(*s);
    svc_.Record("OnEvent", on ? "register" : "deregister", r);
    return r;
  }
  // Returns the previous value. A linger that is already running keeps its deadline, because this
  // call does not re-evaluate it. A scripted value is returned as the previous one and leaves the
  // setting alone.
  uint16_t SetLinger(uint16_t secs) {
    uint16_t prev = state_->linger;
    if (auto s = svc_.Scripted("SetLinger")) {
      prev = static_cast<uint16_t>(*s);
    } else {
      state_->linger = secs;
    }
    svc_.Record("SetLinger", Fmt("%u", secs), prev);
    return prev;
  }
  int GetOpt(int32_t opt, void* buf, int32_t* size) {
    int r;
    // The size is both input and output, so it is saved before the call can overwrite it. The log
    // then shows both values, with -1 for a null pointer.
    int32_t in = size ? *size : -1;
    if (auto s = svc_.Scripted("GetOpt", std::to_string(opt))) {
      r = static_cast<int>(*s);
    } else {
      r = DoGetOpt(opt, buf, size);
    }
    svc_.Record("GetOpt",
                Fmt("%d buf=%s size=%d->%d", opt, buf ? "yes" : "no", in, size ? *size : -1), r);
    return r;
  }
  int SetOpt(int32_t opt, void* buf, int32_t size) {
    int r;
    if (auto s = svc_.Scripted("SetOpt", std::to_string(opt))) {
      r = static_cast<int>(*s);
    } else {
      r = DoSetOpt(opt, buf, size);
    }
    std::string args = Fmt("%d size=%d", opt, size);
    // The size is checked here as well because a refused call is logged too, and the four bytes
    // must exist before they are copied.
    if (opt == INET_OPT_SELECT_NETWORK && buf && size == 4) {
      int32_t n;
      std::memcpy(&n, buf, 4);
      args += Fmt(" network=0x%X", static_cast<unsigned>(n));  // which network was asked for
    }
    svc_.Record("SetOpt", args, r);
    return r;
  }

 private:
  // The option's current bytes, or nullopt when there is no such option to read.
  std::optional<std::vector<uint8_t>> Value(int32_t opt) {
    // The upper 16 bits carry a profile number that counts from 1 and the lower 16 bits the
    // option. With 2 in the upper half, umtsProfiles[1] is read.
    if ((opt & 0xFFFF) == INET_OPT_UMTS_INFO && (opt >> 16) > 0) {
      size_t n = static_cast<size_t>(opt >> 16);
      if (n > svc_.umtsProfiles.size()) return std::nullopt;
      std::vector<uint8_t> v = svc_.umtsProfiles[n - 1];
      // A profile is always returned at the fixed size, padded with zeros or cut.
      v.resize(NET_UMTS_PROFILE_SIZE);
      return v;
    }
    switch (opt) {
      case INET_OPT_UMTS_COUNT: {
        uint16_t c = static_cast<uint16_t>(svc_.umtsProfiles.size());
        // Numbers are laid out with the low byte first, whatever the host's byte order: a count of
        // 1 gives the bytes 1, 0.
        return std::vector<uint8_t>{static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8)};
      }
      case INET_OPT_DORMANCY_TIMEOUT:
        return std::vector<uint8_t>{svc_.dormancySecs};
      case INET_OPT_DEFAULT_NETWORK: {
        uint32_t v = static_cast<uint32_t>(svc_.defaultNetwork);
        return std::vector<uint8_t>{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                                    static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
      }
      case INET_OPT_NET_DOWN_REASON: {
        uint32_t v = static_cast<uint32_t>(svc_.downReason());
        return std::vector<uint8_t>{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                                    static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
      }
      default: {
        auto it = svc_.options.find(opt);
        if (it == svc_.options.end()) return std::nullopt;
        return it->second;
      }
    }
  }

  int DoGetOpt(int32_t opt, void* buf, int32_t* size) {
    if (!size) return EBADPARM;
    // The selected network can be set but not read back.
    if (opt == INET_OPT_SELECT_NETWORK) return EUNSUPPORTED;
    auto v = Value(opt);
    if (!v)
      return ((opt & 0xFFFF) == INET_OPT_UMTS_INFO && (opt >> 16) > 0) ? EBADPARM : EUNSUPPORTED;
    int32_t need = static_cast<int32_t>(v->size());
    // A null buffer asks for the size. For the default DNS servers, 8 bytes, it sets 8 and
    // succeeds; a size of 4 with a buffer also sets 8 but fails; a size of 16 copies 8 bytes and
    // sets 8.
    if (!buf) {
      *size = need;
      return SUCCESS;
    }
    if (*size < need) {
      *size = need;
      return EBADPARM;
    }
    std::memcpy(buf, v->data(), v->size());
    *size = need;
    return SUCCESS;
  }

  int DoSetOpt(int32_t opt, void* buf, int32_t size) {
    // A null buffer with size 0 passes this test, but each writable option checks its size before
    // it reads b, so the null pointer is not used.
    if (!buf && size > 0) return EBADPARM;
    auto* b = static_cast<uint8_t*>(buf);
    switch (opt) {
      case INET_OPT_DEF_RLP:
      case INET_OPT_CUR_RLP:
        if (size != 8) return EBADPARM;
        svc_.options[opt].assign(b, b + 8);
        return SUCCESS;
      case INET_OPT_NEG_RLP:
      case INET_OPT_DEFAULT_NETWORK:
      case INET_OPT_UMTS_COUNT:
      case INET_OPT_HW_ADDR:
      case INET_OPT_NET_DOWN_REASON:
        return NET_EOPTREADONLY;
      case INET_OPT_DNS_SERVERS:
        // Accepts one to four addresses of four bytes each.
        if (size <= 0 || size > 16 || size % 4) return EBADPARM;
        svc_.options[opt].assign(b, b + size);
        return SUCCESS;
      case INET_OPT_PPP_AUTH: {
        if (size <= 0 || size > 64) return EBADPARM;
        std::vector<uint8_t> v(b, b + size);
        // Stored at the full 64 bytes, so that a later read has the same size however short the
        // value was.
        v.resize(64);
        svc_.options[opt] = v;
        return SUCCESS;
      }
      case INET_OPT_UDP_URGENT:
        if (size != 4) return EBADPARM;
        svc_.options[opt].assign(b, b + 4);
        return SUCCESS;
      case INET_OPT_DDTM_PREF:
        if (size != 1 || b[0] > 1) return EBADPARM;
        svc_.options[opt].assign(b, b + 1);
        return SUCCESS;
      case INET_OPT_SELECT_NETWORK: {
        if (size != 4) return EBADPARM;
        int32_t n;
        std::memcpy(&n, b, 4);
        if (!Selectable(n)) return EBADPARM;
        // The choice belongs to this manager and does not affect the others.
        state_->network = n;
        return SUCCESS;
      }
      case INET_OPT_DORMANCY_TIMEOUT:
        if (size != 1) return EBADPARM;
        svc_.dormancySecs = b[0];
        svc_.Traffic(nullptr);  // restart the idle time with the new value
        return SUCCESS;
      default:
        if ((opt & 0xFFFF) == INET_OPT_UMTS_INFO && (opt >> 16) > 0) return NET_EOPTREADONLY;
        return EUNSUPPORTED;
    }
  }

  bool Selectable(int32_t n) const {
    switch (n) {
      case NET_NETWORK_PRIMARY:
      case NET_NETWORK_BCMCS:
      case NET_NETWORK_WLAN:
      case NET_NETWORK_ONDACAST:
      case NET_NETWORK_DVBH:
        return true;
      default: {
        uint32_t u = static_cast<uint32_t>(n);
        size_t profile = u >> 16;
        // For any other value the upper half is a profile number from 1 and the lower half must be
        // 8. 0x00010008 names the first profile and is accepted if that profile exists and its
        // first byte is not zero; 0x00020008 is refused when there is only one profile.
        return (u & 0xFFFF) == 8 && profile >= 1 && profile <= svc_.umtsProfiles.size() &&
               !svc_.umtsProfiles[profile - 1].empty() && svc_.umtsProfiles[profile - 1][0] != 0;
      }
    }
  }

  static const INetMgrVtbl kVtbl;
  Facade<INetMgr, NetMgrObj> facade_{};
  NetService& svc_;
  std::weak_ptr<bool> svcAlive_;
  std::shared_ptr<MgrState> state_;
  uint32_t refs_ = 1;
};

const INetMgrVtbl NetMgrObj::kVtbl = {
    Slot<INetMgr, NetMgrObj, &NetMgrObj::AddRef>,
    Slot<INetMgr, NetMgrObj, &NetMgrObj::Release>,
    Slot<INetMgr, NetMgrObj, &NetMgrObj::QueryInterface>,
    Slot<INetMgr, NetMgrObj, &NetMgrObj::GetHostByName>,
    Slot<INetMgr, NetMgrObj, &NetMgrObj::GetLastError>,
    Slot<INetMgr, NetMgrObj, &NetMgrObj::GetMyIPAddr>,
    Slot<INetMgr, NetMgrObj, &NetMgrObj::NetStatus>,
    Slot<INetMgr, NetMgrObj, &NetMgrObj::OpenSocket>,
    Slot<INetMgr, NetMgrObj, &NetMgrObj::OnEvent>,
    Slot<INetMgr, NetMgrObj, &NetMgrObj::SetLinger>,
    Slot<INetMgr, NetMgrObj, &NetMgrObj::GetOpt>,
    Slot<INetMgr, NetMgrObj, &NetMgrObj::SetOpt>,
};

// ---------------------------------------------------------------- telephone

class TelephoneObj : public RefCounted<ITelephone, TelephoneObj, KIVCLSID_TELEPHONE> {
 public:
  explicit TelephoneObj(NetService& svc) : RefCounted(&kVtbl), svc_(svc) {}
  int GetServingSystemInfo(void* info, uint32_t size) {
    int r;
    if (auto s = svc_.Scripted("GetServingSystemInfo")) {
      r = static_cast<int>(*s);
    } else if (!info || size < TEL_SERVING_SYSTEM_SIZE) {
      r = EBADPARM;
    } else {
      auto* b = static_cast<uint8_t*>(info);
      // The whole structure is cleared first, so every field except the mode reads as zero. The
      // mode is then written low byte first: 0x0102 becomes 02 01 00 00.
      std::memset(b, 0, TEL_SERVING_SYSTEM_SIZE);
      uint32_t m = svc_.servingMode;
      for (int i = 0; i < 4; ++i)
        b[TEL_SERVING_SYSTEM_MODE_OFFSET + i] = static_cast<uint8_t>(m >> (8 * i));
      r = SUCCESS;
    }
    svc_.Record("GetServingSystemInfo", Fmt("%u", size), r);
    return r;
  }

 private:
  static const ITelephoneVtbl kVtbl;
  NetService& svc_;
};

const ITelephoneVtbl TelephoneObj::kVtbl = {
    Slot<ITelephone, TelephoneObj, &TelephoneObj::AddRef>,
    Slot<ITelephone, TelephoneObj, &TelephoneObj::Release>,
    Slot<ITelephone, TelephoneObj, &TelephoneObj::QueryInterface>,
    Slot<ITelephone, TelephoneObj, &TelephoneObj::GetServingSystemInfo>,
};

// ---------------------------------------------------------------- the model

NetService::NetService(Host& host) : host_(host) {
  // Byte order differs between the two tables: addresses in hosts are in network order, ready to
  // hand to callers, while the keys in peers are in host order, which is why Connected swaps
  // before it searches.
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
  // The text holds a zero in the middle, so a string copy would stop after four characters. The 12
  // bytes are 4 letters, a zero, 6 letters and the closing zero.
  std::memcpy(auth.data(), "pelk\0device", 12);
  options[INET_OPT_PPP_AUTH] = auth;
  options[INET_OPT_UDP_URGENT] = Bytes({1, 0, 0x00, 0x02});  // enabled, limit 512
  options[INET_OPT_DDTM_PREF] = Bytes({0});
  options[INET_OPT_HW_ADDR] = Bytes({0x02, 0x50, 0x45, 0x4C, 0x4B, 0x01});
  std::vector<uint8_t> profile(NET_UMTS_PROFILE_SIZE, 0);
  std::memcpy(profile.data(), "pelk.apn", 8);
  umtsProfiles = {profile};
}

NetService::~NetService() { Shutdown(); }

// Can run more than once: the host's shutdown hook calls it and the destructor calls it again,
// finding the lists empty.
void NetService::Shutdown() {
  for (auto& p : lookups_) {
    CancelLater(p.get());
    // The record is cleared only if it still points to this lookup. After an ignored cancel it may
    // be idle or already serve a newer lookup.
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

void NetService::Record(const std::string& op, const std::string& args, int64_t result) {
  calls_.push_back(NetCall{host_.loop().Now(), op, args, result});
  // Counts the calls of each operation from 1 and fires the events set for exactly this one. Raise
  // records as well, so this function is entered again from the loop below.
  auto it = raiseAfter_.find({op, ++recorded_[op]});
  if (it == raiseAfter_.end()) return;
  for (const auto& [code, value] : it->second) Raise(code, value, nullptr);
}

std::vector<NetCall> NetService::CallsOf(const std::string& op) const {
  std::vector<NetCall> out;
  for (const auto& c : calls_) {
    if (c.op == op) out.push_back(c);
  }
  return out;
}

// Values are appended and used up one per call. Once they are gone, the operation behaves normally
// again.
void NetService::Queue(const std::string& op, std::vector<int64_t> values) {
  for (int64_t v : values) queued_[op].push_back(v);
}

// The number counts from 1 and names one exact call. A second entry for the same call replaces the
// first.
void NetService::At(const std::string& op, int n, int64_t value) { at_[{op, n}] = value; }

// Looks for a forced result, the specific key before the general one, and for each key the exact
// call before the queue. For GetOpt with sub "5", "GetOpt:5" is tried first and then "GetOpt". A
// match by call number leaves the queue untouched.
std::optional<int64_t> NetService::Scripted(const std::string& op, const std::string& sub) {
  std::vector<std::string> keys;
  if (!sub.empty()) keys.push_back(op + ":" + sub);
  keys.push_back(op);
  // Both counters advance before anything is searched and even if nothing matches, so call numbers
  // always mean real calls.
  for (const auto& k : keys) ++callCount_[k];
  for (const auto& k : keys) {
    if (auto it = at_.find({k, callCount_[k]}); it != at_.end()) return it->second;
    if (auto it = queued_.find(k); it != queued_.end() && !it->second.empty()) {
      int64_t v = it->second.front();
      it->second.pop_front();
      return v;
    }
  }
  return std::nullopt;
}

void NetService::Later(int64_t ms, const void* key, std::function<void()> fn) {
  const void* owner = host_.loop().Owner();
  std::weak_ptr<bool> alive = alive_;
  auto run = [this, alive, owner, fn = std::move(fn)] {
    // The token belongs to the run in which the work was queued. Shutdown replaces it, so old work
    // returns here before it reaches any module callback.
    if (alive.expired()) return;
    OwnerScope scope(host_.loop(), owner);
    fn();
  };
  // Armed outside any applet, so a closing applet does not take the platform's work with it.
  OwnerScope none(host_.loop(), nullptr);
  // With a key the work is a timer that CancelLater can stop. Without one it is posted to the
  // loop, the delay is not used and it cannot be cancelled, so the code it runs must check that
  // its targets still exist.
  if (key) {
    host_.loop().SetHostTimer(ms, key, std::move(run));
  } else {
    host_.loop().Post(std::move(run));
  }
}

void NetService::CancelLater(const void* key) { host_.loop().CancelHostTimer(key); }

int NetService::CreateNetMgr(void** out) {
  if (!out) return EBADPARM;
  if (auto s = Scripted("CreateNetMgr"); s && *s != SUCCESS) {
    *out = nullptr;
    Record("CreateNetMgr", "", *s);
    return static_cast<int>(*s);
  }
  // The manager takes the service's current token, and ManagerGone lowers the live count again
  // when its last reference goes.
  auto* m = new NetMgrObj(*this, alive_);
  ++liveManagers_;
  *out = m->iface();
  return SUCCESS;
}

int NetService::CreateTelephone(void** out) {
  if (!out) return EBADPARM;
  *out = (new TelephoneObj(*this))->iface();
  return SUCCESS;
}

// ---- lookups

void NetService::Lookup(MgrState* mgr, KivLookupResult* res, const char* name, KivCallback* cb) {
  // The result reads 0 until an answer is written, which lets the caller tell a pending lookup
  // from a finished one.
  if (res) res->nResult = 0;
  if (!res) return;
  // A NULL name has the entry "(null)" (none by default: it does not resolve).
  auto it = hosts.find(name ? name : kNullHostName);
  bool inCall = it != hosts.end() && it->second.inCall && !it->second.never;
  // Without a callback there is no way to report a later answer, so only a host that answers
  // inside the call can be looked up.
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
    // An error in the entry wins over its addresses. Otherwise the answer is the number of
    // addresses, at most NET_MAX_ADDRS, and an empty list becomes NET_EHOSTNOTFOUND.
    if (e.error) {
      p->answer = e.error;
    } else {
      p->addrs = e.addrs;
      if (p->addrs.size() > NET_MAX_ADDRS) p->addrs.resize(NET_MAX_ADDRS);
      p->answer = static_cast<int32_t>(p->addrs.size());
      if (p->addrs.empty()) p->answer = NET_EHOSTNOTFOUND;
    }
    // A negative delay means that the entry has none of its own and uses the general lookup time.
    if (e.delayMs >= 0) delay = e.delayMs;
    never = e.never;
  }
  // A script replaces only the number or error; the addresses copied from the table are still
  // delivered with it.
  if (auto s = Scripted("LookupAnswer")) p->answer = static_cast<int32_t>(*s);
  if (inCall) {
    // Answered at once, before the caller gets control back.
    res->nResult = p->answer;
    // Unused slots are set to zero, so that no address from an earlier lookup stays in the result.
    for (size_t i = 0; i < NET_MAX_ADDRS; ++i) {
      res->addrs[i] = i < p->addrs.size() ? p->addrs[i] : 0;
    }
    Record("LookupAnswer", "inside the call", p->answer);
    if (cb && cb->pfnNotify) cb->pfnNotify(cb->pNotifyData);
    return;
  }
  // Ties the caller's record to the pending entry: pfnCancel leads to CancelLookup and pReserved
  // tells it which lookup is meant.
  cb->pfnCancel = &CancelLookupThunk;
  cb->pReserved = p.get();
  PendingLookup* raw = p.get();
  lookups_.push_back(std::move(p));
  // A lookup that never answers gets no timer but stays in the list, where it can still be
  // cancelled, answered inside a manager's release or removed at shutdown.
  if (!never) {
    Later(delay, raw, [this, raw] {
      auto found = std::find_if(lookups_.begin(), lookups_.end(),
                                [raw](const auto& q) { return q.get() == raw; });
      if (found == lookups_.end()) return;
      // The entry leaves the list before the callback runs, because the callback may start another
      // lookup with the same record or release the manager. The local pointer keeps it alive until
      // the end.
      std::unique_ptr<PendingLookup> q = std::move(*found);
      lookups_.erase(found);
      // After an ignored cancel the record may already belong to a newer lookup, whose links must
      // not be cleared by this answer.
      if (q->cb->pReserved == q.get()) {
        q->cb->pfnCancel = nullptr;
        q->cb->pReserved = nullptr;
      }
      q->result->nResult = q->answer;
      for (size_t i = 0; i < NET_MAX_ADDRS; ++i) {
        q->result->addrs[i] = i < q->addrs.size() ? q->addrs[i] : 0;
      }
      Record("LookupAnswer", Fmt("%p", static_cast<void*>(q->cb)), q->answer);
      if (q->cb->pfnNotify) q->cb->pfnNotify(q->cb->pNotifyData);
    });
  }
}

void NetService::CancelLookup(PendingLookup* p) {
  KivCallback* cb = p->cb;
  auto s = Scripted("CancelLookup", p->name);
  bool ignored = cancelIgnored || (s && *s != 0);
  Record("CancelLookup", p->name, ignored ? 1 : 0);
  // The record is made idle even if the cancel is ignored, so the caller sees a normal cancel and
  // can use the record again.
  cb->pfnCancel = nullptr;
  cb->pReserved = nullptr;
  if (ignored) return;  // the scripted fault: the answer still comes
  // The timer goes first, since its key is the address of the entry that the next line frees.
  CancelLater(p);
  lookups_.remove_if([p](const auto& q) { return q.get() == p; });
}

void NetService::AnswerLookupsOf(MgrState* mgr) {
  // The matching entries are collected first because each callback may change the list. Each is
  // then searched for again, since an earlier callback may have cancelled it.
  std::vector<PendingLookup*> mine;
  for (auto& p : lookups_) {
    if (p->mgr == mgr) mine.push_back(p.get());
  }
  for (PendingLookup* p : mine) {
    auto found =
        std::find_if(lookups_.begin(), lookups_.end(), [p](const auto& q) { return q.get() == p; });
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
    Record("LookupAnswer", "inside release", q->answer);
    if (q->cb->pfnNotify) q->cb->pfnNotify(q->cb->pNotifyData);
  }
}

void NetService::ManagerGone(MgrState* mgr) {
  --liveManagers_;
  if (lookupsDroppedOnRelease) {
    // The scripted fault: the manager takes its lookups with it; nobody is told.
    for (auto& p : lookups_) {
      if (p->mgr != mgr) continue;
      CancelLater(p.get());
      if (p->cb->pReserved == p.get()) {
        p->cb->pfnCancel = nullptr;
        p->cb->pReserved = nullptr;
      }
      Record("LookupDropped", p->name, 0);
    }
    lookups_.remove_if([mgr](const auto& q) { return q->mgr == mgr; });
  }
  // Lookups normally outlive their manager and still answer. The pointer is cleared so that a new
  // state at the same address is not taken for their manager.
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
  // A registration is identified by manager, function and user data together. An existing match is
  // removed first, so registering twice does not deliver twice; the new entry gets a fresh id and
  // moves to the end. Removing one that does not exist still succeeds.
  auto same = [&](const Reg& r) { return r.mgr == mgr && r.fn == fn && r.user == user; };
  regs_.erase(std::remove_if(regs_.begin(), regs_.end(), same), regs_.end());
  if (on) regs_.push_back(Reg{++regSeq_, mgr, fn, user});
  return SUCCESS;
}

void NetService::Raise(int code, uintptr_t value, MgrState* scope, bool now) {
  // A dropped event is only logged, under its own name, and no listener hears of it.
  if (droppedEvents.count(code)) {
    Record("EventDropped", Fmt("%d value=0x%zx", code, static_cast<size_t>(value)), 0);
    return;
  }
  Record("Event", Fmt("%d value=0x%zx", code, static_cast<size_t>(value)), 0);
  // The highest id is noted when the event is raised. If it is 4 and a listener registers as 5
  // before delivery, that listener is not called.
  uint64_t seq = regSeq_;
  auto deliver = [this, code, value, scope, seq] {
    // Callbacks registered when the event was raised and still registered now.
    std::vector<Reg> targets;
    for (const Reg& r : regs_) {
      if (r.id <= seq && (!scope || r.mgr == scope)) targets.push_back(r);
    }
    for (const Reg& r : targets) {
      // Each target is checked again just before its call, because an earlier listener may have
      // deregistered it or released its manager.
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

// Several events can be tied to the same call; they are raised in the order in which they were
// added.
void NetService::RaiseAfter(const std::string& op, int n, int code, uintptr_t value) {
  raiseAfter_[{op, n}].push_back({code, value});
}

void NetService::Notify(uint32_t mask, int state) {
  // Dropped bits are removed one by one. A mask of 0x6 with 0x2 dropped is sent as 0x4, and
  // nothing is sent if no bit is left.
  mask &= ~droppedNotify;
  if (!mask) return;
  host_.notifications().Notify(KIVCLSID_NETMGR, mask,
                               reinterpret_cast<void*>(static_cast<uintptr_t>(state)));
}

// ---- network state

void NetService::SetState(int s) {
  // Setting the same state again is not a change: it is neither logged nor announced.
  if (s == state_) return;
  state_ = s;
  stateLog_.push_back({host_.loop().Now(), s});
  Raise(NETEVT_STATE, static_cast<uintptr_t>(s), nullptr);
  // States other than these three give 0, so opening and closing raise the state event but send no
  // notification.
  uint32_t mask = s == NET_STATE_OPEN      ? NMASK_NET_UP
                  : s == NET_STATE_CLOSED  ? NMASK_NET_DOWN
                  : s == NET_STATE_DORMANT ? NMASK_NET_DORMANT
                                           : 0;
  if (mask) Notify(mask, s);
}

// The function runs inside this call if the network is open, and otherwise once from Up, in the
// order of queueing.
void NetService::WhenOpen(std::function<void()> fn) {
  if (state_ == NET_STATE_OPEN) {
    fn();
  } else {
    whenOpen_.push_back(std::move(fn));
  }
}

const Endpoint* NetService::FindPeer(uint32_t addrHost, uint16_t portHost) const {
  auto it = peers.find({addrHost, portHost});
  return it == peers.end() ? nullptr : &it->second;
}

void NetService::SocketOpened(SockObj* s) {
  // The socket is added before the linger check, so it already counts as a holder and stops a
  // linger in progress. Opening alone does not start a closed network; that takes traffic.
  sockets_.insert(s);
  Raise(NETEVT_SOCK_OPENED, reinterpret_cast<uintptr_t>(s->iface()), s->mgr());
  EvaluateLinger(s->linger());
}

void NetService::SocketHoldChanged(SockObj* s) { EvaluateLinger(s->linger()); }

void NetService::SocketGone(SockObj* s) {
  // The socket is removed first so that the check does not count it. Its linger time is still read
  // afterwards, so this call must come before the socket is deleted.
  sockets_.erase(s);
  EvaluateLinger(s->linger());
}

// A null socket means that only the dormancy time should restart: it does not bring up, wake or
// reopen the network.
void NetService::Traffic(SockObj* s) {
  switch (state_) {
    case NET_STATE_CLOSED:
      if (s) BringUp();
      break;
    case NET_STATE_CLOSING:
      // A closing network cannot be stopped, so the wish is remembered and Closed starts a new
      // bring-up.
      if (s) reopen_ = true;
      break;
    case NET_STATE_DORMANT:
      if (!s) break;
      // The event's value is the state that the network left. A dormant network opens within this
      // call, without the bring-up delay.
      Raise(NETEVT_TRAFFIC, NET_STATE_DORMANT, nullptr);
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
    // The flag must be cleared first, or EvaluateLinger would keep the old deadline. With a linger
    // of 30 seconds and traffic after 20, the network closes 50 seconds after the linger first
    // began.
    lingering_ = false;
    CancelLater(&lingerKey_);
    EvaluateLinger(s->linger());
  }
}

void NetService::BringUp() {
  SetState(NET_STATE_OPENING);
  Later(timing.bringUpMs, &upKey_, [this] {
    // The address and traffic events are raised before Up, so they are logged ahead of the change
    // to open.
    Raise(NETEVT_ADDRESS, htonl(deviceAddr), nullptr);
    Raise(NETEVT_TRAFFIC, NET_STATE_CLOSED, nullptr);
    Up();
  });
}

void NetService::Up() {
  SetState(NET_STATE_OPEN);
  ArmDormancy();
  std::vector<std::function<void()>> waiting;
  // The list is emptied before the functions run, because one of them may queue another and change
  // the vector during the loop.
  waiting.swap(whenOpen_);
  for (auto& fn : waiting) fn();
  // The functions that just ran, or releases during the bring-up, may have left no holding socket,
  // so the linger is checked once more.
  EvaluateLinger(lastLinger_);
}

void NetService::ArmDormancy() {
  // Each call replaces the old timer, so the network becomes dormant only after a full idle
  // period. A period of 0 turns dormancy off.
  CancelLater(&dormKey_);
  if (state_ != NET_STATE_OPEN || dormancySecs == 0 || neverDormant) return;
  Later(static_cast<int64_t>(dormancySecs) * 1000, &dormKey_, [this] {
    if (state_ == NET_STATE_OPEN) SetState(NET_STATE_DORMANT);
  });
}

// Decides whether the network may go down. It is called after each change in which sockets hold
// it: a holder stops the linger, and without one the linger starts, unless the network is closed
// or already closing.
void NetService::EvaluateLinger(uint16_t lingerSecs) {
  if (state_ == NET_STATE_CLOSED || state_ == NET_STATE_CLOSING) {
    lingering_ = false;
    CancelLater(&lingerKey_);
    return;
  }
  bool held = std::any_of(sockets_.begin(), sockets_.end(), [](SockObj* s) { return s->holds(); });
  if (held) {
    lingering_ = false;
    CancelLater(&lingerKey_);
    return;
  }
  // A running linger keeps its first deadline and length, even if the socket that caused this call
  // has another linger time.
  if (lingering_) return;
  lingering_ = true;
  lastLinger_ = lingerSecs;
  Raise(NETEVT_LINGER, lingerSecs, nullptr);
  Notify(NMASK_NET_LINGER, state_);
  // With this setting the linger is announced but gets no timer, so it never ends in a close.
  if (neverDown) return;
  Later(static_cast<int64_t>(lingerSecs) * 1000, &lingerKey_, [this] { LingerExpired(); });
}

void NetService::LingerExpired() {
  lingering_ = false;
  // The sockets left open have closers: the platform asks their owners to close them.
  for (SockObj* s : std::vector<SockObj*>(sockets_.begin(), sockets_.end())) {
    if (!s->closed() && !closersNeverCalled) {
      Later(0, nullptr, [this, s] {
        if (sockets_.count(s)) s->CallCloser();
      });
    }
  }
  // A linger can also expire while the network is still opening. Without this, the bring-up timer
  // would later open a network that is closing.
  CancelLater(&upKey_);
  CancelLater(&dormKey_);
  SetState(NET_STATE_CLOSING);
  Later(timing.closeMs, &closeKey_, [this] { Closed(); });
}

void NetService::Closed() {
  downReason_ = 1;  // closed after the linger
  SetState(NET_STATE_CLOSED);
  if (reopen_) {
    // Cleared before the new bring-up, so that one request reopens the network only once.
    reopen_ = false;
    BringUp();
  }
}

// ---------------------------------------------------------------- scenario section [net]

namespace {

void Tables(const std::string& file, const toml::table& t, const char* key, ScenarioErrors& errors,
            const std::function<void(const toml::table&)>& fn) {
  const toml::node* n = t.get(key);
  // A missing key is not an error; the section then simply keeps its defaults.
  if (!n) return;
  if (!n->as_array()) {
    return errors.Add(ScenarioWhere(file, *n),
                      std::string("key '") + key + "' must be an array of tables");
  }
  ScenarioEachTable(file, *n, key, errors, fn);
}

// Reports each element that is not a string and still returns the others, so one reading finds all
// mistakes in the array.
std::vector<std::string> Strings(const std::string& file, const toml::table& t, const char* key,
                                 ScenarioErrors& errors) {
  std::vector<std::string> out;
  const toml::node* n = t.get(key);
  if (!n) return out;
  const auto* arr = n->as_array();
  if (!arr) {
    errors.Add(ScenarioWhere(file, *n), std::string("key '") + key + "' must be an array");
    return out;
  }
  for (const auto& el : *arr) {
    if (auto v = el.value<std::string>()) {
      out.push_back(*v);
    } else {
      errors.Add(ScenarioWhere(file, el), std::string("key '") + key + "' must hold strings");
    }
  }
  return out;
}

bool ParseAddr(const std::string& text, uint32_t* hostOrder) {
  in_addr a{};
  // inet_pton accepts only the dotted form with four numbers, not a host name. On failure the
  // output is left unchanged.
  if (inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
  *hostOrder = ntohl(a.s_addr);
  return true;
}

void ApplyNet(Host* host, const std::string& file, const toml::node& node, ScenarioErrors& errors) {
  const auto* t = node.as_table();
  if (!t) return errors.Add(ScenarioWhere(file, node), "[net] must be a table");
  // Each key read below must also be listed here, so a new setting needs a change in both places.
  ScenarioCheckKeys(file, "[net]", *t,
                    {"lookup_ms",
                     "bring_up_ms",
                     "close_ms",
                     "connect_ms",
                     "message_ms",
                     "dormancy",
                     "linger",
                     "never_dormant",
                     "never_down",
                     "cancel_ignored",
                     "lookups_answer_inside_release",
                     "lookups_dropped_on_release",
                     "socket_events_inside_release",
                     "net_status",
                     "serving_mode",
                     "hosts",
                     "peers",
                     "results",
                     "at",
                     "closers_never_called",
                     "drop_events",
                     "drop_notify",
                     "raise",
                     "device_address",
                     "umts_profiles",
                     "options"},
                    errors);
  // Without a host the section is only checked: everything is parsed and errors are reported, but
  // each store into the service is skipped.
  NetService* svc = host ? &NetOf(*host) : nullptr;
  int64_t i = 0;
  bool b = false;
  struct IntKey {
    const char* key;
    std::function<void(NetService&, int64_t)> set;
  } ints[] = {
      {"lookup_ms", [](NetService& n, int64_t v) { n.timing.lookupMs = v; }},
      {"bring_up_ms", [](NetService& n, int64_t v) { n.timing.bringUpMs = v; }},
      {"close_ms", [](NetService& n, int64_t v) { n.timing.closeMs = v; }},
      {"connect_ms", [](NetService& n, int64_t v) { n.timing.connectMs = v; }},
      {"message_ms", [](NetService& n, int64_t v) { n.timing.messageMs = v; }},
      {"dormancy", [](NetService& n, int64_t v) { n.dormancySecs = static_cast<uint8_t>(v); }},
      {"linger", [](NetService& n, int64_t v) { n.defaultLinger = static_cast<uint16_t>(v); }},
      {"net_status", [](NetService& n, int64_t v) { n.forcedState = static_cast<int>(v); }},
      {"serving_mode", [](NetService& n, int64_t v) { n.servingMode = static_cast<uint32_t>(v); }},
      {"drop_notify", [](NetService& n, int64_t v) { n.droppedNotify = static_cast<uint32_t>(v); }},
  };
  for (const IntKey& k : ints) {
    // The read comes before the test of svc, so a wrong type is reported even when there is no
    // service to change.
    if (ScenarioRead(file, *t, k.key, &i, errors) && svc) k.set(*svc, i);
  }
  struct BoolKey {
    const char* key;
    bool NetService::*field;
  } bools[] = {{"never_dormant", &NetService::neverDormant},
               {"never_down", &NetService::neverDown},
               {"cancel_ignored", &NetService::cancelIgnored},
               {"lookups_answer_inside_release", &NetService::lookupsAnswerInsideRelease},
               {"lookups_dropped_on_release", &NetService::lookupsDroppedOnRelease},
               {"socket_events_inside_release", &NetService::socketEventsInsideRelease},
               {"closers_never_called", &NetService::closersNeverCalled}};
  for (const BoolKey& k : bools) {
    if (ScenarioRead(file, *t, k.key, &b, errors) && svc) svc->*k.field = b;
  }
  if (const toml::node* n = t->get("drop_events")) {
    const auto* arr = n->as_array();
    if (!arr) {
      errors.Add(ScenarioWhere(file, *n), "key 'drop_events' must be an array");
    } else {
      for (const auto& el : *arr) {
        if (auto v = ScenarioInteger(el)) {
          if (svc) svc->droppedEvents.insert(static_cast<int>(*v));
        } else {
          errors.Add(ScenarioWhere(file, el), "key 'drop_events' must hold integers");
        }
      }
    }
  }
  std::string text;
  if (ScenarioRead(file, *t, "device_address", &text, errors)) {
    uint32_t h = 0;
    if (!ParseAddr(text, &h)) {
      errors.Add(ScenarioWhere(file, *t->get("device_address")), "bad address '" + text + "'");
    } else if (svc) {
      svc->deviceAddr = h;
    }
  }
  if (t->get("umts_profiles")) {
    std::vector<std::vector<uint8_t>> profiles;
    for (const std::string& apn : Strings(file, *t, "umts_profiles", errors)) {
      std::vector<uint8_t> p(NET_UMTS_PROFILE_SIZE, 0);
      // One byte less than the profile size is copied at most, so a zero always follows the name.
      // An empty name leaves the first byte zero, and Selectable then refuses that profile.
      std::memcpy(p.data(), apn.data(), std::min<size_t>(apn.size(), NET_UMTS_PROFILE_SIZE - 1));
      profiles.push_back(p);
    }
    if (svc) svc->umtsProfiles = profiles;
  }
  Tables(file, *t, "options", errors, [&](const toml::table& ot) {
    ScenarioCheckKeys(file, "[[net.options]]", ot, {"option", "bytes"}, errors);
    int64_t option = 0;
    if (!ScenarioRead(file, ot, "option", &option, errors, true)) return;
    const auto* arr = ot.get("bytes") ? ot.get("bytes")->as_array() : nullptr;
    if (!arr) return errors.Add(ScenarioWhere(file, ot), "[[net.options]] needs an array 'bytes'");
    std::vector<uint8_t> bytes;
    for (const auto& el : *arr) {
      auto v = ScenarioInteger(el);
      if (!v || *v < 0 || *v > 255) {
        errors.Add(ScenarioWhere(file, el), "key 'bytes' must hold integers 0-255");
        continue;
      }
      bytes.push_back(static_cast<uint8_t>(*v));
    }
    // Replaces all bytes of the option without the size checks of SetOpt. Options that Value
    // builds from other fields, such as the dormancy time, do not read this table.
    if (svc) svc->options[static_cast<int32_t>(option)] = bytes;
  });
  Tables(file, *t, "raise", errors, [&](const toml::table& rt) {
    ScenarioCheckKeys(file, "[[net.raise]]", rt, {"op", "call", "code", "value"}, errors);
    std::string op;
    int64_t call = 0, code = 0, value = 0;
    if (ScenarioRead(file, rt, "op", &op, errors, true) &&
        ScenarioRead(file, rt, "call", &call, errors, true) &&
        ScenarioRead(file, rt, "code", &code, errors, true)) {
      // The value is optional and is 0 when it is left out; the other three keys are required.
      ScenarioRead(file, rt, "value", &value, errors);
      if (svc) {
        svc->RaiseAfter(op, static_cast<int>(call), static_cast<int>(code),
                        static_cast<uintptr_t>(value));
      }
    }
  });
  Tables(file, *t, "hosts", errors, [&](const toml::table& ht) {
    ScenarioCheckKeys(file, "[[net.hosts]]", ht,
                      {"name", "addresses", "error", "delay", "never", "in_call"}, errors);
    std::string name;
    if (!ScenarioRead(file, ht, "name", &name, errors, true)) return;
    DnsEntry e;
    for (const std::string& a : Strings(file, ht, "addresses", errors)) {
      uint32_t h = 0;
      if (!ParseAddr(a, &h)) return errors.Add(ScenarioWhere(file, ht), "bad address '" + a + "'");
      // Parsed in host order but stored in network order, as lookups hand it out.
      e.addrs.push_back(htonl(h));
    }
    int64_t v = 0;
    if (ScenarioRead(file, ht, "error", &v, errors)) e.error = static_cast<int>(v);
    if (ScenarioRead(file, ht, "delay", &v, errors)) e.delayMs = v;
    ScenarioRead(file, ht, "never", &e.never, errors);
    ScenarioRead(file, ht, "in_call", &e.inCall, errors);
    // A host listed with neither addresses nor an error is treated as one that does not exist.
    if (e.addrs.empty() && !e.error) e.error = NET_EHOSTNOTFOUND;
    if (svc) svc->SetHost(name, e);
  });
  Tables(file, *t, "peers", errors, [&](const toml::table& pt) {
    ScenarioCheckKeys(file, "[[net.peers]]", pt, {"address", "port", "service", "pieces"}, errors);
    std::string addr, service = "discard";
    int64_t port = 0;
    if (!ScenarioRead(file, pt, "address", &addr, errors, true) ||
        !ScenarioRead(file, pt, "port", &port, errors, true)) {
      return;
    }
    ScenarioRead(file, pt, "service", &service, errors);
    uint32_t h = 0;
    if (!ParseAddr(addr, &h))
      return errors.Add(ScenarioWhere(file, pt), "bad address '" + addr + "'");
    if (service != "discard" && service != "message") {
      return errors.Add(ScenarioWhere(file, pt), "service must be \"discard\" or \"message\"");
    }
    Endpoint ep{service == "message" ? PeerService::kMessage : PeerService::kDiscard,
                Strings(file, pt, "pieces", errors)};
    // The key uses host order for both address and port, and an entry for the same pair replaces a
    // default peer.
    if (svc) svc->peers[{h, static_cast<uint16_t>(port)}] = ep;
  });
  Tables(file, *t, "results", errors, [&](const toml::table& rt) {
    ScenarioCheckKeys(file, "[[net.results]]", rt, {"op", "values"}, errors);
    std::string op;
    if (!ScenarioRead(file, rt, "op", &op, errors, true)) return;
    std::vector<int64_t> values;
    const auto* arr = rt.get("values") ? rt.get("values")->as_array() : nullptr;
    if (!arr) return errors.Add(ScenarioWhere(file, rt), "[[net.results]] needs an array 'values'");
    for (const auto& el : *arr) {
      if (auto v = ScenarioInteger(el)) {
        values.push_back(*v);
      } else {
        errors.Add(ScenarioWhere(file, el), "key 'values' must hold integers");
      }
    }
    if (svc) svc->Queue(op, values);
  });
  Tables(file, *t, "at", errors, [&](const toml::table& at) {
    ScenarioCheckKeys(file, "[[net.at]]", at, {"op", "call", "value"}, errors);
    std::string op;
    int64_t call = 0, value = 0;
    if (ScenarioRead(file, at, "op", &op, errors, true) &&
        ScenarioRead(file, at, "call", &call, errors, true) &&
        ScenarioRead(file, at, "value", &value, errors, true) && svc) {
      svc->At(op, static_cast<int>(call), value);
    }
  });
}

// The section exists before any scenario is read (scenarios are checked before a host exists).
struct NetScenarioSection {
  NetScenarioSection() { AddScenarioSection("net", ApplyNet); }
};
// Nothing refers to this constant by name. It must stay because its constructor registers the
// section during static initialisation.
const NetScenarioSection kNetScenarioSection;

}  // namespace

// Creates the service on first use, so a scenario section and the class registration reach the
// same object whichever comes first.
NetService& NetOf(Host& host) {
  auto* s = host.Extension<NetService>("net");
  if (!s) s = host.SetExtension("net", std::make_shared<NetService>(host));
  return *s;
}

}  // namespace net

void RegisterNetServices(Host& host) {
  net::NetService& svc = net::NetOf(host);
  // The factories hold a reference to the service, which the host keeps as an extension, so they
  // are usable only while that extension exists.
  host.classes().Register(KIVCLSID_NETMGR,
                          [&svc](KivClsId, void** out) { return svc.CreateNetMgr(out); });
  host.classes().Register(KIVCLSID_TELEPHONE,
                          [&svc](KivClsId, void** out) { return svc.CreateTelephone(out); });
  // Pending work must not reach module code once the run ends and modules unload.
  host.AtShutdown([&host] {
    // The service is looked up again when the hook runs instead of being captured, so the hook
    // does nothing if the host has no such extension.
    if (auto* s = host.Extension<net::NetService>("net")) s->Shutdown();
  });
}

}  // namespace pelk
