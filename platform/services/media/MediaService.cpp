// The media fake's model, its IMedia, IMediaUtil and IFileSystem2 objects and its scenario
// section. See MediaService.h for the model.
#include "MediaService.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "AudioResource.h"
#include "Bridge.h"
#include "CallLog.h"
#include "Classes.h"
#include "Context.h"
#include "FaultScript.h"
#include "Files.h"
#include "Hex.h"
#include "KivAudioResource.h"
#include "KivDisplay.h"
#include "KivError.h"
#include "KivMedia.h"
#include "KivSource.h"
#include "Loop.h"
#include "ScenarioSchema.h"
#include "device/FileSystem2.h"

namespace pelk {
namespace {

namespace fs = std::filesystem;

constexpr unsigned kTimingKinds = kit::FaultKind::kDrop | kit::FaultKind::kDelay |
                                  kit::FaultKind::kInCall |
                                  static_cast<unsigned>(kit::FaultKind::kResult);

// The handler of each type the fake serves (base class KIVCLSID_MEDIA).
struct MimeRow {
  const char* type;
  KivClsId handler;
};
constexpr MimeRow kMimes[] = {
    {"audio/mp3", KIVCLSID_MEDIAMP3},   {"audio/awb", KIVCLSID_MEDIAAWB},
    {"audio/spf", KIVCLSID_MEDIASPF},   {"audio/wav", KIVCLSID_MEDIAWAV},
    {"audio/aac", KIVCLSID_MEDIAAAC},   {"audio/wma", KIVCLSID_MEDIAWMA},
    {"audio/raw", KIVCLSID_MEDIAPCM},   {"video/vqr", KIVCLSID_MEDIAVQR},
    {"video/3gp", KIVCLSID_MEDIAMPEG4}, {"video/mp4", KIVCLSID_MEDIAMPEG4},
    {"video/3g2", KIVCLSID_MEDIAMPEG4},
};
constexpr KivClsId kHandlers[] = {KIVCLSID_MEDIAMP3,   KIVCLSID_MEDIAAWB, KIVCLSID_MEDIAVQR,
                                  KIVCLSID_MEDIAMPEG4, KIVCLSID_MEDIAWAV, KIVCLSID_MEDIAAAC,
                                  KIVCLSID_MEDIASPF,   KIVCLSID_MEDIAPCM, KIVCLSID_MEDIAWMA};

class MediaObj;

struct MediaService {
  Host* host = nullptr;
  kit::FaultScript<MediaOp> faults;
  kit::CallLog<MediaOp> calls;
  std::set<MediaObj*> live;
  bool setChecksFile = false;
  bool framesWhileOff = false;
  int other = 0;  // the address a notification names as "another media"

  std::optional<int64_t> Scripted(MediaOp op, const std::string& sub = "") {
    if (auto r = faults.Result(op, sub)) return r;
    return std::nullopt;
  }
  // Whether this call, one that would act, answers as it would without acting (no_effect).
  bool NoEffect(MediaOp op, const std::string& sub = "") {
    return faults.Next(op, sub, static_cast<unsigned>(kit::FaultKind::kNoEffect)).has_value();
  }
};

std::string Hex(uint32_t v) { return kit::HexLower(v); }

// Whether the object a loop task was armed for still exists.
bool Alive(const std::weak_ptr<bool>& alive) {
  auto a = alive.lock();
  return a && *a;
}

bool ReadWhole(const fs::path& p, std::string* out) {
  std::string err;
  return ReadHostFile(p, kMaxHostFileBytes, out, &err);
}

uint32_t HandlerRate(KivClsId cls) {
  switch (cls) {
    case KIVCLSID_MEDIAMP3:
    case KIVCLSID_MEDIAWMA:
      return 44100;
    case KIVCLSID_MEDIAAAC:
      return 32000;
    default:
      return 16000;
  }
}

class MediaObj : public kit::RefCounted<IMedia, MediaObj> {
 public:
  MediaObj(MediaService& svc, KivClsId cls) : RefCounted(&kVtbl), svc_(svc), cls_(cls) {
    svc_.live.insert(this);
    owner_ = svc_.host->loop().Owner();
    res_ = audio::Join(*svc_.host, "media", cls_);
  }
  ~MediaObj() {
    *alive_ = false;
    audio::Leave(res_);
    CancelTimers();
    if (source_) ISOURCE_Release(source_);
    svc_.live.erase(this);
  }

  uint32_t ReleaseSlot() {
    uint32_t n = Release();
    return n;
  }
  bool Serves(uint32_t id) const { return id == cls_; }
  // The audio resource's interfaces (KivAudioResource.h).
  int QueryOther(uint32_t id, void** out) { return audio::QueryInterface(res_, id, out); }

  int RegisterNotify(PFNMEDIANOTIFY fn, void* user) {
    int r = SUCCESS;
    if (auto s = svc_.Scripted(MediaOp::kRegisterNotify)) {
      r = static_cast<int>(*s);
    } else if (state_ == MM_STATE_IDLE) {
      r = EBADSTATE;
    } else {
      fn_ = fn;
      user_ = user;
    }
    svc_.calls.Record(MediaOp::kRegisterNotify, fn ? "callback" : "none", r);
    return r;
  }

  int SetMediaParm(int parm, intptr_t p1, intptr_t p2) {
    int r = SUCCESS;
    if (auto s = svc_.Scripted(MediaOp::kSetMediaParm, std::to_string(parm))) {
      r = static_cast<int>(*s);
      // Under way: the change is made and its notification follows from the loop.
      if (r == MM_PENDING && ApplyParm(parm, p1, p2) == SUCCESS) {
        Emit(MM_CMD_SETMEDIAPARM, parm, MM_STATUS_DONE, 0, 0, "setparm");
      }
    } else if (!svc_.NoEffect(MediaOp::kSetMediaParm, std::to_string(parm))) {
      r = ApplyParm(parm, p1, p2);
    }
    svc_.calls.Record(MediaOp::kSetMediaParm,
                      std::to_string(parm) + " " + std::to_string(p1) + " " + std::to_string(p2),
                      r);
    return r;
  }

