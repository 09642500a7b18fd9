// Tests of how a fake joins the host: registration list, scenario faults read against the fake's
// operation list, faults that never fired, call logs in the output folder.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "CallLog.h"
#include "FaultScript.h"
#include "Host.h"
#include "Scenario.h"
#include "ScenarioSchema.h"
#include "TestHost.h"

namespace pelk {
namespace {

// Joins a small fake, Probe, to a host in the way a service does and checks what a scenario's
// faults do to it. One test loads faulty text and reads the errors; the other applies rules, calls
// Ping and looks at the unfired faults and the log. ProbeOptions has to run before a scenario is
// read, as it registers the [probe] section.
#define PROBE_OPS(X) X(Ping, result) X(PingCallback, drop)
PELK_KIT_OPS(ProbeOp, PROBE_OPS)

struct Probe {
  kit::FaultScript<ProbeOp> faults;
  kit::CallLog<ProbeOp> calls;
  // Asks the script first and records last, so the log shows the answer the caller got, faulted or
  // not.
  int Ping() {
    int r = 0;
    if (auto s = faults.Result(ProbeOp::kPing)) r = static_cast<int>(*s);
    calls.Record(ProbeOp::kPing, "", r);
    return r;
  }
};

// The script and log handed to AddService are members of the Probe stored as an extension, so they
// share its lifetime.
void AttachProbe(Host& host) {
  auto* p = host.SetExtension("probe", std::make_shared<Probe>());
  host.AddService("probe", &p->faults, &p->calls);
}

struct ProbeSection {
  std::vector<kit::FaultRule> faults;
};

const ScenarioSchema<ProbeSection>& ProbeSchema() {
  static const ScenarioSchema<ProbeSection> schema(
      "[probe]", {scenario::Faults(&ProbeSection::faults, kit::OpTable::Of<ProbeOp>(),
                                   "see Faults: `Ping`, `PingCallback`")});
  return schema;
}

// Looks the Probe up by the name AttachProbe stored it under; the two must match.
void ApplyProbe(Host& host, const ProbeSection& s, const ScenarioContext&) {
  ArmFaults(host.Extension<Probe>("probe")->faults, s.faults);
}

Host::Options ProbeOptions() {
  Host::Options o = TestOptions();
  o.services = {{"probe", AttachProbe,
                 [] { AddScenarioSection<ProbeSection>("probe", ProbeSchema(), ApplyProbe); }}};
  AddServiceSections(o.services);
  return o;
}

// The temporary stream closes at the end of its statement, so the text is on disk before the path
// is returned.
std::filesystem::path WriteScenario(const std::string& name, const std::string& text) {
  auto file = std::filesystem::temp_directory_path() / ("pelk-service-test-" + name + ".toml");
  std::ofstream(file) << text;
  return file;
}

TEST(Service, AnUnknownOperationIsRefusedWithFileLineAndName) {
  ProbeOptions();  // adds the section
  auto file = WriteScenario("unknown",
                            "[probe]\nfaults = [\n  { op = \"Pnig\", result = 1 },\n"
                            "  { op = \"Ping\", result = 1, drop = true }]\n");
  Scenario s;
  ScenarioErrors errors;
  EXPECT_FALSE(s.Load(file, errors));
  // Two errors show that reading goes on past the first bad entry.
  ASSERT_EQ(errors.list().size(), 2u);
  EXPECT_EQ(errors.list()[0], file.string() + ":3: unknown operation 'Pnig' in [probe]");
  EXPECT_NE(errors.list()[1].find(":4: a fault needs exactly one of"), std::string::npos);
}

TEST(Service, AFaultThatNeverFiredIsNamedAndOneThatFiredIsNot) {
  CheckedHost h(ProbeOptions());
  h.SetWriteCallLogs(true);
  HostTest::ApplyScenarioText(h,
                              "[probe]\nfaults = [{ op = \"Ping\", call = 2, result = 7 },\n"
                              "          { op = \"PingCallback\", drop = true }]\n");
  const auto file = h.options().outDir / "in" / "s.toml";  // where the helper writes it
  Probe* p = h.Extension<Probe>("probe");
  EXPECT_EQ(p->Ping(), 0);
  // Moves the clock so that the two log lines carry different times, 0 and 40.
  h.loop().AdvanceBy(40);
  EXPECT_EQ(p->Ping(), 7);
  std::vector<std::string> unfired = h.UnfiredFaults();
  ASSERT_EQ(unfired.size(), 1u);
  EXPECT_EQ(unfired[0],
            file.string() + ":3: [probe] fault on 'PingCallback' (call 1, drop) never fired");
  h.ClearFaults();  // the unfired rule is asserted above; the end checks the rest
  h.WriteCallLogs(h.options().outDir / "calls");
  std::ifstream in(h.options().outDir / "calls" / "probe.txt");
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), "0 Ping -> 0\n40 Ping -> 7\n");
}

}  // namespace
}  // namespace pelk
