// The multishot cases of every camera block (slots 36-39) and the multishot stress case (slot
// 40): a series of snapshots from one request, its frames read back and drawn by index, encoded
// one by one into their own files, stopped at the first frame; and a table of counts and
// intervals run row by row and judged as a whole.
#include "CameraTest.h"

namespace {

// Shares its bit with CAMF_PROGRESS, so setting or clearing one does the same to the other. That
// works here because the multishot cases draw with DrawTile, which leaves the flag alone.
constexpr uint32_t CAMF_ENCODE_REQUESTED = CAMF_PROGRESS;
constexpr int kStressRows = 22;

// The counts must not decrease from row to row, because the summary looks for a success after the
// first failure. From row 3 on the count is the row number less one: row 3 asks for 2 snapshots
// and row 21 for 20.
const KivMultishotParm kMultishotStressTable[kStressRows] = {
    {0, 0},  {0, 1},  {2, 0},  {2, 1},  {3, 1},  {4, 1},  {5, 1},  {6, 1},
    {7, 1},  {8, 1},  {9, 1},  {10, 1}, {11, 1}, {12, 1}, {13, 1}, {14, 1},
    {15, 1}, {16, 1}, {17, 1}, {18, 1}, {19, 1}, {20, 1}};

// One per table row, 1 when the row failed (module-wide, as the stress case's state).
int32_t stressResults[kStressRows];

// Takes its count and interval from multishotParm, which has to be filled before the call. The
// frame and encode checks later compare against the same nCount, so it must stay unchanged while a
// series runs.
int RecordMultiShot(CameraTestObject* pMe) {
  return ICAMERA_RecordMultiShot(pMe->pCamera, &pMe->multishotParm);
}

// The caller owns the bitmap it gets and must release it. The probes for bad parameters pass a
// null out on purpose.
int GetFrameByIndex(CameraTestObject* pMe, int index, IBmp** out) {
  return ICAMERA_GetParm(pMe->pCamera, CAM_PARM_FRAME_BY_INDEX, CAM_PARM_VALUE(index), out);
}

// SUCCESS means that the request was taken. The end of the encoding arrives later as a
// CAM_CMD_ENCODESNAPSHOT notification, and the file must have been set with SetEncodeFile
// beforehand.
int EncodeByIndex(CameraTestObject* pMe, int index) {
  return ICAMERA_SetParm(pMe->pCamera, CAM_PARM_ENCODE_BY_INDEX, index, 0);
}

// Sets the media data to the file the next frame is encoded into; false when the case ended.
bool SetEncodeFile(CameraTestObject* pMe, bool stress) {
  // Indexes restart with each stress row, so count and interval go into the name to keep rows
  // apart: index 2 of 5 at interval 1 gives
  // "camera/multishot_test_40_2_th_of_5_rate_1_picture.jpg". In slot 36 index 0 gives
  // "camera/multishot_test_36_0_th_picture.jpg".
  if (stress) {
    SNPRINTF(pMe->szFile, sizeof pMe->szFile, "%s/multishot_test_%d_%d_th_of_%d_rate_%d_%s",
             "camera", pMe->nSlot, pMe->encodeIndex, pMe->multishotParm.nCount,
             pMe->multishotParm.nInterval, "picture.jpg");
  } else {
    SNPRINTF(pMe->szFile, sizeof pMe->szFile, "%s/multishot_test_%d_%d_th_%s", "camera", pMe->nSlot,
             pMe->encodeIndex, "picture.jpg");
  }
  // Holds a pointer to szFile, not a copy of the name, so the name is written first and the buffer
  // belongs to the test object, which outlives this call.
  pMe->mediaData = {CAM_MEDIADATA_FILE, pMe->szFile, 0};
  IZEPLOG_Printf(CamLog(pMe), "Encoding image of file name %s", pMe->szFile);
  const int r = ICAMERA_SetParm(pMe->pCamera, CAM_PARM_MEDIA_DATA, &pMe->mediaData, "image/jpeg");
  if (r != SUCCESS) {
    CCameraZep_Fail(pMe, "ICAMERA_SetMediaData() failed [%d]", r);
    return false;
  }
  return true;
}

// Marks the case failed and goes on.
void MarkFailed(CameraTestObject* pMe, const char* text) {
  pMe->dwFlags |= CAMF_FAILED;
  IZEPLOG_Log(CamLog(pMe), text);
}

// Creation, notification, the support query and the sizes, shared by both engines; false when
// the case ended.
bool SetUpMultishot(CameraTestObject* pMe) {
  IZEPLOG* log = CamLog(pMe);
  int r = ISHELL_CreateInstance(pMe->base.pIShell, pMe->clsCamera,
                                reinterpret_cast<void**>(&pMe->pCamera));
  pMe->nCreateErr = r;
  if (r != SUCCESS) {
    // A failed creation must not leave a stray value in pCamera for later clean-up to use.
    pMe->pCamera = nullptr;
    // Written on this path as well, so the log holds a support value even when there is no camera
    // to ask.
    IZEPLOG_WriteInt(log, "ICAMERA_REPORTED_MULTISHOT_SUPPORT", 0);
    CCameraZep_Fail(pMe, "ICamera creation failed [%d]", r);
    return false;
  }
  // Registered before the sizes are set, because those calls may answer CAM_PENDING and finish
  // through a notification.
  ICAMERA_RegisterNotify(pMe->pCamera, CCameraZep_NotifyCB, CCameraZep_NotifyData(pMe));
  intptr_t support = 0;
  // A failed query is logged and no more. As support starts at 0, the value written below is then
  // 0, and the case still tries to record.
  if (ICAMERA_GetParm(pMe->pCamera, CAM_PARM_MULTISHOT_SUPPORT, &support, nullptr) != SUCCESS) {
    IZEPLOG_Log(log, "Unable to check support of Recording Multishot");
  }
  IZEPLOG_WriteInt(log, "ICAMERA_REPORTED_MULTISHOT_SUPPORT", static_cast<uint8_t>(support));
  // Fills size and displaySize, which the two calls below pass on and from which the tile
  // rectangle is later made.
  ZepCamera_SetBothSizes(pMe, 3);
  r = ICAMERA_SetParm(pMe->pCamera, CAM_PARM_SIZE, &pMe->size, 0);
  if (r == CAM_PENDING) {
    // The engines ignore a finished CAM_CMD_SETPARM while this flag is set. Without it the late
    // notification would reach their default branch and fail the case as an unexpected event.
    pMe->dwFlags |= CAMF_PARM_PENDING;
  } else if (r != SUCCESS) {
    CCameraZep_Fail(pMe, "Setting size failed [%d]", r);
    return false;
  }
  r = ICAMERA_SetParm(pMe->pCamera, CAM_PARM_DISPLAY_SIZE, &pMe->displaySize, 0);
  if (r == CAM_PENDING) {
    pMe->dwFlags |= CAMF_PARM_PENDING;
  } else if (r != SUCCESS) {
    CCameraZep_Fail(pMe, "Setting display size failed [%d]", r);
    return false;
  }
  return true;
}

// Two more multishot requests while one runs must be refused with EBADSTATE; false when the
// case ended.
bool MultishotStarted(CameraTestObject* pMe) {
  pMe->dwFlags |= CAMF_STARTED;
  if (!CCameraZep_CheckMode(pMe, CAM_MODE_SNAPSHOT, 0)) {
    CCameraZep_Fail(pMe, "Mode is NOT Snapshot");
    return false;
  }
  for (int i = 0; i < 2; ++i) {
    const int r = RecordMultiShot(pMe);
    if (r != EBADSTATE) {
      CCameraZep_Fail(pMe, "EBADSTATE not returned [%d]", r);
      return false;
    }
  }
  IZEPLOG_Log(CamLog(pMe), "RecordMultiShot() started successfully in multishot test.");
  return true;
}

// Draws a frame as a tile that moves 5 pixels each time; false when it could not be fetched.
bool DrawTile(CameraTestObject* pMe, bool clearAtEdge) {
  IBmp* frame = nullptr;
  if (GetFrameByIndex(pMe, pMe->frameEvents, &frame) != SUCCESS || !frame) return false;
  KivRect& rc = pMe->displayRect;
  IDisplay* d = pMe->base.pIDisplay;
  // Both coordinates go back to 0 as soon as either edge is reached. With a frame of 176 by 144 on
  // a screen of 240 by 320 the 13th tile starts at 60, and the 14th, due at 65, starts at 0
  // because 65 + 176 is 241. A frame as wide as the screen stays at the origin.
  if (rc.x + rc.dx >= pMe->nScreenWidth || rc.y + rc.dy >= pMe->nScreenHeight) {
    if (clearAtEdge && d)
      IDISPLAY_DrawRect(d, nullptr, 0xFFFFFFFFu, 0xFFFFFFFFu, KIV_DRAWRECT_FILL);
    rc.x = 0;
    rc.y = 0;
  }
  if (d) {
    IDISPLAY_BitBlt(d, rc.x, rc.y, rc.dx, rc.dy, frame, 0, 0, KIV_ROP_COPY);
    IDISPLAY_DrawRect(d, &rc, 0xFF00, 0, KIV_DRAWRECT_FRAME);
    IDISPLAY_Update(d);
  }
  IBMP_Release(frame);
  // The cast is needed because the sum of an int16_t and 5 is an int.
  rc.x = static_cast<int16_t>(rc.x + 5);
  rc.y = static_cast<int16_t>(rc.y + 5);
  return true;
}

// Takes the tile's size from the snapshot size, not the display size, so call it after
// SetUpMultishot has filled it.
void ResetDrawRect(CameraTestObject* pMe) {
  pMe->displayRect = {0, 0, static_cast<int16_t>(pMe->size.cx), static_cast<int16_t>(pMe->size.cy)};
}

void MultishotFrame(CameraTestObject* pMe) {
  const KivCameraNotify& n = pMe->lastNotify;
  if (!CCameraZep_CheckMode(pMe, CAM_MODE_SNAPSHOT, 0)) {
    return CCameraZep_Fail(pMe, "Mode is NOT CAM_MODE_SNAPSHOT");
  }
  // The notification carries the frame's index as an integer inside the pointer; it must not be
  // dereferenced. Indexes start at 0, so it should equal the number of frames counted so far.
  const int data = static_cast<int>(reinterpret_cast<intptr_t>(n.pData));
  if (data != pMe->frameEvents) {
    pMe->dwFlags |= CAMF_FAILED;
    IZEPLOG_Printf(CamLog(pMe), "Error: Expected frame events %d, only got %d", pMe->frameEvents,
                   data);
  }
  if (pMe->multishotDisplay) {
    IZEPLOG_Printf(CamLog(pMe), "I am here. %d", pMe->frameEvents);
    if (!DrawTile(pMe, true)) return CCameraZep_Fail(pMe, "Frame not returned");
    // The look back begins with the third frame, index 2, which asks for index 1 again to show
    // that earlier frames stay available.
    if (pMe->frameEvents > 1) {
      IBmp* prev = nullptr;
      if (GetFrameByIndex(pMe, pMe->frameEvents - 1, &prev) != SUCCESS || !prev) {
        MarkFailed(pMe,
                   "Error: GetFrameByIndex for the previous frame should have been successful.");
      }
      if (prev) IBMP_Release(prev);
    }
    IBmp* next = nullptr;
    // The next frame has not been taken yet, so any error code will do here. For the last of 8
    // frames, index 7, this asks for index 8, which does not exist at all.
    if (GetFrameByIndex(pMe, pMe->frameEvents + 1, &next) == SUCCESS) {
      MarkFailed(pMe, "Error: GetFrameByIndex for the next frame did not return error.");
    }
    if (next) IBMP_Release(next);
    IBmp* bad = nullptr;
    // A negative index, a missing out pointer and an index beyond the count must each give
    // EBADPARM. The tests stop at the first wrong answer, so the log line does not tell which one
    // it was.
    if (GetFrameByIndex(pMe, -1, &bad) != EBADPARM ||
        GetFrameByIndex(pMe, 0, nullptr) != EBADPARM ||
        GetFrameByIndex(pMe, pMe->multishotParm.nCount + 1, nullptr) != EBADPARM) {
      MarkFailed(pMe, "Error: GetFrameByIndex did not return EBADPARM.");
    }
    if (bad) IBMP_Release(bad);
  }
  if (pMe->multishotStop) {
    // The stop is sent from inside the frame notification. The case then ends in MultishotDone or,
    // if the camera reports an abort, in the engine, which accepts that for this case.
    const int r = ICAMERA_Stop(pMe->pCamera);
    if (r != SUCCESS) {
      pMe->dwFlags |= CAMF_FAILED;
      IZEPLOG_Printf(CamLog(pMe), "_Stop() did not return SUCCESS %d", r);
    }
  }
  // Counted last, because the drawing and the index checks above use frameEvents as the index of
  // the present frame.
  pMe->frameEvents++;
}

void MultishotDone(CameraTestObject* pMe) {
  const KivCameraNotify& n = pMe->lastNotify;
  pMe->dwFlags |= CAMF_DONE;
  if (!(pMe->dwFlags & CAMF_STARTED)) MarkFailed(pMe, "No START callback.");
  // On DONE the same field carries the number of snapshots taken, not an index, so 8 is expected
  // here where the last frame brought 7.
  const int data = static_cast<int>(reinterpret_cast<intptr_t>(n.pData));
  if (data != pMe->multishotParm.nCount) {
    pMe->dwFlags |= CAMF_FAILED;
    IZEPLOG_Printf(CamLog(pMe), "Error: Expected to record %d snapshots, only reported %d",
                   pMe->multishotParm.nCount, data);
  }
  // A stopped series need not deliver all its frames, so the frame count and the encoding steps
  // below do not apply to it.
  if (pMe->multishotStop) return CCameraZep_EndTestCase(pMe, 1);
  if (pMe->frameEvents != pMe->multishotParm.nCount) {
    pMe->dwFlags |= CAMF_FAILED;
    IZEPLOG_Printf(CamLog(pMe), "Error: Expected %d frame events, only got %d",
                   pMe->multishotParm.nCount, pMe->frameEvents);
  }
  if (!CCameraZep_CheckMode(pMe, CAM_MODE_READY, 0))
    return CCameraZep_Fail(pMe, "Mode is NOT Ready");
  int r = ICAMERA_EncodeSnapshot(pMe->pCamera);
  // After a multishot the plain encode call must fail, because frames are encoded by index.
  // Success would be an error as well.
  if (r != EFAILED) return CCameraZep_Fail(pMe, "EncodeSnapshot did not return EFAILED - [%d]", r);
  if (!pMe->multishotEncode) return CCameraZep_EndTestCase(pMe, 1);
  if (!SetEncodeFile(pMe, false)) return;
  // Both bad indexes are tried once a valid file is set, so a refusal can be put down to the index
  // and not to missing media data.
  r = EncodeByIndex(pMe, -1);
  if (r != EBADPARM)
    return CCameraZep_Fail(pMe, "EncodeByIndex(-1) did not return EBADPARM - [%d]", r);
  r = EncodeByIndex(pMe, pMe->multishotParm.nCount + 1);
  if (r != EBADPARM)
    return CCameraZep_Fail(pMe, "EncodeByIndex() did not return EBADPARM - [%d]", r);
  r = EncodeByIndex(pMe, pMe->encodeIndex);
  if (r != SUCCESS) return CCameraZep_Fail(pMe, "EncodeSnapshot() failed [%d]", r);
  // From here encodeIndex is the next frame to ask for and also the number of requests made.
  // MultishotEncoded carries on from it.
  pMe->encodeIndex++;
}

void MultishotEncoded(CameraTestObject* pMe) {
  if (!(pMe->dwFlags & CAMF_DONE)) MarkFailed(pMe, "No Done callback for the start event.");
  if (pMe->multishotStop) {
    MarkFailed(pMe, "Unexpected event in Multishot Stop test");
    return;
  }
  if (!CCameraZep_CheckMode(pMe, CAM_MODE_READY, 0))
    return CCameraZep_Fail(pMe, "Mode is NOT Ready");
  // MultishotDone asks for frame 0 and the first seven notifications for frames 1 to 7, which
  // brings encodeIndex to 8. The eighth notification finds it equal to nCount and ends the case.
  if (pMe->encodeIndex == pMe->multishotParm.nCount) return CCameraZep_EndTestCase(pMe, 1);
  if (!pMe->multishotEncode) {
    pMe->encodeIndex++;
    return;
  }
  if (!SetEncodeFile(pMe, false)) return;
  const int r = EncodeByIndex(pMe, pMe->encodeIndex);
  if (r != SUCCESS) return CCameraZep_Fail(pMe, "EncodeSnapshot() failed [%d]", r);
  pMe->dwFlags |= CAMF_ENCODE_REQUESTED;
  pMe->encodeIndex++;
}

// The three switches are stored before the engine runs, since its first pass already uses
// multishotStop to choose the interval.
void RunMultishotCase(ZepExtObject* pObj, int16_t slot, const char* name, int display, int encode,
                      int stop) {
  CameraTestObject* pMe = CamObj(pObj);
  pMe->nSlot = slot;
  pMe->pszCaseName = name;
  pMe->multishotDisplay = display;
  pMe->multishotEncode = encode;
  pMe->multishotStop = stop;
  CCameraZep_RecordMultishot(pMe);
}

void StressAdvance(CameraTestObject* pMe);

// Closes the present row and requests following rows until one is accepted. stressStep must be
// below kStressRows - 1 on entry, or the table would be read past its end; StressAdvance and the
// test at the foot of the loop see to that.
void MultishotStressNext(CameraTestObject* pMe) {
  for (;;) {
    // Stored before the flag is cleared and the step moves on; otherwise the result would be lost
    // or land in the next row.
    stressResults[pMe->stressStep] = (pMe->dwFlags & CAMF_FAILED) ? 1 : 0;
    pMe->dwFlags &= ~CAMF_FAILED;
    pMe->stressStep++;
    // Each row starts with fresh flags and counters, so a START or DONE of the row before cannot
    // stand in for a missing one.
    pMe->dwFlags &= ~(CAMF_ENCODE_REQUESTED | CAMF_STARTED | CAMF_DONE);
    pMe->encodeIndex = 0;
    pMe->frameEvents = 0;
    pMe->multishotParm = kMultishotStressTable[pMe->stressStep];
    IZEPLOG_Printf(CamLog(pMe), "Attemping Multishot count %d interval %d",
                   pMe->multishotParm.nCount, pMe->multishotParm.nInterval);
    const int r = RecordMultiShot(pMe);
    if (r == SUCCESS) return;  // the row's notifications go on
    // Refusing a count of 0 is allowed. For {0, 1} EBADPARM leaves the row unfailed, and the loop
    // stores 0 for it and goes on to {2, 0}.
    if (pMe->multishotParm.nCount <= 0 && r == EBADPARM) {
      IZEPLOG_Printf(CamLog(pMe), "RecordMultishot returned EBADPARM for count [%d]",
                     pMe->multishotParm.nCount);
    } else {
      // Only marked here: the next turn of the loop stores it in the row's result or, for the last
      // row, the summary does.
      pMe->dwFlags |= CAMF_FAILED;
      IZEPLOG_Printf(CamLog(pMe), "RecordMultishot returned failed with err [%d]", r);
    }
    if (pMe->stressStep == kStressRows - 1) return CCameraZep_MultishotStressSummary(pMe);
  }
}

void StressAdvance(CameraTestObject* pMe) {
  if (pMe->stressStep == kStressRows - 1) return CCameraZep_MultishotStressSummary(pMe);
  MultishotStressNext(pMe);
}

void StressEncodeNext(CameraTestObject* pMe, bool request) {
  if (!SetEncodeFile(pMe, true)) return;
  const int r = EncodeByIndex(pMe, pMe->encodeIndex);
  // This ends the whole stress case, not just the row, unlike an aborted recording, which counts
  // against its row alone.
  if (r != SUCCESS) return CCameraZep_Fail(pMe, "EncodeSnapshot() failed [%d]", r);
  if (request) pMe->dwFlags |= CAMF_ENCODE_REQUESTED;
  pMe->encodeIndex++;
}

}  // namespace

