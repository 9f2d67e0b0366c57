// The Direct3D 11 bodies of the graph filters: the framing steps (pass
// count, the target of each pass with its work targets, the copy of the
// result) and one drawing body per operation, each a quad through the
// simple transfer with a filter pixel shader and its constants in pixel
// constant buffer 3.
#include "d3d11draw/KyD3D11Filter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/KyNumeric.h"
#include "d3d11/KyD3D11Api.h"
#include "d3d11/KyD3D11ConstantBuffer.h"
#include "d3d11/KyD3D11Shaders.h"
#include "d3d11/KyD3D11Textures.h"
#include "d3d11draw/KyD3D11Targets.h"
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

// Work render targets by float-channel flag, size exponent and slot.
struct WorkTargetTable {
    int32_t graphs[2][16][2];
};
constexpr WorkTargetTable EmptyWorkTargets()
{
    WorkTargetTable table{};
    for (auto& sizes : table.graphs)
        for (auto& slots : sizes) slots[0] = slots[1] = -1;
    return table;
}
constinit WorkTargetTable gWorkTargets = EmptyWorkTargets();

// What a pass reads from or draws into: a Graph's first texture or a
// shadow map's texture.
struct Surface {
    bool graph;
    ID3D11Texture2D* texture;
    ID3D11ShaderResourceView* view;
    ID3D11RenderTargetView* target;
    int textureWidth, textureHeight;
    int floatFlag;
};

bool SurfaceOf(int handle, Surface* out)
{
    *out = Surface{};
    if (const GraphRecord* graph = GraphFull(handle)) {
        if (!GraphIsHardware(graph) || graph->set->textureCount < 1) return false;
        const GraphTextureEntry& entry = graph->set->textures[0];
        const D3D11TextureObjects* objects = D3D11TextureObjectsOf(entry.device);
        if (!objects || !objects->Texture) return false;
        *out = Surface{true,
                       objects->Texture,
                       objects->ShaderResourceView,
                       objects->RenderTargetViews[0],
                       entry.textureWidth,
                       entry.textureHeight,
                       graph->set->request[kReqFloat] ? 1 : 0};
        return true;
    }
    if (handle < 0 || HandleValueKind(handle) != HandleKindShadowMap) return false;
    ShadowMapRecord* map = LookupShadowMapRecord(handle, 0);
    if (!map || !map->backend || !map->backend->deviceBuffer || map->width <= 0 || map->height <= 0) return false;
    const auto* targets = static_cast<const D3D11ShadowMapTargets*>(map->backend->deviceBuffer);
    if (!targets->Texture) return false;
    *out = Surface{false,      targets->Texture, targets->ShaderResourceView, targets->RenderTargetView,
                   map->width, map->height,      map->floatDepth ? 1 : 0};
    return true;
}

bool IsDrawTargetGraph(int handle)
{
    const GraphRecord* graph = GraphFull(handle);
    return graph && graph->set && graph->set->request[kReqDrawTarget];
}

// The filter constants: consecutive vectors from the start of buffer 3.
// A vector that is skipped keeps what the buffer held.
class Constants {
public:
    void Put(float x, float y, float z, float w)
    {
        if (next_ < 16) {
            float* v = values_[next_];
            v[0] = x, v[1] = y, v[2] = z, v[3] = w;
            written_[next_] = true;
        }
        ++next_;
    }
    void Put(const float* v) { Put(v[0], v[1], v[2], v[3]); }
    void Put4(float v) { Put(v, v, v, v); }
    void Skip() { ++next_; }
    void Upload() const
    {
        D3D11ConstantBufferInfo* info = D3D11StandardConstantBuffers.Buffers[kD3D11CbPixel256];
        if (!info || !info->SysMem) return;
        for (int i = 0; i < 16; ++i)
            if (written_[i]) std::memcpy(info->SysMem + 16 * i, values_[i], 16);
        info->Dirty = 1;
        Graphics_D3D11_ConstantBuffer_Upload(info);
    }

private:
    float values_[16][4] = {};
    bool written_[16] = {};
    int next_ = 0;
};

constexpr float kLuminance[4] = {0.299f, 0.587f, 0.114f, 0.0f};

