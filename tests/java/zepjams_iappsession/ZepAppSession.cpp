// The session test module's spine: the five hooks, the class factory, the init that probes for
// the Java application manager and builds the 49-entry list, free, the event hook that routes
// the application manager's events to the running test, and the routines every session test
// shares (setup, end, release, watchdogs, the opening of an event body).
#include "ZepAppSession.h"

#include <array>
#include <utility>

namespace {

// Drives tests whose verdict comes from outside: a launch entry starts a midlet, the application
// manager answers with an event, and the body for that event judges it and ends the test. All
// state lives in one ZepAppSessionTest, reached from the framework's object by a cast. SetupTest
// has to come before a test registers its delegates, because it wipes both records, and the event
// hook takes body events only while a record names their code. EndTest is the common way out: it
// unregisters, clears, kills and releases before it lets the framework continue.
constexpr KivClsId kExtClass = 0x01099C7E;
constexpr KivClsId kAppClass = 0x0106C67C;
constexpr const char* kModuleName = "jams_IAppSession";
constexpr uint16_t kConsumedKey = 0xE035;
constexpr int kEntryCount = 49;
constexpr int kLaunchEntries = kEntryCount - 2;  // all but Install_once and HandleAlert.2

// The position in this table selects the function through EntryFunction. kNames[1], AddRef.1, runs
// launch row 0 and kNames[47], HandleAlert.1, runs row 46, so a name inserted in the middle needs
// a launch row at the same place.
constexpr const char* kNames[kEntryCount] = {"Install_once",
                                             "AddRef.1",
                                             "Release.1",
                                             "Release.2",
                                             "QueryInterface.1",
                                             "QueryInterface.2",
                                             "QueryInterface.3",
                                             "QueryInterface.4",
                                             "SetPermissionQuery.1",
                                             "SetPermissionQuery.2",
                                             "SetPermissionQuery.3",
                                             "SetPermissionQuery.4",
                                             "jams_IID_IProperty.1",
                                             "jams_IID_IProperty.2",
                                             "jams_IID_IProperty.3",
                                             "jams_IID_IProperty.4",
                                             "jams_IID_IProperty.5",
                                             "jams_IID_IProperty.6",
                                             "jams_IID_IProperty.7",
                                             "jams_IID_IProperty.8",
                                             "jams_IID_IProperty.9",
                                             "jams_IID_IProperty.10",
                                             "jams_IID_IProperty.11",
                                             "jams_IID_IProperty.12",
                                             "jams_IID_IProperty.13",
                                             "jams_IID_IProperty.14",
                                             "jams_IID_IProperty.15",
                                             "jams_IID_IProperty.16",
                                             "jams_IID_IProperty.17",
                                             "jams_IID_IProperty.18",
                                             "jams_IID_IProperty.19",
                                             "jams_IID_IProperty.20",
                                             "jams_IID_IProperty.21",
                                             "jams_IID_IProperty.22",
                                             "jams_IID_IProperty.23",
                                             "jams_IID_IProperty.24",
                                             "jams_IID_IProperty.25",
                                             "jams_IID_IProperty.26",
                                             "jams_IID_IProperty.27",
                                             "jams_IID_IProperty.28",
                                             "jams_IID_IProperty.29",
                                             "jams_IID_IProperty.30",
                                             "jams_IID_IProperty.31",
                                             "jams_IID_IProperty.32",
                                             "GetApp.1",
                                             "GetApp.2",
                                             "Kill.1",
                                             "HandleAlert.1",
                                             "HandleAlert.2"};

// The framework calls an entry with nothing but pObj, so the launch row is fixed as a template
// argument and every row gets a function of its own.
template <int N>
void LaunchEntry(ZepExtObject* pObj) {
  Zepjams_IAppSession_Launch(pObj, N);
}
// Unpacks the index sequence at compile time: for indices 0, 1, 2 the result is {LaunchEntry<0>,
// LaunchEntry<1>, LaunchEntry<2>}.
template <size_t... I>
constexpr std::array<PFNZEPTEST, sizeof...(I)> LaunchFunctions(std::index_sequence<I...>) {
  return {LaunchEntry<static_cast<int>(I)>...};
}
constexpr auto kLaunchFns = LaunchFunctions(std::make_index_sequence<kLaunchEntries>{});

// Maps a position in kNames to its function. The two ends are special; the rest shift down by one,
// so i = 47 reads kLaunchFns[46], the last element. The caller must keep i within 0 to kEntryCount
// - 1.
PFNZEPTEST EntryFunction(int i) {
  if (i == 0) return Zepjams_IAppSession_FirstTimeInstall;
  if (i == kEntryCount - 1) return Zepjams_IAppSession_HandleAlert2;
  return kLaunchFns[static_cast<size_t>(i - 1)];
}

// Fills one entry of a freshly allocated list. The clearing comes first so that no field or tail
// of szName keeps heap contents, and a name too long for szName is cut, not overrun.
void FillEntry(ZepTestEntry* e, PFNZEPTEST pfn, int32_t nType, const char* pszName) {
  MEMSET(e, 0, sizeof *e);
  e->pfnRun = pfn;
  e->pfnResume = nullptr;
  e->nType = nType;
  e->nRepeat = 1;
  STRLCPY(e->szName, pszName, sizeof e->szName);
  e->bNoResultMenu = 0;
  e->dwModule = 0;
  e->bClearHeaders = 0;
  e->bNoProgress = 0;
}

// Finishes within the call: it logs its verdict and returns without resuming the framework, which
// is why it is listed as ZEP_TEST_AUTO while the regular entries are ZEP_TEST_ASYNC.
void ReportUnsupported(ZepExtObject* pObj) {
  ZepAppSessionTest* pMe = ZepAppSession_Me(pObj);
  if (!pMe) return;
  Zepjams_IAppSession_StartCase(pMe, "Report Zepjams_IAppSession unsupported");
  ZEP_VERDICT(pMe, kVerdictUnsupported, "%s", "");
}

void RunStep(void* pData) {
  auto* pMe = static_cast<ZepAppSessionTest*>(pData);
  PFNKIVNOTIFY pfn = pMe->pfnStep;
  // Cleared before the call, not after it, so that the continuation can store a following step
  // with SetStep without losing it.
  pMe->pfnStep = nullptr;
  if (pfn) pfn(pMe);
}

// The module signal's handler: resumes the stored continuation, then re-arms the signal.
void OnSignal(void* pData) {
  auto* pMe = static_cast<ZepAppSessionTest*>(pData);
  // pfnStep is tested here but taken in RunStep. If EndTest clears it in between, RunStep finds
  // null and does nothing.
  if (pMe->pfnStep) {
    CALLBACK_Init(&pMe->cb, RunStep, pMe);
    ISHELL_Resume(pMe->base.pIShell, &pMe->cb);
  }
  // Re-armed even when no step was stored, so a stray signal does not use up the one a later kill
  // depends on.
  if (pMe->piSignalCtl) ISIGNALCTL_Enable(pMe->piSignalCtl);
}

// kStop does not by itself mean failure: pMe->pList then holds either a one-entry list or null,
// and Start returns whichever it is.
enum class Probe { kGoOn, kStop };

// Creates (and drops) an application control: the Java application manager must be there.
Probe CheckAppControl(ZepAppSessionTest* pMe, ZepTestList* pList) {
  jams_IAppControl* p = nullptr;
  int r = ISHELL_CreateInstance(pMe->base.pIShell, jams_KIVCLSID_AppControl, &p);
  if (r == SUCCESS) {
    ZepAppSession_ReleaseIf(p);
    return Probe::kGoOn;
  }
  // A missing class is a result to report, not an error: the list shrinks to one entry that logs
  // the unsupported verdict.
  if (r == ECLASSNOTSUPPORT) {
    auto* e = static_cast<ZepTestEntry*>(MALLOC(sizeof(ZepTestEntry)));
    if (!e) {
      ZEP_DBG("ERROR: Cannot create test list");
      // The list is freed and pMe->pList cleared together, because Start returns pMe->pList after
      // a stop and must not hand out freed memory.
      FREE(pList);
      pMe->pList = nullptr;
      return Probe::kStop;
    }
    FillEntry(e, ReportUnsupported, ZEP_TEST_AUTO, "ReportUnsupported");
    pList->nCount = 1;
    pList->pEntries = e;
    return Probe::kStop;
  }
  ZEP_DBG("ERROR: Failed to create jams_KIVCLSID_AppControl (err=%d)", r);
  FREE(pList);
  pMe->pList = nullptr;
  return Probe::kStop;
}

// Builds the list the framework runs. The outcome is the full list of 49 entries, the single
// unsupported entry, or null when something needed could not be created. pszName must have room
// for 128 bytes.
ZepTestList* Zepjams_IAppSession_Start(ZepExtObject* pObj, char* pszName) {
  ZepAppSessionTest* pMe = ZepAppSession_Me(pObj);
  if (!pMe) return nullptr;
  IZEPLOG_WriteModVersion(pObj->pILog, nullptr);
  auto* pList = static_cast<ZepTestList*>(MALLOC(sizeof(ZepTestList)));
  if (!pList) return nullptr;
  MARKALLOC(pList, "Zepjams_IAppSession", __LINE__);
  MEMSET(pList, 0, sizeof *pList);
  // Stored before the probe, since CheckAppControl passes its outcome back through this field.
  pMe->pList = pList;
  STRLCPY(pszName, kModuleName, 128);
  if (CheckAppControl(pMe, pList) == Probe::kStop) return pMe->pList;

  IShell* sh = pObj->pIShell;
  // Frees the list alone. A signal factory made before the failure stays in pMe, where the free
  // hook releases it.
  auto fail = [&](const char* msg) -> ZepTestList* {
    ZEP_DBG("%s", msg);
    FREE(pList);
    pMe->pList = nullptr;
    return nullptr;
  };
  if (ISHELL_CreateInstance(sh, KIVCLSID_SIGNALCBFACTORY, &pMe->piSignalFactory) != SUCCESS) {
    // Reset to null on failure so that a later ReleaseIf does not act on whatever the failed call
    // left behind.
    pMe->piSignalFactory = nullptr;
    return fail("ERROR: Failed to create ISignalCBFactory");
  }
  if (ISIGNALCBFACTORY_CreateSignal(pMe->piSignalFactory, OnSignal, pMe, &pMe->piSignal,
                                    &pMe->piSignalCtl) != SUCCESS) {
    pMe->piSignal = nullptr;
    pMe->piSignalCtl = nullptr;
    return fail("ERROR: Failed to create signal");
  }
  jams_IAppControl* piControl = nullptr;
  if (ISHELL_CreateInstance(sh, jams_KIVCLSID_AppControl, &piControl) != SUCCESS || !piControl) {
    return fail("JAMS CURRENTLY NOT SUPPORTED ON THIS PLATFORM");
  }
  // Delegates an earlier run may have left with the application manager.
  JamsDelegate stopped = {1, 0x7004};
  JamsDelegate background = {1, 0x7006};
  jams_IAppControl_SetDelegate(piControl, "app_stopped", "unregister", &stopped);
  jams_IAppControl_SetDelegate(piControl, "app_requests_background", "unregister", &background);
  ZepAppSession_ReleaseIf(piControl);

  auto* entries = static_cast<ZepTestEntry*>(MALLOC(kEntryCount * sizeof(ZepTestEntry)));
  if (!entries) {
    FREE(pList);
    pMe->pList = nullptr;
    return nullptr;
  }
  MARKALLOC(entries, "Zepjams_IAppSession", __LINE__);
  pList->nCount = kEntryCount;
  pList->pEntries = entries;
  for (int i = 0; i < kEntryCount; ++i) {
    FillEntry(&entries[i], EntryFunction(i), ZEP_TEST_ASYNC, kNames[i]);
  }
  return pList;
}

void Zepjams_IAppSession_Free(ZepExtObject* pObj) {
  ZepAppSessionTest* pMe = ZepAppSession_Me(pObj);
  if (!pMe) return;
  // Timers and the pending callback go first, so that nothing can still fire into the objects
  // released below.
  ISHELL_CancelTimer(pObj->pIShell, nullptr, pMe);
  CALLBACK_Cancel(&pMe->cb);
  pMe->pfnStep = nullptr;
  ZepAppSession_ReleaseIf(pMe->piSignal);
  if (pMe->piSignalCtl) ISIGNALCTL_Detach(pMe->piSignalCtl);
  ZepAppSession_ReleaseIf(pMe->piSignalCtl);
  ZepAppSession_ReleaseIf(pMe->piSignalFactory);
  // A run cut short leaves the running test's and the walk's objects: they go too.
  Zepjams_IAppSession_ReleaseObjects(pMe);
  ZepAppSession_ReleaseIf(pMe->piInstApp);
  ZepAppSession_ReleaseIf(pMe->piInstControl);
  ZepAppSession_ReleaseIf(pMe->piInstaller);
  ZepAppSession_ReleaseIf(pMe->piInstProps);
}

// Whether code belongs to a delegate the running test registered.
bool RegisteredCode(const ZepAppSessionTest* pMe, uint16_t wEvent) {
  // A zero clsApplet marks an unused record, so a cleared record matches no code. Once EndTest has
  // wiped both, a late 0x7103 gets false here and the hook declines it.
  return (pMe->delegate1.clsApplet && pMe->delegate1.wEvent == wEvent) ||
         (pMe->delegate2.clsApplet && pMe->delegate2.wEvent == wEvent);
}

// Sorts events three ways: one key, the codes 0x7100 to 0x7132 that have bodies, and three codes
// whose handler the running test installs itself. TRUE means the event was taken; anything
// unclaimed gets FALSE.
boolean Zepjams_IAppSession_HandleEvent(ZepExtObject* pObj, KivEvent evt, uint16_t wp,
                                        KivEventParam dwp) {
  ZepAppSessionTest* pMe = ZepAppSession_Me(pObj);
  if (!pMe) return FALSE;
  if (evt == EVT_KEY) return wp == kConsumedKey ? TRUE : FALSE;
  if (evt >= kFirstSessionEvent && evt <= kLastBodyEvent) {
    PFNZEPSESSIONBODY body = Zepjams_IAppSession_BodyFor(static_cast<uint16_t>(evt));
    // A code no test uses, or one of an earlier test that arrives late, is not ours.
    if (!body || !RegisteredCode(pMe, static_cast<uint16_t>(evt))) return FALSE;
    // Stored before the body runs, because Opening looks the session up by this ID.
    pMe->wSessionId = wp;
    body(pMe);
    return TRUE;
  }
  // These codes do not go through RegisteredCode. A non-null handler is what shows that the
  // running test wants the event, and EndTest sets all three back to null.
  PFNZEPSESSIONHANDLER handler = nullptr;
  if (evt == kEventAppStarted2) handler = pMe->pfnOn7133;
  if (evt == kEventAlert2) handler = pMe->pfnOn7134;
  if (evt == kEventUriRequest2) handler = pMe->pfnOn7135;
  if (!handler) return FALSE;
  handler(pMe, wp, static_cast<uint32_t>(dwp));
  return TRUE;
}

}  // namespace

