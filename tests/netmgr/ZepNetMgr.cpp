// The network-manager test module: hooks, class factory, init with its test data and group
// table, free, the event hook, and the case machine every group runs on.
#include "ZepNetMgr.h"

namespace {

constexpr const char* kTestDataFile = "fs:/~0x01010001/testdata.rzx";
constexpr const char* kManifest = "zepnetmgr.mif";
constexpr int kTitleSize = 256;
constexpr int kNarrowTitleSize = 128;
constexpr int kEntryRoom = 32;
constexpr int kResBufSize = 128;  // bytes of wide text per test-data string

// The test object that runs now (from init to free): the companion trusts no other pointer.
ZepNetMgrObject* g_pLiveTest = nullptr;

// The cast relies on base lying at the start of ZepNetMgrObject; ZepExt_NewEx is given the size of
// the whole object, so the fields after base exist.
ZepNetMgrObject* Me(ZepExtObject* pObj) { return reinterpret_cast<ZepNetMgrObject*>(pObj); }

struct GroupRow {
  const char* pszName;
  PFNZEPTEST pfnRun;
};

// The group table, in the order the run engine runs it.
constexpr GroupRow kGroups[] = {
    {"GetHostByName", ZepNetMgr_GetHostByName},
    {"GetLastError", ZepNetMgr_GetLastError},
    {"GetMyIPAddr", ZepNetMgr_GetMyIPAddr},
    {"GetOpt", ZepNetMgr_GetOpt},
    {"NetStatus", ZepNetMgr_NetStatus},
    {"OnEvent", ZepNetMgr_OnEvent},
    {"OpenSocket", ZepNetMgr_OpenSocket},
    {"SetLinger", ZepNetMgr_SetLinger},
    {"SetMask", ZepNetMgr_SetMask},
    {"SetOpt", ZepNetMgr_SetOpt},
    {"SetDormancyTimeout", ZepNetMgr_SetDormancyTimeout},
    {"SelectNetwork", ZepNetMgr_SelectNetwork},
    {"GetDefaultNetwork", ZepNetMgr_GetDefaultNetwork},
    {"GetLastNetDownReason", ZepNetMgr_GetLastNetDownReason},
    {"NetworkClose", ZepNetMgr_NetworkClose},
};
constexpr int kGroupCount = sizeof(kGroups) / sizeof(kGroups[0]);
// A row added to kGroups breaks the build until this count is raised too. The count must also stay
// within kEntryRoom, the number of entries that ZepNetMgr_Start allocates.
static_assert(kGroupCount == 15, "the module registers 15 groups");

// How one test-data string is stored.
enum class Store { kText, kPort, kDiscardPort, kAddress };
struct TestDataRow {
  uint16_t id;
  const char* pszName;
  Store how;
  size_t offset;  // of the field in ZepNetMgrObject
};

// ZepNetMgr_LoadTestData walks these rows in order and stops at the first that fails. The Store
// value must match the type of the field, since StoreTestData writes through the byte offset
// without a type check.
constexpr TestDataRow kTestData[] = {
    {19, "IDS_UNKNOWN_HOST", Store::kText, offsetof(ZepNetMgrObject, szUnknownHost)},
    {3, "IDS_GETHOSTBYNAME_KNOWN_HOST", Store::kText, offsetof(ZepNetMgrObject, szKnownHost)},
    {23, "IDS_GETHOSTBYNAME_KNOWN_HOST_PORT", Store::kPort,
     offsetof(ZepNetMgrObject, wKnownHostPort)},
    {24, "IDS_GETHOSTBYNAME_KNOWN_HOST_MSG", Store::kText,
     offsetof(ZepNetMgrObject, szKnownHostMsg)},
    {1, "IDS_IP_RANGE_LOW", Store::kAddress, offsetof(ZepNetMgrObject, dwIpRangeLow)},
    {2, "IDS_IP_RANGE_HIGH", Store::kAddress, offsetof(ZepNetMgrObject, dwIpRangeHigh)},
    {10, "IDS_DISCARD_HOST", Store::kText, offsetof(ZepNetMgrObject, szDiscardHost)},
    {11, "IDS_DISCARD_PORT", Store::kDiscardPort, offsetof(ZepNetMgrObject, wDiscardPort)},
    {28, "IDS_SHORT_TTL_HOST", Store::kText, offsetof(ZepNetMgrObject, szShortTtlHost)},
};

void WriteTitle(ZepNetMgrObject* pMe) {
  auto* wide = static_cast<KivWChar*>(MALLOC(kTitleSize));
  if (!wide) return;  // no title, no error
  ISHELL_LoadResString(pMe->base.pIShell, kManifest, 8, wide, kTitleSize);
  char narrow[kNarrowTitleSize];
  WSTRTOSTR(wide, narrow, sizeof narrow);
  IZEPLOG_WriteModVersion(pMe->base.pILog, narrow);
  FREE(wide);
}

// Stores one test-data string; false (with *pbRange set for an out-of-range port) on failure.
boolean StoreTestData(ZepNetMgrObject* pMe, const TestDataRow& row, const KivWChar* wide,
                      int* pnPort) {
  auto* field = reinterpret_cast<uint8_t*>(pMe) + row.offset;
  switch (row.how) {
    case Store::kText:
      WSTRTOSTR(wide, reinterpret_cast<char*>(field), ZEPNETMGR_TEXT_SIZE);
      return TRUE;
    case Store::kPort:
    case Store::kDiscardPort: {
      // Room for nine digits and the terminator: 999999999 still fits a 32-bit int, so ATOI cannot
      // overflow.
      char digits[10];
      WSTRTOSTR(wide, digits, sizeof digits);
      int value = ATOI(digits);
      *pnPort = value;
      // The caller already has the value through pnPort, for its message: 70000 is refused here
      // and can still be printed. A port that is kept is stored in network byte order, so 80
      // (0x0050) lies in memory as 00 50.
      if (row.how == Store::kDiscardPort && value > 65535) return FALSE;
      uint16_t port = HTONS(static_cast<uint16_t>(value & 0xFFFF));
      MEMCPY(field, &port, sizeof port);
      return TRUE;
    }
    case Store::kAddress: {
      char text[ZEPNETMGR_TEXT_SIZE];
      WSTRTOSTR(wide, text, sizeof text);
      uint32_t addr = 0;
      INET_STRTOADDR(text, &addr);
      MEMCPY(field, &addr, sizeof addr);
      return TRUE;
    }
  }
  return FALSE;
}

void ExtAppFree(IApplet* pApp) { ZepNetMgr_ExtAppFreeAppData(pApp); }

}  // namespace

