// The suite the main applet hands to the unit-test framework: creation, the three hooks, the
// group table, and destruction.
#include "FlashSuite.h"

namespace {

// The groups in registration order; a place whose function is not in this build stays empty.
struct UTGroup {
  const char* name;
  void (*fn)(CRVPSuite*);
};
constexpr UTGroup kGroups[] = {
    {"CRVPSuite_TestLoadBuffer", CRVPSuite_TestLoadBuffer},
    {"CRVPSuite_TestWindowedFlashContent", CRVPSuite_TestWindowedFlashContent},
    {"CRVPSuite_TestKeyEvent", CRVPSuite_TestKeyEvent},
    {"CRVPSuite_TestDisplayFlashContent", CRVPSuite_TestDisplayFlashContent},
    {"CRVPSuite_TestFlashAudio", CRVPSuite_TestFlashAudio},
    {"CRVPSuite_TestFlashKeyboard", CRVPSuite_TestFlashKeyboard},
    {"CRVPSuite_TestFlashSharedObject", CRVPSuite_TestFlashSharedObject},
    {"CRVPSuite_TestFlashVideo", CRVPSuite_TestFlashVideo},
    {"CRVPSuite_TestDisplayTextInput", CRVPSuite_TestDisplayTextInput},
    {"CRVPSuite_TestActionScriptExtension", CRVPSuite_TestActionScriptExtension},
    {"CRVPSuite_TestPlayTwice", CRVPSuite_TestPlayTwice},
    {"CRVPSuite_TestStates", CRVPSuite_TestStates},
    {"CRVPSuite_TestTouchScreenSupport", CRVPSuite_TestTouchScreenSupport},
    {"CRVPSuite_TestBackgroundApp", CRVPSuite_TestBackgroundApp},
    {"CRVPSuite_TestDisplayFrameBufferContent", CRVPSuite_TestDisplayFrameBufferContent},
    {"CRVPSuite_TestAdversarial", CRVPSuite_TestAdversarial},
    {"CRVPSuite_TestFlashFontFactory", CRVPSuite_TestFlashFontFactory},
    {"CRVPSuite_TestTimerInterval", CRVPSuite_TestTimerInterval},
    {"CRVPSuite_TestFlashImage", CRVPSuite_TestFlashImage},
    {"CRVPSuite_TestFlashImageTransparency", CRVPSuite_TestFlashImageTransparency},
    {"CRVPSuite_TestExitEvent", CRVPSuite_TestExitEvent},
};
// The count covers places, not functions: an entry whose fn is null still counts, so a group left
// out of a build keeps its row here and the total stays 21.
static_assert(sizeof kGroups / sizeof kGroups[0] == 21, "the suite registers 21 groups");

#ifdef FLASHUNIT_TEST_VARIANT
// The groups the shipped module never registers; the test-only build adds them after the others.
constexpr UTGroup kUnregisteredGroups[] = {
    {"CRVPSuite_TestInvalidURLContent", CRVPSuite_TestInvalidURLContent},
    {"CRVPSuite_TestDisplayURLContent", CRVPSuite_TestDisplayURLContent},
    {"CRVPSuite_TestEvents", CRVPSuite_TestEvents},
};
#endif

// The player modules the tests depend on: five primary, the ActionScript extension secondary.
constexpr UTDependency kDependencies[] = {
    {"flashcore", 1},   {"flashsound", 1},  {"flashvideo1", 1},
    {"flashvideo2", 1}, {"flashwidget", 1}, {"flashasext", 0},
};

void CRVPSuite_NameHook(CRVPSuite* s) { IUNITTEST_SetSuiteName(s->piUnitTest, "FlashRVP", 0); }

void CRVPSuite_EndVersionTest(CRVPSuite* s) { IUNITTEST_EndTest(s->piUnitTest); }

// Runs the version check as a test of its own, then queues the groups only if it held. A run with
// every group present therefore reports 22 cases, Version first, and one whose check did not hold
// reports Version alone.
void CRVPSuite_RegisterHook(CRVPSuite* s) {
  IUnitTest* ut = s->piUnitTest;
  IUNITTEST_SetTestName(ut, "Version");
  const UTDependency* list = kDependencies;
  // The 6 is the number of entries in kDependencies; nothing ties the two together, so a change to
  // the table needs the same change here.
  const int result = UT_VerifyDependencyVersions(s, "flashunit", &list, 6);
  boolean held;
  // EUNSUPPORTED has its own assertion so that a missing primary module marks the Version case as
  // unsupported; other results go through the success assertion and count as a pass or a failure.
  if (result == EUNSUPPORTED) {
    held = UT_AssertSupported(s, EUNSUPPORTED, "Verify Dependency Version Test");
  } else {
    held = UT_AssertSuccess(s, result, "Verify Dependency Version Test");
  }
  // Queued before the early return below, because the Version test has to be ended even when no
  // group follows it.
  IUNITTEST_AddTest(ut, CRVPSuite_EndVersionTest, s, nullptr);
  if (!held) return;
  for (const UTGroup& g : kGroups) {
    // A null function is skipped without a trace in the report, and the groups after it keep their
    // order.
    if (g.fn) IUNITTEST_AddTest(ut, g.fn, s, g.name);
  }
#ifdef FLASHUNIT_TEST_VARIANT
  for (const UTGroup& g : kUnregisteredGroups) IUNITTEST_AddTest(ut, g.fn, s, g.name);
#endif
}

void CRVPSuite_CleanupHook(CRVPSuite* s) {
  IUNITTEST_EndSuite(s->piUnitTest);
  ISHELL_CloseApplet(UT_GetShell(s->piUnitTest), FALSE);
}

// Builds the suite's objects in a chain where r guards each step: the first failure skips the
// later creations and is returned. What was already created stays in s, and the caller must
// release it.
int CRVPSuite_Init(CRVPSuite* s, IShell* shell, IModule* module, KivClsId cls) {
  (void)module;
  (void)cls;
  int r = ISHELL_CreateInstance(shell, KIVCLSID_UNITTEST, &s->piUnitTest);
  // The later objects are created through the framework object's shell, not the one passed in, so
  // the framework object has to come first.
  IShell* fwShell = r == SUCCESS ? UT_GetShell(s->piUnitTest) : nullptr;
  if (r == SUCCESS) r = ISHELL_CreateInstance(fwShell, KIVCLSID_ROOTCONTAINER, &s->piRootContainer);
  if (r == SUCCESS) {
    // This is a second interface on the root container with its own reference, which is why both
    // members are released separately.
    r = IROOTCONTAINER_QueryInterface(s->piRootContainer, KIVIID_WIDGET, &s->piRootWidget);
  }
  if (r == SUCCESS) r = ISHELL_CreateInstance(fwShell, KIVCLSID_DISPLAYCANVAS, &s->piCanvas);
  if (r == SUCCESS) {
    IDisplay* display = UT_GetDisplay(s->piUnitTest);
    IBmp* bmp = nullptr;
    r = display ? IDISPLAY_GetDestination(display, &bmp) : EFAILED;
    // The root container gets the whole destination bitmap, starting at 0,0: a bitmap of 176 by
    // 220 gives dx 176 and dy 220.
    KivRect rc = {0, 0, 0, 0};
    if (r == SUCCESS) {
      KivBitmapInfo bi;
      MEMSET(&bi, 0, sizeof bi);
      r = IBITMAP_GetInfo(bmp, &bi, sizeof bi);
      rc.dx = static_cast<int16_t>(bi.cx);
      rc.dy = static_cast<int16_t>(bi.cy);
    }
    if (r == SUCCESS) r = IDISPLAYCANVAS_SetDisplay(s->piCanvas, display);
    if (s->piRootContainer && s->piCanvas) {
      IROOTCONTAINER_SetCanvas(s->piRootContainer, reinterpret_cast<ICanvas*>(s->piCanvas), &rc);
    }
    // The bitmap was needed only for its size, so its reference goes back here.
    UT_Release(&bmp);
  }
  return r;
}

// The steps are queued in the order they must run: the suite is named, its tests are registered,
// and the suite is ended last.
void CRVPSuite_AddHooks(CRVPSuite* s) {
  IUnitTestStep* step = UT_GetStep(s->piUnitTest);
  IUTSTEP_Add(step, CRVPSuite_NameHook, s);
  IUTSTEP_Add(step, CRVPSuite_RegisterHook, s);
  IUTSTEP_Add(step, CRVPSuite_CleanupHook, s);
}

// Must run before the suite is freed, since a callback still pending would reach it afterwards.
void CRVPSuite_CancelPending(CRVPSuite* s) {
  for (KivCallback& cb : s->acbGroup) CALLBACK_Cancel(&cb);
  CALLBACK_Cancel(&s->cbSnapshot);
  // nGroupSel indexes apiGroupObj only from 0 to 2; with any other value, or an empty slot, there
  // is no group object to destroy.
  if (s->nGroupSel >= 0 && s->nGroupSel <= 2 && s->apiGroupObj[s->nGroupSel]) {
    CRVPSuite_DestroyGroupObj(s, s->apiGroupObj[s->nGroupSel]);
    s->apiGroupObj[s->nGroupSel] = nullptr;
  }
  UT_Release(&s->piWindowMgr);
}

// Shared by a failed creation and by destruction, so it has to cope with a suite that was only
// partly built. The two strings are just cleared, not freed.
void CRVPSuite_ReleaseMembers(CRVPSuite* s) {
  UT_Release(&s->piRootContainer);
  UT_Release(&s->piRootWidget);
  UT_Release(&s->piFlashWdg);
  UT_Release(&s->piCanvas);
  UT_Release(&s->piUnitTest);
  UT_Release(&s->piFlashPlayer);
  UT_Release(&s->piDirectDisplay);
  UTFlash_DropSignal(s);
  s->pszImageName = nullptr;
  s->pszTestName = nullptr;
}

}  // namespace

// Writes *out only on success; on failure the caller's pointer is untouched and the partly built
// suite is released and freed here.
int CRVPSuite_New(CRVPSuite** out, IShell* shell, IModule* module, KivClsId cls) {
  auto* s = static_cast<CRVPSuite*>(KIV_HELPER()->Malloc(sizeof(CRVPSuite)));
  if (!s) return ENOMEMORY;
  MARKALLOC(s, "flashunitSuite", __LINE__);
  int r = CRVPSuite_Init(s, shell, module, cls);
  if (r != SUCCESS) {
    CRVPSuite_ReleaseMembers(s);
    FREE(s);
    return r;
  }
  CRVPSuite_AddHooks(s);
  // Starts the queue, so it comes after the hooks have been added.
  IUTSTEP_Continue(UT_GetStep(s->piUnitTest));
  *out = s;
  return SUCCESS;
}

void CRVPSuite_Delete(CRVPSuite* s) {
  CRVPSuite_CancelPending(s);
  // The shell is reached through the framework object, so this has to come before the members are
  // released.
  if (s->piUnitTest) ISHELL_CloseApplet(UT_GetShell(s->piUnitTest), FALSE);
  CRVPSuite_ReleaseMembers(s);
  FREE(s);
}
