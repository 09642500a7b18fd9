// The media case harness: case start, media creation by data kind, notification checks and
// re-entry, harness timers and their actions, result and state checks, the tick display and the
// end of a case.
#include "ZepMedia.h"
#include "device/FileSystem2.h"

namespace {

// One minute without a re-entry ends a waiting case. Before START, the minute runs from the case's
// start.
constexpr int32_t kWatchdogMs = 60000;

// One harness timer: its delay in milliseconds and the function that runs when it expires.
struct TimerRow {
  int32_t ms;
  PFNKIVTIMER fn;
};

void OnTick(void* p);
void OnStopTimer(void* p);
void OnSeekTimer(void* p);
void OnPauseResumeTimer(void* p);
void OnMuteTimer(void* p);
void OnVolumeTimer(void* p);
void OnRecordPlayTimer(void* p);
void OnParmStepTimer(void* p);
// Rows 8 and 9 of the table do nothing when they fire. They are separate functions because a timer
// is cancelled by its function, so each can be cancelled without the other.
void OnNothing(void*) {}
void OnNothing2(void*) {}
void OnFrameCBToggleTimer(void* p);
void OnStepTimer(void* p);

// The ZT_ ids are indexes into this table, so the order of rows must match them and the bounds
// checks of the set and cancel functions must match its length. Three rows share OnStopTimer. A
// cancel passes only the function and pMe, so it cannot tell those three apart.
const TimerRow kTimers[14] = {
    {100, OnTick},
    {1000, OnStopTimer},
    {2000, OnSeekTimer},
    {1000, OnPauseResumeTimer},
    {1000, OnMuteTimer},
    {300, OnVolumeTimer},
    {1000, OnRecordPlayTimer},
    {1000, OnParmStepTimer},
    {1000, OnNothing},
    {1000, OnNothing2},
    {2000, OnFrameCBToggleTimer},
    {2000, OnStepTimer},
    {6000, OnStopTimer},
    {6000, OnStopTimer},
};

ZepMediaObj* Obj(void* p) { return static_cast<ZepMediaObj*>(p); }

void OnWatchdog(void* p) {
  ZepMediaObj* pMe = Obj(p);
  pMe->bWatchdog = FALSE;
  if (!pMe->cbCase.pfnNotify) return;
  // A media that never reported its start fails as the cases fail a DONE without START.
  CMediaZep_Fail(
      pMe, pMe->pMedia && !pMe->bMediaStarted ? "ERROR: No START cb." : "ERROR: Test timed out.");
}

// The watchdog every waiting case has: armed when a case starts with a case function; dropped at
// the reset and while a prompt waits for the tester.
void ArmWatchdog(ZepMediaObj* pMe) {
  // A case without a case function finishes within its first call and needs no watchdog.
  if (!pMe->cbCase.pfnNotify) return;
  pMe->bWatchdog = TRUE;
  ISHELL_SetTimer(pMe->base.pIShell, kWatchdogMs, OnWatchdog, pMe);
}

void CallCase(ZepMediaObj* pMe) {
  PFNKIVNOTIFY fn = pMe->cbCase.pfnNotify;
  if (!fn) return;
  // Until the case's media has reported its start the watchdog counts from the case's start:
  // ticks or timers without a START do not keep a case alive. Afterwards every re-entry re-arms
  // it, so a long file that plays and ticks to its end is not cut short.
  if (pMe->bMediaStarted) ArmWatchdog(pMe);
  // The watchdog is armed before this call because the case may end inside it, and the reset at
  // that end then cancels the watchdog again.
  fn(pMe->cbCase.pNotifyData);
}

const char* kStateNames[] = {"IDLE", "READY", "PLAY", "RECORD", "PLAY_PAUSE", "RECORD_PAUSE"};

// Searches the audio list, then the video and special lists if those are enabled, and returns the
// first entry with the index. An index found only in a disabled list gives nullptr, which makes
// the case start fail.
ZepMediaFile* FindFile(ZepMediaObj* pMe, int nIndex) {
  ZepMediaFile* lists[3] = {pMe->pAudioFiles, pMe->bVideo ? pMe->pVideoFiles : nullptr,
                            pMe->bSpecial ? pMe->pSpecialFiles : nullptr};
  for (ZepMediaFile* l : lists) {
    for (ZepMediaFile* r = l; r; r = r->pNext) {
      if (r->nIndex == nIndex) return r;
    }
  }
  return nullptr;
}

// Only MMD_BUFFER data belongs to the harness. File names point into the file entry or at
// literals, and a stream source is held by pSource, so freeing those here would be wrong. Clearing
// md afterwards prevents a second free.
void FreeHeldData(ZepMediaObj* pMe) {
  if (pMe->md.clsData == MMD_BUFFER && pMe->md.pData) FREE(pMe->md.pData);
  MEMSET(&pMe->md, 0, sizeof pMe->md);
}

void SetDisplayRect(ZepMediaObj* pMe, IMedia* pMedia) {
  KivMediaRect rc;
  rc.x = 0;
  rc.y = 0;
  rc.dx = static_cast<int16_t>(pMe->nScreenWidth);
  rc.dy = static_cast<int16_t>(pMe->nScreenHeight * 60 / 100);
  IMEDIA_SetMediaParm(pMedia, MM_PARM_RECT, &rc, 0);
}

// Re-arms itself, so dwElapsed grows by 100 every 100 ms until the timer is cancelled: ten firings
// make 1000.
void OnTick(void* p) {
  ZepMediaObj* pMe = Obj(p);
  pMe->dwElapsed += 100;
  CMediaZep_SetTimer(pMe, ZT_TICK);
}

void OnStopTimer(void* p) {
  ZepMediaObj* pMe = Obj(p);
  // Set before Stop is called, so a notification delivered during the call already finds the stop
  // recorded.
  pMe->dwFlags |= CF_STOP_FIRED;
  if (!pMe->pMedia) return;
  int r = IMEDIA_Stop(pMe->pMedia);
  if (r != SUCCESS) {
    pMe->dwFlags |= CF_FAILED;
    IZEPLOG_Printf(pMe->base.pILog, "INFO: Stop() returned [%d]", r);
    // A refused Stop may bring no notification. The made-up ABORT lets the waiting case end with
    // CF_FAILED set, not run into the watchdog.
    CMediaZep_Reenter(pMe, MM_CMD_PLAY, 0, MM_STATUS_ABORT);
  }
}

// Seeks one second from the current position, back when CF_SEEK_BACK is set and forward otherwise.
// An unsupported seek is noted on the file entry and is not a failure, but either way the case is
// re-entered with ABORT so that it can finish.
void OnSeekTimer(void* p) {
  ZepMediaObj* pMe = Obj(p);
  if (!pMe->pMedia) return;
  int r = IMEDIA_Seek(pMe->pMedia, MM_SEEK_CURRENT, (pMe->dwFlags & CF_SEEK_BACK) ? -1000 : 1000);
  if (r == SUCCESS) return;
  if (r == EUNSUPPORTED) {
    if (pMe->pFile) pMe->pFile->dwUnsupported |= ZEPMEDIA_UNSUP_SEEK;
  } else {
    pMe->dwFlags |= CF_FAILED;
    IZEPLOG_Printf(pMe->base.pILog, "INFO: Seek() returned [%d]", r);
  }
  CMediaZep_Reenter(pMe, MM_CMD_PLAY, 0, MM_STATUS_ABORT);
}

void OnPauseResumeTimer(void* p) { CMediaZep_OnPauseResume(Obj(p)); }

void OnMuteTimer(void* p) {
  ZepMediaObj* pMe = Obj(p);
  if (!pMe->pMedia) return;
  int r = IMEDIA_SetMediaParm(pMe->pMedia, MM_PARM_MUTE, (pMe->dwFlags & CF_MUTE) ? 1 : 0, 0);
  // SUCCESS means the change is already done, so the case gets a DONE made here. With MM_PENDING
  // nothing is made, because the media reports the result itself and a second DONE would count
  // twice.
  if (r == SUCCESS) {
    CMediaZep_Reenter(pMe, MM_CMD_SETMEDIAPARM, MM_PARM_MUTE, MM_STATUS_DONE);
  } else if (r == MM_PENDING) {
    return;
  } else if (r == EUNSUPPORTED) {
    pMe->dwFlags |= CF_UNSUPPORTED;
    CMediaZep_Reenter(pMe, MM_CMD_SETMEDIAPARM, MM_PARM_MUTE, MM_STATUS_ABORT);
  } else {
    pMe->dwFlags |= CF_FAILED;
    IZEPLOG_Printf(pMe->base.pILog, "INFO: SetMuteCtl() returned [%d]", r);
    CMediaZep_Reenter(pMe, MM_CMD_SETMEDIAPARM, MM_PARM_MUTE, MM_STATUS_ABORT);
  }
}

// Raises the volume by 5 every 300 ms. From 0, and if the case leaves wVolume alone, 21 calls set
// 0, 5, 10 and so on up to 100. The call that sets 100 arms ZT_STOP, not another step.
void OnVolumeTimer(void* p) {
  ZepMediaObj* pMe = Obj(p);
  if (!pMe->pMedia) return;
  int r = IMEDIA_SetMediaParm(pMe->pMedia, MM_PARM_VOLUME, pMe->wVolume, 0);
  if (r == SUCCESS || r == MM_PENDING) {
    if (pMe->wVolume < 100) {
      pMe->wVolume = static_cast<uint16_t>(pMe->wVolume + 5);
      if (pMe->wVolume > 100) {
        pMe->wVolume = 100;
      } else {
        CMediaZep_SetTimer(pMe, ZT_VOLUME);
      }
    } else {
      CMediaZep_SetTimer(pMe, ZT_STOP);
    }
    // Comes after the next timer and volume are set up. The case may end inside the re-entry, and
    // its reset must find the timer armed in order to cancel it.
    if (r == SUCCESS) CMediaZep_Reenter(pMe, MM_CMD_SETMEDIAPARM, MM_PARM_VOLUME, MM_STATUS_DONE);
  } else if (r == EUNSUPPORTED) {
    if (pMe->pFile) pMe->pFile->dwUnsupported |= ZEPMEDIA_UNSUP_VOLUME;
    CMediaZep_Reenter(pMe, MM_CMD_SETMEDIAPARM, MM_PARM_VOLUME, MM_STATUS_ABORT);
  } else {
    pMe->dwFlags |= CF_FAILED;
    IZEPLOG_Printf(pMe->base.pILog, "INFO: SetVolume() returned [%d]", r);
    CMediaZep_Reenter(pMe, MM_CMD_SETMEDIAPARM, MM_PARM_VOLUME, MM_STATUS_ABORT);
  }
}

void OnRecordPlayTimer(void* p) { CMediaZep_OnRecordPlay(Obj(p)); }
void OnParmStepTimer(void* p) { CMediaZep_OnParmStep(Obj(p)); }
void OnStepTimer(void* p) { CMediaZep_OnStep(Obj(p)); }

// Each firing reverses CF_FRAMECB_ON. Switching on arms the same timer for the way back, and
// switching off arms the 6000 ms stop and clears the area of the last frame. A failed switch
// re-enters the case with ABORT and arms nothing.
void OnFrameCBToggleTimer(void* p) {
  ZepMediaObj* pMe = Obj(p);
  if (!pMe->pMedia) return;
  if (pMe->dwFlags & CF_FRAMECB_ON) {
    int r = IMEDIA_EnableFrameCallback(pMe->pMedia, FALSE);
    pMe->dwFlags &= ~CF_FRAMECB_ON;
    if (r == SUCCESS) {
      CMediaZep_SetTimer(pMe, ZT_STOP6B);
      KivRect rc;
      rc.x = 0;
      rc.y = 0;
      rc.dx = static_cast<int16_t>(pMe->nFrameWidth);
      rc.dy = static_cast<int16_t>(pMe->nFrameHeight);
      IDISPLAY_DrawRect(pMe->base.pIDisplay, &rc, 0, 0xFFFFFFFFu, KIV_DRAWRECT_FILL);
      IDISPLAY_Update(pMe->base.pIDisplay);
    } else {
      pMe->dwFlags |= CF_FAILED;
      IZEPLOG_Printf(pMe->base.pILog, "ERROR: IMEDIA_EnableFrameCallback(FALSE) failed [%d]", r);
      CMediaZep_Reenter(pMe, MM_CMD_PLAY, 0, MM_STATUS_ABORT);
    }
  } else {
    int r = IMEDIA_EnableFrameCallback(pMe->pMedia, TRUE);
    pMe->dwFlags |= CF_FRAMECB_ON;
    if (r == SUCCESS) {
      CMediaZep_SetTimer(pMe, ZT_FRAMECB);
    } else {
      pMe->dwFlags |= CF_FAILED;
      IZEPLOG_Printf(pMe->base.pILog, "ERROR: IMEDIA_EnableFrameCallback(TRUE) failed [%d]", r);
      CMediaZep_Reenter(pMe, MM_CMD_PLAY, 0, MM_STATUS_ABORT);
    }
  }
}

}  // namespace

