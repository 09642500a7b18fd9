// API-state and stream cases: data and notify registration only in the right states, a file or
// a buffer played to the end or stopped, a stream source, and a raw PCM stream paused and resumed.
#include "ZepMedia.h"

namespace {

// Every case start of this file: a failed InitTestCase ends the case.
boolean Start(ZepMediaObj* pMe, const char* pszName, PFNZEPTEST pfn, int32_t nDetail) {
  // InitTestCase answers 0 only when it finds the media file of the current entry. CMediaZep_Fail
  // has already logged and closed the case here, so a caller that gets FALSE must return at once.
  if (InitTestCase(pMe, pszName, pfn, nDetail) != 0) {
    CMediaZep_Fail(pMe, "InitTestCase Failed");
    return FALSE;
  }
  return TRUE;
}

// One case function serves as the first call and as the notification handler. InitTestCase stores
// it in cbCase and CMediaZep_ResetCase clears it, so an empty slot means the case has yet to
// start, and a filled one means lastNotify holds something to handle.
boolean IsStart(ZepMediaObj* pMe) { return pMe->cbCase.pfnNotify == nullptr; }

// Drops the changing flag and logs nothing, unlike CMediaZep_CheckState, which fails the case
// while the state is still changing.
int State(ZepMediaObj* pMe) {
  boolean changing = FALSE;
  return IMEDIA_GetState(pMe->pMedia, &changing);
}

void WritePlayKeys(ZepMediaObj* pMe, boolean bPlay, boolean bPauseResume, boolean bPauseKey) {
  IZEPLOG_WriteBoolean(pMe->base.pILog, "DEVICE_MEDIA_PLAY", bPlay);
  if (bPauseKey) IZEPLOG_WriteBoolean(pMe->base.pILog, "DEVICE_PAUSE_RESUME", bPauseResume);
}

}  // namespace

// The case runs in one call, so it passes no case function: no watchdog is armed and notifications
// are dropped. The first creation uses mode 1, which attaches no data and must leave the media
// IDLE. The second uses mode 2, which releases that media and makes one with data, which must be
// READY.
void SetMediaData(ZepExtObject* p) {
  ZepMediaObj* pMe = MediaMe(p);
  if (!Start(pMe, "SetMediaData", nullptr, 0)) return;
  if (CMediaZep_CreateMediaEx(pMe, 0, 1, FALSE) != SUCCESS) {
    CMediaZep_Fail(pMe, "ERROR:Create media failed.");
    return;
  }
  if (!CMediaZep_CheckState(pMe, MM_STATE_IDLE)) {
    CMediaZep_Fail(pMe, "ERROR: State is NOT Idle");
    return;
  }
  int r = CMediaZep_CreateMediaEx(pMe, 0, 2, FALSE);
  if (r != SUCCESS) {
    CMediaZep_FailCode(pMe, "ERROR: Test failed [%d]", r);
    return;
  }
  if (!CMediaZep_CheckState(pMe, MM_STATE_READY)) {
    CMediaZep_Fail(pMe, "ERROR: State is NOT Ready");
    return;
  }
  KivClsId cls = 0;
  r = IMEDIA_GetMediaParm(pMe->pMedia, MM_PARM_CLSID, &cls, nullptr);
  // SUCCESS alone is not enough: the class the media reports must equal the handler it was created
  // from.
  if (r != SUCCESS || cls != pMe->pFile->clsHandler) {
    CMediaZep_FailCode(pMe, "ERROR: GetClassID() test failed [%d]", r);
    return;
  }
  IZEPLOG_Log(pMe->base.pILog, "SUCCESS: GetClassID() test");
  uint32_t caps = 0;
  r = IMEDIA_GetMediaParm(pMe->pMedia, MM_PARM_CAPS, &caps, nullptr);
  // An empty capability mask counts as a failure even when the call succeeded. Turning it into
  // EFAILED makes CMediaZep_CheckRet log the error and set CF_FAILED. The case still runs on to
  // CMediaZep_EndCase, which reports that flag.
  if (r != SUCCESS || caps == 0) {
    r = EFAILED;
    caps = 0;
  }
  pMe->dwCaps = caps;
  CMediaZep_CheckRet(pMe, 0, SUCCESS, r, "GetMediaParm(MM_PARM_CAPS) test");
  if (r == SUCCESS) {
    SNPRINTF(pMe->szText, sizeof pMe->szText, "Media Caps: %s%s%s",
             (caps & MM_CAPABILITY_AUDIO) ? "Audio " : "",
             (caps & MM_CAPABILITY_VIDEO) ? "Video " : "",
             (caps & MM_CAPABILITY_TEXT) ? "Text " : "");
    IZEPLOG_Log(pMe->base.pILog, pMe->szText);
  }
  CMediaZep_EndCase(pMe, FALSE);
}

