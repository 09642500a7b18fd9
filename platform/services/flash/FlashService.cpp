// The Flash player fakes: player and settings, Flash widget, frame model, configuration-file
// reader, and the [flash] scenario section. The root container and the text widget are the
// shared widget classes (platform/services/widgets), watched here.
#include "FlashService.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "Bridge.h"
#include "CallLog.h"
#include "Classes.h"
#include "Context.h"
#include "FaultScript.h"
#include "Files.h"
#include "Hex.h"
#include "KivError.h"
#include "KivFlash.h"
#include "KivFont.h"
#include "KivIniFile.h"
#include "KivRootContainer.h"
#include "ModInfoService.h"
#include "ScenarioSchema.h"
#include "Screen.h"
#include "WidgetClasses.h"

namespace pelk {
namespace {

// Plays Flash movies without decoding them: a load ends in event bits after a delay, and play
// produces frames that fill a rectangle of the direct display and then notify listeners. A load
// consults the movie table and the file, a timer makes the bits pending and sets the client's
// signal, and the client then fetches them. A frame travels from the player to the frame models
// attached to it, which redraw the roots holding their widgets and then call their listeners. The
// objects share one FlashService, which holds the movie table, fault scripts, call log and widget
// maps. It must be attached before a scenario section is applied, because applying edits that
// table.
constexpr unsigned kTiming = kit::FaultKind::kDrop | kit::FaultKind::kDelay |
                             kit::FaultKind::kInCall | kit::FaultKind::kResult;

// The maps use raw widget and model pointers as keys and hold no reference on them, so an entry
// has to go before its object does. FlashWidget and FrameModel remove theirs in their destructors,
// and FlashWidgets does so when a child leaves its root.
struct FlashService {
  Host* host = nullptr;
  flash::FlashState state;
  // Which root container each placed widget is in, and which widgets show each frame model, so
  // a player's frame redraws the roots that show it.
  std::map<IWidget*, std::function<void()>> rootDraw;
  std::map<const void*, std::vector<IWidget*>> modelViewers;
  // Where each placed widget is on the screen (in the order placed), and what each Flash widget
  // shows, so the framework can tell what a screen area shows.
  struct Place {
    IWidget* widget;
    const void* root;
    std::function<std::optional<KivRect>()> rect;
  };
  std::vector<Place> places;
  std::map<IWidget*, std::function<std::optional<std::string>()>> pictures;
  kit::FaultScript<FlashOp> faults;
  kit::CallLog<FlashOp> calls;
  std::unique_ptr<widgets::WidgetWatcher> widgetWatcher;  // on the shared widget classes

  // Callers test this before their own argument checks, so a scripted result replaces both the
  // checks and the effect: a scripted LoadURL success starts no load and raises no event. Two
  // callers differ: Settings::Set still stores the value on a scripted success, and Render takes
  // the number as a lock count.
  std::optional<int> Scripted(FlashOp op, std::string_view sub = {}) {
    if (auto f = faults.Result(op, sub)) return static_cast<int>(*f);
    return std::nullopt;
  }
};

using kit::Hex;
// Lets a null argument be logged, since building a std::string from a null pointer is undefined.
std::string Text(const char* s) { return s ? std::string(s) : std::string("(null)"); }

class FlashPlayer;

// ---------------------------------------------------------------- frame model

class FrameModel
    : public kit::RefCounted<IFlashFrameModel, FrameModel, KIVCLSID_FLASHFRAMEMODEL, KIVIID_MODEL> {
 public:
  explicit FrameModel(FlashService& svc) : RefCounted(&kVtbl), svc_(svc) {}
  ~FrameModel();

  // The listener struct stays the caller's; only its pointer is kept, so it must stay valid until
  // it is cancelled or the model is destroyed. Nothing looks for duplicates: a listener added
  // twice is called twice for each event.
  int AddListener(ModelListener* pl) {
    int r = SUCCESS;
    if (auto s = svc_.Scripted(FlashOp::kAddListener)) {
      r = *s;
    } else if (!pl) {
      r = EBADPARM;
    } else {
      // The client cancels through these two fields of its own struct, without calling the model.
      // They are set only when the listener is really added.
      pl->pfnCancel = &FrameModel::CancelListener;
      pl->pOwner = reinterpret_cast<IModel*>(iface());
      listeners_.push_back(pl);
    }
    svc_.calls.Record(FlashOp::kAddListener, "", r);
    return r;
  }
  // Walks a copy and looks each listener up again in the live list before the call. The copy keeps
  // the loop valid when a callback changes the list, and the lookup skips a listener cancelled
  // earlier in the same round. One added during the round first hears the next event.
  void Notify(ModelEvent* ev) {
    if (!ev) return;
    ev->pModel = reinterpret_cast<IModel*>(iface());
    // A listener may cancel itself (or others) while it is told.
    std::vector<ModelListener*> now = listeners_;
    for (ModelListener* pl : now) {
      if (std::find(listeners_.begin(), listeners_.end(), pl) == listeners_.end()) continue;
      if (pl->pfnListener) pl->pfnListener(pl->pListenerData, ev);
    }
  }
  int Reserved() { return EUNSUPPORTED; }
  int SetFlashPlayer(IFlashPlayer* player);
  FlashPlayer* player() const { return player_; }

  // A frame of the player was drawn: the roots showing this model draw, then the model event
  // goes to every listener.
  void Frame(uint32_t code) {
    // The draw functions are copied out first, because drawing may insert or remove widgets and so
    // change both maps during the walk. The list holds one entry per widget, so two widgets of
    // this model in one root draw that root twice.
    std::vector<std::function<void()>> draws;
    for (IWidget* w : svc_.modelViewers[this]) {
      if (auto it = svc_.rootDraw.find(w); it != svc_.rootDraw.end()) draws.push_back(it->second);
    }
    for (auto& d : draws) d();
    ModelEvent ev{code, nullptr, 0};
    Notify(&ev);
  }

 private:
  // Reached through pfnCancel, so it has no object of its own: pOwner holds the interface pointer
  // stored by AddListener, and the Iface lookup turns it back into the model. Clearing both fields
  // makes a second cancel through this function return at the first test.
  static void CancelListener(ModelListener* pl) {
    if (!pl || !pl->pOwner) return;
    auto* self = kit::Iface<IFlashFrameModel, FrameModel>::From(
        reinterpret_cast<IFlashFrameModel*>(pl->pOwner));
    auto& v = self->listeners_;
    v.erase(std::remove(v.begin(), v.end(), pl), v.end());
    pl->pfnCancel = nullptr;
    pl->pOwner = nullptr;
  }

  using B = kit::Bridge<IFlashFrameModel, FrameModel>;
  // The slots are filled by position, so their order has to match the interface's function table.
  // Reserved holds the places of the operations that answer EUNSUPPORTED.
  static constexpr IFlashFrameModelVtbl kVtbl = {
      B::Slot<&FrameModel::AddRef>,         B::Slot<&FrameModel::Release>,
      B::Slot<&FrameModel::QueryInterface>, B::Slot<&FrameModel::AddListener>,
      B::Slot<&FrameModel::Notify>,         B::Slot<&FrameModel::Reserved>,
      B::Slot<&FrameModel::Reserved>,       B::Slot<&FrameModel::Reserved>,
      B::Slot<&FrameModel::Reserved>,       B::Slot<&FrameModel::Reserved>,
      B::Slot<&FrameModel::SetFlashPlayer>};
  FlashService& svc_;
  FlashPlayer* player_ = nullptr;  // with a reference
  std::vector<ModelListener*> listeners_;
};

// ---------------------------------------------------------------- player

class Settings;

// A model holds a reference on its player, while the player keeps plain pointers to its models;
// the one-way reference avoids a cycle that would keep both alive. The accepted settings live here
// too, so they outlast the settings object that wrote them.
class FlashPlayer : public kit::RefCounted<IFlashPlayer, FlashPlayer, KIVCLSID_FLASHPLAYER> {
 public:
  explicit FlashPlayer(FlashService& svc) : RefCounted(&kVtbl), svc_(svc) {
    // Timer and posted callbacks capture a weak pointer to this flag next to the plain this
    // pointer, and test it before touching the player. Work still queued when the player goes away
    // then does nothing.
    alive_ = std::make_shared<bool>(true);
    owner_ = svc.host->loop().Owner();
  }
  // The flag is cleared before anything is released, so a callback that runs from here on already
  // sees the player as gone.
  ~FlashPlayer() {
    *alive_ = false;
    CancelTimers();
    if (sig_) ISIGNALCTL_Release(sig_);
    if (dd_) IDirectDisplay_Release(dd_);
  }

