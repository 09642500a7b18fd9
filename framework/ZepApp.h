// The frame applet's record and the framework's internal functions: frame applet (ZepAppFrame),
// run engine (ZepAppTest), screens and dialogs (ZepAppUI), options and modules (ZepAppCfg).
#ifndef ZEP_APP_H
#define ZEP_APP_H

#include "ZepExt.h"
#include "ZepScreen.h"

// The framework is built in three variants from these sources; a module links one of them.
// 0: the current framework. 1: the older build (module end keeps zep.pref; the default mode is
// kernel and user mode). 2: the oldest build, which adds: no session start arguments, the Mode
// Option screen in Local Options, an extra component in every test object, case-sensitive
// configured-module names, and modules listed in the controller's zep.cls.
#ifndef ZEP_OLDER_BUILD
#define ZEP_OLDER_BUILD 0
#endif
constexpr bool kZepKeepsPrefAtModuleEnd = ZEP_OLDER_BUILD >= 1;
constexpr bool kZepDefaultModeBoth = ZEP_OLDER_BUILD >= 1;
constexpr bool kZepNoSessionArgs = ZEP_OLDER_BUILD >= 2;
constexpr bool kZepModeMenuInLocalOptions = ZEP_OLDER_BUILD >= 2;
constexpr bool kZepExtraComponent = ZEP_OLDER_BUILD >= 2;
constexpr bool kZepConfiguredCaseSensitive = ZEP_OLDER_BUILD >= 2;
constexpr bool kZepReadsClsFile = ZEP_OLDER_BUILD >= 2;

// Screens of the frame applet.
enum : int32_t {
  ZEP_SCREEN_NONE = 0,
  ZEP_SCREEN_MAIN = 1,
  ZEP_SCREEN_TESTS = 2,
  ZEP_SCREEN_RUN = 3,
  ZEP_SCREEN_DIALOG = 5,
  ZEP_SCREEN_CONFIG_OPTIONS = 6,
  ZEP_SCREEN_LOCAL_OPTIONS = 7,
  ZEP_SCREEN_RUN_OPTION = 8,
  ZEP_SCREEN_LOG_OPTIONS = 9,
  ZEP_SCREEN_MODE_OPTION = 10,
  ZEP_SCREEN_LOG_FILTER = 11,
  ZEP_SCREEN_LOG_SESSION = 12,
  ZEP_SCREEN_RESULTS = 13,
  ZEP_SCREEN_HELP = 14,
  ZEP_SCREEN_HANDOFF = 16,
  ZEP_SCREEN_EXIT = 17,
  ZEP_SCREEN_COUNT = 18,
};

// Run states of the run engine. The state changes only through ZepAppTest_SetRunState, which
// writes each change to the debug output by name.
enum ZepRunState : int32_t {
  ZEP_RUN_IDLE = 0,
  ZEP_RUN_WAIT_RESUME = 1,
  ZEP_RUN_INTERACTIVE = 2,
  ZEP_RUN_WAIT_RESTART = 3,
  ZEP_RUN_PROMPT = 4,
  ZEP_RUN_RESULT = 5,
  ZEP_RUN_MENU = 6,
  ZEP_RUN_TIMER = 7,
};

// Run flags of one module.
enum : uint8_t {
  ZEP_RUNFLAG_INTERACTIVE = 1,
  ZEP_RUNFLAG_AUTOMATED = 2,
  ZEP_RUNFLAG_NAMED = 4,
  ZEP_RUNFLAG_CONFIGURED = 8,
};

// Menu and result command IDs.
enum : uint16_t {
  ZEP_CMD_RUN_ALL = 50,
  ZEP_CMD_FIRST_MODULE = 51,
  ZEP_CMD_CONTINUE = 200,
  ZEP_CMD_PASS = 201,
  ZEP_CMD_FAIL = 202,
  ZEP_CMD_RETRY = 207,
  ZEP_CMD_DROP_SAVED_RUN = 3001,
  ZEP_CMD_RESUME_SAVED_RUN = 3002,
};

constexpr int32_t ZEP_NO_ENTRY = 0x7FFF;
constexpr int ZEP_RUN_TIMER_MS = 300;
constexpr uint32_t ZEP_PAUSE_VERSION = 0x02010000;
constexpr int ZEP_CONFIG_BUFFER = 20000;

