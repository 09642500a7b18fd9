// Drawing, hit testing, focus, links and scrolling over the display list of a document store.
#include "DoxView.h"

#include <algorithm>

#include "DoxForms.h"
#include "DoxLayout.h"
#include "HtmlTables.h"
#include "KitObject.h"
#include "KivHelper.h"
#include "ModelBase.h"

namespace {

// Longest piece of text, in characters, that DrawText decodes and draws in one go; longer entries
// take several rounds.
constexpr int kChunk = 32;
constexpr KivColor kRuleColor = 0x000000FFu;

// Edges are half open, so rectangles that only touch do not intersect: spans 0..10 and 10..20 give
// x0 = x1 = 10 and false. The sums are done in int and narrowed only once the result is known to
// be non-empty.
bool Intersect(const KivRect& a, const KivRect& b, KivRect* out) {
  int x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  int x1 = std::min(a.x + a.dx, b.x + b.dx), y1 = std::min(a.y + a.dy, b.y + b.dy);
  if (x1 <= x0 || y1 <= y0) {
    *out = KivRect{0, 0, 0, 0};
    return false;
  }
  *out = KivRect{static_cast<int16_t>(x0), static_cast<int16_t>(y0), static_cast<int16_t>(x1 - x0),
                 static_cast<int16_t>(y1 - y0)};
  return true;
}

bool IsElement(const DoxDoc* doc, int pos, int tag) {
  // The tag code sits in the byte after the start marker, so both bytes must lie inside the used
  // text before either is read.
  return pos >= 0 && pos + 1 < static_cast<int>(doc->nUsed) && doc->pText[pos] == DOX_START &&
         doc->pText[pos + 1] == tag + DOX_CODE_BASE;
}

// The `a` element a position lies in (or starts), -1 when none.
int LinkOf(const DoxDoc* doc, int pos) {
  // Callers pass nFocusPos and nHighlightPos unchecked; -1 there means no position and comes back
  // as no link.
  if (pos < 0) return -1;
  if (IsElement(doc, pos, TAG_A)) return pos;
  return Dox_FindEnclosing(doc, pos, TAG_A);
}

// Index of the first focus stop at or after pos; -1 when none.
int StopAtOrAfter(const DoxDoc* doc, int pos) {
  // The first match is the nearest stop only because the stops are kept in order of text position.
  for (int i = 0; i < doc->nFocusStops; ++i)
    if (doc->focusStops[i].pos >= pos) return i;
  return -1;
}

// A stop taller than the view can never fit, so it also counts as visible when it starts exactly
// at the scroll position. With scroll 100 and view height 50, a stop at 100..180 is visible and
// one at 110..180 is not.
bool StopVisible(const DoxDoc* doc, int i) {
  const DoxFocusStop& s = doc->focusStops[i];
  return s.top >= doc->nScroll &&
         (s.bottom <= doc->nScroll + doc->nViewHeight || s.top == doc->nScroll);
}

// Stricter than StopVisible: the whole stop must fit, with no exception for tall ones. TryMove
// uses it to decide whether the focus may land.
bool LineInView(const DoxDoc* doc, int i) {
  const DoxFocusStop& s = doc->focusStops[i];
  return s.top >= doc->nScroll && s.bottom <= doc->nScroll + doc->nViewHeight;
}

void FillRect(IBmp* bmp, const KivRect& rc, KivColor c) {
  IBMP_FillRect(bmp, &rc, IBMP_ColorToNative(bmp, c), 2);
}

// State shared by the draw helpers during one Dox_Draw. disp stays null when the canvas offers no
// display; text is then skipped while rules and controls are still drawn. clip is the canvas clip
// that DrawEntry puts back after each control.
struct DrawCtx {
  DoxDoc* doc;
  ICanvas* canvas;
  IBmp* bmp;
  IDisplay* disp;
  KivRect clip;
  int highlightLink;
};

// Draws one entry in decoded pieces, moving x on by the measured width of each. Font and colours
// of the shared display are changed for this and restored at the end, so no return may be added
// between the two.
void DrawText(DrawCtx& c, const DoxEntry& e, const DoxStyle& style) {
  DoxDoc* doc = c.doc;
  if (e.len == 0 || !c.disp) return;
  int slot = Dox_FontSlot(doc, style.flags);
  if (slot < 0) return;
  int x = DoxEntry_X(e) + doc->rcView.x;
  // From document to screen coordinates: top 300 with scroll 250 and a view at y 20 lands at 70.
  int y = e.top + doc->rcView.y - doc->nScroll;
  IFont* oldFont = IDISPLAY_SetFont(c.disp, KIV_FONT_NORMAL, doc->fonts[slot].piFont);
  uint32_t flags = (style.flags & DOXSTYLE_UNDERLINE) ? KIV_DTF_UNDERLINE : 0;
  // A link broken over several lines has several entries, and all of them light up with the one
  // that holds the highlight. The test for highlightLink >= 0 matters because LinkOf gives -1 for
  // plain text, which would otherwise match when a control is highlighted.
  bool highlighted = doc->bActive && doc->nHighlightPos >= 0 &&
                     (e.pos == doc->nHighlightPos ||
                      (c.highlightLink >= 0 && LinkOf(doc, e.pos) == c.highlightLink));
  KivColor fg, bg;
  // Highlighting swaps the colours and leaves out the transparent flag, so that the background is
  // painted behind the glyphs.
  if (highlighted) {
    fg = doc->rgbBackground;
    bg = style.color;
  } else {
    flags |= KIV_DTF_TRANSPARENT;
    fg = style.color;
    bg = doc->rgbBackground;
  }
  KivColor oldFg = IDISPLAY_SetColor(c.disp, KIV_CLR_USER_TEXT, fg & 0xFFFFFF00u);
  KivColor oldBg = IDISPLAY_SetColor(c.disp, KIV_CLR_USER_BACKGROUND, bg & 0xFFFFFF00u);
  KivWChar buf[kChunk];
  const uint8_t* p = doc->pText + e.pos;
  int left = e.len;
  while (left > 0) {
    int used = 0;
    // used counts bytes and n counts characters; they differ in multi-byte charsets, so the text
    // pointer moves by used and drawing goes by n.
    int n = Charset_Decode(&doc->conv, buf, kChunk, p, left, &used);
    // Without progress the loop would never end, so the rest of the entry is dropped.
    if (used <= 0) break;
    IDISPLAY_DrawText(c.disp, KIV_FONT_NORMAL, buf, n, x, y, &doc->rcView, flags);
    x += IDISPLAY_MeasureText(c.disp, KIV_FONT_NORMAL, buf, n, -1, nullptr);
    flags &= ~0xFu;
    p += used;
    left -= used;
  }
  IDISPLAY_SetFont(c.disp, KIV_FONT_NORMAL, oldFont);
  IDISPLAY_SetColor(c.disp, KIV_CLR_USER_TEXT, oldFg);
  IDISPLAY_SetColor(c.disp, KIV_CLR_USER_BACKGROUND, oldBg);
}

// The byte at the entry's position decides what is drawn: anything but a start marker is text, an
// hr tag is a rule, and any other element is a control.
void DrawEntry(DrawCtx& c, const DoxEntry& e, const DoxStyle& style) {
  DoxDoc* doc = c.doc;
  if (DoxEntry_Bottom(e) < doc->nScroll || e.lineTop > doc->nScroll + doc->nViewHeight) return;
  int x = DoxEntry_X(e) + doc->rcView.x;
  int y = e.top + doc->rcView.y - doc->nScroll;
  if (doc->pText[e.pos] != DOX_START) {
    DrawText(c, e, style);
    return;
  }
  if (doc->pText[e.pos + 1] == TAG_HR + DOX_CODE_BASE) {
    KivRect line{static_cast<int16_t>(doc->rcView.x + 2), static_cast<int16_t>(y),
                 static_cast<int16_t>(doc->rcView.dx - 4), 1};
    KivRect rc;
    if (Intersect(line, c.clip, &rc)) FillRect(c.bmp, rc, kRuleColor);
    return;
  }
  IWidget* w = Dox_GetControl(doc, e.pos, TRUE);
  if (!w) return;
  WExtent ext{};
  IWIDGET_GetExtent(w, &ext);
  KivRect rc;
  KivRect area{static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<int16_t>(ext.width),
               static_cast<int16_t>(ext.height)};
  if (!Intersect(area, c.clip, &rc)) return;
  // The clip is narrowed to the visible part of the control so that it can't paint outside its
  // extent, then set back for the entries that follow.
  ICANVAS_SetClipRect(c.canvas, &rc);
  IWIDGET_Draw(w, c.canvas, x, y);
  ICANVAS_SetClipRect(c.canvas, &c.clip);
}

}  // namespace

