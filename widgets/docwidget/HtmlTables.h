// The document widget's HTML vocabulary: tags, attributes, entities, colours, the tag property
// table, and the lookups and value parsers built on them.
#pragma once

#include <cstdint>

#include "KivTypes.h"

struct DoxDoc;

enum HtmlTag : int {
  TAG_XML = 0,
  TAG_A,
  TAG_ADDRESS,
  TAG_APPLET,
  TAG_AREA,
  TAG_B,
  TAG_BASE,
  TAG_BIG,
  TAG_BLOCKQUOTE,
  TAG_BODY,
  TAG_BR,
  TAG_CAPTION,
  TAG_CENTER,
  TAG_CITE,
  TAG_CODE,
  TAG_DD,
  TAG_DFN,
  TAG_DIR,
  TAG_DIV,
  TAG_DL,
  TAG_DT,
  TAG_EM,
  TAG_FONT,
  TAG_FORM,
  TAG_H1,
  TAG_H2,
  TAG_H3,
  TAG_H4,
  TAG_H5,
  TAG_H6,
  TAG_HEAD,
  TAG_HR,
  TAG_HTML,
  TAG_I,
  TAG_IMG,
  TAG_INPUT,
  TAG_ISINDEX,
  TAG_KBD,
  TAG_LABEL,
  TAG_LI,
  TAG_LINK,
  TAG_MAP,
  TAG_MENU,
  TAG_META,
  TAG_MARQUEE,
  TAG_OL,
  TAG_OPTION,
  TAG_P,
  TAG_PARAM,
  TAG_PRE,
  TAG_SAMP,
  TAG_SCRIPT,
  TAG_SELECT,
  TAG_SMALL,
  TAG_STRIKE,
  TAG_STRONG,
  TAG_STYLE,
  TAG_SUB,
  TAG_SUP,
  TAG_TABLE,
  TAG_TD,
  TAG_TEXTAREA,
  TAG_TEXTFLOW,
  TAG_TH,
  TAG_TITLE,
  TAG_TR,
  TAG_TT,
  TAG_U,
  TAG_UL,
  TAG_VAR,
  TAG_XMP,
  TAG_COUNT
};

enum HtmlAttr : int {
  ATTR_ACCESSKEY = 0,
  ATTR_ACTION,
  ATTR_ALIGN,
  ATTR_ALINK,
  ATTR_ALT,
  ATTR_BACKGROUND,
  ATTR_BGCOLOR,
  ATTR_BORDER,
  ATTR_CHECKED,
  ATTR_CLASS,
  ATTR_CLEAR,
  ATTR_COLOR,
  ATTR_COLS,
  ATTR_COMPACT,
  ATTR_CONTENT,
  ATTR_ENCODING,
  ATTR_ENCTYPE,
  ATTR_FOR,
  ATTR_HEIGHT,
  ATTR_HREF,
  ATTR_HREF2,
  ATTR_HSPACE,
  ATTR_HTTP_EQUIV,
  ATTR_ID,
  ATTR_ISMAP,
  ATTR_ISTYLE,
  ATTR_LANGUAGE,
  ATTR_LINK,
  ATTR_MAXLENGTH,
  ATTR_METHOD,
  ATTR_MULTIPLE,
  ATTR_NAME,
  ATTR_NOSHADE,
  ATTR_PROMPT,
  ATTR_REL,
  ATTR_REV,
  ATTR_ROWS,
  ATTR_SELECTED,
  ATTR_SIZE,
  ATTR_SRC,
  ATTR_STYLE,
  ATTR_TEXT,
  ATTR_TITLE,
  ATTR_TYPE,
  ATTR_USEMAP,
  ATTR_VALUE,
  ATTR_VERSION,
  ATTR_VLINK,
  ATTR_VSPACE,
  ATTR_WIDTH,
  ATTR_COUNT
};

// Categories of the tag property table.
#define HTMLCAT_INLINE 2
#define HTMLCAT_BLOCK 4
#define HTMLCAT_CONTAINER 8
#define HTMLCAT_LIST 16
#define HTMLCAT_CELL 32
#define HTMLCAT_ROW 64

// Layout bits.
#define HTMLLAY_HIDDEN 0x01
#define HTMLLAY_CONTROL 0x02
#define HTMLLAY_BLOCK 0x04
#define HTMLLAY_PARAGRAPH 0x08
#define HTMLLAY_INDENT 0x10
#define HTMLLAY_ALIGN 0x20
#define HTMLLAY_RULE 0x40
#define HTMLLAY_PRE 0x80

struct HtmlTagProps {
  uint8_t category;
  uint8_t children;  // allowed-children mask; 0 marks an empty element
  uint32_t textMode;
  uint8_t style;
  uint8_t layout;
};

namespace html_tables {
extern const char kTagNames[];
extern const char kAttrNames[];
extern const char kColorNames[];
extern const KivColor kColorValues[16];
extern const HtmlTagProps kTagProps[TAG_COUNT];
extern const char kEntityNames[];
extern const uint16_t kEntityValues[];
extern const int kEntityCount;
}  // namespace html_tables

// Properties of a tag index; an index outside the table reads as an inline element with no
// layout bits and no children (so no caller can index past the table).
const HtmlTagProps& Html_TagProps(int tagIndex);

int NameList_Find(const char* list, const char* name, uint8_t fold);
const char* NameList_At(DoxDoc* doc, int index, const char* list);
int Html_TagIndex(DoxDoc* doc, const char* name);
int Html_AttrIndex(DoxDoc* doc, const char* name);
const char* Html_TagName(DoxDoc* doc, int tagIndex);
const char* Html_AttrName(DoxDoc* doc, int attrIndex);
uint8_t Html_ToLower(uint8_t b);
int Html_DigitValue(uint8_t b);

int32_t Html_ParseNumber(const char* text, int32_t def);
KivColor Html_ParseColor(const char* text, KivColor def);
int32_t Html_AttrNumber(const uint8_t* elementStart, int attrIndex, int32_t def);
KivColor Html_AttrColor(const uint8_t* elementStart, int attrIndex, KivColor def);
int Dox_GetAttrByName(DoxDoc* doc, int position, const char* attrName, char* buf, int size);
