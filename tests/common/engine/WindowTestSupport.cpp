/*
 * Supports tests that run the real window system. RecordWindowServices replaces each pump service
 * with a recorder that appends its name and arguments to ServiceCalls(). ResetWindowSettings
 * rebuilds the main-window state and restores the default services, and WindowFixture runs it
 * before and after each test with a lock folder inside its own temporary directory.
 * StartCopyHolder forks a child that holds either a window class or a named mutex and reports over
 * a pipe whether it got it; EndCopyHolder kills and reaps that child. WindowLogText reads the log
 * bytes as little-endian UTF-16.
 */
#include "WindowTestSupport.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <new>

#include "base/KyProcess.h"
#include "base/KySystemDll.h"
#include "system/KyPump.h"
#include "system/KySystem.h"
#include "win/kernel.h"
#include "win/user.h"

namespace KyTest {

std::vector<std::string>& ServiceCalls()
{
    static std::vector<std::string> calls;
    return calls;
}

namespace {
// Always returns 0, so no recorded pump step can fail.
int RecordCall(const std::string& name)
{
    ServiceCalls().push_back(name);
    return 0;
}
}  // namespace

#define KY_WINDOW_RECORD(name) +[]() -> int { return RecordCall(#name); }

void RecordWindowServices()
{
    // Cleared first, so the list shows only calls made after the recorders are installed.
    ServiceCalls().clear();
    // Writes into the live table by reference. TearDown and ResetWindowSettings put the defaults
    // back.
    KyLib::WindowServiceTable& t = KyLib::WindowServices;
    t.StreamSoundsProcess = KY_WINDOW_RECORD(StreamSoundsProcess);
    t.SoftPlayersFeed = KY_WINDOW_RECORD(SoftPlayersFeed);
    t.StoppedSoundsRemove = KY_WINDOW_RECORD(StoppedSoundsRemove);
    t.PlayEndDeleteProcess = KY_WINDOW_RECORD(PlayEndDeleteProcess);
    t.Gfx_Staging_SweepIdle = KY_WINDOW_RECORD(Gfx_Staging_SweepIdle);
    t.MainThreadCallPump = KY_WINDOW_RECORD(MainThreadCallPump);
    t.MusicEndProcess = KY_WINDOW_RECORD(MusicEndProcess);
    t.InputStatesRefresh = +[](int) { return RecordCall("InputStatesRefresh"); };
    t.JoypadVibrationTick = KY_WINDOW_RECORD(JoypadVibrationTick);
    t.SocketWindowPump = +[](int) { return RecordCall("SocketWindowPump"); };
    t.TrackedHeapsTick = KY_WINDOW_RECORD(TrackedHeapsTick);
    t.KeyInputEditTick = KY_WINDOW_RECORD(KeyInputEditTick);
    t.PresentFromWindow = KY_WINDOW_RECORD(PresentFromWindow);
    t.Gfx_Device_CheckLost = +[] { RecordCall("Gfx_Device_CheckLost"); };
    t.RestartGraphicsDevice = KY_WINDOW_RECORD(RestartGraphicsDevice);
    t.Gfx_Device_ReleaseObjects = +[] { RecordCall("Gfx_Device_ReleaseObjects"); };
    t.MoviesResumeOnActivate = KY_WINDOW_RECORD(MoviesResumeOnActivate);
    t.MoviesPauseOnDeactivate = KY_WINDOW_RECORD(MoviesPauseOnDeactivate);
    t.SoundsPauseResume = +[](int pause) { return RecordCall("SoundsPauseResume(" + std::to_string(pause) + ")"); };
    t.SoftPlayersPauseResume =
        +[](int pause) { return RecordCall("SoftPlayersPauseResume(" + std::to_string(pause) + ")"); };
    t.ReacquireInputDevices = KY_WINDOW_RECORD(ReacquireInputDevices);
    t.JoypadVibrationFlush = KY_WINDOW_RECORD(JoypadVibrationFlush);
    // Records the requested milliseconds without sleeping, so pump tests run without delay.
    t.Sleep = +[](DWORD ms) { RecordCall("Sleep(" + std::to_string(ms) + ")"); };
}

#undef KY_WINDOW_RECORD

void ResetWindowSettings()
{
    // The instance claim is released so that the next start-up in this process can take it again.
    KyLib::InstanceRelease();
    // Destroying the record and rebuilding it in place gives every member its default-constructed
    // value, whatever earlier tests wrote. windowMode and inactiveGraph are then set to 1 and -1
    // on top of that.
    KyLib::MainWindowState.~MainWindowStateRecord();
    new (&KyLib::MainWindowState) KyLib::MainWindowStateRecord();
    KyLib::MainWindowState.windowMode = 1;
    KyLib::MainWindowState.inactiveGraph = -1;
    KyLib::WindowServices = KyLib::WindowServicesDefault();
    // Clears any end request left by an earlier test, so it cannot end the next test's pump.
    KyLib::EndRequestFlag.store(0);
    ServiceCalls().clear();
}

void WindowFixture::SetUp()
{
    // The lock folder is set before the reset and before any start-up, so lock files land in this
    // fixture's own temporary directory.
    KyPlatform::SetWindowLockFolder((dir_.Path() / "locks").c_str());
    ResetWindowSettings();
    KyLib::SystemDllBind();
    KyLib::EngineHooksInstall();
}

void WindowFixture::TearDown()
{
    // The defaults are restored first, so the shutdown below runs the real pump services rather
    // than the recorders.
    KyLib::WindowServices = KyLib::WindowServicesDefault();
    const HWND window = KyLib::MainWindowState.mainWindow;
    if (window && IsWindow(window)) {
        KyLib::WindowSystemShutDown();
        KyLib::ComShutDown();
        // A test that quit the pump leaves the window to the process's end,
        // as a program would; the next test of this process needs it gone,
        // with whatever its end posted.
        if (IsWindow(window)) {
            DestroyWindow(window);
            MSG msg;
            // Empties the message queue of whatever the destruction posted, so none of it reaches
            // the next test.
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {}
        }
    }
    // Unregisters the class so the next test can register it again under the same name.
    UnregisterClassW(KyLib::MainWindowState.className, KyLib::MainWindowState.instance);
    ResetWindowSettings();
}

int WindowFixture::StartWindow() { return KyLib::WindowSystemStartUp(); }

std::u16string WindowLogText()
{
    const std::string bytes = ReadFileBytes("Log.txt");
    std::u16string text;
    // Starts at byte 2 to skip the mark without checking it. A trailing odd byte is dropped.
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
        text +=
            static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8);
    return text;
}

