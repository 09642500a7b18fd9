// The widget base, its default event handler and property handling, and weak references.
#include "WidgetBase.h"

#include "DrawUtil.h"
#include "KitObject.h"
#include "KivHelper.h"
#include "ModelBase.h"

namespace {

// Implements a widget as a plain record with function tables that derived widgets can extend.
// Events enter through HandleEvent and go to the installed handler; the default one passes pen
// events to the controller and serves properties. Extent and model changes are announced through
// the view model, which is created on the first request for it and handed on to the controller.
// Setting a handler swaps descriptors, so the caller gets the previous one back. Weak references
// point at the widget without keeping it alive and are cleared at teardown.
inline WidgetBase* Me(IWidget* po) { return reinterpret_cast<WidgetBase*>(po); }
inline IWidget* AsWidget(WidgetBase* me) { return reinterpret_cast<IWidget*>(me); }

// Without a view model the event is dropped. The event is a local variable, so a listener must
// copy what it wants to keep.
void NotifyView(WidgetBase* me, uint32_t code, uintptr_t param) {
  if (!me->piViewModel) return;
  ModelEvent ev{};
  ev.evCode = code;
  ev.dwParam = param;
  IMODEL_Notify(me->piViewModel, &ev);
}

void SendViewModelToController(WidgetBase* me, IModel* vm) {
  if (me->piController)
    ICONTROLLER_HandleEvent(me->piController, EVT_WDG_SETPROPERTY, PROP_VIEWMODEL, vm);
}

void DefaultDraw(void*, ICanvas*, int, int) {}

boolean HandleEvent(IWidget* po, KivEvent evt, uint16_t wp, KivEventParam dwp) {
  WidgetBase* me = Me(po);
  auto pfn = reinterpret_cast<PFNHANDLER>(me->hd.pfn);
  return pfn ? pfn(me->hd.pData, evt, wp, dwp) : 0;
}

void SwapDesc(HandlerDesc* mine, HandlerDesc* theirs) {
  HandlerDesc t = *mine;
  *mine = *theirs;
  *theirs = t;
}

// After the swap the caller holds the old data and its free function. With null the default
// handler returns, and the current free function is dropped without being called.
void SetHandler(IWidget* po, HandlerDesc* pDesc) {
  WidgetBase* me = Me(po);
  if (pDesc) {
    SwapDesc(&me->hd, pDesc);
  } else {
    me->hd.pfn = reinterpret_cast<void*>(me->pfnDefHandler);
    me->hd.pData = me;
    me->hd.pfnFree = nullptr;
  }
}

void GetPreferredExtent(IWidget*, WExtent*) {}
void GetExtent(IWidget* po, WExtent* pe) { *pe = Me(po)->extent; }

void SetExtent(IWidget* po, const WExtent* pe) {
  WidgetBase* me = Me(po);
  WExtent old = me->extent;
  me->extent = *pe;
  if (me->piParent) {
    // The area covers both the old and the new size, so what a shrinking widget uncovers is
    // redrawn too: going from 100x50 to 80x60 gives 100x60.
    KivRect rc{0, 0, static_cast<int16_t>(old.width > pe->width ? old.width : pe->width),
               static_cast<int16_t>(old.height > pe->height ? old.height : pe->height)};
    ICONTAINER_Invalidate(me->piParent, po, &rc, me->dwInvalFlags | 1);
  }
  NotifyView(me, EVT_MDL_WIDGET_EXTENT, reinterpret_cast<uintptr_t>(&me->extent));
}

void GetParent(IWidget* po, IContainer** ppc) {
  *ppc = Me(po)->piParent;
  if (*ppc) ICONTAINER_AddRef(*ppc);
}
// Stored without a reference, so the widget does not keep its container alive. GetParent does add
// one for its caller.
void SetParent(IWidget* po, IContainer* pc) { Me(po)->piParent = pc; }

void Draw(IWidget* po, ICanvas* piCanvas, int x, int y) {
  WidgetBase* me = Me(po);
  auto pfn = reinterpret_cast<PFNDRAWHANDLER>(me->draw.pfn);
  if (pfn) pfn(me->draw.pData, piCanvas, x, y);
}

// Claims no opaque area. Only the size is zeroed; the position in pOut stays as it was.
boolean IntersectOpaque(IWidget*, KivRect* pOut, const KivRect*) {
  pOut->dx = 0;
  pOut->dy = 0;
  return 0;
}

int GetModel(IWidget* po, KivClsId iid, IModel** ppm) {
  WidgetBase* me = Me(po);
  if (!me->piModel) {
    *ppm = nullptr;
    return 1;
  }
  return IMODEL_QueryInterface(me->piModel, iid, ppm);
}

int SetModel(IWidget* po, IModel* pm) {
  WidgetBase* me = Me(po);
  // Taking the new reference first keeps the model alive when the same one is set again.
  if (pm) IMODEL_AddRef(pm);
  RELEASEIF(me->piModel);
  me->piModel = pm;
  NotifyView(me, EVT_MDL_WIDGET_SETMODEL, reinterpret_cast<uintptr_t>(pm));
  return 0;
}

int GetWeakRef(IWeakRefSource* po, IWeakRef** ppo) {
  WidgetBase* me = reinterpret_cast<WidgetWeakRefSource*>(po)->pOwner;
  *ppo = nullptr;
  // Created on first demand, then shared. The widget keeps the reference from WeakRef_New and the
  // caller gets another, so the first call leaves the count at 2.
  if (!me->piWeakRef) {
    int r = WeakRef_New(me, &me->piWeakRef);
    if (r) return r;
  }
  me->piWeakRef->pvt->AddRef(me->piWeakRef);
  *ppo = me->piWeakRef;
  return 0;
}

void SetDrawHandler(IDrawHandler* po, HandlerDesc* pDesc) {
  WidgetBase* me = reinterpret_cast<WidgetDrawHandler*>(po)->pOwner;
  if (pDesc) {
    SwapDesc(&me->draw, pDesc);
  } else {
    // Uses pfnDefDraw and not DefaultDraw, so a widget that has put its own function there gets
    // that one back.
    me->draw.pfn = reinterpret_cast<void*>(me->pfnDefDraw);
    me->draw.pData = me;
    me->draw.pfnFree = nullptr;
  }
}

// Returns 1 when the value is taken and 0 when the ID, size or value is refused; a refusal changes
// nothing.
boolean SetExtendedProp(WidgetBase* me, const WExtProp* p) {
  const auto* v = static_cast<const int32_t*>(p->pValue);
  switch (p->id) {
    case WPROP_CONTROLLER:
      if (p->size != kControllerRecordSize) return 0;
      // Here pValue is the controller pointer itself, not the address of one; null removes the
      // controller.
      WidgetBase_SetController(me, static_cast<IController*>(p->pValue));
      return 1;
    case WPROP_VALUE_6FB2C:
      // Null resets the value to 0 and is tested before the size, so the size does not matter
      // then.
      if (!v) {
        me->dwValue6FB2C = 0;
        return 1;
      }
      if (p->size != 4) return 0;
      me->dwValue6FB2C = static_cast<uint32_t>(*v);
      return 1;
    case WPROP_FOCUS_MODE:
      if (p->size != 4 || !v || !(*v == 0 || *v == 1 || *v == 3)) return 0;
      me->dwFocusMode = static_cast<uint32_t>(*v);
      return 1;
    case WPROP_VALUE_8A2C4:
      // Only the upper end is limited: 256 is refused, -5 is stored.
      if (p->size != 4 || !v || *v > 255) return 0;
      me->nValue8A2C4 = *v;
      return 1;
    case WPROP_INVAL_FLAG:
      if (p->size != 4 || !v || !(*v == 0 || *v == 1)) return 0;
      if (*v)
        me->dwInvalFlags |= 0x10;
      else
        me->dwInvalFlags &= ~0x10u;
      return 1;
    default:
      return 0;
  }
}

boolean GetExtendedProp(WidgetBase* me, const WExtProp* p) {
  if (!p->pValue) return 0;
  auto* v = static_cast<uint32_t*>(p->pValue);
  switch (p->id) {
    case WPROP_CONTROLLER:
      if (me->piController) ICONTROLLER_AddRef(me->piController);
      *static_cast<IController**>(p->pValue) = me->piController;
      return 1;
    case WPROP_VALUE_6FB2C:
      // Wants exactly 4 bytes, while the cases below also accept a larger buffer and fill its
      // first 4.
      if (p->size != 4) return 0;
      *v = me->dwValue6FB2C;
      return 1;
    case WPROP_FOCUS_MODE:
      if (p->size < 4) return 0;
      *v = me->dwFocusMode;
      return 1;
    case WPROP_VALUE_8A2C4:
      if (p->size < 4) return 0;
      *v = static_cast<uint32_t>(me->nValue8A2C4);
      return 1;
    case WPROP_INVAL_FLAG:
      if (p->size < 4) return 0;
      *v = (me->dwInvalFlags & 0x10) ? 1 : 0;
      return 1;
    default:
      return 0;
  }
}

// ---- WeakRef ---------------------------------------------------------------------------------

struct WeakRef {
  const IWeakRefVtbl* pvt;
  IWeakRefVtbl vt;
  uint32_t nRefs;
  void* pTarget;
};

uint32_t WeakRef_AddRef(IWeakRef* po) { return ++reinterpret_cast<WeakRef*>(po)->nRefs; }
uint32_t WeakRef_Release(IWeakRef* po) {
  auto* me = reinterpret_cast<WeakRef*>(po);
  if (me->nRefs == 0) return 0;
  if (--me->nRefs) return me->nRefs;
  FREE(me);
  return 0;
}
int WeakRef_QueryInterface(IWeakRef* po, KivClsId id, void** ppo) {
  if (id == KIVIID_IQI || id == KIVIID_WEAKREF) {
    *ppo = po;
    WeakRef_AddRef(po);
    return 0;
  }
  *ppo = nullptr;
  return 3;
}
// A live target is queried, so the caller gets a counted interface and not a bare pointer. After
// WeakRef_Clear the answer is 3 with a null output.
int WeakRef_Resolve(IWeakRef* po, KivClsId id, void** ppo) {
  auto* me = reinterpret_cast<WeakRef*>(po);
  if (!me->pTarget) {
    *ppo = nullptr;
    return 3;
  }
  return IBASE_QueryInterface(me->pTarget, id, ppo);
}

}  // namespace

