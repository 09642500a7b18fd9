// The preview cases of every camera block (slots 6-9 and 12-15): the preview engine (preview,
// refused second preview, stop after 750 ms, one snapshot and its encoding) with or without DAM
// and drawing, and the engine that tries to switch DAM while previewing.
#include "CameraTest.h"

namespace {

// Restores the DAM setting found at the start, then fails the case.
#define RESTORE_AND_FAIL(pMe, ...) (CCameraZep_RestoreDAM(pMe), CCameraZep_Fail((pMe), __VA_ARGS__))

// Stores the settings of the case in the object before the engine runs, because the engine gets
// nothing but the object pointer and is entered again for each camera event. pfnNotify must be
// null at this point: the engine takes that as the first entry and starts the camera, while
// otherwise it would treat lastNotify as a fresh event.
void RunPreviewCase(ZepExtObject* pObj, int16_t slot, const char* name, uint8_t noDisplay,
                    uint8_t dam) {
  CameraTestObject* pMe = CamObj(pObj);
  pMe->nSlot = slot;
  pMe->pszCaseName = name;
  pMe->bNoDisplay = noDisplay;
  pMe->bDAM = dam;
  CCameraZep_Preview(pMe);
}

// Works like RunPreviewCase but takes no DAM argument, since the switching engine reads the
// current setting from the camera instead of bDAM.
void RunSwitchCase(ZepExtObject* pObj, int16_t slot, const char* name, uint8_t noDisplay) {
  CameraTestObject* pMe = CamObj(pObj);
  pMe->nSlot = slot;
  pMe->pszCaseName = name;
  pMe->bNoDisplay = noDisplay;
  CCameraZep_SwitchModesInPreview(pMe);
}

// Fetches the current frame and draws it at (x, y) in the display size; false when the camera
// gives none.
bool DrawFrame(CameraTestObject* pMe, int x, int y) {
  IBmp* frame = nullptr;
  // A success code with a null frame counts as no frame, so the caller fails the case in both
  // situations.
  if (ICAMERA_GetFrame(pMe->pCamera, &frame) != SUCCESS || !frame) return false;
  IDisplay* d = pMe->base.pIDisplay;
  // Without a display the frame is still fetched and released and the result is true, so only the
  // camera decides whether this succeeds.
  if (d) {
    IDISPLAY_BitBlt(d, x, y, pMe->displaySize.cx, pMe->displaySize.cy, frame, 0, 0, KIV_ROP_COPY);
    IDISPLAY_Update(d);
  }
  // Each fetched frame is released here, drawn or not; an early return added above this line would
  // leak it.
  IBMP_Release(frame);
  return true;
}

// Two more preview requests while previewing must both be refused with EBADSTATE.
bool SecondPreviewRefused(CameraTestObject* pMe) {
  // SUCCESS fails the case as much as any other wrong code. On false the case has already been
  // failed, so the caller must return without setting timers or touching the camera.
  for (int i = 0; i < 2; ++i) {
    const int r = ICAMERA_Preview(pMe->pCamera);
    if (r != EBADSTATE) {
      RESTORE_AND_FAIL(pMe, "EBADSTATE not returned [%d]", r);
      return false;
    }
  }
  IZEPLOG_Log(CamLog(pMe), "SUCCESS: Preview() in Preview Mode test.");
  return true;
}

// Creates and sets up the camera by hand, in a fixed order: notification, file and sizes, DAM,
// then the preview request. Failures before the DAM step use the plain fail call, because nothing
// has been changed that would need restoring.
void PreviewStart(CameraTestObject* pMe) {
  IZEPLOG* log = CamLog(pMe);
  CCameraZep_StartTestCase(pMe, pMe->nSlot, pMe->pszCaseName, CCameraZep_Preview, 0);
  pMe->bPostProcess = TRUE;
  int r = ISHELL_CreateInstance(pMe->base.pIShell, pMe->clsCamera,
                                reinterpret_cast<void**>(&pMe->pCamera));
  pMe->nCreateErr = r;
  if (r != SUCCESS) {
    pMe->pCamera = nullptr;
    return CCameraZep_Fail(pMe, "In CCameraZep_Preview, ISHELL_CreateInstance returned [%d]", r);
  }
  pMe->dwFlags &= ~(CAMF_STARTED | CAMF_PROGRESS | CAMF_PARM_PENDING);
  // Registered before the preview request, so that the START event has a receiver.
  ICAMERA_RegisterNotify(pMe->pCamera, CCameraZep_NotifyCB, CCameraZep_NotifyData(pMe));
  ZepCamera_SetBothSizes(pMe, 3);
  // The slot keeps the picture names of the cases apart: slot 6 gives "camera/6_picture.jpg". The
  // buffer belongs to the object because mediaData points into it and the snapshot comes long
  // after this function has returned.
  SNPRINTF(pMe->szFile, sizeof pMe->szFile, "%s/%d_%s", "camera", pMe->nSlot, "picture.jpg");
  pMe->mediaData = {CAM_MEDIADATA_FILE, pMe->szFile, 0};
  r = ICAMERA_SetParm(pMe->pCamera, CAM_PARM_MEDIA_DATA, &pMe->mediaData, "image/jpeg");
  // CAM_PENDING is no failure: the flag notes that a parameter is still outstanding and the setup
  // goes on without waiting. The two size parameters below follow the same rule.
  if (r == CAM_PENDING) {
    pMe->dwFlags |= CAMF_PARM_PENDING;
  } else if (r != SUCCESS) {
    return CCameraZep_Fail(pMe, "Setting media data failed [%d]", r);
  }
  r = ICAMERA_SetParm(pMe->pCamera, CAM_PARM_SIZE, &pMe->size, 0);
  if (r == CAM_PENDING) {
    pMe->dwFlags |= CAMF_PARM_PENDING;
  } else if (r != SUCCESS) {
    return CCameraZep_Fail(pMe, "Setting size failed [%d]", r);
  }
  r = ICAMERA_SetParm(pMe->pCamera, CAM_PARM_DISPLAY_SIZE, &pMe->displaySize, 0);
  if (r == CAM_PENDING) {
    pMe->dwFlags |= CAMF_PARM_PENDING;
  } else if (r != SUCCESS) {
    return CCameraZep_Fail(pMe, "Setting display size failed [%d]", r);
  }
  intptr_t v = 0;
  KivCameraDamRecord rec{0, 0};
  r = ICAMERA_GetParm(pMe->pCamera, CAM_PARM_LCD_DIRECT_ACCESS, &v, &rec);
  // A camera without this parameter can still run the cases that do not want DAM; only a case with
  // bDAM set ends here as unsupported.
  if (r == EUNSUPPORTED) {
    IZEPLOG_Log(log, "CAM_PARM_LCD_DIRECT_ACCESS Unsupported");
    if (pMe->bDAM) return CCameraZep_Unsupported(pMe, "CAM_PARM_LCD_DIRECT_ACCESS Unsupported");
  } else if (r != SUCCESS) {
    IZEPLOG_Log(log, "Direct Access Mode Fetch Failed");
    return CCameraZep_Fail(pMe, "UNSUPPORTED: CAM_PARM_LCD_DIRECT_ACCESS");
  } else {
    // The value found is kept before anything is changed, as the later restore depends on it.
    pMe->bDAMDefault = static_cast<uint8_t>(v);
    int h = SUCCESS;
    // The mode is changed only when it differs from the wanted one: found 1 and wanted 0 resets
    // it, found 0 and wanted 1 sets it, and equal values leave the camera alone.
    if (pMe->bDAMDefault && !pMe->bDAM) {
      h = CCameraZep_ResetDAM(pMe);
    } else if (!pMe->bDAMDefault && pMe->bDAM) {
      h = CCameraZep_SetDAM(pMe);
    }
    if (h != SUCCESS) {
      RESTORE_AND_FAIL(pMe, "Changing CAM_PARM_LCD_DIRECT_ACCESS Failed");
      return;
    }
  }
  r = ICAMERA_Preview(pMe->pCamera);
  // The mode may have been changed just above, so from here on a failure has to restore it too.
  if (r != SUCCESS) RESTORE_AND_FAIL(pMe, "Preview failed [%d]", r);
}

// The setting is put back before the case is closed, the same order that RESTORE_AND_FAIL keeps.
void PreviewPass(CameraTestObject* pMe) {
  CCameraZep_RestoreDAM(pMe);
  CCameraZep_EndTestCase(pMe, 0);
}

}  // namespace

