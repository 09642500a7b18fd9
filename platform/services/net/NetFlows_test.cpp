// The network model against the sequences the network test groups drive: the event and
// notification rules of the events and mask groups, the linger and dormancy checks, the closing
// network and the datagram paths, each replayed step by step on the virtual clock.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <functional>

#include "Classes.h"
#include "Host.h"
#include "NetService.h"
#include "Notifications.h"
#include "TestHost.h"

namespace pelk {
namespace {

// Members are public: the shared cycles below drive a fixture they are handed.
class Flow : public ::testing::Test {
 public:
  Flow() : host_(TestOptions()), net_(net::NetOf(host_)) { mgr_ = NewMgr(); }
  ~Flow() override {
    if (sock_) ISOCKPORT_Release(sock_);
    INETMGR_Release(mgr_);
    HostTest::ExpectCleanEnd(host_);
  }
  INetMgr* NewMgr() {
    void* m = nullptr;
    EXPECT_EQ(SUCCESS, host_.classes().Create(KIVCLSID_NETMGR, &m));
    return static_cast<INetMgr*>(m);
  }
  int State() { return INETMGR_NetStatus(mgr_, nullptr); }
  void Advance(uint64_t ms) { host_.loop().AdvanceBy(ms); }
  // Polls every second, at most 60 s, until done(state); answers the state seen last.
  int PollUntil(const std::function<bool(int)>& done) {
    for (int i = 0; i <= 60; ++i) {
      int s = State();
      if (done(s)) return s;
      Advance(1000);
    }
    ADD_FAILURE() << "the network never reached the state looked for";
    return State();
  }
  // Opens a stream socket and connects it to the discard service; waits for the completion.
  void Connect(INetMgr* m = nullptr) {
    sock_ = INETMGR_OpenSocket(m ? m : mgr_, NET_SOCK_STREAM);
    ASSERT_NE(nullptr, sock_);
    struct Done {
      int err = -99;
      static void Fn(void* p, int e) { static_cast<Done*>(p)->err = e; }
    } done;
    ASSERT_EQ(SUCCESS, ISOCKPORT_Connect(sock_, htonl(net::kDiscardAddr), htons(net::kDiscardPort),
                                         Done::Fn, &done));
    for (int i = 0; i < 100 && done.err == -99; ++i) Advance(100);
    ASSERT_EQ(SUCCESS, done.err);
  }
  // Writes the 6-byte word; a would-block waits for Writeable and writes again.
  void Write() {
    int32_t n = ISOCKPORT_Write(sock_, "abcdef", 6);
    if (n == NET_WOULDBLOCK) {
      Advance(5000);
      n = ISOCKPORT_Write(sock_, "abcdef", 6);
    }
    ASSERT_EQ(6, n);
  }
  void SetLingerZero() {
    KivSockLinger l{1, {0, 0, 0}, 0};
    uint32_t len = sizeof l;
    KivSockOpt o{NET_SOL_SOCKET, NET_SO_LINGER, &l, &len};
    ASSERT_EQ(SUCCESS, ISOCKPORT_IOCtl(sock_, ISOCKPORT_IOCTL_SETOPT, &o));
  }
  void ReleaseSocket() {
    ISOCKPORT_Release(sock_);
    sock_ = nullptr;
  }
  void Dormancy(uint8_t secs) { ASSERT_EQ(SUCCESS, INETMGR_SetDormancyTimeout(mgr_, &secs)); }

