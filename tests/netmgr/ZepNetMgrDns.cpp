// The GetHostByName group: host-name lookups that must and must not resolve, a short time to
// live, lookups pending while their manager goes or their callback is cancelled, several
// lookups at once, a NULL name, and the test side of the exit-while-pending case.
#include "ZepNetMgr.h"

namespace {

IZEPLOG* Log(ZepNetMgrObject* pMe) { return pMe->base.pILog; }

void End(ZepNetMgrObject* pMe) { ZepNetMgr_EndCase(pMe, ZepNetMgr_GetHostByNameDispatch); }

// Every wait on the platform has a watchdog: a lookup, connect or read that never answers
// fails its case instead of stopping the run.
void Watchdog(ZepNetMgrObject* pMe) {
  DBGPRINTF("Wait '%s': watchdog after %d ms (case %d)", pMe->pszWait ? pMe->pszWait : "?",
            ZEPNETMGR_LOOKUP_TIMEOUT_MS, static_cast<int>(pMe->nCase));
  // Whatever is still pending must not run into the next case.
  ZepNetMgr_LookupDrop(&pMe->pDns1);
  ZepNetMgr_LookupDrop(&pMe->pDns2);
  ZepNetMgr_LookupDrop(&pMe->pDns3);
  ZepNetMgr_LookupDrop(&pMe->pDnsResume);
  pMe->bAwaitExtApp = FALSE;
  ZepNetMgr_Fail(pMe, "WatchDog was called!!!");
}

int ArmWatchdog(ZepNetMgrObject* pMe, const char* pszWait) {
  pMe->pszWait = pszWait;
  DBGPRINTF("Wait '%s': started (case %d)", pszWait, static_cast<int>(pMe->nCase));
  return zepnet::After<Watchdog>(pMe, ZEPNETMGR_LOOKUP_TIMEOUT_MS);
}

void StopWatchdog(ZepNetMgrObject* pMe) {
  zepnet::Cancel<Watchdog>(pMe);
  if (pMe->pszWait)
    DBGPRINTF("Wait '%s': done (case %d)", pMe->pszWait, static_cast<int>(pMe->nCase));
  pMe->pszWait = nullptr;
}

// ---- case 1: unknown host

void Case1Done(ZepNetMgrObject* pMe) {
  if (pMe->dns1.nResult != NET_EHOSTNOTFOUND) {
    IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 0, "nResult: %d", pMe->dns1.nResult);
  }
  End(pMe);
}

void Case1(ZepNetMgrObject* pMe) {
  ZepNetMgr_ShowText(pMe, "Performing DNS lookup");
  ArmWatchdog(pMe, "unknown host lookup");
  zepnet::Lookup<Case1Done>(pMe, &pMe->pDns1, pMe->pINetMgr, pMe->szUnknownHost, &pMe->dns1, pMe);
}

// ---- case 2: known host, connect and read its message

void Case2Read(ZepNetMgrObject* pMe) {
  int32_t n = ISOCKPORT_Read(pMe->pISock, pMe->szRecvBuf, sizeof pMe->szRecvBuf);
  if (n == NET_WOULDBLOCK) {
    ArmWatchdog(pMe, "known host message");
    zepnet::Readable<Case2Read>(pMe, pMe->pISock);
    return;
  }
  if (n == NET_SOCKET_ERROR) {
    ZepNetMgr_Fail(pMe, "Read: %d", ISOCKPORT_GetLastError(pMe->pISock));
    return;
  }
  // Exactly the bytes read are compared: the buffer holds no terminator after a full read.
  size_t want = STRLEN(pMe->szKnownHostMsg);
  if (n < 0 || static_cast<size_t>(n) != want ||
      MEMCMP(pMe->szRecvBuf, pMe->szKnownHostMsg, want)) {
    IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 0, "Bad host message");
  }
  End(pMe);
}

void Case2Connected(ZepNetMgrObject* pMe, int nError) {
  if (nError != SUCCESS) {
    ZepNetMgr_Fail(pMe, "Connect callback: %d", nError);
    return;
  }
  Case2Read(pMe);
}

