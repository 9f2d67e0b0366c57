// Graph drawing calls and primitives through the public calls, pixel by
// pixel on the software renderer at 16 and 32 bits.
#include <cmath>
#include <cstring>

#include "GraphicsTestSupport.h"
#include "soft/KySoftDrawTarget.h"

namespace {

using namespace KyLib;
using KyTest::TargetPixel;

constexpr uint32_t kBlack = 0;

// Software fixture run once per bit depth taken from the parameter: SetUp starts at that depth,
// selects draw target -2 and clears it, so each test begins on a black 640 x 480 target.
class Draw : public KyTest::GraphicsTest, public testing::WithParamInterface<int> {
protected:
    void SetUp() override
    {
        GraphicsTest::SetUp();
        ASSERT_EQ(Start(GetParam()), 0);
        ASSERT_EQ(SelectDrawTarget(-2), 0);
        ClearDrawTarget();
    }
    // A 32 x 16 graph whose every pixel differs.
    static uint32_t Pattern(int x, int y) { return static_cast<uint32_t>(0x100000 * (x + 1) + 0x800 * (y + 1) + 0x40); }
    // The pattern colour after KyTest::ScreenColour, the form TargetPixel is compared against at
    // the current depth.
    uint32_t Expected(int x, int y) { return KyTest::ScreenColour(Pattern(x, y)); }
    // Every pixel of the target outside the rectangle is still black.
    void ExpectBlackOutside(const RECT& r)
    {
        // Scans the whole 640 x 480 target; an empty rectangle such as {0, 0, 0, 0} requires every
        // pixel to be black. The ASSERT leaves the helper at the first stray pixel.
        for (int y = 0; y < 480; y += 1)
            for (int x = 0; x < 640; x += 1)
                if (x < r.left || x >= r.right || y < r.top || y >= r.bottom) {
                    ASSERT_EQ(TargetPixel(x, y), kBlack) << x << "," << y;
                }
    }
};

TEST_P(Draw, GraphAtCopiesEveryPixelInPlace)
{
    const int graph = KyTest::MakeGraph(32, 16, Pattern);
    ASSERT_GE(graph, 0);
    EXPECT_EQ(DrawGraphAt(100, 50, graph, 0), 0);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x) ASSERT_EQ(TargetPixel(100 + x, 50 + y), Expected(x, y));
    // Right and bottom are exclusive: 100 + 32 and 50 + 16.
    ExpectBlackOutside({100, 50, 132, 66});
    // Float positions truncate toward zero.
    ClearDrawTarget();
    // 10.7 becomes 10 and -0.5 becomes 0, not -1, so source pixel (0, 0) lands at (10, 0) and
    // column 9 stays black.
    EXPECT_EQ(DrawGraphAtF(10.7f, -0.5f, graph, 0), 0);
    EXPECT_EQ(TargetPixel(10, 0), Expected(0, 0));
    EXPECT_EQ(TargetPixel(9, 0), kBlack);
}

TEST_P(Draw, StretchedAndMirrored)
{
    const int graph = KyTest::MakeGraph(32, 16, Pattern);
    // Doubling 32 x 16 to 64 x 32 maps each target pixel to source (x / 2, y / 2), so (63, 31)
    // shows source (31, 15).
    EXPECT_EQ(DrawGraphStretched(0, 0, 64, 32, graph, 0), 0);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x) ASSERT_EQ(TargetPixel(x, y), Expected(x / 2, y / 2));
    ExpectBlackOutside({0, 0, 64, 32});

    ClearDrawTarget();
    // Target column 100 + x shows source column 31 - x; rows keep their order.
    EXPECT_EQ(DrawGraphMirrored(100, 10, graph, 0), 0);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x) ASSERT_EQ(TargetPixel(100 + x, 10 + y), Expected(31 - x, y));
    ExpectBlackOutside({100, 10, 132, 26});
    // An unknown handle is refused with -1.
    EXPECT_EQ(DrawGraphMirrored(0, 0, 12345, 0), -1);
}

