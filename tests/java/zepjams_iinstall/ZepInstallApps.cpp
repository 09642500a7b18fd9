// Entries that go beyond one verification: need_bt and certificate-chain installs through the
// install service, GetAppProperty and GetPreviousApp through the direct driver, CreateApp.2,
// update types across two installs of a midlet, the private-data prompt across installation
// URLs, the status-notification queue and category around a creation, and the properties an
// install service's installer hands on to the installed application.
#include "ZepInstall.h"

namespace {

// The vendor half of the vendor-and-name key that most lookups here pass to FindInstalled. If it
// did not match the fixtures, those lookups would report every midlet as absent and the cases
// would take their first-install paths even with the midlet present.
constexpr const char* kVendor = "Unknown";
// The module's URL settings (hosts under the reserved .test domain); the fixture of
// IInstallQuery3_44 announces the same status-notification URL.
constexpr const char* kFirstInstallUrl = "http://install.zep.test/test.jad";
// Has the same path as kFirstInstallUrl and differs only in its host, so the two installs of
// Chain3_41 count as coming from different places while the midlet itself is unchanged.
constexpr const char* kOtherOriginUrl = "http://other.zep.test/test.jad";
// Compared exactly with the dequeued text. It is 48 characters long, so with its terminator it
// takes 49 bytes and fits the kSmallValue buffers it is read into.
constexpr const char* kStatusNotifyUrl = "http://notify.zep.test/queue_status_notification";
// Size for short property values and for the notification URL. Values of unknown length, such as
// midlet names and paths, use the 128-byte kZepValueSize instead.
constexpr int kSmallValue = 64;
// Bound of the queue drain: a queue that never empties fails the case.
constexpr int kMaxDrain = 64;

// The argument list after pMe must not be empty, because the underlying macro puts a comma before
// it. Cases with nothing to report therefore pass a format and an empty argument.
#define PASS(pMe, ...) ZEP_SUCCESS(pMe, __VA_ARGS__)
#define FAIL(pMe, ...) ZEP_FAILED(pMe, __VA_ARGS__)

// The state tells a step which stage raised the signal, since one continuation serves every stage
// of an install. The steps read it only after ServiceError has returned 0.
uint32_t ServiceState(ZepInstallTest* pMe) {
  uint32_t n = 0;
  IBasicJavaInstall_GetState(pMe->piInstall, &n);
  return n;
}
// Each service step asks this first: any non-zero value ends the entry with a FAILED line, and the
// state is not looked at.
uint32_t ServiceError(ZepInstallTest* pMe) {
  uint32_t n = 0;
  IBasicJavaInstall_GetError(pMe->piInstall, &n);
  return n;
}

// Starts an install of the pair through the module's install service with the step stored;
// false (after its FAILED line) when it did not start.
bool ServiceStart(ZepInstallTest* pMe, const char* pszJad, const char* pszJar, PFNKIVNOTIFY pfn,
                  void* pData) {
  // All service entries share the one install object held by the test object, so it is reset
  // before each new pair is set on it.
  IBasicJavaInstall_Reset(pMe->piInstall);
  if (IBasicJavaInstall_SetJad(pMe->piInstall, pszJad) != SUCCESS) {
    FAIL(pMe, "Failed to set the JAD");
    return false;
  }
  if (IBasicJavaInstall_SetJar(pMe->piInstall, pszJar) != SUCCESS) {
    FAIL(pMe, "Failed to set the JAR");
    return false;
  }
  // The step is stored before Start so that a signal raised early still finds its continuation.
  // Stored afterwards, such a signal would run nothing and the entry would wait for the watchdog.
  Zepjams_IInstall_SetStep(pMe, pfn, pData);
  if (IBasicJavaInstall_Start(pMe->piInstall, pMe->piSignal) != SUCCESS) {
    // No signal is expected after a failed start. Clearing the step also drops its watchdog, which
    // could otherwise report a time-out for an entry that the caller has already ended.
    Zepjams_IInstall_ClearStep(pMe);
    FAIL(pMe, "Failed to start the install");
    return false;
  }
  return true;
}

// The install service's installer properties (both referenced), or false after the FAILED line.
bool ServiceInstallerProps(ZepInstallTest* pMe, jams_IInstall** ppInstall,
                           jams_IProperty** ppProps) {
  // Callers must start both outputs at nullptr and release both whatever the result: when this
  // query fails *ppProps is never written, and when the second one fails *ppInstall still holds a
  // reference.
  int r = IBasicJavaInstall_QueryInterface(pMe->piInstall, jams_KIVIID_IInstall, ppInstall);
  if (r != SUCCESS || !*ppInstall) {
    FAIL(pMe, "Failed to QI for jams_KIVIID_IInstall");
    return false;
  }
  r = jams_IInstall_QueryInterface(*ppInstall, jams_KIVIID_IProperty, ppProps);
  if (r != SUCCESS || !*ppProps) {
    *ppProps = nullptr;
    FAIL(pMe, "Failed to QI for jams_KIVIID_IProperty");
    return false;
  }
  return true;
}

// ---- need_bt ----

struct NeedBt {
  ZepInstallTest* pMe;
  // Non-zero expects the property text "true", zero expects "false".
  int32_t bExpected;
};

// Runs on every signal of the install. It resumes the service stage by stage until the JAR is
// verified, reads the property there and ends the entry, so the install is never resumed towards
// creating the application.
void Zepjams_IInstall_NeedBtStep(void* pData) {
  auto* rec = static_cast<NeedBt*>(pData);
  ZepInstallTest* pMe = rec->pMe;
  uint32_t nError = ServiceError(pMe);
  if (nError != 0) {
    FAIL(pMe, "Install failed %d", static_cast<int>(nError));
    Zepjams_IInstall_EndEntry(pMe);
    return;
  }
  uint32_t nState = ServiceState(pMe);
  if (nState == IBASICJAVAINSTALL_STATE_JAR_VERIFIED) {
    jams_IInstall* piInstall = nullptr;
    jams_IProperty* piProps = nullptr;
    if (ServiceInstallerProps(pMe, &piInstall, &piProps)) {
      char szValue[kSmallValue];
      MEMSET(szValue, 0, sizeof szValue);
      int r = jams_IProperty_Get(piProps, "need_bt_radio_on_and_discoverable", szValue,
                                 sizeof szValue, 0);
      if (r != SUCCESS) {
        FAIL(pMe, "Failed to get need_bt_radio_on_and_discoverable (%d)", r);
      } else if (STRCMP(szValue, rec->bExpected ? "true" : "false") == 0) {
        PASS(pMe, "%s", "");
      } else {
        FAIL(pMe, "Incorrect value for need_bt_radio_on_and_discoverable (%s)", szValue);
      }
    }
    // Both releases also run when ServiceInstallerProps failed, because it may have obtained the
    // installer before failing on its properties. ReleaseIf skips the pointers that are still
    // null.
    ZepInstall_ReleaseIf(piProps);
    ZepInstall_ReleaseIf(piInstall);
    Zepjams_IInstall_EndEntry(pMe);
    return;
  }
  // Finished without reaching the JAR-verified stage: only the watchdog can end the wait.
  Zepjams_IInstall_SetStep(pMe, Zepjams_IInstall_NeedBtStep, rec);
  // The step is stored again above because running it cleared it, and it has to be in place before
  // Resume for the same reason as before Start.
  if (nState != IBASICJAVAINSTALL_STATE_FINISHED) IBasicJavaInstall_Resume(pMe->piInstall);
}

// The record is handed over as the step's data and read on later signals, so it must outlive this
// call; the callers pass file-level records, not locals.
void Zepjams_IInstall_NeedBtInstall(ZepInstallTest* pMe, NeedBt* rec, const char* pszJad,
                                    const char* pszJar, int32_t bExpected) {
  rec->pMe = pMe;
  rec->bExpected = bExpected;
  if (!ServiceStart(pMe, pszJad, pszJar, Zepjams_IInstall_NeedBtStep, rec)) {
    Zepjams_IInstall_EndEntry(pMe);
  }
}

// ---- Certificate chains ----

typedef void (*PFNCERTVERDICT)(ZepInstallTest* pMe, int nResult, jams_ICertChain* piChain);

// Carries a certificate case from its entry to the step: the optional settings to apply to the
// installer and the function that judges what GetCertChain answered.
struct CertChain {
  ZepInstallTest* pMe;
  PFNCERTVERDICT pfnVerdict;
  // nullptr leaves cert_chain_index as the installer has it; the same holds for pszDomain and
  // protection_domain.
  const char* pszChainIndex;
  const char* pszDomain;
};

// The output a GetCertChain must overwrite; never released.
char gMarkerRecord[sizeof(void*)];
// Only the address matters: it is neither null nor a chain the service could hand out, so an
// output still equal to it proves that GetCertChain wrote nothing. It must never be dereferenced
// or released.
jams_ICertChain* Marker() { return reinterpret_cast<jams_ICertChain*>(gMarkerRecord); }

// Passes only when the call fails with EFAILED and also nulls the output. An untouched output
// still holds the marker, which is non-null, and so lands in the second branch.
void Zepjams_IInstall_CertChainNone(ZepInstallTest* pMe, int r, jams_ICertChain* p) {
  if (r == EFAILED && !p) {
    PASS(pMe, "%s", "");
  } else if (r == EFAILED) {
    FAIL(pMe, "jams_IInstall_GetCertChain did not set the output to NULL");
  } else {
    FAIL(pMe, "jams_IInstall_GetCertChain did not return KIV_EFAILED but returned %d", r);
  }
}

// Separates three outcomes of a successful call: a real chain passes, the untouched marker fails,
// and null fails. Comparing with null alone would take the marker for a chain.
void Zepjams_IInstall_CertChainExists(ZepInstallTest* pMe, int r, jams_ICertChain* p) {
  if (r == SUCCESS && p && p != Marker()) {
    PASS(pMe, "%s", "");
  } else if (r == SUCCESS && p) {
    // Success that left the output as it was handed over: no chain was returned.
    FAIL(pMe, "jams_IInstall_GetCertChain did not set the output");
  } else if (r == SUCCESS) {
    FAIL(pMe, "jams_IInstall_GetCertChain did not set the output to non-NULL");
  } else {
    FAIL(pMe, "jams_IInstall_GetCertChain did not return KIV_SUCCESS but returned %d", r);
  }
}

// Steps the install to the JAD-verified stage, one stage earlier than the need_bt step, applies
// the optional settings there, and only then asks for the chain, so that the answer reflects them.
void Zepjams_IInstall_CertChainStep(void* pData) {
  auto* rec = static_cast<CertChain*>(pData);
  ZepInstallTest* pMe = rec->pMe;
  uint32_t nError = ServiceError(pMe);
  if (nError != 0) {
    FAIL(pMe, "Install failed %d", static_cast<int>(nError));
    Zepjams_IInstall_EndEntry(pMe);
    return;
  }
  uint32_t nState = ServiceState(pMe);
  if (nState != IBASICJAVAINSTALL_STATE_JAD_VERIFIED) {
    Zepjams_IInstall_SetStep(pMe, Zepjams_IInstall_CertChainStep, rec);
    if (nState != IBASICJAVAINSTALL_STATE_FINISHED) IBasicJavaInstall_Resume(pMe->piInstall);
    return;
  }
  jams_IInstall* piInstall = nullptr;
  jams_IProperty* piProps = nullptr;
  if (ServiceInstallerProps(pMe, &piInstall, &piProps)) {
    // r links the optional settings: once one fails, the later ones and the chain request are
    // skipped, so a case writes one FAILED line and no verdict on a chain it never asked for.
    int r = SUCCESS;
    if (rec->pszChainIndex) {
      r = jams_IProperty_Set(piProps, "cert_chain_index", rec->pszChainIndex);
      if (r != SUCCESS) FAIL(pMe, "Failed to set cert_chain_index (%d)", r);
    }
    if (r == SUCCESS && rec->pszDomain) {
      r = jams_IProperty_Set(piProps, "protection_domain", rec->pszDomain);
      if (r != SUCCESS) FAIL(pMe, "Failed to set protection_domain(%d)", r);
    }
    if (r == SUCCESS) {
      jams_ICertChain* piChain = Marker();
      r = jams_IInstall_GetCertChain(piInstall, &piChain);
      rec->pfnVerdict(pMe, r, piChain);
      // The verdict function only inspects the chain, so the reference is dropped here. The marker
      // test keeps Release away from the placeholder when the call left the output alone.
      if (piChain && piChain != Marker()) jams_ICertChain_Release(piChain);
    }
  }
  ZepInstall_ReleaseIf(piProps);
  ZepInstall_ReleaseIf(piInstall);
  Zepjams_IInstall_EndEntry(pMe);
}

// Fills the record completely before the start, because the step can be scheduled as soon as the
// service raises its signal. The strings are kept as pointers, so they must outlive the install;
// the callers pass literals.
void Zepjams_IInstall_CertChainInstall(ZepInstallTest* pMe, CertChain* rec, const char* pszJad,
                                       const char* pszJar, const char* pszChainIndex,
                                       const char* pszDomain, PFNCERTVERDICT pfnVerdict) {
  rec->pMe = pMe;
  rec->pfnVerdict = pfnVerdict;
  rec->pszChainIndex = pszChainIndex;
  rec->pszDomain = pszDomain;
  if (!ServiceStart(pMe, pszJad, pszJar, Zepjams_IInstall_CertChainStep, rec)) {
    Zepjams_IInstall_EndEntry(pMe);
  }
}

// ---- Checks handed to the direct driver ----

void Zepjams_IInstall_CheckMidletName(ZepInstallDriver* d) {
  // Like most checks here, this one only writes a verdict: it neither releases the driver nor ends
  // the entry.
  ZepInstallTest* pMe = d->pTest;
  char szValue[kZepValueSize];
  MEMSET(szValue, 0, sizeof szValue);
  int r = jams_IInstall_GetAppProperty(d->piInstall, "MIDlet-Name", szValue, sizeof szValue, 0);
  if (r != SUCCESS) {
    FAIL(pMe, "jams_IInstall_GetAppProperty failed for MIDlet-Name property");
  } else if (STRCMP(szValue, "jams_IInstall_GetAppProperty_test") == 0) {
    PASS(pMe, "jams_IInstall_GetAppProperty returned MIDlet name as %s", szValue);
  } else {
    FAIL(pMe, "jams_IInstall_GetAppProperty returned MIDlet name as %s", szValue);
  }
}

void Zepjams_IInstall_CheckMissingAttribute(ZepInstallDriver* d) {
  ZepInstallTest* pMe = d->pTest;
  char szValue[kZepValueSize];
  MEMSET(szValue, 0, sizeof szValue);
  int r = jams_IInstall_GetAppProperty(d->piInstall, "Zep-Not-Present", szValue, sizeof szValue, 0);
  // Any error code passes, as the case only asks that an absent attribute is not reported as
  // found. The code itself goes into the log line.
  if (r != SUCCESS) {
    PASS(pMe, "jams_IInstall_GetAppProperty returned %d for \" Zep-Not-Present \" property", r);
  } else {
    FAIL(pMe, "jams_IInstall_GetAppProperty returned %d for \" Zep-Not-Present \" property", r);
  }
}

void Zepjams_IInstall_CheckNoPreviousApp(ZepInstallDriver* d) {
  ZepInstallTest* pMe = d->pTest;
  jams_IApp* piApp = nullptr;
  int r = jams_IInstall_GetPreviousApp(d->piInstall, &piApp);
  // Stricter than the missing-attribute check: only EFAILED passes, so another error such as
  // EBADSTATE counts as a failure here.
  if (r == EFAILED) {
    PASS(pMe, "jams_IInstall_GetPreviousApp returned %d", r);
  } else {
    FAIL(pMe, "jams_IInstall_GetPreviousApp returned %d", r);
  }
  // Covers a call that handed out an application after all, whatever code it returned.
  ZepInstall_ReleaseIf(piApp);
}

// Last check of the two-install case. It runs once the second install's JAD is verified, when the
// copy installed before should be found as the previous application. Unlike the plain checks it
// releases the driver and ends the entry itself.
void Zepjams_IInstall_CheckPreviousApp(ZepInstallDriver* d) {
  ZepInstallTest* pMe = d->pTest;
  jams_IApp* piApp = nullptr;
  int r = jams_IInstall_GetPreviousApp(d->piInstall, &piApp);
  if (r != SUCCESS) {
    FAIL(pMe, "jams_IInstall_GetPreviousApp returned %d", r);
  } else if (piApp) {
    PASS(pMe, "jams_IInstall_GetPreviousApp returned a non NULL jams_IApp instance");
  } else {
    FAIL(pMe, "jams_IInstall_GetPreviousApp returned a  NULL jams_IApp instance");
  }
  ZepInstall_ReleaseIf(piApp);
  // Read before the release, so that ending the entry does not depend on what DriverRelease leaves
  // in the record.
  ZepInstallTest* pResume = d->pResume;
  Zepjams_IInstall_DriverRelease(d);
  Zepjams_IInstall_EndEntry(pResume);
}

constexpr const char* kPreviousJad = "fs:/~/GetPreviousApp_1.jad";
constexpr const char* kPreviousJar = "fs:/~/GetPreviousApp_1.jar";

// Turns the driver round for a second install of the same pair. It serves both as the check after
// the first creation and as a direct call from GetPreviousApp1 when the midlet is already
// installed; either way d must carry valid pTest and pResume.
void Zepjams_IInstall_ReinstallForPreviousApp(ZepInstallDriver* d) {
  ZepInstallTest* pMe = d->pTest;
  ZepInstallTest* pResume = d->pResume;
  // The old interfaces go before DriverInit fills the same record again; otherwise the new
  // pointers would overwrite references that are still held.
  Zepjams_IInstall_DriverRelease(d);
  Zepjams_IInstall_DriverInit(pMe, pResume, d, kPreviousJad, kPreviousJar, kStageJadVerified,
                              Zepjams_IInstall_CheckPreviousApp);
  Zepjams_IInstall_DriverCall(d, "VerifyJad_Call");
  if (d->bFailed) Zepjams_IInstall_EndEntry(pResume);
}

// A driver entry's own end when its first call did not start.
void EndIfFailed(ZepInstallTest* pMe, ZepInstallDriver* d) {
  // Without the failure flag the driver is still waiting for its signal and its check will use the
  // record later, so nothing may be released or ended here.
  if (!d->bFailed) return;
  Zepjams_IInstall_DriverRelease(d);
  Zepjams_IInstall_EndEntry(pMe);
}

bool FindInstalled(jams_IAppControl* piControl, const char* pszVendor, const char* pszName,
                   jams_IApp** ppApp) {
  *ppApp = nullptr;
  if (!piControl) return false;
  // A success code with a null application counts as not installed. On true the caller owns the
  // reference in *ppApp; on every false path *ppApp is null, so releasing it through ReleaseIf
  // does nothing.
  if (jams_IAppControl_FindApp(piControl, pszVendor, pszName, ppApp) == SUCCESS && *ppApp) {
    return true;
  }
  *ppApp = nullptr;
  return false;
}

// ---- Update types and the chain step ----

struct ChainCase {
  // Describes the second install of a two-install case: its pair, the check to run once its JAD is
  // verified, and an optional installation URL.
  const char* pszJad;
  const char* pszJar;
  PFNZEPDRIVERCHECK pfnCheck;
  const char* pszUpdateUrl;  // installation_url of the updating install, or nullptr
};

// Used as the check after a first install has created its application. It starts the second
// install in the same driver record, and that install stops at the JAD-verified stage, where
// chain.pfnCheck reads the property under test.
void ChainRun(ZepInstallDriver* d, const ChainCase& chain) {
  ZepInstallTest* pMe = d->pTest;
  ZepInstallTest* pResume = d->pResume;
  // The JAR is put back while the record still names the first install's path, since DriverInit
  // replaces both paths below. When both installs use the same pair, as in Chain3_32, the second
  // needs that very file.
  Zepjams_IInstall_RestoreJar(d);
  Zepjams_IInstall_DriverRelease(d);
  Zepjams_IInstall_DriverInit(pMe, pResume, d, chain.pszJad, chain.pszJar, kStageJadVerified,
                              chain.pfnCheck);
  if (chain.pszUpdateUrl) {
    // Set after DriverInit, which provides the property interface, and before the JAD
    // verification, so that the check sees results worked out with this URL. A missing interface
    // is reported as EFAILED.
    int r = d->piProps ? jams_IProperty_Set(d->piProps, "installation_url", chain.pszUpdateUrl)
                       : EFAILED;
    if (r != SUCCESS) {
      FAIL(pMe,
           "jams_IProperty_Set didnt succeed for installation_url property for the updating "
           "install.Return code is %d.",
           r);
      d->bFailed = 1;
      return;
    }
  }
  Zepjams_IInstall_DriverCall(d, "VerifyJad_Call");
}

// Compares the property as a number. For example, the text "1" parses to 1 and satisfies
// CheckUpdate1, while CheckUpdate2 would report a wrong value of 1.
void CheckUpdateType(ZepInstallDriver* d, int32_t nExpected) {
  ZepInstallTest* pMe = d->pTest;
  char szValue[kZepValueSize];
  MEMSET(szValue, 0, sizeof szValue);
  int r = d->piProps ? jams_IProperty_Get(d->piProps, "update_type", szValue, sizeof szValue, 0)
                     : EFAILED;
  int32_t n = static_cast<int32_t>(STRTOUL(szValue, nullptr, 10));
  // The return code is judged before the number, because an unread, zeroed buffer also parses to
  // 0, which is the value CheckUpdate0 accepts.
  if (r != SUCCESS) {
    FAIL(pMe, "jams_IProperty_Get didnt succeed for update_type property.Return code is %d.", r);
  } else if (n == nExpected) {
    PASS(pMe, "The update_type property  retrieved a correct value of %d.", static_cast<int>(n));
  } else {
    FAIL(pMe, "The update_type property  retrieved a wrong value of %d.", static_cast<int>(n));
  }
}
// The driver's check takes no argument besides the record, so each expected value needs its own
// function. By the case titles 0 is no update, 1 an upgrade, 2 a downgrade and 3 the same version.
void CheckUpdate0(ZepInstallDriver* d) { CheckUpdateType(d, 0); }
void CheckUpdate1(ZepInstallDriver* d) { CheckUpdateType(d, 1); }
void CheckUpdate2(ZepInstallDriver* d) { CheckUpdateType(d, 2); }
void CheckUpdate3(ZepInstallDriver* d) { CheckUpdateType(d, 3); }

// The older version has just been created, so verifying the newer one must be seen as an upgrade.
void Chain3_30(ZepInstallDriver* d) {
  ChainRun(d, {"fs:/~/IInstallQuery3_30_NewVer.jad", "fs:/~/IInstallQuery3_30_NewVer.jar",
               CheckUpdate1, nullptr});
}
// Mirror of the upgrade case: the newer version was created first, and the older pair must be seen
// as a downgrade.
void Chain3_31(ZepInstallDriver* d) {
  ChainRun(d, {"fs:/~/IInstallQuery3_31_OldVer.jad", "fs:/~/IInstallQuery3_31_OldVer.jar",
               CheckUpdate2, nullptr});
}
void Chain3_32(ZepInstallDriver* d) {
  ChainRun(d,
           {"fs:/~/IInstallQuery3_32.jad", "fs:/~/IInstallQuery3_32.jar", CheckUpdate3, nullptr});
}

// One update-type case with two ways to run it. If the device already holds a suitable version, a
// single verification is enough; otherwise the first pair is installed and pfnChain verifies the
// second over it.
struct UpdateRow {
  const char* pszTitle;
  const char* pszName;
  const char* pszShortVersion;  // the installed version that takes the single run; "" any
  const char* pszSingleJad;     // the single run's pair (also the chain's second run)
  const char* pszSingleJar;
  const char* pszFirstJad;  // the first run's pair when the short path is not taken
  const char* pszFirstJar;
  PFNZEPDRIVERCHECK pfnSingleCheck;
  PFNZEPDRIVERCHECK pfnChain;
};

// Chooses between the short and the two-install path from what is installed now. Neither path
// assumes a clean device, so the case can be repeated without removing the midlet by hand.
void RunUpdate(ZepExtObject* pObj, ZepInstallDriver* d, const UpdateRow& row) {
  ZepInstallTest* pMe = ZepInstall_Me(pObj);
  if (!pMe) return;
  Zepjams_IInstall_StartCase(pMe, row.pszTitle);
  jams_IAppControl* piControl = nullptr;
  int r = ISHELL_CreateInstance(pMe->base.pIShell, jams_KIVCLSID_AppControl, &piControl);
  if (r != SUCCESS || !piControl) {
    FAIL(pMe, "ISHELL_CreateInstance returned %d", r != SUCCESS ? r : EFAILED);
    Zepjams_IInstall_EndEntry(pMe);
    return;
  }
  bool bShort = false;
  jams_IApp* piFound = nullptr;
  if (FindInstalled(piControl, kVendor, row.pszName, &piFound)) {
    // An empty pszShortVersion accepts any installed copy. Otherwise the versions must match
    // exactly: with "1.0" in the row, an installed "2.0" leads to the two-install path, which
    // first puts the first pair in place.
    if (row.pszShortVersion[0] == '\0') {
      bShort = true;
    } else {
      char szVersion[kZepValueSize];
      MEMSET(szVersion, 0, sizeof szVersion);
      // The return code is not needed: if the read leaves the zeroed buffer alone, the text
      // differs from the row's version and the two-install path is taken.
      jams_IApp_GetAppProperty(piFound, "MIDlet-Version", szVersion, sizeof szVersion, 0);
      bShort = STRCMP(szVersion, row.pszShortVersion) == 0;
    }
  }
  ZepInstall_ReleaseIf(piFound);
  if (bShort) {
    Zepjams_IInstall_DriverInit(pMe, pMe, d, row.pszSingleJad, row.pszSingleJar, kStageJadVerified,
                                row.pfnSingleCheck);
  } else {
    // The first install must run up to the created application, because the update type of the
    // second one is judged against an installed midlet. The short path stops as soon as the JAD is
    // verified.
    Zepjams_IInstall_DriverInit(pMe, pMe, d, row.pszFirstJad, row.pszFirstJar, kStageAppCreated,
                                row.pfnChain);
  }
  Zepjams_IInstall_DriverCall(d, "VerifyJad_Call");
  EndIfFailed(pMe, d);
  ZepInstall_ReleaseIf(piControl);
}

// ---- Private-data prompt ----

void CheckPrompt(ZepInstallDriver* d, const char* pszExpected) {
  ZepInstallTest* pMe = d->pTest;
  char szValue[kZepValueSize];
  MEMSET(szValue, 0, sizeof szValue);
  int r = d->piProps ? jams_IProperty_Get(d->piProps, "delete_private_data_prompt", szValue,
                                          sizeof szValue, 0)
                     : EFAILED;
  if (r != SUCCESS) {
    FAIL(pMe,
         "jams_IProperty_Get didnt succeed for delete_private_data_prompt property.Return code is "
         "%d.",
         r);
  } else if (STRCMP(szValue, pszExpected) == 0) {
    PASS(pMe, "The delete_private_data_prompt property  is set properly to a   value of %s",
         szValue);
  } else {
    FAIL(pMe, "The delete_private_data_prompt property  retrieved a  wrong value of %s", szValue);
  }
}
void CheckPromptTrue(ZepInstallDriver* d) { CheckPrompt(d, "true"); }
void CheckPromptFalse(ZepInstallDriver* d) { CheckPrompt(d, "false"); }
// Installs the same pair again with the URL of another host than the first install had, and
// expects the prompt to be asked for.
void Chain3_41(ZepInstallDriver* d) {
  ChainRun(d, {"fs:/~/IInstallQuery3_41.jad", "fs:/~/IInstallQuery3_41.jar", CheckPromptTrue,
               kOtherOriginUrl});
}
// Counterpart with the first install's own URL, which must give "false". It deliberately shares
// the 3_41 pair, so that the URL is the only thing that differs between the two cases.
void Chain3_42(ZepInstallDriver* d) {
  ChainRun(d, {"fs:/~/IInstallQuery3_41.jad", "fs:/~/IInstallQuery3_41.jar", CheckPromptFalse,
               kFirstInstallUrl});
}

// Prepares both prompt cases: removes any installed copy, installs the pair with kFirstInstallUrl
// up to the created application, and leaves the second install to pfnChain.
void RunPrompt(ZepExtObject* pObj, ZepInstallDriver* d, const char* pszTitle,
               PFNZEPDRIVERCHECK pfnChain) {
  ZepInstallTest* pMe = ZepInstall_Me(pObj);
  if (!pMe) return;
  Zepjams_IInstall_StartCase(pMe, pszTitle);
  jams_IAppControl* piControl = nullptr;
  int r = ISHELL_CreateInstance(pMe->base.pIShell, jams_KIVCLSID_AppControl, &piControl);
  if (r != SUCCESS || !piControl) {
    FAIL(pMe, "ISHELL_CreateInstance returned %d", r != SUCCESS ? r : EFAILED);
    Zepjams_IInstall_DriverRelease(d);
    Zepjams_IInstall_EndEntry(pMe);
    return;
  }
  jams_IApp* piApp = nullptr;
  bool bGoOn = true;
  // A copy left from an earlier run may carry another installation URL, which would decide the
  // prompt in place of this run's first install, so it is removed beforehand.
  if (FindInstalled(piControl, kVendor, "IInstallQuery3_41", &piApp)) {
    r = jams_IApp_Uninstall(piApp, 0, 0);
    if (r != SUCCESS) {
      FAIL(pMe, "jams_IApp_Uninstall returned %d", r);
      Zepjams_IInstall_DriverRelease(d);
      Zepjams_IInstall_EndEntry(pMe);
      // Skips the install but still falls through to the releases at the end, as piApp and
      // piControl are both held at this point.
      bGoOn = false;
    }
  }
  if (bGoOn) {
    Zepjams_IInstall_DriverInit(pMe, pMe, d, "fs:/~/IInstallQuery3_41.jad",
                                "fs:/~/IInstallQuery3_41.jar", kStageAppCreated, pfnChain);
    // Must come before the JAD verification below: the second install's URL is compared with the
    // one recorded by this install, so without it neither expected prompt value would follow.
    r = d->piProps ? jams_IProperty_Set(d->piProps, "installation_url", kFirstInstallUrl) : EFAILED;
    if (r != SUCCESS) {
      FAIL(pMe,
           "jams_IProperty_Set didnt succeed for installation_url property for the first time "
           "install.Return code is %d.",
           r);
      Zepjams_IInstall_DriverRelease(d);
      Zepjams_IInstall_EndEntry(pMe);
    } else {
      Zepjams_IInstall_DriverCall(d, "VerifyJad_Call");
      EndIfFailed(pMe, d);
    }
  }
  ZepInstall_ReleaseIf(piControl);
  ZepInstall_ReleaseIf(piApp);
}

// ---- Going on to create, and the notification queue ----

void GoOnToCreate(ZepInstallDriver* d, PFNZEPDRIVERCHECK pfnContinuation) {
  ZepInstallTest* pMe = d->pTest;
  if (Zepjams_IInstall_DuplicateJar(d) != SUCCESS) {
    // Without its duplicate the JAR could not be put back after the creation: no creation.
    FAIL(pMe, "Failed to duplicate the JAR %s before jams_IInstall_CreateApp", d->szJar);
    d->bFailed = 1;
    return;
  }
  // The step takes the driver, not the test object, as its data. It is stored before CreateApp so
  // that the signal finds it, and cleared again if the call does not start.
  Zepjams_IInstall_SetStep(pMe, Zepjams_IInstall_CreateAppCallBack, d);
  if (jams_IInstall_CreateApp(d->piInstall, &d->piApp, pMe->piSignal) != SUCCESS) {
    Zepjams_IInstall_ClearStep(pMe);
    FAIL(pMe, "Create app failed to start the install");
    d->bFailed = 1;
    // Nothing was created, so the JAR is still in its place and the duplicate is superfluous.
    // After a successful start the duplicate stays, for RestoreJar to rename back later.
    Zepjams_IInstall_RemoveDuplicate(d);
    return;
  }
  // This can follow the CreateApp call because the signal's handler only schedules the
  // continuation and does not run it from inside the call. bTookOver records that a new step is
  // pending for this driver.
  d->pfnCheck = pfnContinuation;
  d->bTookOver = 1;
}

// Common end of the checks that run after a creation. bFailed is set after a PASS as well, so here
// it marks the end of the run and says nothing about the verdict.
void FinishContinuation(ZepInstallDriver* d) {
  Zepjams_IInstall_RestoreJar(d);
  d->bFailed = 1;
}

// Runs after the creation with the property left at "true", and expects the fixture's URL at the
// head of the queue. That holds only because RunQueue emptied the queue beforehand.
void Dequeued3_44(ZepInstallDriver* d) {
  ZepInstallTest* pMe = d->pTest;
  jams_IAppControl* piControl = nullptr;
  int r = ISHELL_CreateInstance(pMe->base.pIShell, jams_KIVCLSID_AppControl, &piControl);
  if (r != SUCCESS || !piControl) {
    FAIL(pMe,
         "ISHELL_CreateInstance failed to create a new jams_IAppControl instance.Return code is "
         "%d.",
         r != SUCCESS ? r : EFAILED);
  } else {
    char szUrl[kSmallValue];
    MEMSET(szUrl, 0, sizeof szUrl);
    r = jams_IAppControl_DequeueStatusNotification(piControl, szUrl, sizeof szUrl, 0, 0, 0);
    if (r != SUCCESS) {
      FAIL(pMe, "jams_IAppControl_DequeueStatusNotification didnt succeed.Return code is %d.", r);
    } else if (STRCMP(szUrl, kStatusNotifyUrl) == 0) {
      PASS(pMe, "The queue_status_notification property  retrieved a correct value of %s", szUrl);
    } else {
      FAIL(pMe, "The queue_status_notification property  retrieved a  wrong value of %s", szUrl);
    }
  }
  // A null control from a failed creation is skipped, and FinishContinuation follows on every
  // path, so the JAR is put back even when the case failed.
  ZepInstall_ReleaseIf(piControl);
  FinishContinuation(d);
}

// Runs after the creation with the notification switched off, so it passes when the fixture's URL
// does not come out of the queue.
void Dequeued3_45(ZepInstallDriver* d) {
  ZepInstallTest* pMe = d->pTest;
  jams_IAppControl* piControl = nullptr;
  int r = ISHELL_CreateInstance(pMe->base.pIShell, jams_KIVCLSID_AppControl, &piControl);
  if (r != SUCCESS || !piControl) {
    FAIL(pMe,
         "ISHELL_CreateInstance failed to create a new jams_IAppControl instance.Return code is "
         "%d.",
         r != SUCCESS ? r : EFAILED);
  } else {
    char szUrl[kSmallValue];
    MEMSET(szUrl, 0, sizeof szUrl);
    // The return code is left out of the verdict, as an empty queue is a good outcome here. If
    // nothing is written, szUrl keeps its zeroed content, which differs from the URL, and the case
    // passes.
    jams_IAppControl_DequeueStatusNotification(piControl, szUrl, sizeof szUrl, 0, 0, 0);
    if (STRCMP(szUrl, kStatusNotifyUrl) != 0) {
      PASS(pMe, "The notification retrieved a correct value of %s", szUrl);
    } else {
      FAIL(pMe, "The notification url retrieved an incorrect value of %s", szUrl);
    }
  }
  ZepInstall_ReleaseIf(piControl);
  FinishContinuation(d);
}

// Reads the category from the created application and not from the installer, which shows whether
// the value set before the creation was passed on.
void Category3_47(ZepInstallDriver* d) {
  ZepInstallTest* pMe = d->pTest;
  jams_IProperty* piProps = nullptr;
  int r = d->piApp ? jams_IApp_QueryInterface(d->piApp, jams_KIVIID_IProperty, &piProps) : EFAILED;
  // Turns a success without an interface into EFAILED, so that one test covers both cases and the
  // log line never reports a failure with a success code.
  if (r == SUCCESS && !piProps) r = EFAILED;
  if (r != SUCCESS) {
    FAIL(pMe,
         "jams_IApp_QueryInterface failed to create a new jams_IProperty instance.Return code is "
         "%d.",
         r);
  } else {
    char szValue[kSmallValue];
    MEMSET(szValue, 0, sizeof szValue);
    r = jams_IProperty_Get(piProps, "category", szValue, sizeof szValue, 0);
    if (r != SUCCESS) {
      FAIL(pMe, "jams_IProperty_Get didnt succeed for category property.Return code is %d.", r);
    } else if (STRCMP(szValue, "1") == 0) {
      PASS(pMe, "The jams_IProperty_Get retrieved a value of %s for the category property",
           szValue);
    } else {
      FAIL(pMe, "The jams_IProperty_Get retrieved a value of %s for the category property",
           szValue);
    }
  }
  ZepInstall_ReleaseIf(piProps);
  FinishContinuation(d);
}

// Checks that the fixture's JAD switched the notification on before it creates anything. On a
// wrong value no creation starts and the driver keeps its present check.
void Check3_44(ZepInstallDriver* d) {
  ZepInstallTest* pMe = d->pTest;
  char szValue[kZepValueSize];
  MEMSET(szValue, 0, sizeof szValue);
  int r = d->piProps ? jams_IProperty_Get(d->piProps, "queue_status_notification", szValue,
                                          sizeof szValue, 0)
                     : EFAILED;
  if (r != SUCCESS) {
    FAIL(pMe,
         "jams_IProperty_Get didnt succeed for queue_status_notification property.Return code is "
         "%d.",
         r);
  } else if (STRCMP(szValue, "true") != 0) {
    FAIL(pMe, "The queue_status_notification property  retrieved a  wrong value of %s", szValue);
  } else {
    GoOnToCreate(d, Dequeued3_44);
  }
}

// Overrides the fixture's setting on the installer; the installation itself is otherwise the same
// as in Check3_44, so the missing notification can be put down to this property.
void Check3_45(ZepInstallDriver* d) {
  ZepInstallTest* pMe = d->pTest;
  int r =
      d->piProps ? jams_IProperty_Set(d->piProps, "queue_status_notification", "false") : EFAILED;
  if (r != SUCCESS) {
    FAIL(pMe,
         "jams_IProperty_Setdidnt succeed for queue_status_notification property.Return code is "
         "%d.",
         r);
  } else {
    GoOnToCreate(d, Dequeued3_45);
  }
}

// Sets the category and reads it back before the creation. A value lost by the installer is thus
// reported here, and one lost on the way to the application in Category3_47.
void Check3_47(ZepInstallDriver* d) {
  ZepInstallTest* pMe = d->pTest;
  int r = d->piProps ? jams_IProperty_Set(d->piProps, "category", "1") : EFAILED;
  char szValue[kSmallValue];
  MEMSET(szValue, 0, sizeof szValue);
  if (r != SUCCESS) {
    FAIL(pMe, "jams_IProperty_Set didnt succeed for category property.Return code is %d.", r);
  } else if ((r = jams_IProperty_Get(d->piProps, "category", szValue, sizeof szValue, 0)) !=
             SUCCESS) {
    FAIL(pMe, "jams_IProperty_Get didnt succeed for category property.Return code is %d.", r);
  } else if (STRCMP(szValue, "1") != 0) {
    FAIL(pMe, "The category property is set to a wrong value of %s", szValue);
  } else {
    GoOnToCreate(d, Category3_47);
  }
}

// Starts the three cases built on the 3_44 pair. They stop at the JAR-verified stage, the last
// point at which the check can still change the installer's properties before it goes on to
// create.
void RunQueue(ZepExtObject* pObj, ZepInstallDriver* d, const char* pszTitle,
              PFNZEPDRIVERCHECK pfnCheck, bool bDrain) {
  ZepInstallTest* pMe = ZepInstall_Me(pObj);
  if (!pMe) return;
  Zepjams_IInstall_StartCase(pMe, pszTitle);
  Zepjams_IInstall_DriverInit(pMe, pMe, d, "fs:/~/IInstallQuery3_44.jad",
                              "fs:/~/IInstallQuery3_44.jar", kStageJarVerified, pfnCheck);
  // Notifications left by earlier runs would otherwise come out first and decide the verdict. Each
  // call removes one entry without fetching its URL, until a call no longer succeeds.
  if (bDrain && d->piAppControl) {
    int n = 0;
    while (n < kMaxDrain && jams_IAppControl_DequeueStatusNotification(d->piAppControl, nullptr, 0,
                                                                       0, 0, 0) == SUCCESS) {
      ++n;
    }
    // Reached after 64 successful calls in a row. With 63 entries the 64th call fails, n stays 63
    // and the case goes on; with exactly 64 the loop ends before it can see the queue empty, and
    // the case fails.
    if (n == kMaxDrain) {
      FAIL(pMe, "jams_IAppControl_DequeueStatusNotification still answered after %d calls",
           kMaxDrain);
      Zepjams_IInstall_DriverRelease(d);
      Zepjams_IInstall_EndEntry(pMe);
      return;
    }
  }
  Zepjams_IInstall_DriverCall(d, "VerifyJad_Call");
  EndIfFailed(pMe, d);
}

// ---- Service-driven installs whose installer settings reach the application ----

struct ServiceRow {
  // The installer property to set at the JAR-verified stage, and read back under the same name
  // from the installed application.
  const char* pszProperty;
  const char* pszValue;
  // Also requires that the installed JAR exists and lies in the folder named by pszValue. It
  // selects the wording of the mismatch message as well.
  bool bJarCheck;
};

// The folder of a path: the text before its file-name part (the part after the last '/'),
// without the '/' that precedes it. A path with no file-name part is compared whole.
void FolderOf(const char* pszPath, char* pszOut, uint32_t nSize) {
  STRLCPY(pszOut, pszPath, nSize);
  uint32_t nName = 0;
  for (uint32_t i = 0; pszPath[i]; ++i) {
    // Keeps the index just after the last '/' seen. For "fs:/shared/a.jar" the last slash is at
    // 10, so nName becomes 11, the cut falls at 10 and "fs:/shared" remains.
    if (pszPath[i] == '/') nName = i + 1;
  }
  // A path ending in '/' has no file name and keeps its whole copy. A path without any slash
  // leaves nName at 0 and yields an empty folder.
  if (pszPath[nName] == '\0') return;
  uint32_t nCut = nName > 0 && pszPath[nName - 1] == '/' ? nName - 1 : nName;
  // The cut can lie beyond the buffer when a long path was truncated by the copy; the text then
  // stays truncated and nothing is written outside the buffer.
  if (nCut < nSize) pszOut[nCut] = '\0';
}

// One continuation for the whole install with two stages of interest: at JAR-verified it sets the
// property on the installer, and when finished it reads it back from the application. Any other
// stage is just resumed. pfnSelf is the wrapper to store again, since only the wrapper knows its
// row.
void ServiceStep(ZepInstallTest* pMe, const ServiceRow& row, PFNKIVNOTIFY pfnSelf) {
  uint32_t nError = ServiceError(pMe);
  if (nError != 0) {
    FAIL(pMe, "Install failed %d", static_cast<int>(nError));
    Zepjams_IInstall_EndEntry(pMe);
    return;
  }
  uint32_t nState = ServiceState(pMe);
  if (nState == IBASICJAVAINSTALL_STATE_JAR_VERIFIED) {
    jams_IInstall* piInstall = nullptr;
    jams_IProperty* piProps = nullptr;
    // Cleared only once the property is set, so either failing path ends the entry after its
    // releases instead of installing with a setting that was never made.
    bool bEnd = true;
    if (ServiceInstallerProps(pMe, &piInstall, &piProps)) {
      if (jams_IProperty_Set(piProps, row.pszProperty, row.pszValue) != SUCCESS) {
        FAIL(pMe, "Failed to set %s", row.pszProperty);
      } else {
        bEnd = false;
      }
    }
    ZepInstall_ReleaseIf(piProps);
    ZepInstall_ReleaseIf(piInstall);
    if (bEnd) {
      Zepjams_IInstall_EndEntry(pMe);
    } else {
      // The interfaces are released by now, and the step is stored before Resume so that the next
      // stage finds it. The data is pMe because the row is rebuilt by the wrapper on each signal.
      Zepjams_IInstall_SetStep(pMe, pfnSelf, pMe);
      IBasicJavaInstall_Resume(pMe->piInstall);
    }
    return;
  }
  if (nState != IBASICJAVAINSTALL_STATE_FINISHED) {
    Zepjams_IInstall_SetStep(pMe, pfnSelf, pMe);
    IBasicJavaInstall_Resume(pMe->piInstall);
    return;
  }
  jams_IApp* piApp = nullptr;
  jams_IProperty* piProps = nullptr;
  // In the finished state the service is asked for the application rather than the installer, so
  // the values read below are those the installation left behind.
  int r = IBasicJavaInstall_QueryInterface(pMe->piInstall, jams_KIVIID_IApp, &piApp);
  if (r != SUCCESS || !piApp) {
    FAIL(pMe, "Failed to QI for jams_KIVIID_IInstall");
  } else if (jams_IApp_QueryInterface(piApp, jams_KIVIID_IProperty, &piProps) != SUCCESS ||
             !piProps) {
    piProps = nullptr;
    FAIL(pMe, "Failed to QI for jams_KIVIID_IProperty");
  } else {
    char szValue[kZepValueSize];
    MEMSET(szValue, 0, sizeof szValue);
    if (jams_IProperty_Get(piProps, row.pszProperty, szValue, sizeof szValue, 0) != SUCCESS) {
      FAIL(pMe, "Failed to get %s", row.pszProperty);
    } else if (STRCMP(szValue, row.pszValue) != 0) {
      if (row.bJarCheck) {
        FAIL(pMe, "custom_content_dir \"%s\" != \"%s\"", szValue, row.pszValue);
      } else {
        FAIL(pMe, "is_delete_protected \"%s\" != \"%s\"", szValue, row.pszValue);
      }
    } else if (!row.bJarCheck) {
      PASS(pMe, "%s", "");
    } else {
      // A matching property alone would not prove that the setting had any effect, so the JAR's
      // real location is followed up: first that the file exists, then that its folder is the
      // requested one.
      char szJar[kZepValueSize];
      MEMSET(szJar, 0, sizeof szJar);
      if (jams_IProperty_Get(piProps, "jar_filename", szJar, sizeof szJar, 0) != SUCCESS) {
        FAIL(pMe, "Failed to get jar_filename");
      } else if (IFILEMGR_Test(pMe->piFileMgr, szJar) != SUCCESS) {
        FAIL(pMe, "JAR file does not exist at \"%s\"", szJar);
      } else {
        char szFolder[kZepValueSize];
        FolderOf(szJar, szFolder, sizeof szFolder);
        if (STRCMP(szFolder, row.pszValue) != 0) {
          FAIL(pMe, "dirname(jar_filename) \"%s\" != \"%s\"", szFolder, row.pszValue);
        } else {
          PASS(pMe, "%s", "");
        }
      }
    }
  }
  ZepInstall_ReleaseIf(piProps);
  ZepInstall_ReleaseIf(piApp);
  Zepjams_IInstall_EndEntry(pMe);
}

// The row is a temporary that lasts only for this call, which is enough because ServiceStep uses
// it at once and keeps no pointer to it.
void Step3_37(void* pData) {
  ServiceStep(static_cast<ZepInstallTest*>(pData), {"custom_content_dir", "fs:/shared", true},
              Step3_37);
}
void Step3_40(void* pData) {
  ServiceStep(static_cast<ZepInstallTest*>(pData), {"is_delete_protected", "true", false},
              Step3_40);
}

// Both service cases install the same plain pair; what they set and test comes entirely from the
// step passed in. If the start fails, ServiceStart has already logged why, so only the end of the
// entry is left to do.
void RunService(ZepExtObject* pObj, const char* pszTitle, PFNKIVNOTIFY pfnStep) {
  ZepInstallTest* pMe = ZepInstall_Me(pObj);
  if (!pMe) return;
  Zepjams_IInstall_StartCase(pMe, pszTitle);
  if (!ServiceStart(pMe, "fs:/~/CreateApp1.jad", "fs:/~/CreateApp1.jar", pfnStep, pMe)) {
    Zepjams_IInstall_EndEntry(pMe);
  }
}

// ---- CreateApp.2 ----

void Zepjams_IInstall_CreateApp2Step(void* pData) {
  // Needs no stop on the way: every stage before the finished one is resumed, and reaching the end
  // without an error is the pass.
  auto* pMe = static_cast<ZepInstallTest*>(pData);
  uint32_t nError = ServiceError(pMe);
  if (nError != 0) {
    FAIL(pMe, "Install failed %d", static_cast<int>(nError));
    Zepjams_IInstall_EndEntry(pMe);
  } else if (ServiceState(pMe) == IBASICJAVAINSTALL_STATE_FINISHED) {
    PASS(pMe, "Installed first app");
    Zepjams_IInstall_EndEntry(pMe);
  } else {
    Zepjams_IInstall_SetStep(pMe, Zepjams_IInstall_CreateApp2Step, pMe);
    IBasicJavaInstall_Resume(pMe->piInstall);
  }
}

// One record per entry, for the module's whole run.
ZepInstallDriver gAppProperty1, gAppProperty2, gPreviousApp1, gPreviousApp2;
// File-level records begin zeroed and stay valid between signals, which the stored steps rely on.
// A record is used again when its entry is repeated, so each run has to initialise it afresh.
ZepInstallDriver g3_29, g3_30, g3_31, g3_32, g3_41, g3_42, g3_44, g3_45, g3_47;
NeedBt gNeedBt49, gNeedBt48;
CertChain gCert1, gCert2, gCert3;

}  // namespace

