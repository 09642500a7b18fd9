// The interactive cases (slots 102-107): a preview paused, resumed and stopped, a snapshot
// recorded, loaded and shown, and a movie recorded with a pause and played back, each started by
// the tester's SELECT and judged by the tester's answer to the question the case ends with. A
// failure the case sees itself is written at once and the tester is not asked.
//
// Every call re-arms the 30 s watchdog (timer 10), the wait for SELECT included; the movie's
// playback re-arms it at every media notification, so a player that never ends fails the case.
// The picture, the player and the playback timer belong to the case and go when it ends.
#include "CameraTest.h"
#include "KivImage.h"
#include "KivMedia.h"

namespace {

constexpr KivColor kRed = 0x0000FF00u;
// Wait between the "will now play" message in MovieDone and the call to
// CCameraZep_PlayMovieTimerCB, which creates the player.
constexpr int32_t kPlayDelayMs = 1000;

// Both accessors return a reference to the field in the test object, so assigning through them
// changes the field itself. A non-null value means the case still holds the object and
// CCameraZep_InteractiveClear will release it; code that releases it earlier must set the field to
// null.
IImage*& SnapImage(CameraTestObject* pMe) { return *reinterpret_cast<IImage**>(&pMe->pSnapImage); }
IMedia*& PlayMedia(CameraTestObject* pMe) { return *reinterpret_cast<IMedia**>(&pMe->pPlayMedia); }

// Show(pMe, "Preview", "Paused") leaves "<Preview>: Paused" and a newline in szMsg. That buffer is
// shared, so each call overwrites the previous message, and a text longer than the buffer is cut
// at its size.
void Show(CameraTestObject* pMe, const char* title, const char* text) {
  SNPRINTF(pMe->szMsg, sizeof pMe->szMsg, "<%s>: %s\n", title, text);
  ZepExt_ShowText(&pMe->base, pMe->szMsg);
}

void ClearScreen(CameraTestObject* pMe) {
  // Without a display nothing is drawn, so callers need no check of their own.
  if (IDisplay* d = pMe->base.pIDisplay) {
    IDISPLAY_DrawRect(d, nullptr, 0xFFFFFFFFu, 0xFFFFFFFFu, KIV_DRAWRECT_FILL);
  }
}

// A frame drawn at (x, y) in the display size with a red outline.
void DrawOutlined(CameraTestObject* pMe, IBmp* frame, int16_t x, int16_t y, boolean update) {
  // The frame is only borrowed: the caller got it from the camera or the player and releases it
  // after this returns. Without a display the frame is skipped and the case goes on.
  IDisplay* d = pMe->base.pIDisplay;
  if (!d) return;
  IDISPLAY_BitBlt(d, x, y, pMe->displaySize.cx, pMe->displaySize.cy, frame, 0, 0, KIV_ROP_COPY);
  // The last two members are width and height, not the opposite corner: they take the same cx and
  // cy as the blit. The outline follows the blit because it lies inside the same area and the
  // picture would cover it.
  KivRect rc{x, y, static_cast<int16_t>(pMe->displaySize.cx),
             static_cast<int16_t>(pMe->displaySize.cy)};
  IDISPLAY_DrawRect(d, &rc, kRed, 0, KIV_DRAWRECT_FRAME);
  IDISPLAY_UpdateEx(d, update);
}

// Resets both rotations; true when both answered at once (the prompt may be shown now).
bool ResetRotations(CameraTestObject* pMe) {
  // Only one rotation request is left open at a time. If the preview rotation is pending, the
  // encode rotation is not asked for here; CommonRules sends it when the preview completion
  // arrives. Any answer other than CAM_PENDING, an error code included, counts as answered.
  if (ICAMERA_SetParm(pMe->pCamera, CAM_PARM_ROTATE_PREVIEW, 0, 0) == CAM_PENDING) return false;
  return ICAMERA_SetParm(pMe->pCamera, CAM_PARM_ROTATE_ENCODE, 0, 0) != CAM_PENDING;
}

// The rules every interactive engine tries first on a re-entry: the rotation completions, the
// parameter notifications before SELECT, and SELECT itself. True when the call was handled.
bool CommonRules(CameraTestObject* pMe, const char* prompt, const char* title,
                 bool (*onSelect)(CameraTestObject*)) {
  // A reference, not a copy: clearing nCmd and nSubCmd below changes the notification stored in
  // the test object. It would otherwise still match on a later entry and be handled again ahead of
  // the SELECT rule.
  KivCameraNotify& n = pMe->lastNotify;
  if (n.nCmd == CAM_CMD_SETPARM && n.nSubCmd == CAM_PARM_ROTATE_PREVIEW) {
    n.nCmd = 0;
    n.nSubCmd = 0;
    // Second link of the chain begun in ResetRotations. The prompt is not shown yet; it comes with
    // the completion of this request, in the next rule.
    ICAMERA_SetParm(pMe->pCamera, CAM_PARM_ROTATE_ENCODE, 0, 0);
    return true;
  }
  if (n.nCmd == CAM_CMD_SETPARM && n.nSubCmd == CAM_PARM_ROTATE_ENCODE) {
    n.nCmd = 0;
    n.nSubCmd = 0;
    Show(pMe, title, prompt);
    // SELECT counts only from here on, once the prompt is up. The engines set the same flag
    // themselves when both rotations were answered at once.
    pMe->bKeyWait = TRUE;
    return true;
  }
  // Other parameter completions that arrive before SELECT are dropped, so they never reach the
  // status switch of the engine. There a status such as CAM_STATUS_DONE would be taken for the end
  // of the preview or recording.
  if (!pMe->bKeyPressed && n.nCmd == CAM_CMD_SETPARM) return true;
  if (pMe->bKeyWait && pMe->bKeyPressed) {
    // bKeyPressed stays set here, so clearing bKeyWait is what makes this rule fire once. Later
    // notifications then pass through to the engine instead of starting the camera again.
    pMe->bKeyWait = FALSE;
    // The result can be dropped because each onSelect function reports its own failure. The engine
    // has nothing more to do in this call either way and waits for the next notification.
    onSelect(pMe);
    return true;
  }
  return false;
}

// ---- Preview pause and stop (slots 102, 103). ----

const char kPreviewPrompt[] = "Press SELECT to start preview...";

// Runs from CommonRules once SELECT is accepted. SUCCESS means only that the request was taken;
// the engine moves on when CAM_STATUS_START arrives.
bool PreviewSelected(CameraTestObject* pMe) {
  const int r = ICAMERA_Start(pMe->pCamera, CAM_MODE_PREVIEW, 0);
  if (r != SUCCESS) {
    CCameraZep_Fail(pMe, "ERROR: Preview failed [%d]", r);
    return false;
  }
  IZEPLOG_Log(CamLog(pMe), "Preview started successfully");
  return true;
}

void RunInteractive(ZepExtObject* pObj, int16_t slot, const char* name, uint8_t dam,
                    PFNCAMCASE engine) {
  CameraTestObject* pMe = CamObj(pObj);
  // Slot, name and mode are stored before the engine runs because the engine receives nothing but
  // the object, on this call and on each re-entry. They also let one engine serve both cases of a
  // pair.
  pMe->nSlot = slot;
  pMe->pszCaseName = name;
  pMe->bDAM = dam;
  engine(pMe);
}

// ---- Snapshot (slots 104, 105). ----

const char kSnapshotPrompt[] = "Press SELECT to record snapshot...";

bool SnapshotSelected(CameraTestObject* pMe) {
  const int r = ICAMERA_Start(pMe->pCamera, CAM_MODE_SNAPSHOT, 0);
  if (r == SUCCESS) return true;
  CCameraZep_Fail(pMe, "ERROR: RecordSnapshot failed [%d]", r);
  return false;
}

// Shared by the capture and the encoding phase for statuses their own switches do not name. An
// unknown status ends the snapshot case as a failure, while the preview and movie engines ignore
// one.
void SnapshotStatusFailure(CameraTestObject* pMe, uint16_t status) {
  switch (status) {
    case CAM_STATUS_SPACE_ERROR:
      return CCameraZep_Fail(pMe, "ERROR: RecordSnapshot not enough space.");
    case CAM_STATUS_IO_ERROR:
      return CCameraZep_Fail(pMe, "ERROR: RecordSnapshot I/O error.");
    default:
      return CCameraZep_Fail(pMe, "ERROR: RecordSnapshot status not handled.");
  }
}

// While the camera captures, more snapshot, pause and resume requests must all be refused.
bool CaptureRefusesRequests(CameraTestObject* pMe) {
  IZEPLOG* log = CamLog(pMe);
  // The refusal must hold on a second request too. Any result other than EBADSTATE fails the case,
  // SUCCESS included, since that would mean a second capture was accepted during the first.
  for (int i = 0; i < 2; ++i) {
    const int r = ICAMERA_Start(pMe->pCamera, CAM_MODE_SNAPSHOT, 0);
    if (r != EBADSTATE) {
      CCameraZep_Fail(pMe, "EBADSTATE not returned [%d]", r);
      return false;
    }
  }
  IZEPLOG_Log(log, "SUCCESS: RecordSnapshot() in Snapshot Mode test.");
  // The second argument selects the action: 1 pauses, 0 resumes. A capture in progress must refuse
  // both.
  int r = ICAMERA_Pause(pMe->pCamera, 1);
  if (r != EBADSTATE) {
    CCameraZep_Fail(pMe, "EBADSTATE not returned [%d]", r);
    return false;
  }
  IZEPLOG_Log(log, "SUCCESS: Pause() in Snapshot Mode test.");
  r = ICAMERA_Pause(pMe->pCamera, 0);
  if (r != EBADSTATE) {
    CCameraZep_Fail(pMe, "EBADSTATE not returned [%d]", r);
    return false;
  }
  IZEPLOG_Log(log, "SUCCESS: Resume() in Snapshot Mode test.");
  return true;
}

// ---- Movie (slots 106, 107). ----

const char kMoviePrompt[] = "Press SELECT to rec movie...";

bool MovieSelected(CameraTestObject* pMe) {
  const int r = ICAMERA_Start(pMe->pCamera, CAM_MODE_MOVIE, 0);
  if (r == SUCCESS) return true;
  CCameraZep_RestoreDAM(pMe);
  CCameraZep_Fail(pMe, "ERROR: Record movie failed [%d]", r);
  return false;
}

// A comma expression, so it can stand after return in a void function. The restore comes first,
// before the failure is recorded. The first argument is evaluated twice and must have no side
// effects.
#define RESTORE_AND_FAIL(pMe, ...) (CCameraZep_RestoreDAM(pMe), CCameraZep_Fail((pMe), __VA_ARGS__))

// Judges the recording from the flags gathered on the way. Unsupported calls are looked at first,
// then a reported error, then whether both callbacks came; the order matters because an
// unsupported or failed pause also leaves CAMF_PAUSED or CAMF_RESUMED unset.
void MovieDone(CameraTestObject* pMe) {
  ClearScreen(pMe);
  if (pMe->dwFlags & (CAMF_PAUSE_UNSUPPORTED | CAMF_RESUME_UNSUPPORTED)) {
    CCameraZep_RestoreDAM(pMe);
    // If both unsupported flags are set, the Pause() text is the one reported.
    return CCameraZep_Unsupported(pMe, (pMe->dwFlags & CAMF_PAUSE_UNSUPPORTED)
                                           ? "Pause() API unsupported"
                                           : "Resume() API unsupported");
  }
  if (pMe->dwFlags & CAMF_FAILED)
    return RESTORE_AND_FAIL(pMe, "ERROR: Pause/Resume retuned error.");
  // Both bits must be set. With CAMF_PAUSED alone the masked value differs from the pair, and the
  // last statement blames the resume; with neither, or with CAMF_RESUMED alone, it blames the
  // pause.
  if ((pMe->dwFlags & (CAMF_PAUSED | CAMF_RESUMED)) == (CAMF_PAUSED | CAMF_RESUMED)) {
    // The long watchdog stays off during the short wait. CCameraZep_PlayMovieTimerCB arms it again
    // once the player exists.
    CCameraZep_CancelTimer(pMe, CAMT_WATCHDOG_LONG);
    Show(pMe, CCameraZep_MediaFileName(pMe), "The movie will now play");
    // CCameraZep_InteractiveClear cancels this timer by the same callback and object pointer, so
    // the two calls must keep matching arguments.
    ISHELL_SetTimer(pMe->base.pIShell, kPlayDelayMs, CCameraZep_PlayMovieTimerCB, pMe);
    return;
  }
  RESTORE_AND_FAIL(pMe, (pMe->dwFlags & CAMF_PAUSED)
                            ? "Resume callback not received. Resume() unsupported"
                            : "Pause callback not received. Pause() unsupported");
}

}  // namespace

