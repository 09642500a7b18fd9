// The border: per-state stores, properties, geometry, drawing and the hit-test mask.
#include "Border.h"

#include <algorithm>
#include <cstdlib>

#include "Bitmap32.h"
#include "DrawShapes.h"
#include "DrawUtil.h"
#include "KitObject.h"
#include "KivHelper.h"

namespace {

// ---- Per-state stores --------------------------------------------------------------------------

int Count(const StateValues& sv) { return sv.meta & 0x7F; }
// Meaningful only while Count() is non-zero. With a count of 0 the word is the value itself, not a
// pointer.
uint32_t* Array(const StateValues& sv) { return reinterpret_cast<uint32_t*>(sv.word); }

// The count is the highest index in the array, which holds count + 1 values. States past it read
// the last entry: with a count of 1, states 2 and 3 both read entry 1.
uint32_t Read(const StateValues& sv, int i) {
  int n = Count(sv);
  if (n == 0) return static_cast<uint32_t>(sv.word);
  return Array(sv)[std::min(i, n)];
}

// Stores one state's value, growing the store when needed. On a fresh store with value A, writing
// V to state 2 gives [A, A, V], and state 3 then reads V too. After WriteAll the 0x80 mark makes
// the array full length at once, so writing V to state 1 gives [A, V, A, A] and states 2 and 3
// keep A.
int Write(StateValues& sv, int i, uint32_t v) {
  i = std::clamp(i, 0, 3);
  int n = Count(sv);
  int want = n;
  if ((sv.meta & 0x80) && n < 3) want = 3;
  if (!(sv.meta & 0x80) && n < i) want = i;
  if (want != n || (n == 0 && i > 0)) {
    // Read before the reallocation, which may move the old array. It is the value every state past
    // the old end was reading, so the new entries start with it and no state changes by growing.
    uint32_t last = Read(sv, n);
    uint32_t* old = n ? Array(sv) : nullptr;
    auto* arr = static_cast<uint32_t*>(
        KIV_HELPER()->Realloc(old, static_cast<uint32_t>((want + 1) * sizeof(uint32_t))));
    // Nothing in the store has been touched yet, so on failure it keeps its old count and values.
    if (!arr) return 2;
    MARKALLOC(arr, "border", __LINE__);
    // The inline value becomes state 0's entry; up to here it lived in the word that is about to
    // hold the array pointer.
    if (n == 0) arr[0] = last;
    for (int k = n + 1; k <= want; ++k) arr[k] = last;
    sv.word = reinterpret_cast<uintptr_t>(arr);
    // The 0x80 mark survives growth; only WriteAll sets it and only FreeValues clears it.
    sv.meta = static_cast<uint8_t>((sv.meta & 0x80) | want);
    n = want;
  }
  if (n == 0)
    sv.word = v;
  else
    Array(sv)[i] = v;
  return 0;
}

// Gives all states one value and drops any per-state ones. The array has to be freed first,
// because the word that points to it is overwritten.
void WriteAll(StateValues& sv, uint32_t v) {
  if (Count(sv)) FREE(Array(sv));
  sv.word = v;
  sv.meta = 0x80;
}

void FreeValues(StateValues& sv) {
  if (Count(sv)) FREE(Array(sv));
  sv.word = 0;
  sv.meta = 0;
}

// Every stored colour gets the alpha.
void SetAlphaAll(StateValues& sv, uint32_t alpha) {
  // The alpha is merged in without masking, so it must already be 0..255. Colour channels are
  // kept, and in an array every state is changed, which is why the loop runs through index n.
  int n = Count(sv);
  if (n == 0) {
    sv.word = (sv.word & 0xFFFFFF00u) | alpha;
    return;
  }
  for (int i = 0; i <= n; ++i) Array(sv)[i] = (Array(sv)[i] & 0xFFFFFF00u) | alpha;
}

// Works like the colour stores: n is the highest index in arr, and 0 means the single inline entry
// serves all states.
ShadowEntry ReadShadow(const ShadowValues& s, int i) {
  return s.n == 0 ? s.one : s.arr[std::min(i, static_cast<int>(s.n))];
}

// There is no full-length mark here, so the array grows only to the state written and later states
// follow its last entry. With n = 0, writing state 0 replaces the shared entry and so changes all
// states.
int WriteShadow(ShadowValues& s, int i, ShadowEntry e) {
  i = std::clamp(i, 0, 3);
  if (s.n == 0 && i == 0) {
    s.one = e;
    return 0;
  }
  if (s.n < i) {
    // Taken by value, as the reallocation may move the block that holds it.
    ShadowEntry last = ReadShadow(s, s.n);
    auto* arr = static_cast<ShadowEntry*>(KIV_HELPER()->Realloc(
        s.n ? s.arr : nullptr, static_cast<uint32_t>((i + 1) * sizeof(ShadowEntry))));
    if (!arr) return 2;
    MARKALLOC(arr, "border", __LINE__);
    if (s.n == 0) arr[0] = last;
    for (int k = s.n + 1; k <= i; ++k) arr[k] = last;
    s.arr = arr;
    s.n = static_cast<uint8_t>(i);
  }
  s.arr[i] = e;
  return 0;
}

// ---- Edge widths -------------------------------------------------------------------------------

// The allocation flag the per-edge block is requested with (the size is in the low bits).
constexpr uint32_t kMallocFlag = 0x80000000u;

// Maps a single edge bit to its slot: 1 top, 2 bottom, 4 left, 8 right. Anything else, including 0
// and combinations such as 15, gives -1.
int EdgeIndex(int mask) {
  return mask == 1 ? 0 : mask == 2 ? 1 : mask == 4 ? 2 : mask == 8 ? 3 : -1;
}

// Until some edge differs, one active and inactive pair serves all four. Afterwards the block
// holds pairs by edge, so the right edge (3) has its active width at index 6 and its inactive one
// at 7.
int32_t Width(const EdgeWidths& w, int edge, bool active) {
  if (w.perEdge) return w.perEdge[2 * edge + (active ? 0 : 1)];
  return active ? w.active : w.inactive;
}

// which: 1 active, 2 inactive, 3 both.
int SetWidths(EdgeWidths& w, int mask, int which, int32_t v) {
  // All edges together can stay in the shared pair. Once the block exists it is never folded back,
  // and even a mask of 15 writes into it.
  if (mask == 15 && !w.perEdge) {
    if (which & 1) w.active = v;
    if (which & 2) w.inactive = v;
    return 0;
  }
  if (!w.perEdge) {
    // Four (active, inactive) pairs of 32-bit widths.
    auto* block = static_cast<int32_t*>(MALLOC(kMallocFlag | (8 * sizeof(int32_t))));
    if (!block) return 2;
    // Seeds every edge from the shared pair so that edges outside the mask keep their widths. From
    // 2 and 1, setting both top widths to 5 gives 5,5, 2,1, 2,1, 2,1.
    for (int e = 0; e < 4; ++e) {
      block[2 * e] = w.active;
      block[2 * e + 1] = w.inactive;
    }
    w.perEdge = block;
  }
  for (int e = 0; e < 4; ++e) {
    if (!(mask & (1 << e))) continue;
    if (which & 1) w.perEdge[2 * e] = v;
    if (which & 2) w.perEdge[2 * e + 1] = v;
  }
  return 0;
}

// Layout sets aside the wider of the two widths, so the content does not move when the border
// turns active or inactive.
int32_t Reserved(const EdgeWidths& w, int edge) {
  return std::max(Width(w, edge, true), Width(w, edge, false));
}

// The low two flag bits together form the state index 0..3 used by all the per-state stores.
int State(const Border* me) { return me->flags & 3; }

// Tells the view model about the state, with 4 added for the extra flag, so state 3 with the flag
// sends 7. The event lives on this stack frame, so a listener may use it only during the call.
void SendState(Border* me) {
  if (!me->ppViewModel || !*me->ppViewModel) return;
  struct {
    ModelEvent base;
    uint32_t a, b, bits;
  } ev{{EVT_MDL_BORDER_STATE, nullptr, 0},
       0,
       0,
       static_cast<uint32_t>((me->flags & 3) | ((me->flags & BORDERF_EXTRA) ? 4 : 0))};
  IMODEL_Notify(*me->ppViewModel, &ev.base);
}

// Callback given to the background image, with the border itself as data; the border must
// therefore stay at its address while it has an image. A flag value of 0 counts as a change of
// look.
void AnimInvalidate(void* data, uint32_t flags) {
  Border_Invalidate(static_cast<Border*>(data), flags ? flags : BORDER_INVAL_LOOK);
}

// What a property change requires: nothing, a new client rectangle plus a geometry invalidation,
// or only a repaint. The setters add negative codes for results that need neither.
enum Kind { kNone, kGeometry, kLook };

}  // namespace

