// Hexadecimal texts of ids, flags and codes, as the fakes' call logs and messages print them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace pelk::kit {

// "0x" and v in upper-case digits, zero-padded to width (0: as few digits as it takes).
inline std::string Hex(uint32_t v, int width = 8) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%0*X", width, static_cast<unsigned>(v));
  return b;
}

// The same in lower-case digits.
inline std::string HexLower(uint32_t v, int width = 8) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%0*x", width, static_cast<unsigned>(v));
  return b;
}

}  // namespace pelk::kit