// The six entry points differ only in slot, name, mode and engine. The number after the name
// becomes bDAM: 0 for the FCM case, 1 for the DAM case of each pair.
void InteractivePreviewPauseStopFCM(ZepExtObject* p) {
  RunInteractive(p, 102, "InteractivePreviewPauseStopFCM", 0,
                 CCameraZep_InteractivePreviewPauseStop);
}
void InteractivePreviewPauseStopDAM(ZepExtObject* p) {
  RunInteractive(p, 103, "InteractivePreviewPauseStopDAM", 1,
                 CCameraZep_InteractivePreviewPauseStop);
}
void InteractiveRecordSnapshotFCM(ZepExtObject* p) {
  RunInteractive(p, 104, "InteractiveRecordSnapshotFCM", 0, CCameraZep_InteractiveRecordSnapshot);
}
void InteractiveRecordSnapshotDAM(ZepExtObject* p) {
  RunInteractive(p, 105, "InteractiveRecordSnapshotDAM", 1, CCameraZep_InteractiveRecordSnapshot);
}
void InteractiveRecordMoviePauseResumeFCM(ZepExtObject* p) {
  RunInteractive(p, 106, "InteractiveRecordMoviePauseResumeFCM", 0,
                 CCameraZep_InteractiveRecordMovie);
}
void InteractiveRecordMoviePauseResumeDAM(ZepExtObject* p) {
  RunInteractive(p, 107, "InteractiveRecordMoviePauseResumeDAM", 1,
                 CCameraZep_InteractiveRecordMovie);
}

