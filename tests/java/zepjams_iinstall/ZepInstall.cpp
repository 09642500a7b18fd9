// The install test module's spine: the five hooks, the class factory, the init that probes for
// the Java application manager and builds the 82-entry list, the module signal and its handler,
// the step watchdog, free and the key hook, and the reference-count and QueryInterface entries.
#include "ZepInstall.h"

namespace {

constexpr KivClsId kExtClass = 0x01099C81;
constexpr KivClsId kAppClass = 0x0106C97F;
// Both Zepjams_IInstall_Start, which copies it out as the list's name, and ZepApp_GetModuleName
// use this string, so the two places agree.
constexpr const char* kModuleName = "jams_IInstall";
// The allocation size is 256 bytes or the size of the struct, whichever is larger. A build where
// pointers widen the struct to 300 bytes would ask for 300, while the 32-bit build must come to
// exactly 256, which the assertion below enforces.
constexpr int kObjectSize = sizeof(ZepInstallTest) < 256 ? 256 : int(sizeof(ZepInstallTest));
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(ZepInstallTest) == 256, "the test object is the 256 bytes it asks for");
#endif
constexpr uint16_t kConsumedKey = 0xE035;
// Bound of the "release until 0" loops: an installer that never reaches 0 fails the case.
constexpr int kMaxReleases = 64;

}  // namespace

// ---- Step convention and watchdog ----

ZepInstallRun& ZepInstall_Run(const ZepInstallTest* pMe) {
  // One static record serves the whole module and is tied to the object that last asked for it. A
  // call with a different pMe wipes it, so going from object A to B and back to A gives A a blank
  // record, not its old one. The returned reference stays valid, but its contents belong to the
  // latest caller.
  static ZepInstallRun run;
  static const ZepInstallTest* owner;
  if (owner != pMe) {
    owner = pMe;
    run = ZepInstallRun{};
  }
  return run;
}

static void Zepjams_IInstall_OnWatchdog(void* pData);

// Runs the waiting step from the callback queued by Zepjams_IInstall_OnSignal. The step is copied
// out and cleared before the call, so that it can register its successor with
// Zepjams_IInstall_SetStep; clearing afterwards would erase that successor.
static void Zepjams_IInstall_RunStep(void* pData) {
  auto* pMe = static_cast<ZepInstallTest*>(pData);
  ZepInstallRun& run = ZepInstall_Run(pMe);
  PFNKIVNOTIFY pfn = run.pfnStep;
  void* pStepData = run.pStepData;
  run.pfnStep = nullptr;
  run.pStepData = nullptr;
  // The pointer can be null here, because Zepjams_IInstall_ClearStep empties the record without
  // cancelling a callback that is already queued.
  if (pfn) pfn(pStepData);
}

// Registers the function to run on the next signal and starts the watchdog for it. The step has to
// be in place before the signal arrives, since Zepjams_IInstall_OnSignal runs nothing when it
// finds no step.
void Zepjams_IInstall_SetStep(ZepInstallTest* pMe, PFNKIVNOTIFY pfn, void* pData) {
  ZepInstall_Run(pMe).pfnStep = pfn;
  ZepInstall_Run(pMe).pStepData = pData;
  ISHELL_SetTimer(pMe->base.pIShell, kStepWatchdogMs, Zepjams_IInstall_OnWatchdog, pMe);
}

// Withdraws the waiting step together with its watchdog. Leaving the timer running would fail the
// entry for a step nobody expects any more.
void Zepjams_IInstall_ClearStep(ZepInstallTest* pMe) {
  ZepInstall_Run(pMe).pfnStep = nullptr;
  ZepInstall_Run(pMe).pStepData = nullptr;
  ISHELL_CancelTimer(pMe->base.pIShell, Zepjams_IInstall_OnWatchdog, pMe);
}

// Hands control back to the test runner. An entry logs its verdict first, as the watchdog does,
// because the runner may move on from here.
void Zepjams_IInstall_EndEntry(ZepInstallTest* pMe) { IZEPEXT_ResumeTest(&pMe->base); }

