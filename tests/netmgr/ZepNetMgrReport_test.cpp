// Tests of the module's own functions called directly: the result reporter and the linger helper
// of the case machine (with a test object whose log is the stand-in's log component), the
// discard-host pre-step with its watchdog, and the class factory's refusals.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "Classes.h"
#include "Files.h"
#include "Host.h"
#include "Ledger.h"
#include "LogComponent.h"
#include "NetService.h"
#include "TestHost.h"
#include "ZepNetMgr.h"

namespace pelk {
namespace {

// Drives the module's functions against a simulated host and checks what they leave in its log,
// network records and debug file. This fixture opens a log and starts one case in it, so a test
// can call the reporter at once and read back the case outcome or the newest record. The later
// fixture builds a real test object and moves the host's clock by hand to see when a lookup answer
// or its watchdog starts the group. Between the two, static assertions check at compile time which
// function signatures are accepted as steps.
class Reporter : public ::testing::Test {
 protected:
  Reporter() : host_(TestOptions()) {
    // The helper pointer is global and the host belongs to the fixture, so it is set again for
    // each test before the module's functions run.
    gpKivHelper = host_.helper();
    void* log = nullptr;
    host_.logs().CreateLog(&log);
    obj_.base.pILog = static_cast<IZEPLOG*>(log);
    IZEPLOG_Open(obj_.base.pILog, "report.zep", "NetMgr", &obj_, nullptr, nullptr, 0);
    IZEPLOG_Start(obj_.base.pILog, nullptr, 1, "reported");
  }
  ~Reporter() override { IZEPLOG_Release(obj_.base.pILog); }

  // The cases are copied into a member so that the returned reference outlives the call. The next
  // call replaces the copy, which ends the life of earlier references.
  const CaseResult& Only() {
    cases_ = host_.logs().Find("report.zep")->Cases();
    EXPECT_EQ(1u, cases_.size());
    return cases_.back();
  }
  const LogRecord& Last() { return host_.logs().Find("report.zep")->records.back(); }

