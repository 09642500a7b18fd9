// Fuzz target for the media fake's description reader: any bytes are read or refused; what is
// read lies within each key's range and reads back the same after it is written out.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "MediaService.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "media description invariant broken: %s\n", what);
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pelk::media;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  Description d;
  if (!ParseDescription(bytes, &d)) return 0;
  Check(d.durationMs <= static_cast<uint64_t>(kMaxDurationMs), "duration in range");
  Check(d.fps >= 0 && d.fps <= kMaxFps, "fps in range");
  Check(d.width >= 0 && d.width <= kMaxFrameSide && d.height >= 0 && d.height <= kMaxFrameSide,
        "frame in range");
  Check(d.sampleRate <= static_cast<uint64_t>(kMaxSampleRate), "sample rate in range");
  Description back;
  Check(ParseDescription(FormatDescription(d), &back), "a written description reads back");
  Check(back.durationMs == d.durationMs && back.audio == d.audio && back.video == d.video &&
            back.width == d.width && back.height == d.height && back.fps == d.fps &&
            back.sampleRate == d.sampleRate,
        "the same values read back");
  return 0;
}
