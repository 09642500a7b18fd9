// The FlashFontFactory group: fourteen text movies compared at their first draw (draw-handler
// snapshot), then two text-input movies clicked and typed into and compared once the input is
// done (frame-model snapshot).
#include "FlashSuite.h"

namespace {

// Runs two passes over the same suite object, told apart by its snapshot flags. The first pass
// loads each text movie with bDrawSnap set and unloads it again.
// UTFlashFontFactory_UseModelListener then switches to bModelSnap, and a new player is set up for
// the input movies. Those are driven by a chain of timers in acbGroup: slot 0 clicks, slot 1
// types, slot 2 raises bModelAccept. The teardown between the passes must come before the second
// setup, as it drops the first player and widget.
void UTFlashFontFactory_OnEvent(CRVPSuite* s) {
  const int r = s->piFlashPlayer ? IFlashPlayer_OnEvent(s->piFlashPlayer, s->piSigCtl) : EBADPARM;
  UT_AssertSuccess(s, r, "UTFlashFontFactory_OnEvent: on event");
}

// Each slot holds one callback, so steps that may be pending together need different slots.
void Arm(CRVPSuite* s, int n, int32_t ms, void (*fn)(CRVPSuite*)) {
  CALLBACK_Init(&s->acbGroup[n], fn, s);
  ISHELL_SetTimerEx(UT_GetShell(s->piUnitTest), ms, &s->acbGroup[n]);
}

// Only the pointer to the name is stored, so it must outlive the step; the macro below passes
// string literals. Both names are set before the load, so they are in place when the movie first
// draws.
void MovieStep(CRVPSuite* s, const char* name, const char* movie) {
  s->pszImageName = name;
  s->pszTestName = name;
  UTFlash_LoadSWF(s, movie);
  UT_Message(s, name);
}

// The function's own name becomes the image and test name through #fn, so renaming a function here
// also changes the image name it is compared under.
#define FONT_MOVIE_STEP(fn, movie) \
  void fn(CRVPSuite* s) { MovieStep(s, #fn, movie); }
FONT_MOVIE_STEP(UTFlashFontFactory_YKSansBold, "media/yksans_yksansbold.swf")
FONT_MOVIE_STEP(UTFlashFontFactory_Sans, "media/sans.swf")
FONT_MOVIE_STEP(UTFlashFontFactory_Serif, "media/serif.swf")
FONT_MOVIE_STEP(UTFlashFontFactory_TypeWriter, "media/typewriter.swf")
FONT_MOVIE_STEP(UTFlashFontFactory_AdversarialPXF, "media/font_ad.swf")
FONT_MOVIE_STEP(UTFlashFontFactory_YksansAS, "media/yksans_as.swf")
FONT_MOVIE_STEP(UTFlashFontFactory_YKPXFAS, "media/ykpxf_as.swf")
FONT_MOVIE_STEP(UTFlashFontFactory_System, "media/system_as.swf")
FONT_MOVIE_STEP(UTFlashFontFactory_Adversarial, "media/font_ad2.swf")
FONT_MOVIE_STEP(UTFlashFontFactory_AlignByAS, "media/align_by_as.swf")
FONT_MOVIE_STEP(UTFlashFontFactory_AlignByTool, "media/align_by_tool.swf")
FONT_MOVIE_STEP(UTFlashFontFactory_SimpleAlignCenter, "media/simple_align_center.swf")
FONT_MOVIE_STEP(UTFlashFontFactory_SimpleAlignLeft, "media/simple_align_left.swf")
FONT_MOVIE_STEP(UTFlashFontFactory_SimpleAlignRight, "media/simple_align_right.swf")
#undef FONT_MOVIE_STEP

void UTFlashFontFactory_InputDone(CRVPSuite* s) {
  // Until this point the flag is FALSE, which keeps frames from before the end of typing out of
  // the comparison.
  s->bModelAccept = TRUE;
  for (KivCallback& cb : s->acbGroup) CALLBACK_Cancel(&cb);
}

// The results of the six keys are added up so that one assertion covers them: 0 means all
// succeeded. The result of the closing 0xE035 is not part of the sum. UTFlashFontFactory_InputDone
// is armed before the assertion, so the step still reaches its end when a key fails.
void UTFlashFontFactory_EnterKeys(CRVPSuite* s) {
  static const uint16_t kKeys[] = {0xE023, 0xE024, 0xE025, 0xE026, 0xE027, 0xE028};
  int sum = 0;
  for (uint16_t key : kKeys) sum += UTFlash_SendKey(s, key);
  UTFlash_SendKey(s, 0xE035);
  Arm(s, 2, 1000, UTFlashFontFactory_InputDone);
  UT_AssertSuccess(s, sum, "UTFlashFontFactory_EnterKeys");
}

void UTFlashFontFactory_PressEnter(CRVPSuite* s) {
  const int sum = UTFlash_PointerClickText(
      s->piFlashPlayer, "x=0000002d,y=000000b4,time=00005237,clkcnt=1,modifiers=0000000000000000");
  if (UT_AssertSuccess(s, sum, "UTFlashFontFactory_PressEnter:handle mouse event")) {
    Arm(s, 1, 1000, UTFlashFontFactory_EnterKeys);
  }
}

// Timed from the load, the click comes at 2000 ms, the keys at 3000 ms and the acceptance at 4000
// ms. The flag is lowered before loading because an earlier input step may have left it TRUE.
void UTFlashFontFactory_InputSans(CRVPSuite* s) {
  s->pszImageName = "UTFlashFontFactory_InputSans";
  s->pszTestName = "UTFlashFontFactory_InputSans";
  s->bModelAccept = FALSE;
  UTFlash_LoadSWF(s, "media/sans_input.swf");
  Arm(s, 0, 2000, UTFlashFontFactory_PressEnter);
  UT_Message(s, "UTFlashFontFactory_InputSans");
}

void UTFlashFontFactory_InputYksans(CRVPSuite* s) {
  s->pszImageName = "UTFlashFontFactory_InputYksans";
  s->pszTestName = "UTFlashFontFactory_InputYksans";
  s->bModelAccept = FALSE;
  UTFlash_LoadSWF(s, "media/yksans_input.swf");
  Arm(s, 0, 2000, UTFlashFontFactory_PressEnter);
  // Typing is armed here as well as by UTFlashFontFactory_PressEnter, so it does not depend on the
  // click succeeding.
  Arm(s, 1, 2000, UTFlashFontFactory_EnterKeys);
  UT_Message(s, "UTFlashFontFactory_InputYksans");
}

void UTFlashFontFactory_UseModelListener(CRVPSuite* s) {
  s->bModelSnap = TRUE;
  s->bDrawSnap = FALSE;
  s->bModelFilter = TRUE;
  IDrawHandler* dh = nullptr;
  if (s->piRootWidget &&
      IWIDGET_QueryInterface(s->piRootWidget, KIVIID_DRAWHANDLER, &dh) == SUCCESS) {
    // Detaches the draw handler, since this pass compares through the frame model. The interface
    // obtained by the query is then released.
    IDRAWHANDLER_SetHandler(dh, nullptr);
    UT_Release(&dh);
  }
  IUTSTEP_WaitMs(UT_GetStep(s->piUnitTest), 1000);
}

void UTFlashFontFactory_Unload(CRVPSuite* s) { UTFlash_UnloadSWF(s); }
void UTFlashFontFactory_Setup(CRVPSuite* s) { UTFlash_Setup(s); }

void UTFlashFontFactory_Teardown(CRVPSuite* s) {
  // Pending callbacks use the player, so they are cancelled before it is dropped.
  for (KivCallback& cb : s->acbGroup) CALLBACK_Cancel(&cb);
  UTFlash_DropSignal(s);
  UTFlash_DropPlayerAndWidget(s);
  s->pszImageName = nullptr;
  s->pszTestName = nullptr;
}

void UTFlashFontFactory_End(CRVPSuite* s) {
  s->bModelSnap = FALSE;
  s->bDrawSnap = FALSE;
  s->bModelFilter = FALSE;
  IUNITTEST_EndTest(s->piUnitTest);
}

}  // namespace

void CRVPSuite_TestFlashFontFactory(CRVPSuite* s) {
  IUnitTest* ut = s->piUnitTest;
  IUNITTEST_SetTestName(ut, "FlashFontFactory");
  s->bModelSnap = FALSE;
  s->bModelFilter = FALSE;
  s->bDrawSnap = TRUE;
  // Setup and event registration run directly here for the first pass, before any queued step. The
  // second pass needs them as queued steps, because the player must be created after the teardown.
  UTFlash_Setup(s);
  UTFlashFontFactory_OnEvent(s);
  static void (*const kMovies[])(CRVPSuite*) = {
      UTFlashFontFactory_YKSansBold,      UTFlashFontFactory_Sans,
      UTFlashFontFactory_Serif,           UTFlashFontFactory_TypeWriter,
      UTFlashFontFactory_AdversarialPXF,  UTFlashFontFactory_YksansAS,
      UTFlashFontFactory_YKPXFAS,         UTFlashFontFactory_System,
      UTFlashFontFactory_Adversarial,     UTFlashFontFactory_AlignByAS,
      UTFlashFontFactory_AlignByTool,     UTFlashFontFactory_SimpleAlignCenter,
      UTFlashFontFactory_SimpleAlignLeft, UTFlashFontFactory_SimpleAlignRight};
  // Fourteen movies with an unload each give 28 steps; the ten added below bring the group to 38.
  for (auto movie : kMovies) {
    IUNITTEST_AddTest(ut, movie, s, nullptr);
    IUNITTEST_AddTest(ut, UTFlashFontFactory_Unload, s, nullptr);
  }
  IUNITTEST_AddTest(ut, UTFlashFontFactory_Teardown, s, nullptr);
  IUNITTEST_AddTest(ut, UTFlashFontFactory_UseModelListener, s, nullptr);
  IUNITTEST_AddTest(ut, UTFlashFontFactory_Setup, s, nullptr);
  IUNITTEST_AddTest(ut, UTFlashFontFactory_OnEvent, s, nullptr);
  IUNITTEST_AddTest(ut, UTFlashFontFactory_InputSans, s, nullptr);
  IUNITTEST_AddTest(ut, UTFlashFontFactory_Unload, s, nullptr);
  IUNITTEST_AddTest(ut, UTFlashFontFactory_InputYksans, s, nullptr);
  IUNITTEST_AddTest(ut, UTFlashFontFactory_Unload, s, nullptr);
  IUNITTEST_AddTest(ut, UTFlashFontFactory_Teardown, s, nullptr);
  IUNITTEST_AddTest(ut, UTFlashFontFactory_End, s, nullptr);
}
