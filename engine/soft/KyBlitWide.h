#pragma once
// Sixteen bytes at a time (four 32-bit or eight 16-bit pixels) for the plain
// copy's busiest rules: the whole and keyed copy, the alpha-blend of the two
// formats, and the add and subtract at p = 255. Each form gives exactly the
// bytes of its rule; Wide<Rule>::kHas tells which rules have one.
#include <cstdint>

#include "soft/KyBlitRules.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace KyLib::Blit {

template <class Rule>
struct Wide {
    static constexpr bool kHas = false;
};

#if defined(__SSE2__)

template <Fmt F>
struct Wide<CopyRule<F, false, true>> {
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

// 16-bit alpha-blend through the 63rds: (k * s + (63 - k) * d) / 63 per
// field, the division as the high half of x * 2081 shifted by one, exact
// for every x up to 63 * 63.
template <>
struct Wide<Lerp63Rule> {
    static constexpr bool kHas = true;
    static __m128i Mix(__m128i d, __m128i s, __m128i k, __m128i rest)
    {
        const __m128i x = _mm_add_epi16(_mm_mullo_epi16(s, k), _mm_mullo_epi16(d, rest));
        return _mm_srli_epi16(_mm_mulhi_epu16(x, _mm_set1_epi16(2081)), 1);
    }
    static __m128i Apply(const Ctx& c, __m128i d, __m128i s)
    {
        const __m128i k = _mm_set1_epi16(static_cast<int16_t>(c.p >> 2));
        const __m128i rest = _mm_set1_epi16(static_cast<int16_t>(63 - (c.p >> 2)));
        const __m128i five = _mm_set1_epi16(0x1F), six = _mm_set1_epi16(0x3F);
        const __m128i blue = Mix(_mm_and_si128(d, five), _mm_and_si128(s, five), k, rest);
        const __m128i green =
            Mix(_mm_and_si128(_mm_srli_epi16(d, 5), six), _mm_and_si128(_mm_srli_epi16(s, 5), six), k, rest);
        const __m128i red = Mix(_mm_srli_epi16(d, 11), _mm_srli_epi16(s, 11), k, rest);
        return _mm_or_si128(_mm_or_si128(_mm_slli_epi16(red, 11), _mm_slli_epi16(green, 5)), blue);
    }
};

// Alpha-blend at p = 128: (s >> 1) + (d >> 1) per field; the mask keeps
// every field's bits (and clears byte 3 of 32-bit pixels), so no sum carries
// into the next field or pixel.
inline __m128i HalveVectors(__m128i d, __m128i s, int32_t mask)
{
    const __m128i m = _mm_set1_epi32(mask);
    return _mm_add_epi32(_mm_and_si128(_mm_srli_epi32(s, 1), m), _mm_and_si128(_mm_srli_epi32(d, 1), m));
}
template <>
struct Wide<WholeRule<HalveOp32>> {
    static constexpr bool kHas = true;
    static __m128i Apply(const Ctx&, __m128i d, __m128i s) { return HalveVectors(d, s, 0x007F7F7F); }
};
template <>
struct Wide<WholeRule<HalveOp16>> {
    static constexpr bool kHas = true;
    static __m128i Apply(const Ctx&, __m128i d, __m128i s) { return HalveVectors(d, s, 0x7BEF7BEF); }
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

// The leading part of a direct row in whole vectors; returns how many pixels
// were drawn. Transparent pixels get their own value back.
template <Fmt F, class Rule, Cls C>
int32_t WideRow(const Ctx& c, uint8_t* d, const uint8_t* s, int32_t w)
{
    constexpr int kLanes = F == Fmt::k32 ? 4 : 8, kBytes = 16 / kLanes;
    const __m128i key =
        F == Fmt::k32 ? _mm_set1_epi32(static_cast<int32_t>(c.key)) : _mm_set1_epi16(static_cast<int16_t>(c.key));
    int32_t x = 0;
    for (; x + kLanes <= w; x += kLanes) {
        const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + kBytes * x));
        const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + kBytes * x));
        __m128i r = Wide<Rule>::Apply(c, dv, sv);
        if constexpr (C == Cls::kKey) {
            const __m128i skip = F == Fmt::k32 ? _mm_cmpeq_epi32(sv, key) : _mm_cmpeq_epi16(sv, key);
            r = _mm_or_si128(_mm_and_si128(skip, dv), _mm_andnot_si128(skip, r));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + kBytes * x), r);
    }
    return x;
}

#else

template <Fmt F, class Rule, Cls C>
int32_t WideRow(const Ctx&, uint8_t*, const uint8_t*, int32_t)
{
    return 0;
}

#endif

}  // namespace KyLib::Blit
