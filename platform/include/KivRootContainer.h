/* The root container (IRootContainer, class 0x01055241): the top of a widget tree, drawn on a
 * canvas. It begins with the container operations; its widget face (interface 0x01015952)
 * answers the draw-handler interface (0x0103465D), whose handler runs on every draw of the root.
 * C-compatible. */
#ifndef KIV_ROOTCONTAINER_H
#define KIV_ROOTCONTAINER_H

#include "KivCanvas.h"
#include "KivTypes.h"
#include "KivWidget.h"

#define KIVCLSID_ROOTCONTAINER 0x01055241u
#define KIVIID_ROOTCONTAINER 0x01055242u

/* Where a child sits in its container. */
typedef struct WidgetPos {
  int32_t x, y;
  boolean bVisible;
} WidgetPos;

typedef struct IRootContainer IRootContainer;
/* Calling context and results: every call answers inside it; drawing happens later, from the
 * loop, when a widget in the tree draws (the draw handler then runs with the root's canvas),
 * never inside these calls. The root keeps a reference to each child from Insert to Remove (or
 * its own last release) and to the canvas given. Locate: SUCCESS and the child's screen area;
 * EBADPARM when the widget is not a child. SetPos: SUCCESS, EBADPARM when the widget is not a
 * child or pos is NULL. SetCanvas: SUCCESS (NULL drops the canvas). */
typedef struct IRootContainerVtbl {
  uint32_t (*AddRef)(IRootContainer* po);
  uint32_t (*Release)(IRootContainer* po);
  int (*QueryInterface)(IRootContainer* po, KivClsId id, void** ppo);
  void (*Invalidate)(IRootContainer* po, IWidget* piw, const KivRect* prc, uint32_t flags);
  int (*Locate)(IRootContainer* po, IWidget* piw, IContainer** ppRoot, KivRect* prc);
  /* Inserts the widget before piBefore (NULL: on top) at the position (NULL: the top left
   * corner, visible). 0, or EBADPARM for a NULL widget or one that is a child already. */
  int (*Insert)(IRootContainer* po, IWidget* piw, IWidget* piBefore, const WidgetPos* pos);
  /* 0, or EBADPARM when the widget is not a child. */
  int (*Remove)(IRootContainer* po, IWidget* piw);
  /* The child's position; EBADPARM when the widget is not a child. */
  int (*GetPos)(IRootContainer* po, IWidget* piw, WidgetPos* pos);
  int (*SetPos)(IRootContainer* po, IWidget* piw, const WidgetPos* pos);
  /* The canvas the tree draws on and the screen area it covers. */
  int (*SetCanvas)(IRootContainer* po, ICanvas* piCanvas, const KivRect* prc);
} IRootContainerVtbl;

struct IRootContainer {
  const IRootContainerVtbl* pvt;
};

#define IROOTCONTAINER_AddRef(p) ((p)->pvt->AddRef(p))
#define IROOTCONTAINER_Release(p) ((p)->pvt->Release(p))
#define IROOTCONTAINER_QueryInterface(p, id, pp) ((p)->pvt->QueryInterface((p), (id), (void**)(pp)))
#define IROOTCONTAINER_Insert(p, w, b, pos) ((p)->pvt->Insert((p), (w), (b), (pos)))
#define IROOTCONTAINER_Remove(p, w) ((p)->pvt->Remove((p), (w)))
#define IROOTCONTAINER_GetPos(p, w, pos) ((p)->pvt->GetPos((p), (w), (pos)))
#define IROOTCONTAINER_SetPos(p, w, pos) ((p)->pvt->SetPos((p), (w), (pos)))
#define IROOTCONTAINER_SetCanvas(p, c, rc) ((p)->pvt->SetCanvas((p), (c), (rc)))

#endif
