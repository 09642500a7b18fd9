// Special cases: raw WMA and WMA Pro streams paused and resumed, a recording watched by the
// file-system monitor, an audio-and-video clip with only video or only audio enabled (judged by
// the tester), and the polyphony-notes parameter.
#include "ZepMedia.h"

namespace {

// A case function is entered once to start and again for the media's notifications; a null
// pfnNotify tells the first entry from the later ones. The cases that hand themselves to
// InitTestCase branch on this before they read lastNotify.
boolean IsStart(ZepMediaObj* pMe) { return pMe->cbCase.pfnNotify == nullptr; }

constexpr KivClsId kWmaClass = KIVCLSID_MEDIAWMA;
constexpr uint32_t kMonitorMask = 67;
constexpr int32_t kMonitorWaitMs = 6000;
constexpr const char* kWatched = "fs:/mod/zepmedia/media/special";

struct WmaRecord {
  uint8_t b[28];
};
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(WmaRecord) == 28, "the WMA format record is 28 bytes");
#endif

void Put16(uint8_t* p, uint16_t v) { MEMCPY(p, &v, 2); }
void Put32(uint8_t* p, uint32_t v) { MEMCPY(p, &v, 4); }

// Fills the format record by byte offset: bPro takes the first value of each pair, and whatever is
// not written stays zero from the MEMSET. The last write covers bytes 18 and 19, so bytes 20 to 27
// are zero in both variants.
void FillWma(WmaRecord* r, boolean bPro) {
  MEMSET(r->b, 0, sizeof r->b);
  Put16(r->b + 0, bPro ? 3 : 2);
  r->b[2] = 2;
  r->b[3] = bPro ? 24 : 16;
  Put16(r->b + 4, bPro ? 0x0162 : 0x0161);
  Put32(r->b + 8, bPro ? 48000 : 44100);
  Put16(r->b + 12, bPro ? 38959 : 16002);
  Put16(r->b + 14, bPro ? 16384 : 5945);
  Put16(r->b + 16, 3);
  Put16(r->b + 18, bPro ? 224 : 15);
}

// Static storage, because ex.pFormat points into it: the record outlives the start step, while ex
// on the stack does not. Both WMA cases refill this one record.
WmaRecord gWma;

// For the steps where the media object cannot be made, set up or started: the capability record is
// set to TRUE before the failure is reported. A run that reaches its good end sets it to FALSE
// instead.
void CapsFailedCode(ZepMediaObj* pMe, const char* pszFormat, int r) {
  CMediaZep_SetCapsRecord(pMe, TRUE);
  CMediaZep_FailCode(pMe, pszFormat, r);
}

