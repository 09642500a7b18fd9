// The Java application manager fake (rules in JamService.h): installer objects over one shared
// install state each, the property engine, verification from the fixture files, the registry of
// installed midlets and the application control.
#include "JamService.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Applets.h"
#include "Bridge.h"
#include "CallLog.h"
#include "Classes.h"
#include "FaultScript.h"
#include "Files.h"
#include "JamZip.h"
#include "KivError.h"
#include "KivJam.h"
#include "Scenario.h"
#include "SignalService.h"

namespace pelk {
namespace {

// Imitates a Java application manager: installing midlet suites from fixture files, answering
// their properties, and running launched midlets as host applets. An Installer takes a suite
// through the stages JAD, JAR and create; each start checks its input at once, and the outcome
// arrives later through Schedule and the caller's signal. Creation adds an AppRecord to
// JamService, which AppControl then finds and launches as a SessionState with its own applet.
// Events go from the session through Fire to the registered delegates. Calls consult the shared
// fault script before their own rules and are recorded in the call log.
#define PELK_JAM_OPS(X) \
  X(AddRef)             \
  X(Release)            \
  X(QueryInterface)     \
  X(VerifyJad)          \
  X(VerifyJar)          \
  X(CreateApp)          \
  X(Complete)           \
  X(Get)                \
  X(Set)                \
  X(Value)              \
  X(GetAppProperty)     \
  X(GetPreviousApp)     \
  X(GetCertChain)       \
  X(FindApp)            \
  X(Uninstall)          \
  X(Dequeue)            \
  X(TakeJar)            \
  X(SetDelegate)        \
  X(Launch)             \
  X(GetAppSession)      \
  X(EnumAppSession)     \
  X(GetApp)             \
  X(Kill)               \
  X(HandleAlert)        \
  X(SetPermissionQuery) \
  X(Event)              \
  X(Controller)         \
  X(Midlet)
// Yields JamOp, whose constants are the list's names with a leading k. Scenario files name
// operations by the same list, so renaming an entry changes what they must write.
PELK_KIT_OPS(JamOp, PELK_JAM_OPS)

using Attrs = std::map<std::string, std::string>;

// The status of a stage that succeeded, and of an installer before its first stage. The property
// extended_error shows it as "0".
constexpr int kOk = 900;
// The general failure status: unreadable or incomplete attributes, a missing manifest, a JAR that
// cannot be moved, and calls turned away by Refuse.
constexpr int kInvalid = 906;
constexpr const char* kDefaultContentDir = "fs:/shared/jam";
constexpr const char* kUntrusted = "unidentified_thirdparty";
// 4,194,304 bytes. A file of exactly this size is still read; one byte more and ReadAll fails.
constexpr size_t kMaxFixtureBytes = 4u << 20;

// A suite in the registry, shared by the service, application objects and sessions. Removal just
// clears `installed`, so holders of an old record keep valid data and can tell that it is gone.
struct AppRecord {
  std::string vendor, name, version;
  Attrs attrs;
  // Flags and numbers are kept as text because the property calls hand them out as text.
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

// One registration made through SetDelegate. With a class or an event code of 0 it is kept but
// Fire passes over it.
struct Delegate {
  std::string event;
  // Records that a filter was given at all. Fire needs this and a non-empty text before it
  // filters, so an empty filter lets every URI through.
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
  // `started` and `alerted` are set once and stay set, which limits the start and the alert to one
  // per session. `alertPending` and `queryActive` go back to false when answered or when the
  // midlet ends.
  bool running = true, started = false, alerted = false, alertPending = false, queryActive = false;
  bool listed = true;            // enumerated until its applet has stopped
  std::deque<std::string> uris;  // pending URI requests
  // Not owning: the object lives in JamService::objects, so the pointer stays usable even after
  // the object's count has reached 0.
  SessionObject* obj = nullptr;
};

// The state of one host's fake, reached by its objects through a reference. They and the timer
// callbacks do not own it, so it has to outlive them.
struct JamService {
  Host* host = nullptr;
  kit::FaultScript<JamOp> faults;
  kit::CallLog<JamOp> calls;
  // Milliseconds on the virtual clock between the start of a stage and its completion; a scripted
  // delay is added on top.
  int64_t stageMs = 100;
  int64_t freeSpace = 16 * 1024 * 1024;
  std::vector<std::shared_ptr<AppRecord>> apps;
  std::deque<std::string> notifications;
  std::vector<std::string> texts;  // the scripted values, by index
  // Raised by Make and lowered by LastRelease. It differs from the size of `objects`, which does
  // not shrink on release.
  int live = 0;
  std::vector<std::shared_ptr<void>> objects;  // every object made: freed with the fake
  // The key is the address of a token made for one stage or kill, which the completion callback
  // keeps alive. Two waiting completions thus cannot share a key, even when they share a signal.
  std::map<const void*, ISignal*> pending;     // signals held by stages under way
  std::vector<std::shared_ptr<SessionState>> sessions;
  std::vector<Delegate> delegates;
  std::map<std::string, MidletBehaviour> behaviours;  // scripted midlets, by name
  // 0 is not handed out: after 65535 the counter wraps to 0, and Launch moves it on to 1.
  uint16_t nextSessionId = 1;
  KivClsId frameClass = 0;  // the applet that registers delegates: the controller hands it on

  // Compares vendor and name exactly, case included, and skips removed suites. Whoever adds a
  // record first clears `installed` on the one found here, which keeps at most one installed suite
  // per pair.
  std::shared_ptr<AppRecord> Find(const std::string& vendor, const std::string& name) const {
    for (const auto& a : apps) {
      if (a->installed && a->vendor == vendor && a->name == name) return a;
    }
    return nullptr;
  }
  // Creates an object and keeps it until the fake goes. The constructor gets the service first,
  // then the given arguments. Callers pass on iface() without an AddRef, so the object's initial
  // reference is the one the client has to release.
  template <class T, class... A>
  T* Make(A&&... args) {
    auto p = std::make_shared<T>(*this, std::forward<A>(args)...);
    objects.push_back(p);
    ++live;
    return p.get();
  }
};

// ---- Text helpers ----

int CopyOut(const std::string& value, char* buf, uint32_t size) {
  // A buffer of size 0 has no room even for the terminator, and `size - 1` would wrap to a huge
  // number, so it is refused before that subtraction.
  if (!buf || size == 0) return EBADPARM;
  // Text that is too long is cut and still counts as success: "abcdef" into a buffer of 4 gives
  // "abc" and the terminator.
  size_t n = std::min<size_t>(value.size(), size - 1);
  std::memcpy(buf, value.data(), n);
  buf[n] = '\0';
  return SUCCESS;
}

// Carriage returns are stripped as well, so files with CRLF line ends parse like those with LF.
// Text made of nothing but such characters becomes empty.
std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// "Key: value" lines; false on a non-empty line without ": ".
bool ParseAttrs(const std::string& text, Attrs* out) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (Trim(line).empty()) continue;
    // The first colon splits the line, so a value may hold more of them: "a: b:c" gives the key
    // "a" and the value "b:c". When a key comes twice, the later line wins.
    size_t colon = line.find(':');
    // A line that starts with a colon has no key and is refused too. Pairs read before the bad
    // line stay in *out, so callers must drop it on false.
    if (colon == std::string::npos || colon == 0) return false;
    (*out)[Trim(line.substr(0, colon))] = Trim(line.substr(colon + 1));
  }
  return true;
}

// A missing key and an empty value both give "". Where the difference counts, as for the mandatory
// keys, Has is asked.
std::string Attr(const Attrs& a, const std::string& k) {
  auto it = a.find(k);
  return it == a.end() ? "" : it->second;
}
bool Has(const Attrs& a, const std::string& k) { return a.count(k) != 0; }

bool EndsWith(const std::string& s, const std::string& tail) {
  // The length is tested first; otherwise the subtraction would wrap for a text shorter than the
  // tail.
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Gives what follows the last slash, the whole text when there is none, and "" when the path ends
// in a slash.
std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// -1, 0, 1 comparing dotted numeric versions.
int CompareVersions(const std::string& a, const std::string& b) {
  std::istringstream ia(a), ib(b);
  for (;;) {
    std::string pa, pb;
    bool ha = static_cast<bool>(std::getline(ia, pa, '.'));
    bool hb = static_cast<bool>(std::getline(ib, pb, '.'));
    // The loop ends when both texts run out together; until then the shorter one supplies zeros,
    // so "1" equals "1.0".
    if (!ha && !hb) return 0;
    // Parts compare as numbers, not as text, which puts "1.10" above "1.9". A part without leading
    // digits counts as 0.
    long va = ha ? std::strtol(pa.c_str(), nullptr, 10) : 0;
    long vb = hb ? std::strtol(pb.c_str(), nullptr, 10) : 0;
    if (va != vb) return va < vb ? -1 : 1;
  }
}

bool ReadAll(const std::filesystem::path& p, std::string* out) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(p, ec)) return false;
  // When the size cannot be read, file_size answers the largest value of its type, so this test
  // also turns that failure away.
  if (std::filesystem::file_size(p, ec) > kMaxFixtureBytes) return false;
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  *out = ss.str();
  // A file that could not be opened has its fail bit set and gives false. An empty file gives true
  // and "": the failed insertion marks `ss`, not `in`.
  return static_cast<bool>(in) || in.eof();
}

// ---- Verification rules ----

bool TrustedDomain(const std::string& sig) { return sig == "operator" || sig == "manufacturer"; }

