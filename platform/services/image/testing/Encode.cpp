// Test-picture encoders (see Encode.h).
#include "Encode.h"

#include <gif_lib.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>

// jpeglib.h needs FILE declared first.
#include <jpeglib.h>

namespace pelk::image::testing {
namespace {
// Turns vectors of packed 32-bit pixels into JPEG, PNG, GIF and BMP files held in memory, and
// makes the test pattern that feeds them. A pixel keeps blue in its top byte, then green, red, and
// alpha in the lowest, so 0xC80000FF is opaque blue of 200. Pixels run row by row from the top,
// and each encoder reads w * h of them without checking the vector's length. JPEG, PNG and GIF go
// through their libraries, while BMP is written byte by byte with the little-endian helpers. The
// encoders share no state.
uint8_t R(uint32_t c) { return static_cast<uint8_t>(c >> 8); }
uint8_t G(uint32_t c) { return static_cast<uint8_t>(c >> 16); }
uint8_t B(uint32_t c) { return static_cast<uint8_t>(c >> 24); }
uint8_t A(uint32_t c) { return static_cast<uint8_t>(c); }
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
void Put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}
}  // namespace

// Red rises left to right and green top to bottom, while blue is 200 in the top-left and
// bottom-right quadrants and 40 in the other two. With w = 12, x = 5 gives red 5 * 255 / 11 = 115
// and x = 11 gives 255. The max keeps a picture one pixel wide or high from dividing by zero.
uint32_t PatternPixel(int x, int y, int w, int h) {
  uint32_t r = static_cast<uint32_t>(x * 255 / std::max(1, w - 1));
  uint32_t g = static_cast<uint32_t>(y * 255 / std::max(1, h - 1));
  uint32_t b = (x < w / 2) == (y < h / 2) ? 200u : 40u;
  return (b << 24) | (g << 16) | (r << 8) | 0xFF;
}

std::vector<uint32_t> Pattern(int w, int h) {
  std::vector<uint32_t> px(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) px[static_cast<size_t>(y) * w + x] = PatternPixel(x, y, w, h);
  return px;
}

