// The OpenSocket group: an unknown socket type is refused with 519, a stream socket connects to
// the discard service and a datagram socket sends six bytes to it.
#include "ZepNetMgr.h"

namespace {

// Runs three socket cases in turn as callbacks on one test object. The entry point looks up the
// discard host first, and Dispatch then starts at case 1, so the later cases find the address in
// dns1. A case that has to wait arms a watchdog, hands its next step to the socket and returns;
// that step calls WaitDone before it does its work. Failures are logged on the way, and passing
// and failing paths alike leave through End, which gives Dispatch to the case machine.
IZEPLOG* Log(ZepNetMgrObject* pMe) { return pMe->base.pILog; }

void Dispatch(ZepNetMgrObject* pMe);
void End(ZepNetMgrObject* pMe) { ZepNetMgr_EndCase(pMe, Dispatch); }

// A null socket is not enough to pass: the manager's last error must also be NET_ESOCKNOSUPPORT.
void Case1(ZepNetMgrObject* pMe) {
  pMe->pISock = INETMGR_OpenSocket(pMe->pINetMgr, 99);
  if (pMe->pISock) {
    IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 2, "OpenSocket succeeded");
  } else {
    int e = INETMGR_GetLastError(pMe->pINetMgr);
    if (e != NET_ESOCKNOSUPPORT) {
      IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 2, "Unexpected error code: %d != %d", e,
                        NET_ESOCKNOSUPPORT);
    }
  }
  End(pMe);
}

void Case2Connected(ZepNetMgrObject* pMe, int nError) {
  ZepNetMgr_WaitDone(pMe);
  if (nError != SUCCESS)
    IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 0, "Connect callback: %d", nError);
  End(pMe);
}

void Case2(ZepNetMgrObject* pMe) {
  ZepNetMgr_ShowText(pMe, "Opening network connection");
  pMe->pISock = INETMGR_OpenSocket(pMe->pINetMgr, NET_SOCK_STREAM);
  if (!pMe->pISock) {
    IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 0, "OpenSocket failed: %d",
                      INETMGR_GetLastError(pMe->pINetMgr));
    End(pMe);
    return;
  }
  ZepNetMgr_ArmWaitWatchdog(pMe, "connect");
  int r = zepnet::Connect<Case2Connected>(pMe, pMe->pISock, pMe->dns1.addrs[0], pMe->wDiscardPort);
  // A refused connect is ended here; after SUCCESS the case stays open until Case2Connected ends
  // it.
  if (r != SUCCESS) {
    IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 0, "Connect: %d", r);
    End(pMe);
  }
}

// Called directly the first time and again as its own writeable callback, so the whole send is
// repeated after a wait.
void Case3Send(ZepNetMgrObject* pMe) {
  ZepNetMgr_WaitDone(pMe);
  int32_t n = ISOCKPORT_SendTo(pMe->pISock, ZEPNETMGR_WORD, ZEPNETMGR_WORD_LEN, 0,
                               pMe->dns1.addrs[0], pMe->wDiscardPort);
  if (n == NET_WOULDBLOCK) {
    ZepNetMgr_ArmWaitWatchdog(pMe, "SendTo");
    zepnet::Writeable<Case3Send>(pMe, pMe->pISock);
    return;
  }
  if (n == NET_SOCKET_ERROR) {
    IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 0, "SendTo1: %d",
                      ISOCKPORT_GetLastError(pMe->pISock));
  } else if (n != ZEPNETMGR_WORD_LEN) {
    // A short send fails too: 4 of the 6 bytes would log "SendTo2: 4".
    IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 0, "SendTo2: %d", n);
  }
  End(pMe);
}

void Case3(ZepNetMgrObject* pMe) {
  pMe->pISock = INETMGR_OpenSocket(pMe->pINetMgr, NET_SOCK_DGRAM);
  if (!pMe->pISock) {
    IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 0, "OpenSocket failed: %d",
                      INETMGR_GetLastError(pMe->pINetMgr));
    End(pMe);
    return;
  }
  Case3Send(pMe);
}

void Dispatch(ZepNetMgrObject* pMe) {
  switch (pMe->nCase) {
    case 1:
      ZepNetMgr_StartCase(pMe, "open invalid socket type");
      Case1(pMe);
      return;
    case 2:
      ZepNetMgr_StartCase(pMe, "open stream socket");
      Case2(pMe);
      return;
    case 3:
      ZepNetMgr_StartCase(pMe, "open datagram socket");
      Case3(pMe);
      return;
    default:
      IZEPEXT_ResumeTest(&pMe->base);
      return;
  }
}

// The 1 is the first case number. Dispatch has no case 0, so a 0 here would fall to the default
// branch and resume the test without running a case.
const ZepNetMgrPreStep kPreStep = {"ZepNetMgr_OpenSocket", TRUE, 1, Dispatch};

}  // namespace

extern "C" void ZepNetMgr_OpenSocket(ZepExtObject* pObj) {
  ZepNetMgr_EnterGroup(reinterpret_cast<ZepNetMgrObject*>(pObj), End);
  ZepNetMgr_DiscardLookup(reinterpret_cast<ZepNetMgrObject*>(pObj), &kPreStep);
}
