// The window manager of the platform layer: message queues and their
// filters, sent and posted messages, timers, painting, window geometry, the
// cursor counter, the clipboard, and windows seen by other processes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "KyTestSupport.h"
#include "win/gdi.h"
#include "win/kernel.h"
#include "win/user.h"

namespace {

// Messages the window procedure has seen, in order. They are kept in a function-local static, so
// every test in the process shares one list; the fixture clears it after setup, and the tests
// compare against it by value.
std::vector<UINT>& Received()
{
    static std::vector<UINT> received;
    return received;
}

// Records each message before passing it to DefWindowProcW. The recorded order is therefore the
// order of delivery, whether sent or dispatched, and the default handling still runs; when that
// handling closes or destroys the window, its own messages are recorded too.
LRESULT CALLBACK RecordingProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    Received().push_back(message);
    return DefWindowProcW(window, message, wParam, lParam);
}

class UserWindow : public testing::Test {
protected:
    void SetUp() override
    {
        // Points the layer's window lock files at this test's temporary folder before the window
        // exists. Windows of other processes are found through these files, so each test starts
        // with none left behind by another.
        KyPlatform::SetWindowLockFolder((dir_.Path() / "locks").c_str());
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = RecordingProcedure;
        windowClass.lpszClassName = u"UserTestClass";
        ASSERT_NE(RegisterClassExW(&windowClass), 0);
        // Frame numbers used below: the window is 300 x 200 at (10, 20), and its client area comes
        // out 290 x 170 with its origin at screen (15, 45). That is 5 pixels of frame on each side
        // and 25 above.
        window_ = CreateWindowExW(WS_EX_CLIENTEDGE, u"UserTestClass", u"Test", WS_POPUP | WS_CAPTION, 10, 20, 300, 200,
                                  nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(window_, nullptr);
        // Creation messages are dispatched and then forgotten, so each test's expectations on
        // Received() count only what the test itself causes.
        Drain();
        Received().clear();
    }
    void TearDown() override
    {
        // Some tests destroy the window themselves; checking IsWindow first keeps DestroyWindow
        // from being called on a dead handle.
        if (IsWindow(window_)) DestroyWindow(window_);
        // Unregistering lets the next test's SetUp register the same class name again, which its
        // assertion requires.
        UnregisterClassW(u"UserTestClass", nullptr);
        Drain();
    }
    // Removes and dispatches every queued message of this thread, including any posted while
    // dispatching, until PeekMessageW finds the queue empty.
    static void Drain()
    {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    }

    KyTest::ScopedTempDir dir_;
    HWND window_ = nullptr;
};

TEST_F(UserWindow, PeekFiltersByWindowRangeAndRemoval)
{
    // The queue holds thread message WM_USER + 1, then window messages + 2 and + 3; the
    // PM_NOREMOVE peeks below leave all three in place.
    PostThreadMessageW(GetCurrentThreadId(), WM_USER + 1, 0, 0);
    PostMessageW(window_, WM_USER + 2, 7, 8);
    PostMessageW(window_, WM_USER + 3, 0, 0);
    // A window filter of -1 selects only messages that have no window, the kind PostThreadMessageW
    // puts in.
    const HWND threadOnly = reinterpret_cast<HWND>(static_cast<intptr_t>(-1));

    MSG msg{};
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(msg.message, WM_USER + 1u);
    ASSERT_TRUE(PeekMessageW(&msg, window_, 0, 0, PM_NOREMOVE)) << "a window filter skips thread messages";
    EXPECT_EQ(msg.message, WM_USER + 2u);
    EXPECT_EQ(msg.wParam, 7u);
    EXPECT_EQ(msg.lParam, 8);
    EXPECT_EQ(msg.hwnd, window_);
    // A one-message range removes + 3 even though it is not the oldest, which leaves + 1 and + 2
    // queued.
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_USER + 3, WM_USER + 3, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_USER + 3u);
    ASSERT_TRUE(PeekMessageW(&msg, threadOnly, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_USER + 1u);
    EXPECT_FALSE(PeekMessageW(&msg, threadOnly, 0, 0, PM_REMOVE)) << "only thread messages";
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_USER + 2u);
    // Dispatching calls the recording procedure exactly once, and DefWindowProcW answers the
    // unknown WM_USER message with 0.
    EXPECT_EQ(DispatchMessageW(&msg), 0);
    EXPECT_EQ(Received(), std::vector<UINT>{WM_USER + 2});
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(UserWindow, QuitComesAfterPostedMessagesAndOtherThreadsHaveTheirOwnQueue)
{
    // WM_QUIT is posted first yet read last: it comes only once no posted message remains, and its
    // wParam carries the exit code 3.
    PostQuitMessage(3);
    PostMessageW(window_, WM_USER, 0, 0);
    MSG msg{};
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_USER);
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_QUIT);
    EXPECT_EQ(msg.wParam, 3u);

    bool otherSaw = true;
    PostMessageW(window_, WM_USER, 0, 0);
    // A second thread polls its own queue, which is empty. The window's WM_USER stays queued for
    // this thread and is removed at the end.
    std::thread other([&] {
        MSG m;
        otherSaw = PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE) != FALSE;
    });
    other.join();
    EXPECT_FALSE(otherSaw) << "a window's messages reach its own thread only";
    EXPECT_TRUE(PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_REMOVE));
}

