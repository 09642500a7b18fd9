// Time, volume and parameter cases.
#include "ZepMedia.h"

namespace {

// Each case function here is both the starter and the handler of its own notifications. With no
// notify function in cbCase the call is the start; otherwise the same function has been entered
// again and reads lastNotify.
boolean IsStart(ZepMediaObj* pMe) { return pMe->cbCase.pfnNotify == nullptr; }

// The capability record is set up first, then its key is written. bMissing defaults to FALSE, so
// only callers that could not prepare the media mark the capability as missing.
void Caps(ZepMediaObj* pMe, const char* pszKey, boolean b, boolean bMissing = FALSE) {
  CMediaZep_SetCapsRecord(pMe, bMissing);
  IZEPLOG_WriteBoolean(pMe->base.pILog, pszKey, b);
}

// Creation with data and notify, then Play; a status text when given. FALSE when the case ended.
boolean CreateAndPlay(ZepMediaObj* pMe, const char* pszKey, const char* pszKey2,
                      const char* pszStatus) {
  int r = CMediaZep_CreateMediaEx(pMe, 0, 2, TRUE);
  if (r != SUCCESS) {
    // Only ZEPMEDIA_ENOTPREPARED leaves a capability record, with the given keys FALSE and the
    // record marked missing. Other creation errors fail the case and write no key here.
    if (r == ZEPMEDIA_ENOTPREPARED) {
      Caps(pMe, pszKey, FALSE, TRUE);
      if (pszKey2) IZEPLOG_WriteBoolean(pMe->base.pILog, pszKey2, FALSE);
    }
    CMediaZep_Fail(pMe, "ERROR:Create media failed.");
    return FALSE;
  }
  // SUCCESS only means that play was accepted. What happens next arrives as notifications to the
  // case function, so callers return right after this helper.
  r = IMEDIA_Play(pMe->pMedia);
  if (r != SUCCESS) {
    CMediaZep_FailCode(pMe, "ERROR: Play failed [%d]", r);
    return FALSE;
  }
  // A null status leaves szStatus and the display as they are.
  if (pszStatus) {
    STRLCPY(pMe->szStatus, pszStatus, sizeof pMe->szStatus);
    CMediaZep_ShowTicks(pMe);
  }
  return TRUE;
}

// On FALSE the failure has already been reported, so the caller must return at once. Cases that
// need notifications pass themselves as pfn; Sync_SetGetParm passes null because it finishes in
// one call.
boolean Begin(ZepMediaObj* pMe, const char* pszName, PFNZEPTEST pfn, int32_t nDetail) {
  if (InitTestCase(pMe, pszName, pfn, nDetail) != 0) {
    CMediaZep_Fail(pMe, "InitTestCase Failed");
    return FALSE;
  }
  return TRUE;
}

}  // namespace

