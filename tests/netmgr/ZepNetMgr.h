/* The network-manager test module: its test object, the companion applet's record, and the
 * functions the groups share (case machine, reporter, linger helper, discard-host pre-step). */
#ifndef ZEP_NETMGR_H
#define ZEP_NETMGR_H

#include "KivNet.h"
#include "ZepExt.h"

KIV_BEGIN_C

#define ZEPNETMGR_CLSID_EXT 0x0101001Cu    /* the test object */
#define ZEPNETMGR_CLSID_APP 0x01075693u    /* this module's frame applet */
#define ZEPNETMGR_CLSID_EXTAPP 0x01033D5Au /* the companion applet */

/* Events between the test object and its companion. */
#define EVT_ZEPNETMGR_EXTAPP_START 0x7080
#define EVT_ZEPNETMGR_EXTAPP_FAILED 0x7081
#define EVT_ZEPNETMGR_EXTAPP_PASSED 0x7082

/* Platform versions, packed 0xMMmmRRBB. */
#define ZEPNETMGR_PELK_2_1 0x02010000u
#define ZEPNETMGR_PELK_3_0_3 0x03000300u
#define ZEPNETMGR_PELK_3_1_3 0x03010300u
#define ZEPNETMGR_PELK_3_1_4 0x03010400u
#define ZEPNETMGR_PELK_3_1_4_31 0x0301041Fu
#define ZEPNETMGR_PELK_3_1_5 0x03010500u
#define ZEPNETMGR_PELK_4_0 0x04000000u

/* Timer values. */
#define ZEPNETMGR_LOOKUP_TIMEOUT_MS 30000
#define ZEPNETMGR_STATE_TIMEOUT_MS 60000
#define ZEPNETMGR_POLL_MS 1000

/* The word every group sends to the discard service (only its length matters). */
#define ZEPNETMGR_WORD "zepnet"
#define ZEPNETMGR_WORD_LEN 6

#define ZEPNETMGR_TEXT_SIZE 64
#define ZEPNETMGR_LINE_SIZE 128

typedef struct ZepNetMgrObject ZepNetMgrObject;
typedef void (*PFNZEPNETMGRSTEP)(ZepNetMgrObject* pMe);

/* How a group's discard-host pre-step ends: the name in its failure line, whether the
 * completion clears the progress text, the group's first case and its dispatcher. */
typedef struct ZepNetMgrPreStep {
  const char* pszGroup;
  boolean bClearText;
  int32_t nFirstCase;
  PFNZEPNETMGRSTEP pfnDispatch;
} ZepNetMgrPreStep;

/* A host-name lookup in flight: the callback and result records the platform holds. They live
 * in a block of their own, never inside the test object or the companion, and stay valid until
 * the platform answers them or the module ends (ZepNetMgr_Free), so a port that answers after a
 * cancel, or after the applet that asked has gone, writes into memory that is still ours. */
typedef struct ZepNetMgrLookup ZepNetMgrLookup;

/* A wait for a network state: INETMGR_NetStatus is polled every ZEPNETMGR_POLL_MS under a
 * ZEPNETMGR_STATE_TIMEOUT_MS watchdog (ZepNetMgr_WaitForState). Every poll and the watchdog
 * write a debug line with pszName. */
typedef struct ZepNetMgrStateWait {
  const char* pszName;
  uint32_t dwDoneStates; /* bit 1 << state for each state that ends the wait */
  /* When set, a done state ends the wait only while this also holds. */
  boolean (*pfnReached)(ZepNetMgrObject* pMe, int nState);
  boolean bStats; /* poll with a statistics record (else NULL) */
  /* Failure texts, each written as "text: result": a state outside 1-7 (NULL: it is polled on
   * like any other), a poll timer or the watchdog that cannot be set (NULL: the result is not
   * checked). */
  const char* pszInvalid;
  const char* pszPollFailed;
  const char* pszWatchdogFailed;
  const char* pszTimeout; /* the watchdog's failure text */
  boolean bReport;        /* failures through ZepNetMgr_Report (else IZEPLOG_PrintfCat) */
  void (*pfnDone)(ZepNetMgrObject* pMe, int nState); /* the state was reached */
  PFNZEPNETMGRSTEP pfnTimedOut;                      /* optional, before the watchdog's failure */
} ZepNetMgrStateWait;

