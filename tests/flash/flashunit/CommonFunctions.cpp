// The common fixture of the Flash groups: player, widget and frame model set-up, the player-event
// signal, loading, settings, input injection, the snapshot machinery and the assert family.
#include "FlashSuite.h"

// ---------------------------------------------------------------- asserts

boolean UT_LogRecord(CRVPSuite* s, uint32_t flags, const char* file, int line, const char* label,
                     const char* actual, const char* expected, const char* message) {
  // The list carries its own end mark because no count is passed to the logger; a new item has to
  // go before the UTLOG_ITEM_END entry.
  const UTLogItem items[] = {{UTLOG_ITEM_LABEL, label},
                             {UTLOG_ITEM_ACTUAL, actual},
                             {UTLOG_ITEM_EXPECTED, expected},
                             {UTLOG_ITEM_MESSAGE, message},
                             {UTLOG_ITEM_END, nullptr}};
  // Without a suite or a framework object there is no logger, and the record counts as failed even
  // when its flags say pass.
  IUnitTestLog* log = s && s->piUnitTest ? UT_GetLogger(s->piUnitTest) : nullptr;
  const int r = log ? IUTLOG_Log(log, flags, file, line, items) : EFAILED;
  // A check that held but could not be logged also answers FALSE, so callers that branch on the
  // answer stop just as they do for a failed check.
  return r == SUCCESS && (flags & UTLOG_NOTPASSED) == 0;
}

// Any nonzero code counts as a failure, so a call with its own success code has to be mapped to
// SUCCESS first, as UTFlash_LoadSWF does with FLASH_LOAD_OK.
boolean UT_AssertSuccessAt(CRVPSuite* s, int code, const char* message, const char* file,
                           int line) {
  return UT_LogRecord(s, code ? UTLOG_FAIL : UTLOG_PASS, file, line, "SUCCESS",
                      code ? "FAILURE" : "SUCCESS", "SUCCESS", message);
}

// The mirror of UT_AssertSuccessAt: it passes on any nonzero value, for calls that are expected to
// be refused.
boolean UT_AssertFailureAt(CRVPSuite* s, int value, const char* message, const char* file,
                           int line) {
  return UT_LogRecord(s, value ? UTLOG_PASS : UTLOG_FAIL, file, line, "FAILURE",
                      value ? "FAILURE" : "SUCCESS", "FAILURE", message);
}

boolean UT_AssertNotEqualAt(CRVPSuite* s, uintptr_t a, uintptr_t b, const char* format,
                            const char* message, const char* file, int line) {
  char actual[16];
  char expected[16];
  // Only the text is cut to 32 bits; the comparison below uses the full width. On a 64-bit
  // platform two values that differ only in their upper half pass, although they are shown alike.
  SNPRINTF(actual, sizeof actual, format, static_cast<uint32_t>(a));
  SNPRINTF(expected, sizeof expected, format, static_cast<uint32_t>(b));
  return UT_LogRecord(s, a == b ? UTLOG_FAIL : UTLOG_PASS, file, line, "NOT EQUAL", actual,
                      expected, message);
}

boolean UT_AssertNotEqualPtrAt(CRVPSuite* s, const void* a, const void* b, const char* format,
                               const char* message, const char* file, int line) {
  char actual[16];
  char expected[16];
  // The size is written as 16 because out is a plain pointer here and sizeof would give the
  // pointer's size. NULL goes through the caller's format as 0, so "%08x" shows "00000000".
  auto show = [format](char* out, const void* p) {
    if (p) {
      SNPRINTF(out, 16, "non-NULL");
    } else {
      SNPRINTF(out, 16, format, 0u);
    }
  };
  show(actual, a);
  show(expected, b);
  return UT_LogRecord(s, a == b ? UTLOG_FAIL : UTLOG_PASS, file, line, "NOT EQUAL", actual,
                      expected, message);
}

