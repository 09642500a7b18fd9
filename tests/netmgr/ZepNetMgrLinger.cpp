// The SetLinger group: INETMGR_SetLinger returns the previous value, and the network stays up
// until the linger time has passed and is down shortly after, with a stream socket released at
// once or left to a socket closer, a datagram socket closed by request, a linger of 0, and a
// linger changed while the network is dormant. The linger in force at the entry is put back at
// the group's end.
#include "ZepNetMgr.h"

namespace {

// Changes the network linger time and checks that the network outlives its last socket by about
// that long. Cases 3 to 7 wait for a down or dormant network, set wLingerSecs as the linger, send
// something, let the socket go and look at the state afterwards; cases 8 and 9 connect at once and
// change the linger while connected. The steps are chained by callbacks and timers, and a passing
// case goes through End, which schedules Dispatch. A linger of 30 is the group's base value: the
// entry sets it, case 1 expects it and the late checks put it back.
IZEPLOG* Log(ZepNetMgrObject* pMe) { return pMe->base.pILog; }

constexpr const char kHello[] = "hello";
constexpr int kHelloLen = 5;
constexpr uint16_t kGroupLinger = 30;

void Dispatch(ZepNetMgrObject* pMe);
void LateCheck(ZepNetMgrObject* pMe);

void End(ZepNetMgrObject* pMe) {
  // A late check still pending when its case ends would otherwise fire during the next case and
  // judge the wrong network state.
  zepnet::Cancel<LateCheck>(pMe);
  if (pMe->pISock) {
    ISOCKPORT_Release(pMe->pISock);
    pMe->pISock = nullptr;
  }
  if (pMe->bPostProcess) ZepNetMgr_Report(pMe, ZEPLOG_SUCCESS, nullptr);
  ZepNetMgr_ScheduleNext(pMe, Dispatch);
}

// ---- cases 1 and 2: the previous value comes back

void SetCase(ZepNetMgrObject* pMe, uint16_t set, uint16_t expected) {
  // The call returns the value it replaces, so the two cases form a chain: the entry set 30, case
  // 1 sets 69 and expects 30, case 2 sets 30 and expects 69. Case 2 therefore depends on case 1
  // having run.
  uint16_t o = INETMGR_SetLinger(pMe->pINetMgr, set);
  if (o != expected) {
    IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 0, "SetLinger failed: %d != %d", o, expected);
  }
  End(pMe);
}

// ---- the checks around the linger time

void EarlyCheck(ZepNetMgrObject* pMe) {
  int s = INETMGR_NetStatus(pMe->pINetMgr, nullptr);
  // Five seconds before the linger ends the network must still be up, and dormant counts as up.
  // Nothing is done on acceptance, as LateCheck is already armed and decides the case.
  if (s == NET_STATE_OPEN || s == NET_STATE_SLEEPING || s == NET_STATE_DORMANT) return;
  if (ZepNetMgr_ValidState(s)) {
    ZepNetMgr_Fail(pMe, "Wrong netState: %d", s);
  } else {
    ZepNetMgr_Fail(pMe, "Invalid netState: %d", s);
  }
}

void LateCheck(ZepNetMgrObject* pMe) {
  // Tested before the state, so a closer that was not called is reported as such, whatever the
  // network is doing.
  if (pMe->bExpectCloser && !pMe->bCloserCalled) {
    ZepNetMgr_ReportFail(pMe, "Closer not called");
    return;
  }
  int s = INETMGR_NetStatus(pMe->pINetMgr, nullptr);
  // Closing is accepted as well as closed: either one shows that the linger has ended. Dormant,
  // which EarlyCheck lets through, is a failure here.
  if (s == NET_STATE_CLOSING || s == NET_STATE_CLOSED) {
    // Case 8 arrives with a linger of 0 and case 9 with 2, so the base value is restored before
    // the next case.
    INETMGR_SetLinger(pMe->pINetMgr, kGroupLinger);
    End(pMe);
  } else if (ZepNetMgr_ValidState(s)) {
    ZepNetMgr_ReportFail(pMe, "Wrong netState: %d", s);
  } else {
    ZepNetMgr_ReportFail(pMe, "Invalid netState: %d", s);
  }
}

