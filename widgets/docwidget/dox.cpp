// The document store: the document block and its queries, iteration, charset hookup, text
// conversion, resources and the dirty-bit scheduler.
#include "dox.h"

#include "DoxLayout.h"
#include "DoxView.h"
#include "FormControl.h"
#include "HtmlTables.h"
#include "KitObject.h"
#include "KivDisplay.h"
#include "KivHelper.h"
#include "KivUrl.h"

namespace {

// Text and attribute values must never contain a byte from this range, because every token walk
// below stops on the first one it meets.
inline bool IsStructure(uint8_t b) { return b >= DOX_START && b <= DOX_CONTENT; }

// Each node is unlinked before its image is released, so the list head never points at a node that
// is being torn down.
void FreeImages(DoxDoc* doc) {
  while (doc->pImages) {
    DoxImageNode* n = doc->pImages;
    doc->pImages = n->pNext;
    RELEASEIF(n->piImage);
    FREE(n);
  }
}

// The container interface of the record, towards its control widgets.
uint32_t Container_AddRef(IContainer*) { return 1; }
// The container is part of the document record and has no count of its own; its lifetime is that
// of the document, whatever a control adds or releases.
uint32_t Container_Release(IContainer*) { return 1; }
int Container_QueryInterface(IContainer* po, KivClsId id, void** ppo) {
  if (id == KIVIID_IQI || id == KIVIID_CONTAINER) {
    *ppo = po;
    return 0;
  }
  *ppo = nullptr;
  return 3;
}
// This cast and the one in Dox_Container hold only while the container's vtable pointer stays at
// the very start of DoxDoc.
inline DoxDoc* DocOf(IContainer* po) { return reinterpret_cast<DoxDoc*>(po); }
// Returns the reference obtained from the owner, so a caller must release a non-null result. Null
// when there is no owner or the owner has no parent.
IContainer* OwnerParent(DoxDoc* doc) {
  auto* owner = static_cast<IWidget*>(doc->pOwner);
  IContainer* parent = nullptr;
  if (owner) IWIDGET_GetParent(owner, &parent);
  return parent;
}
// A control asks for a redraw: the whole owner is invalidated in its own parent.
void Container_Invalidate(IContainer* po, IWidget*, const KivRect*, uint32_t) {
  DoxDoc* doc = DocOf(po);
  if (IContainer* parent = OwnerParent(doc)) {
    ICONTAINER_Invalidate(parent, static_cast<IWidget*>(doc->pOwner), nullptr, 0);
    ICONTAINER_Release(parent);
  }
}
// The owner is located in its parent; a control's own place inside the owner is the display
// entry of its element: its x and its line top on the view. 1 when the control has no entry.
int Container_Locate(IContainer* po, IWidget* control, IContainer** ppRoot, KivRect* prc) {
  DoxDoc* doc = DocOf(po);
  if (IContainer* parent = OwnerParent(doc)) {
    ICONTAINER_Locate(parent, static_cast<IWidget*>(doc->pOwner), ppRoot, prc);
    ICONTAINER_Release(parent);
  }
  // A missing control table or lookup function gives -1, which keeps the loop from running and
  // ends in the result 1.
  int pos =
      doc->pControls && doc->pControls->positionOf ? doc->pControls->positionOf(doc, control) : -1;
  for (int i = 0; pos >= 0 && i < doc->nDisplayCount; ++i) {
    const DoxEntry& e = doc->pDisplay[i];
    if (e.pos != pos) continue;
    if (prc) {
      // Only x and y are replaced. lineTop counts from the top of the document, so a line at 120
      // with a scroll of 100 lies at y 20.
      prc->x = static_cast<int16_t>(DoxEntry_X(e));
      prc->y = static_cast<int16_t>(e.lineTop - doc->nScroll);
    }
    return 0;
  }
  return 1;
}

}  // namespace

// Allocates or resizes the text block. It has one sentinel byte before pText and one after the
// last item, so a size of 100 leaves a capacity of 98 and the minimum of 2 leaves 0. The block may
// move, so raw pointers into the text do not survive this call.
int Dox_Resize(DoxDoc* doc, uint32_t size, boolean initialise) {
  if (size < 2) size = 2;
  // The allocation starts at the leading sentinel, one byte before pText. On the first call there
  // is no block and null is passed.
  uint8_t* block = doc->pText ? doc->pText - 1 : nullptr;
  auto* p = static_cast<uint8_t*>(KIV_HELPER()->Realloc(block, size));
  // No field has been changed yet, so a failure leaves the document's pointer, capacity and length
  // as they were.
  if (!p) return 2;
  MARKALLOC(p, "dox", __LINE__);
  doc->pText = p + 1;
  doc->nCapacity = size - 2;
  if (doc->nUsed > doc->nCapacity) doc->nUsed = doc->nCapacity;
  // The leading sentinel is written just once, here; later resizes carry it along with the
  // contents. Dox_PrevToken depends on it to stop.
  if (initialise) {
    p[0] = DOX_START;
    doc->pText[0] = DOX_END;
  }
  // Keep the sentinel after the last item wherever the used length now ends.
  doc->pText[doc->nUsed] = DOX_END;
  return 0;
}

