// The TouchScreenSupport group: taps on a button movie, a slider drag, left and right button
// clicks and two adversarial taps; each step passes when the player accepts all its events.
#include "FlashSuite.h"

namespace {

// A pointer event the step builds itself: the text's length plus its terminator.
int SendPointer(CRVPSuite* s, KivEvent evt, const char* text) {
  // Without a player the result is EBADPARM, which makes the caller's sum of codes differ from
  // SUCCESS. The handled flag is discarded: a step judges whether the player took the event, not
  // whether the movie used it.
  if (!s->piFlashPlayer) return EBADPARM;
  boolean handled = FALSE;
  return IFlashPlayer_HandleEvent(s->piFlashPlayer, evt, static_cast<uint16_t>(STRLEN(text) + 1),
                                  text, &handled);
}

// Opens each of the four rounds, because the teardown before it has dropped the player and the
// signal.
void UTTouchScreenSupport_Init(CRVPSuite* s) {
  UTFlash_Setup(s);
  const int r = s->piFlashPlayer ? IFlashPlayer_OnEvent(s->piFlashPlayer, s->piSigCtl) : EBADPARM;
  UT_AssertSuccess(s, r, "UTTouchScreenSupport_Init: on event");
}

// Common first half of a round: clears the names kept on the suite, loads the movie and holds the
// step for 500 ms, so that the pointer events of the next step meet a movie that has had time to
// start.
void LoadStep(CRVPSuite* s, const char* movie, const char* name) {
  s->pszImageName = nullptr;
  s->pszTestName = nullptr;
  UTFlash_LoadSWF(s, movie);
  IUTSTEP_WaitMs(UT_GetStep(s->piUnitTest), 500);
  UT_Message(s, name);
}

void UTTouchScreenSupport_PointerTouchEvents(CRVPSuite* s) {
  LoadStep(s, "media/touch_buttons.swf", "UTTouchScreenSupport_PointerTouchEvents");
}
void UTTouchScreenSupport_PointerMoveEvents(CRVPSuite* s) {
  LoadStep(s, "media/slider.swf", "UTTouchScreenSupport_PointerMoveEvents");
}
void UTTouchScreenSupport_MouseClickEvents(CRVPSuite* s) {
  LoadStep(s, "media/touch_buttons.swf", "UTTouchScreenSupport_MouseClickEvents");
}
void PointerMouseAdversarial(CRVPSuite* s) {
  LoadStep(s, "media/touch_buttons.swf", "PointerMouseAdversarial");
}

// The point (150, 150) is the one the left click uses later, there written in hexadecimal.
void UTTouchScreenSupport_TimerCBPauseButton(CRVPSuite* s) {
  UT_AssertSuccess(s, UTFlash_PointerClick(s, 150, 150),
                   "UTTouchScreenSupport_TimerCBPauseButton:pause button");
  // The wait is requested even after a failed click, unlike in the slider and left-click steps,
  // which wait only on success.
  IUTSTEP_WaitMs(UT_GetStep(s->piUnitTest), 500);
}

void UTTouchScreenSupport_TimerCBPlayButton(CRVPSuite* s) {
  UT_AssertSuccess(s, UTFlash_PointerClick(s, 50, 150),
                   "UTTouchScreenSupport_TimerCBPlayButton:press play button");
  IUTSTEP_WaitMs(UT_GetStep(s->piUnitTest), 500);
}

// Drags along one horizontal line: the pen goes down at x 0x1E = 30, moves to 0x7D = 125 and is
// lifted there, with y at 0x5F = 95 throughout.
void UTTouchScreenSupport_TimeCBMoveSlider(CRVPSuite* s) {
  static const char kDown[] =
      "x=0000001E,y=0000005F,time=00005237,clkcnt=1,modifiers=0000000000000000,";
  static const char kAt[] =
      "x=0000007D,y=0000005F,time=00005237,clkcnt=1,modifiers=0000000000000000,";
  // Adding the codes lets one assertion cover the whole gesture. It relies on SUCCESS being 0:
  // three accepted events add up to 0, and a single refused one leaves its code in the sum.
  int sum = SendPointer(s, EVT_PEN_DOWN, kDown);
  sum += SendPointer(s, EVT_PEN_MOVE, kAt);
  sum += SendPointer(s, EVT_PEN_UP, kAt);
  if (UT_AssertSuccess(s, sum, "UTTouchScreenSupport: TimeCBMoveSlider handle move event")) {
    IUTSTEP_WaitMs(UT_GetStep(s->piUnitTest), 1000);
  }
}

// Only the slider round has this step; the other three go from their last pointer event straight
// to the teardown, without stopping the movie first.
void UTTouchScreenSupport_EndTestCase(CRVPSuite* s) {
  const int r = s->piFlashPlayer ? IFlashPlayer_Stop(s->piFlashPlayer) : EBADPARM;
  UT_AssertSuccess(s, r, "EndTestCase:IFlashPlayer_Stop");
  IUTSTEP_Continue(UT_GetStep(s->piUnitTest));
}

// Presses and releases at 0x96 = 150 in both directions, the point of the earlier pause tap, but
// with event texts built here instead of through UTFlash_PointerClick.
void UTTouchScreenSupport_TimerCBMouseLClickPause(CRVPSuite* s) {
  static const char kAt[] =
      "x=00000096,y=00000096,time=00005237,clkcnt=1,modifiers=0000000000000000,";
  int sum = SendPointer(s, EVT_PEN_DOWN, kAt);
  sum += SendPointer(s, EVT_PEN_UP, kAt);
  if (UT_AssertSuccess(s, sum,
                       "UTTouchScreenSupport_TimerCBMouseLClickPause: handle LButton event")) {
    IUTSTEP_WaitMs(UT_GetStep(s->piUnitTest), 1000);
  }
}

// Uses the point of the earlier play tap, x 0x32 = 50 and y 0x96 = 150, but sends two other event
// codes, given as plain numbers, in place of the pen events.
void UTTouchScreenSupport_TimerCBMouseRClickPlay(CRVPSuite* s) {
  static const char kAt[] =
      "x=00000032,y=00000096,time=00005237,clkcnt=1,modifiers=0000000000000000,";
  int sum = SendPointer(s, 0x5A1, kAt);
  sum += SendPointer(s, 0x5A2, kAt);
  UT_AssertSuccess(s, sum, "UTTouchScreenSupport_TimerCBMouseRClickPlay:handle RButton event");
}

// Taps the corner (0, 0); an accepted event is enough to pass, whatever the movie does with it.
void UTTouchScreenSupport_TimerCBPointerAdversarial(CRVPSuite* s) {
  if (UT_AssertSuccess(s, UTFlash_PointerClick(s, 0, 0),
                       "UTTouchScreenSupport_TimerCBPointerAdversarial:click(0,0)")) {
    IUTSTEP_WaitMs(UT_GetStep(s->piUnitTest), 1000);
  }
}

// Presses and releases at 0x38 = 56 in both directions, away from the two button points used in
// the earlier rounds.
void UTTouchScreenSupport_TimerCBMouseAdversarial(CRVPSuite* s) {
  static const char kAt[] =
      "x=00000038,y=00000038,time=00005237,clkcnt=1,modifiers=0000000000000000,";
  int sum = SendPointer(s, EVT_PEN_DOWN, kAt);
  sum += SendPointer(s, EVT_PEN_UP, kAt);
  UT_AssertSuccess(s, sum, "UTTouchScreenSupport: TimerCBMouseAdversarial handle pointer event");
}

// Drops the signal before the player and clears the shared names, so that the next round or group
// starts without them.
void UTTouchScreenSupport_Teardown(CRVPSuite* s) {
  UTFlash_DropSignal(s);
  UTFlash_DropPlayerAndWidget(s);
  s->pszImageName = nullptr;
  s->pszTestName = nullptr;
}

void UTTouchScreenSupport_End(CRVPSuite* s) { IUNITTEST_EndTest(s->piUnitTest); }

}  // namespace

