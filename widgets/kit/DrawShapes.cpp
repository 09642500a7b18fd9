// Frames, round corners, gradients and shadows over the display fills.
#include "DrawShapes.h"

#include <algorithm>

#include "DrawUtil.h"

namespace {

// sin(x) by its series, exact to double precision over 0..pi/2.
constexpr double Sine(double x) {
  // Each term is the one before times -x*x / (2n(2n+1)), so n = 1 turns x into -x^3/6 without any
  // factorial or power. Written out because std::sin cannot be relied on in a constant expression.
  double term = x, sum = x;
  for (int n = 1; n < 20; ++n) {
    term *= -x * x / ((2 * n) * (2 * n + 1));
    sum += term;
  }
  return sum;
}

// Wraps the array because a function cannot return a plain one.
struct SineTable {
  int32_t v[91];
};
constexpr SineTable MakeSineTable() {
  SineTable t{};
  constexpr double kPi = 3.14159265358979323846;
  for (int i = 0; i <= 90; ++i) {
    double s = 32768.0 * Sine(i * kPi / 180.0);
    // Adding 0.5 before the cut rounds to nearest, which is right here because no value is
    // negative. Degree 30 gives 32768 * 0.5 = 16384.
    t.v[i] = static_cast<int32_t>(s + 0.5);
  }
  return t;
}
constexpr SineTable kSine = MakeSineTable();
static_assert(kSine.v[30] == 16384 && kSine.v[90] == 32768 && kSine.v[0] == 0);

// Narrows to 16 bits, so callers must keep coordinates and sizes within int16_t range.
KivRect Rect(int x, int y, int dx, int dy) {
  return KivRect{static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<int16_t>(dx),
                 static_cast<int16_t>(dy)};
}
// The result may have a negative size when n is more than half a side; the fill helpers skip such
// rectangles.
KivRect Inset(const KivRect& r, int n) {
  return Rect(r.x + n, r.y + n, r.dx - 2 * n, r.dy - 2 * n);
}

void Fill(IDisplay* d, int x, int y, int dx, int dy, KivColor c, int alpha) {
  // Callers rely on this: they pass computed widths that may be zero or negative instead of
  // testing them first.
  if (dx <= 0 || dy <= 0) return;
  KivRect r = Rect(x, y, dx, dy);
  DrawUtil_FillRectAlpha(d, &r, c, alpha);
}
void FillOpaque(IDisplay* d, int x, int y, int dx, int dy, KivColor c) {
  if (dx <= 0 || dy <= 0) return;
  KivRect r = Rect(x, y, dx, dy);
  DrawUtil_FillRect(d, &r, c);
}

// Channel 0 is the top byte, red, and channel 3 the lowest, alpha.
int Channel(KivColor c, int i) { return static_cast<int>((c >> (24 - 8 * i)) & 0xFF); }
// Leaves the low byte 0, so alpha has to travel as a separate argument.
KivColor Rgb(int r, int g, int b) {
  return (static_cast<KivColor>(r & 0xFF) << 24) | (static_cast<KivColor>(g & 0xFF) << 16) |
         (static_cast<KivColor>(b & 0xFF) << 8);
}

}  // namespace

// Spelled out entry by entry because an array cannot be initialised from another array. The
// entries are constants, so the table is ready before any dynamic initialisation runs.
const int32_t kDrawQuarterSine[91] = {
#define S(i) kSine.v[i]
    S(0),  S(1),  S(2),  S(3),  S(4),  S(5),  S(6),  S(7),  S(8),  S(9),  S(10), S(11),
    S(12), S(13), S(14), S(15), S(16), S(17), S(18), S(19), S(20), S(21), S(22), S(23),
    S(24), S(25), S(26), S(27), S(28), S(29), S(30), S(31), S(32), S(33), S(34), S(35),
    S(36), S(37), S(38), S(39), S(40), S(41), S(42), S(43), S(44), S(45), S(46), S(47),
    S(48), S(49), S(50), S(51), S(52), S(53), S(54), S(55), S(56), S(57), S(58), S(59),
    S(60), S(61), S(62), S(63), S(64), S(65), S(66), S(67), S(68), S(69), S(70), S(71),
    S(72), S(73), S(74), S(75), S(76), S(77), S(78), S(79), S(80), S(81), S(82), S(83),
    S(84), S(85), S(86), S(87), S(88), S(89), S(90)
#undef S
};

