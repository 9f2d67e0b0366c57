// Draw-state setters, draw targets, and graph records.
#include "GraphicsTestSupport.h"
#include "handle/KyHandle.h"
#include "soft/KySoftDrawTarget.h"
#include "soft/KySoftRender.h"

namespace {

using namespace KyLib;

class Settings : public KyTest::GraphicsTest {
protected:
    // Every test starts with the system already started by the default Start().
    void SetUp() override
    {
        GraphicsTest::SetUp();
        ASSERT_EQ(Start(), 0);
    }
};

TEST_F(Settings, ValuesAreClampedAndRepeatsChangeNothing)
{
    // 300 is clamped to 255, and the same value is copied into the software renderer's state.
    EXPECT_EQ(SetBlend(1, 300), 0);
    EXPECT_EQ(DrawSettings.blendParam, 255);
    EXPECT_EQ(SoftRenderState.blendParam, 255);
    // The dirty flag is cleared first, so the check below shows that setting values that are
    // already in force does not mark the state dirty.
    DrawStateDirty = 0;
    EXPECT_EQ(SetBlend(1, 255), 0);
    EXPECT_EQ(DrawStateDirty, 0);

    // Each channel is clamped to 0..255 and packed with the first argument highest: -5 becomes
    // 0x00, 128 becomes 0x80 and 999 becomes 0xFF, giving 0x0080FF.
    EXPECT_EQ(SetDrawBrightness(-5, 128, 999), 0);
    EXPECT_EQ(DrawSettings.brightness, 0x0080FFu);
    EXPECT_EQ(SoftRenderState.brightColor, 0x0080FFu);
    EXPECT_EQ(SetAlphaTestMode(2, 400), 0);
    EXPECT_EQ(DrawSettings.alphaTestRef, 255);
}

TEST_F(Settings, ClipAreaIsOrderedClampedAndMayBeEmpty)
{
    // The first case has its corners swapped and comes back ordered. The second case has zero
    // width and is kept but marked empty. The third case is clamped to the 640×480 screen from
    // Start().
    struct Case {
        RECT given;
        RECT area;
        int empty;
    } cases[] = {
        {{100, 100, 50, 50}, {50, 50, 100, 100}, 0},
        {{10, 10, 10, 200}, {10, 10, 10, 200}, 1},
        {{-20, -20, 2000, 2000}, {0, 0, 640, 480}, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SetClipArea(c.given.left, c.given.top, c.given.right, c.given.bottom), 0);
        // memcmp compares all four edges at once.
        EXPECT_EQ(std::memcmp(&DrawSettings.drawArea, &c.area, sizeof(RECT)), 0) << c.given.left;
        EXPECT_EQ(std::memcmp(&SoftRenderState.clipRect, &c.area, sizeof(RECT)), 0);
        EXPECT_EQ(DrawSettings.emptyArea, c.empty);
    }
}

TEST_F(Settings, DrawTargetsSwitchAreaAndRefuseWhatCannotBeATarget)
{
    const int graph = KyTest::MakeBlankGraph(256, 256);
    ASSERT_GE(graph, 0);
    SetClipArea(10, 10, 20, 20);
    EXPECT_EQ(SelectDrawTarget(-2), 0);
    // The screen is the same size, so the clip area stays as it was.
    EXPECT_EQ(DrawSettings.drawArea.right, 20);  // same size: the area stays
    EXPECT_EQ(SelectDrawTarget(graph), 0);
    // A target of a different size resets the area to cover the whole target.
    EXPECT_EQ(DrawSettings.drawArea.right, 256);
    EXPECT_EQ(DrawSettings.drawArea.bottom, 256);
    EXPECT_EQ(DrawSettings.targetWidth, 256);
    // The camera looks at the target's centre.
    EXPECT_DOUBLE_EQ(DrawSettings.view.m[3][0], -128.0);

    // A software graph with an alpha channel is refused before anything
    // changes.
    GraphCreateSettings settings;
    InitGraphCreateSettings(&settings, 0, 1, 0);
    // A 512×512 software graph with alpha. The checks below show that refusing it leaves the
    // target, the software target pointer and the area unchanged.
    const int alpha = CreateBlankGraph(&settings, 512, 512, 0, 0, 0, 0, nullptr);
    ASSERT_GE(alpha, 0);
    MEMIMG* before = SoftDrawTarget;
    EXPECT_EQ(SelectDrawTarget(alpha), -1);
    EXPECT_EQ(CurrentDrawTarget(), graph);
    EXPECT_EQ(SoftDrawTarget, before);
    EXPECT_EQ(DrawSettings.targetWidth, 256);
    EXPECT_EQ(DrawSettings.drawArea.right, 256);

    // Each of these values gives -1.
    for (int value : {-3, -5, -1, 0x7FFFFFF}) EXPECT_EQ(SelectDrawTarget(value), -1) << value;
    EXPECT_EQ(SetDrawTargetSlot(0, graph, 0), -1);  // no target slots under software
    EXPECT_EQ(SetDrawTargetSlot(1, graph, 0), -1);
    // Shader texture slot 16 gives -1, while slot 3 gives 0.
    EXPECT_EQ(SelectShaderTexture(16, graph), -1);
    EXPECT_EQ(SelectShaderTexture(3, graph), 0);
}

TEST_F(Settings, LockAndCopyTheDrawTarget)
{
    BaseImage view{};
    const RECT edge{600, 400, 640, 480};
    // A rectangle ending exactly at the screen's 640×480 edge is accepted, and its width is 40.
    EXPECT_EQ(LockDrawTarget(&edge, &view, -1, -1, 0, 0), 0);
    EXPECT_EQ(view.width, 40);
    UnlockDrawTarget();
    const RECT beyond{600, 400, 641, 480};
    // Extending one pixel past the right edge gives -1.
    EXPECT_EQ(LockDrawTarget(&beyond, &view, -1, -1, 0, 0), -1);

    const int exact = KyTest::MakeBlankGraph(20, 10);
    const int larger = KyTest::MakeBlankGraph(21, 10);
    // The copied 20×10 area fits the 20×10 graph, but a 21×10 graph gives -1.
    EXPECT_EQ(CopyDrawTargetToGraph(0, 0, 20, 10, exact), 0);
    EXPECT_EQ(CopyDrawTargetToGraph(0, 0, 20, 10, larger), -1);
    EXPECT_EQ(CopyTargetRectToGraph(-4, 0, 0, 0, 5, 5, -1, 0, larger), -1);
}

TEST_F(Settings, TextureDivisionAndFormatIndexes)
{
    GraphicsState.pow2Required = 1;
    GraphicsState.maxTextureSize = 2048;
    int32_t pieces[32];
    struct Case {
        int size, maximum;
        std::vector<int32_t> expected;
    } cases[] = {
        {640, 2048, {1024}},
        {3000, 2048, {2048, 1024}},
        {300, 256, {256, 32, 8, 4}},
        {1, 2048, {1}},
    };
    for (const Case& c : cases) {
        const int n = ComputeTextureDivision(c.size, pieces, 1, 0, c.maximum);
        EXPECT_EQ(std::vector<int32_t>(pieces, pieces + std::max(n, 0)), c.expected) << c.size;
    }
    // A side that needs more than 32 pieces cannot be held.
    EXPECT_EQ(ComputeTextureDivision(33 * 16 + 1, pieces, 0, 0, 16), -1);

    uint8_t request[kTextureRequestBytes] = {};
    request[kReqColourBits] = 32;
    // Each request flag changes the index. With compression added to a draw-target request the
    // index becomes 12.
    EXPECT_EQ(TextureFormatIndex(request), 7);
    request[kReqAlpha] = 1;
    EXPECT_EQ(TextureFormatIndex(request), 9);
    request[kReqDrawTarget] = 1;
    EXPECT_EQ(TextureFormatIndex(request), 24);
    request[kReqCompression] = 1;
    EXPECT_EQ(TextureFormatIndex(request), 12);
    // These globals are put back so that the blank graphs below use the software renderer's
    // formats.
    GraphicsState.pow2Required = 0;
    GraphicsState.maxTextureSize = 0;

    // Software blank graphs: 38..41 by depth and alpha.
    for (int alpha : {0, 1}) {
        GraphCreateSettings settings;
        InitGraphCreateSettings(&settings, 0, alpha, 0);
        const int graph = CreateBlankGraph(&settings, 8, 8, 0, 0, 0, 0, nullptr);
        EXPECT_EQ(LookupGraphRecord(graph, nullptr)->set->formatIndex, 38 + alpha);
    }
}

TEST_F(Settings, ColourKeyIsIgnoredAtEightBits)
{
    EXPECT_EQ(SetColorKey(1, 2, 300), 0);
    int r = 0, g = 0, b = 0;
    EXPECT_EQ(GetColorKeyRgb(&r, &g, &b), 0);
    // Only the low byte of 300 is kept: 300 & 0xFF = 44.
    EXPECT_EQ(b, 300 & 0xFF);
    GraphicsState.colourBits = 8;
    // At 8 bits the set call returns 0 but stores nothing. After going back to 16 bits, r still
    // reads 1, not 9.
    EXPECT_EQ(SetColorKey(9, 9, 9), 0);
    EXPECT_EQ(GetColorKeyRgb(&r, &g, &b), -1);
    GraphicsState.colourBits = 16;
    EXPECT_EQ(GetColorKeyRgb(&r, &g, &b), 0);
    EXPECT_EQ(r, 1);
}

TEST_F(Settings, DerivedGraphsAreClippedOrRefused)
{
    const int graph = KyTest::MakeGraph(32, 16, [](int x, int) { return static_cast<uint32_t>(x * 8); });
    // The rectangle from x = 20 with width 50 is clipped to the 32-wide source, leaving 32 − 20 =
    // 12.
    const int clipped = DeriveGraph(20, 0, 50, 8, graph);
    int w = 0, h = 0;
    ASSERT_EQ(GetGraphSize(clipped, &w, &h), 0);
    EXPECT_EQ(w, 12);
    EXPECT_EQ(KyTest::GraphPixel(clipped, 0, 0), KyTest::GraphPixel(graph, 20, 0));
    // A start at x = 32, past the last column, gives -1, and so does a width of 0.
    EXPECT_EQ(DeriveGraph(32, 0, 4, 4, graph), -1);
    EXPECT_EQ(DeriveGraph(0, 0, 0, 4, graph), -1);
}

}  // namespace
