// The sandboxed Lua runtime.
#include "LuaService.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "Bridge.h"
#include "CallLog.h"
#include "Classes.h"
#include "FaultScript.h"
#include "Files.h"
#include "KivError.h"
#include "KivLua.h"
#include "LuaPatterns.h"
#include "ScenarioSchema.h"
#include "SignalService.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

namespace pelk {
namespace {

// The pseudo-indices and type numbers of the interface are Lua 5.1's own.
static_assert(KIVLUA_REGISTRYINDEX == LUA_REGISTRYINDEX);
static_assert(KIVLUA_GLOBALSINDEX == LUA_GLOBALSINDEX);
static_assert(KIVLUA_UPVALUEINDEX(1) == lua_upvalueindex(1));
static_assert(KIVLUA_TSTRING == LUA_TSTRING && KIVLUA_TTABLE == LUA_TTABLE &&
              KIVLUA_TFUNCTION == LUA_TFUNCTION && KIVLUA_TBOOLEAN == LUA_TBOOLEAN);
// The slots the interface is known by.
#define PELK_LUA_SLOT(m, n) static_assert(offsetof(IKivLuaVtbl, m) == (n) * sizeof(void*), #m)
// Each number counts pointer-sized entries from the start of the table, reserved ones included.
// Pop is slot 5 and the 8 reserved entries after it fill slots 6 to 13, so Type lands on 14. An
// entry added or dropped moves those behind it, and the build stops here.
PELK_LUA_SLOT(GetTop, 3);
PELK_LUA_SLOT(Type, 14);
PELK_LUA_SLOT(ToBoolean, 19);
PELK_LUA_SLOT(ToInteger, 21);
PELK_LUA_SLOT(PushNil, 26);
PELK_LUA_SLOT(PushInteger, 29);
PELK_LUA_SLOT(PushLString, 30);
PELK_LUA_SLOT(Concat, 34);
PELK_LUA_SLOT(GetTable, 37);
PELK_LUA_SLOT(RawGetI, 40);
PELK_LUA_SLOT(SetField, 44);
PELK_LUA_SLOT(PCall, 52);
PELK_LUA_SLOT(Where, 59);
PELK_LUA_SLOT(PushLightUserData, 67);
PELK_LUA_SLOT(PushCClosure, 69);
PELK_LUA_SLOT(ToLString, 71);
PELK_LUA_SLOT(Error, 74);
PELK_LUA_SLOT(StringArg, 79);
PELK_LUA_SLOT(Register, 83);

constexpr size_t kMaxScriptBytes = 1u << 20;
// Print tests this before it appends, so a buffer can end up longer by the last text it took.
constexpr size_t kMaxOutputBytes = 1u << 16;
// Instructions are counted in blocks of this size, so a script can pass its limit by up to one
// block before the hook notices.
constexpr int kHookEvery = 1000;
// Raising this needs further Trampoline entries in kTramp, since the array grows with the constant
// and the new places would hold null.
constexpr int kMaxUpvalues = 8;

// The host's one record for Lua. Runtimes keep a reference to it and read both limits from it as
// they run, so a changed limit also holds for runtimes that already exist.
struct LuaService {
  explicit LuaService(Host& h) : host(h) {}
  Host& host;
  lua::LuaState state;
  int64_t instructionLimit = 10'000'000;
  int64_t memoryLimit = 32 << 20;
  kit::FaultScript<LuaOp> faults;
  kit::CallLog<LuaOp> calls;
};

class Face;
class Output;

// One Lua state. The faces handed out keep it alive; the face its registered functions are
// called with is its own.
class Runtime {
 public:
  explicit Runtime(LuaService& svc);
  ~Runtime();
  // False when lua_newstate got no memory, for example under a very small memory limit. The
  // runtime then has no callback face either and must not be handed out.
  bool ok() const { return L_ != nullptr; }
  lua_State* L() { return L_; }
  LuaService& svc() { return svc_; }
  IKivLua* callbackFace();

