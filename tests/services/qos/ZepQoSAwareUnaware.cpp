// The QoS aware/unaware test module: one entry that runs its steps from a table, each started by
// a 100 ms timer and logged as a case of its own: registering and removing a handler for the
// QoS aware/unaware event, then the QoS query of the network object.
#include "KivHelper.h"
#include "KivNetwork.h"
#include "KivShell.h"
#include "ZepExt.h"
#include "ZepLog.h"

namespace {

// Runs a short list of QoS checks on one INetwork object as a chain of timer callbacks.
// ZepQoSAwareUnaware_Start creates that object and hands over a single entry; running the entry
// fills the step table and calls QosNextStep. That function opens a log case and sets a timer for
// the step, and the step closes the case and calls QosNextStep again until it meets a row without
// a function. The network object lives from the start call to ZepQoSAwareUnaware_Free, so the
// steps use it without checking it.
constexpr KivClsId kExtClass = 0x010381DA;
constexpr KivClsId kAppClass = 0x01075684;
constexpr const char* kManifest = "zepqosawareunaware.mif";
constexpr const char* kTitle = "QoSAwareUnaware";
// Compared with <=, so a platform reporting 0x030104FF is refused and one reporting 0x03010500,
// the next value, goes on.
constexpr uint32_t kLastTooOldPlatform = 0x030104FF;  // 3.1.4 and older lack the QoS query
constexpr int kTitleSize = 256;
constexpr int kNarrowTitleSize = 128;
constexpr int kEntryRoom = 48;
constexpr int kStepRows = 64;
constexpr int kStepNameSize = 128;
constexpr int32_t kStepDelayMs = 100;
constexpr int kVerdictFailed = 2;
constexpr int kVerdictUnsupported = 5;

struct QosTestObject;
// A step runs as a timer callback. It must end its log case and call QosNextStep on every path, or
// the run stops there and the framework is not resumed.
typedef void (*PFNQOSSTEP)(QosTestObject* pMe);

struct QosStep {
  PFNQOSSTEP pfnStep;
  char szName[kStepNameSize];
};
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(QosStep) == 132, "a step row is its function and a 128-byte name");
#endif

// The base must stay first, because Me casts between the two types. With 32-bit pointers the 64
// rows of 132 bytes take 8448 bytes and the fields after them 40, which leaves 192 of the 8680 for
// the base.
struct QosTestObject {
  ZepExtObject base;
  QosStep steps[kStepRows];  // ended by a row without a step function
  int32_t nCurrentStep;      // -1 before the first
  int32_t nDetail;           // detail argument of the verdict calls
  INetwork* pINetwork;
  uint8_t reservedTail[28];  // the rest of the 8680 bytes the object is asked for
};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(QosTestObject) == 8680, "the test object is the 8680 bytes it asks for");
#endif
// The framework zero-fills what the module asks for: never less than the object.
constexpr int kObjectSize = sizeof(QosTestObject) < 8680 ? 8680 : int(sizeof(QosTestObject));

QosTestObject* Me(ZepExtObject* pObj) { return reinterpret_cast<QosTestObject*>(pObj); }

void QosNextStep(QosTestObject* pMe);

// Does nothing on the event: the step checks the result of registering, and a null handler would
// mean removal.
void QosEventHandler(void*, int, uint32_t) {}

void QosRegisterEvents(QosTestObject* pMe) {
  pMe->nDetail = 0;
  IZEPLOG* pLog = pMe->base.pILog;
  int r =
      INETWORK_OnEvent(pMe->pINetwork, NETWORK_EVENT_QOS_AWARE_UNAWARE, QosEventHandler, pMe, 1);
  if (r != SUCCESS) {
    IZEPLOG_PrintfCat(pLog, kVerdictFailed, pMe->nDetail,
                      "INETWORK_OnEvent(NETWORK_EVENT_QOS_AWARE_UNAWARE) - Register: %d", r);
  } else {
    // Reached after a successful registration, so a refused one yields one failure and no second
    // call from this step.
    r = INETWORK_OnEvent(pMe->pINetwork, NETWORK_EVENT_QOS_AWARE_UNAWARE, nullptr, pMe, 0);
    if (r != SUCCESS) {
      IZEPLOG_PrintfCat(pLog, kVerdictFailed, pMe->nDetail,
                        "INETWORK_OnEvent(NETWORK_EVENT_QOS_AWARE_UNAWARE) - Deregister: %d", r);
    }
  }
  IZEPLOG_End(pLog);
  QosNextStep(pMe);
}