#define ZEPNETMGR_STATE_BIT(s) (1u << (s))

struct ZepNetMgrObject {
  ZepExtObject base;
  boolean bPostProcess;
  INetMgr* pINetMgr;
  INetMgr* pINetMgr2;
  ISockPort* pISock;
  ISockPort* pISock2;
  int32_t nCase;
  KivCallback cbResume;
  char szUnknownHost[ZEPNETMGR_TEXT_SIZE];
  char szKnownHost[ZEPNETMGR_TEXT_SIZE];
  uint16_t wKnownHostPort; /* network order */
  char szKnownHostMsg[ZEPNETMGR_TEXT_SIZE];
  char szRecvBuf[ZEPNETMGR_TEXT_SIZE];
  char szShortTtlHost[ZEPNETMGR_TEXT_SIZE];
  uint32_t dwIpRangeLow;  /* network order */
  uint32_t dwIpRangeHigh; /* network order */
  char szDiscardHost[ZEPNETMGR_TEXT_SIZE];
  uint16_t wDiscardPort; /* network order */
  KivLookupResult dns1;
  ZepNetMgrLookup* pDns1; /* the lookup answering into dns1 while it is pending */
  int32_t bLookupFailed;
  boolean bCb1Reached;
  KivLookupResult dns2;
  ZepNetMgrLookup* pDns2;
  boolean bCb2Reached;
  KivLookupResult dns3;
  ZepNetMgrLookup* pDns3;
  boolean bCb3Reached;
  int32_t nLookupsDone;
  boolean bExtAppFailed;
  PFNZEPNETMGRSTEP pfnCleanup;
  uint32_t dwEventsReceived;
  uint32_t dwEventsExcused;
  uint16_t wSavedLinger;
  uint16_t wLingerSecs;
  uint8_t nDormancySecs;
  boolean bWentDormant;
  boolean bExpectCloser;
  boolean bCloserCalled;
  uint8_t umtsProfile[NET_UMTS_PROFILE_SIZE];
  int32_t nSelectNetwork;
  int32_t nRlpOption;
  INetMgr* pINetMgr3;
  boolean bInClose;
  /* Beside the fields above: the pre-step that runs, and whether the exit-while-pending case
   * waits for the companion's answer (answers at any other time are ignored). */
  const ZepNetMgrPreStep* pPreStep;
  boolean bAwaitExtApp;
  /* The end of case of the group that runs (set by ZepNetMgr_EnterGroup): the shared failure
   * helpers and watchdogs end a case through it. */
  PFNZEPNETMGRSTEP pfnEnd;
  /* The dispatcher that cbResume runs next. */
  PFNZEPNETMGRSTEP pfnNextDispatch;
  /* The wait that ZepNetMgr_ArmWaitWatchdog bounds, named in the debug file, or NULL. */
  const char* pszWait;
  /* The network-state wait that runs, or NULL. */
  const ZepNetMgrStateWait* pStateWait;
  /* The lookup of cases 6 and 7 (cbResume stays the record of the end of case alone). */
  ZepNetMgrLookup* pDnsResume;
  /* Every lookup record of this run, answered or not (freed by ZepNetMgr_Free). */
  ZepNetMgrLookup* pLookups;
  /* The exit-while-pending case passed its answer and waits for a late callback. */
  boolean bExtAppQuiet;
};

/* The companion applet of the exit-while-pending case. */
typedef struct ZepNetMgrExtApp {
  KivAppletRec base;
  INetMgr* pINetMgr;
  ZepNetMgrLookup* pLookup; /* the lookup pending, its records kept by the test object */
  KivLookupResult lookup;
  ZepNetMgrObject* pTest;
  boolean bAnswered; /* the stop event sent the answer: a callback now is a late one */
} ZepNetMgrExtApp;

/* Module frame. */
int ZepNetMgr_CreateInstance(KivClsId cls, IShell* pIShell, IModule* pIModule, void** ppObj);
ZepTestList* ZepNetMgr_Start(ZepExtObject* pObj, char* pszModuleName);
boolean ZepNetMgr_LoadTestData(ZepNetMgrObject* pMe);
void ZepNetMgr_Free(ZepExtObject* pObj);
boolean ZepNetMgr_HandleEvent(ZepExtObject* pObj, KivEvent evt, uint16_t wp, KivEventParam dwp);
/* The notification handler of the SetMask group (EVT_NOTIFY from the event hook). */
boolean ZepNetMgr_SetMaskNotify(ZepNetMgrObject* pMe, uint16_t wp, KivNotify* pNotify);
/* The test object that runs now, or NULL: the companion accepts no other. */
ZepNetMgrObject* ZepNetMgr_LiveTest(void);