  std::string output;  // what print wrote and the stream has not yet handed out
  // Holds a reference of its own, taken in Output::SetSignal and given back when it is replaced or
  // the runtime ends.
  ISignal* signal = nullptr;
  int64_t instructions = 0;  // run by the outermost protected call from outside
  bool exhausted = false;    // that call passed the limit: every further step is an error
  int depth = 0;             // protected calls from outside now running
  // Sum of the sizes of the blocks Lua now holds, kept by Alloc and compared there with
  // memoryLimit.
  size_t bytes = 0;

  // The state was created with the runtime as its allocator's user pointer, so C functions that
  // get a bare lua_State can find their runtime without a global variable or a registry entry.
  static Runtime* Of(lua_State* L) {
    void* ud = nullptr;
    lua_getallocf(L, &ud);
    return static_cast<Runtime*>(ud);
  }
  void Print(const std::string& text);
  // A protected call from outside begins: its instruction count starts at 0.
  void NewOuterCall();

 private:
  static void* Alloc(void* ud, void* ptr, size_t osize, size_t nsize);
  static void Hook(lua_State* L, lua_Debug*);
  // The library functions' steps, counted with the instructions (LuaPatterns.h).
  static int64_t StepsLeft(lua_State* L);
  static void SpendSteps(lua_State* L, int64_t steps);
  void LimitExceeded(lua_State* L);
  void OpenSandbox();
  LuaService& svc_;
  lua_State* L_ = nullptr;
  // Built without a shared pointer to the runtime. With one, the runtime would own itself through
  // this face and never be destroyed.
  std::unique_ptr<Face> callback_;
};

// An interface of a runtime: the class object, the core or the state interface (one table).
class Face : public kit::RefCounted<IKivLua, Face> {
 public:
  Face(Runtime* rt, std::shared_ptr<Runtime> keep) : RefCounted(&kVtbl), rt_(rt), keep_(keep) {}
  // Deleting the face drops its share of the runtime. When no other face, output stream or running
  // PCall holds one, this also closes the Lua state.
  void LastRelease() {
    if (keep_) delete this;  // the runtime's own callback face lives as long as the runtime
  }
  int QueryInterface(KivClsId id, void** out);
  int GetTop(int* top) {
    if (top) *top = lua_gettop(L());
    return SUCCESS;
  }
  void SetTop(int i) { lua_settop(L(), i); }
  void Pop(int n) { lua_pop(L(), n); }
  int Type(int i, int* t) {
    if (t) *t = lua_type(L(), i);
    return SUCCESS;
  }
  int ToBoolean(int i, uint8_t* b) {
    if (b) *b = static_cast<uint8_t>(lua_toboolean(L(), i) ? 1 : 0);
    return SUCCESS;
  }
  int ToInteger(int i, int32_t* n) {
    if (n) *n = static_cast<int32_t>(lua_tointeger(L(), i));
    return SUCCESS;
  }
  void PushNil() { lua_pushnil(L()); }
  void PushBoolean(int b) { lua_pushboolean(L(), b); }
  void PushInteger(int32_t n) { lua_pushinteger(L(), n); }
  // A null string is pushed as the empty string and its length is ignored, so nothing is read
  // through the null pointer.
  void PushLString(const char* s, uint32_t n) { lua_pushlstring(L(), s ? s : "", s ? n : 0); }
  void Concat(int n) { lua_concat(L(), n); }
  void GetTable(int i) { lua_gettable(L(), i); }
  void GetField(int i, const char* k) { lua_getfield(L(), i, k ? k : ""); }
  void RawGetI(int i, int n) { lua_rawgeti(L(), i, n); }
  void SetField(int i, const char* k) { lua_setfield(L(), i, k ? k : ""); }
  int PCall(int nargs, int nresults, int errfunc);
  void Where(int level) { luaL_where(L(), level); }
  int Ref(int t, int* ref) {
    int r = luaL_ref(L(), t);
    if (ref) *ref = r;
    return SUCCESS;
  }
  void Unref(int t, int ref) { luaL_unref(L(), t, ref); }
  void PushLightUserData(void* p) { lua_pushlightuserdata(L(), p); }
  void* ToUserData(int i) { return lua_touserdata(L(), i); }
  void PushCClosure(PFNKIVLUAFUNC fn, int n);
  // lua_tolstring turns a number into a string in its stack slot, so the value's type can change
  // by being read here. The pointer stays good while that string is on the stack or otherwise
  // reachable from Lua.
  const char* ToLString(int i, uint32_t* len) {
    size_t n = 0;
    const char* s = lua_tolstring(L(), i, &n);
    if (len) *len = static_cast<uint32_t>(n);
    return s;
  }
  const char* PushVFString(const char* fmt, va_list ap) {
    return lua_pushvfstring(L(), fmt ? fmt : "", ap);
  }
  int Error() {
    // Recorded first because lua_error does not return: it unwinds to the nearest protected call.
    rt_->svc().calls.Record(LuaOp::kError, "", 0);
    return lua_error(L());
  }
  // Stricter than ToLString: the type is tested before any conversion, so the number 42 gives null
  // and length 0 instead of "42", and stays a number on the stack.
  const char* StringArg(int i, uint32_t* len) {
    if (lua_type(L(), i) != LUA_TSTRING) {
      if (len) *len = 0;
      return nullptr;
    }
    return ToLString(i, len);
  }
  void Register(const char* lib, const KivLuaReg* list, int nup);

