// The frame applet: class factory, the event handler every platform event enters through,
// start-up, shut-down, touch gestures, the status line, the debug file and the timestamp file.
#include "ZepApp.h"

const char kZepPrefFile[] = "zep.pref";
const char kZepCfgFile[] = "zep.cfg";
const char kZepDebugFile[] = "Shared/jux/zep.dbg";
const char kZepTimestampFile[] = "fs:/shared/timestamp.tmp";
const char kZepTestConfig[] = "fs:/~0x01010001/testconfig.rzx";
const char kZepClsFile[] = "fs:/~0x01010001/zep.cls";

namespace {

constexpr uint32_t kDebugTrimSize = 1024;
constexpr uint32_t kEndStrokeWindowMs = 2000;

bool IsPointer(KivEvent evt) { return evt >= EVT_PEN_DOWN && evt <= EVT_PEN_UP; }

// Strictly inside: a point on the left or top edge is outside.
bool Inside(const KivRect& rc, int x, int y) {
  return x > rc.x && x < rc.x + rc.dx && y > rc.y && y < rc.y + rc.dy;
}

void ClearGestures(ZepGestures* g) {
  g->nClrBits = 0;
  g->nEndBits = 0;
  g->dwEndFirst = 0;
  g->dwEndSecond = 0;
  g->bClrFormed = 0;
  g->bEndFormed = 0;
}

void ClearEnd(ZepGestures* g) {
  g->nEndBits = 0;
  g->dwEndFirst = 0;
  g->dwEndSecond = 0;
}

// Follows a stroke through the five screen regions: top right to top left forms CLR; top right
// to bottom left, then within two seconds top left to bottom right, forms END.
void UpdateGestures(ZepApp* pMe, KivEvent evt, KivEventParam dwp) {
  const char* text = reinterpret_cast<const char*>(dwp);
  if (!text || STRLEN(text) < 35) return;
  int x = static_cast<int>(ZepAppFrame_HexToInt(text + 2, 8));
  int y = static_cast<int>(ZepAppFrame_HexToInt(text + 13, 8));
  uint32_t t = ZepAppFrame_HexToInt(text + 27, 8);
  ZepGestures* g = &pMe->gestures;
  if (evt == EVT_PEN_DOWN) {
    if (Inside(g->rc[0], x, y)) {
      g->nClrBits |= 1;
      g->nEndBits |= 1;
    } else if (Inside(g->rc[3], x, y)) {
      g->nEndBits |= 8;
      g->dwEndSecond = t;
      if (g->dwEndSecond - g->dwEndFirst > kEndStrokeWindowMs) ClearEnd(g);
    }
  } else if (evt == EVT_PEN_MOVE) {
    if (g->nClrBits & 1) g->nClrBits |= 2;
    if (g->nEndBits & 1) g->nEndBits |= 2;
    if (g->nEndBits & 8) g->nEndBits |= 16;
  } else {
    if (Inside(g->rc[1], x, y)) {
      g->nClrBits |= 4;
      if (g->nClrBits != 7) g->nClrBits = 0;
    } else if (Inside(g->rc[2], x, y)) {
      g->nEndBits |= 4;
      if (g->nEndBits != 7) {
        ClearEnd(g);
      } else {
        g->dwEndFirst = t;
      }
    } else if (Inside(g->rc[4], x, y)) {
      g->nEndBits |= 32;
      if (g->nEndBits != 63) ClearEnd(g);
    } else {
      g->nClrBits = 0;
      ClearEnd(g);
    }
  }
  if (g->nClrBits == 7) {
    g->bClrFormed = 1;
    DBGPRINTF("A CLR key is formed");
  } else if (g->nEndBits == 63) {
    g->bEndFormed = 1;
    DBGPRINTF("AN END key is formed");
  }
}

void FreeArgs(ZepApp* pMe) {
  // Selected-test lists point into the argument string: they go with it.
  for (int32_t i = 0; pMe->pModules && i < pMe->pModules->nCount; ++i) {
    FREEIF(pMe->pModules->pEntries[i].ppszTests);
  }
  FREEIF(pMe->pszArgs);
  FREEIF(pMe->pszArgsCopy);
  FREEIF(pMe->ppszArgv);
  pMe->nArgc = 0;
}

// A start that cannot run anything ends after its status line, as a run ends: the report to
// whoever started the run, then the close (nobody is left waiting for a run that never starts).
void EndFailedStart(ZepApp* pMe) {
  ZepAppFrame_Pause(1000);
  ZepAppFrame_PostReport(pMe, EVT_ZEP_RUN_DONE);
  ISHELL_CloseApplet(pMe->base.pIShell, FALSE);
}

boolean OnAppStart(ZepApp* pMe, uint16_t wp, KivEventParam dwp) {
  IShell* sh = pMe->base.pIShell;
  if (pMe->bStopDeferred) {
    // Back from the background after a close request.
    pMe->bStopDeferred = 0;
    if (pMe->nScreen == ZEP_SCREEN_HANDOFF) {
      ISHELL_StartApplet(sh, ZepApp_GetUserAppClassId(), 0, nullptr);
    } else if (ZepTestEntry* e = ZepAppTest_CurrentEntry(pMe); e && e->pfnResume) {
      e->pfnResume(pMe->pTestObj);
    }
    return TRUE;
  }
  const auto* st = reinterpret_cast<const KivAppStart*>(dwp);
  const char* args = st ? st->pszArgs : nullptr;
  if ((wp & KIV_START_BACKGROUND) && args) {
    ISHELL_CloseApplet(sh, FALSE);
    return TRUE;
  }
  if (pMe->pIFileMgr || pMe->pILog || pMe->pTestObj) {
    // Started again while it runs: the new start begins afresh, nothing of the old run stays.
    ZepAppFrame_Cleanup(pMe);
    ZepAppTest_SetRunState(pMe, ZEP_RUN_IDLE);
  }
  IDISPLAY_DrawRect(pMe->base.pIDisplay, nullptr, ZEP_WHITE, ZEP_WHITE, ZEP_DRAW_FILL);
  IDISPLAY_UpdateEx(pMe->base.pIDisplay, TRUE);
  ZepAppFrame_ClearArgCopy(pMe);
  pMe->bRunAll = 1;
  if (!pMe->pModules) {
    pMe->pModules = static_cast<ZepModuleTable*>(MALLOC(sizeof(ZepModuleTable)));
    // Without the table, or without the own module in it (which frees the table), the start
    // ends: the registry's modules are never run in the own module's place.
    if (pMe->pModules) ZepAppFrame_LoadOwnModule(pMe);
    if (!pMe->pModules) {
      ZepAppFrame_ShowStatus(pMe, "Load modules failed");
      EndFailedStart(pMe);
      return TRUE;
    }
  }
  FreeArgs(pMe);
  if (args) {
    pMe->pszArgs = STRDUP(args);
    pMe->pszArgsCopy = STRDUP(args);
    if (pMe->pszArgs) ZepAppFrame_ParseArgs(pMe, pMe->pszArgs, &pMe->nArgc, &pMe->ppszArgv);
  }
  ZepAppFrame_ShowStatus(pMe, "ZEP START");
  return ZepAppFrame_Start(pMe);
}

boolean OnPrompt(ZepApp* pMe, KivEventParam dwp) {
  auto* req = reinterpret_cast<ZepPromptRequest*>(dwp);
  // Only the request the running test object has just sent is ours to show and free; anything
  // else may be a stale or foreign pointer and is left alone.
  ZepExtObject* obj = pMe->pTestObj;
  if (!req || !obj || obj->pPendingPrompt != req) {
    DBGPRINTF("Prompt request %p ignored: not sent by the running test object", req);
    return TRUE;
  }
  obj->pPendingPrompt = nullptr;
  ZepAppUI_ShowPromptDialog(pMe, req->pObj, req->pszTitle, req->pszText, req->pszButtons,
                            req->pfnCallback);
  FREE(req);
  return TRUE;
}

void OnNotify(ZepApp* pMe, const KivNotify* n) {
  if (n->dwMask & NMASK_SHELL_INIT) {
    IFileMgr* fm = nullptr;
    if (ISHELL_CreateInstance(pMe->base.pIShell, KIVCLSID_FILEMGR, &fm) != SUCCESS || !fm) return;
    IFile* f = IFILEMGR_OpenFile(fm, "init.dat", _OFM_READWRITE);
    if (!f) f = IFILEMGR_OpenFile(fm, "init.dat", _OFM_CREATE);
    if (f) {
      uint32_t ms = GETTIMEMS();
      uint8_t b[4] = {static_cast<uint8_t>(ms), static_cast<uint8_t>(ms >> 8),
                      static_cast<uint8_t>(ms >> 16), static_cast<uint8_t>(ms >> 24)};
      IFILE_Seek(f, _SEEK_START, 0);
      IFILE_Write(f, b, 4);
      IFILE_Release(f);
    }
    IFILEMGR_Release(fm);
  } else if (n->dwMask & NMASK_SHELL_START_STATUS) {
    const auto* data = static_cast<const uint32_t*>(n->pData);
    if (data && data[1] != 0 && pMe->clsResumeHandoff != 0 && data[0] == pMe->clsResumeHandoff) {
      ZepAppFrame_ResumeHandoffFailed(pMe);
    } else if (data && data[0] == ZEP_CLSID_USER_COUNTERPART && data[1] != 0) {
      ZepAppUI_ShowDialog(pMe, pMe, "ZEP Fatal Error", "Unable to start ZEP in user mode.", "Exit",
                          ZepAppFrame_CloseOnButton);
    }
  }
}

// The return of the applet on the hand-off screen: it closes unless the user-mode frame ended
// its part and the tester is to choose again (a start without arguments and no close request).
boolean ReturnFromHandoff(ZepApp* pMe) {
  if (pMe->pszArgs || pMe->bCloseRequested || !pMe->bCounterpartEnded) {
    ISHELL_CloseApplet(pMe->base.pIShell, FALSE);
    return TRUE;
  }
  pMe->bCounterpartEnded = 0;
  return ZepAppUI_HandleEvent(pMe, EVT_KEY, KIV_KEY_CLR, 0);
}

void OnHandoffReturn(void* pData) {
  auto* pMe = static_cast<ZepApp*>(pData);
  // A start failure of the other frame has been handled meanwhile (a fresh run started here).
  if (pMe->clsResumeHandoff == 0 || pMe->nScreen != ZEP_SCREEN_HANDOFF) return;
  pMe->clsResumeHandoff = 0;
  ReturnFromHandoff(pMe);
}

// Ends the running module without ending the applet (the main menu follows).
void LeaveRun(ZepApp* pMe) {
  DBGPRINTF("run left for the main menu");
  if (pMe->cbModuleDone.pfnCancel) pMe->cbModuleDone.pfnCancel(&pMe->cbModuleDone);
  TEST_ClearContext(pMe, 0);
  ZepAppUI_ResetTexts(pMe);
  ZepAppTest_SetRunState(pMe, ZEP_RUN_IDLE);
  ZepAppUI_RestoreMenu(pMe);
}

// A platform that destroys the applet without a stop it may refuse (while a close request is
// armed) still gets everything released.
void OnFree(IApplet* pi) { ZepAppFrame_Cleanup(reinterpret_cast<ZepApp*>(pi)); }

}  // namespace

