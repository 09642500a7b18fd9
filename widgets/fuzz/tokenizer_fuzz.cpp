// Fuzz target for the HTML tokenizer: any input, fed whole and in two pieces, must give the same
// document, and every walk over that document (token walks both ways, element ends, enclosing
// elements, attribute and text reads, element iteration, the cursor's moves) must end inside the
// buffer. A document cut by a full buffer or ended inside a tag may miss element ends, so
// balance is not required; an element end without its start is.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "DoxPos.h"
#include "DoxTokenizer.h"
#include "HtmlTables.h"
#include "LinkedHost.h"
#include "dox.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "tokenizer invariant broken: %s\n", what);
    abort();
  }
}

inline bool IsStructure(uint8_t b) { return b >= DOX_START && b <= DOX_CONTENT; }

std::vector<uint8_t> Parse(DoxDoc* doc, const uint8_t* data, size_t size, size_t split) {
  DoxTokenizer tok;
  DoxTok_Begin(&tok, doc);
  DoxTok_Feed(&tok, data, static_cast<int>(split));
  DoxTok_Feed(&tok, data + split, static_cast<int>(size - split));
  DoxTok_Finish(&tok);
  return std::vector<uint8_t>(doc->pText, doc->pText + doc->nUsed);
}

// The byte format's guarantees to readers, and the element starts found.
std::vector<int> CheckFormat(const DoxDoc* doc) {
  const uint8_t* t = doc->pText;
  int used = static_cast<int>(doc->nUsed);
  Check(doc->nUsed < doc->nCapacity || doc->nCapacity == 0, "length within capacity");
  Check(t[-1] == DOX_START && t[used] == DOX_END, "sentinels");
  std::vector<int> starts;
  int depth = 0;
  for (int i = 0; i < used; ++i) {
    if (t[i] == DOX_END) Check(--depth >= 0, "no element end without its start");
    if (t[i] != DOX_START) continue;
    ++depth;
    starts.push_back(i);
    Check(i + 1 < used && t[i + 1] >= DOX_CODE_BASE && t[i + 1] < DOX_CODE_BASE + TAG_COUNT,
          "known tag byte");
    // Attributes: a known code, then 0x06 or a value whose zero lies inside the document.
    int p = i + 2;
    while (p < used && !IsStructure(t[p])) {
      Check(t[p] >= DOX_CODE_BASE && t[p] < DOX_CODE_BASE + ATTR_COUNT, "known attribute code");
      ++p;
      Check(p < used, "attribute has a value or its marker");
      if (t[p] == DOX_NOVALUE) {
        ++p;
        continue;
      }
      while (p < used && t[p] != 0) ++p;
      Check(p < used, "value terminated inside the document");
      ++p;
    }
    i = p - 1;
  }
  return starts;
}

void CheckStoreWalks(DoxDoc* doc, const std::vector<int>& starts) {
  const uint8_t* t = doc->pText;
  int used = static_cast<int>(doc->nUsed);
  int forward = 0;
  for (int pos = 0; pos < used; ++forward) {
    int next = Dox_NextTokenOffset(doc, pos);
    Check(next > pos && next <= used, "forward walk advances inside the document");
    pos = next;
  }
  int backward = 0;
  for (int pos = used; pos > 0; ++backward) {
    int prev = Dox_PrevTokenOffset(doc, pos);
    Check(prev < pos && prev >= 0, "backward walk retreats inside the document");
    pos = prev;
  }
  Check(forward == backward, "walks agree");
  char text[64];
  // Element ends, enclosing elements and texts walk over much of the document each: a sample of
  // at most 8 elements keeps a run linear in the input.
  size_t stride = starts.size() / 8 + 1;
  for (size_t k = 0; k < starts.size(); k += stride) {
    int s = starts[k];
    int end = Dox_ElementEnd(doc, s);
    Check(end > s && end <= used, "element end inside the document");
    int enclosing = Dox_FindEnclosing(doc, s, t[s + 1] - DOX_CODE_BASE);
    Check(enclosing < s, "enclosing element before the position");
    int len = Dox_GetText(doc, s, nullptr, 0);
    Check(len >= 1 && len <= used + 1, "text length");
    Check(Dox_GetText(doc, s, text, sizeof text) < static_cast<int>(sizeof text), "text copy");
    for (int a : {ATTR_HREF, ATTR_VALUE, ATTR_TYPE, ATTR_NAME, ATTR_WIDTH}) {
      const uint8_t* v = Dox_FindAttr(t + s, a);
      if (!v) continue;
      Check(v > t + s + 1 && v < t + used, "attribute value inside the document");
      if (*v != DOX_NOVALUE)
        Check(strlen(reinterpret_cast<const char*>(v)) < size_t(t + used - v),
              "attribute value ends inside the document");
    }
  }
  DoxIter it;
  DoxIter_Begin(&it, doc, -1);
  int elements = 0;
  while (DoxIter_NextElement(&it)) {
    Check(it.pos >= 0 && it.pos < used && t[it.pos] == DOX_START, "iteration finds starts");
    Check(++elements <= static_cast<int>(starts.size()), "iteration ends");
  }
}

