// The kit's bidi range table against fribidi over the BMP. The table comes from ICU's data with
// the kit's own rows on top; fribidi carries older Unicode data and knows the isolates. Every
// code point where the two differ must lie in one of the kit's rows or in an explained range
// below; each explained range must still differ somewhere (an entry that explains nothing is
// stale), and the explained ranges are listed with their reasons in the test's output.
#include <fribidi/fribidi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../tools/bidi_telling_rows.h"
#include "FontBidiUtil.h"

namespace {

// fribidi's type in the kit's numbers; -1 for the types the kit does not have (the isolates).
int KitTypeOf(FriBidiCharType t) {
  switch (t) {
    case FRIBIDI_TYPE_LTR:
      return 0;
    case FRIBIDI_TYPE_LRE:
      return 1;
    case FRIBIDI_TYPE_LRO:
      return 2;
    case FRIBIDI_TYPE_RTL:
      return 3;
    case FRIBIDI_TYPE_AL:
      return 4;
    case FRIBIDI_TYPE_RLE:
      return 5;
    case FRIBIDI_TYPE_RLO:
      return 6;
    case FRIBIDI_TYPE_PDF:
      return 7;
    case FRIBIDI_TYPE_EN:
      return 8;
    case FRIBIDI_TYPE_ES:
      return 9;
    case FRIBIDI_TYPE_ET:
      return 10;
    case FRIBIDI_TYPE_AN:
      return 11;
    case FRIBIDI_TYPE_CS:
      return 12;
    case FRIBIDI_TYPE_NSM:
      return 13;
    case FRIBIDI_TYPE_BN:
      return 14;
    case FRIBIDI_TYPE_BS:
      return 15;
    case FRIBIDI_TYPE_SS:
      return 16;
    case FRIBIDI_TYPE_WS:
      return 17;
    case FRIBIDI_TYPE_ON:
      return 18;
    default:
      return -1;
  }
}

struct Explained {
  unsigned first, last;
  const char* reason;
};

const char kNewer[] =
    "assigned after fribidi's Unicode data (ICU's is newer): the kit has the assigned class, "
    "fribidi the default of an unassigned code point";

// The differences outside the kit's own rows, by reason.
const Explained kExplained[] = {
    {0x2066, 0x2069, "isolate controls: the kit has no isolate types and reads them as ON"},
    {0x1734, 0x1734, "HANUNOO SIGN PAMUDPOD became a spacing mark (L) after fribidi's data"},
    {0x0860, 0x08D3,
     "Arabic Extended-A/B additions after fribidi's data; unassigned ones there default to AL "
     "in newer data, to R in fribidi's"},
    {0x07FD, 0x07FD, kNewer},
    {0x09FE, 0x09FE, kNewer},
    {0x0B55, 0x0B55, kNewer},
    {0x0C04, 0x0C04, kNewer},
    {0x0C3C, 0x0C3C, kNewer},
    {0x0D81, 0x0D81, kNewer},
    {0x0EBA, 0x0EBA, kNewer},
    {0x0ECE, 0x0ECE, kNewer},
    {0x180F, 0x180F, kNewer},
    {0x1ABF, 0x1ACE, kNewer},
    {0x1DFA, 0x1DFA, kNewer},
    {0x20C0, 0x20CF,
     "Currency Symbols: newer data gives its unassigned code points and the new SOM SIGN the "
     "default ET, fribidi's L"},
    {0x2B97, 0x2B97, kNewer},
    {0x2BBA, 0x2BBC, kNewer},
    {0x2BC9, 0x2BC9, kNewer},
    {0x2BD3, 0x2BEB, kNewer},
    {0x2BF0, 0x2BFF, kNewer},
    {0x2E4A, 0x2E5D, kNewer},
    {0xA82C, 0xA82C, kNewer},
    {0xA8FF, 0xA8FF, kNewer},
    {0xA9BD, 0xA9BD,
     "JAVANESE CONSONANT SIGN KERET became a non-spacing mark after fribidi's data"},
    {0xAB6A, 0xAB6B, kNewer},
    {0xFD40, 0xFD4F, kNewer},
    {0xFDCF, 0xFDCF, kNewer},
    {0xFDFE, 0xFDFF, kNewer},
};

bool InTellingRow(unsigned c) {
  for (const BidiTellingRow& r : kBidiTellingRows)
    if (c >= r.first && c <= r.last) return true;
  return false;
}

TEST(BidiTableAgainstFribidi, EveryDifferenceIsTheKitsOwnRowOrExplained) {
  // The differing code points of each explained range, as "U+XXXX kit/fribidi".
  std::vector<std::vector<std::string>> hits(std::size(kExplained));
  std::vector<std::string> unexplained;
  int tellingDiffs = 0;
  for (unsigned c = 0; c < 0x10000; ++c) {
    int kit = Bidi_TypeOf(static_cast<KivWChar>(c));
    int other = KitTypeOf(fribidi_get_bidi_type(c));
    if (kit == other) continue;
    if (InTellingRow(c)) {
      ++tellingDiffs;
      continue;
    }
    bool found = false;
    for (size_t i = 0; i < std::size(kExplained) && !found; ++i) {
      if (c >= kExplained[i].first && c <= kExplained[i].last) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "U+%04X %d/%d", c, kit, other);
        hits[i].push_back(buf);
        found = true;
      }
    }
    if (!found) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "U+%04X kit %d fribidi %d", c, kit, other);
      unexplained.push_back(buf);
    }
  }
  for (const std::string& u : unexplained) ADD_FAILURE() << "unexplained difference: " << u;
  std::printf("fribidi's Unicode data %s; %d differences in the kit's own rows\n",
              FRIBIDI_UNICODE_VERSION, tellingDiffs);
  for (size_t i = 0; i < std::size(kExplained); ++i) {
    EXPECT_FALSE(hits[i].empty()) << std::hex << "stale entry U+" << kExplained[i].first;
    std::printf("U+%04X..U+%04X, %zu differ (kit/fribidi): %s\n", kExplained[i].first,
                kExplained[i].last, hits[i].size(), kExplained[i].reason);
    std::string line;
    for (const std::string& h : hits[i]) {
      line += "  " + h;
      if (line.size() > 90) {
        std::printf("%s\n", line.c_str());
        line.clear();
      }
    }
    if (!line.empty()) std::printf("%s\n", line.c_str());
  }
  // The rows that show the kit's own choices differ from fribidi where the data moved on.
  EXPECT_GT(tellingDiffs, 0);
  EXPECT_EQ(Bidi_TypeOf(0x002B), 10) << "PLUS SIGN kept as ET (fribidi: ES)";
  EXPECT_NE(KitTypeOf(fribidi_get_bidi_type(0x002B)), 10);
}

}  // namespace
