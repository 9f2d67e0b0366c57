// The Direct3D 11 model back end on the stand-in's recording double: vertex
// records and their packing into blocks, the shared work buffer, the shader
// choice, material, blend and texture slots, the mesh draw and a device
// restart with models alive.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "D3D11TestSupport.h"
#include "GraphicsTestSupport.h"
#include "ModelBuilder.h"
#include "d3d11/KyD3D11ConstantBuffer.h"
#include "d3d11/KyD3D11Shaders.h"
#include "d3d11/KyD3D11StateCache.h"
#include "d3d11draw/KyD3D11Backend.h"
#include "graphics/KyGraphicsRestore.h"
#include "graphics/KyGraphicsShader.h"
#include "graphics/KyGraphicsView.h"
#include "model/KyModelD3D11.h"
#include "win/kygpu.h"
#include "win/kyshader.h"

namespace {

using namespace KyLib;
using namespace ModelFixture;

// Each test runs on the recording Direct3D 11 double with the model system started, so the
// buffers, draws and state the back end produces can be checked through the recorded calls and the
// state cache.
class ModelD3D11 : public KyTest::GraphicsTest {
protected:
    void SetUp() override
    {
        KyTest::GraphicsTest::SetUp();
        // The Direct3D 11 state and the log are reset after the base setup and before anything
        // else, so each test starts with no recorded calls or stale cache values.
        KyTest::ResetDirect3D11State();
        KyTest::ResetLog();
        // A non-null window handle and window mode 1 are set before Start, which opens the device
        // on this window.
        MainWindowState.mainWindow = reinterpret_cast<HWND>(0x1230);
        MainWindowState.windowMode = 1;
        // The double is enabled with default knobs before the back end is installed and offered,
        // so D3D11 is the back end Start selects; the assert below checks that.
        KyPlatform::D3D11DoubleEnable(KyPlatform::D3D11DoubleKnobs{});
        ASSERT_EQ(D3D11BackendInstall(), 0);
        D3D11BackendOfferForSelection(true);
        // These hooks let a device restart drop every model vertex buffer and build them all
        // again; ADeviceRestartDropsAndRebuildsTheBuffersOfLiveModels depends on them.
        D3D11BackendHooksSet({ModelVertexBuffersDropAll, ModelVertexBuffersBuildAll});
        GraphicsHooks.ModelDeferredDrawFlush = ModelDeferredDrawFlush;
        GraphicsHooks.ModelTexturesRestore = ModelTexturesRestore;
        ASSERT_EQ(Start(32), 0);
        ASSERT_EQ(GraphicsApiType, kGfxBackendDirect3D11);
        // The model system starts only after the device exists, and its started flag must be 1 for
        // the model tests to run.
        ASSERT_EQ(ModelSystemStartUp(), 0);
        ASSERT_EQ(ModelSystemState.started, 1);
    }
    void TearDown() override
    {
        // Teardown runs in reverse: the model system shuts down first, then the hooks are cleared
        // and the back end uninstalled, and only then is the double asked for live objects, so any
        // buffer or view still held shows up as a count above zero.
        ModelSystemShutDown();
        KyTest::GraphicsTest::TearDown();
        GraphicsHooks.ModelDeferredDrawFlush = nullptr;
        GraphicsHooks.ModelTexturesRestore = nullptr;
        D3D11BackendHooksSet({});
        GfxBackendInstall(kGfxBackendDirect3D11, nullptr);
        D3D11BackendOfferForSelection(false);
        EXPECT_EQ(KyPlatform::D3D11LiveObjects(), 0);
        KyPlatform::D3D11DoubleDisable();
        MainWindowState.mainWindow = nullptr;
        KyTest::ResetDirect3D11State();
    }
    // Despite the parameter's name, this keeps every recorded call whose text contains the string
    // anywhere, in recording order.
    static std::vector<std::string> Calls(const std::string& prefix)
    {
        std::vector<std::string> out;
        for (const std::string& call : KyPlatform::D3D11DoubleCalls())
            if (call.find(prefix) != std::string::npos) out.push_back(call);
        return out;
    }
    static void ClearCalls() { KyPlatform::D3D11DoubleCalls().clear(); }
    // The block is read from the base's triangle list and is null once the base's vertex buffers
    // have been released.
    static ModelD3D11BufferBlock* BlockOf(HandleValue base, int list = 0)
    {
        return static_cast<ModelD3D11BufferBlock*>(Base(base)->triangleLists[list].vertexBufferBlock);
    }
    // Defers the instance and flushes it.
    static void Draw(HandleValue instance)
    {
        // Putting the instance in the deferred slot and flushing draws it through the same path a
        // deferred frame draw takes.
        ModelDefaultTextures.deferredDraw = Instance(instance);
        ModelDeferredDrawFlush();
    }
};

// The stride grows by 20 bytes per vertex class (64, 84, 104) and by 24 bytes with bump data;
// class 7, outside the three, gets the class 0 size.
TEST(ModelD3D11Records, VertexRecordSizesByClassAndBump)
{
    const int expected[3][2] = {{64, 88}, {84, 108}, {104, 128}};
    for (int vertexClass = 0; vertexClass < 3; ++vertexClass)
        for (int bump = 0; bump < 2; ++bump)
            EXPECT_EQ(ModelVertexStride(bump, vertexClass), expected[vertexClass][bump]) << vertexClass << bump;
    EXPECT_EQ(ModelVertexStride(0, 7), 64);
}

// A rigid quad has 4 vertices of 64 bytes and 6 indices, so the block's two uploads are 4 × 64 =
// 256 vertex bytes and 6 × 2 = 12 index bytes.
TEST_F(ModelD3D11, ARigidQuadTakesOneBlockOfItsLayout)
{
    const HandleValue base = BuildBase(RigidQuad());
    ClearCalls();
    ASSERT_EQ(ModelD3D11BuildBaseVertexBuffers(base, 1, 0), 0);
    ModelBaseObject* b = Base(base);
    EXPECT_EQ(b->vertexBuffersBuilt, 1);
    EXPECT_EQ(b->vertexBufferBlockCount, 1);
    // Layout slot 2 is the one that counts the rigid quad's block.
    EXPECT_EQ(b->blocksPerLayout[2], 1);
    const ModelD3D11BufferBlock* block = BlockOf(base);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->stride, 64);
    EXPECT_EQ(block->vertexCount, 4);
    EXPECT_EQ(block->indexCount, 6);
    // A rigid list keeps no CPU copy of its vertices in the block.
    EXPECT_EQ(block->cpuVertices, nullptr);
    const ModelBaseTriangleList& list = b->triangleLists[0];
    EXPECT_EQ(list.firstVertex, 0);
    EXPECT_EQ(list.firstIndex, 0);
    // The outline indices start right after the list's 6 indices, even though this list has no
    // outline.
    EXPECT_EQ(list.firstOutlineIndex, 6);
    EXPECT_EQ(Calls("UpdateSubresource"),
              (std::vector<std::string>{"ID3D11DeviceContext::UpdateSubresource(0,0-256,0)",
                                        "ID3D11DeviceContext::UpdateSubresource(0,0-12,0)"}));
    // Built once; a release and a second release; a build again.
    EXPECT_EQ(ModelD3D11BuildBaseVertexBuffers(base, 1, 0), 0);
    EXPECT_EQ(b->vertexBufferBlockCount, 1);
    EXPECT_EQ(ModelD3D11ReleaseBaseVertexBuffers(base), 0);
    EXPECT_EQ(ModelD3D11ReleaseBaseVertexBuffers(base), 0);
    EXPECT_EQ(b->vertexBuffersBuilt, 0);
    EXPECT_EQ(BlockOf(base), nullptr);
    EXPECT_EQ(ModelD3D11BuildBaseVertexBuffers(base, 1, 0), 0);
    EXPECT_NE(BlockOf(base), nullptr);
}