// Measures a full play against the length the media reports. Play start arms the tick timer, play
// end stores the elapsed time and asks for the total, and a later MM_CMD_GETTOTALTIME notification
// brings the value to compare.
void GetTotalTime(ZepExtObject* p) {
  ZepMediaObj* pMe = MediaMe(p);
  const char* key = "MEDIA_GETTOTALTIME";
  if (IsStart(pMe)) {
    if (!Begin(pMe, "GetTotalTime", GetTotalTime, 1)) return;
    CreateAndPlay(pMe, key, nullptr, "Calculating total time...");
    return;
  }
  const KivMediaNotify& n = pMe->lastNotify;
  if (n.nCmd == MM_CMD_PLAY) {
    if (n.nStatus == MM_STATUS_START) {
      // A start that comes when a measured time is already stored does not arm the tick timer
      // again.
      if (pMe->dwMeasuredTime == 0) CMediaZep_SetTimer(pMe, ZT_TICK);
    } else if (n.nStatus == MM_STATUS_DONE) {
      CMediaZep_CancelTimer(pMe, ZT_TICK);
      // The elapsed time is saved before the request below, because the comparison happens in a
      // later call that reads dwMeasuredTime.
      pMe->dwMeasuredTime = pMe->dwElapsed;
      int r = IMEDIA_GetTotalTime(pMe->pMedia);
      // SUCCESS means the request was taken, not that the total is known. The case stays open
      // until the GETTOTALTIME notification.
      if (r == SUCCESS) return;
      Caps(pMe, key, FALSE);
      if (r == EUNSUPPORTED) {
        // The bit is kept on the file, not on the case, and GetTotalTime_Play tests it at its
        // start to give up early for the same file.
        pMe->pFile->dwUnsupported |= ZEPMEDIA_UNSUP_TOTALTIME;
        CMediaZep_Fail(pMe, "GetTotalTime() is unsupported");
      } else {
        CMediaZep_FailCode(pMe, "GetTotalTime() failed [%d]", r);
      }
    } else if (n.nStatus == MM_STATUS_ABORT) {
      Caps(pMe, key, FALSE);
      CMediaZep_Fail(pMe, "ERROR: Play aborted.");
    }
    return;
  }
  if (n.clsMedia == KIVCLSID_MEDIAAWB) IMEDIA_Play(pMe->pMedia);
  if (n.nCmd == MM_CMD_GETTOTALTIME) {
    if (n.nStatus == MM_STATUS_DONE) {
      // A total of zero is read as an API that gives no answer, so it is rejected before the
      // tolerance check.
      if (pMe->dwTotalTime == 0) {
        Caps(pMe, key, FALSE);
        CMediaZep_Fail(pMe, "GetTotalTime() unsupported?");
      } else if (CMediaZep_Tolerance(pMe->dwTotalTime, pMe->dwMeasuredTime)) {
        Caps(pMe, key, TRUE);
        CMediaZep_EndCase(pMe, FALSE);
      } else {
        // The measured time is the expected value and the reported time the actual one. With 12000
        // measured and 9000 reported, if the tolerance check refuses the pair, the text is "ERROR:
        // Expected [12000]. Got [9000]".
        SNPRINTF(pMe->szText, sizeof pMe->szText, "ERROR: Expected [%ld]. Got [%ld]",
                 static_cast<long>(pMe->dwMeasuredTime), static_cast<long>(pMe->dwTotalTime));
        Caps(pMe, key, FALSE);
        CMediaZep_Fail(pMe, pMe->szText);
      }
    } else if (n.nStatus == MM_STATUS_ABORT) {
      Caps(pMe, key, FALSE);
      CMediaZep_Fail(pMe, "API Aborted");
    }
    return;
  }
  CMediaZep_FailCode(pMe, "Invalid cb cmd [%d]", n.nCmd);
}

