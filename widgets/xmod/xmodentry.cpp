// The load entry of the widget modules: keeps the helper table in the module-wide pointer
// before anything else runs, then builds the module object around the module's dispatcher.
#include "KivHelper.h"
#include "xmod.h"

KivHelperTable* gpKivHelper = nullptr;

extern "C" KIV_MODULE_EXPORT int KivMod_Load(IShell* piShell, KivHelperTable* helper,
                                             IModule** ppMod) {
  gpKivHelper = helper;
  return xmod_ModuleNew(piShell, ppMod, xmod_CreateInstance);
}