  CheckedHost host_;
  ZepNetMgrObject obj_{};
  std::vector<CaseResult> cases_;
};

TEST_F(Reporter, PostProcessModeWritesTheTextTheStatusRecordAndVerdictSix) {
  obj_.bPostProcess = TRUE;
  // 200 characters are more than the 127 that survive without heap memory, so a complete text
  // shows that the heap path was taken.
  std::string text(200, 'x');
  ZepNetMgr_Report(&obj_, ZEPLOG_FAILED, "%s", text.c_str());
  // Reporting uses up the flag: one post-process report switches the object back to plain
  // verdicts.
  EXPECT_FALSE(obj_.bPostProcess);
  const CaseResult& c = Only();
  EXPECT_EQ(Outcome::kPostProcess, c.outcome);
  ASSERT_EQ(1u, c.values.size());
  EXPECT_EQ("TEST_TEMP_STATUS", c.values[0].first);
  EXPECT_EQ("FAILED", c.values[0].second);
  ASSERT_FALSE(c.lines.empty());
  EXPECT_EQ(text, c.lines[0]) << "the whole text, from a heap buffer";
  EXPECT_EQ(LogRecord::Kind::kVerdict, Last().kind);
  EXPECT_EQ(ZEPLOG_POST_PROCESS, Last().code);
}

TEST_F(Reporter, PlainModeWritesTheVerdictWithItsText) {
  std::string text(200, 'y');
  ZepNetMgr_Report(&obj_, ZEPLOG_FAILED, "%s%d", text.c_str(), 7);
  EXPECT_EQ(Outcome::kFailed, Only().outcome);
  EXPECT_EQ(text + "7", Last().text);
  EXPECT_TRUE(Only().values.empty());
}

TEST_F(Reporter, NoFormatGivesTheVerdictAlone) {
  ZepNetMgr_Report(&obj_, ZEPLOG_UNSUPPORTED, nullptr);
  EXPECT_EQ(Outcome::kUnsupported, Only().outcome);
  EXPECT_EQ("", Last().text);
}

TEST_F(Reporter, StatusNamesFollowTheCode) {
  struct Row {
    int code;
    const char* name;
  } rows[] = {{1, "SUCCESS"}, {5, "UNSUPPORTED"}, {6, "POST_PROCESS"}, {3, "FAILED"}};
  for (const Row& r : rows) {
    // Set in each round because the report before it cleared the flag.
    obj_.bPostProcess = TRUE;
    ZepNetMgr_Report(&obj_, r.code, nullptr);
    EXPECT_EQ(r.name, host_.logs().Find("report.zep")->Cases().back().values.back().second);
    // Opens the case for the next row, so that Cases().back() is again the one just reported. The
    // first row uses the case started by the fixture.
    IZEPLOG_Start(obj_.base.pILog, nullptr, 1, "again");
  }
}

TEST_F(Reporter, WithoutHeapMemoryALongTextIsCutTo127Characters) {
  // With the allocation refused the reporter still writes its verdict, but 300 characters come out
  // as the first 127.
  host_.ledger().FailNthAllocation("", 1);
  std::string text(300, 'z');
  ZepNetMgr_Report(&obj_, ZEPLOG_FAILED, "%s", text.c_str());
  EXPECT_EQ(std::string(127, 'z'), Last().text);
}

TEST_F(Reporter, LingerZeroSetsTheSocketOptionAndLogsARefusal) {
  void* mgr = nullptr;
  ASSERT_EQ(SUCCESS, host_.classes().Create(KIVCLSID_NETMGR, &mgr));
  obj_.pISock = INETMGR_OpenSocket(static_cast<INetMgr*>(mgr), NET_SOCK_STREAM);
  ZepNetMgr_SetLingerZero(&obj_);
  net::NetService& net = net::NetOf(host_);
  ASSERT_EQ(1u, net.CallsOf(net::NetOp::kIOCtl).size());
  EXPECT_EQ(SUCCESS, net.CallsOf(net::NetOp::kIOCtl)[0].result);
  // The first call succeeded, so the refusal is queued for the second; NET_ENOPROTOOPT appears as
  // 522 in the logged text.
  net.Queue(net::NetOp::kIOCtl, {NET_ENOPROTOOPT}, "4113");
  ZepNetMgr_SetLingerZero(&obj_);
  EXPECT_EQ("Failed to set linger to 0. ISockPort_SetOpt returned: 522", Last().text);
  ISOCKPORT_Release(obj_.pISock);
  INETMGR_Release(static_cast<INetMgr*>(mgr));
}

TEST_F(Reporter, FactoryRefusesTheCompanionBelow303AndUnknownClasses) {
  // A non-null start value makes the later null check meaningful: the factory itself must clear
  // the pointer when it refuses.
  void* out = reinterpret_cast<void*>(1);
  host_.device().platformVersion = 0x030002FF;
  EXPECT_EQ(EFAILED,
            ZepNetMgr_CreateInstance(ZEPNETMGR_CLSID_EXTAPP, host_.shell(), nullptr, &out));
  EXPECT_EQ(nullptr, out);
  // 0x030002FF is one below this value. At the limit the version no longer explains a refusal, so
  // the second call tests the class id alone.
  host_.device().platformVersion = 0x03000300;
  out = reinterpret_cast<void*>(1);
  EXPECT_EQ(EFAILED, ZepNetMgr_CreateInstance(0x0101001D, host_.shell(), nullptr, &out));
  EXPECT_EQ(nullptr, out);
}

// Steps are typed: only a function of the test object (or another record) is a timer step, only
// one that also takes the error a connect step. Anything else does not compile.
void TimerStep(ZepNetMgrObject*) {}
void ConnectStep(ZepNetMgrObject*, int) {}
void UntypedStep(void*) {}
// Inside a requires expression a call that does not fit yields false instead of stopping the
// build, which lets the assertions below test for refusal. The pointer type is taken from the step
// itself through ObjectOf.
template <auto F>
concept TimerStepOf = requires(zepnet::ObjectOf<F>* p) {
  zepnet::After<F>(p, 1);
};
template <auto F>
concept ConnectStepOf = requires(ZepNetMgrObject* p, ISockPort* s) {
  zepnet::Connect<F>(p, s, 0u, uint16_t{0});
};
static_assert(TimerStepOf<TimerStep>);
static_assert(!TimerStepOf<ConnectStep>);
static_assert(!TimerStepOf<UntypedStep>);
static_assert(ConnectStepOf<ConnectStep>);
static_assert(!ConnectStepOf<TimerStep>);

// The discard-host pre-step with a real test object: the group starts after the answer, and a
// failed or missing answer only writes the group's line to the debug file.
int g_dispatched = 0;
// The pre-step takes a plain function pointer, which cannot carry state, so the count is a global
// that the fixture resets.
void CountDispatch(ZepNetMgrObject*) { ++g_dispatched; }

// Fixture with a test object created through ZepExt_NewEx at the full ZepNetMgrObject size,
// because the code casts between the base pointer and the larger object. It also gives the object
// its own network manager and the discard host name that the lookup uses.
class PreStep : public ::testing::Test {
 protected:
  PreStep() : host_(TestOptions()) {
    gpKivHelper = host_.helper();
    ZepExtObject* obj = nullptr;
    EXPECT_TRUE(ZepExt_NewEx(sizeof(ZepNetMgrObject), ZEPNETMGR_CLSID_EXT, host_.shell(), nullptr,
                             &obj, nullptr, nullptr, nullptr));
    me_ = reinterpret_cast<ZepNetMgrObject*>(obj);
    host_.classes().Create(KIVCLSID_NETMGR, reinterpret_cast<void**>(&me_->pINetMgr));
    std::snprintf(me_->szDiscardHost, sizeof me_->szDiscardHost, "%s", net::kDiscardHost);
    g_dispatched = 0;
    // The frame applet creates the debug file at its start; the test object only appends.
    host_.files().Place("Shared/jux/zep.dbg", "", "");
  }
  ~PreStep() override {
    // Lookups go first, while the network manager and the object they were started with still
    // exist.
    ZepNetMgr_LookupFreeAll(me_);
    INETMGR_Release(me_->pINetMgr);
    IZEPEXT_Release(&me_->base);
  }
  // Joins the text of all files named zep.dbg under the host's root, so the tests need not know
  // where the path is mapped. An empty result means that nothing was logged.
  std::string DebugFile() {
    std::string all;
    for (const auto& e : std::filesystem::recursive_directory_iterator(host_.files().root())) {
      if (e.path().filename() == "zep.dbg") {
        std::ifstream in(e.path());
        std::stringstream text;
        text << in.rdbuf();
        all += text.str();
      }
    }
    return all;
  }

