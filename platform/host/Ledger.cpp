// The allocation ledger.
#include "Ledger.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace pelk {

// Gives out zero-filled memory and keeps a record for each live block, keyed by its address, until
// the block is released. Allocation and reallocation first ask the fault script and the size bound
// whether to refuse; reallocation moves the record to the new address, and release removes it.
// Pointers without a record are noted as faults and not passed to the C library. Blocks still live
// when the ledger ends are freed here.
Ledger::~Ledger() {
  for (auto& [p, b] : blocks_) std::free(p);
}

std::string LedgerModuleKey(const std::string& module) { return "m:" + module; }

bool Ledger::ShouldFail(const std::string& module) {
  // The attempt is counted before its outcome is known, so refused allocations are part of the
  // module's count.
  ++counts_[module];
  return script_.Result(LedgerOp::kAllocate, LedgerModuleKey(module)).has_value();
}

void* Ledger::Allocate(size_t size, const std::string& module) {
  if (ShouldFail(module) || (largest_ && size > largest_)) return nullptr;
  // A request for zero bytes gets one byte, so that null always means failure. The record keeps
  // the size as asked.
  void* p = std::calloc(1, size ? size : 1);
  if (!p) return nullptr;
  blocks_[p] = Block{p, size, module, "", 0, ++serial_};
  return p;
}

void* Ledger::Reallocate(void* p, size_t size, const std::string& module) {
  if (!p) return Allocate(size, module);
  auto it = blocks_.find(p);
  if (it == blocks_.end()) {
    faults_.push_back("realloc of a block the platform never gave");
    return nullptr;
  }
  if (size == 0) {
    Release(p);
    return nullptr;
  }
  // A refusal leaves the old block valid and on record, so the caller still owns it.
  if (ShouldFail(module) || (largest_ && size > largest_)) return nullptr;
  Block b = it->second;
  void* q = std::realloc(p, size);
  if (!q) return nullptr;
  // realloc leaves the added bytes undefined. Growing from 4 to 16 clears bytes 4 to 15.
  if (size > b.size) std::memset(static_cast<char*>(q) + b.size, 0, size - b.size);
  // The old entry goes first because realloc may return the same address; erasing afterwards would
  // then delete the new record. The copy carries over tag, module and serial.
  blocks_.erase(p);
  b.ptr = q;
  b.size = size;
  blocks_[q] = b;
  return q;
}

bool Ledger::Release(void* p) {
  if (!p) return true;
  auto it = blocks_.find(p);
  if (it == blocks_.end()) {
    faults_.push_back("free of a block the platform never gave (double free?)");
    return false;
  }
  blocks_.erase(it);
  std::free(p);
  return true;
}

void Ledger::Tag(void* p, const char* file, int line) {
  auto it = blocks_.find(p);
  if (it == blocks_.end()) return;
  it->second.file = file ? file : "";
  it->second.line = line;
}

void Ledger::FailNthAllocation(const std::string& module, uint64_t n) {
  // The earlier script for this module is dropped, so a second call replaces the countdown instead
  // of adding one.
  script_.Clear(LedgerOp::kAllocate, LedgerModuleKey(module));
  if (n) script_.Fail(LedgerOp::kAllocate, 0, n).sub = LedgerModuleKey(module);
}

uint64_t Ledger::AllocationCount(const std::string& module) const {
  auto it = counts_.find(module);
  return it == counts_.end() ? 0 : it->second;
}

const Block* Ledger::Find(const void* p) const {
  auto it = blocks_.find(const_cast<void*>(p));
  // The pointer leads into the map and is valid until the block is released or reallocated.
  return it == blocks_.end() ? nullptr : &it->second;
}

namespace {

// Blocks in the order they were allocated: the same in every run, where addresses are not.
void InAllocationOrder(std::vector<Block>& blocks) {
  std::sort(blocks.begin(), blocks.end(),
            [](const Block& a, const Block& b) { return a.serial < b.serial; });
}

}  // namespace

std::vector<Block> Ledger::Live(const std::string& module) const {
  std::vector<Block> out;
  for (const auto& [p, b] : blocks_) {
    if (b.module == module) out.push_back(b);
  }
  InAllocationOrder(out);
  return out;
}

std::vector<Block> Ledger::LiveAll() const {
  std::vector<Block> out;
  for (const auto& [p, b] : blocks_) out.push_back(b);
  InAllocationOrder(out);
  return out;
}

std::string Ledger::Report(const std::string& module) const {
  std::ostringstream os;
  for (const Block& b : Live(module)) {
    os << (b.file.empty() ? "(untagged)" : b.file) << ":" << b.line << " " << b.size << " bytes\n";
  }
  return os.str();
}

}  // namespace pelk
