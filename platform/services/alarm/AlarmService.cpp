// Alarms fired at virtual times and the recording alarm-manager driver.
#include "AlarmService.h"

#include <cstdio>
#include <memory>

#include "Applets.h"
#include "DriverLog.h"
#include "KivError.h"
#include "KivEvents.h"
#include "Scenario.h"

namespace pelk {
namespace {

struct AlarmService {
  explicit AlarmService(Host& h)
      : host(h), trace(h, "alarms.zep", "alarm"), driverLog(h, "alarmdriver.zep", "alarmdriver") {}
  Host& host;
  alarm::AlarmState state;
  DriverLog trace;      // one case per alarm fired
  DriverLog driverLog;  // one case per event the driver received
};

std::string Describe(KivEvent evt, uint16_t wp, KivEventParam dwp) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "0x%04X word=%u long=0x%08X", static_cast<unsigned>(evt),
                static_cast<unsigned>(wp), static_cast<unsigned>(dwp));
  return buf;
}

// The driver: what it receives stays in the applet manager's record of events.
class Driver : public HostApplet {
 public:
  explicit Driver(AlarmService& svc) : svc_(svc) {}
  ~Driver() override {
    for (const auto& s : svc_.state.driver) svc_.host.loop().CancelHostTimer(&s);
    svc_.host.loop().CancelHostTimer(this);
  }
  bool HandleEvent(KivEvent evt, uint16_t wp, KivEventParam dwp) override {
    if (evt == EVT_APP_STOP) {
      svc_.driverLog.Close();
      return true;
    }
    if (evt == alarm::kEvtForwarded) {
      svc_.driverLog.Case("Forwarded alarm", Describe(evt, wp, dwp), 1);
      return true;
    }
    if (evt != EVT_APP_START) {
      if (evt > EVT_APP_RESUME) svc_.driverLog.Case("Unexpected event", Describe(evt, wp, dwp), 2);
      return true;
    }
    Host& host = svc_.host;
    for (const alarm::DriverStep& s : svc_.state.driver) {
      const alarm::DriverStep* step = &s;
      host.loop().SetHostTimer(s.at, step, [&host, step] {
        host.applets().Post(step->to, step->event, step->word, step->param);
      });
    }
    host.loop().SetHostTimer(svc_.state.driverUntil, this,
                             [&host] { host.applets().Terminate(alarm::kDriverClass); });
    return true;
  }

 private:
  AlarmService& svc_;
};

void Attach(Host& host) {
  auto* svc = host.SetExtension("alarm", std::make_shared<AlarmService>(host));
  host.AtShutdown([svc] {
    svc->trace.Close();
    svc->driverLog.Close();
  });
  host.applets().AddHostApplet(alarm::kDriverClass,
                               [svc] { return std::make_unique<Driver>(*svc); });
}

bool ReadClass(const std::string& file, const toml::table& row, const char* key, KivClsId* out,
               ScenarioErrors& errors, bool required) {
  int64_t v = 0;
  if (!ScenarioRead(file, row, key, &v, errors, required)) return false;
  if (v <= 0 || v > 0xFFFFFFFFll) {
    errors.Add(ScenarioWhere(file, row), std::string("[alarm] ") + key + " is not a class ID");
    return false;
  }
  *out = static_cast<KivClsId>(v);
  return true;
}

template <class T>
void ReadWord(const std::string& file, const toml::table& row, const char* key, T* out,
              ScenarioErrors& errors, bool required = false) {
  int64_t v = 0;
  if (!ScenarioRead(file, row, key, &v, errors, required)) return;
  if (v < 0 || static_cast<uint64_t>(v) > static_cast<T>(~T{0})) {
    errors.Add(ScenarioWhere(file, row), std::string("[alarm] ") + key + " out of range");
    return;
  }
  *out = static_cast<T>(v);
}

void ApplyAlarm(Host* host, const std::string& file, const toml::node& node,
                ScenarioErrors& errors) {
  const auto* t = node.as_table();
  if (!t) return errors.Add(ScenarioWhere(file, node), "[alarm] must be a table");
  ScenarioCheckKeys(file, "[alarm]", *t, {"alarms", "driver", "driver_until"}, errors);
  AlarmService* svc = host ? host->Extension<AlarmService>("alarm") : nullptr;
  if (const toml::node* n = t->get("alarms")) {
    ScenarioEachTable(file, *n, "[alarm] alarms", errors, [&](const toml::table& row) {
      ScenarioCheckKeys(file, "[alarm] alarms", row, {"at", "class", "code", "long"}, errors);
      alarm::Alarm a;
      ScenarioRead(file, row, "at", &a.at, errors, true);
      ReadClass(file, row, "class", &a.cls, errors, true);
      ReadWord(file, row, "code", &a.code, errors, true);
      ReadWord(file, row, "long", &a.param, errors);
      if (a.at < 0) errors.Add(ScenarioWhere(file, row), "[alarm] at < 0");
      if (!svc) return;
      svc->state.alarms.push_back(a);
      // Alarms fire from the scenario's start; each loads its class's applet when it must.
      const alarm::Alarm* al = &svc->state.alarms.back();
      host->loop().SetHostTimer(a.at, al, [svc, al] {
        ++svc->state.fired;
        char cls[16];
        std::snprintf(cls, sizeof cls, "0x%08X", static_cast<unsigned>(al->cls));
        svc->trace.Case(
            "Alarm",
            std::string("to ") + cls + " " + Describe(EVT_ALARM_FIRED, al->code, al->param), 1);
        svc->host.applets().Post(al->cls, EVT_ALARM_FIRED, al->code, al->param);
      });
    });
  }
  if (const toml::node* n = t->get("driver")) {
    ScenarioEachTable(file, *n, "[alarm] driver", errors, [&](const toml::table& row) {
      ScenarioCheckKeys(file, "[alarm] driver", row, {"at", "to", "event", "word", "long"}, errors);
      alarm::DriverStep s;
      ScenarioRead(file, row, "at", &s.at, errors, true);
      ReadClass(file, row, "to", &s.to, errors, false);
      ReadWord(file, row, "event", &s.event, errors, true);
      ReadWord(file, row, "word", &s.word, errors);
      ReadWord(file, row, "long", &s.param, errors);
      if (s.at < 0) errors.Add(ScenarioWhere(file, row), "[alarm] at < 0");
      if (svc) svc->state.driver.push_back(s);
    });
  }
  int64_t until = 0;
  if (ScenarioRead(file, *t, "driver_until", &until, errors)) {
    if (until < 0) {
      errors.Add(ScenarioWhere(file, *t), "[alarm] driver_until < 0");
    } else if (svc) {
      svc->state.driverUntil = until;
    }
  }
}

}  // namespace

ServiceRegistration AlarmRegistration() {
  return {"alarm", Attach, [] { AddScenarioSection("alarm", ApplyAlarm); }};
}

namespace alarm {

AlarmState* StateOf(Host& host) {
  auto* svc = host.Extension<AlarmService>("alarm");
  return svc ? &svc->state : nullptr;
}

}  // namespace alarm
}  // namespace pelk
