#pragma once
// Graph filters and blends: one image operation over a rectangle of a source
// Graph (or ShadowMap), written at a point of a destination. The core checks
// and clips, decodes the type's parameters, and runs the passes through the
// filter back end; the type operations work on CPU work images or hand the
// job to the back end when it has programmable pixel shaders.
#include <cstdarg>
#include <cstdint>

#include "image/KyBaseImage.h"
#include "win/types.h"

namespace KyLib {

struct GraphRecord;
struct ArchiveContext;

enum FilterType : int32_t {
    FilterMono = 0,
    FilterGauss = 1,
    FilterDownScale = 2,
    FilterBrightClip = 3,
    FilterBrightnessScale = 4,
    FilterHsb = 5,
    FilterInvert = 6,
    FilterLevel = 7,
    FilterTwoColor = 8,
    FilterGradientMap = 9,
    FilterPremultipliedAlpha = 10,
    FilterInterpolatedAlpha = 11,
};

enum BlendType : int32_t {
    BlendNormal = 0,
    BlendRGBAMix = 1,
    BlendMultiple = 2,
    BlendDifference = 3,
    BlendAdd = 4,
    BlendScreen = 5,
    BlendOverlay = 6,
    BlendDodge = 7,
    BlendBurn = 8,
    BlendDarken = 9,
    BlendLighten = 10,
    BlendSoftLight = 11,
    BlendHardLight = 12,
    BlendExclusion = 13,
    BlendNormal_AlphaCh = 14,
    BlendAdd_AlphaCh = 15,
    BlendMultiple_AOnly = 16,
    BlendPMA_Multiple_AOnly = 17,
};

// The decoded parameters of one call.
struct FilterParams {
    int32_t gaussWidth;
    float gaussStrength;
    int32_t clipCompare;
    float clipThreshold;
    int32_t clipFillFlag;
    float clipFill[4];  // r, g, b, a in 0..1
    int32_t scaleLow, scaleHigh;
    int32_t hsbHueMode;
    float hsbHue, hsbSaturation, hsbBrightness;
    float monoCb, monoCr;
    float levelInMin, levelInMax, levelGamma, levelOutMin, levelOutMax;
    float twoColorThreshold;
    float twoColor1[4], twoColor2[4];
    int32_t gradientGraph, gradientReverse;
    int32_t mixRed, mixGreen, mixBlue, mixAlpha;
};

// One filter or blend call.
struct FilterJob {
    int32_t blendFlag;
    int32_t type;
    int32_t source, blend, destination;
    int32_t inPlaceClear;
    float ratio;
    int32_t passIndex;
    int32_t left, top, right, bottom;
    int32_t scale;
    int32_t blendX, blendY, blendPositionFlag;
    int32_t destX, destY;
    int32_t passCount, workTargetFlag;
    int32_t workWidth, workHeight;
    BaseImage sourceImage, blendImage, destinationImage;
    GraphRecord* drawTargetRecord;
};

// Shader slots of the filter back ends.
enum FilterShaderSlot : int32_t {
    kFilterShaderMono,
    kFilterShaderGauss8,
    kFilterShaderGauss16,
    kFilterShaderGauss32,
    kFilterShaderDownScale2,
    kFilterShaderDownScale4,
    kFilterShaderDownScale8,
    kFilterShaderBrightClipLess,
    kFilterShaderBrightClipFillLess,
    kFilterShaderBrightClipGreater,
    kFilterShaderBrightClipFillGreater,
    kFilterShaderBrightnessScale,
    kFilterShaderHsbRgbToHsb,
    kFilterShaderHsbHsbToRgb,
    kFilterShaderHsbHlock,
    kFilterShaderHsbBase,
    kFilterShaderInvert,
    kFilterShaderLevel,
    kFilterShaderTwoColor,
    kFilterShaderGradientMap,
    kFilterShaderGradientMapRev,
    kFilterShaderPremultipliedAlpha,
    kFilterShaderInterpolatedAlpha,
    kFilterShaderBlendFirst,  // one per blend type, by type number
    kFilterShaderMixBase = kFilterShaderBlendFirst + 18,
    kFilterShaderMixVariantFirst,                                          // 16 named variants
    kFilterShaderMixPermutationFirst = kFilterShaderMixVariantFirst + 16,  // 256 precompiled
    kFilterShaderSlotCount = kFilterShaderMixPermutationFirst + 256,
};

struct FilterShaderCacheRecord {
    int32_t shaders[kFilterShaderSlotCount];
    int32_t levelRamp;     // the Level ramp Graph
    float levelRampGamma;  // the gamma the ramp was made for
};
extern FilterShaderCacheRecord FilterShaderCache;

// The core.
int FilterRunCore(int blendFlag, int source, int blendGraph, int destination, int ratio, int type, int left, int top,
                  int right, int bottom, int blendX, int blendY, int blendPositionFlag, int destX, int destY, ...);
int FilterRunCoreV(int blendFlag, int source, int blendGraph, int destination, int ratio, int type, int left, int top,
                   int right, int bottom, int blendX, int blendY, int blendPositionFlag, int destX, int destY,
                   va_list parameters);
int FilterWholeGraphInPlace(int handle, int type, ...);
// A Gauss blur of 8 taps over a whole shadow map, in place.
int FilterShadowMapBlur(int handle, int blur);
int FilterWorkBegin(FilterJob* job, int newDestination, int width, int height);
int FilterWorkEnd(FilterJob* job);
int GraphAreaToBaseImage(int graph, BaseImage* image, const RECT* rect);
int FilterShaderCacheReset();

// The type operations.
int FilterMonoSoft(FilterJob* job, float cb, float cr);
int FilterGaussSoft(FilterJob* job, int pixelWidth, float strength);
int FilterDownScaleSoft(FilterJob* job, int factor);
int FilterBrightClipSoft(FilterJob* job, int compare, float threshold, int fillFlag, const float* fill);
int FilterBrightnessScaleSoft(FilterJob* job, int low, int high);
int FilterHsbSoft(FilterJob* job, int hueMode, float hue, float saturation, float brightness);
int FilterInvertSoft(FilterJob* job);
int FilterLevelSoft(FilterJob* job, float inMin, float inMax, float gamma, float outMin, float outMax);
int FilterTwoColorSoft(FilterJob* job, float threshold, const float* colour1, const float* colour2);
int FilterGradientMapSoft(FilterJob* job, int gradient, int reverse);
int FilterPremultipliedAlphaSoft(FilterJob* job);
int FilterInterpolatedAlphaSoft(FilterJob* job);
int FilterBlendSoft(FilterJob* job);
int FilterChannelMixSoft(FilterJob* job, int red, int green, int blue, int alpha);

// The filter back end: four framing steps and one drawing step per
// operation, each forwarded to the current back end. The software renderer
// runs one pass into the destination and draws nothing; a hardware back end
// with pixel shaders runs its own bodies, which it installs here.
int FilterBackendBeginOperation(FilterJob* job, const FilterParams* params);
int FilterBackendPrepareTargets(FilterJob* job, int32_t* currentSource, int32_t* target);
int FilterBackendCopyResult(FilterJob* job, int lastTarget, int lastResult);
int FilterBackendEndOperation();
int FilterBackendBlend(FilterJob* job);
int FilterBackendChannelMix(FilterJob* job, int red, int green, int blue, int alpha);
int FilterBackendBrightClip(FilterJob* job, int compare, float t, int fillFlag, const float* fill);
int FilterBackendBrightnessScale(FilterJob* job, int low, int high);
int FilterBackendDownScale(FilterJob* job, int factor);
int FilterBackendGauss(FilterJob* job, int kernelWidth, float strength, const float* weights);
int FilterBackendGradientMap(FilterJob* job, int gradient, int reverse);
int FilterBackendHsb(FilterJob* job, int hueMode, float h6, float s, float b);
int FilterBackendInterpolatedAlpha(FilterJob* job);
int FilterBackendInvert(FilterJob* job);
int FilterBackendLevel(FilterJob* job, float a, float b, float gamma, float d, float e);
int FilterBackendMono(FilterJob* job, float cb, float cr);
int FilterBackendPremultipliedAlpha(FilterJob* job);
int FilterBackendTwoColor(FilterJob* job, float threshold, const float* colour1, const float* colour2);

// The bodies of one hardware back end's filter passes.
struct FilterBackendOps {
    int (*BeginOperation)(FilterJob* job, const FilterParams* params);
    int (*PrepareTargets)(FilterJob* job, int32_t* currentSource, int32_t* target);
    int (*CopyResult)(FilterJob* job, int lastTarget, int lastResult);
    int (*EndOperation)();
    int (*Blend)(FilterJob* job);
    int (*ChannelMix)(FilterJob* job, int red, int green, int blue, int alpha);
    int (*BrightClip)(FilterJob* job, int compare, float t, int fillFlag, const float* fill);
    int (*BrightnessScale)(FilterJob* job, int low, int high);
    int (*DownScale)(FilterJob* job, int factor);
    int (*Gauss)(FilterJob* job, int kernelWidth, float strength, const float* weights);
    int (*GradientMap)(FilterJob* job, int gradient, int reverse);
    int (*Hsb)(FilterJob* job, int hueMode, float h6, float s, float b);
    int (*InterpolatedAlpha)(FilterJob* job);
    int (*Invert)(FilterJob* job);
    int (*Level)(FilterJob* job, float a, float b, float gamma, float d, float e);
    int (*Mono)(FilterJob* job, float cb, float cr);
    int (*PremultipliedAlpha)(FilterJob* job);
    int (*TwoColor)(FilterJob* job, float threshold, const float* colour1, const float* colour2);
};
// Installs (or, with null, removes) the bodies of the back end that
// GraphicsApiType names: kGfxBackendDirect3D9 or kGfxBackendDirect3D11.
void FilterBackendInstall(int apiType, const FilterBackendOps* ops);

// ---- What the hardware back ends' bodies share ----

// Work render targets by float-channel flag, size exponent and slot (-1
// empty).
struct FilterWorkTargetTable {
    int32_t graphs[2][16][2];
};
constexpr FilterWorkTargetTable FilterWorkTargetTableEmpty()
{
    FilterWorkTargetTable table{};
    for (auto& sizes : table.graphs)
        for (auto& slots : sizes) slots[0] = slots[1] = -1;
    return table;
}
// The side of the work target that holds width x height: the smallest
// power of two not below the larger (at most 2^15).
int FilterWorkTargetSide(int width, int height);
// The table's live square draw-target Graph for the request, made (32-bit
// colour with alpha, the float flag given) and registered when the entry is
// empty; -1 with the log line when it cannot be made.
int FilterWorkTargetFromTable(FilterWorkTargetTable* table, int floatFlag, int width, int height, int slot);
// The cached shader of a FilterShaderCache slot, made from a file by make on
// first use; a failure logs the format with the file name and gives -1.
int FilterShaderOfSlot(int slot, const char* fileName, int (*make)(const char* fileName, int kind),
                       const char16_t* failure = u"フィルター用シェーダーの作成に失敗しました %s\n");
// A pixel Shader handle made from a file of an open in-memory filter
// archive (names in code page 1252); -1 when the file is missing or out of
// the image, or the shader cannot be made.
int FilterShaderFromArchive(ArchiveContext* archive, const char* fileName);
// The cached channel-mix permutation shader of an index, made from the
// back end's code on first use; -1 with the log line when there is none.
int FilterPermutationShader(int index, const uint8_t* code, int size);

// The shader a channel mix draws with and the selectors it draws with.
struct FilterChannelMixChoice {
    enum Kind { kPermutation, kVariant, kBase } kind;
    int red, green, blue, alpha;  // adjusted
    bool swap;                    // source and blend Graph exchanged
    int index;                    // permutation index, or the shader slot of a variant or the base
    char fileName[32];            // a variant's or the base's file
};
// The constant vectors of one pass, filled in order; a skipped vector keeps
// what the back end's constants held.
class FilterConstants {
public:
    static constexpr int kCount = 24;
    void Put(float x, float y, float z, float w)
    {
        if (next_ < kCount) {
            float* v = values_[next_];
            v[0] = x, v[1] = y, v[2] = z, v[3] = w;
            written_[next_] = true;
        }
        ++next_;
    }
    void Put(const float* v) { Put(v[0], v[1], v[2], v[3]); }
    void Put4(float v) { Put(v, v, v, v); }
    void Skip() { ++next_; }
    bool Written(int i) const { return i >= 0 && i < kCount && written_[i]; }
    const float* Vector(int i) const { return values_[i]; }

private:
    float values_[kCount][4] = {};
    bool written_[kCount] = {};
    int next_ = 0;
};

// What a pass body draws with: the shader's cache slot and file, and its
// constants, for the operations both back ends give the same constants.
struct FilterPassSetup {
    int slot;
    const char* fileName;
    FilterConstants constants;
};
// -1 for an operation's values that no shader serves.
int FilterBrightClipSetup(int compare, float t, int fillFlag, const float* fill, FilterPassSetup* out);
int FilterBrightnessScaleSetup(int low, int high, FilterPassSetup* out);
int FilterGradientMapSetup(int gradient, int reverse, FilterPassSetup* out);
int FilterHsbConstants(float h6, float s, float b, FilterPassSetup* out);
int FilterLevelSetup(float a, float b, float d, float e, FilterPassSetup* out);
int FilterMonoSetup(float cb, float cr, FilterPassSetup* out);
int FilterTwoColorSetup(float threshold, const float* colour1, const float* colour2, FilterPassSetup* out);
// The shader file of a blend type, null for none (the channel mix).
const char* FilterBlendShaderFile(int type);
// The shader slot and file of a blur's kernel width and of a down-scale
// factor (-1 for a factor without one).
int FilterGaussShader(int kernelWidth, const char** fileName);
int FilterDownScaleShader(int factor, const char** fileName);
// The job cut to whole down-scale blocks; false when no block is left.
bool FilterDownScaleBlocks(const FilterJob* job, int factor, FilterJob* out);
// The tap offsets of the blur's pass, in texels.
extern const float FilterGaussOffsets[16];
// The job with source and blend Graph exchanged, each read at the other's
// area, for a channel mix that takes everything from the blend Graph.
FilterJob FilterSwappedForChannelMix(const FilterJob* job);
// The area of a Graph inside its first texture.
RECT FilterGraphTextureArea(const GraphRecord* graph);

// Where a pass draws: into the destination, or into work target slot of
// the size given (and, with compose, after the source's tiles were put
// together in the other slot).
struct FilterPassPlan {
    bool toDestination;
    bool compose;
    int slot;
    int width, height;
};
// Whether a handle is a Graph that is no draw target.
bool FilterPlainGraph(int handle);
// sourceGraph null for a shadow map source; destinationPlain for a Graph
// destination that is no draw target; inPlaceNeedsWork whether S = D asks
// for a work target only with the work-target flag set (else always).
FilterPassPlan FilterPlanPass(const FilterJob* job, const GraphRecord* sourceGraph, int sourceTextureWidth,
                              int sourceTextureHeight, bool destinationPlain, bool inPlaceNeedsWorkFlag);
// The copy of the result from the last target into the destination, when
// the passes did not end in it (or ran in place).
void FilterCopyBack(const FilterJob* job, int lastTarget);

// Chooses as the selectors allow: all from the source a permutation, all
// from the blend Graph a permutation with the two exchanged (when canSwap),
// colour from the source and alpha from the blend Graph (or the other way
// round, exchanged) a named variant, anything else the general shader.
void FilterChannelMixChoose(int red, int green, int blue, int alpha, bool canSwap, FilterChannelMixChoice* out);

}  // namespace KyLib
