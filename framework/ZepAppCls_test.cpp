// Unit tests of the oldest framework build's module discovery, which also reads the controller's
// zep.cls, with that build linked into the test and the stand-in's helper table and shell behind
// it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "Files.h"
#include "TestHost.h"
#include "ZepApp.h"

static_assert(kZepReadsClsFile, "this test links the oldest framework build");

extern "C" {
const char* ZepApp_GetModuleName(void) { return "Own"; }
KivClsId ZepApp_GetExtClassId(void) { return 0x0E000011; }
KivClsId ZepApp_GetAppClassId(void) { return 0x0E000012; }
KivClsId ZepApp_GetUserAppClassId(void) { return 0; }
static int NoClasses(KivClsId, IShell*, IModule*, void** ppo) {
  *ppo = nullptr;
  return ECLASSNOTSUPPORT;
}
PFNKIVCREATEINSTANCE ZepApp_GetCreateInstance(void) { return NoClasses; }
}

namespace pelk {
namespace {

// A class the shell knows: the oldest fixture module's test object, built beside the tests.
constexpr KivClsId kKnown = 0x0F000132;  // 251658546

class ClsDiscovery : public ::testing::Test {
 protected:
  ClsDiscovery() : h(TestOptions()) {
    gpKivHelper = h.helper();
    me = static_cast<ZepApp*>(std::calloc(1, sizeof(ZepApp)));
    me->base.pIShell = h.shell();
  }
  ~ClsDiscovery() override {
    ZepAppFrame_FreeModules(me);
    std::free(me);
  }
  bool Has(const char* name) {
    for (int32_t i = 0; me->pModules && i < me->pModules->nCount; ++i) {
      if (std::strcmp(me->pModules->pEntries[i].szName, name) == 0) return true;
    }
    return false;
  }

  CheckedHost h;
  ZepApp* me = nullptr;
};

TEST_F(ClsDiscovery, WithoutTheFileDiscoveryFailsAndKeepsTheRegistryModules) {
  h.registryEntries = {{0x11, "zep:QzCamera"}};
  EXPECT_EQ(ZepAppCfg_LoadModules(me), nullptr);
  EXPECT_TRUE(Has("QzCamera"));
}

TEST_F(ClsDiscovery, ModuleLinesBetweenTheMarkersWhoseClassExistsAreAdded) {
  const std::string k = std::to_string(kKnown);
  // Lines longer than the first buffer, a carriage return before the line feed, separators of
  // any kind, and a last line without a line feed.
  ASSERT_TRUE(h.files().Place("fs:/~0x01010001/zep.cls",
                              "header " + k + " QzBefore\n<ZEP>\r\n  4042322160 QzUnknownClass\n0" +
                                  k + " QzLong " + std::string(250, 'x') + "\n#" + k +
                                  ":QzCls\\ignored\r\n" + k + " QzCr\r\n</ZEP>\n" + k +
                                  " QzAfter"));
  ASSERT_NE(ZepAppCfg_LoadModules(me), nullptr);
  EXPECT_TRUE(Has("QzLong"));
  EXPECT_TRUE(Has("QzCls"));
  EXPECT_TRUE(Has("QzCr"));
  EXPECT_FALSE(Has("QzUnknownClass"));
  EXPECT_FALSE(Has("QzBefore"));
  EXPECT_FALSE(Has("QzAfter"));
}

TEST_F(ClsDiscovery, AnEightMegabyteLineIsReadInTimeProportionalToItsLength) {
  const std::string k = std::to_string(kKnown);
  std::string text = "<ZEP>\n" + std::string(8u << 20, 'y') + "\n" + k + " QzAfterLong\n</ZEP>\n";
  ASSERT_TRUE(h.files().Place("fs:/~0x01010001/zep.cls", text));
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_NE(ZepAppCfg_LoadModules(me), nullptr);
  const auto spent = std::chrono::steady_clock::now() - t0;
  EXPECT_TRUE(Has("QzAfterLong"));
  // Reading the line again from its start after every 100-byte growth took minutes.
  EXPECT_LT(spent, std::chrono::seconds(5));
}

}  // namespace
}  // namespace pelk
