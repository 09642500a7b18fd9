// The Java application manager fake's sessions (rules in JamService.h): launched midlets as
// applets of their own, their session objects and properties, delegates and their events, the
// controller that hands those on, and the application control.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "Classes.h"
#include "Files.h"
#include "JamInternal.h"
#include "KivError.h"
#include "Scenario.h"
#include "SignalService.h"

namespace pelk::jamfake {

// ---- Application sessions ----

constexpr KivClsId kMidletClassBase = 0x0107B000;
// Codes from here to kLastDelegateEvent, both ends included, are the ones JamController passes on
// to the registering applet; a code outside the range goes to its base controller instead.
constexpr KivEvent kFirstDelegateEvent = 0x7100;
constexpr KivEvent kLastDelegateEvent = 0x7135;
constexpr const char* kUserAlert = "ams://useralert";
constexpr const char* kPermission = "javax.microedition.io.Connector.http";
constexpr const char* kPermissionResource = "http://www.zep.test/";
constexpr const char* kPermissionGroup = "7";

// A good port's test midlets.
MidletBehaviour BehaviourOf(const JamService& svc, const std::string& name) {
  // A scripted behaviour replaces the one derived from the name as a whole; the two are not
  // merged. A name matching neither a script nor a case below gets the plain defaults of
  // MidletBehaviour.
  if (auto it = svc.behaviours.find(name); it != svc.behaviours.end()) return it->second;
  MidletBehaviour b;
  if (name == "Alert1" || name == "Alert2") {
    // The first suspend raises the alert, and once HandleAlert has answered it the midlet requests
    // the afterAlert uri.
    b.alertOnSuspend = true;
    b.afterAlert = "zep:alerthandled";
  } else if (name == "MultipleUri") {
    b.uris = {"zep:1", "zep:2"};
  } else if (name.rfind("ConnectRequest", 0) == 0) {
    b.asks = true;
    // The answers SetPermissionQuery counts as a pass. For ConnectRequest4 a denial or an abort
    // leads to "zep:passed" and a grant to "zep:failed"; for ConnectRequest1 a grant is what
    // passes.
    b.passes = name == "ConnectRequest4"
                   ? std::vector<int64_t>{JAMS_PERMISSION_DENIED, JAMS_PERMISSION_ABORTED}
                   : std::vector<int64_t>{JAMS_PERMISSION_GRANTED};
  }
  return b;
}

// The text before the first colon: "zep:passed" gives "zep". A uri without a colon gives "", which
// cannot match the non-empty filters Fire compares it with.
std::string Scheme(const std::string& uri) {
  size_t colon = uri.find(':');
  return colon == std::string::npos ? "" : uri.substr(0, colon);
}

// Sends event name of the session to every delegate that takes it, as posted events.
void Fire(JamService& svc, const std::string& name, const SessionState& s, const std::string& uri,
          uint32_t word) {
  for (const Delegate& d : svc.delegates) {
    // A delegate registered with class 0 or event code 0 has nowhere to post to and is passed
    // over.
    if (d.event != name || !d.cls || !d.code) continue;
    if (d.hasFilter && !d.filter.empty() && (uri.empty() || Scheme(uri) != d.filter)) continue;
    int64_t times = 1;
    // A scripted result for the event is the number of posts, not an error code: 0 swallows the
    // event and 2 doubles it. The log still gets one entry per delegate, with the count as its
    // result.
    if (auto f = svc.faults.Result(JamOp::kEvent, name)) times = *f;
    for (int64_t i = 0; i < times; ++i) {
      svc.host->applets().Post(d.cls, d.code, s.id, static_cast<KivEventParam>(word));
    }
    char code[16];
    std::snprintf(code, sizeof code, "0x%04x", d.code);
    svc.calls.Record(JamOp::kEvent,
                     name + " " + code + " session " + std::to_string(s.id) + " " + s.name +
                         (uri.empty() ? "" : " " + uri),
                     static_cast<int>(times));
  }
}

// Queues the uri and announces it. The event carries only the session id, so the client reads the
// uri from the uri_request property, one read per event. The uri is queued even when no delegate
// takes the event.
void RequestUri(JamService& svc, SessionState& s, const std::string& uri) {
  if (!s.running) return;
  s.uris.push_back(uri);
  Fire(svc, "uri_request", s, uri, 0);
}

void RaiseAlert(JamService& svc, SessionState& s) {
  if (!s.running || s.alerted) return;
  // This flag stays set for the life of the session, so a midlet raises one alert at most, while
  // alertPending goes back to false in HandleAlert or End.
  s.alerted = true;
  s.alertPending = true;
  Fire(svc, "alert", s, kUserAlert, static_cast<uint32_t>(s.b.alertWord));
}

void AskPermission(JamService& svc, SessionState& s) {
  if (!s.running) return;
  // Opens the perm_query_* properties and lets SetPermissionQuery accept an answer; both close
  // again with the answer or the end of the session.
  s.queryActive = true;
  Fire(svc, "permission_query", s, "", 0);
}

// A known key with nothing to tell at the moment gives "", an unknown key gives nullopt, so the
// caller can tell the two apart.
std::optional<std::string> SessionValue(SessionState& s, const std::string& k) {
  if (k == "initial_java_classname") return "zep." + s.name;
  // The two uris are given just for a session launched without an app record, the way
  // LaunchUninstalledApp does it.
  if (k == "uninstalled_jad_uri") return s.app ? std::string() : s.jad;
  if (k == "uninstalled_jar_uri") return s.app ? std::string() : s.jar;
  if (k == "alert") return std::string(s.alertPending ? kUserAlert : "");
  if (k == "uri_request") {
    if (s.uris.empty()) return std::string();
    // Reading consumes: after requests for "zep:1" and "zep:2", successive calls give "zep:1",
    // "zep:2" and then "". Asking for this key merely to look would lose a uri.
    std::string u = s.uris.front();
    s.uris.pop_front();
    return u;
  }
  if (k == "perm_query_name") return std::string(s.queryActive ? kPermission : "");
  if (k == "perm_query_resource") return std::string(s.queryActive ? kPermissionResource : "");
  if (k == "perm_query_group_num") return std::string(s.queryActive ? kPermissionGroup : "");
  if (k == "app_session_id") return std::to_string(s.id);
  // The applet class in decimal: session 1 runs as 0x0107B001, so this gives "17281025". An ended
  // session gives "0", though its applet may still be waiting to be terminated.
  if (k == "pelk_class_id") return s.running ? std::to_string(s.cls) : std::string("0");
  if (k == "is_installed") return std::string(s.app ? "true" : "false");
  if (k == "has_alert") return std::string(s.alertPending ? "true" : "false");
  return std::nullopt;
}

// A session's properties: all read only.
class SessionProps : public JamObject<jams_IProperty, SessionProps, jams_KIVIID_IProperty> {
 public:
  SessionProps(JamService& svc, std::shared_ptr<SessionState> s)
      : JamObject(svc, &kVtbl, "IProperty"), s_(std::move(s)) {}
  int Get(const char* name, char* buf, uint32_t size, uint32_t) {
    std::string k = name ? name : "";
    std::string shown;
    int r = ReadProperty(
        svc_, name, buf, size, [this](const std::string& n) { return SessionValue(*s_, n); },
        &shown);
    svc_.calls.Record(JamOp::kGet, "session " + k + " \"" + shown + "\"", r);
    return r;
  }
  int Set(const char* name, const char* value) {
    std::string k = name ? name : "";
    // Nothing is stored in either case: a scripted result changes the code that is answered, not
    // the property.
    int r = EFAILED;
    if (auto f = svc_.faults.Result(JamOp::kSet, k)) r = static_cast<int>(*f);
    svc_.calls.Record(JamOp::kSet, "session " + k + " \"" + (value ? value : "(null)") + "\"", r);
    return r;
  }

