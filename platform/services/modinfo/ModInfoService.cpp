// The module-information objects over one table per host: outside modules declared by fakes,
// the loader's modules, the IDs handed out and the paths a scenario gives.
#include "ModInfoService.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "Bridge.h"
#include "CallLog.h"
#include "Classes.h"
#include "FaultScript.h"
#include "Hex.h"
#include "KivError.h"
#include "KivModInfo.h"
#include "Loader.h"
#include "ScenarioSchema.h"

namespace pelk {
namespace {

// Joins texts by appending (GCC 12 at -O3 warns on chains that begin with a literal).
template <class... A>
std::string Cat(const A&... parts) {
  // The fold over the comma operator appends the parts in argument order. Temporaries such as
  // std::to_string results may be passed, as they live until the call returns.
  std::string s;
  (s.append(std::string_view(parts)), ...);
  return s;
}

// The state shared by every module-information object of one host, so an ID obtained through one
// object is valid in another. Lookups ask the declared and scripted tables first and fall back to
// the loader.
struct ModInfoService {
  explicit ModInfoService(Host& h) : host(h) {}
  Host& host;
  std::map<KivClsId, std::string> outside;  // class -> outside module
  // Entries are added by IdOf and never erased, which keeps the IDs unique and stable; the first
  // is 1, so 0 names no module.
  std::map<std::string, uint32_t> ids;      // module -> ID
  struct Paths {
    std::string mod, mif;
  };
  std::map<std::string, Paths> paths;  // a scenario's paths per module
  // Platform modules fakes declare and a scenario's changes: installed or not, the version item.
  struct Entry {
    bool installed = true;
    // Without a value the version is not overridden and comes from the loaded module's manifest.
    std::optional<std::string> version;
  };
  std::map<std::string, Entry> declared;
  std::set<std::string> scripted;  // names a scenario set (fakes do not override them)
  kit::FaultScript<ModInfoOp> faults;
  kit::CallLog<ModInfoOp> calls;

  // An outside module wins over a loaded one for the same class. GetClassModule takes an empty
  // name to mean that no module has the class.
  std::string ModuleOf(KivClsId cls) const {
    auto it = outside.find(cls);
    return it != outside.end() ? it->second : host.loader().ModuleForClass(cls);
  }
  // Gives a module its ID on first use and the same one afterwards: with two names known, a third
  // gets 3. Erasing entries would let size() + 1 repeat an ID still in use.
  uint32_t IdOf(const std::string& name) {
    auto it = ids.find(name);
    if (it != ids.end()) return it->second;
    const uint32_t id = static_cast<uint32_t>(ids.size()) + 1;
    ids[name] = id;
    return id;
  }
  // Returns a pointer to the map's own key, which stays valid when later names are added because
  // map nodes do not move. NULL means the ID was never handed out.
  const std::string* NameOf(uint32_t id) const {
    for (const auto& [name, i] : ids) {
      if (i == id) return &name;
    }
    return nullptr;
  }
  // A declared entry decides alone, so `installed = false` hides a module even when the loader has
  // it.
  bool Installed(const std::string& name) const {
    if (auto it = declared.find(name); it != declared.end()) return it->second.installed;
    return host.loader().Find(name) != nullptr;
  }
  // Only the version item can be overridden; other items, and a version not declared, are looked
  // up in the loaded module's manifest under the string base plus the item number. No value means
  // there is no such text.
  std::optional<std::string> MifString(const std::string& name, int item) const {
    if (item == KIV_MIFITEM_VERSION) {
      if (auto it = declared.find(name); it != declared.end() && it->second.version) {
        return it->second.version;
      }
    }
    const ModuleInfo* m = host.loader().Find(name);
    if (!m) return std::nullopt;
    auto s = m->mif.strings.find(static_cast<uint32_t>(KIV_MIFITEM_STRINGBASE + item));
    if (s == m->mif.strings.end()) return std::nullopt;
    return s->second;
  }
  // Falls back for each path separately: a scenario that gives only `mod` keeps the default
  // manifest path. For a module "a" the defaults are fs:/mod/a and fs:/mod/a/a.mif.
  std::string PathOf(const std::string& name, bool mif) const {
    auto it = paths.find(name);
    if (it != paths.end()) {
      const std::string& p = mif ? it->second.mif : it->second.mod;
      if (!p.empty()) return p;
    }
    return mif ? Cat("fs:/mod/", name, "/", name, ".mif") : Cat("fs:/mod/", name);
  }
};

using kit::Hex;

// Each query asks for a scripted result before it checks its arguments, so a fault answers even a
// bad call and leaves the output untouched. Every call is logged with its final result.
class ModInfoObj : public kit::RefCounted<IModInfo, ModInfoObj, KIVCLSID_MODINFO> {
 public:
  explicit ModInfoObj(ModInfoService& svc) : RefCounted(&kVtbl), svc_(svc) {}
  int GetClassModule(KivClsId cls, uint32_t flags, uint32_t* module) {
    int r = SUCCESS;
    if (auto f = svc_.faults.Result(ModInfoOp::kGetClassModule)) {
      r = static_cast<int>(*f);
    } else if (!module) {
      r = EBADPARM;
    } else {
      const std::string name = svc_.ModuleOf(cls);
      // A class without a module fails before IdOf runs, so no ID is used up, and *module is left
      // as it was.
      if (name.empty()) {
        r = EFAILED;
      } else {
        *module = svc_.IdOf(name);
      }
    }
    svc_.calls.Record(ModInfoOp::kGetClassModule, Cat(Hex(cls), " ", std::to_string(flags)), r);
    return r;
  }

