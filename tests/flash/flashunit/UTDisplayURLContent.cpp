// The DisplayURLContent group (registered by the test-only variant): a movie fetched over HTTP
// plays, and the screen is compared five seconds after the player's event. The server is a
// setting: FLASHUNIT_URL_HOST, the local machine unless the build names another host.
#include "FlashSuite.h"

#ifndef FLASHUNIT_URL_HOST
#define FLASHUNIT_URL_HOST "127.0.0.1"
#endif

static const char kMovieURL[] = "http://" FLASHUNIT_URL_HOST "/speechbank/world.swf";

static void UTDisplayURLContent_TimerCB(CRVPSuite* s) {
  IUTSTEP_Continue(UT_GetStep(s->piUnitTest));
  UTRect rc;
  if (UTFlash_GetWidgetRect(s, &rc) != SUCCESS) {
    UT_FrameworkError(s, "AsyncSnapShot/GetRect");
  } else {
    IUNITTEST_CompareImageAsync(s->piUnitTest, &rc, "UTDisplayURLContent_TimerCB",
                                "UTDisplayURLContent_TimerCB", __FILE_NAME__, __LINE__);
  }
}

static void UTDisplayURLContent_OnEvent(CRVPSuite* s) {
  // Each event restarts the count.
  ISHELL_SetTimer(UT_GetShell(s->piUnitTest), 5000, UTDisplayURLContent_TimerCB, s);
  uint32_t bits = 0;
  const int r = IFlashPlayer_GetEvent(s->piFlashPlayer, &bits);
  if (!UT_AssertSuccess(s, r, "OnEvent: GetEvent")) return;
  if (bits & FLASH_EVT_LOADED) IFlashPlayer_Play(s->piFlashPlayer);
}

static void UTDisplayURLContent_Load(CRVPSuite* s) {
  IFlashPlayer_OnEvent(s->piFlashPlayer, s->piSigCtl);
  IFlashPlayer_LoadURL(s->piFlashPlayer, kMovieURL);
  IUTSTEP_Wait(UT_GetStep(s->piUnitTest));
}

static void UTDisplayURLContent_Setup(CRVPSuite* s) {
  UTFlash_StandaloneSetup(
      s, "UTDisplayURLContent_Setup: ", reinterpret_cast<PFNSIGNAL>(UTDisplayURLContent_OnEvent),
      UTDisplayURLContent_Load);
}

static void UTDisplayURLContent_Teardown(CRVPSuite* s) {
  if (s->piFlashWdg && s->piRootContainer) IROOTCONTAINER_Remove(s->piRootContainer, s->piFlashWdg);
  UT_Release(&s->piFlashWdg);
  UT_Release(&s->piSigCtl);
  UT_Release(&s->piFlashPlayer);
  IUNITTEST_EndTest(s->piUnitTest);
}

void CRVPSuite_TestDisplayURLContent(CRVPSuite* s) {
  IUNITTEST_SetTestName(s->piUnitTest, "DisplayURLContent");
  IUNITTEST_AddTest(s->piUnitTest, UTDisplayURLContent_Setup, s, nullptr);
  IUNITTEST_AddTest(s->piUnitTest, UTDisplayURLContent_Teardown, s, nullptr);
}
