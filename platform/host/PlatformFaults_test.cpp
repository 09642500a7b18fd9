// The platform's own fault points, scripted by [platform] `faults` as a scenario would.
#include "PlatformFaults.h"

#include <gtest/gtest.h>

#include <string>

#include "Host.h"
#include "TestHost.h"

namespace pelk {
namespace {

class PlatformFaults : public HostTest {};

// A fault of the platform that never acts fails the run like any fake's, naming the entry. (Each
// point is driven through the interfaces the modules use by the fault table's driven cases.)
TEST_F(PlatformFaults, AnUnusedPointIsReportedByItsEntry) {
  ApplyScenarioText(h, "[platform]\nfaults = [{ op = \"FileRead:fs:/shared/x\", result = 1 }]\n");
  ASSERT_EQ(h.UnfiredFaults().size(), 1u);
  EXPECT_NE(
      h.UnfiredFaults()[0].find(
          "s.toml:2: [platform] fault on 'FileRead:fs:/shared/x' (call 1, result) never fired"),
      std::string::npos)
      << h.UnfiredFaults()[0];
  h.platformFaults().Clear();
}

}  // namespace
}  // namespace pelk
