// PNG files of bitmaps (libpng): writing the screen for people to look at, reading back for tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "KivBitmap.h"

namespace pelk {

class Bitmap;

// Writes the bitmap as an 8-bit RGB PNG; false (and no file left) when it cannot be written.
bool WritePng(const Bitmap& bmp, const std::string& path);
// Writes any bitmap (read through IBMP_GetPixel and IBMP_NativeToColor) as an RGB PNG.
bool WriteBitmapPng(IBmp* bmp, const std::string& path);
// Reads an 8-bit RGB or RGBA PNG into RGB rows; false when it cannot be read.
bool ReadPngRgb(const std::string& path, int* width, int* height, std::vector<uint8_t>* rgb);

}  // namespace pelk