// Adds the two sentinel bytes back, so the result is the size that Dox_Resize was given.
int Dox_GetBufferSize(const DoxDoc* doc) { return static_cast<int>(doc->nCapacity + 2); }

int Dox_SetBufferSize(DoxDoc* doc, uint32_t size) {
  if (size > DOX_MAX_BUFSIZE) size = DOX_MAX_BUFSIZE;
  uint32_t before = doc->nUsed;
  int r = Dox_Resize(doc, size, FALSE);
  if (r || doc->nUsed == before) return r;
  // The document was cut: nothing laid out past its new end may be read any more.
  int keep = 0;
  while (keep < doc->nDisplayCount && doc->pDisplay[keep].pos < doc->nUsed) ++keep;
  // The count stops at the first entry past the cut, which is right only while the entries are in
  // ascending position; the focus stops below rely on the same order.
  doc->nDisplayCount = keep;
  keep = 0;
  while (keep < doc->nFocusStops && doc->focusStops[keep].pos < doc->nUsed) ++keep;
  doc->nFocusStops = keep;
  Dox_MarkDirty(doc, DOX_DIRTY_LAYOUT);
  return 0;
}

// The record must be zeroed beforehand: Dox_Resize, Dox_LoadFonts and Dox_Free all read its
// pointers to decide what already exists. Once the text block exists, a failure that ends the
// set-up goes through Dox_Free, which also drops the references taken on the shell and the view
// model.
int Dox_Init(DoxDoc* doc, IShell* piShell, IModel* piViewModel, void* pOwner) {
  int r = Dox_Resize(doc, DOX_DEFAULT_BUFSIZE, TRUE);
  if (r) return r;
  // The recorded size is half the bytes allocated, and it is the figure Dox_GetScratch reports.
  doc->nScratchSize = DOX_SCRATCH_BYTES / 2;
  doc->pScratch = static_cast<uint8_t*>(MALLOC(DOX_SCRATCH_BYTES));
  if (!doc->pScratch) {
    Dox_Free(doc);
    return 2;
  }
  doc->vtContainer = IContainerVtbl{Container_AddRef, Container_Release, Container_QueryInterface,
                                    Container_Invalidate, Container_Locate};
  doc->pvtContainer = &doc->vtContainer;
  doc->piViewModel = piViewModel;
  if (piViewModel) IMODEL_AddRef(piViewModel);
  doc->piShell = piShell;
  if (piShell) ISHELL_AddRef(piShell);
  doc->pOwner = pOwner;
  doc->pfnLayout = Dox_Layout;
  doc->pfnUpdateFocus = Dox_UpdateFocus;
  doc->bActive = 1;
  doc->nFocusPos = -1;
  doc->nHighlightPos = -1;
  doc->bSimpleFocus = 1;
  doc->nScrollStep = 12;
  doc->dwLayoutFlags &= ~1u;
  doc->nUsed = 0;
  // Zeroed so that without a shell Charset_Init receives encoding 0, which selects no device
  // double-byte kind.
  KivDeviceInfo di{};
  di.wStructSize = sizeof(di);
  if (piShell) ISHELL_GetDeviceInfo(piShell, &di);
  Charset_Init(&doc->conv, di.wEncoding);
  Dox_LoadFonts(doc);  // a missing font does not stop the set-up
  // The indent and the gap derive from font 0, so the fonts must be loaded first. The gap is half
  // the height rounded up: a height of 15 gives 8.
  doc->nIndent = doc->fonts[0].ascent;
  doc->nParaGap = (doc->fonts[0].height + 1) / 2;
  doc->rgbLink = 0xFF000000u;
  doc->rgbText = 7;
  doc->rgbBackground = 0xFFFFFFFFu;
  doc->nScrollFourth = 10;
  Dox_SetContentType(doc, "text/html");
  // Without a shell the set-up still succeeds, but there is no URL helper and no display;
  // Dox_ResolveUrl then returns 0.
  if (piShell) {
    void* url = nullptr;
    r = ISHELL_CreateInstance(piShell, KIVCLSID_URLUTIL, &url);
    doc->piUrl = r ? nullptr : url;
    if (!r) {
      void* display = nullptr;
      r = ISHELL_CreateInstance(piShell, KIVCLSID_DISPLAY, &display);
      doc->piDisplay = r ? nullptr : display;
    }
    if (r) {
      Dox_Free(doc);
      return r;
    }
  }
  return 0;
}