  // Unlike GetClassModule, a module that is not installed also sets *module to 0, which is never a
  // valid ID.
  int GetModFromName(const char* name, uint32_t* module) {
    int r = SUCCESS;
    if (auto f = svc_.faults.Result(ModInfoOp::kGetModFromName)) {
      r = static_cast<int>(*f);
    } else if (!name || !module) {
      r = EBADPARM;
    } else if (!svc_.Installed(name)) {
      *module = 0;
      r = EFAILED;
    } else {
      *module = svc_.IdOf(name);
    }
    svc_.calls.Record(ModInfoOp::kGetModFromName, name ? name : "(null)", r);
    return r;
  }

  int GetMifItem(uint32_t module, int type, int id, int encoding, void* buf, int size, uint32_t) {
    int r = SUCCESS;
    // Looked up before the fault check because the log line below needs the name; an unknown ID is
    // logged as its number.
    const std::string* name = svc_.NameOf(module);
    if (auto f = svc_.faults.Result(ModInfoOp::kGetMifItem)) {
      r = static_cast<int>(*f);
    } else if (!buf || size <= 0) {
      r = EBADPARM;
    } else if (!name || type != KIV_MIFITEM_STRING || encoding != KIV_MIFITEM_NARROW) {
      r = EFAILED;
    } else if (auto text = svc_.MifString(*name, id)) {
      // Cuts a long text to fit and still answers SUCCESS: "3.1.5" into 4 bytes gives "3.1" and
      // the terminator. The subtraction cannot go below zero, since sizes of 0 or less were
      // refused above.
      const size_t n = std::min(text->size(), static_cast<size_t>(size) - 1);
      std::memcpy(buf, text->data(), n);
      static_cast<char*>(buf)[n] = 0;
    } else {
      r = EFAILED;
    }
    svc_.calls.Record(ModInfoOp::kGetMifItem,
                      (name ? *name : std::to_string(module)) + " " + std::to_string(type) + " " +
                          std::to_string(id),
                      r);
    return r;
  }

