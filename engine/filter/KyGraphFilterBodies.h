#pragma once
// The drawing bodies whose shader and constants are the same on every
// hardware back end, over the back end's own draw of one pass, and the
// table of a back end's filter bodies built around them.
#include "filter/KyGraphFilter.h"

namespace KyLib {

// How a pass draws besides its shader and constants: with point sampling
// (or with the sampling the operation's state chose), and how many of the
// caller's shader textures it takes over and puts back afterwards (a second
// texture beyond them stays bound).
struct FilterPassStyle {
    bool point;
    int savedTextures;
};

// A back end's draw of one pass: the set-up's shader with its constants,
// second (a Graph or ShadowMap handle, or -1) as the second texture.
using FilterSetupDraw = int (*)(FilterJob* job, const FilterPassSetup& setup, int second, FilterPassStyle style);

template <FilterSetupDraw Draw>
struct FilterSharedBodies {
    static constexpr FilterPassStyle kPoint{true, 1};

    static int BrightClip(FilterJob* job, int compare, float t, int fillFlag, const float* fill)
    {
        FilterPassSetup setup{};
        if (FilterBrightClipSetup(compare, t, fillFlag, fill, &setup) < 0) return -1;
        return Draw(job, setup, -1, kPoint);
    }

    static int BrightnessScale(FilterJob* job, int low, int high)
    {
        FilterPassSetup setup{};
        if (FilterBrightnessScaleSetup(low, high, &setup) < 0) return -1;
        return Draw(job, setup, -1, kPoint);
    }

    static int GradientMap(FilterJob* job, int gradient, int reverse)
    {
        FilterPassSetup setup{};
        if (FilterGradientMapSetup(gradient, reverse, &setup) < 0) return -1;
        return Draw(job, setup, gradient, FilterPassStyle{true, 2});
    }

    // In one pass straight from colour to colour; in two, to hue,
    // saturation and lightness values and back.
    static int Hsb(FilterJob* job, int hueMode, float h6, float s, float b)
    {
        FilterPassSetup setup{};
        if (hueMode == 1) setup.slot = kFilterShaderHsbHlock, setup.fileName = "Hsb_HSB_HLOCK.pso";
        else if (job->passCount < 2) setup.slot = kFilterShaderHsbBase, setup.fileName = "Hsb_HSB_BASE.pso";
        else if (job->passIndex == 0) setup.slot = kFilterShaderHsbRgbToHsb, setup.fileName = "Hsb_RGB_TO_HSB.pso";
        else setup.slot = kFilterShaderHsbHsbToRgb, setup.fileName = "Hsb_HSB_TO_RGB.pso";
        FilterHsbConstants(h6, s, b, &setup);
        return Draw(job, setup, -1, kPoint);
    }

    static int Plain(FilterJob* job, int slot, const char* fileName)
    {
        FilterPassSetup setup{};
        setup.slot = slot, setup.fileName = fileName;
        return Draw(job, setup, -1, kPoint);
    }
    static int InterpolatedAlpha(FilterJob* job)
    {
        return Plain(job, kFilterShaderInterpolatedAlpha, "InterpolatedAlpha.pso");
    }
    static int Invert(FilterJob* job) { return Plain(job, kFilterShaderInvert, "Invert.pso"); }
    static int PremultipliedAlpha(FilterJob* job)
    {
        return Plain(job, kFilterShaderPremultipliedAlpha, "PremultipliedAlpha.pso");
    }

    // The ramp stays bound as the second texture, read with the state's
    // sampling.
    static int Level(FilterJob* job, float a, float b, float, float d, float e)
    {
        FilterPassSetup setup{};
        if (FilterLevelSetup(a, b, d, e, &setup) < 0) return -1;
        return Draw(job, setup, FilterShaderCache.levelRamp, FilterPassStyle{false, 1});
    }

    static int Mono(FilterJob* job, float cb, float cr)
    {
        FilterPassSetup setup{};
        FilterMonoSetup(cb, cr, &setup);
        return Draw(job, setup, -1, kPoint);
    }

    static int TwoColor(FilterJob* job, float threshold, const float* colour1, const float* colour2)
    {
        FilterPassSetup setup{};
        if (FilterTwoColorSetup(threshold, colour1, colour2, &setup) < 0) return -1;
        return Draw(job, setup, -1, kPoint);
    }

    // A back end's table: its framing steps and the bodies whose constants
    // are its own, with the shared ones.
    static constexpr FilterBackendOps Table(
        decltype(FilterBackendOps::BeginOperation) begin, decltype(FilterBackendOps::PrepareTargets) prepare,
        decltype(FilterBackendOps::CopyResult) copy, decltype(FilterBackendOps::EndOperation) end,
        decltype(FilterBackendOps::Blend) blend, decltype(FilterBackendOps::ChannelMix) channelMix,
        decltype(FilterBackendOps::DownScale) downScale, decltype(FilterBackendOps::Gauss) gauss)
    {
        return FilterBackendOps{begin,
                                prepare,
                                copy,
                                end,
                                blend,
                                channelMix,
                                BrightClip,
                                BrightnessScale,
                                downScale,
                                gauss,
                                GradientMap,
                                Hsb,
                                InterpolatedAlpha,
                                Invert,
                                Level,
                                Mono,
                                PremultipliedAlpha,
                                TwoColor};
    }
};

}  // namespace KyLib
