// The sound object, vocoder and call manager fakes (see AudioDevices.h).
#include "AudioDevices.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "AudioResource.h"
#include "Bridge.h"
#include "CallLog.h"
#include "Classes.h"
#include "Context.h"
#include "FaultScript.h"
#include "KivAudioResource.h"
#include "KivError.h"
#include "KivSound.h"
#include "Loop.h"
#include "ScenarioSchema.h"

namespace pelk {
namespace {

// A host timer armed outside any applet, whose task runs in the context of `owner`; without a
// delay a posted task (it keeps its order with the other posted tasks and callbacks).
void Later(Host& host, int64_t ms, const void* key, const void* owner, std::function<void()> fn) {
  // Without a delay the key is dropped, so a posted task cannot be cancelled through it. Callbacks
  // that use a core must therefore check its `alive` flag as well.
  kit::Later(host.loop(), ms > 0 ? ms : 0, ms > 0 ? key : nullptr, owner, std::move(fn));
}

// ------------------------------------------------------------------------------------ sound

struct SoundService {
  Host* host = nullptr;
  kit::FaultScript<SoundOp> faults;
  kit::CallLog<SoundOp> calls;
};

// What the sound object and its ISOUND share.
struct SoundCore {
  // Must be set straight after construction: the destructor and every operation go through it
  // without a check.
  SoundService* svc = nullptr;
  std::shared_ptr<audio::Client> res;
  // The loop's owner when the object was created; callbacks run in that context.
  const void* owner = nullptr;
  PFNSOUNDSTATUS pfn = nullptr;
  void* user = nullptr;
  // Callbacks hold a weak copy and check both that it still exists and that it is true. The value
  // matters while the destructor body runs: the flag still exists then, but already reads false.
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
  // The address of doneKey, not its value, names the timer that ends the current tone, so each
  // core has a key of its own.
  char doneKey = 0, notifyKey = 0;
  int notifySeq = 0;
  KivSoundInfo info{};

  ~SoundCore() {
    *alive = false;
    // The flag is cleared first, so anything that leaving the resource sets off finds the core
    // dead.
    svc->host->loop().CancelHostTimer(&doneKey);
    audio::Leave(res);
  }

  // Decides now what will be sent, then queues it; the client's callback is not called from inside
  // this method. That lets Start and the done timer go on using the core after calling it.
  void Notify(int status, const char* name) {
    // Checked before the fault script, so a silenced notification uses up no scripted fault. The
    // check is made when the notification is queued, not when it arrives.
    if (audio::Silenced(res)) {
      svc->calls.Record(SoundOp::kNotify, std::string(name) + " silenced", status);
      return;
    }
    int64_t delay = 0;
    // At most one rule is taken per notification, so a single one is dropped, delayed or given
    // another status, not several of these at once.
    auto f =
        svc->faults.Next(SoundOp::kNotify, name,
                         kit::FaultKind::kDrop | kit::FaultKind::kDelay | kit::FaultKind::kResult);
    if (f && f->kind == kit::FaultKind::kDrop) {
      svc->calls.Record(SoundOp::kNotify, std::string(name) + " dropped", status);
      return;
    }
    if (f && f->kind == kit::FaultKind::kDelay) delay = f->value;
    // Only the number changes; the name stays. With the usual type 0, a "done" given status 5 is
    // logged as "done 0/5".
    if (f && f->kind == kit::FaultKind::kResult) status = static_cast<int>(f->value);
    int type = KIV_SOUND_CB_STATUS;
    // The callback type has its own rules, asked for only when the notification was not dropped,
    // so one notification can have both its type and its status changed.
    if (auto t = svc->faults.Result(SoundOp::kCallbackType, name)) type = static_cast<int>(*t);
    std::weak_ptr<bool> weak = alive;
    std::string what = name;
    // Each notification has its own key: several may wait at once.
    auto key = std::make_shared<int>(++notifySeq);
    // The lambda holds `key` so that its memory, whose address names the timer, is not freed and
    // reused for another key while this one waits.
    Later(*svc->host, delay, key.get(), owner, [this, weak, type, status, what, key] {
      auto a = weak.lock();
      if (!a || !*a) return;
      // Recorded before the call because the callback may destroy this core. The last value is 1
      // if a callback was registered at delivery, 0 if not.
      svc->calls.Record(SoundOp::kNotify,
                        what + " " + std::to_string(type) + "/" + std::to_string(status),
                        pfn ? 1 : 0);
      if (pfn) pfn(user, type, status);  // may release the object
    });
  }

