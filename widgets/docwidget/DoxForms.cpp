// Form state, submission and reset over the control widgets of a document store.
#include "DoxForms.h"

#include "DoxLayout.h"
#include "DoxView.h"
#include "HtmlTables.h"
#include "KitObject.h"
#include "KivHelper.h"
#include "KivUrl.h"
#include "ModelBase.h"
#include "wutil.h"

namespace {

// Converts the state of a document's controls to strings and back. Saving writes one record per
// control behind the scroll position, and restoring matches those records to controls again.
// Submission walks one form, gathers its pairs into an encoded query and sends it as a model
// event, while reset clears the form's fields and ticks. Controls start the last two through
// Dox_ControlNotify, which finds the control's position first. Text is gathered in Buf objects,
// whose failure flag is tested before a result is used.
constexpr int kNameMax = 99;

// A growable byte buffer; `failed` stays set after the first allocation failure.
struct Buf {
  void* p = nullptr;
  uint32_t cap = 0;
  uint32_t used = 0;
  uint32_t step = 20;
  bool failed = false;
  // Frees the buffer on every return path. A Buf must not be copied, since both copies would free
  // the same block.
  ~Buf() { FREEIF(p); }
  char* str() { return static_cast<char*>(p); }
  // Does nothing after a failure, so a long chain of appends needs one check at its end.
  void Add(const void* data, uint32_t n) {
    if (!failed && WUtil_Append(&p, &cap, &used, data, n, step) != 0) failed = true;
  }
  void AddText(const char* s) { Add(s, static_cast<uint32_t>(STRLEN(s))); }
  void AddByte(char c) { Add(&c, 1); }
  // Guarantees capacity without changing used; callers that write straight into the buffer handle
  // used themselves.
  bool Reserve(uint32_t n) {
    if (!failed && WUtil_EnsureCapacity(&p, &cap, 0, n, 0) != 0) failed = true;
    return !failed;
  }
  char Last() const { return used ? static_cast<const char*>(p)[used - 1] : 0; }
};

bool Is(const char* type, const char* what) { return type && STRICMP(type, what) == 0; }
bool IsTextType(const char* t) { return Is(t, "text") || Is(t, "password"); }
bool IsTickType(const char* t) { return Is(t, "radio") || Is(t, "checkbox"); }

// An attribute of the element at pos copied (at most max bytes) into out; "" when missing.
void AttrText(const DoxDoc* doc, int pos, int attr, char* out, int max) {
  const uint8_t* v = Dox_FindAttr(doc->pText + pos, attr);
  int n = 0;
  if (v && *v != DOX_NOVALUE)
    while (n < max && v[n]) out[n] = static_cast<char>(v[n]), ++n;
  out[n] = 0;
}

// Points into the document text instead of copying, so the result holds only while that text stays
// unchanged. A missing attribute and one without a value both give "".
const char* AttrPtr(const DoxDoc* doc, int pos, int attr) {
  const uint8_t* v = Dox_FindAttr(doc->pText + pos, attr);
  return (v && *v != DOX_NOVALUE) ? reinterpret_cast<const char*>(v) : "";
}

// The type of a control element as the iteration reports it.
const char* ControlType(const DoxDoc* doc, int pos) {
  int tag = doc->pText[pos + 1] - DOX_CODE_BASE;
  if (tag == TAG_INPUT) {
    static const uint8_t kText[] = "text";
    // An INPUT without a TYPE attribute counts as a text field.
    return reinterpret_cast<const char*>(Dox_GetAttr(doc->pText + pos, ATTR_TYPE, kText));
  }
  return tag == TAG_TEXTAREA ? "textarea" : "";
}

// The callers release the model they get from here with IMODEL_Release.
IValueModel* ValueModelOf(IWidget* w) {
  IModel* m = nullptr;
  if (IWIDGET_GetModel(w, KIVIID_VALUEMODEL, &m) != 0) return nullptr;
  return reinterpret_cast<IValueModel*>(m);
}

// 1 ticked, 0 not, -1 without a value model.
int TickState(IWidget* w) {
  IValueModel* vm = ValueModelOf(w);
  if (!vm) return -1;
  int len = 0;
  // The tick is carried in the value pointer itself: non-null means ticked, and SetTick stores 1
  // or 0 the same way.
  int on = vm->pvt->GetValue(vm, &len) ? 1 : 0;
  IMODEL_Release(vm);
  return on;
}

void SetTick(IWidget* w, bool on) {
  IValueModel* vm = ValueModelOf(w);
  if (!vm) return;
  vm->pvt->SetValue(vm, reinterpret_cast<void*>(static_cast<uintptr_t>(on ? 1 : 0)), 0, nullptr);
  IMODEL_Release(vm);
}

// The control's current value into val (zero-terminated); false when it does not answer.
bool ControlValue(IWidget* w, Buf& val) {
  int32_t len = 0;
  // The first call, with size 0, asks for the length; the second one below copies the value.
  if (!IWIDGET_HandleEvent(w, DOXEVT_VALUE, 0, &len)) return false;
  val.used = 0;
  if (!val.Reserve(static_cast<uint32_t>(len > 0 ? len : 1))) return false;
  // Leaves an empty string if the second call writes nothing. Reserve asked for at least one byte,
  // so this write fits even for length 0.
  val.str()[0] = 0;
  // The size travels in a 16-bit parameter, so a larger capacity is reported as 0xFFFF instead of
  // wrapping to a small number.
  IWIDGET_HandleEvent(w, DOXEVT_VALUE, static_cast<uint16_t>(val.cap > 0xFFFF ? 0xFFFF : val.cap),
                      val.p);
  return true;
}

// Appends text URL-encoded by the document's URL utility.
void AppendEncoded(DoxDoc* doc, Buf& out, Buf& enc, const char* text) {
  auto* url = static_cast<IUrlUtil*>(doc->piUrl);
  int n = static_cast<int>(STRLEN(text));
  // Nothing is appended for an empty value, which leaves the pair as "name=".
  if (!url || n == 0) return;
  // Measured with room for every byte escaped, so no value is cut.
  int srcLen = n, size = 3 * n;
  // A NULL target makes this a measuring call; size goes in as the upper bound, 9 for a three-byte
  // text, and is used afterwards as the length needed.
  if (IURLUTIL_UrlEncode(url, text, &srcLen, nullptr, &size) != 0) return;
  enc.used = 0;
  if (!enc.Reserve(static_cast<uint32_t>(size + 1))) {
    out.failed = true;
    return;
  }
  // Both lengths are passed by address, so they are set afresh for the second call.
  srcLen = n;
  int room = size + 1;
  IURLUTIL_UrlEncode(url, text, &srcLen, enc.str(), &room);
  out.Add(enc.p, static_cast<uint32_t>(room));
}

// In the state string 1 starts a record, 2 opens a field and 3 closes it.
bool IsStructureByte(char c) { return c >= 1 && c <= 3; }

}  // namespace

