// The Direct3D 9 model draw: the set-up once per instance, then per mesh a
// normal pass and an outline pass over its triangle lists. A list is drawn
// from its device buffers with a model shader (world, bone or instance
// matrices in the vertex constants), or, when it has no buffers, no shader
// binds or it is skinned by weight lists, on the CPU: skinned and lit into
// the list's CPU vertex array and drawn from memory with the fixed-function
// pipeline. Outlines are the list pushed out along its normals.
#include "model/KyModelD3D9.h"

#include <cstring>

#include "base/KyNumeric.h"
#include "d3d9/KyD3D9Api.h"
#include "d3d9/KyD3D9ConstCache.h"
#include "d3d9/KyD3D9DrawState.h"
#include "d3d9/KyD3D9ModelShaders.h"
#include "d3d9/KyD3D9StateCache.h"
#include "graphics/KyGraphics.h"
#include "graphics/KyGraphicsInternal.h"
#include "graphics/KyGraphicsMask.h"
#include "graphics/KyGraphicsShader.h"
#include "graphics/KyGraphicsView.h"
#include "model/KyModelBackend.h"
#include "model/KyModelBlocks.h"
#include "model/KyModelMatrix.h"

namespace KyLib {
namespace {

constexpr int kWorldRegister = 94;
constexpr int kMatricesPerDraw = 54;
constexpr int kCpuSetsMax = 6;

const Mat4F kIdentity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};

enum StageForm { kNoForm, kShaderForm, kFixedForm };

// What one call of the mesh draw shares among its steps.
struct MeshDraw {
    ModelMesh* mesh;
    ModelObject* model;
    ModelBaseObject* base;
    ModelD3D9ShaderDigits digits;
    D3D9StageBlendDesc record;
    int32_t specular;
    StageForm stages, outlineStages;
    int shadow;
    float width;
    int outlineA;
};

D3DMATRIX ToDevice(const Mat4F& m)
{
    D3DMATRIX out;
    static_assert(sizeof out == sizeof m);
    std::memcpy(&out, &m, sizeof out);
    return out;
}

void SetViewIdentity()
{
    const D3DMATRIX identity = ToDevice(kIdentity);
    Graphics_D3D9_StateCache_SetViewMatrix(&identity);
}

// Gives the device the draw settings' view again after a list that drew
// with the identity view.
void RestoreView(int shadow)
{
    if (!ModelDoubleMatrixMode() || shadow) return;
    const D3DMATRIX view = ToDevice(DrawSettings.viewF);
    Graphics_D3D9_StateCache_SetViewMatrix(&view);
}

void PutMatrices(const float (*rows)[3][4], int count)
{
    Graphics_D3D9_ConstCache_Set(&D3D9ConstCache, kD3D9VertexFloat, 0, kWorldRegister, rows, 3 * count, 0);
}

void WorldConstants(const ModelMatrixRecord* world, int shadow)
{
    float rows[1][3][4];
    ModelMatrixRowsForShader(world, shadow, rows[0]);
    PutMatrices(rows, 1);
    if (ModelDoubleMatrixMode() && !shadow) SetViewIdentity();
}

void BoneConstants(const ModelFrame* frame, const ModelBaseTriangleList* list, int shadow)
{
    float rows[kMatricesPerDraw][3][4];
    const int bones = list->boneCount < kMatricesPerDraw ? list->boneCount : kMatricesPerDraw;
    for (int j = 0; j < bones; ++j) ModelMatrixRowsForShader(frame->boneTable[list->boneIndices[j]], shadow, rows[j]);
    PutMatrices(rows, bones);
    if (ModelDoubleMatrixMode() && !shadow) SetViewIdentity();
}

// Binds a caller's Shader handle of the stage asked for: 0, or -1 when it
// is not a shader of that stage with a device object.
int32_t BindUserShader(int handle, bool vertex)
{
    const ShaderRecord* shader = LookupShaderRecord(handle, 0);
    if (!shader || !shader->backend || !shader->backend->deviceShader || (shader->vertex != 0) != vertex) return -1;
    if (vertex)
        Graphics_D3D9_StateCache_SetVertexShader(static_cast<IDirect3DVertexShader9*>(shader->backend->deviceShader),
                                                 0);
    else Graphics_D3D9_StateCache_SetPixelShader(static_cast<IDirect3DPixelShader9*>(shader->backend->deviceShader), 0);
    return 0;
}

// The model shaders (or the caller's) and the vertex declaration of a list:
// false sends the list to the CPU path.
bool ShaderChoice(const ModelMesh* mesh, const ModelD3D9ShaderDigits& d, bool outline)
{
    int32_t bound;
    if (ModelSystemState.shaderMode != 0) {
        const bool userVertex = DrawSettings.vertexShader > 0, userPixel = DrawSettings.pixelShader > 0;
        if (userVertex && BindUserShader(DrawSettings.vertexShader, true) < 0) return false;
        if (userPixel && BindUserShader(DrawSettings.pixelShader, false) < 0) return false;
        bound = Graphics_D3D9_Shader_SelectModel(userVertex ? -1 : d.a, d.i, userPixel ? -1 : d.b, d.c);
    } else {
        bound = Graphics_D3D9_Shader_SelectModel(d.a, d.i, d.b, d.c);
    }
    if (bound == 0) return false;
    const int sets = !outline && mesh->material->diffuseLayerCount >= 2 ? 2 : 1;
    Graphics_D3D9_StateCache_SetVertexDecl(d.a / 160 % 2, d.a / 320 % 3, sets);
    return true;
}

// Draws an instanced list in runs of its instances per draw call, each run
// with its instances' matrices (one per instance for a rigid list, the
// list's bones of each instance otherwise).
void DrawInstanced(const MeshDraw& d, const ModelBaseTriangleList* list, int count, int first, int baseVertex)
{
    const ModelObject* model = d.model;
    const ModelBaseObject* base = d.base;
    const ModelFrame* frame = d.mesh->frame;
    const float* entry = model->instanceMatrices;
    const int per = list->instancesPerDrawCall;
    if (!entry || per <= 0) return;
    if (list->vertexKind == 0) entry += static_cast<size_t>(12) * (frame - model->frames + base->instanceFrameOffset);
    const size_t entryStride = static_cast<size_t>(12) * base->matricesPerInstance;
    float rows[kMatricesPerDraw][3][4];
    for (int remaining = model->instanceMatrixCount; remaining > 0;) {
        const int n = remaining < per ? remaining : per;
        int place = 0;
        for (int e = 0; e < n; ++e, entry += entryStride) {
            if (list->vertexKind == 0) {
                if (place < kMatricesPerDraw) std::memcpy(rows[place++], entry, 48);
                continue;
            }
            for (int j = 0; j < list->boneCount; ++j) {
                const ptrdiff_t record = frame->boneTable[list->boneIndices[j]] - model->frameMatrices;
                if (place < kMatricesPerDraw) std::memcpy(rows[place++], entry + 12 * record, 48);
            }
        }
        PutMatrices(rows, place);
        D3D9Dev_DrawIndexedPrimitive(D3DPT_TRIANGLELIST, baseVertex, 0, static_cast<UINT>(list->vertexCount * n),
                                     static_cast<UINT>(first), static_cast<UINT>(count / 3 * n));
        remaining -= n;
    }
}

// A list of kind 0 to 2 drawn from its device buffers with model shaders,
// in the normal pass or the outline pass: false when no shader binds.
bool ShaderDraw(MeshDraw& d, ModelBaseTriangleList* list, ModelTriangleList* own, bool outline)
{
    const bool skinned = list->vertexKind != 0 || d.base->instancedDraw;
    ModelD3D9ShaderDigits digits = outline ? ModelD3D9ShaderDigits{d.outlineA, 0, 0, 0} : d.digits;
    if (skinned) {
        digits.a += list->vertexKind == 2 ? 640 : 320;
        digits.i += list->vertexKind == 2 ? 16 : 8;
    }
    if (!ShaderChoice(d.mesh, digits, outline)) return false;
    const auto* block = static_cast<const ModelD3D9VertexBufferBlock*>(list->vertexBufferBlock);
    const auto* mine = static_cast<const ModelD3D9InstanceBuffer*>(own->vertexBuffer);
    const bool ownBuffer = mine && mine->vertexBuffer;
    Graphics_D3D9_StateCache_SetStreamSource(ownBuffer ? mine->vertexBuffer : block->bufferRecord->vertexBuffer,
                                             block->stride);
    if (outline && d.outlineStages != kShaderForm) {
        ModelD3D9OutlineStagesSetup(d.base, &d.record, d.mesh, 1);
        d.outlineStages = kShaderForm;
    } else if (!outline && d.stages != kShaderForm) {
        ModelD3D9MaterialStagesSetup(d.base, &d.record, d.mesh, 1, d.specular);
        d.stages = kShaderForm;
    }
    Graphics_D3D9_StateCache_SetIndices(block->bufferRecord->indexBuffer);
    const int count = outline ? list->outlineIndexCount : list->indexCount;
    const int first = outline ? list->firstOutlineIndex : list->firstIndex;
    const int baseVertex = ownBuffer ? 0 : list->firstVertex;
    if (d.base->instancedDraw) {
        DrawInstanced(d, list, count, first, baseVertex);
        return true;
    }
    if (skinned) BoneConstants(d.mesh->frame, list, d.shadow);
    else WorldConstants(&d.mesh->frame->world, d.shadow);
    D3D9Dev_DrawIndexedPrimitive(D3DPT_TRIANGLELIST, baseVertex, 0, static_cast<UINT>(list->vertexCount),
                                 static_cast<UINT>(first), static_cast<UINT>(count / 3));
    RestoreView(d.shadow);
    return true;
}

bool HasDeviceBuffers(const ModelBaseTriangleList* list)
{
    const auto* block = static_cast<const ModelD3D9VertexBufferBlock*>(list->vertexBufferBlock);
    return block && block->bufferRecord && block->bufferRecord->vertexBuffer && block->bufferRecord->indexBuffer;
}

// ---- The CPU path ---------------------------------------------------------------------------------------------

const Mat4F& FrameMatrix44(ModelFrame* frame)
{
    if (!frame->matrix44Valid) {
        frame->matrix44Valid = 1;
        Mat34ToMat44(&frame->matrix44, &frame->world);
    }
    return frame->matrix44;
}

// A rigid list's world matrix on the device; the next skinned list sets
// the identity again.
void FrameWorld(ModelFrame* frame)
{
    SetModelWorldMatrix(&FrameMatrix44(frame));
    ModelSystemState.backendDrawFlag = 0;
}

void IdentityWorldOnce()
{
    if (ModelSystemState.backendDrawFlag) return;
    SetModelWorldMatrix(&kIdentity);
    ModelSystemState.backendDrawFlag = 1;
}

void FixedFunctionSetUp(MeshDraw& d)
{
    if (d.stages != kFixedForm) {
        ModelD3D9MaterialStagesSetup(d.base, &d.record, d.mesh, 0, d.specular);
        d.stages = kFixedForm;
    }
    Graphics_D3D9_StateCache_ResetVertexShader(0);
    Graphics_D3D9_StateCache_ResetPixelShader(0);
}

bool OutOfUnit(float squares) { return squares < 0.999f || squares > 1.001f; }

// Whether a 3x4 matrix of the current form scales any of its rows away
// from unit length (the lighting then renormalises the normals).
bool Scales(const ModelMatrixRecord* m)
{
    const bool doubles = ModelDoubleMatrixMode() != 0;
    for (int k = 0; k < 3; ++k) {
        const float squares =
            doubles ? static_cast<float>(m->d[k][0] * m->d[k][0] + m->d[k][1] * m->d[k][1] + m->d[k][2] * m->d[k][2])
                    : m->f[k][0] * m->f[k][0] + m->f[k][1] * m->f[k][1] + m->f[k][2] * m->f[k][2];
        if (OutOfUnit(squares)) return true;
    }
    return false;
}

int MaterialType(const ModelMesh* mesh)
{
    const ModelBaseMaterial* bm = mesh->material->baseMaterial;
    return bm ? bm->materialType : 0;
}

// The toon lighting of a list's CPU vertices; other materials keep the
// colours they have.
void CpuLighting(const MeshDraw& d, ModelBaseTriangleList* list, const Mat4F* world)
{
    const int type = MaterialType(d.mesh);
    if (type != 1 && type != 2) return;
    bool renormalise = false;
    const ModelFrame* frame = d.mesh->frame;
    if (world) {
        for (int k = 0; k < 3 && !renormalise; ++k) {
            const float squares =
                world->m[0][k] * world->m[0][k] + world->m[1][k] * world->m[1][k] + world->m[2][k] * world->m[2][k];
            renormalise = OutOfUnit(squares);
        }
    } else if (list->vertexKind == 3) {
        for (int j = 0; j < frame->baseFrame->boneCount && !renormalise; ++j) renormalise = Scales(frame->boneTable[j]);
    } else {
        for (int j = 0; j < list->boneCount && !renormalise; ++j)
            renormalise = Scales(frame->boneTable[list->boneIndices[j]]);
    }
    ModelD3D9CpuVertexLighting(list, renormalise ? 1 : 0, world);
}

// Positions (and for skinned lists normals) of a list's CPU vertices for
// this instance: a shape mesh's blended positions, or the skinned vertices.
// Marks the list as prepared in this mesh draw.
void CpuVerticesPrepare(const MeshDraw& d, ModelBaseTriangleList* list, const ModelTriangleList* own)
{
    const bool shape = d.mesh->baseMesh->shapeFlag != 0;
    auto* out = static_cast<uint8_t*>(list->workBuffer1);
    const int stride = list->cpuVertexStride;
    list->skinnedThisDraw = 1;
    if (list->vertexKind == 0) {
        if (!shape || !own->sourceCopy) return;
        const uint8_t* source = ModelSourceRecords(own->sourceCopy);
        for (int v = 0; v < list->vertexCount; ++v)
            std::memcpy(out + static_cast<size_t>(stride) * v, source + static_cast<size_t>(32) * v, 12);
        return;
    }
    const void* source = shape && own->sourceCopy ? own->sourceCopy : list->sourceEntries;
    ModelSkinListVertices(d.mesh->frame, list, source, nullptr, out, stride);
}

// The texture-coordinate sets of a list's CPU vertices; -1 when no vertex
// format describes them.
int CpuSets(const ModelBaseTriangleList* list)
{
    const int sets = list->cpuVertexStride / 16 - 4;
    return sets >= 0 && sets <= kCpuSetsMax ? sets : -1;
}

void UnbindForMemoryDraw(DWORD fvf)
{
    Graphics_D3D9_StateCache_SetVertexShader(nullptr, 0);
    Graphics_D3D9_StateCache_SetPixelShader(nullptr, 0);
    Graphics_D3D9_StateCache_SetIndices(nullptr);
    Graphics_D3D9_StateCache_SetStreamSource(nullptr, 0);
    Graphics_D3D9_StateCache_SetFVF(fvf);
}

void CpuDrawCall(const ModelBaseTriangleList* list)
{
    const int sets = CpuSets(list);
    if (sets < 0) return;
    UnbindForMemoryDraw(ModelD3D9CpuFvf(sets));
    D3D9Dev_DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, static_cast<UINT>(list->vertexCount),
                                   static_cast<UINT>(list->indexCount / 3), list->indices, D3DFMT_INDEX16,
                                   list->workBuffer1, list->cpuVertexStride);
}