// Never negative, even for a document shorter than the view, which keeps the clamps to 0..max in
// this code valid.
int Dox_MaxScroll(const DoxDoc* doc) { return std::max(doc->nDocHeight - doc->nViewHeight, 0); }

void Dox_SendScrollEvent(DoxDoc* doc) {
  if (!doc->piViewModel) return;
  DoxScrollEvent ev{};
  ev.base.evCode = DOXEVT_SCROLL;
  ev.one = 1;
  ev.docHeight = static_cast<uint16_t>(doc->nDocHeight);
  ev.viewHeight = static_cast<uint16_t>(doc->nViewHeight);
  ev.scroll = static_cast<uint16_t>(doc->nScroll);
  IMODEL_Notify(doc->piViewModel, &ev.base);
}

// Walks the text and the display list side by side. The text supplies the nesting, and so the
// style and pending bullets; the list supplies the places. The walk starts at the beginning even
// when scrolled far down, because the style of a visible entry depends on the elements opened
// before it.
void Dox_Draw(DoxDoc* doc, ICanvas* canvas, int x, int y) {
  // The origin is stored first because the draw helpers place everything relative to rcView and
  // clip text to it.
  doc->rcView.x = static_cast<int16_t>(x);
  doc->rcView.y = static_cast<int16_t>(y);
  DrawCtx c{doc, canvas, nullptr, nullptr, {}, -1};
  if (!canvas || ICANVAS_GetBitmap(canvas, &c.bmp) != 0 || !c.bmp) return;
  ICANVAS_GetClipRect(canvas, &c.clip);
  KivRect area;
  if (Intersect(c.clip, doc->rcView, &area)) FillRect(c.bmp, area, doc->rgbBackground);
  IDisplayCanvas* dc = nullptr;
  if (ICANVAS_QueryInterface(canvas, KIVIID_DISPLAYCANVAS, &dc) == 0 && dc) {
    IDISPLAYCANVAS_GetDisplay(dc, &c.disp);
    // The display canvas is needed only to reach the display, whose own reference is kept until
    // the end of the drawing.
    IDISPLAYCANVAS_Release(dc);
  }
  c.highlightLink = LinkOf(doc, doc->nHighlightPos);
  DoxStyle stack[DOX_STYLE_DEPTH];
  Dox_BottomStyle(doc, &stack[0]);
  int depth = 0;
  int used = static_cast<int>(doc->nUsed);
  const uint8_t* t = doc->pText;
  int ei = 0;
  int pos = 0;
  bool bullet = false;
  // The loop ends at the first entry whose top is at or below the lower edge, which relies on the
  // list running from top to bottom.
  const int limit = doc->nScroll + doc->nViewHeight;
  while (pos < used && ei < doc->nDisplayCount && doc->pDisplay[ei].top < limit) {
    // Depth keeps counting past the size of the stack so that end markers still pair up; elements
    // nested too deeply share the last stored style.
    const DoxStyle& style = stack[std::min(depth, DOX_STYLE_DEPTH - 1)];
    uint8_t b = t[pos];
    int end;
    if (b == DOX_START) {
      int tag = t[pos + 1] - DOX_CODE_BASE;
      const HtmlTagProps& props = Html_TagProps(tag);
      int after = Dox_StepOverStartTag(doc, pos);
      // Hidden elements and controls are passed as one block, so their inner text is never walked
      // and pushes no style.
      if (props.layout & (HTMLLAY_HIDDEN | HTMLLAY_CONTROL)) {
        end = Dox_ElementEnd(doc, pos);
      } else if (after < used && t[after] == DOX_END) {
        // An element with nothing inside needs no style of its own; its range covers both markers,
        // so an entry at its start is still drawn.
        end = after + 1;
      } else {
        ++depth;
        // Each style is derived from the one below it, so the parent slot must be filled before
        // its children are reached.
        if (depth < DOX_STYLE_DEPTH) Dox_PushStyle(doc, &stack[depth - 1], pos, &stack[depth]);
        if (tag == TAG_LI) bullet = true;
        pos = after;
        continue;
      }
    } else if (b == DOX_END) {
      if (depth > 0) --depth;
      ++pos;
      continue;
    } else if (b == DOX_CONTENT || b == 10) {
      ++pos;
      continue;
    } else {
      // A text run lasts until the next byte in the range 1 to 10.
      end = pos + 1;
      while (end < used && !(t[end] >= 1 && t[end] <= 10)) ++end;
    }
    // Takes all entries that start before the end of this range; a run wrapped over three lines
    // yields three. Entries lying before pos are passed over undrawn, so the index never falls
    // behind the text.
    while (ei < doc->nDisplayCount && doc->pDisplay[ei].pos < end) {
      const DoxEntry& e = doc->pDisplay[ei];
      // The bullet waits for the first entry after the li start tag, since only that entry tells
      // where the item's first line is.
      if (bullet && e.pos >= pos) {
        bullet = false;
        int bx = DoxEntry_X(e) + doc->rcView.x - 5;
        // Centres the 2 pixel dot on the line: lineTop 40 and bottom 52 give 46 - 1 = 45 before
        // the view offset and scroll are applied.
        int by = doc->rcView.y - doc->nScroll + (e.lineTop + DoxEntry_Bottom(e)) / 2 - 1;
        KivRect dotClip = c.clip;
        if (doc->piDisplay) IDISPLAY_GetClipRect(static_cast<IDisplay*>(doc->piDisplay), &dotClip);
        KivRect dot{static_cast<int16_t>(bx), static_cast<int16_t>(by), 2, 2}, rc;
        if (Intersect(dot, dotClip, &rc)) FillRect(c.bmp, rc, kRuleColor);
      }
      if (e.pos >= pos) DrawEntry(c, e, style);
      ++ei;
    }
    pos = end;
  }
  if (c.disp) IDISPLAY_Release(c.disp);
  IBMP_Release(c.bmp);
}