// Fills only the empty slots, then measures each font again, so it serves both the set-up and
// Dox_SetFont. A slot whose class cannot be created falls back to the normal font; if that fails
// too, the function returns at once and later slots are left untouched.
int Dox_LoadFonts(DoxDoc* doc) {
  static constexpr KivClsId kClasses[4] = {KIVCLSID_FONTSYSNORMAL, KIVCLSID_FONTSYSBOLD,
                                           KIVCLSID_FONTSYSLARGE, KIVCLSID_FONTSYSLARGE};
  for (int i = 0; i < 4; ++i) {
    DoxFont& f = doc->fonts[i];
    if (!f.piFont) {
      if (!doc->piShell) return 14;
      int r = ISHELL_CreateInstance(doc->piShell, kClasses[i], &f.piFont);
      if (r || !f.piFont)
        r = ISHELL_CreateInstance(doc->piShell, KIVCLSID_FONTSYSNORMAL, &f.piFont);
      // A creation that reports success but yields no font still counts as a failure, with code 1.
      if (r || !f.piFont) {
        f.piFont = nullptr;
        return r ? r : 1;
      }
    }
    KivFontInfo info{};
    IFONT_GetInfo(f.piFont, &info, sizeof(info));
    f.ascent = info.nAscent;
    f.descent = info.nDescent;
    f.height = f.ascent + f.descent;
    static const KivWChar kBlank[] = {0x20, 0};
    int fits = 0, width = 0;
    IFONT_MeasureText(f.piFont, kBlank, 1, 999, &fits, &width);
    f.blankWidth = width;
  }
  return 0;
}

int Dox_SetFont(DoxDoc* doc, int index, IFont* piFont) {
  if (index < 0 || index > 3) return 14;
  // The new font is referenced before the old one is released, so setting the font that is already
  // in the slot cannot destroy it. A null font empties the slot and Dox_LoadFonts puts the default
  // back.
  if (piFont) IFONT_AddRef(piFont);
  RELEASEIF(doc->fonts[index].piFont);
  doc->fonts[index].piFont = piFont;
  return Dox_LoadFonts(doc);
}

void Dox_Free(DoxDoc* doc) {
  FreeImages(doc);
  RELEASEIF(doc->piShell);
  RELEASEIF(doc->piUrl);
  RELEASEIF(doc->piWeb);
  RELEASEIF(doc->piViewModel);
  RELEASEIF(doc->piDisplay);
  for (DoxFont& f : doc->fonts) RELEASEIF(f.piFont);
  // The block must be freed from its true start, the leading sentinel.
  if (doc->pText) FREE(doc->pText - 1);
  doc->pText = nullptr;
  doc->nCapacity = doc->nUsed = 0;
  FREEIF(doc->pszBaseUrl);
  FREEIF(doc->pScratch);
  FREEIF(doc->pDisplay);
  doc->nDisplayCapacity = doc->nDisplayCount = 0;
  // The text is already gone and nUsed is 0 at this point, so a control table's destroy function
  // must not depend on document bytes.
  if (doc->pControls) doc->pControls->destroy(doc);
  FormTable_Free(doc);
  doc->pControls = nullptr;
  doc->piFocusControl = nullptr;
  Charset_Clear(&doc->conv);
}

void Dox_Clear(DoxDoc* doc) {
  // All bits pending while clearing, so that no dirty callback fires in the middle.
  doc->nDirty = 0x1F;
  Dox_SetFocus(doc, -1);
  Dox_ScrollTo(doc, 0);
  doc->nScroll = 0;
  doc->dwParseFlags = 0;
  doc->nUsed = 0;
  doc->nDocHeight = 0;
  doc->nFocusStops = 0;
  doc->nDisplayCount = 0;
  // Drops the marks collected while clearing, including the one from Dox_SetFocus. Nothing is
  // scheduled by the clearing above, so new content has to be marked for layout separately.
  doc->nDirty = 0;
  FreeImages(doc);
  doc->dwLayoutFlags &= ~6u;
  doc->nLoadsStarted = 0;
  doc->nLoadCount = 0;
  // The end sentinel moves to offset 0; the block itself and its capacity are kept for the next
  // document.
  if (doc->pText) doc->pText[0] = DOX_END;
  if (doc->pControls) doc->pControls->clear(doc);
  doc->piFocusControl = nullptr;
}

IContainer* Dox_Container(DoxDoc* doc) { return reinterpret_cast<IContainer*>(doc); }

int Dox_Length(const DoxDoc* doc) { return static_cast<int>(doc->nUsed); }

// Both sentinels are readable: -1 gives the leading DOX_START and nUsed the closing DOX_END.
// Offsets outside that range give DOX_END.
uint8_t Dox_ByteAt(const DoxDoc* doc, int pos) {
  if (pos < -1 || pos > static_cast<int>(doc->nUsed)) return DOX_END;
  return doc->pText[pos];
}

