// The DisplayTextInput group: a text widget lives beside a playing Flash widget; in the first
// cycle it gets a TrueType font, the focus and three keys and its area is compared; in two more
// cycles it is removed from the root container at once and must still be held.
#include "FlashSuite.h"

namespace {

// Tests a text widget that shares the root container with a Flash widget. The set-up step builds
// player, model and Flash widget; a play step registers a signal, loads a movie and waits; the
// player event then creates the text widget and starts a timer whose callback continues the step.
// nMode separates the compared cycle, 0, from the cycles that remove the widget at once, 1.
// Teardown releases the objects of a cycle, so set-up must run before each play step and teardown
// after it.
struct UTDisplayTextInputCtx {
  ISignalCtl* piSignal;
  IFlashFrameModel* piModel;
  ISignalCBFactory* piFactory;
  ISignal* piFirst;
  IWidget* piText;
  const char* pszImageName;
  const char* pszTestName;
  int32_t nMode;
  KivCallback cbTimer;
};
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(UTDisplayTextInputCtx) == 60,
              "the group context is 60 bytes on the 32-bit platform");
#endif

UTDisplayTextInputCtx* Ctx(CRVPSuite* s) {
  return static_cast<UTDisplayTextInputCtx*>(UT_GetContext(s->piUnitTest));
}

void UTDisplayTextInput_SendKey(IWidget* widget, uint16_t key) {
  DBGPRINTF("In Simulating KeyPress");
  if (!widget) return;
  IWIDGET_HandleEvent(widget, EVT_KEY_PRESS, key, 0);
  IWIDGET_HandleEvent(widget, EVT_KEY, key, 0);
  IWIDGET_HandleEvent(widget, EVT_KEY_RELEASE, key, 0);
}

void UTDisplayTextInput_TimerCB(CRVPSuite* s) {
  UTDisplayTextInputCtx* c = Ctx(s);
  if (c->nMode == 0) {
    // Must match the text widget of the first cycle, placed at 0, 51 with an extent of 50 by 50:
    // the compared rows are 51 to 100.
    s->rcFrameBuffer = KivRect{0, 51, 50, 50};
    const UTRect rc = {s->rcFrameBuffer.x, s->rcFrameBuffer.y, s->rcFrameBuffer.dx,
                       s->rcFrameBuffer.dy};
    IUNITTEST_CompareImageAsync(s->piUnitTest, &rc, c->pszTestName, c->pszImageName, __FILE_NAME__,
                                __LINE__);
  }
  IUTSTEP_Continue(UT_GetStep(s->piUnitTest));
}

// Answers TRUE when the text widget was made and inserted below the Flash widget.
boolean CreateTextWidget(CRVPSuite* s) {
  UTDisplayTextInputCtx* c = Ctx(s);
  // Creation is all that happens here; the callers set the extent and InsertAndType then places
  // the widget.
  const int r = ISHELL_CreateInstance(UT_GetShell(s->piUnitTest), KIVCLSID_TEXTWIDGET, &c->piText);
  return UT_AssertSuccess(s, r, "UTDisplayTextInput_CreateWidget: Create Instance of Text Widget");
}

// The widget joins the container and takes the focus before the keys are sent to it. Row 51 lies
// within the 219 rows of the Flash widget, so the two areas overlap.
void InsertAndType(CRVPSuite* s) {
  UTDisplayTextInputCtx* c = Ctx(s);
  WidgetPos pos = {0, 51, TRUE};
  if (s->piRootContainer) IROOTCONTAINER_Insert(s->piRootContainer, c->piText, nullptr, &pos);
  IWIDGET_HandleEvent(c->piText, EVT_WDG_SETFOCUS, 1, 0);
  UTDisplayTextInput_SendKey(c->piText, 0xE024);
  UTDisplayTextInput_SendKey(c->piText, 0xE025);
  UTDisplayTextInput_SendKey(c->piText, 0xE026);
}

void UTDisplayTextInput_CreateWidget(CRVPSuite* s) {
  if (!CreateTextWidget(s)) return;
  UTDisplayTextInputCtx* c = Ctx(s);
  UTFlash_SetTTFont(s, c->piText, KIVCLSID_TTFONT_SANS, 12);
  WExtent e = {50, 50};
  IWIDGET_SetExtent(c->piText, &e);
  InsertAndType(s);
}

// Sizes the widget by its own preference, types into it as in the first cycle and then takes it
// out of the container. The reference in piText is not released, so the widget outlives the
// removal until teardown.
void UTDisplayTextInput_CreateRemovedWidget(CRVPSuite* s) {
  DBGPRINTF("Creating instance of text widget");
  if (!CreateTextWidget(s)) return;
  UTDisplayTextInputCtx* c = Ctx(s);
  WExtent e = {0, 0};
  IWIDGET_GetPreferredExtent(c->piText, &e);
  IWIDGET_SetExtent(c->piText, &e);
  InsertAndType(s);
  if (s->piRootContainer) IROOTCONTAINER_Remove(s->piRootContainer, c->piText);
}

