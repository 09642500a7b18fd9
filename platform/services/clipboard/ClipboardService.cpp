// The ICLIPBOARD object over the host's one ClipboardStore.
#include "ClipboardService.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "Bridge.h"
#include "CallLog.h"
#include "Classes.h"
#include "ClipboardStore.h"
#include "FaultScript.h"
#include "Scenario.h"

namespace pelk {
namespace {

struct ClipboardService {
  clipboard::ClipboardStore store;
  kit::FaultScript<ClipOp> faults;
  kit::CallLog<ClipOp> calls;
};

std::string Named(const char* name) { return name ? name : "(null)"; }

class Clipboard : public kit::RefCounted<IClipboard, Clipboard, KIVCLSID_CLIPBOARD> {
 public:
  explicit Clipboard(ClipboardService& svc) : RefCounted(&kVtbl), svc_(svc) {}
  void Clear() {
    svc_.store.Clear();
    svc_.calls.Record(ClipOp::kClear, "", SUCCESS);
  }
  int SetData(const char* name, const void* data, int size) {
    int r;
    if (auto f = svc_.faults.Result(ClipOp::kSetData, Named(name))) {
      r = static_cast<int>(*f);
    } else {
      r = svc_.store.Set(name, data, size);
    }
    svc_.calls.Record(ClipOp::kSetData, Named(name) + " " + std::to_string(size), r);
    return r;
  }
  int GetData(const char* name, void* buf, int* size) {
    int r;
    int asked = size ? *size : -1;
    if (auto f = svc_.faults.Result(ClipOp::kGetData, Named(name))) {
      r = static_cast<int>(*f);
    } else {
      r = svc_.store.Get(name, buf, size);
    }
    svc_.calls.Record(ClipOp::kGetData, Named(name) + " " + std::to_string(asked), r);
    return r;
  }

 private:
  using B = kit::Bridge<IClipboard, Clipboard>;
  static constexpr IClipboardVtbl kVtbl = {
      B::Slot<&Clipboard::AddRef>, B::Slot<&Clipboard::Release>, B::Slot<&Clipboard::Clear>,
      B::Slot<&Clipboard::SetData>, B::Slot<&Clipboard::GetData>};
  ClipboardService& svc_;
};

void WriteListing(const ClipboardService& svc, const std::filesystem::path& out) {
  std::error_code ec;
  std::filesystem::create_directories(out, ec);
  std::ofstream f(out / "clipboard.txt", std::ios::binary);
  for (const auto& [name, bytes] : svc.store.items()) {
    f << name << " " << bytes.size() << " ";
    char hex[3];
    for (uint8_t b : bytes) {
      std::snprintf(hex, sizeof hex, "%02x", b);
      f << hex;
    }
    f << "\n";
  }
}

void Attach(Host& host) {
  auto* svc = host.SetExtension("clipboard", std::make_shared<ClipboardService>());
  host.AddService("clipboard", &svc->faults, &svc->calls);
  host.classes().Register(KIVCLSID_CLIPBOARD, [svc](KivClsId, void** out) {
    *out = (new Clipboard(*svc))->iface();
    return SUCCESS;
  });
  std::filesystem::path out = host.options().outDir;
  host.AtShutdown([svc, out] { WriteListing(*svc, out); });
}

bool ParseHex(const std::string& text, std::vector<uint8_t>* out) {
  if (text.size() % 2) return false;
  for (size_t i = 0; i < text.size(); i += 2) {
    unsigned v = 0;
    if (std::sscanf(text.c_str() + i, "%2x", &v) != 1 || !std::isxdigit(text[i]) ||
        !std::isxdigit(text[i + 1])) {
      return false;
    }
    out->push_back(static_cast<uint8_t>(v));
  }
  return true;
}

void ApplyClipboard(Host* host, const std::string& file, const toml::node& node,
                    ScenarioErrors& errors) {
  const auto* t = node.as_table();
  if (!t) return errors.Add(ScenarioWhere(file, node), "[clipboard] must be a table");
  ScenarioCheckKeys(file, "[clipboard]", *t, {"faults", "items"}, errors);
  ClipboardService* svc = host ? host->Extension<ClipboardService>("clipboard") : nullptr;
  if (const toml::node* items = t->get("items")) {
    ScenarioEachTable(file, *items, "items", errors, [&](const toml::table& item) {
      ScenarioCheckKeys(file, "[clipboard] items", item, {"name", "text", "hex"}, errors);
      std::string name, text, hex;
      if (!ScenarioRead(file, item, "name", &name, errors, true)) return;
      if (!clipboard::ClipboardStore::NameOk(name.c_str())) {
        return errors.Add(ScenarioWhere(file, item), "bad clipboard item name '" + name + "'");
      }
      bool hasText = ScenarioRead(file, item, "text", &text, errors);
      bool hasHex = ScenarioRead(file, item, "hex", &hex, errors);
      std::vector<uint8_t> bytes(text.begin(), text.end());
      if (hasText == hasHex) {
        return errors.Add(ScenarioWhere(file, item), "give exactly one of 'text' and 'hex'");
      }
      if (hasHex && (bytes.clear(), !ParseHex(hex, &bytes))) {
        return errors.Add(ScenarioWhere(file, item), "'hex' must be pairs of hex digits");
      }
      if (svc) svc->store.Put(name, std::move(bytes));
    });
  }
  ScenarioReadFaults(file, "[clipboard]", *t, kit::OpTable(OpNames(ClipOp{})),
                     svc ? &svc->faults : nullptr, errors);
}

}  // namespace

ServiceRegistration ClipboardRegistration() {
  return {"clipboard", Attach, [] { AddScenarioSection("clipboard", ApplyClipboard); }};
}

}  // namespace pelk
