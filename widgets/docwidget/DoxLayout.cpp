// Document layout: one pass over the document string with a style stack and a line builder that
// turns text runs and controls into display entries and focus stops.
#include "DoxLayout.h"

#include <algorithm>

#include "DoxView.h"
#include "HtmlTables.h"
#include "KitObject.h"
#include "KivHelper.h"

namespace {

// Walks the document bytes once and produces the display list, the focus stops and the document
// height. Dox_Layout keeps a style per open element, measures text with Layout_MeasureRun and
// sizes controls in PlaceControl. Both kinds go to Layout_AddPiece, which gathers them on the
// current line, and Layout_Flush turns a finished line into entries. The line builder in doc->line
// is the state these functions share, so Layout_Begin has to reset it first. A change of block
// style flushes the pending line before the new style is set.
constexpr int kMaxX = 4095;  // x is kept in 12 bits
// Characters decoded per call; a fixed stack buffer serves runs of any length.
constexpr int kChunk = 32;

inline bool IsStructure(uint8_t b) { return b >= DOX_START && b <= DOX_CONTENT; }

int ViewWidth(const DoxDoc* doc) { return std::min<int>(std::max<int>(doc->rcView.dx, 0), kMaxX); }

void AddEntry(DoxDoc* doc, const DoxEntry& e) {
  if (doc->nDisplayCount >= doc->nDisplayCapacity) {
    int cap = doc->nDisplayCapacity + 400;
    void* p = KIV_HELPER()->Realloc(doc->pDisplay, static_cast<uint32_t>(cap) * sizeof(DoxEntry));
    if (!p) return;  // a list that cannot grow drops the entry
    MARKALLOC(p, "doxdisplay", __LINE__);
    doc->pDisplay = static_cast<DoxEntry*>(p);
    doc->nDisplayCapacity = cap;
  }
  doc->pDisplay[doc->nDisplayCount++] = e;
  // From the 101st stop on, entries are still displayed but are not recorded as focus stops.
  if (DoxEntry_IsStop(e) && doc->nFocusStops < 100) {
    doc->focusStops[doc->nFocusStops++] =
        DoxFocusStop{e.pos, e.lineTop, static_cast<uint16_t>(DoxEntry_Bottom(e))};
    if (doc->nFocusStops == 1) Dox_MarkDirty(doc, DOX_DIRTY_FOCUS);
  }
}

// Packs the bottom into the low 16 bits and x above it: bottom 40 and x 10 give 0x000A0028.
// Clamping x keeps it out of the focus bit.
uint32_t EntryWord(int bottom, int x, bool focus) {
  x = std::clamp(x, 0, kMaxX);
  return (static_cast<uint32_t>(bottom) & 0xFFFFu) | (static_cast<uint32_t>(x) << 16) |
         (focus ? DOXENTRY_FOCUS : 0u);
}

// Width of the first n bytes of text in the font, decoded in chunks.
int MeasureBytes(DoxDoc* doc, IFont* font, const uint8_t* text, int n) {
  KivWChar buf[kChunk];
  int width = 0, off = 0;
  while (off < n) {
    int used = 0;
    int chars = Charset_Decode(&doc->conv, buf, kChunk, text + off, n - off, &used);
    // A decoder that consumes nothing, for instance at a cut character, would otherwise loop here
    // forever.
    if (used <= 0) break;
    int fits = 0, w = 0;
    IFONT_MeasureText(font, buf, chars, -1, &fits, &w);
    width += w;
    off += used;
  }
  return width;
}

}  // namespace

// The two low style bits pick one of four fonts, with slot 0 as the substitute. Dox_Layout starts
// only when slot 0 has a font, so its later uses of the result as an index never see -1.
int Dox_FontSlot(const DoxDoc* doc, uint8_t styleFlags) {
  int i = styleFlags & 3;
  if (doc->fonts[i].piFont) return i;
  return doc->fonts[0].piFont ? 0 : -1;
}

void Layout_SetStyle(DoxDoc* doc, const DoxStyle* style) {
  doc->line.style = *style;
  // Can go negative under deep indents: a view of 100 with margins of 60 and 60 leaves -20. Users
  // of the value clamp it.
  doc->line.avail = ViewWidth(doc) - style->left - style->right;
}