/* Case machine. */
uint32_t ZepNetMgr_PlatformVersion(void);
/* A group's entry: the end of case its failures and watchdogs use from now on. */
void ZepNetMgr_EnterGroup(ZepNetMgrObject* pMe, PFNZEPNETMGRSTEP pfnEnd);
void ZepNetMgr_StartCase(ZepNetMgrObject* pMe, const char* pszTitle);
void ZepNetMgr_ShowText(ZepNetMgrObject* pMe, const char* pszText);
/* Steps 2-6 of the end of case: log entry closed, next case number, timers cancelled, the case's
 * lookups let go of, the dispatcher resumed through cbResume. */
void ZepNetMgr_ScheduleNext(ZepNetMgrObject* pMe, PFNZEPNETMGRSTEP pfnDispatch);
/* The whole end of case: the socket released, then ZepNetMgr_ScheduleNext. */
void ZepNetMgr_EndCase(ZepNetMgrObject* pMe, PFNZEPNETMGRSTEP pfnDispatch);
void ZepNetMgr_Report(ZepNetMgrObject* pMe, int nCode, const char* pszFormat, ...)
    KIV_PRINTF_FORMAT(3, 4);
/* A failure written with IZEPLOG_PrintfCat (verdict FAILED, detail 0), then the group's end of
 * case. */
void ZepNetMgr_Fail(ZepNetMgrObject* pMe, const char* pszFormat, ...) KIV_PRINTF_FORMAT(2, 3);
/* A failure written through ZepNetMgr_Report, then the group's end of case. */
void ZepNetMgr_ReportFail(ZepNetMgrObject* pMe, const char* pszFormat, ...) KIV_PRINTF_FORMAT(2, 3);
/* A network state the platform may report (opening to waking). */
boolean ZepNetMgr_ValidState(int nState);
void ZepNetMgr_SetLingerZero(ZepNetMgrObject* pMe);
/* Bounds one wait on the platform (a connect, or a bind or send that would block), named
 * pszWait in the debug file: when it has not ended after ZEPNETMGR_LOOKUP_TIMEOUT_MS, the
 * sockets' readable and writeable waits are dropped, the case fails with "WatchDog was
 * called!!!" through ZepNetMgr_Report and the group's end of case ends it (releasing the socket,
 * which takes a pending connect with it). The step the wait resumes calls ZepNetMgr_WaitDone
 * first; ending the case cancels the watchdog as well. */
void ZepNetMgr_ArmWaitWatchdog(ZepNetMgrObject* pMe, const char* pszWait);
void ZepNetMgr_WaitDone(ZepNetMgrObject* pMe);
/* Starts a wait for a network state: the watchdog is armed, then the first poll runs at once
 * (nFirstPollMs 0) or after nFirstPollMs. */
void ZepNetMgr_WaitForState(ZepNetMgrObject* pMe, const ZepNetMgrStateWait* pWait,
                            int32_t nFirstPollMs);
/* Ends the network-state wait that runs, if any: its poll and watchdog are cancelled. */
void ZepNetMgr_StopStateWait(ZepNetMgrObject* pMe);
/* The discard-host pre-step: looks up szDiscardHost into dns1, then starts the group. */
void ZepNetMgr_DiscardLookup(ZepNetMgrObject* pMe, const ZepNetMgrPreStep* pStep);

/* Lookups. ZepNetMgr_LookupStart looks pszHost up on pMgr (a NULL name included) with a new
 * record on pTest's list; *ppHandle points to it while it is pending. The answer is copied into
 * *pOut, *ppHandle is cleared, then pfnAnswer(pOwner) runs. pfnAnswer is the thunk of a typed
 * step (zepnet::Lookup below). bCompanion marks the companion's lookups: one that answers after
 * the companion let go of it is reported to the exit-while-pending case. */
void ZepNetMgr_LookupStart(ZepNetMgrObject* pTest, ZepNetMgrLookup** ppHandle, INetMgr* pMgr,
                           const char* pszHost, KivLookupResult* pOut, PFNKIVNOTIFY pfnAnswer,
                           void* pOwner, boolean bCompanion);
