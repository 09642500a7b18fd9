// Scenario tests of zepnetmgr: the built module runs in the stand-in against the network fake,
// first as a good port, then with the faults each case exists to catch; the module log is the
// oracle.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Applets.h"
#include "Files.h"
#include "Host.h"
#include "LogComponent.h"
#include "NetService.h"
#include "Notifications.h"
#include "Runner.h"
#include "TestHost.h"

namespace pelk {
namespace {

constexpr const char* kTestDataPath = "fs:/~0x01010001/testdata.rzx";
// The log Grouped keeps; cases that a run writes to other logs are left out of the groups.
constexpr const char* kLog = "netmgr.zep";

// The shipped test data with one string replaced (or dropped when text is empty).
std::string TestData(int id = 0, const std::string& text = "") {
  std::istringstream in(HostTest::ReadFile(ZEPNETMGR_TESTDATA));
  std::string out, line;
  // The blank after the number matters: with id 1, a prefix without it would also match the lines
  // of strings 10 to 19.
  std::string prefix = "string " + std::to_string(id) + " ";
  while (std::getline(in, line)) {
    // Id 0 switches the replacement off and copies the data line by line. An id the data does not
    // hold changes nothing and adds nothing, so a new string has to be appended by the caller.
    if (id && line.rfind(prefix, 0) == 0) {
      if (!text.empty()) out += prefix + "\"" + text + "\"\n";
      continue;
    }
    out += line + "\n";
  }
  return out;
}

// The groups in the order the module registers them.
constexpr const char* kGroupNames[] = {"GetHostByName",
                                       "GetLastError",
                                       "GetMyIPAddr",
                                       "GetOpt",
                                       "NetStatus",
                                       "OnEvent",
                                       "OpenSocket",
                                       "SetLinger",
                                       "SetMask",
                                       "SetOpt",
                                       "SetDormancyTimeout",
                                       "SelectNetwork",
                                       "GetDefaultNetwork",
                                       "GetLastNetDownReason",
                                       "NetworkClose"};

using GroupedCases = std::vector<std::pair<std::string, std::vector<CaseResult>>>;

// The module log's cases cut into groups: a group starts at each case whose number is not above
// the one before (every group counts up from 0 or 1). names: the groups that ran, in order.
GroupedCases Grouped(const ModuleReport& run, const std::vector<std::string>& names) {
  GroupedCases out;
  // Starts above any case number, so the first case opens a group and out.back() below is never
  // taken from an empty vector. Numbers 8, 9, 1, 1, 2 give the groups {8, 9}, {1} and {1, 2}: the
  // test is "not above", because two neighbouring groups can each consist of a single case 1.
  int last = 1 << 30;
  for (const auto& [file, c] : HostTest::CasesOf(run)) {
    if (file != kLog) continue;
    if (c.number <= last) {
      // Names are handed out by position, not read from the log. A group missing from the run
      // therefore shifts the names of those after it, and groups beyond the list are called "?".
      std::string name = out.size() < names.size() ? names[out.size()] : "?";
      out.push_back({name, {}});
    }
    out.back().second.push_back(c);
    last = c.number;
  }
  return out;
}

std::vector<std::string> AllGroups() {
  return std::vector<std::string>(std::begin(kGroupNames), std::end(kGroupNames));
}

// Runs zepnetmgr in h, all groups or only the named ones (in table order).
ModuleReport RunGroups(Host& h, const std::vector<std::string>& groups) {
  // With no groups the request carries no arguments and the module runs its whole table. With
  // GetOpt and SetOpt the arguments become "-rs NetMgr,GetOpt,SetOpt". Callers pass the names in
  // table order, because Grouped later assigns them in the order given.
  RunRequest req{"zepnetmgr"};
  if (!groups.empty()) {
    req.args = "-rs NetMgr";
    for (const std::string& g : groups) req.args += "," + g;
    req.hasArgs = true;
  }
  return HostTest::RunJudged(h, req);
}

// The judge finds no error in the run and cuts off no case: it fails exactly the cases whose
// logged verdict (a post-process case's by its status) is a failure.
void ExpectJudgedAsLogged(const ModuleReport& r) {
  int failed = 0;
  // Adds 1 for each case whose verdict is a failure. The sum is what the judge is expected to
  // arrive at, so a scripted failure does not fail the test here, while a disagreement between log
  // and judge does.
  for (const ReportedCase& c : r.cases) failed += VerdictOf(c.c) == Verdict::kFailed;
  HostTest::ExpectJudged(r, failed);
}

// The same search as the fixture's Says, for the tests that are not built on NetMgrRun. A null
// case says nothing, so the result is false.
bool NetMgrRun_Says(const CaseResult* c, const std::string& text) {
  if (!c) return false;
  for (const auto& l : c->lines) {
    if (l.find(text) != std::string::npos) return true;
  }
  return false;
}

// The pointer leads into groups, so it is good only while that object lives and stays unchanged.
// Null means that the group or the number is not there.
const CaseResult* FindCase(const GroupedCases& groups, const std::string& group, int number) {
  for (const auto& [name, cases] : groups) {
    if (name != group) continue;
    for (const CaseResult& c : cases) {
      if (c.number == number) return &c;
    }
  }
  return nullptr;
}

// Puts the case's lines in brackets for failure messages; null gives an empty string.
std::string LinesOf(const CaseResult* c) {
  std::string out;
  if (c) {
    for (const auto& l : c->lines) out += "[" + l + "] ";
  }
  return out;
}

// One host per test with the unmodified test data in place. A test changes the data or scripts the
// network through net() first and then calls Run, which fills run_ and grouped_; Case and Says
// read the result. Pointers from Case lead into grouped_, so another Run makes them stale.
class NetMgrRun : public ::testing::Test {
 protected:
  NetMgrRun() : host_(TestOptions()) { host_.files().Place(kTestDataPath, TestData(), "_host"); }

  net::NetService& net() { return net::NetOf(host_); }

  std::vector<std::pair<std::string, CaseResult>> Run(const std::vector<std::string>& groups = {}) {
    run_ = RunGroups(host_, groups);
    // Checked on every Run, so a test that looks at a single case still notices when the judge and
    // the log disagree about another.
    ExpectJudgedAsLogged(run_);
    grouped_ = Grouped(run_, groups.empty() ? AllGroups() : groups);
    return HostTest::CasesOf(run_);
  }

  // The case of that group with that number (a blank one, failing every check, when the log
  // has none).
  const CaseResult* Case(const std::string& group, int number) const {
    // Never returns null, so callers may dereference the result at once: a missing case adds a
    // failure and yields a stand-alone blank one. That blank is static because the pointer must
    // outlive this call, and its outcome is set to kUnsupported so that it matches neither
    // kSuccess nor kFailed.
    const CaseResult* found = FindCase(grouped_, group, number);
    if (!found) {
      ADD_FAILURE() << "no case " << group << " " << number << " in " << kLog
                    << "; the run's errors: " << run_.errors.size();
      static CaseResult missing;
      missing.outcome = Outcome::kUnsupported;
      return &missing;
    }
    return found;
  }
  // Most single-number checks concern the lookup group; for another group the name has to be
  // given.
  const CaseResult* Case(int number) const { return Case("GetHostByName", number); }

  static bool Says(const CaseResult* c, const std::string& text) {
    if (!c) return false;
    for (const auto& l : c->lines) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }

