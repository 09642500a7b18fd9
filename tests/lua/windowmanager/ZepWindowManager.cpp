// ZepWindowManager: a test module whose cases are written in Lua. Its class IDs and name come
// from string 1234 of its own resources; its test object (the Lua adapter) runs the script
// "fs:/~0x%08x/%08x.lua" of the class it is made as, turns the script's test list into the
// framework's entries, runs each case's Lua function, and hands the script the tables "zep" and
// "zepLog" and the event hook.
#include "KivAppControl.h"
#include "KivHelper.h"
#include "KivLua.h"
#include "KivModule.h"
#include "KivShell.h"
#include "KivSignal.h"
#include "ZepExt.h"
#include "ZepLog.h"
#include "xmod.h"

namespace {

// ---------------------------------------------------------------------------------------------
// The module object and the configuration from string 1234.

struct ModuleBase {
  // Must stay the first member: the object is handed out as an IModule and cast back, and callers
  // reach the methods through this pointer. It points at vt in the same allocation, so each module
  // carries its own table.
  const IModuleVtbl* pvt;
  int32_t nRefs;
  IShell* pIShell;
  uint32_t dwSpare;
  IModuleVtbl vt;
};
#if UINTPTR_MAX == 0xFFFFFFFFu
// Four 4-byte fields followed by a table of 16 bytes make up the 32 bytes.
static_assert(sizeof(ModuleBase) == 32, "the module object is 32 bytes on the platform");
#endif

// Filled by ReadConfig and read by the ZepApp_Get hooks. bLoaded is set last, once all the other
// fields hold values.
struct ModuleConfig {
  char szName[256];
  KivClsId clsExt;
  KivClsId clsApp;
  KivClsId clsUserApp;
  uint8_t bLoaded;
};
ModuleConfig gConfig;

constexpr uint16_t kConfigString = 1234;
constexpr int kConfigChars = 256;
// Position of the name in the configuration text. The string must have at least 86 characters, so
// that one character of the name exists.
constexpr int kNameAt = 85;

uint32_t ModuleBase_AddRef(IModule* po) {
  return static_cast<uint32_t>(++reinterpret_cast<ModuleBase*>(po)->nRefs);
}

// Dropping the last reference gives back the shell reference taken in ModuleBase_Init, then frees
// the object. The shell pointer lives in the object, so it has to be released before FREE.
uint32_t ModuleBase_Release(IModule* po) {
  auto* me = reinterpret_cast<ModuleBase*>(po);
  if (--me->nRefs > 0) return static_cast<uint32_t>(me->nRefs);
  if (me->pIShell) ISHELL_Release(me->pIShell);
  FREE(me);
  // The configuration lives as long as the module: a module loaded again reads it again.
  MEMSET(&gConfig, 0, sizeof gConfig);
  return 0;
}

void ModuleBase_FreeResources(IModule*) {}

// Fills the table inside the object and starts with one reference, which belongs to the caller of
// ModuleBase_New. The shell is kept for the module's lifetime and therefore gets its own
// reference.
int ModuleBase_Init(ModuleBase* me, IShell* pIShell, PFNXMODCREATEINSTANCE pfnCreate) {
  me->vt.AddRef = ModuleBase_AddRef;
  me->vt.Release = ModuleBase_Release;
  me->vt.CreateInstance = pfnCreate;
  me->vt.FreeResources = ModuleBase_FreeResources;
  me->pvt = &me->vt;
  me->nRefs = 1;
  me->pIShell = pIShell;
  ISHELL_AddRef(pIShell);
  return SUCCESS;
}

int ModuleBase_New(IShell* pIShell, IModule** ppMod, PFNXMODCREATEINSTANCE pfnCreate) {
  auto* me = static_cast<ModuleBase*>(MALLOC(sizeof(ModuleBase)));
  if (!me) return ENOMEMORY;
  ModuleBase_Init(me, pIShell, pfnCreate);
  *ppMod = reinterpret_cast<IModule*>(me);
  return SUCCESS;
}

// Narrows the text into a temporary buffer because STRTOUL works on char strings. Conversion stops
// at the first character that is no hex digit, so text after the number does no harm. Empty text,
// no digits and a failed allocation all give 0.
KivClsId Lua2ZepAdapter_ParseHex(const KivWChar* wsz) {
  if (!wsz || !wsz[0]) return 0;
  int n = WSTRLEN(wsz);
  auto* narrow = static_cast<char*>(MALLOC(n + 1));
  if (!narrow) return 0;
  WSTRTOSTR(wsz, narrow, n + 1);
  KivClsId cls = static_cast<KivClsId>(STRTOUL(narrow, nullptr, 16));
  FREE(narrow);
  return cls;
}

// Cuts fixed-position fields out of the string. On failure gConfig is left as it was with bLoaded
// still 0, so the next xmod_CreateInstance tries again.
void ReadConfig(IShell* pIShell, KivClsId clsRequested) {
  KivWChar text[kConfigChars];
  MEMSET(text, 0, sizeof text);
  int n =
      ISHELL_LoadResString(pIShell, nullptr, kConfigString, text, static_cast<int>(sizeof text));
  if (n <= 0) {
    DBGPRINTF("Lua2ZepAdapter(0x%08X):  No 1234 string resource in .mif!", clsRequested);
    return;
  }
  // Guarantees a terminator even when the resource fills the whole buffer, since WSTRLEN runs
  // next.
  text[kConfigChars - 1] = 0;
  // A string too short to hold the name field counts as missing.
  if (WSTRLEN(text) <= kNameAt) {
    DBGPRINTF("Lua2ZepAdapter(0x%08X):  No 1234 string resource in .mif!", clsRequested);
    return;
  }
  // These zeros end the three ID fields, which start at 14, 39 and 63; the first, for example,
  // covers positions 14 to 23. They may be written only after the length check above, because
  // afterwards WSTRLEN would report 24 at most.
  text[73] = 0;
  text[59] = 0;
  text[24] = 0;
  gConfig.clsExt = Lua2ZepAdapter_ParseHex(text + 14);
  gConfig.clsApp = Lua2ZepAdapter_ParseHex(text + 39);
  gConfig.clsUserApp = Lua2ZepAdapter_ParseHex(text + 63);
  WSTRTOSTR(text + kNameAt, gConfig.szName, sizeof gConfig.szName);
  gConfig.bLoaded = 1;
}

// ---------------------------------------------------------------------------------------------
// The Lua adapter test object.

constexpr const char* kListKey = "Lua2ZepAdapter.TestCaseList";
// Registry key for the script's table of event functions. Like the list key, it keeps the table
// reachable for Lua between calls.
constexpr const char* kHandlersKey = "Lua2ZepAdapter.EventHandlers";
constexpr int kObjectSize = 228;
constexpr KivClsId kMimeBaseScheme = 0x01010100;
constexpr KivClsId kController = 0x01010001;
// Longest scheme accepted, without its terminator; Lua2ZepAdapter_PostURL sizes its buffer one
// larger.
constexpr int kSchemeMax = 63;
constexpr int kStatusChars = 63;
constexpr int kOutputChunk = 128;

// The test object. The framework's part must come first, because Me casts the framework's pointer
// straight to this type. pCore and pState are two interfaces of one Lua runtime, each released on
// its own; a null pState tells every entry point that the runtime is gone.
struct LuaTest {
  ZepExtObject base;
  ZepTestList* pList;
  IKivLua* pCore;
  IKivLua* pState;
  // Counts from 1, like the Lua list it indexes.
  int32_t nCurrentCase;
  // Registry reference of the function given to the latest prompt; 0 means there is none.
  int32_t nPromptRef;
  // Stack index of the error handler. That slot must stay occupied as long as the runtime lives,
  // so code that cleans the stack restores the top it found and never clears it to zero.
  int32_t nErrIndex;
  uint8_t bAsync;
  // Not among the platform's fields: they live in the padding after the async flag, so the
  // object keeps its 228 bytes.
  uint8_t bExitPending;  // zep.exit ran: release once the call into Lua has returned
  uint8_t nDepth;        // calls into Lua running now
  ISignal* pSignal;
  ISignalCtl* pSignalCtl;
};
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(LuaTest) == kObjectSize, "the test object is the 228 bytes it asks for");
#endif

