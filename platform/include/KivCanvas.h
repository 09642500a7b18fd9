/* Canvases (ICanvas): what a widget's Draw draws on. Every canvas gives its destination
 * bitmap and clip rectangle; a display canvas (class 0x010551C8, interface 0x0101E443) draws
 * through a display and hands that display out. C-compatible. */
#ifndef KIV_CANVAS_H
#define KIV_CANVAS_H

#include "KivDisplay.h"
#include "KivTypes.h"

#define KIVCLSID_DISPLAYCANVAS 0x010551C8u
#define KIVIID_DISPLAYCANVAS 0x0101E443u

typedef struct ICanvas ICanvas;
typedef struct IDisplayCanvas IDisplayCanvas;

/* Every operation answers inside the call: SUCCESS, EBADPARM for a NULL out pointer, EBADSTATE
 * for a display canvas that has no display yet. A canvas is handed to a widget's Draw for that
 * call only: keep it (AddRef) to use it later. */
typedef struct ICanvasVtbl {
  uint32_t (*AddRef)(ICanvas* po);
  uint32_t (*Release)(ICanvas* po);
  int (*QueryInterface)(ICanvas* po, KivClsId id, void** ppo);
  /* The destination bitmap with a reference added. */
  int (*GetBitmap)(ICanvas* po, IBmp** ppbm);
  /* Not offered by this platform: answers EUNSUPPORTED. */
  int (*Reserved)(ICanvas* po);
  int (*GetClipRect)(ICanvas* po, KivRect* prc);
  /* NULL: the whole destination. */
  int (*SetClipRect)(ICanvas* po, const KivRect* prc);
} ICanvasVtbl;

struct ICanvas {
  const ICanvasVtbl* pvt;
};

typedef struct IDisplayCanvasVtbl {
  uint32_t (*AddRef)(IDisplayCanvas* po);
  uint32_t (*Release)(IDisplayCanvas* po);
  int (*QueryInterface)(IDisplayCanvas* po, KivClsId id, void** ppo);
  int (*GetBitmap)(IDisplayCanvas* po, IBmp** ppbm);
  int (*Reserved)(IDisplayCanvas* po);
  int (*GetClipRect)(IDisplayCanvas* po, KivRect* prc);
  int (*SetClipRect)(IDisplayCanvas* po, const KivRect* prc);
  /* The display drawn through, with a reference added. */
  int (*GetDisplay)(IDisplayCanvas* po, IDisplay** ppd);
  int (*SetDisplay)(IDisplayCanvas* po, IDisplay* pd);
} IDisplayCanvasVtbl;

struct IDisplayCanvas {
  const IDisplayCanvasVtbl* pvt;
};

#define ICANVAS_AddRef(p) ((p)->pvt->AddRef(p))
#define ICANVAS_Release(p) ((p)->pvt->Release(p))
#define ICANVAS_QueryInterface(p, id, pp) ((p)->pvt->QueryInterface((p), (id), (void**)(pp)))
#define ICANVAS_GetBitmap(p, pp) ((p)->pvt->GetBitmap((p), (pp)))
#define ICANVAS_GetClipRect(p, prc) ((p)->pvt->GetClipRect((p), (prc)))
#define ICANVAS_SetClipRect(p, prc) ((p)->pvt->SetClipRect((p), (prc)))
#define IDISPLAYCANVAS_AddRef(p) ((p)->pvt->AddRef(p))
#define IDISPLAYCANVAS_Release(p) ((p)->pvt->Release(p))
#define IDISPLAYCANVAS_GetDisplay(p, pp) ((p)->pvt->GetDisplay((p), (pp)))
#define IDISPLAYCANVAS_SetDisplay(p, d) ((p)->pvt->SetDisplay((p), (d)))

#endif