// Checks the permissions first and the push entries second, so a descriptor that breaks both rules
// reports 910. The status is kOk when neither finds anything.
int CheckPermissionsAndPush(const Attrs& d) {
  bool trusted = TrustedDomain(Attr(d, "Zep-Signature"));
  std::string perms = Attr(d, "MIDlet-Permissions");
  std::istringstream in(perms);
  for (std::string p; std::getline(in, p, ',');) {
    p = Trim(p);
    if (p.empty()) continue;
    // Without one of the two trusted signatures just HTTP and HTTPS connections may be asked for.
    // The comparison is exact after trimming, and empty items between commas are skipped.
    if (!trusted && p != "javax.microedition.io.Connector.http" &&
        p != "javax.microedition.io.Connector.https") {
      return 910;
    }
  }
  for (const auto& [k, v] : d) {
    // rfind with start 0 is a test for the prefix, so "MIDlet-Push-1" is looked at and
    // "MIDlet-Name" is not.
    if (k.rfind("MIDlet-Push-", 0) != 0) continue;
    // Without a colon find gives npos and the whole value is taken as the scheme. The scheme rule
    // applies to trusted suites as well, unlike the one for permissions.
    std::string scheme = v.substr(0, v.find(':'));
    if (scheme != "sms" && scheme != "socket" && scheme != "datagram") return 911;
  }
  return kOk;
}

// Fills *out and answers the status of the first rule broken: kInvalid for the form and the
// mandatory keys, then 901 for space, then 910 or 911. It looks at the text alone and does not
// touch the install state.
int VerifyDescriptor(const std::string& text, int64_t freeSpace, Attrs* out) {
  if (!ParseAttrs(text, out)) return kInvalid;
  for (const char* k :
       {"MIDlet-Name", "MIDlet-Vendor", "MIDlet-Version", "MIDlet-Jar-URL", "MIDlet-Jar-Size"}) {
    // Presence is enough here: a mandatory key with an empty value passes.
    if (!Has(*out, k)) return kInvalid;
  }
  // The key is optional, and a need equal to the free space still fits. With 1000 bytes free,
  // "1000" passes and "1001" gives 901.
  if (Has(*out, "MIDlet-Data-Size") &&
      std::strtoll(Attr(*out, "MIDlet-Data-Size").c_str(), nullptr, 10) > freeSpace) {
    return 901;
  }
  return CheckPermissionsAndPush(*out);
}

// ---- The install state shared by an installer and its property objects ----

enum class Stage {
  kFresh,
  kJadPending,
  kJadVerified,
  kJarPending,
  kJarVerified,
  kCreatePending,
  kCreated,
  kFailed
};

// Held jointly by the installer, its property objects and the callbacks of waiting stages. A
// client may therefore release the installer in the middle of a stage, and the completion still
// has a state to write to.
struct InstallState {
  Stage stage = Stage::kFresh;
  Attrs set;                             // what the caller set
  std::optional<std::string> statusSet;  // the first midp_status_code set since the last stage
  int status = kOk;
  bool haveJad = false, haveJar = false;
  Attrs jad, manifest;
  // `caller` is the identity under which the paths are mapped. It is stored because the JAR is
  // moved from a timer, when no call of that client is under way.
  std::string jadPath, jarPath, caller;

  // A verified JAD takes precedence over the manifest. Before any stage has succeeded this is the
  // empty manifest, so lookups find nothing instead of failing.
  const Attrs& Descriptor() const { return haveJad ? jad : manifest; }
  bool Verified() const { return haveJad || haveJar; }
  bool IsSet(const std::string& k) const { return set.count(k) != 0; }
  // A value set by the caller wins, even an empty one. Otherwise it is the JAD's path, and "" for
  // an installation from a JAR alone.
  std::string InstallationUrl() const {
    if (IsSet("installation_url")) return set.at("installation_url");
    return haveJad ? jadPath : "";
  }
  // True when the caller chose a protection domain, whatever its text, or a certificate chain
  // index above 0. CheckJar then lets an invalid signature pass.
  bool SignatureOverridden() const {
    if (IsSet("protection_domain")) return true;
    return IsSet("cert_chain_index") &&
           std::strtol(set.at("cert_chain_index").c_str(), nullptr, 10) > 0;
  }
  bool ValidlySigned() const {
    return Verified() && TrustedDomain(Attr(Descriptor(), "Zep-Signature"));
  }
};

// Works out a property from what the caller set and what has been verified so far. An empty string
// means a known property with nothing to show; nullopt means an unknown name, which ReadProperty
// turns into EFAILED.
std::optional<std::string> InstallerValue(const JamService& svc, const InstallState& st,
                                          const std::string& k) {
  const Attrs& d = st.Descriptor();
  // A status written by the caller hides the stage's own one until the next stage completes or a
  // start is refused, as both clear `statusSet`.
  if (k == "midp_status_code") return st.statusSet ? *st.statusSet : std::to_string(st.status);
  if (k == "extended_error") {
    std::string s = st.statusSet ? *st.statusSet : std::to_string(st.status);
    // Success is shown as "0" and other codes as they are: 900 reads "0" here, 906 reads "906".
    return std::strtol(s.c_str(), nullptr, 10) == kOk ? "0" : s;
  }
  if (k == "installation_url") return st.InstallationUrl();
  if (k == "jad_url") {
    if (!st.haveJad) return std::string();
    std::string url = st.IsSet("installation_url") ? st.set.at("installation_url") : "";
    // A set URL of the form "jad:KEY" points into the descriptor: the text after the four
    // characters names the JAD attribute whose value is answered.
    if (url.rfind("jad:", 0) == 0) return Attr(st.jad, url.substr(4));
    // A set URL that ends in ".jar" tells where the JAR came from, so it is passed over here and
    // the JAD's own path is used.
    if (!url.empty() && !EndsWith(url, ".jar")) return url;
    return st.jadPath;
  }
  if (k == "jar_url") {
    // With a JAD its attribute decides, whatever the caller set. Without one a set URL counts if
    // it ends in ".jar", and then the verified JAR's path.
    if (st.haveJad) return Attr(st.jad, "MIDlet-Jar-URL");
    std::string url = st.IsSet("installation_url") ? st.set.at("installation_url") : "";
    if (EndsWith(url, ".jar")) return url;
    return st.haveJar ? st.jarPath : "";
  }
  if (k == "protection_domain") {
    if (st.IsSet(k)) {
      const std::string& v = st.set.at(k);
      // A chosen domain is shown if it is the untrusted one or if a chain index was set along with
      // it; otherwise the answer is empty.
      return v == kUntrusted || st.IsSet("cert_chain_index") ? v : "";
    }
    if (!st.Verified()) return std::string();
    std::string sig = Attr(d, "Zep-Signature");
    return TrustedDomain(sig) ? sig : kUntrusted;
  }
  if (k == "cert_chain_index") {
    if (st.IsSet(k)) return st.set.at(k);
    // A domain set without an index answers "0", even for a suite that is validly signed.
    if (st.IsSet("protection_domain")) return std::string("0");
    return st.ValidlySigned() ? "1" : "0";
  }
  if (k == "update_type") {
    if (!st.Verified()) return std::string("0");
    auto app = svc.Find(Attr(d, "MIDlet-Vendor"), Attr(d, "MIDlet-Name"));
    if (!app) return std::string("0");
    // The installed version stands on the left. Installed 1.0 against a new 1.1 compares as -1 and
    // gives "1", an older new version gives "2", and the same version "3". "0" means that nothing
    // is installed or verified yet.
    int c = CompareVersions(app->version, Attr(d, "MIDlet-Version"));
    return std::string(c < 0 ? "1" : c > 0 ? "2" : "3");
  }
  if (k == "delete_private_data_prompt") {
    if (!st.Verified()) return std::string("false");
    auto app = svc.Find(Attr(d, "MIDlet-Vendor"), Attr(d, "MIDlet-Name"));
    // The question arises when the suite already installed came from another URL. A suite put in
    // by jam::Install has an empty URL, so it differs from an installation by JAD unless the
    // caller set an empty one.
    return std::string(app && app->installationUrl != st.InstallationUrl() ? "true" : "false");
  }
  if (k == "is_delete_protected") return st.IsSet(k) ? st.set.at(k) : "false";
  if (k == "category") return st.IsSet(k) ? st.set.at(k) : "0";
  if (k == "custom_content_dir") return st.IsSet(k) ? st.set.at(k) : kDefaultContentDir;
  if (k == "queue_status_notification") {
    // What the caller set wins; if nothing was set, the notification is wanted exactly when the
    // verified descriptor names a URL for it.
    if (st.IsSet(k)) return st.set.at(k);
    return std::string(st.Verified() && Has(d, "MIDlet-Install-Notify") ? "true" : "false");
  }
  if (k == "need_bt_radio_on_and_discoverable") {
    return std::string(Attr(d, "Zep-Need-BT-Radio") == "true" ? "true" : "false");
  }
  return std::nullopt;
}

// Names the properties a client may write on an installer. Others, such as update_type, are
// computed, and setting them answers EFAILED.
bool Settable(const std::string& k) {
  static const char* const kSettable[] = {
      "installation_url", "protection_domain",  "cert_chain_index",          "is_delete_protected",
      "category",         "custom_content_dir", "queue_status_notification", "midp_status_code"};
  for (const char* s : kSettable) {
    if (k == s) return true;
  }
  return false;
}