// The start entry builds file, source and media in that order and ends with Play; later entries
// act on lastNotify. The expected path is START, PAUSE, RESUME, DONE, and each of the first three
// leaves a flag in dwFlags that DONE checks.
void PlayStreamRawWmaCase(ZepMediaObj* pMe, boolean bPro) {
  // The function to call back must have the one-argument PFNZEPTEST form, so the public wrapper is
  // registered; on re-entry it supplies the same bPro again.
  PFNZEPTEST self = bPro ? PlayStreamRawWMAPRO : PlayStreamRawWMA;
  const char* path = bPro ? "media/special/wma_pro.raw" : "media/special/wma_std.raw";
  IShell* sh = pMe->base.pIShell;
  IZEPLOG* pLog = pMe->base.pILog;
  if (IsStart(pMe)) {
    if (InitTestCase(pMe, bPro ? "PlayStreamRawWMAPRO" : "PlayStreamRawWMA", self, 0) != 0) {
      CMediaZep_Fail(pMe, "InitTestCase Failed");
      return;
    }
    IFileMgr* pFm = nullptr;
    if (ISHELL_CreateInstance(sh, KIVCLSID_FILEMGR, &pFm) != SUCCESS || !pFm) {
      CMediaZep_Fail(pMe, "ISHELL_CreateInstance Failed: KIVCLSID_FILEMGR");
      return;
    }
    pMe->pFileObj = IFILEMGR_OpenFile(pFm, path, _OFM_READ);
    IFILEMGR_Release(pFm);
    if (!pMe->pFileObj) {
      CMediaZep_Fail(pMe, "IFILEMGR_OpenFile Failed: MMT_WMA_RAW_SAMPLE");
      return;
    }
    ISourceUtil* pUtil = nullptr;
    if (ISHELL_CreateInstance(sh, KIVCLSID_SOURCEUTIL, &pUtil) != SUCCESS || !pUtil) {
      CMediaZep_Fail(pMe, "ISHELL_CreateInstance Failed: KIVCLSID_SOURCEUTIL");
      return;
    }
    int r = ISOURCEUTIL_SourceFromAStream(pUtil, pMe->pFileObj, &pMe->pSource);
    ISOURCEUTIL_Release(pUtil);
    if (r != SUCCESS || !pMe->pSource) {
      CMediaZep_Fail(pMe, "ISOURCEUTIL_SourceFromAStream Failed");
      return;
    }
    // Media left from before goes first: the create below overwrites pMedia, and the old pointer
    // would be lost.
    CMediaZep_ReleaseMedia(pMe);
    r = ISHELL_CreateInstance(sh, kWmaClass, &pMe->pMedia);
    if (r != SUCCESS || !pMe->pMedia) {
      pMe->pMedia = nullptr;
      CapsFailedCode(pMe, "ERROR: CreateInstance Failed [%d]", r);
      return;
    }
    IZEPLOG_Log(pLog, "Setting WMA Spec");
    FillWma(&gWma, bPro);
    KivMediaDataEx ex;
    MEMSET(&ex, 0, sizeof ex);
    ex.clsData = KIVCLSID_SOURCE_DATA;
    ex.pData = pMe->pSource;
    ex.dwStructSize = 36;
    ex.dwFlags = MMD_FLAG_RAW;
    ex.pFormat = gWma.b;
    ex.dwFormatSize = sizeof gWma.b;
    pMe->pFile->clsHandler = kWmaClass;
    r = IMEDIA_SetMediaDataEx(pMe->pMedia, &ex, 1);
    pMe->md.clsData = ex.clsData;
    pMe->md.pData = ex.pData;
    pMe->md.dwSize = ex.dwSize;
    if (r != SUCCESS) {
      CapsFailedCode(pMe, "ERROR: IMEDIA_SetMediaDataEx failed [%d]", r);
      return;
    }
    r = IMEDIA_RegisterNotify(pMe->pMedia, CMediaZep_NotifyCB, pMe);
    if (r != SUCCESS) {
      CapsFailedCode(pMe, "ERROR: IMEDIA_RegisterNotify failed [%d]", r);
      return;
    }
    // Play follows the registration so that START is not missed. Success gives no verdict here:
    // the case goes on when the notifications enter this function again.
    r = IMEDIA_Play(pMe->pMedia);
    if (r != SUCCESS) CapsFailedCode(pMe, "ERROR: Play failed [%d]", r);
    return;
  }
  const KivMediaNotify& n = pMe->lastNotify;
  if (n.nCmd != MM_CMD_PLAY) {
    CMediaZep_FailCode(pMe, "Invalid cb cmd [%d]", n.nCmd);
    return;
  }
  boolean changing = FALSE;
  switch (n.nStatus) {
    case MM_STATUS_START:
      IZEPLOG_Log(pLog, "CMediaZep_PlayStreamRawWMA: Recieved MM_STATUS_START");
      pMe->dwFlags |= CF_START;
      // The same kind of timer is armed here for the pause and in the PAUSE branch for the resume;
      // RESUME arms ZT_STOP. Without one of them the next step of the chain is not triggered.
      CMediaZep_SetTimer(pMe, ZT_PAUSERESUME);
      SNPRINTF(pMe->szStatus, sizeof pMe->szStatus, "Media pauses in %d secs", 1);
      CMediaZep_ShowTicks(pMe);
      return;
    case MM_STATUS_PAUSE: {
      if (IMEDIA_GetState(pMe->pMedia, &changing) != MM_STATE_PLAY_PAUSE) {
        CMediaZep_Fail(pMe, "ERROR: State is NOT Play_Pause");
        return;
      }
      pMe->dwFlags |= CF_PAUSED;
      SNPRINTF(pMe->szStatus, sizeof pMe->szStatus, "Media resumes in %d secs", 1);
      CMediaZep_ShowTicks(pMe);
      CMediaZep_SetTimer(pMe, ZT_PAUSERESUME);
      // A second Pause on paused media must be refused with EBADSTATE, so even SUCCESS fails the
      // case here. The RESUME branch makes the same probe with a second Resume while playing.
      int r = IMEDIA_Pause(pMe->pMedia);
      if (r == EBADSTATE) {
        IZEPLOG_Log(pLog, "SUCCESS: Pause() in Pause state test.");
      } else {
        CMediaZep_FailCode(pMe, "ERROR: Pause() in Pause state test [%d]", r);
      }
      return;
    }
    case MM_STATUS_RESUME: {
      if (IMEDIA_GetState(pMe->pMedia, &changing) != MM_STATE_PLAY) {
        CMediaZep_Fail(pMe, "ERROR: State is NOT Play after resume");
        return;
      }
      pMe->dwFlags |= CF_RESUMED;
      STRLCPY(pMe->szStatus, "Media resumed...", sizeof pMe->szStatus);
      CMediaZep_ShowTicks(pMe);
      CMediaZep_SetTimer(pMe, ZT_STOP);
      int r = IMEDIA_Resume(pMe->pMedia);
      if (r == EBADSTATE) {
        IZEPLOG_Log(pLog, "SUCCESS: Resume() in Play state test.");
      } else {
        CMediaZep_FailCode(pMe, "ERROR: Resume() in Play state test [%d]", r);
      }
      return;
    }
    case MM_STATUS_DONE:
      // An earlier failure or a missing START is reported first, and CF_FAILED picks the text when
      // both hold. Then come the pause and resume flags, and last the READY state. For example,
      // CF_START and CF_PAUSED without CF_RESUMED ends in "ERROR: Resume cb not received."
      if (!(pMe->dwFlags & CF_START) || (pMe->dwFlags & CF_FAILED)) {
        CMediaZep_Fail(pMe, (pMe->dwFlags & CF_FAILED)
                                ? "ERROR: Pause/Resume/Stop() returned error."
                                : "ERROR: No START cb.");
      } else if ((pMe->dwFlags & CF_PAUSED) && (pMe->dwFlags & CF_RESUMED)) {
        if (IMEDIA_GetState(pMe->pMedia, &changing) == MM_STATE_READY) {
          IZEPLOG_Log(pLog, "CMediaZep_PlayStreamRawWMA: Recieved MM_STATUS_DONE");
          CMediaZep_SetCapsRecord(pMe, FALSE);
          CMediaZep_EndCase(pMe, FALSE);
        } else {
          CMediaZep_Fail(pMe, "ERROR: State is NOT Ready");
        }
      } else {
        CMediaZep_Fail(pMe, (pMe->dwFlags & CF_PAUSED) ? "ERROR: Resume cb not received."
                                                       : "ERROR: Pause cb not received.");
      }
      return;
    case MM_STATUS_ABORT:
      CMediaZep_Fail(pMe, "Received MM_STATUS_ABORT");
      return;
    default:
      return;
  }
}