// Raises the angle until the circle's height reaches the row, then returns the half width there.
// For scale 11 and row 3, 15 degrees gives height 2 and 16 gives 3, so the result is 11 * cos(16)
// = 10 and the angle is left at 17. Rows must therefore be asked in rising order with one angle
// variable per circle.
int DrawUtil_CircleStep(int* pAngle, int scale, int row) {
  if (row <= 0 || *pAngle > 90) return 0;
  int x = 0, y = 0;
  while (*pAngle <= 90 && y < row) {
    x = scale * kDrawQuarterSine[90 - *pAngle] / 32768;
    y = scale * kDrawQuarterSine[*pAngle] / 32768;
    ++*pAngle;
  }
  return x;
}

void DrawUtil_FillCornerTriangle(IDisplay* d, const KivRect* s, int code, KivColor color,
                                 int alpha) {
  // Bit 0 of the code starts at the right edge and walks left; bit 1 aligns the columns to the
  // bottom.
  int col = (code & 1) ? s->x + s->dx - 1 : s->x;
  int row = (code & 2) ? s->y + s->dy - 1 : s->y;
  for (int i = 0; i < s->dx; ++i) {
    Fill(d, col, row, 1, i + 1, color, alpha);
    col += (code & 1) ? -1 : 1;
    // The top moves up as the column grows, which keeps the lower ends on the same row. Column i
    // is i + 1 high, and the square's width alone sets the count.
    if (code & 2) --row;
  }
}

void DrawUtil_DrawFrame(IDisplay* d, KivRect* pRect, int w, int t, KivColor color, int alpha,
                        boolean chamfer) {
  // A band thicker than the reserved width would run outside the rectangle. A thinner one leaves a
  // margin of w - t around it: with w = 3 and t = 1 on 20 by 20, the band starts at 2 and the
  // interior is 14 by 14 at 3.
  t = std::min(t, w);
  KivRect p = *pRect;
  KivRect r = Inset(p, w), o = Inset(p, w - t);
  *pRect = r;
  // Without a chamfer the top and bottom bands take the corners, and the side bands cover just the
  // interior's height. No pixel is filled twice, which would show with a translucent colour.
  int bx = chamfer ? r.x : o.x, bdx = chamfer ? r.dx : o.dx;
  Fill(d, bx, o.y, bdx, t, color, alpha);
  Fill(d, bx, r.y + r.dy, bdx, t, color, alpha);
  Fill(d, o.x, r.y, t, r.dy, color, alpha);
  Fill(d, r.x + r.dx, r.y, t, r.dy, color, alpha);
  // A chamfered band one pixel thick has no room for triangles, so its corner pixels stay empty.
  if (!chamfer || t - 1 <= 0) return;
  KivRect sq[4] = {Rect(o.x + 1, o.y + 1, t - 1, t - 1), Rect(r.x + r.dx, o.y + 1, t - 1, t - 1),
                   Rect(o.x + 1, r.y + r.dy, t - 1, t - 1),
                   Rect(r.x + r.dx, r.y + r.dy, t - 1, t - 1)};
  // Codes in the order of the squares: top left, top right, bottom left, bottom right. Each
  // triangle has its tall side towards the neighbouring band, leaving the cut on the outside.
  const int codes[4] = {2, 3, 0, 1};
  for (int i = 0; i < 4; ++i) DrawUtil_FillCornerTriangle(d, &sq[i], codes[i], color, alpha);
}

