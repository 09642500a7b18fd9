// The basic and direct-access (DAM) cases of every camera block (slots 1-5) and the DAM helpers
// the preview, snapshot and movie cases share.
#include "CameraTest.h"

namespace {

// The DAM cases finish within their first call; a later entry through the case state (a stray
// notification) has nothing to do.
void FinishedCase(void*) {}

// The fields are compared one by one, so a match means equal coordinates and nothing about
// padding.
bool SameRecord(const KivCameraDamRecord& a, const KivCameraDamRecord& b) {
  return a.x == b.x && a.y == b.y;
}

}  // namespace

// Turns direct access on and proves it by reading the parameter back. A failing set or get returns
// the camera's code; a read-back that disagrees returns SUCCESS with CAMF_FAILED raised, so a
// caller needs the flag as well as the result. bDAMMode becomes 1 only when the mode and both
// coordinates match.
int CCameraZep_SetDAM(CameraTestObject* pMe) {
  IZEPLOG* log = CamLog(pMe);
  // The union backs the device info with at least 64 bytes, and wStructSize announces that whole
  // size to the shell.
  union {
    KivDeviceInfo di;
    uint8_t raw[64];
  } info;
  MEMSET(&info, 0, sizeof info);
  info.di.wStructSize = sizeof info;
  ISHELL_GetDeviceInfo(pMe->base.pIShell, &info.di);
  // The record is the screen size less 176x144: a 240x320 screen gives {64, 176}. It is kept in
  // pMe because RestoreDAMSetting passes it to the camera again.
  pMe->damParm = {info.di.cxScreen - 176, info.di.cyScreen - 144};
  int r = ICAMERA_SetParm(pMe->pCamera, CAM_PARM_LCD_DIRECT_ACCESS, 1, &pMe->damParm);
  if (r != SUCCESS) {
    IZEPLOG_Log(log, "Direct Access Mode Set Failed");
    IZEPLOG_Printf(log, "Set Parm failed [%d]", r);
    pMe->dwFlags |= CAMF_FAILED;
    return r;
  }
  // The read-back goes into its own variables, so damParm is compared with the camera's answer and
  // not with itself. Only the low byte of v is judged.
  intptr_t v = 0;
  KivCameraDamRecord rec{0, 0};
  r = ICAMERA_GetParm(pMe->pCamera, CAM_PARM_LCD_DIRECT_ACCESS, &v, &rec);
  if (r != SUCCESS) {
    IZEPLOG_Log(log, "CAM_PARM_LCD_DIRECT_ACCESS Get Failed");
    IZEPLOG_Printf(log, "Get Parm failed [%d]", r);
    pMe->dwFlags |= CAMF_FAILED;
    return r;
  }
  if (static_cast<uint8_t>(v) == 1 && SameRecord(rec, pMe->damParm)) {
    IZEPLOG_Log(log, "Direct Access Mode Set");
    pMe->bDAMMode = 1;
  } else {
    IZEPLOG_Log(
        log, "CAM_PARM_LCD_DIRECT_ACCESS Set Failed:Parameter Mismatch for Set and Get Routines");
    IZEPLOG_Log(log, "Set Parm failed");
    pMe->dwFlags |= CAMF_FAILED;
  }
  return SUCCESS;
}