// Clears the whole record without freeing anything, so it is for new or already freed borders. The
// extent and view model pointers are kept, not copied, and must outlive the border; the shell gets
// a reference that Border_Free gives back. Defaults are an opaque black border, a transparent
// background, no gradient (4), and widths 2 active and 1 inactive.
void Border_Init(Border* me, IShell* piShell, PFNBORDERINVALIDATE pfn, void* pData,
                 WExtent* pExtent, boolean constructed, IModel** ppViewModel) {
  MEMSET(me, 0, sizeof *me);
  me->pExtent = pExtent;
  me->pfnInvalidate = pfn;
  me->pInvalidateData = pData;
  me->borderColor.word = 0x000000FFu;
  me->gradient = 4;
  me->widths.active = 2;
  me->widths.inactive = 1;
  me->ppViewModel = ppViewModel;
  me->piShell = piShell;
  if (piShell) ISHELL_AddRef(piShell);
  // The stale mark makes the first draw with hit testing enabled render the mask.
  me->flags = static_cast<uint8_t>((constructed ? BORDERF_CONSTRUCTED : 0) | BORDERF_MASKSTALE);
}

void Border_Free(Border* me) {
  FREEIF(me->widths.perEdge);
  FreeValues(me->borderColor);
  FreeValues(me->background);
  FreeValues(me->gradientEnd);
  // arr is an allocation only while n is non-zero; n is reset with it so later reads use the
  // inline entry.
  if (me->shadow.n) FREE(me->shadow.arr);
  me->shadow.n = 0;
  me->shadow.arr = nullptr;
  // The image goes before the shell reference it was created with is dropped.
  if (me->pImage) AnimImage_Free(me->pImage);
  me->pImage = nullptr;
  RELEASEIF(me->piMask);
  RELEASEIF(me->piShell);
}

void Border_Invalidate(Border* me, uint32_t flags) {
  if (!me->pfnInvalidate) return;
  // Set before the callback runs, so a redraw started from inside it already rebuilds the mask.
  me->flags |= BORDERF_MASKSTALE;
  me->pfnInvalidate(me->pInvalidateData, flags);
}

ShadowEntry Border_GetShadow(const Border* me, int state) { return ReadShadow(me->shadow, state); }

int Border_GetEdgeWidth(const Border* me, int mask, boolean active, int32_t* pOut) {
  int e = EdgeIndex(mask);
  // Once edges have their own widths, a mask naming several edges has no single answer and gives
  // 14 with the output unwritten. While all share one pair, any mask is accepted.
  if (me->widths.perEdge && e < 0) return 14;
  *pOut = Width(me->widths, e < 0 ? 0 : e, active);
  return 0;
}

// Places the content inside the reserved edges, the padding and the current state's shadow. With
// extent 100 x 50, widths 2 and 1, padding 3 and shadow (-4, 2), x = 2 + 3 + 4 = 9 and y = 5, and
// the size is 100 - 4 - 6 - 4 = 86 by 50 - 4 - 6 - 2 = 38. A shadow to the left or upwards moves
// the origin; one to the right or down only takes size.
void Border_CalcClientRect(Border* me) {
  int T = Reserved(me->widths, 0), B = Reserved(me->widths, 1), L = Reserved(me->widths, 2),
      R = Reserved(me->widths, 3);
  ShadowEntry s = ReadShadow(me->shadow, State(me));
  int adx = std::abs(s.x), ady = std::abs(s.y);
  int w = me->pExtent ? me->pExtent->width : 0, h = me->pExtent ? me->pExtent->height : 0;
  me->rcClient.x = static_cast<int16_t>(L + me->padLeft + (s.x < 0 ? adx : 0));
  me->rcClient.y = static_cast<int16_t>(T + me->padTop + (s.y < 0 ? ady : 0));
  // A border too small for its edges and padding gets an empty client rectangle, not a negative
  // size.
  me->rcClient.dx = static_cast<int16_t>(std::max(w - L - R - me->padLeft - me->padRight - adx, 0));
  me->rcClient.dy = static_cast<int16_t>(std::max(h - T - B - me->padTop - me->padBottom - ady, 0));
}

