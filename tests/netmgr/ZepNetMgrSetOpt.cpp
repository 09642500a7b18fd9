// The SetOpt group: INETMGR_SetOpt refuses an option that does not exist, lowers the default and
// current RLP settings and puts them back, refuses to write the negotiated ones, replaces the PPP
// credentials and puts them back, and switches the data dedicated transmission mode on and off.
// Whatever a case wrote is put back on every way out once the write succeeded; the credentials
// come from the test data (with built-in defaults) and are never logged.
#include "ZepNetMgr.h"

namespace {

IZEPLOG* Log(ZepNetMgrObject* pMe) { return pMe->base.pILog; }

constexpr const char* kTestDataFile = "fs:/~0x01010001/testdata.rzx";
constexpr uint16_t kIdsPppUser = 40;
constexpr uint16_t kIdsPppPassword = 41;
constexpr const char* kDefaultPppUser = "wub";
constexpr const char* kDefaultPppPassword = "qzv";
constexpr int kCredentialSize = 64;
constexpr int kSettingMax = 31;  // a user name and a password with their NULs fit 64 bytes

void Dispatch(ZepNetMgrObject* pMe);
void End(ZepNetMgrObject* pMe) { ZepNetMgr_EndCase(pMe, Dispatch); }

bool Unsupported(int r) { return r == EUNSUPPORTED || r == NET_ENOPROTOOPT; }

// A step's non-zero result: UNSUPPORTED with the step name for 20 and 522, else a failure with
// the name and the result. The caller ends the case.
void StepVerdict(ZepNetMgrObject* pMe, int r, int detail, const char* pszName) {
  if (Unsupported(r)) {
    IZEPLOG_EndTest(Log(pMe), ZEPLOG_UNSUPPORTED, detail, pszName);
  } else {
    IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, detail, "%s: %d", pszName, r);
  }
}

bool StepFailed(ZepNetMgrObject* pMe, int r, int detail, const char* pszName) {
  if (r == SUCCESS) return false;
  StepVerdict(pMe, r, detail, pszName);
  End(pMe);
  return true;
}

// ---- case 1

void Case1(ZepNetMgrObject* pMe) {
  int32_t value = 0;
  int r = INETMGR_SetOpt(pMe->pINetMgr, -72, &value, sizeof value);
  if (r != EUNSUPPORTED) IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 2, "SetOpt: %d", r);
  End(pMe);
}

// ---- cases 2 and 3: lower the RLP settings, read them back, put them back

void RlpStep(ZepNetMgrObject* pMe) {
  ZepNetMgr_WaitDone(pMe);
  if (!pMe->pISock) {
    pMe->pISock = INETMGR_OpenSocket(pMe->pINetMgr, NET_SOCK_DGRAM);
    if (!pMe->pISock) {
      IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 1, "OpenSocket: %d",
                        INETMGR_GetLastError(pMe->pINetMgr));
      End(pMe);
      return;
    }
  }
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
  INetMgr* mgr = pMe->pINetMgr;
  uint8_t saved[8] = {};
  uint8_t negotiated[8] = {};
  uint8_t lowered[8];
  uint8_t readBack[8] = {};
  int32_t size = 8;
  r = INETMGR_GetOpt(mgr, pMe->nRlpOption, saved, &size);
  if (StepFailed(pMe, r, 1, "INETMGR_GetOpt-1")) return;
  size = 8;
  r = INETMGR_GetOpt(mgr, INET_OPT_NEG_RLP, negotiated, &size);
  if (StepFailed(pMe, r, 1, "INETMGR_GetOpt-2")) return;
  for (int i = 0; i < 8; ++i) lowered[i] = negotiated[i] < 3 ? negotiated[i] : 3;
  r = INETMGR_SetOpt(mgr, pMe->nRlpOption, lowered, 8);
  if (StepFailed(pMe, r, 1, "INETMGR_SetOpt-1")) return;
  // From here on the lowered settings are in force: every way out puts the saved ones back.
  size = 8;
  r = INETMGR_GetOpt(mgr, pMe->nRlpOption, readBack, &size);
  if (r != SUCCESS) {
    StepVerdict(pMe, r, 1, "INETMGR_GetOpt-3");
  } else if (size != 8 || MEMCMP(readBack, lowered, 8) != 0) {
    IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 0, "INETMGR_GetOpt-3 results");
  }
  r = INETMGR_SetOpt(mgr, pMe->nRlpOption, saved, 8);
  if (r != SUCCESS) StepVerdict(pMe, r, 1, "INETMGR_SetOpt-2");
  End(pMe);
}

// ---- case 4

void Case4(ZepNetMgrObject* pMe) {
  uint8_t adversary[8] = {3, 1, 2, 3, 3, 1, 2, 3};
  int r = INETMGR_SetOpt(pMe->pINetMgr, INET_OPT_NEG_RLP, adversary, sizeof adversary);
  if (r != EBADPARM && r != EUNSUPPORTED && r != NET_EOPTREADONLY) {
    IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 0, "setopt(NEG): %d", r);
  }
  End(pMe);
}

// ---- case 5: the PPP credentials

