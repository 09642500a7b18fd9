// IMultipleJavaInstall: installs up to 64 midlets one after another through one
// IBasicJavaInstall, skipping those the application manager already knows by vendor and name,
// then raises the client's signal; the client reads the first error met.
#include "BasicJavaInstall.h"
#include "KivHelper.h"
#include "KivJam.h"

namespace {

constexpr const char* kSrc = "src/MultipleJavaInstall";
constexpr int kMaxApps = 64;
// Also the pause after an entry whose Start is refused. Going on by timer instead of a direct call
// keeps a long row of skips from nesting inside one another.
constexpr int32_t kSkipMs = 50;

#define MJI_DBG(...) \
  (KIV_HELPER()->DbgPrintfHeader(4, kSrc, __LINE__), KIV_HELPER()->DbgPrintf(__VA_ARGS__))

// Owned copies of the client's texts; a text the client left out stays null.
struct MjiEntry {
  char* pszJad;
  char* pszJar;
  char* pszVendor;
  char* pszName;
};

// pvt must stay first, since Me casts the interface pointer to this type. Entries below nNext have
// been taken in the current run, those from nNext up to nCount are waiting, and slots from nCount
// on hold no text. nFirstError is 0 while nothing has failed.
struct MultipleJavaInstall {
  const IMultipleJavaInstallVtbl* pvt;
  uint32_t nRefs;
  IShell* pIShell;
  ISignal* piCallerSignal;
  ISignal* piSignal;
  ISignalCtl* piSignalCtl;
  jams_IAppControl* piAppControl;
  IBasicJavaInstall* piInstall;
  uint32_t nFirstError;
  MjiEntry entries[kMaxApps];
  int32_t nNext;
  int32_t nCount;
};

MultipleJavaInstall* Me(IMultipleJavaInstall* po) {
  return reinterpret_cast<MultipleJavaInstall*>(po);
}

template <class T>
void ReleaseIf(T*& p) {
  if (p) {
    p->pvt->Release(p);
    p = nullptr;
  }
}

void FreeText(char*& p) {
  if (p) {
    FREE(p);
    p = nullptr;
  }
}

void ReleaseSignals(MultipleJavaInstall* pMe) {
  ReleaseIf(pMe->piCallerSignal);
  ReleaseIf(pMe->piSignal);
  if (pMe->piSignalCtl) {
    ISIGNALCTL_Detach(pMe->piSignalCtl);
    ReleaseIf(pMe->piSignalCtl);
  }
}

void MultipleJavaInstall_Next(MultipleJavaInstall* pMe);

void MultipleJavaInstall_OnTimer(void* pData) {
  MultipleJavaInstall_Next(static_cast<MultipleJavaInstall*>(pData));
}

// Takes one entry per call and makes sure something will call again: the timer after a skip or a
// refused Start, otherwise the install's signal through MultipleJavaInstall_OnSignal. A path that
// arranges neither would stop the batch without a word to the client.
void MultipleJavaInstall_Next(MultipleJavaInstall* pMe) {
  if (pMe->nNext >= pMe->nCount) {
    if (pMe->piCallerSignal) ISIGNAL_Set(pMe->piCallerSignal);
    return;
  }
  // The index moves on before the outcome is known, so a failed entry is not tried again in the
  // same run.
  MjiEntry* e = &pMe->entries[pMe->nNext++];
  const char* pszVendor = e->pszVendor ? e->pszVendor : "";
  const char* pszName = e->pszName ? e->pszName : "";
  MJI_DBG("MultipleJavaInstall: Searching for %s %s", pszVendor, pszName);
  jams_IApp* piApp = nullptr;
  // Anything but SUCCESS counts as not installed, so a failed search also leads to an install.
  if (pMe->piAppControl &&
      jams_IAppControl_FindApp(pMe->piAppControl, pszVendor, pszName, &piApp) == SUCCESS) {
    ISHELL_SetTimer(pMe->pIShell, kSkipMs, MultipleJavaInstall_OnTimer, pMe);
  } else {
    // The one service still holds the previous entry's installer, and Start would answer
    // EBADSTATE. Reset also drops the old paths; without it an entry lacking a JAR would inherit
    // the one before.
    IBasicJavaInstall_Reset(pMe->piInstall);
    if (e->pszJad) IBasicJavaInstall_SetJad(pMe->piInstall, e->pszJad);
    if (e->pszJar) IBasicJavaInstall_SetJar(pMe->piInstall, e->pszJar);
    MJI_DBG("MultipleJavaInstall: Installing %s, %s", e->pszJad ? e->pszJad : "(null)",
            e->pszJar ? e->pszJar : "(null)");
    // A JAD the installer refuses still gives SUCCESS here and arrives as a finished install
    // through the signal.
    int r = IBasicJavaInstall_Start(pMe->piInstall, pMe->piSignal);
    if (r != SUCCESS) {
      // The entry's install never runs, so no completion would move the batch on: keep the
      // code as the entry's error and go on with the next entry.
      MJI_DBG("ERROR: Failed to start basic java install");
      if (pMe->nFirstError == 0) pMe->nFirstError = static_cast<uint32_t>(r);
      ISHELL_SetTimer(pMe->pIShell, kSkipMs, MultipleJavaInstall_OnTimer, pMe);
    }
  }
  // The application was wanted just as proof that it exists.
  ReleaseIf(piApp);
}

// Raised after each stage. Verified states are resumed at once, so an entry with JAD and JAR that
// succeeds brings three signals (states 2, 4 and 6) and two resumes; state 6 leads to the next
// entry.
void MultipleJavaInstall_OnSignal(void* pData) {
  auto* pMe = static_cast<MultipleJavaInstall*>(pData);
  uint32_t nState = 0;
  IBasicJavaInstall_GetState(pMe->piInstall, &nState);
  if (nState == IBASICJAVAINSTALL_STATE_FINISHED) {
    // Written straight into the field: a success stores 0, which leaves it open for the first real
    // error.
    if (pMe->nFirstError == 0) IBasicJavaInstall_GetError(pMe->piInstall, &pMe->nFirstError);
    MultipleJavaInstall_Next(pMe);
  } else {
    IBasicJavaInstall_Resume(pMe->piInstall);
  }
  // Needed on both branches, as the resumed stage and the next entry's install report on this same
  // signal.
  if (pMe->piSignalCtl) ISIGNALCTL_Enable(pMe->piSignalCtl);
}

int MultipleJavaInstall_CreateSignal(MultipleJavaInstall* pMe) {
  ISignalCBFactory* piFactory = nullptr;
  int r = ISHELL_CreateInstance(pMe->pIShell, KIVCLSID_SIGNALCBFACTORY, &piFactory);
  if (r != SUCCESS || !piFactory) {
    MJI_DBG("ERROR: Failed to create ISignalCBFactory");
    return r != SUCCESS ? r : EFAILED;
  }
  r = ISIGNALCBFACTORY_CreateSignal(piFactory, MultipleJavaInstall_OnSignal, pMe, &pMe->piSignal,
                                    &pMe->piSignalCtl);
  if (r != SUCCESS) {
    pMe->piSignal = nullptr;
    pMe->piSignalCtl = nullptr;
    MJI_DBG("ERROR: Failed to create signal");
  }
  ISIGNALCBFACTORY_Release(piFactory);
  return r;
}

void MultipleJavaInstall_Destroy(MultipleJavaInstall* pMe) {
  for (int i = 0; i < pMe->nCount; ++i) {
    FreeText(pMe->entries[i].pszJad);
    FreeText(pMe->entries[i].pszJar);
    FreeText(pMe->entries[i].pszVendor);
    FreeText(pMe->entries[i].pszName);
  }
  pMe->nCount = 0;
  // The timer holds a bare pointer to this object, so it is cancelled before the object goes, and
  // while the shell is still held.
  if (pMe->pIShell) ISHELL_CancelTimer(pMe->pIShell, MultipleJavaInstall_OnTimer, pMe);
  ReleaseIf(pMe->pIShell);
  ReleaseIf(pMe->piAppControl);
  ReleaseIf(pMe->piInstall);
  ReleaseSignals(pMe);
}

uint32_t AddRefImpl(IMultipleJavaInstall* po) { return ++Me(po)->nRefs; }

uint32_t ReleaseImpl(IMultipleJavaInstall* po) {
  MultipleJavaInstall* pMe = Me(po);
  if (--pMe->nRefs) return pMe->nRefs;
  MultipleJavaInstall_Destroy(pMe);
  FREE(pMe);
  return 0;
}

int QueryInterfaceImpl(IMultipleJavaInstall* po, KivClsId id, void** ppo) {
  if (!ppo) return EBADPARM;
  if (id == KIVIID_IQI || id == KIVCLSID_MULTIPLEJAVAINSTALL) {
    *ppo = po;
    AddRefImpl(po);
    return SUCCESS;
  }
  *ppo = nullptr;
  return ECLASSNOTSUPPORT;
}

// A null text counts as success and leaves the output alone; slots start out null, so it stays
// null.
bool CopyText(const char* psz, char** ppOut) {
  if (!psz) return true;
  *ppOut = STRDUP(psz);
  if (!*ppOut) return false;
  MARKALLOC(*ppOut, kSrc, __LINE__);
  return true;
}

int AddImpl(IMultipleJavaInstall* po, const char* pszJad, const char* pszJar, const char* pszVendor,
            const char* pszName) {
  MultipleJavaInstall* pMe = Me(po);
  if (pMe->nCount >= kMaxApps) {
    MJI_DBG("ERROR: Maximum number of apps to install reached");
    return EFAILED;
  }
  // The slot is filled before it is counted. If the third copy fails, the first two are freed, the
  // slot is null again and nCount is unchanged, so a later Add can reuse it.
  MjiEntry* e = &pMe->entries[pMe->nCount];
  if (!CopyText(pszJad, &e->pszJad) || !CopyText(pszJar, &e->pszJar) ||
      !CopyText(pszVendor, &e->pszVendor) || !CopyText(pszName, &e->pszName)) {
    FreeText(e->pszJad);
    FreeText(e->pszJar);
    FreeText(e->pszVendor);
    FreeText(e->pszName);
    return ENOMEMORY;
  }
  pMe->nCount++;
  return SUCCESS;
}

// Runs the whole list from the first entry, also when called again. nFirstError is not cleared, so
// an error from an earlier run remains the answer.
int StartImpl(IMultipleJavaInstall* po, ISignal* piSignal) {
  MultipleJavaInstall* pMe = Me(po);
  pMe->nNext = 0;
  // A second Start lets the earlier run's service and signals go first.
  ISHELL_CancelTimer(pMe->pIShell, MultipleJavaInstall_OnTimer, pMe);
  ReleaseIf(pMe->piInstall);
  ReleaseSignals(pMe);
  int r = ISHELL_CreateInstance(pMe->pIShell, KIVCLSID_BASICJAVAINSTALL, &pMe->piInstall);
  if (r != SUCCESS || !pMe->piInstall) {
    pMe->piInstall = nullptr;
    MJI_DBG("ERROR: Failed to create IBasicJavaInstall");
    return r != SUCCESS ? r : EFAILED;
  }
  r = MultipleJavaInstall_CreateSignal(pMe);
  if (r != SUCCESS) {
    MJI_DBG("ERROR: Failed to create signals");
    return r;
  }
  // A batch without a signal is accepted and runs, but its end is not announced.
  if (piSignal) ISIGNAL_AddRef(piSignal);
  pMe->piCallerSignal = piSignal;
  // Comes last because an empty list raises the client's signal right here.
  MultipleJavaInstall_Next(pMe);
  return SUCCESS;
}

int GetErrorImpl(IMultipleJavaInstall* po, uint32_t* pnError) {
  if (pnError) *pnError = Me(po)->nFirstError;
  return SUCCESS;
}

constexpr IMultipleJavaInstallVtbl kVtbl = {AddRefImpl, ReleaseImpl, QueryInterfaceImpl,
                                            AddImpl,    StartImpl,   GetErrorImpl};

}  // namespace

int MultipleJavaInstall_New(IShell* piShell, void** ppo) {
  auto* pMe = static_cast<MultipleJavaInstall*>(MALLOC(sizeof(MultipleJavaInstall)));
  if (!pMe) {
    MJI_DBG("Out of memory");
    return ENOMEMORY;
  }
  MARKALLOC(pMe, kSrc, __LINE__);
  // Zeroed pointers and a zero count let Destroy run on an object that is only partly set up.
  MEMSET(pMe, 0, sizeof *pMe);
  pMe->pvt = &kVtbl;
  pMe->nRefs = 1;
  pMe->pIShell = piShell;
  ISHELL_AddRef(piShell);
  int r = ISHELL_CreateInstance(piShell, jams_KIVCLSID_AppControl, &pMe->piAppControl);
  if (r != SUCCESS || !pMe->piAppControl) {
    pMe->piAppControl = nullptr;
    MJI_DBG("ERROR: Failed to create jams_KIVCLSID_AppControl");
    // Drops the sole reference, which gives back the shell and the memory.
    ReleaseImpl(reinterpret_cast<IMultipleJavaInstall*>(pMe));
    return r != SUCCESS ? r : EFAILED;
  }
  *ppo = pMe;
  return SUCCESS;
}
