// The load entry of the widget modules: keeps the helper table in the module-wide pointer
// before anything else runs, then builds the module object around the module's dispatcher.
#include "KivHelper.h"
#include "xmod.h"

KivHelperTable* gpKivHelper = nullptr;

extern "C" __attribute__((visibility("default"))) int KivMod_Load(IShell* piShell,
                                                                  KivHelperTable* helper,
                                                                  IModule** ppMod) {
  gpKivHelper = helper;
  return xmod_ModuleNew(piShell, ppMod, xmod_CreateInstance);
}
