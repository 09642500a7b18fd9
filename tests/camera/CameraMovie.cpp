// The preview pause/resume cases (slots 22 and 34) and the movie cases (slots 23-33 and 35):
// recording to a file or a buffer, in DAM, with the frame timestamp on or off, as a postcard,
// paused and resumed, and the refused DAM switch while recording.
#include "CameraTest.h"

namespace {

// A pause/resume case ends 120 s after its start whatever the camera sends in the meantime.
constexpr int32_t kPauseResumeBoundMs = 120000;

// Puts the access mode back before the verdict, since the case may be over once CCameraZep_Fail
// has run. It is one comma expression, so it can stand after `return` in a void method. pMe is
// evaluated twice, so pass a plain pointer. The arguments must begin with the format string.
#define RESTORE_AND_FAIL(pMe, ...) (CCameraZep_RestoreDAM(pMe), CCameraZep_Fail((pMe), __VA_ARGS__))

// Without a display object this does nothing, so a case still reaches its verdict on a device that
// has none.
void ClearScreen(CameraTestObject* pMe) {
  if (IDisplay* d = pMe->base.pIDisplay) {
    IDISPLAY_DrawRect(d, nullptr, 0xFFFFFFFFu, 0xFFFFFFFFu, KIV_DRAWRECT_FILL);
  }
}

// Fetches the current frame and draws it at the display rectangle's origin; false when the
// camera gives none.
bool DrawFrame(CameraTestObject* pMe) {
  IBmp* frame = nullptr;
  // A success code with a null frame counts as no frame, so the blit and the release below can
  // rely on a real bitmap.
  if (ICAMERA_GetFrame(pMe->pCamera, &frame) != SUCCESS || !frame) return false;
  if (IDisplay* d = pMe->base.pIDisplay) {
    IDISPLAY_BitBlt(d, pMe->displayRect.x, pMe->displayRect.y, pMe->displaySize.cx,
                    pMe->displaySize.cy, frame, 0, 0, KIV_ROP_COPY);
    IDISPLAY_Update(d);
  }
  // The fetched frame is released here on both paths, with a display or without one, once the blit
  // has used it.
  IBMP_Release(frame);
  // Set for a frame that was fetched, even if there was no display to draw it on.
  // CCameraZep_RecordMovie asks for this flag at DONE as proof that frames arrived.
  pMe->dwFlags |= CAMF_PROGRESS;
  return true;
}

// Builds the line in szMsg, which each call overwrites and which cuts a long text at its size.
// Title "Preview" and text "Preview resumes" give "<Preview>: Preview resumes" and a newline.
void Show(CameraTestObject* pMe, const char* title, const char* text) {
  SNPRINTF(pMe->szMsg, sizeof pMe->szMsg, "<%s>: %s\n", title, text);
  ZepExt_ShowText(&pMe->base, pMe->szMsg);
}

// The verdict of a pause/resume case at its DONE, once the screen is cleared. The flags the
// pause/resume timer set for an unsupported pause or resume come first.
void JudgePauseResume(CameraTestObject* pMe, bool restore) {
  if (restore) CCameraZep_RestoreDAM(pMe);
  if (pMe->dwFlags & CAMF_PAUSE_UNSUPPORTED) {
    return CCameraZep_Unsupported(pMe, "Pause() API unsupported");
  }
  if (pMe->dwFlags & CAMF_RESUME_UNSUPPORTED) {
    return CCameraZep_Unsupported(pMe, "Resume() API unsupported");
  }
  if (pMe->dwFlags & CAMF_FAILED) return CCameraZep_Fail(pMe, "Pause/Resume retuned error.");
  // Comparing with the whole mask demands both bits. A plain non-zero test would pass a case that
  // paused and did not resume.
  if ((pMe->dwFlags & (CAMF_PAUSED | CAMF_RESUMED)) == (CAMF_PAUSED | CAMF_RESUMED)) {
    return CCameraZep_EndTestCase(pMe, 0);
  }
  // A missing callback is reported as unsupported, not as failed. With PAUSED set and RESUMED
  // clear the resume gets the blame; with PAUSED clear it is the pause, whatever RESUMED says.
  CCameraZep_Unsupported(pMe, (pMe->dwFlags & CAMF_PAUSED)
                                  ? "Resume callback not received. Resume() unsupported"
                                  : "Pause callback not received. Pause() unsupported");
}

// Stores the slot, name and DAM choice before the engine runs, because its first pass reads them
// to create the camera, choose the kind of request and start the test case. The engine is called
// directly once; from then on it is entered for notifications.
void RunMovieCase(ZepExtObject* pObj, int16_t slot, const char* name, uint8_t dam,
                  PFNCAMCASE engine) {
  CameraTestObject* pMe = CamObj(pObj);
  pMe->nSlot = slot;
  pMe->pszCaseName = name;
  pMe->bDAM = dam;
  engine(pMe);
}

// The movie's creation result: true to go on.
bool MovieCreated(CameraTestObject* pMe, int r, bool creationText) {
  if (r == EUNSUPPORTED) {
    CCameraZep_Unsupported(pMe, "CCameraZep_CreateCameraForMovie returned EUNSUPPORTED.");
    return false;
  }
  if (r != SUCCESS && r != CAM_PENDING) {
    if (creationText) {
      CCameraZep_Fail(pMe, "ICamera creation failed [%d]", r);
    } else {
      CCameraZep_Fail(pMe, "CCameraZep_CreateCameraForMovie failed [%d]", r);
    }
    return false;
  }
  return true;
}

// With bDAM at 0 the first test settles it and the access mode is not touched. If switching fails,
// the mode is restored before the failure is reported, and the caller has only to return.
bool DamOnForMovie(CameraTestObject* pMe) {
  if (!pMe->bDAM || CCameraZep_SetDAM(pMe) == SUCCESS) return true;
  CCameraZep_RestoreDAM(pMe);
  CCameraZep_Fail(pMe, "Changing DAM/FCM Mode Failed");
  return false;
}

// Three more recording requests while recording must all be refused with EBADSTATE.
bool SecondRecordRefused(CameraTestObject* pMe, bool restore) {
  for (int i = 0; i < 3; ++i) {
    const int r = ICAMERA_RecordMovie(pMe->pCamera);
    // SUCCESS is as wrong as any other code here, because it would mean that a second recording
    // was accepted on top of the first.
    if (r != EBADSTATE) {
      // Callers that pass true have changed the access mode themselves, so it has to go back
      // before the verdict.
      if (restore) CCameraZep_RestoreDAM(pMe);
      CCameraZep_Fail(pMe, "EBADSTATE not returned [%d]", r);
      return false;
    }
  }
  IZEPLOG_Log(CamLog(pMe), "SUCCESS: RecordMovie() in Movie Mode test.");
  return true;
}

// A frame of a recording: in DAM none may come; otherwise it is drawn.
void MovieFrame(CameraTestObject* pMe) {
  if (pMe->bDAM) {
    return RESTORE_AND_FAIL(pMe, "ERROR: Frame Callback Recieved in Direct Access Mode");
  }
  if (!DrawFrame(pMe)) CCameraZep_Fail(pMe, "Frame not returned");
}

}  // namespace