// ---- Small helpers the cases share. ----

ZepTestEntry* CMediaZep_CurrentEntry(ZepMediaObj* pMe) {
  int32_t i = pMe->base.nCurrentTest;
  // nCurrentTest counts from 1, so entry 1 is pEntries[0]. Zero, a number past the list or no list
  // at all gives nullptr, which callers take as no case running.
  if (!pMe->pTestList || i < 1 || i > pMe->pTestList->nCount) return nullptr;
  return &pMe->pTestList->pEntries[i - 1];
}

// The low byte of dwModule is the test id and its high half is the file index. With dwModule
// 0x00030005 this returns 5, and InitTestCase looks for file 3. Without a current entry the id is
// -1.
int CMediaZep_TestId(ZepMediaObj* pMe) {
  ZepTestEntry* e = CMediaZep_CurrentEntry(pMe);
  return e ? static_cast<int>(e->dwModule & 0xFF) : -1;
}

// TRUE only for prompt entries. The fail helpers pass it to CMediaZep_EndCase so that a failed
// prompt case still gets its result written.
boolean CMediaZep_ExtraFlag(ZepMediaObj* pMe) {
  ZepTestEntry* e = CMediaZep_CurrentEntry(pMe);
  return e && e->nType == ZEP_TEST_PROMPT ? TRUE : FALSE;
}

