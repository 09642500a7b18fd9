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
#include "ScenarioSchema.h"

namespace pelk {
namespace {

// Puts one item store per host behind ICLIPBOARD. Attach creates this service as a host extension,
// and every Clipboard object refers to it, so objects share items, faults and call log. A call
// asks the fault script first, reaches the store only if no rule answers, and is then logged with
// its result. The `[clipboard]` section is parsed and checked by Schema, then ApplyClipboard
// places its items and arms its faults. At shutdown the remaining items are written to the output
// folder.
struct ClipboardService {
  clipboard::ClipboardStore store;
  kit::FaultScript<ClipOp> faults;
  kit::CallLog<ClipOp> calls;
};

// A std::string must not be built from a null pointer, so fault matching and the log get this text
// instead. The store still receives the original pointer and refuses it.
std::string Named(const char* name) { return name ? name : "(null)"; }

// Holds no items, so releasing an object loses nothing; the service must outlive it.
class Clipboard : public kit::RefCounted<IClipboard, Clipboard, KIVCLSID_CLIPBOARD> {
 public:
  explicit Clipboard(ClipboardService& svc) : RefCounted(&kVtbl), svc_(svc) {}
  void Clear() {
    // no_effect: the items stay.
    if (!svc_.faults.Next(ClipOp::kClear, {}, static_cast<unsigned>(kit::FaultKind::kNoEffect))) {
      svc_.store.Clear();
    }
    svc_.calls.Record(ClipOp::kClear, "", SUCCESS);
  }
  int SetData(const char* name, const void* data, int size) {
    int r;
    if (auto f = svc_.faults.Next(ClipOp::kSetData, Named(name),
                                  kit::FaultKind::kResult | kit::FaultKind::kNoEffect)) {
      // no_effect: answers success and keeps nothing.
      r = f->kind == kit::FaultKind::kResult ? static_cast<int>(f->value) : SUCCESS;
    } else {
      r = svc_.store.Set(name, data, size);
    }
    svc_.calls.Record(ClipOp::kSetData, Named(name) + " " + std::to_string(size), r);
    return r;
  }
  int GetData(const char* name, void* buf, int* size) {
    int r;
    // Taken before the store overwrites `*size` with the item's size: asking with 3 for a 4-byte
    // item logs 3, not 4. A null pointer logs -1.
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
  // The entries are positional and must follow the order of IClipboardVtbl.
  static constexpr IClipboardVtbl kVtbl = {
      B::Slot<&Clipboard::AddRef>, B::Slot<&Clipboard::Release>, B::Slot<&Clipboard::Clear>,
      B::Slot<&Clipboard::SetData>, B::Slot<&Clipboard::GetData>};
  ClipboardService& svc_;
};

// Writes one line per item in name order, as the map keeps them: three bytes 01 02 ff under
// TestData give `TestData 3 0102ff`. The error code keeps a failed folder creation from throwing.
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
  // The lambdas keep a plain pointer; the host's extension holds the service itself.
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
    // sscanf alone is too lenient: for `0g` it reads the 0 and reports success, so both characters
    // are checked as well. On failure `out` may already hold the earlier pairs.
    if (std::sscanf(text.c_str() + i, "%2x", &v) != 1 || !std::isxdigit(text[i]) ||
        !std::isxdigit(text[i + 1])) {
      return false;
    }
    out->push_back(static_cast<uint8_t>(v));
  }
  return true;
}

// The optionals tell an absent key from an empty string. `bytes` is no key: the schema's check
// fills it from whichever of the two was given.
struct Item {
  std::string name;
  std::optional<std::string> text, hex;
  std::vector<uint8_t> bytes;
};
struct ClipboardSection {
  std::vector<Item> items;
  std::vector<kit::FaultRule> faults;
};

const ScenarioSchema<ClipboardSection>& Schema() {
  using namespace scenario;
  static const ScenarioSchema<ClipboardSection> schema(
      "[clipboard]",
      {
          Tables("items", &ClipboardSection::items,
                 ScenarioSchema<Item>(
                     "[clipboard] items",
                     {
                         Text("name", &Item::name, "the item's name").Required(),
                         Text("text", &Item::text, "its bytes as text"),
                         Text("hex", &Item::hex, "its bytes as pairs of hex digits"),
                     },
                     [](const ScenarioContext& c, const toml::table& t, Item& item) {
                       if (!clipboard::ClipboardStore::NameOk(item.name.c_str())) {
                         return c.Error(t, "bad clipboard item name '" + item.name + "'");
                       }
                       // Equal means both or neither were given.
                       if (item.text.has_value() == item.hex.has_value()) {
                         return c.Error(t, "give exactly one of 'text' and 'hex'");
                       }
                       if (item.text) {
                         item.bytes.assign(item.text->begin(), item.text->end());
                       } else if (!ParseHex(*item.hex, &item.bytes)) {
                         c.Error(t, "'hex' must be pairs of hex digits");
                       }
                     }),
                 "items placed before the run (exactly one of `text` and `hex`, pairs of hex "
                 "digits)"),
          Faults(&ClipboardSection::faults, kit::OpTable::Of<ClipOp>(),
                 "see Faults: `SetData`, `GetData` (`result`; `:NAME` for one item), `SetData` "
                 "(`no_effect`: answers 0 and keeps nothing), `Clear` (`no_effect`: the items "
                 "stay)"),
      });
  return schema;
}

void ApplyClipboard(Host& host, const ClipboardSection& s, const ScenarioContext&) {
  ClipboardService* svc = host.Extension<ClipboardService>("clipboard");
  // Goes straight to the store, past faults and call log. Of two items with one name the later
  // wins.
  for (const Item& item : s.items) svc->store.Put(item.name, item.bytes);
  ArmFaults(svc->faults, s.faults);
}

}  // namespace

ServiceRegistration ClipboardRegistration() {
  return {"clipboard", Attach,
          [] { AddScenarioSection<ClipboardSection>("clipboard", Schema(), ApplyClipboard); }};
}

}  // namespace pelk
