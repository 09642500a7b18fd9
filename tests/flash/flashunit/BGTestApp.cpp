// The background applet: started in the background with no screen of its own, it plays one movie
// through a direct display, reports to the main applet whether the player loaded it, and closes.
#include "FlashSuite.h"

namespace {

struct BGTestApp {
  const IAppletVtbl* pvt;
  IAppletVtbl vt;
  uint32_t nRefs;
  IModule* piModule;
  IShell* piShell;
  IDisplay* piDisplay;
  KivRect rcRender;
  IFlashPlayer* piPlayer;
  IDirectDisplay* piDirectDisplay;
  uint16_t wVerdict;
  ISignalCtl* piSignal;
  // The record is asked for as 60 bytes; its fields come to 56 on the 32-bit platform.
  uint32_t nReservedTail;
};
#if UINTPTR_MAX == 0xFFFFFFFF
static_assert(sizeof(BGTestApp) == 60, "the background applet record of the 32-bit platform");
#endif

uint32_t BGTestApp_AddRef(IApplet* po);
uint32_t BGTestApp_Release(IApplet* po);
boolean BGTestApp_HandleEvent(IApplet* po, KivEvent evt, uint16_t wp, KivEventParam dwp);

void BGTestApp_Report(BGTestApp* me) {
  ISHELL_PostEventEx(me->piShell, KIV_EVTFLG_SEND, AEECLSID_FLASHUNIT_MAIN, EVT_BGTEST_RESULT,
                     me->wVerdict, 0);
}

void BGTestApp_OnPlayerEvent(BGTestApp* me) {
  uint32_t bits = 0;
  // Only an event that was read decides: a failing read leaves the verdict at "failed".
  if (IFlashPlayer_GetEvent(me->piPlayer, &bits) == SUCCESS) {
    me->wVerdict = (bits & FLASH_EVT_LOADED) ? 0 : 1;
  }
  UT_Release(&me->piSignal);
  BGTestApp_Report(me);
  ISHELL_CloseApplet(me->piShell, FALSE);
}

// Starts the player on the direct display; a failure is reported at once (verdict 1) and
// answered, so that the applet's creation fails. Closing the applet here instead would close the
// applet that is running while this one is being made: the test suite's main applet.
int BGTestApp_StartPlayer(BGTestApp* me) {
  IDisplay* display = nullptr;
  IBmp* bitmap = nullptr;
  ISignalCBFactory* factory = nullptr;
  ISignal* signal = nullptr;
  int r = ISHELL_CreateInstance(me->piShell, KIVCLSID_FLASHPLAYER, &me->piPlayer);
  if (r == SUCCESS) r = RVPDirectDisplay_New(&me->piDirectDisplay, me->piShell, me->piModule);
  if (r == SUCCESS) r = ISHELL_CreateInstance(me->piShell, KIVCLSID_DISPLAY, &display);
  if (r == SUCCESS) r = IDISPLAY_GetDestination(display, &bitmap);
  if (r == SUCCESS && bitmap) {
    KivBitmapInfo bi;
    MEMSET(&bi, 0, sizeof bi);
    r = IBMP_GetInfo(bitmap, &bi, sizeof bi);
    me->rcRender.dx = static_cast<int16_t>(bi.cx);
    me->rcRender.dy = static_cast<int16_t>(bi.cy);
  }
  if (r == SUCCESS) {
    const KivPoint16 origin = {0, 0};
    r = IFlashPlayer_SetFramebuffer(me->piPlayer, me->piDirectDisplay, &me->rcRender, &origin);
  }
  if (r == SUCCESS) r = ISHELL_CreateInstance(me->piShell, KIVCLSID_SIGNALCBFACTORY, &factory);
  if (r == SUCCESS) {
    r = ISIGNALCBFACTORY_CreateSignal(factory, BGTestApp_OnPlayerEvent, me, &signal, &me->piSignal);
  }
  if (r == SUCCESS) r = IFlashPlayer_OnEvent(me->piPlayer, me->piSignal);
  if (r == SUCCESS) {
    r = IFlashPlayer_LoadURL(me->piPlayer, "fs:/~/media/world.swf");
    if (r == FLASH_LOAD_OK) r = SUCCESS;
  }
  UT_Release(&bitmap);
  UT_Release(&display);
  UT_Release(&signal);
  UT_Release(&factory);
  if (r != SUCCESS) {
    me->wVerdict = 1;
    BGTestApp_Report(me);
  }
  return r;
}

// Gives back everything but the module reference, which the caller releases last.
void BGTestApp_Free(BGTestApp* me) {
  UT_Release(&me->piSignal);
  UT_Release(&me->piShell);
  UT_Release(&me->piDisplay);
  UT_Release(&me->piPlayer);
  UT_Release(&me->piDirectDisplay);
}

uint32_t BGTestApp_AddRef(IApplet* po) { return ++reinterpret_cast<BGTestApp*>(po)->nRefs; }

uint32_t BGTestApp_Release(IApplet* po) {
  auto* me = reinterpret_cast<BGTestApp*>(po);
  const uint32_t n = --me->nRefs;
  if (n == 0) {
    IModule* module = me->piModule;
    BGTestApp_Free(me);
    FREE(me);
    if (module) IMODULE_Release(module);
  }
  return n;
}

boolean BGTestApp_HandleEvent(IApplet* po, KivEvent evt, uint16_t wp, KivEventParam dwp) {
  auto* me = reinterpret_cast<BGTestApp*>(po);
  switch (evt) {
    case EVT_APP_START:
    case EVT_APP_STOP:
    case EVT_APP_SUSPEND:
    case EVT_APP_RESUME:
    case EVT_APP_START_BACKGROUND:
    case EVT_KEY:
      return TRUE;
    default:
      break;
  }
  boolean handled = FALSE;
  if (me->piPlayer) IFlashPlayer_HandleEvent(me->piPlayer, evt, wp, dwp, &handled);
  return handled;
}

// Answers SUCCESS when the display could be made and the player started; otherwise the failure
// was reported once, and the caller gives everything back.
int BGTestApp_Init(BGTestApp* me, IModule* module, IShell* shell) {
  me->pvt = &me->vt;
  me->vt.AddRef = BGTestApp_AddRef;
  me->vt.Release = BGTestApp_Release;
  me->vt.HandleEvent = BGTestApp_HandleEvent;
  me->nRefs = 1;
  me->piModule = module;
  IMODULE_AddRef(module);
  me->piShell = shell;
  ISHELL_AddRef(shell);
  // Until a player event is read, the verdict is "failed".
  me->wVerdict = 1;
  if (ISHELL_CreateInstance(shell, KIVCLSID_DISPLAY, &me->piDisplay) != SUCCESS) {
    BGTestApp_Report(me);
    return EFAILED;
  }
  return BGTestApp_StartPlayer(me);
}

}  // namespace

