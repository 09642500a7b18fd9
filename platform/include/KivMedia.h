/* Media playback and recording (IMedia), the media utility (IMediaUtil) and their records.
 *
 * A media object is made by ISHELL_CreateInstance of a handler class (ISHELL_GetMimeHandler with
 * base class KIVCLSID_MEDIA and a type "audio/EXT" or "video/EXT" names it). Its data is set with
 * parameter MM_PARM_MEDIA_DATA; it then plays or records, and reports through the notify function
 * given to IMEDIA_RegisterNotify, always from the event loop. C-compatible. */
#ifndef KIV_MEDIA_H
#define KIV_MEDIA_H

#include "KivBitmap.h"
#include "KivShell.h"
#include "KivTypes.h"

/* Base class of the media MIME handlers. */
#define KIVCLSID_MEDIA 0x01005500u

/* Handler classes. */
#define KIVCLSID_MEDIAMP3 0x01005502u
#define KIVCLSID_MEDIAAWB 0x01005503u /* takes a format (MM_PARM_FORMAT) for a stream source */
#define KIVCLSID_MEDIAVQR 0x01005504u
#define KIVCLSID_MEDIAMPEG4 0x01005507u /* audio-and-video clips */
#define KIVCLSID_MEDIAWAV 0x0100550Au
#define KIVCLSID_MEDIAAAC 0x0100550Bu
#define KIVCLSID_MEDIASPF 0x0100550Cu
#define KIVCLSID_MEDIAPCM 0x01005511u
#define KIVCLSID_MEDIAWMA 0x0108D5F5u
#define KIVCLSID_MEDIAMIDI 0x01005501u
#define KIVCLSID_MEDIAQCP KIVCLSID_MEDIAAWB /* QCP files play on the same handler */

/* The media utility. */
#define KIVCLSID_MEDIAUTIL 0x0100550Du

/* Kinds of media data (KivMediaData.clsData) besides a source object's class. */
#define MMD_FILE_NAME 0
#define MMD_BUFFER 1
#define KIVCLSID_SOURCE_DATA 0x01001012u /* pData is an ISource */

/* States (IMEDIA_GetState). */
#define MM_STATE_IDLE 1
#define MM_STATE_READY 2
#define MM_STATE_PLAY 3
#define MM_STATE_RECORD 4
#define MM_STATE_PLAY_PAUSE 5
#define MM_STATE_RECORD_PAUSE 6

/* Commands of a notification. */
#define MM_CMD_SETMEDIAPARM 2
#define MM_CMD_GETMEDIAPARM 3
#define MM_CMD_PLAY 4
#define MM_CMD_RECORD 5
#define MM_CMD_GETTOTALTIME 6

/* Statuses of a notification. */
#define MM_STATUS_START 1
#define MM_STATUS_DONE 2
#define MM_STATUS_ABORT 3
#define MM_STATUS_TICK_UPDATE 5
#define MM_STATUS_SEEK 7
#define MM_STATUS_PAUSE 9
#define MM_STATUS_PAUSE_FAIL 10
#define MM_STATUS_RESUME 11
#define MM_STATUS_RESUME_FAIL 12
#define MM_STATUS_SPACE_ERROR 15
#define MM_STATUS_FRAME 17
#define MM_STATUS_AUDIOSYNC 18

/* Parameters (IMEDIA_SetMediaParm / IMEDIA_GetMediaParm). What p1 and p2 carry:
 *   MEDIA_DATA   set: p1 KivMediaData* (p2 0) or KivMediaDataEx* (p2 the count, 1)
 *   VOLUME       set: p1 0-100; get: p1 uint32_t*
 *   MUTE         set: p1 1 or 0; get: p1 uint32_t*
 *   TEMPO, TUNE, PAN  set: p1 the value; get: p1 uint32_t*
 *   TICK_TIME    set: p1 milliseconds between ticks
 *   RECT         set and get: p1 KivMediaRect*
 *   CLSID        get: p1 KivClsId*
 *   CAPS         get: p1 uint32_t* (MM_CAPABILITY_ bits)
 *   ENABLE       set: p1 the enabled capabilities; get: p1 uint32_t*
 *   CHANNELSHARE set: p1 1 or 0
 *   FRAME        set: p1 TRUE/FALSE (frame callback on); get: p1 IBmp** (the current frame,
 *                owned by the caller) or, with p1 NULL, p2 boolean* (whether the callback is on)
 *   AUDIOSYNC    set: p1 on, p2 the period in milliseconds
 *   NOTES        set: p1 the number of polyphony notes (negative: EFAILED); get: p1 int32_t*
 *   FORMAT       set: p1 the format of a stream source
 * SetMediaParm answers MM_PENDING when the change completes later with a notification. */
