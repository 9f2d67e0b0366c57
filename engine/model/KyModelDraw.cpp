// Drawing one model instance: movie textures brought up to date, shapes
// refreshed, frames culled by their boxes, inherited visibility, colour
// scales and opacity refreshed where change bits say so, meshes sorted into
// an opaque and two semi-transparent lists and handed to the back end. Also
// the deferred-draw flush and the vertex-buffer hooks around device loss.
#include <cstring>

#include "graphics/KyGraphics.h"
#include "graphics/KyGraphicsShader.h"
#include "memory/KyMemory.h"
#include "model/KyModel.h"
#include "model/KyModelBackend.h"
#include "model/KyModelInternal.h"
#include "model/KyModelMatrix.h"

namespace KyLib {
namespace {

// Capacity of the explicit stack ModelFrameTreeWalk uses in place of recursion; entries that would
// go beyond it are dropped, not written.
constexpr int kWalkStackSize = 1024;

// True only when both pointers are non-null and the word holds this item's own bit; subtree bits
// are not looked at here.
bool ChangeBitSet(const ModelChangeBit* bit, const uint32_t* word) { return bit && word && (*word & bit->ownBit) != 0; }

// The combined values of a child from its own and its parent's combined
// ones.
void Combine(ModelInherited* child, const ModelInherited& parent)
{
    // The scale is read as 16 consecutive floats from diffuse.r and multiplied element by element
    // when both sides have one; otherwise the one present is copied, and with neither,
    // combinedScale keeps its old contents but is marked absent. Opacity multiplies and visibility
    // is ANDed, so own opacity 0.5 under a parent's 0.5 gives 0.25.
    const bool own = child->ownScaleSet != 0;
    const bool above = parent.combinedScalePresent != 0;
    if (own && above) {
        const float* a = &child->ownScale.diffuse.r;
        const float* b = &parent.combinedScale.diffuse.r;
        float* out = &child->combinedScale.diffuse.r;
        for (int i = 0; i < 16; ++i) out[i] = a[i] * b[i];
    } else if (above) {
        child->combinedScale = parent.combinedScale;
    } else if (own) {
        child->combinedScale = child->ownScale;
    }
    child->combinedScalePresent = own || above ? 1 : 0;
    child->combinedOpacity = child->ownOpacity * parent.combinedOpacity;
    child->combinedVisible = child->visible && parent.combinedVisible ? 1 : 0;
}

// Clearing drawStateValid makes the next MeshDrawStateTest recompute transparency from the new
// combined values.
void MeshRefresh(ModelMesh* mesh)
{
    Combine(&mesh->inherited, mesh->frame->inherited);
    mesh->drawStateValid = 0;
}

// Needs the parent's combined values to be current already; ModelFrameTreeWalk keeps that by
// refreshing parents before their children.
void FrameRefresh(ModelFrame* frame)
{
    if (frame->parent) {
        Combine(&frame->inherited, frame->parent->inherited);
    } else {
        // A root takes the instance's own values.
        const ModelObject* model = frame->instance;
        // A temporary parent record built from the instance lets roots go through the same Combine
        // rules as every other frame.
        ModelInherited root{};
        root.combinedVisible = model->visible;
        root.combinedScalePresent = model->colorScaleSet;
        root.combinedScale = model->colorScale;
        root.combinedOpacity = model->opacity;
        Combine(&frame->inherited, root);
    }
    // Meshes combine with the frame's values, so they are refreshed only after the frame itself.
    for (int i = 0; frame->firstMesh && i < frame->baseFrame->meshCount; ++i) MeshRefresh(&frame->firstMesh[i]);
}

// -1 on the mesh means no override, so the material's value is used; EffectiveBlendParam works the
// same way.
int EffectiveBlendMode(const ModelMesh* mesh)
{
    return mesh->blendMode != -1 ? mesh->blendMode : mesh->material->blendMode;
}

int EffectiveBlendParam(const ModelMesh* mesh)
{
    return mesh->blendParam != -1 ? mesh->blendParam : mesh->material->blendParam;
}

// Returns 1 for semi-transparent and 0 for opaque, cached until drawStateValid is cleared. Opaque
// needs blend mode 1 with parameter 255, opaque alpha, combined opacity exactly 1 and a diffuse
// texture without alpha.
int MeshDrawStateTest(ModelObject* model, ModelMesh* mesh)
{
    // A pending change is applied first so the cached answer is not based on stale inherited
    // values.
    if (ChangeBitSet(mesh->changeBit, mesh->changeWord)) ModelFrameTreeWalk(nullptr, mesh);
    if (mesh->drawStateValid) return mesh->semiTransparent;
    const ModelMaterial* material = mesh->material;
    const ModelBaseMesh* baseMesh = mesh->baseMesh;
    bool opaque = EffectiveBlendMode(mesh) == 1 && EffectiveBlendParam(mesh) == 255;
    // When vertex colours supply diffuse, their translucency decides, and material and
    // colour-scale alpha are ignored.
    if (baseMesh->diffuseVertexColor) {
        opaque = opaque && !baseMesh->translucentVertexColors;
    } else {
        opaque = opaque && material->diffuse.a == 1.0f &&
                 (!mesh->inherited.combinedScalePresent || mesh->inherited.combinedScale.diffuse.a == 1.0f);
    }
    opaque = opaque && mesh->inherited.combinedOpacity == 1.0f;
    // Checked last and only while still opaque, and only when the material has a diffuse layer.
    if (opaque && material->diffuseLayerCount > 0) opaque = !ModelTextureHasAlpha(model, material->diffuseTexture);
    mesh->semiTransparent = opaque ? 0 : 1;
    mesh->drawStateValid = 1;
    return mesh->semiTransparent;
}

// Room for three lists of n meshes; false (and no buffer) when it cannot be
// had.
bool MeshListReserve(int n)
{
    ModelSystemStateRecord& s = ModelSystemState;
    if (n <= s.meshListCapacity) return true;
    KY_FREE(s.meshList);
    // One block holds the opaque, semi and late lists at offsets 0, n and 2n.
    s.meshList = static_cast<ModelMesh**>(KY_ALLOC(sizeof(ModelMesh*) * 3 * static_cast<size_t>(n)));
    s.meshListCapacity = s.meshList ? n : 0;
    return s.meshList != nullptr;
}

bool FrameCulled(const ModelObject* model, const ModelFrame* frame)
{
    const ModelBaseFrame* b = frame->baseFrame;
    // No culling for instanced drawing, while a shadow map is being drawn (handle 0 or above), or
    // for frames flagged noCulling.
    if (model->base->instancedDraw || ShadowMapDrawingHandle() >= 0 || b->noCulling) return false;
    const float* lo = b->boxMin;
    const float* hi = b->boxMax;
    // The eight corners of the frame's local box, moved into world space by the frame matrix
    // before the view test; only a result of exactly 1 counts as outside.
    const float box[8][3] = {{lo[0], lo[1], lo[2]}, {hi[0], lo[1], lo[2]}, {hi[0], hi[1], lo[2]},
                             {lo[0], hi[1], lo[2]}, {lo[0], hi[1], hi[2]}, {lo[0], lo[1], hi[2]},
                             {hi[0], lo[1], hi[2]}, {hi[0], hi[1], hi[2]}};
    Vec3F corners[8];
    for (int i = 0; i < 8; ++i) corners[i] = Mat34TransformPoint(&frame->world, box[i][0], box[i][1], box[i][2]);
    return IsBoxOutsideView(corners) == 1;
}

}  // namespace

int ModelTextureHasAlpha(const ModelObject* model, int index)
{
    // Missing arrays or an index out of range count as no alpha, which lets MeshDrawStateTest
    // treat the mesh as opaque.
    if (!model->textures || !model->base || index < 0 || index >= model->base->textureCount) return 0;
    const ModelTexture& t = model->textures[index];
    // Precedence: the instance's user graph, then a replaced texture's flag, then the base
    // texture's user graph or its own flag.
    if (t.userGraphFlag) return t.userGraphHasAlpha;
    if (t.replaced) return t.hasAlpha;
    const ModelBaseTexture* b = t.baseTexture;
    if (!b) return 0;
    return b->userGraphFlag ? b->userGraphHasAlpha : b->hasAlpha;
}

void ModelBitMaskClear(const ModelChangeBit* bit, uint32_t* word)
{
    if (!bit || !word) return;
    // Without a subtree mask only the own bit in one word is cleared; with one, every bit of the
    // mask is cleared across subtreeWords words.
    if (!bit->subtree) {
        *word &= ~bit->ownBit;
        return;
    }
    for (int i = 0; i < bit->subtreeWords; ++i) word[i] &= ~bit->subtree[i];
}

void ModelFrameTreeWalk(ModelFrame* frame, ModelMesh* mesh)
{
    // Refuses to run off the graphics thread. A flagged frame refreshes a whole subtree; otherwise
    // only the given mesh is refreshed.
    if (GraphicsThreadCheck() < 0) return;
    if (!frame && mesh) frame = mesh->frame;
    if (!frame) return;
    ModelObject* model = frame->instance;
    if (ChangeBitSet(frame->changeBit, frame->changeWord)) {
        struct Pending {
            ModelFrame* frame;
            bool siblings;
        };
        Pending stack[kWalkStackSize];
        int depth = 0;
        // Bit 0 of the model's mask requests a full refresh: the whole mask is zeroed and every
        // root, with its sibling chain, is walked.
        if (model->changeMask && (model->changeMask[0] & 1u) != 0) {
            std::memset(model->changeMask, 0, static_cast<size_t>(model->changeMaskSize));
            stack[depth++] = {model->frames, true};
        } else {
            ModelFrame* start = frame;
            // Climbing to the highest flagged ancestor means a refreshed child never reads a
            // parent that is still stale.
            while (start->parent && ChangeBitSet(start->parent->changeBit, start->parent->changeWord))
                start = start->parent;
            ModelBitMaskClear(start->changeBit, start->changeWord);
            // The start's siblings are left alone; only its own subtree is walked.
            stack[depth++] = {start, false};
        }
        while (depth > 0) {
            // The sibling is pushed before the child, so the child is popped next and the walk is
            // depth first. Descendants are pushed only after their parent is refreshed.
            const Pending entry = stack[--depth];
            FrameRefresh(entry.frame);
            // Trees that need more pending frames than the stack holds are
            // cut there rather than overrun it.
            if (entry.siblings && entry.frame->nextSibling && depth < kWalkStackSize)
                stack[depth++] = {entry.frame->nextSibling, true};
            if (entry.frame->firstChild && depth < kWalkStackSize) stack[depth++] = {entry.frame->firstChild, true};
        }
        return;
    }
    if (!mesh) return;
    MeshRefresh(mesh);
    // Only the mesh's own bit is cleared.
    if (mesh->changeBit && mesh->changeWord) *mesh->changeWord &= ~mesh->changeBit->ownBit;
}

int ModelMeshDrawStateTest(HandleValue handle, int index)
{
    // -1 when the system is not started, the handle does not resolve, or the index is out of
    // range; otherwise 0 or 1 as for MeshDrawStateTest.
    if (!ModelSystemState.started) return -1;
    ModelObject* model = ModelResolve(handle);
    if (!model || !model->base || !model->meshes || index < 0 || index >= model->base->meshCount) return -1;
    return MeshDrawStateTest(model, &model->meshes[index]);
}

int ModelDrawInstance(ModelObject* model)
{
    ModelSystemStateRecord& s = ModelSystemState;
    if (GraphicsThreadCheck() < 0 || !s.started || !model || !model->base) return -1;
    ModelBaseObject* base = model->base;
    // Movie textures are brought up to date before any mesh is drawn.
    for (int i = 0; model->textures && i < base->textureCount; ++i) {
        const ModelTexture& t = model->textures[i];
        if (!t.userGraphFlag) continue;
        if (const GraphRecord* graph = LookupGraphRecord(t.userGraph, nullptr)) MovieGraphBeforeDraw(graph);
    }
    const int n = base->meshCount;
    // If the lists cannot be had, -1 is returned before any back-end setup, and nothing is drawn.
    if (!MeshListReserve(n)) return -1;
    ModelMesh** opaque = s.meshList;
    ModelMesh** semi = s.meshList + n;
    ModelMesh** late = s.meshList + 2 * static_cast<size_t>(n);
    int opaqueCount = 0, semiCount = 0, lateCount = 0;

    if (base->shapeCount != 0) ModelBackendUploadVertices(model->header.handle);
    ModelBackendSetupDraw(model);
    for (int f = 0; model->frames && f < base->frameCount; ++f) {
        ModelFrame* frame = &model->frames[f];
        const int meshCount = frame->baseFrame->meshCount;
        if (meshCount == 0) continue;
        // Refreshed before the visibility test, since combinedVisible may be stale. Frames without
        // meshes are skipped without a refresh.
        if (ChangeBitSet(frame->changeBit, frame->changeWord)) ModelFrameTreeWalk(frame, nullptr);
        if (!frame->inherited.combinedVisible) continue;
        if (FrameCulled(model, frame)) continue;
        for (int m = 0; m < meshCount; ++m) {
            ModelMesh* mesh = &frame->firstMesh[m];
            if (ChangeBitSet(mesh->changeBit, mesh->changeWord)) ModelFrameTreeWalk(nullptr, mesh);
            if (!mesh->inherited.combinedVisible) continue;
            // With sortByMaterial every mesh goes to the opaque list by insertion sort on material
            // index, with no transparency test; semi and late stay empty. Indices arriving as
            // 2,0,2,1 end as 0,1,2,2, with the two 2s kept in arrival order.
            if (base->sortByMaterial) {
                // Stable: after every mesh of an equal material index.
                const auto order = [base](const ModelMesh* x) { return x->material->baseMaterial - base->materials; };
                int at = opaqueCount;
                while (at > 0 && order(opaque[at - 1]) > order(mesh)) {
                    opaque[at] = opaque[at - 1];
                    --at;
                }
                opaque[at] = mesh;
                ++opaqueCount;
                continue;
            }
            // Semi-transparent meshes flagged lateList are drawn after all other semi-transparent
            // ones.
            if (MeshDrawStateTest(model, mesh) == 0) opaque[opaqueCount++] = mesh;
            else if (!mesh->baseMesh->lateList) semi[semiCount++] = mesh;
            else late[lateCount++] = mesh;
        }
    }
    // passSelection 0 draws every list, 2 only opaque, 1 only semi and late; any other value draws
    // none but still sends matrices.
    if (s.passSelection == 0 || s.passSelection == 2)
        for (int i = 0; i < opaqueCount; ++i) ModelBackendDrawMesh(opaque[i], -1);
    if (s.passSelection == 0 || s.passSelection == 1) {
        for (int i = 0; i < semiCount; ++i) ModelBackendDrawMesh(semi[i], -1);
        for (int i = 0; i < lateCount; ++i) ModelBackendDrawMesh(late[i], -1);
    }
    ModelBackendSendMatrix();
    // Reset after sending, so the next draw of this instance starts with no queued matrices.
    model->instanceMatrixCount = 0;
    return 0;
}

int ModelDeferredDrawFlush()
{
    if (GraphicsThreadCheck() < 0) return -1;
    ModelObject* model = ModelDefaultTextures.deferredDraw;
    if (!model) return 0;
    // Cleared before drawing, so a pending draw runs once even if it fails; with none pending the
    // result is 0.
    ModelDefaultTextures.deferredDraw = nullptr;
    return ModelDrawInstance(model);
}

int ModelVertexBuffersBuildAll(int flag)
{
    if (GraphicsThreadCheck() < 0) return -1;
    // Queued draws are flushed before buffers are rebuilt. The flag is passed through to every
    // live base model.
    ModelBackendFlushDraws();
    if (!HandleManagers[HandleKindModelBase].initialised.load()) return -1;
    ModelForEachLive(HandleKindModelBase, [flag](void* object) {
        ModelBackendBuildBaseVertexBuffers(static_cast<ModelBaseObject*>(object)->header.handle, 1, flag);
    });
    return 0;
}

int ModelVertexBuffersDropAll()
{
    if (GraphicsThreadCheck() < 0) return -1;
    // Each handle's loading is waited for before its buffers are released: base-model buffers
    // first, then per-instance ones.
    ModelBackendFlushDraws();
    ModelForEachLive(HandleKindModelBase, [](void* object) {
        const HandleValue handle = static_cast<ModelBaseObject*>(object)->header.handle;
        HandleWaitLoaded(handle);
        ModelBackendReleaseBaseVertexBuffers(handle);
    });
    ModelForEachLive(HandleKindModel, [](void* object) {
        const HandleValue handle = static_cast<ModelObject*>(object)->header.handle;
        HandleWaitLoaded(handle);
        ModelBackendReleaseInstanceVertexBuffers(handle);
    });
    return 0;
}

// Two passes. The first resets blendedVertices of shape meshes in changed frames to base
// positions, and to normals too when asked and present. The second adds each shape's offsets
// scaled by its rate. The first pass relies on shapesChanged, which the second pass clears, so
// their order matters.
void ModelShapesBlend(ModelObject* model, bool normals,
                      void (*frameDone)(ModelObject* model, ModelFrame* frame, void* user), void* user)
{
    if (GraphicsThreadCheck() < 0) return;
    ModelBaseObject* base = model->base;
    if (!base || !model->frames || !model->meshes) return;
    for (int m = 0; m < base->meshCount; ++m) {
        const ModelBaseMesh& bm = base->meshes[m];
        ModelMesh& mesh = model->meshes[m];
        if (!bm.shapeFlag || !mesh.frame->shapesChanged || !mesh.blendedVertices) continue;
        const ModelBaseFrame* bf = bm.frame;
        for (int v = 0; v < bm.vertexCount; ++v) {
            // Vertices are raw bytes with a stride; each holds indices into the frame's position
            // and normal arrays.
            const auto* vertex = reinterpret_cast<const ModelMeshVertex*>(bm.vertices + v * bm.vertexStride);
            const auto* p = reinterpret_cast<const float*>(bf->positions + vertex->positionIndex * bf->positionStride);
            std::memcpy(mesh.blendedVertices[v], p, 3 * sizeof(float));
            if (normals && bf->normals)
                std::memcpy(&mesh.blendedVertices[v][3], &bf->normals[vertex->normalIndex][0], 12);
        }
    }
    for (int f = 0; f < base->frameCount; ++f) {
        const ModelBaseFrame& bf = base->frames[f];
        ModelFrame& frame = model->frames[f];
        if (bf.shapeCount == 0 || !frame.shapesChanged) continue;
        frame.shapesChanged = 0;
        for (int s = 0; !model->shapeBlendingOff && frame.shapeEntries && s < bf.shapeCount; ++s) {
            const ModelShapeEntry& entry = frame.shapeEntries[s];
            float rate = entry.rate;
            for (int slot = 0; model->frameAnimRefs && slot < model->animSlotCount; ++slot) {
                const ModelFrameAnimRef& ref = model->frameAnimRefs[f * model->animSlotCount + slot];
                if (!ref.active || !ref.data || (model->animSlots && model->animSlots[slot].shapeRatesOff)) continue;
                // Rate is the entry's own plus each active slot's blendRate times its shape rate:
                // 0.2 + 0.5 × 0.6 = 0.5, so an offset of (0,2,0) adds (0,1,0).
                rate += ref.blendRate * ref.data->shapeRates[s];
            }
            if (rate < 1e-7f || !entry.shape) continue;
            for (int t = 0; t < entry.shape->targetCount; ++t) {
                const ModelShapeTarget& target = entry.shape->targets[t];
                const ptrdiff_t meshIndex = target.mesh - base->meshes;
                if (meshIndex < 0 || meshIndex >= base->meshCount) continue;
                ModelMesh& mesh = model->meshes[meshIndex];
                if (!mesh.blendedVertices) continue;
                for (uint32_t v = 0; v < target.vertexCount; ++v) {
                    const ModelShapeVertex& sv = target.vertices[v];
                    if (sv.meshVertex < 0 || sv.meshVertex >= target.mesh->vertexCount) continue;
                    float* out = mesh.blendedVertices[sv.meshVertex];
                    for (int c = 0; c < 3; ++c) out[c] += rate * sv.position[c];
                    if (normals)
                        for (int c = 0; c < 3; ++c) out[3 + c] += rate * sv.normal[c];
                }
            }
        }
        // Called for every changed frame, even when blending is off or every rate was negligible.
        if (frameDone) frameDone(model, &frame, user);
    }
}

}  // namespace KyLib
