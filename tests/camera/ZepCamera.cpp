// The camera module's part: the five module hooks and the class factory, the test object's init,
// free and event hook, the size presets, and the registration of one 109-slot block per camera.
#include "CameraTest.h"
#include "KivFile.h"

namespace {

// Resource file of the module, from which WriteModuleTitle loads the title string.
constexpr const char* kManifest = "zepcamera.mif";
// Compared as one packed number with a byte for each part of the version, so 0x030102FF still
// gives one camera block and 0x03010300 is the first value that gives four.
constexpr uint32_t kFourCameraPlatform = 0x03010300;  // 3.1.3: three more camera classes
// Serves both as the allocation size and as the wStructSize given to the shell, so the two cannot
// drift apart.
constexpr int kDeviceInfoSize = 64;

// Adapts a case function taking void* to the signature the slot table needs. Many slots share this
// one entry and it passes on only the object, so the parameter under test has to come from the
// object's state, not from the call.
void SetGetParmRun(ZepExtObject* pObj) { CCameraZep_SetGetParmCase(pObj); }
void SetGetParmFocusRun(ZepExtObject* pObj) { CCameraZep_SetGetParmFocusCase(pObj); }

// A row carries its slot number explicitly, and that number, not the row's position in the table,
// decides where the case lands in a block. Rows can therefore skip slots, but two rows with the
// same number would overwrite each other's entry.
struct SlotDef {
  int16_t slot;
  const char* name;
  int32_t kind;
  PFNZEPTEST run;
};

// One camera block; slots 10, 11 and 108 stay empty.
const SlotDef kSlots[] = {
    {0, "Init", ZEP_TEST_ALWAYS, Init},
    {1, "RegisterNotify", ZEP_TEST_AUTO, RegisterNotify},
    {2, "SetGetParmMandatory", ZEP_TEST_AUTO, SetGetParmMandatory},
    {3, "VerifyDAMSupport", ZEP_TEST_AUTO, VerifyDAMSupport},
    {4, "SetAndCheckDAMSupport", ZEP_TEST_AUTO, SetAndCheckDAMSupport},
    {5, "ResetAndCheckDAMSupport", ZEP_TEST_AUTO, ResetAndCheckDAMSupport},
    {6, "PreviewStop", ZEP_TEST_ASYNC, PreviewStop},
    {7, "PreviewRepeat", ZEP_TEST_ASYNC, PreviewRepeat},
    {8, "PreviewStop_InDAMMode", ZEP_TEST_ASYNC, PreviewStop_InDAMMode},
    {9, "PreviewRepeat_InDAMMode", ZEP_TEST_ASYNC, PreviewRepeat_InDAMMode},
    {12, "PreviewStop_NoDisplay", ZEP_TEST_ASYNC, PreviewStop_NoDisplay},
    {13, "PreviewRepeat_NoDisplay", ZEP_TEST_ASYNC, PreviewRepeat_NoDisplay},
    {14, "SwitchModesInPreview", ZEP_TEST_ASYNC, SwitchModesInPreview},
    {15, "SwitchModesInPreview_NoDisplay", ZEP_TEST_ASYNC, SwitchModesInPreview_NoDisplay},
    {16, "RecSnapshot", ZEP_TEST_ASYNC, RecSnapshot},
    {17, "RecSnapshotRepeat", ZEP_TEST_ASYNC, RecSnapshotRepeat},
    {18, "RecSnapshot_InDAM", ZEP_TEST_ASYNC, RecSnapshot_InDAM},
    {19, "RecSnapshotRepeat_InDAM", ZEP_TEST_ASYNC, RecSnapshotRepeat_InDAM},
    {20, "RecSnapshotDeferEnc", ZEP_TEST_ASYNC, RecSnapshotDeferEnc},
    {21, "RecSnapshotDeferEncStop", ZEP_TEST_ASYNC, RecSnapshotDeferEncStop},
    {22, "PreviewPauseResume", ZEP_TEST_ASYNC, PreviewPauseResume},
    {23, "RecMovie", ZEP_TEST_ASYNC, RecMovie},
    {24, "RecMovieRepeat", ZEP_TEST_ASYNC, RecMovieRepeat},
    {25, "RecMoviePauseResume", ZEP_TEST_ASYNC, RecMoviePauseResume},
    {26, "RecMovie_InDAM", ZEP_TEST_ASYNC, RecMovie_InDAM},
    {27, "RecMovieRepeat_InDAM", ZEP_TEST_ASYNC, RecMovieRepeat_InDAM},
    {28, "RecMoviePauseResume_InDAM", ZEP_TEST_ASYNC, RecMoviePauseResume_InDAM},
    {29, "RecMovieTimestampYes", ZEP_TEST_ASYNC, RecMovieTimestampYes},
    {30, "RecMovieTimestampNo", ZEP_TEST_ASYNC, RecMovieTimestampNo},
    {31, "SwitchModesInRecord", ZEP_TEST_ASYNC, SwitchModesInRecord},
    {32, "RecPostcard", ZEP_TEST_ASYNC, RecPostcard},
    {33, "RecPostcardPauseResume", ZEP_TEST_ASYNC, RecPostcardPauseResume},
    {34, "PreviewPauseResume_InDAM", ZEP_TEST_ASYNC, PreviewPauseResume_InDAM},
    {35, "RecordMovieToBuffer", ZEP_TEST_ASYNC, RecordMovieToBuffer},
    {36, "RecMultishot", ZEP_TEST_ASYNC, RecMultishot},
    {37, "RecMultishotNoDisplay", ZEP_TEST_ASYNC, RecMultishotNoDisplay},
    {38, "RecMultishotNoEncode", ZEP_TEST_ASYNC, RecMultishotNoEncode},
    {39, "RecMultishotStop", ZEP_TEST_ASYNC, RecMultishotStop},
    {40, "RecMultishotStress", ZEP_TEST_ASYNC, RecMultishotStress},
    {41, "SetGetParmMediaData", ZEP_TEST_ASYNC, SetGetParmRun},
    {42, "SetGetParmVideoEncode", ZEP_TEST_ASYNC, SetGetParmRun},
    {43, "SetGetParmAudioEncode", ZEP_TEST_ASYNC, SetGetParmRun},
    {44, "SetGetParmSize", ZEP_TEST_ASYNC, SetGetParmRun},
    {45, "SetGetParmDisplaySize", ZEP_TEST_ASYNC, SetGetParmRun},
    {46, "SetGetParmDeferEncode", ZEP_TEST_ASYNC, SetGetParmRun},
    {47, "SetGetParmMode", ZEP_TEST_ASYNC, SetGetParmRun},
    {48, "SetGetParmIsSupport", ZEP_TEST_ASYNC, SetGetParmRun},
    {49, "SetGetParmIsMovie", ZEP_TEST_ASYNC, SetGetParmRun},
    {50, "SetGetParmPixelCount", ZEP_TEST_ASYNC, SetGetParmRun},
    {51, "SetGetParmVideoEncodeList", ZEP_TEST_ASYNC, SetGetParmRun},
    {52, "SetGetParmAudioEncodeList", ZEP_TEST_ASYNC, SetGetParmRun},
    {53, "SetGetParmSizeListSnapshot", ZEP_TEST_ASYNC, SetGetParmSizeListSnapshot},
    {54, "SetGetParmSizeListMovie", ZEP_TEST_ASYNC, SetGetParmSizeListMovie},
    {55, "SetGetParmDisplaySizeListPreview", ZEP_TEST_ASYNC, SetGetParmDisplaySizeListPreview},
    {56, "SetGetParmDisplaySizeListMovie", ZEP_TEST_ASYNC, SetGetParmDisplaySizeListMovie},
    {57, "SetGetParmFPSListPreview", ZEP_TEST_ASYNC, SetGetParmFPSListPreview},
    {58, "SetGetParmFPSListMovie", ZEP_TEST_ASYNC, SetGetParmFPSListMovie},
    {59, "SetGetParmOverlay", ZEP_TEST_ASYNC, SetGetParmRun},
    {60, "SetGetParmGPSInfo", ZEP_TEST_ASYNC, SetGetParmRun},
    {61, "SetGetParmExifIfdtag", ZEP_TEST_ASYNC, SetGetParmRun},
    {62, "SetGetParmLCDDirectAccess", ZEP_TEST_ASYNC, SetGetParmRun},
    {63, "SetGetParmPreviewType", ZEP_TEST_ASYNC, SetGetParmRun},
    {64, "SetGetParmThumbnailInfo", ZEP_TEST_ASYNC, SetGetParmRun},
    {65, "SetGetParmSensorInfo", ZEP_TEST_ASYNC, SetGetParmRun},
    {66, "SetGetParmPreviewFPS", ZEP_TEST_ASYNC, SetGetParmRun},
    {67, "SetGetParmFrameTimestamp", ZEP_TEST_ASYNC, SetGetParmRun},
    {68, "SetGetParmQuality", ZEP_TEST_ASYNC, SetGetParmRun},
    {69, "SetGetParmFPS", ZEP_TEST_ASYNC, SetGetParmRun},
    {70, "SetGetParmContrast", ZEP_TEST_ASYNC, SetGetParmRun},
    {71, "SetGetParmBrightness", ZEP_TEST_ASYNC, SetGetParmRun},
    {72, "SetGetParmSharpness", ZEP_TEST_ASYNC, SetGetParmRun},
    {73, "SetGetParmZoom", ZEP_TEST_ASYNC, SetGetParmRun},
    {74, "SetGetParmRotatePreview", ZEP_TEST_ASYNC, SetGetParmRun},
    {75, "SetGetParmRotateEncode", ZEP_TEST_ASYNC, SetGetParmRun},
    {76, "SetGetParmExposure", ZEP_TEST_ASYNC, SetGetParmRun},
    {77, "SetGetParmWhiteBalance", ZEP_TEST_ASYNC, SetGetParmRun},
    {78, "SetGetParmEffect", ZEP_TEST_ASYNC, SetGetParmRun},
    {79, "SetGetParmFlash", ZEP_TEST_ASYNC, SetGetParmRun},
    {80, "SetGetParmRedEyeReduction", ZEP_TEST_ASYNC, SetGetParmRun},
    {81, "SetGetParmReflect", ZEP_TEST_ASYNC, SetGetParmRun},
    {82, "SetGetParmFileSize", ZEP_TEST_ASYNC, SetGetParmRun},
    {83, "SetGetParmNightshotMode", ZEP_TEST_ASYNC, SetGetParmRun},
    {84, "SetGetParmAntiBanding", ZEP_TEST_ASYNC, SetGetParmRun},
    {85, "SetGetParmFocus", ZEP_TEST_ASYNC, SetGetParmFocusRun},
    {86, "SetGetParmFocusRect", ZEP_TEST_ASYNC, SetGetParmFocusRun},
    {87, "SetGetParmBitrate", ZEP_TEST_ASYNC, SetGetParmRun},
    {88, "SetGetParmFade", ZEP_TEST_ASYNC, SetGetParmRun},
    {89, "SetGetParmExposureMetering", ZEP_TEST_ASYNC, SetGetParmRun},
    {90, "SetGetParmExposureComp", ZEP_TEST_ASYNC, SetGetParmRun},
    {91, "SetGetParmISO", ZEP_TEST_ASYNC, SetGetParmRun},
    {92, "SetGetParmAperture", ZEP_TEST_ASYNC, SetGetParmRun},
    {93, "SetGetParmShutterSpeed", ZEP_TEST_ASYNC, SetGetParmRun},
    {94, "SetGetParmDeblur", ZEP_TEST_ASYNC, SetGetParmRun},
    {95, "SetGetParmLumaAdapation", ZEP_TEST_ASYNC, SetGetParmRun},
    {96, "SetGetParmFlashCtl", ZEP_TEST_ASYNC, SetGetParmRun},
    {97, "SetGetParmAFInfo", ZEP_TEST_ASYNC, SetGetParmRun},
    {98, "SetGetParmBestShot", ZEP_TEST_ASYNC, SetGetParmRun},
    {99, "LoadSysWithCamPending", ZEP_TEST_ASYNC, LoadSysWithCamPending},
    {100, "FSMonitorSnapshot", ZEP_TEST_ASYNC, FSMonitorSnapshot},
    {101, "FSMonitorMovie", ZEP_TEST_ASYNC, FSMonitorMovie},
    {102, "InteractivePreviewPauseStopFCM", ZEP_TEST_PROMPT, InteractivePreviewPauseStopFCM},
    {103, "InteractivePreviewPauseStopDAM", ZEP_TEST_PROMPT, InteractivePreviewPauseStopDAM},
    {104, "InteractiveRecordSnapshotFCM", ZEP_TEST_PROMPT, InteractiveRecordSnapshotFCM},
    {105, "InteractiveRecordSnapshotDAM", ZEP_TEST_PROMPT, InteractiveRecordSnapshotDAM},
    {106, "InteractiveRecordMoviePauseResumeFCM", ZEP_TEST_PROMPT,
     InteractiveRecordMoviePauseResumeFCM},
    {107, "InteractiveRecordMoviePauseResumeDAM", ZEP_TEST_PROMPT,
     InteractiveRecordMoviePauseResumeDAM},
};

// Logs the module's title at the start. The title is optional: without memory nothing is written,
// and if the resource cannot be loaded the version entry is still written, with an empty name.
void WriteModuleTitle(CameraTestObject* pMe) {
  auto* wide = static_cast<KivWChar*>(MALLOC(256));
  if (!wide) return;
  char narrow[128] = "";
  // A result of zero or less means no string was loaded; narrow then keeps its empty initial value
  // and the wide buffer is not read.
  if (ISHELL_LoadResString(pMe->base.pIShell, kManifest, 8, wide, 256) > 0) {
    WSTRTOSTR(wide, narrow, sizeof narrow);
  }
  IZEPLOG_WriteModVersion(CamLog(pMe), narrow);
  FREE(wide);
}

}  // namespace

