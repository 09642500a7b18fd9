// Module information: the module serving a class (outside modules and loaded ones), its paths
// with the size query, a buffer too small, a scenario's paths and scripted failures.
#include "ModInfoService.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Classes.h"
#include "KivError.h"
#include "KivModInfo.h"
#include "Scenario.h"
#include "TestHost.h"

namespace pelk {
namespace {

Host::Options Options() {
  Host::Options o = TestOptions();
  o.services = {ModInfoRegistration()};
  AddServiceSections(o.services);
  return o;
}

std::string Path(IModPathInfo* p, uint32_t module, bool mif) {
  int size = 0;
  int r = mif ? IMODPATHINFO_GetMifPath(p, module, nullptr, 0, &size)
              : IMODPATHINFO_GetModPath(p, module, nullptr, 0, &size);
  if (r != SUCCESS || size <= 0) return std::string("error ").append(std::to_string(r));
  std::string buf(static_cast<size_t>(size), '?');
  r = mif ? IMODPATHINFO_GetMifPath(p, module, buf.data(), size, &size)
          : IMODPATHINFO_GetModPath(p, module, buf.data(), size, &size);
  if (r != SUCCESS) return std::string("error ").append(std::to_string(r));
  return buf.c_str();
}

TEST(ModInfo, AnOutsideModulesClassGivesItsIdAndPathsAnUnknownClassFails) {
  CheckedHost h(Options());
  modinfo::AddOutsideModule(h, "zepfs", {0x01075783, 0x01075781});
  IModInfo* info = nullptr;
  IModPathInfo* paths = nullptr;
  ASSERT_EQ(h.classes().Create(KIVCLSID_MODINFO, reinterpret_cast<void**>(&info)), SUCCESS);
  ASSERT_EQ(h.classes().Create(KIVCLSID_MODPATHINFO, reinterpret_cast<void**>(&paths)), SUCCESS);
  uint32_t a = 0, b = 0, none = 77;
  EXPECT_EQ(IMODINFO_GetClassModule(info, 0x01075783, 0, &a), SUCCESS);
  EXPECT_EQ(IMODINFO_GetClassModule(info, 0x01075781, 0, &b), SUCCESS);
  EXPECT_EQ(a, b);
  EXPECT_NE(IMODINFO_GetClassModule(info, 0x0F0F0F0F, 0, &none), SUCCESS);
  EXPECT_EQ(none, 77u);
  EXPECT_EQ(Path(paths, a, true), "fs:/mod/zepfs/zepfs.mif");
  EXPECT_EQ(Path(paths, a, false), "fs:/mod/zepfs");
  // A buffer one byte short gets the size, and nothing is copied.
  char small[13] = "untouched";
  int size = sizeof small;
  EXPECT_EQ(IMODPATHINFO_GetModPath(paths, a, small, sizeof small, &size), EBUFFERTOOSMALL);
  EXPECT_EQ(size, 14);
  EXPECT_STREQ(small, "untouched");
  EXPECT_NE(IMODPATHINFO_GetMifPath(paths, a + 1, nullptr, 0, &size), SUCCESS);
  IMODINFO_Release(info);
  IMODPATHINFO_Release(paths);
}

TEST(ModInfo, AScenarioGivesPathsAndScriptsFailuresThatMustFire) {
  Host::Options o = Options();
  CheckedHost h(o);
  modinfo::AddOutsideModule(h, "zepfs", {0x01075783});
  HostTest::ApplyScenarioText(h,
                              "[modinfo]\n"
                              "paths = [{ module = \"zepfs\", mod = \"fs:/elsewhere\" }]\n"
                              "faults = [{ op = \"GetMifPath\", call = 2, result = 1 },\n"
                              "          { op = \"GetClassModule\", call = 9, result = 1 }]\n");
  IModInfo* info = nullptr;
  IModPathInfo* paths = nullptr;
  ASSERT_EQ(h.classes().Create(KIVCLSID_MODINFO, reinterpret_cast<void**>(&info)), SUCCESS);
  ASSERT_EQ(h.classes().Create(KIVCLSID_MODPATHINFO, reinterpret_cast<void**>(&paths)), SUCCESS);
  uint32_t m = 0;
  ASSERT_EQ(IMODINFO_GetClassModule(info, 0x01075783, 0, &m), SUCCESS);
  EXPECT_EQ(Path(paths, m, false), "fs:/elsewhere");
  // The manifest path keeps its default; its second call (the fill) fails as scripted.
  EXPECT_EQ(Path(paths, m, true), "error 1");
  std::vector<std::string> unfired = h.UnfiredFaults();
  ASSERT_EQ(unfired.size(), 1u);
  EXPECT_NE(unfired[0].find("GetClassModule"), std::string::npos);
  h.ClearFaults();  // the unfired rule is asserted above; the end checks the rest
  IMODINFO_Release(info);
  IMODPATHINFO_Release(paths);
}

TEST(ModInfo, ALoadedModulesClassIsFound) {
  CheckedHost h(Options());
  IModInfo* info = nullptr;
  ASSERT_EQ(h.classes().Create(KIVCLSID_MODINFO, reinterpret_cast<void**>(&info)), SUCCESS);
  uint32_t m = 0;
  // The helper module's privileged class is served by zepfsnopl.
  EXPECT_EQ(IMODINFO_GetClassModule(info, 0x01013E1D, 0, &m), SUCCESS);
  EXPECT_GT(m, 0u);
  IMODINFO_Release(info);
}

}  // namespace
}  // namespace pelk
