// The allocation ledger behind the helper table's allocator: every block is zero-filled,
// tagged with the allocating module and the source file and line its MARKALLOC names, and kept
// until freed, so leaks can be reported per module. Allocation failure can be scripted per
// module with the kit's fault script: the n-th allocation, several in a row, or every one.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "FaultScript.h"

namespace pelk {

// The ledger's scripted operation: an allocation (or a growing reallocation) of a module, the
// sub-key naming the module ("m:NAME", "m:" for host code).
#define PELK_LEDGER_OPS(X) X(Allocate, result)
PELK_KIT_OPS(LedgerOp, PELK_LEDGER_OPS)
std::string LedgerModuleKey(const std::string& module);

struct Block {
  void* ptr = nullptr;
  size_t size = 0;
  std::string module;  // the module whose code allocated it ("" for host code)
  std::string file;    // MARKALLOC tag
  int line = 0;
  uint64_t serial = 0;
};

class Ledger {
 public:
  Ledger() = default;
  ~Ledger();
  Ledger(const Ledger&) = delete;
  Ledger& operator=(const Ledger&) = delete;
  void* Allocate(size_t size, const std::string& module);
  void* Reallocate(void* p, size_t size, const std::string& module);
  // Frees a block; answers false (and records the fault) for a pointer the ledger never gave.
  bool Release(void* p);
  void Tag(void* p, const char* file, int line);

  // Fail the n-th (1-based) allocation made by module from now on; 0 clears.
  void FailNthAllocation(const std::string& module, uint64_t n);
  // The allocation faults: the n-th from now, times in a row or every one from there (-1).
  kit::FaultScript<LedgerOp>& script() { return script_; }
  uint64_t AllocationCount(const std::string& module) const;
  // A device's memory: an allocation or growing reallocation above this many bytes answers
  // NULL (0, the default: no bound). A request for a length read from damaged data fails so
  // rather than exhausting the machine.
  void SetLargestBlock(size_t bytes) { largest_ = bytes; }

  // The live block at p, or nullptr.
  const Block* Find(const void* p) const;
  // The serial number of the latest block given (blocks carry increasing serials).
  uint64_t LastSerial() const { return serial_; }

  // The live blocks (of one module, or all), in the order they were allocated.
  std::vector<Block> Live(const std::string& module) const;
  std::vector<Block> LiveAll() const;
  // A readable report of the live blocks of a module: "file:line size" per line.
  std::string Report(const std::string& module) const;
  const std::vector<std::string>& faults() const { return faults_; }
  // Drops the faults of an ended run (its runner has reported them).
  void ForgetFaults() { std::vector<std::string>().swap(faults_); }

 private:
  bool ShouldFail(const std::string& module);
  std::map<void*, Block> blocks_;
  std::map<std::string, uint64_t> counts_;
  kit::FaultScript<LedgerOp> script_;
  std::vector<std::string> faults_;
  uint64_t serial_ = 0;
  size_t largest_ = 0;
};

}  // namespace pelk