const char kOpeningFailed[] =
    "jams_IAppControl_GetAppSession / jams_IAppSession_QueryInterface failed";

void Zepjams_IAppSession_StartCase(ZepAppSessionTest* pMe, const char* pszTitle) {
  IZEPLOG_Start(pMe->base.pILog, nullptr, 1, pszTitle);
}

void Zepjams_IAppSession_SetStep(ZepAppSessionTest* pMe, PFNKIVNOTIFY pfn) { pMe->pfnStep = pfn; }

// ReleaseIf nulls each pointer, so this can run repeatedly: setup, end and free all call it. The
// install walk's own objects are left alone and are released in the free hook.
void Zepjams_IAppSession_ReleaseObjects(ZepAppSessionTest* pMe) {
  ZepAppSession_ReleaseIf(pMe->piAppControl);
  ZepAppSession_ReleaseIf(pMe->piApp);
  ZepAppSession_ReleaseIf(pMe->piSession);
  ZepAppSession_ReleaseIf(pMe->piSession2);
  ZepAppSession_ReleaseIf(pMe->piProps);
}

// Resets the running test's state and looks the midlet up, but registers and launches nothing. The
// caller reads the outcome from the object: bDone is 1 when the midlet was not found, and a null
// piAppControl means the control could not be created, with bDone still 0.
void Zepjams_IAppSession_SetupTest(ZepAppSessionTest* pMe, const char* pszVendor,
                                   const char* pszName, const char* pszEvent) {
  pMe->bDone = 0;
  pMe->bStage = 0;
  // Whatever an earlier test left (it ended through the end of test, which released it).
  Zepjams_IAppSession_ReleaseObjects(pMe);
  if (ISHELL_CreateInstance(pMe->base.pIShell, jams_KIVCLSID_AppControl, &pMe->piAppControl) !=
      SUCCESS) {
    pMe->piAppControl = nullptr;
  }
  MEMSET(&pMe->delegate1, 0, sizeof pMe->delegate1);
  MEMSET(&pMe->delegate2, 0, sizeof pMe->delegate2);
  STRLCPY(pMe->szVendor, pszVendor, kZepTextSize);
  STRLCPY(pMe->szName, pszName, kZepTextSize);
  // A test that compares launch paths must fill szJad and szJar after this call, or the property
  // bodies compare against empty strings.
  pMe->szJad[0] = '\0';
  pMe->szJar[0] = '\0';
  pMe->szEvent2[0] = '\0';
  STRLCPY(pMe->szEvent1, pszEvent, kZepTextSize);
  pMe->wSessionId = 0;
  // Until the test sets its own function here, ArmWatchdog does nothing.
  pMe->pfnWatchdog = nullptr;
  MEMSET(&pMe->cb, 0, sizeof pMe->cb);
  pMe->pfnStep = nullptr;
  // An empty vendor or name skips the lookup: piApp stays null and bDone stays 0, so a test
  // without an installed midlet can go on.
  if (pszVendor[0] && pszName[0] && pMe->piAppControl &&
      jams_IAppControl_FindApp(pMe->piAppControl, pszVendor, pszName, &pMe->piApp) != SUCCESS) {
    pMe->piApp = nullptr;
    pMe->bDone = 1;
  }
}