// The larger of the two sizes is requested: 228 bytes with 32-bit pointers, and the real struct
// size where wider pointers make it bigger.
constexpr int kSize = kObjectSize > static_cast<int>(sizeof(LuaTest))
                          ? kObjectSize
                          : static_cast<int>(sizeof(LuaTest));

LuaTest* Me(ZepExtObject* p) { return reinterpret_cast<LuaTest*>(p); }

void Lua2ZepAdapter_Free(ZepExtObject* pObj);

// The result is preset, so a call that writes nothing yields 0; TypeAt likewise falls back to
// KIVLUA_TNONE.
int Top(IKivLua* L) {
  int top = 0;
  IKIVLUA_GetTop(L, &top);
  return top;
}
int TypeAt(IKivLua* L, int i) {
  int t = KIVLUA_TNONE;
  IKIVLUA_Type(L, i, &t);
  return t;
}

// Calls into Lua; once the outermost call has returned, a zep.exit made during it releases the
// runtime (an async case it ended is resumed).
int CallLua(LuaTest* me, int nargs, int nresults) {
  // A counter and not a flag, since calls can nest: a Lua function may cause an event or a
  // callback that enters Lua again. The runtime may be released only when it is back at 0.
  me->nDepth++;
  // As with any protected call, the function and its arguments are consumed. Success leaves
  // nresults values on the stack, failure leaves a single error value, and the callers' stack
  // clean-up has to cope with both.
  int r = IKIVLUA_PCall(me->pState, nargs, nresults, me->nErrIndex);
  me->nDepth--;
  return r;
}
// Must be the last thing a caller does with Lua, after its stack is tidy, because pState may be
// null on return.
void AfterCalls(LuaTest* me) {
  if (me->nDepth > 0 || !me->bExitPending) return;
  me->bExitPending = 0;
  boolean wasAsync = me->bAsync;
  // The runtime goes before the framework is resumed, so cases that follow find a null pState and
  // take the early exit in Lua2ZepAdapter_CommonTest.
  Lua2ZepAdapter_Free(&me->base);
  if (wasAsync) {
    me->bAsync = 0;
    IZEPEXT_ResumeTest(&me->base);
  }
}

// Every function of "zep" and "zepLog" is registered with the test object as its single upvalue,
// so it finds its object without a global variable.
LuaTest* Upvalue(IKivLua* L) {
  return static_cast<LuaTest*>(IKIVLUA_ToUserData(L, KIVLUA_UPVALUEINDEX(1)));
}

const char* TextAt(IKivLua* L, int i) { return IKIVLUA_StringArg(L, i, nullptr); }

// ---- zep ----

