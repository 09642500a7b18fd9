/* Module glue: the module object behind the load entry, the module-wide helper-table pointer,
 * and the generic applet object every applet of a module is built on. */
#ifndef KIV_MODGEN_H
#define KIV_MODGEN_H

#include "Kiv.h"

KIV_BEGIN_C

typedef int (*PFNKIVCREATEINSTANCE)(KivClsId cls, IShell* shell, IModule* module, void** ppo);
typedef void (*PFNKIVFREEMODULE)(IModule* module);
typedef boolean (*PFNKIVAPPHANDLEEVENT)(IApplet* applet, KivEvent evt, uint16_t wp,
                                        KivEventParam dwp);
typedef void (*PFNKIVAPPFREE)(IApplet* applet);

/* The module object; its operation table follows the record in the same block. */
typedef struct KivModuleRec {
  const IModuleVtbl* pvt;
  uint32_t nRefs;
  IShell* pIShell;
  PFNKIVCREATEINSTANCE pfnCreateInstance; /* replaces the framework's class factory when set */
  PFNKIVFREEMODULE pfnFree;               /* run when the count drops to 0 */
} KivModuleRec;

/* The generic applet header; the applet's own fields follow it in the same block, then the
 * operation table. */
typedef struct KivAppletRec {
  const IAppletVtbl* pvt;
  KivClsId clsID;
  uint32_t nRefs;
  IShell* pIShell;
  IModule* pIModule;
  IDisplay* pIDisplay;
  PFNKIVAPPHANDLEEVENT pfnHandleEvent;
  PFNKIVAPPFREE pfnFree;
} KivAppletRec;

#if UINTPTR_MAX == 0xFFFFFFFFu
#ifdef __cplusplus
static_assert(sizeof(KivModuleRec) == 20, "module record is 20 bytes on the platform");
static_assert(sizeof(KivAppletRec) == 32, "applet header is 32 bytes on the platform");
#endif
#endif

int KivMod_Load(IShell* shell, KivHelperTable* helper, IModule** ppMod);
int KivMod_New(int16_t nSize, IShell* shell, KivHelperTable* helper, IModule** ppMod,
               PFNKIVCREATEINSTANCE pfnCreate, PFNKIVFREEMODULE pfnFree);
uint32_t KivMod_AddRef(IModule* po);
uint32_t KivMod_Release(IModule* po);
int KivMod_CreateInstance(IModule* po, IShell* shell, KivClsId cls, void** ppo);
void KivMod_FreeResources(IModule* po);

boolean KivApplet_New(int16_t nSize, KivClsId cls, IShell* shell, IModule* module,
                      IApplet** ppApplet, PFNKIVAPPHANDLEEVENT pfnHandleEvent,
                      PFNKIVAPPFREE pfnFree);
uint32_t KivApplet_AddRef(IApplet* po);
uint32_t KivApplet_Release(IApplet* po);
boolean KivApplet_HandleEvent(IApplet* po, KivEvent evt, uint16_t wp, KivEventParam dwp);

/* The framework's class factory; every module that links the glue supplies it. */
int ZepAppFrame_CreateInstance(KivClsId cls, IShell* shell, IModule* module, void** ppo);

/* Where the operation table goes after a record of nSize bytes: the next pointer-aligned
 * offset, so the table's function pointers are read aligned. */
#define KIV_TABLE_OFFSET(nSize) (((size_t)(nSize) + sizeof(void*) - 1) & ~(sizeof(void*) - 1))

KIV_END_C

#endif
