// The Flash unit-test suite: the suite record every hook, group and step works on, the common
// fixture, the assert family and the group functions.
#pragma once

#include <type_traits>

#include "Kiv.h"
#include "KivCanvas.h"
#include "KivFlash.h"
#include "KivModel.h"
#include "KivRootContainer.h"
#include "KivSignal.h"
#include "KivUnitTest.h"
#include "KivWidget.h"

#define AEECLSID_FLASHUNIT_MAIN 0x01075B99u
#define AEECLSID_FLASHUNIT_BG 0x01087E93u

// Events between the main applet and the applets that talk to it.
#define EVT_BGTEST_RESULT 0x70C8
#define EVT_GET_UNITTEST 0x70C9

struct IWindowMgr;

struct CRVPSuite {
  IUnitTest* piUnitTest;
  IRootContainer* piRootContainer;
  IWidget* piRootWidget;
  IDisplayCanvas* piCanvas;
  IWidget* piFlashWdg;
  IFlashPlayer* piFlashPlayer;
  IDirectDisplay* piDirectDisplay;
  IWindowMgr* piWindowMgr;
  void* apiGroupObj[3];
  KivCallback acbGroup[3];
  ISignalCtl* piSigCtl;
  ModelListener mlFrameModel;
  boolean bModelSnap, bModelFilter, bModelAccept, bDrawSnap;
  HandlerDesc dhDraw;
  int32_t nDrawCount, nDrawTarget;
  KivRect rcFrameBuffer;
  KivCallback cbSnapshot;
  const char* pszImageName;
  const char* pszTestName;
  uint32_t nBgResult;
  boolean bDone;
  int32_t nState;
  int32_t nGroupSel;
};

// ---- member accessors of the framework object ----
inline UnitTestMembers* UT_Members(IUnitTest* ut) { return IUNITTEST_MEMBERS(ut); }
inline IModule* UT_GetModule(IUnitTest* ut) { return UT_Members(ut)->piModule; }
inline IShell* UT_GetShell(IUnitTest* ut) { return UT_Members(ut)->piShell; }
inline IDisplay* UT_GetDisplay(IUnitTest* ut) { return UT_Members(ut)->piDisplay; }
inline IUnitTestLog* UT_GetLogger(IUnitTest* ut) { return UT_Members(ut)->piLog; }
inline IUnitTestStep* UT_GetStep(IUnitTest* ut) { return UT_Members(ut)->piStep; }
inline void* UT_GetContext(IUnitTest* ut) { return UT_Members(ut)->pGroupContext; }

// Releases an interface through its table's Release (slot 1) when set, and clears the pointer.
struct UTAnyIface {
  const struct {
    uint32_t (*AddRef)(void*);
    uint32_t (*Release)(void*);
  } * pvt;
};
template <class T>
inline void UT_Release(T** pp) {
  if (pp && *pp) {
    auto* any = reinterpret_cast<UTAnyIface*>(*pp);
    any->pvt->Release(any);
    *pp = nullptr;
  }
}

// How debug lines show a pointer: "00000000" (as "%08x" shows NULL) or "non-NULL"; an address
// changes from run to run and would make two identical runs' output differ.
inline const char* UT_PointerText(const void* p) { return p ? "non-NULL" : "00000000"; }

// ---- the assert family ----
// Each builds the list label, actual, expected, message, end and hands it to the framework's
// logger with the caller's source file and line; TRUE exactly when the logger recorded it and
// the flags hold none of the not-passed bits.
boolean UT_LogRecord(CRVPSuite* s, uint32_t flags, const char* file, int line, const char* label,
                     const char* actual, const char* expected, const char* message);
boolean UT_AssertSuccessAt(CRVPSuite* s, int code, const char* message, const char* file, int line);
boolean UT_AssertFailureAt(CRVPSuite* s, int value, const char* message, const char* file,
                           int line);
boolean UT_AssertNotEqualAt(CRVPSuite* s, uintptr_t a, uintptr_t b, const char* format,
                            const char* message, const char* file, int line);
