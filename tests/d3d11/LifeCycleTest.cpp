// The Direct3D 11 back end started, restarted and ended by the graphics
// core on the recording double: the start-up's steps and its failure, the
// full-screen end, the restart's two kinds, graph textures through the
// public API, draw targets, handles and the shadow-map constants.
#include <cstring>
#include <tuple>
#include <utility>

#include "D3D11TestSupport.h"
#include "GraphicsTestSupport.h"
#include "d3d11/KyD3D11ConstantBuffer.h"
#include "d3d11/KyD3D11DrawState.h"
#include "d3d11/KyD3D11Textures.h"
#include "d3d11draw/KyD3D11Backend.h"
#include "d3d11draw/KyD3D11Filter.h"
#include "d3d11draw/KyD3D11Handles.h"
#include "d3d11draw/KyD3D11Targets.h"
#include "filter/KyGraphFilter.h"
#include "graphics/KyGraph.h"
#include "graphics/KyGraphicsShader.h"
#include "graphics/KyGraphicsView.h"
#include "memory/KyMemory.h"

namespace KyTest {
namespace {

using namespace KyLib;

class LifeCycle : public D3D11EngineTest {
protected:
    int Calls(const std::string& prefix) const
    {
        int count = 0;
        for (const std::string& call : KyPlatform::D3D11DoubleCalls()) count += call.rfind(prefix, 0) == 0 ? 1 : 0;
        return count;
    }
    // Started on Direct3D 11; the creation settings of a draw-target graph.
    GraphCreateSettings StartWithTargetSettings()
    {
        EXPECT_EQ(Start(32), 0);
        EXPECT_EQ(GraphicsApiType, kGfxBackendDirect3D11);
        GraphCreateSettings settings;
        InitGraphCreateSettings(&settings, 0, 0, 0);
        settings.drawTarget = 1;
        return settings;
    }
};

TEST_F(LifeCycle, NotOfferedTheStartLeavesDirect3D11Alone)
{
    // Until the back end draws, the engine's start-up does not select it.
    D3D11BackendOfferForSelection(false);
    ASSERT_EQ(Start(32), 0);
    EXPECT_EQ(GraphicsApiType, kGfxBackendSoftware);
    EXPECT_EQ(Live(), 0);
}

TEST_F(LifeCycle, StartsInStepsAndEndsWithNothingAlive)
{
    ASSERT_EQ(Start(32), 0);
    EXPECT_EQ(GraphicsApiType, kGfxBackendDirect3D11);
    EXPECT_EQ(GraphicsState.hardwareReady, 1);
    EXPECT_EQ(Gfx_Device_IsReady(), 1);
    EXPECT_EQ(D3D11SubBackBuffer.texture, nullptr);  // window mode at scale 1
    const std::u16string log = LogFileText();
    size_t at = 0;
    for (const char16_t* line :
         {u"深度バッファを作成します.... 成功", u"シェーダーコード関係の初期化.... 成功",
          u"各種シェーダー用定数バッファの作成.... 成功", u"各種 ID3D11InputLayout の作成.... 成功",
          u"標準描画用の頂点バッファの作成.... 成功", u"画像の単純転送処理の初期化... 成功"}) {
        const size_t found = log.find(line, at);
        EXPECT_NE(found, std::u16string::npos) << std::string(line, line + 4);
        if (found != std::u16string::npos) at = found;
    }
    EXPECT_GT(Live(), 257);  // the standard shaders and more
    ResetLog();
    ShutdownGraphicsSystem();
    EXPECT_EQ(GraphicsState.hardwareReady, 0);
    EXPECT_EQ(Live(), 0);
    EXPECT_TRUE(LogHas(u"Direct3D11 のオブジェクト合計数 : 0\r\n"));
}

TEST_F(LifeCycle, AFailedStepReleasesEverythingAndFallsBack)
{
    // Step 4: the depth buffer's view cannot be made.
    knobs_.failKind = KyPlatform::D3D11Kind::DepthStencilView;
    knobs_.failAt = 1;
    KyPlatform::D3D11DoubleEnable(knobs_);
    ASSERT_EQ(Start(32), 0);
    EXPECT_EQ(GraphicsApiType, kGfxBackendSoftware);
    EXPECT_EQ(GraphicsState.hardwareReady, 0);
    EXPECT_TRUE(LogHas(u"深度バッファ用 DepthStencilView の作成に失敗しました"));
    EXPECT_TRUE(LogHas(u"Direct3D11 のオブジェクト合計数 : 0\r\n"));
    EXPECT_EQ(Live(), 0);
}

TEST_F(LifeCycle, FullScreenMakesTheSubBackBufferAndLeavesFullScreenFirst)
{
    MainWindowState.windowMode = 0;
    ASSERT_EQ(Start(32), 0);
    ASSERT_EQ(GraphicsApiType, kGfxBackendDirect3D11);
    EXPECT_NE(D3D11SubBackBuffer.texture, nullptr);
    EXPECT_EQ(D3D11StateCache.renderTargetTexture[0], D3D11SubBackBuffer.texture);
    KyPlatform::D3D11DoubleCalls().clear();
    ShutdownGraphicsSystem();
    const auto& calls = KyPlatform::D3D11DoubleCalls();
    const auto leave = std::find(calls.begin(), calls.end(), "IDXGISwapChain::SetFullscreenState(0)");
    EXPECT_NE(leave, calls.end());
    EXPECT_EQ(Live(), 0);
}

TEST_F(LifeCycle, RestartsKeepCountsAndTheRecoveryKeepsTheCamera)
{
    ASSERT_EQ(Start(32), 0);
    ASSERT_EQ(GraphicsApiType, kGfxBackendDirect3D11);
    const int graph = MakeBlankGraph(64, 32);
    ASSERT_GT(graph, 0);
    // Sampler objects are cached per description: which ones the state
    // passed through before and after a restart may differ.
    const auto devices = [this] { return Live() - D3D11ObjectCounts.SamplerState; };
    const int live = devices();
    Mat4D view{};
    for (int i = 0; i < 4; ++i) view.m[i][i] = 1;
    view.m[3][0] = 5;
    SetViewTransformD(&view);
    // Recovery: the same objects come back and the view stays.
    ASSERT_EQ(Gfx_Device_Restart(0, -1, -1, -1, -1), 0);
    EXPECT_EQ(devices(), live);
    EXPECT_EQ(DrawSettings.view.m[3][0], 5.0);
    EXPECT_EQ(GraphicsState.hardwareReady, 1);
    const GraphRecord* record = LookupGraphRecord(graph, nullptr);
    ASSERT_NE(record, nullptr);
    EXPECT_NE(D3D11TextureObjectsOf(record->set->textures[0].device)->texture, nullptr);
    // A mode change: the new screen size reaches the depth buffer.
    ASSERT_EQ(Gfx_Device_Restart(1, 800, 600, 32, 0), 0);
    EXPECT_EQ(D3D11DepthBuffer.width, 800);
    EXPECT_EQ(D3D11DepthBuffer.height, 600);
    // A restart whose start-up fails reports it and stops the hardware path.
    knobs_.failKind = KyPlatform::D3D11Kind::Device;
    knobs_.failAt = 1;
    KyPlatform::D3D11DoubleEnable(knobs_);
    EXPECT_EQ(Gfx_Device_Restart(0, -1, -1, -1, -1), -1);
    EXPECT_EQ(GraphicsState.hardwareReady, 0);
}

// A graph's views go from every binding when it is released, also those the
// draw state holds before a draw bound them (the draw and the blend view)
// and a depth view the state cache holds; the present then binds none.
TEST_F(LifeCycle, AReleasedGraphLeavesEveryCache)
{
    GraphCreateSettings settings = StartWithTargetSettings();
    ASSERT_EQ(GraphicsApiType, kGfxBackendDirect3D11);
    settings.depthBuffer = 1;
    const int drawn = MakeGraph(64, 64, [](int x, int y) { return x ^ y; });
    const int blend = MakeGraph(64, 64, [](int x, int) { return x; });
    const int depth = CreateBlankGraph(&settings, 64, 64, 0, 0, 0, 0, nullptr);
    ASSERT_GT(drawn, 0);
    ASSERT_GT(blend, 0);
    ASSERT_GT(depth, 0);
    const auto objects = [](int graph) {
        return D3D11TextureObjectsOf(LookupGraphRecord(graph, nullptr)->set->textures[0].device);
    };
    const D3D11TextureObjects* d = objects(drawn);
    const D3D11TextureObjects* b = objects(blend);
    const D3D11TextureObjects* z = objects(depth);
    ASSERT_NE(z->depthStencilView, nullptr);
    ASSERT_EQ(Graphics_D3D11_DrawState_SetTexture(d->texture, d->shaderResourceView), 0);
    ASSERT_EQ(Graphics_D3D11_DrawState_SetBlendTexture(b->texture, b->shaderResourceView, 64, 64), 0);
    ASSERT_EQ(Graphics_D3D11_StateCache_SetDepthStencilView(z->depthTexture, z->depthStencilView), 0);
    ASSERT_EQ(HandleDestroy(drawn), 0);
    ASSERT_EQ(HandleDestroy(blend), 0);
    ASSERT_EQ(HandleDestroy(depth), 0);
    EXPECT_EQ(D3D11DrawState.texture, nullptr);
    EXPECT_EQ(D3D11DrawState.textureView, nullptr);
    EXPECT_EQ(D3D11DrawState.blendTexture, nullptr);
    EXPECT_EQ(D3D11DrawState.blendTextureView, nullptr);
    EXPECT_EQ(D3D11StateCache.depthView, nullptr);
    EXPECT_EQ(PresentFrame(), 0);
    ShutdownGraphicsSystem();
    EXPECT_EQ(Live(), 0);
}

TEST_F(LifeCycle, GraphTargetsSelectClearAndDepth)
{
    const GraphCreateSettings settings = StartWithTargetSettings();
    ASSERT_EQ(GraphicsApiType, kGfxBackendDirect3D11);
    const int a = CreateBlankGraph(&settings, 100, 50, 0, 0, 0, 0, nullptr);
    const int b = CreateBlankGraph(&settings, 100, 50, 0, 0, 0, 0, nullptr);
    const int c = CreateBlankGraph(&settings, 100, 50, 0, 0, 0, 0, nullptr);
    ASSERT_GT(a, 0);
    // A view bound as an input goes when a target is selected.
    ID3D11ShaderResourceView* input =
        D3D11TextureObjectsOf(LookupGraphRecord(a, nullptr)->set->textures[0].device)->shaderResourceView;
    Graphics_D3D11_StateCache_SetPSShaderResources(5, 1, &input);
    KyPlatform::D3D11DoubleCalls().clear();
    ASSERT_EQ(SelectDrawTarget(a), 0);
    EXPECT_EQ(D3D11StateCache.psShaderResources[5], nullptr);
    EXPECT_FLOAT_EQ(D3D11StateCache.Viewport.Width,
                    static_cast<float>(LookupGraphRecord(a, nullptr)->set->textures[0].textureWidth));
    EXPECT_EQ(Calls("ID3D11DeviceContext::PSSetShaderResources(5,1"), 1);
    // The screen's depth buffer binds only with a target of its own size: a
    // smaller graph is drawn without one, and it is really bound.
    EXPECT_EQ(D3D11StateCache.depthView, nullptr);
    EXPECT_GE(Calls("ID3D11DeviceContext::OMSetRenderTargets"), 1);
    // A depth-buffer graph serves a target of its own size; a smaller or a
    // larger one is passed over (the pair could not be bound); deleting it
    // brings the default back.
    {
        GraphCreateSettings withDepth = settings;
        withDepth.depthBuffer = 1;
        const int same = CreateBlankGraph(&withDepth, 100, 50, 0, 0, 0, 0, nullptr);
        const int large = CreateBlankGraph(&withDepth, 128, 64, 0, 0, 0, 0, nullptr);
        const int small = CreateBlankGraph(&withDepth, 64, 32, 0, 0, 0, 0, nullptr);
        ASSERT_GT(same, 0);
        ASSERT_GT(large, 0);
        ASSERT_GT(small, 0);
        auto viewOf = [](int graph) {
            return D3D11TextureObjectsOf(LookupGraphRecord(graph, nullptr)->set->textures[0].device)->depthStencilView;
        };
        ASSERT_NE(viewOf(same), nullptr);
        for (const int other : {small, large}) {
            DrawSettings.depthBufferGraph = other;
            Gfx_Target_ApplyDepthBuffer();
            EXPECT_EQ(D3D11StateCache.depthView, nullptr);
        }
        DrawSettings.depthBufferGraph = same;
        Gfx_Target_ApplyDepthBuffer();
        EXPECT_EQ(D3D11StateCache.depthView, viewOf(same));
        HandleDestroy(same);
        EXPECT_EQ(DrawSettings.depthBufferGraph, -2);
        EXPECT_EQ(D3D11StateCache.depthView, nullptr);
        HandleDestroy(large);
        HandleDestroy(small);
    }
    ASSERT_EQ(SetDrawTargetSlot(1, b, 0), 0);
    ASSERT_EQ(SetDrawTargetSlot(2, c, 0), 0);
    KyPlatform::D3D11DoubleCalls().clear();
    Gfx_Target_Clear(nullptr);
    EXPECT_EQ(Calls("ID3D11DeviceContext::ClearRenderTargetView"), 3);
    // The graphs are drawn without a depth buffer: none to clear.
    EXPECT_EQ(Calls("ID3D11DeviceContext::ClearDepthStencilView"), 0);
    // A plain graph cannot be an extra target.
    const int plain = MakeBlankGraph(16, 16);
    EXPECT_EQ(Graphics_D3D11_Target_SetSlot(3, plain, 0), -1);
    SelectDrawTarget(-2);
    EXPECT_EQ(D3D11StateCache.renderTargetTexture[0], D3D11SwapChainTable.slots[0].BackBuffer);
    EXPECT_EQ(D3D11StateCache.depthView, D3D11DepthBuffer.view);
}

// Draw-target slots as the Direct3D 11 draw-target bodies take them: every
// slot below the device's eight, slot 0 for a cube face of a graph (a view
// the graph lacks, or no graph at all, is refused there: nothing would be
// bound to draw into).
TEST_F(LifeCycle, DrawTargetSlotsUpToEightAndSlotZeroForACubeFace)
{
    GraphCreateSettings settings = StartWithTargetSettings();
    ASSERT_EQ(GraphicsState.renderTargetCount, 8);
    const int plain = CreateBlankGraph(&settings, 32, 32, 0, 0, 0, 0, nullptr);
    settings.cube = 1;
    const int cube = CreateBlankGraph(&settings, 32, 32, 0, 0, 0, 0, nullptr);
    ASSERT_GT(plain, 0);
    ASSERT_GT(cube, 0);
    EXPECT_EQ(SetDrawTargetSlot(6, plain, 0), 0);
    EXPECT_EQ(SetDrawTargetSlot(6, -1, 0), 0);
    EXPECT_EQ(SetDrawTargetSlot(8, plain, 0), -1);
    EXPECT_EQ(SetDrawTargetSlot(0, -2, 1), -1);
    EXPECT_EQ(SetDrawTargetSlot(0, plain, 1), -1);
    EXPECT_EQ(DrawSettings.targetSurface[0], 0);
    ASSERT_EQ(SetDrawTargetSlot(0, cube, 3), 0);
    const D3D11TextureObjects* o = D3D11TextureObjectsOf(LookupGraphRecord(cube, nullptr)->set->textures[0].device);
    EXPECT_EQ(D3D11StateCache.renderTargetView[0], o->renderTargetViews[3]);
    EXPECT_EQ(DrawSettings.drawTarget, cube);
    EXPECT_EQ(DrawSettings.targetSurface[0], 3);
    SelectDrawTarget(-2);
}

TEST_F(LifeCycle, HandlesAndShadowMapConstants)
{
    ASSERT_EQ(Start(32), 0);
    ASSERT_EQ(GraphicsApiType, kGfxBackendDirect3D11);
    struct Level {
        int featureLevel, shaderLevel;
    };
    for (const Level& l : {Level{D3D_FEATURE_LEVEL_9_3, 200}, Level{D3D_FEATURE_LEVEL_10_1, 400},
                           Level{D3D_FEATURE_LEVEL_11_1, 500}, Level{0x1234, 0}}) {
        const int kept = D3D11GlobalObjects.featureLevel;
        D3D11GlobalObjects.featureLevel = l.featureLevel;
        EXPECT_EQ(Graphics_D3D11_Device_GetShaderLevel(), l.shaderLevel) << std::hex << l.featureLevel;
        D3D11GlobalObjects.featureLevel = kept;
    }
    // A buffer write of elements 10..14 of 32 bytes: bytes 320..480.
    BufferRecord buffer{};
    buffer.elementSize = 32;
    buffer.elementCount = 20;
    buffer.backend = &buffer.area;
    const D3D11_BUFFER_DESC desc{640, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
    ASSERT_EQ(D3D11Dev_CreateBuffer(&desc, nullptr, reinterpret_cast<ID3D11Buffer**>(&buffer.area.deviceBuffer)), S_OK);
    std::vector<uint8_t> data(160, 1);
    KyPlatform::D3D11DoubleCalls().clear();
    Graphics_D3D11_Buffer_Write(&buffer, 10, data.data(), 5);
    EXPECT_EQ(Calls("ID3D11DeviceContext::UpdateSubresource(0,320-480,"), 1);
    Graphics_D3D11_Buffer_Release(&buffer);
    EXPECT_EQ(buffer.area.deviceBuffer, nullptr);
    // Empty use slots: the matrix rows (0, 0, 0, -1) and the record (1, 0, 1, 1, 1).
    Graphics_D3D11_ShadowMap_UpdateParams();
    Graphics_D3D11_ShadowMap_UpdateMatrices();
    float record[5], row[4];
    std::memcpy(record, D3D11StandardBufferBytes(kD3D11CbPixelOther) + 32, sizeof record);
    std::memcpy(row, D3D11StandardBufferBytes(kD3D11CbVertexOther) + 64 + 16 * 2, sizeof row);
    EXPECT_EQ((std::vector<float>(record, record + 5)), (std::vector<float>{1, 0, 1, 1, 1}));
    EXPECT_EQ((std::vector<float>(row, row + 4)), (std::vector<float>{0, 0, 0, -1}));
    EXPECT_EQ(D3D11StandardConstantBuffers.buffers[kD3D11CbPixelOther]->dirty, 1);
    // A shader from code that is not the project's record is refused and the
    // caller's code freed on request.
    void* code = KY_ALLOC(16);
    std::memset(code, 7, 16);
    const int shader = CreateShaderFromCode(0, code, 16, 1, 0, nullptr);
    EXPECT_EQ(shader, -1);
    EXPECT_TRUE(LogHas(u"ピクセルシェーダーの作成に失敗しました"));
    // So is the code given for a handle that no longer exists (deleted while
    // its load waited).
    const int32_t blocks = TrackedAllocCountQuery();
    EXPECT_EQ(Graphics_D3D11_Shader_Create(HandleValueMake(HandleKindShader, 0, 5), 0, KY_ALLOC(16), 16, 1, nullptr),
              -1);
    EXPECT_EQ(TrackedAllocCountQuery(), blocks);
}

TEST_F(LifeCycle, PresentsDirectlyOrThroughTheSubBackBuffer)
{
    struct Case {
        const char* what;
        int windowMode, noVsync;
        const char* present;
        int transfers;
    };
    const Case cases[] = {
        {"window at scale 1", 1, 0, "IDXGISwapChain::Present(1,", 0},
        {"window, vertical sync off", 1, 1, "IDXGISwapChain::Present(0,", 0},
        {"full screen", 0, 0, "IDXGISwapChain::Present(1,", 1},
    };
    for (const Case& c : cases) {
        MainWindowState.windowMode = c.windowMode;
        ASSERT_EQ(Start(32), 0) << c.what;
        ASSERT_EQ(GraphicsApiType, kGfxBackendDirect3D11);
        GraphicsState.noVsync = c.noVsync;
        KyPlatform::D3D11DoubleCalls().clear();
        ASSERT_EQ(Gfx_Frame_Present(), 0) << c.what;
        EXPECT_EQ(Calls(c.present), 1) << c.what;
        EXPECT_EQ(Calls("ID3D11DeviceContext::Draw(4,0)"), c.transfers) << c.what;
        if (c.transfers) {
            // The device gets the cached targets back after the copy.
            const auto& calls = KyPlatform::D3D11DoubleCalls();
            const auto draw = std::find(calls.begin(), calls.end(), "ID3D11DeviceContext::Draw(4,0)");
            EXPECT_NE(std::find_if(draw, calls.end(),
                                   [](const std::string& call) {
                                       return call.rfind("ID3D11DeviceContext::OMSetRenderTargets(8", 0) == 0;
                                   }),
                      calls.end());
        }
        ShutdownGraphicsSystem();
        GraphicsState.noVsync = 0;
    }
    // While inactive with a saved copy of the screen nothing is presented,
    // unless that copy is being drawn.
    MainWindowState.windowMode = 1;
    ASSERT_EQ(Start(32), 0);
    BaseImage saved{};
    const int wasActive = MainWindowState.active;
    MainWindowState.active = 0;
    MainWindowState.inactiveImage = &saved;
    KyPlatform::D3D11DoubleCalls().clear();
    EXPECT_EQ(Gfx_Frame_Present(), 0);
    EXPECT_EQ(Calls("IDXGISwapChain::Present"), 0);
    MainWindowState.runWhileInactive = 1;
    EXPECT_EQ(Gfx_Frame_Present(), 0);
    EXPECT_EQ(Calls("IDXGISwapChain::Present"), 1);
    MainWindowState.runWhileInactive = 0;
    MainWindowState.inactiveImage = nullptr;
    MainWindowState.active = wasActive;
    ShutdownGraphicsSystem();
}

// The filter passes on Direct3D 11: which target each pass draws into,
// which shader it takes and the draws it makes.
TEST_F(LifeCycle, FilterPassesTargetsAndShaders)
{
    ASSERT_EQ(Start(32), 0);
    ASSERT_EQ(GraphicsState.programmableShaders, 1);
    GraphCreateSettings target;
    InitTextureCreateSettings(&target, 32, 1);
    const int a = CreateBlankGraph(&target, 32, 32, 0, 0, 0, 0, nullptr);
    const int b = CreateBlankGraph(&target, 32, 32, 0, 0, 0, 0, nullptr);
    const int plain = MakeBlankGraph(32, 32);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    ASSERT_GT(plain, 0);
    auto prepare = [](int blend, int type, int source, int destination, int pass, RECT area, int dx, int dy,
                      int32_t* current) {
        FilterJob job{};
        job.blendFlag = blend, job.type = type, job.source = source, job.destination = destination;
        job.left = area.left, job.top = area.top, job.right = area.right, job.bottom = area.bottom;
        job.destX = dx, job.destY = dy, job.scale = 1;
        FilterParams params{};
        EXPECT_EQ(FilterBackendBeginOperation(&job, &params), 0);
        job.passIndex = pass;
        *current = source;
        int32_t out = -1;
        EXPECT_EQ(FilterBackendPrepareTargets(&job, current, &out), 0);
        return std::make_tuple(job.passCount, job.workTargetFlag, out);
    };
    const RECT whole{0, 0, 32, 32};
    int32_t current = -1;
    // One pass from a single-tile graph into another draw target: straight in.
    EXPECT_EQ(prepare(0, FilterInvert, a, b, 0, whole, 0, 0, &current), std::make_tuple(1, 0, b));
    // In place, or into a graph that is no draw target: work target slot 1.
    const int slot1 = FilterWorkTargetD3D11(0, 32, 32, 1);
    EXPECT_EQ(prepare(0, FilterInvert, a, a, 0, whole, 0, 0, &current), std::make_tuple(1, 0, slot1));
    EXPECT_EQ(prepare(0, FilterInvert, a, plain, 0, whole, 0, 0, &current), std::make_tuple(1, 0, slot1));
    // A blur: pass 0 into slot 0, pass 1 into the destination (slot 1 in place).
    const int slot0 = FilterWorkTargetD3D11(0, 32, 32, 0);
    EXPECT_EQ(prepare(0, FilterGauss, a, b, 0, whole, 0, 0, &current), std::make_tuple(2, 1, slot0));
    EXPECT_EQ(prepare(0, FilterGauss, a, b, 1, whole, 0, 0, &current), std::make_tuple(2, 1, b));
    EXPECT_EQ(prepare(0, FilterGauss, a, a, 1, whole, 0, 0, &current), std::make_tuple(2, 1, slot1));
    // A different destination point needs a work target.
    EXPECT_EQ(std::get<1>(prepare(1, BlendAdd, a, b, 0, RECT{0, 0, 8, 8}, 4, 0, &current)), 1);
    // Work targets are squares of a power of two.
    int w = 0, h = 0;
    GetGraphSize(FilterWorkTargetD3D11(0, 300, 200, 0), &w, &h);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(512, 512));
    GetGraphSize(FilterWorkTargetD3D11(1, 1, 1, 0), &w, &h);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(1, 1));

