// The battery, its model and its notifier.
#include "BatteryService.h"

#include <deque>
#include <memory>
#include <string>

#include "Bridge.h"
#include "CallLog.h"
#include "Classes.h"
#include "FaultScript.h"
#include "KivBattery.h"
#include "KivError.h"
#include "Notifications.h"
#include "ScenarioSchema.h"

namespace pelk {
namespace {

// Plays a scripted battery to the modules a host runs. The scenario's start values go into the
// shared state, and its timeline rows become host timers that end in BatteryService::Run, which
// stores the new value, then sends a model event to the linked listeners, then a notification to
// the notifier. Battery objects hold no values of their own: they read the service's state and
// hand out its single BatteryModel, so listeners added through one battery are seen through
// another. Attach has to run before ApplyBattery, which looks up the extension that Attach stores.
struct TimelineRow {
  int64_t at = 0;
  int item = -1;  // 0-3, or -1 for a raw row
  uint32_t value = 0;
  bool notify = true;
  bool model = true;
  uint32_t rawMask = 0;
  uint32_t rawCode = 0;
};

struct BatteryService;

// The model every battery object answers: listeners are nodes owned by the listener, linked in
// a ring through the model's own head node.
class BatteryModel : public kit::RefCounted<IModel, BatteryModel, KIVIID_MODEL> {
 public:
  // An empty ring is the head pointing at itself both ways, so adding, walking and unlinking need
  // no special case for the first or last listener.
  explicit BatteryModel(BatteryService& svc) : RefCounted(&kVtbl), svc_(svc) {
    head_.pNext = head_.pPrev = &head_;
  }
  void LastRelease() {}  // device-wide: lives as long as the host

  int AddListener(ModelListener* pl);
  void Notify(ModelEvent* ev) { Send(ev); }
  // Calls every linked listener with the event; a listener may cancel itself (or another)
  // meanwhile.
  void Send(ModelEvent* ev);
  // Counts by walking the ring, because Cancel is static and has no way to keep a counter in the
  // service up to date.
  int Linked() const {
    int n = 0;
    for (const ModelListener* l = head_.pNext; l != &head_; l = l->pNext) ++n;
    return n;
  }

 private:
  // Reached through the node's pfnCancel, so it works from the node alone: the neighbours are
  // joined and the node's links cleared. The cleared links make a second cancel return at the
  // guard. The listener function and its data stay, so the owner can add the node again.
  static void Cancel(ModelListener* pl) {
    if (!pl || !pl->pNext || !pl->pPrev) return;
    pl->pPrev->pNext = pl->pNext;
    pl->pNext->pPrev = pl->pPrev;
    pl->pNext = pl->pPrev = nullptr;
    pl->pfnCancel = nullptr;
    pl->pOwner = nullptr;
  }
  using B = kit::Bridge<IModel, BatteryModel>;
  // The slots are matched by position, so their order has to follow IModelVtbl.
  static constexpr IModelVtbl kVtbl = {
      B::Slot<&BatteryModel::AddRef>, B::Slot<&BatteryModel::Release>,
      B::Slot<&BatteryModel::QueryInterface>, B::Slot<&BatteryModel::AddListener>,
      B::Slot<&BatteryModel::Notify>};
  BatteryService& svc_;
  // Marks the end of a walk by its address and is never called as a listener. The ring holds
  // pointers to it, so the model must stay where it was built.
  ModelListener head_{};
};

struct BatteryService {
  // The model gets a reference to a service whose later members are not built yet, so its
  // constructor may store the reference but not use it.
  explicit BatteryService(Host& h) : host(h), model(*this) {}
  Host& host;
  battery::BatteryState state;
  BatteryModel model;
  // A deque, because timers keep pointers to its rows and push_back leaves those valid; a growing
  // vector would move them.
  std::deque<TimelineRow> timeline;
  kit::FaultScript<BatteryOp> faults;
  kit::CallLog<BatteryOp> calls;

