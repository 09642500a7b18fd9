/* Widgets (IWidget, interface 0x01015952) as client applications place them, with the
 * interfaces around them: event handlers, controllers, containers, weak references and draw
 * handlers, and the records they exchange. C-compatible. */
#ifndef KIV_WIDGET_H
#define KIV_WIDGET_H

#include "KivEvents.h"
#include "KivModel.h"
#include "KivTypes.h"

#define KIVIID_WIDGET 0x01015952u
#define KIVIID_HANDLER 0x01015956u
#define KIVIID_CONTROLLER 0x01015953u
#define KIVIID_WEAKREFSOURCE 0x0104709Eu
#define KIVIID_WEAKREF 0x0104709Fu
#define KIVIID_DRAWHANDLER 0x0103465Du
#define KIVIID_CONTAINER 0x01015932u

/* Property events; word parameter 0x600 carries an extended-property record. */
#define EVT_WDG_GETPROPERTY 0x0800
#define EVT_WDG_SETPROPERTY 0x0801
#define EVT_WDG_CANTAKEFOCUS 0x0901
#define PROP_VIEWMODEL 0x0161
#define PROP_EXTENDED 0x0600

/* View-model events of a widget. */
#define EVT_MDL_WIDGET_SETMODEL 0x100B
#define EVT_MDL_WIDGET_EXTENT 0x100C

typedef struct ICanvas ICanvas;
typedef struct IContainer IContainer;
typedef struct IWidget IWidget;
typedef struct IController IController;
typedef struct IWeakRef IWeakRef;
typedef struct IWeakRefSource IWeakRefSource;
typedef struct IDrawHandler IDrawHandler;

typedef boolean (*PFNHANDLER)(void* pData, KivEvent evt, uint16_t wp, KivEventParam dwp);
typedef void (*PFNDRAWHANDLER)(void* pData, ICanvas* piCanvas, int x, int y);
typedef void (*PFNFREEHANDLER)(void* pData);

/* Handler descriptor: function, data, free function (may be NULL). */
typedef struct HandlerDesc {
  void* pfn; /* PFNHANDLER or PFNDRAWHANDLER */
  void* pData;
  PFNFREEHANDLER pfnFree;
} HandlerDesc;

typedef struct WExtent {
  int32_t width, height;
} WExtent;

/* The record of a get or set property event whose word parameter is PROP_EXTENDED. */
typedef struct WExtProp {
  uint32_t id;
  uint32_t size;
  void* pValue;
} WExtProp;

/* Calling context and results, per operation. Every operation runs inside the call; a widget
 * draws when Draw is called (its container calls it from the loop when the screen is updated).
 * - HandleEvent: runs the installed handler inside the call and answers whether it took the
 *   event.
 * - SetHandler: installs the record's handler (a NULL record or function: the widget's own) and
 *   writes the handler installed before into the record, so the new one can pass on to it.
 * - GetExtent / SetExtent / GetPreferredExtent: sizes in pixels; a NULL record is ignored.
 * - GetParent: the container with a reference the caller releases, NULL when none. SetParent
 *   takes no reference (the container holds the widget).
 * - GetModel: SUCCESS and the model of that interface with a reference the caller releases;
 *   ECLASSNOTSUPPORT (and NULL) for a model the widget does not have, EBADPARM for a NULL out.
 * - SetModel: SUCCESS, or EUNSUPPORTED for a widget whose model cannot be replaced. */
typedef struct IWidgetVtbl {
  uint32_t (*AddRef)(IWidget* po);
  uint32_t (*Release)(IWidget* po);
  int (*QueryInterface)(IWidget* po, KivClsId id, void** ppo);
  boolean (*HandleEvent)(IWidget* po, KivEvent evt, uint16_t wp, KivEventParam dwp);
  void (*SetHandler)(IWidget* po, HandlerDesc* pDesc);
  void (*GetPreferredExtent)(IWidget* po, WExtent* pe);
  void (*GetExtent)(IWidget* po, WExtent* pe);
  void (*SetExtent)(IWidget* po, const WExtent* pe);
  void (*GetParent)(IWidget* po, IContainer** ppc);
  void (*SetParent)(IWidget* po, IContainer* pc);
  void (*Draw)(IWidget* po, ICanvas* piCanvas, int x, int y);
  boolean (*IntersectOpaque)(IWidget* po, KivRect* pOut, const KivRect* pIn);
  int (*GetModel)(IWidget* po, KivClsId iid, IModel** ppm);
  int (*SetModel)(IWidget* po, IModel* pm);
} IWidgetVtbl;

struct IWidget {
  const IWidgetVtbl* pvt;
};

