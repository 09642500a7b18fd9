// The case harness every camera case runs on: case start and end with the verdict records,
// camera creation and configuration, the numbered shell timers and their callbacks, the camera
// notification dispatch, the frame-timestamp check, and the Init case.
//
// A harness callback that finds no running case does nothing: the framework's current test
// number is no longer valid once a case has resumed the run engine, and a late timer, image or
// camera callback must never read an entry or write a verdict for a case that has ended.
#include <stdarg.h>

#include "CameraTest.h"

namespace {

// Leading part of the media file names; slot 2 gives "camera/2_picture.jpg".
const char* const kCameraDir = "camera";

// One numbered timer: its delay and its callback. The shell is given the callback and the test
// object but not the number, so rows that share a callback are not told apart when one is
// cancelled.
struct TimerDef {
  int32_t ms;
  PFNKIVTIMER fn;
};

// A row's position is its timer number, so a row put in the middle renumbers those after it.
// Several rows differ only in delay: 0, 2, 8 and 11 stop the camera after 1000, 750, 3000 and 5000
// ms. A row added at the end also needs the loop bound in CCameraZep_CancelTimer raised.
const TimerDef kTimers[] = {
    {1000, CCameraZep_StopTimerCB},            // 0
    {1000, CCameraZep_PauseResumeTimerCB},     // 1
    {750, CCameraZep_StopTimerCB},             // 2
    {1000, CCameraZep_DAMToggleTimerCB},       // 3
    {1000, CCameraZep_MoveRectTimerCB},        // 4
    {20000, CCameraZep_TimeoutCB},             // 5
    {3000, CCameraZep_LoadSnapshotTimerCB},    // 6
    {3000, CCameraZep_AskSnapshotTimerCB},     // 7
    {3000, CCameraZep_StopTimerCB},            // 8
    {3000, CCameraZep_PauseResumeTimerCB},     // 9
    {30000, CCameraZep_TimeoutCB},             // 10
    {5000, CCameraZep_StopTimerCB},            // 11
    {100, CCameraZep_ControlParmTest},         // 12: next parameter step
    {100, CCameraZep_ControlParmTestPreview},  // 13: next focus parameter step
    {100, CCameraZep_FPSList},                 // 14: next frame-rate list step
    {2000, CCameraZep_DeferredEncodeTimerCB},  // 15: the deferred encoding's request
};
constexpr int kTimerCount = sizeof kTimers / sizeof kTimers[0];

// Only the buffer kind owns its memory. For the file kind pData points at szFile or a static
// string and must not be freed. Clearing the record afterwards makes a second call harmless.
void FreeMediaBuffer(CameraTestObject* pMe) {
  if (pMe->mediaData.nKind == CAM_MEDIADATA_BUFFER && pMe->mediaData.pData) {
    FREE(pMe->mediaData.pData);
  }
  MEMSET(&pMe->mediaData, 0, sizeof pMe->mediaData);
}

// Slots whose parameter completions CCameraZep_ValidateCBParm judges against CAM_PARM_IS_SUPPORT.
// A slot that leaves a parameter pending and is neither listed here nor 29 or 30 is ended as
// failed when a notification arrives.
bool IsCallbackCheckedSlot(int slot) {
  switch (slot) {
    case 43:
    case 52:
    case 63:
    case 66:
    case 67:
    case 69:
    case 70:
    case 71:
    case 72:
    case 73:
    case 74:
    case 75:
    case 77:
    case 78:
    case 79:
    case 81:
    case 83:
    case 84:
    case 85:
    case 88:
    case 89:
    case 90:
    case 91:
    case 95:
    case 96:
    case 97:
    case 98:
      return true;
    default:
      return false;
  }
}

// The common end of failed and unsupported cases. Flag and reason must be in place before
// CCameraZep_EndTestCase, which writes them to the log and then clears them.
void EndWithReason(CameraTestObject* pMe, uint32_t flag, const char* text) {
  pMe->dwFlags |= flag;
  IZEPLOG_Log(CamLog(pMe), text);
  STRLCPY(pMe->szReason, text, sizeof pMe->szReason);
  // Asynchronous and prompt entries end with abort set, which resumes the run engine a second time
  // and lets a prompt entry write its verdict.
  const int type = CCameraZep_EntryType(pMe);
  CCameraZep_EndTestCase(pMe, (type == ZEP_TEST_ASYNC || type == ZEP_TEST_PROMPT) ? 1 : 0);
}

}  // namespace

// The entries are laid out in blocks of kCameraSlots, one block per camera: numbers below
// kCameraSlots give index 0, and kCameraSlots itself gives 1.
int CCameraZep_CameraIndex(CameraTestObject* pMe) { return pMe->base.nCurrentTest / kCameraSlots; }

// The current test number counts from 1, the entries from 0. In a list of 3, number 3 reads
// pEntries[2], while 0 and 4 give -1, as does a missing list.
int CCameraZep_EntryType(CameraTestObject* pMe) {
  const int32_t n = pMe->base.nCurrentTest;
  if (!pMe->pTestList || n < 1 || n > pMe->pTestList->nCount) return -1;
  return pMe->pTestList->pEntries[n - 1].nType;
}

// Both halves are needed: the slot tells whether a case was started and not yet cleared, the entry
// type whether the framework's number still points into the list.
boolean CCameraZep_CaseRunning(CameraTestObject* pMe) {
  return pMe->nSlot != kNoSlot && CCameraZep_EntryType(pMe) >= 0;
}

// Ends the running case with a formatted reason, cut to 255 characters. The camera is released on
// the way, so callers return at once. A second call after the end finds no running case and does
// nothing.
void CCameraZep_Fail(CameraTestObject* pMe, const char* fmt, ...) {
  if (!CCameraZep_CaseRunning(pMe)) return;
  char text[256];
  va_list ap;
  va_start(ap, fmt);
  VSNPRINTF(text, sizeof text, fmt, ap);
  va_end(ap);
  EndWithReason(pMe, CAMF_FAILED, text);
}