/* Asks the platform to cancel the lookup while it is pending. Nothing else changes: a port that
 * answers anyway still reaches the step, which is how the cancel cases see the fault. */
void ZepNetMgr_LookupCancel(ZepNetMgrLookup** ppHandle);
/* Cancels the lookup while it is pending and lets go of it: an answer that still comes reaches
 * no step (the record stays valid for it until the module ends). */
void ZepNetMgr_LookupDrop(ZepNetMgrLookup** ppHandle);
/* Lets go of every lookup of the test object and frees every record (module end). */
void ZepNetMgr_LookupFreeAll(ZepNetMgrObject* pTest);

/* Groups. */
void ZepNetMgr_GetHostByName(ZepExtObject* pObj);
void ZepNetMgr_GetLastError(ZepExtObject* pObj);
void ZepNetMgr_GetMyIPAddr(ZepExtObject* pObj);
void ZepNetMgr_GetOpt(ZepExtObject* pObj);
void ZepNetMgr_NetStatus(ZepExtObject* pObj);
void ZepNetMgr_OnEvent(ZepExtObject* pObj);
void ZepNetMgr_OpenSocket(ZepExtObject* pObj);
void ZepNetMgr_SetLinger(ZepExtObject* pObj);
void ZepNetMgr_SetMask(ZepExtObject* pObj);
void ZepNetMgr_SetOpt(ZepExtObject* pObj);
void ZepNetMgr_SetDormancyTimeout(ZepExtObject* pObj);
void ZepNetMgr_SelectNetwork(ZepExtObject* pObj);
void ZepNetMgr_GetDefaultNetwork(ZepExtObject* pObj);
void ZepNetMgr_GetLastNetDownReason(ZepExtObject* pObj);
void ZepNetMgr_NetworkClose(ZepExtObject* pObj);
/* Deregisters the OnEvent group's callbacks (run by free when a case of it is cut short). */
void ZepNetMgr_OnEventCleanup(ZepNetMgrObject* pMe);
/* The exit-while-pending case (case 4 of GetHostByName). */
void ZepNetMgr_GetHostByName4(ZepNetMgrObject* pMe);
void ZepNetMgr_GetHostByName4_Answer(ZepNetMgrObject* pMe, boolean bFailed);
/* A lookup callback of the companion ran after the companion had answered or gone. */
void ZepNetMgr_GetHostByName4_LateAnswer(ZepNetMgrObject* pMe);
void ZepNetMgr_GetHostByNameDispatch(ZepNetMgrObject* pMe);

/* Companion applet. */
boolean ZepNetMgr_ExtAppHandleEvent(IApplet* pApp, KivEvent evt, uint16_t wp, KivEventParam dwp);
void ZepNetMgr_ExtAppFreeAppData(IApplet* pApp);
boolean ZepNetMgr_ExtAppInit(IApplet* pApp);
/* The companion's steps. */
void ZepNetMgr_ExtAppFirstLookup(ZepNetMgrExtApp* pMe);
void ZepNetMgr_GetHostByName4_Callback1(ZepNetMgrExtApp* pMe);
void ZepNetMgr_GetHostByName4_Callback2(ZepNetMgrExtApp* pMe);
void ZepNetMgr_ExtAppStop(ZepNetMgrExtApp* pMe);

KIV_END_C

#ifdef __cplusplus
#include <type_traits>

/* Typed steps. A step is a function of the object it works for: the test object or the
 * companion; a connect step also takes the error, a socket closer the socket, an event step the
 * event and its value. The platform calls each step through a thunk of exactly the callback
 * type it expects, made for that step, so a step of the wrong signature does not compile and no
 * function is called through another function's type. The thunk is one per step: arming and
 * cancelling a timer name the same function. */
