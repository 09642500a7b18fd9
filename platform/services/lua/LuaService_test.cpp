// The Lua sandbox: its bounded string functions answer what Lua 5.1's own library answers, and
// nothing a script reaches runs (or recurses) without bound.
#include "LuaService.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "Classes.h"
#include "KivError.h"
#include "KivLua.h"
#include "LuaPatterns.h"
#include "TestHost.h"

extern "C" {
#include <lauxlib.h>
#include <lualib.h>
}

namespace pelk {
namespace {

// Every result of the expression (or the error) as text, "|" between them.
std::string Eval(lua_State* L, const std::string& expr) {
  // pack takes its count from select('#'), so nil results are kept, and turns values into strings
  // because table.concat refuses nil and booleans. The result of pcall comes first:
  // string.find('hello', 'l', -2) gives "true|4|4", and an error gives "false|" and its message.
  const std::string chunk =
      "local function pack(...)\n"
      "  local t = {n = select('#', ...), ...}\n"
      "  for i = 1, t.n do t[i] = tostring(t[i]) end\n"
      "  return table.concat(t, '|', 1, t.n)\n"
      "end\n"
      "return pack(pcall(function() return " +
      expr + " end))";
  // Reached for an expression that does not compile, or an error outside the inner pcall. The
  // prefix keeps such a row apart from an error raised by the function under test.
  if (luaL_loadstring(L, chunk.c_str()) != 0 || lua_pcall(L, 0, 1, 0) != 0) {
    std::string e = lua_tostring(L, -1);
    lua_pop(L, 1);
    return "load: " + e;
  }
  std::string out = lua_tostring(L, -1);
  lua_pop(L, 1);
  return out;
}

// With an endless budget that charges nothing, no step limit can get in the way and the comparison
// is about results alone.
int64_t Unbounded(lua_State*) { return INT64_MAX; }
void NoLimit(lua_State*, int64_t) {}

// The same expressions through the library's own functions and through ours.
TEST(LuaPatterns, AnswerWhatTheLibraryAnswers) {
  static const lua::StepBudget kBudget = {&Unbounded, &NoLimit};
  lua_State* lib = luaL_newstate();
  lua_State* ours = luaL_newstate();
  luaL_openlibs(lib);
  luaL_openlibs(ours);
  // Comes after luaL_openlibs, because the string table must exist before its functions can be
  // replaced.
  lua::ReplaceStringFunctions(ours, &kBudget);
  // Malformed patterns are included on purpose: their error messages are compared as well. Both
  // states run the same chunk text, so the position in front of a message cannot differ.
  const char* exprs[] = {
      "string.find('hello world', 'o w')",
      "string.find('hello world', 'o', 6)",
      "string.find('hello', 'l', -2)",
      "string.find('a.b', '.', 1, true)",
      "string.find('abc', '', 10)",
      "string.find('abc', 'b()')",
      "string.match('  trim me  ', '^%s*(.-)%s*$')",
      "string.match('key = value', '(%w+)%s*=%s*(%w+)')",
      "string.match('f(a(b)c)d', '%b()')",
      "string.match('THE (quick) fox', '%f[%a]%a+', 5)",
      "string.match('x123y', '%d+')",
      "string.match('abcabc', '(abc)%1')",
      "string.match('[x]', '[%[]')",
      "string.match('a-b', '[a-]+')",
      "string.match('hello', '()ll()')",
      "string.match('aaa', 'a-b')",
      "string.match('aaab', 'a*b$')",
      "string.match('ab', '^(a?)(b?)$')",
      "string.match('a\\0b', '%z')",
      "string.match('Ab1_', '[^%l]+')",
      "string.gsub('hello world', '(%w+)', '<%1>')",
      "string.gsub('hello world', 'o', '0', 1)",
      "string.gsub('abc', '', '-')",
      "string.gsub('abc', '^a', 'x')",
      "string.gsub('a b', '%w', {a = 'A'})",
      "string.gsub('a b', '%w', function(c) return c == 'b' and 'B' or nil end)",
      "string.gsub('x', 'x', '%0%0%%')",
      "string.gsub('$1', '%$', '%%')",
      "string.gsub('abc', 'b', true)",
      "string.gsub('abc', '(', 'x')",
      "string.find('abc', '[a')",
      "string.find('abc', '%')",
      "string.find('abc', '%1')",
      "string.find('abc', '(()')",
      "string.find('abc', 'a)')",
      "string.find('abc', '%b')",
      "string.find('abc', '%fa')",
      "(function() local r = {} for k, v in string.gmatch('k1=v1, k2=v2', '(%w+)=(%w+)') do "
      "r[#r + 1] = k .. v end return table.concat(r, ',') end)()",
      "(function() local r = {} for w in string.gmatch('one  two', '%a*') do r[#r + 1] = '<' .. w "
      ".. '>' end return table.concat(r) end)()",
      "(function() local n = 0 for w in string.gfind('a,b,c', '[^,]+') do n = n + 1 end return n "
      "end)()",
      "string.rep('ab', 3)",
      "string.rep('ab', 0)",
      "string.rep('', 5)",
      "('abc'):find('c')",
  };
  for (const char* e : exprs) {
    SCOPED_TRACE(e);
    EXPECT_EQ(Eval(ours, e), Eval(lib, e));
  }
  lua_close(lib);
  lua_close(ours);
}

// Goes through the public interface alone, so the registered class, its faces and the default
// limits are all in play.
class LuaSandbox : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ISHELL_CreateInstance(h.shell(), KIVCLSID_LUA, &lua), SUCCESS);
  }
  void TearDown() override {
    // Must happen while the host member h is alive, because the runtime's destructor updates
    // counters in the host's Lua service. The pointer is null when SetUp failed.
    if (lua) IKIVLUA_Release(lua);
  }
  // Runs a script with a protected call from outside: "" when it ran, else its error.
  std::string Run(const std::string& script) {
    IKIVLUA_GetField(lua, KIVLUA_GLOBALSINDEX, "loadstring");
    IKIVLUA_PushLString(lua, script.data(), static_cast<uint32_t>(script.size()));
    // loadstring reports a syntax error as nil and a message without raising it, so this call is
    // expected to succeed for any script. The nil then fails in the second call, as an attempt to
    // call it.
    EXPECT_EQ(IKIVLUA_PCall(lua, 1, 1, 0), 0);
    std::string err;
    // An outermost call of its own, so the script starts with a full budget that compiling it has
    // not touched.
    if (IKIVLUA_PCall(lua, 0, 0, 0) != 0) {
      uint32_t n = 0;
      const char* s = IKIVLUA_ToLString(lua, -1, &n);
      // Copied before the Pop, since the pointer is good just while the message is on the stack.
      err = s ? std::string(s, n) : "?";
      IKIVLUA_Pop(lua, 1);
    }
    return err;
  }
  CheckedHost h;
  IKivLua* lua = nullptr;
};

