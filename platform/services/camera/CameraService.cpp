// The camera fake (CameraService.h describes the model and its scenario section).
#include "CameraService.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "AudioResource.h"
#include "Bitmap.h"
#include "Bridge.h"
#include "CallLog.h"
#include "Classes.h"
#include "Context.h"
#include "FaultScript.h"
#include "Files.h"
#include "Hex.h"
#include "KivAudioResource.h"
#include "KivCamera.h"
#include "KivError.h"
#include "ScenarioSchema.h"
#include "testing/Encode.h"

namespace pelk {
namespace {

// Plays a scripted camera to a module. Each creation makes a Camera, and the cameras of one host
// share the CameraService's configuration, fault script, call log and pixel caches. Interface
// methods ask the fault script first, leave the real work to the Do... methods and log the result.
// What happens later runs from the host loop through Later: Notify builds a record and Deliver
// hands it to the callback. Queued work checks the alive_ flag, and captures and frames also check
// the run_ number, so a stop, abort or release ends them without removing them from the loop.
constexpr KivClsId kClasses[] = {KIVCLSID_CAMERA, KIVCLSID_CAMERA2, KIVCLSID_CAMERA3,
                                 KIVCLSID_CAMERA4};

class Camera;

struct CameraService {
  explicit CameraService(Host& h) : host(h) {}
  Host& host;
  camera::CameraConfig config;
  kit::FaultScript<CameraOp> faults;
  kit::CallLog<CameraOp> calls;
  // Plain pointers: a camera adds itself when built and removes itself in LastRelease.
  std::set<Camera*> live;
  int listsWritten = 0;  // camera-owned lists a module wrote into
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
  // The test pattern of each frame or picture size, made once: a frame or picture shifted by n
  // pixels is its rows turned by n. Frames hold 5-6-5 pixels, pictures KivColor pixels.
  std::map<std::pair<int, int>, std::vector<uint16_t>> framePatterns;
  std::map<std::pair<int, int>, std::vector<uint32_t>> picturePatterns;
  // Each picture as JPEG, by size and shift, encoded once: the same pixels give the same bytes.
  std::map<std::tuple<int, int, int>, std::vector<uint8_t>> pictures;
  // Runs fn after ms (0: next pass) in the applet context of the caller, outside any applet's
  // ownership so a closing applet does not take the camera's work with it.
  void Later(int64_t ms, std::function<void()> fn) {
    kit::Later(host.loop(), ms, nullptr, host.loop().Owner(), std::move(fn), alive);
  }
};

// Another camera's identity, for notifications scripted to name the wrong camera.
ICamera gForeignCamera = {nullptr};

using kit::Hex;

// The parameters a camera keeps as plain values, with their starting values.
struct ValueParm {
  int16_t id;
  intptr_t value;
};
// Being listed here makes an id a value parameter: the constructor copies the table into the
// camera, and DoSet, DoGet and Known look the id up in that copy. An id with no case of its own
// and no record size is unsupported unless it has a row here.
constexpr ValueParm kValueParms[] = {
    {CAM_PARM_VIDEO_ENCODE, 0x01004005},
    {CAM_PARM_AUDIO_ENCODE, 0x01005503},
    {CAM_PARM_DEFER_ENCODE, 0},
    {CAM_PARM_IS_MOVIE, 1},
    {CAM_PARM_OVERLAY, 0},
    {CAM_PARM_PREVIEW_TYPE, 0},
    {CAM_PARM_FRAME_TIMESTAMP, 0},
    {CAM_PARM_QUALITY, 5},
    {CAM_PARM_FPS, 15},
    {CAM_PARM_CONTRAST, 5},
    {CAM_PARM_BRIGHTNESS, 5},
    {CAM_PARM_SHARPNESS, 5},
    {CAM_PARM_ZOOM, 5},
    {CAM_PARM_ROTATE_PREVIEW, 5},
    {CAM_PARM_ROTATE_ENCODE, 5},
    {CAM_PARM_EXPOSURE, 1},
    {CAM_PARM_WHITE_BALANCE, 1},
    {CAM_PARM_EFFECT, 1},
    {CAM_PARM_FLASH, 1},
    {CAM_PARM_RED_EYE_REDUCTION, 0},
    {CAM_PARM_REFLECT, 5},
    {CAM_PARM_FILE_SIZE, 5},
    {CAM_PARM_NIGHTSHOT_MODE, 5},
    {CAM_PARM_ANTIBANDING, 5},
    {CAM_PARM_FOCUS, 5},
    {CAM_PARM_BITRATE, 5},
    {CAM_PARM_FADE, 0},
    {CAM_PARM_EXPOSURE_METERING, 0},
    {CAM_PARM_ISO, 5},
    {CAM_PARM_DEBLUR, 5},
    {CAM_PARM_LUMA_ADAPTATION, 0},
    {CAM_PARM_FLASH_CTL, 5},
    {CAM_PARM_AF_INFO, 0},
    {CAM_PARM_BESTSHOT, 0},
};

// Value parameters with a range: a get also fills a KivParmInfo at p2.
bool HasRange(int16_t id) {
  // Exposure compensation is not listed because DoGet fills its range in a case of its own. For a
  // value parameter not listed here, p2 is left untouched.
  switch (id) {
    case CAM_PARM_QUALITY:
    case CAM_PARM_CONTRAST:
    case CAM_PARM_BRIGHTNESS:
    case CAM_PARM_SHARPNESS:
    case CAM_PARM_ZOOM:
    case CAM_PARM_ROTATE_PREVIEW:
    case CAM_PARM_ROTATE_ENCODE:
    case CAM_PARM_REFLECT:
    case CAM_PARM_FILE_SIZE:
    case CAM_PARM_NIGHTSHOT_MODE:
    case CAM_PARM_ANTIBANDING:
    case CAM_PARM_FOCUS:
    case CAM_PARM_BITRATE:
    case CAM_PARM_ISO:
    case CAM_PARM_DEBLUR:
    case CAM_PARM_FLASH_CTL:
      return true;
    default:
      return false;
  }
}

// Record parameters and their sizes in bytes (a set reads the record, a get writes it).
size_t RecordSize(int16_t id) {
  // The answer has three meanings: SIZE_MAX is not a record at all, 0 is a record accepted and
  // thrown away, and anything else is the number of bytes copied. The buffers made in the
  // constructor must be at least this long, since DoSet and DoGet copy this many bytes without
  // looking at the buffer.
  switch (id) {
    case CAM_PARM_GPSINFO:
      return 44;
    case CAM_PARM_EXIF_IFDTAG:
      return 0;  // taken, not kept
    case CAM_PARM_THUMBNAIL_INFO:
      return 16;
    case CAM_PARM_SENSOR_INFO:
      return 88;
    case CAM_PARM_PREVIEW_FPS:
      return 20;
    case CAM_PARM_EXPOSURE_COMP:
      return 20;
    default:
      return SIZE_MAX;
  }
}

// Ends with 0, as does the audio list. DoGet hands out the address of this memory itself, so the
// pointer stays valid after the camera is released.
const uint32_t kVideoEncoders[] = {0x01004005, 0x01005507, 0};
const uint32_t kAudioEncoders[] = {0x01005503, 0x01005504, 0};

class Camera : public kit::RefCounted<ICamera, Camera> {
  // Keeps the camera alive for the rest of a call whose notification, sent inside it, may make
  // the module release the camera.
  struct Hold {
    explicit Hold(Camera* c) : cam(c) { cam->AddRef(); }
    ~Hold() { cam->Release(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    Camera* cam;
  };

 public:
  Camera(CameraService& svc, KivClsId cls) : RefCounted(&kVtbl), svc_(svc), cls_(cls) {
    // Each camera gets its own copy of the values, so a set on one does not show on another.
    for (const auto& p : kValueParms) values_[p.id] = p.value;
    // The sizes repeat those in RecordSize, and the two must change together.
    records_[CAM_PARM_GPSINFO].assign(44, 0);
    records_[CAM_PARM_THUMBNAIL_INFO].assign(16, 0);
    records_[CAM_PARM_SENSOR_INFO].assign(88, 0);
    records_[CAM_PARM_PREVIEW_FPS].assign(20, 0);
    records_[CAM_PARM_EXPOSURE_COMP].assign(20, 0);
    // Fills the first two words of the record; the other three stay zero.
    const int32_t fps[2] = {3500, 15000};
    std::memcpy(records_[CAM_PARM_PREVIEW_FPS].data(), fps, sizeof fps);
    const int32_t comp = 9;  // the fifth word; its range is 0 to 10 in steps of 2
    std::memcpy(records_[CAM_PARM_EXPOSURE_COMP].data() + 16, &comp, sizeof comp);
    svc_.live.insert(this);
    res_ = audio::Join(svc_.host, "camera", cls_);
  }
  // Compares the lists handed out with their copies, and then ends the camera: it leaves the live
  // set, gives up its audio client and marks itself dead. Jobs still queued share the flag alive_
  // points to, so they can read it after the object is deleted.
  void LastRelease() {
    for (const auto& [list, was] : handedOut_) {
      // The sizes are compared first so the loop cannot index past a shorter list. A list that
      // differs in several entries still counts once.
      bool same = list->size() == was.size();
      for (size_t i = 0; same && i < was.size(); ++i) {
        same = (*list)[i].cx == was[i].cx && (*list)[i].cy == was[i].cy;
      }
      if (!same) ++svc_.listsWritten;
    }
    svc_.live.erase(this);
    audio::Leave(res_);
    ++run_;  // pending frames and captures stop
    *alive_ = false;
    // Has to come before the delete, since both the log and the class id are reached through this
    // object.
    svc_.calls.Record(CameraOp::kCreate, Hex(cls_) + " released", 0);
    delete this;
  }

  // The classes share one implementation, but an object answers only to the id it was created
  // with.
  bool Serves(uint32_t id) const { return id == cls_; }
  // The audio resource's interfaces (KivAudioResource.h).
  int QueryOther(uint32_t id, void** out) { return audio::QueryInterface(res_, id, out); }

  // A null callback unregisters and also drops the user pointer. Deliver reads the callback when a
  // notification arrives, so one queued earlier goes to the callback registered by then, or
  // nowhere after an unregister.
  int RegisterNotify(PFNCAMERANOTIFY pfn, void* user) {
    int r = SUCCESS;
    if (auto f = svc_.faults.Result(CameraOp::kRegisterNotify)) {
      r = static_cast<int>(*f);
    } else {
      pfn_ = pfn;
      user_ = pfn ? user : nullptr;
    }
    svc_.calls.Record(CameraOp::kRegisterNotify, pfn ? "callback" : "none", r);
    return r;
  }

  // Four outcomes are tried in order: a scripted result, a scripted set without effect, a
  // background parameter, and a plain set. The scripted ones come first so that they also work on
  // background parameters.
  int SetParm(int16_t id, intptr_t p1, intptr_t p2) {
    Hold hold(this);
    std::string sub = std::to_string(id);
    int r;
    if (auto f = svc_.faults.Result(CameraOp::kSetParm, sub)) {
      r = static_cast<int>(*f);
      // Only this scripted result makes the set; any other one is returned with the camera
      // unchanged.
      if (r == CAM_PENDING) {
        // A pending answer: the set is made and its completion follows.
        int done = DoSet(id, p1, p2);
        Notify("parm", CAM_CMD_SETPARM, static_cast<uint16_t>(id),
               done == SUCCESS ? CAM_STATUS_DONE : CAM_STATUS_FAIL, done, svc_.config.parmMs);
      }
    } else if (svc_.faults.Next(CameraOp::kSetParm, sub,
                                static_cast<unsigned>(kit::FaultKind::kNoEffect))) {
      // no_effect: answered as a set would be (a background parameter pending, then DONE), and
      // nothing is set.
      r = SUCCESS;
      // Answers just as a successful set would, including the completion, so the module can find
      // out only by reading the value back.
      if (svc_.config.pendingParms.count(id)) {
        Notify("parm", CAM_CMD_SETPARM, static_cast<uint16_t>(id), CAM_STATUS_DONE, SUCCESS,
               svc_.config.parmMs);
        r = CAM_PENDING;
      }
    } else if (svc_.config.pendingParms.count(id)) {
      // A parameter the camera applies in the background: accepted as pending, then completed.
      int done = DoSet(id, p1, p2);
      // The set is applied at once and only its completion waits. Setting a background parameter
      // to 7 stores 7, returns CAM_PENDING, and sends DONE after parmMs. A refused set returns
      // CAM_PENDING too; its FAIL carries the error code as data.
      Notify("parm", CAM_CMD_SETPARM, static_cast<uint16_t>(id),
             done == SUCCESS ? CAM_STATUS_DONE : CAM_STATUS_FAIL, done, svc_.config.parmMs);
      r = CAM_PENDING;
    } else {
      r = DoSet(id, p1, p2);
    }
    std::string args = sub + " " + std::to_string(p1);
    if (id == CAM_PARM_EXPOSURE_COMP && p1) {
      // The value a record parameter carries (its fifth word), so a call log shows what was set.
      int32_t v = 0;
      // Byte 16 is the start of the fifth 32-bit word. It is copied out because the caller's
      // record is plain bytes here.
      std::memcpy(&v, reinterpret_cast<const uint8_t*>(p1) + 16, sizeof v);
      args += " value " + std::to_string(v);
    }
    svc_.calls.Record(CameraOp::kSetParm, args, r);
    return r;
  }

  // Takes no Hold, since a get sends no notification and so cannot make the module release the
  // camera midway.
  int GetParm(int16_t id, intptr_t* p1, intptr_t* p2) {
    std::string sub = std::to_string(id);
    int r;
    // One rule can carry both parts: value is what the call returns, arg is what is written to p1.
    // A rule with a result alone leaves p1 untouched.
    if (auto f = svc_.faults.Next(CameraOp::kGetParm, sub,
                                  kit::FaultKind::kResult | kit::FaultKind::kOutput)) {
      r = static_cast<int>(f->value);
      // A scripted output: the value read back.
      if (f->kind == kit::FaultKind::kOutput && p1) *p1 = static_cast<intptr_t>(f->arg);
    } else {
      r = DoGet(id, p1, p2);
    }
    svc_.calls.Record(CameraOp::kGetParm, sub, r);
    return r;
  }

  // The log entry is written after the work, so a notification sent inside the call is logged
  // before the start that caused it.
  int Start(int16_t mode, intptr_t param) {
    Hold hold(this);
    std::string sub = std::to_string(mode);
    int r;
    if (auto f = svc_.faults.Result(CameraOp::kStart, sub)) {
      r = static_cast<int>(*f);
    } else {
      r = DoStart(mode, param);
    }
    svc_.calls.Record(CameraOp::kStart, sub + " " + std::to_string(param), r);
    return r;
  }

  int Stop() {
    Hold hold(this);
    // Taken before stopping, because DoStop sets the mode back to READY and the log should name
    // what was stopped.
    const std::string before = ModeName();
    int r;
    if (auto f = svc_.faults.Result(CameraOp::kStop)) {
      r = static_cast<int>(*f);
    } else {
      r = DoStop();
    }
    // A port that reports an encoding while it stops: the status scripted, inside the call.
    if (auto f = svc_.faults.Result(CameraOp::kEncodeInStop)) {
      // Goes straight to Deliver, so the faults scripted on Notify do not apply to it. The
      // sub-command and data stay zero from the initialisation. It comes even when the stop itself
      // was given a scripted result.
      KivCameraNotify n{};
      n.pCam = iface();
      n.nCmd = CAM_CMD_ENCODESNAPSHOT;
      n.nStatus = static_cast<uint16_t>(*f);
      Deliver(n, false, "encode in stop 4/0/" + std::to_string(*f), false);
    }
    svc_.calls.Record(CameraOp::kStop, before, r);
    return r;
  }

  // Only a running preview or movie can be paused or resumed, and asking for the state it is
  // already in is refused with EBADSTATE.
  int Pause(boolean pause) {
    Hold hold(this);
    const char* sub = pause ? "pause" : "resume";
    int r;
    if (auto f = svc_.faults.Result(CameraOp::kPause, sub)) {
      r = static_cast<int>(*f);
    } else if ((mode_ != CAM_MODE_PREVIEW && mode_ != CAM_MODE_MOVIE) ||
               (pause ? paused_ : !paused_)) {
      r = EBADSTATE;
    } else {
      paused_ = pause != 0;
      Notify(sub, CAM_CMD_START, static_cast<uint16_t>(mode_),
             pause ? CAM_STATUS_PAUSE : CAM_STATUS_RESUME, 0);
      // A frame job that finds the camera paused returns without queueing the next, so a resume
      // has to start the chain again. The run number stays, since it is still the same run.
      if (!pause) ScheduleFrame(run_);
      r = SUCCESS;
    }
    svc_.calls.Record(CameraOp::kPause, sub, r);
    return r;
  }

  // During a preview or movie this gives a live frame at the display size; after a single picture
  // it gives that picture at the picture size. With neither, the output is set to null and the
  // answer is EBADSTATE.
  int GetFrame(IBmp** out) {
    int r;
    if (auto f = svc_.faults.Result(CameraOp::kGetFrame)) {
      r = static_cast<int>(*f);
      // Cleared even for a scripted failure, so the caller does not find an old pointer there.
      if (out) *out = nullptr;
    } else if (!out) {
      r = EBADPARM;
    } else if (mode_ == CAM_MODE_PREVIEW || mode_ == CAM_MODE_MOVIE) {
      KivCameraSize fs = display_;
      // The scripted size replaces the display size for live frames only; a captured picture keeps
      // size_. The frame count passed below as the shift moves the pattern one pixel per frame, so
      // successive frames differ.
      if (svc_.config.frameSize) fs = {svc_.config.frameSize->first, svc_.config.frameSize->second};
      *out = NewFrame(fs, frames_);
      r = *out ? SUCCESS : ENOMEMORY;
    } else if (captured_) {
      *out = NewFrame(size_, 0);
      r = *out ? SUCCESS : ENOMEMORY;
    } else {
      *out = nullptr;
      r = EBADSTATE;
    }
    svc_.calls.Record(CameraOp::kGetFrame, ModeName(), r);
    return r;
  }

  // Works on a finished single picture. Multishot frames are refused here and go through
  // CAM_PARM_ENCODE_BY_INDEX instead. Success means the encode is queued; its outcome arrives as a
  // notification.
  int EncodeSnapshot() {
    Hold hold(this);
    int r;
    if (auto f = svc_.faults.Result(CameraOp::kEncodeSnapshot)) {
      r = static_cast<int>(*f);
    } else if (mode_ != CAM_MODE_READY || !captured_ || multishot_) {
      r = EFAILED;
    } else {
      ScheduleEncode(0, svc_.config.encodeMs);
      r = SUCCESS;
    }
    svc_.calls.Record(CameraOp::kEncodeSnapshot, "", r);
    return r;
  }

 private:
  using B = kit::Bridge<ICamera, Camera>;
  // The slots are matched by position, so their order has to follow ICameraVtbl.
  static constexpr ICameraVtbl kVtbl = {
      B::Slot<&Camera::AddRef>,         B::Slot<&Camera::Release>,
      B::Slot<&Camera::QueryInterface>, B::Slot<&Camera::RegisterNotify>,
      B::Slot<&Camera::SetParm>,        B::Slot<&Camera::GetParm>,
      B::Slot<&Camera::Start>,          B::Slot<&Camera::Stop>,
      B::Slot<&Camera::Pause>,          B::Slot<&Camera::GetFrame>,
      B::Slot<&Camera::EncodeSnapshot>};

  // Text for the call log. Only preview and movie show a pause, as Pause refuses the other modes.
  const char* ModeName() const {
    switch (mode_) {
      case CAM_MODE_PREVIEW:
        return paused_ ? "PREVIEW paused" : "PREVIEW";
      case CAM_MODE_SNAPSHOT:
        return "SNAPSHOT";
      case CAM_MODE_MOVIE:
        return paused_ ? "MOVIE paused" : "MOVIE";
      default:
        return "READY";
    }
  }

  // Applies a set without logging it. Depending on the id, p1 is the value itself or the address
  // of a record, so a null record must be refused in each case that reads one.
  int DoSet(int16_t id, intptr_t p1, intptr_t p2) {
    switch (id) {
      case CAM_PARM_MEDIA_DATA: {
        // The checks come before anything is stored, so a refused set keeps the earlier target.
        // The file name is copied, but a buffer is kept as the caller's pointer and has to stay
        // valid until the picture or movie is written into it.
        const auto* md = reinterpret_cast<const KivCameraMediaData*>(p1);
        if (!md || !md->pData) return EBADPARM;
        if (md->nKind == CAM_MEDIADATA_FILE) {
          const char* name = static_cast<const char*>(md->pData);
          if (!*name) return EBADPARM;
          mediaName_ = name;
        } else if (md->nKind == CAM_MEDIADATA_BUFFER) {
          if (md->dwSize == 0) return EBADPARM;
          mediaName_.clear();
        } else {
          return EBADPARM;
        }
        media_ = *md;
        mediaSet_ = true;
        mime_ = p2 ? reinterpret_cast<const char*>(p2) : "";
        // The writing happens later, from the loop or from a stop, so the caller whose files the
        // name belongs to is remembered now.
        caller_ = svc_.host.files().Caller();
        return SUCCESS;
      }
      case CAM_PARM_SIZE:
      case CAM_PARM_DISPLAY_SIZE: {
        const auto* s = reinterpret_cast<const KivCameraSize*>(p1);
        // Both sides must be 1 to 4096. The lower bound also matters to the shifts, which are
        // taken modulo the width.
        if (!s || s->cx <= 0 || s->cy <= 0 || s->cx > 4096 || s->cy > 4096) return EBADPARM;
        (id == CAM_PARM_SIZE ? size_ : display_) = *s;
        return SUCCESS;
      }
      case CAM_PARM_MODE:
      case CAM_PARM_MULTISHOT_SUPPORT:
      case CAM_PARM_FRAME_BY_INDEX:
        return EBADPARM;  // read-only
      case CAM_PARM_LCD_DIRECT_ACCESS: {
        // Support is tested first, so a camera without the mode answers EUNSUPPORTED even while it
        // is busy.
        if (!svc_.config.damSupported) return EUNSUPPORTED;
        if (mode_ != CAM_MODE_READY) return EBADSTATE;
        const auto* rec = reinterpret_cast<const KivCameraDamRecord*>(p2);
        // Turning the mode on needs a record. Turning it off may omit it, and the last record is
        // then kept for reading back.
        if (p1 && !rec) return EBADPARM;
        dam_ = p1 != 0;
        if (rec) damRec_ = *rec;
        return SUCCESS;
      }
      case CAM_PARM_ENCODE_BY_INDEX:
        // The index is checked against the frames actually taken, not the number asked for: a
        // multishot stopped after 2 of 5 accepts only 0 and 1.
        if (mode_ != CAM_MODE_READY || !multishot_ || p1 < 0 || p1 >= multishotFrames_) {
          return EBADPARM;
        }
        ScheduleEncode(static_cast<int>(p1), svc_.config.encodeMs);
        return SUCCESS;
      case CAM_PARM_FOCUS_RECT:
        if (!p1) return EBADPARM;
        focusRect_ = *reinterpret_cast<const KivRect*>(p1);
        return SUCCESS;
      default: {
        // Records are tried before plain values. A size of 0 is accepted without touching
        // records_, where such a record has no buffer.
        const size_t rs = RecordSize(id);
        if (rs != SIZE_MAX) {
          if (!p1) return EBADPARM;
          if (rs) std::memcpy(records_[id].data(), reinterpret_cast<const void*>(p1), rs);
          return SUCCESS;
        }
        auto it = values_.find(id);
        if (it == values_.end()) return EUNSUPPORTED;
        // Stored as given, with no check against the range that DoGet reports.
        it->second = p1;
        // The frame rate takes effect later: the camera reports it.
        if (id == CAM_PARM_FPS) {
          Notify("parm", CAM_CMD_SETPARM, CAM_PARM_FPS, CAM_STATUS_DONE, 0, svc_.config.parmMs);
        }
        return SUCCESS;
      }
    }
  }

  // Answers a get without logging it. Its outputs are written only once the checks have passed, so
  // a refused get leaves them alone.
  int DoGet(int16_t id, intptr_t* p1, intptr_t* p2) {
    switch (id) {
      case CAM_PARM_MEDIA_DATA:
        if (!p1) return EBADPARM;
        if (!mediaSet_) return EFAILED;
        *reinterpret_cast<KivCameraMediaData*>(p1) = media_;
        return SUCCESS;
      case CAM_PARM_SIZE:
      case CAM_PARM_DISPLAY_SIZE:
        if (!p1) return EBADPARM;
        *reinterpret_cast<KivCameraSize*>(p1) = id == CAM_PARM_SIZE ? size_ : display_;
        return SUCCESS;
      case CAM_PARM_MODE:
        if (!p1) return EBADPARM;
        *p1 = svc_.config.modeReadBack.value_or(mode_);
        // The pause state is an extra in p2 and may be left out. It stays the real one even when
        // the mode read back is scripted.
        if (p2) *p2 = paused_ ? 1 : 0;
        return SUCCESS;
      case CAM_PARM_LCD_DIRECT_ACCESS: {
        if (!svc_.config.damSupported) return EUNSUPPORTED;
        if (!p1) return EBADPARM;
        *p1 = svc_.config.damValueReadBack.value_or(dam_ ? 1 : 0);
        if (p2) {
          // A copy is changed, so a scripted position does not overwrite the record the module
          // set.
          KivCameraDamRecord rec = damRec_;
          if (svc_.config.damRecordReadBack) {
            rec.x = svc_.config.damRecordReadBack->first;
            rec.y = svc_.config.damRecordReadBack->second;
          }
          *reinterpret_cast<KivCameraDamRecord*>(p2) = rec;
        }
        return SUCCESS;
      }
      case CAM_PARM_MULTISHOT_SUPPORT:
        if (!p1) return EBADPARM;
        *p1 = 1;
        return SUCCESS;
      case CAM_PARM_FRAME_BY_INDEX: {
        // p1 carries the index itself.
        const intptr_t index = reinterpret_cast<intptr_t>(p1);
        auto** out = reinterpret_cast<IBmp**>(p2);
        // Here p2 is the address for the bitmap. As with encoding by index, only frames already
        // taken can be asked for.
        if (!out || !multishot_ || index < 0 || index >= multishotFrames_) return EBADPARM;
        *out = NewFrame(size_, static_cast<int>(index));
        return *out ? SUCCESS : ENOMEMORY;
      }
      case CAM_PARM_IS_SUPPORT: {
        if (!p2) return EBADPARM;
        // The id asked about is in p1 itself, not behind it, so a null p1 simply asks about id 0.
        const auto parm = static_cast<int16_t>(reinterpret_cast<intptr_t>(p1));
        intptr_t scratch[2] = {0, 0};
        *p2 = Known(parm, scratch) ? 1 : 0;
        return SUCCESS;
      }
      case CAM_PARM_VIDEO_ENCODE_LIST:
      case CAM_PARM_AUDIO_ENCODE_LIST:
        if (!p1) return EBADPARM;
        *p1 = reinterpret_cast<intptr_t>(id == CAM_PARM_VIDEO_ENCODE_LIST ? kVideoEncoders
                                                                          : kAudioEncoders);
        return SUCCESS;
      case CAM_PARM_SIZE_LIST:
      case CAM_PARM_DISPLAY_SIZE_LIST:
      case CAM_PARM_FPS_LIST: {
        // p1 brings the mode in and takes the camera's own list out; p2 the range flag.
        if (!p1) return EBADPARM;
        // The mode must be read before p1 is overwritten with the list's address.
        const intptr_t mode = *p1;
        void* list = ListFor(id, mode);
        if (!list) return EBADPARM;
        *p1 = reinterpret_cast<intptr_t>(list);
        if (p2) *p2 = 0;
        return SUCCESS;
      }
      case CAM_PARM_PIXEL_COUNT:
        if (!p1) return EBADPARM;
        *reinterpret_cast<KivCameraSize*>(p1) = KivCameraSize{1600, 1200};
        return SUCCESS;
      case CAM_PARM_FOCUS_RECT: {
        if (!p1) return EBADPARM;
        *reinterpret_cast<KivRect*>(p1) = focusRect_;
        if (p2) {
          // A word, A and B, then C, D and the focus area's extent E, F.
          uint8_t rec[20] = {};
          // With the leading word these fill all 20 bytes: 4, then 8, then 8. The caller's p2 has
          // to have room for that many.
          const int32_t ab[2] = {5, 5};
          const int16_t cdef[4] = {0, 0, 176, 144};
          std::memcpy(rec + 4, ab, sizeof ab);
          std::memcpy(rec + 12, cdef, sizeof cdef);
          std::memcpy(reinterpret_cast<void*>(p2), rec, sizeof rec);
        }
        return SUCCESS;
      }
      case CAM_PARM_EXPOSURE_COMP:
        if (!p1) return EBADPARM;
        std::memcpy(reinterpret_cast<void*>(p1), records_[id].data(), 20);
        if (p2) {
          // The current value is read from the record's fifth word, so a set made through the
          // record shows here too. On a new camera it is 9.
          int32_t cur = 0;
          std::memcpy(&cur, records_[id].data() + 16, sizeof cur);
          *reinterpret_cast<KivParmInfo*>(p2) = KivParmInfo{0, 10, 2, 4, cur};
        }
        return SUCCESS;
      default: {
        if (!p1) return EBADPARM;
        const size_t rs = RecordSize(id);
        if (rs != SIZE_MAX) {
          if (!rs) return EBADPARM;  // a record the camera does not hand out
          std::memcpy(reinterpret_cast<void*>(p1), records_[id].data(), rs);
          return SUCCESS;
        }
        auto it = values_.find(id);
        if (it == values_.end()) return EUNSUPPORTED;
        // A scripted read-back changes only p1. With 7 stored and 3 scripted, p1 gets 3 while the
        // range record at p2 still carries 7.
        auto wrong = svc_.config.readBack.find(id);
        *p1 = wrong != svc_.config.readBack.end() ? wrong->second : it->second;
        if (p2 && HasRange(id)) {
          *reinterpret_cast<KivParmInfo*>(p2) =
              KivParmInfo{0, 10, 1, 5, static_cast<int32_t>(it->second)};
        }
        return SUCCESS;
      }
    }
  }

  // The camera's own lists per mode, the same memory on every read (unless scripted to move).
  void* ListFor(int16_t id, intptr_t mode) {
    // The frame-rate list accepts any mode and is built on its first read. Later reads return the
    // same memory, because a map does not move its entries when other modes are added.
    if (id == CAM_PARM_FPS_LIST) {
      auto& l = fpsLists_[mode];
      if (l.empty()) {
        l = svc_.config.fpsList.empty() ? std::vector<uint32_t>{15, 0x0002003C}
                                        : svc_.config.fpsList;
        if (mode == CAM_MODE_MOVIE && svc_.config.fpsList.empty()) l = {15};
        // The 0 ends the list for a reader that gets only a pointer.
        l.push_back(0);
      }
      return l.data();
    }
    // Size lists exist for three modes; the null returned for others becomes EBADPARM in DoGet.
    if (mode != CAM_MODE_PREVIEW && mode != CAM_MODE_SNAPSHOT && mode != CAM_MODE_MOVIE) {
      return nullptr;
    }
    auto& l = (id == CAM_PARM_SIZE_LIST ? sizeLists_ : displayLists_)[mode];
    if (l.empty() || svc_.config.listMoves) {
      std::vector<KivCameraSize> v;
      if (id == CAM_PARM_SIZE_LIST) {
        v = mode == CAM_MODE_SNAPSHOT
                ? std::vector<KivCameraSize>{{640, 480}, {320, 240}, {176, 144}}
                : std::vector<KivCameraSize>{{176, 144}, {128, 96}};
        // A scripted list replaces the built-in one for each of the three modes.
        if (!svc_.config.sizeList.empty()) v = svc_.config.sizeList;
      } else {
        v = svc_.config.displayList.empty() ? std::vector<KivCameraSize>{{176, 144}, {128, 96}}
                                            : svc_.config.displayList;
      }
      // A 0 by 0 entry ends the list.
      v.push_back({0, 0});
      // Moving a vector hands over its memory, so a pointer the module got from an earlier read
      // stays valid until the camera is gone.
      if (svc_.config.listMoves && !l.empty()) oldLists_.push_back(std::move(l));
      // The copy, end entry included, must be made before v is moved away on the next line. The
      // stored address is that of the map entry, which does not move.
      handedOut_.push_back({&l, v});
      l = std::move(v);
    }
    return l.data();
  }

  // Must follow DoSet and DoGet: an id given a case of its own there has to be named here as well,
  // or CAM_PARM_IS_SUPPORT answers 0 for it. Ids in the value table or with a record size are
  // found by the default branch.
  bool Known(int16_t parm, intptr_t*) const {
    switch (parm) {
      case CAM_PARM_MEDIA_DATA:
      case CAM_PARM_SIZE:
      case CAM_PARM_DISPLAY_SIZE:
      case CAM_PARM_MODE:
      case CAM_PARM_ENCODE_BY_INDEX:
      case CAM_PARM_FRAME_BY_INDEX:
      case CAM_PARM_MULTISHOT_SUPPORT:
        return true;
      case CAM_PARM_LCD_DIRECT_ACCESS:
        return svc_.config.damSupported;
      case CAM_PARM_VIDEO_ENCODE_LIST:
      case CAM_PARM_AUDIO_ENCODE_LIST:
      case CAM_PARM_PIXEL_COUNT:
      case CAM_PARM_FOCUS_RECT:
      case CAM_PARM_IS_SUPPORT:
      case CAM_PARM_SIZE_LIST:
      case CAM_PARM_DISPLAY_SIZE_LIST:
      case CAM_PARM_FPS_LIST:
        return true;
      default:
        return values_.count(parm) != 0 || RecordSize(parm) != SIZE_MAX;
    }
  }

  // Checks that fail here return an error and change nothing. A start that passes them answers
  // SUCCESS, and what becomes of it is told by notifications.
  int DoStart(int16_t mode, intptr_t param) {
    if (mode != CAM_MODE_PREVIEW && mode != CAM_MODE_SNAPSHOT && mode != CAM_MODE_MOVIE) {
      return EBADPARM;
    }
    // A running mode has to be stopped first, paused or not.
    if (mode_ != CAM_MODE_READY) return EBADSTATE;
    // The meaning of param depends on the mode: a multishot record or null for a snapshot, and the
    // postcard flag, when exactly 1, for a movie. It is read as a pointer only for a snapshot.
    const auto* shot =
        mode == CAM_MODE_SNAPSHOT ? reinterpret_cast<const KivMultishotParm*>(param) : nullptr;
    if (shot && (shot->nCount < 0 || shot->nInterval < 0)) return EBADPARM;
    // A single picture needs somewhere to go; a multishot is encoded by index later.
    if (mode == CAM_MODE_SNAPSHOT && !shot && !mediaSet_) return EBADSTATE;
    // The audio resource: a refusal is reported (status 3) instead of the start; a holder that
    // loses it later is aborted (status 4).
    audio::Grant g = audio::Acquire(res_, [this, alive = alive_] {
      // This may be called when the camera is gone or already idle, and there is nothing to abort
      // then.
      if (!*alive || mode_ == CAM_MODE_READY) return;
      // Kept before the reset below, so that the notification names the mode that was lost.
      const int was = mode_;
      ++run_;
      mode_ = CAM_MODE_READY;
      paused_ = false;
      Notify("abort", CAM_CMD_START, static_cast<uint16_t>(was), CAM_STATUS_ABORT, 0);
    });
    // The mode stays READY, and a picture captured earlier is still there, because the state below
    // has not been reset yet.
    if (g == audio::Grant::kRefused) {
      Notify("abort", CAM_CMD_START, static_cast<uint16_t>(mode), CAM_STATUS_FAIL, 0);
      return SUCCESS;
    }
    // Changed only by a snapshot, so the frames of a multishot can still be encoded by index after
    // a preview has been started and stopped.
    if (mode == CAM_MODE_SNAPSHOT) {
      multishot_ = shot != nullptr;
      multishotCount_ = shot ? shot->nCount : 0;
      multishotInterval_ = shot ? shot->nInterval : 0;
      multishotFrames_ = 0;
    }
    mode_ = mode;
    paused_ = false;
    captured_ = false;
    frames_ = 0;
    framesDropped_ = false;
    postcard_ = mode == CAM_MODE_MOVIE && param == 1;
    startedAt_ = svc_.host.loop().Now();
    // The new state and number are in place before the notification, which may be scripted to run
    // module code inside this call. If that code stops the camera, run_ moves on, and the jobs
    // queued below with the old number do nothing.
    const uint64_t run = ++run_;
    Notify("start", CAM_CMD_START, static_cast<uint16_t>(mode), CAM_STATUS_START, 0);
    if (mode == CAM_MODE_SNAPSHOT && multishot_) {
      ScheduleShot(run);
    } else if (mode == CAM_MODE_SNAPSHOT) {
      svc_.Later(svc_.config.captureMs, [this, run, alive = alive_] {
        // A stop or an abort before the capture time changed run_, so the picture is not taken.
        if (!*alive || run != run_) return;
        mode_ = CAM_MODE_READY;
        audio::Release(res_);
        captured_ = true;
        Notify("done", CAM_CMD_START, CAM_MODE_SNAPSHOT, CAM_STATUS_DONE, 0);
        // With encoding deferred the module has to call EncodeSnapshot itself; otherwise the
        // encode follows the capture on its own.
        if (values_[CAM_PARM_DEFER_ENCODE] == 0) ScheduleEncode(0, svc_.config.encodeMs);
      });
    } else {
      StartFrames(run);
    }
    return SUCCESS;
  }

  // Gives the audio resource back in any mode. Stopping an idle camera succeeds and sends nothing.
  int DoStop() {
    audio::Release(res_);
    switch (mode_) {
      case CAM_MODE_PREVIEW:
      case CAM_MODE_MOVIE: {
        // Copied before the reset, since it decides below whether a movie is written and which
        // mode the notification names.
        const int mode = mode_;
        ++run_;
        mode_ = CAM_MODE_READY;
        paused_ = false;
        int status = CAM_STATUS_DONE;
        // Written before the notification is sent, so the recording is complete when DONE arrives.
        // A failed write replaces DONE with its own status.
        if (mode == CAM_MODE_MOVIE) status = WriteMovie();
        Notify("done", CAM_CMD_START, static_cast<uint16_t>(mode), status, 0);
        return SUCCESS;
      }
      // A snapshot stopped before it is done ends in ABORT, not DONE. A single picture is then not
      // captured, while multishot frames already taken can still be encoded by index.
      case CAM_MODE_SNAPSHOT:
        ++run_;
        mode_ = CAM_MODE_READY;
        Notify("abort", CAM_CMD_START, CAM_MODE_SNAPSHOT, CAM_STATUS_ABORT, 0);
        return SUCCESS;
      default:
        return SUCCESS;
    }
  }

  // Direct access to the display replaces frame notifications, unless the scenario asks for both.
  bool FramesOn() const { return !dam_ || svc_.config.framesInDam; }

  // The first frame of a preview or movie (a scripted drop: none ever comes), then each next.
  void StartFrames(uint64_t run) {
    if (!FramesOn()) return;
    const char* mode = mode_ == CAM_MODE_MOVIE ? "movie" : "preview";
    // Asked once per start rather than per frame, so one rule silences a whole run.
    if (svc_.faults.Next(CameraOp::kFrames, mode, static_cast<unsigned>(kit::FaultKind::kDrop))) {
      svc_.calls.Record(CameraOp::kFrames, std::string(mode) + " dropped", 0);
      framesDropped_ = true;  // not after a resume either
      return;
    }
    ScheduleFrame(run);
  }

  // Each frame queues the next, so there is no repeating timer to cancel. The chain ends by itself
  // at the check inside the job.
  void ScheduleFrame(uint64_t run) {
    if (!FramesOn() || framesDropped_) return;
    svc_.Later(svc_.config.frameMs, [this, run, alive = alive_] {
      if (!*alive || run != run_ || paused_) return;
      // Counted before notifying, so a module that calls GetFrame from the callback gets the new
      // frame.
      ++frames_;
      Notify("frame", CAM_CMD_START, static_cast<uint16_t>(mode_), CAM_STATUS_FRAME, 0);
      ScheduleFrame(run);
    });
  }

  void ScheduleShot(uint64_t run) {
    // An interval of 0 becomes 1 ms. With a count of 3 and an interval of 200, frames 0, 1 and 2
    // come at 200, 400 and 600 ms and DONE, carrying 3, at 800. A count of 0 gives DONE alone
    // after 1 ms.
    const int ms = std::max(multishotInterval_, 1);
    svc_.Later(multishotFrames_ == 0 && multishotCount_ == 0 ? 1 : ms, [this, run, alive = alive_] {
      if (!*alive || run != run_) return;
      if (multishotFrames_ < multishotCount_) {
        // The index goes out as the notification's data, and the count moves on first, so the
        // frame can already be read or encoded by that index in the callback.
        const int index = multishotFrames_++;
        Notify("frame", CAM_CMD_START, CAM_MODE_SNAPSHOT, CAM_STATUS_FRAME, index);
        ScheduleShot(run);
        return;
      }
      // The mode is reset and the audio resource given back before DONE is sent, so a module may
      // start again from that callback.
      mode_ = CAM_MODE_READY;
      audio::Release(res_);
      Notify("done", CAM_CMD_START, CAM_MODE_SNAPSHOT, CAM_STATUS_DONE, multishotCount_);
    });
  }

  void ScheduleEncode(int index, int ms) {
    // Carries no run number, so a later start or stop does not cancel an encode. The size and
    // target are read when the job runs, so a set made in between applies to it.
    svc_.Later(ms, [this, index, alive = alive_] {
      if (!*alive) return;
      int bytes = 0;
      int status = WritePicture(index, &bytes);
      Notify("encode", CAM_CMD_ENCODESNAPSHOT, 0, status, bytes);
    });
  }

  // The picture as JPEG at the encode size, into the file or the buffer of the media data.
  int WritePicture(int index, int* bytes) {
    const int w = size_.cx, h = size_.cy;
    std::vector<uint8_t> made;
    const std::vector<uint8_t>* found = nullptr;
    if (w > 0 && h > 0 && index >= 0) {
      // Each index moves the pattern by 7 pixels, which keeps the pictures of a multishot apart.
      // At width 176, index 3 gives 21, and index 26 gives 182 % 176 = 6.
      const int shift = (index * 7) % w;
      const auto key = std::make_tuple(w, h, shift);
      auto it = svc_.pictures.find(key);
      if (it == svc_.pictures.end()) {
        // The whole cache is emptied at 64 entries. That is done before the new entry is added, so
        // found points at an entry that survives.
        if (svc_.pictures.size() >= 64) svc_.pictures.clear();  // a run shoots a few sizes
        std::vector<uint32_t> px(static_cast<size_t>(w) * static_cast<size_t>(h));
        const std::vector<uint32_t>& base =
            PatternOf(svc_.picturePatterns, w, h, [](uint32_t c) { return c; });
        TurnRows(base.data(), px.data(), w, h, shift);
        it = svc_.pictures.emplace(key, image::testing::EncodeJpeg(px, w, h, 75)).first;
      }
      found = &it->second;
    } else {
      std::vector<uint32_t> px(static_cast<size_t>(w) * static_cast<size_t>(h));
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          px[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] =
              image::testing::PatternPixel((x + index * 7) % w, y, w, h);
        }
      }
      made = image::testing::EncodeJpeg(px, w, h, 75);
      found = &made;
    }
    const std::vector<uint8_t>& jpeg = *found;
    *bytes = static_cast<int>(jpeg.size());
    // The byte count is already set, so a SPACE_ERROR notification still tells the module how
    // large the buffer would have to be. Nothing is copied in that case.
    if (media_.nKind == CAM_MEDIADATA_BUFFER) {
      if (jpeg.size() > media_.dwSize) return CAM_STATUS_SPACE_ERROR;
      std::memcpy(media_.pData, jpeg.data(), jpeg.size());
      return CAM_STATUS_DONE;
    }
    std::string data(jpeg.begin(), jpeg.end());
    return WriteNewFile(data) ? CAM_STATUS_DONE : CAM_STATUS_IO_ERROR;
  }

