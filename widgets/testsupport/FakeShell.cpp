// Test-only shell: device information, resume queue, resource images and object creation.
#include "FakeShell.h"

#include <algorithm>

namespace kivtest {
namespace {

FakeShell* gResumeOwner = nullptr;

uint32_t ObjAddRef(FakeObject* o) { return static_cast<uint32_t>(++o->refs); }
uint32_t ObjRelease(FakeObject* o) { return static_cast<uint32_t>(--o->refs); }
int ObjQuery(FakeObject* o, KivClsId id, void** ppo) {
  if (id == KIVIID_IQI || id == o->cls) {
    ++o->refs;
    *ppo = o;
    return 0;
  }
  *ppo = nullptr;
  return 3;
}
struct ObjVtbl {
  uint32_t (*AddRef)(FakeObject*);
  uint32_t (*Release)(FakeObject*);
  int (*QueryInterface)(FakeObject*, KivClsId, void**);
};
const ObjVtbl kObjVtbl = {ObjAddRef, ObjRelease, ObjQuery};

}  // namespace

FakeObject::FakeObject() : pvt(&kObjVtbl) {}

struct ShellOps {
  static FakeShell* Self(IShell* po) { return reinterpret_cast<FakeShell::Iface*>(po)->self; }
  static uint32_t AddRef(IShell* po) { return static_cast<uint32_t>(++Self(po)->refs); }
  static uint32_t Release(IShell* po) { return static_cast<uint32_t>(--Self(po)->refs); }
  static void GetDeviceInfo(IShell* po, KivDeviceInfo* pdi) { pdi->wEncoding = Self(po)->encoding; }
  static int CreateInstance(IShell* po, KivClsId cls, void** ppo) {
    FakeShell* s = Self(po);
    *ppo = nullptr;
    if (std::find(s->creatable.begin(), s->creatable.end(), cls) == s->creatable.end()) return 3;
    auto* o = new FakeObject;
    o->cls = cls;
    s->created.push_back(o);
    *ppo = o;
    return 0;
  }
  static void Resume(IShell* po, KivCallback* pcb) {
    FakeShell* s = Self(po);
    if (pcb->pfnCancel) pcb->pfnCancel(pcb);
    s->resumed_.push_back(pcb);
    pcb->pfnCancel = FakeShell::CancelResume;
    gResumeOwner = s;
  }
  static IImage* LoadImage(IShell* po, const char*, uint16_t, int) {
    FakeShell* s = Self(po);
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
    pcb->pfnCancel = nullptr;
    ++n;
    if (pcb->pfnNotify) pcb->pfnNotify(pcb->pNotifyData);
  }
  return n;
}

}  // namespace kivtest
