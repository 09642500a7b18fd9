// The bidi text utility of the widget kit: the base direction of wide text from the Unicode
// bidirectional types, line fitting at white space or a line feed, the character under an x
// position, a character's extent and the caret x, measured through a font.
#pragma once

#include <cstdint>

#include "KivFont.h"
#include "KivWidget.h"

#define KIVIID_FONTBIDIUTIL 0x010350B5u
#define WPROP_BIDI_CHARATX 0x01094427u
#define WPROP_BIDI_CARETX 0x01094C71u

// Bidi types and direction groups.
enum BidiType {
  BIDI_L,
  BIDI_LRE,
  BIDI_LRO,
  BIDI_R,
  BIDI_AL,
  BIDI_RLE,
  BIDI_RLO,
  BIDI_PDF,
  BIDI_EN,
  BIDI_ES,
  BIDI_ET,
  BIDI_AN,
  BIDI_CS,
  BIDI_NSM,
  BIDI_BN,
  BIDI_B,
  BIDI_S,
  BIDI_WS,
  BIDI_ON,
  BIDI_NONE
};

extern const uint16_t kBidiRanges[][2];
extern const int kBidiRangeCount;

int Bidi_TypeOf(KivWChar c);

struct IFontBidiUtil;
struct IFontBidiUtilVtbl {
  uint32_t (*AddRef)(IFontBidiUtil* po);
  uint32_t (*Release)(IFontBidiUtil* po);
  int (*QueryInterface)(IFontBidiUtil* po, KivClsId id, void** ppo);
  int (*GetDirection)(IFontBidiUtil* po, const KivWChar* text, int len, int start, int* pType);
  int (*Unsupported4)(IFontBidiUtil* po);
  int (*Unsupported5)(IFontBidiUtil* po);
  int (*FitLine)(IFontBidiUtil* po, IFont* font, const KivWChar* text, int len, int used,
                 int lineWidth, int* pEndX, int* pCount);
  int (*CharAtX)(IFontBidiUtil* po, IFont* font, const KivWChar* text, int len, int x, int* pIndex);
  int (*CharExtent)(IFontBidiUtil* po, IFont* font, const KivWChar* text, int len, int index,
                    KivRect* pOut);
  int (*CaretX)(IFontBidiUtil* po, IFont* font, const KivWChar* text, int len, int index, int* pX);
  int (*AddIndex)(IFontBidiUtil* po, IFont* font, const KivWChar* text, int len, int index,
                  int offset, int* pOut);
};
struct IFontBidiUtil {
  const IFontBidiUtilVtbl* pvt;
};

// The value records of the two extended properties (six words each).
struct BidiCharAtXQuery {
  IFont* font;
  const KivWChar* text;
  int32_t len;
  int32_t x;
  int32_t* pIndex;
  int32_t* pTrailing;
};
struct BidiCaretXQuery {
  IFont* font;
  const KivWChar* text;
  int32_t len;
  int32_t index;
  int32_t offset;
  int32_t* pX;
};
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(BidiCharAtXQuery) == 24 && sizeof(BidiCaretXQuery) == 24,
              "the bidi value records are six 32-bit words");
#endif

// The event-handler interface (0x01015956) of the object.
struct IBidiHandler;
struct IBidiHandlerVtbl {
  uint32_t (*AddRef)(IBidiHandler* po);
  uint32_t (*Release)(IBidiHandler* po);
  int (*QueryInterface)(IBidiHandler* po, KivClsId id, void** ppo);
  boolean (*HandleEvent)(IBidiHandler* po, KivEvent evt, uint16_t wp, KivEventParam dwp);
  void (*SetHandler)(IBidiHandler* po, HandlerDesc* pDesc);
};
struct IBidiHandler {
  const IBidiHandlerVtbl* pvt;
};

int FontBidiUtil_New(void* unused, IFontBidiUtil** ppOut);
