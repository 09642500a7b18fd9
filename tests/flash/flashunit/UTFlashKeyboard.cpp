// The FlashKeyboard group: the text-controller setting is offered a missing, a malformed and two
// class-ID values, then a text-input movie is clicked into and typed into, and the widget's area
// is compared once the typing is done.
#include "FlashSuite.h"

namespace {

// Drives one text-input movie through a chain of timers, each link armed by the one before. From
// the load, the click comes at 1000 ms, the keys at 2000 ms and the stop at 4000 ms. A failed
// click or key ends the chain, leaving bModelAccept FALSE. The widget, signal and event
// registration are prepared directly in the entry function, before the queued steps run.
void UTFlashKeyboard_TimeToFinish(CRVPSuite* s) {
  UT_AssertSuccess(s, IFlashPlayer_Stop(s->piFlashPlayer), "UTFlashKeyboard: TimeToFinish Stop");
}

void UTFlashKeyboard_PressKeys(CRVPSuite* s) {
  static const uint16_t kKeys[] = {0xE030, 0xE022, 0xE023, 0xE024, 0xE025, 0xE026, 0xE030,
                                   0xE027, 0xE028, 0xE029, 0xE02A, 0xE021, 0xE02B, 0xE02C,
                                   0xE02E, 0xE02F, 0xE031, 0xE032, 0xE033, 0xE034, 0xE035};
  static_assert(sizeof kKeys / sizeof kKeys[0] == 21, "the 21 keys typed");
  // Adding the results lets one assertion cover all the keys; 0 means each was taken.
  int sum = 0;
  for (uint16_t key : kKeys) sum += UTFlash_SendKey(s, key);
  if (!UT_AssertSuccess(s, sum, "UTFlashKeyboard::EnterKeys")) return;
  // Raised only after the last key, so frames drawn during typing are not the ones compared.
  s->bModelAccept = TRUE;
  CALLBACK_Init(&s->acbGroup[2], UTFlashKeyboard_TimeToFinish, s);
  ISHELL_SetTimerEx(UT_GetShell(s->piUnitTest), 2000, &s->acbGroup[2]);
}

void UTFlashKeyboard_TimeCB(CRVPSuite* s) {
  // The coordinates are hexadecimal: 0x25, 0x5e is 37, 94, inside the 176 by 116 widget.
  const int sum = UTFlash_PointerClickText(
      s->piFlashPlayer, "x=00000025,y=0000005e,time=00005237,clkcnt=1,modifiers=0000000000000000,");
  if (!UT_AssertSuccess(s, sum, "UTFlashKeyboard: TimeCB handle mouse event")) return;
  CALLBACK_Init(&s->acbGroup[1], UTFlashKeyboard_PressKeys, s);
  ISHELL_SetTimerEx(UT_GetShell(s->piUnitTest), 1000, &s->acbGroup[1]);
}

// A missing widget or container is reported as EBADPARM through the assertion instead of being
// used.
void UTFlashKeyboard_Setup(CRVPSuite* s) {
  if (!s->piFlashWdg) {
    UT_AssertSuccess(s, EBADPARM, "UTFlashKeyboard_Setup: Root Container insert");
    return;
  }
  UTFlash_SetExtProperty(s->piFlashWdg, 1);
  UTFlash_SetProperty(s->piFlashWdg, FLASHPROP_272, 255);
  WExtent e = {176, 116};
  IWIDGET_SetExtent(s->piFlashWdg, &e);
  WidgetPos pos = {0, 0, TRUE};
  const int r = s->piRootContainer
                    ? IROOTCONTAINER_Insert(s->piRootContainer, s->piFlashWdg, nullptr, &pos)
                    : EBADPARM;
  UT_AssertSuccess(s, r, "UTFlashKeyboard_Setup: Root Container insert");
}

void UTFlashKeyboard_EnterKeys(CRVPSuite* s) {
  s->pszImageName = "UTFlashKeyboard:EnterKeys";
  s->pszTestName = "UTFlashKeyboard_EnterKeys";
  // Exactly fits "0x", eight digits and the terminator: 2 + 8 + 1 = 11.
  char cls[11];
  UTFlash_SetTextController(s, nullptr);
  UTFlash_SetTextController(s, "aaaa");
  SNPRINTF(cls, sizeof cls, "0x%08x", KIVCLSID_FLASHPLAYER);
  UTFlash_SetTextController(s, cls);
  SNPRINTF(cls, sizeof cls, "0x%08x", 0x010551C7u);
  // The last value offered before the load, so the unusable ones above come first and this one
  // must stay last.
  UTFlash_SetTextController(s, cls);
  UTFlash_LoadSWF(s, "media/textinput.swf");
  CALLBACK_Init(&s->acbGroup[0], UTFlashKeyboard_TimeCB, s);
  ISHELL_SetTimerEx(UT_GetShell(s->piUnitTest), 1000, &s->acbGroup[0]);
}

void UTFlashKeyboard_Teardown(CRVPSuite* s) {
  // The callbacks use the player, so none may remain pending when it is dropped below.
  for (KivCallback& cb : s->acbGroup) CALLBACK_Cancel(&cb);
  UTFlash_DropSignal(s);
  UTFlash_DropPlayerAndWidget(s);
  s->pszImageName = nullptr;
  s->pszTestName = nullptr;
}

void UTFlashKeyboard_End(CRVPSuite* s) { IUNITTEST_EndTest(s->piUnitTest); }

}  // namespace

void CRVPSuite_TestFlashKeyboard(CRVPSuite* s) {
  IUnitTest* ut = s->piUnitTest;
  s->bModelSnap = TRUE;
  s->bModelFilter = TRUE;
  s->bModelAccept = FALSE;
  UTFlash_Init(s);
  UTFlashKeyboard_Setup(s);
  UTFlash_CreateSignalNotify(s);
  const int r = s->piFlashPlayer ? IFlashPlayer_OnEvent(s->piFlashPlayer, s->piSigCtl) : EBADPARM;
  // If registration fails, the input step is left out, but teardown and end are still queued so
  // the group finishes.
  if (UT_AssertSuccess(s, r, "UTFlashSharedObject_OnEvent:OnEvent")) {
    IUNITTEST_SetTestName(ut, "FlashKeyboard");
    IUNITTEST_AddTest(ut, UTFlashKeyboard_EnterKeys, s, nullptr);
  }
  IUNITTEST_AddTest(ut, UTFlashKeyboard_Teardown, s, nullptr);
  IUNITTEST_AddTest(ut, UTFlashKeyboard_End, s, nullptr);
}