boolean UT_AssertTrueAt(CRVPSuite* s, int value, const char* message, const char* file, int line) {
  // Only the low byte decides: 0x100 is taken as FALSE, 0x101 as TRUE.
  const bool held = (value & 0xFF) != 0;
  return UT_LogRecord(s, held ? UTLOG_PASS : UTLOG_FAIL, file, line, "EXPR",
                      held ? "TRUE" : "FALSE", "TRUE", message);
}

boolean UT_AssertSupportedAt(CRVPSuite* s, int code, const char* message, const char* file,
                             int line) {
  // Just these two codes count as unsupported. Every other code, a failure such as EFAILED
  // included, is logged as a pass here, so whether the call worked needs its own UT_AssertSuccess.
  const bool unsupported = code == ECLASSNOTSUPPORT || code == EUNSUPPORTED;
  return UT_LogRecord(s, unsupported ? UTLOG_UNSUPPORTED : UTLOG_PASS, file, line, "SUCCESS",
                      unsupported ? "UNSUPPORTED" : "SUCCESS", "SUCCESS", message);
}

boolean UT_MessageAt(CRVPSuite* s, const char* message, const char* file, int line) {
  return UT_LogRecord(s, UTLOG_INFO, file, line, "MESSAGE", "---", "---", message);
}

boolean UT_FrameworkErrorAt(CRVPSuite* s, const char* message, const char* file, int line) {
  return UT_LogRecord(s, UTLOG_FAIL, file, line, "FRMWRK", "---", "---", message);
}

// ---------------------------------------------------------------- set-up

int UTFlash_Init(CRVPSuite* s) {
  // The player and widget go straight into the suite, so after an early return they stay there
  // until UTFlash_DropPlayerAndWidget gives them back. The frame model is held only by a local
  // pointer, so each return after its creation must release it.
  IShell* shell = UT_GetShell(s->piUnitTest);
  int r = ISHELL_CreateInstance(shell, KIVCLSID_FLASHPLAYER, &s->piFlashPlayer);
  if (!UT_AssertSuccess(s, r, "UTFlash_Init: Create Flash Player")) return r;
  r = ISHELL_CreateInstance(shell, KIVCLSID_FLASHWIDGET, &s->piFlashWdg);
  if (!UT_AssertSuccess(s, r, "UTFlash_Init: Flash widget create")) return r;
  IFlashFrameModel* model = nullptr;
  r = ISHELL_CreateInstance(shell, KIVCLSID_FLASHFRAMEMODEL, &model);
  if (!UT_AssertSuccess(s, r, "UTFlash_Init: Frame model create")) return r;
  // Model snapshots win: with both flags set, the draw handler is not installed. Either hook is in
  // place before the model gets its player, so it is ready for whatever the player causes from
  // then on.
  if (s->bModelSnap) {
    LISTENER_Init(&s->mlFrameModel, UTFlash_OnModelEvent, s);
    r = IFlashFrameModel_AddListener(model, &s->mlFrameModel);
    if (!UT_AssertSuccess(s, r, "UTFlash_Init: IFlashFrameModel_AddListener")) {
      IFlashFrameModel_Release(model);
      return r;
    }
  } else if (s->bDrawSnap) {
    s->nDrawCount = 0;
    // The record must be filled again at every set-up, because SetHandler leaves the earlier
    // handler in it, and UTFlash_OnDraw reads it from there.
    s->dhDraw.pfn = reinterpret_cast<void*>(UTFlash_OnDraw);
    s->dhDraw.pData = s;
    s->dhDraw.pfnFree = nullptr;
    IDrawHandler* dh = nullptr;
    // The handler is hooked to the root widget, not the Flash widget, so nDrawCount counts draws
    // of the root.
    r = s->piRootWidget ? IWIDGET_QueryInterface(s->piRootWidget, KIVIID_DRAWHANDLER, &dh)
                        : EBADPARM;
    if (!UT_AssertSuccess(s, r, "UTFlash_Init: IWidget_QueryInterface DRAWHANDLER")) {
      IFlashFrameModel_Release(model);
      return r;
    }
    IDRAWHANDLER_SetHandler(dh, &s->dhDraw);
    IDRAWHANDLER_Release(dh);
  }
  r = IFlashFrameModel_SetFlashPlayer(model, s->piFlashPlayer);
  // The widget gets the model only once the model has accepted the player; otherwise it stays
  // without one and r carries the failure.
  if (UT_AssertSuccess(s, r, "UTFlash_Init: Set Flash player")) {
    IWIDGET_SetModel(s->piFlashWdg, reinterpret_cast<IModel*>(model));
  }
  IFlashFrameModel_Release(model);
  return r;
}