// Takes a point relative to the view and fills rec with the entry under it, again relative to the
// view. kind is 0 for a control and 1 for a link. rec is written before the outcome is known, so
// its contents count only when TRUE is returned.
boolean Dox_HitTest(DoxDoc* doc, int x, int y, DoxHitRecord* rec) {
  y += doc->nScroll;
  for (int i = 0; i < doc->nDisplayCount; ++i) {
    const DoxEntry& e = doc->pDisplay[i];
    int ex = DoxEntry_X(e), bottom = DoxEntry_Bottom(e);
    if (y < e.lineTop || y > bottom) continue;
    // An entry reaches to the left edge of the next one if that lies further right, otherwise to
    // the edge of the view. With entries at x 10 and 60 in a view 176 wide, they cover 10..60 and
    // 60..176.
    int right = doc->rcView.dx;
    if (i + 1 < doc->nDisplayCount && DoxEntry_X(doc->pDisplay[i + 1]) > ex)
      right = DoxEntry_X(doc->pDisplay[i + 1]);
    if (x < ex || x > right) continue;
    rec->pos = e.pos;
    rec->x = static_cast<int16_t>(ex);
    rec->top = static_cast<int16_t>(e.lineTop - doc->nScroll);
    rec->width = static_cast<int16_t>(right - ex);
    rec->height = static_cast<int16_t>(bottom - e.lineTop);
    rec->pieceTop = static_cast<int16_t>(e.top - doc->nScroll);
    if (doc->pText[e.pos] == DOX_START && doc->pText[e.pos + 1] != TAG_HR + DOX_CODE_BASE) {
      IWidget* w = Dox_GetControl(doc, e.pos, FALSE);
      if (!w) return FALSE;
      // The control's rectangle in document coordinates, like the point.
      WExtent ext{};
      IWIDGET_GetExtent(w, &ext);
      int r = std::min(ex + ext.width, static_cast<int>(doc->rcView.dx));
      int b = std::min(e.top + ext.height, doc->nScroll + doc->nViewHeight);
      // The line band found above can be larger than the widget, so the point must also lie within
      // the control's own extent, cut off at the edges of the view.
      if (x >= ex && x < r && y >= e.top && y < b) {
        rec->kind = 0;
        return TRUE;
      }
      return FALSE;
    }
    if (DoxEntry_IsStop(e)) {
      if (LinkOf(doc, e.pos) < 0) return FALSE;
      rec->kind = 1;
      return TRUE;
    }
    // Text without a stop: part of a link that has its stop on a later line. The nearest
    // enclosing element decides, so text after a closed link hits nothing.
    if (LinkOf(doc, e.pos) < 0) return FALSE;
    // The position reported is that of the link's coming stop, while the rectangle stays that of
    // the entry that was hit.
    int s = StopAtOrAfter(doc, e.pos);
    if (s < 0) return FALSE;
    rec->pos = doc->focusStops[s].pos;
    rec->kind = 1;
    return TRUE;
  }
  return FALSE;
}

