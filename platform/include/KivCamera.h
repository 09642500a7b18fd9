/* The platform camera (ICamera): classes 0x01002013 and, from platform 3.1.3 on, 0x0102C694 to
 * 0x0102C696. A camera is driven by modes (READY, PREVIEW, SNAPSHOT, MOVIE) and reports what it
 * does through the callback given to ICAMERA_RegisterNotify, one KivCameraNotify per event.
 *
 * Parameter words. ICAMERA_SetParm takes two pointer-sized words; ICAMERA_GetParm takes two
 * pointers to pointer-sized words. Per parameter (p1, p2):
 *   CAM_PARM_MEDIA_DATA        set: KivCameraMediaData*, MIME text | get: the record is copied to
 *                              (KivCameraMediaData*)p1
 *   CAM_PARM_SIZE, _DISPLAY_SIZE  set: KivCameraSize* | get: copied to (KivCameraSize*)p1
 *   CAM_PARM_MODE              get: *p1 = mode, *p2 = paused flag (0 or 1)
 *   CAM_PARM_LCD_DIRECT_ACCESS set: on/off, KivCameraDamRecord* (0 when switching off) | get:
 *                              *p1 = on/off, the record copied to (KivCameraDamRecord*)p2
 *   CAM_PARM_IS_SUPPORT        get: p1 carries the parameter id as a value, *p2 = 1 or 0
 *   CAM_PARM_FRAME_BY_INDEX    get: p1 carries the frame index as a value, p2 is an IBmp** out
 *   CAM_PARM_ENCODE_BY_INDEX   set: the frame index
 *   CAM_PARM_VIDEO_ENCODE_LIST, CAM_PARM_AUDIO_ENCODE_LIST
 *                              get: *p1 = the camera's list of class IDs, ended by 0
 *   CAM_PARM_PIXEL_COUNT       get: copied to (KivCameraSize*)p1
 *   CAM_PARM_GPSINFO (44 bytes), CAM_PARM_EXIF_IFDTAG, CAM_PARM_THUMBNAIL_INFO (16 bytes),
 *   CAM_PARM_SENSOR_INFO (88 bytes), CAM_PARM_PREVIEW_FPS (20 bytes: minimum, maximum, ...),
 *   CAM_PARM_EXPOSURE_COMP (20 bytes, the value in the fifth word)
 *                              set: a pointer to the record | get: the record copied to p1
 *   CAM_PARM_FOCUS_RECT        set: KivRect*, record | get: KivRect and a 20-byte record
 *   other value parameters     set: the value | get: *p1 = the value; parameters with a range
 *                              also fill a KivParmInfo at p2 when it is given
 * A set may answer CAM_PENDING: the result then comes as a notification of command
 * CAM_CMD_SETPARM whose sub-command is the parameter id. C-compatible. */
#ifndef KIV_CAMERA_H
#define KIV_CAMERA_H

#include "KivBitmap.h"
#include "KivTypes.h"

KIV_BEGIN_C

#define KIVCLSID_CAMERA 0x01002013u
#define KIVCLSID_CAMERA2 0x0102C694u
#define KIVCLSID_CAMERA3 0x0102C695u
#define KIVCLSID_CAMERA4 0x0102C696u

/* Result: the answer follows as a notification. */
#define CAM_PENDING (-1)

/* Modes: the first value of CAM_PARM_MODE and the mode ICAMERA_Start takes. */
#define CAM_MODE_READY 1
#define CAM_MODE_PREVIEW 2
#define CAM_MODE_SNAPSHOT 3
#define CAM_MODE_MOVIE 4

/* Notification commands. */
#define CAM_CMD_SETPARM 1
#define CAM_CMD_GETPARM 2
#define CAM_CMD_START 3 /* nSubCmd: the mode started */
#define CAM_CMD_ENCODESNAPSHOT 4

/* Notification statuses. */
#define CAM_STATUS_START 1
#define CAM_STATUS_DONE 2
#define CAM_STATUS_FAIL 3
#define CAM_STATUS_ABORT 4
#define CAM_STATUS_FRAME 5
#define CAM_STATUS_PAUSE 6
#define CAM_STATUS_RESUME 7
#define CAM_STATUS_SPACE_ERROR 10
#define CAM_STATUS_IO_ERROR 12