void Layout_Begin(DoxDoc* doc, const DoxStyle* style) {
  doc->line.count = 0;
  doc->line.nextTop = 0;
  // Far enough above the top that the first block's gap vanishes: with a gap of 10 the next top is
  // max(0, -90), which is 0.
  doc->line.lastBottom = -100;
  doc->line.used = 0;
  Layout_SetStyle(doc, style);
}

// Finds how many bytes fit into width and where the text may break. For "to be or" with room for
// seven bytes, fit is 7, wordEnd is 5 (after "be") and brk is 6 (where the next line starts).
void Layout_MeasureRun(DoxDoc* doc, const uint8_t* text, int len, int width, const DoxStyle* style,
                       DoxRun* run) {
  *run = DoxRun{};
  int slot = Dox_FontSlot(doc, style->flags);
  if (slot < 0) return;
  const DoxFont& f = doc->fonts[slot];
  KivWChar buf[kChunk];
  int off = 0, total = 0, left = std::max(width, 0);
  bool any = false;
  while (off < len) {
    int used = 0;
    int chars = Charset_Decode(&doc->conv, buf, kChunk, text + off, len - off, &used);
    if (used <= 0 || chars <= 0) break;
    int fits = 0, w = 0;
    IFONT_MeasureText(f.piFont, buf, chars, left, &fits, &w);
    if (fits >= chars) {
      off += used;
      total += w;
      left -= w;
      any = true;
      continue;
    }
    if (fits > 0) {
      // Only the characters that fit: decode them again to learn their bytes.
      int bytes = 0;
      Charset_Decode(&doc->conv, buf, fits, text + off, len - off, &bytes);
      off += bytes;
      total += w;
      any = true;
    }
    break;
  }
  run->fit = static_cast<uint16_t>(off);
  run->width = static_cast<uint16_t>(any ? total : 0);
  run->ascent = static_cast<uint16_t>(f.ascent);
  run->descent = static_cast<uint16_t>(f.descent);
  // The break: after the blank run that holds the last blank at or before the fitting end.
  int brk = 0, wordEnd = 0;
  // The search starts at the first byte that did not fit. If just "to be" fits, the blank behind
  // it still counts as the break and the word stays on this line.
  for (int i = std::min(off, len - 1); i >= 0; --i) {
    if (text[i] == ' ') {
      int s = i, e = i;
      while (s > 0 && text[s - 1] == ' ') --s;
      while (e < len && text[e] == ' ') ++e;
      brk = e;
      wordEnd = s;
      break;
    }
  }
  if (doc->conv.pfnLastBreak) {
    const uint8_t* lb = doc->conv.pfnLastBreak(text + brk, text + off, text + len);
    int at = std::min(static_cast<int>(lb - text), len);
    // A break from the charset wins when it lies past the blank; wordEnd then equals brk, so no
    // bytes are dropped between the lines.
    if (at > brk) brk = wordEnd = at;
  }
  run->brk = static_cast<uint16_t>(brk);
  run->wordEnd = static_cast<uint16_t>(wordEnd);
  int wordWidth;
  if (wordEnd == 0) {
    wordWidth = 0;
  } else if (wordEnd >= off) {
    wordWidth = run->width;
  } else if (off - wordEnd < wordEnd) {
    // Measures whichever side is shorter: with 7 bytes fitting and wordEnd 5, the last two are
    // measured and subtracted from the total.
    wordWidth = run->width - MeasureBytes(doc, f.piFont, text + wordEnd, off - wordEnd);
  } else {
    wordWidth = MeasureBytes(doc, f.piFont, text, wordEnd);
  }
  run->wordWidth = static_cast<uint16_t>(std::max(wordWidth, 0));
  run->brkWidth = static_cast<uint16_t>(run->wordWidth + (brk - wordEnd) * f.blankWidth);
}

