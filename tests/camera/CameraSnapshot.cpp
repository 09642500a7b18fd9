// The snapshot cases of every camera block (slots 16-21): a snapshot with its automatic encoding
// (three of them at two sizes for the repeat case, DAM variants), and deferred encoding, asked for
// after the capture, with or without a stop in between.
#include "CameraTest.h"

namespace {

// Shares its bit with CAMF_PROGRESS, which is free here because the engines in this file count no
// frames. Setting or clearing one name changes the other as well.
constexpr uint32_t CAMF_ENCODE_REQUESTED = CAMF_PROGRESS;

// Fills in the case before the first engine call. The slot is more than a label here:
// CCameraZep_RecordSnapshot compares it to decide whether to repeat.
void RunSnapshotCase(ZepExtObject* pObj, int16_t slot, const char* name, uint8_t dam) {
  CameraTestObject* pMe = CamObj(pObj);
  pMe->nSlot = slot;
  pMe->pszCaseName = name;
  pMe->bDAM = dam;
  CCameraZep_RecordSnapshot(pMe);
}

// The variant travels in dwFlags to the timer callback that carries it out. The bit is written
// both ways, so a value left by an earlier case cannot turn a plain run into a stop run, and the
// start of the case must leave it alone.
void RunDeferredCase(ZepExtObject* pObj, int16_t slot, const char* name, bool stop) {
  CameraTestObject* pMe = CamObj(pObj);
  pMe->nSlot = slot;
  pMe->pszCaseName = name;
  if (stop) {
    pMe->dwFlags |= CAMF_STOP_VARIANT;
  } else {
    pMe->dwFlags &= ~CAMF_STOP_VARIANT;
  }
  CCameraZep_RecordDeferredSnapshot(pMe);
}

bool ModeIs(CameraTestObject* pMe, int16_t mode) { return CCameraZep_CheckMode(pMe, mode, 0); }

// The failures both engines share for the statuses of a snapshot or its encoding.
void FailForStatus(CameraTestObject* pMe, uint16_t status) {
  // Each path ends in a failure, so callers handle DONE and the expected error statuses first and
  // send only the rest here.
  switch (status) {
    case CAM_STATUS_SPACE_ERROR:
      return CCameraZep_Fail(pMe, "RecordSnapshot not enough space.");
    case CAM_STATUS_IO_ERROR:
      return CCameraZep_Fail(pMe, "RecordSnapshot I/O error.");
    default:
      return CCameraZep_Fail(pMe, "RecordSnapshot status not handled.");
  }
}

// Two more snapshot requests while one runs must both be refused with EBADSTATE.
bool SecondSnapshotRefused(CameraTestObject* pMe) {
  // Asked twice to show that a refusal does not disturb the running snapshot and that the next
  // request is refused too. On false the case has already been failed.
  for (int i = 0; i < 2; ++i) {
    const int r = ICAMERA_RecordSnapshot(pMe->pCamera);
    if (r != EBADSTATE) {
      CCameraZep_Fail(pMe, "EBADSTATE not returned [%d]", r);
      return false;
    }
  }
  IZEPLOG_Log(CamLog(pMe), "SUCCESS: RecordSnapshot() in Snapshot Mode test.");
  return true;
}

// The repeat step of RecSnapshotRepeat: a new encode size, then the next snapshot.
void RepeatSnapshot(CameraTestObject* pMe) {
  // Holds the count before this repeat. The first call sees 0, picks size 1 and leaves 1; the
  // second sees 1, picks size 2 and leaves 2, after which the engine ends the case. With the
  // opening snapshot that makes three.
  const int round = pMe->nSnapCount;
  ZepCamera_SetEncodeSize(pMe, round == 0 ? 1 : 2);
  SNPRINTF(pMe->szMsg, sizeof pMe->szMsg, "New frame size cx [%d]. cy [%d].", pMe->size.cx,
           pMe->size.cy);
  IZEPLOG_Log(CamLog(pMe), pMe->szMsg);
  ICAMERA_SetParm(pMe->pCamera, CAM_PARM_SIZE, &pMe->size, 0);
  pMe->nSnapCount = round + 1;
  const int r = ICAMERA_RecordSnapshot(pMe->pCamera);
  if (r != SUCCESS) return CCameraZep_Fail(pMe, "RecordSnapshot failed [%d]", r);
  IZEPLOG_Log(CamLog(pMe), round == 0 ? "Recording snapshot with RESOLUTION_1."
                                      : "Recording snapshot with RESOLUTION_2.");
  // Without this the flags of the finished round would satisfy the START and DONE checks of the
  // next one.
  pMe->dwFlags &= ~(CAMF_STARTED | CAMF_DONE);
}

}  // namespace