  int GetMediaParm(int parm, void* p1, void* p2) {
    int r = SUCCESS;
    if (auto s = svc_.Scripted(MediaOp::kGetMediaParm, std::to_string(parm))) {
      r = static_cast<int>(*s);
      // Under way: the value comes with the notification.
      // Parameters read as one 32-bit word (the rectangle and the frame are not).
      uint32_t v = 0;
      if (r == MM_PENDING && parm != MM_PARM_RECT && parm != MM_PARM_FRAME &&
          ReadParm(parm, &v, nullptr) == SUCCESS) {
        Emit(MM_CMD_GETMEDIAPARM, parm, MM_STATUS_DONE, v, sizeof v, "getparm");
      }
    } else {
      r = ReadParm(parm, p1, p2);
    }
    svc_.calls.Record(MediaOp::kGetMediaParm, std::to_string(parm), r);
    return r;
  }

  int Play() {
    int r = SUCCESS;
    if (auto s = svc_.Scripted(MediaOp::kPlay)) {
      r = static_cast<int>(*s);
    } else if (state_ != MM_STATE_READY) {
      r = EBADSTATE;
    } else if ((r = Resolve()) == SUCCESS && !svc_.NoEffect(MediaOp::kPlay)) {
      StartPlaying();
    }
    svc_.calls.Record(MediaOp::kPlay, "", r);
    return r;
  }

  int Record() {
    int r = SUCCESS;
    if (auto s = svc_.Scripted(MediaOp::kRecord)) {
      r = static_cast<int>(*s);
    } else if (state_ != MM_STATE_READY) {
      r = EBADSTATE;
    } else if (kind_ != MMD_FILE_NAME) {
      r = EUNSUPPORTED;
    } else {
      auto p = svc_.host->files().Map(name_, caller_);
      std::error_code ec;
      if (!p || fs::is_directory(*p, ec)) {
        r = EFILENOEXISTS;
      } else if (svc_.NoEffect(MediaOp::kRecord)) {
        // Answers success; nothing is recorded and no notification follows.
      } else if (!TakeResource(MM_CMD_RECORD)) {
        // Refused by the audio resource: the abort comes before any start.
      } else {
        state_ = MM_STATE_RECORD;
        cmd_ = MM_CMD_RECORD;
        posMs_ = 0;
        segStart_ = Now();
        Emit(MM_CMD_RECORD, 0, MM_STATUS_START, 0, 0, "start");
        ArmTick();
      }
    }
    svc_.calls.Record(MediaOp::kRecord, name_, r);
    return r;
  }

  int Stop() {
    int r = SUCCESS;
    if (auto s = svc_.Scripted(MediaOp::kStop)) {
      r = static_cast<int>(*s);
    } else if (!Running()) {
      r = EBADSTATE;
    } else if (!svc_.NoEffect(MediaOp::kStop)) {
      Finish(MM_STATUS_DONE);
    }
    svc_.calls.Record(MediaOp::kStop, "", r);
    return r;
  }

  int Seek(int mode, int32_t ms) {
    int r = SUCCESS;
    if (auto s = svc_.Scripted(MediaOp::kSeek)) {
      r = static_cast<int>(*s);
    } else if (state_ != MM_STATE_PLAY && state_ != MM_STATE_PLAY_PAUSE) {
      r = EBADSTATE;
    } else if (!svc_.NoEffect(MediaOp::kSeek)) {
      int64_t base = mode == MM_SEEK_START ? 0
                     : mode == MM_SEEK_END ? static_cast<int64_t>(desc_.durationMs)
                                           : static_cast<int64_t>(Position());
      int64_t to = base + ms;
      if (to < 0) to = 0;
      if (to > desc_.durationMs) to = desc_.durationMs;
      posMs_ = static_cast<uint32_t>(to);
      segStart_ = Now();
      uint32_t pos = posMs_;
      Emit(MM_CMD_PLAY, 0, MM_STATUS_SEEK, pos, sizeof(uint32_t), "seek");
      if (state_ == MM_STATE_PLAY_PAUSE) state_ = MM_STATE_PLAY;
      Emit(MM_CMD_PLAY, 0, MM_STATUS_RESUME, pos, sizeof(uint32_t), "resume");
      ArmPlayTimers();
    }
    svc_.calls.Record(MediaOp::kSeek, std::to_string(mode) + " " + std::to_string(ms), r);
    return r;
  }

  int Pause() {
    int r = SUCCESS;
    if (auto s = svc_.Scripted(MediaOp::kPause)) {
      r = static_cast<int>(*s);
    } else if (state_ != MM_STATE_PLAY && state_ != MM_STATE_RECORD) {
      r = EBADSTATE;
    } else if (!svc_.NoEffect(MediaOp::kPause)) {
      posMs_ = Position();
      CancelTimers();
      state_ = state_ == MM_STATE_PLAY ? MM_STATE_PLAY_PAUSE : MM_STATE_RECORD_PAUSE;
      Emit(cmd_, 0, MM_STATUS_PAUSE, posMs_, sizeof(uint32_t), "pause");
    }
    svc_.calls.Record(MediaOp::kPause, "", r);
    return r;
  }

  int Resume() {
    int r = SUCCESS;
    if (auto s = svc_.Scripted(MediaOp::kResume)) {
      r = static_cast<int>(*s);
    } else if (state_ != MM_STATE_PLAY_PAUSE && state_ != MM_STATE_RECORD_PAUSE) {
      r = EBADSTATE;
    } else if (!svc_.NoEffect(MediaOp::kResume)) {
      state_ = state_ == MM_STATE_PLAY_PAUSE ? MM_STATE_PLAY : MM_STATE_RECORD;
      segStart_ = Now();
      Emit(cmd_, 0, MM_STATUS_RESUME, posMs_, sizeof(uint32_t), "resume");
      if (state_ == MM_STATE_PLAY) {
        ArmPlayTimers();
      } else {
        ArmTick();
      }
    }
    svc_.calls.Record(MediaOp::kResume, "", r);
    return r;
  }