// Marks and logs only, so the case goes on and the result comes out as failed when it ends.
void CMediaZep_MarkFailed(ZepMediaObj* pMe, const char* pszText) {
  pMe->dwFlags |= CF_FAILED;
  IZEPLOG_Printf(pMe->base.pILog, "%s", pszText);
}

// The case is closed and reset when this returns, so the caller must leave the case function
// without touching its state.
void CMediaZep_Fail(ZepMediaObj* pMe, const char* pszText) {
  CMediaZep_MarkFailed(pMe, pszText);
  CMediaZep_EndCase(pMe, CMediaZep_ExtraFlag(pMe));
}

// The format must take exactly one int. The finished text is logged through "%s", so a percent
// sign in it is not read as a format again.
void CMediaZep_FailCode(ZepMediaObj* pMe, const char* pszFormat, int nCode) {
  pMe->dwFlags |= CF_FAILED;
  SNPRINTF(pMe->szText, sizeof pMe->szText, pszFormat, nCode);
  IZEPLOG_Printf(pMe->base.pILog, "%s", pMe->szText);
  CMediaZep_EndCase(pMe, CMediaZep_ExtraFlag(pMe));
}

// From here on the case ends as ZEPLOG_POST_PROCESS. FALSE does not take back an earlier missing
// mark, which lasts until InitTestCase clears it.
void CMediaZep_SetCapsRecord(ZepMediaObj* pMe, boolean bMissing) {
  pMe->dwCapFlags |= CAP_RECORD;
  if (bMissing) pMe->dwCapFlags |= CAP_MISSING;
}

// The media goes first, so a buffer it was given stays allocated for as long as the media exists.
void CMediaZep_ReleaseMedia(ZepMediaObj* pMe) {
  if (pMe->pMedia) {
    IMEDIA_Release(pMe->pMedia);
    pMe->pMedia = nullptr;
  }
  FreeHeldData(pMe);
}

// Accepts r from two thirds to four thirds of m, in whole numbers. For m = 900 that is 600 to
// 1200, and for m = 10 it is 6 to 13. With m = 0 only r = 0 passes.
boolean CMediaZep_Tolerance(uint32_t r, uint32_t m) {
  return r >= 2u * m / 3u && 4u * m / 3u >= r ? TRUE : FALSE;
}

// ---- Case start. ----

int InitTestCase(ZepMediaObj* pMe, const char* pszName, PFNMEDIACASE pfn, int32_t nDetail) {
  // Resets the last case, finds the file, opens the log entry, and only then stores the case
  // function and arms the watchdog. The result is 0 with a file and 1 without. The log entry is
  // opened in both cases, so that a failing caller has one to close.
  ZepTestEntry* e = CMediaZep_CurrentEntry(pMe);
  int result = 1;
  // The upper half is read as a signed number, so an entry can carry a negative index.
  int nIndex = e ? static_cast<int16_t>(e->dwModule >> 16) : -1;
  // A case start resets the case, so a case abandoned (by a suspend) leaves nothing armed.
  CMediaZep_ResetCase(pMe);
  ZepMediaFile* f = FindFile(pMe, nIndex);
  if (f) {
    pMe->pFile = f;
    pMe->dwTotalTime = 0;
    pMe->dwMeasuredTime = 0;
    pMe->dwElapsed = 0;
    pMe->wVolume = 0;
    pMe->nDetail = 5;
    // CMediaZep_ResetCase clears only the record flag. The missing flag must go here, or a later
    // case would report DEVICE_MEDIA_STATUS as FALSE for an earlier media.
    pMe->dwCapFlags &= ~(CAP_RECORD | CAP_MISSING);
    result = 0;
  }
  IZEPLOG* pLog = pMe->base.pILog;
  int id = CMediaZep_TestId(pMe);
  // Cases with ids from 208 up are logged under their name alone, as are those without a file. The
  // others also name the file they play.
  if (result == 1 || id >= 208 || !pMe->pFile) {
    STRLCPY(pMe->szStatus, pszName, sizeof pMe->szStatus);
    IZEPLOG_Start(pLog, pszName, 1, pMe->szStatus);
  } else {
    SNPRINTF(pMe->szStatus, sizeof pMe->szStatus, "[Media: %s] %s", CMediaZep_FileName(pMe),
             pszName);
    IZEPLOG_StartEx(pLog, pszName, 1, CMediaZep_FileName(pMe), pMe->szStatus);
  }
  if (pMe->pFile) IZEPLOG_WriteString(pLog, "MEDIA_MIMETYPE", pMe->pFile->pszMime);
  pMe->szStatus[0] = 0;
  pMe->nDetail = nDetail;
  // From here on pfnNotify is set, so the next call of the case function is treated as a
  // notification.
  if (pfn) {
    pMe->cbCase.pfnNotify = reinterpret_cast<PFNKIVNOTIFY>(pfn);
    pMe->cbCase.pNotifyData = pMe;
    ArmWatchdog(pMe);
  }
  if (pMe->pFile) {
    SNPRINTF(pMe->szText, sizeof pMe->szText, "%s: %s\n%s", CMediaZep_FileName(pMe),
             pMe->pFile->pszMime, "");
    IZEPEXT_ShowText(&pMe->base, pMe->szText);
  }
  return result;
}

// ---- Media creation. ----