// Emits the first k pieces as one line, or all of them for -1, and keeps the rest for the next
// line. With split, the last emitted piece is cut at its break. FALSE means there was nothing to
// emit and no height was used, which the line break code relies on.
boolean Layout_Flush(DoxDoc* doc, int k, boolean split) {
  DoxLineBuilder& lb = doc->line;
  if (k == -1) k = lb.count;
  if (k < 1 || k > lb.count) return FALSE;
  // The original is kept because the cut below overwrites the fit and width that the remainder is
  // worked out from.
  DoxPiece uncut = lb.pieces[k - 1];
  if (split) {
    lb.pieces[k - 1].run.fit = uncut.run.wordEnd;
    lb.pieces[k - 1].run.width = uncut.run.wordWidth;
  }
  int ascent = 0, descent = 0, width = 0;
  for (int i = 0; i < k; ++i) {
    ascent = std::max<int>(ascent, lb.pieces[i].run.ascent);
    descent = std::max<int>(descent, lb.pieces[i].run.descent);
    width += lb.pieces[i].run.width;
  }
  int x = lb.style.left;
  int align = (lb.style.flags >> 4) & 3;
  if (align == 1 || align == 2) {
    // With 200 available and 150 used, centring moves the line by 25 and right alignment by 50. An
    // overfull line stays at the left margin.
    int free = std::clamp(lb.avail - width, 0, 32767);
    x += align == 1 ? free / 2 : free;
  }
  int top = lb.nextTop;
  int bottom = top + ascent + descent;
  for (int i = 0; i < k; ++i) {
    const DoxPiece& p = lb.pieces[i];
    // A text piece cut at its break is entered without the focus mark; a remainder copied from the
    // uncut piece still has it.
    bool focus = p.focus && !(split && i == k - 1 && p.text);
    // Puts all pieces on one baseline: with line top 40, line ascent 12 and piece ascent 9, the
    // piece starts at 43.
    AddEntry(doc, DoxEntry{p.pos, p.run.fit, static_cast<uint16_t>(top + ascent - p.run.ascent),
                           static_cast<uint16_t>(top), EntryWord(bottom, x, focus)});
    x += p.run.width;
  }
  int rest = lb.count - k;
  int first = 0;
  DoxPiece remainder{};
  // For a piece at 100 with fit 7, wordEnd 5 and brk 6, the line shows five bytes and the
  // remainder starts at 106 with one byte. The blank between them is shown on neither line.
  bool hasRemainder = split && uncut.run.fit > uncut.run.brk;
  if (hasRemainder) {
    remainder = uncut;
    remainder.pos = static_cast<uint16_t>(uncut.pos + uncut.run.brk);
    remainder.run.fit = static_cast<uint16_t>(uncut.run.fit - uncut.run.brk);
    remainder.run.width = static_cast<uint16_t>(std::max(uncut.run.width - uncut.run.brkWidth, 0));
    // The old break offsets counted from the old start, so they are cleared; the remainder has no
    // break of its own.
    remainder.run.brk = remainder.run.wordEnd = 0;
    remainder.run.brkWidth = remainder.run.wordWidth = 0;
  }
  DoxPiece moved[DOX_MAX_PIECES];
  for (int i = 0; i < rest; ++i) moved[i] = lb.pieces[k + i];
  if (hasRemainder) lb.pieces[first++] = remainder;
  for (int i = 0; i < rest && first < DOX_MAX_PIECES; ++i) lb.pieces[first++] = moved[i];
  lb.count = first;
  lb.used = 0;
  for (int i = 0; i < lb.count; ++i) lb.used += lb.pieces[i].run.width;
  lb.lastBottom = lb.nextTop = bottom;
  return TRUE;
}

boolean Layout_BlockGap(DoxDoc* doc, int gap) {
  if (gap < 0) return FALSE;
  boolean made = Layout_Flush(doc, -1, FALSE);
  // Neighbouring gaps overlap instead of adding up: after a line ending at 50, gaps of 10 and 4
  // put the next top at 60, not 64. A negative gap, used for inline elements, returns earlier and
  // keeps the line open.
  doc->line.nextTop = std::max(doc->line.nextTop, doc->line.lastBottom + gap);
  return made;
}

