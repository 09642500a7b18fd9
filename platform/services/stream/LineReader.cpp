// The line reader's rules (see LineReader.h and KivSource.h).
#include "LineReader.h"

#include <cstring>

namespace pelk::stream {

// Cuts the bytes a read function delivers into lines. Next looks for a line end in the bytes
// already held, reads more only when it finds none, and hands the piece to Emit, which copies it
// into the line buffer and moves the start past it. That text lasts until the next Emit. An
// unfinished line stays held across a wait.
int LineReader::Emit(size_t len, size_t consume, bool truncated, KivGetLine* out) {
  std::memcpy(line_.data(), buf_.data() + start_, len);
  line_[len] = 0;
  start_ += consume;
  if (start_ == buf_.size()) {
    buf_.clear();
    start_ = 0;
  }
  out->psz = line_.data();
  out->nLen = static_cast<int32_t>(len);
  out->bTruncated = truncated ? TRUE : FALSE;
  return KIV_GETLINE_LINE;
}

int LineReader::Next(const ReadFn& read, int mode, KivGetLine* out) {
  if (!out) return KIV_GETLINE_ERROR;
  out->psz = nullptr;
  out->nLen = 0;
  out->bTruncated = FALSE;
  const bool lf = mode & KIV_GETLINE_LF, cr = mode & KIV_GETLINE_CR;
  if (!lf && !cr) return KIV_GETLINE_ERROR;
  for (;;) {
    if (skipLf_ && Avail()) {
      if (buf_[start_] == '\n') ++start_;
      skipLf_ = false;
    }
    const size_t avail = Avail();
    // One byte past the maximum is looked at, so a line of exactly that length still finds its
    // end: with 4, "1234\n" comes whole, while "12345" gives a truncated "1234" first.
    const size_t scan = avail < max_ + 1 ? avail : max_ + 1;
    for (size_t i = 0; i < scan; ++i) {
      char c = buf_[start_ + i];
      if ((lf && c == '\n') || (cr && c == '\r')) {
        size_t consume = i + 1;
        if (c == '\r' && lf) {
          if (i + 1 < avail) {
            if (buf_[start_ + i + 1] == '\n') ++consume;
          } else {
            skipLf_ = true;  // decided when the next byte arrives
          }
        }
        return Emit(i, consume, false, out);
      }
    }
    if (avail > max_) return Emit(max_, max_, true, out);
    // An unfinished line is not handed out after a failure; at the plain end it is.
    if (failed_) return KIV_GETLINE_ERROR;
    if (ended_) {
      if (!avail) return KIV_GETLINE_END;
      Emit(avail, avail, false, out);
      return KIV_GETLINE_LAST;
    }
    if (start_ > 0) {
      buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(start_));
      start_ = 0;
    }
    char chunk[256];
    int32_t r = read(chunk, sizeof chunk);
    if (r > 0) {
      if (r > static_cast<int32_t>(sizeof chunk)) r = sizeof chunk;  // a source that overstates
      buf_.insert(buf_.end(), chunk, chunk + r);
    } else if (r == 0) {
      ended_ = true;
    } else if (r == KIV_SOURCE_WAIT) {
      return KIV_GETLINE_WAIT;
    } else {
      failed_ = true;
    }
  }
}

}  // namespace pelk::stream