// Builds the flat list of cases from kSlots, repeating the block once for each camera. nCameras
// must be set before the call, because it fixes both the allocation and the count. The empty slots
// still take up entries and are included in nCount, which keeps the slot arithmetic uniform. The
// same pointer is kept in the object and returned; null means an allocation failed.
ZepTestList* ZepCamera_CreateTestList(CameraTestObject* pMe, char* pszModuleName) {
  auto* list = static_cast<ZepTestList*>(MALLOC(sizeof(ZepTestList)));
  if (!list) return nullptr;
  const int count = pMe->nCameras * kCameraSlots;
  // With at most four cameras the count is 4 * 109 = 436, well within 16 bits.
  list->nCount = static_cast<uint16_t>(count);
  list->pEntries =
      static_cast<ZepTestEntry*>(MALLOC(static_cast<uint32_t>(count) * sizeof(ZepTestEntry)));
  if (!list->pEntries) {
    // The list header is given back when the entries cannot be allocated, so a failure leaves
    // neither block behind and pTestList unchanged.
    FREE(list);
    return nullptr;
  }
  for (int cam = 0; cam < pMe->nCameras; ++cam) {
    for (const SlotDef& s : kSlots) {
      // The position encodes camera and slot together: PreviewStop, slot 6, on camera index 2 is
      // entry 2 * 109 + 6 = 224. Dividing by 109 gives back the camera, and the remainder gives
      // the slot.
      ZepTestEntry* e = &list->pEntries[cam * kCameraSlots + s.slot];
      e->pfnRun = s.run;
      e->pfnResume = nullptr;
      e->nType = s.kind;
      e->nRepeat = 1;
      STRLCPY(e->szName, s.name, sizeof e->szName);
    }
  }
  // The name buffer is optional, but a caller that passes one must provide ZEP_MODULE_NAME_SIZE
  // bytes.
  if (pszModuleName) STRLCPY(pszModuleName, "Camera", ZEP_MODULE_NAME_SIZE);
  pMe->pTestList = list;
  // Zero would be a valid slot, Init, so the idle state needs a value just past the last slot.
  pMe->nSlot = kNoSlot;
  return list;
}

