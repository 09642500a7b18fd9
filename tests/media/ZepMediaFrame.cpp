// Frame-callback cases: a video played with the frame callback on, and one that switches it on
// and off while playing and wants frames exactly while it is on.
#include "KivDisplay.h"
#include "ZepMedia.h"

namespace {

// An empty notify slot marks the first call of a case. The start fills it and the reset at the end
// empties it again.
boolean IsStart(ZepMediaObj* pMe) { return pMe->cbCase.pfnNotify == nullptr; }

// Sets the record flag, so the case ends as ZEPLOG_POST_PROCESS with MEDIA_FRAMECB as its finding.
// Call it before the case is ended, since ending closes the log entry.
void FrameKey(ZepMediaObj* pMe, boolean b, boolean bMissing = FALSE) {
  CMediaZep_SetCapsRecord(pMe, bMissing);
  IZEPLOG_WriteBoolean(pMe->base.pILog, "MEDIA_FRAMECB", b);
}

// Draws a frame cut to the screen width and the media area; PlayFrameCBChange keeps its size.
void DrawFrame(ZepMediaObj* pMe, IBmp* pFrame, boolean bKeep) {
  // Takes over the caller's reference: the frame is released at the end and must not be used
  // afterwards.
  KivBitmapInfo info;
  MEMSET(&info, 0, sizeof info);
  IBMP_GetInfo(pFrame, &info, sizeof info);
  int32_t w = static_cast<int32_t>(info.cx);
  int32_t h = static_cast<int32_t>(info.cy);
  // The media area is the top 60 percent of the screen, the same share SetDisplayRect gives the
  // media. On a screen 320 high that is 192, so a frame 240 high is cut to 192.
  int32_t area = pMe->nScreenHeight * 60 / 100;
  if (w > pMe->nScreenWidth) w = pMe->nScreenWidth;
  if (h > area) h = area;
  // OnFrameCBToggleTimer later fills a rectangle of this size to wipe the last frame once
  // callbacks are off.
  if (bKeep) {
    pMe->nFrameWidth = w;
    pMe->nFrameHeight = h;
  }
  IDISPLAY_BitBlt(pMe->base.pIDisplay, 0, 0, w, h, pFrame, 0, 0, 2);
  IDISPLAY_UpdateEx(pMe->base.pIDisplay, 1);
  IBMP_Release(pFrame);
}

// The first call of both cases; FALSE when the case ended.
boolean StartFrameCase(ZepMediaObj* pMe, const char* pszName, PFNZEPTEST pfn, int32_t nDetail) {
  if (InitTestCase(pMe, pszName, pfn, nDetail) != 0) {
    CMediaZep_Fail(pMe, "InitTestCase Failed");
    return FALSE;
  }
  // A file of this kind needs a registered handler for its MIME type. Without one the case ends as
  // unsupported before any media is created, since playing it could only produce a misleading
  // failure.
  if (pMe->pFile->clsHandler == KIVCLSID_MEDIAVQR && STRSTR(CMediaZep_FileName(pMe), "_saf_") &&
      ISHELL_GetMimeHandler(pMe->base.pIShell, KIVCLSID_MEDIA, "video/vqr-saf") == 0) {
    pMe->dwFlags |= CF_UNSUPPORTED;
    IZEPLOG_Printf(pMe->base.pILog, "%s",
                   "unsupported frame call back of vqr-saf as FEATURE SAF is not defined");
    CMediaZep_EndCase(pMe, FALSE);
    return FALSE;
  }
  int r = CMediaZep_CreateMediaEx(pMe, 0, 2, TRUE);
  if (r != SUCCESS) {
    if (r == ZEPMEDIA_ENOTPREPARED) FrameKey(pMe, FALSE, TRUE);
    CMediaZep_Fail(pMe, "ERROR:Create media failed.");
    return FALSE;
  }
  // The capabilities are read after creation in mode 2, when the media has its data. Without the
  // video bit no frames can be expected, so both cases stop here.
  r = IMEDIA_GetMediaParm(pMe->pMedia, MM_PARM_CAPS, &pMe->dwCaps, nullptr);
  if (r != SUCCESS) {
    pMe->dwFlags |= CF_FAILED;
    IZEPLOG_Printf(pMe->base.pILog, "ERROR: GetMediaParm MM_PARM_CAPS failed [%ld].",
                   static_cast<long>(r));
    CMediaZep_EndCase(pMe, CMediaZep_ExtraFlag(pMe));
    return FALSE;
  }
  if (!(pMe->dwCaps & MM_CAPABILITY_VIDEO)) {
    pMe->dwFlags |= CF_FAILED;
    IZEPLOG_Printf(pMe->base.pILog, "ERROR: No video caps [%ld].", static_cast<long>(pMe->dwCaps));
    CMediaZep_EndCase(pMe, CMediaZep_ExtraFlag(pMe));
    return FALSE;
  }
  return TRUE;
}

}  // namespace

