// Support of the framework's fuzz targets: helper table, in-memory file manager, empty shell.
#include "FrameFuzz.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "KivFile.h"
#include "KivShell.h"

// The module hooks the framework asks for: a module named Own.
extern "C" {
const char* ZepApp_GetModuleName(void) { return "Own"; }
KivClsId ZepApp_GetExtClassId(void) { return 0x0E000021; }
KivClsId ZepApp_GetAppClassId(void) { return 0x0E000022; }
KivClsId ZepApp_GetUserAppClassId(void) { return 0x0E000023; }
static int NoClasses(KivClsId, IShell*, IModule*, void** ppo) {
  *ppo = nullptr;
  return ECLASSNOTSUPPORT;
}
PFNKIVCREATEINSTANCE ZepApp_GetCreateInstance(void) { return NoClasses; }
}

namespace zepfuzz {
namespace {

int gLive = 0;
// A device has little memory: a block above this answers NULL, as a request for a length read
// from a damaged file would there.
constexpr uint32_t kMaxBlock = 1u << 20;

void* Malloc(uint32_t size) {
  if (size > kMaxBlock) return nullptr;
  void* p = std::calloc(1, size ? size : 1);
  if (p) ++gLive;
  return p;
}
void* Realloc(void* p, uint32_t size) {
  if (!p) return Malloc(size);
  if (size > kMaxBlock) return nullptr;
  // What grows is not zero-filled here: the framework clears what it adds itself.
  return std::realloc(p, size ? size : 1);
}
void Free(void* p) {
  if (!p) return;
  --gLive;
  std::free(p);
}
void* MarkAlloc(void* p, const char*, int) { return p; }
char* StrDup(const char* s) {
  if (!s) return nullptr;
  size_t n = std::strlen(s) + 1;
  auto* d = static_cast<char*>(Malloc(static_cast<uint32_t>(n)));
  if (d) std::memcpy(d, s, n);
  return d;
}
void* MemMove(void* d, const void* s, size_t n) { return std::memmove(d, s, n); }
void* MemSet(void* d, int c, size_t n) { return std::memset(d, c, n); }
int MemCmp(const void* a, const void* b, size_t n) { return std::memcmp(a, b, n); }
size_t StrLen(const char* s) { return std::strlen(s); }
int StrCmp(const char* a, const char* b) { return std::strcmp(a, b); }
int StrNCmp(const char* a, const char* b, size_t n) { return std::strncmp(a, b, n); }
int StrICmp(const char* a, const char* b) {
  for (;; ++a, ++b) {
    int ca = std::tolower(static_cast<unsigned char>(*a));
    int cb = std::tolower(static_cast<unsigned char>(*b));
    if (ca != cb || !ca) return ca - cb;
  }
}
char* StrChr(const char* s, int c) { return const_cast<char*>(std::strchr(s, c)); }
char* StrRChr(const char* s, int c) { return const_cast<char*>(std::strrchr(s, c)); }
char* StrStr(const char* h, const char* n) { return const_cast<char*>(std::strstr(h, n)); }
char* StrChrEnd(const char* s, int c) {
  const char* p = std::strchr(s, c);
  return const_cast<char*>(p ? p : s + std::strlen(s));
}
boolean StrBegins(const char* prefix, const char* s) {
  return std::strncmp(prefix, s, std::strlen(prefix)) == 0;
}
char* StrLower(char* s) {
  for (char* p = s; *p; ++p) *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  return s;
}
size_t StrLCpy(char* d, const char* s, size_t size) {
  size_t n = std::strlen(s);
  if (size) {
    size_t k = n < size - 1 ? n : size - 1;
    std::memcpy(d, s, k);
    d[k] = 0;
  }
  return n;
}
size_t StrLCat(char* d, const char* s, size_t size) {
  size_t have = strnlen(d, size);
  if (have == size) return have + std::strlen(s);
  return have + StrLCpy(d + have, s, size - have);
}
// The platform's printf entries take the caller's format.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
int VSNPrintf(char* buf, size_t size, const char* fmt, va_list ap) {
  return std::vsnprintf(buf, size, fmt, ap);
}
int SNPrintf(char* buf, size_t size, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(buf, size, fmt, ap);
  va_end(ap);
  return n;
}
#pragma GCC diagnostic pop
int AToI(const char* s) { return static_cast<int>(std::strtol(s, nullptr, 10)); }
KivWChar* StrToWStr(const char* s, KivWChar* d, int sizeBytes) {
  int room = sizeBytes / 2;
  if (room <= 0) return d;
  int i = 0;
  for (; s[i] && i < room - 1; ++i) d[i] = static_cast<unsigned char>(s[i]);
  d[i] = 0;
  return d;
}
char* WStrToStr(const KivWChar* s, char* d, int sizeBytes) {
  if (sizeBytes <= 0) return d;
  int i = 0;
  for (; s[i] && i < sizeBytes - 1; ++i) d[i] = static_cast<char>(s[i] < 0x80 ? s[i] : '?');
  d[i] = 0;
  return d;
}
uint32_t PlatformVersion(uint32_t, uint32_t, uint32_t) { return 0x02010000; }
uint32_t TimeMs() { return 0; }
void DateTime(uint32_t, KivDateTime* out) { *out = KivDateTime{}; }
void SleepMs(uint32_t) {}
void Diag(uint32_t, KivClsId, uint32_t) {}
void DbgHeader(int, const char*, int) {}
void Dbg(const char*, ...) {}

KivHelperTable MakeTable() {
  KivHelperTable t{};
  t.Malloc = Malloc;
  t.Realloc = Realloc;
  t.Free = Free;
  t.MarkAlloc = MarkAlloc;
  t.StrDup = StrDup;
  t.MemMove = MemMove;
  t.MemSet = MemSet;
  t.MemCmp = MemCmp;
  t.StrLen = StrLen;
  t.StrCmp = StrCmp;
  t.StrNCmp = StrNCmp;
  t.StrICmp = StrICmp;
  t.StrChr = StrChr;
  t.StrRChr = StrRChr;
  t.StrStr = StrStr;
  t.StrChrEnd = StrChrEnd;
  t.StrBegins = StrBegins;
  t.StrLower = StrLower;
  t.StrLCpy = StrLCpy;
  t.StrLCat = StrLCat;
  t.SNPrintf = SNPrintf;
  t.VSNPrintf = VSNPrintf;
  t.AToI = AToI;
  t.StrToWStr = StrToWStr;
  t.WStrToStr = WStrToStr;
  t.GetPlatformVersion = PlatformVersion;
  t.GetTimeMS = TimeMs;
  t.GetDateTime = DateTime;
  t.SleepMS = SleepMs;
  t.DiagEvent = Diag;
  t.DbgPrintfHeader = DbgHeader;
  t.DbgPrintf = Dbg;
  return t;
}

KivHelperTable gTable = MakeTable();

// ---- files ----

struct MemFile {
  IFile face;
  std::string name;
  uint32_t pos;
};

std::string* Bytes(MemFile* f) {
  auto it = Files().find(f->name);
  return it == Files().end() ? nullptr : &it->second;
}
MemFile* Me(IFile* po) { return reinterpret_cast<MemFile*>(po); }

uint32_t FileAddRef(IFile*) { return 1; }
uint32_t FileRelease(IFile* po) {
  delete Me(po);
  return 0;
}
int32_t FileRead(IFile* po, void* buf, uint32_t n) {
  std::string* b = Bytes(Me(po));
  if (!b) return 0;
  uint32_t pos = Me(po)->pos;
  uint32_t k = pos >= b->size() ? 0 : static_cast<uint32_t>(b->size() - pos);
  if (k > n) k = n;
  std::memcpy(buf, b->data() + pos, k);
  Me(po)->pos += k;
  return static_cast<int32_t>(k);
}
uint32_t FileWrite(IFile* po, const void* buf, uint32_t n) {
  std::string* b = Bytes(Me(po));
  if (!b) return 0;
  uint32_t pos = Me(po)->pos;
  if (b->size() < pos + static_cast<size_t>(n)) b->resize(pos + static_cast<size_t>(n));
  std::memcpy(b->data() + pos, buf, n);
  Me(po)->pos += n;
  return n;
}
int FileInfo(IFile* po, KivFileInfo* info) {
  std::string* b = Bytes(Me(po));
  if (!b) return EFAILED;
  *info = KivFileInfo{};
  info->dwSize = static_cast<uint32_t>(b->size());
  return SUCCESS;
}
int32_t FileSeek(IFile* po, int origin, int32_t pos) {
  std::string* b = Bytes(Me(po));
  if (!b) return EFAILED;
  int64_t base = origin == _SEEK_START ? 0 : origin == _SEEK_END ? b->size() : Me(po)->pos;
  int64_t at = base + pos;
  if (at < 0) return EFAILED;
  Me(po)->pos = static_cast<uint32_t>(at);
  return SUCCESS;
}
int FileTruncate(IFile* po, uint32_t pos) {
  std::string* b = Bytes(Me(po));
  if (!b) return EFAILED;
  if (pos < b->size()) b->resize(pos);
  return SUCCESS;
}
const IFileVtbl kFileVtbl = {FileAddRef, FileRelease, nullptr,  FileRead,    nullptr,
                             FileWrite,  FileInfo,    FileSeek, FileTruncate};

uint32_t MgrAddRef(IFileMgr*) { return 1; }
uint32_t MgrRelease(IFileMgr*) { return 0; }
IFile* MgrOpen(IFileMgr*, const char* path, int mode) {
  auto it = Files().find(path);
  if (mode & _OFM_CREATE) {
    if (it != Files().end()) return nullptr;  // creating a file that is there fails
    it = Files().emplace(path, std::string()).first;
  }
  if (it == Files().end()) return nullptr;
  auto* f = new MemFile{IFile{&kFileVtbl}, path, 0};
  if (mode & _OFM_APPEND) f->pos = static_cast<uint32_t>(it->second.size());
  return &f->face;
}
int MgrInfo(IFileMgr*, const char* path, KivFileInfo* info) {
  auto it = Files().find(path);
  if (it == Files().end()) return EFAILED;
  *info = KivFileInfo{};
  info->dwSize = static_cast<uint32_t>(it->second.size());
  return SUCCESS;
}
int MgrRemove(IFileMgr*, const char* path) { return Files().erase(path) ? SUCCESS : EFAILED; }
int MgrTest(IFileMgr*, const char* path) { return Files().count(path) ? SUCCESS : EFAILED; }
IFileMgrVtbl MakeMgrVtbl() {
  IFileMgrVtbl v{};
  v.AddRef = MgrAddRef;
  v.Release = MgrRelease;
  v.OpenFile = MgrOpen;
  v.GetInfo = MgrInfo;
  v.Remove = MgrRemove;
  v.Test = MgrTest;
  return v;
}
const IFileMgrVtbl kMgrVtbl = MakeMgrVtbl();
IFileMgr gMgr{&kMgrVtbl};

// ---- shell ----

int ShellCreate(IShell*, KivClsId, void** ppo) {
  *ppo = nullptr;
  return ECLASSNOTSUPPORT;
}
boolean ShellQuery(IShell*, KivClsId, void*) { return FALSE; }
int ShellLoadRes(IShell*, const char*, uint16_t, KivWChar* buf, int sizeBytes) {
  if (buf && sizeBytes >= 2) buf[0] = 0;
  return 0;
}
IShellVtbl MakeShellVtbl() {
  IShellVtbl v{};
  v.CreateInstance = ShellCreate;
  v.QueryClass = ShellQuery;
  v.LoadResString = ShellLoadRes;
  return v;
}
const IShellVtbl kShellVtbl = MakeShellVtbl();
IShell gShell{&kShellVtbl};

}  // namespace

std::map<std::string, std::string>& Files() {
  static std::map<std::string, std::string> files;
  return files;
}

int LiveBlocks() { return gLive; }

ZepApp* NewApp() {
  gpKivHelper = &gTable;
  Files().clear();
  gLive = 0;
  auto* me = static_cast<ZepApp*>(std::calloc(1, sizeof(ZepApp)));
  me->base.pIShell = &gShell;
  me->pIFileMgr = &gMgr;
  me->clsOwn = ZepApp_GetAppClassId();
  return me;
}

void FreeApp(ZepApp* pMe) { std::free(pMe); }

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "framework invariant broken: %s\n", what);
    std::abort();
  }
}

}  // namespace zepfuzz
