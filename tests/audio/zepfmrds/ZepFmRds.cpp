// The FM RDS test module: tunes the radio to the test frequency, then reads RDS data raw, as
// 8-byte groups per group id and as parsed records, checking them against zepfmrds_data.rzx.
// Every wait is a platform callback guarded by a 10 s shell timer; each entry is of type 3 and
// resumes the framework after its verdict.
#include "KivFM.h"
#include "KivHelper.h"
#include "KivShell.h"
#include "ZepExt.h"
#include "ZepLog.h"

namespace {

constexpr KivClsId kExtClass = 0x0102CA7F;
constexpr KivClsId kAppClass = 0x010756B5;
constexpr int kObjectSize = 348;
constexpr uint32_t kPlatform3150 = 0x03010500;
// The same ten seconds serve two purposes: the pause before the raw test starts, and the limit on
// each wait for a callback.
constexpr int32_t kWaitMs = 10000;
constexpr int kMaxGroupId = 32;
constexpr const char* kDataFile = "zepfmrds_data.rzx";
constexpr int kWideSize = 400;
// RdsLoadDataString passes this size on as the length of its output buffer, so every buffer handed
// to it must hold at least this many bytes.
constexpr int kNarrowSize = 200;

// The base has to stay the first member: the framework and the timers hand back a pointer to it,
// and Me() casts that pointer straight to this type. The requests keep pointers to the callback
// records and to nTuneStatus after the starting function has returned, so these live here and not
// on the stack.
struct FmRdsTestObject {
  ZepExtObject base;
  IFMRadio* pRadio;
  IFMRDS* pRds;
  int32_t nGrouped;
  int32_t nParsed;
  int32_t nTuneStatus;
  int32_t nFrequency;
  // Position in pGroupedIds of the id the next grouped entry uses. It advances when the data
  // callback runs, so an entry that times out leaves its id to the entry after it. nParsedIndex
  // works the same way for pParsedIds.
  int32_t nGroupedIndex;
  int32_t nParsedIndex;
  // Both id arrays are allocated by RdsReadIds and owned by this object; they stay null when their
  // list is empty.
  int32_t* pGroupedIds;
  int32_t* pParsedIds;
  KivCallback tuning;
  KivCallback raw;
  KivCallback grouped;
  KivCallback parsed;
  // Which records wait for their one call: a call with no request behind it is not data.
  boolean bRawWaiting;
  boolean bGroupedWaiting;
  boolean bParsedWaiting;
};

// Asks for 348 bytes or the real size of the struct, whichever is larger, so a target with wider
// pointers still gets enough room.
constexpr int kObjectBytes =
    sizeof(FmRdsTestObject) < kObjectSize ? kObjectSize : int(sizeof(FmRdsTestObject));
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(FmRdsTestObject) == kObjectSize,
              "the test object is the 348 bytes it asks for");
#endif

FmRdsTestObject* Me(void* p) { return static_cast<FmRdsTestObject*>(p); }
IZEPLOG* Log(FmRdsTestObject* pMe) { return pMe->base.pILog; }
IShell* Shell(FmRdsTestObject* pMe) { return pMe->base.pIShell; }

void Resume(FmRdsTestObject* pMe) { IZEPEXT_ResumeTest(&pMe->base); }

// Clears the cancel hook as well, so the record no longer carries one when zepfmrds_Release
// cancels it again after a timeout.
void CancelRecord(KivCallback* pcb) {
  CALLBACK_Cancel(pcb);
  pcb->pfnCancel = nullptr;
}

// ---- Test data ----

boolean RdsLoadDataString(FmRdsTestObject* pMe, uint16_t id, char* out) {
  auto* wide = static_cast<KivWChar*>(MALLOC(kWideSize));
  if (!wide) return FALSE;
  int n = ISHELL_LoadResString(Shell(pMe), kDataFile, id, wide, kWideSize);
  // The output is written only when a string was loaded. On FALSE it is left as it was, so callers
  // must check the result before reading it.
  if (n > 0) WSTRTOSTR(wide, out, kNarrowSize);
  FREE(wide);
  return n > 0;
}

