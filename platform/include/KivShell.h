/* The platform shell (IShell): object creation, applets, timers, events, resources and
 * notifications; plus the caller-owned callback record and the device information record. */
#ifndef KIV_SHELL_H
#define KIV_SHELL_H

#include "KivEvents.h"
#include "KivTypes.h"

typedef struct IShell IShell;
typedef struct IImage IImage;

struct KivCallback;
typedef void (*PFNKIVNOTIFY)(void* pData);
typedef void (*PFNKIVCANCEL)(struct KivCallback* pcb);

/* Caller-owned record for asynchronous platform calls. While pending, the platform sets
 * pfnCancel; calling it with the record cancels the pending call. */
typedef struct KivCallback {
  PFNKIVCANCEL pfnCancel;
  PFNKIVNOTIFY pfnNotify;
  void* pNotifyData;
  void* pReserved;            /* the platform's own link while pending */
  uint32_t dwReservedTail[3]; /* the rest of the platform's 28-byte record; not used */
} KivCallback;
#if UINTPTR_MAX == 0xFFFFFFFFu
#ifdef __cplusplus
static_assert(sizeof(KivCallback) == 28, "a callback record is 28 bytes on the platform");
#endif
#endif

#define CALLBACK_Init(pcb, fn, data)       \
  do {                                     \
    (pcb)->pfnNotify = (PFNKIVNOTIFY)(fn); \
    (pcb)->pNotifyData = (data);           \
  } while (0)
#define CALLBACK_IsQueued(pcb) ((pcb)->pfnCancel != 0)
#define CALLBACK_Cancel(pcb)                     \
  do {                                           \
    if ((pcb)->pfnCancel) (pcb)->pfnCancel(pcb); \
  } while (0)

/* Device information; wStructSize is set by the caller to the size it allocated. */
typedef struct KivDeviceInfo {
  uint16_t cxScreen;
  uint16_t cyScreen;
  uint16_t cxAltScreen;
  uint16_t cyAltScreen;
  uint16_t nColorDepth;
  uint16_t wEncoding; /* the device's character encoding, byte 10 */
  uint16_t wStructSize;
  uint16_t wReserved;
  uint32_t dwRAM;
  uint32_t dwPlatformVersion;
  uint32_t dwLang;
  uint32_t dwReservedTail[9]; /* the rest of the platform's 64-byte record; not filled */
} KivDeviceInfo;
#if UINTPTR_MAX == 0xFFFFFFFFu
#ifdef __cplusplus
static_assert(sizeof(KivDeviceInfo) == 64, "the device information record is 64 bytes");
static_assert(offsetof(KivDeviceInfo, wEncoding) == 10, "the character encoding is at byte 10");
#endif
#endif

/* Character encodings for wEncoding. */
#define KIV_ENC_UNICODE 0x0001
#define KIV_ENC_UTF8 0x0002

/* ISHELL_PostEventEx flags. */
#define KIV_EVTFLG_SEND 0x0000  /* delivered before the call returns */
#define KIV_EVTFLG_QUEUE 0x0003 /* queued */

/* Resource types of ISHELL_LoadResData. */
#define RESTYPE_STRING 1
#define RESTYPE_IMAGE 6
#define RESTYPE_DATA 0x5002
/* Passing this as the data out pointer asks for the size only. */
#define KIV_RESDATA_SIZE_QUERY ((void**)1)

typedef void (*PFNKIVTIMER)(void* pData);

/* Calling context and results, per operation (what the stand-in does and a port must allow):
 * - CreateInstance: SUCCESS and the object with one reference, or the error (ECLASSNOTSUPPORT:
 *   no one serves the class) with *ppo NULL. The object is made inside the call.
 * - QueryClass: TRUE when the class can be created (a class whose creation fails is not there).
 * - SetTimer / SetTimerEx: SUCCESS, EBADPARM for a NULL function. The function runs once, from
 *   the event loop and never inside the call, when ms have passed (0 or less: the next pass of
 *   the timers). Arming the same function and data (the same record) again replaces the timer.
 * - CancelTimer: SUCCESS; removes the pending timers of the pair (a NULL function: every timer
 *   of the data). A cancelled timer never runs.
 * - PostEventEx: KIV_EVTFLG_SEND runs the receiver's handler inside the call and answers what
 *   it answered; KIV_EVTFLG_QUEUE answers TRUE and delivers later, from the loop. FALSE when the
 *   class cannot be started. Either starts an applet of the class that is not running.
 * - Resume: the notify function runs once, from the loop and never inside the call, after the
 *   work queued before it. While pending, pfnCancel is set (calling it withdraws the record);
 *   resuming a pending record again moves it to the back.
 * - LoadResString: the length in characters copied (cut to the buffer), 0 when missing.
 * - LoadResData: SUCCESS; EBADFILENAME (the path leaves the file system), EFILENOEXISTS (no
 *   resource file), ENOSUCH (no such resource), ENOMEMORY. KIV_RESDATA_SIZE_QUERY only sizes.
 * - LoadImage: an image with one reference, or NULL when the resource or file is missing or no
 *   decoder takes it; the image's own notifications come from the loop.
 * - Notify: each registered owner gets EVT_NOTIFY later, from the loop, never inside the call. */
