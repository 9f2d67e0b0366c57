// The mask screen of the Direct3D 11 back end on the recording double: its
// two textures at powers of two, growth with the refill and the rebinding,
// the passes' capture and composition, the render target and depth while
// the mask is in effect, release on device loss and rebuild after a
// restart, and the failures of its creation. Also the present of a layered
// main window.
#include <cstring>

#include "D3D11TestSupport.h"
#include "GraphicsTestSupport.h"
#include "d3d11draw/KyD3D11Backend.h"
#include "d3d11draw/KyD3D11Mask.h"
#include "d3d11draw/KyD3D11Targets.h"
#include "graphics/KyGraphicsMask.h"

namespace KyTest {
namespace {

using namespace KyLib;

class D3D11Running : public GraphicsTest {
protected:
    void SetUp() override
    {
        GraphicsTest::SetUp();
        ResetDirect3D11State();
        ResetLog();
        MainWindowState.mainWindow = reinterpret_cast<HWND>(0x1230);
        MainWindowState.windowMode = 1;
        KyPlatform::D3D11DoubleEnable(knobs_);
        ASSERT_EQ(D3D11BackendInstall(), 0);
        D3D11BackendOfferForSelection(true);
        ASSERT_EQ(Start(32), 0);
        ASSERT_EQ(GraphicsApiType, kGfxBackendDirect3D11);
        MaskState.screenPresent = 1;
    }
    void TearDown() override
    {
        GraphicsTest::TearDown();
        GfxBackendInstall(kGfxBackendDirect3D11, nullptr);
        D3D11BackendOfferForSelection(false);
        EXPECT_EQ(KyPlatform::D3D11LiveObjects(), 0);
        KyPlatform::D3D11DoubleDisable();
        MainWindowState.mainWindow = nullptr;
        ResetDirect3D11State();
    }
    static int Calls(const std::string& prefix)
    {
        int count = 0;
        for (const std::string& call : KyPlatform::D3D11DoubleCalls()) count += call.rfind(prefix, 0) == 0 ? 1 : 0;
        return count;
    }
    static void ClearCalls() { KyPlatform::D3D11DoubleCalls().clear(); }
    static bool AllMade()
    {
        const D3D11MaskObjectsRecord& o = D3D11MaskObjects;
        return o.texture && o.shaderResourceView && o.screenTexture && o.screenShaderResourceView &&
               o.screenRenderTargetView;
    }