 private:
  using B = kit::Bridge<IModInfo, ModInfoObj>;
  // The slots are filled by position, so their order must follow the members of IModInfoVtbl.
  static constexpr IModInfoVtbl kVtbl = {
      B::Slot<&ModInfoObj::AddRef>, B::Slot<&ModInfoObj::Release>,
      B::Slot<&ModInfoObj::GetClassModule>, B::Slot<&ModInfoObj::GetModFromName>,
      B::Slot<&ModInfoObj::GetMifItem>};
  ModInfoService& svc_;
};

// Turns IDs into paths. It knows only IDs that GetClassModule or GetModFromName has already handed
// out in this host; others answer EBADPARM.
class ModPathObj : public kit::RefCounted<IModPathInfo, ModPathObj, KIVCLSID_MODPATHINFO> {
 public:
  explicit ModPathObj(ModInfoService& svc) : RefCounted(&kVtbl), svc_(svc) {}
  int GetMifPath(uint32_t m, char* buf, int n, int* size) {
    return Answer(ModInfoOp::kGetMifPath, true, m, buf, n, size);
  }
  int GetModPath(uint32_t m, char* buf, int n, int* size) {
    return Answer(ModInfoOp::kGetModPath, false, m, buf, n, size);
  }

 private:
  // A NULL buffer asks for the size (with the terminator); a buffer too small gets the size and
  // EBUFFERTOOSMALL, nothing copied.
  int Answer(ModInfoOp op, bool mif, uint32_t m, char* buf, int n, int* size) {
    int r = SUCCESS;
    std::string path;
    if (auto f = svc_.faults.Result(op)) {
      r = static_cast<int>(*f);
    } else if (!size || n < 0) {
      r = EBADPARM;
    } else if (const std::string* name = svc_.NameOf(m)) {
      path = svc_.PathOf(*name, mif);
      // Counts the terminator: fs:/mod/a has 9 characters and needs 10, so a buffer of 9 is too
      // small and one of 10 is filled. The size is stored before that test, so the caller learns
      // it in either case.
      const int need = static_cast<int>(path.size()) + 1;
      *size = need;
      if (buf && n < need) {
        r = EBUFFERTOOSMALL;
      } else if (buf) {
        std::memcpy(buf, path.c_str(), path.size() + 1);
      }
    } else {
      r = EBADPARM;
    }
    // Logs "2 size fs:/mod/a" for a size query and "2 buffer 10 fs:/mod/a" for a fill. The path is
    // left out when a fault or a bad argument ended the call before it was found.
    svc_.calls.Record(op,
                      Cat(std::to_string(m), buf ? " buffer " : " size",
                          buf ? std::to_string(n) : std::string(), path.empty() ? "" : " ", path),
                      r);
    return r;
  }
  using B = kit::Bridge<IModPathInfo, ModPathObj>;
  static constexpr IModPathInfoVtbl kVtbl = {
      B::Slot<&ModPathObj::AddRef>, B::Slot<&ModPathObj::Release>, B::Slot<&ModPathObj::GetMifPath>,
      B::Slot<&ModPathObj::GetModPath>};
  ModInfoService& svc_;
};

void Attach(Host& host) {
  // The service has to be stored in the host before the factories below are registered, because
  // they capture this plain pointer and give it to each object they create.
  auto* svc = host.SetExtension("modinfo", std::make_shared<ModInfoService>(host));
  host.AddService("modinfo", &svc->faults, &svc->calls);
  host.classes().Register(KIVCLSID_MODINFO, [svc](KivClsId, void** out) {
    *out = (new ModInfoObj(*svc))->iface();
    return SUCCESS;
  });
  host.classes().Register(KIVCLSID_MODPATHINFO, [svc](KivClsId, void** out) {
    *out = (new ModPathObj(*svc))->iface();
    return SUCCESS;
  });
}

// An empty `mod` or `mif` stands for a key left out, and PathOf then uses the default.
struct PathRow {
  std::string module, mod, mif;
};
struct ModuleRow {
  std::string name;
  // Optional, so that a row without the key can be told from one that sets an empty version.
  std::optional<std::string> version;
  bool installed = true;
};
struct ModInfoSection {
  std::vector<PathRow> paths;
  std::vector<ModuleRow> modules;
  std::vector<kit::FaultRule> faults;
};

const ScenarioSchema<ModInfoSection>& Schema() {
  using namespace scenario;
  // Built on the first call and kept for the whole program, so the returned reference stays valid.
  static const ScenarioSchema<ModInfoSection> schema(
      "[modinfo]",
      {
          Tables(
              "paths", &ModInfoSection::paths,
              ScenarioSchema<PathRow>("[[modinfo.paths]]",
                                      {
                                          Text("module", &PathRow::module, "the module").Required(),
                                          Text("mod", &PathRow::mod, "its folder"),
                                          Text("mif", &PathRow::mif, "its manifest"),
                                      }),
              "the folder (`mod`) and manifest (`mif`) paths the port answers for the module; "
              "a key left out keeps its default"),
          Tables("modules", &ModInfoSection::modules,
                 ScenarioSchema<ModuleRow>(
                     "[modinfo] modules",
                     {
                         Text("name", &ModuleRow::name, "the module").Required(),
                         Text("version", &ModuleRow::version, "its version item"),
                         Boolean("installed", &ModuleRow::installed, "whether the port has it"),
                     }),
                 "a module's version item (manifest string 1008, read with `GetMifItem`), or "
                 "`installed = false` for a module the port lacks (`GetModFromName` answers "
                 "EFAILED); the Flash player's six modules (flashcore, flashsound, flashvideo1, "
                 "flashvideo2, flashwidget, flashasext) are installed with version \"3.1.5\""),
          Faults(&ModInfoSection::faults, kit::OpTable::Of<ModInfoOp>(),
                 "see Faults: `GetClassModule`, `GetMifPath`, `GetModPath` (`result`; each size "
                 "query and each fill is a call), `GetModFromName`, `GetMifItem` (`result`)"),
      });
  return schema;
}

void ApplyModInfo(Host& host, const ModInfoSection& s, const ScenarioContext&) {
  ModInfoService* svc = host.Extension<ModInfoService>("modinfo");
  // A later row for the same module replaces both paths, so one giving only `mif` drops a `mod`
  // set earlier.
  for (const PathRow& p : s.paths) svc->paths[p.module] = {p.mod, p.mif};
  for (const ModuleRow& m : s.modules) {
    // Changes an existing entry in place: a row without a version keeps the one a fake declared,
    // while `installed` is always overwritten, with true when the key is left out.
    auto& entry = svc->declared[m.name];
    entry.installed = m.installed;
    if (m.version) entry.version = *m.version;
    svc->scripted.insert(m.name);
  }
  ArmFaults(svc->faults, s.faults);
}

}  // namespace

ServiceRegistration ModInfoRegistration() {
  return {"modinfo", Attach,
          [] { AddScenarioSection<ModInfoSection>("modinfo", Schema(), ApplyModInfo); }};
}

namespace modinfo {

void AddOutsideModule(Host& host, const std::string& name, const std::vector<KivClsId>& classes) {
  auto* svc = host.Extension<ModInfoService>("modinfo");
  if (!svc) return;
  // A class added again moves to the newest module name.
  for (KivClsId c : classes) svc->outside[c] = name;
}

void DeclareModule(Host& host, const std::string& name, const std::string& version) {
  auto* svc = host.Extension<ModInfoService>("modinfo");
  // A scenario's row wins whichever comes first: applied earlier, it makes this call do nothing;
  // applied later, it overwrites what is stored here. The whole module is protected, even if the
  // row set only `installed`.
  if (!svc || svc->scripted.count(name)) return;
  auto& e = svc->declared[name];
  e.installed = true;
  e.version = version;
}

std::string CallsText(Host& host) {
  auto* svc = host.Extension<ModInfoService>("modinfo");
  return svc ? svc->calls.Text() : "";
}

}  // namespace modinfo
}  // namespace pelk
