// The window system's start and end, window mode and placement, and the
// window extras.
#include <gtest/gtest.h>

#include <string>

#include "WindowTestSupport.h"
#include "base/KyProcess.h"
#include "base/KySystemDll.h"
#include "system/KySystem.h"
#include "text/KyCodePage.h"
#include "win/gdi_dib.h"
#include "win/user.h"
#include "window/KyWindow.h"

namespace {

using KyLib::MainWindowState;
using KyTest::WindowFixture;

// Reads the title through a zero-filled 600-unit buffer, so a failed call gives an empty string
// and a longer title comes back cut to 599 units.
std::u16string WindowText(HWND window)
{
    char16_t text[600] = {};
    GetWindowTextW(window, text, 600);
    return text;
}

// Titles in the tests are given in the wide code itself.
struct WideNarrowPage {
    // Overwritten in the constructor after the defaults are set up, so the destructor restores the
    // initialised page rather than whatever was there before.
    int32_t kept = KyLib::CodePageSettings.narrowCodePage;
    WideNarrowPage()
    {
        KyLib::CharSetDefaultsInit();
        kept = KyLib::CodePageSettings.narrowCodePage;
        // With the narrow page set to the wide page, the char pointer handed to WindowTitleSet is
        // read as UTF-16 text, so tests can pass char16_t titles unchanged.
        KyLib::CodePageSettings.narrowCodePage = 1200;
    }
    // Restores on scope exit, so the wide page holds only for the single WindowTitleSet call.
    ~WideNarrowPage() { KyLib::CodePageSettings.narrowCodePage = kept; }
};

int TitleSet(const std::u16string& title)
{
    WideNarrowPage page;
    // The u16string's units are passed as raw bytes; this works only while the WideNarrowPage
    // above is alive.
    return KyLib::WindowTitleSet(reinterpret_cast<const char*>(title.c_str()));
}

using WindowStart = WindowFixture;

TEST_F(WindowStart, WithoutTitleOrClassUsesTheDefaults)
{
    ASSERT_EQ(StartWindow(), 0);
    EXPECT_EQ(std::u16string(MainWindowState.className), u"K123987X");
    ASSERT_NE(MainWindowState.mainWindow, nullptr);
    EXPECT_EQ(WindowText(MainWindowState.mainWindow), u"KyLib");
    // The lower-case search still finds the window because the system matches class names without
    // regard to case.
    EXPECT_EQ(FindWindowW(u"k123987x", nullptr), MainWindowState.mainWindow) << "classes ignore case";
    EXPECT_EQ(MainWindowState.active, 1);
    EXPECT_EQ(MainWindowState.creatingWindow, 0);
    EXPECT_EQ(MainWindowState.positionValid, 0);
    EXPECT_EQ(GetWindowLongW(MainWindowState.mainWindow, GWL_STYLE),
              static_cast<LONG>(KyLib::kWindowModeStyle | WS_VISIBLE))
        << "the first placement makes the window-mode style visible";
    // Starts as TRUE so that a failed query cannot make the check pass; a started window must have
    // switched the screen saver off.
    BOOL screenSaver = TRUE;
    SystemParametersInfoW(SPI_GETSCREENSAVEACTIVE, 0, &screenSaver, 0);
    EXPECT_FALSE(screenSaver);

    KyLib::WindowSystemShutDown();
    EXPECT_EQ(MainWindowState.destroyed, 1);
    EXPECT_FALSE(IsWindow(MainWindowState.mainWindow));
    SystemParametersInfoW(SPI_GETSCREENSAVEACTIVE, 0, &screenSaver, 0);
    // The shutdown must also write both the closing line and the ready-to-end line to the log.
    EXPECT_TRUE(screenSaver) << "the end switches the screen saver on";
    const std::u16string log = KyTest::WindowLogText();
    EXPECT_NE(log.find(u"ウインドウを閉じようとしています"), std::u16string::npos);
    EXPECT_NE(log.find(u"ソフトを終了する準備が整いました"), std::u16string::npos);
}

// Until the life cycle fills the window's hooks there is nothing above the
// window: it does not start, its pump only reports a quit, and its screen is
// the default 640 x 480.
TEST_F(WindowStart, WithNothingAboveTheWindowItDoesNotStart)
{
    // Default hooks carry no window procedure, so the start fails with -1, creates no window or
    // class, and logs that none is registered.
    KyLib::WindowHooks = KyLib::WindowHooksDefault();
    EXPECT_EQ(StartWindow(), -1);
    EXPECT_EQ(MainWindowState.mainWindow, nullptr);
    EXPECT_EQ(FindWindowW(u"K123987X", nullptr), nullptr);
    EXPECT_NE(KyTest::WindowLogText().find(u"ウインドウプロシージャが登録されていません"), std::u16string::npos);

    // The default pump returns 0 while quit is clear and -1 once it is set; quit is cleared again
    // so the later start can run.
    EXPECT_EQ(KyLib::WindowHooks.PumpMessages(), 0);
    MainWindowState.quit = 1;
    EXPECT_EQ(KyLib::WindowHooks.PumpMessages(), -1);
    MainWindowState.quit = 0;
    KyLib::WindowHooks.InactiveWait();  // returns at once
    // In both modes the default size hook writes a width of 640 and returns the height, 480.
    for (const int windowMode : {1, 0}) {
        MainWindowState.windowMode = windowMode;
        int width = 0, height = 0;
        EXPECT_EQ(KyLib::WindowClientSizeQuery(&width, &height), 480) << windowMode;
        EXPECT_EQ(width, 640) << windowMode;
    }
    MainWindowState.windowMode = 1;
    // Installing the engine hooks makes a start in the same fixture succeed again.
    KyLib::EngineHooksInstall();
    EXPECT_EQ(StartWindow(), 0);
}

TEST_F(WindowStart, TitleSetBeforeStartNamesTheWindowAndTheClass)
{
    ASSERT_EQ(TitleSet(u"Tovrelle"), 0);
    ASSERT_EQ(StartWindow(), 0);
    EXPECT_EQ(std::u16string(MainWindowState.className), u"Tovrelle");
    EXPECT_EQ(WindowText(MainWindowState.mainWindow), u"Tovrelle");

    // Setting the title again on a running window renames the window itself.
    ASSERT_EQ(TitleSet(u"Changed"), 0);
    EXPECT_EQ(WindowText(MainWindowState.mainWindow), u"Changed") << "a running window takes the new title";
}

TEST_F(WindowStart, SecondInstanceOfTheClassIsRefused)
{
    ASSERT_EQ(StartWindow(), 0);
    const HWND first = MainWindowState.mainWindow;
    // Cleared so that the value checked after the refused start can only have been set by that
    // start.
    KyLib::EndRequestFlag.store(0);

    EXPECT_EQ(StartWindow(), -1);
    EXPECT_EQ(MainWindowState.mainWindow, nullptr) << "no second window";
    EXPECT_EQ(MainWindowState.quit, 1);
    EXPECT_EQ(KyLib::EndRequestFlag.load(), 1);
    EXPECT_NE(KyTest::WindowLogText().find(u"二重起動されています、ソフトを終了します"), std::u16string::npos);

    // Puts the first window back into the shared state and clears quit, so later steps see the
    // running window rather than the refused start's values.
    MainWindowState.mainWindow = first;
    MainWindowState.quit = 0;
}

TEST_F(WindowStart, ComStartedBeforeTheWindowIsEndedAfterIt)
{
    ASSERT_EQ(KyLib::ComStartUp(), 0);
    // A second start without a shutdown in between is refused with -1.
    EXPECT_EQ(KyLib::ComStartUp(), -1) << "already started";
    ASSERT_EQ(StartWindow(), 0);
    KyLib::WindowSystemShutDown();
    // The window's own start and end leave COM's started flag alone, so exactly one ComShutDown
    // succeeds and the next returns -1.
    EXPECT_EQ(KyLib::ComShutDown(), 0) << "the window start keeps the COM-started flag";
    EXPECT_EQ(KyLib::ComShutDown(), -1);
}

TEST_F(WindowStart, WindowIsCentredWithTheClientAreaRecorded)
{
    ASSERT_EQ(StartWindow(), 0);
    RECT client{}, window{};
    ASSERT_TRUE(GetClientRect(MainWindowState.mainWindow, &client));
    GetWindowRect(MainWindowState.mainWindow, &window);
    EXPECT_EQ(client.right, 640);
    EXPECT_EQ(client.bottom, 480);
    POINT origin{0, 0};
    ClientToScreen(MainWindowState.mainWindow, &origin);
    EXPECT_EQ(MainWindowState.clientArea.left, origin.x);
    EXPECT_EQ(MainWindowState.clientArea.top, origin.y);
    EXPECT_EQ(MainWindowState.clientArea.right - MainWindowState.clientArea.left, 640);
    int displayWidth = 0, displayHeight = 0;
    // Only the display's width and height are needed; the other outputs are passed as null.
    KyLib::CurrentDisplayInfoQuery(&displayWidth, &displayHeight, nullptr, nullptr, nullptr, nullptr);
    const int outerWidth = window.right - window.left;
    RECT adjusted{0, 0, 640, 480};
    AdjustWindowRectEx(&adjusted, KyLib::kWindowModeStyle, FALSE, KyLib::kWindowModeExStyle);
    // The outer window is centred and then moved left by the frame's width; with a 1920-wide
    // display and 8-pixel frames on each side, outer width 656 gives (1920 - 656) / 2 + (-8) =
    // 624.
    EXPECT_EQ(window.left, (displayWidth - outerWidth) / 2 + adjusted.left);
    // The caption height is the number of rows the frame adds above the client area, which
    // AdjustWindowRectEx reports as a negative top.
    EXPECT_EQ(MainWindowState.captionHeight, -adjusted.top);
}

TEST_F(WindowStart, RequestedPositionIsUsedOnceAndCleared)
{
    MainWindowState.positionX = 40;
    MainWindowState.positionY = 30;
    // A requested position is placed at the outer window's corner, not the client area's.
    MainWindowState.positionValid = 1;
    ASSERT_EQ(StartWindow(), 0);
    RECT window{};
    GetWindowRect(MainWindowState.mainWindow, &window);
    EXPECT_EQ(window.left, 40);
    EXPECT_EQ(window.top, 30);
    // The flag is cleared once the position has been used, so the next start centres again.
    EXPECT_EQ(MainWindowState.positionValid, 0);
}

TEST_F(WindowStart, WindowLargerThanTheDisplayKeepsItsClientAreaOnScreen)
{
    // At scale 3 the client area is larger than the display, so its corner is pinned at screen 0,0
    // even though the frame then lies off screen.
    MainWindowState.scaleX = MainWindowState.scaleY = 3;  // 1920 x 1440 on a smaller desktop
    ASSERT_EQ(StartWindow(), 0);
    EXPECT_EQ(MainWindowState.clientArea.left, 0);
    EXPECT_EQ(MainWindowState.clientArea.top, 0);
    POINT origin{0, 0};
    ClientToScreen(MainWindowState.mainWindow, &origin);
    EXPECT_EQ(origin.x, 0);
    EXPECT_EQ(origin.y, 0);
}

TEST(OsVersion, CodesOfTheVersionTable)
{
    struct Case {
        DWORD platform, major, minor;
        const char16_t* service;
        int code;
        std::u16string name;
    };
    // The service string separates Windows 95 from 95 OSR2 and 98 from 98 SE; codes for platform 2
    // run from 0x104, and 6.4 and 10.0 both map to 0x10C.
    const Case cases[] = {
        {0, 3, 10, u"", 0, u"3.1"},       {1, 4, 0, u"C", 1, u"95OSR2"},  {1, 4, 10, u"A", 2, u"98SE"},
        {1, 4, 10, u"", 2, u"98"},        {1, 4, 90, u"", 3, u"Me"},      {2, 3, 51, u"", 0x104, u"NT 3.51"},
        {2, 4, 0, u"", 0x105, u"NT 4.0"}, {2, 5, 0, u"", 0x106, u"2000"}, {2, 5, 1, u"", 0x107, u"XP"},
        {2, 6, 0, u"", 0x108, u"Vista"},  {2, 6, 1, u"", 0x109, u"7"},    {2, 6, 2, u"", 0x10A, u"8"},
        {2, 6, 3, u"", 0x10B, u"8.1"},    {2, 6, 4, u"", 0x10C, u"10"},   {2, 10, 0, u"", 0x10C, u"10"},
        {2, 5, 2, u"", 0x77, u""},
    };
    for (const Case& c : cases) {
        const char16_t* name = nullptr;
        const char16_t* suffix = nullptr;
        // The fifth argument is the code returned for a version missing from the table: 5.2 gets
        // 0x77 with empty name and suffix. Both outputs must be non-null after the call, since the
        // next line joins them.
        EXPECT_EQ(KyLib::OsVersionCode(c.platform, c.major, c.minor, c.service, 0x77, &name, &suffix), c.code);
        EXPECT_EQ(std::u16string(name) + suffix, c.name);
    }
}

using WindowMode = WindowFixture;

TEST_F(WindowMode, ChangingToTheCurrentModeOnlyLogs)
{
    MainWindowState.windowMode = 1;
    // Asking for the current mode logs that the call ran, writes no flag line, and leaves the
    // visible style untouched.
    EXPECT_EQ(KyLib::ChangeWindowMode(1), 0);
    const std::u16string log = KyTest::WindowLogText();
    EXPECT_NE(log.find(u"ChangeWindowMode実行 "), std::u16string::npos);
    EXPECT_EQ(log.find(u"ウインドウモードフラグ"), std::u16string::npos);
    EXPECT_EQ(MainWindowState.visibleStyle, 0);

    // Before start-up a real change only stores the mode and logs that the flag was lowered.
    EXPECT_EQ(KyLib::ChangeWindowMode(0), 0) << "before start-up the mode is only stored";
    EXPECT_EQ(MainWindowState.windowMode, 0);
    EXPECT_NE(KyTest::WindowLogText().find(u"ウインドウモードフラグが倒されました"), std::u16string::npos);
}

TEST_F(WindowMode, MaximisedWindowScalesByTheSmallerWholeFactor)
{
    MainWindowState.windowMode = 1;
    MainWindowState.maximisedPlacement = 1;
    MainWindowState.maximisedClientRect = RECT{0, 0, 1281, 961};
    MainWindowState.clientArea = RECT{0, 0, 1281, 961};
    double x = 0, y = 0;
    // 1281 / 640 and 961 / 480 are both just over 2, and the result is exactly 2.0 in both
    // directions.
    EXPECT_EQ(KyLib::WindowScaleQuery(&x, &y), 2.0);
    EXPECT_EQ(y, 2.0);
    int drawX = 0, drawY = 0;
    // A screen point is divided by the scale: 200 / 2 and 100 / 2 give 100 and 50.
    KyLib::ScreenPointToDrawPoint(200, 100, &drawX, &drawY);
    EXPECT_EQ(drawX, 100);
    EXPECT_EQ(drawY, 50);

    MainWindowState.maximisedClientRect = RECT{0, 0, 1281, 900};
    // Height 900 over 480 gives 1.875, so the factor drops below 2 even though the width still
    // fits twice.
    EXPECT_LT(KyLib::WindowScaleQuery(nullptr, nullptr), 2.0) << "the shorter side decides";
}

TEST_F(WindowMode, FactorsOfZeroOrLessReadAndStoreAsOne)
{
    for (double bad : {0.0, -2.5}) {
        MainWindowState.windowMode = 1;
        MainWindowState.scaleX = bad;
        MainWindowState.scaleY = 2;
        double x = 0, y = 0;
        // A factor of zero or less is read as 1 and written back to the state, while the Y factor
        // of 2 is left as it is.
        EXPECT_EQ(KyLib::WindowScaleQuery(&x, &y), 1.0);
        EXPECT_EQ(y, 2.0);
        EXPECT_EQ(MainWindowState.scaleX, 1.0);
    }
    MainWindowState.windowMode = 0;
    MainWindowState.scaleX = MainWindowState.scaleY = 3;
    double x = 0, y = 0;
    // In full-screen mode both outputs are 1 whatever factors are stored.
    EXPECT_EQ(KyLib::WindowScaleQuery(&x, &y), 1.0) << "full screen is not scaled";
    EXPECT_EQ(y, 1.0);
}

TEST_F(WindowMode, CursorFromDrawPointIsClampedToTheScaledClientArea)
{
    MainWindowState.windowMode = 1;
    MainWindowState.scaleX = MainWindowState.scaleY = 2;
    MainWindowState.clientArea = RECT{100, 50, 1380, 1010};
    struct Case {
        int x, y, screenX, screenY;
    };
    // The screen point is draw point times scale plus the client corner: 10 * 2 + 100 = 120 and 20
    // * 2 + 50 = 90; far-off points clamp to the right and bottom edges (1380, 1010) and negative
    // ones to the left and top (100, 50).
    for (const Case& c : {Case{10, 20, 120, 90}, Case{5000, 7000, 1380, 1010}, Case{-5, -9, 100, 50}}) {
        KyLib::CursorPositionFromDrawPoint(c.x, c.y);
        POINT point{};
        GetCursorPos(&point);
        EXPECT_EQ(point.x, c.screenX);
        EXPECT_EQ(point.y, c.screenY);
    }
    int x = 0, y = 0;
    // The cursor was left at the client corner 100,50, which maps back to draw point 0,0.
    KyLib::CursorPositionInDrawUnits(&x, &y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
}

using WindowExtras = WindowFixture;

TEST_F(WindowExtras, LongTitleIsCutAndTerminated)
{
    std::u16string title(600, u'a');
    // Each unit gets a letter from a repeating a–z run, so a cut at the wrong offset would show up
    // in the comparison.
    for (size_t i = 0; i < title.size(); ++i) title[i] = static_cast<char16_t>(u'a' + i % 26);
    ASSERT_EQ(TitleSet(title), 0);
    // The stored title keeps 255 units and is terminated.
    EXPECT_EQ(std::u16string(MainWindowState.title), title.substr(0, 255));
    EXPECT_EQ(MainWindowState.titleSet, 1);

    // A surrogate pair across the cut is dropped whole.
    std::u16string pair(254, u'x');
    // The pair occupies units 254 and 255, so keeping 255 units would split it; both halves are
    // dropped, leaving 254 units.
    pair += u"\U0001F600tail";
    ASSERT_EQ(TitleSet(pair), 0);
    EXPECT_EQ(std::u16string(MainWindowState.title), std::u16string(254, u'x'));
}

TEST_F(WindowExtras, CursorVisibilityAppliesOnlyChanges)
{
    ASSERT_EQ(StartWindow(), 0);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    EXPECT_EQ(MainWindowState.cursorShown, 1);
    KyLib::CursorVisibilityApply(1);
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_SETCURSOR, WM_SETCURSOR, PM_REMOVE)) << "no change, nothing posted";