// Adds to the content size what Border_CalcClientRect takes away. Each content field is read
// before the matching output is written, so both pointers may name the same extent.
void Border_GetPreferredExtent(Border* me, WExtent* out, const WExtent* content) {
  ShadowEntry s = ReadShadow(me->shadow, State(me));
  out->width = Reserved(me->widths, 2) + Reserved(me->widths, 3) + content->width + me->padLeft +
               me->padRight + std::abs(s.x);
  out->height = Reserved(me->widths, 0) + Reserved(me->widths, 1) + content->height + me->padTop +
                me->padBottom + std::abs(s.y);
}

boolean Border_IntersectOpaque(Border* me, KivRect* out, const KivRect* rc) {
  // Only a fully opaque fill can hide what lies behind it; any other alpha reports an empty area.
  if ((Read(me->background, State(me)) & 0xFF) != 0xFF) {
    out->dx = out->dy = 0;
    return FALSE;
  }
  int x0 = 0, y0 = 0;
  int x1 = me->pExtent ? me->pExtent->width : 0, y1 = me->pExtent ? me->pExtent->height : 0;
  bool active = me->flags & BORDERF_ACTIVE;
  for (int e = 0; e < 4; ++e) {
    int d = Width(me->widths, e, false) - Width(me->widths, e, true);
    int shrink = active ? (d < 0 ? -d : 0) : (d > 0 ? d : 0);
    if (e == 0) y0 += shrink;
    if (e == 1) y1 -= shrink;
    if (e == 2) x0 += shrink;
    if (e == 3) x1 -= shrink;
  }
  ShadowEntry s = ReadShadow(me->shadow, State(me));
  KivRect area{static_cast<int16_t>(x0), static_cast<int16_t>(y0),
               static_cast<int16_t>(x1 - x0 - std::abs(s.x)),
               static_cast<int16_t>(y1 - y0 - std::abs(s.y))};
  return DrawUtil_IntersectRect(out, rc, &area);
}

// The direct setters clamp the state and return 2 when memory runs out. They do not invalidate, so
// the caller has to call Border_Invalidate for the change to show.
int Border_SetBorderColor(Border* me, int state, KivColor c) {
  return Write(me->borderColor, std::clamp(state, 0, 3), c);
}
int Border_SetBackgroundColor(Border* me, int state, KivColor c) {
  return Write(me->background, std::clamp(state, 0, 3), c);
}
void Border_GetBorderColor(Border* me, int state, KivColor* out) {
  *out = Read(me->borderColor, std::clamp(state, 0, 3));
}
void Border_GetBackgroundColor(Border* me, int state, KivColor* out) {
  *out = Read(me->background, std::clamp(state, 0, 3));
}
KivColor Border_GetCurrentBorderColor(Border* me) { return Read(me->borderColor, State(me)); }
KivColor Border_GetCurrentBackgroundColor(Border* me) { return Read(me->background, State(me)); }

