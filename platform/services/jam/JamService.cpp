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

#define PELK_JAM_OPS(X)                                                                     \
  X(AddRef) X(Release) X(QueryInterface) X(VerifyJad) X(VerifyJar) X(CreateApp) X(Complete) \
  X(Get) X(Set) X(Value) X(GetAppProperty) X(GetPreviousApp) X(GetCertChain) X(FindApp)     \
  X(Uninstall) X(Dequeue) X(TakeJar) X(SetDelegate) X(Launch)
PELK_KIT_OPS(JamOp, PELK_JAM_OPS)

using Attrs = std::map<std::string, std::string>;

constexpr int kOk = 900;
constexpr int kInvalid = 906;
constexpr const char* kDefaultContentDir = "fs:/shared/jam";
constexpr const char* kUntrusted = "unidentified_thirdparty";
constexpr size_t kMaxFixtureBytes = 4u << 20;

struct AppRecord {
  std::string vendor, name, version;
  Attrs attrs;
  std::string jarFilename, contentDir, deleteProtected = "false", category = "0",
                                       installationUrl;
  bool installed = true;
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

  std::shared_ptr<AppRecord> Find(const std::string& vendor, const std::string& name) const {
    for (const auto& a : apps) {
      if (a->installed && a->vendor == vendor && a->name == name) return a;
    }
    return nullptr;
  }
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
  if (!buf || size == 0) return EBADPARM;
  size_t n = std::min<size_t>(value.size(), size - 1);
  std::memcpy(buf, value.data(), n);
  buf[n] = '\0';
  return SUCCESS;
}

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
    size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    (*out)[Trim(line.substr(0, colon))] = Trim(line.substr(colon + 1));
  }
  return true;
}

std::string Attr(const Attrs& a, const std::string& k) {
  auto it = a.find(k);
  return it == a.end() ? "" : it->second;
}
bool Has(const Attrs& a, const std::string& k) { return a.count(k) != 0; }

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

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
    if (!ha && !hb) return 0;
    long va = ha ? std::strtol(pa.c_str(), nullptr, 10) : 0;
    long vb = hb ? std::strtol(pb.c_str(), nullptr, 10) : 0;
    if (va != vb) return va < vb ? -1 : 1;
  }
}

bool ReadAll(const std::filesystem::path& p, std::string* out) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(p, ec)) return false;
  if (std::filesystem::file_size(p, ec) > kMaxFixtureBytes) return false;
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  *out = ss.str();
  return static_cast<bool>(in) || in.eof();
}

// ---- Verification rules ----

bool TrustedDomain(const std::string& sig) { return sig == "operator" || sig == "manufacturer"; }

int CheckPermissionsAndPush(const Attrs& d) {
  bool trusted = TrustedDomain(Attr(d, "Zep-Signature"));
  std::string perms = Attr(d, "MIDlet-Permissions");
  std::istringstream in(perms);
  for (std::string p; std::getline(in, p, ',');) {
    p = Trim(p);
    if (p.empty()) continue;
    if (!trusted && p != "javax.microedition.io.Connector.http" &&
        p != "javax.microedition.io.Connector.https") {
      return 910;
    }
  }
  for (const auto& [k, v] : d) {
    if (k.rfind("MIDlet-Push-", 0) != 0) continue;
    std::string scheme = v.substr(0, v.find(':'));
    if (scheme != "sms" && scheme != "socket" && scheme != "datagram") return 911;
  }
  return kOk;
}

int VerifyDescriptor(const std::string& text, int64_t freeSpace, Attrs* out) {
  if (!ParseAttrs(text, out)) return kInvalid;
  for (const char* k : {"MIDlet-Name", "MIDlet-Vendor", "MIDlet-Version", "MIDlet-Jar-URL",
                        "MIDlet-Jar-Size"}) {
    if (!Has(*out, k)) return kInvalid;
  }
  if (Has(*out, "MIDlet-Data-Size") &&
      std::strtoll(Attr(*out, "MIDlet-Data-Size").c_str(), nullptr, 10) > freeSpace) {
    return 901;
  }
  return CheckPermissionsAndPush(*out);
}

// ---- The install state shared by an installer and its property objects ----

enum class Stage { kFresh, kJadPending, kJadVerified, kJarPending, kJarVerified, kCreatePending,
                   kCreated, kFailed };

