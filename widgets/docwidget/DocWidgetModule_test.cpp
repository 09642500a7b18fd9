// The docwidget module in the stand-in host: the glue's module object, the class dispatcher and
// the version-information object, created through the shell as a client would.
#include <gtest/gtest.h>

#include <cstring>

#include "Classes.h"
#include "Host.h"
#include "Ledger.h"
#include "Loader.h"
#include "TestHost.h"
#include "xmodversion.h"

namespace pelk {
namespace {

constexpr char kModule[] = "docwidget";

TEST(DocWidgetModule, LoadEntryBuildsTheModuleObjectAndKeepsTheShell) {
  Host h(TestOptions());
  int err = 0;
  IModule* m = h.loader().Load(kModule, &err);
  ASSERT_NE(m, nullptr) << h.loader().lastError();
  auto live = h.ledger().Live(kModule);
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0].file, "xmodimpl");
  EXPECT_EQ(h.ShellRefs(), 2u);
  EXPECT_EQ(IMODULE_AddRef(m), 2u);
  EXPECT_EQ(IMODULE_Release(m), 1u);
  IMODULE_FreeResources(m);

  // Any class but the version object, the document widget's included for now: 3, out kept.
  void* out = reinterpret_cast<void*>(0x55);
  for (KivClsId cls : {0x0102DD32u, 0x01000001u, 0x01056F2Bu}) {
    EXPECT_EQ(IMODULE_CreateInstance(m, h.shell(), cls, &out), 3) << std::hex << cls;
    EXPECT_EQ(out, reinterpret_cast<void*>(0x55));
  }
  h.loader().UnloadAll();
  EXPECT_TRUE(h.ledger().Live(kModule).empty());
  EXPECT_EQ(h.ShellRefs(), 1u);
}

TEST(DocWidgetModule, ModuleObjectAllocationFailureAnswersOutOfMemory) {
  Host h(TestOptions());
  h.ledger().FailNthAllocation(kModule, 1);
  int err = 0;
  EXPECT_EQ(h.loader().Load(kModule, &err), nullptr);
  EXPECT_EQ(err, 2);
  EXPECT_TRUE(h.ledger().Live(kModule).empty());
  EXPECT_EQ(h.ShellRefs(), 1u);
}

TEST(DocWidgetModule, VersionObjectAllocationFailureAnswersOutOfMemory) {
  Host again(TestOptions());
  void* first = nullptr;
  ASSERT_EQ(ISHELL_CreateInstance(again.shell(), KIVCLSID_MODVERSION, &first), 0);
  again.ledger().FailNthAllocation(kModule, 1);
  void* out = reinterpret_cast<void*>(0x55);
  EXPECT_EQ(ISHELL_CreateInstance(again.shell(), KIVCLSID_MODVERSION, &out), 2);
  EXPECT_EQ(out, nullptr);
  static_cast<IModVersion*>(first)->pvt->Release(static_cast<IModVersion*>(first));
}

class VersionObject : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ISHELL_CreateInstance(h.shell(), KIVCLSID_MODVERSION, &obj), 0);
    ASSERT_NE(obj, nullptr);
    v = static_cast<IModVersion*>(obj);
  }
  Host h{TestOptions()};
  void* obj = nullptr;
  IModVersion* v = nullptr;
};

TEST_F(VersionObject, ComesFromTheModuleTaggedAndFreedAtItsLastRelease) {
  auto live = h.ledger().Live(kModule);
  ASSERT_EQ(live.size(), 2u);  // the module object and the version object
  bool tagged = false;
  for (const auto& b : live) tagged |= b.file == "xmodversion";
  EXPECT_TRUE(tagged);
  EXPECT_EQ(v->pvt->AddRef(v), 2u);
  EXPECT_EQ(v->pvt->Release(v), 1u);
  EXPECT_EQ(v->pvt->Release(v), 0u);
  EXPECT_EQ(h.ledger().Live(kModule).size(), 1u);
}

TEST_F(VersionObject, AnswersOnlyItsOwnInterface) {
  void* out = reinterpret_cast<void*>(0x77);
  EXPECT_EQ(v->pvt->QueryInterface(v, KIVIID_IQI, &out), 3);
  EXPECT_EQ(out, reinterpret_cast<void*>(0x77));
  ASSERT_EQ(v->pvt->QueryInterface(v, KIVIID_MODVERSION, &out), 0);
  EXPECT_EQ(out, v);
  EXPECT_EQ(v->pvt->Release(v), 1u);
  v->pvt->Release(v);
}

TEST_F(VersionObject, VersionRecordNeedsExactlySixteenBytes) {
  ModVersionRecord rec{9, 9, 9, 9};
  EXPECT_EQ(v->pvt->GetVersion(v, &rec, 12), 14);
  EXPECT_EQ(v->pvt->GetVersion(v, &rec, 20), 14);
  EXPECT_EQ(v->pvt->GetVersion(v, nullptr, 16), 14);
  EXPECT_EQ(rec.major, 9u);
  ASSERT_EQ(v->pvt->GetVersion(v, &rec, 16), 0);
  EXPECT_EQ(rec.major, 3u);
  EXPECT_EQ(rec.minor, 0u);
  EXPECT_EQ(rec.revision, 4u);
  EXPECT_EQ(rec.build, 1148758u);
  v->pvt->Release(v);
}

TEST_F(VersionObject, ItemStringsMeasureThenCopyTruncated) {
  int len = -1;
  EXPECT_EQ(v->pvt->GetItem(v, MODVERSION_ITEM_PRODUCT, nullptr, 0, &len), 0);
  EXPECT_EQ(len, 18);
  char buf[32];
  memset(buf, 'x', sizeof buf);
  EXPECT_EQ(v->pvt->GetItem(v, MODVERSION_ITEM_PRODUCT, buf, 8, nullptr), 0);
  EXPECT_STREQ(buf, "Pelk UI");
  EXPECT_EQ(v->pvt->GetItem(v, MODVERSION_ITEM_COMPANY, buf, sizeof buf, &len), 0);
  EXPECT_STREQ(buf, "TESSARIN Inc");
  EXPECT_EQ(len, 13);

  memset(buf, 'x', sizeof buf);
  len = -1;
  EXPECT_EQ(v->pvt->GetItem(v, 0x01052A7Eu, buf, sizeof buf, &len), 14);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(buf[0], 'x');
  EXPECT_EQ(v->pvt->GetItem(v, MODVERSION_ITEM_COMPANY, buf, 0, nullptr), 14);
  EXPECT_EQ(buf[0], 'x');
  v->pvt->Release(v);
}

}  // namespace
}  // namespace pelk
