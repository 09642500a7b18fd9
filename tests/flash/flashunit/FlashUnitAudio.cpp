// The FlashAudio group: movies with MP3, PCM and ADPCM sound, two movies with a sound button, a
// movie that loads its sound from its own script, a corrupt movie and a text file. The sound
// cannot be heard here: a cycle passes when the movie loads, the player reports an event, takes
// pause, resume and stop (or the click on the button) at the planned times, and the widget's
// area 200 ms after the movie starts drawing matches the reference image named after the cycle.
#include "FlashSuite.h"

namespace {

// Holds the state of one cycle at a time, in memory the unit test keeps for the whole group. Setup
// creates the objects, a load step adds the signal pair and the two names, and Teardown clears up
// before the next Setup reuses the same fields. On the 32-bit platform the size adds up as eight
// pointers of 4 bytes, three timer records of 28 and a listener of 24: 32 + 84 + 24 = 140.
struct UTFlashAudioCtx {
  ISignalCtl* piSigCtl;
  // The context's own reference to the widget. The suite holds a second one in s->piFlashWdg once
  // the widget is in the root container.
  IWidget* piFlashWdg;
  IFlashFrameModel* piFrameModel;
  ISignalCBFactory* piSigFactory;
  ISignal* piSignal;
  IFlashPlayer* piFlashPlayer;
  // The context keeps bare pointers to the names, not copies. That works because the load steps
  // pass string literals, which outlive the AudioLoad that carries them.
  const char* pszImageName;
  const char* pszTestName;
  // Slot 0 is the first action after a player event (pause or click), slot 1 the action that
  // follows it, and slot 2 the delayed screenshot. With separate slots the screenshot can be
  // pending alongside a playback timer.
  KivCallback acbTimer[3];
  ModelListener mlFrameModel;
};
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(UTFlashAudioCtx) == 140,
              "the group context is 140 bytes on the 32-bit platform");
#endif

// The cast is unchecked, so this holds only while the unit test's current context is the one
// CRVPSuite_TestFlashAudio created. The video group has a different layout behind its own Ctx.
UTFlashAudioCtx* Ctx(CRVPSuite* s) {
  return static_cast<UTFlashAudioCtx*>(UT_GetContext(s->piUnitTest));
}

// Arms timer n of the context; arming a pending record replaces it.
void Arm(CRVPSuite* s, int n, int32_t ms, void (*fn)(CRVPSuite*)) {
  // The record lives in the context rather than on the stack because the timer still needs it
  // after this function has returned. n must be 0 to 2.
  KivCallback* cb = &Ctx(s)->acbTimer[n];
  CALLBACK_Init(cb, fn, s);
  ISHELL_SetTimerEx(UT_GetShell(s->piUnitTest), ms, cb);
}

// Last link of the drawing path: a frame event reaches the listener, the listener arms slot 2, and
// this runs when that timer expires. It compares the widget's current area under the names the
// load step stored.
void UTFlashAudio_SnapshotCB(CRVPSuite* s) {
  UTFlashAudioCtx* c = Ctx(s);
  DBGPRINTF("taking screenshot");
  UTRect rc;
  if (UTFlash_GetWidgetRect(s, &rc) != SUCCESS) {
    // Without a rectangle there is nothing to compare. The problem is reported as a framework
    // error, and the listener is still cancelled below, so later frames do not bring another
    // attempt.
    UT_FrameworkError(s, "SnapShot/GetRect");
  } else {
    IUNITTEST_CompareImage(s->piUnitTest, &rc, c->pszTestName, c->pszImageName, __FILE_NAME__,
                           __LINE__);
  }
  // One comparison per cycle: the listener goes once it has compared.
  LISTENER_Cancel(&c->mlFrameModel);
}

// Filters the model's events down to frame events. The comparison waits 200 ms instead of running
// here, and a further frame event arms the same slot again, so the delay counts from the latest
// one.
void UTFlashAudio_OnModelEvent(CRVPSuite* s, ModelEvent* ev) {
  if (!ev || ev->evCode != EVT_FLASHMDL_FRAME) return;
  DBGPRINTF("start to draw");
  Arm(s, 2, 200, UTFlashAudio_SnapshotCB);
}

