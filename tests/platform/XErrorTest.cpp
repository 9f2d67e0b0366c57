// An X error, such as a window destroyed from outside the program, does not
// end the process through the X library: the error is dropped and the main
// window is asked to close. Runs SDL's X11 driver against a private Xvfb in a
// child process; skipped where Xvfb is not installed.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "KyTestSupport.h"
#include "KyXServer.h"
#include "win/kyplatform.h"
#include "win/user.h"

namespace {

// Finds the top-level window titled `title` on the display.
::Window FindWindow(Display* display, const char* title)
{
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    ::Window found = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        char* name = nullptr;
        if (XFetchName(display, children[i], &name) && name) {
            if (std::string(name) == title) found = children[i];
            XFree(name);
        }
    }
    if (children) XFree(children);
    return found;
}

// The child's whole life: a window on the X display, destroyed by another
// connection, then a call that makes the server report the dead window.
[[noreturn]] void RunChild(const std::string& display)
{
    setenv("DISPLAY", display.c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    KyTest::ScopedTempDir dir;
    KyPlatform::SetWindowLockFolder((dir.Path() / "locks").c_str());
    HWND window = KyTest::CloseNotingWindow(u"XErrorTestClass", u"XErrorTest");
    if (window == nullptr) std::_Exit(4);
    ShowWindow(window, SW_SHOWNORMAL);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);

    Display* outside = XOpenDisplay(display.c_str());
    if (outside == nullptr) std::_Exit(5);
    ::Window target = 0;
    // The waits below are for events, each up to a step's limit.
    const auto shown = std::chrono::steady_clock::now() + KyTest::kStepLimit;
    while (target == 0 && std::chrono::steady_clock::now() < shown) {
        target = FindWindow(outside, "XErrorTest");
        if (target == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (target == 0) std::_Exit(6);
    XDestroyWindow(outside, target);
    XSync(outside, False);
    XCloseDisplay(outside);

    // The program goes on using its window: the server answers with errors.
    const auto end = std::chrono::steady_clock::now() + KyTest::kStepLimit;
    for (int n = 0; !KyTest::CloseAsked() && std::chrono::steady_clock::now() < end; ++n) {
        SetWindowTextW(window, n % 2 ? u"XErrorTest one" : u"XErrorTest two");
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::_Exit(KyTest::CloseAsked() ? 0 : 7);
}

TEST(XError, AWindowDestroyedFromOutsideAsksForACloseInsteadOfEndingTheProcess)
{
    if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
    KyTest::PrivateXServer server("320x240x24");
    ASSERT_TRUE(server.Ready()) << "Xvfb did not start";
    const std::string display = server.Name();

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) RunChild(display);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "the child was killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the X library ended the process; 7: no close was asked";
}

}  // namespace