TEST_F(UserWindow, DestroySendsItsMessagesAndDropsTheQueuedOnes)
{
    // The posted WM_USER is never dispatched. Destruction sends WM_DESTROY and WM_NCDESTROY at
    // once and discards the window's queued messages, so the queue is empty afterwards.
    PostMessageW(window_, WM_USER, 0, 0);
    ASSERT_TRUE(DestroyWindow(window_));
    EXPECT_EQ(Received(), (std::vector<UINT>{WM_DESTROY, WM_NCDESTROY}));
    EXPECT_FALSE(IsWindow(window_));
    MSG msg;
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_FALSE(PostMessageW(window_, WM_USER, 0, 0));
    EXPECT_EQ(FindWindowW(u"UserTestClass", nullptr), nullptr);
}

TEST_F(UserWindow, CloseThroughTheSystemMenuDestroys)
{
    // DefWindowProcW turns SC_CLOSE into WM_CLOSE, whose default handling destroys the window, so
    // draining once yields the whole chain.
    PostMessageW(window_, WM_SYSCOMMAND, SC_CLOSE, 0);
    Drain();
    EXPECT_EQ(Received(), (std::vector<UINT>{WM_SYSCOMMAND, WM_CLOSE, WM_DESTROY, WM_NCDESTROY}));
}

TEST_F(UserWindow, TranslateTurnsControlKeysIntoCharacters)
{
    struct Case {
        WPARAM key;
        UINT keyMessage;
        int character;
        UINT charMessage;
    };
    // A character of -1 marks keys that translate to nothing: the letter and the arrow key make
    // TranslateMessage return FALSE. A WM_SYSKEYDOWN gives WM_SYSCHAR rather than WM_CHAR.
    const Case cases[] = {{VK_RETURN, WM_KEYDOWN, 13, WM_CHAR},
                          {VK_ESCAPE, WM_KEYDOWN, 27, WM_CHAR},
                          {VK_BACK, WM_KEYDOWN, 8, WM_CHAR},
                          {VK_TAB, WM_KEYDOWN, 9, WM_CHAR},
                          {VK_RETURN, WM_SYSKEYDOWN, 13, WM_SYSCHAR},
                          {'A', WM_KEYDOWN, -1, 0},
                          {VK_LEFT, WM_KEYDOWN, -1, 0}};
    for (const Case& c : cases) {
        // A WM_USER queued before each translation shows where the character lands: the character
        // must be read first, ahead of what was already waiting.
        PostMessageW(window_, WM_USER, 0, 0);
        MSG key{};
        key.hwnd = window_;
        key.message = c.keyMessage;
        key.wParam = c.key;
        // The key message itself is translated without being posted, so the queue holds only the
        // produced character, if any, and the WM_USER.
        EXPECT_EQ(TranslateMessage(&key) != FALSE, c.character >= 0);
        MSG next{};
        ASSERT_TRUE(PeekMessageW(&next, nullptr, 0, 0, PM_REMOVE));
        if (c.character >= 0) {
            EXPECT_EQ(next.message, c.charMessage) << "the character is read before what was queued";
            EXPECT_EQ(next.wParam, static_cast<WPARAM>(c.character));
            ASSERT_TRUE(PeekMessageW(&next, nullptr, 0, 0, PM_REMOVE));
        }
        EXPECT_EQ(next.message, WM_USER);
    }
}