// Shared by both signal handlers. The widget work is done when the loaded bit is there; the timer
// is started for other events too, so that a failed load still ends the waiting step after ms
// milliseconds.
void OnPlayerEvent(CRVPSuite* s, void (*widgetOp)(CRVPSuite*), int32_t ms) {
  UTDisplayTextInputCtx* c = Ctx(s);
  uint32_t bits = 0;
  const int r = IFlashPlayer_GetEvent(s->piFlashPlayer, &bits);
  if (!UT_AssertSuccess(s, r, "OnEvent: GetEvent")) return;
  if (r == SUCCESS && (bits & FLASH_EVT_LOADED)) {
    IFlashPlayer_Play(s->piFlashPlayer);
    widgetOp(s);
  }
  CALLBACK_Init(&c->cbTimer, UTDisplayTextInput_TimerCB, s);
  ISHELL_SetTimerEx(UT_GetShell(s->piUnitTest), ms, &c->cbTimer);
}

// A signal handler gets the suite pointer and nothing else, so the operation and the delay are
// fixed in small wrappers: 3000 ms before the comparison, 1000 ms when nothing is compared.
void UTDisplayTextInput_OnEvent(CRVPSuite* s) {
  OnPlayerEvent(s, UTDisplayTextInput_CreateWidget, 3000);
}
void UTDisplayTextInput_OnEventRemove(CRVPSuite* s) {
  OnPlayerEvent(s, UTDisplayTextInput_CreateRemovedWidget, 1000);
}

void UTDisplayTextInput_Setup(CRVPSuite* s) {
  UTDisplayTextInputCtx* c = Ctx(s);
  IShell* shell = UT_GetShell(s->piUnitTest);
  // The chain stops at the first failure, so the player and the model exist when the last call
  // joins them. What was made stays in the context and the suite for the teardown.
  if (!UT_AssertSuccess(s, ISHELL_CreateInstance(shell, KIVCLSID_SIGNALCBFACTORY, &c->piFactory),
                        "UTDisplayTextInput_Setup: Create Signal Factory") ||
      !UT_AssertSuccess(s, ISHELL_CreateInstance(shell, KIVCLSID_FLASHPLAYER, &s->piFlashPlayer),
                        "UTDisplayTextInput_Setup: Create Flash Player") ||
      !UT_AssertSuccess(s, ISHELL_CreateInstance(shell, KIVCLSID_FLASHWIDGET, &s->piFlashWdg),
                        "UTDisplayTextInput_Setup: Flash widget create") ||
      !UT_AssertSuccess(s, ISHELL_CreateInstance(shell, KIVCLSID_FLASHFRAMEMODEL, &c->piModel),
                        "UTDisplayTextInput_Setup: Frame model create") ||
      !UT_AssertSuccess(s, IFlashFrameModel_SetFlashPlayer(c->piModel, s->piFlashPlayer),
                        "UTDisplayFlashContent_Setup: Set Flash player")) {
    return;
  }
  IWIDGET_SetModel(s->piFlashWdg, reinterpret_cast<IModel*>(c->piModel));
  UTFlash_SetExtProperty(s->piFlashWdg, 1);
  UTFlash_SetProperty(s->piFlashWdg, FLASHPROP_272, 255);
  WExtent e = {176, 219};
  IWIDGET_SetExtent(s->piFlashWdg, &e);
  WidgetPos pos = {0, 0, TRUE};
  const int r = s->piRootContainer
                    ? IROOTCONTAINER_Insert(s->piRootContainer, s->piFlashWdg, nullptr, &pos)
                    : EBADPARM;
  UT_AssertSuccess(s, r, "UTDisplayTextInput_Setup: Root Container insert");
}

