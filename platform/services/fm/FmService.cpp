// The FM radio and RDS receiver fake: tuning on the loop, RDS data readable a while after it was
// asked for, scripted band, groups, parsed records and faults (see FmService.h for the model).
#include "FmService.h"

#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "Bridge.h"
#include "CallLog.h"
#include "Classes.h"
#include "FaultScript.h"
#include "KivError.h"
#include "KivFM.h"
#include "ScenarioSchema.h"

namespace pelk {
namespace {

// Highest group id. It bounds the default model, the scenario rows and the ids InfoReadable
// accepts. It also has to fit the group word in DefaultModel, where id - 1 takes the top five bits
// of 16: id 32 gives 31 << 11 = 63488, which still fits.
constexpr int kMaxGroupId = 32;
// 0x1234 in hex, so its two bytes differ and a reader that swaps the byte order gets a different
// value.
constexpr uint16_t kPi = 4660;

// What the fake radio answers. It starts from DefaultModel, ApplyFm overwrites parts of it, and
// the calls read it at the moment they need it.
struct FmModel {
  int32_t lower = 87500;
  int32_t upper = 108000;
  int tuneMs = 500;
  int readableMs = 200;
  bool tuneStatusLeft = false;                 // tuning ends without writing the status
  std::map<int, std::vector<uint8_t>> groups;  // per group id
  std::map<int, std::array<uint8_t, KIV_RDS_PARSED_SIZE>> parsed;  // per group id
};

// Appends the low byte first: 4660 becomes 0x34, 0x12.
void Put16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back(static_cast<uint8_t>(x & 0xFF));
  v.push_back(static_cast<uint8_t>(x >> 8));
}

// Builds one fixed-size record: pi low byte first, two single bytes, zeros up to offset 24, then
// the text.
std::array<uint8_t, KIV_RDS_PARSED_SIZE> ParsedRecord(uint16_t pi, uint8_t b2, uint8_t b3,
                                                      const std::string& text) {
  std::array<uint8_t, KIV_RDS_PARSED_SIZE> r{};
  r[0] = static_cast<uint8_t>(pi & 0xFF);
  r[1] = static_cast<uint8_t>(pi >> 8);
  r[2] = b2;
  r[3] = b3;
  // The limit of size - 25 leaves at least the last byte of the zeroed record untouched, so the
  // text stays zero-terminated; longer text is cut without an error.
  std::memcpy(r.data() + 24, text.data(), std::min<size_t>(text.size(), KIV_RDS_PARSED_SIZE - 25));
  return r;
}

// Fills every id from 1 to kMaxGroupId, so a scenario only has to list the groups it wants to
// differ.
FmModel DefaultModel() {
  FmModel m;
  for (int id = 1; id <= kMaxGroupId; ++id) {
    std::vector<uint8_t> g;
    for (uint16_t n = 0; n < 2; ++n) {
      Put16(g, kPi);
      // The third and fourth bytes carry the group in the top five bits and the record's index in
      // the lowest bit. For id 3 the two records hold 4096 and 4097. With four words a record,
      // each group is 16 bytes long.
      Put16(g, static_cast<uint16_t>(((id - 1) << 11) | n));
      Put16(g, 0);
      Put16(g, 0);
    }
    m.groups[id] = g;
    m.parsed[id] = ParsedRecord(kPi, 5, 1, "PELK FM");
  }
  return m;
}

// The state that all radio and RDS objects of one host share. They keep a reference to it and
// pending timers keep a pointer, so it has to outlive both.
struct FmService {
  Host* host = nullptr;
  FmModel model = DefaultModel();
  kit::FaultScript<FmOp> faults;
  kit::CallLog<FmOp> calls;

