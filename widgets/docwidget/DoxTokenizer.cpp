// The HTML tokenizer: state machine, implicit closing, entities, charset detection and the
// finish pass that closes what is open and normalises whitespace in place.
#include "DoxTokenizer.h"

#include <cstring>

#include "HtmlTables.h"
#include "KivHelper.h"

namespace {

using namespace html_tables;

inline bool IsTextState(int32_t s) { return s >= TOK_TEXT && s <= TOK_TEXT3; }
constexpr bool IsAsciiLetter(uint8_t b) { return (b | 0x20) >= 'a' && (b | 0x20) <= 'z'; }
constexpr bool IsDigit(uint8_t b) { return b >= '0' && b <= '9'; }

// A byte is written while the write position is below the limit and lost after that; the
// byte at the limit stays free for the closing sentinel. Nothing is reserved for the ends of
// open elements: a document cut by the full buffer loses the ends that no longer fit.
inline void Store(DoxTokenizer* t, uint8_t b) {
  if (t->wp < t->limit) *t->wp++ = b;
}

void Push(DoxTokenizer* t, int8_t v) {
  if (t->depth < DOXTOK_MAX_DEPTH) t->stack[t->depth++] = v;
}

int8_t Pop(DoxTokenizer* t) {
  if (t->depth > 0) --t->depth;
  return t->stack[t->depth < DOXTOK_MAX_DEPTH ? t->depth : DOXTOK_MAX_DEPTH - 1];
}

int32_t TextModeOf(int tag) {
  int32_t m = static_cast<int32_t>(Html_TagProps(tag).textMode);
  return m >= TOK_TEXT && m <= TOK_TEXT3 ? m : TOK_TEXT;
}

// Closes the innermost open element (its end is lost when the buffer is full).
void StoreEnd(DoxTokenizer* t) {
  --t->depth;
  if (t->wp < t->limit) *t->wp++ = DOX_END;
}

void CloseElement(DoxTokenizer* t) {
  int i = DoxTok_FindOpen(t, t->tag);
  if (i < 0) return;  // an end tag that matches no open element is dropped
  while (t->depth > i) StoreEnd(t);
  t->textMode = i > 0 ? TextModeOf(t->stack[i - 1]) : TOK_TEXT;
}

// A value of an attribute of the start tag being written, or NULL without one.
const char* AttrValue(DoxTokenizer* t, int attr) {
  const uint8_t* v = Dox_FindAttr(t->tagStart, attr);
  if (!v || *v == DOX_NOVALUE) return nullptr;
  return reinterpret_cast<const char*>(v);
}

bool AttributesWhole(const DoxTokenizer* t);

// A tag name that meets the full buffer: read as far as it got, it would name another element
// (<bigger> cut to <big), and kept as text it would show markup. The cut tag is removed and the
// buffer is full for good, so the document is flagged as cut.
void CutTag(DoxTokenizer* t) {
  t->wp = t->tagStart;
  t->state = TOK_FULL;
}

// Completes the start tag written from tag start, on its ">"; false when the full buffer cut
// the tag's last value (the tag is then removed and the rest of the document dropped).
bool EndStartTag(DoxTokenizer* t, bool selfClosing) {
  if (t->tag < 0) {
    t->wp = t->tagStart;  // unknown: the start tag vanishes with its attributes
    return true;
  }
  if (t->wp >= t->limit && !AttributesWhole(t)) {
    t->wp = t->tagStart;
    return false;
  }
  const HtmlTagProps& props = Html_TagProps(t->tag);
  if (props.children == 0) {
    // A full buffer loses the element end; the tag then stays open, and its attributes are not
    // read (the walk over them would have no end byte to stop at).
    if (t->wp >= t->limit) return true;
    // The value reads below end at the zero of each value and at this 0x02.
    Store(t, DOX_END);
    if (t->tag == TAG_META) {
      const char* equiv = AttrValue(t, ATTR_HTTP_EQUIV);
      const char* content = AttrValue(t, ATTR_CONTENT);
      if (Dox_AttrEquals(equiv, "content-type") && content) Dox_SetContentType(t->doc, content);
    } else if (t->tag == TAG_XML) {
      const char* enc = AttrValue(t, ATTR_ENCODING);
      if (enc) Dox_SetCharsetByName(t->doc, enc, static_cast<int>(STRLEN(enc)));
    }
    return true;
  }
  // Implicit closing by the content rules.
  uint8_t cat = props.category;
  while (t->depth >= 1) {
    uint8_t allowed = Html_TagProps(t->stack[t->depth - 1]).children;
    bool close = (cat & allowed) == 0;
    if (!close && t->tag == TAG_LI && DoxTok_FindOpen(t, TAG_LI) >= 0) close = true;
    if (!close || t->wp >= t->limit) break;
    MEMMOVE(t->tagStart + 1, t->tagStart, static_cast<size_t>(t->wp - t->tagStart));
    *t->tagStart = DOX_END;
    ++t->tagStart;
    ++t->wp;
    --t->depth;
  }
  if (t->depth >= DOXTOK_MAX_DEPTH) {
    // Too deep to record: the start tag is not written, so its content joins the enclosing
    // element and the output stays balanced.
    t->wp = t->tagStart;
    return true;
  }
  Push(t, t->tag);
  t->textMode = TextModeOf(t->tag);
  Store(t, DOX_CONTENT);
  if (selfClosing) CloseElement(t);
  return true;
}

// The entity reference ending at byte b; answers true when b was consumed.
bool ResolveEntity(DoxTokenizer* t, uint8_t b) {
  bool numeric = t->state != TOK_ENTITY;
  uint32_t value = t->entity;
  if (!numeric) {
    if (t->wp >= t->limit) {
      t->state = TOK_FULL;
      return true;
    }
    *t->wp = 0;
    int i = NameList_Find(kEntityNames, reinterpret_cast<const char*>(t->entStart + 1), 0);
    value = i >= 0 ? kEntityValues[i] : 0;
  }
  if (t->doc->conv.pfnFallback && value) {
    uint32_t f = t->doc->conv.pfnFallback(static_cast<KivWChar>(value));
    value = f ? f : (numeric ? '?' : 0);
  }
  t->state = t->savedState;
  if (value == 0) {
    if (t->entity == 0 && numeric && t->hexMark) Store(t, t->hexMark);
    return false;
  }
  auto unit = static_cast<KivWChar>(value);
  int room = static_cast<int>(t->limit - t->entStart);
  int n = room > 0 ? Charset_Encode(&t->doc->conv, t->entStart, room, &unit, 1, nullptr) : 0;
  t->wp = t->entStart + n;
  // Structure and control bytes never enter text or values: such a reference is dropped.
  for (int k = 0; k < n; ++k) {
    if (t->entStart[k] < 0x09) {
      t->wp = t->entStart;
      break;
    }
  }
  return b == ';';
}

void NameEnd(DoxTokenizer* t, bool* again) {
  if (t->tagStart + 1 >= t->limit) {
    t->state = TOK_FULL;
    return;
  }
  *t->wp = 0;
  t->state = TOK_INTAG;
  const uint8_t* name = t->tagStart + 1;
  bool endTag = *name == '/';
  if (endTag) {
    t->state = TOK_ENDTAG;
    ++name;
  } else if (t->wp == t->tagStart + 1) {
    t->state = t->textMode;  // "<" followed by no name stays text
    *again = true;
    return;
  } else if (name[0] == '!' && name[1] == '-' && name[2] == '-' && t->textMode != TOK_RAWTEXT) {
    t->state = TOK_COMMENT;
    if (t->wp[-1] == '-') t->state = (t->wp[-2] == '-') ? TOK_COMMENT2 : TOK_COMMENT1;
    t->wp = t->tagStart;
    *again = true;
    return;
  }
  int index = Html_TagIndex(t->doc, reinterpret_cast<const char*>(name));
  if (t->textMode == TOK_RAWTEXT && !(endTag && index == t->tag)) {
    t->state = t->textMode;
    *again = true;
    return;
  }
  t->wp = t->tagStart;
  t->tag = static_cast<int8_t>(index);
  if (endTag) {
    *again = true;  // in state 12
    return;
  }
  Store(t, DOX_START);
  Store(t, static_cast<uint8_t>(index >= 0 ? index + DOX_CODE_BASE : DOX_CODE_UNKNOWN));
  *again = true;  // in state 10
}

void AttrEnd(DoxTokenizer* t) {
  if (*t->attrStart == DOX_CODE_UNKNOWN) {
    t->wp = t->attrStart;
  } else if (t->wp == t->attrStart + 1) {
    Store(t, DOX_NOVALUE);
  }
  t->state = TOK_INTAG;
}

void StartEntity(DoxTokenizer* t) {
  t->entStart = t->wp;
  t->savedState = t->state;
  t->hexMark = 0;
  Store(t, '&');
  t->state = TOK_AMP;
}

void Process(DoxTokenizer* t, uint8_t b) {
  for (;;) {
    bool again = false;
    switch (t->state) {
      case TOK_TEXT:
      case TOK_RAWTEXT:
      case TOK_TEXT3:
        if (b == '<') {
          t->tagStart = t->wp;
          Store(t, '<');
          t->state = TOK_LT;
        } else if (b == '&') {
          StartEntity(t);
        } else if (b == 0x09 || b == 0x0A || b >= 0x20) {
          Store(t, b);
        }
        break;
      case TOK_AMP:
        t->entity = 0;
        if (b == '#') {
          Store(t, '#');
          t->state = TOK_NUMERIC;
        } else {
          t->state = TOK_ENTITY;
          again = true;
        }
        break;
      case TOK_ENTITY:
        if (IsAsciiLetter(b) || IsDigit(b))
          Store(t, b);
        else
          again = !ResolveEntity(t, b);
        break;
      case TOK_NUMERIC:
        if (IsDigit(b)) {
          t->entity = static_cast<uint16_t>(t->entity * 10 + (b - '0'));
        } else if ((b == 'x' || b == 'X') && t->entity == 0) {
          t->hexMark = b;
          t->state = TOK_HEX;
        } else {
          again = !ResolveEntity(t, b);
        }
        break;
      case TOK_HEX: {
        int d = Html_DigitValue(b);
        if (d >= 0 && d < 16)
          t->entity = static_cast<uint16_t>(t->entity * 16 + d);
        else
          again = !ResolveEntity(t, b);
        break;
      }
      case TOK_LT:
        if (IsAsciiLetter(b) || b >= 0x80 || b == '_' || b == ':' || b == '/' || b == '!' ||
            b == '?') {
          if (t->wp >= t->limit) {
            CutTag(t);
            break;
          }
          Store(t, b);
          t->state = TOK_TAGNAME;
        } else {
          NameEnd(t, &again);
        }
        break;
      case TOK_TAGNAME:
        if (b > 0x20 && b != '<' && b != '>' && b != '/') {
          if (t->wp >= t->limit) {
            CutTag(t);
            break;
          }
          Store(t, b);
        } else
          NameEnd(t, &again);
        break;
      case TOK_INTAG:
        if (b == '>') {
          t->state = EndStartTag(t, false) ? t->textMode : TOK_FULL;
        } else if (b == '/') {
          t->state = TOK_SLASH;
        } else if (b > 0x20) {
          t->attrStart = t->wp;
          Store(t, b);
          t->state = TOK_ATTRNAME;
        }
        break;
      case TOK_SLASH:
        if (b == '>') {
          t->state = EndStartTag(t, true) ? t->textMode : TOK_FULL;
        } else {
          t->state = TOK_INTAG;
          again = true;
        }
        break;
      case TOK_ENDTAG:
        if (b == '>') {
          CloseElement(t);
          t->state = t->textMode;
        }
        break;
      case TOK_ATTRNAME:
        if (b > 0x20 && b != '=' && b != '>') {
          Store(t, b);
        } else {
          if (t->wp <= t->limit) *t->wp = 0;
          int index = Html_AttrIndex(t->doc, reinterpret_cast<const char*>(t->attrStart));
          t->wp = t->attrStart;
          Store(t, static_cast<uint8_t>(index >= 0 ? index + DOX_CODE_BASE : DOX_CODE_UNKNOWN));
          t->state = TOK_AFTERNAME;
          again = true;
        }
        break;
      case TOK_AFTERNAME:
        if (b <= 0x20) break;
        if (b == '=') {
          t->state = TOK_AFTEREQ;
        } else {
          AttrEnd(t);
          again = true;
        }
        break;
      case TOK_AFTERQUOTED:
        AttrEnd(t);
        again = true;
        break;
      case TOK_AFTEREQ:
        if (b <= 0x20) break;
        if (b == '>') {
          AttrEnd(t);
          again = true;
        } else if (b == '\'' || b == '"') {
          t->quote = b;
          t->state = TOK_QUOTED;
        } else {
          t->state = TOK_UNQUOTED;
          again = true;
        }
        break;
      case TOK_UNQUOTED:
        if (b == '&') {
          StartEntity(t);
        } else if (b > 0x20 && b != '>') {
          Store(t, b);
        } else {
          Store(t, 0);
          AttrEnd(t);
          again = true;
        }
        break;
      case TOK_QUOTED:
        if (b == t->quote || (b == 0 && t->finishing)) {
          Store(t, 0);
          t->state = TOK_AFTERQUOTED;
        } else if (b == '&') {
          StartEntity(t);
        } else if (b >= 0x09) {
          Store(t, b);  // bytes 0x00-0x08 would end the value early or read as structure
        }
        break;
      case TOK_FULL:
        break;
      case TOK_COMMENT:
        if (b == '-') t->state = TOK_COMMENT1;
        break;
      case TOK_COMMENT1:
        t->state = b == '-' ? TOK_COMMENT2 : TOK_COMMENT;
        break;
      case TOK_COMMENT2:
        if (b == '>')
          t->state = t->textMode;
        else if (b != '-')
          t->state = TOK_COMMENT;
        break;
      default:
        t->state = TOK_FULL;
        break;
    }
    if (!again) return;
  }
}

void FinishPass(DoxTokenizer* t) {
  uint8_t* in = t->finishStart;
  uint8_t* out = t->finishStart;
  uint8_t* end = t->wp;
  if (*end != DOX_END) *end = DOX_END;
  uint8_t space = 1, flags = 0;
  uint8_t saved[DOXTOK_MAX_DEPTH] = {};
  while (in < end) {
    uint8_t b = *in;
    if (b == DOX_START) {
      const uint8_t* tagEnd = Dox_NextToken(in, end);
      if (t->depth < DOXTOK_MAX_DEPTH) saved[t->depth] = space;
      Push(t, static_cast<int8_t>(flags));
      flags =
          static_cast<uint8_t>((flags & HTMLLAY_PRE) | Html_TagProps(in[1] - DOX_CODE_BASE).layout);
      if (flags & HTMLLAY_BLOCK) space = 1;
      while (in < tagEnd) *out++ = *in++;
      if (in < end && *in == 0x0A) ++in;
    } else if (b == DOX_END) {
      *out++ = *in++;
      if (flags & HTMLLAY_BLOCK) {
        space = 1;
      } else if (flags & HTMLLAY_HIDDEN) {
        if (t->depth >= 1 && t->depth <= DOXTOK_MAX_DEPTH) space = saved[t->depth - 1];
      } else if (flags & HTMLLAY_CONTROL) {
        space = 0;
      }
      flags = static_cast<uint8_t>(Pop(t));
    } else if (flags & HTMLLAY_PRE) {
      uint8_t* runStart = out;
      while (in < end && *in != DOX_START && *in != DOX_END) *out++ = *in++;
      if (in < end && *in == DOX_END && out > runStart && out[-1] == 0x0A) --out;
    } else if (b > 0x20) {
      while (in<end&& * in> 0x20) *out++ = *in++;
      space = 0;
    } else if (b >= 0x09) {
      if (!(b == 0x0A && in + 1 <= end && in[1] == DOX_END) && !space) {
        *out++ = 0x20;
        space = 1;
      }
      ++in;
    } else {
      ++in;  // 0x00, 0x03-0x08 in text
    }
  }
  if (*out != DOX_END) *out = DOX_END;
  // Start tags whose ends a full buffer or the end of the document cut off leave flags behind.
  t->depth = 0;
  t->wp = t->finishStart = out;
  auto len = static_cast<uint32_t>(out - t->doc->pText);
  if (len != t->doc->nUsed) {
    t->doc->nUsed = len;
    Dox_MarkDirty(t->doc, DOX_DIRTY_LAYOUT);
  }
}

}  // namespace

