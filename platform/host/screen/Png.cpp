// PNG writing and reading through libpng's simplified API.
#include "Png.h"

#include <png.h>

#include <cstdio>

#include "Bitmap.h"

namespace pelk {

namespace {
// Expects tightly packed rows of three bytes a pixel, top row first; the row stride of 0 tells
// libpng so.
bool WriteRgb(int width, int height, const std::vector<uint8_t>& rgb, const std::string& path) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = static_cast<png_uint_32>(width);
  img.height = static_cast<png_uint_32>(height);
  img.format = PNG_FORMAT_RGB;
  if (!png_image_write_to_file(&img, path.c_str(), 0, rgb.data(), 0, nullptr)) {
    // The file may already exist half written when libpng reports the failure.
    std::remove(path.c_str());
    return false;
  }
  return true;
}
}  // namespace

bool WritePng(const Bitmap& bmp, const std::string& path) {
  return WriteRgb(bmp.width(), bmp.height(), bmp.ToRgb(), path);
}

bool WriteBitmapPng(IBmp* bmp, const std::string& path) {
  KivBitmapInfo info{};
  // Empty bitmaps are refused, since a PNG cannot have a zero width or height.
  if (!bmp || IBMP_GetInfo(bmp, &info, sizeof info) != SUCCESS || !info.cx || !info.cy) {
    return false;
  }
  std::vector<uint8_t> rgb;
  rgb.reserve(static_cast<size_t>(info.cx) * info.cy * 3);
  for (uint32_t y = 0; y < info.cy; ++y) {
    for (uint32_t x = 0; x < info.cx; ++x) {
      // Starts at 0 so that a failed GetPixel still yields a defined colour.
      KivNativeColor n = 0;
      IBMP_GetPixel(bmp, static_cast<int>(x), static_cast<int>(y), &n);
      KivColor c = IBMP_NativeToColor(bmp, n);
      rgb.push_back(ColorR(c));
      rgb.push_back(ColorG(c));
      rgb.push_back(ColorB(c));
    }
  }
  return WriteRgb(static_cast<int>(info.cx), static_cast<int>(info.cy), rgb, path);
}

bool ReadPngRgb(const std::string& path, int* width, int* height, std::vector<uint8_t>* rgb) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) return false;
  // Has to follow the header read, which stores the file's own format here, and precede
  // PNG_IMAGE_SIZE, which depends on it.
  img.format = PNG_FORMAT_RGB;
  // The zeroed buffer is also the ground, black, on which libpng composes transparent pixels.
  // After a failed read it stays resized, while width and height are untouched.
  rgb->assign(PNG_IMAGE_SIZE(img), 0);
  if (!png_image_finish_read(&img, nullptr, rgb->data(), 0, nullptr)) {
    png_image_free(&img);
    return false;
  }
  *width = static_cast<int>(img.width);
  *height = static_cast<int>(img.height);
  return true;
}

}  // namespace pelk
