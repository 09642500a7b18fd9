// The HTML vocabulary of the document widget and its lookups and value parsers.
#include "HtmlTables.h"

#include "KivHelper.h"
#include "NameIndex.h"
#include "dox.h"

namespace html_tables {

// These tables and functions turn tag, attribute, entity and color names into small integer
// indexes and back, and parse attribute text into numbers and colors. Each vocabulary is one
// string in which a comma follows every name, the last one included, and a name's index is its
// position in that string. Tables such as the tag properties and color values are parallel to
// their list, so a name added, removed or moved must change both together. Lookups from index to
// name return text in a buffer of the document, while the value parsers fall back to a default
// given by the caller.
extern constexpr char kTagNames[] =
    "?xml,a,address,applet,area,b,base,big,blockquote,body,br,caption,center,cite,code,dd,dfn,"
    "dir,div,dl,dt,em,font,form,h1,h2,h3,h4,h5,h6,head,hr,html,i,img,input,isindex,kbd,label,li,"
    "link,map,menu,meta,marquee,ol,option,p,param,pre,samp,script,select,small,strike,strong,"
    "style,sub,sup,table,td,textarea,textflow,th,title,tr,tt,u,ul,var,xmp,";

extern constexpr char kAttrNames[] =
    "accesskey,action,align,alink,alt,background,bgcolor,border,checked,class,clear,color,cols,"
    "compact,content,encoding,enctype,for,height,href,href2,hspace,http-equiv,id,ismap,istyle,"
    "language,link,maxlength,method,multiple,name,noshade,prompt,rel,rev,rows,selected,size,src,"
    "style,text,title,type,usemap,value,version,vlink,vspace,width,";

extern constexpr char kColorNames[] =
    "aqua,black,blue,fuchsia,gray,green,lime,maroon,navy,olive,purple,red,silver,teal,white,"
    "yellow,";

// Same order as kColorNames, packed as Html_ParseColor builds it: blue in the top byte, then
// green, then red, with the low byte zero. Navy, at index 8, is 0x80000000, which is blue 0x80
// alone.
extern const KivColor kColorValues[16] = {
    0xFFFF0000, 0x00000000, 0xFF000000, 0xFF00FF00, 0x80808000, 0x00800000, 0x00FF0000, 0x00008000,
    0x80000000, 0x00808000, 0x80008000, 0x0000FF00, 0xC0C0C000, 0x80800000, 0xFFFFFF00, 0x00FFFF00,
};

// Row i belongs to name i of kTagNames; the trailing names are only comments, so a misplaced row
// compiles and gives tags the wrong properties.
extern const HtmlTagProps kTagProps[TAG_COUNT] = {
    {2, 0, 0, 0x00, 0x01},    // ?xml
    {2, 3, 1, 0x00, 0x00},    // a
    {4, 3, 1, 0x00, 0x04},    // address
    {2, 3, 1, 0x00, 0x00},    // applet
    {2, 0, 1, 0x00, 0x00},    // area
    {2, 3, 1, 0x01, 0x00},    // b
    {2, 0, 0, 0x00, 0x00},    // base
    {2, 3, 1, 0x02, 0x00},    // big
    {8, 31, 1, 0x00, 0x1C},   // blockquote
    {8, 127, 1, 0x00, 0x00},  // body
    {2, 0, 0, 0x00, 0x0C},    // br
    {64, 31, 1, 0x00, 0x00},  // caption
    {4, 3, 1, 0x10, 0x04},    // center
    {2, 3, 1, 0x00, 0x00},    // cite
    {2, 3, 1, 0x00, 0x00},    // code
    {8, 31, 1, 0x00, 0x14},   // dd
    {2, 3, 1, 0x00, 0x00},    // dfn
    {16, 31, 1, 0x00, 0x1C},  // dir
    {8, 31, 1, 0x00, 0x24},   // div
    {16, 31, 1, 0x00, 0x0C},  // dl
    {8, 31, 1, 0x00, 0x04},   // dt
    {2, 3, 1, 0x00, 0x00},    // em
    {2, 3, 1, 0x00, 0x00},    // font
    {8, 127, 1, 0x00, 0x0C},  // form
    {4, 3, 1, 0x03, 0x2C},    // h1
    {4, 3, 1, 0x03, 0x2C},    // h2
    {4, 3, 1, 0x03, 0x2C},    // h3
    {4, 3, 1, 0x01, 0x2C},    // h4
    {4, 3, 1, 0x01, 0x2C},    // h5
    {4, 3, 1, 0x01, 0x2C},    // h6
    {8, 127, 1, 0x00, 0x00},  // head
    {4, 0, 0, 0x00, 0x4C},    // hr
    {8, 127, 1, 0x00, 0x00},  // html
    {2, 3, 1, 0x00, 0x00},    // i
    {2, 0, 0, 0x00, 0x02},    // img
    {2, 0, 0, 0x00, 0x02},    // input
    {2, 0, 0, 0x00, 0x00},    // isindex
    {2, 3, 1, 0x00, 0x00},    // kbd
    {2, 3, 1, 0x00, 0x00},    // label
    {8, 31, 1, 0x00, 0x44},   // li
    {2, 0, 0, 0x00, 0x00},    // link
    {2, 0, 0, 0x00, 0x00},    // map
    {16, 31, 1, 0x00, 0x1C},  // menu
    {2, 0, 0, 0x00, 0x00},    // meta
    {2, 3, 1, 0x00, 0x02},    // marquee
    {16, 31, 1, 0x00, 0x1C},  // ol
    {4, 3, 3, 0x00, 0x00},    // option
    {4, 3, 1, 0x00, 0x2C},    // p
    {2, 3, 1, 0x00, 0x00},    // param
    {8, 31, 3, 0x00, 0x8C},   // pre
    {2, 3, 1, 0x00, 0x00},    // samp
    {2, 1, 2, 0x00, 0x01},    // script
    {2, 31, 3, 0x00, 0x02},   // select
    {2, 3, 1, 0x00, 0x00},    // small
    {2, 3, 1, 0x00, 0x00},    // strike
    {2, 3, 1, 0x01, 0x00},    // strong
    {2, 1, 2, 0x00, 0x01},    // style
    {2, 3, 1, 0x00, 0x00},    // sub
    {2, 3, 1, 0x00, 0x00},    // sup
    {2, 127, 1, 0x00, 0x04},  // table
    {32, 31, 1, 0x00, 0x00},  // td
    {2, 3, 2, 0x00, 0x82},    // textarea
    {2, 3, 1, 0x00, 0x00},    // textflow
    {32, 31, 1, 0x00, 0x00},  // th
    {2, 1, 1, 0x00, 0x01},    // title
    {64, 63, 1, 0x00, 0x00},  // tr
    {2, 3, 1, 0x00, 0x00},    // tt
    {2, 3, 1, 0x04, 0x00},    // u
    {16, 31, 1, 0x00, 0x1C},  // ul
    {2, 3, 1, 0x00, 0x00},    // var
    {8, 1, 2, 0x00, 0x80},    // xmp
};

// Built at compile time from the lists. The second template argument is the number of names and
// also the bound that IndexedName checks against, so it has to follow the list.
constexpr auto kTagIndex = BuildNameIndex<256, TAG_COUNT>(kTagNames);
constexpr auto kAttrIndex = BuildNameIndex<256, ATTR_COUNT>(kAttrNames);
constexpr auto kColorIndex = BuildNameIndex<64, 16>(kColorNames);
extern const NameIndex<1024, 257> kEntityIndex;

}  // namespace html_tables