int UTFlash_SetProperty(IWidget* widget, uint16_t id, KivEventParam value) {
  return IWIDGET_HandleEvent(widget, EVT_WDG_SETPROPERTY, id, value) ? SUCCESS : EFAILED;
}

int UTFlash_SetExtProperty(IWidget* widget, uint32_t value) {
  uint32_t v = value;
  // Both v and prop are locals, so the pointers passed on are good only during the call. The 4 is
  // the size of v in bytes.
  WExtProp prop = {FLASHPROP_EXT_ID, 4, &v};
  return UTFlash_SetProperty(widget, PROP_EXTENDED, reinterpret_cast<KivEventParam>(&prop));
}

int UTFlash_RootInsert(CRVPSuite* s) {
  if (!s->piFlashWdg) {
    // The widget could not be made: the insert fails as the platform would refuse it.
    UT_AssertSuccess(s, EBADPARM, "UTFlash_Init: Root Container insert");
    return EBADPARM;
  }
  // Properties and extent are set before the insert, so the widget already has its size when the
  // container takes it.
  UTFlash_SetExtProperty(s->piFlashWdg, 1);
  UTFlash_SetProperty(s->piFlashWdg, FLASHPROP_272, 255);
  WExtent e = {176, 220};
  IWIDGET_SetExtent(s->piFlashWdg, &e);
  WidgetPos pos = {0, 0, TRUE};
  int r = s->piRootContainer
              ? IROOTCONTAINER_Insert(s->piRootContainer, s->piFlashWdg, nullptr, &pos)
              : EBADPARM;
  UT_AssertSuccess(s, r, "UTFlash_Init: Root Container insert");
  return r;
}

int UTFlash_CreateSignalNotify(CRVPSuite* s) {
  ISignalCBFactory* factory = nullptr;
  int r = ISHELL_CreateInstance(UT_GetShell(s->piUnitTest), KIVCLSID_SIGNALCBFACTORY, &factory);
  if (!UT_AssertSuccess(s, r, "UTFlash_CreateSignalNotify: Create Signal Factory")) return r;
  ISignal* signal = nullptr;
  // This only makes the signal and keeps its control in the suite. Tying it to a player is a
  // separate IFlashPlayer_OnEvent call, as the background applet makes.
  r = ISIGNALCBFACTORY_CreateSignal(factory, UTFlash_OnEventPlayerCB, s, &signal, &s->piSigCtl);
  UT_AssertSuccess(s, r, "UTFlash_CreateSignalNotify: Create Signal");
  if (signal) ISIGNAL_Release(signal);
  ISIGNALCBFACTORY_Release(factory);
  return r;
}

void UTFlash_Setup(CRVPSuite* s) {
  // All three steps run whatever the earlier ones gave. UTFlash_RootInsert copes with a missing
  // widget, the signal needs neither player nor widget, and each failure is in the log.
  UTFlash_Init(s);
  UTFlash_RootInsert(s);
  UTFlash_CreateSignalNotify(s);
}

// ---------------------------------------------------------------- player events and loading

