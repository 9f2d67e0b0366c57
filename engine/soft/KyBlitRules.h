#pragma once
// Building blocks of the image blitters: the per-call constants, pixel
// readers for every destination format and source kind, the classification
// of a source pixel (skipped, opaque or translucent), and one rule object per
// blend mode that maps a destination pixel and a source colour to the new
// destination pixel. The traversals combine them into one loop per variant of
// the drawing state; every decision that does not depend on the pixel is a
// template argument.
#include <cstdint>

#include "soft/KySoftPixel.h"

namespace KyLib::Blit {

using namespace SoftPixel;

enum class Fmt : uint8_t { k16, k32 };                    // format index 0 and 1
enum class Kind : uint8_t { kDirect, kAlpha, kPalette };  // what a source pixel holds

// Which source pixels are drawn, and by which rule.
enum class Cls : uint8_t {
    kAll,       // every pixel by the opaque rule
    kKey,       // pixels whose key equals Ctx::key are skipped, the others opaque
    kAlphaKey,  // alpha 0 skipped, 255 opaque, others translucent
    kAlphaAll,  // every pixel translucent
};

// Constants of one call.
struct Ctx {
    uint32_t p;                 // blend parameter 0..255
    const int32_t* mulP;        // MulDiv255Table row of p
    const int32_t* signedMulP;  // centre of the SignedMulDiv255Table row of p
    const uint8_t (*lerp)[64];  // Lerp63Table plane p >> 2
    const int32_t* bright[3];   // MulDiv255Table rows of the bright colour's blue, green and red
    const uint8_t* palette;     // the source store's palette block
    uint32_t key;               // what a transparent pixel's key equals (kKey)
};

// ---- Pixels -------------------------------------------------------------------------------------

template <Fmt F>
struct Dest;
template <>
struct Dest<Fmt::k32> {
    using Ch = Channels32;
    static constexpr int kBytes = 4;
    static uint32_t Load(const uint8_t* p) { return Load32(p); }
    static void Store(uint8_t* p, uint32_t v) { Store32(p, v); }
};
template <>
struct Dest<Fmt::k16> {
    using Ch = Channels16;
    static constexpr int kBytes = 2;
    static uint32_t Load(const uint8_t* p) { return Load16(p); }
    static void Store(uint8_t* p, uint32_t v) { Store16(p, v); }
};

// Color: the source colour in the destination's layout. Key: what the
// transparent test compares (the pixel, or the palette index). Alpha: the
// alpha byte of an alpha source.
template <Fmt F, Kind K>
struct Source {
    static constexpr int kBytes = K == Kind::kPalette ? 1 : K == Kind::kAlpha ? 4 : Dest<F>::kBytes;
    static uint32_t Key(const uint8_t* p)
    {
        if constexpr (K == Kind::kPalette) return *p;
        else return Dest<F>::Load(p);
    }
    static uint32_t Color(const uint8_t* p, const Ctx& c)
    {
        if constexpr (K == Kind::kPalette) return Dest<F>::Load(c.palette + *p * Dest<F>::kBytes);
        else return Dest<F>::Load(p);
    }
    static uint32_t Alpha(const uint8_t* p) { return p[F == Fmt::k32 ? 3 : 2]; }
};

enum PixelClass : uint8_t { kSkip, kOpaque, kTranslucent };

// The class of the source pixel at `p`; its colour and alpha when drawn.
template <Fmt F, Kind K, Cls C>
inline PixelClass Classify(const Ctx& c, const uint8_t* p, uint32_t& color, uint32_t& alpha)
{
    using S = Source<F, K>;
    if constexpr (C == Cls::kKey) {
        if (S::Key(p) == c.key) return kSkip;
    }
    if constexpr (C == Cls::kAlphaKey || C == Cls::kAlphaAll) {
        alpha = S::Alpha(p);
        if constexpr (C == Cls::kAlphaKey) {
            if (alpha == 0) return kSkip;
            if (alpha == 255) {
                color = S::Color(p, c);
                return kOpaque;
            }
        }
        color = S::Color(p, c);
        return kTranslucent;
    }
    color = S::Color(p, c);
    return kOpaque;
}

// Applies the rule of a drawn pixel to `count` destination pixels from `d`.
template <Fmt F, class Rule>
inline void ApplyRun(const Ctx& c, PixelClass k, uint8_t* d, int32_t count, uint32_t s, uint32_t w, uint32_t a)
{
    using D = Dest<F>;
    if (k == kOpaque) {
        for (int32_t i = 0; i < count; ++i, d += D::kBytes) D::Store(d, Rule::Opaque(c, D::Load(d), s, w));
    } else if (k == kTranslucent) {
        for (int32_t i = 0; i < count; ++i, d += D::kBytes) D::Store(d, Rule::Translucent(c, D::Load(d), s, w, a));
    }
}

// ---- Channel helpers ----------------------------------------------------------------------------

// Applies fn(channel, d, s) to the three channels of d and s and packs the
// results; bits that no channel covers (byte 3 of a 32-bit pixel) keep d's.
template <Fmt F, class Fn>
inline uint32_t EachChannel(uint32_t d, uint32_t s, Fn&& fn)
{
    using Ch = typename Dest<F>::Ch;
    uint32_t out = d & Ch::kKeep;
    for (int ch = 0; ch < 3; ++ch)
        out |= fn(ch, (d >> Ch::kShift[ch]) & Ch::kMax[ch], (s >> Ch::kShift[ch]) & Ch::kMax[ch]) << Ch::kShift[ch];
    return out;
}
// Packs the three channel terms fn(channel, s) of a source colour.
template <Fmt F, class Fn>
inline uint32_t EachTerm(uint32_t s, Fn&& fn)
{
    using Ch = typename Dest<F>::Ch;
    uint32_t out = 0;
    for (int ch = 0; ch < 3; ++ch) out |= fn(ch, (s >> Ch::kShift[ch]) & Ch::kMax[ch]) << Ch::kShift[ch];
    return out;
}

// A source channel after bright modulation.
template <bool White>
inline uint32_t Bright(const Ctx& c, int ch, uint32_t v)
{
    if constexpr (White) return v;
    else return static_cast<uint32_t>(c.bright[ch][v]);
}

// A channel moved from d toward t by the parameter, with the weight and
// the alpha where present. Opaque: p / 256 (p * w / 65536 with a blend
// image), or p / 255 rounded toward zero for 16-bit pixels without one.
// Translucent: p * a / 65536, or p * w * a / 2^24.
template <Fmt F, bool Blend>
inline uint32_t TowardOpaque(const Ctx& c, uint32_t d, uint32_t t, uint32_t w)
{
    if constexpr (Blend) return MixFloor(d, t, c.p * w, 16);
    else if constexpr (F == Fmt::k32) return MixFloor(d, t, c.p, 8);
    else return MixTable(d, t, c.signedMulP);
}
template <bool Blend>
inline uint32_t TowardTranslucent(const Ctx& c, uint32_t d, uint32_t t, uint32_t w, uint32_t a)
{
    if constexpr (Blend) return MixFloor(d, t, c.p * w * a, 24);
    else return MixFloor(d, t, c.p * a, 16);
}

// ---- Rules of the blend modes -------------------------------------------------------------------
// Opaque(ctx, d, s, w) and Translucent(ctx, d, s, w, a): the new destination
// pixel from the old one d, the source colour s, the blend weight w (with a
// blend image) and the source alpha a.

// Copy: the source colour, weighted by the blend image or the alpha.
template <Fmt F, bool Blend, bool White>
struct CopyRule {
    static constexpr bool kWholeCopy = !Blend && White;
    static uint32_t Opaque(const Ctx& c, uint32_t d, uint32_t s, uint32_t w)
    {
        if constexpr (kWholeCopy) return s;
        return EachChannel<F>(d, s, [&](int ch, uint32_t dc, uint32_t sc) {
            if constexpr (Blend) return MixFloor(dc, Bright<White>(c, ch, sc), w, 8);
            else return Bright<White>(c, ch, sc);
        });
    }
    static uint32_t Translucent(const Ctx& c, uint32_t d, uint32_t s, uint32_t w, uint32_t a)
    {
        return EachChannel<F>(d, s, [&](int ch, uint32_t dc, uint32_t sc) {
            if constexpr (Blend) return MixFloor(dc, Bright<White>(c, ch, sc), w * a, 16);
            else return MixFloor(dc, Bright<White>(c, ch, sc), a, 8);
        });
    }
};

// Modes that move every channel toward a target made of the source channel
// and the destination channel. Target::Of(ctx, channel, d, s).
template <Fmt F, bool Blend, bool White, class Target>
struct TowardRule {
    static uint32_t Opaque(const Ctx& c, uint32_t d, uint32_t s, uint32_t w)
    {
        return EachChannel<F>(d, s, [&](int ch, uint32_t dc, uint32_t sc) {
            return TowardOpaque<F, Blend>(c, dc, Target::template Of<F, White>(c, ch, dc, sc), w);
        });
    }
    static uint32_t Translucent(const Ctx& c, uint32_t d, uint32_t s, uint32_t w, uint32_t a)
    {
        return EachChannel<F>(d, s, [&](int ch, uint32_t dc, uint32_t sc) {
            if constexpr (F == Fmt::k16 && !Blend && White && Target::kFineGreen) {
                // 16-bit green keeps five more fraction bits of its product.
                if (ch == 1) return (32 * dc * (65536 - a * c.p) + ((sc * dc) >> 1) * a * c.p) >> 21;
            }
            return TowardTranslucent<Blend>(c, dc, Target::template Of<F, White>(c, ch, dc, sc), w, a);
        });
    }
};
struct TargetSource {  // alpha-blend
    static constexpr bool kFineGreen = false;
    template <Fmt F, bool White>
    static uint32_t Of(const Ctx& c, int ch, uint32_t, uint32_t s)
    {
        return Bright<White>(c, ch, s);
    }
};
struct TargetInverse {  // inverted alpha-blend: the complement, then the bright colour
    static constexpr bool kFineGreen = false;
    template <Fmt F, bool White>
    static uint32_t Of(const Ctx& c, int ch, uint32_t, uint32_t s)
    {
        return Bright<White>(c, ch, Dest<F>::Ch::kMax[ch] - s);
    }
};
struct TargetProduct {  // multiplied alpha-blend: d * s shifted back by the channel's bits
    static constexpr bool kFineGreen = true;
    template <Fmt F, bool White>
    static uint32_t Of(const Ctx& c, int ch, uint32_t d, uint32_t s)
    {
        return (d * Bright<White>(c, ch, s)) >> Dest<F>::Ch::kBits[ch];
    }
};
template <Fmt F, bool Blend, bool White>
using AlphaRule = TowardRule<F, Blend, White, TargetSource>;
template <Fmt F, bool Blend, bool White>
using InvAlphaRule = TowardRule<F, Blend, White, TargetInverse>;
template <Fmt F, bool Blend, bool White>
using MulAlphaRule = TowardRule<F, Blend, White, TargetProduct>;

// Multiply: the product of the channels, the weight and the alpha, shifted
// right by the channel's bits and 8 per further factor.
template <Fmt F, bool Blend, bool White>
struct MulRule {
    static uint32_t Opaque(const Ctx& c, uint32_t d, uint32_t s, uint32_t w)
    {
        return EachChannel<F>(d, s, [&](int ch, uint32_t dc, uint32_t sc) {
            const uint32_t prod = Bright<White>(c, ch, sc) * dc;
            const int bits = Dest<F>::Ch::kBits[ch];
            if constexpr (Blend) return (prod * w) >> (bits + 8);
            else return prod >> bits;
        });
    }
    static uint32_t Translucent(const Ctx& c, uint32_t d, uint32_t s, uint32_t w, uint32_t a)
    {
        return EachChannel<F>(d, s, [&](int ch, uint32_t dc, uint32_t sc) {
            const uint32_t prod = Bright<White>(c, ch, sc) * dc * a;
            const int bits = Dest<F>::Ch::kBits[ch];
            if constexpr (Blend) return (prod * w) >> (bits + 16);
            else return prod >> (bits + 8);
        });
    }
};

// Add and subtract: a term per channel from the source colour, packed into
// a word of the destination format and combined with the destination pixel
// by Op::Apply. 32-bit terms take p into the product wherever a weight or
// an alpha is present; 16-bit terms always apply p last through its row.
template <Fmt F, bool Blend, bool White>
inline uint32_t OpaqueTerm(const Ctx& c, int ch, uint32_t v, uint32_t w)
{
    const uint32_t m = Bright<White>(c, ch, v);
    if constexpr (!Blend) return static_cast<uint32_t>(c.mulP[m]);
    else if constexpr (F == Fmt::k32) return (w * m * c.p) >> 16;
    else return static_cast<uint32_t>(c.mulP[(w * m) >> 8]);
}
template <Fmt F, bool Blend, bool White>
inline uint32_t TranslucentTerm(const Ctx& c, int ch, uint32_t v, uint32_t w, uint32_t a)
{
    if constexpr (F == Fmt::k32) {
        const uint32_t m = Bright<White>(c, ch, v);
        if constexpr (Blend) return (a * m * w * c.p) >> 24;
        else return (a * m * c.p) >> 16;
    } else if constexpr (Blend) {
        return static_cast<uint32_t>(c.mulP[(w * Bright<White>(c, ch, v) * a) >> 16]);
    } else {
        return static_cast<uint32_t>(c.mulP[Bright<White>(c, ch, (v * a) >> 8)]);  // alpha before bright
    }
}
template <Fmt F, bool Blend, bool White, class Op>
struct TermRule {
    static uint32_t Opaque(const Ctx& c, uint32_t d, uint32_t s, uint32_t w)
    {
        return Op::Apply(d,
                         EachTerm<F>(s, [&](int ch, uint32_t v) { return OpaqueTerm<F, Blend, White>(c, ch, v, w); }));
    }
    static uint32_t Translucent(const Ctx& c, uint32_t d, uint32_t s, uint32_t w, uint32_t a)
    {
        return Op::Apply(
            d, EachTerm<F>(s, [&](int ch, uint32_t v) { return TranslucentTerm<F, Blend, White>(c, ch, v, w, a); }));
    }
};
template <Fmt F>
struct PackedAddOp {
    static uint32_t Apply(uint32_t d, uint32_t s) { return F == Fmt::k32 ? PackedAdd32(d, s) : PackedAdd16(d, s); }
};
template <Fmt F>
struct PackedSubOp {
    static uint32_t Apply(uint32_t d, uint32_t q) { return F == Fmt::k32 ? PackedSub32(d, q) : PackedSub16(d, q); }
};
template <Fmt F, bool Blend, bool White>
using AddRule = TermRule<F, Blend, White, PackedAddOp<F>>;
template <Fmt F, bool Blend, bool White>
using SubRule = TermRule<F, Blend, White, PackedSubOp<F>>;

// Whole-pixel rules of the loops written for speed (no blend image, bright
// white, sources without alpha); Op(d, s) is the new pixel.
template <class Op>
struct WholeRule {
    static uint32_t Opaque(const Ctx&, uint32_t d, uint32_t s, uint32_t) { return Op::Apply(d, s); }
    static uint32_t Translucent(const Ctx&, uint32_t d, uint32_t s, uint32_t, uint32_t) { return Op::Apply(d, s); }
};
struct HalveOp32 {  // alpha-blend at p = 128; byte 3 becomes 0
    static uint32_t Apply(uint32_t d, uint32_t s) { return Halve32(d, s); }
};
struct HalveOp16 {
    static uint32_t Apply(uint32_t d, uint32_t s) { return Halve16(d, s) & 0xFFFFu; }
};
struct SatAddOp {  // add at p = 255 with the MMX-usable flag: exact in all four bytes
    static uint32_t Apply(uint32_t d, uint32_t s) { return SaturatingAdd8x4(d, s); }
};
struct ReducedAddOp {  // add at p = 255 without it
    static uint32_t Apply(uint32_t d, uint32_t s) { return PackedAdd32Reduced(d, s); }
};
struct SatSubOp {  // subtract at p = 255 with the MMX-usable flag
    static uint32_t Apply(uint32_t d, uint32_t s) { return SaturatingSub8x4(d, s); }
};
// 16-bit alpha-blend at other p: every channel through the 63rds plane.
struct Lerp63Rule {
    static uint32_t Opaque(const Ctx& c, uint32_t d, uint32_t s, uint32_t)
    {
        return EachChannel<Fmt::k16>(d, s, [&](int, uint32_t dc, uint32_t sc) { return uint32_t{c.lerp[sc][dc]}; });
    }
    static uint32_t Translucent(const Ctx& c, uint32_t d, uint32_t s, uint32_t w, uint32_t)
    {
        return Opaque(c, d, s, w);
    }
};

// 16-bit add and subtract at p = 255 taken two pixels per word.
struct PairAddRule {
    static uint32_t Two(uint32_t d, uint32_t s) { return PairAdd16(d, s); }
    static uint32_t One(uint32_t d, uint32_t s) { return PackedAdd16Reduced(d, s); }
};
struct PairSubRule {
    static uint32_t Two(uint32_t d, uint32_t s) { return PairSub16(d, s); }
    static uint32_t One(uint32_t d, uint32_t s) { return PackedSub16(d, s); }
};

}  // namespace KyLib::Blit
