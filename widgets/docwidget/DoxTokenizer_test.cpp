// Tests of the HTML tokenizer: byte-format examples, content rules, entities, comments,
// charset detection, truncation, normalisation, chunked feeding and balance.
#include "DoxTokenizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "HtmlTables.h"
#include "LinkedHost.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes B(std::initializer_list<int> v) {
  Bytes b;
  for (int x : v) b.push_back(static_cast<uint8_t>(x));
  return b;
}
Bytes S(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class TokenizerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Dox_Resize(&doc, DOX_DEFAULT_BUFSIZE, TRUE), 0);
    Charset_Init(&doc.conv, 0);
  }
  void TearDown() override {
    Dox_Free(&doc);
    EXPECT_EQ(helper.LiveBlocks(), 0);
  }
  Bytes Doc() const { return Bytes(doc.pText, doc.pText + doc.nUsed); }
  Bytes Parse(const std::string& html) {
    DoxTok_ParseString(&doc, html.c_str(), static_cast<int>(html.size()));
    EXPECT_EQ(doc.pText[doc.nUsed], DOX_END);
    EXPECT_EQ(doc.pText[-1], DOX_START);
    return Doc();
  }
  // Feeds the text in two pieces split at `at`.
  Bytes ParseSplit(const std::string& html, size_t at) {
    DoxTokenizer tok;
    DoxTok_Begin(&tok, &doc);
    auto* p = reinterpret_cast<const uint8_t*>(html.data());
    DoxTok_Feed(&tok, p, static_cast<int>(at));
    DoxTok_Feed(&tok, p + at, static_cast<int>(html.size() - at));
    DoxTok_Finish(&tok);
    return Doc();
  }
  pelk::LinkedHost helper;
  DoxDoc doc{};
};

// Checks that starts and ends pair up and that every element start is well formed.
bool Balanced(const Bytes& d) {
  int depth = 0;
  for (size_t i = 0; i < d.size(); ++i) {
    if (d[i] == DOX_START) {
      if (i + 1 >= d.size() || d[i + 1] < DOX_CODE_BASE || d[i + 1] >= DOX_CODE_BASE + TAG_COUNT)
        return false;
      ++depth;
    } else if (d[i] == DOX_END) {
      if (--depth < 0) return false;
    }
  }
  return depth == 0;
}

// What a document cut short or left unfinished still guarantees to its readers: every element
// start has a known tag byte, every attribute has its 0x06 or a value terminated inside the
// document, and no element end comes without a start. Ends may be missing.
bool Readable(const Bytes& d) {
  int depth = 0;
  for (size_t i = 0; i < d.size(); ++i) {
    if (d[i] == DOX_END && --depth < 0) return false;
    if (d[i] != DOX_START) continue;
    ++depth;
    if (i + 1 >= d.size() || d[i + 1] < DOX_CODE_BASE || d[i + 1] >= DOX_CODE_BASE + TAG_COUNT)
      return false;
    size_t p = i + 2;
    while (p < d.size() && (d[p] < DOX_START || d[p] > DOX_CONTENT)) {
      if (d[p] < DOX_CODE_BASE || d[p] >= DOX_CODE_BASE + ATTR_COUNT) return false;
      if (++p >= d.size()) return false;
      if (d[p] == DOX_NOVALUE) {
        ++p;
        continue;
      }
      while (p < d.size() && d[p] != 0) ++p;
      if (p++ >= d.size()) return false;
    }
    i = p - 1;
  }
  return true;
}