// Three copies per call turn the 4 vertices into 12 and the 6 indices into 18, and the 3 outline
// indices into 9. That puts the outline at index 18 and the block total at 27.
TEST_F(ModelD3D11, AnInstancedRigidListIsPackedAsCopiesWithTheirOwnMatrix)
{
    ModelSpec spec = RigidQuad();
    spec.instanced = true;
    spec.meshes[0].lists[0].instancesPerCall = 3;
    spec.meshes[0].lists[0].outline = true;
    spec.meshes[0].lists[0].indexCount = 6;
    const HandleValue base = BuildBase(spec);
    ModelBaseTriangleList& list = Base(base)->triangleLists[0];
    // The outline index count is set on the built base's list by hand before the buffers are
    // built, so the block sizes above include it.
    list.outlineIndexCount = 3;
    ASSERT_EQ(ModelD3D11BuildBaseVertexBuffers(base, 1, 0), 0);
    const ModelD3D11BufferBlock* block = BlockOf(base);
    ASSERT_NE(block, nullptr);
    // Instanced rigid records take the class 1 stride of 84, which adds a bone byte at offset 64
    // and weights at offset 68 to the 64-byte rigid record.
    EXPECT_EQ(block->stride, 84);
    EXPECT_EQ(block->vertexCount, 12);
    EXPECT_EQ(block->indexCount, 27);
    EXPECT_EQ(list.firstOutlineIndex, 18);

    std::vector<uint8_t> vertices(12 * 84);
    ModelD3D11PackListVertices(Base(base), &list, vertices.data(), 3, nullptr, nullptr);
    for (int c = 0; c < 3; ++c)
        for (int v = 0; v < 4; ++v) {
            const uint8_t* record = vertices.data() + 84 * (4 * c + v);
            // Copy c names matrix slot 3c with the full weight 1 on it: copy 0 gets byte 0, copy 1
            // byte 3 and copy 2 byte 6.
            EXPECT_EQ(record[64], 3 * c);
            float weights[4];
            std::memcpy(weights, record + 68, sizeof weights);
            EXPECT_EQ(weights[0], 1.0f);
            EXPECT_EQ(weights[1], 0.0f);
            // Colours as red, green, blue, alpha; texture sets with 1, 1.
            float uv[4];
            std::memcpy(uv, record + 32, sizeof uv);
            EXPECT_EQ(uv[2], 1.0f);
            EXPECT_EQ(uv[3], 1.0f);
        }
    std::vector<uint16_t> indices(18);
    // Each copy's indices are shifted by the list's 4 vertices, so copy 2 turns 0, 1, 2 into 8, 9,
    // 10.
    ModelD3D11PackIndices(indices.data(), list.indices, 6, 3, 4);
    EXPECT_EQ(indices, (std::vector<uint16_t>{0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7, 8, 9, 10, 8, 10, 11}));
}