/* Parameter ids (16-bit). */
#define CAM_PARM_MEDIA_DATA 1
#define CAM_PARM_VIDEO_ENCODE 2
#define CAM_PARM_AUDIO_ENCODE 3
#define CAM_PARM_SIZE 4
#define CAM_PARM_DISPLAY_SIZE 5
#define CAM_PARM_DEFER_ENCODE 6
#define CAM_PARM_MODE 7
#define CAM_PARM_IS_SUPPORT 8
#define CAM_PARM_IS_MOVIE 9
#define CAM_PARM_PIXEL_COUNT 10
#define CAM_PARM_VIDEO_ENCODE_LIST 11
#define CAM_PARM_AUDIO_ENCODE_LIST 12
#define CAM_PARM_SIZE_LIST 13
#define CAM_PARM_DISPLAY_SIZE_LIST 14
#define CAM_PARM_FPS_LIST 15
#define CAM_PARM_OVERLAY 16
#define CAM_PARM_GPSINFO 17
#define CAM_PARM_EXIF_IFDTAG 18
#define CAM_PARM_LCD_DIRECT_ACCESS 19
#define CAM_PARM_PREVIEW_TYPE 20
#define CAM_PARM_THUMBNAIL_INFO 21
#define CAM_PARM_SENSOR_INFO 22
#define CAM_PARM_PREVIEW_FPS 23
#define CAM_PARM_FRAME_TIMESTAMP 24
#define CAM_PARM_ENCODE_BY_INDEX 26
#define CAM_PARM_FRAME_BY_INDEX 27
#define CAM_PARM_MULTISHOT_SUPPORT 28
#define CAM_PARM_QUALITY 257
#define CAM_PARM_FPS 258
#define CAM_PARM_CONTRAST 259
#define CAM_PARM_BRIGHTNESS 260
#define CAM_PARM_SHARPNESS 261
#define CAM_PARM_ZOOM 262
#define CAM_PARM_ROTATE_PREVIEW 263
#define CAM_PARM_ROTATE_ENCODE 264
#define CAM_PARM_EXPOSURE 265
#define CAM_PARM_WHITE_BALANCE 266
#define CAM_PARM_EFFECT 267
#define CAM_PARM_FLASH 268
#define CAM_PARM_RED_EYE_REDUCTION 269
#define CAM_PARM_REFLECT 270
#define CAM_PARM_FILE_SIZE 271
#define CAM_PARM_NIGHTSHOT_MODE 272
#define CAM_PARM_ANTIBANDING 273
#define CAM_PARM_FOCUS 274
#define CAM_PARM_FOCUS_RECT 275
#define CAM_PARM_BITRATE 276
#define CAM_PARM_FADE 277
#define CAM_PARM_EXPOSURE_METERING 378
#define CAM_PARM_EXPOSURE_COMP 379
#define CAM_PARM_ISO 380
#define CAM_PARM_APERTURE 381
#define CAM_PARM_SHUTTER_SPEED 382
#define CAM_PARM_DEBLUR 383
#define CAM_PARM_LUMA_ADAPTATION 384
#define CAM_PARM_FLASH_CTL 385
#define CAM_PARM_AF_INFO 386
#define CAM_PARM_BESTSHOT 387

/* Kinds of the media-data record. */
#define CAM_MEDIADATA_FILE 0
#define CAM_MEDIADATA_BUFFER 1

/* The value of CAM_PARM_MEDIA_DATA: a file name (kind 0, size 0) or a memory buffer (kind 1,
 * its size). */
typedef struct KivCameraMediaData {
  uint32_t nKind;
  void* pData;
  uint32_t dwSize;
} KivCameraMediaData;

/* Width and height, as CAM_PARM_SIZE and CAM_PARM_DISPLAY_SIZE take them. */
typedef struct KivCameraSize {
  int32_t cx;
  int32_t cy;
} KivCameraSize;
#if UINTPTR_MAX == 0xFFFFFFFFu
#ifdef __cplusplus
static_assert(sizeof(KivCameraSize) == 8, "a size record is 8 bytes");
#endif
#endif

/* The second value of CAM_PARM_LCD_DIRECT_ACCESS: where the camera draws its preview. */
typedef struct KivCameraDamRecord {
  int32_t x;
  int32_t y;
} KivCameraDamRecord;
#if UINTPTR_MAX == 0xFFFFFFFFu
#ifdef __cplusplus
static_assert(sizeof(KivCameraDamRecord) == 8, "the direct-access record is 8 bytes");
#endif
#endif