    // Hsb: one pass with the shader of its hue mode.
    KyPlatform::D3D11DoubleCalls().clear();
    ASSERT_EQ(FilterRunCore(0, a, -1, b, 0, FilterHsb, 0, 0, 32, 32, 0, 0, 0, 0, 0, 0, 30, 20, 10), 0);
    EXPECT_EQ(Calls("ID3D11DeviceContext::Draw(4,0)"), 1);
    EXPECT_NE(FilterShaderCache.shaders[kFilterShaderHsbBase], -1);
    EXPECT_EQ(FilterShaderCache.shaders[kFilterShaderHsbHlock], -1);
    ASSERT_EQ(FilterRunCore(0, a, -1, b, 0, FilterHsb, 0, 0, 32, 32, 0, 0, 0, 0, 0, 1, 30, 20, 10), 0);
    EXPECT_NE(FilterShaderCache.shaders[kFilterShaderHsbHlock], -1);
    // A blur whose area ends above its pass target's bottom copies the last
    // row below it; one that reaches the bottom does not.
    for (const auto& [bottom, draws] : {std::make_pair(32, 2), std::make_pair(20, 3)}) {
        KyPlatform::D3D11DoubleCalls().clear();
        ASSERT_EQ(FilterRunCore(0, a, -1, b, 0, FilterGauss, 0, 0, 32, bottom, 0, 0, 0, 0, 0, 8, 100), 0);
        EXPECT_EQ(Calls("ID3D11DeviceContext::Draw(4,0)"), draws) << bottom;
    }
    // A file the archive does not hold gives no shader.
    EXPECT_EQ(FilterShaderFromArchiveD3D11("Hsb_RGB_TO_HSB.pso", 0), -1);
    ShutdownGraphicsSystem();
}

TEST_F(LifeCycle, SubBackBufferDepthReadBackAndShadowMaps)
{
    MainWindowState.windowMode = 0;
    ASSERT_EQ(Start(32), 0);
    ASSERT_EQ(GraphicsApiType, kGfxBackendDirect3D11);
    // Made once; a second call finds it.
    const int textures = D3D11ObjectCounts.Texture2D;
    EXPECT_EQ(Graphics_D3D11_SubBackBuffer_Create(), 0);
    EXPECT_EQ(D3D11ObjectCounts.Texture2D, textures);
    // A failed view leaves no half-made sub back buffer: the next call
    // makes it whole.
    Graphics_D3D11_ScreenBuffers_Release();
    knobs_.failKind = KyPlatform::D3D11Kind::RenderTargetView;
    knobs_.failAt = 1;
    KyPlatform::D3D11DoubleEnable(knobs_);
    EXPECT_EQ(Graphics_D3D11_SubBackBuffer_Create(), -1);
    EXPECT_EQ(D3D11SubBackBuffer.texture, nullptr);
    EXPECT_TRUE(
        LogHas(u"サブバックバッファ用レンダーターゲットビューの作成に失敗しました  Format:28  SizeX:640  SizeY:480 "));
    EXPECT_EQ(Graphics_D3D11_SubBackBuffer_Create(), 0);
    EXPECT_NE(D3D11SubBackBuffer.renderTargetView, nullptr);
    EXPECT_EQ(Graphics_D3D11_DepthBuffer_Create(), 0);

    // Reading a multisampled texture resolves it into a texture of its own first.
    const D3D11_TEXTURE2D_DESC desc{
        32, 16, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {4, 0}, D3D11_USAGE_DEFAULT, D3D11_BIND_RENDER_TARGET, 0, 0};
    ID3D11Texture2D* multisampled = nullptr;
    ASSERT_EQ(D3D11Dev_CreateTexture2D(&desc, nullptr, &multisampled), S_OK);
    KyPlatform::D3D11DoubleCalls().clear();
    BaseImage image{};
    ID3D11Texture2D* staging = nullptr;
    const RECT rect{2, 3, 10, 7};
    ASSERT_EQ(Graphics_D3D11_Target_ReadBack(multisampled, nullptr, &rect, &image, &staging), 0);
    EXPECT_EQ(Calls("ID3D11DeviceContext::ResolveSubresource(0,0"), 1);
    EXPECT_EQ(Calls("ID3D11Device::CreateTexture2D(32x16,R8G8B8A8_UNORM,mips 1,array 1,samples 1"), 2);
    EXPECT_EQ(image.width, 8);
    EXPECT_EQ(image.height, 4);
    EXPECT_EQ(image.format.bytesPerPixel, 4);
    D3D11Tex2D_Release(staging);
    D3D11Tex2D_Release(multisampled);

    // Shadow maps: 16-bit float data in engine format 30 with a 16-bit
    // depth, 32-bit data in format 31 with a 32-bit depth.
    struct Shadow {
        int bits, floatData;
        int format, depth;
    };
    for (const Shadow& s : {Shadow{16, 1, 30, 0}, Shadow{16, 0, 29, 0}, Shadow{32, 1, 31, 2}}) {
        ShadowMapRecord map{};
        map.backend = &map.area;
        map.depthBits = s.bits;
        map.floatDepth = s.floatData;
        map.width = 64, map.height = 64;
        KyPlatform::D3D11DoubleCalls().clear();
        ASSERT_EQ(Graphics_D3D11_ShadowMap_CreateTargets(&map, 0), 0) << s.bits;
        const std::string colour =
            std::string("ID3D11Device::CreateTexture2D(64x64,") + (s.format == 30   ? "R16_FLOAT"
                                                                   : s.format == 29 ? "R16_UNORM"
                                                                                    : "R32_FLOAT");
        EXPECT_EQ(Calls(colour), 1) << s.bits << " " << s.floatData;
        // The record keeps the formats chosen.
        EXPECT_EQ(map.textureFormat, s.format) << s.bits << " " << s.floatData;
        EXPECT_EQ(map.depthFormat, s.depth) << s.bits;
        EXPECT_EQ(
            Calls(std::string("ID3D11Device::CreateTexture2D(64x64,") + (s.depth == 0 ? "D16_UNORM" : "R32_TYPELESS")),
            1)
            << s.bits;
        Graphics_D3D11_ShadowMap_ReleaseTargets(&map);
        EXPECT_EQ(map.area.deviceBuffer, nullptr);
    }
}

}  // namespace
}  // namespace KyTest