// Joins string literals at compile time, so the argument must itself be a literal.
#define ZEP_TITLE(rest) "jams_IInstall_QueryInterface(jams_IID_IProperty) - " rest

// Uses the plain pair, for which the property must read "false"; QI3_48 runs the same step on a
// pair made to give "true".
void Zepjams_IInstall_QI3_49(ZepExtObject* pObj) {
  ZepInstallTest* pMe = ZepInstall_Me(pObj);
  if (!pMe) return;
  Zepjams_IInstall_StartCase(pMe, ZEP_TITLE("Get need_bt_radio_on_and_discoverable (false)"));
  Zepjams_IInstall_NeedBtInstall(pMe, &gNeedBt49, "fs:/~/CreateApp1.jad", "fs:/~/CreateApp1.jar",
                                 0);
}

void Zepjams_IInstall_QI3_48(ZepExtObject* pObj) {
  ZepInstallTest* pMe = ZepInstall_Me(pObj);
  if (!pMe) return;
  Zepjams_IInstall_StartCase(pMe, ZEP_TITLE("Get need_bt_radio_on_and_discoverable (true)"));
  Zepjams_IInstall_NeedBtInstall(pMe, &gNeedBt48, "fs:/~/zepjams_iinstall_need_bt_radio_on.jad",
                                 "fs:/~/zepjams_iinstall_need_bt_radio_on.jar", 1);
}

