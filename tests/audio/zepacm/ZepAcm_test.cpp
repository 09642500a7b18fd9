// zepacm loaded into the stand-in. The controller with agents that are stand-ins (silent ones, one
// that reports a failure after its stop answer); the agents with a recording stand-in for the
// frame applet that receives their status events, driven through the protocol's events.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Applets.h"
#include "CallLog.h"
#include "Host.h"
#include "LogComponent.h"
#include "Runner.h"
#include "Scenario.h"
#include "TestHost.h"

namespace pelk {
namespace {

constexpr KivClsId kA = 0x010754AA;
constexpr KivClsId kB = 0x010754AB;
constexpr KivClsId kFrame = 0x01075769;

std::vector<const CaseResult*> WaitsOnCases(const ModuleReport& r) {
  std::vector<const CaseResult*> out;
  for (const ReportedCase& rc : r.cases) {
    const CaseResult& c = rc.c;
    if (c.title.find("WaitsOn") != std::string::npos) out.push_back(&c);
  }
  return out;
}

TEST(ZepAcmController, SilentAgentsTimeOutAfterSixtySecondsAndTheCaseEndsFiveSecondsLater) {
  Host::Options o = TestOptions();
  CheckedHost h(o);
  for (KivClsId c : {kA, kB}) {
    h.applets().AddHostApplet(c, [] { return std::make_unique<RecordingApplet>(); });
  }
  ModuleReport r = HostTest::RunJudged(h, RunRequest{"zepacm"});
  // The eleven cases that wait on an agent fail.
  HostTest::ExpectJudged(r, 11);
  auto cases = WaitsOnCases(r);
  ASSERT_EQ(cases.size(), 11u);
  for (const CaseResult* c : cases) {
    EXPECT_EQ(c->outcome, Outcome::kFailed) << c->title;
    EXPECT_EQ(c->lines, std::vector<std::string>{"Timeout waiting for A to start"}) << c->title;
    EXPECT_EQ(c->endMs - c->startMs, 65000u) << c->title;
  }
  // A is told to stop once a case; B, never started, counts as done and is not.
  EXPECT_EQ(HostTest::EventCount(h, kA, 0x7023), 11);
  EXPECT_EQ(HostTest::EventCount(h, kB, 0x7023), 0);
  EXPECT_EQ(HostTest::EventCount(h, kA, 0x7024), 1);
  HostTest::ExpectCleanEnd(h);
}

TEST(ZepAcmController, AFailureReportedAfterTheLastStopAnswerEndsNoOtherCase) {
  Host::Options o = TestOptions();
  CheckedHost h(o);
  h.applets().AddHostApplet(kA, [&h] {
    return std::make_unique<RecordingApplet>([&h](KivEvent evt, uint16_t, KivEventParam) {
      if (evt == 0x7023) {
        h.applets().Send(kFrame, 0x7026, 0, 0);
        h.applets().Send(kFrame, 0x7029, 0, 0);  // after the case is over
      }
      return true;
    });
  });
  h.applets().AddHostApplet(kB, [] { return std::make_unique<RecordingApplet>(); });
  ModuleReport r = HostTest::RunJudged(h, RunRequest{"zepacm"});
  // The eleven cases that wait on an agent fail.
  HostTest::ExpectJudged(r, 11);
  auto cases = WaitsOnCases(r);
  ASSERT_EQ(cases.size(), 11u);
  for (const CaseResult* c : cases) {
    EXPECT_EQ(c->lines, std::vector<std::string>{"Timeout waiting for A to start"}) << c->title;
    EXPECT_EQ(c->endMs - c->startMs, 60000u) << c->title;
  }
  HostTest::ExpectCleanEnd(h);
}

// The agents, with a stand-in frame applet that records what they send.
class ZepAcmAgent : public HostTest {
 protected:
  struct Status {
    uint64_t at;
    KivEvent evt;
    uint16_t agent;
  };