// Counts deliveries of timer 0x7FFF, which comes with TimerProcedure. Timer 5 has no procedure and
// is counted from the queue instead.
int gTimerCalls = 0;
void CALLBACK TimerProcedure(HWND, UINT message, UINT_PTR id, DWORD)
{
    if (message == WM_TIMER && id == 0x7FFF) ++gTimerCalls;
}

TEST_F(UserWindow, TimersArriveThroughTheQueueUntilKilled)
{
    // Both timers tick every 10 ms. Dispatching a WM_TIMER for 0x7FFF runs TimerProcedure, while
    // those for timer 5 reach the window procedure.
    ASSERT_NE(SetTimer(window_, 0x7FFF, 10, TimerProcedure), 0u);
    ASSERT_NE(SetTimer(window_, 5, 10, nullptr), 0u);
    int windowTimers = 0;
    // Waits for the deliveries, not for a time: a loaded machine only delays them.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((gTimerCalls < 2 || windowTimers < 2) && std::chrono::steady_clock::now() < end) {
        Sleep(2);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_TIMER && msg.wParam == 5) ++windowTimers;
            DispatchMessageW(&msg);
        }
    }
    EXPECT_GE(gTimerCalls, 2);
    EXPECT_GE(windowTimers, 2);
    // A second kill of the same id fails, since that timer is no longer set.
    EXPECT_TRUE(KillTimer(window_, 0x7FFF));
    EXPECT_FALSE(KillTimer(window_, 0x7FFF));
    // After the kill, 30 ms is three periods, so any further tick of 0x7FFF would raise the count.
    // Timer 5 keeps running, and its messages are simply dispatched.
    const int calls = gTimerCalls;
    Sleep(30);
    Drain();
    EXPECT_EQ(gTimerCalls, calls);
}

TEST_F(UserWindow, PaintComesWhileTheWindowIsInvalid)
{
    MSG msg;
    // A hidden window gets no WM_PAINT, even though it has never been painted.
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_PAINT, WM_PAINT, PM_NOREMOVE)) << "hidden";
    ShowWindow(window_, SW_SHOW);
    // ShowWindow sends messages of its own; clearing here makes the last check see only what
    // follows.
    Received().clear();
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE));
    // Removing WM_PAINT does not validate the window, so a second one is there at once; only the
    // BeginPaint and EndPaint pair below stops them.
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE)) << "until painted";
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window_, &paint);
    ASSERT_NE(dc, nullptr);
    // The paint rectangle covers the whole client area, 300 - 2 * 5 = 290 pixels wide.
    EXPECT_EQ(paint.rcPaint.right, 300 - 2 * 5);
    EXPECT_EQ(FillRect(dc, &paint.rcPaint, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH))), 1);
    EndPaint(window_, &paint);
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_PAINT, WM_PAINT, PM_NOREMOVE));
    RECT part{1, 2, 3, 4};
    // A small invalid part is enough. UpdateWindow sends WM_PAINT straight to the procedure
    // instead of leaving it for the queue.
    InvalidateRect(window_, &part, FALSE);
    UpdateWindow(window_);
    EXPECT_EQ(Received().back(), WM_PAINT) << "UpdateWindow paints at once";
}

