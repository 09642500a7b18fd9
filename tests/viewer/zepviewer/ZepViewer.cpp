// The viewer module's entry: the test object, class discovery, the JPEG image lists of
// zep_jpg.rzx, the test list and the release of everything at the end.
#include "ZepViewer.h"

namespace zepviewer {
namespace {

// Creates the viewer test object and builds its list of test entries. Starting it finds the
// platform's image classes, loads the JPEG image lists, works out how many entries are needed and
// lets the JPEG, PNG and VXM builders fill them in turn, passing one running index along. The
// final index must equal the number worked out beforehand. Class table, image lists and per-case
// objects live in the test object, and a failed start and the normal end go through the same
// release function.
constexpr int kObjectBytes =
    sizeof(ZepViewerObject) < kObjectSize ? kObjectSize : int(sizeof(ZepViewerObject));
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(ZepViewerObject) == kObjectSize,
              "the test object is the 1684 bytes it asks for");
#endif

struct ClassName {
  uint32_t cls;
  const char* name;
};
// ViewerClassText searches this table; a class found on the platform but not listed here is logged
// as UNKNOWNCLSID.
constexpr ClassName kClassNames[] = {
    {0x01004005, "KIVCLSID_JPEG"},        {0x0102FD93, "KIVCLSID_JPEG_PELK"},
    {0x01026E22, "KIVCLSID_JPEGDECODER"}, {0x0102FD92, "KIVCLSID_JPEGDECODER_PELK"},
    {0x01004004, "KIVCLSID_PNG"},         {0x01030765, "KIVCLSID_PNG_PELK"},
    {0x01026E23, "KIVCLSID_PNGDECODER"},  {0x01030766, "KIVCLSID_PNGDECODER_PELK"},
    {0x01004006, "KIVCLSID_VXM"},         {0x01030767, "KIVCLSID_VXM_PELK"}};

// Drops a zero id, a duplicate and anything beyond kMaxClasses without a message. The others keep
// the order in which they were first added.
void ViewerAddClass(ViewerClassList& list, uint32_t cls) {
  if (!cls || list.count >= kMaxClasses) return;
  for (int i = 0; i < list.count; ++i)
    if (list.ids[i] == cls) return;
  list.ids[list.count++] = cls;
}

// A fixed class is listed only where the platform has it, so a platform without a format's
// classes gets no cases for it.
void ViewerAddFixed(ZepViewerObject* pMe, ViewerClassList& list, uint32_t cls) {
  if (ISHELL_QueryClass(Shell(pMe), cls, nullptr)) ViewerAddClass(list, cls);
}

// Handlers registered for the type and extension come first, then the fixed classes. If the
// handler is 0x01004005 and both fixed JPEG viewers exist, the list holds 0x01004005 and
// 0x0102FD93, because the second mention is dropped.
void ViewerFindList(ZepViewerObject* pMe, ViewerClassList& list, const char* mime, const char* ext,
                    const uint32_t* viewers, int nViewers, const uint32_t* decoders,
                    int nDecoders) {
  IShell* sh = Shell(pMe);
  ViewerAddClass(list, ISHELL_GetMimeHandler(sh, 0, mime));
  ViewerAddClass(list, ISHELL_GetMimeHandler(sh, 0, ext));
  ViewerAddClass(list, ISHELL_GetMimeHandler(sh, kMimeViewerBase, mime));
  ViewerAddClass(list, ISHELL_GetMimeHandler(sh, kMimeViewerBase, ext));
  for (int i = 0; i < nViewers; ++i) ViewerAddFixed(pMe, list, viewers[i]);
  // Marks the split: entries below this index are viewers, those from it on are decoders. A
  // decoder id already listed as a viewer stays in the viewer part.
  list.viewers = list.count;
  ViewerAddClass(list, ISHELL_GetMimeHandler(sh, kMimeDecoderBase, mime));
  ViewerAddClass(list, ISHELL_GetMimeHandler(sh, kMimeDecoderBase, ext));
  for (int i = 0; i < nDecoders; ++i) ViewerAddFixed(pMe, list, decoders[i]);
}

boolean ViewerFindClasses(ZepViewerObject* pMe) {
  auto* wide = reinterpret_cast<KivWChar*>(MALLOC(256));
  if (!wide) return FALSE;
  // Without the module's version string the search stops here with FALSE, and the start then gives
  // no tests at all.
  int n = ISHELL_LoadResString(Shell(pMe), "zepviewer.mif", 8, wide, 256);
  if (n <= 0) {
    FREE(wide);
    IZEPLOG_Printf(Log(pMe), "ERROR: mif resource string not loaded.");
    return FALSE;
  }
  char narrow[128];
  WSTRTOSTR(wide, narrow, sizeof narrow);
  FREE(wide);
  IZEPLOG_WriteModVersion(Log(pMe), narrow);

  ViewerClassTable& t = pMe->classes;
  // The counts must be zero before the first add, since ViewerAddClass appends at list.count.
  MEMSET(&t, 0, sizeof t);
  const uint32_t jpegViewers[] = {0x0102FD93, 0x01004005};
  const uint32_t jpegDecoders[] = {0x0102FD92, 0x01026E22};
  ViewerFindList(pMe, t.jpeg, "image/jpeg", "jpeg", jpegViewers, 2, jpegDecoders, 2);
  const uint32_t pngViewers[] = {0x01030765, 0x01004004};
  const uint32_t pngDecoders[] = {0x01030766, 0x01026E23};
  ViewerFindList(pMe, t.png, "image/png", "png", pngViewers, 2, pngDecoders, 2);
  const uint32_t vxmViewers[] = {0x01030767, 0x01004006};
  // There are no fixed VXM decoders, so the null table is not read; a registered decoder handler
  // can still be added.
  ViewerFindList(pMe, t.vxm, "image/vxm", "vxm", vxmViewers, 2, nullptr, 0);
  return TRUE;
}

void ViewerFreeImageList(ViewerImageRecord*& head, uint16_t& count) {
  FREEIF(head);  // one block holds the whole list
  count = 0;
}

void ViewerFreeLists(ZepViewerObject* pMe) {
  ViewerFreeImageList(pMe->pRegular, pMe->nRegular);
  ViewerFreeImageList(pMe->pProgressive, pMe->nProgressive);
  // The current image may lie in one of the freed blocks, so the pointer goes with them.
  pMe->pCurrent = nullptr;
}

// Splits "w,h,colours,animated,frame width" (missing fields 0, further fields ignored).
int ViewerParseImageRecord(ZepViewerObject* pMe, ViewerImageRecord* rec, char* path) {
  auto* wide = reinterpret_cast<KivWChar*>(pMe->wide);
  MEMSET(pMe->wide, 0, sizeof pMe->wide);
  if (ISHELL_LoadResString(Shell(pMe), path, rec->id, wide, sizeof pMe->wide) <= 0) {
    IZEPLOG_Printf(Log(pMe), "ERROR: Resource string not loaded.");
    return 1;
  }
  WSTRTOSTR(wide, pMe->text, sizeof pMe->text);
  uint32_t values[5] = {0, 0, 0, 0, 0};
  char* p = pMe->text;
  // Each number ends at its comma. "80,60,0,0,80" gives width 80, height 60, colours 0, not
  // animated and frame width 80; a shorter string leaves the remaining values at the zeros set
  // above.
  for (int i = 0; i < 5 && p; ++i) {
    values[i] = static_cast<uint32_t>(ATOI(p));
    char* comma = STRCHR(p, ',');
    p = comma ? comma + 1 : nullptr;
  }
  rec->width = static_cast<uint16_t>(values[0]);
  rec->height = static_cast<uint16_t>(values[1]);
  rec->colours = static_cast<uint16_t>(values[2]);
  rec->animated = values[3] ? 1 : 0;
  rec->frameWidth = static_cast<uint16_t>(values[4]);
  return 0;
}

// Returns 0 with the list in *pHead and *pCount, 1 when no image or a string is missing, 2 without
// memory. On failure both outputs stay untouched.
int ViewerLoadImageList(ZepViewerObject* pMe, uint16_t firstId, ViewerImageRecord** pHead,
                        uint16_t* pCount) {
  char path[kPathSize];
  ViewerResourcePath(kJpgFile, path);
  uint16_t n = 0;
  uint32_t size = 0;
  // Counts by asking for sizes only, from firstId up to the first id that is missing, so a gap in
  // the ids ends the list. The limit keeps the 16-bit counter from wrapping.
  while (n < 0xFFFF && ISHELL_LoadResData(Shell(pMe), path, static_cast<uint16_t>(firstId + n),
                                          RESTYPE_IMAGE, KIV_RESDATA_SIZE_QUERY, &size) == SUCCESS)
    ++n;
  if (!n) {
    IZEPLOG_Printf(Log(pMe), "ERROR: No images loaded from resource file.");
    return 1;
  }
  auto* recs = static_cast<ViewerImageRecord*>(MALLOC(n * sizeof(ViewerImageRecord)));
  if (!recs) {
    IZEPLOG_Printf(Log(pMe), "ERROR: JPEG image structures not allocated.");
    return 2;
  }
  // Filled from the highest id down and chained in that order: the list starts with the highest.
  ViewerImageRecord* prev = nullptr;
  for (int i = 0; i < n; ++i) {
    ViewerImageRecord* rec = &recs[i];
    // With firstId 1 and three images the ids are 3, 2, 1.
    rec->id = static_cast<uint16_t>(firstId + n - 1 - i);
    rec->file = kJpgFile;
    if (ViewerParseImageRecord(pMe, rec, path) != 0) {
      FREE(recs);
      return 1;
    }
    if (prev) prev->next = rec;
    prev = rec;
  }
  *pHead = recs;
  *pCount = n;
  return 0;
}

// The callback and the timers are cancelled first, so neither can run into objects that are being
// released. The file manager goes after the case objects, because removing the temporary file
// needs it.
void ZepViewer_Release(ZepViewerObject* pMe) {
  CALLBACK_Cancel(&pMe->resume);
  pMe->resume.pfnNotify = nullptr;
  pMe->resume.pNotifyData = nullptr;
  // The wait limit and the VXM case's one-second timer live in this object.
  ISHELL_CancelTimer(Shell(pMe), nullptr, pMe);
  pMe->waitArmed = FALSE;
  pMe->caseNumber = 0;
  pMe->pCurrent = nullptr;
  ViewerFreeLists(pMe);
  ViewerRelease(pMe->pImage);
  ViewerReleaseCaseObjects(pMe);
  ViewerRelease(pMe->pBitmapA);
  ViewerRelease(pMe->pBitmapB);
  ViewerRelease(pMe->pFileMgr);
  // Comes after the objects that may read from this buffer. If a stream's release callback has
  // already freed it, this only resets the fields.
  ViewerFreeResData(pMe);
}

void ZepViewer_Free(ZepExtObject* pObj) { ZepViewer_Release(Me(pObj)); }

// Takes list and entries separately because the entries may not be attached to the list yet;
// either may be null. The null result lets each failing step of the start return this call
// directly.
ZepTestList* ZepViewer_Fail(ZepViewerObject* pMe, ZepTestList* pList, ZepTestEntry* pEntries) {
  FREEIF(pEntries);
  FREEIF(pList);
  pMe->pList = nullptr;
  ZepViewer_Release(pMe);
  return nullptr;
}

void ViewerLogInitCase(ZepViewerObject* pMe, const char* text) {
  IZEPLOG_Start(Log(pMe), nullptr, 1, "");
  IZEPLOG_EndTest(Log(pMe), 2, 1, text);
  IZEPLOG_End(Log(pMe));
}

ZepTestList* ZepViewer_Start(ZepExtObject* pObj, char* pszTitle) {
  ZepViewerObject* pMe = Me(pObj);
  if (!ViewerFindClasses(pMe)) return ZepViewer_Fail(pMe, nullptr, nullptr);
  const ViewerClassTable& t = pMe->classes;
  if (!t.jpeg.count && !t.png.count && !t.vxm.count) {
    ViewerInitFailed(pMe, 2, 2, "JPEG, VXM and PNG are not supported.");
    return ZepViewer_Fail(pMe, nullptr, nullptr);
  }
  KivDeviceInfo di;
  MEMSET(&di, 0, sizeof di);
  di.wStructSize = sizeof di;
  ISHELL_GetDeviceInfo(Shell(pMe), &di);
  pMe->screenWidth = di.cxScreen;
  pMe->screenHeight = di.cyScreen;
  pMe->allowedDiff = 20;
  pMe->acceptableDiff = 30;

  auto* pList = static_cast<ZepTestList*>(MALLOC(sizeof(ZepTestList)));
  if (!pList) {
    ViewerInitFailed(pMe, 2, 2, "Failed to allocated memory for tests.");
    return ZepViewer_Fail(pMe, nullptr, nullptr);
  }
  // Both lists must load: a resource file without progressive images stops the start just like one
  // without regular images.
  if (t.jpeg.count &&
      (ViewerLoadImageList(pMe, 1, &pMe->pRegular, &pMe->nRegular) != 0 ||
       ViewerLoadImageList(pMe, 100, &pMe->pProgressive, &pMe->nProgressive) != 0)) {
    ViewerFreeLists(pMe);
    ViewerRelease(pMe->pImage);
    ViewerInitFailed(pMe, 2, 2, "Error occured when trying to find JPEG image files.");
    return ZepViewer_Fail(pMe, pList, nullptr);
  }
  // Three regular images and one progressive give 3 * 10 + 1 * 2 + 11 = 43 entries for a JPEG
  // class. With four JPEG, four PNG and two VXM classes the total is 172 + 108 + 2 = 282. A change
  // in the number of cases a builder adds must be matched here.
  uint32_t total =
      (uint32_t(pMe->nRegular) * 10 + uint32_t(pMe->nProgressive) * 2 + 11) * t.jpeg.count +
      27u * t.png.count + t.vxm.count;
  if (!t.jpeg.count) total = 27u * t.png.count + t.vxm.count;
  if (total > 0xFFFF) {
    // The list header counts entries in 16 bits.
    ViewerLogInitCase(pMe, "Inconsistent number of tests in framework.");
    return ZepViewer_Fail(pMe, pList, nullptr);
  }
  auto* pEntries = static_cast<ZepTestEntry*>(MALLOC(total * sizeof(ZepTestEntry)));
  if (!pEntries) {
    ViewerInitFailed(pMe, 2, 2, "Failed to allocated memory for tests.");
    return ZepViewer_Fail(pMe, pList, nullptr);
  }
  MEMSET(pEntries, 0, total * sizeof(ZepTestEntry));
  if (ISHELL_CreateInstance(Shell(pMe), KIVCLSID_FILEMGR, &pMe->pFileMgr) != SUCCESS) {
    pMe->pFileMgr = nullptr;
    ViewerLogInitCase(pMe, "Failed To Create FileMgr.");
    return ZepViewer_Fail(pMe, pList, pEntries);
  }
  // Attached before the builders run, since they are given only the list.
  pList->pEntries = pEntries;
  pList->nCount = static_cast<uint16_t>(total);
  int index = 0;
  if (t.jpeg.count) index = JPEGBuildTests(pMe, pszTitle, pList, index);
  // Called even when there are no PNG or VXM classes; the builder must then return the index
  // unchanged, as the total holds nothing for it.
  index = PNGBuildTests(pMe, pszTitle, pList, index);
  index = VXMBuildTests(pMe, pszTitle, pList, index);
  if (index != static_cast<int>(total)) {
    ViewerLogInitCase(pMe, "Inconsistent number of tests in framework.");
    return ZepViewer_Fail(pMe, pList, pEntries);
  }
  pList->nRepeat = 0;
  pList->pHead = nullptr;
  // Set only once the list is complete; until then ViewerCurrentEntry returns null.
  pMe->pList = pList;
  return pList;
}

boolean ZepViewer_HandleEvent(ZepExtObject*, KivEvent, uint16_t, KivEventParam) { return FALSE; }

}  // namespace

