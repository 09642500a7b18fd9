// The FlashVideo group: movies with embedded video driven through pause and resume, a button
// click, stop and play again, an invalid video, and one movie played to its own exit request.
#include "FlashSuite.h"

namespace {

// State of the video group, reused by each cycle. The widget is not here but in the suite, which
// holds the only reference this group takes. On the 32-bit platform, seven pointers and one
// int32_t take 32 bytes and three timer records of 28 take 84, which gives 116.
struct UTFlashVideoCtx {
  ISignalCtl* piSigCtl;
  IFlashFrameModel* piFrameModel;
  ISignalCBFactory* piSigFactory;
  ISignal* piSignal;
  IFlashPlayer* piFlashPlayer;
  // Picks the movie StopAndPlayAgain loads: 0 for the video movie, anything else for the
  // animation. Init sets it back to 0 in every cycle.
  int32_t nAnimation;
  const char* pszImageName;
  const char* pszTestName;
  // Slot 0 is the first action after an event, slot 1 the one that follows, and slot 2 the final
  // stop after a replay.
  KivCallback acbTimer[3];
};
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(UTFlashVideoCtx) == 116,
              "the group context is 116 bytes on the 32-bit platform");
#endif

UTFlashVideoCtx* Ctx(CRVPSuite* s) {
  return static_cast<UTFlashVideoCtx*>(UT_GetContext(s->piUnitTest));
}

void Arm(CRVPSuite* s, int n, int32_t ms, void (*fn)(CRVPSuite*)) {
  // n must be 0 to 2. Arming a slot overwrites its callback, so two actions that are pending
  // together need different slots.
  KivCallback* cb = &Ctx(s)->acbTimer[n];
  CALLBACK_Init(cb, fn, s);
  ISHELL_SetTimerEx(UT_GetShell(s->piUnitTest), ms, cb);
}

// The common part of all the event handlers here, and the whole handler for the full-length movie.
// The loaded and exit bits are tested separately, so one event may carry both. Exit marks the
// cycle done and continues the step.
void UTFlashVideo_OnEventNoTimer(CRVPSuite* s) {
  UTFlashVideoCtx* c = Ctx(s);
  uint32_t bits = 0;
  const int r = c->piFlashPlayer ? IFlashPlayer_GetEvent(c->piFlashPlayer, &bits) : EBADPARM;
  DBGPRINTF("UTFlashVideo_OnEventNoTimer: event=%d", static_cast<int>(bits));
  if (!UT_AssertSuccess(s, r, "UTFlashVideo_OnEventNoTimer: GetEvent")) return;
  if (bits & FLASH_EVT_LOADED) IFlashPlayer_Play(c->piFlashPlayer);
  if (bits & FLASH_EVT_EXIT) {
    DBGPRINTF("UTFlashVideo_OnEventNoTimer: get exit event");
    s->bDone = TRUE;
    IUTSTEP_Continue(UT_GetStep(s->piUnitTest));
  }
  // Comes after the event has been read and enables the signal for the next one. The exit request
  // arrives as a later event than the loaded one, so the full-length cycle depends on this.
  if (c->piSigCtl) ISIGNALCTL_Enable(c->piSigCtl);
}

// Sets bDone and continues the step whatever Stop returns. A failed stop is reported by the assert
// but does not hold up the run.
void UTFlashVideo_TimeToFinish(CRVPSuite* s) {
  s->bDone = TRUE;
  UT_AssertSuccess(s, IFlashPlayer_Stop(Ctx(s)->piFlashPlayer), "UTFlashVideo_TimeToFinish:Stop");
  IUTSTEP_Continue(UT_GetStep(s->piUnitTest));
}

// Ends the pause chain. Resume and Stop must both hold before the cycle is marked done and the
// step continues.
void UTFlashVideo_TimerCBResume(CRVPSuite* s) {
  UTFlashVideoCtx* c = Ctx(s);
  DBGPRINTF("lets resume the player piFPlayer=%s", UT_PointerText(c->piFlashPlayer));
  if (!UT_AssertSuccess(s, IFlashPlayer_Resume(c->piFlashPlayer),
                        "UTFlashVideo_TimerCBResume: Resume")) {
    return;
  }
  if (!UT_AssertSuccess(s, IFlashPlayer_Stop(c->piFlashPlayer),
                        "UTFlashVideo_TimerCBResume: Stop")) {
    return;
  }
  s->bDone = TRUE;
  IUTSTEP_Continue(UT_GetStep(s->piUnitTest));
}

