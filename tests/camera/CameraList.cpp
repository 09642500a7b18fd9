// The list cases of every camera block (slots 53-58): the picture sizes, display sizes and frame
// rates a mode supports, each read through the verifier, checked, and then used entry by entry
// for a snapshot, a 5-second movie or a 5-second preview whose frames are drawn and checked.
#include "CameraTest.h"

namespace {

constexpr int kMaxListEntries = 64;  // a display-size list longer than this is cut there

// Laid directly over the memory the camera returns for a size list, so the two 32-bit fields must
// keep this order and have no members added. The case's own copy uses the same layout.
struct SizeEntry {
  int32_t cx;
  int32_t cy;
};

// A list has no length, so this test is the only end marker. One zero side is enough: {320, 0}
// ends the list just as {0, 0} does, and a null pointer counts as an empty list.
bool EntryEnds(const SizeEntry* e) { return !e || e->cx == 0 || e->cy == 0; }

// The test object keeps both cursors as plain integers. pListCur is the entry being exercised,
// pListNext the one to take when the camera reports the current step done.
SizeEntry* Cur(CameraTestObject* pMe) { return reinterpret_cast<SizeEntry*>(pMe->pListCur); }
SizeEntry* Next(CameraTestObject* pMe) { return reinterpret_cast<SizeEntry*>(pMe->pListNext); }

// Frees the case's own copy of a display-size list.
void FreeListCopy(CameraTestObject* pMe) {
  // Only the display-size cases fill pListCopy. The cursors can still point into it, so it may be
  // freed only once no further step will run. Clearing the pointer makes a second call harmless.
  if (pMe->pListCopy) FREE(pMe->pListCopy);
  pMe->pListCopy = nullptr;
}

// The common start of the three engines: the case, the list parameter and a bare camera.
bool StartListCase(CameraTestObject* pMe, const char* name, PFNCAMCASE engine, int16_t parm,
                   const char* who) {
  CCameraZep_StartTestCase(pMe, pMe->nSlot, name, engine, 1);
  // The list is read through the verifier once, as a plain get.
  pMe->nAsyncStep = 0;
  // The later CCameraZep_SetGetParm call passes no parameter id, so these fields have to be set
  // before SizeListStart or FpsListRead runs.
  pMe->bAsync = 0;
  pMe->bLastStepPending = 0;
  pMe->nParm = parm;
  pMe->bPostProcess = TRUE;
  // A camera left from an earlier case goes first, because the pointer is overwritten below.
  CCameraZep_ReleaseCamera(pMe);
  // Only buffer data is freed. For the file kind pData points at szFile inside the test object,
  // which must not reach FREE. Clearing the whole struct afterwards keeps the same buffer from
  // being freed twice.
  if (pMe->mediaData.nKind == CAM_MEDIADATA_BUFFER && pMe->mediaData.pData) {
    FREE(pMe->mediaData.pData);
  }
  MEMSET(&pMe->mediaData, 0, sizeof pMe->mediaData);
  const int r = ISHELL_CreateInstance(pMe->base.pIShell, pMe->clsCamera,
                                      reinterpret_cast<void**>(&pMe->pCamera));
  pMe->nCreateErr = r;
  // The progress flag later tells whether a frame has been drawn, so one left over from an earlier
  // case would hide a missing callback.
  pMe->dwFlags &= ~CAMF_PROGRESS;
  if (r != SUCCESS) {
    // The out pointer is not relied on after a failed create, so cleanup code sees null and not a
    // leftover value.
    pMe->pCamera = nullptr;
    IZEPLOG_Printf(CamLog(pMe), "In %s, ISHELL_CreateInstance returned [%d]", who, r);
    CCameraZep_Fail(pMe, "CCameraZep_CreateCamera failed [%d]", r);
    return false;
  }
  return true;
}

// nCurrentTest counts from one: test 1 reads pEntries[0]. It must therefore be at least 1 here.
const char* EntryName(CameraTestObject* pMe) {
  return pMe->pTestList->pEntries[pMe->base.nCurrentTest - 1].szName;
}

// mediaData holds a pointer to szFile and not a copy, so the caller writes the file name first.
// Only SUCCESS is accepted, a pending answer counts as a failure, and the case has already been
// failed when this returns false, so callers just return.
bool SetMedia(CameraTestObject* pMe, const char* format) {
  pMe->mediaData = {CAM_MEDIADATA_FILE, pMe->szFile, 0};
  const int r = ICAMERA_SetParm(pMe->pCamera, CAM_PARM_MEDIA_DATA, &pMe->mediaData, format);
  if (r != SUCCESS) {
    CCameraZep_Fail(pMe, "Failed to set media data - %d", r);
    return false;
  }
  return true;
}

// One step of the size engines for the entry at pListCur.
void SizeStep(CameraTestObject* pMe) {
  // The copy serves the messages and file names, while the camera is handed the list entry itself.
  const SizeEntry e = *Cur(pMe);
  const bool display = pMe->nSlot == 55 || pMe->nSlot == 56;
  // SizeListStart has already tried the whole list, which leaves the camera on the last accepted
  // entry. The size of this step therefore has to be set again before anything is recorded.
  const int r =
      ICAMERA_SetParm(pMe->pCamera, display ? CAM_PARM_DISPLAY_SIZE : CAM_PARM_SIZE, Cur(pMe), 0);
  if (r != SUCCESS) {
    if (display) return CCameraZep_Fail(pMe, "Set display size %d by %d Failed", e.cx, e.cy);
    return CCameraZep_Fail(pMe, "Set size %d by %d Failed", e.cx, e.cy);
  }
  // DrawFrame blits with displaySize, so it has to follow the entry under test. In the
  // picture-size cases it stays at the fixed value chosen in SizeListStart.
  if (display) pMe->displaySize = {e.cx, e.cy};
  IZEPLOG* log = CamLog(pMe);
  int s;
  switch (pMe->nSlot) {
    case 53:
      // The slot and the size make each name distinct: slot 53 at 640 by 480 gives
      // "camera/53_size_640_by_480_picture.jpg".
      SNPRINTF(pMe->szFile, 127, "%s/%d_size_%d_by_%d_%s", "camera", pMe->nSlot, e.cx, e.cy,
               "picture.jpg");
      if (!SetMedia(pMe, "image/jpeg")) return;
      IZEPLOG_Printf(log, "Attempting Recordsnapshot on %d by %d", e.cx, e.cy);
      s = ICAMERA_RecordSnapshot(pMe->pCamera);
      if (s != SUCCESS) {
        CCameraZep_CheckMode(pMe, CAM_MODE_READY, 0);
        CCameraZep_Fail(pMe, "RecordSnapshot failed on size %d by %d", e.cx, e.cy);
      }
      // No stop timer is armed here, as a snapshot finishes by itself: SizeListNotify goes on when
      // the encode command is done.
      return;
    case 54:
      SNPRINTF(pMe->szFile, 127, "%s/%d_size_%d_by_%d_%s", "camera", pMe->nSlot, e.cx, e.cy,
               "movie.3g2");
      if (!SetMedia(pMe, "3g2")) return;
      IZEPLOG_Printf(log, "Attempting Recordmovie on %d by %d", e.cx, e.cy);
      s = ICAMERA_RecordMovie(pMe->pCamera);
      if (s != SUCCESS) {
        IZEPLOG_Printf(log, "RecordMovie Failed %d", s);
        return CCameraZep_Fail(pMe, "RecordMovie failed on size %d by %d", e.cx, e.cy);
      }
      // A movie has no end of its own, so the stop timer is armed once recording was accepted. The
      // resulting DONE for CAM_CMD_START is what moves SizeListNotify to the next entry.
      CCameraZep_SetTimer(pMe, CAMT_STOP_5S);
      return;
    case 56:
      SNPRINTF(pMe->szFile, 127, "%s/%d_display_size_%d_by_%d_%s", "camera", pMe->nSlot, e.cx, e.cy,
               "movie.3g2");
      if (!SetMedia(pMe, "3g2")) return;
      IZEPLOG_Printf(log, "Attempting Recordmovie, displayed on %d by %d", e.cx, e.cy);
      s = ICAMERA_RecordMovie(pMe->pCamera);
      if (s != SUCCESS) {
        IZEPLOG_Printf(log, "RecordMovie Failed %d", s);
        return CCameraZep_Fail(pMe, "RecordMovie failed on display size %d by %d", e.cx, e.cy);
      }
      CCameraZep_SetTimer(pMe, CAMT_STOP_5S);
      return;
    default:  // 55
      SNPRINTF(pMe->szFile, 127, "%s/%d_display size_%d_by_%d_%s", "camera", pMe->nSlot, e.cx, e.cy,
               "movie.3g2");
      if (!SetMedia(pMe, "3g2")) return;
      IZEPLOG_Printf(log, "Attempting preview on %d by %d", e.cx, e.cy);
      s = ICAMERA_Preview(pMe->pCamera);
      if (s != SUCCESS) {
        IZEPLOG_Printf(log, "Preview Failed %d", s);
        return CCameraZep_Fail(pMe, "Preview failed on size %d by %d", e.cx, e.cy);
      }
      CCameraZep_SetTimer(pMe, CAMT_STOP_5S);
      return;
  }
}

// Checks a frame's size against what the step expects; only its shape can fail the case.
void CheckFrame(CameraTestObject* pMe, IBmp* frame) {
  // When the bitmap cannot describe itself the check is skipped, and the frame is still drawn.
  KivBitmapInfo info;
  MEMSET(&info, 0, sizeof info);
  if (IBMP_GetInfo(frame, &info, sizeof info) != SUCCESS) return;
  const bool display = pMe->nSlot == 55 || pMe->nSlot == 56;
  // The entry under test plays a different role per case. For slots 55 and 56 it is the expected
  // frame size and pMe->size is the picture. For the others it is the picture, and the frame
  // should match the fixed display size.
  const SizeEntry exp = display ? *Cur(pMe) : SizeEntry{pMe->displaySize.cx, pMe->displaySize.cy};
  const SizeEntry pic = display ? SizeEntry{pMe->size.cx, pMe->size.cy} : *Cur(pMe);
  const int64_t fw = info.cx, fh = info.cy;
  // DrawFrame sets the flag after this check, so the first frame is reported in the log and later
  // ones are checked silently. The failure flag below is set either way.
  const bool quiet = (pMe->dwFlags & CAMF_PROGRESS) != 0;
  // A swapped frame is accepted: with 320 by 240 expected, a 240 by 320 frame ends here with a log
  // line. Square frames are left to the exact comparison, since rotation cannot be seen in them.
  if ((fw == exp.cy || fh == exp.cx) && fw != fh) {
    if (!quiet) IZEPLOG_Log(CamLog(pMe), "Image size correct, just rotated incorrectly");
    return;
  }
  if (fw == exp.cx && fh == exp.cy) return;
  if (!quiet) {
    IZEPLOG_Printf(CamLog(pMe), "Frame size %d by %d. Expected %d by %d.", static_cast<int>(fw),
                   static_cast<int>(fh), exp.cx, exp.cy);
  }
  const double longer = static_cast<double>(fw > fh ? fw : fh);
  const double shorter = static_cast<double>(fw > fh ? fh : fw);
  // Ratios are compared as tenths, cut to whole numbers, so small rounding in the frame size does
  // not matter. A 640 by 480 picture gives 13; a 320 by 240 frame also gives 13 and passes, while
  // 176 by 144 gives 12 and fails. The zero tests avoid a division by zero.
  const int imageRatio = pic.cy ? static_cast<int>(static_cast<double>(pic.cx) / pic.cy * 10) : 0;
  const int frameRatio = shorter > 0 ? static_cast<int>(longer / shorter * 10) : 0;
  if (imageRatio != frameRatio) {
    // The flag is set directly instead of calling CCameraZep_Fail, so control returns to DrawFrame
    // and the frame is still shown.
    pMe->dwFlags |= CAMF_FAILED;
    if (!quiet) {
      IZEPLOG_Printf(CamLog(pMe), "aspect ratio of frame from CB: %d. Image aspect ratio: and %d",
                     frameRatio, imageRatio);
    }
  }
}

// Draws a frame at the display rectangle's origin; false when the camera gave none.
bool DrawFrame(CameraTestObject* pMe, bool check) {
  // The frame returned by the camera is a reference this function must give back, which happens
  // after the blit, its last use.
  IBmp* frame = nullptr;
  if (ICAMERA_GetFrame(pMe->pCamera, &frame) != SUCCESS || !frame) return false;
  if (check) CheckFrame(pMe, frame);
  if (IDisplay* d = pMe->base.pIDisplay) {
    IDISPLAY_BitBlt(d, pMe->displayRect.x, pMe->displayRect.y, pMe->displaySize.cx,
                    pMe->displaySize.cy, frame, 0, 0, KIV_ROP_COPY);
    IDISPLAY_Update(d);
  }
  IBMP_Release(frame);
  // Set even when there is no display to draw on: it records that a frame arrived, which the
  // notify handlers look for when a movie or preview ends.
  pMe->dwFlags |= CAMF_PROGRESS;
  return true;
}

// Reads and validates the list, tries each entry once, fixes the settings that do not vary and
// starts the first step. From there SizeListNotify drives the case one entry per finished
// operation.
void SizeListStart(CameraTestObject* pMe, bool display) {
  IZEPLOG* log = CamLog(pMe);
  const int16_t parm = display ? CAM_PARM_DISPLAY_SIZE_LIST : CAM_PARM_SIZE_LIST;
  const intptr_t mode = pMe->nSlot == 53     ? CAM_MODE_SNAPSHOT
                        : (pMe->nSlot == 55) ? CAM_MODE_PREVIEW
                                             : CAM_MODE_MOVIE;
  // The value works both ways: it carries the mode into the read and comes back as the address of
  // that mode's list.
  intptr_t list = mode;
  intptr_t range = 0;
  int r = CCameraZep_SetGetParm(pMe, 0, 0, reinterpret_cast<intptr_t>(&list),
                                reinterpret_cast<intptr_t>(&range));
  // The verifier can end the case itself, and then neither its result nor the list may be used.
  if (!CCameraZep_CaseRunning(pMe)) return;
  if (r != SUCCESS) {
    return CCameraZep_Unsupported(pMe, display ? "Test unable to read CAM_PARM_DISPLAY_SIZE_LIST"
                                               : "Test unable to read CAM_PARM_SIZE_LIST");
  }
  if (!list || range == 1) return CCameraZep_Unsupported(pMe, "Test Senario not yet covered");
  intptr_t again = mode;
  intptr_t range2 = 0;
  ICAMERA_GetParm(pMe->pCamera, parm, &again, &range2);
  // This compares addresses, not contents: a second, direct read must hand back the very same list
  // the verifier got.
  if (again != list) {
    return CCameraZep_Fail(
        pMe, display ? "DisplaySizeLists are not the same" : "SizeLists are not the same");
  }
  auto* entries = reinterpret_cast<SizeEntry*>(list);
  if (display) {
    // The camera owns its list: the orientation is corrected in a copy of the case's own.
    int n = 0;
    while (n < kMaxListEntries && !EntryEnds(&entries[n])) ++n;
    // One extra slot holds the terminator: 3 entries take 4 slots of 8 bytes, 32 in all. With no
    // entries it still yields a valid empty list.
    auto* copy = static_cast<SizeEntry*>(MALLOC(static_cast<uint32_t>(n + 1) * sizeof(SizeEntry)));
    if (!copy) return CCameraZep_Fail(pMe, "DisplaySizeLists are not the same");
    MEMCPY(copy, entries, static_cast<uint32_t>(n) * sizeof(SizeEntry));
    // Needed because a list cut at kMaxListEntries has no terminator among the copied entries, and
    // every later walk stops only at one.
    copy[n] = {0, 0};
    pMe->pListCopy = copy;
    entries = copy;
  }
  // A trial pass: a refused entry is only logged here. The case fails on it later, when SizeStep
  // reaches that entry and sets it again.
  for (SizeEntry* e = entries; !EntryEnds(e); ++e) {
    // Portrait entries become landscape, so 240 by 320 turns into 320 by 240, and squares stay as
    // they are. Writing through e is allowed only because entries points at the copy in the
    // display cases.
    if (display && e->cx < e->cy) {
      const int32_t t = e->cx;
      e->cx = e->cy;
      e->cy = t;
      IZEPLOG_Printf(log, "Flipped orientation %d by %d ", e->cx, e->cy);
    }
    r = ICAMERA_SetParm(pMe->pCamera, display ? CAM_PARM_DISPLAY_SIZE : CAM_PARM_SIZE, e, 0);
    if (display) {
      IZEPLOG_Printf(log,
                     r == SUCCESS ? "Set display size %d by %d successful"
                                  : "Set display size %d by %d Failed",
                     e->cx, e->cy);
    } else {
      IZEPLOG_Printf(log,
                     r == SUCCESS ? "Set size %d by %d successful" : "Set size %d by %d Failed",
                     e->cx, e->cy);
    }
  }
  pMe->pListCur = reinterpret_cast<uintptr_t>(entries);
  if (EntryEnds(entries)) return CCameraZep_EndTestCase(pMe, 0);  // nothing to step through
  // One size varies and the other is held: the display cases keep a fixed picture size, the
  // picture cases a fixed display size. ZepCamera_SetBothSizes must come before the sets that pass
  // pMe->size or pMe->displaySize.
  if (display) {
    ZepCamera_SetBothSizes(pMe, 4);
    if (ICAMERA_SetParm(pMe->pCamera, CAM_PARM_SIZE, &pMe->size, 0) != SUCCESS) {
      return CCameraZep_Fail(pMe, "Set size %d by %d Failed", pMe->size.cx, pMe->size.cy);
    }
    ICAMERA_RegisterNotify(pMe->pCamera, CCameraZep_NotifyCB, CCameraZep_NotifyData(pMe));
    ICAMERA_SetParm(pMe->pCamera, CAM_PARM_VIDEO_ENCODE, 0x01005507, 0);
    ICAMERA_SetParm(pMe->pCamera, CAM_PARM_PREVIEW_TYPE, 1, 0);
  } else {
    ZepCamera_SetBothSizes(pMe, 3);
    if (ICAMERA_SetParm(pMe->pCamera, CAM_PARM_DISPLAY_SIZE, &pMe->displaySize, 0) != SUCCESS) {
      return CCameraZep_Fail(pMe, "Set display size %d by %d Failed", pMe->displaySize.cx,
                             pMe->displaySize.cy);
    }
    ICAMERA_RegisterNotify(pMe->pCamera, CCameraZep_NotifyCB, CCameraZep_NotifyData(pMe));
    ICAMERA_SetParm(pMe->pCamera, CAM_PARM_VIDEO_ENCODE, pMe->nSlot == 54 ? 0x01005507 : 0x01004005,
                    0);
  }
  SizeStep(pMe);
  // A failed step has already ended the case, so the next cursor is stored only while it still
  // runs.
  if (CCameraZep_CaseRunning(pMe)) pMe->pListNext = reinterpret_cast<uintptr_t>(entries + 1);
}

// With a list of A, B and a terminator, the start leaves the current entry at A and the next at B.
// The first DONE runs B and moves next to the terminator, and the second DONE then ends the case.
void SizeListNotify(CameraTestObject* pMe) {
  const KivCameraNotify& n = pMe->lastNotify;
  const bool displayPreview = pMe->nSlot == 55;
  switch (n.nStatus) {
    case CAM_STATUS_FAIL:
    case CAM_STATUS_ABORT:
      if (displayPreview) return CCameraZep_Fail(pMe, "Preview aborted ");
      return CCameraZep_Fail(pMe, "Record aborted on file %s", pMe->szFile);
    case CAM_STATUS_FRAME:
      if (!DrawFrame(pMe, true)) CCameraZep_Fail(pMe, "Frame not returned");
      return;
    case CAM_STATUS_DONE: {
      // A snapshot reports DONE for the start command too, but its picture is finished only with
      // the encode command, so moving on earlier would cut it short.
      const uint16_t ends = pMe->nSlot == 53 ? CAM_CMD_ENCODESNAPSHOT : CAM_CMD_START;
      if (n.nCmd != ends) return;
      CCameraZep_CheckMode(pMe, CAM_MODE_READY, 0);
      // Snapshots are exempt because they need not deliver frames; a movie or preview without one
      // fails.
      if (pMe->nSlot != 53 && !(pMe->dwFlags & CAMF_PROGRESS)) {
        IZEPLOG_Printf(CamLog(pMe), "No frame CB for size %d by %d", Cur(pMe)->cx, Cur(pMe)->cy);
        return CCameraZep_Fail(pMe, "No frame call back for %s", pMe->szFile);
      }
      SizeEntry* next = Next(pMe);
      if (EntryEnds(next)) return CCameraZep_EndTestCase(pMe, 0);
      // The current entry must move before SizeStep, which reads it through Cur. The next one
      // follows only after the step has started.
      pMe->pListCur = pMe->pListNext;
      SizeStep(pMe);
      if (CCameraZep_CaseRunning(pMe)) pMe->pListNext = reinterpret_cast<uintptr_t>(next + 1);
      return;
    }
    default:
      return;
  }
}

// A list value is a fraction with the divisor in the high half and the dividend in the low half.
// 0x0002001E gives 30 / 2 = 15, a plain 15 has a zero high half and stays 15, and fractions are
// dropped, so 15 / 2 gives 7.
uint32_t DecodeRate(uint32_t v) {
  const uint32_t hi = v >> 16, lo = v & 0xFFFF;
  return hi == 0 ? lo : lo / hi;
}

// Runs once the camera has confirmed the rate in nFPSCur. It only names the file and starts the
// movie or preview; stopping is left to the timer and the next rate to FpsNotify.
void FpsStep(CameraTestObject* pMe) {
  IZEPLOG* log = CamLog(pMe);
  const bool movie = pMe->nSlot == 58;
  SNPRINTF(pMe->szFile, 127, movie ? "%s/%d_FPS_%d_%s" : "%s/%d_preview_fps_%d_%s", "camera",
           pMe->nSlot, pMe->nFPSCur, "movie.3g2");
  if (!SetMedia(pMe, "3g2")) return;
  IZEPLOG_Printf(log, movie ? "Attempting Recordmovie, FPS of %d" : "Attempting preview FPS of %d",
                 pMe->nFPSCur);
  const int r = movie ? ICAMERA_RecordMovie(pMe->pCamera) : ICAMERA_Preview(pMe->pCamera);
  if (r != SUCCESS) {
    IZEPLOG_Printf(log, movie ? "RecordMovie Failed %d" : "Preview Failed %d", r);
    if (movie) return CCameraZep_Fail(pMe, "RecordMovie failed with FPS rate of %d", pMe->nFPSCur);
    return CCameraZep_Fail(pMe, "Preview failed with FPS %d", pMe->nFPSCur);
  }
  IZEPLOG_Log(log, movie ? "Movie for FPS test started" : "Preview for FPS test started");
  CCameraZep_SetTimer(pMe, CAMT_STOP_5S);
}

// Called when the opening preview reports its start, so the list is read from a camera that is
// already running. The list ends at a zero value.
void FpsListRead(CameraTestObject* pMe) {
  IZEPLOG* log = CamLog(pMe);
  intptr_t list = pMe->nSlot == 58 ? CAM_MODE_MOVIE : CAM_MODE_PREVIEW;
  intptr_t range = 0;
  const int r = CCameraZep_SetGetParm(pMe, 0, 0, reinterpret_cast<intptr_t>(&list),
                                      reinterpret_cast<intptr_t>(&range));
  if (!CCameraZep_CaseRunning(pMe)) return;
  if (r != SUCCESS) return CCameraZep_Unsupported(pMe, "Test unable to read CAM_PARM_FPS_LIST");
  if (!list || range == 1) return CCameraZep_Unsupported(pMe, "Test Senario not yet covered");
  // A nonzero cursor also marks the list as read, which keeps later start reports from reading it
  // again.
  pMe->pFPSNext = static_cast<uintptr_t>(list);
  pMe->nFPSCount = pMe->nFPSDone = 0;
  for (const auto* v = reinterpret_cast<const uint32_t*>(list); *v; ++v) {
    IZEPLOG_Printf(log, "the value in the FPS list is %d", static_cast<int>(*v));
    const uint32_t rate = DecodeRate(*v);
    IZEPLOG_Printf(log, "the current FPS value is %d", static_cast<int>(rate));
    // Accepted rates are 1 to 59 after decoding. A single value outside that range fails the case
    // before any rate is tried.
    if (rate == 0 || rate >= 60) {
      return CCameraZep_Fail(pMe, "the value in the FPS list does not appear to be correct (%d)",
                             static_cast<int>(rate));
    }
    pMe->nFPSCount++;
  }
  // Ends the opening preview soon; its DONE is what makes FpsNotify set the first rate.
  CCameraZep_SetTimer(pMe, CAMT_STOP_SHORT);
  // Set by hand because this short preview may stop before a frame is drawn, and FpsNotify would
  // otherwise fail it for having none.
  pMe->dwFlags |= CAMF_PROGRESS;
}

// Each rate takes two reports: DONE for the start command ends the previous run and sets the next
// rate, then DONE for the parameter set starts the new run through FpsStep.
void FpsNotify(CameraTestObject* pMe) {
  const KivCameraNotify& n = pMe->lastNotify;
  const bool movie = pMe->nSlot == 58;
  if (n.nStatus == CAM_STATUS_FAIL || n.nStatus == CAM_STATUS_ABORT) {
    if (movie) return CCameraZep_Fail(pMe, "Record aborted on file %s", pMe->szFile);
    return CCameraZep_Fail(pMe, "Preview aborted ");
  }
  if (n.nStatus == CAM_STATUS_START && n.nCmd == CAM_CMD_START && !pMe->pFPSNext) {
    return FpsListRead(pMe);
  }
  if (n.nStatus == CAM_STATUS_FRAME) {
    if (!DrawFrame(pMe, false)) CCameraZep_Fail(pMe, "Frame not returned");
    return;
  }
  if (n.nStatus == CAM_STATUS_DONE && n.nCmd == CAM_CMD_START) {
    CCameraZep_CheckMode(pMe, CAM_MODE_READY, 0);
    if (!(pMe->dwFlags & CAMF_PROGRESS)) {
      IZEPLOG_Printf(CamLog(pMe), "No frame CB for FPS of %d", pMe->nFPSCur);
      return CCameraZep_Fail(pMe, "No frame call back for %s", pMe->szFile);
    }
    const auto* next = reinterpret_cast<const uint32_t*>(pMe->pFPSNext);
    // Both the terminator and the count bound the walk. An empty list has a count of 0, so the
    // case ends after the opening preview.
    if (next && *next && pMe->nFPSDone < pMe->nFPSCount) {
      // Cleared for each rate, so every run has to bring a frame of its own.
      pMe->dwFlags &= ~CAMF_PROGRESS;
      // This is the raw list value, not the decoded rate, and it is also what the file names and
      // messages show: 0x0002001E appears as 131102.
      pMe->nFPSCur = static_cast<int32_t>(*next);
      const int r = ICAMERA_SetParm(pMe->pCamera, CAM_PARM_FPS, pMe->nFPSCur, 0);
      if (r != SUCCESS && r != CAM_PENDING) {
        return CCameraZep_Fail(pMe, "Set FPS rate of %d Failed(%d)", pMe->nFPSCur, r);
      }
      pMe->pFPSNext = reinterpret_cast<uintptr_t>(next + 1);
      pMe->nFPSDone++;
      return;  // the step starts when the camera reports the set
    }
    return CCameraZep_EndTestCase(pMe, 0);
  }
  if (n.nStatus == CAM_STATUS_DONE && n.nCmd == CAM_CMD_SETPARM && n.nSubCmd == CAM_PARM_FPS) {
    IZEPLOG_Printf(CamLog(pMe), "FPS is set. %d", pMe->nFPSCur);
    return FpsStep(pMe);
  }
}

// The slot has to be stored before the engine runs, because the mode, the file name and the
// operation are all chosen from it.
void RunSizeList(ZepExtObject* pObj, int16_t slot, const char* name, uint8_t variant) {
  CameraTestObject* pMe = CamObj(pObj);
  pMe->nSlot = slot;
  pMe->pszCaseName = name;
  pMe->bListVariant = variant;
  CCameraZep_SizeList(pMe);
}

void RunDisplaySizeList(ZepExtObject* pObj, int16_t slot, const char* name, uint8_t variant) {
  CameraTestObject* pMe = CamObj(pObj);
  pMe->nSlot = slot;
  pMe->pszCaseName = name;
  pMe->bListVariant = variant;
  CCameraZep_DisplaySizeList(pMe);
}

void RunFPSList(ZepExtObject* pObj, int16_t slot, const char* name, uint8_t variant) {
  CameraTestObject* pMe = CamObj(pObj);
  pMe->nSlot = slot;
  pMe->pszCaseName = name;
  pMe->bListVariant = variant;
  // A cursor left from an earlier run would make FpsNotify believe the list had been read already.
  pMe->pFPSNext = 0;
  CCameraZep_FPSList(pMe);
}

}  // namespace

