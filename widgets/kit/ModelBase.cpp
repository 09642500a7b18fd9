// The kit's model base and its concrete models (value, triple, interface, list, array,
// callback) and the callback-model factory.
#include "ModelBase.h"

#include "KitObject.h"
#include "KivHelper.h"

namespace {

// Allocates a model record tagged with the model source name; zero-filled.
void* AllocModel(size_t size) {
  // The constructors below leave fields such as pfnFree, pfnGet and count unset, so they depend on
  // this memory starting as zero.
  return MARKALLOC(KIV_HELPER()->Malloc(static_cast<uint32_t>(size)), "ModelBase", __LINE__);
}

// Installed as pfnCancel by AddListener, and works on the list of the model in pOwner. A listener
// without a predecessor moves the head only if it really is the head.
void Unlink(ModelListener* pl) {
  auto* me = reinterpret_cast<ModelBase*>(pl->pOwner);
  if (me) {
    if (pl->pPrev)
      pl->pPrev->pNext = pl->pNext;
    else if (me->pListeners == pl)
      me->pListeners = pl->pNext;
    if (pl->pNext) pl->pNext->pPrev = pl->pPrev;
  }
  pl->pNext = pl->pPrev = nullptr;
  // A null pfnCancel marks the listener as detached, so AddListener will not unlink it again.
  pl->pfnCancel = nullptr;
}

// Release that never frees (for a model embedded in another object).
uint32_t ModelBase_ReleaseZ(IModel* po) {
  auto* me = reinterpret_cast<ModelBase*>(po);
  if (me->nRefs == 0) return 0;
  // Reaching zero runs neither ModelBase_Dtor nor FREE.
  return --me->nRefs;
}

// Common teardown of the base part at the last reference.
void ModelBase_Dtor(ModelBase* me) {
  // Listener records belong to their subscribers and are not freed here. Clearing pfnCancel keeps
  // a later AddListener on the same record from calling Unlink with a pOwner that no longer
  // exists.
  for (ModelListener* pl = me->pListeners; pl; pl = pl->pNext) pl->pfnCancel = nullptr;
  me->pListeners = nullptr;
  RELEASEIF(me->piModule);
}

// The pattern shared by the models below: base comes first, so a pointer to the record doubles as
// the interface pointer, and the function table lives inside the record. Each instance therefore
// has its own writable table, which its constructor function fills and then adjusts.
struct BaseModelRec {
  ModelBase base;
  IModelVtbl vt;
};

}  // namespace

// Initialises memory the caller supplies and leaves one reference, owned by the caller. It writes
// the base functions into the table, so a derived model must install its own Release and
// QueryInterface after this call or they would be overwritten.
void ModelBase_Ctor(ModelBase* me, IModelVtbl* pvt, IModule* piModule) {
  me->nRefs = 1;
  me->piModule = piModule;
  // The module is optional; when given, the model holds a reference until ModelBase_Dtor.
  if (piModule) IMODULE_AddRef(piModule);
  pvt->AddRef = ModelBase_AddRef;
  pvt->Release = ModelBase_Release;
  pvt->QueryInterface = ModelBase_QueryInterface;
  pvt->AddListener = ModelBase_AddListener;
  pvt->Notify = ModelBase_Notify;
  me->pvt = pvt;
  me->pListeners = nullptr;
}

void ModelBase_CtorZ(ModelBase* me, IModelVtbl* pvt, IModule* piModule) {
  ModelBase_Ctor(me, pvt, piModule);
  // Replaced after the constructor has filled the slot, so the last release leaves the memory to
  // the embedding object.
  pvt->Release = ModelBase_ReleaseZ;
}

uint32_t ModelBase_AddRef(IModel* po) { return ++reinterpret_cast<ModelBase*>(po)->nRefs; }