  int GetTotalTime() {
    int r = SUCCESS;
    if (auto s = svc_.Scripted(MediaOp::kGetTotalTime)) {
      r = static_cast<int>(*s);
    } else if (state_ != MM_STATE_READY) {
      r = EBADSTATE;
    } else if ((r = Resolve()) == SUCCESS) {
      uint32_t total = desc_.durationMs;
      if (auto t = svc_.Scripted(MediaOp::kTotalTime)) total = static_cast<uint32_t>(*t);
      Emit(MM_CMD_GETTOTALTIME, 0, MM_STATUS_DONE, total, sizeof(uint32_t), "totaltime");
    }
    svc_.calls.Record(MediaOp::kGetTotalTime, "", r);
    return r;
  }

  int GetState(boolean* changing) {
    int st = state_;
    if (auto s = svc_.Scripted(MediaOp::kGetState)) st = static_cast<int>(*s);
    bool moving = svc_.Scripted(MediaOp::kStateChanging).has_value();
    if (changing) *changing = moving ? TRUE : FALSE;
    svc_.calls.Record(MediaOp::kGetState, moving ? "changing" : "", st);
    return st;
  }

 private:
  using B = kit::Bridge<IMedia, MediaObj>;
  static constexpr IMediaVtbl kVtbl = {
      B::Slot<&MediaObj::AddRef>,         B::Slot<&MediaObj::ReleaseSlot>,
      B::Slot<&MediaObj::QueryInterface>, B::Slot<&MediaObj::RegisterNotify>,
      B::Slot<&MediaObj::SetMediaParm>,   B::Slot<&MediaObj::GetMediaParm>,
      B::Slot<&MediaObj::Play>,           B::Slot<&MediaObj::Record>,
      B::Slot<&MediaObj::Stop>,           B::Slot<&MediaObj::Seek>,
      B::Slot<&MediaObj::Pause>,          B::Slot<&MediaObj::Resume>,
      B::Slot<&MediaObj::GetTotalTime>,   B::Slot<&MediaObj::GetState>,
  };

  uint64_t Now() const { return svc_.host->loop().Now(); }
  bool Running() const {
    return state_ == MM_STATE_PLAY || state_ == MM_STATE_RECORD || state_ == MM_STATE_PLAY_PAUSE ||
           state_ == MM_STATE_RECORD_PAUSE;
  }
  uint32_t Position() const {
    if (state_ == MM_STATE_PLAY || state_ == MM_STATE_RECORD) {
      uint64_t p = posMs_ + (Now() - segStart_);
      if (state_ == MM_STATE_PLAY && p > desc_.durationMs) p = desc_.durationMs;
      return static_cast<uint32_t>(p);
    }
    return posMs_;
  }

  int ApplyParm(int parm, intptr_t p1, intptr_t p2) {
    switch (parm) {
      case MM_PARM_MEDIA_DATA:
        return SetData(p1, p2);
      case MM_PARM_VOLUME:
        if (p1 < 0 || p1 > 100) return EBADPARM;
        volume_ = static_cast<uint32_t>(p1);
        return SUCCESS;
      case MM_PARM_MUTE:
        mute_ = p1 ? 1 : 0;
        return SUCCESS;
      case MM_PARM_TEMPO:
        tempo_ = static_cast<uint32_t>(p1);
        return SUCCESS;
      case MM_PARM_TUNE:
        tune_ = static_cast<uint32_t>(p1);
        return SUCCESS;
      case MM_PARM_PAN:
        pan_ = static_cast<uint32_t>(p1);
        return SUCCESS;
      case MM_PARM_TICK_TIME:
        if (p1 <= 0) return EBADPARM;
        tickMs_ = static_cast<uint32_t>(p1);
        return SUCCESS;
      case MM_PARM_RECT:
        if (!p1) return EBADPARM;
        std::memcpy(&rect_, reinterpret_cast<const void*>(p1), sizeof rect_);
        return SUCCESS;
      case MM_PARM_ENABLE:
        enable_ = static_cast<uint32_t>(p1);
        return SUCCESS;
      case MM_PARM_CHANNELSHARE:
        channelShare_ = p1 != 0;
        return SUCCESS;
      case MM_PARM_FRAME:
        if (!(CapsNow() & MM_CAPABILITY_VIDEO)) return EUNSUPPORTED;
        frameCb_ = p1 != 0;
        if (state_ == MM_STATE_PLAY) ArmFrames();
        return SUCCESS;
      case MM_PARM_AUDIOSYNC:
        audioSync_ = p1 != 0;
        syncPeriod_ = p2 > 0 ? static_cast<uint32_t>(p2) : 250;
        if (state_ == MM_STATE_PLAY) ArmAudioSync();
        return SUCCESS;
      case MM_PARM_NOTES:
        if (p1 < 0) return EFAILED;
        notes_ = static_cast<int32_t>(p1);
        return SUCCESS;
      case MM_PARM_FORMAT:
        format_ = static_cast<uint32_t>(p1);
        return SUCCESS;
      default:
        return EUNSUPPORTED;
    }
  }

  int SetData(intptr_t p1, intptr_t p2) {
    if (state_ != MM_STATE_IDLE) return EBADSTATE;
    const auto* md = reinterpret_cast<const KivMediaData*>(p1);
    if (!md) return EBADPARM;
    const KivMediaDataEx* ex = p2 ? reinterpret_cast<const KivMediaDataEx*>(p1) : nullptr;
    if (md->clsData == MMD_FILE_NAME) {
      const char* n = static_cast<const char*>(md->pData);
      if (!n || !*n) return EBADPARM;
      std::string caller = svc_.host->files().Caller();
      if (svc_.setChecksFile) {
        auto p = svc_.host->files().Map(n, caller);
        std::error_code ec;
        if (!p || !fs::is_regular_file(*p, ec)) return EFILENOEXISTS;
      }
      kind_ = MMD_FILE_NAME;
      name_ = n;
      caller_ = caller;
    } else if (md->clsData == MMD_BUFFER) {
      if (!md->pData) return EBADPARM;
      kind_ = MMD_BUFFER;
      bytes_.assign(static_cast<const char*>(md->pData), md->dwSize);
    } else if (md->clsData == KIVCLSID_SOURCE_DATA) {
      if (!md->pData) return EBADPARM;
      kind_ = KIVCLSID_SOURCE_DATA;
      source_ = static_cast<ISource*>(md->pData);
      ISOURCE_AddRef(source_);
      streamRate_ = HandlerRate(cls_);
      if (ex && ex->pFormat && cls_ == KIVCLSID_MEDIAPCM && ex->dwFormatSize >= 16) {
        uint32_t rate = 0;
        std::memcpy(&rate, static_cast<const uint8_t*>(ex->pFormat) + 12, sizeof rate);
        if (rate) streamRate_ = rate;
      }
    } else {
      return EUNSUPPORTED;
    }
    if (ex) enable_ = ex->dwCaps;
    state_ = MM_STATE_READY;
    Resolve();  // capabilities are known as soon as the data is
    return SUCCESS;
  }