  // Common path of tones and vibration. A scripted result returns before End, so an ignored call
  // leaves a running tone alone and sends no notification.
  void Start(SoundOp op, const std::string& args, uint16_t ms) {
    if (auto f = svc->faults.Result(op)) {
      svc->calls.Record(op, args + " ignored", *f);
      return;
    }
    // A new tone replaces the old one without an "aborted": its pending timer is cancelled and the
    // resource given back before it is asked for again.
    End();
    svc->calls.Record(op, args, 0);
    std::weak_ptr<bool> weak = alive;
    // Runs when the resource is taken away. The done timer goes first, so the client hears
    // "aborted" and not a later "done" for the same tone.
    audio::Grant g = audio::Acquire(res, [this, weak] {
      auto a = weak.lock();
      if (!a || !*a) return;
      svc->host->loop().CancelHostTimer(&doneKey);
      Notify(KIV_SOUND_STATUS_ABORTED, "aborted");
    });
    // A refused tone gets this one notification: no start and no timer. Any other grant counts as
    // playing.
    if (g == audio::Grant::kRefused) {
      Notify(KIV_SOUND_STATUS_REFUSED, "refused");
      return;
    }
    Notify(KIV_SOUND_STATUS_START, "start");
    // For a tone of 300 ms the start is queued at once and this runs 300 ms later, queues the done
    // and frees the resource.
    Later(*svc->host, ms, &doneKey, owner, [this, weak] {
      auto a = weak.lock();
      if (!a || !*a) return;
      Notify(KIV_SOUND_STATUS_DONE, "done");
      audio::Release(res);  // after the notification is on its way: a waiter hears of it later
    });
  }

  // Sends nothing, which suits both callers: a stopped tone and a replaced one end without a
  // status.
  void End() {
    svc->host->loop().CancelHostTimer(&doneKey);
    audio::Release(res);
  }
};

// Each query for the sound interface makes a new one of these over the same core. The shared
// pointer keeps the core, and a tone in progress, alive for as long as an interface or the object
// remains.
class SoundIface : public kit::RefCounted<ISound, SoundIface> {
 public:
  explicit SoundIface(std::shared_ptr<SoundCore> c) : RefCounted(&kVtbl), c_(std::move(c)) {}
  // There is one callback per core, so registering through one interface replaces what another had
  // set. Queued notifications use whatever is registered when they arrive; null turns them off.
  void RegisterNotify(PFNSOUNDSTATUS pfn, void* user) {
    c_->pfn = pfn;
    c_->user = pfn ? user : nullptr;
    c_->svc->calls.Record(SoundOp::kRegisterNotify, pfn ? "callback" : "none", 0);
  }
  int Set(const KivSoundInfo* info) {
    if (!info) return EBADPARM;
    c_->info = *info;
    return SUCCESS;
  }
  int Get(KivSoundInfo* info) {
    if (!info) return EBADPARM;
    *info = c_->info;
    return SUCCESS;
  }
  void SetDevice() {}
  void PlayTone(KivSoundToneData t) {
    c_->Start(SoundOp::kPlayTone, std::to_string(t.eTone) + " " + std::to_string(t.wDuration),
              t.wDuration);
  }
  // The list is played as one tone with the summed duration: 100, 200 and 50 ms give one start and
  // one done 350 ms later. A null list counts as 0 ms.
  void PlayToneList(const KivSoundToneData* list, uint16_t n) {
    uint32_t ms = 0;
    for (uint16_t i = 0; list && i < n; ++i) ms += list[i].wDuration;
    c_->Start(SoundOp::kPlayTone, "list " + std::to_string(n), static_cast<uint16_t>(ms));
  }
  void PlayFreqTone(uint16_t hi, uint16_t lo, uint16_t ms) {
    c_->Start(SoundOp::kPlayFreqTone,
              std::to_string(hi) + " " + std::to_string(lo) + " " + std::to_string(ms), ms);
  }
  void Vibrate(uint16_t ms) { c_->Start(SoundOp::kVibrate, std::to_string(ms), ms); }
  // Recorded even when nothing is playing.
  void Stop() {
    c_->svc->calls.Record(SoundOp::kStop, "", 0);
    c_->End();
  }

