// Planning a run from the command line's choices and a catalogue, without running anything: the
// jobs, their labels and start arguments, the filter mapped onto the frame applet's selection,
// and the usage errors.
#include "Plan.h"

#include <gtest/gtest.h>

#include "Scenario.h"

namespace pelk {
namespace {

Catalogue TestCatalogue() {
  Catalogue cat;
  cat.names = {"dev", "fixture_x", "lib", "net", "plain"};
  ModuleFacts runnable;
  runnable.hasApplet = true;
  cat.facts["plain"] = runnable;
  cat.facts["fixture_x"] = runnable;
  cat.facts["lib"] = ModuleFacts{};
  ModuleFacts net = runnable;
  net.manifest.framework = true;
  net.manifest.frameworkName = "NetMgr";
  cat.facts["net"] = net;
  ModuleFacts dev;
  dev.device = true;
  dev.deviceInfo.library = "dev.so";
  dev.deviceInfo.components = {{1, "CompA"}, {2, "CompB"}};
  cat.facts["dev"] = dev;
  cat.classOwner[0x0F000001] = "plain";
  return cat;
}

Registration NetRegistration(const std::string& module) {
  Registration reg;
  if (module != "net") return reg;
  reg.framework = true;
  reg.frameworkName = "NetMgr";
  reg.listed = true;
  reg.entries = {{"A", 1, true},      {"B", 1, true},        {"Always", 5, true},
                 {"NoRun", 1, false}, {"Odd,name", 1, true}, {"Hidden", 14, true}};
  return reg;
}

// A job as one line: label, start arguments (when given), the entries it must start.
std::string Describe(const RunJob& j) {
  std::string s = j.label;
  if (j.request.hasArgs) s += " args='" + j.request.args + "'";
  if (j.device) {
    s += " components:";
    for (const auto& c : j.deviceInfo.components) s += " " + c.second;
  }
  if (j.checkEntries) {
    s += " must start:";
    for (const std::string& e : j.expectedEntries) s += " " + e;
  }
  return s;
}

struct PlanCase {
  const char* name;
  RunChoices choices;
  std::vector<std::string> jobs;  // Describe() of each job
  std::string usage;              // the usage error, "" when the plan is made
};

TEST(Plan, ChoicesAndCatalogueMakeTheJobs) {
  const PlanCase cases[] = {
      {"every runnable deliverable, fixtures left out",
       {},
       {"dev components: CompA CompB", "net must start: A B Always Odd,name", "plain"},
       ""},
      {"a module named twice runs twice",
       {{"plain", "plain"}, "", {}, ""},
       {"plain", "plain#2"},
       ""},
      {"an applet by class", {{}, "0F000001", {}, ""}, {"plain"}, ""},
      {"an applet of no module", {{}, "0F0000FF", {}, ""}, {"applet"}, ""},
      {"--applet is hexadecimal",
       {{}, "zz", {}, ""},
       {},
       "--applet takes a class ID in hexadecimal"},
      {"--applet alone",
       {{"plain"}, "0F000001", {}, ""},
       {},
       "--applet runs one applet: name no modules beside it"},
      {"no such module", {{"nope"}, "", {}, ""}, {}, "no module named nope"},
      {"a module without an applet", {{"lib"}, "", {}, ""}, {}, "lib names no applet to start"},
      {"--args for the one module", {{"plain"}, "", {"x y"}, ""}, {"plain args='x y'"}, ""},
      {"--args needs a module among many",
       {{"plain", "net"}, "", {"x"}, ""},
       {},
       "--args 'x' cannot apply: the run has 2 modules; write --args MODULE=TEXT"},
      {"--args MODULE=TEXT",
       {{"plain", "fixture_x"}, "", {"fixture_x=-l"}, ""},
       {"plain", "fixture_x args='-l'"},
       ""},
      {"--args for a module not in the run",
       {{"plain"}, "", {"net=x"}, ""},
       {},
       "--args 'net=x' cannot apply: net is not a module of this run"},
      {"--args twice", {{"plain"}, "", {"a", "b"}, ""}, {}, "--args given twice for plain"},
      {"--args never reach a device module",
       {{"dev"}, "", {"x"}, ""},
       {},
       "--args cannot apply to the device module dev"},
      // The filter becomes the frame applet's run list; kind 5 entries run in every run.
      {"a filter by entry",
       {{}, "", {}, "net.A.*"},
       {"net args='-rsNetMgr,A' must start: A Always"},
       ""},
      {"start arguments and a run list together",
       {{"net"}, "", {"-x"}, "net.B.*"},
       {"net args='-x -rsNetMgr,B' must start: B Always"},
       ""},
      {"start arguments choose what runs when the filter keeps every entry",
       {{"net"}, "", {"-x"}, ""},
       {"net args='-x'"},
       ""},
      {"a filter by component", {{}, "", {}, "dev.CompB.*"}, {"dev components: CompB"}, ""},
      {"an entry a run list cannot name",
       {{}, "", {}, "net.Odd,name.*"},
       {},
       "--filter selects entry 'Odd,name' of net, which the frame applet's run lists cannot "
       "name"},
      {"a filter that leaves nothing", {{}, "", {}, "other.*"}, {}, "no case matches other.*"},
  };
  const Catalogue cat = TestCatalogue();
  for (const PlanCase& c : cases) {
    std::vector<RunJob> jobs;
    std::string usage;
    const bool ok =
        PlanRun(c.choices, cat, Host::Options{}, nullptr, NetRegistration, &jobs, &usage);
    EXPECT_EQ(ok, c.usage.empty()) << c.name;
    EXPECT_EQ(usage, c.usage) << c.name;
    std::vector<std::string> got;
    for (const RunJob& j : jobs) got.push_back(Describe(j));
    if (ok) {
      EXPECT_EQ(got, c.jobs) << c.name;
    }
  }
}

TEST(Plan, EveryJobCarriesTheRunsLimits) {
  std::vector<RunJob> jobs;
  std::string usage;
  ASSERT_TRUE(PlanRun(RunChoices{{"plain", "net"}, "", {}, "", 5, 7000}, TestCatalogue(),
                      Host::Options{}, nullptr, NetRegistration, &jobs, &usage))
      << usage;
  ASSERT_EQ(jobs.size(), 2u);
  for (const RunJob& j : jobs) {
    EXPECT_EQ(j.realTimeLimitS, 5u) << j.label;
    EXPECT_EQ(j.request.virtualLimitMs, 7000u) << j.label;
  }
}

// Each module's good port goes to that module's jobs alone: its scenarios, the applet its [run]
// section starts in the module's place and its filter; a module without a port keeps the run's.
// Several jobs write into folders of their own; one job writes into the run's folder.
TEST(Plan, EachModulesGoodPortAppliesToItsOwnJobs) {
  const std::vector<Scenario> runs, netPort, plainPort;
  RunChoices choices;
  choices.ports["net"] = ModulePort{&netPort, "", "net.B.*"};
  choices.ports["plain"] = ModulePort{&plainPort, "0F0000AA", ""};
  Host::Options base;
  base.outDir = "out";
  std::vector<RunJob> jobs;
  std::string usage;
  ASSERT_TRUE(PlanRun(choices, TestCatalogue(), base, &runs, NetRegistration, &jobs, &usage))
      << usage;
  ASSERT_EQ(jobs.size(), 3u);
  EXPECT_EQ(Describe(jobs[0]), "dev components: CompA CompB");
  EXPECT_EQ(jobs[0].scenarios, &runs);
  EXPECT_EQ(Describe(jobs[1]), "net args='-rsNetMgr,B' must start: B Always");
  EXPECT_EQ(jobs[1].scenarios, &netPort);
  EXPECT_EQ(Describe(jobs[2]), "plain");
  EXPECT_EQ(jobs[2].scenarios, &plainPort);
  EXPECT_EQ(jobs[2].request.applet, 0x0F0000AAu);
  EXPECT_EQ(jobs[2].request.module, "plain");
  for (const RunJob& j : jobs) EXPECT_EQ(j.host.outDir, std::filesystem::path("out") / j.label);

  // One job: the run's own folder.
  jobs.clear();
  choices.names = {"net"};
  ASSERT_TRUE(PlanRun(choices, TestCatalogue(), base, &runs, NetRegistration, &jobs, &usage))
      << usage;
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].host.outDir, std::filesystem::path("out"));