int BGTestApp_New(IModule* module, IShell* shell, void** out) {
  *out = nullptr;
  auto* me = static_cast<BGTestApp*>(KIV_HELPER()->Malloc(sizeof(BGTestApp)));
  if (!me) return ENOMEMORY;
  MARKALLOC(me, "BGTestApp", __LINE__);
  if (BGTestApp_Init(me, module, shell) != SUCCESS) {
    BGTestApp_Free(me);
    FREE(me);
    IMODULE_Release(module);
    return EFAILED;
  }
  *out = me;
  return SUCCESS;
}

// ---------------------------------------------------------------- the BackgroundApp group

static void StartBackgroundApp(CRVPSuite* s) {
  // A start the shell refuses must not leave a "pass" behind for the verify step.
  s->nBgResult = 1;
  const int r =
      ISHELL_StartApplet(UT_GetShell(s->piUnitTest), AEECLSID_FLASHUNIT_BG, 0x100, nullptr);
  if (UT_AssertSuccess(s, r, "StartBackgroundApp: IShell_StartBackgroundApplet")) {
    IUTSTEP_Wait(UT_GetStep(s->piUnitTest));
  }
}

static void StartBackgroundApp_Verify(CRVPSuite* s) {
  UT_AssertSuccess(s, static_cast<int>(s->nBgResult), "StartBackgroundApp: VerifyResult");
}

static void StartBackgroundApp_Teardown(CRVPSuite* s) {
  if (s->piFlashWdg && s->piRootContainer) IROOTCONTAINER_Remove(s->piRootContainer, s->piFlashWdg);
  UT_Release(&s->piFlashWdg);
  IUNITTEST_EndTest(s->piUnitTest);
}

void CRVPSuite_TestBackgroundApp(CRVPSuite* s) {
  IUNITTEST_SetTestName(s->piUnitTest, "BackgroundApp");
  IUNITTEST_AddTest(s->piUnitTest, StartBackgroundApp, s, nullptr);
  IUNITTEST_AddTest(s->piUnitTest, StartBackgroundApp_Verify, s, nullptr);
  IUNITTEST_AddTest(s->piUnitTest, StartBackgroundApp_Teardown, s, nullptr);
}
