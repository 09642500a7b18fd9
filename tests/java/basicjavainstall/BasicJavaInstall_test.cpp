// basicjavainstall loaded in the stand-in and driven as a client would, against the Java
// application manager fake: the install service's stages, refusals, copy-back and reuse, and the
// batch install service's limits, skips and first error.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "Classes.h"
#include "Files.h"
#include "IBasicJavaInstall.h"
#include "JamFixtures.h"
#include "JamService.h"
#include "KivJam.h"
#include "KivSignal.h"
#include "Runner.h"
#include "Scenario.h"
#include "TestHost.h"

namespace pelk {
namespace {

// Path("CreateApp1", ".jar") gives fs:/shared/fx/CreateApp1.jar, inside the directory the fixture
// constructor fills.
std::string Path(const std::string& stem, const char* ext) { return "fs:/shared/fx/" + stem + ext; }

// Plays the client: it owns the host, the fixture files and one signal that counts its deliveries.
// Tests release their services themselves before ExpectNoLeaks; the signal lives until the
// destructor.
struct Client : ::testing::Test {
  Client() : h(TestOptions()) {
    jam::WriteFixtures(h.files().root() / "shared" / "fx", "zepjams_iinstall");
    void* f = nullptr;
    EXPECT_EQ(SUCCESS, h.classes().Create(KIVCLSID_SIGNALCBFACTORY, &f));
    auto* factory = static_cast<ISignalCBFactory*>(f);
    EXPECT_EQ(SUCCESS, ISIGNALCBFACTORY_CreateSignal(factory, OnSignal, this, &signal, &ctl));
    ISIGNALCBFACTORY_Release(factory);
  }
  ~Client() override {
    // Detached first, because the callback holds a bare pointer to this fixture.
    ISIGNALCTL_Detach(ctl);
    ISIGNALCTL_Release(ctl);
    ISIGNAL_Release(signal);
  }
  static void OnSignal(void* data) {
    auto* me = static_cast<Client*>(data);
    ++me->signals;
    me->signalTimes.push_back(me->h.loop().Now());
    // Enabled again after each delivery, so one signal can serve several stages or a second run.
    ISIGNALCTL_Enable(me->ctl);
  }
  IBasicJavaInstall* NewService() {
    void* p = nullptr;
    EXPECT_EQ(SUCCESS, h.classes().Create(KIVCLSID_BASICJAVAINSTALL, &p));
    return static_cast<IBasicJavaInstall*>(p);
  }
  uint32_t State(IBasicJavaInstall* s) {
    // 99 is none of the states 0 to 6, so a getter that writes nothing is noticed.
    uint32_t v = 99;
    EXPECT_EQ(SUCCESS, IBasicJavaInstall_GetState(s, &v));
    return v;
  }
  uint32_t Error(IBasicJavaInstall* s) {
    uint32_t v = 99;
    EXPECT_EQ(SUCCESS, IBasicJavaInstall_GetError(s, &v));
    return v;
  }
  // Runs until the next signal; answers the state then.
  uint32_t Wait(IBasicJavaInstall* s) {
    // Moves the loop by at most 100 steps of 50 ms, 5000 ms in all. Exactly one new signal is
    // expected: none at all fails, and so do two within the same step. The state is returned even
    // then.
    int before = signals;
    for (int i = 0; i < 100 && signals == before; ++i) h.loop().AdvanceBy(50);
    EXPECT_EQ(before + 1, signals);
    return State(s);
  }
  // Has to run before the calls it is meant to influence, so tests script first and start
  // afterwards.
  void Script(const std::string& toml) { HostTest::ApplyScenarioText(h, toml); }
  // Meant for the end of a test, after the last Release. A scripted fault that never fired also
  // fails here, so a test cannot pass without having reached the failure it describes.
  void ExpectNoLeaks() {
    EXPECT_TRUE(h.UnfiredFaults().empty());
    HostTest::ExpectCleanEnd(h);
    EXPECT_EQ(0, jam::LiveObjects(h));
  }
  // A file that is absent reads as an empty string, so comparing two results proves something only
  // if one is known to have content.
  std::string Bytes(const std::string& platformPath) {
    auto p = h.files().Map(platformPath, "_host");
    std::ifstream in(*p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  CheckedHost h;
  ISignal* signal = nullptr;
  ISignalCtl* ctl = nullptr;
  int signals = 0;
  // One entry per delivery: signalTimes[0] is the loop time of the first signal.
  std::vector<uint64_t> signalTimes;
};

// The codes are written as numbers: 1 is what EFAILED amounts to here, 0 the idle state. The
// refused Start must not move the state, or the Resume after it would be let through.
TEST_F(Client, WithoutPathsStartAnswers1AndStaysIdle) {
  IBasicJavaInstall* s = NewService();
  EXPECT_EQ(1, IBasicJavaInstall_Start(s, signal));
  EXPECT_EQ(0u, State(s));
  EXPECT_EQ(1, IBasicJavaInstall_Resume(s));
  EXPECT_EQ(0u, State(s));
  // A non-null start value shows that QueryInterface clears the pointer when there is no
  // application yet.
  void* app = reinterpret_cast<void*>(1);
  EXPECT_EQ(SUCCESS, IBasicJavaInstall_QueryInterface(s, jams_KIVIID_IApp, &app));
  EXPECT_EQ(nullptr, app);
  EXPECT_EQ(0u, IBasicJavaInstall_Release(s));
  ExpectNoLeaks();
}

// Without a JAD, Start enters at state 3. The states then run 3, 4, Resume, 5, 6, with a signal at
// 4 and at 6.
TEST_F(Client, AJarAloneGoesThrough3456WithTwoResumesAndIsCopiedBackByteExact) {
  IBasicJavaInstall* s = NewService();
  std::string original = Bytes(Path("CreateApp1", ".jar"));
  // Rules out a missing fixture, which would read as empty, and makes the copy loop run more than
  // once.
  ASSERT_GT(original.size(), 128u) << "more than one piece is copied";
  ASSERT_EQ(SUCCESS, IBasicJavaInstall_SetJar(s, Path("CreateApp1", ".jar").c_str()));
  ASSERT_EQ(SUCCESS, IBasicJavaInstall_Start(s, signal));
  EXPECT_EQ(3u, State(s));
  EXPECT_EQ(4u, Wait(s));
  EXPECT_EQ(SUCCESS, IBasicJavaInstall_Resume(s));
  EXPECT_EQ(5u, State(s));
  EXPECT_EQ(6u, Wait(s));
  EXPECT_EQ(0u, Error(s));
  // State 6 is final, so a further Resume is refused.
  EXPECT_EQ(1, IBasicJavaInstall_Resume(s));
  // The install takes the file away from the client's path, as the failed copy-back test below
  // shows, so equal bytes here come from the copy.
  EXPECT_EQ(original, Bytes(Path("CreateApp1", ".jar")));
  EXPECT_EQ(original, Bytes("fs:/shared/jam/CreateApp1.jar")) << "the installer keeps its own";
  jams_IApp* app = nullptr;
  EXPECT_EQ(SUCCESS, IBasicJavaInstall_QueryInterface(s, jams_KIVIID_IApp, &app));
  ASSERT_NE(nullptr, app);
  // QueryInterface added a reference for the test; kept, it would show up as a live object at the
  // end.
  jams_IApp_Release(app);
  IBasicJavaInstall_Release(s);
  ExpectNoLeaks();
}

// The fault makes the VerifyJad call itself return 257, so no stage gets under way and Start
// reports the end. State and error are read before the loop moves.
TEST_F(Client, ARefusedJadEndsInsideStartWithOneSignal) {
  Script("[jam]\nfaults = [{ op = \"VerifyJad\", result = 257 }]\n");
  IBasicJavaInstall* s = NewService();
  IBasicJavaInstall_SetJad(s, Path("CreateApp1", ".jad").c_str());
  IBasicJavaInstall_SetJar(s, Path("CreateApp1", ".jar").c_str());
  EXPECT_EQ(SUCCESS, IBasicJavaInstall_Start(s, signal));
  EXPECT_EQ(6u, State(s));
  EXPECT_EQ(257u, Error(s));
  // Gives a stray completion time to arrive; the count must still be 1.
  h.loop().AdvanceBy(5000);
  EXPECT_EQ(1, signals);
  EXPECT_FALSE(DebugContaining(
                   h, "ERROR: jams_IInstall_VerifyJad returned 257 (fs:/shared/fx/CreateApp1.jad)")
                   .empty());
  IBasicJavaInstall_Release(s);
  ExpectNoLeaks();
}

// Here the call is accepted and its completion fails, so state 6 comes with the signal and not
// inside Start. The logged path is the JAR's although the JAD stage failed, because the completion
// handler names the JAR at all stages.
TEST_F(Client, ExtendedError910EndsTheInstallWithItsJarNamed) {
  Script("[jam]\nfaults = [{ op = \"Complete:VerifyJad\", result = 910 }]\n");
  IBasicJavaInstall* s = NewService();
  IBasicJavaInstall_SetJad(s, Path("CreateApp1", ".jad").c_str());
  IBasicJavaInstall_SetJar(s, Path("CreateApp1", ".jar").c_str());
  ASSERT_EQ(SUCCESS, IBasicJavaInstall_Start(s, signal));
  EXPECT_EQ(6u, Wait(s));
  EXPECT_EQ(910u, Error(s));
  EXPECT_FALSE(DebugContaining(h, "ERROR: Install failed (fs:/shared/fx/CreateApp1.jar)").empty());
  IBasicJavaInstall_Release(s);
  ExpectNoLeaks();
}

// The stage itself goes well, but its result cannot be read. The read's own code, 5, becomes the
// install's error, since success cannot be shown.
TEST_F(Client, AnUnreadableExtendedErrorEndsTheInstallWithTheReadsCode) {
  Script("[jam]\nfaults = [{ op = \"Get:extended_error\", result = 5 }]\n");
  IBasicJavaInstall* s = NewService();
  IBasicJavaInstall_SetJad(s, Path("CreateApp1", ".jad").c_str());
  ASSERT_EQ(SUCCESS, IBasicJavaInstall_Start(s, signal));
  EXPECT_EQ(6u, Wait(s));
  EXPECT_EQ(5u, Error(s));
  IBasicJavaInstall_Release(s);
  ExpectNoLeaks();
}

TEST_F(Client, AJarThatCannotBeOpenedOnlyWritesItsLineAndTheInstallStillSucceeds) {
  // Points the copy at a source that does not exist, while the creation itself succeeds.
  Script("[jam]\nvalues = [{ property = \"jar_filename\", text = \"fs:/shared/none.jar\" }]\n");
  IBasicJavaInstall* s = NewService();
  IBasicJavaInstall_SetJar(s, Path("CreateApp1", ".jar").c_str());
  ASSERT_EQ(SUCCESS, IBasicJavaInstall_Start(s, signal));
  EXPECT_EQ(4u, Wait(s));
  IBasicJavaInstall_Resume(s);
  EXPECT_EQ(6u, Wait(s));
  EXPECT_EQ(0u, Error(s));
  EXPECT_EQ(1u, DebugContaining(h, "ERROR:").size());
  EXPECT_FALSE(DebugContaining(h, "ERROR: Failed to open JAR or create new JAR").empty());
  // The source is opened first, so its failure leaves no empty file at the client's path.
  EXPECT_FALSE(std::filesystem::exists(*h.files().Map(Path("CreateApp1", ".jar"), "_host")));
  IBasicJavaInstall_Release(s);
  ExpectNoLeaks();
}

// Both refusals must leave the object untouched: after the missing signal the state is still 0,
// and after the second Start the first install carries on from 1 to 2. The service is then
// released halfway, which must free everything as well.
TEST_F(Client, StartWithoutSignalOrOverARunningInstallIsRefused) {
  IBasicJavaInstall* s = NewService();
  IBasicJavaInstall_SetJad(s, Path("CreateApp1", ".jad").c_str());
  EXPECT_EQ(EBADPARM, IBasicJavaInstall_Start(s, nullptr));
  EXPECT_EQ(0u, State(s));
  ASSERT_EQ(SUCCESS, IBasicJavaInstall_Start(s, signal));
  EXPECT_EQ(EBADSTATE, IBasicJavaInstall_Start(s, signal));
  EXPECT_EQ(1u, State(s));
  EXPECT_EQ(2u, Wait(s));
  IBasicJavaInstall_Release(s);
  ExpectNoLeaks();
}

// The first install fails with 906 at the JAD. Reset has to free its installer, or the second
// Start would answer EBADSTATE; the second install then passes through 2, 4 and 6 with two
// resumes.
TEST_F(Client, ResetAndNewPathsRunASecondInstall) {
  IBasicJavaInstall* s = NewService();
  IBasicJavaInstall_SetJad(s, Path("RealSwitch", ".jad").c_str());
  ASSERT_EQ(SUCCESS, IBasicJavaInstall_Start(s, signal));
  EXPECT_EQ(6u, Wait(s));
  EXPECT_EQ(906u, Error(s));
  IBasicJavaInstall_Reset(s);
  EXPECT_EQ(6u, State(s)) << "the previous install's state shows until the next Start";
  IBasicJavaInstall_SetJad(s, Path("MyIInstallMidlet", ".jad").c_str());
  IBasicJavaInstall_SetJar(s, Path("MyIInstallMidlet", ".jar").c_str());
  ASSERT_EQ(SUCCESS, IBasicJavaInstall_Start(s, signal));
  EXPECT_EQ(906u, Error(s)) << "until the first completion";
  EXPECT_EQ(2u, Wait(s));
  EXPECT_EQ(0u, Error(s));
  IBasicJavaInstall_Resume(s);
  EXPECT_EQ(4u, Wait(s));
  IBasicJavaInstall_Resume(s);
  EXPECT_EQ(6u, Wait(s));
  EXPECT_EQ(0u, Error(s));
  IBasicJavaInstall_Release(s);
  ExpectNoLeaks();
}

// Uses the same host and signal as the single installs, with the batch service in the client's
// place.
struct Batch : Client {
  IMultipleJavaInstall* NewBatch() {
    void* p = nullptr;
    EXPECT_EQ(SUCCESS, h.classes().Create(KIVCLSID_MULTIPLEJAVAINSTALL, &p));
    return static_cast<IMultipleJavaInstall*>(p);
  }
  uint32_t FirstError(IMultipleJavaInstall* b) {
    uint32_t v = 99;
    IMultipleJavaInstall_GetError(b, &v);
    return v;
  }
};

// The count is 64 when the last Add comes, which is the limit. Identical entries are accepted,
// since nothing compares them, and the release must free the texts of all 64 without a Start.
TEST_F(Batch, The65thAddIsRefused) {
  IMultipleJavaInstall* b = NewBatch();
  for (int i = 0; i < 64; ++i) {
    ASSERT_EQ(SUCCESS, IMultipleJavaInstall_Add(b, "a.jad", "a.jar", "Unknown", "A"));
  }
  EXPECT_EQ(1, IMultipleJavaInstall_Add(b, "a.jad", "a.jar", "Unknown", "A"));
  EXPECT_FALSE(DebugContaining(h, "ERROR: Maximum number of apps to install reached").empty());
  IMultipleJavaInstall_Release(b);
  ExpectNoLeaks();
}

TEST_F(Batch, NoEntriesRaiseTheSignalInsideStart) {
  IMultipleJavaInstall* b = NewBatch();
  ASSERT_EQ(SUCCESS, IMultipleJavaInstall_Start(b, signal));
  h.loop().RunUntilIdle();
  EXPECT_EQ(1, signals);
  // The clock has not moved, so the signal came without a timer.
  EXPECT_EQ(0u, h.loop().Now());
  IMultipleJavaInstall_Release(b);
  ExpectNoLeaks();
}

// All three are found by vendor and name: A at 0 ms, B at 50, C at 100. The timer at 150 finds no
// entry left and raises the signal.
TEST_F(Batch, InstalledEntriesAreSkippedFiftyMillisecondsEach) {
  for (const char* n : {"A", "B", "C"}) jam::Install(h, {"Unknown", n, "1.0", ""});
  IMultipleJavaInstall* b = NewBatch();
  for (const char* n : {"A", "B", "C"}) {
    IMultipleJavaInstall_Add(b, Path(n, ".jad").c_str(), Path(n, ".jar").c_str(), "Unknown", n);
  }
  ASSERT_EQ(SUCCESS, IMultipleJavaInstall_Start(b, signal));
  h.loop().AdvanceBy(1000);
  ASSERT_EQ(1, signals);
  EXPECT_EQ(150u, signalTimes[0]);
  // The shared prefix covers both VerifyJad and VerifyJar.
  EXPECT_EQ(std::string::npos, jam::CallsText(h).find("VerifyJ")) << "no install";
  EXPECT_EQ(0u, FirstError(b));
  IMultipleJavaInstall_Release(b);
  ExpectNoLeaks();
}

// Entry one fails with 901, entry two installs, and entry three fails as well. The later failure
// must not replace 901, and the success between them must not clear it.
TEST_F(Batch, InstallsTheRestAndKeepsTheFirstError) {
  IMultipleJavaInstall* b = NewBatch();
  IMultipleJavaInstall_Add(b, Path("VerifyJadCase4", ".jad").c_str(),
                           Path("VerifyJadCase4", ".jar").c_str(), "Unknown", "VerifyJadCase4");
  IMultipleJavaInstall_Add(b, Path("CreateApp1", ".jad").c_str(),
                           Path("CreateApp1", ".jar").c_str(), "Unknown", "CreateApp1");
  IMultipleJavaInstall_Add(b, Path("RealSwitch", ".jad").c_str(),
                           Path("RealSwitch", ".jar").c_str(), "Unknown", "RealSwitch");
  ASSERT_EQ(SUCCESS, IMultipleJavaInstall_Start(b, signal));
  h.loop().AdvanceBy(5000);
  ASSERT_EQ(1, signals);
  EXPECT_EQ(901u, FirstError(b));
  ASSERT_EQ(1u, jam::Installed(h).size());
  EXPECT_EQ("CreateApp1", jam::Installed(h)[0].name);
  IMultipleJavaInstall_Release(b);
  ExpectNoLeaks();
}

TEST_F(Batch, ARefusedStartKeepsItsCodeAndTheBatchGoesOn) {
  IMultipleJavaInstall* b = NewBatch();
  // With neither path set, the install service refuses Start with 1 and raises no signal; the
  // batch has to move on by its timer.
  IMultipleJavaInstall_Add(b, nullptr, nullptr, "Unknown", "Nothing");
  IMultipleJavaInstall_Add(b, Path("CreateApp1", ".jad").c_str(),
                           Path("CreateApp1", ".jar").c_str(), "Unknown", "CreateApp1");
  ASSERT_EQ(SUCCESS, IMultipleJavaInstall_Start(b, signal));
  h.loop().AdvanceBy(5000);
  ASSERT_EQ(1, signals);
  EXPECT_EQ(1u, FirstError(b));
  EXPECT_EQ(1u, jam::Installed(h).size());
  // A second Start begins at the first entry again over fresh objects and keeps the first error.
  ASSERT_EQ(SUCCESS, IMultipleJavaInstall_Start(b, signal));
  // On this run the first entry is refused again and CreateApp1 is skipped as already installed.
  h.loop().AdvanceBy(5000);
  EXPECT_EQ(2, signals);
  EXPECT_EQ(1u, FirstError(b));
  IMultipleJavaInstall_Release(b);
  ExpectNoLeaks();
}

// The creation code 3 must reach the caller unchanged, with the pointer nulled and the half-built
// object freed.
TEST_F(Batch, WithoutTheApplicationManagerTheClassIsNotMade) {
  h.classes().FailCreation(jams_KIVCLSID_AppControl, 3);
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(3, h.classes().Create(KIVCLSID_MULTIPLEJAVAINSTALL, &p));
  EXPECT_EQ(nullptr, p);
  EXPECT_FALSE(DebugContaining(h, "ERROR: Failed to create jams_KIVCLSID_AppControl").empty());
  ExpectNoLeaks();
}

}  // namespace
}  // namespace pelk