// Fires once, kPauseResumeBoundMs after set-up. The watchdog is set at each entry of an engine, so
// a camera that keeps sending frames could hold it off; this timer is not renewed by notifications
// and still ends the case.
void CCameraZep_CaseBoundCB(void* pData) {
  CameraTestObject* pMe = CamObj(pData);
  // The timer may fire when its case is already over. Without both tests it could then fail a case
  // that has its verdict, or one that has not been set up.
  if (!CCameraZep_CaseRunning(pMe) || !pMe->cbState.pfnNotify) return;
  CCameraZep_Fail(pMe, "Test Timed out");
}

void PreviewPauseResume(ZepExtObject* pObj) {
  CameraTestObject* pMe = CamObj(pObj);
  pMe->nSlot = 22;
  pMe->pszCaseName = "PreviewPauseResume";
  CCameraZep_PreviewPauseResume(pMe);
}

// Works in two passes told apart by pfnNotify. While it is null the camera is created and the
// preview started; later entries read lastNotify. The expected path is START, timer, PAUSE, timer,
// RESUME, stop timer, DONE, and each step arms the timer that brings the next one.
void CCameraZep_PreviewPauseResume(void* pData) {
  CameraTestObject* pMe = CamObj(pData);
  CCameraZep_SetTimer(pMe, CAMT_WATCHDOG);
  if (!pMe->cbState.pfnNotify) {
    CCameraZep_StartTestCase(pMe, 22, "PreviewPauseResume", CCameraZep_PreviewPauseResume, 2);
    ISHELL_SetTimer(pMe->base.pIShell, kPauseResumeBoundMs, CCameraZep_CaseBoundCB, pMe);
    int r = CCameraZep_CreateCamera(pMe, 1);
    if (r != SUCCESS) return CCameraZep_Fail(pMe, "ICamera creation failed [%d]", r);
    r = ICAMERA_Preview(pMe->pCamera);
    if (r != SUCCESS) CCameraZep_Fail(pMe, "Preview failed [%d]", r);
    return;
  }
  const KivCameraNotify& n = pMe->lastNotify;
  // Notifications for other commands, such as a parameter that was set, say nothing about the
  // preview and are dropped.
  if (n.nCmd != CAM_CMD_START) return;
  // The mode is checked on START alone here; the DAM variant checks it on each START-command
  // notification.
  if (n.nStatus == CAM_STATUS_START && n.nSubCmd != CAM_MODE_PREVIEW) {
    return CCameraZep_Fail(pMe, "Wrong nSubCmd in Preview callback.");
  }
  switch (n.nStatus) {
    case CAM_STATUS_START:
      // The same timer is armed on START and again on PAUSE: the first time it leads to the pause,
      // the second time to the resume.
      CCameraZep_SetTimer(pMe, CAMT_PAUSE_RESUME);
      return;
    case CAM_STATUS_FRAME:
      if (!DrawFrame(pMe)) CCameraZep_Fail(pMe, "Frame not returned");
      return;
    case CAM_STATUS_PAUSE: {
      pMe->dwFlags |= CAMF_PAUSED;
      // Pausing a paused preview must be refused with EBADSTATE. SUCCESS fails the case too, since
      // the camera would have accepted a request that makes no sense in its state.
      const int r = ICAMERA_Pause(pMe->pCamera, 1);
      if (r != EBADSTATE) return CCameraZep_Fail(pMe, "EBADSTATE not returned [%d]", r);
      IZEPLOG_Log(CamLog(pMe), "SUCCESS: Pause() during pause.");
      CCameraZep_SetTimer(pMe, CAMT_PAUSE_RESUME);
      return;
    }
    case CAM_STATUS_RESUME: {
      pMe->dwFlags |= CAMF_RESUMED;
      const int r = ICAMERA_Pause(pMe->pCamera, 0);
      if (r != EBADSTATE) return CCameraZep_Fail(pMe, "EBADSTATE not returned [%d]", r);
      IZEPLOG_Log(CamLog(pMe), "SUCCESS: Resume() during resume.");
      // Armed after the refused resume has been checked, so a failed check does not leave a stop
      // on its way.
      CCameraZep_SetTimer(pMe, CAMT_STOP_SHORT);
      return;
    }
    case CAM_STATUS_DONE:
      // The screen is cleared first because the verdict below may end the case, and the last frame
      // would otherwise stay on it.
      ClearScreen(pMe);
      return JudgePauseResume(pMe, false);
    case CAM_STATUS_FAIL:
    case CAM_STATUS_ABORT:
      return CCameraZep_Fail(pMe, "Preview aborted.");
    default:
      return;
  }
}