  CheckedHost host_;
  net::NetService& net_;
  INetMgr* mgr_ = nullptr;
  ISockPort* sock_ = nullptr;
};

// The events group's recorder: bits per event, the socket events checked against the socket
// the case holds at that moment.
struct EventBits {
  ISockPort** sock;
  uint32_t received = 0;
  bool wrongSocket = false;
  static void Fn(void* p, int code, uintptr_t value) {
    auto* me = static_cast<EventBits*>(p);
    if (code == NETEVT_STATE) {
      me->received |= 1u << (value - 1);
    } else if (code == 2 || code == 3) {
      me->wrongSocket = me->wrongSocket || value != reinterpret_cast<uintptr_t>(*me->sock);
      me->received |= code == 2 ? 0x80 : 0x100;
    } else {
      me->received |= 0x200u << (code - 4);
    }
  }
};

// The full cycle of the events group, with the dormancy time before it in force: up, linger
// check 20 s after the first write, second write, release with linger 15, down or dormant.
void EventsCycle(Flow& f, uint8_t dormancy, int* lingerCheck, int* finalState) {
  f.Dormancy(dormancy);
  int s0 = f.State();
  ASSERT_TRUE(s0 == NET_STATE_CLOSED || s0 == NET_STATE_DORMANT);
  uint32_t excused = s0 == NET_STATE_DORMANT ? 0x1001 : 0;
  INETMGR_SetLinger(f.mgr_, 15);
  f.Advance(2000);
  EventBits bits{&f.sock_};
  INETMGR_OnEvent(f.mgr_, EventBits::Fn, &bits, TRUE);
  f.Connect();
  f.Write();
  f.Advance(20000);
  *lingerCheck = f.State();
  if (*lingerCheck == NET_STATE_OPEN) {
    excused |= 0x70;
  } else if (*lingerCheck == NET_STATE_DORMANT) {
    if (!(bits.received & 0x10)) excused |= 0x10;
  } else {
    FAIL() << "linger check read " << *lingerCheck;
  }
  f.Write();
  f.SetLingerZero();
  f.ReleaseSocket();
  *finalState = f.PollUntil([&](int s) {
    return (s == NET_STATE_CLOSED && (bits.received & 0x8)) ||
           (s == NET_STATE_DORMANT && (bits.received & 0x20));
  });
  INETMGR_OnEvent(f.mgr_, EventBits::Fn, &bits, FALSE);
  if (*finalState == NET_STATE_DORMANT) excused |= 0xC;
  EXPECT_FALSE(bits.wrongSocket);
  EXPECT_EQ(0u, bits.received & excused) << "fake events";
  for (uint32_t b : {0x1u, 0x4u, 0x10u, 0x40u}) {
    if (!(bits.received & b)) excused |= b;
  }
  EXPECT_EQ(0x1FFFu, bits.received | excused)
      << std::hex << "received " << bits.received << " excused " << excused;
}

TEST_F(Flow, EventsCycleFromDownWithTheNetworkUpAtTheLingerCheck) {
  int check = 0, last = 0;
  EventsCycle(*this, 30, &check, &last);
  EXPECT_EQ(NET_STATE_OPEN, check);
  EXPECT_EQ(NET_STATE_CLOSED, last);
}

TEST_F(Flow, EventsCycleWithTheNetworkDormantAtTheLingerCheck) {
  int check = 0, last = 0;
  EventsCycle(*this, 10, &check, &last);
  EXPECT_EQ(NET_STATE_DORMANT, check);
}

TEST_F(Flow, MaskCycleNotifiesOrExcusesEachOfTheFourBits) {
  for (uint8_t dormancy : {30, 10}) {
    Dormancy(dormancy);
    PollUntil([](int s) { return s == NET_STATE_CLOSED || s == NET_STATE_DORMANT; });
    size_t from = host_.notifications().log().size();
    uint32_t excused = 0;
    INETMGR_SetLinger(mgr_, 15);
    Connect();
    Write();
    Advance(20000);
    int check = State();
    ASSERT_TRUE(check == NET_STATE_OPEN || check == NET_STATE_DORMANT) << check;
    if (check == NET_STATE_OPEN) excused |= 0x8;
    Write();
    SetLingerZero();
    ReleaseSocket();
    Advance(20000);
    int last = PollUntil([](int s) { return s == NET_STATE_CLOSED || s == NET_STATE_DORMANT; });
    if (last == NET_STATE_DORMANT) excused |= 0x2;
    uint32_t received = 0;
    const auto& log = host_.notifications().log();
    for (size_t i = from; i < log.size(); ++i) {
      if (log[i].notifier == KIVCLSID_NETMGR) received |= log[i].mask;
    }
    EXPECT_EQ(0u, received & excused) << "dormancy " << int(dormancy);
    EXPECT_EQ(0xFu, received | excused) << "dormancy " << int(dormancy);
  }
}

TEST_F(Flow, LingerChecksAroundTheLingerTime) {
  Dormancy(0);
  for (uint16_t secs : {60, 30, 15}) {
    PollUntil([](int s) { return s == NET_STATE_CLOSED || s == NET_STATE_DORMANT; });
    INETMGR_SetLinger(mgr_, secs);
    Connect();
    Write();
    SetLingerZero();
    ReleaseSocket();
    Advance(secs * 1000u - 5000);
    int early = State();
    EXPECT_TRUE(early == 2 || early == 5 || early == 6) << secs << ": " << early;
    Advance(10000);
    int late = State();
    EXPECT_TRUE(late == 3 || late == 4) << secs << ": " << late;
  }
}

TEST_F(Flow, LingerZeroAndLingerChangedWhileDormant) {
  // Linger 0: released 2 s after the connect, down or closing 5 s later.
  Connect();
  SetLingerZero();
  INETMGR_SetLinger(mgr_, 0);
  Advance(2000);
  ReleaseSocket();
  Advance(5000);
  EXPECT_TRUE(State() == 3 || State() == 4);
  // Dormant with a socket: dormancy 10, linger 60; 15 s after the connect dormant; linger 2
  // and the release bring it down within 7 s.
  Dormancy(10);
  INETMGR_SetLinger(mgr_, 60);
  Connect();
  Advance(15000);
  EXPECT_EQ(NET_STATE_DORMANT, State());
  INETMGR_SetLinger(mgr_, 2);
  SetLingerZero();
  ReleaseSocket();
  Advance(7000);
  EXPECT_TRUE(State() == 3 || State() == 4);
}

TEST_F(Flow, DormancyChecksWithAStreamAndADatagramSocket) {
  for (uint8_t secs : {60, 30, 15}) {
    PollUntil([](int s) { return s == NET_STATE_CLOSED || s == NET_STATE_DORMANT; });
    Dormancy(secs);
    Connect();
    Write();
    Advance(secs * 1000u - 5000);
    int early = State();
    EXPECT_TRUE(early == 2 || early == 5 || early == 6) << int(secs) << ": " << early;
    Advance(10000);
    EXPECT_EQ(NET_STATE_DORMANT, State()) << int(secs);
    ReleaseSocket();
  }
  PollUntil([](int s) { return s == NET_STATE_CLOSED || s == NET_STATE_DORMANT; });
  Dormancy(15);
  sock_ = INETMGR_OpenSocket(mgr_, NET_SOCK_DGRAM);
  int32_t n = ISOCKPORT_SendTo(sock_, "hello", 5, 0, htonl(net::kDiscardAddr), htons(9));
  if (n == NET_WOULDBLOCK) {
    Advance(5000);
    n = ISOCKPORT_SendTo(sock_, "hello", 5, 0, htonl(net::kDiscardAddr), htons(9));
  }
  ASSERT_EQ(5, n);
  KivSockName name{};
  ASSERT_EQ(SUCCESS, ISOCKPORT_IOCtl(sock_, ISOCKPORT_IOCTL_GETSOCKNAME, &name));
  EXPECT_NE(0, name.port);
  Advance(10000);
  EXPECT_EQ(NET_STATE_OPEN, State());
  Advance(10000);
  EXPECT_EQ(NET_STATE_DORMANT, State());
}

TEST_F(Flow, DatagramClosedByRequestLetsTheNetworkLinger) {
  Dormancy(0);
  INETMGR_SetLinger(mgr_, 15);
  sock_ = INETMGR_OpenSocket(mgr_, NET_SOCK_DGRAM);
  ASSERT_EQ(NET_WOULDBLOCK, ISOCKPORT_SendTo(sock_, "hello", 5, 0, htonl(1), htons(9)));
  Advance(5000);
  ASSERT_EQ(5, ISOCKPORT_SendTo(sock_, "hello", 5, 0, htonl(1), htons(9)));
  ASSERT_EQ(SUCCESS, ISOCKPORT_IOCtl(sock_, ISOCKPORT_IOCTL_CLOSE, 0));
  KivSockName name{};
  EXPECT_EQ(NET_EBADF, ISOCKPORT_IOCtl(sock_, ISOCKPORT_IOCTL_GETSOCKNAME, &name));
  Advance(20000);
  int late = State();
  EXPECT_TRUE(late >= 3 && late <= 6) << late;
}

TEST_F(Flow, ASocketOpensAndBindsWhileTheNetworkCloses) {
  INetMgr* second = NewMgr();
  sock_ = INETMGR_OpenSocket(second, NET_SOCK_STREAM);
  INETMGR_SetLinger(second, 5);
  ASSERT_EQ(SUCCESS, ISOCKPORT_Bind(sock_, 0, 0));
  PollUntil([](int s) { return s == NET_STATE_OPEN; });
  ReleaseSocket();
  INETMGR_Release(second);
  Advance(5000);
  EXPECT_EQ(NET_STATE_CLOSING, State());
  second = NewMgr();
  sock_ = INETMGR_OpenSocket(second, NET_SOCK_STREAM);
  ASSERT_NE(nullptr, sock_);
  EXPECT_EQ(SUCCESS, ISOCKPORT_Bind(sock_, 0, 0));
  PollUntil([](int s) { return s == NET_STATE_OPEN; });  // reopened after closing
  ReleaseSocket();
  INETMGR_Release(second);
}

TEST_F(Flow, DownReasonAndOwnAddress) {
  sock_ = INETMGR_OpenSocket(mgr_, NET_SOCK_DGRAM);
  ASSERT_EQ(SUCCESS, ISOCKPORT_Bind(sock_, 0, 0));
  uint16_t saved = INETMGR_SetLinger(mgr_, 0);
  SetLingerZero();
  ReleaseSocket();
  PollUntil([](int s) { return s == NET_STATE_CLOSED; });
  INETMGR_SetLinger(mgr_, saved);
  int32_t reason = -1, size = 4;
  EXPECT_EQ(SUCCESS, INETMGR_GetOpt(mgr_, INET_OPT_NET_DOWN_REASON, &reason, &size));
  // A datagram to the discard service brings the network up; the address lies in the range
  // the module's test data gives.
  sock_ = INETMGR_OpenSocket(mgr_, NET_SOCK_DGRAM);
  EXPECT_EQ(NET_WOULDBLOCK,
            ISOCKPORT_SendTo(sock_, "abcdef", 6, 0, htonl(net::kDiscardAddr), htons(9)));
  Advance(2000);
  EXPECT_EQ(6, ISOCKPORT_SendTo(sock_, "abcdef", 6, 0, htonl(net::kDiscardAddr), htons(9)));
  uint32_t own = ntohl(INETMGR_GetMyIPAddr(mgr_));
  EXPECT_GE(own, 0x0A140001u);
  EXPECT_LE(own, 0x0A14FFFEu);
}

}  // namespace
}  // namespace pelk