  // The call's answer: a scripted result, or fallback. A scripted call answers its result and
  // does nothing else (*scripted is set; a result of 0 included).
  int Scripted(FmOp op, int fallback, const std::string& args, std::string_view sub = {},
               bool* scripted = nullptr) {
    int r = fallback;
    // sub narrows the lookup to one variant of the operation, such as "raw" for InfoReadable.
    auto f = faults.Result(op, sub);
    if (f) r = static_cast<int>(*f);
    // Callers need this flag besides the result: after a scripted 0 the result looks like plain
    // success, and only the flag stops them from filling outputs or scheduling a callback.
    if (scripted) *scripted = f.has_value();
    // Scripted and ordinary answers are both logged, with the result the caller really gets.
    calls.Record(op, args, r);
    return r;
  }
};

// The fault kinds Deliver understands; it asks the fault script for these only.
constexpr unsigned kTiming = static_cast<unsigned>(kit::FaultKind::kDelay) |
                             static_cast<unsigned>(kit::FaultKind::kDrop) |
                             static_cast<unsigned>(kit::FaultKind::kResult);

// Runs the record after ms on the loop (pfnCancel set while pending), as the fault script says:
// later, never, or (result 2) twice.
// before runs first (tuning writes its status there).
void Deliver(FmService& svc, FmOp op, const std::string& sub, KivCallback* pcb, int ms,
             std::function<void()> before = {}) {
  // Without a record there is nothing to call, so this returns before the fault script is asked
  // and before anything is logged.
  if (!pcb) return;
  int times = 1;
  if (auto f = svc.faults.Next(op, sub, kTiming)) {
    // A dropped delivery sets no timer, so before does not run either: after a dropped TuneDone
    // the caller's status stays unwritten, although SetStation has already returned success.
    if (f->kind == kit::FaultKind::kDrop) {
      svc.calls.Record(op, sub + " dropped", 0);
      return;
    }
    // The scripted delay replaces the normal time and is not added to it: a delay of 2000 on a 500
    // ms tuning ends it after 2000 ms.
    if (f->kind == kit::FaultKind::kDelay) ms = static_cast<int>(f->value);
    // This is the total number of runs. The first one always happens, so 0 and 1 both give a
    // single call, and 3 gives one call plus two posted repeats.
    if (f->kind == kit::FaultKind::kResult) times = static_cast<int>(f->value);
  }
  // The timer runs after this function has returned, so the closure takes the service by pointer
  // and copies sub and before.
  FmService* s = &svc;
  svc.host->loop().SetTimerEx(ms, pcb, [s, op, sub, pcb, times, before] {
    // Logged when the timer fires, not when it is requested, so the log shows where the callback
    // fell among the client's other calls.
    s->calls.Record(op, sub, 0);
    if (before) before();
    // Function and data are copied out before the call, because the client may reuse the record
    // inside its callback. The posted repeats use these copies and do not read the record again.
    PFNKIVNOTIFY fn = pcb->pfnNotify;
    void* data = pcb->pNotifyData;
    if (fn) fn(data);
    // The broken port calls the same record again with no new request.
    for (int i = 1; i < times; ++i)
      s->host->loop().Post([s, op, sub, fn, data] {
        s->calls.Record(op, sub + " again", 0);
        if (fn) fn(data);
      });
  });
}

class FmRadio : public kit::RefCounted<IFMRadio, FmRadio, KIVCLSID_FMRADIO> {
 public:
  explicit FmRadio(FmService& svc) : RefCounted(&kVtbl), svc_(svc) {}

  // A scripted result takes precedence over the parameter check, so a scripted 0 is returned even
  // for null pointers, with nothing written.
  int GetBandRange(int32_t* lower, int32_t* upper) {
    bool scripted = false;
    int r = svc_.Scripted(FmOp::kGetBandRange, (lower && upper) ? SUCCESS : EBADPARM, "", {},
                          &scripted);
    // Both conditions together guarantee that the two pointers are non-null here, since a null one
    // makes the fallback EBADPARM.
    if (r == SUCCESS && !scripted) {
      *lower = svc_.model.lower;
      *upper = svc_.model.upper;
    }
    return r;
  }
  // Accepts any frequency and reports one outside the band only later, through the status: 0 in
  // band, 1 outside. The status variable must therefore stay valid until the callback has run.
  int SetStation(int32_t freq, int32_t* status, KivCallback* pcb) {
    bool scripted = false;
    int r = svc_.Scripted(FmOp::kSetStation, (status && pcb) ? SUCCESS : EBADPARM,
                          std::to_string(freq), {}, &scripted);
    // A scripted call, even with result 0, starts no tuning, so no callback follows it.
    if (r != SUCCESS || scripted) return r;
    FmService* s = &svc_;
    // Both limits count as in band: with the defaults 108000 tunes and 108001 does not. The
    // decision is made at the request, while tuneStatusLeft is read when tuning ends.
    const bool inBand = freq >= s->model.lower && freq <= s->model.upper;
    // The status is written when tuning ends, right before the record runs.
    Deliver(svc_, FmOp::kTuneDone, "", pcb, svc_.model.tuneMs, [s, status, inBand] {
      if (!s->model.tuneStatusLeft) *status = inBand ? 0 : 1;
    });
    return SUCCESS;
  }
  // Only logs and answers. No on/off state is kept, so tuning and band queries work the same
  // before and after it.
  int Enable(boolean on) { return svc_.Scripted(FmOp::kEnable, SUCCESS, on ? "1" : "0"); }

