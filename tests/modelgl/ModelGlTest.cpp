// A built model drawn through the deferred-draw slot on Direct3D 11 over
// GL: lit, textured and skinned, its pixels compared with the vertex
// transform and lighting computed on the CPU; and the same picture after a
// device restart with the model alive.
#include <cmath>
#include <cstdlib>

#include "D3D11TestSupport.h"
#include "GraphicsTestSupport.h"
#include "LogTestSupport.h"
#include "ModelBuilder.h"
#include "d3d11draw/KyD3D11Backend.h"
#include "graphics/KyGraphicsRestore.h"
#include "log/KyLog.h"
#include "model/KyModel.h"
#include "win/kygpu.h"

namespace KyTest {
namespace {

using namespace KyLib;
using namespace ModelFixture;

// SDL's offscreen driver renders GL without a display.
const bool kOffscreen = setenv("SDL_VIDEODRIVER", "offscreen", 1) == 0;

// The light of the scene: directional, shining straight at the quad.
constexpr float kLight[3] = {0.8f, 0.6f, 0.4f};

class ModelGl : public GraphicsTest {
protected:
    void SetUp() override
    {
        GraphicsTest::SetUp();
        // The back end's state cache outlives a device: each test starts
        // from a clean one.
        ResetDirect3D11State();
        ResetLogState();
        LogState.LogNoTimeStamp = 1;
        ASSERT_TRUE(kOffscreen);
        ASSERT_EQ(D3D11BackendInstall(), 0);
        D3D11BackendOfferForSelection(true);
        D3D11BackendHooksSet({ModelVertexBuffersDropAll, ModelVertexBuffersBuildAll});
        GraphicsHooks.ModelDeferredDrawFlush = ModelDeferredDrawFlush;
        GraphicsHooks.ModelTexturesRestore = ModelTexturesRestore;
        ASSERT_EQ(StartWithWindow(32), 0);
        ASSERT_EQ(GraphicsApiType, kGfxBackendDirect3D11);
        ASSERT_EQ(ModelSystemStartUp(), 0);
        LightParams* light = LightParamsOf(DefaultLightHandle);
        ASSERT_NE(light, nullptr);
        *light = LightParams{};
        light->type = 3;
        light->direction[2] = -1.0f;  // the quads face +z
        for (int c = 0; c < 3; ++c) light->diffuse[c] = kLight[c];
        LightTable.resend = 1;
    }
    void TearDown() override
    {
        ModelSystemShutDown();
        GraphicsTest::TearDown();
        GraphicsHooks.ModelDeferredDrawFlush = nullptr;
        GraphicsHooks.ModelTexturesRestore = nullptr;
        D3D11BackendHooksSet({});
        GfxBackendInstall(kGfxBackendDirect3D11, nullptr);
        D3D11BackendOfferForSelection(false);
        EXPECT_EQ(KyPlatform::D3D11LiveObjects(), 0);
        ResetDirect3D11State();
    }
};

// Places a frame (or bone) matrix: scale s, then translation t.
void Place(ModelMatrixRecord* m, float s, Vec3D t)
{
    *m = ModelMatrixRecord{};
    m->f[0][0] = m->f[1][1] = m->f[2][2] = s;
    m->f[0][3] = static_cast<float>(t.x);
    m->f[1][3] = static_cast<float>(t.y);
    m->f[2][3] = static_cast<float>(t.z);
}

struct Scene {
    Vec3D centre;  // world position under screen pixel (320, 240)
    float unit;    // world units per 100 pixels
};

Scene SceneAtCentre()
{
    const Vec3D a = ScreenPosToWorld(Vec3D{320, 240, 0.5});
    const Vec3D b = ScreenPosToWorld(Vec3D{420, 240, 0.5});
    return {a, static_cast<float>(
                   std::sqrt((b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y) + (b.z - a.z) * (b.z - a.z)))};
}

// The screen pixel a local point of a frame lands on.
Vec3D Project(const ModelMatrixRecord& m, float x, float y, float z)
{
    const Vec3D world{m.f[0][0] * x + m.f[0][1] * y + m.f[0][2] * z + m.f[0][3],
                      m.f[1][0] * x + m.f[1][1] * y + m.f[1][2] * z + m.f[1][3],
                      m.f[2][0] * x + m.f[2][1] * y + m.f[2][2] * z + m.f[2][3]};
    return WorldPosToScreen(world);
}

uint32_t Rgb(int r, int g, int b) { return static_cast<uint32_t>(r << 16 | g << 8 | b); }

// texel x light, rounded as the target stores it.
uint32_t Lit(uint32_t texel)
{
    int c[3];
    for (int i = 0; i < 3; ++i) {
        const float t = static_cast<float>(texel >> (16 - 8 * i) & 0xFF) / 255.0f;
        c[i] = static_cast<int>(std::lround(t * kLight[i] * 255.0f));
    }
    return Rgb(c[0], c[1], c[2]);
}

void ExpectNear(uint32_t got, uint32_t want, int tolerance, const std::string& where)
{
    for (int shift : {16, 8, 0}) {
        const int g = static_cast<int>(got >> shift & 0xFF), w = static_cast<int>(want >> shift & 0xFF);
        EXPECT_LE(std::abs(g - w), tolerance) << where << std::hex << " got " << got << " want " << want;
    }
}

TEST_F(ModelGl, ALitTexturedQuadMatchesTheCpuReference)
{
    // Left half red-brown, right half blue-green.
    const int texture = MakeGraph(2, 2, [](int x, int) { return x == 0 ? 0xC08040u : 0x4080C0u; });
    ASSERT_GE(texture, 0);
    ModelSpec spec = SeveralMaterials(texture, -1);
    spec.meshes.resize(1);
    const HandleValue instance = BuildInstance(BuildBase(spec));
    ModelObject* model = Instance(instance);
    model->depthTest = model->depthWrite = 0;
    const Scene scene = SceneAtCentre();
    Place(&model->frames[0].world, scene.unit, scene.centre);
    ASSERT_EQ(ModelVertexBuffersBuildAll(0), 0);

    const auto check = [&](const char* when) {
        ClearDrawTarget();
        ModelDefaultTextures.deferredDraw = model;
        EXPECT_EQ(FlushPendingDraws(), 0);
        // Quarter points of the quad: the left and the right texel.
        for (float x : {-0.5f, 0.5f})
            for (float y : {-0.5f, 0.5f}) {
                const Vec3D s = Project(model->frames[0].world, x, y, 0);
                const uint32_t want = Lit(x < 0 ? 0xC08040u : 0x4080C0u);
                ExpectNear(static_cast<uint32_t>(ReadDrawTargetPixel(static_cast<int>(s.x), static_cast<int>(s.y))),
                           want, 2, std::string(when) + " at " + std::to_string(x) + "," + std::to_string(y));
            }
        // Outside the quad stays the background.
        const Vec3D outside = Project(model->frames[0].world, 1.5f, 0, 0);
        EXPECT_EQ(ReadDrawTargetPixel(static_cast<int>(outside.x), static_cast<int>(outside.y)) & 0xFFFFFF, 0);
    };
    check("first");
    ASSERT_EQ(RestartGraphicsDevice(), 0);
    LightTable.resend = 1;
    check("after the restart");
}

TEST_F(ModelGl, ASkinnedQuadFollowsItsBones)
{
    // Bone 0 holds the left edge in place, bone 1 moves the right edge one
    // unit further right: the quad is stretched to one and a half times its
    // width.
    ModelSpec spec = SkinnedFour();
    spec.meshes[0].vertices = {};
    const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (const auto& c : corners) {
        Vertex v{};
        v.position[0] = c[0];
        v.position[1] = c[1];
        v.bones = {c[0] > 0 ? 1 : 0, 0, 0, 0, 0, 0, 0, 0};
        spec.meshes[0].vertices.push_back(v);
    }
    const HandleValue instance = BuildInstance(BuildBase(spec));
    ModelObject* model = Instance(instance);
    model->depthTest = model->depthWrite = 0;
    const Scene scene = SceneAtCentre();
    Place(model->frames[0].boneTable[0], scene.unit, scene.centre);
    Vec3D right = scene.centre;
    right.x += scene.unit;  // along world x, which the default camera shows to the right
    Place(model->frames[0].boneTable[1], scene.unit, right);
    ASSERT_EQ(ModelVertexBuffersBuildAll(0), 0);
    ClearDrawTarget();
    EXPECT_EQ(ReadDrawTargetPixel(320, 240) & 0xFFFFFF, 0);
    ModelDefaultTextures.deferredDraw = model;
    FlushPendingDraws();
    const uint32_t white = Lit(0xFFFFFFu);
    ModelMatrixRecord stretched{};
    Place(&stretched, scene.unit, scene.centre);
    stretched.f[0][0] = 1.5f * scene.unit;
    stretched.f[0][3] += 0.5f * scene.unit;
    for (float x : {-0.75f, 0.0f, 0.75f}) {
        const Vec3D s = Project(stretched, x, 0, 0);
        ExpectNear(static_cast<uint32_t>(ReadDrawTargetPixel(static_cast<int>(s.x), static_cast<int>(s.y))), white, 2,
                   "inside at " + std::to_string(x));
    }
    const Vec3D beyond = Project(stretched, 1.1f, 0, 0);
    EXPECT_EQ(ReadDrawTargetPixel(static_cast<int>(beyond.x), static_cast<int>(beyond.y)) & 0xFFFFFF, 0);
}

}  // namespace
}  // namespace KyTest