void DrawUtil_DrawRoundCorners(IDisplay* d, const KivRect* o, int t, int r, KivColor color,
                               int alpha) {
  int a = 0;
  for (int i = 0; i <= r; ++i) {
    int xo = DrawUtil_CircleStep(&a, r + 1, i);
    int span;
    if (i < o->dy - t) {
      // The inner circle continues from a copy of the angle, so the outer circle's own progress is
      // not disturbed. In rows beyond the inner circle the copy runs out at 90 degrees and gives
      // 0, so the span becomes the whole outer width.
      int a2 = a;
      int xi = DrawUtil_CircleStep(&a2, r - t + 1, i);
      span = xo - xi;
    } else {
      span = xo;
    }
    // i counts rows away from the arc's centre line: i = r lands on the first and last row of the
    // rectangle, and i = 0 has no width and draws nothing.
    int top = o->y + r - i, bottom = o->y + o->dy - r + i - 1;
    int left = o->x + r - xo, right = o->x + o->dx - r + xo - span;
    Fill(d, left, top, span, 1, color, alpha);
    Fill(d, left, bottom, span, 1, color, alpha);
    Fill(d, right, bottom, span, 1, color, alpha);
    Fill(d, right, top, span, 1, color, alpha);
  }
}

void DrawUtil_DrawRoundFrame(IDisplay* d, KivRect* pRect, int w, int t, int radius, KivColor color,
                             int alpha) {
  KivRect p = *pRect;
  // The radius is cut to half the shorter side, then raised to at least 1 and at least the
  // thickness. For 20 by 10 with thickness 2, a radius of 100 becomes 5 and 0 becomes 2.
  int r = std::max(std::min({radius, p.dx / 2, p.dy / 2}), 1);
  r = std::max(r, t);
  t = std::min(t, w);
  KivRect o = Inset(p, w - t);
  *pRect = Inset(p, w);
  // Comes after the rectangle is updated, so the caller gets the interior even when no band is
  // drawn.
  if (t <= 0) return;
  Fill(d, o.x + r, o.y, o.dx - 2 * r, t, color, alpha);
  Fill(d, o.x + r, o.y + o.dy - t, o.dx - 2 * r, t, color, alpha);
  Fill(d, o.x, o.y + r, t, o.dy - 2 * r, color, alpha);
  Fill(d, o.x + o.dx - t, o.y + r, t, o.dy - 2 * r, color, alpha);
  DrawUtil_DrawRoundCorners(d, &o, t, r, color, alpha);
}

void DrawUtil_DrawSolidFrame(IDisplay* d, KivRect* pRect, int w, KivColor color) {
  KivRect p = *pRect;
  KivRect r = Inset(p, w);
  *pRect = r;
  // The side bands run between the top and bottom ones, so the four never overlap.
  KivRect bands[4] = {Rect(p.x, p.y, p.dx, w), Rect(p.x, p.y + w + r.dy, p.dx, w),
                      Rect(p.x, r.y, w, r.dy), Rect(r.x + r.dx, r.y, w, r.dy)};
  for (const KivRect& b : bands) IDISPLAY_DrawRect(d, &b, 0, color, KIV_DRAWRECT_FILL);
}

void DrawUtil_DrawBox(IDisplay* d, const KivRect* rc, KivColor frame, KivColor fill,
                      boolean cutCorners) {
  KivRect in = Inset(*rc, 1);
  // A colour of 0 means none, here and for the frame; opaque black has to be passed with a nonzero
  // low byte.
  if (fill) FillOpaque(d, in.x, in.y, in.dx, in.dy, fill);
  if (!frame) return;
  // Cut corners shorten each edge by a pixel at both ends, while the edges themselves stay on the
  // outer rectangle.
  const KivRect& b = cutCorners ? in : *rc;
  FillOpaque(d, b.x, rc->y, b.dx, 1, frame);
  FillOpaque(d, b.x, rc->y + rc->dy - 1, b.dx, 1, frame);
  FillOpaque(d, rc->x, b.y, 1, b.dy, frame);
  FillOpaque(d, rc->x + rc->dx - 1, b.y, 1, b.dy, frame);
}

