// The window manager fake and the [wm] scenario section.
#include "WmService.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Bridge.h"
#include "CallLog.h"
#include "Classes.h"
#include "Context.h"
#include "FaultScript.h"
#include "Hex.h"
#include "KivError.h"
#include "KivWindowMgr.h"
#include "ScenarioSchema.h"

namespace pelk {
namespace {

// Keeps a list of windows for each window manager object and plays the device's side towards their
// root widgets. A call that changes windows takes its scripted answer or checks its arguments,
// logs itself, updates the list and hands the resulting events to Send, which queues, delays,
// repeats, drops or runs them at once as the fault script says. Deliveries look their window up
// again by id, since it may have gone meanwhile. The service attached to the host is shared by its
// objects and holds the faults, the log and one stacking counter, so windows of different objects
// can be compared.
constexpr KivEvent kEvtWindow = 0x750;
constexpr uint16_t kWindowMade = 1;
constexpr uint16_t kWindowGone = 2;
constexpr uint32_t kPropMinimise = 0x0106C5A4u;
constexpr uint32_t kPropState = 0x01070E93u;
constexpr uint32_t kPropArea = 0x01073D5Cu;
constexpr uint32_t kStateMinimised = 4;

// The kinds of fault Send acts on when it asks the script about an event.
constexpr unsigned kTiming = kit::FaultKind::kDrop | kit::FaultKind::kDelay |
                             kit::FaultKind::kInCall | kit::FaultKind::kResult;

class WindowMgr;

struct WmService {
  Host* host = nullptr;
  wm::WmState state;
  kit::FaultScript<WmOp> faults;
  kit::CallLog<WmOp> calls;
  // Plain pointers without references: the constructor adds the object and the destructor takes it
  // out.
  std::vector<WindowMgr*> objects;  // every window manager object alive
  // Raised before it is given out, so the first window gets 1 and no two windows of any objects
  // share a stamp.
  uint64_t stacked = 0;             // the stacking stamp of the window put on top last
  int leftShown = 0;                // windows still shown when their object went
  std::vector<std::function<void()>> onRemoved;
};

using kit::Hex;

// "ID=v1,v2/size" per property: the value's 32-bit words ("none" for no value). Built with
// appends only (the optimiser warns falsely on the temporaries of chained concatenations).
std::string PropsText(const KivWinProp* props, int n) {
  std::string s;
  // Null properties give an empty text whatever n says, so a refused call can be logged too.
  for (int i = 0; props && i < n; ++i) {
    if (i) s.append(" ");
    s.append(Hex(props[i].id));
    s.append("=");
    if (!props[i].pValue) {
      s.append("none");
    } else {
      // A size of 12 gives three words, sizes below 4 give one, and at most eight words are
      // printed.
      const uint32_t words = std::max<uint32_t>(1, props[i].size / 4);
      for (uint32_t w = 0; w < words && w < 8; ++w) {
        int32_t v = 0;
        // Reads no more than the stated size: a size of 2 copies two bytes over a zeroed word. A
        // size of 0 is read as 4 bytes, so the value must then point to that many.
        std::memcpy(&v, static_cast<const uint8_t*>(props[i].pValue) + 4 * w,
                    std::min<uint32_t>(4, props[i].size ? props[i].size : 4));
        if (w) s.append(",");
        s.append(std::to_string(v));
      }
    }
    s.append("/");
    s.append(std::to_string(props[i].size));
  }
  return s;
}

class WindowMgr : public kit::RefCounted<IWindowMgr, WindowMgr, KIVCLSID_WindowMgr> {
 public:
  struct Window {
    IWidget* widget;  // with a reference
    // The applet context that was current when the window was added; its events are delivered in
    // that context.
    const void* owner;
    // Names the window in queued events, because pointers into the lists do not survive a change.
    // A widget that is removed and added again gets a new id, so old events miss it.
    uint32_t id;
    uint64_t stacked;  // the larger, the higher in the stack
  };

  explicit WindowMgr(WmService& svc) : RefCounted(&kVtbl), svc_(svc) {
    // Queued deliveries hold this flag weakly and test it before they touch the object, which may
    // be gone by then.
    alive_ = std::make_shared<bool>(true);
    svc_.objects.push_back(this);
  }
  // Clears the flag first so that deliveries still queued do nothing, then counts the shown
  // windows as left behind. Both lists own a reference to each widget; windows in leaving_ were
  // already removed and are not counted.
  ~WindowMgr() {
    *alive_ = false;
    svc_.objects.erase(std::find(svc_.objects.begin(), svc_.objects.end(), this));
    svc_.leftShown += static_cast<int>(windows_.size());
    // The timers are named by addresses inside this object, so they have to be cancelled before it
    // goes.
    for (char& k : keys_) svc_.host->loop().CancelHostTimer(&k);
    for (Window& w : windows_) IWIDGET_Release(w.widget);
    for (Window& w : leaving_) IWIDGET_Release(w.widget);
  }

