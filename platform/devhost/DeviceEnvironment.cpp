// The stand-in's device environment. Allocation goes through a ledger guarded by a mutex, since a
// module object may be destroyed on whichever host thread drops its last reference.
#include "DeviceEnvironment.h"

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "KivError.h"

namespace devhost {

struct DeviceEnvironment::ProviderObject {
  Bound<IEnvProvider, ProviderObject> bound;
  DeviceEnvironment* owner;
  uint32_t refs = 1;

  explicit ProviderObject(DeviceEnvironment* o) : owner(o) {
    static const IEnvProviderVtbl kVtbl = {
        DEVHOST_SLOT(IEnvProvider, ProviderObject, AddRef),
        DEVHOST_SLOT(IEnvProvider, ProviderObject, Release),
        DEVHOST_SLOT(IEnvProvider, ProviderObject, QueryInterface),
        DEVHOST_SLOT(IEnvProvider, ProviderObject, GetEnvironment)};
    bound.iface.pvt = &kVtbl;
    bound.self = this;
    ++owner->liveProviders_;
  }
  uint32_t AddRef() { return ++refs; }
  uint32_t Release() {
    uint32_t left = --refs;
    if (left == 0) {
      --owner->liveProviders_;
      delete this;
    }
    return left;
  }
  int QueryInterface(uint32_t, void** out) {
    *out = nullptr;
    return ECLASSNOTSUPPORT;
  }
  int GetEnvironment(uint32_t iid, void** out) {
    if (owner->failGetEnvironment_ != 0) return owner->failGetEnvironment_;
    if (iid != KIVIID_IENVIRONMENT) return ECLASSNOTSUPPORT;
    owner->AddRef();
    *out = owner->env();
    return SUCCESS;
  }
};

struct DeviceEnvironment::SourceObject {
  Bound<IEnvSource, SourceObject> bound;
  DeviceEnvironment* owner;
  uint32_t refs = 1;

  explicit SourceObject(DeviceEnvironment* o) : owner(o) {
    static const IEnvSourceVtbl kVtbl = {DEVHOST_SLOT(IEnvSource, SourceObject, AddRef),
                                         DEVHOST_SLOT(IEnvSource, SourceObject, Release),
                                         DEVHOST_SLOT(IEnvSource, SourceObject, QueryInterface),
                                         DEVHOST_SLOT(IEnvSource, SourceObject, GetProvider)};
    bound.iface.pvt = &kVtbl;
    bound.self = this;
    ++owner->liveSources_;
  }
  uint32_t AddRef() { return ++refs; }
  uint32_t Release() {
    uint32_t left = --refs;
    if (left == 0) {
      --owner->liveSources_;
      delete this;
    }
    return left;
  }
  int QueryInterface(uint32_t, void** out) {
    *out = nullptr;
    return ECLASSNOTSUPPORT;
  }
  int GetProvider(IEnvProvider** out) {
    if (owner->failGetProvider_ != 0) return owner->failGetProvider_;
    *out = &(new ProviderObject(owner))->bound.iface;
    return SUCCESS;
  }
};

DeviceEnvironment::DeviceEnvironment() {
  static const IEnvironmentVtbl kVtbl = {
      DEVHOST_SLOT(IEnvironment, DeviceEnvironment, AddRef),
      DEVHOST_SLOT(IEnvironment, DeviceEnvironment, Release),
      DEVHOST_SLOT(IEnvironment, DeviceEnvironment, QueryInterface),
      DEVHOST_SLOT(IEnvironment, DeviceEnvironment, Realloc),
      DEVHOST_SLOT(IEnvironment, DeviceEnvironment, Reserved4),
      DEVHOST_SLOT(IEnvironment, DeviceEnvironment, Alloc),
      DEVHOST_SLOT(IEnvironment, DeviceEnvironment, Reserved6),
      DEVHOST_SLOT(IEnvironment, DeviceEnvironment, CreateInstance)};
  env_.iface.pvt = &kVtbl;
  env_.self = this;
}

DeviceEnvironment::~DeviceEnvironment() {
  // Blocks still live were reported by LeakReport; free them so the host itself does not leak.
  for (auto& [block, info] : blocks_) std::free(const_cast<void*>(block));
}

uint32_t DeviceEnvironment::AddRef() {
  return static_cast<uint32_t>(__atomic_add_fetch(&refs_, 1, __ATOMIC_ACQ_REL));
}

uint32_t DeviceEnvironment::Release() {
  // The host owns the environment; the count only tells tests whether references balance.
  return static_cast<uint32_t>(__atomic_sub_fetch(&refs_, 1, __ATOMIC_ACQ_REL));
}

int DeviceEnvironment::QueryInterface(uint32_t iid, void** out) {
  if (iid == KIVIID_IQI || iid == KIVIID_IENVIRONMENT) {
    AddRef();
    *out = env();
    return SUCCESS;
  }
  if (iid == KIVIID_IENVSOURCE && offerSource_) {
    *out = &(new SourceObject(this))->bound.iface;
    return SUCCESS;
  }
  *out = nullptr;
  return ECLASSNOTSUPPORT;
}

int DeviceEnvironment::TakeAllocationFailure() {
  if (failAtCountdown_ > 0 && --failAtCountdown_ == 0) return failCode_;
  return SUCCESS;
}

int DeviceEnvironment::Realloc(uint32_t size, void** block) {
  if (block == nullptr) return EBADPARM;
  std::lock_guard<std::mutex> lock(mutex_);
  if (*block == nullptr) {
    if (size == 0) return SUCCESS;
    if (int err = TakeAllocationFailure()) return err;
    void* p = std::calloc(1, size);
    if (p == nullptr) return ENOMEMORY;
    blocks_[p] = Block{size, ++seq_, true};
    ++allocations_;
    *block = p;
    return SUCCESS;
  }
  auto it = blocks_.find(*block);
  if (it == blocks_.end()) {
    ++badFrees_;
    return EBADPARM;
  }
  if (size == 0) {
    std::free(*block);
    blocks_.erase(it);
    ++frees_;
    *block = nullptr;
    return SUCCESS;
  }
  if (int err = TakeAllocationFailure()) return err;
  uint32_t old = it->second.size;
  void* p = std::realloc(*block, size);
  if (p == nullptr) return ENOMEMORY;
  if (size > old) std::memset(static_cast<char*>(p) + old, 0, size - old);
  Block info = it->second;
  info.size = size;
  blocks_.erase(it);
  blocks_[p] = info;
  *block = p;
  return SUCCESS;
}

int DeviceEnvironment::Alloc(uint32_t size, void** block) {
  if (block == nullptr) return EBADPARM;
  std::lock_guard<std::mutex> lock(mutex_);
  if (int err = TakeAllocationFailure()) return err;
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) return ENOMEMORY;
  // Contents are the caller's to overwrite: fill with a pattern so reliance on zeros shows.
  std::memset(p, 0xA5, size);
  blocks_[p] = Block{size, ++seq_, false};
  ++allocations_;
  *block = p;
  return SUCCESS;
}

