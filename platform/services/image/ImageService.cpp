// Images: decoding from a stream on the loop, the ready notification, and drawing through a
// display (see KivImage.h for what a module relies on).
#include "ImageService.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Bitmap.h"
#include "Bridge.h"
#include "CallLog.h"
#include "Classes.h"
#include "Decode.h"
#include "FaultScript.h"
#include "KivDisplay.h"
#include "KivImage.h"
#include "ScenarioSchema.h"

namespace pelk {
namespace {

// FaultKind values are bits: a call site passes FaultScript::Next the mask of kinds it can carry
// out, so several kinds can be joined with | as Finish does. This mask serves the sites that can
// swallow a set or a draw.
constexpr unsigned kNoEffect = static_cast<unsigned>(kit::FaultKind::kNoEffect);

// Knobs of a port whose viewers misbehave; they act on images fed through IIMAGE_SetStream
// (the images under test), never on those ISHELL_LoadImage makes (the references).
struct ImageKnobs {
  // Decoded pixels made wrong by delta in red, green and blue: percent of them, spread evenly
  // in row order, or the first count of them; format "" for every format, else "jpeg" or "png".
  int offPercent = 0;
  // Takes precedence over offPercent when it is not 0.
  int offCount = 0;
  // 0 turns the whole pixel knob off, whatever the other three say.
  int offDelta = 0;
  // Compared with FormatName's answer, so the spelling has to match that function's strings.
  std::string offFormat;
  bool ignoreSetDisplay = false;     // IPARM_DISPLAY is accepted and ignored
  bool drawNothing = false;          // Draw and DrawFrame draw nothing
  // Replaces the whole answer, not single fields, and just for images fed through a stream.
  std::optional<KivImageInfo> info;  // what GetInfo answers once the image is ready
  // A VXM image released before it notified still calls back (kept valid for that call).
  bool vxmNotifyAfterRelease = false;
  // A scripted Notify delay takes the place of this value (see PostNotify).
  int vxmDelayMs = 20;  // a VXM image notifies this long after its data ended
};

// The state that a host's images share. Attach makes it as a host extension, ApplyImage fills in
// the knobs and the fault rules, and ImageObj keeps a plain reference to it, so it has to outlive
// the images and their posted tasks.
struct ImageService {
  Host* host = nullptr;
  kit::FaultScript<ImageOp> faults;
  kit::CallLog<ImageOp> calls;
  ImageKnobs knobs;
};

// 16 * 1048576 = 16777216 bytes. A stream of exactly that size is still taken; one byte more ends
// in Fail(EBADPARM). DecodeNow does not apply the limit.
constexpr size_t kMaxStreamBytes = 16u << 20;

// These strings are more than log text: they are the sub-keys of Decode faults ("Decode:png") and
// the values offFormat is compared with. Renaming one silently detaches the scenarios that use it.
const char* FormatName(image::Format f) {
  switch (f) {
    case image::Format::kJpeg:
      return "jpeg";
    case image::Format::kPng:
      return "png";
    case image::Format::kGif:
      return "gif";
    case image::Format::kBmp:
      return "bmp";
    default:
      return "unknown";
  }
}

// One class serves viewers, decoders and the image object; they differ in format_ and vxm_.
// SetStream posts a read, ReadSome gathers bytes until the stream ends, Finish decodes them into
// pic_, and PostNotify calls the registered function from the loop. Notify may come before or
// after the data: whichever is second posts the call. Drawing cuts frames out of one cached bitmap
// (Strip) that holds all frames side by side. Posted work holds a weak pointer to alive_, because
// the image can be released while that work waits.
class ImageObj : public kit::RefCounted<IImage, ImageObj> {
 public:
  // format kUnknown: the image object (takes its decoder's format, or sniffs). vxm: a VXM viewer,
  // whose decoding is scripted (it takes any data and shows a fixed picture).
  ImageObj(ImageService& svc, image::Format format, bool vxm = false)
      : RefCounted(&kVtbl), svc_(svc), format_(format), vxm_(vxm) {}
  // The table's address identifies the class, so an IImage implemented elsewhere, or a null one,
  // gives nullptr instead of a wrong cast. IPARM_DECODER depends on this.
  static ImageObj* From(IImage* p) {
    return p && p->pvt == &kVtbl ? kit::Iface<IImage, ImageObj>::From(p) : nullptr;
  }

  void LastRelease() {
    // The broken port: a pending VXM notification outlives the last release.
    if (vxm_ && notify_ && !notified_ && svc_.knobs.vxmNotifyAfterRelease) {
      // The object now owns itself and is deleted after its late callback. If the data is still
      // being read, FinishVxm or Fail posts that callback later; if decoding is over, it is posted
      // here. Should one already be waiting, the later of the two finds alive_ expired and
      // returns.
      zombie_ = true;
      if (done_) PostNotify();
      return;
    }
    delete this;
  }

  // Decodes bytes at once (ISHELL_LoadImage); the notification still comes from the loop.
  void DecodeNow(const uint8_t* data, size_t size) {
    // fromStream_ stays false here, which keeps the knobs and the no_effect faults away from this
    // image. A Decode fault is still drawn from the script. No function is registered yet, so
    // Finish posts nothing; a later Notify does, because done_ is set.
    bytes_.assign(data, data + size);
    Finish();
  }