boolean BothSeen(ZepMediaObj* pMe) {
  return (pMe->dwCapFlags & CAP_FS_CREATE) && (pMe->dwCapFlags & CAP_FS_UPDATE) ? TRUE : FALSE;
}

// Signal callback that drains the queue: it reads events until KIV_ENOMORE or another error, since
// one signal may stand for several events. It just collects flags; the verdict comes from the DONE
// branch of FSMonitorRecordMedia or from FSMonitor_Wait.
void FSMonitorRecordCB(void* p) {
  ZepMediaObj* pMe = static_cast<ZepMediaObj*>(p);
  DBGPRINTF("In FSMonitorRecordCB");
  // The signal is created before IFSMonitor_Register fills pEntity, and ReleaseMonitor nulls it,
  // so the callback must cope with having no entity.
  if (!pMe->pEntity) return;
  for (;;) {
    uint32_t events = 0;
    uint32_t size = 0;
    char name[128];
    name[0] = 0;
    int r = IFSMonitorEntity_GetNextEvent(pMe->pEntity, &events, name, sizeof name, &size, 0);
    DBGPRINTF("In FSMonitorRecordCB IFSMonitorEntity_GetNextEvent nErr = %d", r);
    DBGPRINTF("In FSMonitorRecordCB IFSMonitorEntity_GetNextEvent nErr = %s", name);
    if (r == KIV_ENOMORE) {
      DBGPRINTF("KIV_ENOMORE received from IFSMonitorEntity_GetNextEvent");
      break;
    }
    // Another error ends the loop as well; going on could spin without end on an error that lasts.
    if (r != SUCCESS) break;
    if (events & FS_MONITOR_CREATE) {
      pMe->dwCapFlags |= CAP_FS_CREATE;
      DBGPRINTF("FS_MONITOR_CREATE received from IFSMonitorEntity_GetNextEvent");
    }
    if (events & FS_MONITOR_UPDATE) {
      pMe->dwCapFlags |= CAP_FS_UPDATE;
      DBGPRINTF("FS_MONITOR_UPDATE received from IFSMonitorEntity_GetNextEvent");
    }
  }
}

// Timer callback, set by DONE when an event was still missing. It checks once and ends the case
// either way, so both events must have reached FSMonitorRecordCB by then.
void FSMonitor_Wait(void* p) {
  ZepMediaObj* pMe = static_cast<ZepMediaObj*>(p);
  DBGPRINTF("In FSMonitor_Wait");
  if (BothSeen(pMe)) {
    DBGPRINTF("Verify Signals = TRUE");
    CMediaZep_EndCase(pMe, FALSE);
    return;
  }
  DBGPRINTF("Verify Signals = FALSE");
  CMediaZep_Fail(pMe, "ERROR: No Signals from IFSMonitor.");
}

