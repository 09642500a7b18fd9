// The Lua runtime (class 0x0106EDAB): a sandboxed Lua 5.1 state behind the core (0x0106EDA6) and
// state (0x0107F5D1) interfaces of platform/include/KivLua.h, and its output stream (0x01056898).
//
// Sandbox: the base library without coroutines, table, string and math. dofile and loadfile read
// platform paths through the stand-in's file mapping (of the module whose code runs), at most
// 1 MB; loadstring (and load) refuse precompiled chunks; print writes to the output stream and
// raises its signal; newproxy is absent (its __gc functions would run with the instruction hook
// off). Each protected call from outside Lua may run at most `instructions` Lua instructions
// (the string library's matching and repetition count their steps with them, and patterns nest
// at most 200 deep) and the state may hold at most `memory` bytes; beyond either the script gets a
// Lua error. Once past the instruction limit every further instruction raises it again, so a
// script cannot catch it and go on.
//
// Scenario `[lua]` (docs/scenarios.md): `instructions`, `memory`, `faults` on Create and on
// QueryInterface (`:core`, `:state`, `:output`).
#pragma once

#include <cstdint>
#include <string>

#include "FaultScript.h"
#include "Host.h"

namespace pelk {

// The operations a test scripts faults on (kit::FaultScript<Op>) and the call log names.
#define PELK_LUA_OPS(X) \
  X(Create, result)     \
  X(QueryInterface, result) X(PCall, none) X(Print, none) X(DoFile, none) X(Error, none)
PELK_KIT_OPS(LuaOp, PELK_LUA_OPS)

ServiceRegistration LuaRegistration();

namespace lua {

struct LuaState {
  int runtimes = 0;  // runtimes alive (a Lua state each)
  int runtimesMade = 0;
  int callsAfterClose = 0;  // calls through an interface whose runtime had been closed
  std::string output;       // everything print wrote, over the run
};

LuaState* StateOf(Host& host);
std::string CallsText(Host& host);

}  // namespace lua
}  // namespace pelk
