/*
 * Starts and stops the helper processes of the X tests and watches them through a second X
 * connection. PrivateXServer runs Xvfb and learns its display number through a pipe, and
 * WindowManager runs openbox on it and waits until the root window names a manager. StartChild
 * builds each child's environment, arguments and output file before forking, and GameChild and
 * StartGame fill those in for the game. The search and wait functions find a process's viewable
 * window by its _NET_WM_PID property and poll until it exists, is drawn or reaches a state, giving
 * up when the process ends or the time limit passes. The rest reads /proc, the game's UTF-16LE log
 * and a window that records close requests.
 */
#include "KyXServer.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "KyTestSupport.h"

namespace KyTest {

PrivateXServer::PrivateXServer(const char* screen)
{
    const char* xvfb = "/usr/bin/Xvfb";
    if (access(xvfb, X_OK) != 0) return;
    int fds[2];
    // Both ends are close-on-exec, so neither leaks into any child by default.
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    // The server's end stays open across its exec.
    const int serverEnd = fcntl(fds[1], F_DUPFD, 3);
    close(fds[1]);
    if (serverEnd < 0) {
        close(fds[0]);
        return;
    }
    ChildProgram server;
    server.program = xvfb;
    // -displayfd names the descriptor Xvfb writes its display number to, and -nolisten tcp leaves
    // it only a local socket.
    server.arguments = {"-displayfd", std::to_string(serverEnd), "-screen", "0", screen, "-nolisten", "tcp"};
    pid_ = StartChild(server);
    // The parent closes its copy of the write end, so the read below sees end of file if the
    // server dies; with the copy open, a failed server would only be noticed when the poll times
    // out.
    close(serverEnd);
    if (pid_ < 0) {
        close(fds[0]);
        return;
    }
    // The server writes its display number once it accepts clients; the
    // pipe ends early when it fails, so a loaded machine may take its time.
    std::string number;
    pollfd wait{fds[0], POLLIN, 0};
    char c = 0;
    while (poll(&wait, 1, 300000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    // The name is set only from a complete line, so "1\n" gives ":1" while a cut-off number leaves
    // the name empty.
    if (!number.empty() && c == '\n') name_ = ":" + number;
}

namespace {

// Ends a child with the signal, or SIGKILL when it has not ended 10 s later.
void EndChild(pid_t child, int signal = SIGTERM)
{
    // A pid of 0 or less means nothing was started; kill with 0 or -1 would signal the whole
    // process group or every process.
    if (child <= 0) return;
    kill(child, signal);
    int status = 0;
    if (!WaitForChild(child, std::chrono::seconds(10), &status)) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
}

}  // namespace

PrivateXServer::~PrivateXServer() { Kill(SIGTERM); }

void PrivateXServer::Kill(int signal)
{
    EndChild(pid_, signal);
    // Resetting pid_ turns a second Kill, such as the destructor's after an explicit one, into a
    // no-op.
    pid_ = -1;
}

namespace {

// Installed by OpenOutsideClient so that errors, for example from a window that vanishes between
// queries, do not reach the default handler, which exits the process.
int IgnoreError(Display*, XErrorEvent*) { return 0; }

bool OfProcess(Display* display, ::Window window, pid_t process)
{
    // With only_if_exists set, the atom is None when no client has created it, and then no window
    // can carry the property.
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", True);
    if (pidAtom == None) return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool match = false;
    // Asks for one 32-bit item; Xlib returns format-32 data as an array of long, which is why the
    // data is read as unsigned long.
    if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
            Success &&
        data && type == XA_CARDINAL && format == 32 && count == 1)
        match = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == process;
    if (data) XFree(data);
    if (!match) return false;
    XWindowAttributes attributes;
    // Only a viewable window counts, so a window that is still unmapped or was hidden is not
    // returned.
    return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

::Window Search(Display* display, ::Window parent, pid_t process, int depth)
{
    ::Window root = 0, above = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, parent, &root, &above, &children, &count)) return 0;
    ::Window found = 0;
    // Checks every direct child before descending into any of them, so the shallowest match wins.
    for (unsigned i = 0; i < count && !found; ++i)
        if (OfProcess(display, children[i], process)) found = children[i];
    // depth counts tree levels; 2 from the root also covers a client window that a window manager
    // has put inside a frame.
    for (unsigned i = 0; i < count && !found && depth > 1; ++i)
        found = Search(display, children[i], process, depth - 1);
    if (children) XFree(children);
    return found;
}

// A 32-bit client message about the window, of the type named, its first
// word given and its second the current time.
XEvent ClientMessageTo(Display* display, ::Window window, const char* type, long first)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, type, False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = first;
    event.xclient.data.l[1] = CurrentTime;
    return event;
}

}  // namespace

