// The window's shape and menu bar on a real X server: another client reads
// the shape the server keeps for the main window, finds the menu bar the
// layer draws, and clicks on it. Each case runs the engine's window in a
// child process under SDL's X11 driver against a private Xvfb; skipped where
// Xvfb is not installed.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "KyTestSupport.h"
#include "KyXClientTest.h"
#include "WindowTestSupport.h"
#include "base/KySystemDll.h"
#include "system/KySystem.h"
#include "win/user.h"
#include "window/KyWindow.h"

namespace {

using namespace std::chrono_literals;

// A ring with a notch: 8 x 6, the outer rows full, the middle rows set at
// both ends, a gap in the top row.
const char* const kMask[] = {
    "###..###", "#......#", "#......#", "#......#", "#......#", "########",
};
constexpr int kMaskWidth = 8, kMaskHeight = 6;

// An 8-bit BMP of the mask (palette entry 0 black, 1 white).
void WriteMask(const std::string& path)
{
    std::string file;
    auto u16 = [&](uint32_t v) { file += static_cast<char>(v & 0xFF), file += static_cast<char>(v >> 8 & 0xFF); };
    auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
    const uint32_t offset = 14 + 40 + 8;
    file += "BM";
    u32(offset + 8 * kMaskHeight), u32(0), u32(offset);
    u32(40), u32(kMaskWidth), u32(static_cast<uint32_t>(-kMaskHeight)), u16(1), u16(8), u32(0), u32(8 * kMaskHeight);
    u32(0), u32(0), u32(2), u32(0);
    u32(0), u32(0xFFFFFF);
    for (const char* row : kMask)
        for (int x = 0; x < kMaskWidth; ++x) file += static_cast<char>(row[x] == '#' ? 1 : 0);
    std::ofstream(path, std::ios::binary) << file;
}

void Pump()
{
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

// The waits below are for the other side or for the server, on a machine
// that may be busy with other work: only a failure waits this long.
constexpr auto kLimit = std::chrono::seconds(300);

// Pumps until the parent writes a byte; false when it went away.
bool PumpUntilWord(int fd)
{
    pollfd wait{fd, POLLIN, 0};
    for (const auto end = std::chrono::steady_clock::now() + kLimit; std::chrono::steady_clock::now() < end;) {
        Pump();
        if (poll(&wait, 1, 10) == 1) {
            char byte = 0;
            return read(fd, &byte, 1) == 1;
        }
    }
    return false;
}

// The child: the engine's window on the display, prepared by `prepare`;
// it tells the parent it is ready, waits for its word and ends with what
// `check` says (0 for success).
[[noreturn]] void WindowChild(const std::string& display, int readyFd, int wordFd, const std::function<int()>& prepare,
                              const std::function<int()>& check)
{
    setenv("DISPLAY", display.c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    KyPlatform::SetWindowLockFolder("locks");
    KyTest::ResetWindowSettings();
    KyLib::SystemDllBind();
    KyLib::EngineHooksInstall();
    if (KyLib::WindowSystemStartUp() != 0) std::_Exit(3);
    if (const int failed = prepare()) std::_Exit(failed);
    Pump();
    const char byte = 1;
    if (write(readyFd, &byte, 1) != 1 || !PumpUntilWord(wordFd)) std::_Exit(2);
    std::_Exit(check());
}

class WindowX : public KyTest::XClientTest {
protected:
    void TearDown() override
    {
        if (child_ > 0) {
            int status = 0;
            if (!KyTest::WaitForChild(child_, 5s, &status)) {
                kill(child_, SIGKILL);
                waitpid(child_, &status, 0);
            }
        }
        XClientTest::TearDown();
    }

    // Starts the child; the X window of its main window once it is ready.
    ::Window Start(const std::function<int()>& prepare, const std::function<int()>& check)
    {
        int ready[2], word[2];
        if (pipe(ready) != 0 || pipe(word) != 0) return 0;
        child_ = fork();
        if (child_ == 0) {
            close(ready[0]);
            close(word[1]);
            WindowChild(server_.Name(), ready[1], word[0], prepare, check);
        }
        close(ready[1]);
        close(word[0]);
        wordFd_ = word[1];
        char byte = 0;
        const bool started = read(ready[0], &byte, 1) == 1;
        close(ready[0]);
        return started ? KyTest::WaitForWindowOfProcess(outside_, child_, kLimit) : 0;
    }

    // Gives the child its word; its exit status.
    int Finish()
    {
        const char byte = 1;
        EXPECT_EQ(write(wordFd_, &byte, 1), 1);
        close(wordFd_);
        int status = 0;
        if (!KyTest::WaitForChild(child_, kLimit, &status)) {
            kill(child_, SIGKILL);
            waitpid(child_, &status, 0);
            child_ = -1;
            return -1;
        }
        child_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    KyTest::ScopedTempDir dir_;  // the child's current folder
    pid_t child_ = -1;
    int wordFd_ = -1;
};

// The server keeps the mask's pixels as the window's shape, from the client
// area's corner on; nothing else of the window is left.
TEST_F(WindowX, TheServerCutsTheWindowToTheMask)
{
    const ::Window window = Start(
        [] {
            WriteMask("mask.bmp");
            return KyLib::WindowShapeFromFile(u"mask.bmp") == 0 ? 0 : 4;
        },
        [] { return KyLib::WindowShapeFromFile(nullptr) == 0 ? 0 : 5; });
    ASSERT_NE(window, 0u) << "no window";

    int count = 0, ordering = 0;
    XRectangle* rects = XShapeGetRectangles(outside_, window, ShapeBounding, &count, &ordering);
    ASSERT_NE(rects, nullptr);
    auto inside = [&](int x, int y) {
        for (int i = 0; i < count; ++i)
            if (x >= rects[i].x && x < rects[i].x + rects[i].width && y >= rects[i].y &&
                y < rects[i].y + rects[i].height)
                return true;
        return false;
    };
    for (int y = -2; y < kMaskHeight + 4; ++y)
        for (int x = -2; x < kMaskWidth + 4; ++x) {
            const bool set = x >= 0 && y >= 0 && x < kMaskWidth && y < kMaskHeight && kMask[y][x] == '#';
            EXPECT_EQ(inside(x, y), set) << x << "," << y;
        }
    XFree(rects);
    EXPECT_EQ(Finish(), 0) << "2: no word from the parent; 3: no window; 4: no shape; 5: the shape stayed";
}

// The menu bar is a window of the layer's own over the top of the main
// window, in the face colour; a click on its command item reaches the
// program as the item's id.
TEST_F(WindowX, TheMenuBarIsDrawnAndClickedOnTheServer)
{
    const ::Window window = Start(
        [] {
            HMENU bar = CreateMenu();
            AppendMenuW(bar, MF_STRING, 301, u"&Go");
            return KyLib::MenuSet(bar) == 0 && KyLib::MenuShownQuery() == 1 ? 0 : 4;
        },
        [] {
            // The click was sent before the word: it is read by now or soon.
            for (const auto end = std::chrono::steady_clock::now() + kLimit; std::chrono::steady_clock::now() < end;) {
                Pump();
                const int id = KyLib::MenuCommandTake();
                if (id == 301) return 0;
                if (id != -1) return 6;
                usleep(10000);
            }
            return 7;
        });
    ASSERT_NE(window, 0u) << "no window";

    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    ASSERT_TRUE(XQueryTree(outside_, window, &root, &parent, &children, &count));
    ::Window panel = 0;
    XWindowAttributes attributes{};
    for (unsigned i = 0; i < count; ++i)
        if (XGetWindowAttributes(outside_, children[i], &attributes) && attributes.map_state == IsViewable)
            panel = children[i];
    if (children) XFree(children);
    ASSERT_NE(panel, 0u) << "no menu bar on the window";
    EXPECT_EQ(attributes.x, 0);
    EXPECT_EQ(attributes.y, 0);
    EXPECT_EQ(attributes.width, 640);
    EXPECT_EQ(attributes.height, 20);
    XWindowAttributes whole{};
    ASSERT_TRUE(XGetWindowAttributes(outside_, window, &whole));
    EXPECT_EQ(whole.height, 480 + 20) << "the bar's rows above the client area";

    XImage* image = XGetImage(outside_, panel, 0, 0, 640, 20, AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(XGetPixel(image, 600, 10) & 0xFFFFFF, 0xF0F0F0u) << "the bar's face";
    XDestroyImage(image);

    for (const int type : {ButtonPress, ButtonRelease}) {
        XEvent event{};
        event.xbutton.type = type;
        event.xbutton.display = outside_;
        event.xbutton.window = panel;
        event.xbutton.root = root;
        event.xbutton.x = 5;
        event.xbutton.y = 10;
        event.xbutton.button = Button1;
        event.xbutton.same_screen = True;
        XSendEvent(outside_, panel, False, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &event);
    }
    XSync(outside_, False);
    EXPECT_EQ(Finish(), 0) << "2: no word from the parent; 3: no window; 4: no menu; 6: another id; 7: no command";
}

}  // namespace
