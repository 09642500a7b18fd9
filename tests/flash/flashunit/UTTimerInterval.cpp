// The TimerInterval group: the player setting `timerInterval` accepts a text that reads as 1 to
// 100000 and refuses every other value.
#include "FlashSuite.h"

// Sets the interval at different moments of a player's life and derives the expected answer from
// the text itself. The first three rounds load and unload a movie: with no interval set, with one
// set before the load, and with one set after it. Four invalid texts follow once the last movie is
// unloaded. The steps share one player, created before they are queued and dropped by the
// teardown.
static void UTTimerInterval_SetTimerInterval(CRVPSuite* s, const char* text) {
  // ATOI must not be given null, so null counts as 0, which lies outside the accepted range. The
  // null itself is still passed to the setting below.
  const int value = text ? ATOI(text) : 0;
  ISettings* settings = nullptr;
  const int q = s->piFlashPlayer
                    ? IFlashPlayer_QueryInterface(s->piFlashPlayer, KIVIID_SETTINGS, &settings)
                    : EBADPARM;
  if (UT_AssertSuccess(s, q, "UTTimerInterval_SetTimerInterval:IFlashPlayer_QueryInterface")) {
    const int r = ISettings_Set(settings, "timerInterval", text);
    // "100" and "300" read as 100 and 300 and must be accepted; "aaa" and "0" read as 0 and "-300"
    // as -300, so these must be refused.
    if (value >= 1 && value <= 100000) {
      UT_AssertSuccess(s, r, "UTTimerInterval_SetTimerInterval:ISettings_Set timerInterval");
    } else {
      // A null argument for %s is undefined in C, hence the substitute text.
      DBGPRINTF("failed interval %s", text ? text : "(null)");
      UT_AssertFailure(s, r,
                       "UTTimerInterval_SetTimerInterval:ISettings_Set invalid timerInterval");
    }
  }
  UT_Release(&settings);
}

static void UTTimerInterval_FirstLoad(CRVPSuite* s) {
  UTFlash_LoadSWF(s, "media/ball.swf");
  UT_Message(s, "UTTimerInterval_FirstLoad");
}

// Each unload follows a load: the player must have reported that movie loaded during the wait.
static void UTTimerInterval_UnloadSWF(CRVPSuite* s) {
  // The assertion runs only when the flag is clear, so it can only report a failure. The unload is
  // tried either way.
  if (!s->bDone) UT_AssertTrue(s, FALSE, "UTTimerInterval_UnloadSWF: movie loaded");
  const int r = s->piFlashPlayer ? IFlashPlayer_Unload(s->piFlashPlayer) : EBADPARM;
  UT_AssertSuccess(s, r, "UTTimerInterval_UnloadSWF: Unload");
}

static void UTTimerInterval_SecondLoad(CRVPSuite* s) {
  UTTimerInterval_SetTimerInterval(s, "100");
  // Here the interval is already in place when the movie loads; the third load reverses the order.
  UTFlash_LoadSWF(s, "media/ball.swf");
  UT_Message(s, "UTTimerInterval_SecondLoad");
}

static void UTTimerInterval_ThirdLoad(CRVPSuite* s) {
  UTFlash_LoadSWF(s, "media/ball.swf");
  UTTimerInterval_SetTimerInterval(s, "300");
  UT_Message(s, "UTTimerInterval_ThirdLoad");
}

static void UTTimerInterval_InvalidTimer(CRVPSuite* s) {
  DBGPRINTF("set timer to aaa");
  UTTimerInterval_SetTimerInterval(s, "aaa");
  UT_Message(s, "UTTimerInterval_InvalidTimer");
}

static void UTTimerInterval_NullTimer(CRVPSuite* s) {
  DBGPRINTF("set timer to NULL");
  UTTimerInterval_SetTimerInterval(s, nullptr);
  UT_Message(s, "UTTimerInterval_NullTimer");
}

static void UTTimerInterval_ZeroTimer(CRVPSuite* s) {
  UTTimerInterval_SetTimerInterval(s, "0");
  UT_Message(s, "UTTimerInterval_ZeroTimer");
}

static void UTTimerInterval_NegativeTimer(CRVPSuite* s) {
  UTTimerInterval_SetTimerInterval(s, "-300");
  // Last use of the player before the teardown; the result of Stop is not checked.
  if (s->piFlashPlayer) IFlashPlayer_Stop(s->piFlashPlayer);
  UT_Message(s, "UTTimerInterval_NegativeTimer");
}

static void UTTimerInterval_Teardown(CRVPSuite* s) {
  UTFlash_DropSignal(s);
  UTFlash_DropPlayerAndWidget(s);
}

static void UTTimerInterval_End(CRVPSuite* s) { IUNITTEST_EndTest(s->piUnitTest); }

void CRVPSuite_TestTimerInterval(CRVPSuite* s) {
  IUnitTest* ut = s->piUnitTest;
  IUNITTEST_SetTestName(ut, "TimerInterval");
  s->bModelSnap = FALSE;
  // Runs at once rather than as a queued step, because the result of hooking up the player decides
  // which steps are added.
  UTFlash_Setup(s);
  const int r = s->piFlashPlayer ? IFlashPlayer_OnEvent(s->piFlashPlayer, s->piSigCtl) : EBADPARM;
  // If the hook-up fails, none of the loading or setting steps are queued.
  if (UT_AssertSuccess(s, r, "TestTimerInterval: on event")) {
    IUNITTEST_AddTest(ut, UTTimerInterval_FirstLoad, s, nullptr);
    IUNITTEST_AddTest(ut, UTTimerInterval_UnloadSWF, s, nullptr);
    IUNITTEST_AddTest(ut, UTTimerInterval_SecondLoad, s, nullptr);
    IUNITTEST_AddTest(ut, UTTimerInterval_UnloadSWF, s, nullptr);
    IUNITTEST_AddTest(ut, UTTimerInterval_ThirdLoad, s, nullptr);
    IUNITTEST_AddTest(ut, UTTimerInterval_UnloadSWF, s, nullptr);
    IUNITTEST_AddTest(ut, UTTimerInterval_InvalidTimer, s, nullptr);
    IUNITTEST_AddTest(ut, UTTimerInterval_NullTimer, s, nullptr);
    IUNITTEST_AddTest(ut, UTTimerInterval_ZeroTimer, s, nullptr);
    IUNITTEST_AddTest(ut, UTTimerInterval_NegativeTimer, s, nullptr);
  }
  // Outside the condition, so the objects are dropped and the test is ended even when the hook-up
  // failed.
  IUNITTEST_AddTest(ut, UTTimerInterval_Teardown, s, nullptr);
  IUNITTEST_AddTest(ut, UTTimerInterval_End, s, nullptr);
}
