// The direct install driver (verify the JAD, the JAR, create the application on an installer of
// its own, handing over to the entry's check at the target stage), the fifteen JAD/JAR
// verification entries built on it, and the three signature entries that install through the
// module's IBasicJavaInstall.
#include "ZepInstall.h"

namespace {

// The driver compares the status as text, while the signature entries convert it with ATOI and
// compare it as a number, so the success code exists in both forms and the two must agree.
constexpr const char* kStatusOk = "900";
constexpr int32_t kStatusOkCode = 900;
// Appended to the whole JAR path, after its extension: "fs:/~/CreateApp1.jar" is copied to
// "fs:/~/CreateApp1.jardup".
constexpr const char* kDupSuffix = "dup";

// Valid only for steps registered with a driver record as their data. SignatureStep is registered
// with the test itself and must not go through this cast.
ZepInstallDriver* DriverOf(void* pData) { return static_cast<ZepInstallDriver*>(pData); }

// Releases the driver's interfaces first and only then ends the entry, so the run no longer points
// at this record when the entry is closed. With a null pResume only the driver is released and the
// entry stays open for its owner to end.
void EndDriver(ZepInstallDriver* d) {
  ZepInstallTest* pResume = d->pResume;
  Zepjams_IInstall_DriverRelease(d);
  if (pResume) Zepjams_IInstall_EndEntry(pResume);
}

// pszDup must have room for kZepPathSize bytes. A combined length equal to that size is refused
// too, because the terminating zero needs one more byte. Nothing is written to pszDup when the
// result is false.
bool DupPath(const ZepInstallDriver* d, char* pszDup) {
  // The duplicate's name must fit the record's path size with its suffix.
  if (STRLEN(d->szJar) + STRLEN(kDupSuffix) >= static_cast<uint32_t>(kZepPathSize)) return false;
  STRCPY(pszDup, d->szJar);
  STRCAT(pszDup, kDupSuffix);
  return true;
}

void JarCallBack(void* pData);
void CreateAppCallBack(void* pData);

// Runs when the JAD verification started by DriverCall completes. nStage is the target of the
// whole run, not its progress: a target of kStageJadVerified stops here, while the two later
// targets both need the JAR verified next. Failures only set bFailed, and the last line then ends
// the driver once.
void JadCallBack(void* pData) {
  ZepInstallDriver* d = DriverOf(pData);
  ZepInstallTest* pMe = d->pTest;
  char szStatus[kZepValueSize];
  int r = Zepjams_IInstall_ReadStatus(d, szStatus);
  if (r != SUCCESS) {
    ZEP_FAILED(pMe, "Error at JadCallBack function.Return code is %d", r);
    d->bFailed = 1;
  } else if (STRCMP(szStatus, kStatusOk) != 0) {
    ZEP_FAILED(pMe, "Verify jad returned an extended error code %s", szStatus);
    d->bFailed = 1;
  } else if (d->nStage == kStageJadVerified) {
    // The driver is ended here whatever the check did. The return that follows keeps a check that
    // sets bFailed from causing a second EndDriver at the bottom.
    if (d->pfnCheck) d->pfnCheck(d);
    EndDriver(d);
    return;
  } else if (d->nStage == kStageJarVerified || d->nStage == kStageAppCreated) {
    // The next step is registered before the verification is started, so it is in place when the
    // completion is signalled. A refused start takes it back, since this function then ends the
    // driver itself and a step left behind would run on a released record.
    Zepjams_IInstall_SetStep(pMe, JarCallBack, d);
    r = jams_IInstall_VerifyJar(d->piInstall, d->szJar, pMe->piSignal);
    if (r != SUCCESS) {
      Zepjams_IInstall_ClearStep(pMe);
      ZEP_FAILED(pMe, "Verify jar failed to start the jar verification");
      d->bFailed = 1;
    }
  }
  if (d->bFailed) EndDriver(d);
}

// Second step of the chain, reached from JadCallBack or directly from DriverCall. It either hands
// over to the check at kStageJarVerified or goes on to create the application.
void JarCallBack(void* pData) {
  ZepInstallDriver* d = DriverOf(pData);
  ZepInstallTest* pMe = d->pTest;
  char szStatus[kZepValueSize];
  int r = Zepjams_IInstall_ReadStatus(d, szStatus);
  if (r != SUCCESS) {
    ZEP_FAILED(pMe, "Error at JarCallBack function.Return code is %d", r);
    d->bFailed = 1;
  } else if (STRCMP(szStatus, kStatusOk) != 0) {
    ZEP_FAILED(pMe, "Verify jar returned an extended error code %s", szStatus);
    d->bFailed = 1;
  } else if (d->nStage == kStageJarVerified) {
    if (d->pfnCheck) d->pfnCheck(d);
    // A check that sets bTookOver keeps the driver alive after this step returns, and from then on
    // has to see that it is ended. If it sets bFailed as well, the driver is still ended below.
    if (!d->bTookOver) {
      EndDriver(d);
      return;
    }
  } else if (d->nStage == kStageAppCreated) {
    if (Zepjams_IInstall_DuplicateJar(d) != SUCCESS) {
      // Without its duplicate the JAR could not be put back after the creation: no creation.
      ZEP_FAILED(pMe, "Failed to duplicate the JAR %s before jams_IInstall_CreateApp", d->szJar);
      d->bFailed = 1;
    } else {
      Zepjams_IInstall_SetStep(pMe, CreateAppCallBack, d);
      // The created application is stored in the record, so DriverRelease gives it up together
      // with the installer.
      r = jams_IInstall_CreateApp(d->piInstall, &d->piApp, pMe->piSignal);
      if (r != SUCCESS) {
        Zepjams_IInstall_ClearStep(pMe);
        ZEP_FAILED(pMe, "Create app failed to start the install");
        d->bFailed = 1;
        // A creation that never started leaves no later step to deal with the duplicate, so it is
        // settled here, before the driver ends.
        Zepjams_IInstall_RemoveDuplicate(d);
      }
    }
  }
  if (d->bFailed) EndDriver(d);
}

// Last step of the chain. On status 900 the duplicate is left in place and the check takes over,
// including putting the JAR back. The driver is ended here only when bFailed is set, so a check
// that is finished with the driver sets that flag even after a success, as CreateApp1Check does.
void CreateAppCallBack(void* pData) {
  ZepInstallDriver* d = DriverOf(pData);
  ZepInstallTest* pMe = d->pTest;
  char szStatus[kZepValueSize];
  int r = Zepjams_IInstall_ReadStatus(d, szStatus);
  if (r != SUCCESS) {
    // The status could not be read, so it is unknown whether the JAR is still at its path.
    // RemoveDuplicate tests for it and either deletes the duplicate or renames it back.
    Zepjams_IInstall_RemoveDuplicate(d);
    ZEP_FAILED(pMe, "Error at JarCallBack function.Return code is %d", r);
    d->bFailed = 1;
  } else if (STRCMP(szStatus, kStatusOk) != 0) {
    ZEP_FAILED(pMe, "Verify jar returned an extended error code %s", szStatus);
    d->bFailed = 1;
    Zepjams_IInstall_RemoveDuplicate(d);
  } else if (d->pfnCheck) {
    d->pfnCheck(d);
  }
  if (d->bFailed) EndDriver(d);
}

// ---- Verification verdicts ----

struct StatusVerdict {
  // Compared as text with the value of midp_status_code, so it has to be written exactly as the
  // property delivers it.
  const char* pszCode;
  const char* pszText;
};

// Shared by the JAD entries whose step is VerifyJadResult. A listed code is reported as a success
// with its own text, whichever entry is running: "906" passes as an invalid syntax verdict, while
// an unlisted "907" is reported as an extended error.
constexpr StatusVerdict kJadVerdicts[] = {
    {"900", "Verify jad succeeded"},
    {"906", "Verify jad returned Invalid syntax failure"},
    {"901", "Verify jad returned Insufficient memory failure"},
    {"910", "Verify jad returned Mandatory permission not allowed failure"},
    {"911", "Verify jad returned Static push failure"},
};
// The counterpart for the JAR step. The tables are separate because the same code can be a known
// verdict for one file and an unexpected one for the other: "904" is listed here but not for the
// JAD.
constexpr StatusVerdict kJarVerdicts[] = {
    {"900", "Verify jar returned success"},
    {"904", "Verify jar returned Size mismatch failure"},
    {"905", "Verify jar returned mandatory attributes mismatch failure"},
    {"908", "Verify jar returned  Profile / configuration failure"},
};

// Final step of a verification entry: it turns the status into the reported verdict and ends the
// driver on every path. N is deduced from the table, so a row can be added without touching a
// count. The jad flag changes only the wording of the failure for an unlisted code.
template <size_t N>
void StatusResult(ZepInstallDriver* d, const StatusVerdict (&table)[N], bool jad) {
  ZepInstallTest* pMe = d->pTest;
  char szStatus[kZepValueSize];
  if (Zepjams_IInstall_ReadStatus(d, szStatus) != SUCCESS) {
    ZEP_FAILED(pMe, "jams_IProperty_Get failed for midp_status_code property");
  } else {
    // Stays null when no row matches, which is how an unlisted code is told apart afterwards.
    const char* pszText = nullptr;
    for (const StatusVerdict& v : table) {
      if (STRCMP(szStatus, v.pszCode) == 0) {
        pszText = v.pszText;
        break;
      }
    }
    if (pszText) {
      ZEP_SUCCESS(pMe, "%s", pszText);
    } else {
      if (jad) {
        ZEP_FAILED(pMe, "Verify jad returned  an extended error code of %s", szStatus);
      } else {
        ZEP_FAILED(pMe, "Verify jar returned  an extended error code of %s", szStatus);
      }
    }
  }
  EndDriver(d);
}

void Zepjams_IInstall_VerifyJadResult(void* pData) {
  StatusResult(DriverOf(pData), kJadVerdicts, true);
}

void Zepjams_IInstall_VerifyJarResult(void* pData) {
  StatusResult(DriverOf(pData), kJarVerdicts, false);
}

// Step for entries that test the JAR but need a verified JAD first. The JAD must return exactly
// "900" here: a code such as "906", which VerifyJadResult would accept as a verdict, fails the
// entry. After that, VerifyJarResult judges the JAR on the same installer.
void Zepjams_IInstall_VerifyJarAfterJad(void* pData) {
  ZepInstallDriver* d = DriverOf(pData);
  ZepInstallTest* pMe = d->pTest;
  char szStatus[kZepValueSize];
  if (Zepjams_IInstall_ReadStatus(d, szStatus) != SUCCESS) {
    ZEP_FAILED(pMe, "jams_IProperty_Get failed for midp_status_code property");
    d->bFailed = 1;
  } else if (STRCMP(szStatus, kStatusOk) != 0) {
    ZEP_FAILED(pMe,
               "Verify jad failed.The install is not in VERIFIED_JAD state.The error code is %s",
               szStatus);
    d->bFailed = 1;
  } else {
    Zepjams_IInstall_SetStep(pMe, Zepjams_IInstall_VerifyJarResult, d);
    if (jams_IInstall_VerifyJar(d->piInstall, d->szJar, pMe->piSignal) != SUCCESS) {
      Zepjams_IInstall_ClearStep(pMe);
      ZEP_FAILED(pMe, "Verify jar failed to start the jar verification");
      d->bFailed = 1;
    }
  }
  // Ends the driver only after a failure. Once the JAR verification is running, the record must
  // stay alive until VerifyJarResult ends it.
  if (d->bFailed) EndDriver(d);
}

enum class First { kJad, kJar };

// Common start of the driver-based verification entries. pfnStep must fit the verification named
// by first, since it reads the status that this call leaves. The steps used here do not look at
// nStage or at a check, so the null check passed to DriverInit is never called.
void VerificationEntry(ZepExtObject* pObj, ZepInstallDriver* d, const char* pszTitle,
                       const char* pszJad, const char* pszJar, First first, PFNKIVNOTIFY pfnStep) {
  ZepInstallTest* pMe = ZepInstall_Me(pObj);
  if (!pMe) return;
  Zepjams_IInstall_StartCase(pMe, pszTitle);
  Zepjams_IInstall_DriverInit(pMe, pMe, d, pszJad, pszJar,
                              first == First::kJad ? kStageJadVerified : kStageJarVerified,
                              nullptr);
  Zepjams_IInstall_SetStep(pMe, pfnStep, d);
  // Starting from EFAILED makes a missing installer take the same path as a refused start: the
  // step is cleared, the failure is reported and the driver is ended.
  int r = EFAILED;
  if (d->piInstall) {
    r = first == First::kJad ? jams_IInstall_VerifyJad(d->piInstall, d->szJad, 0, 0, pMe->piSignal)
                             : jams_IInstall_VerifyJar(d->piInstall, d->szJar, pMe->piSignal);
  }
  if (r != SUCCESS) {
    Zepjams_IInstall_ClearStep(pMe);
    d->bFailed = 1;
    ZEP_FAILED(pMe, "%s",
               first == First::kJad ? "jams_IInstall_VerifyJad did not start sucessfully "
                                    : "jams_IInstall_VerifyJar did not start sucessfully ");
  }
  if (d->bFailed) EndDriver(d);
}

// ---- Signature entries ----

int Zepjams_IInstall_GetMidpStatus(ZepInstallTest* pMe, int32_t* pnStatus) {
  // Both pointers start as null because the releases at the end run for every outcome, including
  // one where the first query already failed.
  jams_IInstall* piInstall = nullptr;
  jams_IProperty* piProps = nullptr;
  int r = IBasicJavaInstall_QueryInterface(pMe->piInstall, jams_KIVIID_IInstall, &piInstall);
  // A query that reports success without delivering a pointer is turned into a failure, so the
  // calls below never run on null.
  if (r == SUCCESS && !piInstall) r = EFAILED;
  if (r != SUCCESS) {
    ZEP_FAILED(pMe, "Failed to QI for jams_KIVIID_IInstall");
  } else {
    r = jams_IInstall_QueryInterface(piInstall, jams_KIVIID_IProperty, &piProps);
    if (r == SUCCESS && !piProps) r = EFAILED;
    if (r != SUCCESS) {
      ZEP_FAILED(pMe, "Failed to QI for jams_KIVIID_IProperty");
    } else {
      // Room for a three-digit code and its terminating zero: "909" fills all four bytes. The
      // buffer is cleared first so that ATOI finds a terminated string.
      char szStatus[4];
      MEMSET(szStatus, 0, sizeof szStatus);
      r = jams_IProperty_Get(piProps, "midp_status_code", szStatus, sizeof szStatus, 0);
      if (r != SUCCESS) {
        ZEP_FAILED(pMe, "Failed to get midp_status_code");
      } else {
        *pnStatus = ATOI(szStatus);
      }
    }
  }
  ZepInstall_ReleaseIf(piProps);
  ZepInstall_ReleaseIf(piInstall);
  return r;
}

// Drives the module's installer one state at a time: each run lets the override act, then either
// resumes the install and waits for the next signal or, once the install is finished, judges the
// result. Its data is the test, not a driver record.
void Zepjams_IInstall_SignatureStep(void* pData) {
  auto* pMe = static_cast<ZepInstallTest*>(pData);
  // The override runs before the state is examined, so it can act between two states, ahead of the
  // Resume that would leave the current one. It reports its own failure, and the entry is simply
  // ended here.
  if (pMe->pfnOverride && pMe->pfnOverride(pMe) != SUCCESS) {
    Zepjams_IInstall_EndEntry(pMe);
    return;
  }
  uint32_t nState = 0;
  IBasicJavaInstall_GetState(pMe->piInstall, &nState);
  if (nState != IBASICJAVAINSTALL_STATE_FINISHED) {
    // The step registers itself again before Resume, so that the completion of the next state
    // leads back here.
    Zepjams_IInstall_SetStep(pMe, Zepjams_IInstall_SignatureStep, pMe);
    IBasicJavaInstall_Resume(pMe->piInstall);
    return;
  }
  // A finished install that expects success must have run without an error: an installer call
  // that was refused also finishes the service, and a fresh installer's status reads 900.
  uint32_t nError = 0;
  IBasicJavaInstall_GetError(pMe->piInstall, &nError);
  int32_t nStatus = 0;
  // The installer's error matters only when 900 is expected. An entry that expects 909 is meant to
  // end in an error, so it goes straight to the status comparison even if nError is not zero.
  if (pMe->nExpectedStatus == kStatusOkCode && nError != 0) {
    ZEP_FAILED(pMe, "Install failed %d", static_cast<int>(nError));
  } else if (Zepjams_IInstall_GetMidpStatus(pMe, &nStatus) == SUCCESS) {
    if (nStatus == pMe->nExpectedStatus) {
      ZEP_SUCCESS(pMe, "%s", "");
    } else {
      ZEP_FAILED(pMe, "Expected error code %d but got %d", static_cast<int>(pMe->nExpectedStatus),
                 static_cast<int>(nStatus));
    }
  }
  // Reached after every verdict. GetMidpStatus reports its own failures, so the chain above needs
  // no further branch for them.
  Zepjams_IInstall_EndEntry(pMe);
}

// Reports a refused property by name and passes the result on, so the caller can stop at the first
// failure.
int SetTrustProperty(ZepInstallTest* pMe, jams_IProperty* piProps, const char* pszName,
                     const char* pszValue) {
  int r = jams_IProperty_Set(piProps, pszName, pszValue);
  if (r != SUCCESS) ZEP_FAILED(pMe, "Failed to set %s (%d)", pszName, r);
  return r;
}

// Override for an install whose signature would otherwise be rejected: it sets the trust
// properties itself once the JAD is verified, before SignatureStep resumes the install. It is
// called on every step and must therefore be harmless in the other states, where it returns
// SUCCESS without changing anything.
int Zepjams_IInstall_TrustOverride(ZepInstallTest* pMe) {
  uint32_t nError = 0;
  IBasicJavaInstall_GetError(pMe->piInstall, &nError);
  if (nError != 0) {
    ZEP_FAILED(pMe, "Install failed %d", static_cast<int>(nError));
    // The error itself is the result, which makes SignatureStep end the entry without resuming the
    // install.
    return static_cast<int>(nError);
  }
  uint32_t nState = 0;
  IBasicJavaInstall_GetState(pMe->piInstall, &nState);
  if (nState != IBASICJAVAINSTALL_STATE_JAD_VERIFIED) return SUCCESS;
  jams_IInstall* piInstall = nullptr;
  jams_IProperty* piProps = nullptr;
  int r = IBasicJavaInstall_QueryInterface(pMe->piInstall, jams_KIVIID_IInstall, &piInstall);
  if (r == SUCCESS && !piInstall) r = EFAILED;
  if (r != SUCCESS) {
    ZEP_FAILED(pMe, "Failed to QI for jams_KIVIID_IInstall");
  } else {
    r = jams_IInstall_QueryInterface(piInstall, jams_KIVIID_IProperty, &piProps);
    if (r == SUCCESS && !piProps) r = EFAILED;
    if (r != SUCCESS) {
      ZEP_FAILED(pMe, "Failed to QI for jams_KIVIID_IProperty");
    } else {
      r = SetTrustProperty(pMe, piProps, "cert_chain_index", "1");
      // The domain is set only after the chain index was accepted. Either failure is returned and
      // stops the install.
      if (r == SUCCESS) r = SetTrustProperty(pMe, piProps, "protection_domain", "manufacturer");
    }
  }
  ZepInstall_ReleaseIf(piProps);
  ZepInstall_ReleaseIf(piInstall);
  return r;
}

// Starts an install of the given pair on the module's own installer instead of a driver's.
// nExpected is the status the finished install must show, and pfnOverride may be null when nothing
// is to be changed on the way.
void Zepjams_IInstall_SignatureInstall(ZepExtObject* pObj, const char* pszTitle, const char* pszJad,
                                       const char* pszJar, int32_t nExpected,
                                       PFNZEPOVERRIDE pfnOverride) {
  ZepInstallTest* pMe = ZepInstall_Me(pObj);
  if (!pMe) return;
  Zepjams_IInstall_StartCase(pMe, pszTitle);
  // The signature entries share pMe->piInstall, so it is reset before the new paths are set, to
  // keep an earlier entry's install out of this one.
  IBasicJavaInstall_Reset(pMe->piInstall);
  // Cleared only by a successful start. Every other path therefore ends the entry here, while a
  // running install leaves that to SignatureStep.
  bool failed = true;
  if (IBasicJavaInstall_SetJad(pMe->piInstall, pszJad) != SUCCESS) {
    ZEP_FAILED(pMe, "Failed to set the JAD");
  } else if (IBasicJavaInstall_SetJar(pMe->piInstall, pszJar) != SUCCESS) {
    ZEP_FAILED(pMe, "Failed to set the JAR");
  } else {
    // Both fields are written before Start because SignatureStep reads them. They are set on every
    // install, so a null override also replaces the one left by an earlier entry.
    pMe->nExpectedStatus = nExpected;
    pMe->pfnOverride = pfnOverride;
    Zepjams_IInstall_SetStep(pMe, Zepjams_IInstall_SignatureStep, pMe);
    if (IBasicJavaInstall_Start(pMe->piInstall, pMe->piSignal) != SUCCESS) {
      Zepjams_IInstall_ClearStep(pMe);
      ZEP_FAILED(pMe, "Failed to start the install");
    } else {
      failed = false;
    }
  }
  if (failed) Zepjams_IInstall_EndEntry(pMe);
}

// One driver record per verification entry, for the module's whole run.
ZepInstallDriver gJad1, gJad2, gJad3, gJad4, gJad5, gJad7, gJad8, gJad88, gJad9;
// The records have static storage because a registered step keeps the address of its record after
// the entry has returned. VerifyJar7 to VerifyJar9 have none, as they run on the module's
// installer.
ZepInstallDriver gJar1, gJar2, gJar4, gJar5, gJar6;

constexpr const char* kOperatorJad = "fs:/~/zepjams_iinstall_operator_sig.jad";
constexpr const char* kOperatorJar = "fs:/~/zepjams_iinstall_operator_sig.jar";
// This pair serves two entries with opposite expectations: 909 when it is installed as it is, and
// 900 when TrustOverride steps in.
constexpr const char* kInvalidJad = "fs:/~/zepjams_iinstall_invalid_sig.jad";
constexpr const char* kInvalidJar = "fs:/~/zepjams_iinstall_invalid_sig.jar";

}  // namespace

