// The display object (IDisplay): draws rectangles, frames, text and bitmaps into its destination
// (the screen unless set otherwise), clipped to its clip rectangle, and records updates.
#include "Display.h"

#include <algorithm>

namespace pelk {
namespace {
// Routes each IDisplay call to its Display method and doubles as the mark by which From recognises
// a display. Every drawing method works on dest() and clip_, which live in a DisplayTarget that
// several displays may share, so a new destination or clip set through one applies to all of them.
// SetDestination resets the clip, so a caller's own clip must be set after it. Font overrides,
// user colours and the update count belong to the single display, while updates and texts are also
// reported to the ScreenState.
const IDisplayVtbl kDisplayVtbl = {
    kit::Bridge<IDisplay, Display>::Slot<&Display::AddRef>,
    kit::Bridge<IDisplay, Display>::Slot<&Display::Release>,
    kit::Bridge<IDisplay, Display>::Slot<&Display::QueryInterface>,
    kit::Bridge<IDisplay, Display>::Slot<&Display::Update>,
    kit::Bridge<IDisplay, Display>::Slot<&Display::DrawRect>,
    kit::Bridge<IDisplay, Display>::Slot<&Display::DrawText>,
    kit::Bridge<IDisplay, Display>::Slot<&Display::DrawTextNarrow>,
    kit::Bridge<IDisplay, Display>::Slot<&Display::MeasureText>,
    kit::Bridge<IDisplay, Display>::Slot<&Display::GetFontMetrics>,
    kit::Bridge<IDisplay, Display>::Slot<&Display::SetFont>,
    kit::Bridge<IDisplay, Display>::Slot<&Display::SetColor>,
    kit::Bridge<IDisplay, Display>::Slot<&Display::DrawFrame>,
    kit::Bridge<IDisplay, Display>::Slot<&Display::BitBlt>,
    kit::Bridge<IDisplay, Display>::Slot<&Display::GetClipRect>,
    kit::Bridge<IDisplay, Display>::Slot<&Display::SetClipRect>,
    kit::Bridge<IDisplay, Display>::Slot<&Display::GetDestination>,
    kit::Bridge<IDisplay, Display>::Slot<&Display::SetDestination>,
    kit::Bridge<IDisplay, Display>::Slot<&Display::Clone>,
};

int FontIndex(int font) {
  return font == KIV_FONT_NORMAL ? 0 : font == KIV_FONT_BOLD ? 1 : font == KIV_FONT_LARGE ? 2 : -1;
}
}  // namespace

namespace {
// A nonzero owner gets the target the state keeps for it; zero gets a fresh one whose clip covers
// the screen.
std::shared_ptr<DisplayTarget> TargetOf(ScreenState& state, KivClsId owner) {
  if (owner) return state.TargetFor(owner);
  auto t = std::make_shared<DisplayTarget>();
  t->clip = BoundsOf(state.screenBmp());
  return t;
}
}  // namespace

// TargetOf reads state_, not the moved-from parameter, so state_ must stay declared before
// target_. dest_ and clip_ are references into the target, which target_ keeps alive.
Display::Display(std::shared_ptr<ScreenState> state, KivClsId owner)
    : RefCounted(&kDisplayVtbl),
      state_(std::move(state)),
      target_(TargetOf(*state_, owner)),
      dest_(target_->dest),
      clip_(target_->clip) {}

Display::~Display() = default;

Display* Display::From(IDisplay* p) {
  if (!p || p->pvt != &kDisplayVtbl) return nullptr;
  return kit::Iface<IDisplay, Display>::From(p);
}

IBmp* Display::dest() const { return dest_ ? dest_ : state_->screenBmp(); }

void Display::Update(boolean deferred) {
  ++updates_;
  state_->NoteUpdate(deferred != 0);
}

// An override wins over the built-in font, which is looked up on each call so that a switch to the
// test font shows at once. Unknown selectors give null.
IFont* Display::FontFor(int font) {
  int i = FontIndex(font);
  if (i < 0) return nullptr;
  return fonts_[i] ? fonts_[i] : state_->BuiltinFont(font);
}

void Display::DrawRect(const KivRect* prc, KivColor frame, KivColor fill, uint32_t flags) {
  KivRect r = prc ? *prc : BoundsOf(dest());
  // The fill goes first so that the frame stays visible on top of it.
  if (flags & KIV_DRAWRECT_FILL) PaintFill(dest(), r, clip_, fill);
  if (flags & KIV_DRAWRECT_FRAME) PaintFrame(dest(), r, clip_, frame, 1);
}

int Display::DrawText(int font, const KivWChar* text, int count, int x, int y, const KivRect* prc,
                      uint32_t flags) {
  if (!text) return EBADPARM;
  IFont* f = FontFor(font);
  if (!f) return EBADPARM;
  std::u16string s;
  // A negative count reads up to the terminating zero; otherwise exactly count units are taken,
  // zeros included.
  for (int i = 0; count < 0 ? text[i] != 0 : i < count; ++i) s.push_back(text[i]);
  KivRect box = prc ? *prc : BoundsOf(dest());
  // The text is noted before painting, so text that the clip hides entirely is recorded too.
  state_->NoteText({0, font, Utf16ToUtf8(s), x, y, prc != nullptr, prc ? *prc : KivRect{}, flags,
                    dest_ == nullptr});
  return PaintText(dest(), f, s, x, y, box, clip_, flags, text_, background_);
}

int Display::DrawTextNarrow(int font, const char* text, int count, int x, int y, const KivRect* prc,
                            uint32_t flags) {
  if (!text) return EBADPARM;
  // count is in bytes here, while DrawText wants UTF-16 units: 4 bytes of "Grüße" are "Grü",
  // passed on as 3 units.
  std::string s = count < 0 ? std::string(text) : std::string(text, static_cast<size_t>(count));
  std::u16string w = Utf8ToUtf16(s);
  return DrawText(font, w.c_str(), static_cast<int>(w.size()), x, y, prc, flags);
}

int Display::MeasureText(int font, const KivWChar* text, int count, int maxWidth, int* fits) {
  IFont* f = FontFor(font);
  int width = 0;
  if (!f || !text || IFONT_MeasureText(f, text, count, maxWidth, fits, &width) != SUCCESS) {
    if (fits) *fits = 0;
    return 0;
  }
  return width;
}

int Display::GetFontMetrics(int font, int* ascent, int* descent) {
  IFont* f = FontFor(font);
  KivFontInfo info{};
  if (!f || IFONT_GetInfo(f, &info, sizeof info) != SUCCESS) return 0;
  if (ascent) *ascent = info.nAscent;
  if (descent) *descent = info.nDescent;
  return info.nAscent + info.nDescent;
}

// Returns the font in effect before, built-in or override, so the caller can put it back. No
// reference is taken, so the caller must keep pFont alive while it is set; null returns to the
// built-in font.
IFont* Display::SetFont(int font, IFont* pFont) {
  int i = FontIndex(font);
  if (i < 0) return nullptr;
  IFont* prev = FontFor(font);
  // Putting the display's own font back is no override (it follows the test-font switch).
  fonts_[i] = pFont == state_->BuiltinFont(font) ? nullptr : pFont;
  return prev;
}

KivColor Display::SetColor(int item, KivColor clr) {
  KivColor* slot = item == KIV_CLR_USER_TEXT         ? &text_
                   : item == KIV_CLR_USER_BACKGROUND ? &background_
                                                     : nullptr;
  if (!slot) return 0;
  KivColor prev = *slot;
  *slot = clr;
  return prev;
}

void Display::DrawFrame(const KivRect* prc, int style, KivColor clr) {
  if (!prc || style <= KIV_FRAME_NONE) return;
  int t = style >= 4 ? 2 : 1;
  // The frame grows outwards and leaves the rectangle itself untouched: {5, 20, 20, 6} with t = 2
  // becomes {3, 18, 24, 10}.
  KivRect around{static_cast<int16_t>(prc->x - t), static_cast<int16_t>(prc->y - t),
                 static_cast<int16_t>(prc->dx + 2 * t), static_cast<int16_t>(prc->dy + 2 * t)};
  PaintFrame(dest(), around, clip_, clr, t);
}

int Display::BitBlt(int x, int y, int cx, int cy, IBmp* src, int xs, int ys, int rop) {
  if (!src) return EBADPARM;
  // Clip the destination area to the clip rectangle, moving the source start along.
  int x0 = std::max<int>(x, clip_.x), y0 = std::max<int>(y, clip_.y);
  int x1 = std::min<int>(x + cx, clip_.x + clip_.dx),
      y1 = std::min<int>(y + cy, clip_.y + clip_.dy);
  if (x0 >= x1 || y0 >= y1) return SUCCESS;
  // The source start moves by what was cut at the left and top: x = -4 against a clip starting at
  // 0 reads from xs + 4.
  return IBMP_BlitIn(dest(), x0, y0, x1 - x0, y1 - y0, src, xs + (x0 - x), ys + (y0 - y), rop);
}

void Display::GetClipRect(KivRect* prc) {
  if (prc) *prc = clip_;
}

void Display::SetClipRect(const KivRect* prc) {
  KivRect all = BoundsOf(dest());
  if (!prc) {
    clip_ = all;
  } else {
    Intersect(*prc, all, &clip_);
  }
}

int Display::GetDestination(IBmp** out) {
  if (!out) return EBADPARM;
  *out = dest();
  // The caller owns this reference and must release it, for the screen bitmap too.
  IBMP_AddRef(*out);
  return SUCCESS;
}

int Display::SetDestination(IBmp* bmp) {
  // The new bitmap is referenced before the old one is released, so setting the current
  // destination again cannot destroy it.
  if (bmp) IBMP_AddRef(bmp);
  if (dest_) IBMP_Release(dest_);
  // The screen is stored as null and without a reference, so the one just taken is given back
  // below. DrawText relies on the null to tell on-screen text.
  dest_ = bmp == state_->screenBmp() ? nullptr : bmp;
  if (bmp && !dest_) IBMP_Release(bmp);
  clip_ = BoundsOf(dest());
  return SUCCESS;
}

int Display::Clone(IDisplay** out) {
  if (!out) return EBADPARM;
  // An engaged result from this hook makes the clone fail with that code.
  if (state_->cloneFault) {
    if (std::optional<int> r = state_->cloneFault()) {
      *out = nullptr;
      return *r;
    }
  }
  auto* d = new Display(state_);
  // No owner was passed, so the clone has its own target, and this call takes its own reference to
  // the bitmap. The clip is copied afterwards because SetDestination resets it.
  d->SetDestination(dest_);
  d->clip_ = clip_;
  for (int i = 0; i < 3; ++i) d->fonts_[i] = fonts_[i];
  d->text_ = text_;
  d->background_ = background_;
  *out = d->iface();
  return SUCCESS;
}

}  // namespace pelk