boolean Dox_AttrEquals(const char* value, const char* literal) {
  return value && literal && STRICMP(value, literal) == 0;
}

// Walks the attributes of the start tag at e. After the DOX_START byte and the tag code come pairs
// of an attribute code and either a zero-terminated value or the single byte DOX_NOVALUE. The
// result points at the value inside the document, possibly at DOX_NOVALUE, and is null when the
// attribute is absent.
const uint8_t* Dox_FindAttr(const uint8_t* e, int attrIndex) {
  if (!e || *e != DOX_START) return nullptr;
  const uint8_t* p = e + 2;
  while (!IsStructure(*p)) {
    uint8_t code = *p++;
    if (code == attrIndex + DOX_CODE_BASE) return p;
    if (*p == DOX_NOVALUE) {
      ++p;
    } else {
      // A value ends at its zero; a structure byte also stops the walk, so a value whose
      // terminator was lost at a full buffer never leads the walk past the document.
      while (*p && !IsStructure(*p)) ++p;
      // Only the zero is stepped over. A structure byte stays in place so that the outer loop sees
      // it and ends.
      if (!*p) ++p;
    }
  }
  return nullptr;
}

// With a default, an absent attribute and one without a value look the same. Without one, the
// caller must test for DOX_NOVALUE itself, as Dox_ResolveUrl does.
const uint8_t* Dox_GetAttr(const uint8_t* e, int attrIndex, const uint8_t* def) {
  const uint8_t* v = Dox_FindAttr(e, attrIndex);
  if (def && (!v || *v == DOX_NOVALUE)) return def;
  return v;
}

// Splits the text into three kinds of token: an end byte, a start tag with its attributes, and a
// run of text. For START, tag code, CONTENT, 'h', 'i', END at offsets 0 to 5, the tokens begin at
// 0, 3 and 5.
const uint8_t* Dox_NextToken(const uint8_t* p, const uint8_t* limit) {
  if (p >= limit) return limit;
  if (*p == DOX_END) return p + 1;
  const uint8_t* q = p + 1;
  while (q < limit && !IsStructure(*q)) ++q;
  // DOX_CONTENT closes the start tag and belongs to its token, so the next token begins with the
  // text behind it.
  if (q < limit && *q == DOX_CONTENT) ++q;
  return q < limit ? q : limit;
}

int Dox_NextTokenOffset(const DoxDoc* doc, int pos) {
  if (pos < 0) pos = 0;
  return static_cast<int>(Dox_NextToken(doc->pText + pos, doc->pText + doc->nUsed) - doc->pText);
}

// The reverse of Dox_NextToken. In that function's example, offset 5 leads back over "hi" to
// CONTENT and gives 3; offset 3 leads back to START and gives 0.
const uint8_t* Dox_PrevToken(const DoxDoc* doc, const uint8_t* p) {
  const uint8_t* start = doc->pText;
  if (p <= start) return start;
  if (p[-1] == DOX_START || p[-1] == DOX_END) return p - 1;
  // Starts two bytes back because p[-1] is already known to be inside the previous token; it may
  // be the CONTENT byte that closes a start tag, which must not stop the walk.
  const uint8_t* q = p - 2;
  while (!IsStructure(*q)) --q;  // the 0x01 sentinel before the document stops the walk
  // The leading sentinel is also a DOX_START but lies before the document; in that case the token
  // is a text run beginning at offset 0.
  if (*q == DOX_START && q >= start) return q;
  return q + 1;
}

int Dox_PrevTokenOffset(const DoxDoc* doc, int pos) {
  if (pos <= 0) return 0;
  return static_cast<int>(Dox_PrevToken(doc, doc->pText + pos) - doc->pText);
}

// Walks backwards from pos. Each end byte opens a closed sibling to be skipped and its start tag
// cancels it, so a start tag met at depth 0 is an ancestor. Ancestors with another tag are passed
// over; the element at pos itself is not considered.
int Dox_FindEnclosing(const DoxDoc* doc, int pos, int tagIndex) {
  int depth = 0;
  while (pos > 0) {
    pos = Dox_PrevTokenOffset(doc, pos);
    uint8_t b = doc->pText[pos];
    if (b == DOX_END) {
      ++depth;
    } else if (b == DOX_START) {
      if (depth > 0)
        --depth;
      else if (doc->pText[pos + 1] == tagIndex + DOX_CODE_BASE)
        return pos;
    }
  }
  return -1;
}

// Returns the offset just past the end byte that matches the start tag at pos, or the document
// length when the element is never closed.
int Dox_ElementEnd(const DoxDoc* doc, int pos) {
  int depth = 0;
  int used = static_cast<int>(doc->nUsed);
  for (int i = pos; i < used; ++i) {
    uint8_t b = doc->pText[i];
    if (b == DOX_START) {
      ++depth;
    } else if (b == DOX_END) {
      if (--depth <= 0) return i + 1;
    }
  }
  return used;
}