void Case2Done(ZepNetMgrObject* pMe) {
  int32_t n = pMe->dns1.nResult;
  if (n < 1 || n > 4) {
    ZepNetMgr_Fail(pMe, "nResult: %d", n);
    return;
  }
  for (int i = 0; i < n; ++i) {
    if (pMe->dns1.addrs[i] == 0) {
      ZepNetMgr_Fail(pMe, "Addr: %d", 0);
      return;
    }
  }
  pMe->pISock = INETMGR_OpenSocket(pMe->pINetMgr, NET_SOCK_STREAM);
  if (!pMe->pISock) {
    ZepNetMgr_Fail(pMe, "Open Socket: %d", INETMGR_GetLastError(pMe->pINetMgr));
    return;
  }
  ArmWatchdog(pMe, "known host connect");
  int r =
      zepnet::Connect<Case2Connected>(pMe, pMe->pISock, pMe->dns1.addrs[0], pMe->wKnownHostPort);
  if (r != SUCCESS) {
    ZepNetMgr_Fail(pMe, "Connect: %d", r);
  }
}

void Case2(ZepNetMgrObject* pMe) {
  ZepNetMgr_ShowText(pMe, "Performing DNS lookup");
  ArmWatchdog(pMe, "known host lookup");
  zepnet::Lookup<Case2Done>(pMe, &pMe->pDns1, pMe->pINetMgr, pMe->szKnownHost, &pMe->dns1, pMe);
}

// ---- case 3: short time to live

void Case3Relookup(ZepNetMgrObject* pMe) {
  ZepNetMgr_ShowText(pMe, "Performing DNS lookup again");
  INETMGR_GetHostByName(pMe->pINetMgr, &pMe->dns1, pMe->szShortTtlHost, nullptr);
  if (pMe->dns1.nResult != 0) {
    IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 0, "nResult: %d", pMe->dns1.nResult);
  }
  End(pMe);
}

void Case3Done(ZepNetMgrObject* pMe) {
  StopWatchdog(pMe);
  if (pMe->dns1.nResult >= 1 && pMe->dns1.nResult <= 4) {
    zepnet::After<Case3Relookup>(pMe, 11000);
    return;
  }
  ZepNetMgr_Fail(pMe, "nResult: %d", pMe->dns1.nResult);
}

void Case3(ZepNetMgrObject* pMe) {
  ZepNetMgr_ShowText(pMe, "Performing DNS lookup");
  ArmWatchdog(pMe, "short TTL host lookup");
  zepnet::Lookup<Case3Done>(pMe, &pMe->pDns1, pMe->pINetMgr, pMe->szShortTtlHost, &pMe->dns1, pMe);
}

// ---- case 5: multiple lookup orders

void Case5Check(ZepNetMgrObject* pMe) {
  if (pMe->nLookupsDone != 2) return;
  StopWatchdog(pMe);
  if (pMe->bLookupFailed) {
    IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 0,
                      "nResult for unknown host: %d nResult for known host: %d", pMe->dns1.nResult,
                      pMe->dns2.nResult);
  }
  End(pMe);
}

void Case5Unknown(ZepNetMgrObject* pMe) {
  pMe->nLookupsDone += 1;
  if (pMe->dns1.nResult != NET_EHOSTNOTFOUND) {
    pMe->bLookupFailed = 1;
    ZepNetMgr_ShowText(pMe, "Unknown host name failed!");
  }
  Case5Check(pMe);
}

void Case5Known(ZepNetMgrObject* pMe) {
  pMe->nLookupsDone += 1;
  int32_t n = pMe->dns2.nResult;
  if (n < 1 || n > 4) {
    ZepNetMgr_ShowText(pMe, "Known host name failed! - wrong nResult value");
    pMe->bLookupFailed = 1;
  } else {
    for (int i = 0; i < n; ++i) {
      if (pMe->dns2.addrs[i] == 0) {
        ZepNetMgr_ShowText(pMe, "Unknown host name failed! - null address");
        pMe->bLookupFailed = 1;
        break;
      }
    }
  }
  Case5Check(pMe);
}