// ---- The driver ----

void Zepjams_IInstall_DriverInit(ZepInstallTest* pMe, ZepInstallTest* pResume, ZepInstallDriver* d,
                                 const char* pszJad, const char* pszJar, int32_t nStage,
                                 PFNZEPDRIVERCHECK pfnCheck) {
  // The old pointers are overwritten, not released, so a record that was used before must have
  // gone through DriverRelease first.
  d->piAppControl = nullptr;
  d->piApp = nullptr;
  d->piProps = nullptr;
  d->piInstall = nullptr;
  IShell* sh = pMe->base.pIShell;
  // A failed creation is not reported here: the pointer is left null, and DriverCall and
  // ReadStatus turn a missing interface into EFAILED later.
  if (ISHELL_CreateInstance(sh, jams_KIVCLSID_AppControl, &d->piAppControl) != SUCCESS) {
    d->piAppControl = nullptr;
  }
  if (ISHELL_CreateInstance(sh, jams_KIVCLSID_Install, &d->piInstall) != SUCCESS) {
    d->piInstall = nullptr;
  }
  // The property interface is queried from this very installer, so the status read through it
  // belongs to the verification or creation run on piInstall.
  if (d->piInstall &&
      jams_IInstall_QueryInterface(d->piInstall, jams_KIVIID_IProperty, &d->piProps) != SUCCESS) {
    d->piProps = nullptr;
  }
  d->bFailed = 0;
  d->bTookOver = 0;
  d->pTest = pMe;
  d->pResume = pResume;
  // Bounded copies: a longer path is cut, and its verification then fails on the cut name.
  STRLCPY(d->szJad, pszJad ? pszJad : "", sizeof d->szJad);
  STRLCPY(d->szJar, pszJar ? pszJar : "", sizeof d->szJar);
  d->nStage = nStage;
  d->pfnCheck = pfnCheck;
  // Marks this record as the run's current driver. DriverRelease clears the mark only while it
  // still points to the same record.
  ZepInstall_Run(pMe).pRunningDriver = d;
}

