// The document source model (a bounded byte pipe with writer and reader wait lists, fed by a
// source or by writes) and the source-to-stream adapter.
#include "DocModel.h"

#include "KitObject.h"
#include "KivHelper.h"

namespace {

// DocModel_New pushes each model here and its last Release takes it off. A waiting record holds no
// pointer to its model, so UnlinkWaiter has to search this list.
DocModel* gModels = nullptr;  // live models, for the waiters' cancel function

inline DocModel* Me(IDocModel* po) { return reinterpret_cast<DocModel*>(po); }
inline IModel* AsModel(DocModel* me) { return reinterpret_cast<IModel*>(me); }

// Walks the addresses of the links rather than the records, so unlinking the head needs no case of
// its own.
bool Remove(KivCallback** head, KivCallback* pcb) {
  for (KivCallback** pp = head; *pp; pp = reinterpret_cast<KivCallback**>(&(*pp)->pReserved)) {
    if (*pp == pcb) {
      *pp = static_cast<KivCallback*>(pcb->pReserved);
      return true;
    }
  }
  return false;
}

// The cancel function of a record in a wait list: takes it out of whichever list holds it.
void UnlinkWaiter(KivCallback* pcb) {
  for (DocModel* m = gModels; m; m = m->pNextModel)
    if (Remove(&m->pWriters, pcb) || Remove(&m->pReaders, pcb)) break;
  pcb->pReserved = nullptr;
  pcb->pfnCancel = nullptr;
}

void Append(KivCallback** head, KivCallback* pcb) {
  // A record has a single link field, so it can wait in one place at a time. Whatever still holds
  // it must let go first, or overwriting pReserved would cut that other list.
  if (pcb->pfnCancel) pcb->pfnCancel(pcb);
  pcb->pReserved = nullptr;
  KivCallback** pp = head;
  while (*pp) pp = reinterpret_cast<KivCallback**>(&(*pp)->pReserved);
  *pp = pcb;
  pcb->pfnCancel = UnlinkWaiter;
}

// Drops the waiters without calling them.
void CancelAll(KivCallback** head) {
  while (*head) {
    KivCallback* pcb = *head;
    *head = static_cast<KivCallback*>(pcb->pReserved);
    pcb->pReserved = nullptr;
    pcb->pfnCancel = nullptr;
  }
}

// The list must not be empty. The record leaves it before the shell gets it, and the callback runs
// later from the shell's loop, never inside the model's own call.
void ResumeFirst(DocModel* me, KivCallback** head) {
  KivCallback* pcb = *head;
  pcb->pfnCancel(pcb);
  ISHELL_Resume(me->piShell, pcb);
}

void WakeReader(DocModel* me) {
  if (!me->pReaders) return;
  // An end that was seen is reason enough to wake a reader, even with nothing held.
  if (me->nEnd - me->nRead <= 0 && !(me->dwFlags & DOCMODEL_END_SEEN)) return;
  // The end becomes visible to Peek only here, as a reader is resumed for it.
  if (me->dwFlags & DOCMODEL_END_SEEN)
    me->dwFlags = (me->dwFlags & ~DOCMODEL_END_SEEN) | DOCMODEL_END_DELIVERED;
  ResumeFirst(me, &me->pReaders);
}

void WakeWriter(DocModel* me) {
  if (!me->pWriters) return;
  // With 512 bytes, a window filled from 0 to 512 keeps its writer waiting after 10 bytes are
  // consumed, but resumes it after 11. A window filled only to 501 resumes it at once.
  if (me->nRead <= 10 && me->nEnd >= me->nSize - 10) return;  // about 20 bytes of room or less
  ResumeFirst(me, &me->pWriters);
}

// Makes the free tail take `n` bytes where moving the unread bytes helps.
void Compact(DocModel* me, int32_t n) {
  if (me->nRead <= 0) return;
  if (me->nRead >= me->nEnd) {
    me->nRead = me->nEnd = 0;
  } else if (me->nSize - me->nEnd < n) {
    // Example: 512 bytes, read position 100, end 512 and n = 88. The tail is 0, so 412 bytes move
    // to the front and 100 become free.
    MEMMOVE(me->pBuf, me->pBuf + me->nRead, static_cast<size_t>(me->nEnd - me->nRead));
    me->nEnd -= me->nRead;
    me->nRead = 0;
  }
}

void RequestReadable(DocModel* me) {
  // cbReadable is one record, so a request that is still queued is left as it is.
  if (me->piSource && !CALLBACK_IsQueued(&me->cbReadable))
    ISOURCE_Readable(me->piSource, &me->cbReadable);
}

void ReadStep(void* pData) {
  auto* me = static_cast<DocModel*>(pData);
  if (!me->piSource || !me->pBuf) return;
  Compact(me, me->nSize / 2);
  // Returning on a full window leaves no readable request behind; DocModel_Consume makes the next
  // one once the reader has taken something.
  int32_t room = me->nSize - me->nEnd;
  // A full window waits for the reader: reading 0 bytes would look like the source's end.
  if (room <= 0) return;
  int32_t r = ISOURCE_Read(me->piSource, reinterpret_cast<char*>(me->pBuf + me->nEnd), room);
  // A failure ends the document just as a normal end does, and bytes already held stay readable.
  if (r == KIV_SOURCE_END || r == KIV_SOURCE_ERROR) {
    me->dwFlags |= DOCMODEL_END_SEEN;
    WakeReader(me);
    RELEASEIF(me->piSource);
    return;
  }
  if (r > 0) {
    me->nEnd += r > room ? room : r;
    WakeReader(me);
  }
  // Data or not yet: wait for the source's next readable notification.
  RequestReadable(me);
}

// Waiting readers stay queued on purpose of the data flow: the next document's first bytes, or the
// end set by Abort, resume them.
void Clear(DocModel* me) {
  CALLBACK_Cancel(&me->cbReadable);
  RELEASEIF(me->piSource);
  CancelAll(&me->pWriters);
  me->dwFlags = 0;
  me->nEnd = me->nRead = 0;
}

int SetBufferSize(IDocModel* po, int32_t size) {
  DocModel* me = Me(po);
  // Asking for the present size keeps the held bytes; any other size throws them away.
  if (size == me->nSize && me->pBuf) return 0;
  FREEIF(me->pBuf);
  me->nEnd = me->nRead = 0;
  // With the size at 0, a failed allocation leaves a model whose Write takes nothing and whose
  // Peek reports -1.
  me->nSize = 0;
  if (size <= 0) return 14;
  me->pBuf = static_cast<uint8_t*>(
      MARKALLOC(KIV_HELPER()->Malloc(static_cast<uint32_t>(size)), "DocModel", __LINE__));
  if (!me->pBuf) return 2;
  me->nSize = size;
  return 0;
}

void Reset(IDocModel* po) {
  // Clearing comes before the event, so listeners find the model already empty.
  Clear(Me(po));
  ModelBase_NotifyEvent(reinterpret_cast<IModel*>(po), EVT_DOCMODEL_NEWDOC);
}

void Abort(IDocModel* po) {
  DocModel* me = Me(po);
  Clear(me);
  // Set after Clear, which wipes the flags. A waiting reader is resumed with no bytes and the end;
  // without one, the flag waits for the next DocModel_WaitData.
  me->dwFlags |= DOCMODEL_END_SEEN;
  WakeReader(me);
  ModelBase_NotifyEvent(AsModel(me), EVT_DOCMODEL_ABORT);
}

int SetSource(IDocModel* po, ISource* piSource) {
  if (!piSource) return 14;
  DocModel* me = Me(po);
  // Listeners hear of the new document before ReadStep brings in its first bytes.
  Reset(po);
  ISOURCE_AddRef(piSource);
  me->piSource = piSource;
  ReadStep(me);
  return 0;
}

int Write(IDocModel* po, const void* pBuf, int32_t len, int32_t* pWritten) {
  DocModel* me = Me(po);
  if (pWritten) *pWritten = 0;
  // An attached source is the sole producer, so even the end mark (a null pBuf) is refused until
  // the source has ended or been dropped.
  if (me->piSource) return 13;
  if (!pBuf) {
    me->dwFlags |= DOCMODEL_END_SEEN;
    WakeReader(me);
    return 0;
  }
  if (len < 0) return 14;
  Compact(me, len);
  int32_t room = me->nSize - me->nEnd;
  // Takes what fits and reports it: 600 bytes into an empty window of 512 gives 512, and the
  // caller keeps the other 88 for later.
  int32_t n = len < room ? len : room;
  if (n > 0) MEMMOVE(me->pBuf + me->nEnd, pBuf, static_cast<size_t>(n));
  // More data takes back an end mark that no reader has been told of yet.
  me->dwFlags &= ~DOCMODEL_END_SEEN;
  me->nEnd += n;
  WakeReader(me);
  if (pWritten) *pWritten = n;
  return 0;
}

void WaitWritable(IDocModel* po, KivCallback* pcb) {
  DocModel* me = Me(po);
  Append(&me->pWriters, pcb);
  // Queued first, then checked, so a writer that waits while there is already room is resumed too.
  WakeWriter(me);
}

int QueryInterface(IModel* po, KivClsId id, void** ppo) {
  return ModelBase_QueryOwn(po, KIVIID_DOCMODEL, id, ppo);
}

uint32_t Release(IModel* po) {
  auto* me = reinterpret_cast<DocModel*>(po);
  // On the last reference everything the model holds goes before the base frees it. The waiters'
  // records belong to their callers and are only detached.
  if (me->base.nRefs == 1) {
    CancelAll(&me->pWriters);
    CancelAll(&me->pReaders);
    CALLBACK_Cancel(&me->cbReadable);
    RELEASEIF(me->piShell);
    RELEASEIF(me->piSource);
    FREEIF(me->pBuf);
    // A dead model left in this list would be walked by the next UnlinkWaiter.
    for (DocModel** pp = &gModels; *pp; pp = &(*pp)->pNextModel) {
      if (*pp == me) {
        *pp = me->pNextModel;
        break;
      }
    }
  }
  return ModelBase_Release(po);
}

}  // namespace

