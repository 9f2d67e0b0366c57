// Whether GL runs here is tried in a process of its own (the program started
// again): a check that never answers is ended at its limit and the program
// goes on without GL; a close signal during the check ends it at once; and
// the variable that names the answer's socket makes a check only of a
// process that was started as one. The checks that need a display run SDL's
// X11 driver against a private Xvfb in a child process; skipped where Xvfb
// is not installed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "KyTestSupport.h"
#include "KyXServer.h"
#include "win/kygpu.h"
#include "win/kyplatform.h"
#include "win/user.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The GL check processes this process started that are still there.
std::vector<pid_t> CheckProcesses() { return KyTest::ChildrenNamed(getpid(), "ky-gl-check"); }

enum class Ending { Limit, CloseSignal };

// The child's whole life: GL that hangs in its check (the check process
// waits for ever before it tries), then a window, whose making asks whether
// GL runs. Its status: 0 when the window was made, without GL, and no check
// process is left; with a close signal, also when the window was then asked
// to close. Standard error goes to `errors`.
[[noreturn]] void RunChild(const std::string& display, Ending ending, const std::string& errors)
{
    const int out = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || dup2(out, 2) < 0) std::_Exit(2);
    setenv("DISPLAY", display.c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    unsetenv("KY_ALLOW_SOFTWARE_GL");
    setenv("KY_GL_CHECK_HANG", "1", 1);
    KyTest::ScopedTempDir dir;
    KyPlatform::SetWindowLockFolder((dir.Path() / "locks").c_str());
    std::thread signaller;
    if (ending == Ending::Limit) {
        KyPlatform::GpuCheckLimitSet(1s);
    } else {
        // Only the signal can end this check.
        KyPlatform::GpuCheckLimitSet(std::chrono::minutes(30));
        KyPlatform::CloseSignalsInstall();
        signaller = std::thread([] {
            const auto end = std::chrono::steady_clock::now() + KyTest::kStepLimit;
            while (CheckProcesses().empty() && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(10ms);
            if (CheckProcesses().empty()) std::_Exit(7);
            kill(getpid(), SIGTERM);
        });
    }
    HWND window = KyTest::CloseNotingWindow(u"GlCheckTestClass", u"GlCheckTest");
    if (signaller.joinable()) signaller.join();
    if (window == nullptr) std::_Exit(4);
    if (!CheckProcesses().empty()) std::_Exit(5);
    if (ending == Ending::CloseSignal) {
        MSG msg;
        const auto end = std::chrono::steady_clock::now() + KyTest::kStepLimit;
        while (!KyTest::CloseAsked() && std::chrono::steady_clock::now() < end) {
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
            std::this_thread::sleep_for(10ms);
        }
        if (!KyTest::CloseAsked()) std::_Exit(6);
    }
    std::_Exit(0);
}

// Runs the child on a private X server; what it wrote on standard error.
void RunOnADisplay(Ending ending, const char* told)
{
    if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
    KyTest::PrivateXServer server("320x240x24");
    ASSERT_TRUE(server.Ready()) << "Xvfb did not start";
    KyTest::ScopedTempDir dir;
    const std::string errors = (dir.Path() / "errors.txt").string();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) RunChild(server.Name(), ending, errors);
    int status = 0;
    // A hang guard only: a check waited for without a limit never ends.
    if (!KyTest::WaitForChild(child, 2 * KyTest::kStepLimit, &status)) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the window was not made in " << 2 * KyTest::kStepLimit.count()
               << " s: the check is waited for without end; errors: " << KyTest::ReadFileBytes(errors);
    }
    const std::string text = KyTest::ReadFileBytes(errors);
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status) << "; errors: " << text;
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "4: no window; 5: the check process is left; 6: no close; 7: no check was started; errors: " << text;
    EXPECT_NE(text.find(told), std::string::npos) << text;
}

