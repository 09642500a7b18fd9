// The device module's own text library: bounded copies, comparison, number scanners, formatter.
#ifndef FSRESERVETEST_TEXTLIB_H
#define FSRESERVETEST_TEXTLIB_H

#include <stdarg.h>
#include <stdint.h>

namespace fsr {

// Scanner status codes.
enum ScanStatus : int {
  kScanOk = 0,
  kScanNoDigits = 1,
  kScanNegative = 2,
  kScanOutOfRange = 3,
  kScanBadRadix = 4,
};

// Produces the text of a floating-point conversion ('e', 'f', 'g', 'a' in either case) into out
// (at most outSize bytes, no terminator needed) and returns its length.
typedef int (*FloatFormatter)(char conversion, double value, int precision, char* out, int outSize);

uint32_t TextLength(const char* text);
int CompareText(const char* a, const char* b);
uint32_t CopyBounded(char* dst, const char* src, int size);
uint32_t AppendBounded(char* dst, const char* src, int size);
const char* SkipPrefix(const char* text, const char* prefix);
const char* FindCharOrEnd(const char* text, char c);

uint64_t ScanNumber(const char* text, int radix, const char** end, int* status);
uint64_t ScanU64(const char* text, int radix, const char** end, int* status);
uint32_t ScanU32(const char* text, int radix, const char** end, int* status);

int32_t ClampToInt32(int64_t value);
int32_t SaturatingDiff32(int64_t a, int64_t b);

int FormatToBuffer(char* buffer, int size, const char* format, va_list args,
                   FloatFormatter floatFormatter);
int FormatString(char* buffer, int size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

}  // namespace fsr

#endif
