// Rectangle intersection and packed-channel alpha blending on a bitmap's own pixels.
#include "DrawUtil.h"

#include <algorithm>

namespace {

// Pixels are blended in place by holding several channels in one 32-bit word and weighting them
// with a level from 0 to 32, so one multiplication serves more than one channel. A fill or blit
// clips first, turns its alpha into a level, then picks channel masks by colour scheme. The bitmap
// entry points wrap this: they query the pixel record, blend and release it, and fall back to an
// opaque fill or copy when blending is not possible. Image parts and tiles go through the image's
// parameters instead. Nothing is remembered between calls.
struct Fmt16 {
  uint32_t spread;  // channel mask after spreading a pixel over 32 bits
  uint32_t round;   // rounding constant of the 5-bit level shift
  uint16_t top;     // top bit of every channel
};
// The spread mask keeps green in the upper half and red and blue in the lower, leaving at least 5
// free bits above each channel for the product with a level. The rounding constant is 16, half of
// 32, placed at each channel's lowest bit.
constexpr Fmt16 k565{0x07E0F81Fu, 0x02008010u, 0x8410u};
constexpr Fmt16 k555{0x03E07C1Fu, 0x02004010u, 0x4210u};

// Channels are split over two masks with room between them: m1 takes the outer two and m2 the
// middle one. k1 and k2 hold 16 at the lowest bit of each channel, for rounding.
struct Fmt32 {
  uint32_t m1, m2, k1, k2;
};
constexpr Fmt32 k888{0x00FF00FFu, 0x0000FF00u, 0x00100010u, 0x1000u};
constexpr Fmt32 k666{0x0003F03Fu, 0x00000FC0u, 0x00010010u, 0x400u};

// The two weights add up to 32, so no channel can carry into its neighbour: 31 * 32 + 16 is 1008,
// below 1024. Red 0xF800 over blue 0x001F at level 16 gives (31 * 16 + 16) >> 5 = 16 in both
// channels, hence 0x8010. The last step folds green back down from the upper half.
inline uint16_t Blend16(const Fmt16& f, uint32_t c, uint32_t p, uint32_t level) {
  uint32_t sc = (c * 0x10001u) & f.spread;
  uint32_t sp = (p * 0x10001u) & f.spread;
  uint32_t q = ((f.round + level * sc + (32 - level) * sp) >> 5) & f.spread;
  return static_cast<uint16_t>((q >> 16) | q);
}

// Bits outside m1 and m2 come out as zero, whatever the old pixel held there. Level 32 returns the
// colour's channels exactly, since (32 * c + 16) >> 5 is c.
inline uint32_t Blend32(const Fmt32& f, uint32_t c, uint32_t p, uint32_t level) {
  uint32_t a = ((f.k1 + level * (c & f.m1) + (32 - level) * (p & f.m1)) >> 5) & f.m1;
  uint32_t b = ((f.k2 + level * (c & f.m2) + (32 - level) * (p & f.m2)) >> 5) & f.m2;
  return a | b;
}

// Alpha sits in the low byte, so the colours are shifted down by 8 before masking and back up at
// the end. The source colour enters at full weight 32; h scales the destination and mixes the
// alphas. With s 0xFF000080, d 0x00FF00FF and h 16, w is 16, green becomes 0x80 and alpha (255 *
// 16 + 128 * 16) >> 5 = 191, giving 0xFF8000BF.
inline uint32_t BlendPerPixel(uint32_t s, uint32_t d, uint32_t h) {
  uint32_t dA = d & 0xFF, sA = s & 0xFF;
  uint32_t w = (((dA * 32 + 144) >> 8) * (32 - h)) >> 5;
  uint32_t rb =
      ((((s >> 8) & 0x00FF00FFu) * 32 + 0x00100010u + ((d >> 8) & 0x00FF00FFu) * w) >> 5) &
      0x00FF00FFu;
  uint32_t g =
      ((((s >> 8) & 0x0000FF00u) * 32 + 0x1000u + ((d >> 8) & 0x0000FF00u) * w) >> 5) & 0xFF00u;
  uint32_t a = (dA * (32 - h) + sA * h) >> 5;
  return ((rb | g) << 8) | (a & 0xFF);
}

// The pitch counts bytes, so callers cast the row to their pixel type before adding x. A const
// record still yields writable pixels, because const covers the record and not the memory behind
// pBmp.
inline uint8_t* Row(const KivDib* d, int y) {
  return d->pBmp + static_cast<intptr_t>(y) * d->nPitch;
}

}  // namespace

