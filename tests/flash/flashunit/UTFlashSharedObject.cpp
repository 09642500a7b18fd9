// The FlashSharedObject group: one movie loaded three times stores what was typed into its shared
// object, shows it after a reload, and deletes it; each load is compared once the movie redrew
// after the group's last input.
#include "FlashSuite.h"

namespace {

// Holds the timers for a group that loads the same movie in three steps, with an unload after
// each. The first step clicks, types and clicks again, the second only shows the movie, and the
// third clicks to delete. The steps depend on their order, since each works on what the previous
// one left in the shared object. bModelAccept is raised just before the last click of a step that
// sends input, and the timers live in the test context instead of the suite's acbGroup.
struct UTFlashSharedObjectCtx {
  // Slot 0 starts the action after a load, slot 1 types or ends the delete step, slot 2 makes the
  // finishing click and slot 3 ends the first step.
  KivCallback acb[4];
};
#if UINTPTR_MAX == 0xFFFFFFFFu
// Four callbacks of 28 bytes each: 4 * 28 = 112.
static_assert(sizeof(UTFlashSharedObjectCtx) == 112,
              "the group context is 112 bytes on the 32-bit platform");
#endif

UTFlashSharedObjectCtx* Ctx(CRVPSuite* s) {
  return static_cast<UTFlashSharedObjectCtx*>(UT_GetContext(s->piUnitTest));
}

// Uses the context without a null check, so it may be called only from steps queued after the
// context was created.
void Arm(CRVPSuite* s, int n, int32_t ms, void (*fn)(CRVPSuite*)) {
  KivCallback* cb = &Ctx(s)->acb[n];
  CALLBACK_Init(cb, fn, s);
  ISHELL_SetTimerEx(UT_GetShell(s->piUnitTest), ms, cb);
}

// A click with the text's length, its terminator not counted.
int Click(CRVPSuite* s, const char* text) {
  return UTFlash_PointerClickText(s->piFlashPlayer, text);
}

// Serves both as the teardown's clean-up and as the last timer of each step. The null check
// matters for teardown, which is queued even when the context could not be created.
void UTFlashSharedObject_CancelTimers(CRVPSuite* s) {
  UTFlashSharedObjectCtx* c = Ctx(s);
  if (!c) return;
  for (KivCallback& cb : c->acb) CALLBACK_Cancel(&cb);
}

void UTFlashSharedObject_TimeToFinish(CRVPSuite* s) {
  // Raised before the click, so the redraw that the click causes is already accepted.
  s->bModelAccept = TRUE;
  const int r =
      Click(s, "x=00000010,y=00000046,time=00005237,clkcnt=1,modifiers=0000000000000000,");
  if (UT_AssertSuccess(s, r, "UTFlashSharedObject: TimeToFinish handle mouse event")) {
    Arm(s, 3, 1000, UTFlashSharedObject_CancelTimers);
  }
}

// Timed from the load, the first click comes at 1000 ms, these keys at 2000 ms, the finishing
// click at 4000 ms and the cancel at 5000 ms. A failed key stops the chain here.
void UTFlashSharedObject_EnterKeysCB(CRVPSuite* s) {
  static const uint16_t kKeys[] = {0xE022, 0xE023, 0xE024, 0xE025, 0xE035};
  int sum = 0;
  for (uint16_t key : kKeys) sum += UTFlash_SendKey(s, key);
  if (UT_AssertSuccess(s, sum, "UTFlashSharedObject::EnterKeys")) {
    Arm(s, 2, 2000, UTFlashSharedObject_TimeToFinish);
  }
}

void UTFlashSharedObject_PressStart(CRVPSuite* s) {
  const int r =
      Click(s, "x=00000019,y=00000073,time=00005237,clkcnt=1,modifiers=0000000000000000,");
  if (UT_AssertSuccess(s, r, "UTFlashSharedObject_PressStart:handle mouse event")) {
    Arm(s, 1, 1000, UTFlashSharedObject_EnterKeysCB);
  }
}

void UTFlashSharedObject_DeleteClick(CRVPSuite* s) {
  s->bModelAccept = TRUE;
  // In decimal the point is 110, 75, inside the 176 by 147 widget. The result is not checked, and
  // the timer below is armed either way.
  Click(s, "x=0000006e,y=0000004b,time=00005237,clkcnt=1,modifiers=0000000000000000,");
  Arm(s, 1, 1000, UTFlashSharedObject_CancelTimers);
}

void UTFlashSharedObject_EnterKeys(CRVPSuite* s) {
  s->pszImageName = "UTFlashSharedObject:EnterKeys";
  s->pszTestName = "UTFlashSharedObject_EnterKeys";
  char cls[11];
  SNPRINTF(cls, sizeof cls, "0x%08x", 0x010551C7u);
  // Set once for the group; the later loads do not set it again.
  UTFlash_SetTextController(s, cls);
  UTFlash_LoadSWF(s, "media/shareo.swf");
  Arm(s, 0, 1000, UTFlashSharedObject_PressStart);
}

// Sends no input, so no later click would raise bModelAccept; it is therefore left as the first
// step set it.
void UTFlashSharedObject_Reload(CRVPSuite* s) {
  s->pszImageName = "UTFlashSharedObject:Reload";
  s->pszTestName = "UTFlashSharedObject_Reload";
  UTFlash_LoadSWF(s, "media/shareo.swf");
  Arm(s, 0, 1000, UTFlashSharedObject_CancelTimers);
}

void UTFlashSharedObject_Delete(CRVPSuite* s) {
  s->pszImageName = "UTFlashSharedObject:Delete";
  s->pszTestName = "UTFlashSharedObject_Delete";
  // Lowered again so that the frames before the delete click are not compared.
  s->bModelAccept = FALSE;
  UTFlash_LoadSWF(s, "media/shareo.swf");
  Arm(s, 0, 1000, UTFlashSharedObject_DeleteClick);
}

void UTFlashSharedObject_Unload(CRVPSuite* s) { UTFlash_UnloadSWF(s); }

void UTFlashSharedObject_CreateWidgetExtent(CRVPSuite* s) {
  // Starts as a failure, so a missing widget or container ends in the same failed assertion as a
  // refused insert.
  int r = EBADPARM;
  if (s->piFlashWdg) {
    UTFlash_SetExtProperty(s->piFlashWdg, 1);
    UTFlash_SetProperty(s->piFlashWdg, FLASHPROP_272, 255);
    WExtent e = {176, 147};
    IWIDGET_SetExtent(s->piFlashWdg, &e);
    WidgetPos pos = {0, 0, TRUE};
    if (s->piRootContainer) {
      r = IROOTCONTAINER_Insert(s->piRootContainer, s->piFlashWdg, nullptr, &pos);
    }
  }
  UT_AssertSuccess(s, r, "UTFlashSharedObject_CreateWidgetExtent: Root Container insert");
}

void UTFlashSharedObject_OnEvent(CRVPSuite* s) {
  const int r = s->piFlashPlayer ? IFlashPlayer_OnEvent(s->piFlashPlayer, s->piSigCtl) : EBADPARM;
  UT_AssertSuccess(s, r, "UTFlashSharedObject_OnEvent:OnEvent");
}

void UTFlashSharedObject_Teardown(CRVPSuite* s) {
  // Timers go first because their callbacks click and type into the player, which is stopped and
  // dropped below.
  UTFlashSharedObject_CancelTimers(s);
  s->bModelSnap = FALSE;
  s->bModelFilter = FALSE;
  s->bModelAccept = FALSE;
  UTFlash_DropSignal(s);
  if (s->piFlashPlayer) IFlashPlayer_Stop(s->piFlashPlayer);
  UTFlash_DropPlayerAndWidget(s);
  s->pszImageName = nullptr;
  s->pszTestName = nullptr;
}

void UTFlashSharedObject_End(CRVPSuite* s) { IUNITTEST_EndTest(s->piUnitTest); }

}  // namespace