  // A recording is a new file: one left by an earlier recording is removed first, so a watcher
  // sees the file created and written.
  bool WriteNewFile(const std::string& bytes) {
    if (auto p = svc_.host.files().Map(mediaName_, caller_)) {
      // The error-code forms do not throw, so a failed removal is left for Place to succeed or
      // fail on.
      std::error_code ec;
      if (std::filesystem::is_regular_file(*p, ec)) std::filesystem::remove(*p, ec);
    }
    return svc_.host.files().Place(mediaName_, bytes, caller_);
  }

  // The recording is a short text, not video. Its duration is the loop time since the start,
  // pauses included: started at 1000 and stopped at 3500 gives duration_ms 2500. The size is the
  // picture size at the moment of the stop.
  int WriteMovie() {
    const uint64_t ms = svc_.host.loop().Now() - startedAt_;
    std::string text = "pelk-media\nduration_ms " + std::to_string(ms) +
                       "\naudio 1\nvideo 1\nframe " + std::to_string(size_.cx) + " " +
                       std::to_string(size_.cy) + "\nfps 10\n";
    if (postcard_) text += "# postcard\n";
    if (media_.nKind == CAM_MEDIADATA_BUFFER) {
      if (text.size() > media_.dwSize) return CAM_STATUS_SPACE_ERROR;
      std::memcpy(media_.pData, text.data(), text.size());
      return CAM_STATUS_DONE;
    }
    return WriteNewFile(text) ? CAM_STATUS_DONE : CAM_STATUS_IO_ERROR;
  }

