// The OnEvent group: a full cycle of the network (up, linger, down or dormant) must deliver every
// network event the situation calls for and none it rules out, and an event callback must not
// run inside a socket's release.
#include "ZepNetMgr.h"

namespace {

// Dispatch runs three cases in order: case 0 waits until the network is down or dormant, case 1
// connects, writes, sits out the linger, writes again and closes while Recorder collects events,
// and case 2 releases a bound socket under CloseWatcher. Case 1 keeps two masks with the same
// bits, dwEventsReceived for what arrived and dwEventsExcused for what need not or must not
// arrive. FinalDone fails the case when they overlap, or when together they do not fill
// kAllEvents.
IZEPLOG* Log(ZepNetMgrObject* pMe) { return pMe->base.pILog; }
// State values count from 1: state 1 gives 0x0001 and state 7 gives 0x0040, just below the first
// bit Recorder uses for other events.
uint32_t StateBit(int s) { return 1u << (s - 1); }

// Thirteen bits: 0x007F for state values 1 to 7, 0x0080 and 0x0100 for events 2 and 3, and 0x1E00
// for events 4 to 7.
constexpr uint32_t kAllEvents = 0x1FFF;

void Dispatch(ZepNetMgrObject* pMe);
void Recorder(ZepNetMgrObject* pMe, int nEvent, uintptr_t value);
void CloseWatcher(ZepNetMgrObject* pMe, int nEvent, uintptr_t value);

// Timers of the group besides its waits for a network state.
void LingerCheck(ZepNetMgrObject* pMe);
void RegisterStep(ZepNetMgrObject* pMe);

// Every end of a case of this group: the group's timers, the callbacks, then the common end.
void End(ZepNetMgrObject* pMe) {
  ZepNetMgr_StopStateWait(pMe);
  zepnet::Cancel<LingerCheck>(pMe);
  zepnet::Cancel<RegisterStep>(pMe);
  ZepNetMgr_OnEventCleanup(pMe);
  ZepNetMgr_EndCase(pMe, Dispatch);
}

// ---- case 0: wait for the network to go down or dormant

void Case0Done(ZepNetMgrObject* pMe, int) { End(pMe); }

const ZepNetMgrStateWait kCase0Wait = zepnet::DownOrDormant(
    "PPP down or dormant before the registration", "invalid netState", TRUE, FALSE, Case0Done);

void Case0(ZepNetMgrObject* pMe) {
  ZepNetMgr_ShowText(pMe, "Waiting for PPP to go down or dormant");
  ZepNetMgr_WaitForState(pMe, &kCase0Wait, 0);
}

// ---- case 1: register for events

// The wait ends at down or dormant only once the event of that state has arrived too.
boolean FinalReached(ZepNetMgrObject* pMe, int s) {
  // FALSE keeps StatePoll polling, so an event that does not come ends in the watchdog's failure.
  return (pMe->dwEventsReceived & StateBit(s)) ? TRUE : FALSE;
}

void FinalDone(ZepNetMgrObject* pMe, int s) {
  // Unregistered first, so the masks cannot change while they are judged.
  zepnet::OnEvent<Recorder>(pMe, pMe->pINetMgr, FALSE);
  if (s == NET_STATE_DORMANT) pMe->dwEventsExcused |= 0x000C;
  uint32_t fake = pMe->dwEventsReceived & pMe->dwEventsExcused;
  if (fake) {
    ZepNetMgr_Fail(pMe, "fake events received: 0x%04X", fake);
    return;
  }
  // These bits are added only after the overlap test and only where missing, so this step cannot
  // turn a received event into a fake. Example for an end in the closed state: received 0x1F8B and
  // excused 0x0070 do not overlap; 0x0004 is missing and optional, so excused becomes 0x0074 and
  // the union is 0x1FFF.
  uint32_t optional = 0x0004 | 0x0010 | 0x0040;
  if (ZepNetMgr_PlatformVersion() >= ZEPNETMGR_PELK_3_1_4) optional |= 0x0001;
  pMe->dwEventsExcused |= optional & ~pMe->dwEventsReceived;
  uint32_t all = pMe->dwEventsReceived | pMe->dwEventsExcused;
  if (all != kAllEvents) {
    ZepNetMgr_Fail(pMe, "not all net events received: 0x%04X != 0x%04X", all, kAllEvents);
    return;
  }
  End(pMe);
}

const ZepNetMgrStateWait kFinalWait = zepnet::DownOrDormant(
    "PPP down or dormant with its event", "netState", FALSE, FALSE, FinalDone, FinalReached);

void SecondWrite(ZepNetMgrObject* pMe) {
  ZepNetMgr_WaitDone(pMe);
  int32_t n = ISOCKPORT_Write(pMe->pISock, ZEPNETMGR_WORD, ZEPNETMGR_WORD_LEN);
  if (n == NET_WOULDBLOCK) {
    ZepNetMgr_ArmWaitWatchdog(pMe, "second write");
    zepnet::Writeable<SecondWrite>(pMe, pMe->pISock);
    return;
  }
  if (n != ZEPNETMGR_WORD_LEN) {
    ZepNetMgr_Fail(pMe, "write failed: %d (%d)", n, ISOCKPORT_GetLastError(pMe->pISock));
    return;
  }
  ZepNetMgr_SetLingerZero(pMe);
  ISOCKPORT_Release(pMe->pISock);
  pMe->pISock = nullptr;
  ZepNetMgr_ShowText(pMe, "Waiting for PPP to go down or dormant");
  ZepNetMgr_WaitForState(pMe, &kFinalWait, 0);
}

void LingerCheck(ZepNetMgrObject* pMe) {
  int s = INETMGR_NetStatus(pMe->pINetMgr, nullptr);
  if (s == NET_STATE_OPEN) {
    // Still open after the linger time: state values 5 to 7 are ruled out, and one of them
    // arriving later fails the case.
    pMe->dwEventsExcused |= 0x0070;
  } else if (s == NET_STATE_DORMANT) {
    // Excused only if it has not arrived, as an excuse for a received event would count as fake in
    // FinalDone.
    if (!(pMe->dwEventsReceived & 0x0010)) pMe->dwEventsExcused |= 0x0010;
  } else {
    ZepNetMgr_Fail(pMe, "netState: %d", s);
    return;
  }
  ZepNetMgr_ShowText(pMe, "Resuming PPP");
  SecondWrite(pMe);
}

void FirstWrite(ZepNetMgrObject* pMe) {
  ZepNetMgr_WaitDone(pMe);
  int32_t n = ISOCKPORT_Write(pMe->pISock, ZEPNETMGR_WORD, ZEPNETMGR_WORD_LEN);
  if (n == NET_WOULDBLOCK) {
    ZepNetMgr_ArmWaitWatchdog(pMe, "first write");
    zepnet::Writeable<FirstWrite>(pMe, pMe->pISock);
    return;
  }
  if (n != ZEPNETMGR_WORD_LEN) {
    ZepNetMgr_Fail(pMe, "write failed: %d (%d)", n, ISOCKPORT_GetLastError(pMe->pISock));
    return;
  }
  ZepNetMgr_ShowText(pMe, "Waiting for linger to expire");
  // With the 15 seconds set in Dispatch this is 15 * 1000 + 5000 = 20000 ms, 5 seconds past the
  // linger.
  zepnet::After<LingerCheck>(pMe, pMe->wLingerSecs * 1000 + 5000);
}

void Connected(ZepNetMgrObject* pMe, int nError) {
  ZepNetMgr_WaitDone(pMe);
  if (nError != SUCCESS) {
    ZepNetMgr_Fail(pMe, "connect callback: %d", nError);
    return;
  }
  FirstWrite(pMe);
}

void RegisterStep(ZepNetMgrObject* pMe) {
  // Registered before the socket is opened, so that the events of the network coming up are
  // recorded from the start.
  zepnet::OnEvent<Recorder>(pMe, pMe->pINetMgr, TRUE);
  pMe->pfnCleanup = ZepNetMgr_OnEventCleanup;
  ZepNetMgr_ShowText(pMe, "Bringing up network connection");
  pMe->pISock = INETMGR_OpenSocket(pMe->pINetMgr, NET_SOCK_STREAM);
  if (!pMe->pISock) {
    ZepNetMgr_Fail(pMe, "opensocket: %d", INETMGR_GetLastError(pMe->pINetMgr));
    return;
  }
  // Armed before the connect because Connected cancels it: if the answer came within the call,
  // arming afterwards would leave a watchdog running for a finished wait.
  ZepNetMgr_ArmWaitWatchdog(pMe, "connect");
  int r = zepnet::Connect<Connected>(pMe, pMe->pISock, pMe->dns1.addrs[0], pMe->wDiscardPort);
  if (r != SUCCESS) ZepNetMgr_Fail(pMe, "connect: %d", r);
}

void Case1(ZepNetMgrObject* pMe) {
  pMe->dwEventsReceived = 0;
  pMe->dwEventsExcused = 0;
  int s = INETMGR_NetStatus(pMe->pINetMgr, nullptr);
  if (s == NET_STATE_DORMANT) {
    // A dormant start rules out state value 1 and event 7 (0x1000).
    pMe->dwEventsExcused |= 0x1001;
  } else if (s != NET_STATE_CLOSED) {
    ZepNetMgr_Fail(pMe, "unexpected netState: %d", s);
    return;
  }
  INETMGR_SetLinger(pMe->pINetMgr, pMe->wLingerSecs);
  zepnet::After<RegisterStep>(pMe, 2000);
}

// The recorder: one bit per state and per event code.
void Recorder(ZepNetMgrObject* pMe, int nEvent, uintptr_t value) {
  switch (nEvent) {
    case NETEVT_STATE:
      // Compared at full width before the cast; with 64-bit pointers 0x100000001 would otherwise
      // narrow to state 1.
      if (value > static_cast<uintptr_t>(NET_STATE_WAKING) ||
          !ZepNetMgr_ValidState(static_cast<int>(value))) {
        ZepNetMgr_Fail(pMe, "invalid netstate: %d", static_cast<int>(value));
        return;
      }
      pMe->dwEventsReceived |= StateBit(static_cast<int>(value));
      return;
    case 2:
    case 3:
      if (value != reinterpret_cast<uintptr_t>(pMe->pISock)) {
        ZepNetMgr_Fail(pMe, "invalid socket");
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
      ZepNetMgr_Fail(pMe, "invalid event: %d", nEvent);
      return;
  }
}

// ---- case 2: no event callback inside a socket's release

void CloseWatcher(ZepNetMgrObject* pMe, int nEvent, uintptr_t) {
  if (nEvent < 2 || nEvent > 6) return;
  if (pMe->bInClose) {
    // Only logged: ZepNetMgr_Fail would run End inside the release, and Case2Bind would then end
    // the case a second time.
    IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 0,
                      "Woke up synchronously and unexpectedly in the middle of a socket close "
                      "operation");
  }
}

void Case2Bind(ZepNetMgrObject* pMe) {
  ZepNetMgr_WaitDone(pMe);
  int r = ISOCKPORT_Bind(pMe->pISock, HTONL(0), HTONS(0));
  if (r == NET_WOULDBLOCK) {
    ZepNetMgr_ArmWaitWatchdog(pMe, "bind");
    zepnet::Writeable<Case2Bind>(pMe, pMe->pISock);
    return;
  }
  if (r != SUCCESS) {
    ZepNetMgr_Fail(pMe, "bind: %d", ISOCKPORT_GetLastError(pMe->pISock));
    return;
  }
  zepnet::OnEvent<CloseWatcher>(pMe, pMe->pINetMgr, TRUE);
  pMe->pfnCleanup = ZepNetMgr_OnEventCleanup;
  pMe->bInClose = 1;
  // The pointer is moved out first so that End finds no socket to release again. The flag is set
  // just around the release, so CloseWatcher reports only calls made during it.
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
    ZepNetMgr_Fail(pMe, "opensocket: %d", INETMGR_GetLastError(pMe->pINetMgr));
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

// Both callbacks are dropped whichever case ran, so one routine serves End and pfnCleanup; case 0
// gets here with neither registered.
void ZepNetMgr_OnEventCleanup(ZepNetMgrObject* pMe) {
  zepnet::OnEvent<Recorder>(pMe, pMe->pINetMgr, FALSE);
  zepnet::OnEvent<CloseWatcher>(pMe, pMe->pINetMgr, FALSE);
  pMe->pfnCleanup = nullptr;
}

void ZepNetMgr_OnEvent(ZepExtObject* pObj) {
  ZepNetMgr_EnterGroup(reinterpret_cast<ZepNetMgrObject*>(pObj), End);
  ZepNetMgr_DiscardLookup(reinterpret_cast<ZepNetMgrObject*>(pObj), &kPreStep);
}

}  // extern "C"