// The record's own fields come before the attributes, so an attribute with the same name as a
// field is hidden. Removal is not looked at: these values can still be read afterwards.
std::optional<std::string> AppValue(const AppRecord& a, const std::string& k) {
  if (k == "jar_filename") return a.jarFilename;
  if (k == "custom_content_dir") return a.contentDir;
  if (k == "is_delete_protected") return a.deleteProtected;
  if (k == "category") return a.category;
  if (k == "installation_url") return a.installationUrl;
  auto it = a.attrs.find(k);
  if (it != a.attrs.end()) return it->second;
  return std::nullopt;
}

// ---- Objects ----

// Reference counting whose answers a script may falsify (the real count still moves), and the
// count of live objects. Objects stay allocated until the fake goes, so a release too many
// lands on a dead object, never on freed memory.
template <class I, class Self, uint32_t... Ids>
class JamObject : public kit::RefCounted<I, Self, Ids...> {
  using Base = kit::RefCounted<I, Self, Ids...>;

 public:
  // `kind` is stored as a pointer, not copied, so it must be a string that lasts, such as a
  // literal. It also names the object in scenario rules like "Release:IApp".
  JamObject(JamService& svc, const kit::VtblOf<I>* table, const char* kind)
      : Base(table), svc_(svc), kind_(kind) {}
  // The real count moves before the script is asked, so a falsified answer does not disturb the
  // object's lifetime.
  uint32_t AddRef() {
    uint32_t n = Base::AddRef();
    if (auto f = svc_.faults.Result(JamOp::kAddRef, kind_)) n = static_cast<uint32_t>(*f);
    svc_.calls.Record(JamOp::kAddRef, kind_, n);
    return n;
  }
  uint32_t Release() {
    // After the last reference is gone the members below are still read. That works because
    // JamService::objects keeps the memory; freeing the object at 0 would break it.
    uint32_t n = Base::Release();
    if (auto f = svc_.faults.Result(JamOp::kRelease, kind_)) n = static_cast<uint32_t>(*f);
    svc_.calls.Record(JamOp::kRelease, kind_, n);
    return n;
  }
  // Lowers the count of live objects and frees nothing. SessionObject replaces it, because its
  // count can reach 0 more than once.
  void LastRelease() { --svc_.live; }

 protected:
  // The manager's own references: neither scripted nor logged.
  uint32_t RawAddRef() { return Base::AddRef(); }
  uint32_t RawRelease() { return Base::Release(); }
  JamService& svc_;
  const char* kind_;
};

// Carries no certificate data: a client learns from getting the object at all that there is a
// chain.
class CertChain : public JamObject<jams_ICertChain, CertChain, jams_KIVIID_ICertChain> {
 public:
  explicit CertChain(JamService& svc) : JamObject(svc, &kVtbl, "ICertChain") {}

 private:
  using B = kit::Bridge<jams_ICertChain, CertChain>;
  // The initializer goes by position, so the slots must stand in the order of the interface's
  // table; this holds for the other tables too.
  static constexpr jams_ICertChainVtbl kVtbl = {B::Slot<&CertChain::AddRef>,
                                                B::Slot<&CertChain::Release>,
                                                B::Slot<&CertChain::QueryInterface>};
};

// Properties of an installed application (read only).
// A property read as every property object answers it: a scripted value (Value) or result (Get)
// first, EBADPARM for a NULL name or buffer, then the object's own value of that name (EFAILED
// when it has none). *shown gets the text handed out ("" when none was).
int ReadProperty(JamService& svc, const char* name, char* buf, uint32_t size,
                 const std::function<std::optional<std::string>(const std::string&)>& value,
                 std::string* shown) {
  // A NULL name is looked up as an empty one, since the script is asked before the arguments are
  // checked.
  const std::string k = name ? name : "";
  // The rule's number is an index from 0 into `texts`, as ApplyJam stores it below; `at` throws
  // for a number outside the list.
  if (auto f = svc.faults.Next(JamOp::kValue, k, static_cast<unsigned>(kit::FaultKind::kResult))) {
    *shown = svc.texts.at(static_cast<size_t>(f->value));
    return CopyOut(*shown, buf, size);
  }
  if (auto g = svc.faults.Result(JamOp::kGet, k)) return static_cast<int>(*g);
  if (!name || !buf) return EBADPARM;
  // The object's own value is computed at this point and not earlier, because asking can have an
  // effect: a session's "uri_request" takes an entry off its queue. Scripted answers and a NULL
  // buffer return above and leave that entry in place.
  if (auto v = value(k)) {
    *shown = *v;
    return CopyOut(*v, buf, size);
  }
  return EFAILED;
}

class AppProps : public JamObject<jams_IProperty, AppProps, jams_KIVIID_IProperty> {
 public:
  AppProps(JamService& svc, std::shared_ptr<AppRecord> app)
      : JamObject(svc, &kVtbl, "IProperty"), app_(std::move(app)) {}
  int Get(const char* name, char* buf, uint32_t size, uint32_t) {
    std::string k = name ? name : "";
    std::string shown;
    int r = ReadProperty(
        svc_, name, buf, size, [this](const std::string& n) { return AppValue(*app_, n); }, &shown);
    svc_.calls.Record(JamOp::kGet, "app " + k, r);
    return r;
  }
  // Nothing is stored, whatever the answer: a script can make the call report success, but the
  // record stays as it is.
  int Set(const char* name, const char*) {
    std::string k = name ? name : "";
    int r = EFAILED;
    if (auto f = svc_.faults.Result(JamOp::kSet, k)) r = static_cast<int>(*f);
    svc_.calls.Record(JamOp::kSet, "app " + k, r);
    return r;
  }

 private:
  using B = kit::Bridge<jams_IProperty, AppProps>;
  static constexpr jams_IPropertyVtbl kVtbl = {
      B::Slot<&AppProps::AddRef>, B::Slot<&AppProps::Release>, B::Slot<&AppProps::QueryInterface>,
      B::Slot<&AppProps::Get>, B::Slot<&AppProps::Set>};
  std::shared_ptr<AppRecord> app_;
};

// A handle on a registry record. Several handles may share one record, so a removal through one is
// seen by the others, and Equals compares records.
class App : public JamObject<jams_IApp, App, jams_KIVIID_IApp> {
 public:
  App(JamService& svc, std::shared_ptr<AppRecord> app)
      : JamObject(svc, &kVtbl, "IApp"), app_(std::move(app)) {}
  // The pointer gives no ownership. LaunchApp uses it to find the shared owner in the registry.
  const AppRecord* record() const { return app_.get(); }

  // Asking for the property interface makes a new object each time, with a reference count of its
  // own, over the same record. A scripted answer comes first and clears *out.
  int QueryInterface(uint32_t id, void** out) {
    int r;
    if (auto f = svc_.faults.Result(JamOp::kQueryInterface, "IApp")) {
      r = static_cast<int>(*f);
      if (out) *out = nullptr;
    } else if (out && id == jams_KIVIID_IProperty) {
      *out = svc_.Make<AppProps>(app_)->iface();
      r = SUCCESS;
    } else {
      r = JamObject::QueryInterface(id, out);
    }
    svc_.calls.Record(JamOp::kQueryInterface, "IApp " + Hex(id), r);
    return r;
  }
  int GetAppProperty(const char* name, char* buf, uint32_t size, uint32_t) {
    std::string k = name ? name : "";
    int r = SUCCESS;
    if (auto f = svc_.faults.Result(JamOp::kGetAppProperty, k)) {
      r = static_cast<int>(*f);
    } else if (!name || !buf) {
      r = EBADPARM;
    } else if (!app_->installed || !app_->attrs.count(k)) {
      // Unlike the property object, this call stops answering once the suite is removed. It also
      // looks at the attributes alone, so names such as "category" are found just when the
      // descriptor carries them.
      r = EFAILED;
    } else {
      r = CopyOut(app_->attrs.at(k), buf, size);
    }
    svc_.calls.Record(JamOp::kGetAppProperty, "app " + k, r);
    return r;
  }
  int Uninstall(uint32_t flags, uint32_t reserved) {
    int r = SUCCESS;
    if (auto f = svc_.faults.Result(JamOp::kUninstall)) {
      r = static_cast<int>(*f);
    } else if (!app_->installed) {
      r = EFAILED;
    } else {
      // The registry is changed first and decides the result. A JAR that cannot be mapped or
      // deleted still leaves the call successful, and a scripted answer skips both steps.
      app_->installed = false;
      if (auto p = svc_.host->files().Map(app_->jarFilename, "_host")) {
        std::error_code ec;
        std::filesystem::remove(*p, ec);
      }
    }
    svc_.calls.Record(JamOp::kUninstall,
                      app_->vendor + " " + app_->name + " " + std::to_string(flags) + " " +
                          std::to_string(reserved),
                      r);
    return r;
  }
  // Compares the shared record and not its text: after a reinstallation the old handle and the new
  // one differ, even with the same vendor and name. `other` must come from this fake, as it is
  // converted back to App.
  int Equals(jams_IApp* other, boolean* equal) {
    if (!other || !equal) return EBADPARM;
    *equal = kit::Iface<jams_IApp, App>::From(other)->app_ == app_ ? TRUE : FALSE;
    return SUCCESS;
  }
  static std::string Hex(uint32_t id) {
    // Needs 11 bytes: "0x", eight digits and the terminator.
    char b[16];
    std::snprintf(b, sizeof b, "0x%08x", id);
    return b;
  }

