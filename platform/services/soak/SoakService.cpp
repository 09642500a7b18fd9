// The soak applet's device: see SoakService.h.
#include "SoakService.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <tuple>

#include "Applets.h"
#include "Bridge.h"
#include "CallLog.h"
#include "Classes.h"
#include "Context.h"
#include "FaultScript.h"
#include "Files.h"
#include "Hex.h"
#include "KivAppLogExt.h"
#include "KivItemList.h"
#include "KivPointerLog.h"
#include "KivSettings.h"
#include "KivWindowHistory.h"
#include "LogComponent.h"
#include "Notifications.h"
#include "ScenarioSchema.h"
#include "SignalService.h"
#include "WidgetClasses.h"
#include "WmService.h"
#include "ZepLog.h"
#include "screen/Screen.h"
#include "screen/ScreenState.h"

namespace pelk {
namespace {

// Plays the device around the soak applet: it serves the logs, settings, pointer log, window
// history and list widgets the applet asks for, and runs a tester that drives it by a timed
// script. Attach registers these with the host and ApplySoak fills in the knobs and expectations.
// The tester's start event leads to StartTester, which starts the soak applet and arms a timer for
// each script step. The fakes note what they see in one shared Service; Tick polls until the
// applet is gone, then Finish checks the notes against the expectations and writes the result.
constexpr uint16_t kNmaskShellKey = 0x0040;
constexpr const char* kTouchKey = "/Pelk/Display/010127d4/IsTouchCapable";

using kit::Hex;

// One step of the tester's script.
struct Step {
  // Loop time in ms, already absolute: "+500" after a step at 1000 is stored as 1500.
  uint64_t at = 0;
  std::string verb;
  std::vector<std::string> args;
  std::string line;  // as written, for messages
};

// One log by name, kept in the service rather than in the AppLog that writes it, so Finish can
// still read the lines after the applet has released its log object.
struct LogFile {
  std::string name;
  std::vector<std::string> lines;
  std::unique_ptr<std::ofstream> out;
  bool open = false;
};

// Declared ahead because the fakes below keep a reference to it; the methods that use its fields
// are defined after the struct.
struct Service;

// ---------------------------------------------------------------------------------------------
// The application log extension.

class AppLog : public kit::RefCounted<IAppLogExt, AppLog, KIVCLSID_APPLOGEXT> {
 public:
  explicit AppLog(Service& svc);
  void LastRelease();
  int Open(const char* file, const char* folder, int flags);
  int Puts(const char* text);
  int Close(int flags);
  // Static, with the interface pointer first, so it can stand in the table directly: C varargs
  // cannot be passed on by a plain forwarding wrapper.
  static int PrintfSlot(IAppLogExt* p, const char* fmt, ...);
  int Line(const std::string& text);

 private:
  static const IAppLogExtVtbl kVtbl;
  Service& svc_;
  // Points into Service::files. A std::map keeps its elements in place when others are added, so
  // opening a second log does not move this one.
  LogFile* file_ = nullptr;
  // Closes since the last Open. It is 0 while the log is still owed a close, and Open sets it back
  // for reuse.
  int closes_ = 0;
  bool opened_ = false;
};

// ---------------------------------------------------------------------------------------------
// The mode list's widgets.

class ItemModel : public kit::RefCounted<IItemModel, ItemModel, KIVCLSID_ItemModel, KIVIID_MODEL> {
 public:
  explicit ItemModel(Service& svc) : RefCounted(&kVtbl), svc_(svc) {}
  // The model owns its items only through free_: with a free function set, the remaining non-null
  // items are freed here, and without one they stay the caller's.
  void LastRelease() {
    for (void* item : items_) {
      if (free_ && item) free_(item);
    }
    delete this;
  }
  int AddListener(ModelListener*) { return SUCCESS; }
  int Size() { return static_cast<int>(items_.size()); }
  int GetAt(uint32_t i, void** out) {
    // The index is unsigned, so a caller's -1 arrives as a huge number and is refused as well. The
    // item handed out still belongs to the model and goes away with DeleteAt or ReplaceAt.
    if (!out || i >= items_.size()) return EBADPARM;
    *out = items_[i];
    return SUCCESS;
  }
  int ReplaceAt(uint32_t i, void* item) {
    if (i >= items_.size()) return EBADPARM;
    // The old item is freed before the new one is stored, so item must be a different object from
    // the one in the slot.
    if (free_ && items_[i]) free_(items_[i]);
    items_[i] = item;
    return SUCCESS;
  }
  int DeleteAt(uint32_t i) {
    if (i >= items_.size()) return EBADPARM;
    if (free_ && items_[i]) free_(items_[i]);
    items_.erase(items_.begin() + i);
    return SUCCESS;
  }
  int InsertAt(uint32_t i, void* item);
  int Add(void* item) { return InsertAt(static_cast<uint32_t>(items_.size()), item); }
  int DeleteAll() {
    while (!items_.empty()) DeleteAt(static_cast<uint32_t>(items_.size() - 1));
    return SUCCESS;
  }
  int Reserved11() { return EUNSUPPORTED; }
  // Read when an item is removed, not when it is added, so it also applies to items inserted
  // before this call.
  void SetFreeFn(PFNITEMFREE fn) { free_ = fn; }

 private:
  static const IItemModelVtbl kVtbl;
  Service& svc_;
  std::vector<void*> items_;
  PFNITEMFREE free_ = nullptr;
};

// The list widget (also the item widget, without items): properties recorded, a handler chain.
class ListWidget : public kit::RefCounted<IItemHolder, ListWidget, KIVCLSID_ListWidget,
                                          KIVIID_WIDGET, KIVIID_ItemHolder> {
 public:
  ListWidget(Service& svc, KivClsId cls) : RefCounted(&kVtbl), svc_(svc), cls_(cls) {
    // The widget starts with its own handler, whose data is the widget itself; the free function
    // is null because that data is not a separate block.
    handler_ = {reinterpret_cast<void*>(&ListWidget::Default), this, nullptr};
  }
  void LastRelease() {
    // Runs while the widget is still whole, since the handler's data may belong to the module that
    // set it.
    if (handler_.pfnFree) handler_.pfnFree(handler_.pData);
    if (model_) IMODEL_Release(model_);
    if (item_) IWIDGET_Release(item_);
    delete this;
  }
  boolean HandleEvent(KivEvent evt, uint16_t wp, KivEventParam dwp) {
    // Calls only the front of the chain. A module's handler reaches the one before it through the
    // descriptor SetHandler gave back.
    auto fn = reinterpret_cast<PFNHANDLER>(handler_.pfn);
    return fn ? fn(handler_.pData, evt, wp, dwp) : FALSE;
  }
  void SetHandler(HandlerDesc* d) {
    if (!d) return;
    // A swap: the caller's descriptor goes in and the previous one comes back in its place.
    // Calling again with the returned descriptor restores the old handler, and no free function is
    // called on the way.
    HandlerDesc previous = handler_;
    handler_ = *d;
    *d = previous;
  }
  void GetPreferredExtent(WExtent* e) {
    if (e) *e = {176, 60};
  }
  void GetExtent(WExtent* e) {
    if (e) *e = extent_;
  }
  void SetExtent(const WExtent* e) {
    if (e) extent_ = *e;
  }
  void GetParent(IContainer** c) {
    if (c) *c = nullptr;
  }
  void SetParent(IContainer*) {}
  void Draw(ICanvas*, int, int) {}
  boolean IntersectOpaque(KivRect*, const KivRect*) { return FALSE; }
  int GetModel(KivClsId, IModel** out) {
    if (!out) return EBADPARM;
    *out = model_;
    // The caller gets its own reference and must release it; a widget with no model gives null and
    // EFAILED.
    if (model_) IMODEL_AddRef(model_);
    return model_ ? SUCCESS : EFAILED;
  }
  int SetModel(IModel* m) {
    // The new model is referenced before the old one is released, so setting the same model again
    // cannot drop its last reference in between.
    if (m) IMODEL_AddRef(m);
    if (model_) IMODEL_Release(model_);
    model_ = m;
    return SUCCESS;
  }
  void SetWidget(IWidget* w) {
    if (w) IWIDGET_AddRef(w);
    if (item_) IWIDGET_Release(item_);
    item_ = w;
  }
  IWidget* widget() { return reinterpret_cast<IWidget*>(iface()); }
  KivClsId cls() const { return cls_; }
  // Moved by the up and down keys and by property 0x165, both in Default.
  int selected = 0;

 private:
  static boolean Default(void* data, KivEvent evt, uint16_t wp, KivEventParam dwp);
  static const IItemHolderVtbl kVtbl;
  Service& svc_;
  KivClsId cls_;
  HandlerDesc handler_{};
  IModel* model_ = nullptr;
  IWidget* item_ = nullptr;
  WExtent extent_{176, 60};
};

// ---------------------------------------------------------------------------------------------
// Settings registry, pointer log and window history (the window manager is the platform's one
// window manager fake, platform/services/wm).

class Settings : public kit::RefCounted<ISettings, Settings, KIVCLSID_SettingsReg> {
 public:
  explicit Settings(Service& svc) : RefCounted(&kVtbl), svc_(svc) {}
  int Get(const char* key, char* buf, int size, int* required);
  int Set(const char* key, const char* value);