TEST_F(TokenizerTest, ByteFormatExamples) {
  EXPECT_EQ(Parse("<p>Hi</p>"), B({0x01, 0x4F, 0x03, 'H', 'i', 0x02}));
  EXPECT_EQ(Parse("<br>"), B({0x01, 0x2A, 0x02}));
  EXPECT_EQ(
      Parse("<a href=\"x.html\" name=top>"),
      B({0x01, 0x21, 0x33}) + S("x.html") + B({0x00, 0x3F}) + S("top") + B({0x00, 0x03, 0x02}));
  EXPECT_EQ(Parse("<input checked>"), B({0x01, 0x43, 0x28, 0x06, 0x02}));
  EXPECT_EQ(Parse("<input value=>"), B({0x01, 0x43, 0x4D, 0x06, 0x02}));
  EXPECT_EQ(Parse("<input value=\"\">"), B({0x01, 0x43, 0x4D, 0x00, 0x02}));
  EXPECT_EQ(Parse("<bogus>go</bogus>"), S("go"));
  EXPECT_EQ(Parse("<input bogus=1 type=text>"),
            B({0x01, 0x43, 0x4B}) + S("text") + B({0x00, 0x02}));
  EXPECT_EQ(Parse(""), Bytes());
  EXPECT_EQ(doc.pText[0], DOX_END);
}

TEST_F(TokenizerTest, EntityReferences) {
  struct Case {
    const char* html;
    std::string text;
  } cases[] = {
      {"a &lt; b", "a < b"},
      {"a < b", "a < b"},
      {"&amp;", "&"},
      {"&#65;&#x41;", "AA"},
      {"&#65 x", "A x"},
      {"&bogus;", "&bogus;"},
      {"&ampamp;", "&ampamp;"},
      {"&amp;amp;", "&amp;"},
      {"&AMP;&Amp;", "&&Amp;"},
      {"&apos;&euro;", "'\xE2\x82\xAC"},
      {"&#;x", "&#;x"},
      {"&#x;", "&#x;"},
      {"&#1;a&#8;b&#9;c", "ab c"},  // control references are dropped, a tab is whitespace
  };
  for (const Case& c : cases) EXPECT_EQ(Parse(c.html), S(c.text)) << c.html;
  // In an attribute value.
  EXPECT_EQ(Parse("<a href=\"?a=1&amp;b=&#2;2\">"),
            B({0x01, 0x21, 0x33}) + S("?a=1&b=2") + B({0x00, 0x03, 0x02}));
}

TEST_F(TokenizerTest, DeviceFallbackForEntities) {
  // A device double-byte converter with no form for the euro sign.
  doc.conv.wDeviceCode = CHARSET_DEVICE_DBCS;
  Charset_Select(&doc.conv, nullptr, 0);
  DoxTokenizer tok;
  DoxTok_Begin(&tok, &doc);
  const char* text = "&#8364;|&euro;|&eacute;|&#233;";
  DoxTok_Feed(&tok, reinterpret_cast<const uint8_t*>(text), static_cast<int>(strlen(text)));
  DoxTok_Finish(&tok);
  EXPECT_EQ(Doc(), S("?|&euro;|e|e"));
}

TEST_F(TokenizerTest, ImplicitClosingByContentRules) {
  EXPECT_EQ(Parse("<p>one<div>two</div>"),
            B({0x01, 0x4F, 0x03}) + S("one") + B({0x02, 0x01, 0x32, 0x03}) + S("two") + B({0x02}));
  // li closes li inside one list, but not through a nested list.
  EXPECT_EQ(Parse("<ul><li>a<li>b</ul>"),
            B({0x01, 0x64, 0x03, 0x01, 0x47, 0x03, 'a', 0x02, 0x01, 0x47, 0x03, 'b', 0x02, 0x02}));
  EXPECT_EQ(Parse("<li>a<ol><li>b</ol>c"), B({0x01, 0x47, 0x03, 'a', 0x01, 0x4D, 0x03, 0x01, 0x47,
                                              0x03, 'b', 0x02, 0x02, 'c', 0x02}));
  // td closes td but not tr; tr closes td and tr.
  EXPECT_EQ(Parse("<table><tr><td>a<td>b<tr><td>c</table>"),
            B({0x01, 0x5B, 0x03, 0x01, 0x61, 0x03, 0x01, 0x5C, 0x03, 'a', 0x02, 0x01, 0x5C, 0x03,
               'b',  0x02, 0x02, 0x01, 0x61, 0x03, 0x01, 0x5C, 0x03, 'c', 0x02, 0x02, 0x02}));
  // An end tag closes only through elements it may contain; an unmatched end tag is dropped.
  // b may not hold a block: the p closes it, and the b end tag finds no open b.
  EXPECT_EQ(Parse("<b><p>x</b>y</p>"),
            B({0x01, 0x25, 0x03, 0x02, 0x01, 0x4F, 0x03, 'x', 'y', 0x02}));
  EXPECT_EQ(Parse("a</i>b"), S("ab"));
}

