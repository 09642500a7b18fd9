// The few runtime routines the compiler may call on its own (block copy, fill and compare) for
// the ARM device image, which links no C library. Native builds take them from the C library.
#include <stddef.h>

extern "C" {

__attribute__((visibility("hidden"), optimize("no-tree-loop-distribute-patterns"))) void* memcpy(
    void* dst, const void* src, size_t n) {
  unsigned char* d = static_cast<unsigned char*>(dst);
  const unsigned char* s = static_cast<const unsigned char*>(src);
  while (n-- != 0) *d++ = *s++;
  return dst;
}

__attribute__((visibility("hidden"), optimize("no-tree-loop-distribute-patterns"))) void* memmove(
    void* dst, const void* src, size_t n) {
  unsigned char* d = static_cast<unsigned char*>(dst);
  const unsigned char* s = static_cast<const unsigned char*>(src);
  if (d < s) {
    while (n-- != 0) *d++ = *s++;
  } else {
    while (n-- != 0) d[n] = s[n];
  }
  return dst;
}

__attribute__((visibility("hidden"), optimize("no-tree-loop-distribute-patterns"))) void* memset(
    void* dst, int c, size_t n) {
  unsigned char* d = static_cast<unsigned char*>(dst);
  while (n-- != 0) *d++ = static_cast<unsigned char>(c);
  return dst;
}

__attribute__((visibility("hidden"))) int memcmp(const void* a, const void* b, size_t n) {
  const unsigned char* x = static_cast<const unsigned char*>(a);
  const unsigned char* y = static_cast<const unsigned char*>(b);
  for (; n != 0; --n, ++x, ++y) {
    if (*x != *y) return *x - *y;
  }
  return 0;
}

}  // extern "C"

// Division by zero in the toolchain's division helpers lands here; the module never divides by
// zero on purpose, and without a C library there is no signal to raise.
extern "C" __attribute__((visibility("hidden"))) int __aeabi_idiv0(int r) { return r; }
extern "C" __attribute__((visibility("hidden"))) long long __aeabi_ldiv0(long long r) { return r; }
