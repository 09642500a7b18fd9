// The driver against stand-in helpers (host applets) that answer well or badly: its protocol case
// passes for the first and names each fault of the others; the rights knobs act on the file
// manager and must fire.
#include "FsDriver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "Applets.h"
#include "Classes.h"
#include "Files.h"
#include "KivClipboard.h"
#include "KivError.h"
#include "KivEvents.h"
#include "LogComponent.h"
#include "Scenario.h"
#include "TestHost.h"
#include "ZepLog.h"

namespace pelk {
namespace {

constexpr KivClsId kHelper = 0x0F00FA01;

// What the stand-in helper does after it read the item.
struct Behaviour {
  int64_t finalAt = 1000;  // ms after the run event; -1: never
  bool writeThroughLog = true;
  bool replyToKernel = false;  // every reply to 0x01075783, whichever driver runs
};

class StandInHelper : public HostApplet {
 public:
  StandInHelper(Host& h, Behaviour b) : h_(h), b_(b) {}
  bool HandleEvent(KivEvent evt, uint16_t wp, KivEventParam) override {
    if (evt != fsdriver::kEvtRun) return true;
    (void)wp;
    IClipboard* clip = nullptr;
    if (h_.classes().Create(KIVCLSID_CLIPBOARD, reinterpret_cast<void**>(&clip)) != SUCCESS) {
      return true;
    }
    // Zeroed so that, if nothing is copied in, the address read below is 0 and the timer skips the
    // log.
    uint8_t item[fsdriver::kItemSize] = {};
    int size = sizeof item;
    ICLIPBOARD_GetData(clip, "TestData", item, &size);
    ICLIPBOARD_Release(clip);
    uint32_t addr = 0;
    // The item's first 4 bytes are the log's address. It is widened to a host pointer below, which
    // works only because the driver places its forwarder at a 32-bit address.
    std::memcpy(&addr, item, 4);
    IZEPLOG* log = reinterpret_cast<IZEPLOG*>(static_cast<uintptr_t>(addr));
    // Chosen once and captured by the timer, so both replies go to the same class.
    const KivClsId to = b_.replyToKernel ? fsdriver::kKernelDriver : fsdriver::StateOf(h_)->driver;
    h_.applets().Send(to, fsdriver::kEvtReply, 0, 0);
    if (b_.finalAt >= 0) {
      // The raw log pointer is kept across the wait. With finalAt 1000 and a driver closed at 400,
      // it is used 600 ms after the close, which is what the stale-log row needs.
      h_.loop().SetHostTimer(b_.finalAt, this, [this, log, to] {
        if (b_.writeThroughLog && log) {
          IZEPLOG_Start(log, nullptr, 1, "stand-in case");
          IZEPLOG_PrintfCat(log, ZEPLOG_SUCCESS, 0, "%s", "done");
        }
        h_.applets().Send(to, fsdriver::kEvtReply, 0, 1);
        h_.applets().Close(false);
      });
    }
    return true;
  }

