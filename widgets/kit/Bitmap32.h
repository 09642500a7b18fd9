// The widget kit's own bitmap: 32-bit pixels with an alpha byte (the KivColor layout), drawable
// by the display, blended per pixel, and converting paletted and direct platform bitmaps as
// they are blitted in.
#pragma once

#include <cstdint>

#include "KivBitmap.h"

// The record: the platform's pixel record first, so the record itself answers a KivDib query.
struct Bitmap32 {
  KivDib dib;
  uint32_t nRefs;
  // Touched rectangle, right and bottom exclusive; never shrinks.
  int32_t left, top, right, bottom;
};

// The map from a paletted source's indices to pixels, kept in that source's palette-map slot.
struct Bitmap32PaletteMap;

// A bitmap of width x height over the caller's pixels (kept, never freed) or its own: 0, or 2
// with nothing left allocated.
int Bitmap32_New(uint16_t cx, uint16_t cy, void* pPixels, IBmp** ppOut);
// Composites the source (a Bitmap32) onto any bitmap with an extra alpha 0..255: 0 or 20.
int Bitmap32_BlendOnto(IBmp* piSrc, int x, int y, int dx, int dy, IBmp* piDst, int sx, int sy,
                       int alpha);
// Blend of colour c over pixel p by their alpha bytes.
uint32_t Bitmap32_Blend(uint32_t c, uint32_t p);