// The property must be read-only, so this case passes when Set is refused. It works on a fresh
// installer with no pair given and stores no step, so the verdict is known before the function
// returns.
void Zepjams_IInstall_QI3_50(ZepExtObject* pObj) {
  ZepInstallTest* pMe = ZepInstall_Me(pObj);
  if (!pMe) return;
  Zepjams_IInstall_StartCase(pMe, ZEP_TITLE("Set need_bt_radio_on_and_discoverable"));
  jams_IAppControl* piControl = nullptr;
  jams_IInstall* piInstall = nullptr;
  jams_IProperty* piProps = nullptr;
  IShell* sh = pMe->base.pIShell;
  if (ISHELL_CreateInstance(sh, jams_KIVCLSID_AppControl, &piControl) != SUCCESS)
    piControl = nullptr;
  if (ISHELL_CreateInstance(sh, jams_KIVCLSID_Install, &piInstall) != SUCCESS) piInstall = nullptr;
  // The conditions are tried in order, so the query is made only with an installer in hand, and
  // the Set below only with a property interface.
  if (!piInstall ||
      jams_IInstall_QueryInterface(piInstall, jams_KIVIID_IProperty, &piProps) != SUCCESS ||
      !piProps) {
    piProps = nullptr;
    FAIL(pMe, "jams_IInstall_QueryInterface didnt succeed");
  } else if (jams_IProperty_Set(piProps, "need_bt_radio_on_and_discoverable", "false") != SUCCESS) {
    PASS(pMe, "%s", "");
  } else {
    FAIL(pMe,
         "jams_IProperty_Set succeeded for need_bt_radio_on_and_discoverable. But "
         "delete_private_data_prompt must not be settable");
  }
  ZepInstall_ReleaseIf(piInstall);
  ZepInstall_ReleaseIf(piControl);
  ZepInstall_ReleaseIf(piProps);
}