// Mode 2 has already set the data, so the media is past IDLE and a second IMEDIA_SetMediaData must
// be refused. Any answer but EBADSTATE fails the case, SUCCESS included.
void SetMediaData_NotIdle(ZepExtObject* p) {
  ZepMediaObj* pMe = MediaMe(p);
  if (!Start(pMe, "SetMediaData_NotIdle", nullptr, 0)) return;
  if (CMediaZep_CreateMediaEx(pMe, 0, 2, FALSE) != SUCCESS) {
    CMediaZep_Fail(pMe, "ERROR:Create media failed.");
    return;
  }
  int r = IMEDIA_SetMediaData(pMe->pMedia, &pMe->md);
  if (r != EBADSTATE) {
    CMediaZep_FailCode(pMe, "ERROR: Test failed [%d]", r);
    return;
  }
  CMediaZep_EndCase(pMe, FALSE);
}

void RegNotify(ZepExtObject* p) {
  ZepMediaObj* pMe = MediaMe(p);
  if (!Start(pMe, "RegNotify", nullptr, 0)) return;
  // With bRegister set, a failure before the registration comes back as ZEPMEDIA_ENOTPREPARED, and
  // otherwise the code is that of IMEDIA_RegisterNotify. The log line therefore shows which of the
  // two steps went wrong.
  int r = CMediaZep_CreateMediaEx(pMe, 0, 2, TRUE);
  if (r != SUCCESS) {
    CMediaZep_FailCode(pMe, "ERROR: Test failed [%d]", r);
    return;
  }
  CMediaZep_EndCase(pMe, FALSE);
}

void RegNotify_NotRdy(ZepExtObject* p) {
  ZepMediaObj* pMe = MediaMe(p);
  if (!Start(pMe, "RegNotify_NotRdy", nullptr, 0)) return;
  // Mode 1 sets no data, so the registration runs on an idle media and its refusal is passed back
  // unchanged. A media that could not be created gives ZEPMEDIA_ENOTPREPARED instead and fails the
  // case.
  int r = CMediaZep_CreateMediaEx(pMe, 0, 1, TRUE);
  if (r != EBADSTATE) {
    CMediaZep_FailCode(pMe, "ERROR: Test failed [%d]", r);
    return;
  }
  CMediaZep_EndCase(pMe, FALSE);
}