// Same path as CCameraZep_Fail with a fixed text. If CAMF_FAILED was raised earlier in the case,
// the recorded verdict is still a failure.
void CCameraZep_Unsupported(CameraTestObject* pMe, const char* text) {
  if (!CCameraZep_CaseRunning(pMe)) return;
  EndWithReason(pMe, CAMF_UNSUPPORTED, text);
}

// Drops the camera and buffer of any earlier case, picks the camera class from the entry's block
// and opens the log record. Timers and the failed and unsupported flags are left alone, so a
// watchdog armed just before stays armed. The return value is TRUE on every path.
boolean CCameraZep_StartTestCase(CameraTestObject* pMe, int16_t slot, const char* name,
                                 PFNCAMCASE state, int level) {
  static const char* const kNames[] = {"Camera1", "Camera2", "Camera3", "Camera4"};
  pMe->nSlot = slot;
  CCameraZep_ReleaseCamera(pMe);
  FreeMediaBuffer(pMe);
  const int index = CCameraZep_CameraIndex(pMe);
  // An index outside the known cameras keeps the previous class. Index 1 takes the second class
  // and is logged as number 2, "Camera2"; an index without a name is logged as "UnknownCamera".
  if (index >= 0 && index < pMe->nCameras && index < kMaxCameras) {
    pMe->clsCamera = pMe->aCameraClsId[index];
  }
  IZEPLOG_StartEx(CamLog(pMe), name, index + 1,
                  index >= 0 && index < kMaxCameras ? kNames[index] : "UnknownCamera", "");
  pMe->nLevel = level;
  // A pending parameter of an earlier case must never route this case's first notification.
  pMe->dwFlags &= ~CAMF_PARM_PENDING;
  // A null state leaves cbState as it is, which after CCameraZep_ClearContext is empty.
  // CCameraZep_NotifyCB and the watchdogs then ignore the case, which suits cases that finish
  // within one call.
  if (state) {
    pMe->cbState.pfnNotify = state;
    pMe->cbState.pNotifyData = pMe;
  }
  return TRUE;
}

// Writes the verdict, clears the case and resumes the run engine, in that order: clearing wipes
// the flags, level and reason the verdict is built from, and after the resume the current test
// number can no longer be used.
void CCameraZep_EndTestCase(CameraTestObject* pMe, uint8_t abort) {
  if (!CCameraZep_CaseRunning(pMe)) return;
  IZEPLOG* log = CamLog(pMe);
  CCameraZep_CancelTimer(pMe, CAMT_WATCHDOG);
  CCameraZep_CancelTimer(pMe, CAMT_WATCHDOG_LONG);
  if (IZEPLOG_WriteInt(log, "CAMERA_ID", CCameraZep_CameraIndex(pMe)) != 0) {
    IZEPLOG_Log(log, "IZEPLOG_WriteInt failed while writing CAMERA_ID");
  }
  const int type = CCameraZep_EntryType(pMe);
  // Set once a camera creation was tried, and by Init. The verdict then goes out as
  // TEST_CASE_STATUS, and the record is closed as ZEPLOG_POST_PROCESS whatever the result.
  if (pMe->bPostProcess) {
    if (IZEPLOG_WriteInt(log, "CREATE_CAMERA_ERR", pMe->nCreateErr) != 0) {
      IZEPLOG_Log(log, "IZEPLOG_WriteInt failed while writing CREATE_CAMERA_ERR");
    }
    // 2 is failed, 5 unsupported and 1 success. Failed is tested first, so a case with both flags
    // is recorded as 2.
    const int status = (pMe->dwFlags & CAMF_FAILED) ? 2 : (pMe->dwFlags & CAMF_UNSUPPORTED) ? 5 : 1;
    const int r = IZEPLOG_WriteInt(log, "TEST_CASE_STATUS", status);
    if (r != 0)
      IZEPLOG_Printf(log, "IZEPLOG_WriteBoolean returned [%d] while writing TEST_CASE_STATUS", r);
    IZEPLOG_EndTest(log, ZEPLOG_POST_PROCESS, pMe->nLevel, pMe->szReason);
  } else if (type != ZEP_TEST_PROMPT || abort) {
    // Without a camera creation the verdict closes the record directly. A prompt entry gets here
    // only with abort set; otherwise no end record is written for it.
    if (pMe->dwFlags & CAMF_FAILED) {
      IZEPLOG_EndTest(log, ZEPLOG_FAILED, pMe->nLevel, pMe->szReason);
    } else if (pMe->dwFlags & CAMF_UNSUPPORTED) {
      IZEPLOG_EndTest(log, ZEPLOG_UNSUPPORTED, pMe->nLevel, pMe->szReason);
    } else {
      IZEPLOG_EndTest(log, ZEPLOG_SUCCESS, pMe->nLevel, "");
    }
  }
  CCameraZep_ClearContext(pMe);
  // An automatic entry returns without a resume. Other entries resume the engine once, and once
  // more when abort is set.
  if (type == ZEP_TEST_AUTO) return;
  IZEPEXT_ResumeTest(&pMe->base);
  if (abort) IZEPEXT_ResumeTest(&pMe->base);
}

