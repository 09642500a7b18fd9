// Pause, resume and seek cases.
#include "ZepMedia.h"

namespace {

// The same function is called for the start and for each notification, and this test tells them
// apart. Pause_Resume_NotPlay and Seek_NotPlay do not use it, since they finish in a single call.
boolean IsStart(ZepMediaObj* pMe) { return pMe->cbCase.pfnNotify == nullptr; }

// Writes a key without setting up a record, so that a case can put several keys after one
// CMediaZep_SetCapsRecord call.
void Key(ZepMediaObj* pMe, const char* pszKey, boolean b) {
  IZEPLOG_WriteBoolean(pMe->base.pILog, pszKey, b);
}

// A capability record with one key; "missing" also marks the capability missing.
void Caps(ZepMediaObj* pMe, const char* pszKey, boolean b, boolean bMissing = FALSE) {
  CMediaZep_SetCapsRecord(pMe, bMissing);
  Key(pMe, pszKey, b);
}

// The end of Pause_Resume and Pause_Resume_Repeat up to the counts check; TRUE when it ended.
boolean PauseResumeChecks(ZepMediaObj* pMe) {
  uint32_t unsup = pMe->pFile->dwUnsupported;
  // Missing support is tested before CF_FAILED so that the message names the API instead of a
  // general error. If both bits are set, Pause is the one named.
  if (unsup & (ZEPMEDIA_UNSUP_PAUSE | ZEPMEDIA_UNSUP_RESUME)) {
    Caps(pMe, "MEDIA_PAUSE_RESUME", FALSE);
    CMediaZep_Fail(pMe, (unsup & ZEPMEDIA_UNSUP_PAUSE) ? "ERROR: Pause() API unsupported"
                                                       : "ERROR: Resume() API unsupported");
    return TRUE;
  }
  if (pMe->dwFlags & CF_FAILED) {
    Caps(pMe, "MEDIA_PAUSE_RESUME", FALSE);
    CMediaZep_Fail(pMe, "ERROR: Pause/Resume retuned error.");
    return TRUE;
  }
  return FALSE;
}

// For callers that have found CF_PAUSED and CF_RESUMED not both set. A set CF_PAUSED means the
// resume is missing; otherwise the pause is reported, even if neither came. In
// Pause_Resume_Repeat, which clears CF_PAUSED after the first resume, that can mean the second
// pause.
void NotBothSeen(ZepMediaObj* pMe) {
  Caps(pMe, "MEDIA_PAUSE_RESUME", FALSE);
  CMediaZep_Fail(pMe, (pMe->dwFlags & CF_PAUSED) ? "ERROR: Resume cb not received."
                                                 : "ERROR: Pause cb not received.");
}

// The first call of Pause_Resume and Pause_Resume_Repeat.
void StartPauseResume(ZepMediaObj* pMe, const char* pszName, PFNZEPTEST pfn) {
  // pfn is the calling case itself, which is how the later notifications find their way back to
  // it.
  if (InitTestCase(pMe, pszName, pfn, 1) != 0) {
    CMediaZep_Fail(pMe, "InitTestCase Failed");
    return;
  }
  int r = CMediaZep_CreateMediaEx(pMe, 0, 2, TRUE);
  if (r != SUCCESS) {
    if (r == ZEPMEDIA_ENOTPREPARED) Caps(pMe, "MEDIA_PAUSE_RESUME", FALSE, TRUE);
    CMediaZep_Fail(pMe, "ERROR:Create media failed.");
    return;
  }
  // The counters are cleared before Play so that no callback of this run can come before the
  // reset. Only Pause_Resume_Repeat counts with them.
  pMe->nPauseCount = 0;
  pMe->nResumeCount = 0;
  r = IMEDIA_Play(pMe->pMedia);
  if (r != SUCCESS) {
    CMediaZep_FailCode(pMe, "ERROR: Play failed [%d]", r);
    return;
  }
  SNPRINTF(pMe->szStatus, sizeof pMe->szStatus, "Media pauses in %d secs", 1);
  CMediaZep_ShowTicks(pMe);
}

}  // namespace