// The out buffer must hold kClassTextSize bytes. A null prefix counts as empty, so class
// 0x01004004 then gives just KIVCLSID_PNG.
void ViewerClassText(const char* prefix, uint32_t cls, char* out) {
  const char* name = "UNKNOWNCLSID";
  for (const ClassName& c : kClassNames)
    if (c.cls == cls) name = c.name;
  SNPRINTF(out, kClassTextSize, "%s%s", prefix ? prefix : "", name);
}

void ViewerResourcePath(const char* file, char* out) {
  SNPRINTF(out, kPathSize, "fs:/~0x%x/%s", static_cast<unsigned>(kExtClass), file);
}

void ViewerFreeResData(ZepViewerObject* pMe) {
  if (pMe->pResData) {
    // The flag tells who allocated the buffer: heap memory goes back through FREE, resource data
    // through the shell. It has to be set together with pResData.
    if (pMe->resDataHeap) {
      FREE(pMe->pResData);
    } else {
      ISHELL_FreeResData(Shell(pMe), pMe->pResData);
    }
  }
  pMe->pResData = nullptr;
  pMe->resSize = 0;
  pMe->resDataHeap = FALSE;
}

// The memory stream lets the buffer go: free it when it is still the one the field holds (a
// buffer the field has already moved on from was freed then).
void ViewerReleaseResData(void* pUser, void* pBuf) {
  auto* pMe = static_cast<ZepViewerObject*>(pUser);
  auto* b = static_cast<uint8_t*>(pBuf);
  // A range test, not equality: a pointer anywhere in the buffer, even just past its last byte,
  // counts as this buffer.
  if (pMe->pResData && b >= pMe->pResData && b <= pMe->pResData + pMe->resSize)
    ViewerFreeResData(pMe);
}