  CheckedHost host_;
  ZepNetMgrObject* me_ = nullptr;
  // As a member it outlives the lookup, which is handed its address and dispatches after the call
  // has returned.
  const ZepNetMgrPreStep step_{"ZepNetMgr_Probe", TRUE, 0, CountDispatch};
};

TEST_F(PreStep, AnAnswerStartsTheGroupAtItsFirstCase) {
  // 7 is neither the start value nor a result of counting on from it, so the 0 expected below must
  // come from the pre-step's first case.
  me_->nCase = 7;
  ZepNetMgr_DiscardLookup(me_, &step_);
  EXPECT_EQ(0, g_dispatched);
  host_.loop().AdvanceBy(1000);
  EXPECT_EQ(1, g_dispatched);
  EXPECT_EQ(0, me_->nCase);
  EXPECT_EQ(1, me_->dns1.nResult);
  EXPECT_EQ(htonl(net::kDiscardAddr), me_->dns1.addrs[0]);
  EXPECT_EQ("", DebugFile());
  // Goes well past the 30000 ms at which an unanswered lookup gives up; a watchdog left running
  // would raise the count to 2.
  host_.loop().AdvanceBy(60000);
  EXPECT_EQ(1, g_dispatched) << "its watchdog went with the answer";
}

// The first row is answered with an error after 200 ms, while the second gets no answer and is
// ended by the watchdog at 30000 ms. Their lines end in 563 and 0, so the line left by the first
// row cannot satisfy the second search in the same file.
TEST_F(PreStep, AFailedOrMissingAnswerGoesOnWithAddressZero) {
  struct Row {
    net::DnsEntry entry;
    uint64_t after;
    const char* line;
  } rows[] = {{{{}, NET_EHOSTNOTFOUND},
               200,
               "ZepNetMgr_Probe: gethostbyname failed for discard.pelk.test. nResult: 563"},
              {{{htonl(1)}, 0, -1, true},
               30000,
               "ZepNetMgr_Probe: gethostbyname failed for discard.pelk.test. nResult: 0"}};
  for (const Row& row : rows) {
    net::NetOf(host_).SetHost(net::kDiscardHost, row.entry);
    g_dispatched = 0;
    ZepNetMgr_DiscardLookup(me_, &step_);
    // Stops one millisecond short, at 199 or 29999, and then steps over the limit, which pins the
    // exact moment of the dispatch.
    host_.loop().AdvanceBy(row.after - 1);
    EXPECT_EQ(0, g_dispatched);
    host_.loop().AdvanceBy(1);
    EXPECT_EQ(1, g_dispatched);
    // After a failure the result still counts one address, and that address is 0, so a group can
    // read addrs[0] without a check of its own.
    EXPECT_EQ(1, me_->dns1.nResult);
    EXPECT_EQ(0u, me_->dns1.addrs[0]);
    EXPECT_NE(std::string::npos, DebugFile().find(row.line)) << DebugFile();
  }
  // The lookup that timed out must have been withdrawn as well, not merely ignored.
  EXPECT_EQ(0u, net::NetOf(host_).PendingLookups());
}

}  // namespace
}  // namespace pelk
