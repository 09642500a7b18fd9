// The network fake's scenario section [net] and its registration with the host.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "Classes.h"
#include "Host.h"
#include "NetService.h"
#include "ScenarioSchema.h"

namespace pelk {
namespace net {

namespace {

bool ParseAddr(const std::string& text, uint32_t* hostOrder) {
  in_addr a{};
  if (inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
  *hostOrder = ntohl(a.s_addr);
  return true;
}

// Entries naming an operation of the fake ("OP" or "OP:SUB"): the name is looked up when read.
struct RaiseRow {
  // name keeps the text of the entry's `op` key; the row check splits it into op and sub. Until
  // that succeeds op is 0 and means nothing.
  std::string where, name, sub;
  int op = 0;
  int64_t call = 0, code = 0, value = 0;
};
// Holds a run of answers for one operation, in contrast to AtRow, which places a single answer at
// a chosen call.
struct ResultsRow {
  std::string where, name, sub;
  int op = 0;
  std::vector<int64_t> values;
};
struct AtRow {
  std::string where, name, sub;
  int op = 0;
  int64_t call = 0, value = 0;
};

// The fields up to inCall mirror the scenario's keys. The row check folds them into entry, and
// ApplyNet then uses only name and entry.
struct HostRow {
  std::string where, name;
  std::vector<std::string> addresses;
  std::optional<int> error;
  std::optional<int64_t> delay;
  bool never = false, inCall = false;
  DnsEntry entry;
};

// address is the text as written and addr its parsed form in host order, the order in which the
// service keys its peers.
struct PeerRow {
  std::string where, address;
  uint16_t port = 0;
  PeerService service = PeerService::kDiscard;
  std::vector<std::string> pieces;
  uint32_t addr = 0;
};

struct OptionRow {
  int32_t option = 0;
  std::vector<uint8_t> bytes;
};

// What [net] holds once read. An empty optional means the key was not given, and ApplyNet then
// leaves the service's own default alone. The keys built with Switch have no field here; they
// become entries in faults.
struct NetSection {
  std::optional<int64_t> lookupMs, bringUpMs, closeMs, connectMs, messageMs;
  std::optional<uint8_t> dormancy;
  std::optional<uint16_t> linger;
  std::optional<int> netStatus;
  std::optional<uint32_t> servingMode, dropNotify, deviceAddr;
  std::optional<bool> neverDormant, neverDown, closersNeverCalled;
  std::vector<HostRow> hosts;
  std::vector<PeerRow> peers;
  std::vector<ResultsRow> results;
  std::vector<AtRow> at;
  std::vector<RaiseRow> raise;
  std::vector<int> dropEvents;
  std::vector<std::string> umtsProfiles;
  // Tells an empty `umts_profiles` list, which removes all profiles, from a missing one, which
  // keeps the defaults.
  bool umtsGiven = false;
  std::vector<OptionRow> options;
  std::vector<kit::FaultRule> faults;
};

// Built on first use and shared by the row checks and the `faults` key, so both accept the same
// operation names.
const kit::OpTable& Ops() {
  static const kit::OpTable ops = kit::OpTable::Of<NetOp>();
  return ops;
}

// The row check of an entry naming an operation: the name must be one of the fake's.
template <class R>
void LookUpOp(const ScenarioContext& c, const toml::table& t, R& row) {
  // An unknown name is reported through c.errors and leaves the row as it was. A known one such as
  // "CancelLookup:HOST" gives the operation's number and the sub-key "HOST".
  if (auto op = ScenarioOp(c.file, t, c.section, Ops(), row.name, c.errors)) {
    row.op = op->first;
    row.sub = op->second;
  }
}

// Carries an entry's sub-key and place in the scenario over to the rule made from it. It changes
// the rule already stored in the fault list, through the reference it was given, so it must be
// called on what the list's own functions return.
template <class R>
kit::FaultRule& Placed(kit::FaultRule& r, const R& row) {
  r.sub = row.sub;
  r.where = row.where;
  return r;
}

// A switch that is a fault rule on every call of an operation, so a switch that never acted fails
// the run as any fault does.
ScenarioKey<NetSection> Switch(const std::string& key, NetOp op, kit::FaultKind kind,
                               std::string meaning) {
  return scenario::Custom<NetSection>(
      key, "boolean", std::move(meaning),
      [key, op, kind](const ScenarioContext& c, const toml::node& n, NetSection& s) {
        auto on = scenario::detail::Boolean(c, key, n);
        // False marks the value as unusable; a switch written as false is valid and returns true
        // on the next line without adding a rule.
        if (!on) return false;
        if (!*on) return true;
        kit::FaultRule rule;
        rule.op = static_cast<int>(op);
        rule.kind = kind;
        // Only a kResult rule uses this number, through CancelLookup, which takes any nonzero
        // value as ignored. The kInCall and kDrop switches depend on their kind alone.
        rule.value = 1;  // a cancel's result: not cancelled
        // -1 sets no limit on how often the rule acts, matching `every = true` in the written form
        // of these faults.
        rule.times = -1;
        rule.where = ScenarioWhere(c.file, n);
        s.faults.push_back(std::move(rule));
        return true;
      });
}

const ScenarioSchema<NetSection>& Schema() {
  using namespace scenario;
  using S = NetSection;
  // Shared form of the time keys: milliseconds from 0 to kI32Max, so a negative time is refused
  // while the scenario is read and does not reach the loop.
  auto ms = [](const char* key, std::optional<int64_t> S::*member, const char* meaning) {
    return Integer(key, member, 0, kI32Max, meaning);
  };
  // Built once, on the first call, and shared afterwards. The lambdas inside run on each read of a
  // scenario, so they keep their results in the row or section they are given and not in the
  // schema.
  static const ScenarioSchema<S> schema(
      "[net]",
      {
          ms("lookup_ms", &S::lookupMs, "how long a lookup takes (default 200)"),
          ms("bring_up_ms", &S::bringUpMs, "how long the network takes to come up (default 1000)"),
          ms("close_ms", &S::closeMs, "how long the network takes to go down (default 1000)"),
          ms("connect_ms", &S::connectMs, "how long a connect takes (default 100)"),
          ms("message_ms", &S::messageMs,
             "the time between the pieces a message peer sends (default 50)"),
          Integer("dormancy", &S::dormancy, 0, 255,
                  "the dormancy time in seconds before any module sets it (default 30; 0 never "
                  "dormant)"),
          Integer("linger", &S::linger, 0, kU16,
                  "the linger time of a new network manager (default 30)"),
          Boolean("never_dormant", &S::neverDormant, "the network never goes dormant"),
          Boolean("never_down", &S::neverDown, "the linger never ends"),
          Switch("cancel_ignored", NetOp::kCancelLookup, kit::FaultKind::kResult,
                 "cancelling a pending lookup clears the record but the answer still comes (the "
                 "fault `{ op = \"CancelLookup\", every = true, result = 1 }`)"),
          Switch("lookups_answer_inside_release", NetOp::kINETMGR_Release, kit::FaultKind::kInCall,
                 "a manager's pending lookups answer inside its last `INETMGR_Release` (the "
                 "fault `{ op = \"INETMGR_Release\", every = true, in_call = true }`)"),
          Switch("lookups_dropped_on_release", NetOp::kINETMGR_Release, kit::FaultKind::kDrop,
                 "a manager's pending lookups never answer once it is released (the fault `{ op "
                 "= \"INETMGR_Release\", every = true, drop = true }`)"),
          Switch("socket_events_inside_release", NetOp::kISOCKPORT_Release, kit::FaultKind::kInCall,
                 "a socket's events run inside its last `ISOCKPORT_Release` (the fault `{ op = "
                 "\"ISOCKPORT_Release\", every = true, in_call = true }`)"),
          Integer("net_status", &S::netStatus, kI32Min, kI32Max,
                  "what `INETMGR_NetStatus` always answers"),
          Integer("serving_mode", &S::servingMode, 0, kU32,
                  "the telephone's serving-system mode (default 2)"),
          Tables("hosts", &S::hosts,
                 ScenarioSchema<HostRow>(
                     "[net] hosts",
                     {
                         Text("name", &HostRow::name, "the host name").Required(),
                         Texts("addresses", &HostRow::addresses, "its addresses"),
                         Integer("error", &HostRow::error, kI32Min, kI32Max,
                                 "the lookup's error instead"),
                         Integer("delay", &HostRow::delay, 0, kI32Max, "ms to the answer"),
                         Boolean("never", &HostRow::never, "the lookup never answers"),
                         Boolean("in_call", &HostRow::inCall, "answered inside the call"),
                     },
                     [](const ScenarioContext& c, const toml::table& t, HostRow& h) {
                       // Turns the row's keys into the DnsEntry that Lookup reads. The first bad
                       // address is reported and ends the check, leaving the entry half filled.
                       for (const std::string& a : h.addresses) {
                         uint32_t addr = 0;
                         if (!ParseAddr(a, &addr)) return c.Error(t, "bad address '" + a + "'");
                         // Stored in network order because Lookup copies these values straight
                         // into the module's result.
                         h.entry.addrs.push_back(htonl(addr));
                       }
                       if (h.error) h.entry.error = *h.error;
                       // Without a `delay` key the entry keeps its default delayMs; a given 0 is a
                       // real delay of no time, not a request for the general lookup time.
                       if (h.delay) h.entry.delayMs = *h.delay;
                       h.entry.never = h.never;
                       h.entry.inCall = h.inCall;
                       // A row with neither addresses nor an error becomes a failed lookup. An
                       // explicit `error = 0` counts as no error here, so such a row without
                       // addresses also answers NET_EHOSTNOTFOUND.
                       if (h.entry.addrs.empty() && !h.entry.error) {
                         h.entry.error = NET_EHOSTNOTFOUND;
                       }
                     }),
                 "a host name's lookup answer: its addresses, or `error` (563 when there are "
                 "none), after `delay` ms, or `never`, or `in_call` (inside the "
                 "`INETMGR_GetHostByName` call, as from a cache); `\"(null)\"` is a NULL name"),
          Tables("peers", &S::peers,
                 ScenarioSchema<PeerRow>(
                     "[net] peers",
                     {
                         Text("address", &PeerRow::address, "its address").Required(),
                         Integer("port", &PeerRow::port, 0, kU16, "its port").Required(),
                         Choice("service", &PeerRow::service,
                                std::vector<std::pair<std::string, PeerService>>{
                                    {"discard", PeerService::kDiscard},
                                    {"message", PeerService::kMessage}},
                                "what it does (default \"discard\")"),
                         Texts("pieces", &PeerRow::pieces, "what a message peer sends"),
                     },
                     [](const ScenarioContext& c, const toml::table& t, PeerRow& p) {
                       // Kept in host order, unlike the host rows' addresses, because ApplyNet
                       // uses it as part of the key of peers.
                       if (!ParseAddr(p.address, &p.addr)) {
                         c.Error(t, "bad address '" + p.address + "'");
                       }
                     }),
                 "a stream endpoint: `\"discard\"` or `\"message\"`, which sends `pieces` one "
                 "after the other"),
          Tables("results", &S::results,
                 ScenarioSchema<ResultsRow>(
                     "[net] results",
                     {
                         Text("op", &ResultsRow::name, "the operation").Required(),
                         Integers("values", &ResultsRow::values, kI64Min, kI64Max,
                                  "what its next calls answer")
                             .Required(),
                     },
                     LookUpOp<ResultsRow>),
                 "the next calls of `op` answer these values instead of doing anything (op as "
                 "the fake records it, e.g. `\"Write\"`, `\"NetStatus\"`, `\"ConnectCallback\"`; "
                 "`\"GetOpt:N\"`, `\"SetOpt:N\"`, `\"IOCtl:N\"` for one option or code; "
                 "`\"CancelLookup:HOST\"` with 1 spoils a cancel; any value for `\"Readable\"` "
                 "or `\"Writeable\"` drops that wait, so its callback never comes)"),
          Tables("at", &S::at,
                 ScenarioSchema<AtRow>(
                     "[net] at",
                     {
                         Text("op", &AtRow::name, "the operation").Required(),
                         Integer("call", &AtRow::call, 1, kI64Max, "the call, from 1").Required(),
                         Integer("value", &AtRow::value, kI64Min, kI64Max, "what it answers")
                             .Required(),
                     },
                     LookUpOp<AtRow>),
                 "the `call`-th call of `op` (from 1) answers `value`"),
          Boolean("closers_never_called", &S::closersNeverCalled,
                  "the linger ends without calling the socket closers"),
          Integers("drop_events", &S::dropEvents, kI32Min, kI32Max,
                   "event codes (`INETMGR_OnEvent`) that are never delivered"),
          Integer("drop_notify", &S::dropNotify, 0, kU32,
                  "notification bits of the network manager that are never sent"),
          Tables(
              "raise", &S::raise,
              ScenarioSchema<RaiseRow>(
                  "[net] raise",
                  {
                      Text("op", &RaiseRow::name, "the operation").Required(),
                      Integer("call", &RaiseRow::call, 1, kI64Max, "the call, from 1").Required(),
                      Integer("code", &RaiseRow::code, kI32Min, kI32Max, "the event code")
                          .Required(),
                      Integer("value", &RaiseRow::value, kI64Min, kI64Max, "the event's value"),
                  },
                  LookUpOp<RaiseRow>),
              "right after the `call`-th recorded call of `op`, an event `code` with `value` "
              "is raised (queued)"),
          Custom<S>("device_address", "string", "the device's own address (default 10.20.30.40)",
                    [](const ScenarioContext& c, const toml::node& n, S& s) {
                      // Read by a custom key because the text must become a number before it is
                      // stored. Either failure returns false and leaves deviceAddr unset, so the
                      // default address stays.
                      auto text = detail::Text(c, "device_address", n);
                      if (!text) return false;
                      uint32_t h = 0;
                      if (!ParseAddr(*text, &h)) {
                        c.Error(n, "bad address '" + *text + "'");
                        return false;
                      }
                      // Stays in host order; BringUp converts it when it raises the address event.
                      s.deviceAddr = h;
                      return true;
                    }),
          Texts("umts_profiles", &S::umtsProfiles,
                "the stored UMTS profiles, each its name text; `\"\"` is a profile whose first "
                "byte is 0"),
          Tables("options", &S::options,
                 ScenarioSchema<OptionRow>(
                     "[net] options",
                     {
                         Integer("option", &OptionRow::option, kI32Min, kI32Max, "the option")
                             .Required(),
                         Integers("bytes", &OptionRow::bytes, 0, 255, "its bytes").Required(),
                     }),
                 "an option's stored bytes (any length)"),
          Faults(&S::faults, Ops(),
                 "see Faults: `result`/`results` on any operation that "
                 "`results` takes; `delay`, `drop` or `in_call` on `LookupAnswer` (sub-key: the "
                 "host name, `\"LookupAnswer:known.pelk.test\"`); `delay` or `drop` on "
                 "`ConnectCallback`; `in_call` or `drop` on `INETMGR_Release` (at a manager's "
                 "last release: its pending lookups answer inside it, or never); `in_call` on "
                 "`ISOCKPORT_Release` (at a socket's last release: its events run inside it); "
                 "`no_effect` (counted over the calls that would act) on `SetLinger` (the old "
                 "time answered and kept), `SetOpt:N` (a set that would be taken answers 0 and "
                 "stores nothing), `Connect` (answers 0 and calls back with 0, the socket never "
                 "connects), `Write` and `SendTo` (answer the size, nothing goes out; `SendTo` "
                 "binds nothing), `IOCtl:N` for 4098 (the closer is not kept), 4111 (the socket "
                 "stays open) and 4113 (the linger is not kept)"),
      },
      [](const ScenarioContext&, const toml::table& t, S& s) {
        // Asks the table itself, since the vector is empty both for a missing key and for an empty
        // list.
        s.umtsGiven = t.get("umts_profiles") != nullptr;
      });
  return schema;
}

// Copies what the scenario gave into the service and leaves the rest at its defaults. It creates
// the service if nothing has asked for it yet.
void ApplyNet(Host& host, const NetSection& s, const ScenarioContext&) {
  NetService& n = NetOf(host);
  if (s.lookupMs) n.timing.lookupMs = *s.lookupMs;
  if (s.bringUpMs) n.timing.bringUpMs = *s.bringUpMs;
  if (s.closeMs) n.timing.closeMs = *s.closeMs;
  if (s.connectMs) n.timing.connectMs = *s.connectMs;
  if (s.messageMs) n.timing.messageMs = *s.messageMs;
  if (s.dormancy) n.dormancySecs = *s.dormancy;
  if (s.linger) n.defaultLinger = *s.linger;
  if (s.netStatus) n.forcedState = *s.netStatus;
  if (s.servingMode) n.servingMode = *s.servingMode;
  if (s.dropNotify) n.droppedNotify = *s.dropNotify;
  // Pairs each optional switch with the service's field. Both are references, so the loop writes
  // straight into the service, and a given false clears a switch as surely as true sets it.
  struct Flag {
    const std::optional<bool>& given;
    bool& knob;
  } flags[] = {{s.neverDormant, n.neverDormant},
               {s.neverDown, n.neverDown},
               {s.closersNeverCalled, n.closersNeverCalled}};
  for (const Flag& f : flags) {
    if (f.given) f.knob = *f.given;
  }
  // Adds to the codes already dropped instead of replacing them. Raise checks this set first and
  // records such an event as dropped without delivering it.
  n.droppedEvents.insert(s.dropEvents.begin(), s.dropEvents.end());
  if (s.deviceAddr) n.deviceAddr = *s.deviceAddr;
  if (s.umtsGiven) {
    // A given list replaces the built-in profile and is not added to it, so `umts_profiles = []`
    // leaves the device with none.
    n.umtsProfiles.clear();
    for (const std::string& apn : s.umtsProfiles) {
      std::vector<uint8_t> p(NET_UMTS_PROFILE_SIZE, 0);
      // Copies at most NET_UMTS_PROFILE_SIZE - 1 characters, so the last byte stays 0 and the name
      // is terminated however long it is. An empty name copies nothing, which leaves the first
      // byte 0.
      std::memcpy(p.data(), apn.data(), std::min<size_t>(apn.size(), NET_UMTS_PROFILE_SIZE - 1));
      n.umtsProfiles.push_back(p);
    }
  }
  // Replaces the whole value of one option, length included; options not named keep their built-in
  // bytes. If an option is listed twice, the later row wins.
  for (const OptionRow& o : s.options) n.options[o.option] = o.bytes;
  for (const RaiseRow& r : s.raise) {
    // The count runs over recorded calls: with `call = 3`, the event is raised right after the
    // third call of the operation is recorded, from inside Record.
    Placed(n.faults.RaiseAfter(static_cast<NetOp>(r.op), static_cast<uint64_t>(r.call), r.code,
                               r.value),
           r);
  }
  for (const HostRow& h : s.hosts) n.SetHost(h.name, h.entry);
  // Two rows with the same address and port leave only the later one, and a row for a built-in
  // peer's address and port replaces that peer.
  for (const PeerRow& p : s.peers) n.peers[{p.addr, p.port}] = Endpoint{p.service, p.pieces};
  for (const ResultsRow& r : s.results) {
    // An empty `values` list adds no rule at all. Otherwise the answers are used in order, so [5,
    // 0] gives 5 to the next matching call and 0 to the one after.
    if (!r.values.empty()) Placed(n.faults.Queue(static_cast<NetOp>(r.op), r.values), r);
  }
  for (const AtRow& a : s.at) {
    // Fail takes the answer before the call number. The call number is at least 1 by the schema,
    // so the cast to unsigned loses nothing.
    Placed(n.faults.Fail(static_cast<NetOp>(a.op), a.value, static_cast<uint64_t>(a.call)), a);
  }
  // Arms the rules written under `faults` together with those the switch keys added, which is how
  // a switch comes to act like a written fault.
  ArmFaults(n.faults, s.faults);
}

}  // namespace
// Finds the host's one network service, creating it on the first call. The host holds it by shared
// pointer, so callers get a plain reference that must not outlive the host's hold on it.
NetService& NetOf(Host& host) {
  auto* s = host.Extension<NetService>("net");
  if (!s) s = host.SetExtension("net", std::make_shared<NetService>(host));
  return *s;
}

}  // namespace net

void RegisterNetServices(Host& host) {
  // Creates the service now, before any module asks for a manager. The factories below capture it
  // by reference and rely on the host keeping it for as long as they can be called.
  net::NetService& svc = net::NetOf(host);
  host.classes().Register(KIVCLSID_NETMGR,
                          [&svc](KivClsId, void** out) { return svc.CreateNetMgr(out); });
  host.classes().Register(KIVCLSID_TELEPHONE,
                          [&svc](KivClsId, void** out) { return svc.CreateTelephone(out); });
  // Pending work must not reach module code once the run ends and modules unload.
  host.AtShutdown([&host] {
    // Looked up again rather than captured, so a host without the service any more simply has
    // nothing to stop.
    if (auto* s = host.Extension<net::NetService>("net")) s->Shutdown();
  });
  // Hands the host pointers to the service's own fault list and call log. They are members of the
  // service, so they are valid only while it lives.
  host.AddService("net", &svc.faults, &svc.callLog);
}

// Gathers the name, the function that sets up the service on a host, and a hook that adds the
// [net] section. The section is separate from any host: ApplyNet receives the host only when a
// scenario is applied.
ServiceRegistration NetRegistration() {
  return {"net", RegisterNetServices,
          [] { AddScenarioSection<net::NetSection>("net", net::Schema(), net::ApplyNet); }};
}

}  // namespace pelk