// Prepares what the cases rely on, then builds their list: the camera classes, the screen size and
// the folder for media files. The class count has to be settled first because the list is sized
// from it. Null is returned if memory, the file manager, the folder or the list cannot be had.
ZepTestList* ZepCamera_Start(ZepExtObject* pObj, char* pszModuleName) {
  CameraTestObject* pMe = CamObj(pObj);
  WriteModuleTitle(pMe);
  pMe->aCameraClsId[0] = KIVCLSID_CAMERA;
  pMe->nCameras = 1;
  // The array index is also the camera's block number in the list, so the order of these classes
  // decides which entries test which camera.
  if (GETPLATFORMVERSION(0, 0, 0) >= kFourCameraPlatform) {
    pMe->aCameraClsId[1] = KIVCLSID_CAMERA2;
    pMe->aCameraClsId[2] = KIVCLSID_CAMERA3;
    pMe->aCameraClsId[3] = KIVCLSID_CAMERA4;
    pMe->nCameras = 4;
  }
  auto* di = static_cast<KivDeviceInfo*>(MALLOC(kDeviceInfoSize));
  if (!di) return nullptr;
  // The size is filled in before the call so that the shell can tell how large a structure it was
  // given.
  di->wStructSize = kDeviceInfoSize;
  ISHELL_GetDeviceInfo(pObj->pIShell, di);
  pMe->nScreenWidth = di->cxScreen;
  pMe->nScreenHeight = di->cyScreen;
  // Only the two screen dimensions are needed; they are copied out first, so the block can go
  // before the later steps that may return early.
  FREE(di);
  IFileMgr* fm = nullptr;
  // Both the result code and the pointer are checked, so the calls below have a real file manager
  // to work with.
  if (ISHELL_CreateInstance(pObj->pIShell, KIVCLSID_FILEMGR, reinterpret_cast<void**>(&fm)) !=
          SUCCESS ||
      !fm) {
    return nullptr;
  }
  // A folder left by an earlier run is accepted, and creation is tried only when the test does not
  // succeed. Cases write here, for example camera/6_picture.jpg from PreviewStop. The file manager
  // is released on the failure path as well as on the normal one.
  if (IFILEMGR_Test(fm, "camera") != SUCCESS && IFILEMGR_MkDir(fm, "camera") != SUCCESS) {
    IFILEMGR_Release(fm);
    return nullptr;
  }
  IFILEMGR_Release(fm);
  pMe->nLevel = 5;
  // Starts as a failure value, so a camera creation that has not been attempted does not read as a
  // successful one.
  pMe->nCreateErr = -1;
  return ZepCamera_CreateTestList(pMe, pszModuleName);
}

