// The stand-in's bitmaps: the screen and every bitmap made compatible with it. 16-bit 5-6-5 or
// 32-bit 8-8-8 pixels (the screen), and for the platform's other bitmaps 1, 2, 4 and 8-bit
// paletted pixels (or the fixed 3-3-2 palette), 5-5-5, 24-bit 8-8-8 and 32-bit pixels with
// alpha; reachable from modules as IBmp and as a KivDib pixel record, with the raster operations
// of the platform; plus colour conversions between the pixel formats.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "Bridge.h"
#include "Kiv.h"
#include "KivBitmap.h"

namespace pelk {

// KivColor channel helpers (blue bits 24-31, green 16-23, red 8-15, low byte alpha/unused).
inline uint8_t ColorR(KivColor c) { return static_cast<uint8_t>(c >> 8); }
inline uint8_t ColorG(KivColor c) { return static_cast<uint8_t>(c >> 16); }
inline uint8_t ColorB(KivColor c) { return static_cast<uint8_t>(c >> 24); }
inline KivColor MakeColor(uint32_t r, uint32_t g, uint32_t b, uint32_t a = 0) {
  return (b << 24) | (g << 16) | (r << 8) | a;
}
// Mixes fg over bg with coverage 0..255 (low bytes are dropped).
KivColor MixColor(KivColor fg, KivColor bg, uint32_t coverage);

// Reads pixel (x, y) of a pixel record as a KivColor (alpha 255 unless the scheme has alpha) and
// its raw value (index or word, as KIV_ROP_TRANSPARENT compares). False for an unknown format.
bool ReadDibPixel(const KivDib& dib, int x, int y, KivColor* color, uint32_t* raw);
// The same for n pixels of row y from x on, into colors[0..n) and raws[0..n). False for an
// unknown format or a span not wholly inside the record.
bool ReadDibRow(const KivDib& dib, int x, int y, int n, KivColor* colors, uint32_t* raws);

// The object a module holds is the pixel record itself (KivDib), the IBmp table first.
class Bitmap : public kit::RefCounted<kit::Rec<IBmp, KivDib>, Bitmap, KIVIID_BITMAP, KIVIID_DIB,
                                      KIVIID_DIB_20> {
 public:
  // scheme KIV_SCHEME_565 (16-bit pixels) or KIV_SCHEME_888 (32-bit pixels). One reference.
  Bitmap(uint16_t cx, uint16_t cy, uint8_t scheme);
  // Any format of the platform: depth 1, 2, 4 or 8 with a palette (entries 0x00RRGGBB) or, at
  // depth 8, scheme KIV_SCHEME_332; depth 16 with KIV_SCHEME_555 or KIV_SCHEME_565; depth 24
  // with KIV_SCHEME_888; depth 32 with KIV_SCHEME_888 or KIV_SCHEME_8888 (alpha in the low byte,
  // the KivColor layout). Any other combination gives the 32-bit 8-8-8 format. Rows are packed
  // to whole bytes. One reference.
  Bitmap(uint16_t cx, uint16_t cy, uint8_t depth, uint8_t scheme,
         std::vector<uint32_t> palette = {});
  Bitmap(const Bitmap&) = delete;
  Bitmap& operator=(const Bitmap&) = delete;
  void LastRelease() { delete this; }

  static Bitmap* From(IBmp* p);  // nullptr when p is not one of ours

  // Whether a bitmap of cx x cy pixels at this depth can be held: its row pitch must fit the
  // record's signed 16-bit field and its pixels kMaxBytes. A size that cannot is refused by every
  // maker of bitmaps (ENOMEMORY where the platform answers one); a constructor given such a size
  // makes an empty bitmap (0 x 0) that every drawing clips away.
  static constexpr size_t kMaxBytes = size_t{64} << 20;
  static bool Fits(int cx, int cy, int depth);
  // New bitmap as the constructors make it, or nullptr when the size cannot be held.
  static Bitmap* Make(int cx, int cy, uint8_t depth, uint8_t scheme,
                      std::vector<uint32_t> palette = {});

  int width() const { return record().cx; }
  int height() const { return record().cy; }
  uint8_t scheme() const { return record().nColorScheme; }
  uint8_t depth() const { return record().nDepth; }

  bool Inside(int x, int y) const;
  // Pixels outside the bitmap read 0 and are not written.
  uint32_t Raw(int x, int y) const;
  void SetRaw(int x, int y, uint32_t v);
  // The first byte of pixel row y (0 <= y < height()); rows are pitch() bytes apart.
  uint8_t* Row(int y);
  const uint8_t* Row(int y) const;
  int pitch() const { return record().nPitch; }
  KivColor ColorAt(int x, int y) const { return NativeToColor(Raw(x, y)); }
  // The pixels as 8-bit RGB rows (for PNG files and comparisons).
  std::vector<uint8_t> ToRgb() const;

  // IBmp operations.
  KivNativeColor ColorToNative(KivColor c) const;
  KivColor NativeToColor(KivNativeColor n) const;
  int PutPixel(int x, int y, KivNativeColor nc, int rop);
  int GetPixel(int x, int y, KivNativeColor* out);
  int PutPixels(int count, const KivPoint* pts, KivNativeColor nc, int rop);
  int HLine(int y, int x1, int x2, KivNativeColor nc, int rop);
  int FillRect(const KivRect* rc, KivNativeColor nc, int rop);
  int BlitIn(int x, int y, int dx, int dy, IBmp* src, int xs, int ys, int rop);
  int BlitOut(int x, int y, int dx, int dy, IBmp* dst, int xs, int ys, int rop);
  int GetInfo(KivBitmapInfo* info, int size);
  int CreateCompatible(IBmp** out, uint16_t cx, uint16_t cy);
  int SetTransparentColor(KivNativeColor nc) {
    record().ncTransparent = nc;
    return SUCCESS;
  }
  int GetTransparentColor(KivNativeColor* out) {
    if (!out) return EBADPARM;
    *out = record().ncTransparent;
    return SUCCESS;
  }

 private:
  ~Bitmap();
  uint32_t Mask() const;
  // Whether a blit from src may take its raw pixel values (masked by *mask) as this bitmap's.
  bool RawIsNative(const KivDib& src, uint32_t* mask) const;
  // Copies dx x dy raw source values at (xs, ys) of src, masked by keep, to (x, y) here; both
  // areas lie inside their pixels, which are apart, and RawIsNative holds for src.
  void CopyRawRows(const KivDib& src, int xs, int ys, int x, int y, int dx, int dy, uint32_t keep);
  // Whether a pixel record's rows may lie in this bitmap's pixels (its own record or another
  // record pointing into them).
  bool SharesPixels(const KivDib& dib) const;
  // The depth and scheme a bitmap asked for with these gets (any unknown combination is 32-bit
  // 8-8-8).
  static std::pair<uint8_t, uint8_t> FormatOf(uint8_t depth, uint8_t scheme, bool palette);
  // Applies a fill raster op to one pixel; false for an op fills do not support.
  bool FillPixel(int x, int y, uint32_t nc, int rop);

  bool Paletted() const { return record().nDepth <= 8; }

  std::vector<uint8_t> pixels_;
  std::vector<uint32_t> palette_;
};

}  // namespace pelk