 private:
  static const ISettingsVtbl kVtbl;
  Service& svc_;
};

// The objects of this class have no data of their own: unread bytes, breaks and the readable
// signal sit in the Service, so two open pointer logs read from one stream and share one signal.
class PointerLog : public kit::RefCounted<IPort1, PointerLog, KIVCLSID_PointerLog> {
 public:
  explicit PointerLog(Service& svc);
  void LastRelease();
  int Read(void* buf, int n, int* got);
  int Readable(ISignal* s);
  int Write(const void*, int, int* written) {
    if (written) *written = 0;
    return EUNSUPPORTED;
  }
  int Writeable(ISignal*) { return EUNSUPPORTED; }

 private:
  static const IPort1Vtbl kVtbl;
  Service& svc_;
};

// A registration for window changes. Holding the object is what keeps it registered: the
// constructor enters it in Service::regs and the last release takes it out.
class ChangeReg : public kit::RefCounted<IKivQI, ChangeReg> {
 public:
  ChangeReg(Service& svc, ISignal* s);
  void LastRelease();
  ISignal* signal = nullptr;

 private:
  static const IKivQIVtbl kVtbl;
  Service& svc_;
};

class WindowHistory
    : public kit::RefCounted<IWindowHistory, WindowHistory, KIVCLSID_WindowHistory> {
 public:
  explicit WindowHistory(Service& svc) : RefCounted(&kVtbl), svc_(svc) {}
  int GetWinIDs(const char* scope, uint32_t* ids, int count, int* out);
  int GetWinInfo(uint32_t id, const char* key, char* buf, int size, int* out);
  int OnChange(const char* scope, ISignal* s, IKivQI** reg);

 private:
  static const IWindowHistoryVtbl kVtbl;
  Service& svc_;
};

// ---------------------------------------------------------------------------------------------
// The service.

struct HistoryWindow {
  uint32_t id;
  KivClsId cls;
};

// Texts are looked for as parts of a line, not as whole lines. The Absent lists hold texts that
// must not turn up.
struct Expectations {
  std::vector<std::string> main, mainAbsent, events, eventsAbsent, debug, screen;
  // A negative minimum means no closing time is checked; -1 cannot come from a scenario, whose
  // bounds start at 0.
  int64_t closedMin = -1, closedMax = -1;
};

struct Service {
  explicit Service(Host& h) : host(h) {}
  Host& host;
  kit::FaultScript<SoakOp> faults;
  kit::CallLog<SoakOp> calls;
  std::unique_ptr<widgets::WidgetWatcher> itemWatcher;  // on the shared item widget class

  // Knobs.
  std::vector<Step> script;
  uint64_t seed = 1;
  // Used up from the front before the generator is asked.
  std::deque<uint8_t> givenBytes;
  std::optional<std::string> touchCapable;
  bool settingsUnterminated = false;
  bool historyUnterminated = false;
  int refuseStarts = 0;
  int64_t endKeyMs = 1000;
  Expectations expect;

  // State.
  uint64_t rng = 1;
  std::map<std::string, LogFile> files;
  int linesAfterClose = 0;
  int releasedUnclosed = 0;
  int closedTwice = 0;
  std::deque<uint8_t> portBytes;
  std::deque<size_t> portBreaks;  // reads never cross these offsets into portBytes (from the front)
  // One reference held for the port as a whole, replaced by Readable and dropped with the last
  // PointerLog or at shutdown.
  ISignal* portSignal = nullptr;
  int portObjects = 0;
  std::vector<HistoryWindow> history;
  uint32_t nextHistoryId = 100;
  std::vector<ChangeReg*> regs;
  // Keeps alive the memory whose bare addresses were put into events and notifications, because
  // those carry a plain number or pointer and no ownership.
  std::deque<std::shared_ptr<uint32_t>> notifyData;
  bool testerStarted = false;
  // Tells an applet that ran and closed from one that was not seen running at any look.
  bool soakSeen = false;
  // Set at the start of Finish; timers still pending check it and do nothing.
  bool finished = false;
  bool underTestStarted = false;
  bool watchingWindows = false;  // the window manager tells this fake of each removal
  // 0 or 1: stops a second suspend from arming another END while one is waiting.
  int endKeysPending = 0;
  uint64_t startedAt = 0;
  soak::RunView view;
  IZEPLOG* log = nullptr;
  uintptr_t timerKeys = 0;

