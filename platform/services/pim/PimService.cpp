// The call-history store, its utility object and the helper applet without write privilege.
#include "PimService.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "Applets.h"
#include "Bridge.h"
#include "CallLog.h"
#include "Classes.h"
#include "FaultScript.h"
#include "KivClipboard.h"
#include "KivError.h"
#include "KivPim.h"
#include "ScenarioSchema.h"

namespace pelk {
namespace {

// Keeps a call history in memory and decides which applet classes may write to it. RecordStore
// objects and the Helper applet share one PimService, and both add records through its Add, which
// applies faults, argument checks and the privilege rule in that order. The helper reads a request
// from the clipboard, tries the write under its own class, and posts a word back to the class
// named in the request. Attach must come before ApplyPim, which fills the attached state from the
// scenario.
struct PimService {
  explicit PimService(Host& h) : host(h) {}
  Host& host;
  pim::PimState state;
  kit::FaultScript<PimOp> faults;
  kit::CallLog<PimOp> calls;

  // With enforce off every class may write; otherwise only those listed in noWrite are refused.
  bool MayWrite(KivClsId caller) const { return !state.enforce || !state.noWrite.count(caller); }

  int Add(KivClsId caller, const void* rec, int size, uint32_t* id) {
    int r = SUCCESS;
    // no_effect: a call that would succeed answers it, with a new ID, and stores nothing.
    auto f =
        faults.Next(PimOp::kAddRecord, {}, kit::FaultKind::kResult | kit::FaultKind::kNoEffect);
    // A scripted result comes before the argument checks, stores nothing and leaves *id unwritten.
    if (f && f->kind == kit::FaultKind::kResult) {
      r = static_cast<int>(f->value);
    } else if (!rec || size <= 0 || !id) {
      r = EBADPARM;
    } else if (!MayWrite(caller)) {
      r = EPRIVLEVEL;
    } else {
      const char* text = static_cast<const char*>(rec);
      // The text ends at the first NUL or after size bytes, whichever comes first: "abc" with its
      // NUL and size 10 stores three characters, and an unterminated buffer is not read past size.
      std::string s(text, strnlen(text, static_cast<size_t>(size)));
      *id = state.nextId++;
      // An f that gets this far can only be no_effect: the ID is used up, but no record carries
      // it.
      if (!f) state.records.emplace_back(*id, s);
    }
    calls.Record(PimOp::kAddRecord, Who(caller) + " " + std::to_string(size), r);
    return r;
  }