// Common form of the cases that need a single verification. The check runs once the JAD is
// verified, before anything is installed, so these cases leave no application behind.
static void DriverEntry(ZepExtObject* pObj, ZepInstallDriver* d, const char* pszTitle,
                        const char* pszJad, const char* pszJar, PFNZEPDRIVERCHECK pfnCheck) {
  ZepInstallTest* pMe = ZepInstall_Me(pObj);
  if (!pMe) return;
  Zepjams_IInstall_StartCase(pMe, pszTitle);
  Zepjams_IInstall_DriverInit(pMe, pMe, d, pszJad, pszJar, kStageJadVerified, pfnCheck);
  Zepjams_IInstall_DriverCall(d, "VerifyJad_Call");
  EndIfFailed(pMe, d);
}

void Zepjams_IInstall_GetAppProperty1(ZepExtObject* pObj) {
  DriverEntry(pObj, &gAppProperty1,
              "jams_IApp_QueryInterface(jams_KIVIID_IProperty) - Get installation_url "
              "(VERIFIED_JAD)",
              "fs:/~/jams_IInstall_GetAppProperty_test.jad",
              "fs:/~/jams_IInstall_GetAppProperty_test.jar", Zepjams_IInstall_CheckMidletName);
}

// Shares its pair with GetAppProperty1, so the attribute lookup is known to work on this JAD and
// only the name asked for is different.
void Zepjams_IInstall_GetAppProperty2(ZepExtObject* pObj) {
  DriverEntry(pObj, &gAppProperty2, "jams_IInstall_GetAppProperty - Failure)",
              "fs:/~/jams_IInstall_GetAppProperty_test.jad",
              "fs:/~/jams_IInstall_GetAppProperty_test.jar",
              Zepjams_IInstall_CheckMissingAttribute);
}

