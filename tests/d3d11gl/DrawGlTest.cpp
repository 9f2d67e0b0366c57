// 2D drawing on Direct3D 11 over GL, read back from the screen: shapes
// cover exactly their pixels, images drawn at whole positions copy their
// texels, blending rounds within one step of the exact arithmetic, and
// caller vertex colours arrive in the right channels.
#include <cstdlib>
#include <functional>
#include <set>

#include "GlBackendFixture.h"
#include "GraphicsTestSupport.h"
#include "LogTestSupport.h"
#include "d3d11/KyD3D11DrawState.h"
#include "d3d11draw/KyD3D11Backend.h"
#include "d3d11draw/KyD3D11Draw.h"
#include "graphics/KyGraph.h"
#include "graphics/KyGraphicsDraw.h"
#include "image/KyBaseImage.h"
#include "log/KyLog.h"
#include "win/kygpu.h"

namespace KyTest {
namespace {

using namespace KyLib;

class GlDraw : public GlBackend {
protected:
    // Starts at 32 bits with the 64 x 64 screen that Screen reads back, and fails at once if the
    // core did not pick the Direct3D 11 back end.
    void SetUp() override
    {
        GlBackend::SetUp();
        ASSERT_EQ(StartWithWindow(32, 64, 64), 0);
        ASSERT_EQ(GraphicsApiType, kGfxBackendDirect3D11);
    }
    // Clears to black, draws, and reads the screen back as 0xRRGGBB.
    template <class Draw>
    std::vector<uint32_t> Screen(Draw&& draw)
    {
        // A black background lets Lit treat any nonzero pixel as drawn.
        GraphicsState.backgroundRed = GraphicsState.backgroundGreen = GraphicsState.backgroundBlue = 0;
        ClearDrawTarget();
        draw();
        // Pending draws are flushed before the lock, so batched shapes are already in the target
        // when it is read.
        FlushPendingDraws();
        std::vector<uint32_t> pixels(64 * 64, 0);
        const RECT all{0, 0, 64, 64};
        BaseImage view{};
        EXPECT_EQ(LockDrawTarget(&all, &view, -1, -1, 0, 0), 0);
        // Alpha is masked off, so only the colour decides whether a pixel counts as lit.
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) pixels[y * 64 + x] = BaseImagePixelArgb(&view, x, y) & 0xFFFFFF;
        UnlockDrawTarget();
        return pixels;
    }
};

// The pixels that are not black, as a set of (x, y).
std::set<std::pair<int, int>> Lit(const std::vector<uint32_t>& pixels)
{
    // Index i maps to x = i % 64 and y = i / 64, so pixel 130 becomes (2, 2).
    std::set<std::pair<int, int>> lit;
    for (int i = 0; i < 64 * 64; ++i)
        if (pixels[i]) lit.insert({i % 64, i / 64});
    return lit;
}

std::set<std::pair<int, int>> Box(int left, int top, int right, int bottom)
{
    // Half-open: left and top are included, right and bottom are not, so Box(5, 5, 9, 6) is the
    // four pixels x 5 to 8 on row 5.
    std::set<std::pair<int, int>> box;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x) box.insert({x, y});
    return box;
}

TEST_F(GlDraw, ShapesCoverExactlyTheirPixels)
{
    using Set = std::set<std::pair<int, int>>;
    struct Case {
        const char* what;
        std::function<void()> draw;
        Set pixels;
    };
    // The outline is the outer box minus the box inset by one pixel on each side: a 1-pixel border
    // from x 10 to 29 and y 20 to 39.
    Set frame = Box(10, 20, 30, 40);
    for (const auto& inner : Box(11, 21, 29, 39)) frame.erase(inner);
    // Read from the lines: the end point is left out in either direction, so 5 to 9 covers x 5 to
    // 8 and 9 to 5 covers x 6 to 9. Radius 1 filled is a 5-pixel plus; the radius 2 outline is 12
    // pixels with no centre.
    const Case cases[] = {
        {"filled rectangle", [] { DrawFilledRect(10, 20, 30, 40, 0xFF0000); }, Box(10, 20, 30, 40)},
        {"frame", [] { DrawRectOutline(10, 20, 30, 40, 0xFF0000); }, frame},
        {"line right", [] { DrawLineSegment(5, 5, 9, 5, 0xFF0000, 1); }, Box(5, 5, 9, 6)},
        {"line left", [] { DrawLineSegment(9, 5, 5, 5, 0xFF0000, 1); }, Box(6, 5, 10, 6)},
        {"line down", [] { DrawLineSegment(10, 20, 10, 40, 0xFF0000, 1); }, Box(10, 20, 11, 40)},
        {"filled circle r1", [] { DrawCircleShape(30, 30, 1, 0xFF0000, 1, 1); },
         Set{{29, 30}, {30, 30}, {31, 30}, {30, 29}, {30, 31}}},
        {"circle outline r2", [] { DrawCircleShape(30, 30, 2, 0xFF0000, 0, 1); },
         Set{{28, 30},
             {32, 30},
             {30, 32},
             {30, 28},
             {28, 31},
             {32, 31},
             {31, 32},
             {29, 32},
             {32, 29},
             {28, 29},
             {31, 28},
             {29, 28}}},
        {"filled ellipse 2x1", [] { DrawEllipseShape(30, 30, 2, 1, 0xFF0000, 1, 1); },
         Set{{28, 30}, {29, 30}, {30, 30}, {31, 30}, {32, 30}, {30, 29}, {30, 31}}},
    };
    // Each case clears the screen first, so only the pixels of that one shape are compared.
    for (const Case& c : cases) EXPECT_EQ(Lit(Screen(c.draw)), c.pixels) << c.what;
}

