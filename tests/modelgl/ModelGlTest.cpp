// Built models drawn through the deferred-draw slot by both hardware back
// ends over GL: lit, textured and skinned, their pixels compared with the
// vertex transform and lighting computed on the CPU, with each other, and
// before and after a device restart with the models alive.
#include <cmath>
#include <cstdlib>

#include "D3D11TestSupport.h"
#include "GraphicsTestSupport.h"
#include "LogTestSupport.h"
#include "ModelBuilder.h"
#include "d3d11draw/KyD3D11Backend.h"
#include "d3d9draw/KyD3D9Backend.h"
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

// The light of the scene: directional, shining straight at the quads.
constexpr float kLight[3] = {0.8f, 0.6f, 0.4f};
// Texels of the textured quad: left half red-brown, right half blue-green.
constexpr uint32_t kLeftTexel = 0xC08040u, kRightTexel = 0x4080C0u;

// Both renderers quantise the lit texel to 8 bits; the CPU rounds to
// nearest, GL may land one step either side. 2 leaves room for that on
// each side and still catches a wrong light, texel or blend (a missing
// light alone is off by 38 or more in every channel here).
constexpr int kTolerance = 2;

class ModelGlBase : public GraphicsTest {
protected:
    void SetUp() override
    {
        GraphicsTest::SetUp();
        // Each test starts from a clean Direct3D 11 back end (its object
        // counts included).
        ResetDirect3D11State();
        ResetLogState();
        LogState.LogNoTimeStamp = 1;
        ASSERT_TRUE(kOffscreen);
        GraphicsHooks.ModelDeferredDrawFlush = ModelDeferredDrawFlush;
        GraphicsHooks.ModelTexturesRestore = ModelTexturesRestore;
    }
    void TearDown() override
    {
        Stop();
        GraphicsTest::TearDown();
        GraphicsHooks.ModelDeferredDrawFlush = nullptr;
        GraphicsHooks.ModelTexturesRestore = nullptr;
        EXPECT_EQ(KyPlatform::D3D11LiveObjects(), 0);
        EXPECT_EQ(KyPlatform::D3D9LiveObjects(), 0);
        ResetDirect3D11State();
    }

    // Starts the graphics (the window the first time) on one hardware back
    // end with the model system and the scene's light.
    void StartOn(int backend)
    {
        ASSERT_EQ(D3D11BackendInstall(), 0);
        ASSERT_EQ(D3D9BackendInstall(), 0);
        D3D11BackendOfferForSelection(backend == kGfxBackendDirect3D11);
        D3D9BackendOfferForSelection(backend == kGfxBackendDirect3D9);
        D3D11BackendHooksSet({ModelVertexBuffersDropAll, ModelVertexBuffersBuildAll});
        D3D9BackendHooksSet({ModelVertexBuffersDropAll, ModelVertexBuffersBuildAll});
        if (backend == kGfxBackendDirect3D9) setenv("KY_PLATFORM_MISSING", "d3d11.dll", 1);
        ASSERT_EQ(windowUp_ ? Start(32) : StartWithWindow(32), 0);
        windowUp_ = true;
        ASSERT_EQ(GraphicsApiType, backend);
        ASSERT_EQ(ModelSystemStartUp(), 0);
        LightParams* light = LightParamsOf(DefaultLightHandle);
        ASSERT_NE(light, nullptr);
        *light = LightParams{};
        light->type = 3;
        light->direction[2] = -1.0f;  // the quads face +z
        for (int c = 0; c < 3; ++c) light->diffuse[c] = kLight[c];
        LightTable.resend = 1;
    }
    // Ends the model system and the graphics; the window stays.
    void Stop()
    {
        ModelSystemShutDown();
        ShutdownGraphicsSystem();
        unsetenv("KY_PLATFORM_MISSING");
        D3D11BackendHooksSet({});
        D3D9BackendHooksSet({});
        GfxBackendInstall(kGfxBackendDirect3D11, nullptr);
        GfxBackendInstall(kGfxBackendDirect3D9, nullptr);
        D3D11BackendOfferForSelection(false);
        D3D9BackendOfferForSelection(false);
    }
    bool windowUp_ = false;
};

// One back end per instance.
class ModelGl : public ModelGlBase, public testing::WithParamInterface<int> {};
// Both back ends, one after the other.
class ModelGlBoth : public ModelGlBase {};
// Direct3D 9 alone.
class ModelGlD3D9 : public ModelGlBase {};

// Places a frame (or bone) matrix: scale s, then translation t.
void Place(ModelMatrixRecord* m, float s, Vec3D t)
{
    *m = ModelMatrixRecord{};
    m->f[0][0] = m->f[1][1] = m->f[2][2] = s;
    m->f[0][3] = static_cast<float>(t.x);
    m->f[1][3] = static_cast<float>(t.y);
    m->f[2][3] = static_cast<float>(t.z);
}

