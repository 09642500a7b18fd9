// The camera test module (zepcamera): the test object every camera case shares, the harness
// that starts and ends cases, creates and configures the case's camera, owns the numbered shell
// timers and dispatches the camera's notifications, and the module part (hooks, init, free,
// event hook, registration).
//
// Names. The harness and the other document name some things twice; here each has one name:
//   caseCallback -> cbState          failureText -> szReason        cameraCreated -> bPostProcess
//   damSaved -> bDAMDefault          damCurrent -> bDAMMode         damWanted -> bDAM
//   damRecord -> damParm             drawRect -> displayRect        encodeSize -> size
//   caseSlot -> nSlot                caseTitle -> pszCaseName       mediaFileName -> szFile
//   caseFlags -> dwFlags             logDetail -> nLevel            createError -> nCreateErr
//   cameraClasses -> aCameraClsId    cameraClass -> clsCamera       probeCamera -> pInitCamera
//   camera -> pCamera                testList -> pTestList          cameraCount -> nCameras
//   keyWaitArmed -> bKeyWait         keyPressed -> bKeyPressed      noDisplay -> bNoDisplay
//   snapshotRound -> nSnapCount      messageText -> szMsg           numberText -> szNum
//   CCameraZep_OnStop -> CCameraZep_StopTimerCB            CCameraZep_OnTimeout -> ..._TimeoutCB
//   CCameraZep_OnPauseResume -> CCameraZep_PauseResumeTimerCB
//   CCameraZep_OnDAMToggle -> CCameraZep_DAMToggleTimerCB  CCameraZep_ModeName -> ..._CodeName
//   CCameraZep_MediaBaseName -> CCameraZep_MediaFileName   CCameraZep_ReleaseIf and
//   ZepCamera_ReleaseObject -> ZepCamera_ReleaseObject     CCameraZep_SizePreset (3, 4) ->
//   ZepCamera_SetBothSizes
#pragma once

#include "KivCamera.h"
#include "KivHelper.h"
#include "KivImage.h"
#include "KivMedia.h"
#include "KivShell.h"
#include "ZepExt.h"
#include "ZepLog.h"

constexpr KivClsId kCameraExtClass = 0x01012531;
constexpr KivClsId kCameraAppClass = 0x01075424;
constexpr int kCameraSlots = 109;  // slots per camera block
constexpr int16_t kNoSlot = 109;   // nSlot when no case runs
constexpr int kMaxCameras = 4;

// dwFlags bits.
constexpr uint32_t CAMF_STARTED = 0x001;
constexpr uint32_t CAMF_DONE = 0x002;
constexpr uint32_t CAMF_PROGRESS = 0x004;  // a frame arrived / an encoding was requested
constexpr uint32_t CAMF_PAUSED = 0x008;
constexpr uint32_t CAMF_RESUMED = 0x010;
constexpr uint32_t CAMF_FAILED = 0x020;
constexpr uint32_t CAMF_UNSUPPORTED = 0x040;
constexpr uint32_t CAMF_PAUSE_UNSUPPORTED = 0x080;
constexpr uint32_t CAMF_RESUME_UNSUPPORTED = 0x100;
constexpr uint32_t CAMF_STOP_VARIANT = 0x200;
constexpr uint32_t CAMF_PARM_STATE = 0x400;
constexpr uint32_t CAMF_PARM_PENDING = 0x800;
constexpr uint32_t CAMF_CASE_BITS = 0x3FF;  // cleared between cases

// Timer ids of CCameraZep_SetTimer.
enum : uint8_t {
  CAMT_STOP = 0,
  CAMT_PAUSE_RESUME = 1,
  CAMT_STOP_SHORT = 2,
  CAMT_DAM_TOGGLE = 3,
  CAMT_MOVE_RECT = 4,
  CAMT_WATCHDOG = 5,
  CAMT_LOAD_SNAPSHOT = 6,
  CAMT_ASK_SNAPSHOT = 7,
  CAMT_STOP_3S = 8,
  CAMT_PAUSE_RESUME_3S = 9,
  CAMT_WATCHDOG_LONG = 10,
  CAMT_STOP_5S = 11,
  CAMT_PARM_STEP = 12,
  CAMT_FOCUS_STEP = 13,
  CAMT_FPS_STEP = 14,
  CAMT_DEFER_ENCODE = 15,
  CAMT_ALL = 254,
};

