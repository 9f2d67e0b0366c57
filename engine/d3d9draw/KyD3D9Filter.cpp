// The Direct3D 9 bodies of the graph filters: the framing steps (pass
// count, state save and restore, the target of each pass with its work
// targets, the copy of the result) and one drawing body per operation, each
// a quad with a filter pixel shader and its constants in the pixel float
// registers.
#include "d3d9draw/KyD3D9Filter.h"

#include <algorithm>
#include <cstdio>

#include "d3d9/KyD3D9Api.h"
#include "d3d9/KyD3D9ConstCache.h"
#include "d3d9/KyD3D9DeviceObjects.h"
#include "d3d9/KyD3D9DrawState.h"
#include "d3d9/KyD3D9Shaders.h"
#include "d3d9/KyD3D9StateCache.h"
#include "d3d9/KyD3D9Textures.h"
#include "d3d9draw/KyD3D9Draw.h"
#include "d3d9draw/KyD3D9Targets.h"
#include "filter/KyGraphFilter.h"
#include "filter/KyGraphFilterBodies.h"
#include "graphics/KyGfxDispatch.h"
#include "graphics/KyGraph.h"
#include "graphics/KyGraphicsDraw.h"
#include "graphics/KyGraphicsInternal.h"
#include "graphics/KyGraphicsShader.h"
#include "handle/KyHandle.h"

