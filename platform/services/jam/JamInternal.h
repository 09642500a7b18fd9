// What the pieces of the Java application manager fake share (rules in JamService.h): the
// fake's state, its records of installed midlets and sessions, the reference counting of its
// objects, and the functions one piece calls in another. JamVerify.h verifies descriptors and
// archives, JamInstall.cpp serves installers and applications, JamSessions.cpp sessions and the
// application control, JamScenario.cpp the section [jam] and the registration.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Applets.h"
#include "Bridge.h"
#include "CallLog.h"
#include "FaultScript.h"
#include "Host.h"
#include "JamService.h"
#include "JamVerify.h"
#include "KivJam.h"

namespace pelk::jamfake {

using jam::JamOp;

using jam::Attr;
using jam::Attrs;
using jam::BaseName;
using jam::CompareVersions;
using jam::EndsWith;
using jam::Has;
using jam::kInvalid;
using jam::kOk;
using jam::TrustedDomain;

constexpr const char* kDefaultContentDir = "fs:/shared/jam";
constexpr const char* kUntrusted = "unidentified_thirdparty";
constexpr size_t kMaxFixtureBytes = 4u << 20;

struct AppRecord {
  std::string vendor, name, version;
  Attrs attrs;
  std::string jarFilename, contentDir, deleteProtected = "false", category = "0", installationUrl;
  bool installed = true;
};

// What a test midlet does once launched (defaults by name in BehaviourOf; a scenario may
// replace them).
struct MidletBehaviour {
  bool starts = true;                    // it starts at all (takes the foreground)
  int64_t startedEvents = 1;             // how many "app_started" events its start raises
  bool alertOnSuspend = false;           // raises the user alert when it loses the foreground
  bool alertAtStart = false;             // raises it as soon as it starts
  int64_t alertWord = 1;                 // the 32-bit parameter of its alert event
  std::vector<std::string> uris;         // URIs it requests once started, in order
  std::vector<std::string> suspendUris;  // URIs it requests on losing the foreground
  std::string afterAlert;                // the URI it requests once its alert is handled
  bool asks = false;                     // asks for a permission once started
  std::vector<int64_t> passes;           // answers after which it requests "zep:passed"
};

struct Delegate {
  std::string event;
  bool hasFilter = false;
  std::string filter;
  KivClsId cls = 0;
  uint16_t code = 0;
};

class SessionObject;

// One launched midlet. The manager's reference to the session object lasts while it runs.
struct SessionState {
  uint16_t id = 0;
  KivClsId cls = 0;  // the midlet's applet class, its "pelk_class_id"
  std::string name, jad, jar;
  std::shared_ptr<AppRecord> app;  // null for a midlet launched without installing it
  MidletBehaviour b;
  bool running = true, started = false, alerted = false, alertPending = false, queryActive = false;
  bool listed = true;            // enumerated until its applet has stopped
  std::deque<std::string> uris;  // pending URI requests
  SessionObject* obj = nullptr;
};

struct JamService {
  Host* host = nullptr;
  kit::FaultScript<JamOp> faults;
  kit::CallLog<JamOp> calls;
  int64_t stageMs = 100;
  int64_t freeSpace = 16 * 1024 * 1024;
  std::vector<std::shared_ptr<AppRecord>> apps;
  std::deque<std::string> notifications;
  std::vector<std::string> texts;  // the scripted values, by index
  int live = 0;
  std::vector<std::shared_ptr<void>> objects;  // every object made: freed with the fake
  std::map<const void*, ISignal*> pending;     // signals held by stages under way
  std::vector<std::shared_ptr<SessionState>> sessions;
  std::vector<Delegate> delegates;
  std::map<std::string, MidletBehaviour> behaviours;  // scripted midlets, by name
  uint16_t nextSessionId = 1;
  KivClsId frameClass = 0;  // the applet that registers delegates: the controller hands it on

