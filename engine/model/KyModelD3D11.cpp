// The Direct3D 11 model draw: the set-up once per instance, the normal and
// outline passes of each mesh with world, bone and instance matrices in the
// vertex constants, and the world matrix given back afterwards.
#include "model/KyModelD3D11.h"

#include <cmath>
#include <cstring>

#include "d3d11/KyD3D11Api.h"
#include "d3d11/KyD3D11ConstantBuffer.h"
#include "d3d11/KyD3D11DrawState.h"
#include "d3d11/KyD3D11StateCache.h"
#include "graphics/KyGraphics.h"
#include "graphics/KyGraphicsShader.h"
#include "model/KyModelBackend.h"
#include "model/KyModelMatrix.h"

namespace KyLib {
namespace {

// Byte offset in the vertex base constant buffer where the world matrix's three rows (12 floats,
// 48 bytes) are written.
constexpr int kWorldRowsOffset = 176;
// Capacity of the vertex local constant buffer in 48-byte 3x4 matrices. Matrices past the 54th are
// dropped, not wrapped.
constexpr int kLocalMatrices = 54;

// Set as the world for CPU-skinned lists, and as the view in double matrix mode.
const Mat4F kIdentity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};

// Applies every pending state object first, so the cached state is on the device before the draw.
void DrawIndexed(int count, int start, int baseVertex)
{
    Graphics_D3D11_StateObject_ApplyAll();
    D3D11Ctx_DrawIndexed(static_cast<UINT>(count), static_cast<UINT>(start), baseVertex);
}

// Copies instance matrices into the local matrix buffer and draws in runs of
// the list's instances per draw call.
void DrawInstanced(const ModelMesh* mesh, const ModelBaseTriangleList* list, int count, int start, int baseVertex)
{
    // Each instance entry holds perEntry 12-float matrices. Draw runs are cut to the list's
    // per-call count; for example, 10 instances with 4 per call give runs of 4, 4 and 2.
    const ModelObject* model = mesh->frame->instance;
    const ModelBaseObject* base = model->base;
    uint8_t* local = D3D11StandardBufferBytes(kD3D11CbVertexLocal);
    // Without a local buffer or instance matrices nothing is drawn. A per-call count of zero or
    // less would give runs of zero and never end the loop.
    if (!local || !model->instanceMatrices || list->instancesPerDrawCall <= 0) return;
    const int perEntry = base->matricesPerInstance;
    const int frameIndex = static_cast<int>(mesh->frame - model->frames);
    const float* source = model->instanceMatrices;
    // For a rigid list, one matrix per instance sits at this frame's slot, offset by the base's
    // instance frame offset, in every entry.
    if (list->vertexKind == 0) source += static_cast<size_t>(12) * (frameIndex + base->instanceFrameOffset);
    for (int remaining = model->instanceMatrixCount; remaining > 0;) {
        const int m = remaining < list->instancesPerDrawCall ? remaining : list->instancesPerDrawCall;
        int place = 0;
        for (int e = 0; e < m; ++e) {
            if (list->vertexKind == 0) {
                if (place < kLocalMatrices) std::memcpy(local + 48 * place++, source, 48);
            } else {
                for (int j = 0; j < list->boneCount; ++j) {
                    const ModelMatrixRecord* bone = mesh->frame->boneTable[list->boneIndices[j]];
                    // The bone's record index in frameMatrices gives the place of that bone's
                    // matrix inside each instance entry.
                    const ptrdiff_t record = bone - model->frameMatrices;
                    if (place < kLocalMatrices) std::memcpy(local + 48 * place++, source + 12 * record, 48);
                }
            }
            // Steps to the next instance's entry, whatever this list read from it.
            source += static_cast<size_t>(12) * perEntry;
        }
        D3D11StandardBufferDirty(kD3D11CbVertexLocal);
        // The block holds the run's copies of the list's indices, so one draw covers count x m
        // indices.
        DrawIndexed(count * m, start, baseVertex);
        remaining -= m;
    }
}

// Draws the lists of one pass; `outline` draws their outline indices.
void DrawPass(ModelMesh* mesh, int only, int shadow, bool outline)
{
    ModelObject* model = mesh->frame->instance;
    const ModelBaseObject* base = model->base;
    ModelBaseMesh* baseMesh = mesh->baseMesh;
    for (int i = 0; i < baseMesh->triangleListCount; ++i) {
        ModelBaseTriangleList* list = &baseMesh->firstTriangleList[i];
        ModelTriangleList* own = &mesh->triangleLists[i];
        // only >= 0 limits the pass to that one list. Kinds above 3 are never drawn.
        if ((only >= 0 && only != i) || list->vertexKind > 3) continue;
        if (outline && list->outlineIndexCount == 0) continue;
        const auto* block = static_cast<const ModelD3D11BufferBlock*>(list->vertexBufferBlock);
        // A list that got no block during placement has no buffers and is skipped.
        if (!block) continue;
        if (!MV1_D3D11_ShaderSetup(mesh, list->vertexKind, outline ? 1 : 0)) continue;
        const auto* buffers = static_cast<const ModelD3D11InstanceBuffers*>(own->vertexBuffer);
        // A shape list's own instance vertex buffer replaces the shared block vertices, but the
        // indices always come from the block.
        const bool ownBuffer = buffers && buffers->vertexBuffer;
        Graphics_D3D11_StateCache_SetIndexBuffer(block->indexBuffer, DXGI_FORMAT_R16_UINT);
        Graphics_D3D11_StateCache_SetVertexBuffer(ownBuffer ? buffers->vertexBuffer : block->vertexBuffer,
                                                  block->stride);
        // An instance's own buffer holds only this list's vertices, so it starts at 0. In the
        // shared block, the list starts at firstVertex.
        const int baseVertex = ownBuffer ? 0 : list->firstVertex;
        const int count = outline ? list->outlineIndexCount : list->indexCount;
        const int start = outline ? list->firstOutlineIndex : list->firstIndex;
        // Kind 3 is skinned on the CPU: the world is set to identity, the vertices are uploaded,
        // and the list is drawn once with no instancing or matrix upload.
        if (list->vertexKind == 3) {
            Graphics_D3D11_Transform_SetWorld(&kIdentity);
            ModelD3D11CpuSkinUpload(mesh->frame->baseFrame, list, mesh->frame, own);
            DrawIndexed(count, start, baseVertex);
            continue;
        }
        if (base->instancedDraw) {
            DrawInstanced(mesh, list, count, start, baseVertex);
            continue;
        }
        // Rigid lists take the frame's world matrix; other kinds take their bone matrices.
        if (list->vertexKind == 0) ModelD3D11WorldMatrixUpload(&mesh->frame->world, shadow);
        else ModelD3D11BoneMatricesUpload(mesh->frame, list, shadow);
        DrawIndexed(count, start, baseVertex);
        // In double matrix mode the uploads set an identity view, so the scene view is put back
        // after each non-shadow draw.
        if (ModelDoubleMatrixMode() && !shadow) Graphics_D3D11_StateCache_SetViewMatrix(&DrawSettings.viewF);
    }
}

}  // namespace

