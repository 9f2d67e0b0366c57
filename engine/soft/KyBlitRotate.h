#pragma once
// Rotated and scaled drawing of a software image about a destination point.
#include <cstdint>

#include "soft/KyMemImg.h"

namespace KyLib {

// Draws the source turned by `angle` radians (clockwise on the screen for a
// positive angle) and scaled by `scale` so that its texel (width / 2,
// height / 2) lands on (centerX, centerY); every pixel of the turned
// rectangle's box takes the nearest texel under SoftRenderState's blend
// mode, parameter, bright colour and clip, the transparent flag and the blend
// image. With the mirror flag the source is mirrored left to right first,
// through the four-point transfer. Writes only inside the clip rectangle and
// the destination. Returns -1, drawing nothing, when the images cannot be
// drawn together (TexBlitImagesUsable), the scale is 0, the angle or the
// scale is not finite, or the source is wider or higher than 16383 pixels;
// otherwise 0, or the four-point transfer's result on the mirror path.
int32_t SoftBlitRotated(MEMIMG* destination, const MEMIMG* source, int32_t centerX, int32_t centerY, float angle,
                        float scale, int32_t transparentFlag, int32_t mirrorFlag, const MEMIMG* blend);

}  // namespace KyLib