// Works from the user of the signal back to the signal itself: the entity was given pSignal by
// OnEvent, so it goes first. Each pointer is nulled after its release, so a second call, or one
// after a partial set-up, skips the parts that are not there.
void ReleaseMonitor(ZepMediaObj* pMe) {
  if (pMe->pEntity) {
    IFSMonitorEntity_Release(pMe->pEntity);
    pMe->pEntity = nullptr;
  }
  if (pMe->pMonitor) {
    IFSMonitor_Release(pMe->pMonitor);
    pMe->pMonitor = nullptr;
  }
  if (pMe->pSignalCtl) {
    ISIGNALCTL_Detach(pMe->pSignalCtl);
    ISIGNALCTL_Release(pMe->pSignalCtl);
    pMe->pSignalCtl = nullptr;
  }
  if (pMe->pSignal) {
    ISIGNAL_Release(pMe->pSignal);
    pMe->pSignal = nullptr;
  }
}

// Creates the monitor and the signal, registers the entity, then ties the signal to it. A monitor
// that cannot be created gives EUNSUPPORTED, a failed registration EFAILED; otherwise the result
// of OnEvent is passed on.
int FSMonitorRecord_Init(ZepMediaObj* pMe) {
  IShell* sh = pMe->base.pIShell;
  // Flags from an earlier run would otherwise satisfy BothSeen before this recording has caused
  // any event.
  pMe->dwCapFlags &= ~(CAP_FS_CREATE | CAP_FS_UPDATE);
  // A second run replaces what the first made.
  ReleaseMonitor(pMe);
  int r = ISHELL_CreateInstance(sh, KIVCLSID_CFSMonitor, &pMe->pMonitor);
  if (r != SUCCESS || !pMe->pMonitor) {
    pMe->pMonitor = nullptr;
    DBGPRINTF("ISHELL_CreateInstance failed for KIVCLSID_CFSMonitor %d", r);
    return EUNSUPPORTED;
  }
  ISignalCBFactory* pFactory = nullptr;
  if (ISHELL_CreateInstance(sh, KIVCLSID_SIGNALCBFACTORY, &pFactory) == SUCCESS && pFactory) {
    DBGPRINTF("Signal Instance Created Successfully");
    if (ISIGNALCBFACTORY_CreateSignal(pFactory, FSMonitorRecordCB, pMe, &pMe->pSignal,
                                      &pMe->pSignalCtl) == SUCCESS) {
      DBGPRINTF("SignalCB Factory Created Successfully");
    }
    ISIGNALCBFACTORY_Release(pFactory);
  }
  r = IFSMonitor_Register(pMe->pMonitor, kWatched, kMonitorMask, &pMe->pEntity);
  DBGPRINTF("IFSMonitor_Register nErr = %d", r);
  if (r != SUCCESS) return EFAILED;
  r = IFSMonitorEntity_OnEvent(pMe->pEntity, pMe->pSignal);
  DBGPRINTF("IFSMonitorEntity_OnEvent nErr = %d", r);
  return r;
}

// Button 0 is the first label of "PASS:FAIL". The class and the verdict are written while the case
// data, such as nDetail, is still in place; ResumeTest comes last, after the reset, because the
// run moves on from there.
void OnCapsVerdict(ZepExtObject* p, int nButton) {
  ZepMediaObj* pMe = MediaMe(p);
  IZEPLOG_WriteInt(pMe->base.pILog, "DEVICE_MEDIA_CLASSID",
                   static_cast<int32_t>(pMe->pFile->clsHandler));
  IZEPLOG_EndTest(pMe->base.pILog, nButton == 0 ? ZEPLOG_SUCCESS : ZEPLOG_FAILED, pMe->nDetail,
                  nButton == 0 ? "user passed test" : "user failed test");
  // The tester's verdict is the case's: the end writes no second one.
  CMediaZep_ResetCase(pMe);
  IZEPEXT_ResumeTest(&pMe->base);
}

void CapsPlay(ZepMediaObj* pMe);

void CapsPlayEntry(ZepExtObject* p) { CapsPlay(MediaMe(p)); }

// Button 0 is OK and starts the clip. Skip still runs InitTestCase, so that the case has its name
// before it ends, but with a null notify function, since no media will call back.
void OnCapsPrompt(ZepExtObject* p, int nButton) {
  ZepMediaObj* pMe = MediaMe(p);
  if (nButton == 0) {
    CapsPlay(pMe);
    return;
  }
  // Skipped: no media is made; the case ends with the verdict of its (clean) flags.
  int id = CMediaZep_TestId(pMe);
  if (InitTestCase(pMe,
                   id == 219 ? "PlayVideoCapsOnAudioVideoClip" : "PlayAudioCapsOnAudioVideoClip",
                   nullptr, 0) != 0) {
    CMediaZep_Fail(pMe, "InitTestCase Failed");
    return;
  }
  pMe->dwFlags |= CF_SKIPPED;
  CMediaZep_EndCase(pMe, CMediaZep_ExtraFlag(pMe));
}

