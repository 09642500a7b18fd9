// The run engine: loading a module's test object and list, selecting and chaining its entries,
// the 300 ms run timer, what each entry kind waits for, the result softkeys, the run screen's
// events, progress drawing, and module end.
#include "ZepApp.h"

namespace {

// Runs a module as a state machine driven by a timer and by outside events. ZepAppTest_StartModule
// loads the test object, whose Init hands back the entry list; the selected entries are chained,
// and ZepAppTest_OnTimer runs the one at nCurrent. nRunState then records what the run waits for,
// until ZepAppTest_OnResume, a menu command or an applet resume moves nCurrent on and arms the
// timer again. With no entry left, ZepAppTest_ModuleDone has TEST_ClearContext free the list and
// release the object, then starts the next module or closes the applet.
bool IsAutomated(int32_t kind) {
  return kind == ZEP_TEST_AUTO || kind == ZEP_TEST_ASYNC || kind == ZEP_TEST_ALWAYS ||
         kind == ZEP_TEST_PROCESS || kind == ZEP_TEST_RESTART_AUTO;
}

// Not the complement of IsAutomated: ZEP_TEST_ALWAYS satisfies both, so either run flag selects
// it.
bool IsInteractive(int32_t kind) {
  return kind != ZEP_TEST_AUTO && kind != ZEP_TEST_ASYNC && kind != ZEP_TEST_PROCESS &&
         kind != ZEP_TEST_RESTART_AUTO;
}

// Late kinds are chained behind the others by ZepAppTest_SelectTests, whatever their place in the
// list.
bool IsLate(int32_t kind) {
  return kind == ZEP_TEST_AUTO || kind == ZEP_TEST_ASYNC || kind == ZEP_TEST_PROCESS ||
         kind == ZEP_TEST_RESTART_LAST || kind == ZEP_TEST_RESTART_AUTO;
}

// For these kinds ZepAppTest_OnTimer saves the run state before it calls the entry.
bool IsRestartKind(int32_t kind) {
  return kind == ZEP_TEST_RESTART || kind == ZEP_TEST_RESTART_LAST || kind == ZEP_TEST_BACKGROUND ||
         kind == ZEP_TEST_RESTART_CONFIRM || kind == ZEP_TEST_RESTART_AUTO;
}

// A user applet class of 0 matches no frame, so the answer is then false.
bool IsUserFrame(const ZepApp* pMe) {
  KivClsId user = ZepApp_GetUserAppClassId();
  return user && pMe->clsOwn == user;
}

// The name of the module being run: the current module entry's, or the first entry of the class
// (two entries may share a test-object class).
const char* ModuleName(ZepApp* pMe, KivClsId cls) {
  if (pMe->pCurModule && pMe->pCurModule->clsExt == cls) return pMe->pCurModule->szName;
  if (ZepModuleEntry* e = ZepAppFrame_FindModuleByClassId(pMe, cls)) return e->szName;
  return pMe->szModuleName;
}

}  // namespace

int32_t ZepAppTest_Percent(const ZepApp* pMe) {
  if (pMe->nTotal <= 0) return 0;
  // Multiplied in 64 bits because nDone * 100 passes the 32-bit range once nDone exceeds 21474836.
  // The division truncates: 3 of 8 gives 37.
  return static_cast<int32_t>(static_cast<int64_t>(pMe->nDone) * 100 / pMe->nTotal);
}

namespace {

int32_t Percent(const ZepApp* pMe) { return ZepAppTest_Percent(pMe); }

void ArmRunTimer(ZepApp* pMe, int ms) {
  ISHELL_SetTimer(pMe->base.pIShell, ms, ZepAppTest_OnTimer, pMe);
}

void SetText(IStaticText* t, const char* title, const char* text) {
  if (!t) return;
  KivWChar wTitle[ZEP_MODULE_NAME_SIZE + 1];
  KivWChar wText[133];
  // Both buffers start as empty strings, and a null argument is passed on as null rather than as
  // an empty text.
  wTitle[0] = 0;
  wText[0] = 0;
  if (title) STRTOWSTR(title, wTitle, static_cast<int>(sizeof wTitle));
  if (text) STRTOWSTR(text, wText, static_cast<int>(sizeof wText));
  ISTATICTEXT_Reset(t);
  ISTATICTEXT_SetText(t, title ? wTitle : nullptr, text ? wText : nullptr, ZEP_FONT, ZEP_FONT);
  ISTATICTEXT_Redraw(t);
  ISTATICTEXT_Reset(t);
}

}  // namespace

// Null stands for "no entry": without a list, after TEST_ClearContext has set nCurrent to -1, or
// when the index is past the end. Callers rely on it instead of checking the index themselves.
ZepTestEntry* ZepAppTest_CurrentEntry(ZepApp* pMe) {
  if (!pMe->pList || !pMe->pList->pEntries || pMe->nCurrent < 0 ||
      pMe->nCurrent >= pMe->pList->nCount) {
    return nullptr;
  }
  return &pMe->pList->pEntries[pMe->nCurrent];
}

boolean ZepAppTest_FileSystemFull(ZepExtObject* pObj) {
  if (!pObj || !pObj->pILog) return FALSE;
  uint32_t word;
  // Copied out bytewise, so the word needs no particular alignment inside the log object.
  MEMCPY(&word, reinterpret_cast<const uint8_t*>(pObj->pILog) + ZEPLOG_FSFULL_OFFSET, sizeof word);
  return word != 0;
}

// ---- module load and test selection ----

