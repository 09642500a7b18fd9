// The kit's widget base (reference counting, queries, replaceable handler, extent, parent,
// model and view model, controller, widget properties, draw handler) and its weak references.
#pragma once

#include "KivModule.h"
#include "KivShell.h"
#include "KivWidget.h"

// Widget-level extended properties.
#define WPROP_CONTROLLER 0x0104CD4Au
#define WPROP_VALUE_6FB2C 0x0106FB2Cu
#define WPROP_FOCUS_MODE 0x0104CD4Cu
#define WPROP_VALUE_8A2C4 0x0108A2C4u
#define WPROP_INVAL_FLAG 0x0108A31Eu

#include <cstdint>

// The controller property's record size: the value is the controller pointer itself, 4 bytes on
// the 32-bit devices.
constexpr uint32_t kControllerRecordSize = sizeof(IController*);
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(kControllerRecordSize == 4, "the controller record is one 32-bit pointer");
#endif

struct WidgetBase;

// An interface embedded in the widget: table pointer, owner, then its table.
struct WidgetWeakRefSource {
  const IWeakRefSourceVtbl* pvt;
  WidgetBase* pOwner;
  IWeakRefSourceVtbl vt;
};
struct WidgetDrawHandler {
  const IDrawHandlerVtbl* pvt;
  WidgetBase* pOwner;
  IDrawHandlerVtbl vt;
};

struct WidgetBase {
  const IWidgetVtbl* pvt;
  uint32_t nRefs;
  IModule* piModule;
  WExtent extent;
  IContainer* piParent;
  IModel* piModel;
  HandlerDesc hd;
  PFNHANDLER pfnDefHandler;
  IModel* piViewModel;
  IController* piController;
  WidgetWeakRefSource weakSource;
  IWeakRef* piWeakRef;
  WidgetDrawHandler drawHandler;
  HandlerDesc draw;
  PFNDRAWHANDLER pfnDefDraw;
  uint32_t dwValue6FB2C;
  uint32_t dwFocusMode;
  int32_t nValue8A2C4;
  uint32_t dwInvalFlags;
};

// Sets up the record; pvt (when given) is filled with the base operations. A NULL handler
// function means WidgetBase_DefaultHandler.
void WidgetBase_Ctor(WidgetBase* me, IWidgetVtbl* pvt, IModule* piModule, PFNHANDLER pfnDefHandler);
// Teardown of the base part (a derived widget runs its own first).
void WidgetBase_Dtor(WidgetBase* me);
boolean WidgetBase_DefaultHandler(void* pData, KivEvent evt, uint16_t wp, KivEventParam dwp);

uint32_t WidgetBase_AddRef(IWidget* po);
uint32_t WidgetBase_Release(IWidget* po);
int WidgetBase_QueryInterface(IWidget* po, KivClsId id, void** ppo);

void WidgetBase_Invalidate(WidgetBase* me, uint32_t flags);
void WidgetBase_SetController(WidgetBase* me, IController* piController);
int WidgetBase_CreateController(WidgetBase* me, IShell* piShell, KivClsId cls1, KivClsId cls2);
boolean WidgetBase_IntersectOpaqueFull(WidgetBase* me, KivRect* pOut, const KivRect* pIn);

// Weak references.
int WeakRef_New(void* pTarget, IWeakRef** ppo);
void WeakRef_Clear(IWeakRef* po);