std::vector<uint8_t> EncodeJpeg(const std::vector<uint32_t>& px, int w, int h, int quality,
                                bool progressive) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  // A null buffer makes libjpeg allocate and grow its own. The final address and size are only
  // settled by jpeg_finish_compress, so neither is read before that.
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  // The defaults depend on in_color_space, so it is set first; quality and progression then adjust
  // those defaults and must follow them.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  if (progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(static_cast<size_t>(w) * 3);
  // jpeg_write_scanlines advances next_scanline, which is what ends this loop. Alpha is dropped,
  // as JPEG has no place for it.
  while (c.next_scanline < c.image_height) {
    const uint32_t* src = px.data() + static_cast<size_t>(c.next_scanline) * w;
    for (int x = 0; x < w; ++x) {
      row[x * 3] = R(src[x]);
      row[x * 3 + 1] = G(src[x]);
      row[x * 3 + 2] = B(src[x]);
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
  std::vector<uint8_t> out(mem, mem + size);
  jpeg_destroy_compress(&c);
  // The library leaves the memory destination's buffer to its caller, so it is freed here, after
  // the copy into out.
  std::free(mem);
  return out;
}

std::vector<uint8_t> EncodePng(const std::vector<uint32_t>& px, int w, int h, int colorType,
                               int bitDepth) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<uint8_t> out;
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep d, png_size_t n) {
        auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
        v->insert(v->end(), d, d + n);
      },
      nullptr);
  png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), bitDepth,
               colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> palette;
  // The palette ramps red up and green down across all 2^bitDepth entries. At 4 bits, entry 15 is
  // {255, 0, 127}. It has to be set before png_write_info, which writes the PLTE chunk.
  if (colorType == PNG_COLOR_TYPE_PALETTE) {
    int n = 1 << bitDepth;
    for (int i = 0; i < n; ++i) {
      uint8_t v = static_cast<uint8_t>(i * 255 / std::max(1, n - 1));
      palette.push_back({v, static_cast<uint8_t>(255 - v), static_cast<uint8_t>(v / 2)});
    }
    png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  }
  png_write_info(png, info);
  const int channels = colorType == PNG_COLOR_TYPE_RGBA         ? 4
                       : colorType == PNG_COLOR_TYPE_RGB        ? 3
                       : colorType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                : 1;
  // Rounds the row's bits up to whole bytes: 12 gray pixels at 1 bit need (12 + 7) / 8 = 2 bytes.
  const size_t rowBytes = (static_cast<size_t>(w) * channels * bitDepth + 7) / 8;
  std::vector<uint8_t> row(rowBytes);
  for (int y = 0; y < h; ++y) {
    // Depths under 8 OR their bits into the row, so bits left from the row above would mix in
    // without this clear.
    std::fill(row.begin(), row.end(), 0);
    for (int x = 0; x < w; ++x) {
      uint32_t c = px[static_cast<size_t>(y) * w + x];
      // With one channel only red is used: gray pictures show the red ramp, and palette pictures
      // take their index from red's top bits. Gray with alpha puts alpha in the second slot
      // instead of green.
      uint8_t ch[4] = {R(c), G(c), B(c), A(c)};
      if (colorType == PNG_COLOR_TYPE_GRAY_ALPHA) ch[1] = A(c);
      for (int k = 0; k < channels; ++k) {
        uint32_t v = ch[k];
        if (colorType == PNG_COLOR_TYPE_PALETTE) v = v >> (8 - bitDepth);
        if (bitDepth == 16) {
          // The same byte fills both halves of the sample, so 0x73 becomes 0x7373 and 255 reaches
          // the full 65535.
          row[(static_cast<size_t>(x) * channels + k) * 2] = static_cast<uint8_t>(v);
          row[(static_cast<size_t>(x) * channels + k) * 2 + 1] = static_cast<uint8_t>(v);
        } else if (bitDepth == 8) {
          row[static_cast<size_t>(x) * channels + k] = static_cast<uint8_t>(v);
        } else {
          // A palette index was already cut to bitDepth above, so only gray is shifted here.
          // Pixels pack from the high bit down: at 1 bit, x = 10 lands in byte 1, shifted left by
          // 8 - 1 - 2 = 5.
          uint32_t level = colorType == PNG_COLOR_TYPE_PALETTE ? v : v >> (8 - bitDepth);
          size_t bit = static_cast<size_t>(x) * bitDepth;
          row[bit / 8] |= static_cast<uint8_t>(level << (8 - bitDepth - bit % 8));
        }
      }
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// All frames share one global colour table. Any pixel with nonzero alpha counts as opaque, and
// alpha 0 becomes the transparent index. A frame without a matching delay gets 0.
std::vector<uint8_t> EncodeGif(const std::vector<std::vector<uint32_t>>& frames, int w, int h,
                               const std::vector<int>& delays) {
  std::map<uint32_t, int> index;  // opaque colours (alpha dropped) to palette entries
  for (const auto& f : frames)
    for (uint32_t c : f)
      if (A(c)) index.emplace(c | 0xFF, 0);
  // Index 255 is kept for transparency, which leaves 255 entries for colours. The throw comes
  // before any giflib object exists, so there is nothing to release.
  if (index.size() > 255) throw std::runtime_error("too many colours for a GIF");
  std::vector<GifColorType> colors(256, GifColorType{0, 0, 0});
  int n = 0;
  // Numbers the colours in the map's key order, so the same set of colours gives the same table
  // whatever order the pixels came in.
  for (auto& [c, i] : index) {
    i = n;
    colors[n++] = GifColorType{R(c), G(c), B(c)};
  }
  const int transparent = 255;
  std::vector<uint8_t> out;
  int err = 0;
  GifFileType* gif = EGifOpen(
      &out,
      [](GifFileType* g, const GifByteType* d, int len) {
        auto* v = static_cast<std::vector<uint8_t>*>(g->UserData);
        v->insert(v->end(), d, d + len);
        return len;
      },
      &err);
  ColorMapObject* map = GifMakeMapObject(256, colors.data());
  // Graphics control extensions belong to GIF89, and the version goes out with the screen
  // descriptor, so it is chosen first.
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, w, h, 8, 0, map);
  for (size_t i = 0; i < frames.size(); ++i) {
    GraphicsControlBlock gcb{};
    // Clearing each frame after it is shown keeps the earlier picture from showing through the
    // next frame's transparent pixels.
    gcb.DisposalMode = DISPOSE_BACKGROUND;
    gcb.DelayTime = i < delays.size() ? delays[i] : 0;
    gcb.TransparentColor = transparent;
    GifByteType ext[4];
    EGifGCBToExtension(&gcb, ext);
    // A graphics control block applies to the image that follows it, so it is written before the
    // image descriptor.
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext);
    EGifPutImageDesc(gif, 0, 0, w, h, false, nullptr);
    std::vector<GifPixelType> line(static_cast<size_t>(w));
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        uint32_t c = frames[i][static_cast<size_t>(y) * w + x];
        line[x] = static_cast<GifPixelType>(A(c) ? index[c | 0xFF] : transparent);
      }
      EGifPutLine(gif, line.data(), w);
    }
  }
  EGifCloseFile(gif, &err);
  GifFreeMapObject(map);
  return out;
}