TEST_P(Draw, RotatedAtAngleZeroAndScaleOneEqualsTheCentredGraph)
{
    const int graph = KyTest::MakeGraph(32, 16, Pattern);
    // At angle 0 and scale 1 the graph is centred on (200, 100), putting its top-left at (184,
    // 92); the 60 x 40 window around it is saved and compared with a plain draw there, so stray
    // pixels count too.
    EXPECT_EQ(DrawGraphRotated(200, 100, 1.0, 0.0, graph, 0, 0), 0);
    std::vector<uint32_t> rotated;
    for (int y = 80; y < 120; ++y)
        for (int x = 170; x < 230; ++x) rotated.push_back(TargetPixel(x, y));
    ClearDrawTarget();
    EXPECT_EQ(DrawGraphAt(200 - 16, 100 - 8, graph, 0), 0);
    size_t i = 0;
    for (int y = 80; y < 120; ++y)
        for (int x = 170; x < 230; ++x) ASSERT_EQ(rotated[i++], TargetPixel(x, y)) << x << "," << y;
}

TEST_P(Draw, RegionDrawsInsideTheAreaAndRestoresIt)
{
    const int graph = KyTest::MakeGraph(32, 16, Pattern);
    SetClipArea(0, 0, 110, 480);
    // Saved to prove the region call restores the clip it narrows for itself.
    const RECT before = DrawSettings.drawArea;
    // Source (8, 4) 16 x 8 at (100, 200): only columns 100..109 are inside.
    EXPECT_EQ(DrawGraphRegion(100, 200, 8, 4, 16, 8, graph, 0, 0), 0);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 10; ++x) ASSERT_EQ(TargetPixel(100 + x, 200 + y), Expected(8 + x, 4 + y));
    ExpectBlackOutside({100, 200, 110, 208});
    EXPECT_EQ(std::memcmp(&DrawSettings.drawArea, &before, sizeof before), 0);
    // Both the settings copy and DrawArea must equal the saved clip after the call.
    EXPECT_EQ(std::memcmp(&DrawArea, &before, sizeof before), 0);
    // The mirrored form with a refused graph restores the area too.
    EXPECT_EQ(DrawGraphRegion(100, 200, 0, 0, 4, 4, 999999, 0, 1), -1);
    EXPECT_EQ(std::memcmp(&DrawSettings.drawArea, &before, sizeof before), 0);
    // A zero-width source region is refused.
    EXPECT_EQ(DrawGraphRegion(0, 0, 0, 0, 0, 4, graph, 0, 0), -1);
    // The mirrored form puts source column 8 at the right end.
    SetClipArea(0, 0, 640, 480);
    ClearDrawTarget();
    EXPECT_EQ(DrawGraphRegion(300, 300, 8, 4, 16, 8, graph, 0, 1), 0);
    // Sixteen columns reversed: target 315 gets source column 8, target 300 gets 8 + 15 = 23.
    EXPECT_EQ(TargetPixel(300 + 15, 300), Expected(8, 4));
    EXPECT_EQ(TargetPixel(300, 300), Expected(23, 4));
    ExpectBlackOutside({300, 300, 316, 308});
}

TEST_P(Draw, FilledRectCoversExactlyItsColumnsAndRows)
{
    const uint32_t white = KyTest::ScreenColour(0xFFFFFF);
    // The rectangle 10..20 fills columns and rows 10 through 19.
    EXPECT_EQ(DrawFilledRect(10, 10, 20, 20, white), 0);
    for (int y = 10; y < 20; ++y)
        for (int x = 10; x < 20; ++x) ASSERT_EQ(TargetPixel(x, y), white);
    ExpectBlackOutside({10, 10, 20, 20});
    // The outline touches each border pixel once: additive blending counts.
    ClearDrawTarget();
    SetBlend(2, 255);
    const uint32_t step = KyTest::ScreenColour(0x404040);
    EXPECT_EQ(DrawRectOutline(30, 30, 40, 36, step), 0);
    // A pixel drawn twice would read two steps, so one step at corners (30, 30) and (39, 35) shows
    // no overlap, and black at (35, 33) shows the inside is untouched.
    EXPECT_EQ(TargetPixel(30, 30), step);
    EXPECT_EQ(TargetPixel(39, 35), step);
    EXPECT_EQ(TargetPixel(35, 33), kBlack);
}