// Reads the player's event and plays a loaded movie; FALSE when the read failed.
boolean ReadEventAndPlay(CRVPSuite* s, const char* message) {
  // TRUE says only that the event was read. An event without the loaded bit also returns TRUE, and
  // the callers that arm a timer do so in that case too. A missing player becomes EBADPARM and
  // fails the assert like any other read error.
  UTFlashAudioCtx* c = Ctx(s);
  uint32_t bits = 0;
  const int r = c->piFlashPlayer ? IFlashPlayer_GetEvent(c->piFlashPlayer, &bits) : EBADPARM;
  if (!UT_AssertSuccess(s, r, message)) return FALSE;
  if (bits & FLASH_EVT_LOADED) IFlashPlayer_Play(c->piFlashPlayer);
  return TRUE;
}

void UTFlashAudio_TimeCBResume(CRVPSuite* s) {
  UTFlashAudioCtx* c = Ctx(s);
  // The && keeps the order strict: Stop is tried only after Resume has held, and bDone is set only
  // when both have.
  if (UT_AssertSuccess(s, IFlashPlayer_Resume(c->piFlashPlayer), "UTFlashAudio: TimeCB Resume") &&
      UT_AssertSuccess(s, IFlashPlayer_Stop(c->piFlashPlayer), "UTFlashAudio: TimeCB Stop")) {
    s->bDone = TRUE;
  }
  // Reached on failure as well, so a step suspended by UTFlashAudio_WaitUnlessDone goes on to
  // Teardown instead of waiting for a callback that has already run.
  IUTSTEP_Continue(UT_GetStep(s->piUnitTest));
}

// Second link of the plain playback chain. The movie stays paused for 2000 ms; if Pause fails, the
// resume timer is not armed and the chain ends here.
void UTFlashAudio_TimeCBPause(CRVPSuite* s) {
  if (!UT_AssertSuccess(s, IFlashPlayer_Pause(Ctx(s)->piFlashPlayer),
                        "UTFlashAudio: TimeCB Pause")) {
    return;
  }
  Arm(s, 1, 2000, UTFlashAudio_TimeCBResume);
}

// Ends the button cycles. Like the resume callback it continues the step whether or not Stop held,
// but marks the cycle done only on success.
void UTFlashAudio_TimeToFinish(CRVPSuite* s) {
  if (UT_AssertSuccess(s, IFlashPlayer_Stop(Ctx(s)->piFlashPlayer),
                       "UTFlashAudio: TimeToFinish Stop")) {
    s->bDone = TRUE;
  }
  IUTSTEP_Continue(UT_GetStep(s->piUnitTest));
}

// One click text serves both button movies, so their buttons must both cover this position. The
// helper's result is checked as a status: anything but SUCCESS fails the assert, and the finishing
// stop is not armed.
void UTFlashAudio_TimeCBEvent(CRVPSuite* s) {
  const int sum = UTFlash_PointerClickText(
      Ctx(s)->piFlashPlayer,
      "x=00000032,y=00000032,time=00005237,clkcnt=1,modifiers=0000000000000000,");
  if (!UT_AssertSuccess(s, sum, "UTFlashAudio: TimeCB Event handle mouse event")) return;
  Arm(s, 1, 6000, UTFlashAudio_TimeToFinish);
}

// Starts the plain playback chain, with times counted from the event. The MP3 movie pauses at 6000
// ms and resumes and stops at 6000 + 2000 = 8000 ms; the others pause at 3000 ms and stop at 5000
// ms.
void UTFlashAudio_OnEvent(CRVPSuite* s) {
  if (!ReadEventAndPlay(s, "OnEvent: GetEvent")) return;
  const char* name = Ctx(s)->pszTestName;
  // The longer delay is chosen by the cycle's name, ignoring case. Renaming that cycle in its load
  // step without changing this text would drop it to 3000 ms. The null test matters because
  // Teardown clears the name.
  const bool longMovie = name && STRICMP(name, "UTFlashAudio_LoadAndPlayMP3") == 0;
  Arm(s, 0, longMovie ? 6000 : 3000, UTFlashAudio_TimeCBPause);
}