void CRVPSuite_TestFlashSharedObject(CRVPSuite* s) {
  IUnitTest* ut = s->piUnitTest;
  UTFlashSharedObjectCtx* c = nullptr;
  // Only when the context exists are the player and the loading steps set up, since every load
  // arms a timer in it. Teardown and end are queued in both cases, so the group still ends after a
  // failed allocation.
  if (UT_AssertSuccess(s, IUNITTEST_NewContext(ut, 0, sizeof(UTFlashSharedObjectCtx), &c),
                       "New Context") &&
      UT_AssertNotEqual(s, c, 0, "0x%08X", "Test Context New Pointer")) {
    s->bModelSnap = TRUE;
    s->bModelFilter = TRUE;
    s->bModelAccept = FALSE;
    UTFlash_Init(s);
    UTFlashSharedObject_CreateWidgetExtent(s);
    UTFlash_CreateSignalNotify(s);
    UTFlashSharedObject_OnEvent(s);
    IUNITTEST_SetTestName(ut, "FlashSharedObject");
    IUNITTEST_AddTest(ut, UTFlashSharedObject_EnterKeys, s, nullptr);
    IUNITTEST_AddTest(ut, UTFlashSharedObject_Unload, s, nullptr);
    IUNITTEST_AddTest(ut, UTFlashSharedObject_Reload, s, nullptr);
    IUNITTEST_AddTest(ut, UTFlashSharedObject_Unload, s, nullptr);
    IUNITTEST_AddTest(ut, UTFlashSharedObject_Delete, s, nullptr);
    IUNITTEST_AddTest(ut, UTFlashSharedObject_Unload, s, nullptr);
  }
  IUNITTEST_AddTest(ut, UTFlashSharedObject_Teardown, s, nullptr);
  IUNITTEST_AddTest(ut, UTFlashSharedObject_End, s, nullptr);
}
