// Presentation into a window's client area (SetDIBitsToDevice, StretchDIBits,
// Rectangle on a window context), the DirectDraw vertical-blank object, and
// SIGINT / SIGTERM turned into a close of the main window.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "KyTestSupport.h"
#include "win/com.h"
#include "win/ddraw.h"
#include "win/gdi.h"
#include "win/gdi_dib.h"
#include "win/kyplatform.h"
#include "win/user.h"

namespace {

std::vector<std::pair<UINT, WPARAM>>& Received()
{
    static std::vector<std::pair<UINT, WPARAM>> received;
    return received;
}

LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    Received().push_back({message, wParam});
    if (message == WM_SYSCOMMAND) return 0;  // the test decides what a close does
    return DefWindowProcW(window, message, wParam, lParam);
}

class WindowPresent : public testing::Test {
protected:
    void SetUp() override
    {
        KyPlatform::SetWindowLockFolder((dir_.Path() / "locks").c_str());
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = Procedure;
        windowClass.lpszClassName = u"PresentTestClass";
        ASSERT_NE(RegisterClassExW(&windowClass), 0);
        window_ = CreateWindowExW(0, u"PresentTestClass", u"Test", WS_POPUP, 0, 0, 64, 32, nullptr, nullptr, nullptr,
                                  nullptr);
        ASSERT_NE(window_, nullptr);
        ShowWindow(window_, SW_SHOWNORMAL);
        Drain();
        Received().clear();
    }
    void TearDown() override
    {
        if (IsWindow(window_)) DestroyWindow(window_);
        UnregisterClassW(u"PresentTestClass", nullptr);
        Drain();
    }
    static void Drain()
    {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    }
    std::vector<uint32_t> Shown(int* width)
    {
        int w = 0, h = 0;
        std::vector<uint32_t> pixels;
        EXPECT_TRUE(KyPlatform::WindowSurfaceRead(window_, &w, &h, &pixels));
        *width = w;
        return pixels;
    }

    KyTest::ScopedTempDir dir_;
    HWND window_ = nullptr;
};

struct Dib {
    BITMAPINFOHEADER header;
    DWORD masks[3];
};

TEST_F(WindowPresent, DibBitsReachTheClientAreaUnscaledAndStretched)
{
    // A 4 x 2 top-down 5-6-5 image, rows 4 pixels long (8 bytes).
    const uint16_t pixels[2][4] = {{0xF800, 0x07E0, 0x001F, 0xFFFF}, {0x0000, 0x8410, 0xF81F, 0x07FF}};
    Dib dib{};
    dib.header = {sizeof(BITMAPINFOHEADER), 4, -2, 1, 16, BI_BITFIELDS, 0, 0, 0, 0, 0};
    dib.masks[0] = 0xF800, dib.masks[1] = 0x07E0, dib.masks[2] = 0x001F;
    const auto* info = reinterpret_cast<const BITMAPINFO*>(&dib);
    HDC dc = GetDC(window_);
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(SetDIBitsToDevice(dc, 1, 1, 4, 2, 0, 0, 0, 2, pixels, info, DIB_RGB_COLORS), 2);
    ReleaseDC(window_, dc);
    int width = 0;
    std::vector<uint32_t> shown = Shown(&width);
    EXPECT_EQ(shown[1 * width + 1], 0xFF0000u);
    EXPECT_EQ(shown[1 * width + 2], 0x00FF00u);
    EXPECT_EQ(shown[1 * width + 4], 0xFFFFFFu);
    EXPECT_EQ(shown[2 * width + 2], 0x848284u);
    EXPECT_EQ(shown[0], 0u);

    dc = GetDC(window_);
    EXPECT_EQ(StretchDIBits(dc, 0, 0, 8, 4, 0, 0, 4, 2, pixels, info, DIB_RGB_COLORS, SRCCOPY), 2);
    ReleaseDC(window_, dc);
    shown = Shown(&width);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) {
            const uint32_t v = pixels[y / 2][x / 2];
            const uint32_t r = v >> 11 & 31, g = v >> 5 & 63, b = v & 31;
            const uint32_t rgb = (r << 3 | r >> 2) << 16 | (g << 2 | g >> 4) << 8 | (b << 3 | b >> 2);
            ASSERT_EQ(shown[y * width + x], rgb) << x << "," << y;
        }

    // Rectangle fills with the selected brush.
    dc = GetDC(window_);
    HGDIOBJ old = SelectObject(dc, GetStockObject(WHITE_BRUSH));
    EXPECT_TRUE(Rectangle(dc, 0, 0, 64, 32));
    SelectObject(dc, old);
    ReleaseDC(window_, dc);
    shown = Shown(&width);
    EXPECT_EQ(shown[31 * width + 63], 0xFFFFFFu);
}

