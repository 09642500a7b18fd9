// The audio concurrency agent applet (TestACMA, TestACMB): runs one audio operation at a time on
// the controller's request, with the resource-access priority it names, and reports what happens
// to it through status events; a resumable operation that was refused or preempted waits for the
// resource and restarts. The families: camera, media, sound, vocoder, call.
#include "KivAudioResource.h"
#include "KivCamera.h"
#include "KivHelper.h"
#include "KivMedia.h"
#include "KivShell.h"
#include "KivSignal.h"
#include "KivSound.h"
#include "ZepAcm.h"

using namespace zepacm;

namespace {

// Both the size of the frame buffer in VocoderBlock and the length offered to IVOCODER_InRead, so
// the two must stay equal.
constexpr int kFrameBytes = 340;

// A camera left here after a refusal or preemption is the one a resumption starts again, with the
// parameters and the callback it already has.
struct CameraBlock {
  ICamera* pCamera;
};
// State of a play or a recording. The medium outlives an abort when the operation is resumable;
// the utility is needed just to create the medium of a play.
struct MediaBlock {
  IMediaUtil* pMediaUtil;
  IMedia* pMedia;
  // Gate for TestACM_MediaNotify: while it is 0, notifications are dropped.
  uint8_t bActive;
  // Set by MM_STATUS_START and cleared before a start; it decides whether an abort is reported as
  // preempted or refused, and whether a stop has to wait.
  uint8_t bStarted;
  // A stop is waiting for its timer; the next call of TestACM_MediaStop then goes through.
  uint8_t bStopPending;
  uint8_t bChannelShare;
  // Tick notifications counted during the first play, from which a resumed play works out how far
  // to seek.
  uint32_t dwTicks;
};
// pSound is an interface queried from pObj, so each holds a reference of its own and both must be
// released.
struct SoundBlock {
  IAudioObject* pObj;
  ISound* pSound;
  uint8_t bStarted;
};
struct VocoderBlock {
  IAudioObject* pObj;
  IVocoder* pVocoder;
  uint8_t frame[kFrameBytes];
  uint8_t bRunning;
  // Tells TestACM_VocoderStop that the timer ended the operation, so that it is reported as
  // completed and not as stopped.
  uint8_t bTimerFired;
};
struct CallBlock {
  ICallMgr* pCallMgr;
  ICall* pCall;
};

// base must stay the first member: the event and free handlers get an IApplet pointer and cast it
// to this type.
struct TestACMApp {
  KivAppletRec base;
  KivClsId clsOwn;
  // The operation last requested: 0 none, 1 to 3 camera, 4 to 21 media, 22 to 24 sound, 25 to 28
  // vocoder, 29 call. It keeps its value after the operation ends, so a later stop still reaches
  // the same family.
  uint16_t wOp;
  uint32_t dwPriType;
  // Once set, TestACM_SendStatus sends nothing more.
  uint8_t bShutdown;
  uint8_t bResumable;
  ISignal* pSignal;
  ISignalCtl* pSignalCtl;
  IAudioObject* pWatched;  // any referenced object: AddRef, Release and QueryInterface come first
  // Set when the resource comes back and cleared by the next start event. It makes the family
  // starts reuse the kept object instead of creating one.
  uint8_t bResuming;
  KivClsId clsReply;
  CameraBlock* pCamera;
  MediaBlock* pMedia;
  SoundBlock* pSound;
  VocoderBlock* pVocoder;
  CallBlock* pCall;
};

IShell* Shell(TestACMApp* pMe) { return pMe->base.pIShell; }
bool IsA(TestACMApp* pMe) { return pMe->clsOwn == kAgentAClass; }

// The pointer is cleared before Release is called, so code that runs inside the release finds null
// and cannot release the same reference again.
template <class T>
void ReleaseObj(T*& p) {
  if (p) {
    T* q = p;
    p = nullptr;
    q->pvt->Release(q);
  }
}

// ------------------------------------------------------------------------------ common

void TestACM_SendStatus(TestACMApp* pMe, KivEvent evt) {
  if (pMe->bShutdown) return;
  // The controller may act inside this send, even stop the operation, so callers must not assume
  // that objects or flags are unchanged afterwards. The index is 0 for agent A and 1 for agent B,
  // which lets one receiver tell them apart.
  uint16_t index = pMe->clsOwn == kAgentAClass ? 0 : 1;
  ISHELL_SendEvent(Shell(pMe), pMe->clsReply, evt, index, 0);
}

// Turns the controller's priority type into resource parameters. Type 0 sets priority -2 and types
// 1 to 4 set -1; type 2 adds level -3, type 3 sets shared to 1 and type 4 sets it to 0. Type 5
// leaves the object as it is, without even asking for the parameter interface.
int TestACM_SetPriority(TestACMApp* pMe, void* pObject, uint32_t type) {
  (void)pMe;
  if (type == 5) return SUCCESS;
  // Cameras, media, media utilities and audio objects all come in through this cast. It relies on
  // their tables beginning with AddRef, Release and QueryInterface, so no other method may be
  // called through obj.
  auto* obj = static_cast<IAudioObject*>(pObject);
  IParameters1* pParms = nullptr;
  int r = IAUDIOOBJECT_QueryInterface(obj, KIVIID_PARAMETERS1, &pParms);
  if (r != SUCCESS) return r;
  if (!pParms) return EFAILED;
  int32_t priority = type == 0 ? -2 : -1;
  r = IPARAMETERS1_Set(pParms, KIVPARAMID_RESOURCE_ACCESS_PRIORITY, &priority, 4);
  if (type == 2) {
    int32_t level = -3;
    r = IPARAMETERS1_Set(pParms, KIVPARAMID_RESOURCE_ACCESS_LEVEL, &level, 4);
  } else if (type == 3 || type == 4) {
    uint8_t shared = type == 3 ? 1 : 0;
    r = IPARAMETERS1_Set(pParms, KIVPARAMID_RESOURCE_ACCESS_SHARED, &shared, 1);
  }
  IPARAMETERS1_Release(pParms);
  return r;
}

// Registering a null signal withdraws the watch before the reference is given up. TestACM_StopOp
// calls this first, so that a resource coming free does not restart an operation that is being
// stopped.
void TestACM_ClearResourceWatch(TestACMApp* pMe) {
  if (!pMe->pWatched) return;
  IResourceState* pState = nullptr;
  if (IAUDIOOBJECT_QueryInterface(pMe->pWatched, KIVIID_RESOURCESTATE, &pState) == SUCCESS &&
      pState) {
    IRESOURCESTATE_RegisterSignal(pState, nullptr);
    IRESOURCESTATE_Release(pState);
  }
  ReleaseObj(pMe->pWatched);
}

// The refusal or abort of an operation: TRUE when the resource manager decided it. The watch on
// a resumable operation is armed before the refusal event goes out, since the controller may stop
// the operation inside that send.
boolean TestACM_CheckResource(TestACMApp* pMe, void* pObject, KivEvent refusal, KivEvent failure) {
  auto* obj = static_cast<IAudioObject*>(pObject);
  IResourceState* pState = nullptr;
  // Starts as a value other than 0, because 0 is the answer that means the resource manager
  // decided; a query that leaves it untouched is then not taken for a refusal.
  int nFailure = 1;
  // Each step needs the one before it. If any fails, or the failure code is not 0, the controller
  // gets the plain failure event and the caller is told not to keep the object.
  if (!obj || IAUDIOOBJECT_QueryInterface(obj, KIVIID_RESOURCESTATE, &pState) != SUCCESS ||
      !pState || IRESOURCESTATE_GetFailure(pState, &nFailure) != SUCCESS || nFailure != 0) {
    if (pState) IRESOURCESTATE_Release(pState);
    TestACM_SendStatus(pMe, failure);
    return FALSE;
  }
  boolean registered = TRUE;
  if (pMe->bResumable) {
    if (pMe->pSignalCtl) ISIGNALCTL_Enable(pMe->pSignalCtl);
    // The object watched before may be this same one. It survives the release because callers hold
    // an extra reference of their own around this function.
    ReleaseObj(pMe->pWatched);
    IAUDIOOBJECT_AddRef(obj);
    pMe->pWatched = obj;
    if (IRESOURCESTATE_RegisterSignal(pState, pMe->pSignal) != SUCCESS) {
      DBGPRINTF("Failed to register signal");
      registered = FALSE;
    }
  }
  IRESOURCESTATE_Release(pState);
  TestACM_SendStatus(pMe, refusal);
  // Without a registered signal nothing will wake the operation, so the controller hears of the
  // failure right after the refusal.
  if (!registered) TestACM_SendStatus(pMe, failure);
  return TRUE;
}

void TestACM_StartOp(TestACMApp* pMe);

void TestACM_OnResourceRegained(TestACMApp* pMe) {
  // A watch that a stop cleared meanwhile has nothing left to resume.
  if (!pMe->pWatched) return;
  TestACM_SendStatus(pMe, kEvtResumed);
  // Set before the start, so that the family reuses the object kept at the refusal or preemption;
  // wOp and dwPriType still hold the original request.
  pMe->bResuming = 1;
  TestACM_StartOp(pMe);
  ReleaseObj(pMe->pWatched);
}

// ------------------------------------------------------------------------------ camera

void TestACM_CameraNotify(void* pUser, KivCameraNotify* pN) {
  auto* pMe = static_cast<TestACMApp*>(pUser);
  if (!pN) return;
  DBGPRINTF("TestACM_CameraNotify: nCmd = 0x%X, nSubCmd = 0x%X, nStatus = 0x%X", pN->nCmd,
            pN->nSubCmd, pN->nStatus);
  CameraBlock* b = pMe->pCamera;
  // A late notification can arrive after a stop or a completion has released the camera.
  if (!b->pCamera) {
    DBGPRINTF("TestACM_CameraNotify: The camera object is NULL.");
    return;
  }
  // Reports about other camera commands are logged above and change nothing; the status values
  // below are read for a start alone.
  if (pN->nCmd != CAM_CMD_START) return;
  switch (pN->nStatus) {
    case 1:
      TestACM_SendStatus(pMe, kEvtStarted);
      break;
    case 2:
      TestACM_SendStatus(pMe, kEvtCompleted);
      // A stop that comes after completion finds no camera and simply reports stopped.
      ReleaseObj(b->pCamera);
      break;
    case 3:
    case 4: {
      ICamera* cam = b->pCamera;
      // The controller may stop the operation inside the status event, which releases b->pCamera.
      // This extra reference keeps cam valid until the resource check has returned.
      ICAMERA_AddRef(cam);
      boolean keep = TestACM_CheckResource(pMe, cam, pN->nStatus == 3 ? kEvtRefused : kEvtPreempted,
                                           kEvtFailure) &&
                     pMe->bResumable;
      ICAMERA_Release(cam);
      // The camera stays only if the resource manager decided and the operation is resumable;
      // otherwise no resumption will need it.
      if (!keep) ReleaseObj(b->pCamera);
      break;
    }
    default:
      break;
  }
}

// Camera calls count as good with -1 as well as SUCCESS; TestACM_CameraStart applies the same test
// to the start itself.
int CameraOk(int r) { return r == SUCCESS || r == -1; }

// Prepares a new camera for operations 1 to 3; answers 0 when it is ready and 1 when a step
// failed. The caller then releases the camera and sends the failure event, so nothing is cleaned
// up here. Operation 2 needs no media data or encoding, just the priority, the callback and the
// sizes.
int TestACM_CameraSetup(TestACMApp* pMe) {
  ICamera* cam = pMe->pCamera->pCamera;
  const uint16_t op = pMe->wOp;
  int r = TestACM_SetPriority(pMe, cam, pMe->dwPriType);
  if (!CameraOk(r)) {
    DBGPRINTF("TestACM: Couldn't set priority of piCamera - nErr = 0x%X", r);
    return 1;
  }
  static char kPic[] = "fs:/~/camerapic.jpg";
  static char kMovie[] = "fs:/~/cameramovie.3gp";
  KivCameraMediaData md = {0, op == 1 ? kPic : kMovie, 0};
  if (op == 1 && !CameraOk(ICAMERA_SetParm(cam, CAM_PARM_MEDIA_DATA, &md, "image/jpeg"))) return 1;
  if (op == 3 && !CameraOk(ICAMERA_SetParm(cam, CAM_PARM_MEDIA_DATA, &md, "3g2"))) return 1;
  r = ICAMERA_RegisterNotify(cam, TestACM_CameraNotify, pMe);
  if (!CameraOk(r)) DBGPRINTF("TestACM: ICAMERA_RegisterNotify returned nErr = 0x%X", r);
  if (op == 1) {
    if (!CameraOk(r = ICAMERA_SetParm(cam, 2, 0x01004005, 0))) {
      DBGPRINTF("TestACM: ICAMERA_SetVideoEncode returned nErr = 0x%X", r);
      return 1;
    }
    if (!CameraOk(r = ICAMERA_SetParm(cam, 20, 0, 0))) {
      DBGPRINTF("TestACM: ICAMERA_SetParm(CAM_PARM_PREVIEW_TYPE) returned nErr = 0x%X", r);
      return 1;
    }
  }
  if (op == 3) {
    if (!CameraOk(r = ICAMERA_SetParm(cam, 2, 0x01005507, 0))) {
      DBGPRINTF("TestACM: ICAMERA_SetVideoEncode returned nErr = 0x%X", r);
      return 1;
    }
    if (!CameraOk(r = ICAMERA_SetParm(cam, 3, 0x01005503, 0))) {
      DBGPRINTF("TestACM: ICAMERA_SetAudioEncode returned nErr = 0x%X", r);
      return 1;
    }
    if (!CameraOk(r = ICAMERA_SetParm(cam, 20, 1, 0))) {
      DBGPRINTF("TestACM: ICAMERA_SetParm(CAM_PARM_PREVIEW_TYPE) returned nErr = 0x%X", r);
      return 1;
    }
    if (!CameraOk(r = ICAMERA_SetParm(cam, 257, 0, 0))) {
      DBGPRINTF("TestACM: ICAMERA_SetQuality returned nErr = 0x%X", r);
      return 1;
    }
  }
  // Operation 3 works at 128 by 96, the other two at 176 by 144; the same size serves for capture
  // and for display.
  KivCameraSize size = op == 3 ? KivCameraSize{128, 96} : KivCameraSize{176, 144};
  if (!CameraOk(r = ICAMERA_SetParm(cam, CAM_PARM_SIZE, &size, 0))) {
    DBGPRINTF("TestACM: ICAMERA_SetSize returned nErr = 0x%X", r);
    return 1;
  }
  if (!CameraOk(r = ICAMERA_SetParm(cam, CAM_PARM_DISPLAY_SIZE, &size, 0))) {
    DBGPRINTF("TestACM: ICAMERA_SetDisplaySize returned nErr = 0x%X", r);
    return 1;
  }
  return 0;
}

// A first start creates and sets up a camera; a resumption goes straight to ICAMERA_Start with the
// one kept. The started event is not sent here: it comes from TestACM_CameraNotify when the camera
// reports status 1.
void TestACM_CameraStart(TestACMApp* pMe) {
  CameraBlock* b = pMe->pCamera;
  if (!pMe->bResuming) {
    ReleaseObj(b->pCamera);  // what an earlier operation left
    int r = ISHELL_CreateInstance(Shell(pMe), 0x01002013, &b->pCamera);
    if (r != SUCCESS || !b->pCamera) {
      b->pCamera = nullptr;
      DBGPRINTF("TestACM: Couldn't create instance of KIVCLSID_CAMERA1 - nErr = 0x%X", r);
      TestACM_SendStatus(pMe, kEvtFailure);
      return;
    }
    if (TestACM_CameraSetup(pMe) != 0) {
      ReleaseObj(b->pCamera);
      TestACM_SendStatus(pMe, kEvtFailure);
      return;
    }
  } else if (!b->pCamera) {
    // A resumption needs the camera kept at the refusal or preemption; without it there is nothing
    // set up to start.
    TestACM_SendStatus(pMe, kEvtFailure);
    return;
  }
  // The start mode is the operation number plus one: 1 gives 2, 2 gives 3 and 3 gives 4.
  int mode = pMe->wOp == 1 ? 2 : pMe->wOp == 2 ? 3 : 4;
  int r = ICAMERA_Start(b->pCamera, mode, 0);
  if (r != SUCCESS && r != -1) {
    DBGPRINTF("TestACM: ICAMERA_Preview/RecordSnapshot/RecordMovie returned nErr = 0x%X", r);
    TestACM_SendStatus(pMe, kEvtFailure);
  }
}

// Also works with no camera left, after completion for example, so the controller still gets its
// stopped event.
void TestACM_CameraStop(TestACMApp* pMe) {
  CameraBlock* b = pMe->pCamera;
  if (b->pCamera) ICAMERA_Stop(b->pCamera);
  ReleaseObj(b->pCamera);
  TestACM_SendStatus(pMe, kEvtStopped);
}

// ------------------------------------------------------------------------------ media

const char* MediaFile(TestACMApp* pMe, uint16_t op) {
  static const char* const kA[] = {"fs:/~/testacma.mp3", "fs:/~/testacma.mid",
                                   "fs:/~/testacma.qcp", "fs:/~/testacma.3g2",
                                   "fs:/~/testacma.vqr", "fs:/~/testacma.wav"};
  static const char* const kB[] = {"fs:/~/testacmb.mp3", "fs:/~/testacmb.mid",
                                   "fs:/~/testacmb.qcp", "fs:/~/testacmb.3g2",
                                   "fs:/~/testacmb.vqr", "fs:/~/testacmb.wav"};
  // Operations 4 to 9 and 10 to 15 share the same six files: 6 and 12 both give index 2, the .qcp
  // file. Numbers from 16 on would run past the tables, so the caller sends those to the record
  // path.
  int i = (op >= 10 ? op - 10 : op - 4);
  return IsA(pMe) ? kA[i] : kB[i];
}

void ReleaseMedia(MediaBlock* b) {
  // Cleared before the references go, so a notification raised during the release is dropped.
  b->bActive = 0;
  ReleaseObj(b->pMedia);
  ReleaseObj(b->pMediaUtil);
}

void TestACM_MediaStopTimer(TestACMApp* pMe);

void TestACM_MediaNotify(void* pUser, KivMediaNotify* pN) {
  auto* pMe = static_cast<TestACMApp*>(pUser);
  if (!pN) return;
  MediaBlock* b = pMe->pMedia;
  DBGPRINTF("TESTACM: Media callback %d: 0x%X", pN->nStatus, pMe->clsOwn);
  // Drops what arrives after a stop, a completion or a failed start, when the medium is gone or no
  // longer of interest.
  if (!b->bActive || !b->pMedia) return;
  const bool playOrRecord = pN->nCmd == MM_CMD_PLAY || pN->nCmd == MM_CMD_RECORD;
  switch (pN->nStatus) {
    case MM_STATUS_START:
      b->bStarted = 1;
      TestACM_SendStatus(pMe, kEvtStarted);
      // The medium is tested again because the controller may have stopped the operation inside
      // the started event just sent.
      if (pN->nCmd == MM_CMD_PLAY && pMe->bResuming && b->pMedia) {
        // A resumed play moves on from where it begins by the ticks counted earlier: with dwTicks
        // at 7 the offset is 7000.
        int r = IMEDIA_Seek(b->pMedia, MM_SEEK_CURRENT, static_cast<int32_t>(b->dwTicks * 1000));
        if (r != SUCCESS) DBGPRINTF("TestACM: Couldn't seek: %d", r);
      }
      break;
    case MM_STATUS_DONE:
      // Other media commands finish with the same status, and their end is not the end of the
      // operation.
      if (!playOrRecord) break;
      TestACM_SendStatus(pMe, kEvtCompleted);
      b->bActive = 0;
      ReleaseObj(b->pMedia);
      break;
    case MM_STATUS_ABORT: {
      if (!playOrRecord) break;
      IMedia* m = b->pMedia;
      // Holds the medium through the status event, in which the controller may stop the operation
      // and release b->pMedia.
      IMEDIA_AddRef(m);
      // An abort after MM_STATUS_START is a preemption, and one before it a refusal. The medium is
      // kept for a resumption only when the resource manager decided and the operation is
      // resumable.
      boolean keep =
          TestACM_CheckResource(pMe, m, b->bStarted ? kEvtPreempted : kEvtRefused, kEvtFailure) &&
          pMe->bResumable;
      IMEDIA_Release(m);
      if (!keep) {
        b->bActive = 0;
        ReleaseObj(b->pMedia);
      }
      break;
    }
    case MM_STATUS_TICK_UPDATE:
      // A resumed play does not add to the count, so dwTicks keeps the value the seek was made
      // from.
      if (pN->nCmd == MM_CMD_PLAY && !pMe->bResuming) b->dwTicks++;
      break;
    default:
      break;
  }
}

// Starts the medium the play or record path prepared (or, on a resumption, the one kept) with
// the operation given; doing names it in the debug line of a good start.
void TestACM_MediaGo(TestACMApp* pMe, int (*start)(IMedia*), const char* doing) {
  MediaBlock* b = pMe->pMedia;
  if (pMe->bResuming && !b->pMedia) {
    DBGPRINTF("TestACM: Cannot resume because piMedia is NULL");
    TestACM_SendStatus(pMe, kEvtFailure);
    return;
  }
  // Active before the call: a start reported inside the call is not dropped.
  b->bActive = 1;
  // Both flags belong to one attempt. A resumed medium may have started before, and an old
  // bStarted would turn a refusal into a preemption.
  b->bStarted = 0;
  b->bStopPending = 0;
  int r = start(b->pMedia);
  if (r != SUCCESS) {
    DBGPRINTF("TESTACM: Failed to start media: 0x%X", pMe->clsOwn);
    b->bActive = 0;
    IMedia* m = b->pMedia;
    // The check sends status events, and a stop made inside one would release b->pMedia while m is
    // still in use.
    IMEDIA_AddRef(m);
    TestACM_CheckResource(pMe, m, kEvtRefused, kEvtFailure);
    IMEDIA_Release(m);
    ReleaseMedia(b);
    return;
  }
  DBGPRINTF("TESTACM: %s media: 0x%X", doing, pMe->clsOwn);
}

// Builds the medium in steps: utility, its priority, medium, its priority, callback, channel
// share. A failing step releases what exists, reports failure and ends there. A resumption skips
// all of this and starts the kept medium.
void TestACM_MediaPlay(TestACMApp* pMe, const char* path) {
  MediaBlock* b = pMe->pMedia;
  if (!pMe->bResuming) {
    ReleaseMedia(b);  // what an earlier operation left
    // A new play begins at the start of its file, so ticks from an earlier operation must not
    // count towards a later seek.
    b->dwTicks = 0;
    int r = ISHELL_CreateInstance(Shell(pMe), KIVCLSID_MEDIAUTIL, &b->pMediaUtil);
    if (r != SUCCESS || !b->pMediaUtil) {
      b->pMediaUtil = nullptr;
      DBGPRINTF("TestACM: Couldn't create instance of IMediaUtil: 0x%X", r);
      TestACM_SendStatus(pMe, kEvtFailure);
      return;
    }
    if ((r = TestACM_SetPriority(pMe, b->pMediaUtil, pMe->dwPriType)) != SUCCESS) {
      DBGPRINTF("TestACM: Couldn't set priority of piMediaUtil: 0x%X", r);
      ReleaseMedia(b);
      TestACM_SendStatus(pMe, kEvtFailure);
      return;
    }
    KivMediaData md = {MMD_FILE_NAME, const_cast<char*>(path), 0};
    r = IMEDIAUTIL_CreateMedia(b->pMediaUtil, &md, &b->pMedia);
    if (r != SUCCESS || !b->pMedia) {
      // Success without an object is treated as a failure, and the debug line should show an error
      // code for it.
      if (r == SUCCESS) r = EFAILED;
      b->pMedia = nullptr;
      DBGPRINTF("TestACM: Couldn't create instance of IMedia from IMediaUtil: 0x%X", r);
      ReleaseMedia(b);
      TestACM_SendStatus(pMe, kEvtFailure);
      return;
    }
    if ((r = TestACM_SetPriority(pMe, b->pMedia, pMe->dwPriType)) != SUCCESS) {
      DBGPRINTF("TestACM: Couldn't set priority of piMedia: 0x%X", r);
      ReleaseMedia(b);
      TestACM_SendStatus(pMe, kEvtFailure);
      return;
    }
    if ((r = IMEDIA_RegisterNotify(b->pMedia, TestACM_MediaNotify, pMe)) != SUCCESS) {
      DBGPRINTF("TestACM: Couldn't register for Media notifications: 0x%X", r);
      ReleaseMedia(b);
      TestACM_SendStatus(pMe, kEvtFailure);
      return;
    }
    if (b->bChannelShare) {
      // Channel sharing is optional here: if it cannot be enabled, the play goes on without it.
      if (IMEDIA_SetMediaParm(b->pMedia, MM_PARM_CHANNELSHARE, 1, 0) != SUCCESS) {
        DBGPRINTF("TestACM: Couldn't enable channel share");
      } else {
        DBGPRINTF("TestACM: Enabled channel share");
      }
    }
    // Its work is done once the medium exists, so a medium kept for a resumption does not hold the
    // utility too.
    ReleaseObj(b->pMediaUtil);
  }
  TestACM_MediaGo(
      pMe, [](IMedia* m) { return IMEDIA_Play(m); }, "Playing");
}

// Creates the medium directly from the class given, without the utility that a play uses, and
// names the file to record into. The recording classes share one file name, so a new recording
// goes to the same place as the last.
void TestACM_MediaRecord(TestACMApp* pMe, KivClsId cls) {
  MediaBlock* b = pMe->pMedia;
  if (!pMe->bResuming) {
    ReleaseMedia(b);  // what an earlier operation left
    static char kRec[] = "media/rec_media";
    KivMediaData md = {MMD_FILE_NAME, kRec, 0};
    int r = ISHELL_CreateInstance(Shell(pMe), cls, &b->pMedia);
    if (r != SUCCESS || !b->pMedia) {
      b->pMedia = nullptr;
      DBGPRINTF("TestACM: Couldn't create instance of IMedia class 0x%X: 0x%X", cls, r);
      TestACM_SendStatus(pMe, kEvtFailure);
      return;
    }
    if ((r = TestACM_SetPriority(pMe, b->pMedia, pMe->dwPriType)) != SUCCESS) {
      DBGPRINTF("TestACM: Couldn't set priority of piMedia: 0x%X", r);
      ReleaseMedia(b);
      TestACM_SendStatus(pMe, kEvtFailure);
      return;
    }
    if ((r = IMEDIA_SetMediaParm(b->pMedia, MM_PARM_MEDIA_DATA, &md, 0)) != SUCCESS) {
      DBGPRINTF("TestACM: Couldn't set media data: 0x%X", r);
      ReleaseMedia(b);
      TestACM_SendStatus(pMe, kEvtFailure);
      return;
    }
    if ((r = IMEDIA_RegisterNotify(b->pMedia, TestACM_MediaNotify, pMe)) != SUCCESS) {
      DBGPRINTF("TestACM: Couldn't register for Media notifications: 0x%X", r);
      ReleaseMedia(b);
      TestACM_SendStatus(pMe, kEvtFailure);
      return;
    }
  }
  TestACM_MediaGo(
      pMe, [](IMedia* m) { return IMEDIA_Record(m); }, "Recording");
}

void TestACM_MediaStart(TestACMApp* pMe) {
  static const KivClsId kRecordClasses[] = {0x01005502, 0x01005501, 0x01005503,
                                            0x01005507, 0x01005504, 0x01005511};
  const uint16_t op = pMe->wOp;
  // Operations 10 to 15 play the files of 4 to 9 with channel sharing; the flag is set again at
  // each start, so it does not carry over.
  pMe->pMedia->bChannelShare = op >= 10 && op <= 15 ? 1 : 0;
  if (op >= 16) {
    // Operation 16 takes index 0 and 21 takes index 5, the last. TestACM_StartOp sends nothing
    // above 21 here, which keeps the index in range.
    TestACM_MediaRecord(pMe, kRecordClasses[op - 16]);
  } else {
    TestACM_MediaPlay(pMe, MediaFile(pMe, op));
  }
}

// Reached from a stop event, from the delay timer and when the applet is freed. A medium that has
// started is stopped at once; one that has not is first given time, and its stopped event follows
// when the timer calls again.
void TestACM_MediaStop(TestACMApp* pMe) {
  MediaBlock* b = pMe->pMedia;
  // From here on notifications are dropped, so a start reported during the wait sends no started
  // event and leaves bStarted at 0. It is bStopPending that lets the second call through.
  b->bActive = 0;
  if (!b->pMedia) {
    // The medium may have gone while a delayed stop was waiting; cancelling keeps the timer from
    // sending a second stopped event.
    ISHELL_CancelTimer(Shell(pMe), TestACM_MediaStopTimer, pMe);
    TestACM_SendStatus(pMe, kEvtStopped);
    return;
  }
  if (!b->bStarted && !b->bStopPending) {
    // The medium gets 2000 ms to start before it is stopped.
    b->bStopPending = 1;
    ISHELL_SetTimer(Shell(pMe), 2000, TestACM_MediaStopTimer, pMe);
    return;
  }
  // A second stop event can get here before the timer does, and the timer must not then stop
  // again.
  ISHELL_CancelTimer(Shell(pMe), TestACM_MediaStopTimer, pMe);
  int r = IMEDIA_Stop(b->pMedia);
  DBGPRINTF("TESTACM: Stopped media (nRet = 0x%X): 0x%X", r, pMe->clsOwn);
  b->bStopPending = 0;
  ReleaseObj(b->pMedia);
  TestACM_SendStatus(pMe, kEvtStopped);
}

void TestACM_MediaStopTimer(TestACMApp* pMe) { TestACM_MediaStop(pMe); }

// ------------------------------------------------------------------------------ sound

void ReleaseSound(SoundBlock* b) {
  ReleaseObj(b->pSound);
  ReleaseObj(b->pObj);
}

void TestACM_SoundNotify(void* pUser, int nCBType, int nStatus) {
  auto* pMe = static_cast<TestACMApp*>(pUser);
  DBGPRINTF("TestACM_SoundNotify: eCBType = 0x%X, eSPStatus = 0x%X", nCBType, nStatus);
  SoundBlock* b = pMe->pSound;
  // Acts on status callbacks only, and only while both references are held, so reports that arrive
  // after a stop are ignored.
  if (nCBType != KIV_SOUND_CB_STATUS || !b->pSound || !b->pObj) return;
  switch (nStatus) {
    case 1:
      b->bStarted = 1;
      TestACM_SendStatus(pMe, kEvtStarted);
      break;
    case 2:
      // The sound object stays after completion; the next start or stop releases it.
      b->bStarted = 0;
      TestACM_SendStatus(pMe, kEvtCompleted);
      break;
    case 3:
    case 4: {
      IAudioObject* obj = b->pObj;
      // Keeps the object through the status event, since a stop made inside it releases both
      // references in the block.
      IAUDIOOBJECT_AddRef(obj);
      boolean keep =
          TestACM_CheckResource(pMe, obj, b->bStarted ? kEvtPreempted : kEvtRefused, kEvtFailure) &&
          pMe->bResumable;
      IAUDIOOBJECT_Release(obj);
      if (!keep) ReleaseSound(b);
      break;
    }
    default:
      break;
  }
}

void TestACM_SoundStart(TestACMApp* pMe) {
  SoundBlock* b = pMe->pSound;
  if (!pMe->bResuming) {
    ReleaseSound(b);  // what an earlier operation left
    // The conditions run in order and each relies on the one before. ReleaseSound copes with a
    // chain that broke halfway, as null pointers are skipped.
    if (ISHELL_CreateInstance(Shell(pMe), KIVCLSID_SOUNDOBJECT, &b->pObj) != SUCCESS || !b->pObj ||
        IAUDIOOBJECT_QueryInterface(b->pObj, KIVCLSID_SOUND, &b->pSound) != SUCCESS || !b->pSound ||
        TestACM_SetPriority(pMe, b->pObj, pMe->dwPriType) != SUCCESS) {
      ReleaseSound(b);
      TestACM_SendStatus(pMe, kEvtFailure);
      return;
    }
    ISOUND_RegisterNotify(b->pSound, TestACM_SoundNotify, pMe);
  } else if (!b->pSound || !b->pObj) {
    ReleaseSound(b);
    TestACM_SendStatus(pMe, kEvtFailure);
    return;
  }
  b->bStarted = 0;
  // Operation 22 plays a tone, 23 a pair of frequencies and 24 vibrates, with 6000 as the duration
  // of each. No result is read here; the outcome reaches the controller through
  // TestACM_SoundNotify.
  if (pMe->wOp == 22) {
    KivSoundToneData tone = {71, 6000};
    ISOUND_PlayTone(b->pSound, tone);
  } else if (pMe->wOp == 23) {
    ISOUND_PlayFreqTone(b->pSound, 400, 800, 6000);
  } else {
    ISOUND_Vibrate(b->pSound, 6000);
  }
}

void TestACM_SoundStop(TestACMApp* pMe) {
  SoundBlock* b = pMe->pSound;
  b->bStarted = 0;
  if (b->pSound) {
    // Vibration has a stop call of its own, so wOp must still be the operation that was started.
    if (pMe->wOp == 24) {
      ISOUND_StopVibrate(b->pSound);
    } else {
      ISOUND_StopTone(b->pSound);
    }
  }
  ReleaseSound(b);
  TestACM_SendStatus(pMe, kEvtStopped);
}

// ------------------------------------------------------------------------------ vocoder

void ReleaseVocoder(VocoderBlock* b) {
  ReleaseObj(b->pVocoder);
  ReleaseObj(b->pObj);
}

// Fills the callbacks of the vocoder configuration that this agent has no use for.
void TestACM_VocoderNothing(void*) {}

// Loops the audio back: each frame read from the input is written to the output with the rate and
// length the read gave.
void TestACM_VocoderHaveData(uint16_t wFrames, void* pUser) {
  auto* pMe = static_cast<TestACMApp*>(pUser);
  VocoderBlock* b = pMe->pVocoder;
  for (uint16_t i = 0; i < wFrames; ++i) {
    // Tested for every frame, because the vocoder may be stopped and released between two of them.
    if (!b->bRunning || !b->pVocoder || !b->pObj) return;
    uint32_t rate = 0;
    // The read gets the length by address and may shorten it, so the full buffer size is set again
    // each time round.
    uint16_t length = kFrameBytes;
    if (IVOCODER_InRead(b->pVocoder, &rate, &length, b->frame) == SUCCESS) {
      IVOCODER_OutWrite(b->pVocoder, rate, length, b->frame);
    }
  }
}

void TestACM_VocoderStop(TestACMApp* pMe);

void TestACM_VocoderTimer(TestACMApp* pMe) {
  // Set before the stop, so that TestACM_VocoderStop tears down without sending stopped; the
  // completed event below is then the single report.
  pMe->pVocoder->bTimerFired = 1;
  TestACM_VocoderStop(pMe);
  TestACM_SendStatus(pMe, kEvtCompleted);
}

// Keeps the vocoder after a refusal that the resource manager decided, for a resumable start.
void VocoderRefused(TestACMApp* pMe) {
  VocoderBlock* b = pMe->pVocoder;
  IAudioObject* obj = b->pObj;
  if (!obj) {
    TestACM_SendStatus(pMe, kEvtFailure);
    return;
  }
  // A stop made inside the refusal event may release the block's references; this one keeps obj
  // usable for the check.
  IAUDIOOBJECT_AddRef(obj);
  boolean keep = TestACM_CheckResource(pMe, obj, kEvtRefused, kEvtFailure) && pMe->bResumable;
  IAUDIOOBJECT_Release(obj);
  if (!keep) ReleaseVocoder(b);
}

void TestACM_VocoderStart(TestACMApp* pMe) {
  VocoderBlock* b = pMe->pVocoder;
  const uint16_t op = pMe->wOp;
  if (!pMe->bResuming) {
    ReleaseVocoder(b);  // what an earlier operation left
    // A sound object used briefly to select the device for the vocoder; it is created last in the
    // chain and released as soon as the device is set.
    ISound* pSettings = nullptr;
    if (ISHELL_CreateInstance(Shell(pMe), KIVCLSID_VOCODER, &b->pObj) != SUCCESS || !b->pObj ||
        TestACM_SetPriority(pMe, b->pObj, pMe->dwPriType) != SUCCESS ||
        IAUDIOOBJECT_QueryInterface(b->pObj, KIVIID_VOCODER, &b->pVocoder) != SUCCESS ||
        !b->pVocoder || ISHELL_CreateInstance(Shell(pMe), KIVCLSID_SOUND, &pSettings) != SUCCESS ||
        !pSettings) {
      ReleaseVocoder(b);
      TestACM_SendStatus(pMe, kEvtFailure);
      return;
    }
    KivSoundInfo info = {8, 1, 2, 0, 0};
    ISOUND_Set(pSettings, &info);
    ISOUND_SetDevice(pSettings);
    ISOUND_Release(pSettings);
  }
  // A resumption configures the kept vocoder again. If none was kept, this part is skipped and the
  // test after it reports the failure.
  if (b->pVocoder) {
    KivVocoderConfig config;
    // Any field not set below is handed over as zero.
    MEMSET(&config, 0, sizeof config);
    config.pUser = pMe;
    config.pfnReady = TestACM_VocoderNothing;
    config.pfnHaveData = TestACM_VocoderHaveData;
    config.pfnNeedData = TestACM_VocoderNothing;
    config.pfnPlayedData = TestACM_VocoderNothing;
    config.dwWatermark = 30;
    config.wOverwrite = 0;
    // Operation 26 gives vocoder 4 with rates 1 to 4 and flags 1; operation 27 gives vocoder 4
    // with rates 3 to 6 and flags 1; operation 28 gives vocoder 7 with rates 3 to 7 and flags 7.
    config.dwVocoder = op == 28 ? 7 : 4;
    config.dwMinRate = op == 26 ? 1 : 3;
    config.dwMaxRate = op == 28 ? 7 : op == 27 ? 6 : 4;
    config.bFlags = op == 28 ? 7 : 1;
    KivVocoderInfo out;
    MEMSET(&out, 0, sizeof out);
    if (IVOCODER_Configure(b->pVocoder, config, &out) != 0) {
      ReleaseVocoder(b);
      TestACM_SendStatus(pMe, kEvtFailure);
      return;
    }
  }
  if (pMe->bResuming && !b->pVocoder) {
    ReleaseVocoder(b);
    TestACM_SendStatus(pMe, kEvtFailure);
    return;
  }
  if (op == 25) {
    // Operation 25 plays for a set time instead of looping frames: 60000 ms at first, 3000 ms when
    // resumed. Both fit in 16 bits, whose limit is 65535.
    uint16_t ms = pMe->bResuming ? 3000 : 60000;
    if (IVOCODER_PlayTimed(b->pVocoder, 2000, 2000, -2500, ms) == SUCCESS) {
      TestACM_SendStatus(pMe, kEvtStarted);
    } else {
      VocoderRefused(pMe);
    }
    return;
  }
  if (IVOCODER_InStart(b->pVocoder) != SUCCESS) {
    VocoderRefused(pMe);
    return;
  }
  if (IVOCODER_OutStart(b->pVocoder) != SUCCESS) {
    // The input is already running, so it is stopped again before the refusal is handled; a
    // resumption then starts both directions anew.
    IVOCODER_InStop(b->pVocoder);
    VocoderRefused(pMe);
    return;
  }
  // TestACM_VocoderHaveData passes frames on only while this is set, and TestACM_VocoderStop tears
  // down only what is running.
  b->bRunning = 1;
  b->bTimerFired = 0;
  TestACM_SendStatus(pMe, kEvtStarted);
  ISHELL_SetTimer(Shell(pMe), 60000, TestACM_VocoderTimer, pMe);
}

void TestACM_VocoderStop(TestACMApp* pMe) {
  VocoderBlock* b = pMe->pVocoder;
  if (b->bRunning && b->pVocoder && b->pObj) {
    // Cleared before the two directions stop, so that a data callback made during the stop leaves
    // at once.
    b->bRunning = 0;
    IVOCODER_InStop(b->pVocoder);
    IVOCODER_OutStop(b->pVocoder);
    ReleaseVocoder(b);
  }
  // The timer path ends here: its timer has already run, and TestACM_VocoderTimer sends completed
  // itself.
  if (b->bTimerFired) {
    b->bTimerFired = 0;
    return;
  }
  ISHELL_CancelTimer(Shell(pMe), TestACM_VocoderTimer, pMe);
  TestACM_SendStatus(pMe, kEvtStopped);
}

// ------------------------------------------------------------------------------ call

void TestACM_CallStart(TestACMApp* pMe) {
  CallBlock* b = pMe->pCall;
  // Whatever an earlier call left goes first, the call before the manager it came from.
  ReleaseObj(b->pCall);
  ReleaseObj(b->pCallMgr);
  if (ISHELL_CreateInstance(Shell(pMe), KIVCLSID_CALLMGR, &b->pCallMgr) != SUCCESS ||
      !b->pCallMgr) {
    b->pCallMgr = nullptr;
    TestACM_SendStatus(pMe, kEvtFailure);
    return;
  }
  static char kNumber[] = "555";
  // The result of the request is reported at once and no callback is registered. A refused call
  // therefore gives the plain failure event, with no resource check, and is not resumed.
  int r = ICALLMGR_Originate(b->pCallMgr, 1, kNumber, nullptr, &b->pCall, nullptr);
  TestACM_SendStatus(pMe, r == SUCCESS ? kEvtStarted : kEvtFailure);
}

void TestACM_CallStop(TestACMApp* pMe) {
  CallBlock* b = pMe->pCall;
  if (b->pCall) {
    int r = ICALL_End(b->pCall);
    // The result 26 is accepted like success. With any other the call object stays in the block,
    // where the next stop tries to end it again and a new start releases it.
    if (r == SUCCESS || r == 26) ReleaseObj(b->pCall);
  }
  ReleaseObj(b->pCallMgr);
  TestACM_SendStatus(pMe, kEvtStopped);
}

// ------------------------------------------------------------------------------ dispatch

void TestACM_StartOp(TestACMApp* pMe) {
  const uint16_t op = pMe->wOp;
  // Picks the family by number. Operation 0 and numbers above 29 match nothing, so such a start
  // sends no status event.
  if (op >= 1 && op <= 3) {
    TestACM_CameraStart(pMe);
  } else if (op >= 4 && op <= 21) {
    TestACM_MediaStart(pMe);
  } else if (op >= 22 && op <= 24) {
    TestACM_SoundStart(pMe);
  } else if (op >= 25 && op <= 28) {
    TestACM_VocoderStart(pMe);
  } else if (op == 29) {
    TestACM_CallStart(pMe);
  }
}

void TestACM_StopOp(TestACMApp* pMe) {
  // Done before the family stops, since a regained resource would otherwise start the operation
  // again.
  TestACM_ClearResourceWatch(pMe);
  const uint16_t op = pMe->wOp;
  // No operation was requested since the applet started, but the controller still gets an answer
  // to its stop.
  if (op == 0) {
    TestACM_SendStatus(pMe, kEvtStopped);
  } else if (op >= 1 && op <= 3) {
    TestACM_CameraStop(pMe);
  } else if (op >= 4 && op <= 21) {
    // A recording stops as a play does.
    TestACM_MediaStop(pMe);
  } else if (op >= 22 && op <= 24) {
    TestACM_SoundStop(pMe);
  } else if (op >= 25 && op <= 28) {
    TestACM_VocoderStop(pMe);
  } else if (op == 29) {
    TestACM_CallStop(pMe);
  }
}

boolean TestACM_HandleEvent(IApplet* pApplet, KivEvent evt, uint16_t wp, KivEventParam dwp) {
  auto* pMe = reinterpret_cast<TestACMApp*>(pApplet);
  if (evt >= kEvtInit && evt <= kEvtCompleted) {
    DBGPRINTF("TestACM: Received event 0x%X, op=0x%X, pri=%d", evt, wp, static_cast<int>(dwp));
  } else {
    // Outside the protocol the long parameter may be a pointer (the start events' arguments):
    // its value differs run to run and tells a reader nothing.
    DBGPRINTF("TestACM: Received event 0x%X, op=0x%X", evt, wp);
  }
  switch (evt) {
    case EVT_APP_START:
    case EVT_APP_START_BACKGROUND: {
      pMe->bShutdown = 0;
      pMe->wOp = 0;
      if (pMe->pSignal) return TRUE;  // a second start keeps the signal it has
      ISignalCBFactory* pFactory = nullptr;
      if (ISHELL_CreateInstance(Shell(pMe), KIVCLSID_SIGNALCBFACTORY, &pFactory) != SUCCESS ||
          !pFactory) {
        return FALSE;
      }
      int r = ISIGNALCBFACTORY_CreateSignal(pFactory, TestACM_OnResourceRegained, pMe,
                                            &pMe->pSignal, &pMe->pSignalCtl);
      // The factory is needed only for the creation; the signal and its control are held until the
      // applet is freed.
      ISIGNALCBFACTORY_Release(pFactory);
      return r == SUCCESS && pMe->pSignal ? TRUE : FALSE;
    }
    case EVT_APP_STOP:
      // The stop is agreed to only after the controller has sent kEvtShutdown.
      return pMe->bShutdown ? TRUE : FALSE;
    case kEvtInit:
      return TRUE;
    case kEvtStart:
    case kEvtStartResumable:
      // The short parameter carries the operation and the long one its priority type. Both are
      // stored because a resumption runs later, with no event to read them from.
      pMe->wOp = wp;
      pMe->dwPriType = static_cast<uint32_t>(dwp);
      pMe->bResumable = evt == kEvtStartResumable ? 1 : 0;
      // A new request must build new objects, even when the previous operation had been resumed.
      pMe->bResuming = 0;
      TestACM_StartOp(pMe);
      // TRUE means that the request was taken; whether the operation started is told by the status
      // events.
      return TRUE;
    case kEvtStop:
      TestACM_StopOp(pMe);
      return TRUE;
    case kEvtShutdown:
      // Silences the status events and allows EVT_APP_STOP; a running operation is stopped later,
      // when the applet is freed.
      pMe->bShutdown = 1;
      return TRUE;
    default:
      return FALSE;
  }
}

void TestACM_FreeAppData(IApplet* pApplet) {
  auto* pMe = reinterpret_cast<TestACMApp*>(pApplet);
  // Set first, so that the stop below sends no status events from an applet on its way out.
  pMe->bShutdown = 1;
  // The family stops use their blocks without testing them, so they run only if all five exist;
  // TestACM_New may release an applet for which some could not be had.
  if (pMe->pCamera && pMe->pMedia && pMe->pSound && pMe->pVocoder && pMe->pCall) {
    TestACM_StopOp(pMe);
  }
  // The stop above may just have set the 2000 ms timer for a medium that had not started. Left
  // running, it would call back into freed memory.
  ISHELL_CancelTimer(Shell(pMe), TestACM_MediaStopTimer, pMe);
  ISHELL_CancelTimer(Shell(pMe), TestACM_VocoderTimer, pMe);
  if (pMe->pCamera) {
    // The family stop reaches only the family of wOp, so every block is emptied here before it is
    // freed.
    ReleaseObj(pMe->pCamera->pCamera);
    FREE(pMe->pCamera);
  }
  if (pMe->pMedia) {
    ReleaseMedia(pMe->pMedia);
    FREE(pMe->pMedia);
  }
  if (pMe->pSound) {
    ReleaseSound(pMe->pSound);
    FREE(pMe->pSound);
  }
  if (pMe->pVocoder) {
    ReleaseVocoder(pMe->pVocoder);
    FREE(pMe->pVocoder);
  }
  if (pMe->pCall) {
    ReleaseObj(pMe->pCall->pCall);
    ReleaseObj(pMe->pCall->pCallMgr);
    FREE(pMe->pCall);
  }
  pMe->pCamera = nullptr;
  pMe->pMedia = nullptr;
  pMe->pSound = nullptr;
  pMe->pVocoder = nullptr;
  pMe->pCall = nullptr;
  // Still set if the stop above was skipped; otherwise TestACM_ClearResourceWatch has already
  // cleared it.
  ReleaseObj(pMe->pWatched);
  ReleaseObj(pMe->pSignalCtl);
  ReleaseObj(pMe->pSignal);
}

}  // namespace

