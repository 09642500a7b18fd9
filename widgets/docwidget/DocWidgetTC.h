// The touch controller of the document widget: pointer events focus and activate links (with
// the pointer captured at the root widget while a link is pressed) and reach form controls with
// their coordinates made relative to the control.
#pragma once

#include "KivModule.h"
#include "KivShell.h"
#include "KivWidget.h"

#define WPROP_POINTER_CAPTURE 0x0104AD18u

#include <cstdint>

// The capture property's record size: the value is the capturing widget pointer itself (NULL
// releases the capture), 4 bytes on the 32-bit devices.
constexpr uint32_t kCaptureRecordSize = sizeof(IWidget*);
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(kCaptureRecordSize == 4, "the capture record is one 32-bit pointer");
#endif

int DocWidgetTC_New(IController** ppOut, IShell* piShell, IModule* piModule);