// Brings the object back to its state between cases. Clearing nSlot is what makes
// CCameraZep_CaseRunning false, so callbacks that check it and arrive later leave the next case
// alone.
void CCameraZep_ClearContext(CameraTestObject* pMe) {
  // Cancelled while the record is still filled in, before its function and data are cleared.
  CALLBACK_Cancel(&pMe->cbState);
  pMe->cbState.pfnNotify = nullptr;
  pMe->cbState.pNotifyData = nullptr;
  CCameraZep_CancelTimer(pMe, CAMT_ALL);
  pMe->bKeyPressed = FALSE;
  pMe->bKeyWait = FALSE;
  pMe->dwFlags &= ~CAMF_CASE_BITS;
  pMe->nLevel = 5;
  pMe->nSnapCount = 0;
  // -1 stands until the next creation stores its own result.
  pMe->nCreateErr = -1;
  MEMSET(pMe->szReason, 0, sizeof pMe->szReason);
  pMe->nSlot = kNoSlot;
  pMe->bPostProcess = FALSE;
  // The camera goes before the buffer, because its media data may still point into that memory.
  // The other places that drop both keep the same order.
  CCameraZep_ReleaseCamera(pMe);
  FreeMediaBuffer(pMe);
  CCameraZep_ListClear(pMe);
  CCameraZep_MonitorClear(pMe);
  CCameraZep_InteractiveClear(pMe);
}

// Replaces the current camera by a new one and, for media cases 1 to 5, gives it media data; any
// other number leaves it bare. Returns SUCCESS, CAM_PENDING or an error. On an error after the
// creation the camera stays in pCamera, so a caller can still query it, and the end of the case
// releases it.
int CCameraZep_CreateCamera(CameraTestObject* pMe, int mediaCase) {
  IZEPLOG* log = CamLog(pMe);
  CCameraZep_ReleaseCamera(pMe);
  FreeMediaBuffer(pMe);
  const int index = CCameraZep_CameraIndex(pMe);
  if (index >= 0 && index < pMe->nCameras) pMe->clsCamera = pMe->aCameraClsId[index];
  int r = ISHELL_CreateInstance(pMe->base.pIShell, pMe->clsCamera,
                                reinterpret_cast<void**>(&pMe->pCamera));
  // Stored before the result is checked, so that a failed creation also reaches the log through
  // CREATE_CAMERA_ERR.
  pMe->nCreateErr = r;
  pMe->bPostProcess = TRUE;
  if (r != SUCCESS) {
    pMe->pCamera = nullptr;
    // Only an unsupported class raises the failed flag here; for other codes the verdict is left
    // to the caller.
    if (r == ECLASSNOTSUPPORT) pMe->dwFlags |= CAMF_FAILED;
    IZEPLOG_Printf(log, "In CCameraZep_CreateCamera, ISHELL_CreateInstance returned [%d]", r);
    return r;
  }
  // Step counters and a pending parameter belong to the camera just replaced and must not steer
  // the new one.
  pMe->nAsyncStep = 0;
  pMe->bLastStepPending = 0;
  pMe->bAsync = 0;
  pMe->dwFlags &= ~CAMF_PARM_PENDING;
  // Static because mediaData keeps the pointer after this function has returned.
  static char kEmptyName[] = "";
  switch (mediaCase) {
    case 1:
      // The name is built in pMe because mediaData only points to it, and the camera and
      // CCameraZep_MediaFileName use it later.
      SNPRINTF(pMe->szFile, sizeof pMe->szFile - 1, "%s/%d_%s", kCameraDir, pMe->nSlot,
               "picture.jpg");
      pMe->mediaData = {CAM_MEDIADATA_FILE, pMe->szFile, 0};
      break;
    case 2:
      pMe->mediaData = {CAM_MEDIADATA_FILE, nullptr, 0};
      break;
    case 3:
      pMe->mediaData = {CAM_MEDIADATA_FILE, kEmptyName, 0};
      break;
    case 4: {
      // From the moment it is stored in mediaData this buffer belongs to FreeMediaBuffer, also
      // when a later step fails.
      void* buf = MALLOC(10240);
      if (!buf) return ENOMEMORY;
      pMe->mediaData = {CAM_MEDIADATA_BUFFER, buf, 10240};
      break;
    }
    case 5:
      pMe->mediaData = {CAM_MEDIADATA_BUFFER, nullptr, 100};
      break;
    default:
      return SUCCESS;  // a bare camera
  }
  r = ICAMERA_SetParm(pMe->pCamera, CAM_PARM_MEDIA_DATA, &pMe->mediaData, "image/jpeg");
  if (r == SUCCESS || r == CAM_PENDING) {
    // Registered also when the media data is pending, so the case hears the camera.
    const int reg =
        ICAMERA_RegisterNotify(pMe->pCamera, CCameraZep_NotifyCB, CCameraZep_NotifyData(pMe));
    if (reg != SUCCESS) return reg;
  }
  // A pending media set returns here as well, so the encoding, the sizes and
  // CCameraZep_VerifySetGet are reached only after an immediate success.
  if (r != SUCCESS) return r;
  ICAMERA_SetParm(pMe->pCamera, CAM_PARM_VIDEO_ENCODE, 0x01004005, 0);
  ICAMERA_SetParm(pMe->pCamera, CAM_PARM_PREVIEW_TYPE, 0, 0);
  ZepCamera_SetBothSizes(pMe, 3);
  // The display size is tried only once the picture size was accepted. The results of these
  // settings are not reported; from here on only CCameraZep_VerifySetGet decides what is returned.
  if (ICAMERA_SetParm(pMe->pCamera, CAM_PARM_SIZE, &pMe->size, 0) == SUCCESS) {
    ICAMERA_SetParm(pMe->pCamera, CAM_PARM_DISPLAY_SIZE, &pMe->displaySize, 0);
  }
  r = CCameraZep_VerifySetGet(pMe);
  if (r == EUNSUPPORTED) {
    IZEPLOG_Log(log, "CCameraZep_CreateCamera - CCameraZep_VerifySetGet() return EUNSUPPORTED ");
    return r;
  }
  if (r != SUCCESS && r != CAM_PENDING) {
    IZEPLOG_Log(log, "CCameraZep_CreateCamera - CCameraZep_VerifySetGet() failed");
  }
  return r;
}