void ViewerReleaseCaseObjects(ZepViewerObject* pMe) {
  pMe->adverseCounter = 0;
  FREEIF(pMe->pAdverseData);
  pMe->adverseSize = 0;
  ViewerRelease(pMe->pTempFile);
  ViewerRelease(pMe->pImage);
  ViewerRelease(pMe->pBitmapB);
  ViewerRelease(pMe->pReference);
  ViewerRelease(pMe->pBitmapA);
  ViewerRelease(pMe->pAdverseStream);
  // Done after pTempFile is released, so this object no longer holds the file when it is removed.
  // Without a file manager only the name is forgotten.
  if (pMe->szTempName[0]) {
    if (pMe->pFileMgr) IFILEMGR_Remove(pMe->pFileMgr, pMe->szTempName);
    pMe->szTempName[0] = 0;
  }
}

void ViewerInitFailed(ZepViewerObject* pMe, int verdict, int detail, const char* text) {
  IZEPLOG_Start(Log(pMe), nullptr, pMe->caseNumber, "ZepViewer Initialization");
  IZEPLOG_EndTest(Log(pMe), verdict, detail, text);
  IZEPLOG_End(Log(pMe));
}

// Test numbers start at 1, so test 1 is entry 0. A missing list or a number outside 1 to nCount
// gives null.
ZepTestEntry* ViewerCurrentEntry(ZepViewerObject* pMe) {
  int32_t n = pMe->base.nCurrentTest;
  if (!pMe->pList || n < 1 || n > pMe->pList->nCount) return nullptr;
  return &pMe->pList->pEntries[n - 1];
}

