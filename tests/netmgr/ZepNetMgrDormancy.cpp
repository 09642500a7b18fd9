// The SetDormancyTimeout group: the dormancy time-out option is set and the network state is
// watched around the time-out with a stream and with a datagram socket; whether the network ever
// went dormant is judged by the last case. Cases report in POST_PROCESS form.
#include "ZepNetMgr.h"

namespace {

IZEPLOG* Log(ZepNetMgrObject* pMe) { return pMe->base.pILog; }
bool ValidState(int s) { return s >= NET_STATE_OPENING && s <= NET_STATE_WAKING; }

constexpr const char kHello[] = "hello";
constexpr int kHelloLen = 5;

void Dispatch(ZepNetMgrObject* pMe);

void End(ZepNetMgrObject* pMe) {
  if (pMe->pISock) {
    ISOCKPORT_Release(pMe->pISock);
    pMe->pISock = nullptr;
  }
  if (pMe->bPostProcess) ZepNetMgr_Report(pMe, ZEPLOG_SUCCESS, nullptr);
  ZepNetMgr_ScheduleNext(pMe, Dispatch);
}

// A failure through the reporter, then the end of case.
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

int SetDormancy(ZepNetMgrObject* pMe, uint8_t secs) {
  return static_cast<uint16_t>(INETMGR_SetDormancyTimeout(pMe->pINetMgr, &secs));
}

// True when the version gate ended the case.
bool Gated(ZepNetMgrObject* pMe, const char* pszText) {
  if (ZepNetMgr_PlatformVersion() >= ZEPNETMGR_PELK_3_0_3) return false;
  IZEPLOG_EndTest(Log(pMe), ZEPLOG_SUCCESS, 0, pszText);
  End(pMe);
  return true;
}

// ---- cases 1 and 2: set the option

void Case1(ZepNetMgrObject* pMe) {
  if (Gated(pMe, "Requires Pelk 3.0.3 or above")) return;
  pMe->bPostProcess = TRUE;
  static constexpr uint8_t kValues[] = {0, 10, 255};
  for (uint8_t v : kValues) {
    int r = SetDormancy(pMe, v);
    if (r != SUCCESS) {
      Report(pMe, "SetDormancyTimeout value:%d failed: %d", v, r);
      return;
    }
  }
  End(pMe);
}

void Case2(ZepNetMgrObject* pMe) {
  if (Gated(pMe, "Requires Pelk 3.0.3 or above")) return;
  pMe->bPostProcess = TRUE;
  int r = SetDormancy(pMe, 30);
  if (r != SUCCESS) {
    Report(pMe, "SetDormancyTimeout failed: %d", r);
    return;
  }
  End(pMe);
}

// ---- the state checks shared by the timed cases

// True when the state is accepted (2, 5 or 6; 6 also marks dormancy seen); otherwise the case
// was reported and ended.
bool StateAccepted(ZepNetMgrObject* pMe) {
  int s = INETMGR_NetStatus(pMe->pINetMgr, nullptr);
  if (s == NET_STATE_OPEN || s == NET_STATE_SLEEPING) return true;
  if (s == NET_STATE_DORMANT) {
    pMe->bWentDormant = TRUE;
    return true;
  }
  if (ValidState(s)) {
    Report(pMe, "Wrong netState: %d", s);
  } else {
    Report(pMe, "Invalid netState: %d", s);
  }
  return false;
}

void EarlyCheck(ZepNetMgrObject* pMe) { StateAccepted(pMe); }

void LateCheck(ZepNetMgrObject* pMe) {
  if (StateAccepted(pMe)) End(pMe);
}

void ArmChecks(ZepNetMgrObject* pMe, uint32_t earlyMs, uint32_t lateMs, PFNZEPNETMGRSTEP pfnLate) {
  ISHELL_SetTimer(pMe->base.pIShell, earlyMs, EarlyCheck, pMe);
  ISHELL_SetTimer(pMe->base.pIShell, lateMs, pfnLate, pMe);
}

// ---- cases 3-5: stream socket

void WaitPoll(ZepNetMgrObject* pMe);
void WaitWatchdog(ZepNetMgrObject* pMe) {
  ISHELL_CancelTimer(pMe->base.pIShell, WaitPoll, pMe);
  Report(pMe, "PPP did not go down or dormant");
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
    Report(pMe, "Write failed: %d (%d)", n, ISOCKPORT_GetLastError(pMe->pISock));
    return;
  }
  char text[ZEPNETMGR_TEXT_SIZE];
  SNPRINTF(text, sizeof text, "Waiting for %d-second dormancy timeout to expire (socket open)",
           pMe->nDormancySecs);
  ZepNetMgr_ShowText(pMe, text);
  uint32_t ms = pMe->nDormancySecs * 1000u;
  ArmChecks(pMe, ms - 5000, ms + 5000, LateCheck);
}

