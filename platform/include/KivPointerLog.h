/* The pointer log (class 0x0108AC18): the platform's record of pointer events, read as a byte
 * stream through IPort1. Each record: 32-bit total length L (this word included), 32-bit time
 * stamp, 32-bit class ID, 16-bit pointer event, 16-bit text length, then the event text,
 * terminated, in the L - 16 bytes that remain (little-endian). C-compatible. */
#ifndef KIV_POINTERLOG_H
#define KIV_POINTERLOG_H

#include "KivSignal.h"
#include "KivTypes.h"

#define KIVCLSID_PointerLog 0x0108AC18u
/* IPort1_Read's answer when nothing can be read now. */
#define KIV_PORT_WOULDBLOCK 516

typedef struct IPort1 IPort1;

typedef struct IPort1Vtbl {
  uint32_t (*AddRef)(IPort1* po);
  uint32_t (*Release)(IPort1* po);
  int (*QueryInterface)(IPort1* po, KivClsId id, void** ppo);
  /* Up to n bytes; *pnRead (when not NULL) gets how many. 0, KIV_PORT_WOULDBLOCK or an error. */
  int (*Read)(IPort1* po, void* pBuf, int n, int* pnRead);
  /* The signal is raised when bytes can be read. */
  int (*Readable)(IPort1* po, ISignal* piSignal);
  int (*Write)(IPort1* po, const void* pBuf, int n, int* pnWritten);
  int (*Writeable)(IPort1* po, ISignal* piSignal);
} IPort1Vtbl;

struct IPort1 {
  const IPort1Vtbl* pvt;
};

#define IPort1_AddRef(p) ((p)->pvt->AddRef(p))
#define IPort1_Release(p) ((p)->pvt->Release(p))
#define IPort1_Read(p, b, n, pn) ((p)->pvt->Read((p), (b), (n), (pn)))
#define IPort1_Readable(p, s) ((p)->pvt->Readable((p), (s)))

#endif