void CheckCursor(DoxDoc* doc) {
  int used = static_cast<int>(doc->nUsed);
  IDoxPos* c = DoxPos_New(doc, 0);
  Check(c != nullptr, "cursor");
  // Every token once, forward with NextNode and back with PrevNode; the reads and the sibling
  // and parent moves from a sample of at most 8 tokens (a move may walk over much of the
  // document).
  int tokens = 0;
  for (int pos = 0; pos < used; pos = Dox_NextTokenOffset(doc, pos)) ++tokens;
  int stride = tokens / 8 + 1;
  int depth = 0, steps = 0;
  KivWChar wide[32];
  static const KivWChar kHref[] = {'h', 'r', 'e', 'f', 0};
  do {
    int pos = DoxPos_GetPos(c);
    Check(pos >= 0 && pos < (used ? used : 1), "cursor inside the document");
    Check(++steps <= used + 1, "forward node walk ends");
    if (steps % stride) continue;
    c->pvt->GetTagName(c, wide, 32);
    c->pvt->GetNodeText(c, wide, 32, 0, nullptr);
    c->pvt->GetAttrValueAt(c, 0, wide, 32);
    c->pvt->GetAttrValueByName(c, kHref, wide, 32);
    IDoxPos* probe = nullptr;
    Check(c->pvt->Clone(c, &probe) == 0, "clone");
    for (int k = 0; k < 4 && probe->pvt->NextSibling(probe); ++k)
      Check(DoxPos_GetPos(probe) < used, "next sibling inside the document");
    for (int k = 0; k < 4 && probe->pvt->PrevSibling(probe); ++k)
      Check(DoxPos_GetPos(probe) >= 0, "previous sibling inside the document");
    for (int k = 0; k < 4 && probe->pvt->Parent(probe); ++k)
      Check(DoxPos_GetPos(probe) >= 0 && DoxPos_GetPos(probe) < used, "parent inside");
    if (probe->pvt->FirstChild(probe)) Check(DoxPos_GetPos(probe) < used, "child inside");
    probe->pvt->Release(probe);
  } while (c->pvt->NextNode(c, &depth));
  steps = 0;
  while (c->pvt->PrevNode(c, &depth)) {
    Check(DoxPos_GetPos(c) >= 0, "backward node walk stays inside");
    Check(++steps <= used + 1, "backward node walk ends");
  }
  c->pvt->Release(c);
}

// The device encoding of the run: none, or one of the three double-byte device kinds.
uint16_t DeviceEncoding(const uint8_t* data, size_t size) {
  static const uint16_t kEncodings[] = {0, CHARSET_DEVICE_DBCS, CHARSET_DEVICE_SJIS,
                                        CHARSET_DEVICE_KSC};
  return size > 1 ? kEncodings[data[1] & 3] : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  pelk::LinkedHost helper;
  DoxDoc doc{};
  // The first byte picks a small buffer, so truncation is exercised, or one that holds any
  // document this input gives (every source byte gives at most two document bytes, and the
  // finish closes at most 40 elements): the default size, or less when that is enough, since a
  // fresh 8 KB block per run costs more than the parse.
  uint32_t roomy = static_cast<uint32_t>(2 * size + 2 * DOXTOK_MAX_DEPTH + 2);
  uint32_t bufSize = (size > 0 && (data[0] & 1))   ? 2u + data[0]
                     : roomy < DOX_DEFAULT_BUFSIZE ? roomy
                                                   : DOX_DEFAULT_BUFSIZE;
  if (Dox_Resize(&doc, bufSize, TRUE) != 0) return 0;
  Charset_Init(&doc.conv, DeviceEncoding(data, size));
  std::vector<uint8_t> whole = Parse(&doc, data, size, size);
  std::vector<int> starts = CheckFormat(&doc);
  CheckStoreWalks(&doc, starts);
  CheckCursor(&doc);
  size_t split = size ? (static_cast<size_t>(data[size - 1]) * 131) % (size + 1) : 0;
  Charset_Init(&doc.conv, DeviceEncoding(data, size));
  Check(Parse(&doc, data, size, split) == whole, "split feeding gives the same document");
  Dox_Free(&doc);
  Check(helper.LiveBlocks() == 0, "no leaks");
  return 0;
}