  // Finds the description of the data; EFILENOEXISTS for a folder or a missing file, EFAILED for
  // data that is not a description.
  int Resolve() {
    media::Description d;
    if (kind_ == KIVCLSID_SOURCE_DATA) {
      d.sampleRate = streamRate_;
      d.video = cls_ == KIVCLSID_MEDIAMPEG4;
      desc_ = d;
      known_ = true;
      return SUCCESS;
    }
    std::string bytes;
    if (kind_ == MMD_BUFFER) {
      bytes = bytes_;
    } else {
      auto p = svc_.host->files().Map(name_, caller_);
      std::error_code ec;
      if (!p || !fs::is_regular_file(*p, ec) || !ReadWhole(*p, &bytes)) return EFILENOEXISTS;
    }
    if (!media::ParseDescription(bytes, &d)) return EFAILED;
    desc_ = d;
    known_ = true;
    return SUCCESS;
  }

  uint32_t CapsNow() const {
    if (!known_) {
      return cls_ == KIVCLSID_MEDIAMPEG4 || cls_ == KIVCLSID_MEDIAVQR
                 ? MM_CAPABILITY_AUDIO | MM_CAPABILITY_VIDEO
                 : MM_CAPABILITY_AUDIO;
    }
    return (desc_.audio ? MM_CAPABILITY_AUDIO : 0) | (desc_.video ? MM_CAPABILITY_VIDEO : 0);
  }

  int ReadParm(int parm, void* p1, void* p2) {
    auto put = [&](uint32_t v) {
      if (!p1) return EBADPARM;
      std::memcpy(p1, &v, sizeof v);
      return SUCCESS;
    };
    switch (parm) {
      case MM_PARM_VOLUME: {
        uint32_t v = volume_;
        if (auto s = svc_.Scripted(MediaOp::kVolume)) v = static_cast<uint32_t>(*s);
        return put(v);
      }
      case MM_PARM_MUTE:
        return put(mute_);
      case MM_PARM_TEMPO:
        return put(tempo_);
      case MM_PARM_TUNE:
        return put(tune_);
      case MM_PARM_PAN:
        return put(pan_);
      case MM_PARM_TICK_TIME:
        return put(tickMs_);
      case MM_PARM_RECT:
        if (!p1) return EBADPARM;
        std::memcpy(p1, &rect_, sizeof rect_);
        return SUCCESS;
      case MM_PARM_CLSID:
        return put(cls_);
      case MM_PARM_CAPS:
        return put(CapsNow());
      case MM_PARM_ENABLE:
        return put(enable_);
      case MM_PARM_CHANNELSHARE:
        return put(channelShare_ ? 1 : 0);
      case MM_PARM_FRAME:
        if (p1) return Frame(static_cast<IBmp**>(p1));
        if (!p2) return EBADPARM;
        *static_cast<boolean*>(p2) = frameCb_ ? TRUE : FALSE;
        return SUCCESS;
      case MM_PARM_NOTES:
        return put(static_cast<uint32_t>(notes_));
      case MM_PARM_FORMAT:
        return put(format_);
      default:
        return EUNSUPPORTED;
    }
  }

  // The current frame: a bitmap of the frame size, compatible with the display's.
  int Frame(IBmp** out) {
    *out = nullptr;
    if (!(CapsNow() & MM_CAPABILITY_VIDEO) || !Running()) return EBADSTATE;
    void* d = nullptr;
    if (svc_.host->classes().Create(KIVCLSID_DISPLAY, &d) != SUCCESS || !d) return EFAILED;
    auto* display = static_cast<IDisplay*>(d);
    IBmp* dev = nullptr;
    int r = IDISPLAY_GetBitmap(display, &dev);
    if (r == SUCCESS && dev) {
      r = IBMP_CreateCompatible(dev, out, static_cast<uint16_t>(desc_.width),
                                static_cast<uint16_t>(desc_.height));
    } else if (r == SUCCESS) {
      r = EFAILED;
    }
    if (dev) IBMP_Release(dev);
    IDISPLAY_Release(display);
    return r;
  }

  // The audio resource at the start of a play or a recording: false when it is refused (the
  // abort notification is then on its way). A holder that loses it later is aborted.
  bool TakeResource(int cmd) {
    std::weak_ptr<bool> alive = alive_;
    audio::Grant g = audio::Acquire(res_, [this, alive] {
      if (Alive(alive) && Running()) Finish(MM_STATUS_ABORT);
    });
    if (g != audio::Grant::kRefused) return true;
    Emit(cmd, 0, MM_STATUS_ABORT, 0, sizeof(uint32_t), "abort");
    return false;
  }

  void StartPlaying() {
    if (!TakeResource(MM_CMD_PLAY)) return;
    // Channel share: a new player takes the channel from those that do not share it (objects
    // arbitrated by the audio resource share it by priority instead).
    std::vector<MediaObj*> others;
    for (MediaObj* m : svc_.live) {
      if (audio::Arbitrated(res_) || audio::Arbitrated(m->res_)) continue;
      if (m != this && (m->state_ == MM_STATE_PLAY || m->state_ == MM_STATE_PLAY_PAUSE) &&
          !(m->channelShare_ && channelShare_)) {
        others.push_back(m);
      }
    }
    for (MediaObj* m : others) m->Finish(MM_STATUS_ABORT);
    state_ = MM_STATE_PLAY;
    cmd_ = MM_CMD_PLAY;
    posMs_ = 0;
    segStart_ = Now();
    Emit(MM_CMD_PLAY, 0, MM_STATUS_START, 0, 0, "start");
    ArmPlayTimers();
  }

