// The SetLinger group: INETMGR_SetLinger returns the previous value, and the network stays up
// until the linger time has passed and is down shortly after, with a stream socket released at
// once or left to a socket closer, a datagram socket closed by request, a linger of 0, and a
// linger changed while the network is dormant. The linger in force at the entry is put back at
// the group's end.
#include "ZepNetMgr.h"

namespace {

IZEPLOG* Log(ZepNetMgrObject* pMe) { return pMe->base.pILog; }
bool ValidState(int s) { return s >= NET_STATE_OPENING && s <= NET_STATE_WAKING; }

constexpr const char kHello[] = "hello";
constexpr int kHelloLen = 5;
constexpr uint16_t kGroupLinger = 30;

void Dispatch(ZepNetMgrObject* pMe);
void LateCheck(ZepNetMgrObject* pMe);

void End(ZepNetMgrObject* pMe) {
  ISHELL_CancelTimer(pMe->base.pIShell, LateCheck, pMe);
  if (pMe->pISock) {
    ISOCKPORT_Release(pMe->pISock);
    pMe->pISock = nullptr;
  }
  if (pMe->bPostProcess) ZepNetMgr_Report(pMe, ZEPLOG_SUCCESS, nullptr);
  ZepNetMgr_ScheduleNext(pMe, Dispatch);
}

void Fail(ZepNetMgrObject* pMe, const char* pszFormat, ...) __attribute__((format(printf, 2, 3)));
void Fail(ZepNetMgrObject* pMe, const char* pszFormat, ...) {
  char line[ZEPNETMGR_LINE_SIZE];
  va_list ap;
  va_start(ap, pszFormat);
  VSNPRINTF(line, sizeof line, pszFormat, ap);
  va_end(ap);
  IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 0, "%s", line);
  End(pMe);
}

void Report(ZepNetMgrObject* pMe, const char* pszFormat, ...) __attribute__((format(printf, 2, 3)));
void Report(ZepNetMgrObject* pMe, const char* pszFormat, ...) {
  char line[ZEPNETMGR_LINE_SIZE];
  va_list ap;
  va_start(ap, pszFormat);
  VSNPRINTF(line, sizeof line, pszFormat, ap);
  va_end(ap);
  ZepNetMgr_Report(pMe, ZEPLOG_FAILED, "%s", line);
  End(pMe);
}

// ---- cases 1 and 2: the previous value comes back

void SetCase(ZepNetMgrObject* pMe, uint16_t set, uint16_t expected) {
  uint16_t o = INETMGR_SetLinger(pMe->pINetMgr, set);
  if (o != expected) {
    IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 0, "SetLinger failed: %d != %d", o, expected);
  }
  End(pMe);
}

// ---- the checks around the linger time

void EarlyCheck(ZepNetMgrObject* pMe) {
  int s = INETMGR_NetStatus(pMe->pINetMgr, nullptr);
  if (s == NET_STATE_OPEN || s == NET_STATE_SLEEPING || s == NET_STATE_DORMANT) return;
  if (ValidState(s)) {
    Fail(pMe, "Wrong netState: %d", s);
  } else {
    Fail(pMe, "Invalid netState: %d", s);
  }
}

void LateCheck(ZepNetMgrObject* pMe) {
  if (pMe->bExpectCloser && !pMe->bCloserCalled) {
    Report(pMe, "Closer not called");
    return;
  }
  int s = INETMGR_NetStatus(pMe->pINetMgr, nullptr);
  if (s == NET_STATE_CLOSING || s == NET_STATE_CLOSED) {
    INETMGR_SetLinger(pMe->pINetMgr, kGroupLinger);
    End(pMe);
  } else if (ValidState(s)) {
    Report(pMe, "Wrong netState: %d", s);
  } else {
    Report(pMe, "Invalid netState: %d", s);
  }
}

// ---- the stream case (3-5 and 7)

void SocketCloser(ZepNetMgrObject* pMe, ISockPort* pSock) {
  if (pSock != pMe->pISock || !pSock) {
    Fail(pMe, "Wrong socket closer");
    return;
  }
  ISOCKPORT_Release(pMe->pISock);
  pMe->pISock = nullptr;
  pMe->bCloserCalled = TRUE;
}

