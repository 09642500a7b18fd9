/* The audio resource: one resource that audio objects share by priority, the parameters
 * interface (IParameters1) through which a client sets its resource-access priority, and the
 * resource state (IResourceState) a refused or preempted client reads and waits on.
 *
 * Model a conforming platform keeps:
 * - Every audio object (the media and recorder classes, the sound object 0x01074F54, the vocoder
 *   0x01074F53, the camera), the media utility and the call manager answer IParameters1 and
 *   IResourceState through QueryInterface.
 * - An object takes the resource when its operation starts and gives it back when the operation
 *   ends (done, stopped, aborted, released). The higher KIVPARAMID_RESOURCE_ACCESS_PRIORITY value
 *   wins: a start against a holder of a higher value is refused (the object's notification says
 *   so); a start of a higher (or equal) value takes the resource from the holder, whose operation
 *   is aborted with a notification. Objects whose priority was never set are not arbitrated.
 * - After a refusal or an abort IRESOURCESTATE_GetFailure gives 0 (the resource manager decided);
 *   non-zero means the operation failed for another reason.
 * - IRESOURCESTATE_RegisterSignal(signal) sets the signal once the resource is free again (at
 *   once, later on the loop, when it already is); RegisterSignal(NULL) cancels that.
 * C-compatible. */
#ifndef KIV_AUDIO_RESOURCE_H
#define KIV_AUDIO_RESOURCE_H

#include "KivSignal.h"
#include "KivTypes.h"

#define KIVIID_PARAMETERS1 0x0104047Fu
#define KIVIID_RESOURCESTATE 0x010716D8u

/* Parameters of IParameters1. */
#define KIVPARAMID_RESOURCE_ACCESS_PRIORITY 0x01074F55u /* signed 32 bits, 4 bytes */
#define KIVPARAMID_RESOURCE_ACCESS_LEVEL 0x01089FF1u    /* signed 32 bits, 4 bytes */
#define KIVPARAMID_RESOURCE_ACCESS_SHARED 0x01089FF3u   /* 1 byte */

/* The sound object (its ISOUND is queried from it) and the vocoder. */
#define KIVCLSID_SOUNDOBJECT 0x01074F54u
#define KIVCLSID_VOCODER 0x01074F53u
#define KIVIID_VOCODER 0x0100200Au
/* The call manager. */
#define KIVCLSID_CALLMGR 0x0107CAECu

/* The bare object the sound object and the vocoder hand out: its interfaces come through
 * QueryInterface. */
typedef struct IAudioObject IAudioObject;
typedef struct IAudioObjectVtbl {
  uint32_t (*AddRef)(IAudioObject* po);
  uint32_t (*Release)(IAudioObject* po);
  int (*QueryInterface)(IAudioObject* po, KivClsId id, void** ppo);
} IAudioObjectVtbl;
struct IAudioObject {
  const IAudioObjectVtbl* pvt;
};
#define IAUDIOOBJECT_AddRef(p) ((p)->pvt->AddRef(p))
#define IAUDIOOBJECT_Release(p) ((p)->pvt->Release(p))
#define IAUDIOOBJECT_QueryInterface(p, id, pp) ((p)->pvt->QueryInterface((p), (id), (void**)(pp)))

typedef struct IParameters1 IParameters1;
typedef struct IResourceState IResourceState;

typedef struct IParameters1Vtbl {
  uint32_t (*AddRef)(IParameters1* po);
  uint32_t (*Release)(IParameters1* po);
  int (*QueryInterface)(IParameters1* po, KivClsId id, void** ppo);
  /* Sets a parameter from nSize bytes, inside the call: SUCCESS; EBADPARM for a wrong size or a
   * NULL value, EUNSUPPORTED for an unknown id. The priority counts from the next start on. */
  int (*Set)(IParameters1* po, uint32_t id, const void* pValue, int nSize);
  /* Reads a parameter into nSize bytes: SUCCESS and *pnSize (when given) its size (a parameter
   * never set reads 0); EBADPARM when the buffer is NULL or too small, EUNSUPPORTED for an unknown
   * id; the buffer is untouched on failure. */
  int (*Get)(IParameters1* po, uint32_t id, void* pValue, int nSize, int* pnSize);
} IParameters1Vtbl;

struct IParameters1 {
  const IParameters1Vtbl* pvt;
};