  // The player's settings.
  int QueryOther(KivClsId id, void** out);

  int SetFramebuffer(IDirectDisplay* dd, const KivRect* rc, const KivPoint16*) {
    int r = SUCCESS;
    // The sub-key "null" lets a scenario fail only the calls without a rectangle.
    if (auto s = svc_.Scripted(FlashOp::kSetFramebuffer, rc ? "" : "null")) {
      r = *s;
    } else if (!dd || !rc) {
      r = EBADPARM;
    } else {
      // The new display gets its reference before the old one loses its own, so passing the same
      // display again can't drop its last reference in between. A null display is refused, so this
      // call can't detach the current one.
      IDirectDisplay_AddRef(dd);
      if (dd_) IDirectDisplay_Release(dd_);
      dd_ = dd;
      renderRect_ = *rc;
    }
    svc_.calls.Record(FlashOp::kSetFramebuffer,
                      rc ? std::to_string(rc->x) + "," + std::to_string(rc->y) + "," +
                               std::to_string(rc->dx) + "," + std::to_string(rc->dy)
                         : "(null)",
                      r);
    return r;
  }

  int OnEvent(ISignalCtl* sig) {
    int r = SUCCESS;
    if (auto s = svc_.Scripted(FlashOp::kOnEvent)) {
      r = *s;
    } else if (!sig) {
      r = EBADPARM;
    } else {
      ISIGNALCTL_AddRef(sig);
      if (sig_) ISIGNALCTL_Release(sig_);
      sig_ = sig;
      // Bits raised before a signal was registered would otherwise go unnoticed; setting the new
      // signal at once tells the client to fetch them.
      if (pending_) ISIGNALCTL_Set(sig_);
    }
    svc_.calls.Record(FlashOp::kOnEvent, sig ? "signal" : "(null)", r);
    return r;
  }

  // Reading takes all pending bits and clears them, so bits raised several times between two reads
  // arrive once, combined. A scripted result leaves pending_ alone, and the same bits are there
  // for the next call.
  int GetEvent(uint32_t* bits) {
    int r = SUCCESS;
    if (auto s = svc_.Scripted(FlashOp::kGetEvent, bits ? url_ : "null")) {
      r = *s;
    } else if (!bits) {
      r = EBADPARM;
    } else {
      *bits = pending_;
      pending_ = 0;
    }
    svc_.calls.Record(FlashOp::kGetEvent, bits && r == SUCCESS ? Hex(*bits, 1) : "", r);
    return r;
  }

  int LoadURL(const char* url) {
    int r = SUCCESS;
    if (auto s = svc_.Scripted(FlashOp::kLoadURL, url ? url : "null")) {
      r = *s;
    } else if (!url) {
      r = EBADPARM;
    } else {
      StartLoad(url);
    }
    svc_.calls.Record(FlashOp::kLoadURL, Text(url), r);
    return r;
  }

  // Buffer loads are refused with EUNSUPPORTED, or EBADPARM for a null buffer, and leave the
  // player's state as it was. Only a script can make this return success, and even then nothing is
  // loaded.
  int LoadBuffer(const void* buf, uint32_t size, boolean) {
    int r = EUNSUPPORTED;
    if (auto s = svc_.Scripted(FlashOp::kLoadBuffer)) {
      r = *s;
    } else if (!buf) {
      r = EBADPARM;
    }
    svc_.calls.Record(FlashOp::kLoadBuffer, std::to_string(size), r);
    return r;
  }

  int Unload() {
    int r = SUCCESS;
    if (auto s = svc_.Scripted(FlashOp::kUnload)) {
      r = *s;
    } else {
      // A load still in flight must not complete after this, or its timer would set the state to
      // loaded again for a movie that is gone.
      CancelTimers();
      state_ = State::kEmpty;
      url_.clear();
      ForgetObject();
    }
    svc_.calls.Record(FlashOp::kUnload, "", r);
    return r;
  }

  // Starts from loaded, stopped or paused. While empty, loading or already playing it changes
  // nothing yet still returns SUCCESS, so a Play issued before the load event is not remembered.
  int Play() {
    int r = SUCCESS;
    if (auto s = svc_.Scripted(FlashOp::kPlay, url_)) {
      r = *s;
    } else if (state_ == State::kLoaded || state_ == State::kStopped || state_ == State::kPaused) {
      StartPlaying();
    }
    svc_.calls.Record(FlashOp::kPlay, url_, r);
    return r;
  }

  int Stop() {
    int r = SUCCESS;
    if (auto s = svc_.Scripted(FlashOp::kStop, url_)) {
      r = *s;
    } else if (state_ != State::kEmpty && state_ != State::kLoading) {
      // Only the play timers stop. The load timer and the repeated event bits are kept, so a
      // scripted second event still arrives after a Stop.
      StopTimers();
      state_ = State::kStopped;
    }
    svc_.calls.Record(FlashOp::kStop, url_, r);
    return r;
  }

  int Pause() {
    int r = SUCCESS;
    if (auto s = svc_.Scripted(FlashOp::kPause, url_)) {
      // Pausing a stopped movie is an error, but pausing an empty, loading, loaded or already
      // paused one is a successful call without effect.
      r = *s;
    } else if (state_ == State::kStopped) {
      r = EBADSTATE;
    } else if (state_ == State::kPlaying) {
      StopTimers();
      state_ = State::kPaused;
    }
    svc_.calls.Record(FlashOp::kPause, url_, r);
    return r;
  }

  int Resume() {
    int r = SUCCESS;
    if (auto s = svc_.Scripted(FlashOp::kResume, url_)) {
      // The mirror of Pause: resuming while playing is EBADSTATE, only the paused state starts
      // play again, and the remaining states return SUCCESS unchanged.
      r = *s;
    } else if (state_ == State::kPlaying) {
      r = EBADSTATE;
    } else if (state_ == State::kPaused) {
      StartPlaying();
    }
    svc_.calls.Record(FlashOp::kResume, url_, r);
    return r;
  }

  int Reserved() { return EUNSUPPORTED; }

  // Keys and pen events are taken only while playing and only without a scripted result; otherwise
  // handled is set to FALSE. Other events are never taken and are not logged, though the script is
  // still asked about them.
  int HandleEvent(KivEvent evt, uint16_t wp, KivEventParam dwp, boolean* handled) {
    const bool key = evt == EVT_KEY || evt == EVT_KEY_PRESS || evt == EVT_KEY_RELEASE;
    const bool pen = evt == EVT_PEN_DOWN || evt == EVT_PEN_MOVE || evt == EVT_PEN_UP ||
                     evt == 0x5A1 || evt == 0x5A2;
    int r = SUCCESS;
    bool took = false;
    if (auto s = svc_.Scripted(FlashOp::kHandleEvent, Hex(evt, 4))) {
      r = *s;
    } else if ((key || pen) && state_ == State::kPlaying) {
      took = true;
      // The shared-object state changes before the frame is posted, so the frame's picture already
      // shows the new digit or button effect.
      if (movie_.sharedObject) ObjectInput(evt, wp, dwp);
      // One redraw per key (its EVT_KEY) or click (its pen-up).
      if (evt == EVT_KEY || evt == EVT_PEN_UP || evt == 0x5A2) PostFrame();
      // An exitKey of 0 means the movie has none; without that test a key event with wp 0 would
      // match it.
      if (evt == EVT_KEY && movie_.exitKey && wp == movie_.exitKey) Raise(movie_.exitBits);
    }
    if (handled) *handled = took ? TRUE : FALSE;
    if (key || pen) {
      std::string args = Hex(evt, 4) + " " + Hex(wp, 4);
      // For pen events dwp is read as a pointer to the position text and goes into the log as it
      // stands, so it must be a terminated string.
      if (pen && dwp) args += " " + std::string(reinterpret_cast<const char*>(dwp));
      svc_.calls.Record(FlashOp::kHandleEvent, args, r);
    }
    return r;
  }

