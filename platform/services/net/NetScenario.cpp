// The network fake's scenario section [net] and its registration with the host.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <cstring>
#include <functional>

#include "Classes.h"
#include "Host.h"
#include "NetService.h"
#include "Scenario.h"

namespace pelk {
namespace net {

namespace {

void Tables(const std::string& file, const toml::table& t, const char* key, ScenarioErrors& errors,
            const std::function<void(const toml::table&)>& fn) {
  const toml::node* n = t.get(key);
  if (!n) return;
  if (!n->as_array()) {
    return errors.Add(ScenarioWhere(file, *n),
                      std::string("key '") + key + "' must be an array of tables");
  }
  ScenarioEachTable(file, *n, key, errors, fn);
}

std::vector<std::string> Strings(const std::string& file, const toml::table& t, const char* key,
                                 ScenarioErrors& errors) {
  std::vector<std::string> out;
  const toml::node* n = t.get(key);
  if (!n) return out;
  const auto* arr = n->as_array();
  if (!arr) {
    errors.Add(ScenarioWhere(file, *n), std::string("key '") + key + "' must be an array");
    return out;
  }
  for (const auto& el : *arr) {
    if (auto v = el.value<std::string>()) {
      out.push_back(*v);
    } else {
      errors.Add(ScenarioWhere(file, el), std::string("key '") + key + "' must hold strings");
    }
  }
  return out;
}

bool ParseAddr(const std::string& text, uint32_t* hostOrder) {
  in_addr a{};
  if (inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
  *hostOrder = ntohl(a.s_addr);
  return true;
}

void ApplyNet(Host* host, const std::string& file, const toml::node& node, ScenarioErrors& errors) {
  const auto* t = node.as_table();
  if (!t) return errors.Add(ScenarioWhere(file, node), "[net] must be a table");
  ScenarioCheckKeys(file, "[net]", *t,
                    {"lookup_ms",
                     "bring_up_ms",
                     "close_ms",
                     "connect_ms",
                     "message_ms",
                     "dormancy",
                     "linger",
                     "never_dormant",
                     "never_down",
                     "cancel_ignored",
                     "lookups_answer_inside_release",
                     "lookups_dropped_on_release",
                     "socket_events_inside_release",
                     "net_status",
                     "serving_mode",
                     "hosts",
                     "peers",
                     "results",
                     "at",
                     "closers_never_called",
                     "drop_events",
                     "drop_notify",
                     "raise",
                     "device_address",
                     "umts_profiles",
                     "options",
                     "faults"},
                    errors);
  NetService* svc = host ? &NetOf(*host) : nullptr;
  int64_t i = 0;
  bool b = false;
  struct IntKey {
    const char* key;
    std::function<void(NetService&, int64_t)> set;
  } ints[] = {
      {"lookup_ms", [](NetService& n, int64_t v) { n.timing.lookupMs = v; }},
      {"bring_up_ms", [](NetService& n, int64_t v) { n.timing.bringUpMs = v; }},
      {"close_ms", [](NetService& n, int64_t v) { n.timing.closeMs = v; }},
      {"connect_ms", [](NetService& n, int64_t v) { n.timing.connectMs = v; }},
      {"message_ms", [](NetService& n, int64_t v) { n.timing.messageMs = v; }},
      {"dormancy", [](NetService& n, int64_t v) { n.dormancySecs = static_cast<uint8_t>(v); }},
      {"linger", [](NetService& n, int64_t v) { n.defaultLinger = static_cast<uint16_t>(v); }},
      {"net_status", [](NetService& n, int64_t v) { n.forcedState = static_cast<int>(v); }},
      {"serving_mode", [](NetService& n, int64_t v) { n.servingMode = static_cast<uint32_t>(v); }},
      {"drop_notify", [](NetService& n, int64_t v) { n.droppedNotify = static_cast<uint32_t>(v); }},
  };
  for (const IntKey& k : ints) {
    if (ScenarioRead(file, *t, k.key, &i, errors) && svc) k.set(*svc, i);
  }
  struct BoolKey {
    const char* key;
    bool NetService::*field;
  } bools[] = {{"never_dormant", &NetService::neverDormant},
               {"never_down", &NetService::neverDown},
               {"closers_never_called", &NetService::closersNeverCalled}};
  for (const BoolKey& k : bools) {
    if (ScenarioRead(file, *t, k.key, &b, errors) && svc) svc->*k.field = b;
  }
  // Switches that are fault rules on every call of an operation, so a switch that never acted
  // fails the run as any fault does.
  struct FaultSwitch {
    const char* key;
    NetOp op;
    kit::FaultKind kind;
  } switches[] = {
      {"cancel_ignored", NetOp::kCancelLookup, kit::FaultKind::kResult},
      {"lookups_answer_inside_release", NetOp::kINETMGR_Release, kit::FaultKind::kInCall},
      {"lookups_dropped_on_release", NetOp::kINETMGR_Release, kit::FaultKind::kDrop},
      {"socket_events_inside_release", NetOp::kISOCKPORT_Release, kit::FaultKind::kInCall}};
  for (const FaultSwitch& k : switches) {
    if (!ScenarioRead(file, *t, k.key, &b, errors) || !b || !svc) continue;
    kit::FaultRule rule;
    rule.op = static_cast<int>(k.op);
    rule.kind = k.kind;
    rule.value = 1;  // a cancel's result: not cancelled
    rule.times = -1;
    rule.where = ScenarioWhere(file, *t->get(k.key));
    svc->faults.Add(std::move(rule));
  }
  if (const toml::node* n = t->get("drop_events")) {
    const auto* arr = n->as_array();
    if (!arr) {
      errors.Add(ScenarioWhere(file, *n), "key 'drop_events' must be an array");
    } else {
      for (const auto& el : *arr) {
        if (auto v = ScenarioInteger(el)) {
          if (svc) svc->droppedEvents.insert(static_cast<int>(*v));
        } else {
          errors.Add(ScenarioWhere(file, el), "key 'drop_events' must hold integers");
        }
      }
    }
  }
  std::string text;
  if (ScenarioRead(file, *t, "device_address", &text, errors)) {
    uint32_t h = 0;
    if (!ParseAddr(text, &h)) {
      errors.Add(ScenarioWhere(file, *t->get("device_address")), "bad address '" + text + "'");
    } else if (svc) {
      svc->deviceAddr = h;
    }
  }
  if (t->get("umts_profiles")) {
    std::vector<std::vector<uint8_t>> profiles;
    for (const std::string& apn : Strings(file, *t, "umts_profiles", errors)) {
      std::vector<uint8_t> p(NET_UMTS_PROFILE_SIZE, 0);
      std::memcpy(p.data(), apn.data(), std::min<size_t>(apn.size(), NET_UMTS_PROFILE_SIZE - 1));
      profiles.push_back(p);
    }
    if (svc) svc->umtsProfiles = profiles;
  }
  Tables(file, *t, "options", errors, [&](const toml::table& ot) {
    ScenarioCheckKeys(file, "[[net.options]]", ot, {"option", "bytes"}, errors);
    int64_t option = 0;
    if (!ScenarioRead(file, ot, "option", &option, errors, true)) return;
    const toml::node* bytesNode = ot.get("bytes");
    const toml::array* arr = bytesNode ? bytesNode->as_array() : nullptr;
    if (!arr) return errors.Add(ScenarioWhere(file, ot), "[[net.options]] needs an array 'bytes'");
    std::vector<uint8_t> bytes;
    for (const auto& el : *arr) {
      auto v = ScenarioInteger(el);
      if (!v || *v < 0 || *v > 255) {
        errors.Add(ScenarioWhere(file, el), "key 'bytes' must hold integers 0-255");
        continue;
      }
      bytes.push_back(static_cast<uint8_t>(*v));
    }
    if (svc) svc->options[static_cast<int32_t>(option)] = bytes;
  });
  const kit::OpTable ops(OpNames(NetOp{}));
  Tables(file, *t, "raise", errors, [&](const toml::table& rt) {
    ScenarioCheckKeys(file, "[[net.raise]]", rt, {"op", "call", "code", "value"}, errors);
    std::string name;
    int64_t call = 0, code = 0, value = 0;
    if (ScenarioRead(file, rt, "op", &name, errors, true) &&
        ScenarioRead(file, rt, "call", &call, errors, true) &&
        ScenarioRead(file, rt, "code", &code, errors, true)) {
      ScenarioRead(file, rt, "value", &value, errors);
      auto op = ScenarioOp(file, rt, "[net]", ops, name, errors);
      if (op && svc) {
        kit::FaultRule& r = svc->faults.RaiseAfter(static_cast<NetOp>(op->first),
                                                   static_cast<uint64_t>(call), code, value);
        r.sub = op->second;
        r.where = ScenarioWhere(file, rt);
      }
    }
  });
  Tables(file, *t, "hosts", errors, [&](const toml::table& ht) {
    ScenarioCheckKeys(file, "[[net.hosts]]", ht,
                      {"name", "addresses", "error", "delay", "never", "in_call"}, errors);
    std::string name;
    if (!ScenarioRead(file, ht, "name", &name, errors, true)) return;
    DnsEntry e;
    for (const std::string& a : Strings(file, ht, "addresses", errors)) {
      uint32_t h = 0;
      if (!ParseAddr(a, &h)) return errors.Add(ScenarioWhere(file, ht), "bad address '" + a + "'");
      e.addrs.push_back(htonl(h));
    }
    int64_t v = 0;
    if (ScenarioRead(file, ht, "error", &v, errors)) e.error = static_cast<int>(v);
    if (ScenarioRead(file, ht, "delay", &v, errors)) e.delayMs = v;
    ScenarioRead(file, ht, "never", &e.never, errors);
    ScenarioRead(file, ht, "in_call", &e.inCall, errors);
    if (e.addrs.empty() && !e.error) e.error = NET_EHOSTNOTFOUND;
    if (svc) svc->SetHost(name, e);
  });
  Tables(file, *t, "peers", errors, [&](const toml::table& pt) {
    ScenarioCheckKeys(file, "[[net.peers]]", pt, {"address", "port", "service", "pieces"}, errors);
    std::string addr, service = "discard";
    int64_t port = 0;
    if (!ScenarioRead(file, pt, "address", &addr, errors, true) ||
        !ScenarioRead(file, pt, "port", &port, errors, true)) {
      return;
    }
    ScenarioRead(file, pt, "service", &service, errors);
    uint32_t h = 0;
    if (!ParseAddr(addr, &h))
      return errors.Add(ScenarioWhere(file, pt), "bad address '" + addr + "'");
    if (service != "discard" && service != "message") {
      return errors.Add(ScenarioWhere(file, pt), "service must be \"discard\" or \"message\"");
    }
    Endpoint ep{service == "message" ? PeerService::kMessage : PeerService::kDiscard,
                Strings(file, pt, "pieces", errors)};
    if (svc) svc->peers[{h, static_cast<uint16_t>(port)}] = ep;
  });
  Tables(file, *t, "results", errors, [&](const toml::table& rt) {
    ScenarioCheckKeys(file, "[[net.results]]", rt, {"op", "values"}, errors);
    std::string name;
    if (!ScenarioRead(file, rt, "op", &name, errors, true)) return;
    auto op = ScenarioOp(file, rt, "[net]", ops, name, errors);
    std::vector<int64_t> values;
    const toml::node* valuesNode = rt.get("values");
    const toml::array* arr = valuesNode ? valuesNode->as_array() : nullptr;
    if (!arr) return errors.Add(ScenarioWhere(file, rt), "[[net.results]] needs an array 'values'");
    for (const auto& el : *arr) {
      if (auto v = ScenarioInteger(el)) {
        values.push_back(*v);
      } else {
        errors.Add(ScenarioWhere(file, el), "key 'values' must hold integers");
      }
    }
    if (op && svc && !values.empty()) {
      kit::FaultRule& r = svc->faults.Queue(static_cast<NetOp>(op->first), values);
      r.sub = op->second;
      r.where = ScenarioWhere(file, rt);
    }
  });
  Tables(file, *t, "at", errors, [&](const toml::table& at) {
    ScenarioCheckKeys(file, "[[net.at]]", at, {"op", "call", "value"}, errors);
    std::string name;
    int64_t call = 0, value = 0;
    if (ScenarioRead(file, at, "op", &name, errors, true) &&
        ScenarioRead(file, at, "call", &call, errors, true) &&
        ScenarioRead(file, at, "value", &value, errors, true)) {
      auto op = ScenarioOp(file, at, "[net]", ops, name, errors);
      if (op && svc) {
        kit::FaultRule& r =
            svc->faults.Fail(static_cast<NetOp>(op->first), value, static_cast<uint64_t>(call));
        r.sub = op->second;
        r.where = ScenarioWhere(file, at);
      }
    }
  });
  ScenarioReadFaults(file, "[net]", *t, ops, svc ? &svc->faults : nullptr, errors);
}

}  // namespace
NetService& NetOf(Host& host) {
  auto* s = host.Extension<NetService>("net");
  if (!s) s = host.SetExtension("net", std::make_shared<NetService>(host));
  return *s;
}

}  // namespace net

void RegisterNetServices(Host& host) {
  net::NetService& svc = net::NetOf(host);
  host.classes().Register(KIVCLSID_NETMGR,
                          [&svc](KivClsId, void** out) { return svc.CreateNetMgr(out); });
  host.classes().Register(KIVCLSID_TELEPHONE,
                          [&svc](KivClsId, void** out) { return svc.CreateTelephone(out); });
  // Pending work must not reach module code once the run ends and modules unload.
  host.AtShutdown([&host] {
    if (auto* s = host.Extension<net::NetService>("net")) s->Shutdown();
  });
  host.AddService("net", &svc.faults, &svc.callLog);
}

ServiceRegistration NetRegistration() {
  return {"net", RegisterNetServices, [] { AddScenarioSection("net", net::ApplyNet); }};
}

}  // namespace pelk
