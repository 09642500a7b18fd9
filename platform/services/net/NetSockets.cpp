// The network fake's sockets (ISockPort): stream connections to the peer table, datagrams,
// readable and writeable waits, options and closers.
#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#endif

#include <algorithm>
#include <cstring>

#include "Bridge.h"
#include "Host.h"
#include "NetInternal.h"

namespace pelk {
namespace net {

// Models one socket: the connection flags and received bytes live here, while timing, scripted
// results, traffic and events come from the shared NetService. Calls enter through the vtable
// below, and methods such as Read and Write take a scripted result first, then work on the flags,
// and record the outcome last. A connect passes from DoConnect through WhenOpen and a timer to
// Connected, which may schedule Arrive; Arrive fills the buffer that Read empties and wakes a
// Readable waiter. Timers are keyed by the addresses of members, so the destructor can cancel what
// still points at the socket.
class SockObj : public kit::RefCounted<ISockPort, SockObj> {
 public:
  SockObj(NetService& svc, std::shared_ptr<MgrState> mgr, int type)
      : RefCounted(&kVtbl), svc_(svc), mgr_(std::move(mgr)), type_(type) {}
  MgrState* mgr() const { return mgr_.get(); }
  uint16_t linger() const { return mgr_->linger; }
  // True while the socket is open and has no closer. Setting a closer and closing both change the
  // answer, and both report it through SocketHoldChanged.
  bool holds() const { return !closed_ && !closer_.pfn; }
  bool closed() const { return closed_; }
  void CallCloser() {
    if (closed_ || !closer_.pfn) return;
    // Nothing in this method reads the object once the closer runs, so the closer may close the
    // socket. closer_ stays set, so another call before the close runs it again.
    KivSockCloser c = closer_;
    c.pfn(c.pData, iface());
  }

  // Every release is recorded; the last one closes the socket (its events inside the release
  // when scripted so) and takes it out of the model.
  void Released(uint32_t left) {
    svc_.Record(NetOp::kISOCKPORT_Release, Fmt("%p", static_cast<void*>(iface())), left);
  }
  void LastRelease() {
    // The scripted fault of a last release: the socket's events run inside it.
    Close(svc_.faults
              .Next(NetOp::kISOCKPORT_Release, "", static_cast<unsigned>(kit::FaultKind::kInCall))
              .has_value());
    svc_.SocketGone(this);
    delete this;
  }

