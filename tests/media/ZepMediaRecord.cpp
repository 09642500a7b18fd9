// Record and media-utility cases.
#include "ZepMedia.h"

namespace {

// Runs a case that records, pauses, resumes and plays the result back, and one that encodes two
// input files through IMediaUtil. Record first checks that recording is refused on an unready
// media, then creates a usable one and is driven by timers and notifications. The command in
// lastNotify separates its recording phase from playback, and the recorded length is kept to be
// compared with the playback length. MediaUtil starts its encode with cbCase and reads utilResult
// when it is entered again.
boolean IsStart(ZepMediaObj* pMe) { return pMe->cbCase.pfnNotify == nullptr; }

// Note the order: the pause and resume result comes first, the plain record result second.
// bMissing is TRUE only when creation reported ZEPMEDIA_ENOTPREPARED.
void RecordKeys(ZepMediaObj* pMe, boolean bPauseResume, boolean bRecord, boolean bMissing) {
  IZEPLOG_WriteBoolean(pMe->base.pILog, "DEVICE_MEDIA_RECORD_PAUSERESUME", bPauseResume);
  IZEPLOG_WriteBoolean(pMe->base.pILog, "DEVICE_MEDIA_RECORD", bRecord);
  CMediaZep_SetCapsRecord(pMe, bMissing);
}

// These live at file scope because the encode goes on after MediaUtil has returned, and the
// request and its inputs are passed by pointer. Locals would be gone by then.
KivMediaData gUtilInputs[2];
KivMediaEncode gUtilRequest;

}  // namespace