// Enables a single capability, confirms by reading it back that it held, and plays the clip. On
// re-entry START arms the stop timer and DONE asks the tester, whose answer arrives in
// OnCapsVerdict.
void CapsPlay(ZepMediaObj* pMe) {
  int id = CMediaZep_TestId(pMe);
  // The value 2 enables video for test 219, and 1 enables audio for 220. Another id also yields 1,
  // but the start path rejects it before caps is used.
  uint32_t caps = id == 219 ? 2u : 1u;
  if (!IsStart(pMe)) {
    const KivMediaNotify& n = pMe->lastNotify;
    if (n.nCmd != MM_CMD_PLAY) {
      CMediaZep_FailCode(pMe, "Invalid cb cmd [%d]", n.nCmd);
      return;
    }
    if (n.nStatus == MM_STATUS_START) {
      CMediaZep_SetTimer(pMe, ZT_STOP6B);
    } else if (n.nStatus == MM_STATUS_DONE) {
      // The tester judges; no watchdog runs while the prompt is open.
      CMediaZep_CancelTimer(pMe, ZT_ALL);
      IZEPEXT_ShowPrompt(
          &pMe->base, "Audio / Video capabilities Test",
          id == 219 ? "select pass only if video is played during the test, fail otherwise "
                    : "select pass only if audio is played during the test, fail otherwise ",
          "PASS:FAIL", OnCapsVerdict);
    } else if (n.nStatus == MM_STATUS_ABORT) {
      CMediaZep_Fail(pMe, "Error: play ABORTED- ");
    }
    return;
  }
  if (id != 219 && id != 220) {
    CMediaZep_FailCode(pMe, "Invalid TestID [%d]", id);
    return;
  }
  if (InitTestCase(pMe,
                   id == 219 ? "PlayVideoCapsOnAudioVideoClip" : "PlayAudioCapsOnAudioVideoClip",
                   CapsPlayEntry, 0) != 0) {
    CMediaZep_Fail(pMe, "InitTestCase Failed");
    return;
  }
  KivMediaDataEx ex;
  MEMSET(&ex, 0, sizeof ex);
  ex.clsData = MMD_FILE_NAME;
  ex.pData = pMe->pFile->pszPath;
  ex.dwStructSize = 36;
  ex.dwCaps = caps;
  CMediaZep_ReleaseMedia(pMe);
  int r = ISHELL_CreateInstance(pMe->base.pIShell, KIVCLSID_MEDIAMPEG4, &pMe->pMedia);
  if (r != SUCCESS || !pMe->pMedia) {
    pMe->pMedia = nullptr;
    CMediaZep_FailCode(pMe, "ERROR: CreateInstance Failed [%d]", r);
    return;
  }
  KivMediaRect rc;
  rc.x = 0;
  rc.y = 0;
  rc.dx = static_cast<int16_t>(pMe->nScreenWidth);
  // The picture gets 60 percent of the screen height, from the top. Multiplying first matters in
  // integers: a height of 320 gives 19200 / 100 = 192, whereas 60 / 100 on its own is 0.
  rc.dy = static_cast<int16_t>(pMe->nScreenHeight * 60 / 100);
  IMEDIA_SetMediaParm(pMe->pMedia, MM_PARM_RECT, &rc, 0);
  // The capability is limited before the media data is set and read back both before and after
  // that step, so a media object that resets it while taking the data is caught.
  if (IMEDIA_SetMediaParm(pMe->pMedia, MM_PARM_ENABLE, caps, 0) != SUCCESS) {
    CMediaZep_FailCode(pMe, "Error: Failed to set enabled capabilities to 0x%x.",
                       static_cast<int>(caps));
    return;
  }
  // Reports its own failure, so the callers just return on FALSE. got starts at 0, which neither
  // caps value equals, so a call that succeeds without writing got fails the comparison too.
  auto checkEnable = [pMe, caps]() -> boolean {
    uint32_t got = 0;
    int rr = IMEDIA_GetMediaParm(pMe->pMedia, MM_PARM_ENABLE, &got, nullptr);
    if (rr != SUCCESS) {
      CMediaZep_FailCode(pMe, "Error: Failed to GetMediaParm MM_PARM_ENABLE [%d]", rr);
      return FALSE;
    }
    if (got != caps) {
      pMe->dwFlags |= CF_FAILED;
      SNPRINTF(pMe->szText, sizeof pMe->szText,
               "Error: Failed to match set and get caps MM_PARM_ENABLE setCaps:0x%x  getCaps:0x%x",
               static_cast<unsigned>(caps), static_cast<unsigned>(got));
      CMediaZep_Fail(pMe, pMe->szText);
      return FALSE;
    }
    return TRUE;
  };
  if (!checkEnable()) return;
  r = IMEDIA_SetMediaParm(pMe->pMedia, MM_PARM_MEDIA_DATA, &ex, 0);
  if (r != SUCCESS) {
    CMediaZep_FailCode(pMe, "Error: Failed to set media data [%d].", r);
    return;
  }
  if (!checkEnable()) return;
  r = IMEDIA_RegisterNotify(pMe->pMedia, CMediaZep_NotifyCB, pMe);
  if (r != SUCCESS) {
    CMediaZep_FailCode(pMe, "Error: Failed to RegisterNotify [%d]", r);
    return;
  }
  // The notifications of this media name its class.
  pMe->pFile->clsHandler = KIVCLSID_MEDIAMPEG4;
  r = IMEDIA_Play(pMe->pMedia);
  if (r != SUCCESS) {
    CMediaZep_FailCode(pMe, "Error: Failed to play media - [%d]", r);
    return;
  }
  SNPRINTF(pMe->szStatus, sizeof pMe->szStatus, "Media stops in %d secs", 6);
  CMediaZep_ShowTicks(pMe);
}

