/* Bitmaps (IBmp) and raster operations. The display draws into an IBmp; modules may implement
 * IBmp themselves. A bitmap hands out its pixel record (KivDib.h) for KIVIID_DIB: the record's
 * first word is the bitmap's interface table, so it is released like the bitmap. */
#ifndef KIV_BITMAP_H
#define KIV_BITMAP_H

#include "KivDib.h"
#include "KivTypes.h"

/* Interface IDs a bitmap answers; the pixel record (KivDib, KIVIID_DIB and KIVIID_DIB_20, which
 * also declares the whole bitmap touched) is in KivDib.h. */
#define KIVIID_BITMAP 0x01001021u

/* Raster operations. Pixel and fill operations support XOR, COPY and TOUCH (blend for single
 * pixels); blits support all of them. Anything else answers EUNSUPPORTED. */
#define KIV_ROP_OR 0          /* destination OR source */
#define KIV_ROP_XOR 1         /* destination XOR source/colour */
#define KIV_ROP_COPY 2        /* source/colour replaces destination */
#define KIV_ROP_NOTCOPY 3     /* NOT source */
#define KIV_ROP_MERGENOT 5    /* destination OR NOT source */
#define KIV_ROP_ANDNOT 6      /* destination AND NOT source */
#define KIV_ROP_TRANSPARENT 7 /* blits skip the source's transparent value; fills only touch */
#define KIV_ROP_BLEND 9       /* alpha blend */

/* The colour scheme of an 8-bit index into the fixed 3-3-2 palette (the others are in KivDib.h). */
#define KIV_SCHEME_332 8

/* A bitmap's own pixel value (its "native" colour). */
typedef uint32_t KivNativeColor;

/* A point of IBMP_PutPixels. */
typedef struct KivPoint {
  int16_t x, y;
} KivPoint;

/* What IBMP_GetInfo answers (exactly 12 bytes). */
typedef struct KivBitmapInfo {
  uint32_t cx;
  uint32_t cy;
  uint32_t nDepth;
} KivBitmapInfo;
#if UINTPTR_MAX == 0xFFFFFFFFu
#ifdef __cplusplus
static_assert(sizeof(KivBitmapInfo) == 12, "the bitmap information record is 12 bytes");
#endif
#endif

typedef struct IBmp IBmp;

/* Every operation answers inside the call: SUCCESS, EUNSUPPORTED for a raster operation (or,
 * GetInfo, a record size) the operation does not take, EBADPARM for a NULL record, point list,
 * source or destination. Drawing outside the bitmap is clipped, not refused; GetPixel outside it
 * answers EBADPARM. CreateCompatible answers a new bitmap with one reference the caller releases.
 */
typedef struct IBmpVtbl {
  uint32_t (*AddRef)(IBmp* po);
  uint32_t (*Release)(IBmp* po);
  int (*QueryInterface)(IBmp* po, KivClsId id, void** ppo);
  KivNativeColor (*ColorToNative)(IBmp* po, KivColor clr);
  KivColor (*NativeToColor)(IBmp* po, KivNativeColor nc);
  int (*PutPixel)(IBmp* po, int x, int y, KivNativeColor nc, int rop);
  int (*GetPixel)(IBmp* po, int x, int y, KivNativeColor* pnc);
  int (*PutPixels)(IBmp* po, int count, const KivPoint* points, KivNativeColor nc, int rop);
  int (*HLine)(IBmp* po, int y, int x1, int x2, KivNativeColor nc, int rop);
  int (*FillRect)(IBmp* po, const KivRect* prc, KivNativeColor nc, int rop);
  int (*BlitIn)(IBmp* po, int x, int y, int dx, int dy, IBmp* src, int xSrc, int ySrc, int rop);
  int (*BlitOut)(IBmp* po, int x, int y, int dx, int dy, IBmp* dst, int xSrc, int ySrc, int rop);
  int (*GetInfo)(IBmp* po, KivBitmapInfo* pInfo, int size);
  int (*CreateCompatible)(IBmp* po, IBmp** ppNew, uint16_t cx, uint16_t cy);
  int (*SetTransparentColor)(IBmp* po, KivNativeColor nc);
  int (*GetTransparentColor)(IBmp* po, KivNativeColor* pnc);
} IBmpVtbl;

struct IBmp {
  const IBmpVtbl* pvt;
};

#define IBMP_AddRef(p) ((p)->pvt->AddRef(p))
#define IBMP_Release(p) ((p)->pvt->Release(p))
#define IBMP_QueryInterface(p, id, pp) ((p)->pvt->QueryInterface((p), (id), (void**)(pp)))
#define IBMP_ColorToNative(p, c) ((p)->pvt->ColorToNative((p), (c)))
#define IBMP_NativeToColor(p, n) ((p)->pvt->NativeToColor((p), (n)))
#define IBMP_PutPixel(p, x, y, n, r) ((p)->pvt->PutPixel((p), (x), (y), (n), (r)))
#define IBMP_GetPixel(p, x, y, pn) ((p)->pvt->GetPixel((p), (x), (y), (pn)))
#define IBMP_PutPixels(p, c, pts, n, r) ((p)->pvt->PutPixels((p), (c), (pts), (n), (r)))
#define IBMP_HLine(p, y, x1, x2, n, r) ((p)->pvt->HLine((p), (y), (x1), (x2), (n), (r)))
#define IBMP_FillRect(p, prc, n, r) ((p)->pvt->FillRect((p), (prc), (n), (r)))
#define IBMP_BlitIn(p, x, y, dx, dy, s, xs, ys, r) \
  ((p)->pvt->BlitIn((p), (x), (y), (dx), (dy), (s), (xs), (ys), (r)))
#define IBMP_BlitOut(p, x, y, dx, dy, d, xs, ys, r) \
  ((p)->pvt->BlitOut((p), (x), (y), (dx), (dy), (d), (xs), (ys), (r)))
#define IBMP_GetInfo(p, pi, n) ((p)->pvt->GetInfo((p), (pi), (n)))
#define IBMP_CreateCompatible(p, pp, cx, cy) ((p)->pvt->CreateCompatible((p), (pp), (cx), (cy)))
#define IBMP_SetTransparentColor(p, n) ((p)->pvt->SetTransparentColor((p), (n)))
#define IBMP_GetTransparentColor(p, pn) ((p)->pvt->GetTransparentColor((p), (pn)))

/* The same operations under the names some callers use. NativeToRGB answers the KivColor
 * layout (white is 0xFFFFFF00 for a bitmap without alpha). */
#define IBITMAP_AddRef IBMP_AddRef
#define IBITMAP_Release IBMP_Release
#define IBITMAP_QueryInterface IBMP_QueryInterface
#define IBITMAP_NativeToRGB IBMP_NativeToColor
#define IBITMAP_GetPixel IBMP_GetPixel
#define IBITMAP_GetInfo IBMP_GetInfo
#define IBITMAP_CreateCompatible IBMP_CreateCompatible

#endif