  CheckedHost host_;
  ModuleReport run_;
  GroupedCases grouped_;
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
    // The first line of the case goes into the message, guarded because a case may have no lines.
    EXPECT_EQ(Outcome::kSuccess, c->outcome) << n << " " << (c->lines.empty() ? "" : c->lines[0]);
  }
  // Case 4 really ran through the companion applet, which exited with its lookup pending.
  std::vector<AppletEvent> ext = host_.applets().EventsTo(0x01033D5A);
  // Both events are needed: a start alone would not show that the applet also exited.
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
  for (const auto& call : net().CallsOf(net::NetOp::kGetHostByName)) {
    // rfind with position 0 is a prefix test, so calls count by the host name their arguments
    // begin with. The case needs exactly two, the lookup and its repeat;
    // ShortTtlHostThatDoesNotResolveFailsAtOnce expects one.
    ttl += call.args.rfind("shortttl.pelk.test", 0) == 0 ? 1 : 0;
  }
  EXPECT_EQ(2, ttl);
  HostTest::ExpectCleanEnd(host_);
}

// Each row breaks one string, by dropping it, by a port one above 65535 or by a text one character
// too long, and init must stop with a debug line that names it. No case may reach the module log.
// The fixture's own host stays unused; every row builds a fresh one so that rows cannot affect
// each other.
TEST_F(NetMgrRun, TestDataFailuresStopInitWithTheirDebugLine) {
  struct Row {
    int id;
    std::string text;
    std::string line;
  } rows[] = {{28, "", "Unable to retrieve IDS_SHORT_TTL_HOST from fs:/~0x01010001/testdata.rzx"},
              {11, "65536", "IDS_DISCARD_PORT out of range: 65536 > 65535"},
              {3, "", "Unable to retrieve IDS_GETHOSTBYNAME_KNOWN_HOST from "},
              // Sizes are the wide resource's bytes with its terminator: 66 and 128 are too long.
              {1, std::string(32, '1'), "Unable to retrieve IDS_IP_RANGE_LOW from "},
              {19, std::string(63, 'u'), "Unable to retrieve IDS_UNKNOWN_HOST from "}};
  for (const Row& row : rows) {
    CheckedHost h;
    h.files().Place(kTestDataPath, TestData(row.id, row.text), "_host");
    ModuleReport r = HostTest::RunJudged(h, RunRequest{"zepnetmgr"});
    for (const auto& [file, c] : HostTest::CasesOf(r))
      EXPECT_NE(kLog, file) << "no case runs: " << c.title;
    std::string dbg;
    // The debug file is looked up by name below the host's root, and all matches are joined, so
    // the check does not depend on the directory it is written to.
    for (const auto& e : std::filesystem::recursive_directory_iterator(h.files().root())) {
      if (e.path().filename() == "zep.dbg") dbg += HostTest::ReadFile(e.path());
    }
    EXPECT_NE(std::string::npos, dbg.find(row.line)) << dbg;
    HostTest::ExpectCleanEnd(h);
  }
}

// The other side of the 65536 row above: 65535 must let init pass. Case adds a failure when case 9
// is missing, so its presence alone shows that the run got through the group.
TEST_F(NetMgrRun, TheHighestDiscardPortIsAccepted) {
  host_.files().Place(kTestDataPath, TestData(11, "65535"), "_host");
  Run();
  ASSERT_NE(nullptr, Case(9));
}

// The longest strings within the bounds (64 bytes for an address, 126 for a host name, as wide
// text with its terminator) are accepted.
TEST_F(NetMgrRun, TheLongestTestDataStringsAreAccepted) {
  std::string data = TestData(1, "10.20.0.1" + std::string(22, ' '));
  std::istringstream in(data);
  std::string out, line;
  while (std::getline(in, line)) {
    // TestData replaces one string per call, so the second one is exchanged here by hand.
    out += line.rfind("string 19 ", 0) == 0 ? "string 19 \"" + std::string(62, 'u') + "\"" : line;
    out += "\n";
  }
  host_.files().Place(kTestDataPath, out, "_host");
  Run({"GetHostByName"});
  EXPECT_EQ(Outcome::kSuccess, Case(1)->outcome) << LinesOf(Case(1));
  bool looked = false;
  for (const auto& call : net().CallsOf(net::NetOp::kGetHostByName)) {
    // The blank after the 62 letters ends the name in the recorded arguments, so a name cut short
    // or run on would not match.
    looked = looked || call.args.rfind(std::string(62, 'u') + " ", 0) == 0;
  }
  EXPECT_TRUE(looked) << "the whole name was stored";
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
  // The entry still holds the correct address, so case 2 can fail only because the answer does not
  // come.
  net().SetHost("known.pelk.test", net::DnsEntry{{htonl(net::kKnownAddr)}, 0, -1, true});
  Run();
  const CaseResult* c = Case(2);
  ASSERT_NE(nullptr, c);
  EXPECT_EQ(Outcome::kFailed, c->outcome);
  EXPECT_TRUE(Says(c, "WatchDog was called!!!"));
  // The verdict came 30 s of virtual time after the case started.
  const ModuleLog* log = host_.logs().Find(kLog);
  ASSERT_NE(nullptr, log);
  // Takes the time of case 2's header and of the first line logged under it. Once verdict is set
  // neither changes again, so later groups, which have a case 2 of their own, do not disturb the
  // pair.
  uint64_t start = 0, verdict = 0;
  bool in2 = false;
  for (const LogRecord& rec : log->records) {
    if (rec.kind == LogRecord::Kind::kCase) {
      in2 = rec.code == 2;
      if (in2 && !verdict) start = rec.timeMs;
    }
    if (in2 && rec.kind == LogRecord::Kind::kLine && !verdict) verdict = rec.timeMs;
  }
  // Exact equality is possible because the times come from the virtual clock: a start at 5000 ms
  // demands a verdict at 35000 ms.
  EXPECT_EQ(30000u, verdict - start);
  EXPECT_EQ(Outcome::kSuccess, Case(3)->outcome) << "the next case starts clean";
  // The companion never gets its first answer either; its case ends by its own watchdog.
  EXPECT_EQ(Outcome::kFailed, Case(4)->outcome);
  EXPECT_TRUE(Says(Case(4), "WatchDog was called!!!"));
}

// A port whose cancel does not stop the answer. Only the cancels of the case under test are
// spoiled here (the companion's lookup is cancelled as it closes; an answer after that fails
// the exit-while-pending case, see the scenarios cancel-ignored and late-companion-callback).
TEST_F(NetMgrRun, ACallbackAfterCancelFailsCaseSeven) {
  // Bound to one host name, so cancels of lookups for other hosts keep working; case 8, which
  // cancels a lookup of the known host, still passes.
  net().Queue(net::NetOp::kCancelLookup, {1}, "unknown.pelk.test");
  Run();
  EXPECT_EQ(Outcome::kFailed, Case(7)->outcome);
  EXPECT_TRUE(Says(Case(7), "callback reached although cancelled!!!"));
  EXPECT_EQ(Outcome::kSuccess, Case(8)->outcome);
}

TEST_F(NetMgrRun, ACallbackAfterCancelFailsCaseEight) {
  net().At(net::NetOp::kCancelLookup, 2, 1, "known.pelk.test");  // the first is the companion's
  Run();
  EXPECT_EQ(Outcome::kSuccess, Case(7)->outcome);
  EXPECT_EQ(Outcome::kFailed, Case(8)->outcome);
  // The three counters show the fault: callback 1 was cancelled and must not have run, while
  // callbacks 2 and 3 are due.
  EXPECT_TRUE(Says(Case(8), "callback1: 1 callback2: 1 callback3: 1"));
}

TEST_F(NetMgrRun, AnOlderPlatformRefusesTheCompanionAndSkipsTheNewerCases) {
  // A version just below 3.0.3. Cases behind the gate are not left out of the log: they are logged
  // with a text that says why they did not run, and case 4 ends in success, so numbering and
  // grouping stay the same.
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
  net().faults.InCall(net::NetOp::kINETMGR_Release, 1, -1);
  Run();
  EXPECT_EQ(Outcome::kFailed, Case(4)->outcome);
  // The text says that the failure came from the companion, not what went wrong there. A companion
  // that cannot create its manager gives the same text in the fault table below.
  EXPECT_TRUE(Says(Case(4), "External app error"));
  EXPECT_EQ(Outcome::kSuccess, Case(5)->outcome);
}

TEST_F(NetMgrRun, KnownHostFaultsFailCaseTwoWithTheirTexts) {
  // Each row spoils another step of case 2: the looked-up addresses, the connect, the read or the
  // text received. The logged text has to fit the step, so a case that fails for some other reason
  // does not pass the row.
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
       [](net::NetService& n) { n.Queue(net::NetOp::kConnectCallback, {NET_ECONNREFUSED}); },
       "Connect callback: 517"},
      {"read error", [](net::NetService& n) { n.Queue(net::NetOp::kRead, {-1}); }, "Read: 1"},
      // The waits on the platform end by the lookup watchdog.
      {"connect that never completes",
       [](net::NetService& n) { n.Queue(net::NetOp::kConnect, {0}); }, "WatchDog was called!!!"},
      {"host that never sends its text",
       [](net::NetService& n) {
         // The peer is still there and can be connected to, but has nothing to send, so the case
         // waits for data until its watchdog ends it.
         n.peers[{net::kKnownAddr, net::kKnownPort}].pieces.clear();
       },
       "WatchDog was called!!!"},
  };
  for (const Row& row : rows) {
    // A host of its own per row, since queued results and changed peers would otherwise carry over
    // into the next one.
    CheckedHost h;
    h.files().Place(kTestDataPath, TestData(), "_host");
    row.script(net::NetOf(h));
    ModuleReport r = RunGroups(h, {"GetHostByName"});
    ExpectJudgedAsLogged(r);
    GroupedCases g = Grouped(r, {"GetHostByName"});
    const CaseResult* c2 = FindCase(g, "GetHostByName", 2);
    ASSERT_NE(nullptr, c2) << row.what;
    EXPECT_EQ(Outcome::kFailed, c2->outcome) << row.what;
    EXPECT_TRUE(Says(c2, row.text)) << row.what << ": " << (c2->lines.empty() ? "" : c2->lines[0]);
  }
}