// The next comma-separated field as a decimal number; *pos moves behind the ','.
int32_t RdsNextNumber(const char* text, int* pos, int* fields) {
  // The count covers the whole text, not just what follows *pos: it is the number of commas plus
  // one, so "3A,4B" gives 2 and an empty text gives 1.
  if (fields) {
    *fields = 1;
    for (const char* p = text; *p; ++p)
      if (*p == ',') ++*fields;
  }
  int32_t v = 0;
  int i = *pos;
  while (text[i] && text[i] != ',') {
    // Characters other than digits are skipped and do not end the number: "101.7" gives 1017. A
    // field without digits gives 0, as does reading on at the end of the text, where *pos stays on
    // the terminator.
    if (text[i] >= '0' && text[i] <= '9') v = v * 10 + (text[i] - '0');
    ++i;
  }
  *pos = text[i] == ',' ? i + 1 : i;
  return v;
}

// A field "nA" gives 2n + 1, "nB" 2n + 2; the last character is dropped before the number is
// read, so a field without a letter gives its number without the last digit.
int32_t RdsNextGroupId(const char* text, int* pos, int* fields) {
  if (fields) {
    *fields = 1;
    for (const char* p = text; *p; ++p)
      if (*p == ',') ++*fields;
  }
  int start = *pos, end = start;
  while (text[end] && text[end] != ',') ++end;
  *pos = text[end] == ',' ? end + 1 : end;
  // An empty field gives 0, which is never a valid id; RdsReadIds relies on this to recognise an
  // empty list.
  if (end == start) return 0;
  const char version = text[end - 1];
  int32_t n = 0;
  for (int i = start; i < end - 1; ++i)
    if (text[i] >= '0' && text[i] <= '9') n = n * 10 + (text[i] - '0');
  // For example "2A" gives 5, "0B" gives 2 and "15B" gives 32, the largest id accepted. "12" has
  // no letter, so its last digit is dropped and the result is 1.
  if (version == 'A' || version == 'a') return 2 * n + 1;
  if (version == 'B' || version == 'b') return 2 * n + 2;
  return n;
}

// Reads the ids of string id into *ids (count in *count); false when init must fail.
boolean RdsReadIds(FmRdsTestObject* pMe, uint16_t id, int32_t** ids, int32_t* count) {
  char text[kNarrowSize];
  if (!RdsLoadDataString(pMe, id, text)) return FALSE;
  int pos = 0, fields = 0;
  // This first read serves both to test for an empty list and to count the fields. A first field
  // that gives 0 ends here with success, leaving *ids and *count untouched.
  if (RdsNextGroupId(text, &pos, &fields) == 0) return TRUE;  // an empty list
  *ids = static_cast<int32_t*>(MALLOC(fields * sizeof(int32_t)));
  if (!*ids) return FALSE;
  *count = fields;
  // The first read moved the position past field one, so parsing starts over to store that field
  // too.
  pos = 0;
  for (int i = 0; i < fields; ++i) {
    int32_t g = RdsNextGroupId(text, &pos, nullptr);
    // Valid ids run from 1 to 32; "16A" would give 33 and fails the whole list. The array is not
    // freed here: it already hangs on the object, and zepfmrds_Fail frees it.
    if (g <= 0 || g > kMaxGroupId) return FALSE;
    (*ids)[i] = g;
  }
  return TRUE;
}

// ---- Raw data ----

void RdsRawStart(void* p);
void RdsTuneTimeout(void* p);
void RdsTuned(void* p);
void RdsRawTimeout(void* p);
void RdsRawReadable(void* p);

// The raw test is a chain: this timer leads to RdsRawStart, which tunes; RdsTuned then asks for
// data, and RdsRawReadable fetches it. Each step either starts the next one together with a
// timeout or logs the verdict and resumes the framework, so the framework is resumed once per
// entry.
void GetRawData(ZepExtObject* pObj) { ISHELL_SetTimer(pObj->pIShell, kWaitMs, RdsRawStart, pObj); }

