// The line reader over scripted sources: every line end, a last line without one, sources that
// deliver a byte at a time or block, long lines and failures.
#include "LineReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelk::stream {
namespace {

// A source over a text that hands out at most `chunk` bytes a read and answers
// KIV_SOURCE_WAIT on every read whose number is in `waits` (1-based).
struct Script {
  std::string text;
  size_t chunk = 1000;
  std::vector<int> waits;
  int32_t failAt = -1;  // answer KIV_SOURCE_ERROR once this many bytes were handed out
  size_t pos = 0;
  int reads = 0;
  int32_t Read(char* buf, int32_t n) {
    ++reads;
    for (int w : waits)
      if (w == reads) return KIV_SOURCE_WAIT;
    if (failAt >= 0 && pos >= static_cast<size_t>(failAt)) return KIV_SOURCE_ERROR;
    size_t take = std::min({static_cast<size_t>(n), chunk, text.size() - pos});
    text.copy(buf, take, pos);
    pos += take;
    return static_cast<int32_t>(take);
  }
};

struct Got {
  std::vector<std::string> lines;
  int last = 0;  // the status that ended the reading
  int waits = 0;
};

Got ReadAll(Script& s, int mode, size_t max = 100) {
  LineReader r(max);
  Got g;
  auto read = [&](char* b, int32_t n) { return s.Read(b, n); };
  for (int guard = 0; guard < 1000; ++guard) {
    KivGetLine line{};
    int st = r.Next(read, mode, &line);
    if (st == KIV_GETLINE_WAIT) {
      ++g.waits;
      continue;
    }
    if (st != KIV_GETLINE_LINE && st != KIV_GETLINE_LAST) {
      g.last = st;
      return g;
    }
    EXPECT_EQ(static_cast<size_t>(line.nLen), std::string(line.psz).size());
    g.lines.push_back(std::string(line.psz) + (line.bTruncated ? "~" : "") +
                      (st == KIV_GETLINE_LAST ? "$" : ""));
  }
  ADD_FAILURE() << "no end";
  return g;
}

TEST(LineReader, EveryLineEndAndALastLineWithoutOne) {
  for (size_t chunk : {1, 2, 3, 1000}) {
    SCOPED_TRACE(chunk);
    Script s{"one\rtwo\nthree\r\nfour\r\n\r\nlast", chunk};
    Got g = ReadAll(s, KIV_GETLINE_ANY);
    EXPECT_EQ(g.lines, (std::vector<std::string>{"one", "two", "three", "four", "", "last$"}));
    EXPECT_EQ(g.last, KIV_GETLINE_END);
  }
}

TEST(LineReader, ModesChooseTheLineEnds) {
  Script lf{"a\rb\nc\r\n"};
  EXPECT_EQ(ReadAll(lf, KIV_GETLINE_LF).lines, (std::vector<std::string>{"a\rb", "c\r"}));
  Script cr{"a\rb\nc\r\n"};
  EXPECT_EQ(ReadAll(cr, KIV_GETLINE_CR).lines, (std::vector<std::string>{"a", "b\nc", "\n$"}));
  Script bad{"x\n"};
  EXPECT_EQ(ReadAll(bad, 0).last, KIV_GETLINE_ERROR);
}

TEST(LineReader, TextEndingInALineEndHasNoLastLine) {
  Script s{"a\r", 1};
  Got g = ReadAll(s, KIV_GETLINE_ANY);
  EXPECT_EQ(g.lines, (std::vector<std::string>{"a"}));
  Script empty{""};
  EXPECT_TRUE(ReadAll(empty, KIV_GETLINE_ANY).lines.empty());
}

TEST(LineReader, WaitsComeBackAndLoseNothing) {
  Script s{"ab\r\ncd\nef", 1, {1, 3, 4, 9}};
  Got g = ReadAll(s, KIV_GETLINE_ANY);
  EXPECT_EQ(g.lines, (std::vector<std::string>{"ab", "cd", "ef$"}));
  EXPECT_EQ(g.waits, 4);
}

TEST(LineReader, LongLinesComeInPieces) {
  Script s{"abcdefgh\n12345\n1234\n"};
  Got g = ReadAll(s, KIV_GETLINE_ANY, 4);
  EXPECT_EQ(g.lines, (std::vector<std::string>{"abcd~", "efgh", "1234~", "5", "1234"}));
}

TEST(LineReader, AFailingSourceEndsWithAnError) {
  Script s{"ok\nbroken", 1000, {}, 3};
  Got g = ReadAll(s, KIV_GETLINE_ANY);
  EXPECT_EQ(g.lines, (std::vector<std::string>{"ok"}));
  EXPECT_EQ(g.last, KIV_GETLINE_ERROR);
}

}  // namespace
}  // namespace pelk::stream
