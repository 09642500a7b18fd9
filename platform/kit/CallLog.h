// The one call log of the stand-in's fakes: every call a module made, with its virtual time,
// typed operation, readable arguments and result, for tests to assert on and, on request, for
// the run's output folder ("TIME OP ARGS -> RESULT", one call a line).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "FaultScript.h"

namespace pelk::kit {

struct Call {
  uint64_t timeMs = 0;
  int op = 0;
  std::string args;
  int64_t result = 0;
};

class CallLogBase {
 public:
  explicit CallLogBase(OpTable table) : table_(table) {}

  // Where the virtual time comes from (none: every call at 0).
  void SetClock(std::function<uint64_t()> clock) { clock_ = std::move(clock); }
  const OpTable& ops() const { return table_; }

  void Record(int op, std::string args, int64_t result);
  const std::vector<Call>& calls() const { return calls_; }
  std::vector<Call> Of(int op) const;
  size_t Count(int op) const;
  void Clear() { calls_.clear(); }

  // One call a line: "TIME OP ARGS -> RESULT".
  std::string Text() const;
  bool Write(const std::filesystem::path& file) const;

 private:
  OpTable table_;
  std::function<uint64_t()> clock_;
  std::vector<Call> calls_;
};

template <class Op>
class CallLog : public CallLogBase {
 public:
  CallLog() : CallLogBase(OpTable::Of<Op>()) {}
  void Record(Op op, std::string args, int64_t result) {
    CallLogBase::Record(static_cast<int>(op), std::move(args), result);
  }
  std::vector<Call> Of(Op op) const { return CallLogBase::Of(static_cast<int>(op)); }
  size_t Count(Op op) const { return CallLogBase::Count(static_cast<int>(op)); }
};

}  // namespace pelk::kit
