// Glyph faces (FreeType with DejaVu, or the fixed test metrics), text measuring and drawing into
// any IBmp, and the IFont object.
#include "Font.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <array>

#include "Bitmap.h"

namespace pelk {

// Turns characters into cached coverage glyphs, from FreeType or from fixed test metrics, and uses
// them to measure and draw runs of text. A Font decodes its UTF-16 text to code points, then hands
// them to MeasureRun or DrawRun with its face; DrawRun uses MeasureRun for the width of background
// and underline. Glyphs are rendered on first use and kept by the face, so fonts sharing a face
// share them. The FreeType handles live in a holder that closes the face before the library it
// came from.
struct FontFace::Ft {
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  ~Ft() {
    if (face) FT_Done_Face(face);
    if (lib) FT_Done_FreeType(lib);
  }
};

FontFace::~FontFace() = default;

std::shared_ptr<FontFace> FontFace::Open(const std::string& path, int pixelSize) {
  std::shared_ptr<FontFace> f(new FontFace());
  f->ft_ = std::make_unique<Ft>();
  // On each early return the holder is destroyed with f and frees whatever was opened so far.
  if (FT_Init_FreeType(&f->ft_->lib) != 0) return nullptr;
  if (FT_New_Face(f->ft_->lib, path.c_str(), 0, &f->ft_->face) != 0) return nullptr;
  if (FT_Set_Pixel_Sizes(f->ft_->face, 0, static_cast<FT_UInt>(pixelSize)) != 0) return nullptr;
  const FT_Size_Metrics& m = f->ft_->face->size->metrics;
  // FreeType gives these in 1/64 pixel. Both are rounded up so that the line has room for the
  // glyphs: 705 becomes 12, and a descender of -150 becomes 3.
  f->ascent_ = static_cast<int>((m.ascender + 63) >> 6);
  f->descent_ = static_cast<int>((-m.descender + 63) >> 6);
  return f;
}

std::shared_ptr<FontFace> FontFace::Test(const TestFontMetrics& m) {
  std::shared_ptr<FontFace> f(new FontFace());
  f->test_ = true;
  f->metrics_ = m;
  f->ascent_ = m.ascent;
  f->descent_ = m.descent;
  return f;
}

const Glyph& FontFace::GetGlyph(char32_t c) {
  auto it = cache_.find(c);
  if (it != cache_.end()) return it->second;
  Glyph g;
  if (test_) {
    g.advance = metrics_.advance;
    // Space and control characters keep only their advance and draw nothing.
    if (c > 32) {
      // A box in the cell: columns 1..advance-2, rows 1..ascent-1 of the line.
      g.left = 1;
      g.width = std::max(metrics_.advance - 2, 1);
      g.top = metrics_.ascent - 1;
      g.height = std::max(metrics_.ascent - 1, 1);
      g.coverage.assign(static_cast<size_t>(g.width) * g.height, 0);
      for (int y = 0; y < g.height; ++y) {
        for (int x = 0; x < g.width; ++x) {
          // Only the outline is inked, so the background shows inside the box.
          bool edge = x == 0 || y == 0 || x == g.width - 1 || y == g.height - 1;
          g.coverage[static_cast<size_t>(y) * g.width + x] = edge ? 255 : 0;
        }
      }
    }
  } else if (FT_Load_Char(ft_->face, c, FT_LOAD_RENDER) == 0) {
    FT_GlyphSlot s = ft_->face->glyph;
    // The advance is rounded to the nearest pixel: 350/64 is about 5.47 and gives 5.
    g.advance = static_cast<int>((s->advance.x + 32) >> 6);
    g.left = s->bitmap_left;
    g.top = s->bitmap_top;
    g.width = static_cast<int>(s->bitmap.width);
    g.height = static_cast<int>(s->bitmap.rows);
    g.coverage.assign(static_cast<size_t>(g.width) * g.height, 0);
    for (int y = 0; y < g.height; ++y) {
      // Rows are pitch bytes apart, which can be more than the width, so the row start cannot be
      // computed from the width.
      const unsigned char* row = s->bitmap.buffer + static_cast<ptrdiff_t>(y) * s->bitmap.pitch;
      for (int x = 0; x < g.width; ++x) {
        // Mono bitmaps pack eight pixels in a byte, highest bit first: x = 10 is bit 5 of byte 1.
        // They are widened to 0 or 255 so that drawing handles one format.
        uint8_t v = s->bitmap.pixel_mode == FT_PIXEL_MODE_MONO
                        ? (((row[x >> 3] >> (7 - (x & 7))) & 1) ? 255 : 0)
                        : row[x];
        g.coverage[static_cast<size_t>(y) * g.width + x] = v;
      }
    }
  }
  // A glyph that failed to load is cached as well, so it is not tried again for each draw.
  return cache_.emplace(c, std::move(g)).first->second;
}

std::u32string DecodeWide(const KivWChar* text, int count) {
  std::u32string out;
  if (!text) return out;
  size_t n = 0;
  if (count < 0) {
    while (text[n]) ++n;
  } else {
    n = static_cast<size_t>(count);
  }
  for (size_t i = 0; i < n; ++i) {
    char32_t c = static_cast<char16_t>(text[i]);
    // A surrogate pair becomes one code point: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
    // The bound on i keeps the lookahead inside the text, and an unpaired surrogate passes through
    // unchanged.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < n) {
      char32_t lo = static_cast<char16_t>(text[i + 1]);
      if (lo >= 0xDC00 && lo < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
        ++i;
      }
    }
    out.push_back(c);
  }
  return out;
}