// Tears the running test down and resumes the framework, whose result it returns. The order
// matters: timers and events are shut off first, then sessions are killed while their pointers are
// still held, then the objects are released.
int Zepjams_IAppSession_EndTest(ZepAppSessionTest* pMe) {
  IShell* sh = pMe->base.pIShell;
  // Every timer of the test goes with it (an alert test's pending return of the controller
  // included), and a kill's signal still to come runs nothing.
  ISHELL_CancelTimer(sh, nullptr, pMe);
  pMe->pfnStep = nullptr;
  jams_IAppControl* piControl = nullptr;
  // Uses a control of its own, so the delegates can be unregistered even when piAppControl is
  // null.
  if (ISHELL_CreateInstance(sh, jams_KIVCLSID_AppControl, &piControl) != SUCCESS) {
    piControl = nullptr;
  }
  if (piControl) {
    // Unregistering needs the original event name and record, so it has to come before the records
    // are cleared. A second delegate already dropped has clsApplet 0 and is skipped.
    if (pMe->delegate1.clsApplet) {
      jams_IAppControl_SetDelegate(piControl, pMe->szEvent1, "unregister", &pMe->delegate1);
    }
    if (pMe->delegate2.clsApplet) {
      jams_IAppControl_SetDelegate(piControl, pMe->szEvent2, "unregister", &pMe->delegate2);
    }
  }
  // The hook takes no event of this test from now on.
  MEMSET(&pMe->delegate1, 0, sizeof pMe->delegate1);
  MEMSET(&pMe->delegate2, 0, sizeof pMe->delegate2);
  pMe->pfnOn7133 = nullptr;
  pMe->pfnOn7134 = nullptr;
  pMe->pfnOn7135 = nullptr;
  pMe->pfnStartedBody = nullptr;
  // No signal is passed, as nobody waits for these kills.
  if (pMe->piSession) jams_IAppSession_Kill(pMe->piSession, nullptr);
  if (pMe->piSession2) jams_IAppSession_Kill(pMe->piSession2, nullptr);
  Zepjams_IAppSession_ReleaseObjects(pMe);
  ZepAppSession_ReleaseIf(piControl);
  // Set by a test that closed the host to let a midlet run. The controller is started once and the
  // flag cleared.
  if (pMe->bHostAway == 1) {
    ISHELL_StartApplet(sh, kControllerClass, 0, nullptr);
    pMe->bHostAway = 0;
  }
  // Comes last, so the next test starts from cleared records and released objects.
  return IZEPEXT_ResumeTest(&pMe->base);
}