void Dox_SetExtent(DoxDoc* doc, const KivRect* rc) {
  if (rc->x == doc->rcView.x && rc->y == doc->rcView.y && rc->dx == doc->rcView.dx &&
      rc->dy == doc->rcView.dy)
    return;
  // Visibility must be judged with the old scroll and height, before the new rectangle replaces
  // them below.
  int focusStop = doc->nFocusPos >= 0 ? StopAtOrAfter(doc, doc->nFocusPos) : -1;
  bool visible = focusStop >= 0 && StopVisible(doc, focusStop);
  int oldWidth = doc->rcView.dx;
  doc->rcView = *rc;
  doc->nViewHeight = rc->dy;
  doc->bHasView = rc->dx != 0 && rc->dy != 0;
  if (doc->bHasView && doc->nDocHeight >= doc->nViewHeight) {
    // A taller view lowers the largest scroll: document 500 and view 100 to 200 moves a scroll of
    // 400 back to 300.
    doc->nScroll = std::min(doc->nScroll, Dox_MaxScroll(doc));
    // A focus that was visible stays so. If the view shrinks from 200 to 100 at scroll 50, a stop
    // at 180..195 ends below 150, so the scroll becomes 195 - 100 = 95.
    if (visible) {
      const DoxFocusStop& s = doc->focusStops[focusStop];
      if (s.top < doc->nScroll)
        doc->nScroll = s.top;
      else if (s.bottom > doc->nScroll + doc->nViewHeight)
        doc->nScroll = std::max(s.bottom - doc->nViewHeight, 0);
    }
  }
  // Line breaks depend on the width alone, so a change of height or origin asks only for a new
  // focus pass. A width of 0 asks for no layout either.
  Dox_MarkDirty(doc, (rc->dx != oldWidth && rc->dx != 0) ? DOX_DIRTY_LAYOUT | DOX_DIRTY_FOCUS
                                                         : DOX_DIRTY_FOCUS);
}