#define MM_PARM_MEDIA_DATA 1
#define MM_PARM_VOLUME 4
#define MM_PARM_MUTE 5
#define MM_PARM_TEMPO 6
#define MM_PARM_TUNE 7
#define MM_PARM_PAN 8
#define MM_PARM_TICK_TIME 9
#define MM_PARM_RECT 10
#define MM_PARM_CLSID 13
#define MM_PARM_CAPS 14
#define MM_PARM_ENABLE 15
#define MM_PARM_CHANNELSHARE 16
#define MM_PARM_FRAME 17
#define MM_PARM_AUDIOSYNC 23
#define MM_PARM_NOTES 24
#define MM_PARM_FORMAT 256

#define MM_CAPABILITY_AUDIO 0x1u
#define MM_CAPABILITY_VIDEO 0x2u
#define MM_CAPABILITY_TEXT 0x4u

#define MM_PENDING (-2)

/* Seek modes. */
#define MM_SEEK_START 0
#define MM_SEEK_END 1
#define MM_SEEK_CURRENT 2

typedef struct IMedia IMedia;

/* The data of a media: a file name, a memory buffer or a source object. */
typedef struct KivMediaData {
  KivClsId clsData; /* MMD_FILE_NAME, MMD_BUFFER or KIVCLSID_SOURCE_DATA */
  void* pData;
  uint32_t dwSize;
} KivMediaData;

#define MMD_FLAG_RAW 0x1u

typedef struct KivMediaDataEx {
  KivClsId clsData;
  void* pData;
  uint32_t dwSize;
  uint32_t dwStructSize; /* sizeof the record on the platform: 36 */
  uint32_t dwCaps;       /* the capabilities to enable (0: all) */
  uint32_t dwFlags;      /* MMD_FLAG_RAW: a raw stream described by the format data */
  void* pFormat;         /* the format data */
  uint32_t dwFormatSize;
  uint32_t dwReserved;
} KivMediaDataEx;

typedef struct KivMediaRect {
  int16_t x;
  int16_t y;
  int16_t dx;
  int16_t dy;
} KivMediaRect;

/* The record a notification hands over. */
typedef struct KivMediaNotify {
  KivClsId clsMedia;
  IMedia* pIMedia;
  int32_t nCmd;
  int32_t nSubCmd;
  int32_t nStatus;
  void* pCmdData; /* a value or a pointer, by command and status */
  uint32_t dwSize;
} KivMediaNotify;

/* What an MM_STATUS_AUDIOSYNC notification carries in pCmdData. */
typedef struct KivMediaAudioSync {
  uint32_t dwTimeStamp; /* milliseconds played */
  uint32_t dwReserved;
  KIV_ALIGN8 uint64_t qwSamples; /* samples played */
} KivMediaAudioSync;

#if UINTPTR_MAX == 0xFFFFFFFFu
#ifdef __cplusplus
static_assert(sizeof(KivMediaData) == 12, "a media data record is 12 bytes on the platform");
static_assert(sizeof(KivMediaDataEx) == 36, "an extended media data record is 36 bytes");
static_assert(sizeof(KivMediaNotify) == 28, "a media notification is 28 bytes on the platform");
static_assert(sizeof(KivMediaAudioSync) == 16 && alignof(KivMediaAudioSync) == 8,
              "an AudioSync record is 16 bytes, its sample count 8-aligned");
#endif
#endif

typedef void (*PFNMEDIANOTIFY)(void* pUser, KivMediaNotify* pNotify);