void DrawUtil_FillGradient(IDisplay* d, const KivRect* rc, KivColor c1, KivColor c2, boolean rows,
                           boolean mirrored, boolean useAlpha) {
  if (rc->dx == 0 || rc->dy == 0) return;
  int n = rows ? rc->dy : rc->dx;
  // Mirrored gradients draw two lines per step, so a single line gives 0 steps and nothing is
  // drawn.
  int steps = mirrored ? n / 2 : n;
  if (steps <= 0) return;
  int acc[4], inc[4];
  for (int i = 0; i < 4; ++i) {
    // Channels are kept with 8 fraction bits. Over 4 lines from 0 to 255 the increment is 255 *
    // 256 / 4 = 16320, which gives 0, 63, 127 and 191: the last line stops one step short of c2.
    acc[i] = Channel(c1, i) << 8;
    inc[i] = (Channel(c2, i) - Channel(c1, i)) * 256 / steps;
  }
  auto line = [&](int off, KivColor c, int alpha) {
    int x = rows ? rc->x : rc->x + off, y = rows ? rc->y + off : rc->y;
    int dx = rows ? rc->dx : 1, dy = rows ? 1 : rc->dy;
    if (useAlpha)
      Fill(d, x, y, dx, dy, c, alpha);
    else
      FillOpaque(d, x, y, dx, dy, c);
  };
  KivColor last = 0;
  int lastAlpha = 0;
  for (int i = 0; i < steps; ++i) {
    KivColor c = Rgb(acc[0] >> 8, acc[1] >> 8, acc[2] >> 8);
    int alpha = acc[3] >> 8;
    line(i, c, alpha);
    if (useAlpha) acc[3] += inc[3];
    if (mirrored) line(n - i - 1, c, alpha);
    for (int k = 0; k < 3; ++k) acc[k] += inc[k];
    last = c;
    lastAlpha = alpha;
  }
  // An odd count leaves one middle line, which repeats the last colour. It is drawn once, since a
  // second translucent pass would darken it.
  if (mirrored && (n & 1)) line(steps, last, lastAlpha);
}

void DrawUtil_GradientColorAt(const DrawGradient* g, int pos, KivColor* pColor, int* pAlpha) {
  // Positions past the last step run back down: with 5 steps, 6 maps to 5 and 10 maps to 1.
  // Unmirrored callers never go past steps, so they are not affected.
  int b = pos > g->steps ? 2 * g->steps - pos + 1 : pos;
  int ch[4];
  for (int i = 0; i < 4; ++i) ch[i] = static_cast<uint16_t>(g->start[i] + b * g->inc[i]) >> 8;
  if (pColor) *pColor = Rgb(ch[0], ch[1], ch[2]);
  if (pAlpha) *pAlpha = ch[3];
}

void DrawUtil_FillRoundGradient(IDisplay* d, const KivRect* rc, int radius, KivColor c1,
                                KivColor c2, boolean rows, boolean mirrored) {
  const KivRect& r = *rc;
  int dd = std::max(std::min({radius, r.dx / 2, r.dy / 2}), 1);
  // Equal colours, alpha included, need no stepping, so g stays zeroed and is not read.
  bool gradient = c1 != c2;
  DrawGradient g{};
  if (gradient) {
    g.steps = rows ? r.dy : r.dx;
    if (mirrored) g.steps /= 2;
    if (g.steps <= 0) return;
    for (int i = 0; i < 4; ++i) {
      g.start[i] = static_cast<uint16_t>(Channel(c1, i) << 8);
      g.inc[i] = static_cast<int16_t>((Channel(c2, i) - Channel(c1, i)) * 256 / g.steps);
    }
  }
  int solidAlpha = static_cast<int>(c1 & 0xFF);
  auto at = [&](int pos, KivColor* c, int* a) { DrawUtil_GradientColorAt(&g, pos, c, a); };
  int angle = 0;
  // k grows outwards from the arc's centre line because the running angle only moves forward; the
  // lines are thus drawn from the inside to the edge. The circle's width stays below dd + 1, so
  // inset is never negative.
  for (int k = 1; k <= dd; ++k) {
    int inset = dd - DrawUtil_CircleStep(&angle, dd + 1, k);
    KivColor c;
    int a;
    if (!gradient) {
      Fill(d, r.x + inset, r.y + dd - k, r.dx - 2 * inset, 1, c1, solidAlpha);
      Fill(d, r.x + inset, r.y + r.dy + k - dd - 1, r.dx - 2 * inset, 1, c1, solidAlpha);
    } else if (rows) {
      at(dd - k, &c, &a);
      Fill(d, r.x + inset, r.y + dd - k, r.dx - 2 * inset, 1, c, a);
      at(r.dy + k - dd, &c, &a);
      Fill(d, r.x + inset, r.y + r.dy + k - dd - 1, r.dx - 2 * inset, 1, c, a);
    } else {
      at(dd - k, &c, &a);
      Fill(d, r.x + dd - k, r.y + inset, 1, r.dy - 2 * inset, c, a);
      at(r.dx + k - dd, &c, &a);
      Fill(d, r.x + r.dx + k - dd - 1, r.y + inset, 1, r.dy - 2 * inset, c, a);
    }
  }
  if (!gradient) {
    // The curved rows took dd at the top and dd at the bottom; this covers the rest without
    // overlap.
    Fill(d, r.x, r.y + dd, r.dx, r.dy - 2 * dd, c1, solidAlpha);
  } else if (rows) {
    for (int m = dd; m <= r.dy - dd - 1; ++m) {
      KivColor c;
      int a;
      at(m, &c, &a);
      Fill(d, r.x, r.y + m, r.dx, 1, c, a);
    }
  } else {
    // k is one more than the column it draws, as with the curved columns on the right. For a width
    // of 20 and dd = 4 this fills columns 4 to 15.
    for (int k = dd + 1; k <= r.dx - dd; ++k) {
      KivColor c;
      int a;
      at(k, &c, &a);
      Fill(d, r.x + k - 1, r.y, 1, r.dy, c, a);
    }
  }
}

