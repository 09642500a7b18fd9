// The launch half of the session tests (one table row per entry), the first install of the test
// midlets and the alert scenario of HandleAlert.2.
#include "ZepAppSession.h"

namespace {

// Given as the vendor name when an installed midlet is looked up, both by the launch rows and by
// the install walk.
constexpr const char* kUnknown = "Unknown";
constexpr const char* kUninstalled = "UninstalledApp1";
constexpr const char* kUninstalledJad = "fs:/~/UninstalledApp1.jad";
constexpr const char* kUninstalledJar = "fs:/~/UninstalledApp1.jar";
constexpr const char* kStarted = "app_started";
constexpr const char* kUriRequest = "uri_request";
constexpr const char* kPermissionQuery = "permission_query";
constexpr int32_t kAlertDelayMs = 1000;

}  // namespace

// How a launch entry's second delegate looks.
enum class Second {
  kNone,
  kAlert,       // "uri_request", "ams", code 0; the 1000 ms return of the controller
  kPermission,  // "uri_request", "zep", its own code
};

// One launch case. pszMidlet decides how the app is started, pszEvent with pszFilter and wCode
// describe the first delegate, and second with wCode2 the optional "uri_request" delegate. Launch
// reads the row and never writes to it.
struct ZepLaunchRow {
  const char* pszTitle;
  const char* pszMidlet;  // kUninstalled: launched without installing
  const char* pszEvent;
  const char* pszFilter;  // NULL: no filter
  uint16_t wCode;
  Second second;
  // Read only when second is not kNone; the other rows carry 0 here.
  uint16_t wCode2;
  int32_t nDelayMs;
  // Chooses Zepjams_IAppSession_OnTimeout2 over Zepjams_IAppSession_OnTimeout as the watchdog
  // handler.
  bool bTimeout2;
  bool bLastSession;  // takes the running session at launch instead of waiting for its ID
};

namespace {

constexpr const char* kLaunch = "LaunchAppForSession";
constexpr const char* kProp = "jams_IAppSession_QueryInterface(jams_IID_IProperty) - ";

// Rows that need no more than the start report: no filter, no second delegate and the ordinary
// timeout handler. Rows that give no delay get 8000 ms.
constexpr ZepLaunchRow Plain(const char* title, const char* midlet, uint16_t code,
                             int32_t delay = 8000) {
  return {title, midlet, kStarted, nullptr, code, Second::kNone, 0, delay, false, false};
}
// Same shape as Plain but triggered by the permission query instead of the start. The delay has no
// default, so each row states how long the query may take.
constexpr ZepLaunchRow Query(const char* title, const char* midlet, uint16_t code, int32_t delay) {
  return {title, midlet, kPermissionQuery, nullptr, code, Second::kNone, 0, delay, false, false};
}
// Always launches Alert1. The filter is an empty string and not NULL, so Launch hands "" to
// SetDelegate where Plain rows hand it a null pointer.
constexpr ZepLaunchRow Alert(const char* title, uint16_t code, bool timeout2) {
  return {title, "Alert1", "alert", "", code, Second::kAlert, 0, 10000, timeout2, false};
}
// A code2 of 0 switches two things at once: no second delegate is registered, and the session is
// taken at launch. The Granted row (0x712D, 0x712E) gives kPermission with bLastSession false; the
// Interrupted row (0x7132, 0) gives kNone with bLastSession true.
constexpr ZepLaunchRow Permission(const char* title, const char* midlet, uint16_t code,
                                  uint16_t code2) {
  return {title,     midlet, kPermissionQuery,
          nullptr,   code,   code2 ? Second::kPermission : Second::kNone,
          code2,     10000,  true,
          code2 == 0};
}

}  // namespace

