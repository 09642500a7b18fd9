// The SelectNetwork group: a fresh network manager accepts a network selection (chosen from the
// serving system, or the broadcast and multicast networks) and opens and binds a datagram socket
// on it. Cases 2-4 report in POST_PROCESS form.
#include "ZepNetMgr.h"

namespace {

// Checks that a second network manager can be moved to a chosen network and can bind a datagram
// socket there. Case 1 derives the selector from the serving system's mode, while the multicast
// cases pass a fixed one after a version check. All of them store it in nSelectNetwork and meet in
// SelectAndBind, which starts a watchdog, creates the manager, selects, opens the socket and hands
// over to BindStep. Every way out goes through End, which frees the second socket and manager,
// stops the watchdog and schedules the next case.
IZEPLOG* Log(ZepNetMgrObject* pMe) { return pMe->base.pILog; }

// One limit for the whole run from creating the manager to the finished bind; waiting again for
// the socket does not restart it.
constexpr uint32_t kSelectTimeoutMs = 20000;

void Dispatch(ZepNetMgrObject* pMe);
void Watchdog(ZepNetMgrObject* pMe);

// Can be reached from any stage, so it tests both pointers before releasing them, the socket ahead
// of its manager. Nulling them also tells MulticastCase that the run is over.
void End(ZepNetMgrObject* pMe) {
  if (pMe->pISock2) {
    ISOCKPORT_Release(pMe->pISock2);
    pMe->pISock2 = nullptr;
  }
  if (pMe->pINetMgr2) {
    INETMGR_Release(pMe->pINetMgr2);
    pMe->pINetMgr2 = nullptr;
  }
  zepnet::Cancel<Watchdog>(pMe);
  // A failure report has already cleared bPostProcess, so the success status is written just for
  // runs in which nothing failed.
  if (pMe->bPostProcess) ZepNetMgr_Report(pMe, ZEPLOG_SUCCESS, nullptr);
  ZepNetMgr_ScheduleNext(pMe, Dispatch);
}

void Watchdog(ZepNetMgrObject* pMe) {
  DBGPRINTF("Wait 'network selection': watchdog after %d ms", static_cast<int>(kSelectTimeoutMs));
  // ZepNetMgr_Report is used because case 1 wants a plain verdict here and the multicast cases a
  // post-process one; the flag decides.
  ZepNetMgr_Report(pMe, ZEPLOG_FAILED, "Timer expired");
  End(pMe);
}

// Binds to address 0 and port 0, which leaves both to the network stack. While the socket is not
// ready the function registers itself and repeats the bind later.
void BindStep(ZepNetMgrObject* pMe) {
  int r = ISOCKPORT_Bind(pMe->pISock2, HTONL(0), HTONS(0));
  if (r == NET_WOULDBLOCK) {
    zepnet::Writeable<BindStep>(pMe, pMe->pISock2);
    return;
  }
  if (r != SUCCESS) {
    ZepNetMgr_Report(pMe, ZEPLOG_FAILED, "Bind: %d", ISOCKPORT_GetLastError(pMe->pISock2));
  }
  End(pMe);
}

void SelectAndBind(ZepNetMgrObject* pMe) {
  DBGPRINTF("Wait 'network selection': started");
  // Started before any other step, so that each early return below can use End to cancel it.
  int r = zepnet::After<Watchdog>(pMe, kSelectTimeoutMs);
  if (r != SUCCESS) {
    ZepNetMgr_Report(pMe, ZEPLOG_FAILED, "ISHELL_SetTimer failed: %d", r);
    End(pMe);
    return;
  }
  r = ISHELL_CreateInstance(pMe->base.pIShell, KIVCLSID_NETMGR, &pMe->pINetMgr2);
  if (r != SUCCESS || !pMe->pINetMgr2) {
    ZepNetMgr_Report(pMe, ZEPLOG_FAILED, "INetMgr CreateInstance failed: %d", r);
    End(pMe);
    return;
  }
  int32_t selector = pMe->nSelectNetwork;
  // The selection precedes OpenSocket, so the socket is opened on a manager that already has its
  // network.
  r = INETMGR_SelectNetwork(pMe->pINetMgr2, &selector, sizeof selector);
  if (r != SUCCESS) {
    ZepNetMgr_Report(pMe, ZEPLOG_FAILED, "INETMGR_SelectNetwork failed: %d", r);
    End(pMe);
    return;
  }
  pMe->pISock2 = INETMGR_OpenSocket(pMe->pINetMgr2, NET_SOCK_DGRAM);
  if (!pMe->pISock2) {
    ZepNetMgr_Report(pMe, ZEPLOG_FAILED, "opensocket failed: %d",
                     INETMGR_GetLastError(pMe->pINetMgr2));
    End(pMe);
    return;
  }
  BindStep(pMe);
}

// The first stored UMTS profile whose first byte is set gives the selector.
boolean UmtsProfileSearch(ZepNetMgrObject* pMe) {
  uint16_t count = 0;
  int32_t size = sizeof count;
  int e = INETMGR_GetOpt(pMe->pINetMgr, INET_OPT_UMTS_COUNT, &count, &size);
  if (e != SUCCESS) {
    IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 0, "Get UMTS count: %d", e);
    return FALSE;
  }
  // Profiles are numbered from 1. The 32-bit counter matters at a count of 65535, where a 16-bit
  // one would wrap to 0 and never pass the limit.
  for (uint32_t n = 1; n <= count; ++n) {
    // Set again for each profile because GetOpt receives the size by pointer and may change it.
    size = sizeof pMe->umtsProfile;
    // The profile number sits above the low 16 bits of the option: for n = 2 the option is 0x20000
    // + INET_OPT_UMTS_INFO.
    e = INETMGR_GetOpt(pMe->pINetMgr, static_cast<int32_t>((n << 16) + INET_OPT_UMTS_INFO),
                       pMe->umtsProfile, &size);
    if (e != SUCCESS) {
      IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 0, "Get UMTS info: %d", e);
      return FALSE;
    }
    if (pMe->umtsProfile[0] != 0) {
      char line[ZEPNETMGR_LINE_SIZE];
      SNPRINTF(line, sizeof line, "Using UMTS profile #%u", n);
      ZepNetMgr_ShowText(pMe, line);
      pMe->nSelectNetwork = static_cast<int32_t>(NET_NETWORK_UMTS(n));
      return TRUE;
    }
  }
  IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 0, "Valid UMTS profile not found");
  return FALSE;
}