#define IWIDGET_AddRef(p) ((p)->pvt->AddRef(p))
#define IWIDGET_Release(p) ((p)->pvt->Release(p))
#define IWIDGET_QueryInterface(p, id, pp) ((p)->pvt->QueryInterface((p), (id), (void**)(pp)))
#define IWIDGET_HandleEvent(p, e, w, dw) ((p)->pvt->HandleEvent((p), (e), (w), (KivEventParam)(dw)))
#define IWIDGET_SetHandler(p, d) ((p)->pvt->SetHandler((p), (d)))
#define IWIDGET_GetPreferredExtent(p, e) ((p)->pvt->GetPreferredExtent((p), (e)))
#define IWIDGET_GetExtent(p, e) ((p)->pvt->GetExtent((p), (e)))
#define IWIDGET_SetExtent(p, e) ((p)->pvt->SetExtent((p), (e)))
#define IWIDGET_GetParent(p, pp) ((p)->pvt->GetParent((p), (pp)))
#define IWIDGET_SetParent(p, c) ((p)->pvt->SetParent((p), (c)))
#define IWIDGET_Draw(p, c, x, y) ((p)->pvt->Draw((p), (c), (x), (y)))
#define IWIDGET_IntersectOpaque(p, o, i) ((p)->pvt->IntersectOpaque((p), (o), (i)))
#define IWIDGET_GetModel(p, id, pp) ((p)->pvt->GetModel((p), (id), (pp)))
#define IWIDGET_SetModel(p, m) ((p)->pvt->SetModel((p), (m)))

typedef struct IControllerVtbl {
  uint32_t (*AddRef)(IController* po);
  uint32_t (*Release)(IController* po);
  int (*QueryInterface)(IController* po, KivClsId id, void** ppo);
  boolean (*HandleEvent)(IController* po, KivEvent evt, uint16_t wp, KivEventParam dwp);
  void (*SetHandler)(IController* po, HandlerDesc* pDesc);
  int (*SetWidget)(IController* po, IWidget* piw);
} IControllerVtbl;

struct IController {
  const IControllerVtbl* pvt;
};

#define ICONTROLLER_AddRef(p) ((p)->pvt->AddRef(p))
#define ICONTROLLER_Release(p) ((p)->pvt->Release(p))
#define ICONTROLLER_HandleEvent(p, e, w, dw) \
  ((p)->pvt->HandleEvent((p), (e), (w), (KivEventParam)(dw)))
#define ICONTROLLER_SetWidget(p, w) ((p)->pvt->SetWidget((p), (w)))

typedef struct IContainerVtbl {
  uint32_t (*AddRef)(IContainer* po);
  uint32_t (*Release)(IContainer* po);
  int (*QueryInterface)(IContainer* po, KivClsId id, void** ppo);
  void (*Invalidate)(IContainer* po, IWidget* piw, const KivRect* prc, uint32_t flags);
  int (*Locate)(IContainer* po, IWidget* piw, IContainer** ppRoot, KivRect* prc);
} IContainerVtbl;

struct IContainer {
  const IContainerVtbl* pvt;
};

#define ICONTAINER_AddRef(p) ((p)->pvt->AddRef(p))
#define ICONTAINER_Release(p) ((p)->pvt->Release(p))
#define ICONTAINER_Invalidate(p, w, r, f) ((p)->pvt->Invalidate((p), (w), (r), (f)))
#define ICONTAINER_Locate(p, w, pr, r) ((p)->pvt->Locate((p), (w), (pr), (r)))

typedef struct IWeakRefVtbl {
  uint32_t (*AddRef)(IWeakRef* po);
  uint32_t (*Release)(IWeakRef* po);
  int (*QueryInterface)(IWeakRef* po, KivClsId id, void** ppo);
  int (*Resolve)(IWeakRef* po, KivClsId id, void** ppo);
} IWeakRefVtbl;

struct IWeakRef {
  const IWeakRefVtbl* pvt;
};

#define IWEAKREF_Release(p) ((p)->pvt->Release(p))
#define IWEAKREF_Resolve(p, id, pp) ((p)->pvt->Resolve((p), (id), (void**)(pp)))

typedef struct IWeakRefSourceVtbl {
  uint32_t (*AddRef)(IWeakRefSource* po);
  uint32_t (*Release)(IWeakRefSource* po);
  int (*QueryInterface)(IWeakRefSource* po, KivClsId id, void** ppo);
  int (*GetWeakRef)(IWeakRefSource* po, IWeakRef** ppo);
} IWeakRefSourceVtbl;

struct IWeakRefSource {
  const IWeakRefSourceVtbl* pvt;
};

#define IWEAKREFSOURCE_Release(p) ((p)->pvt->Release(p))
#define IWEAKREFSOURCE_GetWeakRef(p, pp) ((p)->pvt->GetWeakRef((p), (pp)))

typedef struct IDrawHandlerVtbl {
  uint32_t (*AddRef)(IDrawHandler* po);
  uint32_t (*Release)(IDrawHandler* po);
  int (*QueryInterface)(IDrawHandler* po, KivClsId id, void** ppo);
  void (*SetDrawHandler)(IDrawHandler* po, HandlerDesc* pDesc);
} IDrawHandlerVtbl;

struct IDrawHandler {
  const IDrawHandlerVtbl* pvt;
};

#define IDRAWHANDLER_Release(p) ((p)->pvt->Release(p))
#define IDRAWHANDLER_SetDrawHandler(p, d) ((p)->pvt->SetDrawHandler((p), (d)))
/* Installs the handler; the record receives the handler that was installed before. Inside the
 * call; the handler then runs on every draw of the root, from the loop. */
#define IDRAWHANDLER_SetHandler(p, d) ((p)->pvt->SetDrawHandler((p), (d)))

#endif