void RdsRawStart(void* p) {
  FmRdsTestObject* pMe = Me(p);
  IZEPLOG_Start(Log(pMe), nullptr, 1, "Get Raw Data");
  CALLBACK_Init(&pMe->tuning, RdsTuned, pMe);
  int32_t lower = 0, upper = 0;
  if (IFMRADIO_GetBandRange(pMe->pRadio, &lower, &upper) != SUCCESS) {
    IZEPLOG_EndTest(Log(pMe), 2, 1, "Failed to retrieve the Valid Frequency Range");
    Resume(pMe);
    return;
  }
  // Both limits are exclusive: a frequency equal to the lower or upper end of the band is
  // rejected.
  if (!(pMe->nFrequency > lower && pMe->nFrequency < upper)) {
    IZEPLOG_EndTest(Log(pMe), 2, 1, "Frequency is out of range");
    Resume(pMe);
    return;
  }
  ZepExt_ShowText(&pMe->base, "Tuning to a Station. Please wait! ");
  // Preset to a value other than 0, because RdsTuned takes 0 as success; a status that was never
  // written then counts as a failure.
  pMe->nTuneStatus = 1;
  IFMRADIO_SetStation(pMe->pRadio, pMe->nFrequency, &pMe->nTuneStatus, &pMe->tuning);
  ISHELL_SetTimer(Shell(pMe), kWaitMs, RdsTuneTimeout, pMe);
}

void RdsTuneTimeout(void* p) {
  FmRdsTestObject* pMe = Me(p);
  // The record is cancelled before the verdict, so that a late tuning result cannot enter RdsTuned
  // and resume the framework a second time.
  CancelRecord(&pMe->tuning);
  IZEPLOG_EndTest(Log(pMe), 2, 1, "Set station failed");
  Resume(pMe);
}

void RdsTuned(void* p) {
  FmRdsTestObject* pMe = Me(p);
  // A timer is identified by its function and its object, so both must match those given to
  // ISHELL_SetTimer.
  ISHELL_CancelTimer(Shell(pMe), RdsTuneTimeout, pMe);
  if (pMe->nTuneStatus != 0) {
    IZEPLOG_EndTest(Log(pMe), 2, 1, "Set Station failed");
    Resume(pMe);
    return;
  }
  CALLBACK_Init(&pMe->raw, RdsRawReadable, pMe);
  IFMRADIO_Enable(pMe->pRadio, TRUE);
  // Must be set before the request is made, since RdsRawReadable drops any call that finds it
  // clear.
  pMe->bRawWaiting = TRUE;
  IFMRDS_InfoReadable(pMe->pRds, &pMe->raw, 1, KIV_RDS_RAW);
  ISHELL_SetTimer(Shell(pMe), kWaitMs, RdsRawTimeout, pMe);
}

void RdsRawTimeout(void* p) {
  FmRdsTestObject* pMe = Me(p);
  CancelRecord(&pMe->raw);
  pMe->bRawWaiting = FALSE;
  IZEPLOG_EndTest(Log(pMe), 2, 1, "InfoReadalbe failed : No Data to read");
  Resume(pMe);
}

void RdsRawReadable(void* p) {
  FmRdsTestObject* pMe = Me(p);
  // Only the first call after a request gets past this point. A further one would log another
  // verdict and resume the framework again while a different entry may be running.
  if (!pMe->bRawWaiting) return;
  pMe->bRawWaiting = FALSE;
  ISHELL_CancelTimer(Shell(pMe), RdsRawTimeout, pMe);
  uint32_t out = 0;
  int32_t size = 0;
  // The first call passes no buffer and only learns the size; the second one fetches the data. A
  // size of 0 counts as a failure even if the call succeeds.
  boolean ok = IFMRDS_GetRawData(pMe->pRds, &out, nullptr, 0, &size) == SUCCESS && size > 0;
  if (ok) {
    void* buf = MALLOC(size);
    ok = buf && IFMRDS_GetRawData(pMe->pRds, &out, buf, size, &size) == SUCCESS;
    FREEIF(buf);
  }
  IZEPLOG_EndTest(Log(pMe), ok ? 1 : 2, 1,
                  ok ? "Get Raw Data is SUCCESS" : "Get Raw Data is failed");
  Resume(pMe);
}

// ---- Grouped data ----

void RdsGroupedTimeout(void* p);
void RdsGroupedReadable(void* p);