// Zepjams_IAppSession_Launch picks the row by its position, so inserting or moving a row changes
// which case a given nRow starts. Append or reorder only together with the callers' indexes.
const ZepLaunchRow kZepLaunchRows[] = {
    Plain("jams_IAppSession_AddRef - Check return.", kLaunch, 0x7124),
    Plain("jams_IAppSession_Release - Check return..", kLaunch, 0x7125),
    Plain("jams_IAppSession_Release - Check return..", kLaunch, 0x7126),
    Plain(" jams_IAppSession_QueryInterface - KIVIID_IQI", kLaunch, 0x7127),
    Plain(" jams_IAppSession_QueryInterface - KIVIID_IQI", kLaunch, 0x7128),
    Plain(" jams_IAppSession_QueryInterface - jams_IID_IProperty", kLaunch, 0x7129),
    Plain(" jams_IAppSession_QueryInterface - jams_IID_IProperty", kLaunch, 0x712A),
    Permission("jams_IAppSession_SetPermissionQuery - Granted.", "ConnectRequest3", 0x712D, 0x712E),
    Permission(" jams_IAppSession_SetPermissionQuery - Denied.", "ConnectRequest4", 0x712F, 0x7130),
    Permission(" jams_IAppSession_SetPermissionQuery - Aborted.", "ConnectRequest4", 0x7131,
               0x7130),
    Permission(" jams_IAppSession_SetPermissionQuery - Interrupted.", "ConnectRequest4", 0x7132, 0),
    Plain("jams_IAppSession_QueryInterface(jams_IID_IProperty) - Get initial_java_classname",
          kLaunch, 0x7100),
    Plain("jams_IAppSession_QueryInterface(jams_IID_IProperty) - Set initial_java_classname",
          kLaunch, 0x7101),
    Plain(
        "jams_IAppSession_QueryInterface(jams_IID_IProperty) - Get uninstalled_jad_uri (installed)",
        kLaunch, 0x7102),
    Plain("jams_IAppSession_QueryInterface(jams_IID_IProperty) - Get uninstalled_jad_uri "
          "(uninstalled)",
          kUninstalled, 0x7103),
    Plain("jams_IAppSession_QueryInterface(jams_IID_IProperty) - Set uninstalled_jad_uri",
          kUninstalled, 0x7104),
    Plain(
        "jams_IAppSession_QueryInterface(jams_IID_IProperty) - Get uninstalled_jar_uri (installed)",
        kLaunch, 0x7105),
    Plain("jams_IAppSession_QueryInterface(jams_IID_IProperty) - Get uninstalled_jar_uri "
          "(uninstalled)",
          kUninstalled, 0x7106),
    Plain("jams_IAppSession_QueryInterface(jams_IID_IProperty) - Set uninstalled_jar_uri",
          kUninstalled, 0x7107),
    Plain(" jams_IAppSession_QueryInterface(jams_IID_IProperty) - Get alert (empty)", kLaunch,
          0x7108),
    Alert(" jams_IAppSession_QueryInterface(jams_IID_IProperty) - Get alert (non-empty)", 0x7109,
          false),
    Plain(" jams_IAppSession_QueryInterface(jams_IID_IProperty) - Set alert", kLaunch, 0x710A),
    Plain("jams_IAppSession_QueryInterface(jams_IID_IProperty) - Get uri_request (empty)", kLaunch,
          0x710B),
    {"jams_IAppSession_QueryInterface(jams_IID_IProperty) - Get uri_request (multiple)",
     "MultipleUri", kUriRequest, "zep", 0x710C, Second::kNone, 0, 5000, false, false},
    Plain("jams_IAppSession_QueryInterface(jams_IID_IProperty) - Set uri_request (multiple)",
          kLaunch, 0x710D, 5000),
    Plain("jams_IAppSession_QueryInterface(jams_IID_IProperty) - Get perm_query_name (empty)",
          kLaunch, 0x710F),
    Query("jams_IAppSession_QueryInterface(jams_IID_IProperty) - Get perm_query_name (active)",
          "ConnectRequest1", 0x7110, 5000),
    Query("jams_IAppSession_QueryInterface(jams_IID_IProperty) - Set perm_query_name ",
          "ConnectRequest1", 0x7111, 5000),
    Plain("jams_IAppSession_QueryInterface(jams_IID_IProperty) - Get perm_query_resource (empty)",
          kLaunch, 0x7112),
    Query("jams_IAppSession_QueryInterface(jams_IID_IProperty) - Get perm_query_name (active)",
          "ConnectRequest2", 0x7113, 10000),
    Query("jams_IAppSession_QueryInterface(jams_IID_IProperty) - Set perm_query_resource ",
          "ConnectRequest2", 0x7114, 10000),
    Query("jams_IAppSession_QueryInterface(jams_IID_IProperty) - Get perm_query_group_num",
          "ConnectRequest2", 0x7115, 10000),
    Query("jams_IAppSession_QueryInterface(jams_IID_IProperty) - Set perm_query_group_num ",
          "ConnectRequest2", 0x7116, 10000),
    Plain("jams_IAppSession_QueryInterface(jams_IID_IProperty) - Get app_session_id", kLaunch,
          0x7117),
    Plain("jams_IAppSession_QueryInterface(jams_IID_IProperty) - Set app_session_id ", kLaunch,
          0x7118),
    Plain("jams_IAppSession_QueryInterface(jams_IID_IProperty) - Get pelk_class_id", kLaunch,
          0x7119),
    Plain("jams_IAppSession_QueryInterface(jams_IID_IProperty) - Set pelk_class_id ", kLaunch,
          0x711A),
    Plain("jams_IAppSession_QueryInterface(jams_IID_IProperty) - Get is_installed (FALSE)",
          kUninstalled, 0x711B),
    Plain("jams_IAppSession_QueryInterface(jams_IID_IProperty) - Get is_installed (TRUE) ", kLaunch,
          0x711C),
    Plain("jams_IAppSession_QueryInterface(jams_IID_IProperty) - Set is_installed ", kLaunch,
          0x711D),
    Plain("jams_IAppSession_QueryInterface(jams_IID_IProperty) - Get has_alert (FALSE) ", kLaunch,
          0x711E),
    Alert(" jams_IAppSession_QueryInterface(jams_IID_IProperty) - Get has_alert (TRUE)", 0x711F,
          true),
    Alert(" jams_IAppSession_QueryInterface(jams_IID_IProperty) - Set has_alert", 0x7120, true),
    Plain("jams_IAppSession_GetApp - Gets an installed app. ", kLaunch, 0x7121),
    Plain("jams_IAppSession_GetApp - Gets an uninstalled app.", kUninstalled, 0x7122),
    Plain("jams_IAppSession_Kill - Running app. ", kLaunch, 0x7123),
    Plain("jams_IAppSession_HandleAlert - No alert.", kLaunch, 0x712B),
};
// Checks the number of rows only. A swapped pair of rows still compiles, so the order has to be
// kept by hand.
static_assert(sizeof kZepLaunchRows / sizeof kZepLaunchRows[0] == 47,
              "every entry but the first install and HandleAlert.2 has a launch row");