  void Reset();
  void StartTester();
  void RunStep(const Step& s);
  void Tick();
  void Finish();
  void RaisePort();
  void ChangeTop(KivClsId cls);
  void TesterKey(uint16_t key);
  void NotifyKey(KivEvent evt, uint16_t key);
  void AppendRecord(const std::vector<uint8_t>& rec, int split);
  std::string FileRelPath(const std::string& name) const { return "Shared/tools_logs/" + name; }
  void Arm(int64_t ms, std::function<void()> fn) {
    // Armed with no owner, so the timer is not tied to whichever applet happens to be running at
    // this moment.
    kit::OwnerScope none(host.loop(), nullptr);
    // Each timer its own key (a host timer of the same key replaces the pending one).
    host.loop().SetHostTimer(ms, reinterpret_cast<const void*>(++timerKeys), std::move(fn));
  }
  template <class F>
  void As(KivClsId cls, F f) {
    // The current class is a host-wide setting, so the one found here is put back after f, or
    // later calls would count as made by cls.
    AppletManager& a = host.applets();
    const KivClsId saved = a.CurrentClass();
    a.SetCurrentClass(cls);
    f();
    a.SetCurrentClass(saved);
  }
  // Returns an optional because a scripted SUCCESS is still a scripted answer: callers test
  // whether there is a value, and if so skip the real work.
  std::optional<int64_t> Scripted(SoakOp op) {
    if (auto f = faults.Result(op)) return *f;
    return std::nullopt;
  }
};

// ---- AppLog

AppLog::AppLog(Service& svc) : RefCounted(&kVtbl), svc_(svc) {}

void AppLog::LastRelease() {
  // Only a log opened and not closed since that Open counts. Finish reports the sum as a problem
  // of the run.
  if (opened_ && closes_ == 0) svc_.releasedUnclosed += 1;
  delete this;
}

int AppLog::Open(const char* file, const char* folder, int flags) {
  std::string name = file ? file : "";
  int r = SUCCESS;
  // A scripted answer opens nothing, whatever it is.
  const std::optional<int64_t> s = svc_.Scripted(SoakOp::kLogOpen);
  if (s) r = static_cast<int>(*s);
  svc_.calls.Record(SoakOp::kLogOpen,
                    name + " " + (folder ? folder : "") + " " + std::to_string(flags), r);
  if (s) return r;
  if (name.empty()) return EBADPARM;
  // The key is the name alone, without the folder. Opening a name again starts it afresh, and
  // lines from the earlier opening are gone from memory and from the file.
  LogFile& f = svc_.files[name];
  f.name = name;
  f.lines.clear();
  f.open = true;
  f.out.reset();
  const std::string caller = svc_.host.files().Caller();
  // When the path cannot be mapped the log still works in memory, which is what Finish reads; the
  // file is an extra copy.
  if (auto p = svc_.host.files().Map(svc_.FileRelPath(name), caller)) {
    std::error_code ec;
    // The error code form does not throw. If the folder cannot be made, the stream fails to open
    // and its writes are dropped, while the lines are still kept.
    std::filesystem::create_directories(p->parent_path(), ec);
    // Binary mode keeps the line end a single byte on hosts that would turn it into two.
    f.out = std::make_unique<std::ofstream>(*p, std::ios::binary | std::ios::trunc);
  }
  file_ = &f;
  opened_ = true;
  closes_ = 0;
  return SUCCESS;
}

int AppLog::Line(const std::string& text) {
  // Only writes after this object's own close are counted as late. A file closed through another
  // object with the same name is refused without being counted.
  if (!file_ || !file_->open || closes_ > 0) {
    // A log never opened goes nowhere; one written after its close is the writer's fault.
    if (closes_ > 0) svc_.linesAfterClose += 1;
    return EBADSTATE;
  }
  // A scripted answer drops the line from both the file and the kept lines, so an expected text in
  // it will be missing at the end. Only these writes enter the call log; ordinary ones are found
  // in the lines.
  if (auto s = svc_.Scripted(SoakOp::kLogWrite)) {
    svc_.calls.Record(SoakOp::kLogWrite, text, *s);
    return static_cast<int>(*s);
  }
  // Kept as written: "TIME MSG:TEXT", TIME the virtual milliseconds.
  std::string line = std::to_string(svc_.host.loop().Now()) + " MSG:" + text;
  if (file_->out) *file_->out << line << "\n";
  file_->lines.push_back(std::move(line));
  return SUCCESS;
}

int AppLog::Puts(const char* text) { return Line(text ? text : ""); }

int AppLog::PrintfSlot(IAppLogExt* p, const char* fmt, ...) {
  AppLog* self = kit::Iface<IAppLogExt, AppLog>::From(p);
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  // The text is formatted into a buffer of 1024 bytes before Line adds the time in front, so the
  // time does not use up any of that room.
  self->svc_.host.helper()->VSNPrintf(buf, sizeof buf, fmt ? fmt : "", ap);
  va_end(ap);
  return self->Line(buf);
}

int AppLog::Close(int flags) {
  svc_.calls.Record(SoakOp::kLogClose, (file_ ? file_->name : "") + " " + std::to_string(flags),
                    SUCCESS);
  // A repeated close is counted but still answers SUCCESS: three closes after one Open add 2 here.
  if (closes_ > 0) svc_.closedTwice += 1;
  closes_ += 1;
  // Only the first close of the main log marks the end of the run; the events log and repeated
  // closes do not move the time.
  if (file_ && file_->name == "soakapp.txt" && closes_ == 1) {
    // The soak applet closes its main log as it goes: the tester looks right after.
    svc_.view.soakClosedAt = svc_.host.loop().Now();
    Service* svc = &svc_;
    // A timer and not a direct call, because the applet is still inside its own Close and still
    // running. If it is running 1 ms later too, Tick goes back to its ten-second steps.
    svc_.Arm(1, [svc] { svc->Tick(); });
  }
  if (file_ && file_->open) {
    file_->open = false;
    // Flushed and closed at once, so the file can be read in full as soon as Close returns.
    if (file_->out) file_->out->flush();
    file_->out.reset();
  }
  return SUCCESS;
}

// The entries are matched by position: they must stand in the order the interface declares its
// functions, or a call would land in the wrong method. The same holds for the other tables.
const IAppLogExtVtbl AppLog::kVtbl = {
    kit::Bridge<IAppLogExt, AppLog>::Slot<&AppLog::AddRef>,
    kit::Bridge<IAppLogExt, AppLog>::Slot<&AppLog::Release>,
    kit::Bridge<IAppLogExt, AppLog>::Slot<&AppLog::QueryInterface>,
    kit::Bridge<IAppLogExt, AppLog>::Slot<&AppLog::Open>,
    kit::Bridge<IAppLogExt, AppLog>::Slot<&AppLog::Puts>,
    &AppLog::PrintfSlot,
    kit::Bridge<IAppLogExt, AppLog>::Slot<&AppLog::Close>,
};

// ---- widgets

int ItemModel::InsertAt(uint32_t i, void* item) {
  int r = SUCCESS;
  const std::optional<int64_t> s = svc_.Scripted(SoakOp::kInsertAt);
  if (s) r = static_cast<int>(*s);
  svc_.calls.Record(SoakOp::kInsertAt, std::to_string(i), r);
  // With a scripted answer the item is not taken over, so freeing it is left to the caller.
  if (s) return r;
  // An index past the end appends: with 3 items, index 7 becomes 3.
  if (i > items_.size()) i = static_cast<uint32_t>(items_.size());
  items_.insert(items_.begin() + i, item);
  return SUCCESS;
}

const IItemModelVtbl ItemModel::kVtbl = {
    kit::Bridge<IItemModel, ItemModel>::Slot<&ItemModel::AddRef>,
    kit::Bridge<IItemModel, ItemModel>::Slot<&ItemModel::Release>,
    kit::Bridge<IItemModel, ItemModel>::Slot<&ItemModel::QueryInterface>,
    kit::Bridge<IItemModel, ItemModel>::Slot<&ItemModel::AddListener>,
    kit::Bridge<IItemModel, ItemModel>::Slot<&ItemModel::Size>,
    kit::Bridge<IItemModel, ItemModel>::Slot<&ItemModel::GetAt>,
    kit::Bridge<IItemModel, ItemModel>::Slot<&ItemModel::ReplaceAt>,
    kit::Bridge<IItemModel, ItemModel>::Slot<&ItemModel::DeleteAt>,
    kit::Bridge<IItemModel, ItemModel>::Slot<&ItemModel::InsertAt>,
    kit::Bridge<IItemModel, ItemModel>::Slot<&ItemModel::Add>,
    kit::Bridge<IItemModel, ItemModel>::Slot<&ItemModel::DeleteAll>,
    kit::Bridge<IItemModel, ItemModel>::Slot<&ItemModel::Reserved11>,
    kit::Bridge<IItemModel, ItemModel>::Slot<&ItemModel::SetFreeFn>,
};

boolean ListWidget::Default(void* data, KivEvent evt, uint16_t wp, KivEventParam dwp) {
  auto* self = static_cast<ListWidget*>(data);
  if (evt == EVT_WDG_SETPROPERTY) {
    // Recorded as class, property and value in hex, the same form ItemWatcher uses, so both kinds
    // of widget read alike in the call log.
    self->svc_.calls.Record(SoakOp::kProperty,
                            Hex(self->cls_) + " " + Hex(wp) + " " + Hex(static_cast<uint32_t>(dwp)),
                            SUCCESS);
    // Taken as given, without the limits the keys below keep to.
    if (wp == 0x165) self->selected = static_cast<int>(dwp);
    return TRUE;
  }
  // Only the list moves its selection; a widget made with another class leaves keys unhandled.
  if (evt == EVT_KEY && self->cls_ == KIVCLSID_ListWidget) {
    // The keys keep the selection within 0 to 2. At an end the selection stays put, but the key
    // still counts as handled.
    if (wp == KIV_KEY_UP && self->selected > 0) self->selected -= 1;
    if (wp == KIV_KEY_DOWN && self->selected < 2) self->selected += 1;
    return wp == KIV_KEY_UP || wp == KIV_KEY_DOWN;
  }
  return FALSE;
}

const IItemHolderVtbl ListWidget::kVtbl = {
    kit::Bridge<IItemHolder, ListWidget>::Slot<&ListWidget::AddRef>,
    kit::Bridge<IItemHolder, ListWidget>::Slot<&ListWidget::Release>,
    kit::Bridge<IItemHolder, ListWidget>::Slot<&ListWidget::QueryInterface>,
    kit::Bridge<IItemHolder, ListWidget>::Slot<&ListWidget::HandleEvent>,
    kit::Bridge<IItemHolder, ListWidget>::Slot<&ListWidget::SetHandler>,
    kit::Bridge<IItemHolder, ListWidget>::Slot<&ListWidget::GetPreferredExtent>,
    kit::Bridge<IItemHolder, ListWidget>::Slot<&ListWidget::GetExtent>,
    kit::Bridge<IItemHolder, ListWidget>::Slot<&ListWidget::SetExtent>,
    kit::Bridge<IItemHolder, ListWidget>::Slot<&ListWidget::GetParent>,
    kit::Bridge<IItemHolder, ListWidget>::Slot<&ListWidget::SetParent>,
    kit::Bridge<IItemHolder, ListWidget>::Slot<&ListWidget::Draw>,
    kit::Bridge<IItemHolder, ListWidget>::Slot<&ListWidget::IntersectOpaque>,
    kit::Bridge<IItemHolder, ListWidget>::Slot<&ListWidget::GetModel>,
    kit::Bridge<IItemHolder, ListWidget>::Slot<&ListWidget::SetModel>,
    kit::Bridge<IItemHolder, ListWidget>::Slot<&ListWidget::SetWidget>,
};

// ---- settings

// Copies a text value the way the platform answers a query: size needed (terminator included),
// NULL buffer = size only; "unterminated" fills the buffer without the terminator.
int AnswerText(const std::string& v, char* buf, int size, int* out, bool unterminated) {
  const int need = static_cast<int>(v.size()) + 1;
  // Set before the buffer is looked at, so a caller whose buffer is too small learns the size to
  // retry with. A value of "1" needs 2.
  if (out) *out = need;
  if (!buf) return SUCCESS;
  // Nothing is written to a short buffer, not even a cut-off text.
  if (size < need) return EBUFFERTOOSMALL;
  std::memcpy(buf, v.data(), v.size());
  if (unterminated) {
    // Fills to the very end of the buffer: "true" in 8 bytes becomes "trueZZZZ". The size check
    // above leaves room for at least one Z, so a reader that trusts the terminator runs on.
    std::memset(buf + v.size(), 'Z', static_cast<size_t>(size) - v.size());
  } else {
    buf[v.size()] = 0;
  }
  return SUCCESS;
}

int Settings::Get(const char* key, char* buf, int size, int* required) {
  const std::string k = key ? key : "";
  int r = SUCCESS;
  // A scripted answer leaves the buffer and the required size untouched, and so does ENOSUCH
  // below.
  if (auto s = svc_.Scripted(SoakOp::kSettingsGet)) {
    r = static_cast<int>(*s);
  } else if (k != kTouchKey || !svc_.touchCapable) {
    r = ENOSUCH;
  } else {
    r = AnswerText(*svc_.touchCapable, buf, size, required, svc_.settingsUnterminated);
  }
  // The log tells a size query from a read of the value by whether a buffer was passed.
  svc_.calls.Record(SoakOp::kSettingsGet, k + (buf ? " buffer" : " size"), r);
  return r;
}

// The registry takes no value from a module.
int Settings::Set(const char* key, const char* value) {
  const int r = key ? EUNSUPPORTED : EBADPARM;
  svc_.calls.Record(SoakOp::kSettingsSet, std::string(key ? key : "") + "=" + (value ? value : ""),
                    r);
  return r;
}

const ISettingsVtbl Settings::kVtbl = {
    kit::Bridge<ISettings, Settings>::Slot<&Settings::AddRef>,
    kit::Bridge<ISettings, Settings>::Slot<&Settings::Release>,
    kit::Bridge<ISettings, Settings>::Slot<&Settings::QueryInterface>,
    kit::Bridge<ISettings, Settings>::Slot<&Settings::Get>,
    kit::Bridge<ISettings, Settings>::Slot<&Settings::Set>,
};

// ---- pointer log

PointerLog::PointerLog(Service& svc) : RefCounted(&kVtbl), svc_(svc) { svc_.portObjects += 1; }

void PointerLog::LastRelease() {
  svc_.portObjects -= 1;
  // The signal belongs to the port, not to one object: while another pointer log is open it stays
  // registered. Unread bytes are kept either way.
  if (svc_.portObjects == 0 && svc_.portSignal) {
    ISIGNAL_Release(svc_.portSignal);
    svc_.portSignal = nullptr;
  }
  delete this;
}

int PointerLog::Read(void* buf, int n, int* got) {
  // Cleared first, so the early returns below report 0 bytes.
  if (got) *got = 0;
  if (auto s = svc_.Scripted(SoakOp::kRead)) {
    svc_.calls.Record(SoakOp::kRead, std::to_string(n), *s);
    return static_cast<int>(*s);
  }
  // Checked before the arguments: on an empty port even a null buffer gets the would-block answer.
  if (svc_.portBytes.empty()) {
    svc_.calls.Record(SoakOp::kRead, std::to_string(n), KIV_PORT_WOULDBLOCK);
    return KIV_PORT_WOULDBLOCK;
  }
  if (!buf || n < 0) return EBADPARM;
  size_t can = std::min(static_cast<size_t>(n), svc_.portBytes.size());
  // A read stops at a break the script set (a record split across reads).
  while (!svc_.portBreaks.empty() && svc_.portBreaks.front() == 0) svc_.portBreaks.pop_front();
  // With 40 bytes waiting and a break at 10, a read of 64 gives 10. The break is then at 0, the
  // next read drops it and gives the other 30.
  if (!svc_.portBreaks.empty()) can = std::min(can, svc_.portBreaks.front());
  auto* out = static_cast<uint8_t*>(buf);
  for (size_t i = 0; i < can; ++i) {
    out[i] = svc_.portBytes.front();
    svc_.portBytes.pop_front();
  }
  // Cannot go below zero: the breaks are in ascending order and can is at most the first of them.
  for (size_t& b : svc_.portBreaks) b -= can;
  if (got) *got = static_cast<int>(can);
  svc_.calls.Record(SoakOp::kRead, std::to_string(n) + " gave " + std::to_string(can), SUCCESS);
  // More to read: the signal is raised again (it runs once the reader re-arms it).
  if (!svc_.portBytes.empty()) svc_.RaisePort();
  return SUCCESS;
}

int PointerLog::Readable(ISignal* s) {
  int r = SUCCESS;
  const std::optional<int64_t> f = svc_.Scripted(SoakOp::kReadable);
  if (f) r = static_cast<int>(*f);
  svc_.calls.Record(SoakOp::kReadable, "", r);
  if (f) return r;
  // Referenced before the old signal is released, as it may be the same one. A null signal just
  // ends the registration.
  if (s) ISIGNAL_AddRef(s);
  if (svc_.portSignal) ISIGNAL_Release(svc_.portSignal);
  svc_.portSignal = s;
  // Bytes that came before the reader registered raise the new signal now; otherwise it would wait
  // until another record arrives.
  if (!svc_.portBytes.empty()) svc_.RaisePort();
  return SUCCESS;
}

const IPort1Vtbl PointerLog::kVtbl = {
    kit::Bridge<IPort1, PointerLog>::Slot<&PointerLog::AddRef>,
    kit::Bridge<IPort1, PointerLog>::Slot<&PointerLog::Release>,
    kit::Bridge<IPort1, PointerLog>::Slot<&PointerLog::QueryInterface>,
    kit::Bridge<IPort1, PointerLog>::Slot<&PointerLog::Read>,
    kit::Bridge<IPort1, PointerLog>::Slot<&PointerLog::Readable>,
    kit::Bridge<IPort1, PointerLog>::Slot<&PointerLog::Write>,
    kit::Bridge<IPort1, PointerLog>::Slot<&PointerLog::Writeable>,
};

void Service::RaisePort() {
  // Without a signal the bytes simply wait; Readable raises for them once a reader registers.
  if (portSignal) RaiseSignal(portSignal);
}

// ---- window history

ChangeReg::ChangeReg(Service& svc, ISignal* s) : RefCounted(&kVtbl), signal(s), svc_(svc) {
  // The registration has its own reference, so the caller may release its signal right after
  // OnChange.
  if (signal) ISIGNAL_AddRef(signal);
  svc_.regs.push_back(this);
}

void ChangeReg::LastRelease() {
  // Must come before the delete: regs holds plain pointers, and ChangeTop goes through them.
  std::erase(svc_.regs, this);
  if (signal) ISIGNAL_Release(signal);
  delete this;
}

const IKivQIVtbl ChangeReg::kVtbl = {
    kit::Bridge<IKivQI, ChangeReg>::Slot<&ChangeReg::AddRef>,
    kit::Bridge<IKivQI, ChangeReg>::Slot<&ChangeReg::Release>,
    kit::Bridge<IKivQI, ChangeReg>::Slot<&ChangeReg::QueryInterface>,
};

int WindowHistory::GetWinIDs(const char*, uint32_t* ids, int count, int* out) {
  int r = SUCCESS;
  const std::optional<int64_t> s = svc_.Scripted(SoakOp::kGetWinIDs);
  if (s) r = static_cast<int>(*s);
  svc_.calls.Record(SoakOp::kGetWinIDs, ids ? "list" : "count", r);
  if (s) return r;
  const int n = static_cast<int>(svc_.history.size());
  // The full number of windows, not the number written: with 5 windows and room for 3, this gives
  // 5 and three ids are filled in.
  if (out) *out = n;
  for (int i = 0; ids && i < n && i < count; ++i) {
    // Newest first, while history is stored oldest first: ids 100, 101, 102 are answered as 102,
    // 101, 100.
    ids[i] = svc_.history[svc_.history.size() - 1 - static_cast<size_t>(i)].id;
  }
  return SUCCESS;
}

int WindowHistory::GetWinInfo(uint32_t id, const char* key, char* buf, int size, int* out) {
  int r = SUCCESS;
  const std::optional<int64_t> s = svc_.Scripted(SoakOp::kGetWinInfo);
  if (s) r = static_cast<int>(*s);
  std::string value;
  if (!s) {
    auto it = std::find_if(svc_.history.begin(), svc_.history.end(),
                           [id](const HistoryWindow& h) { return h.id == id; });
    // Only the key "appclsid" has a value. A window pushed out of the short history is unknown
    // here, even though its id was handed out before.
    if (it == svc_.history.end() || !key || std::strcmp(key, "appclsid") != 0) {
      r = ENOSUCH;
    } else {
      // The class is answered as hex text, not as a number, under the same size rules as a
      // setting.
      value = Hex(it->cls);
      r = AnswerText(value, buf, size, out, svc_.historyUnterminated);
    }
  }
  svc_.calls.Record(SoakOp::kGetWinInfo, std::to_string(id) + (buf ? " buffer" : " size"), r);
  return r;
}

// The scope is not looked at, so a registration hears of any change. The caller owns the object
// put in reg, and releasing it is the way to stop.
int WindowHistory::OnChange(const char*, ISignal* s, IKivQI** reg) {
  int r = SUCCESS;
  const std::optional<int64_t> f = svc_.Scripted(SoakOp::kOnChange);
  if (f) r = static_cast<int>(*f);
  svc_.calls.Record(SoakOp::kOnChange, "", r);
  if (f) return r;
  if (!s || !reg) return EBADPARM;
  *reg = (new ChangeReg(svc_, s))->iface();
  return SUCCESS;
}

const IWindowHistoryVtbl WindowHistory::kVtbl = {
    kit::Bridge<IWindowHistory, WindowHistory>::Slot<&WindowHistory::AddRef>,
    kit::Bridge<IWindowHistory, WindowHistory>::Slot<&WindowHistory::Release>,
    kit::Bridge<IWindowHistory, WindowHistory>::Slot<&WindowHistory::QueryInterface>,
    kit::Bridge<IWindowHistory, WindowHistory>::Slot<&WindowHistory::GetWinIDs>,
    kit::Bridge<IWindowHistory, WindowHistory>::Slot<&WindowHistory::GetWinInfo>,
    kit::Bridge<IWindowHistory, WindowHistory>::Slot<&WindowHistory::OnChange>,
};

void Service::ChangeTop(KivClsId cls) {
  // Ids count up from 100 and are not given again when an entry drops out of the history.
  history.push_back({nextHistoryId++, cls});
  // Only the latest windows matter to anyone: keep the history short over days of changes.
  if (history.size() > 16) history.erase(history.begin());
  // A copy, because a signal scripted to run inside the raise can add or drop registrations, which
  // would upset a loop over regs itself.
  std::vector<ChangeReg*> now = regs;
  // The window history's signal fires at every change: its owner does not re-arm it.
  for (ChangeReg* r : now) RaiseSignalRearmed(r->signal);
}

// ---------------------------------------------------------------------------------------------
// The tester and the applet under test.

std::optional<uint32_t> Number(const std::string& s) {
  if (s.empty()) return std::nullopt;
  char* end = nullptr;
  // Base 0 reads the prefix: "0x10" is 16 and "010" is 8.
  unsigned long v = std::strtoul(s.c_str(), &end, 0);
  // The whole text must be used up, so "12x" is refused instead of read as 12.
  if (!end || *end) return std::nullopt;
  return static_cast<uint32_t>(v);
}

std::optional<uint16_t> KeyCode(const std::string& s) {
  static const std::map<std::string, uint16_t> kNames = {
      {"STAR", KIV_KEY_STAR},   {"POUND", KIV_KEY_POUND},  {"POWER", KIV_KEY_POWER},
      {"END", KIV_KEY_END},     {"SEND", KIV_KEY_SEND},    {"CLR", KIV_KEY_CLR},
      {"UP", KIV_KEY_UP},       {"DOWN", KIV_KEY_DOWN},    {"LEFT", KIV_KEY_LEFT},
      {"RIGHT", KIV_KEY_RIGHT}, {"SELECT", KIV_KEY_SELECT}};
  // A single digit is the key with that digit, not a code: "5" gives KIV_KEY_0 + 5, while "0x5"
  // goes through Number below and gives code 5.
  if (s.size() == 1 && s[0] >= '0' && s[0] <= '9')
    return static_cast<uint16_t>(KIV_KEY_0 + (s[0] - '0'));
  if (auto it = kNames.find(s); it != kNames.end()) return it->second;
  if (auto n = Number(s)) return static_cast<uint16_t>(*n);
  return std::nullopt;
}

std::optional<uint16_t> PenEvent(const std::string& s) {
  if (s == "down") return EVT_PEN_DOWN;
  if (s == "move") return EVT_PEN_MOVE;
  if (s == "up") return EVT_PEN_UP;
  // A number lets the script send an event code other than the three named ones.
  if (auto n = Number(s)) return static_cast<uint16_t>(*n);
  return std::nullopt;
}

// The text of a pointer event as the platform writes it.
std::string PenText(uint32_t x, uint32_t y, uint32_t raw) {
  // The fields have fixed widths, so the text is 72 characters whatever the values are, well
  // within the buffer.
  char b[96];
  std::snprintf(b, sizeof b, "x=%08X,y=%08X,time=%08X,clkcnt=1,modifiers=0000000000000000,", x, y,
                raw);
  return b;
}

void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  // Lowest byte first: 89, which is 0x59, is stored as 59 00 00 00. The caller must have four
  // bytes of room from at.
  for (int i = 0; i < 4; ++i) v[at + static_cast<size_t>(i)] = static_cast<uint8_t>(x >> (8 * i));
}

// Checks a script line's verb and arguments; "" when it is good.
std::string CheckStep(const Step& s) {
  // RunStep reads its arguments without testing them again, so what it relies on has to be checked
  // here; a new verb needs a branch in both.
  auto need = [&](size_t n) { return s.args.size() >= n; };
  if (s.verb == "window" || s.verb == "key") {
    if (!need(1) || !KeyCode(s.args[0])) return "needs a key";
  } else if (s.verb == "pen") {
    if (!need(4) || !PenEvent(s.args[0]) || !Number(s.args[1]) || !Number(s.args[2]) ||
        !Number(s.args[3])) {
      return "needs EVENT X Y RAWTIME";
    }
    for (size_t i = 4; i < s.args.size(); ++i) {
      const std::string& o = s.args[i];
      const auto eq = o.find('=');
      const std::string k = o.substr(0, eq);
      // The one option without a value, so it is let through before the test for an equals sign.
      if (o == "noterm") continue;
      if (eq == std::string::npos || !Number(o.substr(eq + 1)) ||
          (k != "split" && k != "len" && k != "textlen")) {
        return "unknown option '" + o + "'";
      }
    }
  } else if (s.verb == "raw") {
    if (!need(1)) return "needs hex bytes";
    for (const std::string& a : s.args) {
      // Tested for each argument by itself, since RunStep takes the digits two at a time and does
      // not join arguments.
      if (a.size() % 2 || a.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        return "needs hex bytes";
      }
    }
  } else if (s.verb == "top") {
    if (!need(1) || !Number(s.args[0])) return "needs a class";
  } else if (s.verb == "churn") {
    // A period of 0 is refused, as the step would keep re-arming itself without any delay.
    if (!need(2) || !Number(s.args[0]) || !Number(s.args[1]) || *Number(s.args[0]) == 0) {
      return "needs EVERY UNTIL";
    }
  } else if (s.verb == "event") {
    if (!need(1) || !Number(s.args[0]) || (need(2) && !Number(s.args[1])))
      return "needs EVENT [WP]";
  } else if (s.verb == "notify") {
    if (!need(2) || !Number(s.args[0]) || !Number(s.args[1])) return "needs MASK CLASS";
  } else if (s.verb != "end") {
    return "unknown step '" + s.verb + "'";
  }
  return "";
}

// Good steps are kept in the order written; a bad line is left out and, if errors is given,
// reported with its text, so one pass shows all the mistakes.
std::vector<Step> ParseScript(const std::string& text, std::vector<std::string>* errors) {
  std::vector<Step> steps;
  std::istringstream in(text);
  std::string line;
  uint64_t last = 0;
  while (std::getline(in, line)) {
    // Cut before anything is read, so the sign works after a step as well as on a line of its own.
    if (auto h = line.find('#'); h != std::string::npos) line.resize(h);
    std::istringstream ls(line);
    std::string time;
    if (!(ls >> time)) continue;
    Step s;
    s.line = line;
    const bool rel = time[0] == '+';
    auto t = Number(rel ? time.substr(1) : time);
    if (!t) {
      if (errors) errors->push_back("'" + line + "': bad time");
      continue;
    }
    // Times "1000", "+500", "+500" become 1000, 1500 and 2000.
    s.at = rel ? last + *t : *t;
    // Moved on before the verb is checked, so a line with a good time and a bad verb still shifts
    // the relative times after it.
    last = s.at;
    ls >> s.verb;
    std::string a;
    while (ls >> a) s.args.push_back(a);
    if (std::string e = CheckStep(s); !e.empty()) {
      if (errors) errors->push_back("'" + line + "': " + e);
      continue;
    }
    steps.push_back(s);
  }
  return steps;
}

// The applet under test. The keys it gets are what the device's shell reports to the
// applets registered for key notifications, as on a device.
class UnderTestApplet : public HostApplet {
 public:
  bool HandleEvent(KivEvent evt, uint16_t wp, KivEventParam dwp) override {
    // The three hooks are optional and set in Attach, which keeps this class free of the service.
    if (evt == EVT_APP_SUSPEND && onSuspend) onSuspend();
    // The range tests lean on the key events, and the pointer events, having neighbouring codes
    // with the pointer ones higher.
    if (onInput && ((evt >= EVT_KEY && evt <= EVT_KEY_RELEASE) ||
                    (evt >= EVT_PEN_DOWN && evt <= EVT_PEN_UP))) {
      const bool pen = evt >= EVT_PEN_DOWN;
      // A pointer event carries the address of its text in dwp; a key event has no text and is
      // noted with an empty one.
      onInput(evt, wp, pen && dwp ? reinterpret_cast<const char*>(dwp) : "");
    }
    if ((evt == EVT_KEY_PRESS || evt == EVT_KEY || evt == EVT_KEY_RELEASE) && onKey) onKey(evt, wp);
    return true;
  }
  std::function<void()> onSuspend;
  std::function<void(KivEvent, uint16_t)> onKey;
  std::function<void(KivEvent, uint16_t, const char*)> onInput;
};

class TesterApplet : public HostApplet {
 public:
  explicit TesterApplet(Service& svc) : svc_(svc) {}
  bool HandleEvent(KivEvent evt, uint16_t, KivEventParam) override {
    // A second start event must not start a second run: the script's timers would be armed twice.
    if (evt == EVT_APP_START && !svc_.testerStarted) {
      svc_.testerStarted = true;
      svc_.StartTester();
    }
    if (evt == EVT_APP_STOP) return true;
    return true;
  }

