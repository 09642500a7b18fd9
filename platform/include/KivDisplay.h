/* The display (IDisplay, class 0x01001001): every applet gets one. It draws rectangles, frames,
 * text and bitmaps into its destination bitmap (the screen unless set otherwise), clipped to its
 * clip rectangle. The table keeps its first slots stable; new operations are appended. */
#ifndef KIV_DISPLAY_H
#define KIV_DISPLAY_H

#include "KivBitmap.h"
#include "KivFont.h"
#include "KivTypes.h"

#define KIVCLSID_DISPLAY 0x01001001u

/* IDISPLAY_DrawRect flags. */
#define KIV_DRAWRECT_FRAME 0x01
#define KIV_DRAWRECT_FILL 0x02

/* IDISPLAY_SetColor items. */
#define KIV_CLR_USER_TEXT 1
#define KIV_CLR_USER_BACKGROUND 2

/* IDISPLAY_DrawFrame styles: 0 draws nothing; 1-3 a one-pixel line, 4 and up a two-pixel one,
 * drawn around the rectangle (just outside it). */
#define KIV_FRAME_NONE 0

typedef struct IDisplay IDisplay;

/* Every operation draws or answers inside the call, into the destination bitmap; Update shows
 * what was drawn (deferred: the screen may take it later, a port may merge several). Objects
 * handed out (GetDestination, Clone) carry one reference the caller releases; on failure the
 * out pointer is NULL. */
typedef struct IDisplayVtbl {
  uint32_t (*AddRef)(IDisplay* po);
  uint32_t (*Release)(IDisplay* po);
  int (*QueryInterface)(IDisplay* po, KivClsId id, void** ppo);
  void (*Update)(IDisplay* po, boolean bDeferred);
  /* NULL rectangle: the whole destination. Low bytes of the colours are ignored. */
  void (*DrawRect)(IDisplay* po, const KivRect* prc, KivColor clrFrame, KivColor clrFill,
                   uint32_t flags);
  /* Wide text; count -1 draws up to the terminating zero. Answers SUCCESS or an error. */
  int (*DrawText)(IDisplay* po, int font, const KivWChar* text, int count, int x, int y,
                  const KivRect* prcBackground, uint32_t flags);
  /* Narrow (UTF-8) text, otherwise as DrawText. */
  int (*DrawTextNarrow)(IDisplay* po, int font, const char* text, int count, int x, int y,
                        const KivRect* prcBackground, uint32_t flags);
  /* Width of the characters that fit in maxWidth (negative: no limit); *pnFits their count. */
  int (*MeasureText)(IDisplay* po, int font, const KivWChar* text, int count, int maxWidth,
                     int* pnFits);
  /* Answers the line height (ascent + descent) or 0 for an unknown font. */
  int (*GetFontMetrics)(IDisplay* po, int font, int* pnAscent, int* pnDescent);
  /* Puts a font object in the place of a font ID and answers the one that was there. The
   * display holds no reference to a font set this way: the caller keeps it alive and puts the
   * previous one back. A NULL font makes the ID draw with the display's own font again. */
  IFont* (*SetFont)(IDisplay* po, int font, IFont* pFont);
  /* Answers the previous colour of the item. */
  KivColor (*SetColor)(IDisplay* po, int item, KivColor clr);
  void (*DrawFrame)(IDisplay* po, const KivRect* prc, int style, KivColor clr);
  /* Copies from a source bitmap with a raster operation (KIV_ROP_...). */
  int (*BitBlt)(IDisplay* po, int xDst, int yDst, int cx, int cy, IBmp* src, int xSrc, int ySrc,
                int rop);
  void (*GetClipRect)(IDisplay* po, KivRect* prc);
  /* NULL: the whole destination. The clip is reset to the whole destination on SetDestination. */
  void (*SetClipRect)(IDisplay* po, const KivRect* prc);
  /* The destination bitmap with a reference added. */
  int (*GetDestination)(IDisplay* po, IBmp** ppbm);
  /* NULL: back to the screen. The display holds a reference to the bitmap while it draws there. */
  int (*SetDestination)(IDisplay* po, IBmp* pbm);
  /* A new display with the same destination, clip, colours and fonts. */
  int (*Clone)(IDisplay* po, IDisplay** ppNew);
} IDisplayVtbl;

struct IDisplay {
  const IDisplayVtbl* pvt;
};

#define IDISPLAY_AddRef(p) ((p)->pvt->AddRef(p))
#define IDISPLAY_Release(p) ((p)->pvt->Release(p))
#define IDISPLAY_QueryInterface(p, id, pp) ((p)->pvt->QueryInterface((p), (id), (void**)(pp)))
#define IDISPLAY_Update(p) ((p)->pvt->Update((p), 0))
#define IDISPLAY_UpdateEx(p, b) ((p)->pvt->Update((p), (b)))
#define IDISPLAY_DrawRect(p, prc, cf, cb, fl) ((p)->pvt->DrawRect((p), (prc), (cf), (cb), (fl)))
#define IDISPLAY_DrawText(p, f, t, n, x, y, prc, fl) \
  ((p)->pvt->DrawText((p), (f), (t), (n), (x), (y), (prc), (fl)))
#define IDISPLAY_DrawTextNarrow(p, f, t, n, x, y, prc, fl) \
  ((p)->pvt->DrawTextNarrow((p), (f), (t), (n), (x), (y), (prc), (fl)))
#define IDISPLAY_MeasureText(p, f, t, n, w, pf) \
  ((p)->pvt->MeasureText((p), (f), (t), (n), (w), (pf)))
#define IDISPLAY_GetFontMetrics(p, f, pa, pd) ((p)->pvt->GetFontMetrics((p), (f), (pa), (pd)))
#define IDISPLAY_SetFont(p, f, pf) ((p)->pvt->SetFont((p), (f), (pf)))
#define IDISPLAY_SetColor(p, i, c) ((p)->pvt->SetColor((p), (i), (c)))
#define IDISPLAY_DrawFrame(p, prc, s, c) ((p)->pvt->DrawFrame((p), (prc), (s), (c)))
#define IDISPLAY_BitBlt(p, x, y, cx, cy, s, xs, ys, r) \
  ((p)->pvt->BitBlt((p), (x), (y), (cx), (cy), (IBmp*)(s), (xs), (ys), (r)))
#define IDISPLAY_GetClipRect(p, prc) ((p)->pvt->GetClipRect((p), (prc)))
#define IDISPLAY_SetClipRect(p, prc) ((p)->pvt->SetClipRect((p), (prc)))
#define IDISPLAY_GetDestination(p, pp) ((p)->pvt->GetDestination((p), (pp)))
#define IDISPLAY_GetBitmap(p, pp) ((p)->pvt->GetDestination((p), (pp)))
#define IDISPLAY_SetDestination(p, b) ((p)->pvt->SetDestination((p), (b)))
#define IDISPLAY_Clone(p, pp) ((p)->pvt->Clone((p), (pp)))

#endif