  // A frame of the size asked, or nullptr when no bitmap can hold it.
  IBmp* NewFrame(const KivCameraSize& s, int shift) {
    Bitmap* bmp = Bitmap::Make(s.cx, s.cy, 16, KIV_SCHEME_565);
    // Reaches the module as ENOMEMORY from GetFrame or the get by index.
    if (!bmp) return nullptr;
    if (s.cx > 0 && s.cy > 0 && shift >= 0) {
      // The pattern is cached as native pixels and shared between bitmaps, which works because
      // they are made with the same depth and scheme.
      const std::vector<uint16_t>& base =
          PatternOf(svc_.framePatterns, s.cx, s.cy,
                    [bmp](uint32_t c) { return static_cast<uint16_t>(bmp->ColorToNative(c)); });
      std::vector<uint16_t> row(static_cast<size_t>(s.cx));
      for (int y = 0; y < s.cy; ++y) {
        // The frame count keeps growing, so it is reduced to the width first: frame 180 at width
        // 176 is shifted by 4.
        TurnRows(base.data() + static_cast<size_t>(y) * s.cx, row.data(), s.cx, 1, shift % s.cx);
        std::memcpy(bmp->Row(y), row.data(), row.size() * sizeof(uint16_t));
      }
    } else {
      for (int y = 0; y < s.cy; ++y) {
        for (int x = 0; x < s.cx; ++x) {
          bmp->SetRaw(
              x, y,
              bmp->ColorToNative(image::testing::PatternPixel((x + shift) % s.cx, y, s.cx, s.cy)));
        }
      }
    }
    return bmp->iface();
  }