  int AddWindow(IWidget* w, const KivWinProp* props, int n, uint32_t* id) {
    int r = SUCCESS;
    // A scripted answer adds nothing, whatever it is.
    const std::optional<int64_t> s = svc_.faults.Result(WmOp::kAddWindow);
    if (s) {
      r = static_cast<int>(*s);
    } else if (!w || (n > 0 && !props) || Find(w)) {
      r = EBADPARM;
    }
    svc_.calls.Record(WmOp::kAddWindow, PropsText(props, n), r);
    // The test of s is needed because a scripted 0 looks like success, yet must not add the
    // window.
    if (s || r != SUCCESS) return r;
    // The list's own reference, given back by Forget or by the destructor.
    IWIDGET_AddRef(w);
    const uint32_t wid = nextId_++;
    windows_.push_back({w, svc_.host->loop().Owner(), wid, ++svc_.stacked});
    if (id) *id = wid;
    // A scripted creation failure does not change what AddWindow returns; the widget learns of it
    // from the event. Until then the window is in the list and can be the top one.
    int failed = 0;
    if (auto f = svc_.faults.Result(WmOp::kCreate)) failed = static_cast<int>(*f);
    svc_.calls.Record(WmOp::kCreate, std::to_string(wid), failed);
    std::weak_ptr<bool> alive = alive_;
    // A window told twice that it was made is still made (or failed) once.
    Send(wid, "0x750:1", [this, alive, wid, failed](IWidget* widget, bool last) {
      IWIDGET_HandleEvent(widget, kEvtWindow, kWindowMade, static_cast<KivEventParam>(failed));
      // The flag comes first in this test, because the widget may have released the manager and
      // nothing of this object may be used then.
      if (auto a = alive.lock(); !a || !*a || !last) return;  // released while it was told
      if (failed) {
        Forget(windows_, wid);
      } else {
        // Runs only from the delivered event, so a window whose made event was dropped is not
        // asked or sent anything further.
        Greet(wid);
      }
    });
    return SUCCESS;
  }

  int SetWindowProps(IWidget* w, const KivWinProp* props, int n) {
    int r = SUCCESS;
    const std::optional<int64_t> s = svc_.faults.Result(WmOp::kSetWindowProps);
    if (s) {
      r = static_cast<int>(*s);
    } else if (!Find(w) || (n > 0 && !props)) {
      r = EBADPARM;
    }
    svc_.calls.Record(WmOp::kSetWindowProps, PropsText(props, n), r);
    // Looks the window up only for an unscripted success; a scripted 0 returns below without
    // touching it.
    Window* win = !s && r == SUCCESS ? Find(w) : nullptr;
    if (!win) return r;
    bool minimise = false;
    for (int i = 0; i < n; ++i) {
      minimise = minimise || props[i].id == kPropMinimise;
      // Takes effect at once, unlike the minimise event, so GetTopWindow sees the new order as
      // soon as the call returns.
      if (props[i].id == KIV_WINPROP_ACTIVATE) win->stacked = ++svc_.stacked;
    }
    // Several minimise entries in one call lead to one event. The window stays in the list with
    // its stamp, so minimising does not change which window is on top.
    if (minimise) {
      // Copied out because an event sent inside the call can run widget code that changes the list
      // win points into.
      const uint32_t wid = win->id;
      Send(wid, "0x801", [](IWidget* widget, bool) {
        // The property points to this local, so the widget has to read the state during the call.
        uint32_t st = kStateMinimised;
        WExtProp p = {kPropState, 4, &st};
        IWIDGET_HandleEvent(widget, EVT_WDG_SETPROPERTY, PROP_EXTENDED,
                            reinterpret_cast<KivEventParam>(&p));
      });
    }
    return SUCCESS;
  }

  int GetWindowProps(IWidget*, KivWinProp*, int) { return EUNSUPPORTED; }

  int GetTopWindow(IWidget** out) {
    if (!out) return EBADPARM;
    const Window* top = Top();
    *out = top ? top->widget : nullptr;
    // The caller gets a reference of its own and has to release it.
    if (*out) IWIDGET_AddRef(*out);
    return *out ? SUCCESS : EFAILED;
  }

