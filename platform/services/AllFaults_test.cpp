// Every operation of every fake's fault script, scripted from a scenario: the fault lands in that
// fake's script as a rule of that operation, and a run that never calls it is told so, naming the
// scenario's file and line; or the scenario is refused with an error naming them. A fake whose
// section drops its `faults`, or a rule that lands in another script or under another operation,
// fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CameraService.h"
#include "FaultScript.h"
#include "FmService.h"
#include "Host.h"
#include "Scenario.h"
#include "TestHost.h"

namespace pelk {
namespace {

// Every scripted rule of every fake, as "NAME/OP".
std::vector<std::string> Armed(const Host& h) {
  std::vector<std::string> out;
  for (const std::string& name : h.ScriptedServices()) {
    const kit::FaultScriptBase* s = h.FaultsOf(name);
    for (const kit::FaultRule& r : s->rules()) {
      out.push_back(name + "/" + s->ops().Name(r.op) + (r.sub.empty() ? "" : ":" + r.sub));
    }
  }
  return out;
}

class AllFaults : public HostTest {};

TEST_F(AllFaults, EveryOperationOfEveryFakeIsArmedAndJudgedOrRefused) {
  const std::vector<std::string> sections = ScenarioSectionNames();
  const std::vector<std::string> fakes = h.ScriptedServices();
  ASSERT_GE(fakes.size(), 20u);
  int armed = 0;
  for (const std::string& name : fakes) {
    // The host's own scripts are scripted by [platform] keys (fail_allocation, fail_class).
    if (name == "ledger" || name == "classes") continue;
    kit::FaultScriptBase* script = h.FaultsOf(name);
    ASSERT_NE(script, nullptr) << name;
    EXPECT_NE(std::find(sections.begin(), sections.end(), name), sections.end())
        << "the fake '" << name << "' has a fault script but no scenario section";
    for (size_t op = 0; op < script->ops().size(); ++op) {
      const std::string opName = script->ops().Name(static_cast<int>(op));
      SCOPED_TRACE(name + "/" + opName);
      const std::string text = "description = \"one fault\"\n[" + name + "]\nfaults = [\n" +
                               "  { op = \"" + opName + ":7\", call = 2, result = 9 }]\n";
      Scenario sc;
      ScenarioErrors errors;
      if (!sc.LoadText(text, "every.toml", errors)) {
        // Refused: the error names the file and the line of the entry.
        ASSERT_FALSE(errors.empty());
        EXPECT_NE(errors.list().front().find("every.toml:"), std::string::npos)
            << errors.list().front();
        continue;
      }
      sc.Apply(h, errors);
      ASSERT_TRUE(errors.empty()) << errors.list().front();
      // Exactly this rule, in this fake's script, for this operation and sub-key.
      EXPECT_EQ(Armed(h), std::vector<std::string>{name + "/" + opName + ":7"});
      // Never called: the judge names the scenario entry, the fake and the operation.
      const std::vector<std::string> unfired = h.UnfiredFaults();
      ASSERT_EQ(unfired.size(), 1u);
      EXPECT_EQ(unfired[0], "every.toml:4: [" + name + "] fault on '" + opName +
                                ":7' (call 2, result) never fired");
      script->Clear();
      ++armed;
    }
  }
  EXPECT_GT(armed, 200);
}

// The typed script of a fake, found by name, is the one a scenario's rules land in; a script of
// another operation list is not handed out as this one.
TEST_F(AllFaults, TypedScriptsAreFoundByNameAndListOnly) {
  kit::FaultScriptBase* fm = h.FaultsOf("fm");
  ASSERT_NE(fm, nullptr);
  kit::FaultScript<FmOp>* typed = kit::Typed<FmOp>(fm);
  ASSERT_EQ(typed, fm);
  EXPECT_EQ(kit::Typed<CameraOp>(fm), nullptr);
  EXPECT_EQ(kit::Typed<FmOp>(h.FaultsOf("camera")), nullptr);
  EXPECT_EQ(h.FaultsOf("no such fake"), nullptr);
  typed->Fail(FmOp::kGetRawData, 0);
  ASSERT_EQ(h.UnfiredFaults().size(), 1u);
  EXPECT_NE(h.UnfiredFaults()[0].find("[fm] fault on 'GetRawData'"), std::string::npos);
  typed->Clear();
}

}  // namespace
}  // namespace pelk