void Case5(ZepNetMgrObject* pMe) {
  if (ZepNetMgr_PlatformVersion() < ZEPNETMGR_PELK_3_0_3) {
    IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_SUCCESS, 0,
                      "ZepNetMgr_GetHostByName5 skipped, need Pelk v3.0.3 or later");
    End(pMe);
    return;
  }
  ZepNetMgr_ShowText(pMe, "Performing DNS lookup");
  pMe->bLookupFailed = 0;
  pMe->nLookupsDone = 0;
  int r = ArmWatchdog(pMe, "two lookups");
  if (r != SUCCESS) {
    ZepNetMgr_Fail(pMe, "ISHELL_SetTimer: %d", r);
    return;
  }
  zepnet::Lookup<Case5Unknown>(pMe, &pMe->pDns1, pMe->pINetMgr, pMe->szUnknownHost, &pMe->dns1,
                               pMe);
  zepnet::Lookup<Case5Known>(pMe, &pMe->pDns2, pMe->pINetMgr, pMe->szKnownHost, &pMe->dns2, pMe);
}

// ---- case 6: release the manager while a lookup is pending

void Case6Answer(ZepNetMgrObject* pMe) {
  StopWatchdog(pMe);
  End(pMe);
}

void Case6(ZepNetMgrObject* pMe) {
  int r = ISHELL_CreateInstance(pMe->base.pIShell, KIVCLSID_NETMGR, &pMe->pINetMgr3);
  if (r != SUCCESS || !pMe->pINetMgr3) {
    ZepNetMgr_Fail(pMe, "INetMgr CreateInstance failed: %d", r);
    return;
  }
  INETMGR_GetHostByName(pMe->pINetMgr3, nullptr, nullptr, nullptr);
  ZepNetMgr_ShowText(pMe, "Releasing NetMgr while query pending");
  r = ArmWatchdog(pMe, "lookup after its manager's release");
  if (r != SUCCESS) {
    INETMGR_Release(pMe->pINetMgr3);
    pMe->pINetMgr3 = nullptr;
    ZepNetMgr_Fail(pMe, "ISHELL_SetTimer: %d", r);
    return;
  }
  zepnet::Lookup<Case6Answer>(pMe, &pMe->pDnsResume, pMe->pINetMgr3, pMe->szUnknownHost, &pMe->dns1,
                              pMe);
  INetMgr* pMgr = pMe->pINetMgr3;
  pMe->pINetMgr3 = nullptr;
  INETMGR_Release(pMgr);
}

// ---- case 7: cancel the callback

void Case7Quiet(ZepNetMgrObject* pMe) { End(pMe); }

void Case7Reached(ZepNetMgrObject* pMe) {
  zepnet::Cancel<Case7Quiet>(pMe);
  ZepNetMgr_Fail(pMe, "callback reached although cancelled!!!");
}

void Case7(ZepNetMgrObject* pMe) {
  INETMGR_GetHostByName(pMe->pINetMgr, nullptr, nullptr, nullptr);
  ZepNetMgr_ShowText(pMe, "Call GetHostByName, then Cancel the corresponding callback");
  const int32_t nCase = pMe->nCase;
  zepnet::Lookup<Case7Reached>(pMe, &pMe->pDnsResume, pMe->pINetMgr, pMe->szUnknownHost, &pMe->dns1,
                               pMe);
  // A port that answers inside the call has ended the case already and armed cbResume for the
  // next one: arming the quiet step would end this case a second time.
  if (pMe->nCase != nCase) return;
  // The record stays with the case: a port that answers after this cancel reaches the step
  // above, which fails the case.
  ZepNetMgr_LookupCancel(&pMe->pDnsResume);
  DBGPRINTF("Wait 'no answer after cancel': started (case %d)", static_cast<int>(pMe->nCase));
  int r = zepnet::After<Case7Quiet>(pMe, ZEPNETMGR_LOOKUP_TIMEOUT_MS);
  if (r != SUCCESS) {
    ZepNetMgr_Fail(pMe, "ISHELL_SetTimer: %d", r);
  }
}

// ---- case 8: cancel the first of three

void Case8Cb1(ZepNetMgrObject* pMe) { pMe->bCb1Reached = 1; }
void Case8Cb2(ZepNetMgrObject* pMe) { pMe->bCb2Reached = 1; }
void Case8Cb3(ZepNetMgrObject* pMe) { pMe->bCb3Reached = 1; }