const int32_t kNotes[] = {0, 12, 20, 30, 38, 46, 56, 72};

// Called before the case is ended or failed, so the polyphony result is in the log ahead of the
// verdict.
void Polyphony(ZepMediaObj* pMe, boolean b) {
  CMediaZep_SetCapsRecord(pMe, FALSE);
  IZEPLOG_WriteBoolean(pMe->base.pILog, "MEDIA_POLYPHONY", b);
}

}  // namespace

void PlayStreamRawWMA(ZepExtObject* p) { PlayStreamRawWmaCase(MediaMe(p), FALSE); }
void PlayStreamRawWMAPRO(ZepExtObject* p) { PlayStreamRawWmaCase(MediaMe(p), TRUE); }

// The monitor is set up before the recording starts, so that the making of the file is already
// watched. After that the media notifications and the monitor's callback run independently, and
// the DONE branch brings both together.
void FSMonitorRecordMedia(ZepExtObject* p) {
  ZepMediaObj* pMe = MediaMe(p);
  if (IsStart(pMe)) {
    if (InitTestCase(pMe, "FSMonitorRecordMedia", FSMonitorRecordMedia, 0) != 0) {
      CMediaZep_Fail(pMe, "InitTestCase Failed");
      return;
    }
    // This result ends the case as unsupported. After another failure the recording still runs,
    // and the missing events make themselves known in FSMonitor_Wait.
    if (FSMonitorRecord_Init(pMe) == EUNSUPPORTED) {
      pMe->dwFlags |= CF_UNSUPPORTED;
      IZEPLOG_Printf(pMe->base.pILog, "%s", "FS Monitor is not supported");
      CMediaZep_EndCase(pMe, FALSE);
      return;
    }
    CMediaZep_ReleaseMedia(pMe);
    int r = ISHELL_CreateInstance(pMe->base.pIShell, KIVCLSID_MEDIAPCM, &pMe->pMedia);
    if (r != SUCCESS || !pMe->pMedia) {
      pMe->pMedia = nullptr;
      CMediaZep_FailCode(pMe, "ERROR: CreateInstance Failed KIVCLSID_MEDIAPCM [%d]", r);
      return;
    }
    pMe->pFile->clsHandler = KIVCLSID_MEDIAPCM;
    // The target lies in the folder that kWatched names; a recording made elsewhere would raise no
    // event there, and the case would fail after the wait. The cast drops const to fit pData.
    pMe->md.clsData = MMD_FILE_NAME;
    pMe->md.pData = const_cast<char*>("media/special/fsmonitorrecord");
    pMe->md.dwSize = 0;
    r = IMEDIA_SetMediaData(pMe->pMedia, &pMe->md);
    if (r != SUCCESS) {
      CMediaZep_FailCode(pMe, "ERROR: IMEDIA_SetMediaData failed [%d]", r);
      return;
    }
    IMEDIA_RegisterNotify(pMe->pMedia, CMediaZep_NotifyCB, pMe);
    r = IMEDIA_Record(pMe->pMedia);
    if (r != SUCCESS) {
      CMediaZep_FailCode(pMe, "ERROR: IMEDIA_Record failed [%d]", r);
      return;
    }
    STRLCPY(pMe->szStatus, "Starting Record", sizeof pMe->szStatus);
    CMediaZep_ShowTicks(pMe);
    return;
  }
  const KivMediaNotify& n = pMe->lastNotify;
  if (n.nCmd != MM_CMD_RECORD) {
    CMediaZep_FailCode(pMe, "ERROR: Invalid cb cmd [%d]", n.nCmd);
    return;
  }
  switch (n.nStatus) {
    case MM_STATUS_START:
      pMe->dwFlags |= CF_START;
      CMediaZep_SetTimer(pMe, ZT_STOP6B);
      SNPRINTF(pMe->szStatus, sizeof pMe->szStatus, "Recording stops in %d secs", 6);
      CMediaZep_ShowTicks(pMe);
      return;
    case MM_STATUS_DONE:
      if (!(pMe->dwFlags & CF_START)) {
        CMediaZep_Fail(pMe, "ERROR: No START cb.");
      } else if (BothSeen(pMe)) {
        CMediaZep_EndCase(pMe, FALSE);
      } else {
        // An event can arrive after DONE, so a missing flag is not yet a failure. The wait makes a
        // single check at its end: events that come 100 ms after DONE still leave the case open
        // for the full 6000 ms.
        ISHELL_SetTimer(pMe->base.pIShell, kMonitorWaitMs, FSMonitor_Wait, pMe);
      }
      return;
    case MM_STATUS_ABORT:
    case MM_STATUS_SPACE_ERROR:
      CMediaZep_FailCode(pMe, "ERROR: Record aborted [%d]", n.nStatus);
      return;
    default:
      return;
  }
}