/* Calling context and results, per operation (a notification "from the loop" runs in a later
 * turn of the applet's event loop, never inside the call that caused it; the record and its
 * pCmdData belong to the media and are valid only during the callback). A call in a state that
 * does not take it answers EBADSTATE and changes nothing.
 * - RegisterNotify: SUCCESS (one callback, a new one replaces it; NULL removes it), EBADSTATE in
 *   MM_STATE_IDLE (no data set yet).
 * - SetMediaParm: SUCCESS (applied inside the call), MM_PENDING (under way: an MM_CMD_SETMEDIAPARM
 *   notification from the loop ends it), EBADPARM (a NULL or empty name, buffer or source, a
 *   volume outside 0-100, a tick time not positive), EBADSTATE (MEDIA_DATA after the first),
 *   EUNSUPPORTED (unknown parameter; FRAME of a media without pictures), EFAILED (NOTES below 0).
 *   The data's file is opened at Play, where a missing one answers EFILENOEXISTS.
 * - GetMediaParm: SUCCESS with the outputs filled, EBADPARM (NULL output), EUNSUPPORTED, or
 *   MM_PENDING (the value comes as MM_CMD_GETMEDIAPARM from the loop). A frame read through
 *   FRAME belongs to the caller, who releases it.
 * - Play: SUCCESS in READY, then from the loop MM_STATUS_START, a TICK_UPDATE every tick time,
 *   DONE at the end (or ABORT when another media takes the channel, or the audio resource is
 *   refused or lost); EFILENOEXISTS (missing file, a folder), EFAILED (data that does not play).
 * - Record: SUCCESS in READY with a file name, then START from the loop; the file is written when
 *   the recording ends. EUNSUPPORTED for data that is not a file name, EFILENOEXISTS (a folder).
 * - Stop: SUCCESS while playing, recording or paused; DONE follows from the loop, state READY.
 * - Seek: SUCCESS while playing or paused in playback; SEEK then RESUME follow with the new
 *   position (ms, clamped to the media).
 * - Pause / Resume: SUCCESS while playing or recording (paused); PAUSE / RESUME follow with the
 *   position.
 * - GetTotalTime: SUCCESS in READY; the total comes as MM_CMD_GETTOTALTIME DONE from the loop.
 * - GetState: the MM_STATE_ value; *pbStateChanging (when given) TRUE while a change is under
 *   way. */
typedef struct IMediaVtbl {
  uint32_t (*AddRef)(IMedia* po);
  uint32_t (*Release)(IMedia* po);
  int (*QueryInterface)(IMedia* po, KivClsId id, void** ppo);
  int (*RegisterNotify)(IMedia* po, PFNMEDIANOTIFY pfn, void* pUser);
  int (*SetMediaParm)(IMedia* po, int nParm, intptr_t p1, intptr_t p2); /* slot 4 */
  int (*GetMediaParm)(IMedia* po, int nParm, void* p1, void* p2);       /* slot 5 */
  int (*Play)(IMedia* po);
  int (*Record)(IMedia* po);
  int (*Stop)(IMedia* po);
  int (*Seek)(IMedia* po, int nMode, int32_t nMs);
  int (*Pause)(IMedia* po);
  int (*Resume)(IMedia* po);
  int (*GetTotalTime)(IMedia* po); /* the answer comes as MM_CMD_GETTOTALTIME */
  int (*GetState)(IMedia* po, boolean* pbStateChanging);
} IMediaVtbl;

struct IMedia {
  const IMediaVtbl* pvt;
};

#define IMEDIA_AddRef(p) ((p)->pvt->AddRef(p))
#define IMEDIA_Release(p) ((p)->pvt->Release(p))
#define IMEDIA_QueryInterface(p, id, pp) ((p)->pvt->QueryInterface((p), (id), (void**)(pp)))
#define IMEDIA_RegisterNotify(p, fn, u) ((p)->pvt->RegisterNotify((p), (fn), (u)))
#define IMEDIA_SetMediaParm(p, n, a, b) \
  ((p)->pvt->SetMediaParm((p), (n), (intptr_t)(a), (intptr_t)(b)))