  // Ends the playback or the recording: DONE (or ABORT) from the loop, state READY.
  void Finish(int status) {
    posMs_ = Position();
    CancelTimers();
    int cmd = cmd_;
    if (cmd == MM_CMD_RECORD && status == MM_STATUS_DONE) {
      media::Description d;
      d.durationMs = posMs_;
      if (auto s = svc_.Scripted(MediaOp::kRecordedMs)) d.durationMs = static_cast<uint32_t>(*s);
      svc_.host->files().Place(name_, media::FormatDescription(d), caller_);
      known_ = false;
    }
    state_ = MM_STATE_READY;
    Emit(cmd, 0, status, posMs_, sizeof(uint32_t), status == MM_STATUS_DONE ? "done" : "abort");
    // The resource goes back after the notification is on its way: a waiter hears of it later.
    audio::Release(res_);
  }

  void ArmTick() {
    std::weak_ptr<bool> alive = alive_;
    Later(tickMs_, &tickKey_, [this, alive] {
      if (!Alive(alive)) return;
      if (state_ != MM_STATE_PLAY && state_ != MM_STATE_RECORD) return;
      uint32_t pos = Position();
      Emit(cmd_, 0, MM_STATUS_TICK_UPDATE, pos, sizeof(uint32_t), "tick");
      ArmTick();
    });
  }

  void ArmPlayTimers() {
    ArmTick();
    uint32_t left = desc_.durationMs > posMs_ ? desc_.durationMs - posMs_ : 0;
    std::weak_ptr<bool> alive = alive_;
    Later(left, &doneKey_, [this, alive] {
      if (!Alive(alive)) return;
      if (state_ == MM_STATE_PLAY) Finish(MM_STATUS_DONE);
    });
    ArmFrames();
    ArmAudioSync();
  }

  void ArmFrames() {
    if (!(frameCb_ || svc_.framesWhileOff) || !desc_.video || state_ != MM_STATE_PLAY) {
      svc_.host->loop().CancelHostTimer(&frameKey_);
      return;
    }
    int fps = desc_.fps > 0 ? desc_.fps : 10;
    std::weak_ptr<bool> alive = alive_;
    Later(1000 / fps, &frameKey_, [this, alive] {
      if (!Alive(alive)) return;
      if (state_ != MM_STATE_PLAY || !(frameCb_ || svc_.framesWhileOff)) return;
      Emit(MM_CMD_PLAY, 0, MM_STATUS_FRAME, 0, 0, "frame");
      ArmFrames();
    });
  }

  void ArmAudioSync() {
    if (!audioSync_ || state_ != MM_STATE_PLAY) {
      svc_.host->loop().CancelHostTimer(&syncKey_);
      return;
    }
    std::weak_ptr<bool> alive = alive_;
    Later(syncPeriod_, &syncKey_, [this, alive] {
      if (!Alive(alive)) return;
      if (state_ != MM_STATE_PLAY || !audioSync_) return;
      uint32_t t = Position();
      auto rec = std::make_shared<KivMediaAudioSync>();
      rec->dwTimeStamp = t;
      rec->dwReserved = 0;
      rec->qwSamples = static_cast<uint64_t>(desc_.sampleRate) * t / 1000;
      if (auto s = svc_.Scripted(MediaOp::kSamples)) rec->qwSamples = static_cast<uint64_t>(*s);
      bool none = svc_.Scripted(MediaOp::kAudioSyncNull).has_value();
      Emit(MM_CMD_PLAY, 0, MM_STATUS_AUDIOSYNC, none ? 0 : reinterpret_cast<uintptr_t>(rec.get()),
           none ? 0 : sizeof *rec, "audiosync", none ? nullptr : rec);
      ArmAudioSync();
    });
  }

  void CancelTimers() {
    Loop& loop = svc_.host->loop();
    loop.CancelHostTimer(&tickKey_);
    loop.CancelHostTimer(&doneKey_);
    loop.CancelHostTimer(&frameKey_);
    loop.CancelHostTimer(&syncKey_);
  }

  // Runs fn later on the loop (ms 0: the next pass), in the applet context the media was made in.
  void Later(uint32_t ms, const void* key, std::function<void()> fn) {
    // A null key is only ever armed for the next pass (a posted task).
    kit::Later(svc_.host->loop(), key ? ms : 0, key, owner_, std::move(fn));
  }

