// The mask screen: building and growing it, drawing through it on the
// software renderer at 16 and 32 bits, nested passes, and its hardware
// branches on the recording back end.
#include <climits>
#include <cstring>

#include "HardwareFixture.h"
#include "LogTestSupport.h"
#include "graphics/KyGraphicsMask.h"
#include "memory/KyMemory.h"
#include "soft/KySoftDrawTarget.h"

namespace {

using namespace KyLib;

constexpr uint32_t kRed = 0xFF0000, kGreen = 0x00FF00;

// A pixel of an image, without the unused top byte of 32-bit pixels.
uint32_t PixelOf(const MEMIMG& image, int x, int y)
{
    const int bytes = MemImgBytesPerPixel(&image);
    uint32_t v = 0;
    std::memcpy(&v, image.pixels + static_cast<size_t>(y) * image.store->pitch + x * bytes, bytes);
    return bytes == 4 ? v & 0xFFFFFF : v;
}

uint32_t ScreenPixel(int x, int y) { return PixelOf(GraphicsState.screen, x, y); }

// Makes a mask screen of the draw target's size whose columns from `x` on
// forbid drawing, and switches it on.
void MakeMask(int forbidFromX)
{
    MaskState.screenPresent = 1;
    MaskState.reverse = 0;
    ASSERT_EQ(BuildMaskScreen(1, DrawSettings.targetWidth, DrawSettings.targetHeight), 0);
    for (int y = 0; y < MaskState.height; ++y)
        std::memset(MaskState.data + y * MaskState.pitch + forbidFromX, 1, MaskState.width - forbidFromX);
    ASSERT_EQ(EnableMaskScreen(1), 0);
    ASSERT_TRUE(MaskInEffect());
}

class Mask : public KyTest::GraphicsTest, public testing::WithParamInterface<int> {
protected:
    void SetUp() override
    {
        GraphicsTest::SetUp();
        ASSERT_EQ(Start(GetParam()), 0);
        ASSERT_EQ(SelectDrawTarget(-2), 0);
        ClearDrawTarget();
    }
};

TEST_P(Mask, DrawingReachesOnlyThePixelsTheMaskAllows)
{
    const uint32_t red = KyTest::ScreenColour(kRed);
    MakeMask(10);
    for (int reverse : {0, 1}) {
        SCOPED_TRACE(reverse);
        ClearDrawTarget();
        MaskState.reverse = reverse;
        EXPECT_EQ(DrawFilledRect(0, 0, 20, 20, MakeScreenColor(255, 0, 0)), 0);
        EXPECT_EQ(ScreenPixel(5, 5), reverse ? 0u : red);
        EXPECT_EQ(ScreenPixel(15, 5), reverse ? red : 0u);
        EXPECT_EQ(ScreenPixel(5, 25), 0u);
        EXPECT_EQ(MaskState.nesting, 0);
    }

    // A graph draw goes through the same pass.
    MaskState.reverse = 0;
    ClearDrawTarget();
    const int graph = KyTest::MakeGraph(8, 4, [](int, int) { return kGreen; });
    ASSERT_GE(graph, 0);
    EXPECT_EQ(DrawGraphAt(6, 0, graph, 0), 0);
    EXPECT_EQ(ScreenPixel(9, 1), KyTest::ScreenColour(kGreen));
    EXPECT_EQ(ScreenPixel(10, 1), 0u);

    // Switched off, everything is drawn straight into the target again.
    ASSERT_EQ(EnableMaskScreen(0), 0);
    EXPECT_EQ(SoftDrawTarget, &GraphicsState.screen);
    EXPECT_EQ(DrawFilledRect(0, 0, 20, 20, MakeScreenColor(255, 0, 0)), 0);
    EXPECT_EQ(ScreenPixel(15, 5), red);
}

TEST_P(Mask, NestedPassesCaptureAndComposeOnce)
{
    MakeMask(100);
    const RECT whole{0, 0, 640, 480};
    EXPECT_EQ(BeginMaskPass(whole), 0);
    EXPECT_EQ(BeginMaskPass(whole), 0);
    // The outline's pass covers the fill; a second capture would wipe it.
    DrawFilledRect(0, 0, 10, 10, MakeScreenColor(255, 0, 0));
    DrawRectOutline(0, 0, 10, 10, MakeScreenColor(0, 255, 0));
    EXPECT_EQ(EndMaskPass(whole), 0);
    // Nothing reaches the target before the outermost pass ends; the inner
    // passes did not capture the target again over the first drawing.
    EXPECT_EQ(ScreenPixel(5, 5), 0u);
    EXPECT_EQ(MaskState.nesting, 1);
    EXPECT_EQ(EndMaskPass(whole), 0);
    EXPECT_EQ(ScreenPixel(5, 5), KyTest::ScreenColour(kRed));
    EXPECT_EQ(ScreenPixel(0, 0), KyTest::ScreenColour(kGreen));
    EXPECT_EQ(MaskState.nesting, 0);
    // An end without an open pass changes nothing.
    EXPECT_EQ(EndMaskPass(whole), 0);
    EXPECT_EQ(MaskState.nesting, 0);
}

TEST_P(Mask, FollowsTheDrawTargetAndNeverShrinks)
{
    MakeMask(10);
    const int graph = KyTest::MakeBlankGraph(64, 32);
    ASSERT_GE(graph, 0);
    ASSERT_EQ(SelectDrawTarget(graph), 0);
    EXPECT_EQ(MaskState.width, 640);
    EXPECT_EQ(MaskState.height, 480);
    EXPECT_EQ(MaskState.use, 1);
    EXPECT_EQ(SoftDrawTarget, &MaskState.image);
    ClearDrawTarget();
    DrawFilledRect(0, 0, 64, 32, MakeScreenColor(255, 0, 0));
    EXPECT_EQ(KyTest::GraphPixel(graph, 9, 0), KyTest::ScreenColour(kRed));
    EXPECT_EQ(KyTest::GraphPixel(graph, 10, 0), 0u);
    // The screen was not touched.
    EXPECT_EQ(ScreenPixel(5, 5), 0u);
}

INSTANTIATE_TEST_SUITE_P(Bits, Mask, testing::Values(16, 32));

class MaskScreen : public KyTest::GraphicsTest {
protected:
    void SetUp() override
    {
        GraphicsTest::SetUp();
        ASSERT_EQ(Start(), 0);
    }
};

TEST_F(MaskScreen, GrowingKeepsTheOldRowsAndPixels)
{
    ASSERT_EQ(BuildMaskScreen(1, 100, 50), 0);
    EXPECT_EQ(MaskState.pitch, 100);
    for (int y = 0; y < 50; ++y) std::memset(MaskState.data + y * MaskState.pitch, y + 1, 100);
    const uint16_t marker = 0x1234;
    std::memcpy(MaskState.image.pixels + 49 * MaskState.image.store->pitch + 2 * 99, &marker, 2);

    ASSERT_EQ(BuildMaskScreen(1, 80, 60), 0);
    EXPECT_EQ(MaskState.width, 100);
    EXPECT_EQ(MaskState.height, 60);
    EXPECT_EQ(MaskState.image.width, 100);
    EXPECT_EQ(MaskState.image.height, 60);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 100; ++x)
            ASSERT_EQ(MaskState.data[y * MaskState.pitch + x], y < 50 ? y + 1 : 0) << x << "," << y;
    EXPECT_EQ(PixelOf(MaskState.image, 99, 49), marker);