// ---- Saving and restoring --------------------------------------------------------------------

int Dox_SaveForms(DoxDoc* doc, char* buf, int size) {
  // The string is the scroll position, then per control a record of name, value, tick and type,
  // then a zero. With scroll 40 and a text field q holding "hi", that is "40", a record of 17
  // bytes (1 start byte, then fields of 3, 4, 3 and 6) and the zero, so 20 is returned. Passing
  // NULL for buf just measures.
  char prefix[16];
  int prefixLen = SNPRINTF(prefix, sizeof prefix, "%d", doc->nScroll);
  Buf recs, val;
  recs.step = 100;
  DoxIter it{};
  DoxIter_Begin(&it, doc, -1);
  IWidget* w = nullptr;
  const char* type = nullptr;
  while (!recs.failed && !val.failed && DoxIter_NextControl(&it, &w, &type)) {
    // Other controls, such as submit buttons and text areas, get no record.
    if (!w || !(IsTextType(type) || IsTickType(type))) continue;
    char name[kNameMax + 1];
    AttrText(doc, it.pos, ATTR_NAME, name, kNameMax);
    recs.AddByte(1);
    recs.AddByte(2);
    recs.AddText(name);
    recs.AddByte(3);
    recs.AddByte(2);
    if (Is(type, "text")) {
      // Bytes 0x01-0x03 would be read as record structure: they are dropped.
      if (ControlValue(w, val))
        for (const char* p = val.str(); *p; ++p)
          if (!IsStructureByte(*p)) recs.AddByte(*p);
    } else if (IsTickType(type)) {
      char v[kNameMax + 1];
      // The VALUE attribute tells radio buttons of one name apart when the state is restored.
      AttrText(doc, it.pos, ATTR_VALUE, v, kNameMax);
      recs.AddText(v);
    }  // a password is saved empty: the state string is kept by clients in clear
    recs.AddByte(3);
    recs.AddByte(2);
    if (IsTextType(type)) {
      recs.AddByte('0');
    } else {
      int on = TickState(w);
      // Without a value model the tick field stays empty, and restoring then leaves the tick
      // alone.
      if (on >= 0) recs.AddByte(on ? '1' : '2');
    }
    recs.AddByte(3);
    recs.AddByte(2);
    recs.AddText(type);
    recs.AddByte(3);
  }
  // The terminator is part of recs.used, so the returned length includes it.
  recs.AddByte(0);
  int total = prefixLen + static_cast<int>(recs.used);
  if (buf && !recs.failed && !val.failed && size >= total) {
    MEMMOVE(buf, prefix, static_cast<size_t>(prefixLen));
    MEMMOVE(buf + prefixLen, recs.p, recs.used);
  }
  return total;
}

