// The plain copy: the source at its own size, pixel by pixel, row by row.
#include <algorithm>
#include <cstring>

#include "soft/KyBlitFrame.h"
#include "soft/KyBlitWide.h"
#include "soft/KySoftRenderBlit.h"

namespace KyLib {

namespace Blit {
namespace {

// Rows of whole pixels moved as bytes; contiguous rows as one block.
void CopyRows(const Surfaces& j, ptrdiff_t row)
{
    // When both pitches equal the row's byte count, the rows lie end to end, so one move covers
    // them all: 100 32-bit pixels give a row of 400 bytes, and 10 rows move 4000 bytes at once.
    if (j.dstPitch == row && j.srcPitch == row) {
        std::memmove(j.dst, j.src, static_cast<size_t>(row) * j.h);
        return;
    }
    for (int32_t y = 0; y < j.h; ++y)
        std::memmove(j.dst + y * j.dstPitch, j.src + y * j.srcPitch, static_cast<size_t>(row));
}

// Traversal given to Blit::Run; its Loop also walks the blend image at the same x and y as the
// source.
struct PlainMember {
    static constexpr bool kPlain = true;
    using Job = Surfaces;  // at the clipped top-left pixel

    template <Fmt F, Kind K, Cls C, bool Blend, class Rule>
    static void Loop(const Job& j, const Ctx& ctx)
    {
        using S = Source<F, K>;
        using D = Dest<F>;
        const Ctx c = ctx;
        for (int32_t y = 0; y < j.h; ++y) {
            uint8_t* dp = j.dst + y * j.dstPitch;
            const uint8_t* sp = j.src + y * j.srcPitch;
            int32_t x = 0;
            if constexpr (C == Cls::kAll && !Blend && S::kBytes == D::kBytes && requires { Rule::kWholeCopy; }) {
                // This returns from the whole Loop, not just the row: CopyRows draws every row
                // during the y = 0 pass.
                if constexpr (Rule::kWholeCopy) return CopyRows(j, static_cast<ptrdiff_t>(j.w) * D::kBytes);
            }
            // WideRow handles a leading part of the row and returns how many pixels it did; the
            // per-pixel loop below finishes from that x.
            if constexpr (Wide<Rule>::kHas && K == Kind::kDirect && !Blend && (C == Cls::kAll || C == Cls::kKey))
                x = WideRow<F, Rule, C>(c, dp, sp, j.w);
            for (; x < j.w; ++x) {
                uint32_t s = 0, a = 0;
                const PixelClass k = Classify<F, K, C>(c, sp + x * S::kBytes, s, a);
                // The blend image byte picks a weight from BlendImageWeightTable; without a blend
                // image the rule ignores w, so 0 stands.
                const uint32_t w = Blend ? BlendImageWeightTable[j.blend[y * j.blendPitch + x]] : 0;
                ApplyRun<F, Rule>(c, k, dp + x * D::kBytes, 1, s, w, a);
            }
        }
    }

    // 16-bit pixels two at a time from the row's first pixel; a pixel whose
    // partner is transparent, and the last pixel of an odd row, alone.
    template <Kind K, Cls C, class Pair>
    static void PairLoop(const Job& j, const Ctx& ctx)
    {
        using S = Source<Fmt::k16, K>;
        const Ctx c = ctx;
        // Only the kKey class skips pixels; for kAll this is always false.
        const auto skip = [&](const uint8_t* p) { return C == Cls::kKey && S::Key(p) == c.key; };
        for (int32_t y = 0; y < j.h; ++y) {
            uint8_t* dp = j.dst + y * j.dstPitch;
            const uint8_t* sp = j.src + y * j.srcPitch;
            int32_t x = 0;
            for (; x + 2 <= j.w; x += 2, dp += 4, sp += 2 * S::kBytes) {
                const bool first = !skip(sp), second = !skip(sp + S::kBytes);
                if (first && second) {
                    // The first pixel's colour goes in the low 16 bits and the second's in the
                    // high 16, so both destination pixels update in one word.
                    Store32(dp, Pair::Two(Load32(dp), S::Color(sp, c) | S::Color(sp + S::kBytes, c) << 16));
                } else if (first) {
                    Store16(dp, Pair::One(Load16(dp), S::Color(sp, c)));
                } else if (second) {
                    Store16(dp + 2, Pair::One(Load16(dp + 2), S::Color(sp + S::kBytes, c)));
                }
            }
            // After the pair loop, dp and sp already point at the last pixel of an odd row.
            if (x < j.w && !skip(sp)) Store16(dp, Pair::One(Load16(dp), S::Color(sp, c)));
        }
    }
};

}  // namespace
}  // namespace Blit

void SoftBlitPlain(MEMIMG* destination, const MEMIMG* source, int32_t x, int32_t y, int32_t transparent,
                   const MEMIMG* blendImage)
{
    Blit::Call call;
    Blit::Ctx ctx;
    if (!Blit::CallPrepare(destination, source, transparent, blendImage, &call, &ctx)) return;

    // A blend image limits the source to the part it covers.
    int64_t width = source->width, height = source->height;
    if (blendImage) {
        width = std::min<int64_t>(width, blendImage->width);
        height = std::min<int64_t>(height, blendImage->height);
    }
    const RECT clip = Blit::DestinationClip(destination);
    // Each edge is clamped to the clip. With x = -5, width 20 and clip.left 0, left is 0 and right
    // is 15, so 15 columns are drawn from source column 5.
    const int64_t left = std::clamp<int64_t>(x, clip.left, clip.right);
    const int64_t right = std::clamp<int64_t>(x + width, clip.left, clip.right);
    const int64_t top = std::clamp<int64_t>(y, clip.top, clip.bottom);
    const int64_t bottom = std::clamp<int64_t>(y + height, clip.top, clip.bottom);
    // This also covers a source lying entirely outside the clip.
    if (right <= left || bottom <= top) return;

    // The source and blend image start at the offsets clipped off the top-left, left - x and top -
    // y.
    Blit::Surfaces job = Blit::SurfacesAt(call, destination, left, top, source, blendImage, left - x, top - y);
    job.w = static_cast<int32_t>(right - left);
    job.h = static_cast<int32_t>(bottom - top);
    Blit::Run<Blit::PlainMember>(call, ctx, job);
}

}  // namespace KyLib