void WriteStep(ZepNetMgrObject* pMe) {
  ZepNetMgr_WaitDone(pMe);
  int32_t n = ISOCKPORT_Write(pMe->pISock, ZEPNETMGR_WORD, ZEPNETMGR_WORD_LEN);
  if (n == NET_WOULDBLOCK) {
    ZepNetMgr_ArmWaitWatchdog(pMe, End);
    ISOCKPORT_Writeable(pMe->pISock, WriteStep, pMe);
    return;
  }
  if (n != ZEPNETMGR_WORD_LEN) {
    Fail(pMe, "Write failed: %d (%d)", n, ISOCKPORT_GetLastError(pMe->pISock));
    return;
  }
  ZepNetMgr_SetLingerZero(pMe);
  char text[ZEPNETMGR_TEXT_SIZE];
  if (pMe->bExpectCloser) {
    SNPRINTF(text, sizeof text, "Waiting for %d-second linger to expire", pMe->wLingerSecs);
  } else {
    ISOCKPORT_Release(pMe->pISock);
    pMe->pISock = nullptr;
    SNPRINTF(text, sizeof text, "Waiting for %d-second linger to expire (socket closed)",
             pMe->wLingerSecs);
  }
  ZepNetMgr_ShowText(pMe, text);
  uint32_t ms = pMe->wLingerSecs * 1000u;
  ISHELL_SetTimer(pMe->base.pIShell, ms - 5000, EarlyCheck, pMe);
  ISHELL_SetTimer(pMe->base.pIShell, ms + 5000, LateCheck, pMe);
}

void StreamConnected(ZepNetMgrObject* pMe, int nError) {
  ZepNetMgr_WaitDone(pMe);
  if (nError != SUCCESS) {
    Fail(pMe, "Connect callback: %d", nError);
    return;
  }
  if (pMe->bExpectCloser) {
    KivSockCloser closer = {reinterpret_cast<PFNSOCKCLOSER>(SocketCloser), pMe};
    int r = ISOCKPORT_IOCtl(pMe->pISock, ISOCKPORT_IOCTL_SETCLOSER, &closer);
    if (r != SUCCESS) {
      Fail(pMe, "Set sock closer: %d", r);
      return;
    }
  }
  WriteStep(pMe);
}

// ---- case 6: the datagram socket closed by request

void DatagramLateCheck(ZepNetMgrObject* pMe) {
  int s = INETMGR_NetStatus(pMe->pINetMgr, nullptr);
  if (s >= NET_STATE_CLOSING && s <= NET_STATE_DORMANT) {
    INETMGR_SetLinger(pMe->pINetMgr, kGroupLinger);
    End(pMe);
  } else if (ValidState(s)) {
    Fail(pMe, "wrong netState: %d", s);
  } else {
    Fail(pMe, "invalid netState: %d", s);
  }
}

void CloseStep(ZepNetMgrObject* pMe) {
  ZepNetMgr_WaitDone(pMe);
  int r = ISOCKPORT_IOCtl(pMe->pISock, ISOCKPORT_IOCTL_CLOSE, 0);
  if (r == NET_WOULDBLOCK) {
    ZepNetMgr_ArmWaitWatchdog(pMe, End);
    ISOCKPORT_Writeable(pMe->pISock, CloseStep, pMe);
    return;
  }
  if (r != SUCCESS) {
    Fail(pMe, "Close failed: %d", ISOCKPORT_GetLastError(pMe->pISock));
    return;
  }
  KivSockName name;
  MEMSET(&name, 0, sizeof name);
  int r2 = ISOCKPORT_IOCtl(pMe->pISock, ISOCKPORT_IOCTL_GETSOCKNAME, &name);
  if (r2 != NET_EBADF) {
    Fail(pMe, "getsockname 3 failed: %d", r2);
    return;
  }
  ISHELL_SetTimer(pMe->base.pIShell, pMe->wLingerSecs * 1000u + 5000, DatagramLateCheck, pMe);
}

void SendStep(ZepNetMgrObject* pMe) {
  ZepNetMgr_WaitDone(pMe);
  int32_t n =
      ISOCKPORT_SendTo(pMe->pISock, kHello, kHelloLen, 0, pMe->dns1.addrs[0], pMe->wDiscardPort);
  if (n == NET_WOULDBLOCK) {
    ZepNetMgr_ArmWaitWatchdog(pMe, End);
    ISOCKPORT_Writeable(pMe->pISock, SendStep, pMe);
    return;
  }
  if (n != kHelloLen) {
    Fail(pMe, "sendto failed: %d (%d)", n, ISOCKPORT_GetLastError(pMe->pISock));
    return;
  }
  KivSockName name;
  MEMSET(&name, 0, sizeof name);
  int r = ISOCKPORT_IOCtl(pMe->pISock, ISOCKPORT_IOCTL_GETSOCKNAME, &name);
  if (r != SUCCESS) {
    Fail(pMe, "GetSockName 1 failed: %d", r);
    return;
  }
  uint16_t port = HTONS(name.port);
  if (port == 0) {
    Fail(pMe, "Implicit bind 1 failed: %d", port);
    return;
  }
  CloseStep(pMe);
}

