// The image drawing helper.
#include "AnimImage.h"

#include <algorithm>

#include "DrawUtil.h"
#include "KitObject.h"
#include "KivHelper.h"
#include "KivWidget.h"

namespace {

// Draws an image, or one frame of it, into an area of a canvas, with alignment, scaling or
// nine-part stretching, and runs its animation. A stepped animation is a loop through the owner:
// AnimImage_Draw arms a timer, FrameStep advances the frame and asks for a redraw through
// pfnInvalidate, and the next draw arms the timer again. An image that animates itself calls back
// into the same FrameStep instead. The bits in state choose between these paths and are shared by
// drawing, hit testing and the property events. current counts frames from 1, and 0 stands for no
// chosen frame.
constexpr uint32_t kFrameCountQuery = KIV_IMGQUERY_NFRAMES;
constexpr uint32_t kSizeQuery = KIV_IMGQUERY_SIZE;
constexpr uint32_t kDelayQuery = KIV_IMGQUERY_DELAY;
constexpr uint32_t kAlphaQuery = KIV_IMGQUERY_ALPHA;

// An extended query of the image: 0 when it answered.
int Query(IImage* img, uint32_t id, void* data, uint32_t size) {
  KivImageQuery q{id, data, size};
  // Starts as a failure code, so an image that leaves the result untouched counts as not having
  // answered.
  int result = 20;
  IIMAGE_SetParam(img, IPARM_EXTQUERY, &q, &result);
  return result;
}

void Invalidate(AnimImage* me, uint32_t flags) {
  if (me->pfnInvalidate) me->pfnInvalidate(me->pInvalidateData, flags);
}

void SendEvent(AnimImage* me, uint32_t kind) {
  // Bit 0 of notify turns the events on. The model is reached through a pointer to the owner's
  // pointer, so a model set or replaced later is picked up at the next event.
  if (!(me->notify & 1) || !me->ppViewModel || !*me->ppViewModel) return;
  AnimModelEvent ev{};
  ev.base.evCode = EVT_MDL_ANIMATION;
  ev.kind = kind;
  ev.step = static_cast<uint32_t>(me->step);
  // The event carries 16 bits of the loop count, so loop 65536 is reported as 0.
  ev.loops = static_cast<uint16_t>(me->loops);
  IMODEL_Notify(*me->ppViewModel, &ev.base);
}

void FrameStep(void* data) {
  auto* me = static_cast<AnimImage*>(data);
  Invalidate(me, 2);
  me->state &= ~ANIM_TIMERPENDING;
  uint32_t kind = 0;
  if (!(me->state & ANIM_SELFANIMATES)) {
    me->current = me->current >= me->frames ? 1 : me->current + 1;
    // step is the number of frames shown in this round. With 3 frames, AnimImage_Animate leaves
    // step at 1; the first tick makes it 2, and the second finds 3 == 2 + 1 and ends the round.
    // Kind 6 goes on to another loop, kind 2 ends a single run.
    if (me->frames == me->step + 1) kind = (me->notify & 2) ? 2 : 6;
  }
  // Sent before step and loops change, so the event that ends a round of 3 frames carries step 2
  // and the old loop count.
  SendEvent(me, kind);
  if (!(kind & 2))
    ++me->step;
  else if (me->notify & 2)
    me->step = me->frames;
  else {
    // The wrap to the first frame happens at the next tick, which raises step to 1 again while
    // current goes from frames back to 1.
    me->step = 0;
    ++me->loops;
  }
}

void FrameStepRedraw(void* data) { FrameStep(data); }

void Stop(AnimImage* me) {
  me->state &= ~ANIM_TIMERPENDING;
  CALLBACK_Cancel(&me->timer);
  // piAnimating doubles as the mark of a running animation: without it there is no image to stop
  // and the counters and current frame stay as they are.
  if (me->piAnimating) {
    if (me->state & ANIM_SELFANIMATES) {
      IIMAGE_Stop(me->piAnimating);
      // Takes back the redraw callback that AnimImage_Animate registered with me as its data.
      IIMAGE_SetParam(me->piAnimating, IPARM_REDRAW, 0, 0);
    }
    IIMAGE_Release(me->piAnimating);
    me->piAnimating = nullptr;
    me->step = me->loops = 0;
    // The picture falls back to the frame last chosen with AnimImage_SetFrame. Before any such
    // choice selected is 0, which AnimImage_Draw treats as frame 1.
    if (me->current != me->selected) {
      me->current = me->selected;
      Invalidate(me, 2);
    }
  }
}

void NextFrameTimer(AnimImage* me) {
  // A single run (bit 1 of notify) is over once FrameStep has set step to frames, so no further
  // timer is armed.
  if ((me->notify & 2) && me->step == me->frames) return;
  // Several draws may come between two ticks; the pending bit keeps them from setting the timer
  // again and putting off the next frame.
  if (me->frames <= 1 || (me->state & ANIM_TIMERPENDING)) return;
  int delay = me->delay;
  if (me->state & ANIM_FRAMEDELAYS) {
    // The same variable carries the frame index in, counted from 0, and the delay out. An answer
    // of 12 becomes a timer of 120 ms; a failed query leaves the common delay in force.
    int32_t d = me->current - 1;
    if (Query(me->piImage, kDelayQuery, &d, 4) == 0) delay = d * 10;
  }
  CALLBACK_Init(&me->timer, FrameStep, me);
  ISHELL_SetTimerEx(me->piShell, delay, &me->timer);
  me->state |= ANIM_TIMERPENDING;
}

}  // namespace

