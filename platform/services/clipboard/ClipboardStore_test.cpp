// The clipboard's checks: bad names, sizes and buffers change nothing; reads copy exactly.
#include "ClipboardStore.h"

#include <gtest/gtest.h>

#include <string>

#include "KivError.h"

namespace pelk::clipboard {
namespace {

// Exercises the store directly, without a host. The first test follows one item through set,
// replace and clear, with an empty item beside it; the second goes through the refused arguments
// and checks that neither the items nor the caller's buffer change.
TEST(ClipboardStore, SetAndGetRoundTrip) {
  ClipboardStore c;
  ASSERT_EQ(c.Set("TestData", "abcdef", 6), SUCCESS);
  char buf[16] = {0};
  int n = sizeof buf;
  ASSERT_EQ(c.Get("TestData", buf, &n), SUCCESS);
  EXPECT_EQ(n, 6);
  EXPECT_EQ(std::string(buf, 6), "abcdef");
  ASSERT_EQ(c.Set("TestData", "xy", 2), SUCCESS);  // replaced
  n = sizeof buf;
  ASSERT_EQ(c.Get("TestData", buf, &n), SUCCESS);
  EXPECT_EQ(n, 2);
  // An empty item exists: reading it succeeds with size 0, unlike a missing name, which gives
  // ENOSUCH.
  ASSERT_EQ(c.Set("empty", nullptr, 0), SUCCESS);
  n = 0;
  EXPECT_EQ(c.Get("empty", buf, &n), SUCCESS);
  EXPECT_EQ(n, 0);
  c.Clear();
  n = sizeof buf;
  EXPECT_EQ(c.Get("TestData", buf, &n), ENOSUCH);
}

TEST(ClipboardStore, BadArgumentsChangeNothing) {
  ClipboardStore c;
  // One byte over the limit and exactly at it, so the boundary is tested from both sides.
  std::string longName(KIV_CLIPBOARD_MAXNAME + 1, 'n');
  std::string okName(KIV_CLIPBOARD_MAXNAME, 'n');
  EXPECT_EQ(c.Set(nullptr, "a", 1), EBADPARM);
  EXPECT_EQ(c.Set("", "a", 1), EBADPARM);
  EXPECT_EQ(c.Set(longName.c_str(), "a", 1), EBADPARM);
  EXPECT_EQ(c.Set("x", nullptr, 4), EBADPARM);
  EXPECT_EQ(c.Set("x", "a", -1), EBADPARM);
  EXPECT_EQ(c.Set("x", "a", KIV_CLIPBOARD_MAXDATA + 1), EBADPARM);
  EXPECT_TRUE(c.items().empty());
  EXPECT_EQ(c.Set(okName.c_str(), "a", 1), SUCCESS);

  ASSERT_EQ(c.Set("item", "abcd", 4), SUCCESS);
  // Filled with a marker, so that a partial copy would show.
  char buf[8] = {'z', 'z', 'z', 'z', 'z', 'z', 'z', 'z'};
  int n = 3;
  EXPECT_EQ(c.Get("item", buf, &n), EBADPARM);  // too small: nothing copied, size told
  EXPECT_EQ(n, 4);
  EXPECT_EQ(buf[0], 'z');
  n = 8;
  EXPECT_EQ(c.Get("item", nullptr, &n), EBADPARM);
  EXPECT_EQ(c.Get("item", buf, nullptr), EBADPARM);
  EXPECT_EQ(c.Get(longName.c_str(), buf, &n), EBADPARM);
}

}  // namespace
}  // namespace pelk::clipboard