// ---- the stream case (3-5 and 7)

void SocketCloser(ZepNetMgrObject* pMe, ISockPort* pSock) {
  // The null test is needed because a null pSock would equal pISock once the socket has been
  // released.
  if (pSock != pMe->pISock || !pSock) {
    ZepNetMgr_Fail(pMe, "Wrong socket closer");
    return;
  }
  ISOCKPORT_Release(pMe->pISock);
  // Cleared so that End does not release the socket again; the flag set next is what LateCheck
  // looks for.
  pMe->pISock = nullptr;
  pMe->bCloserCalled = TRUE;
}

void WriteStep(ZepNetMgrObject* pMe) {
  // The step runs again from here each time a blocked socket becomes writeable, with a new
  // watchdog armed for each wait.
  ZepNetMgr_WaitDone(pMe);
  int32_t n = ISOCKPORT_Write(pMe->pISock, ZEPNETMGR_WORD, ZEPNETMGR_WORD_LEN);
  if (n == NET_WOULDBLOCK) {
    ZepNetMgr_ArmWaitWatchdog(pMe, "write");
    zepnet::Writeable<WriteStep>(pMe, pMe->pISock);
    return;
  }
  if (n != ZEPNETMGR_WORD_LEN) {
    ZepNetMgr_Fail(pMe, "Write failed: %d (%d)", n, ISOCKPORT_GetLastError(pMe->pISock));
    return;
  }
  // Called while the socket is still held, as at its other two uses. It does not replace
  // INETMGR_SetLinger: ZeroConnected calls both.
  ZepNetMgr_SetLingerZero(pMe);
  char text[ZEPNETMGR_TEXT_SIZE];
  // With a closer expected the socket stays open, since SocketCloser is to release it; otherwise
  // it is released here and the linger runs from this point.
  if (pMe->bExpectCloser) {
    SNPRINTF(text, sizeof text, "Waiting for %d-second linger to expire", pMe->wLingerSecs);
  } else {
    ISOCKPORT_Release(pMe->pISock);
    pMe->pISock = nullptr;
    SNPRINTF(text, sizeof text, "Waiting for %d-second linger to expire (socket closed)",
             pMe->wLingerSecs);
  }
  ZepNetMgr_ShowText(pMe, text);
  // The product is computed as int, so 60 s gives 60000 without wrapping at 16 bits. The checks
  // then fall at 55000 and 65000 ms; for 15 s they fall at 10000 and 20000.
  int32_t ms = pMe->wLingerSecs * 1000;
  zepnet::After<EarlyCheck>(pMe, ms - 5000);
  zepnet::After<LateCheck>(pMe, ms + 5000);
}

void StreamConnected(ZepNetMgrObject* pMe, int nError) {
  ZepNetMgr_WaitDone(pMe);
  if (nError != SUCCESS) {
    ZepNetMgr_Fail(pMe, "Connect callback: %d", nError);
    return;
  }
  // The closer is installed before the write, so that it is in place by the time the checks are
  // armed.
  if (pMe->bExpectCloser) {
    KivSockCloser closer = zepnet::Closer<SocketCloser>(pMe);
    int r = ISOCKPORT_IOCtl(pMe->pISock, ISOCKPORT_IOCTL_SETCLOSER, &closer);
    if (r != SUCCESS) {
      ZepNetMgr_Fail(pMe, "Set sock closer: %d", r);
      return;
    }
  }
  WriteStep(pMe);
}

// ---- case 6: the datagram socket closed by request

