// The battery tests: one entry reads the battery's current values and shows them; the other
// listens for 60 seconds and counts the changes twice, as battery notifications and as events of
// the battery's model, then shows whether both counts agree. The tester judges what is shown.
#include <stdarg.h>

#include "KivBattery.h"
#include "KivHelper.h"
#include "KivShell.h"
#include "ZepExt.h"
#include "ZepLog.h"

namespace {

// Lets a tester judge the battery service by text on the screen. ZepBattery_Start creates the
// battery object, hangs a listener on its model and hands the framework two entries. The reading
// entry finishes in one call. The listening entry only zeroes the counters and arms a timer; the
// changes then arrive through ZepBattery_HandleEvent and ZepBattery_OnModelEvent, which add to the
// same text buffer and to separate counters, until the timer compares the two and resumes the test
// run. ZepBattery_Free must undo the timer and the listener, since both hold a pointer to the
// object.
constexpr KivClsId kExtClass = 0x0102F4D0;
constexpr KivClsId kAppClass = 0x010753C4;
constexpr const char* kManifest = "zepbattery.mif";
constexpr const char* kTitle = "Battery";
constexpr int kTitleSize = 256;
constexpr int kNarrowTitleSize = 128;
constexpr int32_t kListenSecs = 60;
constexpr uint32_t kTextGrowth = 1024;
constexpr const char* kSeparator = ", ";

// The framework sees only the base part, so base must stay the first member for the cast in Me to
// hold. The pair pszText and dwTextSize belongs together: the size is the allocated capacity, not
// the length of the text, and both change only in ZepBattery_AppendText and ZepBattery_Free.
struct ZepBatteryTest {
  ZepExtObject base;
  ZepTestList* pList;
  IBattery* pIBattery;
  char* pszText;
  uint32_t dwTextSize;
  uint32_t nNotifications;
  uint32_t nModelEvents;
  ModelListener listener;
};

// Valid because ZepBattery_CreateInstance asks the framework for sizeof(ZepBatteryTest) bytes, so
// the base pointer it passes back is also the address of the whole object.
ZepBatteryTest* Me(ZepExtObject* pObj) { return reinterpret_cast<ZepBatteryTest*>(pObj); }

void DebugTagged(const char* psz) {
  DBGPRINTF("ZEPBATTERY");
  DBGPRINTF("%s", psz);
}

void ZepBattery_AppendText(ZepBatteryTest* pMe, const char* pszFormat, ...) KIV_PRINTF_FORMAT(2, 3);

// Adds one formatted item to the shown text, after a separator unless the text is empty. The
// buffer grows on demand, so the items have no fixed length limit; if formatting cannot be
// measured or memory runs out, the item is dropped.
void ZepBattery_AppendText(ZepBatteryTest* pMe, const char* pszFormat, ...) {
  va_list args;
  va_start(args, pszFormat);
  va_list measure;
  va_copy(measure, args);  // the list is used twice: to measure, then to format
  int nLen = VSNPRINTF(nullptr, 0, pszFormat, measure);
  va_end(measure);
  if (nLen < 0) {
    va_end(args);
    return;
  }
  // Example: with "Current Battery Status = 1" (26 characters) in the buffer, adding "Current
  // Battery Level = 80/100" (30) needs 2 + 30 + 1 = 33 bytes. 26 + 33 = 59 fits the 1024 bytes of
  // the first growth, and the new item is formatted at offset 28.
  uint32_t dwUsed = pMe->pszText ? uint32_t(STRLEN(pMe->pszText)) : 0;
  uint32_t dwSep = dwUsed ? uint32_t(STRLEN(kSeparator)) : 0;
  uint32_t dwNeeded = dwSep + uint32_t(nLen) + 1;  // room for the terminator
  if (dwUsed + dwNeeded > pMe->dwTextSize) {
    // Growing by at least kTextGrowth keeps a run of short items from reallocating for each one; a
    // longer item gets exactly what it needs.
    uint32_t dwGrow = dwNeeded < kTextGrowth ? kTextGrowth : dwNeeded;
    // The result goes to a separate pointer because a failed realloc leaves the old block
    // allocated; overwriting pszText directly would lose it.
    char* pNew = static_cast<char*>(REALLOC(pMe->pszText, pMe->dwTextSize + dwGrow));
    if (!pNew) {
      va_end(args);
      return;  // the earlier text stays
    }
    if (!pMe->pszText) pNew[0] = '\0';
    pMe->pszText = pNew;
    pMe->dwTextSize += dwGrow;
  }
  if (dwSep) STRLCAT(pMe->pszText, kSeparator, pMe->dwTextSize);
  // The formatting below starts on the terminator that the separator left, so the offset must move
  // past the separator first.
  dwUsed += dwSep;
  VSNPRINTF(pMe->pszText + dwUsed, pMe->dwTextSize - dwUsed, pszFormat, args);
  va_end(args);
}

void ClearText(ZepBatteryTest* pMe) {
  // The capacity is kept for the next text. With the first byte zero the length is 0 again, so the
  // next item starts without a separator.
  if (pMe->pszText) MEMSET(pMe->pszText, 0, pMe->dwTextSize);
}

void ShowText(ZepBatteryTest* pMe) {
  ZepExt_ShowText(&pMe->base, pMe->pszText ? pMe->pszText : "");
}

// An index of -1 counts as no entry running. Both change handlers ask this, so a change outside an
// entry is neither shown nor counted.
boolean TestRunning(ZepBatteryTest* pMe) { return pMe->base.nCurrentTest != -1; }

// One battery read: on failure the same text goes to the debug output, the log and the screen.
boolean ReadItem(ZepBatteryTest* pMe, uint32_t nItem, const char* pszOperation,
                 uint32_t* pdwValue) {
  *pdwValue = 0;
  // The value was zeroed before the call, so a failed read leaves the caller with 0 unless the
  // call itself stored something.
  int r = IBATTERY_GetBatteryItem(pMe->pIBattery, nItem, pdwValue);
  if (r == SUCCESS) return TRUE;
  char szLine[128];
  SNPRINTF(szLine, sizeof szLine, "%s Failed (nErr=%d)", pszOperation, r);
  DebugTagged(szLine);
  IZEPLOG_Printf(pMe->base.pILog, "%s", szLine);
  ZepBattery_AppendText(pMe, "%s", szLine);
  return FALSE;
}

// The four reads are independent: a failed one puts its error text where the value would have
// stood, and the next read still takes place. No verdict is written here.
void BatteryCurrentInfo(ZepExtObject* pObj) {
  ZepBatteryTest* pMe = Me(pObj);
  ClearText(pMe);
  IZEPLOG_Start(pObj->pILog, nullptr, 1, "BatteryCurrentInfo");
  uint32_t dwValue = 0;
  if (ReadItem(pMe, KIV_BATTERY_ITEM_STATUS, "IBATTERY_GetBatteryStatus", &dwValue)) {
    ZepBattery_AppendText(pMe, "Current Battery Status = %d", int(dwValue));
  }
  // The level item packs two numbers: the level in the low 16 bits and its scale in the high 16.
  // 0x00640050 is shown as 80/100.
  if (ReadItem(pMe, KIV_BATTERY_ITEM_LEVEL, "IBATTERY_GetBatteryLevel", &dwValue)) {
    ZepBattery_AppendText(pMe, "Current Battery Level = %d/%d", int(dwValue & 0xFFFF),
                          int(dwValue >> 16));
  }
  if (ReadItem(pMe, KIV_BATTERY_ITEM_CHARGERSTATUS, "IBATTERY_GetBatteryChargerStatus", &dwValue)) {
    ZepBattery_AppendText(pMe, "Current Battery Charger Status = %d", int(dwValue));
  }
  if (ReadItem(pMe, KIV_BATTERY_ITEM_EXTPWR, "IBATTERY_IsExternalPowerPresent", &dwValue)) {
    ZepBattery_AppendText(pMe, "%s",
                          dwValue ? "External Power Present" : "External Power Not Present");
  }
  ShowText(pMe);
}

void ZepBattery_ReportCounts(ZepBatteryTest* pMe) {
  // Only the totals are compared, not the kinds or values of the changes. 2 and 2 agree, 0 and 0
  // mean a quiet battery, 1 notification against 2 events gives "notification missing", and 2
  // against 1 falls to the last branch.
  uint32_t n = pMe->nNotifications;
  uint32_t m = pMe->nModelEvents;
  if (n && n == m) {
    ZepBattery_AppendText(pMe, "%d notifications and events received", int(n));
  } else if (!n && !m) {
    ZepBattery_AppendText(pMe, "No status change detected in %d second(s)", int(kListenSecs));
  } else if (n < m) {
    ZepBattery_AppendText(pMe, "notification missing");
  } else {
    ZepBattery_AppendText(pMe, "model event missing");
  }
  ShowText(pMe);
  // The listening entry returned long ago, so this call is what lets the run go on. It comes after
  // the result is on the screen.
  IZEPEXT_ResumeTest(&pMe->base);
}

void ZepBattery_OnListenTimer(void* pData) {
  ZepBattery_ReportCounts(static_cast<ZepBatteryTest*>(pData));
}

// Returns at once; the listening itself happens in the two handlers while the timer runs. The
// counters are zeroed first because changes during the earlier entry also raise them.
void BatteryStatusNotification(ZepExtObject* pObj) {
  ZepBatteryTest* pMe = Me(pObj);
  pMe->nModelEvents = 0;
  pMe->nNotifications = 0;
  ClearText(pMe);
  IZEPLOG_Start(pObj->pILog, nullptr, 1, "BatteryStatusNotification");
  ZepBattery_AppendText(pMe, "Listening for %d second(s) for change in battery status",
                        int(kListenSecs));
  // The timer takes milliseconds, so 60 seconds become 60000. The object itself is the callback's
  // data and, with the function, the key for cancelling it.
  ISHELL_SetTimer(pObj->pIShell, kListenSecs * 1000, ZepBattery_OnListenTimer, pMe);
  ShowText(pMe);
  // Clearing after the prompt is shown makes the first change start a new text instead of being
  // appended to the prompt.
  ClearText(pMe);
}

// TRUE means the notification is consumed, which also holds for a battery notification that comes
// while no entry runs. FALSE leaves the event to the frame.
boolean ZepBattery_HandleEvent(ZepExtObject* pObj, KivEvent evt, uint16_t, KivEventParam dwp) {
  ZepBatteryTest* pMe = Me(pObj);
  if (evt != EVT_NOTIFY) return FALSE;
  const KivNotify* pNotify = reinterpret_cast<const KivNotify*>(dwp);
  // Only the battery notifier's notifications are this module's; the rest go on to the frame.
  if (!pNotify || pNotify->cls != KIVCLSID_BATTERYNOTIFIER) return FALSE;
  if (!TestRunning(pMe)) return TRUE;
  // The pointer field carries the value itself and is never dereferenced.
  uint32_t dwValue = uint32_t(reinterpret_cast<uintptr_t>(pNotify->pData));
  switch (pNotify->dwMask) {
    case NMASK_BATTERY_STATUS_CHANGE:
      ZepBattery_AppendText(pMe, "%d status change notification received", int(dwValue));
      break;
    case NMASK_BATTERY_LEVEL_CHANGE:
      ZepBattery_AppendText(pMe, "%d/%d level change notification received", int(dwValue & 0xFFFF),
                            int(dwValue >> 16));
      break;
    case NMASK_BATTERY_CHARGERSTATUS_CHANGE:
      ZepBattery_AppendText(pMe, "%d charger status change notification received", int(dwValue));
      break;
    case NMASK_BATTERY_EXTPWR_CHANGE:
      ZepBattery_AppendText(pMe, "%s",
                            dwValue == 1 ? "External power present notification received"
                                         : "External power not present notification received");
      break;
    default:
      return TRUE;  // other masks, combinations too, are neither shown nor counted
  }
  // Reached only by the four single masks above, so the count matches the texts appended for
  // notifications.
  pMe->nNotifications++;
  ShowText(pMe);
  return TRUE;
}

// The model's counterpart of ZepBattery_HandleEvent. The four kinds here must stay the same as the
// four masks there, or the totals would differ without a lost change.
void ZepBattery_OnModelEvent(void* pData, ModelEvent* pEvent) {
  ZepBatteryTest* pMe = static_cast<ZepBatteryTest*>(pData);
  if (!pMe || !pEvent || !TestRunning(pMe)) return;
  uint32_t dwValue = uint32_t(pEvent->dwParam);
  switch (pEvent->evCode) {
    case EVT_MDL_BATTERY_STATUS_CHANGE:
      ZepBattery_AppendText(pMe, "%d status change model event received", int(dwValue));
      break;
    case EVT_MDL_BATTERY_LEVEL_CHANGE:
      ZepBattery_AppendText(pMe, "%d/%d level change model event received", int(dwValue & 0xFFFF),
                            int(dwValue >> 16));
      break;
    case EVT_MDL_BATTERY_CHARGERSTATUS_CHANGE:
      ZepBattery_AppendText(pMe, "%d charger status change model event received", int(dwValue));
      break;
    case EVT_MDL_BATTERY_EXTPWR_CHANGE:
      ZepBattery_AppendText(pMe, "%s",
                            dwValue == 1 ? "External power present model event received"
                                         : "External power not present model event received");
      break;
    default:
      return;
  }
  pMe->nModelEvents++;
  ShowText(pMe);
}

// Failing to get the buffer only leaves the version out of the log; the module still starts.
void WriteModVersion(ZepBatteryTest* pMe) {
  auto* wide = static_cast<KivWChar*>(MALLOC(kTitleSize));
  if (!wide) return;
  ISHELL_LoadResString(pMe->base.pIShell, kManifest, 8, wide, kTitleSize);
  char narrow[kNarrowTitleSize];
  WSTRTOSTR(wide, narrow, sizeof narrow);
  IZEPLOG_WriteModVersion(pMe->base.pILog, narrow);
  FREE(wide);
}

void FillEntry(ZepTestEntry* e, const char* pszName, PFNZEPTEST pfn, int32_t nType) {
  STRLCPY(e->szName, pszName, sizeof e->szName);
  e->pfnRun = pfn;
  e->pfnResume = nullptr;
  e->nType = nType;
  e->nRepeat = 1;
  e->dwModule = 0;
}

// Returning null makes the start fail, so the list, the entries and the battery must exist before
// anything is returned, and each failure frees what was allocated before it.
ZepTestList* ZepBattery_Start(ZepExtObject* pObj, char* pszTitle) {
  ZepBatteryTest* pMe = Me(pObj);
  WriteModVersion(pMe);
  auto* pList = static_cast<ZepTestList*>(MALLOC(sizeof(ZepTestList)));
  if (!pList) {
    DebugTagged("Cannot malloc node list");
    return nullptr;
  }
  auto* pEntries = static_cast<ZepTestEntry*>(MALLOC(2 * sizeof(ZepTestEntry)));
  if (!pEntries) {
    FREE(pList);
    DebugTagged("Cannot malloc test nodes");
    return nullptr;
  }
  int r = ISHELL_CreateInstance(pObj->pIShell, KIVCLSID_BATTERY, &pMe->pIBattery);
  if (r != SUCCESS || !pMe->pIBattery) {
    // Keeps ZepBattery_Free from releasing a battery that was not created.
    pMe->pIBattery = nullptr;
    char szLine[64];
    SNPRINTF(szLine, sizeof szLine, "Create IBattery (nErr=%d) failed", r);
    DebugTagged(szLine);
    FREE(pEntries);
    FREE(pList);
    return nullptr;
  }
  IModel* pIModel = nullptr;
  // A battery without a model does not stop the start. The entries still run, but then no model
  // events are counted.
  if (IBATTERY_QueryInterface(pMe->pIBattery, KIVIID_MODEL, &pIModel) == SUCCESS && pIModel) {
    LISTENER_Init(&pMe->listener, ZepBattery_OnModelEvent, pMe);
    IMODEL_AddListener(pIModel, &pMe->listener);
    // The reference was needed only to add the listener, which stays registered until
    // LISTENER_Cancel.
    IMODEL_Release(pIModel);
  }
  STRLCPY(pszTitle, kTitle, ZEP_MODULE_NAME_SIZE);
  FillEntry(&pEntries[0], "BatteryCurrentInfo", BatteryCurrentInfo, ZEP_TEST_VERDICT);
  FillEntry(&pEntries[1], "BatteryStatusNotification", BatteryStatusNotification, ZEP_TEST_PROMPT);
  pList->nCount = 2;
  pList->pEntries = pEntries;
  pMe->pList = pList;
  return pList;
}

void ZepBattery_Free(ZepExtObject* pObj) {
  ZepBatteryTest* pMe = Me(pObj);
  // Must come before the object goes away: a timer firing later would report counts into freed
  // memory.
  ISHELL_CancelTimer(pObj->pIShell, ZepBattery_OnListenTimer, pMe);
  // The model may outlive the battery object: the listener goes before the battery does.
  LISTENER_Cancel(&pMe->listener);
  FREEIF(pMe->pszText);
  pMe->dwTextSize = 0;
  if (pMe->pIBattery) {
    IBATTERY_Release(pMe->pIBattery);
    pMe->pIBattery = nullptr;
  }
  pMe->pList = nullptr;  // the framework frees the list
}

}  // namespace

extern "C" {

// The output is nulled first, so a wrong class leaves the caller with null and EFAILED.
int ZepBattery_CreateInstance(KivClsId cls, IShell* pIShell, IModule* pIModule, void** ppObj) {
  if (ppObj) *ppObj = nullptr;
  if (cls == kExtClass && ZepExt_NewEx(int(sizeof(ZepBatteryTest)), cls, pIShell, pIModule,
                                       reinterpret_cast<ZepExtObject**>(ppObj), ZepBattery_Start,
                                       ZepBattery_Free, ZepBattery_HandleEvent)) {
    return SUCCESS;
  }
  return EFAILED;
}

const char* ZepApp_GetModuleName(void) { return "Battery"; }
KivClsId ZepApp_GetExtClassId(void) { return kExtClass; }
KivClsId ZepApp_GetAppClassId(void) { return kAppClass; }
KivClsId ZepApp_GetUserAppClassId(void) { return 0; }
PFNKIVCREATEINSTANCE ZepApp_GetCreateInstance(void) { return ZepBattery_CreateInstance; }

}  // extern "C"