void UTFlashVideo_TimerCBPause(CRVPSuite* s) {
  UTFlashVideoCtx* c = Ctx(s);
  DBGPRINTF("lets pause the player piFPlayer=%s", UT_PointerText(c->piFlashPlayer));
  if (!UT_AssertSuccess(s, IFlashPlayer_Pause(c->piFlashPlayer),
                        "UTFlashVideo_TimeToFinish:Pause")) {
    return;
  }
  // The pause lasts 1000 ms. With the 3000 ms before it, the resume and stop come 4000 ms after
  // the event.
  Arm(s, 1, 1000, UTFlashVideo_TimerCBResume);
}

// The click falls 2000 ms after the event and the stop 5000 ms later, at 7000 ms. A click that
// fails arms no stop.
void UTFlashVideo_TimerCBEvent(CRVPSuite* s) {
  const int sum = UTFlash_PointerClickText(
      Ctx(s)->piFlashPlayer,
      "x=00000046,y=00000066,time=00005237,clkcnt=1,modifiers=0000000000000000,");
  if (!UT_AssertSuccess(s, sum, "UTFlashVideo_TimerCBEvent: handle mouse event")) return;
  Arm(s, 1, 5000, UTFlashVideo_TimeToFinish);
}

// Sets bDone but does not continue the step, so a step already waiting stays there until
// UTFlashVideo_TimeToFinish runs. That stop is armed even when Play fails. It uses slot 2, which
// leaves alone the slot 1 record that brought control here.
void UTFlashVideo_TimerToReplay(CRVPSuite* s) {
  s->bDone = TRUE;
  UT_AssertSuccess(s, IFlashPlayer_Play(Ctx(s)->piFlashPlayer), "UTFlashVideo_TimerToReplay:Play");
  Arm(s, 2, 2000, UTFlashVideo_TimeToFinish);
}

// First stop of the replay chain. Counted from the event, the movie stops at 4000 ms, plays again
// at 6000 ms and stops for good at 8000 ms.
void UTFlashVideo_TimerCBStop(CRVPSuite* s) {
  if (!UT_AssertSuccess(s, IFlashPlayer_Stop(Ctx(s)->piFlashPlayer),
                        "UTFlashVideo_TimerCBStop:Stop")) {
    return;
  }
  Arm(s, 1, 2000, UTFlashVideo_TimerToReplay);
}

// The timer is armed after every signal, whichever bits it carried, because the shared handler
// returns nothing to test. A later event arms slot 0 again, so the 3000 ms count from the latest
// one.
void UTFlashVideo_OnEventPause(CRVPSuite* s) {
  UTFlashVideo_OnEventNoTimer(s);
  Arm(s, 0, 3000, UTFlashVideo_TimerCBPause);
}
void UTFlashVideo_OnEventButton(CRVPSuite* s) {
  UTFlashVideo_OnEventNoTimer(s);
  Arm(s, 0, 2000, UTFlashVideo_TimerCBEvent);
}
void UTFlashVideo_OnEventStop(CRVPSuite* s) {
  UTFlashVideo_OnEventNoTimer(s);
  Arm(s, 0, 4000, UTFlashVideo_TimerCBStop);
}

