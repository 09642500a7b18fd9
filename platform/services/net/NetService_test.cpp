// Tests of the network fake against a host: lookups, the network model, sockets, options and
// the script.
#include "NetService.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Classes.h"
#include "Host.h"
#include "Notifications.h"
#include "Scenario.h"
#include "TestHost.h"

namespace pelk {
namespace {

using net::NetOf;
using net::NetService;

// Collects events in delivery order. Its address is the user pointer given to INETMGR_OnEvent, so
// the registration has to end, by a matching call with FALSE or by releasing the manager, before
// the recorder goes out of scope.
struct Recorder {
  std::vector<std::pair<int, uintptr_t>> events;
  static void Fn(void* user, int code, uintptr_t value) {
    static_cast<Recorder*>(user)->events.push_back({code, value});
  }
  // Flattens the events to one int each so a whole sequence compares in a single assertion. A
  // state event becomes 100 plus its state, so NETEVT_STATE with value 2 reads as 102; other
  // events keep their code and lose their value, which may be a pointer that differs from run to
  // run.
  std::vector<int> Codes() const {
    std::vector<int> c;
    for (auto& e : events)
      c.push_back(e.first == NETEVT_STATE ? 100 + static_cast<int>(e.second) : e.first);
    return c;
  }
};

// Counts callback runs, so a test can tell none, one and a wrongly repeated one apart. err starts
// at -99, so comparing it with SUCCESS or a NET_ code also fails when the connect callback never
// ran.
struct Flag {
  int count = 0;
  int err = -99;
  static void Notify(void* p) { ++static_cast<Flag*>(p)->count; }
  static void Connect(void* p, int e) {
    auto* f = static_cast<Flag*>(p);
    ++f->count;
    f->err = e;
  }
};

// Gives each test a fresh host and its network fake. host_ must stay declared before svc_, because
// members are initialised in declaration order and svc_ is looked up from host_.
class NetTest : public ::testing::Test {
 protected:
  NetTest() : host_(TestOptions()), svc_(NetOf(host_)) {}
  ~NetTest() override {
    // The manager goes first, so that ExpectCleanEnd judges a host on which the fixture holds
    // nothing any more. A test that releases mgr_ itself must set it to null, or it would be
    // released twice here.
    if (mgr_) INETMGR_Release(mgr_);
    HostTest::ExpectCleanEnd(host_);
  }
  // Creates the shared manager on first use and hands out the same one afterwards. Tests that
  // count managers or registrations depend on this: until Mgr() is called the fixture adds none.
  // EXPECT_EQ is used since ASSERT_EQ cannot return from a non-void function.
  INetMgr* Mgr() {
    if (!mgr_) {
      EXPECT_EQ(SUCCESS, host_.classes().Create(KIVCLSID_NETMGR, (void**)&mgr_));
    }
    return mgr_;
  }
  Loop& loop() { return host_.loop(); }