// The first entry creates the camera and requests a snapshot; later entries judge the event in
// lastNotify. A passing round is snapshot START, snapshot DONE, then the encoding's DONE, which
// either begins another round or ends the case.
void CCameraZep_RecordSnapshot(void* pData) {
  CameraTestObject* pMe = CamObj(pData);
  CCameraZep_SetTimer(pMe, CAMT_WATCHDOG);
  if (!pMe->cbState.pfnNotify) {
    CCameraZep_StartTestCase(pMe, pMe->nSlot, pMe->pszCaseName, CCameraZep_RecordSnapshot, 0);
    int r = CCameraZep_CreateCamera(pMe, 1);
    if (r == EUNSUPPORTED)
      return CCameraZep_Fail(pMe, "CCameraZep_CreateCamera UNSUPPORTED [%d]", r);
    // CAM_PENDING is accepted as well as SUCCESS, so the snapshot is requested even if part of the
    // setup is still outstanding.
    if (r != SUCCESS && r != CAM_PENDING) {
      return CCameraZep_Fail(pMe, "CCameraZep_CreateCamera failed [%d]", r);
    }
    // SetDAM is called only for cases that want DAM, since the && skips it otherwise. If it fails,
    // the setting is restored before the case is failed.
    if (pMe->bDAM && CCameraZep_SetDAM(pMe) != SUCCESS) {
      CCameraZep_RestoreDAM(pMe);
      return CCameraZep_Fail(pMe, "Changing DAM/FCM Mode Failed");
    }
    r = ICAMERA_RecordSnapshot(pMe->pCamera);
    if (r != SUCCESS) CCameraZep_Fail(pMe, "RecordSnapshot failed [%d]", r);
    return;
  }
  const KivCameraNotify& n = pMe->lastNotify;
  if (n.nCmd == CAM_CMD_START) {
    // Every START command must belong to a snapshot, whatever its status, so this check stands
    // before the switch.
    if (n.nSubCmd != CAM_MODE_SNAPSHOT) {
      return CCameraZep_Fail(pMe, "Wrong nSubCmd in RecordSnapshot callback.");
    }
    switch (n.nStatus) {
      case CAM_STATUS_START: {
        pMe->dwFlags |= CAMF_STARTED;
        if (!ModeIs(pMe, CAM_MODE_SNAPSHOT)) return CCameraZep_Fail(pMe, "Mode is NOT Snapshot");
        if (!SecondSnapshotRefused(pMe)) return;
        // A snapshot can be neither paused nor resumed: both requests, 1 for pause and 0 for
        // resume, must return EBADSTATE, and a SUCCESS fails the case.
        int r = ICAMERA_Pause(pMe->pCamera, 1);
        if (r != EBADSTATE) return CCameraZep_Fail(pMe, "EBADSTATE not returned [%d]", r);
        IZEPLOG_Log(CamLog(pMe), "SUCCESS: Pause() in Snapshot Mode test.");
        r = ICAMERA_Pause(pMe->pCamera, 0);
        if (r != EBADSTATE) return CCameraZep_Fail(pMe, "EBADSTATE not returned [%d]", r);
        IZEPLOG_Log(CamLog(pMe), "SUCCESS: Resume() in Snapshot Mode test.");
        return;
      }
      case CAM_STATUS_DONE:
        pMe->dwFlags |= CAMF_DONE;
        if (!(pMe->dwFlags & CAMF_STARTED)) return CCameraZep_Fail(pMe, "No START callback.");
        // The camera must be ready as soon as the capture is over, although the encoding has not
        // reported yet.
        if (!ModeIs(pMe, CAM_MODE_READY)) return CCameraZep_Fail(pMe, "Mode is NOT Ready");
        return;  // the encoding follows
      case CAM_STATUS_FAIL:
      case CAM_STATUS_ABORT:
        return CCameraZep_Fail(pMe, "RecordSnapshot aborted.");
      default:
        return FailForStatus(pMe, n.nStatus);
    }
  }
  // Events of any other command are ignored and leave the case running.
  if (n.nCmd != CAM_CMD_ENCODESNAPSHOT) return;
  switch (n.nStatus) {
    case CAM_STATUS_DONE:
      // The encoding may finish only after the capture has reported DONE, so a missing flag means
      // the events came out of order.
      if (!(pMe->dwFlags & CAMF_DONE)) return CCameraZep_Fail(pMe, "Record failed.");
      if (!ModeIs(pMe, CAM_MODE_READY)) return CCameraZep_Fail(pMe, "Mode is NOT Ready");
      // Slot 17 goes round again while the count is 0 or 1; at 2 it falls through and ends like
      // the single snapshots.
      if (pMe->nSlot == 17 && pMe->nSnapCount < 2) return RepeatSnapshot(pMe);
      return CCameraZep_EndTestCase(pMe, 1);
    case CAM_STATUS_FAIL:
      // For a failed encoding pData holds a number, not an address, so it is converted through
      // intptr_t and must not be dereferenced.
      return CCameraZep_Fail(pMe, "Encode failed %d.",
                             static_cast<int>(reinterpret_cast<intptr_t>(n.pData)));
    case CAM_STATUS_ABORT:
      return CCameraZep_Fail(pMe, "Encode aborted.");
    default:
      return FailForStatus(pMe, n.nStatus);
  }
}