// Sets up part of the fields and clears one bit of state, so the memory must be zeroed beforehand,
// as AnimImage_New does.
void AnimImage_Init(AnimImage* me, IShell* piShell, PFNANIMINVALIDATE pfn, void* pData,
                    IModel** ppViewModel) {
  me->piShell = piShell;
  if (piShell) ISHELL_AddRef(piShell);
  me->pfnInvalidate = pfn;
  me->pInvalidateData = pData;
  me->ppViewModel = ppViewModel;
  me->delay = 150;
  // Neither digit matches a bit that AnimImage_Draw tests, so the image starts at the left and top
  // of its area.
  me->align = 0x110;
  me->state &= ~ANIM_TIMERPENDING;
}

int AnimImage_New(IImage* piImage, IShell* piShell, PFNANIMINVALIDATE pfn, void* pData,
                  AnimImage** ppOut, IModel** ppViewModel) {
  *ppOut = nullptr;
  auto* me = static_cast<AnimImage*>(MALLOC(sizeof(AnimImage)));
  if (!me) return 2;
  MEMSET(me, 0, sizeof *me);
  AnimImage_Init(me, piShell, pfn, pData, ppViewModel);
  // This already calls pfnInvalidate while *ppOut is still null, so the callback can't reach the
  // new object through the caller's pointer. A null image is accepted and can be set later.
  AnimImage_SetImage(me, piImage);
  *ppOut = me;
  return 0;
}

void AnimImage_Free(AnimImage* me) {
  if (!me) return;
  // Comes first because the timer, and the redraw callback of a running self-animating image, hold
  // me as their data.
  Stop(me);
  RELEASEIF(me->piImage);
  RELEASEIF(me->piAnimating);
  RELEASEIF(me->piShell);
  FREE(me);
}

void AnimImage_SetImage(AnimImage* me, IImage* img) {
  // The request to animate outlives a change of image: the bit isn't among those cleared below,
  // and a new image with a frame width is started at the end.
  bool requested = me->state & ANIM_REQUESTED;
  Stop(me);
  me->state &= ~(ANIM_FRAMEDELAYS | ANIM_REALFRAMES | ANIM_ANIMATED | ANIM_FIXEDCOUNT |
                 ANIM_SELFANIMATES | ANIM_TIMERPENDING);
  // The new reference is taken before the old one is dropped, so setting the image already held
  // can't destroy it in between.
  if (img) IIMAGE_AddRef(img);
  RELEASEIF(me->piImage);
  me->piImage = img;
  KivImageInfo info{};
  if (img) {
    IIMAGE_GetInfo(img, &info);
    if (info.bAnimated) me->state |= ANIM_ANIMATED;
    int32_t count = 0;
    if (Query(img, kFrameCountQuery, &count, 4) != 0) {
      // Without a frame count from the image, the picture is read as a strip: 120 pixels with
      // frames of 30 give 4. A frame width of 0 is divided as 1.
      count = info.cx / std::max<int>(info.cxFrame, 1);
    } else {
      me->state |= ANIM_REALFRAMES;
      int32_t d = 0;
      // Asks for frame 0 just to learn whether the image knows its own delays; NextFrameTimer then
      // asks for each frame as it comes.
      if (Query(img, kDelayQuery, &d, 4) == 0) me->state |= ANIM_FRAMEDELAYS;
    }
    // At least 1, because the scaled branch of AnimImage_Draw divides by it.
    me->frames = std::max(count, 1);
    int32_t size[2] = {0, 0};
    if (Query(img, kSizeQuery, size, 8) != 0) {
      me->naturalW = me->scaledW = info.cxFrame;
      me->naturalH = me->scaledH = info.cy;
      me->state &= ~ANIM_SCALED;
    } else {
      me->naturalW = size[0];
      me->naturalH = size[1];
      me->scaledW = info.cxFrame;
      me->scaledH = info.cy;
      if (me->frames < 2) {
        // For a single picture, a natural size that differs from the reported one, such as 100 by
        // 50 against 50 by 25, means that scaling is in force.
        if (me->scaledW != me->naturalW || me->scaledH != me->naturalH) me->state |= ANIM_SCALED;
        IIMAGE_SetParam(img, IPARM_SCALE, info.cxFrame, info.cy);
      } else {
        me->state &= ~ANIM_SCALED;
      }
    }
  }
  Stop(me);
  if (me->frames > 0) me->current = 1;
  if (requested && img && info.cxFrame != 0) AnimImage_Animate(me, TRUE);
  Invalidate(me, 0);
}