extern "C" int ZepAppFrame_CreateInstance(KivClsId cls, IShell* shell, IModule* module,
                                          void** ppo) {
  if (!ppo) return EBADPARM;
  *ppo = nullptr;
  if (cls != ZepApp_GetAppClassId() && (cls != ZepApp_GetUserAppClassId() || !cls)) {
    PFNKIVCREATEINSTANCE create = ZepApp_GetCreateInstance();
    return create ? create(cls, shell, module, ppo) : ECLASSNOTSUPPORT;
  }
  IApplet* applet = nullptr;
  if (!KivApplet_New(static_cast<int16_t>(sizeof(ZepApp)), cls, shell, module, &applet,
                     ZepAppFrame_HandleEvent, OnFree)) {
    return EFAILED;
  }
  reinterpret_cast<ZepApp*>(applet)->clsOwn = cls;
  *ppo = applet;
  return SUCCESS;
}

boolean ZepAppFrame_IsKernelFrame(const ZepApp* pMe) {
  return pMe->clsOwn == ZepApp_GetAppClassId();
}

void ZepAppFrame_PostReport(ZepApp* pMe, KivEvent evt) {
  KivClsId to = ZepAppFrame_IsKernelFrame(pMe) ? ZEP_CLSID_CONTROLLER : ZEP_CLSID_USER_COUNTERPART;
  ISHELL_PostEvent(pMe->base.pIShell, to, evt, 0, 0);
}

