/* The test-applet framework as test modules see it: the five module hooks, the test list and
 * its entries, the prompt request, the framework events, and the test object (ZepExtObject) with
 * its operation table IZEPEXT. */
#ifndef ZEP_EXT_H
#define ZEP_EXT_H

#include "Kiv.h"
#include "KivModGen.h"
#include "ZepShared.h"

KIV_BEGIN_C

typedef struct ZepExtObject ZepExtObject;

/* ---- Kinds of test entry: what the run engine does before and after the run function. ---- */
#define ZEP_TEST_AUTO 0
#define ZEP_TEST_VERDICT 1
#define ZEP_TEST_PROMPT 2
#define ZEP_TEST_ASYNC 3
#define ZEP_TEST_RESTART 4
#define ZEP_TEST_ALWAYS 5
#define ZEP_TEST_MANUAL 6
#define ZEP_TEST_PROCESS 7
#define ZEP_TEST_RESTART_LAST 8
#define ZEP_TEST_BACKGROUND 9
#define ZEP_TEST_RESTART_CONFIRM 10
#define ZEP_TEST_PROMPT_CONFIRM 11
#define ZEP_TEST_VERDICT_CONFIRM 12
#define ZEP_TEST_RESTART_AUTO 13
#define ZEP_TEST_KIND_LAST 13

/* ---- Framework events. ---- */
#define EVT_ZEP_RESUME 0x7000     /* test object -> frame: the running entry finished */
#define EVT_ZEP_SHOW_TEXT 0x7001  /* narrow text in the text area */
#define EVT_ZEP_SHOW_TEXTW 0x7002 /* wide text in the text area */
#define EVT_ZEP_RESULT 0x7004     /* run engine -> event hook: the tester's result choice */
/* EVT_ZEP_LOG_VIEWER (0x7005, Results screen -> log component) is in ZepShared.h. */
#define EVT_ZEP_REFRESH 0x7006   /* redraw progress, text area and open menu */
#define EVT_ZEP_PROGRESS 0x7007  /* progress update with the case number */
#define EVT_ZEP_PROMPT 0x7008    /* 32-bit parameter: ZepPromptRequest */
#define EVT_ZEP_HIDE_MENU 0x700A /* hide the result menu */
#define EVT_ZEP_CLOSE_REQUEST 0x700B
#define EVT_ZEP_CLOSE 0x700C
#define EVT_ZEP_USER_MODE_ENDED 0x700D
#define EVT_ZEP_RUN_DONE 0x700E
#define EVT_ZEP_RESTART_ABORTED 0x700F
/* EVT_ZEP_RESTART_PENDING (0x7010) is in ZepShared.h. */
#define EVT_ZEP_PROMPT_CLOSE 0x7011

/* Word parameter of EVT_ZEP_RESULT. */
#define ZEP_RESULT_CONTINUE 0
#define ZEP_RESULT_PASS 1
#define ZEP_RESULT_FAIL 2
#define ZEP_RESULT_RETRY 7

/* The applets outside the system that receive the frame applet's run reports,
 * ZEP_CLSID_CONTROLLER and ZEP_CLSID_USER_COUNTERPART, are in ZepShared.h. */

/* Size of the module-name buffer the init operation fills (31 characters and the NUL). */
#define ZEP_MODULE_NAME_SIZE 32
#define ZEP_TEST_NAME_SIZE 128

/* ---- Module contract. ---- */
typedef void (*PFNZEPTEST)(ZepExtObject* pObj);
typedef boolean (*PFNZEPEXTEVENT)(ZepExtObject* pObj, KivEvent evt, uint16_t wp, KivEventParam dwp);
/* Prompt answer: the button index from 0, or -1 when the dialog was dismissed or not shown. */
typedef void (*PFNZEPPROMPT)(ZepExtObject* pObj, int nButton);

/* One test entry (a case or a group of cases). */
typedef struct ZepTestEntry {
  struct ZepTestEntry* pNext; /* run-chain link, written by the framework */
  PFNZEPTEST pfnRun;          /* NULL: the call is skipped, the kind still applies */
  PFNZEPTEST pfnResume;       /* after a restart or a return from the background */
  int32_t nType;              /* ZEP_TEST_... */
  uint16_t nRepeat;           /* runs in a row; 0 and 1 both mean once */
  char szName[ZEP_TEST_NAME_SIZE];
  uint8_t bNoResultMenu; /* keep the result menu hidden until SELECT */
  uint32_t dwModule;     /* the module's own word */
  uint8_t bClearHeaders; /* every progress update also clears the header lines */
  uint8_t bNoProgress;   /* no progress screen for this entry */
} ZepTestEntry;