int CMediaZep_CreateMediaEx(ZepMediaObj* pMe, int nKind, int nMode, boolean bRegister) {
  // nKind chooses the data and nMode how far to go: 1 creates an idle media, 2 also sets the data.
  // Data is built in a local md first, so the old media and its buffer are released only after the
  // new data is ready.
  if (!pMe->pFile) return 1;
  KivMediaData md;
  MEMSET(&md, 0, sizeof md);
  boolean prepared = TRUE;
  switch (nKind) {
    case 0:
      md.pData = pMe->pFile->pszPath;
      break;
    case 1:
      md.pData = const_cast<char*>("media/rec_media");
      break;
    case 2:
      md.pData = nullptr;
      break;
    case 3:
      md.pData = const_cast<char*>("");
      break;
    case 4:
      md.pData = const_cast<char*>("media");
      break;
    case 5:
      md.pData = const_cast<char*>("PelkRules");
      break;
    case 6:
      // The failure is only noted, so the shared code below still releases the old media before it
      // answers ZEPMEDIA_ENOTPREPARED.
      if (CMediaZep_ReadFileToBuffer(pMe, &md) != SUCCESS) prepared = FALSE;
      break;
    case 7:
      // A buffer that claims 100 bytes but has no address, for cases that want bad data.
      md.clsData = MMD_BUFFER;
      md.pData = nullptr;
      md.dwSize = 100;
      break;
    case 8:
      md.clsData = MMD_BUFFER;
      // The right size but all zeros, so there is no media content in it. The buffer passes to
      // pMe->md once the media exists and is freed below if it does not.
      md.pData = MALLOC(100);
      md.dwSize = 100;
      if (md.pData) {
        MEMSET(md.pData, 0, 100);
      } else {
        prepared = FALSE;
      }
      break;
    case 9:
      // SetupSource releases the old media and registers the callback itself, so nMode and
      // bRegister have no effect for kinds 9 and 10.
      return SetupSource(pMe, pMe->pFile->clsHandler, pMe->pFile->pszPath, FALSE, 0, nullptr, 0);
    case 10: {
      // Static, so the format block handed on by pointer is still there after this function has
      // returned. The next raw case overwrites it.
      static uint8_t pcm[36];
      static uint32_t aac[9];
      KivClsId cls = pMe->pFile->clsHandler;
      const char* path = nullptr;
      void* fmt = nullptr;
      uint32_t fmtSize = 0;
      if (cls == KIVCLSID_MEDIAPCM) {
        // The fields are copied to fixed offsets with gaps between them, such as bytes 2 and 3.
        // Clearing the block first keeps the gaps from carrying old values.
        MEMSET(pcm, 0, sizeof pcm);
        uint16_t size = 36;
        uint32_t pcmCls = KIVCLSID_MEDIAPCM;
        uint16_t channels = 2;
        uint32_t rate = 16000;
        uint16_t width = 16;
        uint32_t flags = 1;
        MEMCPY(pcm + 0, &size, 2);
        MEMCPY(pcm + 4, &pcmCls, 4);
        MEMCPY(pcm + 8, &channels, 2);
        MEMCPY(pcm + 12, &rate, 4);
        MEMCPY(pcm + 16, &width, 2);
        MEMCPY(pcm + 20, &flags, 4);
        path = "media/special/pcm_16k16b_u_s.raw";
        fmt = pcm;
        fmtSize = 36;
      } else if (cls == KIVCLSID_MEDIAAAC) {
        const uint32_t words[9] = {0, 2, 7, 2, 0, 0, 0, 0, 0};
        MEMCPY(aac, words, sizeof aac);
        path = "fs:/~/media/special/48kbps_st_32kHz_aac.raw";
        fmt = aac;
        fmtSize = 36;
      } else if (cls == KIVCLSID_MEDIAMP3) {
        path = "fs:/~/media/special/44khz128kbps_mp3.raw";
      } else {
        // There is no raw sample for other classes. This returns before anything is released, so
        // the current media stays.
        return 1;
      }
      IZEPLOG_Printf(pMe->base.pILog, "Using %s raw media.", path);
      return SetupSource(pMe, cls, path, TRUE, 0, fmt, fmtSize);
    }
    default:
      return 1;
  }
  CMediaZep_ReleaseMedia(pMe);
  // An unknown mode is refused here as well, and the new buffer must be freed because pMe->md has
  // not taken it over yet.
  if (!prepared || (nMode != 1 && nMode != 2)) {
    if (md.clsData == MMD_BUFFER && md.pData) FREE(md.pData);
    return ZEPMEDIA_ENOTPREPARED;
  }
  int r = ISHELL_CreateInstance(pMe->base.pIShell, pMe->pFile->clsHandler, &pMe->pMedia);
  if (r == SUCCESS && pMe->pMedia) {
    // Ownership of a buffer passes to pMe here. From now on CMediaZep_ReleaseMedia frees it, even
    // if setting the data fails below.
    pMe->md = md;
  } else {
    pMe->pMedia = nullptr;
    // Success without an object would look like a usable media to the caller, so it becomes
    // EFAILED.
    if (r == SUCCESS) r = EFAILED;
    if (md.clsData == MMD_BUFFER && md.pData) FREE(md.pData);
  }
  if (r == SUCCESS && nMode == 2) r = IMEDIA_SetMediaData(pMe->pMedia, &pMe->md);
  // With registration, an earlier failure is folded into ZEPMEDIA_ENOTPREPARED, which leaves other
  // codes to the registration itself. Without it, the caller sees the code of IMEDIA_SetMediaData.
  if (bRegister) {
    if (r != SUCCESS) return ZEPMEDIA_ENOTPREPARED;
    r = IMEDIA_RegisterNotify(pMe->pMedia, CMediaZep_NotifyCB, pMe);
  }
  if (r != SUCCESS) return r;
  SetDisplayRect(pMe, pMe->pMedia);
  return SUCCESS;
}

// Opens the file, wraps it in a source, and gives that source to a new media. The file and source
// are kept in pMe because the media reads through them while playing. CMediaZep_ResetCase releases
// both.
int SetupSource(ZepMediaObj* pMe, KivClsId cls, const char* pszPath, boolean bRaw, int nFormat,
                void* pFormat, uint32_t nFormatSize) {
  IShell* sh = pMe->base.pIShell;
  IZEPLOG* pLog = pMe->base.pILog;
  IFileMgr* pFm = nullptr;
  if (ISHELL_CreateInstance(sh, KIVCLSID_FILEMGR, &pFm) != SUCCESS || !pFm) return ENOMEMORY;
  if (pMe->pFileObj) IFILE_Release(pMe->pFileObj);
  pMe->pFileObj = IFILEMGR_OpenFile(pFm, pszPath, _OFM_READ);
  IFILEMGR_Release(pFm);
  if (!pMe->pFileObj) {
    IZEPLOG_Log(pLog, "SetupSource - File reading failed");
    return 1;
  }
  ISourceUtil* pUtil = nullptr;
  if (ISHELL_CreateInstance(sh, KIVCLSID_SOURCEUTIL, &pUtil) != SUCCESS || !pUtil) {
    IZEPLOG_Log(pLog, "SetupSource - SourceUtil failed");
    return ENOMEMORY;
  }
  // The old source is released before the call below writes a new pointer over it, which would
  // otherwise lose the reference.
  if (pMe->pSource) {
    ISOURCE_Release(pMe->pSource);
    pMe->pSource = nullptr;
  }
  int r = ISOURCEUTIL_SourceFromAStream(pUtil, pMe->pFileObj, &pMe->pSource);
  if (r != SUCCESS || !pMe->pSource) {
    ISOURCEUTIL_Release(pUtil);
    IZEPLOG_Log(pLog, "SetupSource - SourceFromAStream failed");
    return r != SUCCESS ? r : 1;
  }
  ISOURCEUTIL_Release(pUtil);
  KivMediaDataEx ex;
  MEMSET(&ex, 0, sizeof ex);
  ex.clsData = KIVCLSID_SOURCE_DATA;
  ex.pData = pMe->pSource;
  ex.dwStructSize = 36;
  // A raw stream has no header to describe it, so the format block goes along with this flag. For
  // other streams the flag is 0.
  ex.dwFlags = bRaw ? MMD_FLAG_RAW : 0;
  ex.pFormat = pFormat;
  ex.dwFormatSize = nFormatSize;
  CMediaZep_ReleaseMedia(pMe);
  r = ISHELL_CreateInstance(sh, cls, &pMe->pMedia);
  if (r != SUCCESS || !pMe->pMedia) {
    pMe->pMedia = nullptr;
    return ZEPMEDIA_ENOTPREPARED;
  }
  if (IMEDIA_SetMediaDataEx(pMe->pMedia, &ex, 1) != SUCCESS) return ZEPMEDIA_ENOTPREPARED;
  // Noted for reference only. The class is not MMD_BUFFER, so FreeHeldData leaves the source
  // alone, and its one release stays with pSource.
  pMe->md.clsData = ex.clsData;
  pMe->md.pData = ex.pData;
  pMe->md.dwSize = ex.dwSize;
  // This class also needs its format set as a parameter. A refusal skips the registration and is
  // returned to the caller.
  if (cls == KIVCLSID_MEDIAAWB) {
    r = IMEDIA_SetMediaParm(pMe->pMedia, MM_PARM_FORMAT, nFormat, 0);
    IZEPLOG_Log(pLog, "SetupSource - Called SetFormat");
  }
  if (r == SUCCESS) r = IMEDIA_RegisterNotify(pMe->pMedia, CMediaZep_NotifyCB, pMe);
  if (r != SUCCESS) return r;
  SetDisplayRect(pMe, pMe->pMedia);
  return SUCCESS;
}

