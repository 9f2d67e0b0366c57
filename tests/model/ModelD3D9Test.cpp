// The Direct3D 9 model back end's vertex side on the stand-in's recording
// double: layouts, block packing, instanced copies, the lists each device
// profile gets buffers for, the CPU arrays, and the shape blend of instance
// buffers.
#include <gtest/gtest.h>

#include <cstring>

#include "D3D9TestSupport.h"
#include "ModelBuilder.h"
#include "ModelTestSupport.h"
#include "model/KyModelD3D9.h"

namespace {

using namespace KyLib;
using namespace ModelFixture;

// Fixture for the device-backed tests. The base fixture's SetUp runs first, then the recording
// device, then the hardware flag, and only then the model system starts. TearDown undoes these in
// reverse: the model system shuts down while the hardware flag is still set.
class ModelD3D9 : public KyTest::D3D9Test {
protected:
    void SetUp() override
    {
        KyTest::D3D9Test::SetUp();
        // A fatal failure here makes gtest skip the test body, so no test runs without a device or
        // a started model system.
        ASSERT_EQ(SetUpDevice(), 0);
        GraphicsState.hardwareReady = 1;
        ASSERT_EQ(ModelSystemStartUp(), 0);
        // Set after start-up, so every test in this fixture builds with mixed vertex processing
        // on.
        D3D9GlobalObjects.MixedVertexProcessing = 1;
    }
    void TearDown() override
    {
        ModelSystemShutDown();
        GraphicsState.hardwareReady = 0;
        KyTest::D3D9Test::TearDown();
    }
    // Gives the block that triangle list `list` of the base was packed into. The tests below read
    // null as "this list got no buffer".
    static ModelD3D9VertexBufferBlock* BlockOf(HandleValue base, int list = 0)
    {
        return static_cast<ModelD3D9VertexBufferBlock*>(Base(base)->triangleLists[list].vertexBufferBlock);
    }
};

// Pins the vertex stride for each kind, bump flag and set count. For kind 0 without bump, two sets
// add 32 bytes over none (64 to 96).
TEST(ModelD3D9Layouts, StridesAndCodes)
{
    struct Case {
        int kind, bump, sets, stride;
    };
    const Case cases[] = {{0, 0, 0, 64}, {0, 0, 2, 96},  {0, 1, 1, 72}, {1, 0, 1, 68},
                          {1, 1, 0, 76}, {2, 0, 3, 120}, {2, 1, 8, 224}};
    for (const Case& c : cases) EXPECT_EQ(ModelD3D9VertexStride(c.kind, c.bump, c.sets), c.stride);
    // The layout index of the last case in the table above.
    EXPECT_EQ(ModelD3D9LayoutIndex(2, 1, 8), 53);
    // The rigid FVF code for one set and for eight sets; both share the 0xD2 part and differ only
    // in the set-dependent bits.
    EXPECT_EQ(ModelD3D9RigidFvf(1), 0xD2u | 0x20100u);
    EXPECT_EQ(ModelD3D9RigidFvf(8), 0xD2u | 0xAAAA0800u);
}

// Each list has 150000 vertices. Lists 0 and 1 share one block of 300000, and list 2 opens a
// second block, so a block holds two of these lists but not three.
TEST_F(ModelD3D9, ThreeLargeListsShareTwoBlocks)
{
    ModelSpec spec = RigidQuad();
    spec.meshes[0].lists.assign(3, ListSpec{});
    for (ListSpec& list : spec.meshes[0].lists) list.vertexCount = 150000;
    const HandleValue base = BuildBase(spec);
    ASSERT_EQ(ModelD3D9BuildBaseVertexBuffers(base, 1, 0), 0);
    EXPECT_EQ(Base(base)->blocksPerLayout[1], 2);
    EXPECT_EQ(BlockOf(base, 0), BlockOf(base, 1));
    EXPECT_NE(BlockOf(base, 1), BlockOf(base, 2));
    EXPECT_EQ(BlockOf(base, 0)->vertexCount, 300000);
    // 80 is the rigid stride with one texture set (the FVF below is the one-set code), between the
    // 64 of no sets and the 96 of two.
    EXPECT_EQ(BlockOf(base, 0)->stride, 80);
    EXPECT_EQ(BlockOf(base, 0)->bufferRecord->fvf, 0xD2u | 0x20100u);
    // The block keeps no vertex data of its own once the device buffer is filled.
    EXPECT_EQ(BlockOf(base, 0)->vertexData, nullptr);
    EXPECT_EQ(ModelD3D9ReleaseBaseVertexBuffers(base), 0);
    // Release clears the list's block pointer. A second release on a base with no blocks still
    // returns 0.
    EXPECT_EQ(BlockOf(base), nullptr);
    EXPECT_EQ(ModelD3D9ReleaseBaseVertexBuffers(base), 0);
}

TEST_F(ModelD3D9, AnInstancedFourWeightListTakesItsCopies)
{
    // Needed for the skinned list to get a block at all; without shaders only plain rigid lists do
    // (see the next test).
    GraphicsState.programmableShaders = 1;
    ModelSpec spec = SkinnedFour();
    spec.instanced = true;
    ListSpec& ls = spec.meshes[0].lists[0];
    ls.instancesPerCall = 4;
    ls.bones = 5;
    ls.vertexCount = 10;
    ls.indexCount = 30;
    ls.outline = true;
    for (int v = 0; v < 4; ++v) {
        Vertex vertex{};
        vertex.bones = {v % 5, 1, 2, 3, 0, 0, 0, 0};
        vertex.weights = {0.5f, 0.5f, 0, 0, 0, 0, 0, 0};
        spec.meshes[0].vertices.push_back(vertex);
    }
    const HandleValue base = BuildBase(spec);
    ModelBaseTriangleList& list = Base(base)->triangleLists[0];
    // Set after the base is built but before the vertex buffers are, so the build sees six outline
    // indices per copy.
    list.outlineIndexCount = 6;
    ASSERT_EQ(ModelD3D9BuildBaseVertexBuffers(base, 1, 0), 0);
    const ModelD3D9VertexBufferBlock* block = BlockOf(base);
    ASSERT_NE(block, nullptr);
    // Four copies of ten vertices: 4 × 10 = 40.
    EXPECT_EQ(block->vertexCount, 40);
    // 4 × 30 triangle indices plus 4 × 6 outline indices: 120 + 24 = 144.
    EXPECT_EQ(block->indexCount, 144);
    // Outline indices start after all four copies' triangle indices: 4 × 30 = 120.
    EXPECT_EQ(list.firstOutlineIndex, list.firstIndex + 120);
    EXPECT_EQ(block->stride, ModelD3D9VertexStride(1, 0, 1));

    // The copies as the build writes them: the first packed, then shifted.
    std::vector<uint8_t> first(static_cast<size_t>(block->stride) * 10);
    // Packs only the first copy; the later copies reuse these vertices and differ only in their
    // indices.
    ModelD3D9PackListVertices(Base(base), &list, first.data(), block->stride, nullptr);
    // Bone bytes of vertex 0, whose bones are {0, 1, 2, 3}.
    EXPECT_EQ(first[12], 0);
    EXPECT_EQ(first[13], 3);
    std::vector<uint16_t> indices(120);
    // Copy k has its indices raised by k × 10 vertices. Copy 2 starts at index 2 × 30 = 60 and
    // adds 2 × 10 = 20.
    ModelD3D9PackIndices(indices.data(), list.indices, 30, 4, 10);
    EXPECT_EQ(indices[60], list.indices[0] + 20);
    EXPECT_EQ(indices[61], list.indices[1] + 20);
}

// Mesh 0 is plain rigid. Mesh 1 is kind 1, mesh 2 is bump through material 1's normal maps, and
// mesh 3 has no indices and two sets.
TEST_F(ModelD3D9, WithoutShadersOnlyPlainRigidListsGetBlocks)
{
    ModelSpec spec = RigidQuad();
    spec.materials.resize(2);
    spec.materials[1].normalMaps = 1;
    spec.meshes.resize(4);
    spec.meshes[1].lists[0].kind = 1;
    spec.meshes[2].material = 1;  // bump
    spec.meshes[3].lists[0].indexCount = 0;
    spec.meshes[3].texCoordSets = 2;  // alone in its layout, and no indices
    const HandleValue base = BuildBase(spec);
    ASSERT_EQ(ModelD3D9BuildBaseVertexBuffers(base, 1, 0), 0);
    EXPECT_NE(BlockOf(base, 0), nullptr);
    EXPECT_EQ(BlockOf(base, 1), nullptr);
    EXPECT_EQ(BlockOf(base, 2), nullptr);
    EXPECT_EQ(BlockOf(base, 3), nullptr);
    // Only mesh 0's list got a block.
    EXPECT_EQ(Base(base)->vertexBufferBlockCount, 1);

    // With shaders the skinned and bump lists get theirs too.
    ModelD3D9ReleaseBaseVertexBuffers(base);
    // Released first, so this second build starts from a base with no blocks.
    GraphicsState.programmableShaders = 1;
    ASSERT_EQ(ModelD3D9BuildBaseVertexBuffers(base, 1, 0), 0);
    EXPECT_NE(BlockOf(base, 1), nullptr);
    EXPECT_NE(BlockOf(base, 2), nullptr);
    // Shaders do not help mesh 3: a list with no indices still gets no block.
    EXPECT_EQ(BlockOf(base, 3), nullptr);

    // An empty base builds to nothing.
    ModelSpec empty = RigidQuad();
    empty.meshes.clear();
    // No meshes and no bones, so there is nothing to pack.
    empty.frames[0].bones = 0;
    const HandleValue none = BuildBase(empty);
    EXPECT_EQ(ModelD3D9BuildBaseVertexBuffers(none, 1, 0), 0);
    // The base still counts as built, so a build with nothing to do succeeds.
    EXPECT_EQ(Base(none)->vertexBuffersBuilt, 1);
    EXPECT_EQ(Base(none)->vertexBufferBlockCount, 0);
}

TEST_F(ModelD3D9, TheCpuVertexArrayHoldsColoursSetsAndRigidPositions)
{
    ModelSpec spec = RigidQuad();
    spec.meshes[0].texCoordSets = 2;
    const HandleValue base = BuildBase(spec);
    ModelBaseTriangleList& list = Base(base)->triangleLists[0];
    ASSERT_TRUE(ModelD3D9CpuVertexArrayEnsure(&list));
    // Two texture sets give a CPU record of 96 bytes.
    EXPECT_EQ(list.cpuVertexStride, 96);
    // Record 2, the quad corner at (1, 1).
    const auto* v = static_cast<const uint8_t*>(list.workBuffer1) + 96 * 2;
    float position[3], set[4];
    std::memcpy(position, v, sizeof position);
    // The first set starts at byte 32. Its last two floats are 1 here.
    std::memcpy(set, v + 32, sizeof set);
    EXPECT_EQ(position[0], 1.0f);
    EXPECT_EQ(position[1], 1.0f);
    EXPECT_EQ(set[2], 1.0f);
    EXPECT_EQ(set[3], 1.0f);
    // Ensuring the outline array does not replace the CPU vertex array.
    EXPECT_TRUE(ModelD3D9OutlineVertexArrayEnsure(&list));
    const void* kept = list.workBuffer1;
    EXPECT_TRUE(ModelD3D9CpuVertexArrayEnsure(&list));
    // A second ensure on an existing array keeps the same buffer rather than allocating again.
    EXPECT_EQ(list.workBuffer1, kept);
}

// The rate of a shape: its own plus every active slot's share; below 1e-7
// nothing moves. The CPU path writes the blended positions into the
// instance's copy of the source entries.
TEST_F(ModelD3D9, TheShapeBlendAddsSlotRatesAndSkipsTinyOnes)
{
    // entryRate is the shape's own rate, excluded sets the slot's shapeRatesOff, inactive clears
    // the second reference's active byte, and expectedZ is vertex 0's blended z.
    struct Case {
        const char* name;
        float entryRate;
        bool excluded, inactive;
        float expectedZ;
    };
    // Slot shares are rate × weight: 0.4 × 0.5 = 0.2 and 0.8 × 0.25 = 0.2. So 0.1 + 0.2 + 0.2
    // gives 0.5, and dropping one slot gives 0.3. The tiny case sums to 5e-8, under 1e-7. The
    // negative case sums to -0.5, also under 1e-7, so z stays 0.
    const Case cases[] = {
        {"entry and two slots", 0.1f, false, false, 0.5f},
        {"an excluded slot adds nothing", 0.1f, true, false, 0.3f},
        {"an inactive reference adds nothing", 0.1f, false, true, 0.3f},
        {"a tiny rate", 5e-8f - 0.4f, false, false, 0.0f},
        {"a negative rate", -0.9f, false, false, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelSpec spec = ShapeBlended();
        spec.meshes[0].lists[0].kind = 1;  // drawn on the CPU without shaders
        spec.animSlots = 2;
        const HandleValue instance = BuildInstance(BuildBase(spec));
        ModelObject* model = Instance(instance);
        ASSERT_EQ(ModelD3D9BuildBaseVertexBuffers(model->baseHandle, 1, 0), 0);
        model->frames[0].shapeEntries[0].rate = c.entryRate;
        float rates[2][1] = {{0.4f}, {0.8f}};
        ModelAnimFrameData data[2] = {{rates[0]}, {rates[1]}};
        model->frameAnimRefs[0] = {1, 0.5f, &data[0]};
        // Fields are the active byte, the slot weight and the frame data holding the slot's shape
        // rates.
        model->frameAnimRefs[1] = {static_cast<uint8_t>(c.inactive ? 0 : 1), 0.25f, &data[1]};
        model->animSlots[1].shapeRatesOff = c.excluded ? 1 : 0;
        // Both the model flag and the frame's shape flag are raised; a successful upload clears
        // both.
        model->vertexDataChanged = 1;
        model->frames[0].shapesChanged = 1;
        ASSERT_EQ(ModelD3D9UploadVertices(instance), 0);
        EXPECT_EQ(model->vertexDataChanged, 0);
        EXPECT_EQ(model->frames[0].shapesChanged, 0);
        // Vertex 0 has the offset (0, 0, 1); the position sits at byte 16
        // of a four-weight entry.
        float position[3];
        // The blended positions land in the instance's copy of the source entries, not in the
        // base's.
        std::memcpy(position, static_cast<const uint8_t*>(model->triangleLists[0].sourceCopy) + 16, 12);
        EXPECT_NEAR(position[2], c.expectedZ, 1e-6f);
        EXPECT_EQ(position[0], -1.0f);
        // Nothing changed: nothing to do.
        EXPECT_EQ(ModelD3D9UploadVertices(instance), 0);
    }
}

TEST_F(ModelD3D9, ShapeInstancesGetDynamicBuffersWhenTheirListIsDrawnByTheDevice)
{
    const HandleValue base = BuildBase(ShapeBlended());
    const HandleValue instance = BuildInstance(base);
    ASSERT_EQ(ModelD3D9BuildBaseVertexBuffers(base, 1, 0), 0);
    ModelObject* model = Instance(instance);
    // ShapeBlended's list keeps its default kind, which the device draws, so the instance gets its
    // own buffer holding a device vertex buffer.
    const auto* buffer = static_cast<ModelD3D9InstanceBuffer*>(model->triangleLists[0].vertexBuffer);
    ASSERT_NE(buffer, nullptr);
    EXPECT_NE(buffer->vertexBuffer, nullptr);
    // A freshly built instance starts marked as changed, so its first upload writes the buffer.
    EXPECT_EQ(model->vertexDataChanged, 1);
    // Drops the calls recorded so far, so only the upload's locks are compared.
    ClearCalls();
    EXPECT_EQ(ModelD3D9UploadVertices(instance), 0);
    // The whole buffer rewritten under DISCARD.
    EXPECT_EQ(Calls("IDirect3DBuffer9::Lock"), (std::vector<std::string>{"IDirect3DBuffer9::Lock(0,0,0x2000)"}));
    // A loading instance is released all the same, but not built for.
    model->header.loadCount = 1;
    EXPECT_EQ(ModelD3D9ReleaseInstanceVertexBuffers(instance), 0);
    EXPECT_EQ(model->triangleLists[0].vertexBuffer, nullptr);
    // With the second argument 0 the build refuses a loading instance and returns -1; with 1 it
    // builds.
    EXPECT_EQ(ModelD3D9BuildInstanceVertexBuffers(instance, 0), -1);
    EXPECT_EQ(ModelD3D9BuildInstanceVertexBuffers(instance, 1), 0);
    // Reset before the fixture tears down.
    model->header.loadCount = 0;
}

}  // namespace

namespace {

using namespace KyLib;
using namespace ModelFixture;

// Scales a colour so its largest channel is 1. For example, (0.2, 0.4, 0.1) divided by 0.4 gives
// (0.5, 1, 0.25). Greys, near-zero and zero inputs all come out white.
TEST(ModelD3D9Lighting, HueAtFullBrightness)
{
    struct Case {
        float in[3], out[3];
    };
    const Case cases[] = {
        {{0.2f, 0.4f, 0.1f}, {0.5f, 1.0f, 0.25f}},      {{0.3f, 0.3f, 0.3f}, {1, 1, 1}},
        {{0.000003f, 0.000003f, 0.000002f}, {1, 1, 1}}, {{0.0f, 0.0f, 0.0f}, {1, 1, 1}},
        {{0.8f, 0.2f, 0.4f}, {1.0f, 0.25f, 0.5f}},      {{0.1f, 0.1f, 0.5f}, {0.2f, 0.2f, 1.0f}},
    };
    for (const Case& c : cases) {
        float r, g, b;
        RgbToMaxLuminanceRgbF(c.in[0], c.in[1], c.in[2], &r, &g, &b);
        EXPECT_NEAR(r, c.out[0], 1e-6f);
        EXPECT_NEAR(g, c.out[1], 1e-6f);
        EXPECT_NEAR(b, c.out[2], 1e-6f);
    }
}

// Sets up CPU lighting by filling vertex float registers directly in the constant cache, then
// reads the lit records back out of the list's CPU vertex array.
class ModelD3D9CpuLighting : public ModelD3D9 {
protected:
    // Writes vertex float registers as the state cache would have sent
    // them.
    static void Registers(int first, std::initializer_list<float> values)
    {
        // Register n starts 16 × n units into the cache values; the floats are written in order
        // from there.
        float* r = reinterpret_cast<float*>(D3D9ConstCache.device[kD3D9VertexFloat].values + 16 * first);
        int i = 0;
        for (float v : values) r[i++] = v;
    }
    static const uint8_t* Record(const ModelBaseTriangleList& list, int j)
    {
        // Record j of the CPU array, at cpuVertexStride bytes per record.
        return static_cast<const uint8_t*>(list.workBuffer1) + static_cast<size_t>(list.cpuVertexStride) * j;
    }
    static float PairAt(const ModelBaseTriangleList& list, int j, int offset)
    {
        float v;
        // memcpy reads the float without relying on the record offset being float-aligned.
        std::memcpy(&v, Record(list, j) + offset, 4);
        return v;
    }
};

TEST_F(ModelD3D9CpuLighting, WithoutLightsTheBaseColoursStay)
{
    // With no enabled lights, only the register values decide the result.
    LightTable.enabledCount = 0;
    Registers(1, {0.2f, 0.6f, 0.4f, 0});
    // 1.5 clamps to 255, -0.2 to 0, and 0.5 × 255 = 127.5 truncates to 127.
    Registers(11, {1.5f, -0.2f, 0.5f, 1.0f});  // diffuse bytes 255, 0, 127
    Registers(12, {0.5f, 0.5f, 0.5f, 1.0f});
    for (int type : {1, 2}) {
        SCOPED_TRACE(type);
        ModelSpec spec = Toon();
        spec.materials[0].type = type;
        const HandleValue base = BuildBase(spec);
        ModelBaseTriangleList& list = Base(base)->triangleLists[0];
        ASSERT_TRUE(ModelD3D9CpuVertexArrayEnsure(&list));
        ModelD3D9CpuVertexLighting(&list, 0, nullptr);
        const uint8_t* r = Record(list, 0);
        if (type == 1) {
            // B, G, R, A bytes of the material diffuse, unchanged.
            EXPECT_EQ(r[26], 255);
            EXPECT_EQ(r[25], 0);
            EXPECT_EQ(r[24], 127);
            EXPECT_EQ(r[27], 255);
            // For type 1 the float at 48 is the largest channel of register 1: max(0.2, 0.6, 0.4)
            // = 0.6.
            EXPECT_FLOAT_EQ(PairAt(list, 0, 48), 0.6f);
            EXPECT_FLOAT_EQ(PairAt(list, 0, 64), 0.0f);
        } else {
            // 255 x register 1, truncated, never above 254.
            EXPECT_EQ(r[26], 51);
            EXPECT_EQ(r[25], 153);
            EXPECT_EQ(r[24], 102);
            EXPECT_EQ(r[30], 0);
            EXPECT_FLOAT_EQ(PairAt(list, 0, 48), 0.0f);
        }
    }
}

TEST_F(ModelD3D9CpuLighting, ADirectionalLightFacingTheVertex)
{
    LightTable.enabledCount = 1;
    D3DLIGHT9 light{};
    light.Type = D3DLIGHT_DIRECTIONAL;
    // A light along -z meets the +z normals head on, so the full diffuse applies.
    light.Direction = {0, 0, -1};  // the quad's normals are +z
    D3D9StateCache.Lights[0] = light;
    Registers(1, {0, 0, 0, 0});
    Registers(11, {1, 1, 1, 1});
    Registers(12, {0, 0, 0, 1});
    Registers(16, {0.5f, 0.25f, 1.0f, 0});  // light diffuse
    Registers(17, {0, 0, 0, 0});
    Registers(18, {0.1f, 0.1f, 0.1f, 0});  // ambient product
    const HandleValue base = BuildBase(Toon());
    ModelBaseTriangleList& list = Base(base)->triangleLists[0];
    ASSERT_TRUE(ModelD3D9CpuVertexArrayEnsure(&list));
    ModelD3D9CpuVertexLighting(&list, 0, nullptr);
    // Type 1: the diffuse hue of (0.5, 0.25, 1) at full brightness is
    // (0.5, 0.25, 1); the pair at 48 the largest total, 1 + 0.1.
    const uint8_t* r = Record(list, 1);
    // 0.5 × 255 = 127.5 truncates to 127, 0.25 × 255 = 63.75 truncates to 63, and 1 gives 255.
    EXPECT_EQ(r[26], 127);
    EXPECT_EQ(r[25], 63);
    EXPECT_EQ(r[24], 255);
    EXPECT_FLOAT_EQ(PairAt(list, 1, 48), 1.1f);

    // A light from behind adds only its ambient product.
    D3D9StateCache.Lights[0].Direction = {0, 0, 1};
    ModelD3D9CpuVertexLighting(&list, 0, nullptr);
    // Facing away, the diffuse drops out and only the 0.1 ambient product remains.
    EXPECT_FLOAT_EQ(PairAt(list, 1, 48), 0.1f);
}

}  // namespace

namespace {

using namespace KyLib;
using namespace ModelFixture;

// Skinning runs on the CPU alone, so this fixture needs no device.
class ModelSkinning : public ModelTest {};

// Bone 0 moves by +10 in x, bone 1 by +100, bone 2 by +1000.
TEST_F(ModelSkinning, WeightsBlendTheBonesAndAFirstWeightOfOneTakesItAlone)
{
    struct Case {
        const char* name;
        int kind;
        decltype(Vertex::bones) bones;
        decltype(Vertex::weights) weights;
        float x;  // the skinned x of a vertex at x = 1
    };
    // Each vertex starts at x = 1. Half and half gives 1 + 0.5 × 10 + 0.5 × 100 = 56. A first
    // weight of 1 gives 1 + 10 = 11, ignoring the second 0.5. Slot 7 gives 1 + 5 + 500 = 506. In
    // kind 3 the -1 ends the list, so 0.7 and 0.9 are never read, again giving 56. A list of one
    // gives 1 + 1000 = 1001.
    const Case cases[] = {
        {"first weight 1 takes bone 0 alone", 1, {0, 1, 0, 0, 0, 0, 0, 0}, {1.0f, 0.5f, 0, 0, 0, 0, 0, 0}, 11},
        {"half and half", 1, {0, 1, 0, 0, 0, 0, 0, 0}, {0.5f, 0.5f, 0, 0, 0, 0, 0, 0}, 56},
        {"eight weights reach slot 7", 2, {0, 0, 0, 0, 0, 0, 0, 2}, {0.5f, 0, 0, 0, 0, 0, 0, 0.5f}, 506},
        {"a weight list stops at -1", 3, {0, 1, -1, 2, 0, 0, 0, 0}, {0.5f, 0.5f, 0.7f, 0.9f, 0, 0, 0, 0}, 56},
        {"a weight list of one", 3, {2, -1, 0, 0, 0, 0, 0, 0}, {1.0f, 0, 0, 0, 0, 0, 0, 0}, 1001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelSpec spec = RigidQuad();
        spec.frames[0].bones = 3;
        ListSpec& list = spec.meshes[0].lists[0];
        list.kind = c.kind;
        list.bones = 3;
        list.weightsPerVertex = 4;
        for (int v = 0; v < 4; ++v) {
            Vertex vertex{};
            vertex.position[0] = 1.0f;
            vertex.normal[0] = 0.0f, vertex.normal[2] = 1.0f;
            vertex.bones = c.bones;
            vertex.weights = c.weights;
            spec.meshes[0].vertices.push_back(vertex);
        }
        const HandleValue instance = BuildInstance(BuildBase(spec));
        ModelObject* model = Instance(instance);
        const float moves[3] = {10, 100, 1000};
        // Row 0, column 3 of each bone matrix is its x move.
        for (int b = 0; b < 3; ++b) model->frames[0].boneTable[b]->f[0][3] = moves[b];
        const ModelBaseTriangleList& bl = Base(model->baseHandle)->triangleLists[0];
        // Each output row holds a position then a normal, 24 bytes apart.
        float out[4][6] = {};
        ModelSkinListVertices(&model->frames[0], &bl, bl.sourceEntries, nullptr, reinterpret_cast<uint8_t*>(out),
                              sizeof out[0]);
        EXPECT_FLOAT_EQ(out[2][0], c.x);
        EXPECT_FLOAT_EQ(out[2][5], 1.0f);  // the normal turns with the bones, which only move
    }
}

// A weight list is as long as its record: 9, 12 or 16 equal weights move a
// vertex by the mean of their bones' moves as 8 do, and a list that claims
// more pairs than its record holds reads only those it holds.
TEST_F(ModelSkinning, AWeightListSkinsEveryPairItsRecordHolds)
{
    struct Case {
        int pairs;
        int claimed;  // the list's pairs per vertex after the build
    };
    // {8, 64}: the list claims 64 pairs per vertex but each record holds only 8, so only those 8
    // are read.
    const Case cases[] = {{8, 8}, {9, 9}, {12, 12}, {16, 16}, {8, 64}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pairs << " pairs, " << c.claimed << " claimed");
        const HandleValue instance = BuildInstance(BuildBase(WeightListQuad(c.pairs)));
        ModelObject* model = Instance(instance);
        WeightListBonesMove(model, c.pairs);
        ModelBaseTriangleList& bl = Base(model->baseHandle)->triangleLists[0];
        // Set after the build, so the packed records keep their real pair count while the list
        // claims c.claimed.
        bl.weightsPerVertex = c.claimed;
        float out[4][6] = {};
        ModelSkinListVertices(&model->frames[0], &bl, bl.sourceEntries, nullptr, reinterpret_cast<uint8_t*>(out),
                              sizeof out[0]);
        const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (int v = 0; v < 4; ++v) {
            // Every corner moves in x by the mean move of its bones, as WeightListQuad lays them
            // out, and keeps its y.
            EXPECT_NEAR(out[v][0], corners[v][0] + WeightListMove(c.pairs), 1e-5) << v;
            EXPECT_NEAR(out[v][1], corners[v][1], 1e-5) << v;
            EXPECT_NEAR(out[v][5], 1.0f, 1e-5) << v;  // the bones only move: the normal stays
        }
    }
}

}  // namespace
