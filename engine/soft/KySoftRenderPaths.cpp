/*
 * Software paths of the graphics core's drawing primitives. Each one checks for a draw target,
 * then hands the target, the global blend image and its arguments to the shape routines or,
 * through SoftPathBlitters, to the image blitters. Graph draws first pass through GraphSource,
 * which refuses an invalid image and a blend image smaller than the image. Thick circle and
 * ellipse outlines fill the shared span table, then draw each row as one or two horizontal lines.
 * Every path returns 0, except that thick outlines return -1 when the span table cannot grow.
 */
#include "soft/KySoftRenderPaths.h"

#include <algorithm>

#include "base/KyNumeric.h"
#include "memory/KyMemory.h"
#include "soft/KySoftShape.h"

namespace KyLib {

constinit MEMIMG* SoftDrawTarget = nullptr;
constinit MEMIMG* SoftBlendImage = nullptr;
constinit RECT DrawArea{};
constinit SoftSpanBufferRecord SoftSpanBuffer{};
// The paths reach the blitters only through this table, so replacing an entry redirects every path
// that uses it.
constinit SoftPathBlitterTable SoftPathBlitters{SoftBlitPlain, SoftBlitScaled, SoftBlitRotated, SoftBlitTriangle};

void SoftSpanBufferRelease()
{
    KY_FREE(SoftSpanBuffer.block);
    // Resetting the record to a null block and zero size makes the next thick outline allocate
    // afresh.
    SoftSpanBuffer = {};
}

namespace {

// The graph's image, when there is a target to draw it into and the blend
// image (if any) covers it: the blitters read the blend image at the
// source's coordinates.
const MEMIMG* GraphSource(const SoftGraph* graph)
{
    // A null result makes every graph path draw nothing and still return 0.
    if (!SoftDrawTarget || !graph || !graph->image || !MemImgIsValid(graph->image)) return nullptr;
    const MEMIMG* blend = SoftBlendImage;
    if (blend && (!MemImgIsValid(blend) || blend->width < graph->image->width || blend->height < graph->image->height))
        return nullptr;
    return graph->image;
}

void Lines(const SoftLineRecord* lines, int32_t count)
{
    // Without a draw target the lines are dropped.
    if (SoftDrawTarget) SoftShapeLineList(SoftDrawTarget, lines, count);
}

// Grows and clears the span table for every row up to the draw area's
// bottom, then draws each row's spans; -1 when the table cannot grow (the
// old table stays).
template <class Compute>
int ThickOutline(uint32_t color, Compute&& compute)
{
    // With no rows above the draw area's bottom there is nothing to draw, and the table is left
    // untouched.
    if (!SoftDrawTarget || DrawArea.bottom <= 0) return 0;
    // Rows are indexed by y from 0, so the table also covers rows above the draw area's top; for a
    // bottom of 480 it holds 480 SoftSpanRow records.
    const size_t needed = static_cast<size_t>(DrawArea.bottom) * sizeof(SoftSpanRow);
    // The null-block test also catches a block that is missing while a size is still recorded. On
    // failure the record keeps its old block and size.
    if (SoftSpanBuffer.size < needed || !SoftSpanBuffer.block) {
        void* grown = KY_REALLOC(SoftSpanBuffer.block, needed);
        if (!grown) return -1;
        SoftSpanBuffer = {grown, needed};
    }
    // Clearing gives every row flags 0, so rows that the compute step never touches are skipped
    // below.
    MemFill(SoftSpanBuffer.block, 0, needed);
    auto* rows = static_cast<SoftSpanRow*>(SoftSpanBuffer.block);
    compute(rows);
    // Rows above 0 are skipped even when the draw area's top is negative.
    for (int32_t y = std::max(DrawArea.top, 0); y < DrawArea.bottom; ++y) {
        const SoftSpanRow& r = rows[y];
        if (!r.flags) continue;
        // A row with an inner edge and a gap between innerLeft and innerRight is drawn as two
        // pieces, outerLeft to innerLeft and innerRight to outerRight, which leaves the hole. Any
        // other row is drawn as one piece across the outer edges.
        if ((r.flags & (kSpanInnerLeft | kSpanInnerRight)) && r.innerLeft < r.innerRight) {
            SoftShapeLine(SoftDrawTarget, r.outerLeft, y, r.innerLeft + 1, y, color);
            SoftShapeLine(SoftDrawTarget, r.innerRight, y, r.outerRight + 1, y, color);
        } else {
            SoftShapeLine(SoftDrawTarget, r.outerLeft, y, r.outerRight + 1, y, color);
        }
    }
    return 0;
}

}  // namespace

int SoftPathCircle(int32_t cx, int32_t cy, int32_t radius, uint32_t color, int32_t fill)
{
    if (SoftDrawTarget) SoftShapeCircle(SoftDrawTarget, cx, cy, radius, color, fill);
    return 0;
}

int SoftPathCircleThick(int32_t cx, int32_t cy, int32_t radius, uint32_t color, int32_t thickness)
{
    // The span computation runs inside ThickOutline, after the table has been sized and cleared.
    return ThickOutline(color, [&](SoftSpanRow* rows) { ComputeThickCircleSpans(cx, cy, radius, thickness, rows); });
}

int SoftPathEllipse(int32_t cx, int32_t cy, int32_t rx, int32_t ry, uint32_t color, int32_t fill)
{
    if (SoftDrawTarget) SoftShapeEllipse(SoftDrawTarget, cx, cy, rx, ry, color, fill);
    return 0;
}

int SoftPathEllipseThick(int32_t cx, int32_t cy, int32_t rx, int32_t ry, uint32_t color, int32_t thickness)
{
    return ThickOutline(color, [&](SoftSpanRow* rows) { ComputeThickEllipseSpans(cx, cy, rx, ry, thickness, rows); });
}

int SoftPathBoxFill(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t color)
{
    const RECT rect{x1, y1, x2, y2};
    if (SoftDrawTarget) SoftShapeBoxFill(SoftDrawTarget, &rect, color);
    return 0;
}

int SoftPathLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t color)
{
    if (SoftDrawTarget) SoftShapeLine(SoftDrawTarget, x1, y1, x2, y2, color);
    return 0;
}

