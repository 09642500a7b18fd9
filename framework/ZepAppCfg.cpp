// Options file zep.cfg (six little-endian 32-bit words), the sorted module table, module
// discovery from the registry and the configured-module marks of testconfig.rzx.
#include "ZepApp.h"

namespace {

constexpr uint32_t kCfgSize = 24;
constexpr size_t kConfigNameSize = 128;

void Decode(const uint8_t* b, ZepOptions* rec) {
  int32_t* f[6] = {&rec->nLogFilter,     &rec->nRunOption,   &rec->nMode,
                   &rec->nSessionNumber, &rec->nSessionMode, &rec->nConfigured};
  for (int i = 0; i < 6; ++i) {
    const uint8_t* p = b + 4 * i;
    *f[i] =
        static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                             static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
  }
}

void Encode(const ZepOptions* rec, uint8_t* b) {
  const int32_t f[6] = {rec->nLogFilter,     rec->nRunOption,   rec->nMode,
                        rec->nSessionNumber, rec->nSessionMode, rec->nConfigured};
  for (int i = 0; i < 6; ++i) {
    uint32_t v = static_cast<uint32_t>(f[i]);
    for (int k = 0; k < 4; ++k) b[4 * i + k] = static_cast<uint8_t>(v >> (8 * k));
  }
}

// Opens zep.cfg with the frame applet's file manager, or with one of its own when the applet has
// none (yet).
IFileMgr* FileMgr(ZepApp* pMe, bool* own) {
  *own = false;
  if (pMe->pIFileMgr) return pMe->pIFileMgr;
  IFileMgr* fm = nullptr;
  if (ISHELL_CreateInstance(pMe->base.pIShell, KIVCLSID_FILEMGR, &fm) != SUCCESS) return nullptr;
  *own = fm != nullptr;
  return fm;
}

// Writes one field: the record is read from the file first, so the other fields keep what the
// file held.
template <class Set>
void StoreField(ZepApp* pMe, Set set) {
  ZepOptions rec{};
  IFile* f = ZepAppCfg_Open(pMe, &rec, TRUE);
  if (!f) return;
  set(&rec);
  set(&pMe->opts);
  uint8_t b[kCfgSize];
  Encode(&rec, b);
  IFILE_Write(f, b, kCfgSize);
  IFILE_Release(f);
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool IsAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Line reader of zep.cls. Each byte of the file is read once: the buffer (100 bytes at first)
// keeps the unread rest of the last read, and doubles whenever a line fills more than half of
// it, so a line of any length costs time in proportion to its length.
struct LineReader {
  IFile* file;
  char* buf;
  uint32_t cap;    // bytes the buffer holds, not counting room for a terminator
  uint32_t start;  // first byte of the current line
  uint32_t scan;   // first byte not yet searched for a line feed
  uint32_t end;    // end of the bytes read
  bool eof;
};

constexpr uint32_t kLineStart = 100;

// The next line without its line feed (and a carriage return before it), or nullptr at the end
// of the file or when the buffer cannot grow. A last line without a line feed is the last line.
const char* NextLine(LineReader* r) {
  for (;;) {
    if (r->buf) {
      for (uint32_t i = r->scan; i < r->end; ++i) {
        if (r->buf[i] != '\n') continue;
        char* line = r->buf + r->start;
        uint32_t n = i - r->start;
        r->start = r->scan = i + 1;
        if (n > 0 && line[n - 1] == '\r') --n;
        line[n] = 0;
        return line;
      }
      r->scan = r->end;
      if (r->eof) {
        if (r->start == r->end) return nullptr;
        char* line = r->buf + r->start;
        uint32_t n = r->end - r->start;
        r->start = r->scan = r->end;
        if (n > 0 && line[n - 1] == '\r') --n;
        line[n] = 0;  // the buffer has room for the terminator
        return line;
      }
      // Keep only the unfinished line, at the front.
      const uint32_t kept = r->end - r->start;
      if (r->start > 0) {
        MEMMOVE(r->buf, r->buf + r->start, kept);
        r->start = 0;
        r->scan = r->end = kept;
      }
      if (kept > r->cap / 2) {
        if (r->cap > 0x3FFFFFFFu) return nullptr;
        char* grown = static_cast<char*>(REALLOC(r->buf, 2 * r->cap + 1));
        if (!grown) return nullptr;
        r->buf = grown;
        r->cap *= 2;
      }
    } else {
      r->buf = static_cast<char*>(MALLOC(r->cap + 1));
      if (!r->buf) return nullptr;
    }
    const int32_t got = IFILE_Read(r->file, r->buf + r->end, r->cap - r->end);
    if (got <= 0) {
      r->eof = true;
    } else {
      r->end += static_cast<uint32_t>(got);
    }
  }
}

// One module line: separators, the decimal class ID, separators, then the name up to the first
// backslash, blank, carriage return or line feed. False when the line names no class.
bool ParseClsLine(const char* line, KivClsId* cls, char* name, size_t size) {
  const char* p = line;
  while (*p && !IsAlnum(*p)) ++p;
  if (*p < '0' || *p > '9') return false;
  uint32_t v = 0;
  while (*p >= '0' && *p <= '9') v = v * 10 + static_cast<uint32_t>(*p++ - '0');
  while (*p && !IsAlnum(*p)) ++p;
  size_t n = 0;
  while (p[n] && p[n] != '\\' && p[n] != ' ' && p[n] != '\r' && p[n] != '\n' && n + 1 < size) {
    name[n] = p[n];
    ++n;
  }
  name[n] = 0;
  *cls = v;
  return n > 0;
}

// Adds the modules that the controller's zep.cls lists between "<ZEP>" and "</ZEP>" and whose
// test-object class the shell knows. False when the file cannot be opened.
bool ReadClsFile(ZepApp* pMe) {
  bool own = false;
  IFileMgr* fm = FileMgr(pMe, &own);
  if (!fm) return false;
  IFile* f = IFILEMGR_OpenFile(fm, kZepClsFile, _OFM_READ);
  if (own) IFILEMGR_Release(fm);
  if (!f) return false;
  LineReader r{f, nullptr, kLineStart, 0, 0, 0, false};
  bool inside = false;
  while (const char* line = NextLine(&r)) {
    if (!inside) {
      inside = STRSTR(line, "<ZEP>") != nullptr;
      continue;
    }
    if (STRSTR(line, "</ZEP>")) break;
    KivClsId cls = 0;
    char name[128];
    if (!ParseClsLine(line, &cls, name, sizeof name)) continue;
    if (!ZepAppCfg_IsSafeName(name) || !ISHELL_QueryClass(pMe->base.pIShell, cls, nullptr)) {
      continue;
    }
    if (!ZepAppCfg_AddModule(pMe, cls, name)) break;
  }
  FREEIF(r.buf);
  IFILE_Release(f);
  return true;
}

}  // namespace

namespace {

// Every field within the values the file may hold; anything else is a damaged file.
bool InRange(const ZepOptions& r) {
  auto within = [](int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; };
  return within(r.nLogFilter, 0, 1) && within(r.nRunOption, 0, 2) && within(r.nMode, 0, 2) &&
         within(r.nSessionNumber, 0, 999) &&
         (within(r.nSessionMode, 0, 1) || within(r.nSessionMode, 4, 5)) &&
         within(r.nConfigured, 0, 1);
}

}  // namespace

IFile* ZepAppCfg_Open(ZepApp* pMe, ZepOptions* pRec, boolean bCreate) {
  bool own = false;
  IFileMgr* fm = FileMgr(pMe, &own);
  if (!fm) return nullptr;
  IFile* f = IFILEMGR_OpenFile(fm, kZepCfgFile, _OFM_READWRITE);
  if (!f && bCreate) f = IFILEMGR_OpenFile(fm, kZepCfgFile, _OFM_CREATE);
  if (f) {
    uint8_t b[kCfgSize];
    ZepOptions rec{};
    const int32_t got = IFILE_Read(f, b, kCfgSize);
    if (got == static_cast<int32_t>(kCfgSize)) Decode(b, &rec);
    if (got == static_cast<int32_t>(kCfgSize) && InRange(rec)) {
      *pRec = rec;
      IFILE_Seek(f, _SEEK_START, 0);
    } else {
      // A damaged file (short, or a value no setter writes) is dropped; a setter starts a fresh
      // one.
      if (got > 0) DBGPRINTF("zep.cfg damaged: removed");
      MEMSET(pRec, 0, sizeof *pRec);
      IFILE_Release(f);
      IFILEMGR_Remove(fm, kZepCfgFile);
      f = bCreate ? IFILEMGR_OpenFile(fm, kZepCfgFile, _OFM_CREATE) : nullptr;
    }
  }
  if (own) IFILEMGR_Release(fm);
  return f;
}

boolean ZepAppCfg_Read(ZepApp* pMe, ZepOptions* pRec) {
  IFile* f = ZepAppCfg_Open(pMe, pRec, FALSE);
  if (!f) return FALSE;
  IFILE_Release(f);
  return TRUE;
}

void ZepAppCfg_SetLogFilter(ZepApp* pMe, int32_t n) {
  StoreField(pMe, [n](ZepOptions* r) { r->nLogFilter = n; });
}

void ZepAppCfg_SetRunOption(ZepApp* pMe, int32_t n) {
  StoreField(pMe, [n](ZepOptions* r) { r->nRunOption = n; });
}

void ZepAppCfg_SetMode(ZepApp* pMe, int32_t n) {
  StoreField(pMe, [n](ZepOptions* r) { r->nMode = n; });
}

void ZepAppCfg_SetConfigured(ZepApp* pMe, int32_t n) {
  StoreField(pMe, [n](ZepOptions* r) { r->nConfigured = n; });
}

void ZepAppCfg_SetSession(ZepApp* pMe, int32_t nMode, int32_t nNumber) {
  ZepOptions rec{};
  IFile* f = ZepAppCfg_Open(pMe, &rec, TRUE);
  if (!f) return;
  rec.nSessionMode = nMode;
  pMe->opts.nSessionMode = nMode;
  if (nNumber != 0 && nMode != 4) {
    if (nNumber >= 1000) nNumber = 0;
    rec.nSessionNumber = nNumber;
    pMe->opts.nSessionNumber = nNumber;
  }
  uint8_t b[kCfgSize];
  Encode(&rec, b);
  IFILE_Write(f, b, kCfgSize);
  IFILE_Release(f);
  if (pMe->pILog) IZEPLOG_SetSession(pMe->pILog, ZepAppCfg_GetSessionNumber(pMe));
}

int32_t ZepAppCfg_GetSessionNumber(ZepApp* pMe) {
  ZepOptions rec{};
  IFile* f = ZepAppCfg_Open(pMe, &rec, TRUE);
  if (!f) return 0;
  IFILE_Release(f);
  return rec.nSessionMode != 0 ? rec.nSessionNumber : 0;
}

int ZepAppCfg_CompareNoCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    int ca = static_cast<signed char>(Upper(*a));
    int cb = static_cast<signed char>(Upper(*b));
    if (ca != cb) return ca - cb;
    if (!ca) return 0;
  }
}