/* What ICAMERA_Start takes for a multishot (CAM_MODE_SNAPSHOT): shots and interval in ms. */
typedef struct KivMultishotParm {
  int32_t nCount;
  int32_t nInterval;
} KivMultishotParm;

/* The range of a parameter, the second value of a get for parameters that have one. */
typedef struct KivParmInfo {
  int32_t nMin;
  int32_t nMax;
  int32_t nStep;
  int32_t nDefault;
  int32_t nCurrent;
} KivParmInfo;
#if UINTPTR_MAX == 0xFFFFFFFFu
#ifdef __cplusplus
static_assert(sizeof(KivParmInfo) == 20, "a parameter range record is 20 bytes");
#endif
#endif

typedef struct ICamera ICamera;

/* One event of the camera. pData carries a value: a frame's index, the shots of a multishot, the
 * bytes encoded, an encoding error. */
typedef struct KivCameraNotify {
  ICamera* pCam;
  uint16_t nCmd;
  uint16_t nSubCmd;
  uint16_t nStatus;
  uint16_t wReserved;
  void* pData;
  uint32_t dwSize;
} KivCameraNotify;

#if UINTPTR_MAX == 0xFFFFFFFFu
#ifdef __cplusplus
static_assert(sizeof(KivCameraNotify) == 20, "a camera notification is 20 bytes on the platform");
static_assert(sizeof(KivCameraMediaData) == 12, "a media-data record is 12 bytes on the platform");
#endif
#endif

typedef void (*PFNCAMERANOTIFY)(void* pUser, KivCameraNotify* pNotify);

/* Calling context and results, per operation (a notification "from the loop" runs in a later
 * turn of the applet's event loop, never inside the call that caused it; the record it points to
 * is the camera's and is valid only during the callback):
 * - RegisterNotify: SUCCESS; the camera keeps one callback, a new one replaces it.
 * - SetParm: SUCCESS (applied inside the call), CAM_PENDING (accepted; the result comes from the
 *   loop as a CAM_CMD_SETPARM notification whose nSubCmd is the parameter, DONE or FAIL),
 *   EBADPARM (a NULL or empty media name or buffer, a size not positive, a read-only parameter,
 *   an index out of range), EBADSTATE (direct LCD access switched while not READY),
 *   EUNSUPPORTED (a parameter the camera does not have). A failed set changes nothing.
 * - GetParm: SUCCESS with the outputs filled; EBADPARM (a NULL output), EFAILED (media data never
 *   set), EUNSUPPORTED (unknown parameter); the outputs are untouched on failure. Lists read
 *   through CAM_PARM_*_LIST belong to the camera: do not write or free them.
 * - Start: SUCCESS when the mode starts (or its refusal follows: a START notification with
 *   CAM_STATUS_FAIL); EBADPARM (unknown mode, a negative multishot count or interval), EBADSTATE
 *   (not READY; a single snapshot with no media data set). Everything else arrives from the loop:
 *   CAM_STATUS_START first, then frames (CAM_STATUS_FRAME, not while paused or with direct LCD
 *   access on), then CAM_STATUS_DONE back in READY (a snapshot: when captured; then
 *   CAM_CMD_ENCODESNAPSHOT DONE with the byte count once written, or CAM_STATUS_SPACE_ERROR /
 *   CAM_STATUS_IO_ERROR). Losing the audio resource later aborts the mode (CAM_STATUS_ABORT).
 * - Stop: SUCCESS (also in READY); a preview or movie then reports DONE (a movie's file is
 *   written first), a running capture ABORT, both from the loop.
 * - Pause: SUCCESS in a running preview or movie, then PAUSE / RESUME from the loop; EBADSTATE
 *   when not previewing or recording, or already paused (resumed).
 * - GetFrame: SUCCESS and a frame the caller releases (the current frame during a preview or
 *   movie, else the last captured picture); EBADPARM (NULL out), EBADSTATE (no frame: *ppFrame
 *   is NULL).
 * - EncodeSnapshot: SUCCESS when a captured picture waits for its deferred encoding (its
 *   CAM_CMD_ENCODESNAPSHOT notification follows from the loop); EFAILED otherwise (not READY,
 *   nothing captured, after a multishot). */