// The engine is entered again for each event and keeps its progress in the test object. A null
// cbState.pfnNotify marks the first call, which sets up the camera and returns; later calls pass
// through CommonRules and then act on the last notification.
void CCameraZep_InteractivePreviewPauseStop(void* pData) {
  CameraTestObject* pMe = CamObj(pData);
  IZEPLOG* log = CamLog(pMe);
  CCameraZep_SetTimer(pMe, CAMT_WATCHDOG_LONG);
  if (!pMe->cbState.pfnNotify) {
    CCameraZep_StartTestCase(pMe, pMe->nSlot, pMe->pszCaseName,
                             CCameraZep_InteractivePreviewPauseStop, 0);
    // A notification left from an earlier case would be matched by CommonRules on the first
    // re-entry, so the record starts zeroed.
    MEMSET(&pMe->lastNotify, 0, sizeof pMe->lastNotify);
    const int r = CCameraZep_CreateCamera(pMe, 1);
    if (r != SUCCESS) return CCameraZep_Fail(pMe, "ERROR: ICamera creation failed [%d]", r);
    if (pMe->bDAM && CCameraZep_SetDAM(pMe) != SUCCESS) {
      return RESTORE_AND_FAIL(pMe, "Changing DAM/FCM Mode Failed");
    }
    // While a rotation is pending, the prompt and bKeyWait are left to CommonRules, which sets
    // them when the encode rotation completes.
    if (!ResetRotations(pMe)) return;
    Show(pMe, "Preview", kPreviewPrompt);
    pMe->bKeyWait = TRUE;
    return;
  }
  if (CommonRules(pMe, kPreviewPrompt, "Preview", PreviewSelected)) return;
  const KivCameraNotify& n = pMe->lastNotify;
  // Each status arms the timer for the next step: START leads to the pause, PAUSE to the resume,
  // RESUME to the stop, and DONE judges the flags collected on the way.
  switch (n.nStatus) {
    case CAM_STATUS_START:
      Show(pMe, "Preview", "Preview pauses in few seconds...");
      CCameraZep_SetTimer(pMe, CAMT_PAUSE_RESUME);
      return;
    case CAM_STATUS_PAUSE: {
      pMe->dwFlags |= CAMF_PAUSED;
      // The preview is already paused here, so this second pause must be refused with EBADSTATE.
      // The same holds for the second resume in the next case.
      const int r = ICAMERA_Pause(pMe->pCamera, 1);
      if (r != EBADSTATE) return CCameraZep_Fail(pMe, "ERROR: EBADSTATE not returned [%d]", r);
      IZEPLOG_Log(log, "SUCCESS: Pause() during pause.");
      Show(pMe, "Preview", "Paused: Preview resumes in few seconds...");
      CCameraZep_SetTimer(pMe, CAMT_PAUSE_RESUME_3S);
      return;
    }
    case CAM_STATUS_RESUME: {
      pMe->dwFlags |= CAMF_RESUMED;
      const int r = ICAMERA_Pause(pMe->pCamera, 0);
      if (r != EBADSTATE) return CCameraZep_Fail(pMe, "ERROR: EBADSTATE not returned [%d]", r);
      IZEPLOG_Log(log, "SUCCESS: Resume() during resume.");
      CCameraZep_SetTimer(pMe, CAMT_STOP_3S);
      return;
    }
    case CAM_STATUS_FRAME: {
      IBmp* frame = nullptr;
      // A success code with a null frame fails as well, since DrawOutlined and the release below
      // both need a real bitmap.
      if (ICAMERA_GetFrame(pMe->pCamera, &frame) != SUCCESS || !frame) {
        return CCameraZep_Fail(pMe, "ERROR: Frame not returned");
      }
      DrawOutlined(pMe, frame, 20, 120, TRUE);
      // The case owns the frame it fetched and gives it up once drawn; without this each frame
      // notification would leak one bitmap.
      IBMP_Release(frame);
      pMe->dwFlags |= CAMF_PROGRESS;
      return;
    }
    case CAM_STATUS_DONE:
      ClearScreen(pMe);
      // A reported error is checked before the flags. It then gets its own message even when one
      // of the two callbacks is missing as a result.
      if (pMe->dwFlags & CAMF_FAILED)
        return CCameraZep_Fail(pMe, "ERROR: Pause/Resume retuned error.");
      if ((pMe->dwFlags & (CAMF_PAUSED | CAMF_RESUMED)) == (CAMF_PAUSED | CAMF_RESUMED)) {
        Show(pMe, "Preview",
             pMe->bDAM ? "Camera preview pause & resume?"
                       : "Camera preview pause & resume in red box?");
        pMe->bPostProcess = FALSE;
        return CCameraZep_EndTestCase(pMe, 0);
      }
      return CCameraZep_Fail(pMe, (pMe->dwFlags & CAMF_PAUSED)
                                      ? "ERROR: Resume callback not received."
                                      : "ERROR: Pause callback not received.");
    case CAM_STATUS_FAIL:
    case CAM_STATUS_ABORT:
      return CCameraZep_Fail(pMe, "ERROR: Preview aborted.");
    default:
      return;
  }
}

