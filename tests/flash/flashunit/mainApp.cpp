// The module's class creation and the main applet: it owns the suite, receives the background
// applet's verdict, lends the framework object, starts itself once on the shell's start-up
// notification when a marker file asks for it, and passes other events to the running player.
#include "FlashSuite.h"
#include "KivIniFile.h"
#include "xmod.h"

namespace {

struct MainApp {
  const IAppletVtbl* pvt;
  IAppletVtbl vt;
  uint32_t nRefs;
  IShell* piShell;
  IModule* piModule;
  CRVPSuite* pSuite;
};
#if UINTPTR_MAX == 0xFFFFFFFF
static_assert(sizeof(MainApp) == 32, "the main applet record of the 32-bit platform");
#endif

uint32_t MainApp_AddRef(IApplet* po);
uint32_t MainApp_Release(IApplet* po);
boolean MainApp_HandleEvent(IApplet* po, KivEvent evt, uint16_t wp, KivEventParam dwp);

void MainApp_Init(MainApp* me, IModule* module, IShell* shell) {
  me->pvt = &me->vt;
  me->vt.AddRef = MainApp_AddRef;
  me->vt.Release = MainApp_Release;
  me->vt.HandleEvent = MainApp_HandleEvent;
  me->nRefs = 1;
  me->piShell = shell;
  ISHELL_AddRef(shell);
  me->piModule = module;
  IMODULE_AddRef(module);
}

int MainApp_New(IModule* module, IShell* shell, void** out) {
  auto* me = static_cast<MainApp*>(KIV_HELPER()->Malloc(sizeof(MainApp)));
  if (!me) {
    *out = nullptr;
    return ENOMEMORY;
  }
  MARKALLOC(me, "mainApp", __LINE__);
  MainApp_Init(me, module, shell);
  *out = me;
  return SUCCESS;
}

// Releases in an order that never leaves code of this module running on a released module:
// the suite first, then the shell, the record, and the module reference last of all.
void MainApp_Free(MainApp* me) {
  if (me->pSuite) {
    CRVPSuite_Delete(me->pSuite);
    me->pSuite = nullptr;
  }
  ISHELL_Release(me->piShell);
}

uint32_t MainApp_AddRef(IApplet* po) { return ++reinterpret_cast<MainApp*>(po)->nRefs; }

uint32_t MainApp_Release(IApplet* po) {
  auto* me = reinterpret_cast<MainApp*>(po);
  const uint32_t n = --me->nRefs;
  if (n == 0) {
    IModule* module = me->piModule;
    MainApp_Free(me);
    FREE(me);
    IMODULE_Release(module);
  }
  return n;
}

// A start while a suite runs (the marker's autostart reaching the applet that is already
// running, say) is ignored: a second suite would run every group again beside the first and
// replace the record that owns the first.
void MainApp_Start(MainApp* me) {
  if (me->pSuite) {
    DBGPRINTF("mainApp: the suite is running, start ignored");
    return;
  }
  CRVPSuite_New(&me->pSuite, me->piShell, me->piModule, AEECLSID_FLASHUNIT_MAIN);
}

boolean MainApp_AutostartAllowed(MainApp* me) {
  int32_t value = 0;
  IIniFile* ini = nullptr;
  if (ISHELL_CreateInstance(me->piShell, KIVCLSID_INIFILE, &ini) == SUCCESS && ini &&
      IINIFILE_Open(ini, "utconfig.dat") == SUCCESS) {
    IINIFILE_GetInt(ini, "TestFramework", "HostControl", &value);
  }
  UT_Release(&ini);
  return value == 0;
}

boolean MainApp_OnNotify(MainApp* me, const KivNotify* notify) {
  if (!notify || notify->cls != KIVCLSID_SHELL || !(notify->dwMask & NMASK_SHELL_INIT)) {
    return FALSE;
  }
  if (!MainApp_AutostartAllowed(me)) return FALSE;
  IFileMgr* fm = nullptr;
  boolean handled = FALSE;
  if (ISHELL_CreateInstance(me->piShell, KIVCLSID_FILEMGR, &fm) == SUCCESS && fm &&
      IFILEMGR_Test(fm, "_autostart.tmp") == SUCCESS) {
    IFILEMGR_Remove(fm, "_autostart.tmp");
    ISHELL_StartApplet(me->piShell, AEECLSID_FLASHUNIT_MAIN, 0, nullptr);
    handled = TRUE;
  }
  UT_Release(&fm);
  return handled;
}

boolean MainApp_HandleEvent(IApplet* po, KivEvent evt, uint16_t wp, KivEventParam dwp) {
  auto* me = reinterpret_cast<MainApp*>(po);
  CRVPSuite* s = me->pSuite;
  boolean handled = FALSE;
  switch (evt) {
    case EVT_APP_START:
      MainApp_Start(me);
      return TRUE;
    case EVT_APP_STOP:
    case EVT_APP_SUSPEND:
    case EVT_APP_RESUME:
      return TRUE;
    case EVT_KEY:
      DBGPRINTF("Get key event in mainApp*********************");
      if (s) UT_Message(s, "We got key event in mainApp.");
      break;
    case EVT_NOTIFY:
      handled = MainApp_OnNotify(me, reinterpret_cast<const KivNotify*>(dwp));
      if (handled) return TRUE;
      break;
    case 0x405:
      return TRUE;
    case EVT_BGTEST_RESULT:
      if (s) {
        s->nBgResult = wp;
        IUTSTEP_Continue(UT_GetStep(s->piUnitTest));
      }
      return TRUE;
    case EVT_GET_UNITTEST:
      if (dwp) *reinterpret_cast<IUnitTest**>(dwp) = s ? s->piUnitTest : nullptr;
      return TRUE;
    default:
      break;
  }
  // Everything not handled here goes to the player of the running group.
  if (s && s->piFlashPlayer) {
    IFlashPlayer_HandleEvent(s->piFlashPlayer, evt, wp, dwp, &handled);
  }
  return handled;
}

}  // namespace

int xmod_CreateInstance(IModule* po, IShell* piShell, KivClsId cls, void** ppo) {
  if (cls == AEECLSID_FLASHUNIT_MAIN) return MainApp_New(po, piShell, ppo);
  if (cls == AEECLSID_FLASHUNIT_BG) return BGTestApp_New(po, piShell, ppo);
  *ppo = nullptr;
  return ECLASSNOTSUPPORT;
}
