// The GetOpt group: network-manager options read in two calls (size, then value): an option that
// does not exist, the three RLP settings, the DNS servers, the PPP credentials, the UDP urgent
// information and the hardware address.
#include "ZepNetMgr.h"

namespace {

// Asks INETMGR_GetOpt for each option twice, first with a null buffer to learn the size and then
// with a stack buffer that the size has been checked against; the unknown option is asked for
// once. Dispatch takes the row for nCase from a table, starts the case and runs it. A case logs
// something just when it fails, is unsupported or is gated by version, and finishes with a single
// call of End, which passes Dispatch on for the next one. RlpStep may first return to wait for its
// socket and be entered again.
IZEPLOG* Log(ZepNetMgrObject* pMe) { return pMe->base.pILog; }

void Dispatch(ZepNetMgrObject* pMe);
void End(ZepNetMgrObject* pMe) { ZepNetMgr_EndCase(pMe, Dispatch); }

// Either code means the option is not offered, which StepFailed logs as UNSUPPORTED instead of
// FAILED.
bool Unsupported(int r) { return r == EUNSUPPORTED || r == NET_ENOPROTOOPT; }

// One step's non-zero result: UNSUPPORTED with the step name for 20 and 522, else a failure
// with the name and the result. True when the case is over.
// pszFail names the failure: its text is that name, ": " and the result.
bool StepFailed(ZepNetMgrObject* pMe, int r, int detail, const char* pszName, const char* pszFail) {
  if (r == SUCCESS) return false;
  if (Unsupported(r)) {
    IZEPLOG_EndTest(Log(pMe), ZEPLOG_UNSUPPORTED, detail, pszName);
  } else {
    IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, detail, "%s: %d", pszFail, r);
  }
  // The case is ended here, so a caller that gets true must return at once; going on would end it
  // a second time.
  End(pMe);
  return true;
}

void Case1(ZepNetMgrObject* pMe) {
  int32_t value = 0;
  int32_t size = sizeof value;
  int r = INETMGR_GetOpt(pMe->pINetMgr, -72, &value, &size);
  // The refusal is the pass: SUCCESS fails here, and so does NET_ENOPROTOOPT, although Unsupported
  // accepts it elsewhere.
  if (r != EUNSUPPORTED) IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 2, "GetOpt: %d", r);
  End(pMe);
}

// Cases 2-4: a datagram socket bound first, then the RLP option of nRlpOption.
void RlpStep(ZepNetMgrObject* pMe) {
  ZepNetMgr_WaitDone(pMe);
  // The step is entered again after a blocked bind; the test keeps it from opening a second socket
  // over the first.
  if (!pMe->pISock) {
    pMe->pISock = INETMGR_OpenSocket(pMe->pINetMgr, NET_SOCK_DGRAM);
    if (!pMe->pISock) {
      IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 1, "OpenSocket: %d",
                        INETMGR_GetLastError(pMe->pINetMgr));
      End(pMe);
      return;
    }
  }
  // Address 0 and port 0 leave both choices to the system.
  int r = ISOCKPORT_Bind(pMe->pISock, HTONL(0), HTONS(0));
  if (r == NET_WOULDBLOCK) {
    ZepNetMgr_ArmWaitWatchdog(pMe, "bind");
    zepnet::Writeable<RlpStep>(pMe, pMe->pISock);
    return;
  }
  if (r != SUCCESS) {
    IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 1, "Bind: %d", ISOCKPORT_GetLastError(pMe->pISock));
    End(pMe);
    return;
  }
  int32_t size = 0;
  r = INETMGR_GetOpt(pMe->pINetMgr, pMe->nRlpOption, nullptr, &size);
  if (StepFailed(pMe, r, 1, "INETMGR_GetOpt-1", "INETMGR_GetOpt-1")) return;
  // An exact match is required, where the later cases set just an upper limit. It also guarantees
  // that the second call, which takes size as the room available, fits value.
  if (size != 8) {
    IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 1, "GetOpt size %d != %d", 8, size);
    End(pMe);
    return;
  }
  uint8_t value[8];
  r = INETMGR_GetOpt(pMe->pINetMgr, pMe->nRlpOption, value, &size);
  if (StepFailed(pMe, r, 1, "INETMGR_GetOpt-2", "INETMGR_GetOpt-2")) return;
  End(pMe);
}

void Case5(ZepNetMgrObject* pMe) {
  int32_t size = 0;
  int r = INETMGR_GetOpt(pMe->pINetMgr, INET_OPT_DNS_SERVERS, nullptr, &size);
  // StepFailed is not used here, so an unsupported result is a plain failure for this option.
  if (r != SUCCESS) {
    IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 0, "ret: %d", r);
    End(pMe);
    return;
  }
  // 16 bytes is the room in servers, four 32-bit addresses. A reported size of 20 ends the case
  // before the second call could write past the array.
  if (size > 16) {
    IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 0, "%d < %d", 16, size);
    End(pMe);
    return;
  }
  uint32_t servers[4] = {0, 0, 0, 0};
  r = INETMGR_GetOpt(pMe->pINetMgr, INET_OPT_DNS_SERVERS, servers, &size);
  if (r != SUCCESS) {
    IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 0, "ret: %d", r);
  } else if (servers[0] == 0) {
    // The array starts as zeros, so a call that succeeds without writing an address is caught
    // here.
    IZEPLOG_EndTest(Log(pMe), ZEPLOG_FAILED, 0, "No address returned");
  }
  End(pMe);
}