 private:
  Host& h_;
  Behaviour b_;
};

struct Fixture {
  explicit Fixture(Behaviour b) : host(TestOptions()) {
    // The factory keeps the fixture's address, so a fixture must stay where it was built. The
    // behaviour is copied.
    host.applets().AddHostApplet(kHelper,
                                 [this, b] { return std::make_unique<StandInHelper>(host, b); });
  }
  // Runs even when an ASSERT leaves the test early, so each host is checked for a clean end.
  ~Fixture() { HostTest::ExpectCleanEnd(host); }
  // Runs the driver through the script until it closes; answers the driver's protocol cases.
  std::vector<CaseResult> Drive(std::vector<fsdriver::HelperRun> script) {
    fsdriver::StateOf(host)->script = std::move(script);
    host.applets().Start(fsdriver::StateOf(host)->driver, 0, nullptr);
    // The second argument is an absolute loop time. The 60 000 allowed from now leaves ample room
    // for one default window of 3000 ms.
    host.loop().RunToCompletion(1'000'000, host.loop().Now() + 60'000);
    std::vector<CaseResult> out;
    const ModuleLog* log = host.logs().Find("zepfs.zep");
    // An empty answer makes the tests stop at their size check, before they index the first case.
    if (!log) return out;
    for (const CaseResult& c : log->Cases()) {
      if (c.group == "Driver") out.push_back(c);
    }
    return out;
  }
  CheckedHost host;
};

// Everything else keeps its default: mode 0, a 3000 ms window, and count -1, which puts the real
// number of paths, 1, into the item.
fsdriver::HelperRun RunTo(KivClsId helper) {
  fsdriver::HelperRun r;
  r.helper = helper;
  r.paths = {"fs:/shared/"};
  return r;
}

bool Has(const CaseResult& c, const std::string& text) {
  for (const std::string& l : c.lines) {
    if (l.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST(FsDriver, AHelperThatAnswersOnTimePassesTheProtocolCase) {
  Fixture f({});
  auto cases = f.Drive({RunTo(kHelper)});
  ASSERT_EQ(cases.size(), 1u);
  EXPECT_EQ(cases[0].outcome, Outcome::kSuccess) << cases[0].lines.back();
  EXPECT_TRUE(Has(cases[0], "reply 0x70CB (0, 1) at +1000 ms to 0x01075783"));
  // The item's log reached the driver's own log.
  const ModuleLog* log = f.host.logs().Find("zepfs.zep");
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(log->Cases().front().title, "stand-in case");
  EXPECT_FALSE(f.host.applets().IsRunning(fsdriver::kKernelDriver));
}

// Each row departs from the passing setup in one respect, so the failed verdict can be traced to
// it. The misdirected reply also needs the user-mode driver, because for the kernel-mode one
// 0x01075783 would be the right target.
TEST(FsDriver, EachProtocolFaultFailsTheCaseWithItsLine) {
  struct Row {
    const char* what;
    Behaviour b;
    bool userDriver;
    int64_t closeAt;
    const char* line;
  } rows[] = {
      {"final reply late", {1500, true, false}, false, -1, "replies not as expected"},
      {"no final reply", {-1, true, false}, false, -1, "replies not as expected"},
      {"reply to the wrong driver",
       {1000, true, true},
       true,
       -1,
       "not to the running driver 0x01075781"},
      {"log used after the driver closed",
       {1000, true, false},
       false,
       400,
       "calls through the log pointer after the driver closed"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // A new host for each row keeps the log down to that row's single case.
    Fixture f(row.b);
    if (row.userDriver) fsdriver::StateOf(f.host)->driver = fsdriver::kUserDriver;
    fsdriver::HelperRun run = RunTo(kHelper);
    run.closeAt = row.closeAt;
    // A driver that closes before the run expects no final reply.
    auto cases = f.Drive({run});
    ASSERT_EQ(cases.size(), 1u);
    EXPECT_EQ(cases[0].outcome, Outcome::kFailed);
    EXPECT_TRUE(Has(cases[0], row.line)) << cases[0].lines.back();
  }
}

TEST(FsDriver, AnItemTheHelperMustRefuseExpectsTheFailureReplyAndNoLogCall) {
  Fixture f({});
  fsdriver::HelperRun run = RunTo(kHelper);
  // A 776-byte item has room for at most 12 slots of 64 bytes (768), so a count of 13 cannot be
  // honoured.
  run.count = 13;
  auto cases = f.Drive({run});
  ASSERT_EQ(cases.size(), 1u);
  EXPECT_EQ(cases[0].outcome, Outcome::kFailed);
  EXPECT_TRUE(Has(cases[0], "wanted [(1, 0) at +0 ms]"));
  EXPECT_TRUE(Has(cases[0], "calls through the log pointer of an item the helper had to refuse"));
}

TEST(FsDriver, RightsFaultsActOnTheFileManagerByPrefixAndMustFire) {
  Host::Options o = TestOptions();
  CheckedHost h(o);
  HostTest::ApplyScenarioText(
      h,
      "[fsrights]\n"
      "classes = [{ class = 0x0F00FA02, rights = \"user\" }]\n"
      "stale_last_error = true\n"
      "faults = [{ op = \"Write:fs:/shared/a/\", every = true, result = 0 },\n"
      "          { op = \"Access:fs:/shared/a/b/\", every = true, result = 264 },\n"
      "          { op = \"ShortWrite:fs:/shared/a/\", result = 3 },\n"
      "          { op = \"Read:fs:/never/\", result = 0 }]\n");
  Files& files = h.files();
  // Result 0 grants a write that user rights alone do not, as the refusal under b/ shows.
  EXPECT_EQ(files.Check(0x0F00FA02, "fs:/shared/a/x", true), SUCCESS);
  EXPECT_EQ(files.Check(0x0F00FA02, "fs:/shared/b/x", true), EPRIVLEVEL);
  // The longest prefix decides.
  EXPECT_EQ(files.Check(0x0F00FA02, "fs:/shared/a/b/x", true), 264);
  // An Access rule answers reads as well as writes.
  EXPECT_EQ(files.Check(0x0F00FA02, "fs:/shared/a/b/x", false), 264);
  // A write there keeps 3 bytes and says so; the last error stays the last failure's.
  h.applets().SetCurrentClass(0x0F00FA02);
  // The class is current only while the manager is created, and is set back to 0 before the
  // manager is used.
  IFileMgr* fm = nullptr;
  ASSERT_EQ(files.CreateFileMgr(reinterpret_cast<void**>(&fm)), SUCCESS);
  h.applets().SetCurrentClass(0);
  // This failure leaves the error that must survive the successful open below, because
  // stale_last_error is on.
  EXPECT_EQ(IFILEMGR_MkDir(fm, "fs:/shared/b/"), EPRIVLEVEL);
  IFile* file = IFILEMGR_OpenFile(fm, "fs:/shared/a/f.txt", _OFM_CREATE);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(IFILEMGR_GetLastError(fm), EPRIVLEVEL);
  // The ShortWrite rule lacks `every`, so it fires once: 3 of 6 bytes here, all 6 on the next
  // write.
  EXPECT_EQ(IFILE_Write(file, "abcdef", 6), 3u);
  EXPECT_EQ(IFILE_Write(file, "abcdef", 6), 6u);
  IFILE_Release(file);
  IFILEMGR_Release(fm);
  std::vector<std::string> unfired = h.UnfiredFaults();
  ASSERT_EQ(unfired.size(), 1u);
  EXPECT_NE(unfired[0].find("Read:fs:/never/"), std::string::npos) << unfired[0];
  // The unfired rule is asserted above; the clean end checks the rest.
  for (const std::string& name : h.ScriptedServices()) h.FaultsOf(name)->Clear();
  HostTest::ExpectCleanEnd(h);
}

}  // namespace
}  // namespace pelk