using namespace html_tables;

// An index out of range, including the -1 of a failed lookup, yields the static kNone row, so
// callers can pass a lookup result straight in and keep the reference.
const HtmlTagProps& Html_TagProps(int tagIndex) {
  static constexpr HtmlTagProps kNone{HTMLCAT_INLINE, 0, 1, 0, 0};
  return (tagIndex >= 0 && tagIndex < TAG_COUNT) ? kTagProps[tagIndex] : kNone;
}

// Returns the index of the name or -1. The fold bits are ORed into the bytes of the name but not
// of the list: 0x20 lets "BODY" match the lower-case "body", 0 compares exactly. The indexed lists
// are recognized by address, so a copy of one takes the linear scan below.
int NameList_Find(const char* list, const char* name, uint8_t fold) {
  if (!name || !*name) return -1;
  // The lists of this file are looked up through their hash indexes.
  if (list == kTagNames) return FindInIndex(kTagIndex, list, name, fold);
  if (list == kAttrNames) return FindInIndex(kAttrIndex, list, name, fold);
  if (list == kEntityNames) return FindInIndex(kEntityIndex, list, name, fold);
  if (list == kColorNames) return FindInIndex(kColorIndex, list, name, fold);
  int index = 0;
  const char* e = list;
  while (*e) {
    const char* n = name;
    while (*e != ',' && *n && static_cast<uint8_t>(*n | fold) == static_cast<uint8_t>(*e)) ++e, ++n;
    // Both must end together: "h" against "h1" stops with '1' left in the list and is no match.
    if (*e == ',' && !*n) return index;
    while (*e != ',') ++e;
    // Steps over the comma; after the last name this lands on the terminating zero and ends the
    // outer loop.
    ++e;
    ++index;
  }
  return -1;
}