uint32_t ModelBase_Release(IModel* po) {
  auto* me = reinterpret_cast<ModelBase*>(po);
  // A release at zero is ignored, which keeps the unsigned count from wrapping and the teardown
  // from running twice on an embedded or finished count.
  if (me->nRefs == 0) return 0;
  if (--me->nRefs) return me->nRefs;
  ModelBase_Dtor(me);
  FREE(me);
  return 0;
}

// On an unknown id this returns 3 and leaves *ppo as it was.
int ModelBase_QueryInterface(IModel* po, KivClsId id, void** ppo) {
  if (id == KIVIID_MODEL || id == KIVIID_IQI) {
    *ppo = po;
    IMODEL_AddRef(po);
    return 0;
  }
  return 3;
}

// Lets a derived model answer to its own id and fall back to the ids of the base, so each derived
// QueryInterface is a single call.
int ModelBase_QueryOwn(IModel* po, KivClsId own, KivClsId id, void** ppo) {
  if (id != own) return ModelBase_QueryInterface(po, id, ppo);
  *ppo = po;
  IMODEL_AddRef(po);
  return 0;
}

int ModelBase_AddListener(IModel* po, ModelListener* pl) {
  if (!pl) return 14;
  // A record can be in one list at a time. If it is still attached, here or to another model, it
  // is detached first. A new record must therefore start with a null pfnCancel.
  if (pl->pfnCancel) pl->pfnCancel(pl);
  auto* me = reinterpret_cast<ModelBase*>(po);
  // New listeners go to the front, so the latest one added is notified first.
  pl->pNext = me->pListeners;
  pl->pPrev = nullptr;
  if (me->pListeners) me->pListeners->pPrev = pl;
  me->pListeners = pl;
  // The subscriber detaches by calling pfnCancel with its record. The listener takes no reference
  // on the model.
  pl->pfnCancel = Unlink;
  pl->pOwner = po;
  return 0;
}

void ModelBase_Notify(IModel* po, ModelEvent* pev) {
  if (!po || !pev) return;
  pev->pModel = po;
  // Holds the model through the walk, since a listener may drop what would otherwise be the last
  // reference.
  IMODEL_AddRef(po);
  auto* me = reinterpret_cast<ModelBase*>(po);
  for (ModelListener* pl = me->pListeners; pl;) {
    // Read before the callback, because a listener that cancels itself has its pNext cleared by
    // Unlink.
    ModelListener* next = pl->pNext;
    if (pl->pfnListener) pl->pfnListener(pl->pListenerData, pev);
    pl = next;
  }
  IMODEL_Release(po);
}

void ModelBase_NotifyEvent(IModel* po, uint32_t code) {
  // The event lives on the stack, so listeners must not keep its address after they return.
  ModelEvent ev{};
  ev.evCode = code;
  IMODEL_Notify(po, &ev);
}

void ModelBase_NotifyListChange(IModel* po, uint32_t code, uint32_t pos, uint32_t oldSize,
                                uint32_t newSize) {
  ListModelEvent ev{};
  ev.base.evCode = code;
  ev.pos = pos;
  ev.oldSize = oldSize;
  ev.newSize = newSize;
  // Listeners receive the address of the base part; position and sizes sit in the record around
  // it.
  IMODEL_Notify(po, &ev.base);
}

int ModelBase_New(IModel** ppo, IModule* piModule) {
  auto* me = static_cast<BaseModelRec*>(AllocModel(sizeof(BaseModelRec)));
  // On failure 2 is returned and *ppo is not written.
  if (!me) return 2;
  ModelBase_Ctor(&me->base, &me->vt, piModule);
  *ppo = reinterpret_cast<IModel*>(me);
  return 0;
}

// ---- Value model ----------------------------------------------------------------------------