  // The settings that were accepted, by key.
  std::map<std::string, std::string> settings;

  void AddModel(FrameModel* m) { models_.push_back(m); }
  void RemoveModel(FrameModel* m) {
    models_.erase(std::remove(models_.begin(), models_.end(), m), models_.end());
  }
  FlashService& svc() { return svc_; }

  // What the movie shows now (see "Shared objects" in the header), and what the last frame drew.
  std::string Picture() const {
    // An ordinary movie is described by its URL alone. A shared-object movie adds its phase: after
    // the digits 1 and 2 the text is the URL followed by typing "12", and after the finish button
    // the URL followed by shows "12".
    if (!movie_.sharedObject) return url_;
    if (typing_) return url_ + " typing \"" + typed_ + "\"";
    return url_ + (stored_ ? " shows \"" + *stored_ + "\"" : std::string(" shows nothing stored"));
  }
  const std::optional<std::string>& drawn() const { return drawn_; }

 private:
  // LoadURL goes to kLoading from any state, and the load's completion moves on to kLoaded or, on
  // failure, back to kEmpty. Play, pause and stop then move among the last three, and Unload
  // returns to kEmpty.
  enum class State { kEmpty, kLoading, kLoaded, kPlaying, kPaused, kStopped };

  void StartLoad(const std::string& url) {
    // Removes the timers of the previous movie first, so that neither its load result nor its
    // frames can reach the new one.
    CancelTimers();
    url_ = url;
    state_ = State::kLoading;
    ForgetObject();
    uint32_t bits = FLASH_EVT_LOADED;
    auto it = svc_.state.movies.find(url);
    // This is a copy. The file checks below may turn loads off for this load only, and the shared
    // table keeps its entry for the next one. A URL not in the table gets the default movie.
    movie_ = it != svc_.state.movies.end() ? it->second : svc_.state.defaultMovie;
    if (movie_.sharedObject) {
      objectFile_ = flash::SharedObjectPath(*svc_.host, svc_.host->files().Caller(), url);
    }
    if (url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0) {
      // No network. The local machine's server is a fixture: the folder "www" beside the
      // calling module's files (absent: nothing is served, the load fails with 0x2). Any other
      // host cannot be reached: the request is accepted and fails later with 0x6.
      const size_t hostAt = url.find("//") + 2;
      // For a plain http URL on localhost with the path /a.swf, hostAt is 7 and pathAt is 16, so
      // host is the nine characters between and the file looked up is www/a.swf. Without a slash
      // after the host, min turns npos into the URL's length, the path is empty and the lookup
      // ends at the folder, which is no regular file.
      const size_t pathAt = std::min(url.find('/', hostAt), url.size());
      const std::string host = url.substr(hostAt, pathAt - hostAt);
      if (host == "127.0.0.1" || host == "localhost") {
        auto path = svc_.host->files().Map("www" + url.substr(pathAt), "");
        std::error_code ec;
        // The file must exist even for a movie the table marks as loading; a missing one fails
        // with the movie's own failBits. The error_code overload reports a file system error as
        // false instead of throwing.
        if (!path || !std::filesystem::is_regular_file(*path, ec)) movie_.loads = false;
      } else if (it == svc_.state.movies.end()) {
        // A URL listed in the table skips this, so a scenario can let a remote movie load or
        // choose its failure bits.
        movie_.loads = false, movie_.failBits = 0x6;
      }
    } else {
      auto path = svc_.host->files().Map(url, "");
      std::error_code ec;
      if (!path || !std::filesystem::is_regular_file(*path, ec)) movie_.loads = false;
    }
    if (!movie_.loads) bits = movie_.failBits;
    const bool loads = movie_.loads;
    // State and stored object are settled in the callback, which runs before the bits are raised.
    // A client that calls Play on seeing the loaded event therefore finds the player in kLoaded.
    Deliver(movie_.loadDelayMs, bits, [this, loads] {
      state_ = loads ? State::kLoaded : State::kEmpty;
      if (loads && movie_.sharedObject) ReadObject();
    });
  }

  // ---- the shared object of a shared-object movie

  void ForgetObject() {
    typing_ = false;
    typed_.clear();
    stored_.reset();
  }

  // The movie reads its stored object as it loads. The script's ObjectRead drops it (lost) or
  // keeps only its first N characters (corrupted).
  void ReadObject() {
    stored_.reset();
    std::string text;
    std::error_code ec;
    // Without a file, stored_ stays empty, which differs from an empty file: that gives a stored
    // object with no characters.
    if (std::filesystem::is_regular_file(objectFile_, ec)) {
      std::ifstream in(objectFile_, std::ios::binary);
      std::ostringstream all;
      all << in.rdbuf();
      stored_ = all.str();
    }
    auto f = svc_.faults.Next(FlashOp::kObjectRead, url_,
                              kit::FaultKind::kDrop | kit::FaultKind::kResult);
    if (f && f->kind == kit::FaultKind::kDrop) stored_.reset();
    if (f && f->kind == kit::FaultKind::kResult && stored_) {
      // The result is kept between 0 and the present length, so the fault can shorten the text but
      // never pad it. With "12345" stored, a result of 2 leaves "12", a result of 9 leaves all
      // five characters and a negative one leaves none.
      stored_->resize(
          std::min(stored_->size(), static_cast<size_t>(std::max<int64_t>(f->value, 0))));
    }
    svc_.calls.Record(FlashOp::kObjectRead,
                      url_ + " -> " + (stored_ ? "\"" + *stored_ + "\"" : std::string("none")) +
                          (f ? std::string(" ") + kit::FaultKindName(f->kind) : ""),
                      0);
  }

  // A key or click of a playing shared-object movie: its start, finish and delete buttons and
  // the digits typed in between.
  void ObjectInput(KivEvent evt, uint16_t wp, KivEventParam dwp) {
    if (evt == EVT_KEY) {
      // Digits count only after the start button was clicked. The key codes of the digits are
      // consecutive, so KIV_KEY_0 + 7 appends '7'.
      if (typing_ && wp >= KIV_KEY_0 && wp <= KIV_KEY_0 + 9) {
        typed_ += static_cast<char>('0' + (wp - KIV_KEY_0));
      }
      return;
    }
    int x = 0, y = 0;
    if (evt != EVT_PEN_UP || !dwp ||
        !ParsePointerText(reinterpret_cast<const char*>(dwp), &x, &y)) {
      return;
    }
    // A button takes clicks up to 10 pixels from its centre on both axes, edges included: the one
    // at 25,115 covers x 15 to 35 and y 105 to 125.
    auto on = [x, y](int bx, int by) { return std::abs(x - bx) <= 10 && std::abs(y - by) <= 10; };
    if (on(25, 115)) {
      typing_ = true;
      typed_.clear();
    } else if (on(16, 70) && typing_) {
      typing_ = false;
      stored_ = typed_;
      StoreObject();
    } else if (on(110, 75)) {
      typing_ = false;
      stored_.reset();
      DeleteObject();
    }
  }

  void StoreObject() {
    // With a scripted drop the file is left untouched while stored_ keeps the new text. The movie
    // goes on showing it, and the loss appears only when the object is read again at the next
    // load.
    auto f =
        svc_.faults.Next(FlashOp::kObjectStore, url_, static_cast<unsigned>(kit::FaultKind::kDrop));
    bool written = false;
    if (!f) {
      std::error_code ec;
      std::filesystem::create_directories(objectFile_.parent_path(), ec);
      std::ofstream out(objectFile_, std::ios::binary | std::ios::trunc);
      out << *stored_;
      // Flushing before the test brings a late write error into the logged result. It also covers
      // a folder or file that could not be created, since a stream that failed to open stays
      // failed. The log has 0 for written and 1 for not written.
      written = static_cast<bool>(out.flush());
    }
    svc_.calls.Record(FlashOp::kObjectStore, url_ + " \"" + *stored_ + "\"" + (f ? " drop" : ""),
                      written ? 0 : 1);
  }