 private:
  using B = kit::Bridge<jams_IApp, App>;
  static constexpr jams_IAppVtbl kVtbl = {
      B::Slot<&App::AddRef>,         B::Slot<&App::Release>,   B::Slot<&App::QueryInterface>,
      B::Slot<&App::GetAppProperty>, B::Slot<&App::Uninstall>, B::Slot<&App::Equals>};
  std::shared_ptr<AppRecord> app_;
};

// Reads and writes the installer's shared state, so a value set here is seen by later stages and
// by other property objects of the same installer.
class InstallProps : public JamObject<jams_IProperty, InstallProps, jams_KIVIID_IProperty> {
 public:
  InstallProps(JamService& svc, std::shared_ptr<InstallState> st)
      : JamObject(svc, &kVtbl, "IProperty"), st_(std::move(st)) {}

  int Get(const char* name, char* buf, uint32_t size, uint32_t) {
    std::string k = name ? name : "";
    std::string shown;
    int r = ReadProperty(
        svc_, name, buf, size,
        [this](const std::string& n) { return InstallerValue(svc_, *st_, n); }, &shown);
    svc_.calls.Record(JamOp::kGet, k + " \"" + shown + "\"", r);
    return r;
  }
  int Set(const char* name, const char* value) {
    std::string k = name ? name : "";
    int r = SUCCESS;
    if (auto f = svc_.faults.Result(JamOp::kSet, k)) {
      r = static_cast<int>(*f);
    } else if (!name || !value) {
      r = EBADPARM;
    } else if (!Settable(k)) {
      r = EFAILED;
    } else if (k == "midp_status_code") {
      // The first status wins: after "901" a further "905" is accepted and ignored, until a
      // completed stage or a refused start clears it.
      if (!st_->statusSet) st_->statusSet = value;
    } else {
      // Other properties take the latest value. The text is not checked here; it is interpreted
      // where it is read.
      st_->set[k] = value;
    }
    svc_.calls.Record(JamOp::kSet, k + " \"" + (value ? value : "(null)") + "\"", r);
    return r;
  }

 private:
  using B = kit::Bridge<jams_IProperty, InstallProps>;
  static constexpr jams_IPropertyVtbl kVtbl = {
      B::Slot<&InstallProps::AddRef>, B::Slot<&InstallProps::Release>,
      B::Slot<&InstallProps::QueryInterface>, B::Slot<&InstallProps::Get>,
      B::Slot<&InstallProps::Set>};
  std::shared_ptr<InstallState> st_;
};

// Runs one installation. The public calls wrap a Start method and log its answer, the Start method
// checks and reads, and Schedule delivers the outcome. An immediate SUCCESS means just that the
// stage began; its result is in midp_status_code once the signal comes.
class Installer : public JamObject<jams_IInstall, Installer, jams_KIVIID_IInstall> {
 public:
  explicit Installer(JamService& svc)
      : JamObject(svc, &kVtbl, "IInstall"), st_(std::make_shared<InstallState>()) {}

  int QueryInterface(uint32_t id, void** out) {
    int r;
    if (auto f = svc_.faults.Result(JamOp::kQueryInterface, "IInstall")) {
      r = static_cast<int>(*f);
      if (out) *out = nullptr;
    } else if (out && id == jams_KIVIID_IProperty) {
      *out = svc_.Make<InstallProps>(st_)->iface();
      r = SUCCESS;
    } else {
      r = JamObject::QueryInterface(id, out);
    }
    svc_.calls.Record(JamOp::kQueryInterface, "IInstall " + App::Hex(id), r);
    return r;
  }

  // The log entry is written after StartJad returns. When the script completes the stage inside
  // the call, its Complete entry therefore stands before this one. `flags` and `reserved` are
  // logged and not used otherwise.
  int VerifyJad(const char* path, uint32_t flags, uint32_t reserved, ISignal* signal) {
    std::string args = std::string(path ? path : "(null)") + " " + std::to_string(flags) + " " +
                       std::to_string(reserved) + (signal ? " signal" : " (null)");
    int r = StartJad(path, signal);
    svc_.calls.Record(JamOp::kVerifyJad, args, r);
    return r;
  }
  int VerifyJar(const char* path, ISignal* signal) {
    std::string args = std::string(path ? path : "(null)") + (signal ? " signal" : " (null)");
    int r = StartJar(path, signal);
    svc_.calls.Record(JamOp::kVerifyJar, args, r);
    return r;
  }
  // *out is filled when the stage completes and not by this call, so the caller has to keep the
  // variable alive until the signal.
  int CreateApp(jams_IApp** out, ISignal* signal) {
    int r = StartCreate(out, signal);
    svc_.calls.Record(JamOp::kCreateApp, signal ? "signal" : "(null)", r);
    return r;
  }

  int GetAppProperty(const char* name, char* buf, uint32_t size, uint32_t) {
    std::string k = name ? name : "";
    int r = SUCCESS;
    if (auto f = svc_.faults.Result(JamOp::kGetAppProperty, k)) {
      r = static_cast<int>(*f);
    } else if (!name || !buf) {
      r = EBADPARM;
    } else if (!st_->Verified()) {
      // Before a first successful stage the answer is EBADSTATE, so a client can tell "too early"
      // from an attribute that does not exist.
      r = EBADSTATE;
    } else if (!Has(st_->Descriptor(), k)) {
      // With a JAD just the JAD is searched: an attribute that stands in the manifest alone gives
      // EFAILED.
      r = EFAILED;
    } else {
      r = CopyOut(Attr(st_->Descriptor(), k), buf, size);
    }
    svc_.calls.Record(JamOp::kGetAppProperty, k, r);
    return r;
  }
  int GetPreviousApp(jams_IApp** out) {
    int r = SUCCESS;
    if (auto f = svc_.faults.Result(JamOp::kGetPreviousApp)) {
      r = static_cast<int>(*f);
    } else if (!out) {
      r = EBADPARM;
    } else if (!st_->Verified()) {
      r = EBADSTATE;
    } else {
      const Attrs& d = st_->Descriptor();
      // The registry is asked at the time of the call. Once CreateApp has completed, the
      // "previous" suite found here is the new one.
      auto app = svc_.Find(Attr(d, "MIDlet-Vendor"), Attr(d, "MIDlet-Name"));
      if (app) {
        *out = svc_.Make<App>(app)->iface();
      } else {
        *out = nullptr;
        r = EFAILED;
      }
    }
    svc_.calls.Record(JamOp::kGetPreviousApp, "", r);
    return r;
  }
  // Hands out a chain for a trusted signature, or when the caller set a chain index above 0. In
  // the remaining verified cases *out is cleared and the answer is EFAILED.
  int GetCertChain(jams_ICertChain** out) {
    int r = SUCCESS;
    if (auto f = svc_.faults.Result(JamOp::kGetCertChain)) {
      r = static_cast<int>(*f);
    } else if (!out) {
      r = EBADPARM;
    } else if (!st_->Verified()) {
      r = EBADSTATE;
    } else if (st_->ValidlySigned() ||
               (st_->IsSet("cert_chain_index") &&
                std::strtol(st_->set.at("cert_chain_index").c_str(), nullptr, 10) > 0)) {
      *out = svc_.Make<CertChain>()->iface();
    } else {
      *out = nullptr;
      r = EFAILED;
    }
    svc_.calls.Record(JamOp::kGetCertChain, "", r);
    return r;
  }

 private:
  using Work = std::function<int()>;

  // Reads a file the caller named, mapped as the caller sees it.
  bool ReadCallerFile(const std::string& path, std::string* out) {
    auto p = svc_.host->files().Map(path, st_->caller);
    // A path that cannot be mapped, a missing file and one above the size limit all give false,
    // and the caller reports them as EFILENOEXISTS.
    return p && ReadAll(*p, out);
  }

  int StartJad(const char* path, ISignal* signal) {
    if (auto f = svc_.faults.Result(JamOp::kVerifyJad)) return static_cast<int>(*f);
    // Remembered before the other checks, since both the reading below and the later move of the
    // JAR map paths under this identity.
    st_->caller = svc_.host->files().Caller();
    if (!path || !signal) return Refuse(EBADPARM);
    // Returned without Refuse, so that a start at the wrong time does not overwrite the status of
    // the stage before it.
    if (st_->stage != Stage::kFresh) return EBADSTATE;
    std::string text;
    if (!ReadCallerFile(path, &text)) return Refuse(EFILENOEXISTS);
    Attrs attrs;
    // The file is judged now, and its result is held back until the stage completes. Changes made
    // to the file in between have no effect on this stage.
    int code = VerifyDescriptor(text, svc_.freeSpace, &attrs);
    st_->stage = Stage::kJadPending;
    // The callback copies what it needs and holds the shared state instead of `this`, so it does
    // not depend on the installer.
    auto st = st_;
    std::string jad = path;
    Schedule("VerifyJad", signal, [st, attrs, code, jad]() {
      // Just a success makes the JAD visible to the properties. On a failure these fields stay
      // empty, and Schedule sets the failed stage.
      if (code == kOk) {
        st->haveJad = true;
        st->jad = attrs;
        st->jadPath = jad;
        st->stage = Stage::kJadVerified;
      }
      return code;
    });
    return SUCCESS;
  }

