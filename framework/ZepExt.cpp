// The test object: construction, its operation table, and the operations that talk to the frame
// applet (text, refresh, prompts, resume, close request) or write the debug file.
#include "ZepApp.h"

namespace {

// Name and type change together. A null name stores an empty string, and a longer one is cut to
// 127 characters plus the terminator.
void Ext_SetName(ZepExtObject* me, const char* name, int32_t type) {
  if (name) {
    STRLCPY(me->szTestName, name, sizeof me->szTestName);
  } else {
    me->szTestName[0] = 0;
  }
  me->nTestType = type;
}

uint32_t Ext_AddRef(ZepExtObject* me) { return ++me->nRefs; }

// Returns the references left, or 0 once the object is gone. The last release gives back the
// components and frees the argument pointer array, but not the strings it points to. It does not
// call the table's Free operation.
uint32_t Ext_Release(ZepExtObject* me) {
  if (!me) return 0;
  if (--me->nRefs) return me->nRefs;
  DIAGEVENT(15, me->clsID, 0);
  if (me->pIDisplay) IDISPLAY_Release(me->pIDisplay);
  if (me->pILog) IZEPLOG_Release(me->pILog);
  if (me->pExtra) me->pExtra->pvt->Release(me->pExtra);
  // The shell pointer is copied out because it is released last, after the block that holds it has
  // been freed.
  IShell* shell = me->pIShell;
  if (me->pIModule) IMODULE_Release(me->pIModule);
  FREEIF(me->ppszArgv);
  FREE(me);
  if (shell) ISHELL_Release(shell);
  return 0;
}

void Ext_GetCurrentTest(ZepExtObject* me, ZepCurrentTest* out) {
  if (!out) return;
  STRLCPY(out->szName, me->szTestName, sizeof out->szName);
  out->nType = me->nTestType;
}

// The entry arrives by value and only its name and type are kept, so nCurrentTest stays as it was.
void Ext_SetCurrentTest(ZepExtObject* me, ZepTestEntry entry) {
  Ext_SetName(me, entry.szName, entry.nType);
}

// The frame applet that runs this object: the one that created it and said so, else the one the
// applet history shows.
KivClsId Ext_FrameClass(ZepExtObject* me) {
  return me->clsApp ? me->clsApp : ZepExt_FindAppClassId(me->pIShell);
}

// Clears the current test before the event leaves, so a frame that handles it at once already
// finds none running. If the shell refuses the queued post, the same event goes out with the send
// flag, and that result is returned.
boolean Ext_ResumeTest(ZepExtObject* me) {
  me->nCurrentTest = -1;
  Ext_SetName(me, nullptr, 0);
  KivClsId cls = Ext_FrameClass(me);
  if (ISHELL_PostEventEx(me->pIShell, KIV_EVTFLG_QUEUE, cls, EVT_ZEP_RESUME, 0, 0)) return TRUE;
  return ISHELL_PostEventEx(me->pIShell, KIV_EVTFLG_SEND, cls, EVT_ZEP_RESUME, 0, 0);
}

// The target is whichever applet is active now, which need not be the frame. Resume and close
// requests go to Ext_FrameClass instead.
boolean Ext_SendToActive(ZepExtObject* me, KivEvent evt, KivEventParam dwp) {
  return ISHELL_SendEvent(me->pIShell, ISHELL_ActiveApplet(me->pIShell), evt, 0, dwp);
}

// Only the pointer travels in the event; the text is not copied here.
boolean Ext_ShowText(ZepExtObject* me, const char* text) {
  return Ext_SendToActive(me, EVT_ZEP_SHOW_TEXT, reinterpret_cast<KivEventParam>(text));
}

boolean Ext_ShowTextW(ZepExtObject* me, const KivWChar* text) {
  return Ext_SendToActive(me, EVT_ZEP_SHOW_TEXTW, reinterpret_cast<KivEventParam>(text));
}

void Ext_DbgLog(ZepExtObject* me, const char* text) {
  if (!text) return;
  IFileMgr* fm = nullptr;
  if (ISHELL_CreateInstance(me->pIShell, KIVCLSID_FILEMGR, &fm) != SUCCESS || !fm) return;
  // Append only: a debug file that does not exist yet is not created here.
  if (IFile* f = IFILEMGR_OpenFile(fm, kZepDebugFile, _OFM_APPEND)) {
    IFILE_Write(f, text, static_cast<uint32_t>(STRLEN(text)));
    IFILE_Write(f, "\n", 1);
    IFILE_Release(f);
  }
  IFILEMGR_Release(fm);
}

void Ext_Refresh(ZepExtObject* me) { Ext_SendToActive(me, EVT_ZEP_REFRESH, 0); }

// The request holds the caller's string pointers, not copies. If memory runs out or nobody takes
// the request, pfn is called with -1 before this returns.
void Ext_ShowPrompt(ZepExtObject* me, const char* title, const char* text, const char* buttons,
                    PFNZEPPROMPT pfn) {
  auto* req = static_cast<ZepPromptRequest*>(MALLOC(sizeof(ZepPromptRequest)));
  if (!req) {
    if (pfn) pfn(me, -1);
    return;
  }
  req->pObj = me;
  req->pszTitle = title;
  req->pszText = text;
  req->pszButtons = buttons;
  req->pfnCallback = pfn;
  // Must be set before the send, because the frame accepts the event only for this pointer.
  // Whoever takes the request over clears the field, which is how the check after the send tells
  // who owns it.
  me->pPendingPrompt = req;
  Ext_SendToActive(me, EVT_ZEP_PROMPT, reinterpret_cast<KivEventParam>(req));
  // Only the pointer value is compared; req is not read, since a frame that took it may already
  // have freed it.
  if (me->pPendingPrompt == req) {
    // No frame applet of ours took the request (another applet is in the foreground): it is
    // still ours to free, and the dialog was not shown.
    me->pPendingPrompt = nullptr;
    FREE(req);
    if (pfn) pfn(me, -1);
  }
}

boolean Ext_IsRetry(ZepExtObject* me) { return me->bRetry ? TRUE : FALSE; }

void Ext_PrintLine(ZepExtObject* me, const char* text) {
  if (!me->pIDisplay) return;
  int h = ZepAppUI_LineHeight(me->pIDisplay);
  KivDeviceInfo di{};
  di.wStructSize = sizeof di;
  ISHELL_GetDeviceInfo(me->pIShell, &di);
  // A strip one text line high along the bottom edge: with cyScreen 320 and h 16 it starts at y
  // 304 and spans the full width.
  KivRect rc{0, static_cast<int16_t>(di.cyScreen - h), static_cast<int16_t>(di.cxScreen),
             static_cast<int16_t>(h)};
  ZepAppUI_FillRect(me->pIDisplay, &rc);
  KivWChar wide[64];
  // With null text this stays an empty string, so the call just blanks the strip.
  wide[0] = 0;
  if (text) {
    // At most 63 characters are drawn; the caller's text is not touched.
    char cut[64];
    STRLCPY(cut, text, sizeof cut);
    // The size given is the buffer's size in bytes, not its 64 elements.
    STRTOWSTR(cut, wide, static_cast<int>(sizeof wide));
  }
  IDISPLAY_DrawText(me->pIDisplay, ZEP_FONT, wide, -1, 0, 0, &rc, 0x420);
  IDISPLAY_Update(me->pIDisplay);
}

boolean Ext_RequestClose(ZepExtObject* me) {
  return ISHELL_SendEvent(me->pIShell, Ext_FrameClass(me), EVT_ZEP_CLOSE_REQUEST, 0, 0);
}

void Ext_SetCurrentTestName(ZepExtObject* me, const char* name, int32_t type) {
  Ext_SetName(me, name, type);
}

// Gives the stored class as it is, possibly 0, without the history lookup of Ext_FrameClass.
KivClsId Ext_GetAppClassId(ZepExtObject* me) { return me->clsApp; }

}  // namespace

