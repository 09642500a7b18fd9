// Fuzz target for the start-argument splitter: the argument vector points at the tokens of the
// string, the run queue links distinct table entries once each, the selected-test lists point
// into the string, the options take only their values, the hand-off string is the start string
// with " -al", and nothing leaks.
#include <cstring>
#include <set>
#include <string>

#include "FrameFuzz.h"

using zepfuzz::Check;

namespace {

bool Inside(const char* p, const char* buf, size_t len) { return p >= buf && p < buf + len; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 2048) return 0;
  ZepApp* me = zepfuzz::NewApp();
  // A table like the one after discovery, or the own module alone after a fresh start.
  me->pModules = static_cast<ZepModuleTable*>(MALLOC(sizeof(ZepModuleTable)));
  Check(me->pModules != nullptr, "table");
  // The own module as the start registers it (without the testconfig marks, whose 20000-byte
  // buffer would be most of a run's cost).
  ZepAppCfg_AddModule(me, ZepApp_GetExtClassId(), ZepApp_GetModuleName());
  if (data[0] & 1) {
    for (const char* name : {"Camera", "NetMgr", "u:Viewer", "Media"}) {
      ZepAppCfg_AddModule(me, 0x0E000100u + static_cast<KivClsId>(STRLEN(name)), name);
    }
    me->pFirstUnqueued = &me->pModules->pEntries[0];
  }
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string args = text.substr(0, text.find('\0'));
  me->pszArgs = STRDUP(args.c_str());
  me->pszArgsCopy = STRDUP(args.c_str());
  Check(me->pszArgs && me->pszArgsCopy, "copies");
  const char* buf = me->pszArgs;
  const size_t len = args.size();
  const int n = ZepAppFrame_ParseArgs(me, me->pszArgs, &me->nArgc, &me->ppszArgv);
  Check(n == me->nArgc, "the count returned is the count stored");
  if (me->ppszArgv) {
    for (int i = 0; i < n; ++i) {
      const char* a = me->ppszArgv[i];
      Check(a && Inside(a, buf, len), "every argument lies in the string");
      Check(*a != ' ' && *a != '\t' && *a != 0, "every argument starts a token");
    }
    Check(me->ppszArgv[n] == nullptr, "the vector ends with NULL");
  }
  // The queue: table entries, each once, each marked queued.
  const ZepModuleTable* t = me->pModules;
  std::set<const ZepModuleEntry*> seen;
  for (const ZepModuleEntry* e = me->pCurModule; e; e = e->pNextQueued) {
    Check(e >= t->pEntries && e < t->pEntries + t->nCount, "queued entries are table entries");
    Check(seen.insert(e).second, "an entry is queued once");
    Check(e->bQueued, "queued entries are marked");
  }
  for (int32_t i = 0; i < t->nCount; ++i) {
    for (char** p = t->pEntries[i].ppszTests; p && *p; ++p) {
      Check(Inside(*p, buf, len), "test names lie in the string");
    }
  }
  ZepAppFrame_ApplyOptions(me);
  const ZepOptions& o = me->opts;
  Check(o.nLogFilter >= 0 && o.nLogFilter <= 1, "log filter");
  Check(o.nRunOption >= 0 && o.nRunOption <= 3, "run option");
  Check(o.nMode >= 0 && o.nMode <= 2, "mode");
  Check(o.nSessionMode == 0 || o.nSessionMode == 4 || o.nSessionMode == 5, "session mode");
  char* handoff = ZepAppTest_BuildArgs(me);
  Check(handoff && std::string(handoff) == args + " -al", "the hand-off string");
  FREE(handoff);
  ZepAppFrame_FreeModules(me);
  FREEIF(me->pszArgs);
  FREEIF(me->pszArgsCopy);
  FREEIF(me->ppszArgv);
  Check(zepfuzz::LiveBlocks() == 0, "nothing leaks");
  zepfuzz::FreeApp(me);
  return 0;
}