namespace zepnet {

template <class F>
struct StepTraits;  // defined only for steps, void (*)(Object*) with Object a record type
template <class T>
requires std::is_class_v<T>
struct StepTraits<void (*)(T*)> {
  using Object = T;
};
template <auto F>
using ObjectOf = typename StepTraits<decltype(F)>::Object;

inline IShell* ShellOf(ZepNetMgrObject* p) { return p->base.pIShell; }
inline IShell* ShellOf(ZepNetMgrExtApp* p) { return p->base.pIShell; }

template <auto F>
void Thunk(void* pData) {
  F(static_cast<ObjectOf<F>*>(pData));
}
template <void (*F)(ZepNetMgrObject*, int)>
void ConnectThunk(void* pData, int nError) {
  F(static_cast<ZepNetMgrObject*>(pData), nError);
}
template <void (*F)(ZepNetMgrObject*, ISockPort*)>
void CloserThunk(void* pData, ISockPort* pSock) {
  F(static_cast<ZepNetMgrObject*>(pData), pSock);
}
template <void (*F)(ZepNetMgrObject*, int, uintptr_t)>
void EventThunk(void* pUser, int nEvent, uintptr_t value) {
  F(static_cast<ZepNetMgrObject*>(pUser), nEvent, value);
}

/* The wait for the network to go down or dormant that seven cases start or end with: its done
 * states and its watchdog's text are the same in every group. */
constexpr ZepNetMgrStateWait DownOrDormant(const char* pszName, const char* pszInvalid,
                                           boolean bStats, boolean bReport,
                                           void (*pfnDone)(ZepNetMgrObject*, int),
                                           boolean (*pfnReached)(ZepNetMgrObject*, int) = nullptr) {
  ZepNetMgrStateWait w{};
  w.pszName = pszName;
  w.dwDoneStates = ZEPNETMGR_STATE_BIT(NET_STATE_CLOSED) | ZEPNETMGR_STATE_BIT(NET_STATE_DORMANT);
  w.pfnReached = pfnReached;
  w.bStats = bStats;
  w.pszInvalid = pszInvalid;
  w.pszTimeout = "PPP did not go down or dormant";
  w.bReport = bReport;
  w.pfnDone = pfnDone;
  return w;
}

/* ISHELL_SetTimer and ISHELL_CancelTimer of step F with its object as the data. */
template <auto F>
int After(ObjectOf<F>* pMe, int32_t ms) {
  IShell* sh = ShellOf(pMe);
  return sh->pvt->SetTimer(sh, ms, &Thunk<F>, pMe);
}
template <auto F>
void Cancel(ObjectOf<F>* pMe) {
  IShell* sh = ShellOf(pMe);
  sh->pvt->CancelTimer(sh, &Thunk<F>, pMe);
}
/* ISOCKPORT_Readable and ISOCKPORT_Writeable: step F when the socket is ready. */
template <void (*F)(ZepNetMgrObject*)>
void Readable(ZepNetMgrObject* pMe, ISockPort* pSock) {
  pSock->pvt->Readable(pSock, &Thunk<F>, pMe);
}
template <void (*F)(ZepNetMgrObject*)>
void Writeable(ZepNetMgrObject* pMe, ISockPort* pSock) {
  pSock->pvt->Writeable(pSock, &Thunk<F>, pMe);
}
/* ISOCKPORT_Connect with connect step F. */
template <void (*F)(ZepNetMgrObject*, int)>
int Connect(ZepNetMgrObject* pMe, ISockPort* pSock, uint32_t addr, uint16_t port) {
  return pSock->pvt->Connect(pSock, addr, port, &ConnectThunk<F>, pMe);
}
/* The closer record of socket closer F. */
template <void (*F)(ZepNetMgrObject*, ISockPort*)>
KivSockCloser Closer(ZepNetMgrObject* pMe) {
  KivSockCloser c = {&CloserThunk<F>, pMe};
  return c;
}
/* INETMGR_OnEvent with event step F. */
template <void (*F)(ZepNetMgrObject*, int, uintptr_t)>
int OnEvent(ZepNetMgrObject* pMe, INetMgr* pMgr, boolean bRegister) {
  return pMgr->pvt->OnEvent(pMgr, &EventThunk<F>, pMe, bRegister);
}
/* A lookup whose answer runs step F of pOwner (see ZepNetMgr_LookupStart). */
template <auto F>
void Lookup(ZepNetMgrObject* pTest, ZepNetMgrLookup** ppHandle, INetMgr* pMgr, const char* pszHost,
            KivLookupResult* pOut, ObjectOf<F>* pOwner, boolean bCompanion = FALSE) {
  ZepNetMgr_LookupStart(pTest, ppHandle, pMgr, pszHost, pOut, &Thunk<F>, pOwner, bCompanion);
}

}  // namespace zepnet
#endif

#endif
