// The SetDormancyTimeout group: the dormancy time-out option is set and the network state is
// watched around the time-out with a stream and with a datagram socket; whether the network ever
// went dormant is judged by the last case. Cases report in POST_PROCESS form.
#include "ZepNetMgr.h"

namespace {

// Sets the dormancy time-out and looks at the network state shortly before and shortly after it
// should have run out. Dispatch starts the case in nCase; the timed ones then move on by callback:
// the wait for a down or dormant network leads to WaitDone, which sets the option and opens the
// socket, and a completed send arms the two checks. A passing case goes through End, which
// schedules Dispatch again. bWentDormant collects sightings across the cases, so case 7 has to
// come after the timed ones.
IZEPLOG* Log(ZepNetMgrObject* pMe) { return pMe->base.pILog; }

constexpr const char kHello[] = "hello";
constexpr int kHelloLen = 5;

void Dispatch(ZepNetMgrObject* pMe);

void End(ZepNetMgrObject* pMe) {
  // Releases whatever socket the case still holds. A step that lets go of its socket earlier must
  // null pISock, as DatagramLateCheck does, or it would be released twice.
  if (pMe->pISock) {
    ISOCKPORT_Release(pMe->pISock);
    pMe->pISock = nullptr;
  }
  // Gated gets here before its caller has set bPostProcess, since it has already logged a result
  // of its own.
  if (pMe->bPostProcess) ZepNetMgr_Report(pMe, ZEPLOG_SUCCESS, nullptr);
  ZepNetMgr_ScheduleNext(pMe, Dispatch);
}

int SetDormancy(ZepNetMgrObject* pMe, uint8_t secs) {
  // The option is read through a pointer, here to the by-value parameter. The cast keeps the low
  // 16 bits of the result, so a code of -1 would come back, and be printed, as 65535.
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
  // Both ends of the uint8_t range and a value between them. The loop stops at the first value
  // refused; after a pass, 255 stays in force until case 2 sets 30.
  static constexpr uint8_t kValues[] = {0, 10, 255};
  for (uint8_t v : kValues) {
    int r = SetDormancy(pMe, v);
    if (r != SUCCESS) {
      ZepNetMgr_ReportFail(pMe, "SetDormancyTimeout value:%d failed: %d", v, r);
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
    ZepNetMgr_ReportFail(pMe, "SetDormancyTimeout failed: %d", r);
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
    // Not cleared between cases: one sighting anywhere in the group is enough for Case7.
    pMe->bWentDormant = TRUE;
    return true;
  }
  if (ZepNetMgr_ValidState(s)) {
    ZepNetMgr_ReportFail(pMe, "Wrong netState: %d", s);
  } else {
    ZepNetMgr_ReportFail(pMe, "Invalid netState: %d", s);
  }
  return false;
}

// The result is dropped because an accepted state needs no action here: the late check is already
// armed and will end the case.
void EarlyCheck(ZepNetMgrObject* pMe) { StateAccepted(pMe); }

void LateCheck(ZepNetMgrObject* pMe) {
  if (StateAccepted(pMe)) End(pMe);
}

template <void (*Late)(ZepNetMgrObject*)>
void ArmChecks(ZepNetMgrObject* pMe, int32_t earlyMs, int32_t lateMs) {
  // Both delays count from this call, not one from the other. The late step is a template
  // argument, so the stream and datagram cases can share the arming and still end differently.
  zepnet::After<EarlyCheck>(pMe, earlyMs);
  zepnet::After<Late>(pMe, lateMs);
}

// ---- cases 3-5: stream socket

void WriteStep(ZepNetMgrObject* pMe) {
  ZepNetMgr_WaitDone(pMe);
  // After NET_WOULDBLOCK the whole step runs again from the top once the socket is writeable. A
  // short write counts as a failure; the remainder is not sent.
  int32_t n = ISOCKPORT_Write(pMe->pISock, ZEPNETMGR_WORD, ZEPNETMGR_WORD_LEN);
  if (n == NET_WOULDBLOCK) {
    ZepNetMgr_ArmWaitWatchdog(pMe, "write");
    zepnet::Writeable<WriteStep>(pMe, pMe->pISock);
    return;
  }
  if (n != ZEPNETMGR_WORD_LEN) {
    ZepNetMgr_ReportFail(pMe, "Write failed: %d (%d)", n, ISOCKPORT_GetLastError(pMe->pISock));
    return;
  }
  char text[ZEPNETMGR_TEXT_SIZE];
  SNPRINTF(text, sizeof text, "Waiting for %d-second dormancy timeout to expire (socket open)",
           pMe->nDormancySecs);
  ZepNetMgr_ShowText(pMe, text);
  // Five seconds either side of the time-out: 15 s gives checks at 10000 and 20000 ms, 60 s at
  // 55000 and 65000. A time-out below 5 s would make the early delay negative.
  int32_t ms = pMe->nDormancySecs * 1000;
  ArmChecks<LateCheck>(pMe, ms - 5000, ms + 5000);
}

void Connected(ZepNetMgrObject* pMe, int nError) {
  ZepNetMgr_WaitDone(pMe);
  if (nError != SUCCESS) {
    ZepNetMgr_ReportFail(pMe, "Connect callback: %d", nError);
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
    ZepNetMgr_ReportFail(pMe, "GetSockName %d failed: %d", n, e);
    return false;
  }
  // The byte swap is its own inverse, so HTONS also turns the network-order port into host order.
  // Because name was zeroed first, a port the call left unfilled reads as 0 and fails below.
  uint16_t port = HTONS(name.port);
  if (port == 0) {
    ZepNetMgr_ReportFail(pMe, "Implicit bind %d failed: %d", n, port);
    return false;
  }
  return true;
}

void DatagramLateCheck(ZepNetMgrObject* pMe) {
  if (!StateAccepted(pMe)) return;
  // The second look at the port: the socket must still be bound after the network has had time to
  // go dormant. Request 1 was made right after the send.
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
    ZepNetMgr_ArmWaitWatchdog(pMe, "SendTo");
    zepnet::Writeable<DatagramSend>(pMe, pMe->pISock);
    return;
  }
  if (n != kHelloLen) {
    ZepNetMgr_ReportFail(pMe, "SendTo failed: %d (%d)", n, ISOCKPORT_GetLastError(pMe->pISock));
    return;
  }
  // The socket was never bound explicitly, so the send itself must have given it a local port.
  if (!LocalPortSet(pMe, 1)) return;
  char text[ZEPNETMGR_TEXT_SIZE];
  SNPRINTF(text, sizeof text, "Waiting for %d-second dormancy timeout to expire (socket bound)",
           pMe->nDormancySecs);
  ZepNetMgr_ShowText(pMe, text);
  // Five seconds either side of the 15 that Dispatch sets for case 6. These are not computed from
  // nDormancySecs, so the two places must change together.
  ArmChecks<DatagramLateCheck>(pMe, 10000, 20000);
}

// ---- the wait for down or dormant, then the socket of the case

void WaitDone(ZepNetMgrObject* pMe, int s) {
  // Reached from kDownWait with the state that ended the wait, and distinct from
  // ZepNetMgr_WaitDone. Dormancy seen this early counts for Case7 too.
  if (s == NET_STATE_DORMANT) pMe->bWentDormant = TRUE;
  int r = SetDormancy(pMe, pMe->nDormancySecs);
  if (r != SUCCESS) {
    ZepNetMgr_ReportFail(pMe, "SetDormancyTimeout failed: %d", r);
    return;
  }
  ZepNetMgr_ShowText(pMe, "Bringing up network connection");
  const bool datagram = pMe->nCase == 6;
  pMe->pISock = INETMGR_OpenSocket(pMe->pINetMgr, datagram ? NET_SOCK_DGRAM : NET_SOCK_STREAM);
  if (!pMe->pISock) {
    ZepNetMgr_ReportFail(pMe, "OpenSocket: %d", INETMGR_GetLastError(pMe->pINetMgr));
    return;
  }
  // A datagram socket needs no connect, so its first send follows at once; the stream case goes on
  // in Connected.
  if (datagram) {
    DatagramSend(pMe);
    return;
  }
  ZepNetMgr_ArmWaitWatchdog(pMe, "connect");
  r = zepnet::Connect<Connected>(pMe, pMe->pISock, pMe->dns1.addrs[0], pMe->wDiscardPort);
  if (r != SUCCESS) ZepNetMgr_ReportFail(pMe, "Connect: %d", r);
}

const ZepNetMgrStateWait kDownWait =
    zepnet::DownOrDormant("PPP down or dormant", "Invalid netState", FALSE, TRUE, WaitDone);

void TimedCase(ZepNetMgrObject* pMe, const char* pszGateText) {
  if (Gated(pMe, pszGateText)) return;
  pMe->bPostProcess = TRUE;
  ZepNetMgr_ShowText(pMe, "Waiting for PPP to go down or dormant");
  ZepNetMgr_WaitForState(pMe, &kDownWait, 0);
}

void Case7(ZepNetMgrObject* pMe) {
  if (Gated(pMe, "requires Pelk 3.0.3 or above")) return;
  pMe->bPostProcess = TRUE;
  // Judges what cases 2 to 6 left behind, not the present state; with no timed case run, the flag
  // is still FALSE from the group's entry and this fails.
  if (!pMe->bWentDormant) {
    ZepNetMgr_ReportFail(pMe, "device did not go dormant");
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
      // Indexed from case 3, so case 4 takes entry 1, 30 seconds. The value must be stored before
      // the title is built and before TimedCase, as WaitDone reads it later.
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
  // Cleared once per run of the group, so an earlier run cannot satisfy Case7.
  pMe->bWentDormant = FALSE;
  ZepNetMgr_EnterGroup(pMe, End);
  ZepNetMgr_DiscardLookup(pMe, &kPreStep);
}