  // Plays one row. Item 2 with value 1 stores values[2] = 1 and sends model code 3 and mask 4. A
  // raw row sends its own mask and code and leaves the values alone. A mask or code of 0 sends
  // nothing of that kind.
  void Run(const TimelineRow& row) {
    static constexpr uint32_t kMasks[4] = {1, 2, 4, 8};
    uint32_t mask = row.rawMask;
    uint32_t code = row.rawCode;
    if (row.item >= 0) {
      state.values[row.item] = row.value;
      mask = row.notify ? kMasks[row.item] : 0;
      code = row.model ? static_cast<uint32_t>(row.item + 1) : 0;
    }
    // The value is already stored here, so a listener that calls GetBatteryItem from its callback
    // reads the new one.
    if (code) {
      ModelEvent ev{code, model.iface(), row.value};
      ++state.modelEventsSent;
      // Logged before sending, so the listener count is the one before any callback cancels, and
      // calls made by listeners appear after this entry.
      calls.Record(BatteryOp::kModelEvent, std::to_string(code) + " " + std::to_string(row.value),
                   model.Linked());
      model.Send(&ev);
    }
    if (mask) {
      ++state.notificationsSent;
      // The value itself travels in the pointer-sized data word; it is not an address to read
      // from.
      int r = host.notifications().Notify(KIVCLSID_BATTERYNOTIFIER, mask,
                                          reinterpret_cast<void*>(uintptr_t{row.value}));
      calls.Record(BatteryOp::kNotify, std::to_string(mask) + " " + std::to_string(row.value), r);
    }
  }
};

// Links the node at the tail, so listeners are called in the order they were added. A scripted
// result or a null node changes nothing in the ring, and the outcome is logged either way.
int BatteryModel::AddListener(ModelListener* pl) {
  int r = SUCCESS;
  if (auto f = svc_.faults.Result(BatteryOp::kAddListener)) {
    r = static_cast<int>(*f);
  } else if (!pl) {
    r = EBADPARM;
  } else {
    pl->pNext = &head_;
    pl->pPrev = head_.pPrev;
    // The old tail must be pointed at the new node before head_.pPrev is overwritten, since that
    // field is how the old tail is found.
    head_.pPrev->pNext = pl;
    head_.pPrev = pl;
    pl->pfnCancel = Cancel;
    pl->pOwner = iface();
    svc_.state.listeners = Linked();
  }
  svc_.calls.Record(BatteryOp::kAddListener, "", r);
  return r;
}

void BatteryModel::Send(ModelEvent* ev) {
  ev->pModel = iface();
  // Mark the listeners of this round first: one added during it waits for the next event.
  std::vector<ModelListener*> round;
  for (ModelListener* l = head_.pNext; l != &head_; l = l->pNext) round.push_back(l);
  // A callback may have cancelled a node of this round, so each one is searched for in the ring by
  // address before it is read. If A cancels B, B is not found and its memory, perhaps already
  // freed, is not touched.
  for (ModelListener* l : round) {
    bool linked = false;
    for (ModelListener* x = head_.pNext; x != &head_; x = x->pNext) linked = linked || x == l;
    if (linked && l->pfnListener) l->pfnListener(l->pListenerData, ev);
  }
  // Callbacks may have cancelled listeners, so the published count is taken again.
  svc_.state.listeners = Linked();
}

class Battery : public kit::RefCounted<IBattery, Battery, KIVCLSID_BATTERY> {
 public:
  explicit Battery(BatteryService& svc) : RefCounted(&kVtbl), svc_(svc) {}

  // Runs when the last reference goes. The count covers the shared model, so listeners added
  // through another battery count here too.
  void LastRelease() {
    svc_.state.listeners = svc_.model.Linked();
    if (svc_.state.listeners) ++svc_.state.releasedWithListeners;
    delete this;
  }

  // The battery's model (a scripted fault refuses it).
  int QueryOther(KivClsId id, void** out) {
    if (id != KIVIID_MODEL) return Refuse(out);
    int r = SUCCESS;
    *out = nullptr;
    // A scripted refusal leaves the output null and takes no reference; otherwise the caller owns
    // the reference added below and must release it.
    if (auto f = svc_.faults.Result(BatteryOp::kQueryModel)) {
      r = static_cast<int>(*f);
    } else {
      svc_.model.AddRef();
      *out = svc_.model.iface();
    }
    svc_.calls.Record(BatteryOp::kQueryModel, "", r);
    return r;
  }

  // The fault is looked up first, so a scripted result also wins over bad arguments. On any
  // failure the output is left as it was.
  int GetBatteryItem(uint32_t item, uint32_t* value) {
    int r = SUCCESS;
    if (auto f = svc_.faults.Result(BatteryOp::kGetBatteryItem, std::to_string(item))) {
      r = static_cast<int>(*f);
    } else if (item > 3 || !value) {
      r = EBADPARM;
    } else {
      *value = svc_.state.values[item];
    }
    svc_.calls.Record(BatteryOp::kGetBatteryItem, std::to_string(item), r);
    return r;
  }