/* The list header a module's init returns; the framework frees it (entries, then header). */
typedef struct ZepTestList {
  uint16_t nCount;
  uint16_t nRepeat; /* 0 is taken as 1 */
  ZepTestEntry* pEntries;
  ZepTestEntry* pHead; /* run-chain head, written by the framework */
} ZepTestList;

/* What IZEPEXT_ShowPrompt sends with EVT_ZEP_PROMPT; the frame applet frees it. */
typedef struct ZepPromptRequest {
  ZepExtObject* pObj;
  const char* pszTitle;
  const char* pszText;
  const char* pszButtons; /* labels separated by ':' */
  PFNZEPPROMPT pfnCallback;
  uint32_t dwReserved;
} ZepPromptRequest;

#if UINTPTR_MAX == 0xFFFFFFFFu
#ifdef __cplusplus
static_assert(sizeof(ZepTestEntry) == 156, "a test entry is 156 bytes on the platform");
static_assert(sizeof(ZepTestList) == 12, "a test list header is 12 bytes on the platform");
static_assert(sizeof(ZepPromptRequest) == 24, "a prompt request is 24 bytes on the platform");
#endif
#endif

/* The five hooks every module that links the framework defines. */
const char* ZepApp_GetModuleName(void);
KivClsId ZepApp_GetExtClassId(void);
KivClsId ZepApp_GetAppClassId(void);
KivClsId ZepApp_GetUserAppClassId(void);
PFNKIVCREATEINSTANCE ZepApp_GetCreateInstance(void);

/* ---- The test object. ---- */
typedef ZepTestList* (*PFNZEPINIT)(ZepExtObject* pObj, char* pszModuleName);
typedef void (*PFNZEPFREE)(ZepExtObject* pObj);

/* What IZEPEXT_GetCurrentTest copies out. */
typedef struct ZepCurrentTest {
  char szName[ZEP_TEST_NAME_SIZE];
  int32_t nType;
} ZepCurrentTest;
#if UINTPTR_MAX == 0xFFFFFFFFu
#ifdef __cplusplus
static_assert(sizeof(ZepCurrentTest) == 132,
              "the current-test record is a 128-byte name and a 32-bit type");
#endif
#endif

typedef struct IZEPEXTVtbl {
  uint32_t (*AddRef)(ZepExtObject* po);
  uint32_t (*Release)(ZepExtObject* po);
  ZepTestList* (*Init)(ZepExtObject* po, char* pszModuleName);
  void (*GetCurrentTest)(ZepExtObject* po, ZepCurrentTest* pOut);
  void (*SetCurrentTest)(ZepExtObject* po, ZepTestEntry entry);
  boolean (*ResumeTest)(ZepExtObject* po);
  boolean (*ShowText)(ZepExtObject* po, const char* pszText);
  boolean (*ShowTextW)(ZepExtObject* po, const KivWChar* pwszText);
  void (*Free)(ZepExtObject* po);
  void (*DbgLog)(ZepExtObject* po, const char* pszText);
  void (*Refresh)(ZepExtObject* po);
  void (*ShowPrompt)(ZepExtObject* po, const char* pszTitle, const char* pszText,
                     const char* pszButtons, PFNZEPPROMPT pfn);
  boolean (*IsRetry)(ZepExtObject* po);
  void (*PrintLine)(ZepExtObject* po, const char* pszText);
  boolean (*RequestClose)(ZepExtObject* po);
  void (*SetCurrentTestName)(ZepExtObject* po, const char* pszName, int32_t nType);
  KivClsId (*GetAppClassId)(ZepExtObject* po);
} IZEPEXTVtbl;

/* The component (class 0x0101280F) that test objects of the oldest framework build hold after
 * their log component; it is handed the log component once created. */
typedef struct IZepExtra IZepExtra;
typedef struct IZepExtraVtbl {
  uint32_t (*AddRef)(IZepExtra* po);
  uint32_t (*Release)(IZepExtra* po);
  int (*SetLog)(IZepExtra* po, IZEPLOG* pILog);
} IZepExtraVtbl;
struct IZepExtra {
  const IZepExtraVtbl* pvt;
};

