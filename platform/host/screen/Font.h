// The stand-in's fonts: glyph faces rendered by FreeType from the DejaVu fonts, a fixed-metric
// test face whose extents tests can compute exactly, and the IFont object modules see.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Bridge.h"
#include "Kiv.h"
#include "KivFont.h"
#include "Utf.h"

namespace pelk {

struct Glyph {
  int left = 0;  // from the pen position to the first column
  int top = 0;   // from the baseline up to the first row
  int width = 0;
  int height = 0;
  int advance = 0;
  std::vector<uint8_t> coverage;  // width * height, 0..255
};

// Metrics of the fixed test faces: every character is `advance` wide; non-blank characters draw
// a box inside their cell (columns 1..advance-2, rows 1..ascent-1 of the line).
struct TestFontMetrics {
  int advance;
  int ascent;
  int descent;
};
constexpr TestFontMetrics kTestFontNormal{6, 8, 2};
constexpr TestFontMetrics kTestFontBold{7, 8, 2};
constexpr TestFontMetrics kTestFontLarge{9, 12, 4};

class FontFace {
 public:
  // A FreeType face of the file at a pixel size; nullptr when the file cannot be used.
  static std::shared_ptr<FontFace> Open(const std::string& path, int pixelSize);
  static std::shared_ptr<FontFace> Test(const TestFontMetrics& m);
  ~FontFace();
  FontFace(const FontFace&) = delete;
  FontFace& operator=(const FontFace&) = delete;

  int ascent() const { return ascent_; }
  int descent() const { return descent_; }
  bool isTest() const { return test_; }
  const Glyph& GetGlyph(char32_t c);
  int Advance(char32_t c) { return GetGlyph(c).advance; }

 private:
  FontFace() = default;
  struct Ft;
  std::unique_ptr<Ft> ft_;
  bool test_ = false;
  TestFontMetrics metrics_{};
  int ascent_ = 0;
  int descent_ = 0;
  std::map<char32_t, Glyph> cache_;
};

// Decodes wide text (count -1: up to the terminating zero) into code points.
std::u32string DecodeWide(const KivWChar* text, int count);
std::u32string DecodeUtf8(const char* text, int count);

// An IFont over a face. Reference counted; one reference at creation.
class Font : public kit::RefCounted<IFont, Font, KIVIID_FONT> {
 public:
  explicit Font(std::shared_ptr<FontFace> face);
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;
  void LastRelease() { delete this; }
  static Font* From(IFont* p);
  FontFace& glyphs() { return *glyphs_; }

  int DrawText(IBmp* dst, int x, int y, const KivWChar* text, int count, KivNativeColor fg,
               KivNativeColor bg, const KivRect* clip, uint32_t flags);
  int MeasureText(const KivWChar* text, int count, int maxWidth, int* fits, int* width);
  int GetInfo(KivFontInfo* info, int size);

 private:
  ~Font() = default;
  std::shared_ptr<FontFace> glyphs_;
};

// Measures code points with a face: the count that fits in maxWidth (negative: all) and width.
int MeasureRun(FontFace& face, const std::u32string& text, int maxWidth, int* fits);
// Draws code points through the face into any bitmap (see IFONT_DrawText).
int DrawRun(FontFace& face, IBmp* dst, int x, int y, const std::u32string& text, KivNativeColor fg,
            KivNativeColor bg, const KivRect* clip, uint32_t flags);

}  // namespace pelk