int Zep_MsgInt(IKivLua* L) {
  LuaTest* me = Upvalue(L);
  if (!me) return 0;
  const char* text = TextAt(L, -1);
  if (text) ZepExt_ShowText(&me->base, text);
  return 0;
}

int Zep_Refresh(IKivLua* L) {
  LuaTest* me = Upvalue(L);
  if (me) ZepExt_Refresh(&me->base);
  return 0;
}

void Lua2ZepAdapter_PromptCallback(ZepExtObject* pObj, int nValue);

// Frees the registry slot so the old callback can be collected. The field ends at 0 in every case,
// so a second call does nothing.
void ReleasePromptRef(LuaTest* me) {
  if (me->nPromptRef > 0 && me->pState) {
    IKIVLUA_Unref(me->pState, KIVLUA_REGISTRYINDEX, me->nPromptRef);
  }
  me->nPromptRef = 0;
}

// prompt (title, text, buttons, function): read by position, so a left-out argument does not
// shift the rest.
int Zep_Prompt(IKivLua* L) {
  LuaTest* me = Upvalue(L);
  if (!me) return 0;
  const char* title = TextAt(L, 1);
  const char* text = TextAt(L, 2);
  const char* buttons = TextAt(L, 3);
  ReleasePromptRef(me);  // a later prompt replaces the reference; one without a function drops it
  if (TypeAt(L, 4) == KIVLUA_TFUNCTION) {
    int top = Top(L);
    // Taking a reference pops the topmost value, so the function has to be on top. With prompt(t,
    // x, b, f, extra) this drops the extra argument and f is the value stored.
    IKIVLUA_SetTop(L, 4);
    int ref = 0;
    IKIVLUA_Ref(L, KIVLUA_REGISTRYINDEX, &ref);
    // Leaves the three strings on the stack, which keeps the title, text and button pointers valid
    // for ZepExt_ShowPrompt below.
    IKIVLUA_SetTop(L, top > 3 ? 3 : top);
    if (ref == 0) return 0;
    me->nPromptRef = ref;
  }
  ZepExt_ShowPrompt(&me->base, title, text, buttons, Lua2ZepAdapter_PromptCallback);
  return 0;
}

// status (text): the framework draws at most 63 characters; the script's string is copied, never
// written.
int Zep_Status(IKivLua* L) {
  LuaTest* me = Upvalue(L);
  if (!me) return 0;
  const char* text = TextAt(L, -1);
  if (!text) return 0;
  char line[kStatusChars + 1];
  STRLCPY(line, text, sizeof line);
  ZepExt_PrintLine(&me->base, line);
  return 0;
}

int Zep_ResumeTest(IKivLua* L) {
  LuaTest* me = Upvalue(L);
  if (!me) return 0;
  // Cleared before resuming, so that an error later in the same Lua function does not make
  // Lua2ZepAdapter_ErrorHandler resume the test a second time.
  me->bAsync = 0;
  DBGPRINTF("Calling IZEPEXT_ResumeTest()");
  IZEPEXT_ResumeTest(&me->base);
  return 0;
}

// Ends the log at once but only marks the release. The Lua state is still executing this very
// function, so AfterCalls does the rest when the outermost call is over.
int Zep_Exit(IKivLua* L) {
  LuaTest* me = Upvalue(L);
  if (!me) return 0;
  IZEPLOG_End(me->base.pILog);
  me->bExitPending = 1;  // released once this call into Lua has returned
  return 0;
}

int Zep_SetTestCaseList(IKivLua* L) {
  if (!Upvalue(L)) return 0;
  // Storing the field pops the table from the stack and replaces any earlier list. An argument of
  // another type is ignored and the earlier list stays.
  if (TypeAt(L, -1) == KIVLUA_TTABLE) IKIVLUA_SetField(L, KIVLUA_REGISTRYINDEX, kListKey);
  return 0;
}

// Finds the class registered for the URL's scheme and posts it the whole URL, scheme included.
// Returns FALSE for an empty URL, one without a colon, a scheme that is too long, or one with no
// handler.
boolean Lua2ZepAdapter_PostURL(IShell* pIShell, const char* url, boolean bSend) {
  if (!url || !url[0]) return FALSE;
  char scheme[kSchemeMax + 1];
  int i = 0;
  while (i <= kSchemeMax && url[i] && url[i] != ':') ++i;
  if (i > kSchemeMax || url[i] != ':') return FALSE;
  MEMCPY(scheme, url, i);
  scheme[i] = 0;
  KivClsId cls = ISHELL_GetMimeHandler(pIShell, kMimeBaseScheme, scheme);
  if (!cls) return FALSE;
  return ISHELL_PostEventEx(pIShell, bSend ? KIV_EVTFLG_SEND : KIV_EVTFLG_QUEUE, cls,
                            EVT_APP_POST_URL, 0, url);
}

int Zep_SendURL(IKivLua* L) {
  LuaTest* me = Upvalue(L);
  if (!me) return 0;
  const char* url = TextAt(L, -1);
  DBGPRINTF("%s", url ? url : "");
  if (!Lua2ZepAdapter_PostURL(me->base.pIShell, url, TRUE)) {
    DBGPRINTF("send failed for this URL: %s", url ? url : "");
  }
  return 0;
}

int Zep_RegHandlers(IKivLua* L) {
  if (!Upvalue(L)) return 0;
  // The table is stored as a whole: a second regHandlers replaces all earlier handlers and does
  // not merge with them.
  if (TypeAt(L, -1) == KIVLUA_TTABLE) IKIVLUA_SetField(L, KIVLUA_REGISTRYINDEX, kHandlersKey);
  return 0;
}