// All grouped entries run this same function; nGroupedIndex decides which id each one tests. Index
// 0 is logged as "RawGID1".
void GetGroupedData(ZepExtObject* pObj) {
  FmRdsTestObject* pMe = Me(pObj);
  char title[32];
  SNPRINTF(title, sizeof title, "%s%d", "RawGID", static_cast<int>(pMe->nGroupedIndex + 1));
  IZEPLOG_StartEx(Log(pMe), nullptr, 1, title, "Get Grouped Data");
  // Reached with an empty list too, because zepfmrds_Start adds one grouped entry even then, so
  // that missing ids show up as a failed test.
  if (pMe->nGrouped <= 0 || pMe->nGroupedIndex >= pMe->nGrouped) {
    IZEPLOG_EndTest(Log(pMe), 2, 1, "No FMRDS group ids found in Test Data");
    Resume(pMe);
    return;
  }
  CALLBACK_Init(&pMe->grouped, RdsGroupedReadable, pMe);
  pMe->bGroupedWaiting = TRUE;
  IFMRDS_InfoReadable(pMe->pRds, &pMe->grouped, pMe->pGroupedIds[pMe->nGroupedIndex],
                      KIV_RDS_GROUPED);
  ISHELL_SetTimer(Shell(pMe), kWaitMs, RdsGroupedTimeout, pMe);
}

void RdsGroupedTimeout(void* p) {
  FmRdsTestObject* pMe = Me(p);
  CancelRecord(&pMe->grouped);
  pMe->bGroupedWaiting = FALSE;
  IZEPLOG_EndTest(Log(pMe), 2, 1, "InfoReadalbe failed for grouped data: No Data to read");
  Resume(pMe);
}

void RdsGroupedReadable(void* p) {
  FmRdsTestObject* pMe = Me(p);
  if (!pMe->bGroupedWaiting) return;
  pMe->bGroupedWaiting = FALSE;
  // The index moves on before the data is checked, so the next entry takes the next id whatever
  // the verdict here. The id is kept in a local for the fetch and the comparison below.
  const int32_t id = pMe->pGroupedIds[pMe->nGroupedIndex++];
  ISHELL_CancelTimer(Shell(pMe), RdsGroupedTimeout, pMe);
  uint32_t out = 0;
  int32_t size = 0;
  boolean ok = TRUE;
  uint8_t* buf = nullptr;
  if (IFMRDS_GetGroupedData(pMe->pRds, id, &out, nullptr, 0, &size) != SUCCESS || size <= 0) {
    IZEPLOG_Log(Log(pMe), "Failed to get Info data");
    ok = FALSE;
  } else {
    buf = static_cast<uint8_t*>(MALLOC(size));
    if (!buf || IFMRDS_GetGroupedData(pMe->pRds, id, &out, buf, size, &size) != SUCCESS) {
      IZEPLOG_Log(Log(pMe), "Failed to get Info data");
      ok = FALSE;
    }
  }
  // Less than one 8-byte group is no grouped data at all.
  if (!buf || size / 8 == 0) ok = FALSE;
  // Only whole groups are checked: with 20 bytes, two groups are compared and the last 4 bytes are
  // ignored. One group of another id fails the entry.
  for (int32_t i = 0; ok && buf && i < size / 8; ++i) {
    const uint8_t* rec = buf + i * 8;
    // The second 16-bit word of a group, low byte first. Its top five bits plus one must equal the
    // id: bytes 0x34 and 0x20 give 0x2034, whose top five bits are 4, which matches id 5, written
    // "2A" in the list.
    const uint16_t blockB = static_cast<uint16_t>(rec[2] | (rec[3] << 8));
    if (((blockB & 0xF800) >> 11) + 1 != id) ok = FALSE;
  }
  FREEIF(buf);
  IZEPLOG_EndTest(Log(pMe), ok ? 1 : 2, 1,
                  ok ? "Get Grouped Data is success" : "Get Grouped Data is failed");
  Resume(pMe);
}

// ---- Parsed data ----

void RdsParsedTimeout(void* p);
void RdsParsedReadable(void* p);