int DoxTok_FindOpen(const DoxTokenizer* tok, int tag) {
  if (tag < 0 || tag >= TAG_COUNT) return -1;
  const HtmlTagProps& props = Html_TagProps(tag);
  for (int k = tok->depth - 1; k >= 0; --k) {
    if (tok->stack[k] == tag) return k;
    uint8_t cat = Html_TagProps(tok->stack[k]).category;
    if ((cat & props.children) == 0) return -1;
    if (props.category == HTMLCAT_CONTAINER && cat == HTMLCAT_LIST) return -1;
  }
  return -1;
}

void DoxTok_Begin(DoxTokenizer* tok, DoxDoc* doc) {
  MEMSET(tok, 0, sizeof(*tok));
  Dox_Clear(doc);
  tok->doc = doc;
  tok->textMode = TOK_TEXT;
  tok->state = TOK_TEXT;
  tok->depth = 0;
  tok->tag = -1;
  tok->wp = tok->finishStart = tok->tagStart = tok->entStart = tok->attrStart = doc->pText;
  tok->limit = doc->pText + static_cast<int32_t>(doc->nCapacity) - 1;
  doc->pText[doc->nCapacity] = DOX_END;
  if (doc->nCapacity == 0) tok->state = TOK_FULL;
}

namespace {

// Byte classes for the runs that the states store unchanged, one bit per kind of run.
enum : uint8_t {
  RUN_TEXT = 1,      // text states: any byte stored as it is (not "<", "&" or a dropped control)
  RUN_TAGNAME = 2,   // state 9: a byte above 0x20 other than "<", ">", "/"
  RUN_ATTRNAME = 4,  // state 13: a byte above 0x20 other than "=", ">"
  RUN_UNQUOTED = 8,  // state 17: a byte above 0x20 other than ">", "&"
  RUN_QUOTED = 16,   // state 18: a byte from 0x09 other than "&" (the quote byte is checked apart)
  RUN_COMMENT = 32,  // state 20: anything but "-"
  RUN_ENTITY = 64,   // a named reference: an ASCII letter or digit
};

constexpr struct RunClasses {
  uint8_t c[256];
  constexpr RunClasses() : c() {
    for (int b = 0; b < 256; ++b) {
      uint8_t v = 0;
      if ((b >= 0x20 || b == 0x09 || b == 0x0A) && b != '<' && b != '&') v |= RUN_TEXT;
      if (b > 0x20 && b != '<' && b != '>' && b != '/') v |= RUN_TAGNAME;
      if (b > 0x20 && b != '=' && b != '>') v |= RUN_ATTRNAME;
      if (b > 0x20 && b != '>' && b != '&') v |= RUN_UNQUOTED;
      if (b >= 0x09 && b != '&') v |= RUN_QUOTED;
      if (b != '-') v |= RUN_COMMENT;
      if (IsAsciiLetter(static_cast<uint8_t>(b)) || IsDigit(static_cast<uint8_t>(b)))
        v |= RUN_ENTITY;
      c[b] = v;
    }
  }
} kRun;

// The end of the run of bytes of the class that starts at p.
inline const uint8_t* RunEnd(const uint8_t* p, const uint8_t* end, uint8_t cls) {
  while (end - p >= 4 && (kRun.c[p[0]] & kRun.c[p[1]] & kRun.c[p[2]] & kRun.c[p[3]] & cls)) p += 4;
  while (p < end && (kRun.c[*p] & cls)) ++p;
  return p;
}

// Stores a run of bytes as Store does byte by byte (what does not fit is lost); answers false
// when bytes were lost.
inline bool StoreRun(DoxTokenizer* t, const uint8_t* p, const uint8_t* q) {
  size_t n = static_cast<size_t>(q - p);
  size_t room = t->wp < t->limit ? static_cast<size_t>(t->limit - t->wp) : 0;
  size_t c = n < room ? n : room;
  if (c) {
    std::memcpy(t->wp, p, c);
    t->wp += c;
  }
  return c == n;
}

}  // namespace