int Dox_ScrollTo(DoxDoc* doc, int y) {
  if (y == doc->nScroll) return 0;
  y = std::clamp(y, 0, Dox_MaxScroll(doc));
  // Checked again after clamping, so that a request beyond the end while already at the end sends
  // no event.
  if (y == doc->nScroll) return 0;
  // The control loses the focus before the view moves. The pointer stays set; Dox_UpdateFocus
  // clears it and chooses the next control.
  if (doc->piFocusControl)
    IWIDGET_HandleEvent(static_cast<IWidget*>(doc->piFocusControl), DOXEVT_FOCUS, 0, 0);
  doc->nScroll = y;
  Dox_SendScrollEvent(doc);
  Dox_MarkDirty(doc, DOX_DIRTY_FOCUS);
  return 0;
}

// A negative pos means the last entry. A position after the last entry matches nothing and leaves
// the scroll unchanged.
void Dox_ScrollToElement(DoxDoc* doc, int pos) {
  if (doc->nDisplayCount == 0) return;
  if (pos < 0) {
    Dox_ScrollTo(doc, doc->pDisplay[doc->nDisplayCount - 1].top);
    return;
  }
  for (int i = 0; i < doc->nDisplayCount; ++i) {
    if (doc->pDisplay[i].pos >= pos) {
      Dox_ScrollTo(doc, doc->pDisplay[i].top);
      return;
    }
  }
}

// Gives the position of the entry that covers the top edge of the view, or 0 when none does, as in
// a gap between lines or an empty list.
int Dox_TopElement(const DoxDoc* doc) {
  for (int i = 0; i < doc->nDisplayCount; ++i) {
    const DoxEntry& e = doc->pDisplay[i];
    if (e.top <= doc->nScroll && DoxEntry_Bottom(e) > doc->nScroll) return e.pos;
  }
  return 0;
}

