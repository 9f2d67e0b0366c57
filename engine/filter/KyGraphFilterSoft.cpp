// The type operations of the filter core: each normalises its parameters,
// hands them to the back end when it draws with pixel shaders, and otherwise
// runs its pixel kernel over the job's work images.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/KyNumeric.h"
#include "filter/KyGraphFilter.h"
#include "graphics/KyGraphicsInternal.h"
#include "image/KyFilterKernel.h"

namespace KyLib {

// Declared here for FilterDownScaleSoft, which calls it only on the first pass of a job that asks
// for inPlaceClear and whose source and destination are the same; its result is ignored there.
int FilterInPlaceClear(const FilterJob* job);

namespace {

// Only the value 1 selects the back end's shader draw; any other value runs the pixel kernels on
// the job's work images.
bool ShaderPath() { return GraphicsState.programmableShaders == 1; }

// Releases the work images without writing anything back.
int FilterWorkAbort(FilterJob* job)
{
    // Only images that hold pixels are released, so images that FilterWorkBegin never filled are
    // skipped. The -1 lets callers return this call directly as their failure.
    for (BaseImage* image : {&job->sourceImage, &job->blendImage, &job->destinationImage})
        if (image->pixels) BaseImageRelease(image);
    return -1;
}

// The frame of the operations that fill a new destination from the source
// (and blend) work image: begin, kernel, end.
template <class Kernel>
int RunNewDestination(FilterJob* job, Kernel&& kernel)
{
    // The other callers of FilterWorkBegin differ in its arguments: FilterDownScaleSoft passes its
    // own width and height in place of -1, -1, and FilterBrightClipSoft passes 0 in place of 1.
    if (FilterWorkBegin(job, 1, -1, -1) < 0) return -1;
    // A failing kernel leads to releasing rather than ending, so nothing is written back.
    if (kernel(&job->sourceImage, &job->destinationImage) < 0) return FilterWorkAbort(job);
    FilterWorkEnd(job);
    return 0;
}

// A NaN v fails both comparisons and comes back unchanged.
float Clamp(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }

}  // namespace

int FilterMonoSoft(FilterJob* job, float cb, float cr)
{
    if (GraphicsThreadCheck() < 0) return -1;
    // For example, cb 50 gives 0.25, and cb 150 gives 0.75, which is clamped to 0.5.
    cb = Clamp(cb / 200.0f, -0.5f, 0.5f);
    cr = Clamp(cr / 200.0f, -0.5f, 0.5f);
    if (ShaderPath()) {
        // The shader path reports 0 whatever the back end's draw returned, here and in every
        // operation below.
        FilterBackendMono(job, cb, cr);
        return 0;
    }
    return RunNewDestination(job, [&](const BaseImage* s, BaseImage* d) { return FilterMonoKernel(s, d, cb, cr); });
}

int FilterGaussSoft(FilterJob* job, int pixelWidth, float strength)
{
    if (GraphicsThreadCheck() < 0) return -1;
    // The record is looked up from the width and the strength. The shader path then takes the
    // record's width and weights but the strength passed in.
    const GaussKernelCacheRecord* kernel = GaussKernelUpdate(GaussKernelWidth(pixelWidth), strength);
    if (ShaderPath()) {
        FilterBackendGauss(job, kernel->width, strength, kernel->weights);
        return 0;
    }
    if (FilterWorkBegin(job, 1, -1, -1) < 0) return -1;
    BaseImage temporary{};
    // The intermediate image is made only when the record's strength reaches this small threshold.
    // Below it, temporary stays without pixels when FilterGaussKernel receives it.
    if (kernel->strength >= 1.0000000116860974e-07f &&
        BaseImageCreateArgb8(job->sourceImage.width, job->sourceImage.height, &temporary) < 0)
        return FilterWorkAbort(job);
    const int result = FilterGaussKernel(&job->sourceImage, &temporary, &job->destinationImage, kernel);
    // The intermediate is released before the result is checked, so it is freed on success and on
    // failure.
    if (temporary.pixels) BaseImageRelease(&temporary);
    if (result < 0) return FilterWorkAbort(job);
    FilterWorkEnd(job);
    return 0;
}

int FilterDownScaleSoft(FilterJob* job, int factor)
{
    if (GraphicsThreadCheck() < 0) return -1;
    if (ShaderPath()) {
        FilterBackendDownScale(job, factor);
        return 0;
    }
    // Integer division drops a partial block: an area 10 wide with factor 4 gives width 2. factor
    // must be nonzero here.
    const int width = (job->right - job->left) / factor, height = (job->bottom - job->top) / factor;
    // An area smaller than one block has no result.
    if (width <= 0 || height <= 0) return 0;
    if (FilterWorkBegin(job, 1, width, height) < 0) return -1;
    if (FilterDownScaleKernel(&job->sourceImage, &job->destinationImage, factor) < 0) return FilterWorkAbort(job);
    if (job->inPlaceClear && job->source == job->destination && job->passIndex == 0) FilterInPlaceClear(job);
    FilterWorkEnd(job);
    return 0;
}

int FilterBrightClipSoft(FilterJob* job, int compare, float threshold, int fillFlag, const float* fill)
{
    if (GraphicsThreadCheck() < 0) return -1;
    // Only compare modes 2 and 5 are accepted, and fill may be null only when fillFlag is 0.
    if (compare != 2 && compare != 5) return -1;
    if (fillFlag && !fill) return -1;
    // For example, threshold 128 gives about 0.502, and 300 is clamped to 1.
    const float t = Clamp(threshold / 255.0f, 0.0f, 1.0f);
    if (ShaderPath()) {
        FilterBackendBrightClip(job, compare, t, fillFlag, fill);
        return 0;
    }
    if (FilterWorkBegin(job, 0, -1, -1) < 0) return -1;
    if (FilterBrightClipKernel(&job->sourceImage, &job->destinationImage, compare, t, fillFlag, fill) < 0)
        return FilterWorkAbort(job);
    FilterWorkEnd(job);
    return 0;
}

int FilterBrightnessScaleSoft(FilterJob* job, int low, int high)
{
    if (GraphicsThreadCheck() < 0) return -1;
    // A pair left equal after clamping is widened by one, so 100 and 100 become 100 and 101. A low
    // above high, such as 200 and 50, is kept as it is.
    low = std::clamp(low, 0, 254);
    high = std::clamp(high, 1, 255);
    if (low == high) high = low + 1;
    if (ShaderPath()) {
        FilterBackendBrightnessScale(job, low, high);
        return 0;
    }
    return RunNewDestination(
        job, [&](const BaseImage* s, BaseImage* d) { return FilterBrightnessScaleKernel(s, d, low, high); });
}

int FilterHsbSoft(FilterJob* job, int hueMode, float hue, float saturation, float brightness)
{
    if (GraphicsThreadCheck() < 0) return -1;
    // With a nonzero hueMode the hue is a fraction of a full turn from 0 to 1. Otherwise it is a
    // signed half turn: 90 gives 0.25 in both modes, and 270 is clamped to 0.5 in mode 0.
    // Brightness is not clamped.
    const float h = hueMode != 0 ? Clamp(hue / 360.0f, 0.0f, 1.0f) : Clamp(hue / 360.0f, -0.5f, 0.5f);
    const float s = Clamp(saturation / 100.0f, -1.0f, 1.0f);
    const float b = brightness / 100.0f;
    if (ShaderPath()) {
        // The shader takes the hue in sixths, so 0.25 becomes 1.5.
        FilterBackendHsb(job, hueMode, h * 6.0f, s, b);
        return 0;
    }
    return RunNewDestination(
        job, [&](const BaseImage* src, BaseImage* d) { return FilterHsbKernel(src, d, hueMode, h, s, b); });
}

int FilterInvertSoft(FilterJob* job)
{
    if (GraphicsThreadCheck() < 0) return -1;
    if (ShaderPath()) {
        FilterBackendInvert(job);
        return 0;
    }
    return RunNewDestination(job, FilterInvertKernel);
}

namespace {

// The 256 x 1 ramp Graph of the shader path, rebuilt when the gamma moves.
int UpdateLevelRampGraph(float gamma)
{
    // A reference, so the handle and the gamma are updated in the shared cache itself.
    FilterShaderCacheRecord& cache = FilterShaderCache;
    bool created = false;
    // -1 marks that no ramp Graph exists yet.
    if (cache.levelRamp == -1) {
        GraphCreateSettings settings;
        InitGraphCreateSettings(&settings, 32, 0, 0);
        const int graph = CreateBlankGraph(&settings, 256, 1, 0, 0, 0, 0, nullptr);
        if (graph < 0) return -1;
        cache.levelRamp = graph;
        HandleSetDeletedFlag(graph, &cache.levelRamp);
        // The sentinel gamma forces a rebuild. If building the image fails below, the sentinel
        // stays in place, so a later call still rebuilds.
        cache.levelRampGamma = -1.0e7f;
        created = true;
    }
    // The ramp is kept while the gamma moves by 0.0001 or less, so going from 1.0 to 1.00005
    // reuses it.
    if (created || std::fabs(cache.levelRampGamma - gamma) > 0.0001f) {
        BaseImage ramp{};
        if (BaseImageCreateXrgb8(256, 1, &ramp) < 0) return -1;
        auto* pixels = static_cast<uint8_t*>(ramp.pixels);
        // All four bytes of pixel i get the same value, giving one grey level per input level.
        for (int i = 0; i < 256; ++i) std::memset(pixels + 4 * i, LevelRampValue(i, gamma), 4);
        const RECT whole{0, 0, 256, 1};
        TransferImageToGraphCore(&whole, 0, 0, cache.levelRamp, &ramp, nullptr, 0, 0, 0, nullptr);
        cache.levelRampGamma = gamma;
        BaseImageRelease(&ramp);
    }
    return 0;
}

}  // namespace

int FilterLevelSoft(FilterJob* job, float inMin, float inMax, float gamma, float outMin, float outMax)
{
    if (GraphicsThreadCheck() < 0) return -1;
    // a and b bound the input range, and d and e bound the output range, each from 0 to 1; for
    // example, inMin 64 gives about 0.251.
    float a = Clamp(inMin / 255.0f, 0.0f, 1.0f), b = Clamp(inMax / 255.0f, 0.0f, 1.0f);
    float d = Clamp(outMin / 255.0f, 0.0f, 1.0f), e = Clamp(outMax / 255.0f, 0.0f, 1.0f);
    // The floor keeps a zero or negative gamma out of the ramp and the gamma table.
    if (gamma < 0.001f) gamma = 0.001f;
    // An inverted range collapses to its upper end: inMin 200 with inMax 100 sets both to 100/255.
    if (a > b) a = b;
    if (d > e) d = e;
    if (ShaderPath()) {
        if (UpdateLevelRampGraph(gamma) < 0) return -1;
        FilterBackendLevel(job, a, b, gamma, d, e);
        return 0;
    }
    // The kernel is not given the gamma, so the table must be brought up to date before
    // RunNewDestination.
    LevelGammaTableUpdate(gamma);
    return RunNewDestination(job,
                             [&](const BaseImage* s, BaseImage* o) { return FilterLevelKernel(s, o, a, b, d, e); });
}

int FilterTwoColorSoft(FilterJob* job, float threshold, const float* colour1, const float* colour2)
{
    if (GraphicsThreadCheck() < 0) return -1;
    // The threshold is passed on unnormalised, unlike the other operations' parameters.
    if (!colour1 || !colour2) return -1;
    if (ShaderPath()) {
        FilterBackendTwoColor(job, threshold, colour1, colour2);
        return 0;
    }
    return RunNewDestination(
        job, [&](const BaseImage* s, BaseImage* d) { return FilterTwoColorKernel(s, d, threshold, colour1, colour2); });
}

int FilterGradientMapSoft(FilterJob* job, int gradient, int reverse)
{
    if (GraphicsThreadCheck() < 0) return -1;
    if (ShaderPath()) {
        FilterBackendGradientMap(job, gradient, reverse);
        return 0;
    }
    int width = 0, height = 0;
    BaseImage image{};
    // gradient is read as a Graph. Failure here happens before any work begins, so there are no
    // work images to release.
    if (DrawTargetSize(gradient, &width, &height) < 0 || GraphAreaToBaseImage(gradient, &image, nullptr) < 0) return -1;
    // The ramp lives on the stack. The lambda captures it by reference and is run before this
    // function returns.
    uint32_t ramp[256];
    GradientRampFromImage(&image, reverse, ramp);
    BaseImageRelease(&image);
    return RunNewDestination(job,
                             [&](const BaseImage* s, BaseImage* d) { return FilterGradientMapKernel(s, d, ramp); });
}

int FilterPremultipliedAlphaSoft(FilterJob* job)
{
    if (GraphicsThreadCheck() < 0) return -1;
    if (ShaderPath()) {
        FilterBackendPremultipliedAlpha(job);
        return 0;
    }
    return RunNewDestination(job, FilterPremultipliedAlphaKernel);
}

int FilterInterpolatedAlphaSoft(FilterJob* job)
{
    if (GraphicsThreadCheck() < 0) return -1;
    if (ShaderPath()) {
        FilterBackendInterpolatedAlpha(job);
        return 0;
    }
    return RunNewDestination(job, FilterInterpolatedAlphaKernel);
}

int FilterBlendSoft(FilterJob* job)
{
    if (GraphicsThreadCheck() < 0) return -1;
    if (ShaderPath()) {
        FilterBackendBlend(job);
        return 0;
    }
    // The ratio is scaled to 256ths with truncation: 0.5 gives 128, and 0.999 gives 255.
    const int u = FloatToIntTrunc(job->ratio * 256.0f);
    return RunNewDestination(
        job, [&](const BaseImage* s, BaseImage* d) { return FilterBlendKernel(job->type, s, &job->blendImage, d, u); });
}

int FilterChannelMixSoft(FilterJob* job, int red, int green, int blue, int alpha)
{
    if (GraphicsThreadCheck() < 0) return -1;
    if (ShaderPath()) {
        FilterBackendChannelMix(job, red, green, blue, alpha);
        return 0;
    }
    // The blend work image serves as the second source of the mix. The four channel arguments are
    // passed on unchecked.
    return RunNewDestination(job, [&](const BaseImage* s, BaseImage* d) {
        return FilterChannelMixKernel(s, &job->blendImage, d, red, green, blue, alpha);
    });
}

}  // namespace KyLib