// The snapshot passes through two commands: CAM_CMD_START reports the capture and
// CAM_CMD_ENCODESNAPSHOT the encoding. After a good encoding the work moves to timers and
// callbacks that load the file, draw it and ask the question. Notifications for other commands
// only re-arm the watchdog.
void CCameraZep_InteractiveRecordSnapshot(void* pData) {
  CameraTestObject* pMe = CamObj(pData);
  CCameraZep_SetTimer(pMe, CAMT_WATCHDOG_LONG);
  if (!pMe->cbState.pfnNotify) {
    CCameraZep_StartTestCase(pMe, pMe->nSlot, pMe->pszCaseName,
                             CCameraZep_InteractiveRecordSnapshot, 1);
    MEMSET(&pMe->lastNotify, 0, sizeof pMe->lastNotify);
    const int r = CCameraZep_CreateCamera(pMe, 1);
    // CAM_PENDING is not a failure here: set-up goes on, and parameter completions arriving before
    // SELECT are taken by CommonRules.
    if (r != SUCCESS && r != CAM_PENDING) {
      return CCameraZep_Fail(pMe, "ERROR: CCameraZep_CreateCamera failed [%d]", r);
    }
    if (pMe->bDAM && CCameraZep_SetDAM(pMe) != SUCCESS) {
      return RESTORE_AND_FAIL(pMe, "Changing DAM/FCM Mode Failed");
    }
    if (!ResetRotations(pMe)) return;
    Show(pMe, "Preview", kSnapshotPrompt);
    pMe->bKeyWait = TRUE;
    return;
  }
  if (CommonRules(pMe, kSnapshotPrompt, CCameraZep_MediaFileName(pMe), SnapshotSelected)) return;
  const KivCameraNotify& n = pMe->lastNotify;
  const char* file = CCameraZep_MediaFileName(pMe);
  if (n.nCmd == CAM_CMD_START) {
    if (n.nSubCmd != CAM_MODE_SNAPSHOT) {
      return CCameraZep_Fail(pMe, "ERROR: Wrong nSubCmd in RecordSnapshot callback.");
    }
    switch (n.nStatus) {
      case CAM_STATUS_START:
        // CAMF_STARTED and CAMF_DONE enforce the order of callbacks. The end of the capture fails
        // without the first, and the end of the encoding fails without the second.
        pMe->dwFlags |= CAMF_STARTED;
        Show(pMe, file, "Snapshot capture start...");
        if (!CCameraZep_CheckMode(pMe, CAM_MODE_SNAPSHOT, 0)) {
          return CCameraZep_Fail(pMe, "ERROR: Mode is NOT Snapshot");
        }
        // The result is not needed: a request that was not refused has already failed the case,
        // and nothing follows in this call.
        CaptureRefusesRequests(pMe);
        return;
      case CAM_STATUS_DONE:
        pMe->dwFlags |= CAMF_DONE;
        if (!(pMe->dwFlags & CAMF_STARTED))
          return CCameraZep_Fail(pMe, "ERROR: No START callback.");
        // The camera must be back in the ready mode as soon as the capture ends, although the
        // encoding is still to be reported.
        if (!CCameraZep_CheckMode(pMe, CAM_MODE_READY, 0)) {
          return CCameraZep_Fail(pMe, "ERROR: Mode is NOT Snapshot");
        }
        Show(pMe, file, "Recorded. Now, encoding...");
        return;
      case CAM_STATUS_FAIL:
      case CAM_STATUS_ABORT:
        return CCameraZep_Fail(pMe, "ERROR: RecordSnapshot aborted.");
      default:
        return SnapshotStatusFailure(pMe, n.nStatus);
    }
  }
  if (n.nCmd == CAM_CMD_ENCODESNAPSHOT) {
    switch (n.nStatus) {
      case CAM_STATUS_DONE:
        if (!(pMe->dwFlags & CAMF_DONE)) return CCameraZep_Fail(pMe, "ERROR: Record failed.");
        if (!CCameraZep_CheckMode(pMe, CAM_MODE_READY, 0)) {
          return CCameraZep_Fail(pMe, "ERROR: Mode is NOT Ready");
        }
        Show(pMe, file, "RecSnapshot Successful. Now display...");
        CCameraZep_SetTimer(pMe, CAMT_LOAD_SNAPSHOT);
        return;
      case CAM_STATUS_FAIL:
        // For a failed encoding pData carries an error number rather than an address, so it is
        // converted through intptr_t and not dereferenced.
        return CCameraZep_Fail(pMe, "ERROR: Encode failed %d.",
                               static_cast<int>(reinterpret_cast<intptr_t>(n.pData)));
      case CAM_STATUS_ABORT:
        return CCameraZep_Fail(pMe, "ERROR: Encode aborted.");
      default:
        return SnapshotStatusFailure(pMe, n.nStatus);
    }
  }
}