void PreviewPauseResume_InDAM(ZepExtObject* pObj) {
  CameraTestObject* pMe = CamObj(pObj);
  pMe->nSlot = 34;
  pMe->pszCaseName = "PreviewPauseResume_InDAM";
  CCameraZep_PreviewPauseResumeInDAM(pMe);
}

// Follows the same two passes as CCameraZep_PreviewPauseResume, but the camera draws straight to
// the screen, so no frame may be delivered and text takes the place of pictures. Once DAM is on,
// each way out has to restore it, through RESTORE_AND_FAIL or by hand on success.
void CCameraZep_PreviewPauseResumeInDAM(void* pData) {
  CameraTestObject* pMe = CamObj(pData);
  CCameraZep_SetTimer(pMe, CAMT_WATCHDOG);
  if (!pMe->cbState.pfnNotify) {
    CCameraZep_StartTestCase(pMe, 34, "PreviewPauseResume_InDAM",
                             CCameraZep_PreviewPauseResumeInDAM, 1);
    ISHELL_SetTimer(pMe->base.pIShell, kPauseResumeBoundMs, CCameraZep_CaseBoundCB, pMe);
    int r = CCameraZep_CreateCamera(pMe, 1);
    if (r != SUCCESS) return CCameraZep_Fail(pMe, "ICamera creation failed [%d]", r);
    intptr_t v = 0;
    KivCameraDamRecord rec{0, 0};
    r = ICAMERA_GetParm(pMe->pCamera, CAM_PARM_LCD_DIRECT_ACCESS, &v, &rec);
    // An unsupported query is not an error at this point: bDAMDefault is left as it was and
    // CCameraZep_SetDAM decides below. Other codes end the case, because there would be no known
    // mode to go back to.
    if (r == SUCCESS) {
      pMe->bDAMDefault = static_cast<uint8_t>(v);
    } else if (r != EUNSUPPORTED) {
      IZEPLOG_Log(CamLog(pMe), "Direct Access Mode Fetch Failed");
      return CCameraZep_Fail(pMe, "Get Parm failed [%d]", r);
    }
    if (CCameraZep_SetDAM(pMe) != SUCCESS) return CCameraZep_Fail(pMe, "Set And Check DAM Failed");
    r = ICAMERA_Preview(pMe->pCamera);
    // From here on DAM is switched on, so failures go through the macro and no longer through
    // CCameraZep_Fail alone.
    if (r != SUCCESS) RESTORE_AND_FAIL(pMe, "Preview failed [%d]", r);
    return;
  }
  const KivCameraNotify& n = pMe->lastNotify;
  if (n.nCmd != CAM_CMD_START) return;
  if (n.nSubCmd != CAM_MODE_PREVIEW)
    return RESTORE_AND_FAIL(pMe, "Wrong nSubCmd in Preview callback.");
  switch (n.nStatus) {
    case CAM_STATUS_START:
      Show(pMe, "Preview", "Preview pauses in few seconds...");
      CCameraZep_SetTimer(pMe, CAMT_PAUSE_RESUME);
      return;
    case CAM_STATUS_PAUSE: {
      pMe->dwFlags |= CAMF_PAUSED;
      const int r = ICAMERA_Pause(pMe->pCamera, 1);
      if (r != EBADSTATE) return RESTORE_AND_FAIL(pMe, "EBADSTATE not returned [%d]", r);
      IZEPLOG_Log(CamLog(pMe), "SUCCESS: Pause() during pause.");
      Show(pMe, "Preview", "Paused: Preview resumes in few seconds...");
      CCameraZep_SetTimer(pMe, CAMT_PAUSE_RESUME);
      return;
    }
    case CAM_STATUS_RESUME: {
      pMe->dwFlags |= CAMF_RESUMED;
      const int r = ICAMERA_Pause(pMe->pCamera, 0);
      if (r != EBADSTATE) return RESTORE_AND_FAIL(pMe, "EBADSTATE not returned [%d]", r);
      IZEPLOG_Log(CamLog(pMe), "SUCCESS: Resume() during resume.");
      CCameraZep_SetTimer(pMe, CAMT_STOP);
      return;
    }
    case CAM_STATUS_FRAME:
      return RESTORE_AND_FAIL(pMe, "Frame Callback Received in Direct Access Mode");
    case CAM_STATUS_DONE:
      ClearScreen(pMe);
      // The flags for an unsupported pause or resume are not consulted here. A camera without
      // pause therefore ends as failed with a missing callback, where JudgePauseResume would call
      // it unsupported.
      if (pMe->dwFlags & CAMF_FAILED) return RESTORE_AND_FAIL(pMe, "Pause/Resume retuned error.");
      if ((pMe->dwFlags & (CAMF_PAUSED | CAMF_RESUMED)) == (CAMF_PAUSED | CAMF_RESUMED)) {
        // The macro covers the failing exits only, so the passing one restores the mode itself,
        // before the case ends.
        CCameraZep_RestoreDAM(pMe);
        return CCameraZep_EndTestCase(pMe, 0);
      }
      return RESTORE_AND_FAIL(pMe, (pMe->dwFlags & CAMF_PAUSED) ? "Resume callback not received."
                                                                : "Pause callback not received.");
    case CAM_STATUS_FAIL:
    case CAM_STATUS_ABORT:
      return RESTORE_AND_FAIL(pMe, "Preview aborted.");
    default:
      return;
  }
}