// The callback is switched on before Play, START arms the 6000 ms stop timer, and each FRAME is
// fetched and drawn. The end passes only if at least one frame arrived and the media is READY
// again.
void PlayFrameCB(ZepExtObject* p) {
  ZepMediaObj* pMe = MediaMe(p);
  if (IsStart(pMe)) {
    if (!StartFrameCase(pMe, "PlayFrameCB", PlayFrameCB, 0)) return;
    boolean on = FALSE;
    int r = IMEDIA_IsFrameCallback(pMe->pMedia, &on);
    if (r != SUCCESS) {
      FrameKey(pMe, FALSE);
      CMediaZep_FailCode(pMe, "ERROR: IsFrameCallback() failed [%d].", r);
      return;
    }
    // Only a callback that is off is switched on, so a media that starts with it enabled is left
    // as it is.
    if (!on) {
      r = IMEDIA_EnableFrameCallback(pMe->pMedia, TRUE);
      if (r != SUCCESS) {
        FrameKey(pMe, FALSE);
        CMediaZep_FailCode(pMe, "ERROR: EnableFrameCallback() failed [%d]", r);
        return;
      }
    }
    r = IMEDIA_Play(pMe->pMedia);
    if (r != SUCCESS) {
      FrameKey(pMe, FALSE);
      CMediaZep_FailCode(pMe, "ERROR: Play failed [%d]", r);
      return;
    }
    SNPRINTF(pMe->szStatus, sizeof pMe->szStatus, "Media stops in %d secs.", 6);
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
      CMediaZep_SetTimer(pMe, ZT_STOP6B);
      return;
    case MM_STATUS_FRAME: {
      // In this case CF_TICK means that a frame notification has arrived. The end of play reads it
      // to tell zero frames from some.
      pMe->dwFlags |= CF_TICK;
      IBmp* frame = nullptr;
      int r = IMEDIA_GetFrame(pMe->pMedia, &frame);
      if (r == SUCCESS && frame) {
        DrawFrame(pMe, frame, FALSE);
      } else if (!(pMe->dwFlags & CF_STOP_FIRED)) {
        FrameKey(pMe, FALSE);
        CMediaZep_FailCode(pMe, "ERROR: GetFrame() failed [%d]", r);
      }
      return;
    }
    case MM_STATUS_DONE:
    case MM_STATUS_ABORT:
      // Checked from cause to effect: without a START, or with a refused Stop, the number of
      // frames says nothing, so those are reported first.
      if (!(pMe->dwFlags & CF_START)) {
        CMediaZep_Fail(pMe, "ERROR: No START cb.");
      } else if (pMe->dwFlags & CF_FAILED) {
        CMediaZep_Fail(pMe, "ERROR: Stop() returned error.");
      } else if (!(pMe->dwFlags & CF_TICK)) {
        FrameKey(pMe, FALSE);
        CMediaZep_Fail(pMe, "ERROR: Recieved zero frames");
      } else if (CMediaZep_CheckState(pMe, MM_STATE_READY)) {
        FrameKey(pMe, TRUE);
        CMediaZep_EndCase(pMe, FALSE);
      } else {
        FrameKey(pMe, FALSE);
        CMediaZep_Fail(pMe, "ERROR: State is NOT Ready");
      }
      return;
    default:
      return;
  }
}