// Line steps that move nothing return silently, while page steps and DOXSCROLL_TO mark the view
// dirty and send the event even if the scroll stays the same.
void Dox_ScrollCommand(DoxDoc* doc, int command, int value) {
  int old = doc->nScroll, maxS = Dox_MaxScroll(doc);
  switch (command) {
    case DOXSCROLL_LINE_UP:
      if (doc->nScroll > 0) doc->nScroll = std::max(doc->nScroll - doc->nScrollStep, 0);
      if (doc->nScroll == old) return;
      break;
    case DOXSCROLL_LINE_DOWN:
      if (doc->nScroll < maxS) doc->nScroll = std::min(doc->nScroll + doc->nScrollStep, maxS);
      if (doc->nScroll == old) return;
      break;
    case DOXSCROLL_PAGE_UP:
      doc->nScroll = std::max(doc->nScroll - doc->nViewHeight, 0);
      break;
    case DOXSCROLL_PAGE_DOWN:
      doc->nScroll = std::min(doc->nScroll + doc->nViewHeight, maxS);
      break;
    case DOXSCROLL_TO:
      // A target beyond the maximum is ignored, not clamped; a negative one goes to the top.
      if (value <= maxS) doc->nScroll = std::max(value, 0);
      break;
    default:
      return;
  }
  Dox_MarkDirty(doc, DOX_DIRTY_COLORS | DOX_DIRTY_SCROLL);
  Dox_SendScrollEvent(doc);
}

namespace {

// The stop the focus moves to from the current focus; -1 when none.
int Neighbour(const DoxDoc* doc, bool down) {
  int n = doc->nFocusStops;
  if (n == 0) return -1;
  int at = StopAtOrAfter(doc, doc->nFocusPos);
  int nb;
  // Without a focus both directions start at the first stop. When the focus lies behind all stops,
  // down goes to the first and up to the last.
  if (doc->nFocusPos < 0)
    nb = 0;
  else if (at >= 0)
    nb = down ? at + 1 : at - 1;
  else
    nb = down ? 0 : n - 1;
  return nb >= 0 && nb < n ? nb : -1;
}

// First and last stop of the link around stop i; false when it lies in no link.
bool LinkStops(const DoxDoc* doc, int i, int* first, int* last) {
  int a = LinkOf(doc, doc->focusStops[i].pos);
  if (a < 0) return false;
  // The link covers positions from a up to end, and the range grows from i in both directions
  // while stops fall inside it.
  int end = Dox_ElementEnd(doc, a);
  *first = *last = i;
  while (*first > 0 && doc->focusStops[*first - 1].pos >= a) --*first;
  while (*last + 1 < doc->nFocusStops && doc->focusStops[*last + 1].pos < end) ++*last;
  return true;
}

// Moves the focus to the next stop, treating all stops of a link as one unless bSimpleFocus is
// set. It may scroll to show the link and still return false when the target line does not fit in
// the view; Dox_KeyMove then scrolls a step and tries again.
bool TryMove(DoxDoc* doc, bool down) {
  int nb = Neighbour(doc, down);
  if (nb >= 0 && !doc->bSimpleFocus) {
    int first, last;
    if (LinkStops(doc, nb, &first, &last)) {
      int cur = StopAtOrAfter(doc, doc->nFocusPos);
      if (doc->nFocusPos >= 0 && cur >= first && cur <= last && cur >= 0) {
        // The focus already lies on this link: go on from its far end.
        doc->nFocusPos = doc->focusStops[down ? last : first].pos;
        nb = Neighbour(doc, down);
        if (nb < 0 || !LinkStops(doc, nb, &first, &last)) first = last = -1;
      }
      if (first >= 0) {
        int top = doc->focusStops[first].top, bottom = doc->focusStops[last].bottom;
        int viewBottom = doc->nScroll + doc->nViewHeight;
        int scroll = doc->nScroll;
        // A link running past the lower edge is pulled up until its end rests there: scroll 100,
        // view 100 and a link at 190..215 give 115. One that starts below the view is left to
        // stepwise scrolling.
        if (bottom > viewBottom) {
          if (top <= viewBottom) scroll = bottom - doc->nViewHeight;
        } else if (top < doc->nScroll && bottom - top < doc->nViewHeight) {
          scroll = top;
        }
        scroll = std::clamp(scroll, 0, Dox_MaxScroll(doc));
        if (scroll != doc->nScroll) {
          doc->nScroll = scroll;
          Dox_SendScrollEvent(doc);
        }
      }
    }
  }
  // Tested after the scroll above, which may just have brought the line into view.
  if (nb >= 0 && LineInView(doc, nb)) {
    doc->nFocusPos = doc->focusStops[nb].pos;
    Dox_MarkDirty(doc, DOX_DIRTY_FOCUS);
    return true;
  }
  return false;
}

// Translates the kind a control reports into the numbering of the highlight event. There 1 is used
// for links and 0 also stands for no highlight, so neither is given to a known control kind.
uint32_t MapKind(int32_t kind) {
  switch (kind) {
    case 1:
      return 2;
    case 3:
      return 3;
    case 2:
      return 4;
    case 4:
      return 5;
    case 8:
      return 5;
    case 5:
      return 6;
    case 7:
      return 7;
    default:
      return 0;
  }
}

// A control counts as ticked when its value model returns a non-null value; the value itself is
// not looked at. The model reference is released here.
bool Ticked(IWidget* w) {
  IModel* m = nullptr;
  if (IWIDGET_GetModel(w, KIVIID_VALUEMODEL, &m) != 0 || !m) return false;
  auto* vm = reinterpret_cast<IValueModel*>(m);
  int len = 0;
  bool on = vm->pvt->GetValue(vm, &len) != nullptr;
  IMODEL_Release(m);
  return on;
}

void SendHighlight(DoxDoc* doc, int32_t pos, uint32_t kind, uint32_t ticked) {
  if (!doc->piViewModel) return;
  DoxHighlightEvent ev{};
  ev.base.evCode = DOXEVT_HIGHLIGHT;
  ev.pos = pos;
  ev.kind = kind;
  ev.ticked = ticked;
  IMODEL_Notify(doc->piViewModel, &ev.base);
}

// The first element of a tag whose accesskey begins with the digit; -1 when none.
int FindAccessKey(DoxDoc* doc, const char* tag, char digit) {
  for (int n = 0;; ++n) {
    int pos = Dox_FindElement(doc, tag, n);
    if (pos < 0) return -1;
    const uint8_t* k = Dox_FindAttr(doc->pText + pos, ATTR_ACCESSKEY);
    if (k && *k == static_cast<uint8_t>(digit)) return pos;
  }
}

void ScrollIntoView(DoxDoc* doc, int pos) {
  for (int i = 0; i < doc->nDisplayCount; ++i) {
    const DoxEntry& e = doc->pDisplay[i];
    if (e.pos < pos) continue;
    // Scrolls only if the line is not wholly visible, so a jump to something already on screen
    // leaves the view still.
    if (e.lineTop < doc->nScroll || DoxEntry_Bottom(e) > doc->nScroll + doc->nViewHeight)
      Dox_ScrollTo(doc, e.lineTop);
    return;
  }
}

}  // namespace