// The same function starts the case and receives its notifications. With no callback recorded in
// cbState it sets up and starts the first step, otherwise it handles lastNotify. The watchdog is
// re-armed on both paths.
void CCameraZep_SizeList(void* pData) {
  CameraTestObject* pMe = CamObj(pData);
  CCameraZep_SetTimer(pMe, CAMT_WATCHDOG);
  if (!pMe->cbState.pfnNotify) {
    if (!StartListCase(pMe, pMe->pszCaseName, CCameraZep_SizeList, CAM_PARM_SIZE_LIST,
                       "CCameraZep_SizeList")) {
      return;
    }
    return SizeListStart(pMe, false);
  }
  SizeListNotify(pMe);
}

void CCameraZep_DisplaySizeList(void* pData) {
  CameraTestObject* pMe = CamObj(pData);
  CCameraZep_SetTimer(pMe, CAMT_WATCHDOG);
  if (!pMe->cbState.pfnNotify) {
    if (!StartListCase(pMe, EntryName(pMe), CCameraZep_DisplaySizeList, CAM_PARM_DISPLAY_SIZE_LIST,
                       "CCameraZep_DisplaySizeList")) {
      return;
    }
    return SizeListStart(pMe, true);
  }
  SizeListNotify(pMe);
}

// Unlike the size engines, this one does not read its list at once: it starts a preview at fixed
// sizes, and the start report of that preview leads to FpsListRead.
void CCameraZep_FPSList(void* pData) {
  CameraTestObject* pMe = CamObj(pData);
  CCameraZep_SetTimer(pMe, CAMT_WATCHDOG);
  if (!pMe->cbState.pfnNotify) {
    if (!StartListCase(pMe, EntryName(pMe), CCameraZep_FPSList, CAM_PARM_FPS_LIST,
                       "CCameraZep_FPSList")) {
      return;
    }
    ZepCamera_SetBothSizes(pMe, 4);
    if (ICAMERA_SetParm(pMe->pCamera, CAM_PARM_SIZE, &pMe->size, 0) != SUCCESS) {
      return CCameraZep_Fail(pMe, "Set size %d by %d Failed", pMe->size.cx, pMe->size.cy);
    }
    if (ICAMERA_SetParm(pMe->pCamera, CAM_PARM_DISPLAY_SIZE, &pMe->displaySize, 0) != SUCCESS) {
      return CCameraZep_Fail(pMe, "Set display size %d by %d Failed", pMe->displaySize.cx,
                             pMe->displaySize.cy);
    }
    ICAMERA_RegisterNotify(pMe->pCamera, CCameraZep_NotifyCB, CCameraZep_NotifyData(pMe));
    ICAMERA_SetParm(pMe->pCamera, CAM_PARM_VIDEO_ENCODE, 0x01005507, 0);
    ICAMERA_SetParm(pMe->pCamera, CAM_PARM_PREVIEW_TYPE, 1, 0);
    ICAMERA_Preview(pMe->pCamera);
    return;
  }
  FpsNotify(pMe);
}

void SetGetParmSizeListSnapshot(ZepExtObject* p) {
  RunSizeList(p, 53, "SetGetParmSizeListSnapshot", 0);
}
void SetGetParmSizeListMovie(ZepExtObject* p) { RunSizeList(p, 54, "SetGetParmSizeListMovie", 1); }
void SetGetParmDisplaySizeListPreview(ZepExtObject* p) {
  RunDisplaySizeList(p, 55, "SetGetParmDisplaySizeListPreview", 0);
}
void SetGetParmDisplaySizeListMovie(ZepExtObject* p) {
  RunDisplaySizeList(p, 56, "SetGetParmDisplaySizeListMovie", 1);
}
void SetGetParmFPSListPreview(ZepExtObject* p) { RunFPSList(p, 57, "SetGetParmFPSListPreview", 0); }
void SetGetParmFPSListMovie(ZepExtObject* p) { RunFPSList(p, 58, "SetGetParmFPSListMovie", 1); }

// The copy is the only memory these cases allocate for a list. The picture-size and rate lists
// belong to the camera and are not freed.
void CCameraZep_ListClear(CameraTestObject* pMe) { FreeListCopy(pMe); }