  // This object's window on top of the others (null when it shows none).
  const Window* Top() const {
    // The result points into the list and holds only until a window is added or removed.
    const Window* top = nullptr;
    for (const Window& x : windows_) {
      if (!top || x.stacked > top->stacked) top = &x;
    }
    return top;
  }
  size_t Shown() const { return windows_.size(); }

  // Gives the top window the event inside this call, in the context that added it.
  boolean SendToTop(KivEvent evt, uint16_t wp, KivEventParam dwp) {
    const Window* top = Top();
    if (!top) return FALSE;
    kit::OwnerScope scope(svc_.host->loop(), top->owner);
    // The handler may remove this window and so invalidate top; the copied pointer and the extra
    // reference keep the widget usable until the call is over.
    IWidget* widget = top->widget;
    IWIDGET_AddRef(widget);
    const boolean handled = IWIDGET_HandleEvent(widget, evt, wp, dwp);
    IWIDGET_Release(widget);
    return handled;
  }

  int RemoveWindow(IWidget* w) {
    int r = SUCCESS;
    const std::optional<int64_t> s = svc_.faults.Result(WmOp::kRemoveWindow);
    if (s) {
      r = static_cast<int>(*s);
    } else if (!Find(w)) {
      r = EBADPARM;
    }
    svc_.calls.Record(WmOp::kRemoveWindow, "", r);
    const Window* found = !s && r == SUCCESS ? Find(w) : nullptr;
    if (!found) return r;
    // Copied before the erase invalidates found. The list's reference moves with the copy into
    // leaving_, so the widget's count does not change here.
    const Window gone = *found;
    windows_.erase(std::find_if(windows_.begin(), windows_.end(),
                                [&](const Window& x) { return x.id == gone.id; }));
    // The widget is kept until it was told.
    leaving_.push_back(gone);
    // Events queued earlier for this window search only the shown windows and no longer find it;
    // this one is marked as leaving and searches the other list.
    Send(
        gone.id, "0x750:2",
        [](IWidget* widget, bool) { IWIDGET_HandleEvent(widget, kEvtWindow, kWindowGone, 0); },
        /*leaving=*/true);
    const auto hooks = svc_.onRemoved;  // a hook may add another
    // By default the hooks run before the widget hears of the removal, since that event is still
    // queued; with in_call it has already been told.
    for (const auto& hook : hooks) hook();
    return SUCCESS;
  }

 private:
  Window* Find(IWidget* w) {
    for (Window& x : windows_) {
      if (x.widget == w) return &x;
    }
    return nullptr;
  }
  Window* FindId(uint32_t id, bool leaving) {
    for (Window& x : leaving ? leaving_ : windows_) {
      if (x.id == id) return &x;
    }
    return nullptr;
  }
  // The window id leaves the list (a window whose creation failed, or a leaving window that was
  // told or never will be) and its widget goes.
  void Forget(std::vector<Window>& list, uint32_t id) {
    auto it = std::find_if(list.begin(), list.end(), [id](const Window& x) { return x.id == id; });
    if (it == list.end()) return;
    // The window is out of the list before its widget is released, so code run by that release
    // cannot find it there.
    IWidget* gone = it->widget;
    list.erase(it);
    IWIDGET_Release(gone);
  }