 private:
  using B = kit::Bridge<jams_IProperty, SessionProps>;
  static constexpr jams_IPropertyVtbl kVtbl = {
      B::Slot<&SessionProps::AddRef>, B::Slot<&SessionProps::Release>,
      B::Slot<&SessionProps::QueryInterface>, B::Slot<&SessionProps::Get>,
      B::Slot<&SessionProps::Set>};
  // Shares the state rather than the session object, so the properties stay readable after the
  // session object is gone.
  std::shared_ptr<SessionState> s_;
};

// The client's view of a SessionState. Kill, HandleAlert and SetPermissionQuery follow one
// pattern: a scripted result wins before the state is looked at, then the state is checked, then
// the change is made unless no_effect is scripted, and the call is logged with its result.
class SessionObject : public JamObject<jams_IAppSession, SessionObject, jams_KIVIID_IAppSession,
                                       jams_KIVIID_IAppSessionJSR82> {
 public:
  SessionObject(JamService& svc, std::shared_ptr<SessionState> s)
      : JamObject(svc, &kVtbl, "IAppSession"), s_(std::move(s)) {}

  // A client that releases the manager's own reference leaves a running midlet without its
  // session: shown in the call log.
  void Released(uint32_t n) {
    if (n == 0 && s_->running) {
      svc_.calls.Record(JamOp::kMidlet, s_->name + " session released while running", s_->id);
    }
  }

  // A killed session handed out again (still listed) may reach 0 twice: counted gone once.
  void LastRelease() {
    if (!gone_) --svc_.live;
    gone_ = true;
  }

  // Handed out by the application control: one more reference, not the caller's AddRef.
  jams_IAppSession* Hand() {
    RawAddRef();
    return iface();
  }

  // The midlet stopped (killed, or closed by the platform): the manager lets the session go.
  static void End(JamService& svc, const std::shared_ptr<SessionState>& s) {
    // Both Kill and the applet's stop event can lead here. The check lets the first one through
    // alone, so the manager's reference is given back once.
    if (!s->running) return;
    s->running = false;
    s->queryActive = false;
    s->alertPending = false;
    if (s->obj) s->obj->RawRelease();
    KivClsId cls = s->cls;
    Host* host = svc.host;
    // Weak, so that the posted task does not keep an otherwise forgotten session alive; the host
    // and the class id are copied because the task runs after this call has returned.
    std::weak_ptr<SessionState> weak = s;
    // The applet is terminated from the loop, not inside the client's call. Until then
    // EnumAppSession still shows the session, while GetAppSession, which looks for running ones,
    // no longer finds it.
    host->loop().Post([host, cls, weak] {
      // When the platform closed the midlet itself the applet may be gone already; then clearing
      // listed is all that is left to do.
      if (host->applets().IsRunning(cls)) host->applets().Terminate(cls);
      if (auto st = weak.lock()) st->listed = false;
    });
  }

  int QueryInterface(uint32_t id, void** out) {
    return QueryWithProperties(id, out, [this] { return svc_.Make<SessionProps>(s_)->iface(); });
  }
  // A midlet launched uninstalled answers SUCCESS with a null app, so a caller has to test the
  // pointer as well as the code. A scripted result leaves *out untouched.
  int GetApp(jams_IApp** out) {
    int r = SUCCESS;
    if (auto f = svc_.faults.Result(JamOp::kGetApp)) {
      r = static_cast<int>(*f);
    } else if (!out) {
      r = EBADPARM;
    } else {
      *out = s_->app ? NewApp(svc_, s_->app) : nullptr;
    }
    svc_.calls.Record(JamOp::kGetApp, s_->name, r);
    return r;
  }
  // Ends the session at once but answers before its applet has been terminated. The signal may be
  // null; it is not raised when the call fails, for instance with EBADSTATE on a second kill.
  int Kill(ISignal* signal) {
    int r = SUCCESS;
    if (auto f = svc_.faults.Result(JamOp::kKill)) {
      r = static_cast<int>(*f);
    } else if (!s_->running) {
      r = EBADSTATE;
    } else {
      // no_effect: answered and signalled as a kill, and the midlet goes on running.
      if (!svc_.NoEffect(JamOp::kKill)) End(svc_, s_);
      if (signal) SignalLater(signal);
    }
    svc_.calls.Record(JamOp::kKill, s_->name + (signal ? " signal" : " (null)"), r);
    return r;
  }
  int HandleAlert() {
    int r = SUCCESS;
    if (auto f = svc_.faults.Result(JamOp::kHandleAlert)) {
      r = static_cast<int>(*f);
    } else if (!s_->running || !s_->alertPending) {
      r = EBADSTATE;
    } else if (!svc_.NoEffect(JamOp::kHandleAlert)) {  // no_effect: answers 0, still pending
      s_->alertPending = false;
      // For Alert1 this queues "zep:alerthandled", by which a client sees that the midlet took the
      // answer.
      if (!s_->b.afterAlert.empty()) RequestUri(svc_, *s_, s_->b.afterAlert);
    }
    svc_.calls.Record(JamOp::kHandleAlert, s_->name, r);
    return r;
  }
  int SetPermissionQuery(int answer) {
    int r = SUCCESS;
    if (auto f = svc_.faults.Result(JamOp::kSetPermissionQuery)) {
      r = static_cast<int>(*f);
    } else if (!s_->running || !s_->queryActive) {
      r = EBADSTATE;
    } else if (!svc_.NoEffect(JamOp::kSetPermissionQuery)) {  // no_effect: the midlet hears nothing
      // Closed before the answer is looked at, since AskPermission opens it again. In the other
      // order a repeated query would be left closed and its answer refused with EBADSTATE.
      s_->queryActive = false;
      if (answer == JAMS_PERMISSION_INTERRUPTED) {
        AskPermission(svc_, *s_);  // the midlet asks again
      } else {
        bool pass =
            std::find(s_->b.passes.begin(), s_->b.passes.end(), answer) != s_->b.passes.end();
        RequestUri(svc_, *s_, pass ? "zep:passed" : "zep:failed");
      }
    }
    svc_.calls.Record(JamOp::kSetPermissionQuery, s_->name + " " + std::to_string(answer), r);
    return r;
  }

 private:
  // The kill's signal, stage_ms later (or never, as scripted).
  void SignalLater(ISignal* signal) {
    // The timer's lambda takes the service and not this object, which may have been released by
    // the time the timer fires.
    JamService* svc = &svc_;
    auto fault =
        svc->faults.Next(JamOp::kComplete, "Kill", kit::FaultKind::kDrop | kit::FaultKind::kDelay);
    // Kill has still answered SUCCESS; the signal is simply not raised. No reference has been
    // taken yet, so there is none to give back.
    if (fault && fault->kind == kit::FaultKind::kDrop) {
      svc->calls.Record(JamOp::kComplete, "Kill dropped", 0);
      return;
    }
    // Held until the timer has raised the signal, because the client may release its own reference
    // as soon as Kill returns.
    ISIGNAL_AddRef(signal);
    // The token's address is the key of both the timer and the pending entry. The lambda keeps the
    // token allocated, so no other kill can get the same key while this one waits.
    auto token = std::make_shared<int>(0);
    svc->pending[token.get()] = signal;
    // A scripted delay is added to the usual time: stageMs 50 and a delay of 200 give 250 ms.
    int64_t ms = svc->stageMs + (fault ? fault->value : 0);
    svc->host->loop().SetHostTimer(ms, token.get(), [svc, signal, token]() {
      svc->pending.erase(token.get());
      svc->calls.Record(JamOp::kComplete, "Kill", 0);
      RaiseSignal(signal);
      ISIGNAL_Release(signal);
    });
  }

  bool gone_ = false;
  using B = kit::Bridge<jams_IAppSession, SessionObject>;
  // Filled by position, so the entries must keep the order of the interface's function table; a
  // swapped pair of like signature would compile and call the wrong method.
  static constexpr jams_IAppSessionVtbl kVtbl = {B::Slot<&SessionObject::AddRef>,
                                                 B::Slot<&SessionObject::Release>,
                                                 B::Slot<&SessionObject::QueryInterface>,
                                                 B::Slot<&SessionObject::GetApp>,
                                                 B::Slot<&SessionObject::Kill>,
                                                 B::Slot<&SessionObject::HandleAlert>,
                                                 B::Slot<&SessionObject::SetPermissionQuery>};
  std::shared_ptr<SessionState> s_;
};

// The applet a launched midlet runs as: it acts on its start and on losing the foreground.
class MidletApplet : public HostApplet {
 public:
  MidletApplet(JamService& svc, std::weak_ptr<SessionState> s) : svc_(svc), s_(std::move(s)) {}
  bool HandleEvent(KivEvent evt, uint16_t, KivEventParam) override {
    auto s = s_.lock();
    // After End, or once the state is gone, events are taken as handled without effect. So the
    // stop event that follows a kill writes no "stopped" entry; that entry marks a midlet closed
    // without one.
    if (!s || !s->running) return true;
    // The started flag makes a second start event a no-op, so the start script below runs once per
    // session.
    if (evt == EVT_APP_START && !s->started) {
      s->started = true;
      svc_.calls.Record(JamOp::kMidlet, s->name + " started", s->id);
      // The count comes from the behaviour, so a midlet can be scripted to report its start more
      // than once, or not at all with 0.
      for (int64_t i = 0; i < s->b.startedEvents; ++i) Fire(svc_, "app_started", *s, "", 0);
      if (s->b.alertAtStart) RaiseAlert(svc_, *s);
      // Each uri gets an event of its own: MultipleUri fires uri_request twice, with "zep:1"
      // queued ahead of "zep:2".
      for (const auto& u : s->b.uris) RequestUri(svc_, *s, u);
      if (s->b.asks) AskPermission(svc_, *s);
    } else if (evt == EVT_APP_SUSPEND) {
      svc_.calls.Record(JamOp::kMidlet, s->name + " suspended", s->id);
      // Suspend uris are requested again on every suspend, whereas the alert after them is held
      // back by RaiseAlert once it has been raised.
      for (const auto& u : s->b.suspendUris) RequestUri(svc_, *s, u);
      if (s->b.alertOnSuspend) RaiseAlert(svc_, *s);
    } else if (evt == EVT_APP_STOP) {
      svc_.calls.Record(JamOp::kMidlet, s->name + " stopped", s->id);
      // For a midlet closed by the platform this gives back the manager's reference and has the
      // session taken off the list.
      SessionObject::End(svc_, s);
    }
    return true;
  }