Display* OpenOutsideClient(const std::string& name)
{
    // The handler is global to Xlib, so it also covers every other display connection in the
    // process.
    XSetErrorHandler(IgnoreError);
    return XOpenDisplay(name.c_str());
}

::Window WindowOfProcess(Display* display, pid_t process)
{
    // Searches the root's children and grandchildren, and returns 0 when no viewable window of the
    // process is found.
    return Search(display, DefaultRootWindow(display), process, 2);
}

::Window WaitForWindowOfProcess(Display* display, pid_t process, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (const ::Window window = WindowOfProcess(display, process)) return window;
        // A window that appears right at the limit is still found, because the search runs before
        // the checks.
        if (ChildEnded(process) || std::chrono::steady_clock::now() >= end) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

::Window WaitForDrawnWindowOfProcess(Display* display, pid_t process, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const ::Window window = WindowOfProcess(display, process);
        XWindowAttributes attributes;
        if (window && XGetWindowAttributes(display, window, &attributes)) {
            if (XImage* image =
                    XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap)) {
                bool drawn = false;
                // Samples every fourth pixel in each direction, so a 640 × 480 window takes 160 ×
                // 120 reads; any non-zero pixel counts as drawn, which means an all-black window
                // never does.
                for (int y = 0; y < attributes.height && !drawn; y += 4)
                    for (int x = 0; x < attributes.width && !drawn; x += 4) drawn = XGetPixel(image, x, y) != 0;
                XDestroyImage(image);
                if (drawn) return window;
            }
        }
        if (ChildEnded(process) || std::chrono::steady_clock::now() >= end) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

bool ChildEnded(pid_t child)
{
    siginfo_t ended{};
    // WNOWAIT leaves the child waitable, so WaitForChild or EndChild can still collect its status
    // later; an error such as a pid that is not our child also counts as ended.
    return waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOHANG | WNOWAIT) != 0 || ended.si_pid != 0;
}

bool WaitForChild(pid_t child, std::chrono::milliseconds limit, int* status)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // This waitpid collects the child, so after true the pid can no longer be queried.
        if (waitpid(child, status, WNOHANG) == child) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