void CCameraZep_LoadSnapshotTimerCB(void* pData) {
  CameraTestObject* pMe = CamObj(pData);
  // The case may have ended before the timer fired; loading then would leave an image in the
  // object after the clean-up.
  if (!CCameraZep_CaseRunning(pMe)) return;
  // The image goes into the object before the notification is requested, so
  // CCameraZep_InteractiveClear can release it if the case ends while it is still loading.
  SnapImage(pMe) = ISHELL_LoadImage(pMe->base.pIShell, pMe->szFile, 0, 0);
  if (!SnapImage(pMe))
    return CCameraZep_Fail(pMe, "ERROR: ISHELL_LoadImage returned NULL pointer.");
  IIMAGE_Notify(SnapImage(pMe), CCameraZep_SnapshotImageCB, pMe);
}

void CCameraZep_SnapshotImageCB(void* pUser, IImage*, KivImageInfo*, int nErr) {
  CameraTestObject* pMe = CamObj(pUser);
  // The null test on the stored image also stops a repeated notification: the first successful one
  // releases the image and clears the field.
  if (!pMe || !CCameraZep_CaseRunning(pMe) || !SnapImage(pMe)) return;
  // The image is not released on this path. It stays in the object for
  // CCameraZep_InteractiveClear.
  if (nErr != SUCCESS)
    return CCameraZep_Fail(pMe, "ERROR: Snapshot loading failed, nErr = %d", nErr);
  IIMAGE_Draw(SnapImage(pMe), pMe->displayRect.x, pMe->displayRect.y);
  IIMAGE_Release(SnapImage(pMe));
  SnapImage(pMe) = nullptr;
  if (IDisplay* d = pMe->base.pIDisplay) IDISPLAY_UpdateEx(d, TRUE);
  // The question comes from a further timer, so the picture is on the screen before Show writes
  // its text.
  CCameraZep_SetTimer(pMe, CAMT_ASK_SNAPSHOT);
}