// Each script would hang or crash the run without the bounds; each ends with its error, quickly.
TEST_F(LuaSandbox, ScriptsCannotRunOrRecurseWithoutBound) {
  // The rows reach different bounds. 2^31 - 1 copies of 'x' run out of steps, while 2^30 copies of
  // 'xy' make 2^31 bytes and are refused for their size. The 100,000 'a?' items nest far past
  // kMaxMatchDepth (200). In the plain search, a naive matcher would compare 2^19 characters at
  // each of 2^19 starting points.
  const struct {
    const char* script;
    const char* error;  // part of the error, "" when the script runs
  } rows[] = {
      {"local p = newproxy(true)", "attempt to call global 'newproxy'"},
      {"assert(string.rep('', 2^31 - 1) == '')", ""},
      {"string.rep('x', 2^31 - 1)", "instruction limit exceeded"},
      {"string.rep('xy', 2^30)", "resulting string too large"},
      {"string.find(string.rep('a', 3000), '.-.-.-.-b')", "instruction limit exceeded"},
      {"string.gsub(string.rep('a', 3000), '.-.-.-b', '')", "instruction limit exceeded"},
      {"for w in string.gmatch(string.rep('a', 3000), '.-.-.-b') do end",
       "instruction limit exceeded"},
      {"string.find(string.rep('a', 100000), string.rep('a?', 100000))", "pattern too complex"},
      {"string.find(string.rep('a', 2^20), string.rep('a', 2^19) .. 'b', 1, true)",
       "instruction limit exceeded"},
      {"while true do pcall(function() while true do end end) end", "instruction limit exceeded"},
      {"assert(select(2, string.gsub(string.rep('ab', 1000), 'b', 'c')) == 1000)", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.script);
    const auto start = std::chrono::steady_clock::now();
    // All rows share one runtime, so each also runs after the failures of the rows before it.
    std::string err = Run(row.script);
    if (*row.error) {
      EXPECT_NE(err.find(row.error), std::string::npos) << err;
    } else {
      EXPECT_EQ(err, "");
    }
    // A generous ceiling: it tells a bounded script from one that hangs and does not measure
    // speed.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    // The next call from outside starts with a whole budget again.
    EXPECT_EQ(Run("local n = 0 for i = 1, 1000 do n = n + i end assert(n == 500500)"), "");
  }
}

}  // namespace
}  // namespace pelk
