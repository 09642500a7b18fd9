// The signal factories and their signals (see KivSignal.h for the rules, SignalState.h for the
// state machine). A signal and its control share one core; a run is posted on the loop and finds
// the core through a weak reference, so a signal whose objects are all released never runs.
#include "SignalService.h"

#include <memory>
#include <string>

#include "Bridge.h"
#include "CallLog.h"
#include "Classes.h"
#include "Context.h"
#include "FaultScript.h"
#include "ScenarioSchema.h"
#include "SignalState.h"

namespace pelk {
namespace {

// Makes signals in two halves, one object to raise and one to control, over a shared core that
// holds the callback and its arming state. MakeSignal fills the core; a set or an enable asks
// SignalState whether a run is due, and Schedule then hands it to the host loop, where TakeRun
// decides once more before the callback is called. Scripted faults can replace an answer or lose,
// delay, repeat or pull forward the run. Attach stores the struct below in the host and registers
// both factories, so a host's signals share one fault script and call log.
struct SignalService {
  Host* host = nullptr;
  kit::FaultScript<SignalOp> faults;
  kit::CallLog<SignalOp> calls;
};

// Must be owned by a shared_ptr, since Schedule calls shared_from_this; MakeSignal makes it so.
struct SignalCore : std::enable_shared_from_this<SignalCore> {
  SignalService* svc = nullptr;
  signal::SignalState state;
  PFNSIGNAL fn = nullptr;
  void* data = nullptr;
  ISignalHandler* handler = nullptr;  // a reference held; the handler factory's signals only
  // The applet context the signal was made in: its callback runs there (its files, its timers,
  // the applet a close from the callback closes).
  const void* owner = nullptr;
  // Gives back the reference MakeSignal took, once both objects and a run in progress have let go
  // of the core.
  ~SignalCore() {
    if (handler) ISignalHandler_Release(handler);
  }

  void Call() {
    kit::OwnerScope scope(svc->host->loop(), owner);
    CallInOwner();
  }
  void CallInOwner() {
    // The handler gets fn and data and calls fn itself if it wants to; calling it here too would
    // run the callback twice.
    if (handler) {
      ISignalHandler_Notify(handler, fn, data);
    } else if (fn) {
      fn(data);
    }
  }
  // One scheduled run: the callback, unless the signal was detached or dropped meanwhile.
  void RunOnce() {
    // TakeRun clears the queued mark before the callback, so a set and an enable made inside it
    // post a new run instead of merging into this one.
    if (!state.TakeRun()) return;
    svc->calls.Record(SignalOp::kRun, "", 0);
    Call();
  }
  void Schedule() {
    constexpr unsigned kAccepts = static_cast<unsigned>(kit::FaultKind::kDrop) |
                                  static_cast<unsigned>(kit::FaultKind::kDelay) |
                                  static_cast<unsigned>(kit::FaultKind::kInCall) |
                                  static_cast<unsigned>(kit::FaultKind::kResult);
    auto fault = svc->faults.Next(SignalOp::kRun, {}, kAccepts);
    if (fault && fault->kind == kit::FaultKind::kDrop) {
      state.TakeRun();  // a port that loses the wake-up: the signal stays disarmed
      return;
    }
    // The state is already queued here, so RunOnce can take the run at once, still inside the
    // caller's Set or Enable.
    if (fault && fault->kind == kit::FaultKind::kInCall) {
      RunOnce();
      return;
    }
    // Result 2 calls back twice from one post without a re-arm; result 0 uses up the run and calls
    // nothing.
    int times =
        fault && fault->kind == kit::FaultKind::kResult ? static_cast<int>(fault->value) : 1;
    std::weak_ptr<SignalCore> weak = shared_from_this();
    auto run = [weak, times] {
      // The lock also keeps the core alive through the callback, which may release the signal and
      // its control.
      auto core = weak.lock();
      if (!core) return;
      if (!core->state.TakeRun()) return;
      for (int i = 0; i < times; ++i) {
        core->svc->calls.Record(SignalOp::kRun, "", 0);
        core->Call();
      }
    };
    if (fault && fault->kind == kit::FaultKind::kDelay) {
      // Keyed by the core: a signal has at most one run queued, so this timer replaces none of its
      // own.
      svc->host->loop().SetHostTimer(fault->value, this, run);
    } else {
      svc->host->loop().Post(run);
    }
  }
  // Re-armed, then set: a service whose signal fires at every event by itself.
  int SetRearmed() {
    // A set remembered while disarmed makes Enable queue the run, and the Set below merges into
    // it; otherwise Enable only arms and Set queues. Either way one event gives at most one run.
    if (state.Enable()) Schedule();
    return Set();
  }
  int Set() {
    int r = SUCCESS;
    // A scripted answer leaves the state alone, so this set is not remembered for the next Enable.
    if (auto s = svc->faults.Result(SignalOp::kSet)) {
      r = static_cast<int>(*s);
    } else if (state.Set()) {
      Schedule();
    }
    svc->calls.Record(SignalOp::kSet, "", r);
    return r;
  }
};

class SignalObj : public kit::RefCounted<ISignal, SignalObj, KIVIID_SIGNAL> {
 public:
  explicit SignalObj(std::shared_ptr<SignalCore> core)
      : RefCounted(&kVtbl), core_(std::move(core)) {}
  int Set() { return core_->Set(); }
  int SetRearmed() { return core_->SetRearmed(); }

