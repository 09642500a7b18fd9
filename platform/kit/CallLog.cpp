// The call log: recording and the text written to the run's output folder.
#include "CallLog.h"

#include <fstream>

namespace pelk::kit {

// Keeps recorded calls in one in-memory list, in the order they were made. Lookups and counts scan
// that list and leave it unchanged, and the file output is exactly the text form.
void CallLogBase::Record(int op, std::string args, int64_t result) {
  calls_.push_back(Call{clock_ ? clock_() : 0, op, std::move(args), result});
}

std::vector<Call> CallLogBase::Of(int op) const {
  std::vector<Call> out;
  for (const Call& c : calls_) {
    if (c.op == op) out.push_back(c);
  }
  return out;
}

size_t CallLogBase::Count(int op) const {
  size_t n = 0;
  for (const Call& c : calls_) n += c.op == op;
  return n;
}

std::string CallLogBase::Text() const {
  std::string out;
  for (const Call& c : calls_) {
    out += std::to_string(c.timeMs) + " " + table_.Name(c.op);
    if (!c.args.empty()) out += " " + c.args;
    out += " -> " + std::to_string(c.result) + "\n";
  }
  return out;
}

bool CallLogBase::Write(const std::filesystem::path& file) const {
  std::error_code ec;
  // A failure here is not reported by itself; the open below then fails and answers false.
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out << Text();
  // Flushing first lets an error in the buffered output reach the result.
  return static_cast<bool>(out.flush());
}

}  // namespace pelk::kit