void ZepAppFrame_Pause(uint32_t ms) {
  if (GETPLATFORMVERSION(0, 0, 0) >= ZEP_PAUSE_VERSION) SLEEPMS(ms);
}

boolean ZepAppFrame_HandleEvent(IApplet* pi, KivEvent evt, uint16_t wp, KivEventParam dwp) {
  auto* pMe = reinterpret_cast<ZepApp*>(pi);
  if (!pMe) return FALSE;
  IShell* sh = pMe->base.pIShell;
  switch (evt) {
    case EVT_APP_START:
      return OnAppStart(pMe, wp, dwp);
    case EVT_APP_STOP:
      DBGPRINTF("!!! Stopping ZEP !!!");
      if (pMe->bCloseRequested) {
        if (dwp) *reinterpret_cast<boolean*>(dwp) = FALSE;
        pMe->bCloseRequested = 0;
        pMe->bStopDeferred = 1;
      } else {
        ZepAppFrame_Cleanup(pMe);
      }
      return TRUE;
    case EVT_ZEP_RESUME:
      ZepAppTest_OnResume(pMe);
      return TRUE;
    case EVT_ZEP_SHOW_TEXT:
    case EVT_ZEP_SHOW_TEXTW:
      ZepAppTest_ShowText(pMe, reinterpret_cast<const void*>(dwp), evt == EVT_ZEP_SHOW_TEXTW);
      return TRUE;
    case EVT_ZEP_REFRESH:
      ZepAppFrame_Refresh(pMe);
      return TRUE;
    case EVT_ZEP_PROGRESS:
      ZepAppTest_SetProgress(pMe, nullptr, wp);
      return TRUE;
    case EVT_ZEP_PROMPT:
      return OnPrompt(pMe, dwp);
    case EVT_ZEP_HIDE_MENU:
      if (pMe->pMenu) ZepAppUI_HideResultMenu(pMe);
      return TRUE;
    case EVT_ZEP_CLOSE_REQUEST:
      pMe->bCloseRequested = 1;
      if (pMe->clsOwn == ZEP_CLSID_USER_COUNTERPART) {
        ISHELL_PostEvent(sh, ZepApp_GetAppClassId(), EVT_ZEP_CLOSE_REQUEST, 0, 0);
      } else if (pMe->nScreen == ZEP_SCREEN_HANDOFF) {
        ISHELL_PostEvent(sh, ZepApp_GetUserAppClassId(), EVT_ZEP_CLOSE, 0, 0);
      } else {
        ISHELL_CloseApplet(sh, FALSE);
      }
      return TRUE;
    case EVT_ZEP_CLOSE:
      ISHELL_CloseApplet(sh, FALSE);
      return TRUE;
    case EVT_ZEP_USER_MODE_ENDED:
      pMe->bCounterpartEnded = 1;
      return TRUE;
    case EVT_ZEP_PROMPT_CLOSE:
      DBGPRINTF("EVT_ZEP_PROMPT_CLOSE");
      if (pMe->pDialog) {
        DBGPRINTF("Canceling CB");
        pMe->pDialog->pfnCancel(pMe->pDialog);
      }
      return TRUE;
    default:
      break;
  }

  const bool pointer = IsPointer(evt);
  if (pointer) UpdateGestures(pMe, evt, dwp);
  const bool clr = (evt == EVT_KEY && wp == KIV_KEY_CLR) || (pointer && pMe->gestures.bClrFormed);
  if ((evt == EVT_KEY || pointer) && pMe->nScreen == ZEP_SCREEN_MAIN && clr) {
    ZepAppFrame_Cleanup(pMe);
    ISHELL_CloseApplet(sh, FALSE);
    return FALSE;
  }
  // Pointer events carry their own word parameter (the text length, or 0 on some platforms):
  // they never start the controller and are never taken as saved-run commands.
  if (!pointer) {
    if ((evt == EVT_ALARM_FIRED || evt == EVT_KEY) && wp == 0) {
      if (ISHELL_StartApplet(sh, ZEP_CLSID_CONTROLLER, 0, nullptr) != SUCCESS) {
        ZepAppFrame_ShowStatus(pMe, "Failed to start ZEP");
      }
      return TRUE;
    }
    if (evt == EVT_MENU_COMMAND || evt == EVT_ALARM_FIRED || evt == EVT_KEY) {
      if (wp == ZEP_CMD_DROP_SAVED_RUN) {
        // Back to the main menu: a module still running is left first, as the tester's CLR
        // leaves it, and the result softkeys give their place back to a menu.
        if (pMe->pTestObj || pMe->nRunState != ZEP_RUN_IDLE || pMe->nScreen == ZEP_SCREEN_RUN) {
          LeaveRun(pMe);
        }
        ZepAppFrame_DeletePref(pMe);
        pMe->nScreen = ZEP_SCREEN_NONE;
        return ZepAppUI_HandleEvent(pMe, EVT_MENU_COMMAND, ZEP_SCREEN_MAIN, 0);
      }
      if (wp == ZEP_CMD_RESUME_SAVED_RUN) {
        ZepAppFrame_ResumeSavedRun(pMe);
        return TRUE;
      }
    }
  }
  if (evt == EVT_NOTIFY && dwp) {
    const auto* n = reinterpret_cast<const KivNotify*>(dwp);
    if (n->cls == KIVCLSID_SHELL) {
      OnNotify(pMe, n);
      return TRUE;
    }
  }

  boolean handled = FALSE;
  if (pMe->nScreen == ZEP_SCREEN_RUN) {
    handled = ZepAppTest_HandleEvent(pMe, evt, wp, dwp);
  } else if (pMe->nScreen == ZEP_SCREEN_HANDOFF) {
    if (evt == EVT_APP_RESUME && pMe->clsResumeHandoff != 0) {
      // Back from the frame a saved run was handed to, which may have failed to start: its
      // start status, reported through the event loop, is awaited before deciding.
      pMe->cbHandoffReturn.pfnCancel = nullptr;
      pMe->cbHandoffReturn.pfnNotify = OnHandoffReturn;
      pMe->cbHandoffReturn.pNotifyData = pMe;
      ISHELL_Resume(sh, &pMe->cbHandoffReturn);
      handled = TRUE;
    } else if (evt == EVT_APP_RESUME) {
      handled = ReturnFromHandoff(pMe);
    }
  } else {
    handled = ZepAppUI_HandleEvent(pMe, evt, wp, dwp);
  }
  if (!handled &&
      ((evt == EVT_KEY && wp == KIV_KEY_END) || (evt == EVT_PEN_UP && pMe->gestures.bEndFormed))) {
    ISHELL_CloseApplet(sh, TRUE);
    handled = TRUE;
  }
  if (pMe->gestures.bClrFormed || pMe->gestures.bEndFormed) ClearGestures(&pMe->gestures);
  if (!handled && evt == EVT_APP_SUSPEND && pMe->nScreen == ZEP_SCREEN_HANDOFF) handled = TRUE;
  return handled;
}