// Shows a prompt and nothing more; the case is set up later. OK leads through OnCapsPrompt to
// CapsPlay, Skip ends the case without media, and after the play a second prompt collects the
// verdict.
void PlayCapsOnAudioVideoClipCase(ZepExtObject* p) {
  ZepMediaObj* pMe = MediaMe(p);
  IZEPEXT_ShowPrompt(
      &pMe->base, "Audio / Video capabilities Test",
      "Please observe AUDIO or VIDEO or BOTH are played during the test. Press OK to "
      "continue the test. Press Skip for next test",
      "OK:Skip", OnCapsPrompt);
}

// Reaches its verdict in a single call: nothing is played, so no notify function is registered.
// The values in kNotes must be accepted and read back unchanged, -1 must be refused with EFAILED,
// and the value left afterwards must not be negative.
void SetGetNotes(ZepExtObject* p) {
  ZepMediaObj* pMe = MediaMe(p);
  if (InitTestCase(pMe, "SetGetNotes", nullptr, 2) != 0) {
    CMediaZep_Fail(pMe,
                   "InitTestCase Failed: DDSPARM_POLYPHONYMODE and MM_PARM_NOTES are enabled "
                   "and media/special/testmididls.vqr is missing");
    return;
  }
  int r = CMediaZep_CreateMediaEx(pMe, 0, 2, TRUE);
  if (r != SUCCESS) {
    if (r == ZEPMEDIA_ENOTPREPARED) {
      CMediaZep_SetCapsRecord(pMe, TRUE);
      IZEPLOG_WriteBoolean(pMe->base.pILog, "MEDIA_POLYPHONY", FALSE);
    }
    CMediaZep_Fail(pMe, "ERROR:Create media failed.");
    return;
  }
  for (int32_t v : kNotes) {
    r = IMEDIA_SetMediaParm(pMe->pMedia, MM_PARM_NOTES, v, 0);
    if (r != SUCCESS) {
      Polyphony(pMe, FALSE);
      CMediaZep_FailCode(pMe, "Error setting Notes [%d]", r);
      return;
    }
    // -1 is not in kNotes, so a get that succeeds without writing got cannot pass the comparison.
    int32_t got = -1;
    r = IMEDIA_GetMediaParm(pMe->pMedia, MM_PARM_NOTES, &got, nullptr);
    if (r != SUCCESS) {
      Polyphony(pMe, FALSE);
      CMediaZep_FailCode(pMe, "Error getting Notes [%d]", r);
      return;
    }
    if (got != v) {
      Polyphony(pMe, FALSE);
      pMe->dwFlags |= CF_FAILED;
      SNPRINTF(pMe->szText, sizeof pMe->szText, "Error expected %d got %d", static_cast<int>(v),
               static_cast<int>(got));
      CMediaZep_Fail(pMe, pMe->szText);
      return;
    }
  }
  r = IMEDIA_SetMediaParm(pMe->pMedia, MM_PARM_NOTES, -1, 0);
  if (r != EFAILED) {
    Polyphony(pMe, FALSE);
    SNPRINTF(pMe->szText, sizeof pMe->szText, "Error expected EFAILED %d got %d", EFAILED, r);
    CMediaZep_Fail(pMe, pMe->szText);
    return;
  }
  int32_t got = -1;
  r = IMEDIA_GetMediaParm(pMe->pMedia, MM_PARM_NOTES, &got, nullptr);
  if (r != SUCCESS) {
    Polyphony(pMe, FALSE);
    SNPRINTF(pMe->szText, sizeof pMe->szText, "Error expected SUCCESS %d got %d", SUCCESS, r);
    CMediaZep_Fail(pMe, pMe->szText);
    return;
  }
  // A non-negative count passes, for example 72 kept from the last round of the loop. If the
  // refused -1 had been stored, or got had stayed unwritten, the value would be negative.
  if (got >= 0) {
    Polyphony(pMe, TRUE);
    CMediaZep_EndCase(pMe, FALSE);
    return;
  }
  Polyphony(pMe, FALSE);
  SNPRINTF(pMe->szText, sizeof pMe->szText, "Invalid number of Notes, expected (%i), Got (%i)", 72,
           static_cast<int>(got));
  CMediaZep_Fail(pMe, pMe->szText);
}