extern const char kZepPrefFile[];       // "zep.pref"
extern const char kZepCfgFile[];        // "zep.cfg"
extern const char kZepDebugFile[];      // "Shared/jux/zep.dbg"
extern const char kZepTimestampFile[];  // "fs:/shared/timestamp.tmp"
extern const char kZepTestConfig[];     // "fs:/~0x01010001/testconfig.rzx"
extern const char kZepClsFile[];        // "fs:/~0x01010001/zep.cls"

// The extra component every test object of the oldest build holds after its log component.
constexpr KivClsId ZEP_CLSID_EXTRA = 0x0101280Fu;

struct ZepModuleEntry {
  KivClsId clsExt;
  char szName[ZEP_MODULE_NAME_SIZE];
  uint16_t nConfigId;
  uint8_t nRunFlags;
  char** ppszTests;  // selected-test list (NULL: every test); the strings belong to the args
  uint8_t bQueued;
  ZepModuleEntry* pNextQueued;
  uint8_t bUserMode;
};

struct ZepModuleTable {
  ZepModuleEntry* pEntries;
  int32_t nCount;
};

// The options record of zep.cfg, in file order.
struct ZepOptions {
  int32_t nLogFilter;
  int32_t nRunOption;
  int32_t nMode;
  int32_t nSessionNumber;
  int32_t nSessionMode;
  int32_t nConfigured;
};
#if UINTPTR_MAX == 0xFFFFFFFFu
#ifdef __cplusplus
static_assert(sizeof(ZepOptions) == 24, "the options are the 24 bytes of zep.cfg");
#endif
#endif

struct ZepApp;
typedef void (*PFNZEPSCREEN)(ZepApp* pMe, uint16_t wId, KivEventParam dwData);
// Dialog answer: the callback data and the button index (-1: not shown).
typedef void (*PFNZEPDIALOG)(void* pData, int16_t nButton);

struct ZepScreenEntry {
  PFNZEPSCREEN pfnHandler;
  int32_t nParent;
};

// The open dialog: shaped as a callback record, so closing it is a call of its cancel function.
// A prompt of a test object keeps its module's callback in pfnPrompt instead of pfnCallback.
struct ZepDialog {
  void (*pfnCancel)(ZepDialog* pDlg);  // ZepAppUI_CloseDialog
  ZepApp* pApp;
  PFNZEPDIALOG pfnCallback;
  void* pCallbackData;
  PFNZEPPROMPT pfnPrompt;
};

// Gesture recognition state of the touch screen.
struct ZepGestures {
  KivRect rc[5];  // A top right, B top left, C bottom left, D top left, E bottom right
  uint32_t nClrBits;
  uint32_t nEndBits;
  uint32_t dwEndFirst;
  uint32_t dwEndSecond;
  uint8_t bClrFormed;
  uint8_t bEndFormed;
};

// The frame applet: an applet record whose own fields follow the generic header.
struct ZepApp {
  KivAppletRec base;
  int32_t nHelpItem;
  IFileMgr* pIFileMgr;
  IZEPLOG* pILog;
  ZepModuleTable* pModules;
  KivClsId clsModule;  // test-object class of the module being run
  ZepTestList* pList;
  ZepExtObject* pTestObj;
  int32_t nCurrent;  // entry index; ZEP_NO_ENTRY for none, -1 after module end
  // Filled by the module's init. Larger than the 32 bytes a module may write, so that a module
  // copying a longer name cannot write past it.
  char szModuleName[ZEP_TEST_NAME_SIZE];
  int32_t nEntryRepeat;
  int32_t nListRepeat;
  int32_t nDone;
  int32_t nTotal;
  int32_t nCaseNumber;
  ZepOptions opts;
  int32_t nScreen;
  int32_t nRunState;
  ZepScreenEntry screens[ZEP_SCREEN_COUNT];
  // Controls.
  IMenu* pMenu;  // the shared menu; a softkey control while the result softkeys are shown
  IMenu* pTestsMenu;
  IMenu* pDlgSoftkey;
  IStaticText* pDlgText;
  IStaticText* pText;
  IStaticText* pHeader1;
  IStaticText* pHeader2;
  int32_t bRunAll;
  int32_t nEffLogFilter;
  int32_t nEffRunOption;
  int32_t nEffMode;
  uint16_t cxScreen;
  uint16_t cyScreen;
  KivRect rcSoftkey;
  ZepGestures gestures;
  uint8_t bFreshStart;
  // Start arguments.
  char* pszArgs;      // tokenised
  char* pszArgsCopy;  // untouched
  int32_t nArgc;
  char** ppszArgv;
  ZepDialog* pDialog;
  int32_t nDialogPrevScreen;
  // Run queue.
  ZepModuleEntry* pCurModule;
  ZepModuleEntry* pQueueTail;
  ZepModuleEntry* pFirstUnqueued;
  uint8_t nRunFlags;
  uint8_t bContinuation;  // "-al"
  KivClsId clsOwn;
  uint8_t bResumeStart;  // "-re"
  uint8_t bCloseRequested;
  uint8_t bStopDeferred;
  uint8_t bCounterpartEnded;
  KivCallback cbModuleDone;
  uint8_t bUserModeRestartDue;
  // The frame class a saved run was handed to (command 3002), while its start may still be
  // reported as failed, and the deferred handling of the return from it.
  KivClsId clsResumeHandoff;
  KivCallback cbHandoffReturn;
};

