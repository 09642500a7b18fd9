// The NetStatus group (the network goes down or dormant, then comes up for a stream connection)
// and the NetworkClose group (a new manager and socket while the network is closing).
#include "ZepNetMgr.h"

namespace {

IZEPLOG* Log(ZepNetMgrObject* pMe) { return pMe->base.pILog; }
// Relies on the object handed to the entry points being a whole ZepNetMgrObject; the cast checks
// nothing.
ZepNetMgrObject* Me(ZepExtObject* pObj) { return reinterpret_cast<ZepNetMgrObject*>(pObj); }

// ---------------------------------------------------------------- NetStatus

void StatusDispatch(ZepNetMgrObject* pMe);
void StatusEnd(ZepNetMgrObject* pMe) { ZepNetMgr_EndCase(pMe, StatusDispatch); }

// Drops the int the wait passes along: reaching the awaited state is itself the pass, for
// kDownWait and kUpWait alike.
void StatusPassed(ZepNetMgrObject* pMe, int) { StatusEnd(pMe); }

const ZepNetMgrStateWait kDownWait =
    zepnet::DownOrDormant("PPP down or dormant", "netState", TRUE, FALSE, StatusPassed);

const ZepNetMgrStateWait kUpWait = {"PPP up",   ZEPNETMGR_STATE_BIT(NET_STATE_OPEN),
                                    nullptr,    TRUE,
                                    "netState", nullptr,
                                    nullptr,    "PPP did not come up",
                                    FALSE,      StatusPassed,
                                    nullptr};

void StatusCase1(ZepNetMgrObject* pMe) {
  ZepNetMgr_ShowText(pMe, "Waiting for PPP to go down or dormant");
  ZepNetMgr_WaitForState(pMe, &kDownWait, 0);
}

// A SUCCESS from Connect in StatusCase2 means no more than that the connect was started; its
// outcome lands here. The connect's wait is closed first, on the error path too, so that kUpWait
// does not begin with it still open.
void UpConnected(ZepNetMgrObject* pMe, int nError) {
  ZepNetMgr_WaitDone(pMe);
  if (nError != SUCCESS) {
    ZepNetMgr_Fail(pMe, "Connect callback: %d", nError);
    return;
  }
  ZepNetMgr_WaitForState(pMe, &kUpWait, 0);
}

void StatusCase2(ZepNetMgrObject* pMe) {
  ZepNetMgr_ShowText(pMe, "Bringing up network connection");
  pMe->pISock = INETMGR_OpenSocket(pMe->pINetMgr, NET_SOCK_STREAM);
  if (!pMe->pISock) {
    ZepNetMgr_Fail(pMe, "opensocket: %d", INETMGR_GetLastError(pMe->pINetMgr));
    return;
  }
  // Armed before the connect is started, so UpConnected finds a wait to close however early it
  // runs.
  ZepNetMgr_ArmWaitWatchdog(pMe, "connect");
  int r = zepnet::Connect<UpConnected>(pMe, pMe->pISock, pMe->dns1.addrs[0], pMe->wDiscardPort);
  if (r != SUCCESS) ZepNetMgr_Fail(pMe, "connect: %d", r);
}

// Picks the step from nCase: 1 and 2 run a case, and the next value, 3, gives control back through
// IZEPEXT_ResumeTest. StatusEnd passes this function along, so it is entered again after a case.
void StatusDispatch(ZepNetMgrObject* pMe) {
  if (pMe->nCase == 1) {
    ZepNetMgr_StartCase(pMe, "PPP down or dormant");
    StatusCase1(pMe);
  } else if (pMe->nCase == 2) {
    ZepNetMgr_StartCase(pMe, "PPP up");
    StatusCase2(pMe);
  } else {
    IZEPEXT_ResumeTest(&pMe->base);
  }
}

// Holds the first case number and the dispatcher, because ZepNetMgr_NetStatus sets no nCase and
// calls no dispatcher itself, unlike ZepNetMgr_NetworkClose.
const ZepNetMgrPreStep kStatusPreStep = {"ZepNetMgr_NetStatus", FALSE, 1, StatusDispatch};

// ---------------------------------------------------------------- NetworkClose

void CloseDispatch(ZepNetMgrObject* pMe);
void CloseEnd(ZepNetMgrObject* pMe) { ZepNetMgr_EndCase(pMe, CloseDispatch); }

// A second manager and a stream socket on it with a 5-second linger; false after a failure
// (the case is over).
bool CloseOpen(ZepNetMgrObject* pMe) {
  int r = ISHELL_CreateInstance(pMe->base.pIShell, KIVCLSID_NETMGR, &pMe->pINetMgr2);
  if (r != SUCCESS || !pMe->pINetMgr2) {
    ZepNetMgr_Fail(pMe, "INetMgr creation failed");
    return false;
  }
  pMe->pISock = INETMGR_OpenSocket(pMe->pINetMgr2, NET_SOCK_STREAM);
  if (!pMe->pISock) {
    // The error is read from the second manager, since that one opened the socket.
    ZepNetMgr_Fail(pMe, "OpenSocket failed: %d", INETMGR_GetLastError(pMe->pINetMgr2));
    return false;
  }
  INETMGR_SetLinger(pMe->pINetMgr2, 5);
  return true;
}

void CloseRecreate(ZepNetMgrObject* pMe);

// The network is open: the socket and its manager go, and the network starts closing.
void CloseRelease(ZepNetMgrObject* pMe, int) {
  ZepNetMgr_ShowText(pMe, "Network connection open");
  // The socket goes before the manager that opened it. Both fields are cleared because CloseOpen
  // fills the same two again when CloseRecreate runs 5000 ms later, the length of the linger set
  // there.
  ISOCKPORT_Release(pMe->pISock);
  pMe->pISock = nullptr;
  INETMGR_Release(pMe->pINetMgr2);
  pMe->pINetMgr2 = nullptr;
  int r = zepnet::After<CloseRecreate>(pMe, 5000);
  if (r != SUCCESS) ZepNetMgr_Fail(pMe, "set recreate timer: %d", r);
}

const ZepNetMgrStateWait kOpenWait = {"network open",
                                      ZEPNETMGR_STATE_BIT(NET_STATE_OPEN),
                                      nullptr,
                                      FALSE,
                                      nullptr,
                                      "set open timer",
                                      "set watchdog timer",
                                      "Network did not open",
                                      FALSE,
                                      CloseRelease,
                                      nullptr};

// Both the first attempt and the readable callback. On NET_WOULDBLOCK it arms a watchdog,
// registers itself and returns; the next entry closes that wait and binds again. Any other error
// ends the case, and SUCCESS moves on to kOpenWait, which leads to CloseRelease.
void CloseBind1(ZepNetMgrObject* pMe) {
  ZepNetMgr_WaitDone(pMe);
  int r = ISOCKPORT_Bind(pMe->pISock, HTONL(0), HTONS(0));
  if (r == NET_WOULDBLOCK) {
    ZepNetMgr_ArmWaitWatchdog(pMe, "bind1");
    zepnet::Readable<CloseBind1>(pMe, pMe->pISock);
    return;
  }
  if (r != SUCCESS) {
    ZepNetMgr_Fail(pMe, "bind1: %d", ISOCKPORT_GetLastError(pMe->pISock));
    return;
  }
  ZepNetMgr_WaitForState(pMe, &kOpenWait, 0);
}

void CloseBind2(ZepNetMgrObject* pMe) {
  ZepNetMgr_WaitDone(pMe);
  int r = ISOCKPORT_Bind(pMe->pISock, HTONL(0), HTONS(0));
  if (r == NET_WOULDBLOCK) {
    ZepNetMgr_ArmWaitWatchdog(pMe, "Bind2");
    zepnet::Readable<CloseBind2>(pMe, pMe->pISock);
    return;
  }
  if (r != SUCCESS) {
    // Logged directly instead of through ZepNetMgr_Fail, which ends the case by itself: control
    // falls through to CloseEnd below, so the case ends once whether the bind worked or not.
    IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 0, "Bind2: %d", ISOCKPORT_GetLastError(pMe->pISock));
  }
  CloseEnd(pMe);
}