// getHandler (base class, MIME type), read by position.
int Zep_GetHandler(IKivLua* L) {
  LuaTest* me = Upvalue(L);
  if (!me) return 0;
  const char* mime = TextAt(L, 2);
  if (!mime) {
    // Builds a message with the script position in front, as Lua's own argument errors have.
    // IKIVLUA_Error raises it, so nothing below runs without a MIME type.
    IKIVLUA_Where(L, 1);
    IKIVLUA_PushLString(L, "Invalid mime type", 17);
    IKIVLUA_Concat(L, 2);
    return IKIVLUA_Error(L);
  }
  int32_t base = 0;
  IKIVLUA_ToInteger(L, 1, &base);
  KivClsId cls = ISHELL_GetMimeHandler(me->base.pIShell, static_cast<KivClsId>(base), mime);
  if (cls) {
    // Class IDs travel through Lua as signed 32-bit numbers, so one with the top bit set looks
    // negative to the script. Passing it back as the base class restores the same bits through the
    // cast above. Without a handler the script gets false, not 0.
    IKIVLUA_PushInteger(L, static_cast<int32_t>(cls));
  } else {
    IKIVLUA_PushBoolean(L, 0);
  }
  return 1;
}

// The keys are the names scripts call, so renaming one breaks existing scripts. The null pair
// marks the end of the table for IKIVLUA_Register.
const KivLuaReg kZepFunctions[] = {{"msgInt", Zep_MsgInt},
                                   {"refresh", Zep_Refresh},
                                   {"prompt", Zep_Prompt},
                                   {"status", Zep_Status},
                                   {"resumeTest", Zep_ResumeTest},
                                   {"exit", Zep_Exit},
                                   {"setTestCaseList", Zep_SetTestCaseList},
                                   {"sendURL", Zep_SendURL},
                                   {"regHandlers", Zep_RegHandlers},
                                   {"getHandler", Zep_GetHandler},
                                   {nullptr, nullptr}};

// ---- zepLog ----

IZEPLOG* LogOf(IKivLua* L) {
  LuaTest* me = Upvalue(L);
  return me ? me->base.pILog : nullptr;
}

int ZepLog_Start(IKivLua* L) {
  IZEPLOG* log = LogOf(L);
  const char* name = TextAt(L, -1);
  if (log && name) IZEPLOG_Start(log, nullptr, 1, name);
  return 0;
}
int ZepLog_Log(IKivLua* L) {
  IZEPLOG* log = LogOf(L);
  const char* text = TextAt(L, -1);
  if (log && text) IZEPLOG_Log(log, text);
  return 0;
}
// Turns the script's word into the log's status number; unknown words and a missing one become 0.
// The match is exact, so "success" in lower case gives 0. FAILED is the same 2 that the error
// handler logs.
int Lua2ZepAdapter_StatusCode(const char* text) {
  if (!text) return 0;
  if (STRCMP(text, "SUCCESS") == 0) return 1;
  if (STRCMP(text, "FAILED") == 0) return 2;
  if (STRCMP(text, "UNSUPPORTED") == 0) return 5;
  if (STRCMP(text, "POSTPROGRESS") == 0) return 6;
  return 0;
}
// logStatus (status, message), read by position.
int ZepLog_LogStatus(IKivLua* L) {
  IZEPLOG* log = LogOf(L);
  const char* message = TextAt(L, 2);
  if (log && message) IZEPLOG_LogStatus(log, Lua2ZepAdapter_StatusCode(TextAt(L, 1)), message);
  return 0;
}
int ZepLog_SetOption(IKivLua* L) {
  IZEPLOG* log = LogOf(L);
  const char* text = TextAt(L, -1);
  // Only "failed" selects 1. Unlike its neighbours this function acts even without a text, which
  // sets the option back to 0.
  if (log) IZEPLOG_SetOption(log, text && STRCMP(text, "failed") == 0 ? 1 : 0);
  return 0;
}
int ZepLog_WriteModVersion(IKivLua* L) {
  IZEPLOG* log = LogOf(L);
  const char* text = TextAt(L, -1);
  if (log && text) IZEPLOG_WriteModVersion(log, text);
  return 0;
}
int ZepLog_Cleanup(IKivLua* L) {
  IZEPLOG* log = LogOf(L);
  if (log) IZEPLOG_Cleanup(log, 1);
  return 0;
}
int ZepLog_End(IKivLua* L) {
  IZEPLOG* log = LogOf(L);
  if (log) IZEPLOG_End(log);
  return 0;
}

const KivLuaReg kZepLogFunctions[] = {{"start", ZepLog_Start},
                                      {"log", ZepLog_Log},
                                      {"logStatus", ZepLog_LogStatus},
                                      {"setOption", ZepLog_SetOption},
                                      {"writeModVersion", ZepLog_WriteModVersion},
                                      {"cleanup", ZepLog_Cleanup},
                                      {"end", ZepLog_End},
                                      {nullptr, nullptr}};

// ---- Errors and output ----

int Lua2ZepAdapter_ErrorHandler(IKivLua* L) {
  LuaTest* me = Upvalue(L);
  const char* text = IKIVLUA_ToLString(L, -1, nullptr);
  if (!me || !text) return 1;
  DBGPRINTF("%s", text);
  IZEPLOG_LogStatus(me->base.pILog, 2, text);
  // A failed async case can no longer reach its own resumeTest, so it is resumed here. Clearing
  // the flag first also keeps AfterCalls from resuming it again if zep.exit ran in the same call.
  if (me->bAsync) {
    me->bAsync = 0;
    IZEPEXT_ResumeTest(&me->base);
  }
  return 1;
}

