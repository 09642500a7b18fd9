/* Byte sources: the platform source (ISource) an application hands to a consumer, and the
 * asynchronous stream (IAStream) that image decoders read. C-compatible. */
#ifndef KIV_SOURCE_H
#define KIV_SOURCE_H

#include "KivShell.h"
#include "KivTypes.h"

typedef struct ISource ISource;
typedef struct IAStream IAStream;

/* ISOURCE_Read answers a positive count of bytes read, 0 at the end, -1 (KIV_SOURCE_ERROR) on
 * failure and another negative value (KIV_SOURCE_WAIT) when no data is available yet; Readable
 * asks for one notification through the caller's callback record when data can be read. */
#define KIV_SOURCE_END 0
#define KIV_SOURCE_ERROR (-1)
#define KIV_SOURCE_WAIT (-2)

typedef struct ISourceVtbl {
  uint32_t (*AddRef)(ISource* po);
  uint32_t (*Release)(ISource* po);
  int (*QueryInterface)(ISource* po, KivClsId id, void** ppo);
  int32_t (*Read)(ISource* po, char* pBuf, int32_t cb);
  void (*Readable)(ISource* po, KivCallback* pcb);
} ISourceVtbl;

struct ISource {
  const ISourceVtbl* pvt;
};

#define ISOURCE_AddRef(p) ((p)->pvt->AddRef(p))
#define ISOURCE_Release(p) ((p)->pvt->Release(p))
#define ISOURCE_QueryInterface(p, id, pp) ((p)->pvt->QueryInterface((p), (id), (void**)(pp)))
#define ISOURCE_Read(p, b, n) ((p)->pvt->Read((p), (b), (n)))
#define ISOURCE_Readable(p, pcb) ((p)->pvt->Readable((p), (pcb)))

typedef struct IAStreamVtbl {
  uint32_t (*AddRef)(IAStream* po);
  uint32_t (*Release)(IAStream* po);
  void (*Readable)(IAStream* po, PFNKIVNOTIFY pfn, void* pData);
  int32_t (*Read)(IAStream* po, void* pBuf, uint32_t cb);
  void (*Cancel)(IAStream* po);
} IAStreamVtbl;

struct IAStream {
  const IAStreamVtbl* pvt;
};

#define IASTREAM_AddRef(p) ((p)->pvt->AddRef(p))
#define IASTREAM_Release(p) ((p)->pvt->Release(p))
#define IASTREAM_Readable(p, fn, d) ((p)->pvt->Readable((p), (fn), (d)))
#define IASTREAM_Read(p, b, n) ((p)->pvt->Read((p), (b), (n)))
#define IASTREAM_Cancel(p) ((p)->pvt->Cancel(p))

#endif
