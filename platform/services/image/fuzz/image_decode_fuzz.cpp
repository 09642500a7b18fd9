// Fuzz target: every decoder over any bytes (as their signature says and as each format). A
// decoder either refuses the bytes or gives a picture whose frames hold exactly width x height
// pixels each, one delay a frame, within the size limits; it never reads past the bytes (ASan).
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "Decode.h"

namespace {

void Check(bool cond, const char* what) {
  if (!cond) {
    std::fprintf(stderr, "image decode invariant broken: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pelk::image;
  if (size > 64 * 1024) return 0;
  // A copy of exactly size bytes, so a read past the end is a read past the block.
  std::vector<uint8_t> bytes(data, data + size);
  for (Format f : {Format::kUnknown, Format::kJpeg, Format::kPng, Format::kGif, Format::kBmp}) {
    Picture p;
    std::string why;
    if (!Decode(f, bytes.data(), bytes.size(), &p, &why)) {
      Check(!why.empty(), "a refusal names its reason");
      continue;
    }
    Check(p.width > 0 && p.height > 0, "a picture has a size");
    Check(static_cast<uint64_t>(p.width) * p.height <= kMaxPixels, "within the pixel limit");
    Check(!p.frames.empty() && p.frames.size() <= kMaxFrames, "one to kMaxFrames frames");
    Check(p.delays.size() == p.frames.size(), "one delay a frame");
    for (const auto& fr : p.frames) {
      Check(fr.size() == static_cast<size_t>(p.width) * p.height, "a frame holds every pixel");
    }
  }
  return 0;
}
