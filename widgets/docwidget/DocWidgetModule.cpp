// The class dispatcher of the docwidget module. The document widget class is not part of this
// build yet, so it is answered like any class the module does not serve.
#include "xmod.h"
#include "xmodversion.h"

int xmod_CreateInstance(IModule* po, IShell* piShell, KivClsId cls, void** ppo) {
  if (cls == KIVCLSID_MODVERSION) return xmodversion_New(ppo, piShell, po);
  return 3;
}