struct CameraTestObject {
  ZepExtObject base;
  int32_t nScreenWidth;
  int32_t nScreenHeight;
  ZepTestList* pTestList;
  ICamera* pInitCamera;
  ICamera* pCamera;
  const char* pszCaseName;
  int16_t nSlot;
  char szFile[128];
  KivCameraMediaData mediaData;
  KivCallback cbState;
  KivCameraNotify lastNotify;
  KivCameraSize size;
  KivCameraSize displaySize;
  KivRect displayRect;
  int16_t nParm;
  uint32_t nSupportParm;
  uint32_t dwFlags;
  boolean bPostProcess;
  boolean bKeyWait;
  boolean bKeyPressed;
  uint8_t bNoDisplay;
  uint8_t bDAM;
  uint8_t bDAMMode;
  uint8_t bListVariant;
  uint8_t bDAMDefault;
  KivCameraDamRecord damParm;
  int16_t displayOffset[2];
  char szMsg[128];
  char szNum[64];
  char szReason[128];
  int32_t nCameras;
  int32_t nLevel;
  int32_t nSnapCount;
  int32_t nCreateErr;
  KivClsId aCameraClsId[kMaxCameras];
  KivClsId clsCamera;
  void* pPlayMedia;
  void* pSnapImage;
  uintptr_t pListNext, pListCur, pFPSNext;
  int32_t nFPSCur;
  KivParmInfo parmInfo;
  int32_t nAsyncStep;
  uint8_t bLastStepPending;
  uint8_t bAsync;
  void* pEncodeList;
  int32_t nPass, nFail;
  uint8_t bGetPassed, bSetPassed;
  int32_t nFPSCount, nFPSDone;
  // Multishot state.
  KivMultishotParm multishotParm;
  int32_t encodeIndex;
  int32_t frameEvents;
  int32_t multishotDisplay;
  int32_t multishotEncode;
  int32_t multishotStop;
  int32_t stressStep;
  char szExifData1[52], szExifData2[52];
  uint32_t dwFSEvents;
  void* pFSSignal;
  void* pFSSignalCtl;
  void* pFSMonitor;
  void* pFSEntity;
  void* pListCopy;  // the display-size list case's own copy of the camera's list
  // Counts releases of the case camera: a notification registered before the last release comes
  // from a camera that is gone (CCameraZep_NotifyData).
  uint32_t nCameraGen;
};

inline CameraTestObject* CamObj(ZepExtObject* p) { return reinterpret_cast<CameraTestObject*>(p); }
inline CameraTestObject* CamObj(void* p) { return static_cast<CameraTestObject*>(p); }

// A case state function: called with the test object as its data.
typedef PFNKIVNOTIFY PFNCAMCASE;

// ---- Module part. ----
int ZepCamera_CreateInstance(KivClsId cls, IShell* pIShell, IModule* pIModule, void** ppObj);
ZepTestList* ZepCamera_Start(ZepExtObject* pObj, char* pszModuleName);
void ZepCamera_Free(ZepExtObject* pObj);
boolean ZepCamera_HandleEvent(ZepExtObject* pObj, KivEvent evt, uint16_t wp, KivEventParam dwp);
ZepTestList* ZepCamera_CreateTestList(CameraTestObject* pMe, char* pszModuleName);
void ZepCamera_ReleaseObject(ICamera** pp);
int ZepCamera_SetEncodeSize(CameraTestObject* pMe, int preset);
void ZepCamera_SetBothSizes(CameraTestObject* pMe, int preset);

// ---- Harness. ----
int CCameraZep_CameraIndex(CameraTestObject* pMe);
// The running entry's kind, or -1 when no entry runs.
int CCameraZep_EntryType(CameraTestObject* pMe);
boolean CCameraZep_CaseRunning(CameraTestObject* pMe);
boolean CCameraZep_StartTestCase(CameraTestObject* pMe, int16_t slot, const char* name,
                                 PFNCAMCASE state, int level);
