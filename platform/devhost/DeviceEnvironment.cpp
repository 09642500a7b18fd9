// The stand-in's device environment. Allocation goes through a ledger guarded by a mutex, since a
// module object may be destroyed on whichever host thread drops its last reference.
#include "DeviceEnvironment.h"

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "KivError.h"

namespace devhost {

// Keeps a plain pointer to its environment and takes no reference on it, so the environment must
// outlive every provider. The constructor and LastRelease move liveProviders_ up and down, which
// lets a caller see a provider that was never released.
struct DeviceEnvironment::ProviderObject : kit::RefCounted<IEnvProvider, ProviderObject> {
  DeviceEnvironment* owner;

  explicit ProviderObject(DeviceEnvironment* o) : RefCounted(&kVtbl), owner(o) {
    ++owner->liveProviders_;
  }
  void LastRelease() {
    --owner->liveProviders_;
    delete this;
  }
  int QueryInterface(uint32_t, void** out) {
    *out = nullptr;
    return ECLASSNOTSUPPORT;
  }
  int GetEnvironment(uint32_t iid, void** out) {
    // The injected code wins over the interface check, and both failure paths leave *out
    // untouched.
    if (owner->failGetEnvironment_ != 0) return owner->failGetEnvironment_;
    if (iid != KIVIID_IENVIRONMENT) return ECLASSNOTSUPPORT;
    // The pointer handed out carries its own reference, which the receiver must release; extraRefs
    // shows it until then.
    owner->AddRef();
    *out = owner->env();
    return SUCCESS;
  }

  using B = kit::Bridge<IEnvProvider, ProviderObject>;
  static constexpr IEnvProviderVtbl kVtbl = {
      B::Slot<&ProviderObject::AddRef>, B::Slot<&ProviderObject::Release>,
      B::Slot<&ProviderObject::QueryInterface>, B::Slot<&ProviderObject::GetEnvironment>};
};

struct DeviceEnvironment::SourceObject : kit::RefCounted<IEnvSource, SourceObject> {
  DeviceEnvironment* owner;

  explicit SourceObject(DeviceEnvironment* o) : RefCounted(&kVtbl), owner(o) {
    ++owner->liveSources_;
  }
  void LastRelease() {
    --owner->liveSources_;
    delete this;
  }
  int QueryInterface(uint32_t, void** out) {
    *out = nullptr;
    return ECLASSNOTSUPPORT;
  }
  int GetProvider(IEnvProvider** out) {
    // A successful call makes a new provider, so two calls give two objects to release.
    if (owner->failGetProvider_ != 0) return owner->failGetProvider_;
    *out = (new ProviderObject(owner))->iface();
    return SUCCESS;
  }

