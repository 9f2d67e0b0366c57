// Presentation of the software screen into the window.
#include "GraphicsTestSupport.h"
#include "base/KyProcess.h"
#include "win/ddraw.h"
#include "win/gdi_dib.h"
#include "window/KyWindow.h"

namespace {

using namespace KyLib;

// Holds one GDI call as the observer saw it: which kind of call it was, where it drew, the source
// size, and the bitmap header's width, height and first colour mask.
struct SeenCall {
    char kind;
    RECT dest;
    int sourceWidth, sourceHeight;
    int32_t biWidth, biHeight;
    uint32_t redMask;
};
std::vector<SeenCall>& Seen()
{
    static std::vector<SeenCall> seen;
    return seen;
}
// The three colour masks are read from the memory right after the header, where a bitfield DIB
// keeps them. Only the red one is kept, and calls without a header keep zeros.
void Observe(const KyPlatform::GdiCallRecord& r)
{
    SeenCall call{r.kind, r.dest, r.sourceWidth, r.sourceHeight, 0, 0, 0};
    if (r.header) {
        call.biWidth = r.header->biWidth, call.biHeight = r.header->biHeight;
        uint32_t masks[3];
        std::memcpy(masks, r.header + 1, sizeof masks);
        call.redMask = masks[0];
    }
    Seen().push_back(call);
}

class Present : public KyTest::GraphicsTest {
protected:
    // The observer is installed after the base setup and removed before the base teardown, so it
    // records calls only while a test runs.
    void SetUp() override
    {
        GraphicsTest::SetUp();
        Seen().clear();
        KyPlatform::SetGdiCallObserver(Observe);
    }
    void TearDown() override
    {
        KyPlatform::SetGdiCallObserver(nullptr);
        GraphicsTest::TearDown();
    }
    // Ends graphics and the window, ready for another start.
    void CloseWindow()
    {
        // Graphics is ended before the window system, and the window class is unregistered, so the
        // next StartWithWindow in the same test can register it again.
        ShutdownGraphicsSystem();
        WindowSystemShutDown();
        UnregisterClassW(MainWindowState.className, MainWindowState.instance);
        window_ = false;
        KyTest::ResetGraphicsState();
    }
};

TEST_F(Present, ScaleOneIsOneUnscaledBlitAndScaleTwoOneStretch)
{
    ASSERT_EQ(StartWithWindow(), 0);
    // Calls made during the start are dropped so that only the presents below are counted.
    Seen().clear();
    // The start measures the display's period on a thread of its own; the
    // count is taken once that has ended, as the present would wait for it.
    DDrawVblank_JoinMeasurement();
    const long waits = KyPlatform::DirectDrawWaitCount();
    EXPECT_EQ(PresentFrame(), 0);
    ASSERT_EQ(Seen().size(), 1u);
    EXPECT_EQ(Seen()[0].kind, 'S');
    EXPECT_EQ(Seen()[0].dest.right, 640);
    // A negative height describes a top-down bitmap with 480 rows.
    EXPECT_EQ(Seen()[0].biHeight, -480);
    EXPECT_EQ(Seen()[0].redMask, 0xF800u);
    // With the vertical-sync wait on, each present waits exactly once.
    EXPECT_EQ(KyPlatform::DirectDrawWaitCount(), waits + 1);

    Seen().clear();
    // At scale 2 the present becomes a single stretch from the 640-pixel source to a 1280 x 960
    // destination.
    MainWindowState.scaleX = MainWindowState.scaleY = 2.0;
    EXPECT_EQ(PresentFrame(), 0);
    ASSERT_EQ(Seen().size(), 1u);
    EXPECT_EQ(Seen()[0].kind, 'T');
    EXPECT_EQ(Seen()[0].dest.right, 1280);
    EXPECT_EQ(Seen()[0].dest.bottom, 960);
    EXPECT_EQ(Seen()[0].sourceWidth, 640);
    MainWindowState.scaleX = MainWindowState.scaleY = 1.0;

    // The 320 x 240 emulation stretches to 640 x 480.
    Seen().clear();
    GraphicsState.emulation320 = 1;
    EXPECT_EQ(PresentFrame(), 0);
    ASSERT_EQ(Seen().size(), 1u);
    EXPECT_EQ(Seen()[0].kind, 'T');
    EXPECT_EQ(Seen()[0].sourceWidth, 320);
    EXPECT_EQ(Seen()[0].dest.right, 640);
    GraphicsState.emulation320 = 0;
}

TEST_F(Present, OddWidthsAreDescribedWithTheRowLength)
{
    struct Case {
        int bits, described;
        uint32_t redMask;
    } cases[] = {{16, 648, 0xF800}, {32, 644, 0xFF0000}};
    for (const Case& c : cases) {
        ASSERT_EQ(StartWithWindow(c.bits, 641, 100), 0);
        Seen().clear();
        PresentFrame();
        ASSERT_EQ(Seen().size(), 1u);
        EXPECT_EQ(Seen()[0].biWidth, c.described);
        EXPECT_EQ(Seen()[0].biHeight, -100);
        EXPECT_EQ(Seen()[0].redMask, c.redMask);
        CloseWindow();
    }
}

// Draws a few shapes on the back screen.
void DrawScene()
{
    SelectDrawTarget(-2);
    ClearDrawTarget();
    DrawFilledRect(10, 20, 300, 200, MakeScreenColor(255, 128, 0));
    DrawFilledRect(320, 240, 640, 480, MakeScreenColor(8, 200, 64));
    DrawLineSegment(0, 479, 639, 0, MakeScreenColor(255, 255, 255), 1);
}

// The pixels of the window that differ from the software screen; -1 when
// the window cannot be read.
int WindowMismatches(int bits)
{
    int width = 0, height = 0;
    std::vector<uint32_t> shown;
    // Fewer than 640 x 480 readable pixels counts as unreadable and returns -1, which can never
    // equal the expected 0.
    if (!KyPlatform::WindowSurfaceRead(DrawWindowHandleQuery(), &width, &height, &shown) || width < 640 || height < 480)
        return -1;
    int mismatches = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            // GDI widens 5 and 6 bits by repeating their top bits.
            const uint32_t v = KyTest::TargetPixel(x, y);
            uint32_t expected = v;
            if (bits == 16) {
                const uint32_t r = v >> 11 & 31, g = v >> 5 & 63, b = v & 31;
                // Each channel is widened to 8 bits by shifting it up and filling the low bits
                // with its top bits. A red of 31 gives 31 << 3 | 31 >> 2 = 248 | 7 = 255.
                expected = (r << 3 | r >> 2) << 16 | (g << 2 | g >> 4) << 8 | (b << 3 | b >> 2);
            }
            mismatches += shown[static_cast<size_t>(y) * width + x] != expected;
        }
    return mismatches;
}