TEST_P(Draw, ThickCircleRingDrawsEachPixelOnce)
{
    SetBlend(2, 255);
    const uint32_t step = KyTest::ScreenColour(0x404040);
    // In the 61 x 61 box every pixel must be black or exactly one additive step, and anything
    // nearer than 16 or farther than 24 from the centre must be black.
    EXPECT_EQ(DrawCircleShape(100, 100, 20, step, 0, 6), 0);
    int drawn = 0;
    for (int y = 70; y < 131; ++y)
        for (int x = 70; x < 131; ++x) {
            const uint32_t p = TargetPixel(x, y);
            ASSERT_TRUE(p == kBlack || p == step) << x << "," << y;
            drawn += p == step;
            const double d = std::hypot(x - 100, y - 100);
            if (d < 16.0 || d > 24.0) {
                ASSERT_EQ(p, kBlack) << x << "," << y;
            }
        }
    // More than 600 one-step pixels shows a band rather than a thin outline.
    EXPECT_GT(drawn, 600);
    // A negative radius is accepted and returns 0.
    EXPECT_EQ(DrawCircleShape(100, 100, -1, step, 1, 1), 0);
    // A centre far outside draws nothing visible.
    ClearDrawTarget();
    // x = 40000 lies far beyond the 640-wide target; the call still succeeds.
    EXPECT_EQ(DrawCircleShape(40000, 100, 10, step, 0, 4), 0);
    ExpectBlackOutside({0, 0, 0, 0});
}

TEST_P(Draw, ThickLinesAndZeroLengthLines)
{
    const uint32_t white = KyTest::ScreenColour(0xFFFFFF);
    // A vertical line of thickness 3 from (5, 5) to (5, 50) covers columns 4 to 6 and rows 5 to
    // 49; the end row is exclusive.
    EXPECT_EQ(DrawLineSegment(5, 5, 5, 50, white, 3), 0);
    ExpectBlackOutside({4, 5, 7, 50});
    EXPECT_EQ(TargetPixel(4, 5), white);
    EXPECT_EQ(TargetPixel(6, 49), white);
    ClearDrawTarget();
    // Start equals end: nothing is drawn, yet the call returns 0.
    EXPECT_EQ(DrawThickLine(20, 20, 20, 20, white, 4), 0);
    ExpectBlackOutside({0, 0, 0, 0});
}

TEST_P(Draw, EmptyAreaDrawsNothingAndNothingBeforeStart)
{
    // Zero width (left 10, right 10) marks the area empty.
    SetClipArea(10, 10, 10, 200);
    EXPECT_EQ(DrawSettings.emptyArea, 1);
    // With an empty area this returns 0 even for the unknown handle 424242.
    EXPECT_EQ(DrawGraphAt(0, 0, 424242, 0), 0);
    EXPECT_EQ(DrawFilledRect(0, 0, 100, 100, 0xFFFF), 0);
    ExpectBlackOutside({0, 0, 0, 0});
    // After shutdown every call, clearing included, fails with -1.
    ShutdownGraphicsSystem();
    EXPECT_EQ(DrawFilledRect(0, 0, 100, 100, 0xFFFF), -1);
    EXPECT_EQ(DrawGraphAt(0, 0, 1, 0), -1);
    EXPECT_EQ(DrawCircleShape(10, 10, 5, 0xFFFF, 1, 3), -1);
    EXPECT_EQ(ClearDrawTarget(), -1);
}

TEST_P(Draw, DeletingTheDrawTargetOrBlendGraphLeavesNothingDangling)
{
    const int target = KyTest::MakeBlankGraph(64, 64);
    ASSERT_GE(target, 0);
    ASSERT_EQ(SelectDrawTarget(target), 0);
    // Selecting a 64 x 64 graph narrows the draw area to it.
    EXPECT_EQ(DrawSettings.drawArea.right, 64);
    // Releasing the selected target falls back to the screen: -4 as the current target, the screen
    // image as the software target, and the 640-wide area.
    ReleaseGraph(target);
    EXPECT_EQ(CurrentDrawTarget(), -4);
    EXPECT_EQ(SoftDrawTarget, &GraphicsState.screen);
    EXPECT_EQ(DrawSettings.drawArea.right, 640);

    const int blend = KyTest::MakeGraph(32, 32, [](int, int) { return 0x808080u; });
    ASSERT_EQ(SelectBlendGraphSimple(blend, 10, 20), 0);
    EXPECT_NE(SoftBlendImage, nullptr);
    // Releasing the blend graph clears both the image pointer and the stored handle.
    ReleaseGraph(blend);
    EXPECT_EQ(SoftBlendImage, nullptr);
    EXPECT_EQ(DrawSettings.blendGraph, -1);
}