// Starts the button chain: the click comes 2000 ms after the event and the stop 6000 ms after the
// click, so at 8000 ms.
void UTFlashAudio_OnEventButton(CRVPSuite* s) {
  if (!ReadEventAndPlay(s, "OnEvent: GetEvent")) return;
  Arm(s, 0, 2000, UTFlashAudio_TimeCBEvent);
}

// Arms no timer, because the external MP3 cycle is paced by waits in its own steps. The result can
// be dropped: a failed read has already been reported by the assert inside.
void UTFlashAudio_OnEventNew(CRVPSuite* s) { ReadEventAndPlay(s, "OnEventNew: GetEvent"); }

// Runs as the next function of the run sequence, after the load step's 3000 ms wait.
void UTFlashAudio_PressPlayExternal(CRVPSuite* s) {
  const int sum = UTFlash_PointerClickText(
      Ctx(s)->piFlashPlayer,
      "x=00000011,y=00000035,time=00005237,clkcnt=1,modifiers=0000000000000000,");
  if (UT_AssertSuccess(s, sum, "UTFlashAudio: TimeCB Event handle mouse event")) {
    // Holds back the next step, Teardown, for 3000 ms so the clicked movie has time to load and
    // play its sound. After a failed click there is nothing to wait for.
    IUTSTEP_WaitMs(UT_GetStep(s->piUnitTest), 3000);
  }
}

// Builds one cycle from player to screen: the player feeds the frame model, the model feeds the
// widget, and the widget goes into the root container. The first failed assert ends the setup, so
// the load steps check for a missing factory or player themselves.
void UTFlashAudio_Setup(CRVPSuite* s) {
  UTFlashAudioCtx* c = Ctx(s);
  IShell* shell = UT_GetShell(s->piUnitTest);
  if (!UT_AssertSuccess(s, ISHELL_CreateInstance(shell, KIVCLSID_SIGNALCBFACTORY, &c->piSigFactory),
                        "UTFlashAudio_Setup: Create Signal Factory") ||
      !UT_AssertSuccess(s, ISHELL_CreateInstance(shell, KIVCLSID_FLASHPLAYER, &c->piFlashPlayer),
                        "UTFlashAudio_Setup: Create Flash Player") ||
      !UT_AssertSuccess(s, ISHELL_CreateInstance(shell, KIVCLSID_FLASHWIDGET, &c->piFlashWdg),
                        "UTFlashAudio_Setup: Flash widget create") ||
      !UT_AssertSuccess(s, ISHELL_CreateInstance(shell, KIVCLSID_FLASHFRAMEMODEL, &c->piFrameModel),
                        "UTFlashAudio_Setup: Frame model create")) {
    return;
  }
  LISTENER_Init(&c->mlFrameModel, UTFlashAudio_OnModelEvent, s);
  // A failure here is only logged. The movie still plays and takes its timed calls, but no frame
  // event arrives to trigger the image comparison.
  if (IFlashFrameModel_AddListener(c->piFrameModel, &c->mlFrameModel) != SUCCESS) {
    DBGPRINTF("Failed to create a listener on the FrameModel.");
  }
  if (!UT_AssertSuccess(s, IFlashFrameModel_SetFlashPlayer(c->piFrameModel, c->piFlashPlayer),
                        "UUTFlashAudio_Setup: provide player to model")) {
    return;
  }
  // The cast passes the same pointer on under another type, with no interface query, so it relies
  // on IFlashFrameModel being usable as an IModel.
  IWIDGET_SetModel(c->piFlashWdg, reinterpret_cast<IModel*>(c->piFrameModel));
  UTFlash_SetExtProperty(c->piFlashWdg, 1);
  UTFlash_SetProperty(c->piFlashWdg, FLASHPROP_272, 255);
  WExtent e = {176, 219};
  IWIDGET_SetExtent(c->piFlashWdg, &e);
  WidgetPos pos = {0, 0, TRUE};
  const int r = s->piRootContainer
                    ? IROOTCONTAINER_Insert(s->piRootContainer, c->piFlashWdg, nullptr, &pos)
                    : EBADPARM;
  if (!UT_AssertSuccess(s, r, "UTFlashAudio_Setup: Root Container insert")) return;
  // Set only after the insert has held, so Teardown removes only a widget that really is in the
  // container. The extra AddRef pairs with the second of Teardown's two releases.
  s->piFlashWdg = c->piFlashWdg;
  IWIDGET_AddRef(s->piFlashWdg);
}