void DrawUtil_RoundRowSpan(const KivRect* s, int r, int b, KivRect* out) {
  // The angle starts from 0 for each call, so rows may be asked in any order. With r = 4 the first
  // row is inset by 2, the second by 1 and the next two by 0.
  int c = 0, angle = 0;
  if (b < r)
    c = r - DrawUtil_CircleStep(&angle, r + 1, r - b);
  else if (b > s->dy - r)
    c = r - DrawUtil_CircleStep(&angle, r + 1, b + r - s->dy + 1);
  *out = Rect(s->x + c, s->y + b, s->dx - 2 * c, 1);
}

void DrawUtil_ChamferRowSpan(const KivRect* s, int r, int b, KivRect* out) {
  // The inset falls by one per row. With r = 2 and a height of 20, rows 0 and 1 give 2 and 1, and
  // rows 18 and 19 give 1 and 2.
  int c = 0;
  if (b < r)
    c = r - b;
  else if (b >= s->dy - r)
    c = b + r - s->dy + 1;
  *out = Rect(s->x + c, s->y + b, s->dx - 2 * c, 1);
}

void DrawUtil_DrawShadow(IDisplay* d, const KivRect* s, const KivRect* occ, int radius,
                         KivColor color, boolean rounded) {
  // The radius is cut to fit the shadow, and the same value then shapes the occluder's rows.
  int r = std::max(std::min({radius, s->dx / 2, s->dy / 2}), 1);
  int alpha = static_cast<int>(color & 0xFF);
  auto span = rounded ? DrawUtil_RoundRowSpan : DrawUtil_ChamferRowSpan;
  for (int i = 0; i < s->dy; ++i) {
    KivRect sp;
    span(s, r, i, &sp);
    int y = s->y + i;
    // In rows shared with the occluder only the parts to its left and right are drawn, so nothing
    // lies under a translucent body. A null occluder leaves the shadow whole.
    if (occ && y >= occ->y && y < occ->y + occ->dy) {
      KivRect os;
      span(occ, r, y - occ->y, &os);
      // Both limits are clamped to the shadow's row, and an empty side gets a size of 0 or less,
      // which Fill drops. For a shadow over 10 to 29 and an occluder over 10 to 26, the left part
      // is empty and the right one starts at 27 and is 3 wide.
      int leftEnd = std::min(sp.x + sp.dx, static_cast<int>(os.x));
      Fill(d, sp.x, y, leftEnd - sp.x, 1, color, alpha);
      int rightStart = std::max(static_cast<int>(sp.x), os.x + os.dx);
      Fill(d, rightStart, y, sp.x + sp.dx - rightStart, 1, color, alpha);
    } else {
      Fill(d, sp.x, y, sp.dx, 1, color, alpha);
    }
  }
}
