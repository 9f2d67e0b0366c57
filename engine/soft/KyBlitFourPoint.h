#pragma once
// Four-point transfer: a whole source image mapped onto a quadrilateral as
// two affine triangles, and the triangle walker behind it. The walker cuts a
// triangle into clipped row runs with their source positions; what a run
// draws is up to its caller.
#include <cstddef>
#include <cstdint>

#include "soft/KyMemImg.h"
#include "soft/KySpanKernel.h"
#include "win/types.h"

namespace KyLib {

// How the walker turns a 14.18 position into a whole pixel.
enum class FixedRound : uint8_t {
    TowardZero,  // signed division by 2^18: -0.5 pixel gives 0
    Floor,       // arithmetic shift by 18: -0.5 pixel gives -1
};

// A triangle corner in 14.18 fixed point: destination position (x, y) and
// source position (u, v).
struct TriangleVertex {
    int32_t x;
    int32_t y;
    int32_t u;
    int32_t v;
};

// Whole coordinates a triangle corner may take, so that its 14.18 forms fit
// 32 bits.
constexpr int32_t kTriangleCoordMin = -8192, kTriangleCoordMax = 8191;

// The corner for destination pixel (x, y) and source position (u, v), all
// within kTriangleCoordMin..kTriangleCoordMax: at the centre of the pixel and
// at the top-left corner of the texel.
constexpr TriangleVertex TriangleVertexAt(int32_t x, int32_t y, int32_t u, int32_t v)
{
    constexpr int32_t kOne = 1 << 18;
    return {x * kOne + kOne / 2, y * kOne + kOne / 2, u * kOne, v * kOne};
}

// One row run of a triangle: columns x .. x + count - 1 of row y, all inside
// the clip, count > 0; (u, v) is the source position of the first pixel and
// (du, dv) its step to the next pixel on the right.
using TriangleRunFn = void (*)(void* user, int32_t y, int32_t x, int32_t count, uint32_t u, uint32_t v, uint32_t du,
                               uint32_t dv);

// Walks the triangle from its top row down, a run for every row part inside
// `clip`; the bottom vertex's row is not drawn. The source position of each
// run comes afresh from the vertex that sorts first by x, with the gradients
// of the affine map. Returns false, having walked nothing, for a triangle of
// no area or one whose destination or source positions span 8192 pixels or
// more (their differences would leave 14.18).
bool TriangleWalk(const TriangleVertex vertices[3], FixedRound round, const RECT& clip, TriangleRunFn run, void* user);

// Where TexRunDraw sends a run: a span function and its context over a
// destination's pixels.
struct TexRunTarget {
    TexSpanFn span;
    const TexSpanContext* context;
    uint8_t* pixels;  // the destination view's top-left pixel
    ptrdiff_t pitch;
    int32_t bytesPerPixel;
};
// A TriangleRunFn over a TexRunTarget.
void TexRunDraw(void* target, int32_t y, int32_t x, int32_t count, uint32_t u, uint32_t v, uint32_t du, uint32_t dv);

// Draws the source onto the quadrilateral whose corners 0 to 3 (x, y pairs
// of whole destination pixels) receive the source's corners (0, 0),
// (width, 0), (0, height) and (width, height): first the triangle of corners
// 0, 1, 2, then that of corners 1, 2, 3, so pixels on their shared edge are
// blended twice. Works under SoftRenderState and writes only inside its clip
// rectangle and the destination. Returns -1, drawing nothing, when the images
// cannot be drawn together (TexBlitImagesUsable), a corner lies outside
// -8192..8191 or the source is 8192 pixels wide or high or more; otherwise 0.
int32_t SoftBlitQuad(MEMIMG* destination, const MEMIMG* source, const int32_t points[8], int32_t transparentFlag,
                     const MEMIMG* blend);

}  // namespace KyLib
