// Benchmarks of the document pipeline: the tokenizer beside libxml2's HTML parser and gumbo on
// the same pages, and charset conversion beside iconv.
#include <benchmark/benchmark.h>
#include <gumbo.h>
#include <iconv.h>
#include <libxml/HTMLparser.h>

#include <cstring>
#include <string>
#include <vector>

#include "DoxTokenizer.h"
#include "LinkedHost.h"
#include "charset.h"
#include "dox.h"

namespace {

// A page of ordinary markup: headings, paragraphs with entities and links, a list, a table, a
// form and a script, repeated to about `bytes` bytes.
std::string MakePage(size_t bytes) {
  // Pure ASCII, so the charset each parser assumes does not change the text it sees.
  const std::string head =
      "<html><head><title>Bench</title><meta http-equiv=Content-Type "
      "content=\"text/html; charset=ISO-8859-1\"></head><body>";
  // The li and td elements are left unclosed, so a parser has to supply their ends, and the script
  // holds a bare < that must not open a tag.
  const std::string block =
      "<h2>Section</h2><p class=\"intro\">Some text &amp; more text with a "
      "<a href=\"/page?id=1&amp;x=2\">link</a>, &lt;escaped&gt; &#233; &eacute; "
      "and <b>bold</b> <i>words</i>.</p>\n<ul><li>one<li>two<li>three</ul>"
      "<table border=1><tr><td>a<td>b<tr><td>c<td>d</table>"
      "<form action=/f><input type=text name=q value=\"x\"><input type=checkbox checked>"
      "</form><!-- a comment --><script>var a = 1 < 2;</script>\n";
  // Whole blocks are added while the total stays below the limit, and the closing tags come on
  // top. A limit too small for one block gives just the head and the closing tags.
  std::string page = head;
  while (page.size() + block.size() < bytes) page += block;
  return page + "</body></html>";
}

// A page dense with character references: named, decimal and hexadecimal ones, in text and in
// attribute values, with little markup between them.
std::string MakeReferencePage(size_t bytes) {
  const std::string head =
      "<html><head><title>References</title><meta http-equiv=Content-Type "
      "content=\"text/html; charset=ISO-8859-1\"></head><body>";
  // The same characters recur in several spellings: e acute, for instance, comes as a name, as
  // decimal 233 and as hexadecimal E9.
  const std::string block =
      "<p>&lt;&gt;&amp;&quot;&eacute;&egrave;&agrave;&ccedil;&#233;&#232;&#224;&#xE9;&#xe8;"
      "&nbsp;&copy;&reg;&deg;&plusmn;&sup2;&frac12;&Auml;&Ouml;&Uuml;&szlig;&#169;&#174;"
      "&hellip;&mdash;&ndash;&lsquo;&rsquo;&ldquo;&rdquo;&euro;&pound;&yen;&#8364;&#x20AC;</p>"
      "<a href=\"/s?a=1&amp;b=2&amp;c=&#51;\" title=\"&lt;&amp;&gt;&quot;\">&raquo;&laquo;</a>\n";
  std::string page = head;
  while (page.size() + block.size() < bytes) page += block;
  return page + "</body></html>";
}

// Both variants spell the same 13 characters per word, taking 19 bytes in UTF-8 and 13 in
// windows-1251. Only whole words are added, so no multibyte sequence is cut at the end: a limit of
// 65536 gives 65531 bytes of UTF-8 or 65533 of windows-1251.
std::string MakeText(size_t bytes, bool utf8) {
  std::string s;
  const std::string word = utf8 ? "Hello \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 "
                                : "Hello \xCF\xF0\xE8\xE2\xE5\xF2 ";
  while (s.size() + word.size() < bytes) s += word;
  return s;
}

// The document is set up once and reused by every iteration, so only parsing is timed. The helper
// is declared first and therefore outlives Dox_Free.
void BM_TokenizerPage(benchmark::State& state) {
  pelk::LinkedHost helper;
  std::string page = MakePage(static_cast<size_t>(state.range(0)));
  DoxDoc doc{};
  Dox_Resize(&doc, DOX_MAX_BUFSIZE, TRUE);
  Charset_Init(&doc.conv, 0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(DoxTok_ParseString(&doc, page.data(), static_cast<int>(page.size())));
  }
  // Counts the page's real length, which differs a little from the size asked for.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
  Dox_Free(&doc);
}
// Runs at 4096 and 49152 bytes; the libxml2 and gumbo runs take the same sizes, so the results can
// be set side by side.
BENCHMARK(BM_TokenizerPage)->Arg(4 << 10)->Arg(48 << 10);

void BM_Libxml2HtmlPage(benchmark::State& state) {
  std::string page = MakePage(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    // The encoding is passed in to match the page's meta tag. The flags silence error and warning
    // reports, whose output would otherwise be timed, and forbid network access.
    htmlDocPtr d = htmlReadMemory(page.data(), static_cast<int>(page.size()), nullptr, "ISO-8859-1",
                                  HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
    benchmark::DoNotOptimize(d);
    // Each iteration builds a new tree, so freeing it has to stay inside the loop and counts
    // towards the time.
    xmlFreeDoc(d);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_Libxml2HtmlPage)->Arg(4 << 10)->Arg(48 << 10);

void BM_GumboPage(benchmark::State& state) {
  std::string page = MakePage(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    GumboOutput* out = gumbo_parse_with_options(&kGumboDefaultOptions, page.data(), page.size());
    benchmark::DoNotOptimize(out);
    // The output must be destroyed with the same options it was parsed with, because they carry
    // the allocator.
    gumbo_destroy_output(&kGumboDefaultOptions, out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_GumboPage)->Arg(4 << 10)->Arg(48 << 10);

// Works like BM_TokenizerPage, but at one fixed size of 48 KB, equal to the larger page run; the
// difference between the two shows what dense references cost.
void BM_TokenizerReferences(benchmark::State& state) {
  pelk::LinkedHost helper;
  std::string page = MakeReferencePage(48 << 10);
  DoxDoc doc{};
  Dox_Resize(&doc, DOX_MAX_BUFSIZE, TRUE);
  Charset_Init(&doc.conv, 0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(DoxTok_ParseString(&doc, page.data(), static_cast<int>(page.size())));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
  Dox_Free(&doc);
}
BENCHMARK(BM_TokenizerReferences);

// Uses the same page and parser options as the other libxml2 run, so only the density of
// references changes.
void BM_Libxml2HtmlReferences(benchmark::State& state) {
  std::string page = MakeReferencePage(48 << 10);
  for (auto _ : state) {
    htmlDocPtr d = htmlReadMemory(page.data(), static_cast<int>(page.size()), nullptr, "ISO-8859-1",
                                  HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
    benchmark::DoNotOptimize(d);
    xmlFreeDoc(d);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_Libxml2HtmlReferences);

// Shared body of the decoding benchmarks. The converter is initialized and its charset selected
// before the loop, so the name lookup is not timed. The rate counts input bytes, as in
// IconvDecode.
void CharsetDecode(benchmark::State& state, const char* name, bool utf8) {
  pelk::LinkedHost helper;
  CharsetConv c{};
  Charset_Init(&c, 0);
  Charset_Select(&c, name, static_cast<int>(strlen(name)));
  std::string text = MakeText(64 << 10, utf8);
  // One unit per input byte is enough: a single-byte charset gives one each, and UTF-8 at most
  // one, as a four-byte sequence becomes two units.
  std::vector<KivWChar> out(text.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(Charset_Decode(&c, out.data(), static_cast<int>(out.size()),
                                            reinterpret_cast<const uint8_t*>(text.data()),
                                            static_cast<int>(text.size()), nullptr));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void IconvDecode(benchmark::State& state, const char* name, bool utf8) {
  std::string text = MakeText(64 << 10, utf8);
  // Two output bytes per input byte cover the worst case, plus some slack. The 65531 bytes of
  // UTF-8 hold 44837 characters and need 89674 bytes of the 131078.
  std::vector<char> out(text.size() * 2 + 16);
  // Naming the byte order keeps iconv from putting a byte order mark in front of the output.
  iconv_t cd = iconv_open("UTF-16LE", name);
  for (auto _ : state) {
    // iconv moves the pointers and lowers the counts as it works, so all four are set afresh for
    // each pass.
    char* in = text.data();
    char* o = out.data();
    size_t inLeft = text.size(), outLeft = out.size();
    // A call without buffers puts the descriptor back in its initial state, so every pass starts
    // alike.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    benchmark::DoNotOptimize(iconv(cd, &in, &inLeft, &o, &outLeft));
  }
  iconv_close(cd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// The utf8 argument must agree with the charset name, since it decides which byte form MakeText
// produces.
void BM_CharsetDecodeUtf8(benchmark::State& s) { CharsetDecode(s, "UTF-8", true); }
void BM_IconvDecodeUtf8(benchmark::State& s) { IconvDecode(s, "UTF-8", true); }
void BM_CharsetDecodeCp1251(benchmark::State& s) { CharsetDecode(s, "windows-1251", false); }
void BM_IconvDecodeCp1251(benchmark::State& s) { IconvDecode(s, "CP1251", false); }
BENCHMARK(BM_CharsetDecodeUtf8);
BENCHMARK(BM_IconvDecodeUtf8);
BENCHMARK(BM_CharsetDecodeCp1251);
BENCHMARK(BM_IconvDecodeCp1251);

// Random text of a table charset as 16-bit units: random bytes among those iconv decodes as our
// decoder does, so both encoders get the same characters and every one of them has a byte.
std::vector<KivWChar> RandomUnits(const char* name, const char* iconvName, size_t count) {
  CharsetConv c{};
  Charset_Init(&c, 0);
  Charset_Select(&c, name, static_cast<int>(strlen(name)));
  std::vector<uint8_t> usable;
  iconv_t cd = iconv_open("UTF-16LE", iconvName);
  // Tries each byte value alone through both decoders. The usable bytes end up in ascending order.
  for (int b = 0; b < 256; ++b) {
    char in = static_cast<char>(b), out[4];
    char *pin = &in, *pout = out;
    size_t inLeft = 1, outLeft = sizeof out;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    const uint8_t byte = static_cast<uint8_t>(b);
    KivWChar ours = 0;
    Charset_Decode(&c, &ours, 1, &byte, 1, nullptr);
    // Keeps a byte only if iconv accepts it, writes exactly one 16-bit unit (4 bytes of room down
    // to 2) and that unit equals ours. In windows-1251 byte 0xCF comes out as 1F 04, which joins
    // to 0x041F.
    if (iconv(cd, &pin, &inLeft, &pout, &outLeft) != static_cast<size_t>(-1) && outLeft == 2 &&
        (static_cast<uint8_t>(out[0]) | (static_cast<uint8_t>(out[1]) << 8)) == ours) {
      usable.push_back(byte);
    }
  }
  iconv_close(cd);
  std::vector<uint8_t> bytes(count);
  // A fixed seed makes every run, and both encoders, work on the same text.
  uint32_t seed = 2024;
  for (uint8_t& b : bytes) {
    seed = seed * 1103515245u + 12345u;
    // Takes the upper half of the seed because the low bits of such a generator repeat after short
    // cycles. The first step gives 131874305, whose upper half is 2012; with all 256 bytes usable
    // that picks index 220.
    b = usable[(seed >> 16) % usable.size()];
  }
  // Each usable byte decodes to one unit, so count units hold the whole text.
  std::vector<KivWChar> units(count);
  Charset_Decode(&c, units.data(), static_cast<int>(count), bytes.data(), static_cast<int>(count),
                 nullptr);
  return units;
}

// The text is prepared before the loop, so only encoding is timed.
void CharsetEncode(benchmark::State& state, const char* name, const char* iconvName) {
  pelk::LinkedHost helper;
  const std::vector<KivWChar> units = RandomUnits(name, iconvName, 64 << 10);
  CharsetConv c{};
  Charset_Init(&c, 0);
  Charset_Select(&c, name, static_cast<int>(strlen(name)));
  // One byte per unit is enough, because RandomUnits yields only characters that came from a
  // single byte of this charset.
  std::vector<uint8_t> out(units.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(Charset_Encode(&c, out.data(), static_cast<int>(out.size()),
                                            units.data(), static_cast<int>(units.size()), nullptr));
  }
  // Counts units, which equals the bytes written and is half the bytes read. IconvEncode counts
  // the same way, so the rates compare directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * units.size()));
}

void IconvEncode(benchmark::State& state, const char* name, const char* iconvName) {
  // Needed although iconv does the timed work, because RandomUnits runs our own decoder; the other
  // users of the Charset functions set up a host first as well.
  pelk::LinkedHost helper;
  std::vector<KivWChar> units = RandomUnits(name, iconvName, 64 << 10);
  std::vector<char> out(units.size() + 16);
  iconv_t cd = iconv_open(iconvName, "UTF-16LE");
  for (auto _ : state) {
    char* in = reinterpret_cast<char*>(units.data());
    char* o = out.data();
    // iconv counts its input in bytes, so 65536 units are passed as 131072. Reading them as
    // UTF-16LE relies on a little-endian machine.
    size_t inLeft = units.size() * sizeof(KivWChar), outLeft = out.size();
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    benchmark::DoNotOptimize(iconv(cd, &in, &inLeft, &o, &outLeft));
  }
  iconv_close(cd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * units.size()));
}

// Every table charset's encoder beside iconv's, on random characters of the charset.
BENCHMARK_CAPTURE(CharsetEncode, Cp1250, "windows-1250", "CP1250");
// Both benchmarks of a pair take both names: the first selects our table, the second iconv's, and
// RandomUnits needs the two to build the text. The names must mean the same charset, or few bytes
// would be usable.
BENCHMARK_CAPTURE(IconvEncode, Cp1250, "windows-1250", "CP1250");
BENCHMARK_CAPTURE(CharsetEncode, Cp1251, "windows-1251", "CP1251");
BENCHMARK_CAPTURE(IconvEncode, Cp1251, "windows-1251", "CP1251");
BENCHMARK_CAPTURE(CharsetEncode, Cp1252, "windows-1252", "CP1252");
BENCHMARK_CAPTURE(IconvEncode, Cp1252, "windows-1252", "CP1252");
BENCHMARK_CAPTURE(CharsetEncode, Iso8859_1, "ISO-8859-1", "ISO-8859-1");
BENCHMARK_CAPTURE(IconvEncode, Iso8859_1, "ISO-8859-1", "ISO-8859-1");
BENCHMARK_CAPTURE(CharsetEncode, Iso8859_2, "ISO-8859-2", "ISO-8859-2");
BENCHMARK_CAPTURE(IconvEncode, Iso8859_2, "ISO-8859-2", "ISO-8859-2");
BENCHMARK_CAPTURE(CharsetEncode, Iso8859_5, "ISO-8859-5", "ISO-8859-5");
BENCHMARK_CAPTURE(IconvEncode, Iso8859_5, "ISO-8859-5", "ISO-8859-5");
BENCHMARK_CAPTURE(CharsetEncode, Koi8r, "KOI8-R", "KOI8-R");
BENCHMARK_CAPTURE(IconvEncode, Koi8r, "KOI8-R", "KOI8-R");

}  // namespace

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