TEST_F(TokenizerTest, SelfClosingTags) {
  EXPECT_EQ(Parse("<p/>"), B({0x01, 0x4F, 0x03, 0x02}));
  EXPECT_EQ(Parse("<br/>"), B({0x01, 0x2A, 0x02}));
  EXPECT_EQ(Parse("<b/>x"), B({0x01, 0x25, 0x03, 0x02, 'x'}));
}

TEST_F(TokenizerTest, RawTextAndComments) {
  EXPECT_EQ(Parse("<script>if (a<b) <a href=x></SCRIPT>z"),
            B({0x01, 0x53, 0x03}) + S("if (a<b) <a href=x>") + B({0x02}) + S("z"));
  EXPECT_EQ(Parse("<script><!-- x --></script>"),
            B({0x01, 0x53, 0x03}) + S("<!-- x -->") + B({0x02}));
  EXPECT_EQ(Parse("a<!--x-y-->b"), S("ab"));
  EXPECT_EQ(Parse("a<!-->b"), S("ab"));
  EXPECT_EQ(Parse("a<!-- <p> -- ->b-->c"), S("ac"));
  EXPECT_EQ(Parse("<textarea>&lt;<b></textarea>"), B({0x01, 0x5D, 0x03}) + S("<<b>") + B({0x02}));
}

TEST_F(TokenizerTest, CharsetDetection) {
  Parse("<meta http-equiv=CONTENT-TYPE content=\"text/html; charset=windows-1251\">&#1046;");
  // U+0416 is 0xC6 in windows-1251.
  EXPECT_EQ(doc.pText[doc.nUsed - 1], 0xC6);
  Parse("<meta http-equiv=content-type content=\"text/html\">&#1046;");
  EXPECT_EQ(Doc(), B({0x01, 0x4B, 0x36}) + S("content-type") + B({0x00, 0x2E}) + S("text/html") +
                       B({0x00, 0x02, 0xD0, 0x96}));
  Parse("<?xml version=\"1.0\" encoding=\"ISO-8859-5\"?>&#1046;");
  EXPECT_EQ(doc.pText[doc.nUsed - 1], 0xB6);
}

TEST_F(TokenizerTest, FinishEndsOpenConstructs) {
  // An unterminated value is ended by the finish pass's zero; the tag itself stays without its
  // end-of-start-tag byte and without an end (it never had content). An element around it is
  // still closed. Only an unknown tag is removed.
  EXPECT_EQ(Parse("<a href=\"x"), B({0x01, 0x21, 0x33, 'x', 0x00}));
  EXPECT_EQ(Parse("x<p title='ab"), S("x") + B({0x01, 0x4F, 0x4A, 'a', 'b', 0x00}));
  EXPECT_EQ(Parse("<p title=ab"), B({0x01, 0x4F, 0x4A, 'a', 'b', 0x00}));
  EXPECT_EQ(Parse("<input checked"), B({0x01, 0x43, 0x28, 0x06}));
  EXPECT_EQ(Parse("<input bogus='1"), B({0x01, 0x43}));
  EXPECT_EQ(Parse("<b>x<p"), B({0x01, 0x25, 0x03, 'x', 0x01, 0x4F, 0x02}));
  EXPECT_TRUE(Readable(Parse("<b>x<p title='ab")));
  EXPECT_EQ(Parse("x<bogus a=1"), S("x"));
  EXPECT_EQ(Parse("x<bogus a='1"), S("x"));
  EXPECT_EQ(Parse("x&amp"), S("x&"));
  EXPECT_EQ(Parse("x<!-- open"), S("x"));
  EXPECT_EQ(Parse("<p><b>x"), B({0x01, 0x4F, 0x03, 0x01, 0x25, 0x03, 'x', 0x02, 0x02}));
}