#define IMEDIA_GetMediaParm(p, n, a, b) ((p)->pvt->GetMediaParm((p), (n), (a), (b)))
#define IMEDIA_Play(p) ((p)->pvt->Play(p))
#define IMEDIA_Record(p) ((p)->pvt->Record(p))
#define IMEDIA_Stop(p) ((p)->pvt->Stop(p))
#define IMEDIA_Seek(p, m, ms) ((p)->pvt->Seek((p), (m), (ms)))
#define IMEDIA_Pause(p) ((p)->pvt->Pause(p))
#define IMEDIA_Resume(p) ((p)->pvt->Resume(p))
#define IMEDIA_GetTotalTime(p) ((p)->pvt->GetTotalTime(p))
#define IMEDIA_GetState(p, pb) ((p)->pvt->GetState((p), (pb)))
#define IMEDIA_SetMediaData(p, pmd) IMEDIA_SetMediaParm((p), MM_PARM_MEDIA_DATA, (pmd), 0)
#define IMEDIA_SetMediaDataEx(p, pmd, n) IMEDIA_SetMediaParm((p), MM_PARM_MEDIA_DATA, (pmd), (n))
#define IMEDIA_EnableFrameCallback(p, b) IMEDIA_SetMediaParm((p), MM_PARM_FRAME, (b), 0)
#define IMEDIA_IsFrameCallback(p, pb) IMEDIA_GetMediaParm((p), MM_PARM_FRAME, (void*)0, (pb))
#define IMEDIA_GetFrame(p, ppb) IMEDIA_GetMediaParm((p), MM_PARM_FRAME, (ppb), (void*)0)

/* ---- The media utility. ---- */

/* What an encode writes when it has finished (20 bytes on the platform). */
typedef struct KivMediaUtilResult {
  uint16_t nStatus; /* 0: done */
  uint16_t wReserved;
  KivClsId clsMedia; /* the class of the media produced */
  uint32_t dwReserved[3];
} KivMediaUtilResult;
#if UINTPTR_MAX == 0xFFFFFFFFu
#ifdef __cplusplus
static_assert(sizeof(KivMediaUtilResult) == 20, "a media-util result record is 20 bytes");
#endif
#endif

/* An encode request: the output, the inputs and their count. */
typedef struct KivMediaEncode {
  KivMediaData* pOut;
  KivMediaData* pIn;
  uint32_t nInCount; /* a 16-bit count in a 32-bit slot */
  uint32_t dwReserved1;
  uint32_t dwReserved2;
} KivMediaEncode;

typedef struct IMediaUtil IMediaUtil;

typedef struct IMediaUtilVtbl {
  uint32_t (*AddRef)(IMediaUtil* po);
  uint32_t (*Release)(IMediaUtil* po);
  int (*QueryInterface)(IMediaUtil* po, KivClsId id, void** ppo);
  /* A media for the data, of the handler its file name's extension names, with the data set:
   * SUCCESS and *ppm with one reference the caller releases; EBADPARM (not a file name, NULL
   * arguments), EUNSUPPORTED (no handler for the extension) or the handler's refusal of the
   * data, with *ppm NULL. Inside the call. */
  int (*CreateMedia)(IMediaUtil* po, KivMediaData* pmd, IMedia** ppm);
  /* Encodes the inputs into the output as media of class cls: SUCCESS when under way, EBADPARM
   * (a NULL record, request, output or callback). When it has finished, from the loop and never
   * inside the call, it writes the output, fills *pResult (nStatus 0: done) and resumes pcb; the
   * records must live until then. The utility may be released before. */
  int (*EncodeMedia)(IMediaUtil* po, KivMediaUtilResult* pResult, KivClsId cls,
                     KivMediaEncode* pReq, KivCallback* pcb); /* slot 4 */
} IMediaUtilVtbl;

struct IMediaUtil {
  const IMediaUtilVtbl* pvt;
};

#define IMEDIAUTIL_AddRef(p) ((p)->pvt->AddRef(p))
#define IMEDIAUTIL_Release(p) ((p)->pvt->Release(p))
#define IMEDIAUTIL_CreateMedia(p, pmd, ppm) ((p)->pvt->CreateMedia((p), (pmd), (ppm)))
#define IMEDIAUTIL_EncodeMedia(p, r, c, q, cb) ((p)->pvt->EncodeMedia((p), (r), (c), (q), (cb)))

#endif