void QosIsAware(QosTestObject* pMe) {
  pMe->nDetail = 0;
  IZEPLOG* pLog = pMe->base.pILog;
  boolean bAware = FALSE;  // the answer itself is not checked: either is a conformant system
  int r = INETWORK_IsQoSAware(pMe->pINetwork, &bAware);
  // These two codes say the system has no QoS answer to give, so they are logged as unsupported
  // and not as a failure.
  if (r == NETWORK_EQOSUNSUPPORTED || r == NETWORK_EQOSNOTAVAILABLE) {
    IZEPLOG_PrintfCat(pLog, kVerdictUnsupported, pMe->nDetail, "INETWORK_IsQoSAware : %d", r);
  } else if (r != SUCCESS) {
    IZEPLOG_PrintfCat(pLog, kVerdictFailed, pMe->nDetail, "INETWORK_IsQoSAware: %d", r);
  }
  IZEPLOG_End(pLog);
  QosNextStep(pMe);
}

// Moves to the next row and clears what the previous step may have left, a timer or a handler,
// before starting it. The first call turns -1 into row 0, logged as case 1; there the removal
// finds nothing registered, and its result is ignored.
void QosNextStep(QosTestObject* pMe) {
  pMe->nCurrentStep++;
  IShell* pShell = pMe->base.pIShell;
  ISHELL_CancelTimer(pShell, nullptr, pMe);
  INETWORK_OnEvent(pMe->pINetwork, NETWORK_EVENT_QOS_AWARE_UNAWARE, nullptr, pMe, 0);
  const QosStep& step = pMe->steps[pMe->nCurrentStep];
  if (!step.pfnStep) {
    IZEPEXT_ResumeTest(&pMe->base);
    return;
  }
  IZEPLOG_Start(pMe->base.pILog, nullptr, pMe->nCurrentStep + 1, step.szName);
  ZepExt_ShowText(&pMe->base, step.szName);
  // The step runs from the timer and not from this call, so the steps do not nest. If the timer is
  // refused, the case fails and the remaining rows are skipped.
  int r = ISHELL_SetTimer(pShell, kStepDelayMs, step.pfnStep, pMe);
  if (r != SUCCESS) {
    IZEPLOG_PrintfCat(pMe->base.pILog, kVerdictFailed, pMe->nDetail, "ISHELL_SetTimer: %d", r);
    IZEPLOG_End(pMe->base.pILog);
    IZEPEXT_ResumeTest(&pMe->base);
  }
}

void SetStep(QosStep* pRow, PFNQOSSTEP pfn, const char* pszName) {
  pRow->pfnStep = pfn;
  STRLCPY(pRow->szName, pszName, sizeof pRow->szName);
}

// Rebuilds the table and the index on each run, so a repeated run starts at row 0 again. It
// returns before the steps have run, which is why the entry is ZEP_TEST_ASYNC.
void QoSAwareUnaware(ZepExtObject* pObj) {
  QosTestObject* pMe = Me(pObj);
  SetStep(&pMe->steps[0], QosRegisterEvents, "Register/Deregister QoS Aware/Unaware events");
  SetStep(&pMe->steps[1], QosIsAware, "Is QoS Aware System");
  SetStep(&pMe->steps[2], nullptr, "");
  pMe->nCurrentStep = -1;
  QosNextStep(pMe);
}

void WriteModVersion(QosTestObject* pMe) {
  auto* wide = static_cast<KivWChar*>(MALLOC(kTitleSize));
  if (!wide) return;
  ISHELL_LoadResString(pMe->base.pIShell, kManifest, 8, wide, kTitleSize);
  char narrow[kNarrowTitleSize];
  WSTRTOSTR(wide, narrow, sizeof narrow);
  IZEPLOG_WriteModVersion(pMe->base.pILog, narrow);
  FREE(wide);
}