void Connected(ZepNetMgrObject* pMe, int nError) {
  ZepNetMgr_WaitDone(pMe);
  if (nError != SUCCESS) {
    Report(pMe, "Connect callback: %d", nError);
    return;
  }
  WriteStep(pMe);
}

// ---- case 6: datagram socket

void DatagramSend(ZepNetMgrObject* pMe);

// True with the socket's local port, else the case was reported with the texts of request n.
bool LocalPortSet(ZepNetMgrObject* pMe, int n) {
  KivSockName name;
  MEMSET(&name, 0, sizeof name);
  int e = ISOCKPORT_IOCtl(pMe->pISock, ISOCKPORT_IOCTL_GETSOCKNAME, &name);
  if (e != SUCCESS) {
    Report(pMe, "GetSockName %d failed: %d", n, e);
    return false;
  }
  uint16_t port = HTONS(name.port);
  if (port == 0) {
    Report(pMe, "Implicit bind %d failed: %d", n, port);
    return false;
  }
  return true;
}

void DatagramLateCheck(ZepNetMgrObject* pMe) {
  if (!StateAccepted(pMe)) return;
  if (!LocalPortSet(pMe, 2)) return;
  char text[ZEPNETMGR_TEXT_SIZE];
  SNPRINTF(text, sizeof text, "Closing socket");
  ZepNetMgr_ShowText(pMe, text);
  ISOCKPORT_Release(pMe->pISock);
  pMe->pISock = nullptr;
  End(pMe);
}

void DatagramSend(ZepNetMgrObject* pMe) {
  ZepNetMgr_WaitDone(pMe);
  int32_t n =
      ISOCKPORT_SendTo(pMe->pISock, kHello, kHelloLen, 0, pMe->dns1.addrs[0], pMe->wDiscardPort);
  if (n == NET_WOULDBLOCK) {
    ZepNetMgr_ArmWaitWatchdog(pMe, End);
    ISOCKPORT_Writeable(pMe->pISock, DatagramSend, pMe);
    return;
  }
  if (n != kHelloLen) {
    Report(pMe, "SendTo failed: %d (%d)", n, ISOCKPORT_GetLastError(pMe->pISock));
    return;
  }
  if (!LocalPortSet(pMe, 1)) return;
  char text[ZEPNETMGR_TEXT_SIZE];
  SNPRINTF(text, sizeof text, "Waiting for %d-second dormancy timeout to expire (socket bound)",
           pMe->nDormancySecs);
  ZepNetMgr_ShowText(pMe, text);
  ArmChecks(pMe, 10000, 20000, DatagramLateCheck);
}

// ---- the wait for down or dormant, then the socket of the case

