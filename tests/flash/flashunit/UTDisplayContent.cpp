// The DisplayFlashContent group (a movie in a Flash widget, compared) and the
// DisplayFrameBufferContent group (a movie rendered into the direct display; a missing
// rectangle refused).
#include "FlashSuite.h"

// ---------------------------------------------------------------- DisplayFlashContent

static void UTDisplayFlashContent_OnEvent(CRVPSuite* s) {
  uint32_t bits = 0;
  const int r = IFlashPlayer_GetEvent(s->piFlashPlayer, &bits);
  if (!UT_AssertSuccess(s, r, "OnEvent: GetEvent")) return;
  if (r == SUCCESS && (bits & FLASH_EVT_LOADED)) IFlashPlayer_Play(s->piFlashPlayer);
  IUTSTEP_WaitMs(UT_GetStep(s->piUnitTest), 2000);
  IUTSTEP_Continue(UT_GetStep(s->piUnitTest));
}

// Handed to UTFlash_StandaloneSetup as the follow-up. The handler is set before the load, so the
// loaded event finds it, and the step then waits until UTDisplayFlashContent_OnEvent continues it.
static void UTDisplayFlashContent_Continue(CRVPSuite* s) {
  IFlashPlayer_OnEvent(s->piFlashPlayer, s->piSigCtl);
  IFlashPlayer_LoadURL(s->piFlashPlayer, "media/world.swf");
  IUTSTEP_Wait(UT_GetStep(s->piUnitTest));
}

static void UTDisplayFlashContent_Setup(CRVPSuite* s) {
  UTFlash_StandaloneSetup(s, "UTDisplayFlashContent_Setup: ",
                          reinterpret_cast<PFNSIGNAL>(UTDisplayFlashContent_OnEvent),
                          UTDisplayFlashContent_Continue);
}

// Runs as the queued step after the set-up, not from a timer. When the widget's rectangle cannot
// be had it reports a framework error, since a comparison over the empty initial rectangle would
// prove nothing.
static void UTDisplayFlashContent_TimerCB(CRVPSuite* s) {
  IUTSTEP_WaitMs(UT_GetStep(s->piUnitTest), 2000);
  UTRect rc = {0, 0, 0, 0};
  if (UTFlash_GetWidgetRect(s, &rc) != SUCCESS) {
    UT_FrameworkError(s, "AsyncSnapShot/GetRect");
  } else {
    IUNITTEST_CompareImageAsync(s->piUnitTest, &rc, "UTDisplayFlashContent_TimerCB",
                                "UTDisplayFlashContent_TimerCB", __FILE_NAME__, __LINE__);
  }
}

static void UTDisplayFlashContent_Teardown(CRVPSuite* s) {
  // The widget leaves the container first, while the suite still holds it; the signal then goes
  // before the player it was registered with.
  if (s->piFlashWdg && s->piRootContainer) IROOTCONTAINER_Remove(s->piRootContainer, s->piFlashWdg);
  UT_Release(&s->piFlashWdg);
  UT_Release(&s->piSigCtl);
  UT_Release(&s->piFlashPlayer);
  IUNITTEST_EndTest(s->piUnitTest);
}

void CRVPSuite_TestDisplayFlashContent(CRVPSuite* s) {
  IUNITTEST_SetTestName(s->piUnitTest, "DisplayFlashContent");
  IUNITTEST_AddTest(s->piUnitTest, UTDisplayFlashContent_Setup, s, nullptr);
  IUNITTEST_AddTest(s->piUnitTest, UTDisplayFlashContent_TimerCB, s, nullptr);
  IUNITTEST_AddTest(s->piUnitTest, UTDisplayFlashContent_Teardown, s, nullptr);
}

// ---------------------------------------------------------------- DisplayFrameBufferContent

static void UTDisplayFrameBufferContent_Continue(CRVPSuite* s) {
  // Timer callback set by the event handler; it ends the wait that the movie case of the set-up
  // began.
  IUTSTEP_Continue(UT_GetStep(s->piUnitTest));
}

static void UTDisplayFrameBufferContent_OnEvent(CRVPSuite* s) {
  uint32_t bits = 0;
  const int r = IFlashPlayer_GetEvent(s->piFlashPlayer, &bits);
  if (!UT_AssertSuccess(s, r, "OnEvent: GetEvent")) return;
  if (r == SUCCESS && (bits & FLASH_EVT_LOADED)) IFlashPlayer_Play(s->piFlashPlayer);
  // The timer is set whether or not the loaded bit was there, so an event for a failed load also
  // ends the waiting step, 5000 ms later.
  CALLBACK_Init(&s->acbGroup[0], UTDisplayFrameBufferContent_Continue, s);
  ISHELL_SetTimerEx(UT_GetShell(s->piUnitTest), 5000, &s->acbGroup[0]);
}