int Dox_FindElement(DoxDoc* doc, const char* tagName, int n) {
  int tag = Html_TagIndex(doc, tagName);
  if (tag < 0) return -2;
  int used = static_cast<int>(doc->nUsed);
  // n counts from 0 and is decremented only on a matching tag, since the earlier tests
  // short-circuit. An unknown tag name gives -2, too few matches -1.
  for (int i = 0; i + 1 < used; ++i) {
    if (doc->pText[i] == DOX_START && doc->pText[i + 1] == tag + DOX_CODE_BASE && n-- == 0)
      return i;
  }
  return -1;
}

// Joins the text runs inside the element, leaving out the nested tags. With a buffer the result is
// the number of bytes copied, without the terminator; without one it is the size needed,
// terminator included. For "hi" that is 3 when measuring and 2 with enough room, while a buffer of
// 2 receives only "h" and returns 1.
int Dox_GetText(const DoxDoc* doc, int pos, char* buf, int size) {
  if (pos < 0 || pos >= static_cast<int>(doc->nUsed) || doc->pText[pos] != DOX_START) return -2;
  int end = Dox_ElementEnd(doc, pos);
  int len = 0, copied = 0;
  const uint8_t* limit = doc->pText + end;
  for (const uint8_t* p = Dox_NextToken(doc->pText + pos, limit); p < limit;) {
    const uint8_t* next = Dox_NextToken(p, limit);
    if (!IsStructure(*p)) {
      for (const uint8_t* q = p; q < next && !IsStructure(*q); ++q, ++len) {
        if (buf && size > 0 && copied < size - 1) buf[copied++] = static_cast<char>(*q);
      }
    }
    p = next;
  }
  if (buf && size > 0) {
    buf[copied] = 0;
    return copied;
  }
  return len + 1;
}

// ---- Iteration -------------------------------------------------------------------------------

namespace {
// Position -1 stands on the leading sentinel and has length 1, so the first step lands on offset
// 0. p is recomputed from pos here, but until the next step it is a raw pointer that a resize of
// the buffer can invalidate.
void MeasureToken(DoxIter* it) {
  DoxDoc* doc = it->doc;
  it->p = doc->pText + it->pos;
  it->consumed = 0;
  if (it->pos < 0) {
    it->len = 1;
    return;
  }
  it->len = static_cast<int>(Dox_NextToken(it->p, doc->pText + doc->nUsed) - it->p);
}
}  // namespace

// A negative position covers the whole document, the element at offset 0 included; the offset of a
// start tag limits DoxIter_NextElement to that element.
void DoxIter_Begin(DoxIter* it, DoxDoc* doc, int pos) {
  it->doc = doc;
  it->pos = pos < 0 ? -1 : pos;
  it->depth = 0;
  it->tag = -1;
  MeasureToken(it);
}

boolean DoxIter_Step(DoxIter* it) {
  // A reader that consumed part of a text run goes on from there (the rest of the run is then
  // the current token); one that consumed nothing moves past the whole token.
  int step = it->consumed > 0 ? it->consumed : it->len;
  // A token measured as empty, as at the end of the document, must still advance or the callers'
  // loops would not finish.
  if (step <= 0) step = 1;
  it->pos += step;
  if (it->pos >= static_cast<int>(it->doc->nUsed)) {
    it->pos = static_cast<int>(it->doc->nUsed);
    // p is left on the closing DOX_END, so it can still be read after the iteration has ended.
    it->p = it->doc->pText + it->pos;
    it->len = 0;
    it->consumed = 0;
    return FALSE;
  }
  MeasureToken(it);
  return TRUE;
}

// depth counts the start tags entered and not yet closed. For an element a holding an empty b, the
// first call raises it to 1 and returns b; the second raises it to 2, meets b's end (1) and a's
// end (0), and returns FALSE.
boolean DoxIter_NextElement(DoxIter* it) {
  for (;;) {
    if (*it->p == DOX_START) ++it->depth;  // stepping into (or past) a start tag
    if (!DoxIter_Step(it)) return FALSE;
    while (*it->p == DOX_END) {
      if (--it->depth <= 0) return FALSE;  // the end of the scope
      if (!DoxIter_Step(it)) return FALSE;
    }
    if (*it->p == DOX_START) {
      it->tag = it->p[1] - DOX_CODE_BASE;
      return TRUE;
    }
  }
}

