// Test-only helper table for the widget kit's unit tests: libc-backed, counting live blocks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "KivHelper.h"

namespace kivtest {

// Installs a helper table in gpKivHelper for the lifetime of the object. Blocks from Malloc are
// zero-filled and counted so a test can assert that nothing leaked; FailAllocAt(n) makes the
// n-th following allocation (Malloc, Realloc, StrDup) fail once.
class HelperTable {
 public:
  HelperTable();
  ~HelperTable();
  HelperTable(const HelperTable&) = delete;
  HelperTable& operator=(const HelperTable&) = delete;

  // Number of blocks allocated and not yet freed.
  int LiveBlocks() const;
  // The n-th allocation from now (1 = the next one) answers NULL.
  void FailAllocAt(int n);
  // Every allocation from now on fails until cleared with FailAllocAt(0).
  void FailAllAllocs(bool on);
  // Tag last given to the block by MarkAlloc (file name), or "" when none.
  const char* TagOf(const void* block) const;

  KivHelperTable table{};
  // The texts of the debug prints made while the table is installed.
  std::vector<std::string> debugLines;
};

}  // namespace kivtest