// Starts one case and returns; the verdict comes later from an event or a timeout unless a step
// fails here. The order is setup, delegates, launch, watchdog, then the request to close the host.
// nRow indexes the table directly and must be 0 to 46.
void Zepjams_IAppSession_Launch(ZepExtObject* pObj, int nRow) {
  ZepAppSessionTest* pMe = ZepAppSession_Me(pObj);
  if (!pMe) return;
  const ZepLaunchRow& row = kZepLaunchRows[nRow];
  // Compares pointers, not text. It works because the uninstalled rows pass the constant
  // kUninstalled itself; a row that spelled out the same name as a literal could be taken for an
  // installed midlet.
  const bool installed = row.pszMidlet != kUninstalled;
  Zepjams_IAppSession_StartCase(pMe, row.pszTitle);
  // Uninstalled rows pass empty names because there is no installed app to look up; they are
  // started from their jad and jar further down.
  Zepjams_IAppSession_SetupTest(pMe, installed ? kUnknown : "", installed ? row.pszMidlet : "",
                                row.pszEvent);
  pMe->pfnWatchdog = row.bTimeout2 ? Zepjams_IAppSession_OnTimeout2 : Zepjams_IAppSession_OnTimeout;
  // bDone being set after the setup is taken to mean that the midlet was not found. This exit and
  // the next one come before any delegate is registered here, so they release the objects and
  // resume the test directly; failures after the registration go through
  // Zepjams_IAppSession_EndTest.
  if (pMe->bDone) {
    ZEP_FAILED(pMe, "The Input Midlet \" %s \" with the vendor name \" %s \" not found",
               pMe->szName, pMe->szVendor);
    Zepjams_IAppSession_ReleaseObjects(pMe);
    IZEPEXT_ResumeTest(pObj);
    return;
  }
  if (!pMe->piAppControl) {
    ZEP_FAILED(pMe, "Failed to create a jams_IAppControl instance");
    Zepjams_IAppSession_ReleaseObjects(pMe);
    IZEPEXT_ResumeTest(pObj);
    return;
  }
  // The delegates are registered before the launch, so that an event raised while the app is still
  // starting already has a receiver. Events are addressed to the controller class with the row's
  // code.
  pMe->delegate1.clsApplet = kControllerClass;
  pMe->delegate1.wEvent = row.wCode;
  jams_IAppControl_SetDelegate(pMe->piAppControl, row.pszEvent, row.pszFilter, &pMe->delegate1);
  if (row.second != Second::kNone) {
    pMe->delegate2.clsApplet = kControllerClass;
    pMe->delegate2.wEvent = row.wCode2;
    // Keeps the name of the second event in the test state; RunAlertCheck stores it the same way.
    // Rows without a second delegate leave szEvent2 untouched here.
    STRLCPY(pMe->szEvent2, kUriRequest, kZepTextSize);
    jams_IAppControl_SetDelegate(pMe->piAppControl, kUriRequest,
                                 row.second == Second::kAlert ? "ams" : "zep", &pMe->delegate2);
  }
  int r;
  if (installed) {
    r = jams_IAppControl_LaunchApp(pMe->piAppControl, pMe->piApp, 1);
    if (r != SUCCESS) {
      ZEP_FAILED(pMe, "The jams_IAppControl_LaunchApp returned %d", r);
      Zepjams_IAppSession_EndTest(pMe);
      return;
    }
  } else {
    // The URIs are copied into the test state first, and the launch reads them from there.
    STRLCPY(pMe->szJad, kUninstalledJad, kZepTextSize);
    STRLCPY(pMe->szJar, kUninstalledJar, kZepTextSize);
    r = jams_IAppControl_LaunchUninstalledApp(pMe->piAppControl, pMe->szJad, pMe->szJar,
                                              kUninstalled);
    if (r != SUCCESS) {
      ZEP_FAILED(pMe, "The jams_IAppControl_LaunchUninstalledApp returned %d", r);
      Zepjams_IAppSession_EndTest(pMe);
      return;
    }
  }
  // Alert rows leave here, without ArmWatchdog and without setting bHostAway. The host is asked to
  // close, and 1000 ms later the timer runs Zepjams_IAppSession_BringBackHost.
  if (row.second == Second::kAlert) {
    ISHELL_SetTimer(pObj->pIShell, kAlertDelayMs, Zepjams_IAppSession_BringBackHost, pMe);
    ZepExt_RequestClose(pObj);
    return;
  }
  // Reached only after a successful launch, so a failed launch leaves no watchdog armed by this
  // function. The \"multiple\" uri_request rows wait 5000 ms, most Plain rows 8000 ms.
  Zepjams_IAppSession_ArmWatchdog(pMe, row.nDelayMs);
  pMe->bHostAway = 1;
  ZepExt_RequestClose(pObj);
  // No second event will be registered for such a row, so the session is fetched now. The old
  // reference is released before the pointer is overwritten, and piSession becomes null if no
  // session is enumerated.
  if (row.bLastSession) {
    ZepAppSession_ReleaseIf(pMe->piSession);
    pMe->piSession = Zepjams_IAppSession_GetLastSession(pMe, pMe->piAppControl);
  }
}