 private:
  using B = kit::Bridge<IBattery, Battery>;
  static constexpr IBatteryVtbl kVtbl = {B::Slot<&Battery::AddRef>, B::Slot<&Battery::Release>,
                                         B::Slot<&Battery::QueryInterface>,
                                         B::Slot<&Battery::GetBatteryItem>};
  BatteryService& svc_;
};

// The class factory keeps the plain service pointer, so the extension has to outlive the
// registered class.
void Attach(Host& host) {
  auto* svc = host.SetExtension("battery", std::make_shared<BatteryService>(host));
  host.AddService("battery", &svc->faults, &svc->calls);
  host.classes().Register(KIVCLSID_BATTERY, [svc](KivClsId, void** out) {
    *out = (new Battery(*svc))->iface();
    return SUCCESS;
  });
}

// Gives the index used for the stored values, the masks and the event codes. The schema must
// reject -1, since Run would take it for a raw row.
int ItemNamed(const std::string& s) {
  if (s == "status") return 0;
  if (s == "level") return 1;
  if (s == "charger") return 2;
  if (s == "external") return 3;
  return -1;
}

struct BatteryRow {
  int64_t at = 0;
  // Optional, so that a row without the key differs from one giving 0.
  std::optional<std::string> item;
  std::optional<uint32_t> mask, code;
  uint32_t value = 0;
  bool notify = true, model = true;
};
struct BatterySection {
  std::optional<uint32_t> values[4];  // status, level, charger, external
  std::vector<BatteryRow> timeline;
  std::vector<kit::FaultRule> faults;
};

template <int I>
ScenarioKey<BatterySection> StartValue(const char* key, const char* meaning) {
  return scenario::Custom<BatterySection>(
      key, "integer", meaning,
      [key](const ScenarioContext& c, const toml::node& n, BatterySection& s) {
        auto v = scenario::detail::Integer(c, key, n, 0, scenario::kU32);
        if (v) s.values[I] = static_cast<uint32_t>(*v);
        return v.has_value();
      });
}

const ScenarioSchema<BatterySection>& Schema() {
  using namespace scenario;
  using R = BatteryRow;
  static const ScenarioSchema<BatterySection> schema(
      "[battery]",
      {
          StartValue<0>("status", "the start status"),
          StartValue<1>("level",
                        "the start level: low 16 bits the level, high 16 the scale (default "
                        "80/100)"),
          StartValue<2>("charger", "the start charger status"),
          StartValue<3>("external", "the start external power status"),
          Tables("timeline", &BatterySection::timeline,
                 ScenarioSchema<R>(
                     "[battery] timeline",
                     {
                         Integer("at", &R::at, 0, kI32Max, "virtual ms").Required(),
                         Text("item", &R::item, "the item"),
                         Integer("value", &R::value, 0, kU32, "the value"),
                         Boolean("notify", &R::notify, "tell the notifier's applets"),
                         Boolean("model", &R::model, "tell the model's listeners"),
                         Integer("mask", &R::mask, 0, kU32, "a raw notification mask"),
                         Integer("code", &R::code, 0, kU32, "a raw model event code"),
                     },
                     [](const ScenarioContext& c, const toml::table& t, R& r) {
                       // Counts keys present in the table, so `mask = 0` still counts as given and
                       // cannot be combined with an item.
                       if (CountGiven(t, {"item", "mask", "code"}) != 1) {
                         c.Error(t,
                                 "[battery] timeline: a row gives exactly one of item, mask and "
                                 "code");
                       } else if (r.item && ItemNamed(*r.item) < 0) {
                         c.Error(t, "[battery] unknown item " + *r.item);
                       }
                     }),
                 "a change of `item` (`\"status\"`, `\"level\"`, `\"charger\"`, `\"external\"`) "
                 "told as a notification unless `notify = false` and as a model event unless "
                 "`model = false`; or a raw notification `mask`; or a raw model event `code`"),
          Faults(&BatterySection::faults, kit::OpTable::Of<BatteryOp>(),
                 "see Faults: `result` on `GetBatteryItem` (sub-key the item, "
                 "`\"GetBatteryItem:1\"`), `QueryModel`, `AddListener`"),
      });
  return schema;
}

void ApplyBattery(Host& host, const BatterySection& s, const ScenarioContext&) {
  BatteryService* svc = host.Extension<BatteryService>("battery");
  for (int i = 0; i < 4; ++i) {
    if (s.values[i]) svc->state.values[i] = *s.values[i];
  }
  for (const BatteryRow& row : s.timeline) {
    TimelineRow r;
    r.at = row.at;
    r.value = row.value;
    r.notify = row.notify;
    r.model = row.model;
    if (row.item) r.item = ItemNamed(*row.item);
    if (row.mask) r.rawMask = *row.mask;
    if (row.code) r.rawCode = *row.code;
    svc->timeline.push_back(r);
    // The address of the stored row is both the timer's key, different for each row, and what the
    // timer reads later, so the row is stored first.
    const TimelineRow* key = &svc->timeline.back();
    host.loop().SetHostTimer(r.at, key, [svc, key] { svc->Run(*key); });
  }
  ArmFaults(svc->faults, s.faults);
}

}  // namespace

ServiceRegistration BatteryRegistration() {
  return {"battery", Attach,
          [] { AddScenarioSection<BatterySection>("battery", Schema(), ApplyBattery); }};
}

namespace battery {

BatteryState* StateOf(Host& host) {
  auto* svc = host.Extension<BatteryService>("battery");
  // Points into the service, so it is valid as long as the extension is.
  return svc ? &svc->state : nullptr;
}

std::string CallsText(Host& host) {
  auto* svc = host.Extension<BatteryService>("battery");
  return svc ? svc->calls.Text() : "";
}

}  // namespace battery
}  // namespace pelk
