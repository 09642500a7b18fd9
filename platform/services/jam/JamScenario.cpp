// The Java application manager fake's place in a host (rules in JamService.h): attaching it, its
// scenario section [jam], and the tests' view of its registry and calls.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "Classes.h"
#include "Files.h"
#include "JamInternal.h"
#include "KivError.h"
#include "Scenario.h"
#include "SignalService.h"

namespace pelk {
namespace jamfake {
namespace {

void Attach(Host& host) {
  auto* svc = host.SetExtension("jam", std::make_shared<JamService>());
  svc->host = &host;
  host.AddService("jam", &svc->faults, &svc->calls);
  host.classes().Register(jams_KIVCLSID_Install, [svc](KivClsId, void** out) {
    *out = NewInstaller(*svc);
    return SUCCESS;
  });
  host.classes().Register(jams_KIVCLSID_AppControl, [svc](KivClsId, void** out) {
    *out = NewAppControl(*svc);
    return SUCCESS;
  });
  host.applets().AddHostApplet(kControllerClass,
                               [&host, svc] { return NewController(host, *svc); });
  // The applet the session tests start to take the foreground from a midlet: it does nothing.
  host.applets().AddHostApplet(kForegroundTakerClass,
                               [] { return std::make_unique<RecordingApplet>(); });
  host.AtShutdown([svc] {
    // Stages that never ended let their signals go.
    auto pending = std::move(svc->pending);
    svc->pending.clear();
    for (auto& [key, signal] : pending) ISIGNAL_Release(signal);
  });
}

void ApplyJam(Host* host, const std::string& file, const toml::node& node, ScenarioErrors& errors) {
  const auto* t = node.as_table();
  if (!t) return errors.Add(ScenarioWhere(file, node), "[jam] must be a table");
  ScenarioCheckKeys(file, "[jam]", *t,
                    {"faults", "stage_ms", "free_space", "installed", "notifications", "values",
                     "midlets", "first_session_id"},
                    errors);
  JamService* svc = host ? host->Extension<JamService>("jam") : nullptr;
  int64_t n = 0;
  if (ScenarioRead(file, *t, "stage_ms", &n, errors) && svc) svc->stageMs = n;
  if (ScenarioRead(file, *t, "free_space", &n, errors) && svc) svc->freeSpace = n;
  if (const toml::node* inst = t->get("installed")) {
    ScenarioEachTable(file, *inst, "installed", errors, [&](const toml::table& row) {
      ScenarioCheckKeys(file, "[jam] installed", row, {"vendor", "name", "version"}, errors);
      jam::InstalledInfo info;
      ScenarioRead(file, row, "vendor", &info.vendor, errors, true);
      ScenarioRead(file, row, "name", &info.name, errors, true);
      info.version = "1.0";
      ScenarioRead(file, row, "version", &info.version, errors);
      if (host) jam::Install(*host, info);
    });
  }
  if (ScenarioRead(file, *t, "first_session_id", &n, errors) && svc) {
    svc->nextSessionId = static_cast<uint16_t>(n);
  }
  if (const toml::node* m = t->get("midlets")) {
    ScenarioEachTable(file, *m, "midlets", errors, [&](const toml::table& row) {
      ScenarioCheckKeys(file, "[jam] midlets", row,
                        {"name", "starts", "started_events", "alert", "alert_at_start",
                         "alert_word", "uris", "suspend_uris", "after_alert", "asks", "passes"},
                        errors);
      std::string name;
      ScenarioRead(file, row, "name", &name, errors, true);
      MidletBehaviour b = svc ? BehaviourOf(*svc, name) : MidletBehaviour{};
      ScenarioRead(file, row, "starts", &b.starts, errors);
      ScenarioRead(file, row, "started_events", &b.startedEvents, errors);
      ScenarioRead(file, row, "alert", &b.alertOnSuspend, errors);
      ScenarioRead(file, row, "alert_at_start", &b.alertAtStart, errors);
      ScenarioRead(file, row, "alert_word", &b.alertWord, errors);
      ScenarioRead(file, row, "after_alert", &b.afterAlert, errors);
      ScenarioRead(file, row, "asks", &b.asks, errors);
      auto strings = [&](const char* key, std::vector<std::string>* out) {
        const toml::node* a = row.get(key);
        if (!a) return;
        const auto* arr = a->as_array();
        if (!arr)
          return errors.Add(ScenarioWhere(file, *a),
                            std::string("key '") + key + "' must be an array of strings");
        out->clear();
        for (const auto& item : *arr) {
          if (auto v = item.value<std::string>()) {
            out->push_back(*v);
          } else {
            errors.Add(ScenarioWhere(file, item),
                       std::string("key '") + key + "' must hold strings");
          }
        }
      };
      strings("uris", &b.uris);
      strings("suspend_uris", &b.suspendUris);
      if (const toml::node* a = row.get("passes")) {
        const auto* arr = a->as_array();
        if (!arr) {
          errors.Add(ScenarioWhere(file, *a), "key 'passes' must be an array of integers");
        } else {
          b.passes.clear();
          for (const auto& item : *arr) {
            if (auto v = item.value_exact<int64_t>()) {
              b.passes.push_back(*v);
            } else {
              errors.Add(ScenarioWhere(file, item), "key 'passes' must hold integers");
            }
          }
        }
      }
      if (svc) svc->behaviours[name] = b;
    });
  }
  if (const toml::node* q = t->get("notifications")) {
    const auto* arr = q->as_array();
    if (!arr) {
      errors.Add(ScenarioWhere(file, *q), "key 'notifications' must be an array of strings");
    } else {
      for (const auto& item : *arr) {
        auto s = item.value<std::string>();
        if (!s) {
          errors.Add(ScenarioWhere(file, item), "key 'notifications' must hold strings");
        } else if (svc) {
          svc->notifications.push_back(*s);
        }
      }
    }
  }
  if (const toml::node* v = t->get("values")) {
    ScenarioEachTable(file, *v, "values", errors, [&](const toml::table& row) {
      ScenarioCheckKeys(file, "[jam] values", row, {"property", "text", "call", "times", "every"},
                        errors);
      std::string prop, text;
      int64_t call = 1, times = 1;
      bool every = false;
      ScenarioRead(file, row, "property", &prop, errors, true);
      ScenarioRead(file, row, "text", &text, errors, true);
      ScenarioRead(file, row, "call", &call, errors);
      ScenarioRead(file, row, "times", &times, errors);
      ScenarioRead(file, row, "every", &every, errors);
      if (!svc) return;
      svc->texts.push_back(text);
      kit::FaultRule r;
      r.op = static_cast<int>(JamOp::kValue);
      r.sub = prop;
      r.kind = kit::FaultKind::kResult;
      r.value = static_cast<int64_t>(svc->texts.size() - 1);
      r.nth = call > 0 ? static_cast<uint64_t>(call) : 1;
      r.times = every ? -1 : times;
      r.where = ScenarioWhere(file, row);
      svc->faults.Add(std::move(r));
    });
  }
  ScenarioReadFaults(file, "[jam]", *t, kit::OpTable(OpNames(JamOp{})),
                     svc ? &svc->faults : nullptr, errors);
}

}  // namespace
}  // namespace jamfake

using jamfake::AppRecord;
using jamfake::JamService;
using jamfake::kDefaultContentDir;

ServiceRegistration JamRegistration() {
  return {"jam", jamfake::Attach, [] { AddScenarioSection("jam", jamfake::ApplyJam); }};
}

namespace jam {

std::vector<InstalledInfo> Installed(Host& host) {
  std::vector<InstalledInfo> out;
  auto* svc = host.Extension<JamService>("jam");
  if (!svc) return out;
  for (const auto& a : svc->apps) {
    if (a->installed) out.push_back({a->vendor, a->name, a->version, a->jarFilename});
  }
  return out;
}

void Install(Host& host, const InstalledInfo& info) {
  auto* svc = host.Extension<JamService>("jam");
  if (!svc) return;
  if (auto old = svc->Find(info.vendor, info.name)) old->installed = false;
  auto rec = std::make_shared<AppRecord>();
  rec->vendor = info.vendor;
  rec->name = info.name;
  rec->version = info.version;
  rec->attrs = {
      {"MIDlet-Vendor", info.vendor}, {"MIDlet-Name", info.name}, {"MIDlet-Version", info.version}};
  rec->contentDir = kDefaultContentDir;
  rec->jarFilename = info.jarFilename.empty()
                         ? std::string(kDefaultContentDir) + "/" + info.name + ".jar"
                         : info.jarFilename;
  svc->apps.push_back(rec);
}

void QueueNotification(Host& host, const std::string& url) {
  if (auto* svc = host.Extension<JamService>("jam")) svc->notifications.push_back(url);
}

int LiveObjects(Host& host) {
  auto* svc = host.Extension<JamService>("jam");
  return svc ? svc->live : 0;
}

std::string CallsText(Host& host) {
  auto* svc = host.Extension<JamService>("jam");
  return svc ? svc->calls.Text() : "";
}

}  // namespace jam
}  // namespace pelk