  // Asks the window for the area property and sends it the three window events.
  void Greet(uint32_t wid) {
    Send(wid, "0x800", [this](IWidget* widget, bool) {
      // Asks with a null value: the widget has to point it at its data and leave the size in place
      // or set it.
      WExtProp ask = {kPropArea, svc_.state.requestSize, nullptr};
      const boolean handled = IWIDGET_HandleEvent(widget, EVT_WDG_GETPROPERTY, PROP_EXTENDED,
                                                  reinterpret_cast<KivEventParam>(&ask));
      std::string what = Hex(kPropArea) + "/" + std::to_string(svc_.state.requestSize) + " -> ";
      int r = SUCCESS;
      // Three 32-bit words take 12 bytes. With a request size of 8, the answer counts only if the
      // widget raises the size to 12 or more.
      if (handled && ask.pValue && ask.size >= 12) {
        int32_t v[3];
        std::memcpy(v, ask.pValue, sizeof v);
        what += std::to_string(v[0]) + "," + std::to_string(v[1]) + "," + std::to_string(v[2]);
      } else {
        what += "unanswered";
        r = EFAILED;
      }
      svc_.calls.Record(WmOp::kAsk, what, r);
    });
    // Each event goes through Send on its own, so each can be dropped or delayed by its own
    // sub-key.
    for (KivEvent e : {KivEvent{0x700}, KivEvent{0x701}}) {
      Send(wid, e == 0x700 ? "0x700" : "0x701", [this, e](IWidget* widget, bool) {
        const boolean handled = IWIDGET_HandleEvent(widget, e, 0, 0);
        svc_.calls.Record(
            WmOp::kSend,
            std::string(e == 0x700 ? "0x700" : "0x701") + (handled ? " handled" : " not handled"),
            0);
      });
    }
    Send(wid, "0x702", [this](IWidget* widget, bool) {
      boolean ready = FALSE;
      // The widget's answer is the byte it writes through the pointer during this call; whether it
      // reports the event as handled is not looked at.
      IWIDGET_HandleEvent(widget, 0x702, 0, reinterpret_cast<KivEventParam>(&ready));
      svc_.calls.Record(WmOp::kSend, std::string("0x702 -> ") + (ready ? "TRUE" : "FALSE"),
                        ready ? SUCCESS : EFAILED);
    });
  }

  // Sends one event to window wid through the Event script (queued by default), in the applet
  // context that added it; deliver learns whether this is the last copy of the event. A leaving
  // window's widget is released once it was told.
  void Send(uint32_t wid, const std::string& sub, std::function<void(IWidget*, bool)> deliver,
            bool leaving = false) {
    // Takes one step of the script for each event, not for each copy that is delivered.
    auto f = svc_.faults.Next(WmOp::kEvent, sub, kTiming);
    // Logged when the event is sent, not when it arrives, so a dropped event is listed too, with
    // its kind of fault.
    svc_.calls.Record(WmOp::kEvent, sub + (f ? std::string(" ") + kit::FaultKindName(f->kind) : ""),
                      0);
    std::weak_ptr<bool> alive = alive_;
    auto run = [this, alive, wid, deliver, leaving](bool last) {
      if (auto a = alive.lock(); !a || !*a) return;
      // Looked up anew for each copy, because the first copy may have made the window go.
      Window* w = FindId(wid, leaving);
      if (!w) return;
      IWidget* widget = w->widget;
      // Keeps the widget alive through the delivery even if its window is forgotten meanwhile.
      IWIDGET_AddRef(widget);
      // The window may be gone after this: only locals from here.
      kit::InContext(svc_.host->loop(), w->owner, [&] { deliver(widget, last); });
      IWIDGET_Release(widget);
      if (leaving && last) {
        // Tested again because the delivery may have released the manager, whose destructor has
        // then already let the widget go.
        if (auto a = alive.lock(); !a || !*a) return;
        Forget(leaving_, wid);
      }
    };
    if (f && f->kind == kit::FaultKind::kDrop) {
      // Nothing is sent; a leaving window's widget is still let go.
      if (leaving) Forget(leaving_, wid);
      return;
    }
    if (f && f->kind == kit::FaultKind::kInCall) {
      // The one copy counts as the last, so the follow-up steps happen inside the same call.
      run(true);
      return;
    }
    // A result of 2 means two deliveries, the first with last false and the second with last true.
    const int times = f && f->kind == kit::FaultKind::kResult ? static_cast<int>(f->value) : 1;
    if (f && f->kind == kit::FaultKind::kDelay) {
      // The timer is named by the address of one of these bytes, which lets the destructor cancel
      // it.
      char* key = &keys_[nextKey_++ % (sizeof keys_)];
      svc_.host->loop().SetHostTimer(f->value, key, [run, times] {
        for (int i = 0; i < times; ++i) run(i == times - 1);
      });
      return;
    }
    // A posted function has no key to cancel it by and may outlive the object; the flag tested in
    // run covers that.
    svc_.host->loop().Post([run, times] {
      for (int i = 0; i < times; ++i) run(i == times - 1);
    });
  }

  using B = kit::Bridge<IWindowMgr, WindowMgr>;
  // The entries have to stand in the order the interface's function table declares, as callers
  // reach the methods by position.
  static constexpr IWindowMgrVtbl kVtbl = {
      B::Slot<&WindowMgr::AddRef>,         B::Slot<&WindowMgr::Release>,
      B::Slot<&WindowMgr::QueryInterface>, B::Slot<&WindowMgr::AddWindow>,
      B::Slot<&WindowMgr::SetWindowProps>, B::Slot<&WindowMgr::GetWindowProps>,
      B::Slot<&WindowMgr::GetTopWindow>,   B::Slot<&WindowMgr::RemoveWindow>};

