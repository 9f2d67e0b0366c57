// The Direct3D 9 model draw on the stand-in's recording double: the mesh
// state (blend table, texture factor, colour sources, shader digits), the
// fixed-function stage chains of each material kind, the shader-path
// texture slots, the CPU draw calls and outlines, instanced draw-call
// splitting and the outline pass's conditions. Also the outline width both
// back ends share.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "D3D9TestSupport.h"
#include "ModelBuilder.h"
#include "ModelTestSupport.h"
#include "d3d9/KyD3D9DrawState.h"
#include "d3d9/KyD3D9ModelShaders.h"
#include "d3d9draw/KyD3D9Backend.h"
#include "graphics/KyGraphicsInternal.h"
#include "graphics/KyGraphicsRestore.h"
#include "graphics/KyGraphicsShader.h"
#include "graphics/KyGraphicsView.h"
#include "model/KyModelD3D9.h"
#include "model/KyModelMatrix.h"
#include "win/kyshader.h"

namespace {

using namespace KyLib;
using namespace ModelFixture;

// Stand-in handles of the default textures, so that stages show which one
// they got.
constexpr HandleValue kWhite = 9001, kBlack = 9002, kRamp4 = 9003, kRamp256 = 9004;
// Material texture i has the graph 100 + i.
constexpr HandleValue kTextureBase = 100;

// Turns a D3DTOP value into its name so that a stage chain reads as text in a failed expectation.
// A value missing from the table prints as its number, so an unexpected op still shows up and
// cannot pass for a listed one.
std::string Op(int value)
{
    // Built once, on the first call, and shared by every later call.
    static const std::map<int, std::string> kNames = {
        {D3DTOP_DISABLE, "DISABLE"},
        {D3DTOP_SELECTARG1, "SELECTARG1"},
        {D3DTOP_MODULATE, "MODULATE"},
        {D3DTOP_MODULATE2X, "MODULATE2X"},
        {D3DTOP_ADD, "ADD"},
        {D3DTOP_BLENDTEXTUREALPHA, "BLENDTEXTUREALPHA"},
        {D3DTOP_BLENDFACTORALPHA, "BLENDFACTORALPHA"},
        {D3DTOP_BLENDCURRENTALPHA, "BLENDCURRENTALPHA"},
    };
    const auto found = kNames.find(value);
    return found != kNames.end() ? found->second : std::to_string(value);
}

// Names the six D3DTA argument selectors by index: 0 DIFFUSE, 1 CURRENT, 2 TEXTURE, 3 TFACTOR, 4
// SPECULAR, 5 TEMP. Anything outside 0..5 prints as its number. That covers -1 for a field the
// setup never wrote, and any value carrying modifier bits.
std::string Arg(int value)
{
    static const char* const kNames[] = {"DIFFUSE", "CURRENT", "TEXTURE", "TFACTOR", "SPECULAR", "TEMP"};
    // The range check keeps the array index in bounds; for example, -1 gives "-1" rather than
    // reading before the array.
    return value >= 0 && value <= 5 ? kNames[value] : std::to_string(value);
}

// Short label for a stage texture: "-" for none, W, K, R4 and R256 for the four default textures
// the fixture installs, and T0..T7 for material textures 100..107. For example, 102 gives "T2".
// Any other handle prints as its number.
std::string Texture(intptr_t handle)
{
    switch (handle) {
    case 0: return "-";
    case kWhite: return "W";
    case kBlack: return "K";
    case kRamp4: return "R4";
    case kRamp256: return "R256";
    default:
        // Only eight material handles get a T label, which is more than any test here builds.
        return handle >= kTextureBase && handle < kTextureBase + 8 ? "T" + std::to_string(handle - kTextureBase)
                                                                   : std::to_string(handle);
    }
}

// "texture iINDEX rRESULT COLOUROP(ARG1,ARG2) ALPHAOP(ARG1,ARG2)"
std::string Describe(const D3D9StageSetup& s)
{
    // Every field of the stage goes into one string, so a difference in any field shows in the
    // vector diff that EXPECT_EQ prints.
    return Texture(s.texture) + " i" + std::to_string(s.texCoordIndex) + " r" + std::to_string(s.resultToTemp) + " " +
           Op(s.colourOp) + "(" + Arg(s.colourArg1) + "," + Arg(s.colourArg2) + ") " + Op(s.alphaOp) + "(" +
           Arg(s.alphaArg1) + "," + Arg(s.alphaArg2) + ")";
}

// Describes only the first stageCount stages, so stale entries past the count never enter the
// comparison.
std::vector<std::string> Chain(const D3D9StageBlendDesc& record)
{
    std::vector<std::string> out;
    for (int i = 0; i < record.stageCount; ++i) out.push_back(Describe(record.stages[i]));
    return out;
}

// A record as the mesh draw starts one: every stage field left alone.
D3D9StageBlendDesc FreshRecord()
{
    // Value-initialising first zeroes every other field of the record, including the blend fields
    // that the tests read back.
    D3D9StageBlendDesc record{};
    // Each stage gets texture 0 in its first field and -1 in the other eight. With -1 in place, a
    // test can tell a field the setup wrote from one it left untouched.
    for (D3D9StageSetup& s : record.stages) s = {0, -1, -1, -1, -1, -1, -1, -1, -1};
    return record;
}

// A shader record the stand-in accepts, for the model shader tables.
std::vector<DWORD> ShaderCode(bool vertex)
{
    // A zeroed record with only its stage and family set is enough for the recording device to
    // accept it as model shader code.
    KyShader::Record record{};
    record.stage = vertex ? KyShader::kStageVertex : KyShader::kStagePixel;
    record.family = vertex ? KyShader::kVertexModel : KyShader::kPixelD3D9;
    // Rounds the byte size up to whole DWORDs so the final partial word fits; for example, 10
    // bytes would need (10 + 3) / 4 = 3 DWORDs.
    std::vector<DWORD> code((KyShader::RecordSize(0, 0) + 3) / 4);
    KyShader::RecordWrite(record, reinterpret_cast<uint8_t*>(code.data()));
    return code;
}

// Runs the Direct3D 9 model draw against the recording device. Each test then reads the calls it
// made, the state cache and the constant cache. SetUp leaves a ready device, a started model
// system and known default-texture handles. TearDown undoes all of it in reverse.
class ModelD3D9Draw : public KyTest::D3D9Test {
protected:
    void SetUp() override
    {
        // The base SetUp has to run first, because everything below writes into the D3D9 globals
        // it prepares.
        KyTest::D3D9Test::SetUp();
        // The recording back end stands for the graphics core's side, with
        // a device that is ready.
        static GfxBackendOps ops = [] {
            GfxBackendOps o = *KyTest::RecordingBackend();
            o.Device_IsReady = [] { return 1; };
            return o;
        }();
        GfxBackendInstall(kGfxBackendDirect3D9, &ops);
        // The device is created before the hardware is marked ready and before the model system
        // starts, because both depend on it.
        ASSERT_EQ(SetUpDevice(), 0);
        GraphicsState.hardwareReady = 1;
        ASSERT_EQ(ModelSystemStartUp(), 0);
        // With mixed vertex processing on, the tests take the buffer paths unless they switch it
        // off, as the CPU-path test does.
        D3D9GlobalObjects.MixedVertexProcessing = 1;
        // These distinct handles let Texture() show which default texture a stage received.
        ModelDefaultTextures.white = kWhite;
        ModelDefaultTextures.black = kBlack;
        ModelDefaultTextures.fourStepRamp = kRamp4;
        ModelDefaultTextures.greyRamp = kRamp256;
        // Cleared in every SetUp so that shader indices chosen in one test cannot carry over into
        // the next.
        D3D9ModelShaderIndices = {};
        ModelSystemState.shaderMode = 0;
        LightingOff = 0;
    }
    void TearDown() override
    {
        // Resets the mode and light count that some tests change. It also resets the default
        // textures to -1 before the model system shuts down.
        ModelSystemState.shaderMode = 0;
        LightTable.enabledCount = 0;
        ModelDefaultTextures.white = ModelDefaultTextures.black = -1;
        ModelDefaultTextures.fourStepRamp = ModelDefaultTextures.greyRamp = -1;
        // The shader code pointers refer to this fixture's vectors, which are destroyed with the
        // fixture. They are released and then nulled so that the next test starts without them.
        Graphics_D3D9_ModelShaders_Release();
        for (auto*& code : D3D9ModelShaderSet.vertexUnlit.code) code = nullptr;
        for (auto*& code : D3D9ModelShaderSet.pixelPlainUnlit.code) code = nullptr;
        ModelSystemShutDown();
        GraphicsState.hardwareReady = 0;
        KyTest::D3D9Test::TearDown();
    }