// The first tick arms ZT_FRAMECB. The timer switches the callback on after 2000 ms and off 2000 ms
// later, then arms a 6000 ms stop. Counted from the first tick, that is on at about 2 s, off at 4
// s and stopped at 10 s.
void PlayFrameCBChange(ZepExtObject* p) {
  ZepMediaObj* pMe = MediaMe(p);
  if (IsStart(pMe)) {
    if (!StartFrameCase(pMe, "PlayFrameCBChange", PlayFrameCBChange, 2)) return;
    // Play must begin with the callback off, so that a frame arriving before the first toggle is
    // known to be wrong.
    int r = IMEDIA_EnableFrameCallback(pMe->pMedia, FALSE);
    if (r != SUCCESS) {
      FrameKey(pMe, FALSE);
      CMediaZep_FailCode(pMe, "ERROR: EnableFrameCallback(FALSE) failed [%d]", r);
      return;
    }
    pMe->dwFlags &= ~CF_FRAMECB_ON;
    r = IMEDIA_Play(pMe->pMedia);
    if (r != SUCCESS) {
      IMEDIA_EnableFrameCallback(pMe->pMedia, FALSE);
      pMe->dwFlags &= ~CF_FRAMECB_ON;
      CMediaZep_FailCode(pMe, "ERROR: Play failed [%d]", r);
      return;
    }
    SNPRINTF(pMe->szStatus, sizeof pMe->szStatus, "Media stops in %d secs.", 6);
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
      return;
    case MM_STATUS_TICK_UPDATE:
      // CF_TICK makes sure the toggle timer is armed by the first tick only. Arming it on later
      // ticks would disturb the on and off schedule.
      if (!(pMe->dwFlags & CF_TICK)) {
        CMediaZep_SetTimer(pMe, ZT_FRAMECB);
        pMe->dwFlags |= CF_TICK;
      }
      return;
    case MM_STATUS_FRAME: {
      // CF_FRAMECB_ON mirrors what the media was last told, so a frame that arrives while it is
      // clear breaks the rule under test.
      if (!(pMe->dwFlags & CF_FRAMECB_ON)) {
        FrameKey(pMe, FALSE);
        CMediaZep_Fail(pMe, "FrameCB received when disabled");
        return;
      }
      pMe->dwFlags |= CF_FRAMECB_SEEN;
      IBmp* frame = nullptr;
      int r = IMEDIA_GetFrame(pMe->pMedia, &frame);
      if (r == SUCCESS && frame) {
        DrawFrame(pMe, frame, TRUE);
        return;
      }
      IMEDIA_EnableFrameCallback(pMe->pMedia, FALSE);
      pMe->dwFlags &= ~CF_FRAMECB_ON;
      FrameKey(pMe, FALSE);
      CMediaZep_FailCode(pMe, "ERROR: GetFrame() failed [%d]", r);
      return;
    }
    case MM_STATUS_DONE:
    case MM_STATUS_ABORT:
      // Ending the case does not release pMedia, so the callback is switched off here, whatever
      // the outcome below.
      IMEDIA_EnableFrameCallback(pMe->pMedia, FALSE);
      pMe->dwFlags &= ~CF_FRAMECB_ON;
      if (!(pMe->dwFlags & CF_START)) {
        CMediaZep_Fail(pMe, "ERROR: No START cb.");
      } else if (pMe->dwFlags & CF_FAILED) {
        CMediaZep_Fail(pMe, "ERROR: Error while running test.");
      } else if (!(pMe->dwFlags & CF_FRAMECB_SEEN)) {
        FrameKey(pMe, FALSE);
        CMediaZep_Fail(pMe, "ERROR: Recieved zero frames");
      } else {
        IZEPLOG_Log(pMe->base.pILog, "SUCCESS: Got FrameCB");
        if (CMediaZep_CheckState(pMe, MM_STATE_READY)) {
          FrameKey(pMe, TRUE);
          CMediaZep_EndCase(pMe, FALSE);
        } else {
          CMediaZep_Fail(pMe, "ERROR: State is NOT Ready");
        }
      }
      return;
    default:
      return;
  }
}