  void DeleteObject() {
    // A file that isn't there counts as not removed and is logged as 1; the error_code overload
    // keeps a failed removal from throwing.
    std::error_code ec;
    const bool removed = std::filesystem::remove(objectFile_, ec);
    svc_.calls.Record(FlashOp::kObjectDelete, url_, removed ? 0 : 1);
  }

  // The player's event bits become pending (and the signal raised) after ms, through the
  // script of the operation Event.
  void Deliver(uint64_t ms, uint32_t bits, std::function<void()> then) {
    // kTiming limits the request to the four fault kinds handled below. Without a fault the bits
    // are raised once after ms.
    auto f = svc_.faults.Next(FlashOp::kEvent, url_, kTiming);
    svc_.calls.Record(FlashOp::kEvent,
                      Hex(bits, 1) + (f ? std::string(" ") + kit::FaultKindName(f->kind) : ""), 0);
    if (f && f->kind == kit::FaultKind::kDrop) {
      // A drop loses only the notification. The state change still happens, so the movie is
      // loaded, or empty after a failure, although the client is never told.
      if (then) then();
      return;
    }
    if (f && f->kind == kit::FaultKind::kInCall) {
      // The whole completion runs before LoadURL returns, so the client's signal can be set while
      // it is still inside that call.
      if (then) then();
      Raise(bits);
      return;
    }
    if (f && f->kind == kit::FaultKind::kDelay) ms += static_cast<uint64_t>(f->value);
    int times = f && f->kind == kit::FaultKind::kResult ? static_cast<int>(f->value) : 1;
    std::weak_ptr<bool> alive = alive_;
    svc_.host->loop().SetHostTimer(static_cast<int64_t>(ms), &loadKey_,
                                   [this, alive, bits, then, times] {
                                     // The first raise shares this timer with the state change,
                                     // and each further one gets its own, i milliseconds later.
                                     // With a result of 2 the bits are raised now and again after
                                     // 1 ms, so a client that reads in between sees them twice.
                                     if (auto a = alive.lock(); !a || !*a) return;
                                     if (then) then();
                                     Raise(bits);
                                     for (int i = 1; i < times; ++i) RaiseLater(bits, i);
                                   });
  }

  void RaiseLater(uint32_t bits, int nth) {
    std::weak_ptr<bool> alive = alive_;
    // Capping the index at 3 keeps it inside the four-element key array however large the scripted
    // count is.
    svc_.host->loop().SetHostTimer(nth, &extraKeys_[std::min(nth, 3)], [this, alive, bits] {
      if (auto a = alive.lock(); a && *a) Raise(bits);
    });
  }

  void Raise(uint32_t bits) {
    // Bits accumulate until GetEvent takes them, so a second event before the client reads does
    // not replace the first.
    pending_ |= bits;
    if (sig_) ISIGNALCTL_Set(sig_);
  }

  // Used by both Play and Resume, so each start waits firstDrawMs for its first frame and counts
  // exitAfterMs from the beginning. A movie with 15000 that is paused after 10 s and resumed asks
  // to exit 15 s after the resume.
  void StartPlaying() {
    state_ = State::kPlaying;
    std::weak_ptr<bool> alive = alive_;
    svc_.host->loop().SetHostTimer(static_cast<int64_t>(svc_.state.firstDrawMs), &drawKey_,
                                   [this, alive] {
                                     if (auto a = alive.lock(); !a || !*a) return;
                                     Frame();
                                     if (movie_.input) ArmInputRedraw();
                                   });
    // A negative value means the movie never asks to exit by itself; 0 asks as soon as the timer
    // can run.
    if (movie_.exitAfterMs >= 0) {
      svc_.host->loop().SetHostTimer(movie_.exitAfterMs, &exitKey_, [this, alive] {
        if (auto a = alive.lock(); a && *a) Raise(movie_.exitBits);
      });
    }
  }

  void ArmInputRedraw() {
    std::weak_ptr<bool> alive = alive_;
    svc_.host->loop().SetHostTimer(static_cast<int64_t>(svc_.state.inputRedrawMs), &redrawKey_,
                                   [this, alive] {
                                     if (auto a = alive.lock(); !a || !*a) return;
                                     // A listener called from a frame may stop the movie. This
                                     // test ends the chain then, since each redraw is what arms
                                     // the next one.
                                     if (state_ != State::kPlaying) return;
                                     Frame();
                                     ArmInputRedraw();
                                   });
  }

  // The frame runs from the loop and not inside HandleEvent, so the client's event handler has
  // returned before its listeners are called.
  void PostFrame() {
    std::weak_ptr<bool> alive = alive_;
    Loop* loop = &svc_.host->loop();
    const void* owner = owner_;
    loop->Post([this, alive, loop, owner] {
      if (auto a = alive.lock(); !a || !*a) return;
      // Posted work doesn't run inside the applet's own call, so the context the player was made
      // in is set again around the frame. The scope works on the captured loop and owner, because
      // its end is reached even if the player is gone by then.
      kit::OwnerScope scope(*loop, owner);
      Frame();  // a listener may release the player: only locals after this
    });
  }

  // A frame into the direct display: the render rectangle's pixels, then its update. The
  // script's Render fault (result N) locks N times before unlocking, as a broken player would.
  void Render() {
    if (!dd_) return;
    DirectDisplayInfo info{};
    int r = IDirectDisplay_GetInfo(dd_, &info);
    std::string what = "GetInfo " + std::to_string(r);
    void* pixels = nullptr;
    int locks = 1;
    if (auto f = svc_.Scripted(FlashOp::kRender)) locks = std::max(1, *f);
    int lr = SUCCESS;
    // Locks only when GetInfo succeeded. The pointer comes from the first lock, and further locks
    // add to the lock count without a matching Unlock. Without a script the count is 1, and max
    // keeps at least one lock when the script gives 0 or less.
    for (int i = 0; i < locks && r == SUCCESS; ++i) {
      void* p = nullptr;
      lr = IDirectDisplay_Lock(dd_, &p);
      what += " Lock " + std::to_string(lr);
      if (i == 0 && lr == SUCCESS) pixels = p;
    }
    // Only a 16-bit display with a positive pitch is painted; for others the unlock and update
    // below still take place.
    if (pixels && info.depth == 16 && info.pitch > 0) {
      const int x0 = std::max<int>(renderRect_.x, 0);
      const int y0 = std::max<int>(renderRect_.y, 0);
      // Clips the rectangle to the display so no pixel outside it is written. With x -5 and dx 20
      // the columns 0 to 14 are filled.
      const int x1 = std::min<int>(renderRect_.x + renderRect_.dx, static_cast<int>(info.width));
      const int y1 = std::min<int>(renderRect_.y + renderRect_.dy, static_cast<int>(info.height));
      for (int y = y0; y < y1; ++y) {
        // Pitch is in bytes, so the row address is computed on a byte pointer before it becomes a
        // pixel pointer.
        auto* row = reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(pixels) + y * info.pitch);
        // The colour changes with each frame, which makes successive frames distinguishable: frame
        // 0 writes 0x001F and frame 1 writes 0x081F. Frame 32 is 0x001F again, because the shifted
        // count no longer fits in 16 bits.
        for (int x = x0; x < x1; ++x) row[x] = static_cast<uint16_t>(0x001F + (frames_ << 11));
      }
    }
    if (pixels) {
      what += " Unlock " + std::to_string(IDirectDisplay_Unlock(dd_));
      what += " Update " + std::to_string(IDirectDisplay_Update(dd_, &renderRect_));
    }
    // Counts frames even when nothing could be locked. Without a direct display the method has
    // already returned, so such frames are neither counted nor logged here.
    ++frames_;
    svc_.calls.Record(FlashOp::kRender, what, r);
  }

