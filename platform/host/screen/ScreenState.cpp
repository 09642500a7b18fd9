// The screen state: screen bitmap, font sets, control registry, and the drawing helpers.
#include "ScreenState.h"

#include <algorithm>
#include <cstdlib>

namespace pelk {
namespace {

// Holds the screen's pixels, loads fonts when first needed, tracks controls and paints fills,
// frames and text. Font lookups go through Set, which picks the test or the real set, and the
// layout helpers measure with the font found that way. The paint helpers are free functions that
// cut each drawing to a clip rectangle through Intersect. The pointer text parser at the end needs
// none of this state.
constexpr const char* kDefaultFontDir = "/usr/share/fonts/truetype/dejavu";

int FontIndex(int fontId) {
  switch (fontId) {
    case KIV_FONT_NORMAL:
      return 0;
    case KIV_FONT_BOLD:
      return 1;
    case KIV_FONT_LARGE:
      return 2;
    default:
      return -1;
  }
}

// Clears *ok on a bad digit but never sets it, so one flag can cover several calls if the caller
// initialises it.
int HexDigits(const char* s, int n, bool* ok) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) {
    char c = s[i];
    uint32_t d;
    if (c >= '0' && c <= '9') {
      d = static_cast<uint32_t>(c - '0');
    } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
      // Setting bit 0x20 folds A-F onto a-f, so both cases are accepted.
      d = static_cast<uint32_t>((c | 0x20) - 'a' + 10);
    } else {
      *ok = false;
      return 0;
    }
    v = (v << 4) | d;
  }
  // Only the low 16 bits count, read as signed: "FFFFFFFE" gives -2 and "00012345" gives 0x2345.
  return static_cast<int16_t>(v & 0xFFFF);
}

}  // namespace

ScreenState::ScreenState(int width, int height, int depth)
    : screen_(new Bitmap(static_cast<uint16_t>(width), static_cast<uint16_t>(height),
                         depth == 16 ? KIV_SCHEME_565 : KIV_SCHEME_888),
              [](Bitmap* b) { b->Release(); }),
      askedWidth_(width),
      askedHeight_(height) {
  KivRect all{0, 0, static_cast<int16_t>(width), static_cast<int16_t>(height)};
  screen_->FillRect(&all, screen_->ColorToNative(MakeColor(255, 255, 255)), KIV_ROP_COPY);
}

// The table doesn't keep a target alive. Callers share one target per owner while somebody holds
// it; after that the next call makes a fresh one, clipped to the whole current screen.
std::shared_ptr<DisplayTarget> ScreenState::TargetFor(KivClsId owner) {
  if (auto t = targets_[owner].lock()) return t;
  auto t = std::make_shared<DisplayTarget>();
  t->clip = BoundsOf(screenBmp());
  targets_[owner] = t;
  return t;
}

// The old picture is not carried over: the new bitmap starts white.
void ScreenState::Resize(int width, int height, int depth) {
  screen_.reset(new Bitmap(static_cast<uint16_t>(width), static_cast<uint16_t>(height),
                           depth == 16 ? KIV_SCHEME_565 : KIV_SCHEME_888));
  askedWidth_ = width;
  askedHeight_ = height;
  KivRect all{0, 0, static_cast<int16_t>(width), static_cast<int16_t>(height)};
  screen_->FillRect(&all, screen_->ColorToNative(MakeColor(255, 255, 255)), KIV_ROP_COPY);
}

ScreenState::~ScreenState() {
  for (FontSet* s : {&real_, &test_}) {
    // A set that was never loaded has null entries. Real and test sets hold separate Font objects
    // even where they share a face, so each is released once.
    for (IFont*& f : s->fonts) {
      if (f) IFONT_Release(f);
      f = nullptr;
    }
  }
}