void ZepAppTest_StartModule(ZepApp* pMe, ZepModuleEntry* pEntry, uint8_t nFlags) {
  // The effective mode must be set first, since the skip test below reads nEffMode.
  ZepAppTest_LoadRunConfig(pMe, nFlags);
  const bool kernel = ZepAppFrame_IsKernelFrame(pMe);
  bool loaded = false;
  if (pEntry) {
    // Mode 2 leaves the kernel frame out and mode 1 the user frame. The configured flag is
    // compared for equality, so a module without a config id is skipped only when no other flag is
    // set with it.
    const bool skip = (pMe->nEffMode == 2 && kernel) || (pMe->nEffMode == 1 && IsUserFrame(pMe)) ||
                      (nFlags == ZEP_RUNFLAG_CONFIGURED && pEntry->nConfigId == 0);
    if (!skip) loaded = ZepAppTest_LoadModule(pMe, pEntry->clsExt, nFlags);
    // Noted even if the module was skipped or failed to load here, so that ZepAppTest_ModuleDone
    // starts the user-mode frame at the end of the run.
    if (kernel && pMe->nEffMode != 1 && pEntry->bUserMode) pMe->bUserModeRestartDue = 1;
  }
  if (!loaded) {
    // Module end runs from the event loop, so the run goes on with the next module.
    pMe->cbModuleDone.pfnCancel = nullptr;
    pMe->cbModuleDone.pfnNotify = ZepAppTest_ModuleDone;
    pMe->cbModuleDone.pNotifyData = pMe;
    ISHELL_Resume(pMe->base.pIShell, &pMe->cbModuleDone);
  }
}

// Returns 0 on success and 1 on failure. On failure *pnValue keeps its old content, which is why
// callers set their variable to 0 before each call.
int ZepAppTest_LoadResInt(ZepApp* pMe, const char* pszFile, uint16_t nId, int* pnValue) {
  if (!pMe || !pszFile || !*pszFile || !nId || !pnValue) return 1;
  KivWChar w[16];
  if (ISHELL_LoadResString(pMe->base.pIShell, pszFile, nId, w, static_cast<int>(sizeof w)) <= 0) {
    char msg[40];
    SNPRINTF(msg, sizeof msg, "Error: failed LoadRes %d", nId);
    ZepAppFrame_ShowStatus(pMe, msg);
    return 1;
  }
  char s[16];
  WSTRTOSTR(w, s, static_cast<int>(sizeof s));
  *pnValue = ATOI(s);
  return 0;
}

void ZepAppTest_LoadRunConfig(ZepApp* pMe, uint8_t nFlags) {
  // Without the configured flag the start options apply unchanged; with it the resource values
  // replace all three.
  if (!(nFlags & ZEP_RUNFLAG_CONFIGURED)) {
    pMe->nEffLogFilter = pMe->opts.nLogFilter;
    pMe->nEffRunOption = pMe->opts.nRunOption;
    pMe->nEffMode = pMe->opts.nMode;
    return;
  }
  int v = 0;
  // A value that loads and is not 0 gives filter 0; a missing resource or a stored 0 gives 1.
  pMe->nEffLogFilter = ZepAppTest_LoadResInt(pMe, kZepTestConfig, 100, &v) == 0 && v != 0 ? 0 : 1;
  v = 0;
  ZepAppTest_LoadResInt(pMe, kZepTestConfig, 101, &v);
  // Options 4 and 5 narrow the configured selection to automated or interactive entries; 3 narrows
  // nothing. A stored 1 becomes 4, a stored 2 becomes 5, and a missing or other value becomes 3.
  pMe->nEffRunOption = v == 1 ? 4 : v == 2 ? 5 : 3;
  v = 0;
  ZepAppTest_LoadResInt(pMe, kZepTestConfig, 102, &v);
  pMe->nEffMode = v == 1 ? 1 : v == 2 ? 2 : 0;
}

boolean ZepAppTest_LoadModule(ZepApp* pMe, KivClsId cls, uint8_t nFlags) {
  if (!cls) return FALSE;
  IShell* sh = pMe->base.pIShell;
  // Set before the load because ZepAppTest_SelectTests finds the module's table entry through
  // clsModule.
  pMe->clsModule = cls;
  pMe->nRunFlags = nFlags;
  // This may point at szModuleName, which ZepAppTest_SelectTests clears, so it is used only before
  // that call.
  const char* name = ModuleName(pMe, cls);
  int r = ISHELL_CreateInstance(sh, cls, &pMe->pTestObj);
  if (r != SUCCESS || !pMe->pTestObj) {
    pMe->pTestObj = nullptr;
    DIAGEVENT(9, cls, static_cast<uint32_t>(r));
    char msg[80];
    SNPRINTF(msg, sizeof msg, "Load failed %s (0x%08x)", name, cls);
    ZepAppFrame_ShowStatus(pMe, msg);
    ZepAppFrame_Pause(1000);
    return FALSE;
  }
  // The object reports to the frame applet that runs it, whichever module that applet is of.
  pMe->pTestObj->clsApp = pMe->clsOwn;
  // The log is opened before selection, since the module's Init is called from there. A failed log
  // setup leaves the object to be released here.
  if (!ZepAppTest_InitModuleLog(pMe, pMe->pTestObj, name)) {
    IZEPEXT_Release(pMe->pTestObj);
    pMe->pTestObj = nullptr;
    return FALSE;
  }
  // On failure ZepAppTest_SelectTests has already released the object and cleared pTestObj, so a
  // release here would be a second one.
  if (!ZepAppTest_SelectTests(pMe, nFlags)) return FALSE;
  IZEPLOG_SetOption(pMe->pTestObj->pILog, pMe->nEffLogFilter);
  // If the timer cannot be set, the object and list stay loaded; the ZepAppTest_ModuleDone that
  // ZepAppTest_StartModule schedules on failure clears them.
  if (ISHELL_SetTimer(sh, ZEP_RUN_TIMER_MS, ZepAppTest_OnTimer, pMe) != SUCCESS) return FALSE;
  ZepAppTest_SetRunState(pMe, ZEP_RUN_TIMER);
  pMe->nCaseNumber = 0;
  return TRUE;
}