// Ends an entry whose signal did not come in time: it logs the failure, drops the step, releases
// the running driver if there is one, and resumes the runner last.
static void Zepjams_IInstall_OnWatchdog(void* pData) {
  auto* pMe = static_cast<ZepInstallTest*>(pData);
  ZEP_FAILED(pMe, "Timer expired.The install step did not complete within %d seconds",
             static_cast<int>(kStepWatchdogMs / 1000));
  ZepInstallRun& run = ZepInstall_Run(pMe);
  // With the step cleared, a signal that arrives after the timeout finds nothing to run and cannot
  // carry on an entry that has already been failed.
  run.pfnStep = nullptr;
  run.pStepData = nullptr;
  if (run.pRunningDriver) Zepjams_IInstall_DriverRelease(run.pRunningDriver);
  Zepjams_IInstall_EndEntry(pMe);
}

// Turns a signal into one run of the waiting step. The step is not called directly but queued
// through the shell, so it runs after this handler has returned.
static void Zepjams_IInstall_OnSignal(void* pData) {
  auto* pMe = static_cast<ZepInstallTest*>(pData);
  if (ZepInstall_Run(pMe).pfnStep) {
    // The signal came in time, so the watchdog stops now, before the step runs. A step that waits
    // for another signal gets a new watchdog through Zepjams_IInstall_SetStep.
    ISHELL_CancelTimer(pMe->base.pIShell, Zepjams_IInstall_OnWatchdog, pMe);
    CALLBACK_Init(&pMe->step, Zepjams_IInstall_RunStep, pMe);
    ISHELL_Resume(pMe->base.pIShell, &pMe->step);
  }
  // This happens whether or not a step was waiting, so a stray signal does not leave the control
  // disabled for the next one.
  if (pMe->piSignalCtl) ISIGNALCTL_Enable(pMe->piSignalCtl);
}

void Zepjams_IInstall_StartCase(ZepInstallTest* pMe, const char* pszTitle) {
  IZEPLOG_Start(pMe->base.pILog, nullptr, 1, pszTitle);
}

// ---- Reference-count and QueryInterface entries ----

static jams_IInstall* NewInstaller(ZepInstallTest* pMe) {
  jams_IInstall* p = nullptr;
  if (ISHELL_CreateInstance(pMe->base.pIShell, jams_KIVCLSID_Install, &p) != SUCCESS)
    return nullptr;
  return p;
}

// Drops every reference still held on p. With two outstanding, the first pass returns 1 and the
// second returns 0, where the loop must stop because the object is gone. A null p is accepted, so
// callers need not test for a failed creation.
static void ReleaseToZero(ZepInstallTest* pMe, jams_IInstall* p) {
  if (!p) return;
  for (int i = 0; i < kMaxReleases; ++i) {
    if (jams_IInstall_Release(p) == 0) return;
  }
  ZEP_FAILED(pMe, "jams_IInstall_Release did not reach 0 after %d calls", kMaxReleases);
}

static void Zepjams_IInstall_AddRef1(ZepExtObject* pObj) {
  ZepInstallTest* pMe = ZepInstall_Me(pObj);
  if (!pMe) return;
  Zepjams_IInstall_StartCase(pMe, "Checks if an Addref succeeds");
  jams_IInstall* p = NewInstaller(pMe);
  if (!p) {
    ZEP_FAILED(pMe, "ISHELL_CreateInstance failed to create a jams_IInstall instance");
    return;
  }
  // A new installer has one reference, so a working AddRef returns 2; a return of 1 means the
  // count did not move.
  if (jams_IInstall_AddRef(p) != 1) {
    ZEP_SUCCESS(pMe, "jams_IApp_AddRef refcount is greater than 1");
  } else {
    ZEP_FAILED(pMe, "jams_IApp_AddRef refcount is not greater than 1");
  }
  // Two references are due here, the one from creation and the one from AddRef.
  ReleaseToZero(pMe, p);
}

static void Zepjams_IInstall_Release1(ZepExtObject* pObj) {
  ZepInstallTest* pMe = ZepInstall_Me(pObj);
  if (!pMe) return;
  Zepjams_IInstall_StartCase(pMe, "Checks if  Release succeeds");
  jams_IInstall* p = NewInstaller(pMe);
  if (!p) {
    ZEP_FAILED(pMe, "ISHELL_CreateInstance failed to create a jams_IInstall instance");
    return;
  }
  // This releases the only reference, so on a result of 0 the object no longer exists and p must
  // not be used again.
  if (jams_IInstall_Release(p) == 0) {
    ZEP_SUCCESS(pMe, "jams_IApp_Release refcount is 0");
  } else {
    ZEP_FAILED(pMe, "jams_IApp_Release refcount not 0");
  }
}