void Record(ZepExtObject* p) {
  ZepMediaObj* pMe = MediaMe(p);
  if (IsStart(pMe)) {
    if (InitTestCase(pMe, "Record", Record, 0) != 0) {
      CMediaZep_Fail(pMe, "InitTestCase Failed");
      return;
    }
    int r = CMediaZep_CreateMediaEx(pMe, 1, 1, FALSE);
    if (r != SUCCESS) {
      if (r == ZEPMEDIA_ENOTPREPARED) RecordKeys(pMe, FALSE, FALSE, TRUE);
      CMediaZep_Fail(pMe, "ERROR:Create media failed.");
      return;
    }
    r = IMEDIA_Record(pMe->pMedia);
    // This media was created with 1 and FALSE, so recording must be refused with EBADSTATE.
    // SUCCESS is as wrong here as any other code.
    if (r != EBADSTATE) {
      IZEPLOG_WriteBoolean(pMe->base.pILog, "DEVICE_MEDIA_RECORD_PAUSERESUME", FALSE);
      IZEPLOG_WriteBoolean(pMe->base.pILog, "DEVICE_MEDIA_RECORD", FALSE);
      IZEPLOG_PrintfEx(pMe->base.pILog, 2, "nErr = %d", r);
      CMediaZep_SetCapsRecord(pMe, FALSE);
      CMediaZep_Fail(pMe, "Record() unsupported?");
      return;
    }
    // The second creation, with 2 and TRUE, gives the media that is really recorded on.
    r = CMediaZep_CreateMediaEx(pMe, 1, 2, TRUE);
    if (r != SUCCESS) {
      if (r == ZEPMEDIA_ENOTPREPARED) RecordKeys(pMe, FALSE, FALSE, TRUE);
      CMediaZep_Fail(pMe, "ERROR:Create media failed.");
      return;
    }
    // The flag stays set until recording is done and lets the abort branch tell whether a
    // recording was completed.
    pMe->dwFlags |= CF_RECORD_MODE;
    CMediaZep_SetTimer(pMe, ZT_STEP);
    SNPRINTF(pMe->szStatus, sizeof pMe->szStatus, "Recording starts in %d secs", 2);
    CMediaZep_ShowTicks(pMe);
    return;
  }
  const KivMediaNotify& n = pMe->lastNotify;
  if (n.nCmd == MM_CMD_RECORD) {
    switch (n.nStatus) {
      case MM_STATUS_START:
        pMe->dwFlags |= CF_START;
        if (!CMediaZep_CheckState(pMe, MM_STATE_RECORD)) {
          RecordKeys(pMe, FALSE, FALSE, FALSE);
          CMediaZep_Fail(pMe, "ERROR: State is NOT Record");
          return;
        }
        // Both calls are expected to fail with EBADSTATE while recording runs; the case carries on
        // after them.
        CMediaZep_CheckRet(pMe, 0, EBADSTATE, IMEDIA_Play(pMe->pMedia),
                           "Play() in Record state test");
        CMediaZep_CheckRet(pMe, 0, EBADSTATE, IMEDIA_Record(pMe->pMedia),
                           "Record() in Record state test");
        pMe->dwElapsed = 0;
        CMediaZep_SetTimer(pMe, ZT_TICK);
        CMediaZep_SetTimer(pMe, ZT_STEP);
        SNPRINTF(pMe->szStatus, sizeof pMe->szStatus, "Recording pauses in %d secs", 2);
        CMediaZep_ShowTicks(pMe);
        return;
      case MM_STATUS_TICK_UPDATE:
        // Remembers that the recorder sent ticks. Only then is the playback length always compared
        // at the end.
        pMe->dwFlags |= CF_TICK;
        return;
      case MM_STATUS_PAUSE:
        pMe->dwFlags |= CF_PAUSED;
        // The tick timer rests during the pause so that the paused time does not count towards the
        // recorded length.
        CMediaZep_CancelTimer(pMe, ZT_TICK);
        CMediaZep_SetTimer(pMe, ZT_STEP);
        SNPRINTF(pMe->szStatus, sizeof pMe->szStatus, "Recording resumes in %d secs", 2);
        CMediaZep_ShowTicks(pMe);
        CMediaZep_CheckRet(pMe, 0, EBADSTATE, IMEDIA_Pause(pMe->pMedia),
                           "Pause() in Record_Pause state test");
        return;
      case MM_STATUS_RESUME:
        pMe->dwFlags |= CF_RESUMED;
        // Ticking goes on without resetting dwElapsed, so the parts before and after the pause add
        // up.
        CMediaZep_SetTimer(pMe, ZT_TICK);
        CMediaZep_SetTimer(pMe, ZT_STOP);
        SNPRINTF(pMe->szStatus, sizeof pMe->szStatus, "Rec ends in %d secs...", 1);
        CMediaZep_ShowTicks(pMe);
        CMediaZep_CheckRet(pMe, 0, EBADSTATE, IMEDIA_Resume(pMe->pMedia),
                           "Resume() in Record state test");
        return;
      case MM_STATUS_DONE:
        if (!(pMe->dwFlags & CF_START)) {
          RecordKeys(pMe, FALSE, FALSE, FALSE);
          CMediaZep_Fail(pMe, "ERROR: No START cb.");
        } else if (!CMediaZep_CheckState(pMe, MM_STATE_READY)) {
          RecordKeys(pMe, FALSE, FALSE, FALSE);
          CMediaZep_Fail(pMe, "ERROR: State is NOT Ready");
        } else if (!(pMe->dwFlags & CF_PAUSED) || !(pMe->dwFlags & CF_RESUMED)) {
          // Recording itself worked, so its key is TRUE; only the pause and resume key is FALSE.
          RecordKeys(pMe, FALSE, TRUE, FALSE);
          CMediaZep_Fail(pMe, (pMe->dwFlags & CF_PAUSED) ? "ERROR: Resume cb not received."
                                                         : "ERROR: Pause cb not received.");
        } else {
          // The length has to be saved now, because dwElapsed is set back to zero when playback
          // starts.
          pMe->dwTotalTime = pMe->dwElapsed;
          pMe->dwFlags &= ~CF_RECORD_MODE;
          CMediaZep_SetTimer(pMe, ZT_RECORDPLAY);
          CMediaZep_CancelTimer(pMe, ZT_TICK);
          SNPRINTF(pMe->szStatus, sizeof pMe->szStatus, "Rec done. Playback begins in %d secs...",
                   1);
          CMediaZep_ShowTicks(pMe);
        }
        return;
      case MM_STATUS_ABORT:
      case MM_STATUS_SPACE_ERROR: {
        // TRUE only if CF_RECORD_MODE was already cleared, which happens when DONE passes all its
        // checks. An abort during recording therefore logs FALSE.
        boolean recorded = (pMe->dwFlags & CF_RECORD_MODE) ? FALSE : TRUE;
        RecordKeys(pMe, FALSE, recorded, FALSE);
        CMediaZep_FailCode(pMe, "ERROR: Record aborted [%d]", n.nStatus);
        return;
      }
      default:
        return;
    }
  }
  if (n.nCmd == MM_CMD_PLAY) {
    if (n.nStatus == MM_STATUS_START) {
      pMe->dwElapsed = 0;
      pMe->nTickSecs = 0;
      CMediaZep_SetTimer(pMe, ZT_TICK);
      STRLCPY(pMe->szStatus, "Playing recorded media...", sizeof pMe->szStatus);
      CMediaZep_ShowTicks(pMe);
    } else if (n.nStatus == MM_STATUS_DONE) {
      // Without ticks from the recorder the length is not compared, but a recording whose
      // playback lasts no measurable time (under one 100 ms step) holds nothing.
      boolean bEmpty = pMe->dwElapsed == 0 && pMe->dwTotalTime > 0;
      // Without ticks, a playback of 300 against a recording of 4000 passes uncompared. With ticks
      // the same pair is left to CMediaZep_Tolerance, and so is a playback of 0 against 4000 even
      // without them.
      if ((!(pMe->dwFlags & CF_TICK) && !bEmpty) ||
          CMediaZep_Tolerance(pMe->dwElapsed, pMe->dwTotalTime)) {
        RecordKeys(pMe, TRUE, TRUE, FALSE);
        CMediaZep_EndCase(pMe, FALSE);
        return;
      }
      SNPRINTF(pMe->szText, sizeof pMe->szText, "ERROR: Rec not fully done. Exp: %ld. Rec: %ld",
               static_cast<long>(pMe->dwTotalTime), static_cast<long>(pMe->dwElapsed));
      // Something was recorded and played, so the record key stays TRUE although the length did
      // not match.
      IZEPLOG_WriteBoolean(pMe->base.pILog, "DEVICE_MEDIA_RECORD", TRUE);
      IZEPLOG_WriteBoolean(pMe->base.pILog, "DEVICE_MEDIA_RECORD_PAUSERESUME", FALSE);
      CMediaZep_SetCapsRecord(pMe, FALSE);
      CMediaZep_Fail(pMe, pMe->szText);
    } else if (n.nStatus == MM_STATUS_ABORT) {
      CMediaZep_Fail(pMe, "ERROR: Play of recorded media aborted");
    }
    return;
  }
  CMediaZep_FailCode(pMe, "ERROR: Invalid cb cmd [%d]", n.nCmd);
}