boolean ZepAppCfg_AddModule(ZepApp* pMe, KivClsId cls, const char* pszName) {
  ZepModuleTable* t = pMe->pModules;
  if (!t || !pszName) return FALSE;
  uint8_t user = ZepApp_GetUserAppClassId() != 0;
  if (STRBEGINS("u:", pszName)) {
    pszName += 2;
    user = 1;
  }
  char name[ZEP_MODULE_NAME_SIZE];
  STRLCPY(name, pszName, sizeof name);
  int32_t at = 0;
  for (; at < t->nCount; ++at) {
    int c = ZepAppCfg_CompareNoCase(t->pEntries[at].szName, name);
    if (c == 0) return TRUE;
    if (c > 0) break;
  }
  size_t bytes = static_cast<size_t>(t->nCount + 1) * sizeof(ZepModuleEntry);
  auto* grown =
      static_cast<ZepModuleEntry*>(t->pEntries ? REALLOC(t->pEntries, bytes) : MALLOC(bytes));
  if (!grown) {
    ZepAppFrame_FreeModules(pMe);
    return FALSE;
  }
  t->pEntries = grown;
  MEMMOVE(&grown[at + 1], &grown[at], static_cast<size_t>(t->nCount - at) * sizeof(ZepModuleEntry));
  MEMSET(&grown[at], 0, sizeof(ZepModuleEntry));
  grown[at].clsExt = cls;
  STRLCPY(grown[at].szName, name, sizeof grown[at].szName);
  grown[at].bUserMode = user;
  ++t->nCount;
  return TRUE;
}

