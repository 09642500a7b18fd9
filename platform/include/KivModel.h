/* Models (IModel, interface 0x0101593A): objects that hold data and tell listeners when it
 * changes; the event record they send and the listener node listeners own. C-compatible. */
#ifndef KIV_MODEL_H
#define KIV_MODEL_H

#include "KivTypes.h"

#define KIVIID_MODEL 0x0101593Au

typedef struct IModel IModel;
typedef struct ModelEvent ModelEvent;
typedef struct ModelListener ModelListener;

/* Event record, built by the sender; Notify fills pModel. Some events add further words. */
struct ModelEvent {
  uint32_t evCode;
  IModel* pModel;
  uintptr_t dwParam;
};

typedef void (*PFNLISTENER)(void* pListenerData, ModelEvent* pEvent);
typedef void (*PFNLISTENERCANCEL)(ModelListener* pListener);

/* Listener node, owned by the listener. pfnCancel is set by AddListener; a listener that wants
 * to stop listening calls it with the node when it is not NULL. pOwner holds no reference. */
struct ModelListener {
  ModelListener* pNext;
  ModelListener* pPrev;
  PFNLISTENER pfnListener;
  void* pListenerData;
  PFNLISTENERCANCEL pfnCancel;
  IModel* pOwner;
};

/* AddListener: SUCCESS (EBADPARM for NULL); the node must stay valid until it is cancelled
 * (cancel it before adding it to another model). Notify fills pModel and runs every listener
 * inside the call, in the order added; a listener may cancel itself (or another) while it is
 * told. A model's own changes are told the same way, inside the call that made them (a service's
 * model told of outside changes tells its listeners from the loop). */
typedef struct IModelVtbl {
  uint32_t (*AddRef)(IModel* po);
  uint32_t (*Release)(IModel* po);
  int (*QueryInterface)(IModel* po, KivClsId id, void** ppo);
  int (*AddListener)(IModel* po, ModelListener* pl);
  void (*Notify)(IModel* po, ModelEvent* pev);
} IModelVtbl;

struct IModel {
  const IModelVtbl* pvt;
};

/* The macros take any model (derived model interfaces begin with these five operations). */
#define KIV_AS_MODEL(p) ((IModel*)(p))
#define IMODEL_AddRef(p) (KIV_AS_MODEL(p)->pvt->AddRef(KIV_AS_MODEL(p)))
#define IMODEL_Release(p) (KIV_AS_MODEL(p)->pvt->Release(KIV_AS_MODEL(p)))
#define IMODEL_QueryInterface(p, id, pp) \
  (KIV_AS_MODEL(p)->pvt->QueryInterface(KIV_AS_MODEL(p), (id), (void**)(pp)))
#define IMODEL_AddListener(p, pl) (KIV_AS_MODEL(p)->pvt->AddListener(KIV_AS_MODEL(p), (pl)))
#define IMODEL_Notify(p, pev) (KIV_AS_MODEL(p)->pvt->Notify(KIV_AS_MODEL(p), (pev)))

#define LISTENER_Init(pl, fn, data)        \
  do {                                     \
    (pl)->pfnListener = (PFNLISTENER)(fn); \
    (pl)->pListenerData = (data);          \
  } while (0)
#define LISTENER_Cancel(pl)                   \
  do {                                        \
    if ((pl)->pfnCancel) (pl)->pfnCancel(pl); \
  } while (0)

#endif
