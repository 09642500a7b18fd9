// PNG writing and reading through libpng's simplified API.
#include "Png.h"

#include <png.h>

#include <cstdio>

#include "Bitmap.h"

namespace pelk {

bool WritePng(const Bitmap& bmp, const std::string& path) {
  std::vector<uint8_t> rgb = bmp.ToRgb();
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = static_cast<png_uint_32>(bmp.width());
  img.height = static_cast<png_uint_32>(bmp.height());
  img.format = PNG_FORMAT_RGB;
  if (!png_image_write_to_file(&img, path.c_str(), 0, rgb.data(), 0, nullptr)) {
    std::remove(path.c_str());
    return false;
  }
  return true;
}

bool ReadPngRgb(const std::string& path, int* width, int* height, std::vector<uint8_t>* rgb) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) return false;
  img.format = PNG_FORMAT_RGB;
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