boolean ZepAppTest_InitModuleLog(ZepApp* pMe, ZepExtObject* pObj, const char* pszName) {
  if (!pObj) return TRUE;
  if (!pObj->pILog) {
    ZepAppFrame_ShowStatus(pMe, "Log Init Failed");
    ZepAppFrame_Pause(1000);
    return FALSE;
  }
  if (pMe->pszArgs && pMe->ppszArgv) {
    // One more than nArgc, to take the closing slot along: 3 arguments copy 4 pointers. The object
    // gets its own array, but the pointers still lead to the frame's strings. If the allocation
    // fails, the object keeps the arguments it had.
    size_t bytes = static_cast<size_t>(pMe->nArgc + 1) * sizeof(char*);
    if (auto** argv = static_cast<char**>(MALLOC(bytes))) {
      MEMCPY(argv, pMe->ppszArgv, bytes);
      FREEIF(pObj->ppszArgv);
      pObj->ppszArgv = argv;
      pObj->nArgc = pMe->nArgc;
    }
  }
  IZEPLOG* log = pObj->pILog;
  IZEPLOG_SetSession(log, ZepAppCfg_GetSessionNumber(pMe));
  char file[128];
  // The module name, lowered, names the log file: "NetTest" gives "nettest.zep".
  SNPRINTF(file, sizeof file, "%s.zep", pszName);
  STRLOWER(file);
  const bool user = IsUserFrame(pMe);
  // In mode 2 ZepAppTest_StartModule loads nothing in the kernel frame, so the user frame passes 0
  // here instead of bContinuation.
  if (user && pMe->nEffMode == 2) {
    IZEPLOG_SetMode(log, 1);
    IZEPLOG_Open(log, file, pszName, pObj, ZepAppTest_SetProgress, pMe, 0);
  } else {
    IZEPLOG_SetMode(log, user ? 1 : 0);
    IZEPLOG_Open(log, file, pszName, pObj, ZepAppTest_SetProgress, pMe, pMe->bContinuation);
  }
  if (ZepAppTest_FileSystemFull(pObj)) {
    ZepAppUI_ShowFatal(pMe, "Pelk File System Full");
    return FALSE;
  }
  return TRUE;
}

boolean ZepAppTest_SelectTests(ZepApp* pMe, uint8_t nFlags) {
  ZepExtObject* obj = pMe->pTestObj;
  // Cleared first because Init is handed this buffer for the module's name, which the progress
  // screen shows later.
  MEMSET(pMe->szModuleName, 0, sizeof pMe->szModuleName);
  ZepTestList* list = obj->pvt->Init ? IZEPEXT_Init(obj, pMe->szModuleName) : nullptr;
  if (!list) {
    char msg[64];
    SNPRINTF(msg, sizeof msg, "%s StartTest failed", ModuleName(pMe, pMe->clsModule));
    ZepAppFrame_ShowStatus(pMe, msg);
    ZepAppFrame_Pause(1000);
    IZEPLOG_Cleanup(obj->pILog, 0);
    if (obj->pvt->Free) IZEPEXT_Free(obj);
    IZEPEXT_Release(obj);
    pMe->pTestObj = nullptr;
    return FALSE;
  }
  pMe->pList = list;
  // A list repeat of 0 counts as one pass; otherwise nTotal would be 0 and the percentage would
  // stay at 0.
  if (list->nRepeat == 0) list->nRepeat = 1;
  // Up to 65535 x 65535 entries: counted in 64 bits, kept within the 32-bit field.
  const int64_t total = static_cast<int64_t>(list->nCount) * list->nRepeat;
  // 65535 * 65535 is 4294836225, above INT32_MAX, so such a list is held at 2147483647.
  pMe->nTotal = static_cast<int32_t>(total > INT32_MAX ? INT32_MAX : total);

  char* cfg = nullptr;
  bool all = false;
  ZepModuleEntry* me = ZepAppFrame_FindModuleByClassId(pMe, pMe->clsModule);
  // The module's config string is needed only for a configured run. If it cannot be loaded, cfg
  // stays null and the configured flag by itself selects nothing; ZEP_TEST_ALWAYS entries are
  // still taken further down.
  if ((nFlags & ZEP_RUNFLAG_CONFIGURED) && me && me->nConfigId) {
    auto* w = static_cast<KivWChar*>(MALLOC(ZEP_CONFIG_BUFFER));
    if (w && ISHELL_LoadResString(pMe->base.pIShell, kZepTestConfig, me->nConfigId, w,
                                  ZEP_CONFIG_BUFFER) > 0) {
      // Half the wide buffer is enough for the same number of single-byte characters.
      cfg = static_cast<char*>(MALLOC(ZEP_CONFIG_BUFFER / 2));
      if (cfg) {
        WSTRTOSTR(w, cfg, ZEP_CONFIG_BUFFER / 2);
        const char* colon = STRCHR(cfg, ':');
        // A '*' right after the first colon stands for all names, as in "Net:*".
        all = colon && colon[1] == '*';
      }
    }
    FREEIF(w);
  }

  ZepTestEntry* earlyHead = nullptr;
  ZepTestEntry* earlyTail = nullptr;
  ZepTestEntry* lateHead = nullptr;
  ZepTestEntry* lateTail = nullptr;
  for (uint16_t i = 0; list->pEntries && i < list->nCount; ++i) {
    ZepTestEntry* e = &list->pEntries[i];
    const int32_t kind = e->nType;
    // Links are reset for each entry, including those left out below, so that nothing from an
    // earlier chain remains.
    e->pNext = nullptr;
    if (kind < 0 || kind > ZEP_TEST_KIND_LAST) continue;
    bool sel = false;
    if ((nFlags & ZEP_RUNFLAG_CONFIGURED) && cfg) {
      // These kinds run in a configured run without being named, and the run option does not
      // filter them.
      if (kind == ZEP_TEST_ALWAYS || kind == ZEP_TEST_PROCESS || kind == ZEP_TEST_RESTART_LAST) {
        sel = true;
      } else {
        char needle[ZEP_TEST_NAME_SIZE + 3];
        // The colons make the match a whole name: ":Open:" is not found in ":OpenFile:". A name in
        // the string therefore needs a colon on both sides, the last one included.
        SNPRINTF(needle, sizeof needle, ":%s:", e->szName);
        if (all || STRSTR(cfg, needle)) {
          sel = !(pMe->nEffRunOption == 4 && !IsAutomated(kind)) &&
                !(pMe->nEffRunOption == 5 && !IsInteractive(kind));
        }
      }
    }
    if ((nFlags & ZEP_RUNFLAG_INTERACTIVE) && IsInteractive(kind)) sel = true;
    if ((nFlags & ZEP_RUNFLAG_AUTOMATED) && IsAutomated(kind)) sel = true;
    if ((nFlags & ZEP_RUNFLAG_NAMED) && !sel) {
      // A module named without a list of tests runs them all.
      if (!me || !me->ppszTests) {
        sel = true;
      } else {
        // The list of names ends with a null pointer. Names must match exactly, including case.
        for (char** t = me->ppszTests; *t && !sel; ++t) {
          sel = STRCMP(*t, e->szName) == 0 || STRCMP(*t, "*") == 0;
        }
      }
    }
    // Applied after the flag tests, so this kind is chained whichever flags are set.
    if (kind == ZEP_TEST_ALWAYS) sel = true;
    if (!sel) continue;
    // Two chains keep list order within each group. A verdict A, automated B, prompt C, automated
    // D give A, C and B, D, which are joined below as A, C, B, D. The array itself is not
    // reordered, so nCurrent stays an array index.
    ZepTestEntry** head = IsLate(kind) ? &lateHead : &earlyHead;
    ZepTestEntry** tail = IsLate(kind) ? &lateTail : &earlyTail;
    if (*tail) {
      (*tail)->pNext = e;
    } else {
      *head = e;
    }
    *tail = e;
  }
  // Without an early entry the late chain becomes the whole run; without a late one this writes
  // the null that ends the chain.
  if (earlyTail) earlyTail->pNext = lateHead;
  list->pHead = earlyHead ? earlyHead : lateHead;
  FREEIF(cfg);
  if (list->pHead) {
    pMe->nCurrent = static_cast<int32_t>(list->pHead - list->pEntries);
    pMe->nEntryRepeat = 0;
    pMe->nListRepeat = 0;
    // nDone counts the entry in progress, so it begins at 1.
    pMe->nDone = 1;
  } else {
    // An empty selection is still a success: the first timer tick finds no entry and ends the
    // module in the ordinary way.
    pMe->nCurrent = ZEP_NO_ENTRY;
  }
  return TRUE;
}

