/* Fonts (IFont): the display's font IDs, the system font classes and the font interface the
 * display draws text through. */
#ifndef KIV_FONT_H
#define KIV_FONT_H

#include "KivBitmap.h"
#include "KivTypes.h"

/* Font IDs of the display (IDISPLAY_DrawText, IDISPLAY_SetFont, ...). */
#define KIV_FONT_NORMAL 0x8000
#define KIV_FONT_BOLD 0x8001
#define KIV_FONT_LARGE 0x8002

/* System font classes, created through ISHELL_CreateInstance; each gives an IFont. */
#define KIVCLSID_FONTSYSNORMAL 0x01012786u
#define KIVCLSID_FONTSYSLARGE 0x01012787u
#define KIVCLSID_FONTSYSBOLD 0x01012788u

#define KIVIID_FONT 0x01012785u

/* What IFONT_GetInfo answers (exactly 4 bytes). */
typedef struct KivFontInfo {
  int16_t nAscent;
  int16_t nDescent;
} KivFontInfo;
#if UINTPTR_MAX == 0xFFFFFFFFu
#ifdef __cplusplus
static_assert(sizeof(KivFontInfo) == 4, "the font information record is 4 bytes");
#endif
#endif

/* Text drawing flags (IDISPLAY_DrawText and IFONT_DrawText). Without a horizontal alignment
 * flag the text starts at x, without a vertical one its line starts at y; with one it is placed
 * in the rectangle (the whole destination when there is none). */
#define KIV_DTF_ALIGN_LEFT 0x0010
#define KIV_DTF_ALIGN_CENTER 0x0020
#define KIV_DTF_ALIGN_RIGHT 0x0040
#define KIV_DTF_ALIGN_TOP 0x0100
#define KIV_DTF_ALIGN_BOTTOM 0x0200
#define KIV_DTF_ALIGN_MIDDLE 0x0400
#define KIV_DTF_UNDERLINE 0x2000
#define KIV_DTF_TRANSPARENT 0x8000 /* the background behind the glyphs is not filled */

typedef struct IFont IFont;

/* Every operation answers inside the call: SUCCESS, or EBADPARM for NULL text or record and
 * for a GetInfo size other than the record's. */
typedef struct IFontVtbl {
  uint32_t (*AddRef)(IFont* po);
  uint32_t (*Release)(IFont* po);
  int (*QueryInterface)(IFont* po, KivClsId id, void** ppo);
  /* Draws count characters (-1: up to the terminating zero) with the top of the line at y,
   * clipped to prcClip; the background is filled unless flags has KIV_DTF_TRANSPARENT. */
  int (*DrawText)(IFont* po, IBmp* dst, int x, int y, const KivWChar* text, int count,
                  KivNativeColor fg, KivNativeColor bg, const KivRect* prcClip, uint32_t flags);
  /* How many leading characters fit in maxWidth (negative: no limit) and their width. */
  int (*MeasureText)(IFont* po, const KivWChar* text, int count, int maxWidth, int* pnFits,
                     int* pnWidth);
  int (*GetInfo)(IFont* po, KivFontInfo* pInfo, int size);
} IFontVtbl;

struct IFont {
  const IFontVtbl* pvt;
};

#define IFONT_AddRef(p) ((p)->pvt->AddRef(p))
#define IFONT_Release(p) ((p)->pvt->Release(p))
#define IFONT_QueryInterface(p, id, pp) ((p)->pvt->QueryInterface((p), (id), (void**)(pp)))
#define IFONT_DrawText(p, b, x, y, t, n, fg, bg, prc, f) \
  ((p)->pvt->DrawText((p), (b), (x), (y), (t), (n), (fg), (bg), (prc), (f)))
#define IFONT_MeasureText(p, t, n, w, pf, pw) \
  ((p)->pvt->MeasureText((p), (t), (n), (w), (pf), (pw)))
#define IFONT_GetInfo(p, pi, n) ((p)->pvt->GetInfo((p), (pi), (n)))

#endif
