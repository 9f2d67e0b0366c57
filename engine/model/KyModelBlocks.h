#pragma once
// The block bookkeeping both model back ends share: triangle lists placed
// into per-layout chains of blocks (a block closes before it would reach
// 393216 vertices or 786432 indices), blocks unlinked and freed, and the
// walk over the triangle lists of an instance's shape meshes. A block type
// has vertexCount, indexCount, next and prev.
#include "memory/KyMemory.h"
#include "model/KyModel.h"
#include "model/KyModelBackend.h"
#include "model/KyModelInternal.h"

namespace KyLib {

// A list's source records, read from the next 16-byte boundary, their
// size by vertex kind, and where the position lies in one.
inline const uint8_t* ModelSourceRecords(const void* entries)
{
    return reinterpret_cast<const uint8_t*>((reinterpret_cast<uintptr_t>(entries) + 15) & ~uintptr_t{15});
}
inline int ModelSourceStride(const ModelBaseTriangleList* list)
{
    switch (list->vertexKind) {
    case 0: return 32;
    case 1: return 48;
    case 2: return 64;
    default: return list->sourceStride;
    }
}
inline int ModelSourcePositionOffset(int kind) { return kind == 1 ? 16 : kind == 2 ? 48 : 0; }
inline const ModelMeshVertex* ModelMeshVertexAt(const ModelBaseMesh* mesh, int index)
{
    return reinterpret_cast<const ModelMeshVertex*>(mesh->vertices + static_cast<size_t>(index) * mesh->vertexStride);
}
// 1 when the list's mesh material has a normal map: its layouts carry the
// tangent frame.
inline int ModelListBump(const ModelBaseTriangleList* list)
{
    return list->mesh->material && list->mesh->material->normalMapCount != 0 ? 1 : 0;
}

constexpr int32_t kModelBlockVertexLimit = 0x60000;
constexpr int32_t kModelBlockIndexLimit = 0xC0000;

template <typename Block>
void ModelBlockUnlink(ModelBaseObject* base, int layout, Block* block)
{
    if (block->prev) block->prev->next = block->next;
    else base->firstBlock[layout] = block->next;
    if (block->next) block->next->prev = block->prev;
    else base->lastBlock[layout] = block->prev;
    for (int i = 0; i < base->triangleListCount; ++i)
        if (base->triangleLists[i].vertexBufferBlock == block) base->triangleLists[i].vertexBufferBlock = nullptr;
    --base->blocksPerLayout[layout];
    --base->vertexBufferBlockCount;
}

// Frees every block of every layout with `release` and empties the chains.
template <typename Block, typename Release>
void ModelBlocksFreeAll(ModelBaseObject* base, Release release)
{
    for (int layout = 0; layout < kModelVertexLayoutCount; ++layout) {
        for (auto* block = static_cast<Block*>(base->firstBlock[layout]); block;) {
            auto* next = block->next;
            release(block);
            block = next;
        }
        base->firstBlock[layout] = base->lastBlock[layout] = nullptr;
        base->blocksPerLayout[layout] = 0;
    }
    base->vertexBufferBlockCount = 0;
}

// Places every list whose `layoutOf` is not negative into its layout's
// chain, then drops each layout's last block that received no indices.
// False when a block cannot be allocated (`make` gives a zeroed one).
template <typename Block, typename LayoutOf, typename Make>
bool ModelBlocksPlace(ModelBaseObject* base, LayoutOf layoutOf, Make make)
{
    for (int i = 0; i < base->triangleListCount; ++i) {
        ModelBaseTriangleList& list = base->triangleLists[i];
        const int layout = layoutOf(&list);
        if (layout < 0) continue;
        const int copies = base->instancedDraw ? list.instancesPerDrawCall : 1;
        const int vertices = list.vertexCount * copies;
        const int indices = (list.indexCount + list.outlineIndexCount) * copies;
        auto* open = static_cast<Block*>(base->lastBlock[layout]);
        if (!open || open->indexCount + indices >= kModelBlockIndexLimit ||
            open->vertexCount + vertices >= kModelBlockVertexLimit) {
            Block* block = make();
            if (!block) return false;
            block->prev = open;
            if (open) open->next = block;
            else base->firstBlock[layout] = block;
            base->lastBlock[layout] = block;
            ++base->blocksPerLayout[layout];
            ++base->vertexBufferBlockCount;
            open = block;
        }
        list.vertexBufferBlock = open;
        list.firstVertex = open->vertexCount;
        list.firstIndex = open->indexCount;
        list.firstOutlineIndex = list.firstIndex + list.indexCount * copies;
        open->vertexCount += vertices;
        open->indexCount += indices;
    }
    for (int layout = 0; layout < kModelVertexLayoutCount; ++layout) {
        auto* last = static_cast<Block*>(base->lastBlock[layout]);
        if (!last || last->indexCount != 0) continue;
        ModelBlockUnlink(base, layout, last);
        KY_FREE(last);
    }
    return true;
}

// Calls visit(handle) for every live instance of the base that is not
// loading, lowest slot first.
template <typename Visit>
void ModelForEachInstanceOf(const ModelBaseObject* base, Visit visit)
{
    ModelForEachLive(HandleKindModel, [base, &visit](void* object) {
        auto* model = static_cast<ModelObject*>(object);
        if (model->base == base && model->header.loadCount.load() == 0) visit(model->header.handle);
    });
}

// Empties the base's chains before a build.
inline void ModelBlocksBegin(ModelBaseObject* base)
{
    for (int layout = 0; layout < kModelVertexLayoutCount; ++layout) {
        base->blocksPerLayout[layout] = 0;
        base->firstBlock[layout] = base->lastBlock[layout] = nullptr;
    }
    base->vertexBufferBlockCount = 0;
}

// A failed build: every block released and no list keeps one.
template <typename Block, typename Release>
void ModelBlocksAbandon(ModelBaseObject* base, Release release)
{
    ModelBlocksFreeAll<Block>(base, release);
    for (int i = 0; i < base->triangleListCount; ++i) base->triangleLists[i].vertexBufferBlock = nullptr;
}

// The release of a base's buffers: every block, the lists' places, the
// built flag, then every instance's own buffers. -1 for an invalid or
// loading handle.
template <typename Block, typename Release>
int ModelBlocksRelease(HandleValue handle, Release release)
{
    ModelBaseObject* base = ModelBaseResolve(handle);
    if (!base) return -1;
    if (!base->vertexBuffersBuilt) return 0;
    ModelBlocksFreeAll<Block>(base, release);
    for (int i = 0; i < base->triangleListCount; ++i) {
        ModelBaseTriangleList& list = base->triangleLists[i];
        list.vertexBufferBlock = nullptr;
        list.firstVertex = list.firstIndex = 0;
    }
    base->vertexBuffersBuilt = 0;
    ModelForEachInstanceOf(base, [](HandleValue model) { ModelBackendReleaseInstanceVertexBuffers(model); });
    return 0;
}

// Visits (frame, mesh, base list, instance list) for every triangle list of
// the shape meshes of the frames with shapes (only that frame when given).
template <typename Visit>
void ModelForEachShapeList(ModelObject* model, const ModelFrame* only, Visit visit)
{
    const ModelBaseObject* base = model->base;
    for (int f = 0; f < base->frameCount; ++f) {
        ModelFrame* frame = &model->frames[f];
        if (base->frames[f].shapeCount == 0 || (only && frame != only)) continue;
        for (int m = 0; m < base->frames[f].meshCount; ++m) {
            ModelMesh* mesh = &frame->firstMesh[m];
            if (!mesh->baseMesh->shapeFlag) continue;
            for (int l = 0; l < mesh->baseMesh->triangleListCount; ++l)
                visit(frame, mesh, &mesh->baseMesh->firstTriangleList[l], &mesh->triangleLists[l]);
        }
    }
}

}  // namespace KyLib
