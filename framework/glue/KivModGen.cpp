// The module object and the load entry.
#include "KivModGen.h"

// Creates the module object that a host loads, counts its references and routes requests for class
// instances to a factory. KivMod_Load supplies neither factory nor free hook, so its modules use
// ZepAppFrame_CreateInstance. This pointer serves the whole module and is replaced by each
// KivMod_New that passes its argument checks.
KivHelperTable* gpKivHelper = nullptr;

namespace {
constexpr IModuleVtbl kModuleVtbl = {KivMod_AddRef, KivMod_Release, KivMod_CreateInstance,
                                     KivMod_FreeResources};
}

extern "C" {

KIV_MODULE_EXPORT int KivMod_Load(IShell* shell, KivHelperTable* helper, IModule** ppMod) {
  return KivMod_New(static_cast<int16_t>(sizeof(KivModuleRec)), shell, helper, ppMod, nullptr,
                    nullptr);
}

int KivMod_New(int16_t nSize, IShell* shell, KivHelperTable* helper, IModule** ppMod,
               PFNKIVCREATEINSTANCE pfnCreate, PFNKIVFREEMODULE pfnFree) {
  // These failures return before *ppMod is cleared, so the caller's pointer keeps its old value. A
  // negative size clears it first.
  if (!ppMod || !shell || !helper) return EFAILED;
  *ppMod = nullptr;
  if (nSize < 0) return EBADPARM;
  // The allocation itself goes through the table, so it is stored first.
  gpKivHelper = helper;
  size_t size = static_cast<size_t>(nSize);
  // A smaller size is the module's own part: with the platform's 20-byte record, 8 becomes 28 and
  // 20 stays 20.
  if (size < sizeof(KivModuleRec)) size += sizeof(KivModuleRec);
  size_t tableAt = KIV_TABLE_OFFSET(size);
  auto* block = static_cast<uint8_t*>(MALLOC(tableAt + sizeof(IModuleVtbl)));
  if (!block) return ENOMEMORY;
  auto* vt = reinterpret_cast<IModuleVtbl*>(block + tableAt);
  *vt = kModuleVtbl;
  auto* me = reinterpret_cast<KivModuleRec*>(block);
  me->pvt = vt;
  me->nRefs = 1;
  me->pIShell = shell;
  me->pfnCreateInstance = pfnCreate;
  me->pfnFree = pfnFree;
  // Taken only once the allocation has succeeded, so no failure return owes the shell a release.
  ISHELL_AddRef(shell);
  *ppMod = reinterpret_cast<IModule*>(me);
  return SUCCESS;
}

uint32_t KivMod_AddRef(IModule* po) { return ++reinterpret_cast<KivModuleRec*>(po)->nRefs; }

uint32_t KivMod_Release(IModule* po) {
  auto* me = reinterpret_cast<KivModuleRec*>(po);
  if (--me->nRefs) return me->nRefs;
  // The hook still sees a whole record with its shell reference held.
  if (me->pfnFree) me->pfnFree(po);
  if (me->pIShell) {
    ISHELL_Release(me->pIShell);
    me->pIShell = nullptr;
  }
  FREE(me);
  return 0;
}

int KivMod_CreateInstance(IModule* po, IShell* shell, KivClsId cls, void** ppo) {
  auto* me = reinterpret_cast<KivModuleRec*>(po);
  if (me->pfnCreateInstance) return me->pfnCreateInstance(cls, shell, po, ppo);
  return ZepAppFrame_CreateInstance(cls, shell, po, ppo);
}

void KivMod_FreeResources(IModule*) {}

}  // extern "C"