// Right and bottom edges are inclusive, so rects that merely touch do not meet: 0..9 against a
// start of 10 fails. An empty rect inside the other still counts as meeting: {5,5,0,0} has its
// right edge at 4 and yields TRUE with size 0. All edges are read before pOut is written, which is
// what lets it be one of the inputs.
boolean DrawUtil_IntersectRect(KivRect* pOut, const KivRect* a, const KivRect* b) {
  int ax = a->x, ay = a->y, ar = a->x + a->dx - 1, ab = a->y + a->dy - 1;
  int bx = b->x, by = b->y, br = b->x + b->dx - 1, bb = b->y + b->dy - 1;
  if (br >= ax && bb >= ay && ar >= bx && ab >= by) {
    if (pOut) {
      int x = std::max(ax, bx), y = std::max(ay, by);
      pOut->x = static_cast<int16_t>(x);
      pOut->y = static_cast<int16_t>(y);
      pOut->dx = static_cast<int16_t>(std::min(ar, br) - x + 1);
      pOut->dy = static_cast<int16_t>(std::min(ab, bb) - y + 1);
    }
    return TRUE;
  }
  if (pOut) *pOut = KivRect{0, 0, 0, 0};
  return FALSE;
}

// Alphas 0 to 3 give level 0 and 252 to 255 give 32: 3 * 32 + 144 = 240 stays below 256, while 252
// * 32 + 144 = 8208 reaches 32 * 256.
int DrawUtil_AlphaLevel(int alpha) { return (alpha * 32 + 144) / 256; }

void DrawUtil_DibFillAlpha(KivDib* pDib, const KivRect* pRect, uint32_t color, int alpha) {
  // The ends x1 and y1 are exclusive. A rect from x -2 with width 4 keeps columns 0 and 1.
  int x0 = std::max<int>(pRect->x, 0), y0 = std::max<int>(pRect->y, 0);
  int x1 = std::min<int>(pRect->x + pRect->dx, pDib->cx);
  int y1 = std::min<int>(pRect->y + pRect->dy, pDib->cy);
  if (x0 >= x1 || y0 >= y1) return;
  auto level = static_cast<uint32_t>(DrawUtil_AlphaLevel(alpha));
  if (level == 0) return;
  switch (pDib->nColorScheme) {
    case KIV_SCHEME_555:
    case KIV_SCHEME_565: {
      const Fmt16& f = pDib->nColorScheme == KIV_SCHEME_565 ? k565 : k555;
      auto c = static_cast<uint16_t>(color);
      // Here 0xFFFF is white with all 16 bits set; 5-5-5 white, 0x7FFF, takes the general formula.
      // The shortcut rounds down where Blend16 rounds to nearest: black at level 16 over 0xFFFF
      // gives 0x7BEF here but would give 0x8410 there.
      bool halving = (c == 0 || c == 0xFFFF) && (level == 16 || level == 24);
      for (int y = y0; y < y1; ++y) {
        auto* px = reinterpret_cast<uint16_t*>(Row(pDib, y));
        for (int x = x0; x < x1; ++x) {
          uint16_t p = px[x];
          if (halving) {
            // Black or white at 50 % and 75 %: one or two shift-and-mask passes.
            for (uint32_t pass = 0; pass < (level == 16 ? 1u : 2u); ++pass) {
              // The shift moves the lowest bit of each channel into the top bit of the one below,
              // so those top bits must be cleared. For white, setting them again adds the colour's
              // half. Black at level 24 goes 0xFFFF, 0x7BEF, 0x39E7.
              p = static_cast<uint16_t>((p >> 1) & ~f.top);
              if (c) p = static_cast<uint16_t>(p | f.top);
            }
            px[x] = p;
          } else {
            px[x] = Blend16(f, c, p, level);
          }
        }
      }
      break;
    }
    case KIV_SCHEME_666:
    case KIV_SCHEME_888: {
      const Fmt32& f = pDib->nColorScheme == KIV_SCHEME_888 ? k888 : k666;
      for (int y = y0; y < y1; ++y) {
        auto* px = reinterpret_cast<uint32_t*>(Row(pDib, y));
        for (int x = x0; x < x1; ++x) px[x] = Blend32(f, color, px[x], level);
      }
      break;
    }
    // Other schemes leave the pixels as they are and report nothing, so DrawUtil_FillRectAlpha
    // checks the scheme before it calls.
    default:
      break;
  }
}

