// Faults driven through the interfaces the modules use: group B (see AllFaultsDrive.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "AllFaultsDrive.h"
#include "Applets.h"
#include "DeviceEnvironment.h"
#include "Files.h"
#include "FsScenario.h"
#include "Hex.h"
#include "JamFixtures.h"
#include "JamService.h"
#include "KivAudioResource.h"
#include "KivBitmap.h"
#include "KivCamera.h"
#include "KivClipboard.h"
#include "KivError.h"
#include "KivFM.h"
#include "KivFSMonitor.h"
#include "KivFile.h"
#include "KivFormWidgets.h"
#include "KivImage.h"
#include "KivJam.h"
#include "KivMedia.h"
#include "KivPim.h"
#include "KivRingerMgr.h"
#include "KivShell.h"
#include "KivSignal.h"
#include "KivSound.h"
#include "KivSource.h"
#include "KivWidget.h"
#include "Loop.h"
#include "TestHost.h"
#include "device/DeviceEnv.h"
#include "device/FSReserve.h"
#include "device/FileSystem2.h"
#include "device/PrivSet.h"

namespace pelk {
namespace {

// An object of the class, made as a module makes it (null when the creation was refused).
template <class T = void>
T* Make(Host& host, KivClsId cls, int* result = nullptr) {
  // The pointer starts null, so a creation that answers an error without writing its output still
  // comes back as null. With no type given, T is void, which suits the tests that only want to see
  // a refusal.
  void* p = nullptr;
  const int r = ISHELL_CreateInstance(host.shell(), cls, &p);
  // The answered code is optional. Tests of a scripted creation pass a pointer and compare it, for
  // example with 3; setup code leaves it out and checks the returned pointer instead.
  if (result) *result = r;
  return static_cast<T*>(p);
}

// ------------------------------------------------------------------------ sound, audio

// The sound interface of a new sound object (the object itself is released: the interface keeps
// what they share).
ISound* MakeSound(Host& host, IAudioObject** object = nullptr) {
  // The checks are EXPECT ones because gtest's ASSERT macros need a function returning void. A
  // failed creation is recorded and null is returned, so callers still have to assert on the
  // pointer themselves.
  IAudioObject* o = Make<IAudioObject>(host, KIVCLSID_SOUNDOBJECT);
  EXPECT_NE(o, nullptr);
  if (!o) return nullptr;
  ISound* s = nullptr;
  EXPECT_EQ(IAUDIOOBJECT_QueryInterface(o, KIVCLSID_SOUND, &s), SUCCESS);
  // Ownership depends on this argument. A caller that asks for the object receives two references,
  // the object and its sound interface, and has to release both; a caller that does not gets just
  // the interface to release.
  if (object) {
    *object = o;
  } else {
    IAUDIOOBJECT_Release(o);
  }
  return s;
}

// The notifications a sound object sent, as "TYPE/STATUS@MS".
struct SoundHeard {
  // Must be set before the callback is registered, since Cb reads the host's clock through it for
  // each entry.
  Host* host = nullptr;
  std::vector<std::string> got;
  static void Cb(void* user, int type, int status) {
    auto* self = static_cast<SoundHeard*>(user);
    // A notification of type 0 and status 2 arriving when the clock reads 350 is stored as
    // "0/2@350". Keeping the time in the text lets one vector comparison check content, order,
    // count and moment together.
    self->got.push_back(std::to_string(type) + "/" + std::to_string(status) + "@" +
                        std::to_string(self->host->loop().Now()));
  }
};

// Returns a reference that the caller releases. If the query fails, the failure is recorded here
// and null is returned, which is why the callers assert on the result before they use it.
IParameters1* ParametersOf(IAudioObject* o) {
  IParameters1* p = nullptr;
  EXPECT_EQ(IAUDIOOBJECT_QueryInterface(o, KIVIID_PARAMETERS1, &p), SUCCESS);
  return p;
}

// An entry is a title, the configuration text that scripts the faults, and a body that runs on a
// host already carrying that configuration. The bodies capture nothing, so whatever they need is
// built from the host they are given. A typical body makes the same call twice: the first meets
// the scripted answer, the second shows the real behaviour and proves that the rule was spent.
std::vector<DrivenFault> SoundCases() {
  return {
      {"sound Create, PlayTone, PlayFreqTone and Vibrate result",
       "[sound]\nfaults = [{ op = \"Create\", result = 3 },\n"
       "          { op = \"PlayTone\", result = 1 },\n"
       "          { op = \"PlayFreqTone\", result = 1 },\n"
       "          { op = \"Vibrate\", result = 1 }]\n",
       [](Host& host) {
         // The refused creation has to come first. The Create rule meets the first sound object
         // made on this host, so calling MakeSound before this line would spend the rule there and
         // fail its own check.
         int r = 0;
         EXPECT_EQ(Make(host, KIVCLSID_SOUNDOBJECT, &r), nullptr);
         EXPECT_EQ(r, 3);
         ISound* s = MakeSound(host);
         ASSERT_NE(s, nullptr);
         SoundHeard heard{&host, {}};
         ISOUND_RegisterNotify(s, &SoundHeard::Cb, &heard);
         const uint64_t t0 = host.loop().Now();
         // Each first call is ignored: no start, no end.
         ISOUND_PlayTone(s, (KivSoundToneData{1, 100}));
         ISOUND_PlayFreqTone(s, 800, 400, 100);
         ISOUND_Vibrate(s, 100);
         // 300 ms is well past the 100 ms passed to the three calls, so a start or an end that
         // slipped through would have been recorded by now.
         host.loop().AdvanceBy(300);
         EXPECT_EQ(heard.got, std::vector<std::string>{});
         // The next one plays.
         ISOUND_Vibrate(s, 100);
         // The clock stood at t0 + 300 when this vibration began, so its start (status 1) is
         // expected at t0 + 300 and its end (status 2) 100 ms later, at t0 + 400.
         host.loop().AdvanceBy(300);
         EXPECT_EQ(heard.got, (std::vector<std::string>{"0/1@" + std::to_string(t0 + 300),
                                                        "0/2@" + std::to_string(t0 + 400)}));
         ISOUND_Release(s);
       }},
      {"sound Notify drop, delay and result, CallbackType",
       "[sound]\nfaults = [{ op = \"Notify:start\", drop = true },\n"
       "          { op = \"Notify:done\", delay = 250 },\n"
       "          { op = \"Notify:start\", call = 2, result = 7 },\n"
       "          { op = \"CallbackType:done\", call = 2, result = 5 }]\n",
       [](Host& host) {
         ISound* s = MakeSound(host);
         ASSERT_NE(s, nullptr);
         SoundHeard heard{&host, {}};
         ISOUND_RegisterNotify(s, &SoundHeard::Cb, &heard);
         // The tone lasts 100 ms and its end is scripted 250 ms late, so the end is due at t0 +
         // 350. The first look, at t0 + 200, is past the natural end but before the delayed one;
         // the second, at t0 + 400, is past both.
         const uint64_t t0 = host.loop().Now();
         ISOUND_PlayTone(s, (KivSoundToneData{1, 100}));
         host.loop().AdvanceBy(200);
         EXPECT_EQ(heard.got, std::vector<std::string>{});  // no start; the end is late
         host.loop().AdvanceBy(200);
         EXPECT_EQ(heard.got, std::vector<std::string>{"0/2@" + std::to_string(t0 + 350)});
         heard.got.clear();
         // The second tone meets the rules marked call = 2. Its start carries status 7 in place of
         // 1, and its end carries callback type 5 in place of 0. The 250 ms delay was spent on the
         // first end, so this one comes on time at t1 + 100.
         const uint64_t t1 = host.loop().Now();
         ISOUND_PlayTone(s, (KivSoundToneData{1, 100}));
         host.loop().AdvanceBy(200);
         EXPECT_EQ(heard.got, (std::vector<std::string>{"0/7@" + std::to_string(t1),
                                                        "5/2@" + std::to_string(t1 + 100)}));
         ISOUND_Release(s);
       }},
  };
}

std::vector<DrivenFault> AudioCases() {
  return {
      {"audio Parameters, ResourceState, Set, Get and ReadBack result",
       "[audio]\nfaults = [{ op = \"Parameters\", result = 4 },\n"
       "          { op = \"ResourceState\", result = 5 },\n"
       "          { op = \"Set\", result = 6 },\n"
       "          { op = \"Get\", result = 7 },\n"
       "          { op = \"ReadBack\", result = -9 }]\n",
       [](Host& host) {
         IAudioObject* o = Make<IAudioObject>(host, KIVCLSID_SOUNDOBJECT);
         ASSERT_NE(o, nullptr);
         // The output starts as a non-null marker, because a null start would not show whether the
         // refused query cleared it. The marker is set again before the second query for the same
         // reason.
         void* p = &host;
         EXPECT_EQ(IAUDIOOBJECT_QueryInterface(o, KIVIID_PARAMETERS1, &p), 4);
         EXPECT_EQ(p, nullptr);
         p = &host;
         EXPECT_EQ(IAUDIOOBJECT_QueryInterface(o, KIVIID_RESOURCESTATE, &p), 5);
         EXPECT_EQ(p, nullptr);
         // This is the second query for the parameters interface. The first one above spent its
         // rule, so this one has to hand out a real object.
         IParameters1* params = ParametersOf(o);
         ASSERT_NE(params, nullptr);
         // The values are chosen to be told apart: -3 is what the test sets, -9 is what the
         // ReadBack rule answers, and 0 is the starting content that a refused Get must leave in
         // place. The 4 passed with them is the size of an int32_t.
         int32_t v = -3, back = 0;
         int size = 0;
         EXPECT_EQ(IPARAMETERS1_Set(params, KIVPARAMID_RESOURCE_ACCESS_PRIORITY, &v, 4), 6);
         EXPECT_EQ(IPARAMETERS1_Get(params, KIVPARAMID_RESOURCE_ACCESS_PRIORITY, &back, 4, &size),
                   7);
         EXPECT_EQ(back, 0);  // nothing read
         // The scripted Set kept nothing: the next Get reads the unset value, then read back
         // as scripted.
         EXPECT_EQ(IPARAMETERS1_Get(params, KIVPARAMID_RESOURCE_ACCESS_PRIORITY, &back, 4, &size),
                   SUCCESS);
         EXPECT_EQ(back, -9);
         // With the rules for Set and ReadBack spent, the value now makes the whole round trip: -3
         // goes in and -3 comes back, which shows that the earlier -9 was an answer of one call
         // and was not stored.
         EXPECT_EQ(IPARAMETERS1_Set(params, KIVPARAMID_RESOURCE_ACCESS_PRIORITY, &v, 4), SUCCESS);
         EXPECT_EQ(IPARAMETERS1_Get(params, KIVPARAMID_RESOURCE_ACCESS_PRIORITY, &back, 4, &size),
                   SUCCESS);
         EXPECT_EQ(back, -3);
         IPARAMETERS1_Release(params);
         IAUDIOOBJECT_Release(o);
       }},
      {"audio GetFailure, RegisterSignal and Acquire result",
       "[audio]\nfaults = [{ op = \"GetFailure\", result = 8 },\n"
       "          { op = \"RegisterSignal\", result = 9 },\n"
       "          { op = \"Acquire\", result = 1 }]\n",
       [](Host& host) {
         // The object is kept alongside its sound interface because the resource state and the
         // parameters are queried from it too. The priority set through one interface and the tone
         // played through another must concern the same object for the last part of this test to
         // mean something.
         IAudioObject* o = nullptr;
         ISound* s = MakeSound(host, &o);
         ASSERT_NE(s, nullptr);
         IResourceState* st = nullptr;
         ASSERT_EQ(IAUDIOOBJECT_QueryInterface(o, KIVIID_RESOURCESTATE, &st), SUCCESS);
         // 77 is a marker: the refused call must leave it alone, while the real one overwrites it
         // with 0, meaning no failure so far.
         int failure = 77;
         EXPECT_EQ(IRESOURCESTATE_GetFailure(st, &failure), 8);
         EXPECT_EQ(failure, 77);
         EXPECT_EQ(IRESOURCESTATE_GetFailure(st, &failure), SUCCESS);
         EXPECT_EQ(failure, 0);
         // A signal registered while nobody holds the resource is set at once, unless the
         // registration was refused.
         ISignalCBFactory* f = Make<ISignalCBFactory>(host, KIVCLSID_SIGNALCBFACTORY);
         ASSERT_NE(f, nullptr);
         // Counts how often the signal's handler ran. The handler captures nothing, so that it
         // converts to a plain function pointer, and reaches this local through the user data; the
         // local therefore has to outlive the signal.
         int runs = 0;
         ISignal* sig = nullptr;
         ISignalCtl* ctl = nullptr;
         ASSERT_EQ(ISIGNALCBFACTORY_CreateSignal(
                       f, [](void* d) { ++*static_cast<int*>(d); }, &runs, &sig, &ctl),
                   SUCCESS);
         EXPECT_EQ(IRESOURCESTATE_RegisterSignal(st, sig), 9);
         // The loop is advanced before each look at the counter, so that a handler delivered by
         // the loop has had its chance to run. Without this the expected 0 would prove nothing.
         host.loop().AdvanceBy(10);
         EXPECT_EQ(runs, 0);
         EXPECT_EQ(IRESOURCESTATE_RegisterSignal(st, sig), SUCCESS);
         host.loop().AdvanceBy(10);
         EXPECT_EQ(runs, 1);
         // An arbitrated tone whose start is refused says so instead of starting.
         IParameters1* params = ParametersOf(o);
         ASSERT_NE(params, nullptr);
         int32_t v = 5;
         EXPECT_EQ(IPARAMETERS1_Set(params, KIVPARAMID_RESOURCE_ACCESS_PRIORITY, &v, 4), SUCCESS);
         SoundHeard heard{&host, {}};
         ISOUND_RegisterNotify(s, &SoundHeard::Cb, &heard);
         // The tone is 100 ms long and 200 ms pass, yet one entry is expected: status 3 at t0, in
         // the place where a start would be. No end follows, because a tone that was refused the
         // resource did not begin.
         const uint64_t t0 = host.loop().Now();
         ISOUND_PlayTone(s, (KivSoundToneData{1, 100}));
         host.loop().AdvanceBy(200);
         EXPECT_EQ(heard.got, std::vector<std::string>{"0/3@" + std::to_string(t0)});
         // The registration is replaced by null before the test gives up its references to the
         // signal, so the resource state is not left with a signal whose handler writes to a local
         // of this function.
         IRESOURCESTATE_RegisterSignal(st, nullptr);
         ISIGNAL_Release(sig);
         ISIGNALCTL_Release(ctl);
         ISIGNALCBFACTORY_Release(f);
         IPARAMETERS1_Release(params);
         IRESOURCESTATE_Release(st);
         ISOUND_Release(s);
         IAUDIOOBJECT_Release(o);
       }},
  };
}

// ----------------------------------------------------------------------- vocoder, call

// The vocoder interface of a new vocoder object.
IVocoder* MakeVocoder(Host& host) {
  // Follows the same path as MakeSound: make the object, query the wanted interface, then drop the
  // object's own reference. The caller owns the one interface returned, or gets null with the
  // failure already recorded.
  IAudioObject* o = Make<IAudioObject>(host, KIVCLSID_VOCODER);
  EXPECT_NE(o, nullptr);
  if (!o) return nullptr;
  IVocoder* v = nullptr;
  EXPECT_EQ(IAUDIOOBJECT_QueryInterface(o, KIVIID_VOCODER, &v), SUCCESS);
  IAUDIOOBJECT_Release(o);
  return v;
}

// The user pointer must be the address of an int, which is what the tests put into pUser. The
// first argument is ignored, since the tests care about whether frames arrive and not about what
// they contain.
void CountFrames(uint16_t, void* user) { ++*static_cast<int*>(user); }

std::vector<DrivenFault> VocoderCallCases() {
  return {
      {"vocoder Create, Configure, InStart, OutStart, InRead, OutWrite and PlayTimed result",
       "[vocoder]\nfaults = [{ op = \"Create\", result = 3 },\n"
       "          { op = \"Configure\", result = 4 },\n"
       "          { op = \"InStart\", result = 5 },\n"
       "          { op = \"OutStart\", result = 6 },\n"
       "          { op = \"InRead\", result = 7 },\n"
       "          { op = \"OutWrite\", result = 8 },\n"
       "          { op = \"PlayTimed\", result = 9 }]\n",
       [](Host& host) {
         int r = 0;
         EXPECT_EQ(Make(host, KIVCLSID_VOCODER, &r), nullptr);
         EXPECT_EQ(r, 3);
         IVocoder* v = MakeVocoder(host);
         ASSERT_NE(v, nullptr);
         int frames = 0;
         // The configuration starts empty, so the callbacks that are not named stay unset. Only
         // the have-data callback and its counter are of interest here.
         KivVocoderConfig config{};
         config.pUser = &frames;
         config.pfnHaveData = CountFrames;
         config.dwMaxRate = 4;
         KivVocoderInfo info{};
         // The refused Configure must leave the info structure as it was, so the frame size is
         // still 0 after it. The vocoder has to be configured by the second call before the stream
         // tests below can go on.
         EXPECT_EQ(IVOCODER_Configure(v, config, &info), 4);
         EXPECT_EQ(info.wMaxFrameSize, 0);  // nothing written, nothing kept
         EXPECT_EQ(IVOCODER_Configure(v, config, &info), SUCCESS);
         // Both starts are refused before the loop is advanced. Checking the counter after 100 ms
         // proves that a refused start leaves its stream stopped, rather than merely answering an
         // error while the stream runs.
         EXPECT_EQ(IVOCODER_InStart(v), 5);
         EXPECT_EQ(IVOCODER_OutStart(v), 6);
         host.loop().AdvanceBy(100);
         EXPECT_EQ(frames, 0);  // neither stream runs
         uint32_t rate = 0;
         uint8_t data[40] = {};
         // The length is used in both directions. It goes in as the room available, 40 bytes; the
         // refused read leaves it at 40, and the real read further down replaces it with the 34
         // bytes delivered.
         uint16_t len = sizeof data;
         EXPECT_EQ(IVOCODER_InRead(v, &rate, &len, data), 7);
         EXPECT_EQ(len, sizeof data);
         EXPECT_EQ(IVOCODER_OutWrite(v, 4, 2, data), 8);
         EXPECT_EQ(IVOCODER_InStart(v), SUCCESS);
         EXPECT_EQ(IVOCODER_OutStart(v), SUCCESS);
         // The same 100 ms as before now has to bring frames. The test asks for more than none and
         // not for an exact number, so it does not depend on how the two streams share the
         // callback.
         host.loop().AdvanceBy(100);
         EXPECT_GT(frames, 0);
         EXPECT_EQ(IVOCODER_InRead(v, &rate, &len, data), SUCCESS);
         EXPECT_EQ(len, 34);
         EXPECT_EQ(IVOCODER_OutWrite(v, 4, 2, data), SUCCESS);
         // The two calls take the same arguments, so the change from 9 to success can come only
         // from the rule having been spent.
         EXPECT_EQ(IVOCODER_PlayTimed(v, 1, 2, 0, 50), 9);
         EXPECT_EQ(IVOCODER_PlayTimed(v, 1, 2, 0, 50), SUCCESS);
         // Both streams are stopped and the loop is run once more before the release. The callback
         // writes to a counter on this function's stack, so the streams should be quiet before
         // that goes away.
         IVOCODER_InStop(v);
         IVOCODER_OutStop(v);
         host.loop().AdvanceBy(100);
         IVOCODER_Release(v);
       }},
      {"vocoder HaveData drop", "[vocoder]\nfaults = [{ op = \"HaveData\", drop = true }]\n",
       [](Host& host) {
         IVocoder* v = MakeVocoder(host);
         ASSERT_NE(v, nullptr);
         int frames = 0;
         KivVocoderConfig config{};
         config.pUser = &frames;
         config.pfnHaveData = CountFrames;
         // No info structure is passed, as this test has no use for the frame size. Configure and
         // both starts must succeed here: a stopped stream would also give no frames and would
         // make the test pass for the wrong reason.
         ASSERT_EQ(IVOCODER_Configure(v, config, nullptr), SUCCESS);
         ASSERT_EQ(IVOCODER_InStart(v), SUCCESS);
         ASSERT_EQ(IVOCODER_OutStart(v), SUCCESS);
         // One rule without a call number has to silence both streams for the whole 200 ms. The
         // first test sees frames within 100 ms with the same callback, so silence here is the
         // work of the rule.
         host.loop().AdvanceBy(200);
         EXPECT_EQ(frames, 0);  // both streams run, no have-data
         IVOCODER_InStop(v);
         IVOCODER_OutStop(v);
         IVOCODER_Release(v);
       }},
      {"call Create, Originate and End result",
       "[call]\nfaults = [{ op = \"Create\", result = 3 },\n"
       "          { op = \"Originate\", result = 4 },\n"
       "          { op = \"End\", result = 5 }]\n",
       [](Host& host) {
         int r = 0;
         EXPECT_EQ(Make(host, KIVCLSID_CALLMGR, &r), nullptr);
         EXPECT_EQ(r, 3);
         ICallMgr* m = Make<ICallMgr>(host, KIVCLSID_CALLMGR);
         ASSERT_NE(m, nullptr);
         ICall* call = nullptr;
         // The refused call hands out no call object, so the pointer stays null. The second
         // attempt, with the same arguments, supplies the call that the End checks need.
         EXPECT_EQ(ICALLMGR_Originate(m, 0, "5550100", nullptr, &call, nullptr), 4);
         EXPECT_EQ(call, nullptr);
         ASSERT_EQ(ICALLMGR_Originate(m, 0, "5550100", nullptr, &call, nullptr), SUCCESS);
         ASSERT_NE(call, nullptr);
         EXPECT_EQ(ICALL_End(call), 5);
         EXPECT_EQ(ICALL_End(call), SUCCESS);  // the scripted answer did not end it
         // By now the call is over. The three answers in a row are 5 from the script, success from
         // the real end, and 26 for ending a call that has already ended.
         EXPECT_EQ(ICALL_End(call), 26);
         ICALL_Release(call);
         ICALLMGR_Release(m);
       }},
  };
}

// --------------------------------------------------------------------------- formwidgets

std::vector<DrivenFault> FormWidgetCases() {
  return {
      {"formwidgets Create result",
       "[formwidgets]\nfaults = [{ op = \"Create:check\", result = 2 }]\n",
       [](Host& host) {
         int r = 0;
         IWidget* w = Make<IWidget>(host, KIVCLSID_TEXTWIDGET, &r);  // another kind: made
         ASSERT_NE(w, nullptr);
         IWIDGET_Release(w);
         // The rule names the check kind, so the text widget made above neither met it nor used it
         // up. The first check widget is refused with 2, and the next one is created normally.
         EXPECT_EQ(Make(host, KIVCLSID_CHECKWIDGET, &r), nullptr);
         EXPECT_EQ(r, 2);
         w = Make<IWidget>(host, KIVCLSID_CHECKWIDGET, &r);
         ASSERT_NE(w, nullptr);
         IWIDGET_Release(w);
       }},
  };
}

// ------------------------------------------------------------------------ fsmonitor, pim

// What a monitor entity's signal handler read: each answer of GetNextEvent until it gave no
// event, and the events (bits and path).
struct MonitorDrain {
  // Filled in directly by the registration call, which is given this field's address. It must be
  // valid before the signal can be raised, because the handler reads events through it.
  IFSMonitorEntity* entity = nullptr;
  std::vector<int> answers;
  std::vector<std::string> events;
  static void OnSignal(void* p) {
    auto* d = static_cast<MonitorDrain*>(p);
    // One raise may stand for several waiting events, so the handler reads until an answer is not
    // a success. The closing answer is recorded as well: a drain that finds one event leaves a
    // success followed by KIV_ENOMORE.
    for (;;) {
      // Bits, size and name are fresh on each round, so an answer that writes nothing cannot be
      // mistaken for the event read before it.
      uint32_t bits = 0, size = 0;
      char name[128] = {};
      const int r = IFSMonitorEntity_GetNextEvent(d->entity, &bits, name, sizeof name, &size, 0);
      d->answers.push_back(r);
      if (r != SUCCESS) break;
      d->events.push_back(std::to_string(bits) + " " + name);
    }
  }
};

// Creates the file and writes to it, as a module records a file.
void WriteFile(Host& host, const char* path) {
  IFileMgr* fm = Make<IFileMgr>(host, KIVCLSID_FILEMGR);
  // A fatal failure in here returns from this helper and not from the test that called it. The
  // test then goes on without the file and fails later, at its checks on the events.
  ASSERT_NE(fm, nullptr);
  IFile* f = IFILEMGR_OpenFile(fm, path, _OFM_CREATE);
  ASSERT_NE(f, nullptr);
  IFILE_Write(f, "data", 4);
  IFILE_Release(f);
  IFILEMGR_Release(fm);
}

std::vector<DrivenFault> MonitorPimCases() {
  return {
      {"fsmonitor Register, OnEvent, GetNextEvent result and Event drop",
       "[fsmonitor]\nfaults = [{ op = \"Register\", result = 5 },\n"
       "          { op = \"OnEvent\", result = 6 },\n"
       "          { op = \"GetNextEvent\", result = 7 },\n"
       "          { op = \"Event:create\", drop = true }]\n",
       [](Host& host) {
         IFSMonitor* mon = Make<IFSMonitor>(host, KIVCLSID_CFSMonitor);
         ASSERT_NE(mon, nullptr);
         // The entity is null until a registration succeeds. The refused one must leave it so; the
         // second one fills it, and the signal handler then uses it.
         MonitorDrain d;
         EXPECT_EQ(IFSMonitor_Register(mon, "fs:/shared/w/", 3, &d.entity), 5);
         EXPECT_EQ(d.entity, nullptr);
         ASSERT_EQ(IFSMonitor_Register(mon, "fs:/shared/w/", 3, &d.entity), SUCCESS);
         ASSERT_NE(d.entity, nullptr);
         // The signal is made before OnEvent is tried, and the same signal is used for all three
         // registrations. Its handler appends to d, so d has to live until the entity and the
         // signal are released at the end.
         ISignalCBFactory* f = Make<ISignalCBFactory>(host, KIVCLSID_SIGNALCBFACTORY);
         ASSERT_NE(f, nullptr);
         ISignal* sig = nullptr;
         ISignalCtl* ctl = nullptr;
         ASSERT_EQ(ISIGNALCBFACTORY_CreateSignal(f, &MonitorDrain::OnSignal, &d, &sig, &ctl),
                   SUCCESS);
         // The refused registration keeps no signal: the write queues its event silently.
         EXPECT_EQ(IFSMonitorEntity_OnEvent(d.entity, sig), 6);
         WriteFile(host, "fs:/shared/w/a.txt");
         host.loop().RunUntilIdle();
         EXPECT_EQ(d.answers, std::vector<int>{});
         // Registered: the waiting event raises it at once; the first read answers the fault
         // and leaves the event queued.
         EXPECT_EQ(IFSMonitorEntity_OnEvent(d.entity, sig), SUCCESS);
         host.loop().RunUntilIdle();
         EXPECT_EQ(d.answers, std::vector<int>{7});
         // Still waiting: registering again raises the signal again.
         ISIGNALCTL_Enable(ctl);
         EXPECT_EQ(IFSMonitorEntity_OnEvent(d.entity, sig), SUCCESS);
         // The full history is now three answers: 7 from the scripted read, success for the event
         // that had stayed in the queue, and KIV_ENOMORE, which ends the drain.
         host.loop().RunUntilIdle();
         EXPECT_EQ(d.answers, (std::vector<int>{7, SUCCESS, KIV_ENOMORE}));
         // The creation was dropped: only the write came.
         EXPECT_EQ(d.events, std::vector<std::string>{std::to_string(FS_MONITOR_UPDATE) +
                                                      " fs:/shared/w/a.txt"});
         IFSMonitorEntity_Release(d.entity);
         ISIGNAL_Release(sig);
         ISIGNALCTL_Release(ctl);
         ISIGNALCBFACTORY_Release(f);
         IFSMonitor_Release(mon);
       }},
      {"pim AddRecord, Search, RemoveRecord result and no_effect",
       "[pim]\nrecords = [\"NUMBER=1\"]\n"
       "faults = [{ op = \"AddRecord\", result = 4 },\n"
       "          { op = \"AddRecord\", call = 2, no_effect = true },\n"
       "          { op = \"Search\", result = 5 },\n"
       "          { op = \"RemoveRecord\", result = 6 },\n"
       "          { op = \"RemoveRecord\", call = 2, no_effect = true }]\n",
       [](Host& host) {
         auto* s = Make<pim_IRecordStore>(host, pim_KIVCLSID_CallHistory);
         ASSERT_NE(s, nullptr);
         // The count starts at -1, so a search that failed to write it cannot pass for an empty
         // result. No buffer is given for the matches, since the number is all that is wanted. The
         // lambda expects success, and so must not be the call that meets the Search rule.
         auto count = [s](const char* key) {
           int n = -1;
           EXPECT_EQ(pim_IRecordStore_Search(s, key, 16, nullptr, 0, &n), SUCCESS);
           return n;
         };
         int n = -1;
         // The scripted search is made directly, because the counting lambda would treat its
         // answer of 5 as a failure. It also spends the rule, which frees the lambda for the rest
         // of the test. The count afterwards is 1, for the record in the configuration.
         EXPECT_EQ(pim_IRecordStore_Search(s, "", 1, nullptr, 0, &n), 5);
         EXPECT_EQ(n, -1);
         EXPECT_EQ(count(""), 1);
         // The size passed with the record is sizeof, which includes the terminating zero: 9 bytes
         // for the 8 characters.
         const char rec[] = "NUMBER=2";
         uint32_t id = 0;
         // Three identical calls have three outcomes. The first answers 4; the second answers
         // success and gives out an ID although nothing is stored; the third stores the record. A
         // caller cannot tell the second from the third by the answer, so the test has to count
         // the matches.
         EXPECT_EQ(pim_IRecordStore_AddRecord(s, rec, sizeof rec, &id), 4);
         EXPECT_EQ(pim_IRecordStore_AddRecord(s, rec, sizeof rec, &id), SUCCESS);
         EXPECT_NE(id, 0u);
         EXPECT_EQ(count("NUMBER=2"), 0);  // neither call stored it
         ASSERT_EQ(pim_IRecordStore_AddRecord(s, rec, sizeof rec, &id), SUCCESS);
         EXPECT_EQ(count("NUMBER=2"), 1);
         // Removal repeats the pattern with the ID of the stored record: 6, then a success without
         // effect, then the real removal. The count goes 1, 1, 0, and the middle value is what
         // tells the empty success from the real one.
         EXPECT_EQ(pim_IRecordStore_RemoveRecord(s, id), 6);
         EXPECT_EQ(pim_IRecordStore_RemoveRecord(s, id), SUCCESS);
         EXPECT_EQ(count("NUMBER=2"), 1);  // it stayed
         EXPECT_EQ(pim_IRecordStore_RemoveRecord(s, id), SUCCESS);
         EXPECT_EQ(count("NUMBER=2"), 0);
         pim_IRecordStore_Release(s);
       }},
      {"pim HelperAnswer result", "[pim]\nfaults = [{ op = \"HelperAnswer\", result = 1 }]\n",
       [](Host& host) {
         // The class that stands for whoever asked the helper to store a record. It is registered
         // as a host applet, so the helper's answer reaches the test as an event.
         constexpr KivClsId kAsker = 0x0F0000B1;
         std::vector<uint16_t> words;
         host.applets().AddHostApplet(kAsker, [&words] {
           // The applet claims every event it receives by returning true, but keeps the word of
           // the answer event alone. Other events the applet is sent therefore cannot disturb the
           // expected list.
           return std::make_unique<RecordingApplet>(
               [&words](KivEvent evt, uint16_t wp, KivEventParam) {
                 if (evt == 0x70CB) words.push_back(wp);
                 return true;
               });
         });
         // The two items the helper reads: the store, the class to answer and the record's size.
         const char rec[] = "NUMBER=3";
         uint32_t inst[5] = {pim_KIVCLSID_CallHistory, kAsker, 0, 0, sizeof rec};
         IClipboard* c = Make<IClipboard>(host, KIVCLSID_CLIPBOARD);
         ASSERT_NE(c, nullptr);
         // Both items have to be on the clipboard before the helper is started below, since its
         // event carries no data of its own. They are written once and serve both rounds.
         ASSERT_EQ(ICLIPBOARD_SetData(c, "NoPrivInstanceData", inst, sizeof inst), SUCCESS);
         ASSERT_EQ(ICLIPBOARD_SetData(c, "CallHistoryRecord", rec, sizeof rec), SUCCESS);
         ICLIPBOARD_Release(c);
         // Each request is run to idle before the next is posted, so the answers arrive one at a
         // time and in order. That matters because the HelperAnswer rule changes the first answer:
         // the expected words are 1, then 0.
         for (int i = 0; i < 2; ++i) {
           host.applets().Post(0x0108D48B, 0x70C9, 0, 0);
           host.loop().RunUntilIdle();
         }
         // The store refused the helper both times (word 0); the first answer says otherwise.
         EXPECT_EQ(words, (std::vector<uint16_t>{1, 0}));
         auto* s = Make<pim_IRecordStore>(host, pim_KIVCLSID_CallHistory);
         ASSERT_NE(s, nullptr);
         // The first answer claimed a 1, so the store itself is asked. No record is in it, which
         // shows that the rule changes what the asker is told and not what happened.
         int n = -1;
         EXPECT_EQ(pim_IRecordStore_Search(s, "", 1, nullptr, 0, &n), SUCCESS);
         EXPECT_EQ(n, 0);
         pim_IRecordStore_Release(s);
       }},
  };
}

// -------------------------------------------------------------------------------------- fm

// A callback record and how often it ran, and when last.
struct Record {
  KivCallback cb{};
  Host* host = nullptr;
  int runs = 0;
  uint64_t at = 0;
  // The callback record keeps this object's address, so a Record must stay where it was
  // constructed: a copy or a move would leave the callback pointing at the old one. It also has to
  // outlive the time during which the callback is armed.
  explicit Record(Host& h) : host(&h) {
    cb.pfnNotify = [](void* p) {
      auto* r = static_cast<Record*>(p);
      ++r->runs;
      r->at = r->host->loop().Now();
    };
    cb.pNotifyData = this;
  }
};

std::vector<DrivenFault> FmCases() {
  return {
      {"fm GetBandRange, SetStation, Enable result; TuneDone delay and drop",
       "[fm]\nfaults = [{ op = \"GetBandRange\", result = 3 },\n"
       "          { op = \"SetStation\", result = 4 },\n"
       "          { op = \"Enable\", result = 5 },\n"
       "          { op = \"TuneDone\", delay = 900 },\n"
       "          { op = \"TuneDone\", call = 2, drop = true }]\n",
       [](Host& host) {
         IFMRadio* r = Make<IFMRadio>(host, KIVCLSID_FMRADIO);
         ASSERT_NE(r, nullptr);
         // Both ends of the band start at -1, a value the real call would not give. The refused
         // call must leave it; the real one then answers 87500 for the lower end.
         int32_t lo = -1, hi = -1;
         EXPECT_EQ(IFMRADIO_GetBandRange(r, &lo, &hi), 3);
         EXPECT_EQ(lo, -1);
         EXPECT_EQ(IFMRADIO_GetBandRange(r, &lo, &hi), SUCCESS);
         EXPECT_EQ(lo, 87500);
         EXPECT_EQ(IFMRADIO_Enable(r, TRUE), 5);
         EXPECT_EQ(IFMRADIO_Enable(r, TRUE), SUCCESS);
         Record tuned(host);
         int32_t status = -1;
         // A refused tuning must start nothing, so neither the callback nor the status may change
         // later. The 1000 ms that follow are longer than the scripted 900 ms, so a completion
         // that had been armed by mistake would have shown.
         EXPECT_EQ(IFMRADIO_SetStation(r, 100000, &status, &tuned.cb), 4);
         host.loop().AdvanceBy(1000);
         EXPECT_EQ(tuned.runs, 0);  // nothing armed
         const uint64_t t0 = host.loop().Now();
         ASSERT_EQ(IFMRADIO_SetStation(r, 100000, &status, &tuned.cb), SUCCESS);
         // The completion is due at t0 + 900. At t0 + 600 neither the callback nor the status may
         // have moved; at t0 + 1000 both have, and the recorded time is exactly t0 + 900. The
         // status must not be written ahead of the callback.
         host.loop().AdvanceBy(600);
         EXPECT_EQ(tuned.runs, 0);
         EXPECT_EQ(status, -1);
         host.loop().AdvanceBy(400);
         EXPECT_EQ(tuned.runs, 1);
         EXPECT_EQ(tuned.at, t0 + 900);
         EXPECT_EQ(status, 0);
         // This is the third call of SetStation but the second tuning that gets as far as a
         // completion, because the refused one had none. That is how it meets the TuneDone rule
         // marked call = 2. The status is set back to -1 so that a silent write would be noticed.
         status = -1;
         ASSERT_EQ(IFMRADIO_SetStation(r, 100000, &status, &tuned.cb), SUCCESS);
         host.loop().AdvanceBy(2000);
         EXPECT_EQ(tuned.runs, 1);  // never ends
         EXPECT_EQ(status, -1);
         // The dropped completion did not run this callback, so it is cancelled before its record,
         // a local of this test, goes out of scope.
         CALLBACK_Cancel(&tuned.cb);
         IFMRADIO_Release(r);
       }},
      {"fm InfoReadable, GetRawData, GetGroupedData, GetParsedData result; Readable",
       "[fm]\nfaults = [{ op = \"InfoReadable:grouped\", result = 6 },\n"
       "          { op = \"Readable:grouped\", drop = true },\n"
       "          { op = \"Readable:raw\", delay = 50 },\n"
       "          { op = \"Readable:parsed\", result = 2 },\n"
       "          { op = \"GetRawData\", result = 0, output = 3 },\n"
       "          { op = \"GetGroupedData\", result = 7 },\n"
       "          { op = \"GetParsedData\", result = 0 }]\n",
       [](Host& host) {
         IFMRDS* d = Make<IFMRDS>(host, KIVCLSID_FMRDS);
         ASSERT_NE(d, nullptr);
         // The three kinds of data get separate records, so that one pass of the loop can show a
         // dropped, a delayed and a repeated callback side by side.
         Record grouped(host), raw(host), parsed(host);
         const uint64_t t0 = host.loop().Now();
         EXPECT_EQ(IFMRDS_InfoReadable(d, &grouped.cb, 1, KIV_RDS_GROUPED), 6);
         host.loop().AdvanceBy(500);
         EXPECT_EQ(grouped.runs, 0);  // nothing armed
         EXPECT_EQ(IFMRDS_InfoReadable(d, &grouped.cb, 1, KIV_RDS_GROUPED), SUCCESS);
         // The clock stands at t0 + 500 here, because the refused request was given that long to
         // prove itself silent. The raw callback is scripted 50 ms late, which gives the t0 + 550
         // checked below.
         EXPECT_EQ(IFMRDS_InfoReadable(d, &raw.cb, 1, KIV_RDS_RAW), SUCCESS);
         EXPECT_EQ(IFMRDS_InfoReadable(d, &parsed.cb, 1, KIV_RDS_PARSED), SUCCESS);
         host.loop().AdvanceBy(1000);
         EXPECT_EQ(grouped.runs, 0);  // dropped
         EXPECT_EQ(raw.runs, 1);
         EXPECT_EQ(raw.at, t0 + 550);
         EXPECT_EQ(parsed.runs, 2);  // twice for one request
         // This request is still waiting for the callback that was dropped, so it is withdrawn
         // before its record leaves scope.
         CALLBACK_Cancel(&grouped.cb);
         uint8_t buf[KIV_RDS_PARSED_SIZE] = {};
         int32_t size = -1;
         uint32_t avail = 0;
         // A scripted success with an output of 3: the call reports three bytes, both as the size
         // and as available, but leaves the buffer as it was. A caller that trusts the size would
         // then read zeros.
         EXPECT_EQ(IFMRDS_GetRawData(d, &avail, buf, sizeof buf, &size), SUCCESS);
         EXPECT_EQ(size, 3);  // the scripted size, nothing copied
         EXPECT_EQ(avail, 3u);
         EXPECT_EQ(buf[0], 0);
         // The real read fills the whole buffer, so the size equals its length and the first byte
         // is no longer zero.
         EXPECT_EQ(IFMRDS_GetRawData(d, &avail, buf, sizeof buf, &size), SUCCESS);
         EXPECT_EQ(size, static_cast<int32_t>(sizeof buf));
         EXPECT_NE(buf[0], 0);
         // The buffer is zeroed again before each of the next two groups of checks. Bytes left
         // over from an earlier read would otherwise look like data copied by a call that in fact
         // copied nothing.
         std::fill(std::begin(buf), std::end(buf), 0);
         size = -1;
         EXPECT_EQ(IFMRDS_GetGroupedData(d, 1, nullptr, buf, sizeof buf, &size), 7);
         EXPECT_EQ(size, -1);
         EXPECT_EQ(IFMRDS_GetGroupedData(d, 1, nullptr, buf, sizeof buf, &size), SUCCESS);
         EXPECT_EQ(size, 16);
         std::fill(std::begin(buf), std::end(buf), 0);
         // With result = 0 the call looks like a success but copies nothing, so the text at offset
         // 24 of the zeroed buffer reads as empty. The same call repeated puts the station's name
         // there.
         EXPECT_EQ(IFMRDS_GetParsedData(d, 1, buf), SUCCESS);
         EXPECT_EQ(std::string(reinterpret_cast<char*>(buf) + 24), "");  // nothing copied
         EXPECT_EQ(IFMRDS_GetParsedData(d, 1, buf), SUCCESS);
         EXPECT_EQ(std::string(reinterpret_cast<char*>(buf) + 24), "PELK FM");
         IFMRDS_Release(d);
       }},
  };
}

// ---------------------------------------------------------------------------------- ringer

// The notifications a ringer manager sent, as "TYPE PARAM ERR @MS".
struct RingerHeard {
  Host* host = nullptr;
  std::vector<std::string> got;
  static void Cb(void* user, int type, uint32_t param, int err) {
    auto* self = static_cast<RingerHeard*>(user);
    self->got.push_back(std::to_string(type) + " " + std::to_string(param) + " " +
                        std::to_string(err) + " @" + std::to_string(self->host->loop().Now()));
  }
  // Builds an expected entry in the same layout that Cb writes, for example "1 5 0 @100" for type
  // 1, parameter 5, no error, at 100 ms. The two must be changed together, or the comparisons fail
  // on layout alone.
  std::string At(int type, uint32_t param, int err, uint64_t ms) const {
    return std::to_string(type) + " " + std::to_string(param) + " " + std::to_string(err) + " @" +
           std::to_string(ms);
  }
};

IRingerMgr* MakeRinger(Host& host) { return Make<IRingerMgr>(host, KIVCLSID_RINGERMGR); }

// The IDs of the device's ringers, in order.
std::vector<uint32_t> RingerIds(IRingerMgr* r) {
  std::vector<uint32_t> ids;
  KivRingerInfo info{};
  // Each use of this helper starts the enumeration over, and so counts as one EnumStart towards a
  // rule with a call number. Calling it once more in a test can shift which call meets the fault.
  EXPECT_EQ(IRINGERMGR_EnumStart(r), SUCCESS);
  while (IRINGERMGR_EnumNext(r, &info)) ids.push_back(info.id);
  return ids;
}

std::vector<DrivenFault> RingerCases() {
  // The shared opening of both configurations. It opens the ringer table and leaves it open, so
  // the faults added after it belong to the same table. The two ringers listed are what the tests
  // later find as two IDs.
  const std::string ringers =
      "[ringer]\nringers = [{ name = \"A\", file = \"a.mid\" }, { name = \"B\", file = \"b.mid\" "
      "}]\n";
  return {
      {"ringer SetNotify result and no_effect; GetInfo, Play, Stop and EnumStart result",
       ringers + "faults = [{ op = \"SetNotify\", result = 3 },\n"
                 "          { op = \"SetNotify\", no_effect = true },\n"
                 "          { op = \"GetInfo\", result = 4 },\n"
                 "          { op = \"Play\", result = 5 },\n"
                 "          { op = \"Stop\", result = 6 },\n"
                 "          { op = \"EnumStart\", call = 2, result = 7 }]\n",
       [](Host& host) {
         IRingerMgr* r = MakeRinger(host);
         ASSERT_NE(r, nullptr);
         // This first enumeration uses the first EnumStart and leaves the enumeration at its end.
         // The next EnumStart is therefore the second, the one scripted to answer 7.
         const std::vector<uint32_t> ids = RingerIds(r);
         ASSERT_EQ(ids.size(), 2u);
         // The scripted EnumStart does not start over: the enumeration stays at its end.
         KivRingerInfo info{};
         EXPECT_EQ(IRINGERMGR_EnumStart(r), 7);
         EXPECT_FALSE(IRINGERMGR_EnumNext(r, &info));
         EXPECT_EQ(RingerIds(r), ids);
         // 99 is a marker that differs from what the real call answers. The refused GetInfo must
         // leave it in place, and the real one replaces it with the ID that was asked for.
         info.id = 99;
         EXPECT_EQ(IRINGERMGR_GetInfo(r, ids[1], &info), 4);
         EXPECT_EQ(info.id, 99u);
         EXPECT_EQ(IRINGERMGR_GetInfo(r, ids[1], &info), SUCCESS);
         EXPECT_EQ(info.id, ids[1]);
         EXPECT_EQ(IRINGERMGR_Stop(r), 6);
         EXPECT_EQ(IRINGERMGR_Stop(r), SUCCESS);
         // Neither the refused nor the ineffective SetNotify keeps the function.
         RingerHeard heard{&host, {}};
         EXPECT_EQ(IRINGERMGR_SetNotify(r, &RingerHeard::Cb, &heard), 3);
         EXPECT_EQ(IRINGERMGR_SetNotify(r, &RingerHeard::Cb, &heard), SUCCESS);
         // The second Play really plays, but no function is registered at this point in spite of
         // the success answered above. The silence during the next 300 ms is the evidence for
         // that.
         EXPECT_EQ(IRINGERMGR_Play(r, ids[0], 0, 0, 0), 5);
         EXPECT_EQ(IRINGERMGR_Play(r, ids[0], 0, 0, 0), SUCCESS);
         host.loop().AdvanceBy(300);
         EXPECT_EQ(heard.got, std::vector<std::string>{});
         // The third registration meets no rule and is kept. The next play is therefore heard, 100
         // ms after it was started and without an error.
         EXPECT_EQ(IRINGERMGR_SetNotify(r, &RingerHeard::Cb, &heard), SUCCESS);
         const uint64_t t0 = host.loop().Now();
         EXPECT_EQ(IRINGERMGR_Play(r, ids[0], 0, 0, 0), SUCCESS);
         host.loop().AdvanceBy(300);
         EXPECT_EQ(heard.got, std::vector<std::string>{heard.At(ARE_PLAY, ids[0], 0, t0 + 100)});
         IRINGERMGR_Release(r);
       }},
      {"ringer CreateRinger result and no_effect; CreateCallback and PlayCallback",
       ringers + "faults = [{ op = \"CreateRinger\", result = 4 },\n"
                 "          { op = \"CreateRinger\", no_effect = true },\n"
                 "          { op = \"CreateCallback\", delay = 300 },\n"
                 "          { op = \"CreateCallback\", call = 2, result = 9 },\n"
                 "          { op = \"CreateCallback\", call = 3, drop = true },\n"
                 "          { op = \"PlayCallback\", delay = 250 },\n"
                 "          { op = \"PlayCallback\", call = 2, result = 8 },\n"
                 "          { op = \"PlayCallback\", call = 3, drop = true }]\n",
       [](Host& host) {
         ASSERT_TRUE(host.files().Place("fs:/shared/t.mid", "MThd"));
         IFileMgr* fm = Make<IFileMgr>(host, KIVCLSID_FILEMGR);
         ASSERT_NE(fm, nullptr);
         // The same open file is the source for all four attempts to create a ringer. It stays
         // open until the ringer manager has been released.
         IFile* file = IFILEMGR_OpenFile(fm, "fs:/shared/t.mid", _OFM_READ);
         ASSERT_NE(file, nullptr);
         IRingerMgr* r = MakeRinger(host);
         ASSERT_NE(r, nullptr);
         RingerHeard heard{&host, {}};
         ASSERT_EQ(IRINGERMGR_SetNotify(r, &RingerHeard::Cb, &heard), SUCCESS);
         const KivWChar name[] = {'T', 0};
         // The list of ringers before the attempts. None of them may add one, so the same list is
         // expected after the successes as well.
         const std::vector<uint32_t> before = RingerIds(r);
         // Refused: nothing follows. No effect: notified (late, as scripted), nothing kept.
         EXPECT_EQ(IRINGERMGR_CreateRinger(r, name, 1, file), 4);
         uint64_t t0 = host.loop().Now();
         // The notification is due at t0 + 400, of which 300 is the scripted delay. The check
         // covers the type, the error 0 and the time, and leaves out the parameter between them,
         // which the test does not predict.
         EXPECT_EQ(IRINGERMGR_CreateRinger(r, name, 1, file), SUCCESS);
         host.loop().AdvanceBy(1000);
         ASSERT_EQ(heard.got.size(), 1u);
         EXPECT_EQ(heard.got[0].substr(0, 2), "2 ");
         EXPECT_NE(heard.got[0].find(" 0 @" + std::to_string(t0 + 400)), std::string::npos);
         EXPECT_EQ(RingerIds(r), before);
         // Notified with the scripted error, nothing kept; then never notified.
         heard.got.clear();
         // The refused attempt sent no notification, so this third attempt brings about the second
         // CreateCallback and meets the rule with error 9. The fourth brings about the third,
         // which is dropped.
         EXPECT_EQ(IRINGERMGR_CreateRinger(r, name, 1, file), SUCCESS);
         host.loop().AdvanceBy(1000);
         ASSERT_EQ(heard.got.size(), 1u);
         EXPECT_NE(heard.got[0].find(" 9 @"), std::string::npos);
         EXPECT_EQ(IRINGERMGR_CreateRinger(r, name, 1, file), SUCCESS);
         host.loop().AdvanceBy(1000);
         // The count is still the one entry left from the attempt before; the list is not cleared
         // in between.
         EXPECT_EQ(heard.got.size(), 1u);
         EXPECT_EQ(RingerIds(r), before);
         // Plays: late, with an error, never.
         heard.got.clear();
         // A play is normally notified after 100 ms. The first is 250 ms late and so lands at t0 +
         // 350; the second is on time at t1 + 100 but carries error 8; the third is dropped, so
         // two entries are expected from three plays.
         t0 = host.loop().Now();
         ASSERT_EQ(IRINGERMGR_Play(r, before[0], 0, 0, 0), SUCCESS);
         host.loop().AdvanceBy(1000);
         uint64_t t1 = host.loop().Now();
         ASSERT_EQ(IRINGERMGR_Play(r, before[0], 0, 0, 0), SUCCESS);
         host.loop().AdvanceBy(1000);
         ASSERT_EQ(IRINGERMGR_Play(r, before[0], 0, 0, 0), SUCCESS);
         host.loop().AdvanceBy(1000);
         EXPECT_EQ(heard.got,
                   (std::vector<std::string>{heard.At(ARE_PLAY, before[0], 0, t0 + 350),
                                             heard.At(ARE_PLAY, before[0], 8, t1 + 100)}));
         IRINGERMGR_Release(r);
         IFILE_Release(file);
         IFILEMGR_Release(fm);
       }},
  };
}

// ----------------------------------------------------------------------------------- image

struct ImageReady {
  int calls = 0;
  // Starts at -1, so that "not notified" can be told from a notification with the success code.
  int err = -1;
  static void Cb(void* user, IImage*, KivImageInfo*, int err) {
    auto* r = static_cast<ImageReady*>(user);
    ++r->calls;
    r->err = err;
  }
};

// Hands the bytes (kept by the caller) to the image through a memory stream.
void FeedImage(Host& host, IImage* img, const std::vector<uint8_t>& bytes) {
  IMemAStream* m = Make<IMemAStream>(host, KIVCLSID_MEMASTREAM);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(
      IMEMASTREAM_SetEx(m, bytes.data(), static_cast<int32_t>(bytes.size()), 0, nullptr, nullptr),
      SUCCESS);
  IIMAGE_SetStream(img, reinterpret_cast<IAStream*>(m));
  // The test gives up its own reference once the image has been handed the stream. The bytes are a
  // different matter: the stream was given a pointer to them, so the vector must stay alive and
  // unchanged while an image may still read.
  IMEMASTREAM_Release(m);
}

std::vector<DrivenFault> ImageCases() {
  return {
      {"image Decode result and drop; Notify delay and in_call",
       "[image]\nfaults = [{ op = \"Decode:vxm\", result = 14 },\n"
       "          { op = \"Decode:vxm\", call = 2, drop = true },\n"
       "          { op = \"Notify\", delay = 200 },\n"
       "          { op = \"Notify:in_call\", call = 3, in_call = true }]\n",
       [](Host& host) {
         // One vector feeds all three images and lives until they have been released.
         const std::vector<uint8_t> data = {'V', 'X', 'M', '1', 1, 2, 3};
         IImage* img[3] = {};
         ImageReady ready[3];
         // Each image serves one scripted fate, and the creation order is the order of use: the
         // first gets the decoding error, the second is never notified, the third is answered
         // during its registration.
         for (int i = 0; i < 3; ++i) {
           img[i] = Make<IImage>(host, KIVCLSID_VXM);
           ASSERT_NE(img[i], nullptr);
         }
         // A decoding error, notified late.
         IIMAGE_Notify(img[0], &ImageReady::Cb, &ready[0]);
         FeedImage(host, img[0], data);
         // The notification is 200 ms late, so nothing may have come after 100 ms, and exactly one
         // call after 300 ms.
         host.loop().AdvanceBy(100);
         EXPECT_EQ(ready[0].calls, 0);
         host.loop().AdvanceBy(200);
         EXPECT_EQ(ready[0].calls, 1);
         EXPECT_EQ(ready[0].err, 14);
         // Never notified.
         IIMAGE_Notify(img[1], &ImageReady::Cb, &ready[1]);
         FeedImage(host, img[1], data);
         host.loop().AdvanceBy(1000);
         EXPECT_EQ(ready[1].calls, 0);
         // Answered inside the registration.
         FeedImage(host, img[2], data);
         IIMAGE_Notify(img[2], &ImageReady::Cb, &ready[2]);
         EXPECT_EQ(ready[2].calls, 1);
         EXPECT_EQ(ready[2].err, SUCCESS);
         // The loop is run once more to show that the answer given inside the registration is not
         // followed by a second one from the loop.
         host.loop().AdvanceBy(100);
         EXPECT_EQ(ready[2].calls, 1);
         for (IImage* i : img) IIMAGE_Release(i);
       }},
  };
}

// --------------------------------------------------------------------------------- fsrights

std::vector<DrivenFault> RightsCases() {
  return {
      {"fsrights Read, Write, Access and ShortWrite result",
       "[fsrights]\nclasses = [{ class = 0x0F00FA02, rights = \"user\" }]\n"
       "faults = [{ op = \"Read:fs:/shared/r/\", result = 264 },\n"
       "          { op = \"Write:fs:/shared/w/\", every = true, result = 0 },\n"
       "          { op = \"Access:fs:/shared/x/\", result = 265 },\n"
       "          { op = \"ShortWrite:fs:/shared/w/\", result = 2 }]\n",
       [](Host& host) {
         // The files are put in place through the host and not through the file manager under
         // test, so they exist whatever the class may do, and no rule is spent on making them.
         for (const char* p : {"fs:/shared/r/a.txt", "fs:/shared/x/a.txt"}) {
           ASSERT_TRUE(host.files().Place(p, "abc"));
         }
         // A file manager of a checked class.
         host.applets().SetCurrentClass(0x0F00FA02);
         IFileMgr* fm = Make<IFileMgr>(host, KIVCLSID_FILEMGR);
         // The class is current only while the manager is created. The opens below run with class
         // 0 current and are still checked, so the manager keeps to the class it was made under.
         // Setting it back prevents later objects from inheriting it.
         host.applets().SetCurrentClass(0);
         ASSERT_NE(fm, nullptr);
         // Turns an open into a single code: success, or the manager's last error. The error is
         // read straight after the failed open, before another call can replace it, and a file
         // that did open is released at once.
         auto opens = [fm](const char* path, uint32_t mode) {
           IFile* f = IFILEMGR_OpenFile(fm, path, mode);
           const int r = f ? SUCCESS : IFILEMGR_GetLastError(fm);
           if (f) IFILE_Release(f);
           return r;
         };
         // A readable file refused once, then read.
         EXPECT_EQ(opens("fs:/shared/r/a.txt", _OFM_READ), 264);
         EXPECT_EQ(opens("fs:/shared/r/a.txt", _OFM_READ), SUCCESS);
         EXPECT_EQ(opens("fs:/shared/x/a.txt", _OFM_READ), 265);
         EXPECT_EQ(opens("fs:/shared/x/a.txt", _OFM_READ), SUCCESS);
         // A write the class may not make is allowed below the scripted prefix only; the first
         // write there keeps two bytes and says so.
         EXPECT_EQ(opens("fs:/shared/v/f.txt", _OFM_CREATE), EPRIVLEVEL);
         IFile* f = IFILEMGR_OpenFile(fm, "fs:/shared/w/f.txt", _OFM_CREATE);
         ASSERT_NE(f, nullptr);
         // The two writes together explain the file's content: the first keeps "ab" and answers 2,
         // the second keeps all six bytes. The result is the 8 bytes "ababcdef". The rule that
         // permits the write is marked every = true, so it holds for the later steps as well.
         EXPECT_EQ(IFILE_Write(f, "abcdef", 6), 2u);
         EXPECT_EQ(IFILE_Write(f, "abcdef", 6), 6u);
         IFILE_Release(f);
         f = IFILEMGR_OpenFile(fm, "fs:/shared/w/f.txt", _OFM_READ);
         ASSERT_NE(f, nullptr);
         char buf[16] = {};
         EXPECT_EQ(IFILE_Read(f, buf, sizeof buf), 8);
         EXPECT_EQ(std::string(buf, 8), "ababcdef");
         IFILE_Release(f);
         IFILEMGR_Release(fm);
       }},
  };
}

// ---------------------------------------------------------------------------------- camera

// The notifications a camera sent: "WHO CMD/SUB/STATUS DATA @MS", WHO the camera named (self,
// other) or "none" for a notification without a record.
struct CameraHeard {
  Host* host = nullptr;
  // The camera that counts as "self". It has to be set to the camera under test, since a
  // notification naming a different one is written down as "other".
  ICamera* cam = nullptr;
  std::vector<std::string> got;
  static void Cb(void* user, KivCameraNotify* n) {
    auto* self = static_cast<CameraHeard*>(user);
    const std::string at = " @" + std::to_string(self->host->loop().Now());
    // A notification may come without a record, so this is tested before the record is used. The
    // time is still noted, which lets a test place the empty notification in the sequence.
    if (!n) {
      self->got.push_back("none" + at);
      return;
    }
    self->got.push_back(std::string(n->pCam == self->cam ? "self " : "other ") +
                        std::to_string(n->nCmd) + "/" + std::to_string(n->nSubCmd) + "/" +
                        std::to_string(n->nStatus) + " " +
                        std::to_string(reinterpret_cast<intptr_t>(n->pData)) + at);
  }
  // The notifications of this status (the frames are 5).
  std::vector<std::string> Status(int status) const {
    std::vector<std::string> out;
    // The slash before and the space after pin the search to the last of the three numbers. For
    // status 5 the text "/5 " matches "3/2/5 0" but not "3/5/1 0" or "3/2/15 0", and an entry of
    // "none" does not match at all.
    const std::string needle = "/" + std::to_string(status) + " ";
    for (const std::string& g : got) {
      if (g.find(needle) != std::string::npos) out.push_back(g);
    }
    return out;
  }
};

std::vector<DrivenFault> CameraCases() {
  return {
      {"camera Create, RegisterNotify, GetParm, Start, Stop, Pause, GetFrame, EncodeSnapshot "
       "and EncodeInStop result",
       "[camera]\nfaults = [{ op = \"Create:0x0102C694\", result = 3 },\n"
       "          { op = \"RegisterNotify\", result = 4 },\n"
       "          { op = \"GetParm:7\", result = 0, output = 3 },\n"
       "          { op = \"Start:4\", result = 5 },\n"
       "          { op = \"Stop\", result = 6 },\n"
       "          { op = \"Pause:pause\", result = 7 },\n"
       "          { op = \"GetFrame\", result = 8 },\n"
       "          { op = \"EncodeSnapshot\", result = 9 },\n"
       "          { op = \"EncodeInStop\", result = 12 }]\n",
       [](Host& host) {
         int r = 0;
         // The Create rule names one class, so only this camera is refused. The other camera class
         // is created at the first attempt.
         EXPECT_EQ(Make(host, KIVCLSID_CAMERA2, &r), nullptr);
         EXPECT_EQ(r, 3);
         ICamera* cam = Make<ICamera>(host, KIVCLSID_CAMERA);
         ASSERT_NE(cam, nullptr);
         intptr_t mode = -1, paused = -1;
         // The mode is read through the parameter that the rule GetParm:7 covers. Result 0 with
         // output 3 makes a false reading that looks like a success; the next call gives the true
         // one, ready.
         EXPECT_EQ(ICAMERA_GetMode(cam, &mode, &paused), SUCCESS);
         EXPECT_EQ(mode, CAM_MODE_SNAPSHOT);  // the scripted output
         EXPECT_EQ(ICAMERA_GetMode(cam, &mode, &paused), SUCCESS);
         EXPECT_EQ(mode, CAM_MODE_READY);
         EXPECT_EQ(ICAMERA_EncodeSnapshot(cam), 9);
         EXPECT_EQ(ICAMERA_EncodeSnapshot(cam), EFAILED);  // nothing captured
         // The Start rule is bound to one kind of start, the movie. The preview further down is
         // another kind and is not affected by it, which is why it can be used for the remaining
         // checks.
         EXPECT_EQ(ICAMERA_RecordMovie(cam), 5);
         EXPECT_EQ(ICAMERA_GetMode(cam, &mode, &paused), SUCCESS);
         EXPECT_EQ(mode, CAM_MODE_READY);  // nothing started
         // The refused registration keeps no callback.
         CameraHeard heard{&host, cam, {}};
         EXPECT_EQ(ICAMERA_RegisterNotify(cam, &CameraHeard::Cb, &heard), 4);
         // The preview runs for 250 ms without a registered callback. Frames come every 100 ms, so
         // some were due in this time, and an empty list shows that the refused registration was
         // not kept.
         ASSERT_EQ(ICAMERA_Preview(cam), SUCCESS);
         host.loop().AdvanceBy(250);
         EXPECT_EQ(heard.got, std::vector<std::string>{});
         EXPECT_EQ(ICAMERA_RegisterNotify(cam, &CameraHeard::Cb, &heard), SUCCESS);
         // The clock goes from 250 to 450 ms after the start of the preview, which takes in the
         // frames at 300 and 400: two of them.
         host.loop().AdvanceBy(200);
         EXPECT_EQ(heard.Status(CAM_STATUS_FRAME).size(), 2u);
         // The refused pause: no PAUSE, the frames go on.
         EXPECT_EQ(ICAMERA_Pause(cam, 1), 7);
         // A non-null marker, so that the refused call can be seen to set the output to null. The
         // frame given by the next call belongs to the test and is released.
         IBmp* frame = reinterpret_cast<IBmp*>(&host);
         EXPECT_EQ(ICAMERA_GetFrame(cam, &frame), 8);
         EXPECT_EQ(frame, nullptr);
         ASSERT_EQ(ICAMERA_GetFrame(cam, &frame), SUCCESS);
         ASSERT_NE(frame, nullptr);
         IBMP_Release(frame);
         // The refused stop reports an encoding inside the call and stops nothing.
         heard.got.clear();
         EXPECT_EQ(ICAMERA_Stop(cam), 6);
         EXPECT_EQ(heard.got,
                   std::vector<std::string>{"self 4/0/12 0 @" + std::to_string(host.loop().Now())});
         // The preview goes on after the refused stop, so 200 ms bring two more frames. This is
         // also where a pause notification would have shown up, had the refused pause taken effect
         // after all.
         host.loop().AdvanceBy(200);
         EXPECT_EQ(heard.Status(CAM_STATUS_FRAME).size(), 2u);
         EXPECT_EQ(heard.Status(CAM_STATUS_PAUSE), std::vector<std::string>{});
         // The real stop is followed by one notification that the preview is done. The loop is
         // advanced before the camera is released, so that it can arrive while the camera and the
         // recorder still exist.
         EXPECT_EQ(ICAMERA_Stop(cam), SUCCESS);
         host.loop().AdvanceBy(100);
         EXPECT_EQ(heard.Status(CAM_STATUS_DONE).size(), 1u);
         ICAMERA_Release(cam);
       }},
      {"camera Notify, ForeignCamera, NullRecord, NotifyCommand, NotifySubCommand, NotifyData "
       "and Frames",
       "[camera]\nfaults = [{ op = \"Notify:start\", delay = 150 },\n"
       "          { op = \"Notify:frame\", drop = true },\n"
       "          { op = \"Notify:pause\", result = 9 },\n"
       "          { op = \"Notify:resume\", in_call = true },\n"
       "          { op = \"ForeignCamera:frame\", result = 1 },\n"
       "          { op = \"NullRecord:frame\", call = 2, result = 1 },\n"
       "          { op = \"NotifyCommand:done\", result = 7 },\n"
       "          { op = \"NotifySubCommand:pause\", result = 8 },\n"
       "          { op = \"NotifyData:resume\", result = 77 },\n"
       "          { op = \"Frames:movie\", drop = true }]\n",
       [](Host& host) {
         ICamera* cam = Make<ICamera>(host, KIVCLSID_CAMERA);
         ASSERT_NE(cam, nullptr);
         CameraHeard heard{&host, cam, {}};
         ASSERT_EQ(ICAMERA_RegisterNotify(cam, &CameraHeard::Cb, &heard), SUCCESS);
         const uint64_t t0 = host.loop().Now();
         // Turns an offset from the start of the preview into the time suffix of an entry, so the
         // expected lists can be read as offsets.
         auto at = [t0](uint64_t ms) { return " @" + std::to_string(t0 + ms); };
         ASSERT_EQ(ICAMERA_Preview(cam), SUCCESS);
         // Frames are due at 100, 200 and 300 ms. The drop takes the first. The rules for the
         // foreign camera and the missing record count the frames that are still sent, so the
         // first of those is the one at 200 and the second the one at 300. The delayed start, at
         // 150, falls before both.
         host.loop().AdvanceBy(350);
         // The first frame never came, the second named another camera, the third had no
         // record; the start came late.
         EXPECT_EQ(heard.got,
                   (std::vector<std::string>{"self 3/2/1 0" + at(150), "other 3/2/5 0" + at(200),
                                             "none" + at(300)}));
         heard.got.clear();
         const uint64_t t1 = host.loop().Now();
         // Two rules meet in one notification: the status is replaced by 9 and the subcommand by
         // 8, while the command 3 and the time stay as they were.
         ASSERT_EQ(ICAMERA_Pause(cam, 1), SUCCESS);
         host.loop().AdvanceBy(10);
         EXPECT_EQ(heard.got, std::vector<std::string>{"self 3/8/9 0 @" + std::to_string(t1)});
         heard.got.clear();
         // The loop is not advanced between this call and the check, because the notification has
         // to be sent from inside the call. It carries the scripted status 7 and data 77, at the
         // time of the call, t1 + 10.
         ASSERT_EQ(ICAMERA_Resume(cam), SUCCESS);
         EXPECT_EQ(heard.got,
                   std::vector<std::string>{"self 3/2/7 77 @" + std::to_string(t1 + 10)});
         heard.got.clear();
         ASSERT_EQ(ICAMERA_Stop(cam), SUCCESS);
         host.loop().AdvanceBy(10);
         ASSERT_EQ(heard.Status(CAM_STATUS_DONE).size(), 1u);
         // The command is the scripted 7 in place of the preview's 3. Comparing the first nine
         // characters covers the camera, the command and the subcommand; the status was already
         // selected by the search.
         EXPECT_EQ(heard.Status(CAM_STATUS_DONE)[0].substr(0, 9), "self 7/2/");
         // A movie that sends no frame.
         heard.got.clear();
         ASSERT_EQ(ICAMERA_RecordMovie(cam), SUCCESS);
         // 500 ms would bring several frames at the usual pace. The start does arrive, which shows
         // that the movie runs and that the missing frames are the rule's doing.
         host.loop().AdvanceBy(500);
         EXPECT_EQ(heard.Status(CAM_STATUS_START).size(), 1u);
         EXPECT_EQ(heard.Status(CAM_STATUS_FRAME), std::vector<std::string>{});
         ASSERT_EQ(ICAMERA_Stop(cam), SUCCESS);
         host.loop().AdvanceBy(100);
         ICAMERA_Release(cam);
       }},
  };
}

// ----------------------------------------------------------------------------------- media

// The notifications a media object sent: "WHO CLASS CMD/STATUS DATA @MS", WHO the media named
// (self or other); an AudioSync's data is its samples, or "null" without a record.
struct MediaHeard {
  Host* host = nullptr;
  IMedia* media = nullptr;
  std::vector<std::string> got;
  static void Cb(void* user, KivMediaNotify* n) {
    auto* self = static_cast<MediaHeard*>(user);
    std::string data;
    // The data field has two meanings. For an AudioSync it points to a record and must be checked
    // for null before it is read; for the other statuses the pointer's own value is the number,
    // and it is printed without being followed.
    if (n->nStatus == MM_STATUS_AUDIOSYNC) {
      data = n->pCmdData ? std::to_string(static_cast<KivMediaAudioSync*>(n->pCmdData)->qwSamples)
                         : "null";
    } else {
      data = std::to_string(reinterpret_cast<uintptr_t>(n->pCmdData));
    }
    // An entry reads like "self 0x01005503 6/2 3000 @0": which media, its class, command and
    // status, data, and the time. The class is part of the text because one of the rules changes
    // it.
    self->got.push_back(std::string(n->pIMedia == self->media ? "self " : "other ") +
                        kit::HexLower(n->clsMedia) + " " + std::to_string(n->nCmd) + "/" +
                        std::to_string(n->nStatus) + " " + data + " @" +
                        std::to_string(self->host->loop().Now()));
  }
};

// An AWB media of a description file of 3 s placed at path, its data set.
IMedia* MakeMedia(Host& host, const char* path = "fs:/shared/a.awb") {
  // Places the file first, since the media is then pointed at it by name. The description gives a
  // length of 3000 ms, the total time that tests see when it is not scripted. The caller owns the
  // media returned; a failure in setting the data is recorded, but the media is still returned.
  EXPECT_TRUE(host.files().Place(path, "pelk-media\nduration_ms 3000\n"));
  IMedia* m = Make<IMedia>(host, KIVCLSID_MEDIAAWB);
  EXPECT_NE(m, nullptr);
  if (!m) return nullptr;
  KivMediaData md{MMD_FILE_NAME, const_cast<char*>(path), 0};
  EXPECT_EQ(IMEDIA_SetMediaData(m, &md), SUCCESS);
  return m;
}

std::vector<DrivenFault> MediaCases() {
  return {
      {"media Create, RegisterNotify, SetMediaParm, GetMediaParm, Record, Stop, Seek, "
       "GetTotalTime, GetState, StateChanging, TotalTime and Volume result",
       "[media]\nfaults = [{ op = \"Create:0x01005503\", result = 3 },\n"
       "          { op = \"RegisterNotify\", result = 4 },\n"
       "          { op = \"SetMediaParm:4\", result = 5 },\n"
       "          { op = \"GetMediaParm:4\", result = 6 },\n"
       "          { op = \"Volume\", result = 77 },\n"
       "          { op = \"GetTotalTime\", result = 7 },\n"
       "          { op = \"TotalTime\", result = 12001 },\n"
       "          { op = \"GetState\", result = 99 },\n"
       "          { op = \"StateChanging\", result = 1 },\n"
       "          { op = \"Record\", result = 8 },\n"
       "          { op = \"Seek\", result = 10 },\n"
       "          { op = \"Stop\", result = 9 }]\n",
       [](Host& host) {
         int r = 0;
         EXPECT_EQ(Make(host, KIVCLSID_MEDIAAWB, &r), nullptr);
         EXPECT_EQ(r, 3);
         IMedia* m = MakeMedia(host);
         ASSERT_NE(m, nullptr);
         MediaHeard heard{&host, m, {}};
         // The refused registration must not be kept. That is checked later, after a call that
         // could have caused a notification.
         EXPECT_EQ(IMEDIA_RegisterNotify(m, &MediaHeard::Cb, &heard), 4);
         // The refused set keeps nothing; the refused read writes nothing; then the volume
         // read back as scripted, then as it is.
         uint32_t v = 1234;
         EXPECT_EQ(IMEDIA_SetMediaParm(m, MM_PARM_VOLUME, 60, 0), 5);
         EXPECT_EQ(IMEDIA_GetMediaParm(m, MM_PARM_VOLUME, &v, nullptr), 6);
         EXPECT_EQ(v, 1234u);
         EXPECT_EQ(IMEDIA_GetMediaParm(m, MM_PARM_VOLUME, &v, nullptr), SUCCESS);
         EXPECT_EQ(v, 77u);
         EXPECT_EQ(IMEDIA_GetMediaParm(m, MM_PARM_VOLUME, &v, nullptr), SUCCESS);
         // The refused set asked for 60, so a reading of 60 here would mean that it had been kept
         // after all. The test does not say what the initial volume is, only that it is not this
         // one.
         EXPECT_NE(v, 60u);
         EXPECT_EQ(IMEDIA_SetMediaParm(m, MM_PARM_VOLUME, 60, 0), SUCCESS);
         EXPECT_EQ(IMEDIA_GetMediaParm(m, MM_PARM_VOLUME, &v, nullptr), SUCCESS);
         EXPECT_EQ(v, 60u);
         boolean changing = FALSE;
         // Two rules act on the same call: the state answered is 99, and the flag says that a
         // change is under way. The next call gives the true pair, ready and not changing.
         EXPECT_EQ(IMEDIA_GetState(m, &changing), 99);
         EXPECT_TRUE(changing);
         EXPECT_EQ(IMEDIA_GetState(m, &changing), MM_STATE_READY);
         EXPECT_FALSE(changing);
         // Nothing is notified to the refused registration, nor for the refused total time.
         EXPECT_EQ(IMEDIA_GetTotalTime(m), 7);
         // Time is given to a notification that the refused call might have queued. Registering
         // properly only afterwards, and then finding an empty list, covers the refused
         // registration and the refused call together.
         host.loop().AdvanceBy(100);
         ASSERT_EQ(IMEDIA_RegisterNotify(m, &MediaHeard::Cb, &heard), SUCCESS);
         EXPECT_EQ(heard.got, std::vector<std::string>{});
         uint64_t t0 = host.loop().Now();
         // The time reported is the scripted 12001 in place of the 3000 in the file. The refused
         // call before it sent nothing, and so did not use up this rule.
         EXPECT_EQ(IMEDIA_GetTotalTime(m), SUCCESS);
         host.loop().AdvanceBy(10);
         EXPECT_EQ(heard.got,
                   std::vector<std::string>{"self 0x01005503 6/2 12001 @" + std::to_string(t0)});
         EXPECT_EQ(IMEDIA_Record(m), 8);
         EXPECT_EQ(IMEDIA_GetState(m, nullptr), MM_STATE_READY);
         ASSERT_EQ(IMEDIA_Play(m), SUCCESS);
         // The start of playing is let through and then cleared away, so an entry found after the
         // two refused calls could come only from them.
         host.loop().AdvanceBy(10);
         heard.got.clear();
         EXPECT_EQ(IMEDIA_Seek(m, MM_SEEK_START, 1000), 10);
         EXPECT_EQ(IMEDIA_Stop(m), 9);
         host.loop().AdvanceBy(10);
         EXPECT_EQ(heard.got, std::vector<std::string>{});  // no seek, no end
         // The media is still playing, so the refused stop did not act in silence. The stop after
         // it meets no rule and brings the state back to ready.
         EXPECT_EQ(IMEDIA_GetState(m, nullptr), MM_STATE_PLAY);
         EXPECT_EQ(IMEDIA_Stop(m), SUCCESS);
         host.loop().AdvanceBy(10);
         EXPECT_EQ(IMEDIA_GetState(m, nullptr), MM_STATE_READY);
         IMEDIA_Release(m);
       }},
      {"media Notify, Status, NotifyClass, NotifyMedia, Samples and AudioSyncNull",
       "[media]\nfaults = [{ op = \"Notify:start\", delay = 300 },\n"
       "          { op = \"Notify:tick\", drop = true },\n"
       "          { op = \"Notify:pause\", result = 2 },\n"
       "          { op = \"Notify:done\", in_call = true },\n"
       "          { op = \"Status:resume\", result = 12 },\n"
       "          { op = \"NotifyClass:seek\", result = 0x01005502 },\n"
       "          { op = \"NotifyMedia:totaltime\", result = 1 },\n"
       "          { op = \"Samples\", result = 4242 },\n"
       "          { op = \"AudioSyncNull\", call = 2, result = 1 }]\n",
       [](Host& host) {
         IMedia* m = MakeMedia(host);
         ASSERT_NE(m, nullptr);
         MediaHeard heard{&host, m, {}};
         ASSERT_EQ(IMEDIA_RegisterNotify(m, &MediaHeard::Cb, &heard), SUCCESS);
         const uint64_t t0 = host.loop().Now();
         auto at = [t0](uint64_t ms) { return " @" + std::to_string(t0 + ms); };
         ASSERT_EQ(IMEDIA_GetTotalTime(m), SUCCESS);  // names another media
         ASSERT_EQ(IMEDIA_SetMediaParm(m, MM_PARM_AUDIOSYNC, 1, 250), SUCCESS);
         ASSERT_EQ(IMEDIA_Play(m), SUCCESS);
         // Timeline from t0: the total time at 0, AudioSync at 250, the start, 300 ms late, at
         // 300, and AudioSync again at 500. The period is 250 ms, so the first two syncs meet the
         // two scripted rules. Running on to 1100 takes in the tick due at 1000, which must be
         // missing.
         host.loop().AdvanceBy(1100);
         // The start came late, the tick at 1 s never; the first AudioSync reports the
         // scripted samples, the second comes without a record.
         ASSERT_GE(heard.got.size(), 5u);
         EXPECT_EQ(heard.got[0], "other 0x01005503 6/2 3000" + at(0));
         EXPECT_EQ(heard.got[1], "self 0x01005503 4/18 4242" + at(250));
         EXPECT_EQ(heard.got[2], "self 0x01005503 4/1 0" + at(300));
         EXPECT_EQ(heard.got[3], "self 0x01005503 4/18 null" + at(500));
         for (const std::string& g : heard.got) EXPECT_EQ(g.find(" 4/5 "), std::string::npos);
         // AudioSync is switched off so that the next list holds only what the pause, the resume
         // and the seek send.
         ASSERT_EQ(IMEDIA_SetMediaParm(m, MM_PARM_AUDIOSYNC, 0, 0), SUCCESS);
         heard.got.clear();
         const uint64_t t1 = host.loop().Now();
         // A result of 2 on the pause notification means that it is sent twice, hence the two
         // equal entries at t1. The resume keeps its data and time but carries status 12.
         ASSERT_EQ(IMEDIA_Pause(m), SUCCESS);
         host.loop().AdvanceBy(10);
         ASSERT_EQ(IMEDIA_Resume(m), SUCCESS);
         host.loop().AdvanceBy(10);
         ASSERT_EQ(IMEDIA_Seek(m, MM_SEEK_START, 500), SUCCESS);
         host.loop().AdvanceBy(10);
         // With t1 at t0 + 1100 this is 1100 ms. The resume comes 10 ms later and reports the same
         // position, because a paused media does not move on. The rule delayed the notification of
         // the start, not the playing itself.
         const std::string pos =
             std::to_string(t1 - t0);  // played since Play, the late start aside
         EXPECT_EQ(heard.got, (std::vector<std::string>{
                                  "self 0x01005503 4/9 " + pos + " @" + std::to_string(t1),
                                  "self 0x01005503 4/9 " + pos + " @" + std::to_string(t1),
                                  "self 0x01005503 4/12 " + pos + " @" + std::to_string(t1 + 10),
                                  "self 0x01005502 4/7 500 @" + std::to_string(t1 + 20),
                                  "self 0x01005503 4/11 500 @" + std::to_string(t1 + 20)}));
         // The end inside the Stop call.
         heard.got.clear();
         ASSERT_EQ(IMEDIA_Stop(m), SUCCESS);
         // No time is advanced between the stop and this check, so the entry must have been sent
         // inside the call. The first twenty characters cover the media, its class and the status;
         // the position and the time are left out.
         ASSERT_EQ(heard.got.size(), 1u);
         EXPECT_EQ(heard.got[0].substr(0, 20), "self 0x01005503 4/2 ");
         IMEDIA_Release(m);
       }},
      {"media CreateMedia, EncodeMedia, EncodeStatus, EncodeClass, Stat, Open, Read and "
       "RecordedMs result",
       "[media]\nfaults = [{ op = \"CreateMedia\", result = 3 },\n"
       "          { op = \"EncodeMedia\", result = 4 },\n"
       "          { op = \"EncodeStatus\", result = 5 },\n"
       "          { op = \"EncodeClass\", result = 0x0100550A },\n"
       "          { op = \"Stat\", result = 6 },\n"
       "          { op = \"Open\", result = 7 },\n"
       "          { op = \"Read\", result = 8 },\n"
       "          { op = \"RecordedMs\", result = 4321 }]\n",
       [](Host& host) {
         const std::string desc = "pelk-media\nduration_ms 3000\n";
         ASSERT_TRUE(host.files().Place("fs:/shared/a.awb", desc));
         IMediaUtil* u = Make<IMediaUtil>(host, KIVCLSID_MEDIAUTIL);
         ASSERT_NE(u, nullptr);
         KivMediaData md{MMD_FILE_NAME, const_cast<char*>("fs:/shared/a.awb"), 0};
         // The output starts as a marker that is not a media, so the check for null shows that the
         // refused call cleared it.
         IMedia* m = reinterpret_cast<IMedia*>(&host);
         EXPECT_EQ(IMEDIAUTIL_CreateMedia(u, &md, &m), 3);
         EXPECT_EQ(m, nullptr);
         ASSERT_EQ(IMEDIAUTIL_CreateMedia(u, &md, &m), SUCCESS);
         ASSERT_NE(m, nullptr);
         IMEDIA_Release(m);
         // The refused encode never resumes its callback; the next reports the scripted
         // status and class.
         KivMediaData out{MMD_FILE_NAME, const_cast<char*>("fs:/shared/out.awb"), 0};
         // The request holds pointers to the output and the source descriptions, and the result
         // and the callback record are filled when the work completes. All of them are locals that
         // have to stay in place until the loop has run.
         KivMediaEncode req{&out, &md, 1, 0, 0};
         KivMediaUtilResult res{};
         Record done(host);
         EXPECT_EQ(IMEDIAUTIL_EncodeMedia(u, &res, KIVCLSID_MEDIAAWB, &req, &done.cb), 4);
         host.loop().AdvanceBy(100);
         EXPECT_EQ(done.runs, 0);
         // The refused encode completed nothing, so the rules for the status and the class are
         // still unused and meet this one. The call itself answers success; the 5 appears only in
         // the result, after the callback has run.
         ASSERT_EQ(IMEDIAUTIL_EncodeMedia(u, &res, KIVCLSID_MEDIAAWB, &req, &done.cb), SUCCESS);
         host.loop().AdvanceBy(100);
         EXPECT_EQ(done.runs, 1);
         EXPECT_EQ(res.nStatus, 5);
         EXPECT_EQ(res.clsMedia, 0x0100550Au);
         IMEDIAUTIL_Release(u);
         // The file-system service.
         IFileSystem2* fsys = Make<IFileSystem2>(host, KIVCLSID_FILESYSTEM2);
         ASSERT_NE(fsys, nullptr);
         // The structure starts zeroed, so a size of 0 after the refused call means that it was
         // not filled. The real call answers the length of the text that was placed at the start.
         FSStat st{};
         EXPECT_EQ(IFILESYSTEM2_Stat(fsys, "fs:/shared/a.awb", &st), 6);
         EXPECT_EQ(st.size, 0u);
         EXPECT_EQ(IFILESYSTEM2_Stat(fsys, "fs:/shared/a.awb", &st), SUCCESS);
         EXPECT_EQ(st.size, desc.size());
         IFSFile* f = reinterpret_cast<IFSFile*>(&host);
         EXPECT_EQ(IFILESYSTEM2_Open(fsys, "fs:/shared/a.awb", "r", &f), 7);
         EXPECT_EQ(f, nullptr);
         ASSERT_EQ(IFILESYSTEM2_Open(fsys, "fs:/shared/a.awb", "r", &f), SUCCESS);
         ASSERT_NE(f, nullptr);
         char buf[64] = {};
         // Starts at 99 so that the refused read can be seen to set it to 0. A caller that looks
         // only at the count then finds nothing to use.
         uint32_t n = 99;
         EXPECT_EQ(IFSFILE_Read(f, buf, sizeof buf, &n), 8);
         EXPECT_EQ(n, 0u);
         EXPECT_EQ(IFSFILE_Read(f, buf, sizeof buf, &n), SUCCESS);
         EXPECT_EQ(std::string(buf, n), desc);  // the refused read moved nothing
         IFSFILE_Release(f);
         IFILESYSTEM2_Release(fsys);
         // A recording of 1 s is written as the scripted length.
         IMedia* rec = Make<IMedia>(host, KIVCLSID_MEDIAAWB);
         ASSERT_NE(rec, nullptr);
         KivMediaData rd{MMD_FILE_NAME, const_cast<char*>("fs:/shared/rec.awb"), 0};
         ASSERT_EQ(IMEDIA_SetMediaData(rec, &rd), SUCCESS);
         ASSERT_EQ(IMEDIA_Record(rec), SUCCESS);
         host.loop().AdvanceBy(1000);
         ASSERT_EQ(IMEDIA_Stop(rec), SUCCESS);
         // The loop is run before the release and before the file is looked at, so that what the
         // stop set going is finished by then.
         host.loop().AdvanceBy(10);
         IMEDIA_Release(rec);
         // The device path is turned into the host's own path so that the file can be read
         // directly, without going through the interfaces whose faults are tested here. About 1000
         // ms were recorded, but the file must say 4321.
         auto written = host.files().Map("fs:/shared/rec.awb", "");
         ASSERT_TRUE(written.has_value());
         EXPECT_NE(HostTest::ReadFile(*written).find("duration_ms 4321\n"), std::string::npos);
       }},
  };
}

// -------------------------------------------------------------------------------- fsreserve

constexpr uint32_t kFsGroup = 0x0108EFA4;  // a group the device's own privileges reach

// The device a device module gets: the reservation file system of the host's model, through the
// module's environment. The environment outlives every object made through it.
struct Device {
  devhost::DeviceEnvironment env;
  // Connects the environment to the host's model. A constructor cannot use gtest's ASSERT macros,
  // so a failure is recorded along with its reason and construction goes on; the tests notice it
  // again when they assert on the file system.
  explicit Device(Host& host) {
    std::string error;
    EXPECT_NE(fsreserve::AttachDevice(host, env, &error), nullptr) << error;
  }
  // Creation goes through the module environment and not through the shell as in Make, because the
  // privileges are those of that environment. Each success gives a new reference for the caller to
  // release.
  IFileSystem2* Fs(int* result = nullptr) {
    void* p = nullptr;
    const int r = IENV_CreateInstance(env.env(), KIVCLSID_FILESYSTEM2, &p);
    if (result) *result = r;
    return static_cast<IFileSystem2*>(p);
  }
};

int StatOf(IFileSystem2* fs, const char* path, uint64_t* size = nullptr) {
  FSStat st{};
  const int r = IFILESYSTEM2_Stat(fs, path, &st);
  // The size is written even when the call fails. The structure starts zeroed, so a failure that
  // fills nothing gives a size of 0; the answered code has to be looked at first.
  if (size) *size = st.size;
  return r;
}

IFSReserve* ReserveOf(IFileSystem2* fs, int* result = nullptr) {
  // Starts null, so a refused query that writes nothing still returns null. The interface returned
  // is a reference of its own, released separately from the file system it came from.
  void* p = nullptr;
  const int r = IFILESYSTEM2_QueryInterface(fs, KIVIID_IFSRESERVE, &p);
  if (result) *result = r;
  return static_cast<IFSReserve*>(p);
}

std::vector<DrivenFault> ReserveCases() {
  return {
      {"fsreserve file-system and file calls result",
       "[fsreserve]\nfaults = [{ op = \"CreateFileSystem\", result = 40 },\n"
       "          { op = \"MkDir\", result = 41 },\n"
       "          { op = \"Stat\", result = 42 },\n"
       "          { op = \"Open\", result = 43 },\n"
       "          { op = \"Write\", result = 44 },\n"
       "          { op = \"FileStat\", result = 45 },\n"
       "          { op = \"Sync\", result = 46 },\n"
       "          { op = \"Truncate\", result = 47 },\n"
       "          { op = \"Read\", result = 48 },\n"
       "          { op = \"Rename\", result = 49 },\n"
       "          { op = \"StatVFS\", result = 50 },\n"
       "          { op = \"Unlink\", result = 51 },\n"
       "          { op = \"RmDir\", result = 52 }]\n",
       [](Host& host) {
         Device dev(host);
         int r = 0;
         EXPECT_EQ(dev.Fs(&r), nullptr);
         EXPECT_EQ(r, 40);
         IFileSystem2* fs = dev.Fs();
         ASSERT_NE(fs, nullptr);
         const char* dir = "fs:/~0x0109e3c2/d";
         const char* f1 = "fs:/~0x0109e3c2/d/f";
         const char* f2 = "fs:/~0x0109e3c2/d/g";
         // The scripted Stat is used up first on purpose. From here on StatOf gives true answers,
         // and the test relies on it to see whether each refused call really left the file system
         // alone.
         EXPECT_EQ(StatOf(fs, dir), 42);
         EXPECT_EQ(StatOf(fs, dir), EFILENOEXISTS);
         // Each scripted call answers its code and does nothing; the next one acts.
         EXPECT_EQ(IFILESYSTEM2_MkDir(fs, dir), 41);
         EXPECT_EQ(StatOf(fs, dir), EFILENOEXISTS);
         ASSERT_EQ(IFILESYSTEM2_MkDir(fs, dir), SUCCESS);
         // The marker shows that the refused open sets its output to null. The path is then looked
         // up as well, because the mode asks for creation and a refused open must not leave a new
         // file behind.
         IFSFile* f = reinterpret_cast<IFSFile*>(&host);
         EXPECT_EQ(IFILESYSTEM2_Open(fs, f1, "rwc", &f), 43);
         EXPECT_EQ(f, nullptr);
         EXPECT_EQ(StatOf(fs, f1), EFILENOEXISTS);
         ASSERT_EQ(IFILESYSTEM2_Open(fs, f1, "rwc", &f), SUCCESS);
         uint32_t n = 99;
         // The size of 0 read after this proves that the refused write stored nothing. The Stat of
         // an open file has a rule of its own, which has to be spent before the size can be
         // trusted.
         EXPECT_EQ(IFSFILE_Write(f, "abcdef", 6, &n), 44);
         FSStat st{};
         EXPECT_EQ(IFSFILE_Stat(f, &st), 45);
         ASSERT_EQ(IFSFILE_Stat(f, &st), SUCCESS);
         EXPECT_EQ(st.size, 0u);
         ASSERT_EQ(IFSFILE_Write(f, "abcdef", 6, &n), SUCCESS);
         EXPECT_EQ(n, 6u);
         EXPECT_EQ(IFSFILE_Sync(f), 46);
         EXPECT_EQ(IFSFILE_Sync(f), SUCCESS);
         // The size stays 6 after the refused call and only the next one cuts it to 2. That leaves
         // "ab", the content the read further down expects.
         EXPECT_EQ(IFSFILE_Truncate(f, 2), 47);
         ASSERT_EQ(IFSFILE_Stat(f, &st), SUCCESS);
         EXPECT_EQ(st.size, 6u);
         ASSERT_EQ(IFSFILE_Truncate(f, 2), SUCCESS);
         IFSFILE_Release(f);
         // The file is opened anew for reading, so the position is at its beginning and the first
         // real read gives the whole content.
         ASSERT_EQ(IFILESYSTEM2_Open(fs, f1, "r", &f), SUCCESS);
         char buf[8] = {};
         n = 99;
         EXPECT_EQ(IFSFILE_Read(f, buf, sizeof buf, &n), 48);
         EXPECT_EQ(buf[0], 0);
         ASSERT_EQ(IFSFILE_Read(f, buf, sizeof buf, &n), SUCCESS);
         EXPECT_EQ(std::string(buf, n), "ab");  // the refused read moved nothing
         IFSFILE_Release(f);
         EXPECT_EQ(IFILESYSTEM2_Rename(fs, f1, f2), 49);
         EXPECT_EQ(StatOf(fs, f2), EFILENOEXISTS);
         ASSERT_EQ(IFILESYSTEM2_Rename(fs, f1, f2), SUCCESS);
         // A zeroed structure, so a block size of 0 after the refused call means that nothing was
         // filled in. The real value is 4096, as this configuration does not set one.
         FSStatVFS vfs{};
         EXPECT_EQ(IFILESYSTEM2_StatVFS(fs, "fs:/", &vfs), 50);
         EXPECT_EQ(vfs.blockSize, 0u);
         ASSERT_EQ(IFILESYSTEM2_StatVFS(fs, "fs:/", &vfs), SUCCESS);
         EXPECT_EQ(vfs.blockSize, 4096u);
         // The file goes before its directory, so the directory is empty when its removal is
         // tried. In both cases the refused call is followed by a lookup that still finds the
         // entry.
         EXPECT_EQ(IFILESYSTEM2_Unlink(fs, f2), 51);
         EXPECT_EQ(StatOf(fs, f2), SUCCESS);
         ASSERT_EQ(IFILESYSTEM2_Unlink(fs, f2), SUCCESS);
         EXPECT_EQ(StatOf(fs, f2), EFILENOEXISTS);
         EXPECT_EQ(IFILESYSTEM2_RmDir(fs, dir), 52);
         EXPECT_EQ(StatOf(fs, dir), SUCCESS);
         ASSERT_EQ(IFILESYSTEM2_RmDir(fs, dir), SUCCESS);
         EXPECT_EQ(StatOf(fs, dir), EFILENOEXISTS);
         IFILESYSTEM2_Release(fs);
       }},
      {"fsreserve reservation calls result",
       "[fsreserve]\nfaults = [{ op = \"QueryReserve\", result = 53 },\n"
       "          { op = \"SetGroup\", result = 54 },\n"
       "          { op = \"GetGroup\", result = 55 },\n"
       "          { op = \"SetReservation\", result = 56 },\n"
       "          { op = \"GetReservation\", result = 57 },\n"
       "          { op = \"SetQuota\", result = 58 },\n"
       "          { op = \"GetQuota\", result = 59 }]\n",
       [](Host& host) {
         Device dev(host);
         IFileSystem2* fs = dev.Fs();
         ASSERT_NE(fs, nullptr);
         const char* file = "fs:/~0x0109e3c2/f";
         IFSFile* f = nullptr;
         // The file has to exist before it can be given a group. It is closed again at once, since
         // the reservation calls work with its path.
         ASSERT_EQ(IFILESYSTEM2_Open(fs, file, "rwc", &f), SUCCESS);
         IFSFILE_Release(f);
         int r = 0;
         EXPECT_EQ(ReserveOf(fs, &r), nullptr);
         EXPECT_EQ(r, 53);
         IFSReserve* res = ReserveOf(fs);
         ASSERT_NE(res, nullptr);
         // 7 is a marker. The refused call leaves it, and the real one replaces it with 0, which
         // also shows that the scripted SetGroup before it did not take effect.
         uint32_t gid = 7;
         EXPECT_EQ(IFSRESERVE_SetGroup(res, file, kFsGroup), 54);
         EXPECT_EQ(IFSRESERVE_GetGroup(res, file, &gid), 55);
         EXPECT_EQ(gid, 7u);
         ASSERT_EQ(IFSRESERVE_GetGroup(res, file, &gid), SUCCESS);
         EXPECT_EQ(gid, 0u);  // the scripted SetGroup moved nothing
         ASSERT_EQ(IFSRESERVE_SetGroup(res, file, kFsGroup), SUCCESS);
         ASSERT_EQ(IFSRESERVE_GetGroup(res, file, &gid), SUCCESS);
         EXPECT_EQ(gid, kFsGroup);
         // The limit starts at 1 so that three cases can be told apart: 1 for an output that was
         // not written, 0 for a reservation that was not made, and 8192 for the one that was.
         uint64_t limit = 1, used = 1;
         EXPECT_EQ(IFSRESERVE_SetReservation(res, "fs:/", 8192, kFsGroup), 56);
         EXPECT_EQ(IFSRESERVE_GetReservation(res, "fs:/", &limit, &used, kFsGroup), 57);
         EXPECT_EQ(limit, 1u);
         ASSERT_EQ(IFSRESERVE_GetReservation(res, "fs:/", &limit, &used, kFsGroup), SUCCESS);
         EXPECT_EQ(limit, 0u);
         ASSERT_EQ(IFSRESERVE_SetReservation(res, "fs:/", 8192, kFsGroup), SUCCESS);
         ASSERT_EQ(IFSRESERVE_GetReservation(res, "fs:/", &limit, &used, kFsGroup), SUCCESS);
         EXPECT_EQ(limit, 8192u);
         EXPECT_EQ(IFSRESERVE_SetQuota(res, "fs:/", 4096, kFsGroup), 58);
         // Back to the marker, since the variable still holds 8192 from the reservation. The quota
         // then goes through the same three values: 1 untouched, 0 not set, 4096 set.
         limit = 1;
         EXPECT_EQ(IFSRESERVE_GetQuota(res, "fs:/", &limit, &used, kFsGroup), 59);
         EXPECT_EQ(limit, 1u);
         ASSERT_EQ(IFSRESERVE_GetQuota(res, "fs:/", &limit, &used, kFsGroup), SUCCESS);
         EXPECT_EQ(limit, 0u);
         ASSERT_EQ(IFSRESERVE_SetQuota(res, "fs:/", 4096, kFsGroup), SUCCESS);
         ASSERT_EQ(IFSRESERVE_GetQuota(res, "fs:/", &limit, &used, kFsGroup), SUCCESS);
         EXPECT_EQ(limit, 4096u);
         IFSRESERVE_Release(res);
         IFILESYSTEM2_Release(fs);
       }},
      {"fsreserve privilege chain result, SubsetPrivilege and NoEffect",
       "[fsreserve]\nfaults = [{ op = \"CreatePrivSet\", result = 60 },\n"
       "          { op = \"CreateSubset\", result = 61 },\n"
       "          { op = \"RemoteOpen\", result = 62 },\n"
       "          { op = \"RemoteGetInterface\", result = 63 },\n"
       "          { op = \"SubsetPrivilege\", every = true, result = 0x0108EFA4 },\n"
       "          { op = \"NoEffect:SetQuota\", result = 0 }]\n",
       [](Host& host) {
         Device dev(host);
         // One untyped pointer receives several interfaces in turn. It is cast to a typed variable
         // after each success, before the next call overwrites it.
         void* p = nullptr;
         EXPECT_EQ(IENV_CreateInstance(dev.env.env(), KIVCLSID_PRIVSET, &p), 60);
         EXPECT_EQ(p, nullptr);
         // A chain in which each link needs the one before: the full privilege set gives a subset,
         // the subset an opener, the opener a remote reference, and the reference a file system
         // with reduced privileges. A refused link must set its output to null and leave the next
         // attempt at the same link possible.
         ASSERT_EQ(IENV_CreateInstance(dev.env.env(), KIVCLSID_PRIVSET, &p), SUCCESS);
         auto* all = static_cast<IPrivSet*>(p);
         // The subset asks for a single privilege, the same number that the directory in the file
         // path below carries. The group privilege is not in this list; it comes from the
         // SubsetPrivilege rule.
         const uint32_t own[] = {0x0109E3C2u};
         IPrivSet* subset = reinterpret_cast<IPrivSet*>(&host);
         EXPECT_EQ(IPRIVSET_CreateSubset(all, own, 1, &subset), 61);
         EXPECT_EQ(subset, nullptr);
         ASSERT_EQ(IPRIVSET_CreateSubset(all, own, 1, &subset), SUCCESS);
         ASSERT_EQ(IPRIVSET_QueryInterface(subset, KIVIID_IREMOTEOPENER, &p), SUCCESS);
         auto* opener = static_cast<IRemoteOpener*>(p);
         IRemoteRef* ref = reinterpret_cast<IRemoteRef*>(&host);
         EXPECT_EQ(IREMOTEOPENER_Open(opener, KIVCLSID_FILESYSTEM2, &ref), 62);
         EXPECT_EQ(ref, nullptr);
         ASSERT_EQ(IREMOTEOPENER_Open(opener, KIVCLSID_FILESYSTEM2, &ref), SUCCESS);
         p = &host;
         EXPECT_EQ(IREMOTEREF_GetInterface(ref, KIVIID_IFILESYSTEM2, &p), 63);
         EXPECT_EQ(p, nullptr);
         ASSERT_EQ(IREMOTEREF_GetInterface(ref, KIVIID_IFILESYSTEM2, &p), SUCCESS);
         auto* reduced = static_cast<IFileSystem2*>(p);
         // The reservation interface is taken from the reduced file system, so the calls through
         // it are judged by the reduced privileges. The interface taken later from dev.Fs() has
         // the device's own.
         IFSReserve* rres = ReserveOf(reduced);
         ASSERT_NE(rres, nullptr);
         // The reduced set holds the scripted group privilege as well, and no other.
         const char* file = "fs:/~0x0109e3c2/f";
         IFSFile* f = nullptr;
         ASSERT_EQ(IFILESYSTEM2_Open(reduced, file, "rwc", &f), SUCCESS);
         IFSFILE_Release(f);
         EXPECT_EQ(IFSRESERVE_SetGroup(rres, file, 0x0102F2AAu), EPRIVLEVEL);
         EXPECT_EQ(IFSRESERVE_SetGroup(rres, file, kFsGroup), SUCCESS);
         // A limit change refused for its privilege neither counts nor spends the rule: the
         // first one that passes the checks answers 0 and changes nothing, the next one acts.
         EXPECT_EQ(IFSRESERVE_SetQuota(rres, "fs:/", 4096, kFsGroup), EPRIVLEVEL);
         IFileSystem2* fs = dev.Fs();
         ASSERT_NE(fs, nullptr);
         IFSReserve* res = ReserveOf(fs);
         ASSERT_NE(res, nullptr);
         // Starts at 1, so the 0 read after the ineffective SetQuota is a value that was really
         // answered: no quota is set, although the call reported success.
         uint64_t quota = 1, used = 0;
         EXPECT_EQ(IFSRESERVE_SetQuota(res, "fs:/", 4096, kFsGroup), SUCCESS);
         ASSERT_EQ(IFSRESERVE_GetQuota(res, "fs:/", &quota, &used, kFsGroup), SUCCESS);
         EXPECT_EQ(quota, 0u);
         EXPECT_EQ(IFSRESERVE_SetQuota(res, "fs:/", 4096, kFsGroup), SUCCESS);
         ASSERT_EQ(IFSRESERVE_GetQuota(res, "fs:/", &quota, &used, kFsGroup), SUCCESS);
         EXPECT_EQ(quota, 4096u);
         // Released from the outside in: each interface before the file system it came from, then
         // the links of the chain back to the full set. The environment belongs to dev and goes
         // last, at the end of the scope.
         IFSRESERVE_Release(res);
         IFILESYSTEM2_Release(fs);
         IFSRESERVE_Release(rres);
         IFILESYSTEM2_Release(reduced);
         IREMOTEREF_Release(ref);
         IREMOTEOPENER_Release(opener);
         IPRIVSET_Release(subset);
         IPRIVSET_Release(all);
       }},
      {"fsreserve write and move fault points, ReserveAbsent",
       "[fsreserve]\nblock_size = 512\ntotal_blocks = 8\n"
       "faults = [{ op = \"ShortWrite\", result = 2 },\n"
       "          { op = \"LyingWrite\", call = 2, result = 3 },\n"
       "          { op = \"FullWriteNothing\", result = 1 },\n"
       "          { op = \"KeepBlocksOnMove\", result = 1 },\n"
       "          { op = \"ReserveAbsent\", result = 265 }]\n",
       [](Host& host) {
         Device dev(host);
         IFileSystem2* fs = dev.Fs();
         ASSERT_NE(fs, nullptr);
         IFSReserve* res = ReserveOf(fs);
         ASSERT_NE(res, nullptr);
         const char* file = "fs:/~0x0109e3c2/f";
         IFSFile* f = nullptr;
         ASSERT_EQ(IFILESYSTEM2_Open(fs, file, "rwc", &f), SUCCESS);
         // The number of bytes the call claims and the size of the file are kept apart, because
         // the faults below make the two disagree.
         uint32_t n = 0;
         uint64_t size = 0;
         // Cut short and said so; cut short and lied about.
         ASSERT_EQ(IFSFILE_Write(f, "abcdef", 6, &n), SUCCESS);
         EXPECT_EQ(n, 2u);
         ASSERT_EQ(StatOf(fs, file, &size), SUCCESS);
         EXPECT_EQ(size, 2u);
         // The file already holds 2 bytes. This write claims 6 but stores 3, so the size becomes
         // 5. The claim alone would suggest 8, and only a look at the size reveals the loss.
         ASSERT_EQ(IFSFILE_Write(f, "abcdef", 6, &n), SUCCESS);
         EXPECT_EQ(n, 6u);
         ASSERT_EQ(StatOf(fs, file, &size), SUCCESS);
         EXPECT_EQ(size, 5u);
         // A write that does not fit answers 0 with a count of 0 instead of 262.
         const std::vector<char> big(8 * 512, 'x');
         n = 99;
         // The buffer is as large as the whole file system, 8 blocks of 512 or 4096 bytes, and the
         // file already occupies a block, so it cannot fit. The rule turns the first refusal into
         // a success with nothing written; the second attempt gets the true answer.
         EXPECT_EQ(IFSFILE_Write(f, big.data(), static_cast<uint32_t>(big.size()), &n), SUCCESS);
         EXPECT_EQ(n, 0u);
         EXPECT_EQ(IFSFILE_Write(f, big.data(), static_cast<uint32_t>(big.size()), &n), EFSFULL);
         IFSFILE_Release(f);
         // Moved out of its group, the file's block stays charged to the group.
         uint64_t limit = 0, used = 0;
         ASSERT_EQ(IFSRESERVE_SetGroup(res, file, kFsGroup), SUCCESS);
         // The file holds 5 bytes but is charged a full block, hence 512. The failed large writes
         // have added nothing to it.
         ASSERT_EQ(IFSRESERVE_GetReservation(res, "fs:/", &limit, &used, kFsGroup), SUCCESS);
         EXPECT_EQ(used, 512u);
         ASSERT_EQ(IFSRESERVE_SetGroup(res, file, 0), SUCCESS);
         ASSERT_EQ(IFSRESERVE_GetReservation(res, "fs:/", &limit, &used, kFsGroup), SUCCESS);
         EXPECT_EQ(used, 512u);
         // A missing path: the reservation calls answer the scripted code, the file system its
         // own.
         uint32_t gid = 0;
         EXPECT_EQ(IFSRESERVE_GetGroup(res, "fs:/~0x0109e3c2/none", &gid), 265);
         EXPECT_EQ(StatOf(fs, "fs:/~0x0109e3c2/none"), EFILENOEXISTS);
         EXPECT_EQ(IFSRESERVE_GetGroup(res, "fs:/~0x0109e3c2/none", &gid), EFILENOEXISTS);
         IFSRESERVE_Release(res);
         IFILESYSTEM2_Release(fs);
       }},
  };
}

// -------------------------------------------------------------------------------------- jam

// A signal that counts how often it was raised (re-armed each time), and its factory's leftovers.
struct Raised {
  ISignal* signal = nullptr;
  ISignalCtl* ctl = nullptr;
  int count = 0;
  // The handler is given this object's address, so a Raised must not be copied or moved. If the
  // factory cannot be made, the failure is recorded and both pointers stay null, a state the
  // destructor copes with.
  explicit Raised(Host& host) {
    auto* f = Make<ISignalCBFactory>(host, KIVCLSID_SIGNALCBFACTORY);
    EXPECT_NE(f, nullptr);
    if (!f) return;
    EXPECT_EQ(ISIGNALCBFACTORY_CreateSignal(
                  f,
                  [](void* p) {
                    auto* self = static_cast<Raised*>(p);
                    ++self->count;
                    // Re-arming inside the handler lets the next raise be counted too. Without it
                    // the count would stay at 1, and the tests that wait for a second and a third
                    // completion on the same signal would fail.
                    ISIGNALCTL_Enable(self->ctl);
                  },
                  this, &signal, &ctl),
              SUCCESS);
    // The factory is not needed once the signal and its control exist. Those two references are
    // kept and released by the destructor.
    ISIGNALCBFACTORY_Release(f);
  }
  ~Raised() {
    if (ctl) {
      // The handler is cut off before the references are given up, because it holds a plain
      // pointer to this object and someone else may still have a reference to the signal.
      ISIGNALCTL_Detach(ctl);
      ISIGNALCTL_Release(ctl);
    }
    if (signal) ISIGNAL_Release(signal);
  }
};

std::string JamGet(jams_IProperty* props, const char* name, int* result = nullptr) {
  // The buffer starts with a text of its own, so a refused Get that writes nothing returns
  // "untouched", while a property that is really empty returns "". The tests depend on this
  // difference.
  char buf[128] = "untouched";
  const int r = jams_IProperty_Get(props, name, buf, sizeof buf, 0);
  if (result) *result = r;
  return buf;
}

std::vector<DrivenFault> JamCases() {
  return {
      {"jam Value from a faults entry",
       "[jam]\nvalues = [{ property = \"category\", text = \"from values\" }]\n"
       "faults = [{ op = \"Value:installation_url\", result = 5 }]\n",
       [](Host& host) {
         // A rule of a `faults` entry answers its result and writes nothing; one of `values`
         // answers its text.
         auto* in = Make<jams_IInstall>(host, jams_KIVCLSID_Install);
         ASSERT_NE(in, nullptr);
         jams_IProperty* props = nullptr;
         ASSERT_EQ(jams_IInstall_QueryInterface(in, jams_KIVIID_IProperty, &props), SUCCESS);
         int r = 0;
         EXPECT_EQ(JamGet(props, "installation_url", &r), "untouched");
         EXPECT_EQ(r, 5);
         EXPECT_EQ(JamGet(props, "installation_url"), "");
         EXPECT_EQ(JamGet(props, "category"), "from values");
         jams_IProperty_Release(props);
         jams_IInstall_Release(in);
       }},
      {"jam installer: reference counts, QueryInterface, stages, their completion, properties",
       "[jam]\nvalues = [{ property = \"installation_url\", text = \"scripted\" }]\n"
       "faults = [{ op = \"AddRef:IInstall\", result = 1 },\n"
       "          { op = \"Release:IInstall\", result = 9 },\n"
       "          { op = \"QueryInterface:IInstall\", result = 0 },\n"
       "          { op = \"VerifyJad\", result = 3 },\n"
       "          { op = \"VerifyJar\", result = 4 },\n"
       "          { op = \"CreateApp\", result = 5 },\n"
       "          { op = \"Complete:VerifyJad\", delay = 500 },\n"
       "          { op = \"Complete:VerifyJar\", in_call = true },\n"
       "          { op = \"Complete:CreateApp\", result = 905 },\n"
       "          { op = \"Get:extended_error\", result = 6 },\n"
       "          { op = \"Set:category\", result = 7 },\n"
       "          { op = \"GetAppProperty:MIDlet-Name\", result = 8 },\n"
       "          { op = \"GetPreviousApp\", result = 9 },\n"
       "          { op = \"GetCertChain\", result = 10 },\n"
       "          { op = \"TakeJar\", result = 1 }]\n",
       [](Host& host) {
         // The fixtures are written straight into the folder behind fs:/shared/fx, which is where
         // the two paths below look for them. This has to happen before the first stage is
         // started.
         jam::WriteFixtures(host.files().root() / "shared" / "fx", "zepjams_iinstall");
         const char* jad = "fs:/shared/fx/CreateApp1.jad";
         const char* jar = "fs:/shared/fx/CreateApp1.jar";
         Raised done(host);
         auto* in = Make<jams_IInstall>(host, jams_KIVCLSID_Install);
         ASSERT_NE(in, nullptr);
         // The counts answered are the scripted ones; the real count moves.
         EXPECT_EQ(jams_IInstall_AddRef(in), 1u);
         // The two calls balance each other in reality, so the installer stays alive and usable.
         // The answers 1 and 9 are no guide to the real count.
         EXPECT_EQ(jams_IInstall_Release(in), 9u);
         jams_IProperty* props = reinterpret_cast<jams_IProperty*>(&host);
         EXPECT_EQ(jams_IInstall_QueryInterface(in, jams_KIVIID_IProperty, &props), SUCCESS);
         EXPECT_EQ(props, nullptr);  // answered without an object
         ASSERT_EQ(jams_IInstall_QueryInterface(in, jams_KIVIID_IProperty, &props), SUCCESS);
         ASSERT_NE(props, nullptr);
         // The text from the configuration is answered once; the second Get shows the property's
         // own value, which is empty as nothing was set.
         EXPECT_EQ(JamGet(props, "installation_url"), "scripted");
         EXPECT_EQ(JamGet(props, "installation_url"), "");
         int r = 0;
         EXPECT_EQ(JamGet(props, "extended_error", &r), "untouched");
         EXPECT_EQ(r, 6);
         EXPECT_EQ(JamGet(props, "extended_error"), "0");
         EXPECT_EQ(jams_IProperty_Set(props, "category", "5"), 7);
         EXPECT_EQ(JamGet(props, "category"), "0");  // not taken
         // A refused stage starts nothing; the next one completes late.
         EXPECT_EQ(jams_IInstall_VerifyJad(in, jad, 0, 0, done.signal), 3);
         // A refused stage must not raise the signal later. 1000 ms is twice the delay scripted
         // for a real completion, so a stage started by mistake would have been counted.
         host.loop().AdvanceBy(1000);
         EXPECT_EQ(done.count, 0);
         ASSERT_EQ(jams_IInstall_VerifyJad(in, jad, 0, 0, done.signal), SUCCESS);
         // The completion is 500 ms late. After 400 ms the count is still 0, after 700 ms it is 1,
         // and only then is the status read, which says 900.
         host.loop().AdvanceBy(400);
         EXPECT_EQ(done.count, 0);
         host.loop().AdvanceBy(300);
         EXPECT_EQ(done.count, 1);
         EXPECT_EQ(JamGet(props, "midp_status_code"), "900");
         char buf[64] = "untouched";
         EXPECT_EQ(jams_IInstall_GetAppProperty(in, "MIDlet-Name", buf, sizeof buf, 0), 8);
         EXPECT_STREQ(buf, "untouched");
         EXPECT_EQ(jams_IInstall_GetAppProperty(in, "MIDlet-Name", buf, sizeof buf, 0), SUCCESS);
         EXPECT_STREQ(buf, "CreateApp1");
         // Unlike the QueryInterface above, this refused call leaves its output as it was. The
         // marker is therefore still there afterwards, and the test sets the pointer to null
         // itself before it tries again.
         jams_IApp* prev = reinterpret_cast<jams_IApp*>(&host);
         EXPECT_EQ(jams_IInstall_GetPreviousApp(in, &prev), 9);
         EXPECT_EQ(prev, reinterpret_cast<jams_IApp*>(&host));  // answered, output untouched
         prev = nullptr;
         EXPECT_EQ(jams_IInstall_GetPreviousApp(in, &prev), 1);  // none installed
         jams_ICertChain* chain = reinterpret_cast<jams_ICertChain*>(&host);
         EXPECT_EQ(jams_IInstall_GetCertChain(in, &chain), 10);
         EXPECT_EQ(chain, reinterpret_cast<jams_ICertChain*>(&host));
         chain = nullptr;
         EXPECT_EQ(jams_IInstall_GetCertChain(in, &chain), 1);  // unsigned
         // The JAR stage completes inside the call, and its JAR is taken away at once.
         EXPECT_EQ(jams_IInstall_VerifyJar(in, jar, done.signal), 4);
         ASSERT_EQ(jams_IInstall_VerifyJar(in, jar, done.signal), SUCCESS);
         // The status can be read before the loop is advanced, because the stage completed inside
         // the call. The count of raises is looked at after the loop has run, and goes from 1 to
         // 2.
         EXPECT_EQ(JamGet(props, "midp_status_code"), "900");
         EXPECT_FALSE(
             std::filesystem::exists(host.files().root() / "shared" / "fx" / "CreateApp1.jar"));
         host.loop().AdvanceBy(10);
         EXPECT_EQ(done.count, 2);
         // The creation reports the scripted code and makes nothing.
         jams_IApp* app = nullptr;
         EXPECT_EQ(jams_IInstall_CreateApp(in, &app, done.signal), 5);
         ASSERT_EQ(jams_IInstall_CreateApp(in, &app, done.signal), SUCCESS);
         // The signal is raised a third time even though the creation failed: completion says that
         // the stage is over, and the status says how it went. The 905 there, the null application
         // and the empty list of installed applications belong together.
         host.loop().AdvanceBy(1000);
         EXPECT_EQ(done.count, 3);
         EXPECT_EQ(JamGet(props, "midp_status_code"), "905");
         EXPECT_EQ(app, nullptr);
         EXPECT_TRUE(jam::Installed(host).empty());
         jams_IProperty_Release(props);
         jams_IInstall_Release(in);
       }},
      {"jam application control and sessions",
       "[jam]\ninstalled = [{ vendor = \"Unknown\", name = \"MultipleUri\", version = \"1.0\" }]\n"
       "notifications = [\"http://n/1\"]\n"
       "faults = [{ op = \"FindApp\", result = 3 },\n"
       "          { op = \"Launch\", result = 4 },\n"
       "          { op = \"SetDelegate\", result = 5 },\n"
       "          { op = \"GetAppSession\", result = 6 },\n"
       "          { op = \"EnumAppSession\", result = 7 },\n"
       "          { op = \"Dequeue\", result = 8 },\n"
       "          { op = \"GetApp\", result = 9 },\n"
       "          { op = \"Kill\", result = 10 },\n"
       "          { op = \"HandleAlert\", result = 11 },\n"
       "          { op = \"SetPermissionQuery\", result = 12 },\n"
       "          { op = \"Uninstall\", result = 13 },\n"
       "          { op = \"Event:app_started\", result = 2 },\n"
       "          { op = \"Complete:Kill\", delay = 300 }]\n",
       [](Host& host) {
         constexpr KivClsId kTaker = 0x0F00B001;
         std::vector<uint16_t> started;
         // The applet that takes the delegated events. It accepts every event but keeps the word
         // of the one the delegate names; that word later serves as the session's ID.
         host.applets().AddHostApplet(kTaker, [&started] {
           return std::make_unique<RecordingApplet>(
               [&started](KivEvent e, uint16_t wp, KivEventParam) {
                 if (e == 0x7101) started.push_back(wp);
                 return true;
               });
         });
         // Raised by the kill near the end. It is a local that stays in place until then, since
         // the signal's handler points to it.
         Raised killed(host);
         auto* control = Make<jams_IAppControl>(host, jams_KIVCLSID_AppControl);
         ASSERT_NE(control, nullptr);
         char url[32] = "untouched";
         EXPECT_EQ(jams_IAppControl_DequeueStatusNotification(control, url, sizeof url, 0, 0, 0),
                   8);
         EXPECT_STREQ(url, "untouched");
         EXPECT_EQ(jams_IAppControl_DequeueStatusNotification(control, url, sizeof url, 0, 0, 0),
                   SUCCESS);
         EXPECT_STREQ(url, "http://n/1");  // the refused take left it queued
         jams_IApp* app = reinterpret_cast<jams_IApp*>(&host);
         EXPECT_EQ(jams_IAppControl_FindApp(control, "Unknown", "MultipleUri", &app), 3);
         EXPECT_EQ(app, reinterpret_cast<jams_IApp*>(&host));  // answered, output untouched
         ASSERT_EQ(jams_IAppControl_FindApp(control, "Unknown", "MultipleUri", &app), SUCCESS);
         ASSERT_NE(app, nullptr);
         // The refused delegate is not kept; the refused launch makes no session.
         const JamsDelegate d = {kTaker, 0x7101};
         EXPECT_EQ(jams_IAppControl_SetDelegate(control, "app_started", nullptr, &d), 5);
         EXPECT_EQ(jams_IAppControl_LaunchApp(control, app, 1), 4);
         jams_IAppSession* s = reinterpret_cast<jams_IAppSession*>(&host);
         // The refused call sets its output to null. The second call must fail as well, because
         // the refused launch left no session to be found.
         EXPECT_EQ(jams_IAppControl_EnumAppSession(control, 0, &s), 7);
         EXPECT_EQ(s, nullptr);
         EXPECT_NE(jams_IAppControl_EnumAppSession(control, 0, &s), SUCCESS);
         // This launch succeeds while no delegate is registered, and the empty list shows that the
         // refused one was not kept. The delegate is then registered properly, and a second launch
         // is needed to see an event.
         ASSERT_EQ(jams_IAppControl_LaunchApp(control, app, 1), SUCCESS);
         host.loop().AdvanceBy(10);
         EXPECT_EQ(started, std::vector<uint16_t>{});
         ASSERT_EQ(jams_IAppControl_SetDelegate(control, "app_started", nullptr, &d), SUCCESS);
         ASSERT_EQ(jams_IAppControl_LaunchApp(control, app, 1), SUCCESS);
         host.loop().AdvanceBy(10);
         ASSERT_EQ(started.size(), 2u);  // the event went twice
         EXPECT_EQ(started[0], started[1]);
         // The ID belongs to the second launch, the one whose event was delivered. The session of
         // the first launch also exists, but the test does not look it up.
         const uint16_t id = started[0];
         EXPECT_EQ(jams_IAppControl_GetAppSession(control, id, &s), 6);
         EXPECT_EQ(s, nullptr);
         ASSERT_EQ(jams_IAppControl_GetAppSession(control, id, &s), SUCCESS);
         ASSERT_NE(s, nullptr);
         // A marker again: GetApp leaves its output alone when refused, in contrast to
         // GetAppSession just above, which sets it to null.
         jams_IApp* got = reinterpret_cast<jams_IApp*>(&host);
         EXPECT_EQ(jams_IAppSession_GetApp(s, &got), 9);
         EXPECT_EQ(got, reinterpret_cast<jams_IApp*>(&host));
         ASSERT_EQ(jams_IAppSession_GetApp(s, &got), SUCCESS);
         ASSERT_NE(got, nullptr);
         jams_IApp_Release(got);
         EXPECT_EQ(jams_IAppSession_HandleAlert(s), 11);
         EXPECT_EQ(jams_IAppSession_HandleAlert(s), EBADSTATE);  // none pending
         EXPECT_EQ(jams_IAppSession_SetPermissionQuery(s, 1), 12);
         EXPECT_EQ(jams_IAppSession_SetPermissionQuery(s, 1), EBADSTATE);
         // The refused kill ends nothing; the next one's signal comes late.
         jams_IProperty* props = nullptr;
         ASSERT_EQ(jams_IAppSession_QueryInterface(s, jams_KIVIID_IProperty, &props), SUCCESS);
         EXPECT_EQ(jams_IAppSession_Kill(s, killed.signal), 10);
         // The class ID of the session shows whether it is still running. It is not "0" after the
         // refused kill, and becomes "0" as soon as the real one returns, ahead of the signal.
         EXPECT_NE(JamGet(props, "pelk_class_id"), "0");
         ASSERT_EQ(jams_IAppSession_Kill(s, killed.signal), SUCCESS);
         EXPECT_EQ(JamGet(props, "pelk_class_id"), "0");
         // The scripted delay is 300 ms, yet after exactly 300 the signal has not been counted.
         // The extra 200 brings it in. A caller has to wait for the signal and cannot go by the
         // session's state alone.
         host.loop().AdvanceBy(300);
         EXPECT_EQ(killed.count, 0);
         host.loop().AdvanceBy(200);
         EXPECT_EQ(killed.count, 1);
         jams_IProperty_Release(props);
         jams_IAppSession_Release(s);
         // The refused uninstall leaves the midlet installed.
         EXPECT_EQ(jams_IApp_Uninstall(app, 0, 0), 13);
         // The list is checked after both calls: one application remains after the refused
         // uninstall, and none after the real one.
         EXPECT_EQ(jam::Installed(host).size(), 1u);
         ASSERT_EQ(jams_IApp_Uninstall(app, 0, 0), SUCCESS);
         EXPECT_TRUE(jam::Installed(host).empty());
         // The other session ends with the run.
         jams_IApp_Release(app);
         jams_IAppControl_Release(control);
       }},
  };
}

}  // namespace

DriveGroup DriveGroupB() {
  DriveGroup g;
  // The names of the configuration tables that this group's cases use. The list is kept by hand,
  // so a new table in a case has to be added here as well. It is longer than the list of functions
  // below, because two of those cover two tables each.
  g.fakes = {"sound",  "audio", "vocoder",  "call",   "formwidgets", "fsmonitor", "pim", "fm",
             "ringer", "image", "fsrights", "camera", "media",       "fsreserve", "jam"};
  // The functions share one signature, which is what lets them stand in a single list. Their order
  // here is the order of the cases in the group.
  for (auto* part :
       {SoundCases, AudioCases, VocoderCallCases, FormWidgetCases, MonitorPimCases, FmCases,
        RingerCases, ImageCases, RightsCases, CameraCases, MediaCases, ReserveCases, JamCases}) {
    // The vector returned by the function lives until the inner loop ends, so its cases can be
    // moved out one by one instead of being copied.
    for (DrivenFault& c : part()) g.cases.push_back(std::move(c));
  }
  return g;
}

}  // namespace pelk
