// The Adversarial group (a bad movie, a good one and misuse of the player's interface, on a fresh
// player each cycle) and the ActionScriptExtension group (a movie that uses the platform's
// ActionScript extension, played for ten seconds).
#include "FlashSuite.h"

namespace {

// Runs two groups of asynchronous player tests. In the first, steps queued up front share a
// context whose nState picks the case: 0 for the invalid file, 1 for a played and compared movie,
// 2 for a null event pointer, 3 for a null URL. Callbacks set bDone and continue the step; the
// wait step reads bDone. Player, widget and model are rebuilt for each cycle, while the signal and
// its factory last until the exit step. The second group keeps its objects in the suite and uses
// bDone to record that the movie was loaded.
struct UTAdversarialCtx {
  ISignalCtl* piSignal;
  IWidget* piWidget;
  IFlashFrameModel* piModel;
  ISignalCBFactory* piFactory;
  ISignal* piFirst;
  IFlashPlayer* piPlayer;
  int32_t nState;
  KivCallback cbTimer;
};
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(UTAdversarialCtx) == 56,
              "the group context is 56 bytes on the 32-bit platform");
#endif

UTAdversarialCtx* Ctx(CRVPSuite* s) {
  return static_cast<UTAdversarialCtx*>(UT_GetContext(s->piUnitTest));
}

void UTAdversarial_TimerCB(CRVPSuite* s) {
  UTAdversarialCtx* c = Ctx(s);
  DBGPRINTF("UTAdversarial_TimerCB 1. state=%d\n", c->nState);
  if (c->nState == 1) {
    UTRect rc = {0, 0, 0, 0};
    if (UTFlash_GetWidgetRect(s, &rc) != SUCCESS) {
      UT_FrameworkError(s, "AsyncSnapShot/GetRect");
    } else {
      // Asked for before the stop below, while the movie is still playing. The first name is the
      // one the DisplayFlashContent group uses; the second is this cycle's own.
      IUNITTEST_CompareImageAsync(s->piUnitTest, &rc, "UTDisplayFlashContent_TimerCB",
                                  "UTAdversarial_TimerCB_world", __FILE_NAME__, __LINE__);
    }
    DBGPRINTF("UTAdversarial_TimerCB 2. state=%d\n", c->nState);
    if (!UT_AssertSuccess(s, IFlashPlayer_Stop(c->piPlayer), "TimerCB: IFlashPlayer_Stop")) return;
    DBGPRINTF("UTAdversarial_TimerCB 3. state=%d\n", c->nState);
  }
  IUTSTEP_Continue(UT_GetStep(s->piUnitTest));
  s->bDone = TRUE;
}

void UTAdversarial_OnEvent(CRVPSuite* s) {
  UTAdversarialCtx* c = Ctx(s);
  if (!c) return;
  DBGPRINTF("UTAdversarial_OnEvent 1. state=%d\n", c->nState);
  if (c->nState == 2) {
    // State 2 checks that a null result pointer is refused; the pending event bits are not read
    // and the movie is not played.
    if (!UT_AssertTrue(s, IFlashPlayer_GetEvent(c->piPlayer, nullptr) == EBADPARM,
                       "OnEvent: GetEvent NULL")) {
      return;
    }
    IUTSTEP_Continue(UT_GetStep(s->piUnitTest));
    s->bDone = TRUE;
  } else {
    DBGPRINTF("UTAdversarial_OnEvent. piFPlayer=%s", UT_PointerText(c->piPlayer));
    uint32_t bits = 0;
    if (!UT_AssertSuccess(s, IFlashPlayer_GetEvent(c->piPlayer, &bits), "OnEvent: GetEvent"))
      return;
    DBGPRINTF("UTAdversarial_OnEvent. event=%d", static_cast<int>(bits));
    if (bits & FLASH_EVT_LOADED) {
      IFlashPlayer_Play(c->piPlayer);
      DBGPRINTF("UTAdversarial_OnEvent. after playing piFPlayer=%s", UT_PointerText(c->piPlayer));
      // State 0 sets no timer. State 1 lets the movie play for 3000 ms, after which
      // UTAdversarial_TimerCB compares, stops and continues.
      if (c->nState != 0) {
        DBGPRINTF("UTAdversarial_OnEvent. before timerCB ");
        CALLBACK_Init(&c->cbTimer, UTAdversarial_TimerCB, s);
        ISHELL_SetTimerEx(UT_GetShell(s->piUnitTest), 3000, &c->cbTimer);
        DBGPRINTF("UTAdversarial_OnEvent. after timerCB ");
      }
    } else if (bits & FLASH_EVT_LOADFAILED) {
      DBGPRINTF("Caught an invalid flash content, Load failed.\n");
      IUTSTEP_Continue(UT_GetStep(s->piUnitTest));
      s->bDone = TRUE;
    }
  }
  DBGPRINTF("UTAdversarial_OnEvent 2. state=%d\n", c->nState);
  DBGPRINTF("UTAdversarial_OnEvent. before enabling signal state=%d\n", c->nState);
  ISIGNALCTL_Enable(c->piSignal);
  DBGPRINTF("UTAdversarial_OnEvent. after enabling signal state=%d\n", c->nState);
}