struct InstallState {
  Stage stage = Stage::kFresh;
  Attrs set;                             // what the caller set
  std::optional<std::string> statusSet;  // the first midp_status_code set since the last stage
  int status = kOk;
  bool haveJad = false, haveJar = false;
  Attrs jad, manifest;
  std::string jadPath, jarPath, caller;

  const Attrs& Descriptor() const { return haveJad ? jad : manifest; }
  bool Verified() const { return haveJad || haveJar; }
  bool IsSet(const std::string& k) const { return set.count(k) != 0; }
  std::string InstallationUrl() const {
    if (IsSet("installation_url")) return set.at("installation_url");
    return haveJad ? jadPath : "";
  }
  bool SignatureOverridden() const {
    if (IsSet("protection_domain")) return true;
    return IsSet("cert_chain_index") &&
           std::strtol(set.at("cert_chain_index").c_str(), nullptr, 10) > 0;
  }
  bool ValidlySigned() const {
    return Verified() && TrustedDomain(Attr(Descriptor(), "Zep-Signature"));
  }
};

std::optional<std::string> InstallerValue(const JamService& svc, const InstallState& st,
                                          const std::string& k) {
  const Attrs& d = st.Descriptor();
  if (k == "midp_status_code") return st.statusSet ? *st.statusSet : std::to_string(st.status);
  if (k == "extended_error") {
    std::string s = st.statusSet ? *st.statusSet : std::to_string(st.status);
    return std::strtol(s.c_str(), nullptr, 10) == kOk ? "0" : s;
  }
  if (k == "installation_url") return st.InstallationUrl();
  if (k == "jad_url") {
    if (!st.haveJad) return std::string();
    std::string url = st.IsSet("installation_url") ? st.set.at("installation_url") : "";
    if (url.rfind("jad:", 0) == 0) return Attr(st.jad, url.substr(4));
    if (!url.empty() && !EndsWith(url, ".jar")) return url;
    return st.jadPath;
  }
  if (k == "jar_url") {
    if (st.haveJad) return Attr(st.jad, "MIDlet-Jar-URL");
    std::string url = st.IsSet("installation_url") ? st.set.at("installation_url") : "";
    if (EndsWith(url, ".jar")) return url;
    return st.haveJar ? st.jarPath : "";
  }
  if (k == "protection_domain") {
    if (st.IsSet(k)) {
      const std::string& v = st.set.at(k);
      return v == kUntrusted || st.IsSet("cert_chain_index") ? v : "";
    }
    if (!st.Verified()) return std::string();
    std::string sig = Attr(d, "Zep-Signature");
    return TrustedDomain(sig) ? sig : kUntrusted;
  }
  if (k == "cert_chain_index") {
    if (st.IsSet(k)) return st.set.at(k);
    if (st.IsSet("protection_domain")) return std::string("0");
    return st.ValidlySigned() ? "1" : "0";
  }
  if (k == "update_type") {
    if (!st.Verified()) return std::string("0");
    auto app = svc.Find(Attr(d, "MIDlet-Vendor"), Attr(d, "MIDlet-Name"));
    if (!app) return std::string("0");
    int c = CompareVersions(app->version, Attr(d, "MIDlet-Version"));
    return std::string(c < 0 ? "1" : c > 0 ? "2" : "3");
  }
  if (k == "delete_private_data_prompt") {
    if (!st.Verified()) return std::string("false");
    auto app = svc.Find(Attr(d, "MIDlet-Vendor"), Attr(d, "MIDlet-Name"));
    return std::string(app && app->installationUrl != st.InstallationUrl() ? "true" : "false");
  }
  if (k == "is_delete_protected") return st.IsSet(k) ? st.set.at(k) : "false";
  if (k == "category") return st.IsSet(k) ? st.set.at(k) : "0";
  if (k == "custom_content_dir") return st.IsSet(k) ? st.set.at(k) : kDefaultContentDir;
  if (k == "queue_status_notification") {
    if (st.IsSet(k)) return st.set.at(k);
    return std::string(st.Verified() && Has(d, "MIDlet-Install-Notify") ? "true" : "false");
  }
  if (k == "need_bt_radio_on_and_discoverable") {
    return std::string(Attr(d, "Zep-Need-BT-Radio") == "true" ? "true" : "false");
  }
  return std::nullopt;
}