// One load step: what it loads and the texts it reports under.
struct AudioLoad {
  const char* name;  // the image and test name of the cycle
  const char* movie;
  // Runs when the player signals an event and decides what follows: a timed pause, a timed click,
  // or playing alone.
  void (*callback)(CRVPSuite*);
  const char* signalMsg;
  const char* eventMsg;
  const char* loadMsg;
  const char* doneMsg;
};

// Signal, hand-over and load; TRUE when all three held.
boolean LoadMovie(CRVPSuite* s, const AudioLoad& l) {
  // The order matters. The names come first because the event handler and the screenshot read
  // them, and the signal is handed to the player before the load so that an event raised by the
  // load finds its handler.
  UTFlashAudioCtx* c = Ctx(s);
  c->pszImageName = l.name;
  c->pszTestName = l.name;
  if (!UT_AssertSuccess(s,
                        c->piSigFactory
                            ? ISIGNALCBFACTORY_CreateSignal(c->piSigFactory, l.callback, s,
                                                            &c->piSignal, &c->piSigCtl)
                            : EBADPARM,
                        l.signalMsg)) {
    return FALSE;
  }
  if (!UT_AssertSuccess(
          s, c->piFlashPlayer ? IFlashPlayer_OnEvent(c->piFlashPlayer, c->piSigCtl) : EBADPARM,
          l.eventMsg)) {
    return FALSE;
  }
  int r = IFlashPlayer_LoadURL(c->piFlashPlayer, l.movie);
  // The player has its own code for a good load, while the assert knows only SUCCESS, so the one
  // is mapped to the other. Other codes pass through unchanged and fail.
  if (r == FLASH_LOAD_OK) r = SUCCESS;
  return UT_AssertSuccess(s, r, l.loadMsg);
}

void LoadStep(CRVPSuite* s, const AudioLoad& l) {
  if (!LoadMovie(s, l)) return;
  // Cleared only after a good load, which makes the next step wait for the timer chain. A failed
  // load leaves the flag as it was.
  s->bDone = FALSE;
  UT_Message(s, l.doneMsg);
}

