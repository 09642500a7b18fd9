// The bidi text utility.
#include "FontBidiUtil.h"

#include <algorithm>

#include "KitObject.h"
#include "KivHelper.h"

namespace {

// One allocation carries the object, both of its interfaces and their tables. An IFontBidiUtil
// pointer is the address of the object itself, while an IBidiHandler pointer is the address of
// pvtHandler. pSelf must stay directly after pvtHandler, because OfHandler reads the second word
// behind a handler pointer to find the object. Both interfaces share nRefs.
struct FontBidiUtil {
  const IFontBidiUtilVtbl* pvt;
  uint32_t nRefs;
  const IBidiHandlerVtbl* pvtHandler;
  FontBidiUtil* pSelf;
  IBidiHandlerVtbl vtHandler;
  IFontBidiUtilVtbl vt;
};

inline FontBidiUtil* Me(IFontBidiUtil* po) { return reinterpret_cast<FontBidiUtil*>(po); }
inline FontBidiUtil* OfHandler(IBidiHandler* po) {
  return reinterpret_cast<FontBidiUtil* const*>(po)[1];
}
inline IFontBidiUtil* Face(FontBidiUtil* me) { return reinterpret_cast<IFontBidiUtil*>(me); }

// The cut-offs rely on the order of BidiType: L to LRO give 0, R to RLO give 1, PDF to BN give 2,
// and B onwards gives 3.
int Group(int type) {
  if (type <= BIDI_LRO) return 0;
  if (type <= BIDI_RLO) return 1;
  if (type <= BIDI_BN) return 2;
  return 3;
}

// A negative len means the text ends at a zero character; text must not be null here.
int Length(const KivWChar* text, int len) {
  if (len >= 0) return len;
  int n = 0;
  while (text[n]) ++n;
  return n;
}

// Characters of text that fit in the width, and their width.
int Measure(IFont* font, const KivWChar* text, int count, int width, int* pFits, int* pWidth) {
  int fits = 0, w = 0;
  // An empty run is answered without calling the font. When the font fails, neither output is
  // written.
  if (count <= 0) {
    *pFits = 0;
    *pWidth = 0;
    return 0;
  }
  int r = IFONT_MeasureText(font, text, count, width, &fits, &w);
  if (r) return r;
  *pFits = fits;
  *pWidth = w;
  return 0;
}

uint32_t F_AddRef(IFontBidiUtil* po) { return ++Me(po)->nRefs; }
uint32_t F_Release(IFontBidiUtil* po) {
  FontBidiUtil* me = Me(po);
  // An extra release at zero returns 0 and does not wrap the count.
  if (me->nRefs == 0) return 0;
  if (--me->nRefs) return me->nRefs;
  // This frees both tables too, so handler pointers die together with the main interface.
  FREE(me);
  return 0;
}
int F_QueryInterface(IFontBidiUtil* po, KivClsId id, void** ppo) {
  FontBidiUtil* me = Me(po);
  if (id == KIVIID_FONTBIDIUTIL) {
    *ppo = me;
  } else if (id == KIVIID_HANDLER) {
    *ppo = &me->pvtHandler;
  } else {
    *ppo = nullptr;
    return 3;
  }
  ++me->nRefs;
  return 0;
}

// Scans from start up to the first character of group 0 or 1. If there is none, the group of the
// last character scanned is returned, and an empty range gives 3. "12ab" passes two digits of
// group 2 and stops at "a" with 0.
int F_GetDirection(IFontBidiUtil*, const KivWChar* text, int len, int start, int* pType) {
  if (pType) *pType = BIDI_NONE;
  if (!text) return -1;
  len = Length(text, len);
  int group = 3;
  for (int i = std::max(start, 0); i < len; ++i) {
    int t = Bidi_TypeOf(text[i]);
    group = Group(t);
    if (group <= 1) break;
  }
  // A type is reported only for text of exactly one character; otherwise pType keeps BIDI_NONE.
  if (len == 1 && pType) *pType = Bidi_TypeOf(text[0]);
  return group;
}

int F_Unsupported(IFontBidiUtil*) { return 20; }

// Skips the characters that fit in used, then counts how many of the rest go on a line of
// lineWidth. The count starts after the skipped characters, while pEndX includes used.
int F_FitLine(IFontBidiUtil*, IFont* font, const KivWChar* text, int len, int used, int lineWidth,
              int* pEndX, int* pCount) {
  if (!font || !text) return 14;
  len = Length(text, len);
  int skip = 0, skipW = 0;
  int r = Measure(font, text, len, used, &skip, &skipW);
  if (r) return r;
  const KivWChar* rest = text + skip;
  int left = len - skip;
  if (left <= 0) {
    if (pEndX) *pEndX = 0;
    if (pCount) *pCount = 0;
    return 0;
  }
  int n = 0, w = 0;
  r = Measure(font, rest, left, lineWidth, &n, &w);
  if (r) return r;
  int before = n;
  for (int i = 0; i < n; ++i) {
    // A line feed inside the fitting part ends the line and is not counted: "hel\nlo world" gives
    // 3.
    if (rest[i] == 10) {
      n = i;
      break;
    }
  }
  // Only reached when no line feed cut the line and text remains. A blank just after the fitting
  // part is taken into the line, even though the width then exceeds lineWidth.
  if (n == before && n < left) {
    if (rest[n] >= 1 && rest[n] <= 32) {
      ++n;
    } else {
      // Backs up to just after the last blank. With room for 8 characters, "hello world" goes from
      // 8 to 6. Without a blank k reaches 0 and the word is split at n.
      int k = n;
      while (k > 0 && !(rest[k - 1] >= 1 && rest[k - 1] <= 32)) --k;
      if (k > 0) n = k;
    }
  }
  // w still belongs to the old count, so the shortened or extended run is measured again.
  if (n != before) {
    int fits = 0;
    r = Measure(font, rest, n, 0x7FFF, &fits, &w);
    if (r) return r;
  }
  if (pEndX) *pEndX = used + w;
  if (pCount) *pCount = n;
  return 0;
}

int CharAtX(IFont* font, const KivWChar* text, int len, int x, int* pIndex, int* pTrailing) {
  if (!font || !text || !pIndex) return 14;
  len = Length(text, len);
  int n = 0, w = 0;
  int r = Measure(font, text, len, x, &n, &w);
  if (r) return r;
  int trailing;
  // An x exactly on a right edge belongs to the character before it: at 6 px a character, x = 12
  // gives index 1, trailing 1.
  if (w == x && n > 0) {
    *pIndex = n - 1;
    trailing = 1;
  } else {
    // Never past the last character (and never -1 at x = 0).
    *pIndex = std::min(n, std::max(len - 1, 0));
    int cw = 0, one = 0;
    if (n < len) {
      r = Measure(font, text + n, 1, 0x7FFF, &one, &cw);
      if (r) return r;
    }
    // Doubling the offset avoids halving an odd width. For a 6 px character starting at 12, x = 15
    // compares 6 < 6 and stays leading, while 16 gives 6 < 8 and is trailing.
    trailing = (n < len && cw < 2 * (x - w)) ? 1 : 0;
  }
  if (pTrailing) *pTrailing = trailing;
  return 0;
}

int F_CharAtX(IFontBidiUtil*, IFont* font, const KivWChar* text, int len, int x, int* pIndex) {
  return CharAtX(font, text, len, x, pIndex, nullptr);
}

int F_CharExtent(IFontBidiUtil*, IFont* font, const KivWChar* text, int len, int index,
                 KivRect* pOut) {
  if (!font || !text) return -1;
  len = Length(text, len);
  if (index < 0 || index >= len) return 1;
  int fits = 0, x = 0, w = 0;
  // The width of the text before index is the character's left edge; index 0 gives 0.
  int r = Measure(font, text, index, 0x7FFFFFFF, &fits, &x);
  if (r) return r;
  r = Measure(font, text + index, 1, 0x7FFFFFFF, &fits, &w);
  if (r) return r;
  if (pOut) *pOut = KivRect{static_cast<int16_t>(x), 0, static_cast<int16_t>(w), 0};
  return 0;
}

int CaretX(IFont* font, const KivWChar* text, int len, int index, int* pX) {
  // Unlike the other measuring calls, a negative len is refused here rather than counted.
  if (!font || !text || !pX || len < 0) return 14;
  // An index past the end puts the caret after the last character, and a negative one puts it at
  // 0.
  int n = std::min(len, index);
  int fits = 0, w = 0;
  int r = Measure(font, text, n, 0x7FFF, &fits, &w);
  *pX = r ? 0 : w;
  return r;
}

int F_CaretX(IFontBidiUtil*, IFont* font, const KivWChar* text, int len, int index, int* pX) {
  return CaretX(font, text, len, index, pX);
}

// Plain addition without clamping; text is checked for null but not read.
int F_AddIndex(IFontBidiUtil*, IFont*, const KivWChar* text, int, int index, int offset,
               int* pOut) {
  if (!text || !pOut) return 14;
  *pOut = index + offset;
  return 0;
}

uint32_t H_AddRef(IBidiHandler* po) { return F_AddRef(Face(OfHandler(po))); }
uint32_t H_Release(IBidiHandler* po) { return F_Release(Face(OfHandler(po))); }
int H_QueryInterface(IBidiHandler* po, KivClsId id, void** ppo) {
  return F_QueryInterface(Face(OfHandler(po)), id, ppo);
}
boolean H_HandleEvent(IBidiHandler*, KivEvent evt, uint16_t wp, KivEventParam dwp) {
  if (evt != EVT_WDG_GETPROPERTY || wp != PROP_EXTENDED || !dwp) return FALSE;
  auto* p = reinterpret_cast<const WExtProp*>(dwp);
  if (!p->pValue) return FALSE;
  // Both the id and the exact record size must match before pValue is cast.
  if (p->id == WPROP_BIDI_CHARATX && p->size == sizeof(BidiCharAtXQuery)) {
    auto* q = static_cast<BidiCharAtXQuery*>(p->pValue);
    int index = 0, trailing = 0;
    // Results go to locals first, so the caller's outputs stay untouched on failure and may each
    // be null.
    if (CharAtX(q->font, q->text, q->len, q->x, &index, &trailing) != 0) return FALSE;
    if (q->pIndex) *q->pIndex = index;
    if (q->pTrailing) *q->pTrailing = trailing;
    return TRUE;
  }
  if (p->id == WPROP_BIDI_CARETX && p->size == sizeof(BidiCaretXQuery)) {
    auto* q = static_cast<BidiCaretXQuery*>(p->pValue);
    int x = 0;
    if (CaretX(q->font, q->text, q->len, q->index + q->offset, &x) != 0) return FALSE;
    if (q->pX) *q->pX = x;
    return TRUE;
  }
  return FALSE;
}
void H_SetHandler(IBidiHandler*, HandlerDesc*) {}

}  // namespace

