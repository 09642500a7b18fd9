// The audio resource: priority arbitration of the audio objects, their IParameters1 and
// IResourceState, and the [audio] scenario section (see AudioResource.h).
#include "AudioResource.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "Bridge.h"
#include "CallLog.h"
#include "FaultScript.h"
#include "Hex.h"
#include "KivAudioResource.h"
#include "KivError.h"
#include "ScenarioSchema.h"

namespace pelk {
namespace audio {

struct Knobs {
  bool mixing = false;
  bool refuseAtStart = false;
  bool genuineFailure = false;
  bool noSignal = false;
  bool silence = false;
};

struct Service;

struct Client {
  Service* svc = nullptr;
  std::string kind;
  KivClsId cls = 0;
  std::map<uint32_t, std::vector<uint8_t>> parms;
  bool prioritySet = false;
  int32_t priority = 0;
  bool holding = false;
  bool gone = false;
  std::function<void()> preempt;
  ISignal* signal = nullptr;

  ~Client();
  std::string Name() const {
    char b[48];
    std::snprintf(b, sizeof b, "%s 0x%08x", kind.c_str(), cls);
    return b;
  }
};

struct Service {
  Host* host = nullptr;
  Knobs knobs;
  kit::FaultScript<AudioOp> faults;
  kit::CallLog<AudioOp> calls;
  std::set<Client*> live;
  std::vector<Client*> holders;  // without mixing at most one

  ~Service() {
    for (Client* c : live) {
      if (c->signal) ISIGNAL_Release(c->signal);
      c->signal = nullptr;
      c->svc = nullptr;
    }
  }
  Service() = default;
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  void Drop(Client* c) {
    for (auto it = holders.begin(); it != holders.end();) {
      it = *it == c ? holders.erase(it) : it + 1;
    }
    c->holding = false;
  }

  // Nobody holds the resource: every waiting signal is set (its callback runs later, on the loop).
  void WakeWaiters() {
    if (!holders.empty() || knobs.noSignal) return;
    std::vector<Client*> waiting;
    for (Client* c : live) {
      if (c->signal) waiting.push_back(c);
    }
    for (Client* c : waiting) {
      ISignal* s = c->signal;
      c->signal = nullptr;
      calls.Record(AudioOp::kSignalSet, c->Name(), 0);
      ISIGNAL_Set(s);
      ISIGNAL_Release(s);
    }
  }
};

Client::~Client() {
  if (signal) ISIGNAL_Release(signal);
  if (svc) {
    svc->Drop(this);
    svc->live.erase(this);
  }
}

namespace {

std::string Hex(uint32_t v) { return kit::HexLower(v); }

int ParmSize(uint32_t id) {
  switch (id) {
    case KIVPARAMID_RESOURCE_ACCESS_PRIORITY:
    case KIVPARAMID_RESOURCE_ACCESS_LEVEL:
      return 4;
    case KIVPARAMID_RESOURCE_ACCESS_SHARED:
      return 1;
    default:
      return 0;
  }
}

class Params : public kit::RefCounted<IParameters1, Params, KIVIID_PARAMETERS1> {
 public:
  explicit Params(std::shared_ptr<Client> c) : RefCounted(&kVtbl), c_(std::move(c)) {}

  int Set(uint32_t id, const void* value, int size) {
    Service* svc = c_->svc;
    int r = SUCCESS;
    if (!svc) {
      r = EFAILED;
    } else if (auto f = svc->faults.Result(AudioOp::kSet, Hex(id))) {
      r = static_cast<int>(*f);
    } else if (!ParmSize(id)) {
      r = EUNSUPPORTED;
    } else if (!value || size != ParmSize(id)) {
      r = EBADPARM;
    } else {
      const auto* b = static_cast<const uint8_t*>(value);
      c_->parms[id].assign(b, b + size);
      if (id == KIVPARAMID_RESOURCE_ACCESS_PRIORITY) {
        std::memcpy(&c_->priority, value, 4);
        c_->prioritySet = true;
      }
    }
    if (svc) {
      std::string v;
      if (value && size == 4) {
        int32_t x = 0;
        std::memcpy(&x, value, 4);
        v = std::to_string(x);
      } else if (value && size == 1) {
        v = std::to_string(*static_cast<const uint8_t*>(value));
      }
      svc->calls.Record(AudioOp::kSet, c_->Name() + " " + Hex(id) + " " + v, r);
    }
    return r;
  }

