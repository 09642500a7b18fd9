// IBasicJavaInstall: drives one JAD and/or JAR install through the platform installer in up to
// three asynchronous stages (verify the JAD, verify the JAR, create the application), stops
// after each verified stage until its client resumes it, and copies the JAR the installer kept
// back to the client's path after a successful creation. Also the module's class factory.
#include "BasicJavaInstall.h"

#include "KivFile.h"
#include "KivHelper.h"
#include "KivJam.h"
#include "KivShell.h"

namespace {

constexpr const char* kSrc = "src/BasicJavaInstall";
constexpr int kTextSize = 128;
// The JAR is copied through a stack buffer of this size: a 300-byte JAR takes reads of 128, 128
// and 44 bytes, and a further read that returns 0 ends the loop.
constexpr int kCopyChunk = 128;

// One comma expression, so it can stand wherever a single statement is expected. __LINE__ expands
// at the place of use, so the header carries the number of the logging line.
#define BJI_DBG(...) \
  (KIV_HELPER()->DbgPrintfHeader(4, kSrc, __LINE__), KIV_HELPER()->DbgPrintf(__VA_ARGS__))

// pvt has to stay the first field: clients hold this address as an IBasicJavaInstall and Me casts
// it straight back. The object owns both path strings and a reference on each non-null interface
// pointer. No constructor runs on it, so its fields must remain plain data that is valid when
// zeroed.
struct BasicJavaInstall {
  const IBasicJavaInstallVtbl* pvt;
  uint32_t nRefs;
  IShell* pIShell;
  char* pszJad;
  char* pszJar;
  uint32_t nState;
  // Code of the last completed or refused stage, 0 for success. Neither Start nor Reset clears it,
  // so an old code stays readable until the next stage reports.
  uint32_t nError;
  ISignal* piCallerSignal;
  jams_IInstall* piInstall;
  jams_IProperty* piInstallProps;
  jams_IApp* piApp;
  ISignal* piSignal;
  ISignalCtl* piSignalCtl;
  IFileMgr* piFileMgr;
};

BasicJavaInstall* Me(IBasicJavaInstall* po) { return reinterpret_cast<BasicJavaInstall*>(po); }

template <class T>
void ReleaseIf(T*& p) {
  if (p) {
    p->pvt->Release(p);
    p = nullptr;
  }
}

// Shared by Reset and the final Release. Pointers are nulled as they go, so a Release after a
// Reset frees nothing twice; nState, nError and nRefs are left as they were.
void BasicJavaInstall_FreeMembers(BasicJavaInstall* pMe) {
  ReleaseIf(pMe->pIShell);
  if (pMe->pszJad) {
    FREE(pMe->pszJad);
    pMe->pszJad = nullptr;
  }
  if (pMe->pszJar) {
    FREE(pMe->pszJar);
    pMe->pszJar = nullptr;
  }
  ReleaseIf(pMe->piCallerSignal);
  ReleaseIf(pMe->piInstall);
  ReleaseIf(pMe->piInstallProps);
  ReleaseIf(pMe->piApp);
  ReleaseIf(pMe->piSignal);
  if (pMe->piSignalCtl) {
    // The signal's callback carries a bare pointer to this object, so it is detached before the
    // control is released and the object possibly freed.
    ISIGNALCTL_Detach(pMe->piSignalCtl);
    ReleaseIf(pMe->piSignalCtl);
  }
  ReleaseIf(pMe->piFileMgr);
}

// Failures here are only logged. The application already exists by now, so nError stays 0 and the
// install still ends as a success.
void BasicJavaInstall_CopyJarBack(BasicJavaInstall* pMe) {
  if (!pMe->piFileMgr &&
      ISHELL_CreateInstance(pMe->pIShell, KIVCLSID_FILEMGR, &pMe->piFileMgr) != SUCCESS) {
    pMe->piFileMgr = nullptr;
    BJI_DBG("ERROR: Failed to create KIVCLSID_FILEMGR");
    return;
  }
  jams_IProperty* piProps = nullptr;
  // piApp is filled by the creation stage; its properties tell where the installer keeps its own
  // JAR.
  if (!pMe->piApp ||
      jams_IApp_QueryInterface(pMe->piApp, jams_KIVIID_IProperty, &piProps) != SUCCESS ||
      !piProps) {
    BJI_DBG("ERROR: Failed to get newly install app's jams_IProperty instance");
    return;
  }
  char szJar[kTextSize];
  MEMSET(szJar, 0, sizeof szJar);
  IFile* piFrom = nullptr;
  IFile* piTo = nullptr;
  if (jams_IProperty_Get(piProps, "jar_filename", szJar, sizeof szJar, 0) != SUCCESS) {
    BJI_DBG("ERROR: Failed to get jar_filename so the JAR file can't be copied");
  } else {
    piFrom = IFILEMGR_OpenFile(pMe->piFileMgr, szJar, _OFM_READ);
    // The target is created only when there is something to copy: an empty file at the
    // client's path would pass for its JAR.
    piTo = piFrom && pMe->pszJar ? IFILEMGR_OpenFile(pMe->piFileMgr, pMe->pszJar, _OFM_CREATE)
                                 : nullptr;
    if (!piFrom || !piTo) {
      BJI_DBG("ERROR: Failed to open JAR or create new JAR");
    } else {
      char buf[kCopyChunk];
      for (;;) {
        int32_t n = IFILE_Read(piFrom, buf, sizeof buf);
        if (n <= 0) break;
        int32_t w = static_cast<int32_t>(IFILE_Write(piTo, buf, static_cast<uint32_t>(n)));
        if (w != n) {
          // A short write would leave a truncated JAR that looks complete: stop and say so.
          BJI_DBG("ERROR: Failed to write the JAR copy (%d of %d bytes)", w, n);
          break;
        }
      }
    }
  }
  ReleaseIf(piFrom);
  ReleaseIf(piTo);
  ReleaseIf(piProps);
}

// Launches the stage named by nState and returns without waiting; the outcome arrives later in
// BasicJavaInstall_OnSignal. Callers set nState first. In the idle, verified and finished states
// it only logs: no call is made, no signal is raised and nError keeps its value.
void BasicJavaInstall_Step(BasicJavaInstall* pMe) {
  int r = SUCCESS;
  const char* pszCall = nullptr;
  const char* pszPath = nullptr;
  switch (pMe->nState) {
    case IBASICJAVAINSTALL_STATE_VERIFY_JAD:
      r = jams_IInstall_VerifyJad(pMe->piInstall, pMe->pszJad, 0, 0, pMe->piSignal);
      pszCall = "jams_IInstall_VerifyJad";
      pszPath = pMe->pszJad;
      break;
    case IBASICJAVAINSTALL_STATE_VERIFY_JAR:
      r = jams_IInstall_VerifyJar(pMe->piInstall, pMe->pszJar, pMe->piSignal);
      pszCall = "jams_IInstall_VerifyJar";
      pszPath = pMe->pszJar;
      break;
    case IBASICJAVAINSTALL_STATE_CREATE_APP:
      // The new application is stored through this address, where the copy-back and QueryInterface
      // later look for it.
      r = jams_IInstall_CreateApp(pMe->piInstall, &pMe->piApp, pMe->piSignal);
      pszCall = "jams_IInstall_CreateApp";
      pszPath = pMe->pszJar;
      break;
    case IBASICJAVAINSTALL_STATE_IDLE:
      BJI_DBG("ERROR: Must call IBasicJavaInstall_Start");
      return;
    case IBASICJAVAINSTALL_STATE_JAD_VERIFIED:
    case IBASICJAVAINSTALL_STATE_JAR_VERIFIED:
      BJI_DBG("ERROR: Must call IBasicJavaInstall_Resume");
      return;
    case IBASICJAVAINSTALL_STATE_FINISHED:
      BJI_DBG("ERROR: State if IBASICJAVAINSTALL_STATE_FINISHED");
      return;
    default:
      BJI_DBG("ERROR: Unknown state");
      return;
  }
  // A refused call is treated as bringing no completion, so the install is closed here and the
  // client told at once. For example, VerifyJad returning 257 gives nError 257 and the finished
  // state before Start returns. State and error are written before the signal, since the client
  // reads them in answer to it.
  if (r != SUCCESS) {
    pMe->nError = static_cast<uint32_t>(r);
    BJI_DBG("ERROR: %s returned %d (%s)", pszCall, r, pszPath ? pszPath : "(null)");
    pMe->nState = IBASICJAVAINSTALL_STATE_FINISHED;
    if (pMe->piCallerSignal) ISIGNAL_Set(pMe->piCallerSignal);
  }
}

// Completion of whichever stage was launched last. The signal itself says nothing about success,
// so the result is read from the installer's extended_error property, and nState tells which stage
// has just ended.
void BasicJavaInstall_OnSignal(void* pData) {
  auto* pMe = static_cast<BasicJavaInstall*>(pData);
  char szError[kTextSize];
  MEMSET(szError, 0, sizeof szError);
  int r = pMe->piInstallProps ? jams_IProperty_Get(pMe->piInstallProps, "extended_error", szError,
                                                   sizeof szError, 0)
                              : EFAILED;
  if (r != SUCCESS) {
    // Nothing usable was read: the install cannot be judged a success.
    pMe->nError = static_cast<uint32_t>(r);
    pMe->nState = IBASICJAVAINSTALL_STATE_FINISHED;
    BJI_DBG("ERROR: Failed to read extended_error (%d)", r);
  } else {
    // The property is text: "910" becomes nError 910 and ends the install, while 0 lets it move to
    // the next state.
    pMe->nError = static_cast<uint32_t>(ATOI(szError));
    if (pMe->nError != 0) {
      pMe->nState = IBASICJAVAINSTALL_STATE_FINISHED;
      BJI_DBG("ERROR: Install failed (%s)", pMe->pszJar ? pMe->pszJar : "(null)");
    } else {
      // The copy is made before the state turns to finished and before the client is signalled, so
      // a client that hears of the end finds its JAR already in place.
      if (pMe->nState == IBASICJAVAINSTALL_STATE_CREATE_APP) BasicJavaInstall_CopyJarBack(pMe);
      switch (pMe->nState) {
        case IBASICJAVAINSTALL_STATE_VERIFY_JAD:
          pMe->nState = IBASICJAVAINSTALL_STATE_JAD_VERIFIED;
          break;
        case IBASICJAVAINSTALL_STATE_VERIFY_JAR:
          pMe->nState = IBASICJAVAINSTALL_STATE_JAR_VERIFIED;
          break;
        case IBASICJAVAINSTALL_STATE_CREATE_APP:
          pMe->nState = IBASICJAVAINSTALL_STATE_FINISHED;
          break;
        default:
          BJI_DBG("ERROR: Unexpected state finished (%d)", static_cast<int>(pMe->nState));
          break;
      }
    }
  }
  // The same signal serves all stages, so it is enabled again before the client is told: the
  // client answers with Resume, which launches the next stage on it.
  if (pMe->piSignalCtl) ISIGNALCTL_Enable(pMe->piSignalCtl);
  if (pMe->piCallerSignal) ISIGNAL_Set(pMe->piCallerSignal);
}

// Gets two interfaces of one installer object: piInstall launches the stages and piInstallProps
// reads their results. Success with a null pointer is turned into EFAILED, so SUCCESS from here
// means both can be used.
int BasicJavaInstall_CreateInstaller(BasicJavaInstall* pMe) {
  int r = ISHELL_CreateInstance(pMe->pIShell, jams_KIVCLSID_Install, &pMe->piInstall);
  if (r != SUCCESS || !pMe->piInstall) {
    pMe->piInstall = nullptr;
    BJI_DBG("ERROR: Failed to create jams_KIVCLSID_Install");
    return r != SUCCESS ? r : EFAILED;
  }
  r = jams_IInstall_QueryInterface(pMe->piInstall, jams_KIVIID_IProperty, &pMe->piInstallProps);
  if (r != SUCCESS || !pMe->piInstallProps) {
    pMe->piInstallProps = nullptr;
    BJI_DBG("ERROR: Failed to query jams_KIVIID_IProperty");
    return r != SUCCESS ? r : EFAILED;
  }
  return SUCCESS;
}

int BasicJavaInstall_CreateSignal(BasicJavaInstall* pMe) {
  ISignalCBFactory* piFactory = nullptr;
  int r = ISHELL_CreateInstance(pMe->pIShell, KIVCLSID_SIGNALCBFACTORY, &piFactory);
  if (r != SUCCESS || !piFactory) {
    BJI_DBG("ERROR: Failed to create ISignalCBFactory");
    return r != SUCCESS ? r : EFAILED;
  }
  // pMe is passed without taking a reference, so the signal does not keep the object alive;
  // teardown has to detach it.
  r = ISIGNALCBFACTORY_CreateSignal(piFactory, BasicJavaInstall_OnSignal, pMe, &pMe->piSignal,
                                    &pMe->piSignalCtl);
  if (r != SUCCESS) {
    pMe->piSignal = nullptr;
    pMe->piSignalCtl = nullptr;
    BJI_DBG("ERROR: Failed to create signal");
  }
  // The factory is needed just for the creation; the signal and its control are used long after it
  // is released.
  ISIGNALCBFACTORY_Release(piFactory);
  return r;
}

uint32_t IBasicJavaInstall_AddRefImpl(IBasicJavaInstall* po) { return ++Me(po)->nRefs; }

uint32_t IBasicJavaInstall_ReleaseImpl(IBasicJavaInstall* po) {
  BasicJavaInstall* pMe = Me(po);
  if (--pMe->nRefs) return pMe->nRefs;
  BasicJavaInstall_FreeMembers(pMe);
  FREE(pMe);
  return 0;
}

// A non-null result carries a reference the caller must release. The installer and the application
// are answered with SUCCESS even while they do not exist yet, so callers must test the pointer and
// not just the return code.
int IBasicJavaInstall_QueryInterfaceImpl(IBasicJavaInstall* po, KivClsId id, void** ppo) {
  BasicJavaInstall* pMe = Me(po);
  if (!ppo) return EBADPARM;
  *ppo = nullptr;
  switch (id) {
    case KIVIID_IQI:
    case KIVCLSID_BASICJAVAINSTALL:
      *ppo = po;
      IBasicJavaInstall_AddRefImpl(po);
      return SUCCESS;
    case jams_KIVIID_IInstall:
      if (pMe->piInstall) {
        jams_IInstall_AddRef(pMe->piInstall);
        *ppo = pMe->piInstall;
      }
      return SUCCESS;
    case jams_KIVIID_IApp:
      if (pMe->piApp) {
        jams_IApp_AddRef(pMe->piApp);
        *ppo = pMe->piApp;
      }
      return SUCCESS;
    default:
      return ECLASSNOTSUPPORT;
  }
}

// The copy is made before the old path is freed, so a failed call keeps the earlier path, and
// passing the stored string itself would also work. A null path is answered with ENOMEMORY.
int SetPath(char** ppsz, const char* pszPath) {
  char* copy = pszPath ? STRDUP(pszPath) : nullptr;
  if (!copy) return ENOMEMORY;
  MARKALLOC(copy, kSrc, __LINE__);
  if (*ppsz) FREE(*ppsz);
  *ppsz = copy;
  return SUCCESS;
}

int IBasicJavaInstall_SetJadImpl(IBasicJavaInstall* po, const char* pszJad) {
  return SetPath(&Me(po)->pszJad, pszJad);
}
int IBasicJavaInstall_SetJarImpl(IBasicJavaInstall* po, const char* pszJar) {
  return SetPath(&Me(po)->pszJar, pszJar);
}

// Checks run in the order paths, signal, running install, and a refusal by any of them leaves
// nState alone. A finished install still holds its installer, so it too answers EBADSTATE until
// Reset. SUCCESS does not mean the first stage was accepted: a refused stage shows in the state,
// the error and the signal.
int IBasicJavaInstall_StartImpl(IBasicJavaInstall* po, ISignal* piSignal) {
  BasicJavaInstall* pMe = Me(po);
  if (!pMe->pszJad && !pMe->pszJar) return EFAILED;
  // Every completion raises the caller's signal: an install nobody can hear of is refused.
  if (!piSignal) return EBADPARM;
  // A second Start over a running install would lose its installer and signal.
  if (pMe->piInstall || pMe->piSignal) return EBADSTATE;
  pMe->nState =
      pMe->pszJad ? IBASICJAVAINSTALL_STATE_VERIFY_JAD : IBASICJAVAINSTALL_STATE_VERIFY_JAR;
  int r = BasicJavaInstall_CreateInstaller(pMe);
  if (r != SUCCESS) return r;
  r = BasicJavaInstall_CreateSignal(pMe);
  if (r != SUCCESS) return r;
  // The reference is taken after both creations have succeeded, and before the step, which may
  // already raise this signal.
  ISIGNAL_AddRef(piSignal);
  pMe->piCallerSignal = piSignal;
  BasicJavaInstall_Step(pMe);
  return SUCCESS;
}

// Moves past a verified stage: 2 (JAD verified) becomes 3 and the JAR is checked, 4 (JAR verified)
// becomes 5 and the application is created. Idle and finished installs are refused with EFAILED.
int IBasicJavaInstall_ResumeImpl(IBasicJavaInstall* po) {
  BasicJavaInstall* pMe = Me(po);
  if (pMe->nState == IBASICJAVAINSTALL_STATE_IDLE ||
      pMe->nState == IBASICJAVAINSTALL_STATE_FINISHED) {
    BJI_DBG("ERROR: Can't resume an install that is not started or is finished");
    return EFAILED;
  }
  if (pMe->nState == IBASICJAVAINSTALL_STATE_JAD_VERIFIED) {
    pMe->nState = IBASICJAVAINSTALL_STATE_VERIFY_JAR;
  } else if (pMe->nState == IBASICJAVAINSTALL_STATE_JAR_VERIFIED) {
    pMe->nState = IBASICJAVAINSTALL_STATE_CREATE_APP;
  } else {
    BJI_DBG("ERROR: Unexpected state %d", static_cast<int>(pMe->nState));
  }
  BasicJavaInstall_Step(pMe);
  return SUCCESS;
}

int IBasicJavaInstall_GetStateImpl(IBasicJavaInstall* po, uint32_t* pnState) {
  if (pnState) *pnState = Me(po)->nState;
  return SUCCESS;
}
int IBasicJavaInstall_GetErrorImpl(IBasicJavaInstall* po, uint32_t* pnError) {
  if (pnError) *pnError = Me(po)->nError;
  return SUCCESS;
}

// Drops paths, installer and signals so that Start accepts a new install. The old state and error
// remain visible: state until the next Start, error until a stage reports.
int IBasicJavaInstall_ResetImpl(IBasicJavaInstall* po) {
  BasicJavaInstall* pMe = Me(po);
  IShell* piShell = pMe->pIShell;
  // FreeMembers also releases the shell. This extra reference keeps it alive through that and then
  // becomes the member's own.
  if (piShell) ISHELL_AddRef(piShell);
  BasicJavaInstall_FreeMembers(pMe);
  pMe->pIShell = piShell;
  return SUCCESS;
}

// Entries are matched by position, so their order must follow the interface's declaration.
constexpr IBasicJavaInstallVtbl kVtbl = {
    IBasicJavaInstall_AddRefImpl,         IBasicJavaInstall_ReleaseImpl,
    IBasicJavaInstall_QueryInterfaceImpl, IBasicJavaInstall_SetJadImpl,
    IBasicJavaInstall_SetJarImpl,         IBasicJavaInstall_StartImpl,
    IBasicJavaInstall_ResumeImpl,         IBasicJavaInstall_GetStateImpl,
    IBasicJavaInstall_GetErrorImpl,       IBasicJavaInstall_ResetImpl};

void BasicJavaInstall_Init(BasicJavaInstall* pMe, IShell* piShell) {
  pMe->pvt = &kVtbl;
  // This first reference belongs to whoever asked for the object.
  pMe->nRefs = 1;
  pMe->nState = IBASICJAVAINSTALL_STATE_IDLE;
  pMe->pIShell = piShell;
  ISHELL_AddRef(piShell);
}

}  // namespace

