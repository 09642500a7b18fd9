// The ExitEvent group: a movie asks the player to exit when it gets key 0xE030; the exit request
// must be the very next event after the load.
#include "FlashSuite.h"

// Queues a set-up and a teardown step and runs the test between them through player events.
// UTExitEvent_Continue loads the movie and holds the step. nState tells UTExitEvent_OnEvent which
// event it has: at 0 it starts playback and arms a 3000 ms timer, whose callback sends the key; at
// 1 it releases the step and judges the exit bit.
static void UTExitEvent_TimerCB(CRVPSuite* s) {
  IFlashPlayer_OnEvent(s->piFlashPlayer, s->piSigCtl);
  boolean handled = FALSE;
  IFlashPlayer_HandleEvent(s->piFlashPlayer, EVT_KEY_PRESS, 0xE030, 0, &handled);
  IFlashPlayer_HandleEvent(s->piFlashPlayer, EVT_KEY, 0xE030, 0, &handled);
  IFlashPlayer_HandleEvent(s->piFlashPlayer, EVT_KEY_RELEASE, 0xE030, 0, &handled);
}

static void UTExitEvent_OnEvent(CRVPSuite* s) {
  uint32_t bits = 0;
  const int r = IFlashPlayer_GetEvent(s->piFlashPlayer, &bits);
  if (s->nState != 0) {
    IUTSTEP_Continue(UT_GetStep(s->piUnitTest));
    // The comparison is for equality, so the exit bit together with another bit fails too.
    if (!UT_AssertTrue(s, bits == FLASH_EVT_EXIT, "UTExitEvent_OnEvent: GetEvent:Exit")) return;
  } else {
    CALLBACK_Init(&s->acbGroup[0], UTExitEvent_TimerCB, s);
    ISHELL_SetTimerEx(UT_GetShell(s->piUnitTest), 3000, &s->acbGroup[0]);
    if (!UT_AssertSuccess(s, r, "UTExitEvent_OnEvent: GetEvent")) return;
    if (r == SUCCESS && (bits & FLASH_EVT_LOADED)) {
      IFlashPlayer_Play(s->piFlashPlayer);
      // Set only once the movie is loaded and playing, so the next event is judged as the exit
      // request.
      s->nState = 1;
    }
  }
  ISIGNALCTL_Enable(s->piSigCtl);
}

static void UTExitEvent_Continue(CRVPSuite* s) {
  s->nState = 0;
  IFlashPlayer_OnEvent(s->piFlashPlayer, s->piSigCtl);
  int r = IFlashPlayer_LoadURL(s->piFlashPlayer, "media/exit.swf");
  // An accepted load returns FLASH_LOAD_OK, which is turned into the SUCCESS the assertion
  // expects.
  if (r == FLASH_LOAD_OK) r = SUCCESS;
  if (UT_AssertSuccess(s, r, "UTExitEvent_Setup: LoadURL")) IUTSTEP_Wait(UT_GetStep(s->piUnitTest));
}

static void UTExitEvent_Setup(CRVPSuite* s) {
  UTFlash_StandaloneSetup(s,
                          "UTExitEvent_Setup: ", reinterpret_cast<PFNSIGNAL>(UTExitEvent_OnEvent),
                          UTExitEvent_Continue);
}

static void UTExitEvent_Teardown(CRVPSuite* s) {
  // Cancelled first, because the timer callback uses the player released below.
  CALLBACK_Cancel(&s->acbGroup[0]);
  if (s->piRootContainer && s->piFlashWdg) IROOTCONTAINER_Remove(s->piRootContainer, s->piFlashWdg);
  UT_Release(&s->piSigCtl);
  UT_Release(&s->piFlashWdg);
  UT_Release(&s->piFlashPlayer);
  IUNITTEST_EndTest(s->piUnitTest);
}

void CRVPSuite_TestExitEvent(CRVPSuite* s) {
  IUNITTEST_SetTestName(s->piUnitTest, "ExitEvent");
  IUNITTEST_AddTest(s->piUnitTest, UTExitEvent_Setup, s, nullptr);
  IUNITTEST_AddTest(s->piUnitTest, UTExitEvent_Teardown, s, nullptr);
}