// One engine for slots 23, 24, 26, 27, 29, 30, 32 and 35. The slot chooses the creation argument,
// the plain or postcard request and the clean-up at DONE; bDAM decides whether frames are
// expected. It relies on RunMovieCase having filled these fields.
void CCameraZep_RecordMovie(void* pData) {
  CameraTestObject* pMe = CamObj(pData);
  CCameraZep_SetTimer(pMe, CAMT_WATCHDOG);
  if (!pMe->cbState.pfnNotify) {
    CCameraZep_StartTestCase(pMe, pMe->nSlot, pMe->pszCaseName, CCameraZep_RecordMovie, 0);
    int r = CCameraZep_CreateCameraForMovie(pMe, pMe->nSlot == 35 ? 4 : 1);
    if (!MovieCreated(pMe, r, false)) return;
    if (!DamOnForMovie(pMe)) return;
    if (pMe->nSlot == 32) {
      r = ICAMERA_RecordMoviePostcard(pMe->pCamera);
      IZEPLOG_Log(CamLog(pMe), "Calling ICAMERA_RecordMoviePostcard().");
    } else {
      r = ICAMERA_RecordMovie(pMe->pCamera);
    }
    // Both kinds of request leave their result in r, so one check serves them, after the
    // postcard's log line.
    if (r != SUCCESS) CCameraZep_Fail(pMe, "Record movie failed [%d]", r);
    return;
  }
  const KivCameraNotify& n = pMe->lastNotify;
  if (n.nCmd != CAM_CMD_START) return;
  if (n.nSubCmd != CAM_MODE_MOVIE) {
    return CCameraZep_Fail(pMe, "Wrong nSubCmd in RecMovie callback - nSubCmd=[%d]", n.nSubCmd);
  }
  switch (n.nStatus) {
    case CAM_STATUS_START:
      pMe->dwFlags |= CAMF_STARTED;
      if (!CCameraZep_CheckMode(pMe, CAM_MODE_MOVIE, 0)) {
        return CCameraZep_Fail(pMe, "Mode is NOT Movie");
      }
      if (!SecondRecordRefused(pMe, false)) return;
      // The recording is stopped by this timer, which is armed once the mode and the three refused
      // requests have been checked. DONE follows from the stop.
      CCameraZep_SetTimer(pMe, CAMT_STOP_SHORT);
      return;
    case CAM_STATUS_DONE:
      // Outside DAM both a START and a fetched frame are required: in slot 23, START followed by
      // DONE without a frame fails. In slot 26 frames are forbidden, so bDAM alone lets the case
      // go on to the mode check.
      if (pMe->bDAM ||
          (pMe->dwFlags & (CAMF_STARTED | CAMF_PROGRESS)) == (CAMF_STARTED | CAMF_PROGRESS)) {
        if (!CCameraZep_CheckMode(pMe, CAM_MODE_READY, 0)) {
          return CCameraZep_Fail(pMe, "Mode is NOT Ready");
        }
        ClearScreen(pMe);
        // These slots give the camera up before the case ends. The stop has to come first, as it
        // still needs pCamera.
        if (pMe->nSlot == 29 || pMe->nSlot == 30 || pMe->nSlot == 32) {
          ICAMERA_Stop(pMe->pCamera);
          CCameraZep_ReleaseCamera(pMe);
        }
        return CCameraZep_EndTestCase(pMe, 0);
      }
      return CCameraZep_Fail(pMe, "No START or FRAME callback.");
    case CAM_STATUS_FAIL:
      return CCameraZep_Fail(pMe, "Record movie failed.");
    case CAM_STATUS_ABORT:
      return CCameraZep_Fail(pMe, "Record movie aborted.");
    case CAM_STATUS_FRAME:
      return MovieFrame(pMe);
    default:
      return;
  }
}