std::u32string DecodeUtf8(const char* text, int count) {
  std::u32string out;
  if (!text) return out;
  size_t n = count < 0 ? std::char_traits<char>::length(text) : static_cast<size_t>(count);
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  for (size_t i = 0; i < n;) {
    unsigned char b = s[i];
    // The leading bits give the number of bytes that follow; -1 marks a byte that cannot start a
    // character.
    int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
    // A bad lead byte or a sequence cut off by the end becomes one '?', and decoding goes on at
    // the next byte.
    if (extra < 0 || (extra > 0 && i + extra >= n)) {
      out.push_back(U'?');
      ++i;
      continue;
    }
    // The mask keeps the lead byte's payload, 5, 4 or 3 bits. C3 BC gives 3, then 3 << 6 | 0x3C =
    // 0xFC.
    char32_t c = extra == 0 ? b : (b & (0x3F >> extra));
    bool ok = true;
    for (int k = 1; k <= extra; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) ok = false;
      c = (c << 6) | (s[i + k] & 0x3F);
    }
    out.push_back(ok ? c : U'?');
    // After a bad continuation only the lead byte is skipped, so a valid character right behind it
    // is still decoded.
    i += ok ? extra + 1 : 1;
  }
  return out;
}

int MeasureRun(FontFace& face, const std::u32string& text, int maxWidth, int* fits) {
  int width = 0;
  int n = 0;
  for (char32_t c : text) {
    int a = face.Advance(c);
    // Stops before the first character that would cross the limit, so no part of one is counted; a
    // negative maxWidth means no limit.
    if (maxWidth >= 0 && width + a > maxWidth) break;
    width += a;
    ++n;
  }
  if (fits) *fits = n;
  return width;
}

