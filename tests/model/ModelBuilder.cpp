/*
 * Builds model bases and model instances straight in memory from a ModelSpec, so tests get handles
 * without loading any file. BuildBase makes a base handle and fills its frames, meshes, materials,
 * textures, triangle lists, change bits and shapes. Many of its tables are zeroed blocks pushed
 * onto the base's allocation chain, and a BaseIndex is kept in the base's workBlock. BuildInstance
 * needs a base made by BuildBase, because it reads workBlock back as that BaseIndex; it sizes one
 * zeroed arena, cuts the instance tables from it in a fixed order, points each element at its base
 * counterpart and ends with LinkInstance. The remaining functions return preset specs for
 * particular cases, or move an instance's bones.
 */
#include "ModelBuilder.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "memory/KyMemory.h"

namespace ModelFixture {

using namespace KyLib;

namespace {

// What the builder keeps about a base for making its instances: the
// change-bit descriptors and how bits are numbered. Held in the base's work
// block, which the release frees.
struct BaseIndex {
    // One change-bit descriptor per base frame; a frame's descriptor carries its own bit and the
    // words of its subtree.
    ModelChangeBit* frameBits;
    // One descriptor per mesh; each holds only the mesh's own bit, with no subtree.
    ModelChangeBit* meshBits;
    ModelMaterial* materials;  // the instance's material template
    // The number of 32-bit words needed for the 1 + frames + meshes change bits.
    int maskWords;
    // The sum of every frame's bone count; BuildInstance sizes its bone matrices and bone pointer
    // table from it.
    int totalBones;
    int animSlots;
    // The parent index of each frame; a negative value marks a root, and BuildInstance skips such
    // frames when linking children.
    int* parents;
};

// Rounds up to a multiple of 16, so 1 becomes 16, 16 stays 16 and 17 becomes 32.
size_t Align16(size_t n) { return (n + 15) & ~size_t{15}; }

// A zeroed table on the base's allocation chain.
void* Chain(ModelBaseObject* base, size_t bytes)
{
    // The link header is rounded to 16 bytes so the returned table starts 16 bytes into its block.
    // The new link goes on the head of the chain, so the chain runs newest first.
    const size_t head = Align16(sizeof(ModelAllocationLink));
    auto* link = static_cast<ModelAllocationLink*>(KY_ALLOC_ZEROED(head + bytes));
    link->next = base->allocationChain;
    base->allocationChain = link;
    return reinterpret_cast<uint8_t*>(link) + head;
}

template <typename T>
T* ChainArray(ModelBaseObject* base, size_t count)
{
    // A count of zero still reserves one element, so the pointer returned for an empty table is
    // never null.
    return static_cast<T*>(Chain(base, sizeof(T) * (count ? count : 1)));
}

// Carves one zeroed block into tables, 16 bytes apart.
struct Arena {
    // Take hands out consecutive pieces of block, each rounded up to 16 bytes. A zero count still
    // takes one element, and a request that does not fit returns null and takes nothing, so the
    // block must be sized for every Take made on it.
    uint8_t* block = nullptr;
    size_t used = 0, size = 0;
    template <typename T>
    T* Take(size_t count)
    {
        const size_t bytes = Align16(sizeof(T) * (count ? count : 1));
        if (used + bytes > size) return nullptr;
        T* p = reinterpret_cast<T*>(block + used);
        used += bytes;
        return p;
    }
};

// A 2 by 2 quad in the z = 0 plane. Positive x gives u = 1 and positive y gives v = 0, so the
// corner (1, 1) gets uv (1, 0).
std::vector<Vertex> QuadVertices()
{
    std::vector<Vertex> v(4);
    const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (int i = 0; i < 4; ++i) {
        v[i].position[0] = corners[i][0];
        v[i].position[1] = corners[i][1];
        v[i].position[2] = 0;
        v[i].uv[0] = corners[i][0] > 0 ? 1.0f : 0.0f;
        v[i].uv[1] = corners[i][1] > 0 ? 0.0f : 1.0f;
    }
    return v;
}

// Two triangles over QuadVertices, 0-1-2 and 0-2-3.
const std::vector<uint16_t> kQuadIndices{0, 1, 2, 0, 2, 3};

// Bytes per source entry for each list kind: 32, 48 and 64 for kinds 0 to 2, and otherwise 32 plus
// 8 per weight pair, so 3 pairs give 56.
int SourceStride(const ListSpec& list)
{
    switch (list.kind) {
    case 0: return 32;
    case 1: return 48;
    case 2: return 64;
    default: return 32 + 8 * list.weightsPerVertex;
    }
}

void PutFloats(uint8_t* at, const float* values, int count) { std::memcpy(at, values, sizeof(float) * count); }

// Writes one source entry in the layout of its kind. Kind 0 has the position at 0 and the normal
// at 16. Kind 1 has four weights at 0, the position at 16, the normal at 32 and four bone bytes at
// 44. Kind 2 has eight weights at 0, the normal at 32, bones 0 to 3 at 44, the position at 48 and
// bones 4 to 7 at 60. Any other kind has the position and normal, then int32 bone and float weight
// pairs from byte 32, capped at kMaxListPairs. Kinds 1 and 2 keep only the low byte of each bone
// index.
void FillSourceEntry(uint8_t* e, const ListSpec& list, const Vertex& v)
{
    switch (list.kind) {
    case 0:
        PutFloats(e, v.position, 3);
        PutFloats(e + 16, v.normal, 3);
        break;
    case 1:
        PutFloats(e, v.weights.data(), 4);
        PutFloats(e + 16, v.position, 3);
        PutFloats(e + 32, v.normal, 3);
        for (int i = 0; i < 4; ++i) e[44 + i] = static_cast<uint8_t>(v.bones[i]);
        break;
    case 2:
        PutFloats(e, v.weights.data(), 8);
        PutFloats(e + 32, v.normal, 3);
        for (int i = 0; i < 4; ++i) e[44 + i] = static_cast<uint8_t>(v.bones[i]);
        PutFloats(e + 48, v.position, 3);
        for (int i = 0; i < 4; ++i) e[60 + i] = static_cast<uint8_t>(v.bones[4 + i]);
        break;
    default:
        PutFloats(e, v.position, 3);
        PutFloats(e + 16, v.normal, 3);
        for (int i = 0; i < std::min(list.weightsPerVertex, Vertex::kMaxListPairs); ++i) {
            const int32_t bone = v.bones[i];
            std::memcpy(e + 32 + 8 * i, &bone, 4);
            std::memcpy(e + 36 + 8 * i, &v.weights[i], 4);
        }
        break;
    }
}

// Zeroes the whole record and sets the three diagonal entries to 1.
void Identity(ModelMatrixRecord* m)
{
    *m = ModelMatrixRecord{};
    m->f[0][0] = m->f[1][1] = m->f[2][2] = 1.0f;
}

// Sets all four colour groups to 1 in every channel.
ModelColorScale WhiteScale() { return {{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}}; }

}  // namespace

// Returns null unless the handle is of the model-base kind.
ModelBaseObject* Base(HandleValue handle)
{
    return HandleValueKind(handle) == HandleKindModelBase ? static_cast<ModelBaseObject*>(HandleResolve(handle))
                                                          : nullptr;
}

// Returns null unless the handle is of the model kind.
ModelObject* Instance(HandleValue handle)
{
    return HandleValueKind(handle) == HandleKindModel ? static_cast<ModelObject*>(HandleResolve(handle)) : nullptr;
}

HandleValue BuildBase(const ModelSpec& spec)
{
    // If the base cannot be resolved, -1 is returned and nothing further is built.
    const HandleValue handle = HandleCreate(HandleKindModelBase, 0, -1);
    ModelBaseObject* base = Base(handle);
    if (!base) return -1;
    // The reference count starts at 1, and LinkInstance adds one for each instance.
    base->refCount = 1;
    base->instancedDraw = spec.instanced;
    base->matricesPerInstance = spec.matricesPerInstance;
    base->sortByMaterial = spec.sortByMaterial;
    base->rigidBodyCount = spec.rigidBodies;
    base->jointCount = spec.joints;

    const int F = static_cast<int>(spec.frames.size());
    const int M = static_cast<int>(spec.meshes.size());
    base->frameCount = F;
    // Frames live in dataBlock rather than on the chain; room for at least one frame is kept even
    // when F is 0.
    base->dataBlock = KY_ALLOC_ZEROED(sizeof(ModelBaseFrame) * (F ? F : 1));
    base->frames = static_cast<ModelBaseFrame*>(base->dataBlock);
    base->materials = ChainArray<ModelBaseMaterial>(base, spec.materials.size());
    base->meshCount = M;
    base->meshes = ChainArray<ModelBaseMesh>(base, M);

    // Materials.
    auto* index = static_cast<BaseIndex*>(KY_ALLOC_ZEROED(sizeof(BaseIndex)));
    // BuildInstance reads the BaseIndex back from here.
    base->workBlock = index;
    // One material template per base material, each pointing at its base material; each instance
    // copies these templates.
    index->materials = ChainArray<ModelMaterial>(base, spec.materials.size());
    index->animSlots = spec.animSlots;
    for (size_t i = 0; i < spec.materials.size(); ++i) {
        const MaterialSpec& s = spec.materials[i];
        ModelBaseMaterial& b = base->materials[i];
        b.materialType = s.type;
        b.diffuseLayerCount = s.layers;
        b.secondLayerBlendType = s.secondBlend;
        b.normalMapCount = s.normalMaps;
        b.normalMapTexture = s.normalMapTexture;
        b.sphereMapTexture = s.sphere;
        ModelMaterial& m = index->materials[i];
        m.baseMaterial = &b;
        m.diffuse = s.diffuse, m.ambient = s.ambient, m.specular = s.specular, m.emissive = s.emissive;
        m.power = s.power;
        m.diffuseLayerCount = s.layers;
        m.diffuseTexture = s.texture;
        m.secondLayerTexture = s.secondTexture;
        m.secondLayerBlendType = s.secondBlend;
        // The specular map texture is set to -1 and the alpha test function to 8 for every
        // material, whatever the spec holds.
        m.specularMapTexture = -1;
        m.toonDiffuseGradTexture = s.toonDiffuse;
        m.toonSpecularGradTexture = s.toonSpecular;
        m.sphereMapTexture = s.sphere;
        m.sphereMapMode = s.sphereMode;
        m.outlineWidth = s.outlineWidth;
        m.outlineMinWidth = s.outlineMinWidth;
        std::memcpy(m.outlineColor, s.outlineColor, sizeof m.outlineColor);
        m.alphaTestFunc = 8;
        m.blendMode = s.blendMode;
        m.blendParam = s.blendParam;
    }

    // Textures: the base owns its array and the file images.
    base->textureCount = static_cast<int>(spec.textures.size());
    // With no textures, base->textures stays as it was and texturesOwned stays unset.
    if (!spec.textures.empty()) {
        base->textures =
            static_cast<ModelBaseTexture*>(KY_ALLOC_ZEROED(sizeof(ModelBaseTexture) * spec.textures.size()));
        base->texturesOwned = 1;
        for (size_t i = 0; i < spec.textures.size(); ++i) {
            const TextureSpec& s = spec.textures[i];
            ModelBaseTexture& t = base->textures[i];
            t.graph = s.graph;
            t.hasAlpha = s.hasAlpha;
            t.userGraph = -1;
            // An empty colour file leaves the image pointer and its size zero, as the zeroed array
            // left them.
            if (!s.colorFile.empty()) {
                t.colorFileImage = KY_ALLOC(s.colorFile.size());
                std::memcpy(t.colorFileImage, s.colorFile.data(), s.colorFile.size());
                t.colorFileImageSize = static_cast<int>(s.colorFile.size());
            }
        }
    }

    // Frames: their positions and normals are their meshes' vertices in
    // mesh order.
    std::vector<int> frameVertices(F, 0);
    // A mesh with no vertices counts 4, for the quad it gets below; a frame holding one such mesh
    // and a 6-vertex mesh needs 10 slots.
    for (const MeshSpec& m : spec.meshes)
        frameVertices[m.frame] += m.vertices.empty() ? 4 : static_cast<int>(m.vertices.size());
    for (int f = 0; f < F; ++f) {
        ModelBaseFrame& b = base->frames[f];
        const FrameSpec& s = spec.frames[f];
        std::memcpy(b.boxMin, s.boxMin, sizeof b.boxMin);
        std::memcpy(b.boxMax, s.boxMax, sizeof b.boxMax);
        b.noCulling = s.noCulling;
        b.boneCount = s.bones;
        b.positionStride = 16;
        // Positions take 16 bytes per vertex, and normals take three Vec3F per vertex, both with
        // one spare entry. The normals are owned by the frame, while the positions sit on the
        // chain.
        b.positions = static_cast<uint8_t*>(Chain(base, 16 * static_cast<size_t>(frameVertices[f] + 1)));
        b.normals = static_cast<Vec3F(*)[3]>(KY_ALLOC_ZEROED(sizeof(Vec3F[3]) * (frameVertices[f] + 1)));
        b.normalsOwned = 1;
        index->totalBones += s.bones;
    }
    // Each frame counts the shapes that name it, and BuildInstance reserves its shape entries from
    // these counts.
    for (const ShapeSpec& s : spec.shapes) ++base->frames[s.frame].shapeCount;

    // Meshes in frame order (a frame's meshes are consecutive), and their
    // triangle lists.
    int listTotal = 0;
    for (const MeshSpec& m : spec.meshes) listTotal += static_cast<int>(m.lists.size());
    base->triangleListCount = listTotal;
    base->triangleLists = ChainArray<ModelBaseTriangleList>(base, listTotal);
    std::vector<int> frameFill(F, 0);
    int listAt = 0;
    for (int mi = 0; mi < M; ++mi) {
        const MeshSpec& s = spec.meshes[mi];
        ModelBaseMesh& mesh = base->meshes[mi];
        ModelBaseFrame& frame = base->frames[s.frame];
        // The first mesh that names a frame becomes its firstMesh; this only works when each
        // frame's meshes are consecutive in the spec.
        if (!frame.firstMesh) frame.firstMesh = &mesh;
        ++frame.meshCount;
        mesh.frame = &frame;
        mesh.material = &base->materials[s.material];
        mesh.diffuseVertexColor = s.vertexColors;
        mesh.specularVertexColor = 0;
        mesh.translucentVertexColors = s.translucentVertexColors;
        mesh.cullMode = s.cull;
        mesh.shapeFlag = s.shape;
        mesh.lateList = s.late;
        mesh.texCoordSetCount = s.texCoordSets;
        // Empty vertices or indices fall back to the quad. The vertices are copied, because
        // QuadVertices returns a temporary.
        const std::vector<Vertex> vertices = s.vertices.empty() ? QuadVertices() : s.vertices;
        const std::vector<uint16_t>& indices = s.indices.empty() ? kQuadIndices : s.indices;
        const int n = static_cast<int>(vertices.size());
        mesh.vertexCount = n;
        // The stride is the offset of uv plus 8 bytes per texture coordinate set, and at least one
        // set is reserved even when texCoordSets is 0 and no uv is written.
        mesh.vertexStride = static_cast<int>(offsetof(ModelMeshVertex, uv)) + 8 * (s.texCoordSets ? s.texCoordSets : 1);
        mesh.vertices = static_cast<uint8_t*>(KY_ALLOC_ZEROED(static_cast<size_t>(mesh.vertexStride) * n));
        mesh.verticesOwned = 1;
        for (int v = 0; v < n; ++v) {
            // Vertices take consecutive slots shared by all meshes of a frame, and both the
            // position index and the normal index of each mesh vertex point at that slot.
            const int at = frameFill[s.frame]++;
            PutFloats(frame.positions + at * frame.positionStride, vertices[v].position, 3);
            frame.normals[at][0] = {vertices[v].normal[0], vertices[v].normal[1], vertices[v].normal[2]};
            frame.normals[at][1] = {1, 0, 0};
            frame.normals[at][2] = {0, 1, 0};
            auto* mv = reinterpret_cast<ModelMeshVertex*>(mesh.vertices + v * mesh.vertexStride);
            mv->positionIndex = mv->normalIndex = at;
            std::memcpy(mv->diffuse, &vertices[v].diffuse, 4);
            std::memcpy(mv->specular, &vertices[v].specular, 4);
            for (int t = 0; t < s.texCoordSets; ++t) {
                float* uv = reinterpret_cast<float*>(reinterpret_cast<uint8_t*>(mv->uv) + 8 * t);
                uv[0] = vertices[v].uv[0];
                uv[1] = vertices[v].uv[1];
            }
        }
        mesh.triangleListCount = static_cast<int>(s.lists.size());
        mesh.firstTriangleList = &base->triangleLists[listAt];
        for (const ListSpec& ls : s.lists) {
            ModelBaseTriangleList& list = base->triangleLists[listAt++];
            list.mesh = &mesh;
            list.vertexKind = static_cast<uint16_t>(ls.kind);
            list.instancesPerDrawCall = ls.instancesPerCall;
            // A negative count means the mesh's own vertex count; a larger count repeats vertices
            // cyclically, so 6 entries over 4 vertices use 0, 1, 2, 3, 0, 1.
            const int count = ls.vertexCount < 0 ? n : ls.vertexCount;
            list.vertexCount = count;
            list.boneCount = ls.bones;
            // Bone indices are the identity for the frame's bones, and the rest of the
            // kModelMaxBones entries are 0.
            for (int b = 0; b < kModelMaxBones; ++b) list.boneIndices[b] = b < frame.boneCount ? b : 0;
            list.weightsPerVertex = ls.kind == 3 ? ls.weightsPerVertex : 0;
            // The stride is stored only for kind 3; for the other kinds it is 0 and BuildInstance
            // uses the kind's fixed stride.
            list.sourceStride = static_cast<uint16_t>(ls.kind == 3 ? SourceStride(ls) : 0);
            list.vertexIndices = static_cast<int32_t*>(KY_ALLOC(sizeof(int32_t) * (count ? count : 1)));
            list.vertexIndicesOwned = 1;
            const int stride = SourceStride(ls);
            // The spare entry leaves room for BuildInstance's copy, which starts at this address
            // rounded up to 16 bytes, so at most 15 bytes later.
            auto* source = static_cast<uint8_t*>(KY_ALLOC_ZEROED(static_cast<size_t>(stride) * (count + 1)));
            list.sourceEntries = source;
            list.sourceEntriesOwned = 1;
            for (int v = 0; v < count; ++v) {
                list.vertexIndices[v] = v % n;
                FillSourceEntry(source + static_cast<size_t>(stride) * v, ls, vertices[v % n]);
            }
            // A negative count takes the full index list, and larger counts repeat that list
            // cyclically.
            const int indexCount = ls.indexCount < 0 ? static_cast<int>(indices.size()) : ls.indexCount;
            list.indexCount = static_cast<uint16_t>(indexCount);
            list.indices = ChainArray<uint16_t>(base, indexCount);
            for (int i = 0; i < indexCount; ++i) list.indices[i] = indices[i % indices.size()];
            // An outlined list gets its own copy of the indices as outline indices.
            if (ls.outline) {
                list.outlineIndexCount = static_cast<uint16_t>(indexCount);
                list.outlineIndices = ChainArray<uint16_t>(base, indexCount);
                std::memcpy(list.outlineIndices, list.indices, sizeof(uint16_t) * indexCount);
            }
        }
    }
    // One extra record with two blocks of its own.
    base->extraRecordCount = 1;
    // A single extra record holding the value 1 and two 8-byte blocks.
    base->extraRecords = ChainArray<ModelExtraRecord>(base, 1);
    base->extraRecords[0] = {1, {KY_ALLOC(8), KY_ALLOC(8)}};
    index->parents = ChainArray<int>(base, F);
    for (int f = 0; f < F; ++f) index->parents[f] = spec.frames[f].parent;

    // Change bits: bit 0 the whole instance, then the frames, then the
    // meshes; a frame's subtree holds itself, its meshes and its
    // descendants.
    const int bits = 1 + F + M;
    // Bits needed are 1 + F + M; one frame and one mesh need 3 bits and one word, while 40 frames
    // and no meshes need 41 bits and two words.
    index->maskWords = (bits + 31) / 32;
    index->frameBits = ChainArray<ModelChangeBit>(base, F);
    index->meshBits = ChainArray<ModelChangeBit>(base, M);
    // Gives the bit's position inside its 32-bit word; the word is chosen separately as bit / 32.
    const auto bitOf = [](int bit) { return uint32_t{1} << (bit % 32); };
    // Mesh bits sit after the whole-instance bit and every frame bit.
    for (int m = 0; m < M; ++m) index->meshBits[m] = {nullptr, 0, bitOf(1 + F + m)};
    for (int f = 0; f < F; ++f) {
        // The word that holds this frame's own bit; the stored subtree starts at this word.
        const int ownWord = (1 + f) / 32;
        std::vector<uint32_t> words(index->maskWords, 0);
        // Walks this frame and every descendant, found by scanning for frames whose parent
        // matches. Each visited frame sets its own bit and the bits of its meshes.
        std::vector<int> stack{f};
        while (!stack.empty()) {
            const int g = stack.back();
            stack.pop_back();
            words[(1 + g) / 32] |= bitOf(1 + g);
            for (int m = 0; m < M; ++m)
                if (spec.meshes[m].frame == g) words[(1 + F + m) / 32] |= bitOf(1 + F + m);
            for (int c = 0; c < F; ++c)
                if (spec.frames[c].parent == g) stack.push_back(c);
        }
        ModelChangeBit& b = index->frameBits[f];
        b.ownBit = bitOf(1 + f);
        // Only the words from ownWord onward are kept, so with two words in the mask, frame 40
        // (bit 41, word 1) keeps one word.
        b.subtreeWords = index->maskWords - ownWord;
        b.subtree = ChainArray<uint32_t>(base, b.subtreeWords);
        for (int w = 0; w < b.subtreeWords; ++w) b.subtree[w] = words[ownWord + w];
    }

    // Shapes: each one block holding its data, one target and the vertices.
    base->shapeCount = static_cast<int>(spec.shapes.size());
    base->shapes = ChainArray<ModelBaseShape>(base, spec.shapes.size());
    for (size_t i = 0; i < spec.shapes.size(); ++i) {
        const ShapeSpec& s = spec.shapes[i];
        const size_t n = s.offsets.size();
        // One zeroed block holds the shape data, its single target and the offset vertices, with
        // one spare vertex.
        auto* block = static_cast<uint8_t*>(
            KY_ALLOC_ZEROED(sizeof(ModelShapeData) + sizeof(ModelShapeTarget) + sizeof(ModelShapeVertex) * (n + 1)));
        auto* data = reinterpret_cast<ModelShapeData*>(block);
        auto* target = reinterpret_cast<ModelShapeTarget*>(block + sizeof(ModelShapeData));
        auto* vertices = reinterpret_cast<ModelShapeVertex*>(block + sizeof(ModelShapeData) + sizeof(ModelShapeTarget));
        data->targetCount = 1;
        data->targets = target;
        target->mesh = &base->meshes[s.mesh];
        target->vertexCount = static_cast<uint32_t>(n);
        target->vertices = vertices;
        for (size_t v = 0; v < n; ++v) {
            // Offset v moves mesh vertex v of the target mesh.
            vertices[v].meshVertex = static_cast<int32_t>(v);
            std::memcpy(vertices[v].position, s.offsets[v].data(), sizeof vertices[v].position);
        }
        base->shapes[i].block = block;
        base->shapes[i].blockOwned = 1;
    }
    return handle;
}

HandleValue BuildInstance(HandleValue baseHandle)
{
    // Returns -1 when baseHandle is not a model base or when the instance handle cannot be
    // resolved.
    ModelBaseObject* base = Base(baseHandle);
    if (!base) return -1;
    const HandleValue handle = HandleCreate(HandleKindModel, 0, -1);
    ModelObject* model = Instance(handle);
    if (!model) return -1;
    // This cast is only valid for a base made by BuildBase.
    const auto* index = static_cast<const BaseIndex*>(base->workBlock);
    const int F = base->frameCount, M = base->meshCount, L = base->triangleListCount;
    // Counts only up to the highest material index used by any mesh, so meshes using materials 0
    // and 2 give 3.
    const int materialCount = [&] {
        int most = 0;
        for (int m = 0; m < M; ++m)
            most = std::max(most, static_cast<int>(base->meshes[m].material - base->materials) + 1);
        return most;
    }();
    // Shape meshes need 6 floats per vertex for blended vertices, and each of their lists needs 64
    // bytes per vertex plus 16 for a source copy. Both are taken from the arena later, so they
    // must be counted here.
    size_t shapeBytes = 0;
    for (int m = 0; m < M; ++m)
        if (base->meshes[m].shapeFlag) shapeBytes += Align16(sizeof(float[6]) * base->meshes[m].vertexCount);
    for (int l = 0; l < L; ++l) {
        const ModelBaseTriangleList& list = base->triangleLists[l];
        if (list.mesh->shapeFlag) shapeBytes += Align16(static_cast<size_t>(64) * list.vertexCount + 16);
    }
    Arena arena;
    // Each term matches one Take below, rounded the way Take rounds; the 16 × 16 bytes are extra
    // room beside them. A new Take that is not added here gets null once the arena runs out.
    arena.size = 16 * 16 + Align16(sizeof(ModelFrame) * F) + Align16(sizeof(ModelMesh) * M) +
                 Align16(sizeof(ModelTriangleList) * L) + Align16(sizeof(ModelTexture) * base->textureCount) +
                 Align16(sizeof(ModelMaterial) * materialCount) + Align16(sizeof(uint32_t) * index->maskWords) +
                 Align16(sizeof(ModelMatrixRecord) * (F + index->totalBones)) +
                 Align16(sizeof(ModelMatrixRecord*) * index->totalBones) +
                 Align16(sizeof(float) * 12 * 64 * base->matricesPerInstance) +
                 Align16(sizeof(ModelShapeEntry) * base->shapeCount) + shapeBytes +
                 Align16(sizeof(ModelRigidBody) * base->rigidBodyCount) +
                 Align16(sizeof(ModelJoint) * base->jointCount) +
                 Align16(sizeof(ModelFrameAnimRef) * F * index->animSlots);
    arena.block = static_cast<uint8_t*>(KY_ALLOC_ZEROED(arena.size));
    model->dataBlock = arena.block;
    model->frames = arena.Take<ModelFrame>(F);
    model->meshes = arena.Take<ModelMesh>(M);
    model->triangleLists = arena.Take<ModelTriangleList>(L);
    model->textures = arena.Take<ModelTexture>(base->textureCount);
    auto* materials = arena.Take<ModelMaterial>(materialCount);
    // Each instance gets its own copy of the material templates, and each copy still points at the
    // base's materials.
    std::memcpy(materials, index->materials, sizeof(ModelMaterial) * materialCount);
    model->changeMask = arena.Take<uint32_t>(index->maskWords);
    model->changeMaskSize = static_cast<int32_t>(sizeof(uint32_t) * index->maskWords);
    // Everything to be refreshed first: the whole-instance bit and every
    // element's own.
    for (int bit = 0; bit < 1 + F + M; ++bit) model->changeMask[bit / 32] |= uint32_t{1} << (bit % 32);
    // The F frame matrices come first, followed by all bone matrices; bones is a table of pointers
    // into the bone part.
    model->frameMatrices = arena.Take<ModelMatrixRecord>(F + index->totalBones);
    auto** bones = arena.Take<ModelMatrixRecord*>(index->totalBones);
    // 12 floats × 64 for each matrix per instance.
    model->instanceMatrices = arena.Take<float>(static_cast<size_t>(12) * 64 * base->matricesPerInstance);
    auto* shapeEntries = arena.Take<ModelShapeEntry>(base->shapeCount);
    model->rigidBodies = arena.Take<ModelRigidBody>(base->rigidBodyCount);
    model->joints = arena.Take<ModelJoint>(base->jointCount);
    // Default draw state: visible, fully opaque, white colour scale, depth test and depth write
    // on.
    model->visible = 1;
    model->opacity = 1.0f;
    model->colorScale = WhiteScale();
    model->depthTest = model->depthWrite = 1;
    model->depthFunc = 4;
    model->maxAnisotropy = 1;
    // The animation slots are a separate zeroed allocation, while the per-frame slot references
    // come from the arena as F × slots entries.
    if (index->animSlots) {
        model->animSlotCount = index->animSlots;
        model->animSlots = static_cast<ModelAnimSlot*>(KY_ALLOC_ZEROED(sizeof(ModelAnimSlot) * index->animSlots));
        model->frameAnimRefs = arena.Take<ModelFrameAnimRef>(static_cast<size_t>(F) * index->animSlots);
    }
    // Each texture points at its base texture, starts with no graph and no user graph, and has
    // unit scale.
    for (int i = 0; i < base->textureCount; ++i) {
        ModelTexture& t = model->textures[i];
        t.baseTexture = &base->textures[i];
        t.graph = t.userGraph = -1;
        t.addressU = t.addressV = 1;
        t.scaleU = t.scaleV = 1.0f;
    }

    // Bone matrices start after the frame matrices; with one frame and 3 bones they are
    // frameMatrices[1] to [3]. Each frame's boneTable points at its own run in the pointer table.
    int boneAt = F;
    int shapeAt = 0;
    for (int f = 0; f < F; ++f) {
        ModelFrame& frame = model->frames[f];
        const ModelBaseFrame& bf = base->frames[f];
        frame.instance = model;
        frame.baseFrame = &base->frames[f];
        Identity(&frame.world);
        frame.boneTable = bones;
        for (int b = 0; b < bf.boneCount; ++b) {
            Identity(&model->frameMatrices[boneAt]);
            *bones++ = &model->frameMatrices[boneAt++];
        }
        // The change descriptor is shared with the base. changeWord is the instance's mask word
        // that holds this frame's own bit.
        frame.changeBit = &index->frameBits[f];
        frame.changeWord = &model->changeMask[(1 + f) / 32];
        frame.inherited.visible = 1;
        frame.inherited.ownOpacity = 1.0f;
        frame.inherited.ownScale = WhiteScale();
        // Turns the base mesh pointer into the same index in the instance's meshes.
        if (bf.firstMesh) frame.firstMesh = &model->meshes[bf.firstMesh - base->meshes];
        // The frame's shape entries are consecutive, taken from every shape whose target mesh
        // belongs to this base frame.
        if (bf.shapeCount) {
            frame.shapeEntries = shapeEntries + shapeAt;
            for (int s = 0; s < base->shapeCount; ++s) {
                auto* data = static_cast<ModelShapeData*>(base->shapes[s].block);
                if (data->targets[0].mesh->frame != &bf) continue;
                shapeEntries[shapeAt++] = {0, data, 0.0f};
            }
        }
    }
    // Each child is appended at the end of its parent's child list, so siblings stay in frame
    // order.
    for (int c = 0; c < F; ++c) {
        const int p = index->parents[c];
        if (p < 0) continue;
        ModelFrame& child = model->frames[c];
        child.parent = &model->frames[p];
        ModelFrame** link = &model->frames[p].firstChild;
        while (*link) link = &(*link)->nextSibling;
        *link = &child;
    }
    // Roots after the first are its siblings.
    ModelFrame* lastRoot = nullptr;
    // Roots carry no parent, so they are chained through nextSibling in frame order.
    for (int f = 0; f < F; ++f) {
        if (model->frames[f].parent) continue;
        if (lastRoot) lastRoot->nextSibling = &model->frames[f];
        lastRoot = &model->frames[f];
    }

    int listAt = 0;
    for (int m = 0; m < M; ++m) {
        ModelMesh& mesh = model->meshes[m];
        const ModelBaseMesh& bm = base->meshes[m];
        // Base pointers become indices, and the instance element at the same index is used.
        mesh.frame = &model->frames[bm.frame - base->frames];
        mesh.baseMesh = &base->meshes[m];
        mesh.material = &materials[bm.material - base->materials];
        mesh.changeBit = &index->meshBits[m];
        mesh.changeWord = &model->changeMask[(1 + F + m) / 32];
        mesh.inherited.visible = 1;
        mesh.inherited.ownOpacity = 1.0f;
        mesh.inherited.ownScale = WhiteScale();
        // Blend mode and parameter start at -1.
        mesh.blendMode = mesh.blendParam = -1;
        mesh.triangleLists = &model->triangleLists[listAt];
        // Only shape meshes get blended vertices, counted in shapeBytes above.
        if (bm.shapeFlag) mesh.blendedVertices = arena.Take<float[6]>(bm.vertexCount);
        for (int l = 0; l < bm.triangleListCount; ++l, ++listAt) {
            ModelTriangleList& list = model->triangleLists[listAt];
            const ModelBaseTriangleList& bl = base->triangleLists[listAt];
            list.mesh = &mesh;
            // Only lists of shape meshes get a copy of their source entries.
            if (!bm.shapeFlag) continue;
            // The same strides as SourceStride, except that kind 3 reads the stride stored on the
            // list.
            const int stride = bl.vertexKind == 0   ? 32
                               : bl.vertexKind == 1 ? 48
                               : bl.vertexKind == 2 ? 64
                                                    : bl.sourceStride;
            auto* copy = arena.Take<uint8_t>(static_cast<size_t>(64) * bl.vertexCount + 16);
            list.sourceCopy = copy;
            const auto* from =
                reinterpret_cast<const uint8_t*>((reinterpret_cast<uintptr_t>(bl.sourceEntries) + 15) & ~uintptr_t{15});
            std::memcpy(copy, from, static_cast<size_t>(stride) * bl.vertexCount);
        }
    }

    // The instance is linked to its base only once it is complete.
    LinkInstance(baseHandle, model);
    return handle;
}

void LinkInstance(HandleValue baseHandle, ModelObject* model)
{
    // baseHandle is not checked here; it must resolve to a base.
    ModelBaseObject* base = Base(baseHandle);
    model->base = base;
    model->baseHandle = baseHandle;
    // Appends the instance at the tail of the base's doubly linked instance list; the first
    // instance also becomes firstInstance.
    model->prevInstance = base->lastInstance;
    if (base->lastInstance) base->lastInstance->nextInstance = model;
    else base->firstInstance = model;
    base->lastInstance = model;
    ++base->instanceCount;
    ++base->refCount;
}

ModelSpec RigidQuad() { return ModelSpec{}; }

ModelSpec SkinnedFour()
{
    ModelSpec spec;
    // The first list becomes kind 1, four weights per vertex.
    spec.meshes[0].lists[0].kind = 1;
    return spec;
}

ModelSpec SkinnedEight()
{
    ModelSpec spec;
    // The first list becomes kind 2, eight weights per vertex.
    spec.meshes[0].lists[0].kind = 2;
    return spec;
}

ModelSpec WeightListQuad(int pairs)
{
    ModelSpec spec;
    // The frame gets one bone per pair, and every vertex weighs bones 0 to pairs-1 equally; with 4
    // pairs each weight is 0.25.
    spec.frames[0].bones = pairs;
    ListSpec& list = spec.meshes[0].lists[0];
    list.kind = 3;
    list.weightsPerVertex = pairs;
    spec.meshes[0].vertices = QuadVertices();
    for (Vertex& v : spec.meshes[0].vertices)
        for (int k = 0; k < pairs; ++k) v.bones[k] = k, v.weights[k] = 1.0f / static_cast<float>(pairs);
    return spec;
}

void WeightListBonesMove(ModelObject* model, int pairs)
{
    // Sets f[0][3] of bone b to b + 1, so every bone gets a different value. The instance needs at
    // least pairs bones on frame 0, as WeightListQuad gives it.
    for (int b = 0; b < pairs; ++b) model->frames[0].boneTable[b]->f[0][3] = static_cast<float>(b + 1);
}

ModelSpec ShapeBlended()
{
    ModelSpec spec;
    // Mesh 0 gets a shape that moves its first two vertices by +1 in z.
    spec.meshes[0].shape = true;
    spec.shapes.push_back({0, 0, {{0, 0, 1}, {0, 0, 1}, {0, 0, 0}, {0, 0, 0}}, 0.5f});
    return spec;
}

ModelSpec Outlined()
{
    ModelSpec spec;
    // The first list gets outline indices, and material 0 gets a nonzero outline width.
    spec.meshes[0].lists[0].outline = true;
    spec.materials[0].outlineWidth = 0.01f;
    spec.materials[0].outlineMinWidth = 1.0f;
    return spec;
}

ModelSpec Toon()
{
    ModelSpec spec;
    // Material 0 gets type 1 and the toon gradient values -2 and -1.
    spec.materials[0].type = 1;
    spec.materials[0].toonDiffuse = -2;
    spec.materials[0].toonSpecular = -1;
    return spec;
}

ModelSpec SeveralMaterials(HandleValue textureA, HandleValue textureB)
{
    ModelSpec spec;
    // Two textures, only the second with alpha; materials 0 and 1 each use one of them, and
    // material 2 is untextured with a half-transparent red diffuse. Each of the three meshes uses
    // its own material, and the emptied vertices make each one a quad at build time.
    spec.textures = {{textureA, false, {}, 0}, {textureB, true, {}, 1}};
    spec.materials.resize(3);
    spec.materials[0].layers = 1;
    spec.materials[0].texture = 0;
    spec.materials[1].layers = 1;
    spec.materials[1].texture = 1;
    spec.materials[2].diffuse = {1, 0, 0, 0.5f};
    spec.meshes.resize(3);
    for (int m = 0; m < 3; ++m) {
        spec.meshes[m].material = m;
        spec.meshes[m].vertices = {};
    }
    return spec;
}

}  // namespace ModelFixture
