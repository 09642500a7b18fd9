/* The module object a load entry hands to the platform, and the generic applet object. */
#ifndef KIV_MODULE_H
#define KIV_MODULE_H

#include "KivHelper.h"
#include "KivShell.h"

typedef struct IModule IModule;
typedef struct IApplet IApplet;

/* The platform calls these, never the module itself: CreateInstance inside ISHELL_CreateInstance
 * (and when an applet starts), answering SUCCESS and an object with one reference, or an error
 * (ECLASSNOTSUPPORT: not a class of the module) with *ppo NULL; FreeResources before the module
 * is unloaded. An applet's HandleEvent runs from the loop (or inside a sender's synchronous
 * send) and answers whether it handled the event. */
typedef struct IModuleVtbl {
  uint32_t (*AddRef)(IModule* po);
  uint32_t (*Release)(IModule* po);
  int (*CreateInstance)(IModule* po, IShell* shell, KivClsId cls, void** ppo);
  void (*FreeResources)(IModule* po);
} IModuleVtbl;

struct IModule {
  const IModuleVtbl* pvt;
};

#define IMODULE_AddRef(p) ((p)->pvt->AddRef(p))
#define IMODULE_Release(p) ((p)->pvt->Release(p))
#define IMODULE_CreateInstance(p, sh, cls, pp) \
  ((p)->pvt->CreateInstance((p), (sh), (cls), (void**)(pp)))
#define IMODULE_FreeResources(p) ((p)->pvt->FreeResources(p))

typedef struct IAppletVtbl {
  uint32_t (*AddRef)(IApplet* po);
  uint32_t (*Release)(IApplet* po);
  boolean (*HandleEvent)(IApplet* po, KivEvent evt, uint16_t wp, KivEventParam dwp);
} IAppletVtbl;

struct IApplet {
  const IAppletVtbl* pvt;
};

#define IAPPLET_AddRef(p) ((p)->pvt->AddRef(p))
#define IAPPLET_Release(p) ((p)->pvt->Release(p))
#define IAPPLET_HandleEvent(p, e, w, dw) ((p)->pvt->HandleEvent((p), (e), (w), (KivEventParam)(dw)))

/* The load entry every module exports (the only symbol it exports). */
typedef int (*PFNKIVMODLOAD)(IShell* shell, KivHelperTable* helper, IModule** ppMod);
#define KIV_MODULE_ENTRY "KivMod_Load"

#endif