boolean ZepAppFrame_Start(ZepApp* pMe) {
  IShell* sh = pMe->base.pIShell;
  pMe->bUserModeRestartDue = 0;
  if (ISHELL_CreateInstance(sh, KIVCLSID_FILEMGR, &pMe->pIFileMgr) != SUCCESS || !pMe->pIFileMgr) {
    pMe->pIFileMgr = nullptr;
    return FALSE;
  }
  if (ISHELL_CreateInstance(sh, KIVCLSID_ZEPLOG, &pMe->pILog) != SUCCESS || !pMe->pILog) {
    pMe->pILog = nullptr;
    ZepAppFrame_ShowStatus(pMe, "ZepLog load failed");
    IFILEMGR_Release(pMe->pIFileMgr);
    pMe->pIFileMgr = nullptr;
    return FALSE;
  }
  if (!ZepAppCfg_Read(pMe, &pMe->opts)) {
    ZepAppCfg_SetRunOption(pMe, 0);
    ZepAppCfg_SetLogFilter(pMe, 0);
    ZepAppCfg_SetSession(pMe, 4, 1);
    ZepAppCfg_SetMode(pMe, kZepDefaultModeBoth ? 0 : 1);
  }
  if (pMe->pszArgs) {
    pMe->opts.nLogFilter = 0;
    // Kernel mode only by default; a user-mode frame applet, which skips every module in that
    // mode, defaults to both so that the run handed over to it (or started in it) runs.
    pMe->opts.nMode = kZepDefaultModeBoth || !ZepAppFrame_IsKernelFrame(pMe) ? 0 : 1;
    pMe->opts.nSessionMode = 0;
    pMe->opts.nConfigured = 0;
    ZepAppFrame_ApplyOptions(pMe);
  }
  IZEPLOG_SetOption(pMe->pILog, pMe->opts.nLogFilter);
  KivDeviceInfo di{};
  di.wStructSize = sizeof di;
  ISHELL_GetDeviceInfo(sh, &di);
  pMe->cxScreen = di.cxScreen;
  pMe->cyScreen = di.cyScreen;
  ZepAppFrame_InitGestures(pMe);
  IZEPLOG_SetSession(pMe->pILog, ZepAppCfg_GetSessionNumber(pMe));
  pMe->bFreshStart = IFILEMGR_Test(pMe->pIFileMgr, kZepPrefFile) != SUCCESS;
  pMe->nScreen = ZEP_SCREEN_NONE;
  ZepAppUI_InitScreens(pMe);
  return ZepAppFrame_CheckResume(pMe);
}