// Needs the same midlet installed before the install under test. If it is absent, a full first
// install provides it and the check for the created application starts the second; if present, the
// second starts at once.
void Zepjams_IInstall_GetPreviousApp1(ZepExtObject* pObj) {
  ZepInstallTest* pMe = ZepInstall_Me(pObj);
  if (!pMe) return;
  Zepjams_IInstall_StartCase(pMe, " jams_IInstall_GetPreviousApp - Success");
  char szVendor[kZepPathSize];
  char szName[kZepPathSize];
  STRLCPY(szVendor, kVendor, sizeof szVendor);
  STRLCPY(szName, "GetPreviousApp_1", sizeof szName);
  jams_IAppControl* piControl = nullptr;
  if (ISHELL_CreateInstance(pMe->base.pIShell, jams_KIVCLSID_AppControl, &piControl) != SUCCESS) {
    piControl = nullptr;
  }
  jams_IApp* piApp = nullptr;
  ZepInstallDriver* d = &gPreviousApp1;
  if (!FindInstalled(piControl, szVendor, szName, &piApp)) {
    Zepjams_IInstall_DriverInit(pMe, pMe, d, kPreviousJad, kPreviousJar, kStageAppCreated,
                                Zepjams_IInstall_ReinstallForPreviousApp);
    Zepjams_IInstall_DriverCall(d, "VerifyJad_Call");
    EndIfFailed(pMe, d);
  } else {
    // The reinstall begins with DriverRelease, so the record is zeroed first to leave it no
    // pointers from an earlier run. The reinstall also takes pTest and pResume from the record,
    // which is why both are filled in by hand.
    MEMSET(d, 0, sizeof *d);
    d->pTest = pMe;
    d->pResume = pMe;
    Zepjams_IInstall_ReinstallForPreviousApp(d);
  }
  ZepInstall_ReleaseIf(piControl);
  ZepInstall_ReleaseIf(piApp);
}

