/* Basic types shared by every platform interface header. C-compatible. */
#ifndef KIV_TYPES_H
#define KIV_TYPES_H

#include <stddef.h>
#include <stdint.h>
#include <stdarg.h>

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

#endif
