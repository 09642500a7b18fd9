/* Basic types shared by every platform interface header. C-compatible. */
#ifndef KIV_TYPES_H
#define KIV_TYPES_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

typedef uint8_t boolean;
#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

/* Class and interface IDs are 32-bit numbers. */
typedef uint32_t KivClsId;
/* Events are 16-bit codes; the 32-bit parameter often carries a pointer, so it is pointer-sized. */
typedef uint16_t KivEvent;
typedef uintptr_t KivEventParam;

/* Wide text is 16-bit code units. */
#ifdef __cplusplus
typedef char16_t KivWChar;
#define KIV_EXTERN_C extern "C"
#define KIV_BEGIN_C extern "C" {
#define KIV_END_C }
#else
typedef uint16_t KivWChar;
#define KIV_EXTERN_C
#define KIV_BEGIN_C
#define KIV_END_C
#endif

/* The base query ID every queryable object answers. */
#define KIVIID_IQI 0x01000001u

/* Screen rectangle: position and extent, signed 16-bit each. */
typedef struct KivRect {
  int16_t x, y, dx, dy;
} KivRect;

/* Colour word: blue in bits 24-31, green 16-23, red 8-15, the low byte alpha where stored. */
typedef uint32_t KivColor;

/* A printf-like function: FMT is the 1-based index of its format, FIRST that of the first value.
 * The formats are the platform's (C99: %llu, %zu). GCC for Windows (MinGW) checks "printf"
 * against the Microsoft runtime's older formats, so there the C99 archetype is named; clang
 * knows only "printf". */
#if defined(__MINGW32__) && !defined(__clang__)
#define KIV_PRINTF_FORMAT(fmt, first) __attribute__((format(gnu_printf, fmt, first)))
#else
#define KIV_PRINTF_FORMAT(fmt, first) __attribute__((format(printf, fmt, first)))
#endif

/* A 64-bit member of a platform record: aligned to 8 bytes, as the platform's 32-bit ABIs (Windows,
 * ARM EABI) align it; i386 Linux alone would align it to 4, and both 32-bit builds must agree. */
#if defined(__cplusplus)
#define KIV_ALIGN8 alignas(8)
#else
#define KIV_ALIGN8 _Alignas(8)
#endif

/* Marks a module's load entry. On ELF targets modules are built with hidden visibility and this
 * is the one symbol left visible; a PE image has no symbol visibility (its .def file lists the
 * one export), so there it marks nothing. */
#if defined(_WIN32)
#define KIV_MODULE_EXPORT
#else
#define KIV_MODULE_EXPORT __attribute__((visibility("default")))
#endif

#endif
