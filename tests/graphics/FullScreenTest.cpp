// The switch between window and full screen while running: the full-screen
// window covers the display, the screen is scaled into the middle with black
// borders, and graphs survive both ways.
#include <gtest/gtest.h>

#include <vector>

#include "GraphicsTestSupport.h"
#include "base/KyEngineState.h"
#include "graphics/KyGraphicsMode.h"
#include "system/KySystem.h"
#include "win/display.h"
#include "win/gdi_dib.h"
#include "win/kyplatform.h"
#include "window/KyDisplay.h"
#include "window/KyWindow.h"

namespace {

using namespace KyLib;

// Tests the window/full-screen switch with the real main window.
class FullScreen : public KyTest::GraphicsTest {
protected:
    void TearDown() override
    {
        // The initialised flag set by the test is cleared before the base teardown shuts the
        // graphics down.
        EngineSystemFlags.initialised = 0;
        KyTest::GraphicsTest::TearDown();
        // Passing null with no flags makes Windows return to the display mode stored in the
        // registry, undoing any mode change the full-screen switch made.
        ChangeDisplaySettingsA(nullptr, 0);
    }
    // Draws the graph at (100, 50) on a cleared back screen and presents.
    static void DrawAndPresent(int graph)
    {
        // -2 selects the back screen, and any failed step stops the test.
        ASSERT_EQ(SelectDrawTarget(-2), 0);
        ClearDrawTarget();
        ASSERT_EQ(DrawGraphAt(100, 50, graph, 0), 0);
        ASSERT_EQ(PresentFrame(), 0);
    }
};

TEST_F(FullScreen, TheSwitchKeepsGraphsAndScalesTheScreenIntoTheDisplay)
{
    ASSERT_EQ(StartWithWindow(32), 0);
    EngineSystemFlags.initialised = 1;
    // Each pixel differs: green rises by 4 per column and blue by 8 per row, so a wrong scale or
    // offset shows as a wrong value.
    const int graph = KyTest::MakeGraph(32, 16, [](int x, int y) { return 0x300000u + 0x0400u * x + 0x08u * y; });
    ASSERT_GE(graph, 0);

    // Two rounds make each direction of the switch happen twice.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(ChangeWindowMode(0), 0);
        ASSERT_EQ(IsGraphHandleValid(graph), 1);
        DrawAndPresent(graph);
        const DisplayInfo* display = DisplayInfoAt(0);
        ASSERT_NE(display, nullptr);
        RECT rect{};
        ASSERT_EQ(ComputeScaledScreenRect(&rect), 0);
        int width = 0, height = 0;
        std::vector<uint32_t> shown;
        // Reads what the window's surface actually shows, at display size in full screen.
        ASSERT_TRUE(KyPlatform::WindowSurfaceRead(MainWindowHandleQuery(), &width, &height, &shown));
        EXPECT_EQ(width, display->width);
        EXPECT_EQ(height, display->height);
        // Every display pixel of the scaled rectangle shows its nearest
        // screen pixel.
        int wrong = 0;
        // The loop samples every third display pixel in each direction to keep the check short.
        const int rw = rect.right - rect.left, rh = rect.bottom - rect.top;
        for (int cy = rect.top; cy < rect.bottom; cy += 3)
            for (int cx = rect.left; cx < rect.right; cx += 3) {
                // Maps a display pixel back to the 640 x 480 screen pixel. For example, with rw =
                // 1280, cx - rect.left = 641 gives 641 x 640 / 1280 = 320.
                const int x = (cx - rect.left) * 640 / rw, y = (cy - rect.top) * 480 / rh;
                wrong += shown[static_cast<size_t>(cy) * width + cx] != KyTest::TargetPixel(x, y);
            }
        EXPECT_EQ(wrong, 0);
        int cx = 0, cy = 0;
        // The screen point where the graph was drawn must land on the matching display pixel.
        ASSERT_EQ(DrawScreenToClientPos(100, 50, &cx, &cy), 0);
        EXPECT_EQ(shown[static_cast<size_t>(cy) * width + cx], KyTest::TargetPixel(100, 50));
        // With a left border, column 0 at mid-height must be black.
        if (rect.left > 0) {
            EXPECT_EQ(shown[static_cast<size_t>(height / 2) * width], 0u);
        }

        ASSERT_EQ(ChangeWindowMode(1), 0);
        ASSERT_EQ(IsGraphHandleValid(graph), 1);
        DrawAndPresent(graph);
        ASSERT_TRUE(KyPlatform::WindowSurfaceRead(MainWindowHandleQuery(), &width, &height, &shown));
        EXPECT_EQ(width, 640);
        EXPECT_EQ(height, 480);
        wrong = 0;
        // Checks a box around the 32 x 16 graph drawn at (100, 50), so the cleared background next
        // to it is checked as well.
        for (int y = 40; y < 80; ++y)
            for (int x = 90; x < 140; ++x)
                wrong += shown[static_cast<size_t>(y) * width + x] != KyTest::TargetPixel(x, y);
        EXPECT_EQ(wrong, 0);
    }
}

}  // namespace
