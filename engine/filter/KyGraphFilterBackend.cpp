// The filter back-end dispatchers. The software renderer runs every
// operation as one CPU pass straight into the destination; a hardware back
// end without programmable pixel shaders does the same. With pixel shaders
// every step goes to the bodies the current back end installed; a back end
// that has installed none draws nothing and fails the step. Below them, what
// the back ends' bodies share: work targets, the shader cache's slots, the
// channel mix's choice of shader, the constants both give alike, the target
// of each pass and the copy of the result.
#include <algorithm>
#include <cstdio>

#include "base/KyNumeric.h"
#include "file/KyArchive.h"
#include "filter/KyGraphFilter.h"
#include "graphics/KyGfxDispatch.h"
#include "graphics/KyGraph.h"
#include "graphics/KyGraphicsInternal.h"
#include "graphics/KyGraphicsShader.h"
#include "handle/KyHandle.h"
#include "log/KyLog.h"
#include "text/KyCharCode.h"

namespace KyLib {

namespace {

// By GraphicsApiType (the software renderer's entry is never set).
constinit const FilterBackendOps* gFilterBackends[3] = {nullptr, nullptr, nullptr};

// True when the current GraphicsApiType is a hardware back end. On the software renderer every
// dispatcher below returns early, so the CPU type operations do all the work.
bool HardwareBackend() { return GfxBackendIsHardware(GraphicsApiType); }
// Pixel shaders need both a hardware back end and programmableShaders equal to 1. A hardware back
// end without them takes the software path in the framing steps, but its drawing steps still go to
// whatever bodies it installed.
bool ShaderBackend() { return HardwareBackend() && GraphicsState.programmableShaders == 1; }
// The table is read only for a hardware GraphicsApiType, so the software renderer's entry is never
// consulted.
const FilterBackendOps* Bodies() { return HardwareBackend() ? gFilterBackends[GraphicsApiType] : nullptr; }

// A drawing step that failed left its pass's target undrawn: the copy step
// then copies nothing (the type operations report success whatever the
// step did).
constinit bool gStepFailed = false;

// Passes the result through unchanged, but a negative one marks the operation.
// FilterBackendCopyResult then hands the back end a failed last result. The mark stays set for
// every later pass until the next FilterBackendBeginOperation clears it.
int Noted(int result)
{
    if (result < 0) gStepFailed = true;
    return result;
}

// One log line naming the empty entries of a table: calling one fails.
void LogEmptyEntries(int apiType, const FilterBackendOps& ops)
{
    // The 18 member names come to 176 characters. With 17 separating spaces that is 193 units, so
    // the zero-filled buffer stays terminated without an explicit end mark.
    char16_t names[512] = u"";
    size_t used = 0;
    // Widens each ASCII character of the name and puts one space before every name but the first;
    // entries that are set add nothing.
    auto note = [&names, &used](bool empty, const char* name) {
        if (!empty) return;
        if (used) names[used++] = u' ';
        while (*name) names[used++] = static_cast<char16_t>(*name++);
    };
// Stringizing the member keeps the logged text identical to the member's name.
#define KY_FILTER_NOTE(name) note(ops.name == nullptr, #name)
    KY_FILTER_NOTE(BeginOperation);
    KY_FILTER_NOTE(PrepareTargets);
    KY_FILTER_NOTE(CopyResult);
    KY_FILTER_NOTE(EndOperation);
    KY_FILTER_NOTE(Blend);
    KY_FILTER_NOTE(ChannelMix);
    KY_FILTER_NOTE(BrightClip);
    KY_FILTER_NOTE(BrightnessScale);
    KY_FILTER_NOTE(DownScale);
    KY_FILTER_NOTE(Gauss);
    KY_FILTER_NOTE(GradientMap);
    KY_FILTER_NOTE(Hsb);
    KY_FILTER_NOTE(InterpolatedAlpha);
    KY_FILTER_NOTE(Invert);
    KY_FILTER_NOTE(Level);
    KY_FILTER_NOTE(Mono);
    KY_FILTER_NOTE(PremultipliedAlpha);
    KY_FILTER_NOTE(TwoColor);
#undef KY_FILTER_NOTE
    // A complete table logs nothing.
    if (used == 0) return;
    // Any hardware type other than kGfxBackendDirect3D9 gets the second wording.
    LogFormatAddWide(apiType == kGfxBackendDirect3D9 ? u"Direct3D 9 filter back end without: %s\n"
                                                     : u"Direct3D 11 filter back end without: %s\n",
                     names);
}

// The body of one entry of the current back end's table, or null where the
// back end has no table or leaves the entry empty.
#define KY_FILTER_BODY(name) (Bodies() && Bodies()->name ? Bodies()->name : nullptr)

}  // namespace

// Calls off the graphics thread and software API types are ignored, so the software renderer's
// entry stays null. The pointer itself is kept, not a copy, so the table must stay alive while
// installed. Null removes the bodies, after which every step on a shader back end fails.
void FilterBackendInstall(int apiType, const FilterBackendOps* ops)
{
    if (GraphicsThreadCheck() < 0) return;
    if (!GfxBackendIsHardware(apiType)) return;
    gFilterBackends[apiType] = ops;
    if (ops) LogEmptyEntries(apiType, *ops);
}

// Resets the job to one pass with no work target before the body runs; a shader body may raise
// both. Clearing gStepFailed here keeps a failed step of an earlier operation from spoiling this
// one's copy. Without shaders the defaults stand and the call succeeds.
int FilterBackendBeginOperation(FilterJob* job, const FilterParams* params)
{
    if (GraphicsThreadCheck() < 0) return -1;
    job->passCount = 1;
    job->workTargetFlag = 0;
    gStepFailed = false;
    if (!ShaderBackend()) return 0;
    if (auto body = KY_FILTER_BODY(BeginOperation)) return body(job, params);
    return -1;
}

// Without shaders every pass targets the destination and currentSource is left as it was, so the
// CPU pass writes straight into the destination.
int FilterBackendPrepareTargets(FilterJob* job, int32_t* currentSource, int32_t* target)
{
    if (GraphicsThreadCheck() < 0) return -1;
    if (ShaderBackend()) {
        if (auto body = KY_FILTER_BODY(PrepareTargets)) return body(job, currentSource, target);
        return -1;
    }
    *target = job->destination;
    return 0;
}

// The software renderer has nothing to copy. On hardware, any drawing step of this operation that
// failed turns the last result into -1 before the body sees it.
int FilterBackendCopyResult(FilterJob* job, int lastTarget, int lastResult)
{
    if (GraphicsThreadCheck() < 0) return -1;
    if (!HardwareBackend()) return 0;
    if (gStepFailed) lastResult = -1;
    if (auto body = KY_FILTER_BODY(CopyResult)) return body(job, lastTarget, lastResult);
    // With no CopyResult body, only a shader back end whose passes succeeded fails here. A failed
    // result, or a back end without shaders, has nothing to copy.
    if (lastResult < 0 || !ShaderBackend()) return 0;
    return -1;
}

// Back ends without pixel shaders have nothing to end.
int FilterBackendEndOperation()
{
    if (GraphicsThreadCheck() < 0) return -1;
    if (!ShaderBackend()) return 0;
    if (auto body = KY_FILTER_BODY(EndOperation)) return body();
    return -1;
}

// The drawing steps draw nothing on the software renderer.
#define KY_FILTER_DRAWING_STEP(name, body, parameters, arguments)             \
    int name parameters                                                       \
    {                                                                         \
        if (GraphicsThreadCheck() < 0) return -1;                             \
        if (!HardwareBackend()) return 0;                                     \
        if (auto entry = KY_FILTER_BODY(body)) return Noted(entry arguments); \
        return -1;                                                            \
    }

// Each generated step checks the thread and succeeds at once on the software renderer. Otherwise
// it calls the installed body, even on a hardware back end without pixel shaders, recording any
// failure. A missing body gives -1 without marking the operation failed.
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

// ---- Shared by the back ends' bodies --------------------------------------------------------

int FilterWorkTargetSide(int width, int height)
{
    // For example, 300×200 gives side 300, and k climbs to 9, so 512. Sides of 0 or 1 give 1, and
    // anything above 2^15 is capped at 32768.
    const int side = width > height ? width : height;
    int k = 0;
    while (k < 15 && (1 << k) < side) ++k;
    return 1 << k;
}

// Targets are kept per float flag, size exponent and slot, so a request is served by the cached
// square of the same power-of-two side whenever that Graph is still live.
int FilterWorkTargetFromTable(FilterWorkTargetTable* table, int floatFlag, int width, int height, int slot)
{
    if (GraphicsThreadCheck() < 0) return -1;
    const int side = FilterWorkTargetSide(width, height);
    // A square the device cannot make would become a graph of many textures
    // (gigabytes for one long row): refused before anything is made.
    const int most = GraphicsState.maxTextureSize > 0 ? GraphicsState.maxTextureSize : kScreenSideMax;
    // A zero or negative maxTextureSize means unknown, and kScreenSideMax stands in as the limit.
    // With a limit of 4096, a 3000-wide area rounds to 4096 and passes, while 5000 is refused.
    if (std::max(width, height) > most || side > most) {
        LogFormatAddWide(u"作業用描画可能テクスチャのサイズ %dx%d は扱える大きさ( 一辺 %d まで )を超えています\n", side,
                         side, most);
        return -1;
    }
    // side is a power of two no larger than 2^15, so k lands in 0..15 and indexes the table's 16
    // sizes.
    int k = 0;
    while ((1 << k) < side) ++k;
    // Any non-zero float flag or slot selects the second entry.
    int32_t& entry = table->graphs[floatFlag ? 1 : 0][k][slot ? 1 : 0];
    // An entry is reused only while GraphFull still resolves it; otherwise a new target is made
    // and written over it.
    if (entry != -1 && GraphFull(entry)) return entry;
    GraphCreateSettings settings;
    InitTextureCreateSettings(&settings, 32, 1);
    settings.floatFlag = floatFlag ? 1 : 0;
    const int graph = CreateBlankGraph(&settings, side, side, 0, 0, 0, 0, nullptr);
    if (graph < 0) {
        LogFormatAddWide(u"作業用描画可能テクスチャの作成に失敗しました Size:%dx%d\n", side, side);
        return -1;
    }
    entry = graph;
    // The entry's own address goes to the handle along with the new Graph.
    HandleSetDeletedFlag(graph, &entry);
    return graph;
}

// -1 in the cache means not yet made. The slot index is not range-checked. A failed make is not
// cached, so every later call tries again and logs again.
int FilterShaderOfSlot(int slot, const char* fileName, int (*make)(const char*, int), const char16_t* failure)
{
    if (GraphicsThreadCheck() < 0) return -1;
    int32_t& cached = FilterShaderCache.shaders[slot];
    if (cached != -1) return cached;
    const int handle = make(fileName, 0);
    if (handle < 0) {
        char16_t wide[128] = {};
        // The file name is taken as code page 1252 and widened to UTF-16LE, 128 units at most, for
        // the wide log format.
        CodeTextConvert(fileName, 1252, wide, sizeof wide, kCodePageUtf16Le);
        LogFormatAddWide(failure, wide);
        return -1;
    }
    cached = handle;
    HandleSetDeletedFlag(handle, &cached);
    return handle;
}

// The entry is looked up by name in code page 1252. The shader is made directly from the archive's
// in-memory image at that entry's offset.
int FilterShaderFromArchive(ArchiveContext* archive, const char* fileName)
{
    if (GraphicsThreadCheck() < 0) return -1;
    if (!archive || !fileName) return -1;
    uint64_t offset = 0, size = 0;
    if (ArchiveEntryLocate(archive, fileName, 1252, &offset, &size) < 0) return -1;
    const uint8_t* image = ArchiveImagePointer(archive);
    // Refuses an empty entry, one over 65535 bytes, or one reaching past imageSize. For example,
    // offset 100 with size 50 in a 120-byte image is refused. The size limit keeps the int cast in
    // range.
    if (!image || size == 0 || size > 65535 || offset + size > static_cast<uint64_t>(archive->imageSize)) return -1;
    return CreateShaderFromCode(0, const_cast<uint8_t*>(image + offset), static_cast<int>(size), 0, 0, nullptr);
}

// The index, 0..255 as FilterChannelMixChoose builds it, is not range-checked. Null code fails
// like a failed creation, with the log line and no caching.
int FilterPermutationShader(int index, const uint8_t* code, int size)
{
    if (GraphicsThreadCheck() < 0) return -1;
    int32_t& cached = FilterShaderCache.shaders[kFilterShaderMixPermutationFirst + index];
    if (cached != -1) return cached;
    const int handle = code ? CreateShaderFromCode(0, const_cast<uint8_t*>(code), size, 0, 0, nullptr) : -1;
    if (handle < 0) {
        LogTextAddWide(u"RGBAMixS フィルター用シェーダーの作成に失敗しました\n");
        return -1;
    }
    cached = handle;
    HandleSetDeletedFlag(handle, &cached);
    return handle;
}

namespace {

// Luma weights of the ITU-R BT.601 colour conversion; alpha gets no weight.
constexpr float kLuminance[4] = {0.299f, 0.587f, 0.114f, 0.0f};

}  // namespace

// Only compare values 2 (the Less shaders) and 5 (the Greater shaders) are served. The fill
// variants need both a non-zero flag and a fill pointer.
int FilterBrightClipSetup(int compare, float t, int fillFlag, const float* fill, FilterPassSetup* out)
{
    if (compare != 2 && compare != 5) return -1;
    const bool withFill = fillFlag != 0 && fill;
    out->slot = compare == 2 ? (withFill ? kFilterShaderBrightClipFillLess : kFilterShaderBrightClipLess)
                             : (withFill ? kFilterShaderBrightClipFillGreater : kFilterShaderBrightClipGreater);
    out->fileName = compare == 2 ? (withFill ? "BrightClipFillLess.pso" : "BrightClipLess.pso")
                                 : (withFill ? "BrightClipFillGreater.pso" : "BrightClipGreater.pso");
    FilterConstants& c = out->constants;
    // Vector 0 is the threshold in all lanes, 1 the luma weights, 2 the fill colour (skipped
    // otherwise), and 3 the integer limit. For example, t = 0.5 gives 0.5 × 255 × 4096 = 522240.
    c.Put4(t);
    c.Put(kLuminance);
    if (withFill) c.Put(fill);
    else c.Skip();
    // The brightness limit in 1/4096, exactly as the CPU filter computes it.
    c.Put(static_cast<float>(FloatToIntTrunc(t * 255.0f * 4096.0f)), 0, 0, 0);
    return 0;
}

// Equal bounds would make the scale divide by zero, so that case gets no shader. For example, low
// 16 and high 235 give 16/255 ≈ 0.0627 and 255/219 ≈ 1.164.
int FilterBrightnessScaleSetup(int low, int high, FilterPassSetup* out)
{
    if (high == low) return -1;
    out->slot = kFilterShaderBrightnessScale, out->fileName = "BrightnessScale.pso";
    out->constants.Put(static_cast<float>(low) / 255.0f, 255.0f / static_cast<float>(high - low), 0, 0);
    return 0;
}

// The rectangle starts at the first tile's texture position but takes the whole Graph's size, so
// it describes a Graph held within that one texture.
RECT FilterGraphTextureArea(const GraphRecord* graph)
{
    const GraphDrawTile& tile = graph->tiles[0];
    return RECT{tile.textureX, tile.textureY, tile.textureX + graph->width, tile.textureY + graph->height};
}

// The ramp must be a live hardware Graph. The shader gets the luma weights, then the ramp's
// position and size inside its texture.
int FilterGradientMapSetup(int gradient, int reverse, FilterPassSetup* out)
{
    const GraphRecord* ramp = GraphFull(gradient);
    if (!ramp || !GraphIsHardware(ramp)) return -1;
    const RECT area = FilterGraphTextureArea(ramp);
    out->slot = reverse ? kFilterShaderGradientMapRev : kFilterShaderGradientMap;
    out->fileName = reverse ? "GradientMapRev.pso" : "GradientMap.pso";
    out->constants.Put(kLuminance);
    out->constants.Put(static_cast<float>(area.left), static_cast<float>(area.top), static_cast<float>(ramp->width),
                       static_cast<float>(ramp->height));
    return 0;
}

// No slot is chosen here; only the constants are. Positive saturation is multiplied by 5 and the
// rest pass unchanged: s = 0.2 gives 1.0, and s = -0.2 stays -0.2.
int FilterHsbConstants(float h6, float s, float b, FilterPassSetup* out)
{
    out->constants.Put(h6, s > 0.0f ? s * 5.0f : s, b, 0);
    out->constants.Put4(0.5f);
    out->constants.Put4(1.0f);
    return 0;
}

// Reads the cached Level ramp, which must be a live hardware Graph; the gamma belongs to that ramp
// and is not used here. For example, a = 0.1 and b = 0.9 give inMin 25 and inRange 229 - 25 = 204.
int FilterLevelSetup(float a, float b, float d, float e, FilterPassSetup* out)
{
    const GraphRecord* ramp = GraphFull(FilterShaderCache.levelRamp);
    if (!ramp || !GraphIsHardware(ramp)) return -1;
    const RECT area = FilterGraphTextureArea(ramp);
    const int inMin = FloatToIntTrunc(a * 255.0f), inRange = FloatToIntTrunc(b * 255.0f) - inMin;
    const int outMin = FloatToIntTrunc(d * 255.0f), outRange = FloatToIntTrunc(e * 255.0f) - outMin;
    out->slot = kFilterShaderLevel, out->fileName = "Level.pso";
    FilterConstants& c = out->constants;
    // An input range with b at or below a gets a reciprocal of 0 rather than a division by zero or
    // a negative scale.
    c.Put(a, b > a ? 1.0f / (b - a) : 0.0f, d, e);
    c.Put(static_cast<float>(inMin), static_cast<float>(inRange), static_cast<float>(outMin),
          static_cast<float>(outRange));
    // The ramp is addressed as a 256×1 strip at its position in the texture.
    c.Put(static_cast<float>(area.left), static_cast<float>(area.top), 256, 1);
    return 0;
}

// The coefficients are those of the YCbCr-to-RGB conversion: vector 1 carries the red, green and
// blue offsets built from cb and cr. Vector 2 holds them truncated; for example, cb = 0 and cr =
// 0.1 give a red value of 146436.
int FilterMonoSetup(float cb, float cr, FilterPassSetup* out)
{
    out->slot = kFilterShaderMono, out->fileName = "Mono.pso";
    FilterConstants& c = out->constants;
    c.Put(kLuminance);
    c.Put(cr * 1.402f, cb * 0.34414f - cr * 0.71414f, cb * 1.772f, 0);
    // The offsets in 1/4096 of a channel step, as the CPU filter truncates them.
    c.Put(static_cast<float>(FloatToIntTrunc(cr * 1.402f * 255.0f * 4096.0f)),
          static_cast<float>(FloatToIntTrunc((cb * 0.34414f - cr * 0.71414f) * 255.0f * 4096.0f)),
          static_cast<float>(FloatToIntTrunc(cb * 1.772f * 255.0f * 4096.0f)), 0);
    return 0;
}

// Either colour missing means no shader. The threshold arrives in 0..255 and goes to the shader as
// threshold/255. The integer limit is threshold × 4096; for example, 128 gives 524288.
int FilterTwoColorSetup(float threshold, const float* colour1, const float* colour2, FilterPassSetup* out)
{
    if (!colour1 || !colour2) return -1;
    out->slot = kFilterShaderTwoColor, out->fileName = "TwoColor.pso";
    FilterConstants& c = out->constants;
    c.Put(kLuminance[0], kLuminance[1], kLuminance[2], threshold / 255.0f);
    c.Put(colour1);
    c.Put(colour2);
    c.Put(static_cast<float>(FloatToIntTrunc(threshold * 4096.0f)), 0, 0, 0);
    return 0;
}

// Indexed by BlendType. BlendRGBAMix (1) has no file of its own because the channel-mix shaders
// serve it, and any type outside 0..17 also gives null.
const char* FilterBlendShaderFile(int type)
{
    static const char* const kFiles[18] = {"BasBF_Normal.pso",
                                           nullptr,
                                           "BasBF_Multiple.pso",
                                           "BasBF_Difference.pso",
                                           "BasBF_Add.pso",
                                           "BasBF_Screen.pso",
                                           "BasBF_Overlay.pso",
                                           "BasBF_Dodge.pso",
                                           "BasBF_Burn.pso",
                                           "BasBF_Darken.pso",
                                           "BasBF_Lighten.pso",
                                           "BasBF_SoftLight.pso",
                                           "BasBF_HardLight.pso",
                                           "BasBF_Exclusion.pso",
                                           "BasBF_Normal_AlphaCh.pso",
                                           "BasBF_Add_AlphaCh.pso",
                                           "BasBF_Multiple_AOnly.pso",
                                           "BasBF_PMA_Multiple_AOnly.pso"};
    return type >= 0 && type < 18 ? kFiles[type] : nullptr;
}

// Any width other than 16 or 32 gets the 8-pixel shader.
int FilterGaussShader(int kernelWidth, const char** fileName)
{
    *fileName = kernelWidth == 16   ? "Gauss_16Pixel_PS.pso"
                : kernelWidth == 32 ? "Gauss_32Pixel_PS.pso"
                                    : "Gauss_08Pixel_PS.pso";
    return kernelWidth == 16 ? kFilterShaderGauss16 : kernelWidth == 32 ? kFilterShaderGauss32 : kFilterShaderGauss8;
}

// Only factors 2, 4 and 8 have a shader.
int FilterDownScaleShader(int factor, const char** fileName)
{
    switch (factor) {
    case 2: *fileName = "DownScaleX2.pso"; return kFilterShaderDownScale2;
    case 4: *fileName = "DownScaleX4.pso"; return kFilterShaderDownScale4;
    case 8: *fileName = "DownScaleX8.pso"; return kFilterShaderDownScale8;
    default: *fileName = nullptr; return -1;
    }
}

bool FilterDownScaleBlocks(const FilterJob* job, int factor, FilterJob* out)
{
    // Whole blocks only: the columns and rows left over are not read.
    *out = *job;
    // For example, left 10, right 25 and factor 4 give 15/4 = 3 blocks, so right becomes 22 and
    // columns 22..24 are dropped. An area narrower than one block ends with right equal to left,
    // and the call returns false.
    out->right = job->left + (job->right - job->left) / factor * factor;
    out->bottom = job->top + (job->bottom - job->top) / factor * factor;
    return out->right > out->left && out->bottom > out->top;
}

// The centre tap sits at 0; after it the taps step by 2 texels, each half a texel off a texel
// centre.
const float FilterGaussOffsets[16] = {0.0f,  1.5f,  3.5f,  5.5f,  7.5f,  9.5f,  11.5f, 13.5f,
                                      15.5f, 17.5f, 19.5f, 21.5f, 23.5f, 25.5f, 27.5f, 29.5f};

// The area keeps its size but moves to the blend position, and the old area's corner becomes the
// new blend position. For example, area (10,10)-(50,30) with blend at (0,5) becomes (0,5)-(40,25)
// with blend at (10,10). The destination point is unchanged.
FilterJob FilterSwappedForChannelMix(const FilterJob* job)
{
    FilterJob swapped = *job;
    swapped.source = job->blend, swapped.blend = job->source;
    const int w = job->right - job->left, h = job->bottom - job->top;
    swapped.left = job->blendX, swapped.top = job->blendY, swapped.right = job->blendX + w,
    swapped.bottom = job->blendY + h;
    swapped.blendX = job->left, swapped.blendY = job->top;
    return swapped;
}

// False for a handle that is no live Graph. True when the Graph has no settings or its settings do
// not request a draw target.
bool FilterPlainGraph(int handle)
{
    const GraphRecord* graph = GraphFull(handle);
    return graph && !(graph->set && graph->set->request[kReqDrawTarget]);
}

// Passes alternate between work slot 0 and the destination when the work-target flag is set. With
// passCount 2, pass 0 (same parity as the count) goes to slot 0 and pass 1 to the destination. A
// Graph source read in place or drawn to a plain Graph instead uses slot 1 on the non-parity
// passes; a shadow map source never needs that.
FilterPassPlan FilterPlanPass(const FilterJob* job, const GraphRecord* sourceGraph, int sourceTextureWidth,
                              int sourceTextureHeight, bool destinationPlain, bool inPlaceNeedsWorkFlag)
{
    const int i = job->passIndex, n = job->passCount, w = job->workTargetFlag;
    const bool inPlace = job->source == job->destination && (!inPlaceNeedsWorkFlag || w == 1);
    const bool need = sourceGraph && (inPlace || destinationPlain);
    const bool parity = w == 1 && i % 2 == n % 2;
    FilterPassPlan plan{};
    plan.compose =
        sourceGraph && i == 0 &&
        !(sourceGraph->tileCount == 1 && sourceGraph->tiles[0].textureX == 0 && sourceGraph->tiles[0].textureY == 0);
    plan.toDestination = !need && !parity;
    plan.slot = need && !parity ? 1 : 0;
    // Large enough for the source and for the area at the destination point.
    const int scale = std::max(job->scale, 1);
    plan.width =
        std::max(plan.compose ? sourceGraph->width : sourceTextureWidth, job->destX + (job->right - job->left) / scale);
    plan.height = std::max(plan.compose ? sourceGraph->height : sourceTextureHeight,
                           job->destY + (job->bottom - job->top) / scale);
    return plan;
}

// Copies when a work-target run was in place, or when the last pass drew elsewhere. The copied
// rectangle is the area divided by scale at the destination point, taken from the same point of
// the last target.
void FilterCopyBack(const FilterJob* job, int lastTarget)
{
    if (GraphicsThreadCheck() < 0) return;
    if ((job->workTargetFlag == 1 && job->source == job->destination) || lastTarget != job->destination) {
        const int w = job->right - job->left, h = job->bottom - job->top, scale = std::max(job->scale, 1);
        CopyTargetRectToGraph(lastTarget, 0, job->destX, job->destY, job->destX + w / scale, job->destY + h / scale,
                              job->destX, job->destY, job->destination);
    }
}

// Selectors 0..3 take the source's R, G, B or A, and 4..7 the blend Graph's. A permutation index
// reads them as base-4 digits: (0,1,2,3) gives 0 + 16 + 8 + 3 = 27, and (4,5,6,7) with canSwap
// becomes the same 27 with the Graphs exchanged.
void FilterChannelMixChoose(int r, int g, int b, int a, bool canSwap, FilterChannelMixChoice* out)
{
    auto inRange = [](int s) { return s >= 0 && s <= 7; };
    *out = FilterChannelMixChoice{};
    out->swap = false;
    auto permutation = [&] {
        out->kind = FilterChannelMixChoice::kPermutation;
        out->index = r * 64 + g * 16 + b * 4 + a;
    };
    auto variant = [&] {
        static const char kLetters[] = "RGBA";
        out->kind = FilterChannelMixChoice::kVariant;
        // Reached only with r, g and b either 0,1,2 (row 0) or all equal to 0, 1 or 2 (rows 1..3).
        // Those four rows times four blend alpha channels give exactly the 16 named variants.
        const int row = r == 0 && g == 1 && b == 2 ? 0 : 1 + r;
        out->index = kFilterShaderMixVariantFirst + row * 4 + (a - 4);
        std::snprintf(out->fileName, sizeof out->fileName, "RGBAMix_S%cS%cS%cB%c.pso", kLetters[r], kLetters[g],
                      kLetters[b], kLetters[a - 4]);
    };
    auto base = [&] {
        out->kind = FilterChannelMixChoice::kBase;
        out->index = kFilterShaderMixBase;
        std::snprintf(out->fileName, sizeof out->fileName, "RGBAMix_Base.pso");
    };
    // Exchanging source and blend reads each at the other's area, which
    // needs the blend position; without it the general shader serves.
    if (!(inRange(r) && inRange(g) && inRange(b) && inRange(a))) {
        base();
    } else if (r < 4 && g < 4 && b < 4 && a < 4) {
        permutation();
    } else if (r >= 4 && g >= 4 && b >= 4 && a >= 4 && canSwap) {
        r -= 4, g -= 4, b -= 4, a -= 4, out->swap = true;
        permutation();
    } else if (!(r == g && g == b) || r == 3 || r == 7) {
        if (r == 0 && g == 1 && b == 2 && a >= 4) {
            variant();
        } else if (r == 4 && g == 5 && b == 6 && a < 4 && canSwap) {
            r = 0, g = 1, b = 2, a += 4, out->swap = true;
            variant();
        } else {
            base();
        }
    } else if (r >= 4 && r <= 6 && a < 4 && canSwap) {
        r -= 4, g -= 4, b -= 4, a += 4, out->swap = true;
        variant();
    } else if (r < 4 && a >= 4) {
        variant();
    } else {
        base();
    }
    // The stored selectors are the adjusted ones, so after a swap they name channels of the
    // exchanged Graphs.
    out->red = r, out->green = g, out->blue = b, out->alpha = a;
}

}  // namespace KyLib
