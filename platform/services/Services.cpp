// The registration list: one line per fake. A new fake adds its ServiceRegistration here.
#include "Services.h"

#include "AlarmService.h"
#include "AudioDevices.h"
#include "AudioResource.h"
#include "BatteryService.h"
#include "CameraService.h"
#include "ClipboardService.h"
#include "FSMonitorService.h"
#include "FlashService.h"
#include "FmService.h"
#include "FormFactorService.h"
#include "FsDriver.h"
#include "FsScenario.h"
#include "ImageService.h"
#include "JamService.h"
#include "KeysService.h"
#include "LuaService.h"
#include "MediaService.h"
#include "ModInfoService.h"
#include "NetService.h"
#include "NetworkService.h"
#include "PimService.h"
#include "RingerService.h"
#include "SerialService.h"
#include "SignalService.h"
#include "SoakService.h"
#include "StreamService.h"
#include "UnitTestService.h"
#include "WebService.h"
#include "WidgetServices.h"
#include "WmService.h"

namespace pelk {

// The list is a function-local static: the lambda runs on the first call only, and later calls
// return a reference to the same object. Callers may therefore keep the reference, and nothing
// here can change the list afterwards because it is const.
const ServiceList& StandardServices() {
  static const ServiceList list = [] {
    // Position carries meaning: services attach in this order, so a fake that looks up another one
    // while attaching has to stand below it. Moving a line is a change of behaviour, not of
    // layout.
    ServiceList l = {
        // {"name", AttachFn, AddSectionsFn},
        // clang-format off
        NetRegistration(),
        WebRegistration(),
        WidgetRegistration(),
        SignalRegistration(),
        StreamRegistration(),
        ClipboardRegistration(),
        FSMonitorRegistration(),
        fsreserve::ScenarioRegistration(),
        ImageRegistration(),
        NetworkRegistration(),
        JamRegistration(),
        MediaRegistration(),
        CameraRegistration(),
        ModInfoRegistration(),
        FsDriverRegistration(),
        KeysRegistration(),
        PimRegistration(),
        BatteryRegistration(),
        AlarmRegistration(),
        FormFactorRegistration(),
        RingerRegistration(),
        FmRegistration(),
        UnitTestRegistration(),
        FlashRegistration(),
        WmRegistration(),
        SoakRegistration(),
        SerialRegistration(),
        LuaRegistration(),
        AudioRegistration(),
        SoundRegistration(),
        VocoderRegistration(),
        CallRegistration(),
        // clang-format on
    };
    // Stays inside the initializer, so the scenario sections are added once however often the list
    // is asked for, and before a caller can see the list.
    AddServiceSections(l);
    return l;
  }();
  return list;
}

}  // namespace pelk
