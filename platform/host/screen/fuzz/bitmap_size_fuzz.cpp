// Fuzz target for bitmaps of any size and format: the input's first bytes are a width, a height,
// a depth and a scheme, the rest drawing operations. A size no record can hold is refused; every
// bitmap made has a pitch that holds its rows, and no drawing reaches outside its pixels (the
// sanitizer build catches any that does).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "Bitmap.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "bitmap invariant broken: %s\n", what);
    abort();
  }
}

int Word(const uint8_t*& p, const uint8_t* end) {
  if (end - p < 2) return 0;
  int v = static_cast<int16_t>(p[0] | (p[1] << 8));
  p += 2;
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using pelk::Bitmap;
  if (size < 6) return 0;
  const int cx = data[0] | (data[1] << 8), cy = data[2] | (data[3] << 8);
  const uint8_t depth = data[4], scheme = data[5];
  std::vector<uint32_t> palette;
  if (depth <= 8 && (scheme & 1)) palette = {0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00};
  Bitmap* b = Bitmap::Make(cx, cy, depth, scheme, palette);
  if (!b) {
    // Refused: no record can hold it at the format it would get.
    Check(!Bitmap::Fits(cx, cy, depth) || !Bitmap::Fits(cx, cy, 32), "a size that fits is made");
    return 0;
  }
  KivDib* dib = nullptr;
  Check(IBMP_QueryInterface(b->iface(), KIVIID_DIB, &dib) == SUCCESS, "the record is given");
  Check(dib->nPitch >= 0 && int64_t{dib->nPitch} * 8 >= int64_t{dib->cx} * dib->nDepth,
        "the pitch holds a row");
  KIVDIB_Release(dib);
  if (int64_t{b->width()} * b->height() > (1 << 20)) {  // drawing on it would be slow, not new
    b->Release();
    return 0;
  }
  const uint8_t* p = data + 6;
  const uint8_t* end = data + size;
  IBmp* other = nullptr;
  while (p < end) {
    const uint8_t op = *p++;
    const int x = Word(p, end), y = Word(p, end), w = Word(p, end), h = Word(p, end);
    switch (op % 6) {
      case 0: {
        KivRect rc{static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<int16_t>(w),
                   static_cast<int16_t>(h)};
        b->FillRect(&rc, static_cast<uint32_t>(w * 31 + h), op & 8 ? KIV_ROP_XOR : KIV_ROP_COPY);
        break;
      }
      case 1:
        b->PutPixel(x, y, static_cast<uint32_t>(w), KIV_ROP_COPY);
        break;
      case 2:
        b->HLine(y, x, w, static_cast<uint32_t>(h), KIV_ROP_COPY);
        break;
      case 3:
        b->BlitIn(x, y, w, h, b->iface(), h, w, KIV_ROP_COPY);
        break;
      case 4:
        if (!other && IBMP_CreateCompatible(b->iface(), &other, static_cast<uint16_t>(w),
                                            static_cast<uint16_t>(h)) != SUCCESS) {
          other = nullptr;
        }
        break;
      default:
        if (other) IBMP_BlitIn(other, x, y, w, h, b->iface(), 0, 0, KIV_ROP_COPY);
        break;
    }
  }
  if (other) IBMP_Release(other);
  b->Release();
  return 0;
}