namespace {

// The two states a "states 3 and 2" property writes.
int WriteSelected(StateValues& sv, uint32_t v) {
  // State 3 goes first so the array reaches full length in one allocation, and the write to state
  // 2 then finds its slot.
  int r = Write(sv, 3, v);
  return r ? r : Write(sv, 2, v);
}

// Changes one part of the shadow in each state of the range and keeps the rest. Field 0 is the
// colour, 1 is x, 2 is y, and 3 takes both as signed bytes: 0x02FE gives x = -2 and y = 2. A
// failed allocation stops the loop, and states already written keep the new value.
int SetShadowField(Border* me, int from, int to, int field, int32_t v) {
  for (int i = from; i <= to; ++i) {
    ShadowEntry e = ReadShadow(me->shadow, i);
    if (field == 0) e.color = static_cast<KivColor>(v);
    if (field == 1 || field == 3) e.x = static_cast<int8_t>(field == 3 ? (v & 0xFF) : v);
    if (field == 2) e.y = static_cast<int8_t>(v);
    if (field == 3) e.y = static_cast<int8_t>((v >> 8) & 0xFF);
    int r = WriteShadow(me->shadow, i, e);
    if (r) return r;
  }
  return 0;
}

bool GetProperty(Border* me, uint16_t id, KivEventParam dwp) {
  auto* out = reinterpret_cast<uint32_t*>(dwp);
  // False here, as for an unknown id, lets Border_HandleEvent offer the query to the background
  // image.
  if (!out) return false;
  switch (id) {
    case 256:
    case 257:
      *out = static_cast<uint32_t>(Width(me->widths, 0, true));
      return true;
    case 258:
      *out = static_cast<uint32_t>(Width(me->widths, 0, false));
      return true;
    case 259:
      *out = me->radius;
      return true;
    // The id that sets all states answers with state 1, as does the id for state 1 alone.
    case 272:
    case 273:
      *out = Read(me->borderColor, 1);
      return true;
    case 274:
      *out = Read(me->borderColor, 0);
      return true;
    case 275:
    case 277:
      *out = Read(me->borderColor, 3);
      return true;
    case 276:
      *out = Read(me->borderColor, 2);
      return true;
    case 281:
      *out = me->style;
      return true;
    case 289:
      *out = static_cast<uint32_t>(me->padLeft);
      return true;
    case 290:
      *out = static_cast<uint32_t>(me->padRight);
      return true;
    case 291:
      *out = static_cast<uint32_t>(me->padTop);
      return true;
    case 292:
      *out = static_cast<uint32_t>(me->padBottom);
      return true;
    case 304:
    case 305:
      *out = Read(me->background, 1);
      return true;
    case 306:
      *out = Read(me->background, 0);
      return true;
    case 307:
    case 309:
      *out = Read(me->background, 3);
      return true;
    case 308:
      *out = Read(me->background, 2);
      return true;
    case 337:
      *out = (me->flags & BORDERF_SELECTED) ? 1 : 0;
      return true;
    // Transparency is the inverse of alpha: a background alpha of 0x40 reads as 255 - 64 = 191.
    // Only state 1 is consulted.
    case 343:
    case 344:
      *out = 255 - (Read(me->background, 1) & 0xFF);
      return true;
    case 345:
      *out = 255 - (Read(me->borderColor, 1) & 0xFF);
      return true;
    // The offset is a signed byte and is sign-extended, so -2 is returned as 0xFFFFFFFE.
    case 516:
      *out = static_cast<uint32_t>(static_cast<int32_t>(ReadShadow(me->shadow, 1).x));
      return true;
    case 517:
      *out = static_cast<uint32_t>(static_cast<int32_t>(ReadShadow(me->shadow, 1).y));
      return true;
    case 518:
      *out = ReadShadow(me->shadow, 1).color;
      return true;
    // Writes 16 bits only; the upper half of a caller's 32-bit variable keeps what it held.
    case 528:
      *reinterpret_cast<uint16_t*>(dwp) = me->gradient;
      return true;
    case 576:
      *out = Read(me->gradientEnd, 1);
      return true;
    case 577:
      *out = Read(me->gradientEnd, 0);
      return true;
    case 578:
      *out = Read(me->gradientEnd, 3);
      return true;
    case 579:
      *out = Read(me->gradientEnd, 2);
      return true;
    case 593:
      *out = ReadShadow(me->shadow, 3).color;
      return true;
    case 594:
      *out = static_cast<uint32_t>(static_cast<int32_t>(ReadShadow(me->shadow, 3).x));
      return true;
    case 595:
      *out = static_cast<uint32_t>(static_cast<int32_t>(ReadShadow(me->shadow, 3).y));
      return true;
    case 800:
      *reinterpret_cast<KivRect*>(dwp) = me->rcClient;
      return true;
    // The caller receives a reference of its own and must release it. Without an image the answer
    // is still true, with a null pointer.
    case 848: {
      IImage* img = me->pImage ? me->pImage->piImage : nullptr;
      if (img) IIMAGE_AddRef(img);
      *reinterpret_cast<IImage**>(dwp) = img;
      return true;
    }
    default:
      return false;
  }
}

bool GetExtended(Border* me, const WExtProp* p) {
  if (!p || !p->pValue) return false;
  auto* out = static_cast<int32_t*>(p->pValue);
  switch (p->id) {
    case 0x01077ADB:
      *out = me->padLeft;
      return true;
    case 0x01077ADC:
      *out = me->padRight;
      return true;
    case 0x01077ADD:
      *out = me->padTop;
      return true;
    case 0x01077ADE:
      *out = me->padBottom;
      return true;
    case 0x01077ADF:
    case 0x01077AE0:
      *out = Width(me->widths, 0, true);
      return true;
    case 0x01077AE1:
      *out = Width(me->widths, 0, false);
      return true;
    case 0x01093F19:
    case 0x01093F1C:
    // The value is an in-out pair: out[0] supplies the edge mask and out[1] receives the width, so
    // the caller must provide room for two 32-bit numbers.
    case 0x01093F1D: {
      int32_t w = 0;
      if (Border_GetEdgeWidth(me, out[0], p->id != 0x01093F1D, &w) != 0) return false;
      out[1] = w;
      return true;
    }
    case 0x01070BD3:
      *static_cast<uint8_t*>(p->pValue) = (me->flags & BORDERF_EXTRA) ? 1 : 0;
      return true;
    // Answers 1 while updates take effect at once and 0 while they are deferred.
    // Border_ApplyPropResource asks this to learn whether a batch is already open.
    case 0x0108DF5B:
      *static_cast<uint8_t*>(p->pValue) = (me->flags & BORDERF_DEFERRED) ? 0 : 1;
      return true;
    default:
      return false;
  }
}

// A set of an extended property: the kind of change, or -1 when refused.
int SetExtended(Border* me, const WExtProp* p) {
  if (!p) return -1;
  const auto* v = static_cast<const int32_t*>(p->pValue);
  // Accepts only a 4-byte, non-negative value; everything else is refused before any field
  // changes.
  auto plain = [&]() { return p->size == 4 && v && *v >= 0; };
  switch (p->id) {
    case 0x01077ADA:
      if (!plain()) return -1;
      me->padLeft = me->padRight = me->padTop = me->padBottom = *v;
      return kGeometry;
    case 0x01077ADB:
    case 0x01077ADC:
    case 0x01077ADD:
    case 0x01077ADE: {
      if (!plain()) return -1;
      // The four ids are consecutive and the array follows their order. 0x01077ADD - 0x01077ADB =
      // 2, for example, picks the top padding.
      int32_t* pads[4] = {&me->padLeft, &me->padRight, &me->padTop, &me->padBottom};
      *pads[p->id - 0x01077ADB] = *v;
      return kGeometry;
    }
    case 0x01077ADF:
    case 0x01077AE0:
    case 0x01077AE1: {
      if (!plain()) return -1;
      int which = p->id == 0x01077ADF ? 3 : p->id == 0x01077AE0 ? 1 : 2;
      return SetWidths(me->widths, 15, which, *v) ? -1 : kGeometry;
    }
    case 0x01093F19:
    case 0x01093F1C:
    case 0x01093F1D: {
      // The value is a pair: v[0] is the edge mask, cut to its four edge bits, and v[1] the width
      // for those edges.
      if (!v) return -1;
      int which = p->id == 0x01093F19 ? 3 : p->id == 0x01093F1C ? 1 : 2;
      return SetWidths(me->widths, v[0] & 15, which, v[1]) ? -1 : kGeometry;
    }
    case 0x0104CD4C: {
      if (p->size != 4 || !v) return -2;
      // Values 2 and 4 switch the hit-test mask on, 0, 1 and 3 switch it off, and others leave it
      // as it is.
      if (*v == 2 || *v == 4) {
        me->flags |= BORDERF_MASKHIT;
        // The mask is rendered only during a draw, so switching it on asks for one.
        if (!(me->flags & BORDERF_DEFERRED)) Border_Invalidate(me, BORDER_INVAL_LOOK);
      } else if (*v == 0 || *v == 1 || *v == 3) {
        me->flags &= ~BORDERF_MASKHIT;
      }
      return -2;  // answered FALSE whatever happened
    }
    case 0x01070BD3: {
      if (!p->pValue) return -1;
      uint8_t on = *static_cast<const uint8_t*>(p->pValue) & 1;
      uint8_t was = (me->flags & BORDERF_EXTRA) ? 1 : 0;
      me->flags = static_cast<uint8_t>(on ? me->flags | BORDERF_EXTRA : me->flags & ~BORDERF_EXTRA);
      // The view model hears only of real changes, and no repaint follows because the flag is not
      // used in drawing.
      if (on != was) SendState(me);
      return kNone;
    }
    default:
      return -1;
  }
}

// A set property: the kind of change; -1 not handled, -2 handled but answered FALSE.
int SetProperty(Border* me, uint16_t id, KivEventParam dwp) {
  auto v = static_cast<uint32_t>(dwp);
  auto iv = static_cast<int32_t>(dwp);
  switch (id) {
    case 256:
      return SetWidths(me->widths, 15, 3, iv) ? -1 : kGeometry;
    case 257:
      return SetWidths(me->widths, 15, 1, iv) ? -1 : kGeometry;
    case 258:
      return SetWidths(me->widths, 15, 2, iv) ? -1 : kGeometry;
    case 259:
      // Kept in 8 bits, so only the low byte counts: 300 is stored as 44.
      me->radius = static_cast<uint8_t>(v);
      return kGeometry;
    case 272:
      // Discards earlier per-state colours. A later write to one state then leaves the other three
      // at this colour, because WriteAll marks the store.
      WriteAll(me->borderColor, v);
      return kLook;
    case 273:
      Write(me->borderColor, 1, v);
      return kLook;
    case 274:
      Write(me->borderColor, 0, v);
      return kLook;
    case 275:
      Write(me->borderColor, 3, v);
      return kLook;
    case 276:
      Write(me->borderColor, 2, v);
      return kLook;
    case 277:
      WriteSelected(me->borderColor, v);
      return kLook;
    case 281:
      // Values above 2 are taken as 2, the rounded style.
      me->style = static_cast<uint8_t>(std::min<uint32_t>(v, 2));
      return kLook;
    case 288:
      // These ids keep only the low byte of the padding, while the extended ids take a full 32-bit
      // value.
      me->padLeft = me->padRight = me->padTop = me->padBottom = static_cast<int32_t>(v & 0xFF);
      return kGeometry;
    case 289:
      me->padLeft = static_cast<int32_t>(v & 0xFF);
      return kGeometry;
    case 290:
      me->padRight = static_cast<int32_t>(v & 0xFF);
      return kGeometry;
    case 291:
      me->padTop = static_cast<int32_t>(v & 0xFF);
      return kGeometry;
    case 292:
      me->padBottom = static_cast<int32_t>(v & 0xFF);
      return kGeometry;
    case 304:
      WriteAll(me->background, v);
      return kLook;
    case 305:
      Write(me->background, 1, v);
      return kLook;
    case 306:
      Write(me->background, 0, v);
      return kLook;
    case 307:
      Write(me->background, 3, v);
      return kLook;
    case 308:
      Write(me->background, 2, v);
      return kLook;
    case 309:
      WriteSelected(me->background, v);
      return kLook;
    case 337: {
      bool on = v != 0, was = me->flags & BORDERF_SELECTED;
      me->flags =
          static_cast<uint8_t>(on ? me->flags | BORDERF_SELECTED : me->flags & ~BORDERF_SELECTED);
      if (on != was) {
        if (!(me->flags & BORDERF_DEFERRED)) {
          // States 1 and 3 stand for the unselected and selected look. If their shadow offsets
          // differ, the client rectangle moves with the selection and a plain repaint is not
          // enough.
          ShadowEntry a = ReadShadow(me->shadow, 1), b = ReadShadow(me->shadow, 3);
          if (a.x == b.x && a.y == b.y) {
            Border_Invalidate(me, BORDER_INVAL_LOOK);
          } else {
            Border_CalcClientRect(me);
            Border_Invalidate(me, BORDER_INVAL_GEOMETRY);
          }
        }
        // Sent even while updates are deferred, since the listener follows the state and not the
        // drawing.
        SendState(me);
      }
      return -2;
    }
    case 343:
    case 344:
      SetAlphaAll(me->background, 255 - (v & 0xFF));
      return kLook;
    case 345:
      SetAlphaAll(me->borderColor, 255 - (v & 0xFF));
      return kLook;
    case 515:
      SetShadowField(me, 0, 3, 3, iv);
      return kGeometry;
    case 516:
      SetShadowField(me, 0, 3, 1, iv);
      return kGeometry;
    case 517:
      SetShadowField(me, 0, 3, 2, iv);
      return kGeometry;
    case 518:
      // The client rectangle depends on the shadow's offsets and not on its colour, so the colour
      // needs only a repaint.
      SetShadowField(me, 0, 3, 0, iv);
      return kLook;
    case 528:
      me->gradient = static_cast<uint8_t>(v);
      return kLook;
    case 568:
      WriteAll(me->gradientEnd, v);
      return kLook;
    case 569:
      WriteSelected(me->gradientEnd, v);
      return kLook;
    case 576:
      Write(me->gradientEnd, 1, v);
      return kLook;
    case 577:
      Write(me->gradientEnd, 0, v);
      return kLook;
    case 578:
      Write(me->gradientEnd, 3, v);
      return kLook;
    case 579:
      Write(me->gradientEnd, 2, v);
      return kLook;
    case 592:
      // The 592 group repeats the shadow ids for states 2 and 3 only and leaves states 0 and 1 as
      // they are.
      SetShadowField(me, 2, 3, 3, iv);
      return kGeometry;
    case 593:
      SetShadowField(me, 2, 3, 0, iv);
      return kLook;
    case 594:
      SetShadowField(me, 2, 3, 1, iv);
      return kGeometry;
    case 595:
      SetShadowField(me, 2, 3, 2, iv);
      return kGeometry;
    case 848: {
      auto* img = reinterpret_cast<IImage*>(dwp);
      // A null image removes the current one. This invalidates directly, deferred or not, and -3
      // makes the event answer TRUE without a second invalidation.
      if (!img) {
        if (me->pImage) AnimImage_Free(me->pImage);
        me->pImage = nullptr;
        Border_Invalidate(me, BORDER_INVAL_LOOK);
        return -3;
      }
      // An existing wrapper just takes the new image; a new one is created only when there is
      // none, with this border as its callback data.
      if (me->pImage) {
        AnimImage_SetImage(me->pImage, img);
      } else if (AnimImage_New(img, me->piShell, AnimInvalidate, me, &me->pImage,
                               me->ppViewModel) != 0) {
        return -1;
      }
      return kLook;
    }
    case 832:
      // The record names the widget to change, and its properties come back through ordinary
      // events. The result code is not passed on, and the event counts as handled.
      Border_ApplyPropResource(reinterpret_cast<const BorderPropResource*>(dwp));
      return -3;
    case PROP_EXTENDED:
      return SetExtended(me, reinterpret_cast<const WExtProp*>(dwp));
    default:
      return -1;
  }
}

}  // namespace