// The opposite precondition to GetPreviousApp1: the midlet must not be installed. An installed
// copy is not removed here; the case fails with a request to uninstall it.
void Zepjams_IInstall_GetPreviousApp2(ZepExtObject* pObj) {
  ZepInstallTest* pMe = ZepInstall_Me(pObj);
  if (!pMe) return;
  Zepjams_IInstall_StartCase(pMe, " jams_IInstall_GetPreviousApp - None");
  char szVendor[kZepPathSize];
  char szName[kZepPathSize];
  STRLCPY(szVendor, kVendor, sizeof szVendor);
  STRLCPY(szName, "MyIInstallMidlet", sizeof szName);
  jams_IAppControl* piControl = nullptr;
  if (ISHELL_CreateInstance(pMe->base.pIShell, jams_KIVCLSID_AppControl, &piControl) != SUCCESS) {
    piControl = nullptr;
  }
  jams_IApp* piApp = nullptr;
  ZepInstallDriver* d = &gPreviousApp2;
  if (!FindInstalled(piControl, szVendor, szName, &piApp)) {
    Zepjams_IInstall_DriverInit(pMe, pMe, d, "fs:/~/MyIInstallMidlet.jad",
                                "fs:/~/MyIInstallMidlet.jar", kStageJadVerified,
                                Zepjams_IInstall_CheckNoPreviousApp);
    Zepjams_IInstall_DriverCall(d, "VerifyJad_Call");
    EndIfFailed(pMe, d);
  } else {
    FAIL(pMe, "Uninstall the midlet %s with vendor %s before proceeding", szName, szVendor);
    Zepjams_IInstall_EndEntry(pMe);
    Zepjams_IInstall_DriverRelease(d);
  }
  ZepInstall_ReleaseIf(piControl);
  ZepInstall_ReleaseIf(piApp);
}

