// The reusable module glue of the widget modules: the load entry keeps the helper table and
// builds a reference-counted module object whose CreateInstance is the module's own
// class-creation function.
#pragma once

#include "KivModule.h"

// The module's class-creation function: (module object, shell, class ID, out) -> result.
typedef int (*PFNXMODCREATEINSTANCE)(IModule* po, IShell* piShell, KivClsId cls, void** ppo);

// The module object: its table lies inside the object, after three words.
struct XModule {
  const IModuleVtbl* pvt;
  uint32_t nRefs;
  IShell* piShell;
  IModuleVtbl vt;
};
#if UINTPTR_MAX == 0xFFFFFFFF
static_assert(sizeof(XModule) == 28, "module object of the 32-bit platform");
#endif

// Allocates and constructs the module object: 0, or 2 (out untouched) when out of memory.
int xmod_New(IShell* piShell, IModule** ppMod, PFNXMODCREATEINSTANCE pfnCreate);
void xmod_Ctor(XModule* me, IShell* piShell, PFNXMODCREATEINSTANCE pfnCreate);
void xmod_Dtor(XModule* me);
uint32_t xmod_AddRef(IModule* po);
uint32_t xmod_Release(IModule* po);
void xmod_FreeResources(IModule* po);

// Supplied by each module that links the glue: its class dispatcher.
int xmod_CreateInstance(IModule* po, IShell* piShell, KivClsId cls, void** ppo);
// The constructor the load entry builds the module object with. The full glue (xmodimpl)
// supplies one that calls xmod_New; a module that links only the load entry supplies its own.
int xmod_ModuleNew(IShell* piShell, IModule** ppMod, PFNXMODCREATEINSTANCE pfnCreate);