namespace {

// A slice of the state string, not zero-terminated, so it can be read only together with len.
struct Field {
  const char* p;
  int len;
};

// Reads the record that starts at the 0x01 at p: up to four fields; answers the next record
// start (the next 0x01) or the terminating zero.
const char* ReadRecord(const char* p, Field f[4]) {
  // Fields that the record lacks stay empty, so comparing them later is still defined.
  for (int i = 0; i < 4; ++i) f[i] = Field{"", 0};
  int cur = 0;
  const char* start = nullptr;
  for (++p; *p && *p != 1; ++p) {
    if (*p == 2) {
      start = p + 1;
    } else if (*p == 3) {
      if (cur < 4 && start) f[cur] = Field{start, static_cast<int>(p - start)};
      // Counting goes on past the fourth field, but further fields are not stored.
      ++cur;
      start = nullptr;
    }
  }
  return p;
}

bool FieldIs(const Field& f, const char* s, bool fold) {
  int n = static_cast<int>(STRLEN(s));
  // The lengths must agree first, so "ab" does not match a field holding "abc".
  if (n != f.len) return false;
  return fold ? STRNICMP(f.p, s, static_cast<size_t>(n)) == 0
              : MEMCMP(f.p, s, static_cast<size_t>(n)) == 0;
}

}  // namespace

// Each control scans the records from the start and takes the first unused one with its name and
// type. Two text fields both named q therefore get the first and the second q record, in document
// order.
int Dox_RestoreForms(DoxDoc* doc, const char* state) {
  if (!state) return 0;
  const char* first = state;
  while (*first && !IsStructureByte(*first)) ++first;
  int records = 0;
  for (const char* p = first; *p; ++p)
    if (*p == 1) ++records;
  // One mark per record: a record applied to one control is not applied to the next.
  auto* used = static_cast<uint8_t*>(records ? MALLOC(static_cast<uint32_t>(records)) : nullptr);
  // With no records, or no memory for the marks, the controls are left as they are, but the scroll
  // position is still applied.
  if (used) {
    DoxIter it{};
    DoxIter_Begin(&it, doc, -1);
    IWidget* w = nullptr;
    const char* type = nullptr;
    while (DoxIter_NextControl(&it, &w, &type)) {
      if (!w || !(IsTextType(type) || IsTickType(type))) continue;
      char name[kNameMax + 1], value[kNameMax + 1];
      AttrText(doc, it.pos, ATTR_NAME, name, kNameMax);
      if (!name[0]) continue;
      if (IsTickType(type)) AttrText(doc, it.pos, ATTR_VALUE, value, kNameMax);
      const char* p = first;
      // r counts the 0x01 bytes passed, so used[r] means the same record in every control's scan.
      for (int r = 0; *p; ++r) {
        while (*p && *p != 1) ++p;
        if (!*p) break;
        Field f[4];
        const char* next = ReadRecord(p, f);
        // Moved on before the tests below, since their continue would otherwise read the same
        // record again without end.
        p = next;
        if (used[r] || !FieldIs(f[0], name, false) || !FieldIs(f[3], type, true)) continue;
        if (IsTextType(type)) {
          // The field ends in a 0x03 inside the state string, so the control gets a terminated
          // copy.
          auto* text = static_cast<char*>(MALLOC(static_cast<uint32_t>(f[1].len + 1)));
          if (!text) continue;
          MEMMOVE(text, f[1].p, static_cast<size_t>(f[1].len));
          text[f[1].len] = 0;
          IWIDGET_HandleEvent(w, DOXEVT_SETTEXT, 0, text);
          FREE(text);
        } else {
          if (!FieldIs(f[1], value, false)) continue;
          // Any other tick field changes nothing, yet the record still counts as used.
          if (FieldIs(f[2], "1", false))
            SetTick(w, true);
          else if (FieldIs(f[2], "2", false))
            SetTick(w, false);
        }
        used[r] = 1;
        break;
      }
    }
    FREE(used);
  }
  // ATOI stops at the first record byte, so "40" followed by records gives 40.
  return Dox_ScrollTo(doc, ATOI(state));
}