// ---- the run state ----

const char* ZepAppTest_RunStateName(int32_t nState) {
  // The names are indexed by the run state's value, so their order must follow ZepRunState from 0
  // to 7.
  static constexpr const char* kNames[] = {
      "ZEP_RUN_IDLE",   "ZEP_RUN_WAIT_RESUME", "ZEP_RUN_INTERACTIVE", "ZEP_RUN_WAIT_RESTART",
      "ZEP_RUN_PROMPT", "ZEP_RUN_RESULT",      "ZEP_RUN_MENU",        "ZEP_RUN_TIMER"};
  return nState >= 0 && nState < 8 ? kNames[nState] : "ZEP_RUN_UNKNOWN";
}

void ZepAppTest_SetRunState(ZepApp* pMe, ZepRunState nState) {
  // One line per change, so the debug output shows what the run engine waited for.
  DBGPRINTF("run state %s -> %s", ZepAppTest_RunStateName(pMe->nRunState),
            ZepAppTest_RunStateName(nState));
  pMe->nRunState = nState;
}

// ---- the run timer ----

void ZepAppTest_OnTimer(void* pData) {
  auto* pMe = static_cast<ZepApp*>(pData);
  ZepExtObject* obj = pMe->pTestObj;
  // A tick that arrives without a loaded object does nothing.
  if (!obj) return;
  if (ZepAppTest_FileSystemFull(obj)) {
    ZepAppUI_ShowFatal(pMe, "Pelk File System Full");
    return;
  }
  ZepTestList* list = pMe->pList;
  if (!list) return;
  // ZepAppTest_NextTest leaves an index past the list at the end of a pass. With nRepeat 2 the
  // first end raises nListRepeat to 1 and goes back to the chain's head; the second raises it to 2
  // and falls through to module end. The null check on pHead stops an empty selection from
  // repeating.
  if (pMe->nCurrent >= list->nCount) {
    ++pMe->nListRepeat;
    if (pMe->nListRepeat < list->nRepeat && list->pHead) {
      pMe->nCurrent = static_cast<int32_t>(list->pHead - list->pEntries);
      pMe->nEntryRepeat = 0;
      ++pMe->nDone;
    }
  }
  if (pMe->nCurrent < 0 || pMe->nCurrent >= list->nCount) {
    ZepAppTest_ModuleDone(pMe);
    return;
  }
  ZepTestEntry* e = &list->pEntries[pMe->nCurrent];
  const int32_t kind = e->nType;
  if (kind == ZEP_TEST_VERDICT || kind == ZEP_TEST_VERDICT_CONFIRM) {
    ZepAppTest_SetRunState(pMe, ZEP_RUN_INTERACTIVE);
  } else if (kind == ZEP_TEST_PROMPT || kind == ZEP_TEST_PROMPT_CONFIRM) {
    ZepAppTest_SetRunState(pMe, ZEP_RUN_PROMPT);
  } else if (IsRestartKind(kind)) {
    // Saved before the entry runs, because a restart entry may not come back to this function. The
    // log is flushed first, ahead of the reading of its state in ZepAppTest_SaveState.
    IZEPLOG_Flush(obj->pILog);
    ZepAppTest_SaveState(pMe);
  }
  // The object counts its tests from 1, while nCurrent is an index from 0.
  obj->nCurrentTest = pMe->nCurrent + 1;
  if (e->pfnRun) {
    IZEPEXT_SetCurrentTest(obj, *e);
    if (!e->bNoProgress) {
      ZepAppTest_DrawProgress(pMe, kind, pMe->szModuleName, e->szName, 1, Percent(pMe));
    }
    IZEPLOG_Flush(obj->pILog);
    // Set ahead of the call so that the entry already runs with the close requested.
    if (kind == ZEP_TEST_BACKGROUND) pMe->bCloseRequested = 1;
    e->pfnRun(obj);
    // The case may have ended the module from inside (for example through an abort).
    if (pMe->pList != list || pMe->pTestObj != obj) return;
  }
  switch (kind) {
    case ZEP_TEST_AUTO:
      // An automated entry is finished when its function returns. The next one starts from a new
      // timer tick, so the event loop gets a turn in between and long lists do not nest calls.
      ZepAppTest_NextTest(pMe);
      ArmRunTimer(pMe, ZEP_RUN_TIMER_MS);
      ZepAppTest_SetRunState(pMe, ZEP_RUN_TIMER);
      break;
    case ZEP_TEST_VERDICT:
    case ZEP_TEST_VERDICT_CONFIRM:
      ZepAppUI_ShowResultMenu(pMe);
      if (!e->bNoResultMenu && pMe->pMenu) {
        ZepAppUI_ActivateResultMenu(pMe);
        ZepAppTest_SetRunState(pMe, ZEP_RUN_MENU);
      } else {
        // No menu is up in this state; ZepAppTest_HandleEvent opens it when the select key is
        // pressed.
        ZepAppTest_SetRunState(pMe, ZEP_RUN_RESULT);
      }
      break;
    case ZEP_TEST_PROMPT:
    case ZEP_TEST_PROMPT_CONFIRM:
      ZepAppUI_ShowResultMenu(pMe);
      // The menu gets active only when the case calls for it through ZepAppTest_OnResume.
      ZepAppTest_SetRunState(pMe, ZEP_RUN_PROMPT);
      break;
    case ZEP_TEST_ASYNC:
    case ZEP_TEST_ALWAYS:
    case ZEP_TEST_MANUAL:
    case ZEP_TEST_PROCESS:
    case ZEP_TEST_BACKGROUND:
      // The function has only started the work: the run stands still until ZepAppTest_OnResume, or
      // an applet resume that the module does not handle.
      ZepAppTest_SetRunState(pMe, ZEP_RUN_WAIT_RESUME);
      break;
    case ZEP_TEST_RESTART:
    case ZEP_TEST_RESTART_LAST:
    case ZEP_TEST_RESTART_CONFIRM:
    case ZEP_TEST_RESTART_AUTO:
      ZepAppTest_SetRunState(pMe, ZEP_RUN_WAIT_RESTART);
      ZepAppUI_FillRect(pMe->base.pIDisplay, &pMe->rcSoftkey);
      IDISPLAY_Update(pMe->base.pIDisplay);
      break;
    default:
      // Without this a kind with no wait of its own would leave the run with neither a timer nor
      // an awaited event.
      ZepAppTest_ModuleDone(pMe);
      break;
  }
}

