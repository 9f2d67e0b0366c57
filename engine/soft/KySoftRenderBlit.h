#pragma once
// The image blitters that the software paths call: plain and stretched copy,
// rotation, and triangles. Each draws under SoftRenderState with an optional
// transparent test and blend image.
#include <cstdint>

#include "soft/KyMemImg.h"
#include "win/types.h"

namespace KyLib {

// One triangle corner: destination pixel and source texel (the texel does
// not matter for a flat triangle).
struct SoftVertex {
    int32_t x, y, u, v;
};

// The whole source with its top-left pixel at (x, y). Nothing is drawn when
// the two images' formats differ or the destination has a palette or alpha;
// a blend image smaller than the source limits the drawn part to the area it
// covers.
void SoftBlitPlain(MEMIMG* destination, const MEMIMG* source, int32_t x, int32_t y, int32_t transparent,
                   const MEMIMG* blendImage);
// The source stretched into the rectangle (nearest pixels); reversed corners
// mirror it. A rectangle of the source's size, not mirrored, is drawn by
// SoftBlitPlain; otherwise a blend image smaller than the source draws
// nothing.
void SoftBlitScaled(MEMIMG* destination, const MEMIMG* source, const RECT* rect, int32_t transparent,
                    const MEMIMG* blendImage);
// The source rotated by `angle` (radians) and scaled about the centre.
void SoftBlitRotated(MEMIMG* destination, const MEMIMG* source, int32_t cx, int32_t cy, float angle, float scale,
                     int32_t transparent, int32_t mirror, const MEMIMG* blendImage);
// A triangle textured from the source at the vertices' texels, or flat in
// `color` (a raw pixel of the destination format) for a null source.
void SoftBlitTriangle(MEMIMG* destination, const MEMIMG* source, const SoftVertex* vertices, int32_t transparent,
                      const MEMIMG* blendImage, uint32_t color);

}  // namespace KyLib