  WmService& svc_;
  std::shared_ptr<bool> alive_;
  std::vector<Window> windows_;
  // Removed windows whose widget has not yet been told; they are no longer shown and cannot be the
  // top one.
  std::vector<Window> leaving_;
  uint32_t nextId_ = 1;
  char keys_[8] = {};
  unsigned nextKey_ = 0;
};

// Puts the service on the host under the name the other functions look it up by, and registers the
// class so that each creation makes a new object sharing this service.
void Attach(Host& host) {
  auto* svc = host.SetExtension("wm", std::make_shared<WmService>());
  svc->host = &host;
  host.AddService("wm", &svc->faults, &svc->calls);
  host.classes().Register(KIVCLSID_WindowMgr, [svc](KivClsId, void** out) {
    *out = (new WindowMgr(*svc))->iface();
    return SUCCESS;
  });
}

struct WmSection {
  // Left empty when the section does not give the key, so the size already in the state is kept.
  std::optional<uint32_t> requestSize;
  std::vector<kit::FaultRule> faults;
};

const ScenarioSchema<WmSection>& Schema() {
  using namespace scenario;
  static const ScenarioSchema<WmSection> schema(
      "[wm]",
      {
          Integer("request_size", &WmSection::requestSize, 0, kU16,
                  "the size the window manager asks 0x01073D5C with (default 12)"),
          Faults(&WmSection::faults, kit::OpTable::Of<WmOp>(),
                 "see Faults: `result` on `AddWindow`, `SetWindowProps`, `RemoveWindow` (the call "
                 "answers it and does nothing); `result = N` on `Create` (the next window's 0x750 "
                 "word 1 carries N: creation failed); `drop`, `delay`, `in_call` or `result = 2` "
                 "(sent twice) on `Event:0x750:1`, `Event:0x750:2`, `Event:0x800`, `Event:0x700`, "
                 "`Event:0x701`, `Event:0x702`, `Event:0x801`, or on `Event` for all of them (a "
                 "window told twice that it was made is asked and sent 0x700 to 0x702 once)"),
      });
  return schema;
}

void ApplyWm(Host& host, const WmSection& s, const ScenarioContext&) {
  WmService* svc = host.Extension<WmService>("wm");
  if (s.requestSize) svc->state.requestSize = *s.requestSize;
  ArmFaults(svc->faults, s.faults);
}

}  // namespace

ServiceRegistration WmRegistration() {
  return {"wm", Attach, [] { AddScenarioSection<WmSection>("wm", Schema(), ApplyWm); }};
}

namespace wm {
// Null when the host has no window manager service.
WmState* StateOf(Host& host) {
  auto* svc = host.Extension<WmService>("wm");
  return svc ? &svc->state : nullptr;
}
std::string CallsText(Host& host) {
  auto* svc = host.Extension<WmService>("wm");
  return svc ? svc->calls.Text() : "";
}
bool SendToTop(Host& host, KivEvent evt, uint16_t wp, KivEventParam dwp) {
  auto* svc = host.Extension<WmService>("wm");
  WindowMgr* owner = nullptr;
  // Stamps start at 1, so any shown window beats this start value.
  uint64_t best = 0;
  // Walks a copy of the object list, which is empty when the service is missing.
  for (WindowMgr* o : svc ? svc->objects : std::vector<WindowMgr*>{}) {
    if (o->Top() && o->Top()->stacked > best) {
      owner = o;
      best = o->Top()->stacked;
    }
  }
  if (!owner) return false;
  owner->AddRef();  // the event may release the last other reference
  owner->SendToTop(evt, wp, dwp);
  owner->Release();
  // True means a window was given the event, not that its widget handled it.
  return true;
}
int WindowsLeft(Host& host) {
  auto* svc = host.Extension<WmService>("wm");
  if (!svc) return 0;
  // Starts from the windows that released objects left behind and adds those the living objects
  // still show.
  int n = svc->leftShown;
  for (WindowMgr* o : svc->objects) n += static_cast<int>(o->Shown());
  return n;
}
void OnRemoved(Host& host, std::function<void()> fn) {
  // Without the service the function is dropped and will not be called.
  if (auto* svc = host.Extension<WmService>("wm")) svc->onRemoved.push_back(std::move(fn));
}
}  // namespace wm

}  // namespace pelk