// Checks that GetTotalTime is refused with EBADSTATE both in Idle and during play. The Idle probe
// needs a media object without data, so the case creates the media twice: first bare, then with
// data and notify for the play part.
void GetTotalTime_Play(ZepExtObject* p) {
  ZepMediaObj* pMe = MediaMe(p);
  const char* key = "MEDIA_GETTOTALTIME";
  if (IsStart(pMe)) {
    if (!Begin(pMe, "GetTotalTime_Play", GetTotalTime_Play, 2)) return;
    if (pMe->pFile->dwUnsupported & ZEPMEDIA_UNSUP_TOTALTIME) {
      CMediaZep_Fail(pMe, "ERROR: GetTotalTime unsupported.");
      return;
    }
    int r = CMediaZep_CreateMediaEx(pMe, 0, 1, FALSE);
    if (r != SUCCESS) {
      if (r == ZEPMEDIA_ENOTPREPARED) Caps(pMe, key, FALSE, TRUE);
      CMediaZep_Fail(pMe, "ERROR:Create media failed.");
      return;
    }
    // The result of the check is not used here. A wrong return code does not stop the case at this
    // point, and the second creation follows in either case.
    CMediaZep_CheckRet(pMe, 0, EBADSTATE, IMEDIA_GetTotalTime(pMe->pMedia),
                       "GetTotalTime() in Idle state test");
    r = CMediaZep_CreateMediaEx(pMe, 0, 2, TRUE);
    if (r != SUCCESS) {
      if (r == ZEPMEDIA_ENOTPREPARED) Caps(pMe, key, FALSE, TRUE);
      CMediaZep_Fail(pMe, "ERROR:Create media failed.");
      return;
    }
    r = IMEDIA_Play(pMe->pMedia);
    if (r != SUCCESS) CMediaZep_FailCode(pMe, "ERROR: Play failed [%d]", r);
    return;
  }
  const KivMediaNotify& n = pMe->lastNotify;
  if (n.nCmd != MM_CMD_PLAY) {
    CMediaZep_FailCode(pMe, "Invalid cb cmd [%d]", n.nCmd);
    return;
  }
  if (n.nStatus == MM_STATUS_START) {
    CMediaZep_CheckRet(pMe, 0, EBADSTATE, IMEDIA_GetTotalTime(pMe->pMedia),
                       "GetTotalTime() in Play state test");
    // The outcome of the check is read from CF_FAILED. If it is clear, ZT_STOP is armed and the
    // case waits for the end of play; if it is set, the case ends now with the key FALSE.
    if (!(pMe->dwFlags & CF_FAILED)) {
      CMediaZep_SetTimer(pMe, ZT_STOP);
      return;
    }
    Caps(pMe, key, FALSE);
    IZEPLOG_Printf(pMe->base.pILog, "%s", "Test failed.");
    CMediaZep_EndCase(pMe, CMediaZep_ExtraFlag(pMe));
  } else if (n.nStatus == MM_STATUS_DONE || n.nStatus == MM_STATUS_ABORT) {
    // Done and abort both count as a pass, because the state checks were judged when play started
    // and only the end of play was still awaited.
    Caps(pMe, key, TRUE);
    CMediaZep_EndCase(pMe, FALSE);
  }
}

// Raises the volume in steps during play. The set notifications only reveal failures; the pass is
// given when play itself ends.
void SetVolume(ZepExtObject* p) {
  ZepMediaObj* pMe = MediaMe(p);
  const char* key = "MEDIA_VOLUME";
  if (IsStart(pMe)) {
    if (!Begin(pMe, "SetVolume", SetVolume, 1)) return;
    CreateAndPlay(pMe, key, nullptr, "Volume rises gradually...");
    return;
  }
  const KivMediaNotify& n = pMe->lastNotify;
  if (n.nCmd != MM_CMD_PLAY && n.nCmd != MM_CMD_SETMEDIAPARM) {
    CMediaZep_FailCode(pMe, "Invalid cb cmd [%d]", n.nCmd);
    return;
  }
  if (n.nStatus == MM_STATUS_START) {
    // The first set runs now; each accepted one re-enters this case as a completed set.
    CMediaZep_OnVolume(pMe);
    return;
  }
  // An aborted set only marks the case as failed here. Control then falls into the block below,
  // which sees CF_FAILED and ends the case in the same call.
  if (n.nStatus == MM_STATUS_ABORT && n.nCmd == MM_CMD_SETMEDIAPARM) {
    IZEPLOG_Log(pMe->base.pILog, "INFO: SetVolume() abort cb received.");
    pMe->dwFlags |= CF_FAILED;
  }
  if (n.nStatus == MM_STATUS_DONE || n.nStatus == MM_STATUS_ABORT) {
    if ((pMe->pFile->dwUnsupported & ZEPMEDIA_UNSUP_VOLUME) || (pMe->dwFlags & CF_FAILED)) {
      Caps(pMe, key, FALSE);
      CMediaZep_Fail(pMe, "SetVolume() API unsupported");
      return;
    }
    // A completed set without failure does nothing more, so the case stays open for further steps.
    // Only the end of play puts the volume back to 50 and records the pass.
    if (n.nCmd == MM_CMD_PLAY) {
      IMEDIA_SetMediaParm(pMe->pMedia, MM_PARM_VOLUME, 50, 0);
      Caps(pMe, key, TRUE);
      CMediaZep_EndCase(pMe, FALSE);
    }
  }
}