int WeakRef_New(void* pTarget, IWeakRef** ppo) {
  auto* me =
      static_cast<WeakRef*>(MARKALLOC(KIV_HELPER()->Malloc(sizeof(WeakRef)), "WeakRef", __LINE__));
  if (!me) return 2;
  me->nRefs = 1;
  me->vt = IWeakRefVtbl{WeakRef_AddRef, WeakRef_Release, WeakRef_QueryInterface, WeakRef_Resolve};
  me->pvt = &me->vt;
  me->pTarget = pTarget;
  *ppo = reinterpret_cast<IWeakRef*>(me);
  return 0;
}

// The owner must call this before its memory goes, since holders of the weak reference may outlive
// it.
void WeakRef_Clear(IWeakRef* po) { reinterpret_cast<WeakRef*>(po)->pTarget = nullptr; }

// ---- Widget base -----------------------------------------------------------------------------

uint32_t WidgetBase_AddRef(IWidget* po) { return ++Me(po)->nRefs; }

uint32_t WidgetBase_Release(IWidget* po) {
  WidgetBase* me = Me(po);
  if (me->nRefs == 0) return 0;
  if (--me->nRefs) return me->nRefs;
  // Runs while the widget's fields are still intact. WidgetBase_Dtor does not do this, so a
  // derived widget with its own Release has to.
  if (me->hd.pfnFree) me->hd.pfnFree(me->hd.pData);
  WidgetBase_Dtor(me);
  FREE(me);
  return 0;
}