boolean ZepAppFrame_CheckResume(ZepApp* pMe) {
  IShell* sh = pMe->base.pIShell;
  ZepPrefRecord rec{};
  if (ZepAppFrame_LoadPref(pMe, &rec) == 0) {
    FREEIF(rec.pszArgs);
    ISHELL_PostEvent(sh, ISHELL_ActiveApplet(sh), EVT_MENU_COMMAND, ZEP_CMD_RESUME_SAVED_RUN, 0);
    return TRUE;
  }
  // A file that does not read is no saved run; left there it would be found by every start.
  if (pMe->pIFileMgr && IFILEMGR_Test(pMe->pIFileMgr, kZepPrefFile) == SUCCESS) {
    DBGPRINTF("zep.pref does not read: deleted, fresh run");
    ZepAppFrame_DeletePref(pMe);
  }
  return ZepAppFrame_StartRun(pMe);
}

boolean ZepAppFrame_StartRun(ZepApp* pMe) {
  ZepAppFrame_WriteTimestamp(pMe);
  // With start arguments the run queue already names the module to run.
  if (!pMe->pCurModule && pMe->pModules && pMe->pModules->nCount > 0) {
    pMe->pCurModule = &pMe->pModules->pEntries[0];
  }
  ZepAppUI_HandleEvent(pMe, EVT_MENU_COMMAND, ZEP_SCREEN_TESTS, 0);
  return ZepAppUI_HandleEvent(pMe, EVT_MENU_COMMAND, ZEP_SCREEN_TESTS, 0);
}