// The normal pass of a list on the CPU path: rigid lists with the frame's
// world matrix on the device, skinned ones in world space.
void CpuDraw(MeshDraw& d, ModelBaseTriangleList* list, ModelTriangleList* own)
{
    ModelFrame* frame = d.mesh->frame;
    const bool rigid = list->vertexKind == 0;
    if (rigid) {
        FrameWorld(frame);
        FixedFunctionSetUp(d);
    } else {
        FixedFunctionSetUp(d);
        IdentityWorldOnce();
    }
    // A list whose CPU array cannot be made is not drawn.
    if (!ModelD3D9CpuVertexArrayEnsure(list)) return;
    CpuVerticesPrepare(d, list, own);
    CpuLighting(d, list, rigid ? &frame->matrix44 : nullptr);
    CpuDrawCall(list);
}

// The outline pass of a list on the CPU path: the CPU vertices pushed out
// along their normals, in the outline colour.
void CpuOutline(MeshDraw& d, ModelBaseTriangleList* list, ModelTriangleList* own)
{
    ModelFrame* frame = d.mesh->frame;
    const bool rigid = list->vertexKind == 0;
    if (rigid) FrameWorld(frame);
    if (d.outlineStages != kFixedForm) {
        ModelD3D9OutlineStagesSetup(d.base, &d.record, d.mesh, 0);
        d.outlineStages = kFixedForm;
    }
    Graphics_D3D9_StateCache_ResetVertexShader(0);
    Graphics_D3D9_StateCache_ResetPixelShader(0);
    if (!rigid) IdentityWorldOnce();
    if (!ModelD3D9CpuVertexArrayEnsure(list) || !ModelD3D9OutlineVertexArrayEnsure(list)) return;
    // A list the normal pass did not prepare (an outline-only instance, or
    // a list drawn with shaders) gets this instance's vertices first.
    if (!list->skinnedThisDraw) CpuVerticesPrepare(d, list, own);
    const float* colour = d.mesh->material->outlineColor;
    const uint32_t packed = 0xFF000000u | static_cast<uint32_t>(FloatToIntTrunc(colour[0] * 255.0f) & 0xFF) << 16 |
                            static_cast<uint32_t>(FloatToIntTrunc(colour[1] * 255.0f) & 0xFF) << 8 |
                            static_cast<uint32_t>(FloatToIntTrunc(colour[2] * 255.0f) & 0xFF);
    auto* records = const_cast<uint8_t*>(ModelSourceRecords(list->workBuffer2));
    const auto* vertices = static_cast<const uint8_t*>(list->workBuffer1);
    for (int v = 0; v < list->vertexCount; ++v) {
        float at[6];
        std::memcpy(at, vertices + static_cast<size_t>(list->cpuVertexStride) * v, sizeof at);
        const float pushed[3] = {at[0] + at[3] * d.width, at[1] + at[4] * d.width, at[2] + at[5] * d.width};
        std::memcpy(records + 16 * static_cast<size_t>(v), pushed, 12);
        std::memcpy(records + 16 * static_cast<size_t>(v) + 12, &packed, 4);
    }
    UnbindForMemoryDraw(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    D3D9Dev_DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, static_cast<UINT>(list->vertexCount),
                                   static_cast<UINT>(list->outlineIndexCount / 3), list->outlineIndices, D3DFMT_INDEX16,
                                   records, 16);
}