  // A frame drawn: the models showing this player tell their listeners.
  void Frame() {
    // The picture is saved and the pixels are drawn before anyone is told, so a listener that
    // looks at the screen finds this frame and not the previous one.
    drawn_ = Picture();
    Render();
    auto f = svc_.faults.Next(FlashOp::kModelEvent, url_, kTiming);
    svc_.calls.Record(FlashOp::kModelEvent,
                      "0x1200" + (f ? std::string(" ") + kit::FaultKindName(f->kind) : ""), 0);
    // The pixels are already on the display at this point; a drop only keeps the models and their
    // listeners from hearing of the frame.
    if (f && f->kind == kit::FaultKind::kDrop) return;
    int times = f && f->kind == kit::FaultKind::kResult ? static_cast<int>(f->value) : 1;
    // Works on a copy and checks each model against the live list, because a listener may destroy
    // a model or attach it to another player during the round.
    auto tell = [this] {
      std::vector<FrameModel*> now = models_;
      for (FrameModel* m : now) {
        if (std::find(models_.begin(), models_.end(), m) != models_.end()) {
          m->Frame(EVT_FLASHMDL_FRAME);
        }
      }
    };
    if (f && f->kind == kit::FaultKind::kDelay) {
      std::weak_ptr<bool> alive = alive_;
      // The delayed notice has its own key among the play timers, so a stop or pause before it is
      // due cancels it.
      svc_.host->loop().SetHostTimer(f->value, &frameDelayKey_, [alive, tell] {
        if (auto a = alive.lock(); a && *a) tell();
      });
      return;
    }
    for (int i = 0; i < times; ++i) tell();
  }

  // Ends everything that belongs to playing: the first frame, the input redraws, the exit request
  // and a delayed frame notice. CancelTimers adds the load and the repeated events for the cases
  // where the movie itself goes.
  void StopTimers() {
    svc_.host->loop().CancelHostTimer(&drawKey_);
    svc_.host->loop().CancelHostTimer(&redrawKey_);
    svc_.host->loop().CancelHostTimer(&exitKey_);
    svc_.host->loop().CancelHostTimer(&frameDelayKey_);
  }
  void CancelTimers() {
    StopTimers();
    svc_.host->loop().CancelHostTimer(&loadKey_);
    for (char& k : extraKeys_) svc_.host->loop().CancelHostTimer(&k);
  }

  using B = kit::Bridge<IFlashPlayer, FlashPlayer>;
  static constexpr IFlashPlayerVtbl kVtbl = {
      B::Slot<&FlashPlayer::AddRef>,         B::Slot<&FlashPlayer::Release>,
      B::Slot<&FlashPlayer::QueryInterface>, B::Slot<&FlashPlayer::SetFramebuffer>,
      B::Slot<&FlashPlayer::OnEvent>,        B::Slot<&FlashPlayer::GetEvent>,
      B::Slot<&FlashPlayer::LoadURL>,        B::Slot<&FlashPlayer::LoadBuffer>,
      B::Slot<&FlashPlayer::Unload>,         B::Slot<&FlashPlayer::Play>,
      B::Slot<&FlashPlayer::Stop>,           B::Slot<&FlashPlayer::Pause>,
      B::Slot<&FlashPlayer::Resume>,         B::Slot<&FlashPlayer::Reserved>,
      B::Slot<&FlashPlayer::HandleEvent>};

  FlashService& svc_;
  std::shared_ptr<bool> alive_;
  const void* owner_ = nullptr;  // the applet context the player was made in
  State state_ = State::kEmpty;
  std::string url_;
  flash::Movie movie_;
  uint32_t pending_ = 0;
  ISignalCtl* sig_ = nullptr;
  IDirectDisplay* dd_ = nullptr;  // the frame buffer, with a reference
  KivRect renderRect_{0, 0, 0, 0};
  uint16_t frames_ = 0;
  std::vector<FrameModel*> models_;
  // A shared-object movie: its file, what was typed since its start button, what it holds.
  std::filesystem::path objectFile_;
  bool typing_ = false;
  std::string typed_;
  std::optional<std::string> stored_;
  std::optional<std::string> drawn_;  // the picture of the last frame drawn
  // Timer keys (addresses only).
  char loadKey_ = 0, drawKey_ = 0, redrawKey_ = 0, exitKey_ = 0, frameDelayKey_ = 0;
  char extraKeys_[4] = {};
};

// Listeners may outlive the model, so their cancel fields are cleared and a later cancel has no
// dead model to call. The model also leaves the player's list before it releases its reference,
// since that release may destroy the player.
FrameModel::~FrameModel() {
  svc_.modelViewers.erase(this);
  for (ModelListener* pl : listeners_) {
    pl->pfnCancel = nullptr;
    pl->pOwner = nullptr;
  }
  if (player_) {
    player_->RemoveModel(this);
    player_->Release();
  }
}

int FrameModel::SetFlashPlayer(IFlashPlayer* player) {
  int r = SUCCESS;
  if (auto s = svc_.Scripted(FlashOp::kSetFlashPlayer)) {
    r = *s;
  } else {
    // Leaving the old player's list stops its frames from reaching this model. A null player ends
    // here, so the call then just detaches.
    if (player_) {
      player_->RemoveModel(this);
      player_->Release();
      player_ = nullptr;
    }
    if (player) {
      player_ = kit::Iface<IFlashPlayer, FlashPlayer>::From(player);
      player_->AddRef();
      // This puts the model on the player's list and so makes its frames arrive; the reference
      // alone would only keep the player alive.
      player_->AddModel(this);
    }
  }
  svc_.calls.Record(FlashOp::kSetFlashPlayer, player ? "player" : "(null)", r);
  return r;
}

// ---------------------------------------------------------------- settings

class Settings : public kit::RefCounted<ISettings, Settings, KIVIID_SETTINGS> {
 public:
  Settings(FlashService& svc, FlashPlayer* player)
      : RefCounted(&kVtbl), svc_(svc), player_(player) {
    player_->AddRef();
  }
  ~Settings() { player_->Release(); }

  // The accepted value of the key, as every settings object answers it.
  int Get(const char* key, char* buf, int size, int* required) {
    if (!key) return EBADPARM;
    auto it = player_->settings.find(key);
    if (it == player_->settings.end()) return ENOSUCH;
    const int need = static_cast<int>(it->second.size()) + 1;
    if (required) *required = need;
    if (!buf) return SUCCESS;
    if (size < need) return EBUFFERTOOSMALL;
    std::memcpy(buf, it->second.c_str(), static_cast<size_t>(need));
    return SUCCESS;
  }

  // Only accepted values are stored, so a refused one leaves the former value readable through
  // Get. A null value is never stored, even where the key accepts it.
  int Set(const char* key, const char* value) {
    std::string k = key ? key : "";
    int r = SUCCESS;
    if (auto s = svc_.Scripted(FlashOp::kSet, k)) {
      r = *s;
    } else if (!key) {
      r = EBADPARM;
    } else if (k == "timerInterval") {
      const int v = value ? std::atoi(value) : 0;
      // The value is parsed with atoi, so text without a leading number counts as 0 and is
      // refused, while "50ms" is taken as 50. The string is stored as given, not the parsed
      // number.
      r = value && v >= 1 && v <= 100000 ? SUCCESS : EBADPARM;
    } else if (k == "textControllerCls") {
      const KivClsId cls = value ? static_cast<KivClsId>(std::atoi(value)) : 0;
      // The class must be non-zero and registered at the time of the call, so a class registered
      // later is refused now.
      r = value && cls && svc_.host->classes().Exists(cls) ? SUCCESS : EBADPARM;
    } else if (k == "fcaplayermemsize") {
      r = SUCCESS;
    } else {
      r = EUNSUPPORTED;
    }
    if (r == SUCCESS && value) player_->settings[k] = value;
    svc_.calls.Record(FlashOp::kSet, k + "=" + Text(value), r);
    return r;
  }