int DeviceEnvironment::Reserved4() { return EUNSUPPORTED; }
int DeviceEnvironment::Reserved6() { return EUNSUPPORTED; }

int DeviceEnvironment::CreateInstance(uint32_t clsid, void** out) {
  if (out == nullptr) return EBADPARM;
  ++createCalls_[clsid];
  auto failure = classFailures_.find(clsid);
  if (failure != classFailures_.end()) return failure->second;
  auto it = classes_.find(clsid);
  if (it == classes_.end()) return ECLASSNOTSUPPORT;
  return it->second(out);
}

void DeviceEnvironment::AddClass(uint32_t clsid, ClassFactory factory) {
  classes_[clsid] = std::move(factory);
}

void DeviceEnvironment::RemoveClass(uint32_t clsid) { classes_.erase(clsid); }

void DeviceEnvironment::FailClass(uint32_t clsid, int code) {
  if (code == 0) {
    classFailures_.erase(clsid);
  } else {
    classFailures_[clsid] = code;
  }
}

void DeviceEnvironment::FailAllocationAt(int nth, int code) {
  std::lock_guard<std::mutex> lock(mutex_);
  failAtCountdown_ = nth;
  failCode_ = code;
}

size_t DeviceEnvironment::liveBlocks() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return blocks_.size();
}

uint64_t DeviceEnvironment::allocations() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return allocations_;
}

uint64_t DeviceEnvironment::frees() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return frees_;
}

int DeviceEnvironment::badFrees() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return badFrees_;
}

bool DeviceEnvironment::Owns(const void* block) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return blocks_.count(block) != 0;
}

std::string DeviceEnvironment::LeakReport() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::ostringstream out;
  for (const auto& [block, info] : blocks_) {
    out << (info.zeroed ? "realloc" : "alloc") << " block #" << info.seq << " of " << info.size
        << " bytes\n";
  }
  return out.str();
}

int DeviceEnvironment::createCalls(uint32_t clsid) const {
  auto it = createCalls_.find(clsid);
  return it == createCalls_.end() ? 0 : it->second;
}

}  // namespace devhost