// Runs as a state machine driven by camera events. The first entry starts the preview; a passing
// run then sees preview START, frames unless in DAM, preview DONE, snapshot START and DONE, and
// finally the encoding's DONE. The flags in dwFlags carry what has happened from one entry to the
// next.
void CCameraZep_Preview(void* pData) {
  CameraTestObject* pMe = CamObj(pData);
  // Set on every entry, so the start and each later event are both covered by the watchdog.
  CCameraZep_SetTimer(pMe, CAMT_WATCHDOG);
  if (!pMe->cbState.pfnNotify) return PreviewStart(pMe);
  const KivCameraNotify& n = pMe->lastNotify;
  if (n.nCmd == CAM_CMD_START && n.nSubCmd == CAM_MODE_PREVIEW) {
    if (n.nStatus == CAM_STATUS_START) {
      pMe->dwFlags |= CAMF_STARTED;
      if (!CCameraZep_CheckMode(pMe, CAM_MODE_PREVIEW, 0)) {
        // The macro is a comma expression ending in a void call, which is why it can stand in a
        // return of a void function.
        return RESTORE_AND_FAIL(pMe, "Mode is NOT Preview");
      }
      if (!SecondPreviewRefused(pMe)) return;
      // The stop is timed only after the mode and refusal checks have passed; the DONE branch
      // below handles the end of the preview.
      CCameraZep_SetTimer(pMe, CAMT_STOP_SHORT);
      return;
    }
    if (n.nStatus == CAM_STATUS_FRAME) {
      // In DAM the camera draws by itself, so even one frame event is an error there.
      if (pMe->bDAM) return RESTORE_AND_FAIL(pMe, "Frame Callback Received in Direct Access Mode");
      if (!(pMe->dwFlags & CAMF_STARTED)) {
        return RESTORE_AND_FAIL(pMe, "Start event did not occur before frame event.");
      }
      // A case without display skips the fetch, but its frame event still counts as progress
      // below.
      if (!pMe->bNoDisplay && !DrawFrame(pMe, 0, 0)) {
        return RESTORE_AND_FAIL(pMe, "Frame not returned");
      }
      pMe->dwFlags |= CAMF_PROGRESS;
      return;
    }
    if (n.nStatus == CAM_STATUS_DONE) {
      if (!(pMe->dwFlags & CAMF_STARTED)) return RESTORE_AND_FAIL(pMe, "No START callback.");
      const bool frames = (pMe->dwFlags & CAMF_PROGRESS) != 0;
      // Fails when both sides are equal: no frames without DAM (false == false), or frames in DAM
      // (true == true). Frames without DAM and no frames in DAM are the two passing pairs.
      if (frames == (pMe->bDAM != 0)) {
        return RESTORE_AND_FAIL(pMe, "Incorrect FRAME callback implementation.");
      }
      // Cleared before the snapshot is requested, so that the snapshot has to deliver its own
      // START and the one left from the preview cannot satisfy the check.
      pMe->dwFlags &= ~(CAMF_STARTED | CAMF_DONE);
      if (ICAMERA_RecordSnapshot(pMe->pCamera) != SUCCESS) {
        return RESTORE_AND_FAIL(pMe, "Snapshot failed after preview");
      }
      return;
    }
  }
  if (n.nCmd == CAM_CMD_START && n.nSubCmd == CAM_MODE_SNAPSHOT) {
    if (n.nStatus == CAM_STATUS_START) {
      pMe->dwFlags |= CAMF_STARTED;
      if (!CCameraZep_CheckMode(pMe, CAM_MODE_SNAPSHOT, 0)) {
        return RESTORE_AND_FAIL(pMe, "Mode is NOT snapshot");
      }
      return;
    }
    if (n.nStatus == CAM_STATUS_DONE) {
      if (!(pMe->dwFlags & CAMF_STARTED)) {
        return RESTORE_AND_FAIL(pMe, "Start callback must occur before Done callback");
      }
      pMe->dwFlags |= CAMF_DONE;
      // The capture alone must bring the camera back to ready, before its picture has been
      // encoded.
      if (!CCameraZep_CheckMode(pMe, CAM_MODE_READY, 0)) {
        return RESTORE_AND_FAIL(pMe, "Mode is NOT ready");
      }
      return;  // the encoding follows
    }
  }
  if (n.nCmd == CAM_CMD_ENCODESNAPSHOT && n.nStatus == CAM_STATUS_DONE) {
    pMe->dwFlags |= CAMF_DONE;
    if (!CCameraZep_CheckMode(pMe, CAM_MODE_READY, 0)) {
      return RESTORE_AND_FAIL(pMe, "Mode is NOT ready");
    }
    return PreviewPass(pMe);
  }
  // Whatever matched no branch fails the case, including a FAIL or ABORT status of the preview,
  // the snapshot or the encoding.
  CCameraZep_Fail(pMe, "Unexpected event");
}