void Zepjams_IAppSession_ArmWatchdog(ZepAppSessionTest* pMe, int32_t nMs) {
  // The timer is identified by function and pMe together. Changing pfnWatchdog while it is armed
  // puts the old timer out of CancelWatchdog's reach; EndTest's cancel with a null function still
  // gets it.
  if (pMe->pfnWatchdog) ISHELL_SetTimer(pMe->base.pIShell, nMs, pMe->pfnWatchdog, pMe);
}

void Zepjams_IAppSession_CancelWatchdog(ZepAppSessionTest* pMe) {
  if (pMe->pfnWatchdog) ISHELL_CancelTimer(pMe->base.pIShell, pMe->pfnWatchdog, pMe);
}

void Zepjams_IAppSession_DropSecondDelegate(ZepAppSessionTest* pMe) {
  if (pMe->delegate2.clsApplet && pMe->piAppControl) {
    jams_IAppControl_SetDelegate(pMe->piAppControl, pMe->szEvent2, "unregister", &pMe->delegate2);
  }
  // Cleared even when there was no control to unregister with, so the hook stops taking the code
  // and EndTest does not unregister it again.
  MEMSET(&pMe->delegate2, 0, sizeof pMe->delegate2);
}

void Zepjams_IAppSession_OnTimeout(void* pData) {
  auto* pMe = static_cast<ZepAppSessionTest*>(pData);
  ZEP_FAILED(pMe, "Timer expired.The event \" %s \" is not sent within the specified time",
             pMe->szEvent1);
  Zepjams_IAppSession_EndTest(pMe);
}