// The engine of slots 25, 28 and 33. It takes the same steps as the preview pause/resume case, but
// starts through ICAMERA_Start, whose last argument is 1 for the postcard slot and 0 for the
// others.
void CCameraZep_RecordMoviePauseResume(void* pData) {
  CameraTestObject* pMe = CamObj(pData);
  CCameraZep_SetTimer(pMe, CAMT_WATCHDOG);
  if (!pMe->cbState.pfnNotify) {
    CCameraZep_StartTestCase(pMe, pMe->nSlot, pMe->pszCaseName, CCameraZep_RecordMoviePauseResume,
                             0);
    ISHELL_SetTimer(pMe->base.pIShell, kPauseResumeBoundMs, CCameraZep_CaseBoundCB, pMe);
    int r = CCameraZep_CreateCameraForMovie(pMe, 1);
    if (!MovieCreated(pMe, r, true)) return;
    if (!DamOnForMovie(pMe)) return;
    r = ICAMERA_Start(pMe->pCamera, CAM_MODE_MOVIE, pMe->nSlot == 33 ? 1 : 0);
    if (r != SUCCESS) CCameraZep_Fail(pMe, "Record movie failed [%d]", r);
    return;
  }
  const KivCameraNotify& n = pMe->lastNotify;
  if (n.nCmd != CAM_CMD_START) return;
  if (n.nSubCmd != CAM_MODE_MOVIE) {
    return CCameraZep_Fail(pMe, "Wrong nSubCmd in RecordMovie callback. nSubCmd = %d", n.nSubCmd);
  }
  // Fetched at each notification, though it serves merely as the title of the texts shown on
  // START, PAUSE and RESUME.
  const char* file = CCameraZep_MediaFileName(pMe);
  switch (n.nStatus) {
    case CAM_STATUS_START:
      Show(pMe, file, "Rec movie pauses in few seconds...");
      CCameraZep_SetTimer(pMe, CAMT_PAUSE_RESUME);
      return;
    case CAM_STATUS_FRAME:
      return MovieFrame(pMe);
    case CAM_STATUS_PAUSE: {
      pMe->dwFlags |= CAMF_PAUSED;
      const int r = ICAMERA_Pause(pMe->pCamera, 1);
      if (r != EBADSTATE) return CCameraZep_Fail(pMe, "EBADSTATE not returned [%d]", r);
      IZEPLOG_Log(CamLog(pMe), "SUCCESS: Pause() during pause.");
      Show(pMe, file, "Rec movie resumes in few seconds...");
      CCameraZep_SetTimer(pMe, CAMT_PAUSE_RESUME);
      return;
    }
    case CAM_STATUS_RESUME: {
      pMe->dwFlags |= CAMF_RESUMED;
      Show(pMe, file, "Rec movie resumed...");
      const int r = ICAMERA_Pause(pMe->pCamera, 0);
      if (r != EBADSTATE) return CCameraZep_Fail(pMe, "EBADSTATE not returned [%d]", r);
      IZEPLOG_Log(CamLog(pMe), "SUCCESS: Resume() during resume.");
      CCameraZep_SetTimer(pMe, CAMT_STOP_SHORT);
      return;
    }
    case CAM_STATUS_DONE:
      ClearScreen(pMe);
      // Slot 33 gives its camera up here if it paused, resumed and had no error. JudgePauseResume
      // can still follow, because with restore false it reads dwFlags and makes no camera call of
      // its own.
      if ((pMe->dwFlags & (CAMF_PAUSED | CAMF_RESUMED)) == (CAMF_PAUSED | CAMF_RESUMED) &&
          !(pMe->dwFlags & CAMF_FAILED) && pMe->nSlot == 33) {
        ICAMERA_Stop(pMe->pCamera);
        CCameraZep_ReleaseCamera(pMe);
      }
      return JudgePauseResume(pMe, false);
    case CAM_STATUS_FAIL:
      return CCameraZep_Fail(pMe, "Record movie failed.");
    case CAM_STATUS_ABORT:
      return CCameraZep_Fail(pMe, "Record movie aborted.");
    default:
      return;
  }
}