  int Get(uint32_t id, void* value, int size, int* outSize) {
    Service* svc = c_->svc;
    int r = SUCCESS;
    auto it = c_->parms.find(id);
    if (!svc) {
      r = EFAILED;
    } else if (auto f = svc->faults.Result(AudioOp::kGet, Hex(id))) {
      r = static_cast<int>(*f);
    } else if (!ParmSize(id)) {
      r = EUNSUPPORTED;
    } else if (!value || size < ParmSize(id)) {
      r = EBADPARM;
    } else {
      std::vector<uint8_t> bytes(static_cast<size_t>(ParmSize(id)), 0);
      if (it != c_->parms.end()) bytes = it->second;
      if (id == KIVPARAMID_RESOURCE_ACCESS_PRIORITY) {
        if (auto rb = svc->faults.Result(AudioOp::kReadBack)) {
          int32_t v = static_cast<int32_t>(*rb);
          std::memcpy(bytes.data(), &v, 4);
        }
      }
      std::memcpy(value, bytes.data(), bytes.size());
      if (outSize) *outSize = static_cast<int>(bytes.size());
    }
    if (svc) svc->calls.Record(AudioOp::kGet, c_->Name() + " " + Hex(id), r);
    return r;
  }

 private:
  using B = kit::Bridge<IParameters1, Params>;
  static constexpr IParameters1Vtbl kVtbl = {B::Slot<&Params::AddRef>, B::Slot<&Params::Release>,
                                             B::Slot<&Params::QueryInterface>,
                                             B::Slot<&Params::Set>, B::Slot<&Params::Get>};
  std::shared_ptr<Client> c_;
};

class State : public kit::RefCounted<IResourceState, State, KIVIID_RESOURCESTATE> {
 public:
  explicit State(std::shared_ptr<Client> c) : RefCounted(&kVtbl), c_(std::move(c)) {}

  int GetFailure(int* failure) {
    Service* svc = c_->svc;
    int r = SUCCESS;
    if (!svc) {
      r = EFAILED;
    } else if (auto f = svc->faults.Result(AudioOp::kGetFailure)) {
      r = static_cast<int>(*f);
    } else if (!failure) {
      r = EBADPARM;
    } else {
      *failure = svc->knobs.genuineFailure ? 1 : 0;
    }
    if (svc) svc->calls.Record(AudioOp::kGetFailure, c_->Name(), r);
    return r;
  }

  int RegisterSignal(ISignal* signal) {
    Service* svc = c_->svc;
    int r = SUCCESS;
    if (!svc || c_->gone) {
      r = EFAILED;
    } else if (auto f = svc->faults.Result(AudioOp::kRegisterSignal)) {
      r = static_cast<int>(*f);
    } else {
      if (c_->signal) ISIGNAL_Release(c_->signal);
      c_->signal = signal;
      if (signal) ISIGNAL_AddRef(signal);
    }
    if (svc) {
      svc->calls.Record(AudioOp::kRegisterSignal, c_->Name() + (signal ? " signal" : " none"), r);
      if (r == SUCCESS && signal) svc->WakeWaiters();  // already free: set at once
    }
    return r;
  }