// Turns direct access off and reads the mode back. The get is handed pMe->damParm as its record,
// so do not count on the coordinates of an earlier CCameraZep_SetDAM after this call.
int CCameraZep_ResetDAM(CameraTestObject* pMe) {
  IZEPLOG* log = CamLog(pMe);
  int r = ICAMERA_SetParm(pMe->pCamera, CAM_PARM_LCD_DIRECT_ACCESS, 0, 0);
  if (r != SUCCESS) {
    IZEPLOG_Log(log, "Direct Access Mode Reset Failed");
    IZEPLOG_Printf(log, "Set Parm Failed [%d]", r);
    pMe->dwFlags |= CAMF_FAILED;
    return r;
  }
  intptr_t v = 0;
  r = ICAMERA_GetParm(pMe->pCamera, CAM_PARM_LCD_DIRECT_ACCESS, &v, &pMe->damParm);
  if (r != SUCCESS) {
    IZEPLOG_Log(log, "CAM_PARM_LCD_DIRECT_ACCESS Get Failed");
    IZEPLOG_Printf(log, "Get Parm failed [%d]", r);
    pMe->dwFlags |= CAMF_FAILED;
    return r;
  }
  // Only the mode is checked, since coordinates mean nothing with direct access off. As in
  // CCameraZep_SetDAM, a mismatch returns SUCCESS and the verdict travels in CAMF_FAILED; bDAMMode
  // keeps its old value.
  if (static_cast<uint8_t>(v) != 0) {
    IZEPLOG_Log(
        log, "CAM_PARM_LCD_DIRECT_ACCESS Reset Failed:Parameter Mismatch for Set and Get Routines");
    IZEPLOG_Printf(log, "Reset Parm failed: DamMode: %d",
                   static_cast<int>(static_cast<uint8_t>(v)));
    pMe->dwFlags |= CAMF_FAILED;
    return SUCCESS;
  }
  IZEPLOG_Log(log, "Direct Access Mode Reset");
  pMe->bDAMMode = 0;
  return SUCCESS;
}

// Writes bDAMDefault back to the camera and checks that it took. The case must have stored
// bDAMDefault before it changed the mode, otherwise this restores whatever value was left there.
int CCameraZep_RestoreDAMSetting(CameraTestObject* pMe) {
  IZEPLOG* log = CamLog(pMe);
  int r =
      ICAMERA_SetParm(pMe->pCamera, CAM_PARM_LCD_DIRECT_ACCESS, pMe->bDAMDefault, &pMe->damParm);
  if (r != SUCCESS) {
    IZEPLOG_Log(log, "Failed to restore the default FCM/DAM mode");
    // A camera without DAM answers EUNSUPPORTED here: that is no failure of the case.
    if (r != EUNSUPPORTED) pMe->dwFlags |= CAMF_FAILED;
    return r;
  }
  intptr_t v = 0;
  KivCameraDamRecord rec{0, 0};
  r = ICAMERA_GetParm(pMe->pCamera, CAM_PARM_LCD_DIRECT_ACCESS, &v, &rec);
  if (r != SUCCESS) {
    IZEPLOG_Log(log, "CAM_PARM_LCD_DIRECT_ACCESS Get Failed");
    IZEPLOG_Printf(log, "Get Parm failed [%d]", r);
    pMe->dwFlags |= CAMF_FAILED;
    return r;
  }
  const uint8_t byte = static_cast<uint8_t>(v);
  // The record counts only when the default is on: with a default of 0 a mode of 0 passes whatever
  // rec holds, with a default of 1 both coordinates must also equal damParm.
  if (byte != pMe->bDAMDefault || (pMe->bDAMDefault && !SameRecord(rec, pMe->damParm))) {
    IZEPLOG_Log(log,
                "CAM_PARM_LCD_DIRECT_ACCESS Set Failed:Result Mismatch for Set and Get Routines");
    pMe->dwFlags |= CAMF_FAILED;
    return SUCCESS;
  }
  IZEPLOG_Log(log, "Default Setting Restored");
  pMe->bDAMMode = byte;
  return SUCCESS;
}

// The closing step of the set and reset cases. Both watchdogs go first, so that neither is left to
// time the case out, and the camera is stopped before its mode is written. The result is not
// returned: a failure reaches the verdict through CAMF_FAILED.
void CCameraZep_RestoreDAM(CameraTestObject* pMe) {
  CCameraZep_CancelTimer(pMe, CAMT_WATCHDOG);
  CCameraZep_CancelTimer(pMe, CAMT_WATCHDOG_LONG);
  if (pMe->pCamera) ICAMERA_Stop(pMe->pCamera);
  const int r = CCameraZep_RestoreDAMSetting(pMe);
  // The flag is tested too because an unsupported restore returns an error without raising it. A
  // mismatch returns SUCCESS, so it is logged in CCameraZep_RestoreDAMSetting alone.
  if (r != SUCCESS && (pMe->dwFlags & CAMF_FAILED)) {
    IZEPLOG_Log(CamLog(pMe), "Restore Default Setting Failed");
  }
}

