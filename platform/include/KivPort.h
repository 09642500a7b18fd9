/* The serial port (IPort, class 0x01001042) and the random source (IRandom, class 0x0100103C).
 *
 * A port object opens one named port at a time ("PORT1" to "PORT32", "USB1" to "USB4", "IR1",
 * "IR2", and "Inc", the incoming connection a PC partner opens to the device).
 * IPORT_Open answers SUCCESS (open), KIV_PORT_WOULDBLOCK (pending: call IPORT_Writeable and,
 * when it runs, IPORT_Open (NULL) for the result), KIV_PORT_ENOSUCH for a name that does not
 * exist, or another error. IPORT_Close of a port that is not open answers KIV_PORT_ENOTOPEN.
 * IPORT_Read answers the bytes read, KIV_PORT_WOULDBLOCK when nothing is there, or
 * KIV_PORT_ERROR (IPORT_GetLastError then tells why: KIV_PORT_ENOTOPEN on a closed port).
 * IPORT_Write answers the bytes taken (possibly fewer than given), KIV_PORT_WOULDBLOCK or a
 * negative error. IPORT_Readable and IPORT_Writeable run the caller's callback record once from
 * the event loop when the port can be read or written (or a pending open has completed); its
 * pfnCancel is set while it waits. IPORT_IOCtl takes a record: KIV_PORT_IOCTL_CONFIG a
 * KivPortConfig (20 bytes), KIV_PORT_IOCTL_TRIGGERS three 32-bit values (12 bytes).
 * C-compatible. */
#ifndef KIV_PORT_H
#define KIV_PORT_H

#include "KivShell.h"
#include "KivTypes.h"

#define KIVCLSID_SERIAL 0x01001042u
#define KIVCLSID_RANDOM 0x0100103Cu

#define KIV_PORT_ERROR (-1)
#define KIV_PORT_WOULDBLOCK (-2)
#define KIV_PORT_ENOSUCH 39
#define KIV_PORT_ENOTOPEN 3073

#define KIV_PORT_IOCTL_TRIGGERS 0x400C0101u
#define KIV_PORT_IOCTL_CONFIG 0x40140103u

/* Flow control of KivPortConfig. */
#define KIV_PORT_FLOW_NONE 0
#define KIV_PORT_FLOW_HARDWARE 1
#define KIV_PORT_FLOW_SOFTWARE 2

typedef struct KivPortConfig {
  uint32_t dwBaudRate;
  uint32_t dwDataBits;
  uint32_t dwStopBits;
  uint32_t dwFlow;
  uint32_t dwReserved; /* 0 */
} KivPortConfig;
#if UINTPTR_MAX == 0xFFFFFFFFu
#ifdef __cplusplus
static_assert(sizeof(KivPortConfig) == 20, "a line configuration is five 32-bit values");
#endif
#endif

typedef struct IPort IPort;

/* Calling context and results, per operation (a record "runs from the loop" in a later turn of
 * the applet's event loop, never inside the call; the record must stay valid until it ran or was
 * cancelled):
 * - Open(name): SUCCESS (open now), KIV_PORT_WOULDBLOCK (pending), KIV_PORT_ENOSUCH (no such
 *   port), EBADSTATE (this object has a port open or pending). Open(NULL) collects a pending
 *   open: SUCCESS, KIV_PORT_WOULDBLOCK (still pending), EBADSTATE (nothing pending) or the
 *   open's error.
 * - Close: SUCCESS; KIV_PORT_ENOTOPEN when not open (a pending open is dropped). Records still
 *   waiting for data are dropped and never run; one already due may still run: cancel it.
 * - Read: the bytes copied (1..nSize), KIV_PORT_WOULDBLOCK (nothing there yet), KIV_PORT_ERROR
 *   with GetLastError KIV_PORT_ENOTOPEN (closed) or EBADPARM (no buffer).
 * - Write: the bytes taken (maybe fewer: write the rest later), KIV_PORT_WOULDBLOCK (wait with
 *   Writeable), KIV_PORT_ERROR with GetLastError KIV_PORT_ENOTOPEN or EBADPARM.
 * - Readable / Writeable: the record runs once, from the loop, when the port can be read (data
 *   arrived) or written, or a pending open can be collected; a new call replaces the waiting
 *   record. A NULL record asks for nothing.
 * - IOCtl: SUCCESS (the configuration applies to what follows), EBADPARM (no record),
 *   EUNSUPPORTED (another code).
 * - GetLastError: the error of the last read or write that answered KIV_PORT_ERROR. */
typedef struct IPortVtbl {
  uint32_t (*AddRef)(IPort* po);
  uint32_t (*Release)(IPort* po);
  int (*QueryInterface)(IPort* po, KivClsId id, void** ppo);
  int32_t (*Read)(IPort* po, char* pBuf, int32_t nSize);
  void (*Readable)(IPort* po, KivCallback* pcb);
  int (*GetLastError)(IPort* po);
  int32_t (*Write)(IPort* po, const void* pBuf, int32_t nSize);
  void (*Writeable)(IPort* po, KivCallback* pcb);
  int (*IOCtl)(IPort* po, uint32_t dwCode, void* pRecord);
  int (*Close)(IPort* po);
  int (*Open)(IPort* po, const char* pszName);
} IPortVtbl;

struct IPort {
  const IPortVtbl* pvt;
};

#define IPORT_AddRef(p) ((p)->pvt->AddRef(p))
#define IPORT_Release(p) ((p)->pvt->Release(p))
#define IPORT_Read(p, b, n) ((p)->pvt->Read((p), (b), (n)))
#define IPORT_Readable(p, pcb) ((p)->pvt->Readable((p), (pcb)))
#define IPORT_GetLastError(p) ((p)->pvt->GetLastError(p))
#define IPORT_Write(p, b, n) ((p)->pvt->Write((p), (b), (n)))
#define IPORT_Writeable(p, pcb) ((p)->pvt->Writeable((p), (pcb)))
#define IPORT_IOCtl(p, c, r) ((p)->pvt->IOCtl((p), (c), (void*)(r)))
#define IPORT_Close(p) ((p)->pvt->Close(p))
#define IPORT_Open(p, n) ((p)->pvt->Open((p), (n)))

/* The random source: slot 3 fills a buffer with random bytes, inside the call. */
typedef struct IRandom IRandom;
typedef struct IRandomVtbl {
  uint32_t (*AddRef)(IRandom* po);
  uint32_t (*Release)(IRandom* po);
  int (*QueryInterface)(IRandom* po, KivClsId id, void** ppo);
  void (*FillBuffer)(IRandom* po, void* pBuf, int nSize);
} IRandomVtbl;
struct IRandom {
  const IRandomVtbl* pvt;
};
#define IRANDOM_Release(p) ((p)->pvt->Release(p))
#define IRANDOM_FillBuffer(p, b, n) ((p)->pvt->FillBuffer((p), (b), (n)))

#endif