 private:
  Service& svc_;
};

void Service::AppendRecord(const std::vector<uint8_t>& rec, int split) {
  // Breaks count from the first unread byte: with 20 bytes waiting, a split of 5 puts the break at
  // 25.
  const size_t base = portBytes.size();
  portBytes.insert(portBytes.end(), rec.begin(), rec.end());
  // A split of 0, or one at or past the end of the record, is no split.
  if (split > 0 && static_cast<size_t>(split) < rec.size()) {
    portBreaks.push_back(base + static_cast<size_t>(split));
    std::sort(portBreaks.begin(), portBreaks.end());
  }
  RaisePort();
}

void Service::TesterKey(uint16_t key) {
  // Looked up once, so press, key and release go to the same applet even if another comes to the
  // front meanwhile. With none active the key is lost.
  const KivClsId active = host.applets().Active();
  for (KivEvent e : {EVT_KEY_PRESS, EVT_KEY, EVT_KEY_RELEASE}) {
    if (active) host.applets().Post(active, e, key, 0);
  }
}

void Service::NotifyKey(KivEvent evt, uint16_t key) {
  // The notification's data is the event code, which tells a listener press, key and release
  // apart.
  auto data = std::make_shared<uint32_t>(evt);
  notifyData.push_back(data);
  // Keeps the latest 64 blocks, so a long run does not pile them up.
  if (notifyData.size() > 64) notifyData.pop_front();
  // Key in the upper half, mask in the lower: key 0x1234 gives 0x12340040.
  host.notifications().Notify(KIVCLSID_SHELL, static_cast<uint32_t>(key) << 16 | kNmaskShellKey,
                              data.get());
}

void Service::RunStep(const Step& s) {
  // Steps timed after the end of the run still fire and must not touch applets already closed.
  if (finished) return;
  if (s.verb == "window") {
    const uint16_t key = *KeyCode(s.args[0]);
    // Goes to the window manager's top window, unlike the "key" step, which goes to the active
    // applet. With no window to take it, EFAILED is recorded.
    const bool shown = wm::SendToTop(host, EVT_KEY, key, 0);
    calls.Record(SoakOp::kWindowKey, Hex(key), shown ? SUCCESS : EFAILED);
  } else if (s.verb == "key") {
    TesterKey(*KeyCode(s.args[0]));
  } else if (s.verb == "pen") {
    const uint16_t evt = *PenEvent(s.args[0]);
    std::string text = PenText(*Number(s.args[1]), *Number(s.args[2]), *Number(s.args[3]));
    int split = 0;
    bool noterm = false;
    std::optional<uint32_t> len, textlen;
    for (size_t i = 4; i < s.args.size(); ++i) {
      const std::string& o = s.args[i];
      if (o == "noterm") {
        noterm = true;
        continue;
      }
      const auto eq = o.find('=');
      const uint32_t v = *Number(o.substr(eq + 1));
      // Compares the whole name before the equals sign, so "len" is not taken for the end of
      // "textlen".
      if (o.compare(0, eq, "split") == 0) split = static_cast<int>(v);
      if (o.compare(0, eq, "len") == 0) len = v;
      if (o.compare(0, eq, "textlen") == 0) textlen = v;
    }
    // The closing zero is part of the record unless "noterm" is given.
    const size_t body = text.size() + (noterm ? 0 : 1);
    // A header of 16 bytes and the text: 16 + 73 = 89 bytes as a rule, 88 with "noterm".
    std::vector<uint8_t> rec(16 + body, 0);
    // "len" and "textlen" change only the numbers written in the header; the bytes sent stay the
    // same, which gives the reader a record that contradicts itself.
    Put32(rec, 0, len ? *len : static_cast<uint32_t>(rec.size()));
    Put32(rec, 4, static_cast<uint32_t>(host.loop().Now()));
    Put32(rec, 8, host.applets().Active());
    rec[12] = static_cast<uint8_t>(evt);
    rec[13] = static_cast<uint8_t>(evt >> 8);
    const uint32_t tl = textlen ? *textlen : static_cast<uint32_t>(text.size());
    // The text length has two bytes, so a larger "textlen" is cut to its low 16 bits.
    rec[14] = static_cast<uint8_t>(tl);
    rec[15] = static_cast<uint8_t>(tl >> 8);
    std::memcpy(rec.data() + 16, text.data(), text.size());
    // The device delivers the pointer event to the applet in front, and logs it.
    if (KivClsId active = host.applets().Active()) {
      auto held = std::make_shared<std::string>(text);
      // This shared_ptr points to nothing but shares ownership of the string, which lets a string
      // be kept alive in a list of numbers.
      notifyData.push_back(std::shared_ptr<uint32_t>(held, nullptr));
      // The length counts the terminator, and the text is whole here even with "noterm": only the
      // logged copy is changed by the options.
      host.applets().Post(active, evt, static_cast<uint16_t>(text.size() + 1),
                          reinterpret_cast<KivEventParam>(held->c_str()));
    }
    AppendRecord(rec, split);
  } else if (s.verb == "raw") {
    std::vector<uint8_t> rec;
    for (const std::string& a : s.args) {
      for (size_t i = 0; i < a.size(); i += 2) {
        // Two digits make one byte: "0aff" gives 0x0a and 0xff.
        rec.push_back(static_cast<uint8_t>(std::stoul(a.substr(i, 2), nullptr, 16)));
      }
    }
    AppendRecord(rec, 0);
  } else if (s.verb == "top") {
    ChangeTop(*Number(s.args[0]));
  } else if (s.verb == "churn") {
    const uint64_t every = *Number(s.args[0]);
    // A loop time, not a length: started at 2000 with EVERY 1000 and UNTIL 5000, the changes come
    // at 2000, 3000, 4000 and 5000.
    const uint64_t until = *Number(s.args[1]);
    auto step = std::make_shared<std::function<void()>>();
    // The function holds itself only weakly, and the pending timer holds it strongly. Once a round
    // arms no timer it is freed; a strong self-reference would keep it forever.
    std::weak_ptr<std::function<void()>> weak = step;
    *step = [this, every, until, weak] {
      if (finished || host.loop().Now() > until) return;
      // Alternates by the latest entry: the tester after the applet under test or on an empty
      // history, and the applet under test otherwise.
      ChangeTop(history.empty() || history.back().cls == soak::kUnderTest ? soak::kTester
                                                                          : soak::kUnderTest);
      if (auto self = weak.lock()) Arm(static_cast<int64_t>(every), [self] { (*self)(); });
    };
    (*step)();
  } else if (s.verb == "event") {
    const uint32_t wp = s.args.size() > 1 ? *Number(s.args[1]) : 0;
    host.applets().Post(soak::kSoakApp, static_cast<KivEvent>(*Number(s.args[0])),
                        static_cast<uint16_t>(wp), 0);
  } else if (s.verb == "notify") {
    auto data = std::make_shared<uint32_t>(*Number(s.args[1]));
    notifyData.push_back(data);
    host.notifications().Notify(KIVCLSID_SHELL, *Number(s.args[0]), data.get());
  } else if (s.verb == "end") {
    // Posted straight to the soak applet, whichever applet is in front.
    host.applets().Post(soak::kSoakApp, EVT_KEY, KIV_KEY_END, 0);
  }
}

void Service::StartTester() {
  startedAt = host.loop().Now();
  // The mode window gone, the applet under test is what the device shows. The script's window
  // keys go to the window manager's top window.
  if (!watchingWindows) {
    watchingWindows = true;
    Service* svc = this;
    // Any removed window leads here, so the flag lets only the first one that finds the soak
    // applet running start the applet under test.
    wm::OnRemoved(host, [svc] {
      if (!svc->underTestStarted && svc->host.applets().IsRunning(soak::kSoakApp)) {
        svc->underTestStarted = true;
        svc->host.applets().Start(soak::kUnderTest, 0, nullptr);
      }
    });
  }
  host.applets().Start(soak::kSoakApp, 0, nullptr);
  host.applets().Post(soak::kSoakApp, EVT_APP_START_WINDOW, 0, 0, true);
  for (const Step& s : script) {
    // Script times count from the loop's zero, not from the tester's start: at 200 ms a step for
    // 1000 waits 800. The casts keep a step already past negative instead of huge, and it then
    // runs with delay 0.
    const int64_t at = static_cast<int64_t>(s.at) - static_cast<int64_t>(host.loop().Now());
    const Step copy = s;
    Arm(at < 0 ? 0 : at, [this, copy] { RunStep(copy); });
  }
  // The first look comes after one second; Tick then sets its own pace.
  Arm(1000, [this] { Tick(); });
}

// Every ten seconds the tester looks whether the soak applet is gone.
void Service::Tick() {
  // Both its own timer and the one from AppLog::Close lead here, so a later one may come after the
  // run was finished.
  if (finished) return;
  const bool running = host.applets().IsRunning(soak::kSoakApp);
  // Noted before the test below, so Finish can tell "closed" from "never ran".
  soakSeen = soakSeen || running;
  if (!running) {
    Finish();
    return;
  }
  Arm(10000, [this] { Tick(); });
}

bool Contains(const std::vector<std::string>& lines, const std::string& want) {
  for (const std::string& l : lines) {
    // A part of one line is enough; a text spread over two lines is not found.
    if (l.find(want) != std::string::npos) return true;
  }
  return false;
}

void Service::Finish() {
  // Set first, so timers and hooks set off by what follows see the run as over.
  finished = true;
  // Used when the main log was not closed; the time is then that of this look and can be later
  // than the real end.
  if (!view.soakClosedAt) view.soakClosedAt = host.loop().Now();
  auto linesOf = [&](const char* name) {
    auto it = files.find(name);
    // A log that was not opened counts as empty, so its expected texts are reported as lacking.
    return it == files.end() ? std::vector<std::string>() : it->second.lines;
  };
  view.mainLog = linesOf("soakapp.txt");
  view.eventsLog = linesOf("soakappEvents.txt");
  std::vector<std::string> debug;
  for (const DebugLine& d : host.debugLines()) {
    // Only the soak module's lines are taken, with the time put in front so that an expectation
    // can match it too.
    if (d.module == "soakapp") debug.push_back(std::to_string(d.timeMs) + " " + d.text);
  }
  std::vector<std::string> screen;
  if (ScreenState* st = GetScreenState(host)) {
    for (const auto& t : st->texts()) screen.push_back(t.text);
  }
  std::vector<std::string>& out = view.caseLines;
  std::vector<std::string> problems;
  out.push_back("main log: " + std::to_string(view.mainLog.size()) +
                " lines, events log: " + std::to_string(view.eventsLog.size()) + " lines");
  int keys = 0, pens = 0;
  for (const soak::RunView::Input& e : view.underTest) {
    // Only EVT_KEY is counted, so a press, key and release make one key; pointer events count one
    // by one, moves included.
    keys += e.evt == EVT_KEY;
    pens += e.evt >= EVT_PEN_DOWN && e.evt <= EVT_PEN_UP;
  }
  out.push_back("the applet under test got " + std::to_string(keys) + " keys and " +
                std::to_string(pens) + " pointer events");
  out.push_back("the soak applet closed at " + std::to_string(view.soakClosedAt) + " ms");
  std::vector<std::string> shown;
  for (const std::string& t : screen) {
    // The report shows a text once and leaves out the prompt. The expectations below still search
    // the full list, prompt included.
    if (t != "Press END to exit" && std::find(shown.begin(), shown.end(), t) == shown.end()) {
      shown.push_back(t);
      out.push_back("screen: " + t);
    }
  }
  for (const std::string& l : view.mainLog) {
    if (l.find(" MSG:Run ended: ") != std::string::npos) out.push_back("main log: " + l);
  }
  if (!soakSeen) problems.push_back("the soak applet never ran");
  // The fakes count these during the run; here they become problems even when the scenario expects
  // nothing.
  if (linesAfterClose) {
    problems.push_back(std::to_string(linesAfterClose) +
                       " log lines written after the log was closed");
  }
  if (releasedUnclosed)
    problems.push_back(std::to_string(releasedUnclosed) + " logs released unclosed");
  if (closedTwice) problems.push_back(std::to_string(closedTwice) + " logs closed twice");
  if (wm::WindowsLeft(host)) {
    problems.push_back("a window is still shown after the soak applet closed");
  }
  // An entry still in regs means the soak applet closed without releasing what OnChange gave it.
  if (!regs.empty()) problems.push_back("a window-history registration is still held");
  auto each = [&](const std::vector<std::string>& want, const std::vector<std::string>& in,
                  const char* where, bool present) {
    for (const std::string& w : want) {
      // One test serves both kinds: a wanted text not found, or an unwanted one found, differs
      // from present.
      if (Contains(in, w) != present) {
        problems.push_back(std::string(where) + (present ? " lacks \"" : " holds \"") + w + "\"");
      }
    }
  };
  each(expect.main, view.mainLog, "main log", true);
  each(expect.mainAbsent, view.mainLog, "main log", false);
  each(expect.events, view.eventsLog, "events log", true);
  each(expect.eventsAbsent, view.eventsLog, "events log", false);
  each(expect.debug, debug, "debug output", true);
  each(expect.screen, screen, "screen", true);
  // Counted from the tester's start: started at 1000 and closed at 61000 gives 60000. Both bounds
  // of the window are allowed values.
  const int64_t closed = static_cast<int64_t>(view.soakClosedAt - startedAt);
  if (expect.closedMin >= 0 && (closed < expect.closedMin || closed > expect.closedMax)) {
    // The tester looks every ten seconds: the closing time is known to that step.
    problems.push_back("the soak applet closed " + std::to_string(closed) +
                       " ms after the start, not within [" + std::to_string(expect.closedMin) +
                       ", " + std::to_string(expect.closedMax) + "]");
  }
  // Settled before the log is made, so the verdict does not depend on whether a log object could
  // be had.
  view.failed = !problems.empty();
  void* obj = nullptr;
  host.logs().CreateLog(&obj);
  log = static_cast<IZEPLOG*>(obj);
  // Without a log object the result is still complete in the view.
  if (log) {
    // Done as the tester, so that the log calls are not counted to whatever applet is current when
    // the timer fires.
    As(soak::kTester, [&] {
      IZEPLOG_Open(log, "soakrun.zep", "soak", nullptr, nullptr, nullptr, 0);
      IZEPLOG_Start(log, "Soak", 1, "Soak run");
      for (const std::string& l : out) IZEPLOG_Log(log, l.c_str());
      for (const std::string& p : problems) IZEPLOG_LogLevel(log, 2, p.c_str());
      IZEPLOG_EndTest(log, problems.empty() ? 1 : 2, 0,
                      problems.empty() ? "soak run as expected" : "soak run not as expected");
      IZEPLOG_End(log);
      IZEPLOG_Release(log);
    });
    log = nullptr;
  }
  // Added only after the log is written, where the problems already stand at their own level;
  // adding them earlier would log them twice.
  for (const std::string& p : problems) out.push_back(p);
  if (host.applets().IsRunning(soak::kUnderTest)) host.applets().Terminate(soak::kUnderTest);
  // The tester goes last, after the applet under test, since the run was started through it.
  host.applets().Terminate(soak::kTester);
}

soak::RunView* ViewIn(Host& host) {
  Service* s = host.Extension<Service>("soak");
  // Null in a host without this service, so callers must test it.
  return s ? &s->view : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Attach and the scenario section.

// Records the properties the module sets on the item widget (the shared class 0x010551E0).
class ItemWatcher : public widgets::WidgetWatcher {
 public:
  explicit ItemWatcher(Service& svc) : svc_(svc) {}
  void PropertySet(KivClsId cls, uint16_t wp, KivEventParam dwp) override {
    // The shared widget code reports other classes as well; only the item widget belongs to this
    // log.
    if (cls != KIVCLSID_ItemWidget) return;
    svc_.calls.Record(SoakOp::kProperty,
                      Hex(cls) + " " + Hex(wp) + " " + Hex(static_cast<uint32_t>(dwp)), SUCCESS);
  }

 private:
  Service& svc_;
};

void Attach(Host& host) {
  // The host holds the service. The lambdas below keep a plain pointer to it and rely on it living
  // as long as the host's classes and hooks.
  auto* svc = host.SetExtension("soak", std::make_shared<Service>(host));
  host.AddService("soak", &svc->faults, &svc->calls);
  host.classes().Register(KIVCLSID_APPLOGEXT, [svc](KivClsId, void** out) {
    *out = (new AppLog(*svc))->iface();
    return SUCCESS;
  });
  host.classes().Register(KIVCLSID_SettingsReg, [svc](KivClsId, void** out) {
    *out = (new Settings(*svc))->iface();
    return SUCCESS;
  });
  host.classes().Register(KIVCLSID_ListWidget, [svc](KivClsId, void** out) {
    *out = (new ListWidget(*svc, KIVCLSID_ListWidget))->iface();
    return SUCCESS;
  });
  // The item widget is the shared static-text widget; its property settings are recorded here.
  svc->itemWatcher = std::make_unique<ItemWatcher>(*svc);
  // Watch gets a bare pointer; the watcher itself is owned by the service.
  widgets::Watch(host, svc->itemWatcher.get());
  host.classes().Register(KIVCLSID_ItemModel, [svc](KivClsId, void** out) {
    *out = (new ItemModel(*svc))->iface();
    return SUCCESS;
  });
  host.classes().Register(KIVCLSID_PointerLog, [svc](KivClsId, void** out) {
    *out = (new PointerLog(*svc))->iface();
    return SUCCESS;
  });
  host.classes().Register(KIVCLSID_WindowHistory, [svc](KivClsId, void** out) {
    *out = (new WindowHistory(*svc))->iface();
    return SUCCESS;
  });
  host.applets().AddHostApplet(soak::kTester,
                               [svc] { return std::make_unique<TesterApplet>(*svc); });
  host.applets().AddHostApplet(soak::kUnderTest, [svc] {
    auto a = std::make_unique<UnderTestApplet>();
    a->onSuspend = [svc] {
      // The soak applet came back in front at the end of its run: the tester reads the end
      // screen and presses END.
      if (svc->endKeyMs > 0 && svc->endKeysPending == 0) {
        // Counted up before the timer is armed and down when it fires, so a later suspend can
        // bring another END.
        svc->endKeysPending += 1;
        svc->Arm(svc->endKeyMs, [svc] {
          svc->endKeysPending -= 1;
          // Looked at again when the timer fires: by then the run may be over, or another applet
          // may be in front.
          if (!svc->finished && svc->host.applets().Active() == soak::kSoakApp) {
            svc->host.applets().Post(soak::kSoakApp, EVT_KEY, KIV_KEY_END, 0);
          }
        });
      }
    };
    a->onKey = [svc](KivEvent evt, uint16_t key) { svc->NotifyKey(evt, key); };
    a->onInput = [svc](KivEvent evt, uint16_t wp, const char* text) {
      // Noted as it arrives, with the time and the sender, for Finish to count.
      svc->view.underTest.push_back(
          {svc->host.loop().Now(), evt, wp, text, svc->host.applets().Sender()});
    };
    return a;
  });
  // The script used unless the scenario brings its own: one key that answers the mode window. The
  // text is fixed and good, so no error list is needed.
  svc->script = ParseScript("1000 window SELECT", nullptr);
  // Running "soakapp" starts the tester, which in turn starts the soak applet.
  host.runStarts["soakapp"] = soak::kTester;
  // The shell as the soak applet needs it; the hooks act only on what a soak run does: the soak
  // applet's events to class 0, its start requests, and (with a scenario's seed or bytes) the
  // random source.
  host.classZeroTarget = [&host] {
    // Only the soak applet's events to class 0 are sent on to the active applet; for others the
    // answer stays 0.
    return host.applets().CurrentClass() == soak::kSoakApp ? host.applets().Active() : 0;
  };
  host.startFilter = [svc](KivClsId cls) {
    if (cls != soak::kSoakApp) return 0;
    int r = 0;
    if (svc->refuseStarts > 0) {
      // Counts down by one for each refusal: with 2, the first two starts get EITEMBUSY and the
      // third gets 0.
      svc->refuseStarts -= 1;
      r = EITEMBUSY;
    }
    svc->calls.Record(SoakOp::kStartSoak, Hex(cls), r);
    return r;
  };
  host.AtShutdown([svc] {
    if (svc->portSignal) {
      ISIGNAL_Release(svc->portSignal);
      // Set to null so that a pointer log released after this does not give the same reference
      // back twice.
      svc->portSignal = nullptr;
    }
  });
}

// GETRANDOMBYTES from the scenario: its bytes first, then a generator seeded by its seed.
void UseScriptedRandom(Host& host, Service* svc) {
  // Setting this hook twice does no harm: it reads the service's state and keeps none itself.
  host.randomBytes = [svc](void* buf, int n) {
    auto* p = static_cast<uint8_t*>(buf);
    for (int i = 0; i < n; ++i) {
      if (!svc->givenBytes.empty()) {
        p[i] = svc->givenBytes.front();
        svc->givenBytes.pop_front();
        continue;
      }
      // xorshift64*: the same seed gives the same bytes.
      uint64_t x = svc->rng;
      x ^= x >> 12;
      x ^= x << 25;
      x ^= x >> 27;
      svc->rng = x;
      // One generator step gives one byte, the top one of the product, so the bytes do not depend
      // on how a caller splits its requests.
      p[i] = static_cast<uint8_t>((x * 0x2545F4914F6CDD1DULL) >> 56);
    }
  };
}

// What one scenario file says. An optional left empty means the key was absent, and ApplySoak then
// keeps the service's own default.
struct SoakSection {
  std::optional<std::vector<Step>> script;
  std::optional<uint64_t> seed;
  std::vector<uint8_t> randomBytes;
  std::optional<std::string> touchCapable;
  std::optional<bool> settingsUnterminated, historyUnterminated;
  std::optional<int> refuseStarts;
  std::optional<int64_t> endKeyMs;
  std::vector<std::string> expectMain, expectMainAbsent, expectEvents, expectEventsAbsent,
      expectDebug, expectScreen;
  std::optional<std::pair<int64_t, int64_t>> expectClosed;
  std::vector<kit::FaultRule> faults;
};

const ScenarioSchema<SoakSection>& Schema() {
  using namespace scenario;
  using S = SoakSection;
  static const ScenarioSchema<S> schema(
      "[soak]",
      {
          Custom<S>("script", "string", "the tester's steps, one a line (below)",
                    [](const ScenarioContext& c, const toml::node& n, S& s) {
                      auto text = detail::Text(c, "script", n);
                      if (!text) return false;
                      std::vector<std::string> bad;
                      // Collects the faults of the whole script before failing, so one run of the
                      // scenario shows all the bad lines.
                      s.script = ParseScript(*text, &bad);
                      for (const std::string& b : bad) c.Error(n, "[soak] script " + b);
                      return bad.empty();
                    }),
          Integer("seed", &S::seed, 0, kI64Max,
                  "`GETRANDOMBYTES` comes from a generator with this seed: the same seed gives "
                  "the same run (without `seed` and `random_bytes`, the host's own generator)"),
          Integers("random_bytes", &S::randomBytes, 0, 255,
                   "the first bytes `GETRANDOMBYTES` gives, before the seeded ones (seed 1 unless "
                   "`seed` is given)"),
          Text("touch_capable", &S::touchCapable,
               "the value of \"/Pelk/Display/010127d4/IsTouchCapable\" (absent: the key has "
               "no value)"),
          Boolean("settings_unterminated", &S::settingsUnterminated,
                  "the registry's values fill the buffer without a terminator"),
          Boolean("history_unterminated", &S::historyUnterminated,
                  "the window history's values fill the buffer without a terminator"),
          Integer("refuse_starts", &S::refuseStarts, 0, kI32Max,
                  "the soak applet's next N `ISHELL_StartApplet` of itself answer 11"),
          Integer("end_key", &S::endKeyMs, 0, kI32Max,
                  "ms before the tester's END on the end screen (default 1000; 0: never)"),
          Texts("expect_main", &S::expectMain,
                "texts the main log (\"soakapp.txt\", lines `TIME MSG:TEXT`) must hold"),
          Texts("expect_main_absent", &S::expectMainAbsent, "texts the main log must not hold"),
          Texts("expect_events", &S::expectEvents,
                "texts the events log (\"soakappEvents.txt\") must hold"),
          Texts("expect_events_absent", &S::expectEventsAbsent,
                "texts the events log must not hold"),
          Texts("expect_debug", &S::expectDebug,
                "texts the soak module's debug lines (`TIME *dbgprintf-4* FILE:LINE TEXT`) "
                "must hold"),
          Texts("expect_screen", &S::expectScreen, "texts the soak applet must have drawn"),
          Custom<S>("expect_closed", "`[MIN, MAX]`",
                    "ms after the tester's start within which the soak applet closes",
                    [](const ScenarioContext& c, const toml::node& n, S& s) {
                      const toml::array* a = n.as_array();
                      if (!a || a->size() != 2 || !(*a)[0].is_integer() || !(*a)[1].is_integer()) {
                        // The array test reports its own error; the two Integer calls below check
                        // the range of each bound.
                        c.Error(n, "key 'expect_closed' must be [MIN, MAX] in ms");
                        return false;
                      }
                      auto lo = detail::Integer(c, "expect_closed", (*a)[0], 0, kI32Max);
                      auto hi = detail::Integer(c, "expect_closed", (*a)[1], 0, kI32Max);
                      if (!lo || !hi) return false;
                      s.expectClosed.emplace(*lo, *hi);
                      return true;
                    }),
          Faults(&S::faults, kit::OpTable::Of<SoakOp>(),
                 "see Faults: `LogOpen`, `LogWrite`, `LogClose`, `SettingsGet`, "
                 "`Read` (the pointer log), `Readable`, `GetWinIDs`, "
                 "`GetWinInfo`, `OnChange`, `InsertAt` (`result`); `StartSoak`, "
                 "`WindowKey`, `Property`, `SettingsSet` (the registry takes no "
                 "value: `EUNSUPPORTED`) are recorded only"),
      });
  return schema;
}

void ApplySoak(Host& host, const SoakSection& s, const ScenarioContext&) {
  Service* svc = host.Extension<Service>("soak");
  // Replaces the built-in script as a whole, so a scenario has to answer the mode window itself.
  if (s.script) svc->script = *s.script;
  if (s.seed) {
    svc->seed = *s.seed;
    // Seed 0 is accepted but runs as 1, because the generator would give nothing but zeros from 0.
    svc->rng = svc->seed ? svc->seed : 1;
    UseScriptedRandom(host, svc);
  }
  if (!s.randomBytes.empty()) {
    // Without a seed the generator goes on from its initial 1 once these bytes are used up.
    svc->givenBytes.insert(svc->givenBytes.end(), s.randomBytes.begin(), s.randomBytes.end());
    UseScriptedRandom(host, svc);
  }
  if (s.touchCapable) svc->touchCapable = *s.touchCapable;
  if (s.settingsUnterminated) svc->settingsUnterminated = *s.settingsUnterminated;
  if (s.historyUnterminated) svc->historyUnterminated = *s.historyUnterminated;
  if (s.refuseStarts) svc->refuseStarts = *s.refuseStarts;
  if (s.endKeyMs) svc->endKeyMs = *s.endKeyMs;
  auto add = [](std::vector<std::string>& to, const std::vector<std::string>& from) {
    // Adds to what is there rather than replacing it, unlike the single-value knobs above.
    to.insert(to.end(), from.begin(), from.end());
  };
  add(svc->expect.main, s.expectMain);
  add(svc->expect.mainAbsent, s.expectMainAbsent);
  add(svc->expect.events, s.expectEvents);
  add(svc->expect.eventsAbsent, s.expectEventsAbsent);
  add(svc->expect.debug, s.expectDebug);
  add(svc->expect.screen, s.expectScreen);
  // Assigns both ends of the pair at once, so the check in Finish finds either both bounds or
  // neither.
  if (s.expectClosed) std::tie(svc->expect.closedMin, svc->expect.closedMax) = *s.expectClosed;
  ArmFaults(svc->faults, s.faults);
}

}  // namespace

ServiceRegistration SoakRegistration() {
  return {"soak", Attach, [] { AddScenarioSection<SoakSection>("soak", Schema(), ApplySoak); }};
}

namespace soak {
// Outside code gets the view read-only; only the service writes to it.
const RunView* ViewOf(Host& host) { return ViewIn(host); }
}  // namespace soak

}  // namespace pelk