// The recording counterpart of CCameraZep_CreateCamera. It uses the class CCameraZep_StartTestCase
// chose, gives media data only for case 1 (file) and case 4 (buffer), returns EFAILED for 2, 3 and
// 5, and leaves the camera bare for other numbers. Each setting is checked, and the first refused
// one ends the setup with its code.
int CCameraZep_CreateCameraForMovie(CameraTestObject* pMe, int mediaCase) {
  IZEPLOG* log = CamLog(pMe);
  CCameraZep_ReleaseCamera(pMe);
  FreeMediaBuffer(pMe);
  int r = ISHELL_CreateInstance(pMe->base.pIShell, pMe->clsCamera,
                                reinterpret_cast<void**>(&pMe->pCamera));
  pMe->nCreateErr = r;
  pMe->bPostProcess = TRUE;
  if (r != SUCCESS) {
    pMe->pCamera = nullptr;
    if (r == ECLASSNOTSUPPORT) pMe->dwFlags |= CAMF_FAILED;
    IZEPLOG_Log(log, "CCameraZep_CreateCameraForMovie - ISHELL_CreateInstance() failed");
    return r;
  }
  pMe->nAsyncStep = 0;
  pMe->bLastStepPending = 0;
  pMe->bAsync = 0;
  pMe->dwFlags &= ~CAMF_PARM_PENDING;
  if (mediaCase < 1 || mediaCase > 5) return SUCCESS;
  if (mediaCase == 1) {
    SNPRINTF(pMe->szFile, sizeof pMe->szFile, "%s/%d_%s", kCameraDir, pMe->nSlot, "movie.3g2");
    pMe->mediaData = {CAM_MEDIADATA_FILE, pMe->szFile, 0};
  } else if (mediaCase == 4) {
    void* buf = MALLOC(256000);
    if (!buf) {
      IZEPLOG_Log(log, "CCameraZep_CreateCameraForMovie - movie buffer alloc failed");
      return ENOMEMORY;
    }
    pMe->mediaData = {CAM_MEDIADATA_BUFFER, buf, 256000};
  } else {
    return EFAILED;
  }
  // A pending setting is accepted and the setup goes on; registering the callback is the one step
  // that must return SUCCESS outright.
  auto bad = [](int v) { return v != SUCCESS && v != CAM_PENDING; };
  r = ICAMERA_SetParm(pMe->pCamera, CAM_PARM_MEDIA_DATA, &pMe->mediaData, "3g2");
  if (bad(r)) {
    IZEPLOG_Log(log, "CCameraZep_CreateCameraForMovie - ICAMERA_SetMediaData() failed");
    return r;
  }
  r = ICAMERA_RegisterNotify(pMe->pCamera, CCameraZep_NotifyCB, CCameraZep_NotifyData(pMe));
  if (r != SUCCESS) {
    IZEPLOG_Log(log, "CCameraZep_CreateCameraForMovie - ICAMERA_RegisterNotify() failed");
    return r;
  }
  r = ICAMERA_SetParm(pMe->pCamera, CAM_PARM_VIDEO_ENCODE, 0x01005507, 0);
  if (bad(r)) {
    DBGPRINTF("CCameraZep_CreateCameraForMovie - ICAMERA_SetVideoEncode() failed");
    IZEPLOG_Log(log, "CCameraZep_CreateCameraForMovie - ICAMERA_SetVideoEncode() failed");
    return r;
  }
  // Must come after the registration: a pending timestamp setting is completed through
  // CCameraZep_NotifyCB. A pending result does not stop the setup and is not what is returned in
  // the end; it lives on only as CAMF_PARM_PENDING.
  r = CCameraZep_VerifySetGet(pMe);
  if (r == EUNSUPPORTED) {
    IZEPLOG_Log(log, "CCameraZep_CreateCameraForMovie - CCameraZep_VerifySetGet() unsupported ");
    return r;
  }
  if (bad(r)) {
    DBGPRINTF("CCameraZep_CreateCameraForMovie - CCameraZep_VerifySetGet() failed");
    IZEPLOG_Log(log, "CCameraZep_CreateCameraForMovie - CCameraZep_VerifySetGet() ");
    return r;
  }
  r = ICAMERA_SetParm(pMe->pCamera, CAM_PARM_AUDIO_ENCODE, 0x01005503, 0);
  if (bad(r)) {
    IZEPLOG_Log(log, "CCameraZep_CreateCameraForMovie - ICAMERA_SetAudioEncode() failed");
    return r;
  }
  r = ICAMERA_SetParm(pMe->pCamera, CAM_PARM_PREVIEW_TYPE, 1, 0);
  if (bad(r)) {
    IZEPLOG_Log(log, "CCameraZep_CreateCameraForMovie - ICAMERA_SetParm() failed");
    return r;
  }
  r = ICAMERA_SetParm(pMe->pCamera, CAM_PARM_QUALITY, 0, 0);
  if (bad(r)) {
    IZEPLOG_Log(log, "CCameraZep_CreateCameraForMovie - ICAMERA_SetQuality() failed");
    return r;
  }
  ZepCamera_SetBothSizes(pMe, 4);
  r = ICAMERA_SetParm(pMe->pCamera, CAM_PARM_SIZE, &pMe->size, 0);
  if (bad(r)) {
    IZEPLOG_Printf(log, "CCameraZep_CreateCameraForMovie - ICAMERA_SetSize() failed. nErr=%d", r);
    return r;
  }
  r = ICAMERA_SetParm(pMe->pCamera, CAM_PARM_DISPLAY_SIZE, &pMe->displaySize, 0);
  if (bad(r)) {
    IZEPLOG_Log(log, "CCameraZep_CreateCameraForMovie - ICAMERA_SetDisplaySize() failed");
  }
  return r;
}

