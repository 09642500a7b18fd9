// Scenario tests of zepnetmgr: the built module runs in the stand-in against the network fake,
// first as a good port, then with the faults each case exists to catch; the module log is the
// oracle.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Applets.h"
#include "Files.h"
#include "Host.h"
#include "LogComponent.h"
#include "NetService.h"
#include "Runner.h"
#include "TestHost.h"

namespace pelk {
namespace {

constexpr const char* kTestDataPath = "fs:/~0x01010001/testdata.rzx";
constexpr const char* kLog = "netmgr.zep";

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The shipped test data with one string replaced (or dropped when text is empty).
std::string TestData(int id = 0, const std::string& text = "") {
  std::istringstream in(ReadFile(ZEPNETMGR_TESTDATA));
  std::string out, line;
  std::string prefix = "string " + std::to_string(id) + " ";
  while (std::getline(in, line)) {
    if (id && line.rfind(prefix, 0) == 0) {
      if (!text.empty()) out += prefix + "\"" + text + "\"\n";
      continue;
    }
    out += line + "\n";
  }
  return out;
}

class NetMgrRun : public ::testing::Test {
 protected:
  NetMgrRun() : host_(TestOptions()) { host_.files().Place(kTestDataPath, TestData(), "_host"); }

  net::NetService& net() { return net::NetOf(host_); }

  const std::vector<std::pair<std::string, CaseResult>>& Run() {
    run_ = RunModule(host_, RunRequest{"zepnetmgr"});
    EXPECT_EQ("", run_.error);
    return run_.cases;
  }

  // The case of the module log with that number (a blank one, failing every check, when the
  // log has none).
  const CaseResult* Case(int number) const {
    const CaseResult* found = nullptr;
    for (const auto& [file, c] : run_.cases) {
      if (file == kLog && c.number == number) found = &c;
    }
    if (!found) {
      ADD_FAILURE() << "no case " << number << " in " << kLog << "; run: " << run_.error;
      static CaseResult missing;
      missing.outcome = Outcome::kUnsupported;
      return &missing;
    }
    return found;
  }

  static bool Says(const CaseResult* c, const std::string& text) {
    if (!c) return false;
    for (const auto& l : c->lines) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }

  Host host_;
  ModuleRun run_;
};

TEST_F(NetMgrRun, AGoodPortPassesEveryLookupCase) {
  Run();
  const char* titles[] = {"unknown host",
                          "known host",
                          "host with short TTL",
                          "Exit app while GetHostByName operation is in progress",
                          "multiple lookup orders",
                          "Release NetMgr while there are pending queries",
                          "Call GetHostByName, then Cancel the corresponding callback.",
                          "Call GetHostByName multiple times, then cancel the first callback.",
                          "NULL hostname"};
  for (int n = 1; n <= 9; ++n) {
    const CaseResult* c = Case(n);
    ASSERT_NE(nullptr, c) << n;
    EXPECT_EQ(titles[n - 1], c->title);
    EXPECT_EQ(Outcome::kSuccess, c->outcome) << n << " " << (c->lines.empty() ? "" : c->lines[0]);
  }
  // Case 4 really ran through the companion applet, which exited with its lookup pending.
  std::vector<AppletEvent> ext = host_.applets().EventsTo(0x01033D5A);
  bool started = false, stopped = false;
  for (const auto& e : ext) {
    started = started || e.evt == EVT_APP_START;
    stopped = stopped || e.evt == EVT_APP_STOP;
  }
  EXPECT_TRUE(started && stopped);
  bool passed = false;
  for (const auto& e : host_.applets().EventsTo(0x01075693)) passed = passed || e.evt == 0x7082;
  EXPECT_TRUE(passed);
  // The short-TTL lookup ran twice, 11 s apart.
  int ttl = 0;
  for (const auto& call : net().CallsOf("GetHostByName")) {
    ttl += call.args.rfind("shortttl.pelk.test", 0) == 0 ? 1 : 0;
  }
  EXPECT_EQ(2, ttl);
  EXPECT_TRUE(FinishAndCollectLeaks(host_).empty()) << "the module's blocks are all freed";
}

TEST_F(NetMgrRun, TestDataFailuresStopInitWithTheirDebugLine) {
  struct Row {
    int id;
    std::string text;
    std::string line;
  } rows[] = {{28, "", "Unable to retrieve IDS_SHORT_TTL_HOST from fs:/~0x01010001/testdata.rzx"},
              {11, "65536", "IDS_DISCARD_PORT out of range: 65536 > 65535"},
              {3, "", "Unable to retrieve IDS_GETHOSTBYNAME_KNOWN_HOST from "}};
  for (const Row& row : rows) {
    Host h(TestOptions());
    h.files().Place(kTestDataPath, TestData(row.id, row.text), "_host");
    ModuleRun r = RunModule(h, RunRequest{"zepnetmgr"});
    for (const auto& [file, c] : r.cases) EXPECT_NE(kLog, file) << "no case runs: " << c.title;
    std::string dbg;
    for (const auto& e : std::filesystem::recursive_directory_iterator(h.files().root())) {
      if (e.path().filename() == "zep.dbg") dbg += ReadFile(e.path());
    }
    EXPECT_NE(std::string::npos, dbg.find(row.line)) << dbg;
    EXPECT_TRUE(FinishAndCollectLeaks(h).empty());
  }
}

TEST_F(NetMgrRun, TheHighestDiscardPortIsAccepted) {
  host_.files().Place(kTestDataPath, TestData(11, "65535"), "_host");
  Run();
  ASSERT_NE(nullptr, Case(9));
}

TEST_F(NetMgrRun, AnUnknownHostThatResolvesFailsTheCasesThatNeedItMissing) {
  net().SetHost("unknown.pelk.test", net::DnsEntry{{htonl(0x0A140063)}});
  Run();
  EXPECT_EQ(Outcome::kFailed, Case(1)->outcome);
  EXPECT_TRUE(Says(Case(1), "nResult: 1"));
  EXPECT_EQ(Outcome::kFailed, Case(5)->outcome);
  EXPECT_TRUE(Says(Case(5), "nResult for unknown host: 1 nResult for known host: 1"));
  EXPECT_EQ(Outcome::kSuccess, Case(2)->outcome) << "the group goes on";
  EXPECT_EQ(Outcome::kSuccess, Case(9)->outcome);
}

TEST_F(NetMgrRun, ALookupThatNeverAnswersFailsByWatchdogAfterThirtySeconds) {
  net().SetHost("known.pelk.test", net::DnsEntry{{htonl(net::kKnownAddr)}, 0, -1, true});
  Run();
  const CaseResult* c = Case(2);
  ASSERT_NE(nullptr, c);
  EXPECT_EQ(Outcome::kFailed, c->outcome);
  EXPECT_TRUE(Says(c, "WatchDog was called!!!"));
  // The verdict came 30 s of virtual time after the case started.
  const ModuleLog* log = host_.logs().Find(kLog);
  ASSERT_NE(nullptr, log);
  uint64_t start = 0, verdict = 0;
  bool in2 = false;
  for (const LogRecord& rec : log->records) {
    if (rec.kind == LogRecord::Kind::kCase) {
      in2 = rec.code == 2;
      if (in2) start = rec.timeMs;
    }
    if (in2 && rec.kind == LogRecord::Kind::kLine && !verdict) verdict = rec.timeMs;
  }
  EXPECT_EQ(30000u, verdict - start);
  EXPECT_EQ(Outcome::kSuccess, Case(3)->outcome) << "the next case starts clean";
  // The companion never gets its first answer either; its case ends by its own watchdog.
  EXPECT_EQ(Outcome::kFailed, Case(4)->outcome);
  EXPECT_TRUE(Says(Case(4), "WatchDog was called!!!"));
}

// A port whose cancel does not stop the answer. Only the cancels of the case under test are
// spoiled: the companion's lookup is cancelled as it closes, and an answer after that would
// run into freed memory.
TEST_F(NetMgrRun, ACallbackAfterCancelFailsCaseSeven) {
  net().Queue("CancelLookup:unknown.pelk.test", {1});
  Run();
  EXPECT_EQ(Outcome::kFailed, Case(7)->outcome);
  EXPECT_TRUE(Says(Case(7), "callback reached although cancelled!!!"));
  EXPECT_EQ(Outcome::kSuccess, Case(8)->outcome);
}

TEST_F(NetMgrRun, ACallbackAfterCancelFailsCaseEight) {
  net().At("CancelLookup:known.pelk.test", 2, 1);  // the first is the companion's
  Run();
  EXPECT_EQ(Outcome::kSuccess, Case(7)->outcome);
  EXPECT_EQ(Outcome::kFailed, Case(8)->outcome);
  EXPECT_TRUE(Says(Case(8), "callback1: 1 callback2: 1 callback3: 1"));
}

TEST_F(NetMgrRun, AnOlderPlatformRefusesTheCompanionAndSkipsTheNewerCases) {
  host_.device().platformVersion = 0x030002FF;
  Run();
  const CaseResult* c4 = Case(4);
  ASSERT_NE(nullptr, c4);
  EXPECT_EQ(Outcome::kSuccess, c4->outcome);
  EXPECT_TRUE(Says(c4, "Need Pelk v3.0.3 or later"));
  EXPECT_TRUE(host_.applets().EventsTo(0x01033D5A).empty()) << "no companion";
  EXPECT_TRUE(Says(Case(5), "ZepNetMgr_GetHostByName5 skipped, need Pelk v3.0.3 or later"));
  EXPECT_EQ(Outcome::kSuccess, Case(9)->outcome);
}

TEST_F(NetMgrRun, AnAnswerInsideTheCompanionsReleaseIsAnExternalAppError) {
  net().lookupsAnswerInsideRelease = true;
  Run();
  EXPECT_EQ(Outcome::kFailed, Case(4)->outcome);
  EXPECT_TRUE(Says(Case(4), "External app error"));
  EXPECT_EQ(Outcome::kSuccess, Case(5)->outcome);
}

TEST_F(NetMgrRun, KnownHostFaultsFailCaseTwoWithTheirTexts) {
  struct Row {
    const char* what;
    std::function<void(net::NetService&)> script;
    const char* text;
  } rows[] = {
      {"second address 0.0.0.0",
       [](net::NetService& n) {
         n.SetHost("known.pelk.test", net::DnsEntry{{htonl(net::kKnownAddr), 0}});
       },
       "Addr: 0"},
      {"message in two pieces",
       [](net::NetService& n) {
         n.peers[{net::kKnownAddr, net::kKnownPort}].pieces = {"PELK KNOWN ", "HOST READY"};
       },
       "Bad host message"},
      {"connect refused later",
       [](net::NetService& n) { n.Queue("ConnectCallback", {NET_ECONNREFUSED}); },
       "Connect callback: 517"},
      {"read error", [](net::NetService& n) { n.Queue("Read", {-1}); }, "Read: 1"},
  };
  for (const Row& row : rows) {
    Host h(TestOptions());
    h.files().Place(kTestDataPath, TestData(), "_host");
    row.script(net::NetOf(h));
    ModuleRun r = RunModule(h, RunRequest{"zepnetmgr"});
    EXPECT_EQ("", r.error) << row.what;
    const CaseResult* c2 = nullptr;
    for (const auto& [file, c] : r.cases) {
      if (file == kLog && c.number == 2) c2 = &c;
    }
    ASSERT_NE(nullptr, c2) << row.what;
    EXPECT_EQ(Outcome::kFailed, c2->outcome) << row.what;
    EXPECT_TRUE(Says(c2, row.text)) << row.what << ": " << (c2->lines.empty() ? "" : c2->lines[0]);
  }
}

TEST_F(NetMgrRun, ShortTtlHostThatDoesNotResolveFailsAtOnce) {
  net().SetHost("shortttl.pelk.test", net::DnsEntry{{}, NET_EHOSTNOTFOUND});
  Run();
  EXPECT_TRUE(Says(Case(3), "nResult: 563"));
  int ttl = 0;
  for (const auto& call : net().CallsOf("GetHostByName")) {
    ttl += call.args.rfind("shortttl.pelk.test", 0) == 0 ? 1 : 0;
  }
  EXPECT_EQ(1, ttl) << "no relookup";
}

}  // namespace
}  // namespace pelk