void CRVPSuite_TestTouchScreenSupport(CRVPSuite* s) {
  IUnitTest* ut = s->piUnitTest;
  // Set before any step is queued, so both flags already hold when the first Init runs.
  s->bModelSnap = FALSE;
  s->bDrawSnap = FALSE;
  IUNITTEST_SetTestName(ut, "TouchScreenSupport");
  // Four rounds of five steps, each from Init to Teardown, and one closing step. A round needs its
  // own order: the movie must be loaded before the events, and the teardown must come before the
  // next Init.
  static void (*const kSteps[])(CRVPSuite*) = {UTTouchScreenSupport_Init,
                                               UTTouchScreenSupport_PointerTouchEvents,
                                               UTTouchScreenSupport_TimerCBPauseButton,
                                               UTTouchScreenSupport_TimerCBPlayButton,
                                               UTTouchScreenSupport_Teardown,
                                               UTTouchScreenSupport_Init,
                                               UTTouchScreenSupport_PointerMoveEvents,
                                               UTTouchScreenSupport_TimeCBMoveSlider,
                                               UTTouchScreenSupport_EndTestCase,
                                               UTTouchScreenSupport_Teardown,
                                               UTTouchScreenSupport_Init,
                                               UTTouchScreenSupport_MouseClickEvents,
                                               UTTouchScreenSupport_TimerCBMouseLClickPause,
                                               UTTouchScreenSupport_TimerCBMouseRClickPlay,
                                               UTTouchScreenSupport_Teardown,
                                               UTTouchScreenSupport_Init,
                                               PointerMouseAdversarial,
                                               UTTouchScreenSupport_TimerCBPointerAdversarial,
                                               UTTouchScreenSupport_TimerCBMouseAdversarial,
                                               UTTouchScreenSupport_Teardown,
                                               UTTouchScreenSupport_End};
  // 4 x 5 + 1 = 21. Adding or removing a step stops the build until this count is changed too.
  static_assert(sizeof kSteps / sizeof kSteps[0] == 21, "the group's 21 steps");
  for (auto step : kSteps) IUNITTEST_AddTest(ut, step, s, nullptr);
}