  // Hands a notification to the registered function, as the script says: from the loop, or
  // dropped, late, inside the call, several times, with another status, class or media.
  void Emit(int cmd, int sub, int status, uintptr_t data, uint32_t size, const char* event,
            std::shared_ptr<void> keep = nullptr) {
    if (audio::Silenced(res_)) {
      svc_.calls.Record(MediaOp::kNotify, std::string(event) + " silenced", status);
      return;
    }
    auto rec = std::make_shared<KivMediaNotify>();
    rec->clsMedia = cls_;
    rec->pIMedia = iface();
    rec->nCmd = cmd;
    rec->nSubCmd = sub;
    rec->nStatus = status;
    rec->pCmdData = reinterpret_cast<void*>(data);
    rec->dwSize = size;
    if (auto s = svc_.Scripted(MediaOp::kStatus, event)) rec->nStatus = static_cast<int>(*s);
    if (auto c = svc_.Scripted(MediaOp::kNotifyClass, event))
      rec->clsMedia = static_cast<KivClsId>(*c);
    if (svc_.Scripted(MediaOp::kNotifyMedia, event)) {
      rec->pIMedia = reinterpret_cast<IMedia*>(&svc_.other);
    }
    // A port that fills the record wrongly: the command, sub-command or data it carries, or no
    // record at all.
    if (auto v = svc_.Scripted(MediaOp::kNotifyCommand, event)) rec->nCmd = static_cast<int>(*v);
    if (auto v = svc_.Scripted(MediaOp::kNotifySubCommand, event)) {
      rec->nSubCmd = static_cast<int>(*v);
    }
    if (auto v = svc_.Scripted(MediaOp::kNotifyData, event)) {
      rec->pCmdData = reinterpret_cast<void*>(static_cast<intptr_t>(*v));
    }
    const bool noRecord = svc_.Scripted(MediaOp::kNullRecord, event).has_value();
    auto fault = svc_.faults.Next(MediaOp::kNotify, event, kTimingKinds);
    int times = 1;
    uint32_t delay = 0;
    if (fault) {
      switch (fault->kind) {
        case kit::FaultKind::kDrop:
          svc_.calls.Record(MediaOp::kNotify, std::string(event) + " dropped", status);
          return;
        case kit::FaultKind::kDelay:
          delay = static_cast<uint32_t>(fault->value);
          break;
        case kit::FaultKind::kResult:
          times = static_cast<int>(fault->value);
          break;
        default:
          break;
      }
    }
    std::weak_ptr<bool> alive = alive_;
    std::string name = event;
    auto deliver = [this, alive, rec, keep, times, name, noRecord] {
      for (int i = 0; i < times; ++i) {
        if (!Alive(alive)) return;
        PFNMEDIANOTIFY fn = fn_;
        void* user = user_;
        svc_.calls.Record(
            MediaOp::kNotify,
            name + " " + std::to_string(rec->nCmd) + "/" + std::to_string(rec->nStatus),
            fn ? 1 : 0);
        if (!fn) return;
        fn(user, noRecord ? nullptr : rec.get());  // may release this media: nothing of it is
                                                   // used after
      }
    };
    if (fault && fault->kind == kit::FaultKind::kInCall) {
      deliver();
      return;
    }
    // Posted tasks keep their order; a delayed one goes on a timer of its own.
    if (delay) {
      auto key = std::make_shared<int>(0);
      Later(delay, key.get(), [deliver, key] { deliver(); });
    } else {
      Later(0, nullptr, deliver);
    }
  }

  MediaService& svc_;
  KivClsId cls_;
  const void* owner_ = nullptr;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  PFNMEDIANOTIFY fn_ = nullptr;
  void* user_ = nullptr;
  int state_ = MM_STATE_IDLE;
  int cmd_ = MM_CMD_PLAY;
  KivClsId kind_ = MMD_FILE_NAME;
  std::string name_;
  std::string caller_;
  std::string bytes_;
  ISource* source_ = nullptr;
  uint32_t streamRate_ = 16000;
  media::Description desc_;
  bool known_ = false;
  uint32_t posMs_ = 0;
  uint64_t segStart_ = 0;
  uint32_t volume_ = 50;
  uint32_t mute_ = 0;
  uint32_t tempo_ = 100;
  uint32_t tune_ = 64;
  uint32_t pan_ = 64;
  uint32_t tickMs_ = 1000;
  KivMediaRect rect_{};
  uint32_t enable_ = 0;
  bool channelShare_ = false;
  bool frameCb_ = false;
  bool audioSync_ = false;
  uint32_t syncPeriod_ = 250;
  int32_t notes_ = 0;
  uint32_t format_ = 0;
  char tickKey_ = 0, doneKey_ = 0, frameKey_ = 0, syncKey_ = 0;
  std::shared_ptr<audio::Client> res_;
};

// ---- The media utility. ----

KivClsId HandlerForName(Host& host, const std::string& name) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot + 1 >= name.size()) return 0;
  std::string ext = name.substr(dot + 1);
  IShell* shell = host.shell();
  KivClsId h = ISHELL_GetMimeHandler(shell, KIVCLSID_MEDIA, ("audio/" + ext).c_str());
  if (!h) h = ISHELL_GetMimeHandler(shell, KIVCLSID_MEDIA, ("video/" + ext).c_str());
  return h;
}

class MediaUtilObj : public kit::RefCounted<IMediaUtil, MediaUtilObj, KIVCLSID_MEDIAUTIL> {
 public:
  explicit MediaUtilObj(MediaService& svc)
      : RefCounted(&kVtbl),
        svc_(svc),
        res_(audio::Join(*svc.host, "mediautil", KIVCLSID_MEDIAUTIL)) {}
  ~MediaUtilObj() { audio::Leave(res_); }
  // The audio resource's interfaces (KivAudioResource.h).
  int QueryOther(uint32_t id, void** out) { return audio::QueryInterface(res_, id, out); }

  int CreateMedia(KivMediaData* md, IMedia** out) {
    int r = SUCCESS;
    if (out) *out = nullptr;
    std::string name;
    if (auto s = svc_.Scripted(MediaOp::kCreateMedia)) {
      r = static_cast<int>(*s);
    } else if (!md || !out || md->clsData != MMD_FILE_NAME || !md->pData) {
      r = EBADPARM;
    } else {
      name = static_cast<const char*>(md->pData);
      KivClsId h = HandlerForName(*svc_.host, name);
      if (!h) {
        r = EUNSUPPORTED;
      } else {
        void* obj = nullptr;
        r = svc_.host->classes().Create(h, &obj);
        if (r == SUCCESS) {
          auto* m = static_cast<IMedia*>(obj);
          r = IMEDIA_SetMediaData(m, md);
          if (r != SUCCESS) {
            IMEDIA_Release(m);
          } else {
            *out = m;
          }
        }
      }
    }
    svc_.calls.Record(MediaOp::kCreateMedia, name, r);
    return r;
  }

  int EncodeMedia(KivMediaUtilResult* result, KivClsId cls, KivMediaEncode* req, KivCallback* cb) {
    int r = SUCCESS;
    if (auto s = svc_.Scripted(MediaOp::kEncodeMedia)) {
      r = static_cast<int>(*s);
    } else if (!result || !req || !req->pOut || !cb) {
      r = EBADPARM;
    } else {
      uint16_t status = 0;
      KivClsId made = cls;
      if (auto st = svc_.Scripted(MediaOp::kEncodeStatus)) status = static_cast<uint16_t>(*st);
      if (auto c = svc_.Scripted(MediaOp::kEncodeClass)) made = static_cast<KivClsId>(*c);
      // The output file is written through the sandbox when the encode finishes.
      std::string out = req->pOut->clsData == MMD_FILE_NAME && req->pOut->pData
                            ? static_cast<const char*>(req->pOut->pData)
                            : "";
      std::string caller = svc_.host->files().Caller();
      Host* host = svc_.host;
      host->loop().Resume(cb, [host, result, status, made, out, caller, cb] {
        if (!out.empty()) host->files().Place(out, media::FormatDescription({}), caller);
        std::memset(result, 0, sizeof *result);
        result->nStatus = status;
        result->clsMedia = made;
        if (cb->pfnNotify) cb->pfnNotify(cb->pNotifyData);
      });
    }
    svc_.calls.Record(MediaOp::kEncodeMedia, Hex(cls), r);
    return r;
  }

