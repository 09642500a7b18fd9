// IKeysMapping over the host's one table, and the resource extension.
#include "KeysService.h"

#include <cstdio>
#include <memory>
#include <string>

#include "Bridge.h"
#include "CallLog.h"
#include "Classes.h"
#include "FaultScript.h"
#include "Files.h"
#include "Hex.h"
#include "KivError.h"
#include "KivKeysMapping.h"
#include "Loader.h"
#include "Resources.h"
#include "ScenarioSchema.h"
#include "ZepResourceExt.h"

namespace pelk {
namespace {

// Answers key-mapping and resource-string calls from one KeysService per host, which holds the
// scripted table, the counters, the faults and the call log. Attach creates it and registers the
// class factories, whose objects keep a reference to it. ApplyKeys fills the table and arms the
// faults from a scenario, so it needs Attach to have run. GetMapping, SetLog and GetString ask for
// a scripted fault first, do their work only without one, and record the outcome before returning.
constexpr KivClsId kOldestExtraClass = 0x0101280F;

struct KeysService {
  explicit KeysService(Host& h) : host(h) {}
  Host& host;
  keys::KeysState state;
  kit::FaultScript<KeysOp> faults;
  kit::CallLog<KeysOp> calls;
};

std::string Hex(uint32_t v) { return kit::HexLower(v, 0); }

class KeysMapping : public kit::RefCounted<IKeysMapping, KeysMapping, KIVCLSID_KEYSMAPPING> {
 public:
  explicit KeysMapping(KeysService& svc) : RefCounted(&kVtbl), svc_(svc) {}

  // A scripted fault wins even over a null mapped. On failure *mapped is left as it was, and the
  // logged arguments have no " = " part.
  int GetMapping(uint16_t key, uint32_t modifiers, uint16_t* mapped) {
    int r = SUCCESS;
    std::string out;
    if (auto f = svc_.faults.Result(KeysOp::kGetMapping)) {
      r = static_cast<int>(*f);
    } else if (!mapped) {
      r = EBADPARM;
    } else if (auto it = svc_.state.table.find({key, modifiers}); it != svc_.state.table.end()) {
      *mapped = it->second;
      out = " = " + std::to_string(it->second);
    } else {
      r = ENOSUCH;
    }
    svc_.calls.Record(KeysOp::kGetMapping, std::to_string(key) + " " + Hex(modifiers) + out, r);
    return r;
  }

 private:
  using B = kit::Bridge<IKeysMapping, KeysMapping>;
  // The initialisers are positional, so their order has to follow the members of IKeysMappingVtbl.
  static constexpr IKeysMappingVtbl kVtbl = {
      B::Slot<&KeysMapping::AddRef>, B::Slot<&KeysMapping::Release>,
      B::Slot<&KeysMapping::QueryInterface>, B::Slot<&KeysMapping::GetMapping>};
  KeysService& svc_;
};

class ResourceExt : public kit::RefCounted<IZepResourceExt, ResourceExt> {
 public:
  // Counted up here and down in the destructor, so liveExtensions is back at zero only when the
  // objects made have been destroyed.
  explicit ResourceExt(KeysService& svc) : RefCounted(&kVtbl), svc_(svc) {
    ++svc_.state.liveExtensions;
  }
  ~ResourceExt() { --svc_.state.liveExtensions; }

  // A null log succeeds without being counted, and a faulted call is not counted either; the
  // pointer itself is not kept.
  int SetLog(IZEPLOG* log) {
    int r = SUCCESS;
    if (auto f = svc_.faults.Result(KeysOp::kSetLog)) {
      r = static_cast<int>(*f);
    } else if (log) {
      ++svc_.state.setLogCalls;
    }
    svc_.calls.Record(KeysOp::kSetLog, log ? "log" : "(null)", r);
    return r;
  }

  int GetString(uint16_t id, char** text, uint32_t flags, const char* file) {
    int r = SUCCESS;
    // Cleared before the fault check, so a caller that passed text sees null after any failure.
    if (text) *text = nullptr;
    if (auto f = svc_.faults.Result(KeysOp::kGetString)) {
      r = static_cast<int>(*f);
    } else if (!text || !file) {
      r = EBADPARM;
    } else {
      r = Lookup(id, file);
      // Hands out a pointer into value_, so the text lasts until the next successful lookup on
      // this object or the object's destruction; a caller that needs it longer must copy it.
      if (r == SUCCESS) *text = value_.data();
    }
    svc_.calls.Record(KeysOp::kGetString,
                      std::to_string(id) + " " + Hex(flags) + " " + (file ? file : "(null)"), r);
    return r;
  }

