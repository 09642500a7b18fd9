// The touch controller of the document widget: pointer events focus and activate links (with
// the pointer captured at the root widget while a link is pressed) and reach form controls with
// their coordinates made relative to the control.
#pragma once

#include "KivModule.h"
#include "KivShell.h"
#include "KivWidget.h"

#define WPROP_POINTER_CAPTURE 0x0104AD18u

int DocWidgetTC_New(IController** ppOut, IShell* piShell, IModule* piModule);
