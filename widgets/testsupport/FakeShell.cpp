// Test-only shell: device information, resume queue, resource images and object creation.
#include "FakeShell.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "KivFont.h"
#include "KivUrl.h"

namespace kivtest {
namespace {

// Acts as a shell through a function table whose entries find their FakeShell from the interface
// pointer. The objects it creates share one struct, and the table picked by class id makes each a
// plain object, a font or a URL utility. Resumed callbacks wait in a queue until a test runs them.
// Cancelling receives only the callback, so it finds the queue through this pointer, set by the
// latest Resume. Created objects and images stay owned by the shell, which deletes them at its
// end.
FakeShell* gResumeOwner = nullptr;

uint32_t ObjAddRef(FakeObject* o) { return static_cast<uint32_t>(++o->refs); }
// Only counts and never deletes, so a test can still read an object's count after the last
// release.
uint32_t ObjRelease(FakeObject* o) { return static_cast<uint32_t>(--o->refs); }
// A match adds a reference that the caller must release; an unknown id gives null and 3.
int ObjQuery(FakeObject* o, KivClsId id, void** ppo) {
  if (id == KIVIID_IQI || id == o->cls) {
    ++o->refs;
    *ppo = o;
    return 0;
  }
  *ppo = nullptr;
  return 3;
}
// The three entries stand in the same order as at the start of the font and URL tables.
struct ObjVtbl {
  uint32_t (*AddRef)(FakeObject*);
  uint32_t (*Release)(FakeObject*);
  int (*QueryInterface)(FakeObject*, KivClsId, void**);
};
const ObjVtbl kObjVtbl = {ObjAddRef, ObjRelease, ObjQuery};

FakeObject* Obj(void* p) { return static_cast<FakeObject*>(p); }

uint32_t FontAddRef(IFont* p) { return ObjAddRef(Obj(p)); }
uint32_t FontRelease(IFont* p) { return ObjRelease(Obj(p)); }
int FontQuery(IFont* p, KivClsId id, void** ppo) { return ObjQuery(Obj(p), id, ppo); }
int FontDraw(IFont*, IBmp*, int, int, const KivWChar*, int, KivNativeColor, KivNativeColor,
             const KivRect*, uint32_t) {
  return 0;
}
// Reports that all characters fit, whatever the width limit: 5 characters at the default
// blankWidth of 4 measure 20.
int FontMeasure(IFont* p, const KivWChar*, int count, int, int* pnFits, int* pnWidth) {
  if (pnFits) *pnFits = count;
  if (pnWidth) *pnWidth = Obj(p)->blankWidth * count;
  return 0;
}
int FontInfo(IFont* p, KivFontInfo* info, int) {
  info->nAscent = static_cast<int16_t>(Obj(p)->ascent);
  info->nDescent = static_cast<int16_t>(Obj(p)->descent);
  return 0;
}
const IFontVtbl kFontVtbl = {FontAddRef, FontRelease, FontQuery, FontDraw, FontMeasure, FontInfo};

uint32_t UrlAddRef(IUrlUtil* p) { return ObjAddRef(Obj(p)); }
uint32_t UrlRelease(IUrlUtil* p) { return ObjRelease(Obj(p)); }
int UrlQuery(IUrlUtil* p, KivClsId id, void** ppo) { return ObjQuery(Obj(p), id, ppo); }
int UrlParse(IUrlUtil*, const char* url, KivUrlParts* parts) {
  *parts = KivUrlParts{};
  const char* p = url;
  while ((*p | 0x20) >= 'a' && (*p | 0x20) <= 'z') ++p;
  parts->pcSchm = url;
  // Equal start and end pointers mean no scheme, which is also the answer for a text starting with
  // ':'.
  parts->pcSchmEnd = (*p == ':' && p > url) ? p : url;
  return 0;
}
// Returns the size the whole text needs with its terminator, even when cut: "abc" into 3 bytes
// stores "ab" and returns 4. A null buffer just measures.
int Put(const std::string& s, char* out, int size) {
  if (out && size > 0) {
    size_t n = std::min(s.size(), static_cast<size_t>(size - 1));
    memcpy(out, s.data(), n);
    out[n] = 0;
  }
  return static_cast<int>(s.size()) + 1;
}
int UrlMake(IUrlUtil* u, const char* base, const char* rel, char* out, int size) {
  KivUrlParts parts;
  UrlParse(u, rel, &parts);
  if (parts.pcSchm != parts.pcSchmEnd) return Put(rel, out, size);
  std::string b = base;
  // Replaces what follows the base's last slash: "dir/a" with "b" gives "dir/b". Without a slash,
  // rfind's npos + 1 wraps to 0 and only the relative part remains.
  return Put(b.substr(0, b.rfind('/') + 1) + rel, out, size);
}
// Copies the source unescaped, as much as fits.
int UrlEncode(IUrlUtil*, const char* src, int* pnSrcLen, char* dst, int* pnDstSize) {
  // Both counts come back as the smaller one: 10 source bytes and room for 4 give 4 and 4.
  int n = std::min(*pnSrcLen, *pnDstSize);
  if (dst) memcpy(dst, src, static_cast<size_t>(n));
  *pnSrcLen = *pnDstSize = n;
  return 0;
}
const IUrlUtilVtbl kUrlVtbl = {UrlAddRef, UrlRelease, UrlQuery, UrlParse, UrlMake, UrlEncode};

}  // namespace

FakeObject::FakeObject(KivClsId c) : pvt(&kObjVtbl), cls(c) {
  if (c == KIVCLSID_FONTSYSNORMAL || c == KIVCLSID_FONTSYSBOLD || c == KIVCLSID_FONTSYSLARGE)
    pvt = &kFontVtbl;
  else if (c == KIVCLSID_URLUTIL)
    pvt = &kUrlVtbl;
}

struct ShellOps {
  // The IShell pointer is really the address of iface_, whose self member leads back to the shell.
  static FakeShell* Self(IShell* po) { return reinterpret_cast<FakeShell::Iface*>(po)->self; }
  static uint32_t AddRef(IShell* po) { return static_cast<uint32_t>(++Self(po)->refs); }
  static uint32_t Release(IShell* po) { return static_cast<uint32_t>(--Self(po)->refs); }
  static void GetDeviceInfo(IShell* po, KivDeviceInfo* pdi) { pdi->wEncoding = Self(po)->encoding; }
  static int CreateInstance(IShell* po, KivClsId cls, void** ppo) {
    FakeShell* s = Self(po);
    *ppo = nullptr;
    // A test must list a class in creatable first; any other class answers 3 with a null object.
    if (std::find(s->creatable.begin(), s->creatable.end(), cls) == s->creatable.end()) return 3;
    auto* o = new FakeObject(cls);
    s->created.push_back(o);
    *ppo = o;
    return 0;
  }
  static void Resume(IShell* po, KivCallback* pcb) {
    FakeShell* s = Self(po);
    // Cancelling first takes an already queued callback out, so resuming it again moves it to the
    // back instead of queueing it twice. This must precede the push, or the new entry would be
    // removed too.
    if (pcb->pfnCancel) pcb->pfnCancel(pcb);
    s->resumed_.push_back(pcb);
    pcb->pfnCancel = FakeShell::CancelResume;
    gResumeOwner = s;
  }
  static IImage* LoadImage(IShell* po, const char*, uint16_t, int) {
    FakeShell* s = Self(po);
    // Counted before the failure switch, so refused loads show up as well.
    ++s->loadImageCalls;
    if (s->failImages) return nullptr;
    auto* o = new FakeObject;
    s->images.push_back(o);
    return reinterpret_cast<IImage*>(o);
  }
};

void FakeShell::CancelResume(KivCallback* pcb) {
  if (gResumeOwner) {
    auto& q = gResumeOwner->resumed_;
    q.erase(std::remove(q.begin(), q.end(), pcb), q.end());
  }
  pcb->pfnCancel = nullptr;
}

FakeShell::FakeShell() {
  vt_.AddRef = ShellOps::AddRef;
  vt_.Release = ShellOps::Release;
  vt_.GetDeviceInfo = ShellOps::GetDeviceInfo;
  vt_.CreateInstance = ShellOps::CreateInstance;
  vt_.Resume = ShellOps::Resume;
  vt_.LoadImage = ShellOps::LoadImage;
  iface_.pvt = &vt_;
  iface_.self = this;
}

FakeShell::~FakeShell() {
  // Callbacks still waiting may outlive the shell, so they lose the cancel function that would
  // look for its queue.
  for (KivCallback* pcb : resumed_) pcb->pfnCancel = nullptr;
  if (gResumeOwner == this) gResumeOwner = nullptr;
  for (FakeObject* o : created) delete o;
  for (FakeObject* o : images) delete o;
}

int FakeShell::RunResumed() {
  int n = 0;
  while (!resumed_.empty()) {
    KivCallback* pcb = resumed_.front();
    resumed_.pop_front();
    // The entry is already off the queue and its cancel function cleared before the notify, so a
    // callback can resume itself. It then joins the back and runs within this same loop.
    pcb->pfnCancel = nullptr;
    ++n;
    if (pcb->pfnNotify) pcb->pfnNotify(pcb->pNotifyData);
  }
  return n;
}

}  // namespace kivtest
