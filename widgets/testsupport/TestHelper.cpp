// Test-only helper table: libc-backed allocation with a live-block ledger and failure injection.
#include "TestHelper.h"

#include <strings.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

// Publishes a table of libc-backed functions through this pointer, so code under test allocates by
// way of a ledger. Malloc and Realloc ask the failure settings first and record what they hand
// out, MarkAlloc attaches a tag, and Free drops the entry. Tests read the ledger through
// HelperTable. Its constructor sets the file's globals and its destructor clears them, so
// instances must not overlap, and the one in use has to outlive the code that calls through the
// table.
KivHelperTable* gpKivHelper = nullptr;

namespace kivtest {
namespace {

struct Ledger {
  // Keyed by block address; the value is the tag, empty until MarkAlloc sets it.
  std::map<const void*, std::string> live;
  int failAt = 0;
  bool failAll = false;
};
Ledger* gLedger = nullptr;

bool ShouldFail() {
  if (gLedger->failAll) return true;
  // Counts down once per attempt: 1 fails the next allocation, 2 lets one pass first. At 0 the
  // injection is spent and later calls succeed.
  if (gLedger->failAt > 0 && --gLedger->failAt == 0) return true;
  return false;
}

void* Malloc(uint32_t size) {
  if (ShouldFail()) return nullptr;
  // A zero size still yields a distinct one-byte block, so null means failure only. New blocks are
  // zero-filled.
  void* p = calloc(1, size ? size : 1);
  if (p) gLedger->live[p] = "";
  return p;
}
void* Realloc(void* p, uint32_t size) {
  if (!p) return Malloc(size);
  // Size 0 acts as a free and does not use up an injected failure.
  if (size == 0) {
    gLedger->live.erase(p);
    free(p);
    return nullptr;
  }
  // Checked before realloc runs, so on failure the old block stays valid and listed.
  if (ShouldFail()) return nullptr;
  void* q = realloc(p, size);
  if (q) {
    // The tag is saved before the erase and stored again after it, which works whether the block
    // moved or kept its address.
    std::string tag = gLedger->live[p];
    gLedger->live.erase(p);
    gLedger->live[q] = tag;
  }
  return q;
}
void Free(void* p) {
  if (!p) return;
  // A second free, or a pointer that did not come from this table, stops the test run at the
  // faulty call.
  if (gLedger->live.erase(p) == 0) {
    fprintf(stderr, "TestHelper: free of unknown block %p\n", p);
    abort();
  }
  free(p);
}
void* MarkAlloc(void* p, const char* file, int) {
  if (p) gLedger->live[p] = file ? file : "";
  return p;
}
char* StrDup(const char* s) {
  if (!s) return nullptr;
  size_t n = strlen(s) + 1;
  // Goes through Malloc, so copies are counted as live blocks and can be made to fail.
  char* d = static_cast<char*>(Malloc(static_cast<uint32_t>(n)));
  if (d) memcpy(d, s, n);
  return d;
}
void* MemMove(void* d, const void* s, size_t n) { return memmove(d, s, n); }
void* MemSet(void* d, int c, size_t n) { return memset(d, c, n); }
int MemCmp(const void* a, const void* b, size_t n) { return memcmp(a, b, n); }
// The searched bytes are bounded by len and need no terminator, but the sought text does.
void* MemStr(const char* h, const char* n, size_t len) { return memmem(h, len, n, strlen(n)); }
size_t StrLen(const char* s) { return strlen(s); }
int StrCmp(const char* a, const char* b) { return strcmp(a, b); }
int StrNCmp(const char* a, const char* b, size_t n) { return strncmp(a, b, n); }
int StrICmp(const char* a, const char* b) { return strcasecmp(a, b); }
int StrNICmp(const char* a, const char* b, size_t n) { return strncasecmp(a, b, n); }
char* StrChr(const char* s, int c) { return const_cast<char*>(strchr(s, c)); }
char* StrRChr(const char* s, int c) { return const_cast<char*>(strrchr(s, c)); }
char* StrStr(const char* h, const char* n) { return const_cast<char*>(strstr(h, n)); }
// Without a match the result is the terminator, not null: for "ab" and ',' it points at offset 2.
char* StrChrEnd(const char* s, int c) {
  const char* p = strchr(s, c);
  return const_cast<char*>(p ? p : s + strlen(s));
}
// The prefix is the first argument, and an empty one matches every text.
boolean StrBegins(const char* p, const char* s) { return strncmp(p, s, strlen(p)) == 0; }
char* StrLower(char* s) {
  for (char* p = s; *p; ++p) *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
  return s;
}
char* StrCpy(char* d, const char* s) { return strcpy(d, s); }
char* StrCat(char* d, const char* s) { return strcat(d, s); }
// Returns the full source length, so a result of at least size means the text was cut: "abcdef"
// into 4 bytes stores "abc" and returns 6.
size_t StrLCpy(char* d, const char* s, size_t size) {
  size_t n = strlen(s);
  if (size) {
    size_t c = n < size - 1 ? n : size - 1;
    memcpy(d, s, c);
    d[c] = 0;
  }
  return n;
}
size_t StrLCat(char* d, const char* s, size_t size) {
  size_t dl = strnlen(d, size);
  // No terminator within size means there is no room to append, so the destination stays
  // untouched.
  if (dl == size) return size + strlen(s);
  return dl + StrLCpy(d + dl, s, size - dl);
}
// The helper table formats on behalf of its callers, so the format is not a literal here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
int VSNPrintf(char* buf, size_t size, const char* fmt, va_list ap) {
  return vsnprintf(buf, size, fmt, ap);
}
int SNPrintf(char* buf, size_t size, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, size, fmt, ap);
  va_end(ap);
  return n;
}
#pragma GCC diagnostic pop
int AToI(const char* s) { return atoi(s); }
uint32_t StrToUL(const char* s, const char** end, int base) {
  char* e = nullptr;
  uint32_t v = static_cast<uint32_t>(strtoul(s, &e, base));
  if (end) *end = e;
  return v;
}
size_t WStrLen(const KivWChar* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}
KivWChar* WStrDup(const KivWChar* s) {
  // WStrLen counts characters, so the terminator is added before scaling to bytes.
  size_t n = (WStrLen(s) + 1) * sizeof(KivWChar);
  auto* d = static_cast<KivWChar*>(Malloc(static_cast<uint32_t>(n)));
  if (d) memcpy(d, s, n);
  return d;
}
// Needs no test for the end of b: its zero differs from a nonzero *a and stops the loop.
int WStrCmp(const KivWChar* a, const KivWChar* b) {
  while (*a && *a == *b) ++a, ++b;
  return static_cast<int>(*a) - static_cast<int>(*b);
}
// Folds A to Z only; other letters compare as they are.
KivWChar WLower(KivWChar c) { return (c >= u'A' && c <= u'Z') ? static_cast<KivWChar>(c + 32) : c; }
int WStrICmp(const KivWChar* a, const KivWChar* b) {
  while (*a && WLower(*a) == WLower(*b)) ++a, ++b;
  return static_cast<int>(WLower(*a)) - static_cast<int>(WLower(*b));
}
// Here count is in characters, unlike the byte sizes that StrToWStr and WStrToStr take.
size_t WStrLCpy(KivWChar* d, const KivWChar* s, size_t count) {
  size_t n = WStrLen(s);
  if (count) {
    size_t c = n < count - 1 ? n : count - 1;
    memcpy(d, s, c * sizeof(KivWChar));
    d[c] = 0;
  }
  return n;
}
size_t WStrLCat(KivWChar* d, const KivWChar* s, size_t count) {
  size_t dl = 0;
  while (dl < count && d[dl]) ++dl;
  if (dl == count) return count + WStrLen(s);
  return dl + WStrLCpy(d + dl, s, count - dl);
}
KivWChar* StrToWStr(const char* s, KivWChar* d, int sizeBytes) {
  // A destination of 10 bytes holds 5 characters, so at most 4 are copied before the terminator.
  int max = sizeBytes / 2;
  if (max <= 0) return d;
  int i = 0;
  // The cast keeps bytes from 0x80 up from being sign-extended: 0xE9 becomes 0x00E9.
  for (; s[i] && i < max - 1; ++i) d[i] = static_cast<unsigned char>(s[i]);
  d[i] = 0;
  return d;
}
char* WStrToStr(const KivWChar* s, char* d, int sizeBytes) {
  if (sizeBytes <= 0) return d;
  int i = 0;
  for (; s[i] && i < sizeBytes - 1; ++i) d[i] = static_cast<char>(s[i]);
  d[i] = 0;
  return d;
}
// The clock stands still, so results don't depend on how long a test runs.
uint32_t GetTimeMS() { return 0; }
void DbgPrintfHeader(int, const char*, int) {}
std::vector<std::string>* gDebugLines = nullptr;
__attribute__((format(printf, 1, 2))) void DbgPrintf(const char* fmt, ...) {
  // Lines are kept only while a HelperTable exists, each cut to 511 characters.
  if (!gDebugLines) return;
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  gDebugLines->push_back(buf);
}
// Swaps unconditionally, which is network order on a little-endian host: 0x01020304 becomes
// 0x04030201.
uint32_t HtoNL(uint32_t v) { return __builtin_bswap32(v); }

}  // namespace