void UTFlash_OnEventPlayerCB(CRVPSuite* s) {
  UTFlash_OnEventPlayer(s, s->piFlashPlayer, s->piSigCtl);
}

void UTFlash_OnEventPlayer(CRVPSuite* s, IFlashPlayer* player, ISignalCtl* sig) {
  uint32_t bits = 0;
  // A missing player is logged as a failed read.
  const int r = player ? IFlashPlayer_GetEvent(player, &bits) : EBADPARM;
  if (!UT_AssertSuccess(s, r, "UTFlash_OnEventPlayer: GetEvent")) return;
  if (r == SUCCESS && (bits & FLASH_EVT_LOADED)) {
    // Noted for the groups that check, once their wait is over, that the movie really loaded:
    // LoadURL's result only says the load started.
    s->bDone = TRUE;
    IFlashPlayer_Play(player);
  }
  // Enabled again only after the event bits were read. When the read fails, the return above skips
  // this and the signal is not enabled again here.
  if (sig) ISIGNALCTL_Enable(sig);
}

int UTFlash_LoadSWF(CRVPSuite* s, const char* url) {
  // Cleared before the load starts: a "loaded" left from an earlier movie must not count, and
  // clearing it later could wipe out an event that came during the call.
  s->bDone = FALSE;
  int r = s->piFlashPlayer ? IFlashPlayer_LoadURL(s->piFlashPlayer, url) : EBADPARM;
  if (r == FLASH_LOAD_OK) r = SUCCESS;
  char message[80];
  // The fixed text takes 25 characters, which leaves 54 for the URL and one for the NUL; a longer
  // URL is cut in the log only.
  SNPRINTF(message, sizeof message, "UTFlash_LoadSWF: LoadURL %s", url);
  // The wait is asked for only when the load started, so a refused load does not hold the step up.
  if (UT_AssertSuccess(s, r, message)) IUTSTEP_WaitMs(UT_GetStep(s->piUnitTest), 10000);
  return r;
}

void UTFlash_UnloadSWF(CRVPSuite* s) {
  const int r = s->piFlashPlayer ? IFlashPlayer_Unload(s->piFlashPlayer) : EBADPARM;
  UT_AssertSuccess(s, r, "UTFlash_UnloadSWF:unload");
}

void UTFlash_DropSignal(CRVPSuite* s) {
  if (s->piSigCtl) {
    // Detached before the release because the callback carries s, and the release gives up only
    // this one reference. The cleared pointer makes a second call do nothing.
    ISIGNALCTL_Detach(s->piSigCtl);
    UT_Release(&s->piSigCtl);
  }
}

void UTFlash_DropPlayerAndWidget(CRVPSuite* s) {
  UT_Release(&s->piFlashPlayer);
  // The container needs the widget pointer to find its entry, so the removal has to come before
  // the release that clears it.
  if (s->piFlashWdg && s->piRootContainer) IROOTCONTAINER_Remove(s->piRootContainer, s->piFlashWdg);
  UT_Release(&s->piFlashWdg);
}

void UTFlash_SetTextController(CRVPSuite* s, const char* value) {
  ISettings* settings = nullptr;
  int r = s->piFlashPlayer
              ? IFlashPlayer_QueryInterface(s->piFlashPlayer, KIVIID_SETTINGS, &settings)
              : EBADPARM;
  if (!UT_AssertSuccess(s, r, "UTFlash_SetTextController:QI ISettings")) {
    UT_Release(&settings);
    return;
  }
  // The setting is tried first and judged afterwards: null must be refused, and a class must be
  // accepted exactly when the shell can create it.
  const int set = ISettings_Set(settings, "textControllerCls", value);
  if (!value) {
    UT_AssertFailure(s, set, "UTFlash_SetTextController:ISettings_Set null textControllerCls");
  } else {
    void* obj = nullptr;
    // The value is read as a decimal number; text without leading digits gives 0.
    const KivClsId cls = static_cast<KivClsId>(ATOI(value));
    // The object is made only to learn which result to expect, and is released at once.
    const bool creatable =
        ISHELL_CreateInstance(UT_GetShell(s->piUnitTest), cls, &obj) == SUCCESS && obj;
    UT_Release(&obj);
    if (creatable) {
      UT_AssertSuccess(s, set, "UTFlash_SetTextController:ISettings_Set textControllerCls");
    } else {
      UT_AssertFailure(s, set, "UTFlash_SetTextController:ISettings_Set invalid textControllerCls");
    }
  }
  UT_Release(&settings);
}

