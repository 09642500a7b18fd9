// The display canvas and the recording container.
#include "WidgetServices.h"

#include "Classes.h"
#include "Host.h"

namespace pelk {
namespace widgets {

const IDisplayCanvasVtbl DisplayCanvas::kVtbl = {
    kit::Bridge<IDisplayCanvas, DisplayCanvas>::Slot<&DisplayCanvas::AddRef>,
    kit::Bridge<IDisplayCanvas, DisplayCanvas>::Slot<&DisplayCanvas::Release>,
    kit::Bridge<IDisplayCanvas, DisplayCanvas>::Slot<&DisplayCanvas::QueryInterface>,
    kit::Bridge<IDisplayCanvas, DisplayCanvas>::Slot<&DisplayCanvas::GetBitmap>,
    kit::Bridge<IDisplayCanvas, DisplayCanvas>::Slot<&DisplayCanvas::Reserved>,
    kit::Bridge<IDisplayCanvas, DisplayCanvas>::Slot<&DisplayCanvas::GetClipRect>,
    kit::Bridge<IDisplayCanvas, DisplayCanvas>::Slot<&DisplayCanvas::SetClipRect>,
    kit::Bridge<IDisplayCanvas, DisplayCanvas>::Slot<&DisplayCanvas::GetDisplay>,
    kit::Bridge<IDisplayCanvas, DisplayCanvas>::Slot<&DisplayCanvas::SetDisplay>,
};

DisplayCanvas::DisplayCanvas(IDisplay* display) : RefCounted(&kVtbl) { SetDisplay(display); }

DisplayCanvas::~DisplayCanvas() {
  if (display_) IDISPLAY_Release(display_);
}

int DisplayCanvas::GetBitmap(IBmp** out) {
  if (!out) return EBADPARM;
  *out = nullptr;
  if (!display_) return EBADSTATE;
  return IDISPLAY_GetDestination(display_, out);
}

int DisplayCanvas::Reserved() { return EUNSUPPORTED; }

int DisplayCanvas::GetClipRect(KivRect* rc) {
  if (!rc) return EBADPARM;
  if (!display_) return EBADSTATE;
  IDISPLAY_GetClipRect(display_, rc);
  return SUCCESS;
}

int DisplayCanvas::SetClipRect(const KivRect* rc) {
  if (!display_) return EBADSTATE;
  IDISPLAY_SetClipRect(display_, rc);
  return SUCCESS;
}

int DisplayCanvas::GetDisplay(IDisplay** out) {
  if (!out) return EBADPARM;
  *out = display_;
  if (!display_) return EBADSTATE;
  IDISPLAY_AddRef(display_);
  return SUCCESS;
}

int DisplayCanvas::SetDisplay(IDisplay* display) {
  if (display) IDISPLAY_AddRef(display);
  if (display_) IDISPLAY_Release(display_);
  display_ = display;
  return SUCCESS;
}

const IContainerVtbl Container::kVtbl = {
    kit::Bridge<IContainer, Container>::Slot<&Container::AddRef>,
    kit::Bridge<IContainer, Container>::Slot<&Container::Release>,
    kit::Bridge<IContainer, Container>::Slot<&Container::QueryInterface>,
    kit::Bridge<IContainer, Container>::Slot<&Container::Invalidate>,
    kit::Bridge<IContainer, Container>::Slot<&Container::Locate>,
};

Container::Container(Host& host) : RefCounted(&kVtbl), host_(host) {}

int Container::QueryInterface(KivClsId id, void** out) {
  if (!out) return EBADPARM;
  if (id == KIVIID_IQI || id == KIVIID_CONTAINER) {
    *out = iface();
    AddRef();
    return SUCCESS;
  }
  if (id == KIVIID_WIDGET && rootWidget) {
    *out = rootWidget;
    IWIDGET_AddRef(rootWidget);
    return SUCCESS;
  }
  *out = nullptr;
  return ECLASSNOTSUPPORT;
}

void Container::Invalidate(IWidget* widget, const KivRect* rc, uint32_t flags) {
  invalidations.push_back(
      InvalidateRecord{host_.loop().Now(), widget, rc != nullptr, rc ? *rc : KivRect{}, flags});
}

int Container::Locate(IWidget* widget, IContainer** root, KivRect* rc) {
  located.push_back(widget);
  if (rc) {
    rc->x = static_cast<int16_t>(rc->x + x);
    rc->y = static_cast<int16_t>(rc->y + y);
  }
  if (root) {
    *root = iface();
    AddRef();
  }
  return locateResult;
}

}  // namespace widgets

void RegisterWidgetServices(Host& host) {
  host.classes().Register(KIVCLSID_DISPLAYCANVAS, [](KivClsId, void** out) {
    *out = (new widgets::DisplayCanvas(nullptr))->iface();
    return SUCCESS;
  });
}

ServiceRegistration WidgetRegistration() { return {"widgets", RegisterWidgetServices, nullptr}; }

}  // namespace pelk