TEST_F(NetMgrRun, ShortTtlHostThatDoesNotResolveFailsAtOnce) {
  // No addresses and an error: NET_EHOSTNOTFOUND shows in the log as 563. The case must stop at
  // this first answer instead of waiting to look the name up again.
  net().SetHost("shortttl.pelk.test", net::DnsEntry{{}, NET_EHOSTNOTFOUND});
  Run();
  EXPECT_TRUE(Says(Case(3), "nResult: 563"));
  int ttl = 0;
  for (const auto& call : net().CallsOf(net::NetOp::kGetHostByName)) {
    ttl += call.args.rfind("shortttl.pelk.test", 0) == 0 ? 1 : 0;
  }
  EXPECT_EQ(1, ttl) << "no relookup";
}

// ---------------------------------------------------------------- all groups

// What each case of a good port ends with: POST_PROCESS (with TEST_TEMP_STATUS SUCCESS) for the
// cases that report for later evaluation, UNSUPPORTED for the simulator's network close, else
// SUCCESS.
Outcome ExpectedOnAGoodPort(const std::string& group, int number) {
  // A post-process case keeps this outcome even when it fails; its real verdict is the value of
  // TEST_TEMP_STATUS. That is why the callers compare the values as well as the outcome.
  if (group == "SetDormancyTimeout") return Outcome::kPostProcess;
  if (group == "SelectNetwork" && number >= 2) return Outcome::kPostProcess;
  if (group == "SetLinger" && number == 9) return Outcome::kPostProcess;
  if (group == "NetworkClose" && number == 1) return Outcome::kUnsupported;
  return Outcome::kSuccess;
}

// The linger the module's own manager (the first one made) had when it was released.
int LingerAtRelease(net::NetService& n) {
  // Searches the recorded releases for manager 1 with result 0. The blank in "mgr=1 " keeps
  // managers 10 and up out, and 7 is the length of "linger=", so stoi starts at the number.
  // Without such a release the answer is -1, which no expected linger equals.
  for (const auto& call : n.CallsOf(net::NetOp::kINETMGR_Release)) {
    if (call.args.rfind("mgr=1 ", 0) == 0 && call.result == 0) {
      return std::stoi(call.args.substr(call.args.find("linger=") + 7));
    }
  }
  return -1;
}

// The wide check of a run without faults: every group with its number of cases, every case with
// its verdict, and afterwards a device left as it was found. A case added to the module has to be
// added to the counts and to the total below.
TEST_F(NetMgrRun, AGoodPortEndsAllSixtyOneCasesWithTheirVerdicts) {
  Run();
  const std::map<std::string, int> counts = {{"GetHostByName", 9},
                                             {"GetLastError", 1},
                                             {"GetMyIPAddr", 1},
                                             {"GetOpt", 8},
                                             {"NetStatus", 2},
                                             {"OnEvent", 3},
                                             {"OpenSocket", 3},
                                             {"SetLinger", 9},
                                             {"SetMask", 4},
                                             {"SetOpt", 6},
                                             {"SetDormancyTimeout", 7},
                                             {"SelectNetwork", 4},
                                             {"GetDefaultNetwork", 1},
                                             {"GetLastNetDownReason", 1},
                                             {"NetworkClose", 2}};
  // Has to stop the test when it fails: a surplus group would be named "?", and counts.at would
  // throw on that name.
  ASSERT_EQ(15u, grouped_.size());
  int total = 0;
  for (const auto& [group, cases] : grouped_) {
    EXPECT_EQ(counts.at(group), static_cast<int>(cases.size())) << group;
    for (const CaseResult& c : cases) {
      ++total;
      Outcome want = ExpectedOnAGoodPort(group, c.number);
      EXPECT_EQ(OutcomeName(want), std::string(OutcomeName(c.outcome)))
          << group << " " << c.number << " " << c.title << ": " << LinesOf(&c);
      if (want == Outcome::kPostProcess) {
        // The whole list is compared, so a second value, or a second status, fails as well.
        std::vector<std::pair<std::string, std::string>> only = {{"TEST_TEMP_STATUS", "SUCCESS"}};
        EXPECT_EQ(only, c.values) << group << " " << c.number;
      }
    }
  }
  EXPECT_EQ(61, total);
  // The groups wait on the virtual clock for minutes; none of it is real time.
  const ModuleLog* log = host_.logs().Find(kLog);
  ASSERT_NE(nullptr, log);
  // 8 minutes are 480000 ms on the virtual clock. A smaller time of the last record would mean
  // that waits were skipped.
  EXPECT_GT(log->records.back().timeMs, 8u * 60 * 1000);
  HostTest::ExpectCleanEnd(host_);
  // Options are as the device had them, the linger as the last group that set it left it.
  CheckedHost fresh;
  net::NetService& clean = net::NetOf(fresh);
  // Compared with an untouched host instead of fixed bytes, so the check follows the defaults of
  // the fake.
  for (int32_t opt : {INET_OPT_DEF_RLP, INET_OPT_CUR_RLP, INET_OPT_PPP_AUTH, INET_OPT_DDTM_PREF}) {
    EXPECT_EQ(clean.options[opt], net().options[opt]) << "option " << opt;
  }
  EXPECT_EQ(15, LingerAtRelease(net()));
  // A registration left over would go on receiving events after the run, so it counts as an error
  // even when every case passed.
  EXPECT_EQ(0, net().EventRegistrations());
}

// One scripted port fault: the groups run, the script, and the case it must fail with its text.
struct FaultRow {
  const char* what;
  std::vector<std::string> groups;
  // Called twice per row, on a host that only supplies the starting options and on the one that
  // runs. It must work on its arguments alone and keep no state between the calls.
  std::function<void(Host&, net::NetService&)> script;
  const char* group;
  // Counted inside the group, as the module logs it; OnEvent and SetMask begin at 0, the other
  // groups at 1.
  int number;
  Outcome outcome;
  const char* text;
  const char* status = nullptr;  // TEST_TEMP_STATUS of a POST_PROCESS case
  // A wait that never ends: the recorded call that started it. The case's verdict must come
  // the watchdog time of virtual time after the last such call, and the group runs on.
  std::optional<net::NetOp> waitOp;
};

// The limit of the waits that end with "WatchDog was called!!!". The waits for a network state
// have their own, such as 60000 ms for the network to go down or dormant, so rows for those set no
// waitOp.
constexpr uint64_t kWatchdogMs = 30000;

// A wait of the case that never ends (the script stops the connect, bind or send): the case
// fails by its watchdog. waitOp is the recorded call that started the wait.
FaultRow Stalled(const char* what, const char* group, int number,
                 std::function<void(Host&, net::NetService&)> script, net::NetOp waitOp,
                 Outcome outcome = Outcome::kFailed) {
  // The status follows from the outcome: a post-process case that stalls keeps kPostProcess and
  // shows its failure as FAILED, while for other cases null switches the status check off.
  return FaultRow{what,
                  {group},
                  std::move(script),
                  group,
                  number,
                  outcome,
                  "WatchDog was called!!!",
                  outcome == Outcome::kPostProcess ? "FAILED" : nullptr,
                  waitOp};
}