typedef struct IShellVtbl {
  uint32_t (*AddRef)(IShell* po);
  uint32_t (*Release)(IShell* po);
  int (*QueryInterface)(IShell* po, KivClsId id, void** ppo);
  int (*CreateInstance)(IShell* po, KivClsId cls, void** ppo);
  boolean (*QueryClass)(IShell* po, KivClsId cls, void* reserved);
  void (*GetDeviceInfo)(IShell* po, KivDeviceInfo* pdi);
  int (*StartApplet)(IShell* po, KivClsId cls, uint32_t flags, const char* pszArgs);
  int (*CloseApplet)(IShell* po, boolean bReturnToIdle);
  KivClsId (*ActiveApplet)(IShell* po);
  int (*SetTimer)(IShell* po, int32_t ms, PFNKIVTIMER fn, void* pData);
  int (*SetTimerEx)(IShell* po, int32_t ms, KivCallback* pcb);
  int (*CancelTimer)(IShell* po, PFNKIVTIMER fn, void* pData);
  boolean (*PostEventEx)(IShell* po, uint16_t flags, KivClsId cls, KivEvent evt, uint16_t wp,
                         KivEventParam dwp);
  void (*Resume)(IShell* po, KivCallback* pcb);
  int (*LoadResString)(IShell* po, const char* file, uint16_t id, KivWChar* buf, int sizeBytes);
  int (*LoadResData)(IShell* po, const char* file, uint16_t id, int type, void** ppData,
                     uint32_t* pSize);
  void (*FreeResData)(IShell* po, void* pData);
  IImage* (*LoadImage)(IShell* po, const char* file, uint16_t id, int reserved);
  KivClsId (*GetMimeHandler)(IShell* po, KivClsId base, const char* mime);
  int (*RegisterNotify)(IShell* po, KivClsId owner, KivClsId notifier, uint32_t mask);
  int (*Notify)(IShell* po, KivClsId notifier, uint32_t mask, void* pData);
} IShellVtbl;

struct IShell {
  const IShellVtbl* pvt;
};

#define ISHELL_AddRef(p) ((p)->pvt->AddRef(p))
#define ISHELL_Release(p) ((p)->pvt->Release(p))
#define ISHELL_QueryInterface(p, id, pp) ((p)->pvt->QueryInterface((p), (id), (void**)(pp)))
#define ISHELL_CreateInstance(p, cls, pp) ((p)->pvt->CreateInstance((p), (cls), (void**)(pp)))
#define ISHELL_QueryClass(p, cls, r) ((p)->pvt->QueryClass((p), (cls), (r)))
#define ISHELL_GetDeviceInfo(p, pdi) ((p)->pvt->GetDeviceInfo((p), (pdi)))
#define ISHELL_StartApplet(p, cls, fl, args) ((p)->pvt->StartApplet((p), (cls), (fl), (args)))
#define ISHELL_CloseApplet(p, b) ((p)->pvt->CloseApplet((p), (b)))
#define ISHELL_ActiveApplet(p) ((p)->pvt->ActiveApplet(p))
#define ISHELL_SetTimer(p, ms, fn, d) ((p)->pvt->SetTimer((p), (ms), (PFNKIVTIMER)(fn), (d)))
#define ISHELL_SetTimerEx(p, ms, pcb) ((p)->pvt->SetTimerEx((p), (ms), (pcb)))
#define ISHELL_CancelTimer(p, fn, d) ((p)->pvt->CancelTimer((p), (PFNKIVTIMER)(fn), (d)))
#define ISHELL_PostEventEx(p, fl, cls, e, w, dw) \
  ((p)->pvt->PostEventEx((p), (fl), (cls), (e), (w), (KivEventParam)(dw)))
#define ISHELL_PostEvent(p, cls, e, w, dw) \
  ISHELL_PostEventEx((p), KIV_EVTFLG_QUEUE, (cls), (e), (w), (dw))
#define ISHELL_SendEvent(p, cls, e, w, dw) \
  ISHELL_PostEventEx((p), KIV_EVTFLG_SEND, (cls), (e), (w), (dw))
#define ISHELL_Resume(p, pcb) ((p)->pvt->Resume((p), (pcb)))
#define ISHELL_LoadResString(p, f, id, b, n) ((p)->pvt->LoadResString((p), (f), (id), (b), (n)))
#define ISHELL_LoadResData(p, f, id, t, pp, psz) \
  ((p)->pvt->LoadResData((p), (f), (id), (t), (void**)(pp), (psz)))
#define ISHELL_FreeResData(p, d) ((p)->pvt->FreeResData((p), (d)))
#define ISHELL_LoadImage(p, f, id, r) ((p)->pvt->LoadImage((p), (f), (id), (r)))
#define ISHELL_GetMimeHandler(p, base, mime) ((p)->pvt->GetMimeHandler((p), (base), (mime)))
#define ISHELL_RegisterNotify(p, o, n, m) ((p)->pvt->RegisterNotify((p), (o), (n), (m)))
#define ISHELL_Notify(p, n, m, d) ((p)->pvt->Notify((p), (n), (m), (d)))

#endif
