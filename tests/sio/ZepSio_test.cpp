// zepsio in the stand-in: the virtual times of detection, the handshake's command order, the
// echo phase's debug lines and resend timing, and the checks of the partner itself.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "Classes.h"
#include "Host.h"
#include "KivPort.h"
#include "LogComponent.h"
#include "Runner.h"
#include "Scenario.h"
#include "SerialService.h"
#include "TestHost.h"

namespace pelk {
namespace {

// failed: the cases the scenario makes fail.
ModuleReport RunText(Host& h, const std::string& text, int failed = 0) {
  HostTest::ApplyScenarioText(h, text);
  ModuleReport r = HostTest::RunJudged(h, RunRequest{"zepsio"});
  HostTest::ExpectJudged(r, failed);
  return r;
}

const CaseResult* Find(const ModuleReport& r, const std::string& title) {
  for (const ReportedCase& rc : r.cases) {
    const CaseResult& c = rc.c;
    if (c.title == title) return &c;
  }
  return nullptr;
}

bool HasLine(const CaseResult& c, const std::string& s) {
  for (const auto& l : c.lines) {
    if (l.find(s) != std::string::npos) return true;
  }
  return false;
}

std::vector<uint64_t> DebugTimes(const Host& h, const std::string& needle) {
  std::vector<uint64_t> out;
  for (const auto& d : h.debugLines()) {
    if (d.text.find(needle) != std::string::npos) out.push_back(d.timeMs);
  }
  return out;
}

void Finish(Host& h) {
  HostTest::ExpectCleanEnd(h);
  EXPECT_TRUE(h.UnfiredFaults().empty());
  EXPECT_EQ(0, serial::StateOf(h)->liveObjects) << "every port and random object was released";
}

TEST(Sio, DetectionOnUsb2TakesThirtyThreeSilentPortsAndEveryEntryPasses) {
  CheckedHost h;
  ModuleReport r = RunText(h, "[serial]\npeer = \"USB2\"\n");
  const CaseResult* d = Find(r, "DetectPort");
  ASSERT_TRUE(d);
  EXPECT_EQ(Outcome::kSuccess, d->outcome);
  // 33 ports of 10 s waiting and 5 s after the close, then the partner's greeting.
  uint64_t took = d->endMs - d->startMs;
  EXPECT_GE(took, 495000u);
  EXPECT_LT(took, 496000u);
  for (const char* name :
       {"NOpenNClose.USB2", "EchoNoFlow.USB2", "EchoHWFlow.USB2", "EchoSWFlow.USB2",
        "EchoTestHWFlowTriggers.USB2", "OpenIncomingPort.USB2"}) {
    const CaseResult* c = Find(r, name);
    ASSERT_TRUE(c) << name;
    EXPECT_EQ(Outcome::kSuccess, c->outcome) << name;
  }
  // A run whose cases all passed ends without an extra verdict.
  for (const auto& [log, c] : HostTest::CasesOf(r))
    EXPECT_FALSE(HasLine(c, "Aborting...")) << c.title;
  // 2 + 10 + 10 + 10 packets, none breaking a byte rule.
  EXPECT_EQ(32, serial::StateOf(h)->echoes);
  EXPECT_EQ(0, serial::StateOf(h)->badPackets);
  // Nor after the last case, when the test object is freed.
  HostTest::ExpectCleanEnd(h);
  const ModuleLog* log = h.logs().Find("sio.zep");
  ASSERT_TRUE(log);
  int verdicts = 0;
  for (const LogRecord& rec : log->records) {
    if (rec.kind == LogRecord::Kind::kVerdict) ++verdicts;
    EXPECT_EQ(std::string::npos, rec.text.find("Aborting...")) << rec.timeMs;
  }
  EXPECT_EQ(10, verdicts);
  EXPECT_EQ(0, serial::StateOf(h)->liveObjects);
}

TEST(Sio, WithoutAPartnerDetectionGivesUpAfterFivePassesQuickly) {
  CheckedHost h;
  auto t0 = std::chrono::steady_clock::now();
  // Every case but the three that need no partner fails.
  ModuleReport r = RunText(h, "[serial]\npeer = \"\"\n", 7);
  auto real = std::chrono::steady_clock::now() - t0;
  const CaseResult* d = Find(r, "DetectPort");
  ASSERT_TRUE(d);
  EXPECT_EQ(Outcome::kFailed, d->outcome);
  EXPECT_TRUE(HasLine(*d, "No ports detected"));
  EXPECT_EQ(2850000u, d->endMs - d->startMs);
  EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(real).count(), 30);
  Finish(h);
}

TEST(Sio, ASilentPartnerGetsTwentyOneCommandsAlternatingInPairs) {
  CheckedHost h;
  ModuleReport r = RunText(h,
                           "[serial]\npeer = \"PORT1\"\n"
                           "faults = [{ op = \"Answer\", every = true, drop = true }]\n",
                           5);
  const CaseResult* hw = Find(r, "EchoHWFlow.PORT1");
  ASSERT_TRUE(hw);
  EXPECT_EQ(Outcome::kFailed, hw->outcome);
  EXPECT_TRUE(HasLine(*hw, "No Portwick.."));
  // The command lines of the hardware test, in order: requested (flow 1) and alternate (flow 0)
  // in pairs after the first, 15 s apart.
  std::string calls = serial::CallsText(h);
  std::vector<char> flows;
  size_t at = 0;
  const std::string mark = "SIO:CONFIG:FLOW_HARDWARE:115200:";
  while ((at = calls.find(mark, at)) != std::string::npos) {
    size_t open = calls.rfind('[', at);
    flows.push_back(calls[calls.find(']', open) - 1]);
    at += mark.size();
  }
  ASSERT_GE(flows.size(), 21u);
  const std::string order(flows.begin(), flows.begin() + 21);
  EXPECT_EQ("100110011001100110011", order);
  Finish(h);
}

TEST(Sio, APartnerHearingOnlyTheAlternateConfigurationAcceptsTheSecondCommand) {
  CheckedHost h;
  ModuleReport r = RunText(h, "[serial]\npeer = \"PORT1\"\nhears_flow = 0\n");
  const CaseResult* hw = Find(r, "EchoHWFlow.PORT1");
  ASSERT_TRUE(hw);
  EXPECT_EQ(Outcome::kSuccess, hw->outcome);
  // NoFlow: 1 command; HW, SW and triggers: 2 each (the first at the requested flow not heard).
  EXPECT_EQ(7 + 1, serial::StateOf(h)->commandsWritten);
  EXPECT_EQ(4 + 1, serial::StateOf(h)->commandsHeard);
  Finish(h);
}

TEST(Sio, AShortEchoIsALengthMismatchAndThePacketGoesAgainFiveSecondsLater) {
  CheckedHost h;
  ModuleReport r = RunText(h,
                           "[serial]\npeer = \"PORT1\"\n"
                           "faults = [{ op = \"Echo\", call = 1, result = 1 }]\n");
  const CaseResult* c = Find(r, "EchoNoFlow.PORT1");
  ASSERT_TRUE(c);
  EXPECT_EQ(Outcome::kSuccess, c->outcome);
  auto mismatch = DebugTimes(h, "ZEPSIO: Len mismatch Exp(1024), Rcv(1023)");
  ASSERT_EQ(1u, mismatch.size());
  // The same packet is written again 5000 ms after the mismatch.
  auto wrote = DebugTimes(h, "Wrote Echo Pkt of sz 1024");
  bool resent = false;
  for (uint64_t t : wrote) resent = resent || t == mismatch[0] + 5000;
  EXPECT_TRUE(resent);
  Finish(h);
}

TEST(Sio, EchoFaultsEndEachTestTheWayItsCaseNames) {
  struct Row {
    const char* faults;
    Outcome outcome;
    const char* debug;  // a debug line the run writes
    int failed;         // the cases that fail: every echo test, or none
  };
  const Row rows[] = {
      {"{ op = \"Echo\", every = true, result = 1 }", Outcome::kFailed, "Too many errors", 4},
      {"{ op = \"Echo\", call = 1, result = 2 }", Outcome::kSuccess, "ZEPSIO: MEMCMP mismatch # 0",
       0},
      {"{ op = \"Echo\", every = true, drop = true }", Outcome::kFailed,
       "ZEPSIO: Echo missing after 15000ms", 4},
      {"{ op = \"Echo\", every = true, result = 4 }", Outcome::kSuccess, "Wrote Echo Pkt", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.faults);
    CheckedHost h;
    ModuleReport r = RunText(
        h, std::string("[serial]\npeer = \"PORT1\"\nfaults = [") + row.faults + "]\n", row.failed);
    const CaseResult* c = Find(r, "EchoNoFlow.PORT1");
    ASSERT_TRUE(c);
    EXPECT_EQ(row.outcome, c->outcome);
    if (row.outcome == Outcome::kFailed) {
      EXPECT_TRUE(HasLine(*c, "Exceedes # of retries"));
    }
    EXPECT_FALSE(DebugTimes(h, row.debug).empty());
    Finish(h);
  }
}

TEST(Sio, SoftwareFlowPacketsCarryNoXonOrXoffWhileOthersMay) {
  CheckedHost h;
  ModuleReport r = RunText(h, "[serial]\npeer = \"PORT1\"\n");
  EXPECT_EQ(0, serial::StateOf(h)->badPackets);
  Finish(h);
  // The partner's own check: a packet with XON while it runs software flow control is logged.
  CheckedHost h2;
  IPort* port = nullptr;
  ASSERT_EQ(0, h2.classes().Create(KIVCLSID_SERIAL, reinterpret_cast<void**>(&port)));
  serial::PeerOf(h2)->port = "PORT1";
  ASSERT_EQ(0, IPORT_Open(port, "PORT1"));
  const char cmd[] = "\r\nSIO:CONFIG:FLOW_SOFTWARE:115200:\r\n";
  EXPECT_EQ(static_cast<int32_t>(sizeof cmd - 1), IPORT_Write(port, cmd, sizeof cmd - 1));
  std::string packet = "SIO:ECHO:" + std::string(1009, 'x') + "ENDE\r\n";
  packet[20] = 0x11;
  IPORT_Write(port, packet.data(), static_cast<int32_t>(packet.size()));
  EXPECT_EQ(1, serial::StateOf(h2)->badPackets);
  packet[20] = 'x';
  IPORT_Write(port, packet.data(), static_cast<int32_t>(packet.size()));
  EXPECT_EQ(1, serial::StateOf(h2)->badPackets);
  IPORT_Release(port);
  h2.loop().RunUntilIdle();
}

TEST(Sio, AnIncomingPortThatStaysPendingFailsAfterNinetySeconds) {
  CheckedHost h;
  ModuleReport r = RunText(h, "[serial]\npeer = \"PORT1\"\nincoming = \"never\"\n", 1);
  const CaseResult* c = Find(r, "OpenIncomingPort.PORT1");
  ASSERT_TRUE(c);
  EXPECT_EQ(Outcome::kFailed, c->outcome);
  EXPECT_TRUE(HasLine(*c, "Failed to establish incoming"));
  // 6 s first wait for the answer (no readable wait), then 90 s for "Inc".
  EXPECT_EQ(96000u, c->endMs - c->startMs);
  Finish(h);
}

}  // namespace
}  // namespace pelk
