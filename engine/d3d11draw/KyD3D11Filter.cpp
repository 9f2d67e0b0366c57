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
#include "filter/KyGraphFilterBodies.h"
#include "graphics/KyGfxDispatch.h"
#include "graphics/KyGraph.h"
#include "graphics/KyGraphicsInternal.h"
#include "graphics/KyGraphicsShader.h"
#include "handle/KyHandle.h"
#include "log/KyLog.h"
#include "text/KyCharCode.h"

namespace KyLib {

namespace {

constinit FilterWorkTargetTable gWorkTargets = FilterWorkTargetTableEmpty();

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
        if (!objects || !objects->texture) return false;
        *out = Surface{true,
                       objects->texture,
                       objects->shaderResourceView,
                       objects->renderTargetViews[0],
                       entry.textureWidth,
                       entry.textureHeight,
                       graph->set->request[kReqFloat] ? 1 : 0};
        return true;
    }
    if (handle < 0 || HandleValueKind(handle) != HandleKindShadowMap) return false;
    ShadowMapRecord* map = LookupShadowMapRecord(handle, 0);
    if (!map || !map->backend || !map->backend->deviceBuffer || map->width <= 0 || map->height <= 0) return false;
    const auto* targets = static_cast<const D3D11ShadowMapTargets*>(map->backend->deviceBuffer);
    if (!targets->texture) return false;
    *out = Surface{false,      targets->texture, targets->shaderResourceView, targets->renderTargetView,
                   map->width, map->height,      map->floatDepth ? 1 : 0};
    return true;
}

// The filter constants: consecutive vectors from the start of buffer 3.
// A vector that is skipped keeps what the buffer held.
void Upload(const FilterConstants& c)
{
    D3D11ConstantBufferInfo* info = D3D11StandardConstantBuffers.buffers[kD3D11CbPixel256];
    if (!info || !info->sysMem) return;
    for (int i = 0; i < 16; ++i)
        if (c.Written(i)) std::memcpy(info->sysMem + 16 * i, c.Vector(i), 16);
    info->dirty = 1;
    Graphics_D3D11_ConstantBuffer_Upload(info);
}

// The cached shader of a slot, made from the archive file on first use.
int ShaderOfSlot(int slot, const char* fileName)
{
    return FilterShaderOfSlot(slot, fileName, FilterShaderFromArchiveD3D11);
}

int DrawWith(int shader, const FilterConstants& constants, const FilterJob* job, int scale, int second)
{
    if (shader < 0) return -1;
    Upload(constants);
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
    const GraphRecord* sourceGraph = s.graph ? GraphFull(job->source) : nullptr;
    const FilterPassPlan plan =
        FilterPlanPass(job, sourceGraph, s.textureWidth, s.textureHeight, FilterPlainGraph(job->destination), false);
    if (plan.toDestination) {
        *target = job->destination;
    } else {
        *target = FilterWorkTargetD3D11(d.floatFlag, plan.width, plan.height, plan.slot);
        if (*target < 0) return -1;
        if (gKeepDestination && d.graph) CopyDestinationArea(job, d, *target);
    }
    if (plan.compose) {
        const int composed = FilterWorkTargetD3D11(s.floatFlag, sourceGraph->width, sourceGraph->height, 1 - plan.slot);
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
            Graphics_D3D11_SimpleTransfer_Draw(objects->texture, objects->shaderResourceView, &from, c.texture,
                                               c.target, &to, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
        }
        *currentSource = composed;
    }
    return 0;
}

int CopyResult(FilterJob* job, int lastTarget, int lastResult)
{
    if (lastResult >= 0) FilterCopyBack(job, lastTarget);
    return 0;
}

int EndOperation() { return 0; }

// ---- Drawing bodies --------------------------------------------------------------------------------------

int Blend(FilterJob* job)
{
    const char* file = FilterBlendShaderFile(job->type);
    if (!file) return -1;
    FilterConstants c;
    c.Put4(job->ratio);
    return DrawWith(ShaderOfSlot(kFilterShaderBlendFirst + job->type, file), c, job, 1, -1);
}

