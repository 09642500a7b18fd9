// The device module's text library. It binds no platform text functions, so everything the cases
// need for paths, numbers and messages is here; copies are always bounded by the caller's size.
#include "TextLib.h"

namespace fsr {

namespace {

// A word read that may run past the terminator within its aligned 4 bytes (never past the page).
typedef uint32_t __attribute__((may_alias)) AliasWord;

// Measures, compares, copies, scans and formats zero-terminated text, keeping no state between
// calls. Formatting runs through FormatToBuffer, which parses each conversion, takes its argument
// with FetchArgument and hands prefix, digits and padding to EmitField. That writes into an
// OutputBuffer, which drops what does not fit but still counts it. ScanU64 and ScanU32 build on
// ScanNumber, which returns a magnitude and a status, and then apply the sign and the width. The
// clamping helpers keep widths and lengths within 32 bits.
int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// Anything that is not a letter or digit has the value 99, so it fails this test, as it fails the
// test against any radix up to 36.
bool IsHexDigit(char c) { return DigitValue(c) < 16; }

// The largest int, so the count can be returned as an int without turning negative.
constexpr uint32_t kCountCap = 0x7fffffffu;

// The formatter's sink. The count keeps advancing past the buffer while characters are counted
// but not stored; it never exceeds kCountCap.
class OutputBuffer {
 public:
  // A negative size counts as 0: nothing is stored and the output is only measured.
  OutputBuffer(char* start, int size)
      : start_(start), capacity_(size < 0 ? 0u : static_cast<uint32_t>(size)) {}

  // Storing and counting have separate limits, so the count goes on after the buffer is full.
  void Put(char c) {
    if (count_ < capacity_) start_[count_] = c;
    if (count_ < kCountCap) ++count_;
  }

  // Advances by n positions (capped) and returns the first of them and how many of them fall
  // inside the buffer.
  uint32_t Reserve(uint32_t n, uint32_t* inside) {
    uint32_t first = count_;
    // Comparing n with the room left, instead of adding first, keeps the 32-bit sum from wrapping.
    // With capacity 8, count 6 and n 5, first is 6, two positions lie inside and the count becomes
    // 11.
    uint32_t room = kCountCap - count_;
    count_ += n < room ? n : room;
    uint32_t in = 0;
    if (first < capacity_) {
      in = capacity_ - first;
      if (in > n) in = n;
    }
    *inside = in;
    return first;
  }

  void Fill(int32_t n, char c) {
    // EmitField passes negative differences when no padding is due, so these must do nothing.
    if (n <= 0) return;
    uint32_t inside = 0;
    uint32_t first = Reserve(static_cast<uint32_t>(n), &inside);
    for (uint32_t i = 0; i < inside; ++i) start_[first + i] = c;
  }

  void Copy(const char* p, uint32_t n) {
    uint32_t inside = 0;
    uint32_t first = Reserve(n, &inside);
    for (uint32_t i = 0; i < inside; ++i) start_[first + i] = p[i];
  }

  // Ends the text with a zero byte (at the last byte when the output did not fit) and returns
  // the count without the terminator.
  int Terminate() {
    // With no capacity there is no byte for a terminator, and the buffer is not touched.
    if (capacity_ == 0) return static_cast<int>(count_);
    // For "hello" in 4 bytes the count is 5, so the zero goes to index 3, the buffer holds "hel"
    // and the result is 5.
    uint32_t at = count_ < capacity_ ? count_ : capacity_ - 1;
    start_[at] = '\0';
    if (count_ < kCountCap) ++count_;
    return static_cast<int>(count_ - 1);
  }