void CCameraZep_AskSnapshotTimerCB(void* pData) {
  CameraTestObject* pMe = CamObj(pData);
  if (!CCameraZep_CaseRunning(pMe)) return;
  Show(pMe, CCameraZep_MediaFileName(pMe), "Snapshot displayed?");
  pMe->bPostProcess = FALSE;
  CCameraZep_EndTestCase(pMe, 0);
}

// Set-up and re-entry work as in the preview engine, but a good recording does not end the case:
// MovieDone hands it on to the playback, and the question is asked when the player reports the
// end.
void CCameraZep_InteractiveRecordMovie(void* pData) {
  CameraTestObject* pMe = CamObj(pData);
  CCameraZep_SetTimer(pMe, CAMT_WATCHDOG_LONG);
  if (!pMe->cbState.pfnNotify) {
    CCameraZep_StartTestCase(pMe, pMe->nSlot, pMe->pszCaseName, CCameraZep_InteractiveRecordMovie,
                             1);
    MEMSET(&pMe->lastNotify, 0, sizeof pMe->lastNotify);
    const int r = CCameraZep_CreateCameraForMovie(pMe, 1);
    if (r != SUCCESS && r != CAM_PENDING) {
      CCameraZep_CancelTimer(pMe, CAMT_WATCHDOG_LONG);
      return CCameraZep_Fail(pMe, "ERROR: ICamera creation failed [%d]", r);
    }
    if (pMe->bDAM && CCameraZep_SetDAM(pMe) != SUCCESS) {
      CCameraZep_CancelTimer(pMe, CAMT_WATCHDOG_LONG);
      return CCameraZep_Fail(pMe, "Changing DAM/FCM Mode Failed");
    }
    if (!ResetRotations(pMe)) return;
    Show(pMe, "Preview", kMoviePrompt);
    pMe->bKeyWait = TRUE;
    return;
  }
  if (CommonRules(pMe, kMoviePrompt, CCameraZep_MediaFileName(pMe), MovieSelected)) return;
  const KivCameraNotify& n = pMe->lastNotify;
  const char* file = CCameraZep_MediaFileName(pMe);
  IZEPLOG* log = CamLog(pMe);
  // Past CommonRules a notification must belong to the movie mode, whatever its status. Checking
  // this first keeps a status from another mode from setting the pause or resume flags.
  if (n.nSubCmd != CAM_MODE_MOVIE) {
    return RESTORE_AND_FAIL(pMe, "ERROR: Wrong nSubCmd in RecordMovie callback.");
  }
  switch (n.nStatus) {
    case CAM_STATUS_START:
      Show(pMe, file, "Rec movie pauses in few seconds...");
      CCameraZep_SetTimer(pMe, CAMT_PAUSE_RESUME_3S);
      return;
    case CAM_STATUS_PAUSE: {
      pMe->dwFlags |= CAMF_PAUSED;
      const int r = ICAMERA_Pause(pMe->pCamera, 1);
      if (r != EBADSTATE) return RESTORE_AND_FAIL(pMe, "ERROR: EBADSTATE not returned [%d]", r);
      IZEPLOG_Log(log, "SUCCESS: Pause() during pause.");
      ClearScreen(pMe);
      Show(pMe, file, "Paused: Rec movie resumes in few seconds...");
      CCameraZep_SetTimer(pMe, CAMT_PAUSE_RESUME_3S);
      return;
    }
    case CAM_STATUS_RESUME: {
      pMe->dwFlags |= CAMF_RESUMED;
      Show(pMe, file, "Rec movie resumed...");
      const int r = ICAMERA_Pause(pMe->pCamera, 0);
      if (r != EBADSTATE) return RESTORE_AND_FAIL(pMe, "ERROR: EBADSTATE not returned [%d]", r);
      IZEPLOG_Log(log, "SUCCESS: Resume() during resume.");
      CCameraZep_SetTimer(pMe, CAMT_STOP_3S);
      return;
    }
    case CAM_STATUS_FRAME: {
      // In the DAM case a frame notification is itself an error, so it fails before the frame is
      // fetched.
      if (pMe->bDAM) {
        return RESTORE_AND_FAIL(pMe, "ERROR: Frame Callback Recieved in Direct Access Mode");
      }
      IBmp* frame = nullptr;
      if (ICAMERA_GetFrame(pMe->pCamera, &frame) != SUCCESS || !frame) {
        return CCameraZep_Fail(pMe, "ERROR: Frame not returned");
      }
      DrawOutlined(pMe, frame, pMe->displayRect.x, pMe->displayRect.y, TRUE);
      IBMP_Release(frame);
      pMe->dwFlags |= CAMF_PROGRESS;
      return;
    }
    case CAM_STATUS_DONE:
      return MovieDone(pMe);
    case CAM_STATUS_FAIL:
    case CAM_STATUS_ABORT:
      CCameraZep_CancelTimer(pMe, CAMT_WATCHDOG_LONG);
      return CCameraZep_Fail(pMe, "ERROR: Record movie aborted.");
    default:
      return;
  }
}