// ---- Reset and submission --------------------------------------------------------------------

namespace {

// Accepts the form's own position as well as one inside it. The bounds are checked before the two
// bytes are read, and callers take a negative result as no form.
int FormOf(const DoxDoc* doc, int pos) {
  if (pos >= 0 && pos + 1 < static_cast<int>(doc->nUsed) && doc->pText[pos] == DOX_START &&
      doc->pText[pos + 1] == TAG_FORM + DOX_CODE_BASE)
    return pos;
  return Dox_FindEnclosing(doc, pos, TAG_FORM);
}

}  // namespace

void Dox_ResetForm(DoxDoc* doc, int pos) {
  int form = FormOf(doc, pos);
  if (form < 0) return;
  DoxIter it{};
  DoxIter_Begin(&it, doc, form);
  while (DoxIter_NextElement(&it)) {
    if (!(Html_TagProps(it.tag).layout & HTMLLAY_CONTROL)) continue;
    IWidget* w = Dox_GetControl(doc, it.pos, FALSE);
    if (!w) continue;
    const char* type = ControlType(doc, it.pos);
    // A reset clears the form whatever its attributes say: every text field ends empty (after
    // the control's own reset has put its VALUE back) and every box unticked.
    if (IsTextType(type)) {
      IWIDGET_HandleEvent(w, DOXEVT_RESET, 0, 0);
      // A writable array, because the event parameter is not a pointer to const.
      static char kEmpty[] = "";
      IWIDGET_HandleEvent(w, DOXEVT_SETTEXT, 0, kEmpty);
    } else if (IsTickType(type)) {
      IWIDGET_HandleEvent(w, DOXEVT_RESET, 0, 0);
      // Comes after the control's own reset, so a tick put back by that reset does not survive.
      SetTick(w, false);
    }
  }
}

