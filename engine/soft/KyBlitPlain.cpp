// The plain copy: the source at its own size, pixel by pixel, row by row.
#include <algorithm>
#include <cstring>

#include "soft/KyBlit.h"
#include "soft/KyBlitFrame.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace KyLib {

namespace Blit {
namespace {

// Four 32-bit pixels at a time for the rules whose packed form is worth it;
// every form gives the bytes of its rule.
template <class Rule>
struct Wide {
    static constexpr bool kHas = false;
};
#if defined(__SSE2__)
template <>
struct Wide<CopyRule<Fmt::k32, false, true>> {
    static constexpr bool kHas = true;
    static __m128i Apply(const Ctx&, __m128i, __m128i s) { return s; }
};
template <>
struct Wide<AlphaRule<Fmt::k32, false, true>> {
    static constexpr bool kHas = true;
    // d + floor((s - d) * p / 256) on 16-bit lanes of blue and red, then of
    // green and byte 3 (whose weight is 0, so it keeps its value), as the
    // high half of (2 * (s - d)) * (128 * p).
    static __m128i Apply(const Ctx& c, __m128i d, __m128i s)
    {
        const __m128i low = _mm_set1_epi16(0x00FF);
        const auto weight = static_cast<int16_t>(c.p * 128);
        const __m128i evenWeight = _mm_set1_epi16(weight);
        const __m128i oddWeight = _mm_set1_epi32(static_cast<uint16_t>(weight));
        const __m128i de = _mm_and_si128(d, low), se = _mm_and_si128(s, low);
        const __m128i dodd = _mm_srli_epi16(d, 8), sodd = _mm_srli_epi16(s, 8);
        const __m128i ve = _mm_sub_epi16(se, de), vo = _mm_sub_epi16(sodd, dodd);
        const __m128i re = _mm_add_epi16(de, _mm_mulhi_epi16(_mm_add_epi16(ve, ve), evenWeight));
        const __m128i ro = _mm_add_epi16(dodd, _mm_mulhi_epi16(_mm_add_epi16(vo, vo), oddWeight));
        return _mm_or_si128(re, _mm_slli_epi16(ro, 8));
    }
};
template <>
struct Wide<WholeRule<HalveOp32>> {
    static constexpr bool kHas = true;
    static __m128i Apply(const Ctx&, __m128i d, __m128i s)
    {
        const __m128i mask = _mm_set1_epi32(0x007F7F7F);
        return _mm_add_epi32(_mm_and_si128(_mm_srli_epi32(s, 1), mask), _mm_and_si128(_mm_srli_epi32(d, 1), mask));
    }
};
template <>
struct Wide<WholeRule<SatAddOp>> {
    static constexpr bool kHas = true;
    static __m128i Apply(const Ctx&, __m128i d, __m128i s) { return _mm_adds_epu8(d, s); }
};
template <>
struct Wide<WholeRule<SatSubOp>> {
    static constexpr bool kHas = true;
    static __m128i Apply(const Ctx&, __m128i d, __m128i s) { return _mm_subs_epu8(d, s); }
};

// The leading multiple of four pixels of a 32-bit direct row; returns how
// many were drawn. Transparent pixels get their own value back.
template <class Rule, Cls C>
int32_t WideRow(const Ctx& c, uint8_t* d, const uint8_t* s, int32_t w)
{
    const __m128i key = _mm_set1_epi32(static_cast<int32_t>(c.key));
    int32_t x = 0;
    for (; x + 4 <= w; x += 4) {
        const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * x));
        const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 4 * x));
        __m128i r = Wide<Rule>::Apply(c, dv, sv);
        if constexpr (C == Cls::kKey) {
            const __m128i skip = _mm_cmpeq_epi32(sv, key);
            r = _mm_or_si128(_mm_and_si128(skip, dv), _mm_andnot_si128(skip, r));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * x), r);
    }
    return x;
}
#endif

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
                if constexpr (Rule::kWholeCopy) {
                    const auto row = static_cast<ptrdiff_t>(j.w) * D::kBytes;
                    if (j.dstPitch == row && j.srcPitch == row) {  // one block
                        std::memmove(dp, sp, static_cast<size_t>(row) * j.h);
                        return;
                    }
                    std::memmove(dp, sp, static_cast<size_t>(row));
                    continue;
                }
            }
#if defined(__SSE2__)
            if constexpr (Wide<Rule>::kHas && F == Fmt::k32 && K == Kind::kDirect && !Blend &&
                          (C == Cls::kAll || C == Cls::kKey))
                x = WideRow<Rule, C>(c, dp, sp, j.w);
#endif
            for (; x < j.w; ++x) {
                uint32_t s = 0, a = 0;
                const PixelClass k = Classify<F, K, C>(c, sp + x * S::kBytes, s, a);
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
        const auto skip = [&](const uint8_t* p) { return C == Cls::kKey && S::Key(p) == c.key; };
        for (int32_t y = 0; y < j.h; ++y) {
            uint8_t* dp = j.dst + y * j.dstPitch;
            const uint8_t* sp = j.src + y * j.srcPitch;
            int32_t x = 0;
            for (; x + 2 <= j.w; x += 2, dp += 4, sp += 2 * S::kBytes) {
                const bool first = !skip(sp), second = !skip(sp + S::kBytes);
                if (first && second) {
                    Store32(dp, Pair::Two(Load32(dp), S::Color(sp, c) | S::Color(sp + S::kBytes, c) << 16));
                } else if (first) {
                    Store16(dp, Pair::One(Load16(dp), S::Color(sp, c)));
                } else if (second) {
                    Store16(dp + 2, Pair::One(Load16(dp + 2), S::Color(sp + S::kBytes, c)));
                }
            }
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
    const int64_t left = std::clamp<int64_t>(x, clip.left, clip.right);
    const int64_t right = std::clamp<int64_t>(x + width, clip.left, clip.right);
    const int64_t top = std::clamp<int64_t>(y, clip.top, clip.bottom);
    const int64_t bottom = std::clamp<int64_t>(y + height, clip.top, clip.bottom);
    if (right <= left || bottom <= top) return;

    Blit::Surfaces job = Blit::SurfacesAt(call, destination, left, top, source, blendImage, left - x, top - y);
    job.w = static_cast<int32_t>(right - left);
    job.h = static_cast<int32_t>(bottom - top);
    Blit::Run<Blit::PlainMember>(call, ctx, job);
}

}  // namespace KyLib