// Returns the session with the highest index, or null when there is no control or no session. The
// enumeration has no count, so it runs until a call fails or yields null. The caller owns the
// returned reference and must release it.
jams_IAppSession* Zepjams_IAppSession_GetLastSession(ZepAppSessionTest* pMe,
                                                     jams_IAppControl* piControl) {
  (void)pMe;
  if (!piControl) return nullptr;
  jams_IAppSession* piKept = nullptr;
  for (uint32_t i = 0;; ++i) {
    jams_IAppSession* p = nullptr;
    if (jams_IAppControl_EnumAppSession(piControl, i, &p) != SUCCESS || !p) break;
    // Only the newest reference is kept. With sessions at 0, 1 and 2, the references to 0 and 1
    // are released, index 3 ends the loop, and the one for 2 is returned.
    ZepAppSession_ReleaseIf(piKept);
    piKept = p;
  }
  // Serves the debug output only; a failed query or read does not change the result.
  if (piKept) {
    jams_IProperty* piProps = nullptr;
    if (jams_IAppSession_QueryInterface(piKept, jams_KIVIID_IProperty, &piProps) == SUCCESS &&
        piProps) {
      char szId[16];
      // The result of the read below is not checked, so the zeroed buffer makes sure there is a
      // terminated string to print.
      MEMSET(szId, 0, sizeof szId);
      jams_IProperty_Get(piProps, "app_session_id", szId, sizeof szId, 0);
      ZEP_DBG("Last IAppSession is %s", szId);
    }
    ZepAppSession_ReleaseIf(piProps);
  }
  return piKept;
}

// ---- The first install of the test midlets ----

