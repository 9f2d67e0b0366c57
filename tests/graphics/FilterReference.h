/*
 * Builds expected images for the graph filters and blends from plain loops over a small image
 * type. Img holds rows of Px with channels in b, g, r, a order. RefMap applies a per-pixel
 * function and keeps the size, while Gauss and DownScale walk neighbourhoods themselves.
 * Fixed-point steps use 4096 and 65536 scales with shifts that truncate, and RefTrunc turns floats
 * into ints toward zero, so each result is a definite integer. The blends read a second image at
 * the same pixel index as the source.
 */
#pragma once
// Plain per-pixel references of the graph filters and blends, written
// straight from their formulas: one pixel and one channel at a time, edge
// clamping per tap, and the callers' integer parameters decoded here.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/KyScreenColor.h"

namespace KyTest {

// Channels are ints in b, g, r, a order; == compares all four.
struct Px {
    int b, g, r, a;
    bool operator==(const Px&) const = default;
};

struct Img {
    int w = 0, h = 0;
    std::vector<Px> p;
    Img() = default;
    // The size_t product keeps w * h from overflowing int; every pixel starts transparent black.
    Img(int width, int height) : w(width), h(height), p(static_cast<size_t>(width) * height, Px{0, 0, 0, 0}) {}
    // Row-major and unchecked: x must be in 0..w-1 and y in 0..h-1.
    Px& at(int x, int y) { return p[static_cast<size_t>(y) * w + x]; }
    const Px& at(int x, int y) const { return p[static_cast<size_t>(y) * w + x]; }
    // Clamped to the edges.
    const Px& edge(int x, int y) const { return at(std::clamp(x, 0, w - 1), std::clamp(y, 0, h - 1)); }
};

// Weighted sum of r, g, b with weights totalling 4094, so >> 12 gives 0..254: white yields 255 *
// 4094 = 1043970, and 1043970 >> 12 = 254.
inline int RefY(const Px& p) { return p.r * 1224 + p.g * 2404 + p.b * 466; }
inline int RefClamp(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }
// Truncates toward zero, so -0.5 becomes 0 and 2.9 becomes 2.
inline int RefTrunc(float v) { return static_cast<int32_t>(v); }
inline float RefClampF(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }

template <class F>
Img RefMap(const Img& src, F&& f)
{
    Img out(src.w, src.h);
    for (size_t i = 0; i < src.p.size(); ++i) out.p[i] = f(src.p[i]);
    return out;
}

inline Img RefMono(const Img& src, int cbArg, int crArg)
{
    // The argument becomes arg / 510, clamped to ±0.5: 255 reaches the 0.5 limit and larger values
    // clamp to it.
    const float cb = RefClampF(static_cast<float>(cbArg * 100) / 255.0f / 200.0f, -0.5f, 0.5f);
    const float cr = RefClampF(static_cast<float>(crArg * 100) / 255.0f / 200.0f, -0.5f, 0.5f);
    const int kR = RefTrunc(cr * 1.402f * 255.0f * 4096.0f);
    const int kG = RefTrunc((cb * 0.34414f - cr * 0.71414f) * 255.0f * 4096.0f);
    const int kB = RefTrunc(cb * 1.772f * 255.0f * 4096.0f);
    return RefMap(src, [&](const Px& p) {
        const int y = RefY(p);
        // Each channel is the brightness plus its own offset at 4096 scale, shifted down and
        // clamped; alpha passes through.
        return Px{RefClamp((y + kB) >> 12), RefClamp((y + kG) >> 12), RefClamp((y + kR) >> 12), p.a};
    });
}

inline Img RefGauss(const Img& src, int pixelWidth, int strengthArg)
{
    const float strength = static_cast<float>(strengthArg) / 100.0f;
    // The width rounds up to 8, 16 or 32 and n = width / 2 weights are used: 12 gives 16, eight
    // weights and taps out to ±14.
    const int width = pixelWidth <= 8 ? 8 : pixelWidth <= 16 ? 16 : 32;
    const int n = width / 2;
    // A strength under 1e-7, such as 0, returns the source unchanged.
    if (strength < 1.0000000116860974e-07f) return src;
    const float s = std::max(strength, 1e-10f);
    std::vector<float> w(n);
    for (int j = 0; j < n; ++j) w[j] = std::exp(static_cast<float>(j * j) * -0.5f / s);
    float tail = 0.0f;
    for (int j = 1; j < n; ++j) tail += w[j];
    const float sum = w[0] + 2.0f * tail;
    std::vector<int> iw(n);
    // Weights are normalised so w[0] plus twice the tail is 1, then stored at 65536 scale with
    // truncation.
    for (int j = 0; j < n; ++j) iw[j] = RefTrunc(w[j] / sum * 65536.0f);
    auto pass = [&](const Img& in, bool vertical) {
        Img out(in.w, in.h);
        for (int y = 0; y < in.h; ++y)
            for (int x = 0; x < in.w; ++x) {
                auto tap = [&](int d, int c) {
                    const Px& q = vertical ? in.edge(x, y + d) : in.edge(x + d, y);
                    return c == 0 ? q.b : c == 1 ? q.g : c == 2 ? q.r : q.a;
                };
                int v[4];
                for (int c = 0; c < 4; ++c) {
                    int acc = 0;
                    for (int k = 1; k < n; ++k)
                        acc += iw[k] * (tap(-2 * k + 1, c) + tap(-2 * k, c) + tap(2 * k - 1, c) + tap(2 * k, c));
                    v[c] = ((acc >> 1) + iw[0] * tap(0, c)) >> 16;
                }
                out.at(x, y) = Px{v[0], v[1], v[2], v[3]};
            }
        return out;
    };
    // Horizontal first, then vertical on that result; each pass truncates with >> 16.
    return pass(pass(src, false), true);
}

// 2 or less gives 2, 3 or 4 gives 4, anything else 8.
inline int RefDownScaleFactor(int arg) { return arg <= 2 ? 2 : arg <= 4 ? 4 : 8; }

inline Img RefDownScale(const Img& src, int arg)
{
    // shift is log2(f * f), turning each block sum into its average: f = 4 sums 16 pixels and
    // shifts by 4.
    const int f = RefDownScaleFactor(arg), shift = f == 2 ? 2 : f == 4 ? 4 : 6;
    // Integer division drops partial blocks: 40 x 30 at f = 8 gives 5 x 3, leaving the last six
    // rows unread.
    Img out(src.w / f, src.h / f);
    for (int y = 0; y < out.h; ++y)
        for (int x = 0; x < out.w; ++x) {
            Px sum{0, 0, 0, 0};
            for (int j = 0; j < f; ++j)
                for (int i = 0; i < f; ++i) {
                    const Px& q = src.at(x * f + i, y * f + j);
                    sum.b += q.b, sum.g += q.g, sum.r += q.r, sum.a += q.a;
                }
            out.at(x, y) = Px{sum.b >> shift, sum.g >> shift, sum.r >> shift, sum.a >> shift};
        }
    return out;
}

// A colour value and alpha as the filters store them: bytes from r, g, b, a
// floats of value / 255.
inline Px RefColourPixel(uint32_t colour, int alpha)
{
    int r = 0, g = 0, b = 0;
    KyLib::ScreenColorSplit(colour, &r, &g, &b);
    // Each value goes to float and back with truncation and is clamped, so an alpha of 300 becomes
    // 255.
    auto byte = [](int v) { return RefClamp(RefTrunc(static_cast<float>(v) / 255.0f * 255.0f)); };
    return Px{byte(b), byte(g), byte(r), byte(alpha)};
}

inline Img RefBrightClip(const Img& src, const Img& old, int compare, int threshold, int fillFlag, uint32_t colour,
                         int alpha)
{
    // The threshold is clamped to 0..255, then taken to RefY's 4096 scale, about 409600 for 100.
    const float t = RefClampF(static_cast<float>(threshold) / 255.0f, 0.0f, 1.0f);
    const int limit = RefTrunc(t * 255.0f * 4096.0f);
    const Px fill = RefColourPixel(colour, alpha);
    // Starting from the old destination lets unwritten pixels keep its contents.
    Img out = old;
    for (size_t i = 0; i < src.p.size(); ++i) {
        const int y = RefY(src.p[i]);
        // Compare 5 tests brighter than the limit, any other value darker.
        const bool beyond = compare == 5 ? y > limit : y < limit;
        // With the fill flag, pixels beyond take the fill colour and the rest the source; without
        // it, pixels beyond keep the old value.
        if (fillFlag) out.p[i] = beyond ? fill : src.p[i];
        else if (!beyond) out.p[i] = src.p[i];
    }
    return out;
}

// The hue colour of a pixel from its max-relative distances, as the lightness
// scale builds it (R, G, B).
inline void RefHueColour(int r, int g, int b, int* out)
{
    const int max = std::max({r, g, b}), min = std::min({r, g, b}), d = max - min;
    // Grey pixels have no hue and give pure red.
    if (d == 0) {
        out[0] = 255, out[1] = 0, out[2] = 0;
        return;
    }
    const int cR = (max - r) * 256 / d, cG = (max - g) * 256 / d, cB = (max - b) * 256 / d;
    // The maximum channel becomes 255 and the others come from the gap differences: r = 200, g =
    // 100, b = 0 gives cG = 128, cB = 256 and the colour (255, 128, 0).
    if (r == max) out[0] = 255, out[1] = cB > cG ? cB - cG : 0, out[2] = cB > cG ? 0 : cG - cB;
    else if (g == max) out[1] = 255, out[0] = cR > cB ? 0 : cB - cR, out[2] = cR > cB ? cR - cB : 0;
    else out[2] = 255, out[0] = cG > cR ? cG - cR : 0, out[1] = cG > cR ? 0 : cR - cG;
}

// For l up to 128, c is scaled by 2l / 256, unchanged at 128; above 128, c moves toward 255.
inline int RefLightness(int c, int l) { return l <= 128 ? (2 * l * c) >> 8 : c + (((255 - c) * (l - 128) * 2) >> 8); }

inline Img RefBrightnessScale(const Img& src, int low, int high)
{
    // Clamping and the low + 1 bump keep high - low nonzero for the division.
    low = std::clamp(low, 0, 254), high = std::clamp(high, 1, 255);
    if (low == high) high = low + 1;
    // Maps low..high onto 0..255 at 4096 scale: low 40 and high 200 give 6528, and l = 120 gives
    // (80 * 6528) >> 12 = 127.
    const int scale = 0xFF000 / (high - low);
    return RefMap(src, [&](const Px& p) {
        const int max = std::max({p.r, p.g, p.b}), min = std::min({p.r, p.g, p.b}), l = (max + min) >> 1;
        // Saturation on a 0..256 scale; the denominator depends on which half l falls in.
        const int s = max == min ? 0 : (max - min) * 256 / (l > 128 ? 512 - max - min : max + min);
        int hc[3];
        RefHueColour(p.r, p.g, p.b, hc);
        int lightness = ((l - low) * scale) >> 12;
        int ch[3] = {0, 0, 0};
        // A lightness below zero leaves the pixel black.
        if (lightness >= 0) {
            lightness = std::min(lightness, 255);
            // The hue colour is pulled toward 128 by the missing saturation before the lightness
            // is applied.
            for (int i = 0; i < 3; ++i) ch[i] = RefLightness(hc[i] + (((128 - hc[i]) * (256 - s)) >> 8), lightness);
        }
        // ch holds R, G, B, so Px takes them reversed.
        return Px{ch[2], ch[1], ch[0], p.a};
    });
}

inline Img RefHsb(const Img& src, int mode, int hueArg, int satArg, int brightArg)
{
    const float hue = static_cast<float>(hueArg), sat = static_cast<float>(satArg * 100) / 255.0f,
                bri = static_cast<float>(brightArg * 100) / 255.0f;
    // Shift mode (0) clamps the hue to ±half a turn, set mode to 0..1 turn.
    const float h = mode != 0 ? RefClampF(hue / 360.0f, 0.0f, 1.0f) : RefClampF(hue / 360.0f, -0.5f, 0.5f);
    const float s = RefClampF(sat / 100.0f, -1.0f, 1.0f), b = bri / 100.0f;
    // A full turn is 6 * 256 = 1536 steps, so hueArg 90 gives H = 384; positive saturation is
    // multiplied by 5; all three are at 256 scale.
    const int H = RefTrunc(h * 6.0f * 256.0f), S = RefTrunc((s > 0 ? s * 5.0f : s) * 256.0f), B = RefTrunc(b * 256.0f);
    return RefMap(src, [&](const Px& p) {
        int c[3] = {p.r, p.g, p.b};
        // Brightness comes first: positive B moves channels toward 255, negative scales them by (B
        // + 256) / 256.
        for (int& v : c) v = RefClamp(B > 0 ? v + (((255 - v) * B) >> 8) : (v * (B + 256)) >> 8);
        const int max = std::max({c[0], c[1], c[2]}), min = std::min({c[0], c[1], c[2]}), l = (max + min) >> 1;
        const int sat2 = max == min ? 0 : (max - min) * 256 / (l > 128 ? 512 - max - min : max + min);
        int hue2;
        if (mode == 1) {
            // In set mode H replaces the pixel's own hue; 1536, a full turn, maps to 0.
            hue2 = H == 1536 ? 0 : H;
        } else {
            hue2 = 0;
            if (max != min) {
                const int d = max - min;
                const int cR = (max - c[0]) * 256 / d, cG = (max - c[1]) * 256 / d, cB = (max - c[2]) * 256 / d;
                // Red sits at 0, green at 512 and blue at 1024, offset by the gap differences and
                // wrapped into 0..1535.
                hue2 = c[0] == max ? cB - cG : c[1] == max ? cR - cB + 512 : cG - cR + 1024;
                if (hue2 < 0) hue2 += 1536;
            }
            hue2 += H;
            if (hue2 < 0) hue2 += 1536;
            if (hue2 >= 1536) hue2 -= 1536;
        }
        // Saturation is scaled by (S + 256) / 256 and capped at 256.
        const int s2 = std::min(256, ((S + 256) * sat2) >> 8);
        const int f = hue2 & 255;
        int hc[3];
        // Six 256-step sectors; f is the position inside the sector.
        if (hue2 < 256) hc[0] = 255, hc[1] = f, hc[2] = 0;
        else if (hue2 < 512) hc[0] = 255 - f, hc[1] = 255, hc[2] = 0;
        else if (hue2 < 768) hc[0] = 0, hc[1] = 255, hc[2] = f;
        else if (hue2 < 1024) hc[0] = 0, hc[1] = 255 - f, hc[2] = 255;
        else if (hue2 < 1280) hc[0] = f, hc[1] = 0, hc[2] = 255;
        else hc[0] = 255, hc[1] = 0, hc[2] = 255 - f;
        int out[3];
        // Rebuilt from hue, new saturation and the lightness l of the brightness-adjusted colour.
        for (int i = 0; i < 3; ++i) out[i] = RefClamp(RefLightness(hc[i] + (((128 - hc[i]) * (256 - s2)) >> 8), l));
        return Px{out[2], out[1], out[0], p.a};
    });
}

inline Img RefInvert(const Img& src)
{
    return RefMap(src, [](const Px& p) { return Px{255 - p.b, 255 - p.g, 255 - p.r, p.a}; });
}

inline Img RefLevel(const Img& src, int inMin, int inMax, int gammaArg, int outMin, int outMax)
{
    float a = RefClampF(static_cast<float>(inMin) / 255.0f, 0, 1),
          b = RefClampF(static_cast<float>(inMax) / 255.0f, 0, 1);
    float d = RefClampF(static_cast<float>(outMin) / 255.0f, 0, 1),
          e = RefClampF(static_cast<float>(outMax) / 255.0f, 0, 1);
    float gamma = static_cast<float>(gammaArg) / 100.0f;
    // Gamma is the argument / 100 with a floor of 0.001; a minimum above its maximum is lowered to
    // it.
    if (gamma < 0.001f) gamma = 0.001f;
    if (a > b) a = b;
    if (d > e) d = e;
    int table[256];
    // Table of (i / 255) ^ (1 / gamma) * 255, truncated and capped at 255.
    for (int i = 0; i < 256; ++i) {
        const float v = static_cast<float>(std::pow(static_cast<double>(static_cast<float>(i) / 255.0f),
                                                    static_cast<double>(1.0f / gamma))) *
                        255.0f;
        table[i] = v > 255.0f ? 255 : RefTrunc(v);
    }
    const int lo = RefTrunc(a * 255.0f), range = RefTrunc(b * 255.0f) - lo;
    const int oLo = RefTrunc(d * 255.0f), oRange = RefTrunc(e * 255.0f) - oLo;
    auto level = [&](int c) {
        // Inputs map from lo..lo + range onto 0..256 before clamping to 255; with range 0 the map
        // becomes a step, 255 from lo upward and 0 below.
        const int i = range == 0 ? (c >= lo ? 255 : -1) : (c - lo) * 256 / range;
        const int v = table[std::clamp(i, 0, 255)];
        // The output range is applied at 256 scale: v * oRange / 256 + oLo.
        return RefClamp((v * oRange + oLo * 256) >> 8);
    };
    return RefMap(src, [&](const Px& p) { return Px{level(p.b), level(p.g), level(p.r), p.a}; });
}

inline Img RefTwoColor(const Img& src, int threshold, uint32_t c1, int a1, uint32_t c2, int a2)
{
    // The threshold is scaled by 4096 with no division by 255, so 128 gives 524288 against RefY.
    const int limit = RefTrunc(static_cast<float>(threshold) * 4096.0f);
    const Px below = RefColourPixel(c1, a1), above = RefColourPixel(c2, a2);
    return RefMap(src, [&](const Px& p) { return RefY(p) < limit ? below : above; });
}

inline Img RefGradientMap(const Img& src, const Img& gradient, int reverse)
{
    std::vector<Px> ramp(256);
    // Entry i samples column i * w >> 8 of row 0: with w = 37, i = 255 reads column 36; reverse
    // fills the table from the top.
    for (int i = 0; i < 256; ++i) ramp[reverse ? 255 - i : i] = gradient.at(i * gradient.w >> 8, 0);
    return RefMap(src, [&](const Px& p) { return ramp[RefY(p) >> 12]; });
}

inline Img RefPremultipliedAlpha(const Img& src)
{
    // >> 8 divides by 256, so 255 at alpha 255 gives 254.
    return RefMap(src, [](const Px& p) { return Px{p.b * p.a >> 8, p.g * p.a >> 8, p.r * p.a >> 8, p.a}; });
}

inline Img RefInterpolatedAlpha(const Img& src)
{
    return RefMap(src, [](const Px& p) {
        // Zero alpha gives transparent black and avoids the division.
        if (p.a == 0) return Px{0, 0, 0, 0};
        // Channels are divided by alpha and capped: 100 at alpha 200 gives 127.
        return Px{std::min(255, p.b * 255 / p.a), std::min(255, p.g * 255 / p.a), std::min(255, p.r * 255 / p.a), p.a};
    });
}

// ---- Blends -------------------------------------------------------------------------------

inline int RefBlendX(int type, int s, int b)
{
    // The blended channel for source s and blend b; type 7 returns 255 for b = 255 before
    // dividing, 8 divides by b + 1, and any type not listed returns -1.
    switch (type) {
    case 0: return b;
    case 2: return s * b >> 8;
    case 3: return std::max(s - b, 0);
    case 4: return std::min(s + b, 255);
    // s = b = 128 gives 255 - (127 * 127 >> 8) = 192.
    case 5: return 255 - ((255 - s) * (255 - b) >> 8);
    case 6: return s < 128 ? s * b * 2 >> 8 : std::min(255, ((((256 - b) * s + b * 256) * 2) >> 8) - 255);
    case 7: return b == 255 ? 255 : std::min(255, s * 256 / (255 - b));
    case 8: return std::max(0, 255 + (s - 255) * 256 / (b + 1));
    case 9: return std::min(s, b);
    case 10: return std::max(s, b);
    case 11: {
        const float bf = static_cast<float>(b) / 255.0f;
        // The exponent is 2(1 - b/255) below 128 and 0.5 / (b/255) from 128 on.
        const float e = b < 128 ? 2.0f * (1.0f - bf) : 0.5f / bf;
        return RefClamp(RefTrunc(std::pow(static_cast<float>(s) / 255.0f, e) * 255.0f));
    }
    case 12: return b < 128 ? s * b * 2 >> 8 : std::min(255, ((((256 - b) * s + b * 256) * 2) >> 8) - 255);
    case 13: return std::min(255, (((128 - b) * s + b * 128) * 2) >> 8);
    default: return -1;
    }
}

// One pixel of a blend; false when the type leaves the pixel unwritten.
inline bool RefBlendPixel(int type, const Px& s, const Px& b, int ratioArg, Px* out)
{
    // The ratio 0..255 becomes u on a 256 scale, 255 giving 256.
    const int u = RefTrunc(static_cast<float>(std::clamp(ratioArg, 0, 255)) / 255.0f * 256.0f);
    const int sc[3] = {s.b, s.g, s.r}, bc[3] = {b.b, b.g, b.r};
    int oc[3];
    int oa = s.a;
    if (type <= 13) {
        for (int i = 0; i < 3; ++i) {
            const int64_t x = RefBlendX(type, sc[i], bc[i]);
            // Moves from source toward x by blend alpha times u at 65536 scale: s = 100, x = 200,
            // alpha 255 and u = 256 give 13081600 >> 16 = 199.
            oc[i] = static_cast<int>((int64_t{sc[i]} * 65536 + (x - sc[i]) * b.a * u) >> 16);
        }
    } else if (type == 14 || type == 15) {
        // a is the blend alpha scaled by the ratio.
        const int64_t a = int64_t{b.a} * u >> 8;
        if (type == 14) {
            const int64_t d = int64_t{s.a} * (256 - a) + a * 256;
            // Both alphas zero leave nothing to divide by, so the pixel is reported unwritten.
            if (d == 0) return false;
            for (int i = 0; i < 3; ++i) oc[i] = static_cast<int>((sc[i] * s.a * (256 - a) + bc[i] * a * 256) / d);
            oa = static_cast<int>(d >> 8);
        } else {
            const int64_t d = ((256 - a) * s.a + a * 256) >> 8;
            if (d == 0) return false;
            for (int i = 0; i < 3; ++i) oc[i] = static_cast<int>(std::min<int64_t>(255, (sc[i] * s.a + bc[i] * a) / d));
            oa = static_cast<int>(d);
        }
    } else {
        // Types above 15 move the alpha from s.a toward b.a * s.a >> 8 by u; type 16 keeps the
        // colour, the others rescale it to the new alpha.
        oa = static_cast<int>((int64_t{s.a} * 65536 + ((b.a * s.a >> 8) - s.a) * int64_t{u} * 255) >> 16);
        for (int i = 0; i < 3; ++i) {
            if (type == 16) oc[i] = sc[i];
            else oc[i] = s.a == 0 ? 0 : oa * std::min(255, sc[i] * 256 / s.a) >> 8;
        }
    }
    *out = Px{oc[0], oc[1], oc[2], oa};
    return true;
}

inline Img RefBlend(int type, const Img& src, const Img& blend, int ratioArg)
{
    Img out(src.w, src.h);
    // blend is read at the same index, so it needs at least src's pixel count; unwritten pixels
    // become transparent black.
    for (size_t i = 0; i < src.p.size(); ++i)
        if (!RefBlendPixel(type, src.p[i], blend.p[i], ratioArg, &out.p[i])) out.p[i] = Px{0, 0, 0, 0};
    return out;
}

inline Img RefChannelMix(const Img& src, const Img& blend, int red, int green, int blue, int alpha)
{
    Img out(src.w, src.h);
    auto pick = [](const Px& s, const Px& b, int sel, int keep) {
        // Selectors 0..3 take r, g, b, a of the source and 4..7 of the blend; anything else gives
        // 0.
        if (sel < 0 || sel > 7) return keep;
        const Px& q = sel < 4 ? s : b;
        const int c = sel & 3;
        return c == 0 ? q.r : c == 1 ? q.g : c == 2 ? q.b : q.a;
    };
    for (size_t i = 0; i < src.p.size(); ++i)
        out.p[i] = Px{pick(src.p[i], blend.p[i], blue, 0), pick(src.p[i], blend.p[i], green, 0),
                      pick(src.p[i], blend.p[i], red, 0), pick(src.p[i], blend.p[i], alpha, 0)};
    return out;
}

}  // namespace KyTest