// Bone slots are written as slot × 3: slot 1 becomes byte 3, both in the first bone byte and, for
// eight weights, in the eighth.
TEST_F(ModelD3D11, SkinnedListsCarryTheirBoneBytesTimesThree)
{
    for (int kind : {1, 2}) {
        SCOPED_TRACE(kind);
        ModelSpec spec = kind == 1 ? SkinnedFour() : SkinnedEight();
        for (int v = 0; v < 4; ++v) {
            Vertex vertex{};
            vertex.position[0] = static_cast<float>(v);
            // Bone 1 is set in the first slot and the last of eight, and only the first two
            // weights are nonzero, so the checks below can find each value at its place.
            vertex.bones = {1, 0, 0, 0, 0, 0, 0, 1};
            vertex.weights = {0.75f, 0.25f, 0, 0, 0, 0, 0, 0};
            vertex.diffuse = 0x80112233;  // alpha 0x80, red 0x11, green 0x22, blue 0x33
            spec.meshes[0].vertices.push_back(vertex);
        }
        const HandleValue base = BuildBase(spec);
        const ModelBaseTriangleList& list = Base(base)->triangleLists[0];
        const int stride = ModelVertexStride(0, kind);
        std::vector<uint8_t> out(static_cast<size_t>(stride) * 4);
        ModelD3D11PackListVertices(Base(base), &list, out.data(), 1, nullptr, nullptr);
        // Vertex 2 is checked because its x of 2 tells it apart from the other vertices.
        const uint8_t* record = out.data() + stride * 2;
        float x;
        std::memcpy(&x, record, 4);
        EXPECT_EQ(x, 2.0f);
        // The diffuse colour 0x80112233 is stored as red, green, blue and then alpha, at bytes 24
        // to 27.
        EXPECT_EQ(record[24], 0x11);
        EXPECT_EQ(record[25], 0x22);
        EXPECT_EQ(record[26], 0x33);
        EXPECT_EQ(record[27], 0x80);
        EXPECT_EQ(record[64], 3);
        float w[2];
        std::memcpy(w, record + 68, sizeof w);
        EXPECT_EQ(w[0], 0.75f);
        EXPECT_EQ(w[1], 0.25f);
        if (kind == 2) {
            // For eight weights, the second group of bone bytes starts at offset 84, and its
            // fourth byte holds slot 1 × 3.
            EXPECT_EQ(record[84 + 3], 3);
        }
    }
}

// Three lists of 150000 vertices each: the first two share one block of 300000 vertices, and the
// third does not fit, so it starts a second block at vertex 0.
TEST_F(ModelD3D11, AListThatWouldOverfillItsBlockStartsAnother)
{
    ModelSpec spec = RigidQuad();
    spec.meshes[0].lists.assign(3, ListSpec{});
    for (ListSpec& list : spec.meshes[0].lists) list.vertexCount = 150000;
    const HandleValue base = BuildBase(spec);
    ASSERT_EQ(ModelD3D11BuildBaseVertexBuffers(base, 1, 0), 0);
    EXPECT_EQ(Base(base)->blocksPerLayout[2], 2);
    // Lists that share a block point at the same block object; the second list starts at vertex
    // 150000, after the first.
    EXPECT_EQ(BlockOf(base, 0), BlockOf(base, 1));
    EXPECT_NE(BlockOf(base, 1), BlockOf(base, 2));
    EXPECT_EQ(BlockOf(base, 0)->vertexCount, 300000);
    EXPECT_EQ(Base(base)->triangleLists[1].firstVertex, 150000);
    EXPECT_EQ(Base(base)->triangleLists[2].firstVertex, 0);
}