// Moves both values, so that a following gap is measured from below the added space.
void Layout_Advance(DoxDoc* doc, int pixels) {
  doc->line.lastBottom += pixels;
  doc->line.nextTop += pixels;
}

// Takes 11 pixels in all: from a next top of 40 the entry runs from 43 to 51. It does not flush,
// so the caller has to end the pending line first.
void Layout_Rule(DoxDoc* doc, int pos, int len) {
  int top = doc->line.nextTop + 3;
  AddEntry(doc, DoxEntry{static_cast<uint16_t>(pos), static_cast<uint16_t>(len),
                         static_cast<uint16_t>(top + 4), static_cast<uint16_t>(top),
                         EntryWord(top + 8, 0, false)});
  doc->line.lastBottom = doc->line.nextTop = top + 8;
  doc->line.used = 0;
}

// Returns how many bytes were dealt with. The caller goes on from there, and 0 asks it to measure
// the same text again because the line has changed. A control is never divided and returns len.
int Layout_AddPiece(DoxDoc* doc, const DoxRun* run, int pos, int len, boolean text, boolean focus) {
  DoxLineBuilder& lb = doc->line;
  if (lb.count >= DOX_MAX_PIECES) Layout_Flush(doc, -1, FALSE);
  lb.pieces[lb.count++] = DoxPiece{static_cast<uint16_t>(pos), static_cast<uint8_t>(text ? 1 : 0),
                                   static_cast<uint8_t>(focus ? 1 : 0), *run};
  lb.used += run->width;
  if (!text || run->fit >= len) {
    // Text that fits whole needs no width check, as it was measured against the room left on the
    // line.
    if (text || lb.used <= lb.avail) {
      if (lb.count == DOX_MAX_PIECES) Layout_Flush(doc, -1, FALSE);
      return len;
    }
    // A control that does not fit begins the next line.
    if (lb.count > 1)
      Layout_Flush(doc, lb.count - 1, FALSE);
    else
      Layout_Flush(doc, -1, FALSE);
    return len;
  }
  if (run->brk > 0) {
    DoxPiece& p = lb.pieces[lb.count - 1];
    // Fit is cut to the break so that the flush leaves no remainder; the caller measures the text
    // after the break itself.
    p.run.fit = run->brk;
    Layout_Flush(doc, -1, TRUE);
    return run->brk;
  }
  // The new text has no break, so an earlier one on the line is used. The new piece is taken off,
  // the line ends at that break, and what follows moves down. A control also serves as a break:
  // its fit, brk and wordEnd are equal, so the split leaves it whole.
  for (int i = lb.count - 2; i >= 0; --i) {
    const DoxPiece& p = lb.pieces[i];
    if (p.run.brk > 0 || !p.text) {
      lb.used -= run->width;
      --lb.count;
      Layout_Flush(doc, i + 1, TRUE);
      return 0;
    }
  }
  if (lb.count == 1 && run->fit == 0) {
    // Not one byte fits an empty line: one character takes the line by itself.
    const uint8_t* t = doc->pText + pos;
    int clen = doc->conv.pfnCharLength ? doc->conv.pfnCharLength(*t) : 1;
    clen = std::clamp(clen, 1, len);
    DoxPiece& p = lb.pieces[0];
    p.run.fit = static_cast<uint16_t>(clen);
    // The character claims the full width, so the text after it finds no room left on this line.
    p.run.width = p.run.brkWidth = p.run.wordWidth = static_cast<uint16_t>(std::max(lb.avail, 0));
    lb.used = p.run.width;
    return clen;
  }
  // No break anywhere: the line goes out with what fits, and the rest continues on the next line.
  Layout_Flush(doc, -1, FALSE);
  return run->fit;
}

namespace {

// The offset just past the start tag at pos (its 0x03 included), or of its 0x02 when empty.
int SkipStartTag(const DoxDoc* doc, int pos) {
  int used = static_cast<int>(doc->nUsed);
  // Steps over the start byte and the tag code to the attributes.
  int i = pos + 2;
  while (i < used && !IsStructure(doc->pText[i])) ++i;
  if (i < used && doc->pText[i] == DOX_CONTENT) ++i;
  return i;
}

int ClampSize(int v) { return std::clamp(v, 1, 7); }

}  // namespace

