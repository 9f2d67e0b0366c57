// Model vertex data on Direct3D 9: every triangle list of a base packed into
// shared static vertex and index buffers per vertex layout, the CPU vertex
// and outline arrays of the fixed-function path, and the per-instance
// dynamic buffers of shape lists with their blend and upload.
#include <cstring>

#include "d3d9/KyD3D9Api.h"
#include "graphics/KyGraphics.h"
#include "memory/KyMemory.h"
#include "model/KyModelBackend.h"
#include "model/KyModelBlocks.h"
#include "model/KyModelD3D9.h"
#include "model/KyModelInternal.h"

namespace KyLib {
namespace {

// Plain rigid vertices as a fixed-function format: position, normal, diffuse and specular;
// ModelD3D9RigidFvf adds the texture-coordinate sets after these.
constexpr DWORD kRigidFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_SPECULAR;

// The layout kind of a list: its vertex kind, a rigid list of an instanced
// base as four weights; -1 for the kinds that never get a device buffer.
int LayoutKind(const ModelBaseObject* base, const ModelBaseTriangleList* list)
{
    // Kinds above 2 get no layout, so the placement lambda returns -1 for them. A rigid list of an
    // instanced base takes the four-weight layout, because Filling picks each copy's instance
    // matrix through bone byte 0 with weight 1.
    if (list->vertexKind > 2) return -1;
    return list->vertexKind == 0 && base->instancedDraw ? 1 : list->vertexKind;
}

int SetCount(const ModelBaseTriangleList* list)
{
    // The count is clamped to 0..8, the nine set values a layout index can hold (for example 10
    // becomes 8).
    const int k = list->mesh->texCoordSetCount;
    return k < 0 ? 0 : k > 8 ? 8 : k;
}

void PutSets(uint8_t* at, const ModelMeshVertex* vertex, int sets)
{
    for (int i = 0; i < sets; ++i) {
        // Source coordinates are float pairs 8 bytes apart; each pair is widened to four floats
        // with z and w at 1, filling one 16-byte TEXCOORDSIZE4 set.
        const auto* uv = reinterpret_cast<const float*>(reinterpret_cast<const uint8_t*>(vertex->uv) + 8 * i);
        const float set[4] = {uv[0], uv[1], 1.0f, 1.0f};
        std::memcpy(at + 16 * i, set, 16);
    }
}

// Whether the device draws a list of this layout kind from buffers.
bool LayoutMade(int layoutKind, int bump)
{
    // Only the plain rigid layout gets an FVF (see Creation); every other layout is built only
    // when programmable shaders are on.
    return (layoutKind == 0 && bump == 0) || GraphicsState.programmableShaders != 0;
}

void BlockFree(ModelD3D9VertexBufferBlock* block)
{
    ModelD3D9BufferRecord& r = block->buffers;
    // A buffer still locked (its data pointer set, as when a build is abandoned before Closing) is
    // unlocked before it is released.
    if (r.vertexBuffer) {
        if (block->vertexData) D3D9Buf_Unlock(r.vertexBuffer);
        D3D9Com_Release_Marshal(r.vertexBuffer, 0);
    }
    if (r.indexBuffer) {
        if (block->indexData) D3D9Buf_Unlock(r.indexBuffer);
        D3D9Com_Release_Marshal(r.indexBuffer, 0);
    }
    KY_FREE(block);
}

ModelD3D9VertexBufferBlock* BlockNew()
{
    auto* block = static_cast<ModelD3D9VertexBufferBlock*>(KY_ALLOC_ZEROED(sizeof(ModelD3D9VertexBufferBlock)));
    // bufferRecord points into the block itself, and the draw code reaches the buffers through it.
    if (block) block->bufferRecord = &block->buffers;
    return block;
}

// Makes and locks the buffers of every block whose layout the device draws;
// false on a device failure.
bool Creation(ModelBaseObject* base, int handOff)
{
    // Inverse of ModelD3D9LayoutIndex: layout 29 gives sets 2, bump 1, kind 1.
    for (int layout = 0; layout < kModelVertexLayoutCount; ++layout) {
        const int sets = layout % 9, bump = layout / 9 % 2, layoutKind = layout / 18;
        if (!LayoutMade(layoutKind, bump)) continue;
        for (auto* block = static_cast<ModelD3D9VertexBufferBlock*>(base->firstBlock[layout]); block;
             block = block->next) {
            block->stride = ModelD3D9VertexStride(layoutKind, bump, sets);
            // Declaration layouts get fvf 0; the same value is used later for the shape lists'
            // per-instance buffers.
            block->buffers.fvf = layoutKind == 0 && bump == 0 ? ModelD3D9RigidFvf(sets) : 0;
            ModelD3D9BufferRecord& r = block->buffers;
            // The vertex buffer takes vertexCount times stride bytes and the index buffer 2 bytes
            // per 16-bit index; each is locked whole. On the first failure this returns at once,
            // and the caller abandons every block, including those already made.
            if (D3D9Dev_CreateVertexBuffer_Marshal(static_cast<UINT>(block->vertexCount * block->stride),
                                                   D3DUSAGE_WRITEONLY, r.fvf, D3DPOOL_DEFAULT, &r.vertexBuffer,
                                                   handOff) < 0 ||
                D3D9Buf_Lock_Marshal(r.vertexBuffer, 0, 0, &block->vertexData, 0, handOff) != 0 ||
                D3D9Dev_CreateIndexBuffer_Marshal(static_cast<UINT>(block->indexCount * 2), D3DUSAGE_WRITEONLY,
                                                  D3DFMT_INDEX16, D3DPOOL_DEFAULT, &r.indexBuffer, handOff) < 0 ||
                D3D9Buf_Lock_Marshal(r.indexBuffer, 0, 0, &block->indexData, 0, handOff) != 0)
                return false;
        }
    }
    return true;
}

void Filling(ModelBaseObject* base)
{
    for (int i = 0; i < base->triangleListCount; ++i) {
        const ModelBaseTriangleList& list = base->triangleLists[i];
        auto* block = static_cast<ModelD3D9VertexBufferBlock*>(list.vertexBufferBlock);
        if (!block || !block->vertexData || !block->indexData) continue;
        // In an instanced base each list is written instancesPerDrawCall times back to back, so
        // one draw covers that many instances.
        const int copies = base->instancedDraw ? list.instancesPerDrawCall : 1;
        auto* out = static_cast<uint8_t*>(block->vertexData) + static_cast<size_t>(list.firstVertex) * block->stride;
        ModelD3D9PackListVertices(base, &list, out, block->stride, nullptr);
        const size_t copyBytes = static_cast<size_t>(list.vertexCount) * block->stride;
        // Copy c shifts bone bytes so each copy reads its own matrices. Each matrix takes three
        // rows, hence the 3. Example: boneCount 5, copy 2, stored byte 6 (bone 2) becomes 6 + 30 =
        // 36, which is matrix 12, copy 2's bone 2.
        for (int c = 1; c < copies; ++c) {
            uint8_t* copy = out + copyBytes * c;
            std::memcpy(copy, out, copyBytes);
            for (int v = 0; v < list.vertexCount; ++v) {
                // Bone bytes follow the 12-byte position in layout kinds 1 and 2.
                uint8_t* bones = copy + static_cast<size_t>(v) * block->stride + 12;
                if (list.vertexKind == 0) {
                    bones[0] = static_cast<uint8_t>(3 * c);
                } else {
                    const int count = list.vertexKind == 2 ? 8 : 4;
                    for (int b = 0; b < count; ++b) bones[b] = static_cast<uint8_t>(bones[b] + 3 * c * list.boneCount);
                }
            }
        }
        auto* indices = static_cast<uint16_t*>(block->indexData);
        // Index copies are offset by c times vertexCount so each one addresses its own vertex
        // copy; outline indices go to their own range.
        ModelD3D9PackIndices(indices + list.firstIndex, list.indices, list.indexCount, copies, list.vertexCount);
        if (list.outlineIndexCount)
            ModelD3D9PackIndices(indices + list.firstOutlineIndex, list.outlineIndices, list.outlineIndexCount, copies,
                                 list.vertexCount);
    }
}

// Unlocks the full blocks; a block with one buffer missing goes.
void Closing(ModelBaseObject* base)
{
    // This covers blocks of layouts Creation skipped, which never got buffers.
    for (int layout = 0; layout < kModelVertexLayoutCount; ++layout)
        for (auto* block = static_cast<ModelD3D9VertexBufferBlock*>(base->firstBlock[layout]); block;) {
            auto* next = block->next;
            ModelD3D9BufferRecord& r = block->buffers;
            if (!r.vertexBuffer || !r.indexBuffer) {
                ModelBlockUnlink(base, layout, block);
                BlockFree(block);
            } else {
                D3D9Buf_Unlock(r.vertexBuffer);
                D3D9Buf_Unlock(r.indexBuffer);
                // The pointers are cleared so BlockFree does not unlock these buffers a second
                // time.
                block->vertexData = block->indexData = nullptr;
            }
            block = next;
        }
}

ModelD3D9InstanceBuffer* InstanceBufferOf(ModelTriangleList* list, bool make)
{
    // The record is made only when asked; ShapeFrameWrite passes false and so never allocates one.
    if (!list->vertexBuffer && make) list->vertexBuffer = KY_ALLOC_ZEROED(sizeof(ModelD3D9InstanceBuffer));
    return static_cast<ModelD3D9InstanceBuffer*>(list->vertexBuffer);
}

// Whether a list is drawn from a device buffer on this device.
bool DevicePath(const ModelBaseTriangleList* list)
{
    // Rigid lists need ModelD3D9VertexProcessing; skinned lists need programmable shaders.
    return list->vertexKind == 0 ? ModelD3D9VertexProcessing() : GraphicsState.programmableShaders != 0;
}

void ShapeFrameWrite(ModelObject* model, ModelFrame* frame, void*)
{
    ModelForEachShapeList(
        model, frame, [model](ModelFrame*, ModelMesh* mesh, ModelBaseTriangleList* list, ModelTriangleList* own) {
            // On the device path the instance buffer is discarded and repacked whole from the
            // blended positions. Otherwise the blended positions go into this instance's source
            // copy, which the CPU path skins or copies from.
            ModelD3D9InstanceBuffer* buffer = InstanceBufferOf(own, false);
            if (DevicePath(list)) {
                const auto* block = static_cast<const ModelD3D9VertexBufferBlock*>(list->vertexBufferBlock);
                if (!buffer || !buffer->vertexBuffer || !block) return;
                void* data = nullptr;
                if (D3D9Buf_Lock_Marshal(buffer->vertexBuffer, 0, 0, &data, D3DLOCK_DISCARD, 0) != 0) return;
                ModelD3D9PackListVertices(model->base, list, static_cast<uint8_t*>(data), block->stride,
                                          mesh->blendedVertices);
                D3D9Buf_Unlock(buffer->vertexBuffer);
                return;
            }
            // A list that already owns a device buffer gets no source-copy write.
            if (buffer && buffer->vertexBuffer) return;
            if (!own->sourceCopy) return;
            auto* copy = const_cast<uint8_t*>(ModelSourceRecords(own->sourceCopy));
            const int stride = ModelSourceStride(list);
            const int at = ModelSourcePositionOffset(list->vertexKind);
            // Each vertex takes the first three of its mesh vertex's six blended floats, the
            // position, written at the layout's position offset.
            for (int i = 0; i < list->vertexCount; ++i)
                std::memcpy(copy + static_cast<size_t>(stride) * i + at, mesh->blendedVertices[list->vertexIndices[i]],
                            12);
        });
}

}  // namespace

// Example: kind 2, bump 1, sets 3 gives 3 + 9 + 36 = 48.
int ModelD3D9LayoutIndex(int layoutKind, int bump, int sets) { return sets + 9 * bump + 18 * layoutKind; }

int ModelD3D9VertexStride(int layoutKind, int bump, int sets)
{
    // Stride is the [kind][bump] base plus 16 per set: kind 1, no bump, 2 sets gives 52 + 32 = 84.
    static constexpr int kBase[3][2] = {{64, 56}, {52, 76}, {72, 96}};
    return kBase[layoutKind][bump] + 16 * sets;
}

DWORD ModelD3D9RigidFvf(int sets)
{
    // The set count goes into the texture-count bits, and each set is marked as four floats to
    // match PutSets.
    DWORD fvf = kRigidFvf | static_cast<DWORD>(sets) << D3DFVF_TEXCOUNT_SHIFT;
    for (int i = 0; i < sets; ++i) fvf |= D3DFVF_TEXCOORDSIZE4(i);
    return fvf;
}

bool ModelD3D9VertexProcessing()
{
    // Needs the hardware-ready flag plus either mixed vertex processing or the second
    // ShaderVersions entry.
    return GraphicsState.hardwareReady != 0 &&
           (D3D9GlobalObjects.MixedVertexProcessing != 0 || D3D9GlobalObjects.ShaderVersions[1] != 0);
}

void ModelD3D9PackListVertices(const ModelBaseObject* base, const ModelBaseTriangleList* list, uint8_t* out, int stride,
                               const float (*blended)[6])
{
    const ModelBaseMesh* mesh = list->mesh;
    const ModelBaseFrame* frame = mesh->frame;
    const int layoutKind = LayoutKind(base, list);
    const int bump = ModelListBump(list);
    const int sets = SetCount(list);
    const uint8_t* source = ModelSourceRecords(list->sourceEntries);
    const int sourceStride = ModelSourceStride(list);
    // Each list vertex reads its source record (sourceStride apart) and its mesh vertex, which
    // supplies the normal entry, colours and coordinates.
    for (int j = 0; j < list->vertexCount; ++j) {
        uint8_t* v = out + static_cast<size_t>(stride) * j;
        const uint8_t* record = source + static_cast<size_t>(sourceStride) * j;
        const int meshIndex = list->vertexIndices[j];
        const ModelMeshVertex* mv = ModelMeshVertexAt(mesh, meshIndex);
        const Vec3F* tangentFrame = frame->normals[mv->normalIndex];
        // Shape instances pass blended positions indexed by mesh vertex; otherwise the position
        // comes from the source record.
        const void* position = blended ? static_cast<const void*>(blended[meshIndex])
                                       : static_cast<const void*>(record + ModelSourcePositionOffset(list->vertexKind));
        std::memcpy(v, position, 12);
        // Bone bytes and weights, then the tangent frame, colours and sets.
        int at = 12;
        if (layoutKind == 1) {
            if (list->vertexKind == 0) {
                const uint8_t bones[4] = {0, 0, 0, 0};
                const float weights[4] = {1, 0, 0, 0};
                std::memcpy(v + 12, bones, 4);
                std::memcpy(v + 16, weights, 16);
            } else {
                // Stored bone indices are multiplied by 3 to give matrix-row offsets, then kept in
                // one byte; weights come from the start of the record (four floats here, eight for
                // kind 2).
                for (int b = 0; b < 4; ++b) v[12 + b] = static_cast<uint8_t>(record[44 + b] * 3);
                std::memcpy(v + 16, record, 16);
            }
            at = 32;
        } else if (layoutKind == 2) {
            for (int b = 0; b < 4; ++b) v[12 + b] = static_cast<uint8_t>(record[44 + b] * 3);
            for (int b = 0; b < 4; ++b) v[16 + b] = static_cast<uint8_t>(record[60 + b] * 3);
            std::memcpy(v + 20, record, 32);
            at = 52;
        }
        // Bump layouts put entries 1 and 2 of the normal entry before entry 0, the normal.
        if (bump) {
            std::memcpy(v + at, &tangentFrame[1], 12);
            std::memcpy(v + at + 12, &tangentFrame[2], 12);
            at += 24;
        }
        std::memcpy(v + at, &tangentFrame[0], 12);
        std::memcpy(v + at + 12, mv->diffuse, 4);
        std::memcpy(v + at + 16, mv->specular, 4);
        PutSets(v + at + 20, mv, sets);
    }
}

void ModelD3D9PackIndices(uint16_t* at, const uint16_t* indices, int count, int copies, int vertexCount)
{
    // Example: copies 2, vertexCount 100; copy 1's indices follow the first count entries, each
    // raised by 100.
    for (int c = 0; c < copies; ++c)
        for (int i = 0; i < count; ++i) at[c * count + i] = static_cast<uint16_t>(indices[i] + c * vertexCount);
}

int ModelD3D9BuildBaseVertexBuffers(HandleValue handle, int mode, int handOff)
{
    // Without vertex processing nothing is built and 0 is returned; lists without buffers are
    // drawn on the CPU path.
    if (!ModelD3D9VertexProcessing()) return 0;
    ModelBaseObject* base = ModelBaseResolve(handle);
    if (!base) return -1;
    // A base is built once; ModelD3D9ReleaseBaseVertexBuffers must run before it can be rebuilt.
    if (base->vertexBuffersBuilt) return 0;
    base->workBlockWords[0] = mode;
    ModelBlocksBegin(base);
    const auto layoutOf = [base](const ModelBaseTriangleList* list) {
        const int layoutKind = LayoutKind(base, list);
        return layoutKind < 0 ? -1 : ModelD3D9LayoutIndex(layoutKind, ModelListBump(list), SetCount(list));
    };
    // The order is: place lists into blocks, create and lock, fill, then unlock. Placement or
    // creation failure frees every block.
    if (!ModelBlocksPlace<ModelD3D9VertexBufferBlock>(base, layoutOf, BlockNew) || !Creation(base, handOff)) {
        ModelBlocksAbandon<ModelD3D9VertexBufferBlock>(base, BlockFree);
        return -1;
    }
    Filling(base);
    Closing(base);
    base->vertexBuffersBuilt = 1;
    // Instance buffers size themselves from the base's blocks, so each instance of the base gets
    // them only now.
    ModelForEachInstanceOf(base,
                           [handOff](HandleValue model) { ModelBackendBuildInstanceVertexBuffers(model, handOff); });
    return 0;
}

int ModelD3D9ReleaseBaseVertexBuffers(HandleValue handle)
{
    return ModelBlocksRelease<ModelD3D9VertexBufferBlock>(handle, BlockFree);
}

bool ModelD3D9CpuVertexArrayEnsure(ModelBaseTriangleList* list)
{
    // The array is made once. Its stride holds 32 bytes of position, normal and colours, the
    // coordinate sets, and two more 16-byte sets for the toon lighting; CpuSets recovers the set
    // count as stride/16 - 4.
    if (list->workBuffer1) return true;
    const int sets = SetCount(list);
    const int stride = (sets + 4) * 16;
    // A list with no vertices still gets one vertex of memory.
    list->workBuffer1 = KY_ALLOC_ZEROED(static_cast<size_t>(list->vertexCount > 0 ? list->vertexCount : 1) * stride);
    if (!list->workBuffer1) return false;
    list->cpuVertexStride = static_cast<uint16_t>(stride);
    const uint8_t* source = ModelSourceRecords(list->sourceEntries);
    for (int j = 0; j < list->vertexCount; ++j) {
        uint8_t* v = static_cast<uint8_t*>(list->workBuffer1) + static_cast<size_t>(stride) * j;
        const ModelMeshVertex* mv = ModelMeshVertexAt(list->mesh, list->vertexIndices[j]);
        std::memcpy(v + 24, mv->diffuse, 4);
        std::memcpy(v + 28, mv->specular, 4);
        PutSets(v + 32, mv, sets);
        // Rigid positions and normals are copied once from 32-byte source records (normal at 16).
        // Skinned lists get theirs each draw from CpuVerticesPrepare.
        if (list->vertexKind == 0) {
            const uint8_t* record = source + 32 * static_cast<size_t>(j);
            std::memcpy(v, record, 12);
            std::memcpy(v + 12, record + 16, 12);
        }
    }
    return true;
}

bool ModelD3D9OutlineVertexArrayEnsure(ModelBaseTriangleList* list)
{
    if (list->workBuffer2) return true;
    // Each outline vertex takes 16 bytes (a pushed position and a packed colour), as CpuOutline
    // writes them.
    list->workBuffer2 = KY_ALLOC_ZEROED(static_cast<size_t>(list->vertexCount + 1) * 16);
    return list->workBuffer2 != nullptr;
}

int ModelD3D9FreeBaseBuffers(ModelBaseTriangleList* list)
{
    KY_FREE(list->workBuffer1);
    KY_FREE(list->workBuffer2);
    // Cleared so both Ensure functions rebuild the arrays when next needed.
    list->workBuffer1 = list->workBuffer2 = nullptr;
    return 0;
}

int ModelD3D9BuildInstanceVertexBuffers(HandleValue handle, int handOff)
{
    if (!ModelSystemState.started) return -1;
    ModelObject* model = handOff ? ModelResolveLoading(handle) : ModelResolve(handle);
    if (!model || !model->base) return -1;
    if (!ModelD3D9VertexProcessing() && !GraphicsState.programmableShaders) return 0;
    ModelForEachShapeList(
        model, nullptr, [&](ModelFrame* frame, ModelMesh*, ModelBaseTriangleList* list, ModelTriangleList* own) {
            const auto* block = static_cast<const ModelD3D9VertexBufferBlock*>(list->vertexBufferBlock);
            // Only kinds 0 to 2 that this device draws from buffers, and that have a base block,
            // get a per-instance buffer.
            if (list->vertexKind > 2 || !DevicePath(list) || !block) return;
            ModelD3D9InstanceBuffer* buffer = InstanceBufferOf(own, true);
            if (!buffer || buffer->vertexBuffer) return;
            // The buffer is dynamic with the block's size and format. If creation fails it stays
            // null, and ShapeFrameWrite then writes nothing for that list.
            if (D3D9Dev_CreateVertexBuffer_Marshal(static_cast<UINT>(block->stride * list->vertexCount),
                                                   D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, block->buffers.fvf,
                                                   D3DPOOL_DEFAULT, &buffer->vertexBuffer, handOff) < 0)
                buffer->vertexBuffer = nullptr;
            // These flags make the next ModelD3D9UploadVertices blend and write this instance's
            // shapes.
            model->vertexDataChanged = 1;
            frame->shapesChanged = 1;
        });
    return 0;
}

int ModelD3D9UploadVertices(HandleValue handle)
{
    if (!ModelSystemState.started) return -1;
    ModelObject* model = ModelResolve(handle);
    if (!model || !model->base) return -1;
    if (!model->vertexDataChanged) return 0;
    // The flag is cleared before the blend, so a second call does nothing until the vertex data
    // changes again.
    model->vertexDataChanged = 0;
    ModelShapesBlend(model, false, ShapeFrameWrite, nullptr);
    return 0;
}

int ModelD3D9ReleaseInstanceVertexBuffers(HandleValue handle)
{
    ModelObject* model = ModelResolveLoading(handle);
    if (!model) return -1;
    // The loop guards against a model without a base or list records.
    for (int i = 0; model->base && model->triangleLists && i < model->base->triangleListCount; ++i) {
        auto* buffer = static_cast<ModelD3D9InstanceBuffer*>(model->triangleLists[i].vertexBuffer);
        if (!buffer) continue;
        if (buffer->vertexBuffer) D3D9Com_Release_Marshal(buffer->vertexBuffer, 0);
        KY_FREE(buffer);
        // Cleared so ShaderDraw falls back to the base block's buffer.
        model->triangleLists[i].vertexBuffer = nullptr;
    }
    return 0;
}

}  // namespace KyLib
