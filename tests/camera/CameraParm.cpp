// The parameter cases of every camera block (slots 41-52, 59-98): the case functions, the
// slot-to-parameter map and names, the verifier that makes one get or set and judges it against
// CAM_PARM_IS_SUPPORT, its summary for parameters whose support varies by value, and the value
// sequence of every parameter.
#include "CameraTest.h"

namespace {

// One entry of the id-to-name table that CCameraZep_ParmName searches; the names appear only in
// log and message text.
struct ParmNameRow {
  int16_t id;
  const char* name;
};

// The ids fall into separate ranges, 1-24, 257-277 and 378-387, so the table is searched by id
// rather than indexed. SupportWalk also probes every row, so adding a row here also adds a support
// query to the IS_SUPPORT case.
const ParmNameRow kParmNames[] = {
    {1, "CAM_PARM_MEDIA_DATA"},
    {2, "CAM_PARM_VIDEO_ENCODE"},
    {3, "CAM_PARM_AUDIO_ENCODE"},
    {4, "CAM_PARM_SIZE"},
    {5, "CAM_PARM_DISPLAY_SIZE"},
    {6, "CAM_PARM_DEFER_ENCODE"},
    {7, "CAM_PARM_MODE"},
    {8, "CAM_PARM_IS_SUPPORT"},
    {9, "CAM_PARM_IS_MOVIE"},
    {10, "CAM_PARM_PIXEL_COUNT"},
    {11, "CAM_PARM_VIDEO_ENCODE_LIST"},
    {12, "CAM_PARM_AUDIO_ENCODE_LIST"},
    {13, "CAM_PARM_SIZE_LIST"},
    {14, "CAM_PARM_DISPLAY_SIZE_LIST"},
    {15, "CAM_PARM_FPS_LIST"},
    {16, "CAM_PARM_OVERLAY"},
    {17, "CAM_PARM_GPSINFO"},
    {18, "CAM_PARM_EXIF_IFDTAG"},
    {19, "CAM_PARM_LCD_DIRECT_ACCESS"},
    {20, "CAM_PARM_PREVIEW_TYPE"},
    {21, "CAM_PARM_THUMBNAIL_INFO"},
    {22, "CAM_PARM_SENSOR_INFO"},
    {23, "CAM_PARM_PREVIEW_FPS"},
    {24, "CAM_PARM_FRAME_TIMESTAMP"},
    {257, "CAM_PARM_QUALITY"},
    {258, "CAM_PARM_FPS"},
    {259, "CAM_PARM_CONTRAST"},
    {260, "CAM_PARM_BRIGHTNESS"},
    {261, "CAM_PARM_SHARPNESS"},
    {262, "CAM_PARM_ZOOM"},
    {263, "CAM_PARM_ROTATE_PREVIEW"},
    {264, "CAM_PARM_ROTATE_ENCODE"},
    {265, "CAM_PARM_EXPOSURE"},
    {266, "CAM_PARM_WHITE_BALANCE"},
    {267, "CAM_PARM_EFFECT"},
    {268, "CAM_PARM_FLASH"},
    {269, "CAM_PARM_RED_EYE_REDUCTION"},
    {270, "CAM_PARM_REFLECT"},
    {271, "CAM_PARM_FILE_SIZE"},
    {272, "CAM_PARM_NIGHTSHOT_MODE"},
    {273, "CAM_PARM_ANTIBANDING"},
    {274, "CAM_PARM_FOCUS"},
    {275, "CAM_PARM_FOCUS_RECT"},
    {276, "CAM_PARM_BITRATE"},
    {277, "CAM_PARM_FADE"},
    {378, "CAM_PARM_EXPOSURE_METERING"},
    {379, "CAM_PARM_EXPOSURE_COMP"},
    {380, "CAM_PARM_ISO"},
    {381, "CAM_PARM_APERTURE"},
    {382, "CAM_PARM_SHUTTER_SPEED"},
    {383, "CAM_PARM_DEBLUR"},
    {384, "CAM_PARM_LUMA_ADAPTATION"},
    {385, "CAM_PARM_FLASH_CTL"},
    {386, "CAM_PARM_AF_INFO"},
    {387, "CAM_PARM_BESTSHOT"},
};
constexpr int kParmNameCount = sizeof kParmNames / sizeof kParmNames[0];

// Slots whose parameter may accept some values and refuse others; CCameraZep_ParmSummary forgives
// individual refusals only for these. The numbers follow CCameraZep_ParmFromSlot, for example 76
// is 76 + 189 = 265, CAM_PARM_EXPOSURE, so a change to that mapping must be repeated here.
bool VaryingSupportSlot(int slot) {
  switch (slot) {
    case 61:
    case 76:
    case 77:
    case 78:
    case 79:
    case 81:
    case 84:
    case 85:
    case 88:
    case 89:
    case 91:
    case 96:
    case 97:
    case 98:
      return true;
    default:
      return false;
  }
}

// Gives the second argument of CCameraZep_EndTestCase: 1 when the case was entered as an
// asynchronous test, otherwise 0.
int AbortFlag(CameraTestObject* pMe) { return CCameraZep_EntryType(pMe) == ZEP_TEST_ASYNC ? 1 : 0; }

// Ends a case whose slot maps to no parameter. The flag and the reason text are written first, so
// both are in place when the case is ended.
void ParmUnsupported(CameraTestObject* pMe) {
  pMe->dwFlags |= CAMF_UNSUPPORTED;
  IZEPLOG_Log(CamLog(pMe), "Parm is not supported.");
  STRLCPY(pMe->szReason, "Parm is not supported.", sizeof pMe->szReason);
  CCameraZep_EndTestCase(pMe, static_cast<uint8_t>(AbortFlag(pMe)));
}

// Judges a result against what CAM_PARM_IS_SUPPORT says and tallies it (steps 4 and 5 of the
// verifier); answers true when the result is pending.
bool JudgeResult(CameraTestObject* pMe, bool set, int r, const char* op) {
  IZEPLOG* log = CamLog(pMe);
  const char* name = CCameraZep_ParmName(pMe);
  // The cross-check asks IS_SUPPORT about the parameter under test, so it is skipped when
  // IS_SUPPORT is itself the parameter. A pending result sets CAMF_PARM_PENDING only inside this
  // branch.
  if (pMe->nParm != CAM_PARM_IS_SUPPORT) {
    if (r == CAM_PENDING) {
      IZEPLOG_Printf(log, "Parm result is pending. %s Parameter: %s", op, name);
      pMe->dwFlags |= CAMF_PARM_PENDING;
    } else {
      // Starting from 1 means that a query which leaves y untouched counts as supported, so an
      // error from the operation is then held against the parameter.
      intptr_t y = 1;
      ICAMERA_GetParm(pMe->pCamera, CAM_PARM_IS_SUPPORT, CAM_PARM_VALUE(pMe->nParm), &y);
      // Refusal is consistent when support is denied. With y == 0 and an error other than
      // EUNSUPPORTED, no branch here matches, and the general check further down sets CAMF_FAILED.
      if (y == 0 && r == EUNSUPPORTED) {
        pMe->dwFlags |= CAMF_UNSUPPORTED;
        IZEPLOG_Printf(log,
                       "CAM_PARM_IS_SUPPORT says that the parameter %s is not supported, and the "
                       "return status was UNSUPPORTED",
                       name);
      } else if (y == 1 && r != SUCCESS) {
        pMe->dwFlags |= CAMF_FAILED;
        IZEPLOG_Printf(log,
                       "CAM_PARM_IS_SUPPORT says that the parameter %s is supported, but the "
                       "return status was not SUCCESS (%d)",
                       name, r);
      } else if (y == 0 && r == SUCCESS) {
        pMe->dwFlags |= CAMF_FAILED;
        IZEPLOG_Printf(log,
                       "CAM_PARM_IS_SUPPORT says that the parameter %s is not supported, but the "
                       "return status was SUCCESS",
                       name);
      }
    }
  }
  // A pending result touches neither nPass nor nFail, because the outcome is not known yet.
  if (r == CAM_PENDING) {
    DBGPRINTF("----MM_PENDING: %s(%s)", op, name);
    return true;
  }
  // This tally runs in addition to the cross-check above. An EUNSUPPORTED from a parameter
  // reported as supported therefore carries both CAMF_FAILED and CAMF_UNSUPPORTED, and it counts
  // as one failed input.
  if (r == EUNSUPPORTED) {
    pMe->dwFlags |= CAMF_UNSUPPORTED;
    SNPRINTF(pMe->szMsg, sizeof pMe->szMsg, "UNSUPPORTED: %s(%s)", op, name);
    DBGPRINTF("----UNSUPPORTED: %s(%s)", op, name);
    pMe->nFail++;
    IZEPLOG_Log(log, pMe->szMsg);
  } else if (r != SUCCESS) {
    pMe->dwFlags |= CAMF_FAILED;
    SNPRINTF(pMe->szMsg, sizeof pMe->szMsg, "%s(%s) returned [%d]", op, name, r);
    DBGPRINTF("---- %s(%s) returned [%d]", op, name, r);
    pMe->nFail++;
    IZEPLOG_Log(log, pMe->szMsg);
  } else {
    SNPRINTF(pMe->szMsg, sizeof pMe->szMsg, "SUCCESS: %s(%s)", op, name);
    DBGPRINTF("---SUCCESS: %s(%s)", op, name);
    IZEPLOG_Log(log, pMe->szMsg);
    pMe->nPass++;
    // CCameraZep_ParmSummary wants at least one good get and one good set, so the two directions
    // are remembered separately from the pass count.
    if (set) {
      pMe->bSetPassed = 1;
    } else {
      pMe->bGetPassed = 1;
    }
  }
  return false;
}

// Moves the step counter on before the timer is set, so the next entry sees the new step. Each
// call advances by one, which is why a stepped sequence must make exactly one armed set per step:
// two would skip a step. The two focus slots use a timer of their own.
void ArmNextStep(CameraTestObject* pMe) {
  pMe->nAsyncStep++;
  IZEPLOG_Printf(CamLog(pMe), "Setting timer for async test number: %d", pMe->nAsyncStep);
  CCameraZep_SetTimer(pMe,
                      (pMe->nSlot == 85 || pMe->nSlot == 86) ? CAMT_FOCUS_STEP : CAMT_PARM_STEP);
}

// Shorthands of the value sequences: G(a, b), S(v, b), with L the last operation.
int G(CameraTestObject* pMe, const void* a, const void* b = nullptr, bool last = false) {
  return CCameraZep_SetGetParm(pMe, 0, last ? 1 : 0, reinterpret_cast<intptr_t>(a),
                               reinterpret_cast<intptr_t>(b));
}
int S(CameraTestObject* pMe, intptr_t v, intptr_t b = 0, bool last = false) {
  return CCameraZep_SetGetParm(pMe, 1, last ? 1 : 0, v, b);
}
// Whether the set running now hands a record's address as its first argument (SP).
bool gSetRecord = false;

int SP(CameraTestObject* pMe, const void* v, bool last = false) {
  // The flag is read inside CCameraZep_SetGetParm to choose how the argument is printed. It is
  // cleared again straight after, so that later plain sets print their number.
  gSetRecord = true;
  const int r = S(pMe, reinterpret_cast<intptr_t>(v), 0, last);
  gSetRecord = false;
  return r;
}
// Sets through ICAMERA_SetParm directly and hands only the result to the verifier. It has no last
// marker, so it cannot end a case, but in an asynchronous case it arms the next step just as S
// does.
int DSet(CameraTestObject* pMe, intptr_t v) {
  return CCameraZep_CheckParmResult(pMe, 1, ICAMERA_SetParm(pMe->pCamera, pMe->nParm, v, 0));
}

// Runs the whole range test in one call, for cases that do not set bAsync. With nMin 0, nMax 10,
// nStep 2 and nDefault 5 the sets are 0, 2, 8, 10 and 5, the last one ending the case. If the get
// leaves info zeroed, every set uses 0.
void ParmInfoSequence(CameraTestObject* pMe) {
  intptr_t v = 0;
  KivParmInfo info;
  MEMSET(&info, 0, sizeof info);
  G(pMe, &v, &info);
  if (v != info.nCurrent) pMe->dwFlags |= CAMF_FAILED;
  S(pMe, info.nMin);
  S(pMe, info.nMin + info.nStep);
  S(pMe, info.nMax - info.nStep);
  S(pMe, info.nMax);
  S(pMe, info.nDefault, 0, true);
}

// The same walk as ParmInfoSequence, spread over steps 0 to 4 with one set each. The range lives
// in pMe->parmInfo because a local would be gone by the next step; step 0 fills it, and the later
// steps depend on that.
void ParmInfoStep(CameraTestObject* pMe) {
  KivParmInfo& info = pMe->parmInfo;
  switch (pMe->nAsyncStep) {
    case 0: {
      intptr_t v = 0;
      MEMSET(&info, 0, sizeof info);
      const int r = G(pMe, &v, &info);
      if (r == SUCCESS && v != info.nCurrent) {
        IZEPLOG_Log(CamLog(pMe), "KivParmInfo.nCurrent did not have the same value as GetParm ");
        pMe->dwFlags |= CAMF_FAILED;
      }
      S(pMe, info.nMin);
      return;
    }
    case 1:
      S(pMe, info.nMin + info.nStep);
      return;
    case 2:
      S(pMe, info.nMax - info.nStep);
      return;
    case 3:
      S(pMe, info.nMax);
      return;
    case 4:
      S(pMe, info.nDefault, 0, true);
      return;
    default:
      return;
  }
}

// A stepped sequence of plain sets after step 0's get and set of the value read.
void ValueSteps(CameraTestObject* pMe, const intptr_t* values, int count) {
  // Step n uses values[n - 1], and the step equal to count is marked last. For {0, 1}, step 0
  // writes back the value read, step 1 sets 0, step 2 sets 1 and ends the case; a later step does
  // nothing.
  const int step = pMe->nAsyncStep;
  if (step == 0) {
    intptr_t v = 0;
    G(pMe, &v);
    S(pMe, v);
  } else if (step <= count) {
    S(pMe, values[step - 1], 0, step == count);
  }
}

// Creates the camera with each kind of media source in turn. Kinds 1 and 4 must succeed and read
// back unchanged; kinds 2, 3 and 5 must be refused, so SUCCESS is the failure there. The first
// mismatch fails the case and leaves the remaining kinds untried.
void MediaDataSequence(CameraTestObject* pMe) {
  // Compares the pointer in pData, not the bytes behind it, so the camera must hand back the very
  // address that was set. The record is zeroed first so that a get which writes nothing cannot
  // match by leftover stack contents.
  auto readsBack = [pMe]() {
    KivCameraMediaData back;
    MEMSET(&back, 0, sizeof back);
    const int r = ICAMERA_GetParm(pMe->pCamera, CAM_PARM_MEDIA_DATA, &back, nullptr);
    if (r != SUCCESS || back.nKind != pMe->mediaData.nKind || back.pData != pMe->mediaData.pData ||
        back.dwSize != pMe->mediaData.dwSize) {
      CCameraZep_Fail(pMe, "Get MediaData failed [%d]", r);
      return false;
    }
    return true;
  };
  int r = CCameraZep_CreateCamera(pMe, 1);
  if (r != SUCCESS) return CCameraZep_Fail(pMe, "SetMediaData(File) failed [%d]", r);
  if (!readsBack()) return;
  r = CCameraZep_CreateCamera(pMe, 2);
  if (r == SUCCESS) return CCameraZep_Fail(pMe, "SetMediaData(NullFile) case failed [%d]", r);
  r = CCameraZep_CreateCamera(pMe, 3);
  if (r == SUCCESS) return CCameraZep_Fail(pMe, "SetMediaData(EmptyFile) case failed [%d]", r);
  r = CCameraZep_CreateCamera(pMe, 4);
  if (r != SUCCESS) return CCameraZep_Fail(pMe, "SetMediaData(Buffer) case failed [%d]", r);
  if (!readsBack()) return;
  r = CCameraZep_CreateCamera(pMe, 5);
  if (r == SUCCESS) return CCameraZep_Fail(pMe, "SetMediaData(NullBuffer) case failed [%d]", r);
  CCameraZep_EndTestCase(pMe, 0);
}

void SupportWalk(CameraTestObject* pMe) {
  intptr_t flag = 0;
  const int16_t probes[] = {CAM_PARM_CONTRAST, CAM_PARM_BRIGHTNESS, CAM_PARM_SHARPNESS,
                            CAM_PARM_ZOOM};
  // The results of these probes and of the IS_MOVIE read are not judged; only the table walk below
  // counts towards the outcome.
  for (int16_t id : probes) {
    ICAMERA_GetParm(pMe->pCamera, CAM_PARM_IS_SUPPORT, CAM_PARM_VALUE(id), &flag);
  }
  ICAMERA_GetParm(pMe->pCamera, CAM_PARM_IS_MOVIE, &flag, nullptr);
  bool complete = true;
  for (const ParmNameRow& row : kParmNames) {
    intptr_t v = 0;
    // For IS_SUPPORT the first argument is the id itself, not an address, and the answer goes to
    // the second. CCameraZep_SetGetParm stores the id in nSupportParm so that the log names the
    // probed parameter.
    const int r = G(pMe, reinterpret_cast<const void*>(static_cast<intptr_t>(row.id)), &v);
    // EUNSUPPORTED is an acceptable answer for a single id. Anything else, including CAM_PENDING,
    // stops the walk.
    if (r != SUCCESS && r != EUNSUPPORTED) {
      complete = false;
      break;
    }
  }
  // Single EUNSUPPORTED answers have set the flag through JudgeResult. After a full walk they are
  // expected findings, so the flag is dropped and does not mark the whole case as unsupported.
  if (complete) pMe->dwFlags &= ~CAMF_UNSUPPORTED;
  if (pMe->dwFlags & CAMF_FAILED)
    return CCameraZep_Fail(pMe, "One or more Parameters returned error.");
  CCameraZep_EndTestCase(pMe, static_cast<uint8_t>(AbortFlag(pMe)));
}

void VideoEncodeListWalk(CameraTestObject* pMe) {
  intptr_t list = 0;
  G(pMe, &list);
  const auto* ids = reinterpret_cast<const uint32_t*>(list);
  // The list is an array of ids ended by a zero. A null or empty list skips the loop and goes
  // straight to the normal end.
  for (; ids && *ids; ++ids) {
    // The call is made directly because pMe->nParm still names the list parameter, and the
    // verifier would set that one instead.
    const int r = ICAMERA_SetParm(pMe->pCamera, CAM_PARM_VIDEO_ENCODE, *ids, 0);
    if (r != SUCCESS) {
      return CCameraZep_Fail(pMe, "Set Video Encode for KIVCLSID %d Failed",
                             static_cast<int>(*ids));
    }
  }
  CCameraZep_EndTestCase(pMe, 0);
}

// Steps 0 to 2 each make one set, which arms the following step. Step 3 makes only a get, and as
// the last operation it ends the case. Step 1 repeats the write-back of step 0 through DSet.
void AudioEncodeSteps(CameraTestObject* pMe) {
  intptr_t v = 0;
  switch (pMe->nAsyncStep) {
    case 0:
      G(pMe, &v);
      S(pMe, v);
      return;
    case 1:
      G(pMe, &v);
      DSet(pMe, v);
      return;
    case 2:
      S(pMe, 0x01005503);
      return;
    case 3: {
      intptr_t scratch = 0;
      G(pMe, &v, &scratch, true);
      return;
    }
    default:
      return;
  }
}

void AudioEncodeListSteps(CameraTestObject* pMe) {
  if (pMe->nAsyncStep == 0) {
    pMe->pEncodeList = nullptr;
    pMe->nParm = CAM_PARM_AUDIO_ENCODE_LIST;
    intptr_t list = 0;
    G(pMe, &list);
    const auto* ids = reinterpret_cast<const uint32_t*>(list);
    if (!ids || !*ids) return CCameraZep_EndTestCase(pMe, 0);
    // From here the case works on the encoder parameter itself, so the set below and the
    // verifier's messages refer to it. CCameraZep_ControlParmTest dispatches on nParm, so its next
    // entry goes to the CAM_PARM_AUDIO_ENCODE branch and continues at step 1.
    pMe->nParm = CAM_PARM_AUDIO_ENCODE;
    pMe->pEncodeList = const_cast<uint32_t*>(ids + 1);
    S(pMe, ids[0]);
    return;
  }
  AudioEncodeSteps(pMe);
}

void OverlaySequence(CameraTestObject* pMe) {
  IBmp* dest = nullptr;
  IBmp* overlay = nullptr;
  // Without a display there is no bitmap to be compatible with; EFAILED then leads into the shared
  // cleanup below.
  int r = pMe->base.pIDisplay ? IDISPLAY_GetDestination(pMe->base.pIDisplay, &dest) : EFAILED;
  if (r == SUCCESS && dest) {
    r = IBMP_CreateCompatible(dest, &overlay, static_cast<uint16_t>(pMe->size.cx),
                              static_cast<uint16_t>(pMe->size.cy));
  }
  // Either bitmap may be missing here, so each is released only if it was obtained.
  if (r != SUCCESS || !dest || !overlay) {
    pMe->dwFlags |= CAMF_FAILED;
    if (overlay) IBMP_Release(overlay);
    if (dest) IBMP_Release(dest);
    return CCameraZep_EndTestCase(pMe, 0);
  }
  KivBitmapInfo info;
  MEMSET(&info, 0, sizeof info);
  IBMP_GetInfo(overlay, &info, sizeof info);
  IZEPLOG_Printf(CamLog(pMe), "Size is %d by %d", static_cast<int>(info.cx),
                 static_cast<int>(info.cy));
  // These two sets go around the verifier and their results are not judged: one puts the overlay
  // in place, the other clears it. Only the final SP below is tallied.
  ICAMERA_SetParm(pMe->pCamera, CAM_PARM_OVERLAY, overlay, 0);
  ICAMERA_SetParm(pMe->pCamera, CAM_PARM_OVERLAY, 0, 0);
  // The verifier's last step ends the case: the bitmaps are released before it.
  IBmp* keep = overlay;
  IBMP_Release(dest);
  SP(pMe, keep, true);
  // The overlay is the argument of the last set, so this reference is held until that call has
  // returned.
  IBMP_Release(overlay);
}

// Record handed by address to ICAMERA_SetParm, so the order and width of the fields are part of
// the call's contract and must not be rearranged.
struct ExifTag {
  uint16_t id;
  uint16_t type;
  void* data;
  uint32_t count;
  uint16_t ifd;
  uint16_t pad;
};

void ExifSequence(CameraTestObject* pMe) {
  // The sequence makes no get, yet CCameraZep_ParmSummary demands one good get before it forgives
  // refused values. Setting the flag up front meets that condition.
  pMe->bGetPassed = 1;
  ExifTag tag;
  MEMSET(&tag, 0, sizeof tag);
  SP(pMe, &tag);
  const uint16_t ifds[] = {0xFFFF, 0, 1, 2, 3, 4};
  // One record is reused throughout, so each loop varies one field and leaves the others as they
  // were. When the type loop starts, ifd is still 4, and it stays 4 to the end.
  for (uint16_t ifd : ifds) {
    tag.ifd = ifd;
    SP(pMe, &tag);
  }
  const uint16_t types[] = {1, 2, 3, 4, 5, 7, 9, 10};
  for (uint16_t type : types) {
    tag.type = type;
    SP(pMe, &tag);
  }
  STRLCPY(pMe->szExifData1, "JPEG IMAGE", sizeof pMe->szExifData1);
  tag.id = 0x010E;
  tag.type = 2;
  tag.data = pMe->szExifData1;
  // The count leaves out the terminating zero: 10 for this text and 9 for the second one. Both
  // texts are kept in pMe rather than on the stack, so the addresses in the record outlive this
  // function.
  tag.count = static_cast<uint32_t>(STRLEN(pMe->szExifData1));
  SP(pMe, &tag);
  STRLCPY(pMe->szExifData2, "IMPORTANT", sizeof pMe->szExifData2);
  tag.id = 0x9286;
  tag.type = 7;
  tag.data = pMe->szExifData2;
  tag.count = static_cast<uint32_t>(STRLEN(pMe->szExifData2));
  SP(pMe, &tag);
  // Only id and type change for the last set; data and count still describe szExifData2.
  tag.id = 0x001C;
  tag.type = 2;
  SP(pMe, &tag, true);
}

void ExposureCompStep(CameraTestObject* pMe) {
  int32_t p1[5];
  KivParmInfo p2;
  MEMSET(p1, 0, sizeof p1);
  MEMSET(&p2, 0, sizeof p2);
  // The get fills both the value record and its range; the set then sends the same record back
  // with only its last element changed.
  const int r = G(pMe, p1, &p2);
  if (r != SUCCESS) {
    p1[4] = 1000;
  } else if (p1[4] + p2.nStep > p2.nMax) {
    p1[4] -= p2.nStep;
  } else {
    p1[4] += p2.nStep;
  }
  SP(pMe, p1, true);
}

void FlashCtlSteps(CameraTestObject* pMe) {
  const int step = pMe->nAsyncStep;
  if (step == 0) {
    intptr_t value = 0;
    KivParmInfo info;
    MEMSET(&info, 0, sizeof info);
    int r = ICAMERA_GetParm(pMe->pCamera, CAM_PARM_FLASH_CTL, &value, &info);
    // Keeps the low 24 bits of the value read, so 0x02000003 is written back as 3. A failed read
    // writes back 0.
    const intptr_t m = r == SUCCESS ? (value & 0xFFFFFF) : 0;
    // The camera is called directly in this step, and the results are passed on for judging. Only
    // the set arms the next step, so this get and set still count as one.
    CCameraZep_CheckParmResult(pMe, 0, r);
    r = ICAMERA_SetParm(pMe->pCamera, CAM_PARM_FLASH_CTL, m, 0);
    CCameraZep_CheckParmResult(pMe, 1, r);
    return;
  }
  // The cast is needed where intptr_t is 32 bits wide: 0xFF000000 does not fit as a signed value
  // there, and a braced initialiser rejects the narrowing.
  const intptr_t values[] = {
      1, 2, 3, 4, 5, 0, 0x01000000, static_cast<intptr_t>(0xFF000000u), 0x02000000, 1};
  if (step >= 1 && step <= 10) {
    // Steps 1 to 10 walk the table. Step 11 then writes back whatever the camera reports by that
    // point, and step 12 ends the case with a set that also passes a second argument.
    S(pMe, values[step - 1]);
  } else if (step == 11) {
    intptr_t v = 0;
    G(pMe, &v);
    S(pMe, v);
  } else if (step == 12) {
    S(pMe, 6, 1, true);
  }
}

void InfoValueSteps(CameraTestObject* pMe, const intptr_t* pre, int preCount, bool readFailsTo90) {
  // Step 0 reads the value and its range into parmInfo; the later steps set the fixed values,
  // then the range's current, min, min + step, max - step, max and (last) default.
  KivParmInfo& info = pMe->parmInfo;
  const int step = pMe->nAsyncStep;
  if (step == 0) {
    intptr_t v = 0;
    MEMSET(&info, 0, sizeof info);
    const int r = G(pMe, &v, &info);
    // The fallback replaces the value only; parmInfo keeps what the get left in it, and the range
    // steps use that later.
    if (r != SUCCESS && readFailsTo90) v = 90;
    S(pMe, v);
    return;
  }
  if (step <= preCount) return static_cast<void>(S(pMe, pre[step - 1]));
  // Counts on from the end of the fixed values. With preCount 4, steps 1 to 4 use pre, step 5 sets
  // nCurrent and step 10 sets nDefault and ends the case.
  switch (step - preCount) {
    case 1:
      S(pMe, info.nCurrent);
      return;
    case 2:
      S(pMe, info.nMin);
      return;
    case 3:
      S(pMe, info.nMin + info.nStep);
      return;
    case 4:
      S(pMe, info.nMax - info.nStep);
      return;
    case 5:
      S(pMe, info.nMax);
      return;
    case 6:
      S(pMe, info.nDefault, 0, true);
      return;
    default:
      return;
  }
}

}  // namespace