void Dox_PushStyle(DoxDoc* doc, const DoxStyle* below, int pos, DoxStyle* out) {
  const uint8_t* e = doc->pText + pos;
  int tag = e[1] - DOX_CODE_BASE;
  const HtmlTagProps& props = Html_TagProps(tag);
  *out = *below;
  out->color = doc->rgbText;
  out->flags |= props.style & 0x07;
  // The alignment bits are replaced, not just added: 1 on top of an inherited 2 would give 3,
  // which is no alignment.
  if (props.style & 0x10) out->flags = static_cast<uint8_t>((out->flags & ~0x30) | 0x10);
  if (tag == TAG_A) {
    out->flags |= DOXSTYLE_LINK;
    if (Dox_FindAttr(e, ATTR_HREF)) out->flags |= DOXSTYLE_UNDERLINE;
    out->color = doc->rgbLink;
  } else if (tag == TAG_FONT) {
    KivColor c = Html_AttrColor(e, ATTR_COLOR, 0);
    if (c) out->color = c;
    const uint8_t* size = Dox_FindAttr(e, ATTR_SIZE);
    if (size && *size != DOX_NOVALUE) {
      const char* s = reinterpret_cast<const char*>(size);
      // Signed sizes count from 3, not from the enclosing size: "+2" gives 5, "-1" gives 2, and
      // "9" is clamped to 7.
      int v = 3;
      if (*s >= '0' && *s <= '9')
        v = Html_ParseNumber(s, 3);
      else if (*s == '+')
        v = 3 + Html_ParseNumber(s + 1, 0);
      else if (*s == '-')
        v = 3 - Html_ParseNumber(s + 1, 0);
      out->size = static_cast<uint8_t>(ClampSize(v));
      // Sizes above 3 switch to another font slot through bit 0x02; smaller ones clear the bit
      // even when it was inherited.
      if (out->size > 3)
        out->flags |= 0x02;
      else
        out->flags &= static_cast<uint8_t>(~0x02);
    }
  }
  if (props.layout & HTMLLAY_BLOCK) {
    if (props.layout & HTMLLAY_INDENT) {
      out->left = static_cast<int16_t>(out->left + doc->nIndent);
      if (tag == TAG_BLOCKQUOTE) out->right = static_cast<int16_t>(out->right + doc->nIndent);
    }
    out->gap = static_cast<int16_t>((props.layout & HTMLLAY_PARAGRAPH) ? doc->nParaGap : 0);
    if (tag == TAG_CENTER && !(props.layout & HTMLLAY_PARAGRAPH))
      out->flags = static_cast<uint8_t>((out->flags & ~0x30) | 0x10);
    if (props.layout & HTMLLAY_ALIGN) {
      const uint8_t* a = Dox_FindAttr(e, ATTR_ALIGN);
      if (a && *a != DOX_NOVALUE) {
        const char* s = reinterpret_cast<const char*>(a);
        int al = Dox_AttrEquals(s, "center")  ? 1
                 : Dox_AttrEquals(s, "right") ? 2
                 : Dox_AttrEquals(s, "left")  ? 0
                                              : -1;
        // An unknown ALIGN value leaves the inherited alignment.
        if (al >= 0) out->flags = static_cast<uint8_t>((out->flags & ~0x30) | (al << 4));
      }
    }
  } else {
    // Makes Layout_BlockGap do nothing at both the start and the end of an inline element, so the
    // line continues.
    out->gap = -1;
  }
}

void Dox_BottomStyle(const DoxDoc* doc, DoxStyle* out) {
  *out = DoxStyle{doc->rgbText, 0, 3, 0, 0, 0};
}

int Dox_StepOverStartTag(const DoxDoc* doc, int pos) { return SkipStartTag(doc, pos); }

