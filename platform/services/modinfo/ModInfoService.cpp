// The module-information objects over one table per host: outside modules declared by fakes,
// the loader's modules, the IDs handed out and the paths a scenario gives.
#include "ModInfoService.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "Bridge.h"
#include "CallLog.h"
#include "Classes.h"
#include "FaultScript.h"
#include "KivError.h"
#include "KivModInfo.h"
#include "Loader.h"
#include "Scenario.h"

namespace pelk {
namespace {

#define MODINFO_OPS(X) X(GetClassModule) X(GetMifPath) X(GetModPath)
PELK_KIT_OPS(ModInfoOp, MODINFO_OPS)

// Joins texts by appending (GCC 12 at -O3 warns on chains that begin with a literal).
template <class... A>
std::string Cat(const A&... parts) {
  std::string s;
  (s.append(std::string_view(parts)), ...);
  return s;
}

struct ModInfoService {
  explicit ModInfoService(Host& h) : host(h) {}
  Host& host;
  std::map<KivClsId, std::string> outside;  // class -> outside module
  std::map<std::string, uint32_t> ids;      // module -> ID
  struct Paths {
    std::string mod, mif;
  };
  std::map<std::string, Paths> paths;  // a scenario's paths per module
  kit::FaultScript<ModInfoOp> faults;
  kit::CallLog<ModInfoOp> calls;

  std::string ModuleOf(KivClsId cls) const {
    auto it = outside.find(cls);
    return it != outside.end() ? it->second : host.loader().ModuleForClass(cls);
  }
  uint32_t IdOf(const std::string& name) {
    auto it = ids.find(name);
    if (it != ids.end()) return it->second;
    const uint32_t id = static_cast<uint32_t>(ids.size()) + 1;
    ids[name] = id;
    return id;
  }
  const std::string* NameOf(uint32_t id) const {
    for (const auto& [name, i] : ids) {
      if (i == id) return &name;
    }
    return nullptr;
  }
  std::string PathOf(const std::string& name, bool mif) const {
    auto it = paths.find(name);
    if (it != paths.end()) {
      const std::string& p = mif ? it->second.mif : it->second.mod;
      if (!p.empty()) return p;
    }
    return mif ? Cat("fs:/mod/", name, "/", name, ".mif") : Cat("fs:/mod/", name);
  }
};

std::string Hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", v);
  return b;
}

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
      if (name.empty()) {
        r = EFAILED;
      } else {
        *module = svc_.IdOf(name);
      }
    }
    svc_.calls.Record(ModInfoOp::kGetClassModule, Cat(Hex(cls), " ", std::to_string(flags)), r);
    return r;
  }

 private:
  using B = kit::Bridge<IModInfo, ModInfoObj>;
  static constexpr IModInfoVtbl kVtbl = {B::Slot<&ModInfoObj::AddRef>,
                                         B::Slot<&ModInfoObj::Release>,
                                         B::Slot<&ModInfoObj::GetClassModule>};
  ModInfoService& svc_;
};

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
    svc_.calls.Record(op,
                      Cat(std::to_string(m), buf ? " buffer " : " size",
                          buf ? std::to_string(n) : std::string(), path.empty() ? "" : " ", path),
                      r);
    return r;
  }
  using B = kit::Bridge<IModPathInfo, ModPathObj>;
  static constexpr IModPathInfoVtbl kVtbl = {
      B::Slot<&ModPathObj::AddRef>, B::Slot<&ModPathObj::Release>,
      B::Slot<&ModPathObj::GetMifPath>, B::Slot<&ModPathObj::GetModPath>};
  ModInfoService& svc_;
};

void Attach(Host& host) {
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

void ApplyModInfo(Host* host, const std::string& file, const toml::node& node,
                  ScenarioErrors& errors) {
  const auto* t = node.as_table();
  if (!t) return errors.Add(ScenarioWhere(file, node), "[modinfo] must be a table");
  ScenarioCheckKeys(file, "[modinfo]", *t, {"faults", "paths"}, errors);
  ModInfoService* svc = host ? host->Extension<ModInfoService>("modinfo") : nullptr;
  if (const toml::node* n = t->get("paths")) {
    ScenarioEachTable(file, *n, "paths", errors, [&](const toml::table& pt) {
      ScenarioCheckKeys(file, "[[modinfo.paths]]", pt, {"module", "mod", "mif"}, errors);
      std::string module, mod, mif;
      if (!ScenarioRead(file, pt, "module", &module, errors, true)) return;
      ScenarioRead(file, pt, "mod", &mod, errors);
      ScenarioRead(file, pt, "mif", &mif, errors);
      if (svc) svc->paths[module] = {mod, mif};
    });
  }
  ScenarioReadFaults(file, "[modinfo]", *t, kit::OpTable(OpNames(ModInfoOp{})),
                     svc ? &svc->faults : nullptr, errors);
}

}  // namespace

ServiceRegistration ModInfoRegistration() {
  return {"modinfo", Attach, [] { AddScenarioSection("modinfo", ApplyModInfo); }};
}

namespace modinfo {

void AddOutsideModule(Host& host, const std::string& name, const std::vector<KivClsId>& classes) {
  auto* svc = host.Extension<ModInfoService>("modinfo");
  if (!svc) return;
  for (KivClsId c : classes) svc->outside[c] = name;
}

std::string CallsText(Host& host) {
  auto* svc = host.Extension<ModInfoService>("modinfo");
  return svc ? svc->calls.Text() : "";
}

}  // namespace modinfo
}  // namespace pelk