    // A smaller size keeps what is there.
    const uint8_t* data = MaskState.data;
    ASSERT_EQ(BuildMaskScreen(1, 10, 10), 0);
    EXPECT_EQ(MaskState.data, data);
    EXPECT_EQ(MaskState.width, 100);

    // An odd width gets a pitch of a multiple of 4.
    ASSERT_EQ(BuildMaskScreen(1, 101, 60), 0);
    EXPECT_EQ(MaskState.pitch, 104);
    EXPECT_EQ(MaskState.data[59 * 104 + 99], 0);
    EXPECT_EQ(MaskState.data[49 * 104 + 99], 50);
}

TEST_F(MaskScreen, RefusalsAndLifeCycle)
{
    EXPECT_EQ(BuildMaskScreen(0, 100, 50), 0);
    EXPECT_EQ(MaskState.data, nullptr);
    EXPECT_EQ(EnableMaskScreen(1), -1);
    EXPECT_EQ(BuildMaskScreen(1, 0, 50), -1);
    EXPECT_EQ(IsMaskScreenEnabled(), 1);
    EXPECT_EQ(RegisterMaskKind(), -1);

    // The mask kind owns its objects' pixels.
    const int before = TrackedAllocCountQuery();
    const int handle = HandleCreate(HandleKindMask, 0, -1);
    ASSERT_GE(handle, 0);
    static_cast<MaskHandleObject*>(HandleResolve(handle))->pixels = static_cast<uint8_t*>(KY_ALLOC(64));
    MaskState.screenPresent = 1;
    ASSERT_EQ(BuildMaskScreen(1, 64, 64), 0);
    ASSERT_EQ(EnableMaskScreen(1), 0);

    ASSERT_EQ(ShutdownGraphicsSystem(), 0);
    EXPECT_EQ(MaskState.initialised, 0);
    EXPECT_EQ(MaskState.data, nullptr);
    EXPECT_EQ(MaskState.effective, 0);
    EXPECT_EQ(HandleResolve(handle), nullptr);
    EXPECT_LE(TrackedAllocCountQuery(), before);
    EXPECT_EQ(DestroyMaskScreen(), -1);
    EXPECT_EQ(RestoreMaskScreen(), -1);
    EXPECT_EQ(TerminateMaskSystem(), -1);
}

