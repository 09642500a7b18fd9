// Fuzz target for the scenario reader: any text is read or refused, never throws or aborts, every
// problem names the scenario file, and a refusal always comes with at least one problem. The
// files a scenario may name lie beside it; a marker file lies outside its folder.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Scenario.h"
#include "Services.h"

namespace {

namespace fs = std::filesystem;

const char kMarker[] = "OUTSIDE-THE-SCENARIO-FOLDER";

void Check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "scenario reader invariant broken: %s\n", what);
    abort();
  }
}

// Made once per process and removed at its end: TOP/scen/fuzz.toml is the name the text is read
// under, TOP/secret.txt lies outside its folder.
struct Tree {
  fs::path top = fs::temp_directory_path() / ("pelk-scenario-fuzz-" + std::to_string(getpid()));
  std::string name = (top / "scen" / "fuzz.toml").string();
  Tree() {
    fs::remove_all(top);
    fs::create_directories(top / "scen" / "sub");
    std::ofstream(top / "secret.txt") << kMarker;
    std::ofstream(top / "scen" / "ok.txt") << "string 1 \"x\"\n";
    std::ofstream(top / "scen" / "sub" / "steps.txt") << "100 key SELECT\n+50 tap 10 10\n";
    fs::create_symlink(top / "secret.txt", top / "scen" / "link.txt");
    pelk::StandardServices();  // every fake's sections
  }
  ~Tree() {
    std::error_code ec;
    fs::remove_all(top, ec);
  }
};

const std::string& ScenarioName() {
  static const Tree tree;
  return tree.name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::string& name = ScenarioName();
  const std::string text(reinterpret_cast<const char*>(data), size);
  pelk::Scenario s;
  pelk::ScenarioErrors errors;
  const bool ok = s.LoadText(text, name, errors);
  Check(ok == errors.empty(), "refused exactly when a problem is listed");
  for (const std::string& e : errors.list()) {
    Check(e.rfind(name + ":", 0) == 0, "a problem names the file and line");
    // The marker reaches a problem's text only when the input itself holds it.
    Check(e.find(kMarker) == std::string::npos || text.find(kMarker) != std::string::npos,
          "no text from outside the folder");
  }
  for (const auto& e : s.expectations()) {
    Check(e.where.rfind(name + ":", 0) == 0, "an expectation knows where it stands");
  }
  return 0;
}