// Starts a preview on the first entry, then follows its events while a timer set after START deals
// with the DAM switch. Frames are drawn here only while DAM is off, and the case passes when the
// preview reports DONE with the camera ready.
void CCameraZep_SwitchModesInPreview(void* pData) {
  CameraTestObject* pMe = CamObj(pData);
  CCameraZep_SetTimer(pMe, CAMT_WATCHDOG);
  IZEPLOG* log = CamLog(pMe);
  if (!pMe->cbState.pfnNotify) {
    CCameraZep_StartTestCase(pMe, pMe->nSlot, pMe->pszCaseName, CCameraZep_SwitchModesInPreview, 1);
    int r = CCameraZep_CreateCamera(pMe, 1);
    if (r != SUCCESS) {
      // The watchdog was set at the top, before the camera existed, so it is cancelled when
      // creation fails.
      CCameraZep_CancelTimer(pMe, CAMT_WATCHDOG);
      return CCameraZep_Fail(pMe, "ICamera creation failed [%d]", r);
    }
    intptr_t v = 0;
    KivCameraDamRecord rec{0, 0};
    r = ICAMERA_GetParm(pMe->pCamera, CAM_PARM_LCD_DIRECT_ACCESS, &v, &rec);
    // Without this parameter there is nothing to switch, so the case ends as unsupported, whatever
    // its display setting.
    if (r == EUNSUPPORTED) {
      return CCameraZep_Unsupported(pMe, "CAM_PARM_LCD_DIRECT_ACCESS Unsupported");
    }
    if (r == SUCCESS) pMe->bDAMDefault = static_cast<uint8_t>(v);
    r = ICAMERA_Preview(pMe->pCamera);
    if (r != SUCCESS) RESTORE_AND_FAIL(pMe, "Preview failed [%d]", r);
    return;
  }
  const KivCameraNotify& n = pMe->lastNotify;
  // Events of other commands are passed over without failing the case, unlike in
  // CCameraZep_Preview.
  if (n.nCmd != CAM_CMD_START) return;
  if (n.nStatus == CAM_STATUS_START && n.nSubCmd != CAM_MODE_PREVIEW) {
    return RESTORE_AND_FAIL(pMe, "Wrong nSubCmd in Preview callback.");
  }
  switch (n.nStatus) {
    case CAM_STATUS_START:
      pMe->dwFlags |= CAMF_STARTED;
      if (!CCameraZep_CheckMode(pMe, CAM_MODE_PREVIEW, 0)) {
        return RESTORE_AND_FAIL(pMe, "Mode is NOT Preview");
      }
      if (!SecondPreviewRefused(pMe)) return;
      CCameraZep_SetTimer(pMe, CAMT_DAM_TOGGLE);
      return;
    case CAM_STATUS_DONE:
      if (!CCameraZep_CheckMode(pMe, CAM_MODE_READY, 0)) {
        return RESTORE_AND_FAIL(pMe, "Mode is NOT Ready");
      }
      return PreviewPass(pMe);
    case CAM_STATUS_FAIL:
    case CAM_STATUS_ABORT:
      return RESTORE_AND_FAIL(pMe, "Preview aborted.");
    case CAM_STATUS_FRAME: {
      intptr_t v = 0;
      KivCameraDamRecord rec{0, 0};
      // The mode is asked for at each frame because it can change during the preview; a value kept
      // from the start could be out of date.
      const int r = ICAMERA_GetParm(pMe->pCamera, CAM_PARM_LCD_DIRECT_ACCESS, &v, &rec);
      // A failed query only costs this one frame: it is logged and the preview goes on.
      if (r != SUCCESS) {
        IZEPLOG_Printf(log, "Unable to get mode %d", r);
        return;
      }
      if (static_cast<uint8_t>(v)) return;  // the camera draws itself in DAM
      if (!DrawFrame(pMe, pMe->displayRect.x, pMe->displayRect.y)) {
        // The preview is still running here, so it is stopped before the mode is restored and the
        // case failed.
        ICAMERA_Stop(pMe->pCamera);
        return RESTORE_AND_FAIL(pMe, "Frame not returned");
      }
      return;
    }
    default:
      return;
  }
}