 private:
  using B = kit::Bridge<IFMRadio, FmRadio>;
  // The slots are filled by position, so their order must match the member order of IFMRadioVtbl.
  static constexpr IFMRadioVtbl kVtbl = {
      B::Slot<&FmRadio::AddRef>,         B::Slot<&FmRadio::Release>,
      B::Slot<&FmRadio::QueryInterface>, B::Slot<&FmRadio::GetBandRange>,
      B::Slot<&FmRadio::SetStation>,     B::Slot<&FmRadio::Enable>};
  FmService& svc_;
};

// The name serves both as log text and as the fault sub-key, so it must match the `:raw`,
// `:grouped` and `:parsed` suffixes that scenarios use.
const char* KindName(int32_t kind) {
  return kind == KIV_RDS_RAW       ? "raw"
         : kind == KIV_RDS_GROUPED ? "grouped"
         : kind == KIV_RDS_PARSED  ? "parsed"
                                   : "other";
}

class FmRds : public kit::RefCounted<IFMRDS, FmRds, KIVCLSID_FMRDS> {
 public:
  explicit FmRds(FmService& svc) : RefCounted(&kVtbl), svc_(svc) {}

  // Checks the request and schedules the notification. No data is captured here: the Get methods
  // read the model when they are called.
  int InfoReadable(KivCallback* pcb, int32_t id, int32_t kind) {
    const bool ok = pcb && id >= 1 && id <= kMaxGroupId &&
                    (kind == KIV_RDS_RAW || kind == KIV_RDS_GROUPED || kind == KIV_RDS_PARSED);
    std::string args = std::to_string(id) + " " + KindName(kind);
    bool scripted = false;
    int r = svc_.Scripted(FmOp::kInfoReadable, ok ? SUCCESS : EBADPARM, args, KindName(kind),
                          &scripted);
    if (r == SUCCESS && !scripted)
      Deliver(svc_, FmOp::kReadable, KindName(kind), pcb, svc_.model.readableMs);
    return r;
  }
  // Joins the groups in ascending id order, which the ordered map provides. With the default model
  // that is 32 groups of 16 bytes, 512 in all.
  int GetRawData(uint32_t* out, void* buf, int32_t bufSize, int32_t* size) {
    std::vector<uint8_t> all;
    for (const auto& [id, g] : svc_.model.groups) all.insert(all.end(), g.begin(), g.end());
    return Copy(FmOp::kGetRawData, "", all, out, buf, bufSize, size);
  }
  // An id without data is not an error here: it succeeds with size 0, whereas GetParsedData
  // answers ENOSUCH.
  int GetGroupedData(int32_t id, uint32_t* out, void* buf, int32_t bufSize, int32_t* size) {
    auto it = svc_.model.groups.find(id);
    static const std::vector<uint8_t> kNone;
    return Copy(FmOp::kGetGroupedData, std::to_string(id),
                it == svc_.model.groups.end() ? kNone : it->second, out, buf, bufSize, size);
  }
  // Takes no buffer size, so the caller must provide at least KIV_RDS_PARSED_SIZE bytes. A null
  // buffer is reported ahead of an unknown id.
  int GetParsedData(int32_t id, void* buf) {
    auto it = svc_.model.parsed.find(id);
    bool scripted = false;
    int r = svc_.Scripted(FmOp::kGetParsedData,
                          !buf                            ? EBADPARM
                          : it == svc_.model.parsed.end() ? ENOSUCH
                                                          : SUCCESS,
                          std::to_string(id), {}, &scripted);
    if (r == SUCCESS && !scripted) std::memcpy(buf, it->second.data(), KIV_RDS_PARSED_SIZE);
    return r;
  }