void PlayNotesCase(ZepExtObject* p) {
  ZepMediaObj* pMe = MediaMe(p);
  if (IsStart(pMe)) {
    int id = CMediaZep_TestId(pMe);
    if (id != 212 && id != 213) {
      CMediaZep_FailCode(pMe, "Invalid TestID [%d]", id);
      return;
    }
    // Test 212 asks for 0 notes and 213 for 1000, far above the 72 that ends kNotes. The read-back
    // must return the same number, so a media object that clamps 1000 to 72 fails the case.
    int32_t notes = id == 212 ? 0 : 1000;
    if (InitTestCase(pMe, id == 212 ? "PlayHQNotes" : "PlayHPNotes", PlayNotesCase, 1) != 0) {
      CMediaZep_Fail(pMe,
                     "InitTestCase Failed: DDSPARM_POLYPHONYMODE is enabled and "
                     "media/special/testmididls.vqr is missing");
      return;
    }
    int r = CMediaZep_CreateMediaEx(pMe, 0, 2, TRUE);
    if (r != SUCCESS) {
      if (r == ZEPMEDIA_ENOTPREPARED) {
        CMediaZep_SetCapsRecord(pMe, TRUE);
        IZEPLOG_WriteBoolean(pMe->base.pILog, "MEDIA_POLYPHONY", FALSE);
      }
      CMediaZep_Fail(pMe, "ERROR:Create media failed.");
      return;
    }
    r = IMEDIA_SetMediaParm(pMe->pMedia, MM_PARM_NOTES, notes, 0);
    if (r != SUCCESS) {
      Polyphony(pMe, FALSE);
      CMediaZep_FailCode(pMe, "ERROR: Set Notes failed [%d]", r);
      return;
    }
    int32_t got = -1;
    r = IMEDIA_GetMediaParm(pMe->pMedia, MM_PARM_NOTES, &got, nullptr);
    if (r != SUCCESS) {
      Polyphony(pMe, FALSE);
      CMediaZep_FailCode(pMe, "ERROR: Get Notes failed [%d]", r);
      return;
    }
    if (got != notes) {
      Polyphony(pMe, FALSE);
      SNPRINTF(pMe->szText, sizeof pMe->szText, "ERROR: Got invalid Notes expected %d, got %d",
               static_cast<int>(notes), static_cast<int>(got));
      CMediaZep_Fail(pMe, pMe->szText);
      return;
    }
    r = IMEDIA_Play(pMe->pMedia);
    if (r != SUCCESS) {
      Polyphony(pMe, FALSE);
      CMediaZep_FailCode(pMe, "ERROR: PlayFailed %d", r);
      return;
    }
    STRLCPY(pMe->szStatus, "Wait for full play...", sizeof pMe->szStatus);
    CMediaZep_ShowTicks(pMe);
    return;
  }
  const KivMediaNotify& n = pMe->lastNotify;
  boolean changing = FALSE;
  switch (n.nStatus) {
    case MM_STATUS_START: {
      pMe->dwFlags |= CF_START;
      if (IMEDIA_GetState(pMe->pMedia, &changing) != MM_STATE_PLAY) {
        Polyphony(pMe, FALSE);
        CMediaZep_Fail(pMe, "ERROR: State is NOT Play");
        return;
      }
      // Media that is playing must refuse a second Play with EBADSTATE; the first play then runs
      // on to DONE.
      int r = IMEDIA_Play(pMe->pMedia);
      if (r == EBADSTATE) {
        IZEPLOG_Log(pMe->base.pILog, "SUCCESS: Play() in Play state test.");
      } else {
        CMediaZep_FailCode(pMe, "ERROR: EBADSTATE not returned [%d]", r);
      }
      return;
    }
    case MM_STATUS_DONE:
      if (!(pMe->dwFlags & CF_START)) {
        CMediaZep_Fail(pMe, "ERROR: No START cb.");
      } else if (IMEDIA_GetState(pMe->pMedia, &changing) == MM_STATE_READY) {
        Polyphony(pMe, TRUE);
        CMediaZep_EndCase(pMe, FALSE);
      } else {
        Polyphony(pMe, FALSE);
        CMediaZep_Fail(pMe, "ERROR: State is NOT Ready");
      }
      return;
    case MM_STATUS_ABORT:
      Polyphony(pMe, FALSE);
      CMediaZep_Fail(pMe, "ERROR: Play aborted.");
      return;
    case MM_STATUS_TICK_UPDATE:
      pMe->dwFlags |= CF_TICK;
      return;
    default:
      return;
  }
}