// Writes three rows prepared by ModelMatrixRowsForShader and marks the buffer dirty so it is sent
// before the draw.
void ModelD3D11WorldMatrixUpload(const ModelMatrixRecord* world, int shadow)
{
    uint8_t* bytes = D3D11StandardBufferBytes(kD3D11CbVertexBase);
    if (!bytes) return;
    float rows[3][4];
    ModelMatrixRowsForShader(world, shadow, rows);
    std::memcpy(bytes + kWorldRowsOffset, rows, sizeof rows);
    D3D11StandardBufferDirty(kD3D11CbVertexBase);
    if (ModelDoubleMatrixMode() && !shadow) Graphics_D3D11_StateCache_SetViewMatrix(&kIdentity);
}

// Bone j goes to slot j; lists with more than 54 bones have the rest left out.
void ModelD3D11BoneMatricesUpload(const ModelFrame* frame, const ModelBaseTriangleList* list, int shadow)
{
    uint8_t* local = D3D11StandardBufferBytes(kD3D11CbVertexLocal);
    if (!local) return;
    const int bones = list->boneCount < kLocalMatrices ? list->boneCount : kLocalMatrices;
    for (int j = 0; j < bones; ++j) {
        float rows[3][4];
        ModelMatrixRowsForShader(frame->boneTable[list->boneIndices[j]], shadow, rows);
        std::memcpy(local + 48 * j, rows, sizeof rows);
    }
    if (ModelDoubleMatrixMode() && !shadow) Graphics_D3D11_StateCache_SetViewMatrix(&kIdentity);
    D3D11StandardBufferDirty(kD3D11CbVertexLocal);
}