// A saved run (zep.pref) in memory: the 40 bytes plus the argument string copy.
struct ZepPrefRecord {
  KivClsId clsModule;
  int32_t nCurrent;
  uint32_t dwReserved;
  int32_t bRunAll;
  uint16_t nListRepeat;
  uint16_t nEntryRepeat;
  int32_t nDone;
  uint32_t dwLogState;
  uint16_t wZero;
  uint8_t nRunFlags;
  uint8_t bHasArgs;
  KivClsId clsFrame;
  uint8_t bUserModeRestartDue;
  char* pszArgs;  // allocated copy or NULL
};
constexpr uint32_t ZEP_PREF_SIZE = 40;
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(offsetof(ZepPrefRecord, clsFrame) == 32 &&
                  offsetof(ZepPrefRecord, pszArgs) == ZEP_PREF_SIZE,
              "the saved run's fields lie as in the 40 bytes of zep.pref");
#endif

// ---- ZepAppFrame: the applet, its events, start-up and shut-down ----
boolean ZepAppFrame_HandleEvent(IApplet* pi, KivEvent evt, uint16_t wp, KivEventParam dwp);
boolean ZepAppFrame_Start(ZepApp* pMe);
boolean ZepAppFrame_CheckResume(ZepApp* pMe);
// A run without a saved one: the timestamp, then the Tests screen chooses and starts the run.
boolean ZepAppFrame_StartRun(ZepApp* pMe);
// Command 3002: resume the saved run, hand it to the frame class that saved it, or (when it
// cannot resume) delete it and start a fresh run.
void ZepAppFrame_ResumeSavedRun(ZepApp* pMe);
// The frame class the saved run was handed to could not start: the saved run is deleted and a
// fresh run starts here.
void ZepAppFrame_ResumeHandoffFailed(ZepApp* pMe);
void ZepAppFrame_Cleanup(ZepApp* pMe);
void ZepAppFrame_Refresh(ZepApp* pMe);
void ZepAppFrame_InitGestures(ZepApp* pMe);
uint32_t ZepAppFrame_HexToInt(const char* psz, int nDigits);
void ZepAppFrame_CloseOnButton(void* pData, int16_t nButton);
void ZepAppFrame_NotifyDone(IShell* pIShell);
void ZepAppFrame_ShowStatus(ZepApp* pMe, const char* pszMsg);
void ZepAppFrame_WriteTimestamp(ZepApp* pMe);
void ZepAppFrame_Pause(uint32_t ms);
boolean ZepAppFrame_IsKernelFrame(const ZepApp* pMe);
void ZepAppFrame_PostReport(ZepApp* pMe, KivEvent evt);
// Module table and run queue.
void ZepAppFrame_LoadOwnModule(ZepApp* pMe);
ZepModuleEntry* ZepAppFrame_FindModuleByName(ZepApp* pMe, const char* pszName);
ZepModuleEntry* ZepAppFrame_FindModuleByClassId(ZepApp* pMe, KivClsId cls);
void ZepAppFrame_QueueModules(ZepApp* pMe, char** ppszNames, int nCount, uint8_t nFlags);
ZepModuleEntry* ZepAppFrame_NextUnqueued(ZepApp* pMe, ZepModuleEntry* pEntry);
void ZepAppFrame_FreeModules(ZepApp* pMe);
int ZepAppFrame_MarkConfigured(ZepApp* pMe, boolean bCaseSensitive);
// Start arguments.
int ZepAppFrame_ParseArgs(ZepApp* pMe, char* pszArgs, int32_t* pnArgc, char*** pppszArgv);
char* ZepAppFrame_ParseRunList(ZepApp* pMe, char* pszToken);
char* ZepAppFrame_SplitList(char* psz, char*** pppszItems, char cSep, const char* pszStops,
                            int* pnCount);