TEST_F(Present, TheWindowShowsTheSoftwareScreen)
{
    for (int bits : {16, 32}) {
        ASSERT_EQ(StartWithWindow(bits), 0);
        DrawScene();
        ASSERT_EQ(PresentFrame(), 0);
        EXPECT_EQ(WindowMismatches(bits), 0) << bits;
        CloseWindow();
    }
}

// With both layered-window modes on, the picture reaches the window through
// UpdateLayeredWindow alone; one mode is not enough for the software present.
TEST_F(Present, TheLayeredWindowTakesTheScreenInstead)
{
    for (int bits : {16, 32}) {
        ASSERT_EQ(StartWithWindow(bits), 0);
        DrawScene();
        // The destructor switches both layered flags off even when an ASSERT leaves the loop
        // early, so the next start does not inherit them.
        struct LayeredOff {
            ~LayeredOff() { MainWindowState.layeredWindowFlags[0] = MainWindowState.layeredWindowFlags[1] = 0; }
        } off;
        const int graph = KyTest::MakeBlankGraph(32, 32);
        ASSERT_GE(graph, 0);
        ASSERT_EQ(SelectDrawTarget(graph), 0);
        for (int second : {0, 1}) {
            MainWindowState.layeredWindowFlags[0] = 1;
            MainWindowState.layeredWindowFlags[1] = second;
            Seen().clear();
            ASSERT_EQ(PresentFrame(), 0);
            ASSERT_EQ(Seen().size(), 1u);
            // Both flags on gives the layered call; the first flag alone still gives the ordinary
            // unscaled present.
            EXPECT_EQ(Seen()[0].kind, second ? 'L' : 'S');
            // The picture is the back screen's, whatever the draw target.
            SelectDrawTarget(-2);
            EXPECT_EQ(WindowMismatches(bits), 0) << bits;
            ASSERT_EQ(SelectDrawTarget(graph), 0);
        }
        // Presenting leaves the graph selected as the draw target, even though the picture shown
        // is the back screen's.
        EXPECT_EQ(DrawSettings.drawTarget, graph);
        EXPECT_EQ(DrawSettings.targetSurface[0], 0);
        CloseWindow();
    }
}

TEST_F(Present, RefusedBeforeStartAndWhileEnding)
{
    EXPECT_EQ(PresentFrame(), -1);
    ASSERT_EQ(Start(), 0);
    // While an end is requested the present is refused, just as before the start.
    EndRequestFlag.store(1);
    EXPECT_EQ(PresentFrame(), -1);
    EndRequestFlag.store(0);
    EXPECT_EQ(SetVSyncWait(0), 0);
    EXPECT_EQ(IsVSyncWaitEnabled(), 0);
    DDrawVblank_JoinMeasurement();
    const long waits = KyPlatform::DirectDrawWaitCount();
    EXPECT_EQ(PresentFrame(), 0);
    // With the vertical-sync wait off, a present adds no wait.
    EXPECT_EQ(KyPlatform::DirectDrawWaitCount(), waits);
    SetVSyncWait(1);
}

}  // namespace