// Does something only for slots 29 and 30, which switch the frame timestamp on and off; for other
// slots it is a plain SUCCESS. The value is read back at once or, when the set is pending, after
// its completion.
int CCameraZep_VerifySetGet(CameraTestObject* pMe) {
  if (pMe->nSlot != 29 && pMe->nSlot != 30) return SUCCESS;
  IZEPLOG* log = CamLog(pMe);
  int r = ICAMERA_SetParm(pMe->pCamera, CAM_PARM_FRAME_TIMESTAMP, pMe->nSlot == 29 ? 1 : 0, 0);
  SNPRINTF(pMe->szMsg, sizeof pMe->szMsg,
           "ICAMERA_SetParm() for CAM_PARM_FRAME_TIMESTAMP returned [%d]", r);
  IZEPLOG_Log(log, pMe->szMsg);
  if (r == CAM_PENDING) {
    SNPRINTF(pMe->szMsg, sizeof pMe->szMsg,
             "ICAMERA_SetParm() for CAM_PARM_FRAME_TIMESTAMP returned CAM_PENDING [%d]", r);
    IZEPLOG_Log(log, pMe->szMsg);
    // This flag makes CCameraZep_NotifyCB look for the completion and run the read-back then.
    pMe->dwFlags |= CAMF_PARM_PENDING;
    return CAM_PENDING;
  }
  if (r == SUCCESS || r == EUNSUPPORTED) {
    SNPRINTF(pMe->szMsg, sizeof pMe->szMsg,
             r == SUCCESS
                 ? "ICAMERA_SetParm() for CAM_PARM_FRAME_TIMESTAMP returned SUCCESS [%d]"
                 : "ICAMERA_SetParm() for CAM_PARM_FRAME_TIMESTAMP returned EUNSUPPORTED [%d]",
             r);
    IZEPLOG_Log(log, pMe->szMsg);
    // An unsupported set is also read back, and the get decides: if slot 30's set is unsupported
    // but the camera reports 0, the result is SUCCESS.
    return CCameraZep_ValidateCBParm(pMe, nullptr);
  }
  SNPRINTF(pMe->szMsg, sizeof pMe->szMsg,
           "ICAMERA_SetParm() for CAM_PARM_FRAME_TIMESTAMP returned [%d]", r);
  IZEPLOG_Log(log, pMe->szMsg);
  return r;
}

// Judges a parameter in one of three ways. Slots 29 and 30 read the timestamp back and return the
// result without ending the case; callback-checked slots compare the notification with the
// camera's own support answer and count a pass or failure; any other slot is failed and ended
// here.
int CCameraZep_ValidateCBParm(CameraTestObject* pMe, const KivCameraNotify* pNotify) {
  IZEPLOG* log = CamLog(pMe);
  if (pMe->nSlot == 29 || pMe->nSlot == 30) {
    // Starts at -1, which neither slot accepts, so a get that succeeds without writing a value
    // cannot pass as slot 30's expected 0.
    intptr_t v = -1;
    const int r = ICAMERA_GetParm(pMe->pCamera, CAM_PARM_FRAME_TIMESTAMP, &v, nullptr);
    if (r == EUNSUPPORTED) {
      IZEPLOG_Log(
          log,
          "CCameraZep_CreateCamera - ICAMERA_GetParm() for CAM_PARM_FRAME_TIMESTAMP Unsupported");
      return r;
    }
    if (r != SUCCESS) {
      IZEPLOG_Printf(
          log,
          "CCameraZep_CreateCamera - ICAMERA_GetParm() for CAM_PARM_FRAME_TIMESTAMP returned %d",
          r);
      return r;
    }
    if (v != (pMe->nSlot == 29 ? 1 : 0)) {
      IZEPLOG_Log(log,
                  "CCameraZep_CreateCamera - ICAMERA_GetParm() for CAM_PARM_FRAME_TIMESTAMP (data "
                  "get != data set)");
      return EFAILED;
    }
    SNPRINTF(pMe->szMsg, sizeof pMe->szMsg,
             "SUCCESS: ICAMERA_GetParm() for CAM_PARM_FRAME_TIMESTAMP");
    IZEPLOG_Log(log, pMe->szMsg);
    return SUCCESS;
  }
  if (pNotify && IsCallbackCheckedSlot(pMe->nSlot)) {
    // Presumed supported: a notification about another parameter is not looked up, so a fail or
    // abort status in it counts as a failure.
    intptr_t s = 1;
    if (pNotify->nSubCmd == static_cast<uint16_t>(pMe->nParm)) {
      ICAMERA_GetParm(pMe->pCamera, CAM_PARM_IS_SUPPORT, CAM_PARM_VALUE(pMe->nParm), &s);
    }
    const bool failStatus =
        pNotify->nStatus == CAM_STATUS_FAIL || pNotify->nStatus == CAM_STATUS_ABORT;
    // Support and outcome must agree. Supported with an abort is a failure, unsupported with a
    // done status is a failure, and unsupported with a fail status is a pass.
    if (s == 1 && failStatus) {
      pMe->dwFlags |= CAMF_FAILED;
      pMe->nFail++;
      IZEPLOG_Printf(log,
                     "CB: CAM_PARM_IS_SUPPORT says that the parameter %s is supported, but the CB "
                     "returned CAM_STATUS_FAIL or CAM_STATUS_ABORT (%d)",
                     CCameraZep_ParmName(pMe), pNotify->nStatus);
    } else if (s == 0 && !failStatus) {
      pMe->dwFlags |= CAMF_FAILED;
      pMe->nFail++;
      IZEPLOG_Printf(log,
                     "CB: CAM_PARM_IS_SUPPORT says that the parameter %s is not supported, but the "
                     "CB did not return CAM_STATUS_FAIL or CAM_STATUS_ABORT (%d)",
                     CCameraZep_ParmName(pMe), pNotify->nStatus);
    } else {
      pMe->nPass++;
      // An agreeing start notification is booked in bGetPassed, any other agreeing status in
      // bSetPassed.
      if (pNotify->nStatus == CAM_STATUS_START) {
        pMe->bGetPassed = 1;
      } else {
        pMe->bSetPassed = 1;
      }
      IZEPLOG_Log(log, "CB: CAM_PARM_IS_SUPPORT agrees with result");
    }
    // Returned after a pass too. CCameraZep_NotifyCB ignores the value for these slots; the
    // outcome is in the counters and CAMF_FAILED.
    return EFAILED;
  }
  pMe->dwFlags |= CAMF_FAILED;
  if (pNotify) {
    SNPRINTF(pMe->szMsg, sizeof pMe->szMsg, "CCameraZep_ValidateCBParm() unhandled parameter [%d]",
             pNotify->nSubCmd);
  }
  IZEPLOG_Printf(log, "CCameraZep_ValidateCBParm() unhandled test case [%d]", pMe->nSlot);
  CCameraZep_EndTestCase(pMe, 0);
  return EFAILED;
}