void UTFlashAudio_LoadAndPlayMP3(CRVPSuite* s) {
  LoadStep(s, {"UTFlashAudio_LoadAndPlayMP3", "media/mp3_200.swf", UTFlashAudio_OnEvent,
               "LoadAndPlayMP3: Create Signal", "LoadAndPlayMP3: on event",
               "LoadAndPlayMP3: load url", "LoadAndPlayMP3"});
}
void UTFlashAudio_LoadAndPlayPCM(CRVPSuite* s) {
  LoadStep(s, {"UTFlashAudio_LoadAndPlayPCM", "media/pcm.swf", UTFlashAudio_OnEvent,
               "UTFlashAudio_Setup: Create Signal", "LoadAndPlayPCM: on event",
               "LoadAndPlayPCM: load url", "LoadAndPlayPCM"});
}
void UTFlashAudio_LoadAndPlayADPCM(CRVPSuite* s) {
  LoadStep(s, {"UTFlashAudio_LoadAndPlayADPCM", "media/adpcm.swf", UTFlashAudio_OnEvent,
               "LoadAndPlayADPCM: Create Signal", "LoadAndPlayADPCM: on event",
               "LoadAndPlayADPCM: load url", "LoadAndPlayADPCM"});
}
void UTFlashAudio_LoadAndPlayPCMBtn(CRVPSuite* s) {
  LoadStep(s, {"UTFlashAudio_LoadAndPlayPCMBtn", "media/pcm_button.swf", UTFlashAudio_OnEventButton,
               "LoadAndPlayPCMBtn: Create Signal", "LoadAndPlayPCMButton: on event",
               "LoadAndPlayPCMBtn: load url", "LoadAndPlayPCMBtn"});
}
// Repeats LoadMovie's sequence by hand because a player setting has to be made before the movie is
// loaded. The setting goes through the player's ISettings interface, with its value given as text.
void UTFlashAudio_LoadAndPlayMP3Btn(CRVPSuite* s) {
  const AudioLoad l = {"UTFlashAudio_LoadAndPlayMP3Btn",
                       "media/mp3_4747_button.swf",
                       UTFlashAudio_OnEventButton,
                       "LoadAndPlayMP3: Create Signal",
                       "LoadAndPlayMP3: on event",
                       "LoadAndPlayMP3: load url",
                       "LoadAndPlayMP3Btn"};
  UTFlashAudioCtx* c = Ctx(s);
  c->pszImageName = l.name;
  c->pszTestName = l.name;
  if (!UT_AssertSuccess(s,
                        c->piSigFactory
                            ? ISIGNALCBFACTORY_CreateSignal(c->piSigFactory, l.callback, s,
                                                            &c->piSignal, &c->piSigCtl)
                            : EBADPARM,
                        l.signalMsg)) {
    return;
  }
  ISettings* settings = nullptr;
  const int q = c->piFlashPlayer
                    ? IFlashPlayer_QueryInterface(c->piFlashPlayer, KIVIID_SETTINGS, &settings)
                    : EBADPARM;
  boolean held = UT_AssertSuccess(s, q, "UTFlashAudio_LoadAndPlayMP3Btn:QI isettings");
  if (held) {
    held = UT_AssertSuccess(s, ISettings_Set(settings, "fcaplayermemsize", "4800"),
                            "UTFlashAudio_LoadAndPlayMP3Btn:ISettings_Set");
  }
  // The settings interface is needed only for the one call. Keeping the outcome in held lets the
  // success and failure paths share this release before the function returns.
  UT_Release(&settings);
  if (!held) return;
  if (!UT_AssertSuccess(s, IFlashPlayer_OnEvent(c->piFlashPlayer, c->piSigCtl), l.eventMsg)) return;
  int r = IFlashPlayer_LoadURL(c->piFlashPlayer, l.movie);
  if (r == FLASH_LOAD_OK) r = SUCCESS;
  if (!UT_AssertSuccess(s, r, l.loadMsg)) return;
  s->bDone = FALSE;
  UT_Message(s, l.doneMsg);
}
// Uses LoadMovie directly and leaves bDone alone, since no wait step follows this one in the
// table. The cycle runs on fixed waits instead: 3000 ms to load, the click, then 3000 ms of
// playing.
void UTFlashAudio_LoadAndPlayExternalMP3(CRVPSuite* s) {
  const AudioLoad l = {"UTFlashAudio_LoadAndPlayExternalMP3",
                       "media/mp3_loaded_from_as.swf",
                       UTFlashAudio_OnEventNew,
                       "LoadAndPlayMP3: Create Signal",
                       "LoadAndPlayMP3: on event",
                       "LoadAndPlayExternalMP3: load url",
                       "LoadAndPlayExternalMP3"};
  if (!LoadMovie(s, l)) return;
  IUnitTestStep* step = UT_GetStep(s->piUnitTest);
  IUTSTEP_WaitMs(step, 3000);
  IUTSTEP_Add(step, UTFlashAudio_PressPlayExternal, s);
  UT_Message(s, l.doneMsg);
}
// The corrupt movie goes through the same asserts as a good one, so the cycle passes only if the
// player accepts the load call and then the pause, resume and stop.
void UTFlashAudio_LoadAndPlayInvalidMovie(CRVPSuite* s) {
  LoadStep(s, {"UTFlashAudio_LoadAndPlayInvalidMovie", "media/bad_movie.swf", UTFlashAudio_OnEvent,
               "LoadAndPlayInvalidMovie: Create Signal", "LoadAndPlayBadMovie: on event",
               "LoadAndPlayInvalidMovie: load url", "LoadAndPlayInvalidMovie"});
}
// As with the corrupt movie, the load call itself is expected to succeed, here for a file that is
// not a movie at all.
void UTFlashAudio_LoadAndPlayUnsupported(CRVPSuite* s) {
  LoadStep(s, {"UTFlashAudio_LoadAndPlayUnsupported", "media/world.txt", UTFlashAudio_OnEvent,
               "LoadAndPlayUnsupported: Create Signal", "LoadAndPlayUnsupported: on event",
               "LoadAndPlayUnsupported: load url", "LoadAndPlayUnsupported"});
}

