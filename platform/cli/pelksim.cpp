// pelksim: loads modules into the stand-in platform, runs them in virtual time, reports each
// case's outcome and checks the expectations of scenario files.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "Applets.h"
#include "Ledger.h"
#include "Loader.h"
#include "Runner.h"
#include "Scenario.h"
#include "Services.h"
#include "screen/Screen.h"

namespace fs = std::filesystem;
using namespace pelk;

int main(int argc, char** argv) {
  CLI::App app{"Runs the suite's modules on the stand-in platform."};
  app.require_subcommand(1);
  CLI::App* run = app.add_subcommand("run", "run modules and report every case");
  std::vector<std::string> names;
  std::string out = "out", modules = PELK_MODULE_DIR, applet, args;
  bool haveArgs = false;
  std::vector<std::string> scenarios;
  std::string screens;
  run->add_option("modules", names, "deliverable names or module files (none: every module)");
  run->add_option("--out", out, "output folder for logs, debug file and sandbox");
  run->add_option("--modules", modules, "folder of the built modules");
  run->add_option("--applet", applet, "start this applet class (hex) instead of a module's own");
  run->add_option("--args", args, "start argument string for --applet")
      ->each([&](const std::string&) { haveArgs = true; });
  run->add_option("--scenario", scenarios, "scenario file (repeatable)")->check(CLI::ExistingFile);
  run->add_option("--screens", screens,
                  "save the screen as PNG in this folder whenever the tester sees it change");
  CLI11_PARSE(app, argc, argv);

  Host::Options opts;
  opts.services = StandardServices();
  opts.moduleDir = modules;
  opts.outDir = out;
  fs::remove_all(opts.outDir / "sandbox");
  fs::remove_all(opts.outDir / "logs");

  // Scenarios are read before anything runs, so a bad file stops the run at once.
  std::vector<Scenario> loaded(scenarios.size());
  ScenarioErrors errors;
  for (size_t i = 0; i < scenarios.size(); ++i) loaded[i].Load(scenarios[i], errors);
  if (!errors.empty()) {
    for (const std::string& e : errors.list()) std::cerr << "scenario error: " << e << "\n";
    return 2;
  }

  Host host(opts);
  for (std::string& n : names) {
    if (n.size() > 3 && n.compare(n.size() - 3, 3, ".so") == 0) {
      std::string err;
      std::string name = host.loader().Add(n, &err);
      if (name.empty()) {
        std::cerr << "pelksim: " << err << "\n";
        return 2;
      }
      n = name;
    }
  }
  for (const Scenario& s : loaded) s.Apply(host, errors);
  if (!errors.empty()) {
    for (const std::string& e : errors.list()) std::cerr << "scenario error: " << e << "\n";
    return 2;
  }

  std::vector<RunRequest> requests;
  if (!applet.empty()) {
    RunRequest r;
    char* end = nullptr;
    r.applet = static_cast<KivClsId>(std::strtoul(applet.c_str(), &end, 16));
    if (!end || *end || !r.applet) {
      std::cerr << "pelksim: --applet takes a class ID in hexadecimal\n";
      return 2;
    }
    r.args = args;
    r.hasArgs = haveArgs;
    requests.push_back(r);
  } else if (names.empty()) {
    for (const std::string& n : host.loader().Names()) {
      const ModuleInfo* m = host.loader().Find(n);
      if (n.rfind("fixture_", 0) == 0 || !m || m->mif.applets.empty()) continue;
      requests.push_back(RunRequest{n});
    }
  } else {
    for (const std::string& n : names) requests.push_back(RunRequest{n});
  }
  if (requests.empty()) std::cout << "no modules to run in " << opts.moduleDir << "\n";

  if (!screens.empty()) {
    fs::create_directories(screens);
    StartScreenRecording(host, screens);
  }
  std::vector<ModuleRun> runs;
  size_t seen = 0;
  for (const RunRequest& req : requests) {
    ModuleRun r = RunModule(host, req);
    // Each run reports the cases that appeared since the previous one.
    r.cases.erase(r.cases.begin(),
                  r.cases.begin() + static_cast<std::ptrdiff_t>(std::min(seen, r.cases.size())));
    seen += r.cases.size();
    std::cout << "== " << (r.module.empty() ? "applet" : r.module) << "\n";
    if (!r.error.empty()) std::cout << "   ERROR " << r.error << "\n";
    for (const auto& [file, c] : r.cases) {
      std::printf("   %-12s %s #%d %s\n", OutcomeName(c.outcome), file.c_str(), c.number,
                  c.title.c_str());
    }
    if (!screens.empty()) RecordScreen(host, "done");
    runs.push_back(std::move(r));
  }
  if (!screens.empty()) {
    std::printf("screens: %zu PNG files in %s\n", RecordedScreens(host).size(),
                fs::absolute(screens).c_str());
  }
  for (const Block& b : FinishAndCollectLeaks(host)) {
    std::printf("LEAK %s: %s:%d, %zu bytes left allocated\n", b.module.c_str(), b.file.c_str(),
                b.line, b.size);
  }

  std::vector<std::pair<std::string, CaseResult>> all;
  for (const ModuleRun& r : runs) all.insert(all.end(), r.cases.begin(), r.cases.end());
  int unmet = 0;
  for (const ModuleRun& r : runs) unmet += r.error.empty() ? 0 : 1;
  for (const Scenario& s : loaded) {
    for (const std::string& f : s.Check(all)) {
      std::printf("EXPECTATION NOT MET %s\n", f.c_str());
      ++unmet;
    }
  }
  // A scripted fault that never fired means the scenario tested nothing of what it claims.
  for (const std::string& f : host.UnfiredFaults()) {
    std::printf("FAULT NEVER FIRED %s\n", f.c_str());
    ++unmet;
  }
  Totals t = Tally(runs);
  std::printf("output: %s (logs/, debug.txt, sandbox/)\n", fs::absolute(opts.outDir).c_str());
  if (!scenarios.empty()) {
    // With scenarios the expectations decide: a case expected to fail is a pass here.
    std::printf("%d expectations not met or runs that did not end\n", unmet);
    return unmet ? 1 : 0;
  }
  std::printf("%d passed, %d failed, %d skipped\n", t.passed, t.failed, t.skipped);
  return t.failed ? 1 : 0;
}