 private:
  JamService& svc_;
  // Weak, so that an applet still held by the host does not prolong the session; HandleEvent has
  // to lock it each time.
  std::weak_ptr<SessionState> s_;
};

// The controller applet: as the stand-in's, and it hands the session events on to the applet
// that registered the delegates (the frame applet of the running module, in the foreground or
// not).
class JamController : public HostApplet {
 public:
  JamController(Host& host, JamService& svc)
      : host_(host), svc_(svc), base_(MakeControllerStandIn(host)) {}
  bool HandleEvent(KivEvent evt, uint16_t wp, KivEventParam dwp) override {
    if (evt >= kFirstDelegateEvent && evt <= kLastDelegateEvent) {
      // The class that was current at the latest registration, and 0 before the first one. Without
      // a running receiver the event is answered as not handled.
      KivClsId to = svc_.frameClass;
      if (!to || !host_.applets().IsRunning(to)) return false;
      return host_.applets().Send(to, evt, wp, dwp);
    }
    if (evt == EVT_APP_START) svc_.calls.Record(JamOp::kController, "start", 0);
    return base_->HandleEvent(evt, wp, dwp);
  }

 private:
  Host& host_;
  JamService& svc_;
  std::unique_ptr<HostApplet> base_;
};

class AppControl : public JamObject<jams_IAppControl, AppControl, jams_KIVCLSID_AppControl> {
 public:
  explicit AppControl(JamService& svc) : JamObject(svc, &kVtbl, "IAppControl") {}