int DocModel_New(IDocModel** ppo, IShell* piShell, IModule* piModule) {
  *ppo = nullptr;
  auto* me = static_cast<DocModel*>(
      MARKALLOC(KIV_HELPER()->Malloc(sizeof(DocModel)), "DocModel", __LINE__));
  if (!me) return 2;
  ModelBase_Ctor(&me->base, &me->vt.base, piModule);
  // The overrides follow ModelBase_Ctor, which gets this same table to set up.
  me->vt.base.Release = Release;
  me->vt.base.QueryInterface = QueryInterface;
  me->vt.SetSource = SetSource;
  me->vt.Write = Write;
  me->vt.WaitWritable = WaitWritable;
  me->vt.Reset = Reset;
  me->vt.Abort = Abort;
  me->vt.SetBufferSize = SetBufferSize;
  me->pWriters = me->pReaders = nullptr;
  me->piShell = piShell;
  if (piShell) ISHELL_AddRef(piShell);
  CALLBACK_Init(&me->cbReadable, ReadStep, me);
  me->pNextModel = gModels;
  gModels = me;
  auto* po = reinterpret_cast<IDocModel*>(me);
  int r = SetBufferSize(po, DOCMODEL_DEFAULT_SIZE);
  if (r) {
    // Release undoes the list entry and the shell reference made above, so the lists and
    // cbReadable must be set up before this point.
    IMODEL_Release(po);
    return r;
  }
  *ppo = po;
  return 0;
}