// Builds player, widget and frame model, then joins them: the model is given the player before the
// widget is given the model. On a failure it returns at once and leaves what was made in the
// context, where UTAdversarial_Cleanup releases it.
void UTAdversarial_Init(CRVPSuite* s) {
  UTAdversarialCtx* c = Ctx(s);
  IShell* shell = UT_GetShell(s->piUnitTest);
  int r = ISHELL_CreateInstance(shell, KIVCLSID_FLASHPLAYER, &c->piPlayer);
  DBGPRINTF("UTAdversarial_Init. piFPlayer=%s", UT_PointerText(c->piPlayer));
  if (!UT_AssertSuccess(s, r, "UTFlashVideo_Setup: Create Flash Player")) return;
  r = ISHELL_CreateInstance(shell, KIVCLSID_FLASHWIDGET, &c->piWidget);
  if (!UT_AssertSuccess(s, r, "UTFlashVideo_Setup: Flash widget create")) return;
  r = ISHELL_CreateInstance(shell, KIVCLSID_FLASHFRAMEMODEL, &c->piModel);
  if (!UT_AssertSuccess(s, r, "UTFlashVideo_Setup: Frame model create")) return;
  r = IFlashFrameModel_SetFlashPlayer(c->piModel, c->piPlayer);
  if (!UT_AssertSuccess(s, r, "UTDisplayFlashContent_Setup: Set Flash player for on2")) return;
  IWIDGET_SetModel(c->piWidget, reinterpret_cast<IModel*>(c->piModel));
  UTFlash_SetExtProperty(c->piWidget, 1);
  UTFlash_SetProperty(c->piWidget, FLASHPROP_272, 255);
  WExtent e = {176, 219};
  IWIDGET_SetExtent(c->piWidget, &e);
  WidgetPos pos = {0, 0, TRUE};
  r = s->piRootContainer ? IROOTCONTAINER_Insert(s->piRootContainer, c->piWidget, nullptr, &pos)
                         : EBADPARM;
  if (!UT_AssertSuccess(s, r, "UTFlashVideo_Setup: Root Container insert")) return;
  UT_Release(&s->piFlashWdg);
  s->piFlashWdg = c->piWidget;
  // The suite's pointer is a second owner of the same widget, so it needs its own reference; the
  // cleanup releases both.
  IWIDGET_AddRef(s->piFlashWdg);
}

void UTAdversarial_LoadInvalid(CRVPSuite* s) {
  UTAdversarialCtx* c = Ctx(s);
  c->nState = 0;
  if (c->piPlayer) {
    // The handler is set before the load so that the load result finds it. The return value of the
    // load is not checked, because the failure is expected as an event.
    IFlashPlayer_OnEvent(c->piPlayer, c->piSignal);
    IFlashPlayer_LoadURL(c->piPlayer, "media/invalidfile.swf");
  }
  s->bDone = FALSE;
}

void UTAdversarial_WaitEvent(CRVPSuite* s) {
  // If the callback already ran, bDone is TRUE and the step passes straight through; a wait would
  // then have no callback left to end it.
  if (!s->bDone) IUTSTEP_Wait(UT_GetStep(s->piUnitTest));
}

void UTAdversarial_Reload(CRVPSuite* s) {
  UTAdversarialCtx* c = Ctx(s);
  // Each call moves to the next case: the three calls queued by CRVPSuite_TestAdversarial see 1, 2
  // and 3.
  c->nState += 1;
  if (c->nState == 3) {
    // State 3 expects the refusal as the return value, with no event to follow, so it leaves bDone
    // untouched and no wait step is queued after it.
    UT_AssertTrue(s, c->piPlayer && IFlashPlayer_LoadURL(c->piPlayer, nullptr) == EBADPARM,
                  "TimerCB: IFlashPlayer_LoadURL, NULL");
    return;
  }
  int r = c->piPlayer ? IFlashPlayer_OnEvent(c->piPlayer, c->piSignal) : EBADPARM;
  if (!UT_AssertSuccess(s, r, "TimerCB: IFlashPlayer_OnEvent")) return;
  r = IFlashPlayer_LoadURL(c->piPlayer, "media/world.swf");
  // FLASH_LOAD_OK is a second good result of a load and is folded into SUCCESS for the assertion.
  if (r == FLASH_LOAD_OK) r = SUCCESS;
  if (!UT_AssertSuccess(s, r, "TimerCB: IFlashPlayer_LoadURL")) return;
  s->bDone = FALSE;
}