  // The pattern of a w x h picture (w, h > 0) as convert makes its pixels, kept in cache.
  template <typename T, typename Convert>
  static const std::vector<T>& PatternOf(std::map<std::pair<int, int>, std::vector<T>>& cache,
                                         int w, int h, Convert convert) {
    // The key is the size alone, so a cache must be used with one kind of conversion. The
    // reference returned stays valid until the cache is emptied, so callers finish with it before
    // asking for another size.
    auto it = cache.find({w, h});
    if (it != cache.end()) return it->second;
    if (cache.size() >= 16) cache.clear();  // a run uses a few sizes; never hold many
    std::vector<T> px(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        px[static_cast<size_t>(y) * w + x] = convert(image::testing::PatternPixel(x, y, w, h));
      }
    }
    return cache.emplace(std::make_pair(w, h), std::move(px)).first->second;
  }

  // out's rows are in's rows (w pixels each, h rows) turned left by n (0 <= n < w): out pixel x
  // of a row is in pixel (x + n) % w.
  template <typename T>
  static void TurnRows(const T* in, T* out, int w, int h, int n) {
    // With w = 4 and n = 1 the row a b c d becomes b c d a. The two buffers must not overlap,
    // since the end of out is filled from the start of in.
    for (int y = 0; y < h; ++y, in += w, out += w) {
      std::copy(in + n, in + w, out);
      std::copy(in, in + n, out + (w - n));
    }
  }

