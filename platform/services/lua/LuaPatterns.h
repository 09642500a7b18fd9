// The string library's pattern functions (find, match, gmatch, gsub) and rep, with the pattern
// semantics of Lua 5.1, bounded in time and depth: the library's own matcher runs in C without
// calling the instruction hook, so a backtracking pattern, a deeply nested one or a repetition of
// 2^31 empty strings could run (or recurse) without end. These count their steps against the
// script's instruction budget and refuse patterns that nest deeper than kMaxMatchDepth.
#pragma once

#include <cstdint>

extern "C" {
#include <lua.h>
}

namespace pelk::lua {

// How the steps are charged: left answers how many the running call may still take; spend adds
// steps to the call's count and raises the script's limit error when the count passes the limit.
struct StepBudget {
  int64_t (*left)(lua_State* L);
  void (*spend)(lua_State* L, int64_t steps);
};

constexpr int kMaxMatchDepth = 200;

// Replaces find, match, gmatch (and its old name gfind), gsub and rep of the global table `string`
// (which must exist). budget must outlive the state.
void ReplaceStringFunctions(lua_State* L, const StepBudget* budget);

}  // namespace pelk::lua
