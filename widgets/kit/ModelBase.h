// The kit's model base (reference counting, queries, listener list, notification) and the
// concrete models built on it: value, triple, interface, list, array and callback models, and
// the factory that makes callback models.
#pragma once

#include "KivModel.h"
#include "KivModule.h"

#define KIVIID_VALUEMODEL 0x0101593Bu
#define KIVIID_TRIPLEMODEL 0x0108E1D2u
#define KIVIID_INTERFACEMODEL 0x0101593Cu
#define KIVIID_LISTMODEL 0x01015936u
#define KIVIID_ARRAYMODEL 0x0101590Bu
#define KIVIID_CALLBACKMODEL 0x0108E1D1u
#define KIVIID_MODELFACTORY 0x0108E1D0u

#define EVT_MDL_VALUE 0x1000u
#define EVT_MDL_LIST_CHANGE 0x1001u

// The list event adds position, old size and new size.
struct ListModelEvent {
  ModelEvent base;
  uint32_t pos;
  uint32_t oldSize;
  uint32_t newSize;
};

struct ModelBase {
  const IModelVtbl* pvt;
  uint32_t nRefs;
  IModule* piModule;
  ModelListener* pListeners;
};

int ModelBase_New(IModel** ppo, IModule* piModule);
void ModelBase_Ctor(ModelBase* me, IModelVtbl* pvt, IModule* piModule);
// Variant for a model embedded in another object: its Release never frees the record.
void ModelBase_CtorZ(ModelBase* me, IModelVtbl* pvt, IModule* piModule);
// Base operations, for derived models that wrap them.
uint32_t ModelBase_AddRef(IModel* po);
uint32_t ModelBase_Release(IModel* po);
int ModelBase_QueryInterface(IModel* po, KivClsId id, void** ppo);
// The query of a derived model: its own interface ID own as well as the base's IDs; 3 for any
// other ID.
int ModelBase_QueryOwn(IModel* po, KivClsId own, KivClsId id, void** ppo);
int ModelBase_AddListener(IModel* po, ModelListener* pl);
void ModelBase_Notify(IModel* po, ModelEvent* pev);
void ModelBase_NotifyEvent(IModel* po, uint32_t code);
void ModelBase_NotifyListChange(IModel* po, uint32_t code, uint32_t pos, uint32_t oldSize,
                                uint32_t newSize);

// Value model.
typedef void (*PFNVALUEFREE)(void* pValue);
typedef void (*PFNVALUEADAPTGET)(void* pData, void* pValue, int nLen, void** ppValueOut,
                                 int* pnLenOut);
typedef void (*PFNVALUEADAPTSET)(void* pData, void* pValue, int nLen, void** ppStored,
                                 int* pnStored, PFNVALUEFREE* ppfnStored);
struct IValueModel;
struct IValueModelVtbl {
  IModelVtbl base;
  void (*SetValue)(IValueModel* po, void* pValue, int nLen, PFNVALUEFREE pfn);
  void* (*GetValue)(IValueModel* po, int* pnLen);
  void (*AdaptGet)(IValueModel* po, PFNVALUEADAPTGET pfn, void* pData);
  void (*AdaptSet)(IValueModel* po, PFNVALUEADAPTSET pfn, void* pData);
};
struct IValueModel {
  const IValueModelVtbl* pvt;
};
int ValueModel_New(IValueModel** ppo, IModule* piModule);

// Triple model.
typedef void (*PFNTRIPLEFREE)(void* pFreeData, uintptr_t second);
typedef void (*PFNTRIPLEADAPTSET)(void* pData, uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t* pa,
                                  uintptr_t* pb, uintptr_t* pc, PFNTRIPLEFREE* ppfn,
                                  void** ppFreeData);
typedef void (*PFNTRIPLEADAPTGET)(void* pData, uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t* pa,
                                  uintptr_t* pb, uintptr_t* pc);
struct ITripleModel;
struct ITripleModelVtbl {
  IModelVtbl base;
  int (*Set)(ITripleModel* po, uintptr_t a, uintptr_t b, uintptr_t c, PFNTRIPLEFREE pfn,
             void* pFreeData);
  int (*Get)(ITripleModel* po, uintptr_t* pa, uintptr_t* pb, uintptr_t* pc);
  void (*AdaptGet)(ITripleModel* po, PFNTRIPLEADAPTGET pfn, void* pData);
  void (*AdaptSet)(ITripleModel* po, PFNTRIPLEADAPTSET pfn, void* pData);
};
struct ITripleModel {
  const ITripleModelVtbl* pvt;
};
int TripleModel_New(ITripleModel** ppo, IModule* piModule);

// Interface model.
struct IInterfaceModel;
struct IInterfaceModelVtbl {
  IModelVtbl base;
  void (*SetInterface)(IInterfaceModel* po, void* pif, KivClsId iid);
  int (*GetInterface)(IInterfaceModel* po, KivClsId iid, void** ppo);
};
struct IInterfaceModel {
  const IInterfaceModelVtbl* pvt;
};
int InterfaceModel_New(IInterfaceModel** ppo, IModule* piModule);

// List and array models.
struct IListModel;
struct IListModelVtbl {
  IModelVtbl base;
  int (*Size)(IListModel* po);
  int (*GetAt)(IListModel* po, uint32_t index, void** ppItem);
};
struct IListModel {
  const IListModelVtbl* pvt;
};
int ListModel_New(IListModel** ppo, IModule* piModule);

struct IArrayModel;
struct IArrayModelVtbl {
  IListModelVtbl base;
  void (*SetItems)(IArrayModel* po, void* pItems, uint32_t count, uint16_t itemSize);
};
struct IArrayModel {
  const IArrayModelVtbl* pvt;
};
int ArrayModel_New(IArrayModel** ppo, IModule* piModule);

// Callback model: operations 5-7 forward to the application's functions.
typedef int (*PFNCBMODEL5)(void* ctx, uintptr_t a);
typedef int (*PFNCBMODEL6)(void* ctx, void* out, uintptr_t a, void* p, uintptr_t b);
typedef int (*PFNCBMODEL7)(void* ctx, void* object, uintptr_t a);
typedef void (*PFNCBMODELFREE)(void* ctx);
struct ICallbackModel;
struct ICallbackModelVtbl {
  IModelVtbl base;
  int (*Op5)(ICallbackModel* po, uintptr_t a);
  int (*Op6)(ICallbackModel* po, void* out, uintptr_t a, void* p, uintptr_t b);
  int (*Op7)(ICallbackModel* po, void* object, uintptr_t a);
};
struct ICallbackModel {
  const ICallbackModelVtbl* pvt;
};

struct IModelFactory;
struct IModelFactoryVtbl {
  uint32_t (*AddRef)(IModelFactory* po);
  uint32_t (*Release)(IModelFactory* po);
  int (*QueryInterface)(IModelFactory* po, KivClsId id, void** ppo);
  int (*CreateModel)(IModelFactory* po, void* ctx, PFNCBMODEL5 f5, PFNCBMODEL6 f6, PFNCBMODEL7 f7,
                     PFNCBMODELFREE pfnFree, ICallbackModel** ppo);
};
struct IModelFactory {
  const IModelFactoryVtbl* pvt;
};
int ModelFactory_New(IModelFactory** ppo, IModule* piModule);