int TestACM_New(KivClsId cls, IShell* pIShell, IModule* pIModule, void** ppObj) {
  if (cls != kAgentAClass && cls != kAgentBClass) return EUNSUPPORTED;
  IApplet* pApplet = nullptr;
  if (!KivApplet_New(static_cast<int16_t>(sizeof(TestACMApp)), cls, pIShell, pIModule, &pApplet,
                     TestACM_HandleEvent, TestACM_FreeAppData)) {
    return EFAILED;
  }
  auto* pMe = reinterpret_cast<TestACMApp*>(pApplet);
  pMe->clsOwn = cls;
  pMe->clsReply = kAppClass;
  pMe->wOp = 0;
  pMe->bShutdown = 0;
  // The first start releases whatever the block's pointers hold, and nothing here fills them, so
  // the blocks have to come zeroed from MALLOC.
  pMe->pCamera = static_cast<CameraBlock*>(MALLOC(sizeof(CameraBlock)));
  pMe->pMedia = static_cast<MediaBlock*>(MALLOC(sizeof(MediaBlock)));
  pMe->pSound = static_cast<SoundBlock*>(MALLOC(sizeof(SoundBlock)));
  pMe->pVocoder = static_cast<VocoderBlock*>(MALLOC(sizeof(VocoderBlock)));
  pMe->pCall = static_cast<CallBlock*>(MALLOC(sizeof(CallBlock)));
  if (!pMe->pCamera || !pMe->pMedia || !pMe->pSound || !pMe->pVocoder || !pMe->pCall) {
    // A family block that cannot be had: no agent at all.
    IAPPLET_Release(pApplet);
    // The applet has just been released, so the caller must not be left with a pointer to it.
    if (ppObj) *ppObj = nullptr;
    return ENOMEMORY;
  }
  *ppObj = pApplet;
  return SUCCESS;
}