pid_t StartCopyHolder(HeldByCopy held, const char16_t* name)
{
    int ready[2];
    // The pipe carries one byte: 1 when the child holds the window or claim, 0 when it does not.
    if (pipe(ready) != 0) return -1;
    const pid_t child = fork();
    // This branch also runs when fork fails. The write end is then closed with no other writer,
    // read returns 0, and the function returns -1.
    if (child != 0) {
        close(ready[1]);
        char byte = 0;
        // Blocks until the child writes its byte, or until the write end closes because the child
        // ended.
        const bool holding = read(ready[0], &byte, 1) == 1 && byte == 1;
        close(ready[0]);
        // A child that could not take the window or claim is killed and reaped, so no holder is
        // left running.
        if (!holding && child > 0) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
            return -1;
        }
        return child;
    }
    bool holding = false;
    if (held == HeldByCopy::Window) {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = DefWindowProcW;
        windowClass.lpszClassName = name;
        RegisterClassExW(&windowClass);
        holding = CreateWindowExW(0, name, u"holder", WS_POPUP, 0, 0, 8, 8, nullptr, nullptr, nullptr, nullptr);
    } else {
        // The mutex counts as held only when GetLastError is ERROR_SUCCESS, meaning this call
        // created it rather than opening one that already existed.
        holding = CreateMutexW(nullptr, FALSE, name) != nullptr && GetLastError() == ERROR_SUCCESS;
    }
    const char byte = holding ? 1 : 0;
    // _exit ends the forked copy without running exit handlers or the test framework's teardown.
    if (write(ready[1], &byte, 1) != 1) _exit(2);
    // Waits forever, so the hold lasts until the parent kills the process.
    for (;;) pause();
}

void EndCopyHolder(pid_t holder)
{
    kill(holder, SIGKILL);
    int status = 0;
    // An ASSERT failure here returns early from this function and marks the test failed.
    ASSERT_EQ(waitpid(holder, &status, 0), holder);
    ASSERT_TRUE(WIFSIGNALED(status));
}

}  // namespace KyTest