namespace KyLib {

constinit FilterSavedStateD3D9 FilterSavedState{};

namespace {

constinit FilterWorkTargetTable gWorkTargets = FilterWorkTargetTableEmpty();

// What a pass reads from or draws into: a Graph's first texture or a
// shadow map's texture.
struct Surface {
    GraphRecord* graph;  // null for a shadow map
    IDirect3DSurface9* target;
    int textureWidth, textureHeight;
    int floatFlag;
};

bool SurfaceOf(int handle, Surface* out)
{
    *out = Surface{};
    if (GraphRecord* graph = GraphFull(handle)) {
        if (!GraphIsHardware(graph) || graph->set->textureCount < 1) return false;
        const GraphTextureEntry& entry = graph->set->textures[0];
        const D3D9TextureObjects* objects = D3D9TextureObjectsOf(entry.device);
        if (!objects || !objects->texture) return false;
        IDirect3DSurface9* target =
            IsMultisampleGraph(handle) && objects->multisample ? objects->multisample : objects->surfaces[0];
        *out = Surface{graph, target, entry.textureWidth, entry.textureHeight, graph->set->request[kReqFloat] ? 1 : 0};
        return true;
    }
    if (handle < 0 || HandleValueKind(handle) != HandleKindShadowMap) return false;
    const ShadowMapRecord* map = LookupShadowMapRecord(handle, 0);
    if (!map || !map->backend || !map->backend->deviceBuffer || map->width <= 0 || map->height <= 0) return false;
    const auto* targets = static_cast<const D3D9ShadowTargets*>(map->backend->deviceBuffer);
    if (!targets->texture) return false;
    *out = Surface{nullptr, targets->surface, map->width, map->height, map->floatDepth ? 1 : 0};
    return true;
}

// The filter constants into registers from c0 of layer 1, a run of written
// ones at a time; a register that is skipped keeps what layer 0 holds.
void SetRegisters(const FilterConstants& c)
{
    for (int i = 0; i < FilterConstants::kCount;) {
        if (!c.Written(i)) {
            ++i;
            continue;
        }
        int end = i;
        while (c.Written(end)) ++end;
        Graphics_D3D9_ConstCache_Set(&D3D9ConstCache, kD3D9PixelFloat, 1, i, c.Vector(i), end - i, 1);
        i = end;
    }
}

void UnsetRegisters(const FilterConstants& c)
{
    for (int i = 0; i < FilterConstants::kCount; ++i)
        if (c.Written(i)) Graphics_D3D9_ConstCache_Unset(&D3D9ConstCache, kD3D9PixelFloat, 1, i, 1);
}

int ShaderOfSlot(int slot, const char* fileName)
{
    return FilterShaderOfSlot(slot, fileName, FilterShaderFromArchiveD3D9);
}

// The caller's shader selection that a pass replaces.
struct PassBinding {
    int32_t textures[2];
    int32_t count;
    int32_t vertexShader, pixelShader;
};

PassBinding SaveBinding(int count)
{
    PassBinding binding{};
    binding.count = count;
    for (int i = 0; i < count; ++i) binding.textures[i] = DrawSettings.shaderTextures[i];
    binding.vertexShader = DrawSettings.vertexShader;
    binding.pixelShader = DrawSettings.pixelShader;
    return binding;
}

// Puts the caller's shader textures and shaders back after a pass.
void PassBind(const PassBinding& binding)
{
    for (int i = 0; i < binding.count; ++i) DrawSettings.shaderTextures[i] = binding.textures[i];
    DrawSettings.vertexShader = binding.vertexShader;
    DrawSettings.pixelShader = binding.pixelShader;
}

// The common frame of a drawing body: point sampling on request, the
// constants in layer 1, the shader and the second texture selected, one
// quad, the caller's selection and the constants put back.
int DrawWith(int shader, const FilterConstants& constants, const FilterJob* job, int scale, int second, bool point,
             int savedTextures)
{
    if (shader < 0) return -1;
    if (point) SetFilterMode(0);
    const PassBinding binding = SaveBinding(savedTextures);
    Graphics_D3D9_ConstCache_SelectLayers(&D3D9ConstCache, 3);
    SetRegisters(constants);
    DrawSettings.pixelShader = shader;
    if (second >= 0) DrawSettings.shaderTextures[1] = second;
    const int result = FilterDrawQuadD3D9(job, scale);
    PassBind(binding);
    UnsetRegisters(constants);
    return result;
}

// A quad of four 28-byte vertices drawn with the texture of one draw tile
// of a Graph (or of a shadow map) into the current render target: pixels
// (x1, y1) .. (x2, y2), texture coordinates (u1, v1) .. (u2, v2), point
// sampling, the filter state's plain copy.
void DrawTextureRect(int graph, int tile, float x1, float y1, float x2, float y2, float u1, float v1, float u2,
                     float v2)
{
    DeviceVertex v[4];
    const float xs[4] = {x1, x2, x1, x2}, ys[4] = {y1, y1, y2, y2};
    const float us[4] = {u1, u2, u1, u2}, vs[4] = {v1, v1, v2, v2};
    for (int i = 0; i < 4; ++i)
        v[i] = DeviceVertex{xs[i] - 0.5f, ys[i] - 0.5f, 0.0f, 1.0f, 255, 255, 255, 255, us[i], vs[i]};
    const int filter = DrawSettings.filterMode;
    SetFilterMode(0);
    if (GraphRecord* record = GraphFull(graph))
        Graphics_D3D9_Draw_VertexArray2D(v, 4, D3DPT_TRIANGLESTRIP, record, 1, 0, 0, 0, tile, 0);
    else Graphics_D3D9_Draw_VertexArray2D(v, 4, D3DPT_TRIANGLESTRIP, nullptr, 1, 0, 0, 0, 0, graph);
    SetFilterMode(filter);
}

// ---- Framing steps ------------------------------------------------------------------------------------

// A bright clip without fill leaves the pixels it drops as the destination
// holds them.
constinit bool gKeepDestination = false;
// A hue shift in two passes carries whole hue, saturation and lightness
// values from the first to the second, which need float channels.
constinit bool gHsbSplit = false;

int BeginOperation(FilterJob* job, const FilterParams* params)
{
    gKeepDestination = !job->blendFlag && job->type == FilterBrightClip && params && params->clipFillFlag == 0;
    int passes = 1;
    if (!job->blendFlag && job->type == FilterGauss) passes = 2;
    if (!job->blendFlag && job->type == FilterHsb && (!params || params->hsbHueMode != 1)) passes = 2;
    job->passCount = GraphicsState.programmableShaders ? passes : 1;
    job->workTargetFlag = 1;
    gHsbSplit = !job->blendFlag && job->type == FilterHsb && job->passCount == 2;
    // A gradient that is the multisampled draw target is read from its
    // resolved texture.
    if (!job->blendFlag && job->type == FilterGradientMap && job->drawTargetRecord && params &&
        GraphFull(params->gradientGraph) == job->drawTargetRecord) {
        Graphics_D3D9_Scene_EndIfActive();
        GraphRecord* target = job->drawTargetRecord;
        if (target->set && target->set->textureCount > 0)
            if (D3D9TextureObjects* objects = D3D9TextureObjectsOf(target->set->textures[0].device))
                Graphics_D3D9_Target_ResolveMultisample(objects, 0);
    }
    Graphics_D3D9_Scene_BeginOnce();
    FilterStateSaveD3D9(&FilterSavedState);
    return 0;
}

int PrepareTargets(FilterJob* job, int32_t* currentSource, int32_t* target)
{
    Surface s{}, d{};
    if (!SurfaceOf(job->source, &s) || !SurfaceOf(job->destination, &d)) return -1;
    if (!GraphicsState.programmableShaders) {
        *target = job->destination;
        return 0;
    }
    const FilterPassPlan plan =
        FilterPlanPass(job, s.graph, s.textureWidth, s.textureHeight, FilterPlainGraph(job->destination), true);
    if (plan.toDestination) {
        *target = job->destination;
    } else {
        const int floatFlag = gHsbSplit && job->passIndex == 0 ? 1 : d.floatFlag;
        *target = FilterWorkTargetD3D9(floatFlag, plan.width, plan.height, plan.slot);
        if (*target < 0) return -1;
        if (gKeepDestination && d.graph && d.graph->tileCount == 1) {
            // The work target starts with the destination's pixels.
            Surface work{};
            if (!SurfaceOf(*target, &work)) return -1;
            Graphics_D3D9_StateCache_SetRenderTarget(work.target, 0);
            const GraphDrawTile& tile = d.graph->tiles[0];
            const float x = static_cast<float>(job->destX), y = static_cast<float>(job->destY);
            const int aw = job->right - job->left, ah = job->bottom - job->top;
            const float tw = static_cast<float>(d.textureWidth), th = static_cast<float>(d.textureHeight);
            DrawTextureRect(job->destination, 0, x, y, x + aw, y + ah, (tile.textureX + x) / tw,
                            (tile.textureY + y) / th, (tile.textureX + x + aw) / tw, (tile.textureY + y + ah) / th);
        }
    }
    if (plan.compose) {
        const GraphRecord* graph = s.graph;
        const int composed = FilterWorkTargetD3D9(s.floatFlag, graph->width, graph->height, 1 - plan.slot);
        Surface c{};
        if (composed < 0 || !SurfaceOf(composed, &c)) return -1;
        // Every draw tile at its place in the Graph, so that the pass reads
        // the Graph as one texture.
        Graphics_D3D9_StateCache_SetRenderTarget(c.target, 0);
        for (int t = 0; t < graph->tileCount; ++t) {
            const GraphDrawTile& tile = graph->tiles[t];
            if (!tile.texture) continue;
            const float tw = static_cast<float>(tile.texture->textureWidth);
            const float th = static_cast<float>(tile.texture->textureHeight);
            const float x = static_cast<float>(tile.graphX), y = static_cast<float>(tile.graphY);
            DrawTextureRect(job->source, t, x, y, x + tile.width, y + tile.height, tile.textureX / tw,
                            tile.textureY / th, (tile.textureX + tile.width) / tw, (tile.textureY + tile.height) / th);
        }
        *currentSource = composed;
    }
    return 0;
}

int CopyResult(FilterJob* job, int lastTarget, int lastResult)
{
    if (lastResult >= 0 && GraphicsState.programmableShaders == 1) FilterCopyBack(job, lastTarget);
    return 0;
}

int EndOperation() { return FilterStateRestoreD3D9(&FilterSavedState); }

// ---- Drawing bodies --------------------------------------------------------------------------------------

// A pass whose shader and constants are the same on both back ends.
int DrawSetup(FilterJob* job, const FilterPassSetup& setup, int second, FilterPassStyle style)
{
    return DrawWith(ShaderOfSlot(setup.slot, setup.fileName), setup.constants, job, 1, second, style.point,
                    style.savedTextures);
}

int Blend(FilterJob* job)
{
    const char* file = FilterBlendShaderFile(job->type);
    if (!file) return -1;
    FilterConstants c;
    c.Put4(job->ratio);
    c.Put4(1.0f);
    return DrawWith(ShaderOfSlot(kFilterShaderBlendFirst + job->type, file), c, job, 1, -1, false, 2);
}

int ChannelMix(FilterJob* job, int r, int g, int b, int a)
{
    FilterChannelMixChoice choice;
    FilterChannelMixChoose(r, g, b, a, job->blendPositionFlag == 1, &choice);
    const D3D9ShaderPackRecord& pack = D3D9ShaderPack;
    const int shader = choice.kind == FilterChannelMixChoice::kPermutation
                           ? FilterPermutationShader(choice.index, pack.loaded ? pack.code[choice.index] : nullptr,
                                                     pack.loaded ? pack.codeSize[choice.index] : 0)
                           : FilterShaderOfSlot(choice.index, choice.fileName, FilterShaderFromArchiveD3D9,
                                                choice.kind == FilterChannelMixChoice::kVariant
                                                    ? u"RGBAMixS フィルター用シェーダーの作成に失敗しました %s\n"
                                                    : u"フィルター用シェーダーの作成に失敗しました %s\n");
    FilterConstants c;
    c.Put4(job->ratio);
    c.Put(static_cast<float>(choice.red) + 0.5f, static_cast<float>(choice.green) + 0.5f,
          static_cast<float>(choice.blue) + 0.5f, static_cast<float>(choice.alpha) + 0.5f);
    const FilterJob swapped = choice.swap ? FilterSwappedForChannelMix(job) : *job;
    return DrawWith(shader, c, &swapped, 1, -1, true, 2);
}

int DownScale(FilterJob* job, int factor)
{
    Surface s{};
    const char* file = nullptr;
    const int slot = FilterDownScaleShader(factor, &file);
    if (!SurfaceOf(job->source, &s) || !s.graph || slot < 0) return -1;
    // One register per tap offset.
    const float tw = static_cast<float>(s.textureWidth), th = static_cast<float>(s.textureHeight);
    const int reach = factor == 2 ? 0 : factor == 4 ? 1 : 3;
    FilterConstants c;
    for (int y = -reach; y <= reach; y += 2)
        for (int x = -reach; x <= reach; x += 2) c.Put(static_cast<float>(x) / tw, static_cast<float>(y) / th, 0, 0);
    FilterJob blocks{};
    if (!FilterDownScaleBlocks(job, factor, &blocks)) return 0;
    return DrawWith(ShaderOfSlot(slot, file), c, &blocks, factor, -1, false, 1);
}

int Gauss(FilterJob* job, int kernelWidth, float, const float* weights)
{
    Surface source{};
    if (!SurfaceOf(job->source, &source) || !weights) return -1;
    const char* file = nullptr;
    const int slot = FilterGaussShader(kernelWidth, &file);
    const int shader = ShaderOfSlot(slot, file);
    if (shader < 0) return -1;
    const bool across = job->passIndex == 0;
    const float tw = static_cast<float>(source.textureWidth), th = static_cast<float>(source.textureHeight);
    const int w = job->right - job->left, h = job->bottom - job->top;
    FilterConstants c;
    c.Put(tw, th, 0, 0);
    for (int v = 0; v < 4; ++v) c.Put(weights + 4 * v);
    for (float offset : FilterGaussOffsets) {
        if (across) c.Put(offset / tw, 0, 0, 0);
        else c.Put(0, offset / th, 0, 0);
    }
    // The taps stay inside the area the pass reads, as the CPU blur clamps
    // to its edges (the second pass reads what the first wrote at the
    // destination point).
    const int x = across ? job->left : job->destX, y = across ? job->top : job->destY;
    c.Put(static_cast<float>(x), static_cast<float>(y), static_cast<float>(x + w - 1), static_cast<float>(y + h - 1));
    // Byte channels blur in the CPU's integer steps; float surfaces (shadow
    // maps, float Graphs) keep their precision.
    c.Put(source.graph && !source.floatFlag ? 1.0f : 0.0f, 0, 0, 0);
    if (DrawWith(shader, c, job, 1, -1, false, 1) < 0) return -1;
    if (across) {
        // Below the area the pass target repeats the area's last row, for a
        // vertical pass that reads past the area's bottom.
        Surface target{};
        if (!SurfaceOf(job->destination, &target) || job->destY + h >= target.textureHeight) return 0;
        const float tth = static_cast<float>(target.textureHeight), ttw = static_cast<float>(target.textureWidth);
        const float dx = static_cast<float>(job->destX), dy = static_cast<float>(job->destY);
        DrawTextureRect(job->destination, 0, dx, dy + h, dx + w, tth, dx / ttw, (dy + h - 1) / tth, (dx + w) / ttw,
                        (dy + h - 1) / tth);
    }
    return 0;
}

constexpr FilterBackendOps kOps = FilterSharedBodies<DrawSetup>::Table(
    BeginOperation, PrepareTargets, CopyResult, EndOperation, Blend, ChannelMix, DownScale, Gauss);

}  // namespace

const FilterBackendOps& D3D9FilterBackendOps() { return kOps; }

int FilterStateSaveD3D9(FilterSavedStateD3D9* record)
{
    FilterSavedStateD3D9& r = *record;
    r.targetCount = std::clamp(GraphicsState.renderTargetCount, 1, 8);
    for (int i = 0; i < r.targetCount; ++i) r.targets[i] = D3D9StateCache.RenderTargets[i];
    for (int i = 1; i < r.targetCount; ++i) Graphics_D3D9_StateCache_SetRenderTarget(nullptr, i);
    const DrawSettingsRecord& s = DrawSettings;
    r.depthTest3D = s.zEnable3D;
    r.blendMode = s.blendMode, r.blendParam = s.blendParam;
    r.alphaTestMode = s.alphaTestMode, r.alphaTestRef = s.alphaTestRef;
    r.filterMode = s.filterMode;
    r.fog = s.fogEnable;
    r.lighting = LightingOff ? 0 : 1;
    SetDepthTest3D(0);
    SetBlend(14, 255);
    SetFilterMode(1);
    SetAlphaTestMode(8, 0);
    SetFogOn(0);
    SetLightingEnabled(0);
    r.depth = nullptr;
    if (D3D9Api_HasDevice()) {
        D3D9Dev_GetDepthStencilSurface(&r.depth);
        D3D9Dev_SetDepthStencilSurface(nullptr);
    }
    return 0;
}

int FilterStateRestoreD3D9(FilterSavedStateD3D9* record)
{
    FilterSavedStateD3D9& r = *record;
    if (D3D9Api_HasDevice()) {
        Graphics_D3D9_VertexBatch_Flush(0);
        D3D9Dev_SetDepthStencilSurface(r.depth);
        if (r.depth) D3D9ReleaseInto(r.depth);
    }
    for (int i = 0; i < r.targetCount; ++i) Graphics_D3D9_StateCache_SetRenderTarget(r.targets[i], i);
    const RECT& area = DrawSettings.drawArea;
    const int32_t force = D3D9ForceReapply;
    D3D9ForceReapply = 1;
    Graphics_D3D9_StateCache_SetViewportRect(area.left, area.top, area.right, area.bottom);
    D3D9ForceReapply = force;
    SetLightingEnabled(r.lighting);
    SetFogOn(r.fog);
    SetAlphaTestMode(r.alphaTestMode, r.alphaTestRef);
    SetFilterMode(r.filterMode);
    SetBlend(r.blendMode, r.blendParam);
    SetDepthTest3D(r.depthTest3D);
    return 0;
}

int FilterDrawQuadD3D9(const FilterJob* job, int scale)
{
    Surface source{}, destination{};
    if (!SurfaceOf(job->source, &source) || !SurfaceOf(job->destination, &destination) || !destination.target)
        return -1;
    scale = std::max(scale, 1);
    const int w = job->right - job->left, h = job->bottom - job->top;
    // A later pass reads what the one before wrote at the destination point.
    const bool fromDestinationPoint = job->passIndex > 0;
    const float left = static_cast<float>(fromDestinationPoint ? job->destX : job->left);
    const float top = static_cast<float>(fromDestinationPoint ? job->destY : job->top);
    const float tw = static_cast<float>(source.textureWidth), th = static_cast<float>(source.textureHeight);
    float bu[2] = {0, 0}, bv[2] = {0, 0};
    if (job->blendFlag) {
        const GraphRecord* blend = GraphFull(job->blend);
        int bw = 0, bh = 0;
        if (!blend || blend->tileCount < 1 || GraphTextureSize(job->blend, &bw, &bh) < 0 || bw <= 0 || bh <= 0)
            return -1;
        if (job->blendPositionFlag == 1) {
            bu[0] = static_cast<float>(job->blendX) / static_cast<float>(bw);
            bu[1] = static_cast<float>(job->blendX + w) / static_cast<float>(bw);
            bv[0] = static_cast<float>(job->blendY) / static_cast<float>(bh);
            bv[1] = static_cast<float>(job->blendY + h) / static_cast<float>(bh);
        } else {
            // The whole blend Graph covers the quad.
            const GraphDrawTile& tile = blend->tiles[0];
            bu[0] = tile.vertices[0][2], bv[0] = tile.vertices[0][3];
            bu[1] = tile.vertices[3][2], bv[1] = tile.vertices[3][3];
        }
        DrawSettings.shaderTextures[1] = job->blend;
    }
    DrawSettings.shaderTextures[0] = job->source;
    Graphics_D3D9_StateCache_SetRenderTarget(destination.target, 0);
    const float x0 = static_cast<float>(job->destX) - 0.5f, y0 = static_cast<float>(job->destY) - 0.5f;
    const float x1 = x0 + static_cast<float>(w / scale), y1 = y0 + static_cast<float>(h / scale);
    const float u0 = left / tw, u1 = (left + static_cast<float>(w)) / tw;
    const float v0 = top / th, v1 = (top + static_cast<float>(h)) / th;
    const D3D9BatchVertex2 quad[4] = {
        {x0, y0, 0, 1, 0xFFFFFFFF, 0xFFFFFFFF, u0, v0, bu[0], bv[0]},
        {x1, y0, 0, 1, 0xFFFFFFFF, 0xFFFFFFFF, u1, v0, bu[1], bv[0]},
        {x0, y1, 0, 1, 0xFFFFFFFF, 0xFFFFFFFF, u0, v1, bu[0], bv[1]},
        {x1, y1, 0, 1, 0xFFFFFFFF, 0xFFFFFFFF, u1, v1, bu[1], bv[1]},
    };
    D3D9FlushPendingDraws();
    Graphics_D3D9_Scene_BeginOnce();
    Graphics_D3D9_DrawPrep_ApplyUserShader(0, -1, 1, 1);
    Graphics_D3D9_StateCache_SetFVF(0x2C4);
    D3D9Dev_DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(D3D9BatchVertex2));
    if (destination.graph && IsMultisampleGraph(job->destination)) {
        Graphics_D3D9_Scene_EndIfActive();
        if (D3D9TextureObjects* objects = D3D9TextureObjectsOf(destination.graph->set->textures[0].device))
            Graphics_D3D9_Target_ResolveMultisample(objects, 0);
    }
    return 0;
}

int FilterWorkTargetD3D9(int floatFlag, int width, int height, int slot)
{
    return FilterWorkTargetFromTable(&gWorkTargets, floatFlag, width, height, slot);
}

int FilterShaderFromArchiveD3D9(const char* fileName, int)
{
    D3D9ShaderPackRecord& pack = D3D9ShaderPack;
    return pack.loaded ? FilterShaderFromArchive(&pack.filterArchive, fileName) : -1;
}

}  // namespace KyLib