void NormalPass(MeshDraw& d, int only)
{
    ModelBaseMesh* baseMesh = d.mesh->baseMesh;
    for (int i = 0; i < baseMesh->triangleListCount; ++i) {
        ModelBaseTriangleList* list = &baseMesh->firstTriangleList[i];
        ModelTriangleList* own = &d.mesh->triangleLists[i];
        if ((only >= 0 && only != i) || list->vertexKind > 3) continue;
        if (list->vertexKind == 3 || !HasDeviceBuffers(list) || !ShaderDraw(d, list, own, false)) CpuDraw(d, list, own);
    }
}

void OutlinePass(MeshDraw& d, int only)
{
    const ModelObject* model = d.model;
    const int mode = ModelSystemState.shaderMode;
    if (!((mode == 0 && !model->noOutline) || (mode == 1 && !model->noOutlineShader))) return;
    const int type = MaterialType(d.mesh);
    if (type != 1 && type != 2) return;
    const ModelMaterial* material = d.mesh->material;
    if (material->outlineWidth > 1e-6f || material->outlineMinWidth > 1e-6f) {
        d.width = ModelOutlineWidth(d.mesh);
        const D3D9StateCacheRecord& c = D3D9StateCache;
        d.outlineA = 40 * (192 + (c.FogEnable ? c.FogMode : 0));
        ModelD3D9OutlineStateSetup(&d.record, d.mesh, d.width);
        d.outlineStages = kNoForm;
        ModelBaseMesh* baseMesh = d.mesh->baseMesh;
        for (int i = 0; i < baseMesh->triangleListCount; ++i) {
            ModelBaseTriangleList* list = &baseMesh->firstTriangleList[i];
            ModelTriangleList* own = &d.mesh->triangleLists[i];
            if ((only >= 0 && only != i) || list->outlineIndexCount == 0 || list->vertexKind > 3) continue;
            if (list->vertexKind == 3 || !HasDeviceBuffers(list) || !ShaderDraw(d, list, own, true))
                CpuOutline(d, list, own);
        }
    }
    Graphics_D3D9_Light_EnableLighting(LightingOff ? 0 : 1);
}

}  // namespace