WindowManager::WindowManager(const std::string& name, Display* outside)
{
    const char* openbox = "/usr/bin/openbox";
    // Without openbox or an outside connection, no manager is started.
    if (access(openbox, X_OK) != 0 || !outside) return;
    ChildProgram manager;
    manager.program = openbox;
    manager.arguments = {"--sm-disable"};
    // DISPLAY is set so openbox connects to the private server rather than the caller's one.
    manager.set = {{"DISPLAY", name}};
    pid_ = StartChild(manager);
    if (pid_ < 0) return;
    const Atom check = XInternAtom(outside, "_NET_SUPPORTING_WM_CHECK", False);
    // It names itself within a second on an idle machine; one that ended
    // never will.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    while (!ready_ && std::chrono::steady_clock::now() < end && !ChildEnded(pid_)) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        // A window manager following the EWMH rules puts a window id in this root property once it
        // runs, so one item being read means it is up.
        if (XGetWindowProperty(outside, DefaultRootWindow(outside), check, 0, 1, False, XA_WINDOW, &type, &format,
                               &count, &after, &data) == Success &&
            data && count == 1)
            ready_ = true;
        if (data) XFree(data);
        if (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

WindowManager::~WindowManager() { EndChild(pid_); }

long WindowStateOf(Display* display, ::Window window)
{
    const Atom wmState = XInternAtom(display, "WM_STATE", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // A window without WM_STATE reads as withdrawn.
    long state = WithdrawnState;
    if (XGetWindowProperty(display, window, wmState, 0, 2, False, wmState, &type, &format, &count, &after, &data) ==
            Success &&
        data && format == 32 && count >= 1)
        state = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    if (data) XFree(data);
    return state;
}

bool WaitForWindowState(Display* display, ::Window window, long state, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    // Polls every 10 ms and checks the time limit only after a mismatch, so a state that is
    // already reached returns true at once.
    while (WindowStateOf(display, window) != state) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void SendWindowClose(Display* display, ::Window window)
{
    // Sends WM_PROTOCOLS carrying WM_DELETE_WINDOW, as a window manager does for a close, and
    // XSync waits until the server has handled it.
    XEvent close = ClientMessageTo(display, window, "WM_PROTOCOLS",
                                   static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False)));
    XSendEvent(display, window, False, NoEventMask, &close);
    XSync(display, False);
}

void ActivateWindow(Display* display, ::Window window)
{
    XEvent event = ClientMessageTo(display, window, "_NET_ACTIVE_WINDOW", 2);  // from a pager: the request is obeyed
    // Sent to the root with the substructure masks, so the window manager receives the request
    // instead of the window.
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(display);
}

double DrawnShareOfScreen(Display* display)
{
    const ::Window root = DefaultRootWindow(display);
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, root, &attributes)) return 0;
    XImage* image = XGetImage(display, root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!image) return 0;
    long drawn = 0, all = 0;
    for (int y = 0; y < attributes.height; y += 4)
        for (int x = 0; x < attributes.width; x += 4, ++all) drawn += XGetPixel(image, x, y) != 0;
    XDestroyImage(image);
    // A root with no sampled pixels gives 0 rather than a division by zero.
    return all ? static_cast<double>(drawn) / static_cast<double>(all) : 0;
}

namespace {
// A file of a process's /proc folder; empty when the process has gone, even
// in the middle of the read (where a stream would throw).
std::string ProcFileText(const std::filesystem::path& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string text;
    char buffer[4096];
    ssize_t got;
    // Reads again after EINTR and stops at end of file or any other error.
    while ((got = read(fd, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR))
        if (got > 0) text.append(buffer, static_cast<size_t>(got));
    close(fd);
    // A read that fails part-way, as when the process exits, gives an empty text instead of a
    // partial one.
    return got < 0 ? std::string() : text;
}
}  // namespace

std::vector<pid_t> ChildrenNamed(pid_t parent, const std::string& name)
{
    std::vector<pid_t> found;
    std::error_code error;
    // Processes come and go while the folder is read.
    for (std::filesystem::directory_iterator at("/proc", error), end; !error && at != end; at.increment(error)) {
        const std::filesystem::directory_entry& entry = *at;
        const std::string id = entry.path().filename().string();
        // Only entries whose names are all digits are processes.
        if (id.find_first_not_of("0123456789") != std::string::npos) continue;
        // The parent is the second field after the name in parentheses.
        const std::string stat = ProcFileText(entry.path() / "stat");
        // rfind finds the last ')', because the name inside the parentheses may contain ')'
        // itself.
        const size_t close = stat.rfind(')');
        char state = 0;
        long parentId = 0;
        if (close == std::string::npos || std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &parentId) != 2 ||
            parentId != parent)
            continue;
        const std::string command = ProcFileText(entry.path() / "cmdline");
        // cmdline holds the arguments separated by zero bytes, and the first one is compared
        // whole. StartChild passes the base name as argument 0, so its children match by names
        // such as "Xvfb".
        if (command.substr(0, command.find('\0')) == name) found.push_back(static_cast<pid_t>(std::stol(id)));
    }
    return found;
}