// Starts the chain at the JAD or at the JAR, chosen by the text of pszName; any other name does
// nothing and sets no flag. A refused start sets bFailed but does not end the driver, so the
// caller has to test the flag afterwards, as CreateApp1 does.
void Zepjams_IInstall_DriverCall(ZepInstallDriver* d, const char* pszName) {
  ZepInstallTest* pMe = d->pTest;
  int r;
  if (STRCMP(pszName, "VerifyJad_Call") == 0) {
    Zepjams_IInstall_SetStep(pMe, JadCallBack, d);
    r = d->piInstall ? jams_IInstall_VerifyJad(d->piInstall, d->szJad, 0, 0, pMe->piSignal)
                     : EFAILED;
    if (r != SUCCESS) {
      Zepjams_IInstall_ClearStep(pMe);
      d->bFailed = 1;
      ZEP_FAILED(pMe, "jams_IInstall_VerifyJad did not start sucessfully.Return code is %d", r);
    }
  } else if (STRCMP(pszName, "VerifyJar_Call") == 0) {
    Zepjams_IInstall_SetStep(pMe, JarCallBack, d);
    r = d->piInstall ? jams_IInstall_VerifyJar(d->piInstall, d->szJar, pMe->piSignal) : EFAILED;
    if (r != SUCCESS) {
      Zepjams_IInstall_ClearStep(pMe);
      d->bFailed = 1;
      ZEP_FAILED(pMe, "jams_IInstall_VerifyJar did not start sucessfully.Return code is %d", r);
    }
  }
}