// A request that fits the current size keeps the same buffer; a request one byte above the size
// grows it.
TEST_F(ModelD3D11, TheSharedWorkBufferGrowsWithHeadroomAndNeverShrinks)
{
    EXPECT_EQ(ModelBackendReserveSharedWorkBuffer(100), 0);
    // A request of 100 already gets 16496 bytes, which is where the headroom in the test's name
    // shows.
    EXPECT_EQ(ModelD3D11State.workBufferSize, 16496);
    void* kept = ModelD3D11State.workBuffer;
    EXPECT_EQ(ModelBackendReserveSharedWorkBuffer(16000), 0);
    EXPECT_EQ(ModelD3D11State.workBuffer, kept);
    // One byte over the 16496 already held makes the buffer grow to 32896.
    EXPECT_EQ(ModelBackendReserveSharedWorkBuffer(16497), 0);
    EXPECT_EQ(ModelD3D11State.workBufferSize, 32896);
    // Freeing resets both the pointer and the size to zero, so the next reserve allocates from
    // nothing.
    EXPECT_EQ(ModelD3D11FreeSharedWorkBuffer(), 0);
    EXPECT_EQ(ModelD3D11State.workBuffer, nullptr);
    EXPECT_EQ(ModelD3D11State.workBufferSize, 0);
}

