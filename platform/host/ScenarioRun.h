// How a scenario says it is run: its [run] section, the applet that starts in the module's place
// and the cases to run. pelksim reads it before it plans a run (docs/scenarios.md).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Scenario.h"

namespace pelk {

struct RunSettings {
  std::string where;                // file:line of the section
  std::optional<uint32_t> applet;   // the applet class to start in the module's place
  std::vector<std::string> filter;  // case patterns, one an entry; "-PATTERN" leaves cases out
  // The filter as --filter writes it ("A:B-C"), "" for none.
  std::string FilterText() const;
};

// Reads the [run] section of a scenario file (empty settings when it has none); false with errors
// set when the file or the section cannot be used.
bool ReadScenarioRun(const std::filesystem::path& file, RunSettings* out, ScenarioErrors& errors);

}  // namespace pelk
