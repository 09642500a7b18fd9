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
  /* Up to n bytes, inside the call; *pnRead (when not NULL) gets how many. 0, KIV_PORT_WOULDBLOCK
   * when nothing can be read now (wait with Readable), EBADPARM for a NULL buffer. A read may end
   * inside a record: the reader joins the reads. */
  int (*Read)(IPort1* po, void* pBuf, int n, int* pnRead);
  /* SUCCESS; the log keeps a reference to the signal (replacing an earlier one) and raises it
   * when bytes can be read, at once when some are waiting; its handler runs from the loop. */
  int (*Readable)(IPort1* po, ISignal* piSignal);
  /* The log is read only: Write and Writeable answer EUNSUPPORTED (*pnWritten 0). */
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
