// The WindowedFlashContent group: Flash movies in windows of the window manager. Five windows
// one after another: the main window rotated by 90 degrees, the same unrotated, a main window
// that gets a pointer click and keys, a small second window, and a small third window that is
// minimised while its movie plays. Every window has its own player, frame model, Flash widget and
// root container; the window manager reports window events to a handler the group installs on
// the window's root widget, and its removal event lets the group go on.
#include "FlashSuite.h"
#include "KivWindowMgr.h"

namespace {

// Window-manager events and properties the group talks in.
constexpr KivEvent kEvtWindow = 0x750;
// Sub-codes of kEvtWindow, carried in the event's word parameter.
constexpr uint16_t kWindowCreated = 1;
constexpr uint16_t kWindowRemoved = 2;
constexpr KivEvent kEvtWindow700 = 0x700;
constexpr KivEvent kEvtWindow701 = 0x701;
constexpr KivEvent kEvtWindowReady = 0x702;
constexpr KivEvent kEvtRootActive = 0x820;
// The ids travel in two directions: kind, rotation, frame, minimise and close are sent to the
// window manager, while state and area arrive at the handler as extended widget properties.
constexpr uint32_t kPropWindowKind = 0x0106C5ABu;
constexpr uint32_t kPropRotation = 0x01070E8Du;
constexpr uint32_t kPropFrame = 0x0106C5A8u;
constexpr uint32_t kPropMinimise = 0x0106C5A4u;
constexpr uint32_t kPropClose = 0x01073D56u;
constexpr uint32_t kPropState = 0x01070E93u;
constexpr uint32_t kPropArea = 0x01073D5Cu;
constexpr uint32_t kPropRootFlag = 0x01078E10u;
constexpr uint16_t kWidgetProp130 = 0x130;
// Window slots: indexes into apiGroupObj and the values nGroupSel takes.
constexpr int kFirst = 0, kSecond = 1, kThird = 2;

// The answer to the window manager's area request; it stays valid after the handler returns.
const int32_t kAreaAnswer[3] = {1, 100, 100};

// Everything that belongs to one window, kept in a slot of apiGroupObj until
// CRVPSuite_DestroyGroupObj releases it. It is allocated with MALLOC and freed with FREE, so no
// constructor or destructor runs and its members have to stay plain data.
struct UTFlashWindow {
  const char* pszMovie;
  IFlashPlayer* piFlashPlayer;
  IFlashFrameModel* piFrameModel;
  IWidget* piFlashWdg;
  HandlerDesc hd;  // after IWIDGET_SetHandler: the root widget's previous handler
  IRootContainer* piRootContainer;
  // The container's widget interface, obtained by QueryInterface; it is a reference of its own and
  // is released separately from the container.
  IWidget* piRootWidget;
};

// Gives null both for an index outside 0 to 2 and for an empty slot, so callers need a single
// check.
UTFlashWindow* Window(CRVPSuite* s, int n) {
  return n >= 0 && n <= 2 ? static_cast<UTFlashWindow*>(s->apiGroupObj[n]) : nullptr;
}
// Signal, timer and window events carry no window index, so they are taken to belong to the slot
// that OpenWindow selected last.
UTFlashWindow* Current(CRVPSuite* s) { return Window(s, s->nGroupSel); }

// Here n picks a timer callback, not a window. Callback 0 follows a player event, 1 leads to the
// keys or the minimise check, and 2 to a later removal; two timers that may be pending together
// need different numbers.
void Arm(CRVPSuite* s, int n, int32_t ms, void (*fn)(CRVPSuite*)) {
  KivCallback* cb = &s->acbGroup[n];
  CALLBACK_Init(cb, fn, s);
  ISHELL_SetTimerEx(UT_GetShell(s->piUnitTest), ms, cb);
}

// Only asks for the removal. The step goes on when the window manager reports kWindowRemoved to
// the window's handler.
void RemoveWindow(CRVPSuite* s, int n) {
  UTFlashWindow* w = Window(s, n);
  if (s->piWindowMgr && w && w->piRootWidget)
    IWindowMgr_RemoveWindow(s->piWindowMgr, w->piRootWidget);
}

// Stops the window's movie, then removes the window; its removal event continues the step.
void StopAndRemove(CRVPSuite* s, int n) {
  UTFlashWindow* w = Window(s, n);
  const int r = w && w->piFlashPlayer ? IFlashPlayer_Stop(w->piFlashPlayer) : EBADPARM;
  if (UT_AssertSuccess(s, r, "UTWindowedFlash_TimerCB: Movie Stop")) {
    IUTSTEP_Wait(UT_GetStep(s->piUnitTest));
  }
  // Requested even when Stop failed, because the step OpenWindow left open still needs the removal
  // event.
  RemoveWindow(s, n);
}
// A timer callback receives only the suite, hence one small function per window slot.
void UTWindowedFlash_TimerCB(CRVPSuite* s) { StopAndRemove(s, kFirst); }
void UTWindowedFlash_TimerCBSecond(CRVPSuite* s) { StopAndRemove(s, kSecond); }
// Does not stop the movie, as UTWindowedFlash_MinTimerCB has that task in the preceding step.
void UTWindowedFlash_RemoveThirdWindow(CRVPSuite* s) { RemoveWindow(s, kThird); }

// Second half of the input round: sends the keys to the movie clicked a second earlier, checks
// them through the sum of their codes, and leaves the movie two more seconds before the window is
// closed.
void UTWindowedFlash_EnterKeys(CRVPSuite* s) {
  UTFlashWindow* w = Current(s);
  IFlashPlayer* player = w ? w->piFlashPlayer : nullptr;
  static const uint16_t kKeys[] = {0xE030, 0xE023, 0xE024, 0xE025, 0xE030, 0xE035};
  int sum = 0;
  for (uint16_t k : kKeys) sum += UTFlash_SendKeyTo(player, k);
  if (!UT_AssertSuccess(s, sum, "UTWindowedFlash_EnterKeys: handle key events")) return;
  Arm(s, 2, 2000, UTWindowedFlash_TimerCB);
}

// Clicks at x 0x14 = 20, y 0x11b = 283 and gives the movie one second before the keys follow.
void UTWindowedFlash_TimerCBInput(CRVPSuite* s) {
  UTFlashWindow* w = Current(s);
  const int r = UTFlash_PointerClickText(
      w ? w->piFlashPlayer : nullptr,
      "x=00000014,y=0000011b,time=00005237,clkcnt=1,modifiers=0000000000000000,");
  if (!UT_AssertSuccess(s, r, "UTWindowedFlash_TimerCBInput: handle mouse event")) return;
  Arm(s, 1, 1000, UTWindowedFlash_EnterKeys);
}

// The request carries no value. Its effect comes back as a state property with value 4, and the
// handler then starts the timer that ends the step.
void UTWindowedFlash_MinimizeWindow(CRVPSuite* s) {
  UTFlashWindow* w = Window(s, kThird);
  KivWinProp prop = {kPropMinimise, nullptr, 0};
  const int r = s->piWindowMgr && w && w->piRootWidget
                    ? IWindowMgr_SetWindowProps(s->piWindowMgr, w->piRootWidget, &prop, 1)
                    : EBADPARM;
  UT_AssertSuccess(s, r, "UTWindowedFlash_MinimizeWindow: SetWindowProps");
}

// Runs 1500 ms after the window was reported minimised. It lets the step go on but keeps the
// window, which the following step closes.
void UTWindowedFlash_MinTimerCB(CRVPSuite* s) {
  UT_Message(s, "UTWindowedFlash_WindowMinimized");
  UTFlashWindow* w = Window(s, kThird);
  const int r = w && w->piFlashPlayer ? IFlashPlayer_Stop(w->piFlashPlayer) : EBADPARM;
  if (UT_AssertSuccess(s, r, "UTWindowedFlash_MinTimerCB: Movie Stop")) {
    IUTSTEP_Continue(UT_GetStep(s->piUnitTest));
  }
}

// Called through the signal for the current window's player. It starts a loaded movie and then
// picks what comes next from the slot and, for the first slot, from nState; this choice does not
// depend on the loaded bit.
void UTWindowedFlash_OnEvent(CRVPSuite* s) {
  UTFlashWindow* w = Current(s);
  IFlashPlayer* player = w ? w->piFlashPlayer : nullptr;
  if (!UT_AssertNotEqual(s, player, 0, "0x%08X", "UTWindowedFlash_OnEvent: pFlashPlayer set")) {
    return;
  }
  uint32_t bits = 0;
  if (IFlashPlayer_GetEvent(player, &bits) == SUCCESS && (bits & FLASH_EVT_LOADED)) {
    IFlashPlayer_Play(player);
  }
  // The third window is minimised at once, while its movie has just been started; the others play
  // for three seconds first.
  if (s->nGroupSel == kThird) {
    UTWindowedFlash_MinimizeWindow(s);
  } else if (s->nGroupSel == kFirst && s->nState == 3) {
    // nState is 3 only in the input round, after two plain main windows. Its movie then plays for
    // 3000 + 1000 + 2000 = 6000 ms: until the click, until the keys, until the stop.
    Arm(s, 0, 3000, UTWindowedFlash_TimerCBInput);
  } else if (s->nGroupSel == kFirst) {
    Arm(s, 0, 3000, UTWindowedFlash_TimerCB);
  } else {
    Arm(s, 0, 3000, UTWindowedFlash_TimerCBSecond);
  }
}

// Called once the window manager has reported the window as created. The signal is hooked up
// before the load, so the loaded event cannot be missed.
void UTWindowedFlash_LoadWindowMovie(CRVPSuite* s, UTFlashWindow* w) {
  if (!w->piFlashPlayer) return;
  IFlashPlayer_OnEvent(w->piFlashPlayer, s->piSigCtl);
  IFlashPlayer_LoadURL(w->piFlashPlayer, w->pszMovie);
}

// Handler of every window's root widget. Each case decides separately whether the event counts as
// handled and whether the widget's previous handler sees it as well; events it does not know go to
// that handler.
boolean UTWindowedFlash_HandleWindowEvent(CRVPSuite* s, KivEvent evt, uint16_t wp,
                                          KivEventParam dwp) {
  UTFlashWindow* w = Current(s);
  if (!w) return FALSE;
  boolean handled = FALSE;
  boolean passOn = FALSE;
  // The parameter is a property pointer only for the two property events, and only their cases
  // look through it.
  const WExtProp* ext = reinterpret_cast<const WExtProp*>(dwp);
  switch (evt) {
    case kEvtWindow:
      // A nonzero parameter marks a failed creation: it is logged, no movie is loaded, and the
      // event is left unhandled.
      if (wp == kWindowCreated && dwp != 0) {
        char msg[128];
        SNPRINTF(msg, sizeof msg, "Window %d creation failed", static_cast<int>(s->nGroupSel));
        UT_Message(s, msg);
      } else if (wp == kWindowCreated) {
        UTWindowedFlash_LoadWindowMovie(s, w);
        handled = TRUE;
      } else if (wp == kWindowRemoved) {
        // Ends the wait begun by OpenWindow, or for the third window the one begun by the closing
        // step.
        if (s->piUnitTest) IUTSTEP_Continue(UT_GetStep(s->piUnitTest));
        handled = TRUE;
      }
      break;
    case kEvtWindow700:
      handled = TRUE;
      passOn = TRUE;
      break;
    case kEvtWindow701:
      handled = TRUE;
      break;
    case kEvtWindowReady:
      // The parameter points to a flag of the sender, and TRUE is the answer written into it.
      if (dwp) *reinterpret_cast<boolean*>(dwp) = TRUE;
      handled = TRUE;
      break;
    case EVT_WDG_GETPROPERTY:
      passOn = TRUE;
      // The size of 12 matches the answer, three 32-bit integers. The property receives a pointer
      // to the array, not a copy, so the array has to outlive this call.
      if (wp == PROP_EXTENDED && ext && ext->id == kPropArea && ext->size == 12) {
        const_cast<WExtProp*>(ext)->pValue = const_cast<int32_t*>(kAreaAnswer);
        // Sizes the second window's root whichever window asked, provided that slot is filled.
        UTFlashWindow* second = Window(s, kSecond);
        if (second && second->piRootWidget) {
          WExtent e = {100, 100};
          IWIDGET_SetExtent(second->piRootWidget, &e);
        }
        handled = TRUE;
      }
      break;
    case EVT_WDG_SETPROPERTY:
      if (wp == PROP_EXTENDED && ext && ext->id == kPropState) {
        // A state property of the wrong size or without a value is neither handled nor passed on.
        if (ext->size != 4 || !ext->pValue) break;
        const uint32_t state = *static_cast<const uint32_t*>(ext->pValue);
        const int sel = static_cast<int>(s->nGroupSel);
        // Only state 4 drives the group, by starting the timer that ends the third window's first
        // step; the other two are just logged.
        if (state == 4) {
          DBGPRINTF("Window minimized: %d", sel);
          Arm(s, 1, 1500, UTWindowedFlash_MinTimerCB);
        } else if (state == 2) {
          DBGPRINTF("Window obscured: %d", sel);
        } else if (state == 1) {
          DBGPRINTF("Window visible: %d", sel);
        }
        handled = TRUE;
      } else {
        passOn = TRUE;
      }
      break;
    default:
      passOn = TRUE;
      break;
  }
  if (passOn && w->hd.pfn) {
    // After IWIDGET_SetHandler the record holds the previous handler, so this calls the one that
    // was replaced. The event counts as handled if either of the two says so.
    handled |= reinterpret_cast<PFNHANDLER>(w->hd.pfn)(w->hd.pData, evt, wp, dwp);
  }
  return handled;
}

// Runs before each window, because each teardown drops the signal and the window manager. If the
// signal cannot be made, no window manager is created and OpenWindow then adds no window.
void UTWindowedFlash_Setup(CRVPSuite* s) {
  IShell* shell = UT_GetShell(s->piUnitTest);
  ISignalCBFactory* factory = nullptr;
  ISignal* signal = nullptr;
  if (UT_AssertSuccess(s, ISHELL_CreateInstance(shell, KIVCLSID_SIGNALCBFACTORY, &factory),
                       "UTWindowedFlash_Setup: Create Signal Factory") &&
      UT_AssertSuccess(
          s,
          ISIGNALCBFACTORY_CreateSignal(factory, UTWindowedFlash_OnEvent, s, &signal, &s->piSigCtl),
          "UTWindowedFlash_Setup: Create Signal")) {
    UT_AssertSuccess(s, ISHELL_CreateInstance(shell, KIVCLSID_WindowMgr, &s->piWindowMgr),
                     "UTWindowedFlash_Setup: Create WindowMgr");
  }
  // Only the signal control stays on the suite; the local references are given back whether or not
  // the creation worked.
  UT_Release(&factory);
  UT_Release(&signal);
}

// Player, frame model, Flash widget and root container of a window; TRUE when all were made.
boolean UTWindowedFlash_CreateQuellbox(CRVPSuite* s, UTFlashWindow* w) {
  IShell* shell = UT_GetShell(s->piUnitTest);
  // The chain stops at the first failure. What was made up to then stays in the record and is
  // released with it by the teardown.
  if (!UT_AssertSuccess(s, ISHELL_CreateInstance(shell, KIVCLSID_FLASHPLAYER, &w->piFlashPlayer),
                        "UTWindowedFlash_InitializeFlashPlayer: Create Player Instance") ||
      !UT_AssertSuccess(
          s, ISHELL_CreateInstance(shell, KIVCLSID_FLASHFRAMEMODEL, &w->piFrameModel),
          "UTWindowedFlash_InitializeFlashPlayer: Create Flash Frame Model Instance") ||
      !UT_AssertSuccess(s, IFlashFrameModel_SetFlashPlayer(w->piFrameModel, w->piFlashPlayer),
                        "UTWindowedFlash_InitializeFlashPlayer: Set Flash Player") ||
      !UT_AssertSuccess(s, ISHELL_CreateInstance(shell, KIVCLSID_FLASHWIDGET, &w->piFlashWdg),
                        "UTWindowedFlash_CreateQuellbox: Create Flash Widget") ||
      !UT_AssertSuccess(s,
                        IWIDGET_SetModel(w->piFlashWdg, reinterpret_cast<IModel*>(w->piFrameModel)),
                        "UTWindowedFlash_CreateQuellbox: Set Model") ||
      !UT_AssertSuccess(s,
                        ISHELL_CreateInstance(shell, KIVCLSID_ROOTCONTAINER, &w->piRootContainer),
                        "UTWindowedFlash_CreateQuellbox: Create root container") ||
      !UT_AssertSuccess(
          s, IROOTCONTAINER_QueryInterface(w->piRootContainer, KIVIID_WIDGET, &w->piRootWidget),
          "UTWindowedFlash_CreateQuellbox: QI root container widget")) {
    return FALSE;
  }
  IWIDGET_HandleEvent(w->piRootWidget, kEvtRootActive, 0, TRUE);
  return UT_AssertSuccess(
      s, IROOTCONTAINER_Insert(w->piRootContainer, w->piFlashWdg, nullptr, nullptr),
      "UTWindowedFlash_CreateQuellbox: Root Container insert");
}

// Installs the group's handler, prepares the root widget and adds the window. The handler has to
// be in place first, because the event reporting the creation is what loads the movie.
int UTWindowedFlash_AddWindow(CRVPSuite* s, UTFlashWindow* w, uint32_t kind, uint32_t rotation) {
  w->hd.pfn = reinterpret_cast<void*>(UTWindowedFlash_HandleWindowEvent);
  w->hd.pData = s;
  w->hd.pfnFree = nullptr;
  IWIDGET_SetHandler(w->piRootWidget, &w->hd);
  // Static because only its address goes into the property; it stays valid even if the widget
  // keeps the pointer.
  static boolean bTrue = TRUE;
  WExtProp flag = {kPropRootFlag, 1, &bTrue};
  IWIDGET_HandleEvent(w->piRootWidget, EVT_WDG_SETPROPERTY, PROP_EXTENDED, &flag);
  IWIDGET_HandleEvent(w->piRootWidget, EVT_WDG_SETPROPERTY, kWidgetProp130, 0);
  uint32_t frame[4] = {0, 0, 1, 1};
  // The values point at parameters and a local array, so they last only until this function
  // returns.
  KivWinProp props[3] = {{kPropWindowKind, &kind, 4},
                         {kPropRotation, &rotation, 4},
                         {kPropFrame, frame, sizeof frame}};
  uint32_t id = 0;
  const int r = IWindowMgr_AddWindow(s->piWindowMgr, w->piRootWidget, props, 3, &id);
  char msg[128];
  SNPRINTF(msg, sizeof msg, "Window %d created", static_cast<int>(s->nGroupSel));
  UT_AssertSuccess(s, r, msg);
  return r;
}

// One window step: a new window record in its slot, its objects, its window; the step stays
// open until the window's removal. A window whose objects or window manager could not be made
// is not added, and the step ends at once.
void OpenWindow(CRVPSuite* s, int slot, const char* movie, uint32_t kind, uint32_t rotation,
                const WExtent* extent) {
  auto* w = static_cast<UTFlashWindow*>(MALLOC(sizeof(UTFlashWindow)));
  // Stored before anything is created, so that the teardown finds and frees even a half-built
  // window.
  s->apiGroupObj[slot] = w;
  if (!UT_AssertNotEqual(s, w, 0, "0x%08X", "UTWindowedFlash_NewWindow: MALLOCREC")) return;
  MARKALLOC(w, "UTWindowedFlash", __LINE__);
  const boolean made = UTWindowedFlash_CreateQuellbox(s, w);
  w->pszMovie = movie;
  // Selected before the window is added, as the window events look up their record through
  // nGroupSel.
  s->nGroupSel = slot;
  if (!made || !s->piWindowMgr) return;
  // The main windows pass null, so no size is set for them here.
  if (extent) IWIDGET_SetExtent(w->piRootWidget, extent);
  if (UTWindowedFlash_AddWindow(s, w, kind, rotation) != SUCCESS) return;
  IUTSTEP_Wait(UT_GetStep(s->piUnitTest));
}

// nState counts the main windows: the first call makes it 1 and gives 90 degrees, the second makes
// it 2 and gives 0.
void UTWindowedFlash_CreateMainWindow(CRVPSuite* s) {
  ++s->nState;
  OpenWindow(s, kFirst, "media/helloflash.swf", 1, s->nState == 2 ? 0 : 90, nullptr);
}

// Raises nState to 3, the value by which UTWindowedFlash_OnEvent recognises the input round.
void UTWindowedFlash_CreateMainInputWindow(CRVPSuite* s) {
  ++s->nState;
  OpenWindow(s, kFirst, "media/textinputfull.swf", 1, 0, nullptr);
}

// Leaves nState alone, since the slot is enough to choose the follow-up for this window.
void UTWindowedFlash_CreateSecondWindow(CRVPSuite* s) {
  const WExtent e = {100, 100};
  OpenWindow(s, kSecond, "media/helloflash.swf", 2, 0, &e);
}

void SetClose(CRVPSuite* s, UTFlashWindow* w) {
  if (!s->piWindowMgr || !w || !w->piRootWidget) return;
  KivWinProp prop = {kPropClose, nullptr, 0};
  IWindowMgr_SetWindowProps(s->piWindowMgr, w->piRootWidget, &prop, 1);
}

void UTWindowedFlash_CreateThirdWindow(CRVPSuite* s) {
  // A slot already in use gets the close property instead of a second window, so its record is not
  // overwritten.
  if (UTFlashWindow* w = Window(s, kThird)) {
    SetClose(s, w);
    return;
  }
  const WExtent e = {120, 90};
  OpenWindow(s, kThird, "media/helloflash.swf", 2, 0, &e);
}

// Opens the wait before asking for anything, because the removal event is what ends it. The close
// property comes first, and the removal follows two seconds later.
void UTWindowedFlash_CloseThirdWindow(CRVPSuite* s) {
  IUTSTEP_Wait(UT_GetStep(s->piUnitTest));
  SetClose(s, Window(s, kThird));
  Arm(s, 2, 2000, UTWindowedFlash_RemoveThirdWindow);
}

// Signal and timers go first, as their callbacks would look up the record destroyed next. The slot
// is then cleared, so Window returns null for it, and the window manager is released after the
// window's own objects.
void TeardownWindow(CRVPSuite* s, int slot) {
  UTFlash_DropSignal(s);
  for (KivCallback& cb : s->acbGroup) CALLBACK_Cancel(&cb);
  if (s->apiGroupObj[slot]) {
    CRVPSuite_DestroyGroupObj(s, s->apiGroupObj[slot]);
    s->apiGroupObj[slot] = nullptr;
  }
  UT_Release(&s->piWindowMgr);
}
void UTWindowedFlash_TeardownFirstWindow(CRVPSuite* s) { TeardownWindow(s, kFirst); }
void UTWindowedFlash_TeardownSecondWindow(CRVPSuite* s) { TeardownWindow(s, kSecond); }
void UTWindowedFlash_TeardownThirdWindow(CRVPSuite* s) { TeardownWindow(s, kThird); }

void UTWindowedFlash_End(CRVPSuite* s) {
  // The counter is shared with other groups, and States reads it without setting it first.
  s->nState = 0;
  IUNITTEST_EndTest(s->piUnitTest);
}

}  // namespace

