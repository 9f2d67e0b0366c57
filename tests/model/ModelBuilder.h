#pragma once
// Builds model bases and instances the way a loader would: every table
// allocated from the engine's tracked memory and filled, reference counts
// set, instances linked and the handles created. A description names
// frames, meshes (each one triangle list or more), materials and textures;
// what it leaves out gets a plain default (one frame, one unit quad, one
// white opaque material).
#include <array>
#include <cstdint>
#include <vector>

#include "model/KyModel.h"

namespace ModelFixture {

using KyLib::HandleValue;

struct Vertex {
    float position[3];
    float normal[3] = {0, 0, 1};
    float uv[2] = {0, 0};
    uint32_t diffuse = 0xFFFFFFFF;  // D3DCOLOR
    uint32_t specular = 0xFF000000;
    // Skinned lists: bone slots and weights (kinds 1 and 2), or bone-table
    // indices ended by -1 (kind 3, up to kMaxListPairs).
    static constexpr int kMaxListPairs = 16;
    std::array<int, kMaxListPairs> bones{};
    std::array<float, kMaxListPairs> weights{1};
};

struct ListSpec {
    int kind = 0;  // 0 rigid, 1 four weights, 2 eight weights, 3 weight lists
    int instancesPerCall = 1;
    bool outline = false;
    int bones = 2;             // kinds 1 and 2: entries of the bone indices
    int weightsPerVertex = 2;  // kind 3
    int vertexCount = -1;      // -1: every vertex of the mesh
    int indexCount = -1;       // -1: the mesh's triangles
};

struct MeshSpec {
    int frame = 0;
    int material = 0;
    std::vector<ListSpec> lists{ListSpec{}};
    std::vector<Vertex> vertices;   // empty: a unit quad at z 0
    std::vector<uint16_t> indices;  // empty: the quad's two triangles
    int texCoordSets = 1;
    bool shape = false;
    bool late = false;
    uint8_t cull = 0;
    bool vertexColors = false;
    bool translucentVertexColors = false;
};

struct MaterialSpec {
    int type = 0;
    KyLib::FloatColor diffuse{1, 1, 1, 1};
    KyLib::FloatColor ambient{0, 0, 0, 0};
    KyLib::FloatColor specular{0, 0, 0, 0};
    KyLib::FloatColor emissive{0, 0, 0, 0};
    float power = 0;
    int layers = 0;
    int texture = -1;
    int secondTexture = -1;
    int secondBlend = 0;
    int toonDiffuse = -1;
    int toonSpecular = -1;
    int sphere = -1;
    int sphereMode = 3;
    float outlineWidth = 0;
    float outlineMinWidth = 0;
    float outlineColor[4] = {0, 0, 0, 1};
    int normalMaps = 0;
    int normalMapTexture = -1;
    int blendMode = 1;
    int blendParam = 255;
};

struct TextureSpec {
    HandleValue graph = -1;
    bool hasAlpha = false;
    std::vector<uint8_t> colorFile;  // kept by the base, for the restore
    int filter = 0;
};

struct FrameSpec {
    int parent = -1;
    float boxMin[3] = {-1, -1, -1};
    float boxMax[3] = {1, 1, 1};
    bool noCulling = true;  // the culling tests place frames in view first
    int bones = 2;          // entries of the bone table
    int shapes = 0;
};

// A morph target on one mesh: per mesh vertex an offset.
struct ShapeSpec {
    int frame = 0;
    int mesh = 0;
    std::vector<std::array<float, 3>> offsets;
    float rate = 0;
};

struct ModelSpec {
    std::vector<FrameSpec> frames{FrameSpec{}};
    std::vector<MeshSpec> meshes{MeshSpec{}};
    std::vector<MaterialSpec> materials{MaterialSpec{}};
    std::vector<TextureSpec> textures;
    std::vector<ShapeSpec> shapes;
    bool instanced = false;
    int matricesPerInstance = 1;
    bool sortByMaterial = false;
    int rigidBodies = 0;
    int joints = 0;
    int animSlots = 0;
};

// A base holding the creator's reference; -1 when the kind is not
// registered.
HandleValue BuildBase(const ModelSpec& spec);
// An instance of the base, linked last into its list; identity frame and
// bone matrices in the float form, everything visible and unchanged except
// the whole-instance change bit.
HandleValue BuildInstance(HandleValue base);

// Links an instance last into its base's list; it holds one reference.
void LinkInstance(HandleValue base, KyLib::ModelObject* model);

KyLib::ModelBaseObject* Base(HandleValue handle);
KyLib::ModelObject* Instance(HandleValue handle);

// The model specs the model suites build: a rigid quad, the quad skinned by
// four and by eight bone weights per vertex, shape-blended, outlined,
// toon-lit, and with several materials.
ModelSpec RigidQuad();
ModelSpec SkinnedFour();
ModelSpec SkinnedEight();
ModelSpec ShapeBlended();
ModelSpec Outlined();
ModelSpec Toon();
ModelSpec SeveralMaterials(HandleValue textureA, HandleValue textureB);

// A quad skinned by weight lists of `pairs` equal weights over bones 0 to
// pairs - 1 of its frame. WeightListBonesMove moves bone b by b + 1 in x,
// so that every skinned vertex lands WeightListMove(pairs), the mean move,
// to the right of its place.
ModelSpec WeightListQuad(int pairs);
void WeightListBonesMove(KyLib::ModelObject* model, int pairs);
inline float WeightListMove(int pairs) { return (pairs + 1) / 2.0f; }

}  // namespace ModelFixture
