// The session test module's shared pieces: its test object, the routines every session test
// shares (setup, end, watchdogs, the opening of an event body) and the entries and bodies the
// spine routes to.
#pragma once

#include "KivHelper.h"
#include "KivJam.h"
#include "KivShell.h"
#include "KivSignal.h"
#include "ZepExt.h"
#include "ZepLog.h"

struct ZepAppSessionTest;

typedef void (*PFNZEPSESSIONBODY)(ZepAppSessionTest* pMe);
typedef void (*PFNZEPSESSIONHANDLER)(ZepAppSessionTest* pMe, uint16_t wParam, uint32_t dwParam);

constexpr int kZepTextSize = 64;
constexpr int kZepFailedListSize = 1000;
constexpr int kZepStatusSize = 128;
constexpr int kVerdictSuccess = 1;
constexpr int kVerdictFailed = 2;
constexpr int kVerdictUnsupported = 5;
constexpr int kVerdictCategory = 3;
constexpr KivClsId kControllerClass = 0x01010001;
constexpr uint16_t kFirstSessionEvent = 0x7100;
constexpr uint16_t kLastBodyEvent = 0x7132;
constexpr uint16_t kEventAppStarted2 = 0x7133;
constexpr uint16_t kEventAlert2 = 0x7134;
constexpr uint16_t kEventUriRequest2 = 0x7135;
// How long an install stage of the first entry may wait for its signal.
constexpr int32_t kStageWatchdogMs = 60000;

struct ZepAppSessionTest {
  ZepExtObject base;
  ZepTestList* pList;

  // The first-install walk.
  int32_t nRow;
  int32_t bInstallFailed;
  int32_t nRowsLeft;
  char szFailed[kZepFailedListSize];
  char szInstJad[kZepTextSize];
  char szInstJar[kZepTextSize];
  char szInstName[kZepTextSize];
  char szInstVendor[kZepTextSize];
  jams_IAppControl* piInstControl;
  jams_IApp* piInstApp;
  jams_IInstall* piInstaller;
  jams_IProperty* piInstProps;

  // The running test's objects.
  jams_IAppControl* piAppControl;
  jams_IApp* piApp;
  jams_IAppSession* piSession;
  jams_IAppSession* piSession2;
  jams_IProperty* piProps;
  JamsDelegate delegate1;
  JamsDelegate delegate2;
  char szVendor[kZepTextSize];
  char szName[kZepTextSize];
  char szJad[kZepTextSize];
  char szJar[kZepTextSize];
  char szEvent1[kZepTextSize];
  char szEvent2[kZepTextSize];
  KivCallback cb;
  ISignalCBFactory* piSignalFactory;
  ISignal* piSignal;
  ISignalCtl* piSignalCtl;
  PFNKIVNOTIFY pfnWatchdog;
  int32_t bHostAway;
  int32_t bDone;
  int32_t bStage;
  uint16_t wSessionId;
  PFNZEPSESSIONBODY pfnStartedBody;
  PFNZEPSESSIONHANDLER pfnOn7133;
  PFNZEPSESSIONHANDLER pfnOn7134;
  PFNZEPSESSIONHANDLER pfnOn7135;
  int32_t bAlertReceived;

  // The continuation the module signal runs next (run once, then cleared, so a late or doubled
  // signal runs nothing).
  PFNKIVNOTIFY pfnStep;
};

#define ZEP_DBG(...)                                                  \
  (KIV_HELPER()->DbgPrintfHeader(4, "Zepjams_IAppSession", __LINE__), \
   KIV_HELPER()->DbgPrintf(__VA_ARGS__))

#define ZEP_VERDICT(pMe, verdict, ...) \
  IZEPLOG_PrintfCat((pMe)->base.pILog, (verdict), kVerdictCategory, __VA_ARGS__)
#define ZEP_SUCCESS(pMe, ...) ZEP_VERDICT(pMe, kVerdictSuccess, __VA_ARGS__)
#define ZEP_FAILED(pMe, ...) ZEP_VERDICT(pMe, kVerdictFailed, __VA_ARGS__)

inline ZepAppSessionTest* ZepAppSession_Me(ZepExtObject* pObj) {
  return reinterpret_cast<ZepAppSessionTest*>(pObj);
}

template <class T>
inline void ZepAppSession_ReleaseIf(T*& p) {
  if (p) {
    p->pvt->Release(p);
    p = nullptr;
  }
}

extern const char kOpeningFailed[];

// Shared routines.
void Zepjams_IAppSession_StartCase(ZepAppSessionTest* pMe, const char* pszTitle);
void Zepjams_IAppSession_SetupTest(ZepAppSessionTest* pMe, const char* pszVendor,
                                   const char* pszName, const char* pszEvent);
int Zepjams_IAppSession_EndTest(ZepAppSessionTest* pMe);
void Zepjams_IAppSession_ReleaseObjects(ZepAppSessionTest* pMe);
void Zepjams_IAppSession_OnTimeout(void* pData);
void Zepjams_IAppSession_OnTimeout2(void* pData);
void Zepjams_IAppSession_BringBackHost(void* pData);
void Zepjams_IAppSession_ArmWatchdog(ZepAppSessionTest* pMe, int32_t nMs);
void Zepjams_IAppSession_CancelWatchdog(ZepAppSessionTest* pMe);
// Unregisters the second delegate under the second event name and clears its record.
void Zepjams_IAppSession_DropSecondDelegate(ZepAppSessionTest* pMe);
// Stores the continuation the module signal runs next.
void Zepjams_IAppSession_SetStep(ZepAppSessionTest* pMe, PFNKIVNOTIFY pfn);
// The opening of an event body: cancels the watchdog, gets the session of the stored ID and,
// when bProps, its property interface; on failure logs FAILED with pszFailed, ends the test and
// answers FALSE.
boolean Zepjams_IAppSession_Opening(ZepAppSessionTest* pMe, boolean bProps, const char* pszFailed);
// Reads a session property into a zeroed 64-byte buffer.
int Zepjams_IAppSession_Read(ZepAppSessionTest* pMe, const char* pszName, char* pszValue);

// Entries (launch halves, the first install, HandleAlert.2, the permission queries).
void Zepjams_IAppSession_FirstTimeInstall(ZepExtObject* pObj);
void Zepjams_IAppSession_HandleAlert2(ZepExtObject* pObj);
void Zepjams_IAppSession_GetLastSessionInto(ZepAppSessionTest* pMe);
jams_IAppSession* Zepjams_IAppSession_GetLastSession(ZepAppSessionTest* pMe,
                                                     jams_IAppControl* piControl);
void Zepjams_IAppSession_KillAllAndEnd(ZepAppSessionTest* pMe);

// The launch entries, in table order (index into the launch table).
struct ZepLaunchRow;
extern const ZepLaunchRow kZepLaunchRows[];
void Zepjams_IAppSession_Launch(ZepExtObject* pObj, int nRow);

// The event body of a code 0x7100-0x7132; NULL for a code no test uses.
PFNZEPSESSIONBODY Zepjams_IAppSession_BodyFor(uint16_t wEvent);