// Releases a window record and all it refers to; null is accepted. It is also the place to extend
// when UTFlashWindow gains another reference.
void CRVPSuite_DestroyGroupObj(CRVPSuite* s, void* obj) {
  (void)s;
  auto* w = static_cast<UTFlashWindow*>(obj);
  if (!w) return;
  if (w->hd.pfnFree) w->hd.pfnFree(w->hd.pData);
  // Detached while both references are still held, since the call needs the widget as well as the
  // container.
  if (w->piFlashWdg && w->piRootContainer) IROOTCONTAINER_Remove(w->piRootContainer, w->piFlashWdg);
  UT_Release(&w->piFlashWdg);
  UT_Release(&w->piFlashPlayer);
  UT_Release(&w->piFrameModel);
  UT_Release(&w->piRootWidget);
  UT_Release(&w->piRootContainer);
  FREE(w);
}

void CRVPSuite_TestWindowedFlashContent(CRVPSuite* s) {
  IUnitTest* ut = s->piUnitTest;
  s->nState = 0;
  IUNITTEST_SetTestName(ut, "WindowedFlashContent");
  // Each window is a round of Setup, Create and Teardown, and the third window has a closing step
  // in between. The order of the first three rounds matters, because nState counts them to choose
  // rotation and input.
  static void (*const kSteps[])(CRVPSuite*) = {UTWindowedFlash_Setup,
                                               UTWindowedFlash_CreateMainWindow,
                                               UTWindowedFlash_TeardownFirstWindow,
                                               UTWindowedFlash_Setup,
                                               UTWindowedFlash_CreateMainWindow,
                                               UTWindowedFlash_TeardownFirstWindow,
                                               UTWindowedFlash_Setup,
                                               UTWindowedFlash_CreateMainInputWindow,
                                               UTWindowedFlash_TeardownFirstWindow,
                                               UTWindowedFlash_Setup,
                                               UTWindowedFlash_CreateSecondWindow,
                                               UTWindowedFlash_TeardownSecondWindow,
                                               UTWindowedFlash_Setup,
                                               UTWindowedFlash_CreateThirdWindow,
                                               UTWindowedFlash_CloseThirdWindow,
                                               UTWindowedFlash_TeardownThirdWindow,
                                               UTWindowedFlash_End};
  // Four rounds of 3 steps, one of 4 and the closing step: 12 + 4 + 1 = 17.
  static_assert(sizeof kSteps / sizeof kSteps[0] == 17, "the group's 17 steps");
  for (auto step : kSteps) IUNITTEST_AddTest(ut, step, s, nullptr);
}
