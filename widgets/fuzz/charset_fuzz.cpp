// Fuzz target for the charset converters: every kind decodes, measures, encodes and finds line
// breaks within its bounds on any input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "LinkedHost.h"
#include "charset.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "charset invariant broken: %s\n", what);
    abort();
  }
}

const char* const kNames[] = {"UTF-8",      "windows-1250", "windows-1251", "windows-1252",
                              "ISO-8859-1", "ISO-8859-2",   "ISO-8859-5",   "KOI8"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 8192) return 0;
  pelk::LinkedHost helper;
  CharsetConv c{};
  uint8_t pick = data[0] % 11;
  int cap = 1 + data[1] % 64;
  if (pick < 8) {
    Charset_Init(&c, 0);
    Charset_Select(&c, kNames[pick], static_cast<int>(__builtin_strlen(kNames[pick])));
  } else {
    Charset_Init(&c, static_cast<uint16_t>(252 + (pick - 8)));
  }
  const uint8_t* in = data + 2;
  int n = static_cast<int>(size - 2);
  // Decoding in pieces of `cap` units consumes exactly what measuring counts.
  int measured = Charset_Decode(&c, nullptr, 0, in, n, nullptr);
  std::vector<KivWChar> units;
  int pos = 0;
  while (pos < n) {
    KivWChar buf[64];
    int used = 0;
    int got = Charset_Decode(&c, buf, cap, in + pos, n - pos, &used);
    Check(got >= 0 && got <= cap, "decode stays within capacity");
    // A character wider than the room left waits for a larger buffer.
    if (used == 0) got = Charset_Decode(&c, buf, 64, in + pos, n - pos, &used);
    Check(used >= 0 && used <= n - pos, "decode consumes within input");
    if (used == 0) break;
    units.insert(units.end(), buf, buf + got);
    pos += used;
  }
  Check(static_cast<int>(units.size()) == measured, "measure matches decode");
  // Encoding back stays within bounds, and measuring agrees with encoding.
  int need = Charset_Encode(&c, nullptr, 0, units.data(), static_cast<int>(units.size()), nullptr);
  std::vector<uint8_t> out(static_cast<size_t>(need) + 1);
  int used = 0;
  int wrote =
      Charset_Encode(&c, out.data(), need + 1, units.data(), static_cast<int>(units.size()), &used);
  Check(wrote <= need + 1 && used <= static_cast<int>(units.size()), "encode within bounds");
  Check(wrote == need, "measure matches encode");
  for (int i = 0; i < n; ++i) {
    int len = c.pfnCharLength(in[i]);
    Check(len >= 1 && len <= 4, "character length");
  }
  if (c.pfnLastBreak) {
    const uint8_t* end = in + (n ? data[1] % (n + 1) : 0);
    const uint8_t* b = c.pfnLastBreak(in, end, in + n);
    Check(b >= in && b <= end, "break within the run");
  }
  for (int i = 0; i + 1 < n; i += 2) {
    if (c.pfnFallback) c.pfnFallback(static_cast<KivWChar>(in[i] | (in[i + 1] << 8)));
  }
  return 0;
}