int ChannelMix(FilterJob* job, int r, int g, int b, int a)
{
    FilterChannelMixChoice choice;
    FilterChannelMixChoose(r, g, b, a, job->blendPositionFlag == 1, &choice);
    int shader = -1;
    if (choice.kind == FilterChannelMixChoice::kPermutation) {
        const D3D11ShaderCode& code = D3D11ShaderPack.FilterCode[choice.index];
        shader = FilterPermutationShader(choice.index, code.code, code.size);
    } else {
        shader = FilterShaderOfSlot(choice.index, choice.fileName, FilterShaderFromArchiveD3D11,
                                    choice.kind == FilterChannelMixChoice::kVariant
                                        ? u"RGBAMixS フィルター用シェーダーの作成に失敗しました %s\n"
                                        : u"フィルター用シェーダーの作成に失敗しました %s\n");
    }
    if (shader < 0) return -1;
    FilterConstants c;
    c.Put(static_cast<float>(choice.red) + 0.5f, static_cast<float>(choice.green) + 0.5f,
          static_cast<float>(choice.blue) + 0.5f, static_cast<float>(choice.alpha) + 0.5f);
    // Exchanged, the blend Graph is read as the source at the blend
    // position, the source as the blend Graph at the source area.
    const FilterJob swapped = choice.swap ? FilterSwappedForChannelMix(job) : *job;
    return DrawWith(shader, c, &swapped, 1, -1);
}

// A pass whose shader and constants are the same on both back ends. Every
// pass here draws through the transfer with its own sampling and binds
// nothing of the draw state, so the style changes nothing.
int DrawSetup(FilterJob* job, const FilterPassSetup& setup, int second, FilterPassStyle)
{
    return DrawWith(ShaderOfSlot(setup.slot, setup.fileName), setup.constants, job, 1, second);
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
    const char* file = nullptr;
    const int slot = FilterDownScaleShader(factor, &file);
    if (!GraphFull(job->source) || slot < 0) return -1;
    float tw = 1, th = 1;
    if (SourceTextureSize(job->source, &tw, &th) < 0) return -1;
    FilterConstants c;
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
    FilterJob blocks{};
    if (!FilterDownScaleBlocks(job, factor, &blocks)) return 0;
    return DrawWith(ShaderOfSlot(slot, file), c, &blocks, factor, -1);
}

int Gauss(FilterJob* job, int kernelWidth, float, const float* weights)
{
    Surface source{};
    if (!SurfaceOf(job->source, &source)) return -1;
    const char* file = nullptr;
    const int slot = FilterGaussShader(kernelWidth, &file);
    const int shader = ShaderOfSlot(slot, file);
    if (shader < 0) return -1;
    const bool across = job->passIndex == 0;
    const float tw = static_cast<float>(source.textureWidth), th = static_cast<float>(source.textureHeight);
    const int w = job->right - job->left, h = job->bottom - job->top;
    // The second pass reads what the first wrote at the destination point.
    FilterJob pass = *job;
    if (!across)
        pass.left = job->destX, pass.top = job->destY, pass.right = job->destX + w, pass.bottom = job->destY + h;
    FilterConstants c;
    for (int v = 0; v < 4; ++v) c.Put(weights + 4 * v);
    const float* offsets = FilterGaussOffsets;
    for (int k = 0; k < 16; k += 2) {
        if (across) c.Put(offsets[k] / tw, 0, offsets[k + 1] / tw, 0);
        else c.Put(0, offsets[k] / th, 0, offsets[k + 1] / th);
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

constexpr FilterBackendOps kOps = FilterSharedBodies<DrawSetup>::Table(
    BeginOperation, PrepareTargets, CopyResult, EndOperation, Blend, ChannelMix, DownScale, Gauss);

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
                        : FilterGraphTextureArea(graph);
    }
    Graphics_D3D11_SimpleTransfer_Draw(source.texture, source.view, &from, target.texture, target.target, &to, 1, 0,
                                       nullptr, static_cast<ID3D11PixelShader*>(shader->backend->deviceShader),
                                       other.texture, other.view, other.texture ? &otherArea : nullptr);
    return 0;
}

int FilterWorkTargetD3D11(int floatFlag, int width, int height, int slot)
{
    return FilterWorkTargetFromTable(&gWorkTargets, floatFlag, width, height, slot);
}

int FilterShaderFromArchiveD3D11(const char* fileName, int)
{
    D3D11ShaderPackRecord& pack = D3D11ShaderPack;
    return pack.filterArchiveOpen ? FilterShaderFromArchive(&pack.FilterArchive, fileName) : -1;
}

}  // namespace KyLib
