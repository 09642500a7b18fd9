// The GetHostByName group: host-name lookups that must and must not resolve, a short time to
// live, lookups pending while their manager goes or their callback is cancelled, several
// lookups at once, a NULL name, and the test side of the exit-while-pending case.
#include "ZepNetMgr.h"

namespace {

IZEPLOG* Log(ZepNetMgrObject* pMe) { return pMe->base.pILog; }

void End(ZepNetMgrObject* pMe) { ZepNetMgr_EndCase(pMe, ZepNetMgr_GetHostByNameDispatch); }

// Every wait on the platform has a watchdog: a lookup, connect or read that never answers
// fails its case instead of stopping the run.
void Watchdog(ZepNetMgrObject* pMe);
void ArmWatchdog(ZepNetMgrObject* pMe) {
  ISHELL_SetTimer(pMe->base.pIShell, ZEPNETMGR_LOOKUP_TIMEOUT_MS, Watchdog, pMe);
}
void Watchdog(ZepNetMgrObject* pMe) {
  // Whatever is still pending must not run into the next case.
  ZepNetMgr_CancelIfPending(&pMe->cbDns1);
  ZepNetMgr_CancelIfPending(&pMe->cbDns2);
  ZepNetMgr_CancelIfPending(&pMe->cbDns3);
  ZepNetMgr_CancelIfPending(&pMe->cbResume);
  pMe->bAwaitExtApp = FALSE;
  IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 0, "WatchDog was called!!!");
  End(pMe);
}

void Lookup(ZepNetMgrObject* pMe, INetMgr* pMgr, KivLookupResult* pRes, const char* pszHost,
            KivCallback* pcb, PFNZEPNETMGRSTEP pfn) {
  CALLBACK_Init(pcb, pfn, pMe);
  INETMGR_GetHostByName(pMgr, pRes, pszHost, pcb);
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
  ArmWatchdog(pMe);
  Lookup(pMe, pMe->pINetMgr, &pMe->dns1, pMe->szUnknownHost, &pMe->cbDns1, Case1Done);
}

// ---- case 2: known host, connect and read its message

void Case2Read(ZepNetMgrObject* pMe) {
  int32_t n = ISOCKPORT_Read(pMe->pISock, pMe->szRecvBuf, sizeof pMe->szRecvBuf);
  if (n == NET_WOULDBLOCK) {
    ArmWatchdog(pMe);
    ISOCKPORT_Readable(pMe->pISock, Case2Read, pMe);
    return;
  }
  if (n == NET_SOCKET_ERROR) {
    IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 0, "Read: %d", ISOCKPORT_GetLastError(pMe->pISock));
    End(pMe);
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
    IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 0, "Connect callback: %d", nError);
    End(pMe);
    return;
  }
  Case2Read(pMe);
}

void Case2Done(ZepNetMgrObject* pMe) {
  int32_t n = pMe->dns1.nResult;
  if (n < 1 || n > 4) {
    IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 0, "nResult: %d", n);
    End(pMe);
    return;
  }
  for (int i = 0; i < n; ++i) {
    if (pMe->dns1.addrs[i] == 0) {
      IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 0, "Addr: %d", 0);
      End(pMe);
      return;
    }
  }
  pMe->pISock = INETMGR_OpenSocket(pMe->pINetMgr, NET_SOCK_STREAM);
  if (!pMe->pISock) {
    IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 0, "Open Socket: %d",
                      INETMGR_GetLastError(pMe->pINetMgr));
    End(pMe);
    return;
  }
  ArmWatchdog(pMe);
  int r =
      ISOCKPORT_Connect(pMe->pISock, pMe->dns1.addrs[0], pMe->wKnownHostPort, Case2Connected, pMe);
  if (r != SUCCESS) {
    IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 0, "Connect: %d", r);
    End(pMe);
  }
}

