// The stand-in's one conversion between UTF-8 and UTF-16 (the platform's wide text).
#pragma once

#include <cstdint>
#include <string>

namespace pelk {

// An invalid or cut UTF-8 sequence reads as '?'; an unpaired surrogate is kept as it is.
std::u16string Utf8ToUtf16(const std::string& s);
std::string Utf16ToUtf8(const std::u16string& s);

}  // namespace pelk
