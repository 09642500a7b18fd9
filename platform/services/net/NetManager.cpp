// The network fake's manager (INetMgr): lookups, status, sockets, event registrations, linger
// and the network options.
#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#endif

#include <cstring>
#include <optional>

#include "Bridge.h"
#include "NetInternal.h"

namespace pelk {
namespace net {

// Each network call on a manager follows one pattern: a scripted answer from the service's fault
// rules comes first, otherwise the service model or this manager's own state decides, and the
// outcome is then recorded in the call log. Linger, last error and selected network belong to one
// manager, and its sockets get the same MgrState through a shared_ptr; addresses, options and
// profiles belong to NetService and are seen by all managers. Callers reach the methods through
// the static table at the end. The object deletes itself on its last release.
class NetMgrObj : public kit::RefCounted<INetMgr, NetMgrObj, KIVCLSID_NETMGR> {
 public:
  NetMgrObj(NetService& svc, std::shared_ptr<bool> alive)
      : RefCounted(&kVtbl),
        svc_(svc),
        svcAlive_(std::move(alive)),
        state_(std::make_shared<MgrState>()) {
    // The default is copied, so a later change of the service's default does not reach this
    // manager.
    state_->linger = svc.defaultLinger;
    state_->number = svc.NextManagerNumber();
  }

  // Every release is recorded with the manager's number and linger; the last one answers or
  // drops its lookups as scripted and leaves the model. Once the service is gone (the run
  // ended), releases only count.
  void Released(uint32_t left) {
    // svc_ is a plain reference and would dangle after the service ends, so the weak token is
    // tested before it is touched.
    if (svcAlive_.expired()) return;
    svc_.Record(NetOp::kINETMGR_Release, Fmt("mgr=%d linger=%u", state_->number, state_->linger),
                left);
  }
  void LastRelease() {
    if (!svcAlive_.expired()) {
      // The scripted faults of a last release: its lookups answered inside it, or dropped.
      auto f = svc_.faults.Next(NetOp::kINETMGR_Release, "",
                                kit::FaultKind::kInCall | kit::FaultKind::kDrop);
      // Answering comes before ManagerGone, because pending lookups are found by this state
      // pointer and lose it once the manager goes.
      if (f && f->kind == kit::FaultKind::kInCall) svc_.AnswerLookupsOf(state_.get());
      svc_.ManagerGone(state_.get(), f && f->kind == kit::FaultKind::kDrop);
    }
    // Only this object's share of state_ ends here; a socket still holding a share keeps the
    // linger and last error readable.
    delete this;
  }
  void GetHostByName(KivLookupResult* res, const char* name, KivCallback* cb) {
    // Recorded before the lookup starts, so the request precedes in the log whatever the lookup
    // itself records. The 0 is a placeholder, since the call returns nothing.
    svc_.Record(
        NetOp::kGetHostByName,
        Fmt("%s res=%s cb=%s", name ? name : "(null)", res ? "yes" : "no", cb ? "yes" : "no"), 0);
    svc_.Lookup(state_.get(), res, name, cb);
  }
  int GetLastError() {
    int r = state_->lastError;
    // A scripted value replaces only this answer; the stored error stays, and reading does not
    // clear it.
    if (auto s = svc_.Scripted(NetOp::kINETMGR_GetLastError)) r = static_cast<int>(*s);
    svc_.Record(NetOp::kINETMGR_GetLastError, "", r);
    return r;
  }
  uint32_t GetMyIPAddr() {
    // The service keeps the address in host order and callers expect network order. Without a
    // writable network the answer is 0.
    uint32_t r = svc_.Writable() ? htonl(svc_.deviceAddr) : 0;
    if (auto s = svc_.Scripted(NetOp::kGetMyIPAddr)) r = static_cast<uint32_t>(*s);
    svc_.Record(NetOp::kGetMyIPAddr, "", r);
    return r;
  }
  int NetStatus(KivNetStats* st) {
    // Precedence from weakest to strongest: the model's state, a forced state, a scripted answer.
    int r = svc_.forcedState ? *svc_.forcedState : svc_.State();
    if (auto s = svc_.Scripted(NetOp::kNetStatus)) r = static_cast<int>(*s);
    if (st) *st = KivNetStats{};
    svc_.Record(NetOp::kNetStatus, "", r);
    return r;
  }
  ISockPort* OpenSocket(int type) {
    ISockPort* r = nullptr;
    auto s = svc_.Scripted(NetOp::kOpenSocket);
    // A scripted non-zero value becomes the last error and the caller gets null. A scripted 0
    // opens a socket even for a type that would otherwise be refused.
    if (s && *s != 0) {
      state_->lastError = static_cast<int>(*s);
    } else if (s || type == NET_SOCK_STREAM || type == NET_SOCK_DGRAM) {
      auto* sock = NewSocket(svc_, state_, type == NET_SOCK_DGRAM ? NET_SOCK_DGRAM : 0);
      svc_.SocketOpened(sock);
      r = SocketInterface(sock);
    } else {
      state_->lastError = NET_ESOCKNOSUPPORT;
    }
    // A successful open logs 0 but leaves an older lastError in place.
    svc_.Record(NetOp::kOpenSocket, Fmt("%d", type), r ? 0 : state_->lastError);
    return r;
  }
  int OnEvent(PFNNETMGREVENT fn, void* user, boolean on) {
    int r;
    // A scripted answer registers or removes nothing: the caller was told it failed.
    if (auto s = svc_.Scripted(NetOp::kOnEvent)) {
      r = static_cast<int>(*s);
    } else {
      r = svc_.Register(state_.get(), fn, user, on != 0);
    }
    svc_.Record(NetOp::kOnEvent, on ? "register" : "deregister", r);
    return r;
  }
  uint16_t SetLinger(uint16_t secs) {
    // Read before the change, because callers use the returned time to restore the old linger
    // later.
    uint16_t prev = state_->linger;
    if (auto s = svc_.Scripted(NetOp::kSetLinger)) {
      prev = static_cast<uint16_t>(*s);
    } else if (!svc_.NoEffect(NetOp::kSetLinger)) {  // no_effect: answers, keeps the old time
      state_->linger = secs;
    }
    svc_.Record(NetOp::kSetLinger, Fmt("%u", secs), prev);
    return prev;
  }
  int GetOpt(int32_t opt, void* buf, int32_t* size) {
    int r;
    // Kept before the call overwrites *size, so the log shows both, as in size=2->4; -1 stands for
    // a null size pointer.
    int32_t in = size ? *size : -1;
    if (auto s = svc_.Scripted(NetOp::kGetOpt, std::to_string(opt))) {
      r = static_cast<int>(*s);
    } else {
      r = DoGetOpt(opt, buf, size);
    }
    svc_.Record(NetOp::kGetOpt,
                Fmt("%d buf=%s size=%d->%d", opt, buf ? "yes" : "no", in, size ? *size : -1), r);
    return r;
  }
  int SetOpt(int32_t opt, void* buf, int32_t size) {
    int r;
    const std::string sub = std::to_string(opt);
    if (auto s = svc_.Scripted(NetOp::kSetOpt, sub)) {
      // The first call is a dry run that stores nothing. NoEffect is asked only when the set would
      // be taken, so a bad set still gets its ordinary error from the last branch.
      r = static_cast<int>(*s);
    } else if (DoSetOpt(opt, buf, size, false) == SUCCESS && svc_.NoEffect(NetOp::kSetOpt, sub)) {
      r = SUCCESS;  // no_effect: a set that would be taken answers 0 and stores nothing
    } else {
      r = DoSetOpt(opt, buf, size, true);
    }
    std::string args = Fmt("%d size=%d", opt, size);
    if (opt == INET_OPT_SELECT_NETWORK && buf && size == 4) {
      int32_t n;
      std::memcpy(&n, buf, 4);
      args += Fmt(" network=0x%X", static_cast<unsigned>(n));  // which network was asked for
    }
    svc_.Record(NetOp::kSetOpt, args, r);
    return r;
  }

