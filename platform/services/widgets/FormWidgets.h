// The platform widgets documents use as form controls (KivFormWidgets.h): text field, check
// box, radio button, button, static text and image. Our own simple widgets: each keeps its
// extent, parent, handler (exchanged by SetHandler), view model, the properties set on it, and
// draws plain pixels a test can probe (a framed field with its text, a framed box filled when
// ticked, a grey button with its content, text, the content image).
//
// A text field takes keys while it has the focus: a digit key adds its digit to the text.
//
// Faults: `Create` (sub-key the class name: text, check, radio, button, static, image) answers
// a creation result. A class whose widgets answer the baseline property themselves is listed in
// `baselineClasses`. Scenario section `[formwidgets]`: `faults`, `baseline_classes`.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "CallLog.h"
#include "FaultScript.h"
#include "KivFormWidgets.h"

namespace pelk {

class Host;

namespace widgets {

#define PELK_FORMWIDGET_OPS(X) X(Create, result) X(Press, none)
PELK_KIT_OPS(FormWidgetOp, PELK_FORMWIDGET_OPS)

struct FormWidgetService {
  explicit FormWidgetService(Host& h) : host(h) {}
  Host& host;
  kit::FaultScript<FormWidgetOp> faults;
  kit::CallLog<FormWidgetOp> calls;
  std::set<KivClsId> baselineClasses;  // widgets of these classes answer 0x1064 themselves
  int live = 0;
  bool attached = false;  // the script and log were handed to the host
};

FormWidgetService& FormWidgetsOf(Host& host);
// Puts the form widget classes on the platform (every host has them: the shared widget classes,
// WidgetClasses.h). Calling it again changes nothing.
void RegisterFormWidgets(Host& host);

// Adds the scenario section [formwidgets].
void AddFormWidgetSections();

// What a test reads of a form widget (nullptr results for anything else).
KivClsId FormWidgetClass(IWidget* w);
// A stored property (false when never set).
bool FormWidgetProperty(IWidget* w, uint32_t id, uintptr_t* value);
// Whether the widget was last told it has the focus.
bool FormWidgetFocused(IWidget* w);
// The text a text field, static text or button content shows (UTF-8).
std::string FormWidgetText(IWidget* w);
// The text of the last pointer event a widget received ("" when none).
std::string FormWidgetLastPointer(IWidget* w);
// Presses a button: its view model tells its listeners 0x1013.
void PressButton(IWidget* w);

}  // namespace widgets
}  // namespace pelk