// While pfnNotify is null it sets up the camera, tries requests that must be refused in idle and
// starts a series of 8. Later entries sort lastNotify by command and status: frames are counted,
// DONE starts the encoding and each finished encoding asks for the next.
void CCameraZep_RecordMultishot(void* pData) {
  CameraTestObject* pMe = CamObj(pData);
  pMe->bPostProcess = TRUE;
  CCameraZep_SetTimer(pMe, CAMT_WATCHDOG);
  if (!pMe->cbState.pfnNotify) {
    CCameraZep_StartTestCase(pMe, pMe->nSlot, pMe->pszCaseName, CCameraZep_RecordMultishot, 1);
    // Set again after CCameraZep_StartTestCase, so that it holds whatever that call leaves in the
    // object.
    pMe->bPostProcess = TRUE;
    if (!SetUpMultishot(pMe)) return;
    // A negative count must be refused, with whatever error code. Like the two idle probes after
    // it, a wrong answer marks the case failed and lets it go on.
    pMe->multishotParm = {-1, 1};
    if (RecordMultiShot(pMe) == SUCCESS) {
      MarkFailed(pMe, "ERROR: RecordMultishot did not fail for invalid multishot values");
    }
    IBmp* bmp = nullptr;
    if (GetFrameByIndex(pMe, 0, &bmp) != EBADPARM) {
      MarkFailed(pMe, "Error: GetFrameByIndex in idle did not return EBADPARM");
    }
    if (bmp) IBMP_Release(bmp);
    if (EncodeByIndex(pMe, 1) != EBADPARM) {
      MarkFailed(pMe, "Error: EncodeByIndex in idle did not return EBADPARM");
    }
    // CAMF_FAILED is left alone so that errors from the probes still count, and CAMF_PARM_PENDING
    // so that late size notifications are still ignored.
    pMe->dwFlags &= ~(CAMF_STARTED | CAMF_DONE | CAMF_ENCODE_REQUESTED);
    pMe->encodeIndex = 0;
    pMe->frameEvents = 0;
    ResetDrawRect(pMe);
    // The stop case uses ten times the interval, which gives the stop sent at the first frame more
    // room before the next one is due.
    pMe->multishotParm = {8, pMe->multishotStop ? 1000 : 100};
    const int r = RecordMultiShot(pMe);
    if (r != SUCCESS) CCameraZep_Fail(pMe, "RecordMultishot failed [%d]", r);
    return;
  }
  const KivCameraNotify& n = pMe->lastNotify;
  const bool snapshotStart = n.nCmd == CAM_CMD_START && n.nSubCmd == CAM_MODE_SNAPSHOT;
  if (n.nCmd == CAM_CMD_SETPARM && (pMe->dwFlags & CAMF_PARM_PENDING) &&
      n.nStatus == CAM_STATUS_DONE) {
    return;
  }
  if (snapshotStart && n.nStatus == CAM_STATUS_START) {
    MultishotStarted(pMe);
    return;
  }
  if (snapshotStart && n.nStatus == CAM_STATUS_FRAME) return MultishotFrame(pMe);
  if (snapshotStart && n.nStatus == CAM_STATUS_DONE) return MultishotDone(pMe);
  if (n.nCmd == CAM_CMD_ENCODESNAPSHOT && n.nStatus == CAM_STATUS_DONE) {
    return MultishotEncoded(pMe);
  }
  switch (n.nStatus) {
    case CAM_STATUS_ABORT:
      // An abort is a proper end for a series that was stopped on purpose; in the other cases it
      // is a failure.
      if (pMe->multishotStop) {
        IZEPLOG_Log(CamLog(pMe), "Multishot aborted.");
        return CCameraZep_EndTestCase(pMe, 1);
      }
      return CCameraZep_Fail(pMe, "RecordMultiShot aborted/failed.");
    case CAM_STATUS_FAIL:
      return CCameraZep_Fail(pMe, "RecordMultiShot aborted/failed.");
    case CAM_STATUS_SPACE_ERROR:
      return CCameraZep_Fail(pMe, "RecordMultiShot not enough space.");
    case CAM_STATUS_IO_ERROR:
      return CCameraZep_Fail(pMe, "RecordMultiShot I/O error.");
    default:
      // Strict by intent of the switch: a notification that none of the tests above took, whatever
      // its status, fails the case.
      return CCameraZep_Fail(pMe, "RecordMultiShot Unexpected event");
  }
}