boolean UT_AssertTrueAt(CRVPSuite* s, int value, const char* message, const char* file, int line);
boolean UT_AssertSupportedAt(CRVPSuite* s, int code, const char* message, const char* file,
                             int line);
boolean UT_MessageAt(CRVPSuite* s, const char* message, const char* file, int line);
boolean UT_FrameworkErrorAt(CRVPSuite* s, const char* message, const char* file, int line);

#define UT_AssertSuccess(s, code, msg) \
  UT_AssertSuccessAt((s), (code), (msg), __FILE_NAME__, __LINE__)
#define UT_AssertFailure(s, v, msg) UT_AssertFailureAt((s), (v), (msg), __FILE_NAME__, __LINE__)
// A pointer operand is compared as its address but shown as "non-NULL" when set: an address
// differs from run to run and tells a reader nothing the comparison does not.
boolean UT_AssertNotEqualPtrAt(CRVPSuite* s, const void* a, const void* b, const char* format,
                               const char* message, const char* file, int line);
template <class A, class B>
inline boolean UT_AssertNotEqualAny(CRVPSuite* s, A a, B b, const char* format, const char* message,
                                    const char* file, int line) {
  if constexpr (std::is_pointer_v<A>) {
    return UT_AssertNotEqualPtrAt(s, a, reinterpret_cast<const void*>(static_cast<uintptr_t>(b)),
                                  format, message, file, line);
  } else {
    return UT_AssertNotEqualAt(s, static_cast<uintptr_t>(a), static_cast<uintptr_t>(b), format,
                               message, file, line);
  }
}
#define UT_AssertNotEqual(s, a, b, fmt, msg) \
  UT_AssertNotEqualAny((s), (a), (b), (fmt), (msg), __FILE_NAME__, __LINE__)
#define UT_AssertTrue(s, v, msg) UT_AssertTrueAt((s), (v), (msg), __FILE_NAME__, __LINE__)
#define UT_AssertSupported(s, code, msg) \
  UT_AssertSupportedAt((s), (code), (msg), __FILE_NAME__, __LINE__)
#define UT_Message(s, msg) UT_MessageAt((s), (msg), __FILE_NAME__, __LINE__)
#define UT_FrameworkError(s, msg) UT_FrameworkErrorAt((s), (msg), __FILE_NAME__, __LINE__)

// ---- the common fixture ----
void UTFlash_Setup(CRVPSuite* s);
int UTFlash_Init(CRVPSuite* s);
int UTFlash_RootInsert(CRVPSuite* s);
int UTFlash_CreateSignalNotify(CRVPSuite* s);
void UTFlash_OnEventPlayerCB(CRVPSuite* s);
void UTFlash_OnEventPlayer(CRVPSuite* s, IFlashPlayer* player, ISignalCtl* sig);
int UTFlash_LoadSWF(CRVPSuite* s, const char* url);
void UTFlash_UnloadSWF(CRVPSuite* s);
// Teardown parts: the player-event signal detached and released; the player released, the Flash
// widget taken out of the root container and released.
void UTFlash_DropSignal(CRVPSuite* s);
void UTFlash_DropPlayerAndWidget(CRVPSuite* s);
// The objects of one cycle kept in a group context with these members: its timers cancelled,
// then its frame model, signal, player-event signal (detached), signal factory and player released.
template <class Ctx>
void UTFlash_DropCycle(Ctx* c) {
  for (KivCallback& cb : c->acbTimer) CALLBACK_Cancel(&cb);
  UT_Release(&c->piFrameModel);
  UT_Release(&c->piSignal);
  if (c->piSigCtl) {
    ISIGNALCTL_Detach(c->piSigCtl);
    UT_Release(&c->piSigCtl);
  }
  UT_Release(&c->piSigFactory);
  UT_Release(&c->piFlashPlayer);
}
void UTFlash_SetTextController(CRVPSuite* s, const char* value);
void UTFlash_SetTTFont(CRVPSuite* s, IWidget* widget, KivClsId fontClass, int size);
int UTFlash_SendKey(CRVPSuite* s, uint16_t key);
int UTFlash_SendKeyTo(IFlashPlayer* player, uint16_t key);
int UTFlash_PointerClick(CRVPSuite* s, int x, int y);
int UTFlash_PointerClickText(IFlashPlayer* player, const char* text);
int UTFlash_GetWidgetRect(CRVPSuite* s, UTRect* rc);
int UTFlash_GetRect(IRootContainer* root, IWidget* widget, UTRect* rc);
int UTFlash_SetProperty(IWidget* widget, uint16_t id, KivEventParam value);
int UTFlash_SetExtProperty(IWidget* widget, uint32_t value);
void UTFlash_OnDraw(CRVPSuite* s, ICanvas* canvas, int x, int y);
void UTFlash_OnModelEvent(CRVPSuite* s, ModelEvent* ev);
void UTFlash_SnapshotStep(CRVPSuite* s);

