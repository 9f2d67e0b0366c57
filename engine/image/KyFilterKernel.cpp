// Pixel kernels of the graph filters and blends, in integer fixed point:
// brightness in 1/4096, kernel weights in 1/65536, colour factors in 1/256.
#include "image/KyFilterKernel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/KyNumeric.h"
#include "memory/KyMemory.h"

namespace KyLib {

// The far negative strength means the first GaussKernelUpdate call misses the cache for any
// strength of zero or above, so weights are always built before they are first returned.
constinit GaussKernelCacheRecord GaussKernelCache = {-1.0e7f, 0, {}};
// Until LevelGammaTableUpdate has run, the constinit table is all zeros; FilterLevelKernel reads
// it without updating it, so callers must set the gamma first.
constinit LevelGammaTableRecord LevelGammaTable = {{}, -1.0e7f};

namespace {

// The row offset is computed in ptrdiff_t so that y times pitch cannot overflow int on large
// images.
inline uint8_t* Row(const BaseImage* image, int y)
{
    return static_cast<uint8_t*>(image->pixels) + static_cast<ptrdiff_t>(y) * image->pitch;
}

inline int Clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// Only the byte count is checked, not the masks: every kernel below assumes the bytes of a pixel
// are B, G, R, A.
bool IsArgb8(const BaseImage* image)
{
    return image && image->pixels && image->format.bytesPerPixel == 4 && image->width > 0 && image->height > 0;
}

// Both images must pass IsArgb8 and match in width and height; pitches may differ because every
// row is reached through Row.
bool SameSize(const BaseImage* a, const BaseImage* b)
{
    return IsArgb8(a) && IsArgb8(b) && a->width == b->width && a->height == b->height;
}

// Runs op(source pixel, destination pixel) over every pixel.
template <class Op>
int ForEachPixel(const BaseImage* src, BaseImage* dst, Op&& op)
{
    // On a size mismatch nothing is written and -1 is returned.
    if (!SameSize(src, dst)) return -1;
    for (int y = 0; y < src->height; ++y) {
        const uint8_t* s = Row(src, y);
        uint8_t* d = Row(dst, y);
        for (int x = 0; x < src->width; ++x, s += 4, d += 4) op(s, d);
    }
    return 0;
}

// A colour of four floats r, g, b, a as bytes B, G, R, A.
uint32_t PackFloatColour(const float* colour)
{
    // A null colour packs to 0. Each float is scaled by 255, truncated and clamped: {1, 0.5, 0, 1}
    // gives R 255, G 127 (127.5 truncated), B 0, A 255, i.e. 0xFFFF7F00 as a little-endian word.
    if (!colour) return 0;
    auto byte = [](float v) { return static_cast<uint32_t>(Clamp255(FloatToIntTrunc(v * 255.0f))); };
    return byte(colour[2]) | byte(colour[1]) << 8 | byte(colour[0]) << 16 | byte(colour[3]) << 24;
}

// The hue components of max-relative channel distances, as the lightness
// filters use them: ((max - c) x 256) / d.
struct HueDistances {
    // Each field is (max - channel) x 256 / (max - min): 0 for the largest channel and 256 for the
    // smallest.
    int cR, cG, cB;
};
// Callers only use this when d is non-zero, so FilterQuotient never receives a zero divisor from
// here.
inline HueDistances Distances(int r, int g, int b, int max, int d)
{
    const auto q = [d](int n) {
        return static_cast<int>(FilterQuotient(static_cast<uint32_t>(n), static_cast<uint32_t>(d)));
    };
    return {q((max - r) * 256), q((max - g) * 256), q((max - b) * 256)};
}

// Saturation s and lightness l applied to one hue component.
inline int Desaturate(int c, int s) { return c + (((128 - c) * (256 - s)) >> 8); }
// At or below 128 the component is scaled toward black, above it pushed toward 255: c 100 with l
// 64 gives 50, with l 192 gives 100 + 77 = 177; l 128 leaves c unchanged.
inline int ApplyLightness(int c, int l) { return l <= 128 ? (2 * l * c) >> 8 : c + (((255 - c) * (l - 128) * 2) >> 8); }

}  // namespace

// ---- Kernel caches -----------------------------------------------------------------------

int GaussKernelWidth(int pixelWidth) { return pixelWidth <= 8 ? 8 : pixelWidth <= 16 ? 16 : 32; }

// Reuses the cached weights when the width matches and the strength is within 0.0002; otherwise it
// rebuilds the half kernel of kernelWidth / 2 weights in place, so a width of at most 32 keeps
// them within the 16 slots.
const GaussKernelCacheRecord* GaussKernelUpdate(int kernelWidth, float strength)
{
    GaussKernelCacheRecord& cache = GaussKernelCache;
    if (cache.width == kernelWidth && strength - cache.strength <= 0.0002f && cache.strength - strength <= 0.0002f)
        return &cache;
    // The floor keeps the division by s finite; the cache still records the strength as passed, so
    // the next comparison uses the caller's value.
    const float s = strength < 1e-10f ? 1e-10f : strength;
    const int n = kernelWidth / 2;
    float w[16] = {};
    // Each weight is exp(-j^2 / (2s)); with s 1 the raw weights start 1, 0.607, 0.135.
    for (int j = 0; j < n; ++j) w[j] = std::exp(static_cast<float>(j * j) * -0.5f / s);
    float tail = 0.0f;
    for (int j = 1; j < n; ++j) tail += w[j];
    // The kernel is symmetric, so each weight past the centre counts twice; dividing by this sum
    // makes centre plus both sides total 1.
    const float sum = w[0] + 2.0f * tail;
    for (int j = 0; j < n; ++j) w[j] /= sum;
    cache.strength = strength;
    cache.width = kernelWidth;
    // All 16 slots are copied, so weights left over from an earlier, wider kernel are zeroed.
    std::memcpy(cache.weights, w, sizeof w);
    return &cache;
}

// Maps i in 0..255 through (i / 255)^(1 / gamma) x 255, truncated: gamma 2 and i 64 give about
// 127.75, stored as 127.
int32_t LevelRampValue(int i, float gamma)
{
    const float v = PowFloat(static_cast<float>(i) / 255.0f, 1.0f / gamma) * 255.0f;
    return v > 255.0f ? 255 : FloatToIntTrunc(v);
}

void LevelGammaTableUpdate(float gamma)
{
    // A gamma within 0.0001 of the stored one keeps the current table.
    if (std::fabs(LevelGammaTable.gamma - gamma) <= 0.0001f) return;
    for (int i = 0; i < 256; ++i) LevelGammaTable.table[i] = LevelRampValue(i, gamma);
    LevelGammaTable.gamma = gamma;
}

// ---- Filters ----------------------------------------------------------------------------

int FilterMonoKernel(const BaseImage* src, BaseImage* dst, float cb, float cr)
{
    // Colour offsets from cb and cr, scaled to the same 255 x 4096 units that FilterBrightness
    // returns, so that adding one to the brightness and shifting by 12 yields a byte; cb and cr of
    // 0 give a plain grey image.
    const int32_t kR = FloatToIntTrunc(cr * 1.402f * 255.0f * 4096.0f);
    const int32_t kG = FloatToIntTrunc((cb * 0.34414f - cr * 0.71414f) * 255.0f * 4096.0f);
    const int32_t kB = FloatToIntTrunc(cb * 1.772f * 255.0f * 4096.0f);
    return ForEachPixel(src, dst, [&](const uint8_t* s, uint8_t* d) {
        const int32_t y = FilterBrightness(s);
        d[0] = static_cast<uint8_t>(Clamp255((y + kB) >> 12));
        d[1] = static_cast<uint8_t>(Clamp255((y + kG) >> 12));
        d[2] = static_cast<uint8_t>(Clamp255((y + kR) >> 12));
        d[3] = s[3];
    });
}

namespace {

// One line of the blur: `in` holds the line's channel values with `reach`
// clamped pixels on each side, `acc` receives the weighted pair sums.
void GaussLine(const int32_t* __restrict in, int32_t* __restrict acc, int values, int reach, int n, const int32_t* iw)
{
    // Each weight iw[k] applies to the two pixels at distances 2k - 1 and 2k on both sides, so the
    // kernel reaches 2(n - 1) pixels with only n weights; values step 4 per pixel so channels
    // never mix.
    for (int i = 0; i < values; ++i) acc[i] = 0;
    for (int k = 1; k < n; ++k) {
        const int32_t weight = iw[k];
        const int32_t* a = in + (reach - 2 * k + 1) * 4;
        const int32_t* b = in + (reach - 2 * k) * 4;
        const int32_t* c = in + (reach + 2 * k - 1) * 4;
        const int32_t* d = in + (reach + 2 * k) * 4;
        for (int i = 0; i < values; ++i) acc[i] += weight * (a[i] + b[i] + c[i] + d[i]);
    }
    const int32_t* centre = in + reach * 4;
    // Halving the pair sums gives each side weight iw[k] for its two pixels together; with the
    // centre the weights total at most 65536, so the shift by 16 yields a value in 0..255.
    for (int i = 0; i < values; ++i) acc[i] = ((acc[i] >> 1) + iw[0] * centre[i]) >> 16;
}

}  // namespace

// Blurs horizontally from src into tmp, then vertically from tmp into dst; returns -1 on size
// mismatch, a null kernel or failed scratch allocation, with dst then left unchanged.
int FilterGaussKernel(const BaseImage* src, BaseImage* tmp, BaseImage* dst, const GaussKernelCacheRecord* kernel)
{
    if (!SameSize(src, dst) || !kernel) return -1;
    const int w = src->width, h = src->height;
    // A near-zero strength copies src to dst row by row without checking or touching tmp.
    if (kernel->strength < 1.0000000116860974e-07f) {
        for (int y = 0; y < h; ++y) std::memcpy(Row(dst, y), Row(src, y), static_cast<size_t>(w) * 4);
        return 0;
    }
    if (!SameSize(src, tmp)) return -1;
    const int n = kernel->width / 2;
    int32_t iw[16] = {};
    // Weights are truncated to 1/65536, so the integer weights can total slightly less than 65536.
    for (int j = 0; j < n; ++j) iw[j] = FloatToIntTrunc(kernel->weights[j] * 65536.0f);
    // For a width-8 kernel n is 4 and reach is 6 pixels each side.
    const int reach = 2 * (n - 1);

    // Scratch: one clamped line (the longer side plus the reach on both
    // ends) and one accumulator line, in int32 per channel.
    const int longest = std::max(w, h);
    const size_t lineValues = static_cast<size_t>(longest + 2 * reach) * 4;
    // The line buffer is sized for the longer side although only the horizontal pass uses it; the
    // accumulator holds one row.
    auto* scratch = static_cast<int32_t*>(KY_ALLOC((lineValues + static_cast<size_t>(w) * 4) * sizeof(int32_t)));
    if (!scratch) return -1;
    int32_t* line = scratch;
    int32_t* acc = scratch + lineValues;

    // Horizontal: source rows into the temporary image.
    for (int y = 0; y < h; ++y) {
        const uint8_t* s = Row(src, y);
        // The padding repeats the first pixel on the left and the last on the right, so edge
        // pixels are blurred against themselves.
        for (int i = 0; i < reach; ++i)
            for (int c = 0; c < 4; ++c) line[i * 4 + c] = s[c], line[(reach + w + i) * 4 + c] = s[(w - 1) * 4 + c];
        for (int i = 0; i < w * 4; ++i) line[reach * 4 + i] = s[i];
        GaussLine(line, acc, w * 4, reach, n, iw);
        uint8_t* t = Row(tmp, y);
        for (int i = 0; i < w * 4; ++i) t[i] = static_cast<uint8_t>(acc[i]);
    }

    // Vertical: whole rows at once, so that every read runs along a row.
    // The rows y - reach .. y + reach, clamped to the image, are summed
    // pairwise with the same weights.
    for (int y = 0; y < h; ++y) {
        for (int i = 0; i < w * 4; ++i) acc[i] = 0;
        // Rows above and below the image are clamped to the edge rows, the same edge rule as the
        // horizontal padding.
        auto rowAt = [&](int r) { return Row(tmp, r < 0 ? 0 : r >= h ? h - 1 : r); };
        for (int k = 1; k < n; ++k) {
            const uint8_t* __restrict a = rowAt(y - 2 * k + 1);
            const uint8_t* __restrict b = rowAt(y - 2 * k);
            const uint8_t* __restrict c = rowAt(y + 2 * k - 1);
            const uint8_t* __restrict d = rowAt(y + 2 * k);
            const int32_t weight = iw[k];
            for (int i = 0; i < w * 4; ++i) acc[i] += weight * (a[i] + b[i] + c[i] + d[i]);
        }
        const uint8_t* centre = Row(tmp, y);
        uint8_t* out = Row(dst, y);
        for (int i = 0; i < w * 4; ++i) out[i] = static_cast<uint8_t>(((acc[i] >> 1) + iw[0] * centre[i]) >> 16);
    }
    KY_FREE(scratch);
    return 0;
}

// Averages each factor x factor box into one pixel; the shift is log2(factor squared): 2 gives 2,
// 4 gives 4, 8 gives 6. Four channel values 10, 20, 30, 40 sum to 100 and give 25.
int FilterDownScaleKernel(const BaseImage* src, BaseImage* dst, int factor)
{
    const int shift = factor == 2 ? 2 : factor == 4 ? 4 : factor == 8 ? 6 : -1;
    // dst may be smaller than src / factor; source pixels beyond the covered boxes are ignored.
    if (shift < 0 || !IsArgb8(src) || !IsArgb8(dst) || dst->width > src->width / factor ||
        dst->height > src->height / factor)
        return -1;
    for (int y = 0; y < dst->height; ++y) {
        uint8_t* d = Row(dst, y);
        for (int x = 0; x < dst->width; ++x, d += 4) {
            int sum[4] = {0, 0, 0, 0};
            for (int j = 0; j < factor; ++j) {
                const uint8_t* s = Row(src, y * factor + j) + static_cast<ptrdiff_t>(x) * factor * 4;
                for (int i = 0; i < factor * 4; i += 4)
                    for (int c = 0; c < 4; ++c) sum[c] += s[i + c];
            }
            for (int c = 0; c < 4; ++c) d[c] = static_cast<uint8_t>(sum[c] >> shift);
        }
    }
    return 0;
}

// Compare 2 selects pixels darker than t, 5 brighter; any other value returns -1. t 0.5 gives a
// limit of 522240, brightness 127.5 in byte units.
int FilterBrightClipKernel(const BaseImage* src, BaseImage* dst, int compare, float t, int fillFlag, const float* fill)
{
    if (compare != 2 && compare != 5) return -1;
    const int32_t limit = FloatToIntTrunc(t * 255.0f * 4096.0f);
    const uint32_t fillPixel = PackFloatColour(fill);
    const bool greater = compare == 5;
    return ForEachPixel(src, dst, [&](const uint8_t* s, uint8_t* d) {
        const int32_t y = FilterBrightness(s);
        const bool beyond = greater ? y > limit : y < limit;
        // With fillFlag, selected pixels become the fill colour and the rest are copied; without
        // it, selected pixels leave dst as it was and only the others are copied.
        if (fillFlag) {
            if (beyond) std::memcpy(d, &fillPixel, 4);
            else std::memcpy(d, s, 4);
        } else if (!beyond) {
            std::memcpy(d, s, 4);
        }
    });
}

// Remaps lightness so that low maps to 0 and high to 255, then rebuilds the colour from its hue
// and saturation; equal bounds return -1, and high below low inverts the ramp.
int FilterBrightnessScaleKernel(const BaseImage* src, BaseImage* dst, int low, int high)
{
    if (high == low) return -1;
    // 255 x 4096 divided by the range: low 64 and high 192 give 8160, so a lightness of 128
    // becomes (64 x 8160) >> 12 = 127.
    const int scale = 0xFF000 / (high - low);
    return ForEachPixel(src, dst, [&](const uint8_t* p, uint8_t* out) {
        const int r = p[2], g = p[1], b = p[0];
        const int max = std::max({r, g, b}), min = std::min({r, g, b}), d = max - min, l = (max + min) >> 1;
        // A grey pixel keeps saturation 0, so Desaturate turns its components into 128 and
        // ApplyLightness(128, l) then returns l itself.
        int s = 0, hr = 255, hg = 0, hb = 0;
        if (d != 0) {
            s = static_cast<int>(FilterQuotient(static_cast<uint32_t>(d * 256),
                                                static_cast<uint32_t>(l > 128 ? 512 - max - min : max + min)));
            const HueDistances c = Distances(r, g, b, max, d);
            // The largest channel becomes 255 and one other component becomes the difference of
            // distances, giving a fully saturated colour of the pixel's hue.
            if (r == max) {
                hr = 255;
                if (c.cB > c.cG) hg = c.cB - c.cG, hb = 0;
                else hg = 0, hb = c.cG - c.cB;
            } else if (g == max) {
                hg = 255;
                if (c.cR > c.cB) hr = 0, hb = c.cR - c.cB;
                else hr = c.cB - c.cR, hb = 0;
            } else {
                hb = 255;
                if (c.cG > c.cR) hr = c.cG - c.cR, hg = 0;
                else hr = 0, hg = c.cR - c.cG;
            }
        }
        int lightness = ((l - low) * scale) >> 12;
        hr = Desaturate(hr, s), hg = Desaturate(hg, s), hb = Desaturate(hb, s);
        // A lightness below 0 gives black; above 255 it is held at 255.
        if (lightness < 0) {
            out[0] = out[1] = out[2] = 0;
        } else {
            lightness = std::min(lightness, 255);
            out[2] = static_cast<uint8_t>(Clamp255(ApplyLightness(hr, lightness)));
            out[1] = static_cast<uint8_t>(Clamp255(ApplyLightness(hg, lightness)));
            out[0] = static_cast<uint8_t>(Clamp255(ApplyLightness(hb, lightness)));
        }
        out[3] = p[3];
    });
}

int FilterHsbKernel(const BaseImage* src, BaseImage* dst, int hueMode, float h, float s, float b)
{
    // Hue runs over 1536 units, 256 for each of the six colour sectors, so h 1 is a full turn.
    const int32_t hueShift = FloatToIntTrunc(h * 6.0f * 256.0f);
    const int32_t sat = FloatToIntTrunc((s > 0.0f ? s * 5.0f : s) * 256.0f);
    // Beyond +-256 every channel already ends at 255 or 0.
    const int32_t bright = std::clamp(FloatToIntTrunc(b * 256.0f), -256, 256);
    return ForEachPixel(src, dst, [&](const uint8_t* p, uint8_t* out) {
        int ch[3] = {p[2], p[1], p[0]};  // R, G, B
        // A brightness beyond +-100 would carry the channels out of range:
        // they are held to 0..255.
        for (int& c : ch) c = Clamp255(bright > 0 ? c + (((255 - c) * bright) >> 8) : (c * (bright + 256)) >> 8);
        const int r = ch[0], g = ch[1], bl = ch[2];
        const int max = std::max({r, g, bl}), min = std::min({r, g, bl}), l = (max + min) >> 1;
        const int d = max - min;
        const int pixelSat =
            d == 0 ? 0
                   : static_cast<int>(FilterQuotient(static_cast<uint32_t>(d * 256),
                                                     static_cast<uint32_t>(l > 128 ? 512 - max - min : max + min)));
        int hue;
        // Hue mode 1 replaces every pixel's hue with the shift; a full turn of 1536 becomes 0.
        if (hueMode == 1) {
            hue = hueShift == 1536 ? 0 : hueShift;
        } else {
            hue = 0;
            if (d != 0) {
                const HueDistances c = Distances(r, g, bl, max, d);
                // Red, green and blue peaks start their sectors at 0, 512 and 1024; a negative
                // offset wraps into the top sector.
                hue = r == max ? c.cB - c.cG : g == max ? c.cR - c.cB + 512 : c.cG - c.cR + 1024;
                if (hue < 0) hue += 1536;
            }
            hue += hueShift;
            if (hue < 0) hue += 1536;
            else if (hue >= 1536) hue -= 1536;
        }
        // sat of -256 gives grey; positive sat was scaled by 5 above and the result is capped at
        // 256, full saturation.
        const int s2 = std::min(256, ((sat + 256) * pixelSat) >> 8);
        const int f = hue & 255;
        int hc[3];
        // Each branch builds the fully saturated colour of one 256-unit sector; f is the position
        // inside it.
        if (hue < 256) hc[0] = 255, hc[1] = f, hc[2] = 0;
        else if (hue < 512) hc[0] = 255 - f, hc[1] = 255, hc[2] = 0;
        else if (hue < 768) hc[0] = 0, hc[1] = 255, hc[2] = f;
        else if (hue < 1024) hc[0] = 0, hc[1] = 255 - f, hc[2] = 255;
        else if (hue < 1280) hc[0] = f, hc[1] = 0, hc[2] = 255;
        else hc[0] = 255, hc[1] = 0, hc[2] = 255 - f;
        // hc holds R, G, B, so index i is written to byte 2 - i.
        for (int i = 0; i < 3; ++i)
            out[2 - i] = static_cast<uint8_t>(Clamp255(ApplyLightness(Desaturate(hc[i], s2), l)));
        out[3] = p[3];
    });
}

// Inverts the three colour bytes and keeps alpha.
int FilterInvertKernel(const BaseImage* src, BaseImage* dst)
{
    return ForEachPixel(src, dst, [](const uint8_t* s, uint8_t* d) {
        d[0] = static_cast<uint8_t>(255 - s[0]);
        d[1] = static_cast<uint8_t>(255 - s[1]);
        d[2] = static_cast<uint8_t>(255 - s[2]);
        d[3] = s[3];
    });
}

// a and b set the input range, d and e the output range, all as fractions of 255; the gamma comes
// from LevelGammaTable. a 0.2 and b 0.8 give inMin 51 and range 153, so a channel of 128 reads
// index 128; with gamma 1 and the full output range that gives 127.
int FilterLevelKernel(const BaseImage* src, BaseImage* dst, float a, float b, float d, float e)
{
    const int inMin = FloatToIntTrunc(a * 255.0f);
    const int inRange = FloatToIntTrunc(b * 255.0f) - inMin;
    const int outMin = FloatToIntTrunc(d * 255.0f);
    const int outRange = FloatToIntTrunc(e * 255.0f) - outMin;
    const int32_t* table = LevelGammaTable.table;
    auto level = [&](int c) {
        // An empty input range is a step at the input minimum.
        const int i = inRange == 0 ? (c >= inMin ? 255 : -1) : ((c - inMin) * 256) / inRange;
        const int v = i < 0 ? table[0] : i > 255 ? table[255] : table[i];
        return static_cast<uint8_t>(Clamp255((v * outRange + outMin * 256) >> 8));
    };
    return ForEachPixel(src, dst, [&](const uint8_t* s, uint8_t* o) {
        o[0] = level(s[0]);
        o[1] = level(s[1]);
        o[2] = level(s[2]);
        o[3] = s[3];
    });
}

// Pixels whose brightness is below the threshold take colour1, the rest colour2; the brightness is
// in byte x 4096 units, so the threshold is compared in bytes: 128 gives a limit of 524288.
int FilterTwoColorKernel(const BaseImage* src, BaseImage* dst, float threshold, const float* colour1,
                         const float* colour2)
{
    if (!colour1 || !colour2) return -1;
    const int32_t limit = FloatToIntTrunc(threshold * 4096.0f);
    const uint32_t below = PackFloatColour(colour1), above = PackFloatColour(colour2);
    return ForEachPixel(src, dst, [&](const uint8_t* s, uint8_t* d) {
        std::memcpy(d, FilterBrightness(s) < limit ? &below : &above, 4);
    });
}

// Samples the first row at 256 evenly spaced points, position i x width / 256: a width of 100 maps
// i 128 to pixel 50. reverse fills the ramp from the end.
int GradientRampFromImage(const BaseImage* gradient, int reverse, uint32_t* ramp)
{
    if (!IsArgb8(gradient) || !ramp) return -1;
    const uint8_t* row = Row(gradient, 0);
    int position = 0;
    for (int i = 0; i < 256; ++i, position += gradient->width) {
        uint32_t pixel;
        std::memcpy(&pixel, row + static_cast<ptrdiff_t>(position >> 8) * 4, 4);
        ramp[reverse ? 255 - i : i] = pixel;
    }
    return 0;
}

// The brightness shifted by 12 indexes the 256-entry ramp, so it relies on FilterBrightness
// staying below 256 x 4096.
int FilterGradientMapKernel(const BaseImage* src, BaseImage* dst, const uint32_t* ramp)
{
    if (!ramp) return -1;
    return ForEachPixel(src, dst,
                        [&](const uint8_t* s, uint8_t* d) { std::memcpy(d, &ramp[FilterBrightness(s) >> 12], 4); });
}

// Dividing by 256 rather than 255 slightly darkens even opaque pixels: 200 at alpha 255 becomes
// 199.
int FilterPremultipliedAlphaKernel(const BaseImage* src, BaseImage* dst)
{
    return ForEachPixel(src, dst, [](const uint8_t* s, uint8_t* d) {
        for (int c = 0; c < 3; ++c) d[c] = static_cast<uint8_t>((s[c] * s[3]) >> 8);
        d[3] = s[3];
    });
}

// Reverses premultiplication: 100 at alpha 128 becomes 199; alpha 0 gives black.
int FilterInterpolatedAlphaKernel(const BaseImage* src, BaseImage* dst)
{
    return ForEachPixel(src, dst, [](const uint8_t* s, uint8_t* d) {
        const int a = s[3];
        for (int c = 0; c < 3; ++c) d[c] = a == 0 ? 0 : static_cast<uint8_t>(std::min(255, (s[c] * 255) / a));
        d[3] = static_cast<uint8_t>(a);
    });
}

// ---- Blends -----------------------------------------------------------------------------

namespace {

// The blended value X of one channel for the types that mix X with the
// source (0 and 2..13).
inline int BlendChannel(int type, int s, int b)
{
    // Type 0 takes the blend value, 2 multiplies, 3 subtracts, 4 adds, 5 inverts the product of
    // the inverses, 9 and 10 take the smaller and larger; unknown types return s, so the mix
    // leaves the pixel as it was.
    switch (type) {
    case 0: return b;
    case 2: return (s * b) >> 8;
    case 3: return std::max(s - b, 0);
    case 4: return std::min(s + b, 255);
    case 5: return 255 - (((255 - s) * (255 - b)) >> 8);
    // Below 128 the product is doubled: s 64 and b 200 give (64 x 200 x 2) >> 8 = 100.
    case 6: return s < 128 ? (s * b * 2) >> 8 : std::min(255, ((((256 - b) * s + b * 256) * 2) >> 8) - 255);
    // b of 255 is handled apart because it would divide by zero.
    case 7: return b == 255 ? 255 : std::min(255, (s * 256) / (255 - b));
    // Dividing by b + 1 keeps the divisor non-zero when b is 0.
    case 8: return std::max(0, 255 + ((s - 255) * 256) / (b + 1));
    case 9: return std::min(s, b);
    case 10: return std::max(s, b);
    case 11: {
        const float bf = static_cast<float>(b) / 255.0f;
        // The exponent runs from 2 at b 0, darkening, through about 1 near 128, to 0.5 at b 255,
        // brightening.
        const float e = b < 128 ? 2.0f * (1.0f - bf) : 0.5f / bf;
        return Clamp255(FloatToIntTrunc(std::pow(static_cast<float>(s) / 255.0f, e) * 255.0f));
    }
    case 12: return b < 128 ? (s * b * 2) >> 8 : std::min(255, ((((256 - b) * s + b * 256) * 2) >> 8) - 255);
    case 13: return std::min(255, (((128 - b) * s + b * 128) * 2) >> 8);
    default: return s;
    }
}

// Like ForEachPixel but all three images must match src in size.
template <class Op>
int ForEachBlendPixel(const BaseImage* src, const BaseImage* blend, BaseImage* dst, Op&& op)
{
    if (!SameSize(src, dst) || !SameSize(src, blend)) return -1;
    for (int y = 0; y < src->height; ++y) {
        const uint8_t* s = Row(src, y);
        const uint8_t* b = Row(blend, y);
        uint8_t* d = Row(dst, y);
        for (int x = 0; x < src->width; ++x, s += 4, b += 4, d += 4) op(s, b, d);
    }
    return 0;
}

// Moves each colour byte from s toward the blended value by the blend pixel's alpha times u, over
// 65536; s 100, blended 200, alpha 255 and u 128 give 149. The source alpha is kept.
template <int Type>
int BlendMixed(const BaseImage* src, const BaseImage* blend, BaseImage* dst, int u)
{
    return ForEachBlendPixel(src, blend, dst, [u](const uint8_t* s, const uint8_t* b, uint8_t* d) {
        const int weight = b[3] * u;
        for (int c = 0; c < 3; ++c) {
            const int x = BlendChannel(Type, s[c], b[c]);
            d[c] = static_cast<uint8_t>((s[c] * 65536 + (x - s[c]) * weight) >> 16);
        }
        d[3] = s[3];
    });
}

// Moves the source alpha toward source x blend alpha / 256 by u x 255 / 65536: sa 200, ba 128 and
// u 256 give 100.
inline int MultipliedAlpha(int sa, int ba, int u) { return (sa * 65536 + (((ba * sa) >> 8) - sa) * u * 255) >> 16; }

}  // namespace

// Types 0 and 2..13 mix through BlendChannel, 14..17 composite or change alpha; type 1 and any
// other value return -1.
int FilterBlendKernel(int type, const BaseImage* src, const BaseImage* blend, BaseImage* dst, int u)
{
    switch (type) {
    case 0: return BlendMixed<0>(src, blend, dst, u);
    case 2: return BlendMixed<2>(src, blend, dst, u);
    case 3: return BlendMixed<3>(src, blend, dst, u);
    case 4: return BlendMixed<4>(src, blend, dst, u);
    case 5: return BlendMixed<5>(src, blend, dst, u);
    case 6: return BlendMixed<6>(src, blend, dst, u);
    case 7: return BlendMixed<7>(src, blend, dst, u);
    case 8: return BlendMixed<8>(src, blend, dst, u);
    case 9: return BlendMixed<9>(src, blend, dst, u);
    case 10: return BlendMixed<10>(src, blend, dst, u);
    case 11: return BlendMixed<11>(src, blend, dst, u);
    case 12: return BlendMixed<12>(src, blend, dst, u);
    case 13: return BlendMixed<13>(src, blend, dst, u);
    case 14:
        return ForEachBlendPixel(src, blend, dst, [u](const uint8_t* s, const uint8_t* b, uint8_t* d) {
            // Composites the blend pixel over the source with alpha scaled by u; total is the
            // result alpha in 1/256. Both pixels fully transparent leave dst unchanged; with a 0
            // and sa 255 the source comes out as it was.
            const uint32_t a = static_cast<uint32_t>(b[3] * u) >> 8, sa = s[3];
            const uint32_t total = sa * (256 - a) + a * 256;
            if (total == 0) return;
            for (int c = 0; c < 3; ++c) d[c] = static_cast<uint8_t>((s[c] * sa * (256 - a) + b[c] * a * 256) / total);
            d[3] = static_cast<uint8_t>(total >> 8);
        });
    case 15:
        return ForEachBlendPixel(src, blend, dst, [u](const uint8_t* s, const uint8_t* b, uint8_t* d) {
            // Unlike type 14, the source colour keeps its full weight sa rather than sa x (256 -
            // a), and each colour is capped at 255.
            const int a = (b[3] * u) >> 8, sa = s[3];
            const int total = ((256 - a) * sa + a * 256) >> 8;
            if (total == 0) return;
            for (int c = 0; c < 3; ++c) d[c] = static_cast<uint8_t>(std::min(255, (s[c] * sa + b[c] * a) / total));
            d[3] = static_cast<uint8_t>(total);
        });
    case 16:
        return ForEachBlendPixel(src, blend, dst, [u](const uint8_t* s, const uint8_t* b, uint8_t* d) {
            // Colours are copied and only the alpha changes.
            d[0] = s[0], d[1] = s[1], d[2] = s[2];
            d[3] = static_cast<uint8_t>(MultipliedAlpha(s[3], b[3], u));
        });
    case 17:
        // Treats source colours as premultiplied: each is divided by the source alpha and
        // multiplied by the new one, so 100 at alpha 128 becomes 200 straight and 50 at alpha 64.
        return ForEachBlendPixel(src, blend, dst, [u](const uint8_t* s, const uint8_t* b, uint8_t* d) {
            const int alpha = MultipliedAlpha(s[3], b[3], u), sa = s[3];
            d[3] = static_cast<uint8_t>(alpha);
            for (int c = 0; c < 3; ++c) {
                const int straight = sa == 0 ? 0 : std::min(255, (s[c] * 256) / sa);
                d[c] = static_cast<uint8_t>((alpha * straight) >> 8);
            }
        });
    default: return -1;
    }
}

// Selectors 0..3 pick R, G, B, A of src and 4..7 those of blend; any other value leaves that
// destination byte unchanged. red 6 writes the blend pixel's blue into the destination red byte.
int FilterChannelMixKernel(const BaseImage* src, const BaseImage* blend, BaseImage* dst, int red, int green, int blue,
                           int alpha)
{
    // Selector -> (image, byte): R, G, B, A are bytes 2, 1, 0, 3.
    static constexpr int kByte[4] = {2, 1, 0, 3};
    // Ordered by destination byte, so index i is written to d[i].
    const int selectors[4] = {blue, green, red, alpha};  // by destination byte
    return ForEachBlendPixel(src, blend, dst, [&](const uint8_t* s, const uint8_t* b, uint8_t* d) {
        for (int i = 0; i < 4; ++i) {
            const int sel = selectors[i];
            if (sel < 0 || sel > 7) continue;
            d[i] = (sel < 4 ? s : b)[kByte[sel & 3]];
        }
    });
}

}  // namespace KyLib