 private:
  // Maps the name as the calling module sees it, then gets the file and finds the string. A name
  // that does not map and a path without a resource file both give EFILENOEXISTS, while a hidden
  // string looks the same as an absent one. value_ changes only on success.
  int Lookup(uint16_t id, const std::string& file) {
    Files& files = svc_.host.files();
    auto path = files.Map(file, files.Caller());
    if (!path) return EFILENOEXISTS;
    const ResourceFile* rf = svc_.host.resources().Get(*path);
    if (!rf) return EFILENOEXISTS;
    auto it = rf->strings.find(id);
    if (it == rf->strings.end() || svc_.host.resources().IsHidden(*path, id)) return ENOSUCH;
    value_ = it->second;
    return SUCCESS;
  }

  using B = kit::Bridge<IZepResourceExt, ResourceExt>;
  static constexpr IZepResourceExtVtbl kVtbl = {
      B::Slot<&ResourceExt::AddRef>, B::Slot<&ResourceExt::Release>, B::Slot<&ResourceExt::SetLog>,
      B::Slot<&ResourceExt::GetString>};
  KeysService& svc_;
  std::string value_;
};

void Attach(Host& host) {
  // The host takes the shared pointer; the factories below capture the raw one, so they rely on
  // the host keeping the extension.
  auto* svc = host.SetExtension("keys", std::make_shared<KeysService>(host));
  host.AddService("keys", &svc->faults, &svc->calls);
  host.classes().Register(KIVCLSID_KEYSMAPPING, [svc](KivClsId, void** out) {
    *out = (new KeysMapping(*svc))->iface();
    return SUCCESS;
  });
  host.classes().Register(ZEPCLSID_RESOURCEEXT, [svc](KivClsId, void** out) {
    *out = (new ResourceExt(*svc))->iface();
    return SUCCESS;
  });
  // A module that brings its own component of the oldest build's kind keeps it; every other
  // module is given the platform's.
  Host* h = &host;
  host.classes().Register(kOldestExtraClass, [svc, h](KivClsId cls, void** out) {
    // Both tests count: when a module other than the caller serves the class, the caller still
    // gets the platform's object.
    if (h->loader().Serves(cls) && h->loader().ModuleForClass(cls) == h->files().Caller()) {
      return h->loader().CreateInstance(cls, out);
    }
    *out = (new ResourceExt(*svc))->iface();
    return SUCCESS;
  });
}

struct Mapping {
  uint16_t key = 0, mapped = 0;
  uint32_t modifiers = 0;
};
struct KeysSection {
  std::vector<Mapping> mappings;
  std::vector<kit::FaultRule> faults;
};

const ScenarioSchema<KeysSection>& Schema() {
  using namespace scenario;
  static const ScenarioSchema<KeysSection> schema(
      "[keys]",
      {
          Tables(
              "mappings", &KeysSection::mappings,
              ScenarioSchema<Mapping>(
                  "[keys] mappings",
                  {
                      Integer("key", &Mapping::key, 0, kU16, "the key code").Required(),
                      Integer("modifiers", &Mapping::modifiers, 0, kU32, "the modifiers")
                          .Required(),
                      Integer("mapped", &Mapping::mapped, 0, kU16, "the key it maps to").Required(),
                  }),
              "the device's table: `key` pressed with `modifiers` maps to `mapped`; any other "
              "combination is not mapped"),
          Faults(&KeysSection::faults, kit::OpTable::Of<KeysOp>(),
                 "see Faults: `result` on `GetMapping`, `GetString` and `SetLog`"),
      });
  return schema;
}

void ApplyKeys(Host& host, const KeysSection& s, const ScenarioContext&) {
  KeysService* svc = host.Extension<KeysService>("keys");
  // A later entry for the same key and modifiers replaces an earlier one: (5, 0) to 7 and then (5,
  // 0) to 9 leaves 9.
  for (const Mapping& m : s.mappings) svc->state.table[{m.key, m.modifiers}] = m.mapped;
  ArmFaults(svc->faults, s.faults);
}

}  // namespace

ServiceRegistration KeysRegistration() {
  return {"keys", Attach, [] { AddScenarioSection<KeysSection>("keys", Schema(), ApplyKeys); }};
}

namespace keys {

KeysState* StateOf(Host& host) {
  auto* svc = host.Extension<KeysService>("keys");
  return svc ? &svc->state : nullptr;
}

std::string CallsText(Host& host) {
  auto* svc = host.Extension<KeysService>("keys");
  return svc ? svc->calls.Text() : "";
}

}  // namespace keys
}  // namespace pelk