int DrawUtil_DibBlitAlpha(KivDib* pDst, const KivRect* pRect, const KivDib* pSrc, int sx, int sy,
                          int alpha) {
  if (pDst->nDepth != pSrc->nDepth || pDst->nColorScheme != pSrc->nColorScheme) return 20;
  int scheme = pDst->nColorScheme;
  if (scheme != KIV_SCHEME_555 && scheme != KIV_SCHEME_565 && scheme != KIV_SCHEME_666 &&
      scheme != KIV_SCHEME_888 && scheme != KIV_SCHEME_8888)
    return 1;
  // Clip x, then y, against both bitmaps.
  int dx0 = pRect->x, dy0 = pRect->y;
  // Moving one start moves the other by the same amount, which keeps source and destination pixels
  // paired. With x -1 and sx -3, sx becomes -2, then dx0 becomes 2 and sx 0: source pixel 0 lands
  // at column 2, as unclipped.
  if (dx0 < 0) sx -= dx0, dx0 = 0;
  if (sx < 0) dx0 -= sx, sx = 0;
  if (dy0 < 0) sy -= dy0, dy0 = 0;
  if (sy < 0) dy0 -= sy, sy = 0;
  // The rect's own end is taken from the unclipped x, so clipping on the left does not stretch the
  // area to the right. The third bound is where the source runs out.
  int dx1 = std::min({pRect->x + pRect->dx, static_cast<int>(pDst->cx), dx0 + pSrc->cx - sx});
  int dy1 = std::min({pRect->y + pRect->dy, static_cast<int>(pDst->cy), dy0 + pSrc->cy - sy});
  int w = dx1 - dx0, h = dy1 - dy0;
  auto level = static_cast<uint32_t>(DrawUtil_AlphaLevel(alpha));
  // A fully clipped blit counts as success, so DrawUtil_BlitAlpha does not fall back to a copy.
  // Level 0 still runs for 8888, because BlendPerPixel adds the source colour regardless of level.
  if (w <= 0 || h <= 0 || (level == 0 && scheme != KIV_SCHEME_8888)) return 0;
  for (int j = 0; j < h; ++j) {
    uint8_t* drow = Row(pDst, dy0 + j);
    const uint8_t* srow = Row(pSrc, sy + j);
    if (scheme == KIV_SCHEME_555 || scheme == KIV_SCHEME_565) {
      const Fmt16& f = scheme == KIV_SCHEME_565 ? k565 : k555;
      auto* d = reinterpret_cast<uint16_t*>(drow) + dx0;
      auto* s = reinterpret_cast<const uint16_t*>(srow) + sx;
      for (int i = 0; i < w; ++i) d[i] = Blend16(f, s[i], d[i], level);
    } else if (scheme == KIV_SCHEME_666 || scheme == KIV_SCHEME_888) {
      const Fmt32& f = scheme == KIV_SCHEME_888 ? k888 : k666;
      auto* d = reinterpret_cast<uint32_t*>(drow) + dx0;
      auto* s = reinterpret_cast<const uint32_t*>(srow) + sx;
      for (int i = 0; i < w; ++i) d[i] = Blend32(f, s[i], d[i], level);
    } else {
      auto* d = reinterpret_cast<uint32_t*>(drow) + dx0;
      auto* s = reinterpret_cast<const uint32_t*>(srow) + sx;
      for (int i = 0; i < w; ++i) d[i] = BlendPerPixel(s[i], d[i], level);
    }
  }
  return 0;
}

void DrawUtil_FillRect(IDisplay* piDisplay, const KivRect* pRect, KivColor color) {
  IDISPLAY_DrawRect(piDisplay, pRect, 0xFFFFFFFFu, color & ~0xFFu, KIV_DRAWRECT_FILL);
}

