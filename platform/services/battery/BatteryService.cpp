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
#include "Scenario.h"

namespace pelk {
namespace {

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
  explicit BatteryModel(BatteryService& svc) : RefCounted(&kVtbl), svc_(svc) {
    head_.pNext = head_.pPrev = &head_;
  }
  void LastRelease() {}  // device-wide: lives as long as the host

  int AddListener(ModelListener* pl);
  void Notify(ModelEvent* ev) { Send(ev); }
  // Calls every linked listener with the event; a listener may cancel itself (or another)
  // meanwhile.
  void Send(ModelEvent* ev);
  int Linked() const {
    int n = 0;
    for (const ModelListener* l = head_.pNext; l != &head_; l = l->pNext) ++n;
    return n;
  }

 private:
  static void Cancel(ModelListener* pl) {
    if (!pl || !pl->pNext || !pl->pPrev) return;
    pl->pPrev->pNext = pl->pNext;
    pl->pNext->pPrev = pl->pPrev;
    pl->pNext = pl->pPrev = nullptr;
    pl->pfnCancel = nullptr;
    pl->pOwner = nullptr;
  }
  using B = kit::Bridge<IModel, BatteryModel>;
  static constexpr IModelVtbl kVtbl = {
      B::Slot<&BatteryModel::AddRef>, B::Slot<&BatteryModel::Release>,
      B::Slot<&BatteryModel::QueryInterface>, B::Slot<&BatteryModel::AddListener>,
      B::Slot<&BatteryModel::Notify>};
  BatteryService& svc_;
  ModelListener head_{};
};

struct BatteryService {
  explicit BatteryService(Host& h) : host(h), model(*this) {}
  Host& host;
  battery::BatteryState state;
  BatteryModel model;
  std::deque<TimelineRow> timeline;
  kit::FaultScript<BatteryOp> faults;
  kit::CallLog<BatteryOp> calls;