// The n-th write-like call of op (from 1) would block and the socket never becomes writeable.
std::function<void(Host&, net::NetService&)> NeverWriteable(net::NetOp op, int n = 1) {
  // Both halves are needed. The first makes the n-th call of op block, the second swallows the
  // wait for the socket that follows. Queue acts on the next writeable wait, so this fits only
  // where no earlier wait comes first; the datagram close of SetLinger picks its wait by number
  // instead. The captures are copies because the function outlives this call.
  return [op, n](Host&, net::NetService& s) {
    s.At(op, n, NET_WOULDBLOCK);
    s.Queue(net::NetOp::kWriteable, {1});
  };
}
// The n-th connect (from 1) is accepted and never completes.
std::function<void(Host&, net::NetService&)> NeverConnects(int n = 1) {
  // The scripted SUCCESS replaces the fake's own handling, so no callback follows. n counts the
  // connects of the whole run, not of one case: the rows for SetLinger 8 and 9 pass 5 and 6, and a
  // connect added to an earlier case of that group would shift them.
  return [n](Host&, net::NetService& s) { s.At(net::NetOp::kConnect, n, SUCCESS); };
}

// When the verdict line of a watchdog came: the virtual time of the first line of case number
// saying text, or 0.
uint64_t LineTime(const ModuleLog& log, int number, const std::string& text) {
  // Each case header switches the search on or off by its number. Numbers repeat from group to
  // group and the first match wins, so the time is unambiguous only in a run of a single group.
  bool in = false;
  for (const LogRecord& rec : log.records) {
    if (rec.kind == LogRecord::Kind::kCase) in = rec.code == number;
    if (in && rec.text.find(text) != std::string::npos) return rec.timeMs;
  }
  return 0;
}