typedef struct ICameraVtbl {
  uint32_t (*AddRef)(ICamera* po);
  uint32_t (*Release)(ICamera* po);
  int (*QueryInterface)(ICamera* po, KivClsId id, void** ppo);
  /* A NULL callback removes the registration. */
  int (*RegisterNotify)(ICamera* po, PFNCAMERANOTIFY pfn, void* pUser);
  int (*SetParm)(ICamera* po, int16_t nParmID, intptr_t p1, intptr_t p2);
  int (*GetParm)(ICamera* po, int16_t nParmID, intptr_t* pP1, intptr_t* pP2);
  /* CAM_MODE_PREVIEW, CAM_MODE_SNAPSHOT (dwParam: 0 or a KivMultishotParm*), CAM_MODE_MOVIE
   * (dwParam 1: postcard). */
  int (*Start)(ICamera* po, int16_t nMode, intptr_t dwParam);
  int (*Stop)(ICamera* po);
  /* bPause 1 pauses, 0 resumes. */
  int (*Pause)(ICamera* po, boolean bPause);
  /* The frame of the running preview or movie, or the snapshot captured; the caller releases it. */
  int (*GetFrame)(ICamera* po, IBmp** ppFrame);
  int (*EncodeSnapshot)(ICamera* po);
} ICameraVtbl;

struct ICamera {
  const ICameraVtbl* pvt;
};

#define ICAMERA_AddRef(p) ((p)->pvt->AddRef(p))
#define ICAMERA_Release(p) ((p)->pvt->Release(p))
#define ICAMERA_QueryInterface(p, id, pp) ((p)->pvt->QueryInterface((p), (id), (void**)(pp)))
#define ICAMERA_RegisterNotify(p, fn, u) ((p)->pvt->RegisterNotify((p), (fn), (u)))
#define ICAMERA_SetParm(p, id, p1, p2) \
  ((p)->pvt->SetParm((p), (int16_t)(id), (intptr_t)(p1), (intptr_t)(p2)))
#define ICAMERA_GetParm(p, id, pp1, pp2) \
  ((p)->pvt->GetParm((p), (int16_t)(id), (intptr_t*)(void*)(pp1), (intptr_t*)(void*)(pp2)))
/* A value handed to ICAMERA_GetParm in place of the first out pointer (CAM_PARM_IS_SUPPORT's
 * parameter id, CAM_PARM_FRAME_BY_INDEX's index). */
#define CAM_PARM_VALUE(v) ((void*)(intptr_t)(v))
#define ICAMERA_Start(p, m, dw) ((p)->pvt->Start((p), (int16_t)(m), (intptr_t)(dw)))
#define ICAMERA_Stop(p) ((p)->pvt->Stop(p))
#define ICAMERA_Pause(p, b) ((p)->pvt->Pause((p), (boolean)(b)))
#define ICAMERA_Resume(p) ((p)->pvt->Pause((p), 0))
#define ICAMERA_GetFrame(p, pp) ((p)->pvt->GetFrame((p), (pp)))
#define ICAMERA_EncodeSnapshot(p) ((p)->pvt->EncodeSnapshot(p))

#define ICAMERA_Preview(p) ICAMERA_Start((p), CAM_MODE_PREVIEW, 0)
#define ICAMERA_RecordSnapshot(p) ICAMERA_Start((p), CAM_MODE_SNAPSHOT, 0)
#define ICAMERA_RecordMultiShot(p, shot) ICAMERA_Start((p), CAM_MODE_SNAPSHOT, (shot))
#define ICAMERA_RecordMovie(p) ICAMERA_Start((p), CAM_MODE_MOVIE, 0)
#define ICAMERA_RecordMoviePostcard(p) ICAMERA_Start((p), CAM_MODE_MOVIE, 1)
#define ICAMERA_SetMediaData(p, pmd, mime) ICAMERA_SetParm((p), CAM_PARM_MEDIA_DATA, (pmd), (mime))
#define ICAMERA_SetSize(p, psz) ICAMERA_SetParm((p), CAM_PARM_SIZE, (psz), 0)
#define ICAMERA_SetDisplaySize(p, psz) ICAMERA_SetParm((p), CAM_PARM_DISPLAY_SIZE, (psz), 0)
#define ICAMERA_GetMode(p, pm, pb) ICAMERA_GetParm((p), CAM_PARM_MODE, (pm), (pb))

KIV_END_C

#endif