// Tries to move the focus, then scrolls one step and tries once more. A step that only scrolled
// still counts as handled; FALSE means that neither happened after the first try.
boolean Dox_KeyMove(DoxDoc* doc, boolean down) {
  if (TryMove(doc, down)) return TRUE;
  int old = doc->nScroll;
  Dox_ScrollTo(doc, std::clamp(doc->nScroll + (down ? doc->nScrollStep : -doc->nScrollStep), 0,
                               Dox_MaxScroll(doc)));
  doc->dwLayoutFlags |= DOX_LAYOUT_KEYSCROLL;
  if (TryMove(doc, down)) return TRUE;
  return doc->nScroll != old;
}

// Keeps the current stop if it is visible, else takes the first visible one. When none is visible
// but a stop follows the old position, nFocusPos is kept, so the place is not lost while scrolling
// through long text. An inactive document shows no highlight but keeps nFocusPos.
void Dox_UpdateFocus(DoxDoc* doc) {
  int at = StopAtOrAfter(doc, doc->nFocusPos);
  int found = -1;
  if (at >= 0 && StopVisible(doc, at)) {
    found = at;
  } else {
    for (int i = 0; i < doc->nFocusStops && found < 0; ++i)
      if (StopVisible(doc, i)) found = i;
  }
  if (found >= 0)
    doc->nFocusPos = doc->focusStops[found].pos;
  else if (at < 0)
    doc->nFocusPos = -1;
  int shown = (doc->bActive && found >= 0) ? doc->focusStops[found].pos : -1;
  // The old control is told of the loss before the new one gains the focus, even if both are the
  // same.
  if (doc->piFocusControl) {
    IWIDGET_HandleEvent(static_cast<IWidget*>(doc->piFocusControl), DOXEVT_FOCUS, 0, 0);
    doc->piFocusControl = nullptr;
  }
  IWidget* control = nullptr;
  if (shown >= 0 && doc->pText[shown] == DOX_START) control = Dox_GetControl(doc, shown, FALSE);
  if (control) {
    doc->piFocusControl = control;
    IWIDGET_HandleEvent(control, DOXEVT_FOCUS, 1, 0);
  }
  // The control has its focus back by now; only the event to the view model is saved when the
  // highlight has not changed.
  if (shown == doc->nHighlightPos) return;
  doc->nHighlightPos = shown;
  if (control) {
    int32_t kind = 0;
    IWIDGET_HandleEvent(control, DOXEVT_KIND, 0, &kind);
    uint32_t mapped = MapKind(kind);
    SendHighlight(doc, shown, mapped, (mapped == 3 || mapped == 4) && Ticked(control) ? 1 : 0);
  } else if (shown >= 0) {
    // For a link the event carries the start of the a element, not the stop, so every line of a
    // link reports the same position.
    SendHighlight(doc, LinkOf(doc, shown), 1, 0);
  } else {
    SendHighlight(doc, -1, 0, 0);
  }
}

