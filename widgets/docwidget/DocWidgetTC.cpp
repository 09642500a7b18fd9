// The touch controller of the document widget.
#include "DocWidgetTC.h"

#include "DocWidget.h"
#include "DoxView.h"
#include "KitObject.h"
#include "KivHelper.h"
#include "WidgetBase.h"
#include "wutil.h"

// Handles pointer events over a document by asking the widget what lies under the point. A link
// goes through a press, move and release sequence, and anything else is forwarded to the control
// found at that position. Events enter at TC_HandleEvent, which calls whatever handler is
// installed, at first TC_Default. The rectangle stored at pointer down is shared state that the
// later move and up events are tested against. TC_SetWidget has to run before events can be
// handled.
#define EVT_PTR_DOWN 0x50B
#define EVT_PTR_MOVE 0x50C
#define EVT_PTR_UP 0x50D
#define EVT_PTR_OTHER 0x50E

namespace {

// pvt has to stay the first field, because an IController pointer is this object reinterpreted and
// callers find the method table through it. The table itself is vt, inside the object, so it lives
// exactly as long.
struct DocWidgetTC {
  const IControllerVtbl* pvt;
  IModule* piModule;
  uint32_t nRefs;
  // Stored without taking a reference, and TC_Release does not release it.
  IWidget* piWidget;
  HandlerDesc hd;
  PFNHANDLER pfnDefault;
  KivRect rcLink;
  uint8_t bPressed;
  IControllerVtbl vt;
};

inline DocWidgetTC* Me(IController* po) { return reinterpret_cast<DocWidgetTC*>(po); }

uint32_t TC_AddRef(IController* po) { return ++Me(po)->nRefs; }
// The last release frees the installed handler's data first, then the module reference, and the
// object's memory at the end. The default handler has no free function, so that step is skipped
// for it.
uint32_t TC_Release(IController* po) {
  DocWidgetTC* me = Me(po);
  if (me->nRefs == 0) return 0;
  if (--me->nRefs) return me->nRefs;
  if (me->hd.pfnFree) me->hd.pfnFree(me->hd.pData);
  RELEASEIF(me->piModule);
  FREE(me);
  return 0;
}
int TC_QueryInterface(IController* po, KivClsId id, void** ppo) {
  if (id == KIVIID_IQI || id == KIVIID_CONTROLLER || id == KIVIID_HANDLER) {
    *ppo = po;
    TC_AddRef(po);
    return 0;
  }
  *ppo = nullptr;
  return 3;
}
boolean TC_HandleEvent(IController* po, KivEvent evt, uint16_t wp, KivEventParam dwp) {
  DocWidgetTC* me = Me(po);
  auto fn = reinterpret_cast<PFNHANDLER>(me->hd.pfn);
  return fn ? fn(me->hd.pData, evt, wp, dwp) : FALSE;
}
// Swaps descriptors: the caller's struct receives the previous handler, so a new handler can pass
// events on to it. NULL puts the default back.
void TC_SetHandler(IController* po, HandlerDesc* d) {
  DocWidgetTC* me = Me(po);
  if (d) {
    HandlerDesc old = me->hd;
    me->hd = *d;
    *d = old;
  } else {
    me->hd = HandlerDesc{reinterpret_cast<void*>(me->pfnDefault), me, nullptr};
  }
}
int TC_SetWidget(IController* po, IWidget* w) {
  Me(po)->piWidget = w;
  return 0;
}

// Sets (or with NULL releases) the pointer capture at the root widget of the widget's tree.
void Capture(DocWidgetTC* me, IWidget* target) {
  IContainer* parent = nullptr;
  IWIDGET_GetParent(me->piWidget, &parent);
  if (!parent) return;
  IContainer* root = nullptr;
  KivRect rc{0, 0, 0, 0};
  // Starts at the parent container and climbs to the root, which receives the property; without a
  // root the capture stays as it was.
  ICONTAINER_Locate(parent, me->piWidget, &root, &rc);
  if (root) {
    IWidget* rootWidget = nullptr;
    if (root->pvt->QueryInterface(root, KIVIID_WIDGET, reinterpret_cast<void**>(&rootWidget)) ==
            0 &&
        rootWidget) {
      WExtProp p{WPROP_POINTER_CAPTURE, kCaptureRecordSize, target};
      IWIDGET_HandleEvent(rootWidget, EVT_WDG_SETPROPERTY, PROP_EXTENDED, &p);
      IWIDGET_Release(rootWidget);
    }
    ICONTAINER_Release(root);
  }
  ICONTAINER_Release(parent);
}

// Both edges count as inside: with x 10 and dx 20, the points from 10 to 30 are accepted.
bool Inside(const KivRect& r, int x, int y) {
  return r.x <= x && x <= r.x + r.dx && r.y <= y && y <= r.y + r.dy;
}

boolean TC_Default(void* data, KivEvent evt, uint16_t wp, KivEventParam dwp) {
  auto* me = static_cast<DocWidgetTC*>(data);
  IWidget* w = me->piWidget;
  auto* text = reinterpret_cast<char*>(dwp);
  // The coordinates sit at offsets 2 and 13: a shorter (or missing) text is not handled.
  if (!w || !text || static_cast<int16_t>(wp) < 22) return FALSE;
  // The casts keep the low 16 bits as a signed number, so hex digits ending in FFFF give -1.
  int x = static_cast<int16_t>(WUtil_ParseHex(text + 2, 8));
  int y = static_cast<int16_t>(WUtil_ParseHex(text + 13, 8));
  DoxHitRecord rec{};
  rec.px = x;
  rec.py = y;
  WExtProp hp{WPROP_DOC_HITTEST, sizeof rec, &rec};
  // An unanswered hit test or a nonzero result leaves the event unhandled.
  if (!IWIDGET_HandleEvent(w, EVT_WDG_GETPROPERTY, PROP_EXTENDED, &hp) || rec.result != 0)
    return FALSE;
  if (rec.kind == 1) {
    switch (evt) {
      case EVT_PTR_DOWN:
        me->bPressed = 1;
        me->rcLink = KivRect{rec.x, rec.top, rec.width, rec.height};
        IWIDGET_HandleEvent(w, EVT_WDG_SETPROPERTY, 0x1005, static_cast<KivEventParam>(rec.pos));
        Capture(me, w);
        return TRUE;
      case EVT_PTR_MOVE:
      case EVT_PTR_OTHER:
        me->bPressed = Inside(me->rcLink, x, y) ? 1 : 0;
        return TRUE;
      case EVT_PTR_UP:
        // The capture is dropped before the link is activated, and also when the pointer ended
        // outside the pressed rectangle.
        Capture(me, nullptr);
        if (Inside(me->rcLink, x, y)) IWIDGET_HandleEvent(w, EVT_WDG_SETPROPERTY, 0x100D, &rec);
        me->bPressed = 0;
        return TRUE;
      default:
        return FALSE;
    }
  }
  DocControlQuery q{rec.pos, nullptr};
  WExtProp cp{WPROP_DOC_CONTROL, sizeof q, &q};
  if (!IWIDGET_HandleEvent(w, EVT_WDG_GETPROPERTY, PROP_EXTENDED, &cp) || !q.control) return FALSE;
  // Stays 0 when the control does not answer, so such a control is not given the focus.
  uint8_t focusable = 0;
  IWIDGET_HandleEvent(q.control, 0x702, 0, &focusable);
  if (evt == EVT_PTR_DOWN && focusable)
    IWIDGET_HandleEvent(w, EVT_WDG_SETPROPERTY, 0x1005, static_cast<KivEventParam>(rec.pos));
  // Relative to the control's own drawn top, not its line's.
  WUtil_OffsetPointerText(text, wp, rec.x, rec.pieceTop);
  // The text was rewritten in place, so the same dwp now carries the control's own coordinates.
  return IWIDGET_HandleEvent(q.control, evt, wp, dwp);
}

}  // namespace

// The caller receives the one reference the object starts with. Failed allocation answers 2 and
// leaves *ppOut untouched.
int DocWidgetTC_New(IController** ppOut, IShell*, IModule* piModule) {
  auto* me = static_cast<DocWidgetTC*>(MALLOC(sizeof(DocWidgetTC)));
  if (!me) return 2;
  MARKALLOC(me, "DocWidgetTC", __LINE__);
  // Zeroing leaves piWidget NULL, which makes the default handler answer FALSE until a widget is
  // set.
  MEMSET(me, 0, sizeof *me);
  me->nRefs = 1;
  me->piModule = piModule;
  if (piModule) IMODULE_AddRef(piModule);
  me->vt = IControllerVtbl{TC_AddRef,      TC_Release,    TC_QueryInterface,
                           TC_HandleEvent, TC_SetHandler, TC_SetWidget};
  me->pvt = &me->vt;
  me->pfnDefault = TC_Default;
  // The handler's data is the object itself, hence no free function: the release would otherwise
  // free it through its own handler.
  me->hd = HandlerDesc{reinterpret_cast<void*>(TC_Default), me, nullptr};
  *ppOut = reinterpret_cast<IController*>(me);
  return 0;
}
