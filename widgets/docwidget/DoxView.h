// What the user sees and does with a laid-out document: drawing the visible part of the
// display list, hit testing, focus movement, link activation and scrolling.
#pragma once

#include "KivCanvas.h"
#include "dox.h"

// Hit-test record (the widget's extended property 0x0104CD48).
struct DoxHitRecord {
  int32_t pos;       // out: position of the hit piece (or of the link's focus stop)
  int32_t kind;      // out: 0 a control, 1 a link
  int16_t x;         // out: x of the piece
  int16_t top;       // out: top of its line minus the scroll position
  int16_t width;     // out: to the next piece on the line, or to the view's width
  int16_t height;    // out: height of its line
  int16_t pieceTop;  // out: top of the piece itself minus the scroll position (a control's top)
  uint8_t unused[10];
  int32_t px;  // in: point in view coordinates
  int32_t py;
  int32_t result;  // out: 0 hit, 14 nothing (written by the widget)
};
static_assert(sizeof(DoxHitRecord) == 40, "the hit-test record is 40 bytes");

// Scroll commands (the widget's event 0x900).
#define DOXSCROLL_LINE_UP 100
#define DOXSCROLL_LINE_DOWN 101
#define DOXSCROLL_PAGE_UP 102
#define DOXSCROLL_PAGE_DOWN 103
#define DOXSCROLL_TO 104

#define DOXKEY_UP 0xE031
#define DOXKEY_DOWN 0xE032
#define DOXKEY_SELECT 0xE035
#define DOXKEY_0 0xE021
#define DOXKEY_9 0xE02A

void Dox_Draw(DoxDoc* doc, ICanvas* canvas, int x, int y);
boolean Dox_HitTest(DoxDoc* doc, int x, int y, DoxHitRecord* rec);
void Dox_SetExtent(DoxDoc* doc, const KivRect* rc);
int Dox_ScrollTo(DoxDoc* doc, int y);
void Dox_ScrollToElement(DoxDoc* doc, int pos);
int Dox_TopElement(const DoxDoc* doc);
void Dox_ScrollCommand(DoxDoc* doc, int command, int value);
boolean Dox_KeyMove(DoxDoc* doc, boolean down);
boolean Dox_HandleKey(DoxDoc* doc, KivEvent evt, uint16_t key, KivEventParam dwp);
void Dox_UpdateFocus(DoxDoc* doc);
boolean Dox_ActivateLink(DoxDoc* doc, int pos);
// Event 0x1064 to the view model: document height, view height, scroll position.
void Dox_SendScrollEvent(DoxDoc* doc);
// The largest scroll position (never below 0).
int Dox_MaxScroll(const DoxDoc* doc);