    // An instance of a spec whose textures are 100, 101, ..., with its
    // inherited visibility, scales and opacity worked out as a draw would.
    static ModelObject* Make(ModelSpec spec, int textures = 0)
    {
        // Texture i gets handle 100 + i; for example, textures = 2 adds 100 and 101, which show as
        // T0 and T1.
        for (int i = 0; i < textures; ++i) spec.textures.push_back({kTextureBase + i, false, {}, 0});
        ModelObject* model = Instance(BuildInstance(BuildBase(spec)));
        // Walking the frame tree from the root with no parent fills the inherited opacity, scale
        // and visibility that the mesh setup reads.
        ModelFrameTreeWalk(&model->frames[0], nullptr);
        return model;
    }

    // The unlit rigid-and-skinned model shaders, so that the shader path
    // binds.
    void ProvideShaders()
    {
        // Without this flag the draw takes the fixed-function path, even when shader code is
        // present.
        GraphicsState.programmableShaders = 1;
        // All twelve unlit vertex slots share the same accepted record. The size is in bytes: the
        // DWORD count times four.
        for (int i = 0; i < 12; ++i) {
            D3D9ModelShaderSet.vertexUnlit.code[i] = vertexCode_.data();
            D3D9ModelShaderSet.vertexUnlit.codeSize[i] = static_cast<uint32_t>(vertexCode_.size() * sizeof(DWORD));
        }
        // Only slot 0 of the plain unlit pixel set is filled.
        D3D9ModelShaderSet.pixelPlainUnlit.code[0] = pixelCode_.data();
        D3D9ModelShaderSet.pixelPlainUnlit.codeSize[0] = static_cast<uint32_t>(pixelCode_.size() * sizeof(DWORD));
    }

    // Built per test object, so the pointers ProvideShaders stores are valid only during that
    // test.
    std::vector<DWORD> vertexCode_ = ShaderCode(true);
    std::vector<DWORD> pixelCode_ = ShaderCode(false);
};

// ---- Mesh state ----------------------------------------------------------------------------------------------

TEST_F(ModelD3D9Draw, TheBlendModeTableAndTheTextureFactor)
{
    // One row per blend mode: the premultiplied choice, then the expected enable, source and
    // destination.
    struct Case {
        int mode;
        bool premultiplied;
        int enable, source, destination;
    };
    // Known values in the device cache. Mode 0 expects them back, which shows that mode 0 copies
    // the current device blend with blending off.
    const int cachedSource = D3DBLEND_DESTCOLOR, cachedDestination = D3DBLEND_INVDESTCOLOR;
    // Modes 3 and 12 expect 7, 8 and 9, the sentinels written into the record below. This shows
    // that the setup does not touch modes without a table row.
    const Case cases[] = {
        {0, false, 0, cachedSource, cachedDestination},
        {1, false, 1, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA},
        {1, true, 1, D3DBLEND_ONE, D3DBLEND_INVSRCALPHA},
        {2, false, 1, D3DBLEND_SRCALPHA, D3DBLEND_ONE},
        {2, true, 1, D3DBLEND_ONE, D3DBLEND_ONE},
        {4, false, 1, D3DBLEND_ZERO, D3DBLEND_SRCCOLOR},
        {11, false, 1, D3DBLEND_ZERO, D3DBLEND_SRCCOLOR},
        {10, true, 1, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA},
        {14, false, 1, D3DBLEND_ONE, D3DBLEND_ZERO},
        // Modes without a row keep what the record held.
        {3, false, 7, 8, 9},
        {12, false, 7, 8, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // Set again on every pass, because an earlier case's setup may have changed the cache.
        D3D9StateCache.SrcBlend = cachedSource;
        D3D9StateCache.DestBlend = cachedDestination;
        ModelObject* model = Make(RigidQuad());
        // The case's premultiplied choice goes through the model's pixelShaderFlag. For modes 1
        // and 2 this turns an SRCALPHA source into ONE.
        model->pixelShaderFlag = c.premultiplied ? 1 : 0;
        ModelMesh* mesh = &model->meshes[0];
        mesh->blendMode = c.mode;
        D3D9StageBlendDesc record = FreshRecord();
        // Sentinel values that a mode without a row leaves in place.
        record.alphaBlendEnable = 7, record.srcBlend = 8, record.destBlend = 9;
        ModelD3D9ShaderDigits digits{};
        // Starts at -1 so that any write by the setup is visible.
        int32_t specular = -1;
        ASSERT_TRUE(ModelD3D9MeshStateSetup(&digits, &record, mesh, &specular));
        EXPECT_EQ(record.alphaBlendEnable, c.enable);
        EXPECT_EQ(record.srcBlend, c.source);
        EXPECT_EQ(record.destBlend, c.destination);
        // Every case leaves separate alpha blending off, keeps srcBlendAlpha at its -1 sentinel
        // and keeps opaque white as the factor, because opacity is 1.
        EXPECT_EQ(record.separateAlphaBlendEnable, 0);
        EXPECT_EQ(record.srcBlendAlpha, -1);
        EXPECT_EQ(record.textureFactor, 0xFFFFFFFFu);
    }

    // Half the opacity with the parameter 255 halves the factor's alpha; a
    // parameter override of the mesh wins over the material's.
    ModelObject* model = Make(RigidQuad());
    ModelMesh* mesh = &model->meshes[0];
    // Opacity 0.5 with the default parameter gives an alpha of 0.5 × 255 = 127.5, which truncates
    // to 0x7F, so the expected factor is 0x7FFFFFFF.
    mesh->inherited.combinedOpacity = 0.5f;
    D3D9StageBlendDesc record = FreshRecord();
    ModelD3D9ShaderDigits digits{};
    int32_t specular = 0;
    ASSERT_TRUE(ModelD3D9MeshStateSetup(&digits, &record, mesh, &specular));
    EXPECT_EQ(record.textureFactor, 0x7FFFFFFFu);
    // A parameter of 100 gives 0.5 × 100 = 50 = 0x32 as the alpha, so the factor becomes
    // 0x32FFFFFF.
    mesh->blendParam = 100;
    ASSERT_TRUE(ModelD3D9MeshStateSetup(&digits, &record, mesh, &specular));
    EXPECT_EQ(record.textureFactor, 0x32FFFFFFu);

    // A mesh whose scaled diffuse alpha is (almost) 0 is not drawn.
    mesh->inherited.combinedScalePresent = 1;
    // Only the first row's fourth component is tiny; every other component stays 1.
    mesh->inherited.combinedScale = {{1, 1, 1, 1e-8f}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}};
    // A false return tells the caller to skip the mesh.
    EXPECT_FALSE(ModelD3D9MeshStateSetup(&digits, &record, mesh, &specular));
}

TEST_F(ModelD3D9Draw, ShaderDigitsSpecularAndColourSources)
{
    // Each row gives a material setup and then the four expected digit fields and the specular
    // switch.
    struct Case {
        const char* name;
        bool shaders;
        int type;
        int diffuseGradBlend, specularGradBlend, sphereMode;
        bool specularColour, secondLayer, normalMap, specularMap;
        ModelD3D9ShaderDigits digits;
        int specular;
    };
    // The expected digit fields are written as sums, one term per feature. For example, toon 1
    // adds 160, 80 and 1 to the 1920 of b as its gradation and specular options change.
    const Case cases[] = {
        {"plain", true, 0, 0, 0, 3, false, false, false, false, {0, 0, 0, 0}, 0},
        {"plain with specular", true, 0, 0, 0, 3, true, false, false, false, {1, 1, 0, 1}, 1},
        {"toon 1, multiplied gradation, specular gradation added",
         true,
         1,
         2,
         1,
         3,
         true,
         false,
         false,
         false,
         {1, 1920 + 160 + 80 + 1, 0, 161280 + 1344 + 672 + 1},
         1},
        {"toon 1 without specular skips the specular-gradation digit",
         true,
         1,
         0,
         1,
         3,
         false,
         false,
         false,
         false,
         {0, 1920, 0, 161280},
         0},
        {"toon 2 with a multiplying sphere map",
         true,
         2,
         0,
         0,
         2,
         false,
         false,
         false,
         false,
         {0, 2880 + 320, 0, 169344 + 2688},
         0},
        {"toon 2 with an adding sphere map",
         true,
         2,
         0,
         0,
         1,
         false,
         false,
         false,
         false,
         {0, 2880 + 640, 0, 169344 + 5376},
         0},
        {"second layer of blend type 1", true, 0, 0, 0, 3, false, true, false, false, {0, 7680, 0, 32256}, 0},
        {"normal map", true, 0, 0, 0, 3, false, false, true, false, {160, 20, 4, 168}, 0},
        {"specular map", true, 0, 0, 0, 3, false, false, false, true, {0, 40, 0, 336}, 0},
        // Without shaders a toon material has no specular.
        {"toon 1 without shaders", false, 1, 0, 0, 3, true, false, false, false, {0, 1920, 0, 161280}, 0},
    };
    // Each case builds a fresh model, so no digit state carries over between rows.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The no-shader row checks that a toon material loses its specular when programmable
        // shaders are off.
        GraphicsState.programmableShaders = c.shaders ? 1 : 0;
        // Lighting is turned on before each setup, so the LightingEnable read below shows what the
        // material type chose.
        Graphics_D3D9_Light_EnableLighting(1);
        ModelSpec spec = RigidQuad();
        spec.materials[0].type = c.type;
        // Only toon 2 gets a sphere texture (material texture 0). Every other type has -1.
        spec.materials[0].sphere = c.type == 2 ? 0 : -1;
        spec.materials[0].sphereMode = c.sphereMode;
        if (c.specularColour) spec.materials[0].specular = {0.5f, 0.5f, 0.5f, 1};
        // A second layer combined with blend type 1 selects the second-layer digits.
        if (c.secondLayer) spec.materials[0].layers = 2, spec.materials[0].secondBlend = 1;
        if (c.normalMap) spec.materials[0].normalMaps = 1;
        ModelObject* model = Make(spec, 1);
        ModelMesh* mesh = &model->meshes[0];
        mesh->material->diffuseGradBlendType = c.diffuseGradBlend;
        mesh->material->specularGradBlendType = c.specularGradBlend;
        // Set on the instance's material after building, so the setup sees a specular map count of
        // one.
        mesh->material->specularMapCount = c.specularMap ? 1 : 0;
        D3D9StageBlendDesc record = FreshRecord();
        ModelD3D9ShaderDigits digits{};
        int32_t specular = -1;
        ASSERT_TRUE(ModelD3D9MeshStateSetup(&digits, &record, mesh, &specular));
        EXPECT_EQ(digits.a, c.digits.a);
        EXPECT_EQ(digits.b, c.digits.b);
        EXPECT_EQ(digits.i, c.digits.i);
        EXPECT_EQ(digits.c, c.digits.c);
        EXPECT_EQ(specular, c.specular);
        // The setup writes the same specular value both into the out-parameter and into the device
        // state cache.
        EXPECT_EQ(D3D9StateCache.SpecularEnable, c.specular);
        // Toon materials drawn without shaders take both colours from the
        // vertices, which the CPU lighting fills; they are never lit by
        // the device.
        const bool cpuToon = !c.shaders && c.type != 0;
        EXPECT_EQ(D3D9StateCache.DiffuseFromVertex, cpuToon ? 1 : 0);
        EXPECT_EQ(D3D9StateCache.SpecularFromVertex, cpuToon ? 1 : 0);
        // Every non-zero type switches device lighting off, whether or not shaders are on.
        EXPECT_EQ(D3D9StateCache.LightingEnable, c.type == 0 ? 1 : 0);
    }
}