  void Run(const TimelineRow& row) {
    static constexpr uint32_t kMasks[4] = {1, 2, 4, 8};
    uint32_t mask = row.rawMask;
    uint32_t code = row.rawCode;
    if (row.item >= 0) {
      state.values[row.item] = row.value;
      mask = row.notify ? kMasks[row.item] : 0;
      code = row.model ? static_cast<uint32_t>(row.item + 1) : 0;
    }
    if (code) {
      ModelEvent ev{code, model.iface(), row.value};
      ++state.modelEventsSent;
      calls.Record(BatteryOp::kModelEvent, std::to_string(code) + " " + std::to_string(row.value),
                   model.Linked());
      model.Send(&ev);
    }
    if (mask) {
      ++state.notificationsSent;
      int r = host.notifications().Notify(KIVCLSID_BATTERYNOTIFIER, mask,
                                          reinterpret_cast<void*>(uintptr_t{row.value}));
      calls.Record(BatteryOp::kNotify, std::to_string(mask) + " " + std::to_string(row.value), r);
    }
  }
};

int BatteryModel::AddListener(ModelListener* pl) {
  int r = SUCCESS;
  if (auto f = svc_.faults.Result(BatteryOp::kAddListener)) {
    r = static_cast<int>(*f);
  } else if (!pl) {
    r = EBADPARM;
  } else {
    pl->pNext = &head_;
    pl->pPrev = head_.pPrev;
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
  for (ModelListener* l : round) {
    bool linked = false;
    for (ModelListener* x = head_.pNext; x != &head_; x = x->pNext) linked = linked || x == l;
    if (linked && l->pfnListener) l->pfnListener(l->pListenerData, ev);
  }
  svc_.state.listeners = Linked();
}

class Battery : public kit::RefCounted<IBattery, Battery, KIVCLSID_BATTERY> {
 public:
  explicit Battery(BatteryService& svc) : RefCounted(&kVtbl), svc_(svc) {}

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
    if (auto f = svc_.faults.Result(BatteryOp::kQueryModel)) {
      r = static_cast<int>(*f);
    } else {
      svc_.model.AddRef();
      *out = svc_.model.iface();
    }
    svc_.calls.Record(BatteryOp::kQueryModel, "", r);
    return r;
  }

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

void Attach(Host& host) {
  auto* svc = host.SetExtension("battery", std::make_shared<BatteryService>(host));
  host.AddService("battery", &svc->faults, &svc->calls);
  host.classes().Register(KIVCLSID_BATTERY, [svc](KivClsId, void** out) {
    *out = (new Battery(*svc))->iface();
    return SUCCESS;
  });
}

int ItemNamed(const std::string& s) {
  if (s == "status") return 0;
  if (s == "level") return 1;
  if (s == "charger") return 2;
  if (s == "external") return 3;
  return -1;
}

void ApplyBattery(Host* host, const std::string& file, const toml::node& node,
                  ScenarioErrors& errors) {
  const auto* t = node.as_table();
  if (!t) return errors.Add(ScenarioWhere(file, node), "[battery] must be a table");
  ScenarioCheckKeys(file, "[battery]", *t,
                    {"faults", "status", "level", "charger", "external", "timeline"}, errors);
  BatteryService* svc = host ? host->Extension<BatteryService>("battery") : nullptr;
  const char* names[4] = {"status", "level", "charger", "external"};
  for (int i = 0; i < 4; ++i) {
    int64_t v = 0;
    if (!ScenarioRead(file, *t, names[i], &v, errors)) continue;
    if (v < 0 || v > 0xFFFFFFFFll) {
      errors.Add(ScenarioWhere(file, *t->get(names[i])), "[battery] value out of range");
    } else if (svc) {
      svc->state.values[i] = static_cast<uint32_t>(v);
    }
  }
  if (const toml::node* tl = t->get("timeline")) {
    ScenarioEachTable(file, *tl, "[battery] timeline", errors, [&](const toml::table& row) {
      ScenarioCheckKeys(file, "[battery] timeline", row,
                        {"at", "item", "value", "notify", "model", "mask", "code"}, errors);
      TimelineRow r;
      int64_t v = 0;
      ScenarioRead(file, row, "at", &r.at, errors, true);
      if (ScenarioRead(file, row, "value", &v, errors)) r.value = static_cast<uint32_t>(v);
      std::string item;
      int kinds = 0;
      if (ScenarioRead(file, row, "item", &item, errors)) {
        ++kinds;
        r.item = ItemNamed(item);
        if (r.item < 0) errors.Add(ScenarioWhere(file, row), "[battery] unknown item " + item);
      }
      if (ScenarioRead(file, row, "mask", &v, errors)) {
        ++kinds;
        r.rawMask = static_cast<uint32_t>(v);
      }
      if (ScenarioRead(file, row, "code", &v, errors)) {
        ++kinds;
        r.rawCode = static_cast<uint32_t>(v);
      }
      ScenarioRead(file, row, "notify", &r.notify, errors);
      ScenarioRead(file, row, "model", &r.model, errors);
      if (kinds != 1) {
        errors.Add(ScenarioWhere(file, row),
                   "[battery] timeline: a row gives exactly one of item, mask and code");
        return;
      }
      if (r.at < 0) return errors.Add(ScenarioWhere(file, row), "[battery] timeline: at < 0");
      if (!svc) return;
      svc->timeline.push_back(r);
      const TimelineRow* key = &svc->timeline.back();
      host->loop().SetHostTimer(r.at, key, [svc, key] { svc->Run(*key); });
    });
  }
  ScenarioReadFaults(file, "[battery]", *t, kit::OpTable(OpNames(BatteryOp{})),
                     svc ? &svc->faults : nullptr, errors);
}

}  // namespace

ServiceRegistration BatteryRegistration() {
  return {"battery", Attach, [] { AddScenarioSection("battery", ApplyBattery); }};
}

namespace battery {

BatteryState* StateOf(Host& host) {
  auto* svc = host.Extension<BatteryService>("battery");
  return svc ? &svc->state : nullptr;
}

std::string CallsText(Host& host) {
  auto* svc = host.Extension<BatteryService>("battery");
  return svc ? svc->calls.Text() : "";
}

}  // namespace battery
}  // namespace pelk