void AnimImage_Animate(AnimImage* me, boolean on) {
  if (on)
    me->state |= ANIM_REQUESTED;
  else
    me->state &= ~ANIM_REQUESTED;
  if (!on) {
    Stop(me);
    return;
  }
  // The request bit stays set without an image, so a later AnimImage_SetImage starts the
  // animation.
  if (!me->piImage) return;
  if (!me->piAnimating) {
    me->piAnimating = me->piImage;
    IIMAGE_AddRef(me->piAnimating);
  }
  // Switching on an animation that already runs starts it over from the first frame.
  me->step = me->loops = 0;
  me->current = 1;
  Invalidate(me, 2);
  // The start event carries step 0. A single frame is begun and ended at once, hence kind 3, which
  // joins the bits 1 and 2.
  SendEvent(me, me->frames == 1 ? 3 : 1);
  me->step = 1;
  // An animated image that gave no frame count keeps its own time and reports through
  // FrameStepRedraw. A frame count or width set by AnimImage_SetParam fixes the frames and moves
  // the stepping to the timer armed by AnimImage_Draw.
  if (!(me->state & ANIM_REALFRAMES) && (me->state & ANIM_ANIMATED) &&
      !(me->state & ANIM_FIXEDCOUNT)) {
    me->state |= ANIM_SELFANIMATES;
    IIMAGE_SetParam(me->piImage, IPARM_REDRAW, FrameStepRedraw, me);
    IIMAGE_Start(me->piImage, 0, 0);
  } else {
    me->state &= ~ANIM_SELFANIMATES;
  }
}

void AnimImage_SetParam(AnimImage* me, int param, int32_t first, int32_t second) {
  switch (param) {
    case IPARM_RATE:
      me->delay = first;
      // A rate set by hand replaces the image's own frame delays until the next AnimImage_SetImage
      // looks for them again.
      me->state &= ~ANIM_FRAMEDELAYS;
      break;
    case IPARM_OFFSET:
      me->offX = first;
      me->offY = second;
      break;
    case IPARM_SIZE:
      me->drawW = first;
      me->drawH = second;
      break;
    case IPARM_NFRAMES:
      if (first != me->frames) RELEASEIF(me->piAnimating);
      me->frames = first;
      me->current = first > 0 ? 1 : 0;
      me->state |= ANIM_FIXEDCOUNT;
      break;
    case IPARM_SCALE:
      me->scaledW = std::max(first, 0);
      me->scaledH = std::max(second, 0);
      if (me->scaledW == me->naturalW && me->scaledH == me->naturalH)
        me->state &= ~ANIM_SCALED;
      else
        me->state |= ANIM_SCALED;
      break;
    default:
      break;
  }
  if (me->piImage) {
    // Every parameter is passed on, also those the switch doesn't know. It must happen before the
    // read below, which relies on the image having taken the new frame width.
    IIMAGE_SetParam(me->piImage, param, first, second);
    if (param == IPARM_CXFRAME) {
      KivImageInfo info{};
      IIMAGE_GetInfo(me->piImage, &info);
      // A strip of 120 pixels set to frames of 40 now has 3 frames.
      int count = info.cxFrame ? info.cx / info.cxFrame : 1;
      if (count != me->frames) RELEASEIF(me->piAnimating);
      me->frames = count;
      if (count > 0) me->current = 1;
      me->state |= ANIM_FIXEDCOUNT;
      me->naturalW = info.cxFrame;
      if (!(me->state & ANIM_SCALED)) me->scaledW = info.cxFrame;
    }
  }
  Invalidate(me, 0);
}

