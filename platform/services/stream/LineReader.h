// The line reader behind IGetLine: splits what a source delivers into lines of at most a given
// length, by the line ends the mode names (KivSource.h gives the statuses and the rules).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "KivSource.h"

namespace pelk::stream {

class LineReader {
 public:
  // Reads up to n bytes into buf: a positive count, 0 at the end, KIV_SOURCE_WAIT or an error.
  using ReadFn = std::function<int32_t(char* buf, int32_t n)>;

  explicit LineReader(size_t maxLen) : max_(maxLen), line_(maxLen + 1) {}

  // The next line into *out (text in the reader's own buffer); a KIV_GETLINE_ status.
  int Next(const ReadFn& read, int mode, KivGetLine* out);

 private:
  size_t Avail() const { return buf_.size() - start_; }
  int Emit(size_t len, size_t consume, bool truncated, KivGetLine* out);

  size_t max_;
  std::vector<char> line_;
  std::vector<char> buf_;  // bytes read and not yet returned, from start_
  size_t start_ = 0;
  bool ended_ = false;
  bool failed_ = false;
  bool skipLf_ = false;  // the last line ended with CR: an LF right after it belongs to it
};

}  // namespace pelk::stream