// Tears down the object's activity. The pending state callback is cancelled first, so that no case
// step can be started on an object whose cameras are being released.
void ZepCamera_Free(ZepExtObject* pObj) {
  CameraTestObject* pMe = CamObj(pObj);
  CALLBACK_Cancel(&pMe->cbState);
  // The probe camera is held separately from the case camera in pCamera, so it gets its own
  // release here.
  ZepCamera_ReleaseObject(&pMe->pInitCamera);
  CCameraZep_ClearContext(pMe);
  MEMSET(&pMe->mediaData, 0, sizeof pMe->mediaData);
}

// Passes SELECT to a waiting case. FALSE leaves the event to others, which is the answer for other
// events and other keys.
boolean ZepCamera_HandleEvent(ZepExtObject* pObj, KivEvent evt, uint16_t wp, KivEventParam) {
  CameraTestObject* pMe = CamObj(pObj);
  if (evt != EVT_KEY || wp != KIV_KEY_SELECT) return FALSE;
  // SELECT belongs to the case only while it waits for it; otherwise the frame applet's menus
  // (the result softkeys among them) must get it.
  if (!pMe->bKeyWait || !pMe->cbState.pfnNotify) return FALSE;
  // Set before the call below, because the state function runs inside that call and must already
  // be able to see that the key arrived.
  pMe->bKeyPressed = TRUE;
  // The state function is called directly with its registered data rather than scheduled, so the
  // case's next step has run before the event is reported as handled.
  pMe->cbState.pfnNotify(pMe->cbState.pNotifyData);
  return TRUE;
}

