#pragma once
// The two image blitters of the software renderer: a source MEMIMG copied at
// its own size to a position of a destination MEMIMG, or stretched (and,
// with reversed corners, mirrored) into a rectangle. Both draw under
// SoftRenderState (clip rectangle, blend mode and parameter, bright colour),
// with an optional transparent test and an optional one-byte blend image
// whose pixels weight the source pixels at the same source position.
//
// Nothing is drawn, silently, when the two images have different formats,
// the destination has a palette or alpha, the clipped area is empty, or the
// blend mode and parameter draw nothing. Main thread only.
#include <cstdint>

#include "soft/KyMemImg.h"
#include "win/types.h"

namespace KyLib {

// The whole source with its top-left pixel at (x, y). A non-zero
// `transparent` skips source pixels equal to the store's transparent colour
// (alpha sources: pixels of alpha 0). A blend image smaller than the source
// limits the drawn part to the area it covers.
void SoftBlitPlain(MEMIMG* destination, const MEMIMG* source, int32_t x, int32_t y, int32_t transparent,
                   const MEMIMG* blendImage);
// The source stretched into `rect` (right and bottom exclusive) with nearest
// pixels; x1 > x2 mirrors left to right, y1 > y2 top to bottom. A rectangle
// of the source's own size, not mirrored, is drawn by SoftBlitPlain. A blend
// image smaller than the source draws nothing.
void SoftBlitScaled(MEMIMG* destination, const MEMIMG* source, const RECT* rect, int32_t transparent,
                    const MEMIMG* blendImage);

}  // namespace KyLib