static void Zepjams_IInstall_Release2(ZepExtObject* pObj) {
  ZepInstallTest* pMe = ZepInstall_Me(pObj);
  if (!pMe) return;
  Zepjams_IInstall_StartCase(pMe, "Checks if an Release succeeds");
  jams_IInstall* p = NewInstaller(pMe);
  if (!p) {
    ZEP_FAILED(pMe, "ISHELL_CreateInstance failed to create a jams_IInstall instance");
  } else {
    uint32_t a = jams_IInstall_AddRef(p);
    uint32_t b = jams_IInstall_Release(p);
    // The two returned counts are compared with each other, not with fixed numbers. Starting from
    // one reference, AddRef gives 2 and Release gives 1, and 2 == 1 + 1 passes.
    if (a == b + 1) {
      ZEP_SUCCESS(pMe, "jams_IInstall_Release decremented the refcount of jams_IInstall instance");
    } else {
      ZEP_FAILED(pMe,
                 "jams_IInstall_Release did notdecrement the refcount of jams_IInstall instance");
    }
  }
  // Reached on both paths: it drops the creation reference, or does nothing when p is null.
  ReleaseToZero(pMe, p);
}

// Whatever a query hands out answers AddRef and Release first.
struct QiObject;
// The order of these two slots is a binary contract with the queried interfaces; swapping them
// would make a release add a reference.
struct QiVtbl {
  uint32_t (*AddRef)(QiObject* po);
  uint32_t (*Release)(QiObject* po);
};
// Only the leading table pointer is declared, which is enough to view any queried interface
// through this type and release it without knowing its real type.
struct QiObject {
  const QiVtbl* pvt;
};

// Shared body of the three QueryInterface entries. It passes only if the query returns SUCCESS and
// also hands out a non-null pointer; a success code with a null pointer gets its own failure text,
// pszBad.
static void QueryInterfaceEntry(ZepExtObject* pObj, const char* pszTitle, KivClsId iid,
                                const char* pszGood, const char* pszBad) {
  ZepInstallTest* pMe = ZepInstall_Me(pObj);
  if (!pMe) return;
  Zepjams_IInstall_StartCase(pMe, pszTitle);
  jams_IInstall* p = NewInstaller(pMe);
  QiObject* piOut = nullptr;
  if (!p) {
    ZEP_FAILED(pMe, "Failed to create a jams_IInstall instance");
  } else {
    int r = jams_IInstall_QueryInterface(p, iid, &piOut);
    if (r != SUCCESS) {
      ZEP_FAILED(pMe, "jams_IApp_QueryInterface expected return 0. Got %d", r);
    } else if (piOut) {
      ZEP_SUCCESS(pMe, "%s", pszGood);
    } else {
      ZEP_FAILED(pMe, "%s", pszBad);
    }
  }
  // The installer and the queried interface are separate references, so each one is released on
  // its own.
  ZepInstall_ReleaseIf(p);
  ZepInstall_ReleaseIf(piOut);
}

static void Zepjams_IInstall_QueryInterface1(ZepExtObject* pObj) {
  QueryInterfaceEntry(pObj, "Checks if a jams_KIVIID_IInstall instance is retrieved",
                      jams_KIVIID_IInstall,
                      "jams_IInstall_QueryInterface returned NON NULL jams_KIVIID_IInstall",
                      "jams_IInstall_QueryInterface returned NULL jams_KIVIID_IInstall");
}
static void Zepjams_IInstall_QueryInterface2(ZepExtObject* pObj) {
  QueryInterfaceEntry(pObj, "Checks if an IQI instance is retrieved", KIVIID_IQI,
                      "jams_IInstall_QueryInterface returned NON NULL IQI",
                      "jams_IInstall_QueryInterface returned NULL IQI");
}
static void Zepjams_IInstall_QueryInterface3(ZepExtObject* pObj) {
  QueryInterfaceEntry(pObj, "Checks if an IProperty instance is retrieved", jams_KIVIID_IProperty,
                      "jams_IInstall_QueryInterface returned NON NULL IProperty",
                      "jams_IInstall_QueryInterface returned NULL IProperty");
}