 private:
  using B = kit::Bridge<ISound, SoundIface>;
  // The entries must keep the order of ISoundVtbl. Stop fills two slots, the second after Vibrate,
  // so either one ends whatever is running, tone or vibration.
  static constexpr ISoundVtbl kVtbl = {B::Slot<&SoundIface::AddRef>,
                                       B::Slot<&SoundIface::Release>,
                                       B::Slot<&SoundIface::RegisterNotify>,
                                       B::Slot<&SoundIface::Set>,
                                       B::Slot<&SoundIface::Get>,
                                       B::Slot<&SoundIface::SetDevice>,
                                       B::Slot<&SoundIface::PlayTone>,
                                       B::Slot<&SoundIface::PlayToneList>,
                                       B::Slot<&SoundIface::PlayFreqTone>,
                                       B::Slot<&SoundIface::Stop>,
                                       B::Slot<&SoundIface::Vibrate>,
                                       B::Slot<&SoundIface::Stop>};
  std::shared_ptr<SoundCore> c_;
};

class SoundObject : public kit::RefCounted<IAudioObject, SoundObject, KIVCLSID_SOUNDOBJECT> {
 public:
  explicit SoundObject(std::shared_ptr<SoundCore> c) : RefCounted(&kVtbl), c_(std::move(c)) {}
  // The sound interface, and the audio resource's interfaces (KivAudioResource.h).
  int QueryOther(uint32_t id, void** out) {
    if (id == KIVCLSID_SOUND) {
      *out = (new SoundIface(c_))->iface();
      return SUCCESS;
    }
    return audio::QueryInterface(c_->res, id, out);
  }

 private:
  using B = kit::Bridge<IAudioObject, SoundObject>;
  static constexpr IAudioObjectVtbl kVtbl = {B::Slot<&SoundObject::AddRef>,
                                             B::Slot<&SoundObject::Release>,
                                             B::Slot<&SoundObject::QueryInterface>};
  std::shared_ptr<SoundCore> c_;
};

void AttachSound(Host& host) {
  auto* svc = host.SetExtension("sound", std::make_shared<SoundService>());
  svc->host = &host;
  host.AddService("sound", &svc->faults, &svc->calls);
  host.classes().Register(KIVCLSID_SOUNDOBJECT, [svc, &host](KivClsId, void** out) {
    // Looked at before Join, so a create that is made to fail leaves no client on the audio
    // resource.
    if (auto f = svc->faults.Result(SoundOp::kCreate)) {
      *out = nullptr;
      svc->calls.Record(SoundOp::kCreate, "", *f);
      return static_cast<int>(*f);
    }
    auto core = std::make_shared<SoundCore>();
    core->svc = svc;
    core->res = audio::Join(host, "sound", KIVCLSID_SOUNDOBJECT);
    // Taken here and not at play time, so notifications go to the context that created the object.
    core->owner = host.loop().Owner();
    *out = (new SoundObject(core))->iface();
    svc->calls.Record(SoundOp::kCreate, "", SUCCESS);
    return SUCCESS;
  });
}

struct FaultsOnly {
  std::vector<kit::FaultRule> faults;
};

const ScenarioSchema<FaultsOnly>& SoundSchema() {
  static const ScenarioSchema<FaultsOnly> schema(
      "[sound]",
      {
          scenario::Faults(&FaultsOnly::faults, kit::OpTable::Of<SoundOp>(),
                           "see Faults: `result` on `Create`; any `result` on `PlayTone`, "
                           "`PlayFreqTone`, `Vibrate` ignores the call; `Notify` (sub-key `start`, "
                           "`done`, `refused`, `aborted`): `drop`, `delay`, or `result` (the "
                           "status sent instead); `CallbackType` (same sub-keys): `result`, the "
                           "callback type sent instead of 0"),
      });
  return schema;
}

void ApplySound(Host& host, const FaultsOnly& s, const ScenarioContext&) {
  // Relies on AttachSound having stored the service under this same name; the lookup result is
  // used directly.
  ArmFaults(host.Extension<SoundService>("sound")->faults, s.faults);
}

// ---------------------------------------------------------------------------------- vocoder

constexpr uint16_t kFrameBytes = 34;

struct VocoderService {
  Host* host = nullptr;
  // One value for all vocoders of the host, read each time a frame timer is set.
  int64_t frameMs = 20;
  kit::FaultScript<VocoderOp> faults;
  kit::CallLog<VocoderOp> calls;
};

struct VocoderCore {
  VocoderService* svc = nullptr;
  std::shared_ptr<audio::Client> res;
  const void* owner = nullptr;
  KivVocoderConfig config{};
  bool configured = false;
  // The two streams and the timed tone share one hold on the audio resource, which is given back
  // when all three are false.
  bool in = false, out = false, timed = false;
  bool haveDataDropped = false;
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
  char frameKey = 0, timedKey = 0;
  uint32_t written = 0;

