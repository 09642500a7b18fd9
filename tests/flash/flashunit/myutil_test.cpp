// The suite's spare utilities on the stand-in's host: appends that grow the buffer (and keep it
// when it cannot grow), and a signal that still fires after its factory and first out are gone.
#include "myutil.h"

#include <gtest/gtest.h>

#include <string>

#include "Classes.h"
#include "Host.h"
#include "KivError.h"
#include "KivHelper.h"
#include "LinkedHost.h"
#include "TestHost.h"

namespace {

class MyUtilTest : public pelk::HostTest {
 protected:
  void TearDown() override {
    EXPECT_EQ(helper.LiveBlocks(), 0);
    HostTest::TearDown();
  }
  pelk::LinkedHost helper{h};
};

TEST_F(MyUtilTest, AppendFGrowsForTheTextItsTerminatorAnd32SpareBytes) {
  char* buf = nullptr;
  uint32_t cap = 0;
  ASSERT_EQ(UTBuf_AppendF(&buf, &cap, "x=%d,", 12), SUCCESS);
  EXPECT_STREQ(buf, "x=12,");
  EXPECT_EQ(cap, 5u + 1 + 32);
  char* const first = buf;
  // Fits in the spare bytes: the block stays.
  ASSERT_EQ(UTBuf_AppendF(&buf, &cap, "%s", "abc"), SUCCESS);
  EXPECT_EQ(buf, first);
  EXPECT_EQ(cap, 38u);
  EXPECT_STREQ(buf, "x=12,abc");
  // 30 free bytes after the 8 used: a 30-character text fits, its terminator does not, so the
  // block grows to 8 + 31 + 32.
  const std::string thirty(30, 'y');
  ASSERT_EQ(UTBuf_AppendF(&buf, &cap, "%s", thirty.c_str()), SUCCESS);
  EXPECT_EQ(cap, 71u);
  EXPECT_EQ(std::string(buf), "x=12,abc" + thirty);
  // Out of memory: 2, and the buffer, its text and the capacity are as they were.
  char* const before = buf;
  helper.FailAllocAt(1);
  EXPECT_EQ(UTBuf_AppendF(&buf, &cap, "%s", std::string(100, 'z').c_str()), ENOMEMORY);
  EXPECT_EQ(buf, before);
  EXPECT_EQ(cap, 71u);
  EXPECT_EQ(std::string(buf), "x=12,abc" + thirty);
  FREE(buf);
}

void Count(void* data) { ++*static_cast<int*>(data); }

TEST_F(MyUtilTest, CreateSignalKeepsAControlThatRunsTheCallback) {
  int fired = 0;
  ISignalCtl* ctl = nullptr;
  ASSERT_EQ(UTUtil_CreateSignal(&ctl, h.shell(), Count, &fired), SUCCESS);
  ASSERT_NE(ctl, nullptr);
  // The factory and the first out are released; the control alone keeps the signal alive.
  ISIGNALCTL_Set(ctl);
  h.loop().RunUntilIdle();
  EXPECT_EQ(fired, 1);
  ISIGNALCTL_Enable(ctl);
  ISIGNALCTL_Set(ctl);
  h.loop().RunUntilIdle();
  EXPECT_EQ(fired, 2);
  ISIGNALCTL_Release(ctl);
}

TEST_F(MyUtilTest, CreateSignalWithoutAFactoryAnswersItsCodeAndNoControl) {
  h.classes().FailCreation(KIVCLSID_SIGNALCBFACTORY, ECLASSNOTSUPPORT);
  ISignalCtl* ctl = reinterpret_cast<ISignalCtl*>(uintptr_t{1});
  EXPECT_EQ(UTUtil_CreateSignal(&ctl, h.shell(), Count, nullptr), ECLASSNOTSUPPORT);
  EXPECT_EQ(ctl, nullptr);
}

}  // namespace