void CCameraZep_PlayMovieTimerCB(void* pData) {
  CameraTestObject* pMe = CamObj(pData);
  if (!CCameraZep_CaseRunning(pMe)) return;
  IZEPLOG* log = CamLog(pMe);
  IMediaUtil* util = nullptr;
  // The utility object is needed only to create the player. A success code with a null pointer is
  // caught separately, with its own log text.
  int r =
      ISHELL_CreateInstance(pMe->base.pIShell, KIVCLSID_MEDIAUTIL, reinterpret_cast<void**>(&util));
  if (r != SUCCESS) {
    IZEPLOG_Log(log, "Failed to create IMediaUtil object");
    return CCameraZep_Fail(pMe, "ERROR:Test aborted.");
  }
  if (!util) {
    IZEPLOG_Log(log, "pIMediaUtil is NULL");
    return CCameraZep_Fail(pMe, "ERROR:Test aborted.");
  }
  KivMediaData md{MMD_FILE_NAME, pMe->szFile, 0};
  // The player is written straight into the object's field, where the notification callback and
  // CCameraZep_InteractiveClear find it.
  r = IMEDIAUTIL_CreateMedia(util, &md, &PlayMedia(pMe));
  // Released before the result is looked at, so success and failure both give it up.
  IMEDIAUTIL_Release(util);
  if (r != SUCCESS) {
    // Whatever a failed call left in the field must not look like a player, or
    // CCameraZep_InteractiveClear would stop and release it.
    PlayMedia(pMe) = nullptr;
    IZEPLOG_Printf(log, "Failed in IMEDIAUTIL_CreateMedia. nErr=%d", r);
    return CCameraZep_Fail(pMe, "ERROR:Test aborted.");
  }
  // The playback is bounded too: every media notification re-arms the watchdog.
  CCameraZep_SetTimer(pMe, CAMT_WATCHDOG_LONG);
  IMEDIA_SetMediaParm(PlayMedia(pMe), MM_PARM_FRAME, 1, 0);
  // Registered before the start so that the first notifications of the playback are not lost.
  IMEDIA_RegisterNotify(PlayMedia(pMe), CCameraZep_PlaybackNotifyCB, pMe);
  IMEDIA_Play(PlayMedia(pMe));
}

