/*
 * Models one textured pixel. DrawnMode decides from format, mode and parameter whether the state
 * draws and with which mode. Pixel then decodes the texel as a palette lookup, a direct value, or
 * colour plus alpha, and applies the colour-key and zero-alpha rules. It then works the three
 * channels in 64-bit integers. The blend-image weight and the alpha multiply into one factor K of
 * k bytes, so each blend divides by 2^(8k), or by 2^(8(k+1)) with the parameter. Add and subtract
 * collect per-channel amounts and finish through the Saturating functions.
 */
#include "KernelReference.h"

namespace KernelRef {
namespace {

struct Channel {
    int shift;
    int bits;
};
constexpr Channel kChannels32[3] = {{0, 8}, {8, 8}, {16, 8}};  // blue, green, red
constexpr Channel kChannels16[3] = {{0, 5}, {5, 6}, {11, 5}};

int64_t FloorDiv(int64_t num, int64_t den)
{
    int64_t q = num / den;
    // Division truncates toward zero, so a nonzero remainder with opposite signs steps the
    // quotient down: -7 / 2 gives -3, then -4.
    if ((num % den != 0) && ((num < 0) != (den < 0))) --q;
    return q;
}

// x * y / 255 rounded down, and p * j / 255 rounded toward zero.
int64_t MulDiv(int64_t x, int64_t y) { return x * y / 255; }
int64_t SignedMulDiv(int64_t p, int64_t j) { return p * j / 255; }

// floor((d * (2^n - K) + x * K) / 2^n)
int64_t Lerp(int n, int64_t d, int64_t x, int64_t K)
{
    // Moves d toward x by K / 2^n, floored: n = 8, d = 100, x = 200, K = 128 gives 38400 / 256 =
    // 150.
    return FloorDiv(d * ((int64_t{1} << n) - K) + x * K, int64_t{1} << n);
}

uint32_t Field(uint32_t pixel, const Channel& ch) { return (pixel >> ch.shift) & ((1u << ch.bits) - 1); }

}  // namespace

int DrawnMode(const Case& c)
{
    if (c.format != 0 && c.format != 1) return -1;
    switch (c.mode) {
    case 0:
    case 4:
    case 10:
    case 11: return c.mode;
    case 1: return c.param == 0 ? -1 : c.param == 255 ? 0 : 1;
    case 2: return c.param == 0 ? -1 : 2;
    // Mode 3 at parameter 0 still draws for palette sources, and only for them.
    case 3: return c.param == 0 && c.source != Source::Palette ? -1 : 3;
    default: return -1;
    }
}

uint32_t SaturatingAdd32(uint32_t t, uint32_t d)
{
    const uint32_t tb = t & 0xFF, tg = (t >> 8) & 0xFF, tr = (t >> 16) & 0xFF;
    const uint32_t db = d & 0xFF, dg = (d >> 8) & 0xFF, dr = (d >> 16) & 0xFF;
    // Blue adds exactly. Green and red add with their lowest bits cleared, then set that bit from
    // either input's lowest bit or the carry from below, so green 3 + 5 gives 7. Red's overflow
    // also sets bit 24.
    const bool cb = db + tb > 255;
    const uint32_t eg = (dg & 0xFE) + (tg & 0xFE), er = (dr & 0xFE) + (tr & 0xFE);
    const bool cg = eg > 255, cr = er > 255;
    const uint32_t b = cb ? 255 : db + tb;
    const uint32_t g = cg ? 255 : eg | ((cb || ((dg | tg) & 1)) ? 1 : 0);
    const uint32_t r = cr ? 255 : er | ((cg || ((dr | tr) & 1)) ? 1 : 0);
    return (cr ? 1u << 24 : 0u) | r << 16 | g << 8 | b;
}

uint32_t SaturatingSub32(uint32_t t, uint32_t d)
{
    const int tb = t & 0xFF, tg = (t >> 8) & 0xFF, tr = (t >> 16) & 0xFF;
    const int db = d & 0xFF, dg = (d >> 8) & 0xFF, dr = (d >> 16) & 0xFF;
    const bool nb = db >= tb, ng = (dg >> 1) >= (tg >> 1), nr = (dr >> 1) >= (tr >> 1);
    const int b = nb ? db - tb : 0;
    // Green and red subtract halves, then add 1 when the channel below did not go negative: green
    // 10 less 4 gives 2 * (5 - 2) + 1 = 7.
    const int g = ng ? 2 * ((dg >> 1) - (tg >> 1)) + (nb ? 1 : 0) : 0;
    const int r = nr ? 2 * ((dr >> 1) - (tr >> 1)) + (ng ? 1 : 0) : 0;
    return static_cast<uint32_t>(r << 16 | g << 8 | b);
}

uint32_t SaturatingAdd16(uint32_t t, uint32_t d)
{
    const uint32_t tb = t & 31, tg = (t >> 5) & 63, tr = (t >> 11) & 31;
    const uint32_t db = d & 31, dg = (d >> 5) & 63, dr = (d >> 11) & 31;
    const bool cb = db + tb > 31;
    const uint32_t eg = (dg & 62) + (tg & 62), er = (dr & 30) + (tr & 30);
    const bool cg = eg > 63, cr = er > 31;
    const uint32_t b = cb ? 31 : db + tb;
    // On overflow, 16-bit green becomes 62 plus its low bit, while red saturates to 31.
    const uint32_t g = (cg ? 62 : eg) | ((cb || ((dg | tg) & 1)) ? 1 : 0);
    const uint32_t r = cr ? 31 : er | ((cg || ((dr | tr) & 1)) ? 1 : 0);
    return r << 11 | g << 5 | b;
}

uint32_t SaturatingSub16(uint32_t t, uint32_t d)
{
    const int tb = t & 31, tg = (t >> 5) & 63, tr = (t >> 11) & 31;
    const int db = d & 31, dg = (d >> 5) & 63, dr = (d >> 11) & 31;
    const bool nb = db >= tb, ng = (dg >> 1) >= (tg >> 1), nr = (dr >> 1) >= (tr >> 1);
    const int b = nb ? db - tb : 0;
    const int g = ng ? 2 * ((dg >> 1) - (tg >> 1)) : 0;
    const int r = nr ? 2 * ((dr >> 1) - (tr >> 1)) + (ng ? 1 : 0) : 0;
    return static_cast<uint32_t>(r << 11 | g << 5 | b);
}

std::optional<uint32_t> Pixel(const Case& c, uint32_t D, uint32_t texel, const uint32_t* palette, uint32_t w)
{
    const int mode = DrawnMode(c);
    if (mode < 0) return std::nullopt;
    const bool wide = c.format == 1;

    // Source colour, alpha, and the leaving-out rules.
    uint32_t S;
    int64_t a = 255;
    bool alphaInForce = false;
    if (c.source == Source::Palette) {
        const uint32_t index = texel & 0xFF;
        if (c.transparent && index == c.key) return std::nullopt;
        S = palette[index];
    } else if (c.source == Source::Direct) {
        if (c.transparent && texel == c.key) return std::nullopt;
        S = texel;
    } else {
        S = wide ? texel : texel & 0xFFFF;
        a = wide ? texel >> 24 : (texel >> 16) & 0xFF;
        // Under transparency a zero alpha leaves the pixel out, except in multiply mode 4.
        if (c.transparent && a == 0 && mode != 4) return std::nullopt;
        // Under transparency an alpha of 255 drops out of the weights; without transparency the
        // alpha always weighs, even at 255.
        alphaInForce = !(c.transparent && a == 255);
    }
    const bool modulated = (c.bright & 0xFFFFFF) != 0xFFFFFF;
    const int k = (c.blendImage ? 1 : 0) + (alphaInForce ? 1 : 0);
    // k counts the byte-sized weights and K is their product. Blend weight 128 with alpha 64 gives
    // k = 2 and K = 8192, so mode 0 moves 8192 / 65536 of the way: s = 200 over d = 0 gives 25.
    const int64_t K = (c.blendImage ? int64_t{w} : 1) * (alphaInForce ? a : 1);
    const int64_t p = c.param;

    // A plain copy with no weight and a white bright colour returns the source word whole, top
    // byte included.
    if (mode == 0 && k == 0 && !modulated) return S;

    const Channel* channels = wide ? kChannels32 : kChannels16;
    // 32-bit results keep the destination's top byte; 16-bit results drop its bits above 16.
    uint32_t result = wide ? D & 0xFF000000u : 0;
    uint32_t amounts = 0;
    for (int i = 0; i < 3; ++i) {
        const Channel& ch = channels[i];
        const int64_t m = (int64_t{1} << ch.bits) - 1;
        const int64_t b = (c.bright >> (8 * i)) & 0xFF;
        const int64_t raw = Field(S, ch), d = Field(D, ch);
        // Mode 10 works toward the complement m - raw. A bright channel b scales a value by
        // floor(b * value / 255).
        const int64_t s = mode == 10 ? (modulated ? MulDiv(b, m - raw) : m - raw) : (modulated ? MulDiv(b, raw) : raw);
        int64_t out = d;
        switch (mode) {
        case 0: out = k == 0 ? s : Lerp(8 * k, d, s, K); break;
        case 1:
        case 10:
            if (k > 0) out = Lerp(8 * (k + 1), d, s, K * p);
            else out = wide ? Lerp(8, d, s, p) : d + SignedMulDiv(p, s - d);
            break;
        case 2:
        case 3: {
            int64_t t;
            if (wide) {
                // Blend weight 128 alone with parameter 255 and s = 200 gives 200 * 128 * 255 >>
                // 16 = 99.
                t = k == 0 ? MulDiv(p, s) : (s * K * p) >> (8 * (k + 1));
            } else if (alphaInForce && !c.blendImage && modulated) {
                // The alpha comes before the bright colour here.
                t = MulDiv(p, MulDiv(b, (raw * a) >> 8));
            } else {
                t = MulDiv(p, (s * K) >> (8 * k));
            }
            amounts |= static_cast<uint32_t>(t) << ch.shift;
            break;
        }
        // Multiply divides by a power of two rather than the channel maximum: 32-bit s = 128, d =
        // 200 with no weights gives 100.
        case 4: out = (s * d * K) >> (ch.bits + 8 * k); break;
        case 11: {
            const int64_t x = (s * d) >> ch.bits;
            if (!wide && i == 1 && alphaInForce && !c.blendImage && !modulated) {
                // 16-bit green with only the alpha weighing and no bright colour is worked in 2^21
                // units rather than through Lerp.
                out = FloorDiv((raw * d / 2) * a * p + 32 * d * (65536 - a * p), int64_t{1} << 21);
            } else if (k > 0) {
                out = Lerp(8 * (k + 1), d, x, K * p);
            } else {
                out = wide ? Lerp(8, d, x, p) : d + SignedMulDiv(p, x - d);
            }
            break;
        }
        default: break;
        }
        result |= static_cast<uint32_t>(out) << ch.shift;
    }
    // Add and subtract return the packed operation's whole word, so result goes unused and the
    // destination's top byte is not kept.
    if (mode == 2) return wide ? SaturatingAdd32(amounts, D) : SaturatingAdd16(amounts, D);
    if (mode == 3) return wide ? SaturatingSub32(amounts, D) : SaturatingSub16(amounts, D);
    return result;
}

}  // namespace KernelRef
