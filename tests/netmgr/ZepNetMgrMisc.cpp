// Four one-case groups: GetDefaultNetwork (select the default network on a second manager and
// bind on it), GetLastError (an unknown socket type), GetLastNetDownReason (let the network
// close with no linger and read why it went down) and GetMyIPAddr (the device's own address
// against the configured range).
#include "ZepNetMgr.h"

namespace {

// Each group is a chain of steps on one ZepNetMgrObject: its dispatcher starts the case while
// nCase is 1, and its end routine raises nCase and has the same dispatcher resumed, which then
// hands control back with IZEPEXT_ResumeTest. A step that gets NET_WOULDBLOCK arms the wait
// watchdog, asks to be run again when the socket is writeable and returns; the repeat clears the
// watchdog first. The end routine must be set with ZepNetMgr_EnterGroup before the first step,
// because the shared failure helpers and watchdogs end the case through it.
IZEPLOG* Log(ZepNetMgrObject* pMe) { return pMe->base.pILog; }
ZepNetMgrObject* Me(ZepExtObject* pObj) { return reinterpret_cast<ZepNetMgrObject*>(pObj); }

// ---------------------------------------------------------------- GetDefaultNetwork

void DefaultNetDispatch(ZepNetMgrObject* pMe);

// This group's end releases its second socket and manager instead of pISock.
void DefaultNetEnd(ZepNetMgrObject* pMe) {
  // Both pointers are tested because the case can end before either was set, for example on the
  // version check. The socket goes before the manager that opened it.
  if (pMe->pISock2) {
    ISOCKPORT_Release(pMe->pISock2);
    pMe->pISock2 = nullptr;
  }
  if (pMe->pINetMgr2) {
    INETMGR_Release(pMe->pINetMgr2);
    pMe->pINetMgr2 = nullptr;
  }
  ZepNetMgr_ScheduleNext(pMe, DefaultNetDispatch);
}

// Runs once directly from DefaultNetCase1 and again for each writeable callback. Only
// NET_WOULDBLOCK leaves the case open; a bind error is logged and then takes the same end as
// success.
void DefaultNetBind(ZepNetMgrObject* pMe) {
  ZepNetMgr_WaitDone(pMe);
  int r = ISOCKPORT_Bind(pMe->pISock2, HTONL(0), HTONS(0));
  if (r == NET_WOULDBLOCK) {
    ZepNetMgr_ArmWaitWatchdog(pMe, "bind");
    zepnet::Writeable<DefaultNetBind>(pMe, pMe->pISock2);
    return;
  }
  if (r != SUCCESS) {
    IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 0, "Bind: %d, %d", r,
                      ISOCKPORT_GetLastError(pMe->pISock2));
  }
  DefaultNetEnd(pMe);
}

void DefaultNetCase1(ZepNetMgrObject* pMe) {
  ZepNetMgr_StartCase(pMe, "Get Default Network");
  if (ZepNetMgr_PlatformVersion() < ZEPNETMGR_PELK_3_0_3) {
    IZEPLOG_EndTest(Log(pMe), ZEPLOG_SUCCESS, 0, "Requires Pelk v3.0.3 or later");
    DefaultNetEnd(pMe);
    return;
  }
  ZepNetMgr_ShowText(pMe, "Getting Default network");
  int r = ISHELL_CreateInstance(pMe->base.pIShell, KIVCLSID_NETMGR, &pMe->pINetMgr2);
  if (r != SUCCESS || !pMe->pINetMgr2) {
    IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 0, "INetMgr CreateInstance failed: %d", r);
    DefaultNetEnd(pMe);
    return;
  }
  int32_t network = 0;
  int32_t size = sizeof network;
  r = INETMGR_GetDefaultNetwork(pMe->pINetMgr2, &network, &size);
  if (r != SUCCESS) {
    IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 0, "INETMGR_GetDefaultNetwork failed: %d", r);
    DefaultNetEnd(pMe);
    return;
  }
  char line[ZEPNETMGR_LINE_SIZE];
  SNPRINTF(line, sizeof line, "Selecting the default network (network type: %d)", network);
  ZepNetMgr_ShowText(pMe, line);
  DBGPRINTF("%s", line);
  int32_t select = network;
  // The selection is made on pINetMgr2 and before the socket is opened, so the socket comes from a
  // manager with the default network already selected.
  r = INETMGR_SelectNetwork(pMe->pINetMgr2, &select, sizeof select);
  if (r != SUCCESS) {
    IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 0, "INETMGR_SelectNetwork failed: %d", r);
    DefaultNetEnd(pMe);
    return;
  }
  pMe->pISock2 = INETMGR_OpenSocket(pMe->pINetMgr2, NET_SOCK_STREAM);
  if (!pMe->pISock2) {
    IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 0, "OpenSocket failed: %d",
                      INETMGR_GetLastError(pMe->pINetMgr2));
    DefaultNetEnd(pMe);
    return;
  }
  DefaultNetBind(pMe);
}

void DefaultNetDispatch(ZepNetMgrObject* pMe) {
  if (pMe->nCase == 1) {
    DefaultNetCase1(pMe);
  } else {
    IZEPEXT_ResumeTest(&pMe->base);
  }
}