// Reads at most 127 bytes a time into the 128-byte buffer, so the terminator always fits.
void Lua2ZepAdapter_DrainOutput(LuaTest* me) {
  if (!me->pCore) return;
  IKivLuaOutput* out = nullptr;
  if (IKIVLUA_QueryInterface(me->pCore, KIVIID_LUAOUTPUT, &out) != SUCCESS || !out) return;
  char buf[kOutputChunk];
  uint32_t n = 0;
  while (IKIVLUAOUTPUT_Read(out, buf, kOutputChunk - 1, &n) == SUCCESS) {
    if (n >= kOutputChunk) n = kOutputChunk - 1;
    buf[n] = 0;
    DBGPRINTF("%s", buf);
  }
  IKIVLUAOUTPUT_Release(out);
}

void Lua2ZepAdapter_OnOutput(void* pData) {
  auto* me = static_cast<LuaTest*>(pData);
  Lua2ZepAdapter_DrainOutput(me);
  // Enabled again only after the output has been drained, so the next signal stands for new
  // output.
  if (me->pSignalCtl) ISIGNALCTL_Enable(me->pSignalCtl);
}

// ---- The test list ----

int GetTestCaseCount(IKivLua* L) {
  int top = Top(L);
  int count = 0;
  IKIVLUA_GetField(L, KIVLUA_REGISTRYINDEX, kListKey);
  if (TypeAt(L, -1) == KIVLUA_TTABLE) {
    for (;;) {
      IKIVLUA_RawGetI(L, -1, count + 1);
      boolean isTable = TypeAt(L, -1) == KIVLUA_TTABLE;
      // The entry is popped before the loop can break, so the list is on top again in both cases.
      IKIVLUA_Pop(L, 1);
      if (!isTable) break;
      ++count;
    }
  }
  IKIVLUA_Pop(L, 1);
  if (Top(L) != top) {
    DBGPRINTF("GetTestCaseCount: top leaked, %d , current top: %d ", top, Top(L));
    IKIVLUA_SetTop(L, top);
  }
  return count;
}

// Returns the text of one field, or null if the entry or the field is missing. The pointer belongs
// to Lua and stays valid after the pops only because the registered list still holds the string,
// so use or copy it before running script code.
const char* GetTestCaseInfo(IKivLua* L, int index, const char* field) {
  int top = Top(L);
  const char* result = nullptr;
  IKIVLUA_GetField(L, KIVLUA_REGISTRYINDEX, kListKey);
  if (TypeAt(L, -1) == KIVLUA_TTABLE) {
    IKIVLUA_RawGetI(L, -1, index);
    if (TypeAt(L, -1) == KIVLUA_TTABLE) {
      IKIVLUA_GetField(L, -1, field);
      // The type is checked first because converting a number to text would change the value on
      // the Lua stack; a numeric field counts as missing.
      if (TypeAt(L, -1) == KIVLUA_TSTRING) result = IKIVLUA_ToLString(L, -1, nullptr);
      IKIVLUA_Pop(L, 1);
    }
    IKIVLUA_Pop(L, 1);
  }
  IKIVLUA_Pop(L, 1);
  if (Top(L) != top) {
    DBGPRINTF("GetTestCaseInfo: top leaked, %d , current top: %d ", top, Top(L));
    IKIVLUA_SetTop(L, top);
  }
  return result;
}

// Maps the script's "type" field to the framework's kind of entry. A missing or unknown type
// becomes ZEP_TEST_AUTO.
int32_t EntryType(const char* type) {
  if (type && STRCMP(type, "int") == 0) return ZEP_TEST_VERDICT;
  if (type && STRCMP(type, "async") == 0) return ZEP_TEST_ASYNC;
  return ZEP_TEST_AUTO;
}

void Lua2ZepAdapter_CommonTest(ZepExtObject* pObj);

// Builds the framework's list from the table the script registered while it was loaded. Returns
// null if the runtime has been released, no list was set or memory runs out.
ZepTestList* Lua2ZepAdapter_Start(ZepExtObject* pObj, char*) {
  LuaTest* me = Me(pObj);
  IKivLua* L = me->pState;
  if (!L) return nullptr;
  int top = Top(L);
  IKIVLUA_GetField(L, KIVLUA_REGISTRYINDEX, kListKey);
  if (TypeAt(L, -1) != KIVLUA_TTABLE) {
    IKIVLUA_Pop(L, 1);
    return nullptr;
  }
  int count = GetTestCaseCount(L);
  auto* list = static_cast<ZepTestList*>(MALLOC(sizeof(ZepTestList)));
  IKIVLUA_Pop(L, 1);
  if (!list) {
    DBGPRINTF("Cannot malloc node list");
    return nullptr;
  }
  auto* entries =
      static_cast<ZepTestEntry*>(MALLOC(count * static_cast<int>(sizeof(ZepTestEntry))));
  // An allocation of zero bytes may return null, so null counts as failure only when there are
  // cases to store.
  if (!entries && count > 0) {
    FREE(list);
    DBGPRINTF("Cannot malloc test nodes");
    return nullptr;
  }
  for (int i = 1; i <= count; ++i) {
    // Lua counts from 1 and the array from 0: case 1 goes into entries[0]. The framework's
    // current-entry number can then serve directly as the Lua index.
    ZepTestEntry* e = &entries[i - 1];
    MEMSET(e, 0, sizeof *e);
    const char* name = GetTestCaseInfo(L, i, "name");
    const char* type = GetTestCaseInfo(L, i, "type");
    e->pfnRun = Lua2ZepAdapter_CommonTest;
    e->nType = EntryType(type);
    e->nRepeat = 1;
    // The name is copied, and cut to the field's size, so the entry does not depend on Lua memory
    // that goes away with the runtime.
    STRLCPY(e->szName, name ? name : "", sizeof e->szName);
  }
  list->nCount = static_cast<uint16_t>(count);
  list->nRepeat = 0;
  list->pEntries = entries;
  list->pHead = nullptr;
  me->pList = list;
  if (Top(L) != top) {
    DBGPRINTF("Lua2ZepAdapter_Start: top leaked, %d ", Top(L) - top);
    IKIVLUA_SetTop(L, top);
  }
  return list;
}

