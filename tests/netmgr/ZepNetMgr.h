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
  KivCallback cbDns1;
  int32_t bLookupFailed;
  boolean bCb1Reached;
  KivLookupResult dns2;
  KivCallback cbDns2;
  boolean bCb2Reached;
  KivLookupResult dns3;
  KivCallback cbDns3;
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
  /* How the case of a wait bounded by ZepNetMgr_ArmWaitWatchdog ends when its watchdog fires. */
  PFNZEPNETMGRSTEP pfnWaitEnd;
};

/* The companion applet of the exit-while-pending case. */
typedef struct ZepNetMgrExtApp {
  KivAppletRec base;
  INetMgr* pINetMgr;
  KivCallback cbLookup;
  KivLookupResult lookup;
  ZepNetMgrObject* pTest;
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
void ZepNetMgr_StartCase(ZepNetMgrObject* pMe, const char* pszTitle);
void ZepNetMgr_ShowText(ZepNetMgrObject* pMe, const char* pszText);
/* Steps 2-6 of the end of case: log entry closed, next case number, timers cancelled, the
 * dispatcher resumed through cbResume. */
void ZepNetMgr_ScheduleNext(ZepNetMgrObject* pMe, PFNZEPNETMGRSTEP pfnDispatch);
/* The whole end of case: the socket released, then ZepNetMgr_ScheduleNext. */
void ZepNetMgr_EndCase(ZepNetMgrObject* pMe, PFNZEPNETMGRSTEP pfnDispatch);
void ZepNetMgr_Report(ZepNetMgrObject* pMe, int nCode, const char* pszFormat, ...)
    __attribute__((format(printf, 3, 4)));
void ZepNetMgr_SetLingerZero(ZepNetMgrObject* pMe);
void ZepNetMgr_CancelIfPending(KivCallback* pcb);
/* Bounds one wait on the platform (a connect, or a bind or send that would block): when it has
 * not ended after ZEPNETMGR_LOOKUP_TIMEOUT_MS, the sockets' readable and writeable waits are
 * dropped, the case fails with "WatchDog was called!!!" through ZepNetMgr_Report and pfnEnd ends
 * it (releasing the socket, which takes a pending connect with it). The step the wait resumes
 * calls ZepNetMgr_WaitDone first; ending the case cancels the watchdog as well. */
void ZepNetMgr_ArmWaitWatchdog(ZepNetMgrObject* pMe, PFNZEPNETMGRSTEP pfnEnd);
void ZepNetMgr_WaitDone(ZepNetMgrObject* pMe);
/* The discard-host pre-step: looks up szDiscardHost into dns1, then starts the group. */
void ZepNetMgr_DiscardLookup(ZepNetMgrObject* pMe, const ZepNetMgrPreStep* pStep);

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

#endif