 private:
  using B = kit::Bridge<ISettings, Settings>;
  static constexpr ISettingsVtbl kVtbl = {B::Slot<&Settings::AddRef>, B::Slot<&Settings::Release>,
                                          B::Slot<&Settings::QueryInterface>,
                                          B::Slot<&Settings::Get>, B::Slot<&Settings::Set>};
  FlashService& svc_;
  FlashPlayer* player_;
};

int FlashPlayer::QueryOther(KivClsId id, void** out) {
  // Creates a new settings object for each request. It starts with the caller's reference and
  // takes its own on this player.
  if (id != KIVIID_SETTINGS) return Refuse(out);
  *out = (new Settings(svc_, this))->iface();
  return SUCCESS;
}

// ---------------------------------------------------------------- Flash widget

class FlashWidget : public kit::RefCounted<IWidget, FlashWidget, KIVIID_WIDGET> {
 public:
  explicit FlashWidget(FlashService& svc) : RefCounted(&kVtbl), svc_(svc) {
    svc_.pictures[iface()] = [this] { return Drawn(); };
  }
  ~FlashWidget() {
    svc_.pictures.erase(iface());
    // Unview finds the viewer list through model_, so it has to run before the model is released.
    Unview();
    svc_.rootDraw.erase(iface());
    if (model_) IMODEL_Release(model_);
  }
  // The frame model object behind the model interface (the key of its viewers).
  const void* ModelKey() {
    // The lookup must give the address of the FrameModel object itself, because FrameModel::Frame
    // searches the map with its this pointer. Drawn relies on the same address when it casts the
    // key back.
    return model_ ? static_cast<const void*>(kit::Iface<IFlashFrameModel, FrameModel>::From(
                        reinterpret_cast<IFlashFrameModel*>(model_)))
                  : nullptr;
  }
  // The picture of the last frame the player of this widget's model drew.
  std::optional<std::string> Drawn() {
    const auto* m = static_cast<const FrameModel*>(ModelKey());
    if (!m || !m->player()) return std::nullopt;
    return m->player()->drawn();
  }
  void Unview() {
    if (!model_) return;
    auto it = svc_.modelViewers.find(ModelKey());
    if (it == svc_.modelViewers.end()) return;
    auto& v = it->second;
    v.erase(std::remove(v.begin(), v.end(), iface()), v.end());
  }

  boolean HandleEvent(KivEvent evt, uint16_t wp, KivEventParam dwp) {
    // Property changes are acknowledged but not stored. An extended property is accepted only with
    // the expected id, a size of 4 and a value pointer.
    if (evt != EVT_WDG_SETPROPERTY) return FALSE;
    if (wp == PROP_EXTENDED) {
      const auto* p = reinterpret_cast<const WExtProp*>(dwp);
      return p && p->id == FLASHPROP_EXT_ID && p->size == 4 && p->pValue ? TRUE : FALSE;
    }
    return wp == FLASHPROP_272 || wp == WPROP_FONT ? TRUE : FALSE;
  }
  void SetHandler(HandlerDesc*) {}
  void GetPreferredExtent(WExtent* e) {
    if (e) *e = extent_;
  }
  void GetExtent(WExtent* e) {
    if (e) *e = extent_;
  }
  void SetExtent(const WExtent* e) {
    if (e) extent_ = *e;
  }
  void GetParent(IContainer** pc) {
    if (pc) *pc = nullptr;
  }
  void SetParent(IContainer*) {}
  void Draw(ICanvas*, int, int) {}
  boolean IntersectOpaque(KivRect*, const KivRect*) { return FALSE; }
  int GetModel(KivClsId, IModel** pm) {
    if (!pm) return EBADPARM;
    *pm = model_;
    // The caller gets its own reference and has to release it. Without a model it receives null
    // and EFAILED.
    if (model_) IMODEL_AddRef(model_);
    return model_ ? SUCCESS : EFAILED;
  }
  int SetModel(IModel* m) {
    // The new model is referenced first, so setting the present model again can't destroy it.
    // Unview then works on the old model, and only after that is model_ replaced and the widget
    // listed under the new key. A null model leaves the widget unlinked.
    if (m) IMODEL_AddRef(m);
    Unview();
    if (model_) IMODEL_Release(model_);
    model_ = m;
    if (model_) svc_.modelViewers[ModelKey()].push_back(iface());
    return SUCCESS;
  }

 private:
  using B = kit::Bridge<IWidget, FlashWidget>;
  static constexpr IWidgetVtbl kVtbl = {
      B::Slot<&FlashWidget::AddRef>,         B::Slot<&FlashWidget::Release>,
      B::Slot<&FlashWidget::QueryInterface>, B::Slot<&FlashWidget::HandleEvent>,
      B::Slot<&FlashWidget::SetHandler>,     B::Slot<&FlashWidget::GetPreferredExtent>,
      B::Slot<&FlashWidget::GetExtent>,      B::Slot<&FlashWidget::SetExtent>,
      B::Slot<&FlashWidget::GetParent>,      B::Slot<&FlashWidget::SetParent>,
      B::Slot<&FlashWidget::Draw>,           B::Slot<&FlashWidget::IntersectOpaque>,
      B::Slot<&FlashWidget::GetModel>,       B::Slot<&FlashWidget::SetModel>};
  FlashService& svc_;
  WExtent extent_{0, 0};
  IModel* model_ = nullptr;
};

// ---------------------------------------------------------------- typeface

// The typeface: TrueType font classes give the platform's normal font.
class Typeface : public kit::RefCounted<ITypeface, Typeface, KIVCLSID_TYPEFACE> {
 public:
  explicit Typeface(FlashService& svc) : RefCounted(&kVtbl), svc_(svc) {}
  // Only one TrueType class is known, and others give ECLASSNOTSUPPORT. The size must be positive,
  // but it does not affect the font that is created.
  int NewFontFromClassID(KivClsId cls, int size, IFont** out) {
    int r = SUCCESS;
    if (auto sc = svc_.Scripted(FlashOp::kNewFont)) {
      r = *sc;
    } else if (!out || size <= 0) {
      r = EBADPARM;
    } else if (cls != KIVCLSID_TTFONT_SANS) {
      r = ECLASSNOTSUPPORT;
    } else {
      void* font = nullptr;
      r = svc_.host->classes().Create(KIVCLSID_FONTSYSNORMAL, &font);
      *out = r == SUCCESS ? static_cast<IFont*>(font) : nullptr;
    }
    // Covers the refusals and scripted failures as well, so a caller never finds an old pointer in
    // out after an error.
    if (out && r != SUCCESS) *out = nullptr;
    svc_.calls.Record(FlashOp::kNewFont, Hex(cls) + " " + std::to_string(size), r);
    return r;
  }

 private:
  using B = kit::Bridge<ITypeface, Typeface>;
  static constexpr ITypefaceVtbl kVtbl = {B::Slot<&Typeface::AddRef>, B::Slot<&Typeface::Release>,
                                          B::Slot<&Typeface::QueryInterface>,
                                          B::Slot<&Typeface::NewFontFromClassID>};
  FlashService& svc_;
};

// ---------------------------------------------------------------- shared widgets

// The text widget and the root container are the platform's shared widget classes; the player's
// scripts and call log follow what the module does with them.
class FlashWidgets : public widgets::WidgetWatcher {
 public:
  explicit FlashWidgets(FlashService& svc) : svc_(svc) {}
  std::optional<int> KeyScript(KivEvent, uint16_t) override {
    return svc_.Scripted(FlashOp::kTextKey);
  }
  void KeyDone(KivEvent evt, uint16_t wp, const std::string& text, int r) override {
    svc_.calls.Record(FlashOp::kTextKey, Hex(evt, 4) + " " + Hex(wp, 4) + " text=" + text, r);
  }
  std::optional<int> RootScript(widgets::RootOp op) override { return svc_.Scripted(Of(op)); }
  void RootDone(widgets::RootOp op, const std::string& args, int r) override {
    // Position queries can be scripted but are left out of the log.
    if (op != widgets::RootOp::kGetPos) svc_.calls.Record(Of(op), args, r);
  }
  void RootEvent(const std::string& args, boolean took) override {
    svc_.calls.Record(FlashOp::kRootEvent, args, took);
  }
  void ChildInserted(IRootContainer* root, IWidget* w) override {
    // The closures keep plain pointers to root and widget, so they may be used only while the
    // child is in that root; ChildRemoved takes both entries out again.
    svc_.rootDraw[w] = [root] { widgets::DrawRoot(root); };
    svc_.places.push_back({w, root, [root, w] { return widgets::ChildScreenRect(root, w); }});
  }
  void ChildRemoved(IRootContainer* root, IWidget* w) override {
    svc_.rootDraw.erase(w);
    auto& v = svc_.places;
    // Matches both widget and root, so an entry of the same widget in another root stays.
    v.erase(std::remove_if(
                v.begin(), v.end(),
                [&](const FlashService::Place& p) { return p.widget == w && p.root == root; }),
            v.end());
  }