namespace {

// The frame classes a saved run may name: this module's kernel-mode frame and its user-mode
// counterpart, when it has one.
bool IsOwnFrameClass(KivClsId cls) {
  return cls != 0 && (cls == ZepApp_GetAppClassId() || cls == ZepApp_GetUserAppClassId());
}

// After a saved run that could not resume: the start goes on as one without a saved run, with
// the module table and the run queue of its own start arguments (args: the untouched start
// string, taken over; NULL for a start without arguments).
void StartFresh(ZepApp* pMe, char* args) {
  TEST_ClearContext(pMe, 1);
  ZepAppFrame_FreeModules(pMe);
  FreeArgs(pMe);
  pMe->bRunAll = 1;
  pMe->bUserModeRestartDue = 0;
  pMe->nScreen = ZEP_SCREEN_NONE;
  pMe->pModules = static_cast<ZepModuleTable*>(MALLOC(sizeof(ZepModuleTable)));
  if (pMe->pModules) ZepAppFrame_LoadOwnModule(pMe);
  if (!pMe->pModules) {
    FREEIF(args);
    ZepAppFrame_ShowStatus(pMe, "Load modules failed");
    return;
  }
  if (args) {
    pMe->pszArgsCopy = args;
    pMe->pszArgs = STRDUP(args);
    if (pMe->pszArgs) ZepAppFrame_ParseArgs(pMe, pMe->pszArgs, &pMe->nArgc, &pMe->ppszArgv);
  }
  ZepAppFrame_StartRun(pMe);
}

}  // namespace

namespace {

// A saved run that cannot resume: the status line keeps "Resume Failed %d" and no module runs
// in its place (the file is gone all the same).
void ResumeFailed(ZepApp* pMe, KivClsId clsModule) {
  TEST_ClearContext(pMe, 1);
  ZepAppTest_SetRunState(pMe, ZEP_RUN_IDLE);
  pMe->nScreen = ZEP_SCREEN_NONE;
  char msg[40];
  SNPRINTF(msg, sizeof msg, "Resume Failed %d", static_cast<int>(clsModule));
  ZepAppFrame_ShowStatus(pMe, msg);
  ZepAppFrame_Pause(1000);
}

}  // namespace

void ZepAppFrame_ResumeSavedRun(ZepApp* pMe) {
  IShell* sh = pMe->base.pIShell;
  // Dropped already (command 3001): nothing to resume.
  if (!pMe->pIFileMgr || IFILEMGR_Test(pMe->pIFileMgr, kZepPrefFile) != SUCCESS) return;
  ZepPrefRecord rec{};
  if (ZepAppFrame_LoadPref(pMe, &rec) != 0) {
    // A record that does not read completely is no saved run: the start goes on as one
    // without, with the module table and the run queue of its own start arguments.
    DBGPRINTF("zep.pref does not read: no saved run");
    ZepAppFrame_DeletePref(pMe);
    char* args = nullptr;
    if (pMe->pszArgsCopy && (args = STRDUP(pMe->pszArgsCopy)) == nullptr) {
      ZepAppFrame_ShowStatus(pMe, "Load modules failed");
      return;
    }
    StartFresh(pMe, args);
    return;
  }
  if (rec.clsFrame == pMe->clsOwn) {
    const ZepResumeResult result = ZepAppTest_Resume(pMe, &rec);
    FREEIF(rec.pszArgs);
    ZepAppFrame_DeletePref(pMe);
    // A failed resume has shown its own status lines; nothing runs after them.
    if (result == ZepResumeResult::kFailed) {
      TEST_ClearContext(pMe, 1);
      ZepAppTest_SetRunState(pMe, ZEP_RUN_IDLE);
      pMe->nScreen = ZEP_SCREEN_NONE;
    }
    return;
  }
  if (IsOwnFrameClass(rec.clsFrame) && ISHELL_StartApplet(sh, rec.clsFrame, 0, "-re") == SUCCESS) {
    // The frame class that saved the run resumes it from the file.
    pMe->nScreen = ZEP_SCREEN_HANDOFF;
    pMe->clsResumeHandoff = rec.clsFrame;
    FREEIF(rec.pszArgs);
    return;
  }
  DBGPRINTF("zep.pref names frame class 0x%08x, which cannot resume it", rec.clsFrame);
  FREEIF(rec.pszArgs);
  ZepAppFrame_DeletePref(pMe);
  ResumeFailed(pMe, rec.clsModule);
}

