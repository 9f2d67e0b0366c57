#pragma once
// The one pixel converter of the engine: copies a rectangle between two pixel
// blocks of any layouts, with an optional separate alpha image, a colour key
// and palette remapping.
#include <cstdint>

#include "image/KyBaseImage.h"
#include "win/types.h"

namespace KyLib {

// Returns -1 when the rectangle is empty, for a four-bit destination that
// cannot be served, or for a pair of layouts it cannot convert; the highest
// index copied for a plain 8-bit to 8-bit index copy (zero-colour and
// alpha-from-red flags 0, palettes equal or not remapped); 0 otherwise. The
// caller clips the rectangle to both blocks.
int ConvertPixelsBetweenFormats(void* dstPixels, int dstPitch, const ColorFormatDesc* dstFormat, const void* srcPixels,
                                int srcPitch, const ColorFormatDesc* srcFormat, const void* alphaPixels, int alphaPitch,
                                const ColorFormatDesc* alphaFormat, int dstX, int dstY, const RECT* srcRect, int mirror,
                                int colorKeyFlag, uint32_t colorKey, int ditherSelector, int zeroColorFlag,
                                int alphaFromRedFlag, int skipKeyFlag, int paletteRemapFlag);

}  // namespace KyLib