// Runs the byte machine over the input. The bytes that a state stores unchanged are taken as a
// whole run at once; every other byte goes through the machine one at a time.
void DoxTok_Feed(DoxTokenizer* tok, const uint8_t* bytes, int count) {
  const uint8_t* p = bytes;
  const uint8_t* end = bytes + (count > 0 ? count : 0);
  while (p < end) {
    const uint8_t* q = p;
    switch (tok->state) {
      case TOK_TEXT:
      case TOK_RAWTEXT:
      case TOK_TEXT3:
        q = RunEnd(p, end, RUN_TEXT);
        StoreRun(tok, p, q);
        break;
      case TOK_TAGNAME:
        q = RunEnd(p, end, RUN_TAGNAME);
        if (!StoreRun(tok, p, q)) CutTag(tok);
        break;
      case TOK_ATTRNAME:
        q = RunEnd(p, end, RUN_ATTRNAME);
        StoreRun(tok, p, q);
        break;
      case TOK_UNQUOTED:
        q = RunEnd(p, end, RUN_UNQUOTED);
        StoreRun(tok, p, q);
        break;
      case TOK_QUOTED: {
        uint8_t quote = tok->quote;
        while (q < end && *q != quote && (kRun.c[*q] & RUN_QUOTED)) ++q;
        StoreRun(tok, p, q);
        break;
      }
      case TOK_COMMENT:
        q = RunEnd(p, end, RUN_COMMENT);
        break;
      case TOK_ENTITY:
        q = RunEnd(p, end, RUN_ENTITY);
        StoreRun(tok, p, q);
        break;
      case TOK_NUMERIC: {
        // The machine's own sum, digit by digit, in 16 bits.
        uint16_t v = tok->entity;
        for (; q < end && IsDigit(*q); ++q) v = static_cast<uint16_t>(v * 10 + (*q - '0'));
        tok->entity = v;
        break;
      }
      case TOK_FULL:
        return;  // every further byte is dropped
      default:
        break;
    }
    if (q < end) Process(tok, *q++);
    p = q;
  }
}