// Returns 0 when there is no current entry, which a caller cannot tell from an entry whose word is
// 0.
uint32_t ViewerCurrentWord(ZepViewerObject* pMe) {
  ZepTestEntry* e = ViewerCurrentEntry(pMe);
  return e ? e->dwModule : 0;
}

}  // namespace zepviewer

extern "C" {

// The output is cleared first, so a wrong class leaves null there along with EFAILED. The size
// passed on is at least kObjectSize and grows when the structure is larger, as it can be with
// wider pointers.
int ZepViewer_CreateInstance(KivClsId cls, IShell* pIShell, IModule* pIModule, void** ppObj) {
  if (ppObj) *ppObj = nullptr;
  if (cls == zepviewer::kExtClass &&
      ZepExt_NewEx(zepviewer::kObjectBytes, cls, pIShell, pIModule,
                   reinterpret_cast<ZepExtObject**>(ppObj), zepviewer::ZepViewer_Start,
                   zepviewer::ZepViewer_Free, zepviewer::ZepViewer_HandleEvent)) {
    return SUCCESS;
  }
  return EFAILED;
}

const char* ZepApp_GetModuleName(void) { return "Viewer"; }
KivClsId ZepApp_GetExtClassId(void) { return zepviewer::kExtClass; }
KivClsId ZepApp_GetAppClassId(void) { return zepviewer::kAppClass; }
KivClsId ZepApp_GetUserAppClassId(void) { return zepviewer::kUserAppClass; }
// The function handed out accepts only the class that ZepApp_GetExtClassId returns, so the two
// must stay in step.
PFNKIVCREATEINSTANCE ZepApp_GetCreateInstance(void) { return ZepViewer_CreateInstance; }

}  // extern "C"
