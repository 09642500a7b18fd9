// The form-factor helper applet: the receiving side of the suite's alarm and SMS form-factor
// tests. Resumed, sent a message or fired one of the tests' alarms, it starts the suite's
// controller applet; for the SMS test's alarms it sends a message to its own class, and for two
// alarm codes it vibrates the device for 5 seconds.
#include "KivHelper.h"
#include "KivModGen.h"
#include "KivShell.h"
#include "KivSound.h"
#include "KivTapi.h"

namespace {

constexpr KivClsId kHelperClass = 0x01041930;
constexpr KivClsId kControllerClass = 0x01010001;
constexpr uint16_t kVibrateMs = 5000;

struct FormFactorApp {
  KivAppletRec base;
  ITAPI* pITapi;    // held from a send until its completion callback
  int nSmsPending;  // sends whose completion callback is still to come
  ISound* pISound;  // held until the vibration has ended
};

void zepformfactorhelper_SmsSent(void* pUser, int) {
  FormFactorApp* pMe = static_cast<FormFactorApp*>(pUser);
  if (!pMe || pMe->nSmsPending <= 0) return;
  if (--pMe->nSmsPending == 0 && pMe->pITapi) {
    ITAPI_Release(pMe->pITapi);
    pMe->pITapi = nullptr;
  }
}

void OnVibrationEnded(void* pData) {
  FormFactorApp* pMe = static_cast<FormFactorApp*>(pData);
  if (pMe->pISound) {
    ISOUND_Release(pMe->pISound);
    pMe->pISound = nullptr;
  }
}

void SendSms(FormFactorApp* pMe) {
  if (!pMe->pITapi &&
      (ISHELL_CreateInstance(pMe->base.pIShell, KIVCLSID_TAPI, &pMe->pITapi) != SUCCESS ||
       !pMe->pITapi)) {
    pMe->pITapi = nullptr;
    DBGPRINTF("Could not create Instance of ITAPI");
    return;
  }
  if (ITAPI_SendSMS(pMe->pITapi, nullptr, "Launch App", kHelperClass, zepformfactorhelper_SmsSent,
                    pMe) == SUCCESS) {
    DBGPRINTF("MESSAGE SENT SUCCESSFULLY");
    pMe->nSmsPending++;  // the callback carries this applet: keep ITAPI until it came
  } else {
    DBGPRINTF("UNSUCCESSFUL MESSAGE DELIVERY");
  }
  if (pMe->nSmsPending == 0) {
    ITAPI_Release(pMe->pITapi);
    pMe->pITapi = nullptr;
  }
}

void Vibrate(FormFactorApp* pMe) {
  if (!pMe->pISound &&
      (ISHELL_CreateInstance(pMe->base.pIShell, KIVCLSID_SOUND, &pMe->pISound) != SUCCESS ||
       !pMe->pISound)) {
    pMe->pISound = nullptr;
    DBGPRINTF("Could not create Instance of ISOUND");
    return;
  }
  ISOUND_RegisterNotify(pMe->pISound, nullptr, nullptr);
  ISOUND_Vibrate(pMe->pISound, kVibrateMs);
  // Releasing the sound object stops the vibrator: it is kept until the vibration has ended.
  if (ISHELL_SetTimer(pMe->base.pIShell, kVibrateMs, OnVibrationEnded, pMe) != SUCCESS) {
    OnVibrationEnded(pMe);
  }
}

void HandleAlarm(FormFactorApp* pMe, uint16_t wCode) {
  DBGPRINTF("App has received an Alarm");
  switch (wCode) {
    case 11:
    case 12:
      DBGPRINTF("Alarm sent from ZEP Alarm Test");
      ISHELL_StartApplet(pMe->base.pIShell, kControllerClass, 0, nullptr);
      break;
    case 21:
    case 22:
      DBGPRINTF("Alarm sent from ZEP SMS Test");
      if (!pMe->pITapi &&
          (ISHELL_CreateInstance(pMe->base.pIShell, KIVCLSID_TAPI, &pMe->pITapi) != SUCCESS ||
           !pMe->pITapi)) {
        pMe->pITapi = nullptr;
        DBGPRINTF("Could not create Instance of ITAPI");
        return;  // no vibration either
      }
      SendSms(pMe);
      break;
    default:
      DBGPRINTF("Unknown Alarm Received");
      return;
  }
  if (wCode == 12 || wCode == 22) Vibrate(pMe);
}

boolean zepformfactorhelper_HandleEvent(IApplet* pApplet, KivEvent evt, uint16_t wParam,
                                        KivEventParam) {
  FormFactorApp* pMe = reinterpret_cast<FormFactorApp*>(pApplet);
  IShell* pShell = pMe->base.pIShell;
  switch (evt) {
    case EVT_APP_START:
      DBGPRINTF("APP START");
      return TRUE;
    case EVT_APP_STOP:
    case EVT_KEY:
      return TRUE;
    case EVT_APP_SUSPEND:
      DBGPRINTF("APP SUSPENDED");
      return TRUE;
    case EVT_APP_RESUME:
      DBGPRINTF("APP RESUME");
      ISHELL_StartApplet(pShell, kControllerClass, 0, nullptr);
      ISHELL_CloseApplet(pShell, FALSE);
      return TRUE;
    case EVT_APP_MESSAGE:
      DBGPRINTF("App has received an SMS Message");
      ISHELL_StartApplet(pShell, kControllerClass, 0, nullptr);
      return TRUE;
    case EVT_ALARM_FIRED:
      HandleAlarm(pMe, wParam);
      return TRUE;
    default:
      return FALSE;
  }
}

void zepformfactorhelper_FreeAppData(IApplet* pApplet) {
  FormFactorApp* pMe = reinterpret_cast<FormFactorApp*>(pApplet);
  ISHELL_CancelTimer(pMe->base.pIShell, OnVibrationEnded, pMe);
  if (pMe->pITapi) ITAPI_Release(pMe->pITapi);  // drops the completion still to come
  if (pMe->pISound) ISOUND_Release(pMe->pISound);
  pMe->pITapi = nullptr;
  pMe->pISound = nullptr;
  pMe->nSmsPending = 0;
}

boolean zepformfactorhelper_Init(FormFactorApp* pMe) {
  pMe->pITapi = nullptr;
  pMe->pISound = nullptr;
  pMe->nSmsPending = 0;
  return TRUE;
}

}  // namespace

extern "C" {

int zepformfactorhelper_CreateInstance(KivClsId cls, IShell* pIShell, IModule* pIModule,
                                       void** ppObj) {
  if (ppObj) *ppObj = nullptr;
  if (cls != kHelperClass || !ppObj) return EFAILED;
  IApplet* pApplet = nullptr;
  if (!KivApplet_New(int16_t(sizeof(FormFactorApp)), cls, pIShell, pIModule, &pApplet,
                     zepformfactorhelper_HandleEvent, zepformfactorhelper_FreeAppData)) {
    return EFAILED;
  }
  if (!zepformfactorhelper_Init(reinterpret_cast<FormFactorApp*>(pApplet))) {
    IAPPLET_Release(pApplet);
    return EFAILED;
  }
  *ppObj = pApplet;
  return SUCCESS;
}

// The module object hands every class to the helper's factory.
int ZepAppFrame_CreateInstance(KivClsId cls, IShell* pIShell, IModule* pIModule, void** ppObj) {
  return zepformfactorhelper_CreateInstance(cls, pIShell, pIModule, ppObj);
}

}  // extern "C"