namespace {

// What a camera's notify callback is registered with: the test object and the camera generation
// of the registration. A ring of them outlives every camera, so a late notification always reads
// a valid record; one is reused only after as many more cameras were released.
struct NotifyTag {
  // Together the two fields tell a current registration from a stale one: the object is reached
  // through pMe, then its nCameraGen is compared with nGen.
  CameraTestObject* pMe;
  uint32_t nGen;
};
// Indexed by generation modulo 16, so generation 18 reuses the record of generation 2.
NotifyTag gNotifyTags[16];

}  // namespace

// Call it when registering, after the camera exists. Registering twice for one camera rewrites the
// same record with the same values, so both registrations stay valid.
void* CCameraZep_NotifyData(CameraTestObject* pMe) {
  NotifyTag* t = &gNotifyTags[pMe->nCameraGen % (sizeof gNotifyTags / sizeof gNotifyTags[0])];
  t->pMe = pMe;
  t->nGen = pMe->nCameraGen;
  return t;
}

// The generation moves on before the release, so a notification sent while the camera is being
// torn down is already stale. With no camera nothing happens and the generation stays.
void CCameraZep_ReleaseCamera(CameraTestObject* pMe) {
  if (!pMe->pCamera) return;
  pMe->nCameraGen++;
  ZepCamera_ReleaseObject(&pMe->pCamera);
}

// Entry point for camera notifications. It drops those no case waits for, judges a pending
// parameter, copies the notification, calls the case's state function and finally moves a
// parameter test on to its next step.
void CCameraZep_NotifyCB(void* pUser, KivCameraNotify* pNotify) {
  const NotifyTag* t = static_cast<const NotifyTag*>(pUser);
  CameraTestObject* pMe = t ? t->pMe : nullptr;
  if (!pMe) return;
  // A notification of a camera released since it was registered belongs to no case.
  if (t->nGen != pMe->nCameraGen) {
    DBGPRINTF("Notification of a released camera ignored");
    return;
  }
  // Without a state function no case waits for the camera: a late notification of a camera
  // that is gone must not touch the next case.
  if (!pMe->cbState.pfnNotify || !CCameraZep_CaseRunning(pMe)) return;
  // Checked only after a waiting case was found, so a null or foreign notification fails that case
  // and has no effect between cases.
  if (!pNotify) {
    CCameraZep_Fail(pMe, "NULL ptr in callback.");
    return;
  }
  if (pNotify->pCam != pMe->pCamera) {
    CCameraZep_Fail(pMe, "Invalid object ptr %p.", static_cast<void*>(pNotify->pCam));
    return;
  }
  if (pMe->dwFlags & CAMF_PARM_PENDING) {
    if (pMe->nSlot == 29 || pMe->nSlot == 30) {
      // The frame-timestamp set is judged when its own completion arrives; the recording's
      // notifications before it go to the case as usual.
      const bool completion =
          pNotify->nCmd == CAM_CMD_SETPARM && pNotify->nSubCmd == CAM_PARM_FRAME_TIMESTAMP;
      // Cleared before judging, so one completion is judged once. Other notifications take r as
      // SUCCESS and go straight to the case with the flag still set.
      if (completion) pMe->dwFlags &= ~CAMF_PARM_PENDING;
      const int r = completion ? CCameraZep_ValidateCBParm(pMe, pNotify) : SUCCESS;
      if (r == EUNSUPPORTED) {
        CCameraZep_Unsupported(pMe, "CCameraZep_CreateCameraForMovie returned EUNSUPPORTED.");
        return;
      }
      if (r != SUCCESS) {
        CCameraZep_Fail(pMe, "CCameraZep_CreateCameraForMovie failed [%d]", r);
        return;
      }
    } else {
      CCameraZep_ValidateCBParm(pMe, pNotify);
      // The judging ends the case when its slot is not handled; the state function must then not
      // run.
      if (!CCameraZep_CaseRunning(pMe)) return;
    }
  }
  // The state function receives only pNotifyData, so the copy in lastNotify is how it sees what
  // arrived.
  MEMCPY(&pMe->lastNotify, pNotify, sizeof pMe->lastNotify);
  if (pMe->cbState.pfnNotify) pMe->cbState.pfnNotify(pMe->cbState.pNotifyData);
  // Asked again because the state function may have ended the case. The sub-command is compared as
  // an unsigned 16-bit value, and an nParm of 0 means no parameter is under test.
  if (CCameraZep_CaseRunning(pMe) && (pMe->dwFlags & CAMF_PARM_PENDING) && pMe->nParm != 0 &&
      pNotify->nSubCmd == static_cast<uint16_t>(pMe->nParm)) {
    pMe->dwFlags &= ~CAMF_PARM_PENDING;
    pMe->nAsyncStep++;
    // After the last step no timer would follow, so the summary and the end of the case happen
    // here.
    if (pMe->bLastStepPending) {
      CCameraZep_ParmSummary(pMe);
      CCameraZep_EndTestCase(pMe, 0);
      return;
    }
    IZEPLOG_Printf(CamLog(pMe), "CB: Setting timer for async test number: %d", pMe->nAsyncStep);
    // The next step runs from a timer, not from inside the camera's callback. Slots 85 and 86
    // continue with the focus steps, the others with the general ones.
    CCameraZep_SetTimer(pMe,
                        (pMe->nSlot == 85 || pMe->nSlot == 86) ? CAMT_FOCUS_STEP : CAMT_PARM_STEP);
  }
}

