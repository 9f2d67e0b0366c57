// Model vertex data on Direct3D 11: every triangle list of a base packed
// into a few shared vertex and index buffers per vertex layout, the shape
// buffers of instances with their upload, the CPU skinning of weight-list
// lists, and the shared work buffer.
#include <cstring>

#include "d3d11/KyD3D11Api.h"
#include "log/KyLog.h"
#include "memory/KyMemory.h"
#include "model/KyModelBackend.h"
#include "model/KyModelBlocks.h"
#include "model/KyModelD3D11.h"
#include "model/KyModelInternal.h"
#include "model/KyModelMatrix.h"

namespace KyLib {

// Process-wide D3D11 model state. Its workBuffer and workBufferSize are kept by
// ModelBackendReserveSharedWorkBuffer and ModelD3D11FreeSharedWorkBuffer, and ShapeFrameWrite
// borrows the buffer.
constinit ModelD3D11StateRecord ModelD3D11State{};

namespace {

// Maps a bump flag and vertex class to a slot of base->firstBlock, nine apart per combination.
// Bump 0 with class 0 gives 2; bump 1 with class 2 gives (1 + 4) * 9 + 2 = 47.
int LayoutList(int bump, int vertexClass) { return (bump + 2 * vertexClass) * 9 + 2; }

const float* TexCoordOf(const ModelMeshVertex* vertex, int set)
{
    // Texture-coordinate sets sit 8 bytes (two floats) apart from vertex->uv, so set 1 starts 8
    // bytes after set 0.
    return reinterpret_cast<const float*>(reinterpret_cast<const uint8_t*>(vertex->uv) + 8 * set);
}

// Frees a block's CPU copies and releases whichever GPU buffers exist, so it serves both fully
// built and half-built blocks.
void BlockFree(ModelD3D11BufferBlock* block, int marshal)
{
    KY_FREE(block->cpuVertices);
    KY_FREE(block->cpuIndices);
    if (block->vertexBuffer) D3D11Buffer_Release_Marshal(block->vertexBuffer, marshal);
    if (block->indexBuffer) D3D11Buffer_Release_Marshal(block->indexBuffer, marshal);
    KY_FREE(block);
}

ModelD3D11BufferBlock* BlockNew()
{
    // The allocation is zeroed, so links, counts and buffers start empty. bufferPair is aimed at
    // the block's own vertexBuffer field.
    auto* block = static_cast<ModelD3D11BufferBlock*>(KY_ALLOC_ZEROED(sizeof(ModelD3D11BufferBlock)));
    if (block) block->bufferPair = &block->vertexBuffer;
    return block;
}

// Default-usage buffer with no initial data; its contents arrive later through BufferWrite.
HRESULT BufferCreate(UINT bytes, UINT bind, ID3D11Buffer** buffer, int marshal)
{
    D3D11_BUFFER_DESC desc{};
    desc.ByteWidth = bytes;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = bind;
    return D3D11Dev_CreateBuffer_Marshal(&desc, nullptr, buffer, marshal);
}

void BufferWrite(ID3D11Buffer* buffer, UINT from, UINT to, const void* data, int marshal)
{
    // The box spans bytes from..to along x only, with unit height and depth as buffers require.
    const D3D11_BOX box{from, 0, 0, to, 1, 1};
    D3D11Ctx_UpdateSubresource_Marshal(buffer, 0, &box, data, 0, 0, marshal);
}

bool Creation(ModelBaseObject* base, int marshal)
{
    // Walks the six layouts (three vertex classes by two bump flags). Each placed block gets its
    // stride, a GPU vertex buffer of vertexCount * stride bytes, a GPU index buffer of 2 bytes per
    // 16-bit index, and zeroed CPU copies of both. Returns false at the first failure; the caller
    // then abandons every block.
    for (int vertexClass = 0; vertexClass < 3; ++vertexClass)
        for (int bump = 0; bump < 2; ++bump) {
            const int layout = LayoutList(bump, vertexClass);
            for (auto* block = static_cast<ModelD3D11BufferBlock*>(base->firstBlock[layout]); block;
                 block = block->next) {
                block->stride = ModelVertexStride(bump, vertexClass);
                const size_t vertexBytes = static_cast<size_t>(block->vertexCount) * block->stride;
                const size_t indexBytes = static_cast<size_t>(block->indexCount) * 2;
                if (FAILED(BufferCreate(static_cast<UINT>(vertexBytes), D3D11_BIND_VERTEX_BUFFER, &block->vertexBuffer,
                                        marshal)))
                    return false;
                block->cpuVertices = static_cast<uint8_t*>(KY_ALLOC_ZEROED(vertexBytes));
                if (!block->cpuVertices) return false;
                if (FAILED(BufferCreate(static_cast<UINT>(indexBytes), D3D11_BIND_INDEX_BUFFER, &block->indexBuffer,
                                        marshal)))
                    return false;
                block->cpuIndices = static_cast<uint16_t*>(KY_ALLOC_ZEROED(indexBytes));
                if (!block->cpuIndices) return false;
            }
        }
    return true;
}

void Packing(ModelBaseObject* base)
{
    // Fills each block's CPU copies from the triangle lists placed in it. Lists whose block lacks
    // either GPU buffer are skipped, and Upload later discards such blocks.
    for (int i = 0; i < base->triangleListCount; ++i) {
        const ModelBaseTriangleList& list = base->triangleLists[i];
        auto* block = static_cast<ModelD3D11BufferBlock*>(list.vertexBufferBlock);
        if (!block || !block->vertexBuffer || !block->indexBuffer) continue;
        // With instanced drawing a list is written instancesPerDrawCall times back to back, and
        // each copy addresses its own bones.
        const int copies = base->instancedDraw ? list.instancesPerDrawCall : 1;
        // Kind-3 lists drawn instanced get no packed vertices here, so their CPU vertex bytes stay
        // zero from Creation.
        if (!(list.vertexKind == 3 && base->instancedDraw))
            ModelD3D11PackListVertices(base, &list,
                                       block->cpuVertices + static_cast<size_t>(list.firstVertex) * block->stride,
                                       copies, nullptr, nullptr);
        // Index copy c is offset by c * vertexCount so it addresses its own vertex copy. Outline
        // indices follow the same rule.
        ModelD3D11PackIndices(block->cpuIndices + list.firstIndex, list.indices, list.indexCount, copies,
                              list.vertexCount);
        if (list.outlineIndexCount)
            ModelD3D11PackIndices(block->cpuIndices + list.firstOutlineIndex, list.outlineIndices,
                                  list.outlineIndexCount, copies, list.vertexCount);
    }
}

void Upload(ModelBaseObject* base, int marshal)
{
    // Sends every block's CPU copies to the GPU and then frees them. A block missing a GPU buffer
    // is unlinked and freed instead.
    for (int layout = 0; layout < kModelVertexLayoutCount; ++layout)
        for (auto* block = static_cast<ModelD3D11BufferBlock*>(base->firstBlock[layout]); block;) {
            // next is read before the block may be freed.
            auto* next = block->next;
            if (!block->vertexBuffer || !block->indexBuffer) {
                ModelBlockUnlink(base, layout, block);
                BlockFree(block, marshal);
            } else {
                BufferWrite(block->vertexBuffer, 0, static_cast<UINT>(block->vertexCount * block->stride),
                            block->cpuVertices, marshal);
                BufferWrite(block->indexBuffer, 0, static_cast<UINT>(block->indexCount * 2), block->cpuIndices,
                            marshal);
                KY_FREE(block->cpuVertices);
                KY_FREE(block->cpuIndices);
                block->cpuVertices = nullptr;
                block->cpuIndices = nullptr;
            }
            block = next;
        }
}

ModelD3D11InstanceBuffers* InstanceBuffersOf(ModelTriangleList* list, bool make)
{
    // Instance buffers live behind the instance list's vertexBuffer pointer. They are allocated
    // zeroed on first request, and only when make is true.
    if (!list->vertexBuffer && make) list->vertexBuffer = KY_ALLOC_ZEROED(sizeof(ModelD3D11InstanceBuffers));
    return static_cast<ModelD3D11InstanceBuffers*>(list->vertexBuffer);
}

void ShapeFrameWrite(ModelObject* model, ModelFrame* frame, void*)
{
    // Shape-blend callback that refreshes each shape list of the frame from the mesh's blended
    // vertices. Kind-3 lists copy 12 bytes (x, y, z) per list vertex into the CPU positions. Kinds
    // 0 to 2 repack one copy through the shared work buffer and rewrite the instance's whole GPU
    // vertex buffer.
    ModelForEachShapeList(
        model, frame, [model](ModelFrame*, ModelMesh* mesh, ModelBaseTriangleList* list, ModelTriangleList* own) {
            ModelD3D11InstanceBuffers* buffers = InstanceBuffersOf(own, false);
            if (!buffers) return;
            if (list->vertexKind == 3) {
                if (!buffers->positions) return;
                for (int i = 0; i < list->vertexCount; ++i)
                    std::memcpy(buffers->positions + 3 * i, mesh->blendedVertices[list->vertexIndices[i]], 12);
                return;
            }
            if (list->vertexKind > 3 || !buffers->vertexBuffer) return;
            const auto* block = static_cast<const ModelD3D11BufferBlock*>(list->vertexBufferBlock);
            if (!block) return;
            const int bytes = block->stride * list->vertexCount;
            // If the shared work buffer cannot grow to stride * vertexCount bytes, the list keeps
            // its previous GPU contents.
            if (ModelBackendReserveSharedWorkBuffer(bytes) < 0) return;
            ModelD3D11PackListVertices(model->base, list, static_cast<uint8_t*>(ModelD3D11State.workBuffer), 1, nullptr,
                                       mesh->blendedVertices);
            BufferWrite(buffers->vertexBuffer, 0, static_cast<UINT>(bytes), ModelD3D11State.workBuffer, 0);
        });
}

}  // namespace

// Bytes per packed vertex, matching ModelD3D11VertexPack. Position, normal, two colours and two
// 16-byte texture sets make 64, and a bump map adds tangent and binormal (24) for 88. Class 1 adds
// four bone indices and four weights (20) for 84 and 108; class 2 adds a second such set for 104
// and 128.
int ModelVertexStride(int bump, int vertexClass)
{
    switch (vertexClass) {
    case 1: return bump ? 108 : 84;
    case 2: return bump ? 128 : 104;
    default: return bump ? 88 : 64;
    }
}

int ModelD3D11ListClass(const ModelBaseObject* base, const ModelBaseTriangleList* list)
{
    // Kind 0 becomes class 1 under instanced drawing so each copy can carry a bone index. Kind 3
    // packs as class 0. Unknown kinds give -1, for which layoutOf yields no layout.
    switch (list->vertexKind) {
    case 0: return base->instancedDraw ? 1 : 0;
    case 1: return 1;
    case 2: return 2;
    case 3: return 0;
    default: return -1;
    }
}

int ModelD3D11ListBump(const ModelBaseTriangleList* list) { return ModelListBump(list); }

void ModelD3D11VertexPack(uint8_t*& out, const float* position, const float* normal, const uint8_t* diffuse,
                          const uint8_t* specular, const float* uv0, const float* uv1, const float* tangent,
                          const float* binormal, const uint8_t* indices0, const float* weights0,
                          const uint8_t* indices1, const float* weights1)
{
    // Appends one vertex at out and advances out past it. Absent colours become opaque white and
    // absent texture sets become (0, 0, 1, 1). Absent tangent, binormal, index or weight fields
    // are skipped entirely, so the caller's pointer choices must match the block's stride.
    const auto put = [&out](const void* data, size_t bytes) {
        std::memcpy(out, data, bytes);
        out += bytes;
    };
    const uint8_t white[4] = {255, 255, 255, 255};
    put(position, 12);
    put(normal, 12);
    put(diffuse ? diffuse : white, 4);
    put(specular ? specular : white, 4);
    for (const float* uv : {uv0, uv1}) {
        const float set[4] = {uv ? uv[0] : 0.0f, uv ? uv[1] : 0.0f, 1.0f, 1.0f};
        put(set, 16);
    }
    if (tangent) put(tangent, 12);
    if (binormal) put(binormal, 12);
    if (indices0) put(indices0, 4);
    if (weights0) put(weights0, 16);
    if (indices1) put(indices1, 4);
    if (weights1) put(weights1, 16);
}

// Writes `copies` copies of the list's vertices in its layout from `out`
// on; positions from `positions` (3 floats per list vertex) when given,
// else from the source records.
void ModelD3D11PackListVertices(const ModelBaseObject* base, const ModelBaseTriangleList* list, uint8_t* out,
                                int copies, const float* positions, const float (*blended)[6])
{
    const ModelBaseMesh* mesh = list->mesh;
    const ModelBaseFrame* frame = mesh->frame;
    const int kind = list->vertexKind;
    const int bump = ModelD3D11ListBump(list);
    // Rigid lists drawn instanced use one bone per copy, with the copy number as that bone.
    const bool instancedRigid = kind == 0 && base->instancedDraw;
    const uint8_t* source = ModelSourceRecords(list->sourceEntries);
    const int stride = ModelSourceStride(list);
    for (int c = 0; c < copies; ++c)
        for (int i = 0; i < list->vertexCount; ++i) {
            const uint8_t* record = source + static_cast<size_t>(stride) * i;
            const int meshIndex = list->vertexIndices[i];
            const ModelMeshVertex* vertex = ModelMeshVertexAt(mesh, meshIndex);
            // Position precedence: blended, indexed by mesh vertex; then positions, indexed by
            // list vertex; then the source record's own position.
            const float* position = blended ? blended[meshIndex]
                                    : positions
                                        ? positions + 3 * i
                                        : reinterpret_cast<const float*>(record + ModelSourcePositionOffset(kind));
            // The frame's normal entry holds normal, tangent and binormal in that order. The
            // latter two are packed only for bump layouts.
            const Vec3F* tangentFrame = frame->normals[vertex->normalIndex];
            // Colours are stored with their first three bytes reversed and the fourth kept.
            const uint8_t diffuse[4] = {vertex->diffuse[2], vertex->diffuse[1], vertex->diffuse[0], vertex->diffuse[3]};
            const uint8_t specular[4] = {vertex->specular[2], vertex->specular[1], vertex->specular[0],
                                         vertex->specular[3]};
            const float* uv0 = mesh->texCoordSetCount > 0 ? TexCoordOf(vertex, 0) : nullptr;
            const float* uv1 = mesh->texCoordSetCount > 1 ? TexCoordOf(vertex, 1) : nullptr;
            uint8_t indices0[4] = {0, 0, 0, 0}, indices1[4] = {0, 0, 0, 0};
            // The defaults give full weight to bone slot 0, and instanced rigid vertices use them
            // as-is.
            float weights0[4] = {1, 0, 0, 0}, weights1[4] = {0, 0, 0, 0};
            const uint8_t* i0 = nullptr;
            const float* w0 = nullptr;
            const uint8_t* i1 = nullptr;
            const float* w1 = nullptr;
            if (instancedRigid) {
                // Bone indices are scaled by 3, so copy 2 gets index 6.
                indices0[0] = static_cast<uint8_t>(c * 3);
                i0 = indices0, w0 = weights0;
            } else if (kind == 1 || kind == 2) {
                // Each copy's bones follow the previous copy's. With boneCount 5, record index 2
                // in copy 1 becomes (2 + 5) * 3 = 21.
                const int shift = c * list->boneCount;
                for (int b = 0; b < 4; ++b) indices0[b] = static_cast<uint8_t>((record[44 + b] + shift) * 3);
                // The record holds the first weight set in its first 16 bytes and the second in
                // the next 16. Bone indices sit at bytes 44 and 60.
                std::memcpy(weights0, record, sizeof weights0);
                i0 = indices0, w0 = weights0;
                if (kind == 2) {
                    for (int b = 0; b < 4; ++b) indices1[b] = static_cast<uint8_t>((record[60 + b] + shift) * 3);
                    std::memcpy(weights1, record + 16, sizeof weights1);
                    i1 = indices1, w1 = weights1;
                }
            }
            ModelD3D11VertexPack(out, position, &tangentFrame[0].x, diffuse, specular, uv0, uv1,
                                 bump ? &tangentFrame[1].x : nullptr, bump ? &tangentFrame[2].x : nullptr, i0, w0, i1,
                                 w1);
        }
}

// Copies `count` indices `copies` times from `at` on, copy c shifted by c x
// the list's vertex count.
void ModelD3D11PackIndices(uint16_t* at, const uint16_t* indices, int count, int copies, int vertexCount)
{
    // With count 3, vertexCount 4 and copies 2, indices 0, 1, 2 are written as 0, 1, 2 and then 4,
    // 5, 6.
    for (int c = 0; c < copies; ++c)
        for (int i = 0; i < count; ++i) at[c * count + i] = static_cast<uint16_t>(indices[i] + c * vertexCount);
}

int ModelBackendReserveSharedWorkBuffer(int size)
{
    // Returns 0 when the buffer can hold size bytes, or -1 after logging a failure message. A
    // request within the current size keeps the buffer. A larger one frees it first, so its old
    // contents are lost and a failure leaves the state empty.
    ModelD3D11StateRecord& s = ModelD3D11State;
    if (s.workBuffer && s.workBufferSize >= size) return 0;
    KY_FREE(s.workBuffer);
    s.workBuffer = nullptr;
    s.workBufferSize = 0;
    // Adds 16384 bytes of headroom and rounds up to a multiple of 16: size 100 gives (100 + 16399)
    // / 16 * 16 = 16496. Sizes beyond INT32_MAX fail instead of being allocated.
    const int64_t bytes = (static_cast<int64_t>(size) + 16399) / 16 * 16;
    s.workBuffer = bytes <= INT32_MAX ? KY_ALLOC(static_cast<size_t>(bytes)) : nullptr;
    if (!s.workBuffer) {
        LogFormatAddWide(u"モデル処理用の汎用バッファの作成に失敗しました( サイズ %d byte )\n",
                         static_cast<int32_t>(bytes));
        return -1;
    }
    s.workBufferSize = static_cast<int32_t>(bytes);
    return 0;
}

int ModelD3D11BuildBaseVertexBuffers(HandleValue handle, int, int marshal)
{
    // Builds a base's shared buffers once: it places lists into blocks by layout, creates the
    // buffers, packs, uploads, marks the base built, and then builds each instance's buffers. A
    // placement or creation failure abandons all blocks and returns -1. A base already built
    // returns 0 untouched.
    ModelBaseObject* base = ModelBaseResolve(handle);
    if (!base) return -1;
    if (base->vertexBuffersBuilt) return 0;
    ModelBlocksBegin(base);
    const auto layoutOf = [base](const ModelBaseTriangleList* list) {
        const int vertexClass = ModelD3D11ListClass(base, list);
        return vertexClass < 0 ? -1 : LayoutList(ModelD3D11ListBump(list), vertexClass);
    };
    if (!ModelBlocksPlace<ModelD3D11BufferBlock>(base, layoutOf, BlockNew) || !Creation(base, marshal)) {
        ModelBlocksAbandon<ModelD3D11BufferBlock>(base, [marshal](ModelD3D11BufferBlock* b) { BlockFree(b, marshal); });
        return -1;
    }
    Packing(base);
    Upload(base, marshal);
    base->vertexBuffersBuilt = 1;
    ModelForEachInstanceOf(base,
                           [marshal](HandleValue model) { ModelBackendBuildInstanceVertexBuffers(model, marshal); });
    return 0;
}

int ModelD3D11ReleaseBaseVertexBuffers(HandleValue handle)
{
    // Releases every block of the base through BlockFree with marshal 0.
    return ModelBlocksRelease<ModelD3D11BufferBlock>(handle, [](ModelD3D11BufferBlock* b) { BlockFree(b, 0); });
}

int ModelD3D11BuildInstanceVertexBuffers(HandleValue handle, int marshal)
{
    // Gives each shape list of an instance its own vertex store: a CPU positions array for kind 3,
    // otherwise a GPU buffer sized like the list's share of its block. Existing stores are kept.
    // Creating any store flags the instance and frame as changed, so the next
    // ModelD3D11UploadVertices fills it.
    if (!ModelSystemState.started) return -1;
    // A nonzero marshal resolves the handle among models still loading.
    ModelObject* model = marshal ? ModelResolveLoading(handle) : ModelResolve(handle);
    if (!model || !model->base) return -1;
    int result = 0;
    ModelForEachShapeList(
        model, nullptr, [&](ModelFrame* frame, ModelMesh*, ModelBaseTriangleList* list, ModelTriangleList* own) {
            // After a failure every remaining list is skipped, so -1 is returned with earlier
            // stores kept.
            if (result < 0 || list->vertexKind > 3) return;
            const auto* block = static_cast<const ModelD3D11BufferBlock*>(list->vertexBufferBlock);
            if (list->vertexKind != 3 && !block) return;
            ModelD3D11InstanceBuffers* buffers = InstanceBuffersOf(own, true);
            if (!buffers) {
                result = -1;
                return;
            }
            bool made = false;
            if (list->vertexKind == 3) {
                if (buffers->positions) return;
                // A zero vertex count still allocates room for one vertex.
                buffers->positions = static_cast<float*>(
                    KY_ALLOC(sizeof(float) * 3 * static_cast<size_t>(list->vertexCount ? list->vertexCount : 1)));
                if (!buffers->positions) result = -1;
                made = buffers->positions != nullptr;
            } else if (!buffers->vertexBuffer) {
                if (FAILED(BufferCreate(static_cast<UINT>(block->stride * list->vertexCount), D3D11_BIND_VERTEX_BUFFER,
                                        &buffers->vertexBuffer, marshal)))
                    result = -1;
                made = buffers->vertexBuffer != nullptr;
            }
            if (made) {
                model->vertexDataChanged = 1;
                frame->shapesChanged = 1;
            }
        });
    return result;
}

int ModelD3D11ReleaseInstanceVertexBuffers(HandleValue handle)
{
    // Frees each instance list's positions and GPU buffer and clears its pointer, so a later build
    // starts afresh. Returns 0 even without a base.
    ModelObject* model = ModelResolveLoading(handle);
    if (!model) return -1;
    for (int i = 0; model->base && model->triangleLists && i < model->base->triangleListCount; ++i) {
        auto* buffers = static_cast<ModelD3D11InstanceBuffers*>(model->triangleLists[i].vertexBuffer);
        if (!buffers) continue;
        KY_FREE(buffers->positions);
        if (buffers->vertexBuffer) D3D11Buffer_Release(buffers->vertexBuffer);
        KY_FREE(buffers);
        model->triangleLists[i].vertexBuffer = nullptr;
    }
    return 0;
}

int ModelD3D11UploadVertices(HandleValue handle)
{
    if (!ModelSystemState.started) return -1;
    ModelObject* model = ModelResolve(handle);
    if (!model || !model->base) return -1;
    // Instance shape buffers are rewritten only while vertexDataChanged is set. The flag is
    // cleared before blending, and ShapeFrameWrite is passed as the per-frame callback.
    if (!model->vertexDataChanged) return 0;
    model->vertexDataChanged = 0;
    ModelShapesBlend(model, true, ShapeFrameWrite, nullptr);
    return 0;
}

void ModelD3D11CpuSkinUpload(ModelBaseFrame*, ModelBaseTriangleList* list, ModelFrame* frame,
                             ModelTriangleList* instanceList)
{
    // CPU skinning runs once per draw: skinnedThisDraw turns repeat calls into no-ops until it is
    // cleared. The list's own copy, workBuffer2, is packed once from the source records. It is
    // then skinned in place on each draw and written into the list's byte range of the shared
    // block.
    if (list->skinnedThisDraw) return;
    auto* block = static_cast<ModelD3D11BufferBlock*>(list->vertexBufferBlock);
    if (!block || !block->vertexBuffer) return;
    const ModelBaseObject* base = frame->instance->base;
    if (!list->workBuffer2) {
        list->workBuffer2 = KY_ALLOC(static_cast<size_t>(list->vertexCount) * block->stride + 1);
        if (!list->workBuffer2) return;
        ModelD3D11PackListVertices(base, list, static_cast<uint8_t*>(list->workBuffer2), 1, nullptr, nullptr);
    }
    const ModelD3D11InstanceBuffers* buffers = InstanceBuffersOf(instanceList, false);
    // The instance's shape-blended positions, when present, are passed to the skinning.
    const float* positions = buffers ? buffers->positions : nullptr;
    ModelSkinListVertices(frame, list, list->sourceEntries, positions, static_cast<uint8_t*>(list->workBuffer2),
                          block->stride);
    list->skinnedThisDraw = 1;
    // Covers only this list's vertices: firstVertex 10, 4 vertices and stride 84 give bytes 840 to
    // 1176.
    const D3D11_BOX box{static_cast<UINT>(list->firstVertex * block->stride),
                        0,
                        0,
                        static_cast<UINT>((list->firstVertex + list->vertexCount) * block->stride),
                        1,
                        1};
    D3D11Ctx_UpdateSubresource(block->vertexBuffer, 0, &box, list->workBuffer2, 0, 0);
}

int ModelD3D11FreeBaseBuffers(ModelBaseTriangleList* list)
{
    // Frees the per-list skinning copy; the next ModelD3D11CpuSkinUpload packs it again.
    KY_FREE(list->workBuffer2);
    list->workBuffer2 = nullptr;
    return 0;
}

int ModelD3D11FreeSharedWorkBuffer()
{
    // Empties the shared work buffer, so the next reserve allocates anew.
    ModelD3D11StateRecord& s = ModelD3D11State;
    KY_FREE(s.workBuffer);
    s.workBuffer = nullptr;
    s.workBufferSize = 0;
    return 0;
}

}  // namespace KyLib