void Case2(ZepNetMgrObject* pMe) {
  ZepNetMgr_ShowText(pMe, "Performing DNS lookup");
  ArmWatchdog(pMe);
  Lookup(pMe, pMe->pINetMgr, &pMe->dns1, pMe->szKnownHost, &pMe->cbDns1, Case2Done);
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
  ISHELL_CancelTimer(pMe->base.pIShell, Watchdog, pMe);
  if (pMe->dns1.nResult >= 1 && pMe->dns1.nResult <= 4) {
    ISHELL_SetTimer(pMe->base.pIShell, 11000, Case3Relookup, pMe);
    return;
  }
  IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 0, "nResult: %d", pMe->dns1.nResult);
  End(pMe);
}

void Case3(ZepNetMgrObject* pMe) {
  ZepNetMgr_ShowText(pMe, "Performing DNS lookup");
  ArmWatchdog(pMe);
  Lookup(pMe, pMe->pINetMgr, &pMe->dns1, pMe->szShortTtlHost, &pMe->cbDns1, Case3Done);
}

// ---- case 5: multiple lookup orders

void Case5Check(ZepNetMgrObject* pMe) {
  if (pMe->nLookupsDone != 2) return;
  ISHELL_CancelTimer(pMe->base.pIShell, Watchdog, pMe);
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
  int r = ISHELL_SetTimer(pMe->base.pIShell, ZEPNETMGR_LOOKUP_TIMEOUT_MS, Watchdog, pMe);
  if (r != SUCCESS) {
    IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 0, "ISHELL_SetTimer: %d", r);
    End(pMe);
    return;
  }
  Lookup(pMe, pMe->pINetMgr, &pMe->dns1, pMe->szUnknownHost, &pMe->cbDns1, Case5Unknown);
  Lookup(pMe, pMe->pINetMgr, &pMe->dns2, pMe->szKnownHost, &pMe->cbDns2, Case5Known);
}

// ---- case 6: release the manager while a lookup is pending

void Case6Answer(ZepNetMgrObject* pMe) {
  ISHELL_CancelTimer(pMe->base.pIShell, Watchdog, pMe);
  End(pMe);
}

void Case6(ZepNetMgrObject* pMe) {
  int r = ISHELL_CreateInstance(pMe->base.pIShell, KIVCLSID_NETMGR, &pMe->pINetMgr3);
  if (r != SUCCESS || !pMe->pINetMgr3) {
    IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 0, "INetMgr CreateInstance failed: %d", r);
    End(pMe);
    return;
  }
  INETMGR_GetHostByName(pMe->pINetMgr3, nullptr, nullptr, nullptr);
  ZepNetMgr_ShowText(pMe, "Releasing NetMgr while query pending");
  CALLBACK_Init(&pMe->cbResume, Case6Answer, pMe);
  r = ISHELL_SetTimer(pMe->base.pIShell, ZEPNETMGR_LOOKUP_TIMEOUT_MS, Watchdog, pMe);
  if (r != SUCCESS) {
    INETMGR_Release(pMe->pINetMgr3);
    pMe->pINetMgr3 = nullptr;
    IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 0, "ISHELL_SetTimer: %d", r);
    End(pMe);
    return;
  }
  INETMGR_GetHostByName(pMe->pINetMgr3, &pMe->dns1, pMe->szUnknownHost, &pMe->cbResume);
  INetMgr* pMgr = pMe->pINetMgr3;
  pMe->pINetMgr3 = nullptr;
  INETMGR_Release(pMgr);
}

// ---- case 7: cancel the callback

void Case7Quiet(ZepNetMgrObject* pMe) { End(pMe); }

void Case7Reached(ZepNetMgrObject* pMe) {
  ISHELL_CancelTimer(pMe->base.pIShell, Case7Quiet, pMe);
  IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 0, "callback reached although cancelled!!!");
  End(pMe);
}