// Runs the Lua case of the entry the framework is running (its current-entry word), so a run
// that selects entries runs the cases it selected.
void Lua2ZepAdapter_CommonTest(ZepExtObject* pObj) {
  LuaTest* me = Me(pObj);
  IKivLua* L = me->pState;
  if (!L) {  // the script ended with zep.exit: nothing runs, an async entry goes on at once
    if (pObj->nCurrentTest > 0) me->nCurrentCase = pObj->nCurrentTest;
    if (pObj->nTestType == ZEP_TEST_ASYNC) IZEPEXT_ResumeTest(pObj);
    return;
  }
  int top = Top(L);
  // The framework's number wins when it is set: a run that selects cases 3 and 5 executes exactly
  // those. Without one, the case after the previous is taken, so 2 is followed by 3.
  me->nCurrentCase = pObj->nCurrentTest > 0 ? pObj->nCurrentTest : me->nCurrentCase + 1;
  IKIVLUA_GetField(L, KIVLUA_REGISTRYINDEX, kListKey);
  if (TypeAt(L, -1) != KIVLUA_TTABLE) {
    IKIVLUA_Pop(L, 1);
    return;
  }
  const char* name = GetTestCaseInfo(L, me->nCurrentCase, "name");
  const char* type = GetTestCaseInfo(L, me->nCurrentCase, "type");
  // Set before the function runs, because the script may call resumeTest, or fail, while still
  // inside that call.
  me->bAsync = type && STRCMP(type, "async") == 0 ? 1 : 0;
  IZEPLOG_Start(pObj->pILog, nullptr, 1, name ? name : "");
  IKIVLUA_RawGetI(L, -1, me->nCurrentCase);
  if (TypeAt(L, -1) == KIVLUA_TTABLE) {
    IKIVLUA_GetField(L, -1, "func");
    if (TypeAt(L, -1) == KIVLUA_TFUNCTION) {
      // The stack holds the list, the entry and the function here. The call consumes the function,
      // leaving two values to pop; the branch without a call has three. An error value left by a
      // failed call is removed by the top check below.
      CallLua(me, 0, 0);
      if (me->pState) IKIVLUA_Pop(L, 2);
    } else {
      IKIVLUA_Pop(L, 3);
    }
  } else {
    IKIVLUA_Pop(L, 2);
  }
  if (me->pState && Top(L) != top) {
    DBGPRINTF("Lua2ZepAdapter_CommonTest: top leaked, %d , current top: %d ", top, Top(L));
    IKIVLUA_SetTop(L, top);
  }
  AfterCalls(me);
}

// Releases everything tied to the runtime. Each pointer is nulled after its release, so the
// function can run again, for example once after zep.exit and once more when the framework lets
// the object go.
void Lua2ZepAdapter_Free(ZepExtObject* pObj) {
  LuaTest* me = Me(pObj);
  if (me->nDepth > 0) {  // inside a call into Lua: released once it has returned
    me->bExitPending = 1;
    return;
  }
  // Comes first because the output is read through pCore; text still waiting would be lost after
  // the release.
  Lua2ZepAdapter_DrainOutput(me);
  if (me->pSignal) {
    ISIGNAL_Release(me->pSignal);
    me->pSignal = nullptr;
  }
  if (me->pSignalCtl) {
    ISIGNALCTL_Release(me->pSignalCtl);
    me->pSignalCtl = nullptr;
  }
  if (me->pCore) {
    IKIVLUA_Release(me->pCore);
    me->pCore = nullptr;
  }
  if (me->pState) {
    IKIVLUA_Release(me->pState);
    me->pState = nullptr;
  }
  // No unref is needed: the registry that the number pointed into went with the runtime.
  me->nPromptRef = 0;
}

// ---- Prompt callback and event hook ----

void Lua2ZepAdapter_PromptCallback(ZepExtObject* pObj, int nValue) {
  LuaTest* me = Me(pObj);
  IKivLua* L = me->pState;
  if (!L) return;
  int top = Top(L);
  // The function is put on the stack before it is called, so a callback that opens another prompt
  // can release this registry reference while it is still running.
  IKIVLUA_RawGetI(L, KIVLUA_REGISTRYINDEX, me->nPromptRef);
  if (me->nPromptRef > 0 && TypeAt(L, -1) == KIVLUA_TFUNCTION) {
    // Only the low 16 bits count, and they are read as signed: 65535 reaches the script as -1.
    IKIVLUA_PushInteger(L, static_cast<int16_t>(nValue));
    CallLua(me, 1, 0);
  } else {
    DBGPRINTF("Couldn't call the callback function!");
  }
  if (me->pState) IKIVLUA_SetTop(L, top);
  AfterCalls(me);
}