// Starts recording with DAM reset, then lets a timer try the switch while the recording runs. The
// DAM default is read first so that CCameraZep_RestoreDAM has a value to return to.
void CCameraZep_SwitchModesInRecord(void* pData) {
  CameraTestObject* pMe = CamObj(pData);
  CCameraZep_SetTimer(pMe, CAMT_WATCHDOG);
  if (!pMe->cbState.pfnNotify) {
    CCameraZep_StartTestCase(pMe, 31, "SwitchModesInRecord", CCameraZep_SwitchModesInRecord, 1);
    int r = CCameraZep_CreateCameraForMovie(pMe, 1);
    if (!MovieCreated(pMe, r, false)) return;
    intptr_t v = 0;
    KivCameraDamRecord rec{0, 0};
    r = ICAMERA_GetParm(pMe->pCamera, CAM_PARM_LCD_DIRECT_ACCESS, &v, &rec);
    // Without DAM there is no switch to try, so the whole case is unsupported. The preview case in
    // DAM treats the same answer as a reason to go on.
    if (r == EUNSUPPORTED) {
      IZEPLOG_Log(CamLog(pMe), "Direct Access Mode Unsupported");
      return CCameraZep_Unsupported(pMe, "Direct Access Mode Unsupported");
    }
    if (r != SUCCESS) {
      IZEPLOG_Log(CamLog(pMe), "Direct Access Mode Fetch Failed");
      return CCameraZep_Fail(pMe, "Get Parm failed [%d]", r);
    }
    pMe->bDAMDefault = static_cast<uint8_t>(v);
    pMe->damParm = {176, 144};
    // The recording has to begin outside DAM; otherwise frames would be an error from the start
    // and the toggle would have nothing to change.
    if (CCameraZep_ResetDAM(pMe) != SUCCESS) {
      CCameraZep_CancelTimer(pMe, CAMT_WATCHDOG);
      return CCameraZep_Fail(pMe, "Reset And Check DAM Failed");
    }
    r = ICAMERA_RecordMovie(pMe->pCamera);
    if (r != SUCCESS) RESTORE_AND_FAIL(pMe, "Record movie failed [%d]", r);
    return;
  }
  const KivCameraNotify& n = pMe->lastNotify;
  if (n.nCmd != CAM_CMD_START) return;
  if (n.nSubCmd != CAM_MODE_MOVIE) {
    return RESTORE_AND_FAIL(pMe, "Wrong nSubCmd in RecMovie callback - nSubCmd=[%d]", n.nSubCmd);
  }
  switch (n.nStatus) {
    case CAM_STATUS_START:
      pMe->dwFlags |= CAMF_STARTED;
      if (!CCameraZep_CheckMode(pMe, CAM_MODE_MOVIE, 0)) {
        return RESTORE_AND_FAIL(pMe, "Mode is NOT Movie");
      }
      if (!SecondRecordRefused(pMe, true)) return;
      // No stop timer is armed here, unlike in the other movie engines: from this point the toggle
      // timer drives the case.
      CCameraZep_SetTimer(pMe, CAMT_DAM_TOGGLE);
      return;
    case CAM_STATUS_FRAME:
      // Tests bDAMMode, not bDAM as MovieFrame does, because this case does not set bDAM and the
      // mode is meant to be tried while frames are coming.
      if (pMe->bDAMMode)
        return RESTORE_AND_FAIL(pMe, "Frame Callback Received in Direct Access Mode");
      if (!DrawFrame(pMe)) CCameraZep_Fail(pMe, "Frame not returned");
      return;
    case CAM_STATUS_DONE:
      // START is enough here. Frames are not demanded, as their number depends on the access mode
      // during the recording.
      if (!(pMe->dwFlags & CAMF_STARTED)) return CCameraZep_Fail(pMe, "No START callback.");
      if (!CCameraZep_CheckMode(pMe, CAM_MODE_READY, 0)) {
        return CCameraZep_Fail(pMe, "Mode is NOT Ready");
      }
      CCameraZep_RestoreDAM(pMe);
      return CCameraZep_EndTestCase(pMe, 0);
    case CAM_STATUS_FAIL:
    case CAM_STATUS_ABORT:
      return RESTORE_AND_FAIL(pMe, "Record movie aborted.");
    default:
      return;
  }
}