boolean AnimImage_SetFrame(AnimImage* me, int index) {
  if (!me->piImage || index >= me->frames || index < 0) return FALSE;
  // index counts from 0 and current from 1: of 3 frames, index 2 gives current 3 and index 3 has
  // been refused above. The old choice is restored by this stop and then replaced.
  Stop(me);
  me->current = me->selected = index + 1;
  Invalidate(me, 0);
  return TRUE;
}

void AnimImage_SetSelected(AnimImage* me, boolean selected) {
  // The bit is recorded for any image, but a redraw is asked for just when the image has two
  // states.
  if (selected)
    me->state |= ANIM_SELECTED;
  else
    me->state &= ~ANIM_SELECTED;
  if (me->state & ANIM_TWOSTATE) {
    me->current = selected ? 1 : 2;
    Invalidate(me, 0);
  }
}

boolean AnimImage_HandleEvent(AnimImage* me, KivEvent evt, uint16_t wp, KivEventParam dwp) {
  if (evt == EVT_WDG_SETPROPERTY) {
    switch (wp) {
      case APROP_OPTIONS:
        me->options = static_cast<uint32_t>(dwp);
        // Bits 0 and 1 choose the drawing mode and bits 4 to 11 the alignment. 0x222 gives a
        // two-state image with align 0x220, centred both ways.
        me->state = (me->state & ~(ANIM_NINEPART | ANIM_TWOSTATE)) |
                    ((dwp & 1) ? ANIM_NINEPART : 0) | ((dwp & 2) ? ANIM_TWOSTATE : 0);
        me->align = (static_cast<uint32_t>(dwp) >> 4) & 0xFF;
        me->align <<= 4;
        Invalidate(me, 0);
        return TRUE;
      case APROP_PARAM: {
        auto* p = reinterpret_cast<const int32_t*>(dwp);
        // dwp points to three 32-bit values: the parameter and its two arguments. A null pointer
        // changes nothing but still counts as handled.
        if (p) AnimImage_SetParam(me, p[0], p[1], p[2]);
        return TRUE;
      }
      case APROP_FRAME:
        return AnimImage_SetFrame(me, static_cast<int>(dwp));
      case APROP_ANIMATE:
        AnimImage_Animate(me, dwp != 0);
        return TRUE;
      case APROP_NINEPART: {
        auto* v = reinterpret_cast<const uint16_t*>(dwp);
        if (!v) return FALSE;
        me->insetLeft = v[0];
        me->insetTop = v[1];
        me->insetRight = v[2];
        me->insetBottom = v[3];
        Invalidate(me, 0);
        return TRUE;
      }
      case APROP_NOTIFY:
        // Bit 0 turns model events on; bit 1 makes an animation end after one round.
        me->notify = static_cast<uint32_t>(dwp);
        return TRUE;
      default:
        return FALSE;
    }
  }
  if (evt == EVT_WDG_GETPROPERTY && dwp) {
    switch (wp) {
      case APROP_OPTIONS:
        *reinterpret_cast<uint32_t*>(dwp) = me->options;
        return TRUE;
      case APROP_NINEPART: {
        auto* v = reinterpret_cast<uint16_t*>(dwp);
        v[0] = me->insetLeft;
        v[1] = me->insetTop;
        v[2] = me->insetRight;
        v[3] = me->insetBottom;
        return TRUE;
      }
      case APROP_NOTIFY:
        *reinterpret_cast<uint32_t*>(dwp) = me->notify;
        return TRUE;
      default:
        return FALSE;
    }
  }
  return FALSE;
}

