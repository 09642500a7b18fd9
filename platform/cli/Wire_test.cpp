// The wire: every message kind reads back what was sent, whatever its text holds; lines that
// cannot be read are refused, and a line cut off by a crash is dropped.
#include "Wire.h"

#include <gtest/gtest.h>

namespace pelk::wire {
namespace {

// Text with every character the line format must escape.
const std::string kAwkward = "a\tb\nc\\n\\\rd";

TEST(Wire, EveryKindReadsBackWhatWasSent) {
  const Message all[] = {
      Open{kAwkward, "mod", true},
      Record{"f.zep", "case", UINT64_MAX, INT64_MIN, -1, kAwkward, "", "int", "Entry"},
      Entry{"f", kAwkward},
      DeviceResult{"Comp", 3, 5, kAwkward},
      DeviceLine{"Comp", 1, kAwkward},
      Cleanup{kAwkward},
      End{42, kAwkward, true},
      Closed{kAwkward},
      Stall{"s.zep", 7},
      Leak{"m", "F.cpp", 12, 33},
      Fault{kAwkward},
      Fatal{kAwkward},
      Status{kAwkward},
      Unfired{kAwkward},
      Calls{kAwkward},
      Screens{9},
      Error{kAwkward},
      Signal{11},
      Sanitizer{},
      Reg{true, "NetMgr", 0xFFFFFFFFu, false, kAwkward},
      RegEntry{kAwkward, 13, true},
      Done{},
  };
  // One of each kind.
  ASSERT_EQ(std::size(all), std::variant_size_v<Message>);
  std::string data;
  for (const Message& m : all) {
    const std::string line = Encode(m);
    ASSERT_EQ(line.find('\n'), line.size() - 1) << line;  // one line, whatever the text
    data += line;
  }
  int dropped = -1;
  const std::vector<Message> back = DecodeAll(data, &dropped);
  EXPECT_EQ(dropped, 0);
  ASSERT_EQ(back.size(), std::size(all));
  for (size_t i = 0; i < back.size(); ++i) {
    EXPECT_EQ(back[i].index(), all[i].index()) << i;
    EXPECT_EQ(Encode(back[i]), Encode(all[i])) << i;
  }
  const auto* rec = std::get_if<Record>(&back[1]);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->code, INT64_MIN);
  EXPECT_EQ(rec->timeMs, UINT64_MAX);
  EXPECT_EQ(rec->name, kAwkward);
}

TEST(Wire, LinesThatCannotBeReadAreRefused) {
  const char* const bad[] = {
      "",                                 // no tag
      "NOSUCH\tx",                        // unknown tag
      "END\t1\terr",                      // a field missing
      "END\t1\terr\t1\textra",            // one too many
      "END\tx\terr\t1",                   // not a number
      "END\t-1\terr\t1",                  // negative where none can be
      "END\t18446744073709551616\te\t1",  // past the type's range
      "END\t1\terr\tyes",                 // a flag is 0 or 1
      "STALL\tf\t9223372036854775808",    // past a signed field's range
      "SIGNAL\t",                         // an empty number
      "DONE\tx",                          // a kind without fields takes none
  };
  for (const char* line : bad) {
    Message m;
    EXPECT_FALSE(Decode(line, &m)) << line;
  }
  Message m;
  ASSERT_TRUE(Decode("STALL\tf\t-9223372036854775808", &m));
  EXPECT_EQ(std::get<Stall>(m).ordinal, INT64_MIN);
}

TEST(Wire, ALineCutOffByACrashIsDroppedAndTheRestKept) {
  int dropped = 0;
  const std::vector<Message> m = DecodeAll(
      Encode(Open{"f", "m", false}) + "GARBAGE\n" + Encode(Done{}) + "REC\tf\tca", &dropped);
  EXPECT_EQ(dropped, 2);
  ASSERT_EQ(m.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<Open>(m[0]));
  EXPECT_TRUE(std::holds_alternative<Done>(m[1]));
}

}  // namespace
}  // namespace pelk::wire
