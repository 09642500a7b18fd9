// The module object of the widget modules' glue: the class-creation function it is given gets
// the platform's arguments unchanged, the shell (the stand-in host's) is held for the object's
// life, and an allocation failure leaves the caller's out pointer alone.
#include "xmod.h"

#include <gtest/gtest.h>

#include "Host.h"
#include "LinkedHost.h"

namespace {

struct Seen {
  IModule* module;
  IShell* shell;
  KivClsId cls;
  void** out;
} g_seen;

int Create(IModule* po, IShell* piShell, KivClsId cls, void** ppo) {
  g_seen = Seen{po, piShell, cls, ppo};
  return 42;
}

TEST(XModule, CreationGoesToTheGivenFunctionAndTheShellIsHeld) {
  pelk::LinkedHost helper;
  IShell* shell = helper.host().shell();
  const uint32_t refs = helper.host().ShellRefs();
  IModule* m = nullptr;
  ASSERT_EQ(xmod_New(shell, &m, Create), 0);
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(helper.TagOf(m), "xmodimpl");
  EXPECT_EQ(helper.host().ShellRefs(), refs + 1);
  auto* rec = reinterpret_cast<XModule*>(m);
  EXPECT_EQ(rec->pvt, &rec->vt) << "the table lies inside the object";

  void* out = nullptr;
  EXPECT_EQ(IMODULE_CreateInstance(m, shell, 0x01020304u, &out), 42);
  EXPECT_EQ(g_seen.module, m);
  EXPECT_EQ(g_seen.shell, shell);
  EXPECT_EQ(g_seen.cls, 0x01020304u);
  EXPECT_EQ(g_seen.out, &out);

  IMODULE_FreeResources(m);
  EXPECT_EQ(IMODULE_AddRef(m), 2u);
  EXPECT_EQ(IMODULE_Release(m), 1u);
  EXPECT_EQ(helper.host().ShellRefs(), refs + 1);
  EXPECT_EQ(IMODULE_Release(m), 0u);
  EXPECT_EQ(helper.host().ShellRefs(), refs);
  EXPECT_EQ(helper.LiveBlocks(), 0);
}

TEST(XModule, OutOfMemoryLeavesTheOutPointer) {
  pelk::LinkedHost helper;
  const uint32_t refs = helper.host().ShellRefs();
  helper.FailAllocAt(1);
  auto* m = reinterpret_cast<IModule*>(0x99);
  EXPECT_EQ(xmod_ModuleNew(helper.host().shell(), &m, Create), 2);
  EXPECT_EQ(m, reinterpret_cast<IModule*>(0x99));
  EXPECT_EQ(helper.host().ShellRefs(), refs);
}

}  // namespace
