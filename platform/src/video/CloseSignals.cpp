// SIGINT and SIGTERM: a close of the program's main window at the next
// message pump, the way its close button does. A program also bounds the
// wait: a main thread that never pumps again (or an end that never finishes)
// does not keep the process alive.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "UserInternal.h"
#include "win/kernel.h"
#include "win/kyplatform.h"

namespace KyPlatform {
namespace {

std::atomic<bool> gCloseSignal{false};
// The message loop has seen the signal but found no window to close (none
// yet, or none any more: the program is ending): it is not a loop that has
// stopped, and only the end's own limit applies.
std::atomic<bool> gCloseSignalSeen{false};
// The watcher of a program: the pipe the handler wakes it through, and the
// process it was started in (a forked child starts its own).
std::atomic<int> gWakeFd{-1};
std::atomic<pid_t> gWatcherProcess{0};

void CloseSignalHandler(int signal)
{
    const int saved = errno;
    gCloseSignal.store(true);
    const int fd = gWakeFd.load();
    if (fd >= 0) {
        const char byte = static_cast<char>(signal);
        [[maybe_unused]] const ssize_t written = write(fd, &byte, 1);
    }
    errno = saved;
}

[[noreturn]] void ForcedEnd(int signal, const char* reason)
{
    std::fprintf(stderr, "Ending on signal %d (%s): %s.\n", signal, strsignal(signal), reason);
    std::fflush(stderr);
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    raise(signal);
    _exit(128 + signal);
}

bool ReadSignal(int fd, int timeoutMs, int* signal)
{
    pollfd wait{fd, POLLIN, 0};
    const int ready = poll(&wait, 1, timeoutMs);
    char byte = 0;
    if (ready != 1 || read(fd, &byte, 1) != 1) return false;
    *signal = static_cast<unsigned char>(byte);
    return true;
}

void Watch(int fd)
{
    int signal = 0;
    while (!ReadSignal(fd, -1, &signal)) {}
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const auto elapsed = std::chrono::steady_clock::now() - start;
        if (gCloseSignal.load() && !gCloseSignalSeen.load() && elapsed >= kCloseSignalUntakenLimit)
            ForcedEnd(signal, "the message loop did not take it in time");
        if (elapsed >= kCloseSignalEndLimit) ForcedEnd(signal, "the program did not end in time");
        int again = 0;
        if (ReadSignal(fd, 50, &again)) ForcedEnd(again, "a second signal");
    }
}

}  // namespace

void CloseSignalsInstall()
{
    struct sigaction action {};
    action.sa_handler = CloseSignalHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void CloseSignalsBound()
{
    CloseSignalsInstall();
    if (gWatcherProcess.exchange(getpid()) == getpid()) return;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    std::thread(Watch, fds[0]).detach();
    gWakeFd.store(fds[1]);
}

bool CloseSignalPending() { return gCloseSignal.load(); }

void CloseSignalDeliver()
{
    if (!gCloseSignal.exchange(false)) return;
    HWND target = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(UserMutex());
        for (WindowObject* window : WindowsOfThread(SdlVideoThread()))
            if (window->sdl) {
                target = window->handle;
                break;
            }
    }
    if (target) {
        PostToWindow(target, WM_SYSCOMMAND, SC_CLOSE, 0);
    } else {
        gCloseSignalSeen.store(true);
        gCloseSignal.store(true);
    }
}

}  // namespace KyPlatform