    // -1 applies the current setting again and posts WM_SETCURSOR even though nothing changed.
    KyLib::CursorVisibilityApply(-1);
    EXPECT_TRUE(PeekMessageW(&msg, nullptr, WM_SETCURSOR, WM_SETCURSOR, PM_REMOVE)) << "-1 re-applies";
    EXPECT_EQ(MainWindowState.cursorSetting, 1);

    // From any display count, hiding ends below 0 and showing at 0 or above.
    for (int start : {-3, 0, 4}) {
        // ShowCursor returns the new display count, so these two loops move the count to exactly
        // `start`.
        while (ShowCursor(TRUE) < start) {}
        while (ShowCursor(FALSE) > start) {}
        KyLib::CursorVisibilityApply(0);
        // The probe raises the count by one, so subtracting one gives the count the apply left;
        // the ShowCursor(FALSE) after it undoes the probe.
        EXPECT_LT(ShowCursor(TRUE) - 1, 0);
        ShowCursor(FALSE);
        KyLib::CursorVisibilityApply(1);
        // The probe lowers the count by one, so adding one gives the count after showing;
        // ShowCursor(TRUE) then undoes the probe.
        EXPECT_GE(ShowCursor(FALSE) + 1, 0);
        ShowCursor(TRUE);
    }
}