int BasicJavaInstall_New(IShell* piShell, void** ppo) {
  auto* pMe = static_cast<BasicJavaInstall*>(MALLOC(sizeof(BasicJavaInstall)));
  if (!pMe) {
    BJI_DBG("Out of memory");
    return ENOMEMORY;
  }
  MARKALLOC(pMe, kSrc, __LINE__);
  // Zeroing makes all the pointers null, which teardown and the checks in Start rely on.
  MEMSET(pMe, 0, sizeof *pMe);
  BasicJavaInstall_Init(pMe, piShell);
  *ppo = pMe;
  return SUCCESS;
}

// The output is nulled before the class is chosen, so the New functions may fail without touching
// it and the caller still sees null.
extern "C" int BasicJavaInstall_CreateInstance(KivClsId cls, IShell* piShell, IModule*,
                                               void** ppo) {
  if (!ppo) return EBADPARM;
  *ppo = nullptr;
  if (cls == KIVCLSID_BASICJAVAINSTALL) return BasicJavaInstall_New(piShell, ppo);
  if (cls == KIVCLSID_MULTIPLEJAVAINSTALL) return MultipleJavaInstall_New(piShell, ppo);
  return EFAILED;
}

// The module glue hands every class request to the module's factory.
extern "C" int ZepAppFrame_CreateInstance(KivClsId cls, IShell* piShell, IModule* piModule,
                                          void** ppo) {
  return BasicJavaInstall_CreateInstance(cls, piShell, piModule, ppo);
}