namespace {

// Keeps a pointer and length supplied by the caller, with an optional function that frees the
// value. The optional pfnGet and pfnSet adapters, each with its own data pointer, translate values
// on the way out and in.
struct ValueModel {
  ModelBase base;
  void* pValue;
  int nLen;
  PFNVALUEFREE pfnFree;
  PFNVALUEADAPTGET pfnGet;
  void* pGetData;
  PFNVALUEADAPTSET pfnSet;
  void* pSetData;
  IValueModelVtbl vt;
};

uint32_t ValueModel_Release(IModel* po) {
  auto* me = reinterpret_cast<ValueModel*>(po);
  // A count of 1 means this call drops the last reference, so the value must be freed now, while
  // the record still exists.
  if (me->base.nRefs == 1 && me->pValue && me->pfnFree) {
    me->pfnFree(me->pValue);
    me->pValue = nullptr;
  }
  return ModelBase_Release(po);
}
int ValueModel_QueryInterface(IModel* po, KivClsId id, void** ppo) {
  return ModelBase_QueryOwn(po, KIVIID_VALUEMODEL, id, ppo);
}
// Replaces the value and then notifies. The pointer is stored, not the data behind it, so the data
// must stay valid while the model holds it.
void ValueModel_SetValue(IValueModel* po, void* pValue, int nLen, PFNVALUEFREE pfn) {
  auto* me = reinterpret_cast<ValueModel*>(po);
  if (me->pfnSet) {
    // The adapter gets the addresses of the stored fields and does the whole replacement; nothing
    // is freed or stored here in that case.
    me->pfnSet(me->pSetData, pValue, nLen, &me->pValue, &me->nLen, &me->pfnFree);
  } else {
    // The old value goes through its own free function before pfnFree is overwritten. A caller
    // must not pass in a pointer that this step frees.
    if (me->pValue && me->pfnFree) me->pfnFree(me->pValue);
    me->pValue = pValue;
    me->nLen = nLen;
    me->pfnFree = pfn;
  }
  // Sent after the store, so a listener that reads the model sees the new value. It is sent even
  // if the value did not change.
  ModelBase_NotifyEvent(reinterpret_cast<IModel*>(po), EVT_MDL_VALUE);
}
void* ValueModel_GetValue(IValueModel* po, int* pnLen) {
  auto* me = reinterpret_cast<ValueModel*>(po);
  // Preset to the stored pair, so an adapter that leaves an output alone passes the stored value
  // through. What the adapter returns is not stored.
  void* v = me->pValue;
  int n = me->nLen;
  if (me->pfnGet) me->pfnGet(me->pGetData, me->pValue, me->nLen, &v, &n);
  if (pnLen) *pnLen = n;
  return v;
}
// A null pfn restores direct reads. Listeners are not told, although later reads may give another
// result.
void ValueModel_AdaptGet(IValueModel* po, PFNVALUEADAPTGET pfn, void* pData) {
  auto* me = reinterpret_cast<ValueModel*>(po);
  me->pfnGet = pfn;
  me->pGetData = pData;
}
// Affects later SetValue calls only; the value already held stays as it is. A null pfn restores
// plain storing.
void ValueModel_AdaptSet(IValueModel* po, PFNVALUEADAPTSET pfn, void* pData) {
  auto* me = reinterpret_cast<ValueModel*>(po);
  me->pfnSet = pfn;
  me->pSetData = pData;
}

}  // namespace

int ValueModel_New(IValueModel** ppo, IModule* piModule) {
  auto* me = static_cast<ValueModel*>(AllocModel(sizeof(ValueModel)));
  if (!me) return 2;
  // The base table is the part of the value table that the constructor fills; the slots changed or
  // added below complete it.
  ModelBase_Ctor(&me->base, &me->vt.base, piModule);
  me->vt.base.Release = ValueModel_Release;
  me->vt.base.QueryInterface = ValueModel_QueryInterface;
  me->vt.SetValue = ValueModel_SetValue;
  me->vt.GetValue = ValueModel_GetValue;
  me->vt.AdaptGet = ValueModel_AdaptGet;
  me->vt.AdaptSet = ValueModel_AdaptSet;
  *ppo = reinterpret_cast<IValueModel*>(me);
  return 0;
}

// ---- Triple model ---------------------------------------------------------------------------