DWORD ModelD3D9CpuFvf(int sets) { return sets < 0 || sets > kCpuSetsMax ? 0 : ModelD3D9RigidFvf(sets + 2); }

int ModelD3D9SetupDraw(ModelObject* model)
{
    const int mask = ModelSystemState.shaderMode != 0 && GraphicsState.programmableShaders ? 13 : 5;
    Graphics_D3D9_ConstCache_SelectLayers(&D3D9ConstCache, mask);
    if (MaskInEffect() && !MaskState.pendingWholePass) {
        BeginMaskPass(DrawSettings.drawArea);
        MaskState.pendingWholePass = 1;
    }
    D3D9FlushPendingDraws();
    ApplyLightState();
    ModelSystemState.backendDrawFlag = 0;
    Graphics_D3D9_Scene_BeginOnce();
    Graphics_D3D9_StateCache_SetZEnable(model->depthTest);
    Graphics_D3D9_StateCache_SetZWrite(model->depthWrite);
    Graphics_D3D9_StateCache_SetZFunc(model->depthFunc);
    Graphics_D3D9_StateCache_SetDepthBias(model->depthBias);
    Graphics_D3D9_StateCache_SetShadeMode(D3DSHADE_GOURAUD);
    ApplyFogEnableToDevice();
    for (int sampler = 0; sampler < 3; ++sampler)
        Graphics_D3D9_StateCache_SetMaxAnisotropy(model->maxAnisotropy, sampler);
    Graphics_D3D9_StateCache_SetFillMode(model->wireframe ? D3DFILL_WIREFRAME : D3DFILL_SOLID);
    // The next 2D draw sends its own filter and alpha test again.
    D3D9StateCache.FilterMode = 3;
    D3D9DrawState.alphaTestFunc = -1;
    D3D9DrawState.alphaTestRef = 0;
    DrawStateDirty = 1;
    const float flag[4] = {model->pixelShaderFlag ? 1.0f : 0.0f, 0, 0, 0};
    Graphics_D3D9_ConstCache_Set(&D3D9ConstCache, kD3D9PixelFloat, 0, 22, flag, 1, 1);
    return 0;
}