// ---- the wait for down or dormant that starts cases 3-7

void WaitPoll(ZepNetMgrObject* pMe);
void WaitWatchdog(ZepNetMgrObject* pMe) {
  ISHELL_CancelTimer(pMe->base.pIShell, WaitPoll, pMe);
  Fail(pMe, "PPP did not go down or dormant");
}

// Opens the case's socket and connects it (stream); false when the case failed.
bool OpenAndConnect(ZepNetMgrObject* pMe, PFNSOCKCONNECT pfnDone, bool bReport) {
  ZepNetMgr_ShowText(pMe, "Bringing up network connection");
  pMe->pISock = INETMGR_OpenSocket(pMe->pINetMgr, NET_SOCK_STREAM);
  if (!pMe->pISock) {
    int e = INETMGR_GetLastError(pMe->pINetMgr);
    bReport ? Report(pMe, "OpenSocket: %d", e) : Fail(pMe, "OpenSocket: %d", e);
    return false;
  }
  ZepNetMgr_ArmWaitWatchdog(pMe, End);
  int r = ISOCKPORT_Connect(pMe->pISock, pMe->dns1.addrs[0], pMe->wDiscardPort, pfnDone, pMe);
  if (r != SUCCESS) {
    bReport ? Report(pMe, "Connect: %d", r) : Fail(pMe, "Connect: %d", r);
    return false;
  }
  return true;
}

void WaitPoll(ZepNetMgrObject* pMe) {
  int s = INETMGR_NetStatus(pMe->pINetMgr, nullptr);
  if (!ValidState(s)) {
    ISHELL_CancelTimer(pMe->base.pIShell, WaitWatchdog, pMe);
    Fail(pMe, "Invalid netState: %d", s);
    return;
  }
  if (s != NET_STATE_CLOSED && s != NET_STATE_DORMANT) {
    ISHELL_SetTimer(pMe->base.pIShell, ZEPNETMGR_POLL_MS, WaitPoll, pMe);
    return;
  }
  ISHELL_CancelTimer(pMe->base.pIShell, WaitWatchdog, pMe);
  INETMGR_SetLinger(pMe->pINetMgr, pMe->wLingerSecs);
  if (pMe->nCase != 6) {
    OpenAndConnect(pMe, reinterpret_cast<PFNSOCKCONNECT>(StreamConnected), false);
    return;
  }
  ZepNetMgr_ShowText(pMe, "Bringing up network connection");
  pMe->pISock = INETMGR_OpenSocket(pMe->pINetMgr, NET_SOCK_DGRAM);
  if (!pMe->pISock) {
    Fail(pMe, "OpenSocket: %d", INETMGR_GetLastError(pMe->pINetMgr));
    return;
  }
  SendStep(pMe);
}

void WaitCase(ZepNetMgrObject* pMe) {
  ZepNetMgr_ShowText(pMe, "Waiting for PPP to go down or dormant");
  ISHELL_SetTimer(pMe->base.pIShell, ZEPNETMGR_STATE_TIMEOUT_MS, WaitWatchdog, pMe);
  WaitPoll(pMe);
}

// ---- case 8: linger 0

void ZeroRelease(ZepNetMgrObject* pMe) {
  ISOCKPORT_Release(pMe->pISock);
  pMe->pISock = nullptr;
  ISHELL_SetTimer(pMe->base.pIShell, 5000, LateCheck, pMe);
}

void ZeroConnected(ZepNetMgrObject* pMe, int nError) {
  ZepNetMgr_WaitDone(pMe);
  if (nError != SUCCESS) {
    Fail(pMe, "connect callback: %d", nError);
    return;
  }
  ZepNetMgr_SetLingerZero(pMe);
  INETMGR_SetLinger(pMe->pINetMgr, 0);
  ISHELL_SetTimer(pMe->base.pIShell, 2000, ZeroRelease, pMe);
}

void Case8(ZepNetMgrObject* pMe) {
  if (ZepNetMgr_PlatformVersion() < ZEPNETMGR_PELK_3_1_3) {
    IZEPLOG_EndTest(Log(pMe), ZEPLOG_SUCCESS, 0, "Need Pelk v3.1.3 or later");
    End(pMe);
    return;
  }
  OpenAndConnect(pMe, reinterpret_cast<PFNSOCKCONNECT>(ZeroConnected), false);
}

// ---- case 9: linger changed while dormant