// Resolves the path, takes the size from Stat and reads the file into a fresh buffer. Each step
// runs only while r is SUCCESS, so all paths reach the same clean-up. On success the caller owns
// the buffer.
int CMediaZep_ReadFileToBuffer(ZepMediaObj* pMe, KivMediaData* pOut) {
  IShell* sh = pMe->base.pIShell;
  IFileMgr* pFm = nullptr;
  if (ISHELL_CreateInstance(sh, KIVCLSID_FILEMGR, &pFm) != SUCCESS || !pFm) return ENOMEMORY;
  int len = 0;
  // The first call has no buffer and only asks for the length. The second, after the allocation,
  // fills in the path.
  int r = IFILEMGR_ResolvePath(pFm, pMe->pFile->pszPath, nullptr, &len);
  char* resolved = nullptr;
  if (r == SUCCESS && len > 0) {
    resolved = static_cast<char*>(MALLOC(len));
    r = resolved ? IFILEMGR_ResolvePath(pFm, pMe->pFile->pszPath, resolved, &len) : ENOMEMORY;
  } else if (r == SUCCESS) {
    r = EFAILED;
  }
  IFileSystem2* pFs = nullptr;
  IFSFile* pF = nullptr;
  if (r == SUCCESS) r = ISHELL_CreateInstance(sh, KIVCLSID_FILESYSTEM2, &pFs);
  FSStat st;
  if (r == SUCCESS) r = IFILESYSTEM2_Stat(pFs, resolved, &st);
  if (r == SUCCESS) {
    uint32_t size = static_cast<uint32_t>(st.size);
    pOut->clsData = MMD_BUFFER;
    pOut->dwSize = size;
    // An empty file still gets one byte, so a null pointer here always means that memory ran out.
    pOut->pData = MALLOC(size ? size : 1);
    if (!pOut->pData) r = ENOMEMORY;
  }
  if (r == SUCCESS) r = IFILESYSTEM2_Open(pFs, resolved, "r", &pF);
  if (r == SUCCESS) r = pF->pvt->Read(pF, pOut->pData, pOut->dwSize, nullptr);
  FREEIF(resolved);
  if (pF) IFSFILE_Release(pF);
  if (pFs) IFILESYSTEM2_Release(pFs);
  IFILEMGR_Release(pFm);
  // The pointer is cleared after the free, since the caller frees any MMD_BUFFER data it still
  // finds in the structure.
  if (r != SUCCESS && pOut->clsData == MMD_BUFFER && pOut->pData) {
    FREE(pOut->pData);
    pOut->pData = nullptr;
  }
  return r;
}

// The first call uses the file of the current entry and later calls use numbered files, each
// giving a separate media that reports to the same callback. The caller owns *ppOut, which stays
// nullptr on failure.
int CMediaZep_CreateChShareMedia(ZepMediaObj* pMe, IMedia** ppOut) {
  *ppOut = nullptr;
  IShell* sh = pMe->base.pIShell;
  KivClsId cls = pMe->pFile->clsHandler;
  IMedia* probe = nullptr;
  // This object only tests whether the class can be created. A failure is noted for
  // DEVICE_MEDIA_STATUS and does not stop the function here.
  if (ISHELL_CreateInstance(sh, cls, &probe) != SUCCESS || !probe) {
    pMe->dwCapFlags |= CAP_MISSING;
  } else {
    IMEDIA_Release(probe);
  }
  if (pMe->nChShareCount < 1) {
    STRLCPY(pMe->szText, pMe->pFile->pszPath, sizeof pMe->szText);
  } else {
    // With nChShareCount at 1, the second call builds "fs:/~/media/chshare/2." plus the extension
    // of the current file. A path without a dot leaves the extension empty.
    const char* dot = STRRCHR(pMe->pFile->pszPath, '.');
    SNPRINTF(pMe->szText, sizeof pMe->szText, "fs:/~/media/chshare/%d.%s",
             static_cast<int>(pMe->nChShareCount + 1), dot ? dot + 1 : "");
  }
  // Counted before the file and the media are checked, so a failed call also uses up its number.
  ++pMe->nChShareCount;
  IFileMgr* pFm = nullptr;
  if (ISHELL_CreateInstance(sh, KIVCLSID_FILEMGR, &pFm) != SUCCESS || !pFm) return ENOMEMORY;
  KivFileInfo fi;
  int r = IFILEMGR_GetInfo(pFm, pMe->szText, &fi);
  IFILEMGR_Release(pFm);
  if (r != SUCCESS) {
    IZEPLOG_Printf(pMe->base.pILog, "ERROR: [%s] doesnt exist", pMe->szText);
    return ZEPMEDIA_ENOTPREPARED;
  }
  IMedia* m = nullptr;
  r = ISHELL_CreateInstance(sh, cls, &m);
  if (r != SUCCESS || !m) return ZEPMEDIA_ENOTPREPARED;
  // Each channel-share media keeps its own name: the text buffer is scratch.
  int n = STRLEN(pMe->szText) + 1;
  char* name = nullptr;
  // Only the first media uses pMe->md. Later ones get a local structure, so the data recorded for
  // the first is not overwritten.
  if (pMe->nChShareCount <= 1) {
    FreeHeldData(pMe);
    pMe->md.clsData = MMD_FILE_NAME;
    pMe->md.pData = pMe->pFile->pszPath;
    pMe->md.dwSize = 0;
    r = IMEDIA_SetMediaData(m, &pMe->md);
  } else {
    name = static_cast<char*>(MALLOC(n));
    if (!name) {
      r = ENOMEMORY;
    } else {
      STRLCPY(name, pMe->szText, n);
      KivMediaData md = {MMD_FILE_NAME, name, 0};
      r = IMEDIA_SetMediaData(m, &md);
    }
  }
  FREEIF(name);  // the media took its copy when the data was set
  if (r == SUCCESS) r = IMEDIA_RegisterNotify(m, CMediaZep_NotifyCB, pMe);
  if (r == SUCCESS) {
    SetDisplayRect(pMe, m);
    // Set last, when the media has its data and callback. If any step fails, the object is
    // released here and the caller gets nothing to clean up.
    r = IMEDIA_SetMediaParm(m, MM_PARM_CHANNELSHARE, 1, 0);
  }
  if (r != SUCCESS) {
    IMEDIA_Release(m);
    return ZEPMEDIA_ENOTPREPARED;
  }
  DBGPRINTF("ZEPMEDIA");
  DBGPRINTF("====Media created %d", static_cast<int>(pMe->nChShareCount));
  *ppOut = m;
  return SUCCESS;
}