  // An unknown midlet sets *out to null and answers EFAILED; bad arguments and scripted results
  // leave *out as it was.
  int FindApp(const char* vendor, const char* name, jams_IApp** out) {
    int r = SUCCESS;
    if (auto f = svc_.faults.Result(JamOp::kFindApp)) {
      r = static_cast<int>(*f);
    } else if (!vendor || !name || !out) {
      r = EBADPARM;
    } else if (auto app = svc_.Find(vendor, name)) {
      *out = NewApp(svc_, app);
    } else {
      *out = nullptr;
      r = EFAILED;
    }
    svc_.calls.Record(JamOp::kFindApp,
                      std::string(vendor ? vendor : "(null)") + " " + (name ? name : "(null)"), r);
    return r;
  }
  int LaunchApp(jams_IApp* app, uint32_t flags) {
    int r = SUCCESS;
    const AppRecord* rec = app ? RecordOfApp(app) : nullptr;
    if (auto f = svc_.faults.Result(JamOp::kLaunch)) {
      r = static_cast<int>(*f);
    } else if (!rec || !rec->installed) {
      r = EBADPARM;
    } else {
      // RecordOfApp gives a plain pointer. The owning one is looked up in the list so that the
      // session shares the record and can still name its app if the list drops it.
      std::shared_ptr<AppRecord> shared;
      for (const auto& a : svc_.apps) {
        if (a.get() == rec) shared = a;
      }
      Launch(rec->name, shared, "", "");
    }
    svc_.calls.Record(
        JamOp::kLaunch,
        std::string("installed ") + (rec ? rec->name : "(null)") + " " + std::to_string(flags), r);
    return r;
  }
  int LaunchUninstalledApp(const char* jad, const char* jar, const char* name) {
    int r = SUCCESS;
    if (auto f = svc_.faults.Result(JamOp::kLaunch)) {
      r = static_cast<int>(*f);
    } else if (!jad || !jar || !name) {
      r = EBADPARM;
    } else {
      // The null record is what marks the session as uninstalled: is_installed reads "false",
      // GetApp gives null and the two uris become readable.
      Launch(name, nullptr, jad, jar);
    }
    svc_.calls.Record(JamOp::kLaunch,
                      std::string("uninstalled ") + (name ? name : "(null)") + " " +
                          (jad ? jad : "(null)") + " " + (jar ? jar : "(null)"),
                      r);
    return r;
  }
  int SetDelegate(const char* event, const char* filter, const JamsDelegate* d) {
    int r = SUCCESS;
    if (auto f = svc_.faults.Result(JamOp::kSetDelegate)) {
      r = static_cast<int>(*f);
    } else if (!event || !d) {
      r = EBADPARM;
    } else if (filter && std::strstr(filter, "unregister")) {
      auto& v = svc_.delegates;
      v.erase(std::remove_if(v.begin(), v.end(),
                             [&](const Delegate& x) {
                               return x.event == event && x.cls == d->clsApplet &&
                                      x.code == d->wEvent;
                             }),
              v.end());
    } else {
      // Duplicates are kept: registering the same delegate twice makes Fire post its events twice.
      svc_.delegates.push_back(
          Delegate{event, filter != nullptr, filter ? filter : "", d->clsApplet, d->wEvent});
      // Taken from the applet current during the call, not from d->clsApplet, which may name the
      // controller. The latest registration decides where JamController sends events, and
      // unregistering leaves it as it is.
      svc_.frameClass = svc_.host->applets().CurrentClass();
    }
    char rec[40] = "(null)";
    if (d) std::snprintf(rec, sizeof rec, "0x%08x 0x%04x", d->clsApplet, d->wEvent);
    svc_.calls.Record(
        JamOp::kSetDelegate,
        std::string(event ? event : "(null)") + " " + (filter ? filter : "(null)") + " " + rec, r);
    return r;
  }
  int GetAppSession(uint16_t id, jams_IAppSession** out) {
    int r = SUCCESS;
    // Cleared before the scripted result is looked up, so a failed call leaves null behind, not a
    // stale pointer.
    if (out) *out = nullptr;
    if (auto f = svc_.faults.Result(JamOp::kGetAppSession)) {
      r = static_cast<int>(*f);
    } else if (!out) {
      r = EBADPARM;
    } else {
      r = EFAILED;
      for (const auto& s : svc_.sessions) {
        if (s->running && s->id == id) {
          *out = s->obj->Hand();
          r = SUCCESS;
        }
      }
    }
    svc_.calls.Record(JamOp::kGetAppSession, std::to_string(id), r);
    return r;
  }
  int EnumAppSession(uint32_t index, jams_IAppSession** out) {
    int r = ENOMORE;
    if (out) *out = nullptr;
    if (auto f = svc_.faults.Result(JamOp::kEnumAppSession)) {
      r = static_cast<int>(*f);
    } else if (!out) {
      r = EBADPARM;
    } else {
      uint32_t i = 0;
      for (const auto& s : svc_.sessions) {
        // A killed midlet stays listed until its applet has stopped.
        if (!s->listed) continue;
        // The index counts listed sessions, not positions in the vector: with the first of three
        // unlisted, index 0 gives the second. It can shift between calls when a killed midlet
        // drops off the list.
        if (i++ == index) {
          *out = s->obj->Hand();
          r = SUCCESS;
          break;
        }
      }
    }
    svc_.calls.Record(JamOp::kEnumAppSession, std::to_string(index), r);
    return r;
  }
  int DequeueStatusNotification(char* buf, uint32_t size, uint32_t, uint32_t, uint32_t) {
    int r = SUCCESS;
    std::string url;
    if (auto f = svc_.faults.Result(JamOp::kDequeue)) {
      r = static_cast<int>(*f);
    } else if (svc_.notifications.empty()) {
      r = EFAILED;
    } else {
      url = svc_.notifications.front();
      // The entry leaves the queue even when there is no buffer to copy it to; a scripted result,
      // by contrast, leaves the queue alone.
      svc_.notifications.pop_front();
      if (buf && size) CopyOut(url, buf, size);
    }
    svc_.calls.Record(JamOp::kDequeue, url, r);
    return r;
  }