  void Draw(int x, int y) {
    if (DrawsNothing()) return;
    DrawPart(current_, true, x, y);
  }
  void DrawFrame(int frame, int x, int y) {
    if (DrawsNothing()) return;
    // A negative frame means the current one with IPARM_OFFSET and IPARM_SIZE applied, just as
    // Draw does. A frame given by number is drawn whole and ignores both.
    if (frame < 0) {
      DrawPart(current_, true, x, y);
    } else {
      DrawPart(frame, false, x, y);
    }
  }
  void GetInfo(KivImageInfo* pi) {
    if (!pi) return;
    *pi = KivImageInfo{};
    // Before the data has ended, and after an error, the caller gets a zeroed record instead of
    // its old contents.
    if (!ready()) return;
    int fw = FrameWidth();
    // The width of all frames together: two frames of 8 give cx 16 and cxFrame 8.
    pi->cx = static_cast<uint16_t>(StripWidth());
    pi->cy = static_cast<uint16_t>(Height());
    pi->nColors = pic_.colors;
    // Counts decoded frames. A single picture cut into frames by IPARM_CXFRAME or IPARM_NFRAMES
    // still reports 0.
    pi->bAnimated = pic_.frames.size() > 1 ? 1 : 0;
    pi->cxFrame = static_cast<uint16_t>(fw);
    if (fromStream_ && svc_.knobs.info) *pi = *svc_.knobs.info;
  }
  void SetParam(int parm, intptr_t p1, intptr_t p2) {
    // no_effect on an image under test: a parameter it would take is taken and not applied.
    if (const char* name = SettableParmName(parm)) {
      // fromStream_ is tested first so that reference images do not use up scripted calls. It
      // becomes true in SetStream, so a parameter set before the stream is applied normally.
      if (fromStream_ && svc_.faults.Next(ImageOp::kSetParm, name, kNoEffect)) {
        svc_.calls.Record(ImageOp::kSetParm, std::string(name) + " (no effect)", 0);
        return;
      }
    }
    switch (parm) {
      case IPARM_SIZE:
        // A value of 0 or less sets no limit in that direction (see DrawPart).
        size_ = {static_cast<int>(p1), static_cast<int>(p2)};
        break;
      case IPARM_OFFSET:
        offset_ = {static_cast<int>(p1), static_cast<int>(p2)};
        break;
      case IPARM_CXFRAME:
        if (p1 > 0) cxFrame_ = static_cast<int>(p1);
        break;
      case IPARM_NFRAMES:
        // The frame width comes from the strip, so the picture has to be ready; an earlier call is
        // dropped. A strip of 100 cut into 3 gives frames of 33, and the last column is left over.
        if (p1 > 0 && ready()) cxFrame_ = std::max(1, StripWidth() / static_cast<int>(p1));
        break;
      case IPARM_RATE:
        rate_ = static_cast<int>(p1);
        break;
      case IPARM_REDRAW:
        redraw_ = reinterpret_cast<PFNIMAGEREDRAW>(p1);
        redrawData_ = reinterpret_cast<void*>(p2);
        break;
      case IPARM_DISPLAY: {
        // Leaves before a reference is taken. Later draws go to the display held so far, or to one
        // that Display() creates.
        if (fromStream_ && svc_.knobs.ignoreSetDisplay) break;
        auto* d = reinterpret_cast<IDisplay*>(p1);
        // The new display is referenced before the old one is released, so passing the display
        // already held cannot free it in between. A null p1 just lets go of the old one.
        if (d) IDISPLAY_AddRef(d);
        if (display_) IDISPLAY_Release(display_);
        display_ = d;
        break;
      }
      case IPARM_DECODER:
        // Copies what the decoder stands for and keeps no reference, so the caller may release it
        // straight away. It has to be set before the data ends, since Finish reads both fields.
        if (ImageObj* dec = From(reinterpret_cast<IImage*>(p1))) {
          format_ = dec->format_;
          vxm_ = dec->vxm_;
        }
        break;
      case IPARM_SCALE:
        // Negative values become 0, which means the decoded size in that direction.
        scale_ = {static_cast<int>(std::max<intptr_t>(0, p1)),
                  static_cast<int>(std::max<intptr_t>(0, p2))};
        // One side over the limit cancels both: 5000 x 10 becomes {0, 0}, the unscaled picture.
        if (scale_.first > 4096 || scale_.second > 4096) scale_ = {0, 0};
        // The cached strip was made at the old scale; keeping it would make DrawPart cut frames at
        // wrong places.
        DropStrip();
        break;
      case IPARM_EXTQUERY:
        ExtQuery(reinterpret_cast<KivImageQuery*>(p1), reinterpret_cast<int*>(p2));
        break;
      case IPARM_GETBITMAP: {
        auto** out = reinterpret_cast<IBmp**>(p1);
        auto* status = reinterpret_cast<int*>(p2);
        Bitmap* b = ready() ? Strip() : nullptr;
        if (out) *out = nullptr;
        if (b && out) {
          // The caller gets a reference of its own, so the bitmap survives a later DropStrip or
          // the release of the image.
          b->AddRef();
          *out = b->iface();
        }
        // ENOMEMORY means the picture is ready but no bitmap could be made; EBADSTATE covers both
        // a picture that is not ready and a null p1.
        if (status) *status = b && out ? SUCCESS : ready() && out ? ENOMEMORY : EBADSTATE;
        break;
      }
      default:
        break;
    }
  }
  // Animates a picture of several frames at (x, y): each frame for its own delay (or the
  // IPARM_RATE delay), drawn and shown, then the IPARM_REDRAW callback.
  void Start(int x, int y) {
    // Ends a running animation first, so that two timers do not advance current_ together.
    // current_ is not reset: a restarted animation goes on from the frame it stopped at.
    Stop();
    // Frames() counts by frame width, so a still picture cut by IPARM_CXFRAME can be animated too.
    // With a single frame nothing is drawn at all.
    if (!ready() || Frames() < 2) return;
    at_ = {x, y};
    animating_ = true;
    ShowAndArm();
  }
  void Stop() {
    if (animating_) svc_.host->loop().CancelHostTimer(this);
    animating_ = false;
  }