TEST(GlCheck, ACheckThatNeverAnswersIsEndedAtItsLimit) { RunOnADisplay(Ending::Limit, "GL check: no answer within"); }

TEST(GlCheck, ACloseSignalDuringTheCheckEndsItAndIsDelivered)
{
    RunOnADisplay(Ending::CloseSignal, "GL check: ended by a close signal");
}

// This program started again with the variable and with a descriptor `fd`
// (given as descriptor 3 when not -1); its status, and what it wrote.
int StartAgain(const std::string& variable, int fd, std::string* output)
{
    KyTest::ScopedTempDir dir;
    KyTest::ChildProgram child;
    child.program = "/proc/self/exe";
    child.arguments = {"--gtest_list_tests", "--gtest_filter=GlCheck.*"};
    child.set = {{"KY_GL_CHECK_FD", variable}};
    child.output = (dir.Path() / "output.txt").string();
    if (fd >= 0) child.descriptors = {{fd, 3}};
    const pid_t pid = KyTest::StartChild(child);
    if (pid < 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    *output = KyTest::ReadFileBytes(child.output);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The variable set by mistake (or by a parent that did not start the
// process as a check) is ignored: the program runs as it would without it,
// here listing its tests. Only a socket holding the token the variable
// names makes a check, which then answers on that socket.
TEST(GlCheck, TheVariableMakesACheckOnlyOfAProcessStartedAsOne)
{
    const std::string token = "0123456789abcdef0123456789abcdef";
    struct Case {
        const char* label;
        std::string variable;
        bool socket;
        std::string waiting;  // in the socket
    };
    const Case cases[] = {
        {"standard output, a pipe", "1", false, ""},
        {"standard output with a token", "1:" + token, false, ""},
        {"a socket without the token", "3:" + token, true, ""},
        {"a socket with another token", "3:" + token, true, "fedcba9876543210fedcba9876543210"},
        {"a token cut short", "3:" + token.substr(0, 31), true, token},
        {"no descriptor", ":" + token, true, token},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        int ends[2] = {-1, -1};
        if (c.socket) {
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
            ASSERT_EQ(write(ends[0], c.waiting.data(), c.waiting.size()), static_cast<ssize_t>(c.waiting.size()));
        }
        std::string output;
        EXPECT_EQ(StartAgain(c.variable, c.socket ? ends[1] : -1, &output), 0);
        EXPECT_NE(output.find("GlCheck."), std::string::npos) << "the program ran as it would without the variable";
        if (c.socket) {
            // The program has ended; this process still holds both ends.
            char left[64];
            const ssize_t waiting = recv(ends[1], left, sizeof left, MSG_DONTWAIT);
            EXPECT_EQ(waiting < 0 ? 0 : waiting, static_cast<ssize_t>(c.waiting.size()))
                << "what waited in the socket is left there";
            EXPECT_LT(recv(ends[0], left, sizeof left, MSG_DONTWAIT), 0) << "nothing was answered";
            close(ends[0]);
            close(ends[1]);
        }
    }

    // Started as a check: the token waits in the socket. The answer (SDL's
    // dummy video has no GL) begins with the check's mark and echoes it.
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    ASSERT_EQ(write(ends[0], token.data(), token.size()), static_cast<ssize_t>(token.size()));
    std::string output;
    EXPECT_EQ(StartAgain("3:" + token, ends[1], &output), 0);
    close(ends[1]);
    EXPECT_EQ(output, "") << "a check runs nothing of the program";
    std::string answer;
    char buffer[512];
    ssize_t got;
    while ((got = read(ends[0], buffer, sizeof buffer)) > 0) answer.append(buffer, static_cast<size_t>(got));
    close(ends[0]);
    ASSERT_GE(answer.size(), 8 + token.size());
    EXPECT_EQ(answer.substr(0, 4), "LGYK");
    EXPECT_EQ(answer.substr(8, token.size()), token);
}

}  // namespace