// Moves nCurrent along the chain but starts nothing; callers arm the timer themselves. The end of
// the chain is not wrapped here, since ZepAppTest_OnTimer decides on another pass.
int32_t ZepAppTest_NextTest(ZepApp* pMe) {
  ZepTestEntry* e = ZepAppTest_CurrentEntry(pMe);
  if (!e) {
    if (pMe->pList) pMe->nCurrent = ZEP_NO_ENTRY;
    return ZEP_NO_ENTRY;
  }
  ++pMe->nEntryRepeat;
  // An entry with nRepeat 3 keeps its index for two calls and moves on at the third. Values 0 and
  // 1 both mean a single run.
  if (pMe->nEntryRepeat < e->nRepeat) return pMe->nCurrent;
  if (e->pNext) {
    pMe->nCurrent = static_cast<int32_t>(e->pNext - pMe->pList->pEntries);
    ++pMe->nDone;
    pMe->nEntryRepeat = 0;
  } else {
    pMe->nCurrent = ZEP_NO_ENTRY;
  }
  return pMe->nCurrent;
}

void ZepAppTest_OnResume(ZepApp* pMe) {
  switch (pMe->nRunState) {
    // Nothing is awaited in these states, so a resume must not skip an entry that has yet to run.
    case ZEP_RUN_IDLE:
    case ZEP_RUN_TIMER:
      return;
    case ZEP_RUN_PROMPT:
      // After a prompt the first resume only opens the menu; the entry still needs a verdict or a
      // second resume.
      ZepAppUI_ActivateResultMenu(pMe);
      ZepAppTest_SetRunState(pMe, ZEP_RUN_MENU);
      return;
    case ZEP_RUN_MENU:
      ZepAppUI_HideResultMenu(pMe);
      break;
    default:
      break;
  }
  // The awaited entry is over, so the state saved for it must not be resumed at a later start.
  ZepAppFrame_DeletePref(pMe);
  ZepAppTest_NextTest(pMe);
  ArmRunTimer(pMe, ZEP_RUN_TIMER_MS);
  ZepAppTest_SetRunState(pMe, ZEP_RUN_TIMER);
}

