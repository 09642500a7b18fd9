// The NetStatus group (the network goes down or dormant, then comes up for a stream connection)
// and the NetworkClose group (a new manager and socket while the network is closing).
#include "ZepNetMgr.h"

namespace {

IZEPLOG* Log(ZepNetMgrObject* pMe) { return pMe->base.pILog; }
ZepNetMgrObject* Me(ZepExtObject* pObj) { return reinterpret_cast<ZepNetMgrObject*>(pObj); }
bool ValidState(int s) { return s >= NET_STATE_OPENING && s <= NET_STATE_WAKING; }

// ---------------------------------------------------------------- NetStatus

void StatusDispatch(ZepNetMgrObject* pMe);
void StatusEnd(ZepNetMgrObject* pMe) { ZepNetMgr_EndCase(pMe, StatusDispatch); }

void DownPoll(ZepNetMgrObject* pMe);

void DownWatchdog(ZepNetMgrObject* pMe) {
  ISHELL_CancelTimer(pMe->base.pIShell, DownPoll, pMe);
  IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 0, "PPP did not go down or dormant");
  StatusEnd(pMe);
}

void DownPoll(ZepNetMgrObject* pMe) {
  KivNetStats stats;
  int s = INETMGR_NetStatus(pMe->pINetMgr, &stats);
  if (s == NET_STATE_CLOSED || s == NET_STATE_DORMANT) {
    ISHELL_CancelTimer(pMe->base.pIShell, DownWatchdog, pMe);
    StatusEnd(pMe);
  } else if (ValidState(s)) {
    ISHELL_SetTimer(pMe->base.pIShell, ZEPNETMGR_POLL_MS, DownPoll, pMe);
  } else {
    ISHELL_CancelTimer(pMe->base.pIShell, DownWatchdog, pMe);
    IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 0, "netState: %d", s);
    StatusEnd(pMe);
  }
}

void StatusCase1(ZepNetMgrObject* pMe) {
  ZepNetMgr_ShowText(pMe, "Waiting for PPP to go down or dormant");
  ISHELL_SetTimer(pMe->base.pIShell, ZEPNETMGR_STATE_TIMEOUT_MS, DownWatchdog, pMe);
  DownPoll(pMe);
}

void UpPoll(ZepNetMgrObject* pMe);

void UpWatchdog(ZepNetMgrObject* pMe) {
  ISHELL_CancelTimer(pMe->base.pIShell, UpPoll, pMe);
  IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 0, "PPP did not come up");
  StatusEnd(pMe);
}

void UpPoll(ZepNetMgrObject* pMe) {
  KivNetStats stats;
  int s = INETMGR_NetStatus(pMe->pINetMgr, &stats);
  if (s == NET_STATE_OPEN) {
    ISHELL_CancelTimer(pMe->base.pIShell, UpWatchdog, pMe);
    StatusEnd(pMe);
  } else if (ValidState(s)) {
    ISHELL_SetTimer(pMe->base.pIShell, ZEPNETMGR_POLL_MS, UpPoll, pMe);
  } else {
    ISHELL_CancelTimer(pMe->base.pIShell, UpWatchdog, pMe);
    IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 0, "netState: %d", s);
    StatusEnd(pMe);
  }
}

void UpConnected(ZepNetMgrObject* pMe, int nError) {
  ZepNetMgr_WaitDone(pMe);
  if (nError != SUCCESS) {
    IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 0, "Connect callback: %d", nError);
    StatusEnd(pMe);
    return;
  }
  ISHELL_SetTimer(pMe->base.pIShell, ZEPNETMGR_STATE_TIMEOUT_MS, UpWatchdog, pMe);
  UpPoll(pMe);
}

void StatusCase2(ZepNetMgrObject* pMe) {
  ZepNetMgr_ShowText(pMe, "Bringing up network connection");
  pMe->pISock = INETMGR_OpenSocket(pMe->pINetMgr, NET_SOCK_STREAM);
  if (!pMe->pISock) {
    IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 0, "opensocket: %d",
                      INETMGR_GetLastError(pMe->pINetMgr));
    StatusEnd(pMe);
    return;
  }
  ZepNetMgr_ArmWaitWatchdog(pMe, StatusEnd);
  int r = ISOCKPORT_Connect(pMe->pISock, pMe->dns1.addrs[0], pMe->wDiscardPort, UpConnected, pMe);
  if (r != SUCCESS) {
    IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 0, "connect: %d", r);
    StatusEnd(pMe);
  }
}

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

const ZepNetMgrPreStep kStatusPreStep = {"ZepNetMgr_NetStatus", FALSE, 1, StatusDispatch};

// ---------------------------------------------------------------- NetworkClose

void CloseDispatch(ZepNetMgrObject* pMe);
void CloseEnd(ZepNetMgrObject* pMe) { ZepNetMgr_EndCase(pMe, CloseDispatch); }

