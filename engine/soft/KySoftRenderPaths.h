#pragma once
// The software paths of the graphics core's 2D primitives: each draws into
// SoftDrawTarget with the shapes or the image blitters, handing SoftBlendImage
// to every blitter. All return 0, except the thick outlines, which return -1
// when the span table cannot grow.
#include <cstdint>

#include "soft/KySoftDrawTarget.h"
#include "soft/KySoftRenderBlit.h"

namespace KyLib {

int SoftPathCircle(int32_t cx, int32_t cy, int32_t radius, uint32_t color, int32_t fill);
int SoftPathCircleThick(int32_t cx, int32_t cy, int32_t radius, uint32_t color, int32_t thickness);
int SoftPathGraphStretched(int32_t x1, int32_t y1, int32_t x2, int32_t y2, const SoftGraph* graph, int32_t transparent);
int SoftPathBoxFill(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t color);
int SoftPathGraph(int32_t x, int32_t y, const SoftGraph* graph, int32_t transparent);
int SoftPathLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t color);
// The border of the pixel rectangle [x1, x2 - 1] x [y1, y2 - 1], every pixel
// drawn once.
int SoftPathBoxOutline(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t color);
// Points 1 to 4 take the graph's corners (0, 0), (w, 0), (0, h), (w, h): two
// textured triangles, 1-2-3 and 2-3-4.
int SoftPathGraphFourPoints(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3, int32_t x4,
                            int32_t y4, const SoftGraph* graph, int32_t transparent);
// The same with each coordinate truncated toward zero.
int SoftPathGraphFourPointsF(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                             const SoftGraph* graph, int32_t transparent);
int SoftPathEllipse(int32_t cx, int32_t cy, int32_t rx, int32_t ry, uint32_t color, int32_t fill);
int SoftPathEllipseThick(int32_t cx, int32_t cy, int32_t rx, int32_t ry, uint32_t color, int32_t thickness);
// Points in perimeter order. Fill flag 1: flat triangles 1-2-4 and 3-4-2;
// otherwise the outline.
int SoftPathQuad(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3, int32_t x4, int32_t y4,
                 uint32_t color, int32_t fill);
int SoftPathGraphRotated(float x, float y, double scale, double angle, const SoftGraph* graph, int32_t transparent,
                         int32_t mirror);
// Fill flag 1: a flat triangle; otherwise the outline.
int SoftPathTriangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3, uint32_t color,
                     int32_t fill);

// The blitters the paths call; tests may point them elsewhere to watch the
// calls.
struct SoftPathBlitterTable {
    decltype(&SoftBlitPlain) plain;
    decltype(&SoftBlitScaled) scaled;
    decltype(&SoftBlitRotated) rotated;
    decltype(&SoftBlitTriangle) triangle;
};
extern SoftPathBlitterTable SoftPathBlitters;

}  // namespace KyLib
