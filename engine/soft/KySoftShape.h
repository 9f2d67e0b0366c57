#pragma once
// Software shapes: filled boxes, lines and line lists, circles and ellipses
// drawn into a MEMIMG under SoftRenderState, every pixel blended by the
// fill-colour rules; and the span tables of thick circle and ellipse rings.
// Colours are raw pixels of the destination format (R5G6B5 in the low 16
// bits for format 0, X8R8G8B8 for format 1).
#include <cstdint>

#include "soft/KyMemImg.h"
#include "win/types.h"

namespace KyLib {

// One half-open line of a line list: (x1, y1) is drawn, (x2, y2) is not.
struct SoftLineRecord {
    int32_t x1, y1, x2, y2;
    uint32_t color;
};

// Circles and ellipses with a radius beyond this draw nothing (and thick
// rings beyond it record nothing): every walk stays within 64-bit integers
// and ends in bounded time.
constexpr int32_t kSoftShapeMaxRadius = 1 << 24;

// Fills the rectangle (whole destination for null; corners in either order)
// within the clip rectangle. Destinations with a palette or alpha, and
// format 2, are left alone.
void SoftShapeBoxFill(MEMIMG* destination, const RECT* rect, uint32_t color);
void SoftShapeLine(MEMIMG* destination, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t color);
// The records in array order; a count of 0 or less draws nothing.
void SoftShapeLineList(MEMIMG* destination, const SoftLineRecord* lines, int32_t count);
// A one-pixel outline, or filled for any fill flag but 0; a negative radius
// draws nothing, radius 0 the centre pixel.
void SoftShapeCircle(MEMIMG* destination, int32_t cx, int32_t cy, int32_t radius, uint32_t color, int32_t fill);
// Negative radii count as positive; a zero radius draws nothing.
void SoftShapeEllipse(MEMIMG* destination, int32_t cx, int32_t cy, int32_t rx, int32_t ry, uint32_t color,
                      int32_t fill);

// One row of a thick ring's span table (indexed by the absolute row).
struct SoftSpanRow {
    int16_t outerLeft;   // x of the row's leftmost pixel
    int16_t outerRight;  // x of its rightmost pixel
    int16_t innerLeft;   // last pixel of the left part where the row crosses the hole
    int16_t innerRight;  // first pixel of the right part
    uint16_t flags;      // kSpan* bits of the fields that are set; 0: not in the ring
};
static_assert(sizeof(SoftSpanRow) == 10);
constexpr uint16_t kSpanOuterLeft = 1, kSpanOuterRight = 2, kSpanInnerLeft = 4, kSpanInnerRight = 8;

// Records, for every row of DrawArea that the ring crosses, the ring between
// the circles of radius r + t / 2 and r - t / 2 (plus 1 for an even t). The
// table holds a cleared row for every row from 0 to DrawArea's bottom - 1.
// The x values are kept within DrawArea's left - 1 and right, which changes
// nothing drawn from them and keeps them within int16.
void ComputeThickCircleSpans(int32_t cx, int32_t cy, int32_t radius, int32_t thickness, SoftSpanRow* table);
// The same for the ring between the ellipses of radii rx + t / 2, ry + t / 2
// and rx - t / 2, ry - t / 2 (the inner ones plus 1 for an even t).
void ComputeThickEllipseSpans(int32_t cx, int32_t cy, int32_t rx, int32_t ry, int32_t thickness, SoftSpanRow* table);

}  // namespace KyLib