TEST_F(TokenizerTest, Whitespace) {
  EXPECT_EQ(Parse("<p>  a \n b  </p>"), B({0x01, 0x4F, 0x03, 'a', ' ', 'b', ' ', 0x02}));
  EXPECT_EQ(Parse("a<b>\nc</b>"), S("a") + B({0x01, 0x25, 0x03, 'c', 0x02}));
  EXPECT_EQ(Parse("<pre>\n a  b\n\n</pre>"), B({0x01, 0x51, 0x03}) + S(" a  b\n") + B({0x02}));
  EXPECT_EQ(Parse("a\r\nb"), S("a b"));
  // A hidden element changes nothing around it; a control keeps the following blank.
  EXPECT_EQ(Parse("a <title>t</title> b"), S("a ") + B({0x01, 0x60, 0x03, 't', 0x02}) + S("b"));
  EXPECT_EQ(Parse("<p><input> x</p>"), B({0x01, 0x4F, 0x03, 0x01, 0x43, 0x02, ' ', 'x', 0x02}));
}

TEST_F(TokenizerTest, TruncationAtCapacity) {
  ASSERT_EQ(Dox_Resize(&doc, 18, TRUE), 0);  // capacity 16
  // No byte is kept back for the ends of open elements: the cut loses them.
  EXPECT_EQ(Parse("<p>abcdefghijklmnopq</p>"), B({0x01, 0x4F, 0x03}) + S("abcdefghijkl"));
  EXPECT_EQ(doc.dwParseFlags & DOX_PARSE_TRUNCATED, 1u);  // the end tag met the full buffer
  EXPECT_EQ(Parse("<p>abcdefghijklmnopq"), B({0x01, 0x4F, 0x03}) + S("abcdefghijkl"));
  EXPECT_EQ(doc.dwParseFlags & DOX_PARSE_TRUNCATED, 0u);
  EXPECT_EQ(Parse("<b><i>abcdefghijk</i></b>"),
            B({0x01, 0x25, 0x03, 0x01, 0x41, 0x03}) + S("abcdefghi"));
  // A tag whose value the full buffer cut has no terminator to read to: it is removed.
  EXPECT_EQ(Parse("ab<p title='cdefghijklmnopqrstu"), S("ab"));
  EXPECT_EQ(doc.dwParseFlags & DOX_PARSE_TRUNCATED, 1u);
  EXPECT_EQ(Parse("<p title='abcdefghijklmnopqrstu'>x</p>"), Bytes());
  EXPECT_EQ(doc.dwParseFlags & DOX_PARSE_TRUNCATED, 1u);
  // An empty element whose end no longer fits stays open; its attributes are not acted on.
  EXPECT_EQ(Parse("<input value='abcdefghijk'>"),
            B({0x01, 0x43, 0x4D}) + S("abcdefghijk") + B({0x00}));
  EXPECT_EQ(Parse("abcdefghijkl<br>"), S("abcdefghijkl") + B({0x01, 0x2A, 0x02}));
  Parse(std::string(40, 'x'));
  EXPECT_LE(doc.nUsed, 15u);
  EXPECT_EQ(doc.pText[doc.nUsed], DOX_END);
  EXPECT_EQ(doc.dwParseFlags & DOX_PARSE_TRUNCATED, 0u);  // plain text is cut silently
  Parse(std::string(14, 'x') + "<b>y</b>");
  EXPECT_EQ(doc.dwParseFlags & DOX_PARSE_TRUNCATED, 1u);
  EXPECT_LE(doc.nUsed, 15u);
  Parse(std::string(14, 'x') + "&amp;");
  EXPECT_EQ(doc.dwParseFlags & DOX_PARSE_TRUNCATED, 1u);
  // A tag name cut by the full buffer is neither read as the shorter name ("big") nor kept as
  // text: the document ends before it, flagged as cut. The same when the name is cut at its
  // first byte.
  EXPECT_EQ(Parse(std::string(11, 'x') + "<bigger>y"), S(std::string(11, 'x')));
  EXPECT_EQ(doc.dwParseFlags & DOX_PARSE_TRUNCATED, 1u);
  EXPECT_EQ(Parse(std::string(14, 'x') + "<b>y"), S(std::string(14, 'x')));
  EXPECT_EQ(doc.dwParseFlags & DOX_PARSE_TRUNCATED, 1u);
  ASSERT_EQ(Dox_Resize(&doc, 2, TRUE), 0);  // capacity 0
  Parse("<p>x</p>");
  EXPECT_EQ(doc.nUsed, 0u);
  EXPECT_EQ(doc.dwParseFlags & DOX_PARSE_TRUNCATED, 1u);
}

