/* The platform registry (IRegistry, class 0x0100103E): handler entries by type text. */
#ifndef KIV_REGISTRY_H
#define KIV_REGISTRY_H

#include "KivTypes.h"

#define KIVCLSID_REGISTRY 0x0100103Eu

typedef struct IRegistry IRegistry;

typedef struct KivRegistryEntry {
  KivClsId cls;        /* the handler's class ID */
  const char* pszType; /* the handler type text */
} KivRegistryEntry;

/* Returns FALSE to end the enumeration. */
typedef boolean (*PFNKIVREGENUM)(void* pData, const KivRegistryEntry* entry);

typedef struct IRegistryVtbl {
  uint32_t (*AddRef)(IRegistry* po);
  uint32_t (*Release)(IRegistry* po);
  int (*QueryInterface)(IRegistry* po, KivClsId id, void** ppo);
  /* Calls fn for each handler entry, inside the call, until it answers FALSE; the entry and its
   * text are valid only during that call. SUCCESS, EBADPARM for a NULL fn. */
  int (*EnumHandlers)(IRegistry* po, PFNKIVREGENUM fn, void* pData, int kind);
} IRegistryVtbl;

struct IRegistry {
  const IRegistryVtbl* pvt;
};

#define IREGISTRY_AddRef(p) ((p)->pvt->AddRef(p))
#define IREGISTRY_Release(p) ((p)->pvt->Release(p))
#define IREGISTRY_EnumHandlers(p, fn, d, k) ((p)->pvt->EnumHandlers((p), (fn), (d), (k)))

#endif
