// The one set of platform widget classes of a host. Each class is served by one implementation
// here, whichever fake's module asks for it: the form widgets (text 0x010551E6, check box, radio
// button, button, static text 0x010551E0, image), and the root container (0x01055241) with its
// root widget. Fakes whose modules use these widgets do not serve the classes themselves: they
// watch them (WidgetWatcher), to script and record what their modules do with them.
//
// The root widget takes pointer capture (extended property 0x0104AD18, size 4: the widget the
// pointer is captured for, NULL to release) and records each set and release.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "KivRootContainer.h"
#include "KivWidget.h"

namespace pelk {

class Host;

namespace widgets {

// The extended property a root widget answers for pointer capture.
inline constexpr uint32_t kPointerCaptureProp = 0x0104AD18u;

// One capture request a root widget took.
struct CaptureRecord {
  uint64_t timeMs;
  IWidget* widget;  // NULL: released
};

enum class RootOp { kInsert, kRemove, kGetPos };

// What a fake learns of (and scripts on) the shared widgets. Every hook has a neutral default.
class WidgetWatcher {
 public:
  virtual ~WidgetWatcher() = default;
  // A key event reached a focused text widget: a value is what the key answers (0 taken, any
  // other: not taken and the text unchanged).
  virtual std::optional<int> KeyScript(KivEvent, uint16_t) { return std::nullopt; }
  // After the key: its event, key, the widget's text (UTF-8) and its result.
  virtual void KeyDone(KivEvent, uint16_t, const std::string&, int) {}
  // A form widget of class cls took set-property wp with value dwp.
  virtual void PropertySet(KivClsId, uint16_t, KivEventParam) {}
  // A root container operation: a value answers it and nothing else is done.
  virtual std::optional<int> RootScript(RootOp) { return std::nullopt; }
  // After a root container operation (Insert's argument: "x,y" or "(null)").
  virtual void RootDone(RootOp, const std::string&, int) {}
  // An event reached the root widget's own handler ("0xEVT 0xWORD[ 0xID/SIZE]"); took: its answer.
  virtual void RootEvent(const std::string&, boolean) {}
  // A child joined or left a root container (also when the container goes).
  virtual void ChildInserted(IRootContainer*, IWidget*) {}
  virtual void ChildRemoved(IRootContainer*, IWidget*) {}
};

struct WidgetClasses {
  std::vector<WidgetWatcher*> watchers;  // the fakes' watchers, kept by their fakes
};

WidgetClasses& WidgetClassesOf(Host& host);
// Puts every shared widget class on the host's class registry (the host's widget services do it
// once; a fake registered later must not serve these classes again).
void RegisterWidgetClasses(Host& host);
void Watch(Host& host, WidgetWatcher* watcher);

// A root container's draw: its draw handler runs with its canvas and area. (Drawing the root
// widget itself draws the visible children at their positions.)
void DrawRoot(IRootContainer* root);
// Where a child of a root container is on the screen: its rectangle in the container moved by
// the container's screen area; nothing when it is not a child.
std::optional<KivRect> ChildScreenRect(IRootContainer* root, IWidget* child);
// The capture requests a root container's widget took, in order.
const std::vector<CaptureRecord>& RootCaptures(IRootContainer* root);
// Whether an extended-property record is a capture request; when it is, value gets its widget.
bool IsCaptureRequest(KivEventParam dwp, IWidget** value);

}  // namespace widgets
}  // namespace pelk