// World units per 100 pixels around a screen point, and the world position
// under it.
struct Spot {
    Vec3D centre;
    float unit;
};

Spot SpotAt(double x, double y)
{
    const Vec3D a = ScreenPosToWorld(Vec3D{x, y, 0.5});
    const Vec3D b = ScreenPosToWorld(Vec3D{x + 100, y, 0.5});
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

void ExpectNear(uint32_t got, uint32_t want, const std::string& where)
{
    for (int shift : {16, 8, 0}) {
        const int g = static_cast<int>(got >> shift & 0xFF), w = static_cast<int>(want >> shift & 0xFF);
        EXPECT_LE(std::abs(g - w), kTolerance) << where << std::hex << " got " << got << " want " << want;
    }
}

uint32_t PixelAt(const Vec3D& screen)
{
    return static_cast<uint32_t>(ReadDrawTargetPixel(static_cast<int>(screen.x), static_cast<int>(screen.y))) &
           0xFFFFFF;
}

void DrawDeferred(ModelObject* model)
{
    ModelDefaultTextures.deferredDraw = model;
    EXPECT_EQ(FlushPendingDraws(), 0);
    EXPECT_EQ(ModelDefaultTextures.deferredDraw, nullptr);
}

// A lit quad of one 2 x 2 texture around a screen point.
ModelObject* TexturedQuad(double x, double y)
{
    const int texture = MakeGraph(2, 2, [](int tx, int) { return tx == 0 ? kLeftTexel : kRightTexel; });
    EXPECT_GE(texture, 0);
    ModelSpec spec = SeveralMaterials(texture, -1);
    spec.meshes.resize(1);
    ModelObject* model = Instance(BuildInstance(BuildBase(spec)));
    model->depthTest = model->depthWrite = 0;
    const Spot spot = SpotAt(x, y);
    Place(&model->frames[0].world, spot.unit, spot.centre);
    return model;
}

// A white quad skinned by two bones around a screen point: bone 0 holds
// the left edge in place, bone 1 moves the right edge one unit further
// right, which stretches the quad to one and a half times its width. Its
// matrix as one frame's is put in `stretched`.
ModelObject* SkinnedQuad(double x, double y, ModelMatrixRecord* stretched)
{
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
    ModelObject* model = Instance(BuildInstance(BuildBase(spec)));
    model->depthTest = model->depthWrite = 0;
    const Spot spot = SpotAt(x, y);
    Place(model->frames[0].boneTable[0], spot.unit, spot.centre);
    Vec3D right = spot.centre;
    right.x += spot.unit;  // along world x, which the default camera shows to the right
    Place(model->frames[0].boneTable[1], spot.unit, right);
    Place(stretched, spot.unit, spot.centre);
    stretched->f[0][0] = 1.5f * spot.unit;
    stretched->f[0][3] += 0.5f * spot.unit;
    return model;
}

// Quarter points of the textured quad (off its texel seam) and points
// along the middle of the stretched one, with the picture the CPU expects
// there.
struct Sample {
    Vec3D screen;
    uint32_t want;
    std::string where;
};

std::vector<Sample> SceneSamples(const ModelObject* textured, const ModelMatrixRecord& stretched)
{
    std::vector<Sample> samples;
    for (float x : {-0.75f, -0.25f, 0.25f, 0.75f})
        for (float y : {-0.5f, 0.5f})
            samples.push_back({Project(textured->frames[0].world, x, y, 0), Lit(x < 0 ? kLeftTexel : kRightTexel),
                               "textured " + std::to_string(x) + "," + std::to_string(y)});
    samples.push_back({Project(textured->frames[0].world, 1.5f, 0, 0), 0, "beside the textured quad"});
    for (float x : {-0.75f, 0.0f, 0.75f})
        samples.push_back({Project(stretched, x, 0, 0), Lit(0xFFFFFFu), "skinned " + std::to_string(x)});
    samples.push_back({Project(stretched, 1.1f, 0, 0), 0, "beyond the stretched quad"});
    return samples;
}

// The textured quad left of the centre, the skinned one right of it.
struct Scene {
    ModelObject* textured;
    ModelObject* skinned;
    ModelMatrixRecord stretched;
};

Scene BuildScene()
{
    Scene scene{};
    scene.textured = TexturedQuad(120, 240);
    scene.skinned = SkinnedQuad(400, 240, &scene.stretched);
    EXPECT_EQ(ModelVertexBuffersBuildAll(0), 0);
    return scene;
}

// Draws the scene into a cleared target; the pixels at the samples, each
// checked against the CPU.
std::vector<uint32_t> DrawScene(const Scene& scene, const std::string& when)
{
    ClearDrawTarget();
    EXPECT_EQ(ReadDrawTargetPixel(120, 240) & 0xFFFFFF, 0);
    DrawDeferred(scene.textured);
    DrawDeferred(scene.skinned);
    std::vector<uint32_t> pixels;
    for (const Sample& s : SceneSamples(scene.textured, scene.stretched)) {
        pixels.push_back(PixelAt(s.screen));
        if (s.want == 0) EXPECT_EQ(pixels.back(), 0u) << when << ": " << s.where;
        else ExpectNear(pixels.back(), s.want, when + ": " + s.where);
    }
    return pixels;
}

TEST_P(ModelGl, TheSceneMatchesTheCpuAndSurvivesADeviceRestart)
{
    StartOn(GetParam());
    const Scene scene = BuildScene();
    const std::vector<uint32_t> before = DrawScene(scene, "first");
    // (Direct3D 9 without hardware vertex processing gives models no
    // buffers at all.)
    const int built = scene.textured->base->vertexBuffersBuilt;
    EXPECT_EQ(built, GetParam() == kGfxBackendDirect3D11 ? 1 : built);
    // The restart drops and rebuilds the models' vertex buffers around the
    // new device: the same picture again.
    ASSERT_EQ(RestartGraphicsDevice(), 0);
    EXPECT_EQ(scene.textured->base->vertexBuffersBuilt, built);
    EXPECT_EQ(scene.skinned->base->vertexBuffersBuilt, built);
    EXPECT_EQ(DrawScene(scene, "after the restart"), before);
}

TEST_F(ModelGlBoth, BothBackEndsDrawTheSamePicture)
{
    StartOn(kGfxBackendDirect3D11);
    const std::vector<uint32_t> d3d11 = DrawScene(BuildScene(), "Direct3D 11");
    Stop();
    StartOn(kGfxBackendDirect3D9);
    const std::vector<uint32_t> d3d9 = DrawScene(BuildScene(), "Direct3D 9");
    ASSERT_EQ(d3d11.size(), d3d9.size());
    for (size_t i = 0; i < d3d11.size(); ++i) ExpectNear(d3d9[i], d3d11[i], "sample " + std::to_string(i));
}

// The back end's caches outlive a device; the lights must reach the next
// one all the same.
TEST_F(ModelGlBoth, ASecondDeviceGetsTheLightsAgain)
{
    StartOn(kGfxBackendDirect3D11);
    const std::vector<uint32_t> first = DrawScene(BuildScene(), "first device");
    Stop();
    StartOn(kGfxBackendDirect3D11);
    EXPECT_EQ(DrawScene(BuildScene(), "second device"), first);
}

// A toon material on the fixed-function path: the CPU lighting puts the
// light's hue at full brightness into the vertex colour and the lit
// intensity into the gradation coordinate; the 256-level ramp multiplies
// by that intensity again and the specular gradation adds nothing without
// specular. The picture is the plainly lit one.
TEST_F(ModelGlD3D9, AToonQuadMultipliedByItsGradationLooksPlainlyLit)
{
    StartOn(kGfxBackendDirect3D9);
    ModelSpec spec = Toon();
    spec.materials[0].toonDiffuse = -2;
    spec.materials[0].toonSpecular = -1;
    ModelObject* model = Instance(BuildInstance(BuildBase(spec)));
    model->depthTest = model->depthWrite = 0;
    model->meshes[0].material->diffuseGradBlendType = 2;
    model->meshes[0].material->specularGradBlendType = 1;
    const Spot spot = SpotAt(320, 240);
    Place(&model->frames[0].world, spot.unit, spot.centre);
    ASSERT_EQ(ModelVertexBuffersBuildAll(0), 0);
    ClearDrawTarget();
    DrawDeferred(model);
    for (float x : {-0.5f, 0.5f})
        for (float y : {-0.5f, 0.5f})
            ExpectNear(PixelAt(Project(model->frames[0].world, x, y, 0)), Lit(0xFFFFFFu),
                       "toon at " + std::to_string(x) + "," + std::to_string(y));
    EXPECT_EQ(PixelAt(Project(model->frames[0].world, 1.5f, 0, 0)), 0u);
}

INSTANTIATE_TEST_SUITE_P(BackEnds, ModelGl, testing::Values(kGfxBackendDirect3D11, kGfxBackendDirect3D9),
                         [](const testing::TestParamInfo<int>& info) {
                             return info.param == kGfxBackendDirect3D9 ? std::string("Direct3D9")
                                                                       : std::string("Direct3D11");
                         });

}  // namespace
}  // namespace KyTest
