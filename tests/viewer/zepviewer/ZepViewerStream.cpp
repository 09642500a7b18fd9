// StreamTester: a source that wraps another and throttles it, so an image reads its data in
// small pieces with reads that would block in between.
#include "ZepViewer.h"

namespace zepviewer {
namespace {

constexpr uint32_t kOneByte = 1;
// Tests the count before the call, so the 2nd, 4th and later even calls wait when this is the only
// wait flag.
constexpr uint32_t kEveryOther = 2;
constexpr uint32_t kEveryFifth = 4;
constexpr uint32_t kTenBytes = 8;

struct StreamTester {
  ISource face;  // table pointer first: the object is handed out as an ISource
  ISourceVtbl vtbl;
  uint32_t refs;
  IShell* pShell;
  ISource* pSource;
  uint32_t flags;
  uint32_t reads;
};

// Valid only while face is the first member, since the ISource pointer is then also the address of
// the whole object.
StreamTester* From(ISource* p) { return reinterpret_cast<StreamTester*>(p); }

uint32_t StreamTester_AddRef(ISource* p) { return ++From(p)->refs; }

// The last reference gives back the shell and source references taken in StreamTester_New, then
// frees the object; the count must not be read after that.
uint32_t StreamTester_Release(ISource* p) {
  StreamTester* me = From(p);
  if (--me->refs) return me->refs;
  ISHELL_Release(me->pShell);
  ISOURCE_Release(me->pSource);
  FREE(me);
  return 0;
}

// A supported id takes a new reference for the caller. Otherwise *ppo is cleared, so no stale
// pointer is left behind.
int StreamTester_QueryInterface(ISource* p, KivClsId id, void** ppo) {
  if (!ppo) return EBADPARM;
  if (id == KIVIID_SOURCE || id == 0x01000001) {
    StreamTester_AddRef(p);
    *ppo = p;
    return SUCCESS;
  }
  *ppo = nullptr;
  return ECLASSNOTSUPPORT;
}

int32_t StreamTester_Read(ISource* p, char* pBuf, int32_t cb) {
  StreamTester* me = From(p);
  if (me->flags & kEveryOther) {
    const bool odd = (me->reads & 1) != 0;
    ++me->reads;
    if (odd) return KIV_SOURCE_WAIT;
  }
  if (me->flags & kEveryFifth) {
    // Tested before the count goes up, so with this wait flag alone calls 1, 6 and 11 wait, the
    // very first included. A waiting call leaves the wrapped source untouched and loses no data.
    const bool fifth = me->reads % 5 == 0;
    ++me->reads;
    if (fifth) return KIV_SOURCE_WAIT;
  }
  // Only larger requests are cut; a zero or negative cb goes on as it came.
  if ((me->flags & kOneByte) && cb > 1) cb = 1;
  if ((me->flags & kTenBytes) && cb > 10) cb = 10;
  return ISOURCE_Read(me->pSource, pBuf, cb);
}

// The callback goes straight to the wrapped source, so its readiness alone decides when a reader
// that was told to wait tries again.
void StreamTester_Readable(ISource* p, KivCallback* pcb) {
  ISOURCE_Readable(From(p)->pSource, pcb);
}

}  // namespace

int StreamTester_New(IShell* pShell, ISource* pSource, uint32_t flags, ISource** ppOut) {
  *ppOut = nullptr;
  auto* me = static_cast<StreamTester*>(MALLOC(sizeof(StreamTester)));
  if (!me) return ENOMEMORY;
  me->vtbl.AddRef = StreamTester_AddRef;
  me->vtbl.Release = StreamTester_Release;
  me->vtbl.QueryInterface = StreamTester_QueryInterface;
  me->vtbl.Read = StreamTester_Read;
  me->vtbl.Readable = StreamTester_Readable;
  // The table lives inside the object, so it stays valid exactly as long as the object does.
  me->face.pvt = &me->vtbl;
  me->refs = 1;
  me->pShell = pShell;
  ISHELL_AddRef(pShell);
  me->pSource = pSource;
  ISOURCE_AddRef(pSource);
  me->flags = flags;
  me->reads = 0;
  *ppOut = &me->face;
  return SUCCESS;
}

}  // namespace zepviewer