void Case1(ZepNetMgrObject* pMe) {
  if (ZepNetMgr_PlatformVersion() < ZEPNETMGR_PELK_3_0_3) {
    IZEPLOG_EndTest(Log(pMe), ZEPLOG_SUCCESS, 0, "requires Pelk 3.0.3 or above");
    End(pMe);
    return;
  }
  ZepNetMgr_ShowText(pMe, "Getting serving network information");
  ITelephone* pTel = nullptr;
  int r = ISHELL_CreateInstance(pMe->base.pIShell, KIVCLSID_TELEPHONE, &pTel);
  if (r != SUCCESS || !pTel) {
    IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 0, "ITelephone CreateInstance failed: %d", r);
    End(pMe);
    return;
  }
  uint8_t info[TEL_SERVING_SYSTEM_SIZE];
  r = ITELEPHONE_GetServingSystemInfo(pTel, info, sizeof info);
  if (r != SUCCESS) {
    IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 0, "ITELEPHONE_GetServingSystemInfo failed: %d", r);
    ITELEPHONE_Release(pTel);
    End(pMe);
    return;
  }
  const uint8_t* m = info + TEL_SERVING_SYSTEM_MODE_OFFSET;
  // Puts the mode together from its lowest byte up, independent of alignment and byte order: 05 00
  // 00 00 gives 5. The cast keeps the top byte from being shifted into the sign bit of an int.
  uint32_t mode = m[0] | (m[1] << 8) | (m[2] << 16) | (static_cast<uint32_t>(m[3]) << 24);
  boolean ok = TRUE;
  switch (mode) {
    case 3:
    case 5:
      ok = UmtsProfileSearch(pMe);
      break;
    case 2:
    case 4:
      pMe->nSelectNetwork = NET_NETWORK_PRIMARY;
      break;
    case 7:
      pMe->nSelectNetwork = NET_NETWORK_WLAN;
      break;
    default:
      IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 0, "Unexpected system mode: %d",
                        static_cast<int>(mode));
      // Ending the case is put off until the telephone interface has been released below.
      ok = FALSE;
      break;
  }
  ITELEPHONE_Release(pTel);
  if (!ok) {
    End(pMe);
    return;
  }
  SelectAndBind(pMe);
}

// Cases 2-4: the version gate writes its own verdict only; POST_PROCESS reporting starts after.
void MulticastCase(ZepNetMgrObject* pMe, uint32_t minVersion, int gateVerdict,
                   const char* pszGateText, int32_t selector) {
  if (ZepNetMgr_PlatformVersion() < minVersion) {
    IZEPLOG_EndTest(Log(pMe), gateVerdict, 0, pszGateText);
    End(pMe);
    return;
  }
  // Set after the gate because End writes a further status when the flag is on, which would follow
  // the gate's own verdict.
  pMe->bPostProcess = TRUE;
  pMe->nSelectNetwork = selector;
  SelectAndBind(pMe);
  // A bind that waits for the socket is tried once more at once.
  if (pMe->pINetMgr2) BindStep(pMe);
}

void Dispatch(ZepNetMgrObject* pMe) {
  switch (pMe->nCase) {
    case 1:
      ZepNetMgr_StartCase(pMe, "Select current service network");
      Case1(pMe);
      return;
    case 2:
      ZepNetMgr_StartCase(pMe, "Select CDMA BCMCS network");
      MulticastCase(pMe, ZEPNETMGR_PELK_3_0_3, ZEPLOG_SUCCESS, "requires Pelk 3.0.3 or above",
                    NET_NETWORK_BCMCS);
      return;
    case 3:
      ZepNetMgr_StartCase(pMe, "Select Ondacast multicast network");
      MulticastCase(pMe, ZEPNETMGR_PELK_3_1_5, ZEPLOG_SUCCESS, "requires Pelk 3.1.5 or above",
                    NET_NETWORK_ONDACAST);
      return;
    case 4:
      ZepNetMgr_StartCase(pMe, "Select DVB-H multicast network");
      MulticastCase(pMe, ZEPNETMGR_PELK_3_1_5, ZEPLOG_UNSUPPORTED, "requires Pelk 3.1.5 or above",
                    NET_NETWORK_DVBH);
      return;
    default:
      IZEPEXT_ResumeTest(&pMe->base);
      return;
  }
}

}  // namespace

extern "C" void ZepNetMgr_SelectNetwork(ZepExtObject* pObj) {
  auto* pMe = reinterpret_cast<ZepNetMgrObject*>(pObj);
  ZepNetMgr_EnterGroup(pMe, End);
  // No discard host is needed here, so the group starts at case 1 directly instead of going
  // through the lookup.
  pMe->nCase = 1;
  Dispatch(pMe);
}
