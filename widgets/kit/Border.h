// The border a widget embeds: frame, background, shadow and padding per visual state, kept as
// widget properties; the client rectangle, preferred extent and opaque area; drawing, and the
// hit-test mask drawn from the border's shape.
#pragma once

#include <cstdint>

#include "AnimImage.h"
#include "KivCanvas.h"
#include "KivModel.h"
#include "KivResFile.h"
#include "KivShell.h"
#include "KivWidget.h"

typedef void (*PFNBORDERINVALIDATE)(void* pData, uint32_t flags);

#define BORDER_INVAL_GEOMETRY 1
#define BORDER_INVAL_LOOK 2

// Flags.
#define BORDERF_ACTIVE 0x01
#define BORDERF_SELECTED 0x02
#define BORDERF_CONSTRUCTED 0x04
#define BORDERF_DEFERRED 0x08
#define BORDERF_EXTRA 0x10
#define BORDERF_MASKSTALE 0x20
#define BORDERF_MASKHIT 0x40

#define EVT_MDL_BORDER_STATE 0x1012
#define EVT_BORDER_UPDATES 0x0802

// A value per visual state (0 inactive, 1 active, 2 inactive selected, 3 active selected).
struct StateValues {
  uintptr_t word;  // the value, or the owned array of n + 1 values
  uint8_t meta;    // bits 0-6 n, bit 7 set for all states
};
struct ShadowEntry {
  KivColor color;
  int8_t x, y;
};
struct ShadowValues {
  ShadowEntry one;
  uint8_t n;
  ShadowEntry* arr;  // n + 1 entries when n > 0
};
struct EdgeWidths {
  int32_t active, inactive;  // the uniform form
  int32_t* perEdge;          // top, bottom, left, right (active, inactive) pairs, or NULL
};

struct Border {
  WExtent* pExtent;
  PFNBORDERINVALIDATE pfnInvalidate;
  void* pInvalidateData;
  KivRect rcClient;
  StateValues borderColor;
  StateValues background;
  StateValues gradientEnd;
  ShadowValues shadow;
  uint8_t style;
  uint8_t gradient;
  uint8_t flags;
  int32_t padLeft, padRight, padTop, padBottom;
  uint8_t radius;
  AnimImage* pImage;
  IModel** ppViewModel;
  IShell* piShell;
  IBmp* piMask;
  EdgeWidths widths;
};

void Border_Init(Border* me, IShell* piShell, PFNBORDERINVALIDATE pfn, void* pData,
                 WExtent* pExtent, boolean constructed, IModel** ppViewModel);
void Border_Free(Border* me);
boolean Border_HandleEvent(Border* me, KivEvent evt, uint16_t wp, KivEventParam dwp);
void Border_CalcClientRect(Border* me);
void Border_GetPreferredExtent(Border* me, WExtent* pOut, const WExtent* pContent);
boolean Border_IntersectOpaque(Border* me, KivRect* pOut, const KivRect* pRect);
int Border_SetBorderColor(Border* me, int state, KivColor c);
int Border_SetBackgroundColor(Border* me, int state, KivColor c);
void Border_GetBorderColor(Border* me, int state, KivColor* pOut);
void Border_GetBackgroundColor(Border* me, int state, KivColor* pOut);
KivColor Border_GetCurrentBorderColor(Border* me);
KivColor Border_GetCurrentBackgroundColor(Border* me);
void Border_Invalidate(Border* me, uint32_t flags);
// The shadow of a state.
ShadowEntry Border_GetShadow(const Border* me, int state);
// Widths of one edge (mask 1 top, 2 bottom, 4 left, 8 right).
int Border_GetEdgeWidth(const Border* me, int mask, boolean active, int32_t* pOut);

// The record of property 832: the widget the resource's properties go to, the resource id and
// the resource file it is read from.
struct BorderPropResource {
  IWidget* piTarget;
  const uint32_t* pId;
  IResFile* piResFile;
};
// Reads the (property id, value) pairs of a data resource and sets them on the target, its
// updates deferred around them when it reports them live: 0, 14 for a NULL record or member,
// 2 without memory for the block, or the resource file's error.
int Border_ApplyPropResource(const BorderPropResource* pRec);

void Border_Draw(Border* me, ICanvas* canvas, int x, int y);
void Border_ClipToClient(Border* me, ICanvas* canvas, int x, int y);
int Border_HitTest(Border* me, int x, int y, uint32_t* pAlpha);
