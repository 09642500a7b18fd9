// Document layout: the display list and focus stops of a document store, built in one pass
// with a style stack and a line builder; and the events the store exchanges with its controls
// and view model.
#pragma once

#include "dox.h"

// Events the store sends to its control widgets.
#define DOXEVT_RESET 0x7000
#define DOXEVT_VALUE 0x7002    // word 0: 32-bit out length; else word = size, buffer
#define DOXEVT_SETTEXT 0x7003  // zero-terminated text in the document charset
#define DOXEVT_KIND 0x7004     // 32-bit out: the control's kind
#define DOXEVT_GETCOUNTER 0x7005
#define DOXEVT_SETCOUNTER 0x7006
#define DOXEVT_FOCUS 0x0700  // word 1 focused, 0 not
#define DOX_PROP_BASELINE 0x1064

// Control kinds (answer to DOXEVT_KIND).
#define DOXKIND_TEXT 1
#define DOXKIND_RADIO 2
#define DOXKIND_CHECKBOX 3
#define DOXKIND_SUBMIT 4
#define DOXKIND_RESET 5
#define DOXKIND_IMAGE 8
#define DOXKIND_MARQUEE 9

// View-model events of the store (ModelEvent codes).
#define DOXEVT_SCROLL 0x1064
#define DOXEVT_LOADS_BEGIN 0x1211
#define DOXEVT_LOADS_END 0x1212
#define DOXEVT_LINK 0x1213
#define DOXEVT_SUBMIT 0x1214
#define DOXEVT_HIGHLIGHT 0x1215

// Layout flags.
#define DOX_LAYOUT_KEYSCROLL 1
#define DOX_LAYOUT_DONE 2
#define DOX_LAYOUT_NOTIFY_LOADS 4

// The further words of the store's view-model events.
struct DoxScrollEvent {
  ModelEvent base;
  uint8_t one;
  uint16_t docHeight, viewHeight, scroll;
};
#if UINTPTR_MAX == 0xFFFFFFFFu
#ifdef __cplusplus
static_assert(sizeof(DoxScrollEvent) == 20, "the scroll event record is 20 bytes");
#endif
#endif
struct DoxLinkEvent {
  ModelEvent base;
  uint32_t pos;
  const char* url;
};
struct DoxSubmitEvent {
  ModelEvent base;
  uint32_t pos;
  const char* url;
  const char* method;
  const char* query;
};
struct DoxHighlightEvent {
  ModelEvent base;
  int32_t pos;
  uint32_t kind;
  uint32_t ticked;
};

void Dox_Layout(DoxDoc* doc);

// The font slot a style uses: its own when it has a font, else slot 0; -1 without any font.
int Dox_FontSlot(const DoxDoc* doc, uint8_t styleFlags);
void Dox_BottomStyle(const DoxDoc* doc, DoxStyle* out);
// The style of the element starting at pos, pushed on `below`.
void Dox_PushStyle(DoxDoc* doc, const DoxStyle* below, int pos, DoxStyle* out);
// The offset after the start tag at pos (after its 0x03; at its 0x02 when empty).
int Dox_StepOverStartTag(const DoxDoc* doc, int pos);

// The line builder.
void Layout_Begin(DoxDoc* doc, const DoxStyle* style);
void Layout_SetStyle(DoxDoc* doc, const DoxStyle* style);
void Layout_MeasureRun(DoxDoc* doc, const uint8_t* text, int len, int width, const DoxStyle* style,
                       DoxRun* run);
int Layout_AddPiece(DoxDoc* doc, const DoxRun* run, int pos, int len, boolean text, boolean focus);
boolean Layout_Flush(DoxDoc* doc, int k, boolean split);
boolean Layout_BlockGap(DoxDoc* doc, int gap);
void Layout_Advance(DoxDoc* doc, int pixels);
void Layout_Rule(DoxDoc* doc, int pos, int len);
