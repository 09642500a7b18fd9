// The Java application manager fake's installers (rules in JamService.h): the install state an
// installer shares with its property objects, the property engine, the three stages over the
// verification of JamVerify.h, and the installed applications.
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

// ---- Text helpers ----

int CopyOut(const std::string& value, char* buf, uint32_t size) {
  // The smallest usable buffer holds just the terminator. A value that is cut still answers
  // SUCCESS, so the caller can't tell from the result that text is missing. With "abcdef" and size
  // 4, n is min(6, 3) = 3 and buf gets "abc" and the terminator.
  if (!buf || size == 0) return EBADPARM;
  size_t n = std::min<size_t>(value.size(), size - 1);
  std::memcpy(buf, value.data(), n);
  buf[n] = '\0';
  return SUCCESS;
}

bool ReadAll(const std::filesystem::path& p, std::string* out) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(p, ec)) return false;
  // On an error file_size answers the largest uintmax_t, which is over the limit too, so a file
  // whose size can't be read is refused here without a look at ec.
  if (std::filesystem::file_size(p, ec) > kMaxFixtureBytes) return false;
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  *out = ss.str();
  return static_cast<bool>(in) || in.eof();
}

std::string HexId(uint32_t id) {
  // The text needs 11 bytes: "0x", eight digits and the terminator.
  char b[16];
  std::snprintf(b, sizeof b, "0x%08x", id);
  return b;
}

// ---- The install state shared by an installer and its property objects ----

enum class Stage {
  // An installer moves forward through these stages. The pending ones last from an accepted call
  // to its completion, and the Start methods refuse a new stage with EBADSTATE meanwhile. Nothing
  // in Installer leads out of kFailed, so a failed install needs a new installer.
  kFresh,
  kJadPending,
  kJadVerified,
  kJarPending,
  kJarVerified,
  kCreatePending,
  kCreated,
  kFailed
};

// Held by shared_ptr from the installer, its property objects and the completions under way, so a
// Set through one property object is seen by all of them.
struct InstallState {
  Stage stage = Stage::kFresh;
  Attrs set;                             // what the caller set
  // Kept apart from set so that the end of a stage can drop it without losing the caller's other
  // properties.
  std::optional<std::string> statusSet;  // the first midp_status_code set since the last stage
  int status = kOk;
  bool haveJad = false, haveJar = false;
  Attrs jad, manifest;
  std::string jadPath, jarPath, caller;

  // The JAD wins over the manifest once it is verified. Before any verification this is the empty
  // manifest, so lookups find nothing; callers that must tell the two cases apart ask Verified()
  // first.
  const Attrs& Descriptor() const { return haveJad ? jad : manifest; }
  bool Verified() const { return haveJad || haveJar; }
  bool IsSet(const std::string& k) const { return set.count(k) != 0; }
  // What the caller set comes first, then the path of the verified JAD. An install from a JAR
  // alone has an empty URL unless one was set.
  std::string InstallationUrl() const {
    if (IsSet("installation_url")) return set.at("installation_url");
    return haveJad ? jadPath : "";
  }
  // A protection_domain counts as soon as it is set, whatever its text. A cert_chain_index counts
  // only above zero: "1" overrides, while "0" and text that is no number (strtol gives 0) do not.
  bool SignatureOverridden() const {
    if (IsSet("protection_domain")) return true;
    return IsSet("cert_chain_index") &&
           std::strtol(set.at("cert_chain_index").c_str(), nullptr, 10) > 0;
  }
  bool ValidlySigned() const {
    return Verified() && TrustedDomain(Attr(Descriptor(), "Zep-Signature"));
  }
};

