// The case machine every group runs on: start and end of a case, the shared failure helpers and
// reporter, the watchdog of a wait on the platform, the wait for a network state, the
// discard-host pre-step and the lookup records.
#include "ZepNetMgr.h"

struct ZepNetMgrLookup {
  KivCallback cb;       // handed to the platform
  KivLookupResult res;  // handed to the platform
  ZepNetMgrLookup* pNext;
  ZepNetMgrObject* pTest;      // whose list holds the record
  ZepNetMgrLookup** ppHandle;  // the asker's handle while it waits for the answer, else NULL
  KivLookupResult* pOut;       // where the answer goes for the asker
  PFNKIVNOTIFY pfnAnswer;      // the thunk of the asker's step
  void* pOwner;
  boolean bCompanion;
  boolean bAnswered;
  boolean bInAnswer;  // the asker's step runs (the record is not reclaimed meanwhile)
};

namespace {

IZEPLOG* Log(ZepNetMgrObject* pMe) { return pMe->base.pILog; }

void EndOfGroupCase(ZepNetMgrObject* pMe) {
  if (pMe->pfnEnd) {
    pMe->pfnEnd(pMe);
  } else {
    DBGPRINTF("No end of case set for case %d", static_cast<int>(pMe->nCase));
  }
}

void ResumeDispatch(ZepNetMgrObject* pMe) {
  PFNZEPNETMGRSTEP pfn = pMe->pfnNextDispatch;
  if (pfn) pfn(pMe);
}

// The answer of a lookup: to the asker while it waits for it, else only noted.
void LookupAnswered(ZepNetMgrLookup* rec) {
  rec->bAnswered = TRUE;
  if (!rec->ppHandle) {
    DBGPRINTF("Lookup answered (%d) after it was let go of", static_cast<int>(rec->res.nResult));
    if (rec->bCompanion) ZepNetMgr_GetHostByName4_LateAnswer(rec->pTest);
    return;
  }
  *rec->ppHandle = nullptr;
  rec->ppHandle = nullptr;
  MEMCPY(rec->pOut, &rec->res, sizeof rec->res);
  rec->bInAnswer = TRUE;
  rec->pfnAnswer(rec->pOwner);
  rec->bInAnswer = FALSE;
}

// Frees the answered records no step runs for: the platform is done with them.
void LookupReclaim(ZepNetMgrObject* pTest) {
  ZepNetMgrLookup** link = &pTest->pLookups;
  while (ZepNetMgrLookup* rec = *link) {
    if (rec->bAnswered && !rec->bInAnswer) {
      *link = rec->pNext;
      FREE(rec);
    } else {
      link = &rec->pNext;
    }
  }
}

void LookupDetach(ZepNetMgrLookup** ppHandle) {
  ZepNetMgrLookup* rec = *ppHandle;
  if (!rec) return;
  rec->ppHandle = nullptr;
  *ppHandle = nullptr;
}

// The text of a failure: formatted into a line, then written as the wait or case asks.
void WriteFailure(ZepNetMgrObject* pMe, boolean bReport, const char* pszLine) {
  if (bReport) {
    ZepNetMgr_Report(pMe, ZEPLOG_FAILED, "%s", pszLine);
  } else {
    IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 0, "%s", pszLine);
  }
  EndOfGroupCase(pMe);
}

void StateFailure(ZepNetMgrObject* pMe, boolean bReport, const char* pszText, int nValue) {
  char line[ZEPNETMGR_LINE_SIZE];
  SNPRINTF(line, sizeof line, "%s: %d", pszText, nValue);
  WriteFailure(pMe, bReport, line);
}

// ---- the wait for a network state

void StatePoll(ZepNetMgrObject* pMe);

void StateWatchdog(ZepNetMgrObject* pMe) {
  const ZepNetMgrStateWait* w = pMe->pStateWait;
  if (!w) return;
  zepnet::Cancel<StatePoll>(pMe);
  pMe->pStateWait = nullptr;
  DBGPRINTF("Wait '%s': watchdog after %d ms (case %d)", w->pszName, ZEPNETMGR_STATE_TIMEOUT_MS,
            static_cast<int>(pMe->nCase));
  if (w->pfnTimedOut) w->pfnTimedOut(pMe);
  WriteFailure(pMe, w->bReport, w->pszTimeout);
}