// x and y are the top left of the line, not the baseline. Pixels are limited to the bitmap and, if
// given, the clip; a run wholly outside is a success.
int DrawRun(FontFace& face, IBmp* dst, int x, int y, const std::u32string& text, KivNativeColor fg,
            KivNativeColor bg, const KivRect* clip, uint32_t flags) {
  if (!dst) return EBADPARM;
  KivBitmapInfo info{};
  if (IBMP_GetInfo(dst, &info, sizeof info) != SUCCESS) return EFAILED;
  int cx0 = 0, cy0 = 0, cx1 = static_cast<int>(info.cx), cy1 = static_cast<int>(info.cy);
  if (clip) {
    cx0 = std::max<int>(cx0, clip->x);
    cy0 = std::max<int>(cy0, clip->y);
    cx1 = std::min<int>(cx1, clip->x + clip->dx);
    cy1 = std::min<int>(cy1, clip->y + clip->dy);
  }
  if (cx0 >= cx1 || cy0 >= cy1) return SUCCESS;
  const int lineH = face.ascent() + face.descent();
  const int width = MeasureRun(face, text, -1, nullptr);
  // Coordinates are narrowed to 16 bits only after clipping, so parts far outside the bitmap do
  // not wrap.
  auto fill = [&](int fx, int fy, int fw, int fh, KivNativeColor nc) {
    int x0 = std::max(fx, cx0), y0 = std::max(fy, cy0);
    int x1 = std::min(fx + fw, cx1), y1 = std::min(fy + fh, cy1);
    if (x0 >= x1 || y0 >= y1) return;
    KivRect r{static_cast<int16_t>(x0), static_cast<int16_t>(y0), static_cast<int16_t>(x1 - x0),
              static_cast<int16_t>(y1 - y0)};
    IBMP_FillRect(dst, &r, nc, KIV_ROP_COPY);
  };
  // The background must be there before the glyphs, because their soft edges are mixed with what
  // lies under them.
  if (!(flags & KIV_DTF_TRANSPARENT)) fill(x, y, width, lineH, bg);
  const KivColor fgColor = IBMP_NativeToColor(dst, fg);
  // Glyph pixels drawn into one of our own bitmaps go straight to it, as its PutPixel, GetPixel
  // and colour conversions would draw them; another bitmap is drawn through its interface.
  Bitmap* own = Bitmap::From(dst);
  // An entry in mixes counts only if its mixSeen equals mixRound. Raising the round when the
  // ground changes thus drops all entries without clearing the array; starting at 1 makes the
  // zeroed array count as empty.
  uint32_t mixUnder = 0, mixRound = 1;
  std::array<uint32_t, 256> mixSeen{}, mixes{};
  int pen = x;
  for (char32_t c : text) {
    const Glyph& g = face.GetGlyph(c);
    // top is the height of the glyph's first row above the baseline: with y = 40, ascent 8 and top
    // 7 it lands on row 41.
    const int gx = pen + g.left, gy = y + face.ascent() - g.top;
    for (int j = 0; j < g.height; ++j) {
      const int py = gy + j;
      // The direct Raw and SetRaw calls below rely on this check and the one on px to stay inside
      // the bitmap.
      if (py < cy0 || py >= cy1) continue;
      for (int i = 0; i < g.width; ++i) {
        const int px = gx + i;
        if (px < cx0 || px >= cx1) continue;
        uint32_t a = g.coverage[static_cast<size_t>(j) * g.width + i];
        if (a == 0) continue;
        if (own) {
          uint32_t v = fg;
          if (a < 255) {
            // Text lies mostly on one ground: the mix of each coverage over it is kept.
            const uint32_t under = own->Raw(px, py);
            if (under != mixUnder) {
              mixUnder = under;
              ++mixRound;
            }
            if (mixSeen[a] != mixRound) {
              mixSeen[a] = mixRound;
              mixes[a] = own->ColorToNative(MixColor(fgColor, own->NativeToColor(under), a));
            }
            v = mixes[a];
          }
          own->SetRaw(px, py, v);
          continue;
        }
        if (a >= 255) {
          IBMP_PutPixel(dst, px, py, fg, KIV_ROP_COPY);
          continue;
        }
        KivNativeColor under = 0;
        // A pixel that cannot be read has no ground to mix with and is left as it is.
        if (IBMP_GetPixel(dst, px, py, &under) != SUCCESS) continue;
        KivColor mixed = MixColor(fgColor, IBMP_NativeToColor(dst, under), a);
        IBMP_PutPixel(dst, px, py, IBMP_ColorToNative(dst, mixed), KIV_ROP_COPY);
      }
    }
    pen += g.advance;
  }
  // Drawn last, over the glyphs, one row further down than the first row below the ascent, and
  // across the full advance width.
  if (flags & KIV_DTF_UNDERLINE) fill(x, y + face.ascent() + 1, width, 1, fg);
  return SUCCESS;
}

namespace {
// As with the display, the address of this table is what From compares to recognise a Font.
const IFontVtbl kFontVtbl = {
    kit::Bridge<IFont, Font>::Slot<&Font::AddRef>,
    kit::Bridge<IFont, Font>::Slot<&Font::Release>,
    kit::Bridge<IFont, Font>::Slot<&Font::QueryInterface>,
    kit::Bridge<IFont, Font>::Slot<&Font::DrawText>,
    kit::Bridge<IFont, Font>::Slot<&Font::MeasureText>,
    kit::Bridge<IFont, Font>::Slot<&Font::GetInfo>,
};
}  // namespace

Font::Font(std::shared_ptr<FontFace> face) : RefCounted(&kFontVtbl), glyphs_(std::move(face)) {}

Font* Font::From(IFont* p) {
  if (!p || p->pvt != &kFontVtbl) return nullptr;
  return kit::Iface<IFont, Font>::From(p);
}

int Font::DrawText(IBmp* dst, int x, int y, const KivWChar* text, int count, KivNativeColor fg,
                   KivNativeColor bg, const KivRect* clip, uint32_t flags) {
  if (!text) return EBADPARM;
  return DrawRun(*glyphs_, dst, x, y, DecodeWide(text, count), fg, bg, clip, flags);
}

int Font::MeasureText(const KivWChar* text, int count, int maxWidth, int* fits, int* width) {
  if (!text) return EBADPARM;
  int w = MeasureRun(*glyphs_, DecodeWide(text, count), maxWidth, fits);
  if (width) *width = w;
  return SUCCESS;
}

int Font::GetInfo(KivFontInfo* info, int size) {
  // The size must match exactly; otherwise nothing is written.
  if (!info || size != static_cast<int>(sizeof(KivFontInfo))) return EBADPARM;
  info->nAscent = static_cast<int16_t>(glyphs_->ascent());
  info->nDescent = static_cast<int16_t>(glyphs_->descent());
  return SUCCESS;
}

}  // namespace pelk