// The expected entries are written as a base plus an offset. A weight-list list (kind 3) gets the
// same entries as rigid, four weights add 20 × 8 to the vertex entry with a per-pixel vertex entry
// of 8, and an outline has no per-pixel entries (-1).
TEST_F(ModelD3D11, ShaderEntriesFollowTheIndexFormulas)
{
    const HandleValue instance = BuildInstance(BuildBase(SeveralMaterials(-1, -1)));
    ModelMesh* mesh = &Instance(instance)->meshes[0];
    D3D11StateCacheRecord& cache = D3D11StateCache;
    // Three enabled lights of type 3, lighting on and fog off form the lit case every row below is
    // checked against.
    for (int i = 0; i < kD3D11Lights; ++i) cache.lightEnable[i] = i < 3;
    for (int i = 0; i < 3; ++i) cache.light[i].type = 3;
    cache.LightingEnable = 1;
    cache.FogEnable = 0;
    struct Case {
        const char* name;
        int kind, outline;
        int vertex, pixel, perPixelVertex, perPixelPixel;
    };
    const Case cases[] = {
        {"three directional lights", 0, 0, 612 + 19, 2056 + 18, 0, 312 + 4},
        {"a weight-list list counts as rigid", 3, 0, 612 + 19, 2056 + 18, 0, 312 + 4},
        {"four weights", 1, 0, 612 + 20 * 8 + 19, 2056 + 18, 8, 312 + 4},
        {"outline", 0, 1, 558, 1606, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ModelD3D11ShaderChoice choice = ModelD3D11ShaderEntries(mesh, c.kind, c.outline);
        EXPECT_EQ(choice.vertex, c.vertex);
        EXPECT_EQ(choice.pixel, c.pixel);
        EXPECT_EQ(choice.perPixelVertex, c.perPixelVertex);
        EXPECT_EQ(choice.perPixelPixel, c.perPixelPixel);
    }
    // A second diffuse layer: types 1 to 3 choose their own variant, every
    // other type blends by alpha (and stays inside the table).
    ModelBaseMaterial* bm = mesh->material->baseMaterial;
    bm->diffuseLayerCount = 2;
    const struct {
        int type, pixel;
    } layers[] = {{0, 2056 + 58}, {1, 2056 + 98}, {3, 2056 + 178}, {4, 2056 + 58}, {9, 2056 + 58}, {-3, 2056 + 58}};
    for (const auto& l : layers) {
        bm->secondLayerBlendType = l.type;
        EXPECT_EQ(ModelD3D11ShaderEntries(mesh, 0, 0).pixel, l.pixel) << "second layer type " << l.type;
    }
    bm->diffuseLayerCount = 1;
    // Lighting off, a toon type 1 material with alpha test (function 5
    // turns the variant off).
    cache.LightingEnable = 0;
    mesh->material->alphaTestEnable = 1;
    mesh->material->alphaTestFunc = 5;
    // With lighting off, alpha-test function 5 leaves the variant off (1606), while function 7
    // turns it on (1607).
    EXPECT_EQ(ModelD3D11ShaderEntries(mesh, 0, 0).pixel, 1606);
    mesh->material->alphaTestFunc = 7;
    EXPECT_EQ(ModelD3D11ShaderEntries(mesh, 0, 0).pixel, 1607);
}

// The pack's record at each entry the choice makes names the variant the
// entry's index components say, and reads the textures the slots hold.
TEST_F(ModelD3D11, ChosenEntriesCarryTheirVariantAndTextureSlots)
{
    // The model shader pack must be loaded so that each chosen entry's record can be read back and
    // checked.
    ASSERT_TRUE(Graphics_D3D11_ShaderPack_LoadModel());
    const HandleValue instance = BuildInstance(BuildBase(SeveralMaterials(-1, -1)));
    ModelMesh* mesh = &Instance(instance)->meshes[0];
    ModelMaterial* m = mesh->material;
    ModelBaseMaterial* bm = m->baseMaterial;
    D3D11StateCacheRecord& cache = D3D11StateCache;
    using namespace KyShader;
    struct Case {
        const char* name;
        std::function<void()> set;
        int outline;
        std::vector<std::pair<ModelParameter, int>> pixel, vertex;
        uint16_t textures;
    };
    const Case cases[] = {
        {"ordinary, lit by three directional lights",
         [] {},
         0,
         {{kModelPass, kModelLitVertex}, {kModelToon, 0}, {kModelLights, 7}, {kModelLayer, 0}},
         {{kModelPass, kModelLitVertex}, {kModelLights, 3 * 16 + 3 * 4 + 3}, {kModelFog, 0}},
         0x5},
        {"toon type 1, multiplied and added gradations",
         [&] { bm->materialType = 1, m->diffuseGradBlendType = 2, m->specularGradBlendType = 1; },
         0,
         {{kModelToon, 1}, {kModelGradMul, 1}, {kModelSpecAdd, 1}},
         {},
         0x1D},
        {"toon type 1, blended gradations",
         [&] { bm->materialType = 1; },
         0,
         {{kModelToon, 1}, {kModelGradMul, 0}, {kModelSpecAdd, 0}},
         {},
         0x1D},
        {"toon type 2, sphere map added",
         [&] { bm->materialType = 2, m->sphereMapTexture = 0, m->sphereMapMode = 1; },
         0,
         {{kModelToon, 2}, {kModelSphere, 2}},
         {},
         0x2D},
        {"toon type 2, sphere map multiplied",
         [&] { bm->materialType = 2, m->sphereMapTexture = 0, m->sphereMapMode = 2; },
         0,
         {{kModelToon, 2}, {kModelSphere, 1}},
         {},
         0x2D},
        {"toon type 2 without a sphere map",
         [&] { bm->materialType = 2; },
         0,
         {{kModelToon, 2}, {kModelSphere, 0}},
         {},
         0x0D},
        {"second layer multiplied",
         [&] { bm->diffuseLayerCount = 2, bm->secondLayerBlendType = 2; },
         0,
         {{kModelLayer, 3}},
         {},
         0x85},
        {"normal map", [&] { bm->normalMapCount = 1; }, 0, {{kModelBump, 1}}, {{kModelBump, 1}}, 0x7},
        {"linear fog", [&] { cache.FogEnable = 1, cache.FogMode = 3; }, 0, {}, {{kModelFog, 3}}, 0x5},
        {"lighting off, toon type 1",
         [&] { cache.LightingEnable = 0, bm->materialType = 1; },
         0,
         {{kModelPass, kModelUnlit}, {kModelToon, 1}},
         {{kModelPass, kModelUnlit}},
         0x9},
        {"outline of a toon material",
         [&] { bm->materialType = 1; },
         1,
         {{kModelPass, kModelUnlit}, {kModelToon, 0}},
         {{kModelPass, kModelOutline}},
         0x1},
    };
    // Each case changes the material, its base material and the cache, so both materials are
    // copied here and restored before every case and after the loop.
    const ModelMaterial savedMaterial = *m;
    const ModelBaseMaterial savedBase = *bm;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        *m = savedMaterial, *bm = savedBase;
        // The lights, lighting and fog are reset to the lit three-light state before each case's
        // changes run.
        for (int i = 0; i < kD3D11Lights; ++i) cache.lightEnable[i] = i < 3;
        for (int i = 0; i < 3; ++i) cache.light[i].type = 3;
        cache.LightingEnable = 1, cache.FogEnable = 0;
        c.set();
        const ModelD3D11ShaderChoice choice = ModelD3D11ShaderEntries(mesh, 0, c.outline);
        Record pixel{}, vertex{};
        // The chosen indices select records in the pack's model code table; each record must read
        // back with the model family and, for the pixel entry, name its own index.
        const D3D11ShaderCode& p = D3D11ShaderPack.ModelCode[choice.pixel];
        const D3D11ShaderCode& v = D3D11ShaderPack.ModelCode[choice.vertex];
        ASSERT_TRUE(RecordRead(p.code, p.size, &pixel));
        ASSERT_TRUE(RecordRead(v.code, v.size, &vertex));
        EXPECT_EQ(pixel.family, kPixelModel);
        EXPECT_EQ(vertex.family, kVertexModel);
        EXPECT_EQ(pixel.parameters[kModelEntry], choice.pixel);
        for (const auto& [which, value] : c.pixel) EXPECT_EQ(pixel.parameters[which], value) << "pixel " << which;
        for (const auto& [which, value] : c.vertex) EXPECT_EQ(vertex.parameters[which], value) << "vertex " << which;
        // The textures field is a bitmask of the texture slots the pixel variant reads; a case
        // expecting 0x1D, for example, adds slots 2, 3 and 4 to slots 0 and 2 of 0x5.
        EXPECT_EQ(pixel.textures, c.textures);
        bool tangent = false;
        // The vertex record has a tangent input exactly when its bump parameter is nonzero, in
        // every case.
        for (int i = 0; i < vertex.inputCount; ++i) tangent |= vertex.inputs[i].semantic == kTangent;
        EXPECT_EQ(tangent, vertex.parameters[kModelBump] != 0);
    }
    *m = savedMaterial, *bm = savedBase;
}

