// The cases that look at the camera from the system's side (slots 99-101): fifteen parameter
// sets in a row that must all be accepted as pending and then answered, and a snapshot or a
// movie recorded into the module's camera folder while the file-system monitor watches it.
//
// The monitor cases run under the harness watchdog (timer 5, re-armed at every call), so a
// camera that never reports the end of its recording fails them instead of leaving them open.
// The monitor, its entity, the signal and the 5-second grace timer belong to the case and go
// when it ends.
#include "CameraTest.h"
#include "KivFSMonitor.h"
#include "KivSignal.h"

namespace {

// Serves as both the number of sets sent and the number of answers awaited, so the two cannot
// drift apart.
constexpr int kPendingSets = 15;
constexpr int32_t kMonitorWaitMs = 5000;
// The recordings go to names under "camera/", and they must land in this folder or the monitor has
// nothing to report.
const char* const kWatchedDir = "fs:/mod/zepcamera/camera";

// The test object stores these interfaces as untyped pointers. Returning a reference lets callers
// assign null through the accessor or pass its address as an out parameter.
IFSMonitor*& Monitor(CameraTestObject* pMe) {
  return *reinterpret_cast<IFSMonitor**>(&pMe->pFSMonitor);
}
IFSMonitorEntity*& Entity(CameraTestObject* pMe) {
  return *reinterpret_cast<IFSMonitorEntity**>(&pMe->pFSEntity);
}
ISignal*& Signal(CameraTestObject* pMe) { return *reinterpret_cast<ISignal**>(&pMe->pFSSignal); }
ISignalCtl*& SignalCtl(CameraTestObject* pMe) {
  return *reinterpret_cast<ISignalCtl**>(&pMe->pFSSignalCtl);
}

// A pending answer is fine for the recording setup, since the camera has accepted the command and
// reports the outcome later.
bool Bad(int r) { return r != SUCCESS && r != CAM_PENDING; }

void LoadSysState(void* pData);
void MonitorState(void* pData);

// The end of the recording: pass now when the monitor has reported both kinds of event,
// otherwise give it five more seconds.
void RecordingEnded(CameraTestObject* pMe) {
  if (FSMonitor_VerifySignals(pMe)) {
    ICAMERA_Stop(pMe->pCamera);
    CCameraZep_ReleaseCamera(pMe);
    CCameraZep_EndTestCase(pMe, 0);
    return;
  }
  // File events can arrive after the camera's own DONE. The camera is kept until FSMonitor_Wait
  // has looked at the events once more and decided the case.
  ISHELL_SetTimer(pMe->base.pIShell, kMonitorWaitMs, FSMonitor_Wait, pMe);
}

// Configures and starts the recording of a monitor case; false when the case ended.
bool StartRecording(CameraTestObject* pMe, bool movie) {
  IZEPLOG* log = CamLog(pMe);
  // The monitor has to be in place before the recording starts, or the creation of the file could
  // go unseen.
  int r = FSMonitor_Initialize(pMe);
  // Initialize returns this whenever the monitor object cannot be created, so a device without one
  // is reported as unsupported and not as failed.
  if (r == EUNSUPPORTED) {
    DBGPRINTF("FSMonitor_Initialize returned UNSUPPORTED");
    CCameraZep_Unsupported(pMe, "FSMonitor_Initialize returned UNSUPPORTED");
    return false;
  }
  if (r != SUCCESS) {
    CCameraZep_Fail(pMe, "FSMonitor_Initialize returned [%d]", r);
    return false;
  }
  r = ISHELL_CreateInstance(pMe->base.pIShell, pMe->clsCamera,
                            reinterpret_cast<void**>(&pMe->pCamera));
  if (r == ECLASSNOTSUPPORT) {
    pMe->pCamera = nullptr;
    CCameraZep_Unsupported(
        pMe, "In CCameraZep_FSMonitorSnapshot ISHELL_CreateInstance returned UNSUPPORTED");
    return false;
  }
  if (r != SUCCESS) {
    pMe->pCamera = nullptr;
    CCameraZep_Fail(pMe, "In CCameraZep_FSMonitorSnapshot, ISHELL_CreateInstance returned [%d]", r);
    return false;
  }
  // Registered before the start command, because the end of the recording is learned only through
  // this callback.
  r = ICAMERA_RegisterNotify(pMe->pCamera, CCameraZep_NotifyCB, CCameraZep_NotifyData(pMe));
  if (r != SUCCESS) {
    CCameraZep_Fail(pMe, "In CCameraZep_FSMonitorSnapshot, ICAMERA_RegisterNotify returned [%d]",
                    r);
    return false;
  }
  if (movie) {
    r = ICAMERA_SetParm(pMe->pCamera, CAM_PARM_VIDEO_ENCODE, 0x01005507, 0);
    if (Bad(r)) {
      DBGPRINTF("CCameraZep_CreateCameraForMovie - ICAMERA_SetVideoEncode() failed");
      CCameraZep_Fail(pMe, "CCameraZep_CreateCameraForMovie - ICAMERA_SetVideoEncode() failed");
      return false;
    }
    r = ICAMERA_SetParm(pMe->pCamera, CAM_PARM_AUDIO_ENCODE, 0x01005503, 0);
    if (Bad(r)) {
      CCameraZep_Fail(pMe, "CCameraZep_CreateCameraForMovie - ICAMERA_SetAudioEncode() failed");
      return false;
    }
    r = ICAMERA_SetParm(pMe->pCamera, CAM_PARM_PREVIEW_TYPE, 1, 0);
    // The preview type is not essential to the recording, so a refusal is only logged, while the
    // neighbouring settings end the case.
    if (Bad(r)) IZEPLOG_Log(log, "CCameraZep_CreateCameraForMovie - ICAMERA_SetParm() failed");
    // Fills pMe->size and pMe->displaySize, so it must precede the sets below that pass their
    // addresses.
    ZepCamera_SetBothSizes(pMe, 4);
    r = ICAMERA_SetParm(pMe->pCamera, CAM_PARM_SIZE, &pMe->size, 0);
    if (Bad(r)) {
      CCameraZep_Fail(pMe, "CCameraZep_CreateCameraForMovie - ICAMERA_SetSize() failed. nErr=%d",
                      r);
      return false;
    }
  } else {
    ZepCamera_SetBothSizes(pMe, 3);
  }
  // RunMonitorCase has written szFile before this; mediaData keeps a pointer to it and not a copy.
  pMe->mediaData = {CAM_MEDIADATA_FILE, pMe->szFile, 0};
  r = ICAMERA_SetParm(pMe->pCamera, CAM_PARM_MEDIA_DATA, &pMe->mediaData, "image/jpeg");
  if (Bad(r)) {
    CCameraZep_Fail(pMe, "Setting media data failed [%d]", r);
    return false;
  }
  r = ICAMERA_SetParm(pMe->pCamera, CAM_PARM_SIZE, &pMe->size, 0);
  if (Bad(r)) {
    CCameraZep_Fail(pMe, "Setting size failed [%d]", r);
    return false;
  }
  if (movie) {
    r = ICAMERA_SetParm(pMe->pCamera, CAM_PARM_DISPLAY_SIZE, &pMe->displaySize, 0);
    if (Bad(r)) {
      IZEPLOG_Log(log, "CCameraZep_CreateCameraForMovie - ICAMERA_SetDisplaySize() failed");
      CCameraZep_Fail(pMe, "Setting display size failed [%d]", r);
      return false;
    }
    r = ICAMERA_Start(pMe->pCamera, CAM_MODE_MOVIE, 0);
    if (Bad(r)) {
      CCameraZep_Fail(pMe, "Record movie failed [%d]", r);
      return false;
    }
    return true;
  }
  // Acceptance only means that the snapshot has begun. MonitorNotified waits for the encode
  // command to finish before it looks at the file events.
  r = ICAMERA_Start(pMe->pCamera, CAM_MODE_SNAPSHOT, 0);
  if (Bad(r)) {
    CCameraZep_Fail(pMe, "RecordSnapshot failed [%d]", r);
    return false;
  }
  return true;
}

void MonitorNotified(CameraTestObject* pMe, bool movie) {
  IZEPLOG* log = CamLog(pMe);
  const KivCameraNotify& n = pMe->lastNotify;
  switch (n.nStatus) {
    case CAM_STATUS_START:
      IZEPLOG_Log(log, "CB_Status: [Preview/Record] Operation started successfully");
      if (movie) {
        if (n.nCmd == CAM_CMD_START) {
          // Armed on the start report and not when the command is sent, so the time the camera
          // needs to get going does not shorten the movie.
          CCameraZep_SetTimer(pMe, CAMT_STOP);
          if (n.nSubCmd == CAM_MODE_MOVIE) IZEPLOG_Log(log, "CB_Command: Movie Started");
        } else {
          IZEPLOG_Printf(log, "CB_Command CAM_STATUS_START: Unknown (%d)", n.nCmd);
        }
      } else if (n.nCmd == CAM_CMD_START) {
        if (n.nSubCmd == CAM_MODE_SNAPSHOT) IZEPLOG_Log(log, "CB_Command: Snapshot Started");
      } else if (n.nCmd == CAM_CMD_ENCODESNAPSHOT) {
        IZEPLOG_Log(log, "CB_Command: EncodeSnapshot CAM_STATUS_START");
      } else {
        IZEPLOG_Printf(log, "CB_Command CAM_STATUS_START: Unknown (%d)", n.nCmd);
      }
      return;
    case CAM_STATUS_DONE:
      IZEPLOG_Log(log, "CB_Status: Command is DONE");
      if (movie) {
        // A movie is over when its start command is done. A snapshot's start command is done
        // before its picture is encoded, so the snapshot branch below waits for the encode report.
        if (n.nCmd == CAM_CMD_START) {
          IZEPLOG_Log(log, "CB_Command: Movie Record done");
          return RecordingEnded(pMe);
        }
        IZEPLOG_Printf(log, "CB_Command CAM_STATUS_DONE: Unknown (%d)", n.nCmd);
        return;
      }
      if (n.nCmd == CAM_CMD_START) {
        if (n.nSubCmd == CAM_MODE_SNAPSHOT) IZEPLOG_Log(log, "CB_Command: Snapshot Started");
        return;
      }
      if (n.nCmd == CAM_CMD_ENCODESNAPSHOT) {
        // For this report pData carries the encoded byte count itself and not an address, so it
        // must not be dereferenced.
        IZEPLOG_Printf(log, "CB_Status: Encoded %d bytes",
                       static_cast<int>(reinterpret_cast<intptr_t>(n.pData)));
        return RecordingEnded(pMe);
      }
      IZEPLOG_Printf(log, "CB_Command CAM_STATUS_DONE: Unknown (%d)", n.nCmd);
      return;
    case CAM_STATUS_FAIL:
    case CAM_STATUS_ABORT:
      IZEPLOG_Log(log, "CB_Status: Current operation aborted/failed");
      // Only a failed start or encode ends the case here. An abort of some other command is
      // logged, and the watchdog still bounds the wait.
      if (n.nCmd == CAM_CMD_START) {
        return CCameraZep_Fail(pMe, "CAM_CMD_START: aborted/failed: %d", n.nStatus);
      }
      if (n.nCmd == CAM_CMD_ENCODESNAPSHOT) {
        return CCameraZep_Fail(pMe, "CAM_CMD_ENCODESNAPSHOT: aborted/failed: %d", n.nStatus);
      }
      IZEPLOG_Printf(log, "CB_Command CAM_STATUS_FAIL/CAM_STATUS_ABORT: Unknown (%d)", n.nCmd);
      return;
    default:
      IZEPLOG_Printf(log, "CB_Status: Unknown (%d)", n.nStatus);
      return;
  }
}

// Used both by the public entry points and, through MonitorState, by every later notification. The
// slot is stored first because MonitorState recovers the kind of recording from it.
void RunMonitorCase(CameraTestObject* pMe, bool movie) {
  const int16_t slot = movie ? 101 : 100;
  const char* name = movie ? "FSMonitorMovie" : "FSMonitorSnapshot";
  pMe->nSlot = slot;
  pMe->pszCaseName = name;
  CCameraZep_SetTimer(pMe, CAMT_WATCHDOG);
  if (!pMe->cbState.pfnNotify) {
    CCameraZep_StartTestCase(pMe, slot, name, MonitorState, 0);
    SNPRINTF(pMe->szFile, sizeof pMe->szFile, "%s/%s", "camera",
             movie ? "fsmonitor.3g2" : "fsmonitor.jpg");
    // The result needs no handling: on false the case has already been ended with its reason, and
    // on true the rest happens in notifications.
    StartRecording(pMe, movie);
    return;
  }
  MonitorNotified(pMe, movie);
}

void MonitorState(void* pData) {
  CameraTestObject* pMe = CamObj(pData);
  RunMonitorCase(pMe, pMe->nSlot == 101);
}

// Adapts the entry point to the callback signature, so that notifications come back into the same
// function.
void LoadSysState(void* pData) { LoadSysWithCamPending(static_cast<ZepExtObject*>(pData)); }

}  // namespace

