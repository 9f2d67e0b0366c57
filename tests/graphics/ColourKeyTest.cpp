// The colour key of software graphs: pixels of the transparent colour are
// left out when a graph is drawn with the transparent flag, at 16 and 32
// bits, whatever kind of image the graph was made from.
#include <string>
#include <vector>

#include "GraphicsTestSupport.h"
#include "base/KyProcess.h"
#include "graphics/KyGraph.h"
#include "graphics/KyGraphicsDraw.h"
#include "soft/KyMemImg.h"

namespace {

using namespace KyLib;
using KyTest::TargetPixel;

constexpr int kW = 6, kH = 4;
constexpr uint32_t kBackground = 0x203040;

// Every other pixel of a checker board is the key; the rest are distinct.
bool IsKeyPixel(int x, int y) { return (x + y) % 2 == 0; }
uint32_t ImagePixel(int x, int y, uint32_t key)
{
    return IsKeyPixel(x, y) ? key : 0x102000u + static_cast<uint32_t>(0x300000 * x + 0x40 * y + 0x10);
}

class ColourKey : public KyTest::GraphicsTest, public testing::WithParamInterface<int> {
protected:
    void SetUp() override
    {
        GraphicsTest::SetUp();
        ASSERT_EQ(Start(GetParam()), 0);
        AsyncLoadDefaultSet(0);
        ASSERT_EQ(SelectDrawTarget(-2), 0);
    }
    // Fills the screen with a background that is neither key nor picture.
    void Paint()
    {
        const RECT all{0, 0, 640, 480};
        ASSERT_EQ(DrawRectShape(all.left, all.top, all.right, all.bottom,
                                MakeScreenColor(kBackground >> 16, kBackground >> 8 & 0xFF, kBackground & 0xFF), 1),
                  0);
    }
    // Draws the graph with its top-left corner at (10, 20), at its size or
    // doubled, and checks the picture; the key pixels show the background
    // when the flag asks for the test.
    void ExpectDrawn(int graph, uint32_t key, int transparent)
    {
        struct Way {
            const char* name;
            int zoom;
            int (*draw)(int graph, int transparent);
        } const ways[] = {
            {"at", 1, [](int g, int t) { return DrawGraphAt(10, 20, g, t); }},
            {"stretched to its size", 1,
             [](int g, int t) { return DrawGraphStretched(10, 20, 10 + kW, 20 + kH, g, t); }},
            {"stretched twice", 2,
             [](int g, int t) { return DrawGraphStretched(10, 20, 10 + 2 * kW, 20 + 2 * kH, g, t); }},
            {"rotated by nothing", 1,
             [](int g, int t) { return DrawGraphRotated(10 + kW / 2, 20 + kH / 2, 1.0, 0.0, g, t, 0); }},
        };
        for (const Way& way : ways) {
            Paint();
            ASSERT_EQ(way.draw(graph, transparent), 0) << way.name;
            const int w = kW * way.zoom, h = kH * way.zoom;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const int sx = x / way.zoom, sy = y / way.zoom;
                    const uint32_t want = transparent && IsKeyPixel(sx, sy) ? kBackground : ImagePixel(sx, sy, key);
                    ASSERT_EQ(TargetPixel(10 + x, 20 + y), KyTest::ScreenColour(want))
                        << way.name << ": pixel " << x << "," << y << " transparent " << transparent << " key "
                        << std::hex << key;
                }
            EXPECT_EQ(TargetPixel(9, 20), KyTest::ScreenColour(kBackground)) << way.name;
            EXPECT_EQ(TargetPixel(10 + w, 20 + h - 1), KyTest::ScreenColour(kBackground)) << way.name;
        }
    }
    void ExpectKeyed(int graph, uint32_t key)
    {
        ASSERT_GE(graph, 0);
        ExpectDrawn(graph, key, 1);
        ExpectDrawn(graph, key, 0);
    }
};

// Black is the key until one is set; then the game's magenta and another.
constexpr uint32_t kKeys[] = {0x000000, 0xFF00FF, 0x00FF80};
void UseKey(uint32_t key)
{
    if (key != 0) {
        ASSERT_EQ(SetColorKey(key >> 16, key >> 8 & 0xFF, key & 0xFF), 0);
    }
}

std::vector<uint32_t> Picture(uint32_t key)
{
    std::vector<uint32_t> rgb;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) rgb.push_back(ImagePixel(x, y, key));
    return rgb;
}

TEST_P(ColourKey, TwentyFourBitFileImage)
{
    for (const uint32_t key : kKeys) {
        UseKey(key);
        const std::string file = KyTest::BmpFile(kW, kH, Picture(key));
        const int size = static_cast<int>(file.size());
        ExpectKeyed(RequestGraphFromFileImage(nullptr, 0, -1, file.data(), size, nullptr, 0, 1, 0, 0), key);
        int32_t cell = -1;
        ASSERT_EQ(LoadSpriteSheetFromMemory(file.data(), size, 1, 1, 1, kW, kH, &cell, 1, 0, nullptr, 0), 0);
        ExpectKeyed(cell, key);
    }
}

TEST_P(ColourKey, ThirtyTwoBitImageWithoutAlpha)
{
    // An X8R8G8B8 image whose unused byte is 0, as decoders and callers
    // commonly leave it.
    for (const uint32_t key : kKeys) {
        UseKey(key);
        ExpectKeyed(KyTest::MakeGraph(kW, kH, [key](int x, int y) { return ImagePixel(x, y, key); }), key);
    }
}

INSTANTIATE_TEST_SUITE_P(Bits, ColourKey, testing::Values(16, 32));

}  // namespace
