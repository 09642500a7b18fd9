// Shapes drawn through the display fills: square, chamfered and round frames, round corners
// from a quarter-sine table, two-colour gradients (plain and in a rounded rectangle), shadows
// outside an occluding shape, a one-pixel box and a solid frame.
#pragma once

#include <cstdint>

#include "KivDisplay.h"

// round(32768 * sin(i degrees)) for i = 0..90, computed when the kit is built.
extern const int32_t kDrawQuarterSine[91];

// Half extent of a circle of the scale at the row; the running angle (degrees) only moves on.
int DrawUtil_CircleStep(int* pAngle, int scale, int row);

// Frames: the rect becomes the interior (inset by the reserved width w).
void DrawUtil_DrawFrame(IDisplay* d, KivRect* pRect, int w, int t, KivColor color, int alpha,
                        boolean chamfer);
void DrawUtil_FillCornerTriangle(IDisplay* d, const KivRect* pSquare, int code, KivColor color,
                                 int alpha);
void DrawUtil_DrawRoundFrame(IDisplay* d, KivRect* pRect, int w, int t, int radius, KivColor color,
                             int alpha);
void DrawUtil_DrawRoundCorners(IDisplay* d, const KivRect* pOuter, int t, int r, KivColor color,
                               int alpha);
void DrawUtil_DrawSolidFrame(IDisplay* d, KivRect* pRect, int w, KivColor color);
void DrawUtil_DrawBox(IDisplay* d, const KivRect* pRect, KivColor frame, KivColor fill,
                      boolean cutCorners);

// Gradients; each colour's low byte is its alpha.
void DrawUtil_FillGradient(IDisplay* d, const KivRect* pRect, KivColor c1, KivColor c2,
                           boolean rows, boolean mirrored, boolean useAlpha);
struct DrawGradient {
  int steps;
  uint16_t start[4];  // red, green, blue, alpha in 8.8 fixed point
  int16_t inc[4];
};
void DrawUtil_GradientColorAt(const DrawGradient* g, int pos, KivColor* pColor, int* pAlpha);
void DrawUtil_FillRoundGradient(IDisplay* d, const KivRect* pRect, int radius, KivColor c1,
                                KivColor c2, boolean rows, boolean mirrored);

// Shadows; the colour's low byte is the alpha.
void DrawUtil_DrawShadow(IDisplay* d, const KivRect* pShadow, const KivRect* pOccluder, int radius,
                         KivColor color, boolean rounded);
void DrawUtil_RoundRowSpan(const KivRect* pRect, int r, int row, KivRect* pOut);
void DrawUtil_ChamferRowSpan(const KivRect* pRect, int r, int row, KivRect* pOut);