int SoftPathBoxOutline(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t color)
{
    // The right and bottom edges lie one inside the rectangle; at INT32_MIN
    // they stay there, as far outside any image as one further would be.
    const int32_t r = x2 == INT32_MIN ? x2 : x2 - 1, b = y2 == INT32_MIN ? y2 : y2 - 1;
    // The edges run clockwise from the top-left corner, each ending where the next starts. For (0,
    // 0, 10, 5) the right edge lies at x 9 and the bottom edge at y 4.
    const SoftLineRecord lines[4] = {
        {x1, y1, r, y1, color}, {r, y1, r, b, color}, {r, b, x1, b, color}, {x1, b, x1, y1, color}};
    Lines(lines, 4);
    return 0;
}

int SoftPathTriangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3, uint32_t color,
                     int32_t fill)
{
    if (!SoftDrawTarget) return 0;
    // Only a fill value of 1 fills; any other value draws the outline. A flat triangle passes a
    // null source, no transparent test, zero texels and the colour.
    if (fill == 1) {
        const SoftVertex v[3] = {{x1, y1, 0, 0}, {x2, y2, 0, 0}, {x3, y3, 0, 0}};
        SoftPathBlitters.triangle(SoftDrawTarget, nullptr, v, 0, SoftBlendImage, color);
        return 0;
    }
    const SoftLineRecord lines[3] = {{x1, y1, x2, y2, color}, {x2, y2, x3, y3, color}, {x3, y3, x1, y1, color}};
    Lines(lines, 3);
    return 0;
}