TEST_F(WindowExtras, WheelNotchesAreWholeAndTheRemainderStays)
{
    struct Case {
        int sum, consume, notches, left;
    };
    // A notch is 120 units, truncated towards zero: 250 gives 2 with 10 left, and -250 gives -2
    // with -10 left. With consume 0 the sum is left whole, and 119 gives no notch.
    for (const Case& c : {Case{250, 1, 2, 10}, Case{-250, 1, -2, -10}, Case{250, 0, 2, 250}, Case{119, 1, 0, 119},
                          Case{-120, 1, -1, 0}}) {
        MainWindowState.wheelSum = c.sum;
        EXPECT_EQ(KyLib::WheelNotchCount(c.consume), c.notches) << c.sum;
        EXPECT_EQ(MainWindowState.wheelSum, c.left) << c.sum;
    }
}

TEST_F(WindowExtras, ClipboardRoundTrip)
{
    ASSERT_EQ(StartWindow(), 0);
    ASSERT_TRUE(OpenClipboard(MainWindowState.mainWindow));
    EmptyClipboard();
    CloseClipboard();
    // An empty clipboard has no Unicode text, so even the size query fails.
    EXPECT_EQ(KyLib::ClipboardTextTake(nullptr), -1) << "no Unicode text";

    const std::u16string text = u"コピー & paste";
    EXPECT_EQ(KyLib::ClipboardTextPut(text.c_str()), 0);
    // With a null buffer the call returns the size in bytes including the terminator: 11 units
    // plus 1, times 2, gives 24.
    const int bytes = KyLib::ClipboardTextTake(nullptr);
    EXPECT_EQ(bytes, static_cast<int>((text.size() + 1) * 2));
    // Filled with '#' and given spare room, so a missing terminator would show up as extra
    // characters in the comparison.
    std::u16string buffer(static_cast<size_t>(bytes) / 2 + 4, u'#');
    EXPECT_EQ(KyLib::ClipboardTextTake(buffer.data()), 0);
    EXPECT_EQ(std::u16string(buffer.c_str()), text);
}