// Asks a newly created installer for the previous application before any JAD has been set or
// verified. Only EBADSTATE passes, which tells a call made too early from the EFAILED that means
// there is none.
void Zepjams_IInstall_GetPreviousApp3(ZepExtObject* pObj) {
  ZepInstallTest* pMe = ZepInstall_Me(pObj);
  if (!pMe) return;
  Zepjams_IInstall_StartCase(pMe, "jams_IInstall_GetPreviousApp - Bad state");
  jams_IInstall* piInstall = nullptr;
  int r = ISHELL_CreateInstance(pMe->base.pIShell, jams_KIVCLSID_Install, &piInstall);
  if (r != SUCCESS || !piInstall) {
    FAIL(pMe, "ISHELL_CreateInstance  returned %d", r != SUCCESS ? r : EFAILED);
    return;
  }
  jams_IApp* piApp = nullptr;
  r = jams_IInstall_GetPreviousApp(piInstall, &piApp);
  if (r == EBADSTATE) {
    PASS(pMe, "jams_IInstall_GetPreviousApp returned %d", r);
  } else {
    FAIL(pMe, "jams_IInstall_GetPreviousApp returned %d", r);
  }
  ZepInstall_ReleaseIf(piApp);
  ZepInstall_ReleaseIf(piInstall);
}