// Sets the volume to 100 during play, reads it back and compares. Each step starts from the
// completion of the one before: play start leads to the set, the set to the read, the read to the
// comparison.
void GetVolume(ZepExtObject* p) {
  ZepMediaObj* pMe = MediaMe(p);
  const char* key = "MEDIA_VOLUME";
  if (IsStart(pMe)) {
    if (!Begin(pMe, "GetVolume", GetVolume, 1)) return;
    if (pMe->pFile->dwUnsupported & ZEPMEDIA_UNSUP_VOLUME) {
      Caps(pMe, key, FALSE);
      CMediaZep_Fail(pMe, "ERROR: SetVolume unsupported.");
      return;
    }
    CreateAndPlay(pMe, key, nullptr, nullptr);
    return;
  }
  const KivMediaNotify& n = pMe->lastNotify;
  if (n.nCmd != MM_CMD_PLAY && n.nCmd != MM_CMD_SETMEDIAPARM && n.nCmd != MM_CMD_GETMEDIAPARM) {
    CMediaZep_FailCode(pMe, "Invalid cb cmd [%d]", n.nCmd);
    return;
  }
  if (n.nStatus == MM_STATUS_START) {
    int r = IMEDIA_SetMediaParm(pMe->pMedia, MM_PARM_VOLUME, 100, 0);
    // A set that completes at once is fed back as a DONE notification, so the immediate and the
    // pending result go through the same code. With MM_PENDING nothing is done until the real
    // notification comes.
    if (r == SUCCESS) {
      CMediaZep_Reenter(pMe, MM_CMD_SETMEDIAPARM, MM_PARM_VOLUME, MM_STATUS_DONE);
    } else if (r != MM_PENDING) {
      Caps(pMe, key, FALSE);
      CMediaZep_FailCode(pMe, "Error setting volume [%d]", r);
    }
    return;
  }
  if (n.nStatus == MM_STATUS_ABORT) {
    // An aborted set or read marks the case as failed and goes on to the shared check below. An
    // aborted play sets no flag and is reported further down as stopped media.
    if (n.nCmd == MM_CMD_SETMEDIAPARM) {
      IZEPLOG_Log(pMe->base.pILog, "INFO: SetVolume() abort cb received.");
      pMe->dwFlags |= CF_FAILED;
    } else if (n.nCmd == MM_CMD_GETMEDIAPARM) {
      IZEPLOG_Log(pMe->base.pILog, "INFO: GetVolume() abort cb received.");
      pMe->dwFlags |= CF_FAILED;
    }
  }
  if (n.nStatus != MM_STATUS_DONE && n.nStatus != MM_STATUS_ABORT) return;
  if ((pMe->pFile->dwUnsupported & ZEPMEDIA_UNSUP_VOLUME) || (pMe->dwFlags & CF_FAILED)) {
    Caps(pMe, key, FALSE);
    CMediaZep_Fail(pMe, "GetVolume() API unsupported.");
    return;
  }
  // Play must outlast the set and the read. If it ends first there is no value to judge, so the
  // case fails without writing a capability key.
  if (n.nCmd == MM_CMD_PLAY) {
    CMediaZep_Fail(pMe, "ERROR: Media stopped.");
    return;
  }
  if (n.nCmd == MM_CMD_SETMEDIAPARM) {
    // Read through a 32-bit word: the volume field itself is 16 bits wide.
    uint32_t vol = pMe->wVolume;
    int r = IMEDIA_GetMediaParm(pMe->pMedia, MM_PARM_VOLUME, &vol, nullptr);
    // The value goes back into wVolume before Reenter, because the re-entered call compares that
    // field.
    pMe->wVolume = static_cast<uint16_t>(vol);
    if (r == SUCCESS) {
      CMediaZep_Reenter(pMe, MM_CMD_GETMEDIAPARM, MM_PARM_VOLUME, MM_STATUS_DONE);
    } else if (r == MM_PENDING) {
      return;
    } else if (r == EUNSUPPORTED) {
      // Reading has its own bit, separate from ZEPMEDIA_UNSUP_VOLUME, so a file whose volume can
      // be set but not read is not marked as having no volume control.
      pMe->pFile->dwUnsupported |= ZEPMEDIA_UNSUP_VOLUMEREAD;
      Caps(pMe, key, FALSE);
      CMediaZep_Fail(pMe, "GetVolume() unsuported.");
    } else {
      Caps(pMe, key, FALSE);
      CMediaZep_FailCode(pMe, "Error setting volume [%d]", r);
    }
    return;
  }
  // The volume was read.
  IMEDIA_SetMediaParm(pMe->pMedia, MM_PARM_VOLUME, 50, 0);
  // The read value may differ from the 100 that was set, within limits that are both included: 66
  // and 133 pass, while 65 fails with "ERROR: Expected [100]. Got [65]".
  if (pMe->wVolume >= 66 && pMe->wVolume <= 133) {
    Caps(pMe, key, TRUE);
    CMediaZep_EndCase(pMe, FALSE);
    return;
  }
  SNPRINTF(pMe->szText, sizeof pMe->szText, "ERROR: Expected [%ld]. Got [%ld]", 100L,
           static_cast<long>(pMe->wVolume));
  Caps(pMe, key, FALSE);
  CMediaZep_Fail(pMe, pMe->szText);
}