    KyPlatform::D3D11DoubleKnobs knobs_;
};

TEST(MaskTextureSize, RaisedToPowersOfTwo)
{
    const int cases[][2] = {{-3, 1}, {0, 1}, {1, 1}, {2, 2}, {3, 4}, {100, 128}, {128, 128}, {129, 256}, {640, 1024}};
    for (const auto& c : cases) EXPECT_EQ(MaskTextureSize(c[0]), c[1]) << c[0];
}

TEST_F(D3D11Running, TexturesFollowTheGrowingScreen)
{
    ClearCalls();
    ASSERT_EQ(BuildMaskScreen(1, 100, 50), 0);
    EXPECT_TRUE(AllMade());
    EXPECT_EQ(D3D11MaskObjects.Width, 128);
    EXPECT_EQ(D3D11MaskObjects.Height, 64);
    // The mask values as R8, the screen in the screen's drawable format.
    EXPECT_EQ(Calls("ID3D11Device::CreateTexture2D(128x64,R8_UNORM,mips 1,array 1,samples 1,0x8)"), 1);
    EXPECT_EQ(Calls("ID3D11Device::CreateTexture2D(128x64,"), 2);
    EXPECT_EQ(Calls("ID3D11Device::CreateRenderTargetView("), 1);
    EXPECT_EQ(Calls("ID3D11Device::CreateShaderResourceView("), 2);
    const int live = KyPlatform::D3D11LiveObjects();

    // A smaller or equal size makes nothing.
    ClearCalls();
    ASSERT_EQ(BuildMaskScreen(1, 60, 20), 0);
    EXPECT_EQ(Calls("ID3D11Device::Create"), 0);

    // Switched on, the drawing goes into the mask screen, without a depth
    // buffer, in the viewport of the draw area.
    SetClipArea(10, 20, 90, 45);
    ASSERT_EQ(EnableMaskScreen(1), 0);
    const D3D11StateCacheRecord& c = D3D11StateCache;
    EXPECT_EQ(c.renderTargetTexture[0], D3D11MaskObjects.screenTexture);
    EXPECT_EQ(c.depthView, nullptr);
    EXPECT_FLOAT_EQ(c.Viewport.TopLeftX, 10.0f);
    EXPECT_FLOAT_EQ(c.Viewport.TopLeftY, 20.0f);
    EXPECT_FLOAT_EQ(c.Viewport.Width, 80.0f);
    EXPECT_FLOAT_EQ(c.Viewport.Height, 25.0f);

    // Growing while bound: the old values go into the new texture, the old
    // screen is copied into the new one and replaced where it was bound,
    // and the old objects go.
    ID3D11Texture2D* oldScreen = D3D11MaskObjects.screenTexture;
    ClearCalls();
    ASSERT_EQ(BuildMaskScreen(1, 200, 60), 0);
    EXPECT_EQ(D3D11MaskObjects.Width, 256);
    EXPECT_EQ(D3D11MaskObjects.Height, 64);
    EXPECT_NE(D3D11MaskObjects.screenTexture, oldScreen);
    EXPECT_EQ(D3D11MaskObjects.SetAside.screenTexture, nullptr);
    EXPECT_EQ(c.renderTargetTexture[0], D3D11MaskObjects.screenTexture);
    EXPECT_FLOAT_EQ(c.Viewport.Width, 80.0f);
    EXPECT_EQ(Calls("ID3D11Device::CreateTexture2D(256x64,"), 2);
    EXPECT_EQ(Calls("ID3D11DeviceContext::UpdateSubresource(0,0-100,200)"), 1);
    EXPECT_EQ(Calls("ID3D11DeviceContext::Draw(4,0)"), 1);
    EXPECT_EQ(KyPlatform::D3D11LiveObjects(), live);

    // Off again: the real target and its depth buffer come back.
    ASSERT_EQ(EnableMaskScreen(0), 0);
    EXPECT_EQ(c.renderTargetTexture[0], D3D11SwapChainTable.slots[0].BackBuffer);
    EXPECT_EQ(c.depthView, D3D11DepthBuffer.view);

    // Destroyed, nothing of it stays.
    ASSERT_EQ(DestroyMaskScreen(), 0);
    EXPECT_EQ(D3D11MaskObjects.texture, nullptr);
    EXPECT_EQ(D3D11MaskObjects.screenTexture, nullptr);
    EXPECT_EQ(KyPlatform::D3D11LiveObjects(), live - 5);
}

TEST_F(D3D11Running, PassesCaptureAndComposeOnce)
{
    ASSERT_EQ(BuildMaskScreen(1, 640, 480), 0);
    ASSERT_EQ(EnableMaskScreen(1), 0);
    ClearCalls();
    // Nested passes: one capture (the target into the mask screen) and one
    // composition (the mask screen back through the mask texture, bound as
    // the second source with its own sampler).
    BeginMaskPass(RECT{-5, 10, 20, 30});
    BeginMaskPass(RECT{0, 0, 640, 480});
    EndMaskPass(RECT{0, 0, 640, 480});
    EXPECT_EQ(Calls("ID3D11DeviceContext::Draw(4,0)"), 1);
    EndMaskPass(RECT{-5, 10, 20, 30});
    EXPECT_EQ(Calls("ID3D11DeviceContext::Draw(4,0)"), 2);
    EXPECT_EQ(Calls("ID3D11DeviceContext::PSSetShaderResources(1,1"), 2);  // bound, then put back
    EXPECT_EQ(Calls("ID3D11DeviceContext::PSSetSamplers(1,1"), 2);
    // Afterwards the mask screen is the render target again.
    EXPECT_EQ(D3D11StateCache.renderTargetTexture[0], D3D11MaskObjects.screenTexture);

    // Outside the draw area, or with the mask off, nothing is drawn.
    ClearCalls();
    RunMaskPassesThatDrawNothing();
    EXPECT_EQ(Calls("ID3D11DeviceContext::Draw("), 0);
}

TEST_F(D3D11Running, DeviceLossReleasesAndTheRestartRebuilds)
{
    ASSERT_EQ(BuildMaskScreen(1, 640, 480), 0);
    ASSERT_EQ(EnableMaskScreen(1), 0);
    // Sampler objects are cached per description: which ones the state
    // passed through before and after a restart may differ.
    const auto devices = [] { return KyPlatform::D3D11LiveObjects() - D3D11ObjectCounts.SamplerState; };
    const int live = devices();
    ASSERT_EQ(Gfx_Device_Restart(0, -1, -1, -1, -1), 0);
    EXPECT_TRUE(AllMade());
    EXPECT_EQ(D3D11MaskObjects.Width, 1024);
    EXPECT_EQ(D3D11MaskObjects.Height, 512);
    EXPECT_TRUE(MaskInEffect());
    EXPECT_EQ(D3D11StateCache.renderTargetTexture[0], D3D11MaskObjects.screenTexture);
    EXPECT_EQ(devices(), live);

    ASSERT_EQ(ReleaseMaskSurfaces(), 0);
    EXPECT_EQ(D3D11MaskObjects.texture, nullptr);
    EXPECT_EQ(D3D11MaskObjects.screenRenderTargetView, nullptr);
    // Nothing keeps the released screen bound.
    EXPECT_NE(D3D11StateCache.renderTargetTexture[0], nullptr);
    EXPECT_EQ(D3D11StateCache.renderTargetTexture[0], D3D11SwapChainTable.slots[0].BackBuffer);
    EXPECT_EQ(D3D11StateCache.depthView, D3D11DepthBuffer.view);
}

TEST_F(D3D11Running, AFailedScreenTextureFailsTheBuild)
{
    // The mask texture is made first, the screen second.
    knobs_.failKind = KyPlatform::D3D11Kind::Texture2D;
    knobs_.failAt = 2;
    KyPlatform::D3D11DoubleEnable(knobs_);
    EXPECT_EQ(BuildMaskScreen(1, 64, 64), -1);
    EXPECT_TRUE(LogHas(u"マスク用スクリーンテクスチャの作成に失敗しました"));
    EXPECT_NE(D3D11MaskObjects.texture, nullptr);
    EXPECT_EQ(D3D11MaskObjects.screenTexture, nullptr);
    EXPECT_FALSE(Graphics_D3D11_Mask_ScreenInUse());
}

TEST_F(D3D11Running, AFailedMaskTextureEndsTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    knobs_.failKind = KyPlatform::D3D11Kind::Texture2D;
    knobs_.failAt = 1;
    EXPECT_EXIT(
        {
            KyPlatform::D3D11DoubleEnable(knobs_);
            BuildMaskScreen(1, 64, 64);
        },
        testing::ExitedWithCode(255), "");
}

// Either layered-window mode reads the screen back and hands it to the
// window instead of presenting; the draw target comes back, also when the
// read-back fails.
TEST_F(D3D11Running, TheLayeredWindowReadsBackInsteadOfPresenting)
{
    struct LayeredOff {
        ~LayeredOff() { MainWindowState.layeredWindowFlags[0] = MainWindowState.layeredWindowFlags[1] = 0; }
    } off;
    const int target = DrawSettings.drawTarget;
    // The draw state re-applied after a present may pass through a sampler
    // description of its own; samplers are cached per description.
    const auto devices = [] { return KyPlatform::D3D11LiveObjects() - D3D11ObjectCounts.SamplerState; };
    const int live = devices();
    MainWindowState.layeredWindowFlags[1] = 1;
    for (int noVsync : {0, 1}) {
        GraphicsState.noVsync = noVsync;
        ClearCalls();
        ASSERT_EQ(Gfx_Frame_Present(), 0);
        EXPECT_EQ(Calls("IDXGISwapChain::Present("), 0);
        EXPECT_EQ(Calls("IDXGIOutput::WaitForVBlank()"), noVsync ? 0 : 1);
        EXPECT_EQ(Calls("ID3D11Device::CreateTexture2D(640x480,"), 1);  // the staging copy
        EXPECT_EQ(Calls("ID3D11DeviceContext::Map("), 1);
        EXPECT_EQ(devices(), live);
        EXPECT_EQ(DrawSettings.drawTarget, target);
    }
    GraphicsState.noVsync = 0;

    knobs_.failKind = KyPlatform::D3D11Kind::Texture2D;
    knobs_.failAt = 1;
    KyPlatform::D3D11DoubleEnable(knobs_);
    EXPECT_EQ(Gfx_Frame_Present(), -1);
    EXPECT_EQ(DrawSettings.drawTarget, target);
    EXPECT_EQ(DrawSettings.targetSurface[0], 0);

    // Without either mode the frame is presented.
    MainWindowState.layeredWindowFlags[1] = 0;
    ClearCalls();
    ASSERT_EQ(Gfx_Frame_Present(), 0);
    EXPECT_EQ(Calls("IDXGISwapChain::Present(1,0x0)"), 1);
}

}  // namespace
}  // namespace KyTest
