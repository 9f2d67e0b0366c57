// The stretched copy: nearest source pixels stepped in 16.16 fixed point,
// mirrored when the rectangle's corners come in reverse order.
#include <algorithm>

#include "soft/KyBlitFrame.h"
#include "soft/KySoftRenderBlit.h"

namespace KyLib {

namespace Blit {
namespace {

// Surfaces at the clipped top-left destination pixel and the source's and
// blend image's top-left pixels. Steps, errors and source positions are
// 64-bit integers: any rectangle steps exactly, and source positions are
// indexes, turned into addresses only for the pixels read.
struct ScaledJob : Surfaces {
    int32_t col0, row0;    // source column and row of the clipped top-left pixel
    int32_t dirX, dirY;    // +1, or -1 when mirrored
    int64_t stepX, stepY;  // destination pixels per source pixel, 16.16
    int64_t ex0, ey0;      // the errors at the clipped start
};

struct ScaledMember {
    static constexpr bool kPlain = false;
    using Job = ScaledJob;

    // Each source pixel is classified once and drawn over the run of
    // destination pixels that show it.
    template <Fmt F, Kind K, Cls C, bool Blend, class Rule>
    static void Loop(const Job& j, const Ctx& ctx)
    {
        using S = Source<F, K>;
        using D = Dest<F>;
        const Ctx c = ctx;
        int64_t ey = j.ey0;
        int32_t row = j.row0;
        for (int32_t y = 0; y < j.h; ++y) {
            uint8_t* dp = j.dst + y * j.dstPitch;
            const uint8_t* srcRow = j.src + row * j.srcPitch;
            int64_t ex = j.ex0;
            int32_t col = j.col0;
            for (int32_t left = j.w; left > 0;) {
                const auto run = static_cast<int32_t>(std::min<int64_t>(left, (ex + 0xFFFF) >> 16));
                uint32_t s = 0, a = 0;
                const PixelClass k = Classify<F, K, C>(c, srcRow + col * S::kBytes, s, a);
                const uint32_t w = Blend ? BlendImageWeightTable[j.blend[row * j.blendPitch + col]] : 0;
                ApplyRun<F, Rule>(c, k, dp, run, s, w, a);
                dp += run * D::kBytes;
                left -= run;
                ex -= int64_t{run} << 16;
                while (ex <= 0) {
                    col += j.dirX;
                    ex += j.stepX;
                }
            }
            ey -= 0x10000;
            while (ey <= 0) {
                row += j.dirY;
                ey += j.stepY;
            }
        }
    }
};

}  // namespace
}  // namespace Blit

void SoftBlitScaled(MEMIMG* destination, const MEMIMG* source, const RECT* rect, int32_t transparent,
                    const MEMIMG* blendImage)
{
    Blit::Call call;
    Blit::Ctx ctx;
    if (!rect || !Blit::CallPrepare(destination, source, transparent, blendImage, &call, &ctx)) return;

    const int32_t dirX = rect->left > rect->right ? -1 : 1, dirY = rect->top > rect->bottom ? -1 : 1;
    const int64_t left = std::min(rect->left, rect->right), right = std::max(rect->left, rect->right);
    const int64_t top = std::min(rect->top, rect->bottom), bottom = std::max(rect->top, rect->bottom);
    const int64_t wd = right - left, hd = bottom - top;
    const int64_t ws = source->width, hs = source->height;
    if (wd == 0 || hd == 0) return;
    if (wd == ws && hd == hs && dirX == 1 && dirY == 1) {
        SoftBlitPlain(destination, source, static_cast<int32_t>(left), static_cast<int32_t>(top), transparent,
                      blendImage);
        return;
    }
    // The stretched loops read the blend image anywhere in the source's area.
    if (blendImage && (blendImage->width < ws || blendImage->height < hs)) return;
    const int64_t stepX = (wd << 16) / ws, stepY = (hd << 16) / hs;
    if (stepX == 0 || stepY == 0) return;

    const RECT clip = Blit::DestinationClip(destination);
    const int64_t clipLeft = std::clamp<int64_t>(left, clip.left, clip.right);
    const int64_t clipRight = std::clamp<int64_t>(right, clip.left, clip.right);
    const int64_t clipTop = std::clamp<int64_t>(top, clip.top, clip.bottom);
    const int64_t clipBottom = std::clamp<int64_t>(bottom, clip.top, clip.bottom);
    if (clipRight <= clipLeft || clipBottom <= clipTop) return;

    // The clipped start continues the unclipped sequence: destination pixel
    // j of the rectangle shows source pixel floor(j * 65536 / step).
    const int64_t cx = clipLeft - left, cy = clipTop - top;
    const int64_t qx = (cx << 16) / stepX, qy = (cy << 16) / stepY;
    if (qx >= ws || qy >= hs) return;  // only a source wider or taller than 65536 pixels gets here

    Blit::ScaledJob job;
    static_cast<Blit::Surfaces&>(job) =
        Blit::SurfacesAt(call, destination, clipLeft, clipTop, source, blendImage, 0, 0);
    job.w = static_cast<int32_t>(clipRight - clipLeft);
    job.h = static_cast<int32_t>(clipBottom - clipTop);
    job.col0 = static_cast<int32_t>(dirX > 0 ? qx : ws - 1 - qx);
    job.row0 = static_cast<int32_t>(dirY > 0 ? qy : hs - 1 - qy);
    job.dirX = dirX;
    job.dirY = dirY;
    job.stepX = stepX;
    job.stepY = stepY;
    job.ex0 = stepX - (cx << 16) % stepX;
    job.ey0 = stepY - (cy << 16) % stepY;
    Blit::Run<Blit::ScaledMember>(call, ctx, job);
}

}  // namespace KyLib