  void SetStream(IAStream* s) {
    // The old stream goes first, because its pending Readable would otherwise call back into an
    // image that now expects other data.
    DropStream();
    bytes_.clear();
    pic_ = image::Picture{};
    done_ = false;
    notified_ = false;
    error_ = 0;
    // From here on the knobs and no_effect faults apply to this image, even when s is null.
    fromStream_ = true;
    int r = SUCCESS;
    if (s) {
      // The image holds its own reference until DropStream, so the caller can release the stream
      // after this call.
      IASTREAM_AddRef(s);
      stream_ = s;
      // Reading starts from the loop and not here, so the notification does not arrive inside this
      // call.
      ScheduleRead();
    } else {
      // The error goes to the call log alone. The image stays unfinished, and a registered
      // function keeps waiting for the next stream.
      r = EBADPARM;
    }
    svc_.calls.Record(ImageOp::kSetStream, FormatName(format_), r);
  }
  void Notify(PFNIMAGEINFO fn, void* user) {
    // One registration is held at a time: a new one replaces the old, and a null fn withdraws it.
    notify_ = fn;
    user_ = user;
    notified_ = false;
    constexpr unsigned kInCall = static_cast<unsigned>(kit::FaultKind::kInCall);
    if (fn && svc_.faults.Next(ImageOp::kNotify, "in_call", kInCall)) {
      // The port answers inside the call: what the stream already holds is decoded at once.
      if (!done_ && stream_) ReadSome();
      if (done_ && !silent_) {
        // If ReadSome has just finished the data, Finish saw notify_ set and posted a notification
        // as well. Clearing it makes that posted run return without a second call.
        notify_ = nullptr;
        notified_ = true;
        KivImageInfo info{};
        GetInfo(&info);
        svc_.calls.Record(ImageOp::kNotify, "in call", error_);
        // The callback may release the image, so no member is touched after it.
        fn(user, iface(), error_ ? nullptr : &info, error_);
      }
      // When the stream had to wait, the registration stays in place and the end of the data posts
      // the call as usual.
      return;
    }
    if (done_ && fn) PostNotify();
  }

 private:
  // Clearing the flag tells a notification that is still inside its callback that the object is
  // gone; it holds the flag itself, not the image. The timer and the stream are stopped next,
  // since both were given this.
  ~ImageObj() {
    *alive_ = false;
    Stop();
    DropStream();
    if (display_) IDISPLAY_Release(display_);
    if (strip_) strip_->Release();
  }
  // Three conditions, because a scripted result of 0 ends decoding without an error and without a
  // picture. Such an image notifies with error 0 and a zeroed record, yet draws nothing.
  bool ready() const { return done_ && !error_ && !pic_.frames.empty(); }
  bool DrawsNothing() const { return fromStream_ && svc_.knobs.drawNothing; }
  // The sub-key of a parameter SetParm would act on (a set, not a query), else nullptr.
  static const char* SettableParmName(int parm) {
    // IPARM_EXTQUERY and IPARM_GETBITMAP fall to the default, so they cannot consume a SetParm
    // fault.
    switch (parm) {
      case IPARM_SIZE:
        return "size";
      case IPARM_OFFSET:
        return "offset";
      case IPARM_CXFRAME:
        return "cxframe";
      case IPARM_NFRAMES:
        return "nframes";
      case IPARM_RATE:
        return "rate";
      case IPARM_REDRAW:
        return "redraw";
      case IPARM_DISPLAY:
        return "display";
      case IPARM_DECODER:
        return "decoder";
      case IPARM_SCALE:
        return "scale";
      default:
        return nullptr;
    }
  }
  // The drawn size of one decoded frame (scaled when IPARM_SCALE says so).
  int Width() const { return scale_.first > 0 ? scale_.first : pic_.width; }
  int Height() const { return scale_.second > 0 ? scale_.second : pic_.height; }
  // Counts decoded frames at their drawn width; cxFrame_ has no part in it, as it merely cuts this
  // width differently.
  int StripWidth() const { return Width() * static_cast<int>(pic_.frames.size()); }
  int FrameWidth() const { return cxFrame_ > 0 ? cxFrame_ : Width(); }
  // A still picture 60 wide with cxFrame_ 20 has 3 frames. The result is at least 1, even when a
  // frame is wider than the strip or there is no picture, so the modulo in ShowAndArm has no zero
  // divisor.
  int Frames() const { return std::max(1, StripWidth() / std::max(1, FrameWidth())); }
  void DropStrip() {
    if (strip_) strip_->Release();
    strip_ = nullptr;
  }
  // One animation step: draw, show, call back, then arm the timer for the next step. The timer
  // comes last because the callback may call Stop.
  void ShowAndArm() {
    DrawPart(current_, false, at_.first, at_.second);
    if (IDisplay* d = Display()) IDISPLAY_Update(d);
    if (redraw_) redraw_(redrawData_);
    if (!animating_) return;  // the callback stopped it
    // delays has one entry for each decoded frame, while current_ may run further when the picture
    // is cut by width; those extra frames use the delay of frame 0.
    size_t k = static_cast<size_t>(current_) < pic_.delays.size() ? current_ : 0;
    // Stored delays are hundredths of a second: 5 becomes 50 ms. IPARM_RATE is already in
    // milliseconds.
    int ms = rate_ > 0 ? rate_ : pic_.delays[k] * 10;
    // A delay of 0 would re-arm at once and keep the loop busy.
    if (ms <= 0) ms = 100;
    std::weak_ptr<bool> alive = alive_;
    svc_.host->loop().SetHostTimer(ms, this, [this, alive] {
      auto a = alive.lock();
      if (!a || !*a || !animating_) return;
      // Frames() is asked again at each step, so a frame width changed during the animation brings
      // current_ back into range.
      current_ = (current_ + 1) % Frames();
      ShowAndArm();
    });
  }