void UTAdversarial_Cleanup(CRVPSuite* s) {
  UTAdversarialCtx* c = Ctx(s);
  // Cancelled first, so that a pending UTAdversarial_TimerCB cannot run with the player released
  // below.
  CALLBACK_Cancel(&c->cbTimer);
  UT_Release(&c->piModel);
  UT_Release(&c->piPlayer);
  if (c->piWidget && s->piRootContainer) IROOTCONTAINER_Remove(s->piRootContainer, c->piWidget);
  UT_Release(&c->piWidget);
  UT_Release(&s->piFlashWdg);
}

// Releases what the cycles shared; UTAdversarial_Cleanup leaves these alone because the next cycle
// registers the same signal with a new player.
void UTAdversarial_ExitTest(CRVPSuite* s) {
  UTAdversarialCtx* c = Ctx(s);
  DBGPRINTF("UTAdversarial_ExitTest 1\n");
  UT_Release(&c->piFirst);
  UT_Release(&c->piSignal);
  UT_Release(&c->piFactory);
  DBGPRINTF("UTAdversarial_ExitTest 2\n");
  IUNITTEST_EndTest(s->piUnitTest);
}

// ---------------------------------------------------------------- ActionScriptExtension

void UTScriptExt_OnEvent(CRVPSuite* s) {
  uint32_t bits = 0;
  // A failed query or an event without the loaded bit leaves bDone as it was, and the signal is
  // enabled again below either way.
  if (IFlashPlayer_GetEvent(s->piFlashPlayer, &bits) == SUCCESS && (bits & FLASH_EVT_LOADED)) {
    s->bDone = TRUE;  // checked by the unload step
    IFlashPlayer_Play(s->piFlashPlayer);
  }
  ISIGNALCTL_Enable(s->piSigCtl);
}

int UTScriptExt_CreateWidget(CRVPSuite* s) {
  IShell* shell = UT_GetShell(s->piUnitTest);
  IFlashFrameModel* model = nullptr;
  int r = ISHELL_CreateInstance(shell, KIVCLSID_FLASHWIDGET, &s->piFlashWdg);
  if (UT_AssertSuccess(s, r, "CreateQuellbox_CreateQuellboxInstance")) {
    r = ISHELL_CreateInstance(shell, KIVCLSID_FLASHFRAMEMODEL, &model);
    if (UT_AssertSuccess(s, r, "CreateQuellbox_CreateFlashFrameModelInstance")) {
      r = IFlashFrameModel_SetFlashPlayer(model, s->piFlashPlayer);
      if (UT_AssertSuccess(s, r, "CreateQuellbox_FlashFrameModelSetFlashPlayer")) {
        r = IWIDGET_SetModel(s->piFlashWdg, reinterpret_cast<IModel*>(model));
        if (UT_AssertSuccess(s, r, "CreateQuellbox_SetModel")) {
          WExtent e = {176, 219};
          IWIDGET_SetExtent(s->piFlashWdg, &e);
          WidgetPos pos = {0, 0, TRUE};
          r = IROOTCONTAINER_Insert(s->piRootContainer, s->piFlashWdg, nullptr, &pos);
          UT_AssertSuccess(s, r, "CreateQuellbox_Insert_RootContainer");
        }
      }
    }
  }
  UT_Release(&model);
  return r;
}

void UTScriptExt_Setup(CRVPSuite* s) {
  IShell* shell = UT_GetShell(s->piUnitTest);
  ISignalCBFactory* factory = nullptr;
  ISignal* first = nullptr;
  // The chain stops at the first failure, so a later call can rely on the objects made before it.
  // The player gets its signal last, once the widget stands.
  if (UT_AssertSuccess(s, ISHELL_CreateInstance(shell, KIVCLSID_SIGNALCBFACTORY, &factory),
                       "CreateSignal_CreateInstance") &&
      UT_AssertSuccess(
          s, ISIGNALCBFACTORY_CreateSignal(factory, UTScriptExt_OnEvent, s, &first, &s->piSigCtl),
          "CreateSignal_FactoryCreateSignal") &&
      UT_AssertSuccess(s, ISHELL_CreateInstance(shell, KIVCLSID_FLASHPLAYER, &s->piFlashPlayer),
                       "CreateFlashRVPPlayer_CreateInstance") &&
      UT_AssertSuccess(s, UTScriptExt_CreateWidget(s), "CreateFlashRVPPlayer_CreateQuellbox")) {
    UT_AssertSuccess(s, IFlashPlayer_OnEvent(s->piFlashPlayer, s->piSigCtl),
                     "CreateFlashRVPPlayer_IFlashPlayer_OnEvent");
  }
  UT_Release(&first);
  UT_Release(&factory);
}