// One pause and one resume, each followed by a repeated call that must be refused. ZT_PAUSERESUME
// is armed at play start and again after the pause, and each callback first confirms the media
// state. The end of play gives the verdict from the flags.
void Pause_Resume(ZepExtObject* p) {
  ZepMediaObj* pMe = MediaMe(p);
  if (IsStart(pMe)) {
    StartPauseResume(pMe, "Pause_Resume", Pause_Resume);
    return;
  }
  const KivMediaNotify& n = pMe->lastNotify;
  if (n.nCmd != MM_CMD_PLAY) {
    CMediaZep_FailCode(pMe, "Invalid cb cmd [%d]", n.nCmd);
    return;
  }
  switch (n.nStatus) {
    case MM_STATUS_START:
      CMediaZep_SetTimer(pMe, ZT_PAUSERESUME);
      return;
    case MM_STATUS_PAUSE: {
      if (!CMediaZep_CheckState(pMe, MM_STATE_PLAY_PAUSE)) {
        Caps(pMe, "MEDIA_PAUSE_RESUME", FALSE);
        CMediaZep_Fail(pMe, "ERROR: State is NOT Play_Pause");
        return;
      }
      // The flag records that the callback came in the right state. The verdict at the end of play
      // depends on it, not on the text shown.
      pMe->dwFlags |= CF_PAUSED;
      SNPRINTF(pMe->szStatus, sizeof pMe->szStatus, "Media resumes in %d secs", 1);
      CMediaZep_ShowTicks(pMe);
      CMediaZep_SetTimer(pMe, ZT_PAUSERESUME);
      // Pausing paused media must give EBADSTATE. SUCCESS is as wrong here as any other code and
      // fails the case.
      int r = IMEDIA_Pause(pMe->pMedia);
      if (r == EBADSTATE) {
        IZEPLOG_Log(pMe->base.pILog, "SUCCESS: Pause() in Pause state test.");
      } else {
        Caps(pMe, "MEDIA_PAUSE_RESUME", FALSE);
        CMediaZep_FailCode(pMe, "ERROR: Pause() in Pause state test [%d]", r);
      }
      return;
    }
    case MM_STATUS_RESUME: {
      if (!CMediaZep_CheckState(pMe, MM_STATE_PLAY)) {
        Caps(pMe, "MEDIA_PAUSE_RESUME", FALSE);
        CMediaZep_Fail(pMe, "ERROR: State is NOT Play after resume");
        return;
      }
      pMe->dwFlags |= CF_RESUMED;
      STRLCPY(pMe->szStatus, "Media resumed...", sizeof pMe->szStatus);
      CMediaZep_ShowTicks(pMe);
      // Resuming media that already plays must also give EBADSTATE. Only then is play stopped,
      // which leads to the verdict below.
      int r = IMEDIA_Resume(pMe->pMedia);
      if (r == EBADSTATE) {
        IZEPLOG_Log(pMe->base.pILog, "SUCCESS: Resume() in Play state test.");
        IMEDIA_Stop(pMe->pMedia);
      } else {
        Caps(pMe, "MEDIA_PAUSE_RESUME", FALSE);
        CMediaZep_FailCode(pMe, "ERROR: Resume() in Play state test [%d]", r);
      }
      return;
    }
    case MM_STATUS_DONE:
    case MM_STATUS_ABORT:
      // Done and abort are judged alike, so a stop requested by the case can be reported either
      // way. Reported errors come first, then the two callback flags.
      if (PauseResumeChecks(pMe)) return;
      if ((pMe->dwFlags & CF_PAUSED) && (pMe->dwFlags & CF_RESUMED)) {
        Caps(pMe, "MEDIA_PAUSE_RESUME", TRUE);
        CMediaZep_EndCase(pMe, FALSE);
        return;
      }
      NotBothSeen(pMe);
      return;
    // Other statuses are ignored and leave the case open.
    default:
      return;
  }
}

