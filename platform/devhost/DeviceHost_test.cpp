// Tests of the device host's loading: files that are not device modules are refused with a reason.
#include "DeviceHost.h"

#include <gtest/gtest.h>

namespace devhost {
namespace {

TEST(DeviceHostTest, AMissingFileOrALibraryWithoutTheEntryIsNotLoaded) {
  DeviceEnvironment env;
  DeviceHost host(env);
  std::string error;
  EXPECT_FALSE(host.Load("/nonexistent/fsreservetest.so", &error));
  EXPECT_NE(error.find("nonexistent"), std::string::npos) << error;
  EXPECT_EQ(host.module(), nullptr);

  error.clear();
  EXPECT_FALSE(host.Load(DEVHOST_ATOMIC_LIBRARY, &error));  // a library, but no ModuleEntry
  EXPECT_NE(error.find("ModuleEntry"), std::string::npos) << error;
  EXPECT_EQ(host.ReleaseModule(), 0u);
  EXPECT_EQ(env.allocations(), 0u);
}

}  // namespace
}  // namespace devhost