// Loads a list of property settings from a resource and sends them to the target widget as one
// batch, so the target recalculates and repaints once and not once per property.
int Border_ApplyPropResource(const BorderPropResource* pRec) {
  if (!pRec || !pRec->piTarget || !pRec->pId || !pRec->piResFile) return 14;
  IResFile* res = pRec->piResFile;
  uint32_t size = 0;
  // The first call only asks for the size, which the buffer for the second call needs.
  int err = IRESFILE_Get(res, RESTYPE_DATA, KIV_RESFILE_SIZE_QUERY, &size, pRec->pId);
  if (err) return err;
  auto* block = static_cast<uint32_t*>(MALLOC(size));
  if (!block) return 2;
  err = IRESFILE_Get(res, RESTYPE_DATA, block, &size, pRec->pId);
  if (!err) {
    IWidget* target = pRec->piTarget;
    // Starts as 1, so a target that does not answer the query is treated as having no batch open.
    uint8_t live = 1;
    WExtProp q{0x0108DF5Bu, sizeof live, &live};
    IWIDGET_HandleEvent(target, EVT_WDG_GETPROPERTY, PROP_EXTENDED,
                        reinterpret_cast<KivEventParam>(&q));
    // Opens a batch only if none is open. Inside an outer batch both this and the closing events
    // are skipped, which leaves the end to whoever opened it.
    if (live) IWIDGET_HandleEvent(target, EVT_BORDER_UPDATES, 0, 0);
    // The data is a row of 32-bit pairs, id then value, 8 bytes each. A block of 20 bytes gives 2
    // settings, and the last 4 bytes are ignored.
    for (uint32_t i = 0; i < size / 8; ++i)
      IWIDGET_HandleEvent(target, EVT_WDG_SETPROPERTY, static_cast<uint16_t>(block[2 * i]),
                          static_cast<KivEventParam>(block[2 * i + 1]));
    if (live) {
      // Code 1 ends the deferral; code 2 then does the recalculation and invalidation that the
      // single settings skipped.
      IWIDGET_HandleEvent(target, EVT_BORDER_UPDATES, 1, 0);
      IWIDGET_HandleEvent(target, EVT_BORDER_UPDATES, 2, 0);
    }
  }
  // Reached after a failed read too, so the buffer is freed on both paths.
  FREE(block);
  return err;
}