namespace {

// Also the end mark of the walk. More names than this do not compile, while fewer would leave null
// entries that InstallNext would use as names, so change the number and the list together.
constexpr int kInstallRows = 10;
constexpr const char* kInstallMidlets[kInstallRows] = {
    "Alert1",          "Alert2",    "ConnectRequest1",     "ConnectRequest2", "ConnectRequest3",
    "ConnectRequest4", "KillApp_1", "LaunchAppForSession", "MultipleUri",     kUninstalled};

void InstallNext(ZepAppSessionTest* pMe);
void OnStageWatchdog(void* pData);

// Drops everything held for one row. InstallNext calls it before it prepares a row and EndInstall
// before the verdict, so the four pointers must be null or hold a live reference.
void InstallRelease(ZepAppSessionTest* pMe) {
  ZepAppSession_ReleaseIf(pMe->piInstApp);
  ZepAppSession_ReleaseIf(pMe->piInstControl);
  ZepAppSession_ReleaseIf(pMe->piInstaller);
  ZepAppSession_ReleaseIf(pMe->piInstProps);
}

// Works on szInstName, not on nRow, because nRow has already moved on when a stage fails. For
// Alert2 it adds "Alert2 , ". A list longer than szFailed is cut off, but bInstallFailed still
// makes the whole case fail.
void AppendFailed(ZepAppSessionTest* pMe) {
  pMe->bInstallFailed = 1;
  STRLCAT(pMe->szFailed, pMe->szInstName, sizeof pMe->szFailed);
  STRLCAT(pMe->szFailed, " , ", sizeof pMe->szFailed);
}

// Waits for the module signal with a watchdog on the stage.
void AwaitStage(ZepAppSessionTest* pMe, PFNKIVNOTIFY pfn) {
  // The step and the watchdog are set before the caller makes the installer call, so the signal
  // finds its handler however early it comes. A caller whose call is refused must clear pfnStep
  // and call StageDone.
  Zepjams_IAppSession_SetStep(pMe, pfn);
  ISHELL_SetTimer(pMe->base.pIShell, kStageWatchdogMs, OnStageWatchdog, pMe);
}

// Stops only the watchdog; pfnStep is left as it is.
void StageDone(ZepAppSessionTest* pMe) {
  ISHELL_CancelTimer(pMe->base.pIShell, OnStageWatchdog, pMe);
}

// pszStatus must have room for kZepStatusSize bytes. The buffer is cleared first, so it holds an
// empty string if there is no property object. Callers need both SUCCESS and the text "900" to go
// on.
int ReadInstallStatus(ZepAppSessionTest* pMe, char* pszStatus) {
  MEMSET(pszStatus, 0, kZepStatusSize);
  if (!pMe->piInstProps) return EFAILED;
  return jams_IProperty_Get(pMe->piInstProps, "midp_status_code", pszStatus, kZepStatusSize, 0);
}

// Signal handler for the last stage, CreateApp. It does not judge the result itself: InstallNext
// reads the status from piInstProps, which is still held from the jad stage.
void StepInstallNext(void* pData) {
  auto* pMe = static_cast<ZepAppSessionTest*>(pData);
  StageDone(pMe);
  InstallNext(pMe);
}

// Second signal of a row. With status "900" it starts CreateApp and returns to wait for
// StepInstallNext; otherwise the row is recorded as failed and the walk moves on.
void OnJarVerified(void* pData) {
  auto* pMe = static_cast<ZepAppSessionTest*>(pData);
  StageDone(pMe);
  char szStatus[kZepStatusSize];
  if (ReadInstallStatus(pMe, szStatus) == SUCCESS && STRCMP(szStatus, "900") == 0 &&
      pMe->piInstaller) {
    AwaitStage(pMe, StepInstallNext);
    if (jams_IInstall_CreateApp(pMe->piInstaller, &pMe->piInstApp, pMe->piSignal) == SUCCESS) {
      return;
    }
    // The call was refused, so the wait is withdrawn. If the watchdog stayed armed, it would fire
    // during a later row and push the walk forward a second time.
    pMe->pfnStep = nullptr;
    StageDone(pMe);
  }
  AppendFailed(pMe);
  InstallNext(pMe);
}

// First signal of a row. It fetches the installer's property object, which the jar and create
// stages reuse for their status, and goes on to the jar only if the jad gave "900".
void OnJadVerified(void* pData) {
  auto* pMe = static_cast<ZepAppSessionTest*>(pData);
  StageDone(pMe);
  char szStatus[kZepStatusSize];
  MEMSET(szStatus, 0, sizeof szStatus);
  // Stays EFAILED when there is no installer, which leads straight to the failure path at the end.
  int r = EFAILED;
  if (pMe->piInstaller) {
    ZepAppSession_ReleaseIf(pMe->piInstProps);
    if (jams_IInstall_QueryInterface(pMe->piInstaller, jams_KIVIID_IProperty, &pMe->piInstProps) !=
        SUCCESS) {
      pMe->piInstProps = nullptr;
    }
    r = ReadInstallStatus(pMe, szStatus);
  }
  if (r == SUCCESS && STRCMP(szStatus, "900") == 0) {
    AwaitStage(pMe, OnJarVerified);
    if (jams_IInstall_VerifyJar(pMe->piInstaller, pMe->szInstJar, pMe->piSignal) == SUCCESS) {
      return;
    }
    pMe->pfnStep = nullptr;
    StageDone(pMe);
  }
  AppendFailed(pMe);
  InstallNext(pMe);
}

// A stage whose signal never came: the row counts as failed and the walk goes on.
void OnStageWatchdog(void* pData) {
  auto* pMe = static_cast<ZepAppSessionTest*>(pData);
  // With the step cleared, a signal that arrives late no longer has this row's handler to run.
  pMe->pfnStep = nullptr;
  ZEP_DBG("The install stage of %s did not complete", pMe->szInstName);
  AppendFailed(pMe);
  ZepAppSession_ReleaseIf(pMe->piInstProps);  // the row's status is not read again
  InstallNext(pMe);
}

// Common end of the walk. pszSuccess is used only if no row failed; otherwise the collected names
// are reported. The objects are released before the test is resumed, which is the last step.
void EndInstall(ZepAppSessionTest* pMe, const char* pszSuccess) {
  InstallRelease(pMe);
  if (!pMe->bInstallFailed) {
    ZEP_SUCCESS(pMe, "%s", pszSuccess);
  } else {
    ZEP_FAILED(pMe, "All the installations were not succesful.The failed midlets are %s",
               pMe->szFailed);
  }
  IZEPEXT_ResumeTest(&pMe->base);
}

// Walks the midlets, one per pass. Rows that are already installed or fail at once are handled
// inside the loop; a started stage returns, and the signal handlers come back here. A full install
// runs VerifyJad, OnJadVerified, VerifyJar, OnJarVerified, CreateApp, StepInstallNext and then
// InstallNext again.
void InstallNext(ZepAppSessionTest* pMe) {
  for (;;) {
    // Settles the row before this one. It has to come before InstallRelease and before szInstName
    // is overwritten, since both the status and the name belong to that row. On the first pass
    // piInstProps is null and nothing is checked.
    if (pMe->piInstProps) {
      char szStatus[kZepStatusSize];
      if (ReadInstallStatus(pMe, szStatus) != SUCCESS || STRCMP(szStatus, "900") != 0) {
        AppendFailed(pMe);
      }
    }
    // Tested after the check above, so the last midlet's final status still counts towards the
    // verdict.
    if (pMe->nRow >= kInstallRows) {
      EndInstall(pMe, "All the installations were succesful");
      return;
    }
    InstallRelease(pMe);
    const char* name = kInstallMidlets[pMe->nRow];
    // Both URIs come from the bare name: "Alert1" gives "fs:/~/Alert1.jad" and "fs:/~/Alert1.jar".
    SNPRINTF(pMe->szInstJad, sizeof pMe->szInstJad, "fs:/~/%s.jad", name);
    SNPRINTF(pMe->szInstJar, sizeof pMe->szInstJar, "fs:/~/%s.jar", name);
    STRLCPY(pMe->szInstName, name, sizeof pMe->szInstName);
    STRLCPY(pMe->szInstVendor, kUnknown, sizeof pMe->szInstVendor);
    IShell* sh = pMe->base.pIShell;
    // Each row gets its own control and installer. A failed creation is not reported here: without
    // a control the midlet counts as not found, and without an installer the row fails below.
    if (ISHELL_CreateInstance(sh, jams_KIVCLSID_AppControl, &pMe->piInstControl) != SUCCESS) {
      pMe->piInstControl = nullptr;
    }
    if (ISHELL_CreateInstance(sh, jams_KIVCLSID_Install, &pMe->piInstaller) != SUCCESS) {
      pMe->piInstaller = nullptr;
    }
    int found = EFAILED;
    if (pMe->piInstControl) {
      found = jams_IAppControl_FindApp(pMe->piInstControl, pMe->szInstVendor, pMe->szInstName,
                                       &pMe->piInstApp);
      if (found != SUCCESS) pMe->piInstApp = nullptr;
    }
    // Advanced before any stage starts, so a handler that returns to InstallNext goes on with the
    // next row. The two counters always add up to kInstallRows: after the third row they are 3 and
    // 7.
    pMe->nRow += 1;
    pMe->nRowsLeft -= 1;
    // The midlet is already there, so nothing is installed. If it is the last row the walk ends
    // here with its own success text, which EndInstall still replaces with the failure report if
    // an earlier row failed.
    if (found == SUCCESS) {
      if (pMe->nRow >= kInstallRows) {
        EndInstall(pMe, "All apps  installed");
        return;
      }
      continue;
    }
    int r = EFAILED;
    if (pMe->piInstaller) {
      AwaitStage(pMe, OnJadVerified);
      r = jams_IInstall_VerifyJad(pMe->piInstaller, pMe->szInstJad, 0, 0, pMe->piSignal);
      // No stage is running after a refused call, so step and watchdog are taken back before the
      // loop records the failure and tries the next midlet.
      if (r != SUCCESS) {
        pMe->pfnStep = nullptr;
        StageDone(pMe);
      }
    }
    // The stage is under way; OnJadVerified or the watchdog continues from here.
    if (r == SUCCESS) return;
    AppendFailed(pMe);
  }
}

}  // namespace