// The embedded interfaces share the widget's count: whichever pointer is returned, the reference
// is added to the widget.
int WidgetBase_QueryInterface(IWidget* po, KivClsId id, void** ppo) {
  WidgetBase* me = Me(po);
  if (id == KIVIID_IQI || id == KIVIID_HANDLER || id == KIVIID_WIDGET) {
    *ppo = me;
  } else if (id == KIVIID_WEAKREFSOURCE) {
    *ppo = &me->weakSource;
  } else if (id == KIVIID_DRAWHANDLER) {
    *ppo = &me->drawHandler;
  } else {
    *ppo = nullptr;
    return 3;
  }
  WidgetBase_AddRef(po);
  return 0;
}

// Fields such as piModel, piController and piWeakRef are not set here but tested later, so the
// record must arrive zeroed. With a null pvt the caller has to set me->pvt itself.
void WidgetBase_Ctor(WidgetBase* me, IWidgetVtbl* pvt, IModule* piModule,
                     PFNHANDLER pfnDefHandler) {
  me->nRefs = 1;
  me->piModule = piModule;
  if (piModule) IMODULE_AddRef(piModule);
  if (pvt) {
    *pvt = IWidgetVtbl{WidgetBase_AddRef,
                       WidgetBase_Release,
                       WidgetBase_QueryInterface,
                       HandleEvent,
                       SetHandler,
                       GetPreferredExtent,
                       GetExtent,
                       SetExtent,
                       GetParent,
                       SetParent,
                       Draw,
                       IntersectOpaque,
                       GetModel,
                       SetModel};
    me->pvt = pvt;
  }
  me->weakSource.vt =
      IWeakRefSourceVtbl{Embedded_AddRef<IWeakRefSource>, Embedded_Release<IWeakRefSource>,
                         Embedded_QueryInterface<IWeakRefSource>, GetWeakRef};
  me->weakSource.pvt = &me->weakSource.vt;
  me->weakSource.pOwner = me;
  me->drawHandler.vt =
      IDrawHandlerVtbl{Embedded_AddRef<IDrawHandler>, Embedded_Release<IDrawHandler>,
                       Embedded_QueryInterface<IDrawHandler>, SetDrawHandler};
  me->drawHandler.pvt = &me->drawHandler.vt;
  me->drawHandler.pOwner = me;
  me->pfnDefDraw = DefaultDraw;
  me->draw = HandlerDesc{reinterpret_cast<void*>(DefaultDraw), me, nullptr};
  me->pfnDefHandler = pfnDefHandler ? pfnDefHandler : WidgetBase_DefaultHandler;
  me->hd = HandlerDesc{reinterpret_cast<void*>(me->pfnDefHandler), me, nullptr};
}