void CCameraZep_EndTestCase(CameraTestObject* pMe, uint8_t abort);
void CCameraZep_ClearContext(CameraTestObject* pMe);
int CCameraZep_CreateCamera(CameraTestObject* pMe, int mediaCase);
int CCameraZep_CreateCameraForMovie(CameraTestObject* pMe, int mediaCase);
int CCameraZep_VerifySetGet(CameraTestObject* pMe);
int CCameraZep_ValidateCBParm(CameraTestObject* pMe, const KivCameraNotify* pNotify);
void CCameraZep_NotifyCB(void* pUser, KivCameraNotify* pNotify);
// The data to register CCameraZep_NotifyCB with for the case camera, and the release of that
// camera: together they let the callback tell a released camera's late notification (even from a
// new camera at the same address) from the current camera's.
void* CCameraZep_NotifyData(CameraTestObject* pMe);
void CCameraZep_ReleaseCamera(CameraTestObject* pMe);
int CCameraZep_SetTimer(CameraTestObject* pMe, uint8_t id);
void CCameraZep_CancelTimer(CameraTestObject* pMe, int id);
boolean CCameraZep_CheckMode(CameraTestObject* pMe, int16_t mode, uint8_t paused);
const char* CCameraZep_CodeName(CameraTestObject* pMe, int kind, int value);
const char* CCameraZep_MediaFileName(CameraTestObject* pMe);
// The failure sequence: failed flag, the text to the log and szReason, the case ended (abort
// flag set for entry kinds 3 and 2).
void CCameraZep_Fail(CameraTestObject* pMe, const char* fmt, ...) KIV_PRINTF_FORMAT(2, 3);
// The same with the unsupported flag, the text logged plainly.
void CCameraZep_Unsupported(CameraTestObject* pMe, const char* text);
void CCameraZep_StopTimerCB(void* pData);
void CCameraZep_PauseResumeTimerCB(void* pData);
void CCameraZep_DAMToggleTimerCB(void* pData);
void CCameraZep_MoveRectTimerCB(void* pData);
void CCameraZep_TimeoutCB(void* pData);
void Init(ZepExtObject* pObj);

// ---- Direct-access display helpers. ----
int CCameraZep_SetDAM(CameraTestObject* pMe);
int CCameraZep_ResetDAM(CameraTestObject* pMe);
int CCameraZep_RestoreDAMSetting(CameraTestObject* pMe);
void CCameraZep_RestoreDAM(CameraTestObject* pMe);

// ---- Cases. ----
void RegisterNotify(ZepExtObject* pObj);
void SetGetParmMandatory(ZepExtObject* pObj);
void VerifyDAMSupport(ZepExtObject* pObj);
void SetAndCheckDAMSupport(ZepExtObject* pObj);
void ResetAndCheckDAMSupport(ZepExtObject* pObj);
void PreviewStop(ZepExtObject* pObj);
void PreviewRepeat(ZepExtObject* pObj);
void PreviewStop_InDAMMode(ZepExtObject* pObj);
void PreviewRepeat_InDAMMode(ZepExtObject* pObj);
void PreviewStop_NoDisplay(ZepExtObject* pObj);
void PreviewRepeat_NoDisplay(ZepExtObject* pObj);
void SwitchModesInPreview(ZepExtObject* pObj);
void SwitchModesInPreview_NoDisplay(ZepExtObject* pObj);
void CCameraZep_Preview(void* pData);
void CCameraZep_SwitchModesInPreview(void* pData);
void RecSnapshot(ZepExtObject* pObj);
void RecSnapshotRepeat(ZepExtObject* pObj);
void RecSnapshot_InDAM(ZepExtObject* pObj);
void RecSnapshotRepeat_InDAM(ZepExtObject* pObj);
void RecSnapshotDeferEnc(ZepExtObject* pObj);
void RecSnapshotDeferEncStop(ZepExtObject* pObj);
void CCameraZep_RecordSnapshot(void* pData);
void CCameraZep_RecordDeferredSnapshot(void* pData);
void CCameraZep_DeferredEncodeTimerCB(void* pData);
void PreviewPauseResume(ZepExtObject* pObj);
void PreviewPauseResume_InDAM(ZepExtObject* pObj);
void CCameraZep_PreviewPauseResume(void* pData);
void CCameraZep_PreviewPauseResumeInDAM(void* pData);
void RecMovie(ZepExtObject* pObj);
void RecMovieRepeat(ZepExtObject* pObj);
void RecMoviePauseResume(ZepExtObject* pObj);
void RecMovie_InDAM(ZepExtObject* pObj);
void RecMovieRepeat_InDAM(ZepExtObject* pObj);
void RecMoviePauseResume_InDAM(ZepExtObject* pObj);
void RecMovieTimestampYes(ZepExtObject* pObj);
void RecMovieTimestampNo(ZepExtObject* pObj);
void SwitchModesInRecord(ZepExtObject* pObj);
void RecPostcard(ZepExtObject* pObj);
void RecPostcardPauseResume(ZepExtObject* pObj);
void RecordMovieToBuffer(ZepExtObject* pObj);
void CCameraZep_RecordMovie(void* pData);
void CCameraZep_RecordMoviePauseResume(void* pData);
void CCameraZep_SwitchModesInRecord(void* pData);
void RecMultishot(ZepExtObject* pObj);
void RecMultishotNoDisplay(ZepExtObject* pObj);
void RecMultishotNoEncode(ZepExtObject* pObj);
void RecMultishotStop(ZepExtObject* pObj);
void RecMultishotStress(ZepExtObject* pObj);
void CCameraZep_RecordMultishot(void* pData);
void CCameraZep_RecordMultishotStress(void* pData);
void CCameraZep_MultishotStressSummary(CameraTestObject* pMe);
void CCameraZep_SetGetParmCase(void* pData);
void CCameraZep_SetGetParmFocusCase(void* pData);
void CCameraZep_ParmFromSlot(CameraTestObject* pMe);
void CCameraZep_FocusParmFromSlot(CameraTestObject* pMe);
const char* CCameraZep_ParmName(CameraTestObject* pMe);
int CCameraZep_SetGetParm(CameraTestObject* pMe, uint8_t set, uint8_t last, intptr_t p1,
                          intptr_t p2);
