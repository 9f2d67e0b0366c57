#pragma once
// The textured span kernels shared by the rotated, four-point and triangle
// blitters. A walker cuts its shape into horizontal runs and hands each run
// to one span function: the function steps a 14.18 source position along the
// run, samples the nearest texel, and combines it with the destination pixel.
// One function exists for every combination of destination format, source
// kind, blend mode, blend image, bright colour and transparent flag (336 in
// all); it is chosen once per call, so a span tests nothing of the drawing
// state per pixel.
#include <cstddef>
#include <cstdint>

#include "soft/KyMemImg.h"
#include "win/types.h"

namespace KyLib {

// What a span reads, fixed for one call.
struct TexSpanContext {
    const uint8_t* source;  // the view's top-left texel
    ptrdiff_t sourcePitch;
    uint32_t limitU;       // view width and height in 14.18: a position is inside
    uint32_t limitV;       // when, read unsigned, it lies below them
    const uint8_t* blend;  // blend image's top-left pixel (one byte each), read at the texel's column and row
    ptrdiff_t blendPitch;
    const uint8_t* palette;         // entries in the destination's layout
    uint32_t key;                   // transparent palette index or texel value
    uint32_t param;                 // blend parameter, 0..255
    const int32_t* paramRow;        // MulDiv255Table[param]
    const int32_t* signedParamRow;  // centre of SignedMulDiv255Table[param]
    const int32_t* brightRow[3];    // MulDiv255Table rows of the bright colour's blue, green and red
    const uint8_t* weights;         // BlendImageWeightTable
};

// Draws `count` destination pixels from `destination` rightwards; the source
// position starts at (u, v) and moves by (du, dv) per pixel, wrapping in 32
// bits. Positions outside the source leave their pixel unchanged.
using TexSpanFn = void (*)(const TexSpanContext& context, uint8_t* destination, uint32_t u, uint32_t v, uint32_t du,
                           uint32_t dv, int32_t count);

// The span for a drawing state, or null when that state draws nothing: a
// format index other than 0 and 1, blend modes 5 to 9 and outside 0..11, a
// parameter of 0 in modes 1 and 2 and in mode 3 with a direct source. Mode 1
// at parameter 255 draws as mode 0.
TexSpanFn TexSpanSelect(int32_t formatIndex, int32_t paletteFlag, int32_t alphaFlag, int32_t mode, int32_t param,
                        bool blendImage, uint32_t bright, int32_t transparentFlag);

// Fills the context from the source view, the blend image (or null) and
// SoftRenderState; the blend parameter is taken within 0..255.
void TexSpanContextInit(TexSpanContext* context, const MEMIMG* source, const MEMIMG* blend);

// The span that SoftRenderState and the source's store select, with its
// context filled; null, with the context untouched, when nothing is drawn.
TexSpanFn TexSpanPrepare(TexSpanContext* context, const MEMIMG* source, const MEMIMG* blend, int32_t transparentFlag);

// The tests every textured blitter makes before it draws: both views valid;
// the same format index in source and destination; a destination without
// palette or alpha; a source whose texels have the size its flags give, with
// its palette when it has the flag; a blend image, when given, at least as
// wide and as high as the source (it is read one byte per source texel).
bool TexBlitImagesUsable(const MEMIMG* destination, const MEMIMG* source, const MEMIMG* blend);

// SoftRenderState's clip rectangle within the destination view.
RECT TexBlitClip(const MEMIMG* destination);

}  // namespace KyLib
