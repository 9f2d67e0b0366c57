/*
 * Turns two MEMIMGs and SoftRenderState into a blit set-up, then locates its pixels and clip.
 * CallPrepare checks the images and fills Call (pixel format, source kind, mode, flags) and Ctx
 * (tables for the blend parameter and bright colour, palette); SurfacesAt then gives the pixel
 * pointers at given positions, and DestinationClip the clip limited to the destination.
 */
#include "soft/KyBlitFrame.h"

#include <algorithm>

#include "base/KyProcessor.h"

namespace KyLib::Blit {

// False, with call and ctx untouched, unless both images are valid, share the 16- or 32-bit
// format, and the destination has neither palette nor alpha.
bool CallPrepare(const MEMIMG* destination, const MEMIMG* source, int32_t transparent, const MEMIMG* blendImage,
                 Call* call, Ctx* ctx)
{
    if (!destination || !source || !MemImgIsValid(destination) || !MemImgIsValid(source)) return false;
    if (blendImage && !MemImgIsValid(blendImage)) return false;
    const MemImgStore* to = destination->store;
    const MemImgStore* from = source->store;
    if (from->formatIndex != to->formatIndex || to->paletteFlag == 1 || to->alphaFlag == 1) return false;
    if (from->formatIndex != kMemImgFormat16 && from->formatIndex != kMemImgFormat32) return false;

    const SoftRenderStateRecord& state = SoftRenderState;
    call->fmt = from->formatIndex == kMemImgFormat32 ? Fmt::k32 : Fmt::k16;
    call->kind = from->paletteFlag == 1 ? Kind::kPalette : from->alphaFlag == 1 ? Kind::kAlpha : Kind::kDirect;
    call->mode = static_cast<uint32_t>(state.blendMode);
    // Clamped so table lookups stay in range: a parameter of 300 gives 255, -5 gives 0.
    call->p = static_cast<uint32_t>(std::clamp(state.blendParam, 0, 255));
    call->blend = blendImage != nullptr;
    call->white = SoftBrightIsWhite(state.brightColor);
    call->transparent = transparent != 0;
    call->mmx = MmxUsableQuery() == 1;
    call->transparentColor = from->transparentColor;

    ctx->p = call->p;
    ctx->mulP = MulDiv255Table[call->p];
    ctx->signedMulP = SignedMulDiv255Row(static_cast<int32_t>(call->p));
    // p >> 2 maps 0..255 onto rows 0..63: p 255 gives row 63.
    ctx->lerp = Lerp63Table[call->p >> 2];
    // Channel ch is byte ch of brightColor, lowest byte first.
    for (int ch = 0; ch < 3; ++ch) ctx->bright[ch] = MulDiv255Table[(state.brightColor >> (8 * ch)) & 0xFF];
    ctx->palette = from->paletteFlag == 1 ? from->palette : nullptr;
    ctx->key = 0;
    return true;
}

Surfaces SurfacesAt(const Call& call, MEMIMG* destination, int64_t dx, int64_t dy, const MEMIMG* source,
                    const MEMIMG* blendImage, int64_t sx, int64_t sy)
{
    Surfaces s;
    s.dstPitch = destination->store->pitch;
    s.dst = destination->pixels + dx * DestBytes(call) + dy * s.dstPitch;
    s.srcPitch = source->store->pitch;
    s.src = source->pixels + sx * SourceBytes(call) + sy * s.srcPitch;
    s.blendPitch = blendImage ? blendImage->store->pitch : 0;
    // The blend image has one byte per pixel and is read at the source position.
    s.blend = blendImage ? blendImage->pixels + sx + sy * s.blendPitch : nullptr;
    // The caller sets the sizes.
    s.w = s.h = 0;
    return s;
}

RECT DestinationClip(const MEMIMG* destination)
{
    RECT clip = SoftRenderState.clipRect;
    // Right and bottom are clamped after left and top, so an inverted clip becomes empty: left 50,
    // right 20 gives 50, 50.
    clip.left = std::clamp(clip.left, 0, destination->width);
    clip.right = std::clamp(clip.right, clip.left, destination->width);
    clip.top = std::clamp(clip.top, 0, destination->height);
    clip.bottom = std::clamp(clip.bottom, clip.top, destination->height);
    return clip;
}

}  // namespace KyLib::Blit