void RecMovie(ZepExtObject* p) { RunMovieCase(p, 23, "RecMovie", 0, CCameraZep_RecordMovie); }
// Runs exactly the steps of RecMovie; the slot and the name are all that differ in the call.
void RecMovieRepeat(ZepExtObject* p) {
  RunMovieCase(p, 24, "RecMovieRepeat", 0, CCameraZep_RecordMovie);
}
void RecMoviePauseResume(ZepExtObject* p) {
  RunMovieCase(p, 25, "RecMoviePauseResume", 0, CCameraZep_RecordMoviePauseResume);
}
// The 1 sets bDAM, which makes the engine switch DAM on before recording and turns any frame into
// a failure.
void RecMovie_InDAM(ZepExtObject* p) {
  RunMovieCase(p, 26, "RecMovie_InDAM", 1, CCameraZep_RecordMovie);
}
void RecMovieRepeat_InDAM(ZepExtObject* p) {
  RunMovieCase(p, 27, "RecMovieRepeat_InDAM", 1, CCameraZep_RecordMovie);
}
void RecMoviePauseResume_InDAM(ZepExtObject* p) {
  RunMovieCase(p, 28, "RecMoviePauseResume_InDAM", 1, CCameraZep_RecordMoviePauseResume);
}
// The engine treats slots 29 and 30 alike. The slot number is what tells them apart, so it must
// not be changed on its own.
void RecMovieTimestampYes(ZepExtObject* p) {
  RunMovieCase(p, 29, "RecMovieTimestampYes", 0, CCameraZep_RecordMovie);
}
void RecMovieTimestampNo(ZepExtObject* p) {
  RunMovieCase(p, 30, "RecMovieTimestampNo", 0, CCameraZep_RecordMovie);
}
// Does not go through RunMovieCase, so bDAM keeps the value an earlier case left. The engine
// therefore must not rely on it.
void SwitchModesInRecord(ZepExtObject* pObj) {
  CameraTestObject* pMe = CamObj(pObj);
  pMe->nSlot = 31;
  pMe->pszCaseName = "SwitchModesInRecord";
  CCameraZep_SwitchModesInRecord(pMe);
}
void RecPostcard(ZepExtObject* p) { RunMovieCase(p, 32, "RecPostcard", 0, CCameraZep_RecordMovie); }
void RecPostcardPauseResume(ZepExtObject* p) {
  RunMovieCase(p, 33, "RecPostcardPauseResume", 0, CCameraZep_RecordMoviePauseResume);
}
// Slot 35 is the one for which the engine passes 4 instead of 1 when it creates the camera.
void RecordMovieToBuffer(ZepExtObject* p) {
  RunMovieCase(p, 35, "RecordMovieToBuffer", 0, CCameraZep_RecordMovie);
}
