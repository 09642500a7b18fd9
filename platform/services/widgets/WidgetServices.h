// What widgets expect of the platform around them: the display canvas their Draw receives
// (class 0x010551C8: destination bitmap and clip of its display, the display itself through
// interface 0x0101E443), and a container to place widgets in, which records the invalidations
// it is asked for and locates a child at the position a test gives it.
#pragma once

#include <cstdint>
#include <vector>

#include "Bridge.h"
#include "KivCanvas.h"
#include "KivWidget.h"
#include "WidgetClasses.h"

namespace pelk {

class Host;

namespace widgets {

struct InvalidateRecord {
  uint64_t timeMs;
  IWidget* widget;
  bool hasRect;
  KivRect rect;
  uint32_t flags;
};

// A display canvas; one reference at creation.
class DisplayCanvas : public kit::RefCounted<IDisplayCanvas, DisplayCanvas, KIVIID_DISPLAYCANVAS> {
 public:
  explicit DisplayCanvas(IDisplay* display);
  ~DisplayCanvas();
  ICanvas* canvas() { return reinterpret_cast<ICanvas*>(iface()); }

  int GetBitmap(IBmp** out);
  int Reserved();
  int GetClipRect(KivRect* rc);
  int SetClipRect(const KivRect* rc);
  int GetDisplay(IDisplay** out);
  int SetDisplay(IDisplay* display);

 private:
  static const IDisplayCanvasVtbl kVtbl;
  IDisplay* display_ = nullptr;
};

class Container;

// The root widget of a Container: takes property settings and records pointer capture.
class CaptureRoot : public kit::RefCounted<IWidget, CaptureRoot> {
 public:
  explicit CaptureRoot(Container& owner);
  void LastRelease() {}  // lives in its container
  uint32_t Ref();
  uint32_t Unref();
  int QI(KivClsId id, void** out);
  boolean HandleEvent(KivEvent evt, uint16_t wp, KivEventParam dwp);
  void SetHandler(HandlerDesc*) {}
  void GetExtent(WExtent* e) {
    if (e) *e = WExtent{0, 0};
  }
  void SetExtent(const WExtent*) {}
  void GetParent(IContainer** pc) {
    if (pc) *pc = nullptr;
  }
  void SetParent(IContainer*) {}
  void Draw(ICanvas*, int, int) {}
  boolean IntersectOpaque(KivRect*, const KivRect*) { return FALSE; }
  int GetModel(KivClsId, IModel** pm) {
    if (pm) *pm = nullptr;
    return EFAILED;
  }
  int SetModel(IModel*) { return EUNSUPPORTED; }

 private:
  static const IWidgetVtbl kVtbl;
  Container& owner_;
};

// A container standing for a widget's parent. Locate answers the child's position (x, y set
// by the test) and the container itself as the root; QueryInterface for the widget interface
// answers the root widget a test has set, else the container's own root widget, which records
// pointer capture in `captures`. Lives as long as the test keeps it.
class Container : public kit::RefCounted<IContainer, Container> {
 public:
  explicit Container(Host& host);
  void LastRelease() {}  // the test owns it
  int QueryInterface(KivClsId id, void** out);
  void Invalidate(IWidget* widget, const KivRect* rc, uint32_t flags);
  int Locate(IWidget* widget, IContainer** root, KivRect* rc);

  int16_t x = 0, y = 0;           // where Locate puts a child
  int locateResult = 0;           // what Locate answers
  IWidget* rootWidget = nullptr;  // answered for the widget interface (with a reference)
  std::vector<InvalidateRecord> invalidations;
  std::vector<IWidget*> located;
  std::vector<CaptureRecord> captures;  // taken by the container's own root widget

 private:
  friend class CaptureRoot;
  static const IContainerVtbl kVtbl;
  Host& host_;
  CaptureRoot root_{*this};
};

}  // namespace widgets

// Registers the widget classes of the platform (the display canvas and the shared widget
// classes of WidgetClasses.h); the host calls it once.
void RegisterWidgetServices(Host& host);
struct ServiceRegistration;
ServiceRegistration WidgetRegistration();  // the entry of the registration list

}  // namespace pelk