// Two full rounds of pause and resume. CF_RESUMED remembers that the first round is over, while
// the counters prove that each callback came exactly twice. Unlike Pause_Resume, it does not check
// the state or repeat the calls.
void Pause_Resume_Repeat(ZepExtObject* p) {
  ZepMediaObj* pMe = MediaMe(p);
  if (IsStart(pMe)) {
    StartPauseResume(pMe, "Pause_Resume_Repeat", Pause_Resume_Repeat);
    return;
  }
  const KivMediaNotify& n = pMe->lastNotify;
  if (n.nCmd != MM_CMD_PLAY) {
    CMediaZep_FailCode(pMe, "Invalid cb cmd [%d]", n.nCmd);
    return;
  }
  switch (n.nStatus) {
    case MM_STATUS_START:
      CMediaZep_SetTimer(pMe, ZT_PAUSERESUME);
      return;
    case MM_STATUS_PAUSE:
      ++pMe->nPauseCount;
      pMe->dwFlags |= CF_PAUSED;
      SNPRINTF(pMe->szStatus, sizeof pMe->szStatus, "Media resumes in %d secs", 1);
      CMediaZep_ShowTicks(pMe);
      // Armed after both pauses, so each one is followed by its own resume step.
      CMediaZep_SetTimer(pMe, ZT_PAUSERESUME);
      IZEPLOG_Log(pMe->base.pILog, "Pause callback received.");
      return;
    case MM_STATUS_RESUME:
      ++pMe->nResumeCount;
      // CF_RESUMED is still clear at the first resume, so that one takes the lower branch and
      // starts the second round. At the second resume it is set, and play is stopped.
      if (pMe->dwFlags & CF_RESUMED) {
        IZEPLOG_Log(pMe->base.pILog, "SUCCESS: Second Resume callback received.");
        STRLCPY(pMe->szStatus, "Media resumed...", sizeof pMe->szStatus);
        CMediaZep_ShowTicks(pMe);
        IMEDIA_Stop(pMe->pMedia);
      } else {
        pMe->dwFlags |= CF_RESUMED;
        // Clearing CF_PAUSED makes the second pause set it anew. Without this, the flag left from
        // the first round would hide a missing second pause from the flag test.
        pMe->dwFlags &= ~CF_PAUSED;
        CMediaZep_SetTimer(pMe, ZT_PAUSERESUME);
        IZEPLOG_Log(pMe->base.pILog, "SUCCESS: First Resume callback received.");
        STRLCPY(pMe->szStatus, "Media resumed...", sizeof pMe->szStatus);
        CMediaZep_ShowTicks(pMe);
      }
      return;
    case MM_STATUS_DONE:
    case MM_STATUS_ABORT:
      if (PauseResumeChecks(pMe)) return;
      if ((pMe->dwFlags & CF_PAUSED) && (pMe->dwFlags & CF_RESUMED)) {
        // The flags alone do not prove two rounds. If play ends after the second pause, both flags
        // are set but the counts are 2 and 1, and the message reads "Got:[Pause (2) Resume (1)]".
        if (pMe->nPauseCount == 2 && pMe->nResumeCount == 2) {
          Caps(pMe, "MEDIA_PAUSE_RESUME", TRUE);
          CMediaZep_EndCase(pMe, FALSE);
          return;
        }
        SNPRINTF(pMe->szText, sizeof pMe->szText,
                 "ERROR: Incorrect number of callbacks.Got:[Pause (%d) Resume (%d)] Expected: "
                 "[Pause (%d) Resume (%d)]",
                 static_cast<int>(pMe->nPauseCount), static_cast<int>(pMe->nResumeCount), 2, 2);
        Caps(pMe, "MEDIA_PAUSE_RESUME", FALSE);
        CMediaZep_Fail(pMe, pMe->szText);
        return;
      }
      NotBothSeen(pMe);
      return;
    default:
      return;
  }
}