void DatagramLateCheck(ZepNetMgrObject* pMe) {
  int s = INETMGR_NetStatus(pMe->pINetMgr, nullptr);
  // A range test, so it rests on the numeric order of the states. Unlike LateCheck it also takes
  // dormant, while a state numbered below NET_STATE_CLOSING fails.
  if (s >= NET_STATE_CLOSING && s <= NET_STATE_DORMANT) {
    INETMGR_SetLinger(pMe->pINetMgr, kGroupLinger);
    End(pMe);
  } else if (ZepNetMgr_ValidState(s)) {
    ZepNetMgr_Fail(pMe, "wrong netState: %d", s);
  } else {
    ZepNetMgr_Fail(pMe, "invalid netState: %d", s);
  }
}

void CloseStep(ZepNetMgrObject* pMe) {
  ZepNetMgr_WaitDone(pMe);
  // The close may take several rounds: on NET_WOULDBLOCK the same request is made again once the
  // socket is writeable.
  int r = ISOCKPORT_IOCtl(pMe->pISock, ISOCKPORT_IOCTL_CLOSE, 0);
  if (r == NET_WOULDBLOCK) {
    ZepNetMgr_ArmWaitWatchdog(pMe, "close");
    zepnet::Writeable<CloseStep>(pMe, pMe->pISock);
    return;
  }
  if (r != SUCCESS) {
    ZepNetMgr_Fail(pMe, "Close failed: %d", ISOCKPORT_GetLastError(pMe->pISock));
    return;
  }
  KivSockName name;
  MEMSET(&name, 0, sizeof name);
  int r2 = ISOCKPORT_IOCtl(pMe->pISock, ISOCKPORT_IOCTL_GETSOCKNAME, &name);
  // Here the error is the expected answer: a closed socket no longer has a name, so even SUCCESS
  // fails the case. The ISockPort object is still held and is left for End to release.
  if (r2 != NET_EBADF) {
    ZepNetMgr_Fail(pMe, "getsockname 3 failed: %d", r2);
    return;
  }
  // With 15 seconds the check comes at 20000 ms. This case has no early check.
  zepnet::After<DatagramLateCheck>(pMe, pMe->wLingerSecs * 1000 + 5000);
}

void SendStep(ZepNetMgrObject* pMe) {
  ZepNetMgr_WaitDone(pMe);
  int32_t n =
      ISOCKPORT_SendTo(pMe->pISock, kHello, kHelloLen, 0, pMe->dns1.addrs[0], pMe->wDiscardPort);
  if (n == NET_WOULDBLOCK) {
    ZepNetMgr_ArmWaitWatchdog(pMe, "sendto");
    zepnet::Writeable<SendStep>(pMe, pMe->pISock);
    return;
  }
  if (n != kHelloLen) {
    ZepNetMgr_Fail(pMe, "sendto failed: %d (%d)", n, ISOCKPORT_GetLastError(pMe->pISock));
    return;
  }
  KivSockName name;
  MEMSET(&name, 0, sizeof name);
  int r = ISOCKPORT_IOCtl(pMe->pISock, ISOCKPORT_IOCTL_GETSOCKNAME, &name);
  if (r != SUCCESS) {
    ZepNetMgr_Fail(pMe, "GetSockName 1 failed: %d", r);
    return;
  }
  // The socket was not bound explicitly, so a port other than 0 shows that the send bound it.
  // HTONS serves for network to host order too, since the swap is its own inverse.
  uint16_t port = HTONS(name.port);
  if (port == 0) {
    ZepNetMgr_Fail(pMe, "Implicit bind 1 failed: %d", port);
    return;
  }
  CloseStep(pMe);
}

// ---- the wait for down or dormant that starts cases 3-7

