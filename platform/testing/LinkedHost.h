// The stand-in's helper table for product code linked into a test, a fuzz target or a tool (no
// module loaded): the host's own allocator, ledger, strings and debug print, installed in
// gpKivHelper for the life of the object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "KivHelper.h"

namespace pelk {

class Host;

// One host per process serves every LinkedHost (made at the first, kept to the end), so a fuzz
// target pays for it once; it is the current host while a LinkedHost lives (LinkedHost objects
// and other hosts nest). Code linked into the process allocates as the host's own code: its
// blocks are counted, tagged by MARKALLOC and scripted to fail like a module's. A free of a
// block the host never gave (a double free) is fatal when the object goes; whether the code
// left blocks is the caller's to check (LiveBlocks).
class LinkedHost {
 public:
  LinkedHost();
  // The same for a host of the caller's (one with the fakes of a registration list, say): its
  // helper table and ledger serve the linked code while the object lives.
  explicit LinkedHost(Host& host);
  ~LinkedHost();  // frees what the linked code left and forgets the debug lines
  LinkedHost(const LinkedHost&) = delete;
  LinkedHost& operator=(const LinkedHost&) = delete;

  // Blocks allocated since this object was made and not yet freed.
  int LiveBlocks() const;
  // The n-th allocation from now (1 = the next one; Malloc, growing Realloc, StrDup) answers
  // NULL once; 0 clears.
  void FailAllocAt(int n);
  // Every allocation from now on fails until cleared with FailAllAllocs(false).
  void FailAllAllocs(bool on);
  // A device's memory: allocations above this many bytes answer NULL while the object lives
  // (0: no bound).
  void SetLargestBlock(size_t bytes);
  // The file MARKALLOC last gave the block, or "" when none.
  const char* TagOf(const void* block) const;
  // The messages of the debug prints made since this object was made (or ClearDebug), without
  // the level, file and line the host adds.
  std::vector<std::string> DebugMessages() const;
  void ClearDebug();

  Host& host() { return *host_; }
  KivHelperTable* table() const { return table_; }

 private:
  Host* host_;
  Host* previousHost_;
  KivHelperTable* table_;
  KivHelperTable* previous_;
  uint64_t firstSerial_;
  size_t firstDebug_;
  size_t firstFault_;
};

}  // namespace pelk