void ZepAppTest_ShowText(ZepApp* pMe, const void* pText, boolean bWide) {
  if (!pText || !pMe->pText) return;
  const KivWChar* w = static_cast<const KivWChar*>(pText);
  KivWChar* copy = nullptr;
  if (!bWide) {
    const char* s = static_cast<const char*>(pText);
    // Two bytes per character plus the wide terminator: "Press" takes 12.
    int bytes = static_cast<int>(STRLEN(s) * 2 + 2);
    copy = static_cast<KivWChar*>(MALLOC(static_cast<size_t>(bytes)));
    if (!copy) return;
    STRTOWSTR(s, copy, bytes);
    w = copy;
  }
  ISTATICTEXT_SetText(pMe->pText, nullptr, w, ZEP_FONT, ZEP_FONT);
  ISTATICTEXT_Redraw(pMe->pText);
  ISTATICTEXT_SetActive(pMe->pText, TRUE);
  // A case's prompt may be all it draws before it waits for the tester: it reaches the screen
  // now, not with whatever the next update brings.
  IDISPLAY_Update(pMe->base.pIDisplay);
  FREEIF(copy);
}

// ---- the run screen's events ----

boolean ZepAppTest_RouteEvent(ZepApp* pMe, KivEvent evt, uint16_t wp, KivEventParam dwp) {
  ZepExtObject* obj = pMe->pTestObj;
  // Menu keys count only while the run waits in the menu state and the menu itself is active.
  const bool menuUp = pMe->nRunState == ZEP_RUN_MENU && pMe->pMenu && IMENU_IsActive(pMe->pMenu);
  if (evt == EVT_KEY) {
    if (wp == KIV_KEY_UP || wp == KIV_KEY_DOWN) {
      return pMe->pText ? ISTATICTEXT_HandleEvent(pMe->pText, evt, wp, dwp) : FALSE;
    }
    if (wp == KIV_KEY_LEFT || wp == KIV_KEY_RIGHT || wp == KIV_KEY_SELECT) {
      return menuUp ? IMENU_HandleEvent(pMe->pMenu, evt, wp, dwp) : FALSE;
    }
    return FALSE;
  }
  if ((evt >= 0x504 && evt <= 0x506) || (evt >= EVT_PEN_DOWN && evt <= EVT_PEN_UP)) {
    // The text is offered the event first, and the menu gets what the text does not take.
    if (pMe->pText && ISTATICTEXT_HandleEvent(pMe->pText, evt, wp, dwp)) return TRUE;
    return menuUp ? IMENU_HandleEvent(pMe->pMenu, evt, wp, dwp) : FALSE;
  }
  if (evt != EVT_MENU_COMMAND || pMe->nRunState != ZEP_RUN_MENU || !obj) return FALSE;
  switch (wp) {
    case ZEP_CMD_CONTINUE:
      // Continue goes to the module's hook alone: the state and nCurrent stay as they are, and the
      // module decides how to go on.
      if (obj->pfnEvent) obj->pfnEvent(obj, EVT_ZEP_RESULT, ZEP_RESULT_CONTINUE, 0);
      obj->bRetry = 0;
      return TRUE;
    case ZEP_CMD_PASS:
    case ZEP_CMD_FAIL: {
      uint16_t result = wp == ZEP_CMD_PASS ? ZEP_RESULT_PASS : ZEP_RESULT_FAIL;
      // The verdict is logged here only if the module has no hook or its hook declines the event;
      // a hook that returns true has dealt with it.
      if (!obj->pfnEvent || !obj->pfnEvent(obj, EVT_ZEP_RESULT, result, 0)) {
        IZEPLOG_LogStatus(obj->pILog, result, nullptr);
      }
      obj->bRetry = 0;
      // The verdict resolves the entry: a saved run of a restart entry must not resume it again.
      ZepAppFrame_DeletePref(pMe);
      ZepAppTest_NextTest(pMe);
      // 1 ms instead of the usual interval, so the next entry follows the tester's choice at once.
      ArmRunTimer(pMe, 1);
      ZepAppTest_SetRunState(pMe, ZEP_RUN_TIMER);
      if (pMe->pText) ISTATICTEXT_Reset(pMe->pText);
      if (pMe->pMenu) IMENU_SetActive(pMe->pMenu, FALSE);
      return TRUE;
    }
    case ZEP_CMD_RETRY:
      if (!obj->pfnEvent || !obj->pfnEvent(obj, EVT_ZEP_RESULT, ZEP_RESULT_RETRY, 0)) {
        IZEPLOG_Retry(obj->pILog);
      }
      // nCurrent and the repeat count are left alone, so the next tick runs the same entry again.
      // bRetry stays set until a continue, pass or fail clears it.
      ArmRunTimer(pMe, 1);
      ZepAppTest_SetRunState(pMe, ZEP_RUN_TIMER);
      obj->bRetry = 1;
      if (pMe->pText) ISTATICTEXT_Reset(pMe->pText);
      if (pMe->pMenu) IMENU_SetActive(pMe->pMenu, FALSE);
      return TRUE;
    default:
      return FALSE;
  }
}

