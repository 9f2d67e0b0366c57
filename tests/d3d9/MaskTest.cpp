// The mask screen of the Direct3D 9 back end on the recording double: its
// two textures at powers of two, the upload into the alpha channel, growth
// with the refill and the rebinding, the passes' capture and composition
// (fixed-function stages with the alpha test, or the mask shaders), the
// render target, depth and clears while the mask is in effect, release on
// device loss and rebuild after a restart, and the failures of its creation.
#include <cstdlib>
#include <cstring>

#include "D3D9MaskShaderStore.h"
#include "GraphicsTestSupport.h"
#include "LogTestSupport.h"
#include "d3d9/KyD3D9Api.h"
#include "d3d9/KyD3D9Shaders.h"
#include "d3d9/KyD3D9Staging.h"
#include "d3d9/KyD3D9StateCache.h"
#include "d3d9draw/KyD3D9Backend.h"
#include "d3d9draw/KyD3D9Mask.h"
#include "d3d9draw/KyD3D9Targets.h"
#include "graphics/KyGfxDispatch.h"
#include "graphics/KyGraphicsDraw.h"
#include "graphics/KyGraphicsMask.h"
#include "log/KyLog.h"
#include "win/kygpu.h"
#include "window/KyWindow.h"

namespace KyTest {
namespace {

using namespace KyLib;

class D3D9Mask : public GraphicsTest {
protected:
    void SetUp() override
    {
        GraphicsTest::SetUp();
        ResetLogState();
        LogState.LogNoTimeStamp = 1;
        D3D9GlobalObjects = {};
        D3D9StateCache = {};
        D3D9StagingPools = {};
        MainWindowState.mainWindow = reinterpret_cast<HWND>(0x1230);
        MainWindowState.windowMode = 1;
        setenv("KY_PLATFORM_MISSING", "d3d11.dll", 1);
        KyPlatform::D3D9DoubleEnable(knobs_);
        ASSERT_EQ(D3D9BackendInstall(), 0);
        D3D9BackendOfferForSelection(true);
    }
    void TearDown() override
    {
        GraphicsTest::TearDown();
        unsetenv("KY_PLATFORM_MISSING");
        GfxBackendInstall(kGfxBackendDirect3D9, nullptr);
        D3D9BackendOfferForSelection(false);
        D3D9ShaderBlobs = {};
        EXPECT_EQ(KyPlatform::D3D9LiveObjects(), 0);
        KyPlatform::D3D9DoubleDisable();
        MainWindowState.mainWindow = nullptr;
        D3D9GlobalObjects = {};
    }
    void Run(int bits = 32)
    {
        KyPlatform::D3D9DoubleEnable(knobs_);
        ASSERT_EQ(Start(bits), 0);
        ASSERT_EQ(GraphicsApiType, kGfxBackendDirect3D9);
        MaskState.screenPresent = 1;
    }
    static int Calls(const std::string& prefix)
    {
        int count = 0;
        for (const std::string& call : KyPlatform::D3D9DoubleCalls()) count += call.rfind(prefix, 0) == 0 ? 1 : 0;
        return count;
    }
    static void ClearCalls()
    {
        KyPlatform::D3D9DoubleCalls().clear();
        KyPlatform::D3D9DoubleDraws().clear();
    }
    static bool AllMade()
    {
        const D3D9MaskObjectsRecord& o = D3D9MaskObjects;
        return o.Texture && o.ScreenTexture && o.ScreenSurface;
    }
    // The mask texture's pixel as the composition samples it.
    static std::vector<uint8_t> MaskTexels(const RECT& rect, int bytes)
    {
        std::vector<uint8_t> out;
        D3DLOCKED_RECT locked{};
        if (D3D9MaskObjects.Texture->LockRect(0, &locked, &rect, D3DLOCK_READONLY) != D3D_OK) return out;
        for (LONG y = 0; y < rect.bottom - rect.top; ++y) {
            const auto* row = static_cast<const uint8_t*>(locked.pBits) + y * locked.Pitch;
            out.insert(out.end(), row, row + (rect.right - rect.left) * bytes);
        }
        D3D9MaskObjects.Texture->UnlockRect(0);
        return out;
    }

