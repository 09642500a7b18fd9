// The display canvas and the recording container.
#include "WidgetServices.h"

#include "Classes.h"
#include "FormWidgets.h"
#include "Host.h"

namespace pelk {
namespace widgets {

// Gives widgets a canvas that forwards to a display, and a parent container that records what is
// asked of it. The canvas holds one reference on its display and answers EBADSTATE from its
// bitmap, clip and display calls while it has none. The container logs invalidations and lookups
// and answers from fields a test sets; its built-in root widget shares its count and writes
// pointer captures into it. The registration at the end offers the canvas class and the shared
// widget classes to the host.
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

// Goes through SetDisplay so that the reference is taken in one place; it relies on display_
// starting as NULL.
DisplayCanvas::DisplayCanvas(IDisplay* display) : RefCounted(&kVtbl) { SetDisplay(display); }

DisplayCanvas::~DisplayCanvas() {
  if (display_) IDISPLAY_Release(display_);
}

int DisplayCanvas::GetBitmap(IBmp** out) {
  if (!out) return EBADPARM;
  *out = nullptr;
  // The result was cleared above, so a caller without a display gets NULL along with the error.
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
  // A NULL rectangle is passed on as it is; its meaning is left to the display.
  IDISPLAY_SetClipRect(display_, rc);
  return SUCCESS;
}

int DisplayCanvas::GetDisplay(IDisplay** out) {
  // With no display the caller gets NULL and EBADSTATE, and no reference is taken. Otherwise the
  // caller must release the display.
  if (!out) return EBADPARM;
  *out = display_;
  if (!display_) return EBADSTATE;
  IDISPLAY_AddRef(display_);
  return SUCCESS;
}

int DisplayCanvas::SetDisplay(IDisplay* display) {
  // Referencing first makes it harmless to set the display already held, even when this canvas has
  // the last reference. NULL detaches the display.
  if (display) IDISPLAY_AddRef(display);
  if (display_) IDISPLAY_Release(display_);
  display_ = display;
  return SUCCESS;
}

// Filled by position; RootContainer's table starts with these same five slots.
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
  if (id == KIVIID_WIDGET) {
    *out = rootWidget ? rootWidget : root_.iface();
    // The reference is taken through the widget itself: a root set by the test counts on its own,
    // while the built-in one passes it on to this container.
    IWIDGET_AddRef(static_cast<IWidget*>(*out));
    return SUCCESS;
  }
  *out = nullptr;
  return ECLASSNOTSUPPORT;
}

void Container::Invalidate(IWidget* widget, const KivRect* rc, uint32_t flags) {
  // The rectangle is copied, as the caller's may be gone when the test looks. hasRect tells a NULL
  // rectangle from an empty one.
  invalidations.push_back(
      InvalidateRecord{host_.loop().Now(), widget, rc != nullptr, rc ? *rc : KivRect{}, flags});
}

int Container::Locate(IWidget* widget, IContainer** root, KivRect* rc) {
  located.push_back(widget);
  // The offset is added to what the caller passed in, unlike RootContainer::Locate, which
  // overwrites it: with x = 10 and y = 20, a rectangle at (3, 4) becomes (13, 24) and keeps its
  // size.
  if (rc) {
    rc->x = static_cast<int16_t>(rc->x + x);
    rc->y = static_cast<int16_t>(rc->y + y);
  }
  if (root) {
    *root = iface();
    AddRef();
  }
  // locateResult affects only the answer: the lookup is logged, the rectangle moved and the root
  // referenced whatever its value.
  return locateResult;
}

const IWidgetVtbl CaptureRoot::kVtbl = {
    kit::Bridge<IWidget, CaptureRoot>::Slot<&CaptureRoot::Ref>,
    kit::Bridge<IWidget, CaptureRoot>::Slot<&CaptureRoot::Unref>,
    kit::Bridge<IWidget, CaptureRoot>::Slot<&CaptureRoot::QI>,
    kit::Bridge<IWidget, CaptureRoot>::Slot<&CaptureRoot::HandleEvent>,
    kit::Bridge<IWidget, CaptureRoot>::Slot<&CaptureRoot::SetHandler>,
    kit::Bridge<IWidget, CaptureRoot>::Slot<&CaptureRoot::GetExtent>,
    kit::Bridge<IWidget, CaptureRoot>::Slot<&CaptureRoot::GetExtent>,
    kit::Bridge<IWidget, CaptureRoot>::Slot<&CaptureRoot::SetExtent>,
    kit::Bridge<IWidget, CaptureRoot>::Slot<&CaptureRoot::GetParent>,
    kit::Bridge<IWidget, CaptureRoot>::Slot<&CaptureRoot::SetParent>,
    kit::Bridge<IWidget, CaptureRoot>::Slot<&CaptureRoot::Draw>,
    kit::Bridge<IWidget, CaptureRoot>::Slot<&CaptureRoot::IntersectOpaque>,
    kit::Bridge<IWidget, CaptureRoot>::Slot<&CaptureRoot::GetModel>,
    kit::Bridge<IWidget, CaptureRoot>::Slot<&CaptureRoot::SetModel>,
};

// Runs while the container is still being built, so it may only store the reference, not use the
// owner.
CaptureRoot::CaptureRoot(Container& owner) : RefCounted(&kVtbl), owner_(owner) {}
// Counting on the owner keeps the container's count right when a caller holds only its root
// widget.
uint32_t CaptureRoot::Ref() { return owner_.AddRef(); }
uint32_t CaptureRoot::Unref() { return owner_.Release(); }
int CaptureRoot::QI(KivClsId id, void** out) {
  if (!out) return EBADPARM;
  if (id == KIVIID_IQI || id == KIVIID_WIDGET) {
    owner_.AddRef();
    *out = iface();
    return SUCCESS;
  }
  *out = nullptr;
  return ECLASSNOTSUPPORT;
}
boolean CaptureRoot::HandleEvent(KivEvent evt, uint16_t wp, KivEventParam dwp) {
  if (evt != EVT_WDG_SETPROPERTY) return FALSE;
  IWidget* target = nullptr;
  // The property word is tested first, because only an extended property has a record behind dwp.
  // Other set-property events are still answered TRUE, but leave no trace.
  if (wp == PROP_EXTENDED && IsCaptureRequest(dwp, &target)) {
    owner_.captures.push_back(CaptureRecord{owner_.host_.loop().Now(), target});
  }
  return TRUE;
}

}  // namespace widgets

void RegisterWidgetServices(Host& host) {
  // A canvas created by class id has no display, so the caller must use SetDisplay before the
  // bitmap or clip calls can succeed.
  host.classes().Register(KIVCLSID_DISPLAYCANVAS, [](KivClsId, void** out) {
    *out = (new widgets::DisplayCanvas(nullptr))->iface();
    return SUCCESS;
  });
  widgets::RegisterWidgetClasses(host);
}

ServiceRegistration WidgetRegistration() {
  // Building the entry registers nothing: the classes and the scenario section are added when the
  // two callbacks are run.
  return {"widgets", RegisterWidgetServices, [] { widgets::AddFormWidgetSections(); }};
}

}  // namespace pelk