TEST_F(ModelD3D11, MaterialBlendAndFactorOfAMesh)
{
    const HandleValue instance = BuildInstance(BuildBase(SeveralMaterials(-1, -1)));
    ModelObject* model = Instance(instance);
    ModelMesh* mesh = &model->meshes[0];
    // An opacity of 0.5 together with the blend parameter of 128 gives an alpha factor of 128 ×
    // 0.5 = 64, over 255.
    mesh->inherited.combinedOpacity = 0.5f;
    D3D11StateCacheRecord& cache = D3D11StateCache;
    struct Case {
        const char* name;
        int materialMode, meshMode, premultiplied;
        int expected;
    };
    // A premultiplied instance adds 16 to the mode (1 becomes 17, 2 becomes 18), and a mesh mode
    // other than -1 overrides the material's mode. Mode 3 leaves the cached mode as it was, so its
    // row relies on the row before it having set 4.
    const Case cases[] = {
        {"mode 1", 1, -1, 0, 1},
        {"mode 1 premultiplied", 1, -1, 1, 17},
        {"mode 2 premultiplied", 2, -1, 1, 18},
        {"the mesh overrides", 1, 4, 0, 4},
        {"mode 3 keeps the last", 3, -1, 0, 4},
        {"mode 0", 0, -1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mesh->material->blendMode = c.materialMode;
        mesh->blendMode = c.meshMode;
        model->pixelShaderFlag = static_cast<uint8_t>(c.premultiplied);
        mesh->material->blendParam = 128;
        ASSERT_TRUE(ModelD3D11MeshStateSetup(mesh));
        EXPECT_EQ(cache.blendMode, c.expected);
    }
    const float* factor = reinterpret_cast<const float*>(D3D11StandardBufferBytes(kD3D11CbPixelBase));
    ASSERT_NE(factor, nullptr);
    // The alpha factor is written to the fourth float of the pixel base constant buffer: 64 / 255.
    EXPECT_FLOAT_EQ(factor[3], 64.0f / 255.0f);
    // A transparent material or scale hides the mesh.
    mesh->inherited.combinedScalePresent = 1;
    // The first row's fourth component of 0 makes the scaled colour transparent, so the setup
    // returns false and the mesh is not drawn.
    mesh->inherited.combinedScale = {{1, 1, 1, 0}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}};
    EXPECT_FALSE(ModelD3D11MeshStateSetup(mesh));
}