namespace {

// True when the attributes of the start tag from tag start to the write position are whole:
// each code byte followed by 0x06 or by a value with its terminating zero.
bool AttributesWhole(const DoxTokenizer* t) {
  const uint8_t* p = t->tagStart + 2;
  while (p < t->wp) {
    if (++p >= t->wp) return false;  // the code byte
    if (*p == DOX_NOVALUE) {
      ++p;
      continue;
    }
    while (p < t->wp && *p) ++p;
    if (p++ >= t->wp) return false;
  }
  return true;
}

// A start tag that the end of the document left without its ">" stays as it is, without an
// end-of-start-tag byte (its content and end never came). Only what cannot be read is removed:
// an unknown tag, and a tag whose last attribute the full buffer cut short.
void EndUnfinishedTag(DoxTokenizer* t) {
  if (t->tagStart >= t->wp || *t->tagStart != DOX_START) return;
  for (const uint8_t* p = t->tagStart + 1; p < t->wp; ++p)
    if (*p == DOX_END || *p == DOX_CONTENT || *p == DOX_START) return;  // finished
  if (t->wp - t->tagStart < 2 || t->tagStart[1] == DOX_CODE_UNKNOWN) {
    t->wp = t->tagStart;
  } else if (!AttributesWhole(t)) {
    t->wp = t->tagStart;
    t->state = TOK_FULL;
  }
}

}  // namespace