// Stop (the stop variant) and ask for the deferred encoding.
void CCameraZep_DeferredEncodeTimerCB(void* pData) {
  CameraTestObject* pMe = CamObj(pData);
  // The timer can fire after the case has ended or when another engine is in charge. All three
  // conditions must hold before the camera is touched: a running case, a camera, and the deferred
  // engine as the receiver of events.
  if (!CCameraZep_CaseRunning(pMe) || !pMe->pCamera ||
      pMe->cbState.pfnNotify != CCameraZep_RecordDeferredSnapshot) {
    return;
  }
  int r;
  if (pMe->dwFlags & CAMF_STOP_VARIANT) {
    ICAMERA_Stop(pMe->pCamera);
    if (!CCameraZep_CaseRunning(pMe) || !pMe->pCamera)
      return;  // a notification inside the stop ended the case
    // Cleared only after the stop, so that events arriving during it are still judged as part of
    // the stop. It has to be cleared before the encoding is requested, or the engine would reject
    // the DONE of that encoding.
    pMe->dwFlags &= ~CAMF_STOP_VARIANT;
    r = ICAMERA_EncodeSnapshot(pMe->pCamera);
    if (r != SUCCESS) return CCameraZep_Fail(pMe, "EncodeSnapshot() after _STOP failed [%d]", r);
  } else {
    r = ICAMERA_EncodeSnapshot(pMe->pCamera);
    if (r != SUCCESS) return CCameraZep_Fail(pMe, "EncodeSnapshot() failed [%d]", r);
  }
  // Set only when the request was accepted; the engine needs this bit together with CAMF_DONE to
  // pass the case.
  pMe->dwFlags |= CAMF_ENCODE_REQUESTED;
}