// Registers the notify callback and removes it again on a bare camera; media case 0 returns before
// CCameraZep_CreateCamera would register one itself. CCameraZep_Fail both records the reason and
// ends the case, so each failing step returns straight after it.
void RegisterNotify(ZepExtObject* pObj) {
  CameraTestObject* pMe = CamObj(pObj);
  CCameraZep_StartTestCase(pMe, 1, "RegisterNotify", nullptr, 0);
  int r = CCameraZep_CreateCamera(pMe, 0);
  if (r != SUCCESS) return CCameraZep_Fail(pMe, "Creating ICamera [%d]", r);
  // The notify data must be taken after the camera is created: it carries the current camera
  // generation, which releasing a previous camera changes.
  r = ICAMERA_RegisterNotify(pMe->pCamera, CCameraZep_NotifyCB, CCameraZep_NotifyData(pMe));
  if (r != SUCCESS) return CCameraZep_Fail(pMe, "Reg failed [%d]", r);
  r = ICAMERA_RegisterNotify(pMe->pCamera, nullptr, nullptr);
  if (r != SUCCESS) return CCameraZep_Fail(pMe, "De-reg failed [%d]", r);
  CCameraZep_EndTestCase(pMe, 0);
}

namespace {

// Reads the media data back and compares it with what was given.
bool MediaDataReadsBack(CameraTestObject* pMe) {
  KivCameraMediaData back;
  MEMSET(&back, 0, sizeof back);
  const int r = ICAMERA_GetParm(pMe->pCamera, CAM_PARM_MEDIA_DATA, &back, nullptr);
  // The pointer is compared, not the text or bytes behind it, so the camera has to hand back the
  // very address it was given.
  if (r != SUCCESS || back.nKind != pMe->mediaData.nKind || back.pData != pMe->mediaData.pData ||
      back.dwSize != pMe->mediaData.dwSize) {
    // This ends the case and releases the camera, so a caller that gets false must return without
    // using pCamera. The code shown is SUCCESS when only the contents differed.
    CCameraZep_Fail(pMe, "Get MediaData failed [%d]", r);
    return false;
  }
  return true;
}

// Sets 176x144 for the given size parameter and expects exactly that back. CAM_PENDING counts as a
// failure here, unlike for media data. False means the case has already been ended.
bool SizeReadsBack(CameraTestObject* pMe, int16_t parm) {
  const bool display = parm == CAM_PARM_DISPLAY_SIZE;
  KivCameraSize set{176, 144};
  int r = ICAMERA_SetParm(pMe->pCamera, parm, &set, 0);
  if (r != SUCCESS) {
    if (display) {
      CCameraZep_Fail(pMe, "SetDisplaySize() failed [%d]", r);
    } else {
      CCameraZep_Fail(pMe, "SetSize() failed [%d]", r);
    }
    return false;
  }
  KivCameraSize back{0, 0};
  r = ICAMERA_GetParm(pMe->pCamera, parm, &back, nullptr);
  if (r != SUCCESS || back.cx != set.cx || back.cy != set.cy) {
    if (display) {
      CCameraZep_Fail(pMe, "Get DisplaySize failed [%d]", r);
    } else {
      CCameraZep_Fail(pMe, "Get Size failed [%d]", r);
    }
    return false;
  }
  return true;
}

}  // namespace