void RecMultishotStress(ZepExtObject* pObj) { CCameraZep_RecordMultishotStress(CamObj(pObj)); }

void CCameraZep_RecordMultishotStress(void* pData) {
  CameraTestObject* pMe = CamObj(pData);
  pMe->nSlot = 40;
  pMe->pszCaseName = "RecMultishotStress";
  pMe->bPostProcess = TRUE;
  CCameraZep_SetTimer(pMe, CAMT_WATCHDOG);
  if (!pMe->cbState.pfnNotify) {
    CCameraZep_StartTestCase(pMe, 40, "RecMultishotStress", CCameraZep_RecordMultishotStress, 1);
    pMe->bPostProcess = TRUE;
    if (!SetUpMultishot(pMe)) return;
    ResetDrawRect(pMe);
    // The results outlive a run because they are module-wide, so an earlier run's failures must be
    // wiped before the first row.
    for (int32_t& v : stressResults) v = 0;
    pMe->stressStep = 0;
    MultishotStressNext(pMe);
    return;
  }
  const KivCameraNotify& n = pMe->lastNotify;
  const bool snapshotStart = n.nCmd == CAM_CMD_START && n.nSubCmd == CAM_MODE_SNAPSHOT;
  if (n.nCmd == CAM_CMD_SETPARM && (pMe->dwFlags & CAMF_PARM_PENDING) &&
      n.nStatus == CAM_STATUS_DONE) {
    return;
  }
  if (snapshotStart && n.nStatus == CAM_STATUS_START) {
    MultishotStarted(pMe);
    return;
  }
  if (snapshotStart && n.nStatus == CAM_STATUS_FRAME) {
    if (!CCameraZep_CheckMode(pMe, CAM_MODE_SNAPSHOT, 0)) {
      return CCameraZep_Fail(pMe, "Mode is NOT CAM_MODE_SNAPSHOT");
    }
    // Tiles are not cleared at the edge here, and the rectangle is not reset between rows, so each
    // row goes on from where the last one stopped.
    if (!DrawTile(pMe, false)) return CCameraZep_Fail(pMe, "Frame not returned");
    pMe->frameEvents++;
    return;
  }
  if (snapshotStart && n.nStatus == CAM_STATUS_DONE) {
    pMe->dwFlags |= CAMF_DONE;
    if (!(pMe->dwFlags & CAMF_STARTED)) MarkFailed(pMe, "No START callback.");
    if (pMe->frameEvents != pMe->multishotParm.nCount) {
      pMe->dwFlags |= CAMF_FAILED;
      IZEPLOG_Printf(CamLog(pMe), "Error: Expected %d frame events, only got %d",
                     pMe->multishotParm.nCount, pMe->frameEvents);
    }
    if (!CCameraZep_CheckMode(pMe, CAM_MODE_READY, 0))
      return CCameraZep_Fail(pMe, "Mode is NOT Ready");
    // An accepted row of 0 snapshots has nothing to encode and would get no encode notification,
    // so it has to move on from here.
    if (pMe->multishotParm.nCount == 0) return StressAdvance(pMe);
    return StressEncodeNext(pMe, false);
  }
  if (n.nCmd == CAM_CMD_ENCODESNAPSHOT && n.nStatus == CAM_STATUS_DONE) {
    if (!(pMe->dwFlags & CAMF_DONE)) MarkFailed(pMe, "No Done callback for the start event.");
    if (!CCameraZep_CheckMode(pMe, CAM_MODE_READY, 0))
      return CCameraZep_Fail(pMe, "Mode is NOT Ready");
    // With a count of 2, DONE requests frame 0, the first notification requests frame 1, and the
    // second finds encodeIndex at 2 and moves to the next row.
    if (pMe->encodeIndex == pMe->multishotParm.nCount) return StressAdvance(pMe);
    return StressEncodeNext(pMe, true);
  }
  switch (n.nStatus) {
    case CAM_STATUS_FAIL:
    case CAM_STATUS_ABORT:
      // A row the camera gives up on is a result, not the end: it is recorded and the next row is
      // tried. Running out of space or an I/O error would spoil the later rows too, so those end
      // the case.
      MarkFailed(pMe, "RecordMultiShot aborted/failed.");
      return StressAdvance(pMe);
    case CAM_STATUS_SPACE_ERROR:
      return CCameraZep_Fail(pMe, "RecordMultiShot not enough space.");
    case CAM_STATUS_IO_ERROR:
      return CCameraZep_Fail(pMe, "RecordMultiShot I/O error.");
    default:
      return CCameraZep_Fail(pMe, "RecordMultiShot Unexpected event");
  }
}