 private:
  using B = kit::Bridge<IResourceState, State>;
  static constexpr IResourceStateVtbl kVtbl = {
      B::Slot<&State::AddRef>, B::Slot<&State::Release>, B::Slot<&State::QueryInterface>,
      B::Slot<&State::GetFailure>, B::Slot<&State::RegisterSignal>};
  std::shared_ptr<Client> c_;
};

void Attach(Host& host) {
  auto* svc = host.SetExtension("audio", std::make_shared<Service>());
  svc->host = &host;
  host.AddService("audio", &svc->faults, &svc->calls);
}

struct AudioSection {
  std::optional<bool> mixing, refuseAtStart, genuineFailure, noSignal, silence;
  std::vector<kit::FaultRule> faults;
};

const ScenarioSchema<AudioSection>& Schema() {
  using namespace scenario;
  using A = AudioSection;
  static const ScenarioSchema<A> schema(
      "[audio]",
      {
          Boolean("mixing", &A::mixing, "every start is granted: objects play together"),
          Boolean("refuse_at_start", &A::refuseAtStart,
                  "a start against any holder is refused, whatever the priorities"),
          Boolean("genuine_failure", &A::genuineFailure,
                  "`GetFailure` reports a failure (non-zero)"),
          Boolean("no_signal", &A::noSignal, "a registered signal is never set"),
          Boolean("silence", &A::silence,
                  "the audio objects (media, sound) send no notification at all"),
          Faults(&A::faults, kit::OpTable::Of<AudioOp>(),
                 "see Faults: `result` on `Set`, `Get` (sub-key: the parameter as `0x%08x`), "
                 "`ReadBack` (the priority value read back), `GetFailure`, `RegisterSignal`, "
                 "`Parameters` and `ResourceState` (what QueryInterface answers), `Acquire` (1: "
                 "the start is refused, 2: granted without preempting); `Release` and `SignalSet` "
                 "are logged only"),
      });
  return schema;
}

void ApplyAudio(Host& host, const AudioSection& s, const ScenarioContext&) {
  Service* svc = host.Extension<Service>("audio");
  Knobs& k = svc->knobs;
  if (s.mixing) k.mixing = *s.mixing;
  if (s.refuseAtStart) k.refuseAtStart = *s.refuseAtStart;
  if (s.genuineFailure) k.genuineFailure = *s.genuineFailure;
  if (s.noSignal) k.noSignal = *s.noSignal;
  if (s.silence) k.silence = *s.silence;
  ArmFaults(svc->faults, s.faults);
}

}  // namespace

std::shared_ptr<Client> Join(Host& host, const std::string& kind, KivClsId cls) {
  Service* svc = host.Extension<Service>("audio");
  if (!svc) return nullptr;
  auto c = std::make_shared<Client>();
  c->svc = svc;
  c->kind = kind;
  c->cls = cls;
  svc->live.insert(c.get());
  return c;
}

void Leave(const std::shared_ptr<Client>& c) {
  if (!c || c->gone) return;
  c->gone = true;
  c->preempt = nullptr;
  Service* svc = c->svc;
  if (!svc) return;
  if (c->signal) ISIGNAL_Release(c->signal);
  c->signal = nullptr;
  bool held = c->holding;
  svc->Drop(c.get());
  svc->live.erase(c.get());
  if (held) {
    svc->calls.Record(AudioOp::kRelease, c->Name() + " released", 0);
    svc->WakeWaiters();
  }
}

bool Arbitrated(const std::shared_ptr<Client>& c) { return c && c->prioritySet; }

Grant Acquire(const std::shared_ptr<Client>& c, std::function<void()> preempt) {
  if (!c || !c->svc || c->gone || !c->prioritySet) return Grant::kFree;
  Service* svc = c->svc;
  if (c->holding) {
    c->preempt = std::move(preempt);
    return Grant::kGranted;
  }
  std::optional<int64_t> scripted = svc->faults.Result(AudioOp::kAcquire);
  Client* holder = nullptr;
  for (Client* h : svc->holders) {
    if (h != c.get()) holder = h;
  }
  Grant g = Grant::kGranted;
  if (scripted) {
    g = *scripted == 1 ? Grant::kRefused : Grant::kGranted;
  } else if (holder && !svc->knobs.mixing) {
    if (svc->knobs.refuseAtStart || holder->priority > c->priority) g = Grant::kRefused;
  }
  std::string who = c->Name() + " priority " + std::to_string(c->priority);
  if (g == Grant::kRefused) {
    svc->calls.Record(AudioOp::kAcquire, who + " refused", 1);
    return g;
  }
  if (holder && !svc->knobs.mixing && !scripted) {
    // The newcomer of a higher (or equal) value takes the resource.
    std::function<void()> tell = std::move(holder->preempt);
    holder->preempt = nullptr;
    svc->Drop(holder);
    svc->calls.Record(AudioOp::kAcquire, who + " preempts " + holder->Name(), 0);
    c->holding = true;
    c->preempt = std::move(preempt);
    svc->holders.push_back(c.get());
    if (tell) tell();
    return g;
  }
  svc->calls.Record(AudioOp::kAcquire, who, 0);
  c->holding = true;
  c->preempt = std::move(preempt);
  svc->holders.push_back(c.get());
  return g;
}

void Release(const std::shared_ptr<Client>& c) {
  if (!c || !c->svc || !c->holding) return;
  Service* svc = c->svc;
  c->preempt = nullptr;
  svc->Drop(c.get());
  svc->calls.Record(AudioOp::kRelease, c->Name(), 0);
  svc->WakeWaiters();
}

bool Silenced(const std::shared_ptr<Client>& c) { return c && c->svc && c->svc->knobs.silence; }

int QueryInterface(const std::shared_ptr<Client>& c, KivClsId id, void** out) {
  if (!out) return EBADPARM;
  *out = nullptr;
  if (!c || !c->svc || (id != KIVIID_PARAMETERS1 && id != KIVIID_RESOURCESTATE)) {
    return ECLASSNOTSUPPORT;
  }
  Service* svc = c->svc;
  const AudioOp op = id == KIVIID_PARAMETERS1 ? AudioOp::kParameters : AudioOp::kResourceState;
  if (auto f = svc->faults.Result(op)) {
    svc->calls.Record(op, c->Name(), *f);
    return static_cast<int>(*f);
  }
  if (id == KIVIID_PARAMETERS1) {
    *out = (new Params(c))->iface();
  } else {
    *out = (new State(c))->iface();
  }
  svc->calls.Record(op, c->Name(), SUCCESS);
  return SUCCESS;
}

std::string CallsText(Host& host) {
  auto* svc = host.Extension<Service>("audio");
  return svc ? svc->calls.Text() : "";
}

}  // namespace audio

ServiceRegistration AudioRegistration() {
  return {"audio", audio::Attach, [] {
            AddScenarioSection<audio::AudioSection>("audio", audio::Schema(), audio::ApplyAudio);
          }};
}

}  // namespace pelk