void WaitPoll(ZepNetMgrObject* pMe) {
  int s = INETMGR_NetStatus(pMe->pINetMgr, nullptr);
  if (!ValidState(s)) {
    ISHELL_CancelTimer(pMe->base.pIShell, WaitWatchdog, pMe);
    Report(pMe, "Invalid netState: %d", s);
    return;
  }
  if (s != NET_STATE_CLOSED && s != NET_STATE_DORMANT) {
    ISHELL_SetTimer(pMe->base.pIShell, ZEPNETMGR_POLL_MS, WaitPoll, pMe);
    return;
  }
  if (s == NET_STATE_DORMANT) pMe->bWentDormant = TRUE;
  ISHELL_CancelTimer(pMe->base.pIShell, WaitWatchdog, pMe);
  int r = SetDormancy(pMe, pMe->nDormancySecs);
  if (r != SUCCESS) {
    Report(pMe, "SetDormancyTimeout failed: %d", r);
    return;
  }
  ZepNetMgr_ShowText(pMe, "Bringing up network connection");
  const bool datagram = pMe->nCase == 6;
  pMe->pISock = INETMGR_OpenSocket(pMe->pINetMgr, datagram ? NET_SOCK_DGRAM : NET_SOCK_STREAM);
  if (!pMe->pISock) {
    Report(pMe, "OpenSocket: %d", INETMGR_GetLastError(pMe->pINetMgr));
    return;
  }
  if (datagram) {
    DatagramSend(pMe);
    return;
  }
  ZepNetMgr_ArmWaitWatchdog(pMe, End);
  r = ISOCKPORT_Connect(pMe->pISock, pMe->dns1.addrs[0], pMe->wDiscardPort, Connected, pMe);
  if (r != SUCCESS) Report(pMe, "Connect: %d", r);
}

void TimedCase(ZepNetMgrObject* pMe, const char* pszGateText) {
  if (Gated(pMe, pszGateText)) return;
  pMe->bPostProcess = TRUE;
  ZepNetMgr_ShowText(pMe, "Waiting for PPP to go down or dormant");
  ISHELL_SetTimer(pMe->base.pIShell, ZEPNETMGR_STATE_TIMEOUT_MS, WaitWatchdog, pMe);
  WaitPoll(pMe);
}

void Case7(ZepNetMgrObject* pMe) {
  if (Gated(pMe, "requires Pelk 3.0.3 or above")) return;
  pMe->bPostProcess = TRUE;
  if (!pMe->bWentDormant) {
    Report(pMe, "device did not go dormant");
    return;
  }
  End(pMe);
}

void Dispatch(ZepNetMgrObject* pMe) {
  switch (pMe->nCase) {
    case 1:
      ZepNetMgr_StartCase(pMe, "set dormancy timeout to non-default values");
      Case1(pMe);
      return;
    case 2:
      ZepNetMgr_StartCase(pMe, "set dormancy timeout to default value");
      Case2(pMe);
      return;
    case 3:
    case 4:
    case 5: {
      static constexpr uint8_t kSecs[] = {60, 30, 15};
      pMe->nDormancySecs = kSecs[pMe->nCase - 3];
      char title[ZEPNETMGR_TEXT_SIZE];
      SNPRINTF(title, sizeof title, "Verify %d-second dormancy timeout", pMe->nDormancySecs);
      ZepNetMgr_StartCase(pMe, title);
      TimedCase(pMe, "Requires Pelk 3.0.3 or above");
      return;
    }
    case 6:
      pMe->nDormancySecs = 15;
      ZepNetMgr_StartCase(pMe, "Verify dormancy timeout after UDP socket closure");
      TimedCase(pMe, "requires Pelk 3.0.3 or above");
      return;
    case 7:
      ZepNetMgr_StartCase(pMe, "Determine if dormancy observed");
      Case7(pMe);
      return;
    default:
      IZEPEXT_ResumeTest(&pMe->base);
      return;
  }
}

const ZepNetMgrPreStep kPreStep = {"ZepNetMgr_SetDormancyTimeout", TRUE, 1, Dispatch};

}  // namespace

extern "C" void ZepNetMgr_SetDormancyTimeout(ZepExtObject* pObj) {
  auto* pMe = reinterpret_cast<ZepNetMgrObject*>(pObj);
  pMe->bWentDormant = FALSE;
  ZepNetMgr_DiscardLookup(pMe, &kPreStep);
}