TEST_F(WindowPresent, TerminateAndInterruptCloseTheFirstWindow)
{
    KyPlatform::CloseSignalsInstall();
    for (int signal : {SIGTERM, SIGINT}) {
        Received().clear();
        raise(signal);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        bool closed = false;
        for (auto [message, wParam] : Received()) closed |= message == WM_SYSCOMMAND && (wParam & 0xFFF0) == SC_CLOSE;
        EXPECT_TRUE(closed) << signal;
    }
}

// A program whose window is gone (its end under way) when a close signal
// arrives, and whose loop goes on pumping with no window to close: the signal
// counts as taken, so the end runs on (bounded by the end's own limit)
// instead of being cut at the limit for a stuck loop. Headless, in a child.
TEST(CloseSignal, ALoopWithNoWindowLeftHasTakenTheSignal)
{
    KyTest::ScopedTempDir dir;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        KyPlatform::SetWindowLockFolder((dir.Path() / "locks").c_str());
        KyPlatform::CloseSignalsBound();
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = DefWindowProcW;
        windowClass.lpszClassName = u"EndingClass";
        RegisterClassExW(&windowClass);
        HWND window =
            CreateWindowExW(0, u"EndingClass", u"Ending", WS_POPUP, 0, 0, 8, 8, nullptr, nullptr, nullptr, nullptr);
        if (!window) std::_Exit(3);
        DestroyWindow(window);
        raise(SIGTERM);
        // A slow end, still pumping, a little past the stuck loop's limit.
        const auto end =
            std::chrono::steady_clock::now() + KyPlatform::kCloseSignalUntakenLimit + std::chrono::seconds(2);
        MSG msg;
        while (std::chrono::steady_clock::now() < end) {
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
            usleep(20000);
        }
        std::_Exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
}

TEST(DirectDraw, VerticalBlankWaitsFollowTheRefreshRate)
{
    void* object = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_DirectDraw7, nullptr, CLSCTX_ALL, IID_IDirectDraw7, &object), S_OK);
    auto* ddraw = static_cast<IDirectDraw7*>(object);
    EXPECT_NE(ddraw->WaitForVerticalBlank(DDWAITVB_BLOCKBEGIN, nullptr), DD_OK) << "not initialised";
    ASSERT_EQ(ddraw->Initialize(nullptr), DD_OK);
    KyPlatform::DirectDrawSetRefreshRate(100);
    ddraw->WaitForVerticalBlank(DDWAITVB_BLOCKBEGIN, nullptr);
    const auto start = std::chrono::steady_clock::now();
    const long before = KyPlatform::DirectDrawWaitCount();
    for (int i = 0; i < 5; ++i) ASSERT_EQ(ddraw->WaitForVerticalBlank(DDWAITVB_BLOCKBEGIN, nullptr), DD_OK);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(KyPlatform::DirectDrawWaitCount(), before + 5);
    // Blanks come every 10 ms on a fixed schedule: the first wait ends at the
    // next one, which may be nearly a period past the start on a slow run, so
    // five waits last more than four whole periods.
    EXPECT_GE(ms, 40.0);
    EXPECT_LT(ms, 2000.0);  // a loaded machine may oversleep, never undersleep
    KyPlatform::DirectDrawSetRefreshRate(0);
    ddraw->Release();

    setenv("KY_PLATFORM_MISSING", "ddraw.dll", 1);
    EXPECT_NE(CoCreateInstance(CLSID_DirectDraw7, nullptr, CLSCTX_ALL, IID_IDirectDraw7, &object), S_OK);
    unsetenv("KY_PLATFORM_MISSING");
}