void Zepjams_IAppSession_FirstTimeInstall(ZepExtObject* pObj) {
  ZepAppSessionTest* pMe = ZepAppSession_Me(pObj);
  if (!pMe) return;
  Zepjams_IAppSession_StartCase(pMe, "Zepjams_IAppSession_FirstTimeInstall. First time install");
  // The pointers must be null before the walk starts: InstallNext reads a status through
  // piInstProps if it is set, and InstallRelease releases whatever the four hold.
  pMe->piInstControl = nullptr;
  pMe->piInstApp = nullptr;
  pMe->piInstaller = nullptr;
  pMe->piInstProps = nullptr;
  pMe->szInstJad[0] = pMe->szInstJar[0] = pMe->szInstName[0] = pMe->szInstVendor[0] = '\0';
  pMe->szFailed[0] = '\0';
  pMe->bInstallFailed = 0;
  pMe->nRow = 0;
  pMe->nRowsLeft = kInstallRows;
  InstallNext(pMe);
}

// ---- HandleAlert.2: start, then alert, then URI request ----

namespace {

constexpr KivClsId kForegroundTaker = 0x01088FDC;

// Takes back the start registration by passing "unregister" in place of the filter. The delegate
// is rebuilt with the same class and event code that LaunchAndWait registered, so keep the two in
// step.
void UnregisterStarted(ZepAppSessionTest* pMe) {
  JamsDelegate started = {kControllerClass, kEventAppStarted2};
  if (pMe->piAppControl) {
    jams_IAppControl_SetDelegate(pMe->piAppControl, kStarted, "unregister", &started);
  }
}

// Runs when no start report came within 10000 ms. The handler and the registration are removed
// before the test ends, so a late report does not start the body in a finished test.
void OnStartTimeout(void* pData) {
  auto* pMe = static_cast<ZepAppSessionTest*>(pData);
  ZEP_FAILED(pMe, "Timeout waiting for app to start");
  pMe->pfnOn7133 = nullptr;
  UnregisterStarted(pMe);
  Zepjams_IAppSession_EndTest(pMe);
}

// Guards two waits in turn: from RunAlertCheck until the alert, and from a handled alert until the
// URI request.
void OnAlertTimeout(void* pData) {
  auto* pMe = static_cast<ZepAppSessionTest*>(pData);
  ZEP_FAILED(pMe, "Timeout");
  Zepjams_IAppSession_KillAllAndEnd(pMe);
}

// Last event of the scenario and the place where its verdict is given. Success needs
// bAlertReceived, so a URI request that overtakes the alert fails the case. Both outcomes kill the
// sessions and end the test.
void OnUriRequest(ZepAppSessionTest* pMe, uint16_t, uint32_t) {
  ISHELL_CancelTimer(pMe->base.pIShell, nullptr, pMe);
  if (pMe->bAlertReceived == 1) {
    ZEP_SUCCESS(pMe, "%s", "");
  } else {
    ZEP_FAILED(pMe, "Alert not received before URI request");
  }
  Zepjams_IAppSession_KillAllAndEnd(pMe);
}

// Opens the session that raised the alert, lets it handle the alert and then waits for the URI
// request. An event with parameter 0 is dropped before the timer is touched, so the wait for the
// real alert keeps its original deadline.
void OnAlert(ZepAppSessionTest* pMe, uint16_t wSession, uint32_t dwParam) {
  if (dwParam == 0) return;  // not a real alert
  ISHELL_CancelTimer(pMe->base.pIShell, nullptr, pMe);
  // The earlier reference, taken at the start report, is released before GetAppSession writes a
  // new one into the same field.
  ZepAppSession_ReleaseIf(pMe->piSession);
  if (!pMe->piAppControl ||
      jams_IAppControl_GetAppSession(pMe->piAppControl, wSession, &pMe->piSession) != SUCCESS ||
      !pMe->piSession) {
    pMe->piSession = nullptr;
    ZEP_FAILED(pMe, "%s", kOpeningFailed);
    Zepjams_IAppSession_KillAllAndEnd(pMe);
    return;
  }
  int r = jams_IAppSession_HandleAlert(pMe->piSession);
  if (r != SUCCESS) {
    ZEP_FAILED(pMe, "jams_IAppSession_HandleAlert returned %d", r);
    Zepjams_IAppSession_KillAllAndEnd(pMe);
    return;
  }
  // Set only after HandleAlert returned SUCCESS, so the success in OnUriRequest covers the
  // handling of the alert too, not just its arrival. The URI request then gets a fresh 10000 ms.
  pMe->bAlertReceived = 1;
  ISHELL_SetTimer(pMe->base.pIShell, 10000, OnAlertTimeout, pMe);
}

// Body run by OnAppStarted once the session is open, which is why piAppControl is used here
// without a null check. It starts another applet first, then prepares the alert and URI request
// delegates.
void RunAlertCheck(ZepAppSessionTest* pMe) {
  ISHELL_StartApplet(pMe->base.pIShell, kForegroundTaker, 0, nullptr);
  // The flag is cleared and each handler stored before its delegate is registered, so an early
  // event finds its handler and no leftover flag can count as an alert.
  pMe->bAlertReceived = 0;
  pMe->pfnOn7134 = OnAlert;
  pMe->delegate1.clsApplet = kControllerClass;
  pMe->delegate1.wEvent = kEventAlert2;
  jams_IAppControl_SetDelegate(pMe->piAppControl, "alert", "", &pMe->delegate1);
  pMe->pfnOn7135 = OnUriRequest;
  pMe->delegate2.clsApplet = kControllerClass;
  pMe->delegate2.wEvent = kEventUriRequest2;
  STRLCPY(pMe->szEvent2, kUriRequest, kZepTextSize);
  jams_IAppControl_SetDelegate(pMe->piAppControl, kUriRequest, "zep", &pMe->delegate2);
  ISHELL_SetTimer(pMe->base.pIShell, 10000, OnAlertTimeout, pMe);
}

// Turns the start report into a running test: it stops the start timer, removes the registration,
// opens the reported session into piSession and calls the body. If the session cannot be opened,
// the app is already running, so the sessions are killed as well.
void OnAppStarted(ZepAppSessionTest* pMe, uint16_t wSession, uint32_t) {
  ISHELL_CancelTimer(pMe->base.pIShell, OnStartTimeout, pMe);
  pMe->pfnOn7133 = nullptr;  // a second start report is not ours
  UnregisterStarted(pMe);
  ZepAppSession_ReleaseIf(pMe->piSession);
  if (!pMe->piAppControl ||
      jams_IAppControl_GetAppSession(pMe->piAppControl, wSession, &pMe->piSession) != SUCCESS ||
      !pMe->piSession) {
    pMe->piSession = nullptr;
    ZEP_FAILED(pMe, "%s", kOpeningFailed);
    Zepjams_IAppSession_KillAllAndEnd(pMe);
    return;
  }
  ZEP_DBG("ZEPJAMS_IAPPSESSION: App started - running test");
  if (pMe->pfnStartedBody) pMe->pfnStartedBody(pMe);
}

// Looks up the midlet and launches it, reporting a failure of either step itself. The caller only
// has to clean up and end the test when the result is not SUCCESS.
int FindAndLaunch(ZepAppSessionTest* pMe, const char* pszVendor, const char* pszName) {
  jams_IApp* piApp = nullptr;
  int r = EFAILED;
  if (pMe->piAppControl)
    r = jams_IAppControl_FindApp(pMe->piAppControl, pszVendor, pszName, &piApp);
  if (r != SUCCESS) {
    // Makes the release at the end harmless after a failed lookup, whatever the call left in the
    // pointer.
    piApp = nullptr;
    ZEP_FAILED(pMe, "Failed to get app (vendor = %s, name = %s)", pszVendor, pszName);
  } else {
    r = jams_IAppControl_LaunchApp(pMe->piAppControl, piApp, 1);
    if (r != SUCCESS) {
      ZEP_FAILED(pMe, "Failed to launch app (vendor = %s, name = %s)", pszVendor, pszName);
    }
  }
  // The reference from FindApp is local to this function and is given back whether or not the
  // launch worked.
  ZepAppSession_ReleaseIf(piApp);
  return r;
}

// Launches a midlet and leaves pfnBody to be run by OnAppStarted. Body, handler and delegate are
// in place before the launch, so a quick start report is not lost; the timer and the close request
// follow only once the launch has succeeded.
void LaunchAndWait(ZepAppSessionTest* pMe, const char* pszVendor, const char* pszName,
                   PFNZEPSESSIONBODY pfnBody) {
  pMe->pfnStartedBody = pfnBody;
  pMe->pfnOn7133 = OnAppStarted;
  JamsDelegate started = {kControllerClass, kEventAppStarted2};
  if (pMe->piAppControl)
    jams_IAppControl_SetDelegate(pMe->piAppControl, kStarted, nullptr, &started);
  if (FindAndLaunch(pMe, pszVendor, pszName) != SUCCESS) {
    // Nothing of the test may stay with the application manager.
    UnregisterStarted(pMe);
    Zepjams_IAppSession_EndTest(pMe);
    return;
  }
  ISHELL_SetTimer(pMe->base.pIShell, 10000, OnStartTimeout, pMe);
  pMe->bHostAway = 1;
  ZepExt_RequestClose(&pMe->base);
}

}  // namespace