std::vector<uint8_t> EncodeBmp(const std::vector<uint32_t>& px, int w, int h, int bpp,
                               bool topDown) {
  std::vector<uint32_t> palette;
  std::map<uint32_t, int> index;
  // Gives each colour an index in the order it is first seen, ignoring alpha; the pixel loop looks
  // the same keys up again.
  if (bpp == 8) {
    for (uint32_t c : px)
      if (!index.count(c | 0xFF)) {
        index[c | 0xFF] = static_cast<int>(palette.size());
        palette.push_back(c | 0xFF);
      }
    if (palette.size() > 256) throw std::runtime_error("too many colours for an 8-bit BMP");
  }
  // The 32-bit form adds four 4-byte channel masks to the 40-byte header, giving 56.
  const uint32_t hdr = bpp == 32 ? 56 : 40;
  const uint32_t palBytes = static_cast<uint32_t>(palette.size()) * 4;
  // BMP rows are padded to a multiple of 4 bytes: 5 pixels at 24 bits take 15 bytes and a stride
  // of 16.
  const uint32_t stride = ((static_cast<uint32_t>(w) * bpp + 31) / 32) * 4;
  const uint32_t pixOff = 14 + hdr + palBytes;
  std::vector<uint8_t> v;
  v.push_back('B');
  v.push_back('M');
  Put32(v, pixOff + stride * static_cast<uint32_t>(h));
  Put32(v, 0);
  Put32(v, pixOff);
  Put32(v, hdr);
  Put32(v, static_cast<uint32_t>(w));
  // A negative height marks rows stored top first; -9 is written as F7 FF FF FF.
  Put32(v, static_cast<uint32_t>(topDown ? -h : h));
  Put16(v, 1);
  Put16(v, static_cast<uint32_t>(bpp));
  // Compression 3 says that channel masks follow, and 0 means plain uncompressed pixels.
  Put32(v, bpp == 32 ? 3 : 0);
  Put32(v, stride * static_cast<uint32_t>(h));
  Put32(v, 2835);
  Put32(v, 2835);
  Put32(v, static_cast<uint32_t>(palette.size()));
  Put32(v, 0);
  if (bpp == 32) {
    // Masks for red, green, blue and alpha, matching the B, G, R, A byte order below when read as
    // a little-endian word.
    Put32(v, 0x00FF0000);
    Put32(v, 0x0000FF00);
    Put32(v, 0x000000FF);
    Put32(v, 0xFF000000);
  }
  for (uint32_t c : palette) {
    v.push_back(B(c));
    v.push_back(G(c));
    v.push_back(R(c));
    v.push_back(0);
  }
  for (int row = 0; row < h; ++row) {
    // Without topDown the last picture row is stored first, as a positive height requires.
    int y = topDown ? row : h - 1 - row;
    std::vector<uint8_t> line(stride, 0);
    for (int x = 0; x < w; ++x) {
      uint32_t c = px[static_cast<size_t>(y) * w + x];
      if (bpp == 24) {
        line[x * 3] = B(c);
        line[x * 3 + 1] = G(c);
        line[x * 3 + 2] = R(c);
      } else if (bpp == 32) {
        line[x * 4] = B(c);
        line[x * 4 + 1] = G(c);
        line[x * 4 + 2] = R(c);
        line[x * 4 + 3] = A(c);
      } else {
        line[x] = static_cast<uint8_t>(index[c | 0xFF]);
      }
    }
    v.insert(v.end(), line.begin(), line.end());
  }
  return v;
}

}  // namespace pelk::image::testing