// One credential setting of the test data, or its default when the string is missing, empty or
// too long. Returns its length.
int LoadSetting(ZepNetMgrObject* pMe, uint16_t id, const char* pszDefault, char* out) {
  KivWChar wide[kSettingMax + 2];
  MEMSET(wide, 0, sizeof wide);
  int n = ISHELL_LoadResString(pMe->base.pIShell, kTestDataFile, id, wide, sizeof wide);
  int len = 0;
  if (n > 0) {
    while (len < kSettingMax + 1 && wide[len]) ++len;
  }
  if (len < 1 || len > kSettingMax) {
    STRLCPY(out, pszDefault, kSettingMax + 1);
    len = static_cast<int>(STRLEN(out));
  } else {
    WSTRTOSTR(wide, out, kSettingMax + 1);
    len = static_cast<int>(STRLEN(out));
  }
  MEMSET(wide, 0, sizeof wide);
  return len;
}

// The credential record: the user name and its NUL, then the password and its NUL.
int BuildCredentials(ZepNetMgrObject* pMe, uint8_t* record) {
  char user[kSettingMax + 1];
  char password[kSettingMax + 1];
  int lu = LoadSetting(pMe, kIdsPppUser, kDefaultPppUser, user);
  int lp = LoadSetting(pMe, kIdsPppPassword, kDefaultPppPassword, password);
  MEMSET(record, 0, kCredentialSize);
  MEMCPY(record, user, static_cast<size_t>(lu) + 1);
  MEMCPY(record + lu + 1, password, static_cast<size_t>(lp) + 1);
  MEMSET(user, 0, sizeof user);
  MEMSET(password, 0, sizeof password);
  return lu + 1 + lp + 1;
}

void Case5(ZepNetMgrObject* pMe) {
  INetMgr* mgr = pMe->pINetMgr;
  int32_t size = 0;
  int r = INETMGR_GetOpt(mgr, INET_OPT_PPP_AUTH, nullptr, &size);
  if (StepFailed(pMe, r, 0, "GetOpt1")) return;
  if (size > kCredentialSize) {
    IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 0, "GetOpt1 buffer size %d < %d", kCredentialSize,
                      size);
    End(pMe);
    return;
  }
  uint8_t saved[kCredentialSize] = {};
  r = INETMGR_GetOpt(mgr, INET_OPT_PPP_AUTH, saved, &size);
  if (StepFailed(pMe, r, 0, "GetOpt2")) return;
  uint8_t record[kCredentialSize];
  int recordSize = BuildCredentials(pMe, record);
  r = INETMGR_SetOpt(mgr, INET_OPT_PPP_AUTH, record, recordSize);
  if (r != SUCCESS) {
    MEMSET(record, 0, sizeof record);
    MEMSET(saved, 0, sizeof saved);
    StepFailed(pMe, r, 0, "SetOpt1");
    return;
  }
  // The test credentials are in force: every way out puts the saved ones back.
  uint8_t readBack[kCredentialSize] = {};
  size = kCredentialSize;
  r = INETMGR_GetOpt(mgr, INET_OPT_PPP_AUTH, readBack, &size);
  if (r != SUCCESS) {
    StepVerdict(pMe, r, 0, "GetOpt3");
  } else if (size != kCredentialSize || MEMCMP(readBack, record, recordSize) != 0) {
    IZEPLOG_PrintfCat(Log(pMe), ZEPLOG_FAILED, 0, "GetOpt3 results");
  }
  r = INETMGR_SetOpt(mgr, INET_OPT_PPP_AUTH, saved, kCredentialSize);
  if (r != SUCCESS) StepVerdict(pMe, r, 0, "SetOpt2");
  MEMSET(record, 0, sizeof record);
  MEMSET(saved, 0, sizeof saved);
  MEMSET(readBack, 0, sizeof readBack);
  End(pMe);
}

// ---- case 6

void Case6(ZepNetMgrObject* pMe) {
  uint8_t on = 1;
  int r = INETMGR_SetOpt(pMe->pINetMgr, INET_OPT_DDTM_PREF, &on, 1);
  if (StepFailed(pMe, r, 0, "SetOpt")) return;
  uint8_t off = 0;
  r = INETMGR_SetOpt(pMe->pINetMgr, INET_OPT_DDTM_PREF, &off, 1);
  if (StepFailed(pMe, r, 0, "SetOpt2")) return;
  End(pMe);
}

void Dispatch(ZepNetMgrObject* pMe) {
  switch (pMe->nCase) {
    case 1:
      ZepNetMgr_StartCase(pMe, "set an unsupported option");
      Case1(pMe);
      return;
    case 2:
      pMe->nRlpOption = INET_OPT_DEF_RLP;
      ZepNetMgr_StartCase(pMe, "set default RLP settings");
      RlpStep(pMe);
      return;
    case 3:
      pMe->nRlpOption = INET_OPT_CUR_RLP;
      ZepNetMgr_StartCase(pMe, "set current RLP settings");
      RlpStep(pMe);
      return;
    case 4:
      ZepNetMgr_StartCase(pMe, "set the negotiated RLP settings (adversary)");
      Case4(pMe);
      return;
    case 5:
      ZepNetMgr_StartCase(pMe, "set the configured PPP credentials");
      Case5(pMe);
      return;
    case 6:
      ZepNetMgr_StartCase(pMe, "set the data dedicated transmission mode");
      Case6(pMe);
      return;
    default:
      IZEPEXT_ResumeTest(&pMe->base);
      return;
  }
}

}  // namespace

extern "C" void ZepNetMgr_SetOpt(ZepExtObject* pObj) {
  auto* pMe = reinterpret_cast<ZepNetMgrObject*>(pObj);
  ZepNetMgr_EnterGroup(pMe, End);
  pMe->nCase = 1;
  Dispatch(pMe);
}