// The first call issues all the sets without waiting, and each later call is one notification. The
// case passes when the fifteenth answer arrives; if some never come, the watchdog is what remains.
void LoadSysWithCamPending(ZepExtObject* pObj) {
  CameraTestObject* pMe = CamObj(pObj);
  IZEPLOG* log = CamLog(pMe);
  CCameraZep_SetTimer(pMe, CAMT_WATCHDOG_LONG);
  if (!pMe->cbState.pfnNotify) {
    pMe->nSlot = 99;
    pMe->pszCaseName = "LoadSysWithCamPending";
    CCameraZep_StartTestCase(pMe, 99, "LoadSysWithCamPending", LoadSysState, 1);
    int r = CCameraZep_CreateCamera(pMe, 1);
    if (r != SUCCESS) return CCameraZep_Fail(pMe, "ERROR: ICamera creation failed [%d]", r);
    // Reset before the first set, since each answer counts up from here.
    pMe->nPass = 0;
    for (int i = 0; i < kPendingSets; ++i) {
      IZEPLOG_Printf(log, "Calling number %d ", i);
      r = ICAMERA_SetParm(pMe->pCamera, CAM_PARM_CONTRAST, 5, 0);
      // Only a pending result is wanted: even SUCCESS fails the case below, because the point is
      // to queue commands behind one another.
      if (r == CAM_PENDING) continue;
      if (r == EUNSUPPORTED) {
        pMe->bPostProcess = FALSE;
        // Sets the outcome by hand and removes a failure flag, so an unsupported contrast setting
        // does not count as a failed test.
        pMe->dwFlags = (pMe->dwFlags | CAMF_UNSUPPORTED) & ~CAMF_FAILED;
        return CCameraZep_EndTestCase(pMe, 0);
      }
      return CCameraZep_Fail(pMe, "Camera result was not CAM_PENDING [%d]", r);
    }
    return;
  }
  const KivCameraNotify& n = pMe->lastNotify;
  // Only answers to the contrast set are counted, whatever their status. Other notifications are
  // logged with the count unchanged.
  if (n.nCmd == CAM_CMD_SETPARM && n.nSubCmd == CAM_PARM_CONTRAST) pMe->nPass++;
  IZEPLOG_Printf(log, "Callback number %d ", pMe->nPass);
  if (pMe->nPass == kPendingSets) CCameraZep_EndTestCase(pMe, 0);
}