// Sole entry of the list built when the application control class is not supported. It records an
// unsupported verdict, so the module reports that state instead of failing 82 entries.
static void ReportUnsupported(ZepExtObject* pObj) {
  ZepInstallTest* pMe = ZepInstall_Me(pObj);
  if (!pMe) return;
  Zepjams_IInstall_StartCase(pMe, "Report Zepjams_IInstall unsupported");
  ZEP_VERDICT(pMe, kVerdictUnsupported, "%s", "");
}

// ---- The static test table ----

namespace {

// Compile-time source for one ZepTestEntry; FillEntry copies these three values and sets the
// remaining fields to fixed ones.
struct Row {
  int32_t nType;
  PFNZEPTEST pfn;
  const char* pszName;
};

// Short names that keep the table readable. The six entries defined in this file are of type A and
// finish before they return, without calling Zepjams_IInstall_EndEntry.
constexpr int32_t A = ZEP_TEST_AUTO;
constexpr int32_t W = ZEP_TEST_ASYNC;

constexpr Row kRows[] = {
    {A, Zepjams_IInstall_AddRef1, "addref.1"},
    {A, Zepjams_IInstall_Release1, "release.1"},
    {A, Zepjams_IInstall_Release2, "release.2"},
    {A, Zepjams_IInstall_QueryInterface1, "queryinterface.1"},
    {A, Zepjams_IInstall_QueryInterface2, "queryinterface.2"},
    {A, Zepjams_IInstall_QueryInterface3, "queryinterface.3"},
    {W, Zepjams_IInstall_VerifyJad1, "verifyjad.1"},
    {W, Zepjams_IInstall_VerifyJad2, "verifyjad.2"},
    {W, Zepjams_IInstall_VerifyJad3, "verifyjad.3"},
    {W, Zepjams_IInstall_VerifyJad4, "verifyjad.4"},
    {W, Zepjams_IInstall_VerifyJad5, "verifyjad.5"},
    {W, Zepjams_IInstall_VerifyJad6, "verifyjad.6"},
    {W, Zepjams_IInstall_VerifyJad7, "verifyjad.7"},
    {W, Zepjams_IInstall_VerifyJad8, "verifyjad.8"},
    {W, Zepjams_IInstall_VerifyJad88, "verifyjad.88"},
    {W, Zepjams_IInstall_VerifyJad9, "verifyjad.9"},
    {W, Zepjams_IInstall_VerifyJar1, "verifyjar.1"},
    {W, Zepjams_IInstall_VerifyJar2, "verifyjar.2"},
    {W, Zepjams_IInstall_VerifyJar4, "verifyjar.4"},
    {W, Zepjams_IInstall_VerifyJar5, "verifyjar.5"},
    {W, Zepjams_IInstall_VerifyJar6, "verifyjar.6"},
    {W, Zepjams_IInstall_VerifyJar7, "verifyjar.7"},
    {W, Zepjams_IInstall_VerifyJar8, "verifyjar.8"},
    {W, Zepjams_IInstall_VerifyJar9, "verifyjar.9"},
    {W, Zepjams_IInstall_CreateApp1, "CreateApp.1"},
    {W, Zepjams_IInstall_CreateApp2, "CreateApp.2"},
    {W, Zepjams_IInstall_QI3_1, "QueryInterface.3_1"},
    {A, Zepjams_IInstall_QI3_2, "QueryInterface.3_2"},
    {A, Zepjams_IInstall_QI3_3, "QueryInterface.3_3"},
    {W, Zepjams_IInstall_QI3_4, "QueryInterface.3_4"},
    {W, Zepjams_IInstall_QI3_5, "QueryInterface.3_5"},
    {W, Zepjams_IInstall_QI3_6, "QueryInterface.3_6"},
    {A, Zepjams_IInstall_QI3_7, "QueryInterface.3_7"},
    {A, Zepjams_IInstall_QI3_8, "QueryInterface.3_8"},
    {W, Zepjams_IInstall_QI3_9, "QueryInterface.3_9"},
    {A, Zepjams_IInstall_QI3_10, "QueryInterface.3_10"},
    {A, Zepjams_IInstall_QI3_11, "QueryInterface.3_11"},
    {W, Zepjams_IInstall_QI3_12, "QueryInterface.3_12"},
    {W, Zepjams_IInstall_QI3_13, "QueryInterface.3_13"},
    {A, Zepjams_IInstall_QI3_14, "QueryInterface.3_14"},
    {A, Zepjams_IInstall_QI3_15, "QueryInterface.3_15"},
    {A, Zepjams_IInstall_QI3_16, "QueryInterface.3_16"},
    {W, Zepjams_IInstall_QI3_17, "QueryInterface.3_17"},
    {W, Zepjams_IInstall_QI3_18, "QueryInterface.3_18"},
    {A, Zepjams_IInstall_QI3_19, "QueryInterface.3_19"},
    {A, Zepjams_IInstall_QI3_20, "QueryInterface.3_20"},
    {A, Zepjams_IInstall_QI3_21, "QueryInterface.3_21"},
    {W, Zepjams_IInstall_QI3_22, "QueryInterface.3_22"},
    {A, Zepjams_IInstall_QI3_23, "QueryInterface.3_23"},
    {A, Zepjams_IInstall_QI3_24, "QueryInterface.3_24"},
    {A, Zepjams_IInstall_QI3_26, "QueryInterface.3_26"},
    {A, Zepjams_IInstall_QI3_27, "QueryInterface.3_27"},
    {A, Zepjams_IInstall_QI3_28, "QueryInterface.3_28"},
    {W, Zepjams_IInstall_QI3_29, "QueryInterface.3_29"},
    {W, Zepjams_IInstall_QI3_30, "QueryInterface.3_30"},
    {W, Zepjams_IInstall_QI3_31, "QueryInterface.3_31"},
    {W, Zepjams_IInstall_QI3_32, "QueryInterface.3_32"},
    {A, Zepjams_IInstall_QI3_33, "QueryInterface.3_33"},
    {W, Zepjams_IInstall_QI3_35, "QueryInterface.3_35"},
    {W, Zepjams_IInstall_QI3_36, "QueryInterface.3_36"},
    {W, Zepjams_IInstall_QI3_37, "QueryInterface.3_37"},
    {A, Zepjams_IInstall_QI3_38, "QueryInterface.3_38"},
    {A, Zepjams_IInstall_QI3_39, "QueryInterface.3_39"},
    {W, Zepjams_IInstall_QI3_40, "QueryInterface.3_40"},
    {W, Zepjams_IInstall_QI3_41, "QueryInterface.3_41"},
    {W, Zepjams_IInstall_QI3_42, "QueryInterface.3_42"},
    {A, Zepjams_IInstall_QI3_43, "QueryInterface.3_43"},
    {W, Zepjams_IInstall_QI3_44, "QueryInterface.3_44"},
    {W, Zepjams_IInstall_QI3_45, "QueryInterface.3_45"},
    {A, Zepjams_IInstall_QI3_46, "QueryInterface.3_46"},
    {W, Zepjams_IInstall_QI3_47, "QueryInterface.3_47"},
    {W, Zepjams_IInstall_QI3_48, "QueryInterface.3_48"},
    {W, Zepjams_IInstall_QI3_49, "QueryInterface.3_49"},
    {A, Zepjams_IInstall_QI3_50, "QueryInterface.3_50"},
    {W, Zepjams_IInstall_GetAppProperty1, "GetAppProperty.1"},
    {W, Zepjams_IInstall_GetAppProperty2, "GetAppProperty.2"},
    {W, Zepjams_IInstall_GetPreviousApp1, "GetPreviousApp.1"},
    {W, Zepjams_IInstall_GetPreviousApp2, "GetPreviousApp.2"},
    {A, Zepjams_IInstall_GetPreviousApp3, "GetPreviousApp.3"},
    {W, Zepjams_IInstall_GetCertChain1, "GetCertChain.1"},
    {W, Zepjams_IInstall_GetCertChain2, "GetCertChain.2"},
    {W, Zepjams_IInstall_GetCertChain3, "GetCertChain.3"},
};
constexpr int kRowCount = sizeof kRows / sizeof kRows[0];
static_assert(kRowCount == 82, "the module registers 82 entries");

// Counts table rows of one type at compile time. The assertion below uses it to catch a row whose
// type was changed by mistake, which the total of 82 would not reveal: 30 + 52 and 31 + 51 both
// give 82.
constexpr int CountType(int32_t type) {
  int n = 0;
  for (const Row& r : kRows) n += r.nType == type ? 1 : 0;
  return n;
}
static_assert(CountType(A) == 30 && CountType(W) == 52, "30 type-0 rows, 52 type-3 rows");

void FillEntry(ZepTestEntry* e, const Row& row) {
  // The entry comes from MALLOC with undefined contents, so it is cleared first; any field not
  // assigned below is then zero.
  MEMSET(e, 0, sizeof *e);
  e->pfnRun = row.pfn;
  e->pfnResume = nullptr;
  e->nType = row.nType;
  e->nRepeat = 1;
  // The copy is bounded by the name field, so a longer name would be cut short rather than overrun
  // the entry.
  STRLCPY(e->szName, row.pszName, sizeof e->szName);
  e->bNoResultMenu = 0;
  e->dwModule = 0;
  e->bClearHeaders = 0;
  e->bNoProgress = 0;
}

// kStop means that pMe->pList already holds the final answer, either a one-entry list or null;
// kGoOn means that the full list still has to be built.
enum class Probe { kGoOn, kStop };

// Creates (and drops) an application control: the Java application manager must be there.
Probe Zepjams_IInstall_CheckAppControl(ZepInstallTest* pMe, ZepTestList* pList) {
  jams_IAppControl* p = nullptr;
  int r = ISHELL_CreateInstance(pMe->base.pIShell, jams_KIVCLSID_AppControl, &p);
  if (r == SUCCESS) {
    ZepInstall_ReleaseIf(p);
    return Probe::kGoOn;
  }
  // A missing class is a legitimate result and yields a list with one entry. Any other error frees
  // the list and nulls pMe->pList, so that Zepjams_IInstall_Start returns null.
  if (r == ECLASSNOTSUPPORT) {
    auto* e = static_cast<ZepTestEntry*>(MALLOC(sizeof(ZepTestEntry)));
    if (!e) {
      ZEP_DBG("ERROR: Cannot create test list");
      FREE(pList);
      pMe->pList = nullptr;
      return Probe::kStop;
    }
    FillEntry(e, Row{ZEP_TEST_AUTO, ReportUnsupported, "ReportUnsupported"});
    pList->nCount = 1;
    pList->pEntries = e;
    return Probe::kStop;
  }
  ZEP_DBG("ERROR: Failed to create jams_KIVCLSID_AppControl (err=%d)", r);
  FREE(pList);
  pMe->pList = nullptr;
  return Probe::kStop;
}

// Builds the test list and creates the objects the entries share. It returns the full list, the
// single unsupported entry, or null on failure; whenever it frees the list it also clears
// pMe->pList, so no dangling pointer is left there.
ZepTestList* Zepjams_IInstall_Start(ZepExtObject* pObj, char* pszName) {
  ZepInstallTest* pMe = ZepInstall_Me(pObj);
  if (!pMe) return nullptr;
  IZEPLOG_WriteModVersion(pObj->pILog, nullptr);
  auto* pList = static_cast<ZepTestList*>(MALLOC(sizeof(ZepTestList)));
  if (!pList) return nullptr;
  MARKALLOC(pList, "Zepjams_IInstall", __LINE__);
  MEMSET(pList, 0, sizeof *pList);
  pMe->pList = pList;
  // The caller's buffer must hold at least 128 bytes. The name is written before the probe, so the
  // unsupported list carries it too.
  STRLCPY(pszName, kModuleName, 128);
  if (Zepjams_IInstall_CheckAppControl(pMe, pList) == Probe::kStop) return pMe->pList;

  IShell* sh = pObj->pIShell;
  bool ok = false;
  // The chain stops at the first failure, and the signal can only be made once its factory exists.
  // Each failing branch nulls its own pointers, while objects already created stay in pMe for
  // Zepjams_IInstall_Free to release.
  if (ISHELL_CreateInstance(sh, KIVCLSID_SIGNALCBFACTORY, &pMe->piSignalFactory) != SUCCESS) {
    pMe->piSignalFactory = nullptr;
    ZEP_DBG("ERROR: Failed to create ISignalCBFactory");
  } else if (ISIGNALCBFACTORY_CreateSignal(pMe->piSignalFactory, Zepjams_IInstall_OnSignal, pMe,
                                           &pMe->piSignal, &pMe->piSignalCtl) != SUCCESS) {
    pMe->piSignal = nullptr;
    pMe->piSignalCtl = nullptr;
    ZEP_DBG("ERROR: Failed to create signal");
  } else if (ISHELL_CreateInstance(sh, jams_KIVCLSID_AppControl, &pMe->piAppControl) != SUCCESS) {
    pMe->piAppControl = nullptr;
    ZEP_DBG("ERROR: Failed to create jams_IAppControl");
  } else if (ISHELL_CreateInstance(sh, KIVCLSID_BASICJAVAINSTALL, &pMe->piInstall) != SUCCESS) {
    pMe->piInstall = nullptr;
    ZEP_DBG("ERROR: Failed to create IBasicJavaInstall");
  } else if (ISHELL_CreateInstance(sh, KIVCLSID_FILEMGR, &pMe->piFileMgr) != SUCCESS) {
    pMe->piFileMgr = nullptr;
    ZEP_DBG("ERROR: Failed to create IFileMgr");
  } else {
    ok = true;
  }
  if (!ok) {
    FREE(pList);
    pMe->pList = nullptr;
    return nullptr;
  }
  // The entries are allocated only after every shared object exists, so the failure path above has
  // just the list header to free.
  auto* entries = static_cast<ZepTestEntry*>(MALLOC(kRowCount * sizeof(ZepTestEntry)));
  if (!entries) {
    FREE(pList);
    pMe->pList = nullptr;
    return nullptr;
  }
  pList->nCount = kRowCount;
  pList->pEntries = entries;
  for (int i = 0; i < kRowCount; ++i) FillEntry(&entries[i], kRows[i]);
  return pList;
}

void Zepjams_IInstall_Free(ZepExtObject* pObj) {
  ZepInstallTest* pMe = ZepInstall_Me(pObj);
  if (!pMe) return;
  // The timer and the queued callback both carry pMe, so they are cancelled before anything they
  // could use is released.
  ISHELL_CancelTimer(pObj->pIShell, nullptr, pMe);
  CALLBACK_Cancel(&pMe->step);
  // Zepjams_IInstall_Run recognises an object by its address alone. Without this reset, a later
  // object placed at the same address would inherit the old step.
  ZepInstall_Run(pMe) = ZepInstallRun{};
  ZepInstall_ReleaseIf(pMe->piSignal);
  // The control is detached before its release, so the signal can no longer call
  // Zepjams_IInstall_OnSignal with this object.
  if (pMe->piSignalCtl) ISIGNALCTL_Detach(pMe->piSignalCtl);
  ZepInstall_ReleaseIf(pMe->piSignalCtl);
  ZepInstall_ReleaseIf(pMe->piSignalFactory);
  ZepInstall_ReleaseIf(pMe->piAppControl);
  ZepInstall_ReleaseIf(pMe->piInstall);
  ZepInstall_ReleaseIf(pMe->piFileMgr);
}

// Claims one key code, and only for EVT_KEY; other events, including other events with the same
// code, are reported as unhandled.
boolean Zepjams_IInstall_HandleEvent(ZepExtObject*, KivEvent evt, uint16_t wp, KivEventParam) {
  return evt == EVT_KEY && wp == kConsumedKey ? TRUE : FALSE;
}

}  // namespace

extern "C" {

// Builds the extension object and hands ZepExt_NewEx its start, free and event functions. Any
// class other than kExtClass, kAppClass included, gets EFAILED with the output pointer set to
// null.
int Zepjams_IInstall_CreateInstance(KivClsId cls, IShell* piShell, IModule* piModule,
                                    void** ppObj) {
  if (ppObj) *ppObj = nullptr;
  if (cls == kExtClass &&
      ZepExt_NewEx(kObjectSize, cls, piShell, piModule, reinterpret_cast<ZepExtObject**>(ppObj),
                   Zepjams_IInstall_Start, Zepjams_IInstall_Free, Zepjams_IInstall_HandleEvent)) {
    return SUCCESS;
  }
  return EFAILED;
}

const char* ZepApp_GetModuleName(void) { return kModuleName; }
KivClsId ZepApp_GetExtClassId(void) { return kExtClass; }
KivClsId ZepApp_GetAppClassId(void) { return kAppClass; }
KivClsId ZepApp_GetUserAppClassId(void) { return 0; }
PFNKIVCREATEINSTANCE ZepApp_GetCreateInstance(void) { return Zepjams_IInstall_CreateInstance; }

}  // extern "C"