 private:
  // Shared end of the raw and grouped reads. A null buffer or a size of 0 or less asks only for
  // the length; otherwise as much as fits is copied.
  int Copy(FmOp op, const std::string& args, const std::vector<uint8_t>& data, uint32_t* out,
           void* buf, int32_t bufSize, int32_t* size) {
    const bool query = !buf || bufSize <= 0;
    // The log text is the id and the buffer size, "3 64" for group 3 with 64 bytes, or "3 size"
    // for a length query.
    std::string what = args;
    what += ' ';
    if (query) {
      what += "size";
    } else {
      what += std::to_string(bufSize);
    }
    // A scripted size: the call answers its result and writes only that size.
    if (auto f = svc_.faults.Next(op, {}, static_cast<unsigned>(kit::FaultKind::kOutput))) {
      // arg is the size to report and value the result to return. The size is written even when
      // the result is a failure, and the buffer is left alone.
      if (size) *size = static_cast<int32_t>(f->arg);
      if (out) *out = static_cast<uint32_t>(f->arg);
      svc_.calls.Record(op, what + " size " + std::to_string(f->arg), f->value);
      return static_cast<int>(f->value);
    }
    bool scripted = false;
    // size is required, while out may be null.
    int r = svc_.Scripted(op, size ? SUCCESS : EBADPARM, what, {}, &scripted);
    if (r != SUCCESS || scripted) return r;
    const auto n = static_cast<int32_t>(data.size());
    // out receives the full length even when the buffer is too small, which lets the caller notice
    // a cut. For 16 bytes of data and a 10-byte buffer, out is 16, size is 10 and the call still
    // succeeds.
    if (out) *out = static_cast<uint32_t>(n);
    if (query) {
      *size = n;
      return SUCCESS;
    }
    const int32_t copied = n < bufSize ? n : bufSize;
    // Skips empty data, whose pointer may be null and must not be passed to memcpy.
    if (copied > 0) std::memcpy(buf, data.data(), static_cast<size_t>(copied));
    *size = copied;
    return SUCCESS;
  }

  using B = kit::Bridge<IFMRDS, FmRds>;
  static constexpr IFMRDSVtbl kVtbl = {
      B::Slot<&FmRds::AddRef>,       B::Slot<&FmRds::Release>,    B::Slot<&FmRds::QueryInterface>,
      B::Slot<&FmRds::InfoReadable>, B::Slot<&FmRds::GetRawData>, B::Slot<&FmRds::GetGroupedData>,
      B::Slot<&FmRds::GetParsedData>};
  FmService& svc_;
};

// Creates the service for a host and registers both classes. Every object they create works on
// this one service, so the radio and RDS sides share model, faults and log.
void Attach(Host& host) {
  auto* svc = host.SetExtension("fm", std::make_shared<FmService>());
  // Deliver reaches the loop through this pointer, so it is set before the classes that lead there
  // are registered.
  svc->host = &host;
  host.AddService("fm", &svc->faults, &svc->calls);
  host.classes().Register(KIVCLSID_FMRADIO, [svc](KivClsId, void** out) {
    *out = (new FmRadio(*svc))->iface();
    return SUCCESS;
  });
  host.classes().Register(KIVCLSID_FMRDS, [svc](KivClsId, void** out) {
    *out = (new FmRds(*svc))->iface();
    return SUCCESS;
  });
}

// Decodes pairs of hex digits: "3412" gives 0x34, 0x12. An empty string gives an empty vector and
// succeeds; an odd length fails. After a failure on a later pair, out holds the bytes decoded
// before it.
bool ReadHex(const std::string& hex, std::vector<uint8_t>* out) {
  if (hex.size() % 2) return false;
  out->clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    char* end = nullptr;
    std::string two = hex.substr(i, 2);
    unsigned long v = std::strtoul(two.c_str(), &end, 16);
    // Parsing must have reached the end of the pair: "1G" stops at the G and is rejected.
    if (!end || *end) return false;
    out->push_back(static_cast<uint8_t>(v));
  }
  return true;
}

// hex is the text as read; bytes is filled from it by the row check in Schema, and it is bytes
// that ApplyFm uses.
struct GroupRow {
  int id = 0;
  std::string hex;
  std::vector<uint8_t> bytes;
};
// The defaults equal those in DefaultModel, so a row that gives only a text changes nothing else
// in the record.
struct ParsedRow {
  int id = 0;
  uint16_t pi = kPi;
  uint8_t byte2 = 5, byte3 = 1;
  std::string text = "PELK FM";
};
// The single settings are optional so that ApplyFm can tell a missing key from a given 0 or false
// and leave the model's value in place.
struct FmSection {
  std::optional<std::pair<int32_t, int32_t>> band;
  std::optional<int> tuneMs, readableMs;
  std::optional<bool> tuneStatusLeft;
  std::vector<GroupRow> groups;
  std::vector<ParsedRow> parsed;
  std::vector<kit::FaultRule> faults;
};