// Every row runs its group on a scripted host and checks four things: the case fails with the text
// of its fault, the module ends cleanly, changed settings are back, and for a stalled wait the
// watchdog came on time with the rest of the group still run.
TEST(NetMgrFaults, EachGroupFailsItsCaseWithTheTextOfTheFault) {
  using N = net::NetService;
  const FaultRow
      rows[] =
          {
              {"the name that must not resolve resolves",
               {"GetHostByName"},
               [](Host&, N& n) {
                 n.SetHost("unknown.pelk.test", net::DnsEntry{{htonl(0x0A140063)}});
               },
               "GetHostByName",
               1,
               Outcome::kFailed,
               "nResult: 1"},
              {"the short-TTL host answered from a stale cache inside the call",
               {"GetHostByName"},
               [](Host&, N& n) {
                 // With inCall set the answer comes before GetHostByName returns, which is what
                 // marks it as stale here: the address itself is the right one.
                 net::DnsEntry e{{htonl(net::kShortTtlAddr)}};
                 e.inCall = true;
                 n.SetHost(net::kShortTtlHost, e);
               },
               "GetHostByName",
               3,
               Outcome::kFailed,
               "nResult: 1"},
              {"a released manager takes its pending lookups with it",
               {"GetHostByName"},
               [](Host&, N& n) { n.faults.Drop(net::NetOp::kINETMGR_Release, 1, -1); },
               "GetHostByName",
               6,
               Outcome::kFailed,
               "WatchDog was called!!!"},
              {"a NULL name answered with another error than 563",
               {"GetHostByName"},
               [](Host&, N& n) {
                 // The fake keeps the answer for a NULL name under a key of its own, so it can be
                 // scripted like a host. EBADPARM shows in the log as 14.
                 n.SetHost(net::kNullHostName, net::DnsEntry{{}, EBADPARM});
               },
               "GetHostByName",
               9,
               Outcome::kFailed,
               "nResult: 14"},
              {"the companion applet cannot create its network manager",
               {"GetHostByName"},
               // Manager 1 is the module's own (made by init), manager 2 the companion's.
               [](Host&, N& n) { n.At(net::NetOp::kCreateNetMgr, 2, EFAILED); },
               "GetHostByName",
               4,
               Outcome::kFailed,
               "External app error"},
              {"the manager of the released-with-pending-queries case cannot be created",
               {"GetHostByName"},
               [](Host&, N& n) { n.At(net::NetOp::kCreateNetMgr, 3, ENOMEMORY); },
               "GetHostByName",
               6,
               Outcome::kFailed,
               "INetMgr CreateInstance failed: 2"},
              {"a socket of type 66",
               {"GetLastError"},
               [](Host&, N& n) { n.Queue(net::NetOp::kOpenSocket, {0}); },
               "GetLastError",
               1,
               Outcome::kFailed,
               "ps: "},
              {"own address one below the range",
               {"GetMyIPAddr"},
               [](Host&, N& n) { n.deviceAddr = 0x0A140000; },
               "GetMyIPAddr",
               1,
               Outcome::kFailed,
               "IP address is out of range: 10.20.0.0 < 10.20.0.1"},
              {"own address one above the range",
               {"GetMyIPAddr"},
               [](Host&, N& n) { n.deviceAddr = 0x0A14FFFF; },
               "GetMyIPAddr",
               1,
               Outcome::kFailed,
               "IP address is out of range: 10.20.255.255 > 10.20.255.254"},
              {"an option that does not exist is read",
               {"GetOpt"},
               [](Host&, N& n) { n.Queue(net::NetOp::kGetOpt, {0}, "-72"); },
               "GetOpt",
               1,
               Outcome::kFailed,
               "GetOpt: 0"},
              {"an RLP option of 12 bytes",
               {"GetOpt"},
               [](Host&, N& n) { n.options[INET_OPT_DEF_RLP].resize(12); },
               "GetOpt",
               2,
               Outcome::kFailed,
               "GetOpt size 8 != 12"},
              {"the current RLP settings answer 522",
               {"GetOpt"},
               [](Host&, N& n) { n.Queue(net::NetOp::kGetOpt, {NET_ENOPROTOOPT}, "1"); },
               "GetOpt",
               3,
               Outcome::kUnsupported,
               "INETMGR_GetOpt-1"},
              {"no configured DNS server",
               {"GetOpt"},
               [](Host&, N& n) {
                 // Four zero bytes are the address 0.0.0.0. The read itself succeeds, so the case
                 // has to treat a zero address as none.
                 n.options[INET_OPT_DNS_SERVERS] = {0, 0, 0, 0};
               },
               "GetOpt",
               5,
               Outcome::kFailed,
               "No address returned"},
              {"urgent info enabled with limit 0",
               {"GetOpt"},
               [](Host&, N& n) {
                 n.options[INET_OPT_UDP_URGENT] = {1, 0, 0, 0};
               },
               "GetOpt",
               7,
               Outcome::kFailed,
               "GetOpt2 - zero limit"},
              {"the network stays up",
               {"NetStatus"},
               [](Host&, N& n) { n.forcedState = NET_STATE_OPEN; },
               "NetStatus",
               1,
               Outcome::kFailed,
               "PPP did not go down or dormant"},
              {"the network never comes up",
               {"NetStatus"},
               [](Host&, N& n) { n.forcedState = NET_STATE_CLOSED; },
               "NetStatus",
               2,
               Outcome::kFailed,
               "PPP did not come up"},
              {"an invalid event code",
               {"OnEvent"},
               // OnEvent calls 1 and 2 are the deregistrations at the end of case 0; 3 registers.
               [](Host&, N& n) { n.RaiseAfter(net::NetOp::kOnEvent, 3, 9, 0); },
               "OnEvent",
               1,
               Outcome::kFailed,
               "invalid event: 9"},
              {"a dormant event while the network stays up",
               {"OnEvent"},
               [](Host&, N& n) {
                 // The event claims a state the fake is not in. The case weighs events against the
                 // network state, so the claim is reported as a fake one.
                 n.RaiseAfter(net::NetOp::kOnEvent, 3, NETEVT_STATE, NET_STATE_DORMANT);
               },
               "OnEvent",
               1,
               Outcome::kFailed,
               "fake events received: 0x0020"},
              {"the network reads dormant at the start of case 1 but comes up from down",
               {"OnEvent"},
               // NetStatus call 1 is case 0's poll (the network is down), call 2 case 1's first
               // read.
               [](Host&, N& n) { n.At(net::NetOp::kNetStatus, 2, NET_STATE_DORMANT); },
               "OnEvent",
               1,
               Outcome::kFailed,
               "fake events received: 0x1001"},
              {"the address event never comes",
               {"OnEvent"},
               [](Host&, N& n) { n.droppedEvents.insert(NETEVT_ADDRESS); },
               "OnEvent",
               1,
               Outcome::kFailed,
               "not all net events received: 0x0FFF != 0x1FFF"},
              {"a socket event inside the socket's release",
               {"OnEvent"},
               [](Host&, N& n) { n.faults.InCall(net::NetOp::kISOCKPORT_Release, 1, -1); },
               "OnEvent",
               2,
               Outcome::kFailed,
               "Woke up synchronously and unexpectedly in the middle of a socket close operation"},
              {"a short datagram send",
               {"OpenSocket"},
               [](Host&, N& n) { n.Queue(net::NetOp::kSendTo, {5}); },
               "OpenSocket",
               3,
               Outcome::kFailed,
               "SendTo2: 5"},
              {"a socket of type 99",
               {"OpenSocket"},
               [](Host&, N& n) { n.Queue(net::NetOp::kOpenSocket, {0}); },
               "OpenSocket",
               1,
               Outcome::kFailed,
               "OpenSocket succeeded"},
              {"the socket closer is never called",
               {"SetLinger"},
               [](Host&, N& n) { n.closersNeverCalled = true; },
               "SetLinger",
               7,
               Outcome::kFailed,
               "Closer not called"},
              {"the local name after a close answers 0",
               {"SetLinger"},
               [](Host&, N& n) { n.At(net::NetOp::kIOCtl, 2, 0, "4110"); },
               "SetLinger",
               6,
               Outcome::kFailed,
               "getsockname 3 failed: 0"},
              {"the network stays up after the linger",
               {"SetLinger"},
               [](Host&, N& n) { n.neverDown = true; },
               "SetLinger",
               3,
               Outcome::kFailed,
               "Wrong netState: 2"},
              {"the linger notification never comes",
               {"SetMask"},
               [](Host&, N& n) { n.droppedNotify = NMASK_NET_LINGER; },
               "SetMask",
               1,
               Outcome::kFailed,
               "Not all net events received: 0x000B != 0x000F"},
              {"the dormant notification comes while the network reads up",
               {"SetMask"},
               // NetStatus call 1 is case 0's poll, call 2 the resume check of case 1.
               [](Host&, N& n) {
                 // The two settings work together: after 10 seconds the network really goes
                 // dormant and the notification is genuine, but the second status read answers
                 // open, so the case must hold the notification to be false.
                 n.dormancySecs = 10;
                 n.At(net::NetOp::kNetStatus, 2, NET_STATE_OPEN);
               },
               "SetMask",
               1,
               Outcome::kFailed,
               "Fake events received: 0x0008"},
              {"the negotiated RLP settings can be written",
               {"SetOpt"},
               [](Host&, N& n) { n.Queue(net::NetOp::kSetOpt, {0}, "2"); },
               "SetOpt",
               4,
               Outcome::kFailed,
               "setopt(NEG): 0"},
              {"the RLP read-back answers 522 after the write",
               {"SetOpt"},
               [](Host&, N& n) { n.At(net::NetOp::kGetOpt, 2, NET_ENOPROTOOPT, "0"); },
               "SetOpt",
               2,
               Outcome::kUnsupported,
               "INETMGR_GetOpt-3"},
              {"the RLP read-back differs",
               {"SetOpt"},
               [](Host&, N& n) { n.At(net::NetOp::kGetOpt, 2, 0, "1"); },
               "SetOpt",
               3,
               Outcome::kFailed,
               "INETMGR_GetOpt-3 results"},
              {"the credential read-back fails after the write",
               {"SetOpt"},
               [](Host&, N& n) { n.At(net::NetOp::kGetOpt, 3, 14, "4"); },
               "SetOpt",
               5,
               Outcome::kFailed,
               "GetOpt3: 14"},
              {"stored credentials of 65 bytes",
               {"SetOpt"},
               [](Host&, N& n) { n.options[INET_OPT_PPP_AUTH].resize(65); },
               "SetOpt",
               5,
               Outcome::kFailed,
               "GetOpt1 buffer size 64 < 65"},
              {"the transmission mode cannot be switched off",
               {"SetOpt"},
               [](Host&, N& n) { n.At(net::NetOp::kSetOpt, 2, NET_ENOPROTOOPT, "6"); },
               "SetOpt",
               6,
               Outcome::kUnsupported,
               "SetOpt2"},
              {"a device that never goes dormant",
               {"SetDormancyTimeout"},
               [](Host&, N& n) { n.neverDormant = true; },
               "SetDormancyTimeout",
               7,
               Outcome::kPostProcess,
               "device did not go dormant",
               "FAILED"},
              {"the dormancy option refuses 0",
               {"SetDormancyTimeout"},
               [](Host&, N& n) { n.Queue(net::NetOp::kSetOpt, {EBADPARM}, "11"); },
               "SetDormancyTimeout",
               1,
               Outcome::kPostProcess,
               "SetDormancyTimeout value:0 failed: 14",
               "FAILED"},
              {"UMTS with no valid profile",
               {"SelectNetwork"},
               [](Host&, N& n) {
                 // Mode 3 is one of the UMTS modes, which need a stored profile. The only profile
                 // consists of zeros, and one whose first byte is 0 does not count, so the list is
                 // not empty and still offers nothing to select.
                 n.servingMode = 3;
                 n.umtsProfiles = {std::vector<uint8_t>(NET_UMTS_PROFILE_SIZE, 0)};
               },
               "SelectNetwork",
               1,
               Outcome::kFailed,
               "Valid UMTS profile not found"},
              {"an unexpected system mode",
               {"SelectNetwork"},
               [](Host&, N& n) { n.servingMode = 1; },
               "SelectNetwork",
               1,
               Outcome::kFailed,
               "Unexpected system mode: 1"},
              {"the multicast bind never completes",
               {"SelectNetwork"},
               [](Host&, N& n) {
                 // The 0 lets the bind of case 1 through; case 2 then gets -2 for its bind and
                 // again for the immediate retry. A single -2 would not do, because the retry
                 // would succeed and the case would pass.
                 n.Queue(net::NetOp::kBind, {0, -2, -2});
               },
               "SelectNetwork",
               2,
               Outcome::kPostProcess,
               "Timer expired",
               "FAILED"},
              {"the default network cannot be selected",
               {"GetDefaultNetwork"},
               [](Host&, N& n) { n.Queue(net::NetOp::kSetOpt, {EBADPARM}, "7"); },
               "GetDefaultNetwork",
               1,
               Outcome::kFailed,
               "INETMGR_SelectNetwork failed: 14"},
              {"the network never closes",
               {"GetLastNetDownReason"},
               [](Host&, N& n) { n.neverDown = true; },
               "GetLastNetDownReason",
               1,
               Outcome::kFailed,
               "network did not close"},
              {"the second bind fails",
               {"NetworkClose"},
               [](Host&, N& n) { n.At(net::NetOp::kBind, 2, -1); },
               "NetworkClose",
               2,
               Outcome::kFailed,
               "Bind2: 1"},
              // Waits that never end fail their case by the watchdog and the group goes on.
              Stalled("the default network's bind never completes", "GetDefaultNetwork", 1,
                      NeverWriteable(net::NetOp::kBind), net::NetOp::kWriteable),
              Stalled("the down-reason bind never completes", "GetLastNetDownReason", 1,
                      NeverWriteable(net::NetOp::kBind), net::NetOp::kWriteable),
              Stalled("the own-address send never completes", "GetMyIPAddr", 1,
                      NeverWriteable(net::NetOp::kSendTo), net::NetOp::kWriteable),
              Stalled("the RLP query's bind never completes", "GetOpt", 2,
                      NeverWriteable(net::NetOp::kBind), net::NetOp::kWriteable),
              Stalled("the connect that brings the network up never completes", "NetStatus", 2,
                      NeverConnects(), net::NetOp::kConnect),
              Stalled(
                  "the first bind while the network closes never completes", "NetworkClose", 2,
                  [](Host&, N& n) {
                    // NeverWriteable does not fit here, since CloseBind1 and CloseBind2 wait for
                    // the socket to become readable. Case 1 of the group binds nothing, so bind 1
                    // is the one in CloseBind1.
                    n.At(net::NetOp::kBind, 1, NET_WOULDBLOCK);
                    n.Queue(net::NetOp::kReadable, {1});
                  },
                  net::NetOp::kReadable),
              Stalled(
                  "the second bind while the network closes never completes", "NetworkClose", 2,
                  [](Host&, N& n) {
                    // Bind 1 goes through, so the network opens and is released before
                    // CloseRecreate leads to bind 2, the one spoiled here.
                    n.At(net::NetOp::kBind, 2, NET_WOULDBLOCK);
                    n.Queue(net::NetOp::kReadable, {1});
                  },
                  net::NetOp::kReadable),
              Stalled("the event cycle's connect never completes", "OnEvent", 1, NeverConnects(),
                      net::NetOp::kConnect),
              Stalled("the event cycle's first write never completes", "OnEvent", 1,
                      NeverWriteable(net::NetOp::kWrite), net::NetOp::kWriteable),
              Stalled("the event cycle's second write never completes", "OnEvent", 1,
                      NeverWriteable(net::NetOp::kWrite, 2), net::NetOp::kWriteable),
              Stalled("the close-watch bind never completes", "OnEvent", 2,
                      NeverWriteable(net::NetOp::kBind), net::NetOp::kWriteable),
              Stalled("the stream socket's connect never completes", "OpenSocket", 2,
                      NeverConnects(), net::NetOp::kConnect),
              Stalled("the datagram send never completes", "OpenSocket", 3,
                      NeverWriteable(net::NetOp::kSendTo), net::NetOp::kWriteable),
              Stalled("the dormancy case's connect never completes", "SetDormancyTimeout", 3,
                      NeverConnects(), net::NetOp::kConnect, Outcome::kPostProcess),
              Stalled("the dormancy case's write never completes", "SetDormancyTimeout", 3,
                      NeverWriteable(net::NetOp::kWrite), net::NetOp::kWriteable,
                      Outcome::kPostProcess),
              Stalled("the dormancy case's datagram send never completes", "SetDormancyTimeout", 6,
                      NeverWriteable(net::NetOp::kSendTo), net::NetOp::kWriteable,
                      Outcome::kPostProcess),
              Stalled("the linger case's connect never completes", "SetLinger", 3, NeverConnects(),
                      net::NetOp::kConnect),
              Stalled("the linger case's write never completes", "SetLinger", 3,
                      NeverWriteable(net::NetOp::kWrite), net::NetOp::kWriteable),
              Stalled("the linger case's datagram send never completes", "SetLinger", 6,
                      NeverWriteable(net::NetOp::kSendTo), net::NetOp::kWriteable),
              Stalled(
                  "the linger case's datagram close never completes", "SetLinger", 6,
                  [](Host&, N& n) {
                    // The send waits once for the socket (the first writeable wait); the
                    // close's wait is the second, and only that one is dropped.
                    n.Queue(net::NetOp::kIOCtl, {NET_WOULDBLOCK},
                            std::to_string(ISOCKPORT_IOCTL_CLOSE));
                    n.At(net::NetOp::kWriteable, 2, 1);
                  },
                  net::NetOp::kWriteable),
              Stalled("the linger-0 connect never completes", "SetLinger", 8, NeverConnects(5),
                      net::NetOp::kConnect),
              Stalled("the dormant-linger connect never completes", "SetLinger", 9,
                      NeverConnects(6), net::NetOp::kConnect, Outcome::kPostProcess),
              Stalled("the notification cycle's connect never completes", "SetMask", 1,
                      NeverConnects(), net::NetOp::kConnect),
              Stalled("the notification cycle's first write never completes", "SetMask", 1,
                      NeverWriteable(net::NetOp::kWrite), net::NetOp::kWriteable),
              Stalled("the notification cycle's second write never completes", "SetMask", 1,
                      NeverWriteable(net::NetOp::kWrite, 2), net::NetOp::kWriteable),
              Stalled("the RLP write's bind never completes", "SetOpt", 2,
                      NeverWriteable(net::NetOp::kBind), net::NetOp::kWriteable),
          };
  // What the same groups leave on a good port: the option values and the manager's linger.
  std::map<std::string, int> goodLinger;
  std::map<std::string, size_t> goodCases;
  // Up to three hosts serve a row: one for the options before the run, one unscripted for the good
  // result of the group, and one for the run with the fault.
  for (const FaultRow& row : rows) {
    // The options as the scripted device has them before the run.
    CheckedHost before;
    // Some scripts change options themselves, such as credentials of 65 bytes or RLP settings of
    // 12. Restored then means back to these values, not to the defaults, so the script has to run
    // before they are saved.
    row.script(before, net::NetOf(before));
    const std::map<int32_t, std::vector<uint8_t>> saved = net::NetOf(before).options;
    before.ClearFaults();  // scripted only for the options it starts with; nothing runs in it
    std::string key = row.groups[0];
    // The good run depends on the group alone, so it is made once per group and reused by later
    // rows. goodCases is filled together with goodLinger, hence one test covers both.
    if (!goodLinger.count(key)) {
      CheckedHost g;
      g.files().Place(kTestDataPath, TestData(), "_host");
      GroupedCases all = Grouped(RunGroups(g, row.groups), row.groups);
      // The host is finished before the linger is read, so that a release made during the teardown
      // is on record too.
      FinishAndCollectLeaks(g);
      goodLinger[key] = LingerAtRelease(net::NetOf(g));
      goodCases[key] = all.empty() ? 0 : all[0].second.size();
    }
    CheckedHost h;
    h.files().Place(kTestDataPath, TestData(), "_host");
    net::NetService& n = net::NetOf(h);
    row.script(h, n);
    ModuleReport r = RunGroups(h, row.groups);
    ExpectJudgedAsLogged(r);
    GroupedCases g = Grouped(r, row.groups);
    const CaseResult* c = FindCase(g, row.group, row.number);
    ASSERT_NE(nullptr, c) << row.what;
    EXPECT_EQ(std::string(OutcomeName(row.outcome)), OutcomeName(c->outcome)) << row.what;
    bool said = false;
    for (const auto& l : c->lines) said = said || l.find(row.text) != std::string::npos;
    EXPECT_TRUE(said) << row.what << ": " << LinesOf(c);
    // Null for cases with an immediate verdict, whose values are not compared.
    if (row.status) {
      std::vector<std::pair<std::string, std::string>> v = {{"TEST_TEMP_STATUS", row.status}};
      EXPECT_EQ(v, c->values) << row.what;
    }
    HostTest::ExpectCleanEnd(h, row.what);
    // Whatever the case changed is back: RLP settings, credentials, the manager's linger.
    for (int32_t opt : {INET_OPT_DEF_RLP, INET_OPT_CUR_RLP, INET_OPT_PPP_AUTH}) {
      EXPECT_EQ(saved.at(opt), n.options[opt]) << row.what << ": option " << opt;
    }
    // Compared with the good run because the groups leave different values behind: the case that
    // failed must not change what its group leaves.
    EXPECT_EQ(goodLinger[key], LingerAtRelease(n)) << row.what;
    EXPECT_EQ(0, n.EventRegistrations()) << row.what;
    if (row.waitOp) {
      // The watchdog, not a stall, ended the case: its verdict came the watchdog time after the
      // wait started, and the group ran all its cases.
      const ModuleLog* log = h.logs().Find(kLog);
      ASSERT_NE(nullptr, log) << row.what;
      uint64_t verdict = LineTime(*log, row.number, row.text);
      // (The watchdog itself drops the socket's waits at the verdict's time.)
      uint64_t started = 0;
      // Keeps the last call before the verdict. With calls at 4000 and 9000 ms and a verdict at
      // 39000 ms, started is 9000 and the difference 30000. A call at 39000 itself is passed over
      // by the strict comparison.
      for (const net::NetCall& call : n.CallsOf(*row.waitOp)) {
        if (call.timeMs < verdict) started = call.timeMs;
      }
      EXPECT_EQ(kWatchdogMs, verdict - started) << row.what;
      ASSERT_EQ(1u, g.size()) << row.what;
      // A watchdog that ended the whole group, and not just its case, would leave fewer cases than
      // the good run.
      EXPECT_EQ(goodCases[key], g[0].second.size()) << row.what;
    }
  }
}

