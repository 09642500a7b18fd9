// Tests of the charset converters: every single-byte table against the system's iconv,
// UTF-8 and device double-byte round trips, names, measuring, line breaks and fallbacks.
#include "charset.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>
#include <vector>

#include "LinkedHost.h"

namespace {

class CharsetTest : public ::testing::Test {
 protected:
  CharsetConv Conv(const char* name, uint16_t device = 0) {
    CharsetConv c{};
    Charset_Init(&c, device);
    if (name) Charset_Select(&c, name, static_cast<int>(strlen(name)));
    return c;
  }
  pelk::LinkedHost helper;
};

// The code iconv gives for one byte, or -1 when iconv has none.
int IconvByte(const char* charset, uint8_t b) {
  iconv_t cd = iconv_open("UTF-16LE", charset);
  if (cd == reinterpret_cast<iconv_t>(-1)) return -2;
  char in = static_cast<char>(b);
  char out[4];
  char* pin = &in;
  char* pout = out;
  size_t inLeft = 1, outLeft = sizeof(out);
  size_t r = iconv(cd, &pin, &inLeft, &pout, &outLeft);
  iconv_close(cd);
  if (r == static_cast<size_t>(-1) || outLeft != 2) return -1;
  return static_cast<uint8_t>(out[0]) | (static_cast<uint8_t>(out[1]) << 8);
}

TEST_F(CharsetTest, SingleByteTablesMatchIconvForEveryByte) {
  struct Case {
    const char* name;   // our charset name
    const char* iconv;  // iconv's name for it
    int from;           // first byte iconv decides (KOI8's lower half is our own table)
  } cases[] = {
      {"windows-1250", "CP1250", 0},   {"windows-1251", "CP1251", 0},
      {"windows-1252", "CP1252", 0},   {"ISO-8859-1", "ISO-8859-1", 0},
      {"ISO-8859-2", "ISO-8859-2", 0}, {"ISO-8859-5", "ISO-8859-5", 0},
      {"KOI8-R", "KOI8-R", 0xC0},
  };
  for (const Case& c : cases) {
    CharsetConv conv = Conv(c.name);
    for (int b = 0; b < 256; ++b) {
      uint8_t byte = static_cast<uint8_t>(b);
      KivWChar u = 0;
      int used = 0;
      ASSERT_EQ(Charset_Decode(&conv, &u, 1, &byte, 1, &used), 1);
      int expect = b < c.from ? (b < 0x80 ? b : -3) : IconvByte(c.iconv, byte);
      ASSERT_NE(expect, -2) << c.iconv;
      if (expect == -3) continue;  // checked below
      // Positions the code page leaves undefined map to the code of the same value.
      EXPECT_EQ(u, expect < 0 ? b : expect) << c.name << " byte " << b;
      // And every code encodes back to its byte.
      uint8_t back = 0;
      ASSERT_EQ(Charset_Encode(&conv, &back, 1, &u, 1, nullptr), 1);
      EXPECT_EQ(back, byte) << c.name << " byte " << b;
    }
  }
  // KOI8 0x80-0xBF: the system's own table.
  CharsetConv koi = Conv("KOI8");
  const uint8_t bytes[] = {0x80, 0x9A, 0xAD, 0xB0, 0xBF};
  const KivWChar expect[] = {0x2500, 0x00A0, 0x0491, 0x2116, 0x040F};
  KivWChar out[5];
  ASSERT_EQ(Charset_Decode(&koi, out, 5, bytes, 5, nullptr), 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(out[i], expect[i]);
}

// Every 16-bit unit encodes to the first byte that decodes to it, or '?' when none does.
TEST_F(CharsetTest, EveryUnitEncodesToTheFirstByteThatDecodesToIt) {
  for (const char* name : {"windows-1250", "windows-1251", "windows-1252", "ISO-8859-1",
                           "ISO-8859-2", "ISO-8859-5", "KOI8-R"}) {
    SCOPED_TRACE(name);
    CharsetConv conv = Conv(name);
    std::vector<int> first(0x10000, -1);
    for (int b = 255; b >= 0; --b) {
      const uint8_t byte = static_cast<uint8_t>(b);
      KivWChar u = 0;
      ASSERT_EQ(Charset_Decode(&conv, &u, 1, &byte, 1, nullptr), 1);
      first[u] = b;
    }
    std::vector<KivWChar> units(0x10000);
    for (int u = 0; u < 0x10000; ++u) units[u] = static_cast<KivWChar>(u);
    std::vector<uint8_t> out(units.size());
    ASSERT_EQ(Charset_Encode(&conv, out.data(), static_cast<int>(out.size()), units.data(),
                             static_cast<int>(units.size()), nullptr),
              0x10000);
    int wrong = 0;
    for (int u = 0; u < 0x10000; ++u) {
      const int want = first[u] >= 0 ? first[u] : '?';
      if (out[u] != want && ++wrong <= 5) ADD_FAILURE() << "unit " << u << " gave " << int{out[u]};
    }
    EXPECT_EQ(wrong, 0);
  }
}

TEST_F(CharsetTest, EncodeUnknownCharactersAsQuestionMark) {
  CharsetConv w1252 = Conv("windows-1252");
  const KivWChar in[] = {0x20AC, 0x00E9, 0x0100, 'A'};
  uint8_t out[4];
  ASSERT_EQ(Charset_Encode(&w1252, out, 4, in, 4, nullptr), 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 4), "\x80\xE9?A");
  CharsetConv latin1 = Conv("latin1");
  const KivWChar in2[] = {0xFF, 0x100};
  ASSERT_EQ(Charset_Encode(&latin1, out, 4, in2, 2, nullptr), 2);
  EXPECT_EQ(out[0], 0xFF);
  EXPECT_EQ(out[1], '?');
}

TEST_F(CharsetTest, LookupAndSelection) {
  struct Case {
    const char* name;
    int index;
  } cases[] = {{"latin-1", 0}, {"LATIN1", 4}, {"l2", 5},       {"KOI8", 7},  {"utf-8", 0},
               {"CP1251", 2},  {"cp367", 4},  {"cyrillic", 6}, {"KOI8-", 0}, {"", 0}};
  for (const Case& c : cases)
    EXPECT_EQ(Charset_Lookup(c.name, static_cast<int>(strlen(c.name))), c.index) << c.name;
  // The device's double-byte kind wins over any name, and the code field stays.
  CharsetConv sjis = Conv("ISO-8859-5", CHARSET_DEVICE_SJIS);
  EXPECT_EQ(sjis.wDeviceCode, CHARSET_DEVICE_SJIS);
  EXPECT_EQ(sjis.pfnCharLength(0x81), 2);
  EXPECT_NE(sjis.pfnFallback, nullptr);
  CharsetConv* heap = nullptr;
  ASSERT_EQ(Charset_New(&heap, 0), 0);
  EXPECT_EQ(heap->pfnLastBreak != nullptr, true);  // UTF-8 by default
  Charset_Delete(heap);
  helper.FailAllocAt(1);
  EXPECT_EQ(Charset_New(&heap, 0), 2);
  EXPECT_EQ(helper.LiveBlocks(), 0);
}

TEST_F(CharsetTest, Utf8DecodeEdges) {
  CharsetConv u8 = Conv(nullptr);
  const uint8_t emoji[] = {0xF0, 0x9F, 0x98, 0x80};
  KivWChar out[4] = {};
  int used = -1;
  EXPECT_EQ(Charset_Decode(&u8, out, 1, emoji, 4, &used), 0);
  EXPECT_EQ(used, 0);
  EXPECT_EQ(Charset_Decode(&u8, out, 2, emoji, 4, &used), 2);
  EXPECT_EQ(used, 4);
  EXPECT_EQ(out[0], 0xD83D);
  EXPECT_EQ(out[1], 0xDE00);
  const uint8_t partial[] = {'a', 0xC3};
  EXPECT_EQ(Charset_Decode(&u8, out, 4, partial, 2, &used), 1);
  EXPECT_EQ(used, 1);
  // 0xF8-0xFF stand alone for both the decoder and CharLength.
  const uint8_t odd[] = {0xF8, 0xFF, 0x80};
  EXPECT_EQ(Charset_Decode(&u8, out, 4, odd, 3, &used), 3);
  EXPECT_EQ(out[0], 0xF8);
  EXPECT_EQ(out[2], 0x80);
  for (int b = 0xF8; b <= 0xFF; ++b) EXPECT_EQ(u8.pfnCharLength(static_cast<uint8_t>(b)), 1);
  EXPECT_EQ(u8.pfnCharLength(0xF0), 4);
  std::string ascii(200, 'q');
  EXPECT_EQ(
      Charset_Decode(&u8, nullptr, 0, reinterpret_cast<const uint8_t*>(ascii.c_str()), -1, &used),
      200);
  EXPECT_EQ(used, 200);
}

TEST_F(CharsetTest, Utf8RoundTripAndMeasuring) {
  CharsetConv u8 = Conv("UTF-8");
  std::vector<KivWChar> units;
  for (uint32_t u = 1; u < 0x10000; u += 7) units.push_back(static_cast<KivWChar>(u));
  int n = static_cast<int>(units.size());
  int need = Charset_Encode(&u8, nullptr, 0, units.data(), n, nullptr);
  std::vector<uint8_t> bytes(static_cast<size_t>(need));
  int used = 0;
  ASSERT_EQ(Charset_Encode(&u8, bytes.data(), need, units.data(), n, &used), need);
  EXPECT_EQ(used, n);
  std::vector<KivWChar> back(units.size());
  ASSERT_EQ(Charset_Decode(&u8, back.data(), n, bytes.data(), need, &used), n);
  EXPECT_EQ(back, units);
  // A character that does not fit stops the call.
  const KivWChar euro[] = {'a', 0x20AC};
  uint8_t small[3];
  EXPECT_EQ(Charset_Encode(&u8, small, 3, euro, 2, &used), 1);
  EXPECT_EQ(used, 1);
  // The Z forms keep room for the terminator; decoding counts it, encoding does not.
  uint8_t z[8];
  EXPECT_EQ(Charset_EncodeZ(&u8, z, 8, euro, 2, nullptr), 4);
  EXPECT_EQ(z[4], 0);
  EXPECT_EQ(Charset_EncodeZ(&u8, nullptr, 0, euro, 2, nullptr), 5);
  KivWChar w[3];
  const uint8_t abc[] = "abc";
  EXPECT_EQ(Charset_DecodeZ(&u8, w, 3, abc, -1, &used), 3);
  EXPECT_EQ(w[2], 0);
  EXPECT_EQ(used, 2);
  EXPECT_EQ(Charset_DecodeZ(&u8, nullptr, 0, abc, -1, nullptr), 4);
}

TEST_F(CharsetTest, DeviceDoubleByteKinds) {
  CharsetConv ksc = Conv(nullptr, CHARSET_DEVICE_KSC);
  const uint8_t in[] = {0xB0, 0xA1, 0x41, 0xB0};
  KivWChar out[4];
  int used = 0;
  ASSERT_EQ(Charset_Decode(&ksc, out, 4, in, 4, &used), 2);
  EXPECT_EQ(out[0], 0xA1B0);
  EXPECT_EQ(out[1], 0x0041);
  EXPECT_EQ(used, 3);  // the lone lead byte waits for its trail
  uint8_t back[4];
  ASSERT_EQ(Charset_Encode(&ksc, back, 4, out, 2, &used), 3);
  EXPECT_EQ(0, memcmp(back, in, 3));
  EXPECT_EQ(Charset_Encode(&ksc, back, 1, out, 2, &used), 0);  // one byte of room left
  CharsetConv sjis = Conv(nullptr, CHARSET_DEVICE_SJIS);
  const uint8_t sj[] = {0x82, 0xA0, 0xB1, 0xE0, 0x40, 'z'};
  ASSERT_EQ(Charset_Decode(&sjis, out, 4, sj, 6, &used), 4);
  EXPECT_EQ(out[0], 0xA082);
  EXPECT_EQ(out[1], 0x00B1);  // half-width katakana is one byte
  EXPECT_EQ(out[2], 0x40E0);
  uint8_t sjBack[6];
  ASSERT_EQ(Charset_Encode(&sjis, sjBack, 6, out, 4, &used), 6);
  EXPECT_EQ(0, memcmp(sjBack, sj, 6));
}

TEST_F(CharsetTest, LineBreakRules) {
  auto Break = [](const CharsetConv& c, const std::string& s, size_t endAt) {
    auto* p = reinterpret_cast<const uint8_t*>(s.data());
    return static_cast<int>(c.pfnLastBreak(p, p + endAt, p + s.size()) - p);
  };
  CharsetConv u8 = Conv(nullptr);
  const std::string cjk =
      "ab\xE4\xB8\x80\xE4\xB8\x81"
      "cd";                                  // ab, two CJK characters, cd
  EXPECT_EQ(Break(u8, cjk, cjk.size()), 8);  // after the second CJK character
  EXPECT_EQ(Break(u8, cjk, 2), 2);           // before a CJK character
  EXPECT_EQ(Break(u8, "abc", 3), 0);         // no candidate: the start
  // Thai: a break may come before a base letter, never before a combining mark.
  const std::string thai = "\xE0\xB8\x81\xE0\xB8\x82\xE0\xB8\xB1";  // ko kai, kho khai, mark
  EXPECT_EQ(Break(u8, thai, thai.size()), 3);
  // A three-byte character cut by the end of the run is not stepped over; a break may come
  // before it.
  EXPECT_EQ(Break(u8, "a\xE4\xB8", 3), 1);
  CharsetConv ksc = Conv(nullptr, CHARSET_DEVICE_KSC);
  const std::string kr =
      "a\xB0\xA1"
      "b\xB0\xA1";
  EXPECT_EQ(Break(ksc, kr, 4), 4);  // position 4 begins a double-byte character
  EXPECT_EQ(Break(ksc, kr, 6), 6);
  EXPECT_EQ(Break(ksc, "ab", 2), 0);
  CharsetConv sjis = Conv(nullptr, CHARSET_DEVICE_SJIS);
  EXPECT_EQ(Break(sjis,
                  "a\xB1"
                  "bc",
                  4),
            2);  // after a half-width katakana
}

TEST_F(CharsetTest, Fallbacks) {
  CharsetConv sjis = Conv(nullptr, CHARSET_DEVICE_SJIS);
  CharsetConv ksc = Conv(nullptr, CHARSET_DEVICE_KSC);
  CharsetConv dbcs = Conv(nullptr, CHARSET_DEVICE_DBCS);
  struct Case {
    const CharsetConv* c;
    KivWChar in, out;
  } cases[] = {
      {&sjis, 'A', 'A'},       {&sjis, 0x00A0, 0x4081}, {&sjis, 0x00A5, 0x5C},
      {&sjis, 0x203E, 0x7E},   {&sjis, 0x03B1, 0xBF83}, {&sjis, 0x00E9, 'e'},
      {&sjis, 0xE0BC, 0x40F1}, {&sjis, 0xE000, 0x40F0}, {&sjis, 0xE03F, 0x80F0},
      {&sjis, 0xE757, 0xFCF9}, {&sjis, 0xE758, 0},      {&sjis, 0x20AC, 0},
      {&ksc, 0x00A1, 0xAEA2},  {&ksc, 0x2665, 0xBEA2},  {&ksc, 0x00C0, 'A'},
      {&ksc, 0x4E00, 0},       {&dbcs, 0x00FF, 'y'},    {&dbcs, 0x00A1, '!'},
      {&dbcs, 0x20AC, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.c->pfnFallback(c.in), c.out) << std::hex << static_cast<int>(c.in);
  EXPECT_EQ(Conv("windows-1251").pfnFallback, nullptr);
}

}  // namespace