/* The framework's part of every test object; the module's own fields follow it. */
struct ZepExtObject {
  const IZEPEXTVtbl* pvt;
  uint32_t nRefs;
  IShell* pIShell;
  IDisplay* pIDisplay;
  IModule* pIModule;
  IZEPLOG* pILog;
  IZepExtra* pExtra;    /* the oldest build's extra component; empty in the others */
  int32_t nCurrentTest; /* 1-based position of the running entry, -1 for none */
  PFNZEPEXTEVENT pfnEvent;
  char szTestName[ZEP_TEST_NAME_SIZE];
  int32_t nTestType;
  KivClsId clsID;
  boolean bRetry;
  int32_t nArgc;
  char** ppszArgv; /* the object's copy of the frame applet's argument pointers */
  /* The prompt request this object has sent and the frame applet has not yet taken over; the
   * frame applet accepts EVT_ZEP_PROMPT only for this pointer. */
  ZepPromptRequest* pPendingPrompt;
  KivClsId clsApp; /* the frame applet that runs the object */
};

#if UINTPTR_MAX == 0xFFFFFFFFu
#ifdef __cplusplus
static_assert(sizeof(ZepExtObject) == 192, "the framework's part is 192 bytes on the platform");
#endif
#endif

boolean ZepExt_NewEx(int nSize, KivClsId cls, IShell* pIShell, IModule* pIModule,
                     ZepExtObject** ppObj, PFNZEPINIT pfnInit, PFNZEPFREE pfnFree,
                     PFNZEPEXTEVENT pfnEvent);
boolean ZepExt_New(int nSize, KivClsId cls, IShell* pIShell, IModule* pIModule,
                   ZepExtObject** ppObj, PFNZEPINIT pfnInit, PFNZEPFREE pfnFree);
KivClsId ZepExt_FindAppClassId(IShell* pIShell);

#define IZEPEXT_AddRef(p) ((p)->pvt->AddRef(p))
#define IZEPEXT_Release(p) ((p)->pvt->Release(p))
#define IZEPEXT_Init(p, b) ((p)->pvt->Init((p), (b)))
#define IZEPEXT_GetCurrentTest(p, o) ((p)->pvt->GetCurrentTest((p), (o)))
#define IZEPEXT_SetCurrentTest(p, e) ((p)->pvt->SetCurrentTest((p), (e)))
#define IZEPEXT_ResumeTest(p) ((p)->pvt->ResumeTest(p))
#define IZEPEXT_ShowText(p, t) ((p)->pvt->ShowText((p), (t)))
#define IZEPEXT_ShowTextW(p, t) ((p)->pvt->ShowTextW((p), (t)))
#define IZEPEXT_Free(p) ((p)->pvt->Free(p))
#define IZEPEXT_DbgLog(p, t) ((p)->pvt->DbgLog((p), (t)))
#define IZEPEXT_Refresh(p) ((p)->pvt->Refresh(p))
#define IZEPEXT_ShowPrompt(p, ti, tx, b, fn) ((p)->pvt->ShowPrompt((p), (ti), (tx), (b), (fn)))
#define IZEPEXT_IsRetry(p) ((p)->pvt->IsRetry(p))
#define IZEPEXT_PrintLine(p, t) ((p)->pvt->PrintLine((p), (t)))
#define IZEPEXT_RequestClose(p) ((p)->pvt->RequestClose(p))
#define IZEPEXT_SetCurrentTestName(p, n, t) ((p)->pvt->SetCurrentTestName((p), (n), (t)))
#define IZEPEXT_GetAppClassId(p) ((p)->pvt->GetAppClassId(p))

/* The names test modules also call the operations by. */
#define ZepExt_ResumeTest(p) IZEPEXT_ResumeTest(p)
#define ZepExt_ShowText(p, t) IZEPEXT_ShowText((p), (t))
#define ZepExt_ShowTextW(p, t) IZEPEXT_ShowTextW((p), (t))
#define ZepExt_DbgLog(p, t) IZEPEXT_DbgLog((p), (t))
#define ZepExt_Refresh(p) IZEPEXT_Refresh(p)
#define ZepExt_ShowPrompt(p, ti, tx, b, fn) IZEPEXT_ShowPrompt((p), (ti), (tx), (b), (fn))
#define ZepExt_IsRetry(p) IZEPEXT_IsRetry(p)
#define ZepExt_PrintLine(p, t) IZEPEXT_PrintLine((p), (t))
#define ZepExt_RequestClose(p) IZEPEXT_RequestClose(p)
#define ZepExt_SetCurrentTestName(p, n, t) IZEPEXT_SetCurrentTestName((p), (n), (t))
#define ZepExt_GetAppClassId(p) IZEPEXT_GetAppClassId(p)

KIV_END_C

#endif