// Starts a numbered timer with pMe as its data. An unknown number starts nothing and returns that
// number, 16 or more and so not zero; otherwise the shell's result is returned.
int CCameraZep_SetTimer(CameraTestObject* pMe, uint8_t id) {
  if (id >= kTimerCount) return id;
  return ISHELL_SetTimer(pMe->base.pIShell, kTimers[id].ms, kTimers[id].fn, pMe);
}

// Cancels by callback and object, so cancelling one row also names the timers of rows with the
// same callback: 5 and 10 both use CCameraZep_TimeoutCB.
void CCameraZep_CancelTimer(CameraTestObject* pMe, int id) {
  if (id == CAMT_ALL) {
    // CAMT_ALL must lie outside 0 to 15, or this loop would call itself without end.
    // CCameraZep_CaseBoundCB has no row in the table and is cancelled separately.
    for (int i = 0; i <= 15; ++i) CCameraZep_CancelTimer(pMe, i);
    ISHELL_CancelTimer(pMe->base.pIShell, CCameraZep_CaseBoundCB, pMe);
    return;
  }
  if (id < 0 || id >= kTimerCount) return;
  ISHELL_CancelTimer(pMe->base.pIShell, kTimers[id].fn, pMe);
}

// Compares the camera's mode and pause state with the expected ones and logs the result. It raises
// no flag and ends nothing; acting on FALSE is up to the caller.
boolean CCameraZep_CheckMode(CameraTestObject* pMe, int16_t mode, uint8_t paused) {
  intptr_t m = 0, p = 0;
  const int r = ICAMERA_GetParm(pMe->pCamera, CAM_PARM_MODE, &m, &p);
  const boolean ok =
      r == SUCCESS && static_cast<uint8_t>(p) == paused && static_cast<int16_t>(m) == mode;
  if (ok) {
    SNPRINTF(pMe->szMsg, sizeof pMe->szMsg, "Mode Check is correct: Mode is %s]",
             CCameraZep_CodeName(pMe, 1, static_cast<int16_t>(m)));
  } else {
    // Copied because CCameraZep_CodeName formats unnamed codes into one shared buffer; without the
    // copy two unnamed modes would print as the same number.
    char got[64];
    STRLCPY(got, CCameraZep_CodeName(pMe, 1, static_cast<int16_t>(m)), sizeof got);
    SNPRINTF(pMe->szMsg, sizeof pMe->szMsg, "Mode Check is incorrect: Mode is %s Expected %s]", got,
             CCameraZep_CodeName(pMe, 1, mode));
  }
  IZEPLOG_Log(CamLog(pMe), pMe->szMsg);
  return ok;
}

// Kind 0 names result codes, kind 1 camera modes. A code without a name comes back as decimal text
// in pMe->szNum, which holds only until the next such call.
const char* CCameraZep_CodeName(CameraTestObject* pMe, int kind, int value) {
  if (kind == 0) {
    if (value == SUCCESS) return "SUCCESS";
    if (value == EBADSTATE) return "EBADSTATE";
    if (value == EUNSUPPORTED) return "EUNSUPPORTED";
  } else if (kind == 1) {
    if (value == CAM_MODE_READY) return "READY";
    if (value == CAM_MODE_PREVIEW) return "PREVIEW";
    if (value == CAM_MODE_SNAPSHOT) return "SNAPSHOT";
    if (value == CAM_MODE_MOVIE) return "MOVIE";
  } else {
    return "UNKNOWN";
  }
  SNPRINTF(pMe->szNum, sizeof pMe->szNum, "%d", value);
  return pMe->szNum;
}

// Gives the part after the last slash: "camera/2_picture.jpg" becomes "2_picture.jpg". The result
// points into the name itself and is valid only as long as that is; buffers and null names give an
// empty string.
const char* CCameraZep_MediaFileName(CameraTestObject* pMe) {
  if (pMe->mediaData.nKind != CAM_MEDIADATA_FILE || !pMe->mediaData.pData) return "";
  const char* name = static_cast<const char*>(pMe->mediaData.pData);
  const char* slash = STRRCHR(name, '/');
  return slash ? slash + 1 : name;
}

void CCameraZep_StopTimerCB(void* pData) {
  CameraTestObject* pMe = CamObj(pData);
  if (!CCameraZep_CaseRunning(pMe) || !pMe->pCamera) return;
  const int r = ICAMERA_Stop(pMe->pCamera);
  if (r == SUCCESS) return;  // the camera's DONE goes on with the case
  pMe->dwFlags |= CAMF_FAILED;
  // Logs the mode the refused stop left behind. It must come before CCameraZep_Fail, which
  // releases the camera.
  CCameraZep_CheckMode(pMe, CAM_MODE_PREVIEW, 0);
  CCameraZep_Fail(pMe, "INFO: Stop() returned [%d]", r);
}

