// The generic applet object.
#include "KivModGen.h"

namespace {
// Builds the reference-counted applet that a module's own applets extend, and passes events on to
// the handler given at creation. Record and operation table share one block, with this constant
// copied in as the table, so one FREE ends both. The applet holds a reference on its shell and its
// module from creation until the last release.
constexpr IAppletVtbl kAppletVtbl = {KivApplet_AddRef, KivApplet_Release, KivApplet_HandleEvent};
}

extern "C" {

boolean KivApplet_New(int16_t nSize, KivClsId cls, IShell* shell, IModule* module,
                      IApplet** ppApplet, PFNKIVAPPHANDLEEVENT pfnHandleEvent,
                      PFNKIVAPPFREE pfnFree) {
  if (nSize < 0 || !ppApplet) return FALSE;
  *ppApplet = nullptr;
  if (!shell || !module) return FALSE;
  size_t size = static_cast<size_t>(nSize);
  // A size below the header counts as the applet's own part. On the platform, with its 32-byte
  // header, 20 becomes 52 while 40 stays 40.
  if (size < sizeof(KivAppletRec)) size += sizeof(KivAppletRec);
  size_t tableAt = KIV_TABLE_OFFSET(size);
  auto* block = static_cast<uint8_t*>(MALLOC(tableAt + sizeof(IAppletVtbl)));
  if (!block) return FALSE;
  auto* vt = reinterpret_cast<IAppletVtbl*>(block + tableAt);
  *vt = kAppletVtbl;
  auto* me = reinterpret_cast<KivAppletRec*>(block);
  me->pvt = vt;
  me->nRefs = 1;
  me->pIShell = shell;
  me->pIModule = module;
  me->pIDisplay = nullptr;
  me->clsID = cls;
  me->pfnHandleEvent = pfnHandleEvent;
  me->pfnFree = pfnFree;
  if (ISHELL_CreateInstance(shell, KIVCLSID_DISPLAY, &me->pIDisplay) != SUCCESS || !me->pIDisplay) {
    FREE(block);  // nothing else was referenced yet
    return FALSE;
  }
  ISHELL_AddRef(shell);
  IMODULE_AddRef(module);
  *ppApplet = reinterpret_cast<IApplet*>(me);
  return TRUE;
}

uint32_t KivApplet_AddRef(IApplet* po) { return ++reinterpret_cast<KivAppletRec*>(po)->nRefs; }

uint32_t KivApplet_Release(IApplet* po) {
  auto* me = reinterpret_cast<KivAppletRec*>(po);
  if (--me->nRefs) return me->nRefs;
  // The hook runs first, while the display, module, shell and record can still be used.
  if (me->pfnFree) me->pfnFree(po);
  if (me->pIDisplay) IDISPLAY_Release(me->pIDisplay);
  if (me->pIModule) IMODULE_Release(me->pIModule);
  IShell* shell = me->pIShell;  // taken before the block goes
  FREE(me);
  if (shell) ISHELL_Release(shell);
  return 0;
}

boolean KivApplet_HandleEvent(IApplet* po, KivEvent evt, uint16_t wp, KivEventParam dwp) {
  auto* me = reinterpret_cast<KivAppletRec*>(po);
  // An applet without a handler answers FALSE to every event.
  return me->pfnHandleEvent ? me->pfnHandleEvent(po, evt, wp, dwp) : FALSE;
}

}  // extern "C"
