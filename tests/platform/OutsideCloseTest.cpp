// A window destroyed by another X client: the layer's calls on it return at
// once instead of waiting for notifications that never come, the window is
// asked to close, and a close signal ends a program even when its main
// thread no longer pumps. Each case runs SDL's X11 driver in a child process
// against a private Xvfb; skipped where Xvfb is not installed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "KyTestSupport.h"
#include "KyXServer.h"
#include "win/kyplatform.h"
#include "win/user.h"

namespace {

using namespace std::chrono_literals;

void Pump()
{
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

// In the child: a shown window on the display.
HWND ShownWindow(const std::string& display)
{
    setenv("DISPLAY", display.c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    KyPlatform::SetWindowLockFolder("locks");
    HWND window = KyTest::CloseNotingWindow(u"OutsideCloseClass", u"OutsideClose");
    if (window == nullptr) std::_Exit(4);
    ShowWindow(window, SW_SHOWNORMAL);
    Pump();
    return window;
}

// What the child tells the parent as it goes, a byte a step: each step has
// a limit of its own, and a failure names the step that did not come.
constexpr char kWindowDestroyed = 'd';
constexpr char kCallsReturned = 'r';
// Written to the child's errors once its window is destroyed: what the
// layer says after it is about the calls on the destroyed window.
constexpr char kDestroyedLine[] = "-- the window is destroyed --\n";

// The child's whole life: its window destroyed by another connection, then
// every call that would map, unmap or destroy it made before the program has
// read a word from the server, and once more after.
[[noreturn]] void CallsOnADestroyedWindow(const std::string& display, int progressFd)
{
    HWND window = ShownWindow(display);
    Display* outside = KyTest::OpenOutsideClient(display);
    if (outside == nullptr) std::_Exit(5);
    ::Window target = 0;
    for (const auto end = std::chrono::steady_clock::now() + KyTest::kStepLimit;
         !(target = KyTest::WindowOfProcess(outside, getpid())) && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(10ms);
    if (target == 0) std::_Exit(6);
    XDestroyWindow(outside, target);
    XSync(outside, False);
    std::fputs(kDestroyedLine, stderr);
    if (write(progressFd, &kWindowDestroyed, 1) != 1) std::_Exit(2);

    for (int pass = 0; pass < 2; ++pass) {
        for (int command : {SW_HIDE, SW_SHOW, SW_MINIMIZE, SW_RESTORE, SW_SHOWNORMAL}) ShowWindow(window, command);
        SetWindowPos(window, HWND_TOP, 8, 8, 100, 50, 0);
        SetWindowTextW(window, u"OutsideClose again");
        BringWindowToTop(window);
        Pump();
    }
    if (write(progressFd, &kCallsReturned, 1) != 1) std::_Exit(2);
    const auto end = std::chrono::steady_clock::now() + KyTest::kStepLimit;
    while (!KyTest::CloseAsked() && std::chrono::steady_clock::now() < end) {
        Pump();
        std::this_thread::sleep_for(10ms);
    }
    if (!DestroyWindow(window)) std::_Exit(8);
    XCloseDisplay(outside);
    std::_Exit(KyTest::CloseAsked() ? 0 : 7);
}

// Waits up to the limit for the child's byte of a step; false when the time
// passed or the child ended first.
bool StepCame(int progressFd, char step, std::chrono::milliseconds limit)
{
    pollfd wait{progressFd, POLLIN, 0};
    char byte = 0;
    return poll(&wait, 1, static_cast<int>(limit.count())) == 1 && read(progressFd, &byte, 1) == 1 && byte == step;
}

// A program (close signals bounded) whose window another client destroys
// and whose main thread then never pumps again.
[[noreturn]] void StuckProgram(const std::string& display, int readyFd)
{
    KyPlatform::CloseSignalsBound();
    ShownWindow(display);
    const char byte = 1;
    if (write(readyFd, &byte, 1) != 1) std::_Exit(2);
    for (;;) pause();
}

class OutsideClose : public testing::Test {
protected:
    void SetUp() override
    {
        if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_TRUE(server_.Ready()) << "Xvfb did not start";
    }

    KyTest::ScopedTempDir dir_;  // the children's current folder
    KyTest::PrivateXServer server_;
};

TEST_F(OutsideClose, CallsOnTheDestroyedWindowReturnAndTheWindowIsAskedToClose)
{
    const std::filesystem::path errors = dir_.Path() / "stderr.txt";
    int progress[2];
    ASSERT_EQ(pipe(progress), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(progress[0]);
        const int fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || dup2(fd, STDERR_FILENO) < 0) std::_Exit(3);
        CallsOnADestroyedWindow(server_.Name(), progress[1]);
    }
    close(progress[1]);
    const char* stuck = nullptr;
    if (!StepCame(progress[0], kWindowDestroyed, KyTest::kStepLimit))
        stuck = "the child's window was not shown and destroyed";
    else if (!StepCame(progress[0], kCallsReturned, KyTest::kStepLimit))
        stuck = "the child hung on its destroyed window";
    close(progress[0]);
    int status = 0;
    if (stuck || !KyTest::WaitForChild(child, KyTest::kStepLimit, &status)) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << (stuck ? stuck : "the child did not end") << " (exit status "
               << (WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status))
               << "); its errors: " << KyTest::ReadFileBytes(errors);
    }
    const std::string said = KyTest::ReadFileBytes(errors);
    ASSERT_TRUE(WIFEXITED(status)) << "the child was killed by signal " << WTERMSIG(status) << "; its errors: " << said;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the X library ended the process; 6: no window; 7: no close was asked; "
                                         "8: the window could not be destroyed; its errors: "
                                      << said;
    // No call waited for the destroyed window to be mapped: the layer's map
    // wait names its limit when it runs out, however fast the machine.
    const size_t destroyed = said.find(kDestroyedLine);
    ASSERT_NE(destroyed, std::string::npos) << said;
    EXPECT_EQ(said.find("did not map", destroyed), std::string::npos) << said;
}

TEST_F(OutsideClose, ACloseSignalEndsAProgramThatNoLongerPumps)
{
    // Why the program was ended is read from its own line on stderr, not
    // from how long the end took: a second signal does not wait for the
    // limit, however slowly a loaded machine then runs the end.
    struct Case {
        int signal;
        int count;
        const char* reason;
    };
    const Case cases[] = {
        {SIGTERM, 1, "the message loop did not take it in time"},
        {SIGINT, 2, "a second signal"},
    };
    const std::filesystem::path errors = dir_.Path() / "stderr.txt";
    Display* outside = KyTest::OpenOutsideClient(server_.Name());
    ASSERT_NE(outside, nullptr);
    for (const Case& c : cases) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const int fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || dup2(fd, STDERR_FILENO) < 0) std::_Exit(3);
            StuckProgram(server_.Name(), ready[1]);
        }
        close(ready[1]);
        const bool started = StepCame(ready[0], 1, KyTest::kStepLimit);
        close(ready[0]);
        if (!started) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
            ADD_FAILURE() << "the program did not show its window; its errors: " << KyTest::ReadFileBytes(errors);
            continue;
        }
        const ::Window target = KyTest::WaitForWindowOfProcess(outside, child, KyTest::kStepLimit);
        EXPECT_NE(target, 0u);
        if (target) XDestroyWindow(outside, target);
        XSync(outside, False);

        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < c.count; ++i) {
            kill(child, c.signal);
            std::this_thread::sleep_for(100ms);
        }
        int status = 0;
        if (!KyTest::WaitForChild(child, KyPlatform::kCloseSignalUntakenLimit + 110s, &status)) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            ADD_FAILURE() << "signal " << c.signal << " x" << c.count << " did not end the program";
            continue;
        }
        const auto took = std::chrono::steady_clock::now() - start;
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), c.signal);
        EXPECT_NE(KyTest::ReadFileBytes(errors).find(c.reason), std::string::npos)
            << "its end said: " << KyTest::ReadFileBytes(errors);
        if (c.count == 1) {
            EXPECT_GE(took, KyPlatform::kCloseSignalUntakenLimit - 100ms) << "forced too early";
        }
    }
    XCloseDisplay(outside);
}

}  // namespace