void StatePoll(ZepNetMgrObject* pMe) {
  const ZepNetMgrStateWait* w = pMe->pStateWait;
  if (!w) return;
  KivNetStats stats;
  int s = INETMGR_NetStatus(pMe->pINetMgr, w->bStats ? &stats : nullptr);
  DBGPRINTF("Wait '%s': netState %d", w->pszName, s);
  bool done = s >= 0 && s < 32 && (w->dwDoneStates & ZEPNETMGR_STATE_BIT(s)) != 0 &&
              (!w->pfnReached || w->pfnReached(pMe, s));
  if (done) {
    ZepNetMgr_StopStateWait(pMe);
    w->pfnDone(pMe, s);
    return;
  }
  if (w->pszInvalid && !ZepNetMgr_ValidState(s)) {
    ZepNetMgr_StopStateWait(pMe);
    StateFailure(pMe, w->bReport, w->pszInvalid, s);
    return;
  }
  int r = zepnet::After<StatePoll>(pMe, ZEPNETMGR_POLL_MS);
  if (r != SUCCESS && w->pszPollFailed) {
    ZepNetMgr_StopStateWait(pMe);
    StateFailure(pMe, w->bReport, w->pszPollFailed, r);
  }
}

// ---- the watchdog of one wait on the platform

void WaitWatchdog(ZepNetMgrObject* pMe) {
  // No socket may call back into the next case.
  ISockPort* socks[] = {pMe->pISock, pMe->pISock2};
  for (ISockPort* ps : socks) {
    if (!ps) continue;
    ps->pvt->Readable(ps, nullptr, nullptr);
    ps->pvt->Writeable(ps, nullptr, nullptr);
  }
  DBGPRINTF("Wait '%s': watchdog after %d ms (case %d)", pMe->pszWait ? pMe->pszWait : "?",
            ZEPNETMGR_LOOKUP_TIMEOUT_MS, static_cast<int>(pMe->nCase));
  pMe->pszWait = nullptr;
  ZepNetMgr_Report(pMe, ZEPLOG_FAILED, "WatchDog was called!!!");
  EndOfGroupCase(pMe);
}

// ---- the discard-host pre-step

void DiscardLookupDone(ZepNetMgrObject* pMe);

// The lookup did not answer within the lookup time-out: it counts as a failed lookup.
void DiscardLookupTimeout(ZepNetMgrObject* pMe) {
  DBGPRINTF("Wait 'discard host lookup': watchdog after %d ms", ZEPNETMGR_LOOKUP_TIMEOUT_MS);
  ZepNetMgr_LookupDrop(&pMe->pDns1);
  pMe->dns1.nResult = 0;
  DiscardLookupDone(pMe);
}

void DiscardLookupDone(ZepNetMgrObject* pMe) {
  const ZepNetMgrPreStep* pStep = pMe->pPreStep;
  zepnet::Cancel<DiscardLookupTimeout>(pMe);
  if (!pStep) return;
  if (pStep->bClearText) ZepNetMgr_ShowText(pMe, "");
  if (pMe->dns1.nResult < 1 || pMe->dns1.nResult > 4) {
    char line[ZEPNETMGR_LINE_SIZE];
    SNPRINTF(line, sizeof line, "%s: gethostbyname failed for %s. nResult: %d", pStep->pszGroup,
             pMe->szDiscardHost, pMe->dns1.nResult);
    IZEPEXT_DbgLog(&pMe->base, line);
    pMe->dns1.nResult = 1;
    pMe->dns1.addrs[0] = 0;
  }
  pMe->pPreStep = nullptr;
  pMe->nCase = pStep->nFirstCase;
  pStep->pfnDispatch(pMe);
}

}  // namespace