// Pauses from within the play start callback instead of waiting for the timer, then resumes by
// timer. Test id 33 turns on channel sharing first; the rest of the sequence is the same for both
// ids.
void PauseResumeAtStartCase(ZepExtObject* p) {
  ZepMediaObj* pMe = MediaMe(p);
  // Every capability record of this case carries both keys.
  auto record = [pMe](boolean bShare, boolean bPauseResume, boolean bMissing) {
    CMediaZep_SetCapsRecord(pMe, bMissing);
    Key(pMe, "DEVICE_MEDIA_CHANNEL_SHARE", bShare);
    Key(pMe, "MEDIA_PAUSE_RESUME", bPauseResume);
  };
  if (IsStart(pMe)) {
    int id = CMediaZep_TestId(pMe);
    const char* name = id == 32 ? "PauseResumeAtStart" : "PauseResumeAtStartChShare";
    if (InitTestCase(pMe, name, PauseResumeAtStartCase, 2) != 0) {
      CMediaZep_Fail(pMe, "InitTestCase Failed");
      return;
    }
    int r = CMediaZep_CreateMediaEx(pMe, 0, 2, TRUE);
    if (r != SUCCESS) {
      if (r == ZEPMEDIA_ENOTPREPARED) record(FALSE, FALSE, TRUE);
      CMediaZep_Fail(pMe, "ERROR:Create media failed.");
      return;
    }
    // Sharing is set between creation and Play. A refusal ends the case before play, with both
    // keys FALSE.
    if (id == 33) {
      r = IMEDIA_SetMediaParm(pMe->pMedia, MM_PARM_CHANNELSHARE, 1, 0);
      if (r != SUCCESS) {
        record(FALSE, FALSE, FALSE);
        CMediaZep_FailCode(pMe, "ERROR: EnableChannelShare failed [%d]", r);
        return;
      }
    }
    r = IMEDIA_Play(pMe->pMedia);
    if (r != SUCCESS) {
      CMediaZep_FailCode(pMe, "ERROR: Play failed [%d]", r);
      return;
    }
    STRLCPY(pMe->szStatus, "Media pauses now...", sizeof pMe->szStatus);
    CMediaZep_ShowTicks(pMe);
    return;
  }
  const KivMediaNotify& n = pMe->lastNotify;
  if (n.nCmd != MM_CMD_PLAY) {
    CMediaZep_FailCode(pMe, "Invalid cb cmd [%d]", n.nCmd);
    return;
  }
  switch (n.nStatus) {
    case MM_STATUS_START: {
      // Marks that play really began. The verdict uses it to tell a missing pause or resume
      // callback from a run in which no start was seen.
      pMe->dwFlags |= CF_START;
      // SUCCESS only means that the request was accepted. The outcome comes later as
      // MM_STATUS_PAUSE or MM_STATUS_PAUSE_FAIL.
      int r = IMEDIA_Pause(pMe->pMedia);
      if (r != SUCCESS) {
        // Once play has started the share key stays TRUE, so a pause or resume failure counts only
        // against MEDIA_PAUSE_RESUME.
        record(TRUE, FALSE, FALSE);
        CMediaZep_FailCode(pMe, "ERROR: Pause() failed!!! [%d]", r);
      }
      return;
    }
    case MM_STATUS_PAUSE: {
      if (!CMediaZep_CheckState(pMe, MM_STATE_PLAY_PAUSE)) {
        record(TRUE, FALSE, FALSE);
        CMediaZep_Fail(pMe, "ERROR: State is NOT Play_Pause");
        return;
      }
      pMe->dwFlags |= CF_PAUSED;
      SNPRINTF(pMe->szStatus, sizeof pMe->szStatus, "Media resumes in %d secs", 1);
      CMediaZep_ShowTicks(pMe);
      // The timer is armed for the resume before the repeated Pause below is tried. That call must
      // be refused and so should leave the media paused.
      CMediaZep_SetTimer(pMe, ZT_PAUSERESUME);
      int r = IMEDIA_Pause(pMe->pMedia);
      if (r == EBADSTATE) {
        IZEPLOG_Log(pMe->base.pILog, "SUCCESS: Pause() in Pause state test.");
      } else {
        record(TRUE, FALSE, FALSE);
        CMediaZep_FailCode(pMe, "ERROR: Pause() in Pause state test [%d]", r);
      }
      return;
    }
    case MM_STATUS_PAUSE_FAIL:
      record(TRUE, FALSE, FALSE);
      CMediaZep_Fail(pMe, "ERROR: Pause command failed!");
      return;
    case MM_STATUS_RESUME: {
      if (!CMediaZep_CheckState(pMe, MM_STATE_PLAY)) {
        record(TRUE, FALSE, FALSE);
        CMediaZep_Fail(pMe, "ERROR: State is NOT Play after resume");
        return;
      }
      pMe->dwFlags |= CF_RESUMED;
      STRLCPY(pMe->szStatus, "Media resumed...", sizeof pMe->szStatus);
      CMediaZep_ShowTicks(pMe);
      int r = IMEDIA_Resume(pMe->pMedia);
      if (r == EBADSTATE) {
        IZEPLOG_Log(pMe->base.pILog, "SUCCESS: Resume() in Play state test.");
        // Play is stopped only after the repeated Resume was refused as expected. The notification
        // that follows reaches the verdict below.
        IMEDIA_Stop(pMe->pMedia);
      } else {
        record(TRUE, FALSE, FALSE);
        CMediaZep_FailCode(pMe, "ERROR: Resume() in Play state test [%d]", r);
      }
      return;
    }
    case MM_STATUS_RESUME_FAIL:
      record(TRUE, FALSE, FALSE);
      CMediaZep_Fail(pMe, "ERROR: Resume command failed!");
      return;
    case MM_STATUS_DONE:
    case MM_STATUS_ABORT: {
      uint32_t unsup = pMe->pFile->dwUnsupported;
      uint32_t f = pMe->dwFlags;
      // The order decides the message: missing support first, then a marked failure, then the full
      // set of flags, then what is absent. With CF_START and CF_PAUSED but no CF_RESUMED, the
      // resume is reported as missing.
      if (unsup & (ZEPMEDIA_UNSUP_PAUSE | ZEPMEDIA_UNSUP_RESUME)) {
        record(TRUE, FALSE, FALSE);
        CMediaZep_Fail(pMe, (unsup & ZEPMEDIA_UNSUP_PAUSE) ? "ERROR: Pause() API unsupported"
                                                           : "ERROR: Resume() API unsupported");
      } else if (f & CF_FAILED) {
        record(TRUE, FALSE, FALSE);
        CMediaZep_Fail(pMe, "ERROR: Pause/Resume retuned error.");
      } else if ((f & CF_START) && (f & CF_PAUSED) && (f & CF_RESUMED)) {
        record(TRUE, TRUE, FALSE);
        CMediaZep_EndCase(pMe, FALSE);
      } else if (f & CF_START) {
        record(TRUE, FALSE, FALSE);
        CMediaZep_Fail(pMe, (f & CF_PAUSED) ? "ERROR: Resume cb not received."
                                            : "ERROR: Pause cb not received.");
      } else {
        // No start was seen, so nothing was shown about sharing either and both keys are FALSE.
        record(FALSE, FALSE, FALSE);
        CMediaZep_Fail(pMe, "ERROR: No valid CB received.");
      }
      return;
    }
    default:
      return;
  }
}