// PlayFile_Full (4) and PlayBuf_Full (11).
void PlayFullCase(ZepExtObject* p) {
  ZepMediaObj* pMe = MediaMe(p);
  // The test id is checked before the start because both the logged name and the data kind follow
  // from it. Id 4 uses kind 0, the file path, and id 11 uses kind 6, the same file read into
  // memory first.
  if (IsStart(pMe)) {
    int id = CMediaZep_TestId(pMe);
    if (id != 4 && id != 11) {
      CMediaZep_FailCode(pMe, "Invalid TestID [%d]", id);
      return;
    }
    if (!Start(pMe, id == 4 ? "PlayFile_Full" : "PlayBuf_Full", PlayFullCase, 0)) return;
    if (CMediaZep_CreateMediaEx(pMe, id == 4 ? 0 : 6, 2, TRUE) != SUCCESS) {
      CMediaZep_Fail(pMe, "ERROR:Create media failed.");
      return;
    }
    int r = IMEDIA_Play(pMe->pMedia);
    if (r != SUCCESS) {
      CMediaZep_FailCode(pMe, "ERROR: Play failed [%d]", r);
      return;
    }
    // The text has to be set after the start, which empties szStatus, and before
    // CMediaZep_ShowTicks, which prints it.
    STRLCPY(pMe->szStatus, "Wait for full play...", sizeof pMe->szStatus);
    CMediaZep_ShowTicks(pMe);
    return;
  }
  // Each later call handles one notification. The case stays open until a branch calls
  // CMediaZep_EndCase or one of the fail helpers, and the watchdog covers a media that goes
  // silent.
  const KivMediaNotify& n = pMe->lastNotify;
  if (n.nCmd != MM_CMD_PLAY) {
    CMediaZep_FailCode(pMe, "ERROR: Invalid cb cmd [%d]", n.nCmd);
    return;
  }
  switch (n.nStatus) {
    case MM_STATUS_START: {
      pMe->dwFlags |= CF_START;
      if (State(pMe) != MM_STATE_PLAY) {
        CMediaZep_Fail(pMe, "ERROR: State is NOT Play");
        return;
      }
      // A second Play while playing must be refused with EBADSTATE and leave the first play
      // running. On that answer the case simply waits for DONE.
      int r = IMEDIA_Play(pMe->pMedia);
      if (r == EBADSTATE) {
        IZEPLOG_Log(pMe->base.pILog, "SUCCESS: Play() in Play state test.");
      } else {
        CMediaZep_FailCode(pMe, "ERROR: EBADSTATE not returned [%d]", r);
      }
      return;
    }
    case MM_STATUS_DONE:
      // DONE counts only after a START was seen, and the media must have returned to READY by
      // then. Otherwise the end of play is itself an error.
      if (!(pMe->dwFlags & CF_START)) {
        CMediaZep_Fail(pMe, "ERROR: No START cb.");
      } else if (State(pMe) == MM_STATE_READY) {
        CMediaZep_EndCase(pMe, FALSE);
      } else {
        CMediaZep_Fail(pMe, "ERROR: State is NOT Ready");
      }
      return;
    // This case never stops the media itself, so an abort cannot be the expected end.
    case MM_STATUS_ABORT:
      CMediaZep_Fail(pMe, "ERROR: Play aborted.");
      return;
    case MM_STATUS_TICK_UPDATE:
      pMe->dwFlags |= CF_TICK;
      return;
    default:
      return;
  }
}

// The end of a stopped play (PlayStopCase and PlayStream): READY passes.
static boolean StopEndedReady(ZepMediaObj* pMe) {
  return (pMe->dwFlags & CF_START) && !(pMe->dwFlags & CF_FAILED) && State(pMe) == MM_STATE_READY;
}

// PlayFile_Stop (5) and PlayBuf_Stop (12).
void PlayStopCase(ZepExtObject* p) {
  ZepMediaObj* pMe = MediaMe(p);
  // START sets CF_START and arms ZT_STOP. After 1000 ms OnStopTimer sets CF_STOP_FIRED and calls
  // Stop, and the DONE or ABORT that follows ends the case. If Stop is refused, the timer sets
  // CF_FAILED and re-enters this function with an ABORT of its own.
  if (IsStart(pMe)) {
    int id = CMediaZep_TestId(pMe);
    if (id != 5 && id != 12) {
      CMediaZep_FailCode(pMe, "Invalid TestID [%d]", id);
      return;
    }
    if (!Start(pMe, id == 5 ? "PlayFile_Stop" : "PlayBuf_Stop", PlayStopCase, 0)) return;
    if (CMediaZep_CreateMediaEx(pMe, id == 5 ? 0 : 6, 2, TRUE) != SUCCESS) {
      CMediaZep_Fail(pMe, "ERROR:Create media failed.");
      return;
    }
    int r = IMEDIA_Play(pMe->pMedia);
    if (r != SUCCESS) {
      CMediaZep_FailCode(pMe, "ERROR: Play failed [%d]", r);
      return;
    }
    SNPRINTF(pMe->szStatus, sizeof pMe->szStatus, "Media stops in %d secs.", 1);
    CMediaZep_ShowTicks(pMe);
    return;
  }
  const KivMediaNotify& n = pMe->lastNotify;
  if (n.nCmd != MM_CMD_PLAY) {
    CMediaZep_FailCode(pMe, "Invalid cb cmd [%d]", n.nCmd);
    return;
  }
  if (n.nStatus == MM_STATUS_START) {
    pMe->dwFlags |= CF_START;
    CMediaZep_SetTimer(pMe, ZT_STOP);
  } else if (n.nStatus == MM_STATUS_TICK_UPDATE && (pMe->dwFlags & CF_STOP_FIRED) &&
             !(pMe->dwFlags & CF_FAILED)) {
    // Stop answered success: a media still ticking a second later played on, and its end would
    // otherwise pass as the stop's. One tick already on its way when Stop ran is allowed.
    if (++pMe->nTicksAfterStop >= 2)
      CMediaZep_Fail(pMe, "ERROR: Media still playing after Stop().");
  } else if (n.nStatus == MM_STATUS_DONE || n.nStatus == MM_STATUS_ABORT) {
    // Both DONE and ABORT are good ends of a stopped play, provided START came first and nothing
    // has failed since.
    if ((pMe->dwFlags & CF_START) && !(pMe->dwFlags & CF_FAILED)) {
      if (State(pMe) == MM_STATE_READY) {
        CMediaZep_EndCase(pMe, FALSE);
      } else {
        CMediaZep_Fail(pMe, "ERROR: State is NOT Ready");
      }
      return;
    }
    // The text is picked before CMediaZep_Fail sets CF_FAILED itself, so the flag still tells a
    // refused Stop from a missing START.
    CMediaZep_Fail(
        pMe, (pMe->dwFlags & CF_FAILED) ? "ERROR: Stop() returned error." : "ERROR: No START cb.");
  }
}