// The pointer leads straight into the window. Use it before the next write, source read, consume
// or resize, which may move or replace the bytes.
const uint8_t* DocModel_Peek(IDocModel* po, int32_t* pCount, int* pStatus) {
  DocModel* me = Me(po);
  if (!me->pBuf) {
    *pCount = 0;
    *pStatus = -1;
    return nullptr;
  }
  *pCount = me->nEnd - me->nRead;
  *pStatus = (me->dwFlags & DOCMODEL_END_DELIVERED) ? 0 : -2;
  return me->pBuf + me->nRead;
}

void DocModel_Consume(IDocModel* po, int32_t n) {
  DocModel* me = Me(po);
  // The 64-bit sum keeps a large n from overflowing before it is clamped. With 88 bytes held, n =
  // 1000 ends at 88, and both positions then return to 0.
  int64_t r = static_cast<int64_t>(me->nRead) + n;
  me->nRead = static_cast<int32_t>(r < 0 ? 0 : (r > me->nEnd ? me->nEnd : r));
  if (me->nRead == me->nEnd) me->nRead = me->nEnd = 0;
  // Freed room goes to whichever producer there is: the source is asked for more, or a waiting
  // writer is resumed.
  if (me->piSource)
    RequestReadable(me);
  else
    WakeWriter(me);
}