ScreenState::FontSet& ScreenState::Set(bool test) {
  // The test faces are built before the first real load too, because they are the fallback for a
  // missing font file.
  if (test || !realLoaded_) {
    if (!testLoaded_) {
      const TestFontMetrics m[3] = {kTestFontNormal, kTestFontBold, kTestFontLarge};
      for (int i = 0; i < 3; ++i) {
        test_.faces[i] = FontFace::Test(m[i]);
        test_.fonts[i] = (new Font(test_.faces[i]))->iface();
      }
      testLoaded_ = true;
    }
  }
  if (test) return test_;
  if (!realLoaded_) {
    const char* env = std::getenv("PELK_FONT_DIR");
    // An empty variable counts as unset. The directory is read only at the first real load, so
    // later changes have no effect.
    std::string dir = env && *env ? env : kDefaultFontDir;
    const char* files[3] = {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSans.ttf"};
    const int sizes[3] = {12, 12, 16};
    for (int i = 0; i < 3; ++i) {
      // A missing font file leaves the test face in its place, so drawing still works.
      auto face = FontFace::Open(dir + "/" + files[i], sizes[i]);
      real_.faces[i] = face ? face : test_.faces[i];
      real_.fonts[i] = (new Font(real_.faces[i]))->iface();
    }
    realLoaded_ = true;
  }
  return real_;
}

// The pointer is lent without an added reference; this object releases the font in its destructor.
IFont* ScreenState::BuiltinFont(int fontId) {
  int i = FontIndex(fontId);
  return i < 0 ? nullptr : Set(testFont_).fonts[i];
}

std::shared_ptr<FontFace> ScreenState::FaceForClass(KivClsId cls) {
  int i = cls == KIVCLSID_FONTSYSNORMAL  ? 0
          : cls == KIVCLSID_FONTSYSBOLD  ? 1
          : cls == KIVCLSID_FONTSYSLARGE ? 2
                                         : -1;
  return i < 0 ? nullptr : Set(testFont_).faces[i];
}

int ScreenState::LineHeight(int fontId) {
  IFont* f = BuiltinFont(fontId);
  // An unknown font id is measured as the normal font instead of passing null on.
  if (!f) f = BuiltinFont(KIV_FONT_NORMAL);
  KivFontInfo info{};
  IFONT_GetInfo(f, &info, sizeof info);
  return info.nAscent + info.nDescent;
}

KivRect ScreenState::DefaultSoftkeyRect() {
  // With a line height of 14 on a screen 320 high, h is 20 and the bar starts at y 300.
  int h = LineHeight(KIV_FONT_NORMAL) + 6;
  return KivRect{0, static_cast<int16_t>(height() - h), static_cast<int16_t>(width()),
                 static_cast<int16_t>(h)};
}

void ScreenState::Remove(Control* c) {
  controls_.erase(std::remove(controls_.begin(), controls_.end(), c), controls_.end());
}

bool ScreenState::Alive(const Control* c) const {
  // Compares addresses without dereferencing c, so a pointer to a control already removed can be
  // tested.
  return std::find(controls_.begin(), controls_.end(), c) != controls_.end();
}

std::vector<ControlInfo> ScreenState::Controls() const {
  std::vector<ControlInfo> out;
  for (const Control* c : controls_) out.push_back(c->Info());
  return out;
}

// Edges are computed as int, so x + dx can't overflow 16 bits. Spans 0-10 and 8-18 give x 8, dx 2;
// rectangles that merely touch count as empty. *out is written last, so it may be the same object
// as a or b.
bool Intersect(const KivRect& a, const KivRect& b, KivRect* out) {
  int x0 = std::max<int>(a.x, b.x), y0 = std::max<int>(a.y, b.y);
  int x1 = std::min<int>(a.x + a.dx, b.x + b.dx), y1 = std::min<int>(a.y + a.dy, b.y + b.dy);
  if (x0 >= x1 || y0 >= y1) {
    *out = KivRect{static_cast<int16_t>(x0), static_cast<int16_t>(y0), 0, 0};
    return false;
  }
  *out = KivRect{static_cast<int16_t>(x0), static_cast<int16_t>(y0), static_cast<int16_t>(x1 - x0),
                 static_cast<int16_t>(y1 - y0)};
  return true;
}

KivRect BoundsOf(IBmp* bmp) {
  KivBitmapInfo info{};
  // An empty rectangle for a null or failing bitmap makes PaintFill return before it uses the
  // bitmap.
  if (!bmp || IBMP_GetInfo(bmp, &info, sizeof info) != SUCCESS) return KivRect{0, 0, 0, 0};
  return KivRect{0, 0, static_cast<int16_t>(info.cx), static_cast<int16_t>(info.cy)};
}

void PaintFill(IBmp* dst, const KivRect& r, const KivRect& clip, KivColor color) {
  KivRect c;
  if (!Intersect(r, clip, &c) || !Intersect(c, BoundsOf(dst), &c)) return;
  IBMP_FillRect(dst, &c, IBMP_ColorToNative(dst, color), KIV_ROP_COPY);
}

void PaintFrame(IBmp* dst, const KivRect& r, const KivRect& clip, KivColor color, int t) {
  if (r.dx <= 0 || r.dy <= 0) return;
  // A frame thicker than the box becomes a solid fill: t 5 on a box 3 high is cut to 3, so no
  // strip leaves the box.
  t = std::min<int>({t, r.dx, r.dy});
  auto rect = [](int x, int y, int w, int h) {
    return KivRect{static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<int16_t>(w),
                   static_cast<int16_t>(h)};
  };
  PaintFill(dst, rect(r.x, r.y, r.dx, t), clip, color);
  PaintFill(dst, rect(r.x, r.y + r.dy - t, r.dx, t), clip, color);
  PaintFill(dst, rect(r.x, r.y, t, r.dy), clip, color);
  PaintFill(dst, rect(r.x + r.dx - t, r.y, t, r.dy), clip, color);
}

int PaintText(IBmp* dst, IFont* font, const std::u16string& text, int x, int y, const KivRect& box,
              const KivRect& clip, uint32_t flags, KivColor fg, KivColor bg) {
  if (!dst || !font) return EBADPARM;
  int width = 0;
  KivFontInfo info{};
  IFONT_MeasureText(font, text.c_str(), static_cast<int>(text.size()), -1, nullptr, &width);
  IFONT_GetInfo(font, &info, sizeof info);
  const int h = info.nAscent + info.nDescent;
  if (flags & KIV_DTF_ALIGN_CENTER) {
    // Box x 10, dx 100 and width 41 give x 39. Text wider than the box starts left of it and is
    // clipped on both sides. Without a horizontal flag the caller's x stands.
    x = box.x + (box.dx - width) / 2;
  } else if (flags & KIV_DTF_ALIGN_RIGHT) {
    x = box.x + box.dx - width;
  } else if (flags & KIV_DTF_ALIGN_LEFT) {
    x = box.x;
  }
  if (flags & KIV_DTF_ALIGN_MIDDLE) {
    y = box.y + (box.dy - h) / 2;
  } else if (flags & KIV_DTF_ALIGN_BOTTOM) {
    y = box.y + box.dy - h;
  } else if (flags & KIV_DTF_ALIGN_TOP) {
    y = box.y;
  }
  KivRect c;
  // Text with no visible area counts as drawn, not as an error.
  if (!Intersect(box, clip, &c)) return SUCCESS;
  return IFONT_DrawText(font, dst, x, y, text.c_str(), static_cast<int>(text.size()),
                        IBMP_ColorToNative(dst, fg), IBMP_ColorToNative(dst, bg), &c, flags);
}

bool ParsePointerText(const char* text, int* x, int* y) {
  if (!text) return false;
  // The fixed offsets below reach index 20, so shorter text is rejected before anything past its
  // terminator is read. In that case *x and *y stay untouched.
  for (int i = 0; i < 21; ++i) {
    if (!text[i]) return false;
  }
  bool ok = text[0] == 'x' && text[1] == '=' && text[11] == 'y' && text[12] == '=';
  *x = HexDigits(text + 2, 8, &ok);
  *y = HexDigits(text + 13, 8, &ok);
  return ok;
}

}  // namespace pelk