 private:
  // A new session: the midlet runs as an applet of its own, started from the loop.
  void Launch(const std::string& name, std::shared_ptr<AppRecord> app, const std::string& jad,
              const std::string& jar) {
    auto s = std::make_shared<SessionState>();
    // A counter standing at 0 moves on to 1, so no session gets the id 0.
    if (svc_.nextSessionId == 0) svc_.nextSessionId = 1;
    s->id = svc_.nextSessionId++;
    s->cls = kMidletClassBase + s->id;
    s->name = name;
    s->app = std::move(app);
    s->jad = jad;
    s->jar = jar;
    s->b = BehaviourOf(svc_, name);
    // The object keeps the state alive through its s_, and the reference made here is the
    // manager's own, which End gives back.
    s->obj = svc_.Make<SessionObject>(s);
    svc_.sessions.push_back(s);
    // The factory is kept by the host and may run after this control is released, so it captures
    // the service and a weak state instead of this.
    JamService* svc = &svc_;
    std::weak_ptr<SessionState> weak = s;
    svc_.host->applets().AddHostApplet(
        s->cls, [svc, weak] { return std::make_unique<MidletApplet>(*svc, weak); });
    // Without starts the applet is registered but not started from here, so the start script and
    // its events do not run.
    if (s->b.starts) svc_.host->applets().Start(s->cls, 0, nullptr);
  }
  using B = kit::Bridge<jams_IAppControl, AppControl>;
  static constexpr jams_IAppControlVtbl kVtbl = {
      B::Slot<&AppControl::AddRef>,         B::Slot<&AppControl::Release>,
      B::Slot<&AppControl::QueryInterface>, B::Slot<&AppControl::FindApp>,
      B::Slot<&AppControl::LaunchApp>,      B::Slot<&AppControl::LaunchUninstalledApp>,
      B::Slot<&AppControl::SetDelegate>,    B::Slot<&AppControl::GetAppSession>,
      B::Slot<&AppControl::EnumAppSession>, B::Slot<&AppControl::DequeueStatusNotification>};
};

jams_IAppControl* NewAppControl(JamService& svc) { return svc.Make<AppControl>()->iface(); }

std::unique_ptr<HostApplet> NewController(Host& host, JamService& svc) {
  return std::make_unique<JamController>(host, svc);
}

}  // namespace pelk::jamfake