// Computes an installer property on each read from what was set and what has been verified so far,
// so answers change as stages end. An empty string is a value and reads as SUCCESS; nullopt means
// the name is unknown and becomes EFAILED in ReadProperty.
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
    // The form "jad:NAME" points at an attribute of the verified JAD: "jad:My-URL" loses its first
    // four characters and answers the attribute My-URL.
    if (url.rfind("jad:", 0) == 0) return Attr(st.jad, url.substr(4));
    // A URL ending in ".jar" names the archive and is answered by jar_url below, so here the path
    // of the JAD stands in for it.
    if (!url.empty() && !EndsWith(url, ".jar")) return url;
    return st.jadPath;
  }
  if (k == "jar_url") {
    // With a JAD the attribute decides, even when installation_url was set to a JAR.
    if (st.haveJad) return Attr(st.jad, "MIDlet-Jar-URL");
    std::string url = st.IsSet("installation_url") ? st.set.at("installation_url") : "";
    if (EndsWith(url, ".jar")) return url;
    return st.haveJar ? st.jarPath : "";
  }
  if (k == "protection_domain") {
    if (st.IsSet(k)) {
      const std::string& v = st.set.at(k);
      // A domain that was set reads back only if cert_chain_index was set as well, except the
      // unidentified one, which needs no certificate. Setting "operator" alone reads as ""; after
      // cert_chain_index is set too, it reads as "operator".
      return v == kUntrusted || st.IsSet("cert_chain_index") ? v : "";
    }
    if (!st.Verified()) return std::string();
    std::string sig = Attr(d, "Zep-Signature");
    return TrustedDomain(sig) ? sig : kUntrusted;
  }
  if (k == "cert_chain_index") {
    if (st.IsSet(k)) return st.set.at(k);
    // Choosing a domain without an index gives "0" even for a validly signed descriptor, so this
    // test must come before the one for the signature.
    if (st.IsSet("protection_domain")) return std::string("0");
    return st.ValidlySigned() ? "1" : "0";
  }
  if (k == "update_type") {
    if (!st.Verified()) return std::string("0");
    auto app = svc.Find(Attr(d, "MIDlet-Vendor"), Attr(d, "MIDlet-Name"));
    if (!app) return std::string("0");
    // The installed version is the first argument, so a negative result gives "1", a positive one
    // "2" and equal versions "3". "0" is left for nothing verified or no installed app of this
    // vendor and name.
    int c = CompareVersions(app->version, Attr(d, "MIDlet-Version"));
    return std::string(c < 0 ? "1" : c > 0 ? "2" : "3");
  }
  if (k == "delete_private_data_prompt") {
    if (!st.Verified()) return std::string("false");
    auto app = svc.Find(Attr(d, "MIDlet-Vendor"), Attr(d, "MIDlet-Name"));
    // True only for an update whose installation URL differs from the one recorded for the
    // installed app. Without an installed app there is no private data to ask about.
    return std::string(app && app->installationUrl != st.InstallationUrl() ? "true" : "false");
  }
  if (k == "is_delete_protected") return st.IsSet(k) ? st.set.at(k) : "false";
  if (k == "category") return st.IsSet(k) ? st.set.at(k) : "0";
  if (k == "custom_content_dir") return st.IsSet(k) ? st.set.at(k) : kDefaultContentDir;
  if (k == "queue_status_notification") {
    if (st.IsSet(k)) return st.set.at(k);
    // The default follows the descriptor. StartCreate reads this same value, so a "false" set by
    // the caller keeps the notification out of the queue.
    return std::string(st.Verified() && Has(d, "MIDlet-Install-Notify") ? "true" : "false");
  }
  if (k == "need_bt_radio_on_and_discoverable") {
    return std::string(Attr(d, "Zep-Need-BT-Radio") == "true" ? "true" : "false");
  }
  return std::nullopt;
}

// Names outside this list, such as update_type or jar_url, are derived in InstallerValue and
// refused by InstallProps::Set. A new settable property needs an entry here and a branch in
// InstallerValue that reads it back.
bool Settable(const std::string& k) {
  static const char* const kSettable[] = {
      "installation_url", "protection_domain",  "cert_chain_index",          "is_delete_protected",
      "category",         "custom_content_dir", "queue_status_notification", "midp_status_code"};
  for (const char* s : kSettable) {
    if (k == s) return true;
  }
  return false;
}