namespace {
// One flag for every window of this procedure, and it is never reset once set.
bool gCloseAsked = false;
}  // namespace

LRESULT CALLBACK CloseNotingProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The low four bits of wParam belong to the system, hence the mask. Returning 0 keeps the
    // default close from running, so the window stays open.
    if (message == WM_SYSCOMMAND && (wParam & 0xFFF0) == SC_CLOSE) {
        gCloseAsked = true;
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

bool CloseAsked() { return gCloseAsked; }

HWND CloseNotingWindow(const char16_t* className, const char16_t* title)
{
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = CloseNotingProcedure;
    windowClass.lpszClassName = className;
    // Registering a class name that already exists fails, so each call needs a new name; on
    // failure the process ends at once with status 3.
    if (RegisterClassExW(&windowClass) == 0) std::_Exit(3);
    // A 64 × 32 popup without WS_VISIBLE, so it is created hidden.
    return CreateWindowExW(0, className, title, WS_POPUP, 0, 0, 64, 32, nullptr, nullptr, nullptr, nullptr);
}

pid_t StartChild(const ChildProgram& child)
{
    std::vector<std::string> environment;
    // The parent's environment is copied, minus every name that is in unset or is about to be set.
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        bool replaced = std::find(child.unset.begin(), child.unset.end(), name) != child.unset.end();
        for (const auto& [setName, value] : child.set) replaced = replaced || setName == name;
        if (!replaced) environment.push_back(text);
    }
    // The set entries are added after the copy, so they replace any inherited value of the same
    // name.
    for (const auto& [name, value] : child.set) environment.push_back(name + "=" + value);
    std::vector<char*> envp;
    // All strings and pointer arrays are built before fork, because the child must not allocate
    // before execve.
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    // Argument 0 is the base name; with no '/', rfind gives npos, and npos + 1 wraps to 0, so the
    // whole program string is used.
    std::string name = child.program.substr(child.program.rfind('/') + 1);
    std::vector<std::string> arguments = child.arguments;
    std::vector<char*> argv{name.data()};
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::string output = child.output.empty() ? "/dev/null" : child.output;
    // A relative output path is resolved against folder here, because the file is opened in the
    // parent before the child changes directory.
    if (output[0] != '/' && !child.folder.empty()) output = child.folder + "/" + output;
    const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) return -1;

    const pid_t pid = fork();
    if (pid == 0) {
        // Only calls that take no lock from here to the exec.
        if (!child.folder.empty() && chdir(child.folder.c_str()) != 0) _exit(120);
        if (child.gate >= 0) {
            char byte = 0;
            // The child blocks until a byte or end of file arrives on the gate, so the caller can
            // hold it back before the exec.
            while (read(child.gate, &byte, 1) < 0 && errno == EINTR) {}
            close(child.gate);
        }
        for (const auto& [from, to] : child.descriptors) {
            // dup2 onto itself would keep the close-on-exec flag.
            if (from == to) fcntl(to, F_SETFD, 0);
            else dup2(from, to);
        }
        // Standard output and standard error both go to the one output file.
        dup2(out, 1);
        dup2(out, 2);
        execve(child.program.c_str(), argv.data(), envp.data());
        // Status 127 means execve failed and 120 means chdir failed, so the two can be told apart.
        _exit(127);
    }
    // The parent closes its copy; the child keeps the file open through descriptors 1 and 2.
    close(out);
    return pid;
}

pid_t StartGame(const std::string& dir, const std::string& display, const std::string& program, const char* argument,
                const char* output, std::vector<std::pair<std::string, std::string>> set,
                std::vector<std::string> unset)
{
    return StartChild(GameChild(dir, display, program, argument, output, std::move(set), std::move(unset)));
}