// ---- Notifications and re-entry. ----

void CMediaZep_NotifyCB(void* pUser, KivMediaNotify* pNotify) {
  ZepMediaObj* pMe = static_cast<ZepMediaObj*>(pUser);
  // Between cases (after the resume) no entry is current: the notification is dropped, and so is
  // one that comes when no case waits, so a closed case never ends twice.
  if (!CMediaZep_CurrentEntry(pMe) || !pMe->cbCase.pfnNotify) return;
  if (!pNotify) {
    CMediaZep_Fail(pMe, "ERROR: NULL ptr in cb.");
    return;
  }
  // A notification must come from the class of the current file, or the case fails before its own
  // function sees it.
  if (!pMe->pFile || pNotify->clsMedia != pMe->pFile->clsHandler) {
    pMe->dwFlags |= CF_FAILED;
    IZEPLOG_Printf(pMe->base.pILog, "ERROR: Invalid media CLSID %ld.",
                   static_cast<long>(pNotify->clsMedia));
    CMediaZep_EndCase(pMe, CMediaZep_ExtraFlag(pMe));
    return;
  }
  // Test 31 is exempt from the pointer check, so it may receive notifications from media other
  // than pMedia.
  if (pNotify->pIMedia != pMe->pMedia && CMediaZep_TestId(pMe) != 31) {
    pMe->dwFlags |= CF_FAILED;
    IZEPLOG_Printf(pMe->base.pILog, "ERROR: Invalid media ptr %p.",
                   static_cast<void*>(pNotify->pIMedia));
    CMediaZep_EndCase(pMe, CMediaZep_ExtraFlag(pMe));
    return;
  }
  // The case function gets no arguments about the event. It reads this copy, so it must be filled
  // before CallCase.
  MEMCPY(&pMe->lastNotify, pNotify, sizeof pMe->lastNotify);
  int cmd = pNotify->nCmd;
  int st = pNotify->nStatus;
  // For these commands pCmdData carries a number in the pointer itself, not an address, so it is
  // converted and never followed.
  uint32_t data = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pNotify->pCmdData));
  if (cmd == MM_CMD_GETMEDIAPARM && pNotify->nSubCmd == MM_PARM_VOLUME && st == MM_STATUS_DONE) {
    pMe->wVolume = static_cast<uint16_t>(data & 0xFFFF);
  } else if (cmd == MM_CMD_GETTOTALTIME && st == MM_STATUS_DONE) {
    pMe->dwTotalTime = data;
  } else if (cmd == MM_CMD_PLAY || cmd == MM_CMD_RECORD) {
    // Set before CallCase, so the START itself already restarts the watchdog and later ticks keep
    // it from expiring.
    if (st == MM_STATUS_START) pMe->bMediaStarted = TRUE;
    if (st == MM_STATUS_START || st == MM_STATUS_TICK_UPDATE) {
      ++pMe->nTickSecs;
      CMediaZep_ShowTicks(pMe);
    } else if (st == MM_STATUS_PAUSE || st == MM_STATUS_RESUME) {
      // Pause and resume bring the position in milliseconds, which corrects the counted seconds:
      // 5400 gives 5. Without data the count stays as it was.
      if (pNotify->dwSize) pMe->nTickSecs = static_cast<int32_t>(data / 1000u);
      CMediaZep_ShowTicks(pMe);
    }
  }
  CallCase(pMe);
}

// Makes a notification for results that the media will not report itself. It skips the checks and
// the tick count of CMediaZep_NotifyCB. The case may end inside this call, so callers should do
// little after it.
void CMediaZep_Reenter(ZepMediaObj* pMe, int nCmd, int nSubCmd, int nStatus) {
  pMe->lastNotify.clsMedia = pMe->pFile ? pMe->pFile->clsHandler : 0;
  pMe->lastNotify.pIMedia = pMe->pMedia;
  pMe->lastNotify.nCmd = nCmd;
  pMe->lastNotify.nSubCmd = nSubCmd;
  pMe->lastNotify.nStatus = nStatus;
  pMe->lastNotify.pCmdData = nullptr;
  pMe->lastNotify.dwSize = 0;
  CallCase(pMe);
}

// ---- End and reset. ----

void CMediaZep_EndCase(ZepMediaObj* pMe, boolean bExtra) {
  IZEPLOG* pLog = pMe->base.pILog;
  IZEPLOG_WriteInt(pLog, "DEVICE_MEDIA_CLASSID",
                   static_cast<int32_t>(pMe->pFile ? pMe->pFile->clsHandler : 0));
  ZepTestEntry* e = CMediaZep_CurrentEntry(pMe);
  // Read before the reset and kept, because it decides both whether a result is written and how
  // the test goes on.
  int32_t type = e ? e->nType : 0;
  // A prompt entry that ends with bExtra FALSE gets no result here. With TRUE, as the fail helpers
  // pass it, the result is written at once and the test is resumed a second time below.
  if (!(type == ZEP_TEST_PROMPT && !bExtra)) {
    int code;
    // The first match wins: a recorded capability outranks a failure, and a failure outranks
    // unsupported. A case with both CF_FAILED and the record flag therefore ends as
    // ZEPLOG_POST_PROCESS.
    if (pMe->dwCapFlags & CAP_RECORD) {
      IZEPLOG_WriteBoolean(pLog, "DEVICE_MEDIA_STATUS",
                           (pMe->dwCapFlags & CAP_MISSING) ? FALSE : TRUE);
      code = ZEPLOG_POST_PROCESS;
    } else if (pMe->dwFlags & CF_FAILED) {
      code = ZEPLOG_FAILED;
    } else if (pMe->dwFlags & CF_UNSUPPORTED) {
      code = ZEPLOG_UNSUPPORTED;
    } else {
      code = ZEPLOG_SUCCESS;
    }
    IZEPLOG_EndTest(pLog, code, pMe->nDetail, "");
  }
  CMediaZep_ResetCase(pMe);
  if (type != ZEP_TEST_AUTO) {
    IZEPEXT_ResumeTest(&pMe->base);
    if (bExtra) IZEPEXT_ResumeTest(&pMe->base);
  }
}