namespace {

// Holds three words, of which only b is owned: pfnFree receives pFreeData and b, while a and c are
// never freed.
struct TripleModel {
  ModelBase base;
  uintptr_t a, b, c;
  PFNTRIPLEFREE pfnFree;
  void* pFreeData;
  PFNTRIPLEADAPTGET pfnGet;
  void* pGetData;
  PFNTRIPLEADAPTSET pfnSet;
  void* pSetData;
  ITripleModelVtbl vt;
};

uint32_t TripleModel_Release(IModel* po) {
  auto* me = reinterpret_cast<TripleModel*>(po);
  // Frees b at the last reference, before the record goes. A b of zero counts as nothing to free.
  if (me->base.nRefs == 1 && me->b && me->pfnFree) {
    me->pfnFree(me->pFreeData, me->b);
    me->b = 0;
  }
  return ModelBase_Release(po);
}
int TripleModel_QueryInterface(IModel* po, KivClsId id, void** ppo) {
  return ModelBase_QueryOwn(po, KIVIID_TRIPLEMODEL, id, ppo);
}
int TripleModel_Set(ITripleModel* po, uintptr_t a, uintptr_t b, uintptr_t c, PFNTRIPLEFREE pfn,
                    void* pFreeData) {
  auto* me = reinterpret_cast<TripleModel*>(po);
  if (me->pfnSet) {
    // As in the value model, the adapter takes over completely, including the free function and
    // its data.
    me->pfnSet(me->pSetData, a, b, c, &me->a, &me->b, &me->c, &me->pfnFree, &me->pFreeData);
  } else {
    // Uses the old function and old data, so it has to run before the fields are overwritten.
    if (me->b && me->pfnFree) me->pfnFree(me->pFreeData, me->b);
    me->a = a;
    me->b = b;
    me->c = c;
    me->pfnFree = pfn;
    me->pFreeData = pFreeData;
  }
  ModelBase_NotifyEvent(reinterpret_cast<IModel*>(po), EVT_MDL_VALUE);
  return 0;
}
int TripleModel_Get(ITripleModel* po, uintptr_t* pa, uintptr_t* pb, uintptr_t* pc) {
  auto* me = reinterpret_cast<TripleModel*>(po);
  // The locals start with the stored words, so the adapter may change just some of them. Each
  // output pointer may be null.
  uintptr_t a = me->a, b = me->b, c = me->c;
  if (me->pfnGet) me->pfnGet(me->pGetData, me->a, me->b, me->c, &a, &b, &c);
  if (pa) *pa = a;
  if (pb) *pb = b;
  if (pc) *pc = c;
  return 0;
}
// Changes only what later Get calls return; the stored words stay untouched and no event is sent.
void TripleModel_AdaptGet(ITripleModel* po, PFNTRIPLEADAPTGET pfn, void* pData) {
  auto* me = reinterpret_cast<TripleModel*>(po);
  me->pfnGet = pfn;
  me->pGetData = pData;
}
void TripleModel_AdaptSet(ITripleModel* po, PFNTRIPLEADAPTSET pfn, void* pData) {
  auto* me = reinterpret_cast<TripleModel*>(po);
  me->pfnSet = pfn;
  me->pSetData = pData;
}

}  // namespace

int TripleModel_New(ITripleModel** ppo, IModule* piModule) {
  auto* me = static_cast<TripleModel*>(AllocModel(sizeof(TripleModel)));
  if (!me) return 2;
  ModelBase_Ctor(&me->base, &me->vt.base, piModule);
  // Installed after ModelBase_Ctor, which would otherwise put ModelBase_Release back and leave b
  // unfreed.
  me->vt.base.Release = TripleModel_Release;
  me->vt.base.QueryInterface = TripleModel_QueryInterface;
  me->vt.Set = TripleModel_Set;
  me->vt.Get = TripleModel_Get;
  me->vt.AdaptGet = TripleModel_AdaptGet;
  me->vt.AdaptSet = TripleModel_AdaptSet;
  *ppo = reinterpret_cast<ITripleModel*>(me);
  return 0;
}

