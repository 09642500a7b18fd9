/* The window manager (IWindowMgr, class 0x01074E85): shows a widget as a window; the top window
 * receives the keys. A property list is an array of {ID, pointer to the value, value size}.
 * C-compatible. */
#ifndef KIV_WINDOWMGR_H
#define KIV_WINDOWMGR_H

#include "KivTypes.h"
#include "KivWidget.h"

#define KIVCLSID_WindowMgr 0x01074E85u

/* Window properties. */
#define KIV_WINPROP_ACTIVATE 0x01073D56u /* no value: brings an existing window back on top */
#define KIV_WINPROP_0106C5AB 0x0106C5ABu

typedef struct KivWinProp {
  uint32_t id;
  void* pValue;
  uint32_t size;
} KivWinProp;

typedef struct IWindowMgr IWindowMgr;

/* Calling context and results, per operation. The window manager talks to a window through its
 * widget's events (0x750 word 1 when the window was made, its long non-zero when making it
 * failed; 0x750 word 2 when it is gone), always later from the loop, in the applet that added
 * the window, never inside the call.
 * - AddWindow: SUCCESS and *pdwWinId (when given) the window's ID; the manager keeps a reference
 *   to the widget until the window is gone. EBADPARM for a NULL widget, a widget shown already or
 *   properties without a list.
 * - SetWindowProps: SUCCESS for a window it shows (KIV_WINPROP_ACTIVATE brings it on top);
 *   EBADPARM for a widget it does not show.
 * - GetWindowProps: EUNSUPPORTED.
 * - GetTopWindow: SUCCESS and the top window's widget with a reference the caller releases;
 *   EFAILED and NULL when no window is shown, EBADPARM for a NULL out.
 * - RemoveWindow: SUCCESS and the window is gone (its widget hears of it later); EBADPARM for a
 *   widget it does not show. */
typedef struct IWindowMgrVtbl {
  uint32_t (*AddRef)(IWindowMgr* po);
  uint32_t (*Release)(IWindowMgr* po);
  int (*QueryInterface)(IWindowMgr* po, KivClsId id, void** ppo);
  int (*AddWindow)(IWindowMgr* po, IWidget* piw, const KivWinProp* pProps, int nProps,
                   uint32_t* pdwWinId);
  int (*SetWindowProps)(IWindowMgr* po, IWidget* piw, const KivWinProp* pProps, int nProps);
  int (*GetWindowProps)(IWindowMgr* po, IWidget* piw, KivWinProp* pProps, int nProps);
  int (*GetTopWindow)(IWindowMgr* po, IWidget** ppiw);
  int (*RemoveWindow)(IWindowMgr* po, IWidget* piw);
} IWindowMgrVtbl;

struct IWindowMgr {
  const IWindowMgrVtbl* pvt;
};

#define IWindowMgr_AddRef(p) ((p)->pvt->AddRef(p))
#define IWindowMgr_Release(p) ((p)->pvt->Release(p))
#define IWindowMgr_QueryInterface(p, id, pp) ((p)->pvt->QueryInterface((p), (id), (void**)(pp)))
#define IWindowMgr_AddWindow(p, w, pr, n, id) ((p)->pvt->AddWindow((p), (w), (pr), (n), (id)))
#define IWindowMgr_SetWindowProps(p, w, pr, n) ((p)->pvt->SetWindowProps((p), (w), (pr), (n)))
#define IWindowMgr_GetWindowProps(p, w, pr, n) ((p)->pvt->GetWindowProps((p), (w), (pr), (n)))
#define IWindowMgr_GetTopWindow(p, pp) ((p)->pvt->GetTopWindow((p), (pp)))
#define IWindowMgr_RemoveWindow(p, w) ((p)->pvt->RemoveWindow((p), (w)))

#endif