// Pending draws are flushed first so queued drawing still uses the old state. Then the model's
// depth, fog, anisotropy for samplers 0 to 2, and fill mode are applied.
int ModelD3D11SetupDraw(ModelObject* model)
{
    D3D11FlushPendingDraws();
    ApplyLightState();
    ModelSystemState.backendDrawFlag = 0;
    Graphics_D3D11_StateCache_SetZEnable(model->depthTest);
    Graphics_D3D11_StateCache_SetZWrite(model->depthWrite);
    Graphics_D3D11_StateCache_SetZFunc(model->depthFunc);
    Graphics_D3D11_StateCache_SetDepthBias(model->depthBias);
    ApplyFogEnableToDevice();
    for (int sampler = 0; sampler < 3; ++sampler)
        Graphics_D3D11_StateCache_SetMaxAnisotropy(model->maxAnisotropy, sampler);
    Graphics_D3D11_StateCache_SetFillMode(model->wireframe ? D3D11_FILL_WIREFRAME : D3D11_FILL_SOLID);
    // The next 2D draw sends its own filter, alpha test and state again.
    D3D11StateCache.FilterMode = 3;
    D3D11DrawState.alphaTestFunc = -1;
    D3D11DrawState.alphaTestRef = 0;
    D3D11StateCache.StateChanged = 1;
    D3D11DrawState.dirty = 1;
    Graphics_D3D11_StateCache_SetPixelFlagConstant(model->pixelShaderFlag ? 1 : 0);
    return 0;
}

// Always returns 0. With no device, or when the mesh state setup refuses the mesh, nothing is
// drawn.
int ModelD3D11DrawMesh(ModelMesh* mesh, int triangleList)
{
    if (!D3D11Api_HasDevice()) return 0;
    const int shadow = ModelShadowFlag();
    Graphics_D3D11_StateCache_SetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    if (!ModelD3D11MeshStateSetup(mesh)) return 0;
    ModelD3D11TextureSlotsSetup(mesh);
    ModelBaseMesh* baseMesh = mesh->baseMesh;
    for (int i = 0; i < baseMesh->triangleListCount; ++i) baseMesh->firstTriangleList[i].skinnedThisDraw = 0;
    const ModelObject* model = mesh->frame->instance;
    // outlineOnly skips the normal pass but still allows the outline pass.
    if (!model->outlineOnly) DrawPass(mesh, triangleList, shadow, false);

    const int mode = ModelSystemState.shaderMode;
    // The outline pass runs only in shader mode 0 without noOutline, or mode 1 without
    // noOutlineShader.
    if (!((mode == 0 && !model->noOutline) || (mode == 1 && !model->noOutlineShader))) return 0;
    const ModelMaterial* material = mesh->material;
    const int type = material->baseMaterial ? material->baseMaterial->materialType : 0;
    // Only material types 1 and 2 get an outline, and only when the width or the minimum width is
    // above 1e-6.
    if ((type != 1 && type != 2) || !(material->outlineWidth > 1e-6f || material->outlineMinWidth > 1e-6f)) return 0;
    ModelD3D11OutlineStateSetup(mesh, ModelOutlineWidth(mesh));
    if (ModelDefaultTextures.white < 0) ModelPlainTexturesCreate();
    if (ModelDefaultTextures.white < 0) ModelPlainTexturesCreate();
    // The outline pass samples the plain white texture in pixel slot 0.
    ID3D11ShaderResourceView* white = ModelD3D11GraphTextureView(ModelDefaultTextures.white);
    Graphics_D3D11_StateCache_SetPSShaderResources(0, 1, &white);
    DrawPass(mesh, triangleList, shadow, true);
    return 0;
}

// Sends the world matrix held in DrawSettings.worldF.
int ModelD3D11SendMatrix()
{
    Graphics_D3D11_Transform_SetWorld(&DrawSettings.worldF);
    return 0;
}

// Entries follow the field order of ModelBackendBodies. Direct3D 11 needs no base release hook, so
// that entry just returns 0.
constinit const ModelBackendBodies ModelD3D11Bodies = {
    ModelD3D11SetupDraw,
    ModelD3D11DrawMesh,
    ModelD3D11SendMatrix,
    ModelD3D11UploadVertices,
    ModelD3D11BuildBaseVertexBuffers,
    ModelD3D11BuildInstanceVertexBuffers,
    [](ModelBaseObject*) { return 0; },
    ModelD3D11FreeBaseBuffers,
    ModelD3D11ReleaseBaseVertexBuffers,
    ModelD3D11ReleaseInstanceVertexBuffers,
    ModelD3D11FreeSharedWorkBuffer,
    D3D11FlushPendingDraws,
};

}  // namespace KyLib