HelperTable::HelperTable() {
  // The allocation functions use the ledger without a null check, so it must exist before the
  // table is published below.
  gLedger = new Ledger;
  table.Malloc = Malloc;
  table.Realloc = Realloc;
  table.Free = Free;
  table.MarkAlloc = MarkAlloc;
  table.StrDup = StrDup;
  table.MemMove = MemMove;
  table.MemSet = MemSet;
  table.MemCmp = MemCmp;
  table.MemStr = MemStr;
  table.StrLen = StrLen;
  table.StrCmp = StrCmp;
  table.StrNCmp = StrNCmp;
  table.StrICmp = StrICmp;
  table.StrNICmp = StrNICmp;
  table.StrChr = StrChr;
  table.StrRChr = StrRChr;
  table.StrStr = StrStr;
  table.StrChrEnd = StrChrEnd;
  table.StrBegins = StrBegins;
  table.StrLower = StrLower;
  table.StrCpy = StrCpy;
  table.StrCat = StrCat;
  table.StrLCpy = StrLCpy;
  table.StrLCat = StrLCat;
  table.SNPrintf = SNPrintf;
  table.VSNPrintf = VSNPrintf;
  table.AToI = AToI;
  table.StrToUL = StrToUL;
  table.WStrLen = WStrLen;
  table.WStrDup = WStrDup;
  table.WStrCmp = WStrCmp;
  table.WStrICmp = WStrICmp;
  table.WStrLCpy = WStrLCpy;
  table.WStrLCat = WStrLCat;
  table.StrToWStr = StrToWStr;
  table.WStrToStr = WStrToStr;
  table.GetTimeMS = GetTimeMS;
  table.DbgPrintfHeader = DbgPrintfHeader;
  table.DbgPrintf = DbgPrintf;
  table.HtoNL = HtoNL;
  gDebugLines = &debugLines;
  gpKivHelper = &table;
}

HelperTable::~HelperTable() {
  // Calls libc's free directly, because the table's Free would erase entries from the map being
  // walked.
  for (auto& [p, tag] : gLedger->live) free(const_cast<void*>(p));
  delete gLedger;
  gLedger = nullptr;
  gDebugLines = nullptr;
  gpKivHelper = nullptr;
}

int HelperTable::LiveBlocks() const { return static_cast<int>(gLedger->live.size()); }
// Setting 0 disarms a failure that has not struck yet.
void HelperTable::FailAllocAt(int n) { gLedger->failAt = n; }
void HelperTable::FailAllAllocs(bool on) { gLedger->failAll = on; }
// An unknown block and an untagged one both give "". The returned text belongs to the ledger and
// lasts only as long as the block's entry and tag stay unchanged.
const char* HelperTable::TagOf(const void* block) const {
  auto it = gLedger->live.find(block);
  return it == gLedger->live.end() ? "" : it->second.c_str();
}

}  // namespace kivtest