// Common part of the play steps. A null factory or player is turned into EBADPARM so that the
// assertion reports it; once the handler is registered, the player is known to be there for the
// load.
void PlayStep(CRVPSuite* s, const char* name, int32_t mode, PFNSIGNAL cb, const char* signalMsg,
              const char* eventMsg, const char* movie) {
  UTDisplayTextInputCtx* c = Ctx(s);
  c->pszImageName = name;
  c->pszTestName = name;
  c->nMode = mode;
  if (!UT_AssertSuccess(s,
                        c->piFactory ? ISIGNALCBFACTORY_CreateSignal(c->piFactory, cb, s,
                                                                     &c->piFirst, &c->piSignal)
                                     : EBADPARM,
                        signalMsg)) {
    return;
  }
  if (!UT_AssertSuccess(
          s, s->piFlashPlayer ? IFlashPlayer_OnEvent(s->piFlashPlayer, c->piSignal) : EBADPARM,
          eventMsg)) {
    return;
  }
  int r = IFlashPlayer_LoadURL(s->piFlashPlayer, movie);
  if (r == FLASH_LOAD_OK) r = SUCCESS;
  // Waits when the load was accepted; after a refused load there may be no event to end the wait.
  if (UT_AssertSuccess(s, r, "Play: load url")) IUTSTEP_Wait(UT_GetStep(s->piUnitTest));
}

void UTDisplayTextInput_Play(CRVPSuite* s) {
  PlayStep(s, "UTDisplayTextInput_Play", 0, reinterpret_cast<PFNSIGNAL>(UTDisplayTextInput_OnEvent),
           "LoadAndPlayMP3: Create Signal", "LoadAndPlayMP3: on event", "media/sorn.swf");
}

void UTDisplayTextInput_PlayRemoveWidget(CRVPSuite* s) {
  PlayStep(s, "UTDisplayTextInput_PlayRemoveWidget", 1,
           reinterpret_cast<PFNSIGNAL>(UTDisplayTextInput_OnEventRemove),
           "TDisplayTextInput_PlayRemoveWidget: Create Signal",
           "TDisplayTextInput_PlayRemoveWidget: on event", "media/coloredquares_sorn.swf");
}

void UTDisplayTextInput_VerifyRemoved(CRVPSuite* s) {
  // Checks the kept pointer and does not touch the widget. It must stand before the teardown,
  // which releases piText.
  UT_AssertTrue(s, Ctx(s)->piText != nullptr,
                "Text widget is removed from the rootcontainer, but still resides in memory");
}

void UTDisplayTextInput_Teardown(CRVPSuite* s) {
  UTDisplayTextInputCtx* c = Ctx(s);
  // Stop and cancel come first, so that no timer callback works on objects released below.
  if (s->piFlashPlayer) IFlashPlayer_Stop(s->piFlashPlayer);
  CALLBACK_Cancel(&c->cbTimer);
  UT_Release(&c->piModel);
  UT_Release(&c->piFirst);
  UT_Release(&c->piSignal);
  UT_Release(&c->piFactory);
  UT_Release(&s->piFlashPlayer);
  // Removing a widget that is no longer a child (the removed-widget cycles) is refused, harmlessly.
  if (c->piText && s->piRootContainer) IROOTCONTAINER_Remove(s->piRootContainer, c->piText);
  UT_Release(&c->piText);
  if (s->piFlashWdg && s->piRootContainer) IROOTCONTAINER_Remove(s->piRootContainer, s->piFlashWdg);
  UT_Release(&s->piFlashWdg);
  // The names point to string literals, so they are dropped and not freed.
  c->pszImageName = nullptr;
  c->pszTestName = nullptr;
}

void UTDisplayTextInput_End(CRVPSuite* s) { IUNITTEST_EndTest(s->piUnitTest); }

}  // namespace

void CRVPSuite_TestDisplayTextInput(CRVPSuite* s) {
  IUnitTest* ut = s->piUnitTest;
  UTDisplayTextInputCtx* c = nullptr;
  if (UT_AssertSuccess(s, IUNITTEST_NewContext(ut, 0, sizeof(UTDisplayTextInputCtx), &c),
                       "New Context") &&
      UT_AssertNotEqual(s, c, 0, "0x%08X", "Test Context New Pointer")) {
    IUNITTEST_SetTestName(ut, "DisplayTextInput");
    // Three cycles make ten steps: 3 for the compared one, 3 for the first removal and 4 for the
    // second, which adds the check.
    static void (*const kSteps[])(CRVPSuite*) = {UTDisplayTextInput_Setup,
                                                 UTDisplayTextInput_Play,
                                                 UTDisplayTextInput_Teardown,
                                                 UTDisplayTextInput_Setup,
                                                 UTDisplayTextInput_PlayRemoveWidget,
                                                 UTDisplayTextInput_Teardown,
                                                 UTDisplayTextInput_Setup,
                                                 UTDisplayTextInput_PlayRemoveWidget,
                                                 UTDisplayTextInput_VerifyRemoved,
                                                 UTDisplayTextInput_Teardown};
    for (auto step : kSteps) IUNITTEST_AddTest(ut, step, s, nullptr);
  }
  // Queued outside the condition, so the group gets its end step even when no context could be
  // made.
  IUNITTEST_AddTest(ut, UTDisplayTextInput_End, s, nullptr);
}