  void DropStream() {
    if (stream_) {
      // OnReadable gets a bare this with no alive_ check, so a pending wait has to be cancelled
      // before the stream or the image goes.
      IASTREAM_Cancel(stream_);
      IASTREAM_Release(stream_);
      stream_ = nullptr;
    }
  }
  void ScheduleRead() {
    std::weak_ptr<bool> alive = alive_;
    // Remembered for comparison only: if SetStream put another stream in place before the task
    // runs, this task does nothing and the new stream's own task reads.
    IAStream* s = stream_;
    svc_.host->loop().Post([this, alive, s] {
      auto a = alive.lock();
      if (a && *a && stream_ == s) ReadSome();
    });
  }
  static void OnReadable(void* p) { static_cast<ImageObj*>(p)->ReadSome(); }
  // Reads what the stream has; waits for Readable on a would-block; decodes at the end.
  void ReadSome() {
    if (!stream_) return;
    uint8_t buf[4096];
    // Takes all that is available in one go and leaves in one of four ways: size limit, wait, end
    // of data, or error.
    for (;;) {
      int32_t r = IASTREAM_Read(stream_, buf, sizeof buf);
      if (r > 0) {
        // Caps the reported count at the buffer size, so the copy below stays inside buf.
        size_t n = std::min<size_t>(static_cast<size_t>(r), sizeof buf);
        // Tested before the copy, so bytes_ does not grow past the limit even for a moment.
        if (bytes_.size() + n > kMaxStreamBytes) {
          Fail(EBADPARM);
          return;
        }
        bytes_.insert(bytes_.end(), buf, buf + n);
        continue;
      }
      if (r == KIV_SOURCE_WAIT) {
        // bytes_ keeps what was read so far, and the next ReadSome appends to it.
        IASTREAM_Readable(stream_, &ImageObj::OnReadable, this);
        return;
      }
      if (r == 0) {
        // The stream is released before decoding, so no reference to it is held while the image
        // reports itself ready.
        DropStream();
        Finish();
      } else {
        Fail(EFAILED);
      }
      return;
    }
  }
  // Ends the image when its data could not be read. It sets the same final state as a failed
  // decode but consumes no Decode fault and records no Decode call.
  void Fail(int err) {
    DropStream();
    bytes_.clear();
    done_ = true;
    error_ = err;
    if (notify_) PostNotify();
  }
  void Finish() {
    if (vxm_) {
      FinishVxm();
      return;
    }
    image::Format f = format_;
    // Decides for this data alone: format_ stays kUnknown, so the next stream is sniffed afresh.
    if (f == image::Format::kUnknown) f = image::Sniff(bytes_.data(), bytes_.size());
    constexpr unsigned kAccepts = static_cast<unsigned>(kit::FaultKind::kResult) |
                                  static_cast<unsigned>(kit::FaultKind::kDrop);
    // Asked once for each decode, under the name of the format in use, so a rule for "Decode:png"
    // does not count JPEG pictures.
    auto fault = svc_.faults.Next(ImageOp::kDecode, FormatName(f), kAccepts);
    std::string why;
    if (fault && fault->kind == kit::FaultKind::kDrop) {
      // pic_ stays empty, so a dropped decode also leaves the image without anything to draw.
      silent_ = true;
    } else if (fault) {
      // The decoder is not run. A value of 0 is allowed and gives an image with no error and no
      // picture.
      error_ = static_cast<int>(fault->value);
    } else if (f == image::Format::kUnknown ||
               !image::Decode(f, bytes_.data(), bytes_.size(), &pic_, &why)) {
      error_ = EBADPARM;
    }
    svc_.calls.Record(ImageOp::kDecode,
                      std::string(FormatName(f)) + " " + std::to_string(bytes_.size()) +
                          (why.empty() ? "" : " " + why),
                      error_);
    // The compressed data is no longer needed once pic_ is filled, and the image may live long.
    bytes_.clear();
    bytes_.shrink_to_fit();
    done_ = true;
    // Has to come before the first Strip(), which copies the pixels.
    if (!error_ && fromStream_) SpoilPixels(f);
    // A strip left from an earlier stream would show the old picture.
    DropStrip();
    // Has to stay the last step, as PostNotify may delete the object.
    if (notify_) PostNotify();
  }
  // VXM: any data is taken; the picture is a fixed grey square.
  void FinishVxm() {
    auto fault = svc_.faults.Next(ImageOp::kDecode, "vxm",
                                  static_cast<unsigned>(kit::FaultKind::kResult) |
                                      static_cast<unsigned>(kit::FaultKind::kDrop));
    if (fault && fault->kind == kit::FaultKind::kDrop) {
      silent_ = true;
    } else if (fault) {
      error_ = static_cast<int>(fault->value);
    } else {
      // One 16 x 16 frame. Colours keep alpha in the low byte, so 0x808080FF is opaque mid grey.
      // The pixel knob is not applied to it.
      constexpr int kSide = 16;
      pic_.width = pic_.height = kSide;
      pic_.frames.assign(1, std::vector<uint32_t>(kSide * kSide, 0x808080FFu));
      pic_.delays.assign(1, 0);
    }
    svc_.calls.Record(ImageOp::kDecode, "vxm " + std::to_string(bytes_.size()), error_);
    bytes_.clear();
    done_ = true;
    DropStrip();
    if (notify_) PostNotify();
  }
  // The pixel knob: moves red, green and blue of the chosen pixels by the delta (downwards where
  // upwards would leave the range).
  void SpoilPixels(image::Format f) {
    const ImageKnobs& k = svc_.knobs;
    // Nothing to do without a delta, without a share or a count, or when a scripted result left no
    // picture.
    if (!k.offDelta || (!k.offPercent && !k.offCount) || pic_.frames.empty()) return;
    if (!k.offFormat.empty() && k.offFormat != FormatName(f)) return;
    // Later frames of an animation keep their decoded pixels.
    auto& px = pic_.frames[0];
    const size_t n = px.size();
    auto move = [&](uint32_t c, int shift) {
      int v = static_cast<int>((c >> shift) & 0xFF);
      // With a delta of 100, 64 becomes 164, while 200 would reach 300 and becomes 100 instead.
      // When both directions leave the range (100 with a delta of 200), the clamp below makes it
      // 0.
      v = v + k.offDelta <= 255 ? v + k.offDelta : v - k.offDelta;
      return (c & ~(0xFFu << shift)) | (static_cast<uint32_t>(std::clamp(v, 0, 255)) << shift);
    };
    for (size_t i = 0; i < n; ++i) {
      // A pixel is chosen where the running share reaches the next whole number. At 25 percent, i
      // = 3 gives 4 * 25 / 100 = 1 against 3 * 25 / 100 = 0, so pixels 3, 7, 11 and so on are
      // moved. A count larger than the picture takes all of it.
      bool off = k.offCount ? i < static_cast<size_t>(k.offCount)
                            : (i + 1) * k.offPercent / 100 > i * k.offPercent / 100;
      // Shifts 8, 16 and 24 are the colour channels; the low byte, alpha, stays as decoded.
      if (off) px[i] = move(move(move(px[i], 8), 16), 24);
    }
  }
  // Arranges the call to the registered function on a later turn of the loop. It may delete the
  // object, so callers do nothing with the image afterwards.
  void PostNotify() {
    if (silent_) {
      // A silent image has no later run that could free it, so a released one is freed here.
      if (zombie_) delete this;
      return;
    }
    std::weak_ptr<bool> alive = alive_;
    auto run = [this, alive] {
      // Holding the flag through the callback lets the last line ask whether the object still
      // exists without touching the object.
      auto a = alive.lock();
      if (!a || !*a || !notify_) return;
      PFNIMAGEINFO fn = notify_;
      // Cleared before the call, so the callback can register again without its new registration
      // being lost.
      notify_ = nullptr;  // one call per registration
      notified_ = true;
      KivImageInfo info{};
      GetInfo(&info);
      svc_.calls.Record(ImageOp::kNotify, zombie_ ? "after release" : "", error_);
      fn(user_, iface(), error_ ? nullptr : &info, error_);
      if (*a && zombie_) delete this;  // the callback may have released the image itself
    };
    constexpr unsigned kDelay = static_cast<unsigned>(kit::FaultKind::kDelay);
    // A scripted delay comes first and replaces the VXM delay instead of adding to it.
    if (auto f = svc_.faults.Next(ImageOp::kNotify, {}, kDelay)) {
      svc_.host->loop().SetHostTimer(f->value, this, run);
    } else if (vxm_) {
      svc_.host->loop().SetHostTimer(svc_.knobs.vxmDelayMs, this, run);
    } else {
      svc_.host->loop().Post(run);
    }
  }

