// The stand-in's one conversion between UTF-8 and UTF-16.
#include "Utf.h"

namespace pelk {

// An invalid or cut UTF-8 sequence reads as '?'; an unpaired surrogate is kept as it is.
std::u16string Utf8ToUtf16(const std::string& s) {
  std::u16string out;
  const size_t n = s.size();
  for (size_t i = 0; i < n;) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The number of continuation bytes, read from the lead byte's high bits: 0xC3 gives 1, 0xE2
    // gives 2, 0xF0 gives 3. A stray continuation byte such as 0x82 gives -1.
    const int extra = b < 0x80         ? 0
                      : (b >> 5) == 6  ? 1
                      : (b >> 4) == 14 ? 2
                      : (b >> 3) == 30 ? 3
                                       : -1;
    if (extra < 0 || i + static_cast<size_t>(extra) >= n + (extra == 0 ? 1 : 0)) {
      out.push_back(u'?');
      ++i;
      continue;
    }
    // Keeps the lead byte's payload: mask 0x1F, 0x0F or 0x07 for 1, 2 or 3 further bytes.
    uint32_t c = extra == 0 ? b : (b & (0x3Fu >> extra));
    bool ok = true;
    for (int k = 1; k <= extra; ++k) {
      const auto cont = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
      ok = ok && (cont & 0xC0) == 0x80;
      c = (c << 6) | (cont & 0x3Fu);
    }
    // Skips the lead byte alone, so what follows is read afresh: C3 41 becomes "?A".
    if (!ok) {
      out.push_back(u'?');
      ++i;
      continue;
    }
    i += static_cast<size_t>(extra) + 1;
    // Splits into a surrogate pair: 0x1F600 leaves 0xF600, which gives D83D and DE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

std::string Utf16ToUtf8(const std::u16string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t c = s[i];
    // Joins a high surrogate only with a low one right after it, and ++i consumes that one. An
    // unpaired half falls through to the three-byte form: D800 becomes ED A0 80.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00u);
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

}  // namespace pelk