// Checks that Pause and Resume are refused with EBADSTATE when nothing plays, first in Idle and
// then in Ready. It needs no notifications, so it passes no callback, and it writes no capability
// keys.
void Pause_Resume_NotPlay(ZepExtObject* p) {
  ZepMediaObj* pMe = MediaMe(p);
  if (InitTestCase(pMe, "Pause_Resume_NotPlay", nullptr, 2) != 0) {
    CMediaZep_Fail(pMe, "InitTestCase Failed");
    return;
  }
  // These bits belong to the file and may already be set before this case starts. With either one
  // set the state checks are skipped and the case fails.
  if (pMe->pFile->dwUnsupported & (ZEPMEDIA_UNSUP_PAUSE | ZEPMEDIA_UNSUP_RESUME)) {
    CMediaZep_Fail(pMe, "ERROR: Pause/Resume unsupported.");
    return;
  }
  if (CMediaZep_CreateMediaEx(pMe, 0, 1, FALSE) != SUCCESS) {
    CMediaZep_Fail(pMe, "ERROR:Create media failed.");
    return;
  }
  CMediaZep_CheckRet(pMe, 0, EBADSTATE, IMEDIA_Pause(pMe->pMedia), "Pause() in Idle state test");
  CMediaZep_CheckRet(pMe, 0, EBADSTATE, IMEDIA_Resume(pMe->pMedia), "Resume() in Idle state test");
  // Giving the data to the same object takes it from Idle to Ready, so both states are tested
  // without creating the media again. The Idle checks must therefore come before this call.
  if (IMEDIA_SetMediaData(pMe->pMedia, &pMe->md) != SUCCESS) {
    CMediaZep_Fail(pMe, "ERROR: Error setting data");
    return;
  }
  CMediaZep_CheckRet(pMe, 0, EBADSTATE, IMEDIA_Pause(pMe->pMedia), "Pause() in Ready state test");
  CMediaZep_CheckRet(pMe, 0, EBADSTATE, IMEDIA_Resume(pMe->pMedia), "Resume() in Ready state test");
  // A failed check does not stop the earlier steps, so all four run before the result is read from
  // CF_FAILED.
  if (pMe->dwFlags & CF_FAILED) IZEPLOG_Printf(pMe->base.pILog, "%s", "Test failed.");
  CMediaZep_EndCase(pMe, CMediaZep_ExtraFlag(pMe));
}

