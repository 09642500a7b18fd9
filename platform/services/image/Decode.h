// Image decoding for the stand-in's viewers: JPEG (libjpeg-turbo), PNG (libpng), GIF (giflib)
// and BMP (read here) into 32-bit pixels in the KivColor layout with alpha in the low byte.
//
// Every decoder reads only the bytes it is given and refuses pictures larger than kMaxPixels
// or with more than kMaxFrames frames. Damaged JPEG entropy data and a JPEG that ends early are
// forgiven (the missing part stays grey), as a viewer does for a "forgivable" picture; data whose
// header cannot be read, or any other damaged format, is an error. A JPEG may follow up to 255
// other bytes (a resource header): the decoder starts at its start-of-image marker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pelk::image {

enum class Format { kUnknown, kJpeg, kPng, kGif, kBmp };

constexpr uint32_t kMaxPixels = 2048u * 2048u;  // per frame
constexpr size_t kMaxFrames = 256;

struct Picture {
  int width = 0;  // of one frame
  int height = 0;
  // One vector of width x height pixels per frame (KivColor layout, alpha in the low byte).
  std::vector<std::vector<uint32_t>> frames;
  std::vector<uint16_t> delays;  // per frame, in 10 ms units (0 for stills)
  bool alpha = false;            // some pixel is not opaque
  uint16_t colors = 0;           // colour count as the file states it (0: true colour)
};

// The format the bytes begin with (by their signature).
Format Sniff(const uint8_t* data, size_t size);
// The format a MIME type or bare extension names ("image/jpeg", "jpeg", "jpg", "png", ...),
// compared ignoring case.
Format FormatOfMime(std::string_view mime);
// "image/jpeg", "image/png", "image/gif", "image/bmp"; "" for kUnknown.
const char* MimeOf(Format f);

// Decodes the bytes as the format (kUnknown: by their signature). true with the picture, or
// false with a short reason in *why.
bool Decode(Format f, const uint8_t* data, size_t size, Picture* out, std::string* why = nullptr);

}  // namespace pelk::image