 private:
  // No default case is present, so a compiler can warn when an operation is added to RootOp and
  // not mapped here.
  static FlashOp Of(widgets::RootOp op) {
    switch (op) {
      case widgets::RootOp::kInsert:
        return FlashOp::kInsert;
      case widgets::RootOp::kRemove:
        return FlashOp::kRemove;
      case widgets::RootOp::kGetPos:
        break;
    }
    return FlashOp::kGetPos;
  }
  FlashService& svc_;
};

// ---------------------------------------------------------------- configuration-file reader

class IniFile : public kit::RefCounted<IIniFile, IniFile, KIVCLSID_INIFILE> {
 public:
  explicit IniFile(FlashService& svc) : RefCounted(&kVtbl), svc_(svc) {}

  int Open(const char* path) {
    int r = SUCCESS;
    if (auto s = svc_.Scripted(FlashOp::kIniOpen)) {
      r = *s;
    } else if (!path) {
      r = EBADPARM;
    } else {
      auto host = svc_.host->files().Map(path, "");
      std::ifstream in;
      if (host) in.open(*host);
      if (!in) {
        r = EFILENOEXISTS;
      } else {
        // Cleared only once the new file is open: a failed Open leaves the values of the earlier
        // file in place and readable.
        values_.clear();
        std::string line, section;
        while (std::getline(in, line)) {
          while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
          if (line.empty() || line[0] == ';' || line[0] == '#') continue;
          if (line[0] == '[') {
            // Takes the text between the brackets. For "[net]" the closing bracket is at 4, so
            // three characters from position 1 give "net"; without one, the rest of the line is
            // the section.
            section = line.substr(
                1, line.find(']') == std::string::npos ? std::string::npos : line.find(']') - 1);
            continue;
          }
          size_t eq = line.find('=');
          // Lines without '=' are ignored. Only the first '=' splits, so "a = b=c" gives the key
          // "a" and the value "b=c". Entries before the first section header go under an empty
          // section name.
          if (eq == std::string::npos) continue;
          std::string key = line.substr(0, eq);
          while (!key.empty() && key.back() == ' ') key.pop_back();
          std::string value = line.substr(eq + 1);
          while (!value.empty() && value.front() == ' ') value.erase(0, 1);
          // A key repeated in the same section overwrites the earlier value, so the last one
          // counts.
          values_[{section, key}] = value;
        }
        open_ = true;
      }
    }
    svc_.calls.Record(FlashOp::kIniOpen, Text(path), r);
    return r;
  }
  int GetString(const char* section, const char* key, char* buf, int size) {
    if (!buf || size <= 0 || !section || !key) return EBADPARM;
    if (!open_) return EBADSTATE;
    auto it = values_.find({section, key});
    if (it == values_.end()) return EFAILED;
    // A value that doesn't fit is cut and still ends in a zero: with a size of 4, "hello" comes
    // back as "hel" and the call succeeds.
    std::snprintf(buf, static_cast<size_t>(size), "%s", it->second.c_str());
    return SUCCESS;
  }
  int GetInt(const char* section, const char* key, int32_t* value) {
    if (!value || !section || !key) return EBADPARM;
    if (!open_) return EBADSTATE;
    auto it = values_.find({section, key});
    if (it == values_.end()) return EFAILED;
    *value = static_cast<int32_t>(std::atoi(it->second.c_str()));
    return SUCCESS;
  }