// Each interface holds a reference of its own, including piProps, which came from a query on
// piInstall, so each is released separately. The strings, flags and pTest are left as they were.
void Zepjams_IInstall_DriverRelease(ZepInstallDriver* d) {
  ZepInstall_ReleaseIf(d->piInstall);
  ZepInstall_ReleaseIf(d->piAppControl);
  ZepInstall_ReleaseIf(d->piApp);
  ZepInstall_ReleaseIf(d->piProps);
  // pTest is still null in a static record that was never initialised. The comparison keeps the
  // release of an older record from unmarking a driver that was started since.
  if (d->pTest && ZepInstall_Run(d->pTest).pRunningDriver == d) {
    ZepInstall_Run(d->pTest).pRunningDriver = nullptr;
  }
}

// pszStatus must have room for kZepValueSize bytes. It is cleared first, so it holds an empty
// string when there is no property interface.
int Zepjams_IInstall_ReadStatus(ZepInstallDriver* d, char* pszStatus) {
  MEMSET(pszStatus, 0, kZepValueSize);
  if (!d->piProps) return EFAILED;
  return jams_IProperty_Get(d->piProps, "midp_status_code", pszStatus, kZepValueSize, 0);
}

// Copies the JAR next to itself before the creation, which may take the original away. RestoreJar
// and RemoveDuplicate find the copy by building the same name from szJar, so that path must not
// change in between.
int Zepjams_IInstall_DuplicateJar(ZepInstallDriver* d) {
  char szDup[kZepPathSize];
  if (!DupPath(d, szDup)) return EFAILED;
  IFileMgr* piFileMgr = nullptr;
  if (ISHELL_CreateInstance(d->pTest->base.pIShell, KIVCLSID_FILEMGR, &piFileMgr) != SUCCESS) {
    return EFAILED;
  }
  IFile* piFrom = IFILEMGR_OpenFile(piFileMgr, d->szJar, _OFM_READ);
  if (!piFrom) {
    // The last error is read from the file manager, so it is logged before the manager is
    // released.
    ZEP_DBG("DuplicateJar: %s cannot be opened (%d)", d->szJar, IFILEMGR_GetLastError(piFileMgr));
    ZepInstall_ReleaseIf(piFileMgr);
    return EFAILED;
  }
  IFile* piTo = IFILEMGR_OpenFile(piFileMgr, szDup, _OFM_CREATE);
  if (piTo) {
    // Copying byte by byte needs no buffer sized to the JAR. The loop stops when a read returns
    // zero at the end of the file, or a negative value.
    char c = 0;
    while (IFILE_Read(piFrom, &c, 1) > 0) IFILE_Write(piTo, &c, 1);
  }
  ZepInstall_ReleaseIf(piFrom);
  ZepInstall_ReleaseIf(piTo);
  ZepInstall_ReleaseIf(piFileMgr);
  return SUCCESS;
}

