// The 32-bit bitmap: pixel, line and fill operations with raster ops and the touched
// rectangle, 32-bit blits within and between bitmaps, conversion from paletted and direct
// platform bitmaps (through a palette map kept in the source), and per-pixel alpha blending.
#include "Bitmap32.h"

#include <algorithm>
#include <cstring>

#include "DrawUtil.h"
#include "KitObject.h"
#include "KivHelper.h"

// Implements IBmp over a 32-bit pixel buffer whose pixels hold blue in the top byte, then green,
// red and alpha in the low byte. Each drawing call compares its area with the touched rectangle
// first: an area inside it is known to be in bounds, and another one is clipped and then added.
// Blits into the bitmap copy directly or convert through a map or a per-pixel reader, and a source
// that cannot be converted is asked to draw itself. The map is one reference-counted block that
// stays in the source's slot for later blits.
struct Bitmap32PaletteMap {
  const void* pvt;
  uint32_t nRefs;
  uint32_t* pEntries;
  uint8_t bSameFormat;
};

namespace {

// The limit is 8191: its pitch of 32764 fits a signed 16-bit field, while 8192 would need 32768.
constexpr int kMaxWidth = 0x7FFF / 4;  // the pitch (width x 4) must fit the record's 16 bits

inline Bitmap32* Me(IBmp* p) { return reinterpret_cast<Bitmap32*>(p); }
inline IBmp* Iface(Bitmap32* me) { return reinterpret_cast<IBmp*>(me); }

// Widening before the multiplication keeps y times the pitch from overflowing an int on large
// bitmaps.
inline uint8_t* RowOf(const KivDib* d, int y) {
  return d->pBmp + static_cast<intptr_t>(y) * d->nPitch;
}
// Copies the bytes because a foreign bitmap's rows need not be aligned to four bytes.
inline uint32_t Get32(const KivDib* d, int x, int y) {
  uint32_t v;
  memcpy(&v, RowOf(d, y) + static_cast<intptr_t>(x) * 4, 4);
  return v;
}
// Checks no bounds; callers must have clipped x and y already.
inline uint32_t* Px(Bitmap32* me, int x, int y) {
  return reinterpret_cast<uint32_t*>(RowOf(&me->dib, y)) + x;
}

// Callers must pass coordinates already cut to the bitmap. Inside takes this rectangle as proof of
// being in bounds, so one oversized call here would let later writes leave the buffer.
void Grow(Bitmap32* me, int l, int t, int r, int b) {
  me->left = std::min(me->left, l);
  me->top = std::min(me->top, t);
  me->right = std::max(me->right, r);
  me->bottom = std::max(me->bottom, b);
}
// An inverted area, with r below l, can pass this test, so callers still have to handle empty
// sizes.
bool Inside(const Bitmap32* me, int l, int t, int r, int b) {
  return l >= me->left && t >= me->top && r <= me->right && b <= me->bottom;
}
void TouchAll(Bitmap32* me) {
  me->left = me->top = 0;
  me->right = me->dib.cx;
  me->bottom = me->dib.cy;
}

// Fill ops on one pixel: 1 XOR, 2 copy; the caller handles 7 (touch only).
inline void FillOp(uint32_t* p, uint32_t nc, int rop) { *p = rop == KIV_ROP_XOR ? *p ^ nc : nc; }

// KIV_ROP_BLEND is missing on purpose of the callers' flow: ConvertBlit deals with it before
// asking here, and Blit32 refuses it with 20.
bool BlitOpSupported(int rop) {
  switch (rop) {
    case KIV_ROP_OR:
    case KIV_ROP_XOR:
    case KIV_ROP_COPY:
    case KIV_ROP_NOTCOPY:
    case KIV_ROP_MERGENOT:
    case KIV_ROP_ANDNOT:
    case KIV_ROP_TRANSPARENT:
      return true;
    default:
      return false;
  }
}

// One destination pixel of a blit by the raster-op table (op 7: the caller decides the skip).
inline uint32_t Combine(int rop, uint32_t d, uint32_t s) {
  switch (rop) {
    case KIV_ROP_OR:
      return d | s;
    case KIV_ROP_XOR:
      return d ^ s;
    case KIV_ROP_NOTCOPY:
      return ~s;
    case KIV_ROP_MERGENOT:
      return d | ~s;
    case KIV_ROP_ANDNOT:
      return d & ~s;
    default:
      return s;
  }
}

// ------------------------------------------------------------------------------------------
// Palette map.

uint32_t Map_AddRef(IBase* po) { return ++reinterpret_cast<Bitmap32PaletteMap*>(po)->nRefs; }
// The table and the entries lie in the same block as the record, so one FREE gives back
// everything.
uint32_t Map_Release(IBase* po) {
  auto* m = reinterpret_cast<Bitmap32PaletteMap*>(po);
  if (--m->nRefs) return m->nRefs;
  FREE(m);
  return 0;
}
int Map_QueryInterface(IBase* po, KivClsId id, void** ppo) {
  if (id == KIVIID_IQI) {
    *ppo = po;
    return 0;
  }
  *ppo = nullptr;
  return 20;
}

// The address of our own QueryInterface serves as the type mark, since each map carries a separate
// table and table pointers could not be compared. The object must begin with a table pointer.
bool IsOurMap(void* obj) {
  return obj && static_cast<IBase*>(obj)->pvt->QueryInterface == Map_QueryInterface;
}

// A map of 2^depth entries from the source's palette (or the fixed 3-3-2 colours of scheme 8).
Bitmap32PaletteMap* NewMap(const KivDib* s) {
  // One entry for each index the depth can express, 256 at depth 8, so an index read from a pixel
  // stays within the map even when the palette is shorter.
  uint32_t n = 1u << s->nDepth;
  size_t head = sizeof(Bitmap32PaletteMap);
  size_t size = head + sizeof(IBaseVtbl) + n * 4;
  auto* block = static_cast<uint8_t*>(KIV_HELPER()->Malloc(static_cast<uint32_t>(size)));
  if (!block) return nullptr;
  MARKALLOC(block, "Bitmap32", __LINE__);
  auto* m = reinterpret_cast<Bitmap32PaletteMap*>(block);
  auto* vt = reinterpret_cast<IBaseVtbl*>(block + head);
  vt->AddRef = Map_AddRef;
  vt->Release = Map_Release;
  vt->QueryInterface = Map_QueryInterface;
  m->pvt = vt;
  m->nRefs = 1;
  m->pEntries = reinterpret_cast<uint32_t*>(block + head + sizeof(IBaseVtbl));
  if (s->nColorScheme == KIV_SCHEME_332) {
    for (uint32_t j = 0; j < n; ++j) {
      // Index 0xE3 has red 7, green 0 and blue 3, which become 252, 0 and 255.
      uint32_t r = ((j >> 5) & 7) * 36, g = ((j >> 2) & 7) * 36, b = (j & 3) * 85;
      m->pEntries[j] = (b << 24) | (g << 16) | (r << 8) | 0xFF;
    }
  } else {
    // A palette longer than the depth can address is cut to n entries.
    uint32_t count = std::min<uint32_t>(s->cntRGB, n);
    for (uint32_t j = 0; j < count && s->pRGB; ++j) {
      uint32_t e = s->pRGB[j];
      uint32_t r = (e >> 16) & 0xFF, g = (e >> 8) & 0xFF, b = e & 0xFF;
      // The entry's top byte is dropped and the alpha set to opaque: 0x00112233 becomes
      // 0x332211FF.
      m->pEntries[j] = (b << 24) | (g << 16) | (r << 8) | 0xFF;
    }
  }
  return m;
}

// The leftmost pixel sits in the highest bits of its byte. At depth 4, x = 3 is the low half of
// byte 1; at depth 2, x = 5 is byte 1 shifted right by 4.
inline uint32_t ReadIndex(const KivDib* s, int x, int y) {
  const uint8_t* row = RowOf(s, y);
  switch (s->nDepth) {
    case 1:
      return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case 2:
      return (row[x >> 2] >> (6 - 2 * (x & 3))) & 3;
    case 4:
      return (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15;
    default:
      return row[x];
  }
}

// A direct source pixel as (converted pixel, raw value compared with the transparent one).
inline void ReadDirect(const KivDib* s, int x, int y, uint32_t* pixel, uint32_t* raw) {
  const uint8_t* row = RowOf(s, y);
  uint32_t r, g, b;
  if (s->nColorScheme == KIV_SCHEME_888) {
    // The step is 3 or 4 bytes by depth; a fourth byte is ignored, both in the colour and in the
    // raw value.
    const uint8_t* p = row + static_cast<intptr_t>(x) * (s->nDepth / 8);
    b = p[0];
    g = p[1];
    r = p[2];
    *raw = (r << 16) | (g << 8) | b;
  } else {
    uint16_t w;
    memcpy(&w, row + static_cast<intptr_t>(x) * 2, 2);
    *raw = w;
    if (s->nColorScheme == KIV_SCHEME_555) {
      // Stretches five bits to eight so that 31 becomes exactly 255; 16 becomes 131.
      r = ((w >> 10) & 31) * 255 / 31;
      g = ((w >> 5) & 31) * 255 / 31;
    } else {
      r = (w >> 11) * 255 / 31;
      g = ((w >> 5) & 63) * 255 / 63;
    }
    b = (w & 31) * 255 / 31;
  }
  *pixel = (b << 24) | (g << 16) | (r << 8) | 0xFF;
}

// ------------------------------------------------------------------------------------------
// Blits. Every area handed to these is already clipped to both bitmaps.

struct Area {
  // x and y are the destination, sx and sy the source, and the size is shared. Clipping can leave
  // dx or dy at zero or below, which means there is nothing to draw.
  int x, y, dx, dy, sx, sy;
};

// Copies or combines pixels of the same format and returns 20, with nothing written, for an op
// outside the table.
int Blit32(Bitmap32* me, const Area& a, const KivDib* s, int rop) {
  if (!BlitOpSupported(rop)) return 20;
  bool same = s->pBmp == me->dib.pBmp;
  // Within one buffer, an area moving down is handled from its last row, so a source row is read
  // before it is overwritten. Moving rows 0 to 9 down by one starts with row 9.
  bool bottomUp = same && a.y > a.sy;
  // Sideways overlap matters only when source and destination share their rows; moving right then
  // has to start at the right end.
  bool rightToLeft = same && a.y == a.sy && a.x > a.sx;
  for (int k = 0; k < a.dy; ++k) {
    int j = bottomUp ? a.dy - 1 - k : k;
    uint32_t* d = Px(me, a.x, a.y + j);
    const uint8_t* srow = RowOf(s, a.sy + j) + static_cast<intptr_t>(a.sx) * 4;
    if (rop == KIV_ROP_COPY) {
      // MEMMOVE copes with overlap inside a row, so the copy op needs no right-to-left pass.
      MEMMOVE(d, srow, static_cast<size_t>(a.dx) * 4);
      continue;
    }
    for (int m = 0; m < a.dx; ++m) {
      int i = rightToLeft ? a.dx - 1 - m : m;
      uint32_t sv;
      memcpy(&sv, srow + static_cast<intptr_t>(i) * 4, 4);
      if (rop == KIV_ROP_TRANSPARENT) {
        // The whole 32-bit value is compared, alpha included.
        if (sv != s->ncTransparent) d[i] = sv;
      } else {
        d[i] = Combine(rop, d[i], sv);
      }
    }
  }
  return 0;
}

// Every check comes before the first write, so a result of 20 leaves the destination unchanged and
// ConvertBlit can still choose another op.
int BlendFrom(Bitmap32* me, const Area& a, const KivDib* s) {
  if (s->cntRGB > 0) {
    if (s->nColorScheme != KIV_SCHEME_8888) {
      DBGPRINTF("**** only support 8888 Color scheme");
      return 20;
    }
    if (s->cntRGB > 256) {
      DBGPRINTF("**** more than 256 palette entries not support");
      return 20;
    }
    if (s->nDepth != 1 && s->nDepth != 2 && s->nDepth != 4 && s->nDepth != 8) {
      DBGPRINTF("**** only support 1bit or 4bit or 8bit source bitmap depth");
      return 20;
    }
    if (!s->pRGB) return 20;
    for (int j = 0; j < a.dy; ++j) {
      uint32_t* d = Px(me, a.x, a.y + j);
      for (int i = 0; i < a.dx; ++i) {
        uint32_t idx = ReadIndex(s, a.sx + i, a.sy + j);
        // An index past a shorter palette has no colour: the destination stays.
        if (idx >= s->cntRGB) continue;
        // Palette entries carry alpha in the top byte. On a little-endian machine the swap turns
        // 0x80FF0000, half-transparent red, into 0x0000FF80.
        d[i] = Bitmap32_Blend(HTONL(s->pRGB[idx]), d[i]);
      }
    }
    return 0;
  }
  if (s->nDepth != 32 || (s->nColorScheme != KIV_SCHEME_8888 && s->nColorScheme != KIV_SCHEME_888))
    return 20;
  bool argb = s->nColorScheme == KIV_SCHEME_888;
  for (int j = 0; j < a.dy; ++j) {
    uint32_t* d = Px(me, a.x, a.y + j);
    for (int i = 0; i < a.dx; ++i) {
      uint32_t sv = Get32(s, a.sx + i, a.sy + j);
      // Scheme 24 carries the alpha in its top byte; byte-swapped it is a pixel of ours.
      d[i] = Bitmap32_Blend(argb ? HTONL(sv) : sv, d[i]);
    }
  }
  return 0;
}

// Picks the way to read the source: an existing map, a plain 32-bit copy, a new map, or direct
// pixels. The refusals come before any pixel is written, so B_BlitIn can pass the same area on to
// the source.
int ConvertBlit(Bitmap32* me, const Area& a, KivDib* s, int rop) {
  if (rop == KIV_ROP_BLEND) {
    if (BlendFrom(me, a, s) == 0) return 0;
    // A source that cannot be blended is drawn with its transparent colour left out instead.
    rop = KIV_ROP_TRANSPARENT;
  }
  Bitmap32PaletteMap* map = nullptr;
  Bitmap32PaletteMap* ownMap = nullptr;  // a map this blit must free again
  if (IsOurMap(s->pPaletteMap)) {
    // A map stored by an earlier blit is used as it stands, without looking at the palette again.
    map = static_cast<Bitmap32PaletteMap*>(s->pPaletteMap);
  } else if (s->nDepth == 32 && s->nColorScheme == KIV_SCHEME_8888) {
    return Blit32(me, a, s, rop);
  } else if (s->nDepth >= 1 && s->nDepth <= 8 &&
             (s->cntRGB > 0 || s->nColorScheme == KIV_SCHEME_332)) {
    map = NewMap(s);
    // The slot takes the map when it is free; an object of someone else stays where it is
    // and the map serves this blit only.
    if (map && !s->pPaletteMap) {
      // The slot takes over the map's single reference; for a bitmap of this kind B_Release gives
      // it back.
      s->pPaletteMap = map;
    } else {
      // This also runs when NewMap returned null. The blit then reaches the direct branch, where a
      // depth of 8 or less is refused with 20.
      ownMap = map;
    }
  }
  int r = 0;
  if (!BlitOpSupported(rop)) {
    r = 20;
  } else if (map) {
    // The range test above lets depth 3 through, but ReadIndex would then read whole bytes, up to
    // 255, against a map of 8 entries.
    if (s->nDepth != 1 && s->nDepth != 2 && s->nDepth != 4 && s->nDepth != 8) {
      r = 20;
    } else {
      // At depth 1 a nonzero transparent value stands for index 1; at greater depths the value is
      // itself the index.
      uint32_t trans = s->nDepth == 1 ? (s->ncTransparent ? 1u : 0u) : s->ncTransparent;
      for (int j = 0; j < a.dy; ++j) {
        uint32_t* d = Px(me, a.x, a.y + j);
        for (int i = 0; i < a.dx; ++i) {
          uint32_t idx = ReadIndex(s, a.sx + i, a.sy + j);
          if (rop == KIV_ROP_TRANSPARENT && idx == trans) continue;
          d[i] = Combine(rop, d[i], map->pEntries[idx]);
        }
      }
    }
  } else {
    int sc = s->nColorScheme;
    bool ok = ((sc == KIV_SCHEME_555 || sc == KIV_SCHEME_565) && s->nDepth == 16) ||
              (sc == KIV_SCHEME_888 && (s->nDepth == 24 || s->nDepth == 32));
    if (!ok) {
      r = 20;
    } else {
      for (int j = 0; j < a.dy; ++j) {
        uint32_t* d = Px(me, a.x, a.y + j);
        for (int i = 0; i < a.dx; ++i) {
          uint32_t pixel, raw;
          ReadDirect(s, a.sx + i, a.sy + j, &pixel, &raw);
          // The transparent colour is in the source's own format, so it is compared with the raw
          // value and not with the converted pixel.
          if (rop == KIV_ROP_TRANSPARENT && raw == s->ncTransparent) continue;
          d[i] = Combine(rop, d[i], pixel);
        }
      }
    }
  }
  // Failures above set r instead of returning, so that a temporary map is released on those paths
  // too.
  if (ownMap) Map_Release(reinterpret_cast<IBase*>(ownMap));
  return r;
}

// A negative source start moves the destination start and shrinks the size; the size is cut
// to the source.
void ClipToSource(Area& a, int cx, int cy) {
  // With sx = -3, x = 10 and dx = 20 the result is sx = 0, x = 13 and dx = 17. The zeroing comes
  // last because the other two steps still need the old value.
  if (a.sx < 0) a.x -= a.sx, a.dx += a.sx, a.sx = 0;
  if (a.sy < 0) a.y -= a.sy, a.dy += a.sy, a.sy = 0;
  // A start beyond the edge makes the size negative: with cx = 10 and sx = 12 it is at most -2.
  a.dx = std::min(a.dx, cx - a.sx);
  a.dy = std::min(a.dy, cy - a.sy);
}
// The same on the destination side.
void ClipToDest(Area& a, int cx, int cy) {
  // With x = -4, sx = 0 and dx = 10 the result is x = 0, sx = 4 and dx = 6. The source end does
  // not move, so an earlier source clip still holds.
  if (a.x < 0) a.sx -= a.x, a.dx += a.x, a.x = 0;
  if (a.y < 0) a.sy -= a.y, a.dy += a.y, a.y = 0;
  a.dx = std::min(a.dx, cx - a.x);
  a.dy = std::min(a.dy, cy - a.y);
}

// An area inside the touched rectangle needs neither clipping nor growing. The size may still be
// empty afterwards, so callers test it before drawing.
void ClipDestUnlessTouched(Bitmap32* me, Area& a) {
  if (Inside(me, a.x, a.y, a.x + a.dx, a.y + a.dy)) return;
  ClipToDest(a, me->dib.cx, me->dib.cy);
  if (a.dx > 0 && a.dy > 0) Grow(me, a.x, a.y, a.x + a.dx, a.y + a.dy);
}

// ------------------------------------------------------------------------------------------
// IBmp operations.

uint32_t B_AddRef(IBmp* po) { return ++Me(po)->nRefs; }

// Pixels allocated with the record go with it, while a buffer supplied to Bitmap32_New is left to
// its owner. The method table is a separate block belonging to this bitmap, and its pointer has to
// be read before the record is freed.
uint32_t B_Release(IBmp* po) {
  Bitmap32* me = Me(po);
  if (--me->nRefs) return me->nRefs;
  if (me->dib.pPaletteMap) IBASE_Release(me->dib.pPaletteMap);
  FREE(const_cast<KivDibVtbl*>(me->dib.pvt));
  FREE(me);
  return 0;
}

int B_QueryInterface(IBmp* po, KivClsId id, void** ppo) {
  if (!ppo) return 14;
  if (id == KIVIID_IQI || id == KIVIID_BITMAP || id == KIVIID_DIB || id == KIVIID_DIB_20) {
    // Pixels written straight through this pointer bypass Grow, so the whole bitmap counts as
    // touched from here on.
    if (id == KIVIID_DIB_20) TouchAll(Me(po));
    *ppo = po;
    B_AddRef(po);
    return 0;
  }
  *ppo = nullptr;
  return 3;
}

// Forces the alpha to opaque, so 0x11223300 becomes 0x112233FF. The way back keeps the alpha as it
// is.
KivNativeColor B_ColorToNative(IBmp*, KivColor c) { return c | 0xFFu; }
KivColor B_NativeToColor(IBmp*, KivNativeColor n) { return n; }

int B_PutPixel(IBmp* po, int x, int y, KivNativeColor nc, int rop) {
  Bitmap32* me = Me(po);
  if (!Inside(me, x, y, x + 1, y + 1)) {
    // The unsigned cast turns a negative coordinate into a huge one, so one comparison covers both
    // ends. A pixel outside is no error.
    if (static_cast<unsigned>(x) >= me->dib.cx || static_cast<unsigned>(y) >= me->dib.cy) return 0;
    Grow(me, x, y, x + 1, y + 1);
  }
  uint32_t* p = Px(me, x, y);
  switch (rop) {
    case KIV_ROP_XOR:
      *p ^= nc;
      return 0;
    case KIV_ROP_COPY:
      *p = nc;
      return 0;
    case KIV_ROP_TRANSPARENT:
      // Nothing is drawn: Grow above has already done the work of this op.
      return 0;
    case KIV_ROP_BLEND:
      *p = Bitmap32_Blend(nc, *p);
      return 0;
    default:
      return 20;
  }
}

// Unlike B_PutPixel, a position outside the bitmap is an error here, and the output is then left
// unwritten.
int B_GetPixel(IBmp* po, int x, int y, KivNativeColor* out) {
  Bitmap32* me = Me(po);
  if (static_cast<unsigned>(x) >= me->dib.cx || static_cast<unsigned>(y) >= me->dib.cy || !out)
    return 14;
  *out = *Px(me, x, y);
  return 0;
}

int B_PutPixels(IBmp* po, int count, const KivPoint* pts, KivNativeColor nc, int rop) {
  if (rop != KIV_ROP_XOR && rop != KIV_ROP_COPY) return 20;
  Bitmap32* me = Me(po);
  for (int k = 0; k < count; ++k) {
    int x = pts[k].x, y = pts[k].y;
    if (x < 0 || y < 0 || x >= me->dib.cx || y >= me->dib.cy) continue;
    FillOp(Px(me, x, y), nc, rop);
    Grow(me, x, y, x + 1, y + 1);
  }
  return 0;
}

// Both ends are included, hence the x2 + 1 for the rectangle. On a bitmap 10 wide, -5 to 20 is cut
// to 0 to 9.
int B_HLine(IBmp* po, int y, int x1, int x2, KivNativeColor nc, int rop) {
  if (rop != KIV_ROP_XOR && rop != KIV_ROP_COPY && rop != KIV_ROP_TRANSPARENT) return 20;
  Bitmap32* me = Me(po);
  if (!Inside(me, x1, y, x2 + 1, y + 1)) {
    x1 = std::max(x1, 0);
    x2 = std::min(x2, me->dib.cx - 1);
    if (static_cast<unsigned>(y) >= me->dib.cy || x2 < x1) return 0;
    Grow(me, x1, y, x2 + 1, y + 1);
  } else if (x2 < x1) {
    // An inverted line can lie inside the touched rectangle, so it is caught here as well.
    return 0;
  }
  if (rop == KIV_ROP_TRANSPARENT) return 0;
  uint32_t* p = Px(me, 0, y);
  for (int x = x1; x <= x2; ++x) FillOp(p + x, nc, rop);
  return 0;
}

int B_FillRect(IBmp* po, const KivRect* rc, KivNativeColor nc, int rop) {
  if (rop != KIV_ROP_XOR && rop != KIV_ROP_COPY && rop != KIV_ROP_TRANSPARENT) return 20;
  if (!rc) return 14;
  Bitmap32* me = Me(po);
  int x0 = rc->x, y0 = rc->y, x1 = rc->x + rc->dx, y1 = rc->y + rc->dy;
  if (!Inside(me, x0, y0, x1, y1)) {
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min<int>(x1, me->dib.cx);
    y1 = std::min<int>(y1, me->dib.cy);
    if (x1 <= x0 || y1 <= y0) return 0;
    Grow(me, x0, y0, x1, y1);
  }
  // This op records the area as touched and leaves the pixels alone, so the exit has to come after
  // Grow.
  if (rop == KIV_ROP_TRANSPARENT) return 0;
  for (int y = y0; y < y1; ++y) {
    uint32_t* p = Px(me, 0, y);
    for (int x = x0; x < x1; ++x) FillOp(p + x, nc, rop);
  }
  return 0;
}

int B_BlitIn(IBmp* po, int x, int y, int dx, int dy, IBmp* src, int sx, int sy, int rop) {
  if (!src) return 14;
  Bitmap32* me = Me(po);
  Area a{x, y, dx, dy, sx, sy};
  // Bitmap32_New gives each bitmap its own copy of the method table, so equal table pointers mean
  // that source and destination are the same bitmap, not merely the same type.
  if (src->pvt == po->pvt) {
    ClipToSource(a, me->dib.cx, me->dib.cy);
    ClipDestUnlessTouched(me, a);
    return a.dx > 0 && a.dy > 0 ? Blit32(me, a, &me->dib, rop) : 0;
  }
  KivDib* s = nullptr;
  if (IBMP_QueryInterface(src, KIVIID_DIB, &s) != 0 || !s) {
    s = nullptr;
    if (IBMP_QueryInterface(src, KIVIID_DIB_20, &s) != 0 || !s) {
      // The source shows no pixels in either form, so it gets the original, unclipped arguments
      // and draws itself.
      return IBMP_BlitOut(src, x, y, dx, dy, po, sx, sy, rop);
    }
  }
  ClipToSource(a, s->cx, s->cy);
  ClipDestUnlessTouched(me, a);
  int r = a.dx > 0 && a.dy > 0 ? ConvertBlit(me, a, s, rop) : 0;
  KIVDIB_Release(s);
  // The area has been clipped by now, so the source receives the reduced one. A source of this
  // type handles it in B_BlitOut, which does not call back here, so the two cannot loop.
  if (r != 0) return IBMP_BlitOut(src, a.x, a.y, a.dx, a.dy, po, a.sx, a.sy, rop);
  return 0;
}

// Accepts a plain copy into a 32-bit bitmap of the same scheme; other requests return 20 without
// writing.
int B_BlitOut(IBmp* po, int x, int y, int dx, int dy, IBmp* dst, int sx, int sy, int rop) {
  if (rop != KIV_ROP_COPY || !dst) return 20;
  Bitmap32* me = Me(po);
  KivDib* d = nullptr;
  if (IBMP_QueryInterface(dst, KIVIID_DIB, &d) != 0 || !d) {
    d = nullptr;
    if (IBMP_QueryInterface(dst, KIVIID_DIB_20, &d) != 0 || !d) return 20;
  }
  if (d->nDepth != 32 || d->nColorScheme != KIV_SCHEME_8888) {
    KIVDIB_Release(d);
    return 20;
  }
  Area a{x, y, dx, dy, sx, sy};
  ClipToSource(a, me->dib.cx, me->dib.cy);
  // A negative destination start is clipped too: nothing is written outside the destination.
  ClipToDest(a, d->cx, d->cy);
  bool same = d->pBmp == me->dib.pBmp;
  bool bottomUp = same && a.y > a.sy;
  // The width is tested too, because a negative dx would turn into a huge byte count in the cast
  // below.
  for (int k = 0; k < a.dy && a.dx > 0; ++k) {
    int j = bottomUp ? a.dy - 1 - k : k;
    MEMMOVE(RowOf(d, a.y + j) + static_cast<intptr_t>(a.x) * 4, Px(me, a.sx, a.sy + j),
            static_cast<size_t>(a.dx) * 4);
  }
  KIVDIB_Release(d);
  return 0;
}

int B_GetInfo(IBmp* po, KivBitmapInfo* info, int size) {
  if (size != 12 || !info) return 20;
  info->cx = Me(po)->dib.cx;
  info->cy = Me(po)->dib.cy;
  info->nDepth = 32;
  return 0;
}

int B_CreateCompatible(IBmp*, IBmp** out, uint16_t cx, uint16_t cy) {
  return Bitmap32_New(cx, cy, nullptr, out);
}

int B_SetTransparentColor(IBmp* po, KivNativeColor nc) {
  Me(po)->dib.ncTransparent = nc;
  return 0;
}

int B_GetTransparentColor(IBmp* po, KivNativeColor* out) {
  if (!out) return 14;
  *out = Me(po)->dib.ncTransparent;
  return 0;
}

// A template copied into each new bitmap; the entries are positional and must follow the order of
// IBmpVtbl.
constexpr IBmpVtbl kVtbl = {B_AddRef,
                            B_Release,
                            B_QueryInterface,
                            B_ColorToNative,
                            B_NativeToColor,
                            B_PutPixel,
                            B_GetPixel,
                            B_PutPixels,
                            B_HLine,
                            B_FillRect,
                            B_BlitIn,
                            B_BlitOut,
                            B_GetInfo,
                            B_CreateCompatible,
                            B_SetTransparentColor,
                            B_GetTransparentColor};

}  // namespace

// Lays c over p, with colours not multiplied by their alpha. The destination keeps a share h of
// its alpha, and the sum m is both the divisor and the new alpha. Blue 0xFF000080 over opaque red
// 0x0000FFFF gives h = 127 and m = 255, hence 0x80007FFF. The early return for a zero alpha also
// keeps m from being zero.
uint32_t Bitmap32_Blend(uint32_t c, uint32_t p) {
  uint32_t a = c & 0xFF;
  if (a == 0) return p;
  if (a == 255) return c;
  uint32_t h = (p & 0xFF) * (255 - a) / 255;
  uint32_t m = a + h;
  // Red (low half) and blue (high half) in one word; no half can carry into the other.
  uint32_t rb = ((c >> 8) & 0x00FF00FFu) * a + ((p >> 8) & 0x00FF00FFu) * h;
  uint32_t r = (rb & 0xFFFF) / m, b = (rb >> 16) / m;
  uint32_t g = (((c >> 16) & 0xFF) * a + ((p >> 16) & 0xFF) * h) / m;
  return (b << 24) | (g << 16) | (r << 8) | m;
}

// A caller's buffer must hold cy rows of cx * 4 bytes and outlive the bitmap, which does not copy
// it. Without one the pixels follow the record in the same allocation.
int Bitmap32_New(uint16_t cx, uint16_t cy, void* pPixels, IBmp** ppOut) {
  if (!ppOut) return 14;
  *ppOut = nullptr;
  if (cx > kMaxWidth) return 14;
  size_t pixels = pPixels ? 0 : static_cast<size_t>(cx) * cy * 4;
  size_t size = sizeof(Bitmap32) + pixels;
  if (size > 0xFFFFFFFFu) return 2;
  auto* vt = static_cast<IBmpVtbl*>(KIV_HELPER()->Malloc(sizeof(IBmpVtbl)));
  if (!vt) return 2;
  MARKALLOC(vt, "Bitmap32", __LINE__);
  auto* me = static_cast<Bitmap32*>(KIV_HELPER()->Malloc(static_cast<uint32_t>(size)));
  if (!me) {
    FREE(vt);
    return 2;
  }
  MARKALLOC(me, "Bitmap32", __LINE__);
  *vt = kVtbl;
  me->dib.pvt = reinterpret_cast<const KivDibVtbl*>(vt);
  me->dib.pBmp = pPixels ? static_cast<uint8_t*>(pPixels) : reinterpret_cast<uint8_t*>(me + 1);
  me->dib.cx = cx;
  me->dib.cy = cy;
  me->dib.nPitch = static_cast<int16_t>(cx * 4);
  me->dib.nDepth = 32;
  me->dib.nColorScheme = KIV_SCHEME_8888;
  me->nRefs = 1;
  // A new bitmap counts as fully touched, so in-bounds drawing passes the quick test at once.
  TouchAll(me);
  *ppOut = Iface(me);
  return 0;
}

// Needs a source of scheme 8888 and a destination that exposes its record. Equal schemes go to
// DrawUtil_BlitAlpha; otherwise each pixel is mixed in the source's layout and written through the
// destination's own methods.
int Bitmap32_BlendOnto(IBmp* piSrc, int x, int y, int dx, int dy, IBmp* piDst, int sx, int sy,
                       int alpha) {
  KivBitmapInfo si{}, di{};
  if (IBMP_GetInfo(piSrc, &si, 12) != 0 || IBMP_GetInfo(piDst, &di, 12) != 0) return 20;
  Area a{x, y, dx, dy, sx, sy};
  ClipToSource(a, static_cast<int>(si.cx), static_cast<int>(si.cy));
  ClipToDest(a, static_cast<int>(di.cx), static_cast<int>(di.cy));
  KivDib* s = nullptr;
  KivDib* d = nullptr;
  if (IBMP_QueryInterface(piSrc, KIVIID_DIB, &s) != 0) s = nullptr;
  if (IBMP_QueryInterface(piDst, KIVIID_DIB, &d) != 0) d = nullptr;
  if (!s || !d || s->nColorScheme != KIV_SCHEME_8888) {
    if (s) KIVDIB_Release(s);
    if (d) KIVDIB_Release(d);
    return 20;
  }
  if (s->nColorScheme == d->nColorScheme) {
    KivRect rc{static_cast<int16_t>(a.x), static_cast<int16_t>(a.y), static_cast<int16_t>(a.dx),
               static_cast<int16_t>(a.dy)};
    int r = a.dx > 0 && a.dy > 0 ? DrawUtil_BlitAlpha(piDst, &rc, piSrc, a.sx, a.sy, alpha) : 0;
    KIVDIB_Release(s);
    KIVDIB_Release(d);
    return r;
  }
  // The record was needed just for its scheme; from here the destination is reached through IBmp
  // calls.
  KIVDIB_Release(d);
  for (int j = 0; j < a.dy; ++j) {
    for (int i = 0; i < a.dx; ++i) {
      uint32_t S = Get32(s, a.sx + i, a.sy + j);
      uint32_t sa = S & 0xFF;
      if (sa == 0) continue;
      // Multiplies the two alphas, scaled back to 0 to 255: 255 with 255 stays 255, and 128 with
      // 255 gives 128.
      uint32_t av = (static_cast<uint32_t>(alpha) * sa + ((alpha + sa) >> 1)) >> 8;
      uint32_t out = S;
      if (av != 255) {
        KivNativeColor nc = 0;
        IBMP_GetPixel(piDst, a.x + i, a.y + j, &nc);
        uint32_t D = IBMP_NativeToColor(piDst, nc);
        // Reduces the alpha to 33 levels: 128 becomes 16, 254 becomes 32, and 3 or less becomes 0,
        // which leaves the pixel alone.
        uint32_t L = (av * 32 + 144) >> 8;
        if (L == 0) continue;
        // Mixes red and blue in one word, adding half of 32 to each for rounding. Red 200 over 100
        // at level 16 is 3200 + 1600 + 16 = 4816, and 4816 / 32 gives 150.
        uint32_t rb =
            ((S >> 8) & 0x00FF00FFu) * L + ((D >> 8) & 0x00FF00FFu) * (32 - L) + 0x00100010u;
        uint32_t g = ((S >> 8) & 0x0000FF00u) * L + ((D >> 8) & 0x0000FF00u) * (32 - L) + 0x1000u;
        // Shifting left by 3 moves each sum, which is 32 times too large, so that its result falls
        // into the proper colour byte; the masks drop the fractions.
        out = ((rb << 3) & 0xFF00FF00u) | ((g << 3) & 0x00FF0000u);
      }
      IBMP_PutPixel(piDst, a.x + i, a.y + j, IBMP_ColorToNative(piDst, out), KIV_ROP_COPY);
    }
  }
  KIVDIB_Release(s);
  return 0;
}