// ---- Interface model ------------------------------------------------------------------------

namespace {

// Holds one reference on pif together with the id it was stored under.
struct InterfaceModel {
  ModelBase base;
  void* pif;
  KivClsId iid;
  IInterfaceModelVtbl vt;
};

uint32_t InterfaceModel_Release(IModel* po) {
  auto* me = reinterpret_cast<InterfaceModel*>(po);
  // The held interface is released before the record that points to it is freed.
  if (me->base.nRefs == 1) RELEASEIF(me->pif);
  return ModelBase_Release(po);
}
int InterfaceModel_QueryInterface(IModel* po, KivClsId id, void** ppo) {
  return ModelBase_QueryOwn(po, KIVIID_INTERFACEMODEL, id, ppo);
}
void InterfaceModel_SetInterface(IInterfaceModel* po, void* pif, KivClsId iid) {
  auto* me = reinterpret_cast<InterfaceModel*>(po);
  // Take the new reference first: the new interface may be the one held now.
  if (pif) IBASE_AddRef(pif);
  // Clears the old interface if there was one. A null pif is allowed and leaves the model empty.
  RELEASEIF(me->pif);
  me->pif = pif;
  me->iid = iid;
  ModelBase_NotifyEvent(reinterpret_cast<IModel*>(po), EVT_MDL_VALUE);
}
// Succeeds only for the same id that was stored; the held object is not asked for other
// interfaces. With another id, or with nothing held, it returns 3 and leaves *ppo alone.
int InterfaceModel_GetInterface(IInterfaceModel* po, KivClsId iid, void** ppo) {
  auto* me = reinterpret_cast<InterfaceModel*>(po);
  if (iid == me->iid && me->pif) {
    // The caller gets its own reference and must release it.
    IBASE_AddRef(me->pif);
    *ppo = me->pif;
    return 0;
  }
  return 3;
}

}  // namespace

int InterfaceModel_New(IInterfaceModel** ppo, IModule* piModule) {
  auto* me = static_cast<InterfaceModel*>(AllocModel(sizeof(InterfaceModel)));
  if (!me) return 2;
  ModelBase_Ctor(&me->base, &me->vt.base, piModule);
  me->vt.base.Release = InterfaceModel_Release;
  me->vt.base.QueryInterface = InterfaceModel_QueryInterface;
  me->vt.SetInterface = InterfaceModel_SetInterface;
  me->vt.GetInterface = InterfaceModel_GetInterface;
  *ppo = reinterpret_cast<IInterfaceModel*>(me);
  return 0;
}

// ---- List and array models ------------------------------------------------------------------

namespace {

// An always empty list: its size is 0 and each GetAt fails with 14.
struct ListModel {
  ModelBase base;
  IListModelVtbl vt;
};
// A view of an array owned by someone else. Nothing here copies or frees pItems, so the array must
// outlive its use through the model, or be replaced with SetItems first.
struct ArrayModel {
  ModelBase base;
  void* pItems;
  uint32_t count;
  uint16_t itemSize;
  IArrayModelVtbl vt;
};

int ListModel_QueryInterface(IModel* po, KivClsId id, void** ppo) {
  return ModelBase_QueryOwn(po, KIVIID_LISTMODEL, id, ppo);
}
int ListModel_Size(IListModel*) { return 0; }
int ListModel_GetAt(IListModel*, uint32_t, void**) { return 14; }

// Tries the array id, then the list id, then the base ids, so one object serves all three levels
// of interface.
int ArrayModel_QueryInterface(IModel* po, KivClsId id, void** ppo) {
  if (id == KIVIID_ARRAYMODEL) {
    *ppo = po;
    IMODEL_AddRef(po);
    return 0;
  }
  return ListModel_QueryInterface(po, id, ppo);
}
int ArrayModel_Size(IListModel* po) {
  return static_cast<int>(reinterpret_cast<ArrayModel*>(po)->count);
}
int ArrayModel_GetAt(IListModel* po, uint32_t index, void** ppItem) {
  auto* me = reinterpret_cast<ArrayModel*>(po);
  // Valid indexes are 0 to count - 1. The result points into the array itself: with 8-byte items,
  // index 3 is 24 bytes in. The index is widened before multiplying so the product is formed in
  // size_t.
  if (index >= me->count) return 14;
  *ppItem = static_cast<char*>(me->pItems) + static_cast<size_t>(index) * me->itemSize;
  return 0;
}
void ArrayModel_SetItems(IArrayModel* po, void* pItems, uint32_t count, uint16_t itemSize) {
  auto* me = reinterpret_cast<ArrayModel*>(po);
  // Saved before the overwrite because the event reports both sizes.
  uint32_t old = me->count;
  me->pItems = pItems;
  me->count = count;
  me->itemSize = itemSize;
  // The change is reported as a replacement of the whole list: going from 5 items to 3 sends
  // position 0, old size 5 and new size 3.
  ModelBase_NotifyListChange(reinterpret_cast<IModel*>(po), EVT_MDL_LIST_CHANGE, 0, old, count);
}

}  // namespace

