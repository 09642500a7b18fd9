/* Byte sources: the platform source (ISource) an application hands to a consumer, the
 * asynchronous stream (IAStream) that image decoders read (an open IFile is one), the source
 * utility (class 0x01001011) that turns one into the other and reads lines, and the memory stream
 * (class 0x0100100C). C-compatible. */
#ifndef KIV_SOURCE_H
#define KIV_SOURCE_H

#include "KivShell.h"
#include "KivTypes.h"

typedef struct ISource ISource;
typedef struct IAStream IAStream;

/* ISOURCE_Read answers a positive count of bytes read, 0 at the end, -1 (KIV_SOURCE_ERROR) on
 * failure and another negative value (KIV_SOURCE_WAIT) when no data is available yet; Readable
 * asks for one notification through the caller's callback record when data can be read: it
 * comes from the event loop, never inside the call, even when data is waiting already. */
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

/* IASTREAM_Read answers as ISOURCE_Read: a positive count, 0 at the end, KIV_SOURCE_ERROR, or
 * KIV_SOURCE_WAIT when no data is available yet; Readable asks for one call of pfn(pData), from
 * the event loop, once data can be read (Cancel withdraws it). */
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

/* The interface ID of ISource (a source answers it to QueryInterface). */
#define KIVIID_SOURCE 0x01001012u

/* ------------------------------------------------------------------------------------------
 * Line reader (IGetLine), made by ISOURCEUTIL_GetLineFromSource over a source.
 *
 * IGETLINE_GetLine(record out, mode) answers a status:
 *   KIV_GETLINE_LINE  a line ended by a line end; the line end is not part of the text
 *   KIV_GETLINE_LAST  the last line of the source, ended by the end of the data (not empty)
 *   KIV_GETLINE_END   no further line: the source ended
 *   KIV_GETLINE_ERROR no further line: the source failed, or a bad argument
 *   KIV_GETLINE_WAIT  no complete line yet: call IGETLINE_Readable and try again
 * With a line, the record's psz points to the line's text, NUL-terminated, in the reader's own
 * buffer (valid until the next call; the caller may cut it in place) and nLen holds its length.
 * A line longer than the reader's size comes in pieces of that size, each with bTruncated set
 * but the last.
 * The mode says which line ends count: KIV_GETLINE_LF (LF), KIV_GETLINE_CR (CR), or both
 * (KIV_GETLINE_ANY, 3), where CR, LF and CR LF each end one line. */
#define KIV_GETLINE_LAST 2
#define KIV_GETLINE_LINE 1
#define KIV_GETLINE_END 0
#define KIV_GETLINE_ERROR (-1)
#define KIV_GETLINE_WAIT (-2)

#define KIV_GETLINE_LF 1
#define KIV_GETLINE_CR 2
#define KIV_GETLINE_ANY 3

/* The largest line size a reader may be made with. */
#define KIV_GETLINE_MAXSIZE 65536

typedef struct KivGetLine {
  char* psz;
  int32_t nLen;
  boolean bTruncated;
} KivGetLine;

typedef struct IGetLine IGetLine;

/* GetLine answers inside the call. Readable, after KIV_GETLINE_WAIT, runs the record once from
 * the loop (never inside the call) when more of the source can be read; the record must stay
 * valid until it ran or was cancelled. */
typedef struct IGetLineVtbl {
  uint32_t (*AddRef)(IGetLine* po);
  uint32_t (*Release)(IGetLine* po);
  int (*QueryInterface)(IGetLine* po, KivClsId id, void** ppo);
  int (*GetLine)(IGetLine* po, KivGetLine* pLine, int nMode);
  void (*Readable)(IGetLine* po, KivCallback* pcb);
} IGetLineVtbl;

struct IGetLine {
  const IGetLineVtbl* pvt;
};

#define IGETLINE_AddRef(p) ((p)->pvt->AddRef(p))
#define IGETLINE_Release(p) ((p)->pvt->Release(p))
#define IGETLINE_QueryInterface(p, id, pp) ((p)->pvt->QueryInterface((p), (id), (void**)(pp)))
#define IGETLINE_GetLine(p, pl, m) ((p)->pvt->GetLine((p), (pl), (m)))
#define IGETLINE_Readable(p, pcb) ((p)->pvt->Readable((p), (pcb)))

/* ------------------------------------------------------------------------------------------
 * Source utility (ISourceUtil, class 0x01001011). Each maker takes a reference to what it wraps
 * and answers SUCCESS with the new object, or an error (EBADPARM for a NULL argument or a size
 * outside 1..KIV_GETLINE_MAXSIZE, ENOMEMORY) with the out set to NULL. */