// Follows the same timer path as PlayStopCase, but the data comes through a stream source, and the
// outcome is also written to the log as device keys.
void PlayStream(ZepExtObject* p) {
  ZepMediaObj* pMe = MediaMe(p);
  IZEPLOG* pLog = pMe->base.pILog;
  if (IsStart(pMe)) {
    if (!Start(pMe, "PlayStream", PlayStream, 0)) return;
    int r = CMediaZep_CreateMediaEx(pMe, 9, 2, TRUE);
    if (r != SUCCESS) {
      // ZEPMEDIA_ENOTPREPARED means the media object could not be made or refused the source, and
      // it is recorded as missing. Other codes, such as the 1 for a file that did not open, fail
      // without writing device keys.
      if (r == ZEPMEDIA_ENOTPREPARED) {
        CMediaZep_SetCapsRecord(pMe, TRUE);
        IZEPLOG_WriteBoolean(pLog, "DEVICE_MEDIA_PLAY", FALSE);
      }
      CMediaZep_Fail(pMe, "ERROR:Create media failed.");
      return;
    }
    r = IMEDIA_Play(pMe->pMedia);
    if (r != SUCCESS) {
      // The record flag makes CMediaZep_EndCase report ZEPLOG_POST_PROCESS rather than a plain
      // failure. It and the keys must come before the fail call, which closes the log entry and
      // clears the flag.
      CMediaZep_SetCapsRecord(pMe, FALSE);
      IZEPLOG_WriteBoolean(pLog, "DEVICE_MEDIA_PLAY", FALSE);
      CMediaZep_FailCode(pMe, "ERROR: Play failed [%d]", r);
      return;
    }
    SNPRINTF(pMe->szStatus, sizeof pMe->szStatus, "Media stops in %d secs.", 1);
    CMediaZep_ShowTicks(pMe);
    return;
  }
  const KivMediaNotify& n = pMe->lastNotify;
  if (n.nCmd != MM_CMD_PLAY) {
    CMediaZep_FailCode(pMe, "Invalid cb cmd [%d]", n.nCmd);
    return;
  }
  if (n.nStatus == MM_STATUS_START) {
    pMe->dwFlags |= CF_START;
    CMediaZep_SetTimer(pMe, ZT_STOP);
  } else if (n.nStatus == MM_STATUS_TICK_UPDATE && (pMe->dwFlags & CF_STOP_FIRED) &&
             !(pMe->dwFlags & CF_FAILED)) {
    // As in PlayStopCase: a stream still ticking after a successful Stop played on.
    if (++pMe->nTicksAfterStop >= 2) {
      CMediaZep_SetCapsRecord(pMe, FALSE);
      IZEPLOG_WriteBoolean(pLog, "DEVICE_MEDIA_PLAY", FALSE);
      CMediaZep_Fail(pMe, "ERROR: Media still playing after Stop().");
    }
  } else if (n.nStatus == MM_STATUS_DONE || n.nStatus == MM_STATUS_ABORT) {
    if ((pMe->dwFlags & CF_START) && !(pMe->dwFlags & CF_FAILED)) {
      if (StopEndedReady(pMe)) {
        CMediaZep_SetCapsRecord(pMe, FALSE);
        IZEPLOG_WriteBoolean(pLog, "DEVICE_MEDIA_PLAY", TRUE);
        CMediaZep_EndCase(pMe, FALSE);
      } else {
        CMediaZep_Fail(pMe, "ERROR: State is NOT Ready");
      }
      return;
    }
    CMediaZep_SetCapsRecord(pMe, FALSE);
    IZEPLOG_WriteBoolean(pLog, "DEVICE_MEDIA_PLAY", FALSE);
    CMediaZep_Fail(
        pMe, (pMe->dwFlags & CF_FAILED) ? "ERROR: Stop() returned error." : "ERROR: No START cb.");
  }
}