#define IPARAMETERS1_AddRef(p) ((p)->pvt->AddRef(p))
#define IPARAMETERS1_Release(p) ((p)->pvt->Release(p))
#define IPARAMETERS1_QueryInterface(p, id, pp) ((p)->pvt->QueryInterface((p), (id), (void**)(pp)))
#define IPARAMETERS1_Set(p, id, v, n) ((p)->pvt->Set((p), (id), (v), (n)))
#define IPARAMETERS1_Get(p, id, v, n, pn) ((p)->pvt->Get((p), (id), (v), (n), (pn)))

typedef struct IResourceStateVtbl {
  uint32_t (*AddRef)(IResourceState* po);
  uint32_t (*Release)(IResourceState* po);
  int (*QueryInterface)(IResourceState* po, KivClsId id, void** ppo);
  /* SUCCESS and *pnFailure: 0 when the last refusal or abort was the resource manager's
   * decision; EBADPARM for NULL. */
  int (*GetFailure)(IResourceState* po, int* pnFailure);
  /* SUCCESS; the object keeps a reference to the signal and sets it once the resource is free
   * (its handler runs from the loop, never inside this call); NULL cancels. EFAILED once the
   * audio object is gone. */
  int (*RegisterSignal)(IResourceState* po, ISignal* piSignal);
} IResourceStateVtbl;

struct IResourceState {
  const IResourceStateVtbl* pvt;
};

#define IRESOURCESTATE_AddRef(p) ((p)->pvt->AddRef(p))
#define IRESOURCESTATE_Release(p) ((p)->pvt->Release(p))
#define IRESOURCESTATE_GetFailure(p, pn) ((p)->pvt->GetFailure((p), (pn)))
#define IRESOURCESTATE_RegisterSignal(p, s) ((p)->pvt->RegisterSignal((p), (s)))

/* ---- The vocoder (interface KIVIID_VOCODER of class KIVCLSID_VOCODER). ---- */

typedef void (*PFNVOCODERHAVEDATA)(uint16_t wFrames, void* pUser);
typedef void (*PFNVOCODERNOTIFY)(void* pUser);

/* The configuration record handed by value to IVOCODER_Configure. */
typedef struct KivVocoderConfig {
  void* pUser;
  PFNVOCODERNOTIFY pfnReady;
  PFNVOCODERHAVEDATA pfnHaveData;
  PFNVOCODERNOTIFY pfnNeedData;
  PFNVOCODERNOTIFY pfnPlayedData;
  uint32_t dwWatermark; /* frames kept before have-data is called */
  uint16_t wOverwrite;
  uint32_t dwVocoder; /* the codec */
  uint32_t dwMinRate;
  uint32_t dwMaxRate;
  uint8_t bFlags;
} KivVocoderConfig;

/* What IVOCODER_Configure writes back. */
typedef struct KivVocoderInfo {
  uint16_t wMaxFrameSize;
  uint16_t wFramesPerSecond;
} KivVocoderInfo;

typedef struct IVocoder IVocoder;

/* Calling context and results: Configure keeps the record (its functions are called later, from
 * the loop) and answers 0, writing the frame size and rate to *pInfo. InStart / OutStart take the
 * audio resource: SUCCESS, EBADSTATE before Configure, EITEMBUSY when the resource is refused.
 * While both streams run, pfnHaveData comes from the loop, once a frame period. InStop / OutStop:
 * SUCCESS; the resource goes back when neither stream nor a timed operation runs. InRead:
 * SUCCESS and one frame (at most *pLength bytes, *pLength set to the bytes given); EBADSTATE
 * when the in stream is stopped, EBADPARM for NULL pointers. OutWrite: SUCCESS, EBADSTATE when
 * the out stream is stopped. PlayTimed holds the resource for its duration (EITEMBUSY when
 * refused). A preempted vocoder's streams stop without a callback. */