void UTScriptExt_LoadStep(CRVPSuite* s) {
  static const char kUrl[] = "fs:/~/media/Tembrisk.swf";
  s->bDone = FALSE;
  int r = s->piFlashPlayer ? IFlashPlayer_LoadURL(s->piFlashPlayer, kUrl) : EBADPARM;
  if (r == FLASH_LOAD_OK) r = SUCCESS;
  char text[80];
  // The text takes 29 characters and the terminator, well inside 80.
  SNPRINTF(text, sizeof text, "Load %s", kUrl);
  if (r != SUCCESS) UT_AssertTrue(s, FALSE, text);
  // A fixed wait of ten seconds, requested after a failed load as well; the event handler does not
  // shorten it.
  IUTSTEP_WaitMs(UT_GetStep(s->piUnitTest), 10000);
}

// The player must have reported the movie loaded during the load step's wait.
void UTScriptExt_UnloadStep(CRVPSuite* s) {
  if (!s->bDone) UT_AssertTrue(s, FALSE, "UTScriptExt_UnloadStep: movie loaded");
  if (s->piFlashPlayer) IFlashPlayer_Unload(s->piFlashPlayer);
}

void UTScriptExt_Teardown(CRVPSuite* s) {
  if (s->piFlashWdg && s->piRootContainer) IROOTCONTAINER_Remove(s->piRootContainer, s->piFlashWdg);
  UTFlash_DropSignal(s);
  UT_Release(&s->piFlashWdg);
  UT_Release(&s->piFlashPlayer);
  UT_Release(&s->piDirectDisplay);
  IUNITTEST_EndTest(s->piUnitTest);
}

}  // namespace

void CRVPSuite_TestAdversarial(CRVPSuite* s) {
  IUnitTest* ut = s->piUnitTest;
  UTAdversarialCtx* c = nullptr;
  if (!UT_AssertSuccess(s, IUNITTEST_NewContext(ut, 0, sizeof(UTAdversarialCtx), &c),
                        " New Context") ||
      !UT_AssertNotEqual(s, c, 0, "0x%08X", "Test Context New Pointer")) {
    return;
  }
  IUNITTEST_SetTestName(ut, "Adversarial");
  if (!UT_AssertSuccess(
          s, ISHELL_CreateInstance(UT_GetShell(ut), KIVCLSID_SIGNALCBFACTORY, &c->piFactory),
          "UTFlashVideo_Setup: Create Signal Factory")) {
    return;
  }
  ISIGNALCBFACTORY_CreateSignal(c->piFactory, UTAdversarial_OnEvent, s, &c->piFirst, &c->piSignal);
  IUNITTEST_AddTest(ut, UTAdversarial_Init, s, nullptr);
  IUNITTEST_AddTest(ut, UTAdversarial_LoadInvalid, s, nullptr);
  // Each round waits for the load started before it, clears up and starts the next: round one ends
  // the invalid file and starts state 1, round two ends 1 and starts 2, round three ends 2 and
  // starts 3, which the last cleanup clears.
  for (int i = 0; i < 3; ++i) {
    IUNITTEST_AddTest(ut, UTAdversarial_WaitEvent, s, nullptr);
    IUNITTEST_AddTest(ut, UTAdversarial_Cleanup, s, nullptr);
    IUNITTEST_AddTest(ut, UTAdversarial_Init, s, nullptr);
    IUNITTEST_AddTest(ut, UTAdversarial_Reload, s, nullptr);
  }
  IUNITTEST_AddTest(ut, UTAdversarial_Cleanup, s, nullptr);
  IUNITTEST_AddTest(ut, UTAdversarial_ExitTest, s, nullptr);
}

void CRVPSuite_TestActionScriptExtension(CRVPSuite* s) {
  IUNITTEST_SetTestName(s->piUnitTest, "ActionScriptExtension");
  // The set-up runs right here, while the three later parts are added as steps.
  UTScriptExt_Setup(s);
  IUnitTestStep* step = UT_GetStep(s->piUnitTest);
  IUTSTEP_Add(step, UTScriptExt_LoadStep, s);
  IUTSTEP_Add(step, UTScriptExt_UnloadStep, s);
  IUTSTEP_Add(step, UTScriptExt_Teardown, s);
}