// Takes the border's own events first and passes the rest to the background image, if there is
// one. A property id the border does not know, or a set it refuses, also goes on to the image.
boolean Border_HandleEvent(Border* me, KivEvent evt, uint16_t wp, KivEventParam dwp) {
  switch (evt) {
    case 0x700: {
      bool on = wp != 0, was = me->flags & BORDERF_ACTIVE;
      if (on == was) return FALSE;
      // The active flag is part of the state index, so the state is taken before and after the
      // change to compare the colours each one uses.
      int before = State(me);
      me->flags =
          static_cast<uint8_t>(on ? me->flags | BORDERF_ACTIVE : me->flags & ~BORDERF_ACTIVE);
      int after = State(me);
      // Any edge whose active and inactive widths differ needs a repaint. The client rectangle
      // stays, because Reserved() covers both widths.
      bool widthsDiffer = false;
      for (int e = 0; e < 4; ++e)
        widthsDiffer |= Width(me->widths, e, true) != Width(me->widths, e, false);
      if (widthsDiffer || Read(me->borderColor, before) != Read(me->borderColor, after) ||
          Read(me->background, before) != Read(me->background, after))
        Border_Invalidate(me, BORDER_INVAL_LOOK);
      SendState(me);
      return FALSE;
    }
    case 0x701:
      if (dwp) *reinterpret_cast<uint8_t*>(dwp) = me->flags & BORDERF_ACTIVE;
      return TRUE;
    case 0x702:
      if (dwp) *reinterpret_cast<uint8_t*>(dwp) = (me->flags & BORDERF_CONSTRUCTED) ? 1 : 0;
      return TRUE;
    case EVT_BORDER_UPDATES:
      // Code 0 starts deferring, code 2 recalculates and invalidates whether deferred or not, and
      // any other code ends the deferral without catching up. Senders therefore send 2 after 1.
      if (wp == 2) {
        Border_CalcClientRect(me);
        Border_Invalidate(me, BORDER_INVAL_GEOMETRY);
      } else if (wp == 0) {
        me->flags |= BORDERF_DEFERRED;
      } else {
        me->flags &= ~BORDERF_DEFERRED;
      }
      return FALSE;
    case EVT_WDG_GETPROPERTY:
      // Extended queries are answered here in full and never reach the image, even when the id is
      // unknown.
      if (wp == PROP_EXTENDED) return GetExtended(me, reinterpret_cast<const WExtProp*>(dwp));
      if (GetProperty(me, wp, dwp)) return TRUE;
      break;
    case EVT_WDG_SETPROPERTY: {
      int kind = SetProperty(me, wp, dwp);
      if (kind == -2) return FALSE;
      if (kind == -3) return TRUE;
      if (kind >= 0) {
        // While deferred the value is stored and the event answered TRUE, but nothing is
        // recalculated until code 2 arrives.
        if (!(me->flags & BORDERF_DEFERRED)) {
          if (kind == kGeometry) {
            Border_CalcClientRect(me);
            Border_Invalidate(me, BORDER_INVAL_GEOMETRY);
          } else if (kind == kLook) {
            Border_Invalidate(me, BORDER_INVAL_LOOK);
          }
        }
        return TRUE;
      }
      break;
    }
    default:
      break;
  }
  return me->pImage ? AnimImage_HandleEvent(me->pImage, evt, wp, dwp) : FALSE;
}

