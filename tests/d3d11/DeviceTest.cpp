// Device creation and set-up on the recording double: adapters, feature
// levels, limits, the format table and its report.
#include "D3D11TestSupport.h"

namespace KyTest {
namespace {

using namespace KyLib;
using Device = D3D11Test;

TEST_F(Device, SetupAtLevel11WritesItsLimitsFormatsAndReport)
{
    // With the default knobs the double grants feature level 11_0, and the limits checked below
    // are those of that level.
    ASSERT_EQ(SetUpDevice(), 0);
    EXPECT_EQ(D3D11GlobalObjects.featureLevel, D3D_FEATURE_LEVEL_11_0);
    EXPECT_NE(D3D11GlobalObjects.dxgiDevice, nullptr);
    EXPECT_EQ(GfxDevice.MaxTextureWidth, 16384);
    EXPECT_EQ(GraphicsState.maxTextureSize, 16384);
    EXPECT_EQ(GraphicsState.renderTargetCount, 8);
    EXPECT_EQ(GfxDevice.MaxPrimitiveCount, 2147483647);
    EXPECT_EQ(GfxDevice.MaxVertexIndex, 65535);
    EXPECT_EQ(GfxDevice.VertexColorArgb, 1);
    EXPECT_EQ(GraphicsState.integerPixelCentres, 1);
    EXPECT_EQ(D3D11StateCache.StateChanged, 1);
    EXPECT_EQ(Graphics_D3D11_Device_IsReady(), 1);
    // Only 11_1 and 11_0 are asked for, single-threaded.
    EXPECT_EQ(CallCount("D3D11CreateDevice(0,0x1,2,7)"), 1);
    const D3D11FormatTableRecord& f = D3D11FormatTable;
    EXPECT_EQ(f.ScreenFormat, DXGI_FORMAT_R8G8B8A8_UNORM);
    // These entries all take the plain RGBA8 format on the double, which supports it fully.
    for (int entry : {0, 11, 13, 15, 24}) EXPECT_EQ(f.texture[entry], DXGI_FORMAT_R8G8B8A8_UNORM) << entry;
    EXPECT_EQ(f.texture[12], DXGI_FORMAT_BC1_UNORM);
    EXPECT_EQ(f.texture[16], DXGI_FORMAT_BC3_UNORM);
    // 0 marks an entry that got no usable format.
    EXPECT_EQ(f.texture[17], 0);
    EXPECT_EQ(f.texture[22], DXGI_FORMAT_B5G6R5_UNORM);
    EXPECT_EQ(f.texture[23], DXGI_FORMAT_B8G8R8X8_UNORM);
    // Entry 36 takes the same format as entry 23.
    EXPECT_EQ(f.texture[36], f.texture[23]);
    EXPECT_EQ(f.texture[37], DXGI_FORMAT_R8_UNORM);
    EXPECT_EQ(f.depthTexture[1], DXGI_FORMAT_R24G8_TYPELESS);
    EXPECT_EQ(f.depthView[2], DXGI_FORMAT_D32_FLOAT);
    const std::u16string log = LogFileText();
    // The report is checked line by line, including the 640x480 window size set by the fixture and
    // the 16384 limit.
    for (const char16_t* line :
         {u"IDXGIFactory を作成します.... 成功\r\n", u"ID3D11Device オブジェクトを取得します.... 成功\r\n",
          u"IDXGIDevice1->SetMaximunFrameLatency( 1 ); を実行しました\r\n",
          u"[ウインドウモード 640x480]IDXGISwapChain を作成します.... 成功\r\n",
          u"Graphics Device:Recording adapter 0\r\n",
          u"ＤＸＴ１テクスチャフォーマットは DXGI_FORMAT_BC1_UNORM です\r\n",
          u"ＤＸＴ２テクスチャフォーマットは使えません\r\n",
          u"描画用 16bit カラーフォーマットは DXGI_FORMAT_B5G6R5_UNORM です\r\n",
          u"使用する機能レベル:D3D_FEATURE_LEVEL_11_0\r\n", u"最大テクスチャサイズ　幅:16384 高さ:16384\r\n"})
        EXPECT_NE(log.find(line), std::u16string::npos) << std::string(line, line + 10);
}

TEST_F(Device, MissingFormatsAreReplacedOrLeftOutWithTheirLines)
{
    // BC1 loses all support, and the 24-bit depth format and the 16-bit-per-channel RGBA format
    // keep texture support only, with no depth or target support.
    knobs_.formatSupport[DXGI_FORMAT_BC1_UNORM] = 0;
    knobs_.formatSupport[DXGI_FORMAT_D24_UNORM_S8_UINT] = D3D11_FORMAT_SUPPORT_TEXTURE2D;
    knobs_.formatSupport[DXGI_FORMAT_R16G16B16A16_UNORM] = D3D11_FORMAT_SUPPORT_TEXTURE2D;
    Enable();
    ASSERT_EQ(SetUpDevice(), 0);
    const D3D11FormatTableRecord& f = D3D11FormatTable;
    // Without BC1, entry 12 falls back to RGBA8 and the "cannot be used" line is logged; entries
    // 13 and 15 keep RGBA8.
    EXPECT_EQ(f.texture[12], DXGI_FORMAT_R8G8B8A8_UNORM);
    EXPECT_TRUE(LogHas(u"ＤＸＴ１テクスチャフォーマットは使えません\r\n"));
    EXPECT_EQ(f.texture[13], DXGI_FORMAT_R8G8B8A8_UNORM);
    EXPECT_EQ(f.texture[15], DXGI_FORMAT_R8G8B8A8_UNORM);
    // No depth support for 24 bits: the 16-bit pair; 32 bits keep their own.
    EXPECT_EQ(f.depthTexture[1], DXGI_FORMAT_D16_UNORM);
    EXPECT_EQ(f.depthView[1], DXGI_FORMAT_D16_UNORM);
    EXPECT_EQ(f.depthTexture[2], DXGI_FORMAT_R32_TYPELESS);
    EXPECT_EQ(f.depthView[2], DXGI_FORMAT_D32_FLOAT);
    EXPECT_TRUE(LogHas(u"24bit Zバッファフォーマットは DXGI_FORMAT_D16_UNORM です\r\n"));
    // A drawable kind needs target support: texture-only is not enough.
    EXPECT_EQ(f.texture[25], 0);
    EXPECT_TRUE(LogHas(u"使用できる描画用 ABGR 整数 16 ビット型カラーフォーマットがありませんでした\r\n"));
    // Entry 29 still gets R16_UNORM, which the knobs left with full support.
    EXPECT_EQ(f.texture[29], DXGI_FORMAT_R16_UNORM);
}

TEST_F(Device, WithoutSampledColourTexturesTheSetupFails)
{
    // RGBA8 can only be a render target here, not sampled, so no colour format passes and the
    // set-up returns -1.
    knobs_.formatSupport[DXGI_FORMAT_R8G8B8A8_UNORM] = D3D11_FORMAT_SUPPORT_RENDER_TARGET;
    Enable();
    EXPECT_EQ(SetUpDevice(), -1);
    EXPECT_TRUE(LogHas(u"使用できるカラーフォーマットが見つかりませんでした\r\n"));
}

TEST_F(Device, AdaptersAreEnumeratedOnceAndCapped)
{
    // 20 adapters with 40 outputs each go past both caps: 16 adapters and 32 outputs per adapter
    // are kept.
    knobs_.adapters = 20;
    knobs_.outputsPerAdapter = 40;
    Enable();
    ASSERT_EQ(SetUpDevice(), 0);
    EXPECT_EQ(D3D11AdapterTable.enumerated, 1);
    EXPECT_EQ(D3D11AdapterTable.adapterCount, 16);
    EXPECT_EQ(D3D11AdapterTable.adapters[15].outputCount, 32);
    // The double places output i at 1920 * i across the desktop, so the last output kept, number
    // 31, starts at 59520.
    EXPECT_EQ(D3D11AdapterTable.adapters[0].outputs[31].DesktopCoordinates.left, 1920 * 31);
    const int enumerations = CallCount("IDXGIFactory::EnumAdapters(");
    // Enumeration visits 16 adapters and stops at the cap; the device then asks for adapter 0 once
    // more.
    EXPECT_EQ(enumerations, 16 + 1);  // the table, then adapter 0 for the device
    // A second set-up (a restart) makes the device again without enumerating.
    Teardown();
    ASSERT_EQ(SetUpDevice(), 0);
    // The restart adds only the device's single EnumAdapters call, because the table is still
    // marked as enumerated.
    EXPECT_EQ(CallCount("IDXGIFactory::EnumAdapters("), enumerations + 1);
}

TEST_F(Device, LevelsBelowTheListFailTheCreationAndReleaseWhatWasMade)
{
    // The double grants only 10_0, which is below the default list of 11_1 and 11_0, so creating
    // the device fails.
    knobs_.featureLevel = D3D_FEATURE_LEVEL_10_0;
    Enable();
    EXPECT_EQ(SetUpDevice(), -1);
    EXPECT_TRUE(LogHas(u"ID3D11Device オブジェクトを取得します.... 失敗\r\n"));
    EXPECT_EQ(D3D11GlobalObjects.device, nullptr);
    EXPECT_EQ(D3D11GlobalObjects.adapter, nullptr);
    EXPECT_NE(D3D11GlobalObjects.factory, nullptr);  // the factory stays
    // With a minimum level the table's levels from it down are offered.
    Teardown();
    // With a minimum of 9_3, the list runs 11_1, 11_0, 10_1, 10_0, 9_3: five levels, matching the
    // 5 in the recorded call. The device comes up at 10_0 with an 8192 texture limit.
    D3D11GlobalObjects.minimumFeatureLevel = D3D_FEATURE_LEVEL_9_3;
    ASSERT_EQ(SetUpDevice(), 0);
    EXPECT_EQ(D3D11GlobalObjects.featureLevel, D3D_FEATURE_LEVEL_10_0);
    EXPECT_EQ(CallCount("D3D11CreateDevice(0,0x1,5,7)"), 1);
    EXPECT_EQ(GfxDevice.MaxTextureWidth, 8192);
    EXPECT_TRUE(LogHas(u"指定の Direct3D 11 FeatureLevel 以上を対象とします\r\n"));
}

TEST_F(Device, LimitsOfTheNineLevels)
{
    struct Case {
        D3D_FEATURE_LEVEL level;
        int size, targets, primitives;
    };
    for (const Case& c : {Case{D3D_FEATURE_LEVEL_9_1, 2048, 1, 65535}, Case{D3D_FEATURE_LEVEL_9_2, 2048, 1, 1048575},
                          Case{D3D_FEATURE_LEVEL_9_3, 4096, 4, 1048575}}) {
        knobs_.featureLevel = c.level;
        Enable();
        // Enable comes first, then the minimum is lowered to 9_1 so that the granted 9_x level is
        // in the list.
        D3D11GlobalObjects.minimumFeatureLevel = D3D_FEATURE_LEVEL_9_1;
        ASSERT_EQ(SetUpDevice(), 0);
        EXPECT_EQ(GraphicsState.maxTextureSize, c.size) << c.level;
        EXPECT_EQ(GraphicsState.renderTargetCount, c.targets) << c.level;
        EXPECT_EQ(GfxDevice.MaxPrimitiveCount, c.primitives) << c.level;
        // None of the 9_x levels takes ARGB vertex colours, unlike 11_0.
        EXPECT_EQ(GfxDevice.VertexColorArgb, 0) << c.level;
        // Teardown in each round lets the next level start from a new device.
        Teardown();
    }
}

TEST_F(Device, WithoutUsableGlTheDeviceCannotBeMade)
{
    // Tests run on SDL's dummy video driver: no GL, so no adapter.
    KyPlatform::D3D11DoubleDisable();
    EXPECT_EQ(SetUpDevice(), -1);
    // The adapter table stays empty, the failed adapter line is logged, and no device is stored.
    EXPECT_EQ(D3D11AdapterTable.adapterCount, 0);
    EXPECT_TRUE(LogHas(u"IDXGIAdapter を取得します.... 失敗\r\n"));
    EXPECT_EQ(D3D11GlobalObjects.device, nullptr);
}

}  // namespace
}  // namespace KyTest