// For IS_SUPPORT the name returned is that of the parameter being asked about, taken from
// nSupportParm, so that must be stored before this is called. The result points to a string
// literal and must not be freed.
const char* CCameraZep_ParmName(CameraTestObject* pMe) {
  const int id =
      pMe->nParm == CAM_PARM_IS_SUPPORT ? static_cast<int>(pMe->nSupportParm) : pMe->nParm;
  for (const ParmNameRow& row : kParmNames) {
    if (row.id == id) return row.name;
  }
  return "Unknown";
}

// Turns a slot into a parameter id by a fixed offset per range. Slots outside the ranges give 0,
// which the caller treats as unsupported.
void CCameraZep_ParmFromSlot(CameraTestObject* pMe) {
  const int slot = pMe->nSlot;
  int16_t parm = 0;
  if (slot >= 41 && slot <= 52) {
    parm = static_cast<int16_t>(slot - 40);
  } else if (slot == 53 || slot == 54) {
    // The list parameters take two slots each, so no single offset fits slots 53 to 58.
    parm = CAM_PARM_SIZE_LIST;
  } else if (slot == 55 || slot == 56) {
    parm = CAM_PARM_DISPLAY_SIZE_LIST;
  } else if (slot == 57 || slot == 58) {
    parm = CAM_PARM_FPS_LIST;
  } else if (slot >= 59 && slot <= 67) {
    // Slots 59 to 67 become 16 to 24.
    parm = static_cast<int16_t>(slot - 43);
  } else if (slot >= 68 && slot <= 88) {
    // Slots 68 to 88 become 257 to 277.
    parm = static_cast<int16_t>(slot + 189);
  } else if (slot >= 89 && slot <= 98) {
    // Slots 89 to 98 become 378 to 387; the larger offset bridges the gap in the ids after 277.
    parm = static_cast<int16_t>(slot + 289);
  }
  pMe->nParm = parm;
}