boolean ZepAppTest_HandleEvent(ZepApp* pMe, KivEvent evt, uint16_t wp, KivEventParam dwp) {
  IShell* sh = pMe->base.pIShell;
  boolean handled = FALSE;
  if (ZepExtObject* obj = pMe->pTestObj) {
    if (evt == EVT_APP_RESUME) IDISPLAY_Update(pMe->base.pIDisplay);
    handled = ZepAppTest_RouteEvent(pMe, evt, wp, dwp);
    if (evt == EVT_KEY && wp == KIV_KEY_SELECT && pMe->nRunState == ZEP_RUN_RESULT) {
      ZepAppUI_ActivateResultMenu(pMe);
      ZepAppTest_SetRunState(pMe, ZEP_RUN_MENU);
      handled = TRUE;
    }
    // The module's hook sees every event of the run screen.
    if (pMe->pTestObj == obj && obj->pfnEvent) handled = obj->pfnEvent(obj, evt, wp, dwp);
  }
  const bool clr =
      (evt == EVT_KEY && wp == KIV_KEY_CLR) || (evt == EVT_PEN_UP && pMe->gestures.bClrFormed);
  if (clr && !handled) {
    // The tester aborts the run.
    const int32_t state = pMe->nRunState;
    TEST_ClearContext(pMe, 0);
    // The applet that waits for a restart also reports the end, using the state read before the
    // context was cleared.
    if (state == ZEP_RUN_WAIT_RESTART) ZepAppFrame_NotifyDone(sh);
    ZepAppUI_ResetTexts(pMe);
    if (pMe->pMenu) IMENU_SetActive(pMe->pMenu, FALSE);
    ZepAppTest_SetRunState(pMe, ZEP_RUN_IDLE);
    ZepAppFrame_PostReport(pMe, EVT_ZEP_RUN_DONE);
    // An abort ends the whole run: ZepAppTest_ModuleDone is not used, so no queued module follows.
    ISHELL_CloseApplet(sh, FALSE);
    return TRUE;
  }
  if (evt == EVT_APP_SUSPEND) {
    if (pMe->pText) ISTATICTEXT_HandleEvent(pMe->pText, EVT_KEY, KIV_KEY_UP, 0);
    if (pMe->pHeader1) ISTATICTEXT_HandleEvent(pMe->pHeader1, EVT_KEY, KIV_KEY_UP, 0);
    if (pMe->pHeader2) ISTATICTEXT_HandleEvent(pMe->pHeader2, EVT_KEY, KIV_KEY_UP, 0);
    if (pMe->nRunState == ZEP_RUN_MENU && pMe->pMenu) IMENU_SetActive(pMe->pMenu, FALSE);
    // No entry may start while the applet is suspended. nRunState is kept, and the resume below
    // arms the timer again if it was running.
    ISHELL_CancelTimer(sh, ZepAppTest_OnTimer, pMe);
    return TRUE;
  }
  if (evt == EVT_APP_RESUME) {
    switch (pMe->nRunState) {
      case ZEP_RUN_WAIT_RESUME:
        // Coming back to the foreground completes a waiting entry, unless the module's hook
        // returned true to keep waiting.
        if (!handled) {
          ZepAppTest_NextTest(pMe);
          ArmRunTimer(pMe, ZEP_RUN_TIMER_MS);
          ZepAppTest_SetRunState(pMe, ZEP_RUN_TIMER);
        }
        break;
      case ZEP_RUN_MENU:
        if (pMe->pText) ISTATICTEXT_Redraw(pMe->pText);
        if (pMe->pHeader1) ISTATICTEXT_Redraw(pMe->pHeader1);
        if (pMe->pHeader2) ISTATICTEXT_Redraw(pMe->pHeader2);
        ZepAppUI_ActivateResultMenu(pMe);
        break;
      case ZEP_RUN_TIMER:
        ArmRunTimer(pMe, ZEP_RUN_TIMER_MS);
        break;
      default:
        break;
    }
    return TRUE;
  }
  return handled;
}

// ---- progress ----

void ZepAppTest_DrawProgress(ZepApp* pMe, int32_t nKind, const char* pszModule,
                             const char* pszEntry, int32_t nCase, int32_t nPercent) {
  IDisplay* d = pMe->base.pIDisplay;
  const int h = ZepAppUI_LineHeight(d);
  const int W = pMe->cxScreen;
  const int H = pMe->cyScreen;
  IDISPLAY_DrawRect(d, nullptr, ZEP_WHITE, ZEP_WHITE, ZEP_DRAW_FILL);
  char line[133];
  const char* text = nullptr;
  if (pszEntry) {
    // Case 0 leaves the number out; "Open" with case 2 shows as "Open.2".
    if (nCase != 0) {
      SNPRINTF(line, sizeof line, "%s.%d", pszEntry, static_cast<int>(nCase));
    } else {
      SNPRINTF(line, sizeof line, "%s", pszEntry);
    }
    text = line;
  }
  SetText(pMe->pHeader1, pszModule, text);
  SetText(pMe->pHeader2, nullptr, ZepAppFrame_IsKernelFrame(pMe) ? "Kernel Mode" : "User Mode");
  // Measured in text lines to leave room for the headers: with a line height of 16 the gauge
  // starts at 56, is 8 high, and the word below starts at 64.
  KivRect gauge{5, static_cast<int16_t>(3 * h + h / 2), static_cast<int16_t>(W - 10),
                static_cast<int16_t>(h / 2)};
  IDISPLAY_DrawFrame(d, &gauge, 6, 15);
  KivRect fill = gauge;
  // The filled part is a share of the gauge's width: 37 percent on a screen 176 wide gives 37 *
  // 166 / 100 = 61.
  fill.dx = static_cast<int16_t>(nPercent * (W - 10) / 100);
  IDISPLAY_DrawRect(d, &fill, ZEP_WHITE, 0x10, ZEP_DRAW_FILL);
  const char* word =
      (nKind == ZEP_TEST_AUTO || nKind == ZEP_TEST_ASYNC) ? "Automated"
      : (nKind == ZEP_TEST_ALWAYS || nKind == ZEP_TEST_PROCESS || nKind > ZEP_TEST_KIND_LAST)
          ? "Processing"
          : "Interactive";
  KivWChar w[16];
  STRTOWSTR(word, w, static_cast<int>(sizeof w));
  const int y = 3 * h + h / 2 + h / 2;
  KivRect rc{0, static_cast<int16_t>(y), static_cast<int16_t>(W),
             static_cast<int16_t>(H - y - pMe->rcSoftkey.dy)};
  IDISPLAY_DrawText(d, ZEP_FONT, w, -1, 0, y, &rc, 0x420);
  IDISPLAY_Update(d);
}