// The fixed names are tried before the descriptor's attributes, so an attribute with the same name
// as one of them is hidden.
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

// Carries no data: it offers only reference counting and QueryInterface, and callers learn from
// its presence that a chain exists.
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
// A property read as every property object answers it: a scripted value (Value) or result (Get)
// first, EBADPARM for a NULL name or buffer, then the object's own value of that name (EFAILED
// when it has none). *shown gets the text handed out ("" when none was).
int ReadProperty(JamService& svc, const char* name, char* buf, uint32_t size,
                 const std::function<std::optional<std::string>(const std::string&)>& value,
                 std::string* shown) {
  // A NULL name becomes "" so that scripted answers can be looked up before the arguments are
  // checked.
  const std::string k = name ? name : "";
  if (auto f = svc.faults.Next(JamOp::kValue, k, static_cast<unsigned>(kit::FaultKind::kResult))) {
    // A `values` text; a `faults` entry on Value answers its result like one on Get.
    if (f->arg > 0 && static_cast<size_t>(f->arg) <= svc.texts.size()) {
      *shown = svc.texts[static_cast<size_t>(f->arg - 1)];
      return CopyOut(*shown, buf, size);
    }
    return static_cast<int>(f->value);
  }
  if (auto g = svc.faults.Result(JamOp::kGet, k)) return static_cast<int>(*g);
  if (!name || !buf) return EBADPARM;
  // shown gets the whole value even when the buffer cuts it, so the call log holds the full text.
  if (auto v = value(k)) {
    *shown = *v;
    return CopyOut(*v, buf, size);
  }
  return EFAILED;
}

// Answers from the record without looking at its installed flag, so the properties stay readable
// after Uninstall, unlike App::GetAppProperty. Set stores nothing and fails unless a script gives
// another result.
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

// Several App objects may stand for one AppRecord, which they share. An uninstall through one is
// therefore seen by the others.
class App : public JamObject<jams_IApp, App, jams_KIVIID_IApp> {
 public:
  App(JamService& svc, std::shared_ptr<AppRecord> app)
      : JamObject(svc, &kVtbl, "IApp"), app_(std::move(app)) {}
  const AppRecord* record() const { return app_.get(); }