// Walks the media cases in turn, with a new camera for each: a file name and a buffer must be
// accepted or pending, while a null name, an empty name and a null buffer must be refused.
void SetGetParmMandatory(ZepExtObject* pObj) {
  CameraTestObject* pMe = CamObj(pObj);
  CCameraZep_StartTestCase(pMe, 2, "SetGetParmMandatory", nullptr, 1);
  int r = CCameraZep_CreateCamera(pMe, 0);
  if (r != SUCCESS) return CCameraZep_Fail(pMe, "Creating ICamera [%d]", r);
  // The sizes are tried on the bare camera, before the next creation replaces it and sets sizes of
  // its own.
  if (!SizeReadsBack(pMe, CAM_PARM_SIZE) || !SizeReadsBack(pMe, CAM_PARM_DISPLAY_SIZE)) return;
  r = CCameraZep_CreateCamera(pMe, 1);
  if (r != SUCCESS && r != CAM_PENDING)
    return CCameraZep_Fail(pMe, "SetMediaData(File) failed [%d]", r);
  if (!MediaDataReadsBack(pMe)) return;
  r = CCameraZep_CreateCamera(pMe, 2);
  // For the refused cases any code other than SUCCESS lets the test go on.
  if (r == SUCCESS) return CCameraZep_Fail(pMe, "SetMediaData(NullFile) case failed [%d]", r);
  r = CCameraZep_CreateCamera(pMe, 3);
  if (r == SUCCESS) return CCameraZep_Fail(pMe, "SetMediaData(EmptyFile) case failed [%d]", r);
  r = CCameraZep_CreateCamera(pMe, 4);
  if (r != SUCCESS && r != CAM_PENDING) {
    return CCameraZep_Fail(pMe, "SetMediaData(Buffer) case failed [%d]", r);
  }
  if (!MediaDataReadsBack(pMe)) return;
  r = CCameraZep_CreateCamera(pMe, 5);
  if (r == SUCCESS) return CCameraZep_Fail(pMe, "SetMediaData(NullBuffer) case failed [%d]", r);
  // A refused media set leaves the camera in pCamera, so this asks the camera of media case 5: it
  // must be ready and not paused.
  intptr_t mode = 0, paused = 0;
  r = ICAMERA_GetParm(pMe->pCamera, CAM_PARM_MODE, &mode, &paused);
  if (r != SUCCESS || mode != CAM_MODE_READY || static_cast<uint8_t>(paused) != 0) {
    return CCameraZep_Fail(pMe, "GetMode() case failed [%d]", r);
  }
  CCameraZep_EndTestCase(pMe, 0);
}

// Sets the mode directly instead of through CCameraZep_SetDAM, which would flag EUNSUPPORTED as a
// failure; here an unsupported set or get ends the case as unsupported.
void VerifyDAMSupport(ZepExtObject* pObj) {
  CameraTestObject* pMe = CamObj(pObj);
  IZEPLOG* log = CamLog(pMe);
  // The watchdog may be armed before the case starts, because CCameraZep_StartTestCase cancels no
  // timers. It acts only on a case with a state function, which FinishedCase provides.
  CCameraZep_SetTimer(pMe, CAMT_WATCHDOG);
  CCameraZep_StartTestCase(pMe, 3, "VerifyDAMSupport", FinishedCase, 1);
  int r = CCameraZep_CreateCamera(pMe, 0);
  if (r != SUCCESS) return CCameraZep_Fail(pMe, "Creating ICamera [%d]", r);
  KivCameraDamRecord rec{176, 144};
  r = ICAMERA_SetParm(pMe->pCamera, CAM_PARM_LCD_DIRECT_ACCESS, 1, &rec);
  if (r == EUNSUPPORTED) {
    IZEPLOG_Log(log, "ICAMERA_SetParm returned EUNSUPPORTED");
    return CCameraZep_Unsupported(pMe, "CAM_PARM_LCD_DIRECT_ACCESS Unsupported");
  }
  if (r != SUCCESS) {
    IZEPLOG_Log(log, "CAM_PARM_LCD_DIRECT_ACCESS Set Failed");
    return CCameraZep_Fail(pMe, "SetParm CAM_PARM_LCD_DIRECT_ACCESS returned [%d]", r);
  }
  IZEPLOG_Log(log, "Calling GetParm and comparing with what we set");
  intptr_t v = 0;
  KivCameraDamRecord back{0, 0};
  r = ICAMERA_GetParm(pMe->pCamera, CAM_PARM_LCD_DIRECT_ACCESS, &v, &back);
  if (r == EUNSUPPORTED) {
    IZEPLOG_Log(log, "ICAMERA_GetParm returned EUNSUPPORTED");
    return CCameraZep_Unsupported(pMe, "CAM_PARM_LCD_DIRECT_ACCESS Unsupported");
  }
  if (r != SUCCESS) {
    IZEPLOG_Log(log, "ICAMERA_GetParm did not succeed");
    return CCameraZep_Fail(pMe, "CAM_PARM_LCD_DIRECT_ACCESS returned [%d]", r);
  }
  IZEPLOG_Log(log, "ICAMERA_GetParm returned SUCCESS");
  // Only the mode is judged; the coordinates in back are not compared.
  if (static_cast<uint8_t>(v) != 1) {
    return CCameraZep_Fail(pMe, "The mode we got is not DAM as we set");
  }
  IZEPLOG_Log(log, "ICAMERA_GetParm TRUE for DAM");
  IZEPLOG_Log(log, "SUCCESS: Verify DAM Support");
  CCameraZep_EndTestCase(pMe, 0);
}