// The callback handed to IZEPLOG_Open, with the applet as its data. The case number is stored even
// when no entry is current.
void ZepAppTest_SetProgress(void* pData, void*, int nCase) {
  auto* pMe = static_cast<ZepApp*>(pData);
  if (!pMe) return;
  pMe->nCaseNumber = nCase;
  ZepTestEntry* e = ZepAppTest_CurrentEntry(pMe);
  if (!e) return;
  if (!e->bNoProgress) {
    ZepAppTest_DrawProgress(pMe, e->nType, pMe->szModuleName, e->szName, nCase, Percent(pMe));
  }
  // Done after drawing, because ZepAppTest_DrawProgress fills both headers again.
  if (e->bClearHeaders) {
    if (pMe->pHeader1) ISTATICTEXT_Reset(pMe->pHeader1);
    if (pMe->pHeader2) ISTATICTEXT_Reset(pMe->pHeader2);
  }
}

// ---- module end ----

void TEST_ClearContext(ZepApp* pMe, uint8_t nLogFlag) {
  DBGPRINTF("!!! TEST_ClearContext !!!");
  pMe->nCurrent = -1;
  if (pMe->pList) {
    // The list and its entry array, handed over by Init, are freed here. This happens before the
    // object's Free, which must therefore not use them.
    FREEIF(pMe->pList->pEntries);
    FREE(pMe->pList);
    pMe->pList = nullptr;
  }
  ISHELL_CancelTimer(pMe->base.pIShell, ZepAppTest_OnTimer, pMe);
  ZepAppUI_ResetTexts(pMe);
  ZepExtObject* obj = pMe->pTestObj;
  // A prompt of the object still open would answer a released object: close it unanswered.
  if (obj && pMe->pDialog && pMe->pDialog->pfnPrompt && pMe->pDialog->pCallbackData == obj) {
    pMe->pDialog->pfnCancel(pMe->pDialog);
  }
  IZEPLOG* log = nullptr;
  if (obj) {
    if (obj->pvt->Free) IZEPEXT_Free(obj);
    // Fetched while the object is still held; the log is cleaned up before the object is released.
    log = obj->pILog;
  }
  if (log) IZEPLOG_Cleanup(log, nLogFlag);
  if (obj) {
    IZEPEXT_Release(obj);
    pMe->pTestObj = nullptr;
  }
}

void ZepAppTest_ModuleDone(void* pData) {
  auto* pMe = static_cast<ZepApp*>(pData);
  IShell* sh = pMe->base.pIShell;
  const bool kernel = ZepAppFrame_IsKernelFrame(pMe);
  if (!kZepKeepsPrefAtModuleEnd) ZepAppFrame_DeletePref(pMe);
  // True when the user-mode frame will run this module again, in which case its log gets flag 0
  // instead of 1. Worked out before pCurModule moves on.
  const bool goesOn = kernel && pMe->pCurModule && pMe->pCurModule->bUserMode && pMe->nEffMode != 1;
  TEST_ClearContext(pMe, goesOn ? 0 : 1);
  ISHELL_Notify(sh, pMe->clsOwn, NMASK_SHELL_START_STATUS, nullptr);
  if (pMe->bRunAll && pMe->pModules) {
    uint8_t flags = 0;
    // With start arguments the queue sets the order; otherwise the table does, from the current
    // module onwards.
    ZepModuleEntry* next = pMe->pszArgs ? ZepAppTest_NextQueuedModule(pMe, &flags)
                                        : ZepAppTest_NextModule(pMe, &flags);
    if (next) {
      pMe->pCurModule = next;
      pMe->clsModule = next->clsExt;
      // If this module is skipped or fails, it comes back here through the event loop, so a row of
      // skipped modules does not deepen the stack.
      ZepAppTest_StartModule(pMe, next, flags);
      return;
    }
  }
  ZepAppTest_SetRunState(pMe, ZEP_RUN_IDLE);
  bool started = false;
  if (kernel && pMe->bUserModeRestartDue) {
    started = ZepAppTest_StartUserMode(pMe);
    if (!started) ZepAppUI_ShowFatal(pMe, "Unable to start ZEP in user mode.");
  }
  // When the user-mode frame has taken over, the run is not done yet and nothing is reported; this
  // applet closes in both cases.
  if (!started) ZepAppFrame_PostReport(pMe, EVT_ZEP_RUN_DONE);
  ISHELL_CloseApplet(sh, FALSE);
}

boolean ZepAppTest_StartUserMode(ZepApp* pMe) {
  char* args = ZepAppTest_BuildArgs(pMe);
  if (!args) return FALSE;
  int r = ISHELL_StartApplet(pMe->base.pIShell, ZepApp_GetUserAppClassId(), 0, args);
  // The screen changes to handoff only after a successful start; on failure it stays, and the
  // caller shows the error.
  if (r == SUCCESS) pMe->nScreen = ZEP_SCREEN_HANDOFF;
  // The argument string belongs to this function and is freed whether or not the start succeeded.
  FREE(args);
  return r == SUCCESS;
}