namespace {
// Copies a name of the list into the store's name buffer.
const char* CopyName(DoxDoc* doc, const char* name, int length) {
  // Longer names are cut to leave room for the terminator. The buffer is shared by all name
  // lookups of the document, so a returned name lasts only until the next one.
  int n = length < static_cast<int>(sizeof(doc->szName)) - 1
              ? length
              : static_cast<int>(sizeof(doc->szName)) - 1;
  for (int i = 0; i < n; ++i) doc->szName[i] = name[i];
  doc->szName[n] = 0;
  return doc->szName;
}
template <size_t S, size_t E>
const char* IndexedName(DoxDoc* doc, const NameIndex<S, E>& t, const char* list, int index) {
  if (index < 0 || index >= static_cast<int>(E)) return "";
  return CopyName(doc, list + t.offset[index], t.length[index]);
}
}  // namespace

// Tag and attribute names come straight from their index tables; other lists are walked comma by
// comma. A negative index or one past the end gives an empty string, not null.
const char* NameList_At(DoxDoc* doc, int index, const char* list) {
  if (list == kTagNames) return IndexedName(doc, kTagIndex, list, index);
  if (list == kAttrNames) return IndexedName(doc, kAttrIndex, list, index);
  if (index < 0) return "";
  const char* e = list;
  for (int i = 0; i < index; ++i) {
    while (*e && *e != ',') ++e;
    if (!*e) return "";
    ++e;
  }
  if (!*e) return "";
  int n = 0;
  // Stops at a comma or a full buffer and doesn't test for the terminating zero, so the last name
  // also needs its comma.
  while (e[n] != ',' && n < static_cast<int>(sizeof(doc->szName)) - 1) {
    doc->szName[n] = e[n];
    ++n;
  }
  doc->szName[n] = 0;
  return doc->szName;
}

int Html_TagIndex(DoxDoc*, const char* name) {
  return name ? FindInIndex(kTagIndex, kTagNames, name, 0x20) : -1;
}
int Html_AttrIndex(DoxDoc*, const char* name) {
  return name ? FindInIndex(kAttrIndex, kAttrNames, name, 0x20) : -1;
}
const char* Html_TagName(DoxDoc* doc, int tagIndex) {
  return NameList_At(doc, tagIndex, kTagNames);
}
const char* Html_AttrName(DoxDoc* doc, int attrIndex) {
  return NameList_At(doc, attrIndex, kAttrNames);
}

uint8_t Html_ToLower(uint8_t b) {
  // Covers ASCII and the Latin-1 capitals, which also lie 0x20 below their small letters. 0xD7 is
  // the multiplication sign within that range and must stay as it is.
  if ((b >= 0x41 && b <= 0x5A) || (b >= 0xC0 && b <= 0xDE && b != 0xD7))
    return static_cast<uint8_t>(b + 0x20);
  return b;
}

// Letters continue after 9 up to 35 for 'z', so a caller wanting hexadecimal has to reject values
// above 15 itself.
int Html_DigitValue(uint8_t b) {
  uint8_t c = b | 0x20;
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  return -1;
}