int ListModel_New(IListModel** ppo, IModule* piModule) {
  auto* me = static_cast<ListModel*>(AllocModel(sizeof(ListModel)));
  if (!me) return 2;
  ModelBase_Ctor(&me->base, &me->vt.base, piModule);
  // Only QueryInterface is replaced; the base Release is enough because this model owns nothing
  // more.
  me->vt.base.QueryInterface = ListModel_QueryInterface;
  me->vt.Size = ListModel_Size;
  me->vt.GetAt = ListModel_GetAt;
  *ppo = reinterpret_cast<IListModel*>(me);
  return 0;
}

int ArrayModel_New(IArrayModel** ppo, IModule* piModule) {
  auto* me = static_cast<ArrayModel*>(AllocModel(sizeof(ArrayModel)));
  *ppo = reinterpret_cast<IArrayModel*>(me);
  // Unlike the other constructor functions here, *ppo has already been written, so it is null
  // after a failed allocation.
  if (!me) return 2;
  // The tables are nested three deep: model within list within array.
  ModelBase_Ctor(&me->base, &me->vt.base.base, piModule);
  me->vt.base.base.QueryInterface = ArrayModel_QueryInterface;
  me->vt.base.Size = ArrayModel_Size;
  me->vt.base.GetAt = ArrayModel_GetAt;
  me->vt.SetItems = ArrayModel_SetItems;
  return 0;
}

// ---- Callback model and factory -------------------------------------------------------------

