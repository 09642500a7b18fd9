// Fuzz target for the HTML tokenizer: any input, fed whole and in two pieces, must give the same
// balanced document inside the buffer, walkable forwards and backwards.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "DoxTokenizer.h"
#include "HtmlTables.h"
#include "TestHelper.h"
#include "dox.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "tokenizer invariant broken: %s\n", what);
    abort();
  }
}

std::vector<uint8_t> Parse(DoxDoc* doc, const uint8_t* data, size_t size, size_t split) {
  DoxTokenizer tok;
  DoxTok_Begin(&tok, doc);
  DoxTok_Feed(&tok, data, static_cast<int>(split));
  DoxTok_Feed(&tok, data + split, static_cast<int>(size - split));
  DoxTok_Finish(&tok);
  return std::vector<uint8_t>(doc->pText, doc->pText + doc->nUsed);
}

void CheckDocument(DoxDoc* doc) {
  const uint8_t* t = doc->pText;
  int used = static_cast<int>(doc->nUsed);
  Check(doc->nUsed < doc->nCapacity || doc->nCapacity == 0, "length within capacity");
  Check(t[-1] == DOX_START && t[used] == DOX_END, "sentinels");
  int depth = 0;
  for (int i = 0; i < used; ++i) {
    if (t[i] == DOX_START) {
      Check(i + 1 < used && t[i + 1] >= DOX_CODE_BASE && t[i + 1] < DOX_CODE_BASE + TAG_COUNT,
            "known tag byte");
      ++depth;
    } else if (t[i] == DOX_END) {
      Check(--depth >= 0, "no end without a start");
    }
  }
  Check(depth == 0, "balanced");
  // Token walks terminate and meet.
  int forward = 0;
  for (int pos = 0; pos < used; ++forward) {
    int next = Dox_NextTokenOffset(doc, pos);
    Check(next > pos, "forward walk advances");
    pos = next;
  }
  int backward = 0;
  for (int pos = used; pos > 0; ++backward) {
    int prev = Dox_PrevTokenOffset(doc, pos);
    Check(prev < pos, "backward walk retreats");
    pos = prev;
  }
  Check(forward == backward, "walks agree");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  kivtest::HelperTable helper;
  DoxDoc doc{};
  // The first byte picks a small or the default buffer, so truncation is exercised too.
  uint32_t bufSize = (size > 0 && (data[0] & 1)) ? 64 + data[0] : DOX_DEFAULT_BUFSIZE;
  if (Dox_Resize(&doc, bufSize, TRUE) != 0) return 0;
  Charset_Init(&doc.conv, size > 1 && (data[1] & 3) == 3 ? CHARSET_DEVICE_SJIS : 0);
  std::vector<uint8_t> whole = Parse(&doc, data, size, size);
  CheckDocument(&doc);
  size_t split = size ? (static_cast<size_t>(data[size - 1]) * 131) % (size + 1) : 0;
  Charset_Init(&doc.conv, size > 1 && (data[1] & 3) == 3 ? CHARSET_DEVICE_SJIS : 0);
  Check(Parse(&doc, data, size, split) == whole, "split feeding gives the same document");
  Dox_Free(&doc);
  Check(helper.LiveBlocks() == 0, "no leaks");
  return 0;
}