void Case7(ZepNetMgrObject* pMe) {
  INETMGR_GetHostByName(pMe->pINetMgr, nullptr, nullptr, nullptr);
  ZepNetMgr_ShowText(pMe, "Call GetHostByName, then Cancel the corresponding callback");
  CALLBACK_Init(&pMe->cbResume, Case7Reached, pMe);
  const int32_t nCase = pMe->nCase;
  INETMGR_GetHostByName(pMe->pINetMgr, &pMe->dns1, pMe->szUnknownHost, &pMe->cbResume);
  // A port that answers inside the call has ended the case already and armed cbResume for the
  // next one: cancelling it now, or arming the quiet step, would end this case a second time.
  if (pMe->nCase != nCase) return;
  ZepNetMgr_CancelIfPending(&pMe->cbResume);
  int r = ISHELL_SetTimer(pMe->base.pIShell, ZEPNETMGR_LOOKUP_TIMEOUT_MS, Case7Quiet, pMe);
  if (r != SUCCESS) {
    IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 0, "ISHELL_SetTimer: %d", r);
    End(pMe);
  }
}

// ---- case 8: cancel the first of three

void Case8Cb1(ZepNetMgrObject* pMe) { pMe->bCb1Reached = 1; }
void Case8Cb2(ZepNetMgrObject* pMe) { pMe->bCb2Reached = 1; }
void Case8Cb3(ZepNetMgrObject* pMe) { pMe->bCb3Reached = 1; }

void Case8Check(ZepNetMgrObject* pMe) {
  ZepNetMgr_CancelIfPending(&pMe->cbDns2);
  ZepNetMgr_CancelIfPending(&pMe->cbDns3);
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
  int r = ISHELL_SetTimer(pMe->base.pIShell, ZEPNETMGR_LOOKUP_TIMEOUT_MS, Case8Check, pMe);
  if (r != SUCCESS) {
    IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 0, "ISHELL_SetTimer: %d", r);
    End(pMe);
    return;
  }
  Lookup(pMe, pMe->pINetMgr, &pMe->dns1, pMe->szKnownHost, &pMe->cbDns1, Case8Cb1);
  Lookup(pMe, pMe->pINetMgr, &pMe->dns2, pMe->szKnownHost, &pMe->cbDns2, Case8Cb2);
  Lookup(pMe, pMe->pINetMgr, &pMe->dns3, pMe->szKnownHost, &pMe->cbDns3, Case8Cb3);
  pMe->bCb1Reached = 0;
  pMe->bCb2Reached = 0;
  pMe->bCb3Reached = 0;
  ZepNetMgr_CancelIfPending(&pMe->cbDns1);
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
  ArmWatchdog(pMe);
  Lookup(pMe, pMe->pINetMgr, &pMe->dns1, nullptr, &pMe->cbDns1, Case9Done);
}

}  // namespace

extern "C" {

void ZepNetMgr_GetHostByName(ZepExtObject* pObj) {
  auto* pMe = reinterpret_cast<ZepNetMgrObject*>(pObj);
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
  pMe->bAwaitExtApp = FALSE;
  IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 0,
                    "WatchDog was called!!! (no answer from external app)");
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
  ISHELL_SetTimer(pMe->base.pIShell, ZEPNETMGR_LOOKUP_TIMEOUT_MS, Case4Watchdog, pMe);
  if (!ISHELL_SendEvent(pMe->base.pIShell, ZEPNETMGR_CLSID_EXTAPP, EVT_ZEPNETMGR_EXTAPP_START, 0,
                        pMe)) {
    pMe->bAwaitExtApp = FALSE;
    IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 0,
                      "Failed to initiate external app (ISHELL_SendEvent failure)");
    End(pMe);
  }
}

void ZepNetMgr_GetHostByName4_Answer(ZepNetMgrObject* pMe, boolean bFailed) {
  if (!pMe->bAwaitExtApp) return;  // no exit-while-pending case waits for it
  pMe->bAwaitExtApp = FALSE;
  if (bFailed) IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 0, "External app error");
  End(pMe);
}

}  // extern "C"