  // Sends one notification to the registered callback, as the script says: from the loop
  // (default), later, never, inside the running call, with another status, naming another
  // camera or without a record.
  void Notify(const char* kind, uint16_t cmd, uint16_t sub, int status, intptr_t data,
              int64_t ms = 0) {
    // One lookup covers these four kinds, so a notification gets at most one of them. The
    // wrong-record faults further down are looked up separately and can come on top.
    auto f = svc_.faults.Next(CameraOp::kNotify, kind,
                              kit::FaultKind::kResult | kit::FaultKind::kDelay |
                                  kit::FaultKind::kDrop | kit::FaultKind::kInCall);
    bool late = false;
    if (f) {
      switch (f->kind) {
        case kit::FaultKind::kDrop:
          // Returns before the other lookups, so a dropped notification does not use up rules
          // scripted for its record.
          svc_.calls.Record(CameraOp::kNotify, std::string(kind) + " dropped", status);
          return;
        case kit::FaultKind::kResult:
          status = static_cast<int>(f->value);
          break;
        case kit::FaultKind::kDelay:
          // Added to the wait the caller asked for: 50 ms with a delay of 200 comes after 250.
          // Marking it late lets it be sent even after the camera is released.
          ms += f->value;
          late = true;
          break;
        default:
          break;
      }
    }
    KivCameraNotify n{};
    n.pCam = iface();
    n.nCmd = cmd;
    n.nSubCmd = sub;
    n.nStatus = static_cast<uint16_t>(status);
    // The same number fills both fields, whether it is a frame index, a byte count or an error
    // code. The size field keeps its low 32 bits.
    n.pData = reinterpret_cast<void*>(data);
    n.dwSize = static_cast<uint32_t>(data);
    if (svc_.faults.Result(CameraOp::kForeignCamera, kind)) n.pCam = &gForeignCamera;
    // A port that fills the record wrongly: the command, sub-command or data it carries.
    if (auto v = svc_.faults.Result(CameraOp::kNotifyCommand, kind)) {
      n.nCmd = static_cast<uint16_t>(*v);
    }
    if (auto v = svc_.faults.Result(CameraOp::kNotifySubCommand, kind)) {
      n.nSubCmd = static_cast<uint16_t>(*v);
    }
    if (auto v = svc_.faults.Result(CameraOp::kNotifyData, kind)) {
      n.pData = reinterpret_cast<void*>(static_cast<intptr_t>(*v));
      n.dwSize = static_cast<uint32_t>(*v);
    }
    const bool noRecord = svc_.faults.Result(CameraOp::kNullRecord, kind).has_value();
    // The log text shows a scripted status but the original command and sub-command, even when the
    // record carries others.
    std::string what = std::string(kind) + " " + std::to_string(cmd) + "/" + std::to_string(sub) +
                       "/" + std::to_string(status);
    // Runs the module's callback before Notify returns and ignores the wait. The callback may
    // release the camera, which is why the methods that can get here hold a reference.
    if (f && f->kind == kit::FaultKind::kInCall) {
      Deliver(n, noRecord, what, false);
      return;
    }
    auto alive = alive_;
    CameraService* svc = &svc_;
    svc_.Later(ms, [this, svc, n, noRecord, what, alive, late, pfn = pfn_, user = user_] {
      // A delayed notification still comes after the camera is gone, as a late port's would
      // (this camera is gone then: only what was captured is used).
      if (!*alive) {
        // Only a notification scripted as late is sent for a released camera. It uses the callback
        // and user pointer captured when it was queued, as the members no longer exist.
        if (late && pfn) {
          KivCameraNotify copy = n;
          svc->calls.Record(CameraOp::kNotify, what + " after release", 0);
          pfn(user, noRecord ? nullptr : &copy);
        }
        return;
      }
      Deliver(n, noRecord, what, late);
    });
  }