// Builds player, frame model and widget in that order and joins them before the widget goes into
// the root container. The first failure stops the rest. Unlike the audio group it adds no model
// listener, so no drawing event is handled here.
void UTFlashVideo_Init(CRVPSuite* s) {
  UTFlashVideoCtx* c = Ctx(s);
  IShell* shell = UT_GetShell(s->piUnitTest);
  // Must happen before UTFlashVideo_SelectAnimation, which is why that step stands after Init in
  // the table. Run the other way round, the choice would be lost.
  c->nAnimation = 0;
  if (!UT_AssertSuccess(s, ISHELL_CreateInstance(shell, KIVCLSID_SIGNALCBFACTORY, &c->piSigFactory),
                        "UTFlashVideo_Init: Create Signal Factory") ||
      !UT_AssertSuccess(s, ISHELL_CreateInstance(shell, KIVCLSID_FLASHPLAYER, &c->piFlashPlayer),
                        "UTFlashVideo_Init: Create Flash Player") ||
      !UT_AssertSuccess(s, ISHELL_CreateInstance(shell, KIVCLSID_FLASHWIDGET, &s->piFlashWdg),
                        "UTFlashVideo_Init: Flash widget create") ||
      !UT_AssertSuccess(s, ISHELL_CreateInstance(shell, KIVCLSID_FLASHFRAMEMODEL, &c->piFrameModel),
                        "UTFlashVideo_Init: Frame model create") ||
      !UT_AssertSuccess(s, IFlashFrameModel_SetFlashPlayer(c->piFrameModel, c->piFlashPlayer),
                        "UTFlashVideo_Init: Set Flash player for on2")) {
    return;
  }
  IWIDGET_SetModel(s->piFlashWdg, reinterpret_cast<IModel*>(c->piFrameModel));
  UTFlash_SetExtProperty(s->piFlashWdg, 1);
  UTFlash_SetProperty(s->piFlashWdg, FLASHPROP_272, 255);
  WExtent e = {176, 117};
  IWIDGET_SetExtent(s->piFlashWdg, &e);
  WidgetPos pos = {0, 0, TRUE};
  // A suite without a root container is reported as EBADPARM under the insert message, not passed
  // on to the call.
  const int r = s->piRootContainer
                    ? IROOTCONTAINER_Insert(s->piRootContainer, s->piFlashWdg, nullptr, &pos)
                    : EBADPARM;
  UT_AssertSuccess(s, r, "UTFlashVideo_Init: Root Container insert");
}

// Signal, hand-over and load of one movie; TRUE when all three held.
boolean LoadMovie(CRVPSuite* s, const char* movie, void (*cb)(CRVPSuite*), const char* signalMsg,
                  const char* eventMsg, const char* loadMsg) {
  UTFlashVideoCtx* c = Ctx(s);
  // The || stops at the first failure, so the player is given the signal control only if it was
  // created. This has to precede the load, or an event raised by loading would have no handler.
  if (!UT_AssertSuccess(s,
                        c->piSigFactory ? ISIGNALCBFACTORY_CreateSignal(c->piSigFactory, cb, s,
                                                                        &c->piSignal, &c->piSigCtl)
                                        : EBADPARM,
                        signalMsg) ||
      !UT_AssertSuccess(
          s, c->piFlashPlayer ? IFlashPlayer_OnEvent(c->piFlashPlayer, c->piSigCtl) : EBADPARM,
          eventMsg)) {
    return FALSE;
  }
  // Needs no null test: a missing player has already failed the hand-over above with EBADPARM.
  int r = IFlashPlayer_LoadURL(c->piFlashPlayer, movie);
  if (r == FLASH_LOAD_OK) r = SUCCESS;
  return UT_AssertSuccess(s, r, loadMsg);
}

void LoadStep(CRVPSuite* s, const char* name, const char* movie, void (*cb)(CRVPSuite*),
              const char* signalMsg, const char* eventMsg, const char* loadMsg,
              const char* doneMsg) {
  UTFlashVideoCtx* c = Ctx(s);
  c->pszImageName = name;
  c->pszTestName = name;
  if (!LoadMovie(s, movie, cb, signalMsg, eventMsg, loadMsg)) return;
  // From here the wait step blocks until a timer callback sets the flag or continues the step. It
  // stays unchanged when the load fails.
  s->bDone = FALSE;
  UT_Message(s, doneMsg);
}

