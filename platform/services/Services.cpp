// The registration list: one line per fake. A new fake adds its ServiceRegistration here.
#include "Services.h"

#include "ClipboardService.h"
#include "FSMonitorService.h"
#include "FsScenario.h"
#include "ImageService.h"
#include "SignalService.h"
#include "StreamService.h"

namespace pelk {

const ServiceList& StandardServices() {
  static const ServiceList list = [] {
    ServiceList l = {
        // {"name", AttachFn, AddSectionsFn},
        SignalRegistration(),
        StreamRegistration(),
        ClipboardRegistration(),
        FSMonitorRegistration(),
        fsreserve::ScenarioRegistration(),
        ImageRegistration(),
    };
    AddServiceSections(l);
    return l;
  }();
  return list;
}

}  // namespace pelk
