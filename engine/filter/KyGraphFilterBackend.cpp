// The filter back-end dispatchers. The software renderer runs every
// operation as one CPU pass straight into the destination; a hardware back
// end without programmable pixel shaders does the same. The shader bodies of
// the Direct3D back ends are reached only with programmable shaders.
#include "base/KyNotBuilt.h"
#include "filter/KyGraphFilter.h"
#include "graphics/KyGraphicsInternal.h"

namespace KyLib {

namespace {

bool HardwareBackend() { return GraphicsApiType == 1 || GraphicsApiType == 2; }
bool ShaderBackend() { return HardwareBackend() && GraphicsState.programmableShaders == 1; }

}  // namespace

int FilterBackendBeginOperation(FilterJob* job, const FilterParams*)
{
    job->passCount = 1;
    job->workTargetFlag = 0;
    if (ShaderBackend()) {
        KY_NOT_BUILT();
        return -1;
    }
    return 0;
}

int FilterBackendPrepareTargets(FilterJob* job, int32_t*, int32_t* target)
{
    if (ShaderBackend()) {
        KY_NOT_BUILT();
        return -1;
    }
    *target = job->destination;
    return 0;
}

int FilterBackendCopyResult(FilterJob*, int, int lastResult)
{
    if (lastResult < 0 || !ShaderBackend()) return 0;
    KY_NOT_BUILT();
    return -1;
}

int FilterBackendEndOperation()
{
    if (ShaderBackend()) {
        KY_NOT_BUILT();
        return -1;
    }
    return 0;
}

// The drawing steps draw nothing on the software renderer.
#define KY_FILTER_DRAWING_STEP(name, ...) \
    int name(__VA_ARGS__)                 \
    {                                     \
        if (!HardwareBackend()) return 0; \
        KY_NOT_BUILT();                   \
        return -1;                        \
    }

KY_FILTER_DRAWING_STEP(FilterBackendBlend, FilterJob*)
KY_FILTER_DRAWING_STEP(FilterBackendChannelMix, FilterJob*, int, int, int, int)
KY_FILTER_DRAWING_STEP(FilterBackendBrightClip, FilterJob*, int, float, int, const float*)
KY_FILTER_DRAWING_STEP(FilterBackendBrightnessScale, FilterJob*, int, int)
KY_FILTER_DRAWING_STEP(FilterBackendDownScale, FilterJob*, int)
KY_FILTER_DRAWING_STEP(FilterBackendGauss, FilterJob*, int, float, const float*)
KY_FILTER_DRAWING_STEP(FilterBackendGradientMap, FilterJob*, int, int)
KY_FILTER_DRAWING_STEP(FilterBackendHsb, FilterJob*, int, float, float, float)
KY_FILTER_DRAWING_STEP(FilterBackendInterpolatedAlpha, FilterJob*)
KY_FILTER_DRAWING_STEP(FilterBackendInvert, FilterJob*)
KY_FILTER_DRAWING_STEP(FilterBackendLevel, FilterJob*, float, float, float, float, float)
KY_FILTER_DRAWING_STEP(FilterBackendMono, FilterJob*, float, float)
KY_FILTER_DRAWING_STEP(FilterBackendPremultipliedAlpha, FilterJob*)
KY_FILTER_DRAWING_STEP(FilterBackendTwoColor, FilterJob*, float, const float*, const float*)
#undef KY_FILTER_DRAWING_STEP

}  // namespace KyLib