// Agrees with CCameraZep_ParmFromSlot for slots 85 and 86, but gives 0 for any other slot, because
// only these two parameters are exercised during a preview.
void CCameraZep_FocusParmFromSlot(CameraTestObject* pMe) {
  pMe->nParm = pMe->nSlot == 85 ? CAM_PARM_FOCUS : pMe->nSlot == 86 ? CAM_PARM_FOCUS_RECT : 0;
}

// Makes one get or set, has JudgeResult tally it, then either ends the case or arms the next step.
// For a set, p1 is a value or a record's address; for a get, p1 and p2 are output addresses,
// except that IS_SUPPORT takes an id in p1.
int CCameraZep_SetGetParm(CameraTestObject* pMe, uint8_t set, uint8_t last, intptr_t p1,
                          intptr_t p2) {
  // Sequences do not check for an ended case between operations; this guard turns the rest of such
  // a sequence into calls without effect.
  if (!CCameraZep_CaseRunning(pMe) || !pMe->pCamera) return EFAILED;
  IZEPLOG* log = CamLog(pMe);
  // An overlap is only logged; the operation still goes ahead.
  if (pMe->dwFlags & CAMF_PARM_PENDING)
    IZEPLOG_Log(log, "********Next test started too soon******** ");
  const char* op;
  int r;
  if (set) {
    op = "ICAMERA_SetParm";
    r = ICAMERA_SetParm(pMe->pCamera, pMe->nParm, p1, p2);
  } else {
    if (pMe->nParm == CAM_PARM_IS_SUPPORT) {
      op = "ICAMERA_GetParm(IS_SUPPORT)";
      pMe->nSupportParm = static_cast<uint32_t>(p1);
    } else {
      op = "ICAMERA_GetParm";
    }
    r = ICAMERA_GetParm(pMe->pCamera, pMe->nParm, reinterpret_cast<intptr_t*>(p1),
                        reinterpret_cast<intptr_t*>(p2));
  }
  // An argument that is an address (a record handed to a set, a get's outputs, a set's second
  // argument) prints as "ptr" or "NULL": its value differs from run to run and tells a reader
  // nothing.
  const bool p1Address = set ? gSetRecord : pMe->nParm != CAM_PARM_IS_SUPPORT;
  char a1[16], a2[16];
  if (p1Address) {
    STRLCPY(a1, p1 ? "ptr" : "NULL", sizeof a1);
  } else {
    SNPRINTF(a1, sizeof a1, "%d", static_cast<int>(p1));
  }
  STRLCPY(a2, p2 ? "ptr" : "NULL", sizeof a2);
  DBGPRINTF("---bSet=%d Parm=%d %s (%s, %s)", set, pMe->nParm, CCameraZep_ParmName(pMe), a1, a2);
  DBGPRINTF("---nErr=%d", r);
  if (JudgeResult(pMe, set != 0, r, op)) {
    // With the result outstanding, the summary, the end of the case and the next timer are all
    // skipped. The flag records that the sequence has no further step once the result arrives.
    if (last) pMe->bLastStepPending = 1;
    return CAM_PENDING;
  }
  // The summary may clear or keep the failure flags, so it has to run before the case is ended.
  if (last) CCameraZep_ParmSummary(pMe);
  if (pMe->bAsync) {
    IZEPLOG_Printf(log, "Async test number: %d", pMe->nAsyncStep);
    // The pending flag can still be set by an earlier operation even though this one has finished;
    // the case is then kept open.
    if (last && !(pMe->dwFlags & CAMF_PARM_PENDING)) {
      CCameraZep_EndTestCase(pMe, 1);
      return r;
    }
    // Only a set arms the timer, so a step made of a get followed by a set advances once.
    if (set) ArmNextStep(pMe);
  }
  if (last && !(pMe->dwFlags & CAMF_PARM_PENDING)) CCameraZep_EndTestCase(pMe, 1);
  return r;
}