  // All frames side by side in one bitmap (alpha kept, scaled nearest-neighbour), made on first
  // use; nullptr when no bitmap can hold them (Bitmap::Fits).
  Bitmap* Strip() {
    // Reused until DropStrip, which runs when the scale changes or new data is decoded. The result
    // belongs to the image; a caller that keeps it has to add a reference.
    if (strip_) return strip_;
    const int w = Width(), h = Height(), n = static_cast<int>(pic_.frames.size());
    const int w0 = pic_.width, h0 = pic_.height;
    // Computed in 64 bits because the product can pass the int range: 4096 * 524288 is 2147483648,
    // one more than INT32_MAX.
    const int64_t total = int64_t{w} * n;
    if (total > INT32_MAX) return nullptr;
    strip_ = Bitmap::Make(static_cast<int>(total), h, 32, KIV_SCHEME_8888);
    if (!strip_) return nullptr;
    // Each row of the strip is written whole: 32-bit pixels keep every bit of the frame's words.
    std::vector<uint32_t> row(static_cast<size_t>(total));
    for (int y = 0; y < h; ++y) {
      // Scaling 8 rows to 4 takes source rows 0, 2, 4 and 6; scaling them to 16 uses each row
      // twice. Since y < h, the result stays below h0.
      const size_t sy = static_cast<size_t>(y) * h0 / h;
      for (int f = 0; f < n; ++f) {
        const uint32_t* in = pic_.frames[f].data() + sy * w0;
        uint32_t* out = row.data() + static_cast<size_t>(f) * w;
        for (int x = 0; x < w; ++x) out[x] = in[static_cast<size_t>(x) * w0 / w];
      }
      // Copied row by row through Row(y), so the code does not depend on how far apart the
      // bitmap's rows are.
      if (!row.empty()) std::memcpy(strip_->Row(y), row.data(), row.size() * sizeof(uint32_t));
    }
    return strip_;
  }
  // Creates a display on the first draw if none was set. It is then held like one from
  // IPARM_DISPLAY and released with the image; a failed creation is tried again at the next draw.
  IDisplay* Display() {
    if (!display_) {
      IDisplay* d = nullptr;
      if (ISHELL_CreateInstance(svc_.host->shell(), KIVCLSID_DISPLAY, &d) == SUCCESS) display_ = d;
    }
    return display_;
  }
  // Draws one frame at (x, y): with part set, the part (offset, size) of it.
  void DrawPart(int frame, bool part, int x, int y) {
    if (!ready()) return;
    const int fw = FrameWidth();
    if (frame < 0 || frame >= Frames()) return;
    int sx = frame * fw, sy = 0, cx = fw, cy = Height();
    if (part) {
      // For a 20 x 10 frame with offset (4, 2) and size (6, 5): sx = 4 and sy = 2, the rest of the
      // frame is 16 x 8, and the size cuts it to 6 x 5. The clamp keeps the part from reaching
      // into the neighbouring frame.
      sx += std::clamp(offset_.first, 0, fw);
      sy = std::clamp(offset_.second, 0, Height());
      cx = fw - (sx - frame * fw);
      cy = Height() - sy;
      if (size_.first > 0) cx = std::min(cx, size_.first);
      if (size_.second > 0) cy = std::min(cy, size_.second);
    }
    IDisplay* d = Display();
    Bitmap* strip = Strip();
    // An offset at or past the frame's edge leaves a width or height of 0, and nothing is drawn.
    if (!d || !strip || cx <= 0 || cy <= 0) return;
    // no_effect on an image under test: a draw that would put pixels on the display puts none.
    if (fromStream_ && svc_.faults.Next(ImageOp::kDraw, {}, kNoEffect)) {
      svc_.calls.Record(ImageOp::kDraw,
                        std::to_string(x) + "," + std::to_string(y) + " (no effect)", 0);
      return;
    }
    // Blending is needed just for pictures with alpha; the others are copied as they are.
    IDISPLAY_BitBlt(d, x, y, cx, cy, strip->iface(), sx, sy,
                    pic_.alpha ? KIV_ROP_BLEND : KIV_ROP_COPY);
    svc_.calls.Record(ImageOp::kDraw, std::to_string(x) + "," + std::to_string(y), 0);
  }
  void ExtQuery(KivImageQuery* q, int* result) {
    // Without a place for the result the query is not carried out, and pData stays untouched.
    if (!result) return;
    if (!q || !q->pData || !ready()) {
      *result = EBADPARM;
      return;
    }
    auto* w = static_cast<uint32_t*>(q->pData);
    const uint32_t frames = static_cast<uint32_t>(pic_.frames.size());
    // A known id with too small a buffer matches none of the branches and ends as EUNSUPPORTED.
    if (q->id == KIV_IMGQUERY_NFRAMES && q->nSize >= 4) {
      w[0] = frames;
    } else if (q->id == KIV_IMGQUERY_SIZE && q->nSize >= 8) {
      // The decoded size of one frame, unaffected by IPARM_SCALE, unlike the sizes from GetInfo.
      w[0] = static_cast<uint32_t>(pic_.width);
      w[1] = static_cast<uint32_t>(pic_.height);
    } else if (q->id == KIV_IMGQUERY_DELAY && q->nSize >= 4) {
      // The word is input and output: it brings the frame index and takes away that frame's delay
      // in hundredths of a second.
      if (w[0] >= frames) {
        *result = EBADPARM;
        return;
      }
      w[0] = pic_.delays[w[0]];
    } else if (q->id == KIV_IMGQUERY_ALPHA && q->nSize >= 12) {
      // The buffer holds x at byte 0, y at byte 4, and at byte 8 the address where the alpha value
      // goes.
      auto* words = static_cast<int32_t*>(q->pData);
      int px = words[0], py = words[1];
      uint32_t* answer = *reinterpret_cast<uint32_t**>(static_cast<char*>(q->pData) + 8);
      // The coordinates refer to the scaled strip, so x reaches across all frames: with two frames
      // of 8, x = 9 is column 1 of the second.
      if (px < 0 || py < 0 || px >= StripWidth() || py >= Height() || !answer) {
        *result = EBADPARM;
        return;
      }
      Bitmap* strip = Strip();
      if (!strip) {
        *result = ENOMEMORY;
        return;
      }
      *answer = strip->Raw(px, py) & 0xFF;
    } else {
      *result = EUNSUPPORTED;
      return;
    }
    *result = SUCCESS;
  }