  int StartJar(const char* path, ISignal* signal) {
    if (auto f = svc_.faults.Result(JamOp::kVerifyJar)) return static_cast<int>(*f);
    // After a JAD its caller stays in force; a JAR on its own is the first contact with the
    // client, so the identity is taken here.
    if (st_->stage == Stage::kFresh) st_->caller = svc_.host->files().Caller();
    if (!path || !signal) return Refuse(EBADPARM);
    if (st_->stage != Stage::kFresh && st_->stage != Stage::kJadVerified) return EBADSTATE;
    std::string bytes;
    if (!ReadCallerFile(path, &bytes)) return Refuse(EFILENOEXISTS);
    Attrs manifest;
    // Runs while a preceding JAD is already in the state, because the JAR is compared with it.
    int code = CheckJar(bytes, &manifest);
    st_->stage = Stage::kJarPending;
    auto st = st_;
    std::string jar = path;
    JamService* svc = &svc_;
    Schedule("VerifyJar", signal, [st, manifest, code, jar, svc]() {
      if (code == kOk) {
        st->haveJar = true;
        st->manifest = manifest;
        st->jarPath = jar;
        st->stage = Stage::kJarVerified;
        // Once the script has moved the JAR to another path, a later CreateApp finds nothing at
        // the old one and completes with kInvalid.
        if (svc->faults.Result(JamOp::kTakeJar)) MoveJar(*svc, *st);
      }
      return code;
    });
    return SUCCESS;
  }

  // Answers the first rule broken, in this order: manifest (906), size (904), identity (905),
  // platform (908), permissions and push (910, 911), signature (909). A JAR with a wrong size and
  // a bad signature thus reports 904.
  int CheckJar(const std::string& bytes, Attrs* manifest) {
    auto mf = jam::ZipRead(bytes, "META-INF/MANIFEST.MF");
    if (!mf || !ParseAttrs(*mf, manifest)) return kInvalid;
    for (const char* k : {"MIDlet-Name", "MIDlet-Vendor", "MIDlet-Version"}) {
      if (!Has(*manifest, k)) return kInvalid;
    }
    if (st_->haveJad) {
      // Compares the declared size with the bytes actually read: "1000" for a file of 1001 bytes
      // gives 904.
      if (std::strtoll(Attr(st_->jad, "MIDlet-Jar-Size").c_str(), nullptr, 10) !=
          static_cast<long long>(bytes.size())) {
        return 904;
      }
      for (const char* k : {"MIDlet-Name", "MIDlet-Vendor", "MIDlet-Version"}) {
        // The three names must match character by character: "1.0" in the JAD and "1.00" in the
        // manifest give 905, although CompareVersions calls them equal.
        if (Attr(st_->jad, k) != Attr(*manifest, k)) return 905;
      }
    }
    std::string profile = Attr(*manifest, "MicroEdition-Profile");
    std::string config = Attr(*manifest, "MicroEdition-Configuration");
    // The whole attribute must equal one of the listed values; a missing one is empty and fails as
    // well.
    if (profile != "MIDP-1.0" && profile != "MIDP-2.0" && profile != "MIDP-2.1") return 908;
    if (config != "CLDC-1.0" && config != "CLDC-1.1") return 908;
    // A JAD has already been through this check in its own stage, and its attributes are the ones
    // that count. The manifest is checked when it stands alone.
    if (!st_->haveJad) {
      int c = CheckPermissionsAndPush(*manifest);
      if (c != kOk) return c;
    }
    const Attrs& d = st_->haveJad ? st_->jad : *manifest;
    // The one signature text that fails. A missing or unknown signature passes as untrusted, and
    // an override by the caller lets even this one through.
    if (Attr(d, "Zep-Signature") == "invalid" && !st_->SignatureOverridden()) return 909;
    return kOk;
  }

  // Moves the verified JAR into the content folder; answers the new platform path or "".
  static std::string MoveJar(JamService& svc, InstallState& st) {
    // Read at the time of the move, so a folder set after the verification but before the creation
    // completes still counts.
    std::string dir = InstallerValue(svc, st, "custom_content_dir").value_or(kDefaultContentDir);
    std::string target = dir + "/" + BaseName(st.jarPath);
    auto from = svc.host->files().Map(st.jarPath, st.caller);
    auto to = svc.host->files().Map(target, st.caller);
    std::error_code ec;
    if (!from || !to || !std::filesystem::is_regular_file(*from, ec)) return "";
    // An error here is not tested on its own: the rename below sets `ec` anew and fails if the
    // folder is missing.
    std::filesystem::create_directories(to->parent_path(), ec);
    std::filesystem::rename(*from, *to, ec);
    if (ec) return "";
    // The rename went straight to the file system, so the file service is told about the new file
    // here.
    svc.host->files().NoteChange(*to, Files::Change::kCreated);
    return target;
  }

  // A scripted answer, a NULL argument and a wrong stage return without touching the state, so the
  // client can call again once the JAR is verified.
  int StartCreate(jams_IApp** out, ISignal* signal) {
    if (auto f = svc_.faults.Result(JamOp::kCreateApp)) return static_cast<int>(*f);
    if (!out || !signal) return EBADPARM;
    if (st_->stage != Stage::kJarVerified) return EBADSTATE;
    st_->stage = Stage::kCreatePending;
    auto st = st_;
    JamService* svc = &svc_;
    Schedule("CreateApp", signal, [st, svc, out]() {
      // The move comes first because it can fail: the registry is then unchanged and an older
      // version stays installed.
      std::string jarFile = MoveJar(*svc, *st);
      if (jarFile.empty()) return kInvalid;
      const Attrs& d = st->Descriptor();
      if (auto old = svc->Find(Attr(d, "MIDlet-Vendor"), Attr(d, "MIDlet-Name"))) {
        // Marked before the new record joins the list, which keeps one installed suite per vendor
        // and name and lets handles on the old one notice.
        old->installed = false;
      }
      auto rec = std::make_shared<AppRecord>();
      rec->vendor = Attr(d, "MIDlet-Vendor");
      rec->name = Attr(d, "MIDlet-Name");
      rec->version = Attr(d, "MIDlet-Version");
      rec->attrs = st->manifest;
      // Laid over the manifest, so for a key found in both files the JAD's value is the one kept.
      for (const auto& [k, v] : st->jad) rec->attrs[k] = v;
      rec->jarFilename = jarFile;
      // These properties have a default, so InstallerValue yields a value for them and the
      // optional may be read without a test.
      rec->contentDir = *InstallerValue(*svc, *st, "custom_content_dir");
      rec->deleteProtected = *InstallerValue(*svc, *st, "is_delete_protected");
      rec->category = *InstallerValue(*svc, *st, "category");
      rec->installationUrl = st->InstallationUrl();
      svc->apps.push_back(rec);
      // Both conditions are needed: a caller can ask for the notification although the descriptor
      // names no URL, and then nothing is queued.
      if (*InstallerValue(*svc, *st, "queue_status_notification") == "true" &&
          Has(d, "MIDlet-Install-Notify")) {
        svc->notifications.push_back(Attr(d, "MIDlet-Install-Notify"));
      }
      st->stage = Stage::kCreated;
      *out = svc->Make<App>(rec)->iface();
      return kOk;
    });
    return SUCCESS;
  }

  // Turns a start away: the call answers the platform error, while midp_status_code reads "906"
  // and a status set by the caller is dropped. The stage does not change, so the client may try
  // again with better arguments.
  int Refuse(int code) {
    st_->status = kInvalid;
    st_->statusSet.reset();
    return code;
  }

  // Completes a stage later on the virtual clock (or as scripted): the stage's code goes into
  // midp_status_code, then the caller's signal is raised.
  void Schedule(const char* stage, ISignal* signal, Work work) {
    JamService* svc = &svc_;
    auto st = st_;
    // The caller may release its own reference as soon as the call returns; this one lasts until
    // the completion or the shutdown.
    ISIGNAL_AddRef(signal);
    constexpr unsigned kAccepts = kit::FaultKind::kDrop | kit::FaultKind::kDelay |
                                  kit::FaultKind::kInCall | kit::FaultKind::kResult;
    // Asked once, when the stage starts, so the rule counts starts and its effect is fixed before
    // the timer runs.
    auto fault = svc->faults.Next(JamOp::kComplete, stage, kAccepts);
    // Its address serves as the key both for the waiting signal and for the timer. The callback
    // holds a copy, so the address cannot be used again in the meantime.
    auto token = std::make_shared<int>(0);
    svc->pending[token.get()] = signal;
    std::string name = stage;
    auto done = [svc, st, signal, work, fault, name, token]() {
      int code = work();
      // The work has already run, so a scripted failure changes the code and the stage but takes
      // nothing back: a JAD that passed stays readable.
      if (fault && fault->kind == kit::FaultKind::kResult) {
        code = static_cast<int>(fault->value);
        if (code != kOk && st->stage != Stage::kFailed) st->stage = Stage::kFailed;
      }
      if (code != kOk) st->stage = Stage::kFailed;
      st->status = code;
      // A finished stage makes its own status visible again, even when the caller had written
      // another one.
      st->statusSet.reset();
      svc->calls.Record(JamOp::kComplete, name, code);
      // Taken out before the release below; otherwise the shutdown would release the same signal a
      // second time.
      svc->pending.erase(token.get());
      // Raised after the state, the status and the log are final, so a client that reacts at once
      // reads the finished stage.
      RaiseSignal(signal);
      ISIGNAL_Release(signal);
    };
    if (fault && fault->kind == kit::FaultKind::kDrop) {
      // The stage stays pending, so further starts on this installer answer EBADSTATE.
      svc->calls.Record(JamOp::kComplete, name + " dropped", 0);
      return;  // the stage never ends; the signal is let go at shutdown
    }
    // The signal is raised before the starting call has returned, which tests clients that expect
    // it later.
    if (fault && fault->kind == kit::FaultKind::kInCall) {
      done();
      return;
    }
    // The delay is added to the normal time: 100 with a delay of 50 completes after 150 virtual
    // milliseconds.
    int64_t ms = svc->stageMs + (fault && fault->kind == kit::FaultKind::kDelay ? fault->value : 0);
    svc->host->loop().SetHostTimer(ms, token.get(), [done, token]() { done(); });
  }

