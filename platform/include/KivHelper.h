/* The platform's helper-function table handed to a module's load entry, and the macros module
 * code calls it through. The module keeps the table in one module-wide variable, gpKivHelper. */
#ifndef KIV_HELPER_H
#define KIV_HELPER_H

#include "KivTypes.h"

/* Seven 16-bit fields follow one another without padding, 7 * 2 = 14 bytes, so code on both sides
   of the table sees the same layout. Adding or widening a field changes that size. */
typedef struct KivDateTime {
  uint16_t wYear, wMonth, wDay, wHour, wMinute, wSecond, wWeekDay;
} KivDateTime;
#if UINTPTR_MAX == 0xFFFFFFFFu
#ifdef __cplusplus
/* The size check is compiled only as C++ for targets with 32-bit pointers; a C or 64-bit build
   does not test it. */
static_assert(sizeof(KivDateTime) == 14, "a date-time record is 14 bytes");
#endif
#endif

/* What GETCURRENTAPPLET answers. */
typedef struct KivAppletRecord {
  KivClsId cls;
} KivAppletRecord;

/* The table is the binary interface between platform and module: a call finds its function by
   position alone, and no size or version field comes first. With 32-bit pointers Malloc is at
   offset 0, Realloc at 4 and Free at 8, so an entry inserted or reordered here makes already built
   modules call the wrong function. */
typedef struct KivHelperTable {
  /* Memory. Blocks from Malloc are zero-filled. */
  void* (*Malloc)(uint32_t size);
  /* The MALLOC and REALLOC macros cast the size to 32 bits, so a larger size_t loses its upper
     half: 0x100000010 arrives as 0x10. */
  void* (*Realloc)(void* p, uint32_t size);
  /* FREEIF tests its argument, frees it and then zeroes it, naming it three times; pass a plain
     variable or field without side effects. */
  void (*Free)(void* p);
  /* The allocation macros pass the allocator's result straight in here unchecked, and their caller
     gets what this returns, so a failed allocation reaches this entry too. */
  void* (*MarkAlloc)(void* p, const char* file, int line); /* tags a block, returns it */
  char* (*StrDup)(const char* s);
  /* Both MEMMOVE and MEMCPY end here; the table has no separate copy entry. */
  void* (*MemMove)(void* d, const void* s, size_t n);
  void* (*MemSet)(void* d, int c, size_t n);
  int (*MemCmp)(const void* a, const void* b, size_t n);
  /* Only the haystack has a length; the needle carries none, so it must be zero-terminated. */
  void* (*MemStr)(const char* hay, const char* needle, size_t hayLen);

  /* Narrow strings. */
  size_t (*StrLen)(const char* s);
  int (*StrCmp)(const char* a, const char* b);
  int (*StrNCmp)(const char* a, const char* b, size_t n);
  int (*StrICmp)(const char* a, const char* b);
  int (*StrNICmp)(const char* a, const char* b, size_t n);
  char* (*StrChr)(const char* s, int c);
  char* (*StrRChr)(const char* s, int c);
  char* (*StrStr)(const char* hay, const char* needle);
  char* (*StrChrEnd)(const char* s, int c);
  /* The prefix comes first here, the reverse of StrStr, where the searched string leads. */
  boolean (*StrBegins)(const char* prefix, const char* s);
  char* (*StrLower)(char* s);
  char* (*StrCpy)(char* d, const char* s);
  char* (*StrCat)(char* d, const char* s);
  size_t (*StrLCpy)(char* d, const char* s, size_t size);
  size_t (*StrLCat)(char* d, const char* s, size_t size);
  /* SNPRINTF expands to the bare function pointer, which lets the variable arguments follow
     without a variadic macro. */
  int (*SNPrintf)(char* buf, size_t size, const char* fmt, ...);
  int (*VSNPrintf)(char* buf, size_t size, const char* fmt, va_list ap);
  int (*AToI)(const char* s);
  uint32_t (*StrToUL)(const char* s, const char** end, int base);

  /* Wide strings (16-bit units); sizes in bytes. */
  size_t (*WStrLen)(const KivWChar* s);
  KivWChar* (*WStrDup)(const KivWChar* s);
  int (*WStrCmp)(const KivWChar* a, const KivWChar* b);
  int (*WStrICmp)(const KivWChar* a, const KivWChar* b);
  size_t (*WStrLCpy)(KivWChar* d, const KivWChar* s, size_t count);
  size_t (*WStrLCat)(KivWChar* d, const KivWChar* s, size_t count);
  /* The size counts bytes, not characters: a buffer of 16 wide units is passed as 32, which sizeof
     gives for an array. */
  KivWChar* (*StrToWStr)(const char* s, KivWChar* d, int sizeBytes);
  char* (*WStrToStr)(const KivWChar* s, char* d, int sizeBytes);

  /* Network byte order and IPv4 text. Addresses are in network byte order. */
  boolean (*InetStrToAddr)(const char* s, uint32_t* addr);
  char* (*InetAddrToStr)(uint32_t addr, char* buf, int size);
  /* NTOHL uses this entry as well, because the conversion is its own inverse: on a little-endian
     machine 0x01020304 becomes 0x04030201 and back again. */
  uint32_t (*HtoNL)(uint32_t v);
  uint16_t (*HtoNS)(uint16_t v);

  /* Platform, time, randomness. */
  uint32_t (*GetPlatformVersion)(uint32_t a, uint32_t b, uint32_t c); /* 0xMMmmRRBB */
  /* 32 bits of milliseconds span about 49.7 days, so measure intervals by unsigned subtraction:
     from 0xFFFFFFF0 to 0x10 gives 0x20, 32 ms, across the wrap. */
  uint32_t (*GetTimeMS)(void);
  /* As 0 stands for the present, second 0 itself cannot be converted. */
  void (*GetDateTime)(uint32_t seconds, KivDateTime* out); /* seconds 0: now */
  uint32_t (*GetSeconds)(void);
  KivAppletRecord* (*GetCurrentApplet)(void);
  void (*GetRandomBytes)(void* buf, int n);
  void (*SleepMS)(uint32_t ms);
  void (*DiagEvent)(uint32_t code, KivClsId cls, uint32_t value);

  /* Debug print: a line "*dbgprintf-%d* %s:%d" (level, source file, line), then the message. */
  void (*DbgPrintfHeader)(int level, const char* file, int line);
  /* DBGPRINTF joins the header call and this one with a comma operator, so both stay under an if
     without braces. */
  void (*DbgPrintf)(const char* fmt, ...);
} KivHelperTable;