 private:
  lua_State* L() { return rt_->L(); }
  // Fills the slots that have no implementation here, so that the entries behind them keep their
  // positions.
  static void Reserved(IKivLua*) {}
  using B = kit::Bridge<IKivLua, Face>;
  static constexpr PFNKIVLUARESERVED R = &Face::Reserved;
  // The order of the entries is the binary interface that callers are built against. The slot
  // assertions near the top pin selected positions in it.
  static constexpr IKivLuaVtbl kVtbl = {B::Slot<&Face::AddRef>,
                                        B::Slot<&Face::Release>,
                                        B::Slot<&Face::QueryInterface>,
                                        B::Slot<&Face::GetTop>,
                                        B::Slot<&Face::SetTop>,
                                        B::Slot<&Face::Pop>,
                                        {R, R, R, R, R, R, R, R},
                                        B::Slot<&Face::Type>,
                                        {R, R, R, R},
                                        B::Slot<&Face::ToBoolean>,
                                        R,
                                        B::Slot<&Face::ToInteger>,
                                        {R, R, R, R},
                                        B::Slot<&Face::PushNil>,
                                        B::Slot<&Face::PushBoolean>,
                                        R,
                                        B::Slot<&Face::PushInteger>,
                                        B::Slot<&Face::PushLString>,
                                        {R, R, R},
                                        B::Slot<&Face::Concat>,
                                        {R, R},
                                        B::Slot<&Face::GetTable>,
                                        B::Slot<&Face::GetField>,
                                        R,
                                        B::Slot<&Face::RawGetI>,
                                        {R, R, R},
                                        B::Slot<&Face::SetField>,
                                        {R, R, R, R, R, R, R},
                                        B::Slot<&Face::PCall>,
                                        {R, R, R, R, R, R},
                                        B::Slot<&Face::Where>,
                                        B::Slot<&Face::Ref>,
                                        B::Slot<&Face::Unref>,
                                        {R, R, R, R, R},
                                        B::Slot<&Face::PushLightUserData>,
                                        B::Slot<&Face::ToUserData>,
                                        B::Slot<&Face::PushCClosure>,
                                        R,
                                        B::Slot<&Face::ToLString>,
                                        B::Slot<&Face::PushVFString>,
                                        R,
                                        B::Slot<&Face::Error>,
                                        {R, R, R, R},
                                        B::Slot<&Face::StringArg>,
                                        {R, R, R},
                                        B::Slot<&Face::Register>};
  // Not owning. It stays valid because keep_ holds the runtime, or, for the callback face, because
  // the runtime owns the face.
  Runtime* rt_;
  std::shared_ptr<Runtime> keep_;
};

// A stream over the runtime's output buffer with no buffer of its own. Two Output objects of one
// runtime therefore share the text, and what one has read is gone for the other.
class Output : public kit::RefCounted<IKivLuaOutput, Output, KIVIID_LUAOUTPUT> {
 public:
  explicit Output(std::shared_ptr<Runtime> rt) : RefCounted(&kVtbl), rt_(std::move(rt)) {}
  // Hands out the oldest bytes and removes them. With 10 bytes waiting and a buffer of 4,
  // successive calls give 4, 4 and 2 bytes, and the next one returns 1 with a count of 0.
  int Read(void* buf, uint32_t size, uint32_t* got) {
    if (got) *got = 0;
    if (rt_->output.empty() || !buf || size == 0) return 1;
    size_t n = std::min<size_t>(size, rt_->output.size());
    std::memcpy(buf, rt_->output.data(), n);
    rt_->output.erase(0, n);
    if (got) *got = static_cast<uint32_t>(n);
    return SUCCESS;
  }
  int SetSignal(ISignal* sig) {
    // The new signal is retained before the old one is released, so setting the same signal again
    // cannot drop its last reference in between. A null signal just clears the old one.
    if (sig) ISIGNAL_AddRef(sig);
    if (rt_->signal) ISIGNAL_Release(rt_->signal);
    rt_->signal = sig;
    // Print raises the signal when text is written, so text that was already waiting has to be
    // announced here or a late listener would not hear of it.
    if (sig && !rt_->output.empty()) RaiseSignal(sig);
    return SUCCESS;
  }