void FSMonitorSnapshot(ZepExtObject* pObj) { RunMonitorCase(CamObj(pObj), false); }
void FSMonitorMovie(ZepExtObject* pObj) { RunMonitorCase(CamObj(pObj), true); }

int FSMonitor_Initialize(CameraTestObject* pMe) {
  IShell* shell = pMe->base.pIShell;
  // Events seen by an earlier monitor case would otherwise satisfy FSMonitor_VerifySignals before
  // this recording wrote anything.
  pMe->dwFSEvents &= ~(FS_MONITOR_CREATE | FS_MONITOR_UPDATE);
  int r = ISHELL_CreateInstance(shell, KIVCLSID_CFSMonitor, &pMe->pFSMonitor);
  if (r != SUCCESS) {
    DBGPRINTF("ISHELL_CreateInstance failed for KIVCLSID_CFSMonitor %d", r);
    if (Monitor(pMe)) {
      IFSMonitor_Release(Monitor(pMe));
      Monitor(pMe) = nullptr;
    }
    // The original error is only traced: every create failure becomes this one code, which
    // StartRecording turns into an unsupported result.
    return EUNSUPPORTED;
  }
  ISignalCBFactory* factory = nullptr;
  if (ISHELL_CreateInstance(shell, KIVCLSID_SIGNALCBFACTORY, reinterpret_cast<void**>(&factory)) ==
          SUCCESS &&
      factory) {
    DBGPRINTF("Signal Instance Created Successfully");
    // Ties the signal to FSMonitorFSUpdateCB with this test object as its argument. The control
    // object is kept as well, because detaching the callback later goes through it.
    if (ISIGNALCBFACTORY_CreateSignal(factory, FSMonitorFSUpdateCB, pMe, &Signal(pMe),
                                      &SignalCtl(pMe)) == SUCCESS) {
      DBGPRINTF("SignalCB Factory Created Successfully");
    }
    // The factory is needed only to create the signal pair, so its reference is dropped at once.
    ISIGNALCBFACTORY_Release(factory);
  }
  r = IFSMonitor_Register(Monitor(pMe), kWatchedDir, FS_MONITOR_CREATE | FS_MONITOR_UPDATE,
                          &Entity(pMe));
  DBGPRINTF("IFSMonitor_Register nErr = %d", r);
  // Register's own code is replaced, so a refusal here is a failure even if the monitor answered
  // that it is unsupported. Objects already created stay in the test object for
  // CCameraZep_MonitorClear.
  if (r != SUCCESS) return EFAILED;
  r = IFSMonitorEntity_OnEvent(Entity(pMe), Signal(pMe));
  DBGPRINTF("IFSMonitorEntity_OnEvent nErr = %d", r);
  return r;
}