/* This only declares the pointer; one source file of the module must define it. It has to be set
   before the first helper macro runs, C++ static constructors included, because the macros
   dereference it unchecked. */
KIV_BEGIN_C
extern KivHelperTable* gpKivHelper;
KIV_END_C

#define KIV_HELPER() (gpKivHelper)

#ifndef __FILE_NAME__
#define __FILE_NAME__ __FILE__
#endif

#define MARKALLOC(p, file, line) (KIV_HELPER()->MarkAlloc((p), (file), (line)))
#define MALLOC(n) MARKALLOC(KIV_HELPER()->Malloc((uint32_t)(n)), __FILE_NAME__, __LINE__)
#define REALLOC(p, n) MARKALLOC(KIV_HELPER()->Realloc((p), (uint32_t)(n)), __FILE_NAME__, __LINE__)
#define STRDUP(s) ((char*)MARKALLOC(KIV_HELPER()->StrDup(s), __FILE_NAME__, __LINE__))
#define WSTRDUP(s) ((KivWChar*)MARKALLOC(KIV_HELPER()->WStrDup(s), __FILE_NAME__, __LINE__))
#define FREE(p) (KIV_HELPER()->Free(p))
#define FREEIF(p)       \
  do {                  \
    if (p) {            \
      FREE((void*)(p)); \
      (p) = 0;          \
    }                   \
  } while (0)
