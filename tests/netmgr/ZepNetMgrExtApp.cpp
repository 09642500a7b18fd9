// The companion applet of the exit-while-pending case: it starts two lookups in a row, closes
// itself 5 ms after the first answer with the second still pending, and tells the test applet
// whether the second answer stayed away.
#include "ZepNetMgr.h"

namespace {

ZepNetMgrExtApp* App(IApplet* p) { return reinterpret_cast<ZepNetMgrExtApp*>(p); }

// The test object the companion reports to, while it is still the one that runs: a pointer
// from any other sender, or one whose run has ended, is never written through.
ZepNetMgrObject* Test(ZepNetMgrExtApp* pMe) {
  ZepNetMgrObject* live = ZepNetMgr_LiveTest();
  return pMe->pTest && pMe->pTest == live ? live : nullptr;
}

void Progress(ZepNetMgrExtApp* pMe, const char* pszText) {
  if (ZepNetMgrObject* t = Test(pMe)) IZEPEXT_ShowText(&t->base, pszText);
}

void MarkFailed(ZepNetMgrExtApp* pMe) {
  if (ZepNetMgrObject* t = Test(pMe)) t->bExtAppFailed = 1;
}

}  // namespace

extern "C" {

void ZepNetMgr_ExtAppStop(ZepNetMgrExtApp* pMe) {
  Progress(pMe, "Stopping external app");
  ISHELL_CloseApplet(pMe->base.pIShell, FALSE);
}

void ZepNetMgr_GetHostByName4_Callback2(ZepNetMgrExtApp* pMe) {
  if (pMe->bAnswered) {
    // The answer went out from the stop already: the test side judges this late callback.
    if (ZepNetMgrObject* t = Test(pMe)) ZepNetMgr_GetHostByName4_LateAnswer(t);
    return;
  }
  Progress(pMe, "Error: ZepNetMgr_GetHostByName4_Callback2 called");
  zepnet::Cancel<ZepNetMgr_ExtAppStop>(pMe);
  MarkFailed(pMe);
  ISHELL_CloseApplet(pMe->base.pIShell, FALSE);
}

void ZepNetMgr_GetHostByName4_Callback1(ZepNetMgrExtApp* pMe) {
  Progress(pMe, "ZepNetMgr_GetHostByName4_Callback1");
  ZepNetMgrObject* t = Test(pMe);
  if (!pMe->pINetMgr || !t) return;
  INETMGR_GetHostByName(pMe->pINetMgr, nullptr, nullptr, nullptr);
  Progress(pMe, "Performing second DNS lookup");
  DBGPRINTF("Performing second DNS lookup");
  zepnet::Lookup<ZepNetMgr_GetHostByName4_Callback2>(t, &pMe->pLookup, pMe->pINetMgr,
                                                     t->szKnownHost, &pMe->lookup, pMe, TRUE);
  zepnet::After<ZepNetMgr_ExtAppStop>(pMe, 5);
}

void ZepNetMgr_ExtAppFirstLookup(ZepNetMgrExtApp* pMe) {
  ZepNetMgrObject* t = Test(pMe);
  if (!t) return;
  INETMGR_GetHostByName(pMe->pINetMgr, nullptr, nullptr, nullptr);
  Progress(pMe, "Performing first DNS lookup");
  DBGPRINTF("Performing first DNS lookup");
  zepnet::Lookup<ZepNetMgr_GetHostByName4_Callback1>(t, &pMe->pLookup, pMe->pINetMgr,
                                                     t->szKnownHost, &pMe->lookup, pMe, TRUE);
}

boolean ZepNetMgr_ExtAppInit(IApplet* pApp) {
  App(pApp)->pTest = nullptr;
  App(pApp)->pINetMgr = nullptr;
  return TRUE;
}

// The pending lookup is cancelled and let go of; its records stay with the test object, so a
// port that answers anyway writes into memory that is still there, and the test side hears of
// it.
void ZepNetMgr_ExtAppFreeAppData(IApplet* pApp) { ZepNetMgr_LookupDrop(&App(pApp)->pLookup); }

boolean ZepNetMgr_ExtAppHandleEvent(IApplet* pApp, KivEvent evt, uint16_t, KivEventParam dwp) {
  ZepNetMgrExtApp* pMe = App(pApp);
  IShell* pShell = pMe->base.pIShell;
  switch (evt) {
    case EVT_ZEPNETMGR_EXTAPP_START: {
      auto* sender = reinterpret_cast<ZepNetMgrObject*>(dwp);
      if (!sender || sender != ZepNetMgr_LiveTest()) return FALSE;
      pMe->pTest = sender;
      ISHELL_StartApplet(pShell, ZEPNETMGR_CLSID_EXTAPP, 0, nullptr);
      return TRUE;
    }
    case EVT_APP_START:
      if (!Test(pMe)) {
        // Started without a test object to report to: nothing to do.
        ISHELL_CloseApplet(pShell, FALSE);
        return TRUE;
      }
      Progress(pMe, "Ext app: START event");
      ISHELL_CreateInstance(pShell, KIVCLSID_NETMGR, &pMe->pINetMgr);
      if (!pMe->pINetMgr) {
        zepnet::Cancel<ZepNetMgr_ExtAppStop>(pMe);
        MarkFailed(pMe);
        ISHELL_CloseApplet(pShell, FALSE);
      } else {
        ZepNetMgr_ExtAppFirstLookup(pMe);
      }
      return TRUE;
    case EVT_APP_STOP: {
      if (dwp) *reinterpret_cast<boolean*>(dwp) = TRUE;
      if (pMe->pINetMgr) {
        INETMGR_Release(pMe->pINetMgr);  // the second lookup is still pending
        pMe->pINetMgr = nullptr;
      }
      ZepNetMgrObject* t = Test(pMe);
      if (!t) return TRUE;
      pMe->bAnswered = TRUE;
      KivEvent answer =
          t->bExtAppFailed ? EVT_ZEPNETMGR_EXTAPP_FAILED : EVT_ZEPNETMGR_EXTAPP_PASSED;
      if (!ISHELL_SendEvent(pShell, ZepExt_FindAppClassId(pShell), answer, 0, 0)) {
        Progress(pMe, "Ext app start failure: ISHELL_SendEvent failed");
        DBGPRINTF("Ext app start failure: ISHELL_SendEvent failed");
      }
      return TRUE;
    }
    default:
      return FALSE;
  }
}

}  // extern "C"