// Cleans up after a creation that failed or did not start. If the name does not fit, DuplicateJar
// could not have made a copy either, so there is nothing to do.
void Zepjams_IInstall_RemoveDuplicate(ZepInstallDriver* d) {
  char szDup[kZepPathSize];
  if (!DupPath(d, szDup)) return;
  IFileMgr* piFileMgr = nullptr;
  if (ISHELL_CreateInstance(d->pTest->base.pIShell, KIVCLSID_FILEMGR, &piFileMgr) != SUCCESS) {
    return;
  }
  // A creation that failed after the installer took the JAR leaves the duplicate as the only
  // copy: it goes back to the JAR's path, so that later entries can still install the fixture.
  if (IFILEMGR_Test(piFileMgr, d->szJar) == SUCCESS) {
    IFILEMGR_Remove(piFileMgr, szDup);
  } else {
    IFILEMGR_Rename(piFileMgr, szDup, d->szJar);
  }
  ZepInstall_ReleaseIf(piFileMgr);
}

// Gives the step a name outside the unnamed namespace, so that code elsewhere can register it.
void Zepjams_IInstall_CreateAppCallBack(void* pData) { CreateAppCallBack(pData); }

// Puts the JAR back after a successful creation. Unlike RemoveDuplicate it does not test whether
// the original still exists, but goes straight to renaming the copy.
void Zepjams_IInstall_RestoreJar(ZepInstallDriver* d) {
  char szDup[kZepPathSize];
  if (!DupPath(d, szDup)) return;
  IFileMgr* piFileMgr = nullptr;
  // Without a file manager there is nothing to rename with.
  if (ISHELL_CreateInstance(d->pTest->base.pIShell, KIVCLSID_FILEMGR, &piFileMgr) != SUCCESS) {
    return;
  }
  IFILEMGR_Rename(piFileMgr, szDup, d->szJar);
  ZepInstall_ReleaseIf(piFileMgr);
}