namespace {

// A control element met by layout: placed as one piece.
void PlaceControl(DoxDoc* doc, int pos, int len, int tag, const DoxStyle& style) {
  IWidget* w = Dox_GetControl(doc, pos, TRUE);
  if (!w) return;
  // An image can take the focus only inside a link; other controls can anywhere.
  boolean focus = !(tag == TAG_IMG && !(style.flags & DOXSTYLE_LINK));
  // The text is set before the extent is asked for, since the preferred size is taken from the
  // filled widget.
  if (tag == TAG_MARQUEE) {
    int n = Dox_GetText(doc, pos, nullptr, 0);
    if (n > 0) {
      auto* text = static_cast<char*>(MALLOC(static_cast<uint32_t>(n)));
      if (text) {
        Dox_GetText(doc, pos, text, n);
        IWIDGET_HandleEvent(w, DOXEVT_SETTEXT, 0, text);
        FREE(text);
      }
    }
    WExtent e{};
    IWIDGET_GetPreferredExtent(w, &e);
    if (e.width > ViewWidth(doc)) e.width = ViewWidth(doc) - 2;
    IWIDGET_SetExtent(w, &e);
  }
  int32_t kind = 0;
  IWIDGET_HandleEvent(w, DOXEVT_KIND, 0, &kind);
  WExtent ext{};
  IWIDGET_GetExtent(w, &ext);
  int32_t baseline = 0;
  // A control that names no baseline stands with its bottom edge on the text's baseline. One of
  // height 20 with baseline 15 gets ascent 15 and descent 5.
  if (!IWIDGET_HandleEvent(w, EVT_WDG_GETPROPERTY, DOX_PROP_BASELINE, &baseline))
    baseline = ext.height;
  DoxRun run{};
  run.fit = run.brk = run.wordEnd = static_cast<uint16_t>(len);
  run.width = run.brkWidth = run.wordWidth = static_cast<uint16_t>(std::max(ext.width, 0));
  run.ascent = static_cast<uint16_t>(std::max(baseline, 0));
  run.descent = static_cast<uint16_t>(std::max(ext.height - baseline, 0));
  if (!(doc->dwLayoutFlags & DOX_LAYOUT_DONE) && kind == 8) {
    bool hidden =
        doc->nDisplayCount == 0 || doc->pDisplay[doc->nDisplayCount - 1].top > doc->nViewHeight;
    if (hidden) {
      int32_t counter = 0;
      IWIDGET_HandleEvent(w, DOXEVT_GETCOUNTER, 0, &counter);
      IWIDGET_HandleEvent(w, DOXEVT_SETCOUNTER, 0, static_cast<KivEventParam>(counter + 1));
      ++doc->nLoadsStarted;
    }
  }
  Layout_AddPiece(doc, &run, pos, len, FALSE, focus);
}

void NotifyPlain(DoxDoc* doc, uint32_t code) {
  if (!doc->piViewModel) return;
  ModelEvent ev{code, nullptr, 0};
  IMODEL_Notify(doc->piViewModel, &ev);
}

}  // namespace

