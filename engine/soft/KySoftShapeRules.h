#pragma once
// The fill-colour rules of the software shapes: one small rule object per
// blend mode and pixel format, chosen once per call from SoftRenderState and
// the colour, then applied to every covered pixel by the shape's own loop.
// Used by the KySoftShape sources and by the flat-colour triangles.
#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/KyMath.h"
#include "soft/KyMemImg.h"
#include "soft/KySoftPixel.h"
#include "soft/KySoftRender.h"

namespace KyLib::SoftShape {

// Pixel access. 32-bit pixels; 16-bit pixels every Step bytes (4 in a
// format-0 image with alpha, whose alpha byte is left alone).
struct Px32 {
    static constexpr int kStep = 4;
    static uint32_t Load(const uint8_t* p) { return SoftPixel::Load32(p); }
    static void Store(uint8_t* p, uint32_t v) { SoftPixel::Store32(p, v); }
};
template <int Step>
struct Px16 {
    static constexpr int kStep = Step;
    static uint32_t Load(const uint8_t* p) { return SoftPixel::Load16(p); }
    static void Store(uint8_t* p, uint32_t v) { SoftPixel::Store16(p, v); }
};

// Rules: operator() maps the old destination pixel to the new one.
struct RuleCopy {
    uint32_t s;
    uint32_t operator()(uint32_t) const { return s; }
};

// 32-bit rules whose every channel is (D * mul + add) >> 8, the top byte
// kept (mul 256, add 0): alpha-blend, inverted alpha-blend and multiply.
struct RuleScale32 {
    uint32_t mul[3], add[3];
    uint32_t operator()(uint32_t d) const
    {
        uint32_t out = d & 0xFF000000u;
        for (int c = 0; c < 3; ++c) out |= ((((d >> (8 * c)) & 0xFF) * mul[c] + add[c]) >> 8) << (8 * c);
        return out;
    }
};
// The same with one multiplier for blue, green and red (alpha-blend and
// inverted alpha-blend): blue and red go through one multiplication in the
// two halves of a word (each product stays below 2^16).
struct RuleLerp32 {
    uint32_t mul, add[3];
    uint32_t operator()(uint32_t d) const
    {
        const uint32_t rb = ((d & 0x00FF00FFu) * mul + (add[0] | add[2] << 16)) >> 8 & 0x00FF00FFu;
        const uint32_t g = (((d >> 8) & 0xFF) * mul + add[1]) >> 8;
        return (d & 0xFF000000u) | rb | g << 8;
    }
};
// 32-bit multiplied alpha-blend: T = (D * S) >> 8, then D' = (D * (256 - p) + T * p) >> 8.
struct RuleMulAlpha32 {
    uint32_t s[3];
    uint32_t p;
    uint32_t operator()(uint32_t d) const
    {
        uint32_t out = d & 0xFF000000u;
        for (int c = 0; c < 3; ++c) {
            const uint32_t dc = (d >> (8 * c)) & 0xFF, t = (dc * s[c]) >> 8;
            out |= ((dc * (256 - p) + t * p) >> 8) << (8 * c);
        }
        return out;
    }
};
struct RuleAdd32 {
    uint32_t a;
    uint32_t operator()(uint32_t d) const { return SoftPixel::PackedAdd32(d, a); }
};
struct RuleSub32 {
    uint32_t a;
    uint32_t operator()(uint32_t d) const { return SoftPixel::PackedSub32(d, a); }
};

// 16-bit fields: red bits 11-15, green 5-10, blue 0-4.
// A product of two fields goes back to the field's scale by a shift of the
// field's width.
using Ch16 = SoftPixel::Channels16;
inline uint32_t Field16(uint32_t v, int c) { return (v >> Ch16::kShift[c]) & Ch16::kMax[c]; }

// D' = D + trunc(p * (X - D) / 255) per field, X the field of `target`
// (S, or S inverted); with `multiply`, X = (D * S) >> field bits.
template <bool Multiply>
struct RuleToward16 {
    uint32_t x[3];
    const int32_t* row;  // SignedMulDiv255Row(p)
    uint32_t operator()(uint32_t d) const
    {
        uint32_t out = 0;
        for (int c = 0; c < 3; ++c) {
            const int32_t dc = static_cast<int32_t>(Field16(d, c));
            const int32_t target =
                Multiply ? static_cast<int32_t>((dc * x[c]) >> Ch16::kBits[c]) : static_cast<int32_t>(x[c]);
            out |= static_cast<uint32_t>(dc + row[target - dc]) << Ch16::kShift[c];
        }
        return out;
    }
};
struct RuleMul16 {
    uint32_t s[3];
    uint32_t operator()(uint32_t d) const
    {
        uint32_t out = 0;
        for (int c = 0; c < 3; ++c) out |= ((Field16(d, c) * s[c]) >> Ch16::kBits[c]) << Ch16::kShift[c];
        return out;
    }
};
struct RuleAdd16 {
    uint32_t a;
    uint32_t operator()(uint32_t d) const { return SoftPixel::PackedAdd16(d, a); }
};
struct RuleSub16 {
    uint32_t a;
    uint32_t operator()(uint32_t d) const { return SoftPixel::PackedSub16(d, a); }
};

// How a fill colour takes the bright colour: the shapes scale a channel by
// b / 256, the flat triangles by b / 255 rounded down (MulDiv255Table).
enum class BrightScale : uint8_t { By256, By255 };
inline uint32_t BrightChannel(uint32_t x, uint32_t b, BrightScale scale)
{
    return scale == BrightScale::By256 ? (x * b) >> 8 : static_cast<uint32_t>(MulDiv255Table[b][x]);
}

// The source colour after the bright colour, unless that is white.
inline uint32_t BrightColor32(uint32_t s, uint32_t bright, BrightScale scale)
{
    if (SoftBrightIsWhite(bright)) return s;
    uint32_t out = s & 0xFF000000u;
    for (int c = 0; c < 3; ++c)
        out |= BrightChannel((s >> (8 * c)) & 0xFF, (bright >> (8 * c)) & 0xFF, scale) << (8 * c);
    return out;
}
inline uint32_t BrightColor16(uint32_t s, uint32_t bright, BrightScale scale)
{
    if (SoftBrightIsWhite(bright)) return s;
    uint32_t out = 0;
    for (int c = 0; c < 3; ++c)
        out |= BrightChannel(Field16(s, c), (bright >> (8 * c)) & 0xFF, scale) << Ch16::kShift[c];
    return out;
}

// Calls body(Px{}, rule) with the rule of the current blend mode, or not at
// all when the mode and parameter draw nothing.
template <class Px, class Body>
void WithRule32(uint32_t color, BrightScale scale, Body&& body)
{
    const SoftRenderStateRecord& st = SoftRenderState;
    const uint32_t p = static_cast<uint32_t>(std::clamp(st.blendParam, 0, 255));
    const uint32_t s = BrightColor32(color, st.brightColor, scale);
    uint32_t ch[3];
    for (int c = 0; c < 3; ++c) ch[c] = (s >> (8 * c)) & 0xFF;
    switch (st.blendMode) {
    case kSoftBlendCopy: body(Px{}, RuleCopy{s}); return;
    case kSoftBlendAlpha:
    case kSoftBlendInvAlpha: {
        if (st.blendMode == kSoftBlendAlpha && p == 0) return;
        if (st.blendMode == kSoftBlendAlpha && p == 255) return body(Px{}, RuleCopy{s});
        RuleLerp32 r;
        r.mul = 256 - p;
        for (int c = 0; c < 3; ++c) r.add[c] = (st.blendMode == kSoftBlendAlpha ? ch[c] : 255 - ch[c]) * p;
        return body(Px{}, r);
    }
    case kSoftBlendAdd:
    case kSoftBlendSub: {
        if (p == 0) return;
        const uint32_t a = static_cast<uint32_t>(MulDiv255Table[p][ch[2]]) << 16 |
                           static_cast<uint32_t>(MulDiv255Table[p][ch[1]]) << 8 |
                           static_cast<uint32_t>(MulDiv255Table[p][ch[0]]);
        if (st.blendMode == kSoftBlendAdd) return body(Px{}, RuleAdd32{a});
        return body(Px{}, RuleSub32{a});
    }
    case kSoftBlendMul: return body(Px{}, RuleScale32{{ch[0], ch[1], ch[2]}, {0, 0, 0}});
    case kSoftBlendMulAlpha: return body(Px{}, RuleMulAlpha32{{ch[0], ch[1], ch[2]}, p});
    default: return;
    }
}

template <class Px, class Body>
void WithRule16(uint32_t color, BrightScale scale, Body&& body)
{
    const SoftRenderStateRecord& st = SoftRenderState;
    const int32_t p = std::clamp(st.blendParam, 0, 255);
    const uint32_t s = BrightColor16(color & 0xFFFFu, st.brightColor, scale);
    uint32_t f[3];
    for (int c = 0; c < 3; ++c) f[c] = Field16(s, c);
    switch (st.blendMode) {
    case kSoftBlendCopy: body(Px{}, RuleCopy{s}); return;
    case kSoftBlendAlpha:
    case kSoftBlendInvAlpha: {
        if (st.blendMode == kSoftBlendAlpha && p == 0) return;
        if (st.blendMode == kSoftBlendAlpha && p == 255) return body(Px{}, RuleCopy{s});
        RuleToward16<false> r;
        for (int c = 0; c < 3; ++c) r.x[c] = st.blendMode == kSoftBlendAlpha ? f[c] : Ch16::kMax[c] - f[c];
        r.row = SignedMulDiv255Row(p);
        return body(Px{}, r);
    }
    case kSoftBlendAdd:
    case kSoftBlendSub: {
        if (p == 0) return;
        uint32_t a = 0;
        for (int c = 0; c < 3; ++c) a |= static_cast<uint32_t>(MulDiv255Table[p][f[c]]) << Ch16::kShift[c];
        if (st.blendMode == kSoftBlendAdd) return body(Px{}, RuleAdd16{a});
        return body(Px{}, RuleSub16{a});
    }
    case kSoftBlendMul: return body(Px{}, RuleMul16{{f[0], f[1], f[2]}});
    case kSoftBlendMulAlpha: return body(Px{}, RuleToward16<true>{{f[0], f[1], f[2]}, SignedMulDiv255Row(p)});
    default: return;
    }
}

// Solid fill, packed add and subtract of a whole 32-bit span
// (KySoftShapeSpan.cpp: plain loops that the compiler vectorises for the
// processor at hand).
void SpanFill32(uint8_t* p, int32_t count, uint32_t s);
void SpanAdd32(uint8_t* p, int32_t count, uint32_t a);
void SpanSub32(uint8_t* p, int32_t count, uint32_t a);
inline void BlendSpan(Px32, uint8_t* p, int32_t count, const RuleAdd32& rule) { SpanAdd32(p, count, rule.a); }
inline void BlendSpan(Px32, uint8_t* p, int32_t count, const RuleSub32& rule) { SpanSub32(p, count, rule.a); }
inline void BlendSpan(Px32, uint8_t* p, int32_t count, const RuleCopy& rule) { SpanFill32(p, count, rule.s); }

// The clip rectangle of SoftRenderState within the destination's own size
// (the graphics core keeps it inside; this keeps every write inside even when
// it does not).
inline RECT ShapeClip(const MEMIMG* destination)
{
    RECT clip = SoftRenderState.clipRect;
    const RECT bounds{0, 0, destination->width, destination->height};
    ClipRect(&clip, &bounds);
    return clip;
}

// Calls body(Px{}, rule) for a destination the shapes draw into: format 1
// (32-bit rules) or format 0 (16-bit rules on the low 16 bits of each pixel,
// whatever the pixel size), without a palette; with `allowAlpha` false, not
// with alpha either. `scale` says how the bright colour modulates `color`.
template <class Body>
void WithShapeRule(const MEMIMG* destination, uint32_t color, bool allowAlpha, Body&& body,
                   BrightScale scale = BrightScale::By256)
{
    if (!MemImgIsValid(destination)) return;
    const MemImgStore& st = *destination->store;
    if (st.paletteFlag || (st.alphaFlag && !allowAlpha)) return;
    const int bytes = st.format->bytesPerPixel;
    if (st.formatIndex == kMemImgFormat32 && bytes == 4) WithRule32<Px32>(color, scale, body);
    else if (st.formatIndex == kMemImgFormat16 && bytes == 2) WithRule16<Px16<2>>(color, scale, body);
    else if (st.formatIndex == kMemImgFormat16 && bytes == 4) WithRule16<Px16<4>>(color, scale, body);
}

// Blends `count` pixels from p on, left to right.
template <class Px, class Rule>
inline void BlendSpan(Px, uint8_t* p, int32_t count, const Rule& rule)
{
    for (int32_t i = 0; i < count; ++i, p += Px::kStep) Px::Store(p, rule(Px::Load(p)));
}

#if defined(__SSE2__)
// 32-bit spans four pixels at a time with the same arithmetic: every
// intermediate of the scale rules fits 16 unsigned bits (at most 255 * 256),
// and the packed add and subtract work on 32-bit lanes as they do on one
// pixel. The last pixels of a span take the one-pixel rule.
template <class Four, class Rule>
inline void BlendSpan32By4(uint8_t* p, int32_t count, const Rule& rule, Four&& four)
{
    int32_t i = 0;
    // Single pixels up to a 16-byte boundary, then aligned groups of 16 and
    // of 4 pixels, then the rest one by one.
    for (; i < count && (reinterpret_cast<uintptr_t>(p) & 15) != 0; ++i, p += 4) Px32::Store(p, rule(Px32::Load(p)));
    auto group = [&](uint8_t* q) {
        __m128i* v = reinterpret_cast<__m128i*>(q);
        _mm_store_si128(v, four(_mm_load_si128(v)));
    };
    for (; i + 16 <= count; i += 16, p += 64) {
        group(p);
        group(p + 16);
        group(p + 32);
        group(p + 48);
    }
    for (; i + 4 <= count; i += 4, p += 16) group(p);
    for (; i < count; ++i, p += 4) Px32::Store(p, rule(Px32::Load(p)));
}
inline __m128i Lanes16(uint32_t b, uint32_t g, uint32_t r, uint32_t top)
{
    return _mm_setr_epi16(static_cast<int16_t>(b), static_cast<int16_t>(g), static_cast<int16_t>(r),
                          static_cast<int16_t>(top), static_cast<int16_t>(b), static_cast<int16_t>(g),
                          static_cast<int16_t>(r), static_cast<int16_t>(top));
}
template <class Rule>
inline void BlendSpanScale(uint8_t* p, int32_t count, const Rule& rule, __m128i mul, __m128i add)
{
    const __m128i zero = _mm_setzero_si128();
    BlendSpan32By4(p, count, rule, [&](__m128i d) {
        const __m128i lo = _mm_unpacklo_epi8(d, zero), hi = _mm_unpackhi_epi8(d, zero);
        return _mm_packus_epi16(_mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(lo, mul), add), 8),
                                _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(hi, mul), add), 8));
    });
}
inline void BlendSpan(Px32, uint8_t* p, int32_t count, const RuleScale32& rule)
{
    BlendSpanScale(p, count, rule, Lanes16(rule.mul[0], rule.mul[1], rule.mul[2], 256),
                   Lanes16(rule.add[0], rule.add[1], rule.add[2], 0));
}
inline void BlendSpan(Px32, uint8_t* p, int32_t count, const RuleLerp32& rule)
{
    BlendSpanScale(p, count, rule, Lanes16(rule.mul, rule.mul, rule.mul, 256),
                   Lanes16(rule.add[0], rule.add[1], rule.add[2], 0));
}
inline void BlendSpan(Px32, uint8_t* p, int32_t count, const RuleMulAlpha32& rule)
{
    const __m128i zero = _mm_setzero_si128(), s = Lanes16(rule.s[0], rule.s[1], rule.s[2], 256),
                  keep = Lanes16(256 - rule.p, 256 - rule.p, 256 - rule.p, 256),
                  toward = Lanes16(rule.p, rule.p, rule.p, 0);
    auto half = [&](__m128i d) {
        const __m128i t = _mm_srli_epi16(_mm_mullo_epi16(d, s), 8);
        return _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(d, keep), _mm_mullo_epi16(t, toward)), 8);
    };
    BlendSpan32By4(p, count, rule, [&](__m128i d) {
        return _mm_packus_epi16(half(_mm_unpacklo_epi8(d, zero)), half(_mm_unpackhi_epi8(d, zero)));
    });
}
#endif
inline void BlendSpan(Px16<2>, uint8_t* p, int32_t count, const RuleCopy& rule)
{
    // Two pixels per 32-bit store, then the odd last one.
    const uint32_t pair = rule.s | rule.s << 16;
    int32_t i = 0;
    for (; i + 1 < count; i += 2, p += 4) std::memcpy(p, &pair, 4);
    if (i < count) Px16<2>::Store(p, rule.s);
}

}  // namespace KyLib::SoftShape