// On success the caller owns a reference to the record and must release it with KIVDIB_Release. If
// the first interface is refused, the second one's result is what the caller gets.
int DrawUtil_GetDib(IBmp* piBmp, const KivRect* pRect, KivDib** ppDib) {
  int r = IBMP_QueryInterface(piBmp, KIVIID_DIB, ppDib);
  if (r == 0) {
    if (pRect) IBMP_FillRect(piBmp, pRect, 0, KIV_ROP_TRANSPARENT);
    return 0;
  }
  return IBMP_QueryInterface(piBmp, KIVIID_DIB_20, ppDib);
}

int DrawUtil_FillRectAlpha(IDisplay* piDisplay, const KivRect* pRect, KivColor color, int alpha) {
  color &= ~0xFFu;
  if (alpha == 255) {
    DrawUtil_FillRect(piDisplay, pRect, color);
    return 0;
  }
  KivRect clip{}, rc{};
  IDISPLAY_GetClipRect(piDisplay, &clip);
  // With nothing visible the call ends here, before the bitmap is fetched, so there is nothing to
  // release.
  if (!DrawUtil_IntersectRect(&rc, pRect, &clip)) return 0;
  IBmp* piBmp = nullptr;
  if (IDISPLAY_GetBitmap(piDisplay, &piBmp) != 0 || !piBmp) return 20;
  KivDib* pDib = nullptr;
  int r = DrawUtil_GetDib(piBmp, &rc, &pDib);
  if (r != 0 || !pDib) {
    DrawUtil_FillRect(piDisplay, pRect, color);
    IBMP_Release(piBmp);
    // A query that succeeds without delivering a record is reported as 20, so 0 is not returned
    // for a fill that was not blended.
    return r ? r : 20;
  }
  switch (pDib->nColorScheme) {
    case KIV_SCHEME_555:
    case KIV_SCHEME_565:
    case KIV_SCHEME_666:
    case KIV_SCHEME_888:
      // The colour must be converted to the bitmap's own format first, because the blend applies
      // the same channel masks to it as to the pixels.
      DrawUtil_DibFillAlpha(pDib, &rc, IBMP_ColorToNative(piBmp, color), alpha);
      r = 0;
      break;
    default:
      DrawUtil_FillRect(piDisplay, pRect, color);
      r = 20;
      break;
  }
  KIVDIB_Release(pDib);
  IBMP_Release(piBmp);
  return r;
}

// Errors from the queries or the blend are not returned; they lead to the opaque copy, whose
// result counts. The record pointers start as null so that both releases work after a failure
// halfway, and they are dropped before the copy runs.
int DrawUtil_BlitAlpha(IBmp* piDst, const KivRect* pRect, IBmp* piSrc, int sx, int sy, int alpha) {
  if (alpha != 255) {
    KivDib* pDst = nullptr;
    KivDib* pSrc = nullptr;
    int r = DrawUtil_GetDib(piDst, pRect, &pDst);
    if (r == 0) r = DrawUtil_GetDib(piSrc, nullptr, &pSrc);
    if (r == 0) r = DrawUtil_DibBlitAlpha(pDst, pRect, pSrc, sx, sy, alpha);
    if (pSrc) KIVDIB_Release(pSrc);
    if (pDst) KIVDIB_Release(pDst);
    if (r == 0) return 0;
  }
  return IBMP_BlitIn(piDst, pRect->x, pRect->y, pRect->dx, pRect->dy, piSrc, sx, sy, KIV_ROP_COPY);
}

// Setting NULL takes the current font out and returns it, and the second call puts it straight
// back. The added reference is the caller's to release; the display keeps its own.
IFont* DrawUtil_GetDisplayFont(IDisplay* piDisplay, int fontId) {
  IFont* f = IDISPLAY_SetFont(piDisplay, fontId, nullptr);
  IDISPLAY_SetFont(piDisplay, fontId, f);
  if (f) IFONT_AddRef(f);
  return f;
}

