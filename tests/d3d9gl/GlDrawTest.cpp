// The Direct3D 9 back end started by the graphics core over GL with
// d3d11.dll missing: clears, rectangles, lines, graphs at integer positions,
// alpha blending and a rotated graph, read back pixel by pixel through the
// back end's lock; empty ranges of shader constants; and an end that leaves
// no object alive.
#include <cmath>
#include <cstring>
#include <memory>

#include "GlD3D9Fixture.h"
#include "d3d9/KyD3D9ConstCache.h"
#include "graphics/KyGraph.h"
#include "graphics/KyGraphicsDraw.h"
#include "image/KyBaseImage.h"

namespace KyTest {
namespace {

using namespace KyLib;

class GlDraw : public GlD3D9 {
protected:
    void SetUp() override
    {
        GlD3D9::SetUp();
        ASSERT_EQ(StartD3D9(), 0);
    }
};

TEST_F(GlDraw, ClearsRectanglesAndLinesCoverTheirPixels)
{
    // The start-up's span test found the circle's left end where Direct3D
    // puts it: the offsets stay at -0.5.
    EXPECT_FLOAT_EQ(D3D9SpanEdgeOffsets.left, -0.5f);
    EXPECT_FLOAT_EQ(D3D9SpanEdgeOffsets.right, -0.5f);
    GraphicsState.backgroundRed = 255;
    Gfx_Target_Clear(nullptr);
    EXPECT_EQ(Pixel(5, 7), 0xFF0000u);
    GraphicsState.backgroundRed = 0;
    Gfx_Target_Clear(nullptr);
    DrawRectShape(10, 10, 20, 20, MakeScreenColor(0, 255, 0), 1);
    DrawRectShape(30, 10, 40, 20, MakeScreenColor(0, 0, 255), 0);
    DrawLineSegment(50, 10, 60, 10, MakeScreenColor(255, 255, 255), 1);
    struct Case {
        int x, y;
        uint32_t rgb;
    };
    const Case cases[] = {
        {10, 10, 0x00FF00}, {19, 19, 0x00FF00}, {20, 20, 0}, {9, 10, 0},   // filled: 10..19
        {30, 10, 0x0000FF}, {39, 19, 0x0000FF}, {35, 15, 0}, {40, 10, 0},  // outline
        {50, 10, 0xFFFFFF}, {59, 10, 0xFFFFFF}, {60, 10, 0}, {55, 11, 0},  // line end left out
    };
    for (const Case& c : cases) EXPECT_EQ(Pixel(c.x, c.y), c.rgb) << c.x << "," << c.y;
}

TEST_F(GlDraw, GraphsLandOnTheirPixelsAndBlend)
{
    BaseImage image{};
    ASSERT_EQ(BaseImageCreateArgb8(16, 8, &image), 0);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) BaseImagePixelWrite(&image, x, y, x * 16, y * 32, 200, 255);
    const int graph = CreateGraphFromImages(&image, nullptr, 1, nullptr);
    ASSERT_GT(graph, 0);
    DrawGraphAt(40, 30, graph, 0);
    int mismatches = 0;
    for (int y = -1; y <= 8; ++y)
        for (int x = -1; x <= 16; ++x) {
            const bool inside = x >= 0 && x < 16 && y >= 0 && y < 8;
            const uint32_t want = inside ? static_cast<uint32_t>(x * 16 << 16 | y * 32 << 8 | 200) : 0;
            if (Pixel(40 + x, 30 + y) != want && mismatches++ < 3)
                ADD_FAILURE() << x << "," << y << ": " << std::hex << Pixel(40 + x, 30 + y) << " for " << want;
        }
    EXPECT_EQ(mismatches, 0);
    // Half-transparent over white: each channel half way (within 2).
    DrawRectShape(100, 100, 120, 110, MakeScreenColor(255, 255, 255), 1);
    SetBlend(1, 128);
    DrawGraphAt(100, 100, graph, 0);
    SetBlend(0, 255);
    const uint32_t blended = Pixel(101, 101);
    const int want[3] = {(16 * 128 + 255 * 127) / 255, (32 * 128 + 255 * 127) / 255, (200 * 128 + 255 * 127) / 255};
    const int got[3] = {static_cast<int>(blended >> 16 & 0xFF), static_cast<int>(blended >> 8 & 0xFF),
                        static_cast<int>(blended & 0xFF)};
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], 2) << c;
    // A 31 x 31 square turned a quarter about (300, 200) lands on whole
    // pixels (x 284..314, y 184..214), half a pixel up and left of the
    // unturned one (285..315, 185..215).
    BaseImage square{};
    ASSERT_EQ(BaseImageCreateArgb8(31, 31, &square), 0);
    for (int y = 0; y < 31; ++y)
        for (int x = 0; x < 31; ++x) BaseImagePixelWrite(&square, x, y, 255, 255, 0, 255);
    const int yellow = CreateGraphFromImages(&square, nullptr, 1, nullptr);
    ASSERT_GT(yellow, 0);
    DrawGraphRotated(300, 200, 1.0, std::acos(-1.0) / 2, yellow, 0, 0);
    for (const int inside : {284, 314}) EXPECT_EQ(Pixel(inside, 200), 0xFFFF00u) << inside;
    for (const int inside : {184, 214}) EXPECT_EQ(Pixel(300, inside), 0xFFFF00u) << inside;
    for (const int outside : {283, 315}) EXPECT_EQ(Pixel(outside, 200), 0u) << outside;
    for (const int outside : {183, 215}) EXPECT_EQ(Pixel(300, outside), 0u) << outside;
    BaseImageRelease(&image);
    BaseImageRelease(&square);
}

// An empty range of shader constants, with or without values, sets and
// sends nothing.
TEST_F(GlDraw, AnEmptyRangeOfShaderConstantsChangesNothing)
{
    const auto before = std::make_unique<D3D9ConstCacheRecord>(D3D9ConstCache);
    const float values[4] = {1, 2, 3, 4};
    for (const float* given : {values, static_cast<const float*>(nullptr)}) {
        EXPECT_EQ(Graphics_D3D9_ConstCache_Set(&D3D9ConstCache, kD3D9PixelFloat, 0, 8, given, 0, 1), 0);
        EXPECT_EQ(Graphics_D3D9_ConstCache_Upload(&D3D9ConstCache, kD3D9VertexFloat, 8, given, 0), 0);
        EXPECT_EQ(Graphics_D3D9_ConstCache_Unset(&D3D9ConstCache, kD3D9PixelFloat, 0, 8, 0), 0);
    }
    EXPECT_EQ(std::memcmp(before.get(), &D3D9ConstCache, sizeof D3D9ConstCache), 0);
}

}  // namespace
}  // namespace KyTest