// Two flags keep the place in the sequence. CF_START means the volume set is still awaited, and
// CF_MUTE means the next completed set should have muted the media. With both clear, a completed
// set is the unmute.
void MuteCtl(ZepExtObject* p) {
  ZepMediaObj* pMe = MediaMe(p);
  // Both keys go into every record of this case, so a mute failure can still report the volume as
  // working.
  auto record = [pMe](boolean bVolume, boolean bMute) {
    CMediaZep_SetCapsRecord(pMe, FALSE);
    IZEPLOG_WriteBoolean(pMe->base.pILog, "MEDIA_VOLUME", bVolume);
    IZEPLOG_WriteBoolean(pMe->base.pILog, "MEDIA_MUTECTL", bMute);
  };
  if (IsStart(pMe)) {
    if (!Begin(pMe, "MuteCtl", MuteCtl, 1)) return;
    CreateAndPlay(pMe, "MEDIA_VOLUME", "MEDIA_MUTECTL", "Media playing...");
    return;
  }
  const KivMediaNotify& n = pMe->lastNotify;
  if (n.nCmd != MM_CMD_PLAY && n.nCmd != MM_CMD_SETMEDIAPARM) {
    CMediaZep_FailCode(pMe, "Invalid cb cmd [%d]", n.nCmd);
    return;
  }
  if (n.nStatus == MM_STATUS_START) {
    pMe->dwFlags |= CF_START;
    int r = IMEDIA_SetMediaParm(pMe->pMedia, MM_PARM_VOLUME, 100, 0);
    if (r == SUCCESS) {
      CMediaZep_Reenter(pMe, MM_CMD_SETMEDIAPARM, MM_PARM_VOLUME, MM_STATUS_DONE);
    } else if (r != MM_PENDING) {
      record(FALSE, FALSE);
      CMediaZep_FailCode(pMe, "Error setting volume [%d]", r);
    }
    return;
  }
  if (n.nStatus == MM_STATUS_ABORT) {
    if (n.nCmd == MM_CMD_SETMEDIAPARM) {
      record(TRUE, FALSE);
      CMediaZep_Fail(pMe, "MuteCtl not supported.");
    } else {
      CMediaZep_Fail(pMe, "ERROR: Media stopped.");
    }
    return;
  }
  if (n.nStatus != MM_STATUS_DONE) return;
  // This stands before the pass branch, so a mute check that left CF_FAILED set also turns a
  // normal end of play into a failure.
  if (pMe->dwFlags & (CF_UNSUPPORTED | CF_FAILED)) {
    record(TRUE, FALSE);
    CMediaZep_Fail(pMe, "SetMuteCtl() API unsupported.");
    return;
  }
  if (n.nCmd == MM_CMD_PLAY) {
    IMEDIA_SetMediaParm(pMe->pMedia, MM_PARM_VOLUME, 50, 0);
    record(TRUE, TRUE);
    CMediaZep_EndCase(pMe, FALSE);
    return;
  }
  // The first completed set is the volume one. It swaps CF_START for CF_MUTE and arms the timer,
  // so the next completion goes to the mute check below.
  if (pMe->dwFlags & CF_START) {
    pMe->dwFlags &= ~CF_START;
    pMe->dwFlags |= CF_MUTE;
    CMediaZep_SetTimer(pMe, ZT_MUTE);
    SNPRINTF(pMe->szStatus, sizeof pMe->szStatus, "Media mutes in %d secs...", 1);
    CMediaZep_ShowTicks(pMe);
    return;
  }
  uint32_t mute = 0;
  int r = IMEDIA_GetMediaParm(pMe->pMedia, MM_PARM_MUTE, &mute, nullptr);
  // A wrong value is turned into EFAILED, so one check against SUCCESS covers both the call and
  // its result. With CF_MUTE set, 1 is expected; a mute of 0 differs and becomes EFAILED.
  if (r == SUCCESS && mute != ((pMe->dwFlags & CF_MUTE) ? 1u : 0u)) r = EFAILED;
  CMediaZep_CheckRet(pMe, 0, SUCCESS, r, "GetMediaParm(MM_PARM_MUTE) test");
  // After muting, the flag is cleared and the timer armed again, which makes 0 the expected value
  // next time. After unmuting, play is stopped and the verdict waits for the play notification.
  if (pMe->dwFlags & CF_MUTE) {
    pMe->dwFlags &= ~CF_MUTE;
    CMediaZep_SetTimer(pMe, ZT_MUTE);
    SNPRINTF(pMe->szStatus, sizeof pMe->szStatus, "Media unmutes in %d secs...", 1);
    CMediaZep_ShowTicks(pMe);
  } else {
    STRLCPY(pMe->szStatus, "Media unmuted...", sizeof pMe->szStatus);
    CMediaZep_ShowTicks(pMe);
    IMEDIA_Stop(pMe->pMedia);
  }
}

