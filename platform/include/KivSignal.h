/* Signals: a one-shot wake-up a service raises and the owner's callback answers on the event
 * thread. Two factories make them: the callback factory (ISignalCBFactory, class 0x01041207),
 * whose signal calls callback(data), and the handler factory (ISignalFactory, class 0x0104108B),
 * whose signal calls ISignalHandler_Notify(handler, callback, data) of an object the owner
 * supplies. Both hand out two objects: the signal (ISignal), which the owner passes to a service
 * that raises it, and the control (ISignalCtl), which the owner keeps to re-arm or detach it.
 *
 * Rules a conforming platform keeps:
 * - A new signal is armed. Setting an armed signal runs its callback once, later, on the event
 *   thread: never inside the call that set it. The signal is then disarmed: setting it again is
 *   remembered but runs nothing until the owner calls ISIGNALCTL_Enable, which runs the callback
 *   once more (on a later pass) when the signal was set in the meantime.
 * - Any number of sets before the callback runs give one run.
 * - ISIGNALCTL_Detach drops the callback for good: the signal never runs it again, whoever sets it.
 * - When the last reference to the control is released the signal is detached; when no
 *   reference to either object is left the callback never runs again.
 * C-compatible. */
#ifndef KIV_SIGNAL_H
#define KIV_SIGNAL_H

#include "KivTypes.h"

#define KIVCLSID_SIGNALCBFACTORY 0x01041207u
#define KIVCLSID_SignalFactory 0x0104108Bu
/* Interface ID of ISignalHandler (objects the owner supplies answer it). */
#define KIVIID_ISignalHandler 0x01041078u
/* Interface IDs the signal and its control answer besides KIVIID_IQI. */
#define KIVIID_SIGNAL 0x01041079u
#define KIVIID_SIGNALCTL 0x0104107Au

typedef void (*PFNSIGNAL)(void* pData);

typedef struct ISignal ISignal;
typedef struct ISignalCtl ISignalCtl;
typedef struct ISignalCBFactory ISignalCBFactory;
typedef struct ISignalHandler ISignalHandler;
typedef struct ISignalFactory ISignalFactory;

typedef struct ISignalVtbl {
  uint32_t (*AddRef)(ISignal* po);
  uint32_t (*Release)(ISignal* po);
  int (*QueryInterface)(ISignal* po, KivClsId id, void** ppo);
  /* Raises the signal (see the rules above). Answers SUCCESS. */
  int (*Set)(ISignal* po);
} ISignalVtbl;

struct ISignal {
  const ISignalVtbl* pvt;
};

typedef struct ISignalCtlVtbl {
  uint32_t (*AddRef)(ISignalCtl* po);
  uint32_t (*Release)(ISignalCtl* po);
  int (*QueryInterface)(ISignalCtl* po, KivClsId id, void** ppo);
  /* Drops the callback for good. */
  int (*Detach)(ISignalCtl* po);
  /* Raises the signal, as ISIGNAL_Set. */
  int (*Set)(ISignalCtl* po);
  /* Re-arms the signal after its callback ran (slot 5). */
  int (*Enable)(ISignalCtl* po);
} ISignalCtlVtbl;

struct ISignalCtl {
  const ISignalCtlVtbl* pvt;
};

typedef struct ISignalCBFactoryVtbl {
  uint32_t (*AddRef)(ISignalCBFactory* po);
  uint32_t (*Release)(ISignalCBFactory* po);
  int (*QueryInterface)(ISignalCBFactory* po, KivClsId id, void** ppo);
  /* A new armed signal whose raising runs pfn(pData). Both outs are required; on failure both
   * are NULL and the result says why (EBADPARM, ENOMEMORY). */
  int (*CreateSignal)(ISignalCBFactory* po, PFNSIGNAL pfn, void* pData, ISignal** ppSignal,
                      ISignalCtl** ppCtl);
} ISignalCBFactoryVtbl;

struct ISignalCBFactory {
  const ISignalCBFactoryVtbl* pvt;
};

/* Implemented by the owner for the handler factory: Notify(callback, data) is what a raised
 * signal calls; it answers 0 when it ran the callback. */
typedef struct ISignalHandlerVtbl {
  uint32_t (*AddRef)(ISignalHandler* po);
  uint32_t (*Release)(ISignalHandler* po);
  int (*QueryInterface)(ISignalHandler* po, KivClsId id, void** ppo);
  int (*Notify)(ISignalHandler* po, PFNSIGNAL pfn, void* pData);
} ISignalHandlerVtbl;

struct ISignalHandler {
  const ISignalHandlerVtbl* pvt;
};

typedef struct ISignalFactoryVtbl {
  uint32_t (*AddRef)(ISignalFactory* po);
  uint32_t (*Release)(ISignalFactory* po);
  int (*QueryInterface)(ISignalFactory* po, KivClsId id, void** ppo);
  /* A new armed signal whose raising calls ISignalHandler_Notify(handler, pfn, pData). The
   * signal holds a reference to the handler until no reference to the signal or its control is
   * left. */
  int (*CreateSignal)(ISignalFactory* po, ISignalHandler* piHandler, PFNSIGNAL pfn, void* pData,
                      ISignal** ppSignal, ISignalCtl** ppCtl);
} ISignalFactoryVtbl;

struct ISignalFactory {
  const ISignalFactoryVtbl* pvt;
};

#define ISIGNAL_AddRef(p) ((p)->pvt->AddRef(p))
#define ISIGNAL_Release(p) ((p)->pvt->Release(p))
#define ISIGNAL_QueryInterface(p, id, pp) ((p)->pvt->QueryInterface((p), (id), (void**)(pp)))
#define ISIGNAL_Set(p) ((p)->pvt->Set(p))

#define ISIGNALCTL_AddRef(p) ((p)->pvt->AddRef(p))
#define ISIGNALCTL_Release(p) ((p)->pvt->Release(p))
#define ISIGNALCTL_QueryInterface(p, id, pp) ((p)->pvt->QueryInterface((p), (id), (void**)(pp)))
#define ISIGNALCTL_Detach(p) ((p)->pvt->Detach(p))
#define ISIGNALCTL_Set(p) ((p)->pvt->Set(p))
#define ISIGNALCTL_Enable(p) ((p)->pvt->Enable(p))

#define ISIGNALCBFACTORY_AddRef(p) ((p)->pvt->AddRef(p))
#define ISIGNALCBFACTORY_Release(p) ((p)->pvt->Release(p))
#define ISIGNALCBFACTORY_CreateSignal(p, fn, d, ps, pc) \
  ((p)->pvt->CreateSignal((p), (PFNSIGNAL)(fn), (d), (ps), (pc)))

#define ISignalHandler_AddRef(p) ((p)->pvt->AddRef(p))
#define ISignalHandler_Release(p) ((p)->pvt->Release(p))
#define ISignalHandler_Notify(p, fn, d) ((p)->pvt->Notify((p), (PFNSIGNAL)(fn), (d)))

#define ISignalFactory_AddRef(p) ((p)->pvt->AddRef(p))
#define ISignalFactory_Release(p) ((p)->pvt->Release(p))
#define ISignalFactory_CreateSignal(p, h, fn, d, ps, pc) \
  ((p)->pvt->CreateSignal((p), (h), (PFNSIGNAL)(fn), (d), (ps), (pc)))

#endif