// Built once, on the first call, and shared afterwards.
const ScenarioSchema<FmSection>& Schema() {
  using namespace scenario;
  static const ScenarioSchema<FmSection> schema(
      "[fm]",
      {
          Custom<FmSection>("band", "array `[lower, upper]`", "what `GetBandRange` answers",
                            [](const ScenarioContext& c, const toml::node& n, FmSection& s) {
                              const auto* arr = n.as_array();
                              // as_array gives null for any other type, so this also rejects a
                              // plain number or string.
                              if (!arr || arr->size() != 2) {
                                c.Error(n, "[fm] band must be [lower, upper]");
                                return false;
                              }
                              auto lo = detail::Integer(c, "band", *arr->get(0), kI32Min, kI32Max);
                              auto hi = detail::Integer(c, "band", *arr->get(1), kI32Min, kI32Max);
                              if (!lo || !hi) return false;
                              s.band.emplace(static_cast<int32_t>(*lo), static_cast<int32_t>(*hi));
                              return true;
                            }),
          Integer("tune_ms", &FmSection::tuneMs, 0, kI32Max, "how long tuning takes"),
          Integer("readable_ms", &FmSection::readableMs, 0, kI32Max,
                  "how long a requested record takes to be readable"),
          Boolean("tune_status_left", &FmSection::tuneStatusLeft,
                  "tuning ends and calls back without writing the status"),
          Tables("groups", &FmSection::groups,
                 ScenarioSchema<GroupRow>(
                     "[fm] groups",
                     {
                         Integer("id", &GroupRow::id, 1, kMaxGroupId, "the group id").Required(),
                         Text("hex", &GroupRow::hex, "the bytes").Required(),
                     },
                     [](const ScenarioContext& c, const toml::table& t, GroupRow& g) {
                       // Decoding during the check means bad hex is reported against its own
                       // table, before the section is applied.
                       if (!ReadHex(g.hex, &g.bytes)) {
                         c.Error(t, "[fm] groups: hex must be pairs of hex digits");
                       }
                     }),
                 "the grouped data of a group id, as bytes (records of the wrong group, trailing "
                 "bytes, short data)"),
          Tables("parsed", &FmSection::parsed,
                 ScenarioSchema<ParsedRow>(
                     "[fm] parsed",
                     {
                         Integer("id", &ParsedRow::id, 1, kMaxGroupId, "the group id").Required(),
                         Integer("pi", &ParsedRow::pi, 0, kU16, "the program identifier"),
                         Integer("byte2", &ParsedRow::byte2, 0, 255, "the record's byte 2"),
                         Integer("byte3", &ParsedRow::byte3, 0, 255, "the record's byte 3"),
                         Text("text", &ParsedRow::text, "the record's text"),
                     }),
                 "the parsed record of a group id (missing keys: the defaults)"),
          Faults(&FmSection::faults, kit::OpTable::Of<FmOp>(),
                 "see Faults: `result` on `GetBandRange`, `SetStation`, `Enable`, `InfoReadable` "
                 "(`:raw`, `:grouped`, `:parsed`), `GetRawData`, `GetGroupedData`, "
                 "`GetParsedData` (a scripted call answers its result and does nothing else, 0 "
                 "included); `result` with `output` on `GetRawData` and `GetGroupedData` (the call "
                 "writes that size and copies nothing); `drop` or `delay` on `TuneDone` (the "
                 "tuning callback) and "
                 "`Readable` (`:raw`, `:grouped`, `:parsed`); `result = 2` on `Readable` calls the "
                 "record a second time with no new request"),
      });
  return schema;
}

// Overlays the section on the model. Attach must have run for this host, since the service is used
// without a null check.
void ApplyFm(Host& host, const FmSection& s, const ScenarioContext&) {
  FmService* svc = host.Extension<FmService>("fm");
  FmModel& m = svc->model;
  if (s.band) std::tie(m.lower, m.upper) = *s.band;
  if (s.tuneMs) m.tuneMs = *s.tuneMs;
  if (s.readableMs) m.readableMs = *s.readableMs;
  if (s.tuneStatusLeft) m.tuneStatusLeft = *s.tuneStatusLeft;
  // A row replaces the whole group instead of adding to it. When an id appears twice the last row
  // wins, and ids without a row keep their defaults; the parsed records follow the same rule.
  for (const GroupRow& g : s.groups) m.groups[g.id] = g.bytes;
  for (const ParsedRow& p : s.parsed) m.parsed[p.id] = ParsedRecord(p.pi, p.byte2, p.byte3, p.text);
  ArmFaults(svc->faults, s.faults);
}

}  // namespace

ServiceRegistration FmRegistration() {
  // Attach sets up the service for a host; the last function adds the [fm] section, with Schema to
  // read it and ApplyFm to carry it out.
  return {"fm", Attach, [] { AddScenarioSection<FmSection>("fm", Schema(), ApplyFm); }};
}

namespace fm {

// Gives an empty text when the host has no FM service, the same as for a service without calls.
std::string CallsText(Host& host) {
  auto* svc = host.Extension<FmService>("fm");
  return svc ? svc->calls.Text() : "";
}

}  // namespace fm

}  // namespace pelk