 private:
  using B = kit::Bridge<IMediaUtil, MediaUtilObj>;
  static constexpr IMediaUtilVtbl kVtbl = {
      B::Slot<&MediaUtilObj::AddRef>, B::Slot<&MediaUtilObj::Release>,
      B::Slot<&MediaUtilObj::QueryInterface>, B::Slot<&MediaUtilObj::CreateMedia>,
      B::Slot<&MediaUtilObj::EncodeMedia>};
  MediaService& svc_;
  std::shared_ptr<audio::Client> res_;
};

// ---- The file-system service: whole-file reads of the sandbox. ----

class FsFileObj : public kit::RefCounted<IFSFile, FsFileObj> {
 public:
  FsFileObj(MediaService& svc, std::string bytes)
      : RefCounted(&kVtbl), svc_(svc), bytes_(std::move(bytes)) {}
  int Read(void* buf, uint32_t size, uint32_t* count) {
    int r = SUCCESS;
    uint32_t n = 0;
    if (auto s = svc_.Scripted(MediaOp::kRead)) {
      r = static_cast<int>(*s);
    } else if (!buf && size) {
      r = EBADPARM;
    } else {
      size_t left = bytes_.size() - pos_;
      n = static_cast<uint32_t>(left < size ? left : size);
      std::memcpy(buf, bytes_.data() + pos_, n);
      pos_ += n;
    }
    if (count) *count = n;
    svc_.calls.Record(MediaOp::kRead, std::to_string(size), r);
    return r;
  }
  int Unsupported() { return EUNSUPPORTED; }
  int Write(const void*, uint32_t, uint32_t* count) {
    if (count) *count = 0;
    return EBADSTATE;  // opened for reading
  }
  int Stat(FSStat* st) {
    if (!st) return EBADPARM;
    std::memset(st, 0, sizeof *st);
    st->mode = FS_MODE_FILE;
    st->size = bytes_.size();
    return SUCCESS;
  }
  int Truncate(uint64_t) { return EBADSTATE; }

 private:
  using B = kit::Bridge<IFSFile, FsFileObj>;
  static constexpr IFSFileVtbl kVtbl = {
      B::Slot<&FsFileObj::AddRef>,         B::Slot<&FsFileObj::Release>,
      B::Slot<&FsFileObj::QueryInterface>, B::Slot<&FsFileObj::Read>,
      B::Slot<&FsFileObj::Unsupported>,    B::Slot<&FsFileObj::Write>,
      B::Slot<&FsFileObj::Unsupported>,    B::Slot<&FsFileObj::Unsupported>,
      B::Slot<&FsFileObj::Unsupported>,    B::Slot<&FsFileObj::Unsupported>,
      B::Slot<&FsFileObj::Stat>,           B::Slot<&FsFileObj::Unsupported>,
      B::Slot<&FsFileObj::Truncate>};
  MediaService& svc_;
  std::string bytes_;
  size_t pos_ = 0;
};

class FileSystemObj : public kit::RefCounted<IFileSystem2, FileSystemObj, KIVCLSID_FILESYSTEM2,
                                             KIVIID_IFILESYSTEM2> {
 public:
  explicit FileSystemObj(MediaService& svc)
      : RefCounted(&kVtbl), svc_(svc), caller_(svc.host->files().Caller()) {}
  int Unsupported() { return EUNSUPPORTED; }
  int Refused2(const char*, const char*) { return EUNSUPPORTED; }
  int Refused1(const char*) { return EUNSUPPORTED; }
  int StatVFS(const char*, FSStatVFS*) { return EUNSUPPORTED; }
  int Stat(const char* path, FSStat* st) {
    int r = SUCCESS;
    if (auto s = svc_.Scripted(MediaOp::kStat)) {
      r = static_cast<int>(*s);
    } else if (!path || !st) {
      r = EBADPARM;
    } else {
      auto p = svc_.host->files().Map(path, caller_);
      std::error_code ec;
      if (!p || !fs::exists(*p, ec)) {
        r = EFILENOEXISTS;
      } else {
        std::memset(st, 0, sizeof *st);
        bool dir = fs::is_directory(*p, ec);
        st->mode = dir ? FS_MODE_DIR : FS_MODE_FILE;
        st->size = dir ? 0 : fs::file_size(*p, ec);
      }
    }
    svc_.calls.Record(MediaOp::kStat, path ? path : "(null)", r);
    return r;
  }
  int Open(const char* path, const char* mode, IFSFile** out) {
    int r = SUCCESS;
    if (out) *out = nullptr;
    if (auto s = svc_.Scripted(MediaOp::kOpen)) {
      r = static_cast<int>(*s);
    } else if (!path || !mode || !out) {
      r = EBADPARM;
    } else if (std::string(mode) != "r") {
      r = EUNSUPPORTED;  // the media tests only read
    } else {
      auto p = svc_.host->files().Map(path, caller_);
      std::string bytes;
      std::error_code ec;
      if (!p || !fs::is_regular_file(*p, ec) || !ReadWhole(*p, &bytes)) {
        r = EFILENOEXISTS;
      } else {
        *out = (new FsFileObj(svc_, std::move(bytes)))->iface();
      }
    }
    svc_.calls.Record(MediaOp::kOpen, path ? path : "(null)", r);
    return r;
  }

 private:
  using B = kit::Bridge<IFileSystem2, FileSystemObj>;
  static constexpr IFileSystem2Vtbl kVtbl = {
      B::Slot<&FileSystemObj::AddRef>,         B::Slot<&FileSystemObj::Release>,
      B::Slot<&FileSystemObj::QueryInterface>, B::Slot<&FileSystemObj::Unsupported>,
      B::Slot<&FileSystemObj::Refused1>,       B::Slot<&FileSystemObj::Refused2>,
      B::Slot<&FileSystemObj::Refused1>,       B::Slot<&FileSystemObj::Stat>,
      B::Slot<&FileSystemObj::StatVFS>,        B::Slot<&FileSystemObj::Unsupported>,
      B::Slot<&FileSystemObj::Refused1>,       B::Slot<&FileSystemObj::Open>};
  MediaService& svc_;
  std::string caller_;
};

