// The shader store and base shaders: the fixed-function verdict, a store
// that cannot be loaded, a test store whose shaders are made by name, and
// the shader levels of the profiles.
#include <cstring>

#include "ArchiveWriter.h"
#include "D3D9TestSupport.h"
#include "PackLzWriter.h"
#include "d3d9/KyD3D9ModelShaders.h"
#include "d3d9/KyD3D9Shaders.h"
#include "win/kyshader.h"

namespace KyTest {
namespace {

using namespace KyLib;

// Builds a pixel-shader record that carries only the given parameters and no code body. The string
// is sized by RecordSize for that parameter count and zero extra bytes, so RecordWrite fills it
// exactly.
std::string PixelRecord(std::initializer_list<int> parameters)
{
    KyShader::Record record{};
    record.stage = KyShader::kStagePixel;
    record.family = KyShader::kPixelD3D9;
    for (int p : parameters) record.parameters[record.parameterCount++] = p;
    std::string code(KyShader::RecordSize(record.parameterCount, 0), '\0');
    KyShader::RecordWrite(record, reinterpret_cast<uint8_t*>(code.data()));
    return code;
}

std::string Blob(const std::string& bytes)
{
    // The store is packed in two steps: LZ compression, then the embedded-text encoding.
    // D3D9ShaderBlobs holds text in that form.
    const auto packed = KyTool::PackLzCompress(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return KyTool::EmbeddedTextBlobEncode(packed.data(), packed.size());
}

class Shaders : public D3D9Test {
protected:
    // Each test starts without the built-in store.
    void SetUp() override
    {
        D3D9Test::SetUp();
        // Keeps the built-in blobs so that TearDown can put them back. Until then the store is
        // empty unless a test calls InstallStore.
        builtIn_ = D3D9ShaderBlobs;
        D3D9ShaderBlobs = {};
    }
    void TearDown() override
    {
        // Shaders and the loaded pack are released before the blobs are restored, so the next test
        // loads from the built-in store again.
        Graphics_D3D9_BaseShaders_Release();
        Graphics_D3D9_ShaderPack_Free();
        D3D9ShaderBlobs = builtIn_;
        D3D9Test::TearDown();
    }
    D3D9ShaderBlobsRecord builtIn_{};
    void Start()
    {
        Enable();
        ASSERT_EQ(SetUpDevice(), 0);
        // The Const helper reads from the cache selected here.
        Graphics_D3D9_ConstCache_SelectLayers(&D3D9ConstCache, 1);
    }
    // A store with one untextured, one textured and the mask shader; the
    // other files are missing.
    void InstallStore()
    {
        ArchiveOptions options;
        options.codePage = 1252;
        // The key a null key string gives.
        KyLib::ArchiveKeyPrepare(nullptr, options.key.data());
        // Blob 0 is an archive with three pixel shaders. It holds one untextured shader, one
        // textured shader and the mask shader, each named by its selecting parameters.
        blobs_[0] = Blob(ArchiveWrite(
            ArchiveFolder("", {ArchiveFile("ps_nonetex_type2_ach1.pso", PixelRecord({-1, 2, 0, 0, 1})),
                               ArchiveFile("ps_blend1_type0_igcolor0_igtalpha1_ach0.pso", PixelRecord({1, 0, 0, 1, 0})),
                               ArchiveFile("ps_mask_blend.pso", PixelRecord({0, 0, 0, 0}))}),
            options));
        // Blob 1 gives slot 7 of the shader pack the four bytes "ABCD" and leaves slot 6 empty, as
        // the checks at the end of the store test expect.
        std::string block(512, '\0');
        block[2 * 7] = 4;
        block += "ABCD";
        blobs_[1] = Blob(block);
        // Blob 2 holds only filter.pso, which yields no pixel shader.
        blobs_[2] = Blob(ArchiveWrite(ArchiveFolder("", {ArchiveFile("filter.pso", "x")}), options));
        // D3D9ShaderBlobs points into blobs_, so these strings must live as long as the store is
        // read; keeping them as members makes them last until TearDown.
        for (int i = 0; i < 3; ++i)
            D3D9ShaderBlobs.text[i] = blobs_[i].data(), D3D9ShaderBlobs.length[i] = blobs_[i].size();
    }
    float Const(int file, int reg, int component) const
    {
        float value = 0;
        // Each register takes 16 bytes, four 4-byte floats. For example, register 2, component 3
        // starts at byte 2*16+3*4 = 44.
        std::memcpy(&value, D3D9ConstCache.device[file].values + reg * 16 + component * 4, 4);
        return value;
    }
    std::string blobs_[3];
};

TEST_F(Shaders, FixedFunctionProfileLogsItsVerdictAndStillSetsTheRegisters)
{
    Start();
    // With the default knobs, Create returns 1 and leaves programmable shaders off, yet the
    // constant registers are still filled.
    EXPECT_EQ(Graphics_D3D9_BaseShaders_Create(), 1);
    EXPECT_EQ(GraphicsState.programmableShaders, 0);
    EXPECT_NE(LogFileText().find(u"プログラマブルシェーダーを使用しません\r\n"), std::u16string::npos);
    EXPECT_EQ(Const(kD3D9VertexFloat, 0, 1), 1.0f);
    EXPECT_EQ(Const(kD3D9PixelFloat, 0, 3), 2.0f);
    EXPECT_EQ(D3D9ShaderPack.loaded, 0);
    EXPECT_EQ(Graphics_D3D9_ConstantBuffer_Release(nullptr), -1);
}

TEST_F(Shaders, ShaderModelTwoWithoutAStoreFallsBackToFixedFunction)
{
    knobs_.vertexShaderVersion = D3DVS_VERSION(2, 0);
    knobs_.pixelShaderVersion = D3DPS_VERSION(2, 0);
    Start();
    Graphics_D3D9_BaseShaders_Create();
    EXPECT_EQ(GraphicsState.programmableShaders, 0);
    const std::u16string log = LogFileText();
    // Without a store, the failure line must come directly before the fixed-function verdict.
    EXPECT_NE(
        log.find(
            u"シェーダーコードを展開するメモリ領域の確保に失敗しました\r\nプログラマブルシェーダーを使用しません\r\n"),
        std::u16string::npos);
}

TEST_F(Shaders, StoreShadersAreMadeByNameAndMissingOnesStayEmpty)
{
    knobs_.vertexShaderVersion = D3DVS_VERSION(3, 0);
    knobs_.pixelShaderVersion = D3DPS_VERSION(2, 0);
    InstallStore();
    Start();
    ClearCalls();
    Graphics_D3D9_BaseShaders_Create();
    EXPECT_EQ(GraphicsState.programmableShaders, 1);
    EXPECT_NE(LogFileText().find(u"プログラマブルシェーダーを使用します\r\n"), std::u16string::npos);
    // Only the three shaders of blob 0 are created: filter.pso yields none, and the pack slots of
    // blob 1 are not shaders.
    EXPECT_EQ(CallCount("IDirect3DDevice9::CreatePixelShader"), 3);
    const D3D9BaseShaderSetRecord& set = D3D9BaseShaderSet;
    // The untextured file's type 2 and ach 1 land at index 2*2+1 = 5. This is the entry checked
    // again after the release.
    EXPECT_NE(set.untextured[2 * 2 + 1], nullptr);
    EXPECT_EQ(set.untextured[0], nullptr);
    // blend 1, type 0, igcolor 0, igtalpha 1, ach 0
    EXPECT_NE(set.textured[((1 * 7 + 0) * 2 + 0) * 2 * 2 + 1 * 2 + 0], nullptr);
    EXPECT_NE(set.mask, nullptr);
    EXPECT_EQ(set.channelMask[0], nullptr);
    EXPECT_EQ(D3D9ShaderPack.codeSize[7], 4);
    EXPECT_EQ(std::memcmp(D3D9ShaderPack.code[7], "ABCD", 4), 0);
    EXPECT_EQ(D3D9ShaderPack.code[6], nullptr);
    // As the profile table below shows, the level follows the pixel shader version: 1.1 gives 0,
    // 2.0 gives 200 and 3.0 gives 300.
    EXPECT_EQ(Graphics_D3D9_Device_GetShaderLevel(), 200);
    // With programmable shaders the registers reach the device.
    EXPECT_EQ(CallCount("IDirect3DDevice9::SetVertexShaderConstantF(0,1)"), 1);
    // Release clears every shader pointer but leaves the pack loaded.
    Graphics_D3D9_BaseShaders_Release();
    EXPECT_EQ(set.untextured[5], nullptr);
    EXPECT_EQ(set.mask, nullptr);
    // The store stays loaded across releases.
    EXPECT_EQ(D3D9ShaderPack.loaded, 1);
}

TEST_F(Shaders, ShaderLevelsOfTheProfiles)
{
    struct Case {
        DWORD vs, ps;
        int withoutDevice, withDevice;
    };
    for (const Case& c :
         {Case{D3DVS_VERSION(1, 1), D3DPS_VERSION(1, 1), 0, 0}, Case{D3DVS_VERSION(1, 1), D3DPS_VERSION(2, 0), 200, 0},
          Case{D3DVS_VERSION(3, 0), D3DPS_VERSION(2, 0), 200, 0},
          Case{D3DVS_VERSION(3, 0), D3DPS_VERSION(3, 0), 300, 0}}) {
        knobs_.vertexShaderVersion = c.vs;
        knobs_.pixelShaderVersion = c.ps;
        Enable();
        ASSERT_EQ(D3D9Api_LoadLibrary(), 0);
        ASSERT_EQ(D3D9Api_CreateDirect3D(), 0);
        // Before a device exists, the level comes from the capabilities alone.
        EXPECT_EQ(Graphics_D3D9_Device_GetShaderLevel(), c.withoutDevice) << std::hex << c.vs << " " << c.ps;
        ASSERT_EQ(Graphics_D3D9_Device_Setup(), 0);
        // The fixed-function verdict (no store here) makes every level 0.
        Graphics_D3D9_BaseShaders_Create();
        EXPECT_EQ(Graphics_D3D9_Device_GetShaderLevel(), c.withDevice) << std::hex << c.vs << " " << c.ps;
        Graphics_D3D9_BaseShaders_Release();
        // Each case tears the device down so that the next one starts from a fresh library load.
        Teardown();
    }
}

}  // namespace
}  // namespace KyTest

namespace KyTest {
namespace {

using namespace KyLib;

class ModelShaders : public D3D9Test {
protected:
    void TearDown() override
    {
        // The test writes straight into the index tables, so TearDown zeroes both records after
        // releasing the shaders.
        Graphics_D3D9_ModelShaders_Release();
        D3D9ModelShaderSet = {};
        D3D9ModelShaderIndices = {};
        D3D9Test::TearDown();
    }
};

TEST_F(ModelShaders, IndicesFollowLightsAndFogAndSelectionFindsNoCode)
{
    ASSERT_EQ(SetUpDevice(), 0);
    GraphicsState.programmableShaders = 1;
    // Slot 3*16+3*4+3 = 63 holds 7, and the expected vertex index is 2*7 = 14. Likewise classes3
    // slot 26 holds 4, giving 8, and lights6 slot 63*64 = 4032 holds 11, giving 22.
    D3D9ModelShaderSet.lights3[3 * 16 + 3 * 4 + 3] = 7;  // three directional lights
    D3D9ModelShaderSet.classes3[2 * 9 + 2 * 3 + 2] = 4;
    D3D9ModelShaderSet.lights6[((3 * 4 + 3) * 4 + 3) * 64] = 11;
    D3DLIGHT9 light{};
    light.Type = D3DLIGHT_DIRECTIONAL;
    // Lighting is switched on first, so the three enabled lights are counted.
    Graphics_D3D9_Light_EnableLighting(1);
    for (int i = 0; i < 3; ++i) {
        Graphics_D3D9_StateCache_SetLight(i, &light);
        Graphics_D3D9_StateCache_SetLightEnable(i, 1);
    }
    const D3D9ModelShaderIndicesRecord& s = D3D9ModelShaderIndices;
    EXPECT_EQ(s.vertex, 2 * 7);
    EXPECT_EQ(s.pixel, 2 * 4);
    EXPECT_EQ(s.perPixelVertex, 0);
    EXPECT_EQ(s.perPixelPixel, 2 * 11);
    EXPECT_EQ(s.moreLights, 0);
    // Linear fog: its digit 3 in the vertex indices.
    Graphics_D3D9_StateCache_SetFogMode(D3DFOG_LINEAR);
    Graphics_D3D9_StateCache_SetFogEnable(1);
    // With the example values this is 2*(7+60) = 134.
    EXPECT_EQ(s.vertex, 2 * (7 + 20 * 3));
    EXPECT_EQ(s.perPixelVertex, 3);
    // A fourth enabled directional light sets moreLights, while the table indices stay as they
    // were.
    Graphics_D3D9_StateCache_SetLight(3, &light);
    Graphics_D3D9_StateCache_SetLightEnable(3, 1);
    EXPECT_EQ(s.moreLights, 1);
    // No model shader code anywhere: nothing is bound.
    ClearCalls();
    // No pack holds model shader code, so selection succeeds without creating or binding anything.
    EXPECT_EQ(Graphics_D3D9_Shader_SelectModel(s.vertex, s.perPixelVertex, s.pixel, s.perPixelPixel), 0);
    EXPECT_EQ(CallCount("IDirect3DDevice9::Create"), 0);
    GraphicsState.programmableShaders = 0;
    // Without programmable shaders, selection also returns 0.
    EXPECT_EQ(Graphics_D3D9_Shader_SelectModel(0, 0, 0, 0), 0);
}

}  // namespace
}  // namespace KyTest
