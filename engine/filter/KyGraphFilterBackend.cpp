// The filter back-end dispatchers. The software renderer runs every
// operation as one CPU pass straight into the destination; a hardware back
// end without programmable pixel shaders does the same. With pixel shaders
// every step goes to the bodies the current back end installed; a back end
// that has installed none draws nothing and reports the step as missing.
#include "base/KyNotBuilt.h"
#include "filter/KyGraphFilter.h"
#include "graphics/KyGraphicsInternal.h"

namespace KyLib {

namespace {

// By GraphicsApiType: 0 the software renderer (never set), 1 Direct3D 9,
// 2 Direct3D 11.
constinit const FilterBackendOps* gFilterBackends[3] = {nullptr, nullptr, nullptr};

bool HardwareBackend() { return GraphicsApiType == 1 || GraphicsApiType == 2; }
bool ShaderBackend() { return HardwareBackend() && GraphicsState.programmableShaders == 1; }
const FilterBackendOps* Bodies() { return HardwareBackend() ? gFilterBackends[GraphicsApiType] : nullptr; }

}  // namespace

void FilterBackendInstall(int apiType, const FilterBackendOps* ops)
{
    if (apiType == 1 || apiType == 2) gFilterBackends[apiType] = ops;
}

int FilterBackendBeginOperation(FilterJob* job, const FilterParams* params)
{
    job->passCount = 1;
    job->workTargetFlag = 0;
    if (!ShaderBackend()) return 0;
    if (const FilterBackendOps* ops = Bodies()) return ops->BeginOperation(job, params);
    KY_NOT_BUILT();
    return -1;
}

int FilterBackendPrepareTargets(FilterJob* job, int32_t* currentSource, int32_t* target)
{
    if (ShaderBackend()) {
        if (const FilterBackendOps* ops = Bodies()) return ops->PrepareTargets(job, currentSource, target);
        KY_NOT_BUILT();
        return -1;
    }
    *target = job->destination;
    return 0;
}

int FilterBackendCopyResult(FilterJob* job, int lastTarget, int lastResult)
{
    if (!HardwareBackend()) return 0;
    if (const FilterBackendOps* ops = Bodies()) return ops->CopyResult(job, lastTarget, lastResult);
    if (lastResult < 0 || !ShaderBackend()) return 0;
    KY_NOT_BUILT();
    return -1;
}

int FilterBackendEndOperation()
{
    if (!ShaderBackend()) return 0;
    if (const FilterBackendOps* ops = Bodies()) return ops->EndOperation();
    KY_NOT_BUILT();
    return -1;
}

// The drawing steps draw nothing on the software renderer.
#define KY_FILTER_DRAWING_STEP(name, body, parameters, arguments)               \
    int name parameters                                                         \
    {                                                                           \
        if (!HardwareBackend()) return 0;                                       \
        if (const FilterBackendOps* ops = Bodies()) return ops->body arguments; \
        KY_NOT_BUILT();                                                         \
        return -1;                                                              \
    }

KY_FILTER_DRAWING_STEP(FilterBackendBlend, Blend, (FilterJob * job), (job))
KY_FILTER_DRAWING_STEP(FilterBackendChannelMix, ChannelMix, (FilterJob * job, int r, int g, int b, int a),
                       (job, r, g, b, a))
KY_FILTER_DRAWING_STEP(FilterBackendBrightClip, BrightClip,
                       (FilterJob * job, int compare, float t, int fillFlag, const float* fill),
                       (job, compare, t, fillFlag, fill))
KY_FILTER_DRAWING_STEP(FilterBackendBrightnessScale, BrightnessScale, (FilterJob * job, int low, int high),
                       (job, low, high))
KY_FILTER_DRAWING_STEP(FilterBackendDownScale, DownScale, (FilterJob * job, int factor), (job, factor))
KY_FILTER_DRAWING_STEP(FilterBackendGauss, Gauss,
                       (FilterJob * job, int kernelWidth, float strength, const float* weights),
                       (job, kernelWidth, strength, weights))
KY_FILTER_DRAWING_STEP(FilterBackendGradientMap, GradientMap, (FilterJob * job, int gradient, int reverse),
                       (job, gradient, reverse))
KY_FILTER_DRAWING_STEP(FilterBackendHsb, Hsb, (FilterJob * job, int hueMode, float h6, float s, float b),
                       (job, hueMode, h6, s, b))
KY_FILTER_DRAWING_STEP(FilterBackendInterpolatedAlpha, InterpolatedAlpha, (FilterJob * job), (job))
KY_FILTER_DRAWING_STEP(FilterBackendInvert, Invert, (FilterJob * job), (job))
KY_FILTER_DRAWING_STEP(FilterBackendLevel, Level, (FilterJob * job, float a, float b, float gamma, float d, float e),
                       (job, a, b, gamma, d, e))
KY_FILTER_DRAWING_STEP(FilterBackendMono, Mono, (FilterJob * job, float cb, float cr), (job, cb, cr))
KY_FILTER_DRAWING_STEP(FilterBackendPremultipliedAlpha, PremultipliedAlpha, (FilterJob * job), (job))
KY_FILTER_DRAWING_STEP(FilterBackendTwoColor, TwoColor,
                       (FilterJob * job, float threshold, const float* colour1, const float* colour2),
                       (job, threshold, colour1, colour2))
#undef KY_FILTER_DRAWING_STEP

}  // namespace KyLib