  ~VocoderCore() {
    *alive = false;
    svc->host->loop().CancelHostTimer(&frameKey);
    svc->host->loop().CancelHostTimer(&timedKey);
    audio::Leave(res);
  }

  // Takes the resource for a stream or the timed operation: false when refused.
  bool Take() {
    std::weak_ptr<bool> weak = alive;
    audio::Grant g = audio::Acquire(res, [this, weak] {
      auto a = weak.lock();
      if (!a || !*a) return;
      // Taken away: the streams and the timed operation stop.
      in = out = timed = false;
      // The client gets no callback for the loss. It finds out when InRead or OutWrite answers
      // EBADSTATE, because both flags are now false.
      svc->host->loop().CancelHostTimer(&frameKey);
      svc->host->loop().CancelHostTimer(&timedKey);
    });
    return g != audio::Grant::kRefused;
  }
  // Callers clear their own flag first. With both streams running, InStop keeps the resource
  // because `out` is still true; the following OutStop frees it.
  void GiveBackIfIdle() {
    if (!in && !out && !timed) audio::Release(res);
  }

  void ArmFrames() {
    // Have-data callbacks need both directions: the first stream to start arms nothing, the second
    // one does.
    if (!(in && out) || haveDataDropped) return;
    std::weak_ptr<bool> weak = alive;
    // A repeating timer made of single ones: with 20 ms, callbacks come at 20, 40, 60 and so on.
    // The schema keeps the period at 1 or more, so the timer has a key and can be cancelled.
    Later(*svc->host, svc->frameMs, &frameKey, owner, [this, weak] {
      auto a = weak.lock();
      if (!a || !*a || !(in && out)) return;
      ArmFrames();  // before the callback, which may release the vocoder
      // Must stay the last use of the core in this task, since the client may have released it
      // when the call returns.
      if (config.pfnHaveData) config.pfnHaveData(1, config.pUser);
    });
  }