    KyPlatform::D3D9Knobs knobs_;
};

TEST_F(D3D9Mask, TexturesFollowTheGrowingScreen)
{
    Run();
    ClearCalls();
    ASSERT_EQ(BuildMaskScreen(1, 100, 50), 0);
    EXPECT_TRUE(AllMade());
    EXPECT_EQ(D3D9MaskObjects.Width, 128);
    EXPECT_EQ(D3D9MaskObjects.Height, 64);
    // The mask values: one dynamic level of the alpha-test format, cleared;
    // the screen: a render target of the screen's drawable format.
    EXPECT_EQ(Calls("IDirect3DDevice9::CreateTexture(128,64,1,0x200," +
                    std::to_string(D3D9GlobalObjects.FormatTable[37]) + ",0)"),
              1);
    EXPECT_EQ(Calls("IDirect3DDevice9::CreateTexture(128,64,1,0x1," +
                    std::to_string(D3D9GlobalObjects.FormatTable[36]) + ",0)"),
              1);
    EXPECT_EQ(D3D9GlobalObjects.FormatTable[37], D3DFMT_A8R8G8B8);
    const int live = KyPlatform::D3D9LiveObjects();

    // A smaller or equal size makes nothing.
    ClearCalls();
    ASSERT_EQ(BuildMaskScreen(1, 60, 20), 0);
    EXPECT_EQ(Calls("IDirect3DDevice9::CreateTexture"), 0);

    // Mask values go into the alpha byte; the upload clips to the mask.
    for (int y = 0; y < MaskState.height; ++y)
        for (int x = 0; x < MaskState.width; ++x) MaskState.data[y * MaskState.pitch + x] = static_cast<uint8_t>(x);
    const RECT part{95, 3, 200, 5};
    ASSERT_EQ(Graphics_D3D9_Mask_UploadImage(&part), 0);
    const std::vector<uint8_t> texels = MaskTexels(RECT{94, 3, 101, 4}, 4);
    const std::vector<uint8_t> want = {0, 0,  0, 0, 0, 0,  0, 95, 0, 0,  0, 96, 0, 0,
                                       0, 97, 0, 0, 0, 98, 0, 0,  0, 99, 0, 0,  0, 0};
    EXPECT_EQ(texels, want);

    // Switched on, the drawing goes into the mask screen with the shared
    // depth buffer, in the viewport of the draw area.
    SetClipArea(10, 20, 90, 45);
    ASSERT_EQ(EnableMaskScreen(1), 0);
    const D3D9StateCacheRecord& c = D3D9StateCache;
    EXPECT_EQ(c.RenderTargets[0], D3D9MaskObjects.ScreenSurface);
    EXPECT_EQ(c.Viewport.X, 10u);
    EXPECT_EQ(c.Viewport.Y, 20u);
    EXPECT_EQ(c.Viewport.Width, 80u);
    EXPECT_EQ(c.Viewport.Height, 25u);

    // Growing while bound: the old values go into the new texture, the old
    // screen is copied into the new one and replaced where it was bound,
    // and the old objects go.
    IDirect3DSurface9* oldScreen = D3D9MaskObjects.ScreenSurface;
    ClearCalls();
    ASSERT_EQ(BuildMaskScreen(1, 200, 60), 0);
    EXPECT_EQ(D3D9MaskObjects.Width, 256);
    EXPECT_EQ(D3D9MaskObjects.Height, 64);
    EXPECT_NE(D3D9MaskObjects.ScreenSurface, oldScreen);
    EXPECT_EQ(D3D9MaskObjects.SetAside.ScreenSurface, nullptr);
    EXPECT_EQ(c.RenderTargets[0], D3D9MaskObjects.ScreenSurface);
    EXPECT_EQ(c.Viewport.Width, 80u);
    EXPECT_EQ(Calls("IDirect3DDevice9::CreateTexture(256,64,"), 2);
    EXPECT_EQ(Calls("IDirect3DDevice9::StretchRect(obj,obj,0)"), 1);
    EXPECT_EQ(MaskTexels(RECT{99, 3, 100, 4}, 4), (std::vector<uint8_t>{0, 0, 0, 99}));
    EXPECT_EQ(KyPlatform::D3D9LiveObjects(), live);

    // Off again: the real target comes back.
    ASSERT_EQ(EnableMaskScreen(0), 0);
    EXPECT_EQ(c.RenderTargets[0], Graphics_D3D9_Target_CurrentSurface());
    EXPECT_NE(c.RenderTargets[0], D3D9MaskObjects.ScreenSurface);

    // Destroyed, nothing of it stays.
    ASSERT_EQ(DestroyMaskScreen(), 0);
    EXPECT_EQ(D3D9MaskObjects.Texture, nullptr);
    EXPECT_EQ(D3D9MaskObjects.ScreenSurface, nullptr);
    EXPECT_EQ(KyPlatform::D3D9LiveObjects(), live - 3);
}

// A 16-bit screen keeps its mask in a 16-bit alpha format: any non-zero
// value sets the whole high byte, so that one alpha bit tells.
TEST_F(D3D9Mask, SixteenBitMasksSetTheirAlphaForAnyValue)
{
    knobs_.desktopFormat = D3DFMT_R5G6B5;
    knobs_.modes16 = 1;
    Run(16);
    ASSERT_EQ(GraphicsState.colourBits, 16);
    ASSERT_EQ(BuildMaskScreen(1, 8, 2), 0);
    const D3DFORMAT format = D3D9GlobalObjects.FormatTable[37];
    ASSERT_TRUE(format == D3DFMT_A1R5G5B5 || format == D3DFMT_A4R4G4B4) << format;
    const uint8_t values[4] = {0, 1, 0x7F, 0xFF};
    std::memcpy(MaskState.data, values, 4);
    ASSERT_EQ(Graphics_D3D9_Mask_UploadImage(nullptr), 0);
    EXPECT_EQ(MaskTexels(RECT{0, 0, 4, 1}, 2), (std::vector<uint8_t>{0, 0, 0, 0xFF, 0, 0xFF, 0, 0xFF}));
}

TEST_F(D3D9Mask, PassesCaptureAndComposeOnceThroughTheAlphaTest)
{
    Run();
    ASSERT_EQ(BuildMaskScreen(1, 640, 480), 0);
    ASSERT_EQ(EnableMaskScreen(1), 0);
    for (int reverse : {0, 1}) {
        SCOPED_TRACE(reverse);
        MaskState.reverse = reverse;
        ClearCalls();
        // Nested passes: one capture (a copy of the target into the mask
        // screen) and one composition (a quad of two texture sets).
        BeginMaskPass(RECT{-5, 10, 20, 30});
        BeginMaskPass(RECT{0, 0, 640, 480});
        EXPECT_EQ(Calls("IDirect3DDevice9::StretchRect(obj,obj,0)"), 1);
        EndMaskPass(RECT{0, 0, 640, 480});
        EXPECT_TRUE(KyPlatform::D3D9DoubleDraws().empty());
        EndMaskPass(RECT{-5, 10, 20, 30});
        ASSERT_EQ(KyPlatform::D3D9DoubleDraws().size(), 1u);
        const KyPlatform::D3D9DrawRecord& draw = KyPlatform::D3D9DoubleDraws()[0];
        EXPECT_EQ(draw.fvf, 0x2C4u);
        EXPECT_EQ(draw.primitives, 2);
        // The quad covers the clipped rectangle (0, 10)-(20, 30), half a
        // pixel up and left; the screen's coordinates over 1024 x 512.
        float v[10];
        std::memcpy(v, draw.vertices.data() + 3 * 40, sizeof v);
        EXPECT_FLOAT_EQ(v[0], 19.5f);
        EXPECT_FLOAT_EQ(v[1], 29.5f);
        EXPECT_FLOAT_EQ(v[6], 20.0f / 1024);
        EXPECT_FLOAT_EQ(v[7], 30.0f / 512);
        EXPECT_FLOAT_EQ(v[8], 20.0f / 1024);
        // Alpha test against 0: EQUAL keeps the target where the mask
        // forbids; reversed, NOTEQUAL.
        EXPECT_EQ(D3D9StateCache.AlphaTestEnable, 1);
        EXPECT_EQ(D3D9StateCache.AlphaRef, 0);
        EXPECT_EQ(D3D9StateCache.AlphaFunc, reverse ? D3DCMP_NOTEQUAL : D3DCMP_EQUAL);
        // The target keeps its alpha.
        EXPECT_EQ(D3D9StateCache.SeparateAlphaBlendEnable, 1);
        EXPECT_EQ(D3D9StateCache.DestBlendAlpha, D3DBLEND_ONE);
        EXPECT_EQ(Calls("IDirect3DDevice9::SetPixelShader(obj)"), 0);
        // Afterwards the mask screen is the render target again.
        EXPECT_EQ(D3D9StateCache.RenderTargets[0], D3D9MaskObjects.ScreenSurface);
    }
    MaskState.reverse = 0;

    // A clear goes into the real target and leaves the mask screen bound.
    ClearCalls();
    ASSERT_EQ(Gfx_Target_Clear(nullptr), 0);
    EXPECT_EQ(Calls("IDirect3DDevice9::Clear(0,0x1,"), 1);
    EXPECT_EQ(Calls("IDirect3DDevice9::SetRenderTarget(0,obj)"), 2);
    EXPECT_EQ(D3D9StateCache.RenderTargets[0], D3D9MaskObjects.ScreenSurface);

    // Outside the draw area, or with the mask off, nothing is copied.
    ClearCalls();
    RunMaskPassesThatDrawNothing();
    EXPECT_EQ(Calls("IDirect3DDevice9::StretchRect("), 0);
    EXPECT_TRUE(KyPlatform::D3D9DoubleDraws().empty());
}

// With shader model 2 and a store that holds the mask shaders, the mask
// texture goes through the mask shader (still with the alpha test) and a
// mask graph's channel through its channel shader, which decides alone;
// without the shaders a colour channel falls back to the mask texture.
TEST_F(D3D9Mask, MaskShadersServeOnTheShaderProfile)
{
    const D3D9MaskShaderStore store;
    knobs_.vertexShaderVersion = D3DVS_VERSION(2, 0);
    knobs_.pixelShaderVersion = D3DPS_VERSION(2, 0);
    Run();
    ASSERT_EQ(GraphicsState.programmableShaders, 1);
    ASSERT_NE(D3D9BaseShaderSet.mask, nullptr);
    ASSERT_EQ(BuildMaskScreen(1, 640, 480), 0);
    ASSERT_EQ(EnableMaskScreen(1), 0);
    const int graph = MakeGraph(64, 64, [](int x, int) { return x < 8 ? 0u : 0xFF0000u; });
    ASSERT_GT(graph, 0);
    const RECT rect{0, 0, 16, 16};

    struct Case {
        const char* name;
        int graph, channel, reverse;
        IDirect3DPixelShader9* shader;
        int alphaTest;
    };
    const D3D9BaseShaderSetRecord& s = D3D9BaseShaderSet;
    for (const Case& c : {Case{"mask texture", 0, 0, 0, s.mask, 1}, Case{"graph red", graph, 1, 0, s.channelMask[1], 0},
                          Case{"graph blue reversed", graph, 3, 1, s.reverseChannelMask[3], 0}}) {
        SCOPED_TRACE(c.name);
        MaskState.maskGraph = c.graph, MaskState.maskGraphChannel = c.channel, MaskState.reverse = c.reverse;
        ClearCalls();
        BeginMaskPass(rect);
        EndMaskPass(rect);
        EXPECT_EQ(KyPlatform::D3D9DoubleDraws().size(), 1u);
        EXPECT_EQ(Calls("IDirect3DDevice9::SetPixelShader(obj)"), 1);
        EXPECT_EQ(D3D9StateCache.AlphaTestEnable, c.alphaTest);
        ASSERT_NE(c.shader, nullptr);
    }
    MaskState.maskGraph = 0, MaskState.reverse = 0;
}

TEST_F(D3D9Mask, AColourChannelWithoutShadersFallsBackToTheMaskTexture)
{
    Run();
    ASSERT_EQ(BuildMaskScreen(1, 64, 64), 0);
    ASSERT_EQ(EnableMaskScreen(1), 0);
    const int graph = MakeGraph(64, 64, [](int, int) { return 0xFF0000u; });
    MaskState.maskGraph = graph, MaskState.maskGraphChannel = 1;
    ClearCalls();
    BeginMaskPass(RECT{0, 0, 8, 8});
    EndMaskPass(RECT{0, 0, 8, 8});
    EXPECT_EQ(KyPlatform::D3D9DoubleDraws().size(), 1u);
    EXPECT_EQ(D3D9StateCache.Stages[1].texture,
              reinterpret_cast<intptr_t>(static_cast<IDirect3DBaseTexture9*>(D3D9MaskObjects.Texture)));
    EXPECT_NE(LogFileText().find(u"マスク用グラフィックの色チャンネル"), std::u16string::npos);
    MaskState.maskGraph = 0;
}

TEST_F(D3D9Mask, DeviceLossReleasesAndTheRestartRebuilds)
{
    Run();
    ASSERT_EQ(BuildMaskScreen(1, 640, 480), 0);
    ASSERT_EQ(EnableMaskScreen(1), 0);
    const int live = KyPlatform::D3D9LiveObjects();
    ASSERT_EQ(Gfx_Device_Restart(0, -1, -1, -1, -1), 0);
    EXPECT_TRUE(AllMade());
    EXPECT_EQ(D3D9MaskObjects.Width, 1024);
    EXPECT_EQ(D3D9MaskObjects.Height, 512);
    EXPECT_TRUE(MaskInEffect());
    EXPECT_EQ(D3D9StateCache.RenderTargets[0], D3D9MaskObjects.ScreenSurface);
    EXPECT_EQ(KyPlatform::D3D9LiveObjects(), live);

    ASSERT_EQ(ReleaseMaskSurfaces(), 0);
    EXPECT_EQ(D3D9MaskObjects.Texture, nullptr);
    EXPECT_EQ(D3D9MaskObjects.ScreenSurface, nullptr);
    // Nothing keeps the released screen bound.
    EXPECT_NE(D3D9StateCache.RenderTargets[0], nullptr);
    EXPECT_EQ(D3D9StateCache.RenderTargets[0], Graphics_D3D9_Target_CurrentSurface());
    EXPECT_EQ(KyPlatform::D3D9LiveObjects(), live - 3);
}

TEST_F(D3D9Mask, FailedTexturesEndTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int at : {1, 2}) {
        SCOPED_TRACE(at);
        EXPECT_EXIT(
            {
                Run();
                knobs_.failKind = KyPlatform::D3D9Kind::Texture;
                knobs_.failAt = at;
                KyPlatform::D3D9KnobsSet(knobs_);
                BuildMaskScreen(1, 64, 64);
            },
            testing::ExitedWithCode(255), "");
    }
}

}  // namespace
}  // namespace KyTest