namespace {

// Frame size, draw size and alignment shared by drawing and hit testing.
void Sizes(AnimImage* me, int* fw, int* fh, int* dw, int* dh) {
  // Both callers check piImage first, since it is used here without a test.
  KivImageInfo info{};
  IIMAGE_GetInfo(me->piImage, &info);
  *fw = info.cxFrame;
  *fh = info.cy;
  if (me->state & ANIM_SCALED) {
    *fw = me->scaledW;
    *fh = me->scaledH;
  }
  // Both states lie side by side, so one is half as wide: a frame of 80 gives 40. This follows the
  // scaling, so a scaled width is halved as well.
  if (me->state & ANIM_TWOSTATE) *fw /= 2;
  if (me->state & ANIM_SCALED) {
    *dw = *fw;
    *dh = *fh;
  } else {
    *dw = me->drawW ? me->drawW : *fw;
    *dh = me->drawH ? me->drawH : *fh;
  }
}

KivRect Rect(int x, int y, int dx, int dy) {
  // Coordinates are cut to 16 bits, so they must stay within -32768 to 32767.
  return KivRect{static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<int16_t>(dx),
                 static_cast<int16_t>(dy)};
}

void NinePart(AnimImage* me, IDisplay* d, int x, int y, int w, int h, const KivRect& s) {
  // Corners keep their size while edges and centre are tiled. With insets of 10, a 30 by 30 source
  // drawn at 100 by 50 repeats its 10 by 10 centre over 80 by 30.
  int L = me->insetLeft, T = me->insetTop, R = me->insetRight, B = me->insetBottom;
  IImage* img = me->piImage;
  KivRect part = Rect(s.x + L, s.y + T, s.dx - L - R, s.dy - T - B);
  KivRect area = Rect(x + L, y + T, w - L - R, h - T - B);
  DrawUtil_TileImage(img, d, area.x, area.y, &part, &area);
  // Without insets the centre was the whole picture, already tiled over the whole area.
  if (!L && !T && !R && !B) return;
  auto corner = [&](int sx, int sy, int dx, int dy, int tx, int ty) {
    KivRect p = Rect(sx, sy, dx, dy);
    if (dx > 0 && dy > 0) DrawUtil_DrawImageRect(img, d, tx, ty, &p);
  };
  auto tile = [&](KivRect p, KivRect a) { DrawUtil_TileImage(img, d, a.x, a.y, &p, &a); };
  corner(s.x, s.y, L, T, x, y);
  tile(Rect(s.x, s.y + T, L, s.dy - T - B), Rect(x, y + T, L, h - T - B));
  tile(Rect(s.x + L, s.y, s.dx - L - R, T), Rect(x + L, y, w - L - R, T));
  tile(Rect(s.x + s.dx - R, s.y + T, R, s.dy - T - B), Rect(x + w - R, y + T, R, h - T - B));
  tile(Rect(s.x + L, s.y + s.dy - B, s.dx - L - R, B), Rect(x + L, y + h - B, w - L - R, B));
  corner(s.x + s.dx - R, s.y, R, T, x + w - R, y);
  corner(s.x + s.dx - R, s.y + s.dy - B, R, B, x + w - R, y + h - B);
  corner(s.x, s.y + s.dy - B, L, B, x, y + h - B);
}

}  // namespace

