// What the X server says about the program's windows. Another client can
// destroy a window at any time (a window manager, a close tool, a killed
// frame). From then on every request on it fails, and SDL's X11 driver would
// wait forever for a map or unmap notification of it when it is shown,
// hidden or destroyed. The server's word that a window is gone (its
// DestroyNotify, or an error naming it) marks the window gone: the layer
// stops handing it to SDL and asks it to close, as its close button does.
//
// The connection itself may go too (the server ends, or another client has
// it killed). The X library then calls the I/O error handler and, on SDL's
// connection, an exit handler of the layer's that returns instead of ending
// the process: the call that met the loss returns, and from then on nothing
// of SDL's video is called again (SDL's thread holds the connection's lock
// for good, and every request would fail). Every window is marked gone and
// asked to close, so the program ends as it does when its window is
// destroyed, its own end run whole.
#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "GpuCore.h"
#include "UserInternal.h"
#include "win/kernel.h"

namespace KyPlatform {
namespace {

// Resources that errors named, written by the error handler (any thread,
// inside any X call) and taken by the message pump.
constexpr int kReportedMax = 32;
std::atomic<unsigned long> gReported[kReportedMax];
std::atomic<unsigned> gReportedNext{0};
std::atomic<bool> gReportedAny{false};

// SDL's connection, from its first window on; the loss of it, and whether the
// windows have heard of the loss.
std::atomic<Display*> gWatched{nullptr};
std::atomic<bool> gConnectionLost{false};
bool gLossTaken = false;  // SDL's thread only

// An X error is reported, never fatal: the X library's default handler
// would end the process, skipping the program's end. A window or drawable
// that no longer exists is remembered for the pump.
int XErrorNote(Display*, XErrorEvent* error)
{
    if (error->error_code == BadWindow || error->error_code == BadDrawable) {
        gReported[gReportedNext.fetch_add(1) % kReportedMax].store(error->resourceid);
        gReportedAny.store(true);
    }
    return 0;
}

bool X11Driver()
{
    const char* driver = SDL_GetCurrentVideoDriver();
    return driver != nullptr && std::strcmp(driver, "x11") == 0;
}

bool X11Handles(SDL_Window* sdl, Display** display, ::Window* window)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!sdl || !SDL_GetWindowWMInfo(sdl, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    *display = info.info.x11.display;
    *window = info.info.x11.window;
    return true;
}

::Window SdlWindowXId(SDL_Window* sdl)
{
    Display* display = nullptr;
    ::Window window = 0;
    return X11Handles(sdl, &display, &window) ? window : 0;
}

// Marks the window of an X id gone and asks it to close; false when no
// window of the layer has that id.
bool WindowGoneById(unsigned long xWindow)
{
    HWND close = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(UserMutex());
        // SDL makes a window's X window anew when it changes what draws into
        // it (a GL-backed surface): the X window is asked for every time.
        for (WindowObject* window : WindowsOfThread(GetCurrentThreadId())) {
            if (!window->sdl || SdlWindowXId(window->sdl) != xWindow) continue;
            if (!window->gone) close = window->handle;
            window->gone = true;
        }
    }
    if (close) PostToWindow(close, WM_SYSCOMMAND, SC_CLOSE, 0);
    return close != nullptr;
}

// Puts a map or unmap notification of the window at the head of the queue,
// for SDL's wait on one that the server will not send.
void PutBackNotify(Display* display, ::Window window, int type)
{
    XEvent event{};
    event.xmap.type = type;  // the two notifications share their layout
    event.xmap.display = display;
    event.xmap.event = window;
    event.xmap.window = window;
    XPutBackEvent(display, &event);
}

// How long a window manager may take to map a new window.
constexpr auto kMapLimit = std::chrono::seconds(5);

struct MapWait {
    ::Window window;
    bool seen;
};

// Notes a map notification of the window without taking it from the queue.
Bool NoteMapNotify(Display*, XEvent* event, XPointer data)
{
    auto* wait = reinterpret_cast<MapWait*>(data);
    if (event->type == MapNotify && event->xmap.window == wait->window) wait->seen = true;
    return False;
}

// Maps the window and waits for the server's map notification up to the
// limit. SDL's own show waits for it without one, and a window manager that
// takes the map request and never maps the window (one still starting, or
// hung) would hold the program for ever. After the limit SDL is handed a
// notification of its own (the window manager may still map the window
// later) and the program goes on.
void MapWithin(Display* display, ::Window window, std::chrono::milliseconds limit)
{
    MapWait wait{window, false};
    XMapRaised(display, window);
    XFlush(display);
    const auto end = std::chrono::steady_clock::now() + limit;
    XEvent none;
    for (;;) {
        XCheckIfEvent(display, &none, NoteMapNotify, reinterpret_cast<XPointer>(&wait));
        if (wait.seen) return;
        if (std::chrono::steady_clock::now() >= end) break;
        pollfd connection{ConnectionNumber(display), POLLIN, 0};
        poll(&connection, 1, 10);
    }
    PutBackNotify(display, window, MapNotify);
    std::fprintf(stderr, "The window manager did not map the window within %lld s; the program goes on.\n",
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
}

}  // namespace

// A lost connection to the server (the server ended, or another client
// killed this one) cannot be recovered from. On SDL's connection the loss is
// noted and the exit handler below returns, so the program ends its own way.
// Any other connection (one the layer never saw) ends the process here, at
// once: the X library would end it after this handler, and that exit would
// run SDL's end, which waits on the dead connection for ever.
static int XConnectionLost(Display* display)
{
    if (display != nullptr && display == gWatched.load()) {
        if (!gConnectionLost.exchange(true)) {
            static const char kLine[] = "The connection to the X server was lost; the program ends.\n";
            [[maybe_unused]] const ssize_t written = write(2, kLine, sizeof kLine - 1);
        }
        return 0;
    }
    static const char kLine[] = "The connection to the X server was lost; the program ends at once.\n";
    [[maybe_unused]] const ssize_t written = write(2, kLine, sizeof kLine - 1);
    _exit(1);
}

// Returning from here makes the X library return to the call that met the
// loss, which fails, instead of ending the process.
static void XConnectionLostReturn(Display*, void*) {}

void XErrorHandlerInstall()
{
    XSetErrorHandler(XErrorNote);
    XSetIOErrorHandler(XConnectionLost);
}

void X11ConnectionWatch(SDL_Window* sdl)
{
    Display* display = nullptr;
    ::Window window = 0;
    if (gWatched.load() || !X11Driver() || !X11Handles(sdl, &display, &window)) return;
    XSetIOErrorExitHandler(display, XConnectionLostReturn, nullptr);
    gWatched.store(display);
}

bool X11ConnectionLost() { return gConnectionLost.load(); }

void X11ConnectionLossTake()
{
    if (!gConnectionLost.load() || gLossTaken) return;
    gLossTaken = true;
    std::vector<HWND> close;
    {
        std::lock_guard<std::recursive_mutex> lock(UserMutex());
        for (WindowObject* window : WindowsOfThread(GetCurrentThreadId())) {
            if (!window->sdl) continue;
            if (!window->gone) close.push_back(window->handle);
            window->gone = true;
        }
    }
    for (HWND window : close) PostToWindow(window, WM_SYSCOMMAND, SC_CLOSE, 0);
}

bool SdlLive(const WindowObject& window) { return window.sdl && !window.gone && OnSdlThread(); }

void X11EventNote(const SDL_SysWMmsg& message)
{
    if (message.subsystem != SDL_SYSWM_X11) return;
    const XEvent& event = message.msg.x11.event;
    if (event.type == DestroyNotify) WindowGoneById(event.xdestroywindow.window);
}

void X11ErrorsTake()
{
    if (!gReportedAny.exchange(false)) return;
    for (auto& slot : gReported)
        if (const unsigned long id = slot.exchange(0)) WindowGoneById(id);
}

void SdlWindowShow(WindowObject& window)
{
    if (!SdlLive(window)) return;
    // Mapping waits for the server's map notification, which a destroyed
    // window never sends: the window is asked for first.
    if (!(SDL_GetWindowFlags(window.sdl) & SDL_WINDOW_SHOWN) && X11Driver()) {
        Display* display = nullptr;
        ::Window xWindow = 0;
        XWindowAttributes attributes;
        if (X11Handles(window.sdl, &display, &xWindow)) {
            if (!XGetWindowAttributes(display, xWindow, &attributes)) {
                WindowGoneById(xWindow);
                return;
            }
            if (attributes.map_state == IsUnmapped) MapWithin(display, xWindow, kMapLimit);
        }
    }
    SDL_ShowWindow(window.sdl);
}

void SdlWindowDestroy(SDL_Window* sdl)
{
    // Without a connection SDL would only fail on it: the window stays SDL's
    // until the process ends.
    if (!sdl || X11ConnectionLost()) return;
    // SDL leaves no context current when the window that has it goes.
    KyGpu::WindowDestroying(sdl);
    // Hiding waits for an unmap notification of the window. One is queued
    // for it first: a window that is gone or unmapped already, without SDL
    // having seen it, sends none. A notification left over refers to a
    // window SDL no longer knows, and SDL drops it.
    Display* display = nullptr;
    ::Window xWindow = 0;
    if (!X11Driver() || !X11Handles(sdl, &display, &xWindow)) {
        SDL_DestroyWindow(sdl);
        return;
    }
    PutBackNotify(display, xWindow, UnmapNotify);
    SDL_DestroyWindow(sdl);
    // The errors of requests on a window that was gone reach this layer's
    // handler now, not one that SDL puts in place for a moment later.
    XSync(display, False);
}

}  // namespace KyPlatform