void MediaUtil(ZepExtObject* p) {
  ZepMediaObj* pMe = MediaMe(p);
  if (IsStart(pMe)) {
    // The utility test does its work once; a later start registers no callback and ends straight
    // away.
    if (pMe->dwFlags & CF_MEDIAUTIL_RAN) {
      if (InitTestCase(pMe, "MediaUtil", nullptr, 0) != 0) {
        CMediaZep_Fail(pMe, "InitTestCase Failed");
        return;
      }
      CMediaZep_EndCase(pMe, FALSE);
      return;
    }
    // Set before any step that can fail, so a failed attempt is not repeated on a later start
    // either.
    pMe->dwFlags |= CF_MEDIAUTIL_RAN;
    if (InitTestCase(pMe, "MediaUtil", MediaUtil, 0) != 0) {
      CMediaZep_Fail(pMe, "InitTestCase Failed");
      return;
    }
    IMediaUtil* pUtil = nullptr;
    int r = ISHELL_CreateInstance(pMe->base.pIShell, KIVCLSID_MEDIAUTIL, &pUtil);
    if (r == ECLASSNOTSUPPORT || !pUtil) {
      CMediaZep_Fail(pMe, "IMediaUtil not supported?");
      return;
    }
    CMediaZep_ReleaseMedia(pMe);
    pMe->md.clsData = MMD_FILE_NAME;
    pMe->md.pData = pMe->pFile->pszPath;
    pMe->md.dwSize = 0;
    IMedia* made = nullptr;
    r = IMEDIAUTIL_CreateMedia(pUtil, &pMe->md, &made);
    if (r != SUCCESS) {
      // Until pUtil is stored in pMe, this function has to release it itself on failure.
      IMEDIAUTIL_Release(pUtil);
      CMediaZep_Fail(pMe,
                     r == EUNSUPPORTED ? "CreateMedia() not supported?" : "CreateMedia failed");
      return;
    }
    // The media was made only to see that creation works, so it is given back at once.
    if (made) IMEDIA_Release(made);
    // The same md that described the input of CreateMedia now names the output of the encode, and
    // gUtilRequest points to it. It must stay unchanged until the encode is finished.
    pMe->md.clsData = MMD_FILE_NAME;
    pMe->md.pData = const_cast<char*>("sample.vqr");
    pMe->md.dwSize = 0;
    gUtilInputs[0].clsData = MMD_FILE_NAME;
    gUtilInputs[0].pData = const_cast<char*>("sample.jpg");
    gUtilInputs[0].dwSize = 0;
    gUtilInputs[1].clsData = MMD_FILE_NAME;
    gUtilInputs[1].pData = const_cast<char*>("sample.qcp");
    gUtilInputs[1].dwSize = 0;
    gUtilRequest.pOut = &pMe->md;
    gUtilRequest.pIn = gUtilInputs;
    gUtilRequest.nInCount = 2;
    gUtilRequest.dwReserved1 = 0;
    gUtilRequest.dwReserved2 = 0;
    // Clears what an earlier encode may have left, as the verdict is read from this structure.
    MEMSET(&pMe->utilResult, 0, sizeof pMe->utilResult);
    r = IMEDIAUTIL_EncodeMedia(pUtil, &pMe->utilResult, KIVCLSID_MEDIAVQR, &gUtilRequest,
                               &pMe->cbCase);
    // The utility is kept until the encode has finished (the reset releases it).
    pMe->pUtil = pUtil;
    // No release here: pMe already holds the utility, and releasing it twice would be an error.
    if (r != SUCCESS) {
      CMediaZep_SetCapsRecord(pMe, FALSE);
      CMediaZep_Fail(pMe, "EncodeVQR() failed");
      return;
    }
    STRLCPY(pMe->szStatus, "Encoding AudioPostcard...", sizeof pMe->szStatus);
    CMediaZep_ShowTicks(pMe);
    return;
  }
  // The platform resumed the case callback: the encode has finished.
  CMediaZep_SetCapsRecord(pMe, FALSE);
  // A cleared nStatus also reads as success, so the class of the result is checked as well.
  if (pMe->utilResult.nStatus == 0 && pMe->utilResult.clsMedia == KIVCLSID_MEDIAVQR) {
    CMediaZep_EndCase(pMe, FALSE);
    return;
  }
  CMediaZep_Fail(pMe, "EncodeVQR() aborted");
}