void CCameraZep_MultishotStressSummary(CameraTestObject* pMe) {
  // Earlier rows are stored when the next one begins. The last row has no successor, so its result
  // is stored here, and the flag is then cleared so that the rules below alone decide the verdict.
  stressResults[kStressRows - 1] = (pMe->dwFlags & CAMF_FAILED) ? 1 : 0;
  pMe->dwFlags &= ~CAMF_FAILED;
  // Starts at -1 because 0 is a real count in the table.
  int firstFailed = -1;
  for (int i = 0; i < kStressRows; ++i) {
    const int count = kMultishotStressTable[i].nCount;
    if (count <= 2 && stressResults[i] == 1) {
      MarkFailed(pMe, "Error: Multishot must support nCount of 0, 1 and 2.");
    }
    // Keeps the count of the first failed row. If 12 fails and every larger count fails too, that
    // is simply the camera's limit and no error; if 12 fails and 13 succeeds, the case fails.
    if (stressResults[i] == 1 && firstFailed < 0) {
      firstFailed = count;
    } else if (stressResults[i] == 0 && firstFailed >= 0) {
      pMe->dwFlags |= CAMF_FAILED;
      IZEPLOG_Printf(
          CamLog(pMe),
          "Error.  Largest successful Multishot nCount was %d and nCount of %d succeeded",
          firstFailed, count);
    }
  }
  CCameraZep_EndTestCase(pMe, 1);
}

void RecMultishot(ZepExtObject* p) { RunMultishotCase(p, 36, "RecMultishot", 1, 1, 0); }
// With display off the frames are counted but not fetched, so the index checks in MultishotFrame
// are skipped along with the drawing.
void RecMultishotNoDisplay(ZepExtObject* p) {
  RunMultishotCase(p, 37, "RecMultishotNoDisplay", 0, 1, 0);
}
void RecMultishotNoEncode(ZepExtObject* p) {
  RunMultishotCase(p, 38, "RecMultishotNoEncode", 1, 0, 0);
}
// The encode switch has no effect here, because MultishotDone ends a stopped series before it
// reaches the encoding.
void RecMultishotStop(ZepExtObject* p) { RunMultishotCase(p, 39, "RecMultishotStop", 1, 1, 1); }