  using B = kit::Bridge<IImage, ImageObj>;
  // The entries are positional and have to follow the order of IImageVtbl. From also uses the
  // table's address to recognise this class.
  static constexpr IImageVtbl kVtbl = {B::Slot<&ImageObj::AddRef>,    B::Slot<&ImageObj::Release>,
                                       B::Slot<&ImageObj::Draw>,      B::Slot<&ImageObj::DrawFrame>,
                                       B::Slot<&ImageObj::GetInfo>,   B::Slot<&ImageObj::SetParam>,
                                       B::Slot<&ImageObj::Start>,     B::Slot<&ImageObj::Stop>,
                                       B::Slot<&ImageObj::SetStream>, B::Slot<&ImageObj::Notify>};

  ImageService& svc_;
  image::Format format_;
  bool vxm_ = false;
  bool fromStream_ = false;  // fed through SetStream: an image under test
  bool notified_ = false;    // the registered function was called
  bool zombie_ = false;      // released, kept for a notification that outlives it
  // Tasks and timers hold this weakly. It is cleared and dropped with the object, so late work
  // sees that this is no longer valid.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  IAStream* stream_ = nullptr;
  std::vector<uint8_t> bytes_;
  image::Picture pic_;
  // Decoding is over, with or without success; ready() tells the two apart.
  bool done_ = false;
  bool silent_ = false;
  int error_ = 0;
  // Set while a call is owed; clearing it is what limits a registration to one call.
  PFNIMAGEINFO notify_ = nullptr;
  void* user_ = nullptr;
  PFNIMAGEREDRAW redraw_ = nullptr;
  void* redrawData_ = nullptr;
  // An owned reference, either from IPARM_DISPLAY or created by Display().
  IDisplay* display_ = nullptr;
  Bitmap* strip_ = nullptr;
  std::pair<int, int> size_{0, 0};
  std::pair<int, int> offset_{0, 0};
  // 0 means that a frame is as wide as one decoded frame.
  int cxFrame_ = 0;
  int current_ = 0;  // the frame Draw shows
  std::pair<int, int> scale_{0, 0};
  int rate_ = 0;
  bool animating_ = false;
  std::pair<int, int> at_{0, 0};
};

// Image resources begin with a header: byte 0 its length, the MIME type from byte 2.
IImage* FromResource(ImageService& svc, const std::vector<uint8_t>& data, bool resource) {
  const uint8_t* bytes = data.data();
  size_t size = data.size();
  image::Format f = image::Format::kUnknown;
  if (resource) {
    // The shortest header has 3 bytes: its length, byte 1, and one byte of type. The length must
    // not exceed the data, or the pointer below would pass its end.
    if (size < 3 || data[0] < 3 || data[0] > size) return nullptr;
    // strnlen stops at the header's end, so a type without a terminator is not read into the
    // picture. For "image/png" with its terminator, byte 0 is 12, the name has at most 10 bytes,
    // and the picture starts at byte 12.
    std::string mime(reinterpret_cast<const char*>(bytes + 2),
                     strnlen(reinterpret_cast<const char*>(bytes + 2), data[0] - 2u));
    f = image::FormatOfMime(mime);
    bytes += data[0];
    size -= data[0];
  } else {
    f = image::Sniff(bytes, size);
  }
  // Refused before an object exists. Data of a known format that fails to decode still gives an
  // image, whose error comes through Notify.
  if (f == image::Format::kUnknown) return nullptr;
  auto* img = new ImageObj(svc, f);
  img->DecodeNow(bytes, size);
  return img->iface();
}

struct ImageClass {
  KivClsId cls;
  image::Format format;
  bool vxm;
};
// Attach registers these classes, and the scenario check accepts just these in absent_classes.
// Viewer and decoder entries of a format build the same kind of object.
constexpr ImageClass kClasses[] = {{KIVCLSID_JPEG, image::Format::kJpeg, false},
                                   {KIVCLSID_JPEG_PELK, image::Format::kJpeg, false},
                                   {KIVCLSID_PNG, image::Format::kPng, false},
                                   {KIVCLSID_PNG_PELK, image::Format::kPng, false},
                                   {KIVCLSID_GIF, image::Format::kGif, false},
                                   {KIVCLSID_BMP, image::Format::kBmp, false},
                                   {KIVCLSID_VXM, image::Format::kUnknown, true},
                                   {KIVCLSID_VXM_PELK, image::Format::kUnknown, true},
                                   {KIVCLSID_JPEGDECODER, image::Format::kJpeg, false},
                                   {KIVCLSID_JPEGDECODER_PELK, image::Format::kJpeg, false},
                                   {KIVCLSID_PNGDECODER, image::Format::kPng, false},
                                   {KIVCLSID_PNGDECODER_PELK, image::Format::kPng, false},
                                   {KIVCLSID_IMAGE, image::Format::kUnknown, false}};

// A port without the class: it cannot be created and no MIME type leads to it.
void RemoveClass(Host& host, KivClsId cls) {
  // Both steps are needed: with the handlers left in place, a MIME lookup would still name a class
  // that cannot be created. Another id for the same format is not affected.
  host.classes().Unregister(cls);
  host.RemoveMimeHandlers(cls);
}

void Attach(Host& host) {
  // ApplyImage looks the service up under this same key.
  auto* svc = host.SetExtension("image", std::make_shared<ImageService>());
  // Images reach the loop and the shell through this pointer, so it is set before any class can be
  // created.
  svc->host = &host;
  host.AddService("image", &svc->faults, &svc->calls);
  for (const ImageClass& c : kClasses) {
    // Copied out of the table so that the factory lambda holds plain values.
    image::Format f = c.format;
    bool vxm = c.vxm;
    host.classes().Register(c.cls, [svc, f, vxm](KivClsId, void** out) {
      *out = (new ImageObj(*svc, f, vxm))->iface();
      return SUCCESS;
    });
  }
  for (const char* t : {"image/jpeg", "jpeg", "jpg"}) {
    host.AddMimeHandler(KIVCLSID_VIEWER, t, KIVCLSID_JPEG);
    host.AddMimeHandler(KIVCLSID_IMAGEDECODER, t, KIVCLSID_JPEGDECODER);
  }
  for (const char* t : {"image/png", "png"}) {
    host.AddMimeHandler(KIVCLSID_VIEWER, t, KIVCLSID_PNG);
    host.AddMimeHandler(KIVCLSID_IMAGEDECODER, t, KIVCLSID_PNGDECODER);
  }
  for (const char* t : {"image/vxm", "vxm"}) host.AddMimeHandler(KIVCLSID_VIEWER, t, KIVCLSID_VXM);
  // The handlers of any base (0): the viewers.
  for (const char* t : {"image/jpeg", "jpeg"}) host.AddMimeHandler(0, t, KIVCLSID_JPEG);
  for (const char* t : {"image/png", "png"}) host.AddMimeHandler(0, t, KIVCLSID_PNG);
  for (const char* t : {"image/vxm", "vxm"}) host.AddMimeHandler(0, t, KIVCLSID_VXM);
  // The viewers of every format are also found with base 0 (as documents ask for them).
  for (const char* t : {"image/gif", "gif"}) host.AddMimeHandler(0, t, KIVCLSID_GIF);
  for (const char* t : {"image/bmp", "bmp"}) host.AddMimeHandler(0, t, KIVCLSID_BMP);
  for (const char* t : {"image/gif", "gif"}) host.AddMimeHandler(KIVCLSID_VIEWER, t, KIVCLSID_GIF);
  for (const char* t : {"image/bmp", "bmp"}) host.AddMimeHandler(KIVCLSID_VIEWER, t, KIVCLSID_BMP);
  // Images loaded this way share the service, and with it the Decode script and the call log, with
  // the stream-fed ones.
  host.imageLoader = [svc](const std::vector<uint8_t>& data, bool resource) {
    return FromResource(*svc, data, resource);
  };
}

struct InfoRow {
  uint16_t width = 0, height = 0, colors = 0, animated = 0, frameWidth = 0;
};

// What a scenario text says, before it is applied. The optionals keep "not given" apart from an
// explicit 0 or false, so ApplyImage leaves the defaults of ImageKnobs alone where the text is
// silent.
struct ImageSection {
  std::vector<KivClsId> absentClasses;
  std::optional<int> offPercent, offCount, offDelta, vxmDelayMs;
  std::optional<std::string> offFormat;
  std::optional<bool> ignoreSetDisplay, drawNothing, vxmNotifyAfterRelease;
  std::optional<InfoRow> info;
  std::vector<kit::FaultRule> faults;
};

const ScenarioSchema<ImageSection>& Schema() {
  using namespace scenario;
  using S = ImageSection;
  // Built on the first call and shared afterwards.
  static const ScenarioSchema<S> schema(
      "[image]",
      {
          ClassIds("absent_classes", &S::absentClasses,
                   "image classes the port does not have: they cannot be created, "
                   "`ISHELL_QueryClass` denies them and no MIME type leads to them"),
          Integer("pixels_off_percent", &S::offPercent, 0, 100,
                  "this share of each decoded picture's pixels, spread evenly in row order, has "
                  "red, green and blue moved by `pixels_off_delta`"),
          Integer("pixels_off_count", &S::offCount, 0, 1 << 22,
                  "instead: the first N pixels in row order"),
          Integer("pixels_off_delta", &S::offDelta, 0, 255,
                  "the amount (upwards, downwards where that would leave 0..255)"),
          Choice<S, std::optional<std::string>, std::string>(
              "pixels_off_format", &S::offFormat, {{"jpeg", "jpeg"}, {"png", "png"}},
              "`\"jpeg\"` or `\"png\"`: only that format's pictures (default: all)"),
          Boolean("ignore_set_display", &S::ignoreSetDisplay,
                  "`IPARM_DISPLAY` is accepted and ignored"),
          Boolean("draw_nothing", &S::drawNothing, "`Draw` and `DrawFrame` draw nothing"),
          Table("info", &S::info,
                ScenarioSchema<InfoRow>(
                    "[image] info",
                    {
                        Integer("width", &InfoRow::width, 0, kU16, "the picture's width"),
                        Integer("height", &InfoRow::height, 0, kU16, "the picture's height"),
                        Integer("colors", &InfoRow::colors, 0, kU16, "its number of colours"),
                        Integer("animated", &InfoRow::animated, 0, kU16, "not 0: animated"),
                        Integer("frame_width", &InfoRow::frameWidth, 0, kU16,
                                "the width of one frame"),
                    }),
                "what `GetInfo` answers once the picture is ready"),
          Boolean("vxm_notify_after_release", &S::vxmNotifyAfterRelease,
                  "a VXM image released before it notified still calls back, the object kept "
                  "valid for that call"),
          Integer("vxm_delay_ms", &S::vxmDelayMs, 0, 600000,
                  "how long after its data a VXM image notifies (default 20)"),
          Faults(&S::faults, kit::OpTable::Of<ImageOp>(),
                 "see Faults: `Decode` (`:jpeg`, `:png`, `:gif`, `:bmp`, `:vxm`; "
                 "`result`: decoding ends with that error, with 0 the image "
                 "reports itself ready with no picture; `drop`: the image never "
                 "notifies), `Notify` (`delay`; `Notify:in_call` with `in_call`: "
                 "the registration is answered inside `IIMAGE_Notify`, the "
                 "stream's data decoded at once), `SetStream` (recorded only); "
                 "`no_effect` on an image under test: `Draw` (a draw that would "
                 "put pixels on the display puts none; `Draw` and `DrawFrame`), "
                 "`SetParm:PARM` (`size`, `offset`, `cxframe`, `nframes`, "
                 "`rate`, `redraw`, `display`, `decoder`, `scale`: taken and not "
                 "applied)"),
      },
      [](const ScenarioContext& c, const toml::table& t, S& s) {
        // The raw array is fetched again because s holds bare ids; the error needs the node of the
        // entry that is wrong.
        const toml::node* n = t.get("absent_classes");
        const toml::array* given = n ? n->as_array() : nullptr;
        for (size_t i = 0; given && i < s.absentClasses.size(); ++i) {
          bool known = false;
          for (const ImageClass& k : kClasses) known = known || k.cls == s.absentClasses[i];
          if (!known) c.Error(*given->get(i), "[image] absent_classes: not an image class");
        }
      });
  return schema;
}

// Runs on a host that Attach has prepared: the extension has to exist, and the classes have to be
// registered before some are taken away.
void ApplyImage(Host& host, const ImageSection& s, const ScenarioContext&) {
  ImageService* svc = host.Extension<ImageService>("image");
  ImageKnobs& k = svc->knobs;
  if (s.offPercent) k.offPercent = *s.offPercent;
  if (s.offCount) k.offCount = *s.offCount;
  if (s.offDelta) k.offDelta = *s.offDelta;
  if (s.vxmDelayMs) k.vxmDelayMs = *s.vxmDelayMs;
  if (s.ignoreSetDisplay) k.ignoreSetDisplay = *s.ignoreSetDisplay;
  if (s.drawNothing) k.drawNothing = *s.drawNothing;
  if (s.vxmNotifyAfterRelease) k.vxmNotifyAfterRelease = *s.vxmNotifyAfterRelease;
  if (s.offFormat) k.offFormat = *s.offFormat;
  if (s.info) {
    KivImageInfo info{};
    info.cx = s.info->width;
    info.cy = s.info->height;
    info.nColors = s.info->colors;
    // Any number other than 0 counts as animated, while the record holds just 0 or 1.
    info.bAnimated = s.info->animated ? 1 : 0;
    info.cxFrame = s.info->frameWidth;
    k.info = info;
  }
  for (KivClsId c : s.absentClasses) RemoveClass(host, c);
  ArmFaults(svc->faults, s.faults);
}

}  // namespace

ServiceRegistration ImageRegistration() {
  return {"image", Attach, [] { AddScenarioSection<ImageSection>("image", Schema(), ApplyImage); }};
}

}  // namespace pelk
