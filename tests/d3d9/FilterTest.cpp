// The Direct3D 9 filter back end on the stand-in's recording double with
// the shader-capable profile: the channel mix's choice of shader, the work
// targets' sizes, the target of each pass, what one operation sends and
// leaves behind, and its failures.
#include <cstdlib>
#include <string>

#include "GraphicsTestSupport.h"
#include "LogTestSupport.h"
#include "base/KyProcess.h"
#include "d3d9/KyD3D9Api.h"
#include "d3d9/KyD3D9ConstCache.h"
#include "d3d9/KyD3D9DeviceObjects.h"
#include "d3d9/KyD3D9Shaders.h"
#include "d3d9/KyD3D9Staging.h"
#include "d3d9/KyD3D9StateCache.h"
#include "d3d9draw/KyD3D9Backend.h"
#include "d3d9draw/KyD3D9Filter.h"
#include "filter/KyGraphFilter.h"
#include "graphics/KyGfxDispatch.h"
#include "graphics/KyGraph.h"
#include "graphics/KyGraphicsShader.h"
#include "handle/KyAsyncLoad.h"
#include "handle/KyHandle.h"
#include "log/KyLog.h"
#include "win/kygpu.h"
#include "window/KyWindow.h"

namespace KyTest {
namespace {

using namespace KyLib;

bool LogHas(const std::u16string& text) { return LogFileText().find(text) != std::u16string::npos; }

TEST(FilterChannelMix, SelectorsChooseTheirShader)
{
    using Kind = FilterChannelMixChoice::Kind;
    struct Case {
        int r, g, b, a;
        bool canSwap;
        Kind kind;
        int index;  // permutation index or shader slot
        const char* file;
        bool swap;
    };
    const int variants = kFilterShaderMixVariantFirst;
    const Case cases[] = {
        {4, 5, 6, 7, true, Kind::kPermutation, 27, "", true},  // all from the blend Graph
        {4, 5, 6, 7, false, Kind::kBase, kFilterShaderMixBase, "RGBAMix_Base.pso", false},
        {0, 1, 2, 7, true, Kind::kVariant, variants + 3, "RGBAMix_SRSGSBBA.pso", false},
        {1, 1, 1, 4, true, Kind::kVariant, variants + 2 * 4, "RGBAMix_SGSGSGBR.pso", false},
        {2, 0, 1, 3, true, Kind::kPermutation, 2 * 64 + 0 * 16 + 1 * 4 + 3, "", false},
        {0, 4, 2, 3, true, Kind::kBase, kFilterShaderMixBase, "RGBAMix_Base.pso", false},
        {4, 5, 6, 1, true, Kind::kVariant, variants + 1, "RGBAMix_SRSGSBBG.pso", true},
        {6, 6, 6, 0, true, Kind::kVariant, variants + 3 * 4, "RGBAMix_SBSBSBBR.pso", true},
        {3, 3, 3, 5, true, Kind::kBase, kFilterShaderMixBase, "RGBAMix_Base.pso", false},  // alpha as colour
        {0, 9, 2, 3, true, Kind::kBase, kFilterShaderMixBase, "RGBAMix_Base.pso", false},  // out of range
    };
    for (const Case& c : cases) {
        FilterChannelMixChoice choice;
        FilterChannelMixChoose(c.r, c.g, c.b, c.a, c.canSwap, &choice);
        const std::string what = std::to_string(c.r) + std::to_string(c.g) + std::to_string(c.b) + std::to_string(c.a);
        EXPECT_EQ(choice.kind, c.kind) << what;
        EXPECT_EQ(choice.index, c.index) << what;
        EXPECT_EQ(choice.swap, c.swap) << what;
        if (c.kind != Kind::kPermutation) {
            EXPECT_STREQ(choice.fileName, c.file) << what;
        }
    }
}

class Filters : public GraphicsTest {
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
        knobs_.vertexShaderVersion = D3DVS_VERSION(3, 0);
        knobs_.pixelShaderVersion = D3DPS_VERSION(3, 0);
        KyPlatform::D3D9DoubleEnable(knobs_);
        ASSERT_EQ(D3D9BackendInstall(), 0);
        D3D9BackendOfferForSelection(true);
        setenv("KY_PLATFORM_MISSING", "d3d11.dll", 1);
        ASSERT_EQ(Start(32), 0);
        ASSERT_EQ(GraphicsApiType, kGfxBackendDirect3D9);
        ASSERT_EQ(GraphicsState.programmableShaders, 1);
        AsyncLoadDefaultSet(0);
    }
    void TearDown() override
    {
        GraphicsTest::TearDown();
        unsetenv("KY_PLATFORM_MISSING");
        GfxBackendInstall(kGfxBackendDirect3D9, nullptr);
        D3D9BackendOfferForSelection(false);
        EXPECT_EQ(KyPlatform::D3D9LiveObjects(), 0);
        KyPlatform::D3D9DoubleDisable();
        MainWindowState.mainWindow = nullptr;
        D3D9GlobalObjects = {};
    }
    static int Graph(int w, int h, bool drawTarget)
    {
        GraphCreateSettings settings;
        if (drawTarget) InitTextureCreateSettings(&settings, 32, 1);
        else InitGraphCreateSettings(&settings, 32, 1, 0);
        return CreateBlankGraph(&settings, w, h, 0, 0, 0, 0, nullptr);
    }
    static int Calls(const std::string& prefix)
    {
        int count = 0;
        for (const std::string& call : KyPlatform::D3D9DoubleCalls()) count += call.rfind(prefix, 0) == 0 ? 1 : 0;
        return count;
    }
    // The filter quads (two texture sets) drawn since the lists were cleared.
    static std::vector<KyPlatform::D3D9DrawRecord> Quads()
    {
        std::vector<KyPlatform::D3D9DrawRecord> quads;
        for (const auto& draw : KyPlatform::D3D9DoubleDraws())
            if (draw.fvf == 0x2C4u) quads.push_back(draw);
        return quads;
    }
    static void Clear()
    {
        Gfx_VertexBatch_Flush(0);
        KyPlatform::D3D9DoubleCalls().clear();
        KyPlatform::D3D9DoubleDraws().clear();
    }
    KyPlatform::D3D9Knobs knobs_;
};

TEST_F(Filters, WorkTargetsArePowerOfTwoSquaresKeptPerFlagSizeAndSlot)
{
    struct Case {
        int floatFlag, w, h, slot, side;
    };
    for (const Case& c :
         {Case{0, 300, 200, 0, 512}, Case{0, 1, 1, 0, 1}, Case{1, 40, 64, 1, 64}, Case{0, 65, 3, 1, 128}}) {
        const int graph = FilterWorkTargetD3D9(c.floatFlag, c.w, c.h, c.slot);
        ASSERT_GT(graph, 0) << c.w << "x" << c.h;
        int w = 0, h = 0;
        GetGraphSize(graph, &w, &h);
        EXPECT_EQ(w, c.side) << c.w << "x" << c.h;
        EXPECT_EQ(h, c.side) << c.w << "x" << c.h;
        EXPECT_EQ(FilterWorkTargetD3D9(c.floatFlag, c.side, c.side - 1, c.slot), graph) << "kept";
        EXPECT_NE(FilterWorkTargetD3D9(c.floatFlag, c.w, c.h, 1 - c.slot), graph) << "one per slot";
    }
    // A deleted one is made again.
    const int graph = FilterWorkTargetD3D9(0, 16, 16, 0);
    HandleDestroy(graph);
    const int again = FilterWorkTargetD3D9(0, 16, 16, 0);
    EXPECT_GT(again, 0);
    EXPECT_NE(again, graph);
}

// The prepare step's choice of target for each pass, with the pass count and
// work-target flag of the begin step.
TEST_F(Filters, EachPassDrawsIntoTheTargetItsSourceAndDestinationCallFor)
{
    const int g = Graph(40, 30, true), t = Graph(40, 30, true), plain = Graph(40, 30, false);
    GraphicsState.maxTextureSize = 16;
    const int tiled = Graph(40, 30, false);
    GraphicsState.maxTextureSize = 4096;
    ASSERT_GT(LookupGraphRecord(tiled, nullptr)->tileCount, 1);
    // A shadow map's texture of 64 x 32.
    const int shadow = HandleCreate(HandleKindShadowMap, 0, -1);
    ShadowMapRecord* map = LookupShadowMapRecord(shadow, 0);
    ASSERT_NE(map, nullptr);
    map->width = 64, map->height = 32;
    ASSERT_EQ(Graphics_D3D9_ShadowMap_CreateTargets(map, 0), 0);
    const int w0 = FilterWorkTargetD3D9(0, 40, 30, 0), w1 = FilterWorkTargetD3D9(0, 40, 30, 1);
    const int float0 = FilterWorkTargetD3D9(1, 40, 30, 0);
    struct Case {
        const char* name;
        int type, source, destination;
        FilterParams params;
        int passes;
        int targets[2];
        int composedSlot;  // -1 none
    };
    FilterParams hueShift{}, hueSet{};
    hueSet.hsbHueMode = 1;
    const Case cases[] = {
        {"Gauss in place", FilterGauss, g, g, {}, 2, {w0, w1}, -1},
        {"Gauss into another target", FilterGauss, g, t, {}, 2, {w0, t}, -1},
        {"one pass into another target", FilterInvert, g, t, {}, 1, {t, 0}, -1},
        {"one pass in place", FilterInvert, g, g, {}, 1, {w1, 0}, -1},
        {"into a plain graph", FilterInvert, g, plain, {}, 1, {w1, 0}, -1},
        {"hue shift in place", FilterHsb, g, g, hueShift, 2, {float0, w1}, -1},
        {"hue set", FilterHsb, g, t, hueSet, 1, {t, 0}, -1},
        {"tiled source", FilterInvert, tiled, t, {}, 1, {t, 0}, 1},
        // A shadow map never needs a work target of its own: the second
        // pass draws straight into it.
        {"shadow-map blur", FilterGauss, shadow, shadow, {}, 2, {w0, shadow}, -1},
    };
    for (const Case& c : cases) {
        FilterJob job{};
        job.type = c.type;
        job.source = c.source, job.destination = c.destination;
        job.left = 0, job.top = 0, job.right = 40, job.bottom = 30, job.scale = 1;
        ASSERT_EQ(FilterBackendBeginOperation(&job, &c.params), 0) << c.name;
        EXPECT_EQ(job.passCount, c.passes) << c.name;
        EXPECT_EQ(job.workTargetFlag, 1) << c.name;
        int32_t current = c.source;
        for (int i = 0; i < job.passCount; ++i) {
            job.passIndex = i;
            job.source = c.source, job.destination = c.destination;
            int32_t target = -1;
            ASSERT_EQ(FilterBackendPrepareTargets(&job, &current, &target), 0) << c.name;
            EXPECT_EQ(target, c.targets[i]) << c.name << " pass " << i;
            if (i == 0) {
                EXPECT_EQ(current, c.composedSlot < 0 ? c.source : FilterWorkTargetD3D9(0, 40, 30, c.composedSlot))
                    << c.name;
            }
            current = target;
        }
        EXPECT_EQ(FilterBackendEndOperation(), 0);
    }
    // Invalid handles fail the step.
    FilterJob job{};
    job.source = -1, job.destination = g, job.passCount = 1, job.workTargetFlag = 1;
    int32_t current = -1, target = 0;
    EXPECT_EQ(FilterBackendPrepareTargets(&job, &current, &target), -1);
}

// One whole operation: one quad per pass at the destination point, shaders
// made once by file name, the copy back of an in-place result, and the draw
// state of before put back.
TEST_F(Filters, AnOperationDrawsItsQuadsAndLeavesTheStateAsItFoundIt)
{
    const int g = Graph(40, 30, true), t = Graph(40, 30, true);
    SetBlend(1, 128);
    SetFilterMode(0);
    SetAlphaTestMode(5, 20);
    const int drawTarget = DrawSettings.drawTarget;
    IDirect3DSurface9* const renderTarget = D3D9StateCache.RenderTargets[0];
    Clear();
    ASSERT_EQ(FilterRunCore(0, g, -1, t, 0, FilterInvert, 3, 2, 23, 12, 0, 0, 0, 5, 4), 0);
    std::vector<KyPlatform::D3D9DrawRecord> quads = Quads();
    ASSERT_EQ(quads.size(), 1u);
    const auto* v = reinterpret_cast<const float*>(quads[0].vertices.data());
    // x from 5 - 0.5 to 5 + 20 - 0.5, y from 4 - 0.5 to 4 + 10 - 0.5 (40-byte vertices, strip order).
    EXPECT_FLOAT_EQ(v[0], 4.5f);
    EXPECT_FLOAT_EQ(v[1], 3.5f);
    EXPECT_FLOAT_EQ(v[10 * 3 + 0], 24.5f);
    EXPECT_FLOAT_EQ(v[10 * 3 + 1], 13.5f);
    // Texture coordinates over the source area of the source's texture.
    int tw = 0, th = 0;
    ASSERT_EQ(GraphTextureSize(g, &tw, &th), 0);
    EXPECT_FLOAT_EQ(v[6], 3.0f / static_cast<float>(tw));
    EXPECT_FLOAT_EQ(v[10 * 3 + 7], 12.0f / static_cast<float>(th));
    EXPECT_EQ(Calls("IDirect3DDevice9::StretchRect"), 0) << "drawn straight into the destination";
    EXPECT_NE(FilterShaderCache.shaders[kFilterShaderInvert], -1);
    EXPECT_EQ(DrawSettings.blendMode, 1);
    EXPECT_EQ(DrawSettings.blendParam, 128);
    EXPECT_EQ(DrawSettings.filterMode, 0);
    EXPECT_EQ(DrawSettings.alphaTestMode, 5);
    EXPECT_EQ(DrawSettings.drawTarget, drawTarget);
    EXPECT_EQ(D3D9StateCache.RenderTargets[0], renderTarget);
    EXPECT_EQ(DrawSettings.pixelShader, 0);
    // The filter's registers left layer 1: nothing there is marked set.
    int marked = 0;
    for (uint8_t flag : D3D9ConstCache.setFlags[kD3D9PixelFloat][1]) marked += flag ? 1 : 0;
    EXPECT_EQ(marked, 0);

    // In place with two passes: both quads, then the copy back.
    Clear();
    ASSERT_EQ(FilterWholeGraphInPlace(g, FilterGauss, 8, 200), 0);
    EXPECT_EQ(Quads().size(), 2u);
    EXPECT_EQ(Calls("IDirect3DDevice9::StretchRect"), 1);
    // A shadow map blurred in place already holds the result: no copy.
    const int shadow = HandleCreate(HandleKindShadowMap, 0, -1);
    ShadowMapRecord* map = LookupShadowMapRecord(shadow, 0);
    ASSERT_NE(map, nullptr);
    map->width = 64, map->height = 32;
    ASSERT_EQ(Graphics_D3D9_ShadowMap_CreateTargets(map, 0), 0);
    Clear();
    EXPECT_EQ(FilterShadowMapBlur(shadow, 300), 0);
    EXPECT_EQ(Quads().size(), 2u);
    EXPECT_EQ(Calls("IDirect3DDevice9::StretchRect"), 0);
    Clear();
    ASSERT_EQ(FilterRunCore(0, g, -1, t, 0, FilterInvert, 0, 0, 40, 30, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(Calls("IDirect3DDevice9::CreatePixelShader"), 0) << "shaders are kept";
}

TEST_F(Filters, FailuresAreLoggedAndRefused)
{
    const int g = Graph(40, 30, true), t = Graph(40, 30, true);
    // Unsupported modes reach no shader.
    FilterJob job{};
    job.source = g, job.destination = t, job.right = 40, job.bottom = 30, job.scale = 1, job.passCount = 1;
    const float fill[4] = {0, 0, 0, 1};
    EXPECT_EQ(FilterBackendBrightClip(&job, 3, 0.5f, 0, fill), -1);
    EXPECT_EQ(FilterBackendDownScale(&job, 3), -1);
    job.blendFlag = 1, job.type = BlendRGBAMix, job.blend = t;
    EXPECT_EQ(FilterBackendBlend(&job), -1) << "the channel mix has no blend shader";

    // A shader file that cannot be found: the log line, nothing drawn, the
    // destination untouched by a copy.
    D3D9ShaderPack.loaded = 0;
    Clear();
    EXPECT_EQ(FilterWholeGraphInPlace(g, FilterInvert), 0);
    D3D9ShaderPack.loaded = 1;
    EXPECT_TRUE(LogHas(u"フィルター用シェーダーの作成に失敗しました Invert.pso"));
    EXPECT_TRUE(Quads().empty());
    EXPECT_EQ(Calls("IDirect3DDevice9::StretchRect"), 0);

    // A work target that cannot be made fails the call.
    const int wide = Graph(100, 20, true);
    ASSERT_GT(wide, 0);
    knobs_.failKind = KyPlatform::D3D9Kind::Texture;
    knobs_.failAt = 1;
    knobs_.failCount = 100;
    KyPlatform::D3D9KnobsSet(knobs_);
    EXPECT_EQ(FilterWholeGraphInPlace(wide, FilterInvert), -1);
    knobs_.failKind = KyPlatform::D3D9Kind::Count;
    KyPlatform::D3D9KnobsSet(knobs_);
    EXPECT_TRUE(LogHas(u"作業用描画可能テクスチャの作成に失敗しました Size:128x128"));
}

// A table with empty entries is named in the log when installed; calling an
// empty entry fails instead of jumping through null.
TEST_F(Filters, AnEmptyTableEntryFailsWithALogLine)
{
    FilterBackendOps ops = D3D9FilterBackendOps();
    ops.BeginOperation = nullptr;
    ops.Gauss = nullptr;
    FilterBackendInstall(kGfxBackendDirect3D9, &ops);
    EXPECT_TRUE(LogHas(u"Direct3D 9 filter back end without: BeginOperation Gauss"));
    const int g = Graph(40, 30, true), t = Graph(40, 30, true);
    FilterJob job{};
    job.source = g, job.destination = t, job.right = 40, job.bottom = 30, job.scale = 1, job.passCount = 1;
    const float weights[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(FilterBackendBeginOperation(&job, nullptr), -1);
    EXPECT_EQ(FilterBackendGauss(&job, 8, 1.0f, weights), -1);
    FilterBackendInstall(kGfxBackendDirect3D9, &D3D9FilterBackendOps());
}

}  // namespace
}  // namespace KyTest