// Judges a result the caller obtained itself. It makes no camera call and hands r back unchanged.
// Having no last marker, it neither writes the summary nor ends the case.
int CCameraZep_CheckParmResult(CameraTestObject* pMe, uint8_t set, int r) {
  if (!CCameraZep_CaseRunning(pMe)) return r;
  if (pMe->dwFlags & CAMF_PARM_PENDING) {
    IZEPLOG_Log(CamLog(pMe), "********Next test started too soon******** ");
  }
  if (JudgeResult(pMe, set != 0, r, set ? "ICAMERA_SetParm" : "ICAMERA_GetParm")) return r;
  if (pMe->bAsync) {
    IZEPLOG_Printf(CamLog(pMe), "Async test number: %d", pMe->nAsyncStep);
    if (set) ArmNextStep(pMe);
  }
  return r;
}

// The variant for parameters that pass a rectangle and a 20-byte record. It sets flags and
// messages itself, without asking IS_SUPPORT and without counting in nPass or nFail, so
// CCameraZep_ParmSummary plays no part here.
int CCameraZep_SetGetParmRect(CameraTestObject* pMe, uint8_t set, uint8_t last, KivRect* rect,
                              uint8_t* record) {
  IZEPLOG* log = CamLog(pMe);
  const char* name = CCameraZep_ParmName(pMe);
  const char* op = set ? "ICAMERA_SetParm" : "ICAMERA_GetParm";
  DBGPRINTF("---bSet=%d Parm=%d %s", set, pMe->nParm, name);
  const int r = set ? ICAMERA_SetParm(pMe->pCamera, pMe->nParm, rect, record)
                    : ICAMERA_GetParm(pMe->pCamera, pMe->nParm, rect, record);
  DBGPRINTF("---nErr=%d", r);
  // A pending result is handed back without a message or flag, and the case stays open even when
  // last is set.
  if (r == CAM_PENDING) return r;
  if (r != SUCCESS) {
    if (r == EUNSUPPORTED) {
      pMe->dwFlags |= CAMF_UNSUPPORTED;
      SNPRINTF(pMe->szMsg, sizeof pMe->szMsg, "UNSUPPORTED: %s(%s)", op, name);
    } else {
      pMe->dwFlags |= CAMF_FAILED;
      SNPRINTF(pMe->szMsg, sizeof pMe->szMsg, "%s(%s) returned [%d]", op, name, r);
    }
    IZEPLOG_Log(log, pMe->szMsg);
    if (last) CCameraZep_EndTestCase(pMe, static_cast<uint8_t>(AbortFlag(pMe)));
    return r;
  }
  if (!set && record) {
    int32_t a, b;
    int16_t c, d, e, f;
    // The fields are copied out byte by byte because the record is a plain uint8_t buffer with no
    // guaranteed alignment for wider reads.
    MEMCPY(&a, record + 4, 4);
    MEMCPY(&b, record + 8, 4);
    MEMCPY(&c, record + 12, 2);
    MEMCPY(&d, record + 14, 2);
    MEMCPY(&e, record + 16, 2);
    MEMCPY(&f, record + 18, 2);
    // A get that reports SUCCESS must also deliver plausible data: all four sizes non-zero, and
    // the record's pair at least as large as the rectangle. A 20 by 20 rectangle passes with 100
    // and 80 but fails with 10 and 80.
    const bool good = e && f && rect->dx && rect->dy && e >= rect->dx && f >= rect->dy;
    if (!good) {
      pMe->dwFlags |= CAMF_FAILED;
      SNPRINTF(pMe->szMsg, sizeof pMe->szMsg,
               "%s(%s) returned SUCCESS [%d] with bad data, p1 data[%d,%d,%d,%d], p2 "
               "data[%d,%d,%d,%d,%d,%d]",
               op, name, r, rect->x, rect->y, rect->dx, rect->dy, a, b, c, d, e, f);
      IZEPLOG_Log(log, pMe->szMsg);
      if (last) CCameraZep_EndTestCase(pMe, static_cast<uint8_t>(AbortFlag(pMe)));
      return EFAILED;
    }
    pMe->dwFlags &= ~CAMF_FAILED;
    SNPRINTF(pMe->szMsg, sizeof pMe->szMsg,
             "SUCCESS: %s(%s). p1 data[%d,%d,%d,%d], p2 data[%d,%d,%d,%d,%d,%d]", op, name, rect->x,
             rect->y, rect->dx, rect->dy, a, b, c, d, e, f);
    IZEPLOG_Log(log, pMe->szMsg);
    return SUCCESS;
  }
  SNPRINTF(pMe->szMsg, sizeof pMe->szMsg, "SUCCESS: %s(%s)", op, name);
  IZEPLOG_Log(log, pMe->szMsg);
  if (last) CCameraZep_EndTestCase(pMe, static_cast<uint8_t>(AbortFlag(pMe)));
  return SUCCESS;
}

