// Charset converters: kind selection by device encoding or charset name, and each kind's
// decode, encode, character-length, line-break and fallback operations.
#include "charset.h"

#include <algorithm>
#include <cstddef>

#include "KivHelper.h"

namespace charset_tables {
extern const uint16_t kCp1250[128];
extern const uint16_t kCp1251[128];
extern const uint16_t kCp1252[32];
extern const uint16_t kIso8859_2[96];
extern const uint16_t kIso8859_5[96];
extern const uint16_t kKoi8[128];
// The keys must be in ascending order because Search does a binary search, and each value sits at
// the same position as its key.
extern const uint16_t kFallbackAKeys[];
extern const uint16_t kFallbackAValues[];
extern const int kFallbackACount;
extern const uint16_t kFallbackBKeys[];
extern const uint16_t kFallbackBValues[];
extern const int kFallbackBCount;
}  // namespace charset_tables

namespace {

using namespace charset_tables;

// Charset names, one group per kind index, aliases separated by commas.
constexpr const char* kNameGroups[] = {
    "UTF-8",
    "windows-1250,CP1250",
    "windows-1251,CP1251",
    "windows-1252,CP1252",
    ("ISO_8859-1:1987,ISO-8859-1,ISO_8859-1,iso-ir-100,latin1,l1,IBM819,CP819,iso-latin-1,"
     "ANSI_X3.4-1968,US-ASCII,ASCII,us,iso-ir-6,ANSI_X3.4-1986,ISO_646.irv:1991,ISO646-US,"
     "IBM367,cp367"),
    "ISO_8859-2:1987,iso-ir-101,ISO-8859-2,ISO_8859-2,latin2,l2,iso-latin-2",
    ("ISO_8859-5:1988,ISO-8859-5,iso-ir-144,ISO_8859-5,cyrillic,GOST_19768-74,ST_SEV_358-88,"
     "iso-ir-153,iso-latin-5"),
    "ECMA-cyrillic,iso-ir-111,KOI8-R,KOI8-U,KOI8-RU,KOI8-UNI,KOI8-E,KOI8",
};

// Lowers ASCII letters only, independent of any locale, which is enough for the charset names
// above.
inline uint8_t Lower(uint8_t c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<uint8_t>(c + 32) : c;
}

// ---- UTF-8 -----------------------------------------------------------------------------------

int Utf8Len(uint8_t b) {
  // ASCII and stray continuation bytes both count as one, so the decoder passes them through as
  // their own value and goes on.
  if (b < 0xC0) return 1;
  if (b < 0xE0) return 2;
  if (b < 0xF0) return 3;
  if (b < 0xF8) return 4;
  return 1;  // 0xF8-0xFF stand alone, as the decoder takes them
}

// Returns the number of units written and stores the number of bytes consumed in *pUsed. The
// caller passes the unread rest again with the next data, so a sequence split between two buffers
// is decoded once it is complete.
int Utf8Decode(KivWChar* out, int cap, const uint8_t* in, int count, int* pUsed) {
  int o = 0, i = 0;
  while (o < cap && i < count) {
    uint8_t b = in[i];
    int n = Utf8Len(b);
    if (i + n > count) break;  // incomplete sequence: left for the next call
    uint32_t v;
    switch (n) {
      case 2:
        // The lead gives the high bits and each trail byte six more: C3 A9 becomes (3 << 6) | 0x29
        // = 0xE9.
        v = ((b & 0x1Fu) << 6) | (in[i + 1] & 0x3Fu);
        break;
      case 3:
        v = ((b & 0x0Fu) << 12) | ((in[i + 1] & 0x3Fu) << 6) | (in[i + 2] & 0x3Fu);
        break;
      case 4:
        v = ((b & 0x07u) << 18) | ((in[i + 1] & 0x3Fu) << 12) | ((in[i + 2] & 0x3Fu) << 6) |
            (in[i + 3] & 0x3Fu);
        break;
      default:
        v = b;
        break;
    }
    if (v >= 0x10000) {
      // A surrogate pair is written whole or not at all; i has not moved, so the sequence is
      // decoded again when there is room.
      if (cap - o < 2) break;
      // 0xD7C0 is 0xD800 minus 0x40, which takes off the 0x10000 offset in the same step: 0x1F600
      // gives 0xD7C0 + 0x7D = 0xD83D, then 0xDC00 | 0x200 = 0xDE00.
      out[o++] = static_cast<KivWChar>(0xD7C0 + (v >> 10));
      out[o++] = static_cast<KivWChar>(0xDC00 | (v & 0x3FF));
    } else {
      out[o++] = static_cast<KivWChar>(v);
    }
    i += n;
  }
  if (pUsed) *pUsed = i;
  return o;
}

// Room is checked before the first byte of each unit, so the output never ends in a partial
// sequence and *pUsed counts only units written in full. 0x20AC becomes E2 82 AC.
int Utf8Encode(uint8_t* out, int cap, const KivWChar* in, int count, int* pUsed) {
  int o = 0, i = 0;
  for (; i < count; ++i) {
    uint32_t u = in[i];
    if (u < 0x80) {
      if (cap - o < 1) break;
      out[o++] = static_cast<uint8_t>(u);
    } else if (u < 0x800) {
      if (cap - o < 2) break;
      out[o++] = static_cast<uint8_t>(0xC0 | (u >> 6));
      out[o++] = static_cast<uint8_t>(0x80 | (u & 0x3F));
    } else {
      if (cap - o < 3) break;
      out[o++] = static_cast<uint8_t>(0xE0 | (u >> 12));
      out[o++] = static_cast<uint8_t>(0x80 | ((u >> 6) & 0x3F));
      out[o++] = static_cast<uint8_t>(0x80 | (u & 0x3F));
    }
  }
  if (pUsed) *pUsed = i;
  return o;
}

// Works on the raw bytes: E0 B8 and E0 B9 cover U+0E00 to U+0E7F. It refuses U+0E31, U+0E33 to
// U+0E3A and U+0E47 to U+0E4E, which must stay with the character before them.
inline bool IsThaiBreakable(const uint8_t* p, const uint8_t* limit) {
  if (limit - p < 3 || p[0] != 0xE0) return false;
  if (p[1] == 0xB8) return !(p[2] == 0xB1 || (p[2] >= 0xB3 && p[2] <= 0xBA));
  if (p[1] == 0xB9) return !(p[2] >= 0x87 && p[2] <= 0x8E);
  return false;
}

// Finds the last place in start..end where a line may break without a space, or returns start if
// there is none. The text up to limit is readable beyond the run, so the character that follows
// can be examined as well.
const uint8_t* Utf8LastBreak(const uint8_t* start, const uint8_t* end, const uint8_t* limit) {
  const uint8_t* cand = start;
  const uint8_t* p = start;
  while (p < end) {
    int n = Utf8Len(*p);
    if (n > end - p) break;  // never step past the end of the run
    uint8_t lead = *p;
    p += n;
    if (n == 3) {
      // Leads E3 to ED cover U+3000 to U+DFFF, which takes in kana, CJK ideographs and Hangul; a
      // line may break after any of these.
      if (lead >= 0xE3 && lead <= 0xED)
        cand = p;
      else if (p < end && IsThaiBreakable(p, limit))
        cand = p;  // a break may come before a Thai character that is no combining mark
    }
  }
  // The character that did not fit is itself one that allows a break before it, so everything up
  // to p can stay on the line.
  if (p < limit && *p >= 0xE3 && *p <= 0xED) return p;
  return cand;
}

// ---- Single-byte tables ----------------------------------------------------------------------

struct SbTable {
  // table[i] is the unit for byte first + i; bytes outside that span decode to themselves.
  const uint16_t* table;
  int first;
  int length;
  bool searchAll;  // every unit at or above `first` is searched (not for windows-1252)
};

// Indexed by kind, so the order must match kNameGroups and the arrays in InstallKind. ISO-8859-1
// needs no table: with first at 0x100 all bytes decode to themselves, and units from 0x100 up
// encode to '?'.
constexpr SbTable kTables[] = {
    {nullptr, 0, 0, false},        // UTF-8
    {kCp1250, 0x80, 128, true},    // windows-1250
    {kCp1251, 0x80, 128, true},    // windows-1251
    {kCp1252, 0x80, 32, false},    // windows-1252
    {nullptr, 0x100, 0, true},     // ISO-8859-1
    {kIso8859_2, 0xA0, 96, true},  // ISO-8859-2
    {kIso8859_5, 0xA0, 96, true},  // ISO-8859-5
    {kKoi8, 0x80, 128, true},      // KOI8
};

template <int K>
int SbDecode(KivWChar* out, int cap, const uint8_t* in, int count, int* pUsed) {
  const SbTable& t = kTables[K];
  int n = std::max(0, std::min(cap, count));
  for (int i = 0; i < n; ++i) {
    // A byte below first wraps round to a huge unsigned number, so the single comparison with
    // length rejects both ends of the range.
    unsigned idx = static_cast<unsigned>(in[i] - t.first);
    out[i] = idx < static_cast<unsigned>(t.length) ? t.table[idx] : in[i];
  }
  if (pUsed) *pUsed = n;
  return n;
}

// The byte every 16-bit unit encodes to in a table charset: units below the table (and, for
// windows-1252, the Latin-1 units it keeps) stand for themselves, a unit the table holds takes its
// first position (as a search from the start finds it), any other is '?'. One lookup a
// character, with no branch on the character.
static_assert(sizeof(KivWChar) == 2, "the reverse tables cover every 16-bit unit");
struct SbReverse {
  uint8_t byte[0x10000];
};

template <int K>
SbReverse BuildReverse() {
  const SbTable& t = kTables[K];
  // Left uninitialised because the loop below writes all 65536 entries.
  SbReverse r;
  for (unsigned u = 0; u < 0x10000; ++u) {
    const bool search = t.searchAll ? u >= static_cast<unsigned>(t.first)
                                    : ((u >= 0x80 && u <= 0x9F) || u >= 0x100);
    r.byte[u] = search ? '?' : static_cast<uint8_t>(u);
  }
  // Runs from the end so that, when a unit appears twice in the table, the lower position is
  // written last and wins.
  for (int j = t.length - 1; j >= 0; --j) {
    const unsigned u = t.table[j];
    const bool search = t.searchAll ? u >= static_cast<unsigned>(t.first)
                                    : ((u >= 0x80 && u <= 0x9F) || u >= 0x100);
    // Units that stand for themselves keep the byte from the first loop. With first at 0x80, a
    // unit held at position 5 encodes to 0x85.
    if (search) r.byte[u] = static_cast<uint8_t>(t.first + j);
  }
  return r;
}

template <int K>
const SbReverse& Reverse() {
  // Built on the first encode with this kind and kept from then on, 64 KB each, so kinds that are
  // never encoded to cost nothing.
  static const SbReverse reverse = BuildReverse<K>();
  return reverse;
}

template <int K>
int SbEncode(uint8_t* out, int cap, const KivWChar* in, int count, int* pUsed) {
  const SbReverse& reverse = Reverse<K>();
  // One unit makes one byte, so a single count serves for input and output; the lower bound of 0
  // covers negative sizes.
  int n = std::max(0, std::min(cap, count));
  for (int i = 0; i < n; ++i) out[i] = reverse.byte[static_cast<uint16_t>(in[i])];
  if (pUsed) *pUsed = n;
  return n;
}

int OneByte(uint8_t) { return 1; }

// ---- Device double-byte kinds ----------------------------------------------------------------

inline bool SjisLead(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
inline bool HighLead(uint8_t b) { return (b & 0x80) != 0; }

template <bool kSjis>
inline bool IsLead(uint8_t b) {
  return kSjis ? SjisLead(b) : HighLead(b);
}

// Does not convert to Unicode: a double-byte character is packed into one unit with its lead in
// the low byte, so 82 A0 becomes 0xA082. DbEncode and the fallbacks depend on this layout.
template <bool kSjis>
int DbDecode(KivWChar* out, int cap, const uint8_t* in, int count, int* pUsed) {
  int o = 0, i = 0;
  while (o < cap && i < count) {
    if (IsLead<kSjis>(in[i])) {
      // The lead stays unconsumed, so the caller can pass it again together with its trail.
      if (i + 1 >= count) break;  // the trail byte has not arrived
      out[o++] = static_cast<KivWChar>(in[i] | (in[i + 1] << 8));
      i += 2;
    } else {
      out[o++] = in[i++];
    }
  }
  if (pUsed) *pUsed = i;
  return o;
}

template <bool kSjis>
int DbEncode(uint8_t* out, int cap, const KivWChar* in, int count, int* pUsed) {
  int o = 0, i = 0;
  for (; i < count && o < cap; ++i) {
    unsigned u = in[i];
    // For Shift-JIS the low byte alone tells whether a pair was packed. For the other kinds a high
    // bit in either byte marks one.
    bool two = kSjis ? SjisLead(static_cast<uint8_t>(u)) : ((u & 0x8080) != 0);
    if (two) {
      // Stops before the lead is written, so a character is never split between two output
      // buffers.
      if (cap - o < 2) break;
      out[o++] = static_cast<uint8_t>(u);
      out[o++] = static_cast<uint8_t>(u >> 8);
    } else {
      // Shift-JIS keeps all eight bits because single bytes such as half-width katakana lie above
      // 0x7F.
      out[o++] = static_cast<uint8_t>(kSjis ? (u & 0xFF) : (u & 0x7F));
    }
  }
  if (pUsed) *pUsed = i;
  return o;
}

template <bool kSjis>
int DbCharLength(uint8_t lead) {
  return IsLead<kSjis>(lead) ? 2 : 1;
}

// Has the same contract as Utf8LastBreak: a line may break after any double-byte character, and
// start means no place was found. It must walk from start, because a trail byte cannot be told
// from a lead when looked at alone.
template <bool kSjis>
const uint8_t* DbLastBreak(const uint8_t* start, const uint8_t* end, const uint8_t* limit) {
  const uint8_t* cand = start;
  const uint8_t* p = start;
  while (p < end) {
    if (IsLead<kSjis>(*p)) {
      if (end - p < 2) break;  // never step past the end of the run
      p += 2;
      cand = p;
    } else {
      bool wide = kSjis && *p > 0x7E;  // half-width katakana and the like
      ++p;
      if (wide) cand = p;
    }
  }
  // The whole run fits and the next character allows a break before it, so this beats any
  // candidate found inside.
  if (p < limit && (IsLead<kSjis>(*p) || (kSjis && *p > 0x7E))) return p;
  return cand;
}

// ---- Fallbacks -------------------------------------------------------------------------------

struct Translit {
  uint16_t key;
  char ch;
};
constexpr Translit kTranslit[] = {
    {0xA0, ' '}, {0xA1, '!'}, {0xA9, 'c'}, {0xAA, 'a'}, {0xAE, 'R'}, {0xB2, '2'}, {0xB3, '3'},
    {0xB8, '.'}, {0xB9, '1'}, {0xBA, 'n'}, {0xBF, '?'}, {0xC0, 'A'}, {0xC1, 'A'}, {0xC2, 'A'},
    {0xC3, 'A'}, {0xC4, 'A'}, {0xC5, 'A'}, {0xC6, 'A'}, {0xC7, 'C'}, {0xC8, 'E'}, {0xC9, 'E'},
    {0xCA, 'E'}, {0xCB, 'E'}, {0xCC, 'I'}, {0xCD, 'I'}, {0xCE, 'I'}, {0xCF, 'I'}, {0xD0, 'D'},
    {0xD1, 'N'}, {0xD2, 'O'}, {0xD3, 'O'}, {0xD4, 'O'}, {0xD5, 'O'}, {0xD6, 'O'}, {0xD8, 'O'},
    {0xD9, 'U'}, {0xDA, 'U'}, {0xDB, 'U'}, {0xDC, 'U'}, {0xDD, 'Y'}, {0xDE, 'T'}, {0xDF, 'Y'},
    {0xE0, 'a'}, {0xE1, 'a'}, {0xE2, 'a'}, {0xE3, 'a'}, {0xE4, 'a'}, {0xE5, 'a'}, {0xE6, 'a'},
    {0xE7, 'c'}, {0xE8, 'e'}, {0xE9, 'e'}, {0xEA, 'e'}, {0xEB, 'e'}, {0xEC, 'i'}, {0xED, 'i'},
    {0xEE, 'i'}, {0xEF, 'i'}, {0xF0, 'd'}, {0xF1, 'n'}, {0xF2, 'o'}, {0xF3, 'o'}, {0xF4, 'o'},
    {0xF5, 'o'}, {0xF6, 'o'}, {0xF8, 'o'}, {0xF9, 'u'}, {0xFA, 'u'}, {0xFB, 'u'}, {0xFC, 'u'},
    {0xFD, 'y'}, {0xFE, 't'}, {0xFF, 'y'},
};
static_assert(sizeof(kTranslit) / sizeof(kTranslit[0]) == 73);

// Returns 0 for a missing key, which the callers read as "no substitute"; the tables therefore
// cannot map a key to 0.
KivWChar Search(const uint16_t* keys, const uint16_t* values, int count, KivWChar u) {
  const uint16_t* it = std::lower_bound(keys, keys + count, u);
  return (it != keys + count && *it == u) ? values[it - keys] : 0;
}

KivWChar TranslitOf(KivWChar u) {
  for (const Translit& t : kTranslit)
    if (t.key == u) return static_cast<KivWChar>(t.ch);
  return 0;
}

// Tries the charset's own table first and the plain ASCII look-alikes second; 0 means that neither
// has an answer.
KivWChar FallbackKsc(KivWChar u) {
  if (u < 0x80) return u;
  KivWChar r = Search(kFallbackBKeys, kFallbackBValues, kFallbackBCount, u);
  return r ? r : TranslitOf(u);
}

KivWChar FallbackDbcs(KivWChar u) { return u < 0x80 ? u : TranslitOf(u); }

KivWChar FallbackSjis(KivWChar u) {
  if (u < 0x80) return u;
  KivWChar r = Search(kFallbackAKeys, kFallbackAValues, kFallbackACount, u);
  if (!r) r = TranslitOf(u);
  // These 1880 private-use units map by arithmetic onto ten lead bytes, F0 to F9, with 188 trail
  // bytes each.
  if (!r && u >= 0xE000 && u <= 0xE757) {
    unsigned c = u - 0xE000u, row = c / 188, cell = c % 188;
    // Trail bytes run from 0x40 to 0xFC and skip 0x7F, hence the extra one from cell 63 on. 0xE03F
    // is row 0, cell 63, giving F0 80; the last unit, 0xE757, is row 9, cell 187, giving F9 FC.
    unsigned lead = 0xF0 + row, trail = cell < 63 ? cell + 0x40 : cell + 0x41;
    // Packed with the lead low, as DbEncode expects it.
    r = static_cast<KivWChar>(lead | (trail << 8));
  }
  return r;
}

// The index must be from 0 to 7, as Charset_Lookup returns it; nothing here checks it.
void InstallKind(CharsetConv* me, int index) {
  static constexpr PFNCSDECODE kDecode[] = {Utf8Decode,  SbDecode<1>, SbDecode<2>, SbDecode<3>,
                                            SbDecode<4>, SbDecode<5>, SbDecode<6>, SbDecode<7>};
  static constexpr PFNCSENCODE kEncode[] = {Utf8Encode,  SbEncode<1>, SbEncode<2>, SbEncode<3>,
                                            SbEncode<4>, SbEncode<5>, SbEncode<6>, SbEncode<7>};
  me->pfnDecode = kDecode[index];
  me->pfnEncode = kEncode[index];
  me->pfnCharLength = index == 0 ? Utf8Len : OneByte;
  // Single-byte kinds have no break finder and none of the kinds set here has a fallback, so both
  // pointers have to be tested before use.
  me->pfnLastBreak = index == 0 ? Utf8LastBreak : nullptr;
  me->pfnFallback = nullptr;
}

}  // namespace

// Returns 0, or 2 when memory runs out, in which case *ppOut is left untouched. The new converter
// belongs to the caller and is released with Charset_Delete.
int Charset_New(CharsetConv** ppOut, uint16_t deviceCode) {
  auto* me = static_cast<CharsetConv*>(
      MARKALLOC(KIV_HELPER()->Malloc(sizeof(CharsetConv)), "charset", __LINE__));
  if (!me) return 2;
  Charset_Init(me, deviceCode);
  *ppOut = me;
  return 0;
}

void Charset_Init(CharsetConv* me, uint16_t deviceCode) {
  // Must be set first, because Charset_Select chooses by it.
  me->wDeviceCode = deviceCode;
  Charset_Select(me, nullptr, 0);
}

// A double-byte device code fixes the converter and the name is ignored; only with other codes
// does the name choose the kind, and a null name means UTF-8. It replaces just the function
// pointers, so it can be called again when a document names its charset.
void Charset_Select(CharsetConv* me, const char* name, int nameLen) {
  switch (me->wDeviceCode) {
    case CHARSET_DEVICE_KSC:
    case CHARSET_DEVICE_DBCS:
      me->pfnDecode = DbDecode<false>;
      me->pfnEncode = DbEncode<false>;
      me->pfnCharLength = DbCharLength<false>;
      me->pfnLastBreak = DbLastBreak<false>;
      me->pfnFallback = me->wDeviceCode == CHARSET_DEVICE_KSC ? FallbackKsc : FallbackDbcs;
      return;
    case CHARSET_DEVICE_SJIS:
      me->pfnDecode = DbDecode<true>;
      me->pfnEncode = DbEncode<true>;
      me->pfnCharLength = DbCharLength<true>;
      me->pfnLastBreak = DbLastBreak<true>;
      me->pfnFallback = FallbackSjis;
      return;
    default:
      InstallKind(me, name ? Charset_Lookup(name, nameLen) : CHARSET_UTF8);
      return;
  }
}

// The name is given by length and need not be terminated. An unknown or empty name yields UTF-8,
// so a caller cannot tell a miss from a real match.
int Charset_Lookup(const char* name, int nameLen) {
  if (!name || nameLen <= 0) return CHARSET_UTF8;
  for (int g = 0; g < static_cast<int>(sizeof(kNameGroups) / sizeof(kNameGroups[0])); ++g) {
    const char* a = kNameGroups[g];
    while (*a) {
      const char* e = a;
      while (*e && *e != ',') ++e;
      // Comparing lengths first means only whole aliases match: "latin" does not find "latin1".
      if (e - a == nameLen) {
        int i = 0;
        while (i < nameLen &&
               Lower(static_cast<uint8_t>(a[i])) == Lower(static_cast<uint8_t>(name[i])))
          ++i;
        if (i == nameLen) return g;
      }
      // After the last alias this stays on the NUL, which ends the loop for the group.
      a = *e ? e + 1 : e;
    }
  }
  return CHARSET_UTF8;
}

// Frees nothing, so it also suits a converter embedded in another object. The converter cannot be
// used again until Charset_Init sets the pointers.
void Charset_Clear(CharsetConv* me) {
  me->wDeviceCode = 0;
  me->pfnEncode = nullptr;
  me->pfnDecode = nullptr;
  me->pfnCharLength = nullptr;
  me->pfnLastBreak = nullptr;
  me->pfnFallback = nullptr;
}

// Only for converters from Charset_New, since it frees the block itself; null is accepted.
void Charset_Delete(CharsetConv* me) {
  if (!me) return;
  Charset_Clear(me);
  FREE(me);
}

// A count of -1 means the input ends at its terminator. Without an output buffer it only measures,
// returning the number of bytes a full encode would produce.
int Charset_Encode(const CharsetConv* me, uint8_t* pOut, int cap, const KivWChar* pIn, int count,
                   int* pUsed) {
  if (count == -1) count = pIn ? static_cast<int>(WSTRLEN(pIn)) : 0;
  int used = 0, n = 0;
  if (pOut && cap > 0) {
    n = me->pfnEncode(pOut, cap, pIn, count, &used);
  } else {
    // Measuring runs the real encoder piece by piece into a small buffer that is overwritten each
    // time, so the total follows the same rules as the output.
    uint8_t scratch[32];
    while (used < count) {
      int step = 0;
      n += me->pfnEncode(scratch, sizeof(scratch), pIn + used, count - used, &step);
      if (step == 0) break;
      used += step;
    }
  }
  if (pUsed) *pUsed = used;
  return n;
}

int Charset_EncodeZ(const CharsetConv* me, uint8_t* pOut, int cap, const KivWChar* pIn, int count,
                    int* pUsed) {
  if (!pOut || cap <= 0) return Charset_Encode(me, nullptr, 0, pIn, count, pUsed) + 1;
  // One byte is held back for the terminator. With cap at 1 the encoder must not be called,
  // because a capacity of 0 would make it measure and return a length that puts the terminator
  // outside the buffer.
  int n = cap > 1 ? Charset_Encode(me, pOut, cap - 1, pIn, count, pUsed) : 0;
  if (cap <= 1 && pUsed) *pUsed = 0;
  pOut[n] = 0;
  return n;
}

int Charset_Decode(const CharsetConv* me, KivWChar* pOut, int cap, const uint8_t* pIn, int count,
                   int* pUsed) {
  if (count == -1) count = pIn ? static_cast<int>(STRLEN(reinterpret_cast<const char*>(pIn))) : 0;
  int used = 0, n = 0;
  if (pOut && cap > 0) {
    n = me->pfnDecode(pOut, cap, pIn, count, &used);
  } else {
    KivWChar scratch[64];
    while (used < count) {
      int step = 0;
      n += me->pfnDecode(scratch, 64, pIn + used, count - used, &step);
      // An incomplete sequence at the end of the input, such as a lone E2, consumes nothing and
      // would otherwise keep this loop running for ever.
      if (step == 0) break;
      used += step;
    }
  }
  if (pUsed) *pUsed = used;
  return n;
}

int Charset_DecodeZ(const CharsetConv* me, KivWChar* pOut, int cap, const uint8_t* pIn, int count,
                    int* pUsed) {
  // The extra one is for the terminator, so the result can be used as the capacity, in units and
  // not bytes, of the call that writes.
  if (!pOut || cap <= 0) return Charset_Decode(me, nullptr, 0, pIn, count, pUsed) + 1;
  int n = cap > 1 ? Charset_Decode(me, pOut, cap - 1, pIn, count, pUsed) : 0;
  // The decoder was skipped, so nothing else has set the count of consumed bytes.
  if (cap <= 1 && pUsed) *pUsed = 0;
  pOut[n] = 0;
  return n + 1;
}