// Opens the case's socket and connects it (stream) with connect step Done; false when the case
// failed.
template <void (*Done)(ZepNetMgrObject*, int)>
bool OpenAndConnect(ZepNetMgrObject* pMe, bool bReport) {
  ZepNetMgr_ShowText(pMe, "Bringing up network connection");
  pMe->pISock = INETMGR_OpenSocket(pMe->pINetMgr, NET_SOCK_STREAM);
  if (!pMe->pISock) {
    int e = INETMGR_GetLastError(pMe->pINetMgr);
    // bReport goes with bPostProcess: case 9 sets the flag and passes true, the other callers pass
    // false.
    bReport ? ZepNetMgr_ReportFail(pMe, "OpenSocket: %d", e)
            : ZepNetMgr_Fail(pMe, "OpenSocket: %d", e);
    return false;
  }
  ZepNetMgr_ArmWaitWatchdog(pMe, "connect");
  int r = zepnet::Connect<Done>(pMe, pMe->pISock, pMe->dns1.addrs[0], pMe->wDiscardPort);
  if (r != SUCCESS) {
    bReport ? ZepNetMgr_ReportFail(pMe, "Connect: %d", r) : ZepNetMgr_Fail(pMe, "Connect: %d", r);
    return false;
  }
  return true;
}

void WaitDone(ZepNetMgrObject* pMe, int) {
  // The state that ended the wait is ignored, as down and dormant are equally good starts. The
  // linger goes in before a socket is opened, so it already applies when that socket is let go.
  INETMGR_SetLinger(pMe->pINetMgr, pMe->wLingerSecs);
  if (pMe->nCase != 6) {
    OpenAndConnect<StreamConnected>(pMe, false);
    return;
  }
  ZepNetMgr_ShowText(pMe, "Bringing up network connection");
  pMe->pISock = INETMGR_OpenSocket(pMe->pINetMgr, NET_SOCK_DGRAM);
  if (!pMe->pISock) {
    ZepNetMgr_Fail(pMe, "OpenSocket: %d", INETMGR_GetLastError(pMe->pINetMgr));
    return;
  }
  SendStep(pMe);
}

const ZepNetMgrStateWait kDownWait =
    zepnet::DownOrDormant("PPP down or dormant", "Invalid netState", FALSE, FALSE, WaitDone);

void WaitCase(ZepNetMgrObject* pMe) {
  ZepNetMgr_ShowText(pMe, "Waiting for PPP to go down or dormant");
  ZepNetMgr_WaitForState(pMe, &kDownWait, 0);
}

// ---- case 8: linger 0

void ZeroRelease(ZepNetMgrObject* pMe) {
  ISOCKPORT_Release(pMe->pISock);
  pMe->pISock = nullptr;
  // There is no early check, because with a linger of 0 there is no period in which the network
  // has to stay up.
  zepnet::After<LateCheck>(pMe, 5000);
}

void ZeroConnected(ZepNetMgrObject* pMe, int nError) {
  ZepNetMgr_WaitDone(pMe);
  if (nError != SUCCESS) {
    ZepNetMgr_Fail(pMe, "connect callback: %d", nError);
    return;
  }
  ZepNetMgr_SetLingerZero(pMe);
  // Set while still connected, 2 seconds before ZeroRelease gives up the socket; the verdict
  // follows 5 seconds after that.
  INETMGR_SetLinger(pMe->pINetMgr, 0);
  zepnet::After<ZeroRelease>(pMe, 2000);
}

void Case8(ZepNetMgrObject* pMe) {
  if (ZepNetMgr_PlatformVersion() < ZEPNETMGR_PELK_3_1_3) {
    IZEPLOG_EndTest(Log(pMe), ZEPLOG_SUCCESS, 0, "Need Pelk v3.1.3 or later");
    End(pMe);
    return;
  }
  OpenAndConnect<ZeroConnected>(pMe, false);
}

// ---- case 9: linger changed while dormant