// Slots 6 and 7 run the engine with the same settings and differ in slot, name and picture file.
void PreviewStop(ZepExtObject* p) { RunPreviewCase(p, 6, "PreviewStop", 0, 0); }
void PreviewRepeat(ZepExtObject* p) { RunPreviewCase(p, 7, "PreviewRepeat", 0, 0); }
// With dam at 1 the engine switches DAM on if needed and then expects a preview without any frame
// event.
void PreviewStop_InDAMMode(ZepExtObject* p) { RunPreviewCase(p, 8, "PreviewStop_InDAMMode", 0, 1); }
void PreviewRepeat_InDAMMode(ZepExtObject* p) {
  RunPreviewCase(p, 9, "PreviewRepeat_InDAMMode", 0, 1);
}
// With noDisplay at 1 frame events are still required, but the frames are neither fetched nor
// drawn.
void PreviewStop_NoDisplay(ZepExtObject* p) {
  RunPreviewCase(p, 12, "PreviewStop_NoDisplay", 1, 0);
}
void PreviewRepeat_NoDisplay(ZepExtObject* p) {
  RunPreviewCase(p, 13, "PreviewRepeat_NoDisplay", 1, 0);
}
void SwitchModesInPreview(ZepExtObject* p) { RunSwitchCase(p, 14, "SwitchModesInPreview", 0); }
void SwitchModesInPreview_NoDisplay(ZepExtObject* p) {
  RunSwitchCase(p, 15, "SwitchModesInPreview_NoDisplay", 1);
}