// Seeks back and then forward during play. CF_SEEK_BACK marks the rewind leg and CF_SEEK_DONE that
// the seek callback came. Two flags take on another meaning here: CF_RESUMED records a finished
// rewind and CF_PAUSED a finished forward seek.
void Seek(ZepExtObject* p) {
  ZepMediaObj* pMe = MediaMe(p);
  if (IsStart(pMe)) {
    if (InitTestCase(pMe, "Seek", Seek, 1) != 0) {
      CMediaZep_Fail(pMe, "InitTestCase Failed");
      return;
    }
    int r = CMediaZep_CreateMediaEx(pMe, 0, 2, TRUE);
    if (r != SUCCESS) {
      if (r == ZEPMEDIA_ENOTPREPARED) Caps(pMe, "MEDIA_SEEK", FALSE, TRUE);
      CMediaZep_Fail(pMe, "ERROR:Create media failed.");
      return;
    }
    r = IMEDIA_Play(pMe->pMedia);
    if (r != SUCCESS) {
      CMediaZep_FailCode(pMe, "ERROR: Play failed [%d]", r);
      return;
    }
    SNPRINTF(pMe->szStatus, sizeof pMe->szStatus, "Media Rewinds by %d secs...", 1);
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
      // The direction flag is set before the timer is armed, so the first seek callback is taken
      // as the rewind.
      pMe->dwFlags |= CF_SEEK_BACK;
      CMediaZep_SetTimer(pMe, ZT_SEEK);
      return;
    case MM_STATUS_SEEK:
      // Only noted here. The leg counts as finished when the resume callback follows and finds
      // this flag.
      pMe->dwFlags |= CF_SEEK_DONE;
      STRLCPY(pMe->szStatus,
              (pMe->dwFlags & CF_SEEK_BACK) ? "Media Rewind done..." : "Media FF done...",
              sizeof pMe->szStatus);
      return;
    case MM_STATUS_RESUME:
      if (pMe->dwFlags & CF_SEEK_BACK) {
        if (pMe->dwFlags & CF_SEEK_DONE) {
          // Both flags are cleared so that the forward leg has to earn its own CF_SEEK_DONE. A
          // full run goes from BACK to BACK and DONE, then RESUMED, then RESUMED and DONE, and
          // ends with RESUMED and PAUSED.
          pMe->dwFlags &= ~(CF_SEEK_DONE | CF_SEEK_BACK);
          pMe->dwFlags |= CF_RESUMED;
        }
        SNPRINTF(pMe->szStatus, sizeof pMe->szStatus, "Media FFs by %d secs...", 1);
        CMediaZep_ShowTicks(pMe);
        CMediaZep_SetTimer(pMe, ZT_SEEK);
      } else {
        // Shows the text that the seek callback prepared but did not display.
        CMediaZep_ShowTicks(pMe);
        // A resume without a seek callback before it does not finish the forward leg, so play goes
        // on and is not stopped here.
        if (pMe->dwFlags & CF_SEEK_DONE) {
          pMe->dwFlags &= ~CF_SEEK_DONE;
          pMe->dwFlags |= CF_PAUSED;
          IMEDIA_Stop(pMe->pMedia);
        }
      }
      return;
    case MM_STATUS_DONE:
    case MM_STATUS_ABORT:
      // A file without seek support and a marked error are reported before the legs are looked at.
      // After that, a pass needs both legs finished; a run that ends after the rewind alone gives
      // "ERROR: Error seeking."
      if (pMe->pFile->dwUnsupported & ZEPMEDIA_UNSUP_SEEK) {
        Caps(pMe, "MEDIA_SEEK", FALSE);
        CMediaZep_Fail(pMe, "ERROR: Seek() API unsupported.");
      } else if (pMe->dwFlags & CF_FAILED) {
        Caps(pMe, "MEDIA_SEEK", FALSE);
        CMediaZep_Fail(pMe, "ERROR: Seek retuned error.");
      } else if ((pMe->dwFlags & CF_RESUMED) && (pMe->dwFlags & CF_PAUSED)) {
        Caps(pMe, "MEDIA_SEEK", TRUE);
        CMediaZep_EndCase(pMe, FALSE);
      } else {
        Caps(pMe, "MEDIA_SEEK", FALSE);
        CMediaZep_Fail(pMe, "ERROR: Error seeking.");
      }
      return;
    default:
      return;
  }
}