 private:
  using B = kit::Bridge<ISignal, SignalObj>;
  static constexpr ISignalVtbl kVtbl = {B::Slot<&SignalObj::AddRef>, B::Slot<&SignalObj::Release>,
                                        B::Slot<&SignalObj::QueryInterface>,
                                        B::Slot<&SignalObj::Set>};
  std::shared_ptr<SignalCore> core_;
};

class SignalCtlObj : public kit::RefCounted<ISignalCtl, SignalCtlObj, KIVIID_SIGNALCTL> {
 public:
  explicit SignalCtlObj(std::shared_ptr<SignalCore> core)
      : RefCounted(&kVtbl), core_(std::move(core)) {}
  // The owner let go of the control: nothing can re-arm or stop the signal any more.
  void LastRelease() {
    core_->state.Detach();
    delete this;
  }
  int Detach() {
    // A posted run stays in the loop and finds TakeRun false.
    core_->state.Detach();
    core_->svc->calls.Record(SignalOp::kDetach, "", SUCCESS);
    return SUCCESS;
  }
  int Set() { return core_->Set(); }
  int Enable() {
    int r = SUCCESS;
    // With a scripted answer the signal stays as it was, disarmed after a run.
    if (auto s = core_->svc->faults.Result(SignalOp::kEnable)) {
      r = static_cast<int>(*s);
    } else if (core_->state.Enable()) {
      core_->Schedule();
    }
    core_->svc->calls.Record(SignalOp::kEnable, "", r);
    return r;
  }

 private:
  using B = kit::Bridge<ISignalCtl, SignalCtlObj>;
  static constexpr ISignalCtlVtbl kVtbl = {B::Slot<&SignalCtlObj::AddRef>,
                                           B::Slot<&SignalCtlObj::Release>,
                                           B::Slot<&SignalCtlObj::QueryInterface>,
                                           B::Slot<&SignalCtlObj::Detach>,
                                           B::Slot<&SignalCtlObj::Set>,
                                           B::Slot<&SignalCtlObj::Enable>};
  std::shared_ptr<SignalCore> core_;
};

int MakeSignal(SignalService& svc, const char* kind, ISignalHandler* handler, PFNSIGNAL fn,
               void* data, ISignal** ppSignal, ISignalCtl** ppCtl) {
  // Cleared before the checks, so a failed call leaves null in the pointers it was given.
  if (ppSignal) *ppSignal = nullptr;
  if (ppCtl) *ppCtl = nullptr;
  int r = SUCCESS;
  // Only the first letter of kind is tested: "handler" needs a handler object, "callback" passes
  // null.
  if (!ppSignal || !ppCtl || !fn || (kind[0] == 'h' && !handler)) {
    r = EBADPARM;
  } else if (auto s = svc.faults.Result(SignalOp::kCreateSignal, kind)) {
    r = static_cast<int>(*s);
  } else {
    auto core = std::make_shared<SignalCore>();
    core->svc = &svc;
    // Taken now, because by the time the callback runs the loop may be in another applet's
    // context.
    core->owner = svc.host->loop().Owner();
    core->fn = fn;
    core->data = data;
    if (handler) {
      ISignalHandler_AddRef(handler);
      core->handler = handler;
    }
    *ppSignal = (new SignalObj(core))->iface();
    *ppCtl = (new SignalCtlObj(core))->iface();
  }
  svc.calls.Record(SignalOp::kCreateSignal, kind, r);
  return r;
}

class CBFactory : public kit::RefCounted<ISignalCBFactory, CBFactory, KIVCLSID_SIGNALCBFACTORY> {
 public:
  explicit CBFactory(SignalService& svc) : RefCounted(&kVtbl), svc_(svc) {}
  int CreateSignal(PFNSIGNAL fn, void* data, ISignal** ppSignal, ISignalCtl** ppCtl) {
    return MakeSignal(svc_, "callback", nullptr, fn, data, ppSignal, ppCtl);
  }

