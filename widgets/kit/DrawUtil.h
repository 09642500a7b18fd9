// Drawing utilities of the widget kit: rectangle intersection and translucent pixel blending.
// The operations that draw through the display, bitmaps, fonts and images come with the display.
#pragma once

#include <cstdint>

#include "KivDib.h"
#include "KivTypes.h"

// TRUE and the intersection in *pOut (which may be a or b), or FALSE and *pOut zeroed.
boolean DrawUtil_IntersectRect(KivRect* pOut, const KivRect* a, const KivRect* b);
// Alpha 0..255 as one of 33 levels: (alpha * 32 + 144) / 256.
int DrawUtil_AlphaLevel(int alpha);
// Blends a native colour over the rect of the pixels in place (schemes 15, 16, 18, 24).
void DrawUtil_DibFillAlpha(KivDib* pDib, const KivRect* pRect, uint32_t nativeColor, int alpha);
// Blends the source pixels at (sx, sy) into the destination rect: 0; 20 when depth or scheme
// differ; 1 for a scheme that cannot be blended.
int DrawUtil_DibBlitAlpha(KivDib* pDst, const KivRect* pRect, const KivDib* pSrc, int sx, int sy,
                          int alpha);