void SendCloseRequests(LuaTest* me) {
  IShell* sh = me->base.pIShell;
  IAppletControl* ctl = nullptr;
  if (ISHELL_CreateInstance(sh, KIVCLSID_APPLETCTL, &ctl) != SUCCESS || !ctl) return;
  KivClsId top = 0;
  // The top applet is looked up before any request goes out, so the second request goes to the
  // applet that was visible before the controller reacted.
  IAPPLETCONTROL_GetInfo(ctl, 0, KIV_APPITEM_TOPVISIBLE, &top, sizeof top);
  ISHELL_PostEventEx(sh, KIV_EVTFLG_SEND, kController, EVT_ZEP_CLOSE_REQUEST, 0, 0);
  ISHELL_PostEventEx(sh, KIV_EVTFLG_SEND, top, EVT_ZEP_CLOSE_REQUEST, 0, 0);
  IAPPLETCONTROL_Release(ctl);
}

// Passes an event to the matching function in the script's handler table. Without a runtime or a
// table nothing is consumed. Lifecycle events count as handled as soon as a table exists, whether
// or not it has a function for them.
boolean Lua2ZepAdapter_HandleEvent(ZepExtObject* pObj, KivEvent evt, uint16_t wp,
                                   KivEventParam dwp) {
  LuaTest* me = Me(pObj);
  IKivLua* L = me->pState;
  if (!L) return FALSE;
  int top = Top(L);
  boolean handled = FALSE;
  int status = -1;  // no call made
  IKIVLUA_GetField(L, KIVLUA_REGISTRYINDEX, kHandlersKey);
  if (TypeAt(L, -1) == KIVLUA_TTABLE) {
    const boolean appEvent = evt <= EVT_APP_RESUME;
    if (appEvent) handled = TRUE;
    // EVT_APP_START_WINDOW is passed on like a lifecycle event but is not consumed automatically;
    // the script's function has to return true for that.
    if (appEvent || evt == EVT_APP_START_WINDOW) {
      SendCloseRequests(me);
      IKIVLUA_GetField(L, -1, "onAppEvent");
      if (TypeAt(L, -1) == KIVLUA_TFUNCTION) {
        IKIVLUA_PushInteger(L, static_cast<int32_t>(evt));
        const KivAppStart* start = reinterpret_cast<const KivAppStart*>(dwp);
        // dwp is read as start data for EVT_APP_START only, since other events give it a different
        // meaning. The script receives nil as its second argument in all other cases.
        if (evt == EVT_APP_START && start && start->pszArgs) {
          IKIVLUA_PushLString(L, start->pszArgs, STRLEN(start->pszArgs));
        } else {
          IKIVLUA_PushNil(L);
        }
        status = CallLua(me, 2, 1);
      } else {
        IKIVLUA_Pop(L, 1);
      }
    } else if (evt == EVT_APP_POST_URL) {
      IKIVLUA_GetField(L, -1, "onPostURL");
      if (TypeAt(L, -1) == KIVLUA_TFUNCTION) {
        const char* url = reinterpret_cast<const char*>(dwp);
        IKIVLUA_PushLString(L, url ? url : "", url ? STRLEN(url) : 0);
        status = CallLua(me, 1, 1);
      } else {
        IKIVLUA_Pop(L, 1);
      }
    } else if (evt == EVT_KEY) {
      IKIVLUA_GetField(L, -1, "onKey");
      if (TypeAt(L, -1) == KIVLUA_TFUNCTION) {
        // Keys arrive as unsigned values: 0xE035 becomes 57397, not a negative number.
        IKIVLUA_PushInteger(L, static_cast<int32_t>(static_cast<uint16_t>(wp)));
        status = CallLua(me, 1, 1);
      } else {
        IKIVLUA_Pop(L, 1);
      }
    }
  }
  if (!me->pState) {  // released during the call (zep.exit): nothing more of the runtime
    AfterCalls(me);
    return handled;
  }
  // Only a successful call leaves a result to examine. True marks the event as handled; false does
  // not take back the TRUE already given to a lifecycle event.
  if (status == 0) {
    int t = TypeAt(L, -1);
    if (t == KIVLUA_TBOOLEAN) {
      uint8_t b = 0;
      IKIVLUA_ToBoolean(L, -1, &b);
      if (b) handled = TRUE;
    } else if (t == KIVLUA_TSTRING && evt == EVT_APP_STOP && dwp) {
      const char* s = IKIVLUA_ToLString(L, -1, nullptr);
      // Answering EVT_APP_STOP with the string "background" writes FALSE into the boolean the
      // event points to; any other string leaves it unchanged.
      if (s && STRCMP(s, "background") == 0) *reinterpret_cast<boolean*>(dwp) = FALSE;
    }
    IKIVLUA_Pop(L, 1);
  }
  IKIVLUA_Pop(L, 1);
  // Also tidies up after a failed call, whose error value sits above the handler table, so that
  // the single pop above removes only that value.
  if (Top(L) != top) {
    DBGPRINTF("Top leak!  %d != %d", top, Top(L));
    IKIVLUA_SetTop(L, top);
  }
  AfterCalls(me);
  return handled;
}

// ---- Creation ----