// Every watchdog names the wait it ended in the debug output, at the time its failure lands, so
// a "WatchDog was called!!!" (or a state wait's text) can be traced to the wait behind it.
TEST(NetMgrFaults, EachWatchdogNamesTheWaitItEndedInTheDebugOutput) {
  using N = net::NetService;
  struct Row {
    const char* what;
    std::vector<std::string> groups;
    std::function<void(Host&, N&)> script;
    int number;
    const char* text;
    // The start of the debug line: the name given to the wait, as in the "PPP down or dormant" of
    // the NetStatus group, and its limit. Renaming a wait in the module breaks the row.
    const char* debug;
  } rows[] = {
      {"a lookup that never answers",
       {"GetHostByName"},
       [](Host&, N& n) {
         n.SetHost(net::kKnownHost, net::DnsEntry{{htonl(net::kKnownAddr)}, 0, -1, true});
       },
       2,
       "WatchDog was called!!!",
       "Wait 'known host lookup': watchdog after 30000 ms (case 2)"},
      {"a network that never goes down or dormant",
       {"NetStatus"},
       [](Host&, N& n) { n.forcedState = NET_STATE_OPEN; },
       1,
       "PPP did not go down or dormant",
       "Wait 'PPP down or dormant': watchdog after 60000 ms"},
      {"a socket that never becomes writeable",
       {"GetMyIPAddr"},
       NeverWriteable(net::NetOp::kSendTo),
       1,
       "WatchDog was called!!!",
       "Wait 'SendTo': watchdog after 30000 ms"},
  };
  for (const Row& row : rows) {
    CheckedHost h;
    h.files().Place(kTestDataPath, TestData(), "_host");
    row.script(h, net::NetOf(h));
    ModuleReport r = RunGroups(h, row.groups);
    ExpectJudgedAsLogged(r);
    const ModuleLog* log = h.logs().Find(kLog);
    ASSERT_NE(nullptr, log) << row.what;
    uint64_t failed = LineTime(*log, row.number, row.text);
    // Guards the comparison below: LineTime answers 0 when the text is missing and named starts at
    // 0, so without this check two missing lines would count as equal.
    EXPECT_NE(0u, failed) << row.what;
    uint64_t named = 0;
    for (const DebugLine& d : h.debugLines()) {
      // Keeps the time of the last match; the check below wants it at the very millisecond of the
      // logged failure.
      if (d.text.find(row.debug) != std::string::npos) named = d.timeMs;
    }
    EXPECT_EQ(failed, named) << row.what << ": " << row.debug;
    HostTest::ExpectCleanEnd(h, row.what);
  }
}

