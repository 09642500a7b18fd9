// IFSMonitor and its entities over EventQueue (one per registered folder).
#include "FSMonitorService.h"

#include <memory>
#include <string>

#include "Bridge.h"
#include "CallLog.h"
#include "Classes.h"
#include "EventQueue.h"
#include "FaultScript.h"
#include "Files.h"
#include "KivFSMonitor.h"
#include "ScenarioSchema.h"
#include "SignalService.h"

namespace pelk {
namespace {

// Carries file changes seen by the host's Files to modules that watch a folder. Attach hangs one
// shared service on the host and registers a factory for Monitor objects; Register maps a path and
// creates an Entity, whose watcher fills its own EventQueue. A queued change raises the signal
// last given to OnEvent, and the reader then calls GetNextEvent until it answers KIV_ENOMORE.
// Register, OnEvent and GetNextEvent ask the fault script before doing any work, and record their
// result in the call log.
struct FSMonitorService {
  Host* host = nullptr;
  kit::FaultScript<MonOp> faults;
  kit::CallLog<MonOp> calls;
};

class Entity : public kit::RefCounted<IFSMonitorEntity, Entity> {
 public:
  Entity(FSMonitorService& svc, std::filesystem::path folder, std::string platform, uint32_t mask)
      : RefCounted(&kVtbl), svc_(svc), queue_(std::move(folder), std::move(platform), mask) {
    // The watcher holds a raw pointer to this entity, so its life must not outlast the entity's;
    // the destructor removes it.
    watch_ = svc_.host->files().AddWatcher(
        [this](const std::filesystem::path& file, Files::Change what) { OnChange(file, what); });
  }
  ~Entity() {
    svc_.host->files().RemoveWatcher(watch_);
    if (signal_) ISIGNAL_Release(signal_);
  }
  int Reserved3() { return EUNSUPPORTED; }
  int Reserved4() { return EUNSUPPORTED; }
  // A scripted result replaces the whole call, so the signal is not stored. A null signal is
  // refused and leaves the earlier one in place.
  int OnEvent(ISignal* signal) {
    int r = SUCCESS;
    if (auto f = svc_.faults.Result(MonOp::kOnEvent)) {
      r = static_cast<int>(*f);
    } else if (!signal) {
      r = EBADPARM;
    } else {
      // Taking the new reference before dropping the old one keeps the signal alive when the
      // caller passes the one already held.
      ISIGNAL_AddRef(signal);
      if (signal_) ISIGNAL_Release(signal_);
      signal_ = signal;
      // Changes may have been queued before a signal was set; without this raise the reader would
      // not hear of them until the next change.
      if (!queue_.empty()) RaiseSignal(signal_);
    }
    svc_.calls.Record(MonOp::kOnEvent, "", r);
    return r;
  }
  // A scripted result leaves the queue untouched, so the waiting event can still be read by a
  // later call. The last argument is ignored.
  int GetNextEvent(uint32_t* bits, char* name, int nameSize, uint32_t* size, int) {
    int r;
    if (auto f = svc_.faults.Result(MonOp::kGetNextEvent)) {
      r = static_cast<int>(*f);
    } else {
      r = queue_.Next(bits, name, nameSize, size);
    }
    svc_.calls.Record(MonOp::kGetNextEvent, r == SUCCESS && name ? name : "", r);
    return r;
  }