  using B = kit::Bridge<jams_IInstall, Installer>;
  static constexpr jams_IInstallVtbl kVtbl = {
      B::Slot<&Installer::AddRef>,         B::Slot<&Installer::Release>,
      B::Slot<&Installer::QueryInterface>, B::Slot<&Installer::VerifyJad>,
      B::Slot<&Installer::VerifyJar>,      B::Slot<&Installer::CreateApp>,
      B::Slot<&Installer::GetAppProperty>, B::Slot<&Installer::GetPreviousApp>,
      B::Slot<&Installer::GetCertChain>};
  std::shared_ptr<InstallState> st_;
};

// ---- Application sessions ----

constexpr KivClsId kMidletClassBase = 0x0107B000;
constexpr KivClsId kForegroundTakerClass = 0x01088FDC;  // + the session ID: each midlet's applet
// Both ends belong to the range, which makes 54 codes. JamController passes events in it on;
// others go to its base.
constexpr KivEvent kFirstDelegateEvent = 0x7100;
constexpr KivEvent kLastDelegateEvent = 0x7135;
constexpr const char* kUserAlert = "ams://useralert";
// The permission, resource and group are the same for every query, so a session needs no more than
// a flag to describe one.
constexpr const char* kPermission = "javax.microedition.io.Connector.http";
constexpr const char* kPermissionResource = "http://www.zep.test/";
constexpr const char* kPermissionGroup = "7";

// A good port's test midlets.
MidletBehaviour BehaviourOf(const JamService& svc, const std::string& name) {
  // A scripted entry replaces the defaults as a whole. ApplyJam builds it from the answer of this
  // function, so the defaults of keys left out are already in it.
  if (auto it = svc.behaviours.find(name); it != svc.behaviours.end()) return it->second;
  MidletBehaviour b;
  if (name == "Alert1" || name == "Alert2") {
    b.alertOnSuspend = true;
    b.afterAlert = "zep:alerthandled";
  } else if (name == "MultipleUri") {
    b.uris = {"zep:1", "zep:2"};
  } else if (name.rfind("ConnectRequest", 0) == 0) {
    b.asks = true;
    // "ConnectRequest4" expects to be turned down: denied or aborted counts as passed and granted
    // as failed. Other names with this prefix expect the opposite and take just granted.
    b.passes = name == "ConnectRequest4"
                   ? std::vector<int64_t>{JAMS_PERMISSION_DENIED, JAMS_PERMISSION_ABORTED}
                   : std::vector<int64_t>{JAMS_PERMISSION_GRANTED};
  }
  return b;
}

// "zep:1" gives "zep"; a text without a colon gives "", which no filter in Fire matches.
std::string Scheme(const std::string& uri) {
  size_t colon = uri.find(':');
  return colon == std::string::npos ? "" : uri.substr(0, colon);
}