  int QueryInterface(uint32_t id, void** out) {
    // Each query for the property interface makes a new AppProps over the same record.
    return QueryWithProperties(id, out, [this] { return svc_.Make<AppProps>(app_)->iface(); });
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
    } else if (!svc_.NoEffect(JamOp::kUninstall)) {  // no_effect: answers 0, stays installed
      // The record stays in apps with the flag cleared, and Find passes over it. A second
      // Uninstall then answers EFAILED and can't remove a JAR that a later install put at the same
      // path.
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
  // Compares records, not objects: two objects for one installed midlet are equal, while an app
  // and its replacement after an update are not, as StartCreate makes a new record. other must be
  // an App of this fake, since it is converted without a check.
  int Equals(jams_IApp* other, boolean* equal) {
    if (!other || !equal) return EBADPARM;
    *equal = kit::Iface<jams_IApp, App>::From(other)->app_ == app_ ? TRUE : FALSE;
    return SUCCESS;
  }

 private:
  using B = kit::Bridge<jams_IApp, App>;
  static constexpr jams_IAppVtbl kVtbl = {
      B::Slot<&App::AddRef>,         B::Slot<&App::Release>,   B::Slot<&App::QueryInterface>,
      B::Slot<&App::GetAppProperty>, B::Slot<&App::Uninstall>, B::Slot<&App::Equals>};
  std::shared_ptr<AppRecord> app_;
};

// The caller's view of InstallState. It holds the state itself, not the installer.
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
    } else if (svc_.NoEffect(JamOp::kSet, k)) {
      // no_effect: the Set is answered as taken and nothing is stored.
    } else if (k == "midp_status_code") {
      // The first code set since the last stage stays: after "5" and then "7", a read gives "5".
      // The second Set still answers SUCCESS. Schedule and Refuse clear the value.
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

// Each public stage method wraps a private Start method, which checks the call and schedules the
// completion, and then logs the call's result. When a script completes the stage inside the call,
// the completion is logged before the call itself.
class Installer : public JamObject<jams_IInstall, Installer, jams_KIVIID_IInstall> {
 public:
  explicit Installer(JamService& svc)
      : JamObject(svc, &kVtbl, "IInstall"), st_(std::make_shared<InstallState>()) {}

  int QueryInterface(uint32_t id, void** out) {
    return QueryWithProperties(id, out, [this] { return svc_.Make<InstallProps>(st_)->iface(); });
  }

  int VerifyJad(const char* path, uint32_t flags, uint32_t reserved, ISignal* signal) {
    std::string args = std::string(path ? path : "(null)") + " " + std::to_string(flags) + " " +
                       std::to_string(reserved) + (signal ? " signal" : " (null)");
    // The result tells only whether the stage was accepted. The verification code comes later,
    // through midp_status_code, once the signal is raised.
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
      // Find sees the apps installed now, so after CreateApp has completed this answers the new
      // app rather than the one it replaced.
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
    // The caller is the one noted when the install began, so one install maps its paths the same
    // way throughout.
    auto p = svc_.host->files().Map(path, st_->caller);
    return p && ReadAll(*p, out);
  }

  int StartJad(const char* path, ISignal* signal) {
    if (auto f = svc_.faults.Result(JamOp::kVerifyJad)) return static_cast<int>(*f);
    // MoveJar needs the caller when a stage completes, which is normally in a timer after this
    // call has returned, so it is noted now.
    st_->caller = svc_.host->files().Caller();
    if (!path || !signal) return Refuse(EBADPARM);
    // A call out of order leaves the status as it was, unlike the refusals around it, which go
    // through Refuse.
    if (st_->stage != Stage::kFresh) return EBADSTATE;
    std::string text;
    if (!ReadCallerFile(path, &text)) return Refuse(EFILENOEXISTS);
    Attrs attrs;
    // The code is settled here, from the file as it is now; the completion only publishes it.
    // Changing the file before the signal has no effect.
    int code = jam::VerifyDescriptor(text, svc_.freeSpace, &attrs);
    // Must come before Schedule: a completion scripted to run inside the call sets the next stage
    // there, and a later assignment would put the state back to pending.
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
    // An install may start with the JAR. After a JAD the caller noted by StartJad is kept.
    if (st_->stage == Stage::kFresh) st_->caller = svc_.host->files().Caller();
    if (!path || !signal) return Refuse(EBADPARM);
    if (st_->stage != Stage::kFresh && st_->stage != Stage::kJadVerified) return EBADSTATE;
    std::string bytes;
    if (!ReadCallerFile(path, &bytes)) return Refuse(EFILENOEXISTS);
    Attrs manifest;
    jam::ArchiveContext ctx;
    ctx.jad = st_->haveJad ? &st_->jad : nullptr;
    // Read at the time of the call, so a protection_domain or cert_chain_index must be set before
    // VerifyJar to count.
    ctx.signatureOverridden = st_->SignatureOverridden();
    int code = jam::VerifyArchive(bytes, ctx, &manifest);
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
        // The script can have the JAR moved away as soon as it is verified. jarPath keeps the old
        // path, so a later CreateApp finds no file there and ends with kInvalid, unless the JAR
        // already lay in the content folder.
        if (svc->faults.Result(JamOp::kTakeJar)) MoveJar(*svc, *st);
      }
      return code;
    });
    return SUCCESS;
  }

  // Moves the verified JAR into the content folder; answers the new platform path or "".
  static std::string MoveJar(JamService& svc, InstallState& st) {
    std::string dir = InstallerValue(svc, st, "custom_content_dir").value_or(kDefaultContentDir);
    // Only the file name is kept: a verified "fs:/in/a.jar" goes to "fs:/shared/jam/a.jar" by
    // default.
    std::string target = dir + "/" + BaseName(st.jarPath);
    auto from = svc.host->files().Map(st.jarPath, st.caller);
    auto to = svc.host->files().Map(target, st.caller);
    std::error_code ec;
    if (!from || !to || !std::filesystem::is_regular_file(*from, ec)) return "";
    std::filesystem::create_directories(to->parent_path(), ec);
    // The error of create_directories is not looked at by itself: without the folder this rename
    // fails and sets ec.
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
    // out is kept as a plain pointer and written at completion, so the caller must keep it valid
    // until the signal is raised.
    Schedule("CreateApp", signal, [st, svc, out]() {
      // Moving comes first, so that a failed move leaves the previous version installed and adds
      // no record.
      std::string jarFile = MoveJar(*svc, *st);
      if (jarFile.empty()) return kInvalid;
      const Attrs& d = st->Descriptor();
      // Must run before the new record is added: Find answers the first match, which without an
      // older version would be the new record itself.
      if (auto old = svc->Find(Attr(d, "MIDlet-Vendor"), Attr(d, "MIDlet-Name"))) {
        old->installed = false;
      }
      auto rec = std::make_shared<AppRecord>();
      rec->vendor = Attr(d, "MIDlet-Vendor");
      rec->name = Attr(d, "MIDlet-Name");
      rec->version = Attr(d, "MIDlet-Version");
      rec->attrs = st->manifest;
      // Manifest first, then the JAD over it, so the JAD's value wins where both have an
      // attribute.
      for (const auto& [k, v] : st->jad) rec->attrs[k] = v;
      rec->jarFilename = jarFile;
      // InstallerValue has a default for each of the three names read here, so the optional is
      // never empty.
      rec->contentDir = *InstallerValue(*svc, *st, "custom_content_dir");
      rec->deleteProtected = *InstallerValue(*svc, *st, "is_delete_protected");
      rec->category = *InstallerValue(*svc, *st, "category");
      rec->installationUrl = st->InstallationUrl();
      svc->apps.push_back(rec);
      // Both tests are needed: the caller may set the property to "true" for a descriptor that
      // names no address to notify.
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

  // Records a call refused before its stage began. The stage is left alone, so the caller may try
  // again, but midp_status_code reads kInvalid, and a code the caller had set is dropped.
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
    // The caller may let go of its signal right after the call; this reference keeps it alive
    // until done has raised it.
    ISIGNAL_AddRef(signal);
    constexpr unsigned kAccepts = kit::FaultKind::kDrop | kit::FaultKind::kDelay |
                                  kit::FaultKind::kInCall | kit::FaultKind::kResult;
    auto fault = svc->faults.Next(JamOp::kComplete, stage, kAccepts);
    auto token = std::make_shared<int>(0);
    svc->pending[token.get()] = signal;
    std::string name = stage;
    auto done = [svc, st, signal, work, fault, name, token]() {
      // The work runs even when a script replaces its code, so its effects, such as a created app,
      // stay although the stage then ends as failed.
      int code = work();
      if (fault && fault->kind == kit::FaultKind::kResult) {
        code = static_cast<int>(fault->value);
        if (code != kOk && st->stage != Stage::kFailed) st->stage = Stage::kFailed;
      }
      if (code != kOk) st->stage = Stage::kFailed;
      // Status and stage are final before the signal is raised, so whoever reacts to it reads this
      // stage's code and can start the next one.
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
    // A scripted delay is added to the usual time: with stageMs at 100 and a delay of 250 the
    // stage ends after 350 ms.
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

// Makes a new object at each call, so two pointers for one midlet differ; use Equals or
// RecordOfApp to compare them.
jams_IApp* NewApp(JamService& svc, std::shared_ptr<AppRecord> app) {
  return svc.Make<App>(std::move(app))->iface();
}

const AppRecord* RecordOfApp(jams_IApp* app) {
  return kit::Iface<jams_IApp, App>::From(app)->record();
}

jams_IInstall* NewInstaller(JamService& svc) { return svc.Make<Installer>()->iface(); }

}  // namespace pelk::jamfake