 private:
  void OnChange(const std::filesystem::path& file, Files::Change what) {
    bool created = what == Files::Change::kCreated;
    uint32_t bit = created ? FS_MONITOR_CREATE : FS_MONITOR_UPDATE;
    std::error_code ec;
    // The error_code form does not throw when the file's size can't be read; the event is then
    // queued with size 0.
    auto size = std::filesystem::file_size(file, ec);
    constexpr unsigned kDrop = static_cast<unsigned>(kit::FaultKind::kDrop);
    // Ask the script only about changes this entity takes, so a drop fires on a real event.
    if (!queue_.Takes(file, bit)) return;
    // The sub-key lets a rule name one kind, such as Event:update. A dropped change is logged but
    // neither queued nor signalled.
    if (auto f = svc_.faults.Next(MonOp::kEvent, created ? "create" : "update", kDrop)) {
      svc_.calls.Record(MonOp::kEvent, "dropped " + file.filename().string(), 0);
      return;
    }
    queue_.Offer(file, bit, ec ? 0 : static_cast<uint32_t>(size));
    svc_.calls.Record(MonOp::kEvent, (created ? "create " : "update ") + file.filename().string(),
                      0);
    // Raised after queueing, so the callback finds the event. Without a signal the event waits for
    // OnEvent.
    if (signal_) RaiseSignal(signal_);
  }
  using B = kit::Bridge<IFSMonitorEntity, Entity>;
  // Slot order is the interface's call order; the reserved entries keep OnEvent and GetNextEvent
  // at indexes 5 and 6.
  static constexpr IFSMonitorEntityVtbl kVtbl = {
      B::Slot<&Entity::AddRef>,      B::Slot<&Entity::Release>,   B::Slot<&Entity::QueryInterface>,
      B::Slot<&Entity::Reserved3>,   B::Slot<&Entity::Reserved4>, B::Slot<&Entity::OnEvent>,
      B::Slot<&Entity::GetNextEvent>};
  FSMonitorService& svc_;
  fsmonitor::EventQueue queue_;
  ISignal* signal_ = nullptr;
  int watch_ = 0;
};

// Holds nothing about its entities. They refer to the service directly, so they go on working
// after the monitor is released.
class Monitor : public kit::RefCounted<IFSMonitor, Monitor, KIVCLSID_CFSMonitor> {
 public:
  explicit Monitor(FSMonitorService& svc) : RefCounted(&kVtbl), svc_(svc) {}
  // Each success makes a separate entity with its own watcher and queue, so a folder registered
  // twice reports each change to both. The caller must release the entity.
  int Register(const char* path, uint32_t mask, IFSMonitorEntity** out) {
    int r = SUCCESS;
    // Cleared first, so that a failing call leaves the caller with null.
    if (out) *out = nullptr;
    if (auto f = svc_.faults.Result(MonOp::kRegister)) {
      r = static_cast<int>(*f);
    } else if (!path || !out) {
      r = EBADPARM;
    } else if (auto folder = svc_.host->files().Map(path, "")) {
      *out = (new Entity(svc_, *folder, path, mask))->iface();
    } else {
      // Map found no place for the path, as with fs:/mod/../../x.
      r = EBADFILENAME;
    }
    svc_.calls.Record(MonOp::kRegister,
                      std::string(path ? path : "(null)") + " " + std::to_string(mask), r);
    return r;
  }

 private:
  using B = kit::Bridge<IFSMonitor, Monitor>;
  static constexpr IFSMonitorVtbl kVtbl = {B::Slot<&Monitor::AddRef>, B::Slot<&Monitor::Release>,
                                           B::Slot<&Monitor::QueryInterface>,
                                           B::Slot<&Monitor::Register>};
  FSMonitorService& svc_;
};

void Attach(Host& host) {
  // The host keeps the service as an extension, and the factory below captures only a plain
  // pointer to it.
  auto* svc = host.SetExtension("fsmonitor", std::make_shared<FSMonitorService>());
  svc->host = &host;
  host.AddService("fsmonitor", &svc->faults, &svc->calls);
  host.classes().Register(KIVCLSID_CFSMonitor, [svc](KivClsId, void** out) {
    *out = (new Monitor(*svc))->iface();
    return SUCCESS;
  });
}

struct MonitorSection {
  std::vector<kit::FaultRule> faults;
};

const ScenarioSchema<MonitorSection>& Schema() {
  static const ScenarioSchema<MonitorSection> schema(
      "[fsmonitor]",
      {
          scenario::Faults(&MonitorSection::faults, kit::OpTable::Of<MonOp>(),
                           "see Faults: `Register`, `OnEvent`, `GetNextEvent` (`result`), `Event` "
                           "(`drop`: the change is never queued; `Event:create`, `Event:update` "
                           "for one kind)"),
      });
  return schema;
}

// Finds the service under the name Attach stored it by, so Attach must have run on this host.
void ApplyMonitor(Host& host, const MonitorSection& s, const ScenarioContext&) {
  ArmFaults(host.Extension<FSMonitorService>("fsmonitor")->faults, s.faults);
}

}  // namespace

ServiceRegistration FSMonitorRegistration() {
  return {"fsmonitor", Attach,
          [] { AddScenarioSection<MonitorSection>("fsmonitor", Schema(), ApplyMonitor); }};
}

}  // namespace pelk