// The stand-alone set-up sequence (player, widget, frame model, root container insert) with a
// message prefix: a signal with callback cb when cb is given. The continuation runs only when
// every check held. Answers TRUE when they all held.
boolean UTFlash_StandaloneSetup(CRVPSuite* s, const char* prefix, PFNSIGNAL cb,
                                void (*continuation)(CRVPSuite*));

// ---- the suite ----
int CRVPSuite_New(CRVPSuite** out, IShell* shell, IModule* module, KivClsId cls);
void CRVPSuite_Delete(CRVPSuite* s);
// One entry of the dependency list: a NUL-padded module name, then 1 for a primary dependency
// (its version is compared) or 0 for a secondary one (it must only be installed).
struct UTDependency {
  char szName[64];
  uint8_t bPrimary;
};
static_assert(sizeof(UTDependency) == 65, "dependency entries are 65 bytes");
int UT_VerifyDependencyVersions(CRVPSuite* s, const char* moduleName,
                                const UTDependency* const* ppList, int count);

// ---- the groups ----
void CRVPSuite_TestLoadBuffer(CRVPSuite* s);
void CRVPSuite_TestKeyEvent(CRVPSuite* s);
void CRVPSuite_TestPlayTwice(CRVPSuite* s);
void CRVPSuite_TestStates(CRVPSuite* s);
void CRVPSuite_TestTimerInterval(CRVPSuite* s);
void CRVPSuite_TestInvalidURLContent(CRVPSuite* s);
void CRVPSuite_TestBackgroundApp(CRVPSuite* s);
void CRVPSuite_TestExitEvent(CRVPSuite* s);
void CRVPSuite_TestDisplayFlashContent(CRVPSuite* s);
void CRVPSuite_TestDisplayFrameBufferContent(CRVPSuite* s);
void CRVPSuite_TestAdversarial(CRVPSuite* s);
void CRVPSuite_TestActionScriptExtension(CRVPSuite* s);
void CRVPSuite_TestTouchScreenSupport(CRVPSuite* s);
void CRVPSuite_TestFlashKeyboard(CRVPSuite* s);
void CRVPSuite_TestFlashSharedObject(CRVPSuite* s);
void CRVPSuite_TestDisplayTextInput(CRVPSuite* s);
void CRVPSuite_TestFlashImage(CRVPSuite* s);
void CRVPSuite_TestFlashFontFactory(CRVPSuite* s);
void CRVPSuite_TestFlashVideo(CRVPSuite* s);
void CRVPSuite_TestFlashAudio(CRVPSuite* s);
void CRVPSuite_TestWindowedFlashContent(CRVPSuite* s);
void CRVPSuite_TestDisplayURLContent(CRVPSuite* s);
void CRVPSuite_TestEvents(CRVPSuite* s);
// Destroys a group object (a window of the windowed group): its handler's free function, its
// widget out of its container, its interfaces, then the record.
void CRVPSuite_DestroyGroupObj(CRVPSuite* s, void* obj);
void CRVPSuite_TestFlashImageTransparency(CRVPSuite* s);
int UTFlashImage_CopyFile(IFile* source, IFile* destination);

// ---- the background applet and the direct display ----
int BGTestApp_New(IModule* module, IShell* shell, void** out);
int RVPDirectDisplay_New(IDirectDisplay** out, IShell* shell, IModule* module);