void UTFlash_SetTTFont(CRVPSuite* s, IWidget* widget, KivClsId fontClass, int size) {
  ITypeface* typeface = nullptr;
  IFont* font = nullptr;
  int r = ISHELL_CreateInstance(UT_GetShell(s->piUnitTest), KIVCLSID_TYPEFACE, &typeface);
  if (UT_AssertSuccess(s, r, "UTFlash_SetTTFont ISHELL_CreateInstance")) {
    r = ITypeface_NewFontFromClassID(typeface, fontClass, size, &font);
    if (UT_AssertSuccess(s, r, "UTFlash_SetTTFont:ITypeface_NewFontFromClassID")) {
      r = widget ? UTFlash_SetProperty(widget, WPROP_FONT, reinterpret_cast<KivEventParam>(font))
                 : EBADPARM;
      UT_AssertSuccess(s, r, "UTFlash_SetTTFont:IWIDGET_SetFont");
    }
  }
  // Every path ends here, and UT_Release skips a pointer that was never filled.
  UT_Release(&font);
  UT_Release(&typeface);
}

// ---------------------------------------------------------------- input

int UTFlash_SendKeyTo(IFlashPlayer* player, uint16_t key) {
  if (!player) return EBADPARM;
  boolean handled = FALSE;
  // One key stroke is press, key, release, in that order. The sum is 0 when all three calls
  // succeed; otherwise it is a mix of codes, fit only for a test against SUCCESS. The handled flag
  // is not passed on.
  int sum = IFlashPlayer_HandleEvent(player, EVT_KEY_PRESS, key, 0, &handled);
  sum += IFlashPlayer_HandleEvent(player, EVT_KEY, key, 0, &handled);
  sum += IFlashPlayer_HandleEvent(player, EVT_KEY_RELEASE, key, 0, &handled);
  return sum;
}

int UTFlash_SendKey(CRVPSuite* s, uint16_t key) { return UTFlash_SendKeyTo(s->piFlashPlayer, key); }

int UTFlash_PointerClick(CRVPSuite* s, int x, int y) {
  if (!s->piFlashPlayer) return EBADPARM;
  char text[80];
  // Coordinates are written as eight hex digits: x=16, y=32 gives "x=00000010,y=00000020,". The
  // whole text is 72 characters, so it fits the buffer with its NUL.
  SNPRINTF(text, sizeof text, "x=%08x,y=%08x,time=%08x,clkcnt=1,modifiers=0000000000000000,", x, y,
           GETTIMEMS());
  // The length includes the NUL, 73 for this text, whereas UTFlash_PointerClickText counts the
  // characters alone.
  const uint16_t len = static_cast<uint16_t>(STRLEN(text) + 1);
  boolean handled = FALSE;
  int sum = IFlashPlayer_HandleEvent(s->piFlashPlayer, EVT_PEN_DOWN, len, text, &handled);
  sum += IFlashPlayer_HandleEvent(s->piFlashPlayer, EVT_PEN_UP, len, text, &handled);
  return sum;
}

int UTFlash_PointerClickText(IFlashPlayer* player, const char* text) {
  if (!player || !text) return EBADPARM;
  const uint16_t len = static_cast<uint16_t>(STRLEN(text));
  boolean handled = FALSE;
  int sum = IFlashPlayer_HandleEvent(player, EVT_PEN_DOWN, len, text, &handled);
  sum += IFlashPlayer_HandleEvent(player, EVT_PEN_UP, len, text, &handled);
  return sum;
}

