// The module table's lookups and the run queue: which modules this start runs, in which order,
// with which run flags.
#include "ZepApp.h"

namespace {

// Keeps a queue of modules threaded through the table's own entries by pNextQueued, so queueing
// allocates nothing. ZepAppFrame_QueueModules appends named modules or all that remain, and
// ZepAppTest_NextQueuedModule walks from pCurModule, which is the queue's head until the run moves
// it on. A start without arguments steps through the table with ZepAppTest_NextModule instead. The
// queue pointers point into the entry array and are valid only as long as it is.
void Append(ZepApp* pMe, ZepModuleEntry* e) {
  e->bQueued = 1;
  e->pNextQueued = nullptr;
  if (!pMe->pQueueTail) {
    pMe->pCurModule = e;
  } else {
    pMe->pQueueTail->pNextQueued = e;
  }
  pMe->pQueueTail = e;
}

}  // namespace

void ZepAppFrame_LoadOwnModule(ZepApp* pMe) {
  if (!ZepAppCfg_AddModule(pMe, ZepApp_GetExtClassId(), ZepApp_GetModuleName())) return;
  ZepAppFrame_MarkConfigured(pMe, kZepConfiguredCaseSensitive);
}

// A binary search, so the entries must stay sorted by szName in the order of
// ZepAppCfg_CompareNoCase.
ZepModuleEntry* ZepAppFrame_FindModuleByName(ZepApp* pMe, const char* pszName) {
  ZepModuleTable* t = pMe->pModules;
  if (!t || !pszName) return nullptr;
  int32_t lo = 0;
  int32_t hi = t->nCount - 1;
  while (lo <= hi) {
    int32_t mid = (lo + hi) / 2;
    int c = ZepAppCfg_CompareNoCase(t->pEntries[mid].szName, pszName);
    if (c == 0) return &t->pEntries[mid];
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  return nullptr;
}

// The table is ordered by name, so this scans it; of two entries with one class, the first is
// returned.
ZepModuleEntry* ZepAppFrame_FindModuleByClassId(ZepApp* pMe, KivClsId cls) {
  ZepModuleTable* t = pMe->pModules;
  for (int32_t i = 0; t && i < t->nCount; ++i) {
    if (t->pEntries[i].clsExt == cls) return &t->pEntries[i];
  }
  return nullptr;
}

// pEntry must lie in the table's array, since its index comes from pointer subtraction.
ZepModuleEntry* ZepAppFrame_NextUnqueued(ZepApp* pMe, ZepModuleEntry* pEntry) {
  ZepModuleTable* t = pMe->pModules;
  if (!t || !pEntry) return nullptr;
  for (int32_t i = static_cast<int32_t>(pEntry - t->pEntries) + 1; i < t->nCount; ++i) {
    if (!t->pEntries[i].bQueued) return &t->pEntries[i];
  }
  return nullptr;
}

void ZepAppFrame_QueueModules(ZepApp* pMe, char** ppszNames, int nCount, uint8_t nFlags) {
  ZepModuleTable* t = pMe->pModules;
  if (!t) return;
  if (ppszNames && nCount > 0) {
    for (int i = 0; i < nCount; ++i) {
      ZepModuleEntry* e = ZepAppFrame_FindModuleByName(pMe, ppszNames[i]);
      if (!e) continue;
      // The flags are merged before the queued check, so naming a module twice adds flags without
      // linking it twice.
      e->nRunFlags |= nFlags;
      if (e->bQueued) continue;
      Append(pMe, e);
      if (e == pMe->pFirstUnqueued) pMe->pFirstUnqueued = ZepAppFrame_NextUnqueued(pMe, e);
    }
    return;
  }
  // Modules queued earlier get the flags too but keep their place; the rest follow in table order.
  for (int32_t i = 0; i < t->nCount; ++i) t->pEntries[i].nRunFlags |= nFlags;
  ZepModuleEntry* e = pMe->pFirstUnqueued;
  if (e && !e->bQueued) Append(pMe, e);
  while (e && (e = ZepAppFrame_NextUnqueued(pMe, e)) != nullptr) Append(pMe, e);
  pMe->pFirstUnqueued = nullptr;
}

void ZepAppFrame_FreeModules(ZepApp* pMe) {
  ZepModuleTable* t = pMe->pModules;
  if (t) {
    for (int32_t i = 0; i < t->nCount; ++i) FREEIF(t->pEntries[i].ppszTests);
    FREEIF(t->pEntries);
    FREE(t);
  }
  pMe->pModules = nullptr;
  pMe->pCurModule = nullptr;
  pMe->pQueueTail = nullptr;
  pMe->pFirstUnqueued = nullptr;
}

ZepModuleEntry* ZepAppTest_NextQueuedModule(ZepApp* pMe, uint8_t* pnFlags) {
  ZepModuleEntry* e = pMe->pCurModule ? pMe->pCurModule->pNextQueued : nullptr;
  KivClsId user = ZepApp_GetUserAppClassId();
  // The user-mode frame passes over modules without bUserMode.
  if (user && pMe->clsOwn == user) {
    while (e && !e->bUserMode) e = e->pNextQueued;
  }
  *pnFlags = e ? e->nRunFlags : 0;
  return e;
}

uint8_t ZepAppTest_FlagsForOptions(const ZepApp* pMe) {
  if (pMe->opts.nConfigured == 1) return ZEP_RUNFLAG_CONFIGURED;
  switch (pMe->opts.nRunOption) {
    case 1:
      return ZEP_RUNFLAG_INTERACTIVE;
    case 2:
      return ZEP_RUNFLAG_AUTOMATED;
    case 3:
    case 4:
    case 5:
      return ZEP_RUNFLAG_CONFIGURED;
    default:
      return ZEP_RUNFLAG_INTERACTIVE | ZEP_RUNFLAG_AUTOMATED;
  }
}

ZepModuleEntry* ZepAppTest_NextModule(ZepApp* pMe, uint8_t* pnFlags) {
  *pnFlags = 0;
  ZepModuleTable* t = pMe->pModules;
  if (!t || !pMe->pCurModule) return nullptr;
  int32_t i = static_cast<int32_t>(pMe->pCurModule - t->pEntries);
  // The last entry has no successor: with nCount 4, index 3 gives null and flags 0.
  if (i < 0 || i + 1 >= t->nCount) return nullptr;
  *pnFlags = ZepAppTest_FlagsForOptions(pMe);
  return &t->pEntries[i + 1];
}
