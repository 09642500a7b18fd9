// The helper table handed to every module: memory through the ledger, strings, conversions,
// time on the virtual clock, and the debug print captured by the host.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "Applets.h"
#include "Host.h"
#include "Ledger.h"
#include "Utf.h"

namespace pelk {
namespace {

// Supplies the functions that modules call through one table of pointers. Those that need the
// platform look up the current host through H() on each call, so a host must be current before a
// module calls them. Allocating functions charge the block in the ledger to the module whose code
// made the call, found from the return address. Only the debug print pair keeps state between
// calls: the header call stores text and module name, and the message call uses and clears both.
// MakeHelperTable gathers the functions into a static table.
Host& H() { return *Host::Current(); }

// The module whose code called the helper: the caller's return address names it.
#define CALLER_MODULE() H().CurrentModuleName(__builtin_return_address(0))

// The top bit of MALLOC's size word is a request flag, not part of the size; blocks are
// zero-filled whether it is set or not.
constexpr uint32_t kMallocFlag = 0x80000000u;
// Must stay out of line: CALLER_MODULE reads the return address of the function it expands in, and
// inlining would make that the address of some outer caller. A request for 0x80000010 allocates 16
// bytes.
__attribute__((noinline)) void* HMalloc(uint32_t size) {
  return H().ledger().Allocate(size & ~kMallocFlag, CALLER_MODULE());
}
__attribute__((noinline)) void* HRealloc(void* p, uint32_t size) {
  return H().ledger().Reallocate(p, size, CALLER_MODULE());
}
void HFree(void* p) { H().ledger().Release(p); }
// Hands p back so that it can wrap an allocation inside an expression; a failed allocation passes
// through as null, untagged.
void* HMarkAlloc(void* p, const char* file, int line) {
  if (p) H().ledger().Tag(p, file, line);
  return p;
}
__attribute__((noinline)) char* HStrDup(const char* s) {
  if (!s) return nullptr;
  size_t n = std::strlen(s) + 1;
  // Goes to the ledger directly, not through HMalloc, whose return address would lie in this
  // function instead of in the module.
  char* d = static_cast<char*>(H().ledger().Allocate(n, CALLER_MODULE()));
  if (d) std::memcpy(d, s, n);
  return d;
}
void* HMemMove(void* d, const void* s, size_t n) { return std::memmove(d, s, n); }
void* HMemSet(void* d, int c, size_t n) { return std::memset(d, c, n); }
int HMemCmp(const void* a, const void* b, size_t n) { return std::memcmp(a, b, n); }
// The haystack is bounded by hayLen and may contain zero bytes, while the needle must be
// zero-terminated. With hayLen 5 and a two-byte needle, the last position tried is 3. An empty
// needle matches at the start.
void* HMemStr(const char* hay, const char* needle, size_t hayLen) {
  size_t n = std::strlen(needle);
  if (n == 0) return const_cast<char*>(hay);
  if (hayLen < n) return nullptr;
  for (size_t i = 0; i + n <= hayLen; ++i) {
    if (std::memcmp(hay + i, needle, n) == 0) return const_cast<char*>(hay + i);
  }
  return nullptr;
}

size_t HStrLen(const char* s) { return s ? std::strlen(s) : 0; }
int HStrCmp(const char* a, const char* b) { return std::strcmp(a, b); }
int HStrNCmp(const char* a, const char* b, size_t n) { return std::strncmp(a, b, n); }
int HStrICmp(const char* a, const char* b) { return strcasecmp(a, b); }
int HStrNICmp(const char* a, const char* b, size_t n) { return strncasecmp(a, b, n); }
char* HStrChr(const char* s, int c) { return const_cast<char*>(std::strchr(s, c)); }
char* HStrRChr(const char* s, int c) { return const_cast<char*>(std::strrchr(s, c)); }
char* HStrStr(const char* h, const char* n) { return const_cast<char*>(std::strstr(h, n)); }
// When c is absent the result points at the terminator, never null, so callers can use it as an
// end position.
char* HStrChrEnd(const char* s, int c) {
  while (*s && *s != static_cast<char>(c)) ++s;
  return const_cast<char*>(s);
}
boolean HStrBegins(const char* prefix, const char* s) {
  return std::strncmp(prefix, s, std::strlen(prefix)) == 0;
}
char* HStrLower(char* s) {
  // The cast to unsigned char is needed because tolower is undefined for negative values, which
  // bytes above 0x7F become where char is signed.
  for (char* p = s; *p; ++p) *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  return s;
}
char* HStrCpy(char* d, const char* s) { return std::strcpy(d, s); }
char* HStrCat(char* d, const char* s) { return std::strcat(d, s); }
// Returns the full length of s, so a result of size or more means the copy was cut: "hello" into 4
// bytes stores "hel" and returns 5. Size 0 writes nothing, and the test also keeps size - 1 from
// wrapping.
size_t HStrLCpy(char* d, const char* s, size_t size) {
  size_t n = std::strlen(s);
  if (size) {
    size_t c = n < size - 1 ? n : size - 1;
    std::memcpy(d, s, c);
    d[c] = 0;
  }
  return n;
}
size_t HStrLCat(char* d, const char* s, size_t size) {
  size_t dl = strnlen(d, size);
  // No terminator within size bytes means there is no room to append, so d is left as it was.
  // Otherwise the result is the length wanted: "ab" plus "cdef" in 5 bytes stores "abcd" and
  // returns 6.
  if (dl == size) return size + std::strlen(s);
  return dl + HStrLCpy(d + dl, s, size - dl);
}
// The module's own format strings: checked as formats where the module calls them.
__attribute__((format(printf, 3, 0))) int HVSNPrintf(char* buf, size_t size, const char* fmt,
                                                     va_list ap) {
  return std::vsnprintf(buf, size, fmt, ap);
}
__attribute__((format(printf, 3, 4))) int HSNPrintf(char* buf, size_t size, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(buf, size, fmt, ap);
  va_end(ap);
  return n;
}
int HAToI(const char* s) { return s ? std::atoi(s) : 0; }
uint32_t HStrToUL(const char* s, const char** end, int base) {
  char* e = nullptr;
  unsigned long v = std::strtoul(s, &e, base);
  if (end) *end = e;
  // Where unsigned long has 64 bits, only the low 32 are kept: "4294967297" in base 10 gives 1.
  return static_cast<uint32_t>(v);
}

size_t HWStrLen(const KivWChar* s) {
  size_t n = 0;
  if (s)
    while (s[n]) ++n;
  return n;
}
__attribute__((noinline)) KivWChar* HWStrDup(const KivWChar* s) {
  if (!s) return nullptr;
  size_t n = (HWStrLen(s) + 1) * sizeof(KivWChar);
  auto* d = static_cast<KivWChar*>(H().ledger().Allocate(n, CALLER_MODULE()));
  if (d) std::memcpy(d, s, n);
  return d;
}
// Testing only a for its end is enough: if b ends first, its zero differs from a's character and
// stops the loop.
int HWStrCmp(const KivWChar* a, const KivWChar* b) {
  while (*a && *a == *b) ++a, ++b;
  return static_cast<int>(*a) - static_cast<int>(*b);
}
// Folds ASCII letters only; accented and other letters compare as they are.
KivWChar Lower16(KivWChar c) {
  return (c >= u'A' && c <= u'Z') ? static_cast<KivWChar>(c + 32) : c;
}
int HWStrICmp(const KivWChar* a, const KivWChar* b) {
  while (*a && Lower16(*a) == Lower16(*b)) ++a, ++b;
  return static_cast<int>(Lower16(*a)) - static_cast<int>(Lower16(*b));
}
// Same contract as HStrLCpy, but count is in characters, whereas HStrToWStr and HWStrToStr take
// their sizes in bytes.
size_t HWStrLCpy(KivWChar* d, const KivWChar* s, size_t count) {
  size_t n = HWStrLen(s);
  if (count) {
    size_t c = n < count - 1 ? n : count - 1;
    std::memcpy(d, s, c * sizeof(KivWChar));
    d[c] = 0;
  }
  return n;
}
size_t HWStrLCat(KivWChar* d, const KivWChar* s, size_t count) {
  size_t dl = 0;
  while (dl < count && d[dl]) ++dl;
  if (dl == count) return count + HWStrLen(s);
  return dl + HWStrLCpy(d + dl, s, count - dl);
}
// Narrow text is UTF-8 on this platform; wide text UTF-16, converted by the kit's one conversion.
// What does not fit the destination is cut at a whole character: never half a surrogate pair
// or part of a UTF-8 sequence.
KivWChar* HStrToWStr(const char* s, KivWChar* d, int sizeBytes) {
  // The cast to int keeps the comparison signed; against a plain sizeof, a negative sizeBytes
  // would convert to a huge unsigned value and pass.
  if (!d || sizeBytes < static_cast<int>(sizeof(KivWChar))) return d;
  const size_t cap = static_cast<size_t>(sizeBytes) / sizeof(KivWChar) - 1;
  const std::u16string w = Utf8ToUtf16(s ? s : "");
  size_t n = std::min(w.size(), cap);
  // A high surrogate in the last kept place has lost its partner to the cut. With room for two
  // units, 0061 D83D DE00 would end in D83D, so only 0061 is kept.
  if (n < w.size() && n > 0 && w[n - 1] >= 0xD800 && w[n - 1] < 0xDC00) --n;
  for (size_t i = 0; i < n; ++i) d[i] = static_cast<KivWChar>(w[i]);
  d[n] = 0;
  return d;
}
char* HWStrToStr(const KivWChar* s, char* d, int sizeBytes) {
  if (!d || sizeBytes < 1) return d;
  const size_t cap = static_cast<size_t>(sizeBytes) - 1;
  std::u16string w;
  for (; s && *s; ++s) w.push_back(static_cast<char16_t>(*s));
  const std::string u = Utf16ToUtf8(w);
  size_t n = std::min(u.size(), cap);
  // u[n] is the first byte left out. While it is a continuation byte the cut lies inside a
  // sequence, so n moves back to the lead byte, which is then left out too: 61 C3 A9 cut at 2
  // becomes 61.
  if (n < u.size()) {
    while (n > 0 && (static_cast<unsigned char>(u[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(d, u.data(), n);
  d[n] = 0;
  return d;
}

// The address is stored in network byte order. A null addr just checks the text.
boolean HInetStrToAddr(const char* s, uint32_t* addr) {
  in_addr a{};
  if (!s || inet_pton(AF_INET, s, &a) != 1) return FALSE;
  if (addr) *addr = a.s_addr;
  return TRUE;
}
char* HInetAddrToStr(uint32_t addr, char* buf, int size) {
  in_addr a{};
  a.s_addr = addr;
  // If the text does not fit, buf becomes an empty string instead of keeping stale content; 16
  // bytes hold any IPv4 address.
  if (buf && size > 0 && !inet_ntop(AF_INET, &a, buf, static_cast<socklen_t>(size))) buf[0] = 0;
  return buf;
}
uint32_t HHtoNL(uint32_t v) { return htonl(v); }
uint16_t HHtoNS(uint16_t v) { return htons(v); }

uint32_t HGetPlatformVersion(uint32_t, uint32_t, uint32_t) { return H().device().platformVersion; }
// The 32-bit millisecond count wraps to 0 after about 49.7 days of virtual time.
uint32_t HGetTimeMS() { return static_cast<uint32_t>(H().loop().Now()); }
// Virtual time 0 is 2026-01-01 00:00:00, a Thursday.
constexpr int64_t kEpochSeconds = 1767225600;
uint32_t HGetSeconds() { return static_cast<uint32_t>(kEpochSeconds + H().loop().Now() / 1000); }
void HGetDateTime(uint32_t seconds, KivDateTime* out) {
  if (!out) return;
  // The calendar is worked out in 64 bits rather than through time_t and gmtime: a 32-bit time_t
  // turns the platform's unsigned seconds past 2038 negative, into 1901.
  const int64_t t = seconds ? seconds : HGetSeconds();
  const int64_t days = t / 86400, rest = t % 86400;
  // Days since 1970-01-01 to a Gregorian date, counted from 0000-03-01 in 400-year eras.
  const int64_t z = days + 719468;
  // A 400-year era has 146097 days. The input is unsigned, so z is never negative and plain
  // division rounds down as needed. Day 20454 (2026-01-01) gives z 739922, era 5 and dayOfEra
  // 9437.
  const int64_t era = z / 146097;
  const int64_t dayOfEra = z - era * 146097;
  // Takes out the leap days so that every year counts 365: for day 9437, (9437 - 6) / 365 gives
  // year 25 of the era.
  const int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  // Years start in March here, which puts a leap day at the very end, where it shifts no month.
  // The example gives 9437 - 9131 = 306.
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Five months from March on span 153 days, and this integer formula reproduces their 31 and 30
  // day pattern: day 306 gives 10, which is January.
  const int64_t mp = (5 * dayOfYear + 2) / 153;  // months counted from March
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February close the March-based year, so they belong to the next calendar year: 5 *
  // 400 + 25 + 1 = 2026.
  out->wYear = static_cast<uint16_t>(era * 400 + yearOfEra + (month <= 2 ? 1 : 0));
  out->wMonth = static_cast<uint16_t>(month);
  out->wDay = static_cast<uint16_t>(dayOfYear - (153 * mp + 2) / 5 + 1);
  out->wHour = static_cast<uint16_t>(rest / 3600);
  out->wMinute = static_cast<uint16_t>(rest / 60 % 60);
  out->wSecond = static_cast<uint16_t>(rest % 60);
  out->wWeekDay = static_cast<uint16_t>((days + 4) % 7);  // 1970-01-01 was a Thursday; 0 Sunday
}
KivAppletRecord* HGetCurrentApplet() { return H().applets().CurrentRecord(); }
void HGetRandomBytes(void* buf, int n) {
  // An installed source replaces the generator entirely, and the host's random sequence does not
  // advance. Otherwise each byte takes one NextRandom draw, so the number of bytes asked for
  // affects later values.
  if (H().randomBytes) {
    if (buf && n > 0) H().randomBytes(buf, n);
    return;
  }
  auto* p = static_cast<uint8_t*>(buf);
  for (int i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(H().NextRandom() >> 24);
}
void HSleepMS(uint32_t ms) { H().loop().Sleep(ms); }
void HDiagEvent(uint32_t code, KivClsId cls, uint32_t value) {
  H().diagEvents().push_back(DiagEventRecord{H().loop().Now(), code, cls, value});
}

// DBGPRINTF is a header call then the message; the header is held until the message arrives.
std::string g_dbgHeader;
// Taken at the header call and used by the message call; a message without a header goes out with
// neither module nor prefix.
std::string g_dbgModule;
__attribute__((noinline)) void HDbgPrintfHeader(int level, const char* file, int line) {
  char buf[512];
  std::snprintf(buf, sizeof buf, "*dbgprintf-%d* %s:%d ", level, file ? file : "", line);
  g_dbgHeader = buf;
  g_dbgModule = CALLER_MODULE();
}
__attribute__((format(printf, 1, 2))) void HDbgPrintf(const char* fmt, ...) {
  // Starts empty so that a null fmt still sends the header as a line. Longer messages are cut at
  // 2047 characters.
  char buf[2048] = "";
  if (fmt) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
  }
  H().Debug(g_dbgModule, g_dbgHeader + buf);
  g_dbgHeader.clear();
  g_dbgModule.clear();
}

}  // namespace

// Entries are matched to the table's members by position, and neighbours such as HStrCmp and
// HStrICmp share a signature, so a swap would compile unnoticed. All hosts share this one table,
// which works because the functions find their host at call time.
KivHelperTable* MakeHelperTable() {
  static KivHelperTable t = {
      HMalloc,
      HRealloc,
      HFree,
      HMarkAlloc,
      HStrDup,
      HMemMove,
      HMemSet,
      HMemCmp,
      HMemStr,
      HStrLen,
      HStrCmp,
      HStrNCmp,
      HStrICmp,
      HStrNICmp,
      HStrChr,
      HStrRChr,
      HStrStr,
      HStrChrEnd,
      HStrBegins,
      HStrLower,
      HStrCpy,
      HStrCat,
      HStrLCpy,
      HStrLCat,
      HSNPrintf,
      HVSNPrintf,
      HAToI,
      HStrToUL,
      HWStrLen,
      HWStrDup,
      HWStrCmp,
      HWStrICmp,
      HWStrLCpy,
      HWStrLCat,
      HStrToWStr,
      HWStrToStr,
      HInetStrToAddr,
      HInetAddrToStr,
      HHtoNL,
      HHtoNS,
      HGetPlatformVersion,
      HGetTimeMS,
      HGetDateTime,
      HGetSeconds,
      HGetCurrentApplet,
      HGetRandomBytes,
      HSleepMS,
      HDiagEvent,
      HDbgPrintfHeader,
      HDbgPrintf,
  };
  return &t;
}

}  // namespace pelk