#define MEMMOVE(d, s, n) KIV_HELPER()->MemMove((d), (s), (n))
#define MEMCPY(d, s, n) KIV_HELPER()->MemMove((d), (s), (n))
#define MEMSET(d, c, n) KIV_HELPER()->MemSet((d), (c), (n))
#define MEMCMP(a, b, n) KIV_HELPER()->MemCmp((a), (b), (n))
#define MEMSTR(h, n, len) KIV_HELPER()->MemStr((h), (n), (len))
#define STRLEN(s) KIV_HELPER()->StrLen(s)
#define STRCMP(a, b) KIV_HELPER()->StrCmp((a), (b))
#define STRNCMP(a, b, n) KIV_HELPER()->StrNCmp((a), (b), (n))
#define STRICMP(a, b) KIV_HELPER()->StrICmp((a), (b))
#define STRNICMP(a, b, n) KIV_HELPER()->StrNICmp((a), (b), (n))
#define STRCHR(s, c) KIV_HELPER()->StrChr((s), (c))
#define STRRCHR(s, c) KIV_HELPER()->StrRChr((s), (c))
#define STRSTR(h, n) KIV_HELPER()->StrStr((h), (n))
#define STRCHREND(s, c) KIV_HELPER()->StrChrEnd((s), (c))
#define STRBEGINS(p, s) KIV_HELPER()->StrBegins((p), (s))
#define STRLOWER(s) KIV_HELPER()->StrLower(s)
#define STRCPY(d, s) KIV_HELPER()->StrCpy((d), (s))
#define STRCAT(d, s) KIV_HELPER()->StrCat((d), (s))
#define STRLCPY(d, s, n) KIV_HELPER()->StrLCpy((d), (s), (n))
#define STRLCAT(d, s, n) KIV_HELPER()->StrLCat((d), (s), (n))
#define SNPRINTF KIV_HELPER()->SNPrintf
#define VSNPRINTF KIV_HELPER()->VSNPrintf
#define ATOI(s) KIV_HELPER()->AToI(s)
#define STRTOUL(s, e, b) KIV_HELPER()->StrToUL((s), (e), (b))
#define WSTRLEN(s) KIV_HELPER()->WStrLen(s)
#define WSTRCMP(a, b) KIV_HELPER()->WStrCmp((a), (b))
#define WSTRICMP(a, b) KIV_HELPER()->WStrICmp((a), (b))
#define WSTRLCPY(d, s, n) KIV_HELPER()->WStrLCpy((d), (s), (n))
#define WSTRLCAT(d, s, n) KIV_HELPER()->WStrLCat((d), (s), (n))
#define STRTOWSTR(s, d, n) KIV_HELPER()->StrToWStr((s), (d), (n))
#define WSTRTOSTR(s, d, n) KIV_HELPER()->WStrToStr((s), (d), (n))
#define INET_STRTOADDR(s, a) KIV_HELPER()->InetStrToAddr((s), (a))
#define INET_ADDRTOSTR(a, b, n) KIV_HELPER()->InetAddrToStr((a), (b), (n))
#define HTONL(v) KIV_HELPER()->HtoNL(v)
#define HTONS(v) KIV_HELPER()->HtoNS(v)
#define NTOHL(v) KIV_HELPER()->HtoNL(v)
#define NTOHS(v) KIV_HELPER()->HtoNS(v)
#define GETPLATFORMVERSION(a, b, c) KIV_HELPER()->GetPlatformVersion((a), (b), (c))
#define GETTIMEMS() KIV_HELPER()->GetTimeMS()
#define GETDATETIME(s, p) KIV_HELPER()->GetDateTime((s), (p))
#define GETTIMESECONDS() KIV_HELPER()->GetSeconds()
#define GETCURRENTAPPLET() KIV_HELPER()->GetCurrentApplet()
#define GETRANDOMBYTES(b, n) KIV_HELPER()->GetRandomBytes((b), (n))
#define SLEEPMS(ms) KIV_HELPER()->SleepMS(ms)
#define DIAGEVENT(code, cls, v) KIV_HELPER()->DiagEvent((code), (cls), (v))
#define DBGPRINTF_LEVEL 4
#define DBGPRINTF \
  KIV_HELPER()->DbgPrintfHeader(DBGPRINTF_LEVEL, __FILE_NAME__, __LINE__), KIV_HELPER()->DbgPrintf

#endif