 private:
  char* start_;
  uint32_t capacity_;
  uint32_t count_ = 0;
};

// Each flag is one bit, so a conversion can carry several at once.
enum Flag : unsigned {
  kFlagPlus = 1,
  kFlagLeft = 2,
  kFlagAlt = 4,
  kFlagBlank = 8,
  kFlagZero = 16,
};

enum class ArgKind { kInt32, kUInt32, kInt64, kUInt64, kPointer, kText, kDouble };

// One field is filled, chosen by the kind asked for; the others keep their defaults.
struct FetchedArgument {
  uint64_t bits = 0;
  const char* text = nullptr;
  double real = 0;
};

// Takes a pointer so that the caller's list moves on with each fetch. The kind must match the type
// that was passed, or the rest of the list is misread.
FetchedArgument FetchArgument(va_list* ap, ArgKind kind) {
  FetchedArgument a;
  switch (kind) {
    case ArgKind::kInt32:
      // Sign extension to 64 bits lets the formatter use one negative test for both widths: -5
      // becomes 0xFFFFFFFFFFFFFFFB.
      a.bits = static_cast<uint64_t>(static_cast<int64_t>(va_arg(*ap, int32_t)));
      break;
    case ArgKind::kUInt32:
      a.bits = va_arg(*ap, uint32_t);
      break;
    case ArgKind::kInt64:
    case ArgKind::kUInt64:
      a.bits = static_cast<uint64_t>(va_arg(*ap, unsigned long long));
      break;
    case ArgKind::kPointer:
      a.bits = reinterpret_cast<uintptr_t>(va_arg(*ap, void*));
      break;
    case ArgKind::kText:
      a.text = va_arg(*ap, const char*);
      break;
    case ArgKind::kDouble:
      a.real = va_arg(*ap, double);
      break;
  }
  return a;
}

// Writes blanks, prefix, zeros, body and right-hand blanks as step 8 of the format lays out.
void EmitField(OutputBuffer* out, int32_t width, int32_t minimum, const char* prefix,
               uint32_t prefixLen, const char* body, uint32_t bodyLen) {
  int32_t len = ClampToInt32(bodyLen);
  int32_t larger = len > minimum ? len : minimum;
  // With width 8, minimum 5, prefix "-" and body "42", used is 6, which gives two blanks, "-",
  // three zeros and "42".
  int32_t used = ClampToInt32(static_cast<int64_t>(larger) + prefixLen);
  out->Fill(SaturatingDiff32(width, used), ' ');
  out->Copy(prefix, prefixLen);
  out->Fill(SaturatingDiff32(minimum, len), '0');
  out->Copy(body, bodyLen);
  // A negative width means left-aligned. The first fill then got a negative count and wrote
  // nothing. Negating in 64 bits keeps INT32_MIN from overflowing.
  if (width < 0) out->Fill(SaturatingDiff32(-static_cast<int64_t>(width), used), ' ');
}

}  // namespace

// Goes byte by byte to a 4-byte boundary, then word by word, then byte by byte inside the word
// that holds the zero. The address check is off because that word may reach past the end of the
// text's storage.
__attribute__((no_sanitize("address"))) uint32_t TextLength(const char* text) {
  const char* p = text;
  while ((reinterpret_cast<uintptr_t>(p) & 3u) != 0) {
    if (*p == '\0') return static_cast<uint32_t>(p - text);
    ++p;
  }
  for (;;) {
    uint32_t w = *static_cast<const AliasWord*>(__builtin_assume_aligned(p, 4));
    // Nonzero exactly when one of the four bytes is zero. 0x00414141 gives 0x80000000, while
    // 0x41414141 gives 0.
    if (((w - 0x01010101u) & ~w & 0x80808080u) != 0) break;
    p += 4;
  }
  while (*p != '\0') ++p;
  return static_cast<uint32_t>(p - text);
}

// Compares as unsigned bytes, so values from 0x80 up sort after ASCII. Checking x alone for the
// end is enough: if y ends first, the bytes differ and the loop stops.
int CompareText(const char* a, const char* b) {
  const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
  while (*x != 0 && *x == *y) {
    ++x;
    ++y;
  }
  return static_cast<int>(*x) - static_cast<int>(*y);
}

// Returns the full source length, so a result of size or more means the text was cut. "abcdef"
// with size 4 stores "abc" and returns 6.
uint32_t CopyBounded(char* dst, const char* src, int size) {
  uint32_t len = TextLength(src);
  // Must come before size - 1 is made unsigned, where a size of 0 would become a huge limit.
  if (size <= 0) return len;
  uint32_t n = len < static_cast<uint32_t>(size - 1) ? len : static_cast<uint32_t>(size - 1);
  for (uint32_t i = 0; i < n; ++i) dst[i] = src[i];
  dst[n] = '\0';
  return len;
}

uint32_t AppendBounded(char* dst, const char* src, int size) {
  uint32_t srcLen = TextLength(src);
  if (size <= 0) return srcLen;
  uint32_t cap = static_cast<uint32_t>(size);
  uint32_t dstLen = 0;
  while (dstLen < cap && dst[dstLen] != '\0') ++dstLen;
  if (dstLen == cap) return cap + srcLen;  // no terminator within size: nothing written
  // Cannot wrap, because dstLen is below cap here. Appending "defg" to "abc" with size 6 leaves
  // room for 2, stores "abcde" and returns 7.
  uint32_t room = cap - 1 - dstLen;
  uint32_t n = srcLen < room ? srcLen : room;
  for (uint32_t i = 0; i < n; ++i) dst[dstLen + i] = src[i];
  dst[dstLen + n] = '\0';
  return dstLen + srcLen;
}

// Returns the text after the prefix, or null when it does not match. A text shorter than the
// prefix fails at its own zero byte, so nothing past it is read.
const char* SkipPrefix(const char* text, const char* prefix) {
  while (*prefix != '\0') {
    if (*text != *prefix) return nullptr;
    ++text;
    ++prefix;
  }
  return text;
}

// Never returns null, so callers can subtract the pointers to get a length.
const char* FindCharOrEnd(const char* text, char c) {
  while (*text != '\0' && *text != c) ++text;
  return text;
}

uint64_t ScanNumber(const char* text, int radix, const char** end, int* status) {
  // Radix 0 is let through and means that the text decides. A refused radix reads nothing and sets
  // end to the start.
  if (radix == 1 || radix > 36 || radix < 0) {
    if (status != nullptr) *status = kScanBadRadix;
    if (end != nullptr) *end = text;
    return 0;
  }
  int st = kScanOk;
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  if (*p == '-') {
    st = kScanNegative;
    ++p;
  } else if (*p == '+') {
    ++p;
  }
  // The prefix is skipped if a hex digit follows it. "0xg" therefore scans as 0 and ends at the x.
  if ((radix == 0 || radix == 16) && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') &&
      IsHexDigit(p[2])) {
    p += 2;
    radix = 16;
  } else if (radix == 0) {
    // The leading zero is not skipped, so a plain "0" still counts as having a digit, and "017"
    // gives 15.
    radix = *p == '0' ? 8 : 10;
  }
  const uint64_t base = static_cast<uint64_t>(radix);
  // The largest value that can still be multiplied by the base. In base 10 the last digit may be
  // at most 5 once this limit is reached, so 18446744073709551615 is accepted and ...616 is not.
  const uint64_t limit = UINT64_MAX / base;
  const uint64_t lastDigit = UINT64_MAX % base;
  uint64_t value = 0;
  bool any = false;
  for (;;) {
    int d = DigitValue(*p);
    if (d >= radix) break;
    ++p;
    any = true;
    uint64_t digit = static_cast<uint64_t>(d);
    if (value > limit || (value == limit && digit > lastDigit)) {
      // Scanning stops here, so end points just past the digit that overflowed and later digits
      // stay unread. The status replaces a negative one.
      value = UINT64_MAX;
      st = kScanOutOfRange;
      break;
    }
    value = value * base + digit;
  }
  // A lone sign or blanks are not consumed: end goes back to the very start of the text.
  if (!any) {
    p = text;
    st = kScanNoDigits;
  }
  if (status != nullptr) *status = st;
  if (end != nullptr) *end = p;
  return value;
}

uint64_t ScanU64(const char* text, int radix, const char** end, int* status) {
  int st = kScanOk;
  uint64_t value = ScanNumber(text, radix, end, &st);
  // A negative value is returned in two's complement and keeps kScanNegative, so "-5" gives 2^64 -
  // 5. "-0" is treated as plain 0.
  if (st == kScanNegative) {
    if (value == 0) {
      st = kScanOk;
    } else {
      value = ~value + 1u;
    }
  }
  if (status != nullptr) *status = st;
  return value;
}

uint32_t ScanU32(const char* text, int radix, const char** end, int* status) {
  int st = kScanOk;
  uint64_t wide = ScanNumber(text, radix, end, &st);
  uint32_t value = 0;
  // The magnitude is tested before the sign is applied, so "-4294967296" is out of range too. "-1"
  // also gives 0xFFFFFFFF, but with kScanNegative, so the status tells the two apart.
  if (st == kScanOutOfRange || wide > 0xFFFFFFFFu) {
    value = 0xFFFFFFFFu;
    st = kScanOutOfRange;
  } else {
    value = static_cast<uint32_t>(wide);
    if (st == kScanNegative) {
      if (value == 0) {
        st = kScanOk;
      } else {
        value = ~value + 1u;
      }
    }
  }
  if (status != nullptr) *status = st;
  return value;
}

int32_t ClampToInt32(int64_t value) {
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

// The subtraction is done in 64 bits, so 32-bit operands cannot overflow before the clamp.
int32_t SaturatingDiff32(int64_t a, int64_t b) { return ClampToInt32(a - b); }

int FormatToBuffer(char* buffer, int size, const char* format, va_list args,
                   FloatFormatter floatFormatter) {
  OutputBuffer out(buffer, size);
  va_list ap;
  // Works on a copy, so the caller's list stays where it was.
  va_copy(ap, args);
  const char* f = format;
  for (;;) {
    const char* pct = FindCharOrEnd(f, '%');
    out.Copy(f, static_cast<uint32_t>(pct - f));
    if (*pct == '\0') break;
    f = pct + 1;
    if (*f == '\0') break;

    unsigned flags = 0;
    int32_t width = 0;
    int32_t precision = -1;
    // Flags may come in any order and repeat. A leading 0 is always taken here, so it never starts
    // the width.
    for (;; ++f) {
      if (*f == '+') {
        flags |= kFlagPlus;
      } else if (*f == '-') {
        flags |= kFlagLeft;
      } else if (*f == '#') {
        flags |= kFlagAlt;
      } else if (*f == ' ') {
        flags |= kFlagBlank;
      } else if (*f == '0') {
        flags |= kFlagZero;
      } else {
        break;
      }
    }
    if (*f == '*') {
      width = static_cast<int32_t>(FetchArgument(&ap, ArgKind::kInt32).bits);
      ++f;
    } else {
      // The clamp after each digit keeps w small enough for the next multiplication, so a very
      // long width ends at INT32_MAX.
      int64_t w = 0;
      while (*f >= '0' && *f <= '9') w = ClampToInt32(w * 10 + (*f++ - '0'));
      width = static_cast<int32_t>(w);
    }
    // From here on the sign of the width alone says left-aligned; a negative width from '*'
    // already has that form.
    if ((flags & kFlagLeft) != 0 && width > 0) width = -width;
    if (*f == '.') {
      ++f;
      if (*f == '*') {
        // A negative value acts as no precision, since later tests ask for 0 or more. A dot with
        // no digits means 0.
        precision = static_cast<int32_t>(FetchArgument(&ap, ArgKind::kInt32).bits);
        ++f;
      } else {
        int64_t p = 0;
        while (*f >= '0' && *f <= '9') p = ClampToInt32(p * 10 + (*f++ - '0'));
        precision = static_cast<int32_t>(p);
      }
    }
    bool wide = false;
    // The first match wins, so "hh" and "ll" must stand before "h" and "l".
    static constexpr struct {
      const char* text;
      bool wide;
    } kModifiers[] = {{"z", false}, {"hh", false}, {"h", false}, {"j", true},
                      {"L", true},  {"ll", true},  {"l", false}};
    for (const auto& m : kModifiers) {
      const char* after = SkipPrefix(f, m.text);
      if (after != nullptr) {
        f = after;
        wide = m.wide;
        break;
      }
    }

    char conv = *f;
    if (conv == '\0') break;
    ++f;
    switch (conv) {
      case 's': {
        const char* s = FetchArgument(&ap, ArgKind::kText).text;
        if (s == nullptr) s = "(null)";
        uint32_t len = TextLength(s);
        // The whole text is measured before the cut, so even "%.3s" needs a terminated argument.
        if (precision >= 0 && static_cast<uint32_t>(precision) < len) {
          len = static_cast<uint32_t>(precision);
        }
        // A minimum equal to the width makes EmitField pad with zeros on the left. A negative
        // width yields none.
        int32_t minimum = (flags & kFlagZero) != 0 ? width : 0;
        EmitField(&out, width, minimum, "", 0, s, len);
        break;
      }
      case 'c': {
        char c = static_cast<char>(FetchArgument(&ap, ArgKind::kInt32).bits);
        int32_t minimum = (flags & kFlagZero) != 0 ? width : 0;
        EmitField(&out, width, minimum, "", 0, &c, 1);
        break;
      }
      case 'd':
      case 'i':
      case 'u':
      case 'o':
      case 'x':
      case 'X':
      case 'p': {
        bool isSigned = conv == 'd' || conv == 'i';
        uint64_t value = 0;
        if (conv == 'p') {
          // A pointer is pointer-sized on every host; it prints as %.8X without zero padding.
          value = FetchArgument(&ap, ArgKind::kPointer).bits;
          conv = 'X';
          precision = 8;
          flags &= ~static_cast<unsigned>(kFlagZero);
        } else if (wide) {
          value = FetchArgument(&ap, isSigned ? ArgKind::kInt64 : ArgKind::kUInt64).bits;
        } else {
          value = FetchArgument(&ap, isSigned ? ArgKind::kInt32 : ArgKind::kUInt32).bits;
        }
        char prefix[3];
        uint32_t prefixLen = 0;
        if (isSigned) {
          if (static_cast<int64_t>(value) < 0) {
            prefix[prefixLen++] = '-';
            // Negating as unsigned also works for the smallest 64-bit value, whose magnitude is
            // 2^63.
            value = ~value + 1u;
          } else if ((flags & kFlagPlus) != 0) {
            prefix[prefixLen++] = '+';
          } else if ((flags & kFlagBlank) != 0) {
            prefix[prefixLen++] = ' ';
          }
        }
        int32_t minimum = 1;
        if (precision >= 0) {
          minimum = precision;
          // A given precision turns zero padding off: "%05.3d" with 7 prints two blanks and "007".
          flags &= ~static_cast<unsigned>(kFlagZero);
        }
        if ((flags & kFlagAlt) != 0 && value != 0) {
          if (conv == 'x' || conv == 'X') {
            prefix[prefixLen++] = '0';
            prefix[prefixLen++] = conv;
          } else if (conv == 'o') {
            prefix[prefixLen++] = '0';
            // The octal prefix counts as one of the precision's digits: "%#.4o" with 8 prints
            // "0010".
            --minimum;
          }
        }
        const uint64_t base = conv == 'o' ? 8u : (conv == 'x' || conv == 'X') ? 16u : 10u;
        const char* digitSet = conv == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
        // The longest number is a 64-bit value in octal, with 22 digits.
        char digits[24];
        uint32_t n = 0;
        // Digits are produced lowest first, so they fill the array from its end. Zero with
        // precision 0 prints no digit.
        if (!(value == 0 && precision == 0)) {
          do {
            digits[sizeof digits - 1 - n] = digitSet[value % base];
            value /= base;
            ++n;
          } while (value != 0);
        }
        // The prefix takes part of the width: "%05d" with -42 leaves a minimum of 4 and prints
        // "-0042".
        if ((flags & kFlagZero) != 0) minimum = SaturatingDiff32(width, prefixLen);
        EmitField(&out, width, minimum, prefix, prefixLen, digits + sizeof digits - n, n);
        break;
      }
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G':
      case 'a':
      case 'A': {
        if (floatFormatter == nullptr) {
          out.Put(conv);
          break;
        }
        double real = FetchArgument(&ap, ArgKind::kDouble).real;
        char text[64];
        int len = floatFormatter(conv, real, precision, text, static_cast<int>(sizeof text));
        // The formatter's result is used as a length into text, so it is held between 0 and the
        // array's size.
        if (len < 0) len = 0;
        if (len > static_cast<int>(sizeof text)) len = static_cast<int>(sizeof text);
        int32_t minimum = (flags & kFlagZero) != 0 ? width : 0;
        EmitField(&out, width, minimum, "", 0, text, static_cast<uint32_t>(len));
        break;
      }
      // "%%" ends up here and prints one percent sign. No argument is taken.
      default:
        out.Put(conv);
        break;
    }
  }
  // The breaks above leave the loop and pass through here, so the copied list is ended on each
  // path.
  va_end(ap);
  return out.Terminate();
}

// Passes no float formatter, so a floating conversion prints its letter instead of a number. The
// result is the full count, which can exceed size when the text was cut.
int FormatString(char* buffer, int size, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = FormatToBuffer(buffer, size, format, ap, nullptr);
  va_end(ap);
  return n;
}

}  // namespace fsr
