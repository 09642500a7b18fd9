// Growable heap buffers and pointer-event text rewriting shared by the widget kit.
#include "wutil.h"

#include "KivHelper.h"

// Growth goes through the helper table's Realloc, and the caller's pointer and capacity are
// written only once it succeeds, so a failed call leaves the old block usable. Appending secures
// room first, then copies and advances the used count. The pointer-text half parses two
// eight-digit hex fields at offsets 2 and 13, shifts them and formats them back in place.
int WUtil_EnsureCapacity(void** ppBuf, uint32_t* pCapacity, uint32_t used, uint32_t needed,
                         uint32_t extra) {
  // Comparing the free space avoids a sum that could wrap, and the first test keeps the
  // subtraction from going below zero.
  if (*pCapacity >= used && *pCapacity - used >= needed) return 0;
  uint64_t want = static_cast<uint64_t>(used) + needed + extra;
  if (want > 0xFFFFFFFFu) return 2;
  void* p = KIV_HELPER()->Realloc(*ppBuf, static_cast<uint32_t>(want));
  if (!p) return 2;
  MARKALLOC(p, "wutil", __LINE__);
  *ppBuf = p;
  *pCapacity = static_cast<uint32_t>(want);
  return 0;
}

int WUtil_Append(void** ppBuf, uint32_t* pCapacity, uint32_t* pUsed, const void* data,
                 uint32_t length, uint32_t extra) {
  int r = WUtil_EnsureCapacity(ppBuf, pCapacity, *pUsed, length, extra);
  if (r != 0) return r;
  // An append of nothing may come with a null block or null data, so the copy is skipped.
  if (length) MEMMOVE(static_cast<char*>(*ppBuf) + *pUsed, data, length);
  *pUsed += length;
  return 0;
}

int WUtil_ResizeArray(uint32_t size, void** ppArray) {
  void* p = KIV_HELPER()->Realloc(*ppArray, size);
  if (!p) return 2;
  MARKALLOC(p, "wutil", __LINE__);
  *ppArray = p;
  return 0;
}

uint32_t WUtil_ParseHex(const char* chars, int count) {
  uint32_t v = 0;
  for (int i = 0; i < count; ++i) {
    unsigned c = static_cast<unsigned char>(chars[i]);
    // Setting bit 0x20 folds case: 'F' (70) becomes 102, and 102 - 87 = 15.
    unsigned d = (c >= '0' && c <= '9') ? c - '0' : (c | 0x20u) - 87u;
    v = (v << 4) + d;
  }
  return v;
}

// Fills from the last digit backwards and writes no terminator, so text behind the field survives.
char* WUtil_FormatHex(char* chars, int count, uint32_t value) {
  static const char kDigits[] = "0123456789ABCDEF";
  for (int i = count - 1; i >= 0; --i) {
    chars[i] = kDigits[value & 0xF];
    value >>= 4;
  }
  return chars;
}

int WUtil_FormatPointerText(char* text, int length, int32_t x, int32_t y) {
  if (!text || length < 22) return 14;
  MEMMOVE(text, "x=00000000,y=00000000,", 22);
  WUtil_FormatHex(text + 2, 8, static_cast<uint32_t>(x));
  WUtil_FormatHex(text + 13, 8, static_cast<uint32_t>(y));
  return 0;
}

char* WUtil_OffsetPointerText(char* text, int length, int dx, int dy) {
  int len16 = static_cast<int16_t>(length);
  // A text too short to hold both fields is left alone rather than read past its end.
  if (!text || len16 < 22) return text;
  auto x = static_cast<int16_t>(WUtil_ParseHex(text + 2, 8));
  auto y = static_cast<int16_t>(WUtil_ParseHex(text + 13, 8));
  x = static_cast<int16_t>(x - static_cast<int16_t>(dx));
  y = static_cast<int16_t>(y - static_cast<int16_t>(dy));
  WUtil_FormatPointerText(text, len16, x, y);
  return text;
}

void* WUtil_MoveBytes(void* dest, const void* src, uint32_t count) {
  return MEMMOVE(dest, src, count);
}