// A second manager and a stream socket on it with a 5-second linger; false after a failure
// (the case is over).
bool CloseOpen(ZepNetMgrObject* pMe) {
  int r = ISHELL_CreateInstance(pMe->base.pIShell, KIVCLSID_NETMGR, &pMe->pINetMgr2);
  if (r != SUCCESS || !pMe->pINetMgr2) {
    IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 0, "INetMgr creation failed");
    CloseEnd(pMe);
    return false;
  }
  pMe->pISock = INETMGR_OpenSocket(pMe->pINetMgr2, NET_SOCK_STREAM);
  if (!pMe->pISock) {
    IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 0, "OpenSocket failed: %d",
                      INETMGR_GetLastError(pMe->pINetMgr2));
    CloseEnd(pMe);
    return false;
  }
  INETMGR_SetLinger(pMe->pINetMgr2, 5);
  return true;
}

void OpenPoll(ZepNetMgrObject* pMe);
void CloseRecreate(ZepNetMgrObject* pMe);

void OpenWatchdog(ZepNetMgrObject* pMe) {
  ISHELL_CancelTimer(pMe->base.pIShell, OpenPoll, pMe);
  IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 0, "Network did not open");
  CloseEnd(pMe);
}

// The network is open: the socket and its manager go, and the network starts closing.
void CloseRelease(ZepNetMgrObject* pMe) {
  ISOCKPORT_Release(pMe->pISock);
  pMe->pISock = nullptr;
  INETMGR_Release(pMe->pINetMgr2);
  pMe->pINetMgr2 = nullptr;
  int r = ISHELL_SetTimer(pMe->base.pIShell, 5000, CloseRecreate, pMe);
  if (r != SUCCESS) {
    IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 0, "set recreate timer: %d", r);
    CloseEnd(pMe);
  }
}

void OpenPoll(ZepNetMgrObject* pMe) {
  if (INETMGR_NetStatus(pMe->pINetMgr, nullptr) == NET_STATE_OPEN) {
    ISHELL_CancelTimer(pMe->base.pIShell, OpenWatchdog, pMe);
    ZepNetMgr_ShowText(pMe, "Network connection open");
    CloseRelease(pMe);
    return;
  }
  int r = ISHELL_SetTimer(pMe->base.pIShell, ZEPNETMGR_POLL_MS, OpenPoll, pMe);
  if (r != SUCCESS) {
    ISHELL_CancelTimer(pMe->base.pIShell, OpenWatchdog, pMe);
    IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 0, "set open timer: %d", r);
    CloseEnd(pMe);
  }
}

void CloseBind1(ZepNetMgrObject* pMe) {
  ZepNetMgr_WaitDone(pMe);
  int r = ISOCKPORT_Bind(pMe->pISock, HTONL(0), HTONS(0));
  if (r == NET_WOULDBLOCK) {
    ZepNetMgr_ArmWaitWatchdog(pMe, CloseEnd);
    ISOCKPORT_Readable(pMe->pISock, CloseBind1, pMe);
    return;
  }
  if (r != SUCCESS) {
    IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 0, "bind1: %d", ISOCKPORT_GetLastError(pMe->pISock));
    CloseEnd(pMe);
    return;
  }
  r = ISHELL_SetTimer(pMe->base.pIShell, ZEPNETMGR_STATE_TIMEOUT_MS, OpenWatchdog, pMe);
  if (r != SUCCESS) {
    IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 0, "set watchdog timer: %d", r);
    CloseEnd(pMe);
    return;
  }
  OpenPoll(pMe);
}

void CloseBind2(ZepNetMgrObject* pMe) {
  ZepNetMgr_WaitDone(pMe);
  int r = ISOCKPORT_Bind(pMe->pISock, HTONL(0), HTONS(0));
  if (r == NET_WOULDBLOCK) {
    ZepNetMgr_ArmWaitWatchdog(pMe, CloseEnd);
    ISOCKPORT_Readable(pMe->pISock, CloseBind2, pMe);
    return;
  }
  if (r != SUCCESS) {
    IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 0, "Bind2: %d", ISOCKPORT_GetLastError(pMe->pISock));
  }
  CloseEnd(pMe);
}

void CloseRecreate(ZepNetMgrObject* pMe) {
  if (CloseOpen(pMe)) CloseBind2(pMe);
}

void CloseDispatch(ZepNetMgrObject* pMe) {
  if (pMe->nCase == 1) {
    ZepNetMgr_StartCase(pMe, "Network Close");
    ZepNetMgr_ShowText(pMe, "Network Close test");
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

void ZepNetMgr_NetStatus(ZepExtObject* pObj) { ZepNetMgr_DiscardLookup(Me(pObj), &kStatusPreStep); }

void ZepNetMgr_NetworkClose(ZepExtObject* pObj) {
  Me(pObj)->nCase = 1;
  CloseDispatch(Me(pObj));
}

}  // extern "C"