  int Connect(uint32_t addr, uint16_t port, PFNSOCKCONNECT fn, void* data) {
    // The port arrives in network byte order and is converted only for the log text.
    std::string args = Fmt("%s:%u", AddrText(addr).c_str(), ntohs(port));
    int r = DoConnect(addr, port, fn, data);
    svc_.Record(NetOp::kConnect, args, r);
    return r;
  }
  int Bind(uint32_t addr, uint16_t port) {
    std::string args = Fmt("%s:%u", AddrText(addr).c_str(), ntohs(port));
    int r;
    if (auto s = svc_.Scripted(NetOp::kBind)) {
      // A scripted result, even 0, leaves bound_ and localPort_ as they were.
      r = Fail(static_cast<int>(*s));
    } else if (closed_) {
      // Bind answers -1 and leaves the reason in lastError_ for GetLastError.
      r = Fail(NET_EBADF, -1);
    } else if (bound_) {
      r = Fail(EBADSTATE, -1);
    } else {
      bound_ = true;
      // Port 0 asks the service to pick one. localPort_ is kept in host order, and GETSOCKNAME
      // turns it back.
      localPort_ = port ? ntohs(port) : svc_.NextPort();
      svc_.Traffic(this);
      r = SUCCESS;
    }
    svc_.Record(NetOp::kBind, args, r);
    return r;
  }
  int32_t Read(void* buf, uint32_t n) {
    int32_t r;
    if (auto s = svc_.Scripted(NetOp::kRead)) {
      r = Fail(static_cast<int32_t>(*s));
    } else if (closed_ || !connected_) {
      r = Fail(NET_EBADF, NET_SOCKET_ERROR);
    } else if (inbound_.empty()) {
      r = peerDone_ ? 0 : NET_WOULDBLOCK;
    } else {
      // Takes no more than is buffered: with 5 bytes waiting, n = 8 reads 5, while n = 3 reads 3
      // and leaves 2 for the next Read.
      uint32_t k = std::min<uint32_t>(n, static_cast<uint32_t>(inbound_.size()));
      if (buf) std::copy_n(inbound_.begin(), k, static_cast<char*>(buf));
      inbound_.erase(inbound_.begin(), inbound_.begin() + k);
      r = static_cast<int32_t>(k);
    }
    svc_.Record(NetOp::kRead, Fmt("%u", n), r);
    return r;
  }
  void Readable(PFNKIVNOTIFY fn, void* data) {
    svc_.Record(NetOp::kReadable, "", 0);
    // A scripted value drops the wait: the callback never comes (a port that never answers).
    if (fn && svc_.Scripted(NetOp::kReadable)) {
      readable_ = Waiter{};
      return;
    }
    // The owner is taken at registration, so the callback later runs under whoever asked for it
    // rather than under whatever the loop is running then.
    readable_ = fn ? Waiter{fn, data, svc_.host().loop().Owner()} : Waiter{};
    // Arrive wakes only a waiter that is already registered, so bytes that came earlier, or a
    // socket already closed, have to be noticed here.
    if (fn && (!inbound_.empty() || peerDone_ || closed_)) FireReadable();
  }
  // The data itself is ignored; only its size counts towards the result.
  int32_t Write(const void*, uint32_t n) {
    int32_t r;
    if (auto s = svc_.Scripted(NetOp::kWrite)) {
      r = Fail(static_cast<int32_t>(*s));
    } else if (closed_ || !connected_) {
      r = Fail(NET_EBADF, NET_SOCKET_ERROR);
    } else if (!svc_.Writable()) {
      // A write that finds the network down still reports traffic, but takes no bytes. The caller
      // can wait with Writeable and try again.
      svc_.Traffic(this);
      r = NET_WOULDBLOCK;
    } else {
      if (!svc_.NoEffect(NetOp::kWrite)) svc_.Traffic(this);  // no_effect: nothing goes out
      r = static_cast<int32_t>(n);
    }
    svc_.Record(NetOp::kWrite, Fmt("%u", n), r);
    return r;
  }
  void Writeable(PFNKIVNOTIFY fn, void* data) {
    svc_.Record(NetOp::kWriteable, "", 0);
    writeable_ = fn ? Waiter{fn, data, svc_.host().loop().Owner()} : Waiter{};
    if (!fn) return;
    if (svc_.Scripted(NetOp::kWriteable)) {  // dropped: the socket never becomes writeable
      writeable_ = Waiter{};
      return;
    }
    // A WhenOpen callback has no key to cancel it by. The weak pointer tells it that the socket
    // was deleted before the network opened, when using this would be invalid.
    std::weak_ptr<bool> alive = alive_;
    svc_.WhenOpen([this, alive] {
      if (!alive.expired()) FireWriteable();
    });
  }
  int32_t SendTo(const void*, uint32_t n, uint32_t flags, uint32_t addr, uint16_t port) {
    std::string args = Fmt("%u flags=%u %s:%u", n, flags, AddrText(addr).c_str(), ntohs(port));
    int32_t r;
    if (auto s = svc_.Scripted(NetOp::kSendTo)) {
      r = Fail(static_cast<int32_t>(*s));
    } else if (closed_ || type_ != NET_SOCK_DGRAM) {
      r = Fail(NET_EBADF, NET_SOCKET_ERROR);
    } else if (addr == 0) {
      // Address 0 counts as unreachable, as it does in Connected.
      r = Fail(NET_ENETUNREACH, NET_SOCKET_ERROR);
    } else if (svc_.Writable() && svc_.NoEffect(NetOp::kSendTo)) {
      r = static_cast<int32_t>(n);  // no_effect: answers the size; not sent, no implicit bind
    } else {
      // A first send binds the socket implicitly, even when the answer turns out to be
      // NET_WOULDBLOCK.
      if (!bound_) {
        bound_ = true;
        localPort_ = svc_.NextPort();
      }
      // Readiness is sampled before Traffic, so the answer reflects the network as the caller
      // found it and not a change that Traffic brings about.
      bool ready = svc_.Writable();
      svc_.Traffic(this);
      r = ready ? static_cast<int32_t>(n) : NET_WOULDBLOCK;
    }
    svc_.Record(NetOp::kSendTo, args, r);
    return r;
  }
  int32_t RecvFrom(void*, uint32_t n, uint32_t, uint32_t*, uint16_t*) {
    int32_t r;
    if (auto s = svc_.Scripted(NetOp::kRecvFrom)) {
      r = Fail(static_cast<int32_t>(*s));
    } else if (closed_ || type_ != NET_SOCK_DGRAM) {
      r = Fail(NET_EBADF, NET_SOCKET_ERROR);
    } else {
      r = NET_WOULDBLOCK;  // the discard peers never answer
    }
    svc_.Record(NetOp::kRecvFrom, Fmt("%u", n), r);
    return r;
  }
  int GetLastError() {
    // Reading the error does not clear it, and a scripted value replaces only this answer, not the
    // stored error.
    int r = lastError_;
    if (auto s = svc_.Scripted(NetOp::kISOCKPORT_GetLastError)) r = static_cast<int>(*s);
    svc_.Record(NetOp::kISOCKPORT_GetLastError, "", r);
    return r;
  }
  int IOCtl(int code, uintptr_t value) {
    int r;
    // Scripts name the code in decimal while the log shows it in hex: code 16 is scripted as "16"
    // and recorded as 0x10. Errors are returned directly, without setting lastError_.
    if (auto s = svc_.Scripted(NetOp::kIOCtl, std::to_string(code))) {
      r = static_cast<int>(*s);
    } else {
      r = DoIOCtl(code, value);
    }
    svc_.Record(NetOp::kIOCtl, Fmt("0x%X", static_cast<unsigned>(code)), r);
    return r;
  }