// The MIDI handler and the types the audio concurrency tests' files have.
constexpr MimeRow kAudioMimes[] = {{"audio/mid", KIVCLSID_MEDIAMIDI},
                                   {"audio/qcp", KIVCLSID_MEDIAQCP}};

void Attach(Host& host) {
  auto* svc = host.SetExtension("media", std::make_shared<MediaService>());
  svc->host = &host;
  host.AddService("media", &svc->faults, &svc->calls);
  std::vector<KivClsId> handlers(std::begin(kHandlers), std::end(kHandlers));
  handlers.push_back(KIVCLSID_MEDIAMIDI);
  for (KivClsId cls : handlers) {
    host.classes().Register(cls, [svc](KivClsId c, void** out) {
      if (auto s = svc->Scripted(MediaOp::kCreate, Hex(c))) {
        *out = nullptr;
        svc->calls.Record(MediaOp::kCreate, Hex(c), *s);
        return static_cast<int>(*s);
      }
      *out = (new MediaObj(*svc, c))->iface();
      svc->calls.Record(MediaOp::kCreate, Hex(c), SUCCESS);
      return SUCCESS;
    });
  }
  host.classes().Register(KIVCLSID_MEDIAUTIL, [svc](KivClsId, void** out) {
    *out = (new MediaUtilObj(*svc))->iface();
    return SUCCESS;
  });
  // Another fake serving the file-system service keeps it: the media tests only read files.
  if (!host.classes().Exists(KIVCLSID_FILESYSTEM2)) {
    host.classes().Register(KIVCLSID_FILESYSTEM2, [svc](KivClsId, void** out) {
      *out = (new FileSystemObj(*svc))->iface();
      return SUCCESS;
    });
  }
  for (const MimeRow& m : kMimes) host.AddMimeHandler(KIVCLSID_MEDIA, m.type, m.handler);
  for (const MimeRow& m : kAudioMimes) host.AddMimeHandler(KIVCLSID_MEDIA, m.type, m.handler);
}

struct MediaSection {
  std::optional<bool> setChecksFile, framesWhileOff;
  std::vector<kit::FaultRule> faults;
};

const ScenarioSchema<MediaSection>& Schema() {
  using namespace scenario;
  static const ScenarioSchema<MediaSection> schema(
      "[media]",
      {
          Boolean("set_checks_file", &MediaSection::setChecksFile,
                  "a folder or a missing file is refused when the data is set (257), not at Play"),
          Boolean("frames_while_off", &MediaSection::framesWhileOff,
                  "frames are announced whether the frame callback is on or not"),
          Faults(&MediaSection::faults, kit::OpTable::Of<MediaOp>(),
                 "see Faults and the list below"),
      });
  return schema;
}

void ApplyMedia(Host& host, const MediaSection& s, const ScenarioContext&) {
  MediaService* svc = host.Extension<MediaService>("media");
  if (s.setChecksFile) svc->setChecksFile = *s.setChecksFile;
  if (s.framesWhileOff) svc->framesWhileOff = *s.framesWhileOff;
  ArmFaults(svc->faults, s.faults);
}

}  // namespace

ServiceRegistration MediaRegistration() {
  return {"media", Attach, [] { AddScenarioSection<MediaSection>("media", Schema(), ApplyMedia); }};
}

namespace media {

bool ParseDescription(const std::string& bytes, Description* out) {
  std::istringstream in(bytes);
  std::string line;
  if (!std::getline(in, line)) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line != "pelk-media") return false;
  Description d;
  // Each value must lie in its key's range (a value outside it is no description): the fields
  // hold them without wrapping, and a frame rate above 1000 would give a frame timer of 0 ms.
  auto in_range = [](long v, long hi) { return v >= 0 && v <= hi; };
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string key;
    if (!(ls >> key) || key[0] == '#') continue;
    long a = 0, b = 0;
    if (!(ls >> a) || a < 0) return false;
    if (key == "duration_ms") {
      if (!in_range(a, kMaxDurationMs)) return false;
      d.durationMs = static_cast<uint32_t>(a);
    } else if (key == "audio") {
      if (!in_range(a, 1)) return false;
      d.audio = a != 0;
    } else if (key == "video") {
      if (!in_range(a, 1)) return false;
      d.video = a != 0;
    } else if (key == "frame") {
      if (!(ls >> b) || !in_range(a, kMaxFrameSide) || !in_range(b, kMaxFrameSide)) return false;
      d.width = static_cast<int>(a);
      d.height = static_cast<int>(b);
    } else if (key == "fps") {
      if (!in_range(a, kMaxFps)) return false;
      d.fps = static_cast<int>(a);
    } else if (key == "sample_rate") {
      if (!in_range(a, kMaxSampleRate)) return false;
      d.sampleRate = static_cast<uint32_t>(a);
    } else {
      return false;
    }
  }
  *out = d;
  return true;
}

std::string FormatDescription(const Description& d) {
  std::ostringstream o;
  o << "pelk-media\nduration_ms " << d.durationMs << "\naudio " << (d.audio ? 1 : 0) << "\nvideo "
    << (d.video ? 1 : 0) << "\nframe " << d.width << " " << d.height << "\nfps " << d.fps
    << "\nsample_rate " << d.sampleRate << "\n";
  return o.str();
}

std::string CallsText(Host& host) {
  auto* svc = host.Extension<MediaService>("media");
  return svc ? svc->calls.Text() : "";
}

}  // namespace media
}  // namespace pelk
