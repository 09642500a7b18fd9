// ITAPI and ISOUND.
#include "FormFactorService.h"

#include <cstdio>
#include <iterator>
#include <list>
#include <memory>
#include <optional>

#include "Applets.h"
#include "Bridge.h"
#include "CallLog.h"
#include "Classes.h"
#include "DriverLog.h"
#include "FaultScript.h"
#include "KivError.h"
#include "KivEvents.h"
#include "KivSound.h"
#include "KivTapi.h"
#include "ScenarioSchema.h"

namespace pelk {
namespace {

// Models sending short messages and running a vibrator, with time taken from the host's loop.
// Attach stores one service object in the host and registers two classes, and the objects made for
// them hold a reference to that service, so state, scripted faults, call log and driver log are
// shared between them. A send or a vibration first asks the fault script, then starts a host timer
// whose callback finishes it. Those callbacks capture the object that started them, so both
// classes cancel their timers before they delete themselves. The functions at the end read the
// shared state back through the host.
struct FormFactorService {
  explicit FormFactorService(Host& h) : host(h), trace(h, "formfactor.zep", "formfactor") {}
  Host& host;
  DriverLog trace;  // one case per message sent and per vibration ended
  formfactor::FormFactorState state;
  kit::FaultScript<FormFactorOp> faults;
  kit::CallLog<FormFactorOp> calls;
  // The event carries a pointer to these characters, so the text lives in the service, not in the
  // timer's callback. The next delivery overwrites it.
  std::string messageText;  // what EVT_APP_MESSAGE carries while it is delivered
};

class Tapi : public kit::RefCounted<ITAPI, Tapi, KIVCLSID_TAPI> {
 public:
  explicit Tapi(FormFactorService& svc) : RefCounted(&kVtbl), svc_(svc) {}

  void LastRelease() {
    // Pending completions go with the object: their user data may be gone by now.
    svc_.state.callbacksDropped += static_cast<int>(pending_.size());
    for (size_t i = 0; i < pending_.size(); ++i) {
      svc_.trace.Case("SMS completion", "dropped: its ITAPI object was released before it came", 2);
    }
    // The timer callbacks use this object and its list nodes, so none may be left when it is
    // deleted.
    for (const int& key : pending_) svc_.host.loop().CancelHostTimer(&key);
    delete this;
  }

  // The return value only tells whether the send was accepted; how it ended comes later through
  // pfn. A null text is refused with EBADPARM, while a null number is accepted and kept as
  // "(null)".
  int SendSMS(const char* number, const char* text, KivClsId cls, PFNSMSSTATUS pfn, void* user) {
    int r = SUCCESS;
    // A scripted answer sends nothing, whatever it is.
    const std::optional<int64_t> scripted = svc_.faults.Result(FormFactorOp::kSendSMS);
    if (scripted) {
      r = static_cast<int>(*scripted);
    } else if (!text) {
      r = EBADPARM;
    }
    std::string num = number ? number : "(null)";
    svc_.calls.Record(FormFactorOp::kSendSMS,
                      num + " \"" + (text ? text : "(null)") + "\" " + std::to_string(cls), r);
    // Even a scripted SUCCESS leaves here: the call is logged, but no message is stored, no timer
    // starts and pfn is never called.
    if (scripted || r != SUCCESS) return r;
    Host& host = svc_.host;
    svc_.state.sent.push_back({host.loop().Now(), num, text, cls});
    char to[16];
    std::snprintf(to, sizeof to, "0x%08X", static_cast<unsigned>(cls));
    svc_.trace.Case("SMS", "number " + num + " text \"" + text + "\" class " + to, 1);
    FormFactorService* svc = &svc_;
    // Copied because the timer fires after this call has returned, when the caller's buffer may be
    // gone.
    std::string body = text;
    // The message reaches its class; then the sender hears that the send ended.
    pending_.emplace_back(0);
    auto it = std::prev(pending_.end());  // its address keys the send's timer
    host.loop().SetHostTimer(svc_.state.smsMs, &*it, [this, svc, it, cls, body, pfn, user] {
      // A message for class 0 reaches no applet, but its completion still runs.
      if (cls) {
        svc->messageText = body;
        svc->host.applets().Post(cls, EVT_APP_MESSAGE, 0,
                                 reinterpret_cast<KivEventParam>(svc->messageText.c_str()));
      }
      // From here the send no longer counts as pending, so a later release neither cancels it nor
      // adds it to callbacksDropped.
      pending_.erase(it);
      int status = SUCCESS;
      auto f = svc->faults.Next(FormFactorOp::kSmsCallback, "",
                                kit::FaultKind::kResult | kit::FaultKind::kDrop);
      // The message has been posted by now; only the sender's callback is lost. This is not
      // counted in callbacksDropped, which is for releases.
      if (f && f->kind == kit::FaultKind::kDrop) {
        svc->calls.Record(FormFactorOp::kSmsCallback, "dropped", 0);
        return;
      }
      if (f) status = static_cast<int>(f->value);
      svc->calls.Record(FormFactorOp::kSmsCallback, "", status);
      // The callback runs from the loop, as the platform's would, and may release this object.
      if (pfn) svc->host.loop().Post([pfn, user, status] { pfn(user, status); });
    });
    return SUCCESS;
  }