  std::shared_ptr<AppRecord> Find(const std::string& vendor, const std::string& name) const {
    for (const auto& a : apps) {
      if (a->installed && a->vendor == vendor && a->name == name) return a;
    }
    return nullptr;
  }
  // Whether this call, one that would act, answers as it would without acting (no_effect).
  bool NoEffect(JamOp op, std::string_view sub = {}) {
    return faults.Next(op, sub, static_cast<unsigned>(kit::FaultKind::kNoEffect)).has_value();
  }
  template <class T, class... A>
  T* Make(A&&... args) {
    auto p = std::make_shared<T>(*this, std::forward<A>(args)...);
    objects.push_back(p);
    ++live;
    return p.get();
  }
};

constexpr KivClsId kForegroundTakerClass = 0x01088FDC;  // the applet that takes the foreground

// ---- What the pieces share ----

// Copies value into buf (cut to size - 1, terminated); EBADPARM without a buffer.
int CopyOut(const std::string& value, char* buf, uint32_t size);
// A fixture file's bytes (at most kMaxFixtureBytes); false when it cannot be read.
bool ReadAll(const std::filesystem::path& p, std::string* out);
// "0x%08x".
std::string HexId(uint32_t id);

// A property read as every property object answers it: a scripted value (Value) or result (Get)
// first, EBADPARM for a NULL name or buffer, then the object's own value of that name (EFAILED
// when it has none). *shown gets the text handed out ("" when none was).
int ReadProperty(JamService& svc, const char* name, char* buf, uint32_t size,
                 const std::function<std::optional<std::string>(const std::string&)>& value,
                 std::string* shown);

// The objects one piece makes for another (JamInstall.cpp, JamSessions.cpp).
jams_IApp* NewApp(JamService& svc, std::shared_ptr<AppRecord> app);
// The installed midlet an application object of this fake stands for.
const AppRecord* RecordOfApp(jams_IApp* app);
jams_IInstall* NewInstaller(JamService& svc);
jams_IAppControl* NewAppControl(JamService& svc);
std::unique_ptr<HostApplet> NewController(Host& host, JamService& svc);
// What a test midlet does: the scenario's behaviour for its name, else a good port's.
MidletBehaviour BehaviourOf(const JamService& svc, const std::string& name);

// ---- Objects ----

// Reference counting whose answers a script may falsify (the real count still moves), and the
// count of live objects. Objects stay allocated until the fake goes, so a release too many
// lands on a dead object, never on freed memory.
template <class I, class Self, uint32_t... Ids>
class JamObject : public kit::RefCounted<I, Self, Ids...> {
  using Base = kit::RefCounted<I, Self, Ids...>;

 public:
  JamObject(JamService& svc, const kit::VtblOf<I>* table, const char* kind)
      : Base(table), svc_(svc), kind_(kind) {}
  uint32_t AddRef() {
    uint32_t n = Base::AddRef();
    if (auto f = svc_.faults.Result(JamOp::kAddRef, kind_)) n = static_cast<uint32_t>(*f);
    svc_.calls.Record(JamOp::kAddRef, kind_, n);
    return n;
  }
  uint32_t Release() {
    uint32_t n = Base::Release();
    if (auto f = svc_.faults.Result(JamOp::kRelease, kind_)) n = static_cast<uint32_t>(*f);
    svc_.calls.Record(JamOp::kRelease, kind_, n);
    return n;
  }
  void LastRelease() { --svc_.live; }

 protected:
  // QueryInterface of an object that also answers the property interface: a scripted result, the
  // properties object props() makes, or the base's answer; one call record either way.
  template <class MakeProps>
  int QueryWithProperties(uint32_t id, void** out, MakeProps props) {
    int r;
    if (auto f = svc_.faults.Result(JamOp::kQueryInterface, kind_)) {
      r = static_cast<int>(*f);
      if (out) *out = nullptr;
    } else if (out && id == jams_KIVIID_IProperty) {
      *out = props();
      r = SUCCESS;
    } else {
      r = Base::QueryInterface(id, out);
    }
    svc_.calls.Record(JamOp::kQueryInterface, std::string(kind_) + " " + HexId(id), r);
    return r;
  }
  // The manager's own references: neither scripted nor logged.
  uint32_t RawAddRef() { return Base::AddRef(); }
  uint32_t RawRelease() { return Base::Release(); }
  JamService& svc_;
  const char* kind_;
};

}  // namespace pelk::jamfake