// Decides whether refused values should fail the case. For slots outside VaryingSupportSlot the
// flags stay as the single results left them.
void CCameraZep_ParmSummary(CameraTestObject* pMe) {
  IZEPLOG* log = CamLog(pMe);
  if (!VaryingSupportSlot(pMe->nSlot)) {
    IZEPLOG_Log(log, "Parameter was expected to be consistent for all input values");
    return;
  }
  // There is nothing to forgive without a failure, and nothing to weigh against it without a pass;
  // in both cases the flags stand.
  if (!(pMe->dwFlags & CAMF_FAILED) || pMe->nPass == 0) return;
  IZEPLOG_Printf(log, "Parmameter test had %d inputs pass and %d inputs fail", pMe->nPass,
                 pMe->nFail);
  IZEPLOG_Printf(log, "Parmameter test Get() = %d, Set() = %d", pMe->bGetPassed, pMe->bSetPassed);
  // Ten passes and three refusals clear the failure if both a get and a set succeeded; a single
  // pass does not. Sequences without a get set bGetPassed beforehand for this test.
  if (pMe->nPass >= 2 && pMe->bGetPassed && pMe->bSetPassed) {
    pMe->dwFlags &= ~CAMF_FAILED;
  } else {
    pMe->dwFlags |= CAMF_FAILED;
  }
  pMe->dwFlags &= ~CAMF_UNSUPPORTED;
}