// One function serves three tests. Id 26 selects pan, 27 tempo and any other id tune, and the
// names are worked out on each entry because the later calls need the key and setter too.
void SetPanTempoTuneCase(ZepExtObject* p) {
  ZepMediaObj* pMe = MediaMe(p);
  int id = CMediaZep_TestId(pMe);
  const char* name = id == 26 ? "Pan" : id == 27 ? "Tempo" : "Tune";
  const char* key = id == 26 ? "MEDIA_PAN" : id == 27 ? "MEDIA_TEMPO" : "MEDIA_TUNE";
  const char* setter = id == 26 ? "SetPan" : id == 27 ? "SetTempo" : "SetTune";
  if (IsStart(pMe)) {
    if (!Begin(pMe, name, SetPanTempoTuneCase, 2)) return;
    // The first step is taken only if play was accepted; otherwise CreateAndPlay has already ended
    // the case.
    if (CreateAndPlay(pMe, key, nullptr, nullptr)) CMediaZep_NextParmStep(pMe, TRUE);
    return;
  }
  const KivMediaNotify& n = pMe->lastNotify;
  if (n.nCmd != MM_CMD_PLAY && n.nCmd != MM_CMD_SETMEDIAPARM) {
    CMediaZep_FailCode(pMe, "Invalid cb cmd [%d]", n.nCmd);
    return;
  }
  if (n.nStatus == MM_STATUS_DONE) {
    // A clean end of play is the pass, and a clean completed set moves to the next step. With
    // either flag set, both kinds of completion end the case as unsupported.
    if (!(pMe->dwFlags & (CF_UNSUPPORTED | CF_FAILED))) {
      if (n.nCmd == MM_CMD_PLAY) {
        Caps(pMe, key, TRUE);
        CMediaZep_EndCase(pMe, FALSE);
        return;
      }
      SNPRINTF(pMe->szNumber, sizeof pMe->szNumber, "Values: %d %d", id,
               static_cast<int>(pMe->wStepValue));
      IZEPLOG_Log(pMe->base.pILog, pMe->szNumber);
      // A step value of 64 or 100 asks play to stop. NextParmStep is called after that too, with
      // FALSE where the starting call passed TRUE.
      if (pMe->wStepValue == 64 || pMe->wStepValue == 100) IMEDIA_Stop(pMe->pMedia);
      CMediaZep_NextParmStep(pMe, FALSE);
      return;
    }
    SNPRINTF(pMe->szText, sizeof pMe->szText, "%s API unsupported", setter);
    Caps(pMe, key, FALSE);
    CMediaZep_Fail(pMe, pMe->szText);
  } else if (n.nStatus == MM_STATUS_ABORT) {
    if (n.nCmd == MM_CMD_SETMEDIAPARM) {
      // The abort is logged only while no failure is marked, so repeated aborts give one line. The
      // case is not ended here; play is stopped and its notification brings the verdict.
      if (!(pMe->dwFlags & (CF_UNSUPPORTED | CF_FAILED))) {
        IZEPLOG_Log(pMe->base.pILog, "INFO: Abort cb received.");
        pMe->dwFlags |= CF_FAILED;
      }
      IMEDIA_Stop(pMe->pMedia);
    } else {
      CMediaZep_Fail(pMe, "ERROR: Media stopped.");
    }
  }
}

