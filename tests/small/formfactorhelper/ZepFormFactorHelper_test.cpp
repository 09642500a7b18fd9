// zepformfactorhelper in the stand-in: the helper writes only debug lines, so each scenario's
// run is checked here for what it did: applets started, messages sent and received, vibrations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Applets.h"
#include "FormFactorService.h"
#include "Host.h"
#include "Runner.h"
#include "Scenario.h"
#include "TestHost.h"

namespace pelk {
namespace {

// Runs the helper through scenario files, a new host for each test, and compares the recorded
// effects with exact virtual times. RunWith applies the scenario and checks the number of failed
// cases; the tests then read debug lines, applet events and the form-factor service's record of
// messages and vibrations. They finish with the local ExpectCleanEnd, except the closing test,
// which expects a dropped callback and so calls the host's own check.
constexpr KivClsId kHelper = 0x01041930;
constexpr KivClsId kController = 0x01010001;

// failed: the cases the scenario expects to fail.
ModuleReport RunWith(Host& h, const std::string& name, int failed = 0) {
  HostTest::ApplyScenarioFile(h, std::string(SCENARIO_DIR) + "/" + name);
  ModuleReport r = HostTest::RunJudged(h, RunRequest{"zepformfactorhelper"});
  HostTest::ExpectJudged(r, failed);
  return r;
}

size_t Count(const Host& h, const std::string& text) { return DebugContaining(h, text).size(); }

// Collects the virtual times of the controller's start events in the order the host recorded them,
// so a test can compare number and moment together.
std::vector<uint64_t> ControllerStarts(Host& h) {
  std::vector<uint64_t> out;
  for (const AppletEvent& e : h.applets().EventsTo(kController)) {
    if (e.evt == EVT_APP_START) out.push_back(e.timeMs);
  }
  return out;
}

void ExpectCleanEnd(Host& h) {
  HostTest::ExpectCleanEnd(h);
  // A fault the scenario set up but that never fired would mean the failure path under test was
  // not reached.
  EXPECT_TRUE(h.UnfiredFaults().empty());
  EXPECT_EQ(0, formfactor::StateOf(h)->callbacksDropped);
}

TEST(FormFactorHelper, AlarmTestCodes) {
  CheckedHost h;
  RunWith(h, "alarm-test.toml");
  // 11 and 12 each start the controller, then the resume does.
  EXPECT_EQ((std::vector<uint64_t>{1000, 2000, 10000}), ControllerStarts(h));
  EXPECT_EQ(2u, Count(h, "Alarm sent from ZEP Alarm Test"));
  EXPECT_EQ(1u, Count(h, "Unknown Alarm Received"));
  // The total covers both known codes and the unknown one: 2 + 1.
  EXPECT_EQ(3u, Count(h, "App has received an Alarm"));
  // Only 12 vibrates, for its full 5 s.
  const auto& v = formfactor::StateOf(h)->vibrations;
  ASSERT_EQ(1u, v.size());
  EXPECT_EQ(2000u, v[0].at);
  EXPECT_EQ(5000, v[0].ms);
  EXPECT_TRUE(v[0].done);
  EXPECT_EQ(5000u, v[0].lasted);
  EXPECT_TRUE(formfactor::StateOf(h)->sent.empty());
  EXPECT_EQ(1u, Count(h, "APP START"));
  EXPECT_EQ(1u, Count(h, "APP RESUME"));
  // On resume the helper starts the controller and then closes itself.
  EXPECT_FALSE(h.applets().IsRunning(kHelper));
  ExpectCleanEnd(h);
}

TEST(FormFactorHelper, SmsTestCodesSendLaunchAppToTheHelperItself) {
  CheckedHost h;
  RunWith(h, "sms-test.toml");
  const auto& sent = formfactor::StateOf(h)->sent;
  ASSERT_EQ(2u, sent.size());
  for (const auto& s : sent) {
    EXPECT_EQ("(null)", s.number);
    EXPECT_EQ("Launch App", s.text);
    EXPECT_EQ(kHelper, s.cls);
  }
  EXPECT_EQ(2u, Count(h, "MESSAGE SENT SUCCESSFULLY"));
  EXPECT_EQ(2u, Count(h, "App has received an SMS Message"));
  // The alarms themselves start nothing: the messages do (200 ms later), then the resume.
  EXPECT_EQ((std::vector<uint64_t>{1200, 3200, 12000}), ControllerStarts(h));
  // The messages arrive at 1200 and 3200, so the alarms fired at 1000 and 3000; only the second
  // carries a vibrating code.
  const auto& v = formfactor::StateOf(h)->vibrations;
  ASSERT_EQ(1u, v.size());
  EXPECT_EQ(3000u, v[0].at);
  EXPECT_EQ(5000u, v[0].lasted);
  ExpectCleanEnd(h);
}

TEST(FormFactorHelper, WithoutTelephonyNothingIsSentAndNothingVibrates) {
  CheckedHost h;
  RunWith(h, "no-tapi.toml");
  // Once, because HandleAlarm gives up before calling SendSms, which would log the same line
  // again.
  EXPECT_EQ(1u, Count(h, "Could not create Instance of ITAPI"));
  EXPECT_TRUE(formfactor::StateOf(h)->sent.empty());
  EXPECT_TRUE(formfactor::StateOf(h)->vibrations.empty());
  EXPECT_EQ((std::vector<uint64_t>{8000}), ControllerStarts(h));
  ExpectCleanEnd(h);
}

// A refused send releases the telephony object but does not leave HandleAlarm early, so the
// vibration still follows.
TEST(FormFactorHelper, ARefusedMessageIsReportedAndTheAlarmStillVibrates) {
  CheckedHost h;
  RunWith(h, "sms-refused.toml");
  EXPECT_EQ(1u, Count(h, "UNSUCCESSFUL MESSAGE DELIVERY"));
  EXPECT_EQ(0u, Count(h, "App has received an SMS Message"));
  ASSERT_EQ(1u, formfactor::StateOf(h)->vibrations.size());
  EXPECT_EQ(5000u, formfactor::StateOf(h)->vibrations[0].lasted);
  ExpectCleanEnd(h);
}

// HandleAlarm starts the controller before it tries to vibrate, so the start at 1000 does not
// depend on the sound object.
TEST(FormFactorHelper, WithoutTheSoundObjectTheControllerStillStarts) {
  CheckedHost h;
  RunWith(h, "no-sound.toml");
  EXPECT_EQ(1u, Count(h, "Could not create Instance of ISOUND"));
  EXPECT_EQ((std::vector<uint64_t>{1000, 8000}), ControllerStarts(h));
  EXPECT_TRUE(formfactor::StateOf(h)->vibrations.empty());
  ExpectCleanEnd(h);
}

TEST(FormFactorHelper, ClosingWhileBusyEndsTheVibrationAndDropsTheMessage) {
  CheckedHost h;
  // The scenario expects two of its cases to fail.
  RunWith(h, "closed-while-vibrating.toml", 2);
  const auto& v = formfactor::StateOf(h)->vibrations;
  ASSERT_EQ(1u, v.size());
  // 500 of the requested 5000 ms: freeing the applet's data releases the sound object before its
  // timer is due.
  EXPECT_EQ(500u, v[0].lasted) << "the helper's release at its close stops the vibrator";
  HostTest::ExpectCleanEnd(h);
  EXPECT_EQ(1, formfactor::StateOf(h)->callbacksDropped) << "released with its send pending";
}

}  // namespace
}  // namespace pelk
