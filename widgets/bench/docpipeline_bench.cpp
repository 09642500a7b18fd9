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
  const std::string head =
      "<html><head><title>Bench</title><meta http-equiv=Content-Type "
      "content=\"text/html; charset=ISO-8859-1\"></head><body>";
  const std::string block =
      "<h2>Section</h2><p class=\"intro\">Some text &amp; more text with a "
      "<a href=\"/page?id=1&amp;x=2\">link</a>, &lt;escaped&gt; &#233; &eacute; "
      "and <b>bold</b> <i>words</i>.</p>\n<ul><li>one<li>two<li>three</ul>"
      "<table border=1><tr><td>a<td>b<tr><td>c<td>d</table>"
      "<form action=/f><input type=text name=q value=\"x\"><input type=checkbox checked>"
      "</form><!-- a comment --><script>var a = 1 < 2;</script>\n";
  std::string page = head;
  while (page.size() + block.size() < bytes) page += block;
  return page + "</body></html>";
}

std::string MakeText(size_t bytes, bool utf8) {
  std::string s;
  const std::string word = utf8 ? "Hello \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 "
                                : "Hello \xCF\xF0\xE8\xE2\xE5\xF2 ";
  while (s.size() + word.size() < bytes) s += word;
  return s;
}

void BM_TokenizerPage(benchmark::State& state) {
  pelk::LinkedHost helper;
  std::string page = MakePage(static_cast<size_t>(state.range(0)));
  DoxDoc doc{};
  Dox_Resize(&doc, DOX_MAX_BUFSIZE, TRUE);
  Charset_Init(&doc.conv, 0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(DoxTok_ParseString(&doc, page.data(), static_cast<int>(page.size())));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
  Dox_Free(&doc);
}
BENCHMARK(BM_TokenizerPage)->Arg(4 << 10)->Arg(48 << 10);

void BM_Libxml2HtmlPage(benchmark::State& state) {
  std::string page = MakePage(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    htmlDocPtr d = htmlReadMemory(page.data(), static_cast<int>(page.size()), nullptr, "ISO-8859-1",
                                  HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
    benchmark::DoNotOptimize(d);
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
    gumbo_destroy_output(&kGumboDefaultOptions, out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_GumboPage)->Arg(4 << 10)->Arg(48 << 10);

void CharsetDecode(benchmark::State& state, const char* name, bool utf8) {
  pelk::LinkedHost helper;
  CharsetConv c{};
  Charset_Init(&c, 0);
  Charset_Select(&c, name, static_cast<int>(strlen(name)));
  std::string text = MakeText(64 << 10, utf8);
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
  std::vector<char> out(text.size() * 2 + 16);
  iconv_t cd = iconv_open("UTF-16LE", name);
  for (auto _ : state) {
    char* in = text.data();
    char* o = out.data();
    size_t inLeft = text.size(), outLeft = out.size();
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    benchmark::DoNotOptimize(iconv(cd, &in, &inLeft, &o, &outLeft));
  }
  iconv_close(cd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_CharsetDecodeUtf8(benchmark::State& s) { CharsetDecode(s, "UTF-8", true); }
void BM_IconvDecodeUtf8(benchmark::State& s) { IconvDecode(s, "UTF-8", true); }
void BM_CharsetDecodeCp1251(benchmark::State& s) { CharsetDecode(s, "windows-1251", false); }
void BM_IconvDecodeCp1251(benchmark::State& s) { IconvDecode(s, "CP1251", false); }
BENCHMARK(BM_CharsetDecodeUtf8);
BENCHMARK(BM_IconvDecodeUtf8);
BENCHMARK(BM_CharsetDecodeCp1251);
BENCHMARK(BM_IconvDecodeCp1251);

}  // namespace

BENCHMARK_MAIN();
