// A second copy of the program refuses to start while another process holds
// the window class, says so on standard error as well as in the log, and
// starts once that process is gone, however it ended.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "WindowTestSupport.h"
#include "system/KySystem.h"
#include "win/user.h"
#include "window/KyWindow.h"

namespace {

using KyLib::MainWindowState;
using KyTest::WindowFixture;

// A process that holds a window of the engine's default class until it is
// killed.
pid_t StartHolder()
{
    int ready[2];
    if (pipe(ready) != 0) return -1;
    const pid_t child = fork();
    if (child != 0) {
        close(ready[1]);
        char byte = 0;
        const bool held = read(ready[0], &byte, 1) == 1 && byte == 1;
        close(ready[0]);
        if (!held && child > 0) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
            return -1;
        }
        return child;
    }
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.lpszClassName = u"K123987X";
    RegisterClassExW(&windowClass);
    const HWND window =
        CreateWindowExW(0, u"K123987X", u"holder", WS_POPUP, 0, 0, 8, 8, nullptr, nullptr, nullptr, nullptr);
    const char byte = window ? 1 : 0;
    if (write(ready[1], &byte, 1) != 1) _exit(2);
    for (;;) pause();
}

// Runs the window start-up with standard error going to a file; its result,
// and what it wrote there.
int StartCapturingErrors(int (*start)(void*), void* context, std::string* errors)
{
    std::fflush(stderr);
    FILE* file = std::tmpfile();
    const int saved = dup(2);
    dup2(fileno(file), 2);
    const int result = start(context);
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::rewind(file);
    char buffer[512];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) errors->append(buffer, n);
    std::fclose(file);
    return result;
}

class DoubleStart : public WindowFixture {
protected:
    static int Start(void* self) { return static_cast<DoubleStart*>(self)->StartWindow(); }
};

TEST_F(DoubleStart, RefusalIsToldOnStandardErrorAndAKilledHolderLeavesNoLock)
{
    const pid_t holder = StartHolder();
    ASSERT_GT(holder, 0);

    std::string errors;
    EXPECT_EQ(StartCapturingErrors(Start, this, &errors), -1);
    EXPECT_EQ(MainWindowState.mainWindow, nullptr);
    EXPECT_NE(errors.find("二重起動されています、ソフトを終了します"), std::string::npos) << errors;
    EXPECT_NE(errors.find("another copy of this program is running"), std::string::npos) << errors;
    EXPECT_NE(KyTest::WindowLogText().find(u"二重起動されています、ソフトを終了します"), std::u16string::npos)
        << "the log keeps its line";

    // A holder that cannot end itself (killed, crashed) takes its lock with it.
    kill(holder, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(holder, &status, 0), holder);
    ASSERT_TRUE(WIFSIGNALED(status));
    KyTest::ResetWindowSettings();
    KyLib::EngineHooksInstall();
    errors.clear();
    EXPECT_EQ(StartCapturingErrors(Start, this, &errors), 0);
    EXPECT_NE(MainWindowState.mainWindow, nullptr);
    EXPECT_EQ(errors.find("another copy"), std::string::npos) << errors;
}

}  // namespace
