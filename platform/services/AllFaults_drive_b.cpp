// Faults driven through the interfaces the modules use: group B (see AllFaultsDrive.h).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "AllFaultsDrive.h"
#include "KivAudioResource.h"
#include "KivError.h"
#include "KivFormWidgets.h"
#include "KivShell.h"
#include "KivSignal.h"
#include "KivSound.h"
#include "KivWidget.h"
#include "Loop.h"

namespace pelk {
namespace {

// An object of the class, made as a module makes it (null when the creation was refused).
template <class T = void>
T* Make(Host& host, KivClsId cls, int* result = nullptr) {
  void* p = nullptr;
  const int r = ISHELL_CreateInstance(host.shell(), cls, &p);
  if (result) *result = r;
  return static_cast<T*>(p);
}

// ------------------------------------------------------------------------ sound, audio

// The sound interface of a new sound object (the object itself is released: the interface keeps
// what they share).
ISound* MakeSound(Host& host, IAudioObject** object = nullptr) {
  IAudioObject* o = Make<IAudioObject>(host, KIVCLSID_SOUNDOBJECT);
  EXPECT_NE(o, nullptr);
  if (!o) return nullptr;
  ISound* s = nullptr;
  EXPECT_EQ(IAUDIOOBJECT_QueryInterface(o, KIVCLSID_SOUND, &s), SUCCESS);
  if (object) {
    *object = o;
  } else {
    IAUDIOOBJECT_Release(o);
  }
  return s;
}

// The notifications a sound object sent, as "TYPE/STATUS@MS".
struct SoundHeard {
  Host* host = nullptr;
  std::vector<std::string> got;
  static void Cb(void* user, int type, int status) {
    auto* self = static_cast<SoundHeard*>(user);
    self->got.push_back(std::to_string(type) + "/" + std::to_string(status) + "@" +
                        std::to_string(self->host->loop().Now()));
  }
};

IParameters1* ParametersOf(IAudioObject* o) {
  IParameters1* p = nullptr;
  EXPECT_EQ(IAUDIOOBJECT_QueryInterface(o, KIVIID_PARAMETERS1, &p), SUCCESS);
  return p;
}

std::vector<DrivenFault> SoundCases() {
  return {
      {"sound Create, PlayTone, PlayFreqTone and Vibrate result",
       "[sound]\nfaults = [{ op = \"Create\", result = 3 },\n"
       "          { op = \"PlayTone\", result = 1 },\n"
       "          { op = \"PlayFreqTone\", result = 1 },\n"
       "          { op = \"Vibrate\", result = 1 }]\n",
       [](Host& host) {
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
         host.loop().AdvanceBy(300);
         EXPECT_EQ(heard.got, std::vector<std::string>{});
         // The next one plays.
         ISOUND_Vibrate(s, 100);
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
         const uint64_t t0 = host.loop().Now();
         ISOUND_PlayTone(s, (KivSoundToneData{1, 100}));
         host.loop().AdvanceBy(200);
         EXPECT_EQ(heard.got, std::vector<std::string>{});  // no start; the end is late
         host.loop().AdvanceBy(200);
         EXPECT_EQ(heard.got, std::vector<std::string>{"0/2@" + std::to_string(t0 + 350)});
         heard.got.clear();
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
         void* p = &host;
         EXPECT_EQ(IAUDIOOBJECT_QueryInterface(o, KIVIID_PARAMETERS1, &p), 4);
         EXPECT_EQ(p, nullptr);
         p = &host;
         EXPECT_EQ(IAUDIOOBJECT_QueryInterface(o, KIVIID_RESOURCESTATE, &p), 5);
         EXPECT_EQ(p, nullptr);
         IParameters1* params = ParametersOf(o);
         ASSERT_NE(params, nullptr);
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
         IAudioObject* o = nullptr;
         ISound* s = MakeSound(host, &o);
         ASSERT_NE(s, nullptr);
         IResourceState* st = nullptr;
         ASSERT_EQ(IAUDIOOBJECT_QueryInterface(o, KIVIID_RESOURCESTATE, &st), SUCCESS);
         int failure = 77;
         EXPECT_EQ(IRESOURCESTATE_GetFailure(st, &failure), 8);
         EXPECT_EQ(failure, 77);
         EXPECT_EQ(IRESOURCESTATE_GetFailure(st, &failure), SUCCESS);
         EXPECT_EQ(failure, 0);
         // A signal registered while nobody holds the resource is set at once, unless the
         // registration was refused.
         ISignalCBFactory* f = Make<ISignalCBFactory>(host, KIVCLSID_SIGNALCBFACTORY);
         ASSERT_NE(f, nullptr);
         int runs = 0;
         ISignal* sig = nullptr;
         ISignalCtl* ctl = nullptr;
         ASSERT_EQ(ISIGNALCBFACTORY_CreateSignal(
                       f, [](void* d) { ++*static_cast<int*>(d); }, &runs, &sig, &ctl),
                   SUCCESS);
         EXPECT_EQ(IRESOURCESTATE_RegisterSignal(st, sig), 9);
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
         const uint64_t t0 = host.loop().Now();
         ISOUND_PlayTone(s, (KivSoundToneData{1, 100}));
         host.loop().AdvanceBy(200);
         EXPECT_EQ(heard.got, std::vector<std::string>{"0/3@" + std::to_string(t0)});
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
  IAudioObject* o = Make<IAudioObject>(host, KIVCLSID_VOCODER);
  EXPECT_NE(o, nullptr);
  if (!o) return nullptr;
  IVocoder* v = nullptr;
  EXPECT_EQ(IAUDIOOBJECT_QueryInterface(o, KIVIID_VOCODER, &v), SUCCESS);
  IAUDIOOBJECT_Release(o);
  return v;
}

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
         KivVocoderConfig config{};
         config.pUser = &frames;
         config.pfnHaveData = CountFrames;
         config.dwMaxRate = 4;
         KivVocoderInfo info{};
         EXPECT_EQ(IVOCODER_Configure(v, config, &info), 4);
         EXPECT_EQ(info.wMaxFrameSize, 0);  // nothing written, nothing kept
         EXPECT_EQ(IVOCODER_Configure(v, config, &info), SUCCESS);
         EXPECT_EQ(IVOCODER_InStart(v), 5);
         EXPECT_EQ(IVOCODER_OutStart(v), 6);
         host.loop().AdvanceBy(100);
         EXPECT_EQ(frames, 0);  // neither stream runs
         uint32_t rate = 0;
         uint8_t data[40] = {};
         uint16_t len = sizeof data;
         EXPECT_EQ(IVOCODER_InRead(v, &rate, &len, data), 7);
         EXPECT_EQ(len, sizeof data);
         EXPECT_EQ(IVOCODER_OutWrite(v, 4, 2, data), 8);
         EXPECT_EQ(IVOCODER_InStart(v), SUCCESS);
         EXPECT_EQ(IVOCODER_OutStart(v), SUCCESS);
         host.loop().AdvanceBy(100);
         EXPECT_GT(frames, 0);
         EXPECT_EQ(IVOCODER_InRead(v, &rate, &len, data), SUCCESS);
         EXPECT_EQ(len, 34);
         EXPECT_EQ(IVOCODER_OutWrite(v, 4, 2, data), SUCCESS);
         EXPECT_EQ(IVOCODER_PlayTimed(v, 1, 2, 0, 50), 9);
         EXPECT_EQ(IVOCODER_PlayTimed(v, 1, 2, 0, 50), SUCCESS);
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
         ASSERT_EQ(IVOCODER_Configure(v, config, nullptr), SUCCESS);
         ASSERT_EQ(IVOCODER_InStart(v), SUCCESS);
         ASSERT_EQ(IVOCODER_OutStart(v), SUCCESS);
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
         EXPECT_EQ(ICALLMGR_Originate(m, 0, "5550100", nullptr, &call, nullptr), 4);
         EXPECT_EQ(call, nullptr);
         ASSERT_EQ(ICALLMGR_Originate(m, 0, "5550100", nullptr, &call, nullptr), SUCCESS);
         ASSERT_NE(call, nullptr);
         EXPECT_EQ(ICALL_End(call), 5);
         EXPECT_EQ(ICALL_End(call), SUCCESS);  // the scripted answer did not end it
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
         EXPECT_EQ(Make(host, KIVCLSID_CHECKWIDGET, &r), nullptr);
         EXPECT_EQ(r, 2);
         w = Make<IWidget>(host, KIVCLSID_CHECKWIDGET, &r);
         ASSERT_NE(w, nullptr);
         IWIDGET_Release(w);
       }},
  };
}

}  // namespace

DriveGroup DriveGroupB() {
  DriveGroup g;
  g.fakes = {"sound", "audio", "vocoder", "call", "formwidgets"};
  for (auto* part : {SoundCases, AudioCases, VocoderCallCases, FormWidgetCases}) {
    for (DrivenFault& c : part()) g.cases.push_back(std::move(c));
  }
  return g;
}

}  // namespace pelk
