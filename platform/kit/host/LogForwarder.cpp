/*
 * Gives out a log object whose address fits in 32 bits and passes its calls on to another log.
 * Make obtains a low page, and the constructor places a Face there: the forwarding table and a
 * pointer back to the forwarder. A call through the table finds the forwarder from the object's
 * address, asks Resolve for the log to use and repeats the call on it, or answers a fixed failure
 * value when there is none. The page belongs to the LogForwarder and goes with it, whatever
 * references a holder has counted.
 */
#include "LogForwarder.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#endif

#include <cstdarg>
#include <new>

#include "KivError.h"

namespace pelk::kit {
namespace {

// Allocation and munmap have to use the same length; a Face needs only a few bytes of it.
constexpr size_t kPage = 4096;

// What the helper holds: the table first, then the forwarder it belongs to.
struct Face {
  // Has to stay first: callers see the Face as an IZEPLOG and read the table pointer at offset 0.
  const IZEPLOGVtbl* pvt;
  // A plain pointer to the forwarder, which therefore must stay at its address for as long as the
  // page is in use.
  const LogForwarder* owner;
};

// Valid only for a pointer to a Face. The log is resolved anew for each call, so no slot holds on
// to an earlier one.
IZEPLOG* Target(IZEPLOG* po) { return reinterpret_cast<Face*>(po)->owner->Resolve(); }

// The constant 1 is no real count: references taken here are neither passed to the target nor keep
// the page alive.
uint32_t FAddRef(IZEPLOG* po) {
  Target(po);
  return 1;
}
// Never frees anything, so a holder's last Release leaves the object usable for the next one.
uint32_t FRelease(IZEPLOG* po) {
  Target(po);
  return 1;
}
// args is a parenthesised list that names the macro's local t, so the target receives itself as
// the object and not the Face. fail must suit ret: EFAILED for the int slots, 0 for GetState,
// FALSE for HandleEvent.
#define PELK_KIT_FORWARD(ret, fail, name, params, args) \
  ret F##name params {                                  \
    IZEPLOG* t = Target(po);                            \
    return t ? t->pvt->name args : fail;                \
  }
// The target answers the query itself, so the pointer it writes to ppo is its own choice and need
// not lead back to this page.
PELK_KIT_FORWARD(int, EFAILED, QueryInterface, (IZEPLOG * po, KivClsId id, void** ppo),
                 (t, id, ppo))
PELK_KIT_FORWARD(int, EFAILED, SetSession, (IZEPLOG * po, int v), (t, v))
PELK_KIT_FORWARD(int, EFAILED, SetOption, (IZEPLOG * po, int v), (t, v))
PELK_KIT_FORWARD(int, EFAILED, SetMode, (IZEPLOG * po, int v), (t, v))
PELK_KIT_FORWARD(int, EFAILED, Open,
                 (IZEPLOG * po, const char* f, const char* m, void* o, PFNZEPLOGPROGRESS fn,
                  void* d, int a),
                 (t, f, m, o, fn, d, a))
PELK_KIT_FORWARD(int, EFAILED, WriteModVersion, (IZEPLOG * po, const char* v), (t, v))
PELK_KIT_FORWARD(int, EFAILED, Start, (IZEPLOG * po, const char* g, int n, const char* x),
                 (t, g, n, x))
PELK_KIT_FORWARD(int, EFAILED, StartEx,
                 (IZEPLOG * po, const char* g, int n, const char* v, const char* x),
                 (t, g, n, v, x))
PELK_KIT_FORWARD(int, EFAILED, Log, (IZEPLOG * po, const char* x), (t, x))
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wsuggest-attribute=format"
#endif
PELK_KIT_FORWARD(int, EFAILED, VPrintf, (IZEPLOG * po, int l, int c, const char* f, va_list ap),
                 (t, l, c, f, ap))
#pragma GCC diagnostic pop
PELK_KIT_FORWARD(int, EFAILED, LogLevel, (IZEPLOG * po, int l, const char* x), (t, l, x))
PELK_KIT_FORWARD(int, EFAILED, LogStatus, (IZEPLOG * po, int c, const char* x), (t, c, x))
PELK_KIT_FORWARD(int, EFAILED, WriteString, (IZEPLOG * po, const char* n, const char* v), (t, n, v))
PELK_KIT_FORWARD(int, EFAILED, WriteInt, (IZEPLOG * po, const char* n, int32_t v), (t, n, v))
PELK_KIT_FORWARD(int, EFAILED, WriteBoolean, (IZEPLOG * po, const char* n, boolean v), (t, n, v))
PELK_KIT_FORWARD(int, EFAILED, EndTest, (IZEPLOG * po, int v, int d, const char* x), (t, v, d, x))
PELK_KIT_FORWARD(int, EFAILED, End, (IZEPLOG * po), (t))
PELK_KIT_FORWARD(int, EFAILED, Cleanup, (IZEPLOG * po, int f), (t, f))
PELK_KIT_FORWARD(int, EFAILED, Flush, (IZEPLOG * po), (t))
PELK_KIT_FORWARD(int, EFAILED, Retry, (IZEPLOG * po), (t))
PELK_KIT_FORWARD(uint32_t, 0, GetState, (IZEPLOG * po), (t))
PELK_KIT_FORWARD(boolean, FALSE, HandleEvent,
                 (IZEPLOG * po, KivEvent e, uint16_t w, KivEventParam d), (t, e, w, d))
#undef PELK_KIT_FORWARD

const IZEPLOGVtbl kForwardVtbl = {
    FAddRef,   FRelease,         FQueryInterface, FSetSession, FSetOption,    FSetMode,
    FOpen,     FWriteModVersion, FStart,          FStartEx,    FLog,          FVPrintf,
    FLogLevel, FLogStatus,       FWriteString,    FWriteInt,   FWriteBoolean, FEndTest,
    FEnd,      FCleanup,         FFlush,          FRetry,      FGetState,     FHandleEvent};

// The hints lie below where the executable, the heap, the libraries and the sanitizers' shadow
// memory go on both the 64-bit and the 32-bit forms; the kernel picks another page when the one
// asked for is taken.
#ifdef _WIN32
void* LowPage(uintptr_t hint) {
  void* p =
      VirtualAlloc(reinterpret_cast<void*>(hint), kPage, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  // VirtualAlloc fails when the address asked for is taken, so a second try leaves the choice to
  // the system; the check below then rejects a page above 4 GB.
  if (!p) p = VirtualAlloc(nullptr, kPage, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  if (p && reinterpret_cast<uintptr_t>(p) > 0xFFFFFFFFu) {
    VirtualFree(p, 0, MEM_RELEASE);
    return nullptr;
  }
  return p;
}
// MEM_RELEASE demands size 0 and frees the whole reservation.
void FreeLowPage(void* p) { VirtualFree(p, 0, MEM_RELEASE); }
#else
void* LowPage(uintptr_t hint) {
  int flags = MAP_PRIVATE | MAP_ANONYMOUS;
#ifdef MAP_32BIT
  // Where the flag exists it asks for a low address; elsewhere the hint and the check below have
  // to do.
  flags |= MAP_32BIT;
#endif
  void* p = mmap(reinterpret_cast<void*>(hint), kPage, PROT_READ | PROT_WRITE, flags, -1, 0);
  // mmap reports failure as MAP_FAILED, which is not null, while Make tests for null.
  if (p == MAP_FAILED) return nullptr;
  // The hint does not bind the kernel, so a page beyond 32 bits is given back and counts as a
  // failure.
  if (reinterpret_cast<uintptr_t>(p) > 0xFFFFFFFFu) {
    munmap(p, kPage);
    return nullptr;
  }
  return p;
}
void FreeLowPage(void* p) { munmap(p, kPage); }
#endif

}  // namespace

// Answers null when no low page can be had, so callers have to check. On success the forwarder
// owns the page.
std::unique_ptr<LogForwarder> LogForwarder::Make(uintptr_t hint, Target target) {
  void* page = LowPage(hint);
  if (!page) return nullptr;
  return std::unique_ptr<LogForwarder>(new LogForwarder(page, std::move(target)));
}

LogForwarder::LogForwarder(void* page, Target target) : page_(page), target_(std::move(target)) {
  // Built in place in the raw page; a Face holds just two pointers, so freeing the page without a
  // destructor call is enough.
  new (page_) Face{&kForwardVtbl, this};
}

LogForwarder::~LogForwarder() { FreeLowPage(page_); }

IZEPLOG* LogForwarder::log() const { return static_cast<IZEPLOG*>(page_); }

}  // namespace pelk::kit