int AnimImage_Draw(AnimImage* me, ICanvas* canvas, int x, int y, int w, int h) {
  if (!me->piImage || !canvas) return 0;
  KivRect clip{}, old{};
  ICANVAS_GetClipRect(canvas, &old);
  KivRect area = Rect(x, y, w, h);
  // Leaves before the clip is changed, so there is nothing to restore. No timer is armed either,
  // so a stepped animation waits while its area is outside the clip.
  if (!DrawUtil_IntersectRect(&clip, &area, &old)) return 0;
  ICANVAS_SetClipRect(canvas, &clip);
  int fw, fh, dw, dh;
  Sizes(me, &fw, &fh, &dw, &dh);
  bool nine = me->state & ANIM_NINEPART;
  // Nine-part drawing fills the area and needs no alignment. Otherwise an image 40 wide in an area
  // of 100 moves by 60 for 0x40 or by 30 for 0x20.
  if (!nine) {
    if (me->align & 0x40)
      x += w - dw;
    else if (me->align & 0x20)
      x += (w - dw) / 2;
    if (me->align & 0x400)
      y += h - dh;
    else if (me->align & 0x200)
      y += (h - dh) / 2;
  }
  KivImageInfo info{};
  IIMAGE_GetInfo(me->piImage, &info);
  KivRect part = Rect(me->offX, me->offY, dw, dh);
  int cur = std::max(me->current, 1);
  if ((me->state & ANIM_TWOSTATE) && (me->state & ANIM_SELECTED)) {
    // The selected state is the right half, one halved frame width further on.
    part.x = static_cast<int16_t>(fw + me->offX);
  } else if ((me->state & ANIM_REALFRAMES) && (me->frames < 2 || me->current == 0)) {
    // the offset
  } else if (me->state & ANIM_SCALED) {
    int sw = me->scaledW ? me->scaledW : 1;
    // Converts a scaled position to source pixels: natural width 200, 2 frames, scaled width 50
    // and frame 2 give 100 * 50 / 50 = 100.
    part.x = static_cast<int16_t>((me->naturalW / me->frames) * ((cur - 1) * fw + me->offX) / sw);
    part.dx = static_cast<int16_t>(std::min(dw, fw - me->offX));
  } else {
    int per = info.cx / std::max(me->frames, 1);
    part.x = static_cast<int16_t>(per * (cur - 1) + me->offX);
    // Keeps an offset from reaching into the next frame: with 30 pixels a frame and an offset of
    // 5, at most 25 are drawn.
    part.dx = static_cast<int16_t>(std::min(dw, per - me->offX));
  }
  IDisplayCanvas* dc = nullptr;
  if (ICANVAS_QueryInterface(canvas, KIVIID_DISPLAYCANVAS, &dc) == 0 && dc) {
    IDisplay* d = nullptr;
    IDISPLAYCANVAS_GetDisplay(dc, &d);
    IDISPLAYCANVAS_Release(dc);
    if (d) {
      uint32_t s = me->state;
      // True when the image should pick the frame by number: a self-animating image with no
      // request to run, an image with real frames, or an animated one stepped by the timer.
      bool selfFrames = ((s & ANIM_SELFANIMATES) && (s & ANIM_ANIMATED) && !(s & ANIM_REQUESTED)) ||
                        (!(s & ANIM_SELFANIMATES) &&
                         ((s & ANIM_REALFRAMES) || ((s & ANIM_ANIMATED) && me->piAnimating)));
      if (nine) {
        NinePart(me, d, x, y, w, h, part);
      } else if (s & ANIM_SCALED) {
        IIMAGE_SetParam(me->piImage, IPARM_DISPLAY, d, 0);
        IIMAGE_SetParam(me->piImage, IPARM_OFFSET, part.x, part.y);
        IIMAGE_SetParam(me->piImage, IPARM_SIZE, dw, dh);
        IIMAGE_DrawFrame(me->piImage, (s & ANIM_ANIMATED) ? cur - 1 : -1, x, y);
      } else if (selfFrames) {
        IIMAGE_SetParam(me->piImage, IPARM_DISPLAY, d, 0);
        // Overrides an offset that AnimImage_SetParam passed on to the image; the frame number
        // alone selects the picture here.
        IIMAGE_SetParam(me->piImage, IPARM_OFFSET, 0, 0);
        IIMAGE_DrawFrame(me->piImage, cur - 1, x, y);
      } else {
        DrawUtil_DrawImagePart(me->piImage, d, x, y, &part, &clip);
      }
      IDISPLAY_Release(d);
    }
  }
  ICANVAS_SetClipRect(canvas, &old);
  // Returns 1 for an image that animates itself, which needs no timer.
  if ((me->state & ANIM_SELFANIMATES) || !(me->state & ANIM_REQUESTED))
    return (me->state & ANIM_SELFANIMATES) ? 1 : 0;
  NextFrameTimer(me);
  return 0;
}

int AnimImage_HitTest(AnimImage* me, int x, int y, int w, int h, uint32_t* pAlpha) {
  // Cleared first, so a point outside the image reads as alpha 0. The return value of 0 covers
  // that case too and doesn't by itself mean a hit.
  if (pAlpha) *pAlpha = 0;
  if (!me->piImage) return 0;
  KivImageInfo info{};
  IIMAGE_GetInfo(me->piImage, &info);
  int fw, fh, dw, dh;
  Sizes(me, &fw, &fh, &dw, &dh);
  if (me->state & ANIM_SCALED) {
    // A scaled size of 0 counts as 1, as drawing does.
    x = static_cast<int16_t>(x * info.cxFrame / std::max(me->scaledW, 1));
    y = static_cast<int16_t>(y * info.cy / std::max(me->scaledH, 1));
    dw = me->scaledW;
    dh = me->scaledH;
  }
  if (!(me->state & ANIM_NINEPART)) {
    // Undoes the shift made by AnimImage_Draw: for an unscaled image 40 wide, centred in 100,
    // point 50 becomes 20.
    if (me->align & 0x40)
      x += dw - w;
    else if (me->align & 0x20)
      x -= (w - dw) / 2;
    if (me->align & 0x400)
      y += dh - h;
    else if (me->align & 0x200)
      y -= (h - dh) / 2;
  }
  if (x < 0 || x >= info.cxFrame || y < 0 || y >= info.cy) return 0;
  KivImageAlphaQuery q{x, y, pAlpha};
  return Query(me->piImage, kAlphaQuery, &q, sizeof q);
}