// Captures with automatic encoding turned off, then leaves the request for it to
// CCameraZep_DeferredEncodeTimerCB. The run passes only if the events come as snapshot START,
// snapshot DONE, the timer's request and the encoding's DONE.
void CCameraZep_RecordDeferredSnapshot(void* pData) {
  CameraTestObject* pMe = CamObj(pData);
  CCameraZep_SetTimer(pMe, CAMT_WATCHDOG);
  if (!pMe->cbState.pfnNotify) {
    CCameraZep_StartTestCase(pMe, pMe->nSlot, pMe->pszCaseName, CCameraZep_RecordDeferredSnapshot,
                             1);
    int r = CCameraZep_CreateCamera(pMe, 1);
    if (r != SUCCESS) return CCameraZep_Fail(pMe, "ICamera creation failed [%d]", r);
    // Deferral has to be on before the snapshot is requested, since it decides what the camera
    // does once the capture is over.
    r = ICAMERA_SetParm(pMe->pCamera, CAM_PARM_DEFER_ENCODE, 1, 0);
    if (r != SUCCESS) return CCameraZep_Fail(pMe, "DeferEncode() failed [%d]", r);
    r = ICAMERA_RecordSnapshot(pMe->pCamera);
    if (r != SUCCESS) CCameraZep_Fail(pMe, "RecordSnapshot failed [%d]", r);
    return;
  }
  const KivCameraNotify& n = pMe->lastNotify;
  // True from the start of a stop case until the timer callback has made its stop, and false
  // throughout a plain case. The encoding statuses below are judged by it.
  const bool stopping = (pMe->dwFlags & CAMF_STOP_VARIANT) != 0;
  if (n.nCmd == CAM_CMD_START) {
    if (n.nSubCmd != CAM_MODE_SNAPSHOT) {
      return CCameraZep_Fail(pMe, "Wrong nSubCmd in RecordSnapshot callback.");
    }
    switch (n.nStatus) {
      case CAM_STATUS_START:
        pMe->dwFlags |= CAMF_STARTED;
        if (!ModeIs(pMe, CAM_MODE_SNAPSHOT)) return CCameraZep_Fail(pMe, "Mode is NOT Snapshot");
        // The result can be dropped because a failure is already reported inside and nothing else
        // follows in this branch.
        SecondSnapshotRefused(pMe);
        return;
      case CAM_STATUS_DONE: {
        pMe->dwFlags |= CAMF_DONE;
        if (!(pMe->dwFlags & CAMF_STARTED)) return CCameraZep_Fail(pMe, "No START callback.");
        if (!ModeIs(pMe, CAM_MODE_READY)) return CCameraZep_Fail(pMe, "Mode is NOT Ready");
        intptr_t defer = 0;
        int r = ICAMERA_GetParm(pMe->pCamera, CAM_PARM_DEFER_ENCODE, &defer, nullptr);
        // Reading the parameter must succeed and also give 1. A successful read of 0 therefore
        // fails too, and the message then shows the success code.
        if (r != SUCCESS || static_cast<uint8_t>(defer) != 1) {
          return CCameraZep_Fail(pMe, "Get DeferEncode failed [%d]", r);
        }
        IBmp* frame = nullptr;
        // The captured picture must be available as a frame even though it has not been encoded.
        if (ICAMERA_GetFrame(pMe->pCamera, &frame) != SUCCESS || !frame) {
          return CCameraZep_Fail(pMe, "Frame not returned");
        }
        // Without a display only the drawing is left out; the frame is still required above and
        // released below.
        if (IDisplay* d = pMe->base.pIDisplay) {
          IDISPLAY_BitBlt(d, pMe->displayRect.x, pMe->displayRect.y, pMe->displaySize.cx,
                          pMe->displaySize.cy, frame, 0, 0, KIV_ROP_COPY);
          IDISPLAY_Update(d);
        }
        IBMP_Release(frame);
        // The encoding is asked for a while after the capture: a camera that ignores the
        // deferral and encodes on its own shows it by an encoding that ends before the request
        // ("Record failed.", or "Invalid EncodeSnapshot callback." while the stop is due).
        CCameraZep_SetTimer(pMe, CAMT_DEFER_ENCODE);
        return;
      }
      case CAM_STATUS_FAIL:
      case CAM_STATUS_ABORT:
        return CCameraZep_Fail(pMe, "RecordSnapshot aborted.");
      default:
        return FailForStatus(pMe, n.nStatus);
    }
  }
  if (n.nCmd != CAM_CMD_ENCODESNAPSHOT) return;
  switch (n.nStatus) {
    case CAM_STATUS_DONE:
      if (stopping) return CCameraZep_Fail(pMe, "Invalid EncodeSnapshot callback.");
      // Both bits are needed. With CAMF_DONE alone the encoding ended before anyone asked for it,
      // and the case fails below.
      if ((pMe->dwFlags & (CAMF_DONE | CAMF_ENCODE_REQUESTED)) ==
          (CAMF_DONE | CAMF_ENCODE_REQUESTED)) {
        if (!ModeIs(pMe, CAM_MODE_READY)) return CCameraZep_Fail(pMe, "Mode is NOT Ready");
        return CCameraZep_EndTestCase(pMe, 1);
      }
      return CCameraZep_Fail(pMe, "Record failed.");
    case CAM_STATUS_FAIL:
      if (stopping) return;  // an encoding the stop cut short
      return CCameraZep_Fail(pMe, "Encode failed %d.",
                             static_cast<int>(reinterpret_cast<intptr_t>(n.pData)));
    case CAM_STATUS_ABORT:
      // An abort while the stop is due is treated like a failure at that point: it is ignored, and
      // the encoding requested afterwards decides the case.
      if (stopping) return;
      return CCameraZep_Fail(pMe, "Encode aborted.");
    default:
      return FailForStatus(pMe, n.nStatus);
  }
}

// The snapshot cases share one engine and differ in slot, name and DAM; no display setting is
// passed because this engine draws nothing.
void RecSnapshot(ZepExtObject* p) { RunSnapshotCase(p, 16, "RecSnapshot", 0); }
void RecSnapshotRepeat(ZepExtObject* p) { RunSnapshotCase(p, 17, "RecSnapshotRepeat", 0); }
// With dam at 1 the engine sets DAM before the snapshot, while the events it expects stay the same
// as without it.
void RecSnapshot_InDAM(ZepExtObject* p) { RunSnapshotCase(p, 18, "RecSnapshot_InDAM", 1); }
void RecSnapshotRepeat_InDAM(ZepExtObject* p) {
  RunSnapshotCase(p, 19, "RecSnapshotRepeat_InDAM", 1);
}
// Both deferred cases expect the same final encoding; the last argument only decides whether the
// timer callback stops the camera before asking for it.
void RecSnapshotDeferEnc(ZepExtObject* p) { RunDeferredCase(p, 20, "RecSnapshotDeferEnc", false); }
void RecSnapshotDeferEncStop(ZepExtObject* p) {
  RunDeferredCase(p, 21, "RecSnapshotDeferEncStop", true);
}
