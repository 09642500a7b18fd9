/* The network object (INetwork, class 0x01039270): the data network's linger time, handlers for
 * its events, and whether the system is QoS aware. C-compatible. */
#ifndef KIV_NETWORK_H
#define KIV_NETWORK_H

#include "KivTypes.h"

#define KIVCLSID_NETWORK 0x01039270u

/* Event of INETWORK_OnEvent: the system turned QoS aware or unaware. */
#define NETWORK_EVENT_QOS_AWARE_UNAWARE 3

/* Query of INETWORK_IsQoSAware that this system does not answer. */
#define NETWORK_EQOSUNSUPPORTED 522
#define NETWORK_EQOSNOTAVAILABLE 538

typedef struct INetwork INetwork;

/* Handler of a network event: (user data, event, value). */
typedef void (*PFNNETWORKEVENT)(void* pUser, int nEvent, uint32_t dwValue);

/* Every call answers inside it. The objects of the class share one state: a linger time or a
 * registration made through one is seen through all. A registered handler runs from the loop
 * when its event happens, never inside OnEvent. */
typedef struct INetworkVtbl {
  uint32_t (*AddRef)(INetwork* po);
  uint32_t (*Release)(INetwork* po);
  /* Seconds the network stays up after its last user, and a flag word (0). 0 on success. */
  int (*SetLinger)(INetwork* po, uint16_t wSecs, uint32_t dwFlags);
  /* Registers (bRegister 1) the handler for the event with the user data, or removes (0) the
   * registration of that event and user data. 0 on success, EBADPARM for registering no
   * handler. Removing a registration that does not exist succeeds. */
  int (*OnEvent)(INetwork* po, int nEvent, PFNNETWORKEVENT pfn, void* pUser, int bRegister);
  /* Whether the system is QoS aware (*pbAware). 0 on success; 522 or 538 when the system does
   * not answer the query. */
  int (*IsQoSAware)(INetwork* po, boolean* pbAware);
} INetworkVtbl;

struct INetwork {
  const INetworkVtbl* pvt;
};

#define INETWORK_AddRef(p) ((p)->pvt->AddRef(p))
#define INETWORK_Release(p) ((p)->pvt->Release(p))
#define INETWORK_SetLinger(p, s, f) ((p)->pvt->SetLinger((p), (s), (f)))
#define INETWORK_OnEvent(p, e, f, u, r) ((p)->pvt->OnEvent((p), (e), (f), (u), (r)))
#define INETWORK_IsQoSAware(p, a) ((p)->pvt->IsQoSAware((p), (a)))

#endif /* KIV_NETWORK_H */