ChildProgram GameChild(const std::string& dir, const std::string& display, const std::string& program,
                       const char* argument, const char* output, std::vector<std::pair<std::string, std::string>> set,
                       std::vector<std::string> unset)
{
    // The caller's settings take the place of these.
    const auto setDefault = [&set](const char* name, const std::string& value) {
        for (const auto& entry : set)
            if (entry.first == name) return;
        set.emplace_back(name, value);
    };
    // An empty display means no X at all: DISPLAY is removed and SDL uses its dummy video driver.
    if (display.empty()) {
        unset.push_back("DISPLAY");
        setDefault("SDL_VIDEODRIVER", "dummy");
    } else {
        setDefault("DISPLAY", display);
        setDefault("SDL_VIDEODRIVER", "x11");
    }
    setDefault("SDL_AUDIODRIVER", "dummy");
    // The runtime folder sits inside the game folder; LayOutGameFolder creates it with mode 0700.
    setDefault("XDG_RUNTIME_DIR", dir + "/runtime");
    // Under the sanitizers: SDL unloads its X11 driver's libraries at its
    // end, and the few blocks those keep cannot be named or suppressed. The
    // same end through the game's own Esc key shows them too; leaks are the
    // other suites' business.
    const char* asan = std::getenv("ASAN_OPTIONS");
    // Existing options are kept and detect_leaks=0 is added after a colon, so "halt_on_error=1"
    // becomes "halt_on_error=1:detect_leaks=0".
    set.emplace_back("ASAN_OPTIONS",
                     std::string(asan && *asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0");
    ChildProgram child;
    child.program = program;
    if (argument) child.arguments.emplace_back(argument);
    child.folder = dir;
    child.set = std::move(set);
    child.unset = std::move(unset);
    child.output = output;
    return child;
}

void LayOutGameFolder(const std::string& dir, const std::string& mediaDir)
{
    namespace fs = std::filesystem;
    fs::create_directories(fs::path(dir) / "save");
    fs::create_directories(fs::path(dir) / "runtime");
    // Only the owner may use the runtime folder, as the XDG rules require for XDG_RUNTIME_DIR.
    chmod((fs::path(dir) / "runtime").c_str(), 0700);
    // The shared media folders are linked rather than copied, so each game folder is cheap to
    // make; creating a link where that name already exists throws.
    for (const char* folder : {"media", "sound", "music", "mapdata"})
        fs::create_directory_symlink(fs::path(mediaDir) / folder, fs::path(dir) / folder);
}

std::u16string ReadGameLog(const std::string& path)
{
    const std::string bytes = ReadFileBytes(path);
    std::u16string text;
    // Starts at byte 2, so the first UTF-16 unit, which ReadUtf16LeText keeps, is dropped here.
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
        text +=
            static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8);
    return text;
}

std::string GameLogTail(const std::string& path, int lines)
{
    const std::u16string log = ReadGameLog(path);
    size_t from = log.size();
    for (int n = 0; n <= lines && from > 0;)
        if (log[--from] == u'\n' && ++n > lines) ++from;
    std::string text;
    for (size_t i = from; i < log.size(); ++i) {
        uint32_t c = log[i];
        // Joins a surrogate pair into one code point, so D83D DE00 becomes 0x1F600 and is written
        // as four UTF-8 bytes; a high surrogate in the last unit is encoded on its own.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < log.size()) c = 0x10000 + ((c - 0xD800) << 10) + (log[++i] - 0xDC00);
        // Encodes UTF-8 with one to four bytes, depending on whether the code point is below 0x80,
        // 0x800 or 0x10000.
        if (c < 0x80) text += static_cast<char>(c);
        else if (c < 0x800) text += {static_cast<char>(0xC0 | c >> 6), static_cast<char>(0x80 | (c & 0x3F))};
        else if (c < 0x10000)
            text += {static_cast<char>(0xE0 | c >> 12), static_cast<char>(0x80 | (c >> 6 & 0x3F)),
                     static_cast<char>(0x80 | (c & 0x3F))};
        else
            text += {static_cast<char>(0xF0 | c >> 18), static_cast<char>(0x80 | (c >> 12 & 0x3F)),
                     static_cast<char>(0x80 | (c >> 6 & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    }
    return text;
}

}  // namespace KyTest