extern "C" {

void ZepNetMgr_EnterGroup(ZepNetMgrObject* pMe, PFNZEPNETMGRSTEP pfnEnd) { pMe->pfnEnd = pfnEnd; }

void ZepNetMgr_StartCase(ZepNetMgrObject* pMe, const char* pszTitle) {
  IZEPLOG_Start(pMe->base.pILog, nullptr, pMe->nCase, pszTitle);
}

void ZepNetMgr_ShowText(ZepNetMgrObject* pMe, const char* pszText) {
  IZEPEXT_ShowText(&pMe->base, pszText);
}

void ZepNetMgr_ScheduleNext(ZepNetMgrObject* pMe, PFNZEPNETMGRSTEP pfnDispatch) {
  IZEPLOG_End(pMe->base.pILog);
  pMe->nCase += 1;
  ISHELL_CancelTimer(pMe->base.pIShell, nullptr, pMe);
  // An answer for the ended case, should one still come, must not run into the next one.
  LookupDetach(&pMe->pDns1);
  LookupDetach(&pMe->pDns2);
  LookupDetach(&pMe->pDns3);
  LookupDetach(&pMe->pDnsResume);
  pMe->pStateWait = nullptr;
  pMe->pszWait = nullptr;
  pMe->pfnNextDispatch = pfnDispatch;
  pMe->cbResume.pfnNotify = &zepnet::Thunk<ResumeDispatch>;
  pMe->cbResume.pNotifyData = pMe;
  ISHELL_Resume(pMe->base.pIShell, &pMe->cbResume);
}

void ZepNetMgr_EndCase(ZepNetMgrObject* pMe, PFNZEPNETMGRSTEP pfnDispatch) {
  if (pMe->pISock) {
    ISOCKPORT_Release(pMe->pISock);
    pMe->pISock = nullptr;
  }
  ZepNetMgr_ScheduleNext(pMe, pfnDispatch);
}

void ZepNetMgr_Fail(ZepNetMgrObject* pMe, const char* pszFormat, ...) {
  char line[ZEPNETMGR_LINE_SIZE];
  va_list ap;
  va_start(ap, pszFormat);
  VSNPRINTF(line, sizeof line, pszFormat, ap);
  va_end(ap);
  WriteFailure(pMe, FALSE, line);
}

void ZepNetMgr_ReportFail(ZepNetMgrObject* pMe, const char* pszFormat, ...) {
  char line[ZEPNETMGR_LINE_SIZE];
  va_list ap;
  va_start(ap, pszFormat);
  VSNPRINTF(line, sizeof line, pszFormat, ap);
  va_end(ap);
  WriteFailure(pMe, TRUE, line);
}

boolean ZepNetMgr_ValidState(int nState) {
  return nState >= NET_STATE_OPENING && nState <= NET_STATE_WAKING;
}

void ZepNetMgr_WaitForState(ZepNetMgrObject* pMe, const ZepNetMgrStateWait* pWait,
                            int32_t nFirstPollMs) {
  pMe->pStateWait = pWait;
  DBGPRINTF("Wait '%s': started (case %d)", pWait->pszName, static_cast<int>(pMe->nCase));
  int r = zepnet::After<StateWatchdog>(pMe, ZEPNETMGR_STATE_TIMEOUT_MS);
  if (r != SUCCESS && pWait->pszWatchdogFailed) {
    ZepNetMgr_StopStateWait(pMe);
    StateFailure(pMe, pWait->bReport, pWait->pszWatchdogFailed, r);
    return;
  }
  if (nFirstPollMs == 0) {
    StatePoll(pMe);
  } else {
    zepnet::After<StatePoll>(pMe, nFirstPollMs);
  }
}

void ZepNetMgr_StopStateWait(ZepNetMgrObject* pMe) {
  zepnet::Cancel<StatePoll>(pMe);
  zepnet::Cancel<StateWatchdog>(pMe);
  pMe->pStateWait = nullptr;
}

void ZepNetMgr_ArmWaitWatchdog(ZepNetMgrObject* pMe, const char* pszWait) {
  pMe->pszWait = pszWait;
  DBGPRINTF("Wait '%s': started (case %d)", pszWait, static_cast<int>(pMe->nCase));
  zepnet::After<WaitWatchdog>(pMe, ZEPNETMGR_LOOKUP_TIMEOUT_MS);
}

void ZepNetMgr_WaitDone(ZepNetMgrObject* pMe) {
  zepnet::Cancel<WaitWatchdog>(pMe);
  if (pMe->pszWait) DBGPRINTF("Wait '%s': done", pMe->pszWait);
  pMe->pszWait = nullptr;
}

void ZepNetMgr_Report(ZepNetMgrObject* pMe, int nCode, const char* pszFormat, ...) {
  char local[ZEPNETMGR_LINE_SIZE];
  char* heap = nullptr;
  const char* text = nullptr;
  if (pszFormat) {
    va_list ap;
    va_start(ap, pszFormat);
    int len = VSNPRINTF(nullptr, 0, pszFormat, ap);
    va_end(ap);
    char* out = local;
    size_t room = sizeof local;
    if (len > static_cast<int>(sizeof local) - 1) {
      heap = static_cast<char*>(MALLOC(static_cast<uint32_t>(len) + 1));
      if (heap) {
        out = heap;
        room = static_cast<size_t>(len) + 1;
      }
    }
    va_start(ap, pszFormat);
    VSNPRINTF(out, room, pszFormat, ap);
    va_end(ap);
    out[room - 1] = 0;
    text = out;
  }
  IZEPLOG* pLog = pMe->base.pILog;
  if (!pMe->bPostProcess) {
    IZEPLOG_EndTest(pLog, nCode, 0, text);
    if (heap) FREE(heap);
    return;
  }
  if (text) IZEPLOG_Log(pLog, text);
  if (heap) FREE(heap);
  const char* name = nCode == ZEPLOG_SUCCESS        ? "SUCCESS"
                     : nCode == ZEPLOG_UNSUPPORTED  ? "UNSUPPORTED"
                     : nCode == ZEPLOG_POST_PROCESS ? "POST_PROCESS"
                                                    : "FAILED";
  if (IZEPLOG_WriteString(pLog, "TEST_TEMP_STATUS", name) != SUCCESS) {
    IZEPLOG_LogLevel(pLog, 0, "TEST_TEMP_STATUS Name-Value pair logging failed");
  }
  IZEPLOG_EndTest(pLog, ZEPLOG_POST_PROCESS, 0, nullptr);
  pMe->bPostProcess = FALSE;
}

void ZepNetMgr_SetLingerZero(ZepNetMgrObject* pMe) {
  KivSockLinger linger;
  MEMSET(&linger, 0, sizeof linger);
  linger.bEnable = 1;
  linger.dwSeconds = 0;
  uint32_t len = sizeof linger;
  KivSockOpt opt;
  opt.nLevel = NET_SOL_SOCKET;
  opt.nOption = NET_SO_LINGER;
  opt.pVal = &linger;
  opt.pnLen = &len;
  int r = ISOCKPORT_IOCtl(pMe->pISock, ISOCKPORT_IOCTL_SETOPT, &opt);
  if (r != SUCCESS) {
    IZEPLOG_Printf(pMe->base.pILog, "Failed to set linger to 0. ISockPort_SetOpt returned: %d", r);
  }
}

void ZepNetMgr_DiscardLookup(ZepNetMgrObject* pMe, const ZepNetMgrPreStep* pStep) {
  ZepNetMgr_ShowText(pMe, "Performing DNS lookup");
  pMe->pPreStep = pStep;
  zepnet::After<DiscardLookupTimeout>(pMe, ZEPNETMGR_LOOKUP_TIMEOUT_MS);
  zepnet::Lookup<DiscardLookupDone>(pMe, &pMe->pDns1, pMe->pINetMgr, pMe->szDiscardHost, &pMe->dns1,
                                    pMe);
}

// ---- lookups

void ZepNetMgr_LookupStart(ZepNetMgrObject* pTest, ZepNetMgrLookup** ppHandle, INetMgr* pMgr,
                           const char* pszHost, KivLookupResult* pOut, PFNKIVNOTIFY pfnAnswer,
                           void* pOwner, boolean bCompanion) {
  // A handle waits for one lookup at a time.
  ZepNetMgr_LookupDrop(ppHandle);
  LookupReclaim(pTest);
  auto* rec = static_cast<ZepNetMgrLookup*>(MALLOC(sizeof(ZepNetMgrLookup)));
  if (!rec) {
    // No record, no lookup: the platform is never handed a record it could outlive, and the
    // step's wait ends by its watchdog (every lookup of the module has one).
    DBGPRINTF("No memory for a lookup record of %s", pszHost ? pszHost : "(null)");
    return;
  }
  rec->pTest = pTest;
  rec->ppHandle = ppHandle;
  rec->pOut = pOut;
  rec->pfnAnswer = pfnAnswer;
  rec->pOwner = pOwner;
  rec->bCompanion = bCompanion;
  rec->cb.pfnNotify = &zepnet::Thunk<LookupAnswered>;
  rec->cb.pNotifyData = rec;
  rec->pNext = pTest->pLookups;
  pTest->pLookups = rec;
  *ppHandle = rec;
  INETMGR_GetHostByName(pMgr, &rec->res, pszHost, &rec->cb);
}

void ZepNetMgr_LookupCancel(ZepNetMgrLookup** ppHandle) {
  ZepNetMgrLookup* rec = *ppHandle;
  if (rec && rec->cb.pfnCancel) rec->cb.pfnCancel(&rec->cb);
}

void ZepNetMgr_LookupDrop(ZepNetMgrLookup** ppHandle) {
  ZepNetMgr_LookupCancel(ppHandle);
  LookupDetach(ppHandle);
}

void ZepNetMgr_LookupFreeAll(ZepNetMgrObject* pTest) {
  while (ZepNetMgrLookup* rec = pTest->pLookups) {
    pTest->pLookups = rec->pNext;
    if (rec->cb.pfnCancel) rec->cb.pfnCancel(&rec->cb);
    if (rec->ppHandle) *rec->ppHandle = nullptr;
    FREE(rec);
  }
}

}  // extern "C"