void DormancyCheck(ZepNetMgrObject* pMe) {
  int s = INETMGR_NetStatus(pMe->pINetMgr, nullptr);
  if (s != NET_STATE_DORMANT) {
    ZepNetMgr_ReportFail(pMe, "Network did not go dormant. netState: %d", s);
    return;
  }
  // Replaces the 60 seconds that Case9 set, and the network must be dormant at this moment or the
  // case would test nothing new.
  INETMGR_SetLinger(pMe->pINetMgr, 2);
  ZepNetMgr_SetLingerZero(pMe);
  ISOCKPORT_Release(pMe->pISock);
  pMe->pISock = nullptr;
  // The new linger plus 5 seconds. Had the old 60 stayed in force, the network would still be up
  // after 7 seconds and LateCheck would fail.
  zepnet::After<LateCheck>(pMe, 7000);
  uint8_t secs = 30;
  int r = INETMGR_SetDormancyTimeout(pMe->pINetMgr, &secs);
  // A failure is just logged: the late check is already armed and gives the verdict.
  if (r != SUCCESS) IZEPLOG_Printf(Log(pMe), "SetDormancyTimeout failed: %d", r);
}

void DormantConnected(ZepNetMgrObject* pMe, int nError) {
  ZepNetMgr_WaitDone(pMe);
  if (nError != SUCCESS) {
    ZepNetMgr_ReportFail(pMe, "Connect callback: %d", nError);
    return;
  }
  // The 10-second dormancy time-out set in Case9 plus 5 seconds of margin.
  zepnet::After<DormancyCheck>(pMe, 15000);
}

void Case9(ZepNetMgrObject* pMe) {
  if (ZepNetMgr_PlatformVersion() < ZEPNETMGR_PELK_3_0_3) {
    IZEPLOG_EndTest(Log(pMe), ZEPLOG_SUCCESS, 0, "Need Pelk v3.0.3 or later");
    End(pMe);
    return;
  }
  // Set after the version gate, whose path logs its own result and must not have End report as
  // well.
  pMe->bPostProcess = TRUE;
  uint8_t secs = 10;
  int r = INETMGR_SetDormancyTimeout(pMe->pINetMgr, &secs);
  if (r == NET_ENOPROTOOPT) {
    ZepNetMgr_Report(pMe, ZEPLOG_UNSUPPORTED, "SetDormancyTimeout : %d", r);
    End(pMe);
    return;
  }
  if (r != SUCCESS) {
    ZepNetMgr_ReportFail(pMe, "SetDormancyTimeout failed: %d", r);
    return;
  }
  INETMGR_SetLinger(pMe->pINetMgr, 60);
  OpenAndConnect<DormantConnected>(pMe, true);
}

void Dispatch(ZepNetMgrObject* pMe) {
  // Cleared for each case, so that the demand for a closer made by case 7 does not carry over into
  // LateCheck for cases 8 and 9.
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
      // Indexed from case 3. The 0 fills the place of case 6, which has its own branch below, so
      // that case 7 lands on entry 4, 15 seconds.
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
      // Past the last case, the linger found at the entry goes back before the test is resumed.
      INETMGR_SetLinger(pMe->pINetMgr, pMe->wSavedLinger);
      IZEPEXT_ResumeTest(&pMe->base);
      return;
  }
}

const ZepNetMgrPreStep kPreStep = {"ZepNetMgr_SetLinger", TRUE, 1, Dispatch};

}  // namespace

extern "C" void ZepNetMgr_SetLinger(ZepExtObject* pObj) {
  auto* pMe = reinterpret_cast<ZepNetMgrObject*>(pObj);
  ZepNetMgr_EnterGroup(pMe, End);
  // One call both saves the linger in force and sets the 30 that case 1 expects to get back.
  pMe->wSavedLinger = INETMGR_SetLinger(pMe->pINetMgr, kGroupLinger);
  // A time-out of 0 goes in before the cases because LateCheck does not accept a dormant network.
  // If the call fails, that is logged and the group goes on.
  uint8_t off = 0;
  int r = INETMGR_SetDormancyTimeout(pMe->pINetMgr, &off);
  if (r != SUCCESS) {
    char line[ZEPNETMGR_LINE_SIZE];
    SNPRINTF(line, sizeof line, "SetDormancyTimeout failed: %d", r);
    IZEPEXT_DbgLog(&pMe->base, line);
  }
  ZepNetMgr_DiscardLookup(pMe, &kPreStep);
}