void WidgetBase_Dtor(WidgetBase* me) {
  // The controller goes first, while the view model it was given still exists.
  WidgetBase_SetController(me, nullptr);
  if (me->draw.pfnFree) me->draw.pfnFree(me->draw.pData);
  me->draw.pfnFree = nullptr;
  RELEASEIF(me->piModel);
  RELEASEIF(me->piModule);
  RELEASEIF(me->piViewModel);
  if (me->piWeakRef) {
    // Clear before releasing: others may still hold the weak reference, and resolving it must fail
    // instead of reaching freed memory.
    WeakRef_Clear(me->piWeakRef);
    RELEASEIF(me->piWeakRef);
  }
}

void WidgetBase_Invalidate(WidgetBase* me, uint32_t flags) {
  if (!me->piParent) return;
  KivRect rc{0, 0, static_cast<int16_t>(me->extent.width), static_cast<int16_t>(me->extent.height)};
  ICONTAINER_Invalidate(me->piParent, AsWidget(me), &rc, me->dwInvalFlags | flags);
}

void WidgetBase_SetController(WidgetBase* me, IController* piController) {
  if (me->piController) {
    IController* old = me->piController;
    // Cleared before the calls below, so a controller that calls back into the widget finds none
    // attached.
    me->piController = nullptr;
    ICONTROLLER_SetWidget(old, nullptr);
    ICONTROLLER_HandleEvent(old, EVT_WDG_SETPROPERTY, PROP_VIEWMODEL, 0);
    ICONTROLLER_Release(old);
  }
  if (piController) {
    ICONTROLLER_AddRef(piController);
    me->piController = piController;
    ICONTROLLER_SetWidget(piController, AsWidget(me));
    // Sent after SetWidget, so the controller knows its widget when the view model arrives. Null
    // is sent if there is none yet.
    SendViewModelToController(me, me->piViewModel);
  }
}