void FSMonitorFSUpdateCB(void* pData) {
  CameraTestObject* pMe = CamObj(pData);
  DBGPRINTF("In FSMonitorFSUpdateCB");
  // There is nothing to drain before registration has succeeded or after the case has been
  // cleared.
  if (!Entity(pMe)) return;
  // One signal can stand for several queued events, so the queue is read until it is empty. With a
  // create and an update waiting, the first two passes set one bit each and the third returns.
  for (;;) {
    uint32_t bits = 0;
    uint32_t size = 0;
    char name[128] = "";
    const int e = IFSMonitorEntity_GetNextEvent(Entity(pMe), &bits, name, sizeof name, &size, 0);
    DBGPRINTF("In FSMonitorFSUpdateCB IFSMonitorEntity_GetNextEvent nErr = %d", e);
    DBGPRINTF("In FSMonitorFSUpdateCB IFSMonitorEntity_GetNextEvent nErr = %s", name);
    if (e == KIV_ENOMORE) {
      DBGPRINTF("KIV_ENOMORE received from IFSMonitorEntity_GetNextEvent");
      return;
    }
    // Any other error ends the drain too: a monitor that keeps failing must not hold the
    // event loop.
    if (e != SUCCESS) return;
    // The bits are tested separately because one event may carry both, and they are added to
    // dwFSEvents so that earlier ones are kept.
    if (bits & FS_MONITOR_CREATE) {
      DBGPRINTF("FS_MONITOR_CREATE received from IFSMonitorEntity_GetNextEvent");
      pMe->dwFSEvents |= FS_MONITOR_CREATE;
    }
    if (bits & FS_MONITOR_UPDATE) {
      DBGPRINTF("FS_MONITOR_UPDATE received from IFSMonitorEntity_GetNextEvent");
      pMe->dwFSEvents |= FS_MONITOR_UPDATE;
    }
  }
}

