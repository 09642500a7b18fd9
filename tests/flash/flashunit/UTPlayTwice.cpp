// The PlayTwice group: one player plays the key-event movie, is stopped and unloaded, then plays
// the world movie; each playback is compared.
#include "FlashSuite.h"

// Plays two movies in turn on a single player, with nState telling the shared timer callback which
// reference picture belongs to the current one. Each play step sets nState, hooks up the signal,
// loads its movie and waits. The player's event starts playback and a 2000 ms timer, whose
// callback ends the wait, requests the comparison, then stops and unloads the movie so that the
// next step finds an empty player.
static void UTPlayTwice_TimerCB(CRVPSuite* s) {
  IUTSTEP_Continue(UT_GetStep(s->piUnitTest));
  if (s->nState == 0 || s->nState == 1) {
    UTRect rc = {0, 0, 0, 0};
    if (UTFlash_GetWidgetRect(s, &rc) != SUCCESS) {
      UT_FrameworkError(s, "AsyncSnapShot/GetRect");
    } else if (s->nState == 0) {
      // The same reference picture as the KeyEvent group's comparison before its keys, so a new
      // picture for one group affects the other.
      IUNITTEST_CompareImageAsync(s->piUnitTest, &rc, "UTKeyEvents_Onload_TimerCBBE",
                                  "UTPlayTwice_TimerCB_keyEvents", __FILE_NAME__, __LINE__);
    } else {
      IUNITTEST_CompareImageAsync(s->piUnitTest, &rc, "UTDisplayFlashContent_TimerCB",
                                  "UTPlayTwice_TimerCB_world", __FILE_NAME__, __LINE__);
    }
  }
  // Unload follows only a successful Stop; a failed Stop is reported and the movie stays loaded.
  if (UT_AssertSuccess(s, IFlashPlayer_Stop(s->piFlashPlayer), "TimerCB: IFlashPlayer_Stop")) {
    IFlashPlayer_Unload(s->piFlashPlayer);
  }
}

static void UTPlayTwice_OnEvent(CRVPSuite* s) {
  uint32_t bits = 0;
  const int r = IFlashPlayer_GetEvent(s->piFlashPlayer, &bits);
  if (!UT_AssertSuccess(s, r, "OnEvent: GetEvent")) return;
  if (r == SUCCESS && (bits & FLASH_EVT_LOADED)) IFlashPlayer_Play(s->piFlashPlayer);
  CALLBACK_Init(&s->acbGroup[0], UTPlayTwice_TimerCB, s);
  ISHELL_SetTimerEx(UT_GetShell(s->piUnitTest), 2000, &s->acbGroup[0]);
  // Enabled again because the same signal also has to report the second movie, loaded by the next
  // step without another setup.
  ISIGNALCTL_Enable(s->piSigCtl);
}

static void UTPlayTwice_Setup(CRVPSuite* s) {
  UTFlash_StandaloneSetup(
      s, "UTPlayTwice_Setup: ", reinterpret_cast<PFNSIGNAL>(UTPlayTwice_OnEvent), nullptr);
}

static void UTPlayTwice_PlayKeyEvents(CRVPSuite* s) {
  s->nState = 0;
  if (s->piFlashPlayer) {
    IFlashPlayer_OnEvent(s->piFlashPlayer, s->piSigCtl);
    IFlashPlayer_LoadURL(s->piFlashPlayer, "media/keyEvents.swf");
  }
  IUTSTEP_Wait(UT_GetStep(s->piUnitTest));
}

static void UTPlayTwice_PlayWorld(CRVPSuite* s) {
  s->nState = 1;
  // A missing player becomes EBADPARM and fails the assertion below, so the step returns without
  // waiting for an event that could not come.
  int r = s->piFlashPlayer ? IFlashPlayer_OnEvent(s->piFlashPlayer, s->piSigCtl) : EBADPARM;
  if (!UT_AssertSuccess(s, r, "TimerCB: IFlashPlayer_OnEvent")) return;
  r = IFlashPlayer_LoadURL(s->piFlashPlayer, "media/world.swf");
  if (r == FLASH_LOAD_OK) r = SUCCESS;
  if (UT_AssertSuccess(s, r, "TimerCB: IFlashPlayer_LoadURL")) {
    IUTSTEP_Wait(UT_GetStep(s->piUnitTest));
  }
}

static void UTPlayTwice_Teardown(CRVPSuite* s) {
  if (s->piFlashWdg && s->piRootContainer) IROOTCONTAINER_Remove(s->piRootContainer, s->piFlashWdg);
  UT_Release(&s->piFlashWdg);
  UT_Release(&s->piSigCtl);
  UT_Release(&s->piFlashPlayer);
  IUNITTEST_EndTest(s->piUnitTest);
}

void CRVPSuite_TestPlayTwice(CRVPSuite* s) {
  IUNITTEST_SetTestName(s->piUnitTest, "PlayTwice");
  IUNITTEST_AddTest(s->piUnitTest, UTPlayTwice_Setup, s, nullptr);
  IUNITTEST_AddTest(s->piUnitTest, UTPlayTwice_PlayKeyEvents, s, nullptr);
  IUNITTEST_AddTest(s->piUnitTest, UTPlayTwice_PlayWorld, s, nullptr);
  IUNITTEST_AddTest(s->piUnitTest, UTPlayTwice_Teardown, s, nullptr);
}