const char* ZepAppFrame_SkipSpaces(const char* psz);
void ZepAppFrame_SetModuleTests(ZepApp* pMe, const char* pszName, char** ppszTests);
void ZepAppFrame_ClearArgCopy(ZepApp* pMe);
void ZepAppFrame_ApplyOptions(ZepApp* pMe);
// Resume file.
int ZepAppFrame_SavePref(ZepApp* pMe, const ZepPrefRecord* pRec);
int ZepAppFrame_LoadPref(ZepApp* pMe, ZepPrefRecord* pRec);
void ZepAppFrame_DeletePref(ZepApp* pMe);

// ---- ZepAppTest: module load, run timer, results, module end ----
void ZepAppTest_StartModule(ZepApp* pMe, ZepModuleEntry* pEntry, uint8_t nFlags);
void ZepAppTest_LoadRunConfig(ZepApp* pMe, uint8_t nFlags);
int ZepAppTest_LoadResInt(ZepApp* pMe, const char* pszFile, uint16_t nId, int* pnValue);
boolean ZepAppTest_LoadModule(ZepApp* pMe, KivClsId cls, uint8_t nFlags);
boolean ZepAppTest_InitModuleLog(ZepApp* pMe, ZepExtObject* pObj, const char* pszName);
boolean ZepAppTest_SelectTests(ZepApp* pMe, uint8_t nFlags);
void ZepAppTest_SetRunState(ZepApp* pMe, ZepRunState nState);
const char* ZepAppTest_RunStateName(int32_t nState);
void ZepAppTest_OnTimer(void* pData);
int32_t ZepAppTest_NextTest(ZepApp* pMe);
// Entries done x 100 / entries total, 0 without a total (computed without overflow).
int32_t ZepAppTest_Percent(const ZepApp* pMe);
void ZepAppTest_OnResume(ZepApp* pMe);
void ZepAppTest_ShowText(ZepApp* pMe, const void* pText, boolean bWide);
boolean ZepAppTest_RouteEvent(ZepApp* pMe, KivEvent evt, uint16_t wp, KivEventParam dwp);
boolean ZepAppTest_HandleEvent(ZepApp* pMe, KivEvent evt, uint16_t wp, KivEventParam dwp);
void ZepAppTest_DrawProgress(ZepApp* pMe, int32_t nKind, const char* pszModule,
                             const char* pszEntry, int32_t nCase, int32_t nPercent);
void ZepAppTest_SetProgress(void* pData, void* pIgnored, int nCase);
boolean ZepAppTest_SaveState(ZepApp* pMe);
// How a resume of a saved run ended: resumed; failed (the record names a module or entry this
// frame cannot resume); or failed without a module table (the own module could not be added).
enum class ZepResumeResult { kResumed, kFailed, kNoModules };
ZepResumeResult ZepAppTest_Resume(ZepApp* pMe, ZepPrefRecord* pRec);
void ZepAppTest_ModuleDone(void* pData);
void TEST_ClearContext(ZepApp* pMe, uint8_t nLogFlag);
boolean ZepAppTest_StartUserMode(ZepApp* pMe);
char* ZepAppTest_BuildArgs(ZepApp* pMe);
char* ZepAppTest_BuildOptionArgs(ZepApp* pMe);
ZepModuleEntry* ZepAppTest_NextQueuedModule(ZepApp* pMe, uint8_t* pnFlags);
ZepModuleEntry* ZepAppTest_NextModule(ZepApp* pMe, uint8_t* pnFlags);
ZepTestEntry* ZepAppTest_CurrentEntry(ZepApp* pMe);
boolean ZepAppTest_FileSystemFull(ZepExtObject* pObj);
uint8_t ZepAppTest_FlagsForOptions(const ZepApp* pMe);

// ---- ZepAppUI: screens, controls, result softkeys and dialogs ----
boolean ZepAppUI_InitScreens(ZepApp* pMe);
boolean ZepAppUI_CreateControls(ZepApp* pMe);
boolean ZepAppUI_HandleEvent(ZepApp* pMe, KivEvent evt, uint16_t wp, KivEventParam dwp);
void ZepAppUI_SetScreen(ZepApp* pMe, int32_t nScreen);
// Puts a menu control back in the shared menu's place (after the result softkeys).
void ZepAppUI_RestoreMenu(ZepApp* pMe);
void ZepAppUI_ShowResultMenu(ZepApp* pMe);
ZepModuleEntry* ZepAppUI_GetSelectedModule(ZepApp* pMe, uint16_t wId, KivEventParam dwData,
                                           uint8_t* pnFlags);
