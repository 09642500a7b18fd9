// The SetMask group: the test applet registers for the network manager's notifications, drives
// the network up, through linger and down or dormant, and requires each of the four bits to have
// arrived or been excused by the states seen, and no excused bit to have arrived.
#include "ZepNetMgr.h"

namespace {

IZEPLOG* Log(ZepNetMgrObject* pMe) { return pMe->base.pILog; }
bool ValidState(int s) { return s >= NET_STATE_OPENING && s <= NET_STATE_WAKING; }

constexpr uint32_t kMask = 0xF;

void Dispatch(ZepNetMgrObject* pMe);
void Case0Poll(ZepNetMgrObject* pMe);
void Case0Watchdog(ZepNetMgrObject* pMe);
void LastPoll(ZepNetMgrObject* pMe);
void LastWatchdog(ZepNetMgrObject* pMe);

void Register(ZepNetMgrObject* pMe, uint32_t mask) {
  ISHELL_RegisterNotify(pMe->base.pIShell, IZEPEXT_GetAppClassId(&pMe->base), KIVCLSID_NETMGR,
                        mask);
}

// Ends the registration. Also run by free when the module stops while case 1 is registered: a
// registration left behind would start the frame applet again on every network change.
void Deregister(ZepNetMgrObject* pMe) {
  Register(pMe, 0);
  pMe->pfnCleanup = nullptr;
}

void End(ZepNetMgrObject* pMe) {
  IShell* sh = pMe->base.pIShell;
  ISHELL_CancelTimer(sh, Case0Poll, pMe);
  ISHELL_CancelTimer(sh, Case0Watchdog, pMe);
  ISHELL_CancelTimer(sh, LastPoll, pMe);
  ISHELL_CancelTimer(sh, LastWatchdog, pMe);
  Deregister(pMe);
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

// ---- case 0

void Case0Watchdog(ZepNetMgrObject* pMe) { Fail(pMe, "PPP did not go down or dormant"); }

void Case0Poll(ZepNetMgrObject* pMe) {
  int s = INETMGR_NetStatus(pMe->pINetMgr, nullptr);
  if (s == NET_STATE_CLOSED || s == NET_STATE_DORMANT) {
    End(pMe);
  } else if (ValidState(s)) {
    ISHELL_SetTimer(pMe->base.pIShell, ZEPNETMGR_POLL_MS, Case0Poll, pMe);
  } else {
    Fail(pMe, "Invalid netState: %d", s);
  }
}

void Case0(ZepNetMgrObject* pMe) {
  ZepNetMgr_ShowText(pMe, "Waiting for PPP to go down or dormant");
  ISHELL_SetTimer(pMe->base.pIShell, ZEPNETMGR_STATE_TIMEOUT_MS, Case0Watchdog, pMe);
  Case0Poll(pMe);
}

// ---- case 1

void LastWatchdog(ZepNetMgrObject* pMe) { Fail(pMe, "PPP did not go down or dormant"); }

void LastPoll(ZepNetMgrObject* pMe) {
  int s = INETMGR_NetStatus(pMe->pINetMgr, nullptr);
  if (!ValidState(s)) {
    Fail(pMe, "netState: %d", s);
    return;
  }
  if (s != NET_STATE_CLOSED && s != NET_STATE_DORMANT) {
    ISHELL_SetTimer(pMe->base.pIShell, ZEPNETMGR_POLL_MS, LastPoll, pMe);
    return;
  }
  Deregister(pMe);
  if (s == NET_STATE_DORMANT) pMe->dwEventsExcused |= NMASK_NET_DOWN;
  uint32_t fake = pMe->dwEventsReceived & pMe->dwEventsExcused;
  if (fake) {
    Fail(pMe, "Fake events received: 0x%04X", fake);
    return;
  }
  uint32_t all = pMe->dwEventsReceived | pMe->dwEventsExcused;
  if (all != kMask) {
    Fail(pMe, "Not all net events received: 0x%04X != 0x%04X", all, kMask);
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
    Fail(pMe, "Write failed: %d (%d)", n, ISOCKPORT_GetLastError(pMe->pISock));
    return;
  }
  ZepNetMgr_SetLingerZero(pMe);
  ISOCKPORT_Release(pMe->pISock);
  pMe->pISock = nullptr;
  ZepNetMgr_ShowText(pMe, "Waiting for PPP to go down or dormant");
  ISHELL_SetTimer(pMe->base.pIShell, ZEPNETMGR_STATE_TIMEOUT_MS, LastWatchdog, pMe);
  ISHELL_SetTimer(pMe->base.pIShell, pMe->wLingerSecs * 1000u + 5000, LastPoll, pMe);
}

void ResumeCheck(ZepNetMgrObject* pMe) {
  int s = INETMGR_NetStatus(pMe->pINetMgr, nullptr);
  if (s == NET_STATE_OPEN) {
    pMe->dwEventsExcused |= NMASK_NET_DORMANT;
  } else if (s != NET_STATE_DORMANT) {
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
    Fail(pMe, "Write failed: %d (%d)", n, ISOCKPORT_GetLastError(pMe->pISock));
    return;
  }
  ZepNetMgr_ShowText(pMe, "Waiting for linger to expire");
  ISHELL_SetTimer(pMe->base.pIShell, pMe->wLingerSecs * 1000u + 5000, ResumeCheck, pMe);
}

void Connected(ZepNetMgrObject* pMe, int nError) {
  ZepNetMgr_WaitDone(pMe);
  if (nError != SUCCESS) {
    Fail(pMe, "Connect callback: %d", nError);
    return;
  }
  FirstWrite(pMe);
}

void Case1(ZepNetMgrObject* pMe) {
  pMe->dwEventsReceived = 0;
  pMe->dwEventsExcused = 0;
  INETMGR_SetLinger(pMe->pINetMgr, pMe->wLingerSecs);
  Register(pMe, kMask);
  pMe->pfnCleanup = Deregister;
  ZepNetMgr_ShowText(pMe, "Bringing up network connection");
  pMe->pISock = INETMGR_OpenSocket(pMe->pINetMgr, NET_SOCK_STREAM);
  if (!pMe->pISock) {
    Fail(pMe, "OpenSocket: %d", INETMGR_GetLastError(pMe->pINetMgr));
    return;
  }
  ZepNetMgr_ArmWaitWatchdog(pMe, End);
  int r = ISOCKPORT_Connect(pMe->pISock, pMe->dns1.addrs[0], pMe->wDiscardPort, Connected, pMe);
  if (r != SUCCESS) Fail(pMe, "Connect: %d", r);
}

// Cases 2 and 3 hold nothing but their start: the common end without a deregistration.
void Placeholder(ZepNetMgrObject* pMe) { ZepNetMgr_EndCase(pMe, Dispatch); }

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
      ZepNetMgr_StartCase(pMe, "Register for MT PD events");
      Placeholder(pMe);
      return;
    case 3:
      ZepNetMgr_StartCase(pMe, "Invalid registration for MT PD events");
      Placeholder(pMe);
      return;
    default:
      IZEPEXT_ResumeTest(&pMe->base);
      return;
  }
}

const ZepNetMgrPreStep kPreStep = {"ZepNetMgr_SetMask", FALSE, 0, Dispatch};

}  // namespace

extern "C" void ZepNetMgr_SetMask(ZepExtObject* pObj) {
  ZepNetMgr_DiscardLookup(reinterpret_cast<ZepNetMgrObject*>(pObj), &kPreStep);
}
