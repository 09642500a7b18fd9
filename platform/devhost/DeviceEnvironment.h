// The device environment the stand-in hands to a device module's entry: allocation tracked in a
// ledger (leaks, bad frees, injected failures), instance creation from registered classes, and an
// optional environment source and provider.
#ifndef PELK_DEVHOST_DEVICEENVIRONMENT_H
#define PELK_DEVHOST_DEVICEENVIRONMENT_H

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "Bridge.h"
#include "device/DeviceEnv.h"

namespace devhost {

namespace kit = ::pelk::kit;

class DeviceEnvironment : public kit::RefCounted<IEnvironment, DeviceEnvironment> {
 public:
  // Creates an instance of a registered class into *out; returns 0 or an error code.
  using ClassFactory = std::function<int(void** out)>;

  DeviceEnvironment();
  ~DeviceEnvironment();
  DeviceEnvironment(const DeviceEnvironment&) = delete;
  DeviceEnvironment& operator=(const DeviceEnvironment&) = delete;

  IEnvironment* env() { return iface(); }
  // The host owns the environment; the count only tells tests whether references balance.
  void LastRelease() {}

  // ---- classes ----
  void AddClass(uint32_t clsid, ClassFactory factory);
  void RemoveClass(uint32_t clsid);
  // CreateInstance of clsid answers code without calling the factory (0 clears it).
  void FailClass(uint32_t clsid, int code);

  // ---- environment source and provider ----
  // When offered, QueryInterface answers KIVIID_IENVSOURCE with a source whose provider hands out
  // this environment (counted).
  void OfferSource(bool offer) { offerSource_ = offer; }
  void FailGetProvider(int code) { failGetProvider_ = code; }
  void FailGetEnvironment(int code) { failGetEnvironment_ = code; }
  int liveSources() const { return liveSources_; }
  int liveProviders() const { return liveProviders_; }

  // ---- ledger ----
  // The bytes live blocks may hold together, as a device's memory is bounded: an allocation (or
  // growth) past it answers ENOMEMORY, so a case asking for gigabytes is refused, not served.
  static constexpr uint64_t kDefaultMemoryLimit = uint64_t{256} << 20;
  void SetMemoryLimit(uint64_t bytes);
  uint64_t liveBytes() const;
  // The nth allocation from now (1 = the next) fails with code.
  void FailAllocationAt(int nth, int code = 2);
  size_t liveBlocks() const;
  uint64_t allocations() const;
  uint64_t frees() const;
  int badFrees() const;
  // One line per live block: kind, size and allocation sequence number.
  std::string LeakReport() const;
  bool Owns(const void* block) const;

  // Counted references on the environment beyond the host's own.
  int32_t extraRefs() const { return static_cast<int32_t>(refs()) - 1; }
  // CreateInstance calls per class ID.
  int createCalls(uint32_t clsid) const;

 private:
  struct Block {
    uint32_t size;
    uint64_t seq;
    bool zeroed;
  };
  struct SourceObject;
  struct ProviderObject;

  static const IEnvironmentVtbl kVtbl;
  int QueryInterface(uint32_t iid, void** out);
  int Realloc(uint32_t size, void** block);
  int Reserved4();
  int Alloc(uint32_t size, void** block);
  int Reserved6();
  int CreateInstance(uint32_t clsid, void** out);

  int TakeAllocationFailure();

  mutable std::mutex mutex_;
  std::map<const void*, Block> blocks_;
  uint64_t seq_ = 0;
  uint64_t allocations_ = 0;
  uint64_t liveBytes_ = 0;
  uint64_t memoryLimit_ = kDefaultMemoryLimit;
  uint64_t frees_ = 0;
  int badFrees_ = 0;
  int failAtCountdown_ = 0;
  int failCode_ = 2;

  std::map<uint32_t, ClassFactory> classes_;
  std::map<uint32_t, int> classFailures_;
  std::map<uint32_t, int> createCalls_;

  bool offerSource_ = false;
  int failGetProvider_ = 0;
  int failGetEnvironment_ = 0;
  int liveSources_ = 0;
  int liveProviders_ = 0;
};

}  // namespace devhost

#endif
