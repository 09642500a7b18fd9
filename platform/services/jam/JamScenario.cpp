// The Java application manager fake's place in a host (rules in JamService.h): attaching it, its
// scenario section [jam], and the tests' view of its registry and calls.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Classes.h"
#include "Files.h"
#include "JamInternal.h"
#include "KivError.h"
#include "ScenarioSchema.h"
#include "SignalService.h"

namespace pelk {
namespace jamfake {
namespace {

// Puts the application manager fake into a host and lets tests set it up and look inside. Attach
// creates the one JamService that the factories, the applets, the scenario code and the jam
// functions share, and stores it under "jam". A scenario section is first parsed through Schema
// into a JamSection and then written into that service by ApplyJam, so Attach has to come first.
// The jam functions look the service up by the same name; on a host without it they change nothing
// or answer an empty result.
void Attach(Host& host) {
  auto* svc = host.SetExtension("jam", std::make_shared<JamService>());
  svc->host = &host;
  host.AddService("jam", &svc->faults, &svc->calls);
  // The factories hold a bare pointer, while ownership lies in the shared pointer given to
  // SetExtension, so they are usable just as long as that extension stays in place.
  host.classes().Register(jams_KIVCLSID_Install, [svc](KivClsId, void** out) {
    *out = NewInstaller(*svc);
    return SUCCESS;
  });
  host.classes().Register(jams_KIVCLSID_AppControl, [svc](KivClsId, void** out) {
    *out = NewAppControl(*svc);
    return SUCCESS;
  });
  host.applets().AddHostApplet(kControllerClass,
                               [&host, svc] { return NewController(host, *svc); });
  // The applet the session tests start to take the foreground from a midlet: it does nothing.
  host.applets().AddHostApplet(kForegroundTakerClass,
                               [] { return std::make_unique<RecordingApplet>(); });
  host.AtShutdown([svc] {
    // Stages that never ended let their signals go.
    auto pending = std::move(svc->pending);
    // A moved-from map is valid but its content is unspecified, so it is cleared: a release that
    // led back into the service would find no signal left to release a second time.
    svc->pending.clear();
    for (auto& [key, signal] : pending) ISIGNAL_Release(signal);
  });
}

// One row of `midlets` as written. The optionals stay empty for keys the row leaves out, so that
// ApplyJam can tell "not given" from a given false or 0 and keep the default.
struct MidletRow {
  std::string name;
  std::optional<bool> starts, alert, alertAtStart, asks;
  std::optional<int64_t> startedEvents, alertWord;
  std::optional<std::string> afterAlert;
  std::vector<std::string> uris, suspendUris;
  std::vector<int64_t> passes;
  // A vector cannot say whether its key was present, hence these flags: `uris = []` means "request
  // nothing", while a missing `uris` keeps the midlet's default list.
  bool urisGiven = false, suspendUrisGiven = false, passesGiven = false;
};

// One scripted answer for a property. `call` counts from 1, and `every` overrides `times`;
// ApplyJam turns the row into a rule of the service's fault script.
struct ValueRow {
  std::string where, property, text;
  int64_t call = 1, times = 1;
  bool every = false;
};

// The parsed section before anything touches the service. A setting left empty here leaves the
// value that JamService starts with, for example a stage time of 100.
struct JamSection {
  std::optional<int64_t> stageMs, freeSpace;
  std::vector<jam::InstalledInfo> installed;
  std::vector<std::string> notifications;
  std::vector<ValueRow> values;
  std::optional<uint16_t> firstSessionId;
  std::vector<MidletRow> midlets;
  std::vector<kit::FaultRule> faults;
};

// The schema is a function-local static: it is built on the first call, and later calls return a
// reference to the same object.
const ScenarioSchema<JamSection>& Schema() {
  using namespace scenario;
  using S = JamSection;
  using I = jam::InstalledInfo;
  using V = ValueRow;
  using M = MidletRow;
  // Built ahead of the section's schema because that one takes it as the row type of `midlets`.
  static const ScenarioSchema<M> midlet(
      "[jam] midlets",
      {
          Text("name", &M::name, "the midlet's name").Required(),
          Boolean("starts", &M::starts, "false: it never starts"),
          Integer("started_events", &M::startedEvents, 0, kI32Max,
                  "how many start reports (default 1)"),
          Boolean("alert", &M::alert, "raises the alert on losing the foreground"),
          Boolean("alert_at_start", &M::alertAtStart, "raises the alert as soon as it starts"),
          Integer("alert_word", &M::alertWord, kI32Min, kU32, "the alert's 32-bit parameter"),
          Texts("uris", &M::uris, "requested once started"),
          Texts("suspend_uris", &M::suspendUris, "requested on losing the foreground"),
          Text("after_alert", &M::afterAlert, "requested once the alert is handled"),
          Boolean("asks", &M::asks, "asks for the permission"),
          Integers("passes", &M::passes, kI64Min, kI64Max,
                   "the answers after which it reports \"zep:passed\""),
      },
      [](const ScenarioContext&, const toml::table& t, M& m) {
        // The table itself is asked, since after parsing an empty list and a missing key leave the
        // same empty vector.
        m.urisGiven = t.get("uris") != nullptr;
        m.suspendUrisGiven = t.get("suspend_uris") != nullptr;
        m.passesGiven = t.get("passes") != nullptr;
      });
  static const ScenarioSchema<S> schema(
      "[jam]",
      {
          Integer("stage_ms", &S::stageMs, 0, kI32Max,
                  "virtual time from a stage's start (or a kill with a signal) to its completion "
                  "(default 100)"),
          Integer("free_space", &S::freeSpace, 0, kI64Max,
                  "bytes free for a midlet's data (`MIDlet-Data-Size` above it: 901)"),
          Tables("installed", &S::installed,
                 ScenarioSchema<I>("[jam] installed",
                                   {
                                       Text("vendor", &I::vendor, "the vendor").Required(),
                                       Text("name", &I::name, "the midlet suite's name").Required(),
                                       Text("version", &I::version, "its version (default 1.0)"),
                                   },
                                   [](const ScenarioContext&, const toml::table& t, I& info) {
                                     // The default goes in just when the key is absent, so a
                                     // version written as an empty string is kept as it is.
                                     if (!t.get("version")) info.version = "1.0";
                                   }),
                 "midlets installed before the run"),
          Texts("notifications", &S::notifications, "status notifications queued before the run"),
          Tables("values", &S::values,
                 ScenarioSchema<V>("[jam] values",
                                   {
                                       Text("property", &V::property, "the property").Required(),
                                       Text("text", &V::text, "what the Get answers").Required(),
                                       Integer("call", &V::call, 1, kI64Max,
                                               "the first Get it answers (default 1)"),
                                       Integer("times", &V::times, 1, kI64Max,
                                               "how many Gets it answers (default 1)"),
                                       Boolean("every", &V::every, "every Get from `call` on"),
                                   }),
                 "the `call`-th Get of `property` (on an installer, an application or a "
                 "session) answers `text`; one that never happens fails the scenario"),
          Integer("first_session_id", &S::firstSessionId, 0, kU16,
                  "the ID of the first session launched"),
          Tables("midlets", &S::midlets, midlet,
                 "a test midlet's behaviour, by `name`: `starts` (false: it "
                 "never starts), `started_events` (how many start reports, "
                 "default 1), `alert` (raises the alert on losing the "
                 "foreground), `alert_at_start`, `alert_word` (the alert's "
                 "32-bit parameter), `uris` (requested once started), "
                 "`suspend_uris` (requested on losing the foreground), "
                 "`after_alert` (requested once the alert is handled), `asks` "
                 "(asks for the permission), `passes` (the answers after which "
                 "it reports \"zep:passed\"); keys not given keep the good "
                 "port's"),
          Faults(&S::faults, kit::OpTable::Of<JamOp>(),
                 "see Faults: `result` on `VerifyJad`, `VerifyJar`, `CreateApp` "
                 "(the stage does not start), `Get:PROPERTY` (the Get fails, "
                 "nothing written; `Value:PROPERTY` the same, the texts of `values` being rules of "
                 "Value), "
                 "`Set:PROPERTY` (the Set answers that: 0 is a "
                 "write taken), `AddRef:KIND` and `Release:KIND` (the count "
                 "answered; the real count still moves; KIND `IInstall`, "
                 "`IProperty`, `IApp`, `IAppControl`, `IAppSession`), "
                 "`QueryInterface:IInstall` / `:IApp` / `:IAppSession` (0: "
                 "answered without an object), `GetAppProperty:NAME`, "
                 "`GetPreviousApp`, `GetCertChain`, `FindApp`, `Uninstall`, "
                 "`Dequeue`, `SetDelegate`, `Launch` (both launches), "
                 "`GetAppSession`, `EnumAppSession`, `GetApp`, `Kill`, "
                 "`HandleAlert`, `SetPermissionQuery`, `Event:NAME` (the event "
                 "goes that many times to each delegate: 0 never, 2 twice); "
                 "`Complete:VerifyJad` / `:VerifyJar` / `:CreateApp`: `drop` "
                 "(the stage never ends), `delay`, `in_call` (the signal is "
                 "raised inside the call), `result` (the stage reports that "
                 "code); `Complete:Kill`: `drop` (the kill's signal never "
                 "comes), `delay`; `TakeJar` (`result`, any value: the JAR is "
                 "moved away when it is verified, as a port that takes it too "
                 "early); `no_effect` (counted over the calls that would act) on "
                 "`Set:PROPERTY` (a Set the installer would take answers 0 and "
                 "stores nothing), `Uninstall` (answers 0, the midlet stays "
                 "installed), `Kill` (answered and signalled, the midlet goes on "
                 "running), `HandleAlert` (answers 0, the alert stays pending) "
                 "and `SetPermissionQuery` (answers 0, the midlet hears no "
                 "answer)"),
      });
  return schema;
}

// Carries the parsed section into the attached service. The pointer is used without a test, so the
// host must already have the "jam" extension.
void ApplyJam(Host& host, const JamSection& s, const ScenarioContext&) {
  JamService* svc = host.Extension<JamService>("jam");
  if (s.stageMs) svc->stageMs = *s.stageMs;
  if (s.freeSpace) svc->freeSpace = *s.freeSpace;
  // Rows go through the same Install that tests call, so of two rows with the same vendor and name
  // the later one ends up as the installed suite.
  for (const jam::InstalledInfo& info : s.installed) jam::Install(host, info);
  // A given 0 does not become a session ID: launching turns a next ID of 0 into 1.
  if (s.firstSessionId) svc->nextSessionId = *s.firstSessionId;
  for (const MidletRow& m : s.midlets) {
    // Starts from the behaviour the name already has, then overwrites the given keys. A row for
    // "Alert1" with just `alert = false` therefore keeps its after-alert URI, and a second row for
    // the same name builds on the first.
    MidletBehaviour b = BehaviourOf(*svc, m.name);
    if (m.starts) b.starts = *m.starts;
    if (m.startedEvents) b.startedEvents = *m.startedEvents;
    if (m.alert) b.alertOnSuspend = *m.alert;
    if (m.alertAtStart) b.alertAtStart = *m.alertAtStart;
    if (m.alertWord) b.alertWord = *m.alertWord;
    if (m.afterAlert) b.afterAlert = *m.afterAlert;
    if (m.asks) b.asks = *m.asks;
    // From here the flags decide, not the content, so that an empty list can replace a default
    // one.
    if (m.urisGiven) b.uris = m.uris;
    if (m.suspendUrisGiven) b.suspendUris = m.suspendUris;
    if (m.passesGiven) b.passes = m.passes;
    svc->behaviours[m.name] = b;
  }
  // Appended at the back, so URLs queued earlier are dequeued first and those of the section
  // follow in their written order.
  svc->notifications.insert(svc->notifications.end(), s.notifications.begin(),
                            s.notifications.end());
  for (const ValueRow& v : s.values) {
    // The rule carries its text's number (from 1); a rule of a `faults` entry carries none.
    svc->texts.push_back(v.text);
    kit::FaultRule r;
    r.op = static_cast<int>(JamOp::kValue);
    r.sub = v.property;
    r.kind = kit::FaultKind::kResult;
    // Read after the push, so the size is this text's own number: the first text gives 1, the
    // second 2.
    r.arg = static_cast<int64_t>(svc->texts.size());
    r.nth = static_cast<uint64_t>(v.call);
    // -1 stands for no limit. With `call = 3` and `times = 2` the third and fourth Get are
    // answered; with `every` the third and those after it.
    r.times = v.every ? -1 : v.times;
    r.where = v.where;
    svc->faults.Add(std::move(r));
  }
  ArmFaults(svc->faults, s.faults);
}

}  // namespace
}  // namespace jamfake

using jamfake::AppRecord;
using jamfake::JamService;
using jamfake::kDefaultContentDir;

// Hands over the name, the function that attaches the fake, and a callback that ties the section's
// schema to ApplyJam.
ServiceRegistration JamRegistration() {
  return {"jam", jamfake::Attach, [] {
            AddScenarioSection<jamfake::JamSection>("jam", jamfake::Schema(), jamfake::ApplyJam);
          }};
}

namespace jam {

std::vector<InstalledInfo> Installed(Host& host) {
  std::vector<InstalledInfo> out;
  auto* svc = host.Extension<JamService>("jam");
  if (!svc) return out;
  // The registry keeps records of removed and replaced suites, so the flag has to be tested; the
  // result follows the order of installation.
  for (const auto& a : svc->apps) {
    if (a->installed) out.push_back({a->vendor, a->name, a->version, a->jarFilename});
  }
  return out;
}

void Install(Host& host, const InstalledInfo& info) {
  auto* svc = host.Extension<JamService>("jam");
  if (!svc) return;
  // The old record is marked, not erased: application objects and sessions may still share it and
  // must be able to see that it is gone.
  if (auto old = svc->Find(info.vendor, info.name)) old->installed = false;
  auto rec = std::make_shared<AppRecord>();
  rec->vendor = info.vendor;
  rec->name = info.name;
  rec->version = info.version;
  // Just these three attributes exist for a suite put in this way, so asking its application
  // object for another one fails.
  rec->attrs = {
      {"MIDlet-Vendor", info.vendor}, {"MIDlet-Name", info.name}, {"MIDlet-Version", info.version}};
  rec->contentDir = kDefaultContentDir;
  // Without a given path the name decides: a suite "Foo" gets "fs:/shared/jam/Foo.jar". The path
  // is merely recorded; no file is created here.
  rec->jarFilename = info.jarFilename.empty()
                         ? std::string(kDefaultContentDir) + "/" + info.name + ".jar"
                         : info.jarFilename;
  svc->apps.push_back(rec);
}

// The URL goes behind those already waiting and comes out through the application control's
// dequeue call.
void QueueNotification(Host& host, const std::string& url) {
  if (auto* svc = host.Extension<JamService>("jam")) svc->notifications.push_back(url);
}

// Counts objects whose last reference is not yet released, so a test can compare it before and
// after a run to find leaked references. A running session's object counts too, through the
// manager's own reference.
int LiveObjects(Host& host) {
  auto* svc = host.Extension<JamService>("jam");
  return svc ? svc->live : 0;
}

std::string CallsText(Host& host) {
  auto* svc = host.Extension<JamService>("jam");
  return svc ? svc->calls.Text() : "";
}

}  // namespace jam
}  // namespace pelk