// Moves to the next start tag of any kind, up to the end of the document and without keeping
// depth. TRUE with a null control is normal for tags that are not controls, so callers must test
// the pointer.
boolean DoxIter_NextControl(DoxIter* it, IWidget** ppControl, const char** ppType) {
  *ppControl = nullptr;
  *ppType = nullptr;
  do {
    if (!DoxIter_Step(it)) return FALSE;
  } while (*it->p != DOX_START);
  it->tag = it->p[1] - DOX_CODE_BASE;
  if (!(Html_TagProps(it->tag).layout & HTMLLAY_CONTROL)) return TRUE;
  *ppControl = Dox_GetControl(it->doc, it->pos, TRUE);
  // An input without a type, or with a type that has no value, is reported as "text".
  if (it->tag == TAG_INPUT) {
    static const uint8_t kText[] = "text";
    *ppType = reinterpret_cast<const char*>(Dox_GetAttr(it->p, ATTR_TYPE, kText));
  } else {
    *ppType = it->tag == TAG_TEXTAREA ? "textarea" : "";
  }
  return TRUE;
}

// ---- Controls and focus ----------------------------------------------------------------------

IWidget* Dox_GetControl(DoxDoc* doc, int pos, boolean create) {
  if (pos < 0 || pos >= static_cast<int>(doc->nUsed) || doc->pText[pos] != DOX_START)
    return nullptr;
  return doc->pControls ? doc->pControls->get(doc, pos, create) : nullptr;
}

boolean Dox_BroadcastToControls(DoxDoc* doc, KivEvent evt, uint16_t wp, KivEventParam dwp) {
  boolean any = FALSE;
  DoxIter it{};
  DoxIter_Begin(&it, doc, -1);
  IWidget* control = nullptr;
  const char* type = nullptr;
  while (DoxIter_NextControl(&it, &control, &type)) {
    // The results are combined without stopping, so a control that handles the event does not keep
    // it from the ones after it. Controls that do not exist yet are requested on the way.
    if (control) any |= IWIDGET_HandleEvent(control, evt, wp, dwp) ? TRUE : FALSE;
  }
  return any;
}

void Dox_SetFocus(DoxDoc* doc, int32_t pos) {
  if (pos < 0) pos = -1;
  // Setting the same position again schedules nothing. The move itself is carried out later, when
  // Dox_RunPending reaches the focus bit.
  if (pos == doc->nFocusPos) return;
  doc->nFocusPos = pos;
  Dox_MarkDirty(doc, DOX_DIRTY_FOCUS);
}

int32_t Dox_GetFocus(const DoxDoc* doc) { return doc->nFocusPos; }

// ---- Charset hookup --------------------------------------------------------------------------

void Dox_SetCharsetByName(DoxDoc* doc, const char* name, int len) {
  Charset_Select(&doc->conv, name, len);
}

// Finds name=value in a list separated by semicolons, ignoring the case of the name. In text/html;
// charset="utf-8" the first item has no '=' and is skipped, and the second gives a pointer to
// utf-8 with length 5. The result points into s and is not terminated, so the length must be used.
// A blank before '=' makes the item count as having no value.
const char* Dox_FindParam(const char* s, const char* name, int* pLen) {
  int nameLen = static_cast<int>(STRLEN(name));
  if (pLen) *pLen = 0;
  if (!s) return nullptr;
  while (*s) {
    while (*s && static_cast<uint8_t>(*s) < 0x21) ++s;
    if (!*s) break;
    const char* n = s;
    while (*s && *s != '=' && *s != ';' && static_cast<uint8_t>(*s) > 0x20) ++s;
    int nl = static_cast<int>(s - n);
    const char* v = nullptr;
    int vl = 0;
    if (*s == '=') {
      ++s;
      if (*s == '"') {
        v = ++s;
        while (*s && *s != '"') ++s;
        vl = static_cast<int>(s - v);
        if (*s) ++s;
      } else {
        v = s;
        while (*s && *s != ';' && static_cast<uint8_t>(*s) > 0x20) ++s;
        vl = static_cast<int>(s - v);
      }
    }
    // The lengths must agree as well, so a name that merely begins with the wanted one does not
    // match. A present but empty value returns a non-null pointer with length 0.
    if (nl == nameLen && STRNICMP(n, name, static_cast<size_t>(nameLen)) == 0 && v) {
      if (pLen) *pLen = vl;
      return v;
    }
    while (*s && *s != ';') ++s;
    if (*s) ++s;
  }
  return nullptr;
}

void Dox_SetContentType(DoxDoc* doc, const char* contentType) {
  int len = 0;
  const char* v = Dox_FindParam(contentType, "charset", &len);
  // v is null with length 0 when the content type names no charset.
  Charset_Select(&doc->conv, v, len);
}

// ---- Text conversion -------------------------------------------------------------------------