// ---------------------------------------------------------------- snapshots

int UTFlash_GetRect(IRootContainer* root, IWidget* widget, UTRect* rc) {
  if (!root || !widget || !rc) return EFAILED;
  WExtent e = {0, 0};
  IWIDGET_GetExtent(widget, &e);
  WidgetPos pos = {0, 0, FALSE};
  // A widget placed in the container is found by its position there. If that fails, it may still
  // have a window of its own, and its rectangle then starts at 0,0.
  int r = IROOTCONTAINER_GetPos(root, widget, &pos);
  if (r == SUCCESS) {
    *rc = UTRect{static_cast<int16_t>(pos.x), static_cast<int16_t>(pos.y),
                 static_cast<int16_t>(e.width), static_cast<int16_t>(e.height)};
    return r;
  }
  void* own = nullptr;
  // The interface is only asked for to see whether it exists. Without it, rc is left untouched and
  // the failure is returned.
  r = IWIDGET_QueryInterface(widget, KIVIID_OWNWINDOW, &own);
  if (r == SUCCESS) {
    *rc = UTRect{0, 0, static_cast<int16_t>(e.width), static_cast<int16_t>(e.height)};
  }
  UT_Release(&own);
  return r;
}

int UTFlash_GetWidgetRect(CRVPSuite* s, UTRect* rc) {
  return UTFlash_GetRect(s->piRootContainer, s->piFlashWdg, rc);
}

static void UTFlash_Snapshot(CRVPSuite* s) {
  // Without both names there is nothing to compare with, so no picture is taken; the callers still
  // let the step continue.
  if (!s->pszImageName || !s->pszTestName) return;
  UTRect rc = {0, 0, 0, 0};
  if (UTFlash_GetWidgetRect(s, &rc) != SUCCESS) {
    UT_FrameworkError(s, "SnapShot/GetRect");
  } else {
    // The file and line are those of this call for every snapshot, so only the test and image
    // names tell comparisons apart.
    IUNITTEST_CompareImage(s->piUnitTest, &rc, s->pszTestName, s->pszImageName, __FILE_NAME__,
                           __LINE__);
  }
}

void UTFlash_OnDraw(CRVPSuite* s, ICanvas* canvas, int x, int y) {
  // The handler installed before this one, handed back into dhDraw; never this one again.
  const auto previous = reinterpret_cast<PFNDRAWHANDLER>(s->dhDraw.pfn);
  // Should dhDraw still hold this very handler with this suite, calling it would recurse without
  // end.
  if (previous &&
      !(previous == reinterpret_cast<PFNDRAWHANDLER>(UTFlash_OnDraw) && s->dhDraw.pData == s)) {
    previous(s->dhDraw.pData, canvas, x, y);
  }
  // Clearing bDrawSnap stops the snapshots without taking the handler out; earlier handlers are
  // still served above.
  if (!s->bDrawSnap) return;
  s->nDrawCount += 1;
  // With a target of 3, draws 1 and 2 return here, draw 3 is compared, and draw 4 returns again.
  // With a target of 0, every draw is compared and continues the step.
  if (s->nDrawTarget > 0 && s->nDrawCount != s->nDrawTarget) return;
  UTFlash_Snapshot(s);
  IUTSTEP_Continue(UT_GetStep(s->piUnitTest));
}

