// The stand-in's bitmaps: pixel storage, colour conversion, fills and blits with raster ops.
#include "Bitmap.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <tuple>

namespace pelk {
namespace {

using BmpBridge = kit::Bridge<kit::Rec<IBmp, KivDib>, Bitmap>;

// Besides dispatching calls, the table's address marks a bitmap as one of this class: Bitmap::From
// compares against it. Its entries must keep the order declared in IBmpVtbl.
const IBmpVtbl kBmpVtbl = {
    BmpBridge::Slot<&Bitmap::AddRef>,
    BmpBridge::Slot<&Bitmap::Release>,
    BmpBridge::Slot<&Bitmap::QueryInterface>,
    BmpBridge::Slot<&Bitmap::ColorToNative>,
    BmpBridge::Slot<&Bitmap::NativeToColor>,
    BmpBridge::Slot<&Bitmap::PutPixel>,
    BmpBridge::Slot<&Bitmap::GetPixel>,
    BmpBridge::Slot<&Bitmap::PutPixels>,
    BmpBridge::Slot<&Bitmap::HLine>,
    BmpBridge::Slot<&Bitmap::FillRect>,
    BmpBridge::Slot<&Bitmap::BlitIn>,
    BmpBridge::Slot<&Bitmap::BlitOut>,
    BmpBridge::Slot<&Bitmap::GetInfo>,
    BmpBridge::Slot<&Bitmap::CreateCompatible>,
    BmpBridge::Slot<&Bitmap::SetTransparentColor>,
    BmpBridge::Slot<&Bitmap::GetTransparentColor>,
};

// Scales a channel of max + 1 levels to 0..255, with both ends exact: 31 of 31 gives 255, and 16
// of 31 gives 4080 / 31 = 131, rounded down.
uint32_t Expand(uint32_t v, uint32_t max) { return (v * 255u) / max; }

// Pixel words of foreign records need not be aligned.
uint32_t Load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// One pixel's value at x in a row of a bitmap of this depth (1, 2, 4, 8, 16, 24, else 32);
// mask is the depth's (Bitmap::Mask). Inlined into the row loops of fills and blits.
inline uint32_t LoadPixel(const uint8_t* row, int depth, uint32_t mask, int x) {
  // Below 8 bits the leftmost pixel sits in the highest bits of its byte. At depth 2, x = 5 starts
  // at bit 10, which is byte 1, and the shift is 8 - 2 - 2 = 4. The mask then removes the
  // neighbours; the wider depths do not use it.
  switch (depth) {
    case 1:
    case 2:
    case 4: {
      int bit = x * depth;
      return (row[bit >> 3] >> (8 - depth - (bit & 7))) & mask;
    }
    case 8:
      return row[x];
    case 16:
      return Load16(row + 2 * static_cast<size_t>(x));
    case 24: {
      const uint8_t* p = row + 3 * static_cast<size_t>(x);
      return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16);
    }
    default:
      return Load32(row + 4 * static_cast<size_t>(x));
  }
}

// Stores v (already masked to the depth) as the pixel at x of a row.
inline void StorePixel(uint8_t* row, int depth, uint32_t mask, int x, uint32_t v) {
  switch (depth) {
    case 1:
    case 2:
    case 4: {
      int bit = x * depth;
      int shift = 8 - depth - (bit & 7);
      uint8_t& b = row[bit >> 3];
      // Clears just this pixel's bits before setting them, so its neighbours in the byte survive.
      // A value with bits above the mask would spill into them, hence the requirement that v is
      // already masked.
      b = static_cast<uint8_t>((b & ~(mask << shift)) | (v << shift));
      break;
    }
    case 8:
      row[x] = static_cast<uint8_t>(v);
      break;
    case 16: {
      auto w = static_cast<uint16_t>(v);
      std::memcpy(row + 2 * static_cast<size_t>(x), &w, 2);
      break;
    }
    case 24: {
      uint8_t* p = row + 3 * static_cast<size_t>(x);
      p[0] = static_cast<uint8_t>(v);
      p[1] = static_cast<uint8_t>(v >> 8);
      p[2] = static_cast<uint8_t>(v >> 16);
      break;
    }
    default:
      std::memcpy(row + 4 * static_cast<size_t>(x), &v, 4);
      break;
  }
}

// Combines a destination and a source value with a blit raster op; false when unsupported.
bool Combine(int rop, uint32_t dst, uint32_t src, uint32_t mask, uint32_t* out) {
  // Copy, transparent and blend all store the source here, because BlitIn has by then skipped the
  // transparent pixels and mixed the blended ones. The inverting ops mask their result since ~
  // also sets the bits above the pixel's depth.
  switch (rop) {
    case KIV_ROP_OR:
      *out = dst | src;
      return true;
    case KIV_ROP_XOR:
      *out = dst ^ src;
      return true;
    case KIV_ROP_COPY:
    case KIV_ROP_TRANSPARENT:
    case KIV_ROP_BLEND:
      *out = src;
      return true;
    case KIV_ROP_NOTCOPY:
      *out = ~src & mask;
      return true;
    case KIV_ROP_MERGENOT:
      *out = (dst | ~src) & mask;
      return true;
    case KIV_ROP_ANDNOT:
      *out = dst & ~src & mask;
      return true;
    default:
      return false;
  }
}

// The raw values ReadDibRow gives for n pixels of row y from x on, of a source whose raw values a
// blit takes as they are (RawIsNative: 3-3-2, 5-5-5, 5-6-5 or 8-8-8 pixels), without its colours.
void ReadRawRow(const KivDib& dib, int x, int y, int n, uint32_t* raws) {
  // Checks neither bounds nor format: BlitIn calls it only for later rows of an area whose first
  // row ReadDibRow has accepted.
  const uint8_t* row = dib.pBmp + static_cast<ptrdiff_t>(y) * dib.nPitch;
  switch (dib.nDepth) {
    case 8:
      for (int i = 0; i < n; ++i) raws[i] = row[x + i];
      break;
    case 16:
      for (int i = 0; i < n; ++i) raws[i] = Load16(row + 2 * static_cast<ptrdiff_t>(x + i));
      break;
    default: {
      const int step = dib.nDepth / 8;
      const uint8_t* p = row + static_cast<ptrdiff_t>(x) * step;
      // Reading three bytes for both widths drops the fourth byte of a 32-bit pixel, just as
      // ReadDibRow does, so the first row and the later ones give comparable raw values.
      for (int i = 0; i < n; ++i, p += step) {
        raws[i] = (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
      }
      break;
    }
  }
}

// The native value of a colour in a bitmap without palette, by its scheme (as ColorToNative).
inline uint32_t DirectNative(uint8_t scheme, KivColor c) {
  const uint32_t r = ColorR(c), g = ColorG(c), b = ColorB(c);
  // The low bits of each channel are cut off, not rounded. For red 255, green 128 and blue 0 in
  // 5-6-5 the parts are 31, 32 and 0, giving 0xF800 | 0x0400 = 0xFC00. The 8888 case forces the
  // low byte, the alpha, to fully opaque.
  switch (scheme) {
    case KIV_SCHEME_565:
      return ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
    case KIV_SCHEME_555:
      return ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
    case KIV_SCHEME_8888:
      return c | 0xFFu;
    default:
      return (r << 16) | (g << 8) | b;
  }
}

bool BlitOpSupported(int rop) {
  // Must accept the same ops as Combine. Testing up front means a blit with an unsupported op is
  // refused before anything is drawn, even when clipping would leave it empty.
  return rop == KIV_ROP_OR || rop == KIV_ROP_XOR || rop == KIV_ROP_COPY || rop == KIV_ROP_NOTCOPY ||
         rop == KIV_ROP_MERGENOT || rop == KIV_ROP_ANDNOT || rop == KIV_ROP_TRANSPARENT ||
         rop == KIV_ROP_BLEND;
}

}  // namespace

// Mixes each channel as (f * a + b * (255 - a)) / 255, with 127 added to round to the nearest
// value. With f = 255, b = 0 and a = 128 this is 32767 / 255 = 128. The two ends return early with
// the unmixed colour and its alpha byte cleared.
KivColor MixColor(KivColor fg, KivColor bg, uint32_t a) {
  if (a >= 255) return fg & 0xFFFFFF00u;
  if (a == 0) return bg & 0xFFFFFF00u;
  auto mix = [a](uint32_t f, uint32_t b) { return (f * a + b * (255 - a) + 127) / 255; };
  return MakeColor(mix(ColorR(fg), ColorR(bg)), mix(ColorG(fg), ColorG(bg)),
                   mix(ColorB(fg), ColorB(bg)));
}

bool ReadDibPixel(const KivDib& dib, int x, int y, KivColor* color, uint32_t* raw) {
  return ReadDibRow(dib, x, y, 1, color, raw);
}

// Decodes n pixels of a row into colours and raw values. Bounds and format are tested before the
// first write, so after false neither array has been touched, and BlitIn can fall back to another
// way of drawing.
bool ReadDibRow(const KivDib& dib, int x, int y, int n, KivColor* colors, uint32_t* raws) {
  // The right edge is tested as x > cx - n instead of x + n > cx, because the sum could overflow
  // for large arguments while the difference cannot.
  if (x < 0 || y < 0 || n < 0 || x > dib.cx - n || y >= dib.cy || !dib.pBmp) return false;
  // The signed product matters: a record whose rows run upwards in memory has a negative pitch,
  // and the row then lies before pBmp.
  const uint8_t* row = dib.pBmp + static_cast<ptrdiff_t>(y) * dib.nPitch;
  const int end = x + n;
  const bool paletted = dib.nDepth <= 8 && (dib.cntRGB > 0 || dib.nColorScheme == KIV_SCHEME_332);
  if (paletted) {
    const int depth = dib.nDepth;
    if (depth != 1 && depth != 2 && depth != 4 && depth != 8) return false;
    const uint32_t mask = (1u << depth) - 1;
    // A record may announce colours without supplying the table. Its values are then decoded as
    // 3-3-2 instead of following the null pointer.
    const bool table = dib.cntRGB > 0 && dib.pRGB;
    for (int i = x; i < end; ++i) {
      const uint32_t idx = LoadPixel(row, depth, mask, i);
      *raws++ = idx;
      if (table) {
        // An index past the end of the table reads as black. Entries hold red in bits 16 to 23,
        // green in 8 to 15 and blue in 0 to 7.
        uint32_t e = idx < dib.cntRGB ? dib.pRGB[idx] : 0;
        *colors++ = MakeColor((e >> 16) & 0xFF, (e >> 8) & 0xFF, e & 0xFF, 255);
      } else {
        *colors++ = MakeColor(((idx >> 5) & 7) * 36, ((idx >> 2) & 7) * 36, (idx & 3) * 85, 255);
      }
    }
    return true;
  }
  switch (dib.nColorScheme) {
    case KIV_SCHEME_555:
      if (dib.nDepth != 16) return false;
      for (int i = x; i < end; ++i) {
        // The raw value keeps the word's top bit although the colour ignores it, because
        // transparency is compared on raw values. RawIsNative supplies the mask that removes the
        // bit before storing.
        uint32_t w = Load16(row + 2 * static_cast<ptrdiff_t>(i));
        *raws++ = w;
        *colors++ = MakeColor(Expand((w >> 10) & 31, 31), Expand((w >> 5) & 31, 31),
                              Expand(w & 31, 31), 255);
      }
      return true;
    case KIV_SCHEME_565:
      if (dib.nDepth != 16) return false;
      for (int i = x; i < end; ++i) {
        uint32_t w = Load16(row + 2 * static_cast<ptrdiff_t>(i));
        *raws++ = w;
        *colors++ =
            MakeColor(Expand(w >> 11, 31), Expand((w >> 5) & 63, 63), Expand(w & 31, 31), 255);
      }
      return true;
    case KIV_SCHEME_666:
      if (dib.nDepth != 32) return false;
      for (int i = x; i < end; ++i) {
        uint32_t w = Load32(row + 4 * static_cast<ptrdiff_t>(i));
        *raws++ = w & 0x3FFFF;
        *colors++ = MakeColor(Expand((w >> 12) & 63, 63), Expand((w >> 6) & 63, 63),
                              Expand(w & 63, 63), 255);
      }
      return true;
    case KIV_SCHEME_888: {
      if (dib.nDepth != 24 && dib.nDepth != 32) return false;
      const int step = dib.nDepth / 8;
      for (int i = x; i < end; ++i) {
        const uint8_t* p = row + static_cast<ptrdiff_t>(i) * step;
        *raws++ = (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
        *colors++ = MakeColor(p[2], p[1], p[0], 255);
      }
      return true;
    }
    case KIV_SCHEME_8888:
      if (dib.nDepth != 32) return false;
      for (int i = x; i < end; ++i) {
        uint32_t w = Load32(row + 4 * static_cast<ptrdiff_t>(i));
        *raws++ = w;
        *colors++ = w;
      }
      return true;
    default:
      return false;
  }
}

// Any scheme other than 5-6-5 gives a 32-bit 8-8-8 bitmap.
Bitmap::Bitmap(uint16_t cx, uint16_t cy, uint8_t scheme)
    : Bitmap(cx, cy, scheme == KIV_SCHEME_565 ? 16 : 32,
             scheme == KIV_SCHEME_565 ? KIV_SCHEME_565 : KIV_SCHEME_888) {}

Bitmap::Bitmap(uint16_t cx, uint16_t cy, uint8_t depth, uint8_t scheme,
               std::vector<uint32_t> palette)
    : RefCounted(&kBmpVtbl), palette_(std::move(palette)) {
  // The format is settled first because the size check, the pitch and the palette limit all depend
  // on the depth really used, which can differ from the one asked for.
  std::tie(depth, scheme) = FormatOf(depth, scheme, !palette_.empty());
  if (depth > 8) palette_.clear();
  // A palette longer than the depth can address is cut, so that the nearest-colour search never
  // picks an index that does not fit in a pixel: at depth 4 only the first 16 entries stay.
  if (palette_.size() > (1u << std::min<int>(depth, 8))) palette_.resize(1u << depth);
  if (!Fits(cx, cy, depth)) cx = cy = 0;  // callers refuse such sizes first; nothing to draw on
  KivDib& d = record();
  d.cx = cx;
  d.cy = cy;
  d.nColorScheme = scheme;
  d.nDepth = depth;
  // Rows are rounded up to whole bytes with no further alignment: 5 pixels at 4 bits are 20 bits,
  // so (20 + 7) / 8 = 3 bytes.
  d.nPitch = static_cast<int16_t>((cx * depth + 7) / 8);
  d.pRGB = palette_.empty() ? nullptr : palette_.data();
  d.cntRGB = static_cast<uint16_t>(palette_.size());
  // All pixels start as 0. The 4 extra bytes keep pBmp pointing at real storage even for a bitmap
  // without pixels. The record holds plain pointers into pixels_ and palette_, so neither vector
  // may be reallocated without updating it.
  pixels_.assign(static_cast<size_t>(d.nPitch) * cy + 4, 0);
  d.pBmp = pixels_.data();
}

Bitmap::~Bitmap() {
  // A blit from another bitmap kind may have attached its converter to this pixel record.
  if (record().pPaletteMap) {
    auto* map = static_cast<KivDib*>(record().pPaletteMap);  // any object: Release is slot 1
    map->pvt->Release(map);
  }
}

// The pitch has to fit the record's signed 16-bit field, and the pixels have to stay within
// kMaxBytes. At 32 bits the widest bitmap is 8191 pixels (32764 bytes); 8192 would need 32768. The
// 64-bit arithmetic keeps the products from overflowing before they are compared.
bool Bitmap::Fits(int cx, int cy, int depth) {
  if (cx < 0 || cy < 0 || cx > UINT16_MAX || cy > UINT16_MAX || depth <= 0 || depth > 32) {
    return false;
  }
  const int64_t pitch = (int64_t{cx} * depth + 7) / 8;
  return pitch <= INT16_MAX &&
         static_cast<uint64_t>(pitch) * static_cast<uint64_t>(cy) <= kMaxBytes;
}

Bitmap* Bitmap::Make(int cx, int cy, uint8_t depth, uint8_t scheme, std::vector<uint32_t> palette) {
  // The size is judged at the depth FormatOf will choose. 10000 pixels at depth 8 without a
  // palette or 3-3-2 turn into 32 bits, 40000 bytes a row, and are refused although 10000 bytes
  // would have fitted.
  if (!Fits(cx, cy, FormatOf(depth, scheme, !palette.empty()).first)) return nullptr;
  return new Bitmap(static_cast<uint16_t>(cx), static_cast<uint16_t>(cy), depth, scheme,
                    std::move(palette));
}

// Maps a requested format to one this class can store. Depths up to 8 need a palette, except for
// 8-bit 3-3-2, and any combination not listed becomes 32-bit 8-8-8 instead of an error.
std::pair<uint8_t, uint8_t> Bitmap::FormatOf(uint8_t depth, uint8_t scheme, bool palette) {
  const bool indexed = (depth == 1 || depth == 2 || depth == 4 || depth == 8) &&
                       (palette || (depth == 8 && scheme == KIV_SCHEME_332));
  const bool direct = (depth == 16 && (scheme == KIV_SCHEME_555 || scheme == KIV_SCHEME_565)) ||
                      (depth == 24 && scheme == KIV_SCHEME_888) ||
                      (depth == 32 && (scheme == KIV_SCHEME_888 || scheme == KIV_SCHEME_8888));
  if (!indexed && !direct) return {32, KIV_SCHEME_888};
  return {depth, scheme};
}

Bitmap* Bitmap::From(IBmp* p) {
  // The table pointer is compared before the cast because an IBmp may be implemented by a module,
  // and treating such an object as a Bitmap would read memory with another layout.
  if (!p || p->pvt != &kBmpVtbl) return nullptr;
  return kit::Iface<kit::Rec<IBmp, KivDib>, Bitmap>::From(p);
}

uint32_t Bitmap::Mask() const {
  // Depth 32 is handled apart because shifting a 32-bit one by 32 is undefined. For 8-8-8 in 32
  // bits the mask covers 24 bits, which keeps the unused top byte at 0.
  if (depth() < 32) return (1u << depth()) - 1;
  return scheme() == KIV_SCHEME_8888 ? 0xFFFFFFFFu : 0xFFFFFFu;
}

KivNativeColor Bitmap::ColorToNative(KivColor c) const {
  uint32_t r = ColorR(c), g = ColorG(c), b = ColorB(c);
  if (Paletted()) {
    if (palette_.empty()) return ((r >> 5) << 5) | ((g >> 5) << 2) | (b >> 6);
    // The nearest palette entry.
    uint32_t best = 0, bestDist = UINT32_MAX;
    for (uint32_t i = 0; i < palette_.size(); ++i) {
      // Closeness is the sum of squared channel differences, at most 3 * 255 * 255 = 195075, which
      // fits easily. The strict comparison below makes the first of several equal entries win, so
      // duplicate palette colours map to the lowest index.
      int dr = static_cast<int>((palette_[i] >> 16) & 0xFF) - static_cast<int>(r);
      int dg = static_cast<int>((palette_[i] >> 8) & 0xFF) - static_cast<int>(g);
      int db = static_cast<int>(palette_[i] & 0xFF) - static_cast<int>(b);
      auto dist = static_cast<uint32_t>(dr * dr + dg * dg + db * db);
      if (dist < bestDist) best = i, bestDist = dist;
    }
    return best;
  }
  return DirectNative(scheme(), c);
}

KivColor Bitmap::NativeToColor(KivNativeColor n) const {
  if (Paletted()) {
    // Callers may pass values with stray high bits, so the index is masked first. One that still
    // lies past a short palette gives black, as in ReadDibRow.
    n &= Mask();
    // The 3-bit channels are scaled by 36 and the 2-bit one by 85, so full red or green reaches
    // 252 and full blue 255. 0xE3 gives red 7 * 36 = 252, green 0 and blue 3 * 85 = 255.
    if (palette_.empty()) return MakeColor(((n >> 5) & 7) * 36, ((n >> 2) & 7) * 36, (n & 3) * 85);
    uint32_t e = n < palette_.size() ? palette_[n] : 0;
    return MakeColor((e >> 16) & 0xFF, (e >> 8) & 0xFF, e & 0xFF);
  }
  switch (scheme()) {
    case KIV_SCHEME_565:
      return MakeColor(Expand((n >> 11) & 31, 31), Expand((n >> 5) & 63, 63), Expand(n & 31, 31));
    case KIV_SCHEME_555:
      return MakeColor(Expand((n >> 10) & 31, 31), Expand((n >> 5) & 31, 31), Expand(n & 31, 31));
    case KIV_SCHEME_8888:
      return n;
    default:
      return MakeColor((n >> 16) & 0xFF, (n >> 8) & 0xFF, n & 0xFF);
  }
}

bool Bitmap::Inside(int x, int y) const {
  // The cast turns a negative coordinate into a very large number, so one comparison per axis
  // covers both edges.
  return static_cast<unsigned>(x) < static_cast<unsigned>(width()) &&
         static_cast<unsigned>(y) < static_cast<unsigned>(height());
}

uint32_t Bitmap::Raw(int x, int y) const {
  if (!Inside(x, y)) return 0;
  return LoadPixel(Row(y), depth(), Mask(), x);
}

void Bitmap::SetRaw(int x, int y, uint32_t v) {
  if (!Inside(x, y)) return;  // drawing never reaches past the pixels
  const uint32_t mask = Mask();
  StorePixel(Row(y), depth(), mask, x, v & mask);
}

// Does no range check; callers clip y first.
uint8_t* Bitmap::Row(int y) { return pixels_.data() + static_cast<size_t>(y) * record().nPitch; }

const uint8_t* Bitmap::Row(int y) const {
  return pixels_.data() + static_cast<size_t>(y) * record().nPitch;
}

std::vector<uint8_t> Bitmap::ToRgb() const {
  // The result is packed as red, green and blue bytes without row padding, top row first, whatever
  // the bitmap's own format and pitch.
  std::vector<uint8_t> out(static_cast<size_t>(width()) * height() * 3);
  uint8_t* o = out.data();
  const int d = depth();
  const uint32_t mask = Mask();
  for (int y = 0; y < height(); ++y) {
    const uint8_t* row = Row(y);
    for (int x = 0; x < width(); ++x) {
      KivColor c = NativeToColor(LoadPixel(row, d, mask, x));
      *o++ = ColorR(c);
      *o++ = ColorG(c);
      *o++ = ColorB(c);
    }
  }
  return out;
}

// Returns whether the op is known, not whether a pixel changed: a transparent fill succeeds and
// draws nothing.
bool Bitmap::FillPixel(int x, int y, uint32_t nc, int rop) {
  switch (rop) {
    case KIV_ROP_COPY:
      SetRaw(x, y, nc & Mask());
      return true;
    case KIV_ROP_XOR:
      SetRaw(x, y, (Raw(x, y) ^ nc) & Mask());
      return true;
    case KIV_ROP_TRANSPARENT:
      return true;
    default:
      return false;
  }
}

int Bitmap::PutPixel(int x, int y, KivNativeColor nc, int rop) {
  // The op is judged before the position, so an unsupported one is reported even for a point
  // outside. A point outside with a supported op counts as clipped and succeeds.
  if (rop != KIV_ROP_COPY && rop != KIV_ROP_XOR && rop != KIV_ROP_TRANSPARENT) return EUNSUPPORTED;
  if (static_cast<unsigned>(x) >= static_cast<unsigned>(width()) ||
      static_cast<unsigned>(y) >= static_cast<unsigned>(height())) {
    return SUCCESS;
  }
  FillPixel(x, y, nc, rop);
  return SUCCESS;
}

int Bitmap::GetPixel(int x, int y, KivNativeColor* out) {
  // Unlike drawing, reading outside the bitmap is an error, since there is no value to return.
  // *out is then left as it was.
  if (!out || static_cast<unsigned>(x) >= static_cast<unsigned>(width()) ||
      static_cast<unsigned>(y) >= static_cast<unsigned>(height())) {
    return EBADPARM;
  }
  // Modules read pictures a pixel at a time through here: the common widths first, the depth's
  // mask only where sub-byte pixels need it.
  const KivDib& d = record();
  const uint8_t* row = pixels_.data() + static_cast<size_t>(y) * d.nPitch;
  switch (d.nDepth) {
    case 16:
      *out = Load16(row + 2 * static_cast<size_t>(x));
      break;
    case 32:
      *out = Load32(row + 4 * static_cast<size_t>(x));
      break;
    default:
      *out = LoadPixel(row, d.nDepth, Mask(), x);
      break;
  }
  return SUCCESS;
}

int Bitmap::PutPixels(int count, const KivPoint* pts, KivNativeColor nc, int rop) {
  if (rop != KIV_ROP_COPY && rop != KIV_ROP_XOR) return EUNSUPPORTED;
  // The array is required only when there are points to read, so a null one with a count of zero
  // or less succeeds without drawing. Points outside are skipped and the rest still drawn.
  if (count > 0 && !pts) return EBADPARM;
  for (int i = 0; i < count; ++i) {
    if (pts[i].x >= 0 && pts[i].y >= 0 && pts[i].x < width() && pts[i].y < height()) {
      FillPixel(pts[i].x, pts[i].y, nc, rop);
    }
  }
  return SUCCESS;
}

int Bitmap::HLine(int y, int x1, int x2, KivNativeColor nc, int rop) {
  // Both ends belong to the line, hence the + 1: x1 = 3 and x2 = 7 give a width of 5. When x2 lies
  // left of x1 the width is clamped to at least 0, and FillRect then draws nothing.
  KivRect rc{static_cast<int16_t>(std::clamp(x1, -32768, 32767)), static_cast<int16_t>(y),
             static_cast<int16_t>(std::clamp(x2 - x1 + 1, 0, 32767)), 1};
  return FillRect(&rc, nc, rop);
}

int Bitmap::FillRect(const KivRect* rc, KivNativeColor nc, int rop) {
  if (rop != KIV_ROP_COPY && rop != KIV_ROP_XOR && rop != KIV_ROP_TRANSPARENT) return EUNSUPPORTED;
  if (!rc) return EBADPARM;
  if (rop == KIV_ROP_TRANSPARENT) return SUCCESS;  // a transparent fill draws nothing
  // The rectangle is cut to the bitmap as a half-open range. One that lies outside, or has no
  // positive size, ends with x1 <= x0 or y1 <= y0 and the loops do not run. The sums are done in
  // int, so 16-bit fields cannot wrap.
  int x0 = std::max<int>(rc->x, 0), y0 = std::max<int>(rc->y, 0);
  int x1 = std::min<int>(rc->x + rc->dx, width()), y1 = std::min<int>(rc->y + rc->dy, height());
  const int d = depth();
  const uint32_t mask = Mask();
  for (int y = y0; y < y1; ++y) {
    uint8_t* row = Row(y);
    if (rop == KIV_ROP_COPY) {
      const uint32_t v = nc & mask;
      // The two common widths get their own loops, which spares them the depth switch in
      // StorePixel for each pixel.
      if (d == 16) {
        const auto w = static_cast<uint16_t>(v);
        for (int x = x0; x < x1; ++x) std::memcpy(row + 2 * static_cast<size_t>(x), &w, 2);
      } else if (d == 32) {
        for (int x = x0; x < x1; ++x) std::memcpy(row + 4 * static_cast<size_t>(x), &v, 4);
      } else {
        for (int x = x0; x < x1; ++x) StorePixel(row, d, mask, x, v);
      }
    } else {
      for (int x = x0; x < x1; ++x)
        StorePixel(row, d, mask, x, (LoadPixel(row, d, mask, x) ^ nc) & mask);
    }
  }
  return SUCCESS;
}

// Whether a source pixel of format (depth, scheme) as read by ReadDibRow gives back its raw value
// through this bitmap's ColorToNative (the colour round trip is exact): then a blit uses the raw
// value, masked by *mask, and skips the conversion.
bool Bitmap::SharesPixels(const KivDib& dib) const {
  // Tells BlitIn whether writing here could change source pixels it has not read yet. Besides this
  // bitmap's own record it catches foreign records that point into the same memory.
  if (&dib == &record()) return true;
  if (!dib.pBmp || dib.cy == 0) return false;
  // The bytes the record's rows span, whichever way its pitch runs.
  const ptrdiff_t last = static_cast<ptrdiff_t>(dib.cy - 1) * dib.nPitch;
  const uint8_t* lo = dib.pBmp + std::min<ptrdiff_t>(0, last);
  // With 10 rows and a pitch of -20, last is -180, so the range runs from pBmp - 180 to pBmp + 24.
  // The 4 spare bytes can make mere neighbours count as sharing, which costs only a larger buffer.
  const uint8_t* hi = dib.pBmp + std::max<ptrdiff_t>(0, last) + std::abs(dib.nPitch) + 4;
  const uint8_t* mine = pixels_.data();
  // std::less is used because the built-in < gives no guaranteed order for pointers into different
  // allocations.
  return std::less<const uint8_t*>()(lo, mine + pixels_.size()) &&
         std::less<const uint8_t*>()(mine, hi);
}

// Decides whether BlitIn may skip colours altogether. A palette on either side rules it out, since
// an index means nothing in another table. 8888 is ruled out by the default case: ColorToNative
// forces the alpha to opaque, so a source's raw value could differ from the converted one.
bool Bitmap::RawIsNative(const KivDib& src, uint32_t* mask) const {
  *mask = 0xFFFFFFFFu;
  const bool srcTable = src.nDepth <= 8 && src.cntRGB > 0;
  if (srcTable || !palette_.empty()) return false;
  // The 8-bit test on this side is enough: the palette is known to be empty here, and FormatOf
  // lets an 8-bit bitmap without a palette exist only as 3-3-2.
  if (src.nDepth == 8 && src.nColorScheme == KIV_SCHEME_332) return depth() == 8;
  if (src.nColorScheme != scheme()) return false;
  switch (scheme()) {
    case KIV_SCHEME_565:
      return src.nDepth == 16 && depth() == 16;
    case KIV_SCHEME_555:
      *mask = 0x7FFF;  // the top bit is not part of the colour
      return src.nDepth == 16 && depth() == 16;
    case KIV_SCHEME_888:
      return (src.nDepth == 24 || src.nDepth == 32) && (depth() == 24 || depth() == 32);
    default:
      return false;
  }
}

// Expects an area already clipped on both sides, a source RawIsNative has accepted and pixels that
// do not overlap, because rows are written while later ones are still unread.
void Bitmap::CopyRawRows(const KivDib& src, int xs, int ys, int x, int y, int dx, int dy,
                         uint32_t keep) {
  const int sd = src.nDepth, d = depth();
  const uint32_t mask = Mask();
  // The same width of pixel with nothing masked away: whole byte runs.
  const bool bytes = sd == d && (d == 8 || d == 24 || (d == 16 && (keep & 0xFFFFu) == 0xFFFFu));
  for (int j = 0; j < dy; ++j) {
    const uint8_t* in = src.pBmp + static_cast<ptrdiff_t>(ys + j) * src.nPitch;
    uint8_t* out = Row(y + j);
    if (bytes) {
      const size_t step = static_cast<size_t>(d / 8);
      std::memmove(out + step * x, in + step * xs, step * dx);
    } else if (sd == 16 && d == 16) {
      for (int i = 0; i < dx; ++i) {
        const auto w = static_cast<uint16_t>(Load16(in + 2 * static_cast<size_t>(xs + i)) & keep);
        std::memcpy(out + 2 * static_cast<size_t>(x + i), &w, 2);
      }
    } else if ((sd == 24 || sd == 32) && d == 32) {
      // 8-8-8 in either width: blue, green, red bytes first; the top byte of the word is 0.
      const size_t step = static_cast<size_t>(sd / 8);
      const uint8_t* p = in + step * xs;
      for (int i = 0; i < dx; ++i, p += step) {
        const uint32_t v = (p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16)) & keep;
        std::memcpy(out + 4 * static_cast<size_t>(x + i), &v, 4);
      }
    } else {
      // Left for 32-bit sources going into 24-bit pixels: keep removes the top byte and StorePixel
      // writes the three others.
      for (int i = 0; i < dx; ++i) {
        StorePixel(out, d, mask, x + i, LoadPixel(in, sd, mask, xs + i) & keep);
      }
    }
  }
}

// Draws in stages: get the source's pixel record, clip, read, then take the cheapest loop the two
// formats and the op allow. A source without a readable record is asked to draw itself through its
// BlitOut. The record obtained here is a reference and has to be released on each way out.
int Bitmap::BlitIn(int x, int y, int dx, int dy, IBmp* src, int xs, int ys, int rop) {
  if (!src) return EBADPARM;
  if (!BlitOpSupported(rop)) return EUNSUPPORTED;
  KivDib* dib = nullptr;
  if (IBMP_QueryInterface(src, KIVIID_DIB, &dib) != SUCCESS || !dib) {
    dib = nullptr;
    if (IBMP_QueryInterface(src, KIVIID_DIB_20, &dib) != SUCCESS || !dib) {
      return IBMP_BlitOut(src, x, y, dx, dy, iface(), xs, ys, rop);
    }
  }
  // Clip: a negative start on either side moves the other side's start and shrinks the size.
  if (xs < 0) {
    x -= xs;
    dx += xs;
    xs = 0;
  }
  if (ys < 0) {
    y -= ys;
    dy += ys;
    ys = 0;
  }
  if (x < 0) {
    xs -= x;
    dx += x;
    x = 0;
  }
  if (y < 0) {
    ys -= y;
    dy += y;
    y = 0;
  }
  // Cuts the far edges to whichever bitmap ends first. The result may be zero or negative; the
  // blit then draws nothing and still reports success.
  dx = std::min({dx, static_cast<int>(dib->cx) - xs, width() - x});
  dy = std::min({dy, static_cast<int>(dib->cy) - ys, height() - y});
  int result = SUCCESS;
  if (dx > 0 && dy > 0) {
    // Source pixels are read a row at a time ahead of the writes; when the source shares this
    // bitmap's pixels the whole area is read first, so a blit within the very pixels may overlap.
    const bool shares = SharesPixels(*dib);
    // A 100 by 50 blit needs a buffer of 100 pixels normally and of 5000 when the pixels are
    // shared.
    const size_t rowsRead = shares ? static_cast<size_t>(dy) : 1;
    std::unique_ptr<KivColor[]> colors(new KivColor[rowsRead * dx]);
    std::unique_ptr<uint32_t[]> raws(new uint32_t[rowsRead * dx]);
    // A source whose format this bitmap cannot read draws itself, before anything is drawn.
    bool readable = ReadDibRow(*dib, xs, ys, dx, colors.get(), raws.get());
    for (int j = 1; shares && readable && j < dy; ++j) {
      const size_t k = static_cast<size_t>(j) * dx;
      readable = ReadDibRow(*dib, xs, ys + j, dx, &colors[k], &raws[k]);
    }
    // The coordinates passed on are the clipped ones, and nothing has been drawn yet, so the
    // source's BlitOut starts from an untouched destination.
    if (!readable) {
      KIVDIB_Release(dib);
      return IBMP_BlitOut(src, x, y, dx, dy, iface(), xs, ys, rop);
    }
    // The transparent value is compared with raw source values. A 1-bit source can only hold 0 or
    // 1, so any non-zero transparent value is taken as 1; otherwise it would never match.
    const uint32_t transparent =
        dib->nDepth == 1 ? (dib->ncTransparent ? 1u : 0u) : dib->ncTransparent;
    const bool srcAlpha = dib->nColorScheme == KIV_SCHEME_8888;
    // Blending needs a source with alpha. Without one the op falls through to the copy behaviour
    // in Combine.
    const bool blend = rop == KIV_ROP_BLEND && srcAlpha;
    uint32_t rawMask = 0;
    // Blending is excluded because mixing needs real colours, even where the formats are the same.
    const bool rawIsNative = !blend && RawIsNative(*dib, &rawMask);
    const int d = depth();
    const uint32_t mask = Mask();
    // Limited to the ops whose result is the source colour itself; OR, XOR and the inverting ops
    // also need the destination's value and go through the general loop at the end.
    const bool direct = !rawIsNative && !Paletted() && (d == 16 || d == 32) &&
                        (rop == KIV_ROP_COPY || rop == KIV_ROP_BLEND || rop == KIV_ROP_TRANSPARENT);
    // Neighbouring pixels mostly share a colour: the last conversion is kept.
    KivColor lastColor = 0;
    // The pair starts out consistent, so a first pixel that equals lastColor already finds its
    // right native value.
    uint32_t lastNative = ColorToNative(lastColor);
    // Shared pixels are kept out because this path reads each source row only when it is about to
    // write, by which time an earlier row may have overwritten it.
    if (rawIsNative && rop == KIV_ROP_COPY && !shares) {
      // A plain copy of values this bitmap stores as they are, from pixels apart from these: each
      // row is copied straight from the source's bytes, neither read as colours nor loaded here.
      CopyRawRows(*dib, xs, ys, x, y, dx, dy, rawMask & mask);
      KIVDIB_Release(dib);
      return result;
    }
    for (int j = 0; j < dy; ++j) {
      uint8_t* row = Row(y + j);
      // With shared pixels row j has its own place in the buffer; otherwise one row's space is
      // filled anew for each j.
      const size_t k = shares ? static_cast<size_t>(j) * dx : 0;
      // The format was read once: the rest of its rows read too.
      if (!shares && j > 0) {
        if (rawIsNative) {
          ReadRawRow(*dib, xs, ys + j, dx, raws.get());
        } else {
          ReadDibRow(*dib, xs, ys + j, dx, colors.get(), raws.get());
        }
      }
      const KivColor* rowColors = &colors[k];
      const uint32_t* rowRaws = &raws[k];
      // Only copies within shared pixels arrive here, as the others have returned above. They are
      // written from the buffer, which was filled before the first write.
      if (rawIsNative && rop == KIV_ROP_COPY) {
        // A plain copy of values this bitmap stores as they are: the destination is not read.
        const uint32_t keep = rawMask & mask;
        if (d == 16) {
          uint8_t* out = row + 2 * static_cast<size_t>(x);
          for (int i = 0; i < dx; ++i) {
            const auto w = static_cast<uint16_t>(rowRaws[i] & keep);
            std::memcpy(out + 2 * static_cast<size_t>(i), &w, 2);
          }
        } else {
          for (int i = 0; i < dx; ++i) StorePixel(row, d, mask, x + i, rowRaws[i] & keep);
        }
        continue;
      }
      if (rawIsNative && (d == 16 || d == 32)) {
        // Raw values combined with 16 or 32-bit pixels: no colours, no per-pixel format switch.
        const size_t step = static_cast<size_t>(d / 8);
        uint8_t* out = row + step * x;
        for (int i = 0; i < dx; ++i, out += step) {
          // The comparison uses the unmasked raw value, as the source's transparent value is given
          // in the source's own terms. A skipped pixel is neither read nor written in the
          // destination.
          if (rop == KIV_ROP_TRANSPARENT && rowRaws[i] == transparent) continue;
          const uint32_t dst = d == 16 ? Load16(out) : Load32(out);
          uint32_t v = dst;
          if (!Combine(rop, dst, rowRaws[i] & rawMask, mask, &v)) {
            KIVDIB_Release(dib);
            return EUNSUPPORTED;
          }
          // The destination word was loaded whole, so an op such as OR would carry bits outside
          // the colour along; the mask clears them before the store.
          v &= mask;
          if (d == 16) {
            const auto w = static_cast<uint16_t>(v);
            std::memcpy(out, &w, 2);
          } else {
            std::memcpy(out, &v, 4);
          }
        }
        continue;
      }
      if (direct) {
        // Colours into 16 or 32-bit pixels: converted here, the destination read only to blend.
        const uint8_t sch = scheme();
        const size_t step = static_cast<size_t>(d / 8);
        uint8_t* out = row + step * x;
        for (int i = 0; i < dx; ++i, out += step) {
          if (rop == KIV_ROP_TRANSPARENT && rowRaws[i] == transparent) continue;
          KivColor c = rowColors[i];
          // The alpha is the low byte of the source colour. The mix is made in full 8-bit channels
          // against the destination's current colour and only then reduced to its format.
          if (blend) c = MixColor(c, NativeToColor(d == 16 ? Load16(out) : Load32(out)), c & 0xFF);
          if (c != lastColor) {
            lastColor = c;
            lastNative = DirectNative(sch, c);
          }
          const uint32_t v = lastNative & mask;
          if (d == 16) {
            const auto w = static_cast<uint16_t>(v);
            std::memcpy(out, &w, 2);
          } else {
            std::memcpy(out, &v, 4);
          }
        }
        continue;
      }
      // The general loop serves the remaining cases: 8-bit and narrower or 24-bit destinations,
      // and ops that combine a converted colour with what is already there.
      for (int i = 0; i < dx; ++i) {
        if (rop == KIV_ROP_TRANSPARENT && rowRaws[i] == transparent) continue;
        const uint32_t dst = LoadPixel(row, d, mask, x + i);
        uint32_t native;
        if (rawIsNative) {
          native = rowRaws[i] & rawMask;
        } else {
          KivColor c = rowColors[i];
          if (blend) c = MixColor(c, NativeToColor(dst), c & 0xFF);
          // Keeping the last conversion matters most here, since for a paletted destination
          // ColorToNative searches the whole palette.
          if (c != lastColor) {
            lastColor = c;
            lastNative = ColorToNative(c);
          }
          native = lastNative;
        }
        uint32_t v = dst;
        if (!Combine(rop, dst, native, mask, &v)) {
          // An unknown raster op leaves the destination as it was.
          KIVDIB_Release(dib);
          return EUNSUPPORTED;
        }
        StorePixel(row, d, mask, x + i, v & mask);
      }
    }
  }
  KIVDIB_Release(dib);
  return result;
}

// Copies this bitmap into another one; x and y are in the destination, xs and ys in this bitmap.
// It is the fallback for destinations or sources BlitIn cannot handle by itself, and it supports
// plain copies only.
int Bitmap::BlitOut(int x, int y, int dx, int dy, IBmp* dst, int xs, int ys, int rop) {
  if (!dst) return EBADPARM;
  if (rop != KIV_ROP_COPY) return EUNSUPPORTED;
  // A destination of this class does the work itself, with its clipping, overlap handling and fast
  // paths.
  if (Bitmap* other = From(dst)) return other->BlitIn(x, y, dx, dy, iface(), xs, ys, rop);
  KivBitmapInfo info{};
  // A foreign destination has to report its size, because the clipping below needs it and its
  // pixels are not reached directly.
  if (IBMP_GetInfo(dst, &info, sizeof info) != SUCCESS) return EUNSUPPORTED;
  if (xs < 0) {
    x -= xs;
    dx += xs;
    xs = 0;
  }
  if (ys < 0) {
    y -= ys;
    dy += ys;
    ys = 0;
  }
  if (x < 0) {
    xs -= x;
    dx += x;
    x = 0;
  }
  if (y < 0) {
    ys -= y;
    dy += y;
    y = 0;
  }
  dx = std::min({dx, width() - xs, static_cast<int>(info.cx) - x});
  dy = std::min({dy, height() - ys, static_cast<int>(info.cy) - y});
  for (int j = 0; j < dy; ++j) {
    for (int i = 0; i < dx; ++i) {
      // The destination converts each colour to its own format, so nothing needs to be known about
      // how it stores pixels. The price is two interface calls a pixel.
      KivNativeColor n = IBMP_ColorToNative(dst, ColorAt(xs + i, ys + j));
      IBMP_PutPixel(dst, x + i, y + j, n, KIV_ROP_COPY);
    }
  }
  return SUCCESS;
}

int Bitmap::GetInfo(KivBitmapInfo* info, int size) {
  // The size must match exactly, so a caller built with another layout of the record is refused
  // instead of being given a partly filled one.
  if (!info || size != static_cast<int>(sizeof(KivBitmapInfo))) return EUNSUPPORTED;
  info->cx = static_cast<uint32_t>(width());
  info->cy = static_cast<uint32_t>(height());
  info->nDepth = record().nDepth;
  return SUCCESS;
}

int Bitmap::CreateCompatible(IBmp** out, uint16_t cx, uint16_t cy) {
  if (!out) return EBADPARM;
  *out = nullptr;
  // The new bitmap takes this one's format and its own copy of the palette, but not its pixels,
  // which start at 0. A size that Fits refuses makes Make return null and is reported as
  // ENOMEMORY.
  Bitmap* b = Make(cx, cy, depth(), scheme(), palette_);
  if (!b) return ENOMEMORY;
  *out = b->iface();
  return SUCCESS;
}

}  // namespace pelk