// Tests the flag first because the timer chain may already have finished. Waiting then would be
// for an IUTSTEP_Continue that has come and gone.
void UTFlashAudio_WaitUnlessDone(CRVPSuite* s) {
  if (!s->bDone) IUTSTEP_Wait(UT_GetStep(s->piUnitTest));
}

void UTFlashAudio_Delay(CRVPSuite* s) { IUTSTEP_WaitMs(UT_GetStep(s->piUnitTest), 3000); }

// The context's widget reference goes first while the suite's own keeps the widget alive for the
// Remove call, and the suite's reference goes last. It also runs after a failed Setup, hence the
// tests before Remove.
void UTFlashAudio_Teardown(CRVPSuite* s) {
  UTFlashAudioCtx* c = Ctx(s);
  UTFlash_DropCycle(c);
  UT_Release(&c->piFlashWdg);
  if (s->piFlashWdg && s->piRootContainer) IROOTCONTAINER_Remove(s->piRootContainer, s->piFlashWdg);
  UT_Release(&s->piFlashWdg);
  c->pszImageName = nullptr;
  c->pszTestName = nullptr;
}

void UTFlashAudio_End(CRVPSuite* s) { IUNITTEST_EndTest(s->piUnitTest); }

}  // namespace

// Only queues the steps; the unit test runs them later in table order. If the context cannot be
// had, just the end step is queued, so the group still finishes.
void CRVPSuite_TestFlashAudio(CRVPSuite* s) {
  IUnitTest* ut = s->piUnitTest;
  UTFlashAudioCtx* c = nullptr;
  if (UT_AssertSuccess(s, IUNITTEST_NewContext(ut, 0, sizeof(UTFlashAudioCtx), &c),
                       "New Context") &&
      UT_AssertNotEqual(s, c, 0, "0x%08X", "Test Context New Pointer")) {
    IUNITTEST_SetTestName(ut, "FlashAudio");
    static void (*const kSteps[])(CRVPSuite*) = {UTFlashAudio_Setup,
                                                 UTFlashAudio_LoadAndPlayMP3,
                                                 UTFlashAudio_WaitUnlessDone,
                                                 UTFlashAudio_Teardown,
                                                 UTFlashAudio_Setup,
                                                 UTFlashAudio_LoadAndPlayPCM,
                                                 UTFlashAudio_WaitUnlessDone,
                                                 UTFlashAudio_Teardown,
                                                 UTFlashAudio_Setup,
                                                 UTFlashAudio_LoadAndPlayADPCM,
                                                 UTFlashAudio_WaitUnlessDone,
                                                 UTFlashAudio_Teardown,
                                                 UTFlashAudio_Setup,
                                                 UTFlashAudio_LoadAndPlayPCMBtn,
                                                 UTFlashAudio_WaitUnlessDone,
                                                 UTFlashAudio_Teardown,
                                                 UTFlashAudio_Setup,
                                                 UTFlashAudio_LoadAndPlayMP3Btn,
                                                 UTFlashAudio_WaitUnlessDone,
                                                 UTFlashAudio_Teardown,
                                                 UTFlashAudio_Setup,
                                                 UTFlashAudio_LoadAndPlayExternalMP3,
                                                 UTFlashAudio_Teardown,
                                                 UTFlashAudio_Setup,
                                                 UTFlashAudio_LoadAndPlayInvalidMovie,
                                                 UTFlashAudio_WaitUnlessDone,
                                                 UTFlashAudio_Teardown,
                                                 UTFlashAudio_Delay,
                                                 UTFlashAudio_Setup,
                                                 UTFlashAudio_LoadAndPlayUnsupported,
                                                 UTFlashAudio_WaitUnlessDone,
                                                 UTFlashAudio_Teardown,
                                                 UTFlashAudio_Delay};
    // Five cycles of four steps make 20, the external MP3 cycle has three because it needs no wait
    // step, and the last two cycles have five each with their delay: 20 + 3 + 10 = 33. Adjust the
    // number when a step is added or removed.
    static_assert(sizeof kSteps / sizeof kSteps[0] == 33, "the group's 33 steps before the end");
    for (auto step : kSteps) IUNITTEST_AddTest(ut, step, s, nullptr);
  }
  IUNITTEST_AddTest(ut, UTFlashAudio_End, s, nullptr);
}
