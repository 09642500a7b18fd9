// The alarm helper applet: receives the platform's alarms for its class and passes each on, as
// an event, to the alarm-manager test driver outside the suite.
#include "KivHelper.h"
#include "KivModGen.h"
#include "KivShell.h"

namespace {

constexpr KivClsId kHelperClass = 0x01030190;
constexpr KivClsId kDriverClass = 0x01074F48;
constexpr KivEvent kEvtForwardedAlarm = 0x70CC;
constexpr KivEvent kEvtStartHelper = 0x70C9;
constexpr KivEvent kEvtCloseHelper = 0x70CA;

// The applet has no fields beyond the applet header; it is asked for as 36 bytes.
struct ZepAlarmMgrplApp {
  KivAppletRec base;
  uint32_t dwReservedTail;
};
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(ZepAlarmMgrplApp) == 36,
              "the applet record is the 36 bytes handed to KivApplet_New");
#endif
constexpr int16_t kAppletSize = static_cast<int16_t>(sizeof(ZepAlarmMgrplApp));

boolean ZepAlarmMgrpl_HandleEvent(IApplet* pApplet, KivEvent evt, uint16_t wParam,
                                  KivEventParam dwParam) {
  KivAppletRec* pMe = reinterpret_cast<KivAppletRec*>(pApplet);
  IShell* pShell = pMe->pIShell;
  switch (evt) {
    case EVT_APP_START:
      ISHELL_CloseApplet(pShell, FALSE);  // the helper only passes alarms on
      return TRUE;
    case EVT_APP_STOP:
      DBGPRINTF("Stop Event");
      return TRUE;
    case EVT_APP_SUSPEND:
    case EVT_APP_RESUME:
      return TRUE;
    case EVT_ALARM_FIRED:
      ISHELL_PostEventEx(pShell, KIV_EVTFLG_QUEUE, kDriverClass, kEvtForwardedAlarm, wParam,
                         dwParam);
      return TRUE;
    case kEvtStartHelper:
      ISHELL_StartApplet(pShell, pMe->clsID, 0, nullptr);
      return TRUE;
    case kEvtCloseHelper:
      ISHELL_CloseApplet(pShell, FALSE);
      return TRUE;
    default:
      return FALSE;
  }
}

void ZepAlarmMgrpl_FreeAppData(IApplet*) { DBGPRINTF("ZepAlarmMgrpl_FreeAppData"); }

}  // namespace

extern "C" {

int ZepAlarmMgrpl_CreateInstance(KivClsId cls, IShell* pIShell, IModule* pIModule, void** ppObj) {
  DBGPRINTF("Module loaded in memory: 0x%x", unsigned(cls));
  if (ppObj) *ppObj = nullptr;
  if (cls != kHelperClass || !ppObj) return EFAILED;
  if (!KivApplet_New(kAppletSize, cls, pIShell, pIModule, reinterpret_cast<IApplet**>(ppObj),
                     ZepAlarmMgrpl_HandleEvent, ZepAlarmMgrpl_FreeAppData)) {
    return EFAILED;
  }
  return SUCCESS;
}

// The module object hands every class to the helper's factory.
int ZepAppFrame_CreateInstance(KivClsId cls, IShell* pIShell, IModule* pIModule, void** ppObj) {
  return ZepAlarmMgrpl_CreateInstance(cls, pIShell, pIModule, ppObj);
}

}  // extern "C"
