// Charset converters of the document widget: UTF-8, seven single-byte code pages and three
// device double-byte encodings, with decode, encode, character length, line break and fallback.
#pragma once

#include <cstdint>

#include "KivTypes.h"

typedef int (*PFNCSENCODE)(uint8_t* pOut, int cap, const KivWChar* pIn, int count, int* pUsed);
typedef int (*PFNCSDECODE)(KivWChar* pOut, int cap, const uint8_t* pIn, int count, int* pUsed);
typedef int (*PFNCSCHARLEN)(uint8_t lead);
typedef const uint8_t* (*PFNCSLASTBREAK)(const uint8_t* start, const uint8_t* end,
                                         const uint8_t* limit);
typedef KivWChar (*PFNCSFALLBACK)(KivWChar unit);

// Device encodings that select a double-byte kind.
#define CHARSET_DEVICE_KSC 254
#define CHARSET_DEVICE_DBCS 252
#define CHARSET_DEVICE_SJIS 253

struct CharsetConv {
  uint16_t wDeviceCode;
  PFNCSENCODE pfnEncode;
  PFNCSDECODE pfnDecode;
  PFNCSCHARLEN pfnCharLength;
  PFNCSLASTBREAK pfnLastBreak;  // NULL when the kind has no break rule
  PFNCSFALLBACK pfnFallback;    // NULL when the kind has none
};

#if UINTPTR_MAX == 0xFFFFFFFF
static_assert(sizeof(CharsetConv) == 24, "the converter record is 24 bytes on the platform");
#endif

enum CharsetIndex {
  CHARSET_UTF8 = 0,
  CHARSET_CP1250,
  CHARSET_CP1251,
  CHARSET_CP1252,
  CHARSET_ISO8859_1,
  CHARSET_ISO8859_2,
  CHARSET_ISO8859_5,
  CHARSET_KOI8,
};

int Charset_New(CharsetConv** ppOut, uint16_t deviceCode);
void Charset_Init(CharsetConv* me, uint16_t deviceCode);
void Charset_Select(CharsetConv* me, const char* name, int nameLen);
int Charset_Lookup(const char* name, int nameLen);
void Charset_Clear(CharsetConv* me);
void Charset_Delete(CharsetConv* me);

// count -1: zero-terminated input. A NULL output or capacity 0 measures.
int Charset_Encode(const CharsetConv* me, uint8_t* pOut, int cap, const KivWChar* pIn, int count,
                   int* pUsed);
int Charset_EncodeZ(const CharsetConv* me, uint8_t* pOut, int cap, const KivWChar* pIn, int count,
                    int* pUsed);
int Charset_Decode(const CharsetConv* me, KivWChar* pOut, int cap, const uint8_t* pIn, int count,
                   int* pUsed);
int Charset_DecodeZ(const CharsetConv* me, KivWChar* pOut, int cap, const uint8_t* pIn, int count,
                    int* pUsed);
