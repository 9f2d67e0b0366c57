// The Direct3D 9 back end started, presented, restarted and ended by the
// graphics core on the stand-in's recording double, and chosen among the
// three renderers by the modules that exist.
#include <cstdlib>
#include <cstring>

#include "GraphicsTestSupport.h"
#include "LogTestSupport.h"
#include "d3d11draw/KyD3D11Backend.h"
#include "d3d9/KyD3D9Api.h"
#include "d3d9/KyD3D9ConstCache.h"
#include "d3d9/KyD3D9DrawState.h"
#include "d3d9/KyD3D9Staging.h"
#include "d3d9/KyD3D9StateCache.h"
#include "d3d9/KyD3D9Textures.h"
#include "d3d9draw/KyD3D9Backend.h"
#include "graphics/KyGfxDispatch.h"
#include "graphics/KyGraph.h"
#include "graphics/KyGraphicsDraw.h"
#include "graphics/KyGraphicsView.h"
#include "image/KyBaseImage.h"
#include "log/KyLog.h"
#include "win/kygpu.h"
#include "window/KyWindow.h"

namespace KyTest {
namespace {

using namespace KyLib;

bool LogHas(const std::u16string& text) { return LogFileText().find(text) != std::u16string::npos; }
std::string LogText8()
{
    std::string out;
    for (char16_t c : LogFileText()) out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

class LifeCycle : public GraphicsTest {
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
        KyPlatform::D3D9DoubleEnable(knobs_);
        ASSERT_EQ(D3D9BackendInstall(), 0);
        D3D9BackendOfferForSelection(true);
    }
    void TearDown() override
    {
        GraphicsTest::TearDown();
        unsetenv("KY_PLATFORM_MISSING");
        GfxBackendInstall(kGfxBackendDirect3D9, nullptr);
        GfxBackendInstall(kGfxBackendDirect3D11, nullptr);
        D3D9BackendOfferForSelection(false);
        D3D11BackendOfferForSelection(false);
        EXPECT_EQ(KyPlatform::D3D9LiveObjects(), 0);
        KyPlatform::D3D9DoubleDisable();
        MainWindowState.mainWindow = nullptr;
        D3D9GlobalObjects = {};
    }
    static int Calls(const std::string& prefix)
    {
        int count = 0;
        for (const std::string& call : KyPlatform::D3D9DoubleCalls()) count += call.rfind(prefix, 0) == 0 ? 1 : 0;
        return count;
    }
    KyPlatform::D3D9Knobs knobs_;
};

TEST_F(LifeCycle, NotOfferedTheStartLeavesDirect3D9Alone)
{
    D3D9BackendOfferForSelection(false);
    ASSERT_EQ(Start(32), 0);
    EXPECT_EQ(GraphicsApiType, kGfxBackendSoftware);
    EXPECT_EQ(KyPlatform::D3D9LiveObjects(), 0);
}

// Nothing missing: Direct3D 11; d3d11.dll missing: Direct3D 9; both
// missing: the software renderer. Each start says which in its log.
TEST_F(LifeCycle, TheModulesThatExistChooseTheRenderer)
{
    struct Case {
        const char* missing;
        int type;
        const char16_t* line;
    };
    const Case cases[] = {
        {"", kGfxBackendDirect3D11, u"d3d11.dll の読み込み.... 成功"},
        {"d3d11.dll", kGfxBackendDirect3D9, u"IDirect3D9 オブジェクトを取得します.... 成功"},
        {"d3d11.dll;d3d9.dll", kGfxBackendSoftware, u"d3d9.dll の読み込みに失敗しました"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.missing);
        if (*c.missing) setenv("KY_PLATFORM_MISSING", c.missing, 1);
        else unsetenv("KY_PLATFORM_MISSING");
        ResetLogState();
        LogState.LogNoTimeStamp = 1;
        D3D11BackendInstall();
        D3D11BackendOfferForSelection(true);
        KyPlatform::D3D11DoubleEnable(KyPlatform::D3D11DoubleKnobs{});
        ASSERT_EQ(Start(32), 0);
        EXPECT_EQ(GraphicsApiType, c.type);
        EXPECT_EQ(GraphicsState.hardwareReady, c.type == kGfxBackendSoftware ? 0 : 1);
        if (c.type != kGfxBackendDirect3D11) {
            EXPECT_TRUE(LogHas(u"d3d11.dll の読み込み.... 失敗")) << LogText8();
        }
        EXPECT_TRUE(LogHas(c.line)) << LogText8();
        ShutdownGraphicsSystem();
        EXPECT_EQ(KyPlatform::D3D9LiveObjects(), 0);
        EXPECT_EQ(KyPlatform::D3D11LiveObjects(), 0);
        KyPlatform::D3D11DoubleDisable();
    }
}

// A main window destroyed before the start (the program is ending) takes no
// device: no attempt is made, the software renderer draws the rest.
TEST_F(LifeCycle, AWindowAlreadyDestroyedTakesNoDevice)
{
    setenv("KY_PLATFORM_MISSING", "d3d11.dll", 1);
    MainWindowState.destroyed = 1;
    ASSERT_EQ(Start(32), 0);
    MainWindowState.destroyed = 0;
    EXPECT_EQ(GraphicsApiType, kGfxBackendSoftware);
    EXPECT_EQ(Calls("IDirect3D9::CreateDevice") + Calls("IDirect3D9Ex::CreateDeviceEx"), 0);
    EXPECT_TRUE(LogHas(u"ウインドウが破棄されているため Direct3D 9 デバイスを作成しません")) << LogText8();
}

TEST_F(LifeCycle, StartsDrawsPresentsAndEndsWithNothingAlive)
{
    setenv("KY_PLATFORM_MISSING", "d3d11.dll", 1);
    ASSERT_EQ(Start(32), 0);
    ASSERT_EQ(GraphicsApiType, kGfxBackendDirect3D9);
    EXPECT_EQ(D3D9GlobalObjects.SubBackBufferSurface, nullptr);  // window mode
    // The double draws nothing: both span tests find (26, 16) dark, so the
    // left span offset ends at 0.0; the right one stays.
    EXPECT_FLOAT_EQ(D3D9SpanEdgeOffsets.left, 0.0f);
    EXPECT_FLOAT_EQ(D3D9SpanEdgeOffsets.right, -0.5f);
    Gfx_VertexBatch_Flush(0);
    KyPlatform::D3D9DoubleCalls().clear();
    KyPlatform::D3D9DoubleDraws().clear();
    DrawRectShape(10, 10, 20, 20, MakeScreenColor(255, 0, 0), 1);
    DrawRectShape(30, 10, 40, 20, MakeScreenColor(255, 0, 0), 1);
    EXPECT_EQ(Calls("IDirect3DDevice9::DrawPrimitiveUP"), 0) << "batched until something flushes";
    ASSERT_EQ(PresentFrame(), 0);
    ASSERT_EQ(KyPlatform::D3D9DoubleDraws().size(), 1u);
    EXPECT_EQ(KyPlatform::D3D9DoubleDraws()[0].primitives, 4);
    EXPECT_EQ(KyPlatform::D3D9DoubleDraws()[0].fvf, 0x44u);
    EXPECT_EQ(Calls("IDirect3DSwapChain9::Present({0,0,640,480},{0,0,640,480}"), 1);
    ShutdownGraphicsSystem();
    EXPECT_EQ(GraphicsState.hardwareReady, 0);
    EXPECT_EQ(KyPlatform::D3D9LiveObjects(), 0);
}

TEST_F(LifeCycle, RestartKeepsTheObjectCountsAndSendsTheCachedStateAgain)
{
    setenv("KY_PLATFORM_MISSING", "d3d11.dll", 1);
    ASSERT_EQ(Start(32), 0);
    ASSERT_EQ(GraphicsApiType, kGfxBackendDirect3D9);
    const int graph = MakeGraph(100, 60, [](int x, int y) { return static_cast<uint32_t>(x << 8 | y); });
    ASSERT_GE(graph, 0);
    const int before = KyPlatform::D3D9LiveObjects();
    KyPlatform::D3D9DoubleCalls().clear();
    KyPlatform::D3D9DeviceLoss(true);
    // The lost device is noticed and made again by the check.
    Gfx_Device_CheckLost();
    KyPlatform::D3D9DeviceLoss(false);
    RestartGraphicsDevice();
    EXPECT_EQ(GraphicsState.hardwareReady, 1);
    EXPECT_EQ(KyPlatform::D3D9LiveObjects(), before);
    EXPECT_GT(Calls("IDirect3DDevice9::SetRenderState(7,"), 0) << "Z enable sent again";
    EXPECT_GT(Calls("IDirect3D9::CreateDevice") + Calls("IDirect3D9Ex::CreateDeviceEx"), 0);
    ShutdownGraphicsSystem();
    EXPECT_EQ(KyPlatform::D3D9LiveObjects(), 0);
}

// The last graph drawn goes before anything else is drawn: the draw state
// and the stage cache forget its texture, so the present's forced re-send
// binds none (the double would read the released object), for a plain graph
// and a draw target alike.
TEST_F(LifeCycle, AReleasedGraphLeavesEveryCacheBeforeThePresent)
{
    setenv("KY_PLATFORM_MISSING", "d3d11.dll", 1);
    ASSERT_EQ(Start(32), 0);
    ASSERT_EQ(GraphicsApiType, kGfxBackendDirect3D9);
    for (const bool target : {false, true}) {
        SCOPED_TRACE(target ? "draw target" : "plain graph");
        const int graph = target ? MakeBlankGraph(64, 64) : MakeGraph(64, 64, [](int x, int y) { return x ^ y; });
        ASSERT_GT(graph, 0);
        const auto* texture = D3D9TextureObjectsOf(LookupGraphRecord(graph, nullptr)->set->textures[0].device)->texture;
        ASSERT_NE(texture, nullptr);
        ASSERT_EQ(DrawGraphAt(10, 10, graph, 0), 0);
        ASSERT_EQ(static_cast<IDirect3DBaseTexture9*>(D3D9DrawState.texture), texture);
        ASSERT_EQ(HandleDestroy(graph), 0);
        EXPECT_EQ(D3D9DrawState.texture, nullptr);
        EXPECT_EQ(D3D9DrawState.blendTexture, nullptr);
        for (const D3D9StageSetup& stage : D3D9StateCache.Stages)
            EXPECT_NE(stage.texture, reinterpret_cast<intptr_t>(texture));
        KyPlatform::D3D9DoubleCalls().clear();
        ASSERT_EQ(PresentFrame(), 0);
        EXPECT_EQ(Calls("IDirect3DDevice9::SetTexture(0,obj)"), 0);
        EXPECT_GT(Calls("IDirect3DDevice9::SetTexture(0,null)"), 0);
    }
    ShutdownGraphicsSystem();
}

// A restart whose device cannot be made again stops at the failed start-up:
// its log line, the hardware path stopped, and nothing after it reaches for
// the missing device; drawing, presenting, releasing and the end then find
// no device and do nothing.
TEST_F(LifeCycle, ARestartWithoutANewDeviceStopsAtTheFailedStart)
{
    setenv("KY_PLATFORM_MISSING", "d3d11.dll", 1);
    ASSERT_EQ(Start(32), 0);
    ASSERT_EQ(GraphicsApiType, kGfxBackendDirect3D9);
    const int graph = MakeGraph(32, 32, [](int x, int) { return x * 8; });
    ASSERT_GT(graph, 0);
    ASSERT_EQ(DrawGraphAt(0, 0, graph, 0), 0);
    // An idle staging surface, which a restart makes again.
    const int32_t slot = Graphics_D3D9_StagingSurface_Acquire(16, 16, D3DFMT_X8R8G8B8, 0);
    ASSERT_GE(slot, 0);
    Graphics_D3D9_StagingSurface_Release(slot, 0);
    knobs_.failKind = KyPlatform::D3D9Kind::Device;
    knobs_.failAt = 1;
    knobs_.failCount = 1000;
    KyPlatform::D3D9KnobsSet(knobs_);
    KyPlatform::D3D9DoubleCalls().clear();
    EXPECT_EQ(RestartGraphicsDevice(), 0);
    EXPECT_TRUE(LogHas(u"Direct3D 9 デバイスの再作成に失敗しました")) << LogText8();
    EXPECT_EQ(GraphicsState.hardwareReady, 0);
    EXPECT_EQ(D3D9GlobalObjects.Device9, nullptr);
    const std::vector<std::string>& calls = KyPlatform::D3D9DoubleCalls();
    size_t lastCreation = calls.size();
    for (size_t i = 0; i < calls.size(); ++i)
        if (calls[i].rfind("IDirect3D9::CreateDevice", 0) == 0) lastCreation = i;
    ASSERT_LT(lastCreation, calls.size());
    for (size_t i = lastCreation + 1; i < calls.size(); ++i)
        EXPECT_NE(calls[i].rfind("IDirect3DDevice9::", 0), 0u) << calls[i] << " after the failed creation";
    DrawGraphAt(0, 0, graph, 0);
    DrawRectShape(0, 0, 8, 8, MakeScreenColor(255, 0, 0), 1);
    PresentFrame();
    EXPECT_EQ(HandleDestroy(graph), 0);
    ShutdownGraphicsSystem();
}

// Draw-target slots as the Direct3D 9 draw-target bodies take them: slots
// up to the device's simultaneous targets (4 here, so slot 6 is refused),
// slot 0 for a cube face of a graph (a surface the graph lacks, or no graph
// at all, is refused there: nothing would be bound to draw into), and none
// of them without pixel shaders.
TEST_F(LifeCycle, DrawTargetSlotsUpToTheDeviceCountAndSlotZeroForACubeFace)
{
    setenv("KY_PLATFORM_MISSING", "d3d11.dll", 1);
    for (const bool shaders : {false, true}) {
        SCOPED_TRACE(shaders ? "pixel shaders" : "fixed-function");
        knobs_.vertexShaderVersion = shaders ? D3DVS_VERSION(3, 0) : D3DVS_VERSION(1, 1);
        knobs_.pixelShaderVersion = shaders ? D3DPS_VERSION(3, 0) : D3DPS_VERSION(1, 1);
        KyPlatform::D3D9DoubleEnable(knobs_);
        ASSERT_EQ(Start(32), 0);
        ASSERT_EQ(GraphicsApiType, kGfxBackendDirect3D9);
        ASSERT_EQ(GraphicsState.renderTargetCount, 4);
        GraphCreateSettings settings;
        InitGraphCreateSettings(&settings, 0, 0, 0);
        settings.drawTarget = 1;
        const int plain = CreateBlankGraph(&settings, 32, 32, 0, 0, 0, 0, nullptr);
        settings.cube = 1;
        const int cube = CreateBlankGraph(&settings, 32, 32, 0, 0, 0, 0, nullptr);
        ASSERT_GT(plain, 0);
        ASSERT_GT(cube, 0);
        const int ok = shaders ? 0 : -1;
        EXPECT_EQ(SetDrawTargetSlot(6, plain, 0), -1);
        EXPECT_EQ(SetDrawTargetSlot(3, plain, 0), ok);
        EXPECT_EQ(SetDrawTargetSlot(3, -1, 0), ok);
        EXPECT_EQ(SetDrawTargetSlot(0, -2, 1), -1);
        EXPECT_EQ(SetDrawTargetSlot(0, plain, 1), -1);
        EXPECT_EQ(DrawSettings.targetSurface[0], 0);
        EXPECT_EQ(SetDrawTargetSlot(0, cube, 3), ok);
        if (shaders) {
            const D3D9TextureObjects* o =
                D3D9TextureObjectsOf(LookupGraphRecord(cube, nullptr)->set->textures[0].device);
            EXPECT_EQ(D3D9StateCache.RenderTargets[0], o->surfaces[3]);
            EXPECT_EQ(DrawSettings.drawTarget, cube);
            EXPECT_EQ(DrawSettings.targetSurface[0], 3);
        }
        SelectDrawTarget(-2);
        ShutdownGraphicsSystem();
        KyPlatform::D3D9DoubleDisable();
    }
    knobs_ = KyPlatform::D3D9Knobs{};
    KyPlatform::D3D9DoubleEnable(knobs_);
}

// The device projection carries the camera's viewport (here moved by its
// centre point) and maps it onto the draw area, so that a point keeps its
// screen pixel whatever the draw area; a recovery restart sends the same.
TEST_F(LifeCycle, TheCameraCentreReachesTheDeviceProjectionAlsoAfterARestart)
{
    setenv("KY_PLATFORM_MISSING", "d3d11.dll", 1);
    ASSERT_EQ(Start(32), 0);
    ASSERT_EQ(GraphicsApiType, kGfxBackendDirect3D9);
    ASSERT_EQ(SetCameraCenterPointD(200, 100), 0);
    ASSERT_EQ(SetClipArea(320, 0, 640, 480), 0);
    // Where the device puts a point of the projection's centre: through the
    // device projection (registers 2-5, transposed) and the draw area's
    // viewport, the right half of the screen.
    const auto pixel = [] {
        Mat4F transposed, device;
        std::memcpy(&transposed, D3D9ConstCache.sets[kD3D9VertexFloat][0].values + 2 * 16, sizeof transposed);
        TransposeMatrix32(&device, &transposed);
        Mat4D deviceD, area;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) deviceD.m[r][c] = device.m[r][c];
        ViewportMatrix64(&area, 480, 240, 320, 480);
        const Vec3D centre{0.0, 0.0, 0.5};
        Vec3D clip{}, out{};
        double w = 0.0, one = 0.0;
        TransformVec4x64(&clip, &w, &centre, 1.0, &deviceD);
        const Vec3D ndc{clip.x / w, clip.y / w, clip.z / w};
        TransformVec4x64(&out, &one, &ndc, 1.0, &area);
        return out;
    };
    Vec3D at = pixel();
    EXPECT_NEAR(at.x, 200.0, 1e-3);
    EXPECT_NEAR(at.y, 100.0, 1e-3);
    KyPlatform::D3D9DeviceLoss(true);
    Gfx_Device_CheckLost();
    KyPlatform::D3D9DeviceLoss(false);
    RestartGraphicsDevice();
    ASSERT_EQ(GraphicsState.hardwareReady, 1);
    at = pixel();
    EXPECT_NEAR(at.x, 200.0, 1e-3);
    EXPECT_NEAR(at.y, 100.0, 1e-3);
    ShutdownGraphicsSystem();
}

// Writing images into graphs: a whole default-pool texture through one
// staging texture and UpdateTexture, a draw-target graph through a
// system-memory surface and UpdateSurface, and fills only of draw targets.
TEST_F(LifeCycle, GraphTexturesTakeTheirTransferPaths)
{
    setenv("KY_PLATFORM_MISSING", "d3d11.dll", 1);
    ASSERT_EQ(Start(32), 0);
    ASSERT_EQ(GraphicsApiType, kGfxBackendDirect3D9);
    KyPlatform::D3D9DoubleCalls().clear();
    // A managed texture is written directly.
    const int picture = MakeGraph(64, 32, [](int x, int y) { return static_cast<uint32_t>(x << 16 | y); });
    ASSERT_GE(picture, 0);
    EXPECT_EQ(Calls("IDirect3DDevice9::CreateTexture(64,32,1,0x0,21,1)"), 1);
    EXPECT_EQ(Calls("IDirect3DTexture9::LockRect(0,"), 1);
    EXPECT_EQ(Calls("IDirect3DDevice9::UpdateTexture()"), 0);
    GraphRecord* record = LookupGraphRecord(picture, nullptr);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(Gfx_Texture_FillColor(record, 1, 2, 3, 4, 0), 2) << "not a draw target";

    // Not managed: the whole texture through one staging texture and one
    // UpdateTexture, a part of it through a staging surface.
    BaseImage image{};
    ASSERT_EQ(BaseImageCreateXrgb8(64, 32, &image), 0);
    BaseImage noAlpha{};
    record->set->request[kReqManaged] = 0;
    KyPlatform::D3D9DoubleCalls().clear();
    const RECT whole{0, 0, 64, 32}, part{0, 0, 10, 10};
    EXPECT_EQ(Gfx_Texture_TransferImage(&whole, 0, 0, picture, &image, &noAlpha, 0, 0, 0, 0), 0);
    EXPECT_EQ(Calls("IDirect3DDevice9::CreateTexture(64,32,1,0x200,21,2)"), 1);
    EXPECT_EQ(Calls("IDirect3DDevice9::UpdateTexture()"), 1);
    KyPlatform::D3D9DoubleCalls().clear();
    EXPECT_EQ(Gfx_Texture_TransferImage(&part, 0, 0, picture, &image, &noAlpha, 0, 0, 0, 0), 0);
    EXPECT_EQ(Calls("IDirect3DDevice9::UpdateTexture()"), 0);
    EXPECT_EQ(Calls("IDirect3DDevice9::UpdateSurface("), 1);
    // A zero-width rectangle returns before the handle is looked at.
    const RECT empty{5, 5, 5, 9};
    EXPECT_EQ(Gfx_Texture_TransferImage(&empty, 0, 0, -12345, &image, &noAlpha, 0, 0, 0, 0), 0);

    // A draw target starts transparent black and takes fills.
    KyPlatform::D3D9DoubleCalls().clear();
    GraphCreateSettings settings;
    InitGraphCreateSettings(&settings, 0, 0, 0);
    settings.drawTarget = 1;
    const int target = CreateBlankGraph(&settings, 32, 32, 0, 0, 0, 0, nullptr);
    ASSERT_GE(target, 0);
    EXPECT_EQ(Calls("IDirect3DDevice9::CreateTexture(32,32,1,0x1,"), 1);
    EXPECT_EQ(Calls("IDirect3DDevice9::ColorFill(null,0x0)"), 1);
    KyPlatform::D3D9DoubleCalls().clear();
    record = LookupGraphRecord(target, nullptr);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(Gfx_Texture_FillColor(record, 0x11, 0x22, 0x33, 0x44, 0), 0);
    EXPECT_EQ(Calls("IDirect3DDevice9::ColorFill(obj,0x44112233)"), 1);
    // Image pixels reach a draw target through a system-memory surface.
    KyPlatform::D3D9DoubleCalls().clear();
    const RECT square{0, 0, 32, 32};
    EXPECT_EQ(Gfx_Texture_TransferImage(&square, 0, 0, target, &image, &noAlpha, 0, 0, 0, 0), 0);
    EXPECT_EQ(Calls("IDirect3DDevice9::CreateOffscreenPlainSurface(32,32,"), 1);
    EXPECT_EQ(Calls("IDirect3DDevice9::UpdateSurface("), 1);
    BaseImageRelease(&image);
    ShutdownGraphicsSystem();
    EXPECT_EQ(KyPlatform::D3D9LiveObjects(), 0);
}

// Reading the screen goes through a temporary render target and a pooled
// system-memory surface; a cleared rectangle puts the draw area's viewport
// back.
TEST_F(LifeCycle, TargetReadsAndClears)
{
    setenv("KY_PLATFORM_MISSING", "d3d11.dll", 1);
    ASSERT_EQ(Start(32), 0);
    ASSERT_EQ(GraphicsApiType, kGfxBackendDirect3D9);
    // The start-up's own screen reads took the path its timing chose, and
    // may have left a surface in the pool: the counts below start empty.
    Graphics_D3D9_StagingSurface_ReleaseAll(0);
    // Where the device set-up found locking the back buffer faster, the
    // back buffer is locked directly.
    D3D9GlobalObjects.UseBackBufferLock = 1;
    KyPlatform::D3D9DoubleCalls().clear();
    EXPECT_EQ(static_cast<uint32_t>(ReadDrawTargetPixel(3, 4)), 0xFF000000u);
    EXPECT_EQ(Calls("IDirect3DDevice9::CreateRenderTarget("), 0);
    D3D9GlobalObjects.UseBackBufferLock = 0;
    KyPlatform::D3D9DoubleCalls().clear();
    EXPECT_EQ(static_cast<uint32_t>(ReadDrawTargetPixel(3, 4)), 0xFF000000u);
    EXPECT_EQ(Calls("IDirect3DDevice9::CreateRenderTarget(1,1,22,"), 1);
    EXPECT_EQ(Calls("IDirect3DDevice9::StretchRect(obj,obj,0)"), 1);
    EXPECT_EQ(Calls("IDirect3DDevice9::GetRenderTargetData()"), 1);
    EXPECT_EQ(Calls("IDirect3DDevice9::CreateOffscreenPlainSurface(1,1,22,"), 1);
    // The second read takes the pooled surface again.
    ReadDrawTargetPixel(5, 6);
    EXPECT_EQ(Calls("IDirect3DDevice9::CreateOffscreenPlainSurface("), 1);
    SetClipArea(10, 20, 110, 220);
    KyPlatform::D3D9DoubleCalls().clear();
    const RECT part{1, 2, 3, 4};
    Gfx_Target_Clear(&part);
    EXPECT_EQ(Calls("IDirect3DDevice9::Clear(1,0x1,"), 1);
    const auto& calls = KyPlatform::D3D9DoubleCalls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(Calls("IDirect3DDevice9::SetViewport(0,0,640,480"), 1);
    EXPECT_EQ(D3D9StateCache.Viewport.X, 10u);
    EXPECT_EQ(D3D9StateCache.Viewport.Height, 200u);
    ShutdownGraphicsSystem();
    EXPECT_EQ(KyPlatform::D3D9LiveObjects(), 0);
}

TEST_F(LifeCycle, PresentRectangles)
{
    struct Case {
        int emulation320;
        double scale;
        int maximised;
        RECT client;
        RECT source, destination;
    };
    const Case cases[] = {
        {1, 1.0, 0, {}, {0, 0, 320, 240}, {0, 0, 640, 480}},
        {0, 1.0, 0, {}, {0, 0, 640, 480}, {0, 0, 640, 480}},
        {0, 2.0, 0, {}, {0, 0, 640, 480}, {0, 0, 1280, 960}},
        // Maximised: the picture at the fitting scale (1.5 here) centred in
        // the client area, an edge within 1 of the area's moved onto it.
        {0, 1.0, 1, {0, 0, 1921, 721}, {0, 0, 640, 480}, {480, 0, 1440, 721}},
    };
    GraphicsState.screenWidth = 640, GraphicsState.screenHeight = 480;
    for (const Case& c : cases) {
        GraphicsState.emulation320 = c.emulation320;
        MainWindowState.scaleX = MainWindowState.scaleY = c.scale;
        MainWindowState.maximisedPlacement = c.maximised;
        MainWindowState.maximisedClientRect = c.client;
        RECT source{}, destination{};
        Graphics_D3D9_Frame_PresentRects(&source, &destination);
        EXPECT_EQ(source.right, c.source.right);
        EXPECT_EQ(source.bottom, c.source.bottom);
        EXPECT_EQ(destination.left, c.destination.left) << c.scale;
        EXPECT_EQ(destination.top, c.destination.top) << c.scale;
        EXPECT_EQ(destination.right, c.destination.right) << c.scale;
        EXPECT_EQ(destination.bottom, c.destination.bottom) << c.scale;
    }
    GraphicsState.emulation320 = 0;
    MainWindowState.scaleX = MainWindowState.scaleY = 1.0;
    MainWindowState.maximisedPlacement = 0;
}

}  // namespace
}  // namespace KyTest