TEST_F(UserWindow, GeometryFollowsTheStyleFrame)
{
    RECT rect{0, 0, 640, 480};
    // There are 5 pixels of frame on each side, plus 20 of caption on top, so 640 x 480 becomes
    // (-5, -25)-(645, 485). The FALSE means no menu bar.
    ASSERT_TRUE(AdjustWindowRectEx(&rect, WS_POPUP | WS_CAPTION | WS_SYSMENU, FALSE, WS_EX_CLIENTEDGE));
    EXPECT_EQ(rect.left, -5);
    EXPECT_EQ(rect.top, -25);
    EXPECT_EQ(rect.right, 645);
    EXPECT_EQ(rect.bottom, 485);

    RECT client{}, window{};
    GetClientRect(window_, &client);
    GetWindowRect(window_, &window);
    EXPECT_EQ(client.right, 290);
    EXPECT_EQ(client.bottom, 170);
    POINT origin{0, 0};
    ClientToScreen(window_, &origin);
    EXPECT_EQ(origin.x, 15);
    EXPECT_EQ(origin.y, 45);

    Received().clear();
    // The size is the same as at creation and only the position is new, so only WM_MOVE is sent.
    // The MoveWindow below then keeps the position and changes the size, so only WM_SIZE is sent.
    ASSERT_TRUE(SetWindowPos(window_, HWND_TOP, 100, 50, 300, 200, 0));
    EXPECT_EQ(Received(), std::vector<UINT>{WM_MOVE}) << "only the position changed";
    Received().clear();
    ASSERT_TRUE(MoveWindow(window_, 100, 50, 400, 300, TRUE));
    EXPECT_EQ(Received(), std::vector<UINT>{WM_SIZE});

    // Only the style changes here, dropping the caption. The 400-wide window now has 2 pixels of
    // frame each side, so its client area is 396 wide.
    SetWindowLongW(window_, GWL_STYLE, static_cast<LONG>(WS_POPUP));
    GetClientRect(window_, &client);
    EXPECT_EQ(client.right, 396) << "the client area follows the new frame";
}

TEST_F(UserWindow, ShowingActivatesAndMinimisingDeactivates)
{
    ShowWindow(window_, SW_SHOW);
    EXPECT_EQ(GetActiveWindow(), window_);
    // Showing makes the window active, and WM_ACTIVATEAPP appears among the messages of showing.
    EXPECT_NE(std::find(Received().begin(), Received().end(), WM_ACTIVATEAPP), Received().end());
    Received().clear();
    ShowWindow(window_, SW_MINIMIZE);
    EXPECT_TRUE(IsIconic(window_));
    // Minimising sends exactly these three messages in this order and leaves no active window;
    // restoring makes the window active again.
    EXPECT_EQ(Received(), (std::vector<UINT>{WM_SIZE, WM_ACTIVATE, WM_ACTIVATEAPP}));
    EXPECT_EQ(GetActiveWindow(), nullptr);
    ShowWindow(window_, SW_RESTORE);
    EXPECT_FALSE(IsIconic(window_));
    EXPECT_EQ(GetActiveWindow(), window_);
}

TEST(UserCursor, ShowCursorCountsAcrossZero)
{
    // ShowCursor returns the counter after its change, so one less than the first result is the
    // count the test began with. The four calls add +1 -1 -1 +1, leaving the counter as it was
    // found.
    const int start = ShowCursor(TRUE) - 1;
    EXPECT_EQ(ShowCursor(FALSE), start);
    EXPECT_EQ(ShowCursor(FALSE), start - 1);
    EXPECT_EQ(ShowCursor(TRUE), start);
    SetCursorPos(123, 456);
    POINT point{};
    GetCursorPos(&point);
    EXPECT_EQ(point.x, 123);
    EXPECT_EQ(point.y, 456);
}

