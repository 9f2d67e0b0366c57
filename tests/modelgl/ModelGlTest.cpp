// Built models drawn through the deferred-draw slot by both hardware back
// ends over GL: lit, textured and skinned, their pixels compared with the
// vertex transform and lighting computed on the CPU, with each other, and
// before and after a device restart with the models alive.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "D3D11TestSupport.h"
#include "GraphicsTestSupport.h"
#include "LogTestSupport.h"
#include "ModelBuilder.h"
#include "d3d11/KyD3D11Shaders.h"
#include "d3d11draw/KyD3D11Backend.h"
#include "d3d11draw/KyD3D11Targets.h"
#include "d3d9draw/KyD3D9Backend.h"
#include "graphics/KyGfxDispatch.h"
#include "graphics/KyGraphicsRestore.h"
#include "graphics/KyGraphicsShader.h"
#include "log/KyLog.h"
#include "model/KyModel.h"
#include "model/KyModelD3D11.h"
#include "win/kygpu.h"

namespace KyTest {
namespace {

using namespace KyLib;
using namespace ModelFixture;

// SDL's offscreen driver renders GL without a display. Mesa's software GL
// draws on the calling thread rather than on threads of its own for each
// context, of which a suite would start and end hundreds.
const bool kOffscreen = setenv("SDL_VIDEODRIVER", "offscreen", 1) == 0 && setenv("LP_NUM_THREADS", "0", 0) == 0;
// Mesa's software GL is the only GL here: the stand-ins offer it as an
// adapter only when asked to.
const bool kSoftwareGl = setenv("KY_ALLOW_SOFTWARE_GL", "1", 1) == 0;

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
        KyPlatform::GpuErrorsWatch(true);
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
        for (const std::string& error : KyPlatform::GpuErrorsTake()) ADD_FAILURE() << error;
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
// The Direct3D 11 pixel-shader variants against the CPU and Direct3D 9.
class ModelGlVariants : public ModelGlBase {};
// Every entry of the Direct3D 11 model pack (in a process of its own).
class ModelGlPack : public ModelGlBase {};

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

// ---- Pixel-shader variants ----------------------------------------------------------------------------------------

// The lights of the variant scenes: the directional light above with a
// specular colour, and the material colours that go with it.
void SetSceneLight(const float* specular)
{
    LightParams* light = LightParamsOf(DefaultLightHandle);
    ASSERT_NE(light, nullptr);
    for (int c = 0; c < 3; ++c) light->specular[c] = specular ? specular[c] : 0.0f;
    LightTable.resend = 1;
}

// A quad of the given spec, its first material textured by the two-texel
// texture, around a screen point.
ModelObject* VariantQuad(ModelSpec spec, double x, double y)
{
    const int texture = MakeGraph(2, 2, [](int tx, int) { return tx == 0 ? kLeftTexel : kRightTexel; });
    EXPECT_GE(texture, 0);
    spec.textures.insert(spec.textures.begin(), TextureSpec{texture, false, {}, 0});
    spec.materials[0].layers = 1;
    spec.materials[0].texture = 0;
    ModelObject* model = Instance(BuildInstance(BuildBase(spec)));
    model->depthTest = model->depthWrite = 0;
    const Spot spot = SpotAt(x, y);
    Place(&model->frames[0].world, spot.unit, spot.centre);
    EXPECT_EQ(ModelVertexBuffersBuildAll(0), 0);
    return model;
}

// A texture of one colour (its index in the spec after the quad's own).
int Plain(ModelSpec* spec, uint32_t colour)
{
    const int graph = MakeGraph(2, 2, [colour](int, int) { return colour; });
    EXPECT_GE(graph, 0);
    spec->textures.push_back(TextureSpec{graph, false, {}, 0});
    return static_cast<int>(spec->textures.size());  // one more once the quad's texture goes first
}

using Colour3 = std::array<double, 3>;

Colour3 Texel(uint32_t texel)
{
    return {(texel >> 16 & 0xFF) / 255.0, (texel >> 8 & 0xFF) / 255.0, (texel & 0xFF) / 255.0};
}

uint32_t Stored(const Colour3& c)
{
    int v[3];
    for (int i = 0; i < 3; ++i) v[i] = static_cast<int>(std::lround(std::clamp(c[i], 0.0, 1.0) * 255.0));
    return Rgb(v[0], v[1], v[2]);
}

// The worst channel difference seen by a variant test, for its report.
int Worst(uint32_t got, uint32_t want)
{
    int worst = 0;
    for (int shift : {16, 8, 0})
        worst =
            std::max(worst, std::abs(static_cast<int>(got >> shift & 0xFF) - static_cast<int>(want >> shift & 0xFF)));
    return worst;
}

// Draws the model alone and reads its two texel halves (a quarter in from
// each side), checked against want(texel) when given.
std::array<uint32_t, 2> DrawHalves(ModelObject* model, const std::function<Colour3(const Colour3&)>& want,
                                   const std::string& what)
{
    ClearDrawTarget();
    DrawDeferred(model);
    std::array<uint32_t, 2> got{};
    int worst = 0;
    for (int half = 0; half < 2; ++half) {
        got[half] = PixelAt(Project(model->frames[0].world, half ? 0.5f : -0.5f, 0.25f, 0));
        if (!want) continue;
        const uint32_t expected = Stored(want(Texel(half ? kRightTexel : kLeftTexel)));
        ExpectNear(got[half], expected, what + (half ? " right" : " left"));
        worst = std::max(worst, Worst(got[half], expected));
    }
    EXPECT_EQ(PixelAt(Project(model->frames[0].world, 1.5f, 0, 0)), 0u) << what;
    if (want) std::printf("[ worst    ] %s: %d/255\n", what.c_str(), worst);
    return got;
}

// Toon type 1: the lights' hue on the texel, the diffuse gradation read at
// the total light (0.8) and the specular one at the specular light (0.4,
// every power giving 1 at power 0), its highlight in the specular hue.
TEST_F(ModelGlVariants, ToonGradationsMatchTheCpuAndDirect3D9)
{
    const float specular[3] = {0.4f, 0.2f, 0.1f};
    struct Case {
        const char* name;
        int diffuseGrad, diffuseBlend;
        bool specular;
        std::function<Colour3(const Colour3&)> want;
    };
    // The 256-level ramp gives its coordinate back; the four-step one is
    // 0xFF from 0.75 on and, opaque, replaces the colour when it blends.
    const Case cases[] = {
        {"multiplied by the 256-level ramp", -2, 2, false,
         [](const Colour3& t) {
             return Colour3{t[0] * 0.8, t[1] * 0.6, t[2] * 0.4};
         }},
        {"blended with the four-step ramp", -1, 0, false,
         [](const Colour3&) {
             return Colour3{1, 1, 1};
         }},
        {"with the specular gradation added", -2, 2, true,
         [](const Colour3& t) {
             return Colour3{t[0] * 0.8 + 0.4, t[1] * 0.6 + 0.2, t[2] * 0.4 + 0.1};
         }},
    };
    std::vector<std::array<uint32_t, 2>> d3d11;
    StartOn(kGfxBackendDirect3D11);
    for (const Case& c : cases) {
        SetSceneLight(c.specular ? specular : nullptr);
        ModelSpec spec = Toon();
        spec.materials[0].toonDiffuse = c.diffuseGrad;
        spec.materials[0].toonSpecular = -2;
        if (c.specular) spec.materials[0].specular = {1, 1, 1, 1};
        ModelObject* model = VariantQuad(spec, 320, 240);
        model->meshes[0].material->diffuseGradBlendType = c.diffuseBlend;
        model->meshes[0].material->specularGradBlendType = 1;
        d3d11.push_back(DrawHalves(model, c.want, std::string("Direct3D 11 toon ") + c.name));
    }
    Stop();
    // Direct3D 9's fixed-function chain draws the same without specular
    // (with it, that chain adds the specular colour once more).
    StartOn(kGfxBackendDirect3D9);
    for (size_t i = 0; i < std::size(cases); ++i) {
        if (cases[i].specular) continue;
        ModelSpec spec = Toon();
        spec.materials[0].toonDiffuse = cases[i].diffuseGrad;
        spec.materials[0].toonSpecular = -2;
        ModelObject* model = VariantQuad(spec, 320, 240);
        model->meshes[0].material->diffuseGradBlendType = cases[i].diffuseBlend;
        model->meshes[0].material->specularGradBlendType = 1;
        const std::array<uint32_t, 2> d3d9 = DrawHalves(model, nullptr, cases[i].name);
        for (int half = 0; half < 2; ++half)
            ExpectNear(d3d9[half], d3d11[i][half], std::string("Direct3D 9 against 11: ") + cases[i].name);
    }
}

// Toon type 2: the light's colour on the texel, the sphere map (one colour,
// read where the normal faces the camera) added, multiplied or left out,
// the gradation (white for a negative index) and no specular.
TEST_F(ModelGlVariants, SphereMapModesMatchTheCpuAndDirect3D9)
{
    constexpr uint32_t kSphere = 0x4080C0u;
    const Colour3 sphere = Texel(kSphere);
    struct Case {
        int mode;
        std::function<Colour3(const Colour3&)> want;
    };
    const Case cases[] = {
        {1,
         [sphere](const Colour3& t) {
             return Colour3{t[0] * 0.8 + sphere[0], t[1] * 0.6 + sphere[1], t[2] * 0.4 + sphere[2]};
         }},
        {2,
         [sphere](const Colour3& t) {
             return Colour3{t[0] * 0.8 * sphere[0], t[1] * 0.6 * sphere[1], t[2] * 0.4 * sphere[2]};
         }},
        {3,
         [](const Colour3& t) {
             return Colour3{t[0] * 0.8, t[1] * 0.6, t[2] * 0.4};
         }},
    };
    std::vector<std::array<uint32_t, 2>> pictures[2];
    for (int backend : {kGfxBackendDirect3D11, kGfxBackendDirect3D9}) {
        StartOn(backend);
        for (const Case& c : cases) {
            ModelSpec spec = Toon();
            spec.materials[0].type = 2;
            spec.materials[0].toonDiffuse = -1;
            spec.materials[0].sphere = Plain(&spec, kSphere);
            spec.materials[0].sphereMode = c.mode;
            ModelObject* model = VariantQuad(spec, 320, 240);
            model->meshes[0].material->diffuseGradBlendType = 2;
            const std::string name = std::string(backend == kGfxBackendDirect3D11 ? "Direct3D 11" : "Direct3D 9") +
                                     " sphere mode " + std::to_string(c.mode);
            pictures[backend == kGfxBackendDirect3D9].push_back(DrawHalves(model, c.want, name));
        }
        Stop();
    }
    for (size_t i = 0; i < std::size(cases); ++i)
        for (int half = 0; half < 2; ++half)
            ExpectNear(pictures[1][i][half], pictures[0][i][half],
                       "Direct3D 9 against 11, mode " + std::to_string(cases[i].mode));
}

// Linear fog from the view-space depth: the lit texel mixed with the fog
// colour by (end - depth) / (end - start); off, the plain lit texel.
TEST_F(ModelGlVariants, FogMatchesTheCpuAndDirect3D9)
{
    constexpr uint32_t kFog = 0x2060A0u;
    std::vector<std::array<uint32_t, 2>> pictures[2];
    for (int backend : {kGfxBackendDirect3D11, kGfxBackendDirect3D9}) {
        StartOn(backend);
        for (int on : {0, 1}) {
            ModelObject* model = VariantQuad(ModelSpec{}, 320, 240);
            const ModelMatrixRecord& m = model->frames[0].world;
            const Mat4F& v = DrawSettings.viewF;
            const double depth = m.f[0][3] * v.m[0][2] + m.f[1][3] * v.m[1][2] + m.f[2][3] * v.m[2][2] + v.m[3][2];
            // A range that puts the quad at 0.3 of the way into the fog.
            const float start = static_cast<float>(std::abs(depth) - 3.0),
                        end = static_cast<float>(std::abs(depth) + 7.0);
            DrawSettings.fogColour = kFog, DrawSettings.fogStart = start, DrawSettings.fogEnd = end;
            // The test's fog goes to the device directly.
            ASSERT_EQ(Gfx_Fog_SetMode(3), 0);
            ASSERT_EQ(Gfx_Fog_SetColor(kFog), 0);
            ASSERT_EQ(Gfx_Fog_SetRange(start, end), 0);
            ASSERT_EQ(SetFogOn(on), 0);
            const double f = on ? 0.7 : 1.0;
            const Colour3 fog = Texel(kFog);
            const auto want = [f, fog](const Colour3& t) {
                Colour3 c{};
                for (int i = 0; i < 3; ++i) c[i] = f * t[i] * kLight[i] + (1 - f) * fog[i];
                return c;
            };
            const std::string name = std::string(backend == kGfxBackendDirect3D11 ? "Direct3D 11" : "Direct3D 9") +
                                     (on ? " fog on" : " fog off");
            pictures[backend == kGfxBackendDirect3D9].push_back(DrawHalves(model, want, name));
            ASSERT_EQ(SetFogOn(0), 0);
        }
        Stop();
    }
    for (size_t i = 0; i < pictures[0].size(); ++i)
        for (int half = 0; half < 2; ++half)
            ExpectNear(pictures[1][i][half], pictures[0][i][half], "Direct3D 9 against 11, case " + std::to_string(i));
}

// A normal map tilting the normal towards +x by a known angle: the light
// straight on then lights by the cosine of the tilt. (Direct3D 9's
// fixed-function path has no normal maps.)
TEST_F(ModelGlVariants, ANormalMapTiltsTheLitNormalOnDirect3D11)
{
    StartOn(kGfxBackendDirect3D11);
    // Normal (0.6, 0, 0.8) stored as (n + 1) / 2 in bytes.
    constexpr uint32_t kNormal = 0xCC80E5u;
    ModelSpec spec;
    spec.materials[0].normalMaps = 1;
    spec.materials[0].normalMapTexture = Plain(&spec, kNormal);
    ModelObject* model = VariantQuad(spec, 320, 240);
    const Colour3 n = Texel(kNormal);
    const double nx = n[0] * 2 - 1, ny = n[1] * 2 - 1, nz = n[2] * 2 - 1;
    const double cosine = nz / std::sqrt(nx * nx + ny * ny + nz * nz);
    DrawHalves(
        model,
        [cosine](const Colour3& t) {
            return Colour3{t[0] * kLight[0] * cosine, t[1] * kLight[1] * cosine, t[2] * kLight[2] * cosine};
        },
        "Direct3D 11 normal map");
}

// More than three lights sent take the per-pixel entries: four directional
// lights, each a quarter of the scene's light, light the quad as the one
// light does, on Direct3D 11 as on Direct3D 9.
TEST_F(ModelGlVariants, FourLightsLightPerPixelAsOneDoesPerVertex)
{
    std::array<uint32_t, 2> pictures[2];
    for (int backend : {kGfxBackendDirect3D11, kGfxBackendDirect3D9}) {
        StartOn(backend);
        int lights[4] = {DefaultLightHandle, -1, -1, -1};
        for (int i = 1; i < 4; ++i) {
            lights[i] = CreateDirectionalLight(Vec3F{0, 0, -1});
            ASSERT_GE(lights[i], 0);
        }
        for (int light : lights) {
            LightParams* p = LightParamsOf(light);
            ASSERT_NE(p, nullptr);
            for (int c = 0; c < 3; ++c) p->diffuse[c] = kLight[c] / 4;
        }
        LightTable.resend = 1;
        ModelObject* model = VariantQuad(ModelSpec{}, 320, 240);
        const std::string name =
            backend == kGfxBackendDirect3D11 ? "Direct3D 11 four lights" : "Direct3D 9 four lights";
        pictures[backend == kGfxBackendDirect3D9] = DrawHalves(
            model,
            [](const Colour3& t) {
                return Colour3{t[0] * kLight[0], t[1] * kLight[1], t[2] * kLight[2]};
            },
            name);
        EXPECT_EQ(LightTable.enabledCount, 4);
        if (backend == kGfxBackendDirect3D11) {
            // The per-pixel pair was made, and the per-vertex one never.
            const ModelD3D11ShaderChoice c = ModelD3D11ShaderEntries(&model->meshes[0], 0, 0);
            ASSERT_GE(c.perPixelPixel, 0);
            EXPECT_NE(D3D11BaseShaderSet.ModelShaders[c.perPixelPixel], nullptr);
            EXPECT_NE(D3D11BaseShaderSet.ModelShaders[c.perPixelVertex], nullptr);
            EXPECT_EQ(D3D11BaseShaderSet.ModelShaders[c.pixel], nullptr);
        }
        for (int i = 1; i < 4; ++i) EXPECT_EQ(DeleteLight(lights[i]), 0);
        Stop();
    }
    for (int half = 0; half < 2; ++half) ExpectNear(pictures[1][half], pictures[0][half], "Direct3D 9 against 11");
}

// A 128 x 128 shadow map aimed straight down the quads' normal, over a box
// around a quad placed at `at`.
void AimedShadowMap(const ModelMatrixRecord& at, int* shadow)
{
    *shadow = HandleCreate(HandleKindShadowMap, 0, -1);
    ASSERT_GE(*shadow, 0);
    ShadowMapRecord* map = LookupShadowMapRecord(*shadow, 0);
    ASSERT_NE(map, nullptr);
    map->width = map->height = 128;
    ASSERT_EQ(Graphics_D3D11_ShadowMap_CreateTargets(map, 0), 0);
    const float unit = at.f[0][0];
    for (int i = 0; i < 8; ++i)
        map->areaCorners[0][i] = Vec3F{at.f[0][3] + (i & 1 ? 3 : -3) * unit, at.f[1][3] + (i & 2 ? 2 : -2) * unit,
                                       at.f[2][3] + (i & 4 ? 2 : -2) * unit};
    map->areaSet = 0;
    ASSERT_EQ(AimShadowMapLight(*shadow, Vec3F{0, 0, -1}), 0);
}

// The occluder, moved from `at` by shiftX units sideways and shiftZ units
// towards the light, drawn alone into the map cleared to the far depth.
void DrawIntoShadowMap(int shadow, ModelObject* occluder, const ModelMatrixRecord& at, float shiftX, float shiftZ)
{
    const float unit = at.f[0][0];
    occluder->frames[0].world = at;
    occluder->frames[0].world.f[0][3] += shiftX * unit;
    occluder->frames[0].world.f[2][3] += shiftZ * unit;
    ASSERT_EQ(SelectDrawTarget(shadow), 0);
    ASSERT_EQ(ComputeShadowMapMatrices(LookupShadowMapRecord(shadow, 0)), 0);
    const int background[3] = {GraphicsState.backgroundRed, GraphicsState.backgroundGreen,
                               GraphicsState.backgroundBlue};
    GraphicsState.backgroundRed = GraphicsState.backgroundGreen = GraphicsState.backgroundBlue = 255;
    ClearDrawTarget();
    GraphicsState.backgroundRed = background[0], GraphicsState.backgroundGreen = background[1],
    GraphicsState.backgroundBlue = background[2];
    DrawDeferred(occluder);
    ASSERT_EQ(EndShadowMapDrawing(), 0);
}

// A shadow map drawn from the light (straight down the quads' normal) with
// an occluder over one half of the receiver: with the map in use and the
// light flagged to take its shadow, the half under it keeps only the
// ambient light (none here); an occluder behind the receiver, or the slot
// empty again, leaves both halves lit.
TEST_F(ModelGlVariants, AShadowMapTakesTheLightWhereTheOccluderStands)
{
    StartOn(kGfxBackendDirect3D11);
    ModelObject* receiver = VariantQuad(ModelSpec{}, 320, 240);
    ModelObject* occluder = VariantQuad(ModelSpec{}, 320, 240);
    const ModelMatrixRecord at = receiver->frames[0].world;
    int shadow = -1;
    ASSERT_NO_FATAL_FAILURE(AimedShadowMap(at, &shadow));
    ASSERT_EQ(SetLightShadowMapFlag(DefaultLightHandle, 0, 1), 0);

    const auto lit = [](uint32_t texel) {
        const Colour3 t = Texel(texel);
        return Stored(Colour3{t[0] * kLight[0], t[1] * kLight[1], t[2] * kLight[2]});
    };
    struct Case {
        const char* name;
        float shiftX, shiftZ;  // the occluder's place, in units
        bool leftDark, rightDark;
    };
    const Case cases[] = {
        {"over the left half", -1, 1, true, false},
        {"over the right half", 1, 1, false, true},
        {"behind the receiver", -1, -1, false, false},
    };
    int worst = 0;
    for (const Case& c : cases) {
        ASSERT_NO_FATAL_FAILURE(DrawIntoShadowMap(shadow, occluder, at, c.shiftX, c.shiftZ));
        ASSERT_EQ(SetShadowMapUseSlot(0, shadow), 0);
        const std::array<uint32_t, 2> got = DrawHalves(receiver, nullptr, c.name);
        const uint32_t want[2] = {c.leftDark ? 0u : lit(kLeftTexel), c.rightDark ? 0u : lit(kRightTexel)};
        for (int half = 0; half < 2; ++half) {
            ExpectNear(got[half], want[half], std::string("occluder ") + c.name + (half ? ", right" : ", left"));
            worst = std::max(worst, Worst(got[half], want[half]));
        }
        ASSERT_EQ(SetShadowMapUseSlot(0, -1), 0);
    }
    std::printf("[ worst    ] Direct3D 11 shadow map: %d/255\n", worst);
    DrawHalves(
        receiver,
        [](const Colour3& t) {
            return Colour3{t[0] * kLight[0], t[1] * kLight[1], t[2] * kLight[2]};
        },
        "Direct3D 11 without the shadow map");
}

// Lights of different colours, all shining along the shadow map's light,
// over the occluder's map (over the left half): under the occluder each
// light is missing exactly when its flag for the map's slot is set, and the
// right half keeps every light. Two lights light per vertex (their weights
// coloured in the pixel shader), with a normal map in the pixel shader;
// four take the per-pixel entries, whose fourth light has no flag of its
// own and goes with the first three: shadowed when one of them is.
TEST_F(ModelGlVariants, EachLightTakesTheShadowsItsFlagsName)
{
    StartOn(kGfxBackendDirect3D11);
    struct Flags {
        std::vector<int> flags;  // of the first lights for slot 0
        unsigned dark;           // the lights missing under the occluder, a bit each
    };
    struct Scene {
        const char* name;
        std::vector<Colour3> lights;  // adding up to the scene's light
        bool normalMap;
        std::vector<Flags> cases;
    };
    const std::vector<Flags> two = {{{1, 0}, 1}, {{0, 1}, 2}, {{0, 0}, 0}, {{1, 1}, 3}};
    const std::vector<Colour3> twoLights = {{0.6, 0.2, 0.1}, {0.2, 0.4, 0.3}};
    const Scene scenes[] = {
        {"two lights per vertex", twoLights, false, two},
        {"two lights, normal map", twoLights, true, two},
        {"four lights per pixel",
         {{0.3, 0.1, 0.05}, {0.1, 0.2, 0.05}, {0.2, 0.1, 0.1}, {0.2, 0.2, 0.2}},
         false,
         {{{1, 0, 0}, 9}, {{0, 0, 0}, 0}, {{0, 1, 1}, 14}, {{1, 1, 1}, 15}}},
    };
    ModelObject* occluder = VariantQuad(ModelSpec{}, 320, 240);
    const ModelMatrixRecord at = occluder->frames[0].world;
    int shadow = -1;
    ASSERT_NO_FATAL_FAILURE(AimedShadowMap(at, &shadow));
    ASSERT_NO_FATAL_FAILURE(DrawIntoShadowMap(shadow, occluder, at, -1, 1));
    int worst = 0;
    for (const Scene& scene : scenes) {
        std::vector<int> lights = {DefaultLightHandle};
        while (lights.size() < scene.lights.size()) {
            lights.push_back(CreateDirectionalLight(Vec3F{0, 0, -1}));
            ASSERT_GE(lights.back(), 0);
        }
        for (size_t j = 0; j < lights.size(); ++j) {
            LightParams* p = LightParamsOf(lights[j]);
            ASSERT_NE(p, nullptr);
            for (int c = 0; c < 3; ++c) {
                p->diffuse[c] = static_cast<float>(scene.lights[j][c]);
                p->specular[c] = 0.0f;
            }
        }
        LightTable.resend = 1;
        ModelSpec spec;
        if (scene.normalMap) {
            spec.materials[0].normalMaps = 1;
            spec.materials[0].normalMapTexture = Plain(&spec, 0x8080FFu);  // straight out of the quad
        }
        ModelObject* receiver = VariantQuad(spec, 320, 240);
        ASSERT_EQ(SetShadowMapUseSlot(0, shadow), 0);
        for (const Flags& c : scene.cases) {
            std::string name = std::string(scene.name) + ", flags";
            for (size_t j = 0; j < c.flags.size(); ++j) {
                ASSERT_EQ(SetLightShadowMapFlag(lights[j], 0, c.flags[j]), 0);
                name += " " + std::to_string(c.flags[j]);
            }
            const std::array<uint32_t, 2> got = DrawHalves(receiver, nullptr, name);
            EXPECT_EQ(LightTable.enabledCount, static_cast<int>(lights.size())) << name;
            for (int half = 0; half < 2; ++half) {
                const Colour3 t = Texel(half ? kRightTexel : kLeftTexel);
                Colour3 want{};
                for (size_t j = 0; j < lights.size(); ++j)
                    if (half || !(c.dark >> j & 1))
                        for (int i = 0; i < 3; ++i) want[i] += t[i] * scene.lights[j][i];
                ExpectNear(got[half], Stored(want), name + (half ? ", right" : ", left"));
                worst = std::max(worst, Worst(got[half], Stored(want)));
            }
        }
        ASSERT_EQ(SetShadowMapUseSlot(0, -1), 0);
        for (size_t j = 1; j < lights.size(); ++j) EXPECT_EQ(DeleteLight(lights[j]), 0);
        ASSERT_EQ(SetLightShadowMapFlag(DefaultLightHandle, 0, 0), 0);
    }
    std::printf("[ worst    ] Direct3D 11 shadow flags: %d/255\n", worst);
}

// Every entry of the model pack compiles and links on this GL: each pixel
// entry with a vertex entry of its pass, each vertex entry with a pixel one.
TEST_F(ModelGlPack, EveryModelPackEntryCompilesAndLinks)
{
    StartOn(kGfxBackendDirect3D11);
    ASSERT_TRUE(Graphics_D3D11_ShaderPack_LoadModel());
    const auto kStart = [](int table) { return KyShader::ModelTableStart(table); };
    // The vertex table each pixel table is drawn with, and back.
    const int vertexOf[18] = {0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 7, 5, 8, 8, 6, 9, 9, 9};
    const int pixelOf[18] = {0, 4, 0, 0, 0, 11, 14, 11, 14, 17};
    const auto code = [](int entry) { return D3D11ShaderPack.ModelCode[entry]; };
    int checked = 0;
    for (int table = 1; table <= 17; ++table)
        for (int entry = kStart(table); entry < kStart(table + 1); ++entry) {
            const bool vertex = vertexOf[table] == 0;
            const int partner = vertex ? kStart(pixelOf[table]) : kStart(vertexOf[table]);
            const D3D11ShaderCode vs = code(vertex ? entry : partner), ps = code(vertex ? partner : entry);
            ASSERT_TRUE(vs.code && ps.code) << "entry " << entry;
            std::string error;
            EXPECT_TRUE(KyPlatform::D3D11ShaderRecordsLink(vs.code, vs.size, ps.code, ps.size, &error))
                << "table " << table << " entry " << entry - kStart(table) << ": " << error;
            ++checked;
        }
    EXPECT_EQ(checked, KyShader::kModelEntryCount);
}

INSTANTIATE_TEST_SUITE_P(BackEnds, ModelGl, testing::Values(kGfxBackendDirect3D11, kGfxBackendDirect3D9),
                         [](const testing::TestParamInfo<int>& info) {
                             return info.param == kGfxBackendDirect3D9 ? std::string("Direct3D9")
                                                                       : std::string("Direct3D11");
                         });

}  // namespace
}  // namespace KyTest