// One callback for both directions: it reads the pause state and asks for the opposite. After a
// success it does nothing more, and the case goes on with what the camera reports.
void CCameraZep_PauseResumeTimerCB(void* pData) {
  CameraTestObject* pMe = CamObj(pData);
  if (!CCameraZep_CaseRunning(pMe) || !pMe->pCamera) return;
  // Zero to start with, so if the state cannot be read the camera is taken as running and a pause
  // is tried.
  intptr_t mode = 0, paused = 0;
  ICAMERA_GetParm(pMe->pCamera, CAM_PARM_MODE, &mode, &paused);
  int r;
  if (paused) {
    r = ICAMERA_Pause(pMe->pCamera, 0);
    if (r == EUNSUPPORTED) {
      // An unsupported resume is the camera's answer, not its failure.
      pMe->dwFlags |= CAMF_RESUME_UNSUPPORTED;
      CCameraZep_Unsupported(pMe, "Resume() API unsupported");
      return;
    }
    if (r != SUCCESS) IZEPLOG_Printf(CamLog(pMe), "INFO: Resume() returned [%d]", r);
  } else {
    r = ICAMERA_Pause(pMe->pCamera, 1);
    if (r == EUNSUPPORTED) {
      pMe->dwFlags |= CAMF_PAUSE_UNSUPPORTED;
      CCameraZep_Unsupported(pMe, "Pause() API unsupported");
      return;
    }
    if (r != SUCCESS) IZEPLOG_Printf(CamLog(pMe), "INFO: Pause() returned [%d]", r);
  }
  if (r != SUCCESS) CCameraZep_Fail(pMe, "INFO: Pause() or Resume() returned [%d]", r);
}

// Tries to flip direct access and expects a refusal with EBADSTATE; any other answer, SUCCESS
// included, fails the case. A camera at 1 is asked for 0, one at 0 for 1 with the record {176,
// 144}.
void CCameraZep_DAMToggleTimerCB(void* pData) {
  CameraTestObject* pMe = CamObj(pData);
  if (!CCameraZep_CaseRunning(pMe) || !pMe->pCamera) return;
  IZEPLOG* log = CamLog(pMe);
  intptr_t d = 0;
  KivCameraDamRecord scratch{0, 0};
  ICAMERA_GetParm(pMe->pCamera, CAM_PARM_LCD_DIRECT_ACCESS, &d, &scratch);
  const uint8_t before = static_cast<uint8_t>(d);
  int r;
  if (before) {
    IZEPLOG_Log(log, "Attempting to set DAM to false");
    r = ICAMERA_SetParm(pMe->pCamera, CAM_PARM_LCD_DIRECT_ACCESS, 0, 0);
  } else {
    pMe->damParm = {176, 144};
    IZEPLOG_Log(log, "Attempting to set DAM to true");
    r = ICAMERA_SetParm(pMe->pCamera, CAM_PARM_LCD_DIRECT_ACCESS, 1, &pMe->damParm);
  }
  if (r != EBADSTATE) {
    CCameraZep_Fail(pMe, "EBADSTATE not returned [%d]", r);
    return;
  }
  IZEPLOG_Log(log, "EBADSTATE was returned as expected.");
  intptr_t d2 = 0;
  ICAMERA_GetParm(pMe->pCamera, CAM_PARM_LCD_DIRECT_ACCESS, &d2, &scratch);
  // The refused set must also have left the mode as it was, which the return code alone does not
  // show.
  if (static_cast<uint8_t>(d2) != before) {
    CCameraZep_Fail(pMe, "LCD State did not change (%d)",
                    static_cast<int>(static_cast<uint8_t>(d2)));
    return;
  }
  // The failed flag stays as it is: an earlier failure of the case must not be erased here.
  ICAMERA_Stop(pMe->pCamera);
}

// Shifts the display offset by (12, 35) and arms itself again: from (0, 0), three ticks give (36,
// 105). It runs until cancelled, which CCameraZep_ClearContext does through CAMT_ALL.
void CCameraZep_MoveRectTimerCB(void* pData) {
  CameraTestObject* pMe = CamObj(pData);
  pMe->displayOffset[0] = static_cast<int16_t>(pMe->displayOffset[0] + 12);
  pMe->displayOffset[1] = static_cast<int16_t>(pMe->displayOffset[1] + 35);
  CCameraZep_SetTimer(pMe, CAMT_MOVE_RECT);
}

// Shared by both watchdog delays, 20 and 30 seconds. A case without a state function is not timed
// out.
void CCameraZep_TimeoutCB(void* pData) {
  CameraTestObject* pMe = CamObj(pData);
  if (!CCameraZep_CaseRunning(pMe) || !pMe->cbState.pfnNotify) return;
  CCameraZep_Fail(pMe, "Test Timed out");
}

// Checks that the block's camera can be created at all and releases it at once. bPostProcess is
// set by hand because CCameraZep_CreateCamera is not used, so the result is still written as
// CREATE_CAMERA_ERR and TEST_CASE_STATUS.
void Init(ZepExtObject* pObj) {
  CameraTestObject* pMe = CamObj(pObj);
  pMe->bPostProcess = TRUE;
  CCameraZep_StartTestCase(pMe, 0, "Init", nullptr, 0);
  const int index = CCameraZep_CameraIndex(pMe);
  if (index >= 0 && index < pMe->nCameras) pMe->clsCamera = pMe->aCameraClsId[index];
  // Held in pInitCamera, apart from pCamera, so no camera generation is used up.
  const int r = ISHELL_CreateInstance(pMe->base.pIShell, pMe->clsCamera,
                                      reinterpret_cast<void**>(&pMe->pInitCamera));
  pMe->nCreateErr = r;
  if (r != SUCCESS) {
    pMe->pInitCamera = nullptr;
    // Any creation error fails this case, while CCameraZep_CreateCamera raises the flag only for
    // an unsupported class.
    pMe->dwFlags |= CAMF_FAILED;
  }
  ZepCamera_ReleaseObject(&pMe->pInitCamera);
  CCameraZep_EndTestCase(pMe, 0);
}
