// The display object modules get for class 0x01001001.
//
// The displays an applet creates share one drawing target (destination bitmap and clip), as on
// the device: pointing any of them at a bitmap points them all there, so an image drawing through
// a display of its own follows the applet's destination. A clone, and a display made while no
// applet runs, has a target of its own.
#pragma once

#include <memory>

#include "Bridge.h"
#include "ScreenState.h"

namespace pelk {

class Display : public kit::RefCounted<IDisplay, Display, KIVCLSID_DISPLAY> {
 public:
  // owner: the applet whose target it shares (0: a target of its own).
  explicit Display(std::shared_ptr<ScreenState> state, KivClsId owner = 0);
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;
  void LastRelease() { delete this; }
  static Display* From(IDisplay* p);  // nullptr when p is not one of ours
  uint32_t updates() const { return updates_; }

  void Update(boolean deferred);
  void DrawRect(const KivRect* prc, KivColor frame, KivColor fill, uint32_t flags);
  int DrawText(int font, const KivWChar* text, int count, int x, int y, const KivRect* prc,
               uint32_t flags);
  int DrawTextNarrow(int font, const char* text, int count, int x, int y, const KivRect* prc,
                     uint32_t flags);
  int MeasureText(int font, const KivWChar* text, int count, int maxWidth, int* fits);
  int GetFontMetrics(int font, int* ascent, int* descent);
  IFont* SetFont(int font, IFont* pFont);
  KivColor SetColor(int item, KivColor clr);
  void DrawFrame(const KivRect* prc, int style, KivColor clr);
  int BitBlt(int x, int y, int cx, int cy, IBmp* src, int xs, int ys, int rop);
  void GetClipRect(KivRect* prc);
  void SetClipRect(const KivRect* prc);
  int GetDestination(IBmp** out);
  int SetDestination(IBmp* bmp);
  int Clone(IDisplay** out);

 private:
  ~Display();
  IBmp* dest() const;
  IFont* FontFor(int font);

  std::shared_ptr<ScreenState> state_;
  std::shared_ptr<DisplayTarget> target_;
  IBmp*& dest_;                                    // the target's destination; nullptr: the screen
  KivRect& clip_;                                  // the target's clip
  IFont* fonts_[3] = {nullptr, nullptr, nullptr};  // set by SetFont, not referenced
  KivColor text_ = MakeColor(0, 0, 0);
  KivColor background_ = MakeColor(255, 255, 255);
  uint32_t updates_ = 0;
};

}  // namespace pelk