// Takes the address of the pointer so that it can clear it after the release. A null address or an
// already cleared pointer is accepted, which makes a second call on the same field harmless.
void ZepCamera_ReleaseObject(ICamera** pp) {
  if (!pp || !*pp) return;
  ICAMERA_Release(*pp);
  *pp = nullptr;
}

// Sets the encode size alone and leaves displaySize as it was. Only presets 1 and 2 are known
// here; another value returns EBADPARM with size unchanged.
int ZepCamera_SetEncodeSize(CameraTestObject* pMe, int preset) {
  if (preset == 1) {
    pMe->size = {176, 144};
  } else if (preset == 2) {
    pMe->size = {128, 96};
  } else {
    return EBADPARM;
  }
  return SUCCESS;
}

// Sets the encode and display sizes to the same value, for presets 3 and 4. Unlike
// ZepCamera_SetEncodeSize it reports no error: another value, including 1 or 2, resets both sizes
// to 0 by 0.
void ZepCamera_SetBothSizes(CameraTestObject* pMe, int preset) {
  if (preset == 3) {
    pMe->size = pMe->displaySize = {176, 144};
  } else if (preset == 4) {
    pMe->size = pMe->displaySize = {128, 96};
  } else {
    pMe->size = pMe->displaySize = {0, 0};
  }
}