void ZepAppFrame_ResumeHandoffFailed(ZepApp* pMe) {
  DBGPRINTF("frame class 0x%08x did not start: saved run dropped", pMe->clsResumeHandoff);
  pMe->clsResumeHandoff = 0;
  if (pMe->cbHandoffReturn.pfnCancel) pMe->cbHandoffReturn.pfnCancel(&pMe->cbHandoffReturn);
  ZepPrefRecord rec{};
  ZepAppFrame_LoadPref(pMe, &rec);
  FREEIF(rec.pszArgs);
  ZepAppFrame_DeletePref(pMe);
  ResumeFailed(pMe, rec.clsModule);
}

void ZepAppFrame_Refresh(ZepApp* pMe) {
  ZepTestEntry* e = ZepAppTest_CurrentEntry(pMe);
  if (pMe->nTotal > 0 && e) {
    ZepAppTest_DrawProgress(pMe, e->nType, pMe->szModuleName, e->szName, pMe->nCaseNumber,
                            ZepAppTest_Percent(pMe));
  }
  if (pMe->pText) ISTATICTEXT_Redraw(pMe->pText);
  if (pMe->pMenu && IMENU_IsActive(pMe->pMenu)) IMENU_Redraw(pMe->pMenu);
}

void ZepAppFrame_Cleanup(ZepApp* pMe) {
  if (pMe->pDialog) pMe->pDialog->pfnCancel(pMe->pDialog);
  if (pMe->cbModuleDone.pfnCancel) pMe->cbModuleDone.pfnCancel(&pMe->cbModuleDone);
  if (pMe->cbHandoffReturn.pfnCancel) pMe->cbHandoffReturn.pfnCancel(&pMe->cbHandoffReturn);
  pMe->clsResumeHandoff = 0;
  TEST_ClearContext(pMe, 0);
  if (pMe->pIFileMgr) {
    IFILEMGR_Release(pMe->pIFileMgr);
    pMe->pIFileMgr = nullptr;
  }
  if (pMe->pILog) {
    IZEPLOG_HandleEvent(pMe->pILog, EVT_APP_STOP, 0, 0);
    IZEPLOG_Release(pMe->pILog);
    pMe->pILog = nullptr;
  }
  ZepAppFrame_FreeModules(pMe);
  ZepAppUI_ReleaseControls(pMe);
  FreeArgs(pMe);
}

void ZepAppFrame_InitGestures(ZepApp* pMe) {
  const int16_t w = static_cast<int16_t>(pMe->cxScreen / 3);
  const int16_t h = static_cast<int16_t>(pMe->cyScreen / 3);
  const int16_t right = static_cast<int16_t>(2 * pMe->cxScreen / 3);
  const int16_t bottom = static_cast<int16_t>(2 * pMe->cyScreen / 3);
  ZepGestures* g = &pMe->gestures;
  g->rc[0] = KivRect{right, 0, w, h};
  g->rc[1] = KivRect{0, 0, w, h};
  g->rc[2] = KivRect{0, bottom, w, h};
  g->rc[3] = KivRect{0, 0, w, h};
  g->rc[4] = KivRect{right, bottom, w, h};
  ClearGestures(g);
}

uint32_t ZepAppFrame_HexToInt(const char* psz, int nDigits) {
  uint32_t v = 0;
  for (int i = 0; i < nDigits && psz[i]; ++i) {
    char c = psz[i];
    uint32_t d;
    if (c >= '0' && c <= '9') {
      d = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      d = static_cast<uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      d = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      break;
    }
    v = (v << 4) | d;
  }
  return v;
}