TEST_F(WindowExtras, ClipboardBlockWithoutTerminatorIsReadWithinItsSize)
{
    ASSERT_EQ(StartWindow(), 0);
    // Six bytes hold three units and no terminator.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 6);
    auto* units = static_cast<char16_t*>(GlobalLock(block));
    units[0] = u'a', units[1] = u'b', units[2] = u'c';
    GlobalUnlock(block);
    ASSERT_TRUE(OpenClipboard(MainWindowState.mainWindow));
    EmptyClipboard();
    ASSERT_EQ(SetClipboardData(CF_UNICODETEXT, block), block);
    CloseClipboard();
    // The reported size is the block's 6 bytes plus 2 for the terminator the call adds.
    EXPECT_EQ(KyLib::ClipboardTextTake(nullptr), 8);
    char16_t buffer[8];
    // The buffer receives the three units and a terminator, 4 units in all.
    EXPECT_EQ(KyLib::ClipboardTextTake(buffer), 0);
    EXPECT_EQ(std::u16string(buffer), u"abc");
}

TEST_F(WindowExtras, ForegroundKeepsTheLockTimeout)
{
    ASSERT_EQ(StartWindow(), 0);
    // A known timeout is set first, so the check afterwards shows that forcing the window to the
    // front put the old value back.
    SystemParametersInfoW(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, reinterpret_cast<void*>(uintptr_t{12345}), 0);
    KyLib::ForceForegroundWindow(MainWindowState.mainWindow, 1);
    DWORD timeout = 0;
    SystemParametersInfoW(SPI_GETFOREGROUNDLOCKTIMEOUT, 0, &timeout, 0);
    EXPECT_EQ(timeout, 12345u);
    EXPECT_EQ(GetForegroundWindow(), MainWindowState.mainWindow);
}