typedef struct IVocoderVtbl {
  uint32_t (*AddRef)(IVocoder* po);
  uint32_t (*Release)(IVocoder* po);
  int16_t (*Configure)(IVocoder* po, KivVocoderConfig config, KivVocoderInfo* pInfo); /* slot 2 */
  int (*InStart)(IVocoder* po);                                                       /* slot 3 */
  int (*InStop)(IVocoder* po);                                                        /* slot 4 */
  int (*InReset)(IVocoder* po);
  /* Reads a frame: the rate out, the length in (room) and out (bytes), the bytes. Slot 6. */
  int (*InRead)(IVocoder* po, uint32_t* pRate, uint16_t* pLength, uint8_t* pData);
  int (*OutStart)(IVocoder* po); /* slot 7 */
  int (*OutStop)(IVocoder* po);  /* slot 8 */
  int (*OutReset)(IVocoder* po);
  int (*OutWrite)(IVocoder* po, uint32_t dwRate, uint16_t wLength, const uint8_t* pData); /* 10 */
  int (*InCount)(IVocoder* po, uint16_t* pCount);
  int (*OutCount)(IVocoder* po, uint16_t* pCount);
  int (*Reserved)(IVocoder* po);
  /* A timed operation: two frequencies, a gain and the duration (slot 14). */
  int (*PlayTimed)(IVocoder* po, uint16_t wFreq1, uint16_t wFreq2, int16_t nGain, uint16_t wMs);
} IVocoderVtbl;

struct IVocoder {
  const IVocoderVtbl* pvt;
};

#define IVOCODER_AddRef(p) ((p)->pvt->AddRef(p))
#define IVOCODER_Release(p) ((p)->pvt->Release(p))
#define IVOCODER_Configure(p, c, pi) ((p)->pvt->Configure((p), (c), (pi)))
#define IVOCODER_InStart(p) ((p)->pvt->InStart(p))
#define IVOCODER_InStop(p) ((p)->pvt->InStop(p))
#define IVOCODER_InRead(p, pr, pl, pd) ((p)->pvt->InRead((p), (pr), (pl), (pd)))
#define IVOCODER_OutStart(p) ((p)->pvt->OutStart(p))
#define IVOCODER_OutStop(p) ((p)->pvt->OutStop(p))
#define IVOCODER_OutWrite(p, r, l, pd) ((p)->pvt->OutWrite((p), (r), (l), (pd)))
#define IVOCODER_PlayTimed(p, f1, f2, g, ms) ((p)->pvt->PlayTimed((p), (f1), (f2), (g), (ms)))

/* ---- The call manager (class KIVCLSID_CALLMGR) and its calls. ---- */

typedef struct ICallMgr ICallMgr;
typedef struct ICall ICall;

typedef struct ICallMgrVtbl {
  uint32_t (*AddRef)(ICallMgr* po);
  uint32_t (*Release)(ICallMgr* po);
  int (*QueryInterface)(ICallMgr* po, KivClsId id, void** ppo);
  int (*Reserved3)(ICallMgr* po);
  int (*Reserved4)(ICallMgr* po);
  int (*Reserved5)(ICallMgr* po);
  /* Places a call of the kind to the number (slot 6), inside the call: SUCCESS and *ppCall a call
   * with one reference the caller releases; EBADPARM (no number, no out pointer, a negative
   * kind) with *ppCall NULL. */
  int (*Originate)(ICallMgr* po, int nKind, const char* pszNumber, void* pListener, ICall** ppCall,
                   void* pReserved);
} ICallMgrVtbl;

struct ICallMgr {
  const ICallMgrVtbl* pvt;
};

typedef struct ICallVtbl {
  uint32_t (*AddRef)(ICall* po);
  uint32_t (*Release)(ICall* po);
  int (*QueryInterface)(ICall* po, KivClsId id, void** ppo);
  int (*Reserved3)(ICall* po);
  int (*Reserved4)(ICall* po);
  int (*Reserved5)(ICall* po);
  int (*Reserved6)(ICall* po);
  int (*End)(ICall* po); /* slot 7: 0 when ended; 26 when the call was already ended */
} ICallVtbl;

struct ICall {
  const ICallVtbl* pvt;
};

#define ICALLMGR_AddRef(p) ((p)->pvt->AddRef(p))
#define ICALLMGR_Release(p) ((p)->pvt->Release(p))
#define ICALLMGR_QueryInterface(p, id, pp) ((p)->pvt->QueryInterface((p), (id), (void**)(pp)))
#define ICALLMGR_Originate(p, k, n, l, pc, r) ((p)->pvt->Originate((p), (k), (n), (l), (pc), (r)))
#define ICALL_AddRef(p) ((p)->pvt->AddRef(p))
#define ICALL_Release(p) ((p)->pvt->Release(p))
#define ICALL_End(p) ((p)->pvt->End(p))

#endif