void Case6(ZepNetMgrObject* pMe) {
  int32_t size = 0;
  int r = INETMGR_GetOpt(pMe->pINetMgr, INET_OPT_PPP_AUTH, nullptr, &size);
  if (StepFailed(pMe, r, 0, "GetOpt1", "GetOpt1")) return;
  if (size > 64) {
    IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 0, "GetOpt2 buffer size %d < %d", 64, size);
    End(pMe);
    return;
  }
  uint8_t value[64];
  r = INETMGR_GetOpt(pMe->pINetMgr, INET_OPT_PPP_AUTH, value, &size);
  MEMSET(value, 0, sizeof value);  // credentials are not kept in memory longer than needed
  // Checked after the wipe, so that the early return on a failed read cannot skip it.
  if (StepFailed(pMe, r, 0, "GetOpt2", "GetOpt2")) return;
  End(pMe);
}

void Case7(ZepNetMgrObject* pMe) {
  if (ZepNetMgr_PlatformVersion() < ZEPNETMGR_PELK_2_1) {
    IZEPLOG_EndTest(Log(pMe), ZEPLOG_SUCCESS, 1, "need Pelk v2.1 or later");
    End(pMe);
    return;
  }
  int32_t size = 0;
  int r = INETMGR_GetOpt(pMe->pINetMgr, INET_OPT_UDP_URGENT, nullptr, &size);
  if (StepFailed(pMe, r, 1, "GetOpt1: INET_OPT_UDP_URGENT", "GetOpt1: INET_OPT_UDP_URGENT")) {
    return;
  }
  if (size > 4) {
    IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 1, "GetOpt1 buffer size %d < %d", 4, size);
    End(pMe);
    return;
  }
  uint8_t urgent[4] = {0, 0, 0, 0};
  r = INETMGR_GetOpt(pMe->pINetMgr, INET_OPT_UDP_URGENT, urgent, &size);
  if (StepFailed(pMe, r, 1, "GetOpt2: INET_OPT_UDP_URGENT", "GetOpt2: INET_OPT_UDP_URGENT")) {
    return;
  }
  // Byte 0 the enable flag, bytes 2-3 the 16-bit limit (a platform word, little-endian).
  uint16_t limit = static_cast<uint16_t>(urgent[2] | (urgent[3] << 8));
  // A zero limit matters only while the flag is set: bytes 1, 0, 0x2C, 0x01 give a limit of 300
  // and pass, 1, 0, 0, 0 fails, and four zeros pass. Bytes the call did not write count as zero.
  if (urgent[0] && limit == 0) IZEPLOG_EndTest(Log(pMe), ZEPLOG_FAILED, 1, "GetOpt2 - zero limit");
  End(pMe);
}

void Case8(ZepNetMgrObject* pMe) {
  if (ZepNetMgr_PlatformVersion() < ZEPNETMGR_PELK_3_1_4) {
    IZEPLOG_EndTest(Log(pMe), ZEPLOG_SUCCESS, 0, "Requires Pelk 3.1.4 or later");
    End(pMe);
    return;
  }
  int32_t size = 0;
  int r = INETMGR_GetOpt(pMe->pINetMgr, INET_OPT_HW_ADDR, nullptr, &size);
  // The unsupported text and the failure text differ here, which is why StepFailed takes two
  // names.
  if (StepFailed(pMe, r, 0, "INET_OPT_HW_ADDR unsupported", "ret")) return;
  if (size > 6) {
    IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 0, "%d < %d", 6, size);
    End(pMe);
    return;
  }
  uint8_t hw[6];
  r = INETMGR_GetOpt(pMe->pINetMgr, INET_OPT_HW_ADDR, hw, &size);
  if (StepFailed(pMe, r, 0, "INET_OPT_HW_ADDR unsupported2", "ret")) return;
  End(pMe);
}

void Dispatch(ZepNetMgrObject* pMe) {
  struct Row {
    const char* title;
    PFNZEPNETMGRSTEP run;
    int32_t rlp;
  };
  // The position in the table is the case number less one, so moving a row renumbers cases. A row
  // added at the end is picked up through kCount.
  static constexpr Row kCases[] = {
      {"unsupported option", Case1, 0},
      {"get default RLP settings", RlpStep, INET_OPT_DEF_RLP},
      {"get current RLP settings", RlpStep, INET_OPT_CUR_RLP},
      {"get negotiated RLP settings", RlpStep, INET_OPT_NEG_RLP},
      {"configured DNS servers", Case5, 0},
      {"configured PPP credentials", Case6, 0},
      {"urgent info", Case7, 0},
      {"hardware address", Case8, 0},
  };
  constexpr int kCount = sizeof(kCases) / sizeof(kCases[0]);
  // Checked before the table is indexed; running past the last row, at case 9, is how the group
  // normally ends.
  if (pMe->nCase < 1 || pMe->nCase > kCount) {
    IZEPEXT_ResumeTest(&pMe->base);
    return;
  }
  const Row& row = kCases[pMe->nCase - 1];
  // Kept in the object because a blocked RlpStep is resumed directly, without coming through
  // Dispatch again.
  if (row.run == RlpStep) pMe->nRlpOption = row.rlp;
  ZepNetMgr_StartCase(pMe, row.title);
  row.run(pMe);
}

}  // namespace

extern "C" void ZepNetMgr_GetOpt(ZepExtObject* pObj) {
  auto* pMe = reinterpret_cast<ZepNetMgrObject*>(pObj);
  ZepNetMgr_EnterGroup(pMe, End);
  // No lookup is needed before these cases, so the first one starts straight from the entry.
  pMe->nCase = 1;
  Dispatch(pMe);
}