int Bidi_TypeOf(KivWChar c) {
  // The ranges are sorted by first code point; the last real range runs to U+FFFF.
  int lo = 0, hi = kBidiRangeCount - 2;
  while (lo < hi) {
    // Rounding up matters: with hi = lo + 1, rounding down would give mid = lo and the loop would
    // not end.
    int mid = (lo + hi + 1) / 2;
    if (kBidiRanges[mid][1] <= c)
      lo = mid;
    else
      hi = mid - 1;
  }
  return kBidiRanges[lo][0] & 0xFF;
}

int FontBidiUtil_New(void*, IFontBidiUtil** ppOut) {
  if (!ppOut) return 1;
  *ppOut = nullptr;
  auto* me = static_cast<FontBidiUtil*>(MALLOC(sizeof(FontBidiUtil)));
  if (!me) return 2;
  MARKALLOC(me, "FontBidiUtil", __LINE__);
  me->nRefs = 1;
  // The initialisers are positional and must follow the member order of IFontBidiUtilVtbl.
  me->vt = IFontBidiUtilVtbl{F_AddRef,      F_Release,     F_QueryInterface, F_GetDirection,
                             F_Unsupported, F_Unsupported, F_FitLine,        F_CharAtX,
                             F_CharExtent,  F_CaretX,      F_AddIndex};
  // The table pointers and pSelf point into this same block, so it must not be copied or moved.
  me->pvt = &me->vt;
  me->vtHandler =
      IBidiHandlerVtbl{H_AddRef, H_Release, H_QueryInterface, H_HandleEvent, H_SetHandler};
  me->pvtHandler = &me->vtHandler;
  me->pSelf = me;
  *ppOut = Face(me);
  return 0;
}