void Case8Check(ZepNetMgrObject* pMe) {
  DBGPRINTF("Wait 'three lookups, the first cancelled': checked (case %d)",
            static_cast<int>(pMe->nCase));
  ZepNetMgr_LookupCancel(&pMe->pDns2);
  ZepNetMgr_LookupCancel(&pMe->pDns3);
  if (pMe->bCb1Reached == 1 || pMe->bCb2Reached == 0 || pMe->bCb3Reached == 0) {
    IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 0,
                      "Cancelling the first callback didn't work well - callback1: %d "
                      "callback2: %d callback3: %d",
                      pMe->bCb1Reached, pMe->bCb2Reached, pMe->bCb3Reached);
  }
  End(pMe);
}

void Case8(ZepNetMgrObject* pMe) {
  ZepNetMgr_ShowText(pMe, "Call GetHostByName multiple times, then cancel the first callback.");
  int r = zepnet::After<Case8Check>(pMe, ZEPNETMGR_LOOKUP_TIMEOUT_MS);
  if (r != SUCCESS) {
    ZepNetMgr_Fail(pMe, "ISHELL_SetTimer: %d", r);
    return;
  }
  zepnet::Lookup<Case8Cb1>(pMe, &pMe->pDns1, pMe->pINetMgr, pMe->szKnownHost, &pMe->dns1, pMe);
  zepnet::Lookup<Case8Cb2>(pMe, &pMe->pDns2, pMe->pINetMgr, pMe->szKnownHost, &pMe->dns2, pMe);
  zepnet::Lookup<Case8Cb3>(pMe, &pMe->pDns3, pMe->pINetMgr, pMe->szKnownHost, &pMe->dns3, pMe);
  pMe->bCb1Reached = 0;
  pMe->bCb2Reached = 0;
  pMe->bCb3Reached = 0;
  // The record stays with the case: a port that answers after this cancel sets the first flag.
  ZepNetMgr_LookupCancel(&pMe->pDns1);
}

// ---- case 9: NULL host name

void Case9Done(ZepNetMgrObject* pMe) {
  if (pMe->dns1.nResult != NET_EHOSTNOTFOUND) {
    IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 2, "nResult: %d", pMe->dns1.nResult);
  }
  End(pMe);
}

void Case9(ZepNetMgrObject* pMe) {
  ZepNetMgr_ShowText(pMe, "Performing DNS lookup");
  ArmWatchdog(pMe, "NULL host name lookup");
  zepnet::Lookup<Case9Done>(pMe, &pMe->pDns1, pMe->pINetMgr, nullptr, &pMe->dns1, pMe);
}

}  // namespace