// A text field q holding "hi" and a hidden input lang with value "en" collect as "q=hi&lang=en&",
// and the last "&" is cut. With GET and a resolved action, the query is joined to the URL;
// otherwise the event carries the two separately. A failure on the way sends no event.
void Dox_SubmitForm(DoxDoc* doc, int pos) {
  int form = FormOf(doc, pos);
  if (form < 0) return;
  Buf query, val, enc;
  query.step = 20;
  bool error = false;
  DoxIter it{};
  DoxIter_Begin(&it, doc, form);
  while (!error && !query.failed && DoxIter_NextElement(&it)) {
    int e = it.pos;
    bool control = (Html_TagProps(it.tag).layout & HTMLLAY_CONTROL) != 0;
    IWidget* w = control ? Dox_GetControl(doc, e, TRUE) : nullptr;
    const char* type = control ? ControlType(doc, e) : "";
    if (w) {
      // Of several submit buttons, just the one that was pressed adds its pair.
      if (Is(type, "submit") && e != pos) continue;
      bool pairs = IsTextType(type) || Is(type, "submit") || IsTickType(type);
      // Compared with 0 on purpose: a box without a value model answers -1 and is still sent.
      if (pairs && IsTickType(type) && TickState(w) == 0) continue;
      if (pairs) {
        char name[kNameMax + 1];
        AttrText(doc, e, ATTR_NAME, name, kNameMax);
        if (!name[0]) {
          // One control without a NAME gives up the whole submission.
          error = true;
          break;
        }
        query.AddText(name);
        query.AddByte('=');
        if (ControlValue(w, val)) AppendEncoded(doc, query, enc, val.str());
        if (val.failed) query.failed = true;
      }
    } else if (it.tag == TAG_INPUT && Is(type, "hidden")) {
      char name[kNameMax + 1];
      AttrText(doc, e, ATTR_NAME, name, kNameMax);
      if (!name[0]) {
        error = true;
        break;
      }
      query.AddText(name);
      query.AddByte('=');
      AppendEncoded(doc, query, enc, AttrPtr(doc, e, ATTR_VALUE));
    } else if (it.tag == TAG_A && e == pos) {
      // Only the activated "x-submit:" link adds its pair, encoded like every other pair.
      const char* href = AttrPtr(doc, e, ATTR_HREF);
      const char* eq = STRNCMP(href, "x-submit:", 9) == 0 ? STRCHR(href + 9, '=') : nullptr;
      // "x-submit:cmd=go" gives the name "cmd" and the value "go"; a link without "=" adds
      // nothing.
      if (eq) {
        int n = static_cast<int>(eq - (href + 9));
        auto* name = static_cast<char*>(MALLOC(static_cast<uint32_t>(n + 1)));
        if (!name) {
          query.failed = true;
          break;
        }
        MEMMOVE(name, href + 9, static_cast<size_t>(n));
        name[n] = 0;
        AppendEncoded(doc, query, enc, name);
        FREE(name);
        query.AddByte('=');
        AppendEncoded(doc, query, enc, eq + 1);
      }
    }
    // Runs for elements that added nothing too, so the check on the last byte prevents a doubled
    // "&".
    if (query.used && query.Last() != '&') query.AddByte('&');
  }
  if (query.used > 1 && query.Last() == '&') --query.used;
  // Also makes str() a valid empty string for a form without pairs.
  query.AddByte(0);
  if (error || query.failed || val.failed || enc.failed) return;

  const char* action = AttrPtr(doc, form, ATTR_ACTION);
  char* url = nullptr;
  int n = Dox_ResolveUrl(doc, form, action, nullptr, 0);
  // An action that does not resolve leaves url NULL; the event is then still sent, with the query
  // in its own field.
  if (n > 0) {
    url = static_cast<char*>(MALLOC(static_cast<uint32_t>(n)));
    if (!url) return;
    Dox_ResolveUrl(doc, form, action, url, n);
    char* q = STRCHR(url, '?');
    // A bare "?" at the end is cut, so "/s?" becomes "/s" and the join below adds the one "?"
    // itself.
    if (q && (q[1] == 0 || q[1] == ' ')) *q = 0;
  }
  const char* m = AttrPtr(doc, form, ATTR_METHOD);
  char* method = STRDUP(*m ? m : "get");
  char* joined = nullptr;
  bool get = method && STRICMP(method, "get") == 0;
  if (method && get && url) {
    size_t ul = STRLEN(url), ql = STRLEN(query.str());
    // The two extra bytes are the separator and the terminating zero.
    joined = static_cast<char*>(MALLOC(static_cast<uint32_t>(ul + ql + 2)));
    if (joined) {
      MEMMOVE(joined, url, ul);
      size_t at = ul;
      // No "?" for a form without pairs; "&" when the action already has a query.
      if (ql) joined[at++] = STRCHR(url, '?') ? '&' : '?';
      MEMMOVE(joined + at, query.str(), ql + 1);
    }
  }
  // A GET with a URL needs the joined string; if that allocation failed, nothing is sent rather
  // than a URL without its query.
  if (method && (!get || !url || joined) && doc->piViewModel) {
    DoxSubmitEvent ev{};
    ev.base.evCode = DOXEVT_SUBMIT;
    ev.pos = static_cast<uint32_t>(form);
    ev.url = joined ? joined : url;
    ev.method = method;
    ev.query = (get && url) ? nullptr : query.str();
    // The strings are freed right after this call, so a listener that needs them later has to copy
    // them.
    IMODEL_Notify(doc->piViewModel, &ev.base);
  }
  FREEIF(joined);
  FREEIF(url);
  FREEIF(method);
}

void Dox_ControlNotify(void* pDoc, IWidget* control, int kind) {
  auto* doc = static_cast<DoxDoc*>(pDoc);
  // -1 stands for a control without a known position; submit and reset then do nothing, while a
  // layout request needs no position.
  int pos =
      doc->pControls && doc->pControls->positionOf ? doc->pControls->positionOf(doc, control) : -1;
  if (kind == 1 && pos >= 0)
    Dox_SubmitForm(doc, pos);
  else if (kind == 2 && pos >= 0)
    Dox_ResetForm(doc, pos);
  else if (kind == 3)
    Dox_MarkDirty(doc, DOX_DIRTY_LAYOUT);
}