// ---------------------------------------------------------------- GetLastError

void LastErrorDispatch(ZepNetMgrObject* pMe);
void LastErrorEnd(ZepNetMgrObject* pMe) { ZepNetMgr_EndCase(pMe, LastErrorDispatch); }

void LastErrorDispatch(ZepNetMgrObject* pMe) {
  if (pMe->nCase != 1) {
    IZEPEXT_ResumeTest(&pMe->base);
    return;
  }
  ZepNetMgr_StartCase(pMe, "unsupported socket type");
  ISockPort* ps = INETMGR_OpenSocket(pMe->pINetMgr, 66);
  if (ps) {
    IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 0, "ps: %x",
                      static_cast<unsigned>(reinterpret_cast<uintptr_t>(ps)));
    // This socket is never stored in pISock, so LastErrorEnd would not release it.
    ISOCKPORT_Release(ps);
  } else {
    int err = INETMGR_GetLastError(pMe->pINetMgr);
    if (err != NET_ESOCKNOSUPPORT) IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 0, "err: %d", err);
  }
  LastErrorEnd(pMe);
}

// ---------------------------------------------------------------- GetLastNetDownReason

void DownReasonDispatch(ZepNetMgrObject* pMe);

void DownReasonEnd(ZepNetMgrObject* pMe) { ZepNetMgr_EndCase(pMe, DownReasonDispatch); }

// Puts back the linger saved before it was set to 0, on every way out of the wait (also when
// the module is stopped in between), so the rest of the run keeps the manager's own linger.
void DownReasonRestoreLinger(ZepNetMgrObject* pMe) {
  INETMGR_SetLinger(pMe->pINetMgr, pMe->wSavedLinger);
  pMe->pfnCleanup = nullptr;
}

// The wait has already stopped its timers and passes the state it reached, which is not needed
// here. The linger goes back before the read, so a failed read leaves it restored too.
void DownReasonRead(ZepNetMgrObject* pMe, int) {
  DownReasonRestoreLinger(pMe);
  ZepNetMgr_ShowText(pMe, "Getting network down reason");
  int32_t reason = 0;
  int32_t size = sizeof reason;
  int r = INETMGR_GetOpt(pMe->pINetMgr, INET_OPT_NET_DOWN_REASON, &reason, &size);
  if (r != SUCCESS) IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 0, "failed: %d", r);
  DownReasonEnd(pMe);
}

// No text is set for an invalid state, so a state other than closed just keeps the poll going. On
// a time-out DownReasonRestoreLinger runs first, then the failure is logged and the case ended.
const ZepNetMgrStateWait kClosedWait = {"network closed",
                                        ZEPNETMGR_STATE_BIT(NET_STATE_CLOSED),
                                        nullptr,
                                        FALSE,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        "network did not close",
                                        FALSE,
                                        DownReasonRead,
                                        DownReasonRestoreLinger};

void DownReasonBind(ZepNetMgrObject* pMe) {
  ZepNetMgr_WaitDone(pMe);
  int r = ISOCKPORT_Bind(pMe->pISock, HTONL(0), HTONS(0));
  if (r == NET_WOULDBLOCK) {
    ZepNetMgr_ArmWaitWatchdog(pMe, "bind");
    zepnet::Writeable<DownReasonBind>(pMe, pMe->pISock);
    return;
  }
  if (r != SUCCESS) {
    // ZepNetMgr_Fail ends the case through DownReasonEnd, which also releases pISock, so this step
    // only has to return.
    ZepNetMgr_Fail(pMe, "Failed binding: %d", INETMGR_GetLastError(pMe->pINetMgr));
    return;
  }
  // The return value is the linger to put back. The cleanup is set only after it is stored, so the
  // cleanup does not run without a saved value.
  pMe->wSavedLinger = INETMGR_SetLinger(pMe->pINetMgr, 0);
  pMe->pfnCleanup = DownReasonRestoreLinger;
  ZepNetMgr_ShowText(pMe, "Closing network connection");
  ZepNetMgr_SetLingerZero(pMe);
  ISOCKPORT_Release(pMe->pISock);
  // Cleared so that ZepNetMgr_EndCase does not release the socket a second time.
  pMe->pISock = nullptr;
  // A first delay of 0 polls at once, so with the network already closed DownReasonRead and the
  // end of the case run inside this call; nothing may follow it.
  ZepNetMgr_WaitForState(pMe, &kClosedWait, 0);
}

void DownReasonDispatch(ZepNetMgrObject* pMe) {
  if (pMe->nCase != 1) {
    IZEPEXT_ResumeTest(&pMe->base);
    return;
  }
  ZepNetMgr_StartCase(pMe, "network down reason");
  if (ZepNetMgr_PlatformVersion() < ZEPNETMGR_PELK_3_1_4_31) {
    IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_SUCCESS, 0, "Requires Pelk 3.1.4.31 or above");
    DownReasonEnd(pMe);
    return;
  }
  ZepNetMgr_ShowText(pMe, "Opening network connection");
  pMe->pISock = INETMGR_OpenSocket(pMe->pINetMgr, NET_SOCK_DGRAM);
  if (!pMe->pISock) {
    IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 0, "OpenSocket failed: %d",
                      INETMGR_GetLastError(pMe->pINetMgr));
    DownReasonEnd(pMe);
    return;
  }
  DownReasonBind(pMe);
}