 private:
  // The option's current bytes, or nullopt when there is no such option to read.
  std::optional<std::vector<uint8_t>> Value(int32_t opt) {
    // The low 16 bits name the option and the high 16 bits a profile counted from 1: (2 << 16) |
    // INET_OPT_UMTS_INFO reads umtsProfiles[1].
    if ((opt & 0xFFFF) == INET_OPT_UMTS_INFO && (opt >> 16) > 0) {
      size_t n = static_cast<size_t>(opt >> 16);
      if (n > svc_.umtsProfiles.size()) return std::nullopt;
      std::vector<uint8_t> v = svc_.umtsProfiles[n - 1];
      // Pads with zeros or trims, so a profile reads back at the fixed size whatever length was
      // stored.
      v.resize(NET_UMTS_PROFILE_SIZE);
      return v;
    }
    switch (opt) {
      case INET_OPT_UMTS_COUNT: {
        uint16_t c = static_cast<uint16_t>(svc_.umtsProfiles.size());
        // Low byte first on every host: a count of 300 gives 2C 01.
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
    if (opt == INET_OPT_SELECT_NETWORK) return EUNSUPPORTED;
    auto v = Value(opt);
    // A profile number beyond the list is a bad parameter; an option without a value is
    // unsupported.
    if (!v)
      return ((opt & 0xFFFF) == INET_OPT_UMTS_INFO && (opt >> 16) > 0) ? EBADPARM : EUNSUPPORTED;
    int32_t need = static_cast<int32_t>(v->size());
    if (!buf) {
      *size = need;
      return SUCCESS;
    }
    // The needed size is reported and nothing is copied: a 4-byte option with *size 2 sets it to 4
    // and fails.
    if (*size < need) {
      *size = need;
      return EBADPARM;
    }
    std::memcpy(buf, v->data(), v->size());
    *size = need;
    return SUCCESS;
  }

  // Checks a set and, with apply, makes it; answers what the set answers either way.
  int DoSetOpt(int32_t opt, void* buf, int32_t size, bool apply) {
    // A null buffer with size 0 gets past this, so each case that reads b must reject that size
    // first.
    if (!buf && size > 0) return EBADPARM;
    auto* b = static_cast<uint8_t*>(buf);
    switch (opt) {
      case INET_OPT_DEF_RLP:
      case INET_OPT_CUR_RLP:
        if (size != 8) return EBADPARM;
        if (apply) svc_.options[opt].assign(b, b + 8);
        return SUCCESS;
      case INET_OPT_NEG_RLP:
      case INET_OPT_DEFAULT_NETWORK:
      case INET_OPT_UMTS_COUNT:
      case INET_OPT_HW_ADDR:
      case INET_OPT_NET_DOWN_REASON:
        return NET_EOPTREADONLY;
      case INET_OPT_DNS_SERVERS:
        // One to four 4-byte entries: 8 is taken, 6 and 20 are refused.
        if (size <= 0 || size > 16 || size % 4) return EBADPARM;
        if (apply) svc_.options[opt].assign(b, b + size);
        return SUCCESS;
      case INET_OPT_PPP_AUTH: {
        if (size <= 0 || size > 64) return EBADPARM;
        std::vector<uint8_t> v(b, b + size);
        // A 10-byte value is stored with 54 zeros after it and reads back as 64 bytes.
        v.resize(64);
        if (apply) svc_.options[opt] = v;
        return SUCCESS;
      }
      case INET_OPT_UDP_URGENT:
        if (size != 4) return EBADPARM;
        if (apply) svc_.options[opt].assign(b, b + 4);
        return SUCCESS;
      case INET_OPT_DDTM_PREF:
        // The size test must stay first, as it keeps b[0] from being read when there is no byte.
        if (size != 1 || b[0] > 1) return EBADPARM;
        if (apply) svc_.options[opt].assign(b, b + 1);
        return SUCCESS;
      case INET_OPT_SELECT_NETWORK: {
        if (size != 4) return EBADPARM;
        int32_t n;
        std::memcpy(&n, b, 4);
        if (!Selectable(n)) return EBADPARM;
        // Stored in the manager's state, so other managers keep their own selection.
        if (apply) state_->network = n;
        return SUCCESS;
      }
      case INET_OPT_DORMANCY_TIMEOUT:
        if (size != 1) return EBADPARM;
        // The dry run must leave before this point, since Traffic acts on the model as well as the
        // value being stored.
        if (!apply) return SUCCESS;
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
        // 0x00020008 names profile 2, accepted when umtsProfiles[1] exists and its first byte is
        // not 0. The tests run in this order so that profile 0 or one past the end never indexes
        // the vector.
        return (u & 0xFFFF) == 8 && profile >= 1 && profile <= svc_.umtsProfiles.size() &&
               !svc_.umtsProfiles[profile - 1].empty() && svc_.umtsProfiles[profile - 1][0] != 0;
      }
    }
  }

  static const INetMgrVtbl kVtbl;
  NetService& svc_;
  std::weak_ptr<bool> svcAlive_;
  std::shared_ptr<MgrState> state_;
};

// Entries are positional and must follow the member order of INetMgrVtbl, or a call lands in the
// wrong method.
const INetMgrVtbl NetMgrObj::kVtbl = {
    kit::Bridge<INetMgr, NetMgrObj>::Slot<&NetMgrObj::AddRef>,
    kit::Bridge<INetMgr, NetMgrObj>::Slot<&NetMgrObj::Release>,
    kit::Bridge<INetMgr, NetMgrObj>::Slot<&NetMgrObj::QueryInterface>,
    kit::Bridge<INetMgr, NetMgrObj>::Slot<&NetMgrObj::GetHostByName>,
    kit::Bridge<INetMgr, NetMgrObj>::Slot<&NetMgrObj::GetLastError>,
    kit::Bridge<INetMgr, NetMgrObj>::Slot<&NetMgrObj::GetMyIPAddr>,
    kit::Bridge<INetMgr, NetMgrObj>::Slot<&NetMgrObj::NetStatus>,
    kit::Bridge<INetMgr, NetMgrObj>::Slot<&NetMgrObj::OpenSocket>,
    kit::Bridge<INetMgr, NetMgrObj>::Slot<&NetMgrObj::OnEvent>,
    kit::Bridge<INetMgr, NetMgrObj>::Slot<&NetMgrObj::SetLinger>,
    kit::Bridge<INetMgr, NetMgrObj>::Slot<&NetMgrObj::GetOpt>,
    kit::Bridge<INetMgr, NetMgrObj>::Slot<&NetMgrObj::SetOpt>,
};

INetMgr* NewManager(NetService& svc, std::shared_ptr<bool> alive) {
  // The token is kept only weakly, so a manager still held by a caller cannot make an ended
  // service look alive.
  return (new NetMgrObj(svc, std::move(alive)))->iface();
}

}  // namespace net
}  // namespace pelk