// A good port whose network goes dormant before the linger checks: the event cases pass with
// the dormant state's rules (nothing excused at the notification case's resume check).
TEST_F(NetMgrRun, ANetworkDormantAtTheLingerChecksPassesTheEventCases) {
  // The same setting as in the faulty SetMask row, here without the false status read, so the
  // dormancy is genuine and both cases must accept it.
  net().dormancySecs = 10;
  Run({"OnEvent", "SetMask"});
  EXPECT_EQ(Outcome::kSuccess, Case("OnEvent", 1)->outcome) << LinesOf(Case("OnEvent", 1));
  EXPECT_EQ(Outcome::kSuccess, Case("SetMask", 1)->outcome) << LinesOf(Case("SetMask", 1));
  // Confirms that the network did go dormant; otherwise the two passes above would say nothing
  // about the dormant state.
  bool dormant = false;
  for (const auto& [t, state] : net().stateLog()) dormant = dormant || state == NET_STATE_DORMANT;
  EXPECT_TRUE(dormant);
}

// A port that runs the callback inside GetHostByName (as from a cache): case 7 fails once, and
// the group goes on with case 8 (the early answer must not end case 7 a second time).
TEST_F(NetMgrRun, ACallbackInsideTheLookupCallEndsCaseSevenOnce) {
  net::DnsEntry e{{}, NET_EHOSTNOTFOUND};
  // The lookup fails before the call returns, so the module has had no chance to cancel: case 7
  // counts that as a callback despite the cancel.
  e.inCall = true;
  net().SetHost("unknown.pelk.test", e);
  Run({"GetHostByName"});
  EXPECT_EQ(Outcome::kFailed, Case(7)->outcome);
  EXPECT_TRUE(Says(Case(7), "callback reached although cancelled!!!"));
  EXPECT_EQ(Outcome::kSuccess, Case(8)->outcome) << LinesOf(Case(8));
  // The full sequence is compared because a case ended twice would push the group on twice, which
  // would show as a skipped or repeated number.
  std::vector<int> numbers;
  for (const auto& [file, c] : HostTest::CasesOf(run_)) {
    if (file == kLog) numbers.push_back(c.number);
  }
  EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}), numbers);
  EXPECT_EQ(Outcome::kSuccess, Case(1)->outcome) << "563 inside the call is still 563";
  EXPECT_EQ(Outcome::kSuccess, Case(6)->outcome);
}

// A port that answers every lookup inside the call: each of the 61 cases still starts and ends
// once (the cases that need an answer later fail, the others pass).
TEST_F(NetMgrRun, LookupsAnsweredInsideTheCallEndEveryCaseOnce) {
  // Changes the entries present at this point; the unknown host gets one of its own below, with
  // the error inside the call.
  for (auto& [name, entry] : net().hosts) entry.inCall = true;
  net::DnsEntry unknown{{}, NET_EHOSTNOTFOUND};
  unknown.inCall = true;
  net().SetHost("unknown.pelk.test", unknown);
  Run();
  int total = 0;
  for (const auto& [group, cases] : grouped_) {
    // OnEvent and SetMask count from 0, the others from 1. Raising the expected number with every
    // case finds gaps and repeats in any group.
    int expected = group == "OnEvent" || group == "SetMask" ? 0 : 1;
    for (const CaseResult& c : cases) EXPECT_EQ(expected++, c.number) << group << " " << c.title;
    total += static_cast<int>(cases.size());
  }
  EXPECT_EQ(61, total);
  EXPECT_EQ(Outcome::kFailed, Case(3)->outcome) << "the relookup was answered at once";
  EXPECT_EQ(Outcome::kFailed, Case(7)->outcome);
  EXPECT_EQ(Outcome::kSuccess, Case("GetMyIPAddr", 1)->outcome) << LinesOf(Case("GetMyIPAddr", 1));
  HostTest::ExpectCleanEnd(host_);
}

// The module stopped while the notification case is registered: its free ends the registration.
TEST_F(NetMgrRun, AStopDuringTheNotificationCaseEndsTheRegistration) {
  // Built by hand instead of through RunGroups, because the time limit has to be set. The run is
  // judged without ExpectJudgedAsLogged, since a run cut off in the middle has no complete set of
  // verdicts.
  RunRequest req{"zepnetmgr"};
  req.args = "-rs NetMgr,SetMask";
  req.hasArgs = true;
  req.virtualLimitMs = 10000;  // cut off while case 1 waits for the linger
  HostTest::RunJudged(host_, req);
  // The run has to get as far as a delivery to the frame applet. Had it been cut off earlier, the
  // empty mask at the end would prove nothing.
  bool reached = false;
  for (const NotifyRecord& n : host_.notifications().log()) {
    for (KivClsId owner : n.delivered) reached = reached || owner == 0x01075693;
  }
  ASSERT_TRUE(reached) << "the frame applet was registered for the manager's notifications";
  HostTest::ExpectCleanEnd(host_);
  EXPECT_EQ(0u, host_.notifications().MaskOf(0x01075693, KIVCLSID_NETMGR));
}

// The module stopped while the net-down case waits with linger 0: its free puts the linger back.
TEST_F(NetMgrRun, AStopDuringTheNetDownWaitRestoresTheLinger) {
  // Keeps the network from closing, so the case is sure to be still waiting when the limit comes
  // after 20 seconds.
  net().neverDown = true;
  RunRequest req{"zepnetmgr"};
  req.args = "-rs NetMgr,GetLastNetDownReason";
  req.hasArgs = true;
  req.virtualLimitMs = 20000;  // the run is cut off inside the 60-second wait
  HostTest::RunJudged(host_, req);
  // A linger of 0 must have been set at some time, or the value at release would be the one from
  // init without anything having been put back.
  bool zero = false;
  for (const auto& call : net().CallsOf(net::NetOp::kSetLinger)) zero = zero || call.args == "0";
  ASSERT_TRUE(zero) << "the case reached its wait";
  HostTest::ExpectCleanEnd(host_);
  // Not the 15 of the full run, which another group leaves behind: here GetLastNetDownReason runs
  // alone.
  EXPECT_EQ(10, LingerAtRelease(net())) << "the linger init set";
}

TEST_F(NetMgrRun, CredentialsComeFromTheTestDataAndAreNeverLogged) {
  std::string data = TestData(40, "abcde");
  // String 41 is appended because TestData exchanges one string per call and adds none.
  host_.files().Place(kTestDataPath, data + "string 41 \"xy\"\n", "_host");
  Run({"GetOpt", "SetOpt"});
  EXPECT_EQ(Outcome::kSuccess, Case("SetOpt", 5)->outcome) << LinesOf(Case("SetOpt", 5));
  // The record written: "abcde", NUL, "xy", NUL.
  bool wrote = false;
  for (const auto& call : net().CallsOf(net::NetOp::kSetOpt))
    wrote = wrote || call.args == "4 size=9";
  EXPECT_TRUE(wrote);
  std::string log = HostTest::ReadFile(host_.logs().dir() / kLog);
  // Covers the strings from the test data and others that must stay out as well, among them the
  // defaults wub and qzv. One hit anywhere in the log fails the test.
  for (const char* secret : {"abcde", "xy\"", "pelk", "device", "wub", "qzv"}) {
    EXPECT_EQ(std::string::npos, log.find(secret)) << secret;
  }
  CheckedHost fresh;
  // The write was made for the test alone, so the device must end with the credentials of an
  // untouched host.
  EXPECT_EQ(net::NetOf(fresh).options[INET_OPT_PPP_AUTH], net().options[INET_OPT_PPP_AUTH]);
}