  // A port's filter that leaves nothing of its module is refused, as any [run] filter is.
  jobs.clear();
  choices.ports["net"].filter = "net.Nope.*";
  EXPECT_FALSE(PlanRun(choices, TestCatalogue(), base, &runs, NetRegistration, &jobs, &usage));
  EXPECT_EQ(usage, "no case matches net.Nope.*");
}

// A run's child may read a framework module's test list itself: only when no filter narrows the
// run (the list would change its start arguments), and the entries planned afterwards from what
// the child read are those the planner plans from its own read.
TEST(Plan, AnUnfilteredModulesTestListIsLeftToItsRunsChild) {
  for (const char* filter : {"", "net.A.*"}) {
    RunChoices choices;
    choices.names = {"net"};
    choices.filter = filter;
    int reads = 0;
    const RegistrationReader counting = [&](const std::string& m) {
      ++reads;
      return NetRegistration(m);
    };
    std::vector<RunJob> direct, deferred;
    std::string usage;
    ASSERT_TRUE(PlanRun(choices, TestCatalogue(), Host::Options{}, nullptr, NetRegistration,
                        &direct, &usage))
        << usage;
    choices.registrationInRun = true;
    ASSERT_TRUE(
        PlanRun(choices, TestCatalogue(), Host::Options{}, nullptr, counting, &deferred, &usage))
        << usage;
    ASSERT_EQ(direct.size(), 1u);
    ASSERT_EQ(deferred.size(), 1u);
    EXPECT_EQ(deferred[0].registrationInRun, *filter == 0) << filter;
    EXPECT_EQ(reads, *filter == 0 ? 0 : 1) << filter;
    if (deferred[0].registrationInRun) {
      EXPECT_EQ(Describe(deferred[0]), "net");  // nothing planned from a list not yet read
      bool keep = false;
      ASSERT_TRUE(SelectEntries(deferred[0], NetRegistration("net"), &keep, &usage)) << usage;
      EXPECT_TRUE(keep);
    }
    EXPECT_EQ(Describe(deferred[0]), Describe(direct[0])) << filter;
    EXPECT_TRUE(deferred[0].framework);
  }
  // A list with no entry the frame applet runs leaves the job nothing, as the planner leaves it.
  RunJob job;
  job.request.module = "net";
  Registration empty = NetRegistration("net");
  empty.entries = {{"Hidden", 14, true}};
  bool keep = true;
  std::string usage;
  ASSERT_TRUE(SelectEntries(job, empty, &keep, &usage));
  EXPECT_FALSE(keep);
}

}  // namespace
}  // namespace pelk
