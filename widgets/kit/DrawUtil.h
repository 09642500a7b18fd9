// Drawing utilities of the widget kit: rectangle intersection, opaque and translucent fills
// and blits on a bitmap's own pixels, font creation with the display's fonts as fallback, and
// clipped or tiled drawing of image parts.
#pragma once

#include <cstdint>

#include "KivDib.h"
#include "KivDisplay.h"
#include "KivImage.h"
#include "KivShell.h"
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

// Opaque fill through the display (the colour's low byte is ignored).
void DrawUtil_FillRect(IDisplay* piDisplay, const KivRect* pRect, KivColor color);
// Translucent fill on the pixels of the display's bitmap: 0; 20 without a bitmap or for a scheme
// that cannot be blended (then filled opaquely); the pixel query's error (also filled opaquely).
int DrawUtil_FillRectAlpha(IDisplay* piDisplay, const KivRect* pRect, KivColor color, int alpha);
// The bitmap's pixel record; with a rect, that rect is marked touched without drawing.
int DrawUtil_GetDib(IBmp* piBmp, const KivRect* pRect, KivDib** ppDib);
// Translucent copy of the source at (sx, sy) into the destination rect; opaque (raster op copy)
// at alpha 255 or when the pixels cannot be blended directly: 0 or the copy's result.
int DrawUtil_BlitAlpha(IBmp* piDst, const KivRect* pRect, IBmp* piSrc, int sx, int sy, int alpha);
// Creates a font of the class; a system font class the shell cannot create comes from the
// display's fonts. 0, 14 without a shell, or the creation error (*ppFont NULL).
int DrawUtil_CreateFont(IShell* piShell, KivClsId cls, IFont** ppFont);
// The font behind a display font ID, with a reference added.
IFont* DrawUtil_GetDisplayFont(IDisplay* piDisplay, int fontId);
// Draws the part (NULL: the whole image) at (x, y), clipped to the clip rect.
void DrawUtil_DrawImagePart(IImage* piImage, IDisplay* piDisplay, int x, int y,
                            const KivRect* pPart, const KivRect* pClip);
// Draws the part at (x, y) unclipped.
void DrawUtil_DrawImageRect(IImage* piImage, IDisplay* piDisplay, int x, int y,
                            const KivRect* pPart);
// Repeats the part from (x, y) on over the area, clipped to the area.
void DrawUtil_TileImage(IImage* piImage, IDisplay* piDisplay, int x, int y, const KivRect* pPart,
                        const KivRect* pArea);
