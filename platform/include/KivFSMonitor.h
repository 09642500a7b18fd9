/* The file-system monitor (IFSMonitor, class 0x010A40C4): watch a folder for files created and
 * written under it. IFSMonitor_Register gives an entity for the folder; the entity raises the
 * signal given to IFSMonitorEntity_OnEvent when events are queued, and the owner drains them with
 * IFSMonitorEntity_GetNextEvent until KIV_ENOMORE. Events queued before the owner's callback ran
 * are read in that one callback. C-compatible. */
#ifndef KIV_FSMONITOR_H
#define KIV_FSMONITOR_H

#include "KivSignal.h"
#include "KivTypes.h"

#define KIVCLSID_CFSMonitor 0x010A40C4u

/* Event bits (the register mask and the event word). Other mask bits are accepted and ignored. */
#define FS_MONITOR_CREATE 0x1u
#define FS_MONITOR_UPDATE 0x2u

#define KIV_ENOMORE 47

typedef struct IFSMonitor IFSMonitor;
typedef struct IFSMonitorEntity IFSMonitorEntity;

/* Calling context: every call answers inside it. The signal is raised when an event is queued
 * (events come from writes by anyone, this applet included); its handler runs from the loop,
 * never inside the write or the call that registered it. The entity watches until its last
 * release; Register's entity carries one reference for the caller (NULL on failure). */
typedef struct IFSMonitorVtbl {
  uint32_t (*AddRef)(IFSMonitor* po);
  uint32_t (*Release)(IFSMonitor* po);
  int (*QueryInterface)(IFSMonitor* po, KivClsId id, void** ppo);
  /* Watches the folder (a platform path) and everything below it for the events of the mask.
   * EBADPARM for a NULL path or out, EBADFILENAME for a path outside the file system. */
  int (*Register)(IFSMonitor* po, const char* pszPath, uint32_t dwMask,
                  IFSMonitorEntity** ppEntity);
} IFSMonitorVtbl;

struct IFSMonitor {
  const IFSMonitorVtbl* pvt;
};

typedef struct IFSMonitorEntityVtbl {
  uint32_t (*AddRef)(IFSMonitorEntity* po);
  uint32_t (*Release)(IFSMonitorEntity* po);
  int (*QueryInterface)(IFSMonitorEntity* po, KivClsId id, void** ppo);
  /* Slots 3 and 4 are reserved; they answer EUNSUPPORTED. */
  int (*Reserved3)(IFSMonitorEntity* po);
  int (*Reserved4)(IFSMonitorEntity* po);
  /* The signal raised when events are waiting (replaces an earlier one; the entity holds a
   * reference). Events already waiting raise it at once. */
  int (*OnEvent)(IFSMonitorEntity* po, ISignal* piSignal);
  /* The oldest waiting event: its bits, the file's platform path (NUL-terminated) and its size
   * in bytes when the event was queued. 0, or KIV_ENOMORE when none is waiting; EBADPARM (the
   * event stays queued) for a NULL event out or a name buffer too small for the path. */
  int (*GetNextEvent)(IFSMonitorEntity* po, uint32_t* pdwEvents, char* pszName, int nNameSize,
                      uint32_t* pdwSize, int reserved);
} IFSMonitorEntityVtbl;

struct IFSMonitorEntity {
  const IFSMonitorEntityVtbl* pvt;
};

#define IFSMonitor_AddRef(p) ((p)->pvt->AddRef(p))
#define IFSMonitor_Release(p) ((p)->pvt->Release(p))
#define IFSMonitor_QueryInterface(p, id, pp) ((p)->pvt->QueryInterface((p), (id), (void**)(pp)))
#define IFSMonitor_Register(p, path, m, pe) ((p)->pvt->Register((p), (path), (m), (pe)))

#define IFSMonitorEntity_AddRef(p) ((p)->pvt->AddRef(p))
#define IFSMonitorEntity_Release(p) ((p)->pvt->Release(p))
#define IFSMonitorEntity_OnEvent(p, s) ((p)->pvt->OnEvent((p), (s)))
#define IFSMonitorEntity_GetNextEvent(p, pe, n, sz, ps, r) \
  ((p)->pvt->GetNextEvent((p), (pe), (n), (sz), (ps), (r)))

#endif