// Picks the sequence for pMe->nParm. Cases that leave bAsync at 0 run from start to end in one
// call; the others do the part that belongs to nAsyncStep and rely on being entered again. Locals
// start from zero on each entry, so anything a later step needs must be kept in pMe.
void CCameraZep_ControlParmTest(void* pData) {
  CameraTestObject* pMe = CamObj(pData);
  if (!CCameraZep_CaseRunning(pMe) || !pMe->pCamera) return;
  intptr_t v = 0;
  KivParmInfo info;
  MEMSET(&info, 0, sizeof info);
  const int step = pMe->nAsyncStep;
  switch (pMe->nParm) {
    case CAM_PARM_MEDIA_DATA:
      return MediaDataSequence(pMe);
    case CAM_PARM_VIDEO_ENCODE: {
      G(pMe, &v);
      S(pMe, v);
      const intptr_t values[] = {0x01004005, 0x01005507, 0x01004004, 1, 2, 3, 5, 6};
      for (intptr_t x : values) S(pMe, x);
      S(pMe, 7, 0, true);
      return;
    }
    case CAM_PARM_AUDIO_ENCODE:
      // bAsync has to be set before the first set, because the verifier checks it to decide
      // whether to arm the next step. The same holds for every other stepped case below.
      pMe->bAsync = 1;
      return AudioEncodeSteps(pMe);
    case CAM_PARM_SIZE:
    case CAM_PARM_DISPLAY_SIZE: {
      KivCameraSize size{0, 0};
      G(pMe, &size);
      size = {228, 188};
      SP(pMe, &size);
      // Static storage keeps the address handed to the camera valid after this function returns.
      static const KivCameraSize kLast = {176, 144};
      SP(pMe, &kLast, true);
      return;
    }
    case CAM_PARM_DEFER_ENCODE: {
      // The two direct sets come before the get, so the flag is read after it has been switched on
      // and off once.
      DSet(pMe, 1);
      DSet(pMe, 0);
      intptr_t flag = 0;
      G(pMe, &flag);
      S(pMe, 1);
      S(pMe, 0, 0, true);
      return;
    }
    case CAM_PARM_MODE: {
      intptr_t flag = 0;
      G(pMe, &v, &flag, true);
      return;
    }
    case CAM_PARM_IS_SUPPORT:
      return SupportWalk(pMe);
    case CAM_PARM_IS_MOVIE: {
      intptr_t flag = 0;
      G(pMe, &flag, nullptr, true);
      return;
    }
    case CAM_PARM_PIXEL_COUNT: {
      KivCameraSize size{0, 0};
      G(pMe, &size, nullptr, true);
      return;
    }
    case CAM_PARM_VIDEO_ENCODE_LIST:
      return VideoEncodeListWalk(pMe);
    case CAM_PARM_AUDIO_ENCODE_LIST:
      pMe->bAsync = 1;
      return AudioEncodeListSteps(pMe);
    case CAM_PARM_OVERLAY:
      return OverlaySequence(pMe);
    case CAM_PARM_GPSINFO: {
      uint8_t gps[44];
      MEMSET(gps, 0, sizeof gps);
      SP(pMe, gps, true);
      return;
    }
    case CAM_PARM_EXIF_IFDTAG:
      return ExifSequence(pMe);
    case CAM_PARM_LCD_DIRECT_ACCESS: {
      KivCameraSize size{176, 144};
      intptr_t flag = 0;
      G(pMe, &flag, &size);
      // Switching on passes the size as the second argument; switching off needs none.
      S(pMe, 1, reinterpret_cast<intptr_t>(&size));
      S(pMe, 0, 0, true);
      return;
    }
    case CAM_PARM_PREVIEW_TYPE: {
      pMe->bAsync = 1;
      const intptr_t values[] = {0, 1};
      return ValueSteps(pMe, values, 2);
    }
    case CAM_PARM_THUMBNAIL_INFO: {
      uint8_t thumb[16];
      MEMSET(thumb, 0, sizeof thumb);
      G(pMe, thumb);
      SP(pMe, thumb, true);
      return;
    }
    case CAM_PARM_SENSOR_INFO: {
      uint8_t sensor[88];
      MEMSET(sensor, 0, sizeof sensor);
      G(pMe, sensor, nullptr, true);
      return;
    }
    case CAM_PARM_PREVIEW_FPS: {
      int32_t fps[5];
      MEMSET(fps, 0, sizeof fps);
      if (G(pMe, fps) != SUCCESS) {
        // Supplies a usable range when the get fails, so that the set still has something to send.
        fps[0] = 3500;
        fps[1] = 15000;
      }
      SNPRINTF(pMe->szMsg, sizeof pMe->szMsg, "INFO: the FPS min-max are %d, %d", fps[0], fps[1]);
      IZEPLOG_Log(CamLog(pMe), pMe->szMsg);
      SP(pMe, fps, true);
      return;
    }
    case CAM_PARM_FRAME_TIMESTAMP: {
      pMe->bAsync = 1;
      if (step == 0) {
        intptr_t flag = 0;
        G(pMe, &flag);
        S(pMe, 1);
      } else if (step == 1) {
        S(pMe, 0, 0, true);
      }
      return;
    }
    case CAM_PARM_QUALITY:
    case CAM_PARM_DEBLUR:
      return ParmInfoSequence(pMe);
    case CAM_PARM_FPS:
      G(pMe, &v);
      DSet(pMe, v);
      S(pMe, v, 0, true);
      return;
    case CAM_PARM_CONTRAST:
    case CAM_PARM_BRIGHTNESS:
    case CAM_PARM_SHARPNESS:
    case CAM_PARM_ZOOM:
    case CAM_PARM_ROTATE_PREVIEW:
    case CAM_PARM_ROTATE_ENCODE:
      pMe->bAsync = 1;
      // Step 0 differs from the one in ParmInfoStep only in setting the minimum through DSet.
      // Since bAsync is set, that still arms step 1, and ParmInfoStep carries on with the range
      // saved here.
      if (step == 0) {
        MEMSET(&pMe->parmInfo, 0, sizeof pMe->parmInfo);
        const int r = G(pMe, &v, &pMe->parmInfo);
        if (r == SUCCESS && v != pMe->parmInfo.nCurrent) {
          IZEPLOG_Log(CamLog(pMe), "KivParmInfo.nCurrent did not have the same value as GetParm ");
          pMe->dwFlags |= CAMF_FAILED;
        }
        DSet(pMe, pMe->parmInfo.nMin);
        return;
      }
      return ParmInfoStep(pMe);
    case CAM_PARM_EXPOSURE: {
      G(pMe, &v);
      for (intptr_t x = 1; x <= 7; ++x) S(pMe, x);
      S(pMe, 8, 0, true);
      return;
    }
    case CAM_PARM_WHITE_BALANCE: {
      pMe->bAsync = 1;
      const intptr_t values[] = {1, 2, 3, 7, 4, 5, 6, 8};
      return ValueSteps(pMe, values, 8);
    }
    case CAM_PARM_EFFECT: {
      pMe->bAsync = 1;
      const intptr_t values[] = {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 1};
      return ValueSteps(pMe, values, 12);
    }
    case CAM_PARM_FLASH:
      pMe->bAsync = 1;
      // Step 0 writes back the value read, steps 1 to 5 set 1 to 5, and step 6 ends the case with
      // 6 and a second argument of 1.
      if (step == 6) {
        S(pMe, 6, 1, true);
        return;
      } else {
        const intptr_t values[] = {1, 2, 3, 4, 5};
        if (step <= 5) {
          if (step == 0) {
            G(pMe, &v);
            S(pMe, v);
          } else {
            S(pMe, values[step - 1]);
          }
        }
      }
      return;
    case CAM_PARM_RED_EYE_REDUCTION:
      G(pMe, &v);
      S(pMe, v);
      // Flips the value that was read: 0 becomes 1, and anything else becomes 0.
      S(pMe, v == 0 ? 1 : 0, 0, true);
      return;
    case CAM_PARM_REFLECT: {
      pMe->bAsync = 1;
      const intptr_t pre[] = {0, 1, 2, 8};
      return InfoValueSteps(pMe, pre, 4, true);
    }
    case CAM_PARM_FILE_SIZE:
    case CAM_PARM_BITRATE:
      // This extra get is needed to learn the minimum for the direct set; ParmInfoSequence then
      // reads the range again for itself.
      G(pMe, &v, &info);
      DSet(pMe, info.nMin);
      return ParmInfoSequence(pMe);
    case CAM_PARM_NIGHTSHOT_MODE:
      pMe->bAsync = 1;
      return ParmInfoStep(pMe);
    case CAM_PARM_ANTIBANDING: {
      pMe->bAsync = 1;
      // Step 0 is handled here rather than in InfoValueSteps because its set also passes the range
      // record. It fills the same parmInfo, so the later steps continue as usual: 1, 2 and 0, then
      // the range from step 4 to step 9.
      if (step == 0) {
        MEMSET(&pMe->parmInfo, 0, sizeof pMe->parmInfo);
        G(pMe, &v, &pMe->parmInfo);
        S(pMe, v, reinterpret_cast<intptr_t>(&pMe->parmInfo));
        return;
      }
      const intptr_t pre[] = {1, 2, 0};
      return InfoValueSteps(pMe, pre, 3, false);
    }
    case CAM_PARM_FADE:
      pMe->bAsync = 1;
      // There is no get in this sequence, so the flag is set by hand for CCameraZep_ParmSummary.
      pMe->bGetPassed = 1;
      // Steps 0 to 3 set 1, 2, 3 and 0, and the final 0 ends the case.
      if (step <= 3) S(pMe, step < 3 ? step + 1 : 0, 0, step == 3);
      return;
    case CAM_PARM_EXPOSURE_METERING: {
      pMe->bAsync = 1;
      const intptr_t values[] = {0, 1, 2};
      return ValueSteps(pMe, values, 3);
    }
    case CAM_PARM_EXPOSURE_COMP:
      pMe->bAsync = 1;
      return ExposureCompStep(pMe);
    case CAM_PARM_ISO: {
      pMe->bAsync = 1;
      const intptr_t pre[] = {0, 1};
      return InfoValueSteps(pMe, pre, 2, false);
    }
    case CAM_PARM_APERTURE:
    case CAM_PARM_SHUTTER_SPEED:
      IZEPLOG_Log(CamLog(pMe),
                  "Info: This is an exposure control parameter. Reserved for future use.");
      // No camera call is made for these two parameters; the case is reported as unsupported and
      // any earlier failure flag is removed.
      pMe->dwFlags |= CAMF_UNSUPPORTED;
      pMe->dwFlags &= ~CAMF_FAILED;
      return CCameraZep_EndTestCase(pMe, 0);
    case CAM_PARM_LUMA_ADAPTATION:
      pMe->bAsync = 1;
      if (step == 0) {
        intptr_t flag = 0;
        G(pMe, &flag);
        S(pMe, 1);
      } else if (step == 1) {
        S(pMe, 0, 0, true);
      }
      return;
    case CAM_PARM_FLASH_CTL:
      pMe->bAsync = 1;
      return FlashCtlSteps(pMe);
    case CAM_PARM_AF_INFO: {
      pMe->bAsync = 1;
      if (step == 0) {
        intptr_t scratch = 0;
        G(pMe, &v, &scratch);
        S(pMe, 1);
      } else if (step == 1) {
        S(pMe, 2, 1);
      } else if (step == 2) {
        S(pMe, 0, 2, true);
      }
      return;
    }
    case CAM_PARM_BESTSHOT: {
      pMe->bAsync = 1;
      const intptr_t values[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
      // Step 12 sets values[11], which is 11, and ends the case.
      return ValueSteps(pMe, values, 12);
    }
    // The two focus parameters have no branch above, because CCameraZep_ControlParmTestPreview
    // handles them while a preview runs.
    default:
      return CCameraZep_Fail(pMe, "Unknown Parameter in CCameraZep_ControlParmTest");
  }
}

// Holds the sequences that need a running preview. Focus takes two steps, so it uses bAsync; the
// focus rectangle does its get and set in one call.
void CCameraZep_ControlParmTestPreview(void* pData) {
  CameraTestObject* pMe = CamObj(pData);
  if (!CCameraZep_CaseRunning(pMe) || !pMe->pCamera) return;
  if (pMe->nParm == CAM_PARM_FOCUS) {
    pMe->bAsync = 1;
    if (pMe->nAsyncStep == 0) {
      intptr_t v = 0;
      KivParmInfo info;
      MEMSET(&info, 0, sizeof info);
      G(pMe, &v, &info);
      S(pMe, 1, 25);
    } else if (pMe->nAsyncStep == 1) {
      S(pMe, 0, 0, true);
    }
    return;
  }
  if (pMe->nParm == CAM_PARM_FOCUS_RECT) {
    KivRect rect;
    uint8_t record[20];
    MEMSET(&rect, 0, sizeof rect);
    MEMSET(record, 0, sizeof record);
    // The get is not marked last, so its failure leaves the case open and a fixed rectangle is
    // tried instead. A pending answer takes the same path, since anything but SUCCESS does.
    if (CCameraZep_SetGetParmRect(pMe, 0, 0, &rect, record) != SUCCESS) {
      rect = {50, 50, 20, 20};
    } else {
      int32_t a, b;
      MEMCPY(&a, record + 4, 4);
      MEMCPY(&b, record + 8, 4);
      rect.x = static_cast<int16_t>(rect.x + a);
      rect.y = static_cast<int16_t>(rect.x + b);  // taken from the new x, as the sequence does
    }
    CCameraZep_SetGetParmRect(pMe, 1, 1, &rect, nullptr);
    return;
  }
  pMe->nParm = 0;
  ICAMERA_Stop(pMe->pCamera);
  CCameraZep_Fail(pMe, "Unknown Parameter in CCameraZep_ControlParmTestPreview");
}

// Serves both as the start of a case and as the handler of its notifications. While
// cbState.pfnNotify is null it sets the case up and runs the first step; after that it reads
// lastNotify.
void CCameraZep_SetGetParmCase(void* pData) {
  CameraTestObject* pMe = CamObj(pData);
  CCameraZep_SetTimer(pMe, CAMT_WATCHDOG);
  if (!pMe->cbState.pfnNotify) {
    const int32_t n = pMe->base.nCurrentTest;
    // nCurrentTest counts from 1 across all camera blocks, and each block holds kCameraSlots
    // entries. For camera index 0, test 42 is slot 41; for index 1, kCameraSlots is taken off as
    // well.
    pMe->nSlot = static_cast<int16_t>((n - 1) - CCameraZep_CameraIndex(pMe) * kCameraSlots);
    const char* name = pMe->pTestList->pEntries[n - 1].szName;
    CCameraZep_StartTestCase(pMe, pMe->nSlot, name, CCameraZep_SetGetParmCase, 1);
    CCameraZep_ParmFromSlot(pMe);
    if (pMe->nParm == 0) return ParmUnsupported(pMe);
    const int r = CCameraZep_CreateCamera(pMe, 1);
    if (r != SUCCESS) return CCameraZep_Fail(pMe, "ICamera creation failed [%d]", r);
    // The tallies must be zero before the first operation, as CCameraZep_ParmSummary judges the
    // case by them.
    pMe->nPass = pMe->nFail = 0;
    pMe->bGetPassed = pMe->bSetPassed = 0;
    CCameraZep_ControlParmTest(pMe);
    return;
  }
  const KivCameraNotify& n = pMe->lastNotify;
  if (n.nCmd != CAM_CMD_SETPARM && n.nCmd != CAM_CMD_GETPARM) return;
  // A notification for the preview type is accepted whichever parameter is under test; any other
  // id must match nParm or the case fails.
  if (n.nSubCmd == CAM_PARM_PREVIEW_TYPE || n.nSubCmd == static_cast<uint16_t>(pMe->nParm)) {
    // Only a case that runs in one call with nothing pending is ended here. Stepped cases end with
    // their last operation, and ending them on a notification would cut the sequence short.
    if (!(pMe->dwFlags & CAMF_PARM_PENDING) && !pMe->bAsync) CCameraZep_EndTestCase(pMe, 0);
    return;
  }
  SNPRINTF(pMe->szMsg, sizeof pMe->szMsg, "ParmID - Expected [%d]. Received [%d] in callback.",
           pMe->nParm, n.nSubCmd);
  CCameraZep_Fail(pMe, "%s", pMe->szMsg);
}

// Runs the focus parameters inside a preview. The first entry only starts the preview; the
// parameter work waits for the start notification, and the outcome is decided when the preview
// reports that it is done.
void CCameraZep_SetGetParmFocusCase(void* pData) {
  CameraTestObject* pMe = CamObj(pData);
  CCameraZep_SetTimer(pMe, CAMT_WATCHDOG);
  if (!pMe->cbState.pfnNotify) {
    const int32_t n = pMe->base.nCurrentTest;
    pMe->nSlot = static_cast<int16_t>((n - 1) - CCameraZep_CameraIndex(pMe) * kCameraSlots);
    const char* name = pMe->pTestList->pEntries[n - 1].szName;
    CCameraZep_StartTestCase(pMe, pMe->nSlot, name, CCameraZep_SetGetParmFocusCase, 1);
    pMe->nPass = pMe->nFail = 0;
    pMe->bGetPassed = pMe->bSetPassed = 0;
    int r = CCameraZep_CreateCamera(pMe, 1);
    if (r != SUCCESS) return CCameraZep_Fail(pMe, "ICamera creation failed [%d]", r);
    r = ICAMERA_Preview(pMe->pCamera);
    if (r != SUCCESS) CCameraZep_Fail(pMe, "Preview failed [%d]", r);
    return;
  }
  const KivCameraNotify& n = pMe->lastNotify;
  if (n.nCmd == CAM_CMD_START) {
    switch (n.nStatus) {
      case CAM_STATUS_START:
        if (n.nSubCmd != CAM_MODE_PREVIEW) {
          return CCameraZep_Fail(pMe, "Wrong nSubCmd in Preview callback.");
        }
        pMe->dwFlags |= CAMF_STARTED;
        // The parameter is tried only after the camera itself confirms preview mode, not on the
        // strength of the notification alone.
        if (!CCameraZep_CheckMode(pMe, CAM_MODE_PREVIEW, 0)) {
          return CCameraZep_Fail(pMe, "Mode is NOT Preview");
        }
        CCameraZep_FocusParmFromSlot(pMe);
        if (pMe->nParm == 0) {
          ICAMERA_Stop(pMe->pCamera);
          return ParmUnsupported(pMe);
        }
        CCameraZep_ControlParmTestPreview(pMe);
        // The parameter sequence may already have ended the case, for instance through a last
        // operation, so the timer for stopping the preview is set only while the case still runs.
        if (CCameraZep_CaseRunning(pMe)) CCameraZep_SetTimer(pMe, CAMT_STOP);
        return;
      case CAM_STATUS_DONE:
        // The flags gathered by the parameter calls decide the result. Unsupported is tested
        // first, so it wins when both flags are set.
        if (pMe->dwFlags & CAMF_UNSUPPORTED) {
          IZEPLOG_Log(CamLog(pMe), "Preview Parameter unsupported.");
          STRLCPY(pMe->szReason, "Preview Parameter unsupported.", sizeof pMe->szReason);
          return CCameraZep_EndTestCase(pMe, static_cast<uint8_t>(AbortFlag(pMe)));
        }
        if (pMe->dwFlags & CAMF_FAILED) {
          return CCameraZep_Fail(pMe, "One or more Parameters returned error.");
        }
        return CCameraZep_EndTestCase(pMe, 0);
      case CAM_STATUS_FAIL:
      case CAM_STATUS_ABORT:
        return CCameraZep_Fail(pMe, "Preview aborted.");
      default:
        return;
    }
  }
  if (n.nCmd == CAM_CMD_SETPARM || n.nCmd == CAM_CMD_GETPARM) {
    // A matching notification needs no action here; it does not end the case, because the preview
    // is still to be stopped and judged.
    if (n.nSubCmd == CAM_PARM_PREVIEW_TYPE || n.nSubCmd == static_cast<uint16_t>(pMe->nParm)) {
      return;
    }
    SNPRINTF(pMe->szMsg, sizeof pMe->szMsg,
             "ParmID - Expected [%d]. Received [%d] in Preview callback.", pMe->nParm, n.nSubCmd);
    CCameraZep_Fail(pMe, "%s", pMe->szMsg);
  }
}