 private:
  using B = kit::Bridge<ITAPI, Tapi>;
  static constexpr ITAPIVtbl kVtbl = {B::Slot<&Tapi::AddRef>, B::Slot<&Tapi::Release>,
                                      B::Slot<&Tapi::QueryInterface>, B::Slot<&Tapi::SendSMS>};
  FormFactorService& svc_;
  std::list<int> pending_;  // one node per send whose callback is still to come
};

class Sound : public kit::RefCounted<ISound, Sound, KIVCLSID_SOUND> {
 public:
  explicit Sound(FormFactorService& svc) : RefCounted(&kVtbl), svc_(svc) {}

  void LastRelease() {
    // Ends a running vibration first, which records its length and cancels the timer that points
    // at this object.
    End("released");
    delete this;
  }

  void RegisterNotify(PFNSOUNDSTATUS, void*) {}
  // Tones and settings: not part of this model.
  int Set(const KivSoundInfo*) { return SUCCESS; }
  // Hands back a value-initialized structure whatever Set was given; a null pointer is accepted.
  int Get(KivSoundInfo* info) {
    if (info) *info = KivSoundInfo{};
    return SUCCESS;
  }
  void Nothing() {}
  void PlayTone(KivSoundToneData) {}
  void PlayToneList(const KivSoundToneData*, uint16_t) {}
  void PlayFreqTone(uint16_t, uint16_t, uint16_t) {}

  void Vibrate(uint16_t ms) {
    // A running vibration ends before the fault is looked up, so a dropped request still stops the
    // one before it.
    End("restarted");
    auto f =
        svc_.faults.Next(FormFactorOp::kVibrate, "", static_cast<unsigned>(kit::FaultKind::kDrop));
    svc_.calls.Record(FormFactorOp::kVibrate, std::to_string(ms) + (f ? " dropped" : ""), 0);
    if (f) return;
    // The entry starts with no duration and not done; End fills both in.
    svc_.state.vibrations.push_back({svc_.host.loop().Now(), ms, 0, false});
    current_ = svc_.state.vibrations.size() - 1;
    // The object's own address is the key, which fits because it runs one vibration at a time.
    svc_.host.loop().SetHostTimer(ms, this, [this] { End("ran out"); });
  }

  void StopVibrate() {
    svc_.calls.Record(FormFactorOp::kStopVibrate, "", 0);
    End("stopped");
  }