int Dox_DocToWide(DoxDoc* doc, KivWChar* buf, int size, const uint8_t* bytes, int len, int* pUsed) {
  return Charset_Decode(&doc->conv, buf, size, bytes, len, pUsed);
}
int Dox_DocToWideZ(DoxDoc* doc, KivWChar* buf, int size, const uint8_t* bytes, int len,
                   int* pUsed) {
  return Charset_DecodeZ(&doc->conv, buf, size, bytes, len, pUsed);
}
int Dox_WideToDoc(DoxDoc* doc, uint8_t* buf, int size, const KivWChar* text, int len, int* pUsed) {
  return Charset_Encode(&doc->conv, buf, size, text, len, pUsed);
}
int Dox_WideToDocZ(DoxDoc* doc, uint8_t* buf, int size, const KivWChar* text, int len, int* pUsed) {
  return Charset_EncodeZ(&doc->conv, buf, size, text, len, pUsed);
}

// ---- Resources -------------------------------------------------------------------------------

int Dox_LoadImage(DoxDoc* doc, uint16_t id, void** ppImage) {
  *ppImage = nullptr;
  // Images are loaded once per id and kept in the list until Dox_Clear or Dox_Free. The list holds
  // one reference and each caller receives another, which it must release.
  for (DoxImageNode* n = doc->pImages; n; n = n->pNext) {
    if (n->id == id) {
      IBASE_AddRef(n->piImage);
      *ppImage = n->piImage;
      return 0;
    }
  }
  if (!doc->piShell) return 22;
  char path[40];
  SNPRINTF(path, sizeof(path), "fs:/~0x%x/%s", KIVCLSID_DOCWIDGET, "docwidget.rzx");
  IImage* img = ISHELL_LoadImage(doc->piShell, path, id, 0);
  if (!img) return 22;
  auto* node = static_cast<DoxImageNode*>(MALLOC(sizeof(DoxImageNode)));
  if (!node) {
    // Without a node nothing would own the loaded image, so its only reference is given back here.
    IBASE_Release(img);
    return 2;
  }
  node->id = id;
  node->piImage = img;
  node->pNext = doc->pImages;
  doc->pImages = node;
  IBASE_AddRef(img);
  *ppImage = img;
  return 0;
}

// The buffer is lent, not given: the document frees it, and each user shares the same bytes, so
// contents do not outlast the next use.
uint8_t* Dox_GetScratch(DoxDoc* doc, int* pSize) {
  if (pSize) *pSize = doc->nScratchSize;
  return doc->pScratch;
}

int Dox_GetWebObject(DoxDoc* doc, void** ppWeb) {
  *ppWeb = nullptr;
  // Created on first demand. A failed creation stores null, so the next call tries again.
  if (!doc->piWeb && doc->piShell) {
    void* web = nullptr;
    if (ISHELL_CreateInstance(doc->piShell, KIVCLSID_WEBOBJECT, &web) != 0) web = nullptr;
    doc->piWeb = web;
  }
  if (!doc->piWeb) return 1;
  IBASE_AddRef(doc->piWeb);
  *ppWeb = doc->piWeb;
  return 0;
}

void Dox_SetWebObject(DoxDoc* doc, void* piWeb) {
  // Referenced before the old object is released, so passing the current object is harmless. Null
  // makes Dox_GetWebObject create a new one when next asked.
  if (piWeb) IBASE_AddRef(piWeb);
  RELEASEIF(doc->piWeb);
  doc->piWeb = piWeb;
}

int Dox_SetBaseUrl(DoxDoc* doc, const char* url) {
  char* copy = nullptr;
  if (url) {
    // Copied before the old string is freed, so a failed allocation keeps the old base and url may
    // even be the stored string itself.
    copy = STRDUP(url);
    if (!copy) return 2;
  }
  FREEIF(doc->pszBaseUrl);
  doc->pszBaseUrl = copy;
  return 0;
}

void Dox_AdjustLoadCount(DoxDoc* doc, boolean up) { doc->nLoadCount += up ? 1 : -1; }

// ---- Scheduler -------------------------------------------------------------------------------

uint8_t Dox_MarkDirty(DoxDoc* doc, uint8_t bits) {
  // The callback fires only when a bit is new: with 1 pending, marking 3 fires for the added 2,
  // and marking 1 again does not. Inside an update the bits are merely recorded.
  if (bits & ~doc->nDirty) {
    doc->nDirty |= bits;
    if (!doc->bInUpdate && doc->pfnDirty) doc->pfnDirty(doc->pDirtyData);
  }
  return doc->nDirty;
}

void Dox_SetDirtyCallback(DoxDoc* doc, PFNDOXDIRTY pfn, void* pData) {
  doc->pfnDirty = pfn;
  doc->pDirtyData = pData;
  // Work marked before a callback was installed would otherwise go unannounced.
  if (doc->nDirty && pfn) pfn(pData);
}

void Dox_AddParseFlags(DoxDoc* doc, uint32_t bits) { doc->dwParseFlags |= bits; }