bool Settable(const std::string& k) {
  static const char* const kSettable[] = {
      "installation_url", "protection_domain", "cert_chain_index", "is_delete_protected",
      "category",         "custom_content_dir", "queue_status_notification", "midp_status_code"};
  for (const char* s : kSettable) {
    if (k == s) return true;
  }
  return false;
}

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
  JamService& svc_;
  const char* kind_;
};

class CertChain : public JamObject<jams_ICertChain, CertChain, jams_KIVIID_ICertChain> {
 public:
  explicit CertChain(JamService& svc) : JamObject(svc, &kVtbl, "ICertChain") {}

 private:
  using B = kit::Bridge<jams_ICertChain, CertChain>;
  static constexpr jams_ICertChainVtbl kVtbl = {B::Slot<&CertChain::AddRef>,
                                                B::Slot<&CertChain::Release>,
                                                B::Slot<&CertChain::QueryInterface>};
};

// Properties of an installed application (read only).
class AppProps : public JamObject<jams_IProperty, AppProps, jams_KIVIID_IProperty> {
 public:
  AppProps(JamService& svc, std::shared_ptr<AppRecord> app)
      : JamObject(svc, &kVtbl, "IProperty"), app_(std::move(app)) {}
  int Get(const char* name, char* buf, uint32_t size, uint32_t) {
    std::string k = name ? name : "";
    int r = SUCCESS;
    if (auto f = svc_.faults.Next(JamOp::kValue, k, static_cast<unsigned>(kit::FaultKind::kResult))) {
      r = CopyOut(svc_.texts.at(static_cast<size_t>(f->value)), buf, size);
    } else if (auto g = svc_.faults.Result(JamOp::kGet, k)) {
      r = static_cast<int>(*g);
    } else if (!name || !buf) {
      r = EBADPARM;
    } else if (auto v = AppValue(*app_, k)) {
      r = CopyOut(*v, buf, size);
    } else {
      r = EFAILED;
    }
    svc_.calls.Record(JamOp::kGet, "app " + k, r);
    return r;
  }
  int Set(const char* name, const char*) {
    std::string k = name ? name : "";
    int r = EFAILED;
    if (auto f = svc_.faults.Result(JamOp::kSet, k)) r = static_cast<int>(*f);
    svc_.calls.Record(JamOp::kSet, "app " + k, r);
    return r;
  }

 private:
  using B = kit::Bridge<jams_IProperty, AppProps>;
  static constexpr jams_IPropertyVtbl kVtbl = {B::Slot<&AppProps::AddRef>,
                                               B::Slot<&AppProps::Release>,
                                               B::Slot<&AppProps::QueryInterface>,
                                               B::Slot<&AppProps::Get>, B::Slot<&AppProps::Set>};
  std::shared_ptr<AppRecord> app_;
};

class App : public JamObject<jams_IApp, App, jams_KIVIID_IApp> {
 public:
  App(JamService& svc, std::shared_ptr<AppRecord> app)
      : JamObject(svc, &kVtbl, "IApp"), app_(std::move(app)) {}
  const AppRecord* record() const { return app_.get(); }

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
  boolean Equals(jams_IApp* other) {
    if (!other) return FALSE;
    return kit::Iface<jams_IApp, App>::From(other)->app_ == app_ ? TRUE : FALSE;
  }
  static std::string Hex(uint32_t id) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08x", id);
    return b;
  }

 private:
  using B = kit::Bridge<jams_IApp, App>;
  static constexpr jams_IAppVtbl kVtbl = {B::Slot<&App::AddRef>,         B::Slot<&App::Release>,
                                          B::Slot<&App::QueryInterface>, B::Slot<&App::GetAppProperty>,
                                          B::Slot<&App::Uninstall>,      B::Slot<&App::Equals>};
  std::shared_ptr<AppRecord> app_;
};

class InstallProps : public JamObject<jams_IProperty, InstallProps, jams_KIVIID_IProperty> {
 public:
  InstallProps(JamService& svc, std::shared_ptr<InstallState> st)
      : JamObject(svc, &kVtbl, "IProperty"), st_(std::move(st)) {}