boolean ZepAppCfg_IsSafeName(const char* pszName) {
  return pszName && *pszName && !STRCHR(pszName, '/') && !STRCHR(pszName, '\\') &&
         !STRSTR(pszName, "..");
}

boolean ZepAppCfg_OnRegistryEntry(void* pData, const KivRegistryEntry* pEntry) {
  auto* pMe = static_cast<ZepApp*>(pData);
  if (!pEntry || !pEntry->pszType || !STRBEGINS("zep:", pEntry->pszType)) return TRUE;
  // A module's name becomes its log file's name: nothing that leaves the folder.
  if (!ZepAppCfg_IsSafeName(pEntry->pszType + 4)) {
    DBGPRINTF("Module name %s refused", pEntry->pszType + 4);
    return TRUE;
  }
  return ZepAppCfg_AddModule(pMe, pEntry->cls, pEntry->pszType + 4);
}

ZepModuleTable* ZepAppCfg_LoadModules(ZepApp* pMe) {
  IRegistry* reg = nullptr;
  if (ISHELL_CreateInstance(pMe->base.pIShell, KIVCLSID_REGISTRY, &reg) != SUCCESS || !reg) {
    return nullptr;
  }
  auto* t = static_cast<ZepModuleTable*>(MALLOC(sizeof(ZepModuleTable)));
  if (!t) {
    IREGISTRY_Release(reg);
    return nullptr;
  }
  pMe->pModules = t;
  IREGISTRY_EnumHandlers(reg, ZepAppCfg_OnRegistryEntry, pMe, 1);
  IREGISTRY_Release(reg);
  t = pMe->pModules;
  if (!t) return nullptr;
  // One all-zero entry behind the last.
  size_t bytes = static_cast<size_t>(t->nCount + 1) * sizeof(ZepModuleEntry);
  auto* grown =
      static_cast<ZepModuleEntry*>(t->pEntries ? REALLOC(t->pEntries, bytes) : MALLOC(bytes));
  if (!grown) {
    ZepAppFrame_FreeModules(pMe);
    return nullptr;
  }
  MEMSET(&grown[t->nCount], 0, sizeof(ZepModuleEntry));
  t->pEntries = grown;
  pMe->pFirstUnqueued = t->nCount > 0 ? &grown[0] : nullptr;
  if (kZepReadsClsFile && !ReadClsFile(pMe)) return nullptr;
  t = pMe->pModules;
  if (!t) return nullptr;
  // zep.cls may have grown (and moved) the block.
  pMe->pFirstUnqueued = t->nCount > 0 ? &t->pEntries[0] : nullptr;
  ZepAppFrame_MarkConfigured(pMe, kZepConfiguredCaseSensitive);
  return t;
}

