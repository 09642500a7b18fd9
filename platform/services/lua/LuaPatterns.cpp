// Bounded pattern functions of the sandbox's string library (see LuaPatterns.h).
//
// Lua errors unwind with longjmp: nothing in this file that may raise one (or call into Lua)
// holds an object with a destructor.
#include "LuaPatterns.h"

#include <cctype>
#include <cstddef>
#include <cstring>

extern "C" {
#include <lauxlib.h>
}

namespace pelk::lua {
namespace {

// Replaces Lua's find, match, gmatch, gfind, gsub and rep with versions whose work is charged to a
// StepBudget. ReplaceStringFunctions stores the budget as upvalue 1 of each function; a pattern
// call sets up a MatchState on the C stack and tries Match from successive starts. Match,
// MatchItems and the expand and capture helpers call each other to backtrack, with captures kept
// in the state until they are pushed to Lua. Step gathers the cost and Flush hands it over, which
// may leave the call by longjmp.
constexpr char kEsc = '%';
constexpr char kSpecials[] = "^$*+?.([%-";
constexpr int kMaxCaptures = 32;  // the library's own capture limit
constexpr ptrdiff_t kCapUnfinished = -1;
constexpr ptrdiff_t kCapPosition = -2;
// Steps are handed to the budget in batches (and always at the end of a call).
constexpr int64_t kBatch = 4096;

const StepBudget* BudgetOf(lua_State* L) {
  return static_cast<const StepBudget*>(lua_touserdata(L, lua_upvalueindex(1)));
}

struct MatchState {
  const char* srcInit;
  const char* srcEnd;
  lua_State* L;
  const StepBudget* budget;
  int64_t steps;    // not yet handed to the budget
  int64_t allowed;  // steps the call may take before the budget is asked again
  int depth;
  int level;
  struct {
    const char* init;
    ptrdiff_t len;
  } capture[kMaxCaptures];
};

// The count is cleared first because spend may not return. The new allowance is what is left, held
// between 1 and 4096: 10000 left gives 4096, 300 gives 300, and 0 gives 1, so the next step asks
// again.
void Flush(MatchState* ms) {
  int64_t n = ms->steps;
  ms->steps = 0;
  ms->budget->spend(ms->L, n);  // raises the limit error once the budget is spent
  ms->allowed = ms->budget->left(ms->L);
  if (ms->allowed > kBatch) ms->allowed = kBatch;
  if (ms->allowed < 1) ms->allowed = 1;
}

inline void Step(MatchState* ms, int64_t n = 1) {
  ms->steps += n;
  if (ms->steps >= ms->allowed) Flush(ms);
}

void Init(MatchState* ms, lua_State* L, const char* s, size_t len) {
  ms->srcInit = s;
  ms->srcEnd = s + len;
  ms->L = L;
  ms->budget = BudgetOf(L);
  ms->steps = 0;
  // Makes the first step go to the budget at once, which then sets a real allowance.
  ms->allowed = 1;
  ms->depth = 0;
  ms->level = 0;
}

// Turns a negative position into one counted from the end: with length 5, -1 becomes 5 and -5
// becomes 1, while -9 falls before the start and becomes 0.
ptrdiff_t PosRelative(lua_Integer pos, size_t len) {
  if (pos < 0) pos += static_cast<lua_Integer>(len) + 1;
  return pos >= 0 ? static_cast<ptrdiff_t>(pos) : 0;
}

unsigned char U(char c) { return static_cast<unsigned char>(c); }

int CheckCapture(MatchState* ms, int l) {
  // The index arrives as a digit character: '1' becomes 0, while '0' becomes -1 and is refused. A
  // capture that is still open has no length yet and is refused too.
  l -= '1';
  if (l < 0 || l >= ms->level || ms->capture[l].len == kCapUnfinished) {
    return luaL_error(ms->L, "invalid capture index");
  }
  return l;
}

// Searches from the newest capture down, so in "(a(b))" the first ')' closes capture 1 and the
// second closes capture 0.
int CaptureToClose(MatchState* ms) {
  int level = ms->level;
  for (level--; level >= 0; level--) {
    if (ms->capture[level].len == kCapUnfinished) return level;
  }
  return luaL_error(ms->L, "invalid pattern capture");
}

// Returns the position just after one single-character item, where a repetition suffix may stand.
// Callers do not pass the end of the pattern.
const char* ClassEnd(MatchState* ms, const char* p) {
  switch (*p++) {
    case kEsc:
      if (*p == '\0') luaL_error(ms->L, "malformed pattern (ends with '%%')");
      return p + 1;
    case '[':
      if (*p == '^') p++;
      // The body runs before the test, so a ']' right after '[' or '[^' is an ordinary member, as
      // in "[]]".
      do {  // look for a ']'
        if (*p == '\0') luaL_error(ms->L, "malformed pattern (missing ']')");
        if (*(p++) == kEsc && *p != '\0') p++;  // skip escapes (e.g. '%]')
      } while (*p != ']');
      return p + 1;
    default:
      return p;
  }
}

bool MatchClass(int c, int cl) {
  bool res;
  switch (std::tolower(cl)) {
    case 'a':
      res = std::isalpha(c);
      break;
    case 'c':
      res = std::iscntrl(c);
      break;
    case 'd':
      res = std::isdigit(c);
      break;
    case 'l':
      res = std::islower(c);
      break;
    case 'p':
      res = std::ispunct(c);
      break;
    case 's':
      res = std::isspace(c);
      break;
    case 'u':
      res = std::isupper(c);
      break;
    case 'w':
      res = std::isalnum(c);
      break;
    case 'x':
      res = std::isxdigit(c);
      break;
    case 'z':
      res = c == 0;
      break;
    default:
      return cl == c;
  }
  // An upper-case letter inverts its class: for 'D', res comes from isdigit, so a digit gives
  // false.
  return std::islower(cl) ? res : !res;
}

bool MatchBracketClass(int c, const char* p, const char* ec) {
  bool sig = true;
  if (*(p + 1) == '^') {
    sig = false;
    p++;  // skip the '^'
  }
  while (++p < ec) {
    if (*p == kEsc) {
      p++;
      // A '-' makes a range only with an end character before the ']': "[a-]" matches 'a' or '-'.
      if (MatchClass(c, U(*p))) return sig;
    } else if (*(p + 1) == '-' && p + 2 < ec) {
      p += 2;
      if (U(*(p - 2)) <= c && c <= U(*p)) return sig;
    } else if (U(*p) == c) {
      return sig;
    }
  }
  return !sig;
}

bool SingleMatch(int c, const char* p, const char* ep) {
  switch (*p) {
    case '.':
      return true;
    case kEsc:
      return MatchClass(c, U(*(p + 1)));
    case '[':
      return MatchBracketClass(c, p, ep - 1);
    default:
      return U(*p) == c;
  }
}

const char* Match(MatchState* ms, const char* s, const char* p);

// For "%b()" on "(a(b))c" the count goes 1, 2, 1, 0 and the result points at 'c'. The closer is
// tested before the opener, so a pair of equal characters ends at the second one.
const char* MatchBalance(MatchState* ms, const char* s, const char* p) {
  if (*p == '\0' || *(p + 1) == '\0') luaL_error(ms->L, "unbalanced pattern");
  if (s >= ms->srcEnd || *s != *p) return nullptr;
  const char b = *p, e = *(p + 1);
  int cont = 1;
  while (++s < ms->srcEnd) {
    Step(ms);
    if (*s == e) {
      if (--cont == 0) return s + 1;
    } else if (*s == b) {
      cont++;
    }
  }
  return nullptr;
}

// Takes the longest run, then gives back one character at a time until the rest of the pattern
// fits. With "a*ab" on "aaab" the run is 3, the rest fails at 'b', and a run of 2 lets "ab" match.
const char* MaxExpand(MatchState* ms, const char* s, const char* p, const char* ep) {
  ptrdiff_t i = 0;
  while (s + i < ms->srcEnd && SingleMatch(U(*(s + i)), p, ep)) {
    Step(ms);
    i++;
  }
  // Try with the most repetitions first, then one fewer each time.
  while (i >= 0) {
    if (const char* res = Match(ms, s + i, ep + 1)) return res;
    i--;
  }
  return nullptr;
}

// Tries the rest of the pattern before taking each further character, so the shortest run wins.
// Each try is charged in MatchItems.
const char* MinExpand(MatchState* ms, const char* s, const char* p, const char* ep) {
  for (;;) {
    if (const char* res = Match(ms, s, ep + 1)) return res;
    if (s < ms->srcEnd && SingleMatch(U(*s), p, ep)) {
      s++;  // try with one more repetition
    } else {
      return nullptr;
    }
  }
}

const char* StartCapture(MatchState* ms, const char* s, const char* p, ptrdiff_t what) {
  int level = ms->level;
  if (level >= kMaxCaptures) luaL_error(ms->L, "too many captures");
  ms->capture[level].init = s;
  ms->capture[level].len = what;
  ms->level = level + 1;
  // The rest of the pattern is matched inside this call, so a failure further on comes back here
  // and the capture can be undone.
  const char* res = Match(ms, s, p);
  if (!res) ms->level--;  // undo the capture
  return res;
}

const char* EndCapture(MatchState* ms, const char* s, const char* p) {
  int l = CaptureToClose(ms);
  ms->capture[l].len = s - ms->capture[l].init;  // close it
  const char* res = Match(ms, s, p);
  if (!res) ms->capture[l].len = kCapUnfinished;  // undo the close
  return res;
}

const char* MatchCapture(MatchState* ms, const char* s, int l) {
  l = CheckCapture(ms, l);
  size_t len = static_cast<size_t>(ms->capture[l].len);
  Step(ms, 1 + static_cast<int64_t>(len / 64));
  if (static_cast<size_t>(ms->srcEnd - s) >= len && std::memcmp(ms->capture[l].init, s, len) == 0) {
    return s + len;
  }
  return nullptr;
}

// Each call is one level deeper; the walk along one pattern item loops in place.
const char* MatchItems(MatchState* ms, const char* s, const char* p) {
  for (;;) {
    Step(ms);
    switch (*p) {
      case '(':
        if (*(p + 1) == ')') return StartCapture(ms, s, p + 2, kCapPosition);
        return StartCapture(ms, s, p + 1, kCapUnfinished);
      case ')':
        return EndCapture(ms, s, p + 1);
      case '\0':  // end of pattern
        return s;
      case '$':
        // Only a '$' at the very end is an anchor; elsewhere it drops to the default handling and
        // matches itself.
        if (*(p + 1) == '\0') return s == ms->srcEnd ? s : nullptr;
        break;
      case kEsc:
        if (*(p + 1) == 'b') {
          s = MatchBalance(ms, s, p + 2);
          if (!s) return nullptr;
          p += 4;
          continue;
        }
        if (*(p + 1) == 'f') {
          p += 2;
          if (*p != '[') luaL_error(ms->L, "missing '[' after '%%f' in pattern");
          const char* ep = ClassEnd(ms, p);
          // Both ends of the subject count as a NUL character, so "%f[%a]" can match before a
          // letter that opens the string. srcInit is the true start, so a find that begins further
          // in still sees the character before it.
          const int previous = s == ms->srcInit ? 0 : U(*(s - 1));
          const int current = s < ms->srcEnd ? U(*s) : 0;
          if (MatchBracketClass(previous, p, ep - 1) || !MatchBracketClass(current, p, ep - 1)) {
            return nullptr;
          }
          p = ep;
          continue;
        }
        if (std::isdigit(U(*(p + 1)))) {
          s = MatchCapture(ms, s, U(*(p + 1)));
          if (!s) return nullptr;
          p += 2;
          continue;
        }
        break;
      default:
        break;
    }
    const char* ep = ClassEnd(ms, p);
    const bool m = s < ms->srcEnd && SingleMatch(U(*s), p, ep);
    switch (*ep) {
      case '?':
        if (m) {
          // Taking the character is tried in a deeper call so that its failure can fall back to
          // skipping the item; the skip needs no way back and stays in the loop.
          if (const char* res = Match(ms, s + 1, ep + 1)) return res;
        }
        p = ep + 1;
        continue;
      case '*':
        return MaxExpand(ms, s, p, ep);
      case '+':
        return m ? MaxExpand(ms, s + 1, p, ep) : nullptr;
      case '-':
        return MinExpand(ms, s, p, ep);
      default:
        if (!m) return nullptr;
        s++;
        p = ep;
        continue;
    }
  }
}

// Bounds the C stack. A normal return restores depth; an error leaves it raised but abandons the
// MatchState as well.
const char* Match(MatchState* ms, const char* s, const char* p) {
  if (++ms->depth > kMaxMatchDepth) luaL_error(ms->L, "pattern too complex");
  const char* res = MatchItems(ms, s, p);
  ms->depth--;
  return res;
}

void PushOneCapture(MatchState* ms, int i, const char* s, const char* e) {
  // With no captures, index 0 stands for the whole match, so "%1" and a table lookup work for a
  // pattern without parentheses.
  if (i >= ms->level) {
    if (i == 0) {
      lua_pushlstring(ms->L, s, static_cast<size_t>(e - s));  // the whole match
    } else {
      luaL_error(ms->L, "invalid capture index");
    }
    return;
  }
  ptrdiff_t l = ms->capture[i].len;
  if (l == kCapUnfinished) luaL_error(ms->L, "unfinished capture");
  if (l == kCapPosition) {
    lua_pushinteger(ms->L, ms->capture[i].init - ms->srcInit + 1);
  } else {
    lua_pushlstring(ms->L, ms->capture[i].init, static_cast<size_t>(l));
  }
}

int PushCaptures(MatchState* ms, const char* s, const char* e) {
  // Find passes a null s because it has already pushed the positions, so without captures it adds
  // nothing; the other callers get the whole match.
  int n = (ms->level == 0 && s) ? 1 : ms->level;
  luaL_checkstack(ms->L, n, "too many captures");
  for (int i = 0; i < n; i++) PushOneCapture(ms, i, s, e);
  return n;
}

// The plain search: each candidate start costs a step and one more for each 64 bytes compared.
const char* FindPlain(MatchState* ms, const char* s1, size_t l1, const char* s2, size_t l2) {
  if (l2 == 0) return s1;
  if (l2 > l1) return nullptr;
  const int64_t cost = 1 + static_cast<int64_t>(l2 / 64);
  const char* last = s1 + (l1 - l2);
  while (s1 <= last) {
    const void* hit = std::memchr(s1, s2[0], static_cast<size_t>(last - s1) + 1);
    if (!hit) return nullptr;
    s1 = static_cast<const char*>(hit);
    Step(ms, cost);
    if (std::memcmp(s1 + 1, s2 + 1, l2 - 1) == 0) return s1;
    s1++;
  }
  return nullptr;
}

int FindAux(lua_State* L, bool find) {
  size_t l1, l2;
  const char* s = luaL_checklstring(L, 1, &l1);
  const char* p = luaL_checklstring(L, 2, &l2);
  ptrdiff_t init = PosRelative(luaL_optinteger(L, 3, 1), l1) - 1;
  if (init < 0) {
    init = 0;
  } else if (static_cast<size_t>(init) > l1) {
    init = static_cast<ptrdiff_t>(l1);
  }
  MatchState ms;
  Init(&ms, L, s, l1);
  if (find && (lua_toboolean(L, 4) || !std::strpbrk(p, kSpecials))) {
    const char* s2 = FindPlain(&ms, s + init, l1 - static_cast<size_t>(init), p, l2);
    Flush(&ms);
    if (s2) {
      lua_pushinteger(L, s2 - s + 1);
      lua_pushinteger(L, static_cast<lua_Integer>(s2 - s + static_cast<ptrdiff_t>(l2)));
      return 2;
    }
  } else {
    const bool anchor = *p == '^';
    if (anchor) p++;
    const char* s1 = s + init;
    // The end of the subject is tried too, so an empty match can be found there: 3 characters give
    // up to 4 starts. An anchored pattern gets one.
    do {
      ms.level = 0;
      ms.depth = 0;
      if (const char* res = Match(&ms, s1, p)) {
        Flush(&ms);
        if (find) {
          lua_pushinteger(L, s1 - s + 1);  // start
          lua_pushinteger(L, res - s);     // end
          return PushCaptures(&ms, nullptr, nullptr) + 2;
        }
        return PushCaptures(&ms, s1, res);
      }
    } while (s1++ < ms.srcEnd && !anchor);
    Flush(&ms);
  }
  lua_pushnil(L);
  return 1;
}

int Find(lua_State* L) { return FindAux(L, true); }
int MatchFn(lua_State* L) { return FindAux(L, false); }

// Upvalues 2 to 4 hold the subject, the pattern and the offset to resume from, which is written
// back after each match. A leading '^' is not an anchor here and matches itself.
int GmatchAux(lua_State* L) {
  size_t ls;
  const char* s = lua_tolstring(L, lua_upvalueindex(2), &ls);
  const char* p = lua_tostring(L, lua_upvalueindex(3));
  MatchState ms;
  Init(&ms, L, s, ls);
  for (const char* src = s + static_cast<size_t>(lua_tointeger(L, lua_upvalueindex(4)));
       src <= ms.srcEnd; src++) {
    ms.level = 0;
    ms.depth = 0;
    if (const char* e = Match(&ms, src, p)) {
      Flush(&ms);
      lua_Integer next = e - s;
      if (e == src) next++;  // an empty match: go on at least one position
      lua_pushinteger(L, next);
      lua_replace(L, lua_upvalueindex(4));
      return PushCaptures(&ms, src, e);
    }
  }
  Flush(&ms);
  return 0;  // not found
}

int Gmatch(lua_State* L) {
  luaL_checkstring(L, 1);
  luaL_checkstring(L, 2);
  // Fixes the stack at two values, so that after the pushes below it reads budget, subject,
  // pattern, 0, the upvalue order GmatchAux relies on.
  lua_settop(L, 2);
  lua_pushvalue(L, lua_upvalueindex(1));  // the budget
  lua_insert(L, 1);
  lua_pushinteger(L, 0);
  lua_pushcclosure(L, GmatchAux, 4);
  return 1;
}

// Expands the replacement text: "%0" is the whole match, "%1" to "%9" are captures, and "%%" gives
// one '%'.
void AddS(MatchState* ms, luaL_Buffer* b, const char* s, const char* e) {
  size_t l;
  const char* news = lua_tolstring(ms->L, 3, &l);
  for (size_t i = 0; i < l; i++) {
    if (news[i] != kEsc) {
      luaL_addchar(b, news[i]);
      continue;
    }
    i++;  // skip the escape
    const char c = i < l ? news[i] : '\0';
    if (!std::isdigit(U(c))) {
      luaL_addchar(b, c);
    } else if (c == '0') {
      luaL_addlstring(b, s, static_cast<size_t>(e - s));
    } else {
      PushOneCapture(ms, c - '1', s, e);
      luaL_addvalue(b);  // the capture's value
    }
  }
}

// The function and table branches leave a single value on top of the stack, which luaL_addvalue
// takes off; the buffer may keep its own pieces below, so nothing else may remain.
void AddValue(MatchState* ms, luaL_Buffer* b, const char* s, const char* e) {
  lua_State* L = ms->L;
  switch (lua_type(L, 3)) {
    case LUA_TNUMBER:
    case LUA_TSTRING:
      AddS(ms, b, s, e);
      return;
    case LUA_TFUNCTION: {
      lua_pushvalue(L, 3);
      int n = PushCaptures(ms, s, e);
      Flush(ms);  // the function's own instructions count through the hook
      lua_call(L, n, 1);
      break;
    }
    default:  // a table
      PushOneCapture(ms, 0, s, e);
      lua_gettable(L, 3);
      break;
  }
  if (!lua_toboolean(L, -1)) {  // nil or false: keep the original text
    lua_pop(L, 1);
    lua_pushlstring(L, s, static_cast<size_t>(e - s));
  } else if (!lua_isstring(L, -1)) {
    luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
  }
  luaL_addvalue(b);
}

int Gsub(lua_State* L) {
  size_t srcl;
  const char* src = luaL_checklstring(L, 1, &srcl);
  const char* p = luaL_checkstring(L, 2);
  const int tr = lua_type(L, 3);
  // One match at each character and one at the end is the most there can be, hence length + 1.
  const int maxS = luaL_optint(L, 4, static_cast<int>(srcl) + 1);
  const bool anchor = *p == '^';
  if (anchor) p++;
  luaL_argcheck(L,
                tr == LUA_TNUMBER || tr == LUA_TSTRING || tr == LUA_TFUNCTION || tr == LUA_TTABLE,
                3, "string/function/table expected");
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  MatchState ms;
  Init(&ms, L, src, srcl);
  int n = 0;
  while (n < maxS) {
    ms.level = 0;
    ms.depth = 0;
    const char* e = Match(&ms, src, p);
    if (e) {
      n++;
      AddValue(&ms, &b, src, e);
    }
    // An empty match still copies one character to move on: "abc" with "x*" and "-" gives
    // "-a-b-c-" and a count of 4.
    if (e && e > src) {
      src = e;  // non-empty match: go on after it
    } else if (src < ms.srcEnd) {
      luaL_addchar(&b, *src++);
    } else {
      break;
    }
    if (anchor) break;
  }
  Flush(&ms);
  // Copies what was not scanned because the count ran out or the pattern was anchored.
  luaL_addlstring(&b, src, static_cast<size_t>(ms.srcEnd - src));
  luaL_pushresult(&b);
  lua_pushinteger(L, n);
  return 2;
}

// One step per repetition; repeating the empty string (or nothing) makes "" at once.
int Rep(lua_State* L) {
  size_t l;
  const char* s = luaL_checklstring(L, 1, &l);
  const lua_Integer n = luaL_checkinteger(L, 2);
  if (n <= 0 || l == 0) {
    lua_pushliteral(L, "");
    return 1;
  }
  // Dividing avoids overflow in l * n; for l = 3, up to 715827882 repetitions pass.
  if (l > static_cast<size_t>(INT32_MAX) / static_cast<size_t>(n)) {
    return luaL_error(L, "resulting string too large");
  }
  BudgetOf(L)->spend(L, n);  // beyond the budget: the limit error, before any copying
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  for (lua_Integer i = 0; i < n; i++) luaL_addlstring(&b, s, l);
  luaL_pushresult(&b);
  return 1;
}

}  // namespace

// The budget is stored by address, so it must outlive the functions' use. The string library must
// already be loaded, since its table is changed in place.
void ReplaceStringFunctions(lua_State* L, const StepBudget* budget) {
  static const luaL_Reg kFunctions[] = {{"find", Find},    {"match", MatchFn}, {"gmatch", Gmatch},
                                        {"gfind", Gmatch}, {"gsub", Gsub},     {"rep", Rep}};
  lua_getglobal(L, "string");
  for (const luaL_Reg& f : kFunctions) {
    lua_pushlightuserdata(L, const_cast<StepBudget*>(budget));
    lua_pushcclosure(L, f.func, 1);
    lua_setfield(L, -2, f.name);
  }
  lua_pop(L, 1);
}

}  // namespace pelk::lua