// Reads the current mode, turns direct access on with the read-back check, then restores what it
// found.
void SetAndCheckDAMSupport(ZepExtObject* pObj) {
  CameraTestObject* pMe = CamObj(pObj);
  IZEPLOG* log = CamLog(pMe);
  CCameraZep_SetTimer(pMe, CAMT_WATCHDOG);
  CCameraZep_StartTestCase(pMe, 4, "SetAndCheckDAMSupport", FinishedCase, 2);
  int r = CCameraZep_CreateCamera(pMe, 0);
  if (r != SUCCESS) return CCameraZep_Fail(pMe, "Creating ICamera [%d]", r);
  intptr_t v = 0;
  KivCameraDamRecord rec{0, 0};
  r = ICAMERA_GetParm(pMe->pCamera, CAM_PARM_LCD_DIRECT_ACCESS, &v, &rec);
  if (r == EUNSUPPORTED) {
    IZEPLOG_Log(log, "DCAM_PARM_LCD_DIRECT_ACCESS Unsupported");
    return CCameraZep_Unsupported(pMe, "CAM_PARM_LCD_DIRECT_ACCESS GetParm Unsupported");
  }
  if (r != SUCCESS) {
    IZEPLOG_Log(log, "Direct Access Mode Fetch Failed");
    return CCameraZep_Fail(pMe, "Get Parm failed, returned [%d]", r);
  }
  // Stored before CCameraZep_SetDAM changes the mode, since CCameraZep_RestoreDAM writes this
  // value back. If the camera starts at 0, the mode goes 0, 1, 0.
  pMe->bDAMDefault = static_cast<uint8_t>(v);
  // A read-back mismatch does not take this branch, but the raised CAMF_FAILED still makes
  // CCameraZep_EndTestCase record a failure.
  if (CCameraZep_SetDAM(pMe) != SUCCESS) return CCameraZep_Fail(pMe, "Set And Check DAM Failed");
  CCameraZep_RestoreDAM(pMe);
  CCameraZep_EndTestCase(pMe, 0);
}

// Takes the same path through CCameraZep_SetDAM and CCameraZep_RestoreDAM, but an unsupported
// first read does not end it: bDAMDefault then keeps its earlier value and the set that follows
// decides.
void ResetAndCheckDAMSupport(ZepExtObject* pObj) {
  CameraTestObject* pMe = CamObj(pObj);
  IZEPLOG* log = CamLog(pMe);
  CCameraZep_StartTestCase(pMe, 5, "ResetAndCheckDAMSupport", FinishedCase, 2);
  CCameraZep_SetTimer(pMe, CAMT_WATCHDOG);
  int r = CCameraZep_CreateCamera(pMe, 0);
  if (r != SUCCESS) return CCameraZep_Fail(pMe, "Creating ICamera [%d]", r);
  intptr_t v = 0;
  KivCameraDamRecord rec{0, 0};
  r = ICAMERA_GetParm(pMe->pCamera, CAM_PARM_LCD_DIRECT_ACCESS, &v, &rec);
  if (r != SUCCESS && r != EUNSUPPORTED) {
    IZEPLOG_Log(log, "Direct Access Mode Fetch Failed");
    return CCameraZep_Fail(pMe, "Get Parm failed [%d]", r);
  }
  if (r == SUCCESS) pMe->bDAMDefault = static_cast<uint8_t>(v);
  CCameraZep_SetTimer(pMe, CAMT_WATCHDOG);
  if (CCameraZep_SetDAM(pMe) != SUCCESS) return CCameraZep_Fail(pMe, "Reset and Check DAM Failed");
  CCameraZep_RestoreDAM(pMe);
  CCameraZep_EndTestCase(pMe, 0);
}
