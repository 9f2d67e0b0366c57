// Screen modes, the display list, the full-screen mode and scaling, and the
// rebuild of the graphics system with its fallbacks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GraphicsTestSupport.h"
#include "base/KyEngineState.h"
#include "graphics/KyGraphicsMode.h"
#include "win/display.h"
#include "window/KyDisplay.h"
#include "window/KyWindow.h"

namespace {

using namespace KyLib;

// Listed largest first. 1920×1080 matches the desktop used with it.
const KyPlatform::DisplayMode kWideModes[] = {{1920, 1080, 60}, {1280, 720, 60}, {640, 480, 60}};
// Not in size order: the largest mode, 1280×1024, is in the middle.
const KyPlatform::DisplayMode kSmallModes[] = {{800, 600, 60}, {1280, 1024, 60}, {1024, 768, 60}};

class ScreenMode : public KyTest::GraphicsTest {
protected:
    // Installs one display of the given desktop size at 60 Hz with the given modes. It then frees
    // the cached display list so that the next query builds it from the override.
    void UseDisplay(int width, int height, const KyPlatform::DisplayMode* modes, int count)
    {
        const KyPlatform::DisplayDescription display{RECT{0, 0, width, height}, {width, height, 60}, modes, count};
        KyPlatform::SetDisplayOverride(&display, 1);
        FreeDisplayInfoList();
    }
    // Removes the display override, the cached list, the start procedure and the initialised flag,
    // so later tests see the real display and the default start.
    void TearDown() override
    {
        KyTest::GraphicsTest::TearDown();
        KyPlatform::SetDisplayOverride(nullptr, 0);
        FreeDisplayInfoList();
        SetScreenModeStartProcedure(nullptr);
        EngineSystemFlags.initialised = 0;
    }
};

// Only a zero bit depth is stored as 16. A depth of 24, a width of 0 and a height of -1 are
// refused with -1.
TEST_F(ScreenMode, BeforeStartUpTheModeIsOnlyRecorded)
{
    struct Case {
        int width, height, bits, refresh, result, storedBits;
    } cases[] = {
        {640, 480, 0, 0, 0, 16}, {800, 600, 32, 75, 0, 32}, {640, 480, 24, 0, -1, 0},
        {0, 480, 16, 0, -1, 0},  {640, -1, 16, 0, -1, 0},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh state, so a refused case cannot pass by reading the
        // previous case's mode.
        KyTest::ResetGraphicsState();
        EXPECT_EQ(SetScreenMode(c.width, c.height, c.bits, c.refresh), c.result) << c.width << "x" << c.bits;
        if (c.result != 0) continue;
        int width = 0, height = 0, bits = 0;
        ScreenModeInfo(&width, &height, &bits);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        EXPECT_EQ(bits, c.storedBits);
        EXPECT_EQ(ScreenRefreshRate(), c.refresh);
    }
}

TEST_F(ScreenMode, TheDisplayListHoldsTheModesAsListed)
{
    UseDisplay(1920, 1080, kWideModes, 3);
    EXPECT_EQ(DisplayModeCount(0), 3);
    // The override has one display, so display index 1 gives -1.
    EXPECT_EQ(DisplayModeCount(1), -1);
    const DisplayModeEntry second = DisplayModeAt(1, 0);
    EXPECT_EQ(second.width, 1280);
    EXPECT_EQ(second.height, 720);
    // The override's modes carry no depth, yet each entry reports 32 bits.
    EXPECT_EQ(second.colourBits, 32);
    EXPECT_EQ(second.refreshRate, 60);
    // Every out-of-range pair of mode and display gives all four fields as -1.
    for (const auto& [mode, display] : std::vector<std::pair<int, int>>{{0, 1}, {3, 0}, {-1, 0}}) {
        const DisplayModeEntry none = DisplayModeAt(mode, display);
        EXPECT_EQ(none.width, -1);
        EXPECT_EQ(none.height, -1);
        EXPECT_EQ(none.colourBits, -1);
        EXPECT_EQ(none.refreshRate, -1);
    }
    const DisplayInfo* info = DisplayInfoAt(0);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(std::u16string(info->deviceName), u"\\\\.\\DISPLAY1");
    EXPECT_EQ(info->width, 1920);
    EXPECT_EQ(info->colourBits, 32);
}

// In the first case the 640×480 screen goes full screen on the 1920×1080 desktop mode. The scale
// is 1080 / 480 = 2.25, giving a width of 640 × 2.25 = 1440, centred at (1920 − 1440) / 2 = 240.
// In the third case the 800×600 desktop is smaller than 1024×768, so the largest mode, 1280×1024,
// is chosen. That scale is 1280 / 1024 = 1.25, giving a height of 768 × 1.25 = 960, centred at
// (1024 − 960) / 2 = 32.
TEST_F(ScreenMode, FullScreenPicksAModeAndScalesKeepingTheAspect)
{
    struct Case {
        int desktopWidth, desktopHeight;
        const KyPlatform::DisplayMode* modes;
        int modeCount;
        int screenWidth, screenHeight;
        DisplayModeEntry chosen;
        int scaling;
        RECT rect;
    } cases[] = {
        {1920, 1080, kWideModes, 3, 640, 480, {1920, 1080, 32, 60}, 0, {240, 0, 1680, 1080}},
        {640, 480, kWideModes, 3, 640, 480, {640, 480, 32, 60}, 0, {0, 0, 640, 480}},
        // A desktop smaller than the screen leads to the largest mode.
        {800, 600, kSmallModes, 3, 1024, 768, {1280, 1024, 32, 60}, 2, {0, 32, 1280, 992}},
    };
    for (const Case& c : cases) {
        KyTest::ResetGraphicsState();
        UseDisplay(c.desktopWidth, c.desktopHeight, c.modes, c.modeCount);
        SetScreenMode(c.screenWidth, c.screenHeight, 32, 0);
        EXPECT_EQ(ChooseFullScreenMode(), 0);
        const DisplayModeEntry chosen = ChosenDisplayMode();
        EXPECT_EQ(chosen.width, c.chosen.width);
        EXPECT_EQ(chosen.height, c.chosen.height);
        EXPECT_EQ(chosen.colourBits, c.chosen.colourBits);
        EXPECT_EQ(GraphicsState.scalingMode, c.scaling);
        RECT rect{};
        ASSERT_EQ(ComputeScaledScreenRect(&rect), 0);
        EXPECT_EQ(rect.left, c.rect.left);
        EXPECT_EQ(rect.top, c.rect.top);
        EXPECT_EQ(rect.right, c.rect.right);
        EXPECT_EQ(rect.bottom, c.rect.bottom);
    }
}

// A display with no modes leaves no chosen mode. The rectangle and both point conversions fail
// with -1 instead of dividing by a zero size.
TEST_F(ScreenMode, WithoutModesNothingIsScaledAndNothingDivides)
{
    UseDisplay(320, 200, nullptr, 0);
    SetScreenMode(640, 480, 16, 0);
    EXPECT_EQ(ChooseFullScreenMode(), 0);
    EXPECT_EQ(ChosenDisplayMode().width, -1);
    EXPECT_EQ(GraphicsState.scalingMode, 2);
    RECT rect{};
    EXPECT_EQ(ComputeScaledScreenRect(&rect), -1);
    int x = 7, y = 7;
    EXPECT_EQ(DesktopToDrawScreenPos(10, 10, &x, &y), -1);
    EXPECT_EQ(DrawScreenToClientPos(10, 10, &x, &y), -1);
    // A failed conversion leaves its outputs as they were.
    EXPECT_EQ(x, 7);
    EXPECT_EQ(ApplyDisplayModeChange(), -1);
}

TEST_F(ScreenMode, DesktopAndScreenPointsConvertThroughTheScaledRectangle)
{
    UseDisplay(1920, 1080, kWideModes, 3);
    SetScreenMode(640, 480, 32, 0);
    ChooseFullScreenMode();
    struct Case {
        int x, y, screenX, screenY;
    } toScreen[] = {{240, 0, 0, 0}, {1679, 1079, 639, 479}, {960, 540, 320, 240}, {243, 5, 1, 2}};
    for (const Case& c : toScreen) {
        int x = 0, y = 0;
        ASSERT_EQ(DesktopToDrawScreenPos(c.x, c.y, &x, &y), 0);
        EXPECT_EQ(x, c.screenX) << c.x;
        EXPECT_EQ(y, c.screenY) << c.y;
    }
    int x = 0, y = 0;
    // The reverse: 240 + 320 × 2.25 = 960 and 240 × 2.25 = 540.
    ASSERT_EQ(DrawScreenToClientPos(320, 240, &x, &y), 0);
    EXPECT_EQ(x, 960);
    EXPECT_EQ(y, 540);
    // A null x pointer is allowed, and y is still written.
    EXPECT_EQ(DrawScreenToClientPos(0, 0, nullptr, &y), 0);
    EXPECT_EQ(y, 0);
}

TEST_F(ScreenMode, TheDisplayModeChangeAsksForTheChosenModeAtTheScreensDepth)
{
    UseDisplay(1920, 1080, kWideModes, 3);
    // No display offers 16 bits: the change fails and nothing is marked.
    SetScreenMode(640, 480, 16, 0);
    // The failed change leaves borderFillCount at 0.
    EXPECT_EQ(ApplyDisplayModeChange(), -1);
    EXPECT_EQ(GraphicsState.borderFillCount, 0);
    // A refresh rate the display lacks is dropped on the second try.
    SetScreenMode(640, 480, 32, 75);
    EXPECT_EQ(ApplyDisplayModeChange(), 0);
    // The 75 Hz rate is dropped, so the stored rate goes back to 0.
    EXPECT_EQ(GraphicsState.refreshRate, 0);
    EXPECT_EQ(GraphicsState.borderFillCount, 10);
    EXPECT_EQ(DisplayModeChangedQuery(), 1);
    int width = 0, height = 0;
    KyPlatform::FullScreenModeQuery(&width, &height);
    // The full-screen mode requested is the chosen 1920×1080 desktop mode, not the 640×480 screen
    // size.
    EXPECT_EQ(width, 1920);
    EXPECT_EQ(height, 1080);
}

// ---- The rebuild ------------------------------------------------------------------------

std::vector<std::string>& Starts()
{
    // Each attempted start is recorded as "WIDTHxHEIGHTxBITS", in call order.
    static std::vector<std::string> starts;
    return starts;
}
std::string gAccept;

// Start procedure set by the rebuild tests. It records the current mode and starts the real system
// only when that mode equals gAccept; otherwise it returns -1.
int RecordingStart()
{
    int width = 0, height = 0, bits = 0;
    ScreenModeInfo(&width, &height, &bits);
    const std::string mode = std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(bits);
    Starts().push_back(mode);
    return mode == gAccept ? StartGraphicsSystem() : -1;
}

// Start(32) makes 640x480x32 the previous mode. A failed 800x600x32 falls back to it, then to
// 640x480x16. Accepting the previous mode gives -1 in window mode (windowMode 1) and -2 with
// windowMode 0. Accepting the 16-bit mode gives -2.
TEST_F(ScreenMode, AFailingModeFallsBackThroughPreviousThen16Then32Bits)
{
    struct Case {
        const char* accept;
        int windowMode;
        std::vector<std::string> starts;
        int result;
    } cases[] = {
        {"800x600x32", 1, {"800x600x32"}, 0},
        {"640x480x32", 1, {"800x600x32", "640x480x32"}, -1},
        {"640x480x32", 0, {"800x600x32", "640x480x32"}, -2},
        {"640x480x16", 1, {"800x600x32", "640x480x32", "640x480x16"}, -2},
    };
    for (const Case& c : cases) {
        KyTest::ResetGraphicsState();
        ASSERT_EQ(Start(32), 0);
        MainWindowState.windowMode = c.windowMode;
        EngineSystemFlags.initialised = 1;
        SetScreenModeStartProcedure(RecordingStart);
        Starts().clear();
        gAccept = c.accept;
        EXPECT_EQ(SetScreenMode(800, 600, 32, 0), c.result) << c.accept;
        EXPECT_EQ(Starts(), c.starts);
        // Whatever the result, the system is left initialised and no longer marked as changing
        // mode.
        EXPECT_EQ(GraphicsState.initialised, 1);
        EXPECT_EQ(GraphicsState.modeChanging, 0);
        ShutdownGraphicsSystem();
        EngineSystemFlags.initialised = 0;
    }
}

TEST_F(ScreenMode, NoModeLeftEndsTheProgram)
{
    // With the threadsafe style, the child process runs the test binary again from the start
    // before it runs this block.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // A rebuild during the engine's start: its end has nothing to end.
            Start(32);
            EngineSystemFlags.initialising = 1;
            SetScreenModeStartProcedure(RecordingStart);
            gAccept = "none";
            ApplyScreenMode(800, 600, 32, 0, 0);
        },
        testing::ExitedWithCode(255), "");
}

