// The States group: a playing movie must refuse operations that do not fit its state (resume
// while playing, pause after stop) with 13.
#include "FlashSuite.h"

// Checks one refused operation per round, with nState choosing which: 1 stops the movie and tries
// Pause, any other value tries Resume on the playing movie. A round is Setup, which loads the
// movie and waits for the 2000 ms timer started by the player's event, and then Teardown. The
// group runs two rounds, and nState carries over between them.
static void UTStates_TimerCB(CRVPSuite* s) {
  IUTSTEP_Continue(UT_GetStep(s->piUnitTest));
  if (s->nState == 1) {
    if (!UT_AssertSuccess(s, IFlashPlayer_Stop(s->piFlashPlayer), "OnEvent: Stop")) return;
    const int r = IFlashPlayer_Pause(s->piFlashPlayer);
    if (UT_AssertTrue(s, r == EBADSTATE, "OnEvent: Pause")) s->nState = 0;
  } else {
    const int r = IFlashPlayer_Resume(s->piFlashPlayer);
    // A passed check flips nState, so the next round takes the other branch; a failed one leaves
    // it and the next round repeats the same check.
    if (UT_AssertTrue(s, r == EBADSTATE, "OnEvent: GetEvent")) s->nState = 1;
  }
}

static void UTStates_OnEvent(CRVPSuite* s) {
  uint32_t bits = 0;
  const int r = IFlashPlayer_GetEvent(s->piFlashPlayer, &bits);
  if (!UT_AssertSuccess(s, r, "OnEvent: GetEvent")) return;
  if (r == SUCCESS && (bits & FLASH_EVT_LOADED)) IFlashPlayer_Play(s->piFlashPlayer);
  CALLBACK_Init(&s->acbGroup[0], UTStates_TimerCB, s);
  ISHELL_SetTimerEx(UT_GetShell(s->piUnitTest), 2000, &s->acbGroup[0]);
}

static void UTStates_Continue(CRVPSuite* s) {
  IFlashPlayer_OnEvent(s->piFlashPlayer, s->piSigCtl);
  IFlashPlayer_LoadURL(s->piFlashPlayer, "media/world.swf");
  IUTSTEP_Wait(UT_GetStep(s->piUnitTest));
}

static void UTStates_Setup(CRVPSuite* s) {
  UTFlash_StandaloneSetup(s, "UTStates_Setup: ", reinterpret_cast<PFNSIGNAL>(UTStates_OnEvent),
                          UTStates_Continue);
}

static void UTStates_Teardown(CRVPSuite* s) {
  if (s->piFlashWdg && s->piRootContainer) IROOTCONTAINER_Remove(s->piRootContainer, s->piFlashWdg);
  // The timer callback uses the player, so it has to be cancelled before the player goes.
  CALLBACK_Cancel(&s->acbGroup[0]);
  UT_Release(&s->piFlashWdg);
  UT_Release(&s->piSigCtl);
  UT_Release(&s->piFlashPlayer);
}

// Kept apart from the teardown because that step runs twice, while the test may end just once.
static void UTStates_End(CRVPSuite* s) { IUNITTEST_EndTest(s->piUnitTest); }

void CRVPSuite_TestStates(CRVPSuite* s) {
  IUNITTEST_SetTestName(s->piUnitTest, "States");
  // Starting with nState 0, the first round tests Resume and sets 1; the second tests Pause after
  // Stop and sets 0 again.
  IUNITTEST_AddTest(s->piUnitTest, UTStates_Setup, s, nullptr);
  IUNITTEST_AddTest(s->piUnitTest, UTStates_Teardown, s, nullptr);
  IUNITTEST_AddTest(s->piUnitTest, UTStates_Setup, s, nullptr);
  IUNITTEST_AddTest(s->piUnitTest, UTStates_Teardown, s, nullptr);
  IUNITTEST_AddTest(s->piUnitTest, UTStates_End, s, nullptr);
}