  // The checks run from cheap to binding: scripted result, configuration, then the resource. An
  // unconfigured vocoder thus takes nothing, and `flag`, which is the core's `in` or `out`, is set
  // only on success.
  int StreamStart(VocoderOp op, bool* flag) {
    int r = SUCCESS;
    if (auto f = svc->faults.Result(op)) {
      r = static_cast<int>(*f);
    } else if (!configured) {
      r = EBADSTATE;
    } else if (!Take()) {
      r = EITEMBUSY;
    } else {
      *flag = true;
      if (op == VocoderOp::kOutStart || op == VocoderOp::kInStart) {
        // Asked before ArmFrames, which reads the flag. The stream itself still starts and answers
        // SUCCESS; only its callbacks are held back.
        if (auto d = svc->faults.Next(VocoderOp::kHaveData, "",
                                      static_cast<unsigned>(kit::FaultKind::kDrop))) {
          haveDataDropped = true;
        }
      }
      ArmFrames();
    }
    svc->calls.Record(op, "", r);
    return r;
  }
  int StreamStop(VocoderOp op, bool* flag) {
    *flag = false;
    // Correct even if the other stream goes on, because callbacks need both. Stopping a stream
    // that is not running also answers SUCCESS.
    svc->host->loop().CancelHostTimer(&frameKey);
    GiveBackIfIdle();
    svc->calls.Record(op, "", SUCCESS);
    return SUCCESS;
  }
};

class VocoderIface : public kit::RefCounted<IVocoder, VocoderIface> {
 public:
  explicit VocoderIface(std::shared_ptr<VocoderCore> c) : RefCounted(&kVtbl), c_(std::move(c)) {}
  int16_t Configure(KivVocoderConfig config, KivVocoderInfo* info) {
    int r = SUCCESS;
    if (auto f = c_->svc->faults.Result(VocoderOp::kConfigure)) {
      r = static_cast<int>(*f);
    } else {
      // Stored only when no fault is scripted, so a failed call keeps the earlier configuration.
      // The frame timer reads the callback from here at each frame, so a new one takes effect at
      // the next frame.
      c_->config = config;
      c_->configured = true;
      if (info) {
        info->wMaxFrameSize = kFrameBytes;
        // Matches the default period of 20 ms, 1000 / 20. A scenario's `frame_ms` changes the
        // callback period, not this figure.
        info->wFramesPerSecond = 50;
      }
    }
    c_->svc->calls.Record(
        VocoderOp::kConfigure,
        std::to_string(config.dwVocoder) + " " + std::to_string(config.dwMinRate) + " " +
            std::to_string(config.dwMaxRate) + " " + std::to_string(config.bFlags),
        r);
    return static_cast<int16_t>(r);
  }
  int InStart() { return c_->StreamStart(VocoderOp::kInStart, &c_->in); }
  int InStop() { return c_->StreamStop(VocoderOp::kInStop, &c_->in); }
  int OutStart() { return c_->StreamStart(VocoderOp::kOutStart, &c_->out); }
  int OutStop() { return c_->StreamStop(VocoderOp::kOutStop, &c_->out); }
  // Answers SUCCESS and changes nothing: running streams, the resource and the configuration stay
  // as they are.
  int Reset() { return SUCCESS; }
  int InRead(uint32_t* rate, uint16_t* length, uint8_t* data) {
    int r = SUCCESS;
    if (auto f = c_->svc->faults.Result(VocoderOp::kInRead)) {
      r = static_cast<int>(*f);
    } else if (!rate || !length || !data) {
      r = EBADPARM;
    } else if (!c_->in) {
      r = EBADSTATE;
    } else {
      // `length` is the buffer's size going in and the bytes written coming out: 100 gives 34
      // bytes counting 0 to 33, 20 gives 20. The fixed pattern lets a test recognise the data.
      uint16_t n = *length < kFrameBytes ? *length : kFrameBytes;
      for (uint16_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(i);
      *length = n;
      *rate = c_->config.dwMaxRate;
    }
    return r;
  }
  int OutWrite(uint32_t, uint16_t length, const uint8_t* data) {
    int r = SUCCESS;
    if (auto f = c_->svc->faults.Result(VocoderOp::kOutWrite)) {
      r = static_cast<int>(*f);
    } else if (!data && length) {
      r = EBADPARM;
    } else if (!c_->out) {
      r = EBADSTATE;
    } else {
      ++c_->written;
    }
    return r;
  }
  int Count(uint16_t* n) {
    // Nothing is buffered in either direction, so both count slots report 0.
    if (n) *n = 0;
    return SUCCESS;
  }
  int PlayTimed(uint16_t f1, uint16_t f2, int16_t gain, uint16_t ms) {
    int r = SUCCESS;
    if (auto f = c_->svc->faults.Result(VocoderOp::kPlayTimed)) {
      // Unlike the streams, this needs no earlier Configure, only the resource.
      r = static_cast<int>(*f);
    } else if (!c_->Take()) {
      r = EITEMBUSY;
    } else {
      c_->timed = true;
      // A plain pointer guarded by the weak flag: capturing the shared pointer would keep a
      // released vocoder alive until the timer fired.
      VocoderCore* core = c_.get();
      std::weak_ptr<bool> weak = c_->alive;
      Later(*c_->svc->host, ms, &c_->timedKey, c_->owner, [core, weak] {
        auto a = weak.lock();
        if (!a || !*a) return;
        // Cleared before the idle check, which would otherwise see the tone as running and keep
        // the resource. Streams still on keep it all the same.
        core->timed = false;
        core->GiveBackIfIdle();
      });
    }
    c_->svc->calls.Record(VocoderOp::kPlayTimed,
                          std::to_string(f1) + " " + std::to_string(f2) + " " +
                              std::to_string(gain) + " " + std::to_string(ms),
                          r);
    return r;
  }

 private:
  using B = kit::Bridge<IVocoder, VocoderIface>;
  // The order must follow IVocoderVtbl. Reset fills three slots and Count two, so giving one of
  // them real behaviour changes the others too.
  static constexpr IVocoderVtbl kVtbl = {
      B::Slot<&VocoderIface::AddRef>,    B::Slot<&VocoderIface::Release>,
      B::Slot<&VocoderIface::Configure>, B::Slot<&VocoderIface::InStart>,
      B::Slot<&VocoderIface::InStop>,    B::Slot<&VocoderIface::Reset>,
      B::Slot<&VocoderIface::InRead>,    B::Slot<&VocoderIface::OutStart>,
      B::Slot<&VocoderIface::OutStop>,   B::Slot<&VocoderIface::Reset>,
      B::Slot<&VocoderIface::OutWrite>,  B::Slot<&VocoderIface::Count>,
      B::Slot<&VocoderIface::Count>,     B::Slot<&VocoderIface::Reset>,
      B::Slot<&VocoderIface::PlayTimed>};
  std::shared_ptr<VocoderCore> c_;
};

class VocoderObject : public kit::RefCounted<IAudioObject, VocoderObject, KIVCLSID_VOCODER> {
 public:
  explicit VocoderObject(std::shared_ptr<VocoderCore> c) : RefCounted(&kVtbl), c_(std::move(c)) {}
  // The vocoder interface, and the audio resource's interfaces (KivAudioResource.h).
  int QueryOther(uint32_t id, void** out) {
    if (id == KIVIID_VOCODER) {
      *out = (new VocoderIface(c_))->iface();
      return SUCCESS;
    }
    return audio::QueryInterface(c_->res, id, out);
  }