TEST_F(TokenizerTest, DeepNestingStaysBalanced) {
  std::string html;
  for (int i = 0; i < 60; ++i) html += "<div>";
  html += "deep";
  for (int i = 0; i < 60; ++i) html += "</div>";
  html += "after";
  Bytes d = Parse(html);
  EXPECT_TRUE(Balanced(d));
  int starts = 0;
  for (uint8_t b : d) starts += b == DOX_START;
  EXPECT_EQ(starts, 40);
  EXPECT_EQ(Bytes(d.end() - 5, d.end()), S("after"));
}

TEST_F(TokenizerTest, InvalidBytesNeverForgeStructure) {
  const char raw[] =
      "<p title=\"a\x01\x02\x03\x00\x05z\">x\x01\x02\x03\x04y</p><a href='\0\x06'>&#2;";
  std::string html(raw, sizeof(raw) - 1);
  Bytes d = Parse(html);
  EXPECT_TRUE(Balanced(d));
  const uint8_t* title = Dox_FindAttr(doc.pText, ATTR_TITLE);
  ASSERT_NE(title, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(title), "az");
  // Every byte stream, however broken, gives readable output (ends may be missing when the
  // document ends inside a tag).
  uint32_t seed = 12345;
  for (int round = 0; round < 200; ++round) {
    std::string junk;
    for (int i = 0; i < 300; ++i) {
      seed = seed * 1103515245 + 12345;
      static const char kPick[] = "<>/=\"'&#;x!-pdivlbrtaeinput \n\x01\x02\x03\x00\xC3";
      junk += (seed >> 16) % 3 == 0 ? static_cast<char>(seed >> 8)
                                    : kPick[(seed >> 16) % (sizeof(kPick) - 1)];
    }
    EXPECT_TRUE(Readable(Parse(junk))) << "round " << round;
  }
}

TEST_F(TokenizerTest, SplitFeedingGivesTheSameDocument) {
  const std::string pages[] = {
      "<html><head><title>T</title><meta http-equiv=Content-Type "
      "content='text/html; charset=ISO-8859-1'></head><body><p class=x>Hi &amp; bye &#233;"
      "<br/><a href=\"/x?a=1&amp;b=2\" name=n>link</a><!-- c --><ul><li>1<li>2</ul>"
      "<script>a<b</script><pre>\n x \n</pre><input type=checkbox checked>&euro;</body></html>",
      "<table><tr><td>a<td>b</table>&#x41;&#65 &bogus; <textarea>x<y</textarea>",
  };
  for (const std::string& page : pages) {
    Bytes whole = Parse(page);
    for (size_t at = 0; at <= page.size(); ++at)
      ASSERT_EQ(ParseSplit(page, at), whole) << "split at " << at;
  }
}

}  // namespace