  CheckedHost host_;
  NetService& svc_;
  INetMgr* mgr_ = nullptr;
};

// ---- lookups

TEST_F(NetTest, LookupsAnswerPerHostAfterTheirDelay) {
  struct Row {
    const char* name;
    int32_t result;
    uint32_t first;
  } rows[] = {{net::kKnownHost, 1, htonl(net::kKnownAddr)},
              {"nobody.pelk.test", NET_EHOSTNOTFOUND, 0},
              {nullptr, NET_EHOSTNOTFOUND, 0}};
  for (const Row& row : rows) {
    KivLookupResult res;
    // A non-zero start value makes the clearing visible: the 0 checked right after the call can
    // come only from the call itself.
    res.nResult = 77;
    Flag f;
    KivCallback cb{};
    CALLBACK_Init(&cb, Flag::Notify, &f);
    INETMGR_GetHostByName(Mgr(), &res, row.name, &cb);
    EXPECT_EQ(0, res.nResult) << "cleared at once";
    EXPECT_TRUE(CALLBACK_IsQueued(&cb));
    // Stops one millisecond short of the delay and then takes the last one, which pins the answer
    // to exactly lookupMs rather than to some moment before it.
    loop().AdvanceBy(svc_.timing.lookupMs - 1);
    EXPECT_EQ(0, f.count);
    loop().AdvanceBy(1);
    EXPECT_EQ(1, f.count) << (row.name ? row.name : "(null)");
    EXPECT_EQ(row.result, res.nResult);
    EXPECT_EQ(row.first, res.addrs[0]);
    EXPECT_FALSE(CALLBACK_IsQueued(&cb));
  }
}

TEST_F(NetTest, LookupScriptingDelayNeverAndErrors) {
  // This host has two addresses, the second being 0, and a delay of 5000 ms. The answer is
  // therefore due on the step from 4999 to 5000 and reports nResult 2, counting the zero address
  // as well.
  svc_.SetHost("slow.pelk.test", net::DnsEntry{{htonl(0x01020304), 0}, 0, 5000});
  svc_.SetHost("dead.pelk.test", net::DnsEntry{{htonl(1)}, 0, -1, true});
  KivLookupResult a{}, b{};
  Flag fa, fb;
  KivCallback ca{}, cbb{};
  CALLBACK_Init(&ca, Flag::Notify, &fa);
  CALLBACK_Init(&cbb, Flag::Notify, &fb);
  INETMGR_GetHostByName(Mgr(), &a, "slow.pelk.test", &ca);
  INETMGR_GetHostByName(Mgr(), &b, "dead.pelk.test", &cbb);
  loop().AdvanceBy(4999);
  EXPECT_EQ(0, fa.count);
  loop().AdvanceBy(1);
  EXPECT_EQ(1, fa.count);
  EXPECT_EQ(2, a.nResult);
  EXPECT_EQ(0u, a.addrs[1]) << "a second address 0.0.0.0 is handed out as configured";
  // The second host stays silent however long the clock runs, and its callback record remains
  // queued for that whole time.
  loop().AdvanceBy(600000);
  EXPECT_EQ(0, fb.count);
  EXPECT_TRUE(CALLBACK_IsQueued(&cbb));
  // Without this the lookup would still be pending with pointers to locals of this test.
  // Cancelling removes it from the fake as well, hence the count of 0.
  CALLBACK_Cancel(&cbb);
  EXPECT_EQ(0u, svc_.PendingLookups());
}

TEST_F(NetTest, CancelStopsTheAnswerUnlessScriptedToIgnoreIt) {
  for (bool ignored : {false, true}) {
    // The fault makes the cancel ineffective for the answer, not for what the caller sees: the
    // record reads as not queued in both passes, yet in the second one the callback still runs
    // once.
    if (ignored) svc_.faults.Fail(net::NetOp::kCancelLookup, 1);
    KivLookupResult r{};
    Flag f;
    KivCallback cb{};
    CALLBACK_Init(&cb, Flag::Notify, &f);
    INETMGR_GetHostByName(Mgr(), &r, net::kKnownHost, &cb);
    CALLBACK_Cancel(&cb);
    EXPECT_FALSE(CALLBACK_IsQueued(&cb));
    loop().AdvanceBy(60000);
    EXPECT_EQ(ignored ? 1 : 0, f.count);
  }
}

TEST_F(NetTest, LookupsOutliveTheirManagerOrAnswerInsideReleaseWhenScripted) {
  for (bool inside : {false, true}) {
    // Set on the second pass, so the first one shows the default, in which the lookup survives the
    // release and answers from the loop.
    if (inside) svc_.faults.InCall(net::NetOp::kINETMGR_Release);
    INetMgr* m = nullptr;
    ASSERT_EQ(SUCCESS, host_.classes().Create(KIVCLSID_NETMGR, (void**)&m));
    KivLookupResult r{};
    Flag f;
    KivCallback cb{};
    CALLBACK_Init(&cb, Flag::Notify, &f);
    INETMGR_GetHostByName(m, nullptr, nullptr, nullptr);  // the no-op priming call
    INETMGR_GetHostByName(m, &r, "nobody.pelk.test", &cb);
    INETMGR_Release(m);
    // No time has passed since the call, so a count of 1 can only come from within
    // INETMGR_Release. The later advance brings the default pass up to 1 and must not add a second
    // answer to the scripted one.
    EXPECT_EQ(inside ? 1 : 0, f.count);
    loop().AdvanceBy(1000);
    EXPECT_EQ(1, f.count) << "answers exactly once";
    EXPECT_EQ(NET_EHOSTNOTFOUND, r.nResult);
  }
}

// The scenario's release and cancel switches are fault rules: one that never acted is named at
// the end like any fault, with the line of its key; once it acted it is not.
TEST_F(NetTest, ReleaseAndCancelSwitchesAreFaultsThatMustFire) {
  HostTest::ApplyScenarioText(
      host_, "[net]\ncancel_ignored = true\nlookups_answer_inside_release = true\n");
  std::vector<std::string> unfired = host_.UnfiredFaults();
  ASSERT_EQ(unfired.size(), 2u);
  EXPECT_NE(unfired[0].find("s.toml:2: [net] fault on 'CancelLookup'"), std::string::npos)
      << unfired[0];
  EXPECT_NE(unfired[1].find("s.toml:3: [net] fault on 'INETMGR_Release'"), std::string::npos)
      << unfired[1];

  // A cancelled lookup still answers; a released manager answers its lookup inside the release.
  INetMgr* m = nullptr;
  ASSERT_EQ(SUCCESS, host_.classes().Create(KIVCLSID_NETMGR, (void**)&m));
  KivLookupResult cancelled{}, pending{};
  Flag fc, fp;
  KivCallback cbc{}, cbp{};
  CALLBACK_Init(&cbc, Flag::Notify, &fc);
  CALLBACK_Init(&cbp, Flag::Notify, &fp);
  INETMGR_GetHostByName(m, &cancelled, net::kKnownHost, &cbc);
  // Uses up the cancel rule. The lookup goes on, and its answer arrives either in the release
  // below or from the loop, so fc is checked after the long advance.
  CALLBACK_Cancel(&cbc);
  INETMGR_GetHostByName(m, &pending, net::kKnownHost, &cbp);
  INETMGR_Release(m);
  EXPECT_EQ(1, fp.count) << "answered inside the release";
  loop().AdvanceBy(60000);
  EXPECT_EQ(1, fc.count) << "the cancel did not cancel";
  // Both rules have acted by now, one through the cancel and one through the release, so the list
  // that held two entries is empty.
  EXPECT_TRUE(host_.UnfiredFaults().empty());
}

TEST_F(NetTest, ALookupWithoutCallbackOnlyClearsTheResult) {
  KivLookupResult r{};
  // Preset to a value the call has to overwrite. With no callback there is nobody to tell, so no
  // lookup is started and the pending count stays 0.
  r.nResult = 3;
  INETMGR_GetHostByName(Mgr(), &r, net::kShortTtlHost, nullptr);
  EXPECT_EQ(0, r.nResult);
  EXPECT_EQ(0u, svc_.PendingLookups());
}

TEST_F(NetTest, ReleasedManagerCanBeScriptedToDropItsLookups) {
  svc_.faults.Drop(net::NetOp::kINETMGR_Release);
  INetMgr* m = nullptr;
  ASSERT_EQ(SUCCESS, host_.classes().Create(KIVCLSID_NETMGR, (void**)&m));
  KivLookupResult r{}, mine{};
  Flag f, g;
  KivCallback cb{}, cbMine{};
  CALLBACK_Init(&cb, Flag::Notify, &f);
  CALLBACK_Init(&cbMine, Flag::Notify, &g);
  INETMGR_GetHostByName(m, &r, net::kKnownHost, &cb);
  // A second manager asks for the same host, which shows that dropping goes by the manager that
  // asked and not by host name.
  INETMGR_GetHostByName(Mgr(), &mine, net::kKnownHost, &cbMine);
  INETMGR_Release(m);
  EXPECT_FALSE(CALLBACK_IsQueued(&cb)) << "the record is free again";
  loop().AdvanceBy(60000);
  EXPECT_EQ(0, f.count);
  // Still the 0 written when the lookup began: a dropped lookup neither runs its callback nor
  // fills its result.
  EXPECT_EQ(0, r.nResult);
  EXPECT_EQ(1, g.count) << "other managers' lookups still answer";
  // The drop leaves its own entry in the call record, one for the single lookup that m had
  // pending.
  EXPECT_EQ(1u, svc_.CallsOf(net::NetOp::kLookupDropped).size());
}

TEST_F(NetTest, AHostCanBeScriptedToAnswerInsideTheCall) {
  net::DnsEntry e{{htonl(net::kShortTtlAddr)}};
  // Turns the answer synchronous for this host, so code under test can meet a callback that runs
  // before INETMGR_GetHostByName returns.
  e.inCall = true;
  svc_.SetHost(net::kShortTtlHost, e);
  KivLookupResult r{};
  Flag f;
  KivCallback cb{};
  CALLBACK_Init(&cb, Flag::Notify, &f);
  INETMGR_GetHostByName(Mgr(), &r, net::kShortTtlHost, &cb);
  EXPECT_EQ(1, f.count) << "the callback ran before the call returned";
  EXPECT_EQ(1, r.nResult);
  EXPECT_EQ(htonl(net::kShortTtlAddr), r.addrs[0]);
  EXPECT_FALSE(CALLBACK_IsQueued(&cb));
  KivLookupResult again{};
  // For a host that answers later, a null callback means the result is just cleared. Here the
  // answer is ready within the call, so the result is filled in all the same.
  INETMGR_GetHostByName(Mgr(), &again, net::kShortTtlHost, nullptr);
  EXPECT_EQ(1, again.nResult) << "also without a callback record";
  EXPECT_EQ(0u, svc_.PendingLookups());
  loop().AdvanceBy(1000);
  EXPECT_EQ(1, f.count);
}

// ---- the network model

TEST_F(NetTest, ConnectBringsTheNetworkUpAndReleaseLingersItDown) {
  Recorder rec;
  ASSERT_EQ(SUCCESS, INETMGR_OnEvent(Mgr(), Recorder::Fn, &rec, TRUE));
  // The linger is in seconds: 5 here means the network stays open for 4999 ms after the last
  // socket goes and starts closing on the next one.
  INETMGR_SetLinger(Mgr(), 5);
  ISockPort* s = INETMGR_OpenSocket(Mgr(), NET_SOCK_STREAM);
  ASSERT_NE(nullptr, s);
  Flag f;
  EXPECT_EQ(SUCCESS, ISOCKPORT_Connect(s, htonl(net::kDiscardAddr), htons(net::kDiscardPort),
                                       Flag::Connect, &f));
  // Connect reports SUCCESS for having started, not for being connected. It also starts bringing
  // the network up, and the device has no address until that is done.
  EXPECT_EQ(NET_STATE_OPENING, INETMGR_NetStatus(Mgr(), nullptr));
  EXPECT_EQ(0u, INETMGR_GetMyIPAddr(Mgr()));
  loop().AdvanceBy(svc_.timing.bringUpMs);
  EXPECT_EQ(NET_STATE_OPEN, INETMGR_NetStatus(Mgr(), nullptr));
  EXPECT_EQ(htonl(net::kDeviceAddr), INETMGR_GetMyIPAddr(Mgr()));
  EXPECT_EQ(0, f.count);
  // The connect delay starts when the network is open, so the callback is due bringUpMs +
  // connectMs after the call.
  loop().AdvanceBy(svc_.timing.connectMs);
  EXPECT_EQ(1, f.count);
  EXPECT_EQ(SUCCESS, f.err);
  EXPECT_EQ(6, ISOCKPORT_Write(s, "abcdef", 6));
  ISOCKPORT_Release(s);
  EXPECT_EQ(NET_STATE_OPEN, INETMGR_NetStatus(Mgr(), nullptr)) << "lingers";
  loop().AdvanceBy(4999);
  EXPECT_EQ(NET_STATE_OPEN, INETMGR_NetStatus(Mgr(), nullptr));
  loop().AdvanceBy(1);
  EXPECT_EQ(NET_STATE_CLOSING, INETMGR_NetStatus(Mgr(), nullptr));
  loop().AdvanceBy(svc_.timing.closeMs);
  EXPECT_EQ(NET_STATE_CLOSED, INETMGR_NetStatus(Mgr(), nullptr));

  // 101 to 104 are the opening, open, closing and closed states. The order is part of the
  // contract: the address and traffic events come before the open state, and the linger event
  // comes before closing starts.
  std::vector<int> want = {NETEVT_SOCK_OPENED,
                           101,
                           NETEVT_ADDRESS,
                           NETEVT_TRAFFIC,
                           102,
                           NETEVT_SOCK_CONNECTED,
                           NETEVT_SOCK_CLOSED,
                           NETEVT_LINGER,
                           103,
                           104};
  EXPECT_EQ(want, rec.Codes());
  EXPECT_EQ(reinterpret_cast<uintptr_t>(s), rec.events[0].second);
  std::vector<uint32_t> masks;
  // The notification log belongs to the host, so it is filtered down to entries sent by the
  // network manager class.
  for (const auto& n : host_.notifications().log()) {
    if (n.notifier == KIVCLSID_NETMGR) masks.push_back(n.mask);
  }
  // Notifications are coarser than events: three of them cover a run that gave the callback ten.
  EXPECT_EQ((std::vector<uint32_t>{NMASK_NET_UP, NMASK_NET_LINGER, NMASK_NET_DOWN}), masks);
  // mgr_ lives until the fixture is destroyed but rec ends with this function, so the registration
  // has to be taken back here.
  EXPECT_EQ(SUCCESS, INETMGR_OnEvent(Mgr(), Recorder::Fn, &rec, FALSE));
}

// The script's timing faults: a lookup's answer later, never or inside the call; a connect's
// completion later or never. Each fires once and counts.
TEST_F(NetTest, ScriptedAnswerAndCompletionTimings) {
  const int64_t base = svc_.timing.lookupMs;
  struct Row {
    const char* what;
    std::function<void(NetService&)> script;
    int64_t answeredAt;  // ms after the call, -1 never, 0 inside the call
  } rows[] = {
      {"delay", [](NetService& n) { n.faults.Delay(net::NetOp::kLookupAnswer, 700); }, base + 700},
      {"drop", [](NetService& n) { n.faults.Drop(net::NetOp::kLookupAnswer); }, -1},
      {"in call", [](NetService& n) { n.faults.InCall(net::NetOp::kLookupAnswer); }, 0},
      {"another host's rule",
       [](NetService& n) { n.faults.Drop(net::NetOp::kLookupAnswer, 2).sub = "other.pelk.test"; },
       base},
  };
  for (const Row& row : rows) {
    // Removes what the previous row left behind. A rule aimed at another host never fires here,
    // and would otherwise still be in place for later steps.
    svc_.faults.Clear();
    row.script(svc_);
    KivLookupResult res{};
    Flag f;
    KivCallback cb{};
    CALLBACK_Init(&cb, Flag::Notify, &f);
    INETMGR_GetHostByName(Mgr(), &res, net::kKnownHost, &cb);
    // Must be handled before the clock arithmetic: answeredAt - 1 would be -1, which turns into an
    // enormous value when cast to uint64_t.
    if (row.answeredAt == 0) {
      EXPECT_EQ(1, f.count) << row.what;
      EXPECT_EQ(1, res.nResult) << row.what;
      continue;
    }
    // For the delay row this runs to lookupMs + 699, one short of the answer. For a row that never
    // answers it runs 100000 ms, and the extra millisecond below changes nothing.
    loop().AdvanceBy(row.answeredAt < 0 ? 100000 : static_cast<uint64_t>(row.answeredAt - 1));
    EXPECT_EQ(0, f.count) << row.what;
    loop().AdvanceBy(1);
    EXPECT_EQ(row.answeredAt < 0 ? 0 : 1, f.count) << row.what;
    // An unanswered lookup still refers to cb, f and res, which end with this loop pass.
    if (row.answeredAt < 0) CALLBACK_Cancel(&cb);
  }
  svc_.faults.Clear();
  svc_.faults.Delay(net::NetOp::kConnectCallback, 250);
  // The 2 picks the second connect completion, so the delay applies to socket a and the drop to
  // socket b.
  svc_.faults.Drop(net::NetOp::kConnectCallback, 2);
  ISockPort* a = INETMGR_OpenSocket(Mgr(), NET_SOCK_STREAM);
  ISockPort* b = INETMGR_OpenSocket(Mgr(), NET_SOCK_STREAM);
  Flag fa, fb;
  ISOCKPORT_Connect(a, htonl(net::kDiscardAddr), htons(net::kDiscardPort), Flag::Connect, &fa);
  ISOCKPORT_Connect(b, htonl(net::kDiscardAddr), htons(net::kDiscardPort), Flag::Connect, &fb);
  // The 250 ms delay is added to the normal completion time, so a is still waiting at 249 ms past
  // it. Both sockets share one bring-up.
  loop().AdvanceBy(svc_.timing.bringUpMs + svc_.timing.connectMs + 249);
  EXPECT_EQ(0, fa.count);
  loop().AdvanceBy(1);
  EXPECT_EQ(1, fa.count);
  EXPECT_EQ(SUCCESS, fa.err);
  loop().AdvanceBy(100000);
  EXPECT_EQ(0, fb.count) << "dropped: never completes";
  // Holds because the rules were cleared after the table, and because the delay and the drop have
  // each met their connect.
  EXPECT_TRUE(svc_.faults.Unfired().empty());
  ISOCKPORT_Release(a);
  ISOCKPORT_Release(b);
}

TEST_F(NetTest, IdleOpenNetworkGoesDormantAndTrafficResumesIt) {
  // The timeout is one byte holding seconds, passed by pointer. 10 gives the 9999 + 1 ms steps
  // below, counted from the moment the connect completes.
  uint8_t d = 10;
  ASSERT_EQ(SUCCESS, INETMGR_SetDormancyTimeout(Mgr(), &d));
  ISockPort* s = INETMGR_OpenSocket(Mgr(), NET_SOCK_STREAM);
  Flag f;
  ISOCKPORT_Connect(s, htonl(net::kDiscardAddr), htons(net::kDiscardPort), Flag::Connect, &f);
  loop().AdvanceBy(svc_.timing.bringUpMs + svc_.timing.connectMs);  // connected now
  loop().AdvanceBy(9999);
  EXPECT_EQ(NET_STATE_OPEN, INETMGR_NetStatus(Mgr(), nullptr));
  loop().AdvanceBy(1);
  EXPECT_EQ(NET_STATE_DORMANT, INETMGR_NetStatus(Mgr(), nullptr));
  EXPECT_EQ(htonl(net::kDeviceAddr), INETMGR_GetMyIPAddr(Mgr())) << "kept while dormant";
  // The write succeeds while dormant and wakes the network within the call: the status is open
  // again with no loop time in between.
  EXPECT_EQ(6, ISOCKPORT_Write(s, "abcdef", 6));
  EXPECT_EQ(NET_STATE_OPEN, INETMGR_NetStatus(Mgr(), nullptr));
  d = 0;  // never dormant
  INETMGR_SetDormancyTimeout(Mgr(), &d);
  // Ten minutes without traffic leave the state alone. Dormancy is off, and the linger does not
  // run out while a socket without a closer is in use.
  loop().AdvanceBy(600000);
  EXPECT_EQ(NET_STATE_OPEN, INETMGR_NetStatus(Mgr(), nullptr)) << "the socket holds it";
  ISOCKPORT_Release(s);
}

TEST_F(NetTest, KnownHostSendsItsMessageOnceConnected) {
  // Peers are keyed by address and port in host byte order, while the connect call takes both in
  // network order. Two pieces mean two separate arrivals, messageMs apart.
  svc_.peers[{net::kKnownAddr, net::kKnownPort}].pieces = {"PELK ", "READY"};
  ISockPort* s = INETMGR_OpenSocket(Mgr(), NET_SOCK_STREAM);
  Flag conn, readable;
  ISOCKPORT_Connect(s, htonl(net::kKnownAddr), htons(net::kKnownPort), Flag::Connect, &conn);
  loop().AdvanceBy(svc_.timing.bringUpMs + svc_.timing.connectMs);
  ASSERT_EQ(SUCCESS, conn.err);
  char buf[64] = {};
  // Being connected does not mean having data: the first piece is due messageMs later, so a read
  // now has nothing to return.
  EXPECT_EQ(NET_WOULDBLOCK, ISOCKPORT_Read(s, buf, sizeof buf));
  ISOCKPORT_Readable(s, Flag::Notify, &readable);
  EXPECT_EQ(0, readable.count) << "never inside the call";
  loop().AdvanceBy(svc_.timing.messageMs);
  EXPECT_EQ(1, readable.count);
  // There is room for 64 bytes, but a read returns what has arrived, here 5. Callers must loop
  // rather than expect the full message at once.
  EXPECT_EQ(5, ISOCKPORT_Read(s, buf, sizeof buf)) << "only the first piece arrived";
  EXPECT_EQ("PELK ", std::string(buf, 5));
  loop().AdvanceBy(svc_.timing.messageMs);
  EXPECT_EQ(5, ISOCKPORT_Read(s, buf, sizeof buf));
  EXPECT_EQ("READY", std::string(buf, 5));
  ISOCKPORT_Release(s);
}

TEST_F(NetTest, ConnectFailuresCarryTheirErrors) {
  // Rows are in host byte order. Address 0 and 0x0B000001 cannot be reached at all, whereas the
  // known address is reachable but has nothing on port 1234, so it refuses.
  struct Row {
    uint32_t addr;
    uint16_t port;
    int err;
  } rows[] = {{0, 9, NET_ENETUNREACH},
              {0x0B000001, 9, NET_ENETUNREACH},
              {net::kKnownAddr, 1234, NET_ECONNREFUSED}};
  for (const Row& row : rows) {
    ISockPort* s = INETMGR_OpenSocket(Mgr(), NET_SOCK_STREAM);
    Flag f;
    // The call itself succeeds even for an address that cannot be reached. The failure arrives
    // through the callback and stays readable as the socket's last error.
    EXPECT_EQ(SUCCESS, ISOCKPORT_Connect(s, htonl(row.addr), htons(row.port), Flag::Connect, &f));
    loop().AdvanceBy(5000);
    EXPECT_EQ(1, f.count);
    EXPECT_EQ(row.err, f.err);
    EXPECT_EQ(row.err, ISOCKPORT_GetLastError(s));
    ISOCKPORT_Release(s);
  }
}

TEST_F(NetTest, DatagramSendWaitsForTheNetworkAndBindsImplicitly) {
  ISockPort* s = INETMGR_OpenSocket(Mgr(), NET_SOCK_DGRAM);
  KivSockName name{};
  EXPECT_EQ(SUCCESS, ISOCKPORT_IOCtl(s, ISOCKPORT_IOCTL_GETSOCKNAME, &name));
  EXPECT_EQ(0, name.port);
  // The first send cannot go out with the network down. It starts the bring-up and asks the caller
  // to retry, and the writeable callback then reports when that is worthwhile.
  EXPECT_EQ(NET_WOULDBLOCK,
            ISOCKPORT_SendTo(s, "hello", 5, 0, htonl(net::kDiscardAddr), htons(net::kDiscardPort)));
  Flag w;
  ISOCKPORT_Writeable(s, Flag::Notify, &w);
  loop().AdvanceBy(svc_.timing.bringUpMs);
  EXPECT_EQ(1, w.count);
  EXPECT_EQ(5, ISOCKPORT_SendTo(s, "hello", 5, 0, htonl(net::kDiscardAddr), htons(9)));
  EXPECT_EQ(SUCCESS, ISOCKPORT_IOCtl(s, ISOCKPORT_IOCTL_GETSOCKNAME, &name));
  // No Bind was called, so the port that replaced the earlier 0 was assigned by sending.
  EXPECT_NE(0, name.port);
  // Unlike a stream connect, a datagram send reports an unreachable address at once: it returns
  // the general socket error and keeps the reason in the last error.
  EXPECT_EQ(NET_SOCKET_ERROR, ISOCKPORT_SendTo(s, "hello", 5, 0, 0, htons(9)));
  EXPECT_EQ(NET_ENETUNREACH, ISOCKPORT_GetLastError(s));
  // Closing ends the use of the socket but not the object. Later calls get NET_EBADF, and the
  // reference still has to be released.
  EXPECT_EQ(SUCCESS, ISOCKPORT_IOCtl(s, ISOCKPORT_IOCTL_CLOSE, 0));
  EXPECT_EQ(NET_EBADF, ISOCKPORT_IOCtl(s, ISOCKPORT_IOCTL_GETSOCKNAME, &name));
  ISOCKPORT_Release(s);
}

TEST_F(NetTest, SocketCloserIsCalledWhenTheLingerEnds) {
  INETMGR_SetLinger(Mgr(), 15);
  ISockPort* s = INETMGR_OpenSocket(Mgr(), NET_SOCK_STREAM);
  Flag f;
  ISOCKPORT_Connect(s, htonl(net::kDiscardAddr), htons(net::kDiscardPort), Flag::Connect, &f);
  loop().AdvanceBy(2000);
  struct Closer {
    ISockPort* got = nullptr;
    uint64_t at = 0;
    Loop* loop = nullptr;
    static void Fn(void* p, ISockPort* sock) {
      auto* c = static_cast<Closer*>(p);
      c->got = sock;
      c->at = c->loop->Now();
      // The closer takes over the release, so the test has none of its own. OpenSockets being 0 at
      // the end shows that this one was enough.
      ISOCKPORT_Release(sock);
    }
  } closer;
  // Set before the closer is registered, because Fn reads the clock through it.
  closer.loop = &loop();
  KivSockCloser rec{Closer::Fn, &closer};
  EXPECT_EQ(SUCCESS, ISOCKPORT_IOCtl(s, ISOCKPORT_IOCTL_SETCLOSER, &rec));
  uint64_t wrote = loop().Now();
  EXPECT_EQ(6, ISOCKPORT_Write(s, "abcdef", 6));  // traffic starts the linger time again
  loop().AdvanceBy(14999);
  EXPECT_EQ(nullptr, closer.got);
  EXPECT_EQ(NET_STATE_OPEN, INETMGR_NetStatus(Mgr(), nullptr));
  // Two milliseconds reach wrote + 15001, one past the deadline. The exact moment is checked
  // through closer.at, which the callback took from the loop clock.
  loop().AdvanceBy(2);
  EXPECT_EQ(s, closer.got);
  EXPECT_EQ(wrote + 15000, closer.at);
  loop().AdvanceBy(5000);
  EXPECT_EQ(NET_STATE_CLOSED, INETMGR_NetStatus(Mgr(), nullptr));
  EXPECT_EQ(0, svc_.OpenSockets());
}

TEST_F(NetTest, SocketEventsAreQueuedUnlessScriptedIntoRelease) {
  for (bool inside : {false, true}) {
    if (inside) svc_.faults.InCall(net::NetOp::kISOCKPORT_Release);
    Recorder rec;
    ISockPort* s = INETMGR_OpenSocket(Mgr(), NET_SOCK_STREAM);
    EXPECT_EQ(SUCCESS, ISOCKPORT_Bind(s, 0, 0));
    INETMGR_OnEvent(Mgr(), Recorder::Fn, &rec, TRUE);
    ISOCKPORT_Release(s);
    // Looks right after the release, before the loop has run. A closed event seen here was
    // delivered inside the call; by default it is still waiting in the queue.
    bool closedInside = !rec.events.empty() && rec.events.back().first == NETEVT_SOCK_CLOSED;
    EXPECT_EQ(inside, closedInside);
    // Comes before the loop runs, so in the default pass a closed event is still queued for a
    // callback that is no longer registered. It has to be discarded, since rec is about to end.
    INETMGR_OnEvent(Mgr(), Recorder::Fn, &rec, FALSE);
    size_t n = rec.events.size();
    loop().AdvanceBy(100000);
    EXPECT_EQ(n, rec.events.size()) << "nothing reaches a deregistered callback";
  }
}

TEST_F(NetTest, OpenSocketRefusesUnknownTypes) {
  EXPECT_EQ(nullptr, INETMGR_OpenSocket(Mgr(), 66));
  EXPECT_EQ(NET_ESOCKNOSUPPORT, INETMGR_GetLastError(Mgr()));
  // A scripted 0 stands in for the type check, so 99 yields a real socket although 66 was refused.
  // The socket must be released like any other.
  svc_.Queue(net::NetOp::kOpenSocket, {0});  // scripted: the port hands one out anyway
  ISockPort* s = INETMGR_OpenSocket(Mgr(), 99);
  ASSERT_NE(nullptr, s);
  ISOCKPORT_Release(s);
}

TEST_F(NetTest, LingerIsPerManagerAndAnswersThePreviousValue) {
  EXPECT_EQ(svc_.defaultLinger, INETMGR_SetLinger(Mgr(), 69));
  // 69 is the value set one line earlier, and the fixture's manager now holds 30. The other
  // manager still answers with the default, as its linger is its own.
  EXPECT_EQ(69, INETMGR_SetLinger(Mgr(), 30));
  INetMgr* other = nullptr;
  host_.classes().Create(KIVCLSID_NETMGR, (void**)&other);
  EXPECT_EQ(svc_.defaultLinger, INETMGR_SetLinger(other, 5));
  INETMGR_Release(other);
}

// ---- options and telephone

TEST_F(NetTest, OptionsAnswerSizesValuesAndRefusals) {
  int32_t size = 0;
  // Shared by all the reads below, so it must be at least as large as the biggest row, 68 bytes.
  uint8_t buf[NET_UMTS_PROFILE_SIZE];
  struct Row {
    int32_t opt;
    int32_t size;
  } sizes[] = {{INET_OPT_DEF_RLP, 8},         {INET_OPT_CUR_RLP, 8},
               {INET_OPT_NEG_RLP, 8},         {INET_OPT_DNS_SERVERS, 8},
               {INET_OPT_PPP_AUTH, 64},       {INET_OPT_UDP_URGENT, 4},
               {INET_OPT_HW_ADDR, 6},         {INET_OPT_UMTS_COUNT, 2},
               {INET_OPT_NET_DOWN_REASON, 4}, {(1 << 16) + INET_OPT_UMTS_INFO, 68},
               {INET_OPT_DEFAULT_NETWORK, 4}};
  // Follows the two-step protocol: a null buffer asks for the size, and a second call with that
  // size fetches the value. size is zeroed first so a stale value from the previous row cannot
  // pass.
  for (const Row& r : sizes) {
    size = 0;
    EXPECT_EQ(SUCCESS, INETMGR_GetOpt(Mgr(), r.opt, nullptr, &size)) << r.opt;
    EXPECT_EQ(r.size, size) << r.opt;
    EXPECT_EQ(SUCCESS, INETMGR_GetOpt(Mgr(), r.opt, buf, &size)) << r.opt;
  }
  size = 4;
  EXPECT_EQ(EUNSUPPORTED, INETMGR_GetOpt(Mgr(), -72, buf, &size));
  EXPECT_EQ(EUNSUPPORTED, INETMGR_SetOpt(Mgr(), -72, buf, 4));
  uint8_t adversary[8] = {3, 1, 2, 3, 3, 1, 2, 3};
  // The negotiated profile can be read but not written, while the same eight bytes are accepted
  // for the current profile and read back unchanged.
  EXPECT_EQ(NET_EOPTREADONLY, INETMGR_SetOpt(Mgr(), INET_OPT_NEG_RLP, adversary, 8));
  EXPECT_EQ(SUCCESS, INETMGR_SetOpt(Mgr(), INET_OPT_CUR_RLP, adversary, 8));
  size = 8;
  INETMGR_GetOpt(Mgr(), INET_OPT_CUR_RLP, buf, &size);
  EXPECT_EQ(0, std::memcmp(buf, adversary, 8));
  // Credentials are a 64-byte record whatever was written.
  EXPECT_EQ(SUCCESS, INETMGR_SetOpt(Mgr(), INET_OPT_PPP_AUTH, (void*)"wub\0qzv", 8));
  size = 64;
  EXPECT_EQ(SUCCESS, INETMGR_GetOpt(Mgr(), INET_OPT_PPP_AUTH, buf, &size));
  EXPECT_EQ(64, size);
  // The text is seven characters including an inner zero, plus its terminator, which makes 8
  // bytes. memcmp is needed because a string comparison would stop after the first three.
  EXPECT_EQ(0, std::memcmp(buf, "wub\0qzv", 8));
  // Network selection: the known selectors and stored UMTS profiles with a name.
  for (int32_t n : {1, 2, 16, 32, 64, static_cast<int32_t>(NET_NETWORK_UMTS(1))}) {
    EXPECT_EQ(SUCCESS, INETMGR_SelectNetwork(Mgr(), &n, 4)) << n;
  }
  int32_t bad = static_cast<int32_t>(NET_NETWORK_UMTS(2));
  EXPECT_EQ(EBADPARM, INETMGR_SelectNetwork(Mgr(), &bad, 4));
}

TEST_F(NetTest, TelephoneAnswersTheServingSystemMode) {
  ITelephone* t = nullptr;
  ASSERT_EQ(SUCCESS, host_.classes().Create(KIVCLSID_TELEPHONE, (void**)&t));
  svc_.servingMode = 7;
  // The 0xEE fill rules out a lucky match: the 7 read back must have been written by the call. It
  // is copied out with memcpy, which needs no alignment in the byte buffer.
  std::vector<uint8_t> rec(TEL_SERVING_SYSTEM_SIZE, 0xEE);
  EXPECT_EQ(SUCCESS, ITELEPHONE_GetServingSystemInfo(t, rec.data(), TEL_SERVING_SYSTEM_SIZE));
  uint32_t mode;
  std::memcpy(&mode, rec.data() + TEL_SERVING_SYSTEM_MODE_OFFSET, 4);
  EXPECT_EQ(7u, mode);
  svc_.Queue(net::NetOp::kGetServingSystemInfo, {EFAILED});
  EXPECT_EQ(EFAILED, ITELEPHONE_GetServingSystemInfo(t, rec.data(), TEL_SERVING_SYSTEM_SIZE));
  ITELEPHONE_Release(t);
}

// ---- script and record

TEST_F(NetTest, ScriptedResultsReplaceTheOperationAndEveryCallIsRecorded) {
  // The queued 9 goes to the next status call and At names the third, so the three calls give 9,
  // the real closed state, and 6, which is the dormant state.
  svc_.Queue(net::NetOp::kNetStatus, {9});
  svc_.At(net::NetOp::kNetStatus, 3, 6);
  // The last argument limits the result to option 0. Reading option 1 first therefore leaves it in
  // the queue, and it is used up by the first read of option 0.
  svc_.Queue(net::NetOp::kGetOpt, {NET_ENOPROTOOPT}, "0");
  EXPECT_EQ(9, INETMGR_NetStatus(Mgr(), nullptr));
  EXPECT_EQ(NET_STATE_CLOSED, INETMGR_NetStatus(Mgr(), nullptr));
  EXPECT_EQ(NET_STATE_DORMANT, INETMGR_NetStatus(Mgr(), nullptr));
  int32_t size = 8;
  uint8_t buf[8];
  EXPECT_EQ(SUCCESS, INETMGR_GetOpt(Mgr(), 1, buf, &size)) << "only option 0 is scripted";
  EXPECT_EQ(NET_ENOPROTOOPT, INETMGR_GetOpt(Mgr(), 0, buf, &size));
  EXPECT_EQ(SUCCESS, INETMGR_GetOpt(Mgr(), 0, buf, &size));

  ISockPort* s = INETMGR_OpenSocket(Mgr(), NET_SOCK_DGRAM);
  // Results are used in order, one per send: first a would-block, then 5 for a 6-byte send, which
  // lets callers be tested against a short write.
  svc_.Queue(net::NetOp::kSendTo, {NET_WOULDBLOCK, 5});
  EXPECT_EQ(NET_WOULDBLOCK, ISOCKPORT_SendTo(s, "abcdef", 6, 0, htonl(1), htons(9)));
  EXPECT_EQ(5, ISOCKPORT_SendTo(s, "abcdef", 6, 0, htonl(1), htons(9)));
  ISOCKPORT_Release(s);

  auto status = svc_.CallsOf(net::NetOp::kNetStatus);
  ASSERT_EQ(3u, status.size());
  EXPECT_EQ(9, status[0].result);
  auto sends = svc_.CallsOf(net::NetOp::kSendTo);
  ASSERT_EQ(2u, sends.size());
  EXPECT_EQ("6 flags=0 0.0.0.1:9", sends[0].args);

  // Overrides the modelled state for status calls from here on. It is set after the recorded calls
  // were counted, as the next status call would add a fourth.
  svc_.forcedState = 0;
  EXPECT_EQ(0, INETMGR_NetStatus(Mgr(), nullptr));
  Recorder rec;
  INETMGR_OnEvent(Mgr(), Recorder::Fn, &rec, TRUE);
  // A raised event is queued like the fake's own events, so the recorder stays empty until the
  // loop runs.
  svc_.RaiseEvent(9, 1);
  EXPECT_TRUE(rec.events.empty());
  loop().RunUntilIdle();
  ASSERT_EQ(1u, rec.events.size());
  EXPECT_EQ(9, rec.events[0].first);
  INETMGR_OnEvent(Mgr(), Recorder::Fn, &rec, FALSE);
}

TEST_F(NetTest, ReleasedManagerDropsItsRegistrations) {
  INetMgr* m = nullptr;
  host_.classes().Create(KIVCLSID_NETMGR, (void**)&m);
  Recorder rec;
  INETMGR_OnEvent(m, Recorder::Fn, &rec, TRUE);
  EXPECT_EQ(1u, svc_.EventRegistrations());
  // Here the release takes the place of the usual deregistering call, so nothing is left that
  // points at rec. This test never calls Mgr(), which is why the number of live managers can be 0.
  INETMGR_Release(m);
  EXPECT_EQ(0u, svc_.EventRegistrations());
  EXPECT_EQ(0, svc_.LiveManagers());
}

TEST_F(NetTest, DroppedEventsAndNotificationsNeverComeAndRaisesFollowTheirCall) {
  // Dropping hides the reports and leaves the model alone: the network still gets its address,
  // lingers and closes. Compared with an undisturbed run, the address and linger entries are
  // missing from the lists below.
  svc_.droppedEvents = {NETEVT_ADDRESS, NETEVT_LINGER};
  svc_.droppedNotify = NMASK_NET_LINGER;
  // Ties event 9 with value 42 to the first write, so the second write must not raise it again.
  svc_.RaiseAfter(net::NetOp::kWrite, 1, 9, 42);
  Recorder rec;
  INETMGR_OnEvent(Mgr(), Recorder::Fn, &rec, TRUE);
  INETMGR_SetLinger(Mgr(), 5);
  ISockPort* s = INETMGR_OpenSocket(Mgr(), NET_SOCK_STREAM);
  Flag f;
  ISOCKPORT_Connect(s, htonl(net::kDiscardAddr), htons(net::kDiscardPort), Flag::Connect, &f);
  loop().AdvanceBy(2000);
  EXPECT_EQ(6, ISOCKPORT_Write(s, "abcdef", 6));
  EXPECT_TRUE(rec.events.empty() || rec.events.back().first != 9) << "queued, not inside";
  // Advancing by 0 runs what is already due without moving the clock, which is enough for a queued
  // event.
  loop().AdvanceBy(0);
  ASSERT_FALSE(rec.events.empty());
  EXPECT_EQ(9, rec.events.back().first);
  EXPECT_EQ(42u, rec.events.back().second);
  EXPECT_EQ(6, ISOCKPORT_Write(s, "abcdef", 6));  // the second write raises nothing
  ISOCKPORT_Release(s);
  loop().AdvanceBy(10000);
  EXPECT_EQ(NET_STATE_CLOSED, INETMGR_NetStatus(Mgr(), nullptr));
  std::vector<int> want = {NETEVT_SOCK_OPENED,
                           101,
                           NETEVT_TRAFFIC,
                           102,
                           NETEVT_SOCK_CONNECTED,
                           9,
                           NETEVT_SOCK_CLOSED,
                           103,
                           104};
  EXPECT_EQ(want, rec.Codes());
  std::vector<uint32_t> masks;
  for (const auto& n : host_.notifications().log()) {
    if (n.notifier == KIVCLSID_NETMGR) masks.push_back(n.mask);
  }
  EXPECT_EQ((std::vector<uint32_t>{NMASK_NET_UP, NMASK_NET_DOWN}), masks);
  INETMGR_OnEvent(Mgr(), Recorder::Fn, &rec, FALSE);
}

TEST_F(NetTest, ClosersCanBeScriptedNeverToRunAndReleasesRecordTheLinger) {
  svc_.closersNeverCalled = true;
  INETMGR_SetLinger(Mgr(), 3);
  ISockPort* s = INETMGR_OpenSocket(Mgr(), NET_SOCK_STREAM);
  Flag f;
  ISOCKPORT_Connect(s, htonl(net::kDiscardAddr), htons(net::kDiscardPort), Flag::Connect, &f);
  loop().AdvanceBy(2000);
  // Counts its calls and releases nothing, so the socket stays with the test and is released there
  // after the network has closed.
  struct Closer {
    int calls = 0;
    static void Fn(void* p, ISockPort*) { ++static_cast<Closer*>(p)->calls; }
  } closer;
  KivSockCloser c{Closer::Fn, &closer};
  ASSERT_EQ(SUCCESS, ISOCKPORT_IOCtl(s, ISOCKPORT_IOCTL_SETCLOSER, &c));
  // Ten seconds cover the 3 s linger and the closing time. The network goes down although the
  // socket is still held and its closer was never told.
  loop().AdvanceBy(10000);
  EXPECT_EQ(NET_STATE_CLOSED, INETMGR_NetStatus(Mgr(), nullptr)) << "the linger still ends";
  EXPECT_EQ(0, closer.calls);
  ISOCKPORT_Release(s);
  INetMgr* second = nullptr;
  ASSERT_EQ(SUCCESS, host_.classes().Create(KIVCLSID_NETMGR, (void**)&second));
  INETMGR_Release(second);
  INETMGR_Release(mgr_);
  // Stops the fixture's destructor from releasing the manager a second time. It is released here
  // so that its call is in the record before the check.
  mgr_ = nullptr;
  std::vector<std::string> args;
  for (const auto& call : svc_.CallsOf(net::NetOp::kINETMGR_Release)) args.push_back(call.args);
  // Entries follow release order, numbers follow creation order. The second manager never set a
  // linger and shows the default of 30; the first shows the 3 it was given.
  EXPECT_EQ((std::vector<std::string>{"mgr=2 linger=30", "mgr=1 linger=3"}), args);
}

}  // namespace
}  // namespace pelk