  int Get(const char* name, char* buf, uint32_t size, uint32_t) {
    std::string k = name ? name : "";
    int r = SUCCESS;
    std::string shown;
    if (auto f = svc_.faults.Next(JamOp::kValue, k, static_cast<unsigned>(kit::FaultKind::kResult))) {
      shown = svc_.texts.at(static_cast<size_t>(f->value));
      r = CopyOut(shown, buf, size);
    } else if (auto g = svc_.faults.Result(JamOp::kGet, k)) {
      r = static_cast<int>(*g);
    } else if (!name || !buf) {
      r = EBADPARM;
    } else if (auto v = InstallerValue(svc_, *st_, k)) {
      shown = *v;
      r = CopyOut(*v, buf, size);
    } else {
      r = EFAILED;
    }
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
      if (!st_->statusSet) st_->statusSet = value;
    } else {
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
      r = EBADSTATE;
    } else if (!Has(st_->Descriptor(), k)) {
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
    return p && ReadAll(*p, out);
  }

  int StartJad(const char* path, ISignal* signal) {
    if (auto f = svc_.faults.Result(JamOp::kVerifyJad)) return static_cast<int>(*f);
    st_->caller = svc_.host->files().Caller();
    if (!path || !signal) return Refuse(EBADPARM);
    if (st_->stage != Stage::kFresh) return EBADSTATE;
    std::string text;
    if (!ReadCallerFile(path, &text)) return Refuse(EFILENOEXISTS);
    Attrs attrs;
    int code = VerifyDescriptor(text, svc_.freeSpace, &attrs);
    st_->stage = Stage::kJadPending;
    auto st = st_;
    std::string jad = path;
    Schedule("VerifyJad", signal, [st, attrs, code, jad]() {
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
    if (st_->stage == Stage::kFresh) st_->caller = svc_.host->files().Caller();
    if (!path || !signal) return Refuse(EBADPARM);
    if (st_->stage != Stage::kFresh && st_->stage != Stage::kJadVerified) return EBADSTATE;
    std::string bytes;
    if (!ReadCallerFile(path, &bytes)) return Refuse(EFILENOEXISTS);
    Attrs manifest;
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
        if (svc->faults.Result(JamOp::kTakeJar)) MoveJar(*svc, *st);
      }
      return code;
    });
    return SUCCESS;
  }

  int CheckJar(const std::string& bytes, Attrs* manifest) {
    auto mf = jam::ZipRead(bytes, "META-INF/MANIFEST.MF");
    if (!mf || !ParseAttrs(*mf, manifest)) return kInvalid;
    for (const char* k : {"MIDlet-Name", "MIDlet-Vendor", "MIDlet-Version"}) {
      if (!Has(*manifest, k)) return kInvalid;
    }
    if (st_->haveJad) {
      if (std::strtoll(Attr(st_->jad, "MIDlet-Jar-Size").c_str(), nullptr, 10) !=
          static_cast<long long>(bytes.size())) {
        return 904;
      }
      for (const char* k : {"MIDlet-Name", "MIDlet-Vendor", "MIDlet-Version"}) {
        if (Attr(st_->jad, k) != Attr(*manifest, k)) return 905;
      }
    }
    std::string profile = Attr(*manifest, "MicroEdition-Profile");
    std::string config = Attr(*manifest, "MicroEdition-Configuration");
    if (profile != "MIDP-1.0" && profile != "MIDP-2.0" && profile != "MIDP-2.1") return 908;
    if (config != "CLDC-1.0" && config != "CLDC-1.1") return 908;
    if (!st_->haveJad) {
      int c = CheckPermissionsAndPush(*manifest);
      if (c != kOk) return c;
    }
    const Attrs& d = st_->haveJad ? st_->jad : *manifest;
    if (Attr(d, "Zep-Signature") == "invalid" && !st_->SignatureOverridden()) return 909;
    return kOk;
  }

  // Moves the verified JAR into the content folder; answers the new platform path or "".
  static std::string MoveJar(JamService& svc, InstallState& st) {
    std::string dir = InstallerValue(svc, st, "custom_content_dir").value_or(kDefaultContentDir);
    std::string target = dir + "/" + BaseName(st.jarPath);
    auto from = svc.host->files().Map(st.jarPath, st.caller);
    auto to = svc.host->files().Map(target, st.caller);
    std::error_code ec;
    if (!from || !to || !std::filesystem::is_regular_file(*from, ec)) return "";
    std::filesystem::create_directories(to->parent_path(), ec);
    std::filesystem::rename(*from, *to, ec);
    if (ec) return "";
    svc.host->files().NoteChange(*to, Files::Change::kCreated);
    return target;
  }

  int StartCreate(jams_IApp** out, ISignal* signal) {
    if (auto f = svc_.faults.Result(JamOp::kCreateApp)) return static_cast<int>(*f);
    if (!out || !signal) return EBADPARM;
    if (st_->stage != Stage::kJarVerified) return EBADSTATE;
    st_->stage = Stage::kCreatePending;
    auto st = st_;
    JamService* svc = &svc_;
    Schedule("CreateApp", signal, [st, svc, out]() {
      std::string jarFile = MoveJar(*svc, *st);
      if (jarFile.empty()) return kInvalid;
      const Attrs& d = st->Descriptor();
      if (auto old = svc->Find(Attr(d, "MIDlet-Vendor"), Attr(d, "MIDlet-Name"))) {
        old->installed = false;
      }
      auto rec = std::make_shared<AppRecord>();
      rec->vendor = Attr(d, "MIDlet-Vendor");
      rec->name = Attr(d, "MIDlet-Name");
      rec->version = Attr(d, "MIDlet-Version");
      rec->attrs = st->manifest;
      for (const auto& [k, v] : st->jad) rec->attrs[k] = v;
      rec->jarFilename = jarFile;
      rec->contentDir = *InstallerValue(*svc, *st, "custom_content_dir");
      rec->deleteProtected = *InstallerValue(*svc, *st, "is_delete_protected");
      rec->category = *InstallerValue(*svc, *st, "category");
      rec->installationUrl = st->InstallationUrl();
      svc->apps.push_back(rec);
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
    ISIGNAL_AddRef(signal);
    constexpr unsigned kAccepts = kit::FaultKind::kDrop | kit::FaultKind::kDelay |
                                  kit::FaultKind::kInCall | kit::FaultKind::kResult;
    auto fault = svc->faults.Next(JamOp::kComplete, stage, kAccepts);
    auto token = std::make_shared<int>(0);
    svc->pending[token.get()] = signal;
    std::string name = stage;
    auto done = [svc, st, signal, work, fault, name, token]() {
      int code = work();
      if (fault && fault->kind == kit::FaultKind::kResult) {
        code = static_cast<int>(fault->value);
        if (code != kOk && st->stage != Stage::kFailed) st->stage = Stage::kFailed;
      }
      if (code != kOk) st->stage = Stage::kFailed;
      st->status = code;
      st->statusSet.reset();
      svc->calls.Record(JamOp::kComplete, name, code);
      svc->pending.erase(token.get());
      RaiseSignal(signal);
      ISIGNAL_Release(signal);
    };
    if (fault && fault->kind == kit::FaultKind::kDrop) {
      svc->calls.Record(JamOp::kComplete, name + " dropped", 0);
      return;  // the stage never ends; the signal is let go at shutdown
    }
    if (fault && fault->kind == kit::FaultKind::kInCall) {
      done();
      return;
    }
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

class AppControl : public JamObject<jams_IAppControl, AppControl, jams_KIVCLSID_AppControl> {
 public:
  explicit AppControl(JamService& svc) : JamObject(svc, &kVtbl, "IAppControl") {}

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
  // Application sessions are not served by this stand-in yet: launches are refused.
  int LaunchApp(jams_IApp*, uint32_t) { return Launch("installed"); }
  int LaunchUninstalledApp(const char*, const char*, const char*) { return Launch("uninstalled"); }
  int SetDelegate(const char* event, const char* filter, const JamsDelegate* d) {
    int r = SUCCESS;
    if (auto f = svc_.faults.Result(JamOp::kSetDelegate)) r = static_cast<int>(*f);
    char rec[40] = "(null)";
    if (d) std::snprintf(rec, sizeof rec, "0x%08x 0x%04x", d->clsApplet, d->wEvent);
    svc_.calls.Record(JamOp::kSetDelegate,
                      std::string(event ? event : "(null)") + " " + (filter ? filter : "(null)") +
                          " " + rec,
                      r);
    return r;
  }
  int GetAppSession(uint16_t, jams_IAppSession** out) {
    if (out) *out = nullptr;
    return EFAILED;
  }
  int EnumAppSession(uint32_t, jams_IAppSession** out) {
    if (out) *out = nullptr;
    return ENOMORE;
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
      if (buf && size) CopyOut(url, buf, size);
    }
    svc_.calls.Record(JamOp::kDequeue, url, r);
    return r;
  }

 private:
  int Launch(const char* what) {
    int r = EUNSUPPORTED;
    if (auto f = svc_.faults.Result(JamOp::kLaunch)) r = static_cast<int>(*f);
    svc_.calls.Record(JamOp::kLaunch, what, r);
    return r;
  }
  using B = kit::Bridge<jams_IAppControl, AppControl>;
  static constexpr jams_IAppControlVtbl kVtbl = {
      B::Slot<&AppControl::AddRef>,         B::Slot<&AppControl::Release>,
      B::Slot<&AppControl::QueryInterface>, B::Slot<&AppControl::FindApp>,
      B::Slot<&AppControl::LaunchApp>,      B::Slot<&AppControl::LaunchUninstalledApp>,
      B::Slot<&AppControl::SetDelegate>,    B::Slot<&AppControl::GetAppSession>,
      B::Slot<&AppControl::EnumAppSession>, B::Slot<&AppControl::DequeueStatusNotification>};
};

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
  host.AtShutdown([svc] {
    // Stages that never ended let their signals go.
    auto pending = std::move(svc->pending);
    svc->pending.clear();
    for (auto& [key, signal] : pending) ISIGNAL_Release(signal);
  });
}

void ApplyJam(Host* host, const std::string& file, const toml::node& node,
              ScenarioErrors& errors) {
  const auto* t = node.as_table();
  if (!t) return errors.Add(ScenarioWhere(file, node), "[jam] must be a table");
  ScenarioCheckKeys(file, "[jam]", *t,
                    {"faults", "stage_ms", "free_space", "installed", "notifications", "values"},
                    errors);
  JamService* svc = host ? host->Extension<JamService>("jam") : nullptr;
  int64_t n = 0;
  if (ScenarioRead(file, *t, "stage_ms", &n, errors) && svc) svc->stageMs = n;
  if (ScenarioRead(file, *t, "free_space", &n, errors) && svc) svc->freeSpace = n;
  if (const toml::node* inst = t->get("installed")) {
    ScenarioEachTable(file, *inst, "installed", errors, [&](const toml::table& row) {
      ScenarioCheckKeys(file, "[jam] installed", row, {"vendor", "name", "version"}, errors);
      jam::InstalledInfo info;
      ScenarioRead(file, row, "vendor", &info.vendor, errors, true);
      ScenarioRead(file, row, "name", &info.name, errors, true);
      info.version = "1.0";
      ScenarioRead(file, row, "version", &info.version, errors);
      if (host) jam::Install(*host, info);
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
      if (!svc) return;
      svc->texts.push_back(text);
      kit::FaultRule r;
      r.op = static_cast<int>(JamOp::kValue);
      r.sub = prop;
      r.kind = kit::FaultKind::kResult;
      r.value = static_cast<int64_t>(svc->texts.size() - 1);
      r.nth = call > 0 ? static_cast<uint64_t>(call) : 1;
      r.times = every ? -1 : times;
      r.where = ScenarioWhere(file, row);
      svc->faults.Add(std::move(r));
    });
  }
  ScenarioReadFaults(file, "[jam]", *t, kit::OpTable(OpNames(JamOp{})),
                     svc ? &svc->faults : nullptr, errors);
}

}  // namespace

ServiceRegistration JamRegistration() {
  return {"jam", Attach, [] { AddScenarioSection("jam", ApplyJam); }};
}

namespace jam {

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
  if (auto old = svc->Find(info.vendor, info.name)) old->installed = false;
  auto rec = std::make_shared<AppRecord>();
  rec->vendor = info.vendor;
  rec->name = info.name;
  rec->version = info.version;
  rec->attrs = {{"MIDlet-Vendor", info.vendor},
                {"MIDlet-Name", info.name},
                {"MIDlet-Version", info.version}};
  rec->contentDir = kDefaultContentDir;
  rec->jarFilename =
      info.jarFilename.empty() ? std::string(kDefaultContentDir) + "/" + info.name + ".jar"
                               : info.jarFilename;
  svc->apps.push_back(rec);
}

void QueueNotification(Host& host, const std::string& url) {
  if (auto* svc = host.Extension<JamService>("jam")) svc->notifications.push_back(url);
}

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