 private:
  using B = kit::Bridge<IIniFile, IniFile>;
  static constexpr IIniFileVtbl kVtbl = {
      B::Slot<&IniFile::AddRef>, B::Slot<&IniFile::Release>,   B::Slot<&IniFile::QueryInterface>,
      B::Slot<&IniFile::Open>,   B::Slot<&IniFile::GetString>, B::Slot<&IniFile::GetInt>};
  FlashService& svc_;
  bool open_ = false;
  std::map<std::pair<std::string, std::string>, std::string> values_;
};

// ---------------------------------------------------------------- registration

void DefaultMovies(flash::FlashState& st) {
  flash::Movie input;
  input.input = true;
  st.movies["media/keyEvents.swf"] = input;
  st.movies["media/world.swf"] = flash::Movie{};
  st.movies["media/ball.swf"] = flash::Movie{};
  st.movies["media/sans_input.swf"] = input;
  st.movies["media/yksans_input.swf"] = input;
  st.movies["media/textinput.swf"] = input;
  flash::Movie on2;
  on2.exitAfterMs = 15000;  // asks to exit after 15 s of play
  st.movies["media/on2.swf"] = on2;
  flash::Movie exit;
  exit.exitKey = 0xE030;
  st.movies["media/exit.swf"] = exit;
  // Inputs that are no movie the player can play: their load fails with 0x2.
  flash::Movie bad;
  bad.loads = false;
  for (const char* url : {"media/bad_movie.swf", "media/corruptedworld.swf", "media/world.txt"}) {
    st.movies[url] = bad;
  }
  st.movies["media/textinputfull.swf"] = input;
  flash::Movie shared;
  shared.sharedObject = true;
  st.movies["media/shareo.swf"] = shared;
}

void Attach(Host& host) {
  auto* svc = host.SetExtension("flash", std::make_shared<FlashService>());
  // The player's constructor reaches the loop through this pointer, so it must be set before the
  // first object is created.
  svc->host = &host;
  DefaultMovies(svc->state);
  host.AddService("flash", &svc->faults, &svc->calls);
  for (const char* name : flash::kPlayerModules) {
    modinfo::DeclareModule(host, name, flash::kPlayerModuleVersion);
  }
  host.classes().Register(KIVCLSID_FLASHPLAYER, [svc](KivClsId, void** out) {
    *out = (new FlashPlayer(*svc))->iface();
    return SUCCESS;
  });
  host.classes().Register(KIVCLSID_FLASHWIDGET, [svc](KivClsId, void** out) {
    *out = (new FlashWidget(*svc))->iface();
    return SUCCESS;
  });
  host.classes().Register(KIVCLSID_FLASHFRAMEMODEL, [svc](KivClsId, void** out) {
    *out = (new FrameModel(*svc))->iface();
    return SUCCESS;
  });
  svc->widgetWatcher = std::make_unique<FlashWidgets>(*svc);
  // The watch gets a plain pointer; the service owns the watcher and keeps it for as long as it
  // lives itself.
  widgets::Watch(host, svc->widgetWatcher.get());
  host.classes().Register(KIVCLSID_TYPEFACE, [svc](KivClsId, void** out) {
    *out = (new Typeface(*svc))->iface();
    return SUCCESS;
  });
  host.classes().Register(KIVCLSID_INIFILE, [svc](KivClsId, void** out) {
    *out = (new IniFile(*svc))->iface();
    return SUCCESS;
  });
}

// Every setting is optional so that a field left out of the scenario can be told from one set to
// false or 0.
struct MovieRow {
  std::string url;
  std::optional<bool> loads, input;
  std::optional<uint32_t> failBits, exitBits;
  std::optional<uint64_t> loadDelayMs;
  std::optional<uint16_t> exitKey;
  std::optional<int64_t> exitAfterMs;
};
struct FlashSection {
  std::optional<uint8_t> screenScheme;
  std::vector<MovieRow> movies;
  std::vector<kit::FaultRule> faults;
};

const ScenarioSchema<FlashSection>& Schema() {
  using namespace scenario;
  using M = MovieRow;
  // Built once, at the first call, and then shared. The numeric limits match the field types, and
  // exit_after_ms also admits -1, which StartPlaying takes as never.
  static const ScenarioSchema<FlashSection> schema(
      "[flash]",
      {
          Tables("movies", &FlashSection::movies,
                 ScenarioSchema<M>(
                     "[flash] movies",
                     {
                         scenario::Text("url", &M::url, "the movie").Required(),
                         Boolean("loads", &M::loads, "the load outcome"),
                         Integer("fail_bits", &M::failBits, 0, kU32, "bits of a failed load"),
                         Integer("load_delay_ms", &M::loadDelayMs, 0, kI32Max, "load time"),
                         Boolean("input", &M::input, "redraws while playing"),
                         Integer("exit_key", &M::exitKey, 0, kU16, "a key that asks to exit"),
                         Integer("exit_after_ms", &M::exitAfterMs, -1, kI32Max,
                                 "play time after which it asks to exit"),
                         Integer("exit_bits", &M::exitBits, 0, kU32, "the bits of that request"),
                     }),
                 "one movie script: `url`, `loads` (boolean), `fail_bits` (bits of a failed load, "
                 "default 2), `load_delay_ms` (default 100), `input` (redraws every 1500 ms while "
                 "playing), `exit_key` (a key that makes it ask to exit), `exit_after_ms` (play "
                 "time after which it asks; -1 never), `exit_bits` (the bits of that request, "
                 "default 4)"),
          Integer("screen_scheme", &FlashSection::screenScheme, 0, 255,
                  "the colour scheme the screen's pixel record (DIB face 0x01001045) reports; 16 "
                  "by default"),
          Faults(&FlashSection::faults, kit::OpTable::Of<FlashOp>(),
                 "see Faults: `result` on `LoadURL`, `LoadBuffer`, `GetEvent`, `OnEvent`, `Play`, "
                 "`Stop`, `Pause`, `Resume`, `Unload`, `SetFramebuffer`, `HandleEvent` (sub-key "
                 "the event, `\"HandleEvent:0x0100\"`), `Set` (sub-key the settings key, "
                 "`\"Set:timerInterval\"`), `AddListener`, `SetFlashPlayer`, `Insert`, `Remove`, "
                 "`GetPos`, `IniOpen` (`\"LoadURL:null\"`, `\"GetEvent:null\"`, "
                 "`\"SetFramebuffer:null\"`: only the calls with a NULL URL, out or rectangle; "
                 "`\"LoadURL:URL\"`: only the loads of that URL; `\"GetEvent:URL\"`, "
                 "`\"Play:URL\"`, `\"Stop:URL\"`, `\"Pause:URL\"`, `\"Resume:URL\"`: only the "
                 "calls of a player that holds that URL); `result = N` on `Render` (a frame locks "
                 "the direct display N times before unlocking); `drop`, `delay`, `in_call` or "
                 "`result = 2` (twice) on `Event` (the player's event bits) and `ModelEvent` (a "
                 "frame drawn), also as `\"Event:URL\"` and `\"ModelEvent:URL\"` for a player "
                 "that holds that URL; `drop` on `ObjectRead` (the stored shared object is lost) "
                 "and `ObjectStore` (it is never written), `result = N` on `ObjectRead` (only its "
                 "first N characters come back), also as `\"OP:URL\"`"),
      });
  return schema;
}

void ApplyFlash(Host& host, const FlashSection& s, const ScenarioContext&) {
  FlashService* svc = host.Extension<FlashService>("flash");
  // The colour scheme the screen's pixel record reports (16 unless a port's screen differs).
  if (s.screenScheme) {
    KivDib* dib = nullptr;
    ScreenState* screen = GetScreenState(host);
    // The query hands out a reference on the bitmap's own record, so the change stays in effect
    // after the release.
    if (screen && IBMP_QueryInterface(screen->screenBmp(), KIVIID_DIB, &dib) == SUCCESS && dib) {
      dib->nColorScheme = *s.screenScheme;
      KIVDIB_Release(dib);
    }
  }
  for (const MovieRow& row : s.movies) {
    flash::Movie mv;
    // Starts from the entry already there and replaces only the given fields. A row for
    // media/on2.swf with just load_delay_ms keeps its 15000 ms exit, and two rows for one URL add
    // up, the later one winning where both set a field.
    if (auto it = svc->state.movies.find(row.url); it != svc->state.movies.end()) mv = it->second;
    if (row.loads) mv.loads = *row.loads;
    if (row.failBits) mv.failBits = *row.failBits;
    if (row.loadDelayMs) mv.loadDelayMs = *row.loadDelayMs;
    if (row.input) mv.input = *row.input;
    if (row.exitKey) mv.exitKey = *row.exitKey;
    if (row.exitAfterMs) mv.exitAfterMs = *row.exitAfterMs;
    if (row.exitBits) mv.exitBits = *row.exitBits;
    svc->state.movies[row.url] = mv;
  }
  ArmFaults(svc->faults, s.faults);
}

}  // namespace

ServiceRegistration FlashRegistration() {
  // Attach builds the service on a host, while the second function adds the scenario section that
  // configures it.
  return {"flash", Attach, [] { AddScenarioSection<FlashSection>("flash", Schema(), ApplyFlash); }};
}

namespace flash {
// Null when the service was not attached to this host.
FlashState* StateOf(Host& host) {
  auto* svc = host.Extension<FlashService>("flash");
  return svc ? &svc->state : nullptr;
}
std::string CallsText(Host& host) {
  auto* svc = host.Extension<FlashService>("flash");
  return svc ? svc->calls.Text() : "";
}
std::optional<std::string> PictureIn(Host& host, int x, int y, int dx, int dy) {
  auto* svc = host.Extension<FlashService>("flash");
  if (!svc) return std::nullopt;
  // Goes from the last placed widget to the first, so of two overlapping Flash widgets the later
  // one answers. Widgets without a picture entry, such as text widgets, are passed over.
  for (auto it = svc->places.rbegin(); it != svc->places.rend(); ++it) {
    auto picture = svc->pictures.find(it->widget);
    if (picture == svc->pictures.end()) continue;
    const std::optional<KivRect> rc = it->rect();
    // The area has to lie wholly inside the widget, shared edges included. In a widget at x 10
    // with dx 100, an area at 10 with dx 100 fits, since 110 is not beyond 110, and one with dx
    // 101 does not.
    if (!rc || x < rc->x || y < rc->y || x + dx > rc->x + rc->dx || y + dy > rc->y + rc->dy) {
      continue;
    }
    // The first widget that contains the area decides, even if it has drawn no frame yet and so
    // has no picture to give.
    return picture->second();
  }
  return std::nullopt;
}
std::filesystem::path SharedObjectPath(Host& host, const std::string& module,
                                       const std::string& url) {
  // One file name per URL: anything but letters, digits, dot and minus becomes '_', so no URL
  // names a file outside the folder.
  std::string name = url;
  for (char& c : name) {
    // The cast is needed because isalnum is undefined for negative char values, which bytes above
    // 127 can be. The slash is replaced too: media/shareo.swf ends up as media_shareo.swf.sol.
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') c = '_';
  }
  // Dots survive the loop, so a name that is empty or made only of dots gets a leading underscore:
  // ".." becomes "_..".
  if (name.empty() || name.find_first_not_of('.') == std::string::npos) name = "_" + name;
  return host.files().ClassFolder(KIVCLSID_FLASHPLAYER) / "sharedobjects" / module /
         (name + ".sol");
}
}  // namespace flash

}  // namespace pelk
