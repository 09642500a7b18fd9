/* Privilege sets (IPrivSet), their subsets and the remote openers that run an instance of a class
 * with a subset's privileges only (IRemoteOpener, IRemoteRef). */
#ifndef KIV_DEVICE_PRIV_SET_H
#define KIV_DEVICE_PRIV_SET_H

#include "../KivTypes.h"

KIV_BEGIN_C

#define KIVCLSID_PRIVSET 0x0103192Cu
#define KIVIID_IREMOTEOPENER 0x0106D4D2u

typedef struct IPrivSet IPrivSet;
typedef struct IRemoteOpener IRemoteOpener;
typedef struct IRemoteRef IRemoteRef;

/* Every call answers inside it on the caller's thread; objects handed out carry one reference
 * the caller releases (NULL on failure). CreateSubset: SUCCESS, EBADPARM for a negative count or
 * a NULL list with a count. A remote opener's Open: SUCCESS, ECLASSNOTSUPPORT for a class it does
 * not open. A remote reference's GetInterface answers as the object's QueryInterface; the
 * object acts with the subset's privileges only. */
typedef struct IPrivSetVtbl {
  uint32_t (*AddRef)(IPrivSet* po);
  uint32_t (*Release)(IPrivSet* po);
  /* A subset answers KIVIID_IREMOTEOPENER. */
  int (*QueryInterface)(IPrivSet* po, uint32_t iid, void** ppo);
  int (*Reserved3)(IPrivSet* po);
  int (*Reserved4)(IPrivSet* po);
  int (*CreateSubset)(IPrivSet* po, const uint32_t* privs, int count, IPrivSet** ppo);
} IPrivSetVtbl;
struct IPrivSet {
  const IPrivSetVtbl* pvt;
};

typedef struct IRemoteOpenerVtbl {
  uint32_t (*AddRef)(IRemoteOpener* po);
  uint32_t (*Release)(IRemoteOpener* po);
  int (*QueryInterface)(IRemoteOpener* po, uint32_t iid, void** ppo);
  int (*Open)(IRemoteOpener* po, uint32_t clsid, IRemoteRef** ppo);
} IRemoteOpenerVtbl;
struct IRemoteOpener {
  const IRemoteOpenerVtbl* pvt;
};

typedef struct IRemoteRefVtbl {
  uint32_t (*AddRef)(IRemoteRef* po);
  uint32_t (*Release)(IRemoteRef* po);
  int (*QueryInterface)(IRemoteRef* po, uint32_t iid, void** ppo);
  int (*GetInterface)(IRemoteRef* po, uint32_t iid, void** ppo);
} IRemoteRefVtbl;
struct IRemoteRef {
  const IRemoteRefVtbl* pvt;
};

#define IPRIVSET_Release(p) ((p)->pvt->Release(p))
#define IPRIVSET_QueryInterface(p, id, pp) ((p)->pvt->QueryInterface((p), (id), (void**)(pp)))
#define IPRIVSET_CreateSubset(p, l, n, pp) ((p)->pvt->CreateSubset((p), (l), (n), (pp)))
#define IREMOTEOPENER_Release(p) ((p)->pvt->Release(p))
#define IREMOTEOPENER_Open(p, c, pp) ((p)->pvt->Open((p), (c), (pp)))
#define IREMOTEREF_Release(p) ((p)->pvt->Release(p))
#define IREMOTEREF_GetInterface(p, id, pp) ((p)->pvt->GetInterface((p), (id), (void**)(pp)))

KIV_END_C

#endif