void UTFlashVideo_LoadAndPlayOn2(CRVPSuite* s) {
  LoadStep(s, "UTFlashVideo_LoadAndPlayOn2", "media/on2.swf", UTFlashVideo_OnEventPause,
           "UTFlashVideo_LoadAndPlayOn2: Create Signal", "UTFlashVideo_LoadAndPlayOn2: on event",
           "UTFlashVideo_LoadAndPlayOn2: load url", "LoadAndPlayOn2");
}
void UTFlashVideo_LoadAndPlaySorn(CRVPSuite* s) {
  LoadStep(s, "UTFlashVideo_LoadAndPlaySorn", "media/sorn.swf", UTFlashVideo_OnEventPause,
           "LoadAndPlaySorn: Create Signal", "LoadAndPlaySorn: on event",
           "LoadAndPlaySorn: load url", "LoadAndPlaySorn");
}
// Follows the click chain rather than the pause chain, so this movie must have its button at the
// position given in UTFlashVideo_TimerCBEvent.
void UTFlashVideo_LoadAndPlaySornButton(CRVPSuite* s) {
  LoadStep(s, "UTFlashVideo_LoadAndPlaySornButton", "media/sorn_button.swf",
           UTFlashVideo_OnEventButton, "LoadAndPlaySornButton: Create Signal",
           "LoadAndPlaySornButton: on event", "LoadAndPlaySornButton: load url",
           "LoadAndPlaySornButton");
}
// The file is expected to load and to take pause, resume and stop like a valid one; a refused load
// fails the cycle.
void UTFlashVideo_LoadAndPlayInvalidVideo(CRVPSuite* s) {
  LoadStep(s, "UTFlashVideo_LoadAndPlayInvalidVideo", "media/invalid_video.swf",
           UTFlashVideo_OnEventPause, "LoadAndPlayInvalidVideo: Create Signal",
           "LoadAndPlayInvalidVideo: on event", "LoadAndPlayInvalidVideo: load url",
           "LoadAndPlayInvalidVideo");
}
void UTFlashVideo_LoadAndPlayFullOn2(CRVPSuite* s) {
  UTFlashVideoCtx* c = Ctx(s);
  c->pszImageName = "UTFlashVideo_LoadAndPlayFullOn2";
  c->pszTestName = "UTFlashVideo_LoadAndPlayFullOn2";
  if (!LoadMovie(s, "media/on2.swf", UTFlashVideo_OnEventNoTimer,
                 "LoadAndPlayFullOn2: Create Signal", "LoadAndPlayFullOn2: on event",
                 "LoadAndPlayFullOn2: load url")) {
    return;
  }
  // The upper limit for the whole movie. The exit event can continue the step earlier, so no
  // UTFlashVideo_WaitUnlessDone follows in the table and bDone is not cleared here.
  IUTSTEP_WaitMs(UT_GetStep(s->piUnitTest), 20000);
  UT_Message(s, "LoadAndPlayFullOn2");
}

// Serves two cycles with one body. The first finds nAnimation at 0 and loads the video movie; the
// second runs after UTFlashVideo_SelectAnimation and loads the animation. Both follow the stop and
// replay chain.
void StopAndPlayAgain(CRVPSuite* s) {
  UTFlashVideoCtx* c = Ctx(s);
  if (!UT_AssertSuccess(
          s,
          c->piSigFactory ? ISIGNALCBFACTORY_CreateSignal(c->piSigFactory, UTFlashVideo_OnEventStop,
                                                          s, &c->piSignal, &c->piSigCtl)
                          : EBADPARM,
          "StopAndPlayOn2: Create Signal") ||
      !UT_AssertSuccess(
          s, c->piFlashPlayer ? IFlashPlayer_OnEvent(c->piFlashPlayer, c->piSigCtl) : EBADPARM,
          "StopAndPlayOn2: on event")) {
    return;
  }
  const char* movie;
  if (c->nAnimation == 0) {
    c->pszImageName = c->pszTestName = "UTFlashVideo_StopAndPlaySornAgain";
    movie = "media/coloredquares_sorn.swf";
  } else {
    c->pszImageName = c->pszTestName = "UTFlashVideo_StopAndPlayAnimationAgain";
    movie = "media/colors.swf";
  }
  int r = IFlashPlayer_LoadURL(c->piFlashPlayer, movie);
  if (r == FLASH_LOAD_OK) r = SUCCESS;
  if (!UT_AssertSuccess(s, r, "StopAndPlayAgain: load url")) return;
  s->bDone = FALSE;
  UT_Message(s, "StopAndPlayAgain");
}