// ---------------------------------------------------------------- GetMyIPAddr

void MyAddrDispatch(ZepNetMgrObject* pMe);

void MyAddrEnd(ZepNetMgrObject* pMe) { ZepNetMgr_EndCase(pMe, MyAddrDispatch); }

void MyAddrCheck(ZepNetMgrObject* pMe) {
  uint32_t own = INETMGR_GetMyIPAddr(pMe->pINetMgr);
  if (own == 0) {
    IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 0, "Addr: %d", 0);
    MyAddrEnd(pMe);
    return;
  }
  uint32_t host = NTOHL(own);
  uint32_t low = NTOHL(pMe->dwIpRangeLow);
  uint32_t high = NTOHL(pMe->dwIpRangeHigh);
  if (host < low || host > high) {
    char ownText[20];
    char boundText[20];
    INET_ADDRTOSTR(own, ownText, sizeof ownText);
    if (host < low) {
      INET_ADDRTOSTR(pMe->dwIpRangeLow, boundText, sizeof boundText);
      IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 0, "IP address is out of range: %s < %s", ownText,
                        boundText);
    } else {
      INET_ADDRTOSTR(pMe->dwIpRangeHigh, boundText, sizeof boundText);
      IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 0, "IP address is out of range: %s > %s", ownText,
                        boundText);
    }
  }
  MyAddrEnd(pMe);
}

// The own address is checked only after a datagram went out in full. The target comes from the
// pre-step, which leaves address 0 when the lookup failed, and the case still runs then.
void MyAddrSend(ZepNetMgrObject* pMe) {
  ZepNetMgr_WaitDone(pMe);
  int32_t n = ISOCKPORT_SendTo(pMe->pISock, ZEPNETMGR_WORD, ZEPNETMGR_WORD_LEN, 0,
                               pMe->dns1.addrs[0], pMe->wDiscardPort);
  if (n == NET_WOULDBLOCK) {
    ZepNetMgr_ArmWaitWatchdog(pMe, "SendTo");
    zepnet::Writeable<MyAddrSend>(pMe, pMe->pISock);
    return;
  }
  // There is no return here: an error is logged with the socket's own code and then goes on to the
  // length test, which logs the returned value and ends the case.
  if (n == NET_SOCKET_ERROR) {
    IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 0, "SendTo1: %d",
                      ISOCKPORT_GetLastError(pMe->pISock));
  }
  if (n != ZEPNETMGR_WORD_LEN) {
    IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 0, "SendTo2: %d", n);
    MyAddrEnd(pMe);
    return;
  }
  MyAddrCheck(pMe);
}

void MyAddrDispatch(ZepNetMgrObject* pMe) {
  if (pMe->nCase != 1) {
    IZEPEXT_ResumeTest(&pMe->base);
    return;
  }
  ZepNetMgr_StartCase(pMe, "local ip address");
  ZepNetMgr_ShowText(pMe, "Opening network connection");
  pMe->pISock = INETMGR_OpenSocket(pMe->pINetMgr, NET_SOCK_DGRAM);
  if (!pMe->pISock) {
    IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 0, "opensocket failed: %d",
                      INETMGR_GetLastError(pMe->pINetMgr));
    MyAddrEnd(pMe);
    return;
  }
  MyAddrSend(pMe);
}

// The pre-step keeps a pointer to this record until the lookup is answered or timed out, so it
// must not be a local. After that nCase is set to the 1 given here and MyAddrDispatch is called.
const ZepNetMgrPreStep kMyAddrPreStep = {"ZepNetMgr_GetMyIPAddr", FALSE, 1, MyAddrDispatch};

}  // namespace

extern "C" {

void ZepNetMgr_GetDefaultNetwork(ZepExtObject* pObj) {
  ZepNetMgr_EnterGroup(Me(pObj), DefaultNetEnd);
  Me(pObj)->nCase = 1;
  DefaultNetDispatch(Me(pObj));
}

void ZepNetMgr_GetLastError(ZepExtObject* pObj) {
  ZepNetMgr_EnterGroup(Me(pObj), LastErrorEnd);
  Me(pObj)->nCase = 1;
  LastErrorDispatch(Me(pObj));
}

void ZepNetMgr_GetLastNetDownReason(ZepExtObject* pObj) {
  ZepNetMgr_EnterGroup(Me(pObj), DownReasonEnd);
  Me(pObj)->nCase = 1;
  DownReasonDispatch(Me(pObj));
}

void ZepNetMgr_GetMyIPAddr(ZepExtObject* pObj) {
  ZepNetMgr_EnterGroup(Me(pObj), MyAddrEnd);
  Me(pObj)->nCase = 1;
  ZepNetMgr_DiscardLookup(Me(pObj), &kMyAddrPreStep);
}

}  // extern "C"
