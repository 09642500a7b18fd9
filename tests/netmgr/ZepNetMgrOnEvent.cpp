// The OnEvent group: a full cycle of the network (up, linger, down or dormant) must deliver every
// network event the situation calls for and none it rules out, and an event callback must not
// run inside a socket's release.
#include "ZepNetMgr.h"

namespace {

IZEPLOG* Log(ZepNetMgrObject* pMe) { return pMe->base.pILog; }
bool ValidState(uintptr_t s) { return s >= NET_STATE_OPENING && s <= NET_STATE_WAKING; }
uint32_t StateBit(int s) { return 1u << (s - 1); }

constexpr uint32_t kAllEvents = 0x1FFF;

void Dispatch(ZepNetMgrObject* pMe);
void Recorder(ZepNetMgrObject* pMe, int nEvent, uintptr_t value);
void CloseWatcher(ZepNetMgrObject* pMe, int nEvent, uintptr_t value);

// Timers of the group: the waits and their watchdogs.
void Case0Poll(ZepNetMgrObject* pMe);
void Case0Watchdog(ZepNetMgrObject* pMe);
void FinalPoll(ZepNetMgrObject* pMe);
void FinalWatchdog(ZepNetMgrObject* pMe);
void LingerCheck(ZepNetMgrObject* pMe);
void RegisterStep(ZepNetMgrObject* pMe);

// Every end of a case of this group: the group's timers, the callbacks, then the common end.
void End(ZepNetMgrObject* pMe) {
  IShell* sh = pMe->base.pIShell;
  ISHELL_CancelTimer(sh, Case0Poll, pMe);
  ISHELL_CancelTimer(sh, Case0Watchdog, pMe);
  ISHELL_CancelTimer(sh, FinalPoll, pMe);
  ISHELL_CancelTimer(sh, FinalWatchdog, pMe);
  ISHELL_CancelTimer(sh, LingerCheck, pMe);
  ISHELL_CancelTimer(sh, RegisterStep, pMe);
  ZepNetMgr_OnEventCleanup(pMe);
  ZepNetMgr_EndCase(pMe, Dispatch);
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

// ---- case 0: wait for the network to go down or dormant

void Case0Watchdog(ZepNetMgrObject* pMe) { Fail(pMe, "PPP did not go down or dormant"); }

void Case0Poll(ZepNetMgrObject* pMe) {
  KivNetStats stats;
  int s = INETMGR_NetStatus(pMe->pINetMgr, &stats);
  if (s == NET_STATE_CLOSED || s == NET_STATE_DORMANT) {
    End(pMe);
  } else if (ValidState(s)) {
    ISHELL_SetTimer(pMe->base.pIShell, ZEPNETMGR_POLL_MS, Case0Poll, pMe);
  } else {
    Fail(pMe, "invalid netState: %d", s);
  }
}

void Case0(ZepNetMgrObject* pMe) {
  ZepNetMgr_ShowText(pMe, "Waiting for PPP to go down or dormant");
  ISHELL_SetTimer(pMe->base.pIShell, ZEPNETMGR_STATE_TIMEOUT_MS, Case0Watchdog, pMe);
  Case0Poll(pMe);
}

// ---- case 1: register for events

void FinalWatchdog(ZepNetMgrObject* pMe) { Fail(pMe, "PPP did not go down or dormant"); }

void FinalPoll(ZepNetMgrObject* pMe) {
  int s = INETMGR_NetStatus(pMe->pINetMgr, nullptr);
  if (!ValidState(s)) {
    Fail(pMe, "netState: %d", s);
    return;
  }
  bool done = (s == NET_STATE_CLOSED && (pMe->dwEventsReceived & StateBit(NET_STATE_CLOSED))) ||
              (s == NET_STATE_DORMANT && (pMe->dwEventsReceived & StateBit(NET_STATE_DORMANT)));
  if (!done) {
    ISHELL_SetTimer(pMe->base.pIShell, ZEPNETMGR_POLL_MS, FinalPoll, pMe);
    return;
  }
  INETMGR_OnEvent(pMe->pINetMgr, Recorder, pMe, FALSE);
  if (s == NET_STATE_DORMANT) pMe->dwEventsExcused |= 0x000C;
  uint32_t fake = pMe->dwEventsReceived & pMe->dwEventsExcused;
  if (fake) {
    Fail(pMe, "fake events received: 0x%04X", fake);
    return;
  }
  uint32_t optional = 0x0004 | 0x0010 | 0x0040;
  if (ZepNetMgr_PlatformVersion() >= ZEPNETMGR_PELK_3_1_4) optional |= 0x0001;
  pMe->dwEventsExcused |= optional & ~pMe->dwEventsReceived;
  uint32_t all = pMe->dwEventsReceived | pMe->dwEventsExcused;
  if (all != kAllEvents) {
    Fail(pMe, "not all net events received: 0x%04X != 0x%04X", all, kAllEvents);
    return;
  }
  End(pMe);
}

void SecondWrite(ZepNetMgrObject* pMe) {
  ZepNetMgr_WaitDone(pMe);
  int32_t n = ISOCKPORT_Write(pMe->pISock, ZEPNETMGR_WORD, ZEPNETMGR_WORD_LEN);
  if (n == NET_WOULDBLOCK) {
    ZepNetMgr_ArmWaitWatchdog(pMe, End);
    ISOCKPORT_Writeable(pMe->pISock, SecondWrite, pMe);
    return;
  }
  if (n != ZEPNETMGR_WORD_LEN) {
    Fail(pMe, "write failed: %d (%d)", n, ISOCKPORT_GetLastError(pMe->pISock));
    return;
  }
  ZepNetMgr_SetLingerZero(pMe);
  ISOCKPORT_Release(pMe->pISock);
  pMe->pISock = nullptr;
  ZepNetMgr_ShowText(pMe, "Waiting for PPP to go down or dormant");
  ISHELL_SetTimer(pMe->base.pIShell, ZEPNETMGR_STATE_TIMEOUT_MS, FinalWatchdog, pMe);
  FinalPoll(pMe);
}

void LingerCheck(ZepNetMgrObject* pMe) {
  int s = INETMGR_NetStatus(pMe->pINetMgr, nullptr);
  if (s == NET_STATE_OPEN) {
    pMe->dwEventsExcused |= 0x0070;
  } else if (s == NET_STATE_DORMANT) {
    if (!(pMe->dwEventsReceived & 0x0010)) pMe->dwEventsExcused |= 0x0010;
  } else {
    Fail(pMe, "netState: %d", s);
    return;
  }
  ZepNetMgr_ShowText(pMe, "Resuming PPP");
  SecondWrite(pMe);
}

void FirstWrite(ZepNetMgrObject* pMe) {
  ZepNetMgr_WaitDone(pMe);
  int32_t n = ISOCKPORT_Write(pMe->pISock, ZEPNETMGR_WORD, ZEPNETMGR_WORD_LEN);
  if (n == NET_WOULDBLOCK) {
    ZepNetMgr_ArmWaitWatchdog(pMe, End);
    ISOCKPORT_Writeable(pMe->pISock, FirstWrite, pMe);
    return;
  }
  if (n != ZEPNETMGR_WORD_LEN) {
    Fail(pMe, "write failed: %d (%d)", n, ISOCKPORT_GetLastError(pMe->pISock));
    return;
  }
  ZepNetMgr_ShowText(pMe, "Waiting for linger to expire");
  ISHELL_SetTimer(pMe->base.pIShell, pMe->wLingerSecs * 1000 + 5000, LingerCheck, pMe);
}

void Connected(ZepNetMgrObject* pMe, int nError) {
  ZepNetMgr_WaitDone(pMe);
  if (nError != SUCCESS) {
    Fail(pMe, "connect callback: %d", nError);
    return;
  }
  FirstWrite(pMe);
}

void RegisterStep(ZepNetMgrObject* pMe) {
  INETMGR_OnEvent(pMe->pINetMgr, Recorder, pMe, TRUE);
  pMe->pfnCleanup = ZepNetMgr_OnEventCleanup;
  ZepNetMgr_ShowText(pMe, "Bringing up network connection");
  pMe->pISock = INETMGR_OpenSocket(pMe->pINetMgr, NET_SOCK_STREAM);
  if (!pMe->pISock) {
    Fail(pMe, "opensocket: %d", INETMGR_GetLastError(pMe->pINetMgr));
    return;
  }
  ZepNetMgr_ArmWaitWatchdog(pMe, End);
  int r = ISOCKPORT_Connect(pMe->pISock, pMe->dns1.addrs[0], pMe->wDiscardPort, Connected, pMe);
  if (r != SUCCESS) Fail(pMe, "connect: %d", r);
}

void Case1(ZepNetMgrObject* pMe) {
  pMe->dwEventsReceived = 0;
  pMe->dwEventsExcused = 0;
  int s = INETMGR_NetStatus(pMe->pINetMgr, nullptr);
  if (s == NET_STATE_DORMANT) {
    pMe->dwEventsExcused |= 0x1001;
  } else if (s != NET_STATE_CLOSED) {
    Fail(pMe, "unexpected netState: %d", s);
    return;
  }
  INETMGR_SetLinger(pMe->pINetMgr, pMe->wLingerSecs);
  ISHELL_SetTimer(pMe->base.pIShell, 2000, RegisterStep, pMe);
}

// The recorder: one bit per state and per event code.
void Recorder(ZepNetMgrObject* pMe, int nEvent, uintptr_t value) {
  switch (nEvent) {
    case NETEVT_STATE:
      if (!ValidState(value)) {
        Fail(pMe, "invalid netstate: %d", static_cast<int>(value));
        return;
      }
      pMe->dwEventsReceived |= StateBit(static_cast<int>(value));
      return;
    case 2:
    case 3:
      if (value != reinterpret_cast<uintptr_t>(pMe->pISock)) {
        Fail(pMe, "invalid socket");
        return;
      }
      pMe->dwEventsReceived |= nEvent == 2 ? 0x0080 : 0x0100;
      return;
    case 4:
    case 5:
    case 6:
    case 7:
      pMe->dwEventsReceived |= 0x0200u << (nEvent - 4);
      return;
    default:
      Fail(pMe, "invalid event: %d", nEvent);
      return;
  }
}

// ---- case 2: no event callback inside a socket's release

void CloseWatcher(ZepNetMgrObject* pMe, int nEvent, uintptr_t) {
  if (nEvent < 2 || nEvent > 6) return;
  if (pMe->bInClose) {
    IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 0,
                      "Woke up synchronously and unexpectedly in the middle of a socket close "
                      "operation");
  }
}

void Case2Bind(ZepNetMgrObject* pMe) {
  ZepNetMgr_WaitDone(pMe);
  int r = ISOCKPORT_Bind(pMe->pISock, HTONL(0), HTONS(0));
  if (r == NET_WOULDBLOCK) {
    ZepNetMgr_ArmWaitWatchdog(pMe, End);
    ISOCKPORT_Writeable(pMe->pISock, Case2Bind, pMe);
    return;
  }
  if (r != SUCCESS) {
    Fail(pMe, "bind: %d", ISOCKPORT_GetLastError(pMe->pISock));
    return;
  }
  INETMGR_OnEvent(pMe->pINetMgr, CloseWatcher, pMe, TRUE);
  pMe->pfnCleanup = ZepNetMgr_OnEventCleanup;
  pMe->bInClose = 1;
  ISockPort* ps = pMe->pISock;
  pMe->pISock = nullptr;
  ISOCKPORT_Release(ps);
  pMe->bInClose = 0;
  End(pMe);
}

void Case2(ZepNetMgrObject* pMe) {
  pMe->bInClose = 0;
  pMe->pISock = INETMGR_OpenSocket(pMe->pINetMgr, NET_SOCK_STREAM);
  if (!pMe->pISock) {
    Fail(pMe, "opensocket: %d", INETMGR_GetLastError(pMe->pINetMgr));
    return;
  }
  Case2Bind(pMe);
}

void Dispatch(ZepNetMgrObject* pMe) {
  switch (pMe->nCase) {
    case 0:
      ZepNetMgr_StartCase(pMe, "PPP down or dormant");
      Case0(pMe);
      return;
    case 1:
      pMe->wLingerSecs = 15;
      ZepNetMgr_StartCase(pMe, "register for events");
      Case1(pMe);
      return;
    case 2:
      ZepNetMgr_StartCase(pMe, "Verify that NetMgr_OnEvent is not synchronous.");
      Case2(pMe);
      return;
    default:
      IZEPEXT_ResumeTest(&pMe->base);
      return;
  }
}

const ZepNetMgrPreStep kPreStep = {"ZepNetMgr_OnEvent", FALSE, 0, Dispatch};

}  // namespace

extern "C" {

void ZepNetMgr_OnEventCleanup(ZepNetMgrObject* pMe) {
  INETMGR_OnEvent(pMe->pINetMgr, Recorder, pMe, FALSE);
  INETMGR_OnEvent(pMe->pINetMgr, CloseWatcher, pMe, FALSE);
  pMe->pfnCleanup = nullptr;
}

void ZepNetMgr_OnEvent(ZepExtObject* pObj) {
  ZepNetMgr_DiscardLookup(reinterpret_cast<ZepNetMgrObject*>(pObj), &kPreStep);
}

}  // extern "C"