extern "C" {

// On success the caller holds the single reference. Rejected arguments leave *ppObj untouched;
// later failures leave it null.
boolean ZepExt_NewEx(int nSize, KivClsId cls, IShell* pIShell, IModule* pIModule,
                     ZepExtObject** ppObj, PFNZEPINIT pfnInit, PFNZEPFREE pfnFree,
                     PFNZEPEXTEVENT pfnEvent) {
  DIAGEVENT(14, cls, 0);
  if (!ppObj || !pIShell || nSize < 0) {
    DIAGEVENT(15, cls, 0);
    return FALSE;
  }
  *ppObj = nullptr;
  size_t size = static_cast<size_t>(nSize);
  // A size too small for the framework's part is taken as the module's extra bytes and added to
  // it. With the 192-byte part, 100 gives 292, while 200 stays 200.
  if (size < sizeof(ZepExtObject)) size += sizeof(ZepExtObject);
  // The operation table sits behind the object in the same block, so one FREE releases both. Each
  // object has its own table because pfnInit and pfnFree differ by module.
  size_t tableAt = KIV_TABLE_OFFSET(size);
  auto* block = static_cast<uint8_t*>(MALLOC(tableAt + sizeof(IZEPEXTVtbl)));
  if (!block) {
    DIAGEVENT(15, cls, 0);
    return FALSE;
  }
  auto* me = reinterpret_cast<ZepExtObject*>(block);
  auto* vt = reinterpret_cast<IZEPEXTVtbl*>(block + tableAt);
  bool ok = false;
  IAppletControl* ctl = nullptr;
  // The applet control is released unused; being able to create it is a condition for building the
  // object. The applet active at this moment is recorded as the frame.
  if (ISHELL_CreateInstance(pIShell, KIVCLSID_APPLETCTL, &ctl) == SUCCESS && ctl) {
    me->clsApp = ISHELL_ActiveApplet(pIShell);
    IAPPLETCONTROL_Release(ctl);
    ok = true;
  }
  if (ok) {
    *vt = IZEPEXTVtbl{Ext_AddRef,
                      Ext_Release,
                      pfnInit,
                      Ext_GetCurrentTest,
                      Ext_SetCurrentTest,
                      Ext_ResumeTest,
                      Ext_ShowText,
                      Ext_ShowTextW,
                      pfnFree,
                      Ext_DbgLog,
                      Ext_Refresh,
                      Ext_ShowPrompt,
                      Ext_IsRetry,
                      Ext_PrintLine,
                      Ext_RequestClose,
                      Ext_SetCurrentTestName,
                      Ext_GetAppClassId};
    me->pvt = vt;
    me->nRefs = 1;
    me->pIShell = pIShell;
    me->pIModule = pIModule;
    me->pfnEvent = pfnEvent;
    me->nCurrentTest = -1;
    me->clsID = cls;
    // Each step runs only if the earlier ones succeeded, and the extra component needs the log to
    // exist before SetLog.
    ok = ISHELL_CreateInstance(pIShell, KIVCLSID_ZEPLOG, &me->pILog) == SUCCESS && me->pILog;
    if (ok && kZepExtraComponent) {
      ok = ISHELL_CreateInstance(pIShell, ZEP_CLSID_EXTRA, &me->pExtra) == SUCCESS && me->pExtra;
      if (ok) me->pExtra->pvt->SetLog(me->pExtra, me->pILog);
    }
    ok = ok && ISHELL_CreateInstance(pIShell, KIVCLSID_DISPLAY, &me->pIDisplay) == SUCCESS &&
         me->pIDisplay;
  }
  // These tests also read pointers that were never assigned when an early step failed, so they
  // rely on MALLOC returning zeroed memory.
  if (!ok) {
    if (me->pIDisplay) IDISPLAY_Release(me->pIDisplay);
    if (me->pExtra) me->pExtra->pvt->Release(me->pExtra);
    if (me->pILog) IZEPLOG_Release(me->pILog);
    FREE(block);
    DIAGEVENT(15, cls, 0);
    return FALSE;
  }
  // Shell and module references are taken only once nothing can fail any more, which is why the
  // failure path does not release them.
  ISHELL_AddRef(pIShell);
  if (pIModule) IMODULE_AddRef(pIModule);
  *ppObj = me;
  return TRUE;
}

boolean ZepExt_New(int nSize, KivClsId cls, IShell* pIShell, IModule* pIModule,
                   ZepExtObject** ppObj, PFNZEPINIT pfnInit, PFNZEPFREE pfnFree) {
  return ZepExt_NewEx(nSize, cls, pIShell, pIModule, ppObj, pfnInit, pfnFree, nullptr);
}

// Walks the history from index 0 and returns the first class that is either of the module's two
// applets. For a history of other, user, kernel the answer is user. The kernel class is also the
// answer when nothing matches or the history is unavailable, so callers cannot tell these cases
// apart.
KivClsId ZepExt_FindAppClassId(IShell* pIShell) {
  KivClsId kernel = ZepApp_GetAppClassId();
  KivClsId user = ZepApp_GetUserAppClassId();
  IAppHistory* hist = nullptr;
  if (!pIShell || ISHELL_CreateInstance(pIShell, KIVCLSID_APPHISTORY, &hist) != SUCCESS || !hist) {
    return kernel;
  }
  KivClsId found = kernel;
  int n = IAPPHISTORY_Count(hist);
  for (int i = 0; i < n; ++i) {
    KivClsId c = IAPPHISTORY_GetClass(hist, i);
    // A zero class ends the walk, even if the count promises more entries.
    if (!c) break;
    if (c == kernel || (user && c == user)) {
      found = c;
      break;
    }
  }
  IAPPHISTORY_Release(hist);
  return found;
}

}  // extern "C"