 private:
  using B = kit::Bridge<IAudioObject, VocoderObject>;
  static constexpr IAudioObjectVtbl kVtbl = {B::Slot<&VocoderObject::AddRef>,
                                             B::Slot<&VocoderObject::Release>,
                                             B::Slot<&VocoderObject::QueryInterface>};
  std::shared_ptr<VocoderCore> c_;
};

void AttachVocoder(Host& host) {
  auto* svc = host.SetExtension("vocoder", std::make_shared<VocoderService>());
  svc->host = &host;
  host.AddService("vocoder", &svc->faults, &svc->calls);
  host.classes().Register(KIVCLSID_VOCODER, [svc, &host](KivClsId, void** out) {
    // As with the sound object, a scripted failure returns null and the code before a client joins
    // the resource.
    if (auto f = svc->faults.Result(VocoderOp::kCreate)) {
      *out = nullptr;
      svc->calls.Record(VocoderOp::kCreate, "", *f);
      return static_cast<int>(*f);
    }
    auto core = std::make_shared<VocoderCore>();
    core->svc = svc;
    core->res = audio::Join(host, "vocoder", KIVCLSID_VOCODER);
    core->owner = host.loop().Owner();
    *out = (new VocoderObject(core))->iface();
    svc->calls.Record(VocoderOp::kCreate, "", SUCCESS);
    return SUCCESS;
  });
}

struct VocoderSection {
  std::optional<int64_t> frameMs;
  std::vector<kit::FaultRule> faults;
};

const ScenarioSchema<VocoderSection>& VocoderSchema() {
  using namespace scenario;
  static const ScenarioSchema<VocoderSection> schema(
      "[vocoder]",
      {
          Integer("frame_ms", &VocoderSection::frameMs, 1, kI32Max,
                  "the have-data period (default 20)"),
          Faults(&VocoderSection::faults, kit::OpTable::Of<VocoderOp>(),
                 "see Faults: `result` on `Create`, `Configure`, `InStart`, `OutStart`, `InRead`, "
                 "`OutWrite`, `PlayTimed`; `HaveData` with `drop`: no have-data callbacks for the "
                 "streams started then"),
      });
  return schema;
}

void ApplyVocoder(Host& host, const VocoderSection& s, const ScenarioContext&) {
  VocoderService* svc = host.Extension<VocoderService>("vocoder");
  // An absent `frame_ms` keeps the current period. Timers already set run out at the old one.
  if (s.frameMs) svc->frameMs = *s.frameMs;
  ArmFaults(svc->faults, s.faults);
}

// ------------------------------------------------------------------------------------- call

constexpr int kCallAlreadyEnded = 26;

struct CallService {
  Host* host = nullptr;
  int endResult = SUCCESS;
  kit::FaultScript<CallOp> faults;
  kit::CallLog<CallOp> calls;
};

class CallObj : public kit::RefCounted<ICall, CallObj> {
 public:
  CallObj(CallService& svc, std::string number)
      : RefCounted(&kVtbl), svc_(svc), number_(std::move(number)) {}
  // Logs before deleting, because the number goes with the object. The record shows a test that
  // the client let go of its call.
  void LastRelease() {
    svc_.calls.Record(CallOp::kDropped, number_, 0);
    delete this;
  }
  int Unsupported() { return EUNSUPPORTED; }
  int End() {
    int r = SUCCESS;
    if (auto f = svc_.faults.Result(CallOp::kEnd)) {
      // A scripted result leaves `ended_` false, so the client can try again and succeed.
      r = static_cast<int>(*f);
    } else if (ended_) {
      r = kCallAlreadyEnded;
    } else {
      // The call counts as ended whatever `end_result` says. With it set to 5, the first End
      // answers 5 and the second kCallAlreadyEnded.
      ended_ = true;
      r = svc_.endResult;
    }
    svc_.calls.Record(CallOp::kEnd, number_, r);
    return r;
  }