// The cached shader of a slot, made from the archive file on first use;
// a failure is logged with the file name.
int ShaderOfSlot(int slot, const char* fileName,
                 const char16_t* failure = u"フィルター用シェーダーの作成に失敗しました %s\n")
{
    int32_t& cached = FilterShaderCache.shaders[slot];
    if (cached != -1) return cached;
    const int handle = FilterShaderFromArchiveD3D11(fileName, 0);
    if (handle < 0) {
        char16_t wide[128] = {};
        CodeTextConvert(fileName, 1252, wide, sizeof wide, kCodePageUtf16Le);
        LogFormatAddWide(failure, wide);
        return -1;
    }
    cached = handle;
    HandleSetDeletedFlag(handle, &cached);
    return handle;
}

// A channel-mix permutation of the filter pack (entry r x 64 + g x 16 + b x 4 + a).
int PermutationShader(int index)
{
    int32_t& cached = FilterShaderCache.shaders[kFilterShaderMixPermutationFirst + index];
    if (cached != -1) return cached;
    const D3D11ShaderCode& code = D3D11ShaderPack.FilterCode[index];
    const int handle =
        code.Code ? CreateShaderFromCode(0, const_cast<uint8_t*>(code.Code), code.Size, 0, 0, nullptr) : -1;
    if (handle < 0) {
        LogTextAddWide(u"RGBAMixS フィルター用シェーダーの作成に失敗しました\n");
        return -1;
    }
    cached = handle;
    HandleSetDeletedFlag(handle, &cached);
    return handle;
}

// The area of a Graph inside its first texture.
RECT GraphTextureArea(const GraphRecord* graph)
{
    const GraphDrawTile& tile = graph->tiles[0];
    return RECT{tile.textureX, tile.textureY, tile.textureX + graph->width, tile.textureY + graph->height};
}

int DrawWith(int shader, const Constants& constants, const FilterJob* job, int scale, int second)
{
    if (shader < 0) return -1;
    constants.Upload();
    return FilterDrawQuadD3D11(shader, job, scale, second);
}

// ---- Framing steps ------------------------------------------------------------------------------------

// A bright clip without fill leaves the pixels it drops as the destination
// holds them.
constinit bool gKeepDestination = false;

// Starts a work target as a copy of the destination's area, for an
// operation that leaves pixels out.
void CopyDestinationArea(const FilterJob* job, const Surface& destination, int workTarget)
{
    const GraphRecord* graph = GraphFull(job->destination);
    Surface work{};
    if (!graph || graph->tileCount != 1 || !SurfaceOf(workTarget, &work)) return;
    const int w = job->right - job->left, h = job->bottom - job->top;
    const int x = graph->tiles[0].textureX + job->destX, y = graph->tiles[0].textureY + job->destY;
    const RECT from{x, y, x + w, y + h};
    const RECT to{job->destX, job->destY, job->destX + w, job->destY + h};
    Graphics_D3D11_SimpleTransfer_Draw(destination.texture, destination.view, &from, work.texture, work.target, &to, 0,
                                       0, nullptr, nullptr, nullptr, nullptr, nullptr);
}

int BeginOperation(FilterJob* job, const FilterParams* params)
{
    gKeepDestination = !job->blendFlag && job->type == FilterBrightClip && params && params->clipFillFlag == 0;
    const bool gauss = !job->blendFlag && job->type == FilterGauss;
    job->passCount = gauss ? 2 : 1;
    job->workTargetFlag = gauss || job->left != job->destX || job->top != job->destY ? 1 : 0;
    if (!GraphicsState.programmableShaders) job->passCount = 1;
    return 0;
}

