// The resume file zep.pref: the run state saved before an entry that needs a restart, read back
// when a frame applet starts, and the resume of the saved run.
#include "ZepApp.h"

namespace {

void Put16(uint8_t* b, uint16_t v) {
  b[0] = static_cast<uint8_t>(v);
  b[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint16_t Get16(const uint8_t* b) { return static_cast<uint16_t>(b[0] | b[1] << 8); }
uint32_t Get32(const uint8_t* b) {
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
         static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

IFileMgr* FileMgr(ZepApp* pMe, bool* own) {
  *own = false;
  if (pMe->pIFileMgr) return pMe->pIFileMgr;
  IFileMgr* fm = nullptr;
  if (ISHELL_CreateInstance(pMe->base.pIShell, KIVCLSID_FILEMGR, &fm) != SUCCESS) return nullptr;
  *own = fm != nullptr;
  return fm;
}

}  // namespace

int ZepAppFrame_SavePref(ZepApp* pMe, const ZepPrefRecord* pRec) {
  bool own = false;
  IFileMgr* fm = FileMgr(pMe, &own);
  if (!fm) return 1;
  IFile* f = IFILEMGR_OpenFile(fm, kZepPrefFile, _OFM_READWRITE);
  if (!f) f = IFILEMGR_OpenFile(fm, kZepPrefFile, _OFM_CREATE);
  if (own) IFILEMGR_Release(fm);
  if (!f) return 1;
  uint8_t b[ZEP_PREF_SIZE] = {};
  Put32(b + 0, pRec->clsModule);
  Put32(b + 4, static_cast<uint32_t>(pRec->nCurrent));
  Put32(b + 8, pRec->dwReserved);
  Put32(b + 12, static_cast<uint32_t>(pRec->bRunAll));
  Put16(b + 16, pRec->nListRepeat);
  Put16(b + 18, pRec->nEntryRepeat);
  Put32(b + 20, static_cast<uint32_t>(pRec->nDone));
  Put32(b + 24, pRec->dwLogState);
  Put16(b + 28, 0);
  b[30] = pRec->nRunFlags;
  const bool args = pRec->bHasArgs && pRec->pszArgs;
  b[31] = args ? 1 : 0;
  Put32(b + 32, pRec->clsFrame);
  b[36] = pRec->bUserModeRestartDue;
  int result = 0;
  if (IFILE_Write(f, b, ZEP_PREF_SIZE) != ZEP_PREF_SIZE) {
    result = 1;
  } else if (args) {
    uint32_t n = static_cast<uint32_t>(STRLEN(pRec->pszArgs));
    uint8_t len[4];
    Put32(len, n);
    if (IFILE_Write(f, len, 4) != 4 || IFILE_Write(f, pRec->pszArgs, n + 1) != n + 1) result = 1;
  }
  IFILE_Release(f);
  return result;
}

int ZepAppFrame_LoadPref(ZepApp* pMe, ZepPrefRecord* pRec) {
  pRec->pszArgs = nullptr;
  bool own = false;
  IFileMgr* fm = FileMgr(pMe, &own);
  if (!fm) return 1;
  IFile* f = IFILEMGR_OpenFile(fm, kZepPrefFile, _OFM_READWRITE);
  if (own) IFILEMGR_Release(fm);
  if (!f) return 1;
  uint8_t b[ZEP_PREF_SIZE];
  if (IFILE_Read(f, b, ZEP_PREF_SIZE) != static_cast<int32_t>(ZEP_PREF_SIZE)) {
    IFILE_Release(f);
    return 1;
  }
  pRec->clsModule = Get32(b + 0);
  pRec->nCurrent = static_cast<int32_t>(Get32(b + 4));
  pRec->dwReserved = Get32(b + 8);
  pRec->bRunAll = static_cast<int32_t>(Get32(b + 12));
  pRec->nListRepeat = Get16(b + 16);
  pRec->nEntryRepeat = Get16(b + 18);
  pRec->nDone = static_cast<int32_t>(Get32(b + 20));
  pRec->dwLogState = Get32(b + 24);
  pRec->wZero = Get16(b + 28);
  pRec->nRunFlags = b[30];
  pRec->bHasArgs = b[31];
  pRec->clsFrame = Get32(b + 32);
  pRec->bUserModeRestartDue = b[36];
  if (pRec->bHasArgs) {
    uint8_t len[4];
    if (IFILE_Read(f, len, 4) != 4) {
      IFILE_Release(f);
      return 1;
    }
    const uint32_t n = Get32(len);
    // The stored length is not trusted: a string (and its NUL) longer than what the file still
    // holds does not read completely, so the record is no saved run.
    KivFileInfo info{};
    const uint32_t held = IFILE_GetInfo(f, &info) == SUCCESS && info.dwSize >= ZEP_PREF_SIZE + 4
                              ? info.dwSize - (ZEP_PREF_SIZE + 4)
                              : 0;
    if (n >= held) {
      DBGPRINTF("zep.pref: argument length %u exceeds the %u bytes stored", n, held);
      IFILE_Release(f);
      return 1;
    }
    auto* s = static_cast<char*>(MALLOC(static_cast<size_t>(n) + 1));
    if (!s) {
      IFILE_Release(f);
      return 1;
    }
    if (IFILE_Read(f, s, n + 1) != static_cast<int32_t>(n + 1)) {
      IFILE_Release(f);
      FREE(s);
      return 1;
    }
    s[n] = 0;
    pRec->pszArgs = s;
  }
  IFILE_Release(f);
  return 0;
}

void ZepAppFrame_DeletePref(ZepApp* pMe) {
  bool own = false;
  IFileMgr* fm = FileMgr(pMe, &own);
  if (!fm) return;
  IFILEMGR_Remove(fm, kZepPrefFile);
  if (own) IFILEMGR_Release(fm);
}

boolean ZepAppTest_SaveState(ZepApp* pMe) {
  ZepPrefRecord rec{};
  rec.clsModule = pMe->clsModule;
  rec.nCurrent = pMe->nCurrent;
  rec.bRunAll = pMe->bRunAll;
  rec.nListRepeat = static_cast<uint16_t>(pMe->nListRepeat);
  rec.nEntryRepeat = static_cast<uint16_t>(pMe->nEntryRepeat);
  rec.nDone = pMe->nDone;
  IZEPLOG* log = pMe->pTestObj ? pMe->pTestObj->pILog : nullptr;
  rec.dwLogState = log ? IZEPLOG_GetState(log) : 0;
  rec.nRunFlags = pMe->nRunFlags;
  rec.bHasArgs = pMe->pszArgs ? 1 : 0;
  rec.clsFrame = pMe->clsOwn;
  rec.bUserModeRestartDue = pMe->bUserModeRestartDue;
  rec.pszArgs = pMe->pszArgsCopy;
  ZepAppFrame_PostReport(pMe, EVT_ZEP_RESTART_PENDING);
  if (ZepAppFrame_SavePref(pMe, &rec) != 0) {
    ZepAppFrame_ShowStatus(pMe, "Could not save pref");
    return FALSE;
  }
  return TRUE;
}

ZepResumeResult ZepAppTest_Resume(ZepApp* pMe, ZepPrefRecord* pRec) {
  // The start string as the applet got it, to split again on the new table.
  char* startCopy = pMe->pszArgsCopy;
  pMe->pszArgsCopy = nullptr;
  ZepAppFrame_FreeModules(pMe);
  pMe->pModules = static_cast<ZepModuleTable*>(MALLOC(sizeof(ZepModuleTable)));
  if (pMe->pModules) ZepAppFrame_LoadOwnModule(pMe);
  ZepResumeResult result = ZepResumeResult::kFailed;
  if (!pMe->pModules) {
    // No table, or the own module could not be added to it (which releases the table).
    ZepAppFrame_ShowStatus(pMe, "Load modules failed");
    result = ZepResumeResult::kNoModules;
  } else {
    if (pRec->pszArgs) {
      // The tokenised string was cut up by the first split: the new split works on a fresh copy
      // of the untouched start string (or of the saved one when the start had none).
      const char* source = pMe->pszArgs && startCopy ? startCopy : pRec->pszArgs;
      FREEIF(pMe->pszArgs);
      FREEIF(pMe->ppszArgv);
      pMe->nArgc = 0;
      pMe->pszArgs = STRDUP(source);
      pMe->pszArgsCopy = STRDUP(pRec->pszArgs);
      if (pMe->pszArgs) ZepAppFrame_ParseArgs(pMe, pMe->pszArgs, &pMe->nArgc, &pMe->ppszArgv);
    }
    pMe->bRunAll = pRec->bRunAll;
    pMe->bUserModeRestartDue = pRec->bUserModeRestartDue;
    pMe->pCurModule = ZepAppFrame_FindModuleByClassId(pMe, pRec->clsModule);
    ZepAppTest_LoadRunConfig(pMe, pRec->nRunFlags);
    if (pMe->pCurModule && ZepAppTest_LoadModule(pMe, pRec->clsModule, pRec->nRunFlags)) {
      // Saved values outside the selected list are a damaged record: no saved run.
      if (pRec->nCurrent >= 0 && pRec->nCurrent < pMe->pList->nCount && pRec->nDone >= 0 &&
          pRec->nDone <= pMe->nTotal) {
        result = ZepResumeResult::kResumed;
      } else {
        DBGPRINTF("zep.pref: entry %d or entries done %d out of range", pRec->nCurrent,
                  pRec->nDone);
        TEST_ClearContext(pMe, 1);
        ZepAppTest_SetRunState(pMe, ZEP_RUN_IDLE);
      }
    }
  }
  FREEIF(startCopy);
  if (result != ZepResumeResult::kResumed) {
    char msg[40];
    SNPRINTF(msg, sizeof msg, "Resume Failed %d", static_cast<int>(pRec->clsModule));
    ZepAppFrame_ShowStatus(pMe, msg);
    ZepAppFrame_Pause(1000);
    return result;
  }
  ZepAppFrame_ShowStatus(pMe, "Resuming ZEP");
  ISHELL_CancelTimer(pMe->base.pIShell, ZepAppTest_OnTimer, pMe);
  pMe->nCurrent = pRec->nCurrent;
  pMe->nListRepeat = pRec->nListRepeat;
  pMe->nEntryRepeat = pRec->nEntryRepeat;
  pMe->nDone = pRec->nDone;
  pMe->pTestObj->nCurrentTest = pMe->nCurrent + 1;
  pMe->nScreen = ZEP_SCREEN_RUN;
  ZepAppUI_ShowResultMenu(pMe);
  ZepTestEntry* e = ZepAppTest_CurrentEntry(pMe);
  if (e && e->pfnResume) {
    IZEPEXT_SetCurrentTest(pMe->pTestObj, *e);
    e->pfnResume(pMe->pTestObj);
    if (ZepAppTest_CurrentEntry(pMe) != e) return result;  // the resume function ended the module
  }
  if (e && e->nType == ZEP_TEST_RESTART_AUTO) {
    // An automated entry asks no verdict: the run waits for the case's resume.
    ZepAppTest_SetRunState(pMe, ZEP_RUN_WAIT_RESUME);
    return result;
  }
  ZepAppUI_ActivateResultMenu(pMe);
  ZepAppTest_SetRunState(pMe, ZEP_RUN_MENU);
  return result;
}