int DrawUtil_CreateFont(IShell* piShell, KivClsId cls, IFont** ppFont) {
  *ppFont = nullptr;
  if (!piShell) return 14;
  IFont* f = nullptr;
  int r = ISHELL_CreateInstance(piShell, cls, &f);
  if (r == 0) {
    *ppFont = f;
    return 0;
  }
  // Error 3 alone leads to the display's fonts; any other error goes back unchanged.
  if (r != 3) return r;
  IDisplay* piDisplay = nullptr;
  if (ISHELL_CreateInstance(piShell, KIVCLSID_DISPLAY, &piDisplay) != 0 || !piDisplay) return r;
  // The id 0 marks a class without a display counterpart; then r keeps the value 3 and *ppFont
  // stays NULL.
  int id = cls == KIVCLSID_FONTSYSNORMAL  ? KIV_FONT_NORMAL
           : cls == KIVCLSID_FONTSYSBOLD  ? KIV_FONT_BOLD
           : cls == KIVCLSID_FONTSYSLARGE ? KIV_FONT_LARGE
                                          : 0;
  if (id) {
    *ppFont = DrawUtil_GetDisplayFont(piDisplay, id);
    r = 0;
  }
  // The display can go now, because the font carries its own added reference.
  IDISPLAY_Release(piDisplay);
  return r;
}

namespace {

// Display, offset and size are set again before each draw, so no piece depends on parameters left
// by an earlier one.
void DrawPiece(IImage* piImage, IDisplay* piDisplay, int sx, int sy, int dx, int dy, int x, int y) {
  IIMAGE_SetParam(piImage, IPARM_DISPLAY, piDisplay, 0);
  IIMAGE_SetParam(piImage, IPARM_OFFSET, sx, sy);
  IIMAGE_SetParam(piImage, IPARM_SIZE, dx, dy);
  IIMAGE_DrawFrame(piImage, -1, x, y);
}

}  // namespace

// The offset into the image grows by as much as the clip cuts off at the left and top. A 30 x 20
// image at (10, 0) with a clip from (15, 5) draws 25 x 15 pixels from offset (5, 5). pClip must
// not be NULL, and x and y must fit in 16 bits, since the rect stores them so.
void DrawUtil_DrawImagePart(IImage* piImage, IDisplay* piDisplay, int x, int y,
                            const KivRect* pPart, const KivRect* pClip) {
  KivRect part{};
  if (pPart) {
    part = *pPart;
  } else {
    KivImageInfo info{};
    IIMAGE_GetInfo(piImage, &info);
    part = KivRect{0, 0, static_cast<int16_t>(info.cx), static_cast<int16_t>(info.cy)};
  }
  KivRect d{static_cast<int16_t>(x), static_cast<int16_t>(y), part.dx, part.dy};
  if (!DrawUtil_IntersectRect(&d, &d, pClip)) return;
  DrawPiece(piImage, piDisplay, part.x + d.x - x, part.y + d.y - y, d.dx, d.dy, d.x, d.y);
}

void DrawUtil_DrawImageRect(IImage* piImage, IDisplay* piDisplay, int x, int y,
                            const KivRect* pPart) {
  DrawPiece(piImage, piDisplay, pPart->x, pPart->y, pPart->dx, pPart->dy, x, y);
}

void DrawUtil_TileImage(IImage* piImage, IDisplay* piDisplay, int x, int y, const KivRect* pPart,
                        const KivRect* pArea) {
  // Besides skipping empty work, this keeps zero out of the divisions below.
  if (pPart->dx < 1 || pPart->dy < 1 || pArea->dx < 1 || pArea->dy < 1) return;
  auto ni = static_cast<uint16_t>(pArea->dx / pPart->dx);
  auto nj = static_cast<uint16_t>(pArea->dy / pPart->dy);
  // The bound is inclusive to cover a partial last tile: width 25 with 10-wide tiles gives ni 2
  // and columns at 0, 10 and 20. When the size divides evenly, the extra tile falls outside the
  // area if tiling starts at its corner, and the clipping drops it. ni is at most 32767, so the
  // 16-bit counter cannot wrap.
  for (uint16_t i = 0; i <= ni; ++i) {
    for (uint16_t j = 0; j <= nj; ++j) {
      auto tx = static_cast<int16_t>(static_cast<uint16_t>(x + i * pPart->dx));
      auto ty = static_cast<int16_t>(static_cast<uint16_t>(y + j * pPart->dy));
      DrawUtil_DrawImagePart(piImage, piDisplay, tx, ty, pPart, pArea);
    }
  }
}