// A side the mask screen cannot have is refused with its log line before
// anything is allocated or set aside (the pitch of a width near INT_MAX
// would overflow; a screen past the longest side is gigabytes), and a
// screen already built stays as it was.
TEST_F(MaskScreen, SidesBeyondTheLongestScreenSideAreRefusedFirst)
{
    KyTest::ResetLogState();
    const struct {
        int width, height;
    } cases[] = {{INT_MAX, 1}, {INT_MAX - 2, 2}, {1, INT_MAX}, {16385, 16385}, {kScreenSideMax + 1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        EXPECT_EQ(BuildMaskScreen(1, c.width, c.height), -1);
        EXPECT_EQ(MaskState.data, nullptr);
        EXPECT_FALSE(MaskState.imagePresent);
    }
    EXPECT_NE(KyTest::LogFileText().find(u"マスクスクリーンのサイズ 16385x16385 は扱える大きさ( 一辺 16384 まで )"),
              std::u16string::npos);
    ASSERT_EQ(BuildMaskScreen(1, 100, 50), 0);
    const uint8_t* data = MaskState.data;
    EXPECT_EQ(BuildMaskScreen(1, kScreenSideMax + 1, 50), -1);
    EXPECT_EQ(MaskState.data, data);
    EXPECT_EQ(MaskState.width, 100);
    EXPECT_EQ(MaskState.image.width, 100);
}

// After a device loss the mask screen is rebuilt at the target's size and
// switched on again.
TEST_F(MaskScreen, ReleaseAndRestore)
{
    MakeMask(10);
    ASSERT_EQ(ReleaseMaskSurfaces(), 0);
    EXPECT_EQ(MaskState.data, nullptr);
    EXPECT_EQ(MaskState.imagePresent, 0);
    EXPECT_NE(SoftDrawTarget, &MaskState.image);
    ASSERT_EQ(RestoreMaskScreen(), 0);
    EXPECT_NE(MaskState.data, nullptr);
    EXPECT_EQ(MaskState.imagePresent, 1);
    EXPECT_EQ(SoftDrawTarget, &MaskState.image);
    EXPECT_TRUE(MaskInEffect());
}

class HardwareMask : public KyTest::HardwareGraphicsTest {
protected:
    static std::vector<std::string> MaskCalls() { return KyTest::CallsStartingWith({"Mask_", "Draw_"}); }
};

TEST_F(HardwareMask, BackEndBuildsGrowsAndComposes)
{
    MaskState.screenPresent = 1;
    ASSERT_EQ(BuildMaskScreen(1, 100, 50), 0);
    ASSERT_EQ(BuildMaskScreen(1, 80, 60), 0);
    ASSERT_EQ(EnableMaskScreen(1), 0);
    EXPECT_EQ(MaskCalls(), (std::vector<std::string>{"Mask_CreateTextures(100, 50)", "Mask_StashTextures()",
                                                     "Mask_CreateTextures(100, 60)", "Mask_RefillTextures(100, 50)",
                                                     "Mask_SelectTarget()"}));
    EXPECT_FALSE(MaskState.imagePresent);

    static RECT captured, composed;
    static GfxBackendOps ops = *KyTest::RecordingBackend();
    ops.Mask_CaptureRect = [](const RECT* r) {
        captured = *r;
        KyTest::BackendCalls().push_back("Mask_CaptureRect");
        return 0;
    };
    ops.Mask_Composite = [](const RECT* r) {
        composed = *r;
        KyTest::BackendCalls().push_back("Mask_Composite");
        return 0;
    };
    GfxBackendInstall(2, &ops);
    KyTest::BackendCalls().clear();
    EXPECT_EQ(DrawFilledRect(-5, 10, 20, 30, 7), 0);
    EXPECT_EQ(MaskCalls(),
              (std::vector<std::string>{"Mask_CaptureRect", "Draw_FillRect(-5, 10, 20, 30, 7)", "Mask_Composite"}));
    // The pass covers the draw's rectangle clipped into the draw area.
    const RECT expected{0, 10, 20, 30};
    EXPECT_EQ(std::memcmp(&captured, &expected, sizeof expected), 0);
    EXPECT_EQ(std::memcmp(&composed, &expected, sizeof expected), 0);

    // A pass whose rectangle lies outside the draw area composes nothing
    // but still closes.
    KyTest::BackendCalls().clear();
    BeginMaskPass(RECT{0, 0, 10, 10});
    EndMaskPass(RECT{700, 500, 800, 600});
    EXPECT_EQ(MaskCalls(), (std::vector<std::string>{"Mask_CaptureRect"}));
    EXPECT_EQ(MaskState.nesting, 0);

    // A whole-area pass left open is closed by the present.
    KyTest::BackendCalls().clear();
    MaskState.pendingWholePass = 1;
    MaskState.nesting = 1;
    PresentFrame();
    EXPECT_EQ(MaskCalls().at(0), "Mask_Composite");
    const RECT whole{0, 0, 640, 480};
    EXPECT_EQ(std::memcmp(&composed, &whole, sizeof whole), 0);
    EXPECT_EQ(MaskState.pendingWholePass, 0);
    EXPECT_EQ(MaskState.nesting, 0);

    KyTest::BackendCalls().clear();
    ASSERT_EQ(DestroyMaskScreen(), 0);
    EXPECT_EQ(MaskCalls(), (std::vector<std::string>{"Mask_SelectTarget()", "Mask_ReleaseTextures()"}));
    EXPECT_EQ(MaskState.use, 0);
}

// The hardware mask textures take the next power of two of each side: a
// side whose texture the device cannot make is refused before the back end
// is asked.
TEST_F(HardwareMask, SidesBeyondTheDeviceAreRefusedBeforeTheBackEnd)
{
    GraphicsState.maxTextureSize = 4096;
    EXPECT_EQ(BuildMaskScreen(1, 4097, 16), -1);
    EXPECT_EQ(BuildMaskScreen(1, 16, INT_MAX), -1);
    EXPECT_EQ(MaskCalls(), std::vector<std::string>{});
    EXPECT_EQ(MaskState.data, nullptr);
    EXPECT_EQ(BuildMaskScreen(1, 4096, 16), 0);
    EXPECT_EQ(MaskCalls(), (std::vector<std::string>{"Mask_CreateTextures(4096, 16)"}));
}

TEST_F(HardwareMask, FailedTexturesFailTheBuild)
{
    KyTest::BackendResult() = -1;
    EXPECT_EQ(BuildMaskScreen(1, 32, 32), -1);
    KyTest::BackendResult() = 0;
}

}  // namespace