// Follows the same pattern as GetGroupedData, with its own index, record and flag, so the two
// kinds of entry do not disturb each other's position.
void GetParsedData(ZepExtObject* pObj) {
  FmRdsTestObject* pMe = Me(pObj);
  char title[32];
  SNPRINTF(title, sizeof title, "%s%d", "ParsedGID", static_cast<int>(pMe->nParsedIndex + 1));
  IZEPLOG_StartEx(Log(pMe), nullptr, 1, title, "Get Parsed Data");
  if (pMe->nParsed <= 0 || pMe->nParsedIndex >= pMe->nParsed) {
    IZEPLOG_EndTest(Log(pMe), 2, 1, "No FMRDS parsed group ids found in Test Data");
    Resume(pMe);
    return;
  }
  CALLBACK_Init(&pMe->parsed, RdsParsedReadable, pMe);
  pMe->bParsedWaiting = TRUE;
  IFMRDS_InfoReadable(pMe->pRds, &pMe->parsed, pMe->pParsedIds[pMe->nParsedIndex], KIV_RDS_PARSED);
  ISHELL_SetTimer(Shell(pMe), kWaitMs, RdsParsedTimeout, pMe);
}

void RdsParsedTimeout(void* p) {
  FmRdsTestObject* pMe = Me(p);
  CancelRecord(&pMe->parsed);
  pMe->bParsedWaiting = FALSE;
  IZEPLOG_EndTest(Log(pMe), 2, 0, "InfoReadalbe failed for parsed data: No Data to read");
  Resume(pMe);
}

// Uses only the first field of the string. It fails only when the string cannot be loaded; text
// without digits gives 0.
boolean RdsExpectedNumber(FmRdsTestObject* pMe, uint16_t id, int32_t* out) {
  char text[kNarrowSize];
  if (!RdsLoadDataString(pMe, id, text)) return FALSE;
  int pos = 0;
  *out = RdsNextNumber(text, &pos, nullptr);
  return TRUE;
}

void RdsParsedReadable(void* p) {
  FmRdsTestObject* pMe = Me(p);
  if (!pMe->bParsedWaiting) return;
  pMe->bParsedWaiting = FALSE;
  const int32_t id = pMe->pParsedIds[pMe->nParsedIndex++];
  ISHELL_CancelTimer(Shell(pMe), RdsParsedTimeout, pMe);
  // A parsed record has a fixed size, so no size query comes first as it does for raw and grouped
  // data.
  auto* buf = static_cast<uint8_t*>(MALLOC(KIV_RDS_PARSED_SIZE));
  boolean ok = buf && IFMRDS_GetParsedData(pMe->pRds, id, buf) == SUCCESS;
  int32_t expected = 0;
  // Bytes 0 and 1, low byte first, are compared with the low 16 bits of string 1004: 54321 is
  // 0xD431 and needs 0x31 followed by 0xD4. The checks run in sequence, and each is skipped once
  // an earlier one has failed.
  if (ok && buf)
    ok = RdsExpectedNumber(pMe, 1004, &expected) &&
         static_cast<uint16_t>(buf[0] | (buf[1] << 8)) == static_cast<uint16_t>(expected);
  // Only the low 8 bits of the expected number count, so 260 in the test data would match a byte
  // of 4.
  if (ok && buf) ok = RdsExpectedNumber(pMe, 1005, &expected) && buf[2] == (expected & 0xFF);
  if (ok && buf) ok = RdsExpectedNumber(pMe, 1006, &expected) && buf[3] == (expected & 0xFF);
  // Ids 5 and 7 are written "2A" and "3A" in the list. Only for these is the text from byte 24 on
  // compared, and it must equal string 1008 exactly.
  if (ok && buf && (id == 5 || id == 7)) {
    char text[kNarrowSize];
    // Ends the text inside the buffer, so that STRCMP cannot run past it when the record holds no
    // terminator.
    buf[KIV_RDS_PARSED_SIZE - 1] = 0;
    ok = RdsLoadDataString(pMe, 1008, text) &&
         STRCMP(reinterpret_cast<const char*>(buf + 24), text) == 0;
  }
  FREEIF(buf);
  IZEPLOG_EndTest(Log(pMe), ok ? 1 : 2, 0,
                  ok ? "Get Parsed Data is success" : "Get Parsed Data is failed");
  Resume(pMe);
}

// ---- Module ----

