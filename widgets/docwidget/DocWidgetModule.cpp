// The class dispatcher of the docwidget module: the document widget and the version-information
// object.
#include "DocWidget.h"
#include "xmod.h"
#include "xmodversion.h"

int xmod_CreateInstance(IModule* po, IShell* piShell, KivClsId cls, void** ppo) {
  if (cls == KIVCLSID_MODVERSION) return xmodversion_New(ppo, piShell, po);
  if (cls == KIVCLSID_DOCWIDGET) return DocWidget_New(ppo, piShell, po);
  return 3;
}