void Zepjams_IAppSession_OnTimeout2(void* pData) {
  auto* pMe = static_cast<ZepAppSessionTest*>(pData);
  // bStage tells which event was awaited: at 0 the first never came, otherwise the first arrived
  // and the second is named.
  ZEP_FAILED(pMe, "Timer expired.The event \" %s \" is not sent within the specified time",
             pMe->bStage ? pMe->szEvent2 : pMe->szEvent1);
  Zepjams_IAppSession_DropSecondDelegate(pMe);
  Zepjams_IAppSession_EndTest(pMe);
}

void Zepjams_IAppSession_BringBackHost(void* pData) {
  auto* pMe = static_cast<ZepAppSessionTest*>(pData);
  ISHELL_StartApplet(pMe->base.pIShell, kControllerClass, 0, nullptr);
  Zepjams_IAppSession_ArmWatchdog(pMe, 10000);
}

// TRUE guarantees a non-null piSession and, with bProps, a non-null piProps; without bProps,
// piProps is null. After FALSE the test has already ended, so the caller must return at once
// without a further verdict or EndTest.
boolean Zepjams_IAppSession_Opening(ZepAppSessionTest* pMe, boolean bProps, const char* pszFailed) {
  Zepjams_IAppSession_CancelWatchdog(pMe);
  ZepAppSession_ReleaseIf(pMe->piProps);
  ZepAppSession_ReleaseIf(pMe->piSession);
  int r = EFAILED;
  if (pMe->piAppControl) {
    r = jams_IAppControl_GetAppSession(pMe->piAppControl, pMe->wSessionId, &pMe->piSession);
    if (r != SUCCESS) pMe->piSession = nullptr;
  }
  // A call that reports success but yields no object counts as a failure, so bodies need not test
  // the pointer.
  if (r == SUCCESS && !pMe->piSession) r = EFAILED;
  if (r == SUCCESS && bProps) {
    r = jams_IAppSession_QueryInterface(pMe->piSession, jams_KIVIID_IProperty, &pMe->piProps);
    if (r != SUCCESS) pMe->piProps = nullptr;
    if (r == SUCCESS && !pMe->piProps) r = EFAILED;
  }
  if (r != SUCCESS) {
    ZEP_FAILED(pMe, "%s", pszFailed);
    Zepjams_IAppSession_EndTest(pMe);
    return FALSE;
  }
  return TRUE;
}