extern "C" {

// ---------------------------------------------------------------- module hooks

const char* ZepApp_GetModuleName(void) { return "NetMgr"; }
KivClsId ZepApp_GetExtClassId(void) { return ZEPNETMGR_CLSID_EXT; }
KivClsId ZepApp_GetAppClassId(void) { return ZEPNETMGR_CLSID_APP; }
KivClsId ZepApp_GetUserAppClassId(void) { return 0; }
PFNKIVCREATEINSTANCE ZepApp_GetCreateInstance(void) { return ZepNetMgr_CreateInstance; }

ZepNetMgrObject* ZepNetMgr_LiveTest(void) { return g_pLiveTest; }

uint32_t ZepNetMgr_PlatformVersion(void) { return GETPLATFORMVERSION(0, 0, 0); }

int ZepNetMgr_CreateInstance(KivClsId cls, IShell* pIShell, IModule* pIModule, void** ppObj) {
  // Cleared first, so that a request for an unknown class leaves null and not a stale pointer. The
  // companion class counts as unknown on platforms older than ZEPNETMGR_PELK_3_0_3.
  if (ppObj) *ppObj = nullptr;
  if (cls == ZEPNETMGR_CLSID_EXT) {
    return ZepExt_NewEx(sizeof(ZepNetMgrObject), cls, pIShell, pIModule,
                        reinterpret_cast<ZepExtObject**>(ppObj), ZepNetMgr_Start, ZepNetMgr_Free,
                        ZepNetMgr_HandleEvent)
               ? SUCCESS
               : EFAILED;
  }
  if (ZepNetMgr_PlatformVersion() >= ZEPNETMGR_PELK_3_0_3 && cls == ZEPNETMGR_CLSID_EXTAPP) {
    IApplet* pApp = nullptr;
    if (!KivApplet_New(sizeof(ZepNetMgrExtApp), cls, pIShell, pIModule, &pApp,
                       ZepNetMgr_ExtAppHandleEvent, ExtAppFree)) {
      return EFAILED;
    }
    // A companion whose init fails is released here, which gives back what KivApplet_New made
    // before EFAILED is returned.
    if (!ZepNetMgr_ExtAppInit(pApp)) {
      IAPPLET_Release(pApp);
      return EFAILED;
    }
    *ppObj = pApp;
    return SUCCESS;
  }
  return EFAILED;
}

// ---------------------------------------------------------------- init, test data, free

ZepTestList* ZepNetMgr_Start(ZepExtObject* pObj, char* pszModuleName) {
  // A null return means that init failed. The order is title, network manager, test data, then the
  // list, so the groups are handed out only once the manager exists and their strings are loaded.
  ZepNetMgrObject* pMe = Me(pObj);
  WriteTitle(pMe);
  ISHELL_CreateInstance(pObj->pIShell, KIVCLSID_NETMGR, &pMe->pINetMgr);
  if (!pMe->pINetMgr) return nullptr;
  INETMGR_SetLinger(pMe->pINetMgr, 10);
  if (!ZepNetMgr_LoadTestData(pMe)) return nullptr;
  auto* pList = static_cast<ZepTestList*>(MALLOC(sizeof(ZepTestList)));
  if (!pList) return nullptr;
  // Room is taken for 32 entries and the first 15 are filled; nCount marks the end, so entries
  // past it must not be read.
  auto* pEntries = static_cast<ZepTestEntry*>(MALLOC(sizeof(ZepTestEntry) * kEntryRoom));
  if (!pEntries) {
    FREE(pList);
    INETMGR_Release(pMe->pINetMgr);
    pMe->pINetMgr = nullptr;
    return nullptr;
  }
  STRLCPY(pszModuleName, "NetMgr", ZEP_MODULE_NAME_SIZE);
  for (int i = 0; i < kGroupCount; ++i) {
    ZepTestEntry* e = &pEntries[i];
    e->pfnRun = kGroups[i].pfnRun;
    e->pfnResume = nullptr;
    e->nType = ZEP_TEST_ASYNC;
    e->nRepeat = 1;
    STRLCPY(e->szName, kGroups[i].pszName, sizeof e->szName);
    e->bNoResultMenu = 0;
    e->dwModule = 0;
    e->bClearHeaders = 0;
    e->bNoProgress = 0;
  }
  pList->nCount = kGroupCount;
  pList->pEntries = pEntries;
  // Set last, when nothing can fail any more, so a failed init does not make this object the live
  // one. The list and its entries pass to the caller; pMe keeps no pointer to them.
  g_pLiveTest = pMe;
  return pList;
}

boolean ZepNetMgr_LoadTestData(ZepNetMgrObject* pMe) {
  IShell* pShell = pMe->base.pIShell;
  for (const TestDataRow& row : kTestData) {
    uint32_t size = 0;
    // Asks for the size alone first; a size still at 0 afterwards counts as a string that could
    // not be retrieved.
    ISHELL_LoadResData(pShell, kTestDataFile, row.id, RESTYPE_STRING, KIV_RESDATA_SIZE_QUERY,
                       &size);
    // The bound is exclusive: an address passes with a size up to 64 and the other strings with up
    // to 127, which stays below the kResBufSize bytes of the buffer used next.
    const uint32_t bound = row.how == Store::kAddress ? 65 : 128;
    int port = 0;
    boolean ok = size != 0 && size < bound;
    if (ok) {
      KivWChar wide[kResBufSize / sizeof(KivWChar)];
      wide[0] = 0;
      ISHELL_LoadResString(pShell, kTestDataFile, row.id, wide, kResBufSize);
      ok = StoreTestData(pMe, row, wide, &port);
    }
    if (!ok) {
      char line[ZEPNETMGR_LINE_SIZE];
      // With a good size, the discard port can have failed only in the range check of
      // StoreTestData, so port holds the value read: 70000 gives "IDS_DISCARD_PORT out of range:
      // 70000 > 65535".
      if (row.how == Store::kDiscardPort && size != 0 && size < bound) {
        SNPRINTF(line, sizeof line, "IDS_DISCARD_PORT out of range: %d > %d", port, 65535);
      } else {
        SNPRINTF(line, sizeof line, "Unable to retrieve %s from %s", row.pszName, kTestDataFile);
      }
      IZEPEXT_DbgLog(&pMe->base, line);
      return FALSE;
    }
  }
  return TRUE;
}

void ZepNetMgr_Free(ZepExtObject* pObj) {
  ZepNetMgrObject* pMe = Me(pObj);
  // The running group's own clean-up goes first, while the log, timers and interfaces still exist.
  // Timers and the resume callback are cancelled before ports and managers are released, so that
  // they do not fire into a half-released object.
  if (pMe->pfnCleanup) pMe->pfnCleanup(pMe);
  IZEPLOG_End(pObj->pILog);
  ISHELL_CancelTimer(pObj->pIShell, nullptr, pMe);
  CALLBACK_Cancel(&pMe->cbResume);
  // The lookups still pending are cancelled; their records (and those a port still holds after
  // a cancel it ignored) are freed: the module ends here.
  ZepNetMgr_LookupFreeAll(pMe);
  if (pMe->pISock) {
    ISOCKPORT_Release(pMe->pISock);
    pMe->pISock = nullptr;
  }
  if (pMe->pINetMgr) {
    INETMGR_Release(pMe->pINetMgr);
    pMe->pINetMgr = nullptr;
  }
  if (pMe->pINetMgr2) {
    INETMGR_Release(pMe->pINetMgr2);
    pMe->pINetMgr2 = nullptr;
  }
  if (pMe->pISock2) {
    ISOCKPORT_Release(pMe->pISock2);
    pMe->pISock2 = nullptr;
  }
  // A third manager is only held between a lookup and its release in the same step; one left
  // by a cut-short case must not leak.
  if (pMe->pINetMgr3) {
    INETMGR_Release(pMe->pINetMgr3);
    pMe->pINetMgr3 = nullptr;
  }
  // Cleared only when this object is the live one, so freeing another instance leaves the running
  // test reachable.
  if (g_pLiveTest == pMe) g_pLiveTest = nullptr;
}

// The notification handler of the SetMask group: records the network manager's event bits.
boolean ZepNetMgr_SetMaskNotify(ZepNetMgrObject* pMe, uint16_t, KivNotify* pNotify) {
  if (!pNotify) return FALSE;
  if (pNotify->cls == KIVCLSID_NETMGR) {
    // The bits add up over several notifications; nothing in this handler clears them. The
    // consumed mark also decides the return value, so a notice from another class gives FALSE.
    pMe->dwEventsReceived |= pNotify->dwMask;
    pNotify->consumed = 1;
  } else {
    pNotify->consumed = 0;
  }
  return pNotify->consumed == 1 ? TRUE : FALSE;
}

// Returns TRUE for the events handled here. The two companion events carry their outcome to
// ZepNetMgr_GetHostByName4_Answer, where TRUE stands for failed; suspend and resume are accepted
// without any work.
boolean ZepNetMgr_HandleEvent(ZepExtObject* pObj, KivEvent evt, uint16_t wp, KivEventParam dwp) {
  ZepNetMgrObject* pMe = Me(pObj);
  switch (evt) {
    case EVT_NOTIFY:
      return ZepNetMgr_SetMaskNotify(pMe, wp, reinterpret_cast<KivNotify*>(dwp));
    case EVT_ZEPNETMGR_EXTAPP_FAILED:
      ZepNetMgr_GetHostByName4_Answer(pMe, TRUE);
      return TRUE;
    case EVT_ZEPNETMGR_EXTAPP_PASSED:
      ZepNetMgr_GetHostByName4_Answer(pMe, FALSE);
      return TRUE;
    case EVT_APP_SUSPEND:
    case EVT_APP_RESUME:
      return TRUE;
    default:
      return FALSE;
  }
}

}  // extern "C"