int CCameraZep_CheckParmResult(CameraTestObject* pMe, uint8_t set, int r);
int CCameraZep_SetGetParmRect(CameraTestObject* pMe, uint8_t set, uint8_t last, KivRect* rect,
                              uint8_t* record);
void CCameraZep_ParmSummary(CameraTestObject* pMe);
void CCameraZep_ControlParmTest(void* pData);
void CCameraZep_ControlParmTestPreview(void* pData);
void SetGetParmSizeListSnapshot(ZepExtObject* pObj);
void SetGetParmSizeListMovie(ZepExtObject* pObj);
void SetGetParmDisplaySizeListPreview(ZepExtObject* pObj);
void SetGetParmDisplaySizeListMovie(ZepExtObject* pObj);
void SetGetParmFPSListPreview(ZepExtObject* pObj);
void SetGetParmFPSListMovie(ZepExtObject* pObj);
void CCameraZep_SizeList(void* pData);
void CCameraZep_DisplaySizeList(void* pData);
void CCameraZep_FPSList(void* pData);
// Frees what the list cases hold beyond the case (their list copy).
void CCameraZep_ListClear(CameraTestObject* pMe);
// The bound on a whole pause/resume case (120 s after its start): fails it with "Test Timed
// out" however many notifications came; cancelled with every harness timer.
void CCameraZep_CaseBoundCB(void* pData);
void LoadSysWithCamPending(ZepExtObject* pObj);
void FSMonitorSnapshot(ZepExtObject* pObj);
void FSMonitorMovie(ZepExtObject* pObj);
int FSMonitor_Initialize(CameraTestObject* pMe);
void FSMonitorFSUpdateCB(void* pData);
boolean FSMonitor_VerifySignals(CameraTestObject* pMe);
void FSMonitor_Wait(void* pData);
// Releases the monitor, its entity and the signal, and cancels the monitor's grace timer.
void CCameraZep_MonitorClear(CameraTestObject* pMe);
void InteractivePreviewPauseStopFCM(ZepExtObject* pObj);
void InteractivePreviewPauseStopDAM(ZepExtObject* pObj);
void InteractiveRecordSnapshotFCM(ZepExtObject* pObj);
void InteractiveRecordSnapshotDAM(ZepExtObject* pObj);
void InteractiveRecordMoviePauseResumeFCM(ZepExtObject* pObj);
void InteractiveRecordMoviePauseResumeDAM(ZepExtObject* pObj);
void CCameraZep_InteractivePreviewPauseStop(void* pData);
void CCameraZep_InteractiveRecordSnapshot(void* pData);
void CCameraZep_InteractiveRecordMovie(void* pData);
void CCameraZep_LoadSnapshotTimerCB(void* pData);
void CCameraZep_SnapshotImageCB(void* pUser, IImage* pImage, KivImageInfo* pInfo, int nErr);
void CCameraZep_AskSnapshotTimerCB(void* pData);
void CCameraZep_PlayMovieTimerCB(void* pData);
void CCameraZep_PlaybackNotifyCB(void* pUser, KivMediaNotify* pNotify);
// Releases the picture and the player of an interactive case and cancels its playback timer.
void CCameraZep_InteractiveClear(CameraTestObject* pMe);

// The log of the test object.
inline IZEPLOG* CamLog(CameraTestObject* pMe) { return pMe->base.pILog; }