// Gives each module named by testconfig.rzx strings 1000 and up (text before the first ':') the
// number of the string; reading stops at the first number without a string.
int ZepAppFrame_MarkConfigured(ZepApp* pMe, boolean bCaseSensitive) {
  ZepModuleTable* t = pMe->pModules;
  if (!t) return 0;
  auto* buf = static_cast<KivWChar*>(MALLOC(ZEP_CONFIG_BUFFER));
  if (!buf) return 0;
  int marked = 0;
  for (uint32_t id = 1000; id <= 0xFFFF; ++id) {
    buf[0] = 0;
    if (ISHELL_LoadResString(pMe->base.pIShell, kZepTestConfig, static_cast<uint16_t>(id), buf,
                             ZEP_CONFIG_BUFFER) <= 0) {
      break;
    }
    char name[kConfigNameSize];
    WSTRTOSTR(buf, name, static_cast<int>(sizeof name));
    if (char* colon = STRCHR(name, ':')) *colon = 0;
    for (int32_t i = 0; i < t->nCount; ++i) {
      ZepModuleEntry& e = t->pEntries[i];
      bool same = bCaseSensitive ? STRCMP(e.szName, name) == 0 : STRICMP(e.szName, name) == 0;
      if (same) {
        e.nConfigId = static_cast<uint16_t>(id);
        ++marked;
        break;
      }
    }
  }
  FREE(buf);
  return marked;
}
