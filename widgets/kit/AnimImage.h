// The image drawing helper: one platform image drawn whole or as a frame of a strip, two-state
// or nine-part, aligned, offset or scaled into a rectangle; frame animation on a shell timer or
// by an image that animates itself, with progress told to a view model; and the image's alpha
// at a point for hit tests.
#pragma once

#include <cstdint>

#include "KivCanvas.h"
#include "KivImage.h"
#include "KivModel.h"
#include "KivShell.h"

typedef void (*PFNANIMINVALIDATE)(void* pData, uint32_t flags);

// State flags.
#define ANIM_TWOSTATE 0x1
#define ANIM_NINEPART 0x2
#define ANIM_SCALED 0x4
#define ANIM_REQUESTED 0x8
#define ANIM_FRAMEDELAYS 0x10
#define ANIM_REALFRAMES 0x20
#define ANIM_ANIMATED 0x40
#define ANIM_FIXEDCOUNT 0x80
#define ANIM_SELFANIMATES 0x100
#define ANIM_SELECTED 0x200
#define ANIM_TIMERPENDING 0x400

// Properties.
#define APROP_OPTIONS 849
#define APROP_PARAM 850
#define APROP_FRAME 851
#define APROP_ANIMATE 852
#define APROP_NINEPART 853
#define APROP_NOTIFY 854

#define EVT_MDL_ANIMATION 0x1010
struct AnimModelEvent {
  ModelEvent base;
  uint32_t kind;
  uint32_t step;
  uint32_t loops;
};

struct AnimImage {
  IImage* piImage;
  IImage* piAnimating;
  IShell* piShell;
  KivCallback timer;
  IModel** ppViewModel;
  PFNANIMINVALIDATE pfnInvalidate;
  void* pInvalidateData;
  int32_t offX, offY;
  int32_t drawW, drawH;
  int32_t naturalW, naturalH;
  int32_t scaledW, scaledH;
  int32_t frames;
  int32_t current;
  int32_t selected;
  int32_t delay;
  int32_t step;
  int32_t loops;
  uint32_t notify;
  uint32_t align;
  uint16_t insetTop, insetBottom, insetLeft, insetRight;
  uint32_t state;
  uint32_t options;
};

int AnimImage_New(IImage* piImage, IShell* piShell, PFNANIMINVALIDATE pfn, void* pData,
                  AnimImage** ppOut, IModel** ppViewModel);
void AnimImage_Init(AnimImage* me, IShell* piShell, PFNANIMINVALIDATE pfn, void* pData,
                    IModel** ppViewModel);
void AnimImage_Free(AnimImage* me);
void AnimImage_SetImage(AnimImage* me, IImage* piImage);
void AnimImage_Animate(AnimImage* me, boolean on);
void AnimImage_SetParam(AnimImage* me, int param, int32_t first, int32_t second);
boolean AnimImage_SetFrame(AnimImage* me, int index);
void AnimImage_SetSelected(AnimImage* me, boolean selected);
boolean AnimImage_HandleEvent(AnimImage* me, KivEvent evt, uint16_t wp, KivEventParam dwp);
int AnimImage_Draw(AnimImage* me, ICanvas* canvas, int x, int y, int w, int h);
int AnimImage_HitTest(AnimImage* me, int x, int y, int w, int h, uint32_t* pAlpha);