int32_t Html_ParseNumber(const char* text, int32_t def) {
  // The signed cast makes bytes from 0x80 up negative, so they give the default just as an empty
  // text or a leading blank does.
  if (!text || static_cast<int8_t>(*text) <= 0x20) return def;
  uint32_t v = 0;
  // Stops at the first non-digit: "50%" gives 50, and "abc" gives 0 rather than the default. The
  // unsigned sum wraps on overflow instead of being undefined.
  for (const char* p = text; *p >= '0' && *p <= '9'; ++p)
    v = v * 10 + static_cast<uint32_t>(*p - '0');
  return static_cast<int32_t>(v);
}

KivColor Html_ParseColor(const char* text, KivColor def) {
  if (!text) return def;
  if (*text == '#') {
    int d[6] = {};
    int k = 0;
    while (k < 6) {
      int v = Html_DigitValue(static_cast<uint8_t>(text[1 + k]));
      // Ending at the first non-hex byte, the terminator included, keeps the loop from reading
      // beyond the text.
      if (v < 0 || v > 15 || text[1 + k] == 0) break;
      d[k++] = v;
    }
    uint32_t r, g, b;
    // Three digits are doubled by the factor 17, so "#f80" gives 255, 136, 0. With four or five
    // digits the missing ones count as zero, and digits after the sixth are ignored.
    if (k < 3) return def;
    if (k == 3) {
      r = static_cast<uint32_t>(d[0] * 17);
      g = static_cast<uint32_t>(d[1] * 17);
      b = static_cast<uint32_t>(d[2] * 17);
    } else {
      r = static_cast<uint32_t>(d[0] * 16 + d[1]);
      g = static_cast<uint32_t>(d[2] * 16 + d[3]);
      b = static_cast<uint32_t>(d[4] * 16 + d[5]);
    }
    // "#ff8000" becomes 0x0080FF00. The unsigned operands matter, as a blue of 128 or more reaches
    // the top bit.
    return (b << 24) | (g << 16) | (r << 8);
  }
  uint8_t c = Html_ToLower(static_cast<uint8_t>(*text));
  if (c >= 'a' && c <= 'z') {
    int i = NameList_Find(kColorNames, text, 0x20);
    return i >= 0 ? kColorValues[i] : def;
  }
  return def;
}

// The default serves both for a missing attribute and for a value that Html_ParseNumber turns
// down.
int32_t Html_AttrNumber(const uint8_t* elementStart, int attrIndex, int32_t def) {
  const uint8_t* v = Dox_FindAttr(elementStart, attrIndex);
  return v ? Html_ParseNumber(reinterpret_cast<const char*>(v), def) : def;
}

KivColor Html_AttrColor(const uint8_t* elementStart, int attrIndex, KivColor def) {
  const uint8_t* v = Dox_FindAttr(elementStart, attrIndex);
  return v ? Html_ParseColor(reinterpret_cast<const char*>(v), def) : def;
}

// Returns 0 after copying, or the size needed with its terminator when there is no buffer: a value
// "center" gives 7. Failures are -2 for a position that is not an element start, -3 for an unknown
// attribute name, -1 for an absent attribute and -4 for a value starting with 0x06.
int Dox_GetAttrByName(DoxDoc* doc, int position, const char* attrName, char* buf, int size) {
  // The range tests come first because they guard the read of pText.
  if (position < 0 || position >= static_cast<int>(doc->nUsed) || doc->pText[position] != 0x01)
    return -2;
  int index = Html_AttrIndex(doc, attrName);
  if (index < 0) return -3;
  const uint8_t* v = Dox_GetAttr(doc->pText + position, index, nullptr);
  if (!v) return -1;
  if (*v == 0x06) return -4;
  const char* s = reinterpret_cast<const char*>(v);
  if (buf && size > 0) {
    // A value too long for the buffer is cut and still reported as 0; a caller that needs all of
    // it asks for the size first.
    STRLCPY(buf, s, static_cast<size_t>(size));
    return 0;
  }
  return static_cast<int>(STRLEN(s)) + 1;
}