#define KIVCLSID_SOURCEUTIL 0x01001011u

typedef struct ISourceUtil ISourceUtil;

typedef struct ISourceUtilVtbl {
  uint32_t (*AddRef)(ISourceUtil* po);
  uint32_t (*Release)(ISourceUtil* po);
  int (*QueryInterface)(ISourceUtil* po, KivClsId id, void** ppo);
  int (*SourceFromAStream)(ISourceUtil* po, IAStream* ps, ISource** ppSource);
  int (*AStreamFromSource)(ISourceUtil* po, ISource* pSource, IAStream** pps);
  /* A line reader over the source whose lines hold at most nSize bytes. */
  int (*GetLineFromSource)(ISourceUtil* po, ISource* pSource, int nSize, IGetLine** ppGetLine);
} ISourceUtilVtbl;

struct ISourceUtil {
  const ISourceUtilVtbl* pvt;
};

#define ISOURCEUTIL_AddRef(p) ((p)->pvt->AddRef(p))
#define ISOURCEUTIL_Release(p) ((p)->pvt->Release(p))
#define ISOURCEUTIL_QueryInterface(p, id, pp) ((p)->pvt->QueryInterface((p), (id), (void**)(pp)))
#define ISOURCEUTIL_SourceFromAStream(p, s, pp) \
  ((p)->pvt->SourceFromAStream((p), (IAStream*)(s), (pp)))
#define ISOURCEUTIL_AStreamFromSource(p, s, pp) \
  ((p)->pvt->AStreamFromSource((p), (ISource*)(s), (pp)))
#define ISOURCEUTIL_GetLineFromSource(p, s, n, pp) \
  ((p)->pvt->GetLineFromSource((p), (ISource*)(s), (n), (pp)))

/* ------------------------------------------------------------------------------------------
 * Memory stream (IMemAStream, class 0x0100100C): an IAStream over a buffer the caller hands in.
 * Its table begins with the IAStream slots, so it is passed wherever an IAStream is taken.
 * - Set(buffer, size, offset, reserved): the stream takes the buffer over; it must come from the
 *   helper table's MALLOC, and the stream frees it with FREE when it lets it go.
 * - SetEx(buffer, size, offset, release, data): the buffer stays the caller's; release(data,
 *   buffer) runs exactly once when the stream lets it go (released, or given another buffer).
 * Reading starts at the offset. A NULL buffer with a non-zero size, a negative size or an offset
 * past the size answers EBADPARM and changes nothing (the buffer handed in stays the caller's). */
#define KIVCLSID_MEMASTREAM 0x0100100Cu

typedef void (*PFNMEMSTREAMRELEASE)(void* pUser, void* pBuf);

typedef struct IMemAStream IMemAStream;

typedef struct IMemAStreamVtbl {
  uint32_t (*AddRef)(IMemAStream* po);
  uint32_t (*Release)(IMemAStream* po);
  void (*Readable)(IMemAStream* po, PFNKIVNOTIFY pfn, void* pData);
  int32_t (*Read)(IMemAStream* po, void* pBuf, uint32_t cb);
  void (*Cancel)(IMemAStream* po);
  int (*Set)(IMemAStream* po, void* pBuf, int32_t nSize, int32_t nOffset, int reserved);
  int (*SetEx)(IMemAStream* po, void* pBuf, int32_t nSize, int32_t nOffset,
               PFNMEMSTREAMRELEASE pfnRelease, void* pUser);
} IMemAStreamVtbl;

struct IMemAStream {
  const IMemAStreamVtbl* pvt;
};

#define IMEMASTREAM_AddRef(p) ((p)->pvt->AddRef(p))
#define IMEMASTREAM_Release(p) ((p)->pvt->Release(p))
#define IMEMASTREAM_Readable(p, fn, d) ((p)->pvt->Readable((p), (fn), (d)))
#define IMEMASTREAM_Read(p, b, n) ((p)->pvt->Read((p), (b), (n)))
#define IMEMASTREAM_Cancel(p) ((p)->pvt->Cancel(p))
#define IMEMASTREAM_Set(p, b, n, o, r) ((p)->pvt->Set((p), (void*)(b), (n), (o), (r)))
#define IMEMASTREAM_SetEx(p, b, n, o, fn, u) \
  ((p)->pvt->SetEx((p), (void*)(b), (n), (o), (PFNMEMSTREAMRELEASE)(fn), (u)))

#endif