 private:
  using B = kit::Bridge<IKivLuaOutput, Output>;
  static constexpr IKivLuaOutputVtbl kVtbl = {B::Slot<&Output::AddRef>, B::Slot<&Output::Release>,
                                              B::Slot<&Output::QueryInterface>,
                                              B::Slot<&Output::Read>, B::Slot<&Output::SetSignal>};
  std::shared_ptr<Runtime> rt_;
};

// ---- Functions registered from outside: the trampoline keeps the function as the last upvalue.
template <int N>
int Trampoline(lua_State* L) {
  // N is the number of upvalues the caller asked for. They keep indices 1 to N, as the registered
  // function expects, and the function pointer follows: with N = 2 it is upvalue 3.
  auto fn = reinterpret_cast<PFNKIVLUAFUNC>(lua_touserdata(L, lua_upvalueindex(N + 1)));
  Runtime* rt = Runtime::Of(L);
  // The function gets the runtime's own face, because the face it was registered through may have
  // been released since. A null function acts as one that returns no results.
  return fn ? fn(rt->callbackFace()) : 0;
}
// Indexed by the upvalue count. A lua_CFunction carries no data, so each count needs its own
// instance that knows where the function pointer sits.
constexpr lua_CFunction kTramp[kMaxUpvalues + 1] = {&Trampoline<0>, &Trampoline<1>, &Trampoline<2>,
                                                    &Trampoline<3>, &Trampoline<4>, &Trampoline<5>,
                                                    &Trampoline<6>, &Trampoline<7>, &Trampoline<8>};

void Face::PushCClosure(PFNKIVLUAFUNC fn, int n) {
  // Keeps the index into kTramp in range. luaL_error does not return, so the lines below see a
  // count from 0 to 8.
  if (n < 0 || n > kMaxUpvalues) luaL_error(L(), "too many upvalues");
  // The function pointer goes on top of the caller's n values, which makes it the last upvalue.
  // lua_pushcclosure then pops all n + 1 of them.
  lua_pushlightuserdata(L(), reinterpret_cast<void*>(fn));
  lua_pushcclosure(L(), kTramp[n], n + 1);
}

// Expects nup shared upvalues on top of the stack. With lib null, the table to fill must already
// lie below them. The upvalues are popped at the end and the table is left on top.
void Face::Register(const char* lib, const KivLuaReg* list, int nup) {
  lua_State* L = this->L();
  if (nup < 0 || nup > kMaxUpvalues) luaL_error(L, "too many upvalues");
  if (lib) {
    lua_getglobal(L, lib);
    // A global of this name that is not a table is replaced by a new one, where luaL_register
    // would raise an error.
    if (!lua_istable(L, -1)) {
      lua_pop(L, 1);
      lua_newtable(L);
      lua_pushvalue(L, -1);
      lua_setglobal(L, lib);
    }
    // Moves the table under the upvalues, the same layout as without a name. For nup = 2 the stack
    // goes from u1 u2 t to t u1 u2.
    lua_insert(L, -(nup + 1));
  }
  for (; list && list->pszName; ++list) {
    // The fixed index copies them in order because every push shifts the stack by one. For nup =
    // 2, index -2 is first u1 and, after u1 was pushed, u2.
    for (int i = 0; i < nup; ++i) lua_pushvalue(L, -nup);
    PushCClosure(list->pfn, nup);
    // With the closure on top, the table lies below it and the nup originals: for nup = 2 the
    // stack is t u1 u2 f and t is at -4.
    lua_setfield(L, -(nup + 2), list->pszName);
  }
  lua_pop(L, nup);
}

int Face::PCall(int nargs, int nresults, int errfunc) {
  // The runtime stays until the call has returned, even when every interface of it is released
  // inside the call; nothing of this face is used after the call (it may be gone by then).
  std::shared_ptr<Runtime> hold = keep_;
  Runtime* rt = rt_;
  // Just the outermost call gets a fresh budget. A registered function that makes a protected call
  // of its own goes on spending the budget of the call it runs in, so nesting cannot win a script
  // more instructions.
  if (rt->depth++ == 0) rt->NewOuterCall();
  int r = lua_pcall(rt->L(), nargs, nresults, errfunc);
  // Reached after a Lua error too, since lua_pcall returns it as a status, so the depth stays
  // balanced.
  --rt->depth;
  rt->svc().calls.Record(LuaOp::kPCall, std::to_string(nargs) + "," + std::to_string(nresults), r);
  return r;
}

int Face::QueryInterface(KivClsId id, void** out) {
  if (!out) return EBADPARM;
  *out = nullptr;
  int r = SUCCESS;
  // The name the fault rules and the call log use. The class id and IQI both count as "other".
  std::string sub = id == KIVIID_LUACORE     ? "core"
                    : id == KIVIID_LUASTATE  ? "state"
                    : id == KIVIID_LUAOUTPUT ? "output"
                                             : "other";
  // A scripted fault is looked up before the id is judged, so it can also fail a query that would
  // have succeeded.
  if (auto f = rt_->svc().faults.Result(LuaOp::kQueryInterface, sub)) {
    r = static_cast<int>(*f);
  } else if (id == KIVIID_LUACORE || id == KIVIID_LUASTATE || id == KIVCLSID_LUA ||
             id == KIVIID_IQI) {
    std::shared_ptr<Runtime> keep = keep_;
    if (!keep) return ECLASSNOTSUPPORT;  // the callback face hands out nothing
    *out = (new Face(rt_, keep))->iface();
  } else if (id == KIVIID_LUAOUTPUT) {
    if (!keep_) return ECLASSNOTSUPPORT;
    *out = (new Output(keep_))->iface();
  } else {
    r = ECLASSNOTSUPPORT;
  }
  rt_->svc().calls.Record(LuaOp::kQueryInterface, sub, r);
  return r;
}

// ---- The sandbox. ----

int SandboxPrint(lua_State* L) {
  // Counted before tostring is pushed, which would otherwise be taken for one more argument.
  int n = lua_gettop(L);
  std::string line;
  // Looked up by name at each call, as Lua's own print does, so a script that replaces the global
  // tostring changes what print shows.
  lua_getglobal(L, "tostring");
  for (int i = 1; i <= n; ++i) {
    lua_pushvalue(L, -1);
    lua_pushvalue(L, i);
    lua_call(L, 1, 1);
    const char* s = lua_tostring(L, -1);
    if (!s) return luaL_error(L, "'tostring' must return a string to 'print'");
    if (i > 1) line += '\t';
    line += s;
    lua_pop(L, 1);
  }
  line += '\n';
  Runtime::Of(L)->Print(line);
  return 0;
}

// Loads a chunk from a platform path, refusing precompiled chunks; pushes the function or
// nil and a message.
int LoadPlatformFile(lua_State* L, const char* path) {
  Runtime* rt = Runtime::Of(L);
  Host& host = rt->svc().host;
  std::string text;
  std::string error;
  auto mapped = host.files().Map(path, "");
  // A path that does not map and a file that cannot be read end in the same "cannot open" message.
  // The text in error is not passed on.
  bool ok = mapped && ReadHostFile(*mapped, kMaxScriptBytes, &text, &error);
  rt->svc().calls.Record(LuaOp::kDoFile, path, ok ? 0 : 1);
  if (!ok) {
    lua_pushnil(L);
    lua_pushfstring(L, "cannot open %s", path);
    return 2;
  }
  // Lua 5.1 picks its binary loader by the first byte of a chunk alone, so testing that byte
  // catches whatever would be loaded as bytecode. The empty test guards the access to text[0].
  if (!text.empty() && text[0] == LUA_SIGNATURE[0]) {
    lua_pushnil(L);
    lua_pushfstring(L, "%s: precompiled chunks are not loaded", path);
    return 2;
  }
  // The "@" tells Lua that the chunk name is a file name, so messages show the path and line
  // instead of quoting source text.
  std::string name = std::string("@") + path;
  if (luaL_loadbuffer(L, text.data(), text.size(), name.c_str()) != 0) {
    lua_pushnil(L);
    // luaL_loadbuffer left its message on top. Putting nil beneath it gives the usual pair of nil
    // and message.
    lua_insert(L, -2);
    return 2;
  }
  return 1;
}

int SandboxLoadFile(lua_State* L) {
  const char* path = luaL_checkstring(L, 1);
  return LoadPlatformFile(L, path);
}

int SandboxDoFile(lua_State* L) {
  const char* path = luaL_checkstring(L, 1);
  // Drops extra arguments so that the path alone lies below the chunk's results, which the count
  // at the end relies on.
  lua_settop(L, 1);
  // A return of 1 means success. Otherwise the message is on top of the stack, where lua_error
  // takes its error value.
  if (LoadPlatformFile(L, path) != 1) return lua_error(L);
  lua_call(L, 0, LUA_MULTRET);
  // Everything above the path is a result: a chunk that returns 3 values leaves the top at 4, and
  // 3 are returned.
  return lua_gettop(L) - 1;
}

int SandboxLoadString(lua_State* L) {
  size_t n = 0;
  const char* s = luaL_checklstring(L, 1, &n);
  // Without a name the source itself serves as chunk name, as in Lua's own loadstring, and
  // messages then quote its beginning.
  const char* name = luaL_optstring(L, 2, s);
  if (n > 0 && s[0] == LUA_SIGNATURE[0]) {
    lua_pushnil(L);
    lua_pushliteral(L, "precompiled chunks are not loaded");
    return 2;
  }
  if (luaL_loadbuffer(L, s, n, name) != 0) {
    lua_pushnil(L);
    lua_insert(L, -2);
    return 2;
  }
  return 1;
}

Runtime::Runtime(LuaService& svc) : svc_(svc) {
  // Alloc runs during this call with the half-built runtime, so the members it uses, svc_ and
  // bytes, must already be initialised.
  L_ = lua_newstate(&Runtime::Alloc, this);
  if (!L_) return;
  callback_ = std::make_unique<Face>(this, nullptr);
  OpenSandbox();
  // Set after the sandbox is open, so the setup does not count against the instruction limit.
  lua_sethook(L_, &Runtime::Hook, LUA_MASKCOUNT, kHookEvery);
  ++svc_.state.runtimes;
  ++svc_.state.runtimesMade;
}

Runtime::~Runtime() {
  if (L_) {
    // Closing frees the remaining blocks through Alloc, which still needs bytes and svc_. It
    // therefore has to happen in the destructor's body, before members are destroyed.
    lua_close(L_);
    --svc_.state.runtimes;
  }
  if (signal) ISIGNAL_Release(signal);
}

IKivLua* Runtime::callbackFace() { return callback_->iface(); }

void Runtime::Print(const std::string& text) {
  svc_.calls.Record(LuaOp::kPrint, text.substr(0, 60), 0);
  // Two buffers with separate caps: this one gathers the text of all runtimes for the run, the
  // next is what this runtime's stream still has to hand out. Text that finds a buffer full is
  // dropped from that buffer, and the signal is raised all the same.
  if (svc_.state.output.size() < kMaxOutputBytes) svc_.state.output += text;
  if (output.size() < kMaxOutputBytes) output += text;
  if (signal) RaiseSignal(signal);
}

void* Runtime::Alloc(void* ud, void* ptr, size_t osize, size_t nsize) {
  auto* rt = static_cast<Runtime*>(ud);
  if (nsize == 0) {
    rt->bytes -= ptr ? osize : 0;
    std::free(ptr);
    return nullptr;
  }
  // The total as it would be after the change: with 1000 bytes held, growing a block from 100 to
  // 300 gives 1000 - 100 + 300 = 1200.
  size_t now = rt->bytes - (ptr ? osize : 0) + nsize;
  if (now > static_cast<size_t>(rt->svc_.memoryLimit)) return nullptr;  // a Lua memory error
  void* p = std::realloc(ptr, nsize);
  // When realloc fails the old block still exists at its old size, so the count must stay as it
  // was.
  if (p) rt->bytes = now;
  return p;
}

void Runtime::Hook(lua_State* L, lua_Debug*) {
  Runtime* rt = Of(L);
  // Adds the number of instructions since the last hook. At the default limit of 10,000,000, a
  // script without library steps reaches the limit exactly at the 10,000th hook and gets the error
  // at the next one.
  rt->instructions += rt->exhausted ? 1 : kHookEvery;
  if (rt->exhausted || rt->instructions > rt->svc_.instructionLimit) rt->LimitExceeded(L);
}

// Past the limit, the hook runs at every instruction and raises the error each time, so a script
// that catches the error (pcall) cannot go on: the error reaches the call from outside.
void Runtime::LimitExceeded(lua_State* L) {
  if (!exhausted) {
    exhausted = true;
    lua_sethook(L_, &Runtime::Hook, LUA_MASKCOUNT, 1);
  }
  luaL_error(L, "instruction limit exceeded");
}

void Runtime::NewOuterCall() {
  instructions = 0;
  // The hook is still at its normal interval unless the last call ran out, so it is set again in
  // that case alone.
  if (exhausted) {
    exhausted = false;
    lua_sethook(L_, &Runtime::Hook, LUA_MASKCOUNT, kHookEvery);
  }
}

int64_t Runtime::StepsLeft(lua_State* L) {
  Runtime* rt = Of(L);
  if (rt->exhausted) return 0;
  int64_t left = rt->svc_.instructionLimit - rt->instructions;
  // The hook can leave the count above the limit, so a negative rest is reported as 0.
  return left > 0 ? left : 0;
}

// Does not return once the limit is passed. It shares the hook's counter and error, so a script
// cannot gain by moving its work into string functions.
void Runtime::SpendSteps(lua_State* L, int64_t steps) {
  Runtime* rt = Of(L);
  rt->instructions += steps;
  if (rt->exhausted || rt->instructions > rt->svc_.instructionLimit) rt->LimitExceeded(L);
}

void Runtime::OpenSandbox() {
  static const luaL_Reg kLibs[] = {{"", luaopen_base},
                                   {LUA_TABLIBNAME, luaopen_table},
                                   {LUA_STRLIBNAME, luaopen_string},
                                   {LUA_MATHLIBNAME, luaopen_math}};
  for (const luaL_Reg& lib : kLibs) {
    lua_pushcfunction(L_, lib.func);
    lua_pushstring(L_, lib.name);
    lua_call(L_, 1, 0);
  }
  // Static because the replaced functions go on using the budget for as long as a state lives.
  static const lua::StepBudget kBudget = {&Runtime::StepsLeft, &Runtime::SpendSteps};
  // Must follow luaopen_string, which creates the table. Method calls such as ('x'):rep(3) reach
  // the replacements too, since the string metatable looks names up in that same table.
  lua::ReplaceStringFunctions(L_, &kBudget);
  // newproxy makes userdata with a __gc metamethod, which runs with the hook off (at a
  // collection, or when the state closes): a loop there could never be stopped.
  lua_pushnil(L_);
  lua_setglobal(L_, "newproxy");
  lua_pushnil(L_);
  // Faces work on the runtime's single state L_. Inside a coroutine, a registered function would
  // run on another lua_State with its own stack, and LimitExceeded would tighten the hook of the
  // wrong one.
  lua_setglobal(L_, "coroutine");
  lua_pushnil(L_);
  lua_setglobal(L_, "load");  // chunks from a reader function: loadstring serves scripts
  lua_pushnil(L_);
  lua_setglobal(L_, "module");
  lua_pushnil(L_);
  lua_setglobal(L_, "require");
  // These four replace functions of the base library, so they must be registered after it was
  // opened. Its print writes to the process's standard output, and its loadfile and dofile open
  // host paths directly.
  lua_register(L_, "print", SandboxPrint);
  lua_register(L_, "loadfile", SandboxLoadFile);
  lua_register(L_, "dofile", SandboxDoFile);
  lua_register(L_, "loadstring", SandboxLoadString);
}

void Attach(Host& host) {
  auto* svc = host.SetExtension("lua", std::make_shared<LuaService>(host));
  host.AddService("lua", &svc->faults, &svc->calls);
  host.classes().Register(KIVCLSID_LUA, [svc](KivClsId, void** out) {
    *out = nullptr;
    int r = SUCCESS;
    if (auto f = svc->faults.Result(LuaOp::kCreate)) {
      r = static_cast<int>(*f);
    } else {
      auto rt = std::make_shared<Runtime>(*svc);
      if (!rt->ok()) {
        r = ENOMEMORY;
      } else {
        // The raw pointer is read before rt is moved away. The new face is then the runtime's sole
        // owner, and releasing it destroys the runtime unless something else has taken a share.
        Runtime* raw = rt.get();
        *out = (new Face(raw, std::move(rt)))->iface();
      }
    }
    svc->calls.Record(LuaOp::kCreate, "", r);
    return r;
  });
  // Clears the gathered output alone. The runtime counters carry on from run to run.
  host.AtNewRun([svc] { svc->state.output.clear(); });
}

// Values read from a scenario. An optional left unset means the scenario did not name it, and
// ApplyLua then leaves the present limit alone.
struct LuaSection {
  std::optional<int64_t> instructions, memory;
  std::vector<kit::FaultRule> faults;
};

const ScenarioSchema<LuaSection>& Schema() {
  using namespace scenario;
  static const ScenarioSchema<LuaSection> schema(
      "[lua]",
      {
          Integer("instructions", &LuaSection::instructions, 1, kI64Max,
                  "the most Lua instructions one protected call from outside may run (default "
                  "10,000,000); beyond it the script gets the error \"instruction limit "
                  "exceeded\""),
          Integer("memory", &LuaSection::memory, 1, kI64Max,
                  "the most bytes the state may hold (default 32 MB); beyond it a Lua memory "
                  "error"),
          Faults(&LuaSection::faults, kit::OpTable::Of<LuaOp>(),
                 "see Faults: `result` on `Create` (the runtime) and `QueryInterface` (`:core`, "
                 "`:state`, `:output`)"),
      });
  return schema;
}

void ApplyLua(Host& host, const LuaSection& s, const ScenarioContext&) {
  // Needs Attach to have run for this host, since it is Attach that sets the extension.
  LuaService* svc = host.Extension<LuaService>("lua");
  if (s.instructions) svc->instructionLimit = *s.instructions;
  if (s.memory) svc->memoryLimit = *s.memory;
  ArmFaults(svc->faults, s.faults);
}

}  // namespace

ServiceRegistration LuaRegistration() {
  return {"lua", Attach, [] { AddScenarioSection<LuaSection>("lua", Schema(), ApplyLua); }};
}

namespace lua {

LuaState* StateOf(Host& host) {
  auto* svc = host.Extension<LuaService>("lua");
  return svc ? &svc->state : nullptr;
}
std::string CallsText(Host& host) {
  auto* svc = host.Extension<LuaService>("lua");
  return svc ? svc->calls.Text() : "";
}

}  // namespace lua
}  // namespace pelk