// Runs twice in the group, with a cleanup after each run. nState picks the case: at 0 a movie is
// rendered into the direct display and nState becomes 1; at 1 a null rectangle must be refused and
// nState goes back to 0. A first run that fails before the increment leaves 0, so the second tries
// the movie again.
static void UTDisplayFrameBufferContent_Setup(CRVPSuite* s) {
  IShell* shell = UT_GetShell(s->piUnitTest);
  // Locals are declared before the first goto because C++ does not allow a jump past an
  // initialization.
  IDisplay* display = nullptr;
  IBmp* bitmap = nullptr;
  ISignalCBFactory* factory = nullptr;
  ISignal* signal = nullptr;
  KivBitmapInfo bi;
  MEMSET(&bi, 0, sizeof bi);
  const KivPoint16 origin = {0, 0};
  int r = ISHELL_CreateInstance(shell, KIVCLSID_FLASHPLAYER, &s->piFlashPlayer);
  if (!UT_AssertSuccess(s, r, "UTDisplayFrameBufferContent_Setup: Create Flash Player")) goto done;
  RVPDirectDisplay_New(&s->piDirectDisplay, shell, UT_GetModule(s->piUnitTest));
  // This display and its bitmap serve to learn the screen size; the direct display keeps
  // references of its own.
  r = ISHELL_CreateInstance(shell, KIVCLSID_DISPLAY, &display);
  if (!UT_AssertSuccess(s, r, "UTDisplayFrameBufferContent_Setup: Create IDisplay")) goto done;
  r = IDISPLAY_GetDestination(display, &bitmap);
  if (!UT_AssertSuccess(s, r, "UTDisplayFrameBufferContent_Setup: GetBitmap")) goto done;
  if (!UT_AssertNotEqual(s, bitmap, 0, "0x%08X",
                         "UTDisplayFrameBufferContent_Setup: bitmap not created")) {
    goto done;
  }
  r = IBMP_GetInfo(bitmap, &bi, sizeof bi);
  if (!UT_AssertSuccess(s, r, "UTDisplayFrameBufferContent_Setup: bitmapinfo")) goto done;
  if (!UT_AssertNotEqual(s, bi.cx, 0, "0x%08X",
                         "UTDisplayFrameBufferContent_Setup: bmp info empty")) {
    goto done;
  }
  r = ISHELL_CreateInstance(shell, KIVCLSID_SIGNALCBFACTORY, &factory);
  if (!UT_AssertSuccess(s, r, "UTDisplayFrameBufferContent_Setup: Create Signal Factory"))
    goto done;
  r = ISIGNALCBFACTORY_CreateSignal(factory, UTDisplayFrameBufferContent_OnEvent, s, &signal,
                                    &s->piSigCtl);
  if (!UT_AssertSuccess(s, r, "UTDisplayFrameBufferContent_Setup: Create Signal")) goto done;
  if (s->nState == 0) {
    // The sides are narrowed to 16 bits, so the bitmap size must not exceed 32767.
    s->rcFrameBuffer.dx = static_cast<int16_t>(bi.cx);
    s->rcFrameBuffer.dy = static_cast<int16_t>(bi.cy);
    r = IFlashPlayer_SetFramebuffer(s->piFlashPlayer, s->piDirectDisplay, &s->rcFrameBuffer,
                                    &origin);
    if (!UT_AssertSuccess(s, r, "UTDisplayFrameBufferContent_Setup: SetFramebuffer")) goto done;
    r = IFlashPlayer_OnEvent(s->piFlashPlayer, s->piSigCtl);
    if (!UT_AssertSuccess(s, r, "UTDisplayFrameBufferContent_Setup: OnEvent")) goto done;
    r = IFlashPlayer_LoadURL(s->piFlashPlayer, "media/world.swf");
    if (r == FLASH_LOAD_OK) r = SUCCESS;
    if (!UT_AssertSuccess(s, r, "UTDisplayFrameBufferContent_Setup: LoadURL")) goto done;
    s->nState += 1;
    IUTSTEP_Wait(UT_GetStep(s->piUnitTest));
  } else {
    // The second case checks a return value and loads nothing, so it asks for no wait.
    s->nState = 0;
    r = IFlashPlayer_SetFramebuffer(s->piFlashPlayer, s->piDirectDisplay, nullptr, &origin);
    UT_AssertTrue(s, r == EBADPARM, "UTDisplayFrameBufferContent_Setup: SetFramebuffer");
  }
// Success and failure both end here. The locals are released, while player, direct display and
// signal control stay in the suite for the cleanup step.
done:
  UT_Release(&signal);
  UT_Release(&factory);
  UT_Release(&bitmap);
  UT_Release(&display);
}

static void UTDisplayFrameBufferContent_Cleanup(CRVPSuite* s) {
  // Cancelled first, so that a late timer cannot continue a step of the next run. The player then
  // goes before the direct display it renders into.
  CALLBACK_Cancel(&s->acbGroup[0]);
  UT_Release(&s->piSigCtl);
  UT_Release(&s->piFlashPlayer);
  UT_Release(&s->piDirectDisplay);
}

static void UTDisplayFrameBufferContent_End(CRVPSuite* s) { IUNITTEST_EndTest(s->piUnitTest); }

void CRVPSuite_TestDisplayFrameBufferContent(CRVPSuite* s) {
  IUnitTest* ut = s->piUnitTest;
  IUNITTEST_SetTestName(ut, "DisplayFrameBufferContent");
  IUNITTEST_AddTest(ut, UTDisplayFrameBufferContent_Setup, s, nullptr);
  IUNITTEST_AddTest(ut, UTDisplayFrameBufferContent_Cleanup, s, nullptr);
  IUNITTEST_AddTest(ut, UTDisplayFrameBufferContent_Setup, s, nullptr);
  IUNITTEST_AddTest(ut, UTDisplayFrameBufferContent_Cleanup, s, nullptr);
  IUNITTEST_AddTest(ut, UTDisplayFrameBufferContent_End, s, nullptr);
}