int ModelD3D9DrawMesh(ModelMesh* mesh, int triangleList)
{
    if (!Gfx_Device_IsReady()) return 0;
    MeshDraw d{};
    d.mesh = mesh;
    d.model = mesh->frame->instance;
    d.base = d.model->base;
    d.shadow = ModelShadowFlag();
    const D3D9ModelShaderIndicesRecord& indices = D3D9ModelShaderIndices;
    d.digits = {indices.vertex, indices.pixel, indices.perPixelVertex, indices.perPixelPixel};
    // Stage fields the set-ups do not write are left as the device has them.
    for (D3D9StageSetup& s : d.record.stages) s = {0, -1, -1, -1, -1, -1, -1, -1, -1};
    // So is the blend of a mode that does not set it.
    const D3D9StateCacheRecord& c = D3D9StateCache;
    d.record.alphaBlendEnable = c.AlphaBlendEnable;
    d.record.srcBlend = c.SrcBlend, d.record.destBlend = c.DestBlend, d.record.blendOp = c.BlendOp;
    if (!ModelD3D9MeshStateSetup(&d.digits, &d.record, mesh, &d.specular)) return 0;
    ModelBaseMesh* baseMesh = mesh->baseMesh;
    for (int i = 0; i < baseMesh->triangleListCount; ++i) baseMesh->firstTriangleList[i].skinnedThisDraw = 0;
    if (!d.model->outlineOnly) NormalPass(d, triangleList);
    OutlinePass(d, triangleList);
    return 0;
}

// The world matrix stays with the device's fixed-function state.
int ModelD3D9SendMatrix() { return 0; }

int ModelD3D9FreeSharedWorkBuffer() { return 0; }

constinit const ModelBackendBodies ModelD3D9Bodies = {
    ModelD3D9SetupDraw,
    ModelD3D9DrawMesh,
    ModelD3D9SendMatrix,
    ModelD3D9UploadVertices,
    ModelD3D9BuildBaseVertexBuffers,
    ModelD3D9BuildInstanceVertexBuffers,
    [](ModelBaseObject*) { return 0; },
    ModelD3D9FreeBaseBuffers,
    ModelD3D9ReleaseBaseVertexBuffers,
    ModelD3D9ReleaseInstanceVertexBuffers,
    ModelD3D9FreeSharedWorkBuffer,
    D3D9FlushPendingDraws,
};

}  // namespace KyLib
