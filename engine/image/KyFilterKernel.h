#pragma once
// Pixel kernels of the graph filters and blends. Every image here is an
// A8R8G8B8 work image (bytes B, G, R, A per pixel); source, blend and
// destination have the same size unless a kernel says otherwise. The kernels
// take their parameters already normalised (clamped, scaled to 0..1) and do
// the fixed-point arithmetic the graph filters promise.
#include <cstdint>

#include "image/KyBaseImage.h"

namespace KyLib {

// Brightness of a B, G, R, A pixel in 1/4096 units (at most 255 x 4094).
inline int32_t FilterBrightness(const uint8_t* p) { return p[2] * 1224 + p[1] * 2404 + p[0] * 466; }

// n / d, rounded down, for n in 0..65535 and d in 1..511, by one multiply:
// with M = ceil(2^32 / d) the product n x M / 2^32 exceeds n / d by less than
// 2^-16, less than the 1 / d that separates n / d from the next integer.
inline uint32_t FilterQuotient(uint32_t n, uint32_t d)
{
    struct Table {
        uint64_t m[512];
        constexpr Table() : m{}
        {
            for (uint64_t i = 1; i < 512; ++i) m[i] = ((uint64_t{1} << 32) + i - 1) / i;
        }
    };
    static constexpr Table table;
    return static_cast<uint32_t>((n * table.m[d]) >> 32);
}

// The Gauss kernel of the last blur: the strength it was made for, the kernel
// width (8, 16 or 32) and its width / 2 normalised weights.
struct GaussKernelCacheRecord {
    float strength;
    int32_t width;
    float weights[16];
};
extern GaussKernelCacheRecord GaussKernelCache;

// The gamma table of the last level filter.
struct LevelGammaTableRecord {
    int32_t table[256];
    float gamma;
};
extern LevelGammaTableRecord LevelGammaTable;

// 8 up to a pixel width of 8, 16 up to 16, else 32.
int GaussKernelWidth(int pixelWidth);
// Rebuilds the cached kernel when the width differs or the strength moved by
// more than 0.0002; returns the cache.
const GaussKernelCacheRecord* GaussKernelUpdate(int kernelWidth, float strength);
// Entry i of the gamma ramp: trunc(pow(i / 255, 1 / gamma) x 255), 255 above.
int32_t LevelRampValue(int i, float gamma);
// Rebuilds the table when the gamma moved by more than 0.0001.
void LevelGammaTableUpdate(float gamma);

// Filters; each returns 0, or -1 when the images do not fit together.
int FilterMonoKernel(const BaseImage* src, BaseImage* dst, float cb, float cr);
// The blur of the cached kernel with `tmp` as the horizontal pass's output;
// a strength below 1e-7 copies the source.
int FilterGaussKernel(const BaseImage* src, BaseImage* tmp, BaseImage* dst, const GaussKernelCacheRecord* kernel);
// dst is (src width / factor) x (src height / factor); factor 2, 4 or 8.
int FilterDownScaleKernel(const BaseImage* src, BaseImage* dst, int factor);
// dst holds the old pixels; fill null for no fill colour (r, g, b, a floats).
int FilterBrightClipKernel(const BaseImage* src, BaseImage* dst, int compare, float t, int fillFlag, const float* fill);
int FilterBrightnessScaleKernel(const BaseImage* src, BaseImage* dst, int low, int high);
// h in turns (0..1, or -0.5..0.5 for a shift), s in -1..1, b unbounded.
int FilterHsbKernel(const BaseImage* src, BaseImage* dst, int hueMode, float h, float s, float b);
int FilterInvertKernel(const BaseImage* src, BaseImage* dst);
// a, b input range, d, e output range, all 0..1; the gamma table must be up
// to date.
int FilterLevelKernel(const BaseImage* src, BaseImage* dst, float a, float b, float d, float e);
// threshold on the 0..255 brightness scale; colours as r, g, b, a floats.
int FilterTwoColorKernel(const BaseImage* src, BaseImage* dst, float threshold, const float* colour1,
                         const float* colour2);
// ramp: 256 B, G, R, A pixels.
int FilterGradientMapKernel(const BaseImage* src, BaseImage* dst, const uint32_t* ramp);
// The 256-entry ramp from the first row of a gradient image.
int GradientRampFromImage(const BaseImage* gradient, int reverse, uint32_t* ramp);
int FilterPremultipliedAlphaKernel(const BaseImage* src, BaseImage* dst);
int FilterInterpolatedAlphaKernel(const BaseImage* src, BaseImage* dst);

// Blends: type 0 or 2..17, u the ratio in 0..256. Pixels a type leaves out
// keep what dst held.
int FilterBlendKernel(int type, const BaseImage* src, const BaseImage* blend, BaseImage* dst, int u);
// Selectors 0..3 source R, G, B, A; 4..7 blend R, G, B, A; others leave the
// channel as it is.
int FilterChannelMixKernel(const BaseImage* src, const BaseImage* blend, BaseImage* dst, int red, int green, int blue,
                           int alpha);

}  // namespace KyLib