TEST_F(ModelD3D11, ToonSlotsTakeTheDefaultRampsAndSphereDefaults)
{
    // The sphere graph has a real 4 × 4 image, so it is the sphere map's own view, not a default,
    // that must appear in slot 5.
    const int sphereGraph = KyTest::MakeGraph(4, 4, [](int, int) { return 0x123456u; });
    ModelSpec spec = Toon();
    spec.textures = {{sphereGraph, false, {}, 0}};
    spec.materials[0].sphere = 0;
    spec.materials[0].sphereMode = 2;
    const HandleValue instance = BuildInstance(BuildBase(spec));
    ModelObject* model = Instance(instance);
    ModelMesh* mesh = &model->meshes[0];
    ModelD3D11TextureSlotsSetup(mesh);
    ID3D11ShaderResourceView* const* views = D3D11StateCache.psShaderResources;
    // With no toon textures given, slot 3 takes the grey ramp and slot 4 the four-step ramp, and
    // the diffuse slot 0 takes the white view.
    EXPECT_EQ(views[3], ModelD3D11GraphTextureView(ModelDefaultTextures.greyRamp));
    EXPECT_NE(views[3], nullptr);
    EXPECT_EQ(views[4], ModelD3D11GraphTextureView(ModelDefaultTextures.fourStepRamp));
    EXPECT_EQ(views[0], ModelD3D11WhiteTextureView());
    EXPECT_EQ(views[5], ModelD3D11GraphTextureView(sphereGraph));
    // A placeholder sphere texture: white for mode 2, black otherwise.
    model->textures[0].baseTexture->placeholder = 1;
    ModelD3D11TextureSlotsSetup(mesh);
    EXPECT_EQ(views[5], ModelD3D11GraphTextureView(ModelDefaultTextures.white));
    mesh->material->sphereMapMode = 1;
    ModelD3D11TextureSlotsSetup(mesh);
    EXPECT_EQ(views[5], ModelD3D11GraphTextureView(ModelDefaultTextures.black));
    // Toon type 2 takes white for a default diffuse gradation.
    mesh->material->baseMaterial->materialType = 2;
    // Toon type 2 binds the white view in slot 3 instead of the grey ramp.
    ModelD3D11TextureSlotsSetup(mesh);
    EXPECT_EQ(views[3], ModelD3D11WhiteTextureView());
}

TEST_F(ModelD3D11, TheDrawSendsOneCallPerListAndInstancedRunsOfCopies)
{
    // All vertex buffers must be built before the draw; each list of a plain instance is drawn
    // with one indexed call of its 6 indices.
    const HandleValue instance = BuildInstance(BuildBase(RigidQuad()));
    ASSERT_EQ(ModelVertexBuffersBuildAll(0), 0);
    ClearCalls();
    Draw(instance);
    // The draw sends one DrawIndexed for the quad's single list, with all 6 indices.
    EXPECT_EQ(Calls("DrawIndexed"), (std::vector<std::string>{"ID3D11DeviceContext::DrawIndexed(6,0,0)"}));

    ModelSpec spec = RigidQuad();
    spec.instanced = true;
    spec.meshes[0].lists[0].instancesPerCall = 2;
    const HandleValue instanced = BuildInstance(BuildBase(spec));
    ASSERT_EQ(ModelVertexBuffersBuildAll(0), 0);
    // Five instance matrices at two copies per call give calls of 2, 2 and 1 copies, that is 12,
    // 12 and 6 indices.
    Instance(instanced)->instanceMatrixCount = 5;
    ClearCalls();
    Draw(instanced);
    EXPECT_EQ(Calls("DrawIndexed"), (std::vector<std::string>{"ID3D11DeviceContext::DrawIndexed(12,0,0)",
                                                              "ID3D11DeviceContext::DrawIndexed(12,0,0)",
                                                              "ID3D11DeviceContext::DrawIndexed(6,0,0)"}));
    // The draw resets the matrix count to 0, so a second draw with no matrices added sends no
    // indexed calls at all.
    EXPECT_EQ(Instance(instanced)->instanceMatrixCount, 0);
    ClearCalls();
    Draw(instanced);
    EXPECT_TRUE(Calls("DrawIndexed").empty());
}

// A weight list goes through the CPU skinning, every pair of it: the
// vertices written into the buffer carry the mean move of 8, 9, 12 or 16
// equally weighted bones.
TEST_F(ModelD3D11, TheCpuSkinningTakesWeightListsOfAnyLength)
{
    // The pair counts include 8 and values past it, up to the vertex's limit of 16, so lists
    // longer than the eight-weight path are covered.
    for (const int pairs : {8, 9, 12, 16}) {
        SCOPED_TRACE(testing::Message() << pairs << " pairs");
        const HandleValue base = BuildBase(WeightListQuad(pairs));
        const HandleValue instance = BuildInstance(base);
        ASSERT_EQ(ModelVertexBuffersBuildAll(0), 0);
        WeightListBonesMove(Instance(instance), pairs);
        Draw(instance);
        const ModelBaseTriangleList& list = Base(base)->triangleLists[0];
        ASSERT_NE(list.workBuffer2, nullptr);
        // The quad's corner x values are -1, 1, 1 and -1 in vertex order.
        const float corners[4] = {-1, 1, 1, -1};
        for (int v = 0; v < 4; ++v) {
            float position[3];
            // The skinned positions are read from the list's second work buffer, one record of the
            // block's stride per vertex, with the position at the start of each record.
            std::memcpy(position, static_cast<const uint8_t*>(list.workBuffer2) + BlockOf(base)->stride * v,
                        sizeof position);
            // With 8 pairs, bones 0 to 7 move by 1 to 8, so their mean move is (8 + 1) / 2 = 4.5,
            // and each corner should land 4.5 to the right of its place.
            EXPECT_NEAR(position[0], corners[v] + WeightListMove(pairs), 1e-5) << v;
        }
    }
}