void CloseRecreate(ZepNetMgrObject* pMe) {
  // After a false the case has already ended, so nothing more may be done here.
  if (CloseOpen(pMe)) CloseBind2(pMe);
}

void CloseDispatch(ZepNetMgrObject* pMe) {
  if (pMe->nCase == 1) {
    ZepNetMgr_StartCase(pMe, "Network Close");
    ZepNetMgr_ShowText(pMe, "Network Close test");
    // The verdict is written without opening a manager or socket, then CloseEnd moves the group
    // on.
    IZEPLOG_EndTest(Log(pMe), ZEPLOG_UNSUPPORTED, 1,
                    "Closing all TCP sockets when network is down not supported on the simulator!");
    CloseEnd(pMe);
  } else if (pMe->nCase == 2) {
    ZepNetMgr_StartCase(pMe, "Open a NetMgr instance while the data network is in closing state.");
    if (CloseOpen(pMe)) CloseBind1(pMe);
  } else {
    IZEPEXT_ResumeTest(&pMe->base);
  }
}

}  // namespace

extern "C" {

void ZepNetMgr_NetStatus(ZepExtObject* pObj) {
  ZepNetMgr_EnterGroup(Me(pObj), StatusEnd);
  ZepNetMgr_DiscardLookup(Me(pObj), &kStatusPreStep);
}

void ZepNetMgr_NetworkClose(ZepExtObject* pObj) {
  ZepNetMgr_EnterGroup(Me(pObj), CloseEnd);
  Me(pObj)->nCase = 1;
  CloseDispatch(Me(pObj));
}

}  // extern "C"