TEST_F(ScreenMode, ARebuildKeepsSoftwareGraphsWhileTheFormatStays)
{
    ASSERT_EQ(Start(32), 0);
    const int graph = KyTest::MakeGraph(4, 4, [](int x, int y) { return 0x102030u + x + 16 * y; });
    ASSERT_GE(graph, 0);
    const uint32_t before = KyTest::GraphPixel(graph, 3, 2);
    EngineSystemFlags.initialised = 1;
    // The window-mode switch's forced rebuild of the same mode.
    EXPECT_EQ(ApplyScreenMode(-1, -1, -1, 1, -1), 0);
    ASSERT_EQ(IsGraphHandleValid(graph), 1);
    EXPECT_EQ(KyTest::GraphPixel(graph, 3, 2), before);
    EXPECT_EQ(SelectDrawTarget(-2), 0);
    ClearDrawTarget();
    EXPECT_EQ(DrawGraphAt(10, 10, graph, 0), 0);
    // The graph is drawn at (10, 10), so its pixel (3, 2) lands at target (13, 12).
    EXPECT_EQ(KyTest::TargetPixel(13, 12), before);
    // Another depth cannot use them.
    EXPECT_EQ(ApplyScreenMode(-1, -1, 16, 0, -1), 0);
    // After the switch to 16 bits the old graph's handle is no longer valid.
    EXPECT_EQ(IsGraphHandleValid(graph), 0);
    EXPECT_EQ(ScreenBitsOrDefault(), 16);
}

}  // namespace