 private:
  // Shared by time-out, stop, restart and release. It does nothing when no vibration runs, so
  // callers need not check.
  void End(const char* how) {
    if (current_ == kNone) return;
    // Looked up by index because the vector is shared and may move its entries as it grows.
    formfactor::Vibration& v = svc_.state.vibrations[current_];
    v.lasted = svc_.host.loop().Now() - v.at;
    v.done = true;
    // A 500 ms vibration stopped after 120 ms gives "500 ms asked, stopped after 120 ms" with
    // verdict 2; one that ran its full 500 ms gets verdict 1.
    svc_.trace.Case(
        "Vibration",
        std::to_string(v.ms) + " ms asked, " + how + " after " + std::to_string(v.lasted) + " ms",
        v.lasted >= v.ms ? 1 : 2);
    current_ = kNone;
    svc_.host.loop().CancelHostTimer(this);
  }
  static constexpr size_t kNone = static_cast<size_t>(-1);
  using B = kit::Bridge<ISound, Sound>;
  static constexpr ISoundVtbl kVtbl = {
      B::Slot<&Sound::AddRef>,   B::Slot<&Sound::Release>,      B::Slot<&Sound::RegisterNotify>,
      B::Slot<&Sound::Set>,      B::Slot<&Sound::Get>,          B::Slot<&Sound::Nothing>,
      B::Slot<&Sound::PlayTone>, B::Slot<&Sound::PlayToneList>, B::Slot<&Sound::PlayFreqTone>,
      B::Slot<&Sound::Nothing>,  B::Slot<&Sound::Vibrate>,      B::Slot<&Sound::StopVibrate>};
  FormFactorService& svc_;
  size_t current_ = kNone;
};

// The host holds the service, and the lambdas below keep only a plain pointer to it.
void Attach(Host& host) {
  auto* svc = host.SetExtension("formfactor", std::make_shared<FormFactorService>(host));
  host.AtShutdown([svc] { svc->trace.Close(); });
  host.AddService("formfactor", &svc->faults, &svc->calls);
  host.classes().Register(KIVCLSID_TAPI, [svc](KivClsId, void** out) {
    *out = (new Tapi(*svc))->iface();
    return SUCCESS;
  });
  host.classes().Register(KIVCLSID_SOUND, [svc](KivClsId, void** out) {
    *out = (new Sound(*svc))->iface();
    return SUCCESS;
  });
}

struct FormFactorSection {
  std::optional<int64_t> smsMs;
  std::vector<kit::FaultRule> faults;
};

const ScenarioSchema<FormFactorSection>& Schema() {
  using namespace scenario;
  static const ScenarioSchema<FormFactorSection> schema(
      "[formfactor]",
      {
          Integer("sms_ms", &FormFactorSection::smsMs, 0, kI32Max,
                  "how long a message takes to arrive (default 200)"),
          Faults(&FormFactorSection::faults, kit::OpTable::Of<FormFactorOp>(),
                 "see Faults: `result` on `SendSMS`; `SmsCallback` (`result`: the status it "
                 "carries, `drop`); `Vibrate` (`drop`)"),
      });
  return schema;
}

// Needs Attach to have run on this host. A missing sms_ms leaves the current delay as it is.
void ApplyFormFactor(Host& host, const FormFactorSection& s, const ScenarioContext&) {
  FormFactorService* svc = host.Extension<FormFactorService>("formfactor");
  if (s.smsMs) svc->state.smsMs = *s.smsMs;
  ArmFaults(svc->faults, s.faults);
}

}  // namespace

ServiceRegistration FormFactorRegistration() {
  return {"formfactor", Attach,
          [] { AddScenarioSection<FormFactorSection>("formfactor", Schema(), ApplyFormFactor); }};
}

namespace formfactor {

// Null when the service is not attached; otherwise the live state, not a copy.
FormFactorState* StateOf(Host& host) {
  auto* svc = host.Extension<FormFactorService>("formfactor");
  return svc ? &svc->state : nullptr;
}

std::string CallsText(Host& host) {
  auto* svc = host.Extension<FormFactorService>("formfactor");
  return svc ? svc->calls.Text() : "";
}

}  // namespace formfactor
}  // namespace pelk