TEST(UserClipboard, TextRoundTripAndOwnership)
{
    ASSERT_TRUE(OpenClipboard(nullptr));
    EXPECT_TRUE(EmptyClipboard());
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_UNICODETEXT));
    // 8 bytes hold the text's three UTF-16 units and its terminating zero.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 8);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(GlobalSize(block), 8u);
    std::memcpy(GlobalLock(block), u"日本語", 8);
    GlobalUnlock(block);
    // SetClipboardData returns the very block it was given.
    EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, block), block);
    bool otherOpened = true;
    // While this thread has the clipboard open, another thread's OpenClipboard fails.
    std::thread other([&] { otherOpened = OpenClipboard(nullptr) != FALSE; });
    other.join();
    EXPECT_FALSE(otherOpened) << "one thread at a time";
    EXPECT_TRUE(CloseClipboard());

    ASSERT_TRUE(OpenClipboard(nullptr));
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));
    HANDLE data = GetClipboardData(CF_UNICODETEXT);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::u16string(static_cast<const char16_t*>(GlobalLock(data))), u"日本語");
    GlobalUnlock(data);
    // Only the format that was put in is available; no CF_TEXT is produced from the Unicode text.
    EXPECT_EQ(GetClipboardData(CF_TEXT), nullptr);
    CloseClipboard();
    // Emptying needs the clipboard open, so after CloseClipboard it fails.
    EXPECT_FALSE(EmptyClipboard()) << "closed";
}

TEST(UserSystem, ForegroundLockTimeoutTravelsInThePointer)
{
    DWORD kept = 0;
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETFOREGROUNDLOCKTIMEOUT, 0, &kept, 0));
    // The set call takes the timeout in the pointer argument's own value, while the get call
    // writes to a DWORD. The saved value is put back the same way at the end.
    SystemParametersInfoW(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, reinterpret_cast<void*>(uintptr_t{777}), 0);
    DWORD value = 0;
    SystemParametersInfoW(SPI_GETFOREGROUNDLOCKTIMEOUT, 0, &value, 0);
    EXPECT_EQ(value, 777u);
    SystemParametersInfoW(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, reinterpret_cast<void*>(uintptr_t{kept}), 0);
    EXPECT_FALSE(SystemParametersInfoW(0x7777, 0, nullptr, 0));
}

TEST(UserModules, User32IsBoundByName)
{
    // The module name is given in mixed case and still loads. Each listed export must resolve, and
    // a failing name is printed.
    HMODULE user = LoadLibraryW(u"user32.DLL");
    ASSERT_NE(user, nullptr);
    for (const char* name : {"CreateWindowExW", "WINNLSEnableIME", "RegisterTouchWindow", "GetTouchInputInfo",
                             "CloseTouchInputHandle", "IsTouchWindow", "UnregisterTouchWindow"})
        EXPECT_NE(GetProcAddress(user, name), nullptr) << name;
    FreeLibrary(user);
}

// A window of another process is found by its class through the lock file.
TEST(UserFindWindow, SeesWindowsOfOtherProcesses)
{
    KyTest::ScopedTempDir dir;
    const std::string folder = (dir.Path() / "locks").string();
    // The folder is set before fork, so parent and child use the same lock files.
    KyPlatform::SetWindowLockFolder(folder.c_str());
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child creates its window and reports on the ready pipe whether that worked. It then
    // blocks on the release pipe, so the window lives while the parent looks; exit codes 2 and 3
    // mark a pipe failure.
    if (child == 0) {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = DefWindowProcW;
        windowClass.lpszClassName = u"Cross Process";
        RegisterClassExW(&windowClass);
        HWND window =
            CreateWindowExW(0, u"Cross Process", u"x", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        char byte = window ? 1 : 0;
        if (write(ready[1], &byte, 1) != 1) _exit(2);
        if (read(release[0], &byte, 1) != 1) _exit(3);
        _exit(0);
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 1);
    // The class is looked up in a different case from its registration and is still found.
    const HWND found = FindWindowW(u"CROSS PROCESS", nullptr);
    EXPECT_NE(found, nullptr);
    EXPECT_TRUE(IsWindow(found));
    EXPECT_EQ(FindWindowW(u"Another Class", nullptr), nullptr);
    byte = 0;
    // Releasing the child lets it exit. Once waitpid returns, its lock is gone, so the same search
    // finds nothing.
    ASSERT_EQ(write(release[1], &byte, 1), 1);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(FindWindowW(u"Cross Process", nullptr), nullptr) << "the lock ends with the process";
}

}  // namespace