TEST_P(Draw, VertexArraysCheckTheirCount)
{
    const Vertex2D v[3] = {};
    EXPECT_EQ(DrawVertexArray2D(v, 3, 4, kNoGraph, 0, 0), 0);
    // A negative count is refused; zero vertices succeed with nothing drawn.
    EXPECT_EQ(DrawVertexArray2D(v, -1, 4, kNoGraph, 0, 0), -1);
    EXPECT_EQ(DrawVertexArray2D(v, 0, 4, kNoGraph, 0, 0), 0);
    // A huge count is refused, here with a null array.
    EXPECT_EQ(DrawDeviceVertexArray2D(nullptr, 1 << 30, 4, kNoGraph, 0), -1);
    GraphQuadRecord quad{};
    quad.graph = KyTest::MakeGraph(4, 4, Pattern);
    // A zero-filled quad naming a 4 x 4 graph succeeds and leaves the target black.
    EXPECT_EQ(DrawGraphQuad(&quad), 0);
    ExpectBlackOutside({0, 0, 0, 0});
}

// Every Draw test runs at 16 and at 32 bits.
INSTANTIATE_TEST_SUITE_P(Bits, Draw, testing::Values(16, 32));

// The hardware side: the colours a vertex array hands over, and the blend
// mode 3 emulation on a device without blend operations.
class HardwareDraw : public KyTest::GraphicsTest {
protected:
    // Installs the recorder as table 2, starts with the default back end, which must be the
    // Direct3D 11 type, marks the device ready so draws reach the table, and drops what Start
    // recorded.
    void SetUp() override
    {
        GraphicsTest::SetUp();
        GfxBackendInstall(2, KyTest::RecordingBackend());
        ASSERT_EQ(Start(), 0);
        ASSERT_EQ(GraphicsApiType, kGfxBackendDirect3D11);
        GraphicsState.hardwareReady = 1;
        KyTest::BackendCalls().clear();
    }
    void TearDown() override
    {
        // Reset before the base TearDown so the ready flag does not leak into later tests.
        GraphicsState.hardwareReady = 0;
        GraphicsTest::TearDown();
    }
};

TEST_F(HardwareDraw, VertexColoursAreModulatedByBlendAndBrightness)
{
    // Static so the capture-free lambda, which must convert to the table's function pointer, can
    // reach them; ops is the recorder's table with only the vertex-array entry replaced.
    static DeviceVertex seen{};
    static GfxBackendOps ops = *KyTest::RecordingBackend();
    ops.Draw_VertexArray2D = [](const DeviceVertex* v, int, int, GraphRecord*, int, int, int, int, int, int) {
        seen = v[0];
        return 0;
    };
    GfxBackendInstall(2, &ops);
    SetBlend(1, 128);
    const Vertex2D v[3] = {{1, 2, 0, 0, 255, 255, 255, 200}, {}, {}};
    EXPECT_EQ(DrawVertexArray2D(v, 3, 4, kNoGraph, 0, 0), 0);
    // Blend 1 at 128 halves the vertex alpha: 200 * 128 / 256 = 100, while colour channels stay
    // 255.
    EXPECT_EQ(seen.a, 100);
    EXPECT_EQ(seen.b, 255);
    EXPECT_FLOAT_EQ(seen.z, 0.2f);
    EXPECT_FLOAT_EQ(seen.rhw, 1.0f);
}

TEST_F(HardwareDraw, BlendModeThreeIsEmulatedWithoutBlendOperations)
{
    // Without blend operations, mode 3 becomes several draws.
    GraphicsState.blendOperations = 0;
    SetBlend(3, 100);
    KyTest::BackendCalls().clear();
    EXPECT_EQ(DrawFilledRect(10, 20, 30, 40, 0xFF00FF00u), 0);
    const std::vector<std::string>& calls = KyTest::BackendCalls();
    const uint32_t white = MakeScreenColor(255, 255, 255);
    const std::string fill = "Draw_FillRect(10, 20, 30, 40, " + std::to_string(white) + ")";
    std::vector<std::string> draws;
    // Only Draw_ entries are compared, so other calls recorded between them do not matter.
    for (const auto& c : calls)
        if (c.rfind("Draw_", 0) == 0) draws.push_back(c);
    // A white fill, the rectangle in its own colour 0xFF00FF00 (4278255360), then white again.
    EXPECT_EQ(draws, (std::vector<std::string>{fill, "Draw_FillRect(10, 20, 30, 40, 4278255360)", fill}));
    // The emulation leaves blend mode, parameter and brightness as they were set.
    EXPECT_EQ(DrawSettings.blendMode, 3);
    EXPECT_EQ(DrawSettings.blendParam, 100);
    EXPECT_EQ(DrawSettings.brightness, 0x00FFFFFFu);
}

}  // namespace
