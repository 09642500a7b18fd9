// The KeyEvent group: a movie that reacts to keys is compared before and after two key presses.
#include "FlashSuite.h"

// Takes one movie through a load, a picture, two key strokes and a second picture. Setup registers
// UTKeyEvents_OnEvent as the signal handler and leaves loading to UTKeyEvent_Continue, which holds
// the step open. The player's event starts playback and a 2000 ms timer; the timer callback ends
// the wait, requests the first comparison and sends the keys. The second comparison is a step of
// its own, followed by the teardown.
static void UTKeyEvents_TimerCB(CRVPSuite* s) {
  IUTSTEP_Continue(UT_GetStep(s->piUnitTest));
  UTRect rc = {0, 0, 0, 0};
  if (UTFlash_GetWidgetRect(s, &rc) != SUCCESS) {
    UT_FrameworkError(s, "AsyncSnapShot/GetRect");
  } else {
    IUNITTEST_CompareImageAsync(s->piUnitTest, &rc, "UTKeyEvents_Onload_TimerCBBE",
                                "UTKeyEvents_TimerCB before key events", __FILE_NAME__, __LINE__);
  }
  static const uint16_t kKeys[] = {0xE022, 0xE023};
  boolean handled = FALSE;
  // Each key is sent as a whole stroke: press, key, release. The return codes are ignored, so the
  // second comparison is what shows whether the movie reacted.
  for (uint16_t key : kKeys) {
    IFlashPlayer_HandleEvent(s->piFlashPlayer, EVT_KEY_PRESS, key, 0, &handled);
    IFlashPlayer_HandleEvent(s->piFlashPlayer, EVT_KEY, key, 0, &handled);
    IFlashPlayer_HandleEvent(s->piFlashPlayer, EVT_KEY_RELEASE, key, 0, &handled);
  }
}

static void UTKeyEvents_OnEvent(CRVPSuite* s) {
  uint32_t bits = 0;
  const int r = IFlashPlayer_GetEvent(s->piFlashPlayer, &bits);
  if (!UT_AssertSuccess(s, r, "OnEvent: GetEvent")) return;
  if (r == SUCCESS && (bits & FLASH_EVT_LOADED)) IFlashPlayer_Play(s->piFlashPlayer);
  CALLBACK_Init(&s->acbGroup[0], UTKeyEvents_TimerCB, s);
  ISHELL_SetTimerEx(UT_GetShell(s->piUnitTest), 2000, &s->acbGroup[0]);
}

static void UTKeyEvent_Continue(CRVPSuite* s) {
  IFlashPlayer_OnEvent(s->piFlashPlayer, s->piSigCtl);
  int r = IFlashPlayer_LoadURL(s->piFlashPlayer, "media/keyEvents.swf");
  // An accepted load may be answered with either code; folding one into the other lets a single
  // assertion cover both.
  if (r == FLASH_LOAD_OK) r = SUCCESS;
  // A refused load must not wait, because the wait is ended by a timer that a player event has to
  // start.
  if (UT_AssertSuccess(s, r, "UTKeyEvents_Setup: LoadURL")) IUTSTEP_Wait(UT_GetStep(s->piUnitTest));
}

static void UTKeyEvent_Setup(CRVPSuite* s) {
  UTFlash_StandaloneSetup(s, "UTKeyEvent_Setup: ", reinterpret_cast<PFNSIGNAL>(UTKeyEvents_OnEvent),
                          UTKeyEvent_Continue);
}

static void UTKeyEvents_AfterKeys(CRVPSuite* s) {
  IUTSTEP_WaitMs(UT_GetStep(s->piUnitTest), 2000);
  UTRect rc = {0, 0, 0, 0};
  if (UTFlash_GetWidgetRect(s, &rc) != SUCCESS) {
    UT_FrameworkError(s, "AsyncSnapShot/GetRect");
  } else {
    IUNITTEST_CompareImageAsync(s->piUnitTest, &rc, "UTKeyEvents_Onload_TimerCBAE",
                                "UTKeyEvents_TimerCB after key events", __FILE_NAME__, __LINE__);
  }
}

static void UTKeyEvents_Teardown(CRVPSuite* s) {
  if (s->piFlashWdg && s->piRootContainer) IROOTCONTAINER_Remove(s->piRootContainer, s->piFlashWdg);
  // Cancelled before the player is released, since a pending callback would still use it.
  CALLBACK_Cancel(&s->acbGroup[0]);
  UTFlash_DropSignal(s);
  UT_Release(&s->piFlashWdg);
  UT_Release(&s->piFlashPlayer);
  IUNITTEST_EndTest(s->piUnitTest);
}

void CRVPSuite_TestKeyEvent(CRVPSuite* s) {
  IUNITTEST_SetTestName(s->piUnitTest, "KeyEvent");
  IUNITTEST_AddTest(s->piUnitTest, UTKeyEvent_Setup, s, nullptr);
  IUNITTEST_AddTest(s->piUnitTest, UTKeyEvents_AfterKeys, s, nullptr);
  IUNITTEST_AddTest(s->piUnitTest, UTKeyEvents_Teardown, s, nullptr);
}