// Builds the list and the focus stops anew each time. Controls and hidden elements are stepped
// over whole, text runs are added piece by piece, and other tags change the style stack.
void Dox_Layout(DoxDoc* doc) {
  doc->nDisplayCount = 0;
  doc->nFocusStops = 0;
  DoxStyle stack[DOX_STYLE_DEPTH];
  Dox_BottomStyle(doc, &stack[0]);
  Layout_Begin(doc, &stack[0]);
  int depth = 0;
  int used = static_cast<int>(doc->nUsed);
  // Without a view width or without any font nothing is laid out.
  int pos = (ViewWidth(doc) == 0 || Dox_FontSlot(doc, 0) < 0) ? used : 0;
  const uint8_t* t = doc->pText;
  while (pos < used) {
    // Elements nested deeper than the stack share its last style, while depth keeps counting so
    // that start and end marks still pair up.
    const DoxStyle& style = stack[std::min(depth, DOX_STYLE_DEPTH - 1)];
    uint8_t b = t[pos];
    if (b == DOX_START) {
      int tag = t[pos + 1] - DOX_CODE_BASE;
      if (tag < 0 || tag >= TAG_COUNT) break;
      const HtmlTagProps& props = Html_TagProps(tag);
      if (props.layout & (HTMLLAY_HIDDEN | HTMLLAY_CONTROL)) {
        int end = Dox_ElementEnd(doc, pos);
        if (props.layout & HTMLLAY_CONTROL) PlaceControl(doc, pos, end - pos, tag, style);
        pos = end;
        continue;
      }
      int after = SkipStartTag(doc, pos);
      // An element closed right after its start tag never enters the stack; its end mark is
      // consumed here, so depth stays right.
      if (after < used && t[after] == DOX_END) {
        int font = Dox_FontSlot(doc, style.flags);
        if (tag == TAG_BR) {
          // Ending a pending line is enough for the first break; a second one finds nothing to
          // flush and adds one blank line of the font's height.
          if (!Layout_BlockGap(doc, 0)) Layout_Advance(doc, doc->fonts[font].height);
        } else if (tag == TAG_HR) {
          Layout_BlockGap(doc, 0);
          Layout_Rule(doc, pos, after + 1 - pos);
          Layout_BlockGap(doc, 0);
        }
        pos = after + 1;
        continue;
      }
      ++depth;
      if (tag == TAG_BODY) {
        doc->rgbBackground = Html_AttrColor(t + pos, ATTR_BGCOLOR, 0xFFFFFF00u);
        doc->rgbLink = Html_AttrColor(t + pos, ATTR_LINK, 0xFF000000u);
      }
      if (depth < DOX_STYLE_DEPTH) {
        Dox_PushStyle(doc, &stack[depth - 1], pos, &stack[depth]);
        // Comes before the new style is set, so the pending line is placed with the outer margins
        // and alignment.
        Layout_BlockGap(doc, stack[depth].gap);
        Layout_SetStyle(doc, &stack[depth]);
      }
      pos = after;
      continue;
    }
    if (b == DOX_END) {
      if (depth > 0) {
        --depth;
        // Mirrors the test at the start tag, so only elements that pushed a style give their gap
        // again below and restore the outer style.
        if (depth < DOX_STYLE_DEPTH - 1) {
          Layout_BlockGap(doc, stack[depth + 1].gap);
          Layout_SetStyle(doc, &stack[depth]);
        }
      }
      ++pos;
      continue;
    }
    if (b == DOX_CONTENT) {
      ++pos;
      continue;
    }
    if (b == 10) {
      int font = Dox_FontSlot(doc, style.flags);
      if (!Layout_BlockGap(doc, 0)) Layout_Advance(doc, doc->fonts[font].height);
      ++pos;
      continue;
    }
    // The run ends before the next byte from 1 to 10, which covers structure marks and the
    // newline. Its first byte is always included, so the walk cannot stall on it.
    int end = pos + 1;
    while (end < used && !(t[end] >= 1 && t[end] <= 10)) ++end;
    int len = end - pos;
    DoxRun run;
    Layout_MeasureRun(doc, t + pos, len, doc->line.avail - doc->line.used, &style, &run);
    // Adds the bytes placed: after 6 of 8 the next pass measures the last 2, and after 0 the same
    // text is measured against the new line.
    pos += Layout_AddPiece(doc, &run, pos, len, TRUE, (style.flags & DOXSTYLE_LINK) != 0);
  }
  Layout_Flush(doc, -1, FALSE);
  // The scroll event is sent only when the height has changed.
  if (doc->line.nextTop != doc->nDocHeight) {
    doc->nDocHeight = doc->line.nextTop;
    Dox_SendScrollEvent(doc);
  }
  Dox_MarkDirty(doc, DOX_DIRTY_FOCUS);
  if (doc->dwLayoutFlags & DOX_LAYOUT_NOTIFY_LOADS) {
    // Cleared before the two notifications, so a layout started by a listener does not send them
    // again.
    doc->dwLayoutFlags &= ~DOX_LAYOUT_NOTIFY_LOADS;
    NotifyPlain(doc, DOXEVT_LOADS_BEGIN);
    NotifyPlain(doc, DOXEVT_LOADS_END);
  }
  doc->dwLayoutFlags |= DOX_LAYOUT_DONE;
}
