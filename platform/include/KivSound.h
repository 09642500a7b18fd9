/* The sound object (ISOUND, class 0x01001056): the device's vibrator. A vibration runs for its
 * time unless stopped; releasing the object stops it. C-compatible. */
#ifndef KIV_SOUND_H
#define KIV_SOUND_H

#include "KivTypes.h"

#define KIVCLSID_SOUND 0x01001056u

typedef void (*PFNSOUNDSTATUS)(void* pUser, int nStatus);

typedef struct ISound ISound;

typedef struct ISoundVtbl {
  uint32_t (*AddRef)(ISound* po);
  uint32_t (*Release)(ISound* po);
  int (*QueryInterface)(ISound* po, KivClsId id, void** ppo);
  /* The status callback (both NULL: none). */
  void (*RegisterNotify)(ISound* po, PFNSOUNDSTATUS pfn, void* pUser);
  void (*Vibrate)(ISound* po, uint16_t wMs);
  void (*StopVibrate)(ISound* po);
} ISoundVtbl;

struct ISound {
  const ISoundVtbl* pvt;
};

#define ISOUND_AddRef(p) ((p)->pvt->AddRef(p))
#define ISOUND_Release(p) ((p)->pvt->Release(p))
#define ISOUND_RegisterNotify(p, fn, u) ((p)->pvt->RegisterNotify((p), (fn), (u)))
#define ISOUND_Vibrate(p, ms) ((p)->pvt->Vibrate((p), (ms)))
#define ISOUND_StopVibrate(p) ((p)->pvt->StopVibrate(p))

#endif