// Runs one piece of work per call, lowest bit first: pending 6 gives bit 2 and leaves 4. A bit
// without a work function is just cleared. The result is what remains, so callers repeat until it
// is 0.
uint8_t Dox_RunPending(DoxDoc* doc) {
  uint8_t bit = doc->nDirty & static_cast<uint8_t>(-doc->nDirty);
  // Cleared before the work runs, so that the work can mark the same bit again without losing it.
  doc->nDirty &= static_cast<uint8_t>(~bit);
  PFNDOXWORK work = bit == DOX_DIRTY_LAYOUT  ? doc->pfnLayout
                    : bit == DOX_DIRTY_FOCUS ? doc->pfnUpdateFocus
                                             : nullptr;
  if (work) {
    // Bits marked by the work itself only accumulate: the caller loops until none is left.
    uint8_t wasInUpdate = doc->bInUpdate;
    doc->bInUpdate = 1;
    work(doc);
    // The former value is restored rather than 0, so a nested call does not end the outer update
    // early.
    doc->bInUpdate = wasInUpdate;
  }
  return doc->nDirty;
}

// The base is the nearest suitable base element, else the stored base URL, else an empty string.
// Base elements whose href is missing, unparsable or without a scheme are passed over and the
// search goes on towards the start.
int Dox_ResolveUrl(DoxDoc* doc, int pos, const char* rel, char* buf, int size) {
  auto* url = static_cast<IUrlUtil*>(doc->piUrl);
  if (!url) return 0;
  const char* base = doc->pszBaseUrl;
  // The nearest base element before the element whose href names a scheme replaces the base.
  if (pos > static_cast<int>(doc->nUsed)) pos = static_cast<int>(doc->nUsed);
  for (int p = pos; p >= 0; p = p > 0 ? Dox_PrevTokenOffset(doc, p) : -1) {
    if (p < static_cast<int>(doc->nUsed) && doc->pText[p] == DOX_START &&
        doc->pText[p + 1] == TAG_BASE + DOX_CODE_BASE) {
      const uint8_t* href = Dox_GetAttr(doc->pText + p, ATTR_HREF, nullptr);
      KivUrlParts parts{};
      if (href && *href != DOX_NOVALUE &&
          IURLUTIL_ParseUrl(url, reinterpret_cast<const char*>(href), &parts) == 0 &&
          parts.pcSchm != parts.pcSchmEnd) {
        // This points into the document text, so the text must not change before the URL is built
        // below.
        base = reinterpret_cast<const char*>(href);
        break;
      }
    }
    if (p == 0) break;
  }
  return IURLUTIL_MakeUrl(url, base ? base : "", rel, buf, size);
}

// ---- Property accessors ----------------------------------------------------------------------

KivColor Dox_GetLinkColor(const DoxDoc* doc) { return doc->rgbLink; }
void Dox_SetLinkColor(DoxDoc* doc, KivColor c) {
  doc->rgbLink = c;
  // Dox_RunPending has no work for the colour bit; marking it serves to notify the owner through
  // the dirty callback.
  Dox_MarkDirty(doc, DOX_DIRTY_COLORS);
}
KivColor Dox_GetBackground(const DoxDoc* doc) { return doc->rgbBackground; }
void Dox_SetBackground(DoxDoc* doc, KivColor c) {
  doc->rgbBackground = c;
  Dox_MarkDirty(doc, DOX_DIRTY_COLORS);
}
boolean Dox_GetActive(const DoxDoc* doc) { return doc->bActive; }
void Dox_SetActive(DoxDoc* doc, boolean active) {
  // Reduced to 0 or 1 first, so that another non-zero value does not look like a change.
  active = active ? 1 : 0;
  if (doc->bActive == active) return;
  doc->bActive = active;
  Dox_MarkDirty(doc, DOX_DIRTY_FOCUS);
}
boolean Dox_GetSimpleFocus(const DoxDoc* doc) { return doc->bSimpleFocus; }
void Dox_SetSimpleFocus(DoxDoc* doc, boolean simple) { doc->bSimpleFocus = simple ? 1 : 0; }
int32_t Dox_GetIndent(const DoxDoc* doc) { return doc->nIndent; }
// Only stored, without a dirty bit, as are the paragraph gap and the image options; a caller that
// needs a new layout must mark it.
void Dox_SetIndent(DoxDoc* doc, int32_t indent) { doc->nIndent = indent; }
int32_t Dox_GetParagraphGap(const DoxDoc* doc) { return doc->nParaGap; }
void Dox_SetParagraphGap(DoxDoc* doc, int32_t gap) { doc->nParaGap = gap; }
uint32_t Dox_GetImageOptions(const DoxDoc* doc) { return doc->dwImageOptions; }
void Dox_SetImageOptions(DoxDoc* doc, uint32_t options) { doc->dwImageOptions = options; }
