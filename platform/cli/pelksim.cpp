// pelksim: loads modules into the stand-in platform, runs them in virtual time and reports
// each case's outcome.
//
//   pelksim run [MODULE|PATH.so ...] [--applet CLASS --args TEXT] [--out DIR] [--modules DIR]
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "Applets.h"
#include "Ledger.h"
#include "Loader.h"
#include "Runner.h"

namespace fs = std::filesystem;
using namespace pelk;

namespace {

int Usage() {
  std::cerr << "usage: pelksim run [MODULE|PATH.so ...] [--applet CLASS [--args TEXT]]\n"
               "                   [--out DIR] [--modules DIR]\n"
               "  MODULE     a deliverable's name (no name: every built module)\n"
               "  --applet   start this applet class (hex) instead of a module's own\n"
               "  --args     the start argument string for --applet\n"
               "  --out      output folder for logs, debug file and sandbox (default out/)\n"
               "  --modules  folder of the built modules (default: the build's)\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  if (a.empty() || a[0] != "run") return Usage();
  std::vector<std::string> names;
  Host::Options opts;
  opts.moduleDir = PELK_MODULE_DIR;
  opts.outDir = "out";
  RunRequest explicitApplet;
  bool haveApplet = false;
  for (size_t i = 1; i < a.size(); ++i) {
    auto value = [&](std::string* out) {
      if (i + 1 >= a.size()) return false;
      *out = a[++i];
      return true;
    };
    std::string v;
    if (a[i] == "--out") {
      if (!value(&v)) return Usage();
      opts.outDir = v;
    } else if (a[i] == "--modules") {
      if (!value(&v)) return Usage();
      opts.moduleDir = v;
    } else if (a[i] == "--applet") {
      if (!value(&v)) return Usage();
      char* end = nullptr;
      explicitApplet.applet = static_cast<KivClsId>(std::strtoul(v.c_str(), &end, 16));
      if (!end || *end || !explicitApplet.applet) {
        std::cerr << "pelksim: --applet takes a class ID in hexadecimal\n";
        return 2;
      }
      haveApplet = true;
    } else if (a[i] == "--args") {
      if (!value(&v)) return Usage();
      explicitApplet.args = v;
      explicitApplet.hasArgs = true;
    } else if (a[i].rfind("--", 0) == 0) {
      std::cerr << "pelksim: unknown option " << a[i] << "\n";
      return Usage();
    } else {
      names.push_back(a[i]);
    }
  }
  fs::remove_all(opts.outDir / "sandbox");
  fs::remove_all(opts.outDir / "logs");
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
  std::vector<RunRequest> requests;
  if (haveApplet) {
    requests.push_back(explicitApplet);
  } else if (names.empty()) {
    for (const std::string& n : host.loader().Names()) {
      const ModuleInfo* m = host.loader().Find(n);
      if (n.rfind("fixture_", 0) == 0 || !m || m->mif.applets.empty()) continue;
      requests.push_back(RunRequest{n});
    }
  } else {
    for (const std::string& n : names) requests.push_back(RunRequest{n});
  }
  if (requests.empty()) {
    std::cout << "no modules to run in " << opts.moduleDir << "\n";
  }
  std::vector<ModuleRun> runs;
  for (const RunRequest& req : requests) {
    ModuleRun run = RunModule(host, req);
    size_t first = 0;
    for (const ModuleRun& earlier : runs) first += earlier.cases.size();
    // Each run reports the cases that appeared since the previous one.
    run.cases.erase(run.cases.begin(),
                    run.cases.begin() + static_cast<std::ptrdiff_t>(std::min(first, run.cases.size())));
    std::cout << "== " << (run.module.empty() ? "applet" : run.module) << "\n";
    if (!run.error.empty()) std::cout << "   ERROR " << run.error << "\n";
    for (const auto& [file, c] : run.cases) {
      std::printf("   %-12s %s #%d %s\n", OutcomeName(c.outcome), file.c_str(), c.number,
                  c.title.c_str());
    }
    runs.push_back(std::move(run));
  }
  for (const Block& b : FinishAndCollectLeaks(host)) {
    std::printf("LEAK %s: %s:%d, %zu bytes left allocated\n", b.module.c_str(), b.file.c_str(),
                b.line, b.size);
  }
  Totals t = Tally(runs);
  std::printf("output: %s (logs/, debug.txt, sandbox/)\n", fs::absolute(opts.outDir).c_str());
  std::printf("%d passed, %d failed, %d skipped\n", t.passed, t.failed, t.skipped);
  return t.failed ? 1 : 0;
}
