#pragma once
// A private X server for tests that need a real display, and what another
// client of it does to a program's windows: find them, destroy them. The
// server is Xvfb on a display number it chooses itself, so that suites run
// side by side; tests skip where Xvfb is not installed.
#include <X11/Xlib.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "win/user.h"

namespace KyTest {

// The limit of one step of a program on a private server (its start, a
// window shown or drawn, its end): a start takes tens of seconds under
// ThreadSanitizer on a busy machine, most other steps milliseconds. Each step
// has it whole, so that a slow step before does not cut a later one short;
// only a failure waits this long.
inline constexpr std::chrono::seconds kStepLimit{150};

// A program started in a child process. Everything it is given is made
// ready before the fork: between the fork and the exec the child calls
// nothing that could wait for a lock another thread of this process held at
// the fork (a test's load threads, the sanitizer's allocator), so a start
// never hangs there.
struct ChildProgram {
    std::string program;
    std::vector<std::string> arguments;                    // after its name
    std::string folder;                                    // where it starts; empty: here
    std::vector<std::pair<std::string, std::string>> set;  // environment
    std::vector<std::string> unset;
    // The file its output and errors go to (in the folder when relative);
    // empty: nowhere.
    std::string output;
    // The read end of a pipe made with O_CLOEXEC, or -1: the child waits to
    // read one byte from it before its exec, so that children started one
    // after another run their programs at one moment, once the caller writes
    // a byte for each.
    int gate = -1;
    // Descriptors open here that the child keeps across its exec: each
    // first under the second's number.
    std::vector<std::pair<int, int>> descriptors;
};
// The child's process id, or -1 when it could not be started.
pid_t StartChild(const ChildProgram& child);

class PrivateXServer {
public:
    // screen: Xvfb's screen 0, "WIDTHxHEIGHTxDEPTH".
    explicit PrivateXServer(const char* screen = "800x600x24");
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

// True once the child has ended (it is left to be waited for).
bool ChildEnded(pid_t child);
// The children of the process whose first argument is `name` (a child that
// ended and was not waited for counts too).
std::vector<pid_t> ChildrenNamed(pid_t parent, const std::string& name);
// Waits for a child to end up to the limit: true with its wait status, or
// false when it is still running.
bool WaitForChild(pid_t child, std::chrono::milliseconds limit, int* status);

// A window manager (openbox) on the server, ready once it has named itself
// on the root window; ended with the object. Not ready where openbox is not
// installed.
class WindowManager {
public:
    WindowManager(const std::string& name, Display* outside);
    ~WindowManager();
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;
    bool Ready() const { return ready_; }

private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

// The ICCCM state of a client window (WM_STATE: NormalState, IconicState),
// or WithdrawnState when it has none.
long WindowStateOf(Display* display, ::Window window);
// Waits up to the limit for that state; false when it did not come.
bool WaitForWindowState(Display* display, ::Window window, long state, std::chrono::milliseconds limit);
// Asks the window manager to activate the window (a restore from the task
// bar): _NET_ACTIVE_WINDOW.
void ActivateWindow(Display* display, ::Window window);
// Presses the window's close button: WM_DELETE_WINDOW through WM_PROTOCOLS.
void SendWindowClose(Display* display, ::Window window);
// A window procedure that takes a close asked of the window (WM_SYSCOMMAND
// SC_CLOSE, what the close button and a close signal send) without closing
// it and leaves everything else to DefWindowProcW; CloseAsked tells whether
// one came.
LRESULT CALLBACK CloseNotingProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
bool CloseAsked();
// In a child process: a 64x32 pop-up window of a class of that name, whose
// procedure is CloseNotingProcedure; null when it could not be made. The
// process ends with status 3 when the class cannot be registered.
HWND CloseNotingWindow(const char16_t* className, const char16_t* title);
// The share of the root window's pixels (sampled every fourth) that are not
// black, 0 to 1.
double DrawnShareOfScreen(Display* display);

// A folder to run the game in: the generated media and the stages of
// mediaDir linked in, an empty save folder and a runtime folder of its own
// (so that no other copy's window class lock is seen).
void LayOutGameFolder(const std::string& dir, const std::string& mediaDir);
// Starts the game program in dir on the display (SDL's X11 video; with an
// empty display, SDL's dummy video), no sound card, the folder's runtime
// folder, no leak report, with its output in dir's file of that name, one
// argument (or none when null) and the environment changes given (which
// take the place of those settings); its process id, or -1.
pid_t StartGame(const std::string& dir, const std::string& display, const std::string& program, const char* argument,
                const char* output = "output.txt", std::vector<std::pair<std::string, std::string>> set = {},
                std::vector<std::string> unset = {});
// The same start, to be changed before StartChild.
ChildProgram GameChild(const std::string& dir, const std::string& display, const std::string& program,
                       const char* argument, const char* output = "output.txt",
                       std::vector<std::pair<std::string, std::string>> set = {}, std::vector<std::string> unset = {});
// The game's log (UTF-16 with a byte-order mark) as text.
std::u16string ReadGameLog(const std::string& path);
// Its last lines, in UTF-8, for a failure's message: where the game was.
std::string GameLogTail(const std::string& path, int lines = 12);

}  // namespace KyTest
