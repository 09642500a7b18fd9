// The module object of the widget modules' glue: reference counting over a kept shell, and
// creation through the class-creation function the module hands in.
#include "KivHelper.h"
#include "xmod.h"

int xmod_New(IShell* piShell, IModule** ppMod, PFNXMODCREATEINSTANCE pfnCreate) {
  auto* me = static_cast<XModule*>(KIV_HELPER()->Malloc(sizeof(XModule)));
  if (!me) return 2;
  MARKALLOC(me, "xmodimpl", __LINE__);
  xmod_Ctor(me, piShell, pfnCreate);
  *ppMod = reinterpret_cast<IModule*>(me);
  return 0;
}

void xmod_Ctor(XModule* me, IShell* piShell, PFNXMODCREATEINSTANCE pfnCreate) {
  me->pvt = &me->vt;
  me->vt.AddRef = xmod_AddRef;
  me->vt.Release = xmod_Release;
  me->vt.CreateInstance = pfnCreate;
  me->vt.FreeResources = xmod_FreeResources;
  me->nRefs = 1;
  me->piShell = piShell;
  ISHELL_AddRef(piShell);
}

void xmod_Dtor(XModule* me) {
  ISHELL_Release(me->piShell);
  FREE(me);
}

uint32_t xmod_AddRef(IModule* po) { return ++reinterpret_cast<XModule*>(po)->nRefs; }

uint32_t xmod_Release(IModule* po) {
  auto* me = reinterpret_cast<XModule*>(po);
  uint32_t n = --me->nRefs;
  if (n == 0) xmod_Dtor(me);
  return n;
}

void xmod_FreeResources(IModule*) {}

int xmod_ModuleNew(IShell* piShell, IModule** ppMod, PFNXMODCREATEINSTANCE pfnCreate) {
  return xmod_New(piShell, ppMod, pfnCreate);
}