namespace {

ZepInstallDriver gCreateApp1;

void CreateApp1Check(ZepInstallDriver* d) {
  ZepInstallTest* pMe = d->pTest;
  if (d->bFailed) {
    ZEP_FAILED(pMe, "jams_IInstall_CreateApp  failed ");
  } else {
    ZEP_SUCCESS(pMe, "jams_IInstall_CreateApp  succeeded ");
  }
  // Done before the driver is ended, so that the fixture is back at its path when the entry
  // closes.
  Zepjams_IInstall_RestoreJar(d);
  // Not a verdict, which was reported above: the flag tells CreateAppCallBack to end the driver
  // and with it the entry.
  d->bFailed = 1;
}

}  // namespace

// Runs the whole chain: the JAD is verified, JadCallBack starts the JAR, JarCallBack duplicates it
// and starts the creation, and CreateAppCallBack calls CreateApp1Check on status 900.
void Zepjams_IInstall_CreateApp1(ZepExtObject* pObj) {
  ZepInstallTest* pMe = ZepInstall_Me(pObj);
  if (!pMe) return;
  Zepjams_IInstall_StartCase(pMe, "jams_IInstall_CreateApp - Success");
  ZepInstallDriver* d = &gCreateApp1;
  Zepjams_IInstall_DriverInit(pMe, pMe, d, "fs:/~/CreateApp1.jad", "fs:/~/CreateApp1.jar",
                              kStageAppCreated, CreateApp1Check);
  Zepjams_IInstall_DriverCall(d, "VerifyJad_Call");
  // True only when the JAD verification could not be started. Otherwise the callbacks own the
  // driver and end it.
  if (d->bFailed) EndDriver(d);
}