extern "C" {

void ZepNetMgr_GetHostByName(ZepExtObject* pObj) {
  auto* pMe = reinterpret_cast<ZepNetMgrObject*>(pObj);
  ZepNetMgr_EnterGroup(pMe, End);
  pMe->nCase = 1;
  ZepNetMgr_GetHostByNameDispatch(pMe);
}

void ZepNetMgr_GetHostByNameDispatch(ZepNetMgrObject* pMe) {
  struct Row {
    const char* title;
    PFNZEPNETMGRSTEP run;
  };
  static constexpr Row kCases[] = {
      {"unknown host", Case1},
      {"known host", Case2},
      {"host with short TTL", Case3},
      {nullptr, nullptr},  // case 4 writes its own start
      {"multiple lookup orders", Case5},
      {"Release NetMgr while there are pending queries", Case6},
      {"Call GetHostByName, then Cancel the corresponding callback.", Case7},
      {"Call GetHostByName multiple times, then cancel the first callback.", Case8},
      {"NULL hostname", Case9},
  };
  constexpr int kCount = sizeof(kCases) / sizeof(kCases[0]);
  if (pMe->nCase < 1 || pMe->nCase > kCount) {
    IZEPEXT_ResumeTest(&pMe->base);
    return;
  }
  if (pMe->nCase == 4) {
    ZepNetMgr_GetHostByName4(pMe);
    return;
  }
  const Row& row = kCases[pMe->nCase - 1];
  ZepNetMgr_StartCase(pMe, row.title);
  row.run(pMe);
}

// ---- case 4, the test side: the companion applet exits with its lookup pending

static void Case4Watchdog(ZepNetMgrObject* pMe) {
  DBGPRINTF("Wait 'external app answer': watchdog after %d ms", ZEPNETMGR_LOOKUP_TIMEOUT_MS);
  pMe->bAwaitExtApp = FALSE;
  ZepNetMgr_Fail(pMe, "WatchDog was called!!! (no answer from external app)");
}

// No callback of the gone companion came within the lookup time-out: the case passes.
static void Case4Quiet(ZepNetMgrObject* pMe) {
  DBGPRINTF("Wait 'no callback after the external app exit': passed after %d ms",
            ZEPNETMGR_LOOKUP_TIMEOUT_MS);
  pMe->bExtAppQuiet = FALSE;
  End(pMe);
}

void ZepNetMgr_GetHostByName4(ZepNetMgrObject* pMe) {
  const char* title = "Exit app while GetHostByName operation is in progress";
  uint32_t version = ZepNetMgr_PlatformVersion();
  if (version >= ZEPNETMGR_PELK_4_0 &&
      IZEPEXT_GetAppClassId(&pMe->base) != ZepApp_GetAppClassId()) {
    ZepNetMgr_StartCase(pMe, title);
    IZEPLOG_EndTest(Log(pMe), ZEPLOG_UNSUPPORTED, 0, "Test unsupported");
    End(pMe);
    return;
  }
  ZepNetMgr_StartCase(pMe, title);
  if (version < ZEPNETMGR_PELK_3_0_3) {
    IZEPLOG_EndTest(Log(pMe), ZEPLOG_SUCCESS, 0, "Need Pelk v3.0.3 or later");
    End(pMe);
    return;
  }
  ZepNetMgr_ShowText(pMe, "Starting external application");
  DBGPRINTF("Starting external application");
  pMe->bExtAppFailed = 0;
  pMe->bAwaitExtApp = TRUE;
  pMe->bExtAppQuiet = FALSE;
  DBGPRINTF("Wait 'external app answer': started");
  zepnet::After<Case4Watchdog>(pMe, ZEPNETMGR_LOOKUP_TIMEOUT_MS);
  if (!ISHELL_SendEvent(pMe->base.pIShell, ZEPNETMGR_CLSID_EXTAPP, EVT_ZEPNETMGR_EXTAPP_START, 0,
                        pMe)) {
    pMe->bAwaitExtApp = FALSE;
    ZepNetMgr_Fail(pMe, "Failed to initiate external app (ISHELL_SendEvent failure)");
  }
}

void ZepNetMgr_GetHostByName4_Answer(ZepNetMgrObject* pMe, boolean bFailed) {
  if (!pMe->bAwaitExtApp) return;  // no exit-while-pending case waits for it
  pMe->bAwaitExtApp = FALSE;
  zepnet::Cancel<Case4Watchdog>(pMe);
  DBGPRINTF("Wait 'external app answer': done (%s)", bFailed ? "failed" : "passed");
  if (bFailed) {
    ZepNetMgr_Fail(pMe, "External app error");
    return;
  }
  // The companion answers from its stop, with its second lookup still pending. The case holds
  // for the lookup time-out, as the cancel case does: a port that still runs the lookup's
  // callback after the companion has gone fails it.
  pMe->bExtAppQuiet = TRUE;
  DBGPRINTF("Wait 'no callback after the external app exit': started");
  zepnet::After<Case4Quiet>(pMe, ZEPNETMGR_LOOKUP_TIMEOUT_MS);
}

void ZepNetMgr_GetHostByName4_LateAnswer(ZepNetMgrObject* pMe) {
  DBGPRINTF("Callback of the external app's lookup after its exit");
  if (!pMe->bExtAppQuiet) return;  // the case is over: nothing may be written into another
  pMe->bExtAppQuiet = FALSE;
  zepnet::Cancel<Case4Quiet>(pMe);
  ZepNetMgr_ShowText(pMe, "Error: ZepNetMgr_GetHostByName4_Callback2 called");
  ZepNetMgr_Fail(pMe, "External app error");
}

}  // extern "C"