void zepfmrds_Release(FmRdsTestObject* pMe) {
  // The timers and the pending records live in this object: none may run after it is gone.
  ISHELL_CancelTimer(Shell(pMe), nullptr, pMe);
  // The records are cancelled while the radio and RDS interfaces they were handed to are still
  // held; those are released further down.
  CancelRecord(&pMe->tuning);
  CancelRecord(&pMe->raw);
  CancelRecord(&pMe->grouped);
  CancelRecord(&pMe->parsed);
  pMe->bRawWaiting = pMe->bGroupedWaiting = pMe->bParsedWaiting = FALSE;
  // The pointer is null when zepfmrds_Start did not get as far as creating the radio; the same
  // holds for pRds.
  if (pMe->pRadio) IFMRADIO_Release(pMe->pRadio);
  pMe->pRadio = nullptr;
  if (pMe->pRds) IFMRDS_Release(pMe->pRds);
  pMe->pRds = nullptr;
  FREEIF(pMe->pGroupedIds);
  FREEIF(pMe->pParsedIds);
  pMe->nGrouped = pMe->nParsed = 0;
}

void zepfmrds_Free(ZepExtObject* pObj) { zepfmrds_Release(Me(pObj)); }

// Common exit for a failed start: it returns null so callers can return its result directly. The
// interfaces are not released here; they stay on the object until zepfmrds_Release.
ZepTestList* zepfmrds_Fail(FmRdsTestObject* pMe, ZepTestList* pList) {
  FREEIF(pList);
  FREEIF(pMe->pGroupedIds);
  FREEIF(pMe->pParsedIds);
  pMe->nGrouped = pMe->nParsed = 0;
  return nullptr;
}

void WriteModVersion(FmRdsTestObject* pMe) {
  auto* wide = static_cast<KivWChar*>(MALLOC(256));
  // The version line is optional: without memory or without the resource it is left out, and the
  // start goes on.
  if (!wide) return;
  if (ISHELL_LoadResString(Shell(pMe), "zepfmrds.mif", 8, wide, 256) > 0) {
    char narrow[128];
    WSTRTOSTR(wide, narrow, sizeof narrow);
    IZEPLOG_WriteModVersion(Log(pMe), narrow);
  }
  FREE(wide);
}

void AddEntry(ZepTestEntry* e, const char* name, PFNZEPTEST run) {
  e->pfnRun = run;
  e->pfnResume = nullptr;
  e->nType = ZEP_TEST_ASYNC;
  e->nRepeat = 1;
  STRLCPY(e->szName, name, sizeof e->szName);
  e->dwModule = 0;
}