// Returns null when the test cannot run, with pINetwork released and cleared so that the free
// function has nothing left to release. No case is open yet, so the reasons go to the debug log.
ZepTestList* ZepQoSAwareUnaware_Start(ZepExtObject* pObj, char* pszTitle) {
  QosTestObject* pMe = Me(pObj);
  WriteModVersion(pMe);
  if (GETPLATFORMVERSION(0, 0, 0) <= kLastTooOldPlatform) {
    ZepExt_DbgLog(pObj, "ZepQoSAwareUnaware: need PELK v3.1.5 or later");
    return nullptr;
  }
  char line[128];
  int r = ISHELL_CreateInstance(pObj->pIShell, KIVCLSID_NETWORK,
                                reinterpret_cast<void**>(&pMe->pINetwork));
  if (r != SUCCESS) {
    pMe->pINetwork = nullptr;
    SNPRINTF(line, sizeof line, "ISHELL_CreateInstance - NETWORK: %d", r);
    ZepExt_DbgLog(pObj, line);
    return nullptr;
  }
  r = INETWORK_SetLinger(pMe->pINetwork, 300, 0);
  if (r != SUCCESS) {
    SNPRINTF(line, sizeof line, "INETWORK_SetLinger: %d", r);
    ZepExt_DbgLog(pObj, line);
    INETWORK_Release(pMe->pINetwork);
    pMe->pINetwork = nullptr;
    return nullptr;
  }
  auto* pList = static_cast<ZepTestList*>(MALLOC(sizeof(ZepTestList)));
  auto* pEntries = static_cast<ZepTestEntry*>(MALLOC(kEntryRoom * sizeof(ZepTestEntry)));
  // One allocation can succeed without the other, so both pointers are freed.
  if (!pList || !pEntries) {
    FREE(pList);
    FREE(pEntries);
    INETWORK_Release(pMe->pINetwork);
    pMe->pINetwork = nullptr;
    return nullptr;
  }
  STRLCPY(pszTitle, kTitle, 32);
  ZepTestEntry* e = &pEntries[0];
  STRLCPY(e->szName, kTitle, sizeof e->szName);
  e->pfnRun = QoSAwareUnaware;
  e->pfnResume = nullptr;
  e->nType = ZEP_TEST_ASYNC;
  e->nRepeat = 1;
  e->dwModule = 0;
  pList->nCount = 1;
  pList->pEntries = pEntries;
  return pList;
}

// May run in the middle of a step: the timer and the handler both carry pMe and must be gone
// before the object is.
void ZepQoSAwareUnaware_Free(ZepExtObject* pObj) {
  QosTestObject* pMe = Me(pObj);
  IZEPLOG_End(pObj->pILog);
  ISHELL_CancelTimer(pObj->pIShell, nullptr, pMe);
  if (pMe->pINetwork) {
    INETWORK_OnEvent(pMe->pINetwork, NETWORK_EVENT_QOS_AWARE_UNAWARE, nullptr, pMe, 0);
    INETWORK_Release(pMe->pINetwork);
    pMe->pINetwork = nullptr;
  }
}

boolean ZepQoSAwareUnaware_HandleEvent(ZepExtObject*, KivEvent, uint16_t, KivEventParam) {
  return FALSE;
}

}  // namespace

extern "C" {

int ZepQoSAwareUnaware_CreateInstance(KivClsId cls, IShell* pIShell, IModule* pIModule,
                                      void** ppObj) {
  if (ppObj) *ppObj = nullptr;
  if (cls == kExtClass &&
      ZepExt_NewEx(kObjectSize, cls, pIShell, pIModule, reinterpret_cast<ZepExtObject**>(ppObj),
                   ZepQoSAwareUnaware_Start, ZepQoSAwareUnaware_Free,
                   ZepQoSAwareUnaware_HandleEvent)) {
    return SUCCESS;
  }
  return EFAILED;
}

const char* ZepApp_GetModuleName(void) { return "QoSAwareUnaware"; }
// Has to agree with the class the manifest registers for "zep:QoSAwareUnaware", which the
// registration test checks.
KivClsId ZepApp_GetExtClassId(void) { return kExtClass; }
KivClsId ZepApp_GetAppClassId(void) { return kAppClass; }
KivClsId ZepApp_GetUserAppClassId(void) { return 0; }
PFNKIVCREATEINSTANCE ZepApp_GetCreateInstance(void) { return ZepQoSAwareUnaware_CreateInstance; }

}  // extern "C"