  // Without a callback nothing is sent or logged. The log entry comes before the call, so whatever
  // the module does in its callback is logged after it.
  void Deliver(KivCameraNotify n, bool noRecord, const std::string& what, bool late) {
    if (!pfn_) return;
    svc_.calls.Record(CameraOp::kNotify, what + (late ? " late" : ""), 0);
    pfn_(user_, noRecord ? nullptr : &n);
  }

  CameraService& svc_;
  KivClsId cls_;
  // Shared with the queued jobs, which hold their own reference and can test it after the camera
  // is deleted. They must do so before touching a member.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  PFNCAMERANOTIFY pfn_ = nullptr;
  void* user_ = nullptr;
  // READY means idle. The other values mean a run is under way, which DoStart refuses to replace.
  int mode_ = CAM_MODE_READY;
  std::shared_ptr<audio::Client> res_;
  bool paused_ = false;
  KivCameraMediaData media_{};
  bool mediaSet_ = false;
  std::string mediaName_, mime_, caller_;
  KivCameraSize size_{176, 144};
  KivCameraSize display_{176, 144};
  bool dam_ = false;
  KivCameraDamRecord damRec_{0, 0};
  std::map<int16_t, intptr_t> values_;
  std::map<int16_t, std::vector<uint8_t>> records_;
  // Keyed by mode. The modules hold pointers into these vectors, so an entry may be replaced only
  // after its memory has been moved to oldLists_.
  std::map<intptr_t, std::vector<KivCameraSize>> sizeLists_, displayLists_;
  std::vector<std::vector<KivCameraSize>> oldLists_;
  // What each list held when it was handed out, to see whether a module wrote into it.
  std::vector<std::pair<const std::vector<KivCameraSize>*, std::vector<KivCameraSize>>> handedOut_;
  std::map<intptr_t, std::vector<uint32_t>> fpsLists_;
  KivRect focusRect_{10, 10, 40, 40};
  // Moves on at a start, stop, abort and release. A capture or frame job remembers the number it
  // was queued under and gives up when it no longer matches.
  uint64_t run_ = 0;
  uint64_t startedAt_ = 0;
  int frames_ = 0;
  bool framesDropped_ = false;  // a scripted drop: this run sends no frame
  // Set by a single picture and cleared by the next granted start, so the picture has to be read
  // or encoded before that.
  bool captured_ = false;
  bool postcard_ = false;
  bool multishot_ = false;
  int multishotCount_ = 0;
  int multishotInterval_ = 0;
  // Frames taken so far, which is also the upper limit for reading or encoding by index.
  int multishotFrames_ = 0;
};

// Registers one factory for each class id; the id passed in decides what the new camera answers
// to. The factories keep the plain service pointer, so the extension has to outlive them.
void Attach(Host& host) {
  auto* svc = host.SetExtension("camera", std::make_shared<CameraService>(host));
  host.AddService("camera", &svc->faults, &svc->calls);
  for (KivClsId cls : kClasses) {
    host.classes().Register(cls, [svc](KivClsId c, void** out) {
      // A scripted failure creates no camera, so the live set is unchanged and the module gets a
      // null pointer with the result.
      if (auto f = svc->faults.Result(CameraOp::kCreate, Hex(c))) {
        *out = nullptr;
        svc->calls.Record(CameraOp::kCreate, Hex(c), *f);
        return static_cast<int>(*f);
      }
      *out = (new Camera(*svc, c))->iface();
      svc->calls.Record(CameraOp::kCreate, Hex(c), SUCCESS);
      return SUCCESS;
    });
  }
}

struct ReadBackRow {
  int16_t parm = 0;
  int64_t value = 0;
};

// Holds the section as read, before it reaches a host. An empty optional means the key was absent,
// and ApplyCamera then keeps the configured default.
struct CameraSection {
  std::optional<bool> damSupported, framesInDam, listMoves;
  std::string noFramesWhere;  // where `no_frames = true` stands; "" when not given
  std::optional<int> damValueReadBack, modeReadBack, frameMs;
  std::optional<std::pair<int32_t, int32_t>> damRecordReadBack, frameSize;
  std::vector<uint32_t> fpsList;
  std::vector<KivCameraSize> displayList, sizeList;
  std::vector<ReadBackRow> readBack;
  std::vector<int16_t> pendingParms;
  // Tells an empty list from an absent one: `[]` must clear the default background parameters,
  // while leaving the key out keeps them.
  bool pendingGiven = false;
  std::vector<kit::FaultRule> faults;
};

// [a, b], each an integer in lo..hi; error names what the pair is.
std::optional<std::pair<int32_t, int32_t>> Pair(const ScenarioContext& c, const toml::node& n,
                                                int64_t lo, int64_t hi, const std::string& error) {
  // A wrong type, a wrong length and a bad element give the same error, reported once for the
  // pair. With 1 to 4096 allowed, [0, 480] is refused at its first element.
  const toml::array* a = n.as_array();
  if (!a || a->size() != 2) {
    c.Error(n, error);
    return std::nullopt;
  }
  int64_t v[2] = {0, 0};
  for (size_t i = 0; i < 2; ++i) {
    // Takes only real integers, so 176.0 is refused rather than converted.
    const std::optional<int64_t> x = (*a)[i].value_exact<int64_t>();
    if (!x || *x < lo || *x > hi) {
      c.Error(n, error);
      return std::nullopt;
    }
    v[i] = *x;
  }
  return std::make_pair(static_cast<int32_t>(v[0]), static_cast<int32_t>(v[1]));
}

constexpr const char* kSizeError = "a size must be [width, height], 1 to 4096 each";

// An array of sizes [w, h].
ScenarioKey<CameraSection> Sizes(const std::string& key,
                                 std::vector<KivCameraSize> CameraSection::*list,
                                 std::string meaning) {
  return scenario::Custom<CameraSection>(
      key, "array of `[w, h]`", std::move(meaning),
      [key, list](const ScenarioContext& c, const toml::node& n, CameraSection& s) {
        const toml::array* a = n.as_array();
        if (!a) {
          c.Error(n, key + " must be an array of [w, h]");
          return false;
        }
        // Goes on after a bad entry, so one reading of the scenario reports each wrong size.
        bool ok = true;
        for (const toml::node& e : *a) {
          if (auto p = Pair(c, e, 1, 4096, kSizeError)) {
            (s.*list).push_back({p->first, p->second});
          } else {
            ok = false;
          }
        }
        return ok;
      });
}

const ScenarioSchema<CameraSection>& Schema() {
  using namespace scenario;
  using S = CameraSection;
  // Built on the first call and kept, so the reference returned stays valid.
  static const ScenarioSchema<S> schema(
      "[camera]",
      {
          Boolean("dam_supported", &S::damSupported,
                  "the camera has the direct-access display mode (default true); without it "
                  "parameter 19 answers 20"),
          Boolean("frames_in_dam", &S::framesInDam,
                  "frames come also while DAM is on (a port that breaks DAM)"),
          Custom<S>("no_frames", "boolean",
                    "no frame notification ever comes: the rule `{ op = \"Frames\", every = true, "
                    "drop = true }`, so a run that starts no preview or movie fails with FAULT "
                    "NEVER FIRED",
                    [](const ScenarioContext& c, const toml::node& n, S& s) {
                      auto v = detail::Boolean(c, "no_frames", n);
                      // Keeps the position rather than a flag, because ApplyCamera gives it to the
                      // rule it makes. `no_frames = false` is accepted and does nothing.
                      if (v && *v) s.noFramesWhere = ScenarioWhere(c.file, n);
                      return v.has_value();
                    }),
          Integer("dam_value_read_back", &S::damValueReadBack, kI32Min, kI32Max,
                  "parameter 19 always reads back this on/off value"),
          Custom<S>("dam_record_read_back", "array `[x, y]`",
                    "parameter 19 always reads back this record",
                    [](const ScenarioContext& c, const toml::node& n, S& s) {
                      s.damRecordReadBack =
                          Pair(c, n, kI32Min, kI32Max, "dam_record_read_back must be [x, y]");
                      return s.damRecordReadBack.has_value();
                    }),
          Integer("mode_read_back", &S::modeReadBack, kI32Min, kI32Max,
                  "`CAM_PARM_MODE` always reads back this mode"),
          Integer("frame_ms", &S::frameMs, 1, 60000, "time between frames (default 100)"),
          Boolean("list_moves", &S::listMoves,
                  "every read of a size, display-size or frame-rate list hands out a new copy "
                  "(another pointer)"),
          Integers("fps_list", &S::fpsList, 1, kU32,
                   "the frame-rate list of every mode (values as the camera stores them: "
                   "`0x0002003C` is 60/2)"),
          Sizes("display_size_list", &S::displayList, "the display-size list of every mode"),
          Sizes("size_list", &S::sizeList, "the picture-size list of every mode"),
          Custom<S>("frame_size", "array `[w, h]`",
                    "preview and movie frames come in this size whatever the display size",
                    [](const ScenarioContext& c, const toml::node& n, S& s) {
                      s.frameSize = Pair(c, n, 1, 4096, kSizeError);
                      return s.frameSize.has_value();
                    }),
          Tables(
              "read_back", &S::readBack,
              ScenarioSchema<ReadBackRow>(
                  "[camera] read_back",
                  {
                      Integer("parm", &ReadBackRow::parm, -0x8000, 0x7FFF, "the parameter id")
                          .Required(),
                      Integer("value", &ReadBackRow::value, kI64Min, kI64Max, "what it reads back")
                          .Required(),
                  }),
              "that value parameter always reads back `value` (a frame timestamp read back "
              "wrong)"),
          Integers("pending_parms", &S::pendingParms, 1, 0x7FFF,
                   "the parameters whose sets the camera applies in the "
                   "background: answered `CAM_PENDING` (-1), then a command-1 "
                   "notification (DONE, or FAIL when the set was refused) 50 ms "
                   "later (default `[259]`, the contrast; `[]`: every set "
                   "answers at once)",
                   "array of parameter ids"),
          Faults(&S::faults, kit::OpTable::Of<CameraOp>(),
                 "see Faults: `result`/`results` on `Create` (sub-key the class, "
                 "`\"Create:0x0102C694\"`), `RegisterNotify`, `SetParm` and "
                 "`GetParm` (sub-key the parameter id, `\"SetParm:19\"`; "
                 "`GetParm` also takes `result` with `output`, the value read "
                 "back; a `SetParm` result of -1 makes the set and sends its "
                 "command-1 completion later; `SetParm` also takes `no_effect`: it "
                 "answers success, or a background parameter's -1 and its DONE "
                 "completion, and sets nothing), `Start` (sub-key the mode), "
                 "`Stop`, `Pause` (`\"Pause:pause\"`, `\"Pause:resume\"`), "
                 "`GetFrame`, `EncodeSnapshot`; `Notify` (sub-key `start`, "
                 "`frame`, `done`, `pause`, `resume`, `encode`, `parm`, "
                 "`abort`): `result` sends that status instead, `delay` sends it "
                 "later (also after the camera is released), `drop` never, "
                 "`in_call` inside the call that caused it (a stop's DONE inside "
                 "`Stop`); `ForeignCamera` and `NullRecord` (same sub-keys, any "
                 "`result`): that notification names another camera, or comes "
                 "without a record; `NotifyCommand`, `NotifySubCommand`, "
                 "`NotifyData` (same sub-keys, `result`: the command, sub-command "
                 "or data the notification carries instead); `EncodeInStop` "
                 "(`result`: an encoding "
                 "notification with that status comes inside the `Stop` call); "
                 "`Frames` (sub-key `preview` or `movie`; `drop`: that start "
                 "sends no frame, not after a resume either)"),
      },
      [](const ScenarioContext&, const toml::table& t, S& s) {
        // Looks at the table itself, because an empty list and a missing key leave the same empty
        // vector in the section.
        s.pendingGiven = t.get("pending_parms") != nullptr;
      });
  return schema;
}

// Copies what the scenario gave over the service's configuration. Cameras read that configuration
// when they are used, so a change also reaches those that already exist, apart from lists they
// have already built.
void ApplyCamera(Host& host, const CameraSection& s, const ScenarioContext&) {
  CameraService* svc = host.Extension<CameraService>("camera");
  camera::CameraConfig& c = svc->config;
  if (s.damSupported) c.damSupported = *s.damSupported;
  if (s.framesInDam) c.framesInDam = *s.framesInDam;
  // No frame ever comes: a drop of every start's frames, so a run that never starts one fails.
  if (!s.noFramesWhere.empty()) {
    // This rule does not come from a faults entry, so it is given the position of the `no_frames`
    // key as its place in the scenario.
    kit::FaultRule& r = svc->faults.Drop(CameraOp::kFrames, 1, -1);
    r.where = s.noFramesWhere;
  }
  if (s.damValueReadBack) c.damValueReadBack = *s.damValueReadBack;
  if (s.modeReadBack) c.modeReadBack = *s.modeReadBack;
  if (s.frameMs) c.frameMs = *s.frameMs;
  if (s.damRecordReadBack) c.damRecordReadBack = *s.damRecordReadBack;
  for (const ReadBackRow& r : s.readBack) c.readBack[r.parm] = static_cast<intptr_t>(r.value);
  if (s.listMoves) c.listMoves = *s.listMoves;
  if (s.frameSize) c.frameSize = *s.frameSize;
  // The three lists are appended to what is there, while the background parameters below replace
  // the old set.
  c.displayList.insert(c.displayList.end(), s.displayList.begin(), s.displayList.end());
  c.sizeList.insert(c.sizeList.end(), s.sizeList.begin(), s.sizeList.end());
  c.fpsList.insert(c.fpsList.end(), s.fpsList.begin(), s.fpsList.end());
  if (s.pendingGiven) c.pendingParms = {s.pendingParms.begin(), s.pendingParms.end()};
  ArmFaults(svc->faults, s.faults);
}

}  // namespace

// The section is added by a function of its own, separate from Attach, so the scenario's keys can
// be made known without a host.
ServiceRegistration CameraRegistration() {
  return {"camera", Attach,
          [] { AddScenarioSection<CameraSection>("camera", Schema(), ApplyCamera); }};
}

namespace camera {

// Gives the live configuration, not a copy, so a change made through it affects running cameras.
// Null when the service is absent.
CameraConfig* ConfigOf(Host& host) {
  auto* svc = host.Extension<CameraService>("camera");
  return svc ? &svc->config : nullptr;
}

std::string CallsText(Host& host) {
  auto* svc = host.Extension<CameraService>("camera");
  return svc ? svc->calls.Text() : "";
}

// Grows when a camera is released, since that is when its lists are compared, so a write by a
// module that still holds its camera is not counted yet.
int ListsWritten(Host& host) {
  auto* svc = host.Extension<CameraService>("camera");
  return svc ? svc->listsWritten : 0;
}

// Cameras created and not yet fully released; anything above 0 after a module has closed is a
// reference still held.
int LiveCameras(Host& host) {
  auto* svc = host.Extension<CameraService>("camera");
  return svc ? static_cast<int>(svc->live.size()) : 0;
}

}  // namespace camera
}  // namespace pelk