int WidgetBase_CreateController(WidgetBase* me, IShell* piShell, KivClsId cls1, KivClsId cls2) {
  IController* c = nullptr;
  int r = ISHELL_CreateInstance(piShell, cls1, &c);
  // The second class is tried when the first fails or yields no object. If the second succeeds
  // without an object, the result is 1.
  if (r || !c) r = ISHELL_CreateInstance(piShell, cls2, &c);
  if (r || !c) return r ? r : 1;
  WidgetBase_SetController(me, c);
  // WidgetBase_SetController took its own reference, so the one from creation goes back.
  ICONTROLLER_Release(c);
  return 0;
}

// For widgets that paint their whole extent. With an extent of 80x60, a 10x10 request at 0, 0
// comes back whole.
boolean WidgetBase_IntersectOpaqueFull(WidgetBase* me, KivRect* pOut, const KivRect* pIn) {
  KivRect all{0, 0, static_cast<int16_t>(me->extent.width),
              static_cast<int16_t>(me->extent.height)};
  return DrawUtil_IntersectRect(pOut, pIn, &all);
}

boolean WidgetBase_DefaultHandler(void* pData, KivEvent evt, uint16_t wp, KivEventParam dwp) {
  auto* me = static_cast<WidgetBase*>(pData);
  switch (evt) {
    case EVT_PEN_DOWN:
    case EVT_PEN_MOVE:
    case EVT_PEN_UP:
    case EVT_PEN_STALE_MOVE:
      return me->piController ? ICONTROLLER_HandleEvent(me->piController, evt, wp, dwp) : 0;
    case EVT_WDG_GETPROPERTY:
      if (wp == PROP_VIEWMODEL) {
        if (!me->piViewModel && ModelBase_New(&me->piViewModel, me->piModule) == 0)
          SendViewModelToController(me, me->piViewModel);
        // This reference is the caller's to release; the widget keeps its own.
        if (me->piViewModel) IMODEL_AddRef(me->piViewModel);
        if (dwp) *reinterpret_cast<IModel**>(dwp) = me->piViewModel;
        return 1;
      }
      if (wp == PROP_EXTENDED && dwp)
        return GetExtendedProp(me, reinterpret_cast<const WExtProp*>(dwp));
      return 0;
    case EVT_WDG_SETPROPERTY:
      if (wp == PROP_VIEWMODEL) {
        auto* vm = reinterpret_cast<IModel*>(dwp);
        if (vm) IMODEL_AddRef(vm);
        RELEASEIF(me->piViewModel);
        me->piViewModel = vm;
        SendViewModelToController(me, vm);
        return 1;
      }
      if (wp == PROP_EXTENDED && dwp)
        return SetExtendedProp(me, reinterpret_cast<const WExtProp*>(dwp));
      return 0;
    case EVT_WDG_CANTAKEFOCUS:
      // Byte 8 of the caller's record takes the answer: 1 for focus mode 0, and 0 for modes 1 and
      // 3.
      if (dwp) reinterpret_cast<uint8_t*>(dwp)[8] = me->dwFocusMode == 0 ? 1 : 0;
      return 1;
    default:
      return 0;
  }
}