int Lua2ZepAdapter_CreateInstance(KivClsId cls, IShell* pIShell, IModule* pIModule, void** ppObj) {
  ZepExtObject* pObj = nullptr;
  if (ppObj) *ppObj = nullptr;
  if (!ZepExt_NewEx(kSize, cls, pIShell, pIModule, &pObj, Lua2ZepAdapter_Start, Lua2ZepAdapter_Free,
                    Lua2ZepAdapter_HandleEvent)) {
    return EFAILED;
  }
  LuaTest* me = Me(pObj);
  IKivLua* runtime = nullptr;
  ISignalCBFactory* factory = nullptr;
  int r = ISHELL_CreateInstance(pIShell, KIVCLSID_LUA, &runtime);
  // Each step runs only if the ones before it succeeded, so r keeps the first failure and the
  // clean-up at the end serves every case.
  if (r == SUCCESS) r = IKIVLUA_QueryInterface(runtime, KIVIID_LUACORE, &me->pCore);
  if (r == SUCCESS) r = IKIVLUA_QueryInterface(runtime, KIVIID_LUASTATE, &me->pState);
  if (r == SUCCESS) r = ISHELL_CreateInstance(pIShell, KIVCLSID_SIGNALCBFACTORY, &factory);
  if (r == SUCCESS) {
    r = ISIGNALCBFACTORY_CreateSignal(factory, Lua2ZepAdapter_OnOutput, me, &me->pSignal,
                                      &me->pSignalCtl);
  }
  if (r == SUCCESS) {
    IKivLuaOutput* out = nullptr;
    if (IKIVLUA_QueryInterface(me->pCore, KIVIID_LUAOUTPUT, &out) == SUCCESS && out) {
      // Attached before the script runs, so that output from loading it is signalled too. A
      // runtime without the output interface is accepted and the script still runs.
      IKIVLUAOUTPUT_SetSignal(out, me->pSignal);
      IKIVLUAOUTPUT_Release(out);
    }
    IKivLua* L = me->pState;
    // This value becomes the upvalue that Upvalue reads. It is a plain pointer that Lua neither
    // owns nor frees, so the object has to outlive the runtime.
    IKIVLUA_PushLightUserData(L, me);
    IKIVLUA_Register(L, "zep", kZepFunctions, 1);
    IKIVLUA_SetField(L, KIVLUA_GLOBALSINDEX, "zep");
    IKIVLUA_PushLightUserData(L, me);
    IKIVLUA_Register(L, "zepLog", kZepLogFunctions, 1);
    IKIVLUA_SetField(L, KIVLUA_GLOBALSINDEX, "zepLog");
    IKIVLUA_PushLightUserData(L, me);
    IKIVLUA_PushCClosure(L, Lua2ZepAdapter_ErrorHandler, 1);
    // The handler closure is deliberately left on the stack and its index kept, because each
    // CallLua names it by this position.
    IKIVLUA_GetTop(L, &me->nErrIndex);
    char path[32];
    // Class 0x01012345 gives "fs:/~0x01012345/01012345.lua": 28 characters and a terminator, which
    // fits the 32 bytes.
    SNPRINTF(path, sizeof path, "fs:/~0x%08x/%08x.lua", cls, cls);
    IKIVLUA_GetField(L, KIVLUA_GLOBALSINDEX, "dofile");
    IKIVLUA_PushLString(L, path, STRLEN(path));
    // The script's top-level code runs here, so the case list has to be registered during this
    // call for Lua2ZepAdapter_Start to find it later.
    r = CallLua(me, 1, 0);
    if (r != SUCCESS && me->pState) {
      const char* err = IKIVLUA_ToLString(L, -1, nullptr);
      DBGPRINTF("%s", err ? err : "");
      IKIVLUA_Pop(L, 1);
    }
  }
  // Only the creation reference is dropped. The interfaces held in pCore and pState keep the
  // runtime alive.
  if (runtime) IKIVLUA_Release(runtime);
  if (factory) ISIGNALCBFACTORY_Release(factory);
  // A script that calls zep.exit while loading loses its runtime here, yet creation still
  // succeeds; Lua2ZepAdapter_Start then returns no list.
  AfterCalls(me);
  if (r != SUCCESS) {
    // A test object that could not be set up is released, not handed out half made.
    Lua2ZepAdapter_Free(pObj);
    IZEPEXT_Release(pObj);
    return r;
  }
  *ppObj = pObj;
  return SUCCESS;
}

}  // namespace

// ---- Module hooks and glue ----

extern "C" {

// Returns a pointer into gConfig, not a copy. It reads as an empty string, and the class IDs as 0,
// until ReadConfig has succeeded and again after the module's last release.
const char* ZepApp_GetModuleName(void) { return gConfig.szName; }
KivClsId ZepApp_GetExtClassId(void) { return gConfig.clsExt; }
KivClsId ZepApp_GetAppClassId(void) { return gConfig.clsApp; }
KivClsId ZepApp_GetUserAppClassId(void) { return gConfig.clsUserApp; }
PFNKIVCREATEINSTANCE ZepApp_GetCreateInstance(void) { return Lua2ZepAdapter_CreateInstance; }

}  // extern "C"

int xmod_CreateInstance(IModule* po, IShell* piShell, KivClsId cls, void** ppo) {
  // The configuration is read before the frame is called, so the ZepApp_Get hooks already have
  // their values by then. Once it is loaded, later creations skip the resource.
  if (!gConfig.bLoaded) ReadConfig(piShell, cls);
  return ZepAppFrame_CreateInstance(cls, piShell, po, ppo);
}

int xmod_ModuleNew(IShell* piShell, IModule** ppMod, PFNXMODCREATEINSTANCE pfnCreate) {
  return ModuleBase_New(piShell, ppMod, pfnCreate);
}