// The pixel shaders' shadow record of each use slot: with two lights sent
// whose flags for slot 0 are 0 and a shadow map in slot 0, record 0 holds
// the map's two parameters and the factors 0, 0 and 1; a flag set turns its
// light's factor to 1 at the next light update.
TEST_F(ModelD3D11, TheShadowRecordsCarryEachLightsFactor)
{
    // The second light makes two enabled lights, so each shadow record carries two light factors,
    // at positions 2 and 3.
    const int second = CreateDirectionalLight(Vec3F{1, 0, 0});
    ASSERT_GE(second, 0);
    ASSERT_EQ(ApplyLightState(), 0);
    ASSERT_EQ(LightTable.enabledCount, 2);
    // Placing the map in use slot 0 fills record 0 with the map's two parameters.
    const int map = HandleCreate(HandleKindShadowMap, 0, -1);
    ASSERT_EQ(SetShadowMapUseSlot(0, map), 0);
    const auto record = [](int slot) {
        float values[5];
        // Each use slot's record starts 32 bytes after the previous one in the pixel "other"
        // constant buffer; the first five floats are read.
        std::memcpy(values, D3D11StandardBufferBytes(kD3D11CbPixelOther) + 32 * slot, sizeof values);
        return std::vector<float>(values, values + 5);
    };
    // Slot 2 has no shadow map, so its record holds a different set of values.
    EXPECT_EQ(record(0), (std::vector<float>{0.002f, 0.0007f, 0.0f, 0.0f, 1.0f}));
    EXPECT_EQ(record(2), (std::vector<float>{1.0f, 0.0f, 1.0f, 1.0f, 1.0f}));
    // Setting the second light's flag for slot 0 and applying the light state again turns its
    // factor, the fourth float, to 1, and marks the buffer dirty.
    ASSERT_EQ(SetLightShadowMapFlag(second, 0, 1), 0);
    ASSERT_EQ(ApplyLightState(), 0);
    EXPECT_EQ(record(0), (std::vector<float>{0.002f, 0.0007f, 0.0f, 1.0f, 1.0f}));
    EXPECT_EQ(D3D11StandardConstantBuffers.buffers[kD3D11CbPixelOther]->dirty, 1);
    EXPECT_EQ(HandleDestroy(map), 0);
    EXPECT_EQ(DeleteLight(second), 0);
}

TEST_F(ModelD3D11, ADeviceRestartDropsAndRebuildsTheBuffersOfLiveModels)
{
    // A shape-blended base gives the instance its own vertex buffers, which a restart must also
    // rebuild.
    const HandleValue base = BuildBase(ShapeBlended());
    const HandleValue instance = BuildInstance(base);
    ASSERT_EQ(ModelVertexBuffersBuildAll(0), 0);
    ASSERT_NE(BlockOf(base), nullptr);
    const auto* buffers = static_cast<ModelD3D11InstanceBuffers*>(Instance(instance)->triangleLists[0].vertexBuffer);
    ASSERT_NE(buffers, nullptr);
    EXPECT_NE(buffers->vertexBuffer, nullptr);
    // Building sets the instance's vertex-data-changed flag, and a draw clears it.
    EXPECT_EQ(Instance(instance)->vertexDataChanged, 1);
    Draw(instance);
    EXPECT_EQ(Instance(instance)->vertexDataChanged, 0);

    // The restart drops the buffers and builds them again through the hooks installed in SetUp,
    // and sets the instance's flag again so the next draw uploads its vertices.
    ASSERT_EQ(RestartGraphicsDevice(), 0);
    EXPECT_EQ(Base(base)->vertexBuffersBuilt, 1);
    EXPECT_NE(BlockOf(base), nullptr);
    // After the restart, the draw sends exactly one indexed call for the rebuilt list.
    EXPECT_EQ(Instance(instance)->vertexDataChanged, 1);
    ClearCalls();
    Draw(instance);
    EXPECT_EQ(Calls("DrawIndexed").size(), 1u);
}

}  // namespace