int PrepareTargets(FilterJob* job, int32_t* currentSource, int32_t* target)
{
    Surface s{}, d{};
    if (!SurfaceOf(job->source, &s) || !SurfaceOf(job->destination, &d)) return -1;
    const int i = job->passIndex, n = job->passCount, w = job->workTargetFlag;
    const bool need = s.graph && (job->source == job->destination || (d.graph && !IsDrawTargetGraph(job->destination)));
    const bool parity = w == 1 && i % 2 == n % 2;
    const GraphRecord* sourceGraph = s.graph ? GraphFull(job->source) : nullptr;
    const bool compose =
        sourceGraph && i == 0 &&
        !(sourceGraph->tileCount == 1 && sourceGraph->tiles[0].textureX == 0 && sourceGraph->tiles[0].textureY == 0);
    const int slot = need && !parity ? 1 : 0;
    if (!need && !parity) {
        *target = job->destination;
    } else {
        // Large enough for the source and for the area at the destination point.
        const int scale = std::max(job->scale, 1);
        const int width =
            std::max(compose ? sourceGraph->width : s.textureWidth, job->destX + (job->right - job->left) / scale);
        const int height =
            std::max(compose ? sourceGraph->height : s.textureHeight, job->destY + (job->bottom - job->top) / scale);
        *target = FilterWorkTargetD3D11(d.floatFlag, width, height, slot);
        if (*target < 0) return -1;
        if (gKeepDestination && d.graph) CopyDestinationArea(job, d, *target);
    }
    if (compose) {
        const int composed = FilterWorkTargetD3D11(s.floatFlag, sourceGraph->width, sourceGraph->height, 1 - slot);
        Surface c{};
        if (composed < 0 || !SurfaceOf(composed, &c)) return -1;
        // Every draw tile at its place in the Graph, so that the pass reads
        // the Graph as one texture.
        for (int t = 0; t < sourceGraph->tileCount; ++t) {
            const GraphDrawTile& tile = sourceGraph->tiles[t];
            const D3D11TextureObjects* objects = tile.texture ? D3D11TextureObjectsOf(tile.texture->device) : nullptr;
            if (!objects) continue;
            const RECT from{tile.textureX, tile.textureY, tile.textureX + tile.width, tile.textureY + tile.height};
            const RECT to{tile.graphX, tile.graphY, tile.graphX + tile.width, tile.graphY + tile.height};
            Graphics_D3D11_SimpleTransfer_Draw(objects->Texture, objects->ShaderResourceView, &from, c.texture,
                                               c.target, &to, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
        }
        *currentSource = composed;
    }
    return 0;
}

int CopyResult(FilterJob* job, int lastTarget, int lastResult)
{
    if (lastResult < 0) return 0;
    if ((job->workTargetFlag == 1 && job->source == job->destination) || lastTarget != job->destination) {
        const int w = job->right - job->left, h = job->bottom - job->top, scale = std::max(job->scale, 1);
        CopyTargetRectToGraph(lastTarget, 0, job->destX, job->destY, job->destX + w / scale, job->destY + h / scale,
                              job->destX, job->destY, job->destination);
    }
    return 0;
}

int EndOperation() { return 0; }

// ---- Drawing bodies --------------------------------------------------------------------------------------

const char* const kBlendFiles[18] = {"BasBF_Normal.pso",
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

int Blend(FilterJob* job)
{
    if (job->type < 0 || job->type > 17 || !kBlendFiles[job->type]) return -1;
    Constants c;
    c.Put4(job->ratio);
    return DrawWith(ShaderOfSlot(kFilterShaderBlendFirst + job->type, kBlendFiles[job->type]), c, job, 1, -1);
}

int ChannelMix(FilterJob* job, int r, int g, int b, int a)
{
    auto inRange = [](int s) { return s >= 0 && s <= 7; };
    const bool valid = inRange(r) && inRange(g) && inRange(b) && inRange(a);
    // Exchanging source and blend reads each at the other's area, which
    // needs the blend position; without it the general shader serves.
    const bool canSwap = job->blendPositionFlag == 1;
    bool swap = false;
    int shader = -1;
    auto permutation = [&] { shader = PermutationShader(r * 64 + g * 16 + b * 4 + a); };
    auto variant = [&] {
        static const char kLetters[] = "RGBA";
        const int row = r == 0 && g == 1 && b == 2 ? 0 : 1 + r;
        char name[32];
        std::snprintf(name, sizeof name, "RGBAMix_S%cS%cS%cB%c.pso", kLetters[r], kLetters[g], kLetters[b],
                      kLetters[a - 4]);
        shader = ShaderOfSlot(kFilterShaderMixVariantFirst + row * 4 + (a - 4), name,
                              u"RGBAMixS フィルター用シェーダーの作成に失敗しました %s\n");
    };
    auto base = [&] { shader = ShaderOfSlot(kFilterShaderMixBase, "RGBAMix_Base.pso"); };
    if (!valid) {
        base();
    } else if (r < 4 && g < 4 && b < 4 && a < 4) {
        permutation();
    } else if (r >= 4 && g >= 4 && b >= 4 && a >= 4 && canSwap) {
        r -= 4, g -= 4, b -= 4, a -= 4, swap = true;
        permutation();
    } else if (!(r == g && g == b) || r == 3 || r == 7) {
        if (r == 0 && g == 1 && b == 2 && a >= 4) {
            variant();
        } else if (r == 4 && g == 5 && b == 6 && a < 4 && canSwap) {
            r = 0, g = 1, b = 2, a += 4, swap = true;
            variant();
        } else {
            base();
        }
    } else if (r >= 4 && r <= 6 && a < 4 && canSwap) {
        r -= 4, g -= 4, b -= 4, a += 4, swap = true;
        variant();
    } else if (r < 4 && a >= 4) {
        variant();
    } else {
        base();
    }
    if (shader < 0) return -1;
    Constants c;
    c.Put(static_cast<float>(r) + 0.5f, static_cast<float>(g) + 0.5f, static_cast<float>(b) + 0.5f,
          static_cast<float>(a) + 0.5f);
    if (!swap) return DrawWith(shader, c, job, 1, -1);
    // The blend Graph is read as the source at the blend position, the
    // source as the blend Graph at the source area.
    FilterJob swapped = *job;
    swapped.source = job->blend, swapped.blend = job->source;
    const int w = job->right - job->left, h = job->bottom - job->top;
    swapped.left = job->blendX, swapped.top = job->blendY, swapped.right = job->blendX + w,
    swapped.bottom = job->blendY + h;
    swapped.blendX = job->left, swapped.blendY = job->top;
    return DrawWith(shader, c, &swapped, 1, -1);
}

int BrightClip(FilterJob* job, int compare, float t, int fillFlag, const float* fill)
{
    if (compare != 2 && compare != 5) return -1;
    const bool withFill = fillFlag != 0 && fill;
    const int slot = compare == 2 ? (withFill ? kFilterShaderBrightClipFillLess : kFilterShaderBrightClipLess)
                                  : (withFill ? kFilterShaderBrightClipFillGreater : kFilterShaderBrightClipGreater);
    const char* file = compare == 2 ? (withFill ? "BrightClipFillLess.pso" : "BrightClipLess.pso")
                                    : (withFill ? "BrightClipFillGreater.pso" : "BrightClipGreater.pso");
    Constants c;
    c.Put4(t);
    c.Put(kLuminance);
    if (withFill) c.Put(fill);
    else c.Skip();
    // The brightness limit in 1/4096, exactly as the CPU filter computes it.
    c.Put(static_cast<float>(FloatToIntTrunc(t * 255.0f * 4096.0f)), 0, 0, 0);
    return DrawWith(ShaderOfSlot(slot, file), c, job, 1, -1);
}

int BrightnessScale(FilterJob* job, int low, int high)
{
    if (high == low) return -1;
    Constants c;
    c.Put(static_cast<float>(low) / 255.0f, 255.0f / static_cast<float>(high - low), 0, 0);
    return DrawWith(ShaderOfSlot(kFilterShaderBrightnessScale, "BrightnessScale.pso"), c, job, 1, -1);
}

int SourceTextureSize(int handle, float* width, float* height)
{
    Surface s{};
    if (!SurfaceOf(handle, &s)) return -1;
    *width = static_cast<float>(s.textureWidth), *height = static_cast<float>(s.textureHeight);
    return 0;
}

int DownScale(FilterJob* job, int factor)
{
    if (!GraphFull(job->source)) return -1;
    if (factor != 2 && factor != 4 && factor != 8) return -1;
    float tw = 1, th = 1;
    if (SourceTextureSize(job->source, &tw, &th) < 0) return -1;
    Constants c;
    if (factor == 2) {
        c.Put(0, 0, 0, 0);
    } else if (factor == 4) {
        c.Put(-1 / tw, -1 / th, 1 / tw, -1 / th);
        c.Put(-1 / tw, 1 / th, 1 / tw, 1 / th);
    } else {
        for (int y = -3; y <= 3; y += 2)
            for (int x = -3; x <= 1; x += 4)
                c.Put(static_cast<float>(x) / tw, static_cast<float>(y) / th, static_cast<float>(x + 2) / tw,
                      static_cast<float>(y) / th);
    }
    const int slot = factor == 2   ? kFilterShaderDownScale2
                     : factor == 4 ? kFilterShaderDownScale4
                                   : kFilterShaderDownScale8;
    char file[20];
    std::snprintf(file, sizeof file, "DownScaleX%d.pso", factor);
    // Whole blocks only: the columns and rows left over are not read.
    FilterJob blocks = *job;
    blocks.right = job->left + (job->right - job->left) / factor * factor;
    blocks.bottom = job->top + (job->bottom - job->top) / factor * factor;
    if (blocks.right <= blocks.left || blocks.bottom <= blocks.top) return 0;
    return DrawWith(ShaderOfSlot(slot, file), c, &blocks, factor, -1);
}

int Gauss(FilterJob* job, int kernelWidth, float, const float* weights)
{
    Surface source{};
    if (!SurfaceOf(job->source, &source)) return -1;
    const int slot = kernelWidth == 16   ? kFilterShaderGauss16
                     : kernelWidth == 32 ? kFilterShaderGauss32
                                         : kFilterShaderGauss8;
    const char* file = kernelWidth == 16   ? "Gauss_16Pixel_PS.pso"
                       : kernelWidth == 32 ? "Gauss_32Pixel_PS.pso"
                                           : "Gauss_08Pixel_PS.pso";
    const int shader = ShaderOfSlot(slot, file);
    if (shader < 0) return -1;
    const bool across = job->passIndex == 0;
    const float tw = static_cast<float>(source.textureWidth), th = static_cast<float>(source.textureHeight);
    const int w = job->right - job->left, h = job->bottom - job->top;
    // The second pass reads what the first wrote at the destination point.
    FilterJob pass = *job;
    if (!across)
        pass.left = job->destX, pass.top = job->destY, pass.right = job->destX + w, pass.bottom = job->destY + h;
    Constants c;
    for (int v = 0; v < 4; ++v) c.Put(weights + 4 * v);
    static constexpr float kOffsets[16] = {0.0f,  1.5f,  3.5f,  5.5f,  7.5f,  9.5f,  11.5f, 13.5f,
                                           15.5f, 17.5f, 19.5f, 21.5f, 23.5f, 25.5f, 27.5f, 29.5f};
    for (int k = 0; k < 16; k += 2) {
        if (across) c.Put(kOffsets[k] / tw, 0, kOffsets[k + 1] / tw, 0);
        else c.Put(0, kOffsets[k] / th, 0, kOffsets[k + 1] / th);
    }
    // The taps stay inside the area, as the CPU blur clamps to its edges.
    c.Put(static_cast<float>(pass.left), static_cast<float>(pass.top), static_cast<float>(pass.right - 1),
          static_cast<float>(pass.bottom - 1));
    // Byte channels blur in the CPU's integer steps; float surfaces (shadow
    // maps, float Graphs) keep their precision.
    c.Put(source.graph && !source.floatFlag ? 1.0f : 0.0f, 0, 0, 0);
    if (DrawWith(shader, c, &pass, 1, -1) < 0) return -1;
    if (across) {
        // Below the area the pass target gets the source's last row, for a
        // vertical pass that reads past the area's bottom.
        Surface target{};
        if (!SurfaceOf(job->destination, &target)) return 0;
        if (job->destY + h < target.textureHeight) {
            const RECT from{job->left, job->bottom - 1, job->right, job->bottom};
            const RECT to{job->destX, job->destY + h, job->destX + w, target.textureHeight};
            Graphics_D3D11_SimpleTransfer_Draw(source.texture, source.view, &from, target.texture, target.target, &to,
                                               0, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
        }
    }
    return 0;
}

int GradientMap(FilterJob* job, int gradient, int reverse)
{
    const GraphRecord* ramp = GraphFull(gradient);
    if (!ramp || !GraphIsHardware(ramp)) return -1;
    const RECT area = GraphTextureArea(ramp);
    Constants c;
    c.Put(kLuminance);
    c.Put(static_cast<float>(area.left), static_cast<float>(area.top), static_cast<float>(ramp->width),
          static_cast<float>(ramp->height));
    const int shader = reverse ? ShaderOfSlot(kFilterShaderGradientMapRev, "GradientMapRev.pso")
                               : ShaderOfSlot(kFilterShaderGradientMap, "GradientMap.pso");
    return DrawWith(shader, c, job, 1, gradient);
}

int Hsb(FilterJob* job, int hueMode, float h6, float s, float b)
{
    const int shader = hueMode == 1 ? ShaderOfSlot(kFilterShaderHsbHlock, "Hsb_HSB_HLOCK.pso")
                                    : ShaderOfSlot(kFilterShaderHsbBase, "Hsb_HSB_BASE.pso");
    Constants c;
    c.Put(h6, s > 0.0f ? s * 5.0f : s, b, 0);
    c.Put4(0.5f);
    c.Put4(1.0f);
    return DrawWith(shader, c, job, 1, -1);
}

int Plain(FilterJob* job, int slot, const char* file)
{
    return DrawWith(ShaderOfSlot(slot, file), Constants{}, job, 1, -1);
}
int InterpolatedAlpha(FilterJob* job) { return Plain(job, kFilterShaderInterpolatedAlpha, "InterpolatedAlpha.pso"); }
int Invert(FilterJob* job) { return Plain(job, kFilterShaderInvert, "Invert.pso"); }
int PremultipliedAlpha(FilterJob* job) { return Plain(job, kFilterShaderPremultipliedAlpha, "PremultipliedAlpha.pso"); }

int Level(FilterJob* job, float a, float b, float, float d, float e)
{
    const GraphRecord* ramp = GraphFull(FilterShaderCache.levelRamp);
    if (!ramp || !GraphIsHardware(ramp)) return -1;
    const RECT area = GraphTextureArea(ramp);
    const int inMin = FloatToIntTrunc(a * 255.0f), inRange = FloatToIntTrunc(b * 255.0f) - inMin;
    const int outMin = FloatToIntTrunc(d * 255.0f), outRange = FloatToIntTrunc(e * 255.0f) - outMin;
    Constants c;
    c.Put(a, b > a ? 1.0f / (b - a) : 0.0f, d, e);
    c.Put(static_cast<float>(inMin), static_cast<float>(inRange), static_cast<float>(outMin),
          static_cast<float>(outRange));
    c.Put(static_cast<float>(area.left), static_cast<float>(area.top), 256, 1);
    return DrawWith(ShaderOfSlot(kFilterShaderLevel, "Level.pso"), c, job, 1, FilterShaderCache.levelRamp);
}

int Mono(FilterJob* job, float cb, float cr)
{
    Constants c;
    c.Put(kLuminance);
    c.Put(cr * 1.402f, cb * 0.34414f - cr * 0.71414f, cb * 1.772f, 0);
    // The offsets in 1/4096 of a channel step, as the CPU filter truncates them.
    c.Put(static_cast<float>(FloatToIntTrunc(cr * 1.402f * 255.0f * 4096.0f)),
          static_cast<float>(FloatToIntTrunc((cb * 0.34414f - cr * 0.71414f) * 255.0f * 4096.0f)),
          static_cast<float>(FloatToIntTrunc(cb * 1.772f * 255.0f * 4096.0f)), 0);
    return DrawWith(ShaderOfSlot(kFilterShaderMono, "Mono.pso"), c, job, 1, -1);
}

int TwoColor(FilterJob* job, float threshold, const float* colour1, const float* colour2)
{
    if (!colour1 || !colour2) return -1;
    Constants c;
    c.Put(kLuminance[0], kLuminance[1], kLuminance[2], threshold / 255.0f);
    c.Put(colour1);
    c.Put(colour2);
    c.Put(static_cast<float>(FloatToIntTrunc(threshold * 4096.0f)), 0, 0, 0);
    return DrawWith(ShaderOfSlot(kFilterShaderTwoColor, "TwoColor.pso"), c, job, 1, -1);
}

constexpr FilterBackendOps kOps = {BeginOperation,
                                   PrepareTargets,
                                   CopyResult,
                                   EndOperation,
                                   Blend,
                                   ChannelMix,
                                   BrightClip,
                                   BrightnessScale,
                                   DownScale,
                                   Gauss,
                                   GradientMap,
                                   Hsb,
                                   InterpolatedAlpha,
                                   Invert,
                                   Level,
                                   Mono,
                                   PremultipliedAlpha,
                                   TwoColor};

}  // namespace

const FilterBackendOps& D3D11FilterBackendOps() { return kOps; }

int FilterDrawQuadD3D11(int pixelShader, const FilterJob* job, int scale, int second)
{
    Surface source{}, target{};
    if (!SurfaceOf(job->source, &source) || !SurfaceOf(job->destination, &target)) return -1;
    const ShaderRecord* shader = LookupShaderRecord(pixelShader, 0);
    if (!shader || shader->vertex || !shader->backend || !shader->backend->deviceShader) return -1;
    scale = std::max(scale, 1);
    const int w = job->right - job->left, h = job->bottom - job->top;
    const RECT from{job->left, job->top, job->right, job->bottom};
    const RECT to{job->destX, job->destY, job->destX + w / scale, job->destY + h / scale};
    const int secondHandle = job->blendFlag ? job->blend : second;
    Surface other{};
    RECT otherArea{};
    if (secondHandle >= 0 || job->blendFlag) {
        const GraphRecord* graph = GraphFull(secondHandle);
        if (!graph || !SurfaceOf(secondHandle, &other)) return -1;
        otherArea = job->blendFlag && job->blendPositionFlag
                        ? RECT{job->blendX, job->blendY, job->blendX + w, job->blendY + h}
                        : GraphTextureArea(graph);
    }
    Graphics_D3D11_SimpleTransfer_Draw(source.texture, source.view, &from, target.texture, target.target, &to, 1, 0,
                                       nullptr, static_cast<ID3D11PixelShader*>(shader->backend->deviceShader),
                                       other.texture, other.view, other.texture ? &otherArea : nullptr);
    return 0;
}

int FilterWorkTargetD3D11(int floatFlag, int width, int height, int slot)
{
    const int side = std::max(width, height);
    int k = 0;
    while (k < 15 && (1 << k) < side) ++k;
    floatFlag = floatFlag ? 1 : 0, slot = slot ? 1 : 0;
    int32_t& entry = gWorkTargets.graphs[floatFlag][k][slot];
    if (entry != -1 && GraphFull(entry)) return entry;
    GraphCreateSettings settings;
    InitTextureCreateSettings(&settings, 32, 1);
    settings.floatFlag = floatFlag;
    const int graph = CreateBlankGraph(&settings, 1 << k, 1 << k, 0, 0, 0, 0, nullptr);
    if (graph < 0) {
        LogFormatAddWide(u"作業用描画可能テクスチャの作成に失敗しました Size:%dx%d\n", 1 << k, 1 << k);
        return -1;
    }
    entry = graph;
    HandleSetDeletedFlag(graph, &entry);
    return graph;
}

int FilterShaderFromArchiveD3D11(const char* fileName, int)
{
    D3D11ShaderPackRecord& pack = D3D11ShaderPack;
    if (!pack.FilterArchiveOpen || !fileName) return -1;
    uint64_t offset = 0, size = 0;
    if (ArchiveEntryLocate(&pack.FilterArchive, fileName, 1252, &offset, &size) < 0) return -1;
    const uint8_t* image = ArchiveImagePointer(&pack.FilterArchive);
    if (!image || size == 0 || size > 65535 || offset + size > static_cast<uint64_t>(pack.FilterArchive.imageSize))
        return -1;
    return CreateShaderFromCode(0, const_cast<uint8_t*>(image + offset), static_cast<int>(size), 0, 0, nullptr);
}

}  // namespace KyLib