// Runs from start to end in one call and never plays. Both parameters must be accepted at once:
// any code other than SUCCESS, MM_PENDING included, fails the case.
void Sync_SetGetParm(ZepExtObject* p) {
  ZepMediaObj* pMe = MediaMe(p);
  IZEPLOG* pLog = pMe->base.pILog;
  auto record = [pMe, pLog](boolean bTick, boolean bRect, boolean bMissing) {
    IZEPLOG_WriteBoolean(pLog, "DEVICE_MEDIA_TICKTIME", bTick);
    IZEPLOG_WriteBoolean(pLog, "DEVICE_MEDIA_RECSIZE", bRect);
    CMediaZep_SetCapsRecord(pMe, bMissing);
  };
  if (!Begin(pMe, "Sync_SetGetParm", nullptr, 2)) return;
  int r = CMediaZep_CreateMediaEx(pMe, 0, 2, TRUE);
  if (r != SUCCESS) {
    if (r == ZEPMEDIA_ENOTPREPARED) record(FALSE, FALSE, TRUE);
    CMediaZep_Fail(pMe, "ERROR:Create media failed.");
    return;
  }
  r = IMEDIA_SetMediaParm(pMe->pMedia, MM_PARM_TICK_TIME, 1000, 0);
  if (r != SUCCESS) {
    record(FALSE, FALSE, FALSE);
    CMediaZep_Fail(pMe, "ERROR:Test aborted.");
    return;
  }
  CMediaZep_LogRet(pMe, SUCCESS, "SetTickTime() in Ready state");
  KivMediaRect rc = {0, 0, 30, 30};
  if (IMEDIA_SetMediaParm(pMe->pMedia, MM_PARM_RECT, &rc, 0) != SUCCESS) {
    // The tick time was accepted before this point, so its key stays TRUE and only the rectangle
    // key reports the failure.
    record(TRUE, FALSE, FALSE);
    CMediaZep_Fail(pMe, "SetRect Failed");
    return;
  }
  if (IMEDIA_GetMediaParm(pMe->pMedia, MM_PARM_RECT, &rc, nullptr) != SUCCESS) {
    record(TRUE, FALSE, FALSE);
    CMediaZep_Fail(pMe, "GetRect() Failed");
    return;
  }
  record(TRUE, TRUE, FALSE);
  CMediaZep_EndCase(pMe, FALSE);
}
