// Alarms fired at virtual times and the recording alarm-manager driver.
#include "AlarmService.h"

#include <cstdio>
#include <memory>

#include "Applets.h"
#include "DriverLog.h"
#include "KivError.h"
#include "KivEvents.h"
#include "ScenarioSchema.h"

namespace pelk {
namespace {

// One object per host, stored by Attach as the "alarm" extension. The alarm timers, each Driver
// and StateOf reach the same state and logs through it.
struct AlarmService {
  explicit AlarmService(Host& h)
      : host(h), trace(h, "alarms.zep", "alarm"), driverLog(h, "alarmdriver.zep", "alarmdriver") {}
  Host& host;
  alarm::AlarmState state;
  DriverLog trace;      // one case per alarm fired
  DriverLog driverLog;  // one case per event the driver received
};

// Shared by both logs so their lines read alike. Event 0x70CC with word 5 and long 16 gives
// "0x70CC word=5 long=0x00000010".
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
  // The timers capture the host and a row, not the driver, so they would go on posting after it is
  // gone. Each is cancelled by the key it was set with: the row's address for a step, the driver's
  // own for the closing timer.
  ~Driver() override {
    for (const auto& s : svc_.state.driver) svc_.host.loop().CancelHostTimer(&s);
    svc_.host.loop().CancelHostTimer(this);
  }
  bool HandleEvent(KivEvent evt, uint16_t wp, KivEventParam dwp) override {
    // Closing here ends the log with the run; a driver started again opens it anew with its first
    // case.
    if (evt == EVT_APP_STOP) {
      svc_.driverLog.Close();
      return true;
    }
    // Tested before the general branch below, which could otherwise log a forwarded alarm as
    // unexpected.
    if (evt == alarm::kEvtForwarded) {
      svc_.driverLog.Case("Forwarded alarm", Describe(evt, wp, dwp), 1);
      return true;
    }
    if (evt != EVT_APP_START) {
      // Events up to EVT_APP_RESUME are accepted without a case; only higher ones count as
      // unexpected.
      if (evt > EVT_APP_RESUME) svc_.driverLog.Case("Unexpected event", Describe(evt, wp, dwp), 2);
      return true;
    }
    Host& host = svc_.host;
    for (const alarm::DriverStep& s : svc_.state.driver) {
      // The address is both the timer's key and the data it posts, so it must point into the
      // shared state. A local copy would dangle and could not be cancelled by the destructor.
      const alarm::DriverStep* step = &s;
      host.loop().SetHostTimer(s.at, step, [&host, step] {
        host.applets().Post(step->to, step->event, step->word, step->param);
      });
    }
    // Steps and closing time both count from the driver's start: started at 2000, a step at 500 is
    // posted at 2500.
    host.loop().SetHostTimer(svc_.state.driverUntil, this,
                             [&host] { host.applets().Terminate(alarm::kDriverClass); });
    return true;
  }

 private:
  AlarmService& svc_;
};

void Attach(Host& host) {
  auto* svc = host.SetExtension("alarm", std::make_shared<AlarmService>(host));
  // Nothing else closes the alarm trace, so it is ended here. The driver's log may already be
  // closed, which Close accepts.
  host.AtShutdown([svc] {
    svc->trace.Close();
    svc->driverLog.Close();
  });
  // Each instance works on the same state, so a restarted driver plays the script again from its
  // first step.
  host.applets().AddHostApplet(alarm::kDriverClass,
                               [svc] { return std::make_unique<Driver>(*svc); });
}

struct AlarmSection {
  std::vector<alarm::Alarm> alarms;
  std::vector<alarm::DriverStep> driver;
  // Left empty when the scenario does not set it, so ApplyAlarm can keep the default in
  // AlarmState.
  std::optional<int64_t> driverUntil;
};

const ScenarioSchema<AlarmSection>& Schema() {
  using namespace scenario;
  using alarm::Alarm;
  using alarm::DriverStep;
  // The upper bounds match the fields' widths, so a code or word fits its 16 bits. `to` can be
  // left out because DriverStep starts with the helper class.
  static const ScenarioSchema<AlarmSection> schema(
      "[alarm]",
      {
          Tables("alarms", &AlarmSection::alarms,
                 ScenarioSchema<Alarm>(
                     "[alarm] alarms",
                     {
                         Integer("at", &Alarm::at, 0, kI32Max, "virtual ms").Required(),
                         ClassId("class", &Alarm::cls, "the class", 1).Required(),
                         Integer("code", &Alarm::code, 0, kU16, "the code").Required(),
                         Integer("long", &Alarm::param, 0, kU32, "the long parameter"),
                     }),
                 "an alarm: the time, the class, the code (word) and the long parameter"),
          Tables("driver", &AlarmSection::driver,
                 ScenarioSchema<DriverStep>(
                     "[alarm] driver",
                     {
                         Integer("at", &DriverStep::at, 0, kI32Max, "virtual ms").Required(),
                         ClassId("to", &DriverStep::to, "the class", 1),
                         Integer("event", &DriverStep::event, 0, kU16, "the event").Required(),
                         Integer("word", &DriverStep::word, 0, kU16, "the word parameter"),
                         Integer("long", &DriverStep::param, 0, kU32, "the long parameter"),
                     }),
                 "events the driver posts once started (`to` defaults to the alarm helper "
                 "0x01030190)"),
          Integer("driver_until", &AlarmSection::driverUntil, 0, kI32Max,
                  "ms after its start that the driver closes (default 10000)"),
      });
  return schema;
}

void ApplyAlarm(Host& host, const AlarmSection& s, const ScenarioContext&) {
  AlarmService* svc = host.Extension<AlarmService>("alarm");
  for (const alarm::Alarm& a : s.alarms) {
    // Rows are appended, and the timer uses the stored copy because the section's own row need not
    // outlive this call.
    svc->state.alarms.push_back(a);
    // Alarms fire from the scenario's start; each loads its class's applet when it must.
    const alarm::Alarm* al = &svc->state.alarms.back();
    host.loop().SetHostTimer(a.at, al, [svc, al] {
      // The count and the case record that the alarm fired, whatever becomes of the post that
      // follows.
      ++svc->state.fired;
      char cls[16];
      std::snprintf(cls, sizeof cls, "0x%08X", static_cast<unsigned>(al->cls));
      svc->trace.Case(
          "Alarm", std::string("to ") + cls + " " + Describe(EVT_ALARM_FIRED, al->code, al->param),
          1);
      svc->host.applets().Post(al->cls, EVT_ALARM_FIRED, al->code, al->param);
    });
  }
  // Driver steps are only stored here; their timers are set when the driver starts.
  for (const alarm::DriverStep& d : s.driver) svc->state.driver.push_back(d);
  if (s.driverUntil) svc->state.driverUntil = *s.driverUntil;
}

}  // namespace

ServiceRegistration AlarmRegistration() {
  return {"alarm", Attach, [] { AddScenarioSection<AlarmSection>("alarm", Schema(), ApplyAlarm); }};
}

namespace alarm {

AlarmState* StateOf(Host& host) {
  auto* svc = host.Extension<AlarmService>("alarm");
  return svc ? &svc->state : nullptr;
}

}  // namespace alarm
}  // namespace pelk