void CCameraZep_PlaybackNotifyCB(void* pUser, KivMediaNotify* pNotify) {
  CameraTestObject* pMe = CamObj(pUser);
  // A notification that arrives after the case ended or after the player was released is dropped.
  // The field is null from the release on, which makes it the test for a live player.
  if (!pMe || !pNotify || !CCameraZep_CaseRunning(pMe) || !PlayMedia(pMe)) return;
  // Re-armed before the command is examined, so notifications for commands other than MM_CMD_PLAY
  // also count as a sign of life.
  CCameraZep_SetTimer(pMe, CAMT_WATCHDOG_LONG);
  if (pNotify->nCmd != MM_CMD_PLAY) return;
  switch (pNotify->nStatus) {
    case MM_STATUS_DONE:
      IMEDIA_Stop(PlayMedia(pMe));
      IMEDIA_Release(PlayMedia(pMe));
      // Cleared before the case ends, so CCameraZep_InteractiveClear does not stop and release the
      // same player again.
      PlayMedia(pMe) = nullptr;
      ClearScreen(pMe);
      Show(pMe, CCameraZep_MediaFileName(pMe),
           pMe->bDAM ? "Did you see the preview? Did the preview pause? Did the movie have a "
                       "section not recorded b/c of pause?"
                     : "Was the preview in red box? Did the preview pause? Did the movie have a "
                       "section not recorded b/c of pause?");
      CCameraZep_RestoreDAM(pMe);
      pMe->bPostProcess = FALSE;
      CCameraZep_EndTestCase(pMe, 0);
      return;
    // The player stays in its field here, as it does after a failed frame below;
    // CCameraZep_InteractiveClear stops and releases it.
    case MM_STATUS_ABORT:
      IZEPLOG_Log(CamLog(pMe), "Media player returned MM_STATUS_ABORT");
      return CCameraZep_Fail(pMe, "ERROR:Test aborted.");
    case MM_STATUS_FRAME: {
      IBmp* frame = nullptr;
      if (IMEDIA_GetFrame(PlayMedia(pMe), &frame) != SUCCESS || !frame) {
        return CCameraZep_Fail(pMe, "IMEDIA_GetFrame() failed");
      }
      // Passes FALSE as the update argument, where the camera frames pass TRUE.
      DrawOutlined(pMe, frame, pMe->displayRect.x, pMe->displayRect.y, FALSE);
      IBMP_Release(frame);
      pMe->dwFlags |= CAMF_PROGRESS;
      return;
    }
    default:
      return;
  }
}

// Gives up what the case may still hold, at whatever step it ended. Fields are set to null after
// the release, so a second call, or one after a normal finish, finds nothing to release.
void CCameraZep_InteractiveClear(CameraTestObject* pMe) {
  ISHELL_CancelTimer(pMe->base.pIShell, CCameraZep_PlayMovieTimerCB, pMe);
  if (SnapImage(pMe)) {
    IIMAGE_Release(SnapImage(pMe));
    SnapImage(pMe) = nullptr;
  }
  if (PlayMedia(pMe)) {
    // The player may still be running when the case is cut short, by the watchdog for instance, so
    // it is stopped before the reference goes.
    IMEDIA_Stop(PlayMedia(pMe));
    IMEDIA_Release(PlayMedia(pMe));
    PlayMedia(pMe) = nullptr;
  }
}
