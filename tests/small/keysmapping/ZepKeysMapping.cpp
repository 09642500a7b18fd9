// The key-mapping test module: one entry that reads the device pack's map.csv (its location is a
// string of the pack's resource file, read through the suite's resource extension) and checks
// every key code and modifier combination of it against the platform's key-mapping service.
#include "KivFile.h"
#include "KivHelper.h"
#include "KivKeysMapping.h"
#include "KivShell.h"
#include "KivSource.h"
#include "ZepExt.h"
#include "ZepLog.h"
#include "ZepResourceExt.h"

namespace {

// Compares the key map file of the device pack with what the platform's mapping service answers.
// ZepKeysMapping_Start obtains the resource extension and offers one automatic entry. That entry
// finds the file's location through the extension, opens the file, wraps it as a source and then
// as a line reader, and looks up one combination per line. Setup failures end the entry at once,
// while a wrong or unknown mapping is logged and the reading goes on, so one run lists the
// differences it meets.
constexpr KivClsId kExtClass = 0x0105AE48;
constexpr KivClsId kAppClass = 0x01077844;
constexpr KivClsId kFileMgrClass = 0x01001003;
constexpr const char* kManifest = "zepkeysmapping.mif";
constexpr const char* kTitle = "KeysMapping";
constexpr const char* kPackResources = "fs:/~0x01010001/testdata2.rzx";
constexpr uint16_t kMapFileLocationId = 766;  // IDS_DD_EXTENDED_KEYPAD_MAP_FILE_LOCATION
constexpr const char* kFsPrefix = "fs:/";
constexpr int kLineSize = 100;
constexpr int kTitleSize = 256;
constexpr int kNarrowTitleSize = 128;
constexpr int kVerdictFailed = 2;
constexpr int kVerdictPostProcess = 6;
constexpr int kDetail = 1;

// The base must stay the first member, because Me turns the framework's pointer into this type by
// a cast.
struct KeysMappingTestObject {
  ZepExtObject base;
  ZepTestList* pList;
  IZepResourceExt* pIResExt;
  uint8_t reservedTail[4];  // the rest of the 204 bytes the object is asked for
};
#if UINTPTR_MAX == 0xFFFFFFFFu
// Checked only where pointers have 32 bits. With wider pointers the struct may exceed 204 bytes,
// and kObjectSize below then takes the larger size.
static_assert(sizeof(KeysMappingTestObject) == 204, "the test object is the 204 bytes it asks for");
#endif

// The framework zero-fills what the module asks for: never less than the object.
constexpr int kObjectSize =
    sizeof(KeysMappingTestObject) < 204 ? 204 : int(sizeof(KeysMappingTestObject));

KeysMappingTestObject* Me(ZepExtObject* pObj) {
  return reinterpret_cast<KeysMappingTestObject*>(pObj);
}

// A field of map.csv: a decimal number up to its first non-digit.
uint32_t ReadDecimal(const char* psz) {
  // Null, empty text or a leading non-digit gives 0; "12x" gives 12. The arithmetic is unsigned,
  // so a number too large wraps around modulo 2^32.
  uint32_t v = 0;
  for (; psz && *psz >= '0' && *psz <= '9'; ++psz) v = v * 10u + uint32_t(*psz - '0');
  return v;
}

// Cuts the line at its next ',' and answers what follows it ("" when there is none).
char* CutField(char* psz) {
  // Works in place on the reader's line. "57,2,64" is cut to "57" and the answer is "2,64"; a
  // second call on that leaves "2" and answers "64". Without a comma the answer is the line's own
  // terminator, so a missing field can be passed on and reads as 0.
  char* pComma = STRCHR(psz, ',');
  if (!pComma) return psz + STRLEN(psz);
  *pComma = '\0';
  return pComma + 1;
}

// Runs the whole check in one call. A step that fails sets the verdict and the text and breaks out
// of the single-pass loop, so that the test is ended and the objects are released in one place
// below.
void TestMappings(ZepExtObject* pObj) {
  KeysMappingTestObject* pMe = Me(pObj);
  IZEPLOG* pLog = pObj->pILog;
  IShell* pShell = pObj->pIShell;
  IKeysMapping* pIKeys = nullptr;
  IFileMgr* pIFileMgr = nullptr;
  IFile* pIFile = nullptr;
  ISourceUtil* pISourceUtil = nullptr;
  ISource* pISource = nullptr;
  IGetLine* pIGetLine = nullptr;
  char* pszPath = nullptr;
  // Stands unless a step changes it to failed. A device without the mapping service keeps this
  // verdict too, together with an explaining text.
  int nVerdict = kVerdictPostProcess;
  const char* pszText = nullptr;

  IZEPLOG_Start(pLog, nullptr, 1, "TestMappings");
  do {
    if (ISHELL_CreateInstance(pShell, KIVCLSID_KEYSMAPPING, &pIKeys) != SUCCESS || !pIKeys) {
      // Failed creations reset their pointer to null here and below, because the cleanup releases
      // whatever is not null.
      pIKeys = nullptr;
      pszText = "Could not create instance of IKeysMapping";
      // Support is recorded in the log as a property of the device. If that record cannot be
      // written, a log line says so and the verdict stays as it is.
      if (IZEPLOG_WriteBoolean(pLog, "DEVICE_KEYSMAPPING_SUPPORTED", FALSE) != SUCCESS) {
        IZEPLOG_LogLevel(pLog, 0, "Could not log DEVICE_KEYSMAPPING_SUPPORTED");
      }
      break;
    }
    if (IZEPLOG_WriteBoolean(pLog, "DEVICE_KEYSMAPPING_SUPPORTED", TRUE) != SUCCESS) {
      IZEPLOG_LogLevel(pLog, 0, "Could not log DEVICE_KEYSMAPPING_SUPPORTED");
    }
    char* pszLocation = nullptr;
    if (!pMe->pIResExt ||
        IZEPRESOURCEEXT_GetString(pMe->pIResExt, kMapFileLocationId, &pszLocation, 0,
                                  kPackResources) != SUCCESS ||
        !pszLocation) {
      nVerdict = kVerdictFailed;
      pszText = "Device pack does not have IDS_DD_EXTENDED_KEYPAD_MAP_FILE_LOCATION entry";
      break;
    }
    if (ISHELL_CreateInstance(pShell, kFileMgrClass, &pIFileMgr) != SUCCESS || !pIFileMgr) {
      pIFileMgr = nullptr;
      nVerdict = kVerdictFailed;
      pszText = "Could not create instance of KIVCLSID_FILEMGR";
      break;
    }
    // Sized for the case where the prefix must be added: "a/map.csv" takes 4 + 9 + 1 = 14 bytes. A
    // location that already has the prefix leaves 4 bytes unused.
    int nPathSize = STRLEN(kFsPrefix) + STRLEN(pszLocation) + 1;
    pszPath = static_cast<char*>(MALLOC(nPathSize));
    if (!pszPath) {
      nVerdict = kVerdictFailed;
      pszText = "Malloc failed";
      break;
    }
    if (STRBEGINS(kFsPrefix, pszLocation)) {
      STRLCPY(pszPath, pszLocation, nPathSize);
    } else {
      SNPRINTF(pszPath, nPathSize, "fs:/%s", pszLocation);
    }
    pIFile = IFILEMGR_OpenFile(pIFileMgr, pszPath, _OFM_READ);
    if (!pIFile) {
      nVerdict = kVerdictFailed;
      pszText = "Could not open map.csv";
      break;
    }
    if (ISHELL_CreateInstance(pShell, KIVCLSID_SOURCEUTIL, &pISourceUtil) != SUCCESS ||
        !pISourceUtil) {
      pISourceUtil = nullptr;
      nVerdict = kVerdictFailed;
      pszText = "Could not create instance of KIVCLSID_SOURCEUTIL";
      break;
    }
    // The line reader cannot read a file directly, so the file becomes a source first and the
    // reader is made from that source.
    if (ISOURCEUTIL_SourceFromAStream(pISourceUtil, pIFile, &pISource) != SUCCESS || !pISource) {
      pISource = nullptr;
      nVerdict = kVerdictFailed;
      pszText = "Failure in ISOURCEUTIL_SourceFromAStream";
      break;
    }
    if (ISOURCEUTIL_GetLineFromSource(pISourceUtil, pISource, kLineSize, &pIGetLine) != SUCCESS ||
        !pIGetLine) {
      pIGetLine = nullptr;
      nVerdict = kVerdictFailed;
      pszText = "Failure in ISOURCEUTIL_GetLineFromSource";
      break;
    }
    KivGetLine line = {nullptr, 0, FALSE};
    // Only a status with a line carries a text; every other status (the end, an error, a
    // source that would wait) ends the reading.
    int nStatus = IGETLINE_GetLine(pIGetLine, &line, KIV_GETLINE_ANY);
    // The first line must begin with "Count="; the number after it is not read. This line is
    // consumed here, so the loop starts with the first combination.
    if (nStatus <= 0 || !line.psz || !STRBEGINS("Count=", line.psz)) {
      nVerdict = kVerdictFailed;
      pszText = "Error: map.csv file is corrupt";
      break;
    }
    for (;;) {
      // Clears the pointer from the previous round, so the check after the read cannot take an old
      // line for a new one.
      line.psz = nullptr;
      nStatus = IGETLINE_GetLine(pIGetLine, &line, KIV_GETLINE_ANY);
      if (nStatus <= 0 || !line.psz) break;
      if (line.psz[0] == '\0') continue;  // a blank line holds no combination
      // The fields are the key code, the modifiers and the expected code, in this order.
      char* pszModifiers = CutField(line.psz);
      char* pszExpected = CutField(pszModifiers);
      // Key codes are 16 bits wide, so a larger number keeps only its low 16 bits: 65537 becomes
      // 1. The modifiers keep 32 bits.
      uint16_t wKey = uint16_t(ReadDecimal(line.psz));
      uint32_t dwModifiers = ReadDecimal(pszModifiers);
      uint16_t wExpected = uint16_t(ReadDecimal(pszExpected));
      uint16_t wMapped = 0;
      if (IKEYSMAPPING_GetMapping(pIKeys, wKey, dwModifiers, &wMapped) != SUCCESS) {
        IZEPLOG_Printf(pLog, "Mapping avk=%d modifiers=0x%x not found", int(wKey),
                       unsigned(dwModifiers));
        // The failed verdict sticks, as nothing sets it back. The text is that of the last failing
        // line, while the log has a line for each failure.
        nVerdict = kVerdictFailed;
        pszText = "Mapping in map.csv is not supported on device";
        continue;
      }
      if (wMapped != wExpected) {
        IZEPLOG_Printf(pLog, "Mapping mismatch for %d + 0x%x, Exp =%d Got =%d", int(wKey),
                       unsigned(dwModifiers), int(wExpected), int(wMapped));
        nVerdict = kVerdictFailed;
        pszText = "Mapping mismatch between map.csv and IKeysMapping";
      }
    }
  } while (0);

  // The text is either a literal or null, so it does not depend on the objects released
  // afterwards. Null goes out when no step failed and the service exists.
  IZEPLOG_EndTest(pLog, nVerdict, kDetail, pszText);
  FREEIF(pszPath);
  if (pIKeys) IKEYSMAPPING_Release(pIKeys);
  if (pIFileMgr) IFILEMGR_Release(pIFileMgr);
  if (pIFile) IFILE_Release(pIFile);
  if (pISourceUtil) ISOURCEUTIL_Release(pISourceUtil);
  if (pISource) ISOURCE_Release(pISource);
  if (pIGetLine) IGETLINE_Release(pIGetLine);
}

// The version is only informative: without a buffer nothing is logged and the start continues.
void WriteModVersion(KeysMappingTestObject* pMe) {
  auto* wide = static_cast<KivWChar*>(MALLOC(kTitleSize));
  if (!wide) return;
  ISHELL_LoadResString(pMe->base.pIShell, kManifest, 8, wide, kTitleSize);
  char narrow[kNarrowTitleSize];
  WSTRTOSTR(wide, narrow, sizeof narrow);
  IZEPLOG_WriteModVersion(pMe->base.pILog, narrow);
  FREE(wide);
}

ZepTestList* ZepKeysMapping_Start(ZepExtObject* pObj, char* pszTitle) {
  KeysMappingTestObject* pMe = Me(pObj);
  WriteModVersion(pMe);
  // Created before the list, so a failure here has nothing to free. The object is kept for the
  // entry's run and released in ZepKeysMapping_Free.
  int r = ISHELL_CreateInstance(pObj->pIShell, ZEPCLSID_RESOURCEEXT, &pMe->pIResExt);
  if (r != SUCCESS || !pMe->pIResExt) {
    pMe->pIResExt = nullptr;
    DBGPRINTF("Cannot create IZepResourceExt (nErr=%d)", r);
    return nullptr;
  }
  auto* pList = static_cast<ZepTestList*>(MALLOC(sizeof(ZepTestList)));
  auto* pEntry = static_cast<ZepTestEntry*>(MALLOC(sizeof(ZepTestEntry)));
  // Both allocations are tried before the test, so either one may have succeeded and must be
  // freed.
  if (!pList || !pEntry) {
    FREEIF(pList);
    FREEIF(pEntry);
    DBGPRINTF("Cannot create test list");
    return nullptr;
  }
  STRLCPY(pszTitle, kTitle, ZEP_MODULE_NAME_SIZE);
  STRLCPY(pEntry->szName, "TestMappings", sizeof pEntry->szName);
  pEntry->pfnRun = TestMappings;
  pEntry->pfnResume = nullptr;
  pEntry->nType = ZEP_TEST_AUTO;
  pEntry->nRepeat = 1;
  pEntry->dwModule = 0;
  pList->nCount = 1;
  pList->pEntries = pEntry;
  pMe->pList = pList;
  return pList;
}

void ZepKeysMapping_Free(ZepExtObject* pObj) {
  KeysMappingTestObject* pMe = Me(pObj);
  if (pMe->pIResExt) {
    IZEPRESOURCEEXT_Release(pMe->pIResExt);
    pMe->pIResExt = nullptr;
  }
  pMe->pList = nullptr;  // the framework frees the list
}

// The entry finishes inside its own call and waits for nothing, so every event is left to the
// frame.
boolean ZepKeysMapping_HandleEvent(ZepExtObject*, KivEvent, uint16_t, KivEventParam) {
  return FALSE;
}

}  // namespace

extern "C" {

// The size passed on is kObjectSize rather than sizeof, which keeps the request from falling below
// 204 bytes.
int ZepKeysMapping_CreateInstance(KivClsId cls, IShell* pIShell, IModule* pIModule, void** ppObj) {
  if (ppObj) *ppObj = nullptr;
  if (cls == kExtClass &&
      ZepExt_NewEx(kObjectSize, cls, pIShell, pIModule, reinterpret_cast<ZepExtObject**>(ppObj),
                   ZepKeysMapping_Start, ZepKeysMapping_Free, ZepKeysMapping_HandleEvent)) {
    return SUCCESS;
  }
  return EFAILED;
}

const char* ZepApp_GetModuleName(void) { return "KeysMapping"; }
KivClsId ZepApp_GetExtClassId(void) { return kExtClass; }
KivClsId ZepApp_GetAppClassId(void) { return kAppClass; }
KivClsId ZepApp_GetUserAppClassId(void) { return 0; }
PFNKIVCREATEINSTANCE ZepApp_GetCreateInstance(void) { return ZepKeysMapping_CreateInstance; }

}  // extern "C"