TEST_F(GlDraw, ImagesAtWholePositionsCopyTheirTexels)
{
    // Squares of 2 x 2 pixels in two colours that are both nonzero, so every pixel of the image
    // counts as lit.
    const auto checker = [](int x, int y) { return ((x / 2 + y / 2) % 2) ? 0x10C030u : 0xF02080u; };
    const int graph = MakeGraph(10, 6, checker);
    ASSERT_GT(graph, 0);
    // The same copies are required with filter 0 and with filter 1: at whole positions and a 1:1
    // size, both filters must give back the texels unchanged.
    for (int filter : {0, 1}) {
        SetFilterMode(filter);
        struct Case {
            const char* what;
            std::function<void()> draw;
            int x, y;
            bool mirrored;
        };
        // Rotation centres the 10 x 6 image on (20, 20), which puts its top left at (15, 17); the
        // stretch from 3,40 to 13,46 is exactly 10 x 6.
        const Case cases[] = {
            {"at", [&] { DrawGraphAt(7, 9, graph, 0); }, 7, 9, false},
            {"rotated by 0", [&] { DrawGraphRotated(20, 20, 1.0, 0.0, graph, 0, 0); }, 15, 17, false},
            {"mirrored", [&] { DrawGraphRotated(20, 20, 1.0, 0.0, graph, 0, 1); }, 15, 17, true},
            {"stretched 1:1", [&] { DrawGraphStretched(3, 40, 13, 46, graph, 0); }, 3, 40, false},
        };
        for (const Case& c : cases) {
            const std::vector<uint32_t> screen = Screen(c.draw);
            int wrong = 0;
            for (int y = 0; y < 6; ++y)
                for (int x = 0; x < 10; ++x) {
                    // A mirrored draw reverses x only: screen column x shows image column 9 - x.
                    const uint32_t want = checker(c.mirrored ? 9 - x : x, y);
                    if (screen[(c.y + y) * 64 + c.x + x] != want) ++wrong;
                }
            EXPECT_EQ(wrong, 0) << c.what << " filter " << filter;
            // 60 lit pixels means exactly the 10 x 6 image is drawn and nothing spills outside it.
            EXPECT_EQ(Lit(screen).size(), 60u) << c.what << " filter " << filter;
        }
    }
    // Puts the filter back so later tests start at 0.
    SetFilterMode(0);
}

TEST_F(GlDraw, BlendingRoundsWithinOneStep)
{
    const int graph = MakeGraph(8, 8, [](int, int) { return 0xC86432u; });
    struct Case {
        int mode, param;
        uint32_t background;
        int (*expect)(int source, int destination, int param);
    };
    // Colour 0xC86432 over 0x2050F0. Mode 1 at 128 gives red (200 * 128 + 32 * 127) / 255 = 116;
    // mode 2 at 100 gives blue 240 + 50 * 100 / 255 = 259, which is clamped to 255.
    const Case cases[] = {
        {1, 128, 0x2050F0, [](int s, int d, int p) { return (s * p + d * (255 - p)) / 255; }},
        {2, 100, 0x2050F0, [](int s, int d, int p) { return std::min(255, d + s * p / 255); }},
    };
    for (const Case& c : cases) {
        const std::vector<uint32_t> screen = Screen([&] {
            DrawFilledRect(0, 0, 64, 64, c.background);
            SetBlend(c.mode, c.param);
            DrawGraphAt(4, 4, graph, 0);
            SetBlend(0, 255);
        });
        // (6, 6) lies inside the 8 x 8 image drawn at (4, 4).
        const uint32_t got = screen[6 * 64 + 6];
        // Compares blue, green and red in turn; each may be one step away from the integer
        // formula.
        for (int shift : {0, 8, 16}) {
            const int want =
                c.expect(0xC86432 >> shift & 0xFF, static_cast<int>(c.background >> shift & 0xFF), c.param);
            EXPECT_NEAR(static_cast<int>(got >> shift & 0xFF), want, 1) << "mode " << c.mode << " shift " << shift;
        }
    }
}

TEST_F(GlDraw, VertexArrayColoursArriveInTheirChannels)
{
    // A 16 x 16 quad from vertex colours alone, with no graph.
    const std::vector<uint32_t> screen = Screen([] {
        // Blue 0x30, green 0x20, red 0x10 in memory order.
        const Vertex2D v[4] = {{0, 0, 0, 0, 0x30, 0x20, 0x10, 0xFF},
                               {16, 0, 0, 0, 0x30, 0x20, 0x10, 0xFF},
                               {0, 16, 0, 0, 0x30, 0x20, 0x10, 0xFF},
                               {16, 16, 0, 0, 0x30, 0x20, 0x10, 0xFF}};
        DrawVertexArray2D(v, 4, 5, kNoGraph, 0, 0);
    });
    // Read as 0xRRGGBB, the memory bytes 0x30, 0x20, 0x10 must appear as red 0x10, green 0x20,
    // blue 0x30.
    EXPECT_EQ(screen[8 * 64 + 8], 0x102030u);
}

}  // namespace
}  // namespace KyTest
