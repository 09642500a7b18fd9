// Tests of the growable buffers and the pointer-event text rewrite.
#include "wutil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "LinkedHost.h"

namespace {

// Each test drives the buffer and text functions with a fresh helper as fixture member, which also
// answers for block tags, live blocks and injected failures. Buffer tests start from a null
// pointer with zero capacity, and end by freeing the block and expecting no live ones. Text tests
// compare whole strings, so a stray write outside the two fields would show.
class WUtilTest : public ::testing::Test {
 protected:
  pelk::LinkedHost helper;
};

TEST_F(WUtilTest, EnsureCapacityGrowsToUsedPlusNeededPlusExtraOnlyWhenShort) {
  void* buf = nullptr;
  uint32_t cap = 0;
  ASSERT_EQ(WUtil_EnsureCapacity(&buf, &cap, 0, 10, 6), 0);
  EXPECT_EQ(cap, 16u);
  void* before = buf;
  // Room left: nothing changes, not even the block.
  ASSERT_EQ(WUtil_EnsureCapacity(&buf, &cap, 10, 6, 100), 0);
  EXPECT_EQ(buf, before);
  EXPECT_EQ(cap, 16u);
  // Six bytes are free but seven are needed, so the new size is 10 + 7 + 3 = 20.
  ASSERT_EQ(WUtil_EnsureCapacity(&buf, &cap, 10, 7, 3), 0);
  EXPECT_EQ(cap, 20u);
  EXPECT_STREQ(helper.TagOf(buf), "wutil");
  FREE(buf);
  EXPECT_EQ(helper.LiveBlocks(), 0);
}

TEST_F(WUtilTest, FailedGrowthKeepsTheOldBlockAndCapacity) {
  void* buf = nullptr;
  uint32_t cap = 0, used = 0;
  ASSERT_EQ(WUtil_Append(&buf, &cap, &used, "abcd", 4, 0), 0);
  void* before = buf;
  // The first append filled all 4 bytes, so the next one has to reallocate and meets the failure.
  helper.FailAllocAt(1);
  EXPECT_EQ(WUtil_Append(&buf, &cap, &used, "efgh", 4, 0), 2);
  EXPECT_EQ(buf, before);
  EXPECT_EQ(cap, 4u);
  EXPECT_EQ(used, 4u);
  // The same append now succeeds: capacity becomes 4 + 4 + 8 = 16, while only 8 bytes count as
  // used.
  ASSERT_EQ(WUtil_Append(&buf, &cap, &used, "efgh", 4, 8), 0);
  EXPECT_EQ(used, 8u);
  EXPECT_EQ(cap, 16u);
  EXPECT_EQ(std::memcmp(buf, "abcdefgh", 8), 0);
  helper.FailAllocAt(1);
  EXPECT_EQ(WUtil_ResizeArray(64, &buf), 2);
  EXPECT_EQ(std::memcmp(buf, "abcdefgh", 8), 0);
  ASSERT_EQ(WUtil_ResizeArray(64, &buf), 0);
  FREE(buf);
  EXPECT_EQ(helper.LiveBlocks(), 0);
}

TEST_F(WUtilTest, OffsetPointerTextRewritesOnlyTheTwoFields) {
  std::string text = "x=00000005,y=0000000A,T=1234";
  WUtil_OffsetPointerText(text.data(), static_cast<int>(text.size()), 10, 2);
  EXPECT_EQ(text, "x=FFFFFFFB,y=00000008,T=1234");
  // Lower-case digits parse too; values stay signed 16-bit.
  text = "x=0000ffff,y=00007fff,";
  // 0xffff reads as -1 and becomes -2; 0x7fff minus -1 wraps to -32768, which sign-extends to
  // FFFF8000.
  WUtil_OffsetPointerText(text.data(), 22, 1, -1);
  EXPECT_EQ(text, "x=FFFFFFFE,y=FFFF8000,");
}

TEST_F(WUtilTest, FormatPointerTextRefusesShortOrNullTexts) {
  std::string text = "x=00000001,y=00000002";
  EXPECT_EQ(WUtil_FormatPointerText(text.data(), 21, 7, 7), 14);
  EXPECT_EQ(text, "x=00000001,y=00000002");
  EXPECT_EQ(WUtil_FormatPointerText(nullptr, 30, 7, 7), 14);
  std::string ok = "..........................";
  EXPECT_EQ(WUtil_FormatPointerText(ok.data(), 26, -1, 0x1234), 0);
  EXPECT_EQ(ok, "x=FFFFFFFF,y=00001234,....");
}

TEST_F(WUtilTest, ParseHexTakesEveryCharacterAsADigit) {
  EXPECT_EQ(WUtil_ParseHex("1aF0", 4), 0x1AF0u);
  EXPECT_EQ(WUtil_ParseHex("12", 1), 1u);
  // No character is rejected: 'g' counts as 16.
  EXPECT_EQ(WUtil_ParseHex("g", 1), 16u);
  char buf[5] = {};
  EXPECT_STREQ(WUtil_FormatHex(buf, 4, 0xBEEF), "BEEF");
  char move[] = "abcdef";
  // Source and destination overlap, so a plain forward copy would smear the first 'a' along the
  // text.
  WUtil_MoveBytes(move + 1, move, 4);
  EXPECT_STREQ(move, "aabcdf");
}

}  // namespace