void UTFlash_OnModelEvent(CRVPSuite* s, ModelEvent* ev) {
  if (!s->bModelSnap || !ev) return;
  bool arm;
  // With the filter on, only EVT_FLASHMDL_FRAME counts, and only while bModelAccept is set; with
  // it off, both frame events count.
  if (s->bModelFilter) {
    arm = ev->evCode == EVT_FLASHMDL_FRAME && s->bModelAccept;
  } else {
    arm = ev->evCode == EVT_FLASHMDL_FRAME || ev->evCode == EVT_FLASHMDL_FRAME_ALT;
  }
  if (!arm) return;
  CALLBACK_Init(&s->cbSnapshot, UTFlash_SnapshotStep, s);
  // The picture is taken 1000 ms after the event, in UTFlash_SnapshotStep, not inside the model's
  // notification.
  ISHELL_SetTimerEx(UT_GetShell(s->piUnitTest), 1000, &s->cbSnapshot);
}

void UTFlash_SnapshotStep(CRVPSuite* s) {
  UTFlash_Snapshot(s);
  IUTSTEP_Continue(UT_GetStep(s->piUnitTest));
  // This also drops a snapshot that was armed again during the two calls above.
  CALLBACK_Cancel(&s->cbSnapshot);
}

// ---------------------------------------------------------------- stand-alone set-up

boolean UTFlash_StandaloneSetup(CRVPSuite* s, const char* prefix, PFNSIGNAL cb,
                                void (*continuation)(CRVPSuite*)) {
  IShell* shell = UT_GetShell(s->piUnitTest);
  ISignalCBFactory* factory = nullptr;
  ISignal* signal = nullptr;
  IFlashFrameModel* model = nullptr;
  char message[128];
  auto check = [&](int r, const char* what) {
    SNPRINTF(message, sizeof message, "%s%s", prefix, what);
    return UT_AssertSuccess(s, r, message);
  };
  // Each check below runs only if the ones before it held, so the first failure skips the rest and
  // no later call gets an object that could not be made.
  boolean ok = TRUE;
  // Without a callback no signal is made and piSigCtl keeps its value.
  if (cb) {
    ok = check(ISHELL_CreateInstance(shell, KIVCLSID_SIGNALCBFACTORY, &factory),
               "Create Signal Factory") &&
         check(ISIGNALCBFACTORY_CreateSignal(factory, cb, s, &signal, &s->piSigCtl),
               "Create Signal");
  }
  ok = ok && check(ISHELL_CreateInstance(shell, KIVCLSID_FLASHPLAYER, &s->piFlashPlayer),
                   "Create Flash Player");
  ok = ok && check(ISHELL_CreateInstance(shell, KIVCLSID_FLASHWIDGET, &s->piFlashWdg),
                   "Flash widget create");
  ok = ok &&
       check(ISHELL_CreateInstance(shell, KIVCLSID_FLASHFRAMEMODEL, &model), "Frame model create");
  ok = ok && check(IFlashFrameModel_SetFlashPlayer(model, s->piFlashPlayer), "Set Flash player");
  if (ok) {
    // Unlike UTFlash_Init, this set-up installs neither the model listener nor the draw handler,
    // so it arms no snapshots by itself.
    IWIDGET_SetModel(s->piFlashWdg, reinterpret_cast<IModel*>(model));
    UTFlash_SetExtProperty(s->piFlashWdg, 1);
    UTFlash_SetProperty(s->piFlashWdg, FLASHPROP_272, 255);
    // One row less than the 176 by 220 of UTFlash_RootInsert; the snapshot rectangle follows this
    // extent.
    WExtent e = {176, 219};
    IWIDGET_SetExtent(s->piFlashWdg, &e);
    WidgetPos pos = {0, 0, TRUE};
    ok = check(s->piRootContainer
                   ? IROOTCONTAINER_Insert(s->piRootContainer, s->piFlashWdg, nullptr, &pos)
                   : EBADPARM,
               "Root Container insert");
  }
  if (ok && continuation) continuation(s);
  // The local references are dropped on success and failure alike, after the continuation has run.
  // Player, widget and signal control stay in the suite even when the answer is FALSE, so teardown
  // is needed either way.
  UT_Release(&model);
  UT_Release(&signal);
  UT_Release(&factory);
  return ok;
}