  static std::string Who(KivClsId cls) {
    // The text needs 11 bytes: "0x", eight digits and the NUL.
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", static_cast<unsigned>(cls));
    return buf;
  }
};

class RecordStore
    : public kit::RefCounted<pim_IRecordStore, RecordStore, pim_KIVCLSID_CallHistory> {
 public:
  explicit RecordStore(PimService& svc) : RefCounted(&kVtbl), svc_(svc) {}

  int AddRecord(const void* rec, int size, uint32_t* id) {
    // The writer is identified by the applet class running now, not by who created the store
    // object.
    return svc_.Add(svc_.host.applets().CurrentClass(), rec, size, id);
  }

  int Search(const char* key, int keySize, uint32_t* ids, int max, int* count) {
    int r = SUCCESS;
    int found = 0;
    if (auto f = svc_.faults.Result(PimOp::kSearch)) {
      r = static_cast<int>(*f);
    } else if (!key || !count || keySize < 0) {
      r = EBADPARM;
    } else {
      // The key is cut like a record's text. An empty key matches every record, since it is found
      // at position 0.
      std::string k(key, strnlen(key, static_cast<size_t>(keySize)));
      for (const auto& [id, text] : svc_.state.records) {
        if (text.find(k) == std::string::npos) continue;
        // Counting goes on after the array is full: with 5 matches and max 3, three IDs are
        // written and *count is 5. A null ids only counts.
        if (ids && found < max) ids[found] = id;
        ++found;
      }
      *count = found;
    }
    svc_.calls.Record(PimOp::kSearch,
                      std::string(ids ? "ids " : "count ") + std::to_string(max) + " found " +
                          std::to_string(found),
                      r);
    return r;
  }

  int RemoveRecord(uint32_t id) {
    int r = SUCCESS;
    KivClsId caller = svc_.host.applets().CurrentClass();
    auto& recs = svc_.state.records;
    auto it = recs.begin();
    while (it != recs.end() && it->first != id) ++it;
    // no_effect: a removal that would succeed answers it and the record stays.
    auto f = svc_.faults.Next(PimOp::kRemoveRecord, {},
                              kit::FaultKind::kResult | kit::FaultKind::kNoEffect);
    if (f && f->kind == kit::FaultKind::kResult) {
      r = static_cast<int>(f->value);
    } else if (it == recs.end()) {
      // A missing record is reported before the privilege is checked, so a class that may not
      // write gets ENOSUCH for an unknown ID.
      r = ENOSUCH;
    } else if (!svc_.MayWrite(caller)) {
      // Only the running class counts; who added the record does not matter.
      r = EPRIVLEVEL;
    } else if (!f) {
      recs.erase(it);
    }
    svc_.calls.Record(PimOp::kRemoveRecord, PimService::Who(caller) + " " + std::to_string(id), r);
    return r;
  }

 private:
  using B = kit::Bridge<pim_IRecordStore, RecordStore>;
  static constexpr pim_IRecordStoreVtbl kVtbl = {
      B::Slot<&RecordStore::AddRef>,         B::Slot<&RecordStore::Release>,
      B::Slot<&RecordStore::QueryInterface>, B::Slot<&RecordStore::AddRecord>,
      B::Slot<&RecordStore::Search>,         B::Slot<&RecordStore::RemoveRecord>};
  PimService& svc_;
};

// Offers only reference counting and QueryInterface, and needs no service state.
class CallHistoryUtil
    : public kit::RefCounted<pim_ICallHistoryUtil, CallHistoryUtil, pim_KIVCLSID_CallHistoryUtil> {
 public:
  CallHistoryUtil() : RefCounted(&kVtbl) {}

 private:
  using B = kit::Bridge<pim_ICallHistoryUtil, CallHistoryUtil>;
  static constexpr pim_ICallHistoryUtilVtbl kVtbl = {B::Slot<&CallHistoryUtil::AddRef>,
                                                     B::Slot<&CallHistoryUtil::Release>,
                                                     B::Slot<&CallHistoryUtil::QueryInterface>};
};

// Reads four bytes lowest first, so 8B D4 08 01 gives 0x0108D48B. Widening before the shift keeps
// a high top byte out of the sign bit.
uint32_t Word(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The helper applet: an applet of its own class, without the store's write privilege.
class Helper : public HostApplet {
 public:
  explicit Helper(PimService& svc) : svc_(svc) {}

  bool HandleEvent(KivEvent evt, uint16_t, KivEventParam) override {
    // Other events count as handled up to EVT_APP_RESUME; anything above is left unhandled.
    if (evt != pim::kEvtTryWrite) return evt <= EVT_APP_RESUME;
    ++svc_.state.helperRequests;
    KivClsId answerTo = 0;
    uint16_t word = TryWrite(&answerTo);
    // The script changes only the word, after the write was tried, so the record may be stored
    // even if the answer says otherwise.
    if (auto f = svc_.faults.Result(PimOp::kHelperAnswer)) word = static_cast<uint16_t>(*f);
    svc_.calls.Record(PimOp::kHelperAnswer, PimService::Who(answerTo), word);
    // Without a class to answer there is nobody to post to, but the request has been counted and
    // recorded by now.
    if (!answerTo) return true;
    Host& host = svc_.host;
    PimService* svc = &svc_;
    // Captures copies and the service pointer, because in late mode it runs after this method has
    // returned.
    auto answer = [svc, answerTo, word] {
      ++svc->state.helperAnswers;
      svc->host.applets().Post(answerTo, pim::kEvtAnswer, word, 0);
    };
    switch (svc_.state.helper) {
      case pim::HelperMode::kAnswers:
        answer();
        break;
      case pim::HelperMode::kTwice:
        answer();
        answer();
        break;
      case pim::HelperMode::kLate:
        // Keyed by this, so the destructor cancels it and a helper that is gone sends no late
        // answer.
        host.loop().SetHostTimer(static_cast<int64_t>(svc_.state.helperLateMs), this, answer);
        break;
      case pim::HelperMode::kNever:
        break;
    }
    return true;
  }
  ~Helper() override { svc_.host.loop().CancelHostTimer(this); }

 private:
  // Reads the two items and tries the write as the helper; answers the word and the class to
  // answer (0 when the first item cannot be read).
  uint16_t TryWrite(KivClsId* answerTo) {
    Host& host = svc_.host;
    IClipboard* clip = nullptr;
    if (host.classes().Create(KIVCLSID_CLIPBOARD, reinterpret_cast<void**>(&clip)) != SUCCESS) {
      host.Debug("pim", "helper: no clipboard");
      // The word 2 means the write was not tried; here *answerTo is still 0, so no answer is
      // posted either.
      return 2;
    }
    uint8_t inst[20] = {};
    // Passed in as the room available and compared afterwards as the size received.
    int size = sizeof inst;
    int r = ICLIPBOARD_GetData(clip, "NoPrivInstanceData", inst, &size);
    uint16_t word = 2;
    if (r != SUCCESS || size != 20) {
      host.Debug("pim", "helper: NoPrivInstanceData missing or not 20 bytes");
    } else {
      *answerTo = Word(inst + 4);
      // Within the 20 bytes, the store's class is at offset 0, the class to answer at 4 and the
      // text size at 16. The class to answer is set before the remaining checks, so a bad request
      // still gets its word 2.
      uint32_t store = Word(inst);
      uint32_t textSize = Word(inst + 16);
      // A size of 0 or above the clipboard limit falls back to one byte, which bounds the
      // allocation and keeps back() valid on the vector.
      std::vector<char> text(textSize > 0 && textSize <= KIV_CLIPBOARD_MAXDATA ? textSize : 1);
      int got = static_cast<int>(text.size());
      r = ICLIPBOARD_GetData(clip, "CallHistoryRecord", text.data(), &got);
      if (store != pim_KIVCLSID_CallHistory) {
        // The record must have exactly the announced size and end in NUL; a mismatch leaves the
        // word at 2.
        host.Debug("pim", "helper: NoPrivInstanceData names another store");
      } else if (r != SUCCESS || static_cast<uint32_t>(got) != textSize || text.back() != '\0') {
        host.Debug("pim", "helper: CallHistoryRecord is not the size NoPrivInstanceData gives");
      } else {
        uint32_t id = 0;
        // Passes the helper's own class explicitly, so the privilege rule is applied to it and not
        // to the applet that asked.
        r = svc_.Add(pim::kHelperClass, text.data(), got, &id);
        // 0 means refused for lack of privilege. Any other outcome gives 1, a success as well as a
        // different error.
        word = r == EPRIVLEVEL ? 0 : 1;
      }
    }
    // Reached by every path on which the clipboard was created, so its reference is given back
    // once.
    ICLIPBOARD_Release(clip);
    return word;
  }

  PimService& svc_;
};

void Attach(Host& host) {
  auto* svc = host.SetExtension("pim", std::make_shared<PimService>(host));
  host.AddService("pim", &svc->faults, &svc->calls);
  host.classes().Register(pim_KIVCLSID_CallHistory, [svc](KivClsId, void** out) {
    *out = (new RecordStore(*svc))->iface();
    return SUCCESS;
  });
  host.classes().Register(pim_KIVCLSID_CallHistoryUtil, [](KivClsId, void** out) {
    *out = (new CallHistoryUtil())->iface();
    return SUCCESS;
  });
  // A new Helper is built whenever the factory is called, so counters that must outlast one helper
  // live in the shared state.
  host.applets().AddHostApplet(pim::kHelperClass, [svc] { return std::make_unique<Helper>(*svc); });
}

struct PimSection {
  std::vector<std::string> records;
  // Empty when the key is absent, which differs from an empty list: no_write = [] lets every class
  // write.
  std::optional<std::vector<KivClsId>> noWrite;
  std::optional<bool> enforce;
  std::optional<pim::HelperMode> helper;
  std::optional<uint64_t> helperLateMs;
  std::vector<kit::FaultRule> faults;
};

const ScenarioSchema<PimSection>& Schema() {
  using namespace scenario;
  using pim::HelperMode;
  static const ScenarioSchema<PimSection> schema(
      "[pim]",
      {
          Texts("records", &PimSection::records,
                "records in the call history before the run (the user's own)"),
          Custom<PimSection>("no_write", "array of class ids",
                             "classes without the write privilege (default `[0x0108D48B]`)",
                             [](const ScenarioContext& c, const toml::node& n, PimSection& s) {
                               const toml::array* a = detail::Array(c, "no_write", n, "class ids");
                               if (!a) return false;
                               // Done before the loop, so that an empty array still counts as
                               // given.
                               s.noWrite.emplace();
                               bool ok = true;
                               for (const toml::node& el : *a) {
                                 auto v = detail::Integer(c, "no_write", el, 1, kU32);
                                 if (v) s.noWrite->push_back(static_cast<KivClsId>(*v));
                                 // The loop goes on after a bad element, so the later ones are
                                 // checked too, but one bad element refuses the whole value.
                                 ok = ok && v;
                               }
                               return ok;
                             }),
          Boolean("enforce", &PimSection::enforce,
                  "false: the store lets every class write (default true)"),
          Choice("helper", &PimSection::helper,
                 std::vector<std::pair<std::string, HelperMode>>{{"answers", HelperMode::kAnswers},
                                                                 {"never", HelperMode::kNever},
                                                                 {"twice", HelperMode::kTwice},
                                                                 {"late", HelperMode::kLate}},
                 "`\"answers\"` (default), `\"never\"`, `\"twice\"` or `\"late\"`"),
          Integer("helper_late_ms", &PimSection::helperLateMs, 0, kI32Max,
                  "how long after the request a late answer comes (default 12000)"),
          Faults(&PimSection::faults, kit::OpTable::Of<PimOp>(),
                 "see Faults: `result` on `AddRecord`, `Search`, `RemoveRecord`; `no_effect` on "
                 "`AddRecord` (answers 0 and a new ID, stores nothing) and `RemoveRecord` (answers "
                 "0, the record stays), counted over every call; `HelperAnswer` (`result`: the "
                 "word the helper answers)"),
      });
  return schema;
}

void ApplyPim(Host& host, const PimSection& s, const ScenarioContext&) {
  PimService* svc = host.Extension<PimService>("pim");
  // Seeded records take IDs from the same counter as AddRecord, so the two do not collide. They
  // bypass Add, so they are not logged and use up no scripted fault.
  for (const std::string& r : s.records) svc->state.records.emplace_back(svc->state.nextId++, r);
  // The scenario's list replaces the default set instead of adding to it.
  if (s.noWrite) svc->state.noWrite = std::set<KivClsId>(s.noWrite->begin(), s.noWrite->end());
  if (s.enforce) svc->state.enforce = *s.enforce;
  if (s.helper) svc->state.helper = *s.helper;
  if (s.helperLateMs) svc->state.helperLateMs = *s.helperLateMs;
  ArmFaults(svc->faults, s.faults);
}

}  // namespace

ServiceRegistration PimRegistration() {
  return {"pim", Attach, [] { AddScenarioSection<PimSection>("pim", Schema(), ApplyPim); }};
}

namespace pim {

PimState* StateOf(Host& host) {
  auto* svc = host.Extension<PimService>("pim");
  // Null on a host without this service, so callers have to check before reading the state.
  return svc ? &svc->state : nullptr;
}

std::string CallsText(Host& host) {
  auto* svc = host.Extension<PimService>("pim");
  return svc ? svc->calls.Text() : "";
}

}  // namespace pim
}  // namespace pelk
