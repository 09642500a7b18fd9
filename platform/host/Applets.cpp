// Applets: lifecycle, foreground stack, event delivery.
#include "Applets.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "Classes.h"
#include "Host.h"
#include "Loader.h"
#include "Notifications.h"

namespace pelk {

struct AppletManager::Instance {
  KivClsId cls = 0;
  IApplet* applet = nullptr;
  std::unique_ptr<HostApplet> hostApplet;
  bool started = false;
};

namespace {
const void* Tag(KivClsId cls) { return reinterpret_cast<const void*>(static_cast<uintptr_t>(cls)); }

// The events whose parameter is a record only the platform makes: the start record of a start,
// the may-close flag of a stop.
bool IsLifecycleEvent(KivEvent evt) {
  return evt == EVT_APP_START || evt == EVT_APP_START_BACKGROUND || evt == EVT_APP_STOP;
}

// What a person does on the device: it goes to an applet that runs, never creates one.
bool IsInputEvent(KivEvent evt) {
  return evt == EVT_KEY || evt == EVT_KEY_PRESS || evt == EVT_KEY_RELEASE ||
         (evt >= EVT_PEN_DOWN && evt <= EVT_PEN_STALE_MOVE) || evt == EVT_MENU_COMMAND;
}

// The data of an NMASK_SHELL_START_STATUS notification: the class, then its start status.
struct StartStatus {
  uint32_t cls;
  int32_t status;
};
}  // namespace

std::unique_ptr<HostApplet> MakeControllerStandIn(Host& host) {
  return std::make_unique<RecordingApplet>([&host](KivEvent evt, uint16_t wp, KivEventParam) {
    // It shows no screen of its own: the tester's CLR or END closes it as it would close any
    // applet's first screen, and the applet below it comes back to the foreground.
    if (evt == EVT_KEY && (wp == KIV_KEY_CLR || wp == KIV_KEY_END)) {
      host.applets().Close(false);
      return true;
    }
    const KivClsId sender = host.applets().Sender();
    if (evt != kEvtRestartPending || !sender) return true;
    const int startsBefore = host.applets().StartCount(sender);
    host.loop().SetHostTimer(
        static_cast<int64_t>(kControllerRestartDelayMs),
        reinterpret_cast<const void*>(static_cast<uintptr_t>(sender)),
        [&host, sender, startsBefore] {
          AppletManager& a = host.applets();
          if (a.StartCount(sender) != startsBefore) return;  // someone started it already
          if (a.Active() == sender) {
            a.Restart(sender, nullptr);  // still waiting in the foreground: a new instance
          } else {
            a.Start(sender, 0, nullptr);  // gone or in the background: start it again
          }
        });
    return true;
  });
}

AppletManager::AppletManager(Host& host) : host_(host) {
  AddHostApplet(kControllerClass, [&host] { return MakeControllerStandIn(host); });
  AddHostApplet(kUserCounterpartClass, [&host] { return MakeControllerStandIn(host); });
}

AppletManager::~AppletManager() { CloseAll(); }

void AppletManager::AddHostApplet(KivClsId cls, std::function<std::unique_ptr<HostApplet>()> make) {
  hostApplets_[cls] = std::move(make);
}

KivClsId AppletManager::CurrentClass() const {
  return static_cast<KivClsId>(reinterpret_cast<uintptr_t>(host_.loop().Owner()));
}

void AppletManager::SetCurrentClass(KivClsId c) { host_.loop().SetOwner(Tag(c)); }

void AppletManager::ForgetRecords() {
  std::vector<AppletEvent>().swap(events_);
  std::vector<KivClsId>().swap(history_);
  closedBy_.clear();
}

std::string AppletManager::ClosedBy(KivClsId cls) const {
  auto it = closedBy_.find(cls);
  return it == closedBy_.end() ? std::string() : it->second;
}

KivAppletRecord* AppletManager::CurrentRecord() {
  record_.cls = CurrentClass();
  return &record_;
}

KivClsId AppletManager::Active() const { return stack_.empty() ? 0 : stack_.back(); }

bool AppletManager::IsRunning(KivClsId cls) const { return instances_.count(cls) != 0; }

IApplet* AppletManager::Find(KivClsId cls) const {
  auto it = instances_.find(cls);
  return it == instances_.end() ? nullptr : it->second->applet;
}

std::vector<KivClsId> AppletManager::History() const {
  std::vector<KivClsId> out;
  for (auto it = history_.rbegin(); it != history_.rend(); ++it) {
    if (std::find(out.begin(), out.end(), *it) == out.end()) out.push_back(*it);
  }
  return out;
}

int AppletManager::StartCount(KivClsId cls) const {
  int n = 0;
  for (const auto& e : events_) n += e.cls == cls && e.evt == EVT_APP_START;
  return n;
}

std::vector<AppletEvent> AppletManager::EventsTo(KivClsId cls) const {
  std::vector<AppletEvent> out;
  for (const auto& e : events_) {
    if (e.cls == cls) out.push_back(e);
  }
  return out;
}

AppletManager::Instance* AppletManager::Ensure(KivClsId cls, int* err) {
  auto it = instances_.find(cls);
  if (it != instances_.end()) return it->second.get();
  auto inst = std::make_unique<Instance>();
  inst->cls = cls;
  if (auto h = hostApplets_.find(cls); h != hostApplets_.end()) {
    if (std::optional<int> r = host_.classes().ScriptedFailure(cls)) {
      if (err) *err = *r;
      return nullptr;
    }
    inst->hostApplet = h->second();
  } else {
    void* obj = nullptr;
    const void* saved = host_.loop().Owner();
    host_.loop().SetOwner(Tag(cls));
    int r = host_.classes().Create(cls, &obj);
    host_.loop().SetOwner(saved);
    if (r != SUCCESS || !obj) {
      if (err) *err = r != SUCCESS ? r : EFAILED;
      return nullptr;
    }
    inst->applet = static_cast<IApplet*>(obj);
  }
  Instance* raw = inst.get();
  instances_[cls] = std::move(inst);
  return raw;
}

bool AppletManager::Deliver(Instance* inst, KivEvent evt, uint16_t wp, KivEventParam dwp,
                            KivClsId sender) {
  AppletEvent rec{host_.loop().Now(), inst->cls, evt, wp, dwp, "", sender};
  if (evt == EVT_APP_START && dwp) {
    auto* st = reinterpret_cast<const KivAppStart*>(dwp);
    if (st->pszArgs) rec.args = st->pszArgs;
  }
  events_.push_back(rec);
  const void* saved = host_.loop().Owner();
  KivClsId savedSender = sender_;
  host_.loop().SetOwner(Tag(inst->cls));
  sender_ = sender;
  bool handled = inst->hostApplet ? inst->hostApplet->HandleEvent(evt, wp, dwp)
                                  : IAPPLET_HandleEvent(inst->applet, evt, wp, dwp) != 0;
  sender_ = savedSender;
  host_.loop().SetOwner(saved);
  return handled;
}

int AppletManager::Start(KivClsId cls, uint32_t flags, const char* args) {
  if (!instances_.count(cls)) {
    // A class scripted to fail its creation cannot be started either (the stand-ins for the
    // applets outside the suite included); the refusal is the scripted fault acting.
    if (std::optional<int> r = host_.classes().ScriptedFailure(cls)) return *r;
    if (!hostApplets_.count(cls) && !host_.classes().Exists(cls)) return ECLASSNOTSUPPORT;
  }
  std::string a = args ? args : "";
  bool hasArgs = args != nullptr;
  host_.loop().Post([this, cls, flags, a, hasArgs] { DoStart(cls, flags, a, hasArgs); });
  return SUCCESS;
}

void AppletManager::DoStart(KivClsId cls, uint32_t flags, const std::string& args, bool hasArgs) {
  int err = SUCCESS;
  Instance* inst = Ensure(cls, &err);
  KivClsId previous = Active();
  if (inst && (flags & KIV_START_IN_BACKGROUND) && !inst->started) {
    // Started in the background: no foreground change, nobody suspended; the applet gets
    // EVT_APP_START_BACKGROUND instead of EVT_APP_START.
    KivAppStart st{.error = 0, .clsApp = cls, .pszArgs = hasArgs ? args.c_str() : nullptr};
    if (Deliver(inst, EVT_APP_START_BACKGROUND, static_cast<uint16_t>(flags),
                reinterpret_cast<KivEventParam>(&st))) {
      inst->started = true;
      return;
    }
    err = EFAILED;
    Destroy(cls);
    inst = nullptr;
  } else if (inst) {
    // A port that hands a new applet an event before its start event.
    if (!inst->started && !inst->hostApplet) {
      if (auto e = host_.platformFaults().Result(PlatformOp::kEarlyEvent, ClassKey(cls))) {
        Deliver(inst, static_cast<KivEvent>(*e), 0, 0);
      }
    }
    if (previous && previous != cls) {
      if (Instance* p = instances_.count(previous) ? instances_[previous].get() : nullptr) {
        Deliver(p, EVT_APP_SUSPEND, 0, 0);
      }
    }
    stack_.erase(std::remove(stack_.begin(), stack_.end(), cls), stack_.end());
    stack_.push_back(cls);
    history_.push_back(cls);
    closedBy_.erase(cls);
    KivAppStart st{.error = 0, .clsApp = cls, .pszArgs = hasArgs ? args.c_str() : nullptr};
    if (Deliver(inst, EVT_APP_START, static_cast<uint16_t>(flags),
                reinterpret_cast<KivEventParam>(&st))) {
      inst->started = true;
      return;
    }
    err = EFAILED;
    Destroy(cls);
  }
  host_.Debug("", "start of applet 0x" + std::to_string(cls) + " failed: " + std::to_string(err));
  auto status = std::make_shared<StartStatus>(StartStatus{cls, err});
  host_.AtShutdown([status] {});  // keeps the record alive until every receiver saw it
  host_.notifications().Notify(KIVCLSID_SHELL, NMASK_SHELL_START_STATUS, status.get());
  if (previous && previous != cls && Active() == previous) {
    if (auto it = instances_.find(previous); it != instances_.end()) {
      Deliver(it->second.get(), EVT_APP_RESUME, 0, 0);
    }
  }
}

int AppletManager::Close(bool returnToIdle) {
  KivClsId cls = CurrentClass();
  if (!cls || !instances_.count(cls)) cls = Active();
  if (!cls) return EBADSTATE;
  // A close the applet asks for while it handles scripted input is the input's doing.
  if (input_.empty()) {
    closedBy_.erase(cls);
  } else {
    closedBy_[cls] = input_;
  }
  host_.loop().Post([this, cls, returnToIdle] { DoClose(cls, returnToIdle); });
  return SUCCESS;
}

void AppletManager::DoClose(KivClsId cls, bool returnToIdle) {
  KivClsId before = Active();
  if (returnToIdle) {
    std::vector<KivClsId> all(stack_.rbegin(), stack_.rend());
    for (KivClsId c : all) {
      if (auto it = instances_.find(c); it != instances_.end()) Stop(it->second.get(), true);
    }
  } else if (auto it = instances_.find(cls); it != instances_.end()) {
    Stop(it->second.get(), true);
  }
  KivClsId after = Active();
  if (after && after != before) {
    if (auto it = instances_.find(after); it != instances_.end()) {
      Deliver(it->second.get(), EVT_APP_RESUME, 0, 0);
    }
  }
}

void AppletManager::Stop(Instance* inst, bool honourMayClose) {
  KivClsId cls = inst->cls;
  uint8_t mayClose = TRUE;
  stack_.erase(std::remove(stack_.begin(), stack_.end(), cls), stack_.end());
  Deliver(inst, EVT_APP_STOP, 0, reinterpret_cast<KivEventParam>(&mayClose));
  if (honourMayClose && !mayClose) {
    inst->started = false;  // alive in the background; the next start reaches it again
    return;
  }
  Destroy(cls);
}

void AppletManager::Destroy(KivClsId cls) {
  auto it = instances_.find(cls);
  if (it == instances_.end()) return;
  std::unique_ptr<Instance> inst = std::move(it->second);
  instances_.erase(it);
  stack_.erase(std::remove(stack_.begin(), stack_.end(), cls), stack_.end());
  // The applet's timers and queued callbacks die with it.
  host_.loop().DropOwned(Tag(cls));
  if (inst->applet) {
    const void* saved = host_.loop().Owner();
    host_.loop().SetOwner(Tag(cls));
    IAPPLET_Release(inst->applet);
    host_.loop().SetOwner(saved);
  }
}

void AppletManager::CloseAll() {
  // Foreground applets first (top down), then the ones in the background.
  while (!stack_.empty()) {
    KivClsId c = stack_.back();
    auto it = instances_.find(c);
    if (it == instances_.end()) {
      stack_.pop_back();
      continue;
    }
    Stop(it->second.get(), false);
  }
  while (!instances_.empty()) {
    Instance* inst = instances_.begin()->second.get();
    if (inst->started || inst->applet) {
      Stop(inst, false);
    } else {
      Destroy(inst->cls);
    }
  }
}

void AppletManager::Terminate(KivClsId cls) {
  KivClsId before = Active();
  if (auto it = instances_.find(cls); it != instances_.end()) Stop(it->second.get(), false);
  KivClsId after = Active();
  if (after && after != before) {
    if (auto it = instances_.find(after); it != instances_.end()) {
      Deliver(it->second.get(), EVT_APP_RESUME, 0, 0);
    }
  }
}

void AppletManager::Restart(KivClsId cls, const char* args) {
  if (auto it = instances_.find(cls); it != instances_.end()) Stop(it->second.get(), false);
  Start(cls, 0, args);
}

bool AppletManager::Send(KivClsId cls, KivEvent evt, uint16_t wp, KivEventParam dwp) {
  return SendFrom(CurrentClass(), cls, evt, wp, dwp);
}

bool AppletManager::SendFrom(KivClsId sender, KivClsId cls, KivEvent evt, uint16_t wp,
                             KivEventParam dwp) {
  // Keys, touches and commands reach an applet that runs; a stopped one is not created again by
  // them (its closing may leave input queued behind it).
  if (IsInputEvent(evt) && !IsRunning(cls)) return false;
  if (IsLifecycleEvent(evt)) {
    // Only the platform's own starts and stops carry their records: a module applet's
    // EVT_APP_START with any parameter is refused (ISHELL_StartApplet starts applets), and the
    // platform's own ones (host scripts and the host's stand-in applets) come without a parameter.
    if (sender && !hostApplets_.count(sender)) {
      char buf[128];
      std::snprintf(buf, sizeof buf,
                    "applet 0x%08X sent event 0x%X to 0x%08X: refused, only the platform starts "
                    "and stops applets",
                    static_cast<unsigned>(sender), static_cast<unsigned>(evt),
                    static_cast<unsigned>(cls));
      host_.Debug("", buf);
      return false;
    }
    dwp = 0;
  }
  int err = SUCCESS;
  Instance* inst = Ensure(cls, &err);
  if (!inst) return false;
  return Deliver(inst, evt, wp, dwp, sender);
}

bool AppletManager::Post(KivClsId cls, KivEvent evt, uint16_t wp, KivEventParam dwp,
                         bool onlyWhileRunning) {
  if (refusePosts_ > 0) {
    --refusePosts_;
    return false;
  }
  if (!instances_.count(cls) && !hostApplets_.count(cls) && !host_.classes().Exists(cls)) {
    return false;
  }
  KivClsId sender = CurrentClass();
  if (IsLifecycleEvent(evt) && sender && !hostApplets_.count(sender)) {
    return SendFrom(sender, cls, evt, wp, dwp);  // refused
  }
  host_.loop().Post([this, sender, cls, evt, wp, dwp, onlyWhileRunning] {
    if (onlyWhileRunning && !IsRunning(cls)) return;
    SendFrom(sender, cls, evt, wp, dwp);
  });
  return true;
}

}  // namespace pelk