// ---- Drawing -----------------------------------------------------------------------------------

namespace {

// Returns the display behind a canvas, or null if there is no canvas or it is not a display
// canvas. Border_Draw releases the result when it is done.
IDisplay* DisplayOf(ICanvas* canvas) {
  IDisplayCanvas* dc = nullptr;
  if (!canvas || ICANVAS_QueryInterface(canvas, KIVIID_DISPLAYCANVAS, &dc) != 0 || !dc)
    return nullptr;
  IDisplay* d = nullptr;
  IDISPLAYCANVAS_GetDisplay(dc, &d);
  IDISPLAYCANVAS_Release(dc);
  return d;
}

KivRect Rect(int x, int y, int dx, int dy) {
  return KivRect{static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<int16_t>(dx),
                 static_cast<int16_t>(dy)};
}

void DrawImage(Border* me, ICanvas* canvas, const KivRect& in) {
  // The image is told of the selection just before drawing, so it needs no notice when the flag
  // changes.
  AnimImage_SetSelected(me->pImage, (me->flags & BORDERF_SELECTED) != 0);
  AnimImage_Draw(me->pImage, canvas, in.x, in.y, in.dx, in.dy);
}

// Draws from back to front: shadow, frame, an image meant to lie under the fill, the fill, then
// any other image. Border_Draw uses it for the screen and again, without image or shadow, for the
// hit-test mask.
void DrawPass(Border* me, ICanvas* canvas, IDisplay* d, int x, int y, bool withImage) {
  int s = State(me);
  KivColor border = Read(me->borderColor, s), bg = Read(me->background, s);
  ShadowEntry sh = ReadShadow(me->shadow, s);
  KivColor end = me->gradient != 4 ? Read(me->gradientEnd, s) : bg;
  bool active = me->flags & BORDERF_ACTIVE;
  int cur[4], res[4];
  for (int e = 0; e < 4; ++e) {
    cur[e] = Width(me->widths, e, active);
    res[e] = Reserved(me->widths, e);
  }
  // A pair of opposite edges: the reserved width of one need not cover more than the pair.
  int a[4], in[4];
  for (int e = 0; e < 4; ++e) {
    a[e] = Width(me->widths, e, active);
    in[e] = Width(me->widths, e, !active);
  }
  const int opposite[4] = {1, 0, 3, 2};
  for (int e = 0; e < 4; ++e) {
    int o = opposite[e];
    // Applies when one edge is now narrower and its opposite now wider than in the other activity
    // state. With top 1 (otherwise 3) and bottom 3 (otherwise 2), the top reserves max(1, 3 + 2 -
    // 3) = 2 and not 3, so the pair takes 5 in either state.
    if (a[e] < in[e] && a[o] > in[o]) res[e] = std::max(a[e], in[e] + in[o] - a[o]);
  }
  int w = me->pExtent ? me->pExtent->width : 0, h = me->pExtent ? me->pExtent->height : 0;
  int adx = std::abs(sh.x), ady = std::abs(sh.y);
  // The shadow's offset is taken from the size, and the body moves right or down when the shadow
  // falls to the left or upwards, so both stay inside the extent.
  KivRect body = Rect(x + (sh.x < 0 ? adx : 0), y + (sh.y < 0 ? ady : 0), w - adx, h - ady);
  int m[4];
  // The gap between the reserved and the current width of each edge. The shadow is laid out from
  // this inner rectangle, so it follows the frame as now drawn.
  for (int e = 0; e < 4; ++e) m[e] = static_cast<uint8_t>(res[e] - cur[e]);
  KivRect inner = Rect(body.x + m[2], body.y + m[0], body.dx - m[2] - m[3], body.dy - m[0] - m[1]);
  int alpha = static_cast<int>(sh.color & 0xFF);
  // A shadow needs an offset and a visible colour; the mask pass relies on this by setting the
  // offsets to zero.
  if ((sh.x || sh.y) && alpha) {
    if (me->style == 1 || me->style == 2) {
      KivRect shadow = Rect(inner.x + sh.x, inner.y + sh.y, inner.dx, inner.dy);
      DrawUtil_DrawShadow(d, &shadow, &inner, me->radius, sh.color, me->style == 2);
    } else {
      // A square shadow is drawn as two bands that do not overlap, since blending the corner twice
      // would darken it. For a 20 x 10 inner rectangle at the origin and shadow (3, 2), the lower
      // band is 20 x 2 at (3, 10) and the side band 3 x 8 at (20, 2).
      if (sh.y) {
        KivRect band = Rect(x + m[2] + (sh.x >= 0 ? adx : 0),
                            y + m[0] + (sh.y > 0 ? std::max(ady, static_cast<int>(inner.dy)) : 0),
                            inner.dx, std::min(ady, static_cast<int>(inner.dy)));
        DrawUtil_FillRectAlpha(d, &band, sh.color, alpha);
      }
      if (sh.x) {
        KivRect band =
            Rect(x + m[2] + (sh.x > 0 ? std::max(adx, static_cast<int>(inner.dx)) : 0),
                 y + ady + m[0], std::min(adx, static_cast<int>(inner.dx)), inner.dy - ady);
        DrawUtil_FillRectAlpha(d, &band, sh.color, alpha);
      }
    }
  }
  int reserved = res[0], current = cur[0];
  if (me->style == 2)
    DrawUtil_DrawRoundFrame(d, &body, reserved, current, me->radius, border,
                            static_cast<int>(border & 0xFF));
  else
    DrawUtil_DrawFrame(d, &body, reserved, current, border, static_cast<int>(border & 0xFF),
                       me->style == 1);
  KivRect saved{}, clip{};
  IDISPLAY_GetClipRect(d, &saved);
  // The body is cut to the caller's clip, so nothing drawn from here on can leave the area the
  // caller allowed. The display's saved clip is put back at the end.
  DrawUtil_IntersectRect(&clip, &body, &saved);
  IDISPLAY_SetClipRect(d, &clip);
  if (canvas) ICANVAS_SetClipRect(canvas, &clip);
  // Option bit 4 puts the image beneath the fill, where it shows only through a background that is
  // not opaque.
  bool under = me->pImage && (me->pImage->options & 4);
  if (withImage && under && canvas) DrawImage(me, canvas, body);
  if (me->gradient != 4 && end != bg) {
    // Gradient 0 and 2 run by rows, 1 and 3 do not, and 2 and 3 are mirrored. If both ends have
    // the same colour, the flat fill below is used.
    bool rows = me->gradient == 0 || me->gradient == 2,
         mirrored = me->gradient == 2 || me->gradient == 3;
    if (me->style == 2)
      DrawUtil_FillRoundGradient(d, &body, me->radius, bg, end, rows, mirrored);
    else
      DrawUtil_FillGradient(d, &body, bg, end, rows, mirrored, TRUE);
  } else if (bg & 0xFF) {
    // A flat fill in the rounded style is a gradient with equal ends, which keeps the radius that
    // a plain rectangle would lose.
    if (me->style == 2)
      DrawUtil_FillRoundGradient(d, &body, me->radius, bg, bg, TRUE, FALSE);
    else
      DrawUtil_FillRectAlpha(d, &body, bg, static_cast<int>(bg & 0xFF));
  }
  if (withImage && me->pImage && !under && canvas) DrawImage(me, canvas, body);
  IDISPLAY_SetClipRect(d, &saved);
}

}  // namespace