// ---- Entries ----

void Zepjams_IInstall_VerifyJad1(ZepExtObject* pObj) {
  VerificationEntry(pObj, &gJad1, "jams_IInstall_VerifyJad - Success", "fs:/~/MyIInstallMidlet.jad",
                    "fs:/~/MyIInstallMidlet.jar", First::kJad, Zepjams_IInstall_VerifyJadResult);
}
void Zepjams_IInstall_VerifyJad2(ZepExtObject* pObj) {
  VerificationEntry(pObj, &gJad2, " jams_IInstall_VerifyJad - Invalid syntax failure",
                    "fs:/~/RealSwitch.jad", "fs:/~/RealSwitch.jar", First::kJad,
                    Zepjams_IInstall_VerifyJadResult);
}
void Zepjams_IInstall_VerifyJad3(ZepExtObject* pObj) {
  VerificationEntry(pObj, &gJad3, "jams_IInstall_VerifyJad - Missing mandatory property failure",
                    "fs:/~/VerifyJadCase3.jad", "fs:/~/VerifyJadCase3.jar", First::kJad,
                    Zepjams_IInstall_VerifyJadResult);
}
void Zepjams_IInstall_VerifyJad4(ZepExtObject* pObj) {
  VerificationEntry(pObj, &gJad4, " jams_IInstall_VerifyJad - Insufficient memory failure",
                    "fs:/~/VerifyJadCase4.jad", "fs:/~/VerifyJadCase4.jar", First::kJad,
                    Zepjams_IInstall_VerifyJadResult);
}
void Zepjams_IInstall_VerifyJad5(ZepExtObject* pObj) {
  VerificationEntry(pObj, &gJad5, " jams_IInstall_VerifyJad - Known certificate chain.",
                    "fs:/~/VerifyJadCase5.jad", "fs:/~/VerifyJadCase5.jar", First::kJad,
                    Zepjams_IInstall_VerifyJadResult);
}
void Zepjams_IInstall_VerifyJad6(ZepExtObject* pObj) {
  ZepInstallTest* pMe = ZepInstall_Me(pObj);
  if (!pMe) return;
  Zepjams_IInstall_StartCase(
      pMe, "jams_IInstall_QueryInterface(jams_IID_IProperty) - Set custom_content_dir");
  ZEP_FAILED(pMe, "original JAMS leaking memory");
  // No verification is started and no driver is used, so no later step would end the entry.
  Zepjams_IInstall_EndEntry(pMe);
}
void Zepjams_IInstall_VerifyJad7(ZepExtObject* pObj) {
  VerificationEntry(pObj, &gJad7,
                    "jams_IApp_QueryInterface(jams_KIVIID_IProperty) - Verify JAD- Mandatory "
                    "permission not allowed failure",
                    "fs:/~/VerifyJadCase7.jad", "fs:/~/VerifyJadCase7.jar", First::kJad,
                    Zepjams_IInstall_VerifyJadResult);
}
void Zepjams_IInstall_VerifyJad8(ZepExtObject* pObj) {
  VerificationEntry(
      pObj, &gJad8,
      "jams_IApp_QueryInterface(jams_KIVIID_IProperty) - Verify JAD- Mandatory permission allowed",
      "fs:/~/VerifyJadCase8.jad", "fs:/~/VerifyJadCase8.jar", First::kJad,
      Zepjams_IInstall_VerifyJadResult);
}
void Zepjams_IInstall_VerifyJad88(ZepExtObject* pObj) {
  VerificationEntry(pObj, &gJad88,
                    "jams_IApp_QueryInterface(jams_KIVIID_IProperty) - Verify JAD- Static push",
                    "fs:/~/VerifyJadCase88.jad", "fs:/~/VerifyJadCase88.jar", First::kJad,
                    Zepjams_IInstall_VerifyJadResult);
}
void Zepjams_IInstall_VerifyJad9(ZepExtObject* pObj) {
  VerificationEntry(
      pObj, &gJad9,
      "jams_IApp_QueryInterface(jams_KIVIID_IProperty) - Verify JAD- Static push failure",
      "fs:/~/VerifyJadCase9.jad", "fs:/~/VerifyJadCase9.jar", First::kJad,
      Zepjams_IInstall_VerifyJadResult);
}
// Begins with the JAD although the JAR is under test: VerifyJarAfterJad starts the JAR
// verification once the JAD has returned 900.
void Zepjams_IInstall_VerifyJar1(ZepExtObject* pObj) {
  VerificationEntry(pObj, &gJar1, "jams_IApp_QueryInterface(jams_KIVIID_IProperty) - Success",
                    "fs:/~/MyIInstallMidlet.jad", "fs:/~/MyIInstallMidlet.jar", First::kJad,
                    Zepjams_IInstall_VerifyJarAfterJad);
}
void Zepjams_IInstall_VerifyJar2(ZepExtObject* pObj) {
  VerificationEntry(pObj, &gJar2,
                    "jams_IApp_QueryInterface(jams_KIVIID_IProperty) - Size mismatch failure",
                    "fs:/~/VerifyJarCase2.jad", "fs:/~/VerifyJarCase2.jar", First::kJad,
                    Zepjams_IInstall_VerifyJarAfterJad);
}
void Zepjams_IInstall_VerifyJar4(ZepExtObject* pObj) {
  VerificationEntry(
      pObj, &gJar4,
      "jams_IApp_QueryInterface(jams_KIVIID_IProperty) - Mandatory attributes mismatch failure",
      "fs:/~/VerifyJarCase4.jad", "fs:/~/VerifyJarCase4.jar", First::kJad,
      Zepjams_IInstall_VerifyJarAfterJad);
}
// Starts directly with the JAR on a fresh installer. The JAD path is stored in the record, but no
// JAD verification runs before the JAR's.
void Zepjams_IInstall_VerifyJar5(ZepExtObject* pObj) {
  VerificationEntry(pObj, &gJar5,
                    "jams_IApp_QueryInterface(jams_KIVIID_IProperty) -  Profile failure",
                    "fs:/~/VerifyJarCase5.jad", "fs:/~/VerifyJarCase5.jar", First::kJar,
                    Zepjams_IInstall_VerifyJarResult);
}
void Zepjams_IInstall_VerifyJar6(ZepExtObject* pObj) {
  VerificationEntry(pObj, &gJar6,
                    "jams_IApp_QueryInterface(jams_KIVIID_IProperty) - Configuration failure",
                    "fs:/~/VerifyJarCase6.jad", "fs:/~/VerifyJarCase6.jar", First::kJar,
                    Zepjams_IInstall_VerifyJarResult);
}
void Zepjams_IInstall_VerifyJar7(ZepExtObject* pObj) {
  Zepjams_IInstall_SignatureInstall(pObj,
                                    "jams_IInstall_QueryInterface(jams_IID_IProperty) - Signature",
                                    kOperatorJad, kOperatorJar, 900, nullptr);
}
// Expects the install to end with status 909, so an error from the installer is not itself a
// failure. Finishing with 900 would fail the entry.
void Zepjams_IInstall_VerifyJar8(ZepExtObject* pObj) {
  Zepjams_IInstall_SignatureInstall(
      pObj, "jams_IInstall_QueryInterface(jams_IID_IProperty) - Signature failure", kInvalidJad,
      kInvalidJar, 909, nullptr);
}
// Installs the same pair as VerifyJar8 but expects 900, because TrustOverride sets the chain index
// and the protection domain after the JAD is verified.
void Zepjams_IInstall_VerifyJar9(ZepExtObject* pObj) {
  Zepjams_IInstall_SignatureInstall(
      pObj, "jams_IInstall_QueryInterface(jams_IID_IProperty) - Signature override", kInvalidJad,
      kInvalidJar, 900, Zepjams_IInstall_TrustOverride);
}
