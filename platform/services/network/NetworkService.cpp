// The INETWORK object over the host's one NetworkState.
#include "NetworkService.h"

#include <memory>
#include <string>

#include "Bridge.h"
#include "CallLog.h"
#include "Classes.h"
#include "FaultScript.h"
#include "KivError.h"
#include "ScenarioSchema.h"

namespace pelk {
namespace {

// Keeps one state, fault script and call log per host, shared by reference among the Network
// objects created there, so a value set through one object is seen through another. A method asks
// the fault script first, touches the state only when nothing is scripted and the arguments are
// good, and records the result. Attach stores the service and registers the class; ApplyNetwork
// then finds that service by name, so it relies on Attach having run.
struct NetworkService {
  network::NetworkState state;
  kit::FaultScript<NetworkOp> faults;
  kit::CallLog<NetworkOp> calls;
};

class Network : public kit::RefCounted<INetwork, Network, KIVCLSID_NETWORK> {
 public:
  explicit Network(NetworkService& svc) : RefCounted(&kVtbl), svc_(svc) {}

  int SetLinger(uint16_t secs, uint32_t flags) {
    int r = SUCCESS;
    if (auto f = svc_.faults.Result(NetworkOp::kSetLinger)) {
      // A scripted result, even SUCCESS, leaves the stored linger time unchanged.
      r = static_cast<int>(*f);
    } else {
      svc_.state.lingerSecs = secs;
    }
    svc_.calls.Record(NetworkOp::kSetLinger, std::to_string(secs) + " " + std::to_string(flags), r);
    return r;
  }

  int OnEvent(int event, PFNNETWORKEVENT pfn, void* user, int reg) {
    const char* sub = reg ? "register" : "deregister";
    int r = SUCCESS;
    if (auto f = svc_.faults.Result(NetworkOp::kOnEvent, sub)) {
      r = static_cast<int>(*f);
    } else if (reg && !pfn) {
      r = EBADPARM;
    } else if (reg) {
      // Keyed by event and user pointer: registering the same pair again replaces its handler,
      // while another user pointer adds an entry.
      svc_.state.handlers[{event, user}] = pfn;
    } else {
      // Removing a pair that is not registered still answers SUCCESS. The handler passed in is not
      // compared.
      svc_.state.handlers.erase({event, user});
    }
    svc_.calls.Record(NetworkOp::kOnEvent,
                      std::to_string(event) + " " + sub + (pfn ? " handler" : " none"), r);
    return r;
  }

  int IsQoSAware(boolean* aware) {
    int r = SUCCESS;
    if (auto f = svc_.faults.Result(NetworkOp::kIsQoSAware)) {
      r = static_cast<int>(*f);
    } else if (!aware) {
      r = EBADPARM;
    } else {
      *aware = svc_.state.qosAware ? TRUE : FALSE;
    }
    svc_.calls.Record(NetworkOp::kIsQoSAware, "", r);
    return r;
  }

 private:
  using B = kit::Bridge<INetwork, Network>;
  // Matched by position with INetworkVtbl, so the order here must follow that struct.
  static constexpr INetworkVtbl kVtbl = {B::Slot<&Network::AddRef>, B::Slot<&Network::Release>,
                                         B::Slot<&Network::SetLinger>, B::Slot<&Network::OnEvent>,
                                         B::Slot<&Network::IsQoSAware>};
  NetworkService& svc_;
};

void Attach(Host& host) {
  auto* svc = host.SetExtension("network", std::make_shared<NetworkService>());
  host.AddService("network", &svc->faults, &svc->calls);
  // The factory captures the plain service pointer, so it depends on the host keeping the
  // extension for as long as objects can be created or used.
  host.classes().Register(KIVCLSID_NETWORK, [svc](KivClsId, void** out) {
    *out = (new Network(*svc))->iface();
    return SUCCESS;
  });
}

struct NetworkSection {
  // Empty when the scenario does not give the key, which lets ApplyNetwork keep the default
  // instead of overwriting it with false.
  std::optional<bool> qosAware;
  std::vector<kit::FaultRule> faults;
};

const ScenarioSchema<NetworkSection>& Schema() {
  using namespace scenario;
  // Built once, on the first call, so the returned reference stays valid for the rest of the
  // program.
  static const ScenarioSchema<NetworkSection> schema(
      "[network]",
      {
          Boolean("qos_aware", &NetworkSection::qosAware,
                  "what `INETWORK_IsQoSAware` reports (default true)"),
          Faults(&NetworkSection::faults, kit::OpTable::Of<NetworkOp>(),
                 "see Faults: `result`/`results` on `SetLinger`, `OnEvent` (sub-key "
                 "`\"register\"` or `\"deregister\"`, e.g. `\"OnEvent:register\"`) and "
                 "`IsQoSAware`"),
      });
  return schema;
}

void ApplyNetwork(Host& host, const NetworkSection& s, const ScenarioContext&) {
  NetworkService* svc = host.Extension<NetworkService>("network");
  if (s.qosAware) svc->state.qosAware = *s.qosAware;
  ArmFaults(svc->faults, s.faults);
}

}  // namespace

ServiceRegistration NetworkRegistration() {
  return {"network", Attach,
          [] { AddScenarioSection<NetworkSection>("network", Schema(), ApplyNetwork); }};
}

namespace network {

NetworkState* StateOf(Host& host) {
  auto* svc = host.Extension<NetworkService>("network");
  // Null without the service, so callers that may run on such a host must check.
  return svc ? &svc->state : nullptr;
}

std::string CallsText(Host& host) {
  auto* svc = host.Extension<NetworkService>("network");
  return svc ? svc->calls.Text() : "";
}

}  // namespace network
}  // namespace pelk