// Draws the border at (x, y) and then, if hit testing by mask is on, brings the mask up to date by
// drawing the shape again into a private bitmap.
void Border_Draw(Border* me, ICanvas* canvas, int x, int y) {
  IDisplay* d = DisplayOf(canvas);
  if (!d) return;
  DrawPass(me, canvas, d, x, y, true);
  IBmp* bmp = nullptr;
  if ((me->flags & BORDERF_MASKHIT) && IDISPLAY_GetBitmap(d, &bmp) == 0 && bmp) {
    int w = me->pExtent ? me->pExtent->width : 0, h = me->pExtent ? me->pExtent->height : 0;
    bool current = false;
    if (me->piMask) {
      KivBitmapInfo bi{};
      IBMP_GetInfo(me->piMask, &bi, sizeof bi);
      // A mask of another size cannot be reused and is dropped. One of the right size is kept, and
      // redrawn only if marked stale.
      if (static_cast<int>(bi.cx) != w || static_cast<int>(bi.cy) != h) {
        RELEASEIF(me->piMask);
      } else {
        current = !(me->flags & BORDERF_MASKSTALE);
      }
    }
    if (!current) {
      if (me->piMask) {
        // A reused mask still holds the old shape, so it is filled with 0 first.
        KivRect all = Rect(0, 0, w, h);
        IBMP_FillRect(me->piMask, &all, 0, 2);
      } else if (w > 0 && h > 0) {
        // If this fails, piMask stays null, so Border_HitTest reports 1 and the next draw tries
        // again.
        Bitmap32_New(static_cast<uint16_t>(w), static_cast<uint16_t>(h), nullptr, &me->piMask);
      }
      if (me->piMask) {
        // The display draws into the mask from here until the destination is set back to bmp, with
        // no clip, so the whole shape is rendered.
        IDISPLAY_SetDestination(d, me->piMask);
        IDISPLAY_SetClipRect(d, nullptr);
        // The shape alone: no background image and no shadow.
        ShadowValues kept = me->shadow;
        ShadowEntry zero[4];
        for (int i = 0; i < 4; ++i) {
          zero[i] = ReadShadow(kept, i);
          zero[i].x = zero[i].y = 0;
        }
        // Points the store at an array on this stack frame. The saved store must be put back right
        // after the pass, or Border_Free would free memory that was never allocated.
        me->shadow.n = 3;
        me->shadow.arr = zero;
        // The null canvas keeps the image out and leaves the caller's canvas clip alone. Drawing
        // at (0, 0) makes mask coordinates relative to the border's corner.
        DrawPass(me, nullptr, d, 0, 0, false);
        me->shadow = kept;
        IDISPLAY_SetDestination(d, bmp);
      }
      me->flags &= ~BORDERF_MASKSTALE;
    }
    IBMP_Release(bmp);
  }
  IDISPLAY_Release(d);
}

// Narrows the canvas clip to the client rectangle for drawing content, so the rectangle has to be
// up to date. The old clip is not kept; a caller who needs it must save it first.
void Border_ClipToClient(Border* me, ICanvas* canvas, int x, int y) {
  KivRect clip{}, client = me->rcClient, out{};
  client.x = static_cast<int16_t>(client.x + x);
  client.y = static_cast<int16_t>(client.y + y);
  ICANVAS_GetClipRect(canvas, &clip);
  // With no overlap the clip becomes empty, so content drawn afterwards is not shown.
  if (!DrawUtil_IntersectRect(&out, &clip, &client)) out = KivRect{0, 0, 0, 0};
  ICANVAS_SetClipRect(canvas, &out);
}

// Looks up the alpha drawn at a point relative to the border's corner. It returns 1 while the mask
// is off or not yet drawn, and the bitmap's own error for a point outside it.
int Border_HitTest(Border* me, int x, int y, uint32_t* pAlpha) {
  if (pAlpha) *pAlpha = 0;
  if (!(me->flags & BORDERF_MASKHIT) || !me->piMask) return 1;
  KivNativeColor native = 0;
  int r = IBMP_GetPixel(me->piMask, x, y, &native);
  if (r) return r;
  KivColor c = IBMP_NativeToColor(me->piMask, native);
  uint32_t alpha = c & 0xFF;
  // A point the shape leaves transparent may still hit the image, which is asked with the client
  // size. Without an image the result is 0 with alpha 0, so callers must check the alpha as well
  // as the return value.
  if (alpha == 0 && me->pImage)
    return AnimImage_HitTest(me->pImage, x, y, me->rcClient.dx, me->rcClient.dy, pAlpha);
  if (pAlpha) *pAlpha = alpha;
  return 0;
}