  // The network came up or the peer sent something: wake the waiters.
  void Arrive(const std::string& bytes) {
    if (closed_) return;
    // Pieces are appended in order, so a slow reader finds them joined and must not rely on one
    // Read per piece.
    inbound_.insert(inbound_.end(), bytes.begin(), bytes.end());
    svc_.Traffic(this);
    if (readable_.fn) FireReadable();
  }

 private:
  // A wait that fires once; a null fn means nobody is waiting.
  struct Waiter {
    PFNKIVNOTIFY fn = nullptr;
    void* data = nullptr;
    const void* owner = nullptr;
  };

  // Stores the reason and passes the result through, so Fail(NET_EBADF, -1) returns -1 and leaves
  // NET_EBADF for GetLastError.
  template <class T>
  T Fail(int err, T result) {
    lastError_ = err;
    return result;
  }
  // For scripted results: a negative value other than NET_WOULDBLOCK sets the last error to
  // EFAILED, while 0, a byte count or would-block leaves it alone.
  template <class T>
  T Fail(T scripted) {
    if (scripted < 0 && scripted != NET_WOULDBLOCK) lastError_ = EFAILED;
    return scripted;
  }

  int DoConnect(uint32_t addr, uint16_t port, PFNSOCKCONNECT fn, void* data) {
    // A scripted result ends the connect here, whatever its value: connecting_ is not set and fn
    // is not called.
    if (auto s = svc_.Scripted(NetOp::kConnect)) return static_cast<int>(*s);
    if (closed_) return Fail(NET_EBADF, NET_EBADF);
    // Connect returns the error code itself, so the same value serves as result and as last error.
    if (type_ != NET_SOCK_STREAM || connecting_ || connected_) return Fail(EBADSTATE, EBADSTATE);
    if (svc_.NoEffect(NetOp::kConnect)) {
      // no_effect: answers 0 and, when a connect would complete, calls back with 0, but the
      // socket never connects (nothing is sent, the network is not brought up).
      const void* owner = svc_.host().loop().Owner();
      // Uses the same key as a real completion, so closing or deleting the socket cancels this
      // timer too.
      svc_.Later(svc_.timing.connectMs, &connectKey_, [this, fn, data, owner] {
        svc_.Record(NetOp::kConnectCallback, Fmt("%p", static_cast<void*>(iface())), SUCCESS);
        if (!fn) return;
        OwnerScope scope(svc_.host().loop(), owner);
        fn(data, SUCCESS);
      });
      return SUCCESS;
    }
    // Refuses a second Connect until Connected clears the flag or the socket is closed.
    connecting_ = true;
    if (!bound_) {
      bound_ = true;
      localPort_ = svc_.NextPort();
    }
    const void* owner = svc_.host().loop().Owner();
    std::weak_ptr<bool> alive = alive_;
    svc_.Traffic(this);
    // Scripted: the completion comes later than the model's, or never.
    int64_t ms = svc_.timing.connectMs;
    const unsigned kinds = kit::FaultKind::kDelay | kit::FaultKind::kDrop;
    if (auto f = svc_.faults.Next(NetOp::kConnectCallback, "", kinds)) {
      // connecting_ is already set, so after a drop the socket stays in the connecting state and
      // fn is not called.
      if (f->kind == kit::FaultKind::kDrop) return SUCCESS;
      // The script adds to the model's time: with connectMs at 100, a value of 500 gives 600 ms,
      // counted from when the network is open and not from the call.
      ms += f->value;
    }
    svc_.WhenOpen([this, alive, addr, port, fn, data, owner, ms] {
      if (alive.expired()) return;
      svc_.Later(ms, &connectKey_,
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
      // The peer table is looked up in host byte order, while addr and port arrive in network
      // order.
      ep = svc_.FindPeer(ntohl(addr), ntohs(port));
      if (!ep) {
        bool knownHost = false;
        for (const auto& [k, v] : svc_.peers) knownHost = knownHost || k.first == ntohl(addr);
        // A host listed on another port refuses the connection; a host not listed at all is
        // unreachable. With one peer on port 80, port 81 of that host gives NET_ECONNREFUSED.
        err = knownHost ? NET_ECONNREFUSED : NET_ENETUNREACH;
      }
    }
    // The script overrides the lookup both ways. A scripted success can connect without any peer,
    // which is why ep is checked again below.
    if (auto s = svc_.Scripted(NetOp::kConnectCallback)) err = static_cast<int>(*s);
    svc_.Record(NetOp::kConnectCallback, Fmt("%p", static_cast<void*>(iface())), err);
    if (err == SUCCESS) {
      // Set before fn runs, so the callback can already read and write.
      connected_ = true;
      svc_.Traffic(this);
      svc_.Raise(NETEVT_SOCK_CONNECTED, reinterpret_cast<uintptr_t>(iface()), mgr());
      if (ep && ep->service == PeerService::kMessage) {
        int64_t at = 0;
        for (size_t i = 0; i < ep->pieces.size(); ++i) {
          // Delays add up: with messageMs at 50, three pieces arrive 50, 100 and 150 ms after the
          // connection.
          at += svc_.timing.messageMs;
          std::string piece = ep->pieces[i];
          // The modulo keeps the index inside the key array: with 8 keys, piece index 8 uses slot
          // 0 again. The text is captured by value, so the timer does not depend on the peer
          // table.
          svc_.Later(at, &pieceKeys_[i % kPieceKeys], [this, piece] { Arrive(piece); });
        }
      }
    } else {
      lastError_ = err;
    }
    // The callback comes last because it may close or release the socket; no member is read after
    // it.
    if (fn) {
      OwnerScope scope(svc_.host().loop(), owner);
      fn(data, err);
    }
  }

  // no_effect on a socket control that would be taken: answers 0 and changes nothing.
  bool NoEffect(int code) { return svc_.NoEffect(NetOp::kIOCtl, std::to_string(code)); }

  int DoIOCtl(int code, uintptr_t value) {
    switch (code) {
      case ISOCKPORT_IOCTL_SETOPT: {
        auto* opt = reinterpret_cast<KivSockOpt*>(value);
        if (!opt || !opt->pVal || !opt->pnLen) return EBADPARM;
        if (opt->nLevel != NET_SOL_SOCKET || opt->nOption != NET_SO_LINGER) return NET_ENOPROTOOPT;
        // The copy below reads a whole KivSockLinger, so a shorter value must be refused first.
        if (*opt->pnLen < sizeof(KivSockLinger)) return EBADPARM;
        // Tested after the checks, so a bad request still gets its own error under no_effect.
        if (NoEffect(code)) return SUCCESS;
        std::memcpy(&sockLinger_, opt->pVal, sizeof sockLinger_);
        return SUCCESS;
      }
      case ISOCKPORT_IOCTL_SETCLOSER: {
        auto* c = reinterpret_cast<KivSockCloser*>(value);
        if (!c) return EBADPARM;
        if (closed_) return NET_EBADF;
        if (NoEffect(code)) return SUCCESS;
        // The struct is copied, so the caller's need not outlive the call. One with a null pfn
        // removes the closer, and the socket holds again.
        closer_ = *c;
        svc_.SocketHoldChanged(this);
        return SUCCESS;
      }
      case ISOCKPORT_IOCTL_GETSOCKNAME: {
        auto* n = reinterpret_cast<KivSockName*>(value);
        if (!n) return EBADPARM;
        if (closed_) return NET_EBADF;
        // The address is known only when the socket is bound and the network is up; the port is
        // reported as soon as it is bound. Both go out in network byte order, with 0 for unknown.
        n->addr = bound_ && svc_.Writable() ? htonl(svc_.deviceAddr) : 0;
        n->port = bound_ ? htons(localPort_) : 0;
        return SUCCESS;
      }
      case ISOCKPORT_IOCTL_CLOSE:
        if (closed_) return NET_EBADF;
        if (NoEffect(code)) return SUCCESS;
        Close(false);
        return SUCCESS;
      default:
        return EUNSUPPORTED;
    }
  }

  void Close(bool eventsNow) {
    if (closed_) return;
    // Set before the event is raised: when eventsNow runs handlers inside this call, they see a
    // closed socket and a nested Close returns at once.
    closed_ = true;
    connected_ = connecting_ = false;
    svc_.CancelLater(&connectKey_);
    for (char& k : pieceKeys_) svc_.CancelLater(&k);
    svc_.CancelLater(&readKey_);
    svc_.Raise(NETEVT_SOCK_CLOSED, reinterpret_cast<uintptr_t>(iface()), mgr(), eventsNow);
    svc_.SocketHoldChanged(this);
  }

  void FireReadable() {
    // The waiter is cleared before the callback is scheduled, so it fires once and fn can register
    // a new wait without losing it.
    Waiter w = readable_;
    readable_ = Waiter{};
    svc_.Later(0, &readKey_, [this, w] {
      OwnerScope scope(svc_.host().loop(), w.owner);
      w.fn(w.data);
    });
  }
  void FireWriteable() {
    // Several Writeable calls made while the network is down queue several WhenOpen callbacks. The
    // first takes the current waiter and the others find none.
    if (!writeable_.fn) return;
    Waiter w = writeable_;
    writeable_ = Waiter{};
    svc_.Later(0, &writeKey_, [this, w] {
      OwnerScope scope(svc_.host().loop(), w.owner);
      w.fn(w.data);
    });
  }

 public:
  ~SockObj() {
    // Timers capture this without a reference, so they must not outlive the object. Close is not
    // enough: it leaves writeKey_ alone, and a wait registered after the close can still be
    // queued.
    svc_.CancelLater(&readKey_);
    svc_.CancelLater(&writeKey_);
    svc_.CancelLater(&connectKey_);
    for (char& k : pieceKeys_) svc_.CancelLater(&k);
  }

 private:
  static const ISockPortVtbl kVtbl;
  static constexpr size_t kPieceKeys = 8;
  NetService& svc_;
  std::shared_ptr<MgrState> mgr_;
  int type_;
  int lastError_ = 0;
  bool closed_ = false, bound_ = false, connecting_ = false, connected_ = false;
  bool peerDone_ = false;
  uint16_t localPort_ = 0;
  KivSockLinger sockLinger_{};
  KivSockCloser closer_{};
  std::string inbound_;
  Waiter readable_, writeable_;
  // Only the addresses matter here, as distinct keys for Later and CancelLater; the values are not
  // used.
  char readKey_ = 0, writeKey_ = 0, connectKey_ = 0;
  char pieceKeys_[kPieceKeys] = {};
  // The only strong reference, so weak copies held by WhenOpen callbacks expire with the socket.
  // The bool's value is not looked at.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Entries are matched by position, so they must follow the member order of ISockPortVtbl. Swapping
// two with the same signature would still compile and would misroute calls.
const ISockPortVtbl SockObj::kVtbl = {
    kit::Bridge<ISockPort, SockObj>::Slot<&SockObj::AddRef>,
    kit::Bridge<ISockPort, SockObj>::Slot<&SockObj::Release>,
    kit::Bridge<ISockPort, SockObj>::Slot<&SockObj::QueryInterface>,
    kit::Bridge<ISockPort, SockObj>::Slot<&SockObj::Connect>,
    kit::Bridge<ISockPort, SockObj>::Slot<&SockObj::Bind>,
    kit::Bridge<ISockPort, SockObj>::Slot<&SockObj::Read>,
    kit::Bridge<ISockPort, SockObj>::Slot<&SockObj::Readable>,
    kit::Bridge<ISockPort, SockObj>::Slot<&SockObj::Write>,
    kit::Bridge<ISockPort, SockObj>::Slot<&SockObj::Writeable>,
    kit::Bridge<ISockPort, SockObj>::Slot<&SockObj::SendTo>,
    kit::Bridge<ISockPort, SockObj>::Slot<&SockObj::RecvFrom>,
    kit::Bridge<ISockPort, SockObj>::Slot<&SockObj::GetLastError>,
    kit::Bridge<ISockPort, SockObj>::Slot<&SockObj::IOCtl>,
};

// The socket deletes itself on its last release, so the caller must let go of it through the
// interface and not with delete.
SockObj* NewSocket(NetService& svc, std::shared_ptr<MgrState> mgr, int type) {
  return new SockObj(svc, std::move(mgr), type);
}
// These functions give other source files access to a socket, whose class is defined only here.
ISockPort* SocketInterface(SockObj* s) { return s->iface(); }
MgrState* SocketManager(SockObj* s) { return s->mgr(); }
uint16_t SocketLinger(const SockObj* s) { return s->linger(); }
bool SocketHolds(const SockObj* s) { return s->holds(); }
bool SocketClosed(const SockObj* s) { return s->closed(); }
void SocketCallCloser(SockObj* s) { s->CallCloser(); }

}  // namespace net
}  // namespace pelk