// START arms ZT_PAUSERESUME, whose action pauses the media. The PAUSE notification sets CF_PAUSED
// and arms the same timer again, which now resumes. After RESUME the media is stopped, and DONE or
// ABORT judges the flags gathered on the way.
void PlayStreamRaw(ZepExtObject* p) {
  ZepMediaObj* pMe = MediaMe(p);
  if (IsStart(pMe)) {
    // CF_STREAMRAW_RAN lets the case run once, not once per PCM file. A retry must clear it, or
    // the repeated case would end at once without playing.
    if (IZEPEXT_IsRetry(&pMe->base)) pMe->dwFlags &= ~CF_STREAMRAW_RAN;
    if (InitTestCase(pMe, "PlayStreamRaw", PlayStreamRaw, 0) != 0) {
      CMediaZep_Fail(pMe,
                     "InitTestCase Failed: media/special/pcm_16k16b_s_s.wav and "
                     "media/special/pcm_16k16b_u_s.raw are missing");
      return;
    }
    // Files of another handler class, and PCM files after the first, end here before any media is
    // created.
    if (pMe->pFile->clsHandler != KIVCLSID_MEDIAPCM || (pMe->dwFlags & CF_STREAMRAW_RAN)) {
      CMediaZep_EndCase(pMe, TRUE);
      return;
    }
    pMe->dwFlags |= CF_STREAMRAW_RAN;
    int r = CMediaZep_CreateMediaEx(pMe, 10, 2, TRUE);
    if (r != SUCCESS) {
      if (r == ZEPMEDIA_ENOTPREPARED) {
        CMediaZep_SetCapsRecord(pMe, TRUE);
        WritePlayKeys(pMe, FALSE, FALSE, TRUE);
      }
      CMediaZep_Fail(pMe, "ERROR:Create media failed.");
      return;
    }
    r = IMEDIA_Play(pMe->pMedia);
    if (r != SUCCESS) {
      CMediaZep_SetCapsRecord(pMe, FALSE);
      WritePlayKeys(pMe, FALSE, FALSE, TRUE);
      CMediaZep_FailCode(pMe, "ERROR: Play failed [%d]", r);
      return;
    }
    SNPRINTF(pMe->szStatus, sizeof pMe->szStatus, "Media pauses in %d secs", 1);
    CMediaZep_ShowTicks(pMe);
    return;
  }
  const KivMediaNotify& n = pMe->lastNotify;
  if (n.nCmd != MM_CMD_PLAY) {
    CMediaZep_FailCode(pMe, "Invalid cb cmd [%d]", n.nCmd);
    return;
  }
  switch (n.nStatus) {
    case MM_STATUS_START:
      pMe->dwFlags |= CF_START;
      CMediaZep_SetTimer(pMe, ZT_PAUSERESUME);
      return;
    case MM_STATUS_PAUSE: {
      // The notification alone does not prove the pause: the media must also report PLAY_PAUSE.
      // The keys then say that play worked and pause and resume did not.
      if (State(pMe) != MM_STATE_PLAY_PAUSE) {
        CMediaZep_SetCapsRecord(pMe, FALSE);
        WritePlayKeys(pMe, TRUE, FALSE, TRUE);
        CMediaZep_Fail(pMe, "ERROR: State is NOT Play_Pause");
        return;
      }
      // CMediaZep_OnPauseResume chooses Resume over Pause by this flag, so it must be set before
      // the timer fires.
      pMe->dwFlags |= CF_PAUSED;
      SNPRINTF(pMe->szStatus, sizeof pMe->szStatus, "Media resumes in %d secs", 1);
      CMediaZep_ShowTicks(pMe);
      CMediaZep_SetTimer(pMe, ZT_PAUSERESUME);
      // A second Pause must be refused with EBADSTATE and leave the media paused for the timer to
      // resume.
      int r = IMEDIA_Pause(pMe->pMedia);
      if (r == EBADSTATE) {
        IZEPLOG_Log(pMe->base.pILog, "SUCCESS: Pause() in Pause state test.");
      } else {
        CMediaZep_FailCode(pMe, "ERROR: Pause() in Pause state test [%d]", r);
      }
      return;
    }
    case MM_STATUS_RESUME: {
      if (State(pMe) != MM_STATE_PLAY) {
        CMediaZep_SetCapsRecord(pMe, FALSE);
        WritePlayKeys(pMe, TRUE, FALSE, TRUE);
        CMediaZep_Fail(pMe, "ERROR: State is NOT Play after resume");
        return;
      }
      pMe->dwFlags |= CF_RESUMED;
      STRLCPY(pMe->szStatus, "Media resumed...", sizeof pMe->szStatus);
      CMediaZep_ShowTicks(pMe);
      CMediaZep_SetTimer(pMe, ZT_STOP);
      int r = IMEDIA_Resume(pMe->pMedia);
      if (r == EBADSTATE) {
        IZEPLOG_Log(pMe->base.pILog, "SUCCESS: Resume() in Play state test.");
        IMEDIA_Stop(pMe->pMedia);
      } else {
        CMediaZep_FailCode(pMe, "ERROR: Resume() in Play state test [%d]", r);
      }
      return;
    }
    case MM_STATUS_DONE:
    case MM_STATUS_ABORT: {
      // CMediaZep_OnPauseResume marks an unsupported Pause or Resume on the file entry, not in
      // dwFlags, and then re-enters with ABORT. That is why the file's mask is looked at here.
      uint32_t unsup = pMe->pFile->dwUnsupported;
      // The order of these tests decides the message. A call that failed is named before an
      // unsupported one, and a missing callback is named only when neither explains the end.
      if (!(pMe->dwFlags & CF_START) || (pMe->dwFlags & CF_FAILED)) {
        CMediaZep_SetCapsRecord(pMe, FALSE);
        WritePlayKeys(pMe, TRUE, FALSE, TRUE);
        CMediaZep_Fail(pMe, (pMe->dwFlags & CF_FAILED)
                                ? "ERROR: Pause/Resume/Stop() returned error."
                                : "ERROR: No START cb.");
      } else if (unsup & (ZEPMEDIA_UNSUP_PAUSE | ZEPMEDIA_UNSUP_RESUME)) {
        CMediaZep_SetCapsRecord(pMe, FALSE);
        WritePlayKeys(pMe, TRUE, FALSE, TRUE);
        CMediaZep_Fail(pMe, (unsup & ZEPMEDIA_UNSUP_PAUSE) ? "ERROR: Pause() API unsupported"
                                                           : "ERROR: Resume() API unsupported");
      } else if (!(pMe->dwFlags & CF_PAUSED) || !(pMe->dwFlags & CF_RESUMED)) {
        CMediaZep_SetCapsRecord(pMe, FALSE);
        WritePlayKeys(pMe, TRUE, FALSE, TRUE);
        CMediaZep_Fail(pMe, (pMe->dwFlags & CF_PAUSED) ? "ERROR: Resume cb not received."
                                                       : "ERROR: Pause cb not received.");
      } else if (State(pMe) == MM_STATE_READY) {
        CMediaZep_SetCapsRecord(pMe, FALSE);
        WritePlayKeys(pMe, TRUE, TRUE, TRUE);
        CMediaZep_EndCase(pMe, FALSE);
      } else {
        CMediaZep_Fail(pMe, "ERROR: State is NOT Ready");
      }
      return;
    }
    default:
      return;
  }
}
