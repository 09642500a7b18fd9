// Test-only: a scripted image that answers the queries a test sets and records its drawing.
#pragma once

#include <cstdint>
#include <vector>

#include "KivImage.h"

namespace {

// An image of a given size that answers the queries a test sets and records its drawing.
struct ScriptImage {
  ScriptImage();
  const IImageVtbl* pvt = nullptr;
  int alphaAnswer = -1;  // answered to the alpha query when >= 0
  int refs = 1;
  KivImageInfo info{};
  int frameCount = -1;  // answered to the frame-count query when >= 0
  int frameDelay = -1;  // answered (in 10 ms) to the delay query when >= 0
  int offX = 0, offY = 0;
  struct Draw {
    int frame, x, y, offX, offY;
  };
  std::vector<Draw> draws;

  static ScriptImage* Of(IImage* p) { return reinterpret_cast<ScriptImage*>(p); }
  static uint32_t AddRef(IImage* p) { return ++Of(p)->refs; }
  static uint32_t Release(IImage* p) { return --Of(p)->refs; }
  static void DrawImg(IImage*, int, int) {}
  static void DrawFrame(IImage* p, int f, int x, int y) {
    Of(p)->draws.push_back({f, x, y, Of(p)->offX, Of(p)->offY});
  }
  static void GetInfo(IImage* p, KivImageInfo* pi) { *pi = Of(p)->info; }
  static void SetParam(IImage* p, int n, intptr_t a, intptr_t b) {
    ScriptImage* me = Of(p);
    if (n == IPARM_OFFSET) {
      me->offX = static_cast<int>(a);
      me->offY = static_cast<int>(b);
    }
    if (n == IPARM_EXTQUERY) {
      auto* q = reinterpret_cast<KivImageQuery*>(a);
      auto* result = reinterpret_cast<int*>(b);
      if (q->id == KIV_IMGQUERY_NFRAMES && me->frameCount >= 0) {
        *static_cast<int32_t*>(q->pData) = me->frameCount;
        *result = 0;
      } else if (q->id == KIV_IMGQUERY_ALPHA && me->alphaAnswer >= 0) {
        struct Point {
          int32_t x, y;
          uint32_t* out;
        };
        *static_cast<Point*>(q->pData)->out = static_cast<uint32_t>(me->alphaAnswer);
        *result = 0;
      } else if (q->id == KIV_IMGQUERY_DELAY && me->frameDelay >= 0) {
        *static_cast<int32_t*>(q->pData) = me->frameDelay;
        *result = 0;
      }
    }
  }
  static void Start(IImage*, int, int) {}
  static void Stop(IImage*) {}
  static void SetStream(IImage*, IAStream*) {}
  static void Notify(IImage*, PFNIMAGEINFO, void*) {}
  IImage* image() { return reinterpret_cast<IImage*>(this); }
};
inline const IImageVtbl kScriptImageVtbl = {
    ScriptImage::AddRef,    ScriptImage::Release,  ScriptImage::DrawImg, ScriptImage::DrawFrame,
    ScriptImage::GetInfo,   ScriptImage::SetParam, ScriptImage::Start,   ScriptImage::Stop,
    ScriptImage::SetStream, ScriptImage::Notify};

inline ScriptImage::ScriptImage() : pvt(&kScriptImageVtbl) {}

}  // namespace