// Seek must be refused with EBADSTATE in Idle and in Ready. The case completes in one call, and
// here MEDIA_SEEK is TRUE when both refusals came as expected, not because a seek worked.
void Seek_NotPlay(ZepExtObject* p) {
  ZepMediaObj* pMe = MediaMe(p);
  if (InitTestCase(pMe, "Seek_NotPlay", nullptr, 2) != 0) {
    CMediaZep_Fail(pMe, "InitTestCase Failed");
    return;
  }
  int r = CMediaZep_CreateMediaEx(pMe, 0, 1, FALSE);
  if (r != SUCCESS) {
    if (r == ZEPMEDIA_ENOTPREPARED) Caps(pMe, "MEDIA_SEEK", FALSE, TRUE);
    CMediaZep_Fail(pMe, "ERROR:Create media failed.");
    return;
  }
  CMediaZep_CheckRet(pMe, 0, EBADSTATE, IMEDIA_Seek(pMe->pMedia, MM_SEEK_START, 5000),
                     "Seek() in Idle state test");
  // The object becomes Ready through this call, so the same seek can be tried again in the new
  // state. If the data is refused, the capability is recorded as missing.
  if (IMEDIA_SetMediaData(pMe->pMedia, &pMe->md) != SUCCESS) {
    Caps(pMe, "MEDIA_SEEK", FALSE, TRUE);
    CMediaZep_Fail(pMe, "ERROR: Error setting data");
    return;
  }
  CMediaZep_CheckRet(pMe, 0, EBADSTATE, IMEDIA_Seek(pMe->pMedia, MM_SEEK_START, 5000),
                     "Seek() in Ready state test");
  // Both checks have run by now, and a failure in either one shows in CF_FAILED.
  if (!(pMe->dwFlags & CF_FAILED)) {
    Caps(pMe, "MEDIA_SEEK", TRUE);
    CMediaZep_EndCase(pMe, FALSE);
    return;
  }
  Caps(pMe, "MEDIA_SEEK", FALSE);
  IZEPLOG_Printf(pMe->base.pILog, "%s", "Test failed.");
  // The failing end passes the value of CMediaZep_ExtraFlag, where the passing one gives FALSE.
  CMediaZep_EndCase(pMe, CMediaZep_ExtraFlag(pMe));
}
