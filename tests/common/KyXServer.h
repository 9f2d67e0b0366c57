#pragma once
// A private X server for tests that need a real display, and what another
// client of it does to a program's windows: find them, destroy them. The
// server is Xvfb on a display number it chooses itself, so that suites run
// side by side; tests skip where Xvfb is not installed.
#include <X11/Xlib.h>
#include <sys/types.h>

#include <chrono>
#include <string>

namespace KyTest {

class PrivateXServer {
public:
    PrivateXServer();
    ~PrivateXServer();
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    // False when Xvfb is not installed or did not start.
    bool Ready() const { return !name_.empty(); }
    // The display's name, as DISPLAY takes it (":N").
    const std::string& Name() const { return name_; }
    // Ends the server now with the signal (its clients lose their
    // connections) and waits for it.
    void Kill(int signal);

private:
    pid_t pid_ = -1;
    std::string name_;
};

// A connection to the server as another client, whose errors (windows that
// vanish while it looks at them) are ignored: the X library's error handler
// is the process's, so this replaces it.
Display* OpenOutsideClient(const std::string& name);

// The viewable window of a process (its _NET_WM_PID) among the root's
// children and theirs (a window manager's frames); 0 when there is none.
::Window WindowOfProcess(Display* display, pid_t process);
// Waits for that window up to the limit; 0 when none appeared.
::Window WaitForWindowOfProcess(Display* display, pid_t process, std::chrono::milliseconds limit);

// Waits up to the limit until a window of the process shows something other
// than black (the program has drawn into it, in whichever window it ended up
// with); 0 when none did.
::Window WaitForDrawnWindowOfProcess(Display* display, pid_t process, std::chrono::milliseconds limit);

// Waits for a child to end up to the limit: true with its wait status, or
// false when it is still running.
bool WaitForChild(pid_t child, std::chrono::milliseconds limit, int* status);

}  // namespace KyTest