void DormancyCheck(ZepNetMgrObject* pMe) {
  int s = INETMGR_NetStatus(pMe->pINetMgr, nullptr);
  if (s != NET_STATE_DORMANT) {
    Report(pMe, "Network did not go dormant. netState: %d", s);
    return;
  }
  INETMGR_SetLinger(pMe->pINetMgr, 2);
  ZepNetMgr_SetLingerZero(pMe);
  ISOCKPORT_Release(pMe->pISock);
  pMe->pISock = nullptr;
  ISHELL_SetTimer(pMe->base.pIShell, 7000, LateCheck, pMe);
  uint8_t secs = 30;
  int r = INETMGR_SetDormancyTimeout(pMe->pINetMgr, &secs);
  if (r != SUCCESS) IZEPLOG_Printf(Log(pMe), "SetDormancyTimeout failed: %d", r);
}

void DormantConnected(ZepNetMgrObject* pMe, int nError) {
  ZepNetMgr_WaitDone(pMe);
  if (nError != SUCCESS) {
    Report(pMe, "Connect callback: %d", nError);
    return;
  }
  ISHELL_SetTimer(pMe->base.pIShell, 15000, DormancyCheck, pMe);
}

void Case9(ZepNetMgrObject* pMe) {
  if (ZepNetMgr_PlatformVersion() < ZEPNETMGR_PELK_3_0_3) {
    IZEPLOG_EndTest(Log(pMe), ZEPLOG_SUCCESS, 0, "Need Pelk v3.0.3 or later");
    End(pMe);
    return;
  }
  pMe->bPostProcess = TRUE;
  uint8_t secs = 10;
  int r = INETMGR_SetDormancyTimeout(pMe->pINetMgr, &secs);
  if (r == NET_ENOPROTOOPT) {
    ZepNetMgr_Report(pMe, ZEPLOG_UNSUPPORTED, "SetDormancyTimeout : %d", r);
    End(pMe);
    return;
  }
  if (r != SUCCESS) {
    Report(pMe, "SetDormancyTimeout failed: %d", r);
    return;
  }
  INETMGR_SetLinger(pMe->pINetMgr, 60);
  OpenAndConnect(pMe, reinterpret_cast<PFNSOCKCONNECT>(DormantConnected), true);
}

void Dispatch(ZepNetMgrObject* pMe) {
  pMe->bExpectCloser = FALSE;
  switch (pMe->nCase) {
    case 1:
      ZepNetMgr_StartCase(pMe, "Set linger to non-default value");
      SetCase(pMe, 69, 30);
      return;
    case 2:
      ZepNetMgr_StartCase(pMe, "Set linger to default value");
      SetCase(pMe, 30, 69);
      return;
    case 3:
    case 4:
    case 5:
    case 7: {
      static constexpr uint16_t kSecs[] = {60, 30, 15, 0, 15};
      pMe->wLingerSecs = kSecs[pMe->nCase - 3];
      if (pMe->nCase == 7) {
        pMe->bExpectCloser = TRUE;
        pMe->bCloserCalled = FALSE;
      }
      char title[54];
      if (pMe->bExpectCloser) {
        SNPRINTF(title, sizeof title, "Verify linger timeout and socket closer");
      } else {
        SNPRINTF(title, sizeof title, "Verify %d-second linger timeout", pMe->wLingerSecs);
      }
      ZepNetMgr_StartCase(pMe, title);
      WaitCase(pMe);
      return;
    }
    case 6:
      pMe->wLingerSecs = 15;
      ZepNetMgr_StartCase(pMe, "Verify linger timeout after UDP socket closure");
      WaitCase(pMe);
      return;
    case 8:
      ZepNetMgr_StartCase(pMe, "Verify 0 seconds linger timeout");
      Case8(pMe);
      return;
    case 9:
      ZepNetMgr_StartCase(pMe, "Verify SetLinger in Dormant mode");
      Case9(pMe);
      return;
    default:
      INETMGR_SetLinger(pMe->pINetMgr, pMe->wSavedLinger);
      IZEPEXT_ResumeTest(&pMe->base);
      return;
  }
}

const ZepNetMgrPreStep kPreStep = {"ZepNetMgr_SetLinger", TRUE, 1, Dispatch};

}  // namespace

extern "C" void ZepNetMgr_SetLinger(ZepExtObject* pObj) {
  auto* pMe = reinterpret_cast<ZepNetMgrObject*>(pObj);
  pMe->wSavedLinger = INETMGR_SetLinger(pMe->pINetMgr, kGroupLinger);
  uint8_t off = 0;
  int r = INETMGR_SetDormancyTimeout(pMe->pINetMgr, &off);
  if (r != SUCCESS) {
    char line[ZEPNETMGR_LINE_SIZE];
    SNPRINTF(line, sizeof line, "SetDormancyTimeout failed: %d", r);
    IZEPEXT_DbgLog(&pMe->base, line);
  }
  ZepNetMgr_DiscardLookup(pMe, &kPreStep);
}