  void SetUp() override {
    h.applets().AddHostApplet(kFrame, [] { return std::make_unique<RecordingApplet>(); });
  }
  void StartAgents() {
    ASSERT_EQ(h.applets().Start(kA, 0x100, nullptr), SUCCESS);
    ASSERT_EQ(h.applets().Start(kB, 0x100, nullptr), SUCCESS);
    h.loop().RunUntilIdle();
    t0 = h.loop().Now();
  }
  bool Send(KivClsId cls, KivEvent evt, uint16_t wp = 0, KivEventParam dwp = 0) {
    return h.applets().Send(cls, evt, wp, dwp);
  }
  void Run(uint64_t ms) { h.loop().AdvanceBy(ms); }
  // What the agents sent, as "agent:event@ms from the start" in order.
  std::string Statuses() {
    std::string out;
    for (const auto& e : h.applets().EventsTo(kFrame)) {
      if (e.evt < 0x7025 || e.evt > 0x702B) continue;
      char b[64];
      std::snprintf(b, sizeof b, "%s:%X@%llu ", e.wp ? "B" : "A", e.evt,
                    static_cast<unsigned long long>(e.timeMs - t0));
      out += b;
    }
    return out;
  }
  int Calls(const std::string& service, const std::string& needle) {
    const kit::CallLogBase* log = h.CallLogOf(service);
    if (!log) return -1;
    std::istringstream in(log->Text());
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line.find(needle) != std::string::npos;
    return n;
  }
  uint64_t t0 = 0;
};

// Cases that are a run of commands, each followed by some virtual time, then the statuses the
// agents sent (and how often a service saw a call).
struct AgentStep {
  KivClsId agent;
  KivEvent evt;
  uint16_t op;
  KivEventParam index;
  uint64_t thenMs;
};
struct AgentCase {
  const char* name;
  const char* scenario;  // "" for none
  std::vector<AgentStep> steps;
  const char* statuses;
  const char* service;  // with call and count: the calls of that service (nullptr: none)
  const char* call;
  int count;
};

const AgentCase kAgentCases[] = {
    // A played 5 ticks before B took the resource; B plays 10 s; A restarts and seeks 5000 ms,
    // so its 20 s file ends 15 s after the resumption.
    {"PreemptedResumableMediaIsKeptResumesAndSeeksByItsTicks",
     "",
     {{kA, 0x7022, 9, 0, 5500}, {kB, 0x7022, 4, 1, 40000}},
     "A:7025@0 A:7028@5500 B:7025@5500 B:702B@15500 A:702A@15500 A:7025@15500 A:702B@30500 ",
     "media",
     "Seek 2 5000",
     1},
    {"PlayRefusedAtOnceIsReleasedSoTheResumptionFindsNoMedia",
     "[media]\nfaults = [{ op = \"Play\", call = 1, result = 1 }]\n",
     {{kA, 0x7022, 9, 0, 1000}},
     "A:7027@0 A:702A@0 A:7029@0 ",
     nullptr,
     nullptr,
     0},
    {"ARecordingStopsOnRequest",
     "",
     {{kA, 0x7022, 16, 0, 1000}, {kA, 0x7023, 0, 0, 3000}},
     "A:7025@0 A:7026@1000 ",
     nullptr,
     nullptr,
     0},
    {"SoundTonePlaysSixSecondsAndAHigherToneTakesTheResource",
     "",
     {{kA, 0x7022, 22, 0, 7000}, {kA, 0x7022, 24, 0, 1000}, {kB, 0x7022, 23, 1, 15000}},
     "A:7025@0 A:702B@6000 A:7025@7000 A:7028@8000 B:7025@8000 B:702B@14000 A:702A@14000 "
     "A:7025@14000 A:702B@20000 ",
     "sound",
     "PlayFreqTone 400 800 6000",
     1},
    {"SoundNotificationOfAnotherCallbackTypeChangesNothing",
     "[sound]\nfaults = [{ op = \"CallbackType:start\", call = 1, result = 1 }]\n",
     {{kA, 0x7022, 22, 0, 7000}},
     "A:702B@6000 ",
     nullptr,
     nullptr,
     0},
};

// A case is shown by its name in test output.
void PrintTo(const AgentCase& c, std::ostream* os) { *os << c.name; }

class ZepAcmAgentCase : public ZepAcmAgent, public ::testing::WithParamInterface<AgentCase> {};

TEST_P(ZepAcmAgentCase, StatusesFollowTheCommands) {
  const AgentCase& c = GetParam();
  if (*c.scenario) HostTest::ApplyScenarioText(h, c.scenario);
  StartAgents();
  for (const AgentStep& s : c.steps) {
    Send(s.agent, s.evt, s.op, s.index);
    Run(s.thenMs);
  }
  EXPECT_EQ(Statuses(), c.statuses);
  if (c.service) {
    EXPECT_EQ(Calls(c.service, c.call), c.count);
  }
}

INSTANTIATE_TEST_SUITE_P(Commands, ZepAcmAgentCase, ::testing::ValuesIn(kAgentCases),
                         [](const ::testing::TestParamInfo<AgentCase>& i) {
                           return std::string(i.param.name);
                         });

TEST_F(ZepAcmAgent, PreemptedMediaStartedWithoutResumptionIsReleased) {
  StartAgents();
  Send(kA, 0x7021, 9, 0);
  Run(5500);
  Send(kB, 0x7021, 4, 1);
  Run(40000);
  EXPECT_EQ(Statuses(), "A:7025@0 A:7028@5500 B:7025@5500 B:702B@15500 ");
  EXPECT_EQ(Calls("audio", "SignalSet"), 0);
  Send(kA, 0x7023);  // nothing left to stop: answered at once
  EXPECT_EQ(Statuses(), "A:7025@0 A:7028@5500 B:7025@5500 B:702B@15500 A:7026@45500 ");
}

TEST_F(ZepAcmAgent, StopBeforeTheStartActsTwoSecondsLaterAndASecondStopAtOnce) {
  HostTest::ApplyScenarioText(
      h, "[media]\nfaults = [{ op = \"Notify:start\", every = true, delay = 30000 }]\n");
  StartAgents();
  Send(kA, 0x7022, 9, 0);
  Run(500);
  Send(kA, 0x7023);
  Run(3000);
  EXPECT_EQ(Statuses(), "A:7026@2500 ");
  Send(kA, 0x7022, 9, 0);
  Run(500);
  Send(kA, 0x7023);
  Run(500);
  Send(kA, 0x7023);
  Run(5000);  // the first stop's timer does not stop anything again
  EXPECT_EQ(Statuses(), "A:7026@2500 A:7026@4500 ");
}

TEST_F(ZepAcmAgent, AfterShutdownNothingIsReportedAndTheAgentMayClose) {
  StartAgents();
  uint8_t mayClose = TRUE;
  EXPECT_FALSE(Send(kA, EVT_APP_STOP, 0, reinterpret_cast<KivEventParam>(&mayClose)));
  EXPECT_TRUE(Send(kA, 0x7024));
  EXPECT_TRUE(Send(kA, 0x7022, 9, 0));
  Run(30000);
  EXPECT_TRUE(Send(kA, 0x7023));
  EXPECT_EQ(Statuses(), "");
  EXPECT_TRUE(Send(kA, EVT_APP_STOP, 0, reinterpret_cast<KivEventParam>(&mayClose)));
}

TEST_F(ZepAcmAgent, OpsWithoutAFamilyReportNothingAndOpZeroAnswersItsStop) {
  StartAgents();
  for (uint16_t op : {0, 30, 31, 40}) {
    EXPECT_TRUE(Send(kA, 0x7022, op, 0));
    EXPECT_TRUE(Send(kA, 0x7023));
  }
  Run(1000);
  EXPECT_EQ(Statuses(), "A:7026@0 ");
}

TEST_F(ZepAcmAgent, VocoderLoopbackCompletesAfterSixtySecondsOrStopsOnRequest) {
  StartAgents();
  Send(kA, 0x7022, 26, 0);
  Run(61000);
  EXPECT_EQ(Statuses(), "A:7025@0 A:702B@60000 ");
  EXPECT_GT(Calls("vocoder", "Configure 4 1 4 1"), 0);
  Send(kB, 0x7022, 28, 1);
  Run(1000);
  Send(kB, 0x7023);
  Run(70000);
  EXPECT_EQ(Statuses(), "A:7025@0 A:702B@60000 B:7025@61000 B:7026@62000 ");
  EXPECT_EQ(Calls("vocoder", "Configure 7 3 7 7"), 1);
}

TEST_F(ZepAcmAgent, CameraPreviewPreemptedByAMovieResumesWhenTheMovieStops) {
  StartAgents();
  Send(kA, 0x7022, 1, 0);
  Run(1000);
  Send(kB, 0x7022, 3, 1);
  Run(1000);
  Send(kB, 0x7023);
  Run(1000);
  EXPECT_EQ(Statuses(), "A:7025@0 A:7028@1000 B:7025@1000 B:7026@2000 A:702A@2000 A:7025@2000 ");
  Send(kA, 0x7023);
  EXPECT_EQ(Calls("camera", "Create 0x01002013 released"), 2);
}

TEST_F(ZepAcmAgent, CallEndedWith26IsReleasedAtTheStopWith5OnlyWhenTheAgentGoes) {
  HostTest::ApplyScenarioText(h,
                              "[call]\nfaults = [{ op = \"End\", call = 1, result = 26 }, "
                              "{ op = \"End\", call = 2, result = 5 }]\n");
  StartAgents();
  Send(kA, 0x7022, 29, 0);
  Send(kA, 0x7023);
  EXPECT_EQ(Calls("call", "Dropped 555"), 1);
  Send(kA, 0x7022, 29, 0);
  Send(kA, 0x7023);
  EXPECT_EQ(Calls("call", "Dropped 555"), 1);
  EXPECT_EQ(Statuses(), "A:7025@0 A:7026@0 A:7025@0 A:7026@0 ");
  EXPECT_EQ(Calls("call", "Originate 1 555"), 2);
  FinishAndCollectLeaks(h);
  EXPECT_EQ(Calls("call", "Dropped 555"), 2);
}

}  // namespace
}  // namespace pelk