// The order is platform version, interfaces, test data, then the entry list. Once pList exists,
// every failure goes through zepfmrds_Fail, so the caller gets either a complete list or null.
ZepTestList* zepfmrds_Start(ZepExtObject* pObj, char* pszTitle) {
  FmRdsTestObject* pMe = Me(pObj);
  auto* pList = static_cast<ZepTestList*>(MALLOC(sizeof(ZepTestList)));
  if (!pList) return nullptr;
  WriteModVersion(pMe);
  if (GETPLATFORMVERSION(0, 0, 0) < kPlatform3150) return zepfmrds_Fail(pMe, pList);
  int r = ISHELL_CreateInstance(Shell(pMe), KIVCLSID_FMRADIO, &pMe->pRadio);
  // A null pointer counts as a failure even when the call reports success. The pointer is then
  // reset so that the release does not touch it.
  if (r != SUCCESS || !pMe->pRadio) {
    pMe->pRadio = nullptr;
    IZEPLOG_Start(Log(pMe), "InitTest", 1, "Creation of IFMRadio Instance");
    DBGPRINTF("Cannot create pIFMRadio instance");
    // A device that does not support the class is logged with status 6 and two support values,
    // whereas any other creation error is logged with status 2.
    if (r == ECLASSNOTSUPPORT) {
      IZEPLOG_WriteInt(Log(pMe), "DEVICE_KIVCLSID_FMRECEIVER_SUPPORT", 3);
      IZEPLOG_WriteInt(Log(pMe), "DEVICE_KIVCLSID_FMRDSRECEIVER_SUPPORT", 0);
      IZEPLOG_LogStatus(Log(pMe), 6, "cannot create IFMRadio Instance");
    } else {
      IZEPLOG_LogStatus(Log(pMe), 2, "cannot create IFMRadio Instance");
    }
    return zepfmrds_Fail(pMe, pList);
  }
  r = ISHELL_CreateInstance(Shell(pMe), KIVCLSID_FMRDS, &pMe->pRds);
  IZEPLOG_Start(Log(pMe), "InitTest", 1, "Creation of IFMRDS Instance");
  if (r != SUCCESS || !pMe->pRds) {
    pMe->pRds = nullptr;
    DBGPRINTF("Cannot create pIFMRDS instance");
    if (r == ECLASSNOTSUPPORT) {
      IZEPLOG_WriteInt(Log(pMe), "DEVICE_KIVCLSID_FMRECEIVER_SUPPORT", 0);
      IZEPLOG_WriteInt(Log(pMe), "DEVICE_KIVCLSID_FMRDSRECEIVER_SUPPORT", 3);
      IZEPLOG_LogStatus(Log(pMe), 6, "cannot create IFMRDS Instance");
    } else {
      IZEPLOG_LogStatus(Log(pMe), 2, "cannot create IFMRDS Instance");
    }
    return zepfmrds_Fail(pMe, pList);
  }
  IZEPLOG_LogStatus(Log(pMe), 6, "Created IFMRadio & IFMRDS instance");
  pMe->nGroupedIndex = 0;
  pMe->nParsedIndex = 0;
  char text[kNarrowSize];
  int pos = 0;
  if (!RdsLoadDataString(pMe, 1001, text)) return zepfmrds_Fail(pMe, pList);
  pMe->nFrequency = RdsNextNumber(text, &pos, nullptr);
  // Zero also covers a string without digits, so no test is offered without a usable frequency.
  if (pMe->nFrequency == 0) return zepfmrds_Fail(pMe, pList);
  if (!RdsReadIds(pMe, 1002, &pMe->pGroupedIds, &pMe->nGrouped) ||
      !RdsReadIds(pMe, 1003, &pMe->pParsedIds, &pMe->nParsed))
    return zepfmrds_Fail(pMe, pList);

  if (pszTitle) STRLCPY(pszTitle, "FMRDS", ZEP_MODULE_NAME_SIZE);
  // Each kind gets at least one entry, even with an empty list. Three grouped ids and no parsed
  // ones give 1 + 3 + 1 = 5 entries.
  const int grouped = pMe->nGrouped > 1 ? pMe->nGrouped : 1;
  const int parsed = pMe->nParsed > 1 ? pMe->nParsed : 1;
  const int total = 1 + grouped + parsed;
  // This is the last step that can fail, which is why zepfmrds_Fail has no entry array to free.
  auto* pEntries = static_cast<ZepTestEntry*>(MALLOC(total * sizeof(ZepTestEntry)));
  if (!pEntries) return zepfmrds_Fail(pMe, pList);
  int i = 0;
  AddEntry(&pEntries[i++], "GetRawData", GetRawData);
  // The entries are identical; they work through the ids only because each run advances the index
  // kept in the object.
  for (int n = 0; n < grouped; ++n) AddEntry(&pEntries[i++], "GetGroupedData", GetGroupedData);
  for (int n = 0; n < parsed; ++n) AddEntry(&pEntries[i++], "GetParsedData", GetParsedData);
  pList->nCount = static_cast<uint16_t>(total);
  pList->nRepeat = 0;
  pList->pEntries = pEntries;
  pList->pHead = nullptr;
  return pList;
}

}  // namespace

extern "C" {

int zepfmrds_CreateInstance(KivClsId cls, IShell* pIShell, IModule* pIModule, void** ppObj) {
  // Cleared first, so the caller finds null there when the class id is not the one served here.
  if (ppObj) *ppObj = nullptr;
  if (cls == kExtClass &&
      ZepExt_New(kObjectBytes, cls, pIShell, pIModule, reinterpret_cast<ZepExtObject**>(ppObj),
                 zepfmrds_Start, zepfmrds_Free)) {
    return SUCCESS;
  }
  return EFAILED;
}

const char* ZepApp_GetModuleName(void) { return "FMRDS"; }
KivClsId ZepApp_GetExtClassId(void) { return kExtClass; }
KivClsId ZepApp_GetAppClassId(void) { return kAppClass; }
KivClsId ZepApp_GetUserAppClassId(void) { return 0; }
PFNKIVCREATEINSTANCE ZepApp_GetCreateInstance(void) { return zepfmrds_CreateInstance; }

}  // extern "C"
