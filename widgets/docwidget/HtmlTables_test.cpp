// Tests of the HTML name lists, lookups and value parsers.
#include "HtmlTables.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "DoxTokenizer.h"
#include "LinkedHost.h"
#include "dox.h"

namespace {

using namespace html_tables;

// The list walk that the lookups must answer exactly like: each name byte ORed with the fold
// byte equals the entry's byte, over the whole entry.
int WalkList(const char* list, const char* name, uint8_t fold) {
  if (!*name) return -1;
  int index = 0;
  for (const char* e = list; *e; ++index) {
    const char* n = name;
    while (*e != ',' && *n && static_cast<uint8_t>(*n | fold) == static_cast<uint8_t>(*e)) ++e, ++n;
    // Both must end together: "ta" stops inside "table" with the entry unfinished, and "tables"
    // reaches the comma with a letter left over, so neither matches.
    if (*e == ',' && !*n) return index;
    while (*e != ',') ++e;
    // The last name has its comma too, so this step lands on the terminating NUL and ends the
    // walk.
    ++e;
  }
  return -1;
}

// Compares the hashed lookup with the plain walk over the same probes, hits and near misses alike,
// so a fault in hashing, probing or the length check shows up as a differing index.
TEST(HtmlTables, IndexedLookupsAnswerAsTheListWalk) {
  struct List {
    const char* list;
    // Fold 0x20 makes letters match in either case, since the entries are lower case; the entity
    // list uses 0 because its names differ by case.
    uint8_t fold;
  } lists[] = {{kTagNames, 0x20}, {kAttrNames, 0x20}, {kEntityNames, 0}, {kColorNames, 0x20}};
  // A fixed seed gives the same junk names on each run, so a failure can be repeated.
  uint32_t seed = 7;
  for (const List& l : lists) {
    std::vector<std::string> names;
    for (const char* e = l.list; *e;) {
      const char* c = e;
      while (*c != ',') ++c;
      names.emplace_back(e, c);
      e = c + 1;
    }
    std::vector<std::string> probes;
    for (const std::string& n : names) {
      std::string upper = n, mixed = n;
      for (char& ch : upper) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
      // Flips the case of every second letter, so "meta" becomes "MeTa".
      for (size_t i = 0; i < mixed.size(); i += 2) mixed[i] = static_cast<char>(mixed[i] ^ 0x20);
      // The last three probes are an entry cut by one byte, one with a byte added and one doubled,
      // which must match only where the result happens to be another entry.
      probes.insert(probes.end(), {n, upper, mixed, n.substr(0, n.size() - 1), n + "x", n + n});
      // Bytes that fold onto an entry's byte without being a case variant of it.
      std::string folded = n;
      // For example '?' (0x3F) becomes 0x1F, and ORing 0x20 brings it back to 0x3F, so the lookup
      // has to accept it just as the walk does.
      folded[0] = static_cast<char>(folded[0] & ~0x20);
      probes.push_back(folded);
    }
    for (int r = 0; r < 3000; ++r) {
      std::string junk;
      int len = 1 + static_cast<int>((seed = seed * 1103515245 + 12345) >> 16) % 10;
      for (int i = 0; i < len; ++i) {
        seed = seed * 1103515245 + 12345;
        // The bytes run from 1 to 255 and are never NUL, so c_str() passes the whole probe.
        junk += static_cast<char>(1 + (seed >> 16) % 255);
      }
      probes.push_back(junk);
    }
    for (const std::string& p : probes)
      EXPECT_EQ(NameList_Find(l.list, p.c_str(), l.fold), WalkList(l.list, p.c_str(), l.fold)) << p;
  }
  EXPECT_EQ(Html_TagIndex(nullptr, nullptr), -1);
  EXPECT_EQ(NameList_Find(kTagNames, nullptr, 0x20), -1);
}

TEST(HtmlTables, TagAndAttributeLookups) {
  EXPECT_EQ(Html_TagIndex(nullptr, "TEXTFLOW"), TAG_TEXTFLOW);
  EXPECT_EQ(Html_TagIndex(nullptr, "h7"), -1);
  EXPECT_EQ(Html_TagIndex(nullptr, ""), -1);
  EXPECT_EQ(Html_TagIndex(nullptr, "?XML"), TAG_XML);
  EXPECT_EQ(Html_TagIndex(nullptr, "ta"), -1);      // a prefix of an entry
  EXPECT_EQ(Html_TagIndex(nullptr, "tables"), -1);  // an entry is a prefix of it
  // Literal numbers pin the order of the table itself: "meta" comes before "marquee", against the
  // alphabet.
  EXPECT_EQ(Html_TagIndex(nullptr, "meta"), 43);
  EXPECT_EQ(Html_TagIndex(nullptr, "marquee"), 44);
  EXPECT_EQ(Html_AttrIndex(nullptr, "HREF2"), ATTR_HREF2);
  EXPECT_EQ(Html_AttrIndex(nullptr, "http-equiv"), ATTR_HTTP_EQUIV);
  EXPECT_EQ(Html_AttrIndex(nullptr, "width"), 49);
  // Every table name answers its own index.
  DoxDoc doc{};
  for (int i = 0; i < TAG_COUNT; ++i) {
    std::string name = Html_TagName(&doc, i);
    EXPECT_EQ(Html_TagIndex(&doc, name.c_str()), i) << name;
  }
  for (int i = 0; i < ATTR_COUNT; ++i) {
    std::string name = Html_AttrName(&doc, i);
    EXPECT_EQ(Html_AttrIndex(&doc, name.c_str()), i) << name;
  }
  EXPECT_STREQ(Html_TagName(&doc, 43), "meta");
  // 71 is TAG_COUNT, one past the last tag; an index off either end gives an empty string, not
  // null.
  EXPECT_STREQ(Html_TagName(&doc, 71), "");
  EXPECT_STREQ(Html_TagName(&doc, -1), "");
  EXPECT_EQ(Html_TagProps(-1).layout, 0);
  EXPECT_EQ(Html_TagProps(TAG_COUNT).children, 0);
}

TEST(HtmlTables, EntitiesAreCaseSensitive) {
  EXPECT_EQ(kEntityCount, 257);
  // The index found in the name list is used directly on kEntityValues, so both tables must keep
  // the same order.
  EXPECT_EQ(NameList_Find(kEntityNames, "AMP", 0), 4);
  EXPECT_EQ(kEntityValues[4], 0x26);
  EXPECT_EQ(NameList_Find(kEntityNames, "Amp", 0), -1);
  int apos = NameList_Find(kEntityNames, "apos", 0);
  // Stops the test here on a miss, because -1 would index before the start of the value table.
  ASSERT_GE(apos, 0);
  EXPECT_EQ(kEntityValues[apos], 0x27);
  EXPECT_EQ(kEntityValues[NameList_Find(kEntityNames, "euro", 0)], 0x20AC);
  EXPECT_EQ(kEntityValues[NameList_Find(kEntityNames, "Dagger", 0)], 0x2021);
  EXPECT_EQ(kEntityValues[NameList_Find(kEntityNames, "dagger", 0)], 0x2020);
  EXPECT_EQ(NameList_Find(kEntityNames, "rsquo", 0), 22);
}

TEST(HtmlTables, ByteHelpers) {
  EXPECT_EQ(Html_ToLower('A'), 'a');
  // Latin-1 capitals are lowered by adding 0x20, but 0xD7 (the multiplication sign) and 0xDF
  // (sharp s) are not capitals and stay as they are.
  EXPECT_EQ(Html_ToLower(0xC0), 0xE0);
  EXPECT_EQ(Html_ToLower(0xD7), 0xD7);
  EXPECT_EQ(Html_ToLower(0xDF), 0xDF);
  EXPECT_EQ(Html_DigitValue('7'), 7);
  EXPECT_EQ(Html_DigitValue('F'), 15);
  EXPECT_EQ(Html_DigitValue('z'), 35);
  EXPECT_EQ(Html_DigitValue('-'), -1);
}

TEST(HtmlTables, ParseColor) {
  const KivColor def = 0x12345678;
  // A colour holds blue, green and red from the top byte down, with a zero low byte. Three digits
  // are doubled each; with four or more, missing digits count as zero and those past six are
  // ignored, so "#12345x" gives red 0x12, green 0x34 and blue 0x50.
  struct Case {
    const char* text;
    KivColor expect;
  } cases[] = {
      {"#FF0000", 0x0000FF00},
      {"#0F0", 0x00FF0000},
      {"#12", def},
      {"#1234", 0x00341200},
      {"#12345x", 0x50341200},
      {"#1234567", 0x56341200},
      {"Navy", 0x80000000},
      {"navyblue", def},
      {"123456", def},
      {"", def},
      {"white", 0xFFFFFF00},
      {"#", def},
  };
  for (const Case& c : cases) EXPECT_EQ(Html_ParseColor(c.text, def), c.expect) << c.text;
  EXPECT_EQ(Html_ParseColor(nullptr, def), def);
}

TEST(HtmlTables, ParseNumber) {
  EXPECT_EQ(Html_ParseNumber("42px", 7), 42);
  EXPECT_EQ(Html_ParseNumber("x", 7), 0);
  EXPECT_EQ(Html_ParseNumber(" 42", 7), 7);
  EXPECT_EQ(Html_ParseNumber("", 7), 7);
  // The literal is split because "\xC31" would be read as one hex escape.
  EXPECT_EQ(Html_ParseNumber("\xC3"
                             "1",
                             7),
            7);
  EXPECT_EQ(Html_ParseNumber("-5", 7), 0);
  EXPECT_EQ(Html_ParseNumber(nullptr, 7), 7);
}

TEST(HtmlTables, AttributesByNameAndValue) {
  pelk::LinkedHost helper;
  DoxDoc doc{};
  ASSERT_EQ(Dox_Resize(&doc, 512, TRUE), 0);
  Charset_Init(&doc.conv, 0);
  DoxTok_ParseString(&doc, "<input value size=12 bgcolor=red>x<input value=hello>", -1);
  // Elements are counted from 0, so 1 asks for the second input.
  int second = Dox_FindElement(&doc, "input", 1);
  ASSERT_GT(second, 0);
  // Each failure has its own code: -4 for an attribute without a value, -3 for an unknown name, -1
  // for a known one the element lacks, and -2 for a position where no element starts.
  EXPECT_EQ(Dox_GetAttrByName(&doc, 0, "value", nullptr, 0), -4);
  EXPECT_EQ(Dox_GetAttrByName(&doc, 0, "bogus", nullptr, 0), -3);
  EXPECT_EQ(Dox_GetAttrByName(&doc, 0, "name", nullptr, 0), -1);
  EXPECT_EQ(Dox_GetAttrByName(&doc, 3, "value", nullptr, 0), -2);
  char buf[4];
  EXPECT_EQ(Dox_GetAttrByName(&doc, second, "VALUE", buf, sizeof(buf)), 0);
  // Four bytes hold three characters and the terminator, so the value is cut without an error;
  // asking with no buffer returns the full need, 5 + 1.
  EXPECT_STREQ(buf, "hel");
  EXPECT_EQ(Dox_GetAttrByName(&doc, second, "value", nullptr, 0), 6);
  EXPECT_EQ(Html_AttrNumber(doc.pText, ATTR_SIZE, 20), 12);
  EXPECT_EQ(Html_AttrNumber(doc.pText, ATTR_VALUE, 20), 20);  // no value
  EXPECT_EQ(Html_AttrNumber(doc.pText, ATTR_WIDTH, 20), 20);  // missing
  EXPECT_EQ(Html_AttrColor(doc.pText, ATTR_BGCOLOR, 1), 0x0000FF00u);
  // The document has to be freed before the count of live blocks can be expected to reach zero.
  Dox_Free(&doc);
  EXPECT_EQ(helper.LiveBlocks(), 0);
}

}  // namespace