 private:
  using B = kit::Bridge<ICall, CallObj>;
  static constexpr ICallVtbl kVtbl = {
      B::Slot<&CallObj::AddRef>,         B::Slot<&CallObj::Release>,
      B::Slot<&CallObj::QueryInterface>, B::Slot<&CallObj::Unsupported>,
      B::Slot<&CallObj::Unsupported>,    B::Slot<&CallObj::Unsupported>,
      B::Slot<&CallObj::Unsupported>,    B::Slot<&CallObj::End>};
  CallService& svc_;
  std::string number_;
  bool ended_ = false;
};

// Joins the audio resource for its whole life and leaves it on destruction. The calls it makes
// refer to the service, not to the manager, so they can outlive it.
class CallMgrObj : public kit::RefCounted<ICallMgr, CallMgrObj, KIVCLSID_CALLMGR> {
 public:
  CallMgrObj(CallService& svc, std::shared_ptr<audio::Client> res)
      : RefCounted(&kVtbl), svc_(svc), res_(std::move(res)) {}
  ~CallMgrObj() { audio::Leave(res_); }
  // The audio resource's interfaces (KivAudioResource.h).
  int QueryOther(uint32_t id, void** out) { return audio::QueryInterface(res_, id, out); }
  int Unsupported() { return EUNSUPPORTED; }
  int Originate(int kind, const char* number, void*, ICall** call, void*) {
    int r = SUCCESS;
    // Cleared before any check, so each failing path leaves the caller with null instead of an old
    // pointer.
    if (call) *call = nullptr;
    // A null number gets a text of its own for the log, since std::string cannot be built from
    // null.
    std::string n = number ? number : "(null)";
    if (auto f = svc_.faults.Result(CallOp::kOriginate)) {
      r = static_cast<int>(*f);
    } else if (!number || !*number || !call || kind < 0) {
      r = EBADPARM;
    } else {
      *call = (new CallObj(svc_, n))->iface();
    }
    svc_.calls.Record(CallOp::kOriginate, std::to_string(kind) + " " + n, r);
    return r;
  }