void DoxTok_Finish(DoxTokenizer* tok) {
  if (!IsTextState(tok->state)) {
    tok->finishing = 1;
    uint8_t zero = 0;
    DoxTok_Feed(tok, &zero, 1);
    // The zero ended the name or value; the attribute itself is ended too, so that it has its
    // value or its 0x06 (or vanishes when unknown).
    if (tok->state == TOK_AFTERNAME || tok->state == TOK_AFTERQUOTED || tok->state == TOK_AFTEREQ)
      AttrEnd(tok);
    tok->finishing = 0;
  }
  EndUnfinishedTag(tok);
  while (tok->depth > 0) StoreEnd(tok);
  if (tok->state == TOK_FULL) Dox_AddParseFlags(tok->doc, DOX_PARSE_TRUNCATED);
  FinishPass(tok);
}

void DoxTok_Rebind(DoxTokenizer* tok, DoxDoc* doc) {
  tok->doc = doc;
  tok->wp = tok->finishStart = tok->tagStart = tok->entStart = tok->attrStart = doc->pText;
  tok->limit = doc->pText + static_cast<int32_t>(doc->nCapacity) - 1;
  doc->pText[doc->nCapacity] = DOX_END;
  if (doc->nCapacity == 0 || doc->nUsed >= doc->nCapacity)
    tok->state = TOK_FULL;
  else if (!IsTextState(tok->state) && tok->state != TOK_FULL)
    tok->state = tok->textMode;  // no half-written tag may point into the old buffer
}

void DoxTok_Dispose(DoxTokenizer*) {}

int DoxTok_ParseString(DoxDoc* doc, const char* text, int length) {
  if (length == -1) length = static_cast<int>(STRLEN(text));
  DoxTokenizer tok;
  DoxTok_Begin(&tok, doc);
  DoxTok_Feed(&tok, reinterpret_cast<const uint8_t*>(text), length);
  DoxTok_Finish(&tok);
  DoxTok_Dispose(&tok);
  return Dox_Length(doc);
}