boolean Dox_HandleKey(DoxDoc* doc, KivEvent evt, uint16_t key, KivEventParam dwp) {
  if (!doc->bActive || !doc->bHasView) return FALSE;
  // The focused control sees every event first, and what it handles goes no further; of the rest
  // only EVT_KEY is used.
  if (doc->piFocusControl &&
      IWIDGET_HandleEvent(static_cast<IWidget*>(doc->piFocusControl), evt, key, dwp))
    return TRUE;
  if (evt != EVT_KEY) return FALSE;
  if (key >= DOXKEY_0 && key <= DOXKEY_9) {
    // Turns the key code into the character compared with accesskey values, which requires the
    // digit keys to have consecutive codes.
    char digit = static_cast<char>(key - 0xDFF1);
    // Links win over inputs with the same digit. A link is focused and, if it has an href,
    // followed at once; an input only receives the focus.
    int a = FindAccessKey(doc, "a", digit);
    if (a >= 0) {
      Dox_SetFocus(doc, a);
      ScrollIntoView(doc, a);
      if (Dox_FindAttr(doc->pText + a, ATTR_HREF)) Dox_ActivateLink(doc, a);
      return TRUE;
    }
    int in = FindAccessKey(doc, "input", digit);
    if (in < 0) return FALSE;
    Dox_SetFocus(doc, in);
    ScrollIntoView(doc, in);
    return TRUE;
  }
  if (key == DOXKEY_SELECT) {
    int a = LinkOf(doc, doc->nFocusPos);
    if (a < 0) return FALSE;
    if (Dox_FindAttr(doc->pText + a, ATTR_HREF)) Dox_ActivateLink(doc, a);
    // The key counts as handled even when the link has no href to follow.
    return TRUE;
  }
  return FALSE;
}

boolean Dox_ActivateLink(DoxDoc* doc, int pos) {
  const uint8_t* href = Dox_FindAttr(doc->pText + pos, ATTR_HREF);
  const char* rel = (href && *href != DOX_NOVALUE) ? reinterpret_cast<const char*>(href) : "";
  // The first call, without a buffer, gives the size to allocate; the second, with the same
  // arguments, fills it.
  int n = Dox_ResolveUrl(doc, pos, rel, nullptr, 0);
  if (n <= 0) return FALSE;
  auto* url = static_cast<char*>(MALLOC(static_cast<uint32_t>(n)));
  if (!url) return FALSE;
  Dox_ResolveUrl(doc, pos, rel, url, n);
  // A link with this scheme, in upper or lower case, submits the form at pos and sends no link
  // event.
  if (STRNICMP(url, "x-submit:", 9) == 0) {
    Dox_SubmitForm(doc, pos);
  } else if (doc->piViewModel) {
    DoxLinkEvent ev{};
    ev.base.evCode = DOXEVT_LINK;
    ev.pos = static_cast<uint32_t>(pos);
    // The event borrows the buffer, which is freed right after the notification; a listener that
    // needs the address later must copy it.
    ev.url = url;
    IMODEL_Notify(doc->piViewModel, &ev.base);
  }
  FREE(url);
  return TRUE;
}