// Class factory for the test object. Passing sizeof(CameraTestObject) makes room for the camera
// fields behind the ZepExtObject base, which must stay the first member because CamObj merely
// casts the pointer. A foreign class id and a failed construction both give EFAILED.
int ZepCamera_CreateInstance(KivClsId cls, IShell* pIShell, IModule* pIModule, void** ppObj) {
  if (ppObj) *ppObj = nullptr;
  if (cls == kCameraExtClass &&
      ZepExt_NewEx(static_cast<int>(sizeof(CameraTestObject)), cls, pIShell, pIModule,
                   reinterpret_cast<ZepExtObject**>(ppObj), ZepCamera_Start, ZepCamera_Free,
                   ZepCamera_HandleEvent)) {
    return SUCCESS;
  }
  return EFAILED;
}

extern "C" {
// These hooks have C linkage, so they can be found under their plain names. The name matches the
// one written by ZepCamera_CreateTestList and is what a run selects by, as in "-rs
// Camera,Init,PreviewStop".
const char* ZepApp_GetModuleName(void) { return "Camera"; }
// Must remain the id that ZepCamera_CreateInstance accepts, or the factory would refuse the class
// announced here.
KivClsId ZepApp_GetExtClassId(void) { return kCameraExtClass; }
KivClsId ZepApp_GetAppClassId(void) { return kCameraAppClass; }
KivClsId ZepApp_GetUserAppClassId(void) { return 0; }
PFNKIVCREATEINSTANCE ZepApp_GetCreateInstance(void) { return ZepCamera_CreateInstance; }
}