void ZepAppUI_ReleaseControls(ZepApp* pMe);
void ZepAppUI_OnMain(ZepApp* pMe, uint16_t wId, KivEventParam dwData);
void ZepAppUI_OnTests(ZepApp* pMe, uint16_t wId, KivEventParam dwData);
void ZepAppUI_CloseApp(ZepApp* pMe, uint16_t wId, KivEventParam dwData);
boolean ZepAppUI_HandleKey(ZepApp* pMe, KivEvent evt, uint16_t wp, KivEventParam dwp);
void ZepAppUI_SuspendResume(ZepApp* pMe, boolean bActive);
void ZepAppUI_BuildMainMenu(ZepApp* pMe);
void ZepAppUI_OnConfigOptions(ZepApp* pMe, uint16_t wId, KivEventParam dwData);
void ZepAppUI_OnLocalOptions(ZepApp* pMe, uint16_t wId, KivEventParam dwData);
void ZepAppUI_OnRunOption(ZepApp* pMe, uint16_t wId, KivEventParam dwData);
void ZepAppUI_OnModeOption(ZepApp* pMe, uint16_t wId, KivEventParam dwData);
void ZepAppUI_OnLogOptions(ZepApp* pMe, uint16_t wId, KivEventParam dwData);
void ZepAppUI_OnLogFilter(ZepApp* pMe, uint16_t wId, KivEventParam dwData);
void ZepAppUI_OnLogSession(ZepApp* pMe, uint16_t wId, KivEventParam dwData);
void ZepAppUI_OnResults(ZepApp* pMe, uint16_t wId, KivEventParam dwData);
void ZepAppUI_OnHelp(ZepApp* pMe, uint16_t wId, KivEventParam dwData);
void ZepAppUI_ShowVersions(ZepApp* pMe);
boolean ZepAppUI_AddVersionItem(void* pData, const KivRegistryEntry* pEntry);
void ZepAppUI_OnNoModules(void* pData, int16_t nButton);
void ZepAppUI_ShowDialog(ZepApp* pMe, void* pCallbackData, const char* pszTitle,
                         const char* pszText, const char* pszButtons, PFNZEPDIALOG pfn);
void ZepAppUI_ShowPromptDialog(ZepApp* pMe, ZepExtObject* pObj, const char* pszTitle,
                               const char* pszText, const char* pszButtons, PFNZEPPROMPT pfn);
void ZepAppUI_OnDialogCommand(ZepApp* pMe, int16_t nButton);
void ZepAppUI_CloseDialog(ZepDialog* pDlg);
void ZepAppUI_ShowFatal(ZepApp* pMe, const char* pszText);
// Drawing helpers of the run display.
int ZepAppUI_LineHeight(IDisplay* pIDisplay);
void ZepAppUI_FillRect(IDisplay* pIDisplay, const KivRect* prc);
void ZepAppUI_HideResultMenu(ZepApp* pMe);
void ZepAppUI_ActivateResultMenu(ZepApp* pMe);
void ZepAppUI_ResetTexts(ZepApp* pMe);

// ---- ZepAppCfg: options file and module discovery ----
IFile* ZepAppCfg_Open(ZepApp* pMe, ZepOptions* pRec, boolean bCreate);
boolean ZepAppCfg_Read(ZepApp* pMe, ZepOptions* pRec);
void ZepAppCfg_SetLogFilter(ZepApp* pMe, int32_t n);
void ZepAppCfg_SetRunOption(ZepApp* pMe, int32_t n);
void ZepAppCfg_SetMode(ZepApp* pMe, int32_t n);
void ZepAppCfg_SetConfigured(ZepApp* pMe, int32_t n);
void ZepAppCfg_SetSession(ZepApp* pMe, int32_t nMode, int32_t nNumber);
int32_t ZepAppCfg_GetSessionNumber(ZepApp* pMe);
boolean ZepAppCfg_AddModule(ZepApp* pMe, KivClsId cls, const char* pszName);
int ZepAppCfg_CompareNoCase(const char* a, const char* b);
ZepModuleTable* ZepAppCfg_LoadModules(ZepApp* pMe);
boolean ZepAppCfg_OnRegistryEntry(void* pData, const KivRegistryEntry* pEntry);
// FALSE for an empty name or one with a path separator or "..": such a name from the registry or
// zep.cls never becomes a file name.
boolean ZepAppCfg_IsSafeName(const char* pszName);

#endif
