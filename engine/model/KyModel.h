#pragma once
// 3D model handles: the two kinds (a shared model base and its drawable
// instances), every record that hangs from them, their life cycle beside the
// hardware renderers, and the services the engine core and the graphics core
// call.
//
// A model base lives while its reference count is above 0: the creator's
// reference and one per instance. Deleting a base handle drops one
// reference; the object stays until the last one is gone.
//
// Nothing in the engine reads model files: whatever makes model data fills
// these records, sets the counts and links, and creates the handles with
// HandleCreate. Everything here works on records filled that way.
#include <cstdint>

#include "base/KyMath.h"
#include "handle/KyHandle.h"
#include "image/KyBaseImage.h"
#include "win/kyphysics.h"

namespace KyLib {

struct ModelObject;
struct ModelBaseObject;
struct ModelBaseFrame;
struct ModelBaseMesh;
struct ModelBaseMaterial;
struct ModelFrame;
struct ModelMesh;

// Vertex layouts of the back ends: 3 vertex kinds x 2 (bump map) x 9
// texture-coordinate set counts.
constexpr int kModelVertexLayoutCount = 54;
constexpr int kModelMaxBones = 54;
constexpr int32_t kModelMaxCount = 32768;

// Four colours that multiply a material's, in the material's order.
struct ModelColorScale {
    FloatColor diffuse, ambient, specular, emissive;
};
static_assert(sizeof(ModelColorScale) == 64);

// One element's bit in an instance's change mask and, for an element with
// children, the bits of its whole subtree from its own word on.
struct ModelChangeBit {
    uint32_t* subtree;  // null: only the own bit
    int32_t subtreeWords;
    uint32_t ownBit;
};

// A frame or bone matrix in the 3x4 form: doubles, or floats in the first
// half of the same space.
union ModelMatrixRecord {
    double d[3][4];
    float f[3][4];
};
static_assert(sizeof(ModelMatrixRecord) == 96);

// ---- Base records ----------------------------------------------------------------

struct ModelBaseFrame {
    float boxMin[3];
    float boxMax[3];
    int32_t noCulling;
    int32_t meshCount;
    ModelBaseMesh* firstMesh;
    int32_t boneCount;
    int32_t positionStride;
    uint8_t* positions;  // x, y, z floats at the start of each entry
    // Normal, tangent and binormal per entry.
    Vec3F (*normals)[3];
    int32_t normalsOwned;
    int32_t shapeCount;
};

struct ModelBaseTriangleList {
    ModelBaseMesh* mesh;
    // 0 rigid, 1 four weights, 2 eight weights, 3 a weight list per vertex.
    uint16_t vertexKind;
    uint16_t sourceStride;     // kind 3: bytes per source entry
    uint16_t cpuVertexStride;  // written by the back end
    int32_t vertexCount;
    int32_t weightsPerVertex;  // kind 3: the longest weight list
    int32_t boneCount;
    int32_t boneIndices[kModelMaxBones];  // into the frame's bone table
    int32_t* vertexIndices;               // one mesh-vertex index per list vertex
    int32_t vertexIndicesOwned;
    // Back-end use: Direct3D 9 keeps the CPU vertex array and the outline
    // array here; Direct3D 11 the skinned mark and the CPU-skinned copy.
    void* workBuffer1;
    void* workBuffer2;
    void* sourceEntries;  // read from the next 16-byte boundary
    int32_t sourceEntriesOwned;
    uint16_t indexCount;
    uint16_t* indices;
    uint16_t outlineIndexCount;  // 0: no outline
    uint16_t* outlineIndices;
    int32_t instancesPerDrawCall;
    void* vertexBufferBlock;  // the back end's block, null: none
    int32_t firstVertex;
    int32_t firstIndex;
    int32_t firstOutlineIndex;
    // The current mesh draw already put this instance's vertices into the
    // list's CPU copy (Direct3D 11: weight-list skinning; Direct3D 9: the
    // CPU vertex array).
    uint8_t skinnedThisDraw;
};

// The head of a mesh vertex; `texCoordSetCount` (u, v) pairs follow it.
struct ModelMeshVertex {
    int32_t positionIndex;
    int32_t normalIndex;
    uint8_t diffuse[4];   // blue, green, red, alpha
    uint8_t specular[4];  // blue, green, red, alpha
    int32_t reserved;
    float uv[1][2];
};

struct ModelBaseMesh {
    ModelBaseFrame* frame;
    ModelBaseMaterial* material;
    int32_t diffuseVertexColor;
    int32_t specularVertexColor;
    int32_t translucentVertexColors;
    int32_t triangleListCount;
    ModelBaseTriangleList* firstTriangleList;
    uint8_t cullMode;  // 1 back faces, 2 front faces, else none
    uint8_t shapeFlag;
    uint8_t lateList;
    int32_t texCoordSetCount;
    int32_t vertexCount;
    int32_t vertexStride;
    uint8_t* vertices;
    int32_t verticesOwned;
};

struct ModelBaseMaterial {
    int32_t materialType;  // 1 and 2: the toon types
    int32_t diffuseLayerCount;
    int32_t secondLayerBlendType;
    int32_t normalMapCount;
    int32_t normalMapTexture;
    int32_t sphereMapTexture;  // negative: none
};

struct ModelBaseTexture {
    int32_t firstPairOwned;
    void* firstPair[2];
    int32_t secondPairOwned;
    void* secondPair[2];
    void* alphaFileImage;
    int32_t alphaFileImageSize;
    int32_t thirdPairOwned;
    void* thirdPair[2];
    void* colorFileImage;
    int32_t colorFileImageSize;
    int32_t hasAlpha;
    int32_t bumpMap;
    float bumpHeight;
    HandleValue graph;
    int32_t placeholder;
    int32_t userGraphFlag;
    HandleValue userGraph;
    int32_t userGraphHasAlpha;
};

// A target of a shape: the mesh it deforms and its vertices.
struct ModelShapeVertex {
    int32_t meshVertex;
    float position[3];
    float normal[3];
};
static_assert(sizeof(ModelShapeVertex) == 28);

struct ModelShapeTarget {
    ModelBaseMesh* mesh;
    uint32_t vertexCount;
    ModelShapeVertex* vertices;
    int32_t reserved;
};

struct ModelShapeData {
    int32_t reserved[3];
    int32_t targetCount;
    ModelShapeTarget* targets;
};

struct ModelBaseShape {
    int32_t words[2];
    void* block;
    int32_t blockOwned;
};

struct ModelExtraRecord {
    int32_t owned;
    void* blocks[2];
};

// Further allocations of a base, each naming the next in its third word.
struct ModelAllocationLink {
    void* words[2];
    ModelAllocationLink* next;
};

struct ModelBaseObject {
    HandleHeader header;
    void* dataBlock;
    int32_t instanceCount;
    ModelObject* lastInstance;
    ModelObject* firstInstance;
    int32_t instancedDraw;
    int32_t matricesPerInstance;
    int32_t sortByMaterial;
    int32_t refCount;
    int32_t frameCount;
    ModelBaseFrame* frames;
    ModelBaseMaterial* materials;
    int32_t textureCount;
    ModelBaseTexture* textures;
    int32_t texturesOwned;
    int32_t meshCount;
    ModelBaseMesh* meshes;
    int32_t instanceFrameOffset;
    int32_t shapeCount;
    ModelBaseShape* shapes;
    int32_t rigidBodyCount;
    int32_t jointCount;
    int32_t triangleListCount;
    ModelBaseTriangleList* triangleLists;
    void* workBlock;
    int32_t workBlockWords[9];
    int32_t extraRecordCount;
    ModelExtraRecord* extraRecords;
    int32_t vertexBufferBlockCount;
    int32_t vertexBuffersBuilt;
    int32_t blocksPerLayout[kModelVertexLayoutCount];
    void* firstBlock[kModelVertexLayoutCount];
    void* lastBlock[kModelVertexLayoutCount];
    ModelAllocationLink* allocationChain;
};

// ---- Instance records -------------------------------------------------------------

// The visibility, colour scale and opacity of a frame or mesh: its own, and
// the combination with everything above it.
struct ModelInherited {
    uint8_t visible;
    uint8_t ownScaleSet;
    ModelColorScale ownScale;
    float ownOpacity;
    uint8_t combinedVisible;
    uint8_t combinedScalePresent;  // any scale applies
    ModelColorScale combinedScale;
    float combinedOpacity;
};

// A shape of a frame as the instance blends it.
struct ModelShapeEntry {
    int32_t word;
    ModelShapeData* shape;
    float rate;
};

// A memory list: the head's link names the first further block, each further
// block the next in its fourth word.
struct ModelMemoryBlock {
    void* words[3];
    ModelMemoryBlock* next;
};
struct ModelMemoryList {
    ModelMemoryBlock link;
};

struct ModelFrame {
    ModelObject* instance;
    ModelBaseFrame* baseFrame;
    ModelFrame* parent;
    ModelFrame* firstChild;
    ModelFrame* nextSibling;
    ModelMatrixRecord world;
    uint8_t matrix44Valid;
    Mat4F matrix44;
    int32_t texTransform;
    Mat4F texMatrix;
    ModelMatrixRecord** boneTable;  // into the instance's frame matrix records
    void* frameBlocks[4];
    ModelMemoryList* memoryList;
    ModelMesh* firstMesh;
    ModelShapeEntry* shapeEntries;
    uint8_t shapesChanged;
    ModelChangeBit* changeBit;
    uint32_t* changeWord;
    ModelInherited inherited;
};

struct ModelTriangleList;

struct ModelMesh {
    ModelFrame* frame;
    ModelBaseMesh* baseMesh;
    struct ModelMaterial* material;
    ModelChangeBit* changeBit;
    uint32_t* changeWord;
    ModelInherited inherited;
    uint8_t drawStateValid;
    uint8_t semiTransparent;
    float (*blendedVertices)[6];  // position and normal per mesh vertex
    ModelTriangleList* triangleLists;
    int32_t blendMode;   // -1: the material's
    int32_t blendParam;  // -1: the material's
};

struct ModelMaterial {
    ModelBaseMaterial* baseMaterial;
    // Laid out as the device's material record.
    FloatColor diffuse, ambient, specular, emissive;
    float power;
    int32_t diffuseLayerCount;
    int32_t diffuseTexture;  // first layer
    int32_t secondLayerTexture;
    int32_t secondLayerBlendType;  // 1 add, 2 multiply, 3 double multiply, else by the texture's alpha
    int32_t specularMapCount;
    int32_t specularMapTexture;
    int32_t toonDiffuseGradTexture;   // negative: a default ramp
    int32_t toonSpecularGradTexture;  // negative: a default ramp
    int32_t sphereMapTexture;         // negative: none
    int32_t diffuseGradBlendType;
    int32_t specularGradBlendType;
    int32_t sphereMapMode;  // 1 add, 2 multiply, 3 none
    float outlineWidth;
    float outlineMinWidth;
    float outlineColor[4];
    int32_t alphaTestEnable;
    int32_t alphaTestFunc;
    int32_t alphaTestRef;
    int32_t blendMode;
    int32_t blendParam;
};

struct ModelTexture {
    ModelBaseTexture* baseTexture;
    void* firstPair[2];
    void* alphaFileImage;
    int32_t alphaFileImageSize;
    void* secondPair[2];
    void* colorFileImage;
    int32_t colorFileImageSize;
    int32_t hasAlpha;
    int32_t bumpMap;
    float bumpHeight;
    int32_t replaced;
    HandleValue graph;
    int32_t sphereMapException;
    int32_t userGraphFlag;
    HandleValue userGraph;
    int32_t userGraphHasAlpha;
    int32_t addressU;
    int32_t addressV;
    float scaleU;
    float scaleV;
    int32_t filterMode;  // 0 point, 1 linear, 2 anisotropic
};

struct ModelTriangleList {
    ModelMesh* mesh;
    void* sourceCopy;    // a shape mesh's own source entries, read from the next 16-byte boundary
    void* vertexBuffer;  // the back end's per-instance record
};

struct ModelAnimSlot {
    uint8_t inUse;
    uint8_t shapeRatesOff;
    void* block;
};

// A slot's data for one frame: the frame's shape rates, one per shape.
struct ModelAnimFrameData {
    float* shapeRates;
};

struct ModelFrameAnimRef {
    uint8_t active;
    float blendRate;
    ModelAnimFrameData* data;
};

// Owns the collision shape of one body: the world's teardown deletes the
// bodies and their motion states but never the shapes.
struct ModelRigidBody {
    btCollisionShape* object;
    intptr_t words[2];
};

struct ModelJoint {
    intptr_t word;
};

struct ModelPhysicsWorld {
    btCollisionConfiguration* configuration;
    btDispatcher* dispatcher;
    btBroadphaseInterface* broadphase;
    btConstraintSolver* solver;
    btDynamicsWorld* world;  // null: no physics world
    // Owned by the instance's physics, deleted after the world's contents
    // and before the world.
    btOverlapFilterCallback* further;
};

struct ModelObject {
    HandleHeader header;
    void* dataBlock;
    ModelObject* prevInstance;
    ModelObject* nextInstance;
    HandleValue baseHandle;
    ModelBaseObject* base;  // null: the instance has no base
    uint32_t* changeMask;
    int32_t changeMaskSize;  // bytes
    ModelFrame* frames;
    ModelMatrixRecord* frameMatrices;
    int32_t instanceMatrixCount;
    float* instanceMatrices;
    uint8_t vertexDataChanged;
    uint8_t shapeBlendingOff;
    ModelRigidBody* rigidBodies;
    ModelJoint* joints;
    ModelTriangleList* triangleLists;
    ModelMesh* meshes;
    ModelTexture* textures;
    int32_t texturesOwned;
    void* modelBlocks[4];
    ModelMemoryList* memoryList;
    int32_t liveAnimSlots;
    int32_t animSlotCount;
    ModelAnimSlot* animSlots;
    ModelFrameAnimRef* frameAnimRefs;  // frame-major: one row of animSlotCount per frame
    uint8_t visible;
    uint8_t colorScaleSet;
    ModelColorScale colorScale;
    float opacity;
    uint8_t pixelShaderFlag;  // colours premultiplied by alpha
    int32_t outlineOnly;
    int32_t noOutline;
    int32_t noOutlineShader;
    int32_t depthTest;
    int32_t depthWrite;
    int32_t depthFunc;
    int32_t depthBias;
    uint8_t wireframe;
    int32_t maxAnisotropy;
    ModelPhysicsWorld physics;
};

// ---- Global state ---------------------------------------------------------------------

struct ModelSystemStateRecord {
    uint8_t started;
    // Non-zero: meshes draw with the caller's shaders. Kept 0.
    int32_t shaderMode;
    // 0 opaque and semi-transparent meshes, 1 only semi-transparent, 2 only
    // opaque. Kept 0.
    int32_t passSelection;
    // Three lists of meshListCapacity mesh pointers, shared by every draw.
    ModelMesh** meshList;
    int32_t meshListCapacity;
    // Cleared by every draw set-up; the back end's own use.
    int32_t backendDrawFlag;
};
extern ModelSystemStateRecord ModelSystemState;

struct ModelDefaultTexturesRecord {
    HandleValue white;
    HandleValue black;
    HandleValue fourStepRamp;
    HandleValue greyRamp;
    // The instance whose draw was put off, drawn by the next flush; null
    // when none.
    ModelObject* deferredDraw;
};
extern ModelDefaultTexturesRecord ModelDefaultTextures;

// ---- Life cycle -------------------------------------------------------------------------

// Registers the kinds when the system is not started and a hardware renderer
// is ready; with the software renderer it does nothing. Always 0.
int ModelSystemStartUp();
// When started: deletes every instance, then every base, frees the mesh
// list and the back end's shared work buffer and unregisters both kinds.
// Always 0.
int ModelSystemShutDown();
// Delete every handle of their kind; -1 when the kind is not registered.
int ModelDeleteAll();
int ModelBaseDeleteAll();
// The kinds' delete callbacks: 1 keeps the object.
int32_t ModelBaseDeleteHook(void* object);
int32_t ModelDeleteHook(void* object);
// Frees the instance's memory list (frame -1) or a frame's; -1 for an
// invalid or loading handle or a frame outside the instance.
int ModelMemoryListFree(HandleValue model, int frame);
// Releases one animation slot; -1 when not started, for an invalid or
// loading handle or a slot outside the array.
int ModelAnimSlotRelease(HandleValue model, int slot);

// The objects of valid, loaded handles of the two kinds; null otherwise.
ModelBaseObject* ModelBaseResolve(HandleValue handle);
ModelObject* ModelResolve(HandleValue handle);
// The same without the loading test.
ModelObject* ModelResolveLoading(HandleValue handle);

// ---- Default textures and texture images -------------------------------------------------

// -1: the four-step grey ramp, -2: the 256-level ramp, made on first use;
// any other value -1.
HandleValue ModelDefaultTexture(int which);
// Makes the white and the black 8x8 textures; the black one's marking
// result.
int ModelPlainTexturesCreate();
HandleValue ModelGreyRampTextureBuild();
// The colour image (and the alpha image when one is given) of a model
// texture from its file images: 0, or -1 after a log line.
int MV1CreateTextureColorBaseImage(BaseImage* colorOut, BaseImage* alphaOut, const void* colorFile, int colorSize,
                                   const void* alphaFile, int alphaSize, int bumpFlag, float bumpHeight,
                                   int rotateFlag);
// Refills the model textures after a device restart; -1 when the base kind
// is not registered.
int ModelTexturesRestore();
// The embedded default images (TGA files).
struct ModelEmbeddedImage {
    const uint8_t* bytes;
    int size;
};
extern const ModelEmbeddedImage ModelWhiteTga, ModelBlackTga, ModelFourStepRampTga;

// ---- Drawing ---------------------------------------------------------------------------

int ModelDrawInstance(ModelObject* model);
// 1 semi-transparent, 0 opaque, -1 for a bad handle or index.
int ModelMeshDrawStateTest(HandleValue model, int mesh);
void ModelFrameTreeWalk(ModelFrame* frame, ModelMesh* mesh);
void ModelBitMaskClear(const ModelChangeBit* bit, uint32_t* word);
int ModelVertexBuffersBuildAll(int flag);
int ModelVertexBuffersDropAll();
// Draws the deferred instance, if any, after clearing the slot (so a flush
// reached from inside that draw finds nothing); 0 when none is deferred.
int ModelDeferredDrawFlush();

// Blends the shapes of every frame whose shapes changed into the meshes'
// blended vertices (both back ends' uploads): positions, and normals too
// when asked. `frameDone` is called for each such frame after its blend.
void ModelShapesBlend(ModelObject* model, bool normals,
                      void (*frameDone)(ModelObject* model, ModelFrame* frame, void* user), void* user);

// Skins every vertex of a list of kind 1, 2 or 3 by the frame's bones and
// writes its position and normal (six floats) `stride` bytes apart from
// `out` on; positions from `positions` (3 floats per vertex) when given,
// else from the source entries.
void ModelSkinListVertices(const ModelFrame* frame, const ModelBaseTriangleList* list, const void* sourceEntries,
                           const float* positions, uint8_t* out, int stride);

// The texture record at an index of the instance's textures; null outside
// them.
const ModelTexture* ModelTextureAt(const ModelObject* model, int index);
// The Graph bound for a model texture: the instance's user graph, its
// replacement, the base's user graph, then the base's graph. For a sphere
// map the replacement counts only without its exception, and a placeholder
// gives the white default texture (sphere-map mode 2) or the black one.
HandleValue ModelTextureGraph(const ModelTexture* texture, bool sphere, int sphereMode);
// The texture of a mesh's first diffuse layer has translucent texels.
int ModelTextureHasAlpha(const ModelObject* model, int textureIndex);

}  // namespace KyLib
