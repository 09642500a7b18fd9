// Writes the image decoders' fuzz seeds into a folder: small pictures of every format and depth
// the decoders read, made by the test encoders (no binary file lives in the tree).
#include <png.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "testing/Encode.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  using namespace pelk::image::testing;
  const std::string dir = argv[1];
  const int w = 12, h = 9;
  auto px = Pattern(w, h);
  auto few = px;
  for (auto& p : few) p &= 0xC0C0C0FFu;
  auto clear = few;
  clear[3] &= 0xFFFFFF00u;
  struct Seed {
    const char* name;
    std::vector<uint8_t> bytes;
  } seeds[] = {
      {"seed.jpg", EncodeJpeg(px, w, h, 75)},
      {"progressive.jpg", EncodeJpeg(px, w, h, 60, true)},
      {"rgba.png", EncodePng(clear, w, h)},
      {"gray1.png", EncodePng(px, w, h, PNG_COLOR_TYPE_GRAY, 1)},
      {"gray16.png", EncodePng(px, w, h, PNG_COLOR_TYPE_GRAY, 16)},
      {"palette4.png", EncodePng(px, w, h, PNG_COLOR_TYPE_PALETTE, 4)},
      {"frames.gif", EncodeGif({few, clear}, w, h, {3, 9})},
      {"rgb24.bmp", EncodeBmp(px, w, h, 24)},
      {"indexed8.bmp", EncodeBmp(few, w, h, 8)},
      {"alpha32.bmp", EncodeBmp(clear, w, h, 32, true)},
  };
  for (const Seed& s : seeds) {
    std::ofstream f(dir + "/" + s.name, std::ios::binary);
    f.write(reinterpret_cast<const char*>(s.bytes.data()),
            static_cast<std::streamsize>(s.bytes.size()));
    if (!f) return 1;
  }
  return 0;
}