// Runs at the start and at the end of a case, so it must work with nothing set. It drops the
// callback, the timers and the helper objects, but leaves pMedia and its data for
// CMediaZep_ReleaseMedia at the next creation.
void CMediaZep_ResetCase(ZepMediaObj* pMe) {
  if (pMe->cbCase.pfnCancel) pMe->cbCase.pfnCancel(&pMe->cbCase);
  pMe->cbCase.pfnNotify = nullptr;
  pMe->cbCase.pNotifyData = nullptr;
  CMediaZep_CancelTimer(pMe, ZT_ALL);
  ISHELL_CancelTimer(pMe->base.pIShell, OnWatchdog, pMe);
  pMe->bWatchdog = FALSE;
  pMe->bMediaStarted = FALSE;
  pMe->nTicksAfterStop = 0;
  // Flags outside CF_KEPT last for one case only. A flag that must carry over from file to file
  // has to be part of that mask.
  pMe->dwFlags &= CF_KEPT;
  pMe->nTickSecs = 0;
  pMe->wStepValue = 0;
  pMe->nStepCount = 0;
  pMe->nDetail = 5;
  pMe->dwCapFlags &= ~CAP_RECORD;
  pMe->szStatus[0] = 0;
  if (pMe->pFileObj) {
    IFILE_Release(pMe->pFileObj);
    pMe->pFileObj = nullptr;
  }
  if (pMe->pSource) {
    ISOURCE_Release(pMe->pSource);
    pMe->pSource = nullptr;
  }
  if (pMe->pMedia2) {
    IMEDIA_Release(pMe->pMedia2);
    pMe->pMedia2 = nullptr;
  }
  if (pMe->pMedia3) {
    IMEDIA_Release(pMe->pMedia3);
    pMe->pMedia3 = nullptr;
  }
  pMe->nChShareCount = 0;
  if (pMe->pUtil) {
    IMEDIAUTIL_Release(pMe->pUtil);
    pMe->pUtil = nullptr;
  }
}

// ---- Timers. ----

void CMediaZep_SetTimer(ZepMediaObj* pMe, int nId) {
  // Ids outside the table are ignored, so a wrong id leaves the case waiting without a timer.
  if (nId < 0 || nId > 13) return;
  ISHELL_SetTimer(pMe->base.pIShell, kTimers[nId].ms, kTimers[nId].fn, pMe);
}

// ZT_ALL must be tested before the range check. It also covers the watchdog, which has no row in
// the table.
void CMediaZep_CancelTimer(ZepMediaObj* pMe, int nId) {
  if (nId == ZT_ALL) {
    for (const TimerRow& t : kTimers) ISHELL_CancelTimer(pMe->base.pIShell, t.fn, pMe);
    ISHELL_CancelTimer(pMe->base.pIShell, nullptr, pMe);
    ISHELL_CancelTimer(pMe->base.pIShell, OnWatchdog, pMe);
    return;
  }
  if (nId < 0 || nId > 13) return;
  ISHELL_CancelTimer(pMe->base.pIShell, kTimers[nId].fn, pMe);
}

// ---- Timer actions the cases and the event hook call too. ----

void CMediaZep_OnVolume(ZepMediaObj* pMe) { OnVolumeTimer(pMe); }

// CF_PAUSED decides the direction: clear pauses and set resumes. The flag is not changed here, so
// the case must set it when the PAUSE notification arrives.
void CMediaZep_OnPauseResume(ZepMediaObj* pMe) {
  if (!pMe->pMedia) return;
  boolean resume = (pMe->dwFlags & CF_PAUSED) ? TRUE : FALSE;
  int r = resume ? IMEDIA_Resume(pMe->pMedia) : IMEDIA_Pause(pMe->pMedia);
  if (r == SUCCESS) return;
  if (r == EUNSUPPORTED) {
    if (pMe->pFile)
      pMe->pFile->dwUnsupported |= resume ? ZEPMEDIA_UNSUP_RESUME : ZEPMEDIA_UNSUP_PAUSE;
  } else {
    pMe->dwFlags |= CF_FAILED;
    IZEPLOG_Printf(pMe->base.pILog,
                   resume ? "INFO: Resume() returned [%d]" : "INFO: Pause() returned [%d]", r);
  }
  // The ABORT carries the command that was running, so a recording case does not reject it as a
  // notification for play.
  CMediaZep_Reenter(pMe, pMe->lastNotify.nCmd == MM_CMD_RECORD ? MM_CMD_RECORD : MM_CMD_PLAY, 0,
                    MM_STATUS_ABORT);
}

// CF_RECORD_MODE chooses between recording and playing back. An unsupported Record is only noted
// on the file entry, while any refusal of Play counts as a failure.
void CMediaZep_OnRecordPlay(ZepMediaObj* pMe) {
  if (!pMe->pMedia) return;
  if (pMe->dwFlags & CF_RECORD_MODE) {
    int r = IMEDIA_Record(pMe->pMedia);
    if (r == SUCCESS) return;
    if (r == EUNSUPPORTED) {
      if (pMe->pFile) pMe->pFile->dwUnsupported |= ZEPMEDIA_UNSUP_RECORD;
    } else {
      pMe->dwFlags |= CF_FAILED;
      IZEPLOG_Printf(pMe->base.pILog, "INFO: Record() returned [%d]", r);
    }
    CMediaZep_Reenter(pMe, MM_CMD_RECORD, 0, MM_STATUS_ABORT);
  } else {
    int r = IMEDIA_Play(pMe->pMedia);
    if (r == SUCCESS) return;
    pMe->dwFlags |= CF_FAILED;
    IZEPLOG_Printf(pMe->base.pILog, "INFO: Play() of recorded media returned [%d]", r);
    CMediaZep_Reenter(pMe, MM_CMD_PLAY, 0, MM_STATUS_ABORT);
  }
}

void CMediaZep_OnParmStep(ZepMediaObj* pMe) {
  if (!pMe->pMedia) return;
  int id = CMediaZep_TestId(pMe);
  // Each of the three tests steps one parameter: 26 pan, 27 tempo and 28 tune. The value was
  // chosen beforehand by CMediaZep_NextParmStep.
  int parm = id == 26 ? MM_PARM_PAN : id == 27 ? MM_PARM_TEMPO : id == 28 ? MM_PARM_TUNE : 0;
  int r = IMEDIA_SetMediaParm(pMe->pMedia, parm, pMe->wStepValue, 0);
  if (r == SUCCESS) {
    CMediaZep_Reenter(pMe, MM_CMD_SETMEDIAPARM, parm, MM_STATUS_DONE);
    ++pMe->nStepCount;
  } else if (r == MM_PENDING) {
    ++pMe->nStepCount;
  } else {
    if (r == EUNSUPPORTED) {
      pMe->dwFlags |= CF_UNSUPPORTED;
    } else {
      pMe->dwFlags |= CF_FAILED;
      IZEPLOG_Printf(pMe->base.pILog, "INFO: API returned [%d]", r);
    }
    // CMediaZep_OnStep goes on only while the count is 3 or less, so 4 ends the stepping after an
    // error.
    pMe->nStepCount = 4;
    CMediaZep_Reenter(pMe, MM_CMD_SETMEDIAPARM, parm, MM_STATUS_ABORT);
  }
}

// For test 34 in record mode, the first firing starts the recording and later ones pause and
// resume it until both flags are set. For tests 26 to 28 it applies the next parameter value.
void CMediaZep_OnStep(ZepMediaObj* pMe) {
  int id = CMediaZep_TestId(pMe);
  if (id == 34 && (pMe->dwFlags & CF_RECORD_MODE)) {
    if (!(pMe->dwFlags & CF_START)) {
      CMediaZep_OnRecordPlay(pMe);
    } else if (!(pMe->dwFlags & CF_RECORD_STATE) &&
               !((pMe->dwFlags & CF_PAUSED) && (pMe->dwFlags & CF_RESUMED))) {
      CMediaZep_OnPauseResume(pMe);
    }
  } else if (id >= 26 && id <= 28 && pMe->nStepCount <= 3) {
    CMediaZep_OnParmStep(pMe);
  }
}

