// The InvalidURLContent group (registered by the test-only variant): a movie URL whose host no
// name service resolves must be accepted and reported as a failed load through a player event.
#include "FlashSuite.h"

// The scheme and a single bare label as the host, which does not resolve.
static const char kInvalidURL[] = "http://flashunitnohost";

static void UTInvalidURLContent_OnEvent(CRVPSuite* s) {
  uint32_t bits = 0;
  const int r = IFlashPlayer_GetEvent(s->piFlashPlayer, &bits);
  if (UT_AssertSuccess(s, r, "IFlashPlayer_GetEvent")) {
    if (r == SUCCESS) {
      if (bits & FLASH_EVT_LOADED) {
        IFlashPlayer_Play(s->piFlashPlayer);
      } else if ((bits & FLASH_EVT_LOADFAILED) && (bits & FLASH_EVT_EXIT)) {
        DBGPRINTF("Caught an invalid URL, Load failed and exit.\n");
      }
    }
    ISIGNALCTL_Enable(s->piSigCtl);
  }
  IUTSTEP_Continue(UT_GetStep(s->piUnitTest));
}

static void UTInvalidURLContent_Continue(CRVPSuite* s) {
  IFlashPlayer_OnEvent(s->piFlashPlayer, s->piSigCtl);
  int r = IFlashPlayer_LoadURL(s->piFlashPlayer, kInvalidURL);
  if (r == FLASH_LOAD_OK) r = SUCCESS;
  if (UT_AssertSuccess(s, r, "UTInvalidURLContent_Setup: load URL")) {
    IUTSTEP_Wait(UT_GetStep(s->piUnitTest));
  }
}

static void UTInvalidURLContent_Setup(CRVPSuite* s) {
  UTFlash_StandaloneSetup(
      s, "UTInvalidURLContent_Setup: ", reinterpret_cast<PFNSIGNAL>(UTInvalidURLContent_OnEvent),
      UTInvalidURLContent_Continue);
}

static void UTInvalidURLContent_Teardown(CRVPSuite* s) {
  if (s->piFlashWdg && s->piRootContainer) IROOTCONTAINER_Remove(s->piRootContainer, s->piFlashWdg);
  UT_Release(&s->piFlashWdg);
  UT_Release(&s->piSigCtl);
  UT_Release(&s->piFlashPlayer);
  IUNITTEST_EndTest(s->piUnitTest);
}

void CRVPSuite_TestInvalidURLContent(CRVPSuite* s) {
  IUNITTEST_SetTestName(s->piUnitTest, "InvalidURLContent");
  IUNITTEST_AddTest(s->piUnitTest, UTInvalidURLContent_Setup, s, nullptr);
  IUNITTEST_AddTest(s->piUnitTest, UTInvalidURLContent_Teardown, s, nullptr);
}