// Common end for cases that may have left apps running. The reference obtained for each enumerated
// session is released after the kill. EndTest is reached even without a piAppControl, when there
// is nothing to enumerate.
void Zepjams_IAppSession_KillAllAndEnd(ZepAppSessionTest* pMe) {
  if (pMe->piAppControl) {
    for (uint32_t i = 0;; ++i) {
      jams_IAppSession* p = nullptr;
      if (jams_IAppControl_EnumAppSession(pMe->piAppControl, i, &p) != SUCCESS || !p) break;
      jams_IAppSession_Kill(p, nullptr);
      ZepAppSession_ReleaseIf(p);
    }
  }
  Zepjams_IAppSession_EndTest(pMe);
}

// Kept out of the launch table because it needs a chain of events: the start report runs
// RunAlertCheck, the alert runs OnAlert, and the URI request runs OnUriRequest, with a 10000 ms
// limit on each wait.
void Zepjams_IAppSession_HandleAlert2(ZepExtObject* pObj) {
  ZepAppSessionTest* pMe = ZepAppSession_Me(pObj);
  if (!pMe) return;
  Zepjams_IAppSession_StartCase(pMe, "jams_IAppSession_HandleAlert - ams://useralert alert.");
  Zepjams_IAppSession_SetupTest(pMe, kUnknown, "Alert2", "alert");
  LaunchAndWait(pMe, kUnknown, "Alert2", RunAlertCheck);
}
