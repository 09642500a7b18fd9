// Tests of the device module's text library: bounded copies, scanners and the formatter.
#include "TextLib.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace fsr {
namespace {

// The 8-byte alignment makes start the exact misalignment, so starts 0 to 3 cover each offset
// within a 4-byte word, and lengths up to 19 carry the scan across several words. The furthest
// terminator, at index 3 + 19 = 22, stays inside the 40 bytes.
TEST(TextLibTest, TextLengthFindsTheTerminatorAtEveryAlignmentAndInEveryByteOfAWord) {
  alignas(8) char buf[40];
  for (int start = 0; start < 4; ++start) {
    for (int len = 0; len < 20; ++len) {
      // Refilled on every pass, because a terminator left from a shorter length would end the next
      // scan early.
      std::memset(buf, 'x', sizeof buf);
      buf[start + len] = '\0';
      EXPECT_EQ(TextLength(buf + start), static_cast<uint32_t>(len)) << start << "/" << len;
    }
  }
  // Bytes with the high bit set must not look like a terminator to the word test.
  const char high[] = "\x80\x81\xff\xfe\x01\x80";
  EXPECT_EQ(TextLength(high), 6u);
}

TEST(TextLibTest, CompareTextTakesBytesUnsigned) {
  EXPECT_EQ(CompareText("abc", "abc"), 0);
  EXPECT_LT(CompareText("abc", "abd"), 0);
  EXPECT_GT(CompareText("ab", "a"), 0);
  // Read as signed char, 0xff would be -1 and sort before 'a' (97). Only the sign of the result is
  // relied on, not its size.
  EXPECT_GT(CompareText("\xff", "a"), 0);
}

TEST(TextLibTest, CopyBoundedCutsAndAlwaysTerminates) {
  char dst[8];
  std::memset(dst, '#', sizeof dst);
  // The result is the full source length, not the number of bytes stored, so a result of size or
  // more tells the caller that the text was cut: 6 against 4 here, with three characters and the
  // terminator stored.
  EXPECT_EQ(CopyBounded(dst, "abcdef", 4), 6u);
  EXPECT_STREQ(dst, "abc");
  EXPECT_EQ(dst[4], '#');

  std::memset(dst, '#', sizeof dst);
  EXPECT_EQ(CopyBounded(dst, "abc", 0), 3u);
  // A negative size must act like zero. Converted to unsigned it would become a huge limit and the
  // copy would run on.
  EXPECT_EQ(CopyBounded(dst, "abc", -5), 3u);
  EXPECT_EQ(dst[0], '#');
}

TEST(TextLibTest, AppendBoundedStaysWithinSize) {
  char dst[8] = "abc";
  dst[6] = '#';
  // The size is that of the whole buffer, not the room left: "abc" takes three of the 5 bytes, so
  // only 'd' and the terminator fit. The result is the length wanted, 3 + 2 = 5.
  EXPECT_EQ(AppendBounded(dst, "de", 5), 5u);
  EXPECT_STREQ(dst, "abcd");
  EXPECT_EQ(dst[6], '#');

  // No terminator within size: nothing is written.
  char full[4] = {'w', 'x', 'y', 'z'};
  // With no terminator found, the size itself counts as the existing length, giving 4 + 2 = 6,
  // which still reads as cut.
  EXPECT_EQ(AppendBounded(full, "ab", 4), 6u);
  EXPECT_EQ(std::string(full, 4), "wxyz");
}

TEST(TextLibTest, SkipPrefixAndFindCharOrEnd) {
  const char* text = "llu rest";
  EXPECT_EQ(SkipPrefix(text, "ll"), text + 2);
  // A mismatch gives null, while an empty prefix matches and gives the text itself, so callers
  // must test for null.
  EXPECT_EQ(SkipPrefix(text, "lu"), nullptr);
  EXPECT_EQ(SkipPrefix(text, ""), text);
  EXPECT_EQ(FindCharOrEnd(text, ' '), text + 3);
  // A missing character gives the terminator's address, never null, so the result can be
  // dereferenced without a test.
  EXPECT_EQ(FindCharOrEnd(text, '%'), text + std::strlen(text));
}

// The end offset counts from the start of the text, including skipped blanks, sign and prefix: "
// \t+42abc" stops at 2 + 1 + 2 = 5. It is 0 when no number was read. After an overflow the
// remaining digits are still consumed.
struct ScanCase {
  const char* text;
  int radix;
  uint64_t value;
  int status;
  int endOffset;
};

TEST(TextLibTest, ScanNumberCases) {
  const ScanCase cases[] = {
      {"0x1F", 0, 31, kScanOk, 4},
      {"017", 0, 15, kScanOk, 3},
      {"0x", 0, 0, kScanOk, 1},  // "0x" with no hex digit: the zero alone, read octal
      {"0X1fz", 16, 31, kScanOk, 4},
      {"1f", 16, 31, kScanOk, 2},
      {" \t+42abc", 10, 42, kScanOk, 5},
      {"-7", 10, 7, kScanNegative, 2},  // the unsigned scanner reports the sign only
      {"zz", 36, 35 * 36 + 35, kScanOk, 2},
      {"18446744073709551615", 10, UINT64_MAX, kScanOk, 20},
      {"18446744073709551616", 10, UINT64_MAX, kScanOutOfRange, 20},
      {"184467440737095516150", 10, UINT64_MAX, kScanOutOfRange, 21},
      {"  abc", 10, 0, kScanNoDigits, 0},
      {"12", 1, 0, kScanBadRadix, 0},
      {"12", 37, 0, kScanBadRadix, 0},
      {"102", 2, 2, kScanOk, 2},
  };
  for (const auto& c : cases) {
    // Null and -1 match no expected result, so an output the scanner failed to write shows up as a
    // failure.
    const char* end = nullptr;
    int status = -1;
    EXPECT_EQ(ScanNumber(c.text, c.radix, &end, &status), c.value) << c.text;
    EXPECT_EQ(status, c.status) << c.text;
    EXPECT_EQ(end, c.text + c.endOffset) << c.text;
  }
  EXPECT_EQ(ScanNumber("99", 10, nullptr, nullptr), 99u);  // out pointers are optional
}

TEST(TextLibTest, ScanU64SaturatesAndNegates) {
  const char* text = "18446744073709551616";
  const char* end = nullptr;
  int status = -1;
  EXPECT_EQ(ScanU64(text, 10, &end, &status), UINT64_MAX);
  EXPECT_EQ(status, kScanOutOfRange);
  EXPECT_EQ(end, text + 20);

  EXPECT_EQ(ScanU64("  -0", 10, &end, &status), 0u);
  EXPECT_EQ(status, kScanOk);

  // Unlike ScanNumber, which returns the bare magnitude, this one negates modulo 2^64: 2^64 - 5 is
  // UINT64_MAX - 4. The status still reports the sign, except for "-0", which counts as plain
  // zero.
  EXPECT_EQ(ScanU64("-5", 10, &end, &status), UINT64_MAX - 4);
  EXPECT_EQ(status, kScanNegative);

  const char* letters = "abc";
  EXPECT_EQ(ScanU64(letters, 10, &end, &status), 0u);
  EXPECT_EQ(status, kScanNoDigits);
  EXPECT_EQ(end, letters);
}

TEST(TextLibTest, ScanU32ClampsAndNegatesIn32Bits) {
  int status = -1;
  EXPECT_EQ(ScanU32("4294967295", 10, nullptr, &status), 0xFFFFFFFFu);
  EXPECT_EQ(status, kScanOk);
  // One above the 32-bit maximum must clamp; plain truncation would give 0. "-1" below yields the
  // same value by wrapping, so only the status tells the two apart.
  EXPECT_EQ(ScanU32("4294967296", 10, nullptr, &status), 0xFFFFFFFFu);
  EXPECT_EQ(status, kScanOutOfRange);
  EXPECT_EQ(ScanU32("-1", 10, nullptr, &status), 0xFFFFFFFFu);
  EXPECT_EQ(status, kScanNegative);
  EXPECT_EQ(ScanU32("-0", 10, nullptr, &status), 0u);
  EXPECT_EQ(status, kScanOk);
  EXPECT_EQ(ScanU32("12\n", 10, nullptr, &status), 12u);
}

TEST(TextLibTest, ClampAndSaturatingDiff) {
  EXPECT_EQ(ClampToInt32(INT64_MAX), INT32_MAX);
  EXPECT_EQ(ClampToInt32(INT64_MIN), INT32_MIN);
  EXPECT_EQ(ClampToInt32(-5), -5);
  // The true difference lies one below INT32_MIN; 32-bit arithmetic would wrap it to INT32_MAX.
  EXPECT_EQ(SaturatingDiff32(INT32_MIN, 1), INT32_MIN);
  EXPECT_EQ(SaturatingDiff32(INT32_MAX, -1), INT32_MAX);
  EXPECT_EQ(SaturatingDiff32(7, 9), -2);
}

// Deliberately unchecked by the compiler: the device's length modifiers differ from the host's
// ("l" and "z" are 32-bit there), and some cases pass what the host's printf would not accept.
std::string Format(const char* format, ...) {
  char buf[128];
  std::memset(buf, '#', sizeof buf);
  va_list ap;
  va_start(ap, format);
  int n = FormatToBuffer(buf, sizeof buf, format, ap, nullptr);
  va_end(ap);
  // The '#' fill makes a missing terminator visible, and the returned count must equal the stored
  // length. This holds only while the output fits in 127 characters.
  EXPECT_EQ(n, static_cast<int>(std::strlen(buf))) << format;
  return buf;
}

// Leaves buffer and size to the caller, and carries no format attribute, so malformed formats can
// be passed.
int FormatInto(char* buf, int size, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = FormatToBuffer(buf, size, format, ap, nullptr);
  va_end(ap);
  return n;
}

TEST(TextLibTest, FormatConversions) {
  EXPECT_EQ(Format("%-5d|", 42), "42   |");
  EXPECT_EQ(Format("%05d", -42), "-0042");
  EXPECT_EQ(Format("%#x", 255), "0xff");
  EXPECT_EQ(Format("%#X", 255), "0XFF");
  EXPECT_EQ(Format("%#x", 0), "0");
  EXPECT_EQ(Format("%#o", 8), "010");
  EXPECT_EQ(Format("%p", reinterpret_cast<void*>(0x1234)), "00001234");
  EXPECT_EQ(Format("%d %i %u", -1, 7, 4294967295u), "-1 7 4294967295");
  EXPECT_EQ(Format("%+d % d %+d", 5, 5, -5), "+5  5 -5");
  EXPECT_EQ(Format("%x %X %o", 0xabcdu, 0xabcdu, 8u), "abcd ABCD 10");
  EXPECT_EQ(Format("%llu %llx", 18446744073709551615ull, 0x123456789abcdefull),
            "18446744073709551615 123456789abcdef");
  EXPECT_EQ(Format("%lld", -9223372036854775807ll - 1), "-9223372036854775808");
  // The hh and h modifiers are accepted but do not narrow: a C library would print 300 as 44 and
  // 70000 as 4464.
  EXPECT_EQ(Format("%hhd %hd %ld %zu %ju", 300, 70000, 5, 9u, 10ull), "300 70000 5 9 10");
  EXPECT_EQ(Format("%.3d|%.0d|%5.3d", 7, 0, 7), "007||  007");
  EXPECT_EQ(Format("%08.3d", 7), "     007");  // a precision drops the zero flag
  // A negative width taken from the arguments means left alignment, so -3 pads the last 3 on the
  // right.
  EXPECT_EQ(Format("%*d|%-*d|%*d", 4, 1, 3, 2, -3, 3), "   1|2  |3  ");
  EXPECT_EQ(Format("%.*s", 2, "abcdef"), "ab");
  EXPECT_EQ(Format("%6s|%-6s|", "ab", "cd"), "    ab|cd    |");
  EXPECT_EQ(Format("%c%c", 'o', 'k'), "ok");
  EXPECT_EQ(Format("100%%"), "100%");
  EXPECT_EQ(Format("%s", "Stat: fs:/x (257)"), "Stat: fs:/x (257)");
}

TEST(TextLibTest, FloatConversionWithoutHandlerPrintsTheLetterAndTakesNoArgument) {
  // The single argument must reach %d; if %f consumed a double, the later conversions would read
  // the wrong arguments.
  EXPECT_EQ(Format("%f %d %E", 17), "f 17 E");
}

// Encodes what it received as letter, whole part of the value, slash and precision, so the output
// proves what the formatter passed. It keeps to the handler contract: clipped to outSize, no
// terminator.
int FakeFloat(char conversion, double value, int precision, char* out, int outSize) {
  std::string text(1, conversion);
  text.append(std::to_string(static_cast<int>(value)))
      .append("/")
      .append(std::to_string(precision));
  int n = static_cast<int>(text.size()) < outSize ? static_cast<int>(text.size()) : outSize;
  std::memcpy(out, text.data(), static_cast<size_t>(n));
  return n;
}

std::string FormatWithHandler(const char* format, ...) {
  char buf[64];
  va_list ap;
  va_start(ap, format);
  FormatToBuffer(buf, sizeof buf, format, ap, FakeFloat);
  va_end(ap);
  return buf;
}

TEST(TextLibTest, FloatConversionWithHandlerTakesADouble) {
  EXPECT_EQ(FormatWithHandler("%.2e|%d", 3.0, 9), "e3/2|9");
  // A missing precision arrives as -1. The handler returns five characters and the formatter
  // itself pads them to the width of 6.
  EXPECT_EQ(FormatWithHandler("%6g|", 5.0), " g5/-1|");
}

TEST(TextLibTest, FormatIntoASmallBufferCountsEverythingAndStoresWhatFits) {
  char buf[20];
  std::memset(buf, '#', sizeof buf);
  // The number has 20 digits, so 19 and the terminator are stored; a result equal to the size
  // already means a cut.
  int n = FormatString(buf, 20, "%llu", 18446744073709551615ull);
  EXPECT_EQ(n, 20);
  EXPECT_EQ(std::string(buf), "1844674407370955161");

  char tiny[4] = {'#', '#', '#', '#'};
  EXPECT_EQ(FormatString(tiny, 0, "%d", 12345), 5);
  EXPECT_EQ(tiny[0], '#');
  EXPECT_EQ(FormatString(tiny, 1, "%d", 12345), 5);
  EXPECT_EQ(tiny[0], '\0');
  EXPECT_EQ(FormatString(tiny, -3, "abc"), 3);
  EXPECT_EQ(tiny[1], '#');

  // A format ending right after the percent sign ends the output there.
  EXPECT_EQ(FormatInto(buf, 20, "ab%"), 2);
  EXPECT_EQ(std::string(buf), "ab");
}

TEST(TextLibTest, HugeWidthsAreCountedButNeverOverrunTheBuffer) {
  char buf[8];
  // The single digit comes after 1999999999 spaces, far beyond the buffer, so only seven spaces
  // are stored while the count still reaches the full width.
  int n = FormatString(buf, sizeof buf, "%*d", 2000000000, 1);
  EXPECT_EQ(n, 2000000000);
  EXPECT_EQ(std::string(buf), "       ");
}

}  // namespace
}  // namespace fsr