void ZepAppFrame_CloseOnButton(void* pData, int16_t nButton) {
  auto* pMe = static_cast<ZepApp*>(pData);
  if (pMe && nButton >= 0) ISHELL_CloseApplet(pMe->base.pIShell, FALSE);
}

void ZepAppFrame_NotifyDone(IShell* pIShell) {
  KivAppletRecord* cur = GETCURRENTAPPLET();
  KivClsId to =
      cur && cur->cls == ZepApp_GetAppClassId() ? ZEP_CLSID_CONTROLLER : ZEP_CLSID_USER_COUNTERPART;
  ISHELL_PostEvent(pIShell, to, EVT_ZEP_RESTART_ABORTED, 0, 0);
  ISHELL_CloseApplet(pIShell, FALSE);
}

void ZepAppFrame_ShowStatus(ZepApp* pMe, const char* pszMsg) {
  IShell* sh = pMe->base.pIShell;
  if (!pszMsg) return;
  // The status line is drawn text: the debug output carries it too, whole, for whoever reads a
  // run without its screen.
  DBGPRINTF("ZEP status: %s", pszMsg);
  IFileMgr* fm = nullptr;
  if (ISHELL_CreateInstance(sh, KIVCLSID_FILEMGR, &fm) == SUCCESS && fm) {
    IFile* f = IFILEMGR_OpenFile(fm, kZepDebugFile, _OFM_APPEND);
    if (!f) f = IFILEMGR_OpenFile(fm, kZepDebugFile, _OFM_CREATE);
    if (f) {
      KivFileInfo info{};
      // Every start trims a debug file that has grown to 1024 bytes.
      if (STRCMP(pszMsg, "ZEP START") == 0 && IFILEMGR_GetInfo(fm, kZepDebugFile, &info) == 0 &&
          info.dwSize >= kDebugTrimSize) {
        IFILE_Truncate(f, 0);
      }
      IFILE_Write(f, pszMsg, static_cast<uint32_t>(STRLEN(pszMsg)));
      IFILE_Write(f, "\n", 1);
      IFILE_Release(f);
    }
    IFILEMGR_Release(fm);
  }
  IDisplay* d = pMe->base.pIDisplay;
  if (pMe->nScreen == ZEP_SCREEN_DIALOG || !d) return;
  KivDeviceInfo di{};
  di.wStructSize = sizeof di;
  ISHELL_GetDeviceInfo(sh, &di);
  int h = ZepAppUI_LineHeight(d);
  KivRect rc{0, static_cast<int16_t>(di.cyScreen - h), static_cast<int16_t>(di.cxScreen),
             static_cast<int16_t>(h)};
  ZepAppUI_FillRect(d, &rc);
  char cut[32];
  STRLCPY(cut, pszMsg, sizeof cut);
  KivWChar wide[32];
  STRTOWSTR(cut, wide, static_cast<int>(sizeof wide));
  IDISPLAY_DrawText(d, ZEP_FONT, wide, -1, 0, di.cyScreen - h, &rc, 0x10);
  IDISPLAY_Update(d);
}

void ZepAppFrame_WriteTimestamp(ZepApp* pMe) {
  KivDateTime dt{};
  GETDATETIME(0, &dt);
  IFileMgr* fm = pMe->pIFileMgr;
  bool own = false;
  if (!fm) {
    if (ISHELL_CreateInstance(pMe->base.pIShell, KIVCLSID_FILEMGR, &fm) != SUCCESS || !fm) return;
    own = true;
  }
  IFile* f = IFILEMGR_OpenFile(fm, kZepTimestampFile, _OFM_READWRITE);
  if (!f) f = IFILEMGR_OpenFile(fm, kZepTimestampFile, _OFM_CREATE);
  if (!f) {
    DBGPRINTF("ALWAYS Failed to Open file %s", kZepTimestampFile);
  } else {
    const uint16_t fields[7] = {dt.wYear,   dt.wMonth,  dt.wDay,    dt.wHour,
                                dt.wMinute, dt.wSecond, dt.wWeekDay};
    uint8_t bytes[14];
    for (int i = 0; i < 7; ++i) {
      bytes[2 * i] = static_cast<uint8_t>(fields[i]);
      bytes[2 * i + 1] = static_cast<uint8_t>(fields[i] >> 8);
    }
    if (IFILE_Write(f, bytes, sizeof bytes) != sizeof bytes) {
      DBGPRINTF("ALWAYS Failed to Write into file %s", kZepTimestampFile);
    }
    IFILE_Release(f);
  }
  if (own) IFILEMGR_Release(fm);
}