namespace {

// Forwards its three operations to functions given by the creator, passing ctx first. ctx is
// handed to pfnFree when the last reference goes.
struct CallbackModel {
  ModelBase base;
  void* ctx;
  PFNCBMODEL5 f5;
  PFNCBMODEL6 f6;
  PFNCBMODEL7 f7;
  PFNCBMODELFREE pfnFree;
  ICallbackModelVtbl vt;
};

uint32_t CallbackModel_Release(IModel* po) {
  auto* me = reinterpret_cast<CallbackModel*>(po);
  // Runs before the base release frees the record that holds ctx and pfnFree. It does not test
  // ctx, so pfnFree is called for a null ctx as well.
  if (me->base.nRefs == 1 && me->pfnFree) {
    me->pfnFree(me->ctx);
    me->pfnFree = nullptr;
  }
  return ModelBase_Release(po);
}
int CallbackModel_QueryInterface(IModel* po, KivClsId id, void** ppo) {
  return ModelBase_QueryOwn(po, KIVIID_CALLBACKMODEL, id, ppo);
}
int CallbackModel_Op5(ICallbackModel* po, uintptr_t a) {
  auto* me = reinterpret_cast<CallbackModel*>(po);
  // Without a callback the result is 1. CreateModel insists on f5, so this matters mainly for f6
  // and f7, which may be null.
  return me->f5 ? me->f5(me->ctx, a) : 1;
}
int CallbackModel_Op6(ICallbackModel* po, void* out, uintptr_t a, void* p, uintptr_t b) {
  auto* me = reinterpret_cast<CallbackModel*>(po);
  return me->f6 ? me->f6(me->ctx, out, a, p, b) : 1;
}
int CallbackModel_Op7(ICallbackModel* po, void* object, uintptr_t a) {
  auto* me = reinterpret_cast<CallbackModel*>(po);
  return me->f7 ? me->f7(me->ctx, object, a) : 1;
}

// Creates callback models and passes its module on to each of them. It has its own count and table
// and no listeners, so it does not build on ModelBase.
struct ModelFactory {
  const IModelFactoryVtbl* pvt;
  uint32_t nRefs;
  IModule* piModule;
  IModelFactoryVtbl vt;
};

uint32_t ModelFactory_AddRef(IModelFactory* po) {
  return ++reinterpret_cast<ModelFactory*>(po)->nRefs;
}
uint32_t ModelFactory_Release(IModelFactory* po) {
  auto* me = reinterpret_cast<ModelFactory*>(po);
  if (me->nRefs == 0) return 0;
  if (--me->nRefs) return me->nRefs;
  // Models already created are unaffected, since each took its own module reference in
  // ModelBase_Ctor. They may outlive the factory.
  RELEASEIF(me->piModule);
  FREE(me);
  return 0;
}
// Answers to its own id and the generic one; for others it returns 3 without touching *ppo.
int ModelFactory_QueryInterface(IModelFactory* po, KivClsId id, void** ppo) {
  if (id == KIVIID_MODELFACTORY || id == KIVIID_IQI) {
    *ppo = po;
    ModelFactory_AddRef(po);
    return 0;
  }
  return 3;
}
int ModelFactory_CreateModel(IModelFactory* po, void* ctx, PFNCBMODEL5 f5, PFNCBMODEL6 f6,
                             PFNCBMODEL7 f7, PFNCBMODELFREE pfnFree, ICallbackModel** ppo) {
  // f5 and pfnFree are required, f6 and f7 are optional. When creation fails, here or for lack of
  // memory, pfnFree is not called and ctx stays with the caller.
  if (!f5 || !pfnFree) return 14;
  auto* me = static_cast<CallbackModel*>(AllocModel(sizeof(CallbackModel)));
  if (!me) return 2;
  ModelBase_Ctor(&me->base, &me->vt.base, reinterpret_cast<ModelFactory*>(po)->piModule);
  // Must follow ModelBase_Ctor; with the base Release left in place, ctx would not be handed to
  // pfnFree.
  me->vt.base.Release = CallbackModel_Release;
  me->vt.base.QueryInterface = CallbackModel_QueryInterface;
  me->vt.Op5 = CallbackModel_Op5;
  me->vt.Op6 = CallbackModel_Op6;
  me->vt.Op7 = CallbackModel_Op7;
  me->ctx = ctx;
  me->f5 = f5;
  me->f6 = f6;
  me->f7 = f7;
  me->pfnFree = pfnFree;
  *ppo = reinterpret_cast<ICallbackModel*>(me);
  return 0;
}

}  // namespace

int ModelFactory_New(IModelFactory** ppo, IModule* piModule) {
  auto* me = static_cast<ModelFactory*>(AllocModel(sizeof(ModelFactory)));
  if (!me) return 2;
  // The first reference belongs to the caller, who ends it with Release.
  me->nRefs = 1;
  me->piModule = piModule;
  if (piModule) IMODULE_AddRef(piModule);
  me->vt.AddRef = ModelFactory_AddRef;
  me->vt.Release = ModelFactory_Release;
  me->vt.QueryInterface = ModelFactory_QueryInterface;
  me->vt.CreateModel = ModelFactory_CreateModel;
  // The table is part of the record, so it lives exactly as long as the factory.
  me->pvt = &me->vt;
  *ppo = reinterpret_cast<IModelFactory*>(me);
  return 0;
}