// Chooses the value that the timer will set two seconds later, judging by the one used last. The
// text names the current setting and what comes next. Pan goes 0, 127, 64, tempo 50, 150, 100, and
// tune 52, 76, 64. A value outside the sequence is kept and shown with an empty text.
void CMediaZep_NextParmStep(ZepMediaObj* pMe, boolean bFirst) {
  int id = CMediaZep_TestId(pMe);
  const char* text = "";
  uint16_t v = pMe->wStepValue;
  if (id == 26) {
    if (bFirst) {
      v = 0, text = "Pan=Center. Pans left in %d secs.";
    } else if (v == 0) {
      v = 127, text = "Pan=Left. Pans right in %d secs.";
    } else if (v == 127) {
      v = 64, text = "Pan=Right. Pans center in %d secs.";
    }
  } else if (id == 27) {
    if (bFirst) {
      v = 50, text = "Tempo=Normal. Makes 50%% tempo in %d secs.";
    } else if (v == 50) {
      v = 150, text = "Tempo=50%%. Makes 150%% tempo in %d secs.";
    } else if (v == 150) {
      v = 100, text = "Tempo=150%%. Makes normal tempo in %d secs.";
    }
  } else if (id == 28) {
    if (bFirst) {
      v = 52, text = "Tune=Normal. 1 octave lower in %d secs.";
    } else if (v == 52) {
      v = 76, text = "Tune=-1 octave. 1 octave higher in %d secs.";
    } else if (v == 76) {
      v = 64, text = "Tune=+1 octave. Normal octave higher in %d secs.";
    }
  }
  pMe->wStepValue = v;
  CMediaZep_SetTimer(pMe, ZT_STEP);
  // The text is used as a format, which is why its percent signs are doubled: "50%%" is shown as
  // "50%".
  SNPRINTF(pMe->szStatus, sizeof pMe->szStatus, text, 2);
  CMediaZep_ShowTicks(pMe);
}

// ---- Checks and display. ----

const char* CMediaZep_CodeName(ZepMediaObj*, int nKind, int nCode, char* pszOut, int nSize) {
  // State codes start at 1 and the names at 0, so code 2 gives "READY". Other numbers are written
  // into pszOut, so that buffer must live as long as the result is used.
  if (nKind == 1 && nCode >= 1 && nCode <= 6) return kStateNames[nCode - 1];
  if (nKind == 0) {
    if (nCode == SUCCESS) return "SUCCESS";
    if (nCode == EBADSTATE) return "EBADSTATE";
    if (nCode == EUNSUPPORTED) return "EUNSUPPORTED";
  }
  if (nKind != 0 && nKind != 1) return "UNKNOWN";
  SNPRINTF(pszOut, nSize, "%d", nCode);
  return pszOut;
}

// Compares and logs but never ends the case. A mismatch sets CF_FAILED, which turns the final
// result into a failure while the case goes on.
void CMediaZep_CheckRet(ZepMediaObj* pMe, int nKind, int nExpected, int nActual,
                        const char* pszDesc) {
  char szA[ZEPMEDIA_NUMBER_SIZE];
  char szE[ZEPMEDIA_NUMBER_SIZE];
  const char* a = CMediaZep_CodeName(pMe, nKind, nActual, szA, sizeof szA);
  const char* e = CMediaZep_CodeName(pMe, nKind, nExpected, szE, sizeof szE);
  if (nExpected == nActual) {
    SNPRINTF(pMe->szText, sizeof pMe->szText, "SUCCESS: %s. [RetVal: %s]", pszDesc, a);
  } else {
    pMe->dwFlags |= CF_FAILED;
    SNPRINTF(pMe->szText, sizeof pMe->szText, "ERROR: %s. [RetVal: %s, Expected %s]", pszDesc, a,
             e);
  }
  IZEPLOG_Log(pMe->base.pILog, pMe->szText);
}

// Logs a code without judging it: CF_INFO is set and CF_FAILED is left alone.
void CMediaZep_LogRet(ZepMediaObj* pMe, int nResult, const char* pszDesc) {
  pMe->dwFlags |= CF_INFO;
  char sz[ZEPMEDIA_NUMBER_SIZE];
  SNPRINTF(pMe->szText, sizeof pMe->szText, "%s: [RetVal: %s]", pszDesc,
           CMediaZep_CodeName(pMe, 0, nResult, sz, sizeof sz));
  IZEPLOG_Log(pMe->base.pILog, pMe->szText);
}

// A state that is still changing counts as a failure, and without a media the state is taken as 0.
// The answer comes from CF_FAILED, so an earlier failure in the same case gives FALSE even when
// the state matches.
boolean CMediaZep_CheckState(ZepMediaObj* pMe, int nExpected) {
  boolean changing = FALSE;
  int st = pMe->pMedia ? IMEDIA_GetState(pMe->pMedia, &changing) : 0;
  if (changing) {
    pMe->dwFlags |= CF_FAILED;
  } else {
    CMediaZep_CheckRet(pMe, 1, nExpected, st, "GetState() test");
  }
  return (pMe->dwFlags & CF_FAILED) ? FALSE : TRUE;
}

// Returns the part after the last slash as a pointer into the stored path, so it must not be freed
// or changed. "media/a.mid" gives "a.mid", and a path without a slash is returned whole.
const char* CMediaZep_FileName(ZepMediaObj* pMe) {
  if (!pMe->pFile) return "";
  const char* slash = STRRCHR(pMe->pFile->pszPath, '/');
  return slash ? slash + 1 : pMe->pFile->pszPath;
}

// Overwrites szText, so text kept there must be used before this call. The count is shown as
// minutes and seconds: 75 becomes 01:15.
void CMediaZep_ShowTicks(ZepMediaObj* pMe) {
  uint32_t caps = 0;
  if (pMe->pMedia) IMEDIA_GetMediaParm(pMe->pMedia, MM_PARM_CAPS, &caps, nullptr);
  SNPRINTF(pMe->szText, sizeof pMe->szText, "%s: %s\nTicks - %02d:%02d", CMediaZep_FileName(pMe),
           pMe->szStatus, static_cast<int>(pMe->nTickSecs / 60),
           static_cast<int>(pMe->nTickSecs % 60));
  // The pane is used only for media with video, and only if it exists. Everything else goes
  // through the normal text display.
  if (!(caps & MM_CAPABILITY_VIDEO) || !pMe->pPane) {
    IZEPEXT_ShowText(&pMe->base, pMe->szText);
    return;
  }
  KivWChar wide[ZEPMEDIA_TEXT_SIZE];
  STRTOWSTR(pMe->szText, wide, sizeof wide);
  ISTATICTEXT_SetText(pMe->pPane, nullptr, wide, 0x8000, 0x8000);
  ISTATICTEXT_Redraw(pMe->pPane);
}

// Checks only that a case can start and end. Without a case function there is nothing to wait for,
// so it closes in the same call.
void NoOpCase(ZepExtObject* pObj) {
  ZepMediaObj* pMe = MediaMe(pObj);
  if (InitTestCase(pMe, "No Op", nullptr, 3) != 0) {
    CMediaZep_Fail(pMe, "InitTestCase Failed");
    return;
  }
  CMediaZep_EndCase(pMe, FALSE);
}
