// The Events group (registered by the test-only variant): three bad inputs in turn (a missing
// file, a corrupted movie, a text file), each of which the player must report as a failed load:
// event bit 0x2 alone.
#include "FlashSuite.h"

static void UTEvents_OnEvent(CRVPSuite* s) {
  // The wait ends before the judgement, so a failed judgement still lets the group go on.
  IUTSTEP_Continue(UT_GetStep(s->piUnitTest));
  uint32_t bits = 0;
  if (!UT_AssertSuccess(s, IFlashPlayer_GetEvent(s->piFlashPlayer, &bits),
                        "IFlashPlayer_GetEvent")) {
    return;
  }
  UT_AssertTrue(s, bits == FLASH_EVT_LOADFAILED, "OnEvent: GetEvent");
}

static void UTEvents_Load(CRVPSuite* s) {
  IFlashPlayer_OnEvent(s->piFlashPlayer, s->piSigCtl);
  const char* input;
  if (s->nState == 1) {
    input = "media/corruptedworld.swf";
    s->nState = 2;
  } else if (s->nState == 2) {
    input = "media/world.txt";
    s->nState = 0;
  } else {
    input = "media/nofile.swf";
    ++s->nState;
  }
  int r = IFlashPlayer_LoadURL(s->piFlashPlayer, input);
  if (r == FLASH_LOAD_OK) r = SUCCESS;
  if (UT_AssertSuccess(s, r, "UTEvents_Setup: LoadURL")) IUTSTEP_Wait(UT_GetStep(s->piUnitTest));
}

static void UTEvents_Setup(CRVPSuite* s) {
  UTFlash_StandaloneSetup(s, "UTEvents_Setup: ", reinterpret_cast<PFNSIGNAL>(UTEvents_OnEvent),
                          UTEvents_Load);
}

static void UTEvents_Teardown(CRVPSuite* s) {
  if (s->piFlashWdg && s->piRootContainer) IROOTCONTAINER_Remove(s->piRootContainer, s->piFlashWdg);
  UTFlash_DropSignal(s);
  UT_Release(&s->piFlashWdg);
  UT_Release(&s->piFlashPlayer);
}

static void UTEvents_End(CRVPSuite* s) { IUNITTEST_EndTest(s->piUnitTest); }

void CRVPSuite_TestEvents(CRVPSuite* s) {
  IUNITTEST_SetTestName(s->piUnitTest, "Events");
  for (int i = 0; i < 3; ++i) {
    IUNITTEST_AddTest(s->piUnitTest, UTEvents_Setup, s, nullptr);
    IUNITTEST_AddTest(s->piUnitTest, UTEvents_Teardown, s, nullptr);
  }
  IUNITTEST_AddTest(s->piUnitTest, UTEvents_End, s, nullptr);
}
