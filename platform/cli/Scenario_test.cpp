// Tests of scenario files: errors with key and line, every platform knob, expectations.
#include "Scenario.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "Applets.h"
#include "Classes.h"
#include "Files.h"
#include "Ledger.h"
#include "Runner.h"
#include "TestHost.h"

namespace pelk {
namespace {

const std::filesystem::path kData = PELK_CLI_TESTDATA;

TEST(Scenario, MisspelledKeyIsRefusedWithItsNameAndLine) {
  Scenario s;
  ScenarioErrors errors;
  EXPECT_FALSE(s.Load(kData / "misspelled.toml", errors));
  ASSERT_EQ(errors.list().size(), 1u);
  EXPECT_NE(errors.list()[0].find("misspelled.toml:3"), std::string::npos) << errors.list()[0];
  EXPECT_NE(errors.list()[0].find("'scren_width'"), std::string::npos) << errors.list()[0];
}

TEST(Scenario, UnknownSectionsAndBadOutcomesAreErrors) {
  auto file = std::filesystem::temp_directory_path() / "pelk-bad-scenario.toml";
  {
    std::ofstream out(file);
    out << "[nosuch]\nx = 1\n[[expect]]\ncase = \"a\"\noutcome = \"PASSED\"\n";
  }
  Scenario s;
  ScenarioErrors errors;
  EXPECT_FALSE(s.Load(file, errors));
  ASSERT_EQ(errors.list().size(), 2u);
  EXPECT_NE(errors.list()[0].find("unknown section 'nosuch'"), std::string::npos);
  EXPECT_NE(errors.list()[1].find("outcome must be"), std::string::npos);
}

TEST(Scenario, CallExpectationsNeedAFakeAndAnOperationAndOneCount) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"[[expect_call]]\nop = \"Write\"\n", "missing key 'service'"},
      {"[[expect_call]]\nservice = \"net\"\n", "missing key 'op'"},
      {"[[expect_call]]\nservice = \"net\"\nop = \"Write\"\ncount = 1\nmin = 2\n",
       "takes 'count' or 'min', not both"},
      {"[[expect_call]]\nservice = \"net\"\nop = \"Write\"\ncount = -1\n", "must not be negative"},
      {"[[expect_call]]\nservice = \"net\"\nop = \"Write\"\ntimes = 1\n",
       "unknown key 'times' in [[expect_call]]"},
  };
  for (const auto& c : cases) {
    Scenario s;
    ScenarioErrors errors;
    EXPECT_FALSE(s.LoadText(c.text, "calls.toml", errors)) << c.text;
    ASSERT_FALSE(errors.empty()) << c.text;
    EXPECT_NE(errors.list()[0].find(c.error), std::string::npos) << errors.list()[0];
    EXPECT_EQ(errors.list()[0].rfind("calls.toml:", 0), 0u) << errors.list()[0];
  }
}

TEST(Scenario, PlatformKnobsReachTheHost) {
  Host h(TestOptions());
  Scenario s;
  ScenarioErrors errors;
  ASSERT_TRUE(s.Load(kData / "knobs.toml", errors)) << errors.list()[0];
  s.Apply(h, errors);
  ASSERT_TRUE(errors.empty()) << errors.list()[0];
  EXPECT_EQ(h.helper()->GetPlatformVersion(0, 0, 0), 0x02010000u);
  KivDeviceInfo di{};
  ISHELL_GetDeviceInfo(h.shell(), &di);
  EXPECT_EQ(di.cxScreen, 240);
  EXPECT_EQ(di.cyScreen, 320);
  EXPECT_EQ(h.logs().fsFullWord, 1u);
  void* obj = nullptr;
  EXPECT_EQ(ISHELL_CreateInstance(h.shell(), KIVCLSID_FILEMGR, &obj), ECLASSNOTSUPPORT);
  EXPECT_FALSE(h.applets().Post(0x0F000001, 0x7000, 0, 0));  // the one refused post
  KivWChar buf[32];
  h.applets().SetCurrentClass(0x0F000001);  // the fixture's own folder
  EXPECT_EQ(ISHELL_LoadResString(h.shell(), "data.rzx", 27, buf, sizeof buf), 14);
  EXPECT_EQ(ISHELL_LoadResString(h.shell(), "data.rzx", 28, buf, sizeof buf), 0);
  h.applets().SetCurrentClass(0);
  // The allocation failure hits the fixture's second allocation: its applet is the second.
  ModuleRun run = RunModule(h, RunRequest{"fixture_glue", 0, "alloc", true});
  EXPECT_NE(run.error, "");
  bool extra = false;
  for (const auto& e : h.registryEntries) extra = extra || e.type == "zep:Extra";
  EXPECT_TRUE(extra);
}

TEST(Scenario, ExpectationsHoldAndAWrongOneNamesTheCase) {
  Host h(TestOptions());
  ModuleRun run = RunModule(h, RunRequest{"fixture_glue", 0, "log", true});
  ASSERT_TRUE(run.error.empty()) << run.error;
  Scenario good, wrong;
  ScenarioErrors errors;
  ASSERT_TRUE(good.Load(kData / "fixture_log.toml", errors));
  ASSERT_TRUE(wrong.Load(kData / "fixture_log_wrong.toml", errors));
  EXPECT_TRUE(good.Check(run.cases).empty()) << good.Check(run.cases)[0];
  auto failures = wrong.Check(run.cases);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].find("case \"failure line only\" ended FAILED, expected SUCCESS"),
            std::string::npos)
      << failures[0];
}

}  // namespace
}  // namespace pelk

namespace pelk {
namespace {

TEST(Scenario, TheReferenceDocumentsEverySection) {
  std::ifstream in(PELK_SCENARIO_DOC);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string doc = ss.str();
  ASSERT_FALSE(doc.empty());
  for (const std::string& name : ScenarioSectionNames()) {
    if (name == "description") continue;
    bool documented = doc.find("## `[" + name + "]`") != std::string::npos ||
                      doc.find("## `[[" + name + "]]`") != std::string::npos;
    EXPECT_TRUE(documented) << "section " << name << " is not documented";
  }
}

}  // namespace
}  // namespace pelk
