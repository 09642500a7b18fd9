// The PIM call-history privilege test: the test object, which holds the call history's write
// privilege, adds a record of its own, hands a second record to a helper applet without that
// privilege through two clipboard items and asks it to try the write; the helper answers whether
// the store refused it. At the end the test removes the record it added.
#include "KivClipboard.h"
#include "KivFile.h"
#include "KivHelper.h"
#include "KivPim.h"
#include "KivShell.h"
#include "ZepExt.h"
#include "ZepLog.h"

namespace {

// Start acquires the call history services and hands the framework a list with one asynchronous
// case, NoWritePrivilege. That case prepares the records and the clipboard, posts the request to
// the helper and returns without a verdict. The verdict comes later, from
// ZepPIMcallhistoryint_HandleEvent when the helper answers or from OnHelperWatchdog after 10
// seconds of silence; the two share bWaiting, and whichever runs first clears it so that the other
// does nothing. The id of the added record outlives the case in the object, because the free
// function needs it to remove that record before it releases the store.
constexpr KivClsId kExtClass = 0x0108CA7D;
constexpr KivClsId kAppClass = 0x0108D902;
constexpr KivClsId kUserAppClass = 0x0108D903;
constexpr KivClsId kHelperClass = 0x0108D48B;
constexpr KivClsId kFileMgrClass = 0x01001003;
constexpr KivEvent kEvtTryWrite = 0x70C9;
constexpr KivEvent kEvtHelperAnswer = 0x70CB;
constexpr const char* kManifest = "zeppimcallhistoryint.mif";
constexpr const char* kTitle = "PIMCallHistoryint";
constexpr const char* kOwnRecordFile = "fs:/~/NoWritePriv1.chr";
constexpr const char* kHelperRecordFile = "fs:/~/NoWritePriv2.chr";
constexpr int kTitleSize = 256;
constexpr int kNarrowTitleSize = 128;
constexpr int kVerdictSuccess = 1;
constexpr int kVerdictFailed = 2;
// How long the test waits for the helper's answer before it fails the case.
constexpr int32_t kHelperWatchdogMs = 10000;

// "NoPrivInstanceData": what the helper needs to try its write and to answer.
struct NoPrivInstanceData {
  uint32_t dwStoreClass;   // the call history's class
  uint32_t dwAnswerClass;  // the frame applet the helper answers
  uint32_t dwRecordId;     // the record the test added
  uint32_t dwUnused;
  uint32_t dwRecordSize;  // size of "CallHistoryRecord", its zero included
};
// The struct crosses to another applet as raw bytes, so its field order and size are a contract
// with the helper: five 4-byte fields, 5 * 4 = 20, with no padding.
static_assert(sizeof(NoPrivInstanceData) == 20, "the item is 20 bytes");

struct ZepPIMcallhistoryintTest {
  // Must stay the first field: Me() casts the framework's object pointer straight to this struct,
  // and the framework allocates the whole of it by the size given in CreateInstance.
  ZepExtObject base;
  ZepTestList* pList;
  pim_IRecordStore* pICallHistory;
  pim_ICallHistoryUtil* pIUtil;
  // Created by the case when it first needs it, not by Start, so it can still be null when the
  // object is freed.
  IClipboard* pIClipboard;
  int32_t nDetail;
  // The record this test added (only it is removed at the end), and whether one was added.
  uint32_t dwOwnRecordId;
  // Guards dwOwnRecordId: while this is FALSE the id means nothing and the clean-up removes no
  // record.
  boolean bOwnRecord;
  // TRUE from the request to the helper until its first answer or the watchdog.
  boolean bWaiting;
};

ZepPIMcallhistoryintTest* Me(ZepExtObject* pObj) {
  return reinterpret_cast<ZepPIMcallhistoryintTest*>(pObj);
}

// The common failure exit of the case. The case is asynchronous, so the log entry alone does not
// move the run on; the resume call must follow it.
void ZepPIMcallhistoryint_Fail(ZepPIMcallhistoryintTest* pMe, int32_t nDetail, const char* psz) {
  IZEPLOG_EndTest(pMe->base.pILog, kVerdictFailed, nDetail, psz);
  IZEPEXT_ResumeTest(&pMe->base);
}

// Reads a whole file into a fresh buffer as zero-terminated text. On SUCCESS the caller owns
// *ppBuf and must free it; on every failure *ppBuf stays null, so a caller may hand it to FREEIF
// without checking.
int ZepPIMcallhistoryint_ReadFile(ZepPIMcallhistoryintTest* pMe, const char* pszPath,
                                  char** ppBuf) {
  IZEPLOG* pLog = pMe->base.pILog;
  IFileMgr* pIFileMgr = nullptr;
  IFile* pIFile = nullptr;
  int nResult = SUCCESS;
  *ppBuf = nullptr;
  int r = ISHELL_CreateInstance(pMe->base.pIShell, kFileMgrClass, &pIFileMgr);
  // A SUCCESS code with a null object also counts as a failure and is turned into EFAILED, so the
  // caller never takes it for a good read.
  if (r != SUCCESS || !pIFileMgr) {
    IZEPLOG_Printf(pLog, "Could not instantiate IFileMgr, errorcode - %d", r);
    return r != SUCCESS ? r : EFAILED;
  }
  // The loop body runs once; each break leads to the shared release of the file and the file
  // manager below.
  do {
    pIFile = IFILEMGR_OpenFile(pIFileMgr, pszPath, _OFM_READ);
    if (!pIFile) {
      IZEPLOG_Printf(pLog, "IFILEMGR_OpenFile failed for %s, errorcode - %d", pszPath, 0);
      nResult = EFAILED;
      break;
    }
    KivFileInfo info;
    MEMSET(&info, 0, sizeof info);
    r = IFILE_GetInfo(pIFile, &info);
    if (r != SUCCESS) {
      IZEPLOG_Printf(pLog, "IFILE_GetInfo failed, errorcode -%d", r);
      nResult = r;
      break;
    }
    uint32_t dwSize = info.dwSize;
    // One byte more than the file holds: a 40-byte record gets 41 bytes, and an empty file still
    // gives a valid empty string.
    char* pBuf = static_cast<char*>(MALLOC(dwSize + 1));  // zero-filled: the text ends with 0
    if (!pBuf) {
      IZEPLOG_Log(pLog, "Couldn't allocate memory for record string");
      nResult = ENOMEMORY;
      break;
    }
    int32_t nRead = IFILE_Read(pIFile, pBuf, dwSize);
    // A short read is a failure too, since a cut-off record must not reach the store. The sign is
    // tested before the cast because -1 would become 4294967295 as unsigned.
    if (nRead < 0 || uint32_t(nRead) != dwSize) {
      IZEPLOG_Printf(pLog, "IFILE_Read() read only %d bytes, expected %d bytes", int(nRead),
                     int(dwSize));
      FREE(pBuf);
      nResult = EFAILED;
      break;
    }
    *ppBuf = pBuf;
  } while (0);
  if (pIFile) IFILE_Release(pIFile);
  IFILEMGR_Release(pIFileMgr);
  return nResult;
}

void OnHelperWatchdog(void* pData) {
  ZepPIMcallhistoryintTest* pMe = static_cast<ZepPIMcallhistoryintTest*>(pData);
  // The timer can fire with nothing left to wait for: if the helper answers before the post
  // returns, its cancel comes before the timer is even set. The flag makes that late call
  // harmless.
  if (!pMe->bWaiting) return;
  pMe->bWaiting = FALSE;
  IZEPLOG_Log(pMe->base.pILog, "No answer from the helper applet");
  ZepPIMcallhistoryint_Fail(pMe, pMe->nDetail, "");
}

// Runs the case up to the request. Leaving the block by break fails the case at the bottom; only
// the full path returns from inside the block, with the case still open.
void NoWritePrivilege(ZepExtObject* pObj) {
  ZepPIMcallhistoryintTest* pMe = Me(pObj);
  IZEPLOG* pLog = pObj->pILog;
  char* pszText = nullptr;
  IZEPLOG_Start(pLog, nullptr, 1,
                "Privilege check test - App without write privileges cannot modify call log");
  do {
    if (ZepPIMcallhistoryint_ReadFile(pMe, kOwnRecordFile, &pszText) != SUCCESS) {
      IZEPLOG_Log(pLog, "Error while reading data from file");
      break;
    }
    uint32_t dwId = 0;
    // The length passed counts the closing zero, so a 40-character text is added with size 41.
    int r =
        pim_IRecordStore_AddRecord(pMe->pICallHistory, pszText, int(STRLEN(pszText)) + 1, &dwId);
    if (r != SUCCESS) {
      IZEPLOG_Printf(pLog, "pim_IRecordStore_AddRecord() failed, returned %d", r);
      break;
    }
    // Noted at once, before any later step can fail, so that the record is removed at the end even
    // when the case breaks off further down.
    pMe->dwOwnRecordId = dwId;
    pMe->bOwnRecord = TRUE;
    FREE(pszText);
    // The pointer is reused for the second file; nulling it keeps the FREEIF at the exit from
    // freeing the first text twice.
    pszText = nullptr;
    if (ZepPIMcallhistoryint_ReadFile(pMe, kHelperRecordFile, &pszText) != SUCCESS) {
      IZEPLOG_Log(pLog, "Error while reading data from file");
      break;
    }
    // An existing clipboard object is reused. It stays with the test object, and the free function
    // releases it.
    if (!pMe->pIClipboard) {
      r = ISHELL_CreateInstance(pObj->pIShell, KIVCLSID_CLIPBOARD, &pMe->pIClipboard);
      if (r != SUCCESS || !pMe->pIClipboard) {
        pMe->pIClipboard = nullptr;
        IZEPLOG_Printf(pLog, "Clipboard not instantiated, error code: %d", r);
        break;
      }
    }
    int nTextSize = int(STRLEN(pszText)) + 1;
    NoPrivInstanceData inst;
    // Clears the field that is not set below as well, so no leftover stack bytes go to the
    // clipboard.
    MEMSET(&inst, 0, sizeof inst);
    inst.dwStoreClass = pim_KIVCLSID_CallHistory;
    inst.dwAnswerClass = ZepExt_GetAppClassId(pObj);
    inst.dwRecordId = dwId;
    inst.dwRecordSize = uint32_t(nTextSize);
    // Both clipboard items must be in place before the event is posted, because the helper may act
    // on the event at once.
    r = ICLIPBOARD_SetData(pMe->pIClipboard, "NoPrivInstanceData", &inst, int(sizeof inst));
    if (r != SUCCESS) {
      IZEPLOG_Printf(pLog, "ICLIPBOARD_SetData() failed, error code: %d", r);
      break;
    }
    r = ICLIPBOARD_SetData(pMe->pIClipboard, "CallHistoryRecord", pszText, nTextSize);
    if (r != SUCCESS) {
      IZEPLOG_Printf(pLog, "ICLIPBOARD_SetData() failed, error code: %d", r);
      break;
    }
    // Waiting before the post: a helper may answer before the post returns.
    pMe->bWaiting = TRUE;
    if (!ISHELL_PostEventEx(pObj->pIShell, KIV_EVTFLG_QUEUE, kHelperClass, kEvtTryWrite, 0, 0)) {
      // Nobody will answer now. The flag is taken back so that a stray answer event cannot end the
      // case a second time.
      pMe->bWaiting = FALSE;
      IZEPLOG_Printf(pLog, "ISHELL_PostEventEx() failed, error code: %d", 0);
      break;
    }
    r = ISHELL_SetTimer(pObj->pIShell, kHelperWatchdogMs, OnHelperWatchdog, pMe);
    if (r != SUCCESS) {
      // Without a watchdog a silent helper would hold the run for ever.
      pMe->bWaiting = FALSE;
      IZEPLOG_Printf(pLog, "ISHELL_SetTimer() failed, error code: %d", r);
      break;
    }
    FREE(pszText);
    return;  // the helper's answer (or the watchdog) ends the case
  } while (0);
  FREEIF(pszText);
  ZepPIMcallhistoryint_Fail(pMe, pMe->nDetail, "");
}

// Takes the helper's answer. A wParam of 0 means the write was refused, which is the pass; any
// other value fails the case. The return value is FALSE even for the event it acts on.
boolean ZepPIMcallhistoryint_HandleEvent(ZepExtObject* pObj, KivEvent evt, uint16_t wParam,
                                         KivEventParam) {
  ZepPIMcallhistoryintTest* pMe = Me(pObj);
  // One answer, only while the case waits for it: an early, a late or a second 0x70CB changes
  // nothing.
  if (evt != kEvtHelperAnswer || !pMe->bWaiting) return FALSE;
  // Cleared before the case is ended, so a second answer finds nothing waiting.
  pMe->bWaiting = FALSE;
  ISHELL_CancelTimer(pObj->pIShell, OnHelperWatchdog, pMe);
  if (wParam == 0) {
    IZEPLOG_LogStatus(pObj->pILog, kVerdictSuccess,
                      "Privilege check for write operations enforced");
    IZEPEXT_ResumeTest(pObj);
  } else {
    ZepPIMcallhistoryint_Fail(pMe, pMe->nDetail, "");
  }
  return FALSE;
}

// Removes the record this test added. The rest of the call history is the user's and stays.
int ZepPIMcallhistoryint_ClearCallLog(ZepPIMcallhistoryintTest* pMe) {
  IZEPLOG* pLog = pMe->base.pILog;
  int nCount = 0;
  // First of two searches: with no array given it only yields the count, which sizes the array for
  // the second search.
  int r = pim_IRecordStore_Search(pMe->pICallHistory, "", 1, nullptr, 0, &nCount);
  if (r != SUCCESS) {
    IZEPLOG_Printf(pLog, "pim_IRecordStore_Search() failed, errorcode - %d", r);
    return r;
  }
  if (nCount <= 0) {
    IZEPLOG_Log(pLog, "Call Log is already empty");
    return SUCCESS;
  }
  auto* pIds = static_cast<uint32_t*>(MALLOC(uint32_t(nCount) * sizeof(uint32_t)));
  if (!pIds) {
    IZEPLOG_Log(pLog, "Could not allocate memory to hold list of record IDs given by Search()");
    return EFAILED;
  }
  int nMax = nCount;
  r = pim_IRecordStore_Search(pMe->pICallHistory, "", 1, pIds, nMax, &nCount);
  if (r != SUCCESS) {
    IZEPLOG_Printf(pLog, "pim_IRecordStore_Search() failed, errorcode - %d", r);
    FREE(pIds);
    return r;
  }
  if (nCount > nMax) nCount = nMax;  // records added meanwhile are not in the array
  boolean bAnyFailed = FALSE;
  for (int i = 0; i < nCount; ++i) {
    // Walks over the user's records. With ids 4, 7, 9 and own id 7, only 7 is removed; if nothing
    // was added, every id is skipped.
    if (!pMe->bOwnRecord || pIds[i] != pMe->dwOwnRecordId) continue;
    int rr = pim_IRecordStore_RemoveRecord(pMe->pICallHistory, pIds[i]);
    if (rr != SUCCESS) {
      IZEPLOG_Printf(pLog,
                     "pim_IRecordStore_RemoveRecord() failed for record ID %d, errorcode - %d",
                     int(pIds[i]), rr);
      bAnyFailed = TRUE;
    } else {
      // The record is gone, so the remaining ids are skipped and a further clean-up would not look
      // for it again.
      pMe->bOwnRecord = FALSE;
    }
  }
  if (bAnyFailed) IZEPLOG_Log(pLog, "Not all the call log entries were deleted");
  FREE(pIds);
  // A failed removal is logged but still returns SUCCESS; only a failed search or allocation gives
  // the caller an error.
  return SUCCESS;
}

void WriteModVersion(ZepPIMcallhistoryintTest* pMe) {
  // kTitleSize is a size in bytes, both for this allocation and for the load below, not a number
  // of wide characters.
  auto* wide = static_cast<KivWChar*>(MALLOC(kTitleSize));
  if (!wide) return;
  ISHELL_LoadResString(pMe->base.pIShell, kManifest, 8, wide, kTitleSize);
  char narrow[kNarrowTitleSize];
  WSTRTOSTR(wide, narrow, sizeof narrow);
  IZEPLOG_WriteModVersion(pMe->base.pILog, narrow);
  FREE(wide);
}

void DebugTagged(const char* psz) {
  DBGPRINTF("ZEPPIMCALLHISTORYINT");
  DBGPRINTF("%s", psz);
}

// Returns the case list, or null when a service or memory is missing. The framework calls it
// through the pointer given to ZepExt_NewEx.
ZepTestList* ZepPIMcallhistoryint_Start(ZepExtObject* pObj, char* pszTitle) {
  if (!pObj) return nullptr;
  ZepPIMcallhistoryintTest* pMe = Me(pObj);
  IZEPLOG* pLog = pObj->pILog;
  WriteModVersion(pMe);
  int r = ISHELL_CreateInstance(pObj->pIShell, pim_KIVCLSID_CallHistory, &pMe->pICallHistory);
  if (r != SUCCESS || !pMe->pICallHistory) {
    pMe->pICallHistory = nullptr;
    IZEPLOG_Printf(pLog, "Could not instantiate pim_KIVCLSID_CallHistory. Err was %d", r);
    return nullptr;
  }
  r = ISHELL_CreateInstance(pObj->pIShell, pim_KIVCLSID_CallHistoryUtil, &pMe->pIUtil);
  if (r != SUCCESS || !pMe->pIUtil) {
    pMe->pIUtil = nullptr;
    IZEPLOG_Printf(pLog, "Could not instantiate pim_KIVCLSID_CallHistoryUtil. Err was %d", r);
    // Released and nulled together, because the free function releases whatever pointer is not
    // null.
    pim_IRecordStore_Release(pMe->pICallHistory);
    pMe->pICallHistory = nullptr;
    return nullptr;
  }
  auto* pList = static_cast<ZepTestList*>(MALLOC(sizeof(ZepTestList)));
  if (!pList) {
    DebugTagged("Cannot create test node list");
    pim_ICallHistoryUtil_Release(pMe->pIUtil);
    pMe->pIUtil = nullptr;
    pim_IRecordStore_Release(pMe->pICallHistory);
    pMe->pICallHistory = nullptr;
    return nullptr;
  }
  auto* pEntry = static_cast<ZepTestEntry*>(MALLOC(sizeof(ZepTestEntry)));
  if (!pEntry) {
    DebugTagged("Cannot create test node");
    FREE(pList);
    return nullptr;  // the free function releases the two objects
  }
  STRLCPY(pszTitle, kTitle, ZEP_MODULE_NAME_SIZE);
  STRLCPY(pEntry->szName, "NoWritePrivilege", sizeof pEntry->szName);
  pEntry->pfnRun = NoWritePrivilege;
  pEntry->pfnResume = nullptr;
  // Asynchronous: the return of NoWritePrivilege does not end the case, IZEPEXT_ResumeTest does.
  pEntry->nType = ZEP_TEST_ASYNC;
  pEntry->nRepeat = 1;
  pEntry->dwModule = 0;
  pList->nCount = 1;
  pList->pEntries = pEntry;
  pMe->pList = pList;
  return pList;
}

// The order matters: the timer is cancelled first because its callback uses this object, and the
// record is removed while the store is still held. Each pointer may be null after a failed start.
void ZepPIMcallhistoryint_Free(ZepExtObject* pObj) {
  ZepPIMcallhistoryintTest* pMe = Me(pObj);
  ISHELL_CancelTimer(pObj->pIShell, OnHelperWatchdog, pMe);
  pMe->bWaiting = FALSE;
  IZEPLOG_Log(pObj->pILog, "End of tests, cleaning up");
  if (pMe->pICallHistory && ZepPIMcallhistoryint_ClearCallLog(pMe) != SUCCESS) {
    IZEPLOG_Log(pObj->pILog, "Couldnt clear the call log");
  }
  if (pMe->pIUtil) pim_ICallHistoryUtil_Release(pMe->pIUtil);
  if (pMe->pICallHistory) pim_IRecordStore_Release(pMe->pICallHistory);
  if (pMe->pIClipboard) ICLIPBOARD_Release(pMe->pIClipboard);
  pMe->pIUtil = nullptr;
  pMe->pICallHistory = nullptr;
  pMe->pIClipboard = nullptr;
  pMe->pList = nullptr;  // the framework frees the list
}

}  // namespace

extern "C" {

int ZepPIMcallhistoryint_CreateInstance(KivClsId cls, IShell* pIShell, IModule* pIModule,
                                        void** ppObj) {
  if (ppObj) *ppObj = nullptr;
  if (cls == kExtClass &&
      ZepExt_NewEx(int(sizeof(ZepPIMcallhistoryintTest)), cls, pIShell, pIModule,
                   reinterpret_cast<ZepExtObject**>(ppObj), ZepPIMcallhistoryint_Start,
                   ZepPIMcallhistoryint_Free, ZepPIMcallhistoryint_HandleEvent)) {
    return SUCCESS;
  }
  return EFAILED;
}

// The same text as kTitle, which Start copies into the module title; change both together.
const char* ZepApp_GetModuleName(void) { return "PIMCallHistoryint"; }
KivClsId ZepApp_GetExtClassId(void) { return kExtClass; }
KivClsId ZepApp_GetAppClassId(void) { return kAppClass; }
KivClsId ZepApp_GetUserAppClassId(void) { return kUserAppClass; }
PFNKIVCREATEINSTANCE ZepApp_GetCreateInstance(void) { return ZepPIMcallhistoryint_CreateInstance; }

}  // extern "C"