// The pair is the plain one used elsewhere here, for which no chain may exist: EFAILED with a
// nulled output is the pass.
void Zepjams_IInstall_GetCertChain1(ZepExtObject* pObj) {
  ZepInstallTest* pMe = ZepInstall_Me(pObj);
  if (!pMe) return;
  Zepjams_IInstall_StartCase(pMe, "jams_IInstall_GetCertChain.1 - none");
  Zepjams_IInstall_CertChainInstall(pMe, &gCert1, "fs:/~/CreateApp1.jad", "fs:/~/CreateApp1.jar",
                                    nullptr, nullptr, Zepjams_IInstall_CertChainNone);
}

void Zepjams_IInstall_GetCertChain2(ZepExtObject* pObj) {
  ZepInstallTest* pMe = ZepInstall_Me(pObj);
  if (!pMe) return;
  Zepjams_IInstall_StartCase(pMe, "jams_IInstall_GetCertChain.2 - Exists");
  Zepjams_IInstall_CertChainInstall(pMe, &gCert2, "fs:/~/zepjams_iinstall_operator_sig.jad",
                                    "fs:/~/zepjams_iinstall_operator_sig.jar", nullptr, nullptr,
                                    Zepjams_IInstall_CertChainExists);
}

// Same signed pair as GetCertChain2, but the step first sets chain index "1" and the domain
// "operator" on the installer. A chain must still be returned with these overrides in place.
void Zepjams_IInstall_GetCertChain3(ZepExtObject* pObj) {
  ZepInstallTest* pMe = ZepInstall_Me(pObj);
  if (!pMe) return;
  Zepjams_IInstall_StartCase(pMe, "jams_IInstall_GetCertChain.3 - Override");
  Zepjams_IInstall_CertChainInstall(pMe, &gCert3, "fs:/~/zepjams_iinstall_operator_sig.jad",
                                    "fs:/~/zepjams_iinstall_operator_sig.jar", "1", "operator",
                                    Zepjams_IInstall_CertChainExists);
}

// Clears both test versions from the device and then installs the first through the service to the
// end.
void Zepjams_IInstall_CreateApp2(ZepExtObject* pObj) {
  ZepInstallTest* pMe = ZepInstall_Me(pObj);
  if (!pMe) return;
  Zepjams_IInstall_StartCase(pMe, "jams_IInstall_QueryInterface(jams_IID_IProperty) - Bad push");
  static const char* const kVersions[] = {"zepjams_iinstall_createapp_2v1",
                                          "zepjams_iinstall_createapp_2v2"};
  for (const char* pszName : kVersions) {
    jams_IApp* piApp = nullptr;
    // When the application control is missing or the version is not installed, FindInstalled
    // returns false with a null output, so there is nothing to uninstall or release for that name.
    if (FindInstalled(pMe->piAppControl, "Tessarin", pszName, &piApp)) {
      jams_IApp_Uninstall(piApp, 1, 0);
      ZepInstall_ReleaseIf(piApp);
    }
  }
  if (!ServiceStart(pMe, "fs:/~/zepjams_iinstall_createapp_2v1.jad",
                    "fs:/~/zepjams_iinstall_createapp_2v1.jar", Zepjams_IInstall_CreateApp2Step,
                    pMe)) {
    Zepjams_IInstall_EndEntry(pMe);
  }
}

// Update type 0 needs a device without the midlet, so an installed copy is removed before the
// verification starts.
void Zepjams_IInstall_QI3_29(ZepExtObject* pObj) {
  ZepInstallTest* pMe = ZepInstall_Me(pObj);
  if (!pMe) return;
  Zepjams_IInstall_StartCase(pMe, ZEP_TITLE("Get update_type (none)"));
  ZepInstallDriver* d = &g3_29;
  Zepjams_IInstall_DriverInit(pMe, pMe, d, "fs:/~/IInstallQuery3_29.jad",
                              "fs:/~/IInstallQuery3_29.jar", kStageJadVerified, CheckUpdate0);
  // The lookup uses the driver's own application control, so it has to follow DriverInit. The
  // application found is held in the record's piApp.
  if (d->piAppControl &&
      jams_IAppControl_FindApp(d->piAppControl, kVendor, "IInstallQuery3_29", &d->piApp) ==
          SUCCESS &&
      d->piApp) {
    int r = jams_IApp_Uninstall(d->piApp, 0, 0);
    if (r != SUCCESS) {
      d->bFailed = 1;
      FAIL(pMe, "jams_IApp_Uninstall failed.The error code is %d", r);
    }
  }
  // A failed uninstall sets bFailed, and starting the verification anyway would judge the update
  // type against the copy still installed. EndIfFailed then releases the driver and ends the
  // entry.
  if (!d->bFailed) Zepjams_IInstall_DriverCall(d, "VerifyJad_Call");
  EndIfFailed(pMe, d);
}

// With 1.0 installed, the newer pair is verified directly. Otherwise the older pair is installed
// first and Chain3_30 verifies the newer one over it; both ways must report 1.
void Zepjams_IInstall_QI3_30(ZepExtObject* pObj) {
  static constexpr UpdateRow kRow = {ZEP_TITLE("Get update_type (upgrade)"),
                                     "IInstallQuery3_30",
                                     "1.0",
                                     "fs:/~/IInstallQuery3_30_NewVer.jad",
                                     "fs:/~/IInstallQuery3_30_NewVer.jar",
                                     "fs:/~/IInstallQuery3_30_OldVer.jad",
                                     "fs:/~/IInstallQuery3_30_OldVer.jar",
                                     CheckUpdate1,
                                     Chain3_30};
  RunUpdate(pObj, &g3_30, kRow);
}

// The upgrade row with the pairs exchanged: an installed 2.0 lets the older pair be verified
// directly, otherwise the newer pair goes in first. Both ways must report 2.
void Zepjams_IInstall_QI3_31(ZepExtObject* pObj) {
  static constexpr UpdateRow kRow = {ZEP_TITLE("Get update_type (downgrade))"),
                                     "IInstallQuery3_31",
                                     "2.0",
                                     "fs:/~/IInstallQuery3_31_OldVer.jad",
                                     "fs:/~/IInstallQuery3_31_OldVer.jar",
                                     "fs:/~/IInstallQuery3_31_NewVer.jad",
                                     "fs:/~/IInstallQuery3_31_NewVer.jar",
                                     CheckUpdate2,
                                     Chain3_31};
  RunUpdate(pObj, &g3_31, kRow);
}

// The first and the single pair are the same, so the second verification always meets the version
// just installed and must report 3.
void Zepjams_IInstall_QI3_32(ZepExtObject* pObj) {
  static constexpr UpdateRow kRow = {ZEP_TITLE("Get update_type (same)))"),
                                     "IInstallQuery3_32",
                                     "",
                                     "fs:/~/IInstallQuery3_32.jad",
                                     "fs:/~/IInstallQuery3_32.jar",
                                     "fs:/~/IInstallQuery3_32.jad",
                                     "fs:/~/IInstallQuery3_32.jar",
                                     CheckUpdate3,
                                     Chain3_32};
  RunUpdate(pObj, &g3_32, kRow);
}

// Asks for the content folder "fs:/shared" and is the only service case that also follows up where
// the JAR ended up.
void Zepjams_IInstall_QI3_37(ZepExtObject* pObj) {
  RunService(pObj, ZEP_TITLE("Set custom_content_dir"), Step3_37);
}

void Zepjams_IInstall_QI3_40(ZepExtObject* pObj) {
  RunService(pObj, ZEP_TITLE("Set is_delete_protected"), Step3_40);
}

void Zepjams_IInstall_QI3_41(ZepExtObject* pObj) {
  RunPrompt(pObj, &g3_41, ZEP_TITLE("Get delete_private_data_prompt (true)"), Chain3_41);
}

void Zepjams_IInstall_QI3_42(ZepExtObject* pObj) {
  RunPrompt(pObj, &g3_42, ZEP_TITLE("Get delete_private_data_prompt (false)"), Chain3_42);
}

void Zepjams_IInstall_QI3_44(ZepExtObject* pObj) {
  RunQueue(pObj, &g3_44, ZEP_TITLE("Get queue_status_notification (true)"), Check3_44, true);
}

// The drain matters here too: a URL left in the queue by an earlier creation from the same fixture
// would look like a notification sent in spite of the "false" setting.
void Zepjams_IInstall_QI3_45(ZepExtObject* pObj) {
  RunQueue(pObj, &g3_45, ZEP_TITLE("Get queue_status_notification (true)"), Check3_45, true);
}

// Does not read the queue, so it skips the drain. It uses the 3_44 pair only as something to
// install and looks at the category alone.
void Zepjams_IInstall_QI3_47(ZepExtObject* pObj) {
  RunQueue(pObj, &g3_47, ZEP_TITLE("Get queue_status_notification (true)"), Check3_47, false);
}