// ---- Texture stages --------------------------------------------------------------------------------------------

TEST_F(ModelD3D9Draw, FixedFunctionStageChains)
{
    // Each row gives a material setup, then the full expected stage chain as Describe strings.
    struct Case {
        const char* name;
        int type;
        bool tempRegister;
        int layers, secondBlend, diffuseGradBlend, specularGradBlend, sphereMode, blendMode;
        float opacity;
        std::vector<std::string> chain;
    };
    // The closing stage: no texture and DISABLE for both colour and alpha.
    const std::string close = "- i0 r0 DISABLE(TEXTURE,DIFFUSE) DISABLE(TEXTURE,DIFFUSE)";
    // Stages after the first pass the running alpha straight through.
    const std::string keepAlpha = " SELECTARG1(CURRENT,CURRENT)";
    // With temporary registers (HasTssArgTemp), toon 1 writes its diffuse gradation to TEMP (r1)
    // and combines it in an extra stage. Without them, the gradation is added in place. An opacity
    // below 1 appends a stage that multiplies alpha by the factor.
    const Case cases[] = {
        {"no layer: white modulated",
         0,
         true,
         0,
         0,
         0,
         0,
         3,
         1,
         1.0f,
         {"W i0 r0 MODULATE(TEXTURE,DIFFUSE) MODULATE(TEXTURE,DIFFUSE)", close}},
        {"half opacity adds the opacity stage",
         0,
         true,
         1,
         0,
         0,
         0,
         3,
         1,
         0.5f,
         {"T0 i0 r0 MODULATE(TEXTURE,DIFFUSE) MODULATE(TEXTURE,DIFFUSE)",
          "- i0 r0 SELECTARG1(CURRENT,DIFFUSE) MODULATE(CURRENT,TFACTOR)", close}},
        {"blend mode 11 fades the colour by the factor",
         0,
         true,
         1,
         0,
         0,
         0,
         3,
         11,
         0.5f,
         {"T0 i0 r0 MODULATE(TEXTURE,DIFFUSE) MODULATE(TEXTURE,DIFFUSE)",
          "- i0 r0 BLENDFACTORALPHA(CURRENT,TFACTOR) SELECTARG1(CURRENT,DIFFUSE)", close}},
        {"second layer multiplied",
         0,
         true,
         2,
         2,
         0,
         0,
         3,
         1,
         1.0f,
         {"T0 i0 r0 MODULATE(TEXTURE,DIFFUSE) MODULATE(TEXTURE,DIFFUSE)",
          "T1 i1 r0 MODULATE(TEXTURE,CURRENT)" + keepAlpha, close}},
        {"second layer of another type blends by its alpha",
         0,
         true,
         2,
         7,
         0,
         0,
         3,
         1,
         1.0f,
         {"T0 i0 r0 MODULATE(TEXTURE,DIFFUSE) MODULATE(TEXTURE,DIFFUSE)",
          "T1 i1 r0 BLENDTEXTUREALPHA(TEXTURE,CURRENT)" + keepAlpha, close}},
        {"toon 1 without temporary registers",
         1,
         false,
         0,
         0,
         0,
         1,
         3,
         1,
         1.0f,
         {"W i0 r0 MODULATE(TEXTURE,DIFFUSE) MODULATE(TEXTURE,DIFFUSE)",
          "R256 i1 r0 BLENDTEXTUREALPHA(TEXTURE,CURRENT)" + keepAlpha, "R4 i2 r0 ADD(TEXTURE,CURRENT)" + keepAlpha,
          close}},
        {"toon 1 with temporary registers, specular gradation blended",
         1,
         true,
         0,
         0,
         0,
         0,
         3,
         1,
         1.0f,
         {"W i0 r0 MODULATE(TEXTURE,DIFFUSE) MODULATE(TEXTURE,DIFFUSE)",
          "R256 i1 r1 BLENDTEXTUREALPHA(TEXTURE,CURRENT)" + keepAlpha,
          "R4 i2 r0 MODULATE(TEXTURE,SPECULAR)" + keepAlpha,
          "- i0 r0 BLENDCURRENTALPHA(CURRENT,TEMP) SELECTARG1(TEMP,CURRENT)", close}},
        {"toon 1 with temporary registers, specular gradation added, then the opacity stage",
         1,
         true,
         0,
         0,
         2,
         1,
         3,
         1,
         0.5f,
         {"W i0 r0 MODULATE(TEXTURE,DIFFUSE) MODULATE(TEXTURE,DIFFUSE)",
          "R256 i1 r1 MODULATE(TEXTURE,CURRENT)" + keepAlpha, "R4 i2 r0 MODULATE(TEXTURE,SPECULAR)" + keepAlpha,
          "- i0 r0 ADD(TEMP,CURRENT) SELECTARG1(TEMP,CURRENT)",
          "- i0 r0 SELECTARG1(CURRENT,DIFFUSE) MODULATE(CURRENT,TFACTOR)", close}},
        {"toon 2 with an adding sphere map",
         2,
         true,
         0,
         0,
         2,
         0,
         1,
         1,
         1.0f,
         {"W i0 r0 MODULATE(TEXTURE,DIFFUSE) MODULATE(TEXTURE,DIFFUSE)", "T0 i2 r0 ADD(TEXTURE,CURRENT)" + keepAlpha,
          "R256 i1 r0 MODULATE(TEXTURE,CURRENT)" + keepAlpha, "- i-1 r0 ADD(SPECULAR,CURRENT)" + keepAlpha, close}},
        {"toon 2 whose sphere map is off",
         2,
         true,
         0,
         0,
         0,
         0,
         3,
         1,
         1.0f,
         {"W i0 r0 MODULATE(TEXTURE,DIFFUSE) MODULATE(TEXTURE,DIFFUSE)",
          "R256 i1 r0 BLENDTEXTUREALPHA(TEXTURE,CURRENT)" + keepAlpha, "- i-1 r0 ADD(SPECULAR,CURRENT)" + keepAlpha,
          close}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The device's support for the TEMP argument decides whether toon chains can use r1.
        D3D9GlobalObjects.HasTssArgTemp = c.tempRegister ? 1 : 0;
        ModelSpec spec = Toon();
        spec.materials[0].type = c.type;
        spec.materials[0].layers = c.layers;
        // Texture index 0 and second texture index 1 resolve to handles 100 and 101, labelled T0
        // and T1.
        spec.materials[0].texture = 0;
        spec.materials[0].secondTexture = 1;
        spec.materials[0].secondBlend = c.secondBlend;
        spec.materials[0].sphere = c.type == 2 ? 0 : -1;
        spec.materials[0].sphereMode = c.sphereMode;
        spec.materials[0].blendMode = c.blendMode;
        ModelObject* model = Make(spec, 2);
        ModelMesh* mesh = &model->meshes[0];
        mesh->material->diffuseGradBlendType = c.diffuseGradBlend;
        mesh->material->specularGradBlendType = c.specularGradBlend;
        // Set on the instance after the walk, so the setup reads this opacity directly.
        mesh->inherited.combinedOpacity = c.opacity;
        D3D9StageBlendDesc record = FreshRecord();
        ModelD3D9ShaderDigits digits{};
        int32_t specular = 0;
        ASSERT_TRUE(ModelD3D9MeshStateSetup(&digits, &record, mesh, &specular));
        // The fourth argument is 0 here, where ShaderPathTextureSlots passes 1. The specular value
        // comes from the mesh setup just above.
        ModelD3D9MaterialStagesSetup(nullptr, &record, mesh, 0, specular);
        EXPECT_EQ(Chain(record), c.chain);
        // The chain is sent up to its closing stage.
        EXPECT_EQ(D3D9StateCache.Stages[c.chain.size() - 1].colourOp, D3DTOP_DISABLE);
    }
}

TEST_F(ModelD3D9Draw, ShaderPathTextureSlots)
{
    // The shader path lays out fixed texture slots instead of a fixed-function chain.
    GraphicsState.programmableShaders = 1;
    ModelSpec spec = Toon();
    spec.materials[0].layers = 2;
    spec.materials[0].texture = 0;
    spec.materials[0].secondTexture = 1;
    // Specular gradation 2 selects material texture 2, which Make(spec, 3) creates as handle 102.
    spec.materials[0].toonSpecular = 2;
    ModelObject* model = Make(spec, 3);
    ModelMesh* mesh = &model->meshes[0];
    mesh->material->outlineColor[0] = 0.25f;
    mesh->material->outlineWidth = 0.5f;
    // Texture 2's addressing and filter settings should reach sampler 4, where its gradation
    // lands.
    model->textures[2].addressU = D3DTADDRESS_MIRROR;
    model->textures[2].filterMode = 1;
    D3D9StageBlendDesc record = FreshRecord();
    ModelD3D9ShaderDigits digits{};
    int32_t specular = 0;
    ASSERT_TRUE(ModelD3D9MeshStateSetup(&digits, &record, mesh, &specular));
    ModelD3D9MaterialStagesSetup(nullptr, &record, mesh, 1, specular);
    // Diffuse, (no normal map), white for the missing specular map, the
    // 256-level ramp for gradation -2, the material's specular gradation,
    // the second layer on 7 and the three empty shadow slots.
    const std::vector<std::string> textures = {"T0", "-", "W", "R256", "T2", "-", "-", "T1", "-", "-", "-"};
    // The shader path always fills eleven slots, empty ones included.
    ASSERT_EQ(record.stageCount, 11);
    for (int i = 0; i < 11; ++i) EXPECT_EQ(Texture(record.stages[i].texture), textures[static_cast<size_t>(i)]) << i;
    EXPECT_EQ(D3D9StateCache.AddressU[4], D3DTADDRESS_MIRROR);
    // Only U was set to mirror; W stays clamped. Filter mode 1 gives linear minification with no
    // mip filtering.
    EXPECT_EQ(D3D9StateCache.AddressW[4], D3DTADDRESS_CLAMP);
    EXPECT_EQ(D3D9StateCache.MinFilter[4], D3DTEXF_LINEAR);
    EXPECT_EQ(D3D9StateCache.MipFilter[4], D3DTEXF_NONE);
    // The lookup volume on sampler 6, linear and clamped.
    EXPECT_EQ(D3D9StateCache.Stages[6].texture, reinterpret_cast<intptr_t>(D3D9GlobalObjects.MaxLumVolume));
    EXPECT_EQ(D3D9StateCache.MagFilter[6], D3DTEXF_LINEAR);
    EXPECT_EQ(D3D9StateCache.AddressV[6], D3DTADDRESS_CLAMP);
    // The outline colour and its inverse width for the toon shaders, and
    // the untransformed texture coordinates.
    const auto* pixel = reinterpret_cast<const float*>(D3D9ConstCache.sets[kD3D9PixelFloat][2].values);
    // Pixel set 2: register 6's x holds the outline colour's red, 0.25. Register 7's w holds 1 /
    // 0.5 = 2, the inverse of the outline width.
    EXPECT_EQ(pixel[4 * 6], 0.25f);
    EXPECT_EQ(pixel[4 * 7 + 3], 2.0f);
    const auto* vertex = reinterpret_cast<const float*>(D3D9ConstCache.sets[kD3D9VertexFloat][2].values);
    // Vertex set 2 holds rows at registers 88 and 89 that pass texture coordinates through
    // unchanged.
    EXPECT_EQ(vertex[4 * 88], 1.0f);
    EXPECT_EQ(vertex[4 * 89 + 1], 1.0f);
    EXPECT_EQ(vertex[4 * 89], 0.0f);
}

// ---- Drawing ---------------------------------------------------------------------------------------------------

TEST_F(ModelD3D9Draw, TheCpuPathDrawsFromMemoryWithItsVertexFormat)
{
    // No hardware vertex processing and no shaders: the rigid list has no
    // buffers and is drawn from its CPU array, with two coordinate sets
    // (and the two of the toon lighting) four floats wide.
    D3D9GlobalObjects.MixedVertexProcessing = 0;
    // Two coordinate sets make the CPU stride 96. The single-set quads below draw with 80.
    ModelSpec spec = RigidQuad();
    spec.meshes[0].texCoordSets = 2;
    ModelObject* model = Make(spec);
    // Building the buffers with vertex processing off leaves this rigid list to its CPU array.
    ASSERT_EQ(ModelVertexBuffersBuildAll(0), 0);
    ModelD3D9SetupDraw(model);
    ClearCalls();
    ModelD3D9DrawMesh(&model->meshes[0], -1);
    // The format set for the CPU draw comes from ModelD3D9CpuFvf for the list's kind.
    EXPECT_EQ(Calls("IDirect3DDevice9::SetFVF"), std::vector<std::string>{"IDirect3DDevice9::SetFVF(0xAA04D2)"});
    // The arguments are triangle list (4), base vertex 0, 4 vertices, 2 triangles, 16-bit indices
    // (101) and a 96-byte stride.
    EXPECT_EQ(Calls("IDirect3DDevice9::DrawIndexed"),
              std::vector<std::string>{"IDirect3DDevice9::DrawIndexedPrimitiveUP(4,0,4,2,101,96)"});
    EXPECT_EQ(ModelD3D9CpuFvf(0), 0x000A0200u | 0xD2u);
    EXPECT_EQ(ModelD3D9CpuFvf(6), 0xAAAA0800u | 0xD2u);
    // A kind with no CPU format gives 0.
    EXPECT_EQ(ModelD3D9CpuFvf(7), 0u);
    // The world matrix went to the device through the graphics core.
    EXPECT_EQ(model->frames[0].matrix44Valid, 1);

    // A second list of an unknown kind is skipped; a list index past the
    // mesh's lists draws nothing.
    ClearCalls();
    // Asking for list 1 of a one-list mesh makes no draw call.
    ModelD3D9DrawMesh(&model->meshes[0], 1);
    EXPECT_EQ(CallCount("IDirect3DDevice9::DrawIndexed"), 0);
}

TEST_F(ModelD3D9Draw, ARigidListWithoutAnIndexBufferFallsBackToTheCpu)
{
    ModelSpec spec = RigidQuad();
    // An empty second list is added; after building, it is set to kind 4, which the draw does not
    // handle.
    spec.meshes[0].lists.push_back(ListSpec{});
    ModelObject* model = Make(spec);
    ASSERT_EQ(ModelVertexBuffersBuildAll(0), 0);
    model->base->triangleLists[1].vertexKind = 4;
    auto* block = static_cast<ModelD3D9VertexBufferBlock*>(model->base->triangleLists[0].vertexBufferBlock);
    ASSERT_NE(block, nullptr);
    // The index buffer is detached so the rigid list has no index buffer to draw from, and is kept
    // for putting back.
    IDirect3DIndexBuffer9* kept = block->buffers.indexBuffer;
    block->buffers.indexBuffer = nullptr;
    ModelD3D9SetupDraw(model);
    ClearCalls();
    ModelD3D9DrawMesh(&model->meshes[0], -1);
    // Only list 0 draws, from memory, with the single-set stride of 80.
    EXPECT_EQ(Calls("IDirect3DDevice9::DrawIndexed"),
              std::vector<std::string>{"IDirect3DDevice9::DrawIndexedPrimitiveUP(4,0,4,2,101,80)"});
    // Put back so the block holds the buffer it was built with again.
    block->buffers.indexBuffer = kept;
}

TEST_F(ModelD3D9Draw, SkinnedCpuListsShareOneIdentityWorld)
{
    ModelSpec spec = SkinnedFour();
    // A copy of the first list, so two skinned lists share one mesh.
    spec.meshes[0].lists.push_back(spec.meshes[0].lists[0]);
    ModelObject* model = Make(spec);
    // Bone 1 moves by 5 in x. Since every vertex hangs on bone 0, nothing drawn should move.
    model->frames[0].boneTable[1]->f[0][3] = 5.0f;
    ModelD3D9SetupDraw(model);
    // The setup alone leaves the flag at 0; the draw sets it.
    EXPECT_EQ(ModelSystemState.backendDrawFlag, 0);
    KyTest::BackendCalls().clear();
    ModelD3D9DrawMesh(&model->meshes[0], -1);
    int worlds = 0;
    // rfind(prefix, 0) == 0 is a prefix match, so every world-setting call counts once.
    for (const std::string& call : KyTest::BackendCalls()) worlds += call.rfind("Transform_SetWorldDirect", 0) == 0;
    // One world transform covers both lists' draws, because the skinning already happened on the
    // CPU.
    EXPECT_EQ(worlds, 1);
    EXPECT_EQ(ModelSystemState.backendDrawFlag, 1);
    EXPECT_EQ(CallCount("IDirect3DDevice9::DrawIndexedPrimitiveUP"), 2);
    // The skinned positions are in the list's CPU array: the builder puts
    // every vertex on bone 0, which stays where it is.
    const ModelBaseTriangleList& list = model->base->triangleLists[0];
    float position[3];
    // The first vertex's position is at the start of the list's CPU array, at corner x = -1.
    std::memcpy(position, list.workBuffer1, sizeof position);
    EXPECT_EQ(position[0], -1.0f);
}

// The CPU draw skins every pair of a weight list: the vertices it draws
// carry the mean move of 8, 9, 12 or 16 equally weighted bones.
TEST_F(ModelD3D9Draw, TheCpuDrawSkinsWeightListsOfAnyLength)
{
    // 8 pairs is the shortest list here; 9, 12 and 16 check counts beyond it.
    for (const int pairs : {8, 9, 12, 16}) {
        SCOPED_TRACE(testing::Message() << pairs << " pairs");
        ModelObject* model = Make(WeightListQuad(pairs));
        WeightListBonesMove(model, pairs);
        ModelD3D9SetupDraw(model);
        KyPlatform::D3D9DoubleDraws().clear();
        ModelD3D9DrawMesh(&model->meshes[0], -1);
        // Exactly one draw of the four quad corners is expected.
        ASSERT_EQ(KyPlatform::D3D9DoubleDraws().size(), 1u);
        const KyPlatform::D3D9DrawRecord& draw = KyPlatform::D3D9DoubleDraws()[0];
        // The recorded vertex bytes are four strides long.
        ASSERT_EQ(draw.vertices.size(), 4u * static_cast<size_t>(draw.stride));
        // The x order in which the builder lays out the quad's corners.
        const float corners[4] = {-1, 1, 1, -1};
        for (int v = 0; v < 4; ++v) {
            float position[3];
            std::memcpy(position, draw.vertices.data() + static_cast<size_t>(draw.stride) * v, sizeof position);
            // Each corner moves by the mean of its bones' moves, which WeightListMove gives for
            // this pair count.
            EXPECT_NEAR(position[0], corners[v] + WeightListMove(pairs), 1e-5) << v;
        }
    }
}

// A bone scaled by 1.01 (rows of squared length 1.0201) makes the toon
// lighting renormalise the skinned normals; one of 1.0004 (about 1.0008)
// does not, and the lit intensity keeps the normal's length.
TEST_F(ModelD3D9Draw, ScaledBonesMakeTheToonLightingRenormalise)
{
    struct Case {
        float scale, intensity;
    };
    // At 1.01 the renormalised normal brings the intensity back to the light's 0.5. At 1.0004 the
    // normal keeps its length, so the intensity scales with it.
    const Case cases[] = {{1.01f, 0.5f}, {1.0004f, 0.5f * 1.0004f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        ModelSpec spec = Toon();
        // Kind 1 makes the list skinned, so the bone matrices reach the normals.
        spec.meshes[0].lists[0].kind = 1;
        ModelObject* model = Make(spec);
        // Scales the diagonal of the first three rows of bones 0 and 1, so every vertex gets the
        // same uniform scale.
        for (int bone = 0; bone < 2; ++bone)
            for (int r = 0; r < 3; ++r) model->frames[0].boneTable[bone]->f[r][r] = c.scale;
        ModelD3D9SetupDraw(model);
        // One directional light of diffuse 0.5 facing the quad.
        LightTable.enabledCount = 1;
        D3DLIGHT9 light{};
        light.Type = D3DLIGHT_DIRECTIONAL;
        light.Direction = {0, 0, -1};
        D3D9StateCache.Lights[0] = light;
        // The vertex constants the toon lighting reads the light's diffuse from.
        auto* diffuse = reinterpret_cast<float*>(D3D9ConstCache.device[kD3D9VertexFloat].values + 16 * 16);
        diffuse[0] = diffuse[1] = diffuse[2] = 0.5f;
        ModelD3D9DrawMesh(&model->meshes[0], -1);
        float intensity;
        // The lit intensity is read at byte 48 of the first vertex in the list's CPU array.
        std::memcpy(&intensity, static_cast<const uint8_t*>(model->base->triangleLists[0].workBuffer1) + 48, 4);
        EXPECT_FLOAT_EQ(intensity, c.intensity);
    }
}

TEST_F(ModelD3D9Draw, InstancedListsDrawInRunsOfTheirInstancesPerCall)
{
    ProvideShaders();
    ModelSpec spec = RigidQuad();
    spec.instanced = true;
    // Three instances per call: seven entries split into runs of 3, 3 and 1.
    spec.meshes[0].lists[0].instancesPerCall = 3;
    ModelObject* model = Make(spec);
    ASSERT_EQ(ModelVertexBuffersBuildAll(0), 0);
    // Each entry has 12 floats, three rows of four, so element 12e + 3 is entry e's first-row
    // translation, set to e.
    for (int e = 0; e < 7; ++e) model->instanceMatrices[12 * e + 3] = static_cast<float>(e);
    model->instanceMatrixCount = 7;
    ModelD3D9SetupDraw(model);
    ClearCalls();
    ModelD3D9DrawMesh(&model->meshes[0], -1);
    // A run of n instances draws 4n vertices and 2n triangles: 12 and 6 for the two full runs, 4
    // and 2 for the last.
    EXPECT_EQ(Calls("IDirect3DDevice9::DrawIndexed"),
              (std::vector<std::string>{"IDirect3DDevice9::DrawIndexedPrimitive(4,0,0,12,0,6)",
                                        "IDirect3DDevice9::DrawIndexedPrimitive(4,0,0,12,0,6)",
                                        "IDirect3DDevice9::DrawIndexedPrimitive(4,0,0,4,0,2)"}));
    // The last run's matrix: entry 6's, in the first registers.
    const auto* registers = reinterpret_cast<const float*>(D3D9ConstCache.sets[kD3D9VertexFloat][0].values);
    // The last run holds only entry 6, so register 94's w carries its translation of 6.
    EXPECT_EQ(registers[4 * 94 + 3], 6.0f);

    // With no instance matrices, the list makes no draw call.
    model->instanceMatrixCount = 0;
    ClearCalls();
    ModelD3D9DrawMesh(&model->meshes[0], -1);
    EXPECT_EQ(CallCount("IDirect3DDevice9::DrawIndexed"), 0);
}

TEST_F(ModelD3D9Draw, TheShaderPathSendsTheWorldMatrixAndBindsTheDeclaration)
{
    ProvideShaders();
    ModelObject* model = Make(SkinnedFour());
    ASSERT_EQ(ModelVertexBuffersBuildAll(0), 0);
    // Bone 1's second row gets a y translation of 3.
    model->frames[0].boneTable[1]->f[1][3] = 3.0f;
    ModelD3D9SetupDraw(model);
    ClearCalls();
    ModelD3D9DrawMesh(&model->meshes[0], -1);
    // With buffers and shaders present, nothing is drawn from memory.
    EXPECT_EQ(CallCount("IDirect3DDevice9::DrawIndexedPrimitiveUP"), 0);
    EXPECT_EQ(Calls("IDirect3DDevice9::DrawIndexed"),
              std::vector<std::string>{"IDirect3DDevice9::DrawIndexedPrimitive(4,0,0,4,0,2)"});
    // Two bones, three registers each, from 94.
    const auto* registers = reinterpret_cast<const float*>(D3D9ConstCache.sets[kD3D9VertexFloat][0].values);
    // Bone 0 takes registers 94 to 96, and its first row starts with the identity's 1. Bone 1
    // takes 97 to 99, so register 98 is its second row, with w = 3.
    EXPECT_EQ(registers[4 * 94], 1.0f);
    EXPECT_EQ(registers[4 * 98 + 3], 3.0f);
    EXPECT_EQ(D3D9StateCache.VertexShader, D3D9ModelShaderSet.vertexUnlit.shaders[4]);
    // The stream stride has to match the one the vertex buffers were built with.
    EXPECT_EQ(D3D9StateCache.StreamStride, ModelD3D9VertexStride(1, 0, 1));
}

// ---- Outlines ----------------------------------------------------------------------------------------------------

TEST_F(ModelD3D9Draw, TheCpuOutlinePushesVerticesOutInTheOutlineColour)
{
    ModelSpec spec = Outlined();
    // Type 1 is a toon material, which has an outline pass.
    spec.materials[0].type = 1;
    spec.materials[0].outlineColor[0] = 1.0f;
    spec.materials[0].outlineColor[1] = 0.5f;
    ModelObject* model = Make(spec);
    ModelD3D9SetupDraw(model);
    ClearCalls();
    ModelD3D9DrawMesh(&model->meshes[0], -1);
    // The mesh draws first with stride 80. The outline follows with 16-byte vertices of position
    // and colour, format 0x42 (XYZ plus diffuse).
    EXPECT_EQ(Calls("IDirect3DDevice9::DrawIndexed"),
              (std::vector<std::string>{"IDirect3DDevice9::DrawIndexedPrimitiveUP(4,0,4,2,101,80)",
                                        "IDirect3DDevice9::DrawIndexedPrimitiveUP(4,0,4,2,101,16)"}));
    EXPECT_EQ(Calls("IDirect3DDevice9::SetFVF").back(), "IDirect3DDevice9::SetFVF(0x42)");
    const ModelBaseTriangleList& list = model->base->triangleLists[0];
    // The outline vertices start at workBuffer2 rounded up to a 16-byte boundary; (p + 15) & ~15
    // does the rounding.
    const auto* record =
        reinterpret_cast<const uint8_t*>((reinterpret_cast<uintptr_t>(list.workBuffer2) + 15) & ~uintptr_t{15});
    float position[3];
    uint32_t colour;
    // Vertex 2 sits at byte 32: its position first, then its colour at +12.
    std::memcpy(position, record + 16 * 2, sizeof position);
    std::memcpy(&colour, record + 16 * 2 + 12, 4);
    // The colour is packed as ARGB: alpha and red at 0xFF, green 0x7F, blue 0.
    EXPECT_EQ(colour, 0xFFFF7F00u);  // 0.5 x 255 truncates to 127
    const float width = ModelOutlineWidth(&model->meshes[0]);
    EXPECT_FLOAT_EQ(position[2], width);  // the quad's normal is +z
    // Vertex 2 is at corner x = 1. Only z moves, along the normal.
    EXPECT_EQ(position[0], 1.0f);
    // The outline's own state: the outline colour unlit, front faces culled,
    // and the lighting switch given back afterwards.
    EXPECT_EQ(D3D9StateCache.Material.Diffuse.r, 1.0f);
    EXPECT_EQ(D3D9StateCache.Material.Diffuse.a, 1.0f);
    // Cull mode 2 is D3DCULL_CW.
    EXPECT_EQ(D3D9StateCache.CullMode, 2);
    EXPECT_EQ(D3D9StateCache.LightingEnable, 1);
}

TEST_F(ModelD3D9Draw, WhenTheOutlinePassRuns)
{
    // Each row gives the shader mode, the instance's two outline switches, the material type, the
    // width settings and the list index. It then gives whether the outline draws and the lighting
    // state left afterwards.
    struct Case {
        const char* name;
        int shaderMode, noOutline, noOutlineShader, type;
        float width, minWidth;
        int list;
        bool outline;
        int lightingAfter;
    };
    // In mode 0, noOutline decides; in mode 1, noOutlineShader decides instead. When the pass is
    // skipped for those switches, the lighting a toon material turned off stays off.
    const Case cases[] = {
        {"toon, mode 0", 0, 0, 0, 1, 0.01f, 1, -1, true, 1},
        {"mode 0 without outline", 0, 1, 0, 1, 0.01f, 1, -1, false, 0},
        {"mode 1 without the shader-mode outline", 1, 0, 1, 2, 0.01f, 1, -1, false, 0},
        {"mode 1", 1, 1, 0, 2, 0.01f, 1, -1, true, 1},
        {"mode 2 never", 2, 0, 0, 1, 0.01f, 1, -1, false, 0},
        {"an ordinary material has none", 0, 0, 0, 0, 0.01f, 1, -1, false, 1},
        {"no width: lighting given back", 0, 0, 0, 1, 0, 0, -1, false, 1},
        {"a list index past the lists: lighting given back", 0, 0, 0, 1, 0.01f, 1, 1, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelSystemState.shaderMode = c.shaderMode;
        // Lighting starts on for every case, so lightingAfter shows whether the pass restored it.
        Graphics_D3D9_Light_EnableLighting(1);
        ModelSpec spec = Outlined();
        spec.materials[0].type = c.type;
        spec.materials[0].outlineWidth = c.width;
        spec.materials[0].outlineMinWidth = c.minWidth;
        ModelObject* model = Make(spec);
        model->noOutline = c.noOutline;
        model->noOutlineShader = c.noOutlineShader;
        ModelD3D9SetupDraw(model);
        ClearCalls();
        ModelD3D9DrawMesh(&model->meshes[0], c.list);
        // The outline draw is recognised by its 16-byte stride.
        EXPECT_EQ(CallCount("IDirect3DDevice9::DrawIndexedPrimitiveUP(4,0,4,2,101,16)"), c.outline ? 1 : 0);
        EXPECT_EQ(D3D9StateCache.LightingEnable, c.lightingAfter);
    }
    // Put back for the outline-only part below.
    ModelSystemState.shaderMode = 0;
    Graphics_D3D9_Light_EnableLighting(1);

    // An outline-only instance draws the outline alone, from its own
    // skinned vertices.
    ModelSpec spec = Outlined();
    spec.materials[0].type = 1;
    // Skinned, so the outline vertices come from the bones.
    spec.meshes[0].lists[0].kind = 1;
    ModelObject* model = Make(spec);
    model->outlineOnly = 1;
    // Bone 0 moves by 10 in x, so the first corner at -1 ends up at 9.
    model->frames[0].boneTable[0]->f[0][3] = 10.0f;
    ModelD3D9SetupDraw(model);
    ClearCalls();
    ModelD3D9DrawMesh(&model->meshes[0], -1);
    // Only the outline draw happens; the mesh itself is not drawn.
    EXPECT_EQ(Calls("IDirect3DDevice9::DrawIndexed"),
              std::vector<std::string>{"IDirect3DDevice9::DrawIndexedPrimitiveUP(4,0,4,2,101,16)"});
    float position[3];
    const ModelBaseTriangleList& list = model->base->triangleLists[0];
    std::memcpy(position,
                reinterpret_cast<const uint8_t*>((reinterpret_cast<uintptr_t>(list.workBuffer2) + 15) & ~uintptr_t{15}),
                sizeof position);
    EXPECT_EQ(position[0], 9.0f);
}

TEST_F(ModelD3D9Draw, TheSetUpPassesThePremultipliedFlagAndMarksThe2DStateStale)
{
    ModelObject* model = Make(RigidQuad());
    model->pixelShaderFlag = 1;
    model->wireframe = 1;
    ModelD3D9SetupDraw(model);
    const auto* pixel = reinterpret_cast<const float*>(D3D9ConstCache.sets[kD3D9PixelFloat][0].values);
    EXPECT_EQ(pixel[4 * 22], 1.0f);
    EXPECT_EQ(D3D9StateCache.FillMode, D3DFILL_WIREFRAME);
    EXPECT_EQ(D3D9StateCache.FilterMode, 3);
    EXPECT_EQ(D3D9DrawState.alphaTestFunc, -1);
    EXPECT_EQ(D3D9ConstCache.layerMask, 5);
    model->pixelShaderFlag = 0;
    ModelD3D9SetupDraw(model);
    EXPECT_EQ(pixel[4 * 22], 0.0f);
}

}  // namespace

namespace {

using namespace KyLib;
using namespace ModelFixture;

// Runs the outline-width computation alone, without a D3D9 draw.
class ModelOutline : public ModelTest {};

// The outline is widened until it covers the material's minimum number of
// pixels at the frame's origin (1.125 without a minimum); a projected width
// equal to the minimum or above it keeps the width.
TEST_F(ModelOutline, TheWidthCoversTheMinimumNumberOfPixels)
{
    ModelObject* model = Instance(BuildInstance(BuildBase(Outlined())));
    ModelMesh* mesh = &model->meshes[0];
    ModelMatrixRecord& world = model->frames[0].world;
    // The world point under screen position (320, 240) at depth 0.5, placed as the frame's
    // translation.
    const Vec3D centre = ScreenPosToWorld(Vec3D{320, 240, 0.5});
    world.f[0][3] = static_cast<float>(centre.x);
    world.f[1][3] = static_cast<float>(centre.y);
    world.f[2][3] = static_cast<float>(centre.z);
    const Vec3D origin{world.f[0][3], world.f[1][3], world.f[2][3]};
    const Mat4D& view = DrawSettings.view;
    // Screen distance in x between the origin and a point moved width units along the first column
    // of the view matrix's upper three rows.
    const auto projected = [&](double width) {
        const Vec3D side{origin.x + width * view.m[0][0], origin.y + width * view.m[1][0],
                         origin.z + width * view.m[2][0]};
        return std::fabs(WorldPosToScreen(origin).x - WorldPosToScreen(side).x);
    };
    // The projection of the base width, 0.01.
    const double d = projected(0.01f);
    ASSERT_GT(d, 1e-6);
    // Keeping d below half a pixel means the 0.5 case really widens the outline.
    ASSERT_LT(d, 0.5);
    struct Case {
        const char* name;
        double minimum;
        // The factor is minimum / d wherever the width grows; for example, a minimum of 2d doubles
        // 0.01 to 0.02.
        double factor;  // of the width
    };
    const Case cases[] = {
        {"twice the projected width doubles it", 2 * d, 2},
        {"equal keeps it", d, 1},
        {"below keeps it", d / 2, 1},
        {"a tiny minimum stands for 1.125 pixels", 1e-8, 1.125 / d},
        {"half a pixel is used as it is", 0.5, 0.5 / d},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mesh->material->outlineWidth = 0.01f;
        mesh->material->outlineMinWidth = static_cast<float>(c.minimum);
        const float width = ModelOutlineWidth(mesh);
        // Relative tolerance, so large and small widths are held to the same precision.
        EXPECT_NEAR(width, 0.01 * c.factor, 0.01 * c.factor * 1e-5);
        // A minimum below 1e-7 counts as 1.125 pixels.
        const double effective = c.minimum < 1e-7 ? 1.125 : c.minimum;
        // Unchanged widths still project to d rather than to the minimum, so only widened ones are
        // checked against it.
        if (c.factor != 1) {
            EXPECT_NEAR(projected(width), effective, effective * 1e-3);
        }
    }
}

}  // namespace

namespace {

using namespace KyLib;
using namespace ModelFixture;

// Runs the mesh setup while shadow-map drawing is active.
class ModelD3D9ShadowDrawing : public ModelTest {};

// Drawn into a shadow map, a mesh does not blend, whatever its mode.
TEST_F(ModelD3D9ShadowDrawing, MeshesDoNotBlend)
{
    // Shadow drawing needs a real shadow-map handle, so one is created.
    const int handle = HandleCreate(HandleKindShadowMap, 0, -1);
    ASSERT_GT(handle, 0);
    ASSERT_EQ(BeginShadowMapDrawingState(handle), 0);
    ModelObject* model = Instance(BuildInstance(BuildBase(RigidQuad())));
    ModelFrameTreeWalk(&model->frames[0], nullptr);
    ModelMesh* mesh = &model->meshes[0];
    mesh->blendMode = 2;
    D3D9StageBlendDesc record{};
    // Blending is on in the record before the setup, so a 0 afterwards shows the setup turned it
    // off.
    record.alphaBlendEnable = 1;
    ModelD3D9ShaderDigits digits{};
    int32_t specular = 0;
    ASSERT_TRUE(ModelD3D9MeshStateSetup(&digits, &record, mesh, &specular));
    EXPECT_EQ(record.alphaBlendEnable, 0);
    EXPECT_EQ(EndShadowMapDrawing(), 0);
    // After the end, no shadow map is current.
    EXPECT_EQ(ShadowMapDrawingHandle(), -1);
}

}  // namespace

namespace {

using namespace KyLib;
using namespace ModelFixture;

// The graphics core started on the Direct3D 9 back end over the recording
// double, with the model system and its restart hooks as the engine
// installs them.
class ModelD3D9Restart : public KyTest::GraphicsTest {
protected:
    // Starts the core through its real selection and start-up sequence. It then starts the model
    // system, so that restart drops and rebuilds the model buffers through the installed hooks.
    void SetUp() override
    {
        KyTest::GraphicsTest::SetUp();
        // Both globals are zeroed, so the start-up fills them from this device alone.
        D3D9GlobalObjects = {};
        D3D9StateCache = {};
        // A non-null window handle and windowed mode, for the device creation.
        MainWindowState.mainWindow = reinterpret_cast<HWND>(0x1230);
        MainWindowState.windowMode = 1;
        // Vertex shader 2.0 (pixel shaders stay below it): the device draws
        // rigid lists from buffers, through the fixed-function pipeline.
        KyPlatform::D3D9Knobs knobs;
        knobs.vertexShaderVersion = D3DVS_VERSION(2, 0);
        KyPlatform::D3D9DoubleEnable(knobs);
        ASSERT_EQ(D3D9BackendInstall(), 0);
        D3D9BackendOfferForSelection(true);
        // The drop and build hooks are what a device restart calls around the new device.
        D3D9BackendHooksSet({ModelVertexBuffersDropAll, ModelVertexBuffersBuildAll});
        GraphicsHooks.ModelDeferredDrawFlush = ModelDeferredDrawFlush;
        // Set before Start. The assert below checks that the selection landed on Direct3D 9.
        setenv("KY_PLATFORM_MISSING", "d3d11.dll", 1);
        ASSERT_EQ(Start(32), 0);
        ASSERT_EQ(GraphicsApiType, kGfxBackendDirect3D9);
        ASSERT_EQ(ModelSystemStartUp(), 0);
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse: the model system before the core, then the hooks and the back
        // end.
        ModelSystemShutDown();
        KyTest::GraphicsTest::TearDown();
        unsetenv("KY_PLATFORM_MISSING");
        GraphicsHooks.ModelDeferredDrawFlush = nullptr;
        D3D9BackendHooksSet({});
        GfxBackendInstall(kGfxBackendDirect3D9, nullptr);
        D3D9BackendOfferForSelection(false);
        // Every device object has to be released by now.
        EXPECT_EQ(KyPlatform::D3D9LiveObjects(), 0);
        KyPlatform::D3D9DoubleDisable();
        MainWindowState.mainWindow = nullptr;
        D3D9GlobalObjects = {};
    }
    // The device calls of one deferred draw of the instance.
    static std::vector<std::string> Draw(ModelObject* model)
    {
        // Only the calls of this one flush are collected.
        KyPlatform::D3D9DoubleCalls().clear();
        // Queued as the pending deferred draw, which FlushPendingDraws then draws.
        ModelDefaultTextures.deferredDraw = model;
        EXPECT_EQ(FlushPendingDraws(), 0);
        std::vector<std::string> draws;
        // Keeps only the draw and vertex-format calls, which a restart must not change.
        for (const std::string& call : KyPlatform::D3D9DoubleCalls())
            if (call.rfind("IDirect3DDevice9::Draw", 0) == 0 || call.rfind("IDirect3DDevice9::SetFVF", 0) == 0)
                draws.push_back(call);
        return draws;
    }
};

TEST_F(ModelD3D9Restart, BuffersAreDroppedAndRebuiltAroundARestart)
{
    // The fixture's vertex-shader-only device leaves the shader path off, so rigid lists draw from
    // buffers.
    ASSERT_EQ(GraphicsState.programmableShaders, 0);
    ModelSpec spec = Toon();
    spec.meshes.push_back(MeshSpec{});
    // The second mesh is skinned. Only the rigid first list gets a buffer block.
    spec.meshes[1].lists[0].kind = 1;
    ModelObject* model = Instance(BuildInstance(BuildBase(spec)));
    ModelFrameTreeWalk(&model->frames[0], nullptr);
    ASSERT_EQ(ModelVertexBuffersBuildAll(0), 0);
    ModelBaseObject* base = model->base;
    ASSERT_EQ(base->vertexBuffersBuilt, 1);
    ASSERT_NE(base->triangleLists[0].vertexBufferBlock, nullptr);
    // Taken after the buffers exist, so a restart has to end at the same count.
    const int live = KyPlatform::D3D9LiveObjects();
    const std::vector<std::string> before = Draw(model);
    EXPECT_FALSE(before.empty());

    KyPlatform::D3D9DoubleCalls().clear();
    ASSERT_EQ(RestartGraphicsDevice(), 0);
    int made = 0;
    for (const std::string& call : KyPlatform::D3D9DoubleCalls())
        made += call.rfind("IDirect3DDevice9::CreateVertexBuffer", 0) == 0 ||
                call.rfind("IDirect3DDevice9::CreateIndexBuffer", 0) == 0;
    // One vertex buffer and one index buffer: the rigid list's block is made again on the new
    // device.
    EXPECT_EQ(made, 2) << "the block's two buffers made again on the new device";
    EXPECT_EQ(base->vertexBuffersBuilt, 1);
    const auto* block = static_cast<const ModelD3D9VertexBufferBlock*>(base->triangleLists[0].vertexBufferBlock);
    ASSERT_NE(block, nullptr);
    EXPECT_NE(block->buffers.vertexBuffer, nullptr);
    EXPECT_NE(block->buffers.indexBuffer, nullptr);
    // The old buffers were released as the new ones were made, so the live count is unchanged.
    EXPECT_EQ(KyPlatform::D3D9LiveObjects(), live);
    // The draws after the restart match those before it, call for call.
    EXPECT_EQ(Draw(model), before);
}

}  // namespace