  using B = kit::Bridge<IEnvSource, SourceObject>;
  static constexpr IEnvSourceVtbl kVtbl = {
      B::Slot<&SourceObject::AddRef>, B::Slot<&SourceObject::Release>,
      B::Slot<&SourceObject::QueryInterface>, B::Slot<&SourceObject::GetProvider>};
};

using EnvBridge = kit::Bridge<IEnvironment, DeviceEnvironment>;
// Entries are matched by position, so their order must follow the table's declaration; the
// reserved slots hold their places with methods that answer EUNSUPPORTED.
const IEnvironmentVtbl DeviceEnvironment::kVtbl = {
    EnvBridge::Slot<&DeviceEnvironment::AddRef>,
    EnvBridge::Slot<&DeviceEnvironment::Release>,
    EnvBridge::Slot<&DeviceEnvironment::QueryInterface>,
    EnvBridge::Slot<&DeviceEnvironment::Realloc>,
    EnvBridge::Slot<&DeviceEnvironment::Reserved4>,
    EnvBridge::Slot<&DeviceEnvironment::Alloc>,
    EnvBridge::Slot<&DeviceEnvironment::Reserved6>,
    EnvBridge::Slot<&DeviceEnvironment::CreateInstance>};

DeviceEnvironment::DeviceEnvironment() : RefCounted(&kVtbl) {}

DeviceEnvironment::~DeviceEnvironment() {
  // Blocks still live were reported by LeakReport; free them so the host itself does not leak.
  for (auto& [block, info] : blocks_) std::free(const_cast<void*>(block));
}

int DeviceEnvironment::QueryInterface(uint32_t iid, void** out) {
  if (iid == KIVIID_IQI || iid == KIVIID_IENVIRONMENT) {
    AddRef();
    *out = env();
    return SUCCESS;
  }
  // Until OfferSource(true) is called this ID is treated like an unknown one: *out becomes null
  // and the answer is ECLASSNOTSUPPORT.
  if (iid == KIVIID_IENVSOURCE && offerSource_) {
    *out = (new SourceObject(this))->iface();
    return SUCCESS;
  }
  *out = nullptr;
  return ECLASSNOTSUPPORT;
}

// Counts down to the injected failure and must be called with mutex_ held. With a countdown of 3,
// two calls pass (3 to 2, 2 to 1) and the third reaches 0 and returns failCode_. At 0 it stays
// disarmed, so the failure fires once.
int DeviceEnvironment::TakeAllocationFailure() {
  if (failAtCountdown_ > 0 && --failAtCountdown_ == 0) return failCode_;
  return SUCCESS;
}

// One entry point serves four cases: null with size 0 does nothing, null with a size allocates
// zeroed memory, a live block with size 0 frees it, and a live block with a size resizes it.
// Failures leave *block and the byte count as they were.
int DeviceEnvironment::Realloc(uint32_t size, void** block) {
  if (block == nullptr) return EBADPARM;
  std::lock_guard<std::mutex> lock(mutex_);
  if (*block == nullptr) {
    if (size == 0) return SUCCESS;
    if (int err = TakeAllocationFailure()) return err;
    // The sum is 64-bit, so a large 32-bit size cannot wrap past the limit; reaching the limit
    // exactly is allowed.
    if (liveBytes_ + size > memoryLimit_) return ENOMEMORY;
    void* p = std::calloc(1, size);
    if (p == nullptr) return ENOMEMORY;
    liveBytes_ += size;
    blocks_[p] = Block{size, ++seq_, true};
    ++allocations_;
    *block = p;
    return SUCCESS;
  }
  // Only the exact start address of a live block is accepted. A repeated free or foreign pointer
  // is counted and refused before the heap sees it.
  auto it = blocks_.find(*block);
  if (it == blocks_.end()) {
    ++badFrees_;
    return EBADPARM;
  }
  if (size == 0) {
    std::free(*block);
    // The size must be read before erase, which invalidates the iterator.
    liveBytes_ -= it->second.size;
    blocks_.erase(it);
    ++frees_;
    *block = nullptr;
    return SUCCESS;
  }
  // Resizes use up the countdown too, while frees do not.
  if (int err = TakeAllocationFailure()) return err;
  uint32_t old = it->second.size;
  if (size > old && liveBytes_ + (size - old) > memoryLimit_) return ENOMEMORY;
  void* p = std::realloc(*block, size);
  if (p == nullptr) return ENOMEMORY;
  liveBytes_ = liveBytes_ - old + size;
  // Growing from 100 to 160 bytes clears bytes 100 to 159, including for a block that came from
  // Alloc.
  if (size > old) std::memset(static_cast<char*>(p) + old, 0, size - old);
  // The entry is rekeyed because the block may have moved; it keeps its sequence number and kind,
  // and allocations_ does not change.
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
  if (liveBytes_ + size > memoryLimit_) return ENOMEMORY;
  // A zero-byte request still gets a distinct non-null pointer, recorded with size 0, and is
  // released through Realloc like the others.
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) return ENOMEMORY;
  liveBytes_ += size;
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
  // Counted before the outcome is known, so refused and unknown classes show up in createCalls
  // too.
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
  // CreateInstance tests for the entry's presence, so a stored 0 would report success without
  // creating anything.
  if (code == 0) {
    classFailures_.erase(clsid);
  } else {
    classFailures_[clsid] = code;
  }
}

// Lowering the limit below liveBytes_ frees nothing; new nonempty blocks and growth are refused,
// while shrinking still works.
void DeviceEnvironment::SetMemoryLimit(uint64_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  memoryLimit_ = bytes;
}

uint64_t DeviceEnvironment::liveBytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return liveBytes_;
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

// Lines follow block address order, so use the sequence number to find the allocation, as in
// "alloc block #3 of 64 bytes".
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