int SoftPathQuad(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3, int32_t x4, int32_t y4,
                 uint32_t color, int32_t fill)
{
    if (!SoftDrawTarget) return 0;
    if (fill == 1) {
        // Two triangles sharing the diagonal from point 2 to point 4.
        const SoftVertex first[3] = {{x1, y1, 0, 0}, {x2, y2, 0, 0}, {x4, y4, 0, 0}};
        const SoftVertex second[3] = {{x3, y3, 0, 0}, {x4, y4, 0, 0}, {x2, y2, 0, 0}};
        SoftPathBlitters.triangle(SoftDrawTarget, nullptr, first, 0, SoftBlendImage, color);
        SoftPathBlitters.triangle(SoftDrawTarget, nullptr, second, 0, SoftBlendImage, color);
        return 0;
    }
    const SoftLineRecord lines[4] = {
        {x1, y1, x2, y2, color}, {x2, y2, x3, y3, color}, {x3, y3, x4, y4, color}, {x4, y4, x1, y1, color}};
    Lines(lines, 4);
    return 0;
}

int SoftPathGraph(int32_t x, int32_t y, const SoftGraph* graph, int32_t transparent)
{
    // The graph's top-left pixel lands at (x, y).
    if (const MEMIMG* source = GraphSource(graph))
        SoftPathBlitters.plain(SoftDrawTarget, source, x, y, transparent, SoftBlendImage);
    return 0;
}

int SoftPathGraphStretched(int32_t x1, int32_t y1, int32_t x2, int32_t y2, const SoftGraph* graph, int32_t transparent)
{
    const RECT rect{x1, y1, x2, y2};
    if (const MEMIMG* source = GraphSource(graph))
        SoftPathBlitters.scaled(SoftDrawTarget, source, &rect, transparent, SoftBlendImage);
    return 0;
}

int SoftPathGraphFourPoints(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3, int32_t x4,
                            int32_t y4, const SoftGraph* graph, int32_t transparent)
{
    const MEMIMG* source = GraphSource(graph);
    if (!source) return 0;
    // Texels come from the graph record's size. Corners are ordered top-left, top-right,
    // bottom-left, bottom-right, so v[0..2] and v[1..3] form two triangles that share the edge
    // from point 2 to point 3. For a 64 by 32 graph their texels are (0,0), (64,0), (0,32) and
    // (64,0), (0,32), (64,32).
    const int32_t w = graph->width, h = graph->height;
    const SoftVertex v[4] = {{x1, y1, 0, 0}, {x2, y2, w, 0}, {x3, y3, 0, h}, {x4, y4, w, h}};
    SoftPathBlitters.triangle(SoftDrawTarget, source, &v[0], transparent, SoftBlendImage, 0);
    SoftPathBlitters.triangle(SoftDrawTarget, source, &v[1], transparent, SoftBlendImage, 0);
    return 0;
}

int SoftPathGraphFourPointsF(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                             const SoftGraph* graph, int32_t transparent)
{
    // Each corner is converted with FloatToIntTrunc and drawn through the integer form, so both
    // forms share one path.
    return SoftPathGraphFourPoints(FloatToIntTrunc(x1), FloatToIntTrunc(y1), FloatToIntTrunc(x2), FloatToIntTrunc(y2),
                                   FloatToIntTrunc(x3), FloatToIntTrunc(y3), FloatToIntTrunc(x4), FloatToIntTrunc(y4),
                                   graph, transparent);
}

int SoftPathGraphRotated(float x, float y, double scale, double angle, const SoftGraph* graph, int32_t transparent,
                         int32_t mirror)
{
    // The centre goes through FloatToIntTrunc, and the double angle and scale are narrowed to the
    // float the blitter takes.
    if (const MEMIMG* source = GraphSource(graph))
        SoftPathBlitters.rotated(SoftDrawTarget, source, FloatToIntTrunc(x), FloatToIntTrunc(y),
                                 static_cast<float>(angle), static_cast<float>(scale), transparent, mirror,
                                 SoftBlendImage);
    return 0;
}

}  // namespace KyLib