 private:
  using B = kit::Bridge<ICallMgr, CallMgrObj>;
  // The order must follow ICallMgrVtbl; slots without behaviour here answer EUNSUPPORTED.
  static constexpr ICallMgrVtbl kVtbl = {
      B::Slot<&CallMgrObj::AddRef>,         B::Slot<&CallMgrObj::Release>,
      B::Slot<&CallMgrObj::QueryInterface>, B::Slot<&CallMgrObj::Unsupported>,
      B::Slot<&CallMgrObj::Unsupported>,    B::Slot<&CallMgrObj::Unsupported>,
      B::Slot<&CallMgrObj::Originate>};
  CallService& svc_;
  std::shared_ptr<audio::Client> res_;
};

void AttachCall(Host& host) {
  auto* svc = host.SetExtension("call", std::make_shared<CallService>());
  svc->host = &host;
  host.AddService("call", &svc->faults, &svc->calls);
  host.classes().Register(KIVCLSID_CALLMGR, [svc, &host](KivClsId, void** out) {
    if (auto f = svc->faults.Result(CallOp::kCreate)) {
      *out = nullptr;
      svc->calls.Record(CallOp::kCreate, "", *f);
      return static_cast<int>(*f);
    }
    *out = (new CallMgrObj(*svc, audio::Join(host, "call", KIVCLSID_CALLMGR)))->iface();
    svc->calls.Record(CallOp::kCreate, "", SUCCESS);
    return SUCCESS;
  });
}

struct CallSection {
  // Optional so that a section with faults only keeps the service's own result.
  std::optional<int> endResult;
  std::vector<kit::FaultRule> faults;
};

const ScenarioSchema<CallSection>& CallSchema() {
  using namespace scenario;
  static const ScenarioSchema<CallSection> schema(
      "[call]",
      {
          Integer("end_result", &CallSection::endResult, kI32Min, kI32Max,
                  "what ending a call answers (default 0)"),
          Faults(&CallSection::faults, kit::OpTable::Of<CallOp>(),
                 "see Faults: `result` on `Create`, `Originate`, `End`; `Dropped` (the last "
                 "release of a call) is logged only"),
      });
  return schema;
}

void ApplyCall(Host& host, const CallSection& s, const ScenarioContext&) {
  CallService* svc = host.Extension<CallService>("call");
  if (s.endResult) svc->endResult = *s.endResult;
  ArmFaults(svc->faults, s.faults);
}

}  // namespace

// The lambda is handed over, not run here, so building the registration adds no scenario section
// yet.
ServiceRegistration SoundRegistration() {
  return {"sound", AttachSound,
          [] { AddScenarioSection<FaultsOnly>("sound", SoundSchema(), ApplySound); }};
}
ServiceRegistration VocoderRegistration() {
  return {"vocoder", AttachVocoder,
          [] { AddScenarioSection<VocoderSection>("vocoder", VocoderSchema(), ApplyVocoder); }};
}
ServiceRegistration CallRegistration() {
  return {"call", AttachCall,
          [] { AddScenarioSection<CallSection>("call", CallSchema(), ApplyCall); }};
}

}  // namespace pelk