// The wait's logic on a clock of the test's own: each reading moves it on
// by a step (the spin's reads), and the wait's sleep moves it to its target
// plus an oversleep, as a timed sleep on a busy machine wakes late.
struct FakeClock {
    int64_t now = 0;
    int64_t step = 0;
    int64_t oversleep = 0;
    std::vector<int64_t> sleeps;  // the targets the wait slept to
};
FakeClock gClock;

int64_t FakeNow()
{
    const int64_t now = gClock.now;
    gClock.now += gClock.step;
    return now;
}

void FakeSleep(int64_t untilNanoseconds)
{
    gClock.sleeps.push_back(untilNanoseconds);
    gClock.now = std::max(gClock.now, untilNanoseconds + gClock.oversleep);
}

// The wait sleeps to shortly before the blank and spins the rest: it ends at
// the first reading at or after the blank though its sleep wakes late, and
// at once (not a period later) when the sleep wakes past the blank itself.
TEST(DirectDraw, VerticalBlankWaitEndsAtTheBlankThoughTheSleepWakesLate)
{
    void* object = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_DirectDraw7, nullptr, CLSCTX_ALL, IID_IDirectDraw7, &object), S_OK);
    auto* ddraw = static_cast<IDirectDraw7*>(object);
    ASSERT_EQ(ddraw->Initialize(nullptr), DD_OK);
    KyPlatform::DirectDrawSetRefreshRate(100);
    KyPlatform::DirectDrawSetSleepHook(FakeSleep);
    KyPlatform::DirectDrawSetClockHook(FakeNow);
    constexpr int64_t kPeriod = 10000000;
    constexpr int64_t kStep = 20000;
    const struct {
        int64_t oversleep;
        int64_t start;  // within a period
        bool slept;
        int64_t lateness;  // at most, after the blank
    } kCases[] = {
        {0, 1000000, true, kStep},            // a sleep on time, then the spin
        {1000000, 1000000, true, kStep},      // a millisecond late: the spin still ends at the blank
        {1999000, 4000000, true, kStep},      // just before the blank
        {3000000, 1000000, true, 1000000},    // past the blank: the wait ends on waking
        {0, kPeriod - 500000, false, kStep},  // too close to the blank to sleep: only the spin
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.oversleep);
        for (int i = 0; i < 3; ++i) {
            gClock.now = (100 + 7 * i) * kPeriod + c.start;
            gClock.step = kStep;
            gClock.oversleep = c.oversleep;
            gClock.sleeps.clear();
            const int64_t blank = (gClock.now / kPeriod + 1) * kPeriod;
            ASSERT_EQ(ddraw->WaitForVerticalBlank(DDWAITVB_BLOCKBEGIN, nullptr), DD_OK);
            // The reading the wait ended on is the last one before now.
            const int64_t end = gClock.now - kStep;
            EXPECT_GE(end, blank) << "a wait never ends before its blank";
            EXPECT_LE(end - blank, c.lateness) << "and not later than it needs";
            ASSERT_EQ(gClock.sleeps.size(), c.slept ? 1u : 0u);
            if (c.slept) {
                EXPECT_EQ(gClock.sleeps[0], blank - 2000000) << "the sleep ends 2 ms before the blank";
            }
        }
    }
    KyPlatform::DirectDrawSetClockHook(nullptr);
    KyPlatform::DirectDrawSetSleepHook(nullptr);
    KyPlatform::DirectDrawSetRefreshRate(0);
    ddraw->Release();
}

}  // namespace