TEST_F(WindowExtras, CompositionSwitchesOnlyOnChange)
{
    EXPECT_EQ(KyLib::DesktopCompositionEnable(0), 0);
    EXPECT_EQ(MainWindowState.compositionOff, 1);
    // Turning composition off a second time still succeeds and leaves the flag set.
    EXPECT_EQ(KyLib::DesktopCompositionEnable(0), 0);
    EXPECT_EQ(MainWindowState.compositionOff, 1);
    EXPECT_EQ(KyLib::DesktopCompositionEnable(1), 0);
    EXPECT_EQ(MainWindowState.compositionOff, 0);
}

// The picture goes into the window through UpdateLayeredWindow, also a
// 16-bit one whose rows are longer than GDI's; a part rectangle limits it.
TEST_F(WindowExtras, LayeredWindowRefreshShowsThePicture)
{
    ASSERT_EQ(StartWindow(), 0);
    KyLib::SystemDllBind();
    // 3 x 2 pixels of 5-6-5 in rows of 8 bytes: red, green, blue / white, black, grey.
    const uint16_t pixels[2][4] = {{0xF800, 0x07E0, 0x001F, 0x1234}, {0xFFFF, 0x0000, 0x8410, 0x1234}};
    KyLib::LayeredWindowImage image{pixels, 3, 2, 8, 16, 0xF800, 0x07E0, 0x001F};
    static int layeredCalls;
    layeredCalls = 0;
    // The counter is static so that the lambda, which captures nothing, can add to it; 'L' records
    // count the layered-window updates.
    KyPlatform::SetGdiCallObserver([](const KyPlatform::GdiCallRecord& r) { layeredCalls += r.kind == 'L' ? 1 : 0; });
    ASSERT_EQ(KyLib::LayeredWindowRefresh(&image, nullptr, nullptr, 0, 0), 0);
    KyPlatform::SetGdiCallObserver(nullptr);
    EXPECT_EQ(layeredCalls, 1);
    int width = 0, height = 0;
    std::vector<uint32_t> shown;
    ASSERT_TRUE(KyPlatform::WindowSurfaceRead(MainWindowState.mainWindow, &width, &height, &shown));
    ASSERT_GE(width, 3);
    // The expected values match each 5- or 6-bit channel widened by repeating its top bits: 0x8410
    // has red 10000 and green 100000, giving 0x84 and 0x82.
    const uint32_t expected[2][3] = {{0xFF0000, 0x00FF00, 0x0000FF}, {0xFFFFFF, 0x000000, 0x848284}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(shown[y * width + x], expected[y][x]) << x << "," << y;

    // A part: only its pixels are handed over, placed at the window's corner.
    const uint32_t white[4] = {0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF};
    KyLib::LayeredWindowImage whiteImage{white, 2, 2, 8, 32, 0xFF0000, 0xFF00, 0xFF};
    const RECT part{1, 1, 2, 2};
    // The part {1,1,2,2} covers only pixel (1,1), which lands at the window's corner.
    ASSERT_EQ(KyLib::LayeredWindowRefresh(&whiteImage, &part, nullptr, 0, 0), 0);
    ASSERT_TRUE(KyPlatform::WindowSurfaceRead(MainWindowState.mainWindow, &width, &height, &shown));
    EXPECT_EQ(shown[0], 0xFFFFFFu);
    // Pixel 1 keeps the green from the first refresh, so nothing outside the part was handed over.
    EXPECT_EQ(shown[1], 0x00FF00u);

    // Refused: no picture, 24-bit pixels, rows shorter than the width.
    EXPECT_EQ(KyLib::LayeredWindowRefresh(nullptr, nullptr, nullptr, 0, 0), -1);
    KyLib::LayeredWindowImage bad = image;
    bad.bitsPerPixel = 24;
    EXPECT_EQ(KyLib::LayeredWindowRefresh(&bad, nullptr, nullptr, 0, 0), -1);
    bad = image;
    // A pitch of 4 bytes is shorter than 3 pixels of 2 bytes, so the refresh is refused.
    bad.pitch = 4;
    EXPECT_EQ(KyLib::LayeredWindowRefresh(&bad, nullptr, nullptr, 0, 0), -1);
}

}  // namespace