// pszValue must have room for 64 bytes. It is cleared before anything can fail, so the caller gets
// an empty string, not stale text, when there is no property interface.
int Zepjams_IAppSession_Read(ZepAppSessionTest* pMe, const char* pszName, char* pszValue) {
  MEMSET(pszValue, 0, kZepTextSize);
  if (!pMe->piProps) return EFAILED;
  return jams_IProperty_Get(pMe->piProps, pszName, pszValue, kZepTextSize, 0);
}

extern "C" {

int Zepjams_IAppSession_CreateInstance(KivClsId cls, IShell* piShell, IModule* piModule,
                                       void** ppObj) {
  if (ppObj) *ppObj = nullptr;
  // The framework is given the size of the whole ZepAppSessionTest, so its allocation covers the
  // fields behind base. base has to stay the first member, because the hooks cast between the two
  // types.
  if (cls == kExtClass &&
      ZepExt_NewEx(static_cast<int>(sizeof(ZepAppSessionTest)), cls, piShell, piModule,
                   reinterpret_cast<ZepExtObject**>(ppObj), Zepjams_IAppSession_Start,
                   Zepjams_IAppSession_Free, Zepjams_IAppSession_HandleEvent)) {
    return SUCCESS;
  }
  return EFAILED;
}

const char* ZepApp_GetModuleName(void) { return kModuleName; }
KivClsId ZepApp_GetExtClassId(void) { return kExtClass; }
KivClsId ZepApp_GetAppClassId(void) { return kAppClass; }
KivClsId ZepApp_GetUserAppClassId(void) { return 0; }
PFNKIVCREATEINSTANCE ZepApp_GetCreateInstance(void) { return Zepjams_IAppSession_CreateInstance; }

}  // extern "C"
