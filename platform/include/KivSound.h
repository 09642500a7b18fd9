/* The sound interface (ISOUND, 0x01001056): tones, frequency tones and vibration, and the device
 * settings record. The class 0x01001056 makes a bare sound interface (the device's vibrator and
 * sound settings); the audio-resource sound object (class 0x01074F54, KivAudioResource.h) answers
 * it through QueryInterface. The table has no query slot: slot 2 is the notify registration.
 *
 * Notifications come from the event loop with a callback type (0: the status of a tone or
 * vibration) and a status (KIV_SOUND_STATUS_...). A vibration or tone runs for its time unless
 * stopped; releasing the interface stops it. C-compatible. */
#ifndef KIV_SOUND_H
#define KIV_SOUND_H

#include "KivTypes.h"

#define KIVCLSID_SOUND 0x01001056u

/* Callback types. */
#define KIV_SOUND_CB_STATUS 0
/* Statuses of a KIV_SOUND_CB_STATUS notification. */
#define KIV_SOUND_STATUS_START 1
#define KIV_SOUND_STATUS_DONE 2
#define KIV_SOUND_STATUS_REFUSED 3 /* the audio resource was refused at the start */
#define KIV_SOUND_STATUS_ABORTED 4 /* the audio resource was taken away */

typedef void (*PFNSOUNDSTATUS)(void* pUser, int nCBType, int nStatus);

/* The device settings record (five 32-bit values: device, method, path, volume, reserved). */
typedef struct KivSoundInfo {
  uint32_t eDevice;
  uint32_t eMethod;
  uint32_t eAPath;
  uint32_t eEarMuteCtl;
  uint32_t eMicMuteCtl;
} KivSoundInfo;

/* A tone to play: the tone identifier and its duration. */
typedef struct KivSoundToneData {
  uint32_t eTone;
  uint16_t wDuration;
} KivSoundToneData;

typedef struct ISound ISound;

/* Calling context and results, per operation. The play and stop calls answer nothing: what
 * happens comes as notifications from the loop, never inside the call: START when the tone or
 * vibration starts, DONE after its duration, REFUSED instead of START when the audio resource
 * is refused, ABORTED when it is taken away. A new tone or vibration ends the running one (no
 * DONE for it); StopTone / StopVibrate end it silently. Set / Get: SUCCESS, EBADPARM for NULL;
 * Set keeps the record, Get copies it back (a bare sound interface may answer a zeroed record).
 * RegisterNotify keeps one callback; a new one replaces it. The callback may release the
 * interface. */
typedef struct ISoundVtbl {
  uint32_t (*AddRef)(ISound* po);
  uint32_t (*Release)(ISound* po);
  /* The status callback (both NULL: none). Slot 2. */
  void (*RegisterNotify)(ISound* po, PFNSOUNDSTATUS pfn, void* pUser);
  int (*Set)(ISound* po, const KivSoundInfo* pInfo); /* slot 3 */
  int (*Get)(ISound* po, KivSoundInfo* pInfo);
  void (*SetDevice)(ISound* po);                       /* slot 5: applies the settings */
  void (*PlayTone)(ISound* po, KivSoundToneData tone); /* slot 6 */
  void (*PlayToneList)(ISound* po, const KivSoundToneData* pList, uint16_t wCount);
  void (*PlayFreqTone)(ISound* po, uint16_t wHiFreq, uint16_t wLoFreq, uint16_t wMs); /* slot 8 */
  void (*StopTone)(ISound* po);                                                       /* slot 9 */
  void (*Vibrate)(ISound* po, uint16_t wMs);                                          /* slot 10 */
  void (*StopVibrate)(ISound* po);                                                    /* slot 11 */
} ISoundVtbl;

struct ISound {
  const ISoundVtbl* pvt;
};

#define ISOUND_AddRef(p) ((p)->pvt->AddRef(p))
#define ISOUND_Release(p) ((p)->pvt->Release(p))
#define ISOUND_RegisterNotify(p, fn, u) ((p)->pvt->RegisterNotify((p), (fn), (u)))
#define ISOUND_Set(p, pi) ((p)->pvt->Set((p), (pi)))
#define ISOUND_Get(p, pi) ((p)->pvt->Get((p), (pi)))
#define ISOUND_SetDevice(p) ((p)->pvt->SetDevice(p))
#define ISOUND_PlayTone(p, t) ((p)->pvt->PlayTone((p), (t)))
#define ISOUND_PlayToneList(p, l, n) ((p)->pvt->PlayToneList((p), (l), (n)))
#define ISOUND_PlayFreqTone(p, hi, lo, ms) ((p)->pvt->PlayFreqTone((p), (hi), (lo), (ms)))
#define ISOUND_StopTone(p) ((p)->pvt->StopTone(p))
#define ISOUND_Vibrate(p, ms) ((p)->pvt->Vibrate((p), (ms)))
#define ISOUND_StopVibrate(p) ((p)->pvt->StopVibrate(p))

#endif
