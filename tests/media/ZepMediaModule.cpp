// The module part of a media build: the five module hooks, the class factory, the extension
// check, and the test object's init, free and event hook.
#include "ZepMedia.h"

namespace {

constexpr KivClsId kExtClass = ZEPMEDIA_EXT_CLASS;
constexpr KivClsId kAppClass = ZEPMEDIA_APP_CLASS;
constexpr uint16_t kKeyStep = 0xE035;
constexpr KivEvent kEvtIgnored = 0x405;
constexpr int kDeviceInfoSize = 64;
constexpr uint32_t kPaneProperty = 0x01000000;

// The framework zero-fills what the module asks for: never less than the object.
constexpr int kObjectSize =
    sizeof(ZepMediaObj) < ZEPMEDIA_OBJECT_SIZE ? ZEPMEDIA_OBJECT_SIZE : int(sizeof(ZepMediaObj));

ZepTestList* ZepMedia_Init(ZepMediaObj* pMe) {
  auto* pInfo = static_cast<KivDeviceInfo*>(MALLOC(kDeviceInfoSize));
  if (!pInfo) return nullptr;
  pInfo->wStructSize = kDeviceInfoSize;
  ISHELL_GetDeviceInfo(pMe->base.pIShell, pInfo);
  pMe->nScreenWidth = pInfo->cxScreen;
  pMe->nScreenHeight = pInfo->cyScreen;
  FREE(pInfo);
  if (ISHELL_CreateInstance(pMe->base.pIShell, KIVCLSID_STATIC, &pMe->pPane) != SUCCESS ||
      !pMe->pPane) {
    pMe->pPane = nullptr;
    return nullptr;
  }
  int32_t m = pMe->nScreenHeight * 60 / 100;
  KivRect rc;
  rc.x = 0;
  rc.y = static_cast<int16_t>(m + 1);
  rc.dx = static_cast<int16_t>(pMe->nScreenWidth);
  rc.dy = static_cast<int16_t>(pMe->nScreenHeight - m - 1);
  ISTATICTEXT_SetRect(pMe->pPane, &rc);
  ISTATICTEXT_SetProperties(pMe->pPane, ISTATICTEXT_GetProperties(pMe->pPane) | kPaneProperty);
  return ZepMedia_CreateTestList(pMe);
}

ZepTestList* ZepMedia_Start(ZepExtObject* pObj, char* pszName) {
  ZepMediaObj* pMe = MediaMe(pObj);
  // The video pair and the special block are part of the module; only our test build runs them.
  pMe->bVideo = ZEPMEDIA_VIDEO;
  pMe->bSpecial = ZEPMEDIA_SPECIAL;
  if (pszName) STRLCPY(pszName, ZEPMEDIA_MODULE_NAME, ZEP_MODULE_NAME_SIZE);
  return ZepMedia_Init(pMe);
}

void ZepMedia_Free(ZepExtObject* pObj) {
  ZepMediaObj* pMe = MediaMe(pObj);
  if (pMe->cbCase.pfnCancel) pMe->cbCase.pfnCancel(&pMe->cbCase);
  ZepMedia_FreeMediaFiles(pMe);
  // The monitor and its signal go with the object, so no event reaches a freed object.
  if (pMe->pEntity) {
    IFSMonitorEntity_Release(pMe->pEntity);
    pMe->pEntity = nullptr;
  }
  if (pMe->pMonitor) {
    IFSMonitor_Release(pMe->pMonitor);
    pMe->pMonitor = nullptr;
  }
  if (pMe->pSignalCtl) {
    ISIGNALCTL_Detach(pMe->pSignalCtl);
    ISIGNALCTL_Release(pMe->pSignalCtl);
    pMe->pSignalCtl = nullptr;
  }
  if (pMe->pSignal) {
    ISIGNAL_Release(pMe->pSignal);
    pMe->pSignal = nullptr;
  }
  if (pMe->pPane) {
    ISTATICTEXT_Release(pMe->pPane);
    pMe->pPane = nullptr;
  }
}

boolean ZepMedia_HandleEvent(ZepExtObject* pObj, KivEvent evt, uint16_t wp, KivEventParam) {
  ZepMediaObj* pMe = MediaMe(pObj);
  if (evt == EVT_KEY && wp == kKeyStep) {
    // Between cases the test index names no entry: the key is taken and does nothing.
    if (CMediaZep_CurrentEntry(pMe)) {
      int id = CMediaZep_TestId(pMe);
      if (id == 34 && (pMe->dwFlags & CF_RECORD_MODE)) {
        CMediaZep_OnStep(pMe);
      } else if (id >= 26 && id <= 28 && pMe->nStepCount < 4) {
        CMediaZep_OnParmStep(pMe);
      }
    }
    return TRUE;
  }
  return evt == kEvtIgnored ? TRUE : FALSE;
}

}  // namespace

boolean ZepMediaModule_CheckExtension(const char* pszExt) {
  const char* want = ZEPMEDIA_EXTENSION;
  int n = STRLEN(pszExt);
  int m = STRLEN(want);
  boolean ok = STRNICMP(pszExt, want, n < m ? n : m) == 0 ? TRUE : FALSE;
#if ZEPMEDIA_DEBUG_LINES
  if (ok) {
    DBGPRINTF("Correct extension");
  } else {
    DBGPRINTF("Incorrect extension - %s", pszExt);
  }
#endif
  return ok;
}

const char* ZepMediaModule_Name(void) { return ZEPMEDIA_MODULE_NAME; }

extern "C" {

int ZepMedia_CreateInstance(KivClsId cls, IShell* pIShell, IModule* pIModule, void** ppObj) {
  if (ppObj) *ppObj = nullptr;
#if ZEPMEDIA_DEBUG_LINES
  DBGPRINTF("ZepMedia_CreateInstance for AMRWB");
#endif
  if (cls == kExtClass) {
    if (ZepExt_NewEx(kObjectSize, cls, pIShell, pIModule, reinterpret_cast<ZepExtObject**>(ppObj),
                     ZepMedia_Start, ZepMedia_Free, ZepMedia_HandleEvent)) {
#if ZEPMEDIA_DEBUG_LINES
      DBGPRINTF("ZepMedia_CreateInstance for AMRWB SUCCESS");
#endif
      return SUCCESS;
    }
#if ZEPMEDIA_DEBUG_LINES
    DBGPRINTF("ZepMedia_CreateInstance for AMRWB FAILURE -- ZepExt_NewEx failed");
#endif
    return EFAILED;
  }
#if ZEPMEDIA_DEBUG_LINES
  DBGPRINTF(
      "ZepMedia_CreateInstance for AMRWB FAILURE -- wrong class ID - expected = 0x%x, "
      "actual = 0x%x",
      kExtClass, cls);
#endif
  return EFAILED;
}

const char* ZepApp_GetModuleName(void) { return ZEPMEDIA_MODULE_NAME; }
KivClsId ZepApp_GetExtClassId(void) { return kExtClass; }
KivClsId ZepApp_GetAppClassId(void) { return kAppClass; }
KivClsId ZepApp_GetUserAppClassId(void) { return 0; }
PFNKIVCREATEINSTANCE ZepApp_GetCreateInstance(void) { return ZepMedia_CreateInstance; }

}  // extern "C"
