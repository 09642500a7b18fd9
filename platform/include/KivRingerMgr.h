/* The ringer manager (IRingerMgr, class 0x01002003): the device's ringers, each made from a sound
 * file under a name, played, stopped, listed and removed. Creating and playing answer later
 * through the notification function set with SetNotify. C-compatible. */
#ifndef KIV_RINGERMGR_H
#define KIV_RINGERMGR_H

#include "KivFile.h"
#include "KivTypes.h"

#define KIVCLSID_RINGERMGR 0x01002003u

/* Notification types. */
#define ARE_NONE 0
#define ARE_PLAY 1   /* a play ended or failed; dwParam the ringer ID */
#define ARE_CREATE 2 /* a creation ended; dwParam the new ringer's ID */
#define ARE_WRITE 3

#define KIV_RINGER_FILE_SIZE 65
#define KIV_RINGER_NAME_CHARS 33

/* The ringer information record (140 bytes). */
typedef struct KivRingerInfo {
  uint32_t id;
  int32_t format;
  uint8_t bReserved;
  char szFile[KIV_RINGER_FILE_SIZE];      /* zero-terminated */
  KivWChar szName[KIV_RINGER_NAME_CHARS]; /* zero-terminated */
} KivRingerInfo;

/* The notification function: the user data given to SetNotify, the type, its parameter and its
 * error (SUCCESS or the failure). */
typedef void (*PFNRINGERNOTIFY)(void* pUser, int nType, uint32_t dwParam, int nErr);

typedef struct IRingerMgr IRingerMgr;

/* Calling context and results: every call answers inside it; notifications come later, from the
 * loop, never inside the call that caused them, to the function of the object asked (none once it
 * was cleared or the object released). The ringers are the device's: they stay when the object is
 * released. GetInfo and Remove answer SUCCESS, ENOSUCH for an ID the device does not hold, and
 * GetInfo EBADPARM for a NULL record. Stop answers SUCCESS, also with nothing playing; an ARE_PLAY
 * for a play already under way may still come after it. EnumStart answers SUCCESS and starts
 * over; EnumNext copies the next ringer (FALSE at the end or for a NULL record). */
typedef struct IRingerMgrVtbl {
  uint32_t (*AddRef)(IRingerMgr* po);
  uint32_t (*Release)(IRingerMgr* po);
  int (*QueryInterface)(IRingerMgr* po, KivClsId id, void** ppo);
  /* The object's notification function (NULL: none; notifications still to come are dropped). */
  int (*SetNotify)(IRingerMgr* po, PFNRINGERNOTIFY pfn, void* pUser);
  /* Starts making a ringer of the name from the open file (its format given); SUCCESS means an
   * ARE_CREATE notification follows with the new ID (the ringer is listed from then on).
   * EBADPARM for a NULL name or file, EBADFILE for a file that cannot be read. The file may be
   * released once the call returned. */
  int (*CreateRinger)(IRingerMgr* po, const KivWChar* pszName, int32_t nFormat, IFile* pFile);
  int (*GetInfo)(IRingerMgr* po, uint32_t id, KivRingerInfo* pInfo);
  /* Starts playing; SUCCESS means an ARE_PLAY notification follows (ENOSUCH: no such ringer,
   * nothing follows). */
  int (*Play)(IRingerMgr* po, uint32_t id, uint32_t dwOffset, int nRepeat, uint32_t dwReserved);
  int (*Stop)(IRingerMgr* po);
  int (*EnumStart)(IRingerMgr* po);
  /* The next ringer of the enumeration; FALSE at its end. */
  boolean (*EnumNext)(IRingerMgr* po, KivRingerInfo* pInfo);
  int (*Remove)(IRingerMgr* po, uint32_t id);
} IRingerMgrVtbl;

struct IRingerMgr {
  const IRingerMgrVtbl* pvt;
};

#define IRINGERMGR_AddRef(p) ((p)->pvt->AddRef(p))
#define IRINGERMGR_Release(p) ((p)->pvt->Release(p))
#define IRINGERMGR_SetNotify(p, fn, u) ((p)->pvt->SetNotify((p), (fn), (u)))
#define IRINGERMGR_CreateRinger(p, n, f, pf) ((p)->pvt->CreateRinger((p), (n), (f), (pf)))
#define IRINGERMGR_GetInfo(p, id, pi) ((p)->pvt->GetInfo((p), (id), (pi)))
#define IRINGERMGR_Play(p, id, o, r, x) ((p)->pvt->Play((p), (id), (o), (r), (x)))
#define IRINGERMGR_Stop(p) ((p)->pvt->Stop(p))
#define IRINGERMGR_EnumStart(p) ((p)->pvt->EnumStart(p))
#define IRINGERMGR_EnumNext(p, pi) ((p)->pvt->EnumNext((p), (pi)))
#define IRINGERMGR_Remove(p, id) ((p)->pvt->Remove((p), (id)))

#if UINTPTR_MAX == 0xFFFFFFFFu
#ifdef __cplusplus
static_assert(sizeof(KivRingerInfo) == 140, "the ringer information record is 140 bytes");
#endif
#endif

#endif
