// The SetMask group: the test applet registers for the network manager's notifications, drives
// the network up, through linger and down or dormant, and requires each of the four bits to have
// arrived or been excused by the states seen, and no excused bit to have arrived.
#include "ZepNetMgr.h"

namespace {

// Takes a connection through its whole life and compares the notifications that arrive with those
// the observed states call for. Case 0 first waits until the network is down or dormant, so that
// case 1 sees it come up. Case 1 registers, connects, writes, waits out the linger time, writes
// again, closes the socket and waits for the network to fall back. dwEventsReceived and
// dwEventsExcused carry the result across these callbacks until LastDone judges them. The two
// remaining cases start and end at once.
constexpr uint32_t kMask = 0xF;

void Dispatch(ZepNetMgrObject* pMe);

// The mask replaces what the applet was registered for; 0 ends the registration.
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

// Used by case 0 as well, where nothing is registered yet; deregistering then just sets the mask
// to 0.
void End(ZepNetMgrObject* pMe) {
  ZepNetMgr_StopStateWait(pMe);
  Deregister(pMe);
  ZepNetMgr_EndCase(pMe, Dispatch);
}

// ---- case 0

void Case0Done(ZepNetMgrObject* pMe, int) { End(pMe); }

const ZepNetMgrStateWait kCase0Wait = zepnet::DownOrDormant(
    "PPP down or dormant before the registration", "Invalid netState", FALSE, FALSE, Case0Done);

void Case0(ZepNetMgrObject* pMe) {
  ZepNetMgr_ShowText(pMe, "Waiting for PPP to go down or dormant");
  ZepNetMgr_WaitForState(pMe, &kCase0Wait, 0);
}

// ---- case 1

void LastDone(ZepNetMgrObject* pMe, int s) {
  // Comes before the checks so that the failing returns are deregistered too.
  Deregister(pMe);
  // A network that stopped at dormant has not gone down, so the down event is not owed.
  if (s == NET_STATE_DORMANT) pMe->dwEventsExcused |= NMASK_NET_DOWN;
  // The two sets must not overlap and must together fill the mask. Received 0xB with excused 0x4
  // passes; received 0xF with excused 0x4 fails with 0x0004 as fake.
  uint32_t fake = pMe->dwEventsReceived & pMe->dwEventsExcused;
  if (fake) {
    ZepNetMgr_Fail(pMe, "Fake events received: 0x%04X", fake);
    return;
  }
  uint32_t all = pMe->dwEventsReceived | pMe->dwEventsExcused;
  if (all != kMask) {
    ZepNetMgr_Fail(pMe, "Not all net events received: 0x%04X != 0x%04X", all, kMask);
    return;
  }
  End(pMe);
}

const ZepNetMgrStateWait kLastWait = zepnet::DownOrDormant("PPP down or dormant after the linger",
                                                           "netState", FALSE, FALSE, LastDone);

// Runs straight from ResumeCheck and again as its own callback when the socket would block; the
// write is what wakes a dormant network.
void SecondWrite(ZepNetMgrObject* pMe) {
  ZepNetMgr_WaitDone(pMe);
  int32_t n = ISOCKPORT_Write(pMe->pISock, ZEPNETMGR_WORD, ZEPNETMGR_WORD_LEN);
  if (n == NET_WOULDBLOCK) {
    ZepNetMgr_ArmWaitWatchdog(pMe, "second write");
    zepnet::Writeable<SecondWrite>(pMe, pMe->pISock);
    return;
  }
  if (n != ZEPNETMGR_WORD_LEN) {
    ZepNetMgr_Fail(pMe, "Write failed: %d (%d)", n, ISOCKPORT_GetLastError(pMe->pISock));
    return;
  }
  // Has to precede the release, since the option is set on the socket that is about to be closed.
  ZepNetMgr_SetLingerZero(pMe);
  ISOCKPORT_Release(pMe->pISock);
  pMe->pISock = nullptr;
  ZepNetMgr_ShowText(pMe, "Waiting for PPP to go down or dormant");
  ZepNetMgr_WaitForState(pMe, &kLastWait, pMe->wLingerSecs * 1000 + 5000);
}

// Looks at the state once the linger time has passed. Dormant is the expected one; a network that
// is still open excuses the dormant event, which then counts as fake if it arrived; any other
// state fails.
void ResumeCheck(ZepNetMgrObject* pMe) {
  int s = INETMGR_NetStatus(pMe->pINetMgr, nullptr);
  if (s == NET_STATE_OPEN) {
    pMe->dwEventsExcused |= NMASK_NET_DORMANT;
  } else if (s != NET_STATE_DORMANT) {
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
    ZepNetMgr_Fail(pMe, "Write failed: %d (%d)", n, ISOCKPORT_GetLastError(pMe->pISock));
    return;
  }
  ZepNetMgr_ShowText(pMe, "Waiting for linger to expire");
  // With the 15 seconds set in Dispatch this is 20000 ms, five seconds more than the linger time.
  zepnet::After<ResumeCheck>(pMe, pMe->wLingerSecs * 1000 + 5000);
}

void Connected(ZepNetMgrObject* pMe, int nError) {
  ZepNetMgr_WaitDone(pMe);
  if (nError != SUCCESS) {
    ZepNetMgr_Fail(pMe, "Connect callback: %d", nError);
    return;
  }
  FirstWrite(pMe);
}

void Case1(ZepNetMgrObject* pMe) {
  // Cleared before registering, so that events of an earlier run are not counted and none of the
  // new ones is lost.
  pMe->dwEventsReceived = 0;
  pMe->dwEventsExcused = 0;
  INETMGR_SetLinger(pMe->pINetMgr, pMe->wLingerSecs);
  Register(pMe, kMask);
  // Covers a stop in the middle of the case; Deregister clears the pointer again, so the cleanup
  // does not outlast the registration.
  pMe->pfnCleanup = Deregister;
  ZepNetMgr_ShowText(pMe, "Bringing up network connection");
  pMe->pISock = INETMGR_OpenSocket(pMe->pINetMgr, NET_SOCK_STREAM);
  if (!pMe->pISock) {
    ZepNetMgr_Fail(pMe, "OpenSocket: %d", INETMGR_GetLastError(pMe->pINetMgr));
    return;
  }
  ZepNetMgr_ArmWaitWatchdog(pMe, "connect");
  int r = zepnet::Connect<Connected>(pMe, pMe->pISock, pMe->dns1.addrs[0], pMe->wDiscardPort);
  if (r != SUCCESS) ZepNetMgr_Fail(pMe, "Connect: %d", r);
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
      // Must be set before Case1, which passes it to SetLinger and on which both later waits are
      // based.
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

// Starts at 0, unlike a group without a preparing case: the wait for a quiet network is itself a
// reported case.
const ZepNetMgrPreStep kPreStep = {"ZepNetMgr_SetMask", FALSE, 0, Dispatch};

}  // namespace

extern "C" void ZepNetMgr_SetMask(ZepExtObject* pObj) {
  ZepNetMgr_EnterGroup(reinterpret_cast<ZepNetMgrObject*>(pObj), End);
  ZepNetMgr_DiscardLookup(reinterpret_cast<ZepNetMgrObject*>(pObj), &kPreStep);
}