// Both kinds must have been seen: with only the create bit set the masked value differs from both
// and the answer is false. Other bits in dwFSEvents are ignored.
boolean FSMonitor_VerifySignals(CameraTestObject* pMe) {
  const uint32_t both = FS_MONITOR_CREATE | FS_MONITOR_UPDATE;
  return (pMe->dwFSEvents & both) == both;
}

void FSMonitor_Wait(void* pData) {
  CameraTestObject* pMe = CamObj(pData);
  // The timer may fire after the case has ended, for example through the watchdog, and must not
  // end it a second time.
  if (!CCameraZep_CaseRunning(pMe)) return;
  DBGPRINTF("In FSMonitor_Wait");
  if (FSMonitor_VerifySignals(pMe)) {
    DBGPRINTF("Verify Signals = TRUE");
    if (pMe->pCamera) ICAMERA_Stop(pMe->pCamera);
    CCameraZep_ReleaseCamera(pMe);
    CCameraZep_EndTestCase(pMe, 0);
    return;
  }
  DBGPRINTF("Verify Signals = FALSE");
  // The camera is stopped and released before the verdict, as on the passing path, so no recording
  // outlives the case.
  if (pMe->pCamera) ICAMERA_Stop(pMe->pCamera);
  CCameraZep_ReleaseCamera(pMe);
  CCameraZep_Fail(pMe, "ERROR: No Signals from IFSMonitor.");
}

// The order matters: the timer is cancelled and the signal detached first, so neither callback can
// run on objects released below, and the entity goes before its monitor. Each pointer is tested
// and cleared, which covers a partly finished FSMonitor_Initialize and repeated calls.
void CCameraZep_MonitorClear(CameraTestObject* pMe) {
  ISHELL_CancelTimer(pMe->base.pIShell, FSMonitor_Wait, pMe);
  if (SignalCtl(pMe)) {
    ISIGNALCTL_Detach(SignalCtl(pMe));
    ISIGNALCTL_Release(SignalCtl(pMe));
    SignalCtl(pMe) = nullptr;
  }
  if (Entity(pMe)) {
    IFSMonitorEntity_Release(Entity(pMe));
    Entity(pMe) = nullptr;
  }
  if (Signal(pMe)) {
    ISIGNAL_Release(Signal(pMe));
    Signal(pMe) = nullptr;
  }
  if (Monitor(pMe)) {
    IFSMonitor_Release(Monitor(pMe));
    Monitor(pMe) = nullptr;
  }
}