void DocModel_WaitData(IDocModel* po, KivCallback* pcb) {
  DocModel* me = Me(po);
  Append(&me->pReaders, pcb);
  WakeReader(me);
}

// ---- SourceAStream ---------------------------------------------------------------------------

namespace {

// pvt must stay first, because an IAStream pointer is cast straight to this struct.
struct SourceAStream {
  const IAStreamVtbl* pvt;
  ISource* piSource;
  uint32_t nRefs;
  KivCallback cb;
  PFNSTREAMPROGRESS pfnProgress;
  void* pProgressData;
  int32_t nFinal;
  IAStreamVtbl vt;
};

inline SourceAStream* Sas(IAStream* po) { return reinterpret_cast<SourceAStream*>(po); }

uint32_t SasAddRef(IAStream* po) { return ++Sas(po)->nRefs; }
uint32_t SasRelease(IAStream* po) {
  SourceAStream* me = Sas(po);
  if (me->nRefs == 0) return 0;
  if (--me->nRefs) return me->nRefs;
  // Cancelled before the memory goes, so a late notification can't reach a freed record.
  CALLBACK_Cancel(&me->cb);
  RELEASEIF(me->piSource);
  FREE(me);
  return 0;
}
void SasReadable(IAStream* po, PFNKIVNOTIFY pfn, void* pData) {
  SourceAStream* me = Sas(po);
  // One notification is kept at a time: a new request replaces the earlier one, and a null pfn
  // only cancels.
  CALLBACK_Cancel(&me->cb);
  CALLBACK_Init(&me->cb, pfn, pData);
  if (pfn && me->piSource) ISOURCE_Readable(me->piSource, &me->cb);
}
int32_t SasRead(IAStream* po, void* pBuf, uint32_t cb) {
  SourceAStream* me = Sas(po);
  // Once the source is gone each read repeats its last result, without a progress call.
  if (!me->piSource) return me->nFinal;
  int32_t r = ISOURCE_Read(me->piSource, static_cast<char*>(pBuf), static_cast<int32_t>(cb));
  if (me->pfnProgress) me->pfnProgress(me->pProgressData, r);
  // Zero bytes mean the end only when some were asked for. Other negative results pass through and
  // keep the source open.
  if ((cb != 0 && r == 0) || r == KIV_SOURCE_ERROR) {
    RELEASEIF(me->piSource);
    me->nFinal = r;
  }
  return r;
}
void SasCancel(IAStream* po) {
  SourceAStream* me = Sas(po);
  CALLBACK_Cancel(&me->cb);
  me->cb.pfnNotify = nullptr;
}

}  // namespace

IAStream* SourceAStream_New(ISource* piSource, PFNSTREAMPROGRESS pfnProgress, void* pData,
                            IShell*) {
  auto* me = static_cast<SourceAStream*>(
      MARKALLOC(KIV_HELPER()->Malloc(sizeof(SourceAStream)), "SourceAStream", __LINE__));
  if (!me) return nullptr;
  me->vt.AddRef = SasAddRef;
  me->vt.Release = SasRelease;
  me->vt.Readable = SasReadable;
  me->vt.Read = SasRead;
  me->vt.Cancel = SasCancel;
  me->pvt = &me->vt;
  me->nRefs = 1;
  // The stream takes its own reference; the caller keeps the one it has.
  me->piSource = piSource;
  if (piSource) ISOURCE_AddRef(piSource);
  me->pfnProgress = pfnProgress;
  me->pProgressData = pData;
  return reinterpret_cast<IAStream*>(me);
}