 private:
  using B = kit::Bridge<ISignalCBFactory, CBFactory>;
  static constexpr ISignalCBFactoryVtbl kVtbl = {
      B::Slot<&CBFactory::AddRef>, B::Slot<&CBFactory::Release>,
      B::Slot<&CBFactory::QueryInterface>, B::Slot<&CBFactory::CreateSignal>};
  SignalService& svc_;
};

class HandlerFactory
    : public kit::RefCounted<ISignalFactory, HandlerFactory, KIVCLSID_SignalFactory> {
 public:
  explicit HandlerFactory(SignalService& svc) : RefCounted(&kVtbl), svc_(svc) {}
  int CreateSignal(ISignalHandler* handler, PFNSIGNAL fn, void* data, ISignal** ppSignal,
                   ISignalCtl** ppCtl) {
    return MakeSignal(svc_, "handler", handler, fn, data, ppSignal, ppCtl);
  }

 private:
  using B = kit::Bridge<ISignalFactory, HandlerFactory>;
  static constexpr ISignalFactoryVtbl kVtbl = {
      B::Slot<&HandlerFactory::AddRef>, B::Slot<&HandlerFactory::Release>,
      B::Slot<&HandlerFactory::QueryInterface>, B::Slot<&HandlerFactory::CreateSignal>};
  SignalService& svc_;
};

void Attach(Host& host) {
  // The host holds the shared_ptr; the factory lambdas keep the plain pointer.
  auto* svc = host.SetExtension("signal", std::make_shared<SignalService>());
  svc->host = &host;
  host.AddService("signal", &svc->faults, &svc->calls);
  host.classes().Register(KIVCLSID_SIGNALCBFACTORY, [svc](KivClsId, void** out) {
    *out = (new CBFactory(*svc))->iface();
    return SUCCESS;
  });
  host.classes().Register(KIVCLSID_SignalFactory, [svc](KivClsId, void** out) {
    *out = (new HandlerFactory(*svc))->iface();
    return SUCCESS;
  });
}

struct SignalSection {
  std::vector<kit::FaultRule> faults;
};

const ScenarioSchema<SignalSection>& Schema() {
  static const ScenarioSchema<SignalSection> schema(
      "[signal]", {
                      scenario::Faults(&SignalSection::faults, kit::OpTable::Of<SignalOp>(),
                                       "see Faults, with the operations below"),
                  });
  return schema;
}

void ApplySignal(Host& host, const SignalSection& s, const ScenarioContext&) {
  ArmFaults(host.Extension<SignalService>("signal")->faults, s.faults);
}

}  // namespace

ServiceRegistration SignalRegistration() {
  return {"signal", Attach,
          [] { AddScenarioSection<SignalSection>("signal", Schema(), ApplySignal); }};
}

// Works only on a signal these factories made: the pointer is turned back into its SignalObj to
// reach SetRearmed, which the ISignal table lacks.
int RaiseSignalRearmed(ISignal* signal) {
  if (!signal) return EBADPARM;
  return kit::Iface<ISignal, SignalObj>::From(signal)->SetRearmed();
}

}  // namespace pelk