// Sends event name of the session to every delegate that takes it, as posted events.
void Fire(JamService& svc, const std::string& name, const SessionState& s, const std::string& uri,
          uint32_t word) {
  for (const Delegate& d : svc.delegates) {
    if (d.event != name || !d.cls || !d.code) continue;
    // A filter is compared with the scheme alone: "zep" takes "zep:1" but not the alert's "ams"
    // URI. An event without a URI does not pass a filter that has text.
    if (d.hasFilter && !d.filter.empty() && (uri.empty() || Scheme(uri) != d.filter)) continue;
    int64_t times = 1;
    // The script gives a number of deliveries, not an error: 0 suppresses the event and 2 doubles
    // it. It is asked anew for each matching delegate.
    if (auto f = svc.faults.Result(JamOp::kEvent, name)) times = *f;
    for (int64_t i = 0; i < times; ++i) {
      // The session's ID travels in the short parameter and the event's word in the long one. The
      // URI is not sent; the client reads it from the session's properties.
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

// Queues the URI and then announces it. If nobody listens it still waits in the queue, to be read
// through "uri_request".
void RequestUri(JamService& svc, SessionState& s, const std::string& uri) {
  if (!s.running) return;
  s.uris.push_back(uri);
  Fire(svc, "uri_request", s, uri, 0);
}

void RaiseAlert(JamService& svc, SessionState& s) {
  // `alerted` outlasts the handling, so a session raises one alert at most, however often it is
  // suspended.
  if (!s.running || s.alerted) return;
  s.alerted = true;
  s.alertPending = true;
  Fire(svc, "alert", s, kUserAlert, static_cast<uint32_t>(s.b.alertWord));
}

void AskPermission(JamService& svc, SessionState& s) {
  if (!s.running) return;
  // Set before the event goes out, so a client that reacts to it finds the query's name and
  // resource filled in.
  s.queryActive = true;
  Fire(svc, "permission_query", s, "", 0);
}

// Takes the session as changeable because one property has an effect when read. nullopt means an
// unknown name; an empty string means nothing to report.
std::optional<std::string> SessionValue(SessionState& s, const std::string& k) {
  if (k == "initial_java_classname") return "zep." + s.name;
  if (k == "uninstalled_jad_uri") return s.app ? std::string() : s.jad;
  if (k == "uninstalled_jar_uri") return s.app ? std::string() : s.jar;
  if (k == "alert") return std::string(s.alertPending ? kUserAlert : "");
  if (k == "uri_request") {
    // Each read removes the oldest URI: with "zep:1" and "zep:2" queued, three reads give "zep:1",
    // "zep:2" and "".
    if (s.uris.empty()) return std::string();
    std::string u = s.uris.front();
    s.uris.pop_front();
    return u;
  }
  if (k == "perm_query_name") return std::string(s.queryActive ? kPermission : "");
  if (k == "perm_query_resource") return std::string(s.queryActive ? kPermissionResource : "");
  if (k == "perm_query_group_num") return std::string(s.queryActive ? kPermissionGroup : "");
  if (k == "app_session_id") return std::to_string(s.id);
  // Turns to "0" as soon as the session ends, even though the applet itself is closed later from
  // the loop.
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
  // Answers EFAILED unless a script says otherwise, and stores nothing in either case.
  int Set(const char* name, const char* value) {
    std::string k = name ? name : "";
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
  std::shared_ptr<SessionState> s_;
};

// The client's view of a session, answering to both interface IDs. The reference it is created
// with belongs to the manager and is given up by End; clients get further ones through Hand.
class SessionObject : public JamObject<jams_IAppSession, SessionObject, jams_KIVIID_IAppSession,
                                       jams_KIVIID_IAppSessionJSR82> {
 public:
  SessionObject(JamService& svc, std::shared_ptr<SessionState> s)
      : JamObject(svc, &kVtbl, "IAppSession"), s_(std::move(s)) {}

  // A client that releases the manager's own reference leaves a running midlet without its
  // session: shown in the call log.
  void Released(uint32_t n) {
    // End clears `running` before it drops the manager's reference, so a regular end does not come
    // here as a premature release.
    if (n == 0 && s_->running) {
      svc_.calls.Record(JamOp::kMidlet, s_->name + " session released while running", s_->id);
    }
  }

  // A killed session handed out again (still listed) may reach 0 twice: counted gone once.
  void LastRelease() {
    // For example, End takes the count to 0, an enumeration hands the listed session out again,
    // and its release reaches 0 once more.
    if (!gone_) --svc_.live;
    gone_ = true;
  }

  // Handed out by the application control: one more reference, not the caller's AddRef.
  jams_IAppSession* Hand() {
    // Uses the raw count, so the client's log shows no AddRef it did not make and a script for
    // AddRef is not used up.
    RawAddRef();
    return iface();
  }

  // The midlet stopped (killed, or closed by the platform): the manager lets the session go.
  static void End(JamService& svc, const std::shared_ptr<SessionState>& s) {
    // Makes a second end harmless: the manager's reference must be dropped once, though a kill and
    // the applet's stop can both lead here.
    if (!s->running) return;
    s->running = false;
    s->queryActive = false;
    s->alertPending = false;
    if (s->obj) s->obj->RawRelease();
    KivClsId cls = s->cls;
    Host* host = svc.host;
    std::weak_ptr<SessionState> weak = s;
    // The applet is closed from the loop and not inside the client's call. A weak pointer is
    // enough, as the work just has to clear a flag if the session still exists.
    host->loop().Post([host, cls, weak] {
      // A midlet scripted not to start, or one the platform has already closed, has no running
      // applet to terminate.
      if (host->applets().IsRunning(cls)) host->applets().Terminate(cls);
      // Cleared after the termination, so until then enumeration still finds the killed session,
      // while GetAppSession no longer does.
      if (auto st = weak.lock()) st->listed = false;
    });
  }

  int QueryInterface(uint32_t id, void** out) {
    int r;
    if (auto f = svc_.faults.Result(JamOp::kQueryInterface, "IAppSession")) {
      r = static_cast<int>(*f);
      if (out) *out = nullptr;
    } else if (out && id == jams_KIVIID_IProperty) {
      *out = svc_.Make<SessionProps>(s_)->iface();
      r = SUCCESS;
    } else {
      r = JamObject::QueryInterface(id, out);
    }
    svc_.calls.Record(JamOp::kQueryInterface, "IAppSession " + App::Hex(id), r);
    return r;
  }
  // For a midlet launched without installation the call succeeds with a NULL object, so the client
  // has to look at the pointer as well as the result.
  int GetApp(jams_IApp** out) {
    int r = SUCCESS;
    if (auto f = svc_.faults.Result(JamOp::kGetApp)) {
      r = static_cast<int>(*f);
    } else if (!out) {
      r = EBADPARM;
    } else {
      *out = s_->app ? svc_.Make<App>(s_->app)->iface() : nullptr;
    }
    svc_.calls.Record(JamOp::kGetApp, s_->name, r);
    return r;
  }
  int Kill(ISignal* signal) {
    int r = SUCCESS;
    if (auto f = svc_.faults.Result(JamOp::kKill)) {
      r = static_cast<int>(*f);
    } else if (!s_->running) {
      r = EBADSTATE;
    } else {
      // The session ends before the signal is arranged. A scripted answer or a session already
      // over leads to neither, so the client must not wait for a signal after an error.
      End(svc_, s_);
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
    } else {
      // Cleared before the follow-up request, so a client told of the new URI already sees the
      // alert as handled.
      s_->alertPending = false;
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
    } else {
      // Closed before the answer is acted on. Asking again opens the query anew, and clearing the
      // flag afterwards would close that new one.
      s_->queryActive = false;
      if (answer == JAMS_PERMISSION_INTERRUPTED) {
        AskPermission(svc_, *s_);  // the midlet asks again
      } else {
        // The midlet's own list decides what a right answer is, so a denial can pass and a grant
        // can fail; the client learns which through a URI request.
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
    JamService* svc = &svc_;
    auto fault =
        svc->faults.Next(JamOp::kComplete, "Kill", kit::FaultKind::kDrop | kit::FaultKind::kDelay);
    if (fault && fault->kind == kit::FaultKind::kDrop) {
      svc->calls.Record(JamOp::kComplete, "Kill dropped", 0);
      // Left before a reference is taken, so a dropped signal leaves nothing for the shutdown to
      // release.
      return;
    }
    ISIGNAL_AddRef(signal);
    auto token = std::make_shared<int>(0);
    svc->pending[token.get()] = signal;
    // The rule was asked for drop and delay alone, and drop has returned above, so the value can
    // just be a delay.
    int64_t ms = svc->stageMs + (fault ? fault->value : 0);
    svc->host->loop().SetHostTimer(ms, token.get(), [svc, signal, token]() {
      // As with a stage, the entry goes first so that the shutdown does not release this signal
      // again.
      svc->pending.erase(token.get());
      svc->calls.Record(JamOp::kComplete, "Kill", 0);
      RaiseSignal(signal);
      ISIGNAL_Release(signal);
    });
  }

  bool gone_ = false;
  using B = kit::Bridge<jams_IAppSession, SessionObject>;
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
    // Events for a session that is gone or over count as handled and do nothing. This includes the
    // stop that follows a kill, so no "stopped" line appears for it.
    if (!s || !s->running) return true;
    // `started` keeps a repeated start event from sending the reports and requests again.
    if (evt == EVT_APP_START && !s->started) {
      s->started = true;
      svc_.calls.Record(JamOp::kMidlet, s->name + " started", s->id);
      // The order is part of what clients see: start reports, then the alert, the URIs in their
      // given order, and last the permission query.
      for (int64_t i = 0; i < s->b.startedEvents; ++i) Fire(svc_, "app_started", *s, "", 0);
      if (s->b.alertAtStart) RaiseAlert(svc_, *s);
      for (const auto& u : s->b.uris) RequestUri(svc_, *s, u);
      if (s->b.asks) AskPermission(svc_, *s);
    } else if (evt == EVT_APP_SUSPEND) {
      svc_.calls.Record(JamOp::kMidlet, s->name + " suspended", s->id);
      // Repeated at each suspension, unlike the alert below, which RaiseAlert limits to one.
      for (const auto& u : s->b.suspendUris) RequestUri(svc_, *s, u);
      if (s->b.alertOnSuspend) RaiseAlert(svc_, *s);
    } else if (evt == EVT_APP_STOP) {
      svc_.calls.Record(JamOp::kMidlet, s->name + " stopped", s->id);
      // Covers a midlet that the platform closes without a kill: the session ends here and the
      // manager's reference goes.
      SessionObject::End(svc_, s);
    }
    return true;
  }

 private:
  JamService& svc_;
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
    // Delegate events are taken out before the base applet sees them; the start and other events
    // still reach it.
    if (evt >= kFirstDelegateEvent && evt <= kLastDelegateEvent) {
      KivClsId to = svc_.frameClass;
      // With no registration so far, or with the registering applet closed, the event is reported
      // as unhandled.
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

// The entry point for finding, launching and watching midlets. It keeps no state of its own, so
// several of these objects work on the same registry, sessions and delegates.
class AppControl : public JamObject<jams_IAppControl, AppControl, jams_KIVCLSID_AppControl> {
 public:
  explicit AppControl(JamService& svc) : JamObject(svc, &kVtbl, "IAppControl") {}

  // Finds installed suites alone and makes a new handle on each success. When there is no match
  // *out is cleared along with the error.
  int FindApp(const char* vendor, const char* name, jams_IApp** out) {
    int r = SUCCESS;
    if (auto f = svc_.faults.Result(JamOp::kFindApp)) {
      r = static_cast<int>(*f);
    } else if (!vendor || !name || !out) {
      r = EBADPARM;
    } else if (auto app = svc_.Find(vendor, name)) {
      *out = svc_.Make<App>(app)->iface();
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
    // The handle is converted back to App, so it must have been made by this fake. This happens
    // before the script is asked because the log needs the name.
    const AppRecord* rec = app ? kit::Iface<jams_IApp, App>::From(app)->record() : nullptr;
    if (auto f = svc_.faults.Result(JamOp::kLaunch)) {
      r = static_cast<int>(*f);
    } else if (!rec || !rec->installed) {
      r = EBADPARM;
    } else {
      std::shared_ptr<AppRecord> shared;
      // The handle gives a bare pointer; the search by address finds its shared owner, so that the
      // session keeps the record alive.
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
      // No record is passed, which marks the session as not installed. The two locations are kept
      // for its properties, and the files are not opened.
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
      // Repeated registrations are kept side by side, so registering twice delivers each matching
      // event twice.
      svc_.delegates.push_back(
          Delegate{event, filter != nullptr, filter ? filter : "", d->clsApplet, d->wEvent});
      // The latest applet to register receives the controller's events. Unregistering does not
      // change this.
      svc_.frameClass = svc_.host->applets().CurrentClass();
    }
    char rec[40] = "(null)";
    if (d) std::snprintf(rec, sizeof rec, "0x%08x 0x%04x", d->clsApplet, d->wEvent);
    svc_.calls.Record(
        JamOp::kSetDelegate,
        std::string(event ? event : "(null)") + " " + (filter ? filter : "(null)") + " " + rec, r);
    return r;
  }
  // Finds a session by ID while it runs; after its end the answer is EFAILED, even if enumeration
  // still shows it.
  int GetAppSession(uint16_t id, jams_IAppSession** out) {
    int r = SUCCESS;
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
    // ENOMORE stands unless a session is found, so a client can count the index up until it gets
    // that answer.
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
        // The index counts listed sessions alone. With the first of three no longer listed, index
        // 0 gives the second; a client enumerating while midlets end can therefore see the
        // positions shift.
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
      svc_.notifications.pop_front();
      // The entry has left the queue by now, so a missing buffer or one too small does not bring
      // it back; the log still shows the full URL.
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
    // Reached when the counter has wrapped after 65535 or when a scenario began at 0.
    if (svc_.nextSessionId == 0) svc_.nextSessionId = 1;
    s->id = svc_.nextSessionId++;
    // Gives each session an applet class of its own: session 1 runs as 0x0107B001.
    s->cls = kMidletClassBase + s->id;
    s->name = name;
    s->app = std::move(app);
    s->jad = jad;
    s->jar = jar;
    s->b = BehaviourOf(svc_, name);
    // The object's first reference is the manager's; End drops it when the midlet stops.
    s->obj = svc_.Make<SessionObject>(s);
    svc_.sessions.push_back(s);
    JamService* svc = &svc_;
    std::weak_ptr<SessionState> weak = s;
    // The class must be known before Start can use it. The factory holds a weak pointer, so a
    // registered class does not keep a session alive.
    svc_.host->applets().AddHostApplet(
        s->cls, [svc, weak] { return std::make_unique<MidletApplet>(*svc, weak); });
    // A midlet that does not start still has a session that is running and listed, so clients can
    // find and kill it.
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

// Creates the service, then registers what hands out its objects and applets. The lambdas keep the
// bare pointer that SetExtension returned.
void Attach(Host& host) {
  auto* svc = host.SetExtension("jam", std::make_shared<JamService>());
  svc->host = &host;
  host.AddService("jam", &svc->faults, &svc->calls);
  host.classes().Register(jams_KIVCLSID_Install, [svc](KivClsId, void** out) {
    *out = svc->Make<Installer>()->iface();
    return SUCCESS;
  });
  host.classes().Register(jams_KIVCLSID_AppControl, [svc](KivClsId, void** out) {
    *out = svc->Make<AppControl>()->iface();
    return SUCCESS;
  });
  host.applets().AddHostApplet(
      kControllerClass, [&host, svc] { return std::make_unique<JamController>(host, *svc); });
  // The applet the session tests start to take the foreground from a midlet: it does nothing.
  host.applets().AddHostApplet(kForegroundTakerClass,
                               [] { return std::make_unique<RecordingApplet>(); });
  host.AtShutdown([svc] {
    // Stages that never ended let their signals go.
    auto pending = std::move(svc->pending);
    // Emptied before the releases, so that nothing they set off can meet the same signals in the
    // service again.
    svc->pending.clear();
    for (auto& [key, signal] : pending) ISIGNAL_Release(signal);
  });
}

// Reads the section and stores it in the service. Without a host it just checks: values are still
// read and errors collected, but nothing is kept.
void ApplyJam(Host* host, const std::string& file, const toml::node& node, ScenarioErrors& errors) {
  const auto* t = node.as_table();
  if (!t) return errors.Add(ScenarioWhere(file, node), "[jam] must be a table");
  ScenarioCheckKeys(file, "[jam]", *t,
                    {"faults", "stage_ms", "free_space", "installed", "notifications", "values",
                     "midlets", "first_session_id"},
                    errors);
  JamService* svc = host ? host->Extension<JamService>("jam") : nullptr;
  int64_t n = 0;
  // The read stands before the test for the service, so that a wrong value is reported in a mere
  // check too.
  if (ScenarioRead(file, *t, "stage_ms", &n, errors) && svc) svc->stageMs = n;
  if (ScenarioRead(file, *t, "free_space", &n, errors) && svc) svc->freeSpace = n;
  if (const toml::node* inst = t->get("installed")) {
    ScenarioEachTable(file, *inst, "installed", errors, [&](const toml::table& row) {
      ScenarioCheckKeys(file, "[jam] installed", row, {"vendor", "name", "version"}, errors);
      jam::InstalledInfo info;
      ScenarioRead(file, row, "vendor", &info.vendor, errors, true);
      ScenarioRead(file, row, "name", &info.name, errors, true);
      // Set ahead of the optional read, which leaves it alone when the key is missing.
      info.version = "1.0";
      ScenarioRead(file, row, "version", &info.version, errors);
      if (host) jam::Install(*host, info);
    });
  }
  if (ScenarioRead(file, *t, "first_session_id", &n, errors) && svc) {
    svc->nextSessionId = static_cast<uint16_t>(n);
  }
  if (const toml::node* m = t->get("midlets")) {
    ScenarioEachTable(file, *m, "midlets", errors, [&](const toml::table& row) {
      ScenarioCheckKeys(file, "[jam] midlets", row,
                        {"name", "starts", "started_events", "alert", "alert_at_start",
                         "alert_word", "uris", "suspend_uris", "after_alert", "asks", "passes"},
                        errors);
      std::string name;
      ScenarioRead(file, row, "name", &name, errors, true);
      // The reads below overwrite just the given keys, so this start value supplies the others. In
      // a mere check a blank behaviour takes its place.
      MidletBehaviour b = svc ? BehaviourOf(*svc, name) : MidletBehaviour{};
      ScenarioRead(file, row, "starts", &b.starts, errors);
      ScenarioRead(file, row, "started_events", &b.startedEvents, errors);
      ScenarioRead(file, row, "alert", &b.alertOnSuspend, errors);
      ScenarioRead(file, row, "alert_at_start", &b.alertAtStart, errors);
      ScenarioRead(file, row, "alert_word", &b.alertWord, errors);
      ScenarioRead(file, row, "after_alert", &b.afterAlert, errors);
      ScenarioRead(file, row, "asks", &b.asks, errors);
      auto strings = [&](const char* key, std::vector<std::string>* out) {
        const toml::node* a = row.get(key);
        // A missing key leaves the default list, while a given array, even an empty one, replaces
        // it.
        if (!a) return;
        const auto* arr = a->as_array();
        if (!arr)
          return errors.Add(ScenarioWhere(file, *a),
                            std::string("key '") + key + "' must be an array of strings");
        out->clear();
        for (const auto& item : *arr) {
          if (auto v = item.value<std::string>()) {
            out->push_back(*v);
          } else {
            // A wrong item is reported and skipped, so that one pass can report further mistakes
            // in the same list.
            errors.Add(ScenarioWhere(file, item),
                       std::string("key '") + key + "' must hold strings");
          }
        }
      };
      strings("uris", &b.uris);
      strings("suspend_uris", &b.suspendUris);
      if (const toml::node* a = row.get("passes")) {
        const auto* arr = a->as_array();
        if (!arr) {
          errors.Add(ScenarioWhere(file, *a), "key 'passes' must be an array of integers");
        } else {
          b.passes.clear();
          for (const auto& item : *arr) {
            // The exact form takes integers alone: 1.0 is reported instead of being converted.
            if (auto v = item.value_exact<int64_t>()) {
              b.passes.push_back(*v);
            } else {
              errors.Add(ScenarioWhere(file, item), "key 'passes' must hold integers");
            }
          }
        }
      }
      if (svc) svc->behaviours[name] = b;
    });
  }
  if (const toml::node* q = t->get("notifications")) {
    const auto* arr = q->as_array();
    if (!arr) {
      errors.Add(ScenarioWhere(file, *q), "key 'notifications' must be an array of strings");
    } else {
      for (const auto& item : *arr) {
        auto s = item.value<std::string>();
        if (!s) {
          errors.Add(ScenarioWhere(file, item), "key 'notifications' must hold strings");
        } else if (svc) {
          svc->notifications.push_back(*s);
        }
      }
    }
  }
  if (const toml::node* v = t->get("values")) {
    ScenarioEachTable(file, *v, "values", errors, [&](const toml::table& row) {
      ScenarioCheckKeys(file, "[jam] values", row, {"property", "text", "call", "times", "every"},
                        errors);
      std::string prop, text;
      int64_t call = 1, times = 1;
      bool every = false;
      ScenarioRead(file, row, "property", &prop, errors, true);
      ScenarioRead(file, row, "text", &text, errors, true);
      ScenarioRead(file, row, "call", &call, errors);
      ScenarioRead(file, row, "times", &times, errors);
      ScenarioRead(file, row, "every", &every, errors);
      // Left after the keys have been read, so their errors are reported even when there is no
      // service to store the rule in.
      if (!svc) return;
      svc->texts.push_back(text);
      kit::FaultRule r;
      r.op = static_cast<int>(JamOp::kValue);
      r.sub = prop;
      r.kind = kit::FaultKind::kResult;
      // Taken after the push, so the last index belongs to this text: the first one gives 0.
      r.value = static_cast<int64_t>(svc->texts.size() - 1);
      // The count starts at 1, and a number below that is treated as the first Get.
      r.nth = call > 0 ? static_cast<uint64_t>(call) : 1;
      // -1 lifts the limit. `call = 2` with `times = 3` covers the second to the fourth Get.
      r.times = every ? -1 : times;
      r.where = ScenarioWhere(file, row);
      svc->faults.Add(std::move(r));
    });
  }
  // With no service a null script is passed, so the entries are checked and not armed.
  ScenarioReadFaults(file, "[jam]", *t, kit::OpTable(OpNames(JamOp{})),
                     svc ? &svc->faults : nullptr, errors);
}

}  // namespace

// Joins the two ways in: Attach for a host and ApplyJam for its scenario section.
ServiceRegistration JamRegistration() {
  return {"jam", Attach, [] { AddScenarioSection("jam", ApplyJam); }};
}

namespace jam {

// Lists the suites installed at this moment, as copies, so later changes in the registry do not
// show in the result.
std::vector<InstalledInfo> Installed(Host& host) {
  std::vector<InstalledInfo> out;
  auto* svc = host.Extension<JamService>("jam");
  if (!svc) return out;
  for (const auto& a : svc->apps) {
    if (a->installed) out.push_back({a->vendor, a->name, a->version, a->jarFilename});
  }
  return out;
}

void Install(Host& host, const InstalledInfo& info) {
  auto* svc = host.Extension<JamService>("jam");
  if (!svc) return;
  // Keeps the rule that Find relies on: the predecessor is marked as removed before the new record
  // joins.
  if (auto old = svc->Find(info.vendor, info.name)) old->installed = false;
  auto rec = std::make_shared<AppRecord>();
  rec->vendor = info.vendor;
  rec->name = info.name;
  rec->version = info.version;
  rec->attrs = {
      {"MIDlet-Vendor", info.vendor}, {"MIDlet-Name", info.name}, {"MIDlet-Version", info.version}};
  rec->contentDir = kDefaultContentDir;
  // A given path is taken as it stands; otherwise the suite's name is put into the default folder.
  // Whether such a file exists is not checked.
  rec->jarFilename = info.jarFilename.empty()
                         ? std::string(kDefaultContentDir) + "/" + info.name + ".jar"
                         : info.jarFilename;
  svc->apps.push_back(rec);
}

void QueueNotification(Host& host, const std::string& url) {
  if (auto* svc = host.Extension<JamService>("jam")) svc->notifications.push_back(url);
}

// Objects released down to 0 no longer count, although their memory stays until the fake goes.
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