// Skips the wait when a callback has already finished the cycle, since no further IUTSTEP_Continue
// might come to end it.
void UTFlashVideo_WaitUnlessDone(CRVPSuite* s) {
  if (!s->bDone) IUTSTEP_Wait(UT_GetStep(s->piUnitTest));
}

// Moves the choice from 0 to 1 and changes nothing if called again.
void UTFlashVideo_SelectAnimation(CRVPSuite* s) {
  if (Ctx(s)->nAnimation == 0) Ctx(s)->nAnimation = 1;
}

// The widget is taken out of the container while the suite still holds its reference, and only
// then released. The tests before Remove cover a cycle whose Init failed before the widget was
// created.
void UTFlashVideo_Teardown(CRVPSuite* s) {
  UTFlashVideoCtx* c = Ctx(s);
  UTFlash_DropCycle(c);
  if (s->piFlashWdg && s->piRootContainer) IROOTCONTAINER_Remove(s->piRootContainer, s->piFlashWdg);
  UT_Release(&s->piFlashWdg);
  c->pszImageName = nullptr;
  c->pszTestName = nullptr;
}

void UTFlashVideo_End(CRVPSuite* s) { IUNITTEST_EndTest(s->piUnitTest); }

}  // namespace

void CRVPSuite_TestFlashVideo(CRVPSuite* s) {
  IUnitTest* ut = s->piUnitTest;
  UTFlashVideoCtx* c = nullptr;
  // The steps all reach their state through the context, so they are queued only when it exists.
  // The end step below is queued in both cases.
  if (UT_AssertSuccess(s, IUNITTEST_NewContext(ut, 0, sizeof(UTFlashVideoCtx), &c),
                       " New Context") &&
      UT_AssertNotEqual(s, c, 0, "0x%08X", "Test Context New Pointer")) {
    IUNITTEST_SetTestName(ut, "FlashVideo");
    static void (*const kSteps[])(CRVPSuite*) = {UTFlashVideo_Init,
                                                 UTFlashVideo_LoadAndPlayOn2,
                                                 UTFlashVideo_WaitUnlessDone,
                                                 UTFlashVideo_Teardown,
                                                 UTFlashVideo_Init,
                                                 UTFlashVideo_LoadAndPlaySorn,
                                                 UTFlashVideo_WaitUnlessDone,
                                                 UTFlashVideo_Teardown,
                                                 UTFlashVideo_Init,
                                                 UTFlashVideo_LoadAndPlaySornButton,
                                                 UTFlashVideo_WaitUnlessDone,
                                                 UTFlashVideo_Teardown,
                                                 UTFlashVideo_Init,
                                                 StopAndPlayAgain,
                                                 UTFlashVideo_WaitUnlessDone,
                                                 UTFlashVideo_Teardown,
                                                 UTFlashVideo_Init,
                                                 UTFlashVideo_SelectAnimation,
                                                 StopAndPlayAgain,
                                                 UTFlashVideo_WaitUnlessDone,
                                                 UTFlashVideo_Teardown,
                                                 UTFlashVideo_Init,
                                                 UTFlashVideo_LoadAndPlayInvalidVideo,
                                                 UTFlashVideo_WaitUnlessDone,
                                                 UTFlashVideo_Teardown,
                                                 UTFlashVideo_Init,
                                                 UTFlashVideo_LoadAndPlayFullOn2,
                                                 UTFlashVideo_Teardown};
    // Four cycles have four steps, and so does the first replay cycle, which makes 20. The second
    // replay cycle has five with its selection step, and the full-length one has three without a
    // wait: 20 + 5 + 3 = 28.
    static_assert(sizeof kSteps / sizeof kSteps[0] == 28, "the group's 28 steps before the end");
    for (auto step : kSteps) IUNITTEST_AddTest(ut, step, s, nullptr);
  }
  IUNITTEST_AddTest(ut, UTFlashVideo_End, s, nullptr);
}
