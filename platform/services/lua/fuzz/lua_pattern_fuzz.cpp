// Fuzz target for the sandbox's bounded string functions: the input is a subject and a pattern
// (split at the first NUL), both short enough that the library's own matcher ends quickly; find,
// match, gsub and gmatch answer exactly what the library's own functions answer (errors too).
// Long inputs run only through ours, which must end within its step budget.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "LuaPatterns.h"

extern "C" {
#include <lauxlib.h>
#include <lualib.h>
}

namespace {

constexpr int64_t kBudget = 100'000;
int64_t g_spent = 0;

int64_t Left(lua_State*) { return kBudget - g_spent; }
void Spend(lua_State* L, int64_t n) {
  g_spent += n;
  if (g_spent > kBudget) luaL_error(L, "instruction limit exceeded");
}
const pelk::lua::StepBudget kSteps = {&Left, &Spend};

const char kChunk[] =
    "local s, p = ...\n"
    "local out = {}\n"
    "local function add(...)\n"
    "  local t = {n = select('#', ...), ...}\n"
    "  for i = 1, t.n do out[#out + 1] = tostring(t[i]) end\n"
    "  out[#out + 1] = ';'\n"
    "end\n"
    "add(pcall(string.find, s, p))\n"
    "add(pcall(string.find, s, p, 2, true))\n"
    "add(pcall(string.match, s, p, -3))\n"
    "add(pcall(string.gsub, s, p, '<%0>'))\n"
    "add(pcall(string.gsub, s, p, function(...) return select('#', ...) .. '' end, 3))\n"
    "add(pcall(function() local n = 0 for a in string.gmatch(s, p) do n = n + 1 "
    "if n > 100 then break end out[#out + 1] = tostring(a) end return n end))\n"
    "return table.concat(out, '|')\n";

std::string Run(lua_State* L, const std::string& s, const std::string& p) {
  g_spent = 0;
  if (luaL_loadstring(L, kChunk) != 0) abort();
  lua_pushlstring(L, s.data(), s.size());
  lua_pushlstring(L, p.data(), p.size());
  if (lua_pcall(L, 2, 1, 0) != 0) {
    std::string e = lua_tostring(L, -1);
    lua_pop(L, 1);
    return "error: " + e;
  }
  std::string out = lua_tostring(L, -1);
  lua_pop(L, 1);
  return out;
}

struct States {
  lua_State* lib = luaL_newstate();
  lua_State* ours = luaL_newstate();
  States() {
    luaL_openlibs(lib);
    luaL_openlibs(ours);
    pelk::lua::ReplaceStringFunctions(ours, &kSteps);
  }
  ~States() {
    lua_close(lib);
    lua_close(ours);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static States states;
  const std::string in(reinterpret_cast<const char*>(data), size);
  const size_t cut = in.find('\0');
  const std::string s = cut == std::string::npos ? in : in.substr(0, cut);
  const std::string p = cut == std::string::npos ? "" : in.substr(cut + 1);
  const std::string ours = Run(states.ours, s, p);
  if (s.size() > 24 || p.size() > 8) return 0;  // the library's own matcher might not end
  const std::string lib = Run(states.lib, s, p);
  if (ours != lib) {
    fprintf(stderr, "pattern functions differ\nours: %s\nlib:  %s\n", ours.c_str(), lib.c_str());
    abort();
  }
  return 0;
}
