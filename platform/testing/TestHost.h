// A host for tests: every fake of the registration list, a fresh output folder per test, the
// build's modules.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "Host.h"
#include "Services.h"

namespace pelk {

inline Host::Options TestOptions() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // One folder per process and test, so concurrent runs (ctest -j, two checkouts) never share.
  std::filesystem::path out = std::filesystem::temp_directory_path() / "pelk-tests" /
                              std::to_string(getpid()) /
                              (std::string(info->test_suite_name()) + "." + info->name());
  std::filesystem::remove_all(out);
  Host::Options o;
  o.services = StandardServices();
  o.moduleDir = PELK_MODULE_DIR;
  o.outDir = out;
  return o;
}

// Debug lines whose text contains needle, in order.
inline std::vector<std::string> DebugContaining(const Host& h, const std::string& needle) {
  std::vector<std::string> out;
  for (const auto& d : h.debugLines()) {
    if (d.text.find(needle) != std::string::npos) out.push_back(d.text);
  }
  return out;
}

}  // namespace pelk
