// The model kinds' registration beside the hardware renderers, the reference
// counting between instances and their base, the release of everything a
// base or an instance holds, and the end.
#include "model/KyModel.h"

#include "graphics/KyGraphics.h"
#include "memory/KyMemory.h"
#include "model/KyModelBackend.h"
#include "model/KyModelPhysics.h"

namespace KyLib {

constinit ModelSystemStateRecord ModelSystemState{};
// Sets white, black, fourStepRamp and greyRamp to -1 and deferredDraw to null at compile time.
constinit ModelDefaultTexturesRecord ModelDefaultTextures{-1, -1, -1, -1, nullptr};

namespace {

// Both overloads null the pointer after freeing it, so a later release of the same record does not
// free it again.
void FreeAndClear(void*& block)
{
    KY_FREE(block);
    block = nullptr;
}

template <typename T>
void FreeAndClear(T*& block)
{
    KY_FREE(block);
    block = nullptr;
}

void FreePair(void* (&pair)[2])
{
    FreeAndClear(pair[0]);
    FreeAndClear(pair[1]);
}

// Returns null when the handle's kind differs or that kind's manager is not initialised. A header
// whose loadCount is not 0 is refused unless acceptLoading is set.
void* ResolveOf(HandleValue handle, int32_t kind, bool acceptLoading)
{
    if (HandleValueKind(handle) != kind || !HandleManagers[kind].initialised.load()) return nullptr;
    auto* header = static_cast<HandleHeader*>(HandleResolve(handle));
    if (!header || (!acceptLoading && header->loadCount.load() != 0)) return nullptr;
    return header;
}

// Frees a memory list: every further block after the head, then the head.
void MemoryListFree(ModelMemoryList*& list)
{
    // The caller's pointer is nulled before the blocks go.
    ModelMemoryList* head = list;
    list = nullptr;
    if (!head) return;
    for (ModelMemoryBlock* block = head->link.next; block;) {
        // Reads next before the free, because the link lives inside the block being freed.
        ModelMemoryBlock* next = block->next;
        KY_FREE(block);
        block = next;
    }
    KY_FREE(head);
}

void BaseRelease(ModelBaseObject* base)
{
    // The back end's vertex buffers and hook run first, while the base's records are still intact.
    ModelBackendReleaseBaseVertexBuffers(base->header.handle);
    ModelBackendReleaseBaseHook(base);
    FreeAndClear(base->workBlock);
    for (int32_t& word : base->workBlockWords) word = 0;
    for (int i = 0; base->textures && i < base->textureCount; ++i) {
        ModelBaseTexture& t = base->textures[i];
        // Each pair or array is freed only when its owned flag is set; blocks without the flag are
        // left alone.
        if (t.firstPairOwned) FreePair(t.firstPair);
        // Releases the texture's graph, then marks it -1 so it is not released twice.
        if (t.graph >= 0) ReleaseGraph(t.graph);
        t.graph = -1;
        if (t.thirdPairOwned) FreePair(t.thirdPair);
        if (t.secondPairOwned) FreePair(t.secondPair);
        FreeAndClear(t.colorFileImage);
        FreeAndClear(t.alphaFileImage);
    }
    if (base->texturesOwned) FreeAndClear(base->textures);
    for (int i = 0; base->shapes && i < base->shapeCount; ++i)
        if (base->shapes[i].blockOwned) FreeAndClear(base->shapes[i].block);
    for (int i = 0; base->frames && i < base->frameCount; ++i)
        if (base->frames[i].normalsOwned) FreeAndClear(base->frames[i].normals);
    for (int i = 0; base->meshes && i < base->meshCount; ++i)
        if (base->meshes[i].verticesOwned) FreeAndClear(base->meshes[i].vertices);
    for (int i = 0; base->triangleLists && i < base->triangleListCount; ++i) {
        ModelBaseTriangleList& list = base->triangleLists[i];
        if (list.vertexIndicesOwned) FreeAndClear(list.vertexIndices);
        if (list.sourceEntriesOwned) FreeAndClear(list.sourceEntries);
        // The back end's buffers of each list go after the list's own arrays.
        ModelBackendFreeBaseBuffers(&list);
    }
    for (int i = 0; base->extraRecords && i < base->extraRecordCount; ++i)
        if (base->extraRecords[i].owned) FreePair(base->extraRecords[i].blocks);
    for (ModelAllocationLink* link = base->allocationChain; link;) {
        ModelAllocationLink* next = link->next;
        KY_FREE(link);
        link = next;
    }
    base->allocationChain = nullptr;
    // The data block goes last, after every record that may point into it.
    FreeAndClear(base->dataBlock);
}

// Instances that outlive their base (deleted out of order) lose it instead
// of keeping a pointer to freed memory.
void BaseForgetInstances(ModelBaseObject* base)
{
    for (ModelObject* model = base->firstInstance; model; model = model->nextInstance) {
        model->base = nullptr;
        model->baseHandle = -1;
    }
    base->firstInstance = base->lastInstance = nullptr;
    base->instanceCount = 0;
}

void InstanceRelease(ModelObject* model)
{
    // Needs a non-null base: the frame and texture loops below take their counts from it, so base
    // is cleared only after them.
    ModelBaseObject* base = model->base;
    const HandleValue handle = model->header.handle;
    // Each animation slot is released through its handle, which clears the slot's frame references
    // too.
    for (int slot = 0; slot < model->animSlotCount; ++slot) ModelAnimSlotRelease(handle, slot);
    ModelBackendReleaseInstanceVertexBuffers(handle);
    FreeAndClear(model->animSlots);
    for (void*& block : model->modelBlocks) FreeAndClear(block);
    for (int i = 0; model->frames && i < base->frameCount; ++i)
        for (void*& block : model->frames[i].frameBlocks) FreeAndClear(block);
    MemoryListFree(model->memoryList);
    for (int i = 0; model->frames && i < base->frameCount; ++i) MemoryListFree(model->frames[i].memoryList);
    // Physics is released only when the base has rigid bodies.
    if (base->rigidBodyCount != 0) ModelPhysicsRelease(model);
    for (int i = 0; model->textures && i < base->textureCount; ++i) {
        ModelTexture& t = model->textures[i];
        if (!t.replaced) continue;
        FreePair(t.firstPair);
        FreePair(t.secondPair);
        FreeAndClear(t.colorFileImage);
        FreeAndClear(t.alphaFileImage);
        if (t.graph >= 0) ReleaseGraph(t.graph);
        t.graph = -1;
        t.replaced = 0;
    }
    if (model->texturesOwned) FreeAndClear(model->textures);

    // Unlinks from the base's list. A first instance moves firstInstance to its successor, and a
    // last one moves lastInstance to its predecessor.
    if (model->prevInstance) model->prevInstance->nextInstance = model->nextInstance;
    else base->firstInstance = model->nextInstance;
    if (model->nextInstance) model->nextInstance->prevInstance = model->prevInstance;
    else base->lastInstance = model->prevInstance;
    model->prevInstance = model->nextInstance = nullptr;
    model->base = nullptr;
    --base->instanceCount;
    const HandleValue baseHandle = model->baseHandle;
    model->baseHandle = -1;
    // Destroying the base handle drops this instance's reference. The base's delete hook counts
    // refCount down and frees the base only at 0.
    HandleDestroy(baseHandle);
}

}  // namespace

ModelBaseObject* ModelBaseResolve(HandleValue handle)
{
    return static_cast<ModelBaseObject*>(ResolveOf(handle, HandleKindModelBase, false));
}

ModelObject* ModelResolve(HandleValue handle)
{
    return static_cast<ModelObject*>(ResolveOf(handle, HandleKindModel, false));
}

ModelObject* ModelResolveLoading(HandleValue handle)
{
    return static_cast<ModelObject*>(ResolveOf(handle, HandleKindModel, true));
}

int ModelSystemStartUp()
{
    // A call from a thread other than the graphics one gets -1.
    if (GraphicsThreadCheck() < 0) return -1;
    ModelSystemStateRecord& s = ModelSystemState;
    // Already started, or no hardware renderer: nothing is registered and the result is still 0.
    if (s.started || !GraphicsState.hardwareReady) return 0;
    // A failed registration leaves that kind unusable: its handles cannot be
    // made, and the rest of the engine goes on without models.
    DeviceHandleKindRegister(HandleKindModelBase, sizeof(ModelBaseObject), kModelMaxCount, nullptr, ModelBaseDeleteHook,
                             u"ModelBase");
    DeviceHandleKindRegister(HandleKindModel, sizeof(ModelObject), kModelMaxCount, nullptr, ModelDeleteHook, u"Model");
    // The black texture's handle is not reset here.
    ModelDefaultTextures.white = ModelDefaultTextures.fourStepRamp = ModelDefaultTextures.greyRamp = -1;
    ModelDefaultTextures.deferredDraw = nullptr;
    s.started = 1;
    return 0;
}

int ModelSystemShutDown()
{
    if (GraphicsThreadCheck() < 0) return -1;
    ModelSystemStateRecord& s = ModelSystemState;
    if (!s.started) return 0;
    // Instances first: each one holds a reference to its base.
    ModelDeleteAll();
    // Bases go second, once every instance has dropped its reference.
    ModelBaseDeleteAll();
    FreeAndClear(s.meshList);
    s.meshListCapacity = 0;
    ModelBackendFreeSharedWorkBuffer();
    // Both kinds are unregistered only after all their handles are destroyed.
    HandleKindUnregister(HandleKindModel);
    HandleKindUnregister(HandleKindModelBase);
    ModelDefaultTextures.deferredDraw = nullptr;
    s.started = 0;
    return 0;
}

int ModelDeleteAll()
{
    if (GraphicsThreadCheck() < 0) return -1;
    return HandleDestroyAll(HandleKindModel, nullptr);
}

// A base kept by its references is found again by every scan and counted
// down until it goes.
int ModelBaseDeleteAll()
{
    if (GraphicsThreadCheck() < 0) return -1;
    return HandleDestroyAll(HandleKindModelBase, nullptr);
}

int32_t ModelBaseDeleteHook(void* object)
{
    if (GraphicsThreadCheck() < 0) return -1;
    auto* base = static_cast<ModelBaseObject*>(object);
    // Returning 1 keeps the object. For example, a refCount of 3 (the creator and two instances)
    // becomes 2, and the base stays.
    if (--base->refCount > 0) return 1;
    // Instances still linked lose their base before its records are freed.
    BaseForgetInstances(base);
    BaseRelease(base);
    return 0;
}

int32_t ModelDeleteHook(void* object)
{
    if (GraphicsThreadCheck() < 0) return -1;
    auto* model = static_cast<ModelObject*>(object);
    // Clears a deferred draw of this instance, so a later flush does not draw a deleted object.
    if (ModelDefaultTextures.deferredDraw == model) ModelDefaultTextures.deferredDraw = nullptr;
    // An instance that already lost its base skips the base-dependent release.
    if (model->base) InstanceRelease(model);
    FreeAndClear(model->dataBlock);
    return 0;
}

int ModelMemoryListFree(HandleValue handle, int frame)
{
    if (GraphicsThreadCheck() < 0) return -1;
    ModelObject* model = ModelResolve(handle);
    if (!model) return -1;
    // Frame -1 selects the instance's own list; it needs no base or frame array.
    if (frame == -1) {
        MemoryListFree(model->memoryList);
        return 0;
    }
    if (!model->base || !model->frames || frame < 0 || frame >= model->base->frameCount) return -1;
    MemoryListFree(model->frames[frame].memoryList);
    return 0;
}

int ModelAnimSlotRelease(HandleValue handle, int slot)
{
    if (GraphicsThreadCheck() < 0) return -1;
    if (!ModelSystemState.started) return -1;
    ModelObject* model = ModelResolve(handle);
    // The frame references are indexed by slot, so a slot outside animSlotCount is refused.
    if (!model || !model->animSlots || slot < 0 || slot >= model->animSlotCount) return -1;
    ModelAnimSlot& s = model->animSlots[slot];
    // Only a slot in use counts among the live ones: releasing a free slot
    // leaves the count as it is.
    if (!s.inUse) return 0;
    FreeAndClear(s.block);
    s.inUse = 0;
    s.shapeRatesOff = 0;
    // Without a base, frames is 0 and no frame reference is touched.
    const int frames = model->base ? model->base->frameCount : 0;
    for (int f = 0; model->frameAnimRefs && f < frames; ++f) {
        // Frame-major indexing: with 4 slots, frame 2 and slot 1 give entry 2 * 4 + 1 = 9.
        ModelFrameAnimRef& ref = model->frameAnimRefs[f * model->animSlotCount + slot];
        ref.active = 0;
        ref.data = nullptr;
    }
    // Decremented only here, after the inUse test, so each slot in use is counted down once.
    --model->liveAnimSlots;
    return 0;
}

}  // namespace KyLib