TEST_F(NetMgrRun, MissingCredentialSettingsFallBackToTheDefaults) {
  // With no text the line of string 40 is dropped, so the module finds no such setting.
  host_.files().Place(kTestDataPath, TestData(40), "_host");
  Run({"SetOpt"});
  EXPECT_EQ(Outcome::kSuccess, Case("SetOpt", 5)->outcome);
  bool wrote = false;
  // Two names of three letters, each with its NUL: 4 + 4 = 8 bytes, against 9 for the strings of
  // the test before.
  for (const auto& call : net().CallsOf(net::NetOp::kSetOpt))
    wrote = wrote || call.args == "4 size=8";
  EXPECT_TRUE(wrote) << "wub and qzv with their NULs";
}

// The serving system's mode decides the network case 1 selects; a UMTS mode takes the first
// stored profile whose first byte is set.
TEST(NetMgrSelection, TheServingModeDecidesTheSelectedNetwork) {
  struct Row {
    uint32_t mode;
    const char* network;  // as the fake records the selection
  } rows[] = {{2, "network=0x1"},
              {4, "network=0x1"},
              {7, "network=0x10"},
              {3, "network=0x20008"},
              {5, "network=0x20008"}};
  for (const Row& row : rows) {
    CheckedHost h;
    h.files().Place(kTestDataPath, TestData(), "_host");
    net::NetService& n = net::NetOf(h);
    n.servingMode = row.mode;
    // The unset profile comes first in the list, so the module has to pass over an entry to reach
    // the usable one.
    std::vector<uint8_t> unset(NET_UMTS_PROFILE_SIZE, 0), set(NET_UMTS_PROFILE_SIZE, 0);
    set[0] = 'a';
    n.umtsProfiles = {unset, set};
    ModuleReport r = RunGroups(h, {"SelectNetwork"});
    GroupedCases g = Grouped(r, {"SelectNetwork"});
    const CaseResult* c1 = FindCase(g, "SelectNetwork", 1);
    ASSERT_NE(nullptr, c1) << row.mode;
    EXPECT_EQ(Outcome::kSuccess, c1->outcome) << row.mode << ": " << LinesOf(c1);
    std::vector<net::NetCall> selections;
    for (const net::NetCall& call : n.CallsOf(net::NetOp::kSetOpt)) {
      // Keeps the writes of option 7, the one that selects a network. Case 1 runs first in the
      // group, so its selection is the first entry; later ones belong to the multicast cases.
      if (call.args.rfind("7 ", 0) == 0) selections.push_back(call);
    }
    ASSERT_FALSE(selections.empty()) << row.mode;
    EXPECT_NE(std::string::npos, selections[0].args.find(row.network))
        << row.mode << ": " << selections[0].args;
    FinishAndCollectLeaks(h);
  }
}

// A bind that answers -2: the multicast cases enter the bind step again at once, case 1 waits
// for the socket (which never becomes writeable here: the network stays down).
TEST(NetMgrSelection, AWouldBlockBindIsRetriedAtOnceOnlyByTheMulticastCases) {
  // The number serves as bind call and as case number at once: case 1 binds once, so the second
  // bind of the run is the first of case 2.
  for (int call : {1, 2}) {
    CheckedHost h;
    h.files().Place(kTestDataPath, TestData(), "_host");
    net::NetService& n = net::NetOf(h);
    n.At(net::NetOp::kBind, call, NET_WOULDBLOCK);
    ModuleReport r = RunGroups(h, {"SelectNetwork"});
    GroupedCases g = Grouped(r, {"SelectNetwork"});
    const CaseResult* c = FindCase(g, "SelectNetwork", call);
    ASSERT_NE(nullptr, c) << call;
    std::vector<net::NetCall> binds = n.CallsOf(net::NetOp::kBind);
    // Stops the test before binds[1] and binds[2] are read from a shorter list.
    ASSERT_LE(3u, binds.size()) << call;
    if (call == 1) {
      EXPECT_EQ(Outcome::kFailed, c->outcome) << LinesOf(c);
      EXPECT_TRUE(NetMgrRun_Says(c, "Timer expired"));
      // Case 1 makes no second attempt while its socket stays blocked. Its timer ends it after 20
      // seconds, and the bind that follows comes from the next case.
      EXPECT_EQ(20000u, binds[1].timeMs - binds[0].timeMs) << "the next bind is case 2's";
    } else {
      std::vector<std::pair<std::string, std::string>> ok = {{"TEST_TEMP_STATUS", "SUCCESS"}};
      EXPECT_EQ(ok, c->values) << LinesOf(c);
      // Equal virtual times mean that no timer or socket wait lay between the blocked bind and its
      // retry.
      EXPECT_EQ(binds[1].timeMs, binds[2].timeMs) << "entered again at once";
    }
    FinishAndCollectLeaks(h);
  }
}

// Below their version gates the multicast selections write only the gate's verdict.
TEST_F(NetMgrRun, MulticastSelectionsBelowTheirGateWriteOnlyTheGatesVerdict) {
  // A version just below 3.1.5: case 2 still runs in full, while cases 3 and 4 stop at their gate
  // with different outcomes, success and unsupported. Neither may leave a TEST_TEMP_STATUS behind,
  // as that would add a second verdict.
  host_.device().platformVersion = 0x030104FF;
  Run({"SelectNetwork"});
  EXPECT_EQ(Outcome::kPostProcess, Case("SelectNetwork", 2)->outcome);
  const CaseResult* c3 = Case("SelectNetwork", 3);
  EXPECT_EQ(Outcome::kSuccess, c3->outcome);
  EXPECT_TRUE(Says(c3, "requires Pelk 3.1.5 or above"));
  EXPECT_TRUE(c3->values.empty());
  const CaseResult* c4 = Case("SelectNetwork", 4);
  EXPECT_EQ(Outcome::kUnsupported, c4->outcome);
  EXPECT_TRUE(Says(c4, "requires Pelk 3.1.5 or above"));
  EXPECT_TRUE(c4->values.empty());
}

TEST_F(NetMgrRun, AnOlderPlatformGetsTheVersionTextsOfTheNewerCases) {
  host_.device().platformVersion = 0x030002FF;
  // The six groups that hold version gates, in table order, since Grouped assigns the names by
  // position.
  Run({"GetOpt", "SetLinger", "SetDormancyTimeout", "SelectNetwork", "GetDefaultNetwork",
       "GetLastNetDownReason"});
  EXPECT_TRUE(Says(Case("GetOpt", 8), "Requires Pelk 3.1.4 or later"));
  EXPECT_TRUE(Says(Case("SetLinger", 8), "Need Pelk v3.1.3 or later"));
  EXPECT_TRUE(Says(Case("SetLinger", 9), "Need Pelk v3.0.3 or later"));
  for (int n = 1; n <= 7; ++n) {
    const CaseResult* c = Case("SetDormancyTimeout", n);
    EXPECT_EQ(Outcome::kSuccess, c->outcome) << n;
    // The gate has to act before the case is set up for later evaluation; a value found here would
    // mean that part of the case had run.
    EXPECT_TRUE(c->values.empty()) << n << ": no POST_PROCESS record";
  }
  EXPECT_TRUE(Says(Case("SelectNetwork", 1), "requires Pelk 3.0.3 or above"));
  EXPECT_TRUE(Says(Case("GetDefaultNetwork", 1), "Requires Pelk v3.0.3 or later"));
  EXPECT_TRUE(Says(Case("GetLastNetDownReason", 1), "Requires Pelk 3.1.4.31 or above"));
  // The serving system must not even be asked: the gate of SelectNetwork comes before its first
  // query.
  EXPECT_TRUE(net().CallsOf(net::NetOp::kGetServingSystemInfo).empty());
}

}  // namespace
}  // namespace pelk
