#pragma once
#include "win/gdi_dib.h"
// Shared state of the window manager: windows and their classes, the
// per-thread message queues, and the bridge to SDL's video events.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "win/user.h"

struct SDL_Window;
struct SDL_SysWMmsg;
union SDL_Event;

namespace KyPlatform {

// Guards the window registry, the classes and every window's fields. Never
// held while a window procedure runs.
std::recursive_mutex& UserMutex();

struct WindowClassRecord {
    std::u16string name;  // compared ignoring ASCII case
    HINSTANCE instance;
    UINT style;
    WNDPROC procedure;
    HCURSOR cursor;
    HBRUSH background;
};

struct WindowObject {
    HWND handle = nullptr;
    std::u16string className;
    WNDPROC procedure = nullptr;
    HCURSOR classCursor = nullptr;
    DWORD style = 0;
    DWORD exStyle = 0;
    std::u16string text;
    RECT windowRect{};  // screen coordinates
    DWORD threadId = 0;
    SDL_Window* sdl = nullptr;
    uint32_t sdlId = 0;
    bool gone = false;  // its X window was destroyed by another client
    bool visible = false;
    bool minimised = false;
    bool maximised = false;
    bool topmost = false;
    bool touch = false;
    bool imeEnabled = true;
    bool invalid = false;
    RECT invalidRect{};
    bool surfaceDirty = false;
    HWND parent = nullptr;     // a child (a control) has no SDL window of its own
    UINT_PTR childId = 0;      // a child's id
    HMENU menu = nullptr;      // a top-level window's menu bar
    bool acceptFiles = false;  // DragAcceptFiles
};

// The window of a handle, or null; call with UserMutex() held.
WindowObject* FindWindowObject(HWND window);
// The window of an SDL window id, or null; call with UserMutex() held.
WindowObject* FindWindowBySdlId(uint32_t id);
// Every window of a thread, in creation order; call with UserMutex() held.
std::vector<WindowObject*> WindowsOfThread(DWORD threadId);

// Insets of the frame around the client area for a style.
void FrameInsets(DWORD style, DWORD exStyle, RECT* insets);
// The rows between the frame and the client area that the layer draws: a
// captioned window's menu bar (kMenuBarRows), else 0.
constexpr int kMenuBarRows = 20;
int MenuBarRowsAbove(const WindowObject& window);
// The SDL window's rectangle on the screen: the client area and the rows
// above it that the layer draws.
void SdlGeometry(const WindowObject& window, RECT* onScreen);
// The rows at the top of a window's SDL window above its client area (0 for
// no such window).
int WindowRowsAboveClient(HWND window);
// The client area's size and its top-left on the screen.
void ClientGeometry(const WindowObject& window, RECT* clientOnScreen);

// Sets a window's rectangle (screen coordinates): moves the SDL window and
// sends WM_MOVE / WM_SIZE for what changed.
void WindowRectApply(HWND window, const RECT& rect, bool repaint);

// Activation, minimising and restoring as the system reports them: each
// sends the window's messages only when the state changes.
void WindowActivationSet(HWND window, bool active);
void WindowMinimisedSet(HWND window, bool minimised);
void WindowMaximisedSet(HWND window, bool maximised);
// A window moved by the system: its client area's new top-left.
void WindowMovedBySystem(HWND window, int clientX, int clientY);

// ---- Message queues -------------------------------------------------------------------
struct TimerRecord {
    HWND window;
    UINT_PTR id;
    UINT elapse;
    TIMERPROC procedure;
    DWORD due;
};

struct ThreadQueue {
    DWORD threadId = 0;
    std::mutex mutex;
    std::condition_variable posted_cv;
    std::deque<MSG> posted;
    bool quit = false;
    int quitCode = 0;
    std::vector<TimerRecord> timers;
};

// The queue of a thread, made on first use.
std::shared_ptr<ThreadQueue> QueueOfThread(DWORD threadId);
// Posts to the queue of the window's thread; false when the window does not exist.
bool PostToWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam, bool front = false);
// Calls the window's procedure on the calling thread.
LRESULT CallProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Removes the timers and queued messages of a destroyed window.
void QueueForgetWindow(HWND window);

// ---- SDL ----------------------------------------------------------------------------------------
// Starts SDL's video on first use; false when it cannot start.
bool SdlVideoReady();
// True on the thread that started SDL's video while its connection to the
// display lives: only it creates SDL windows and calls SDL's video.
bool OnSdlThread();
// The thread that started SDL's video (0 before).
DWORD SdlVideoThread();
// On SDL's thread (nothing elsewhere): delivers a close signal, reads SDL's
// pending events and turns them into window messages, and closes every
// window once the connection to the display is lost.
void SdlPumpEvents();
// Posts SC_CLOSE to the first window of the SDL thread when a close signal
// arrived since the last call.
void CloseSignalDeliver();
// A close signal has come and no window has taken it yet (a message box
// polls it: the program is being closed, the box ends).
bool CloseSignalPending();
// The virtual key of an SDL scancode, 0 when it has none.
int VirtualKeyFromScancode(int scancode);
// The key state that GetKeyboardState reports.
void KeyStateSet(int virtualKey, bool down);
bool KeyStateDown(int virtualKey);
// Every key up, with no press left to report.
void KeyStatesClear();

// The cursor position the layer knows (screen coordinates).
void CursorPositionTrack(int x, int y);

// Touch-input records behind an HTOUCHINPUT.
HTOUCHINPUT TouchInputHandleCreate(const TOUCHINPUT* inputs, UINT count);

// X11 behind SDL: the error handler (errors are noted, never fatal), the
// server's destroy notifications and the windows that errors named, both of
// which mark a window gone and post it SC_CLOSE.
void XErrorHandlerInstall();
void X11EventNote(const SDL_SysWMmsg& message);
void X11ErrorsTake();
// The connection of SDL's windows, watched from its first window on: its
// loss returns to the program (X11ConnectionLost is then true), and
// X11ConnectionLossTake marks every window gone and posts it SC_CLOSE, once.
void X11ConnectionWatch(SDL_Window* sdl);
bool X11ConnectionLost();
void X11ConnectionLossTake();
// True when the window's SDL window may be used: it exists, X has not
// destroyed it, and this is the SDL thread.
bool SdlLive(const WindowObject& window);
// SDL_ShowWindow, unless the X window turns out to be gone (it is then
// marked so). SDL_DestroyWindow that does not wait on a window that is gone.
void SdlWindowShow(WindowObject& window);
void SdlWindowDestroy(SDL_Window* sdl);

// The SDL window of a window, made GL-capable first (the SDL window is then a
// new one); null when the window does not exist or SDL cannot make it.
SDL_Window* WindowSdlForGl(HWND window);

// Window surfaces: the pixels that GDI fills and presents.
void WindowSurfaceFill(HWND window, const RECT& rect, uint32_t colourRgb);
void WindowSurfacePresent(HWND window);
// DIB pixels as a window context draws them.
struct DibView {
    const uint8_t* bits;
    int width, height;  // height positive
    bool bottomUp;
    int bitCount;       // 16, 24 or 32
    uint32_t masks[3];  // red, green, blue
    size_t rowBytes;
};
// Draws the source rectangle of the DIB stretched into the destination
// rectangle of the window's surface (nearest pixels, clipped to the surface).
bool WindowSurfaceDraw(HWND window, const RECT& dest, int xSrc, int ySrc, int srcWidth, int srcHeight,
                       const DibView& dib);
// One DIB pixel as 0x00RRGGBB.
uint32_t DibPixelRgb(const DibView& dib, int x, int y);
// The window context behind a device context, or null.
HWND WindowOfDc(HDC dc);
// Selects a brush into a window context; the previous object.
HGDIOBJ WindowDcSelect(HDC dc, HGDIOBJ object);
// SetDIBitsToDevice and StretchDIBits on a window context.
int WindowDibDraw(HDC dc, char kind, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc,
                  int srcWidth, int srcHeight, const void* bits, const BITMAPINFO* info);

// ---- What the layer draws over its windows: menus and toolbars ----------------------------
// Places a window's children and the panels drawn over it after its geometry,
// style or menu changed. UserMutex held.
void ChromeLayout(WindowObject& window);
// The window's SDL window was made (anew): what the layer put on the old X
// window (panels, shape, the drop flag) goes onto the new one. UserMutex held.
void ChromeRebind(WindowObject& window);
// The window goes: its panels, open menu and region are dropped. UserMutex held.
void ChromeForget(HWND window);
// A button going down or up on the window's SDL window (at SDL window
// coordinates; button 1 is the left one): true when a panel or an open menu
// took it. Call without UserMutex.
bool ChromeMouse(HWND window, bool down, int button, int x, int y);
// The X server's events of the panels' own windows.
void ChromeX11Event(const SDL_SysWMmsg& message);
// The toolbar's class (InitCommonControls).
void CommonControlsRegister();
// The window's shape (SetWindowRgn) on its X window, again after the SDL
// window was made anew; and forgotten when the window goes.
void WindowShapeApply(WindowObject& window);
void WindowRegionForget(HWND window);
// Deletes a region; false for any other object. DeleteObject calls it.
bool RegionDelete(HGDIOBJ object);
// SDL's drop events: the files of a drop on a window that accepts them
// become one WM_DROPFILES. Takes (and frees) the event's text.
void DropEventTake(SDL_Event& event);
// The drop flag of the window's X window.
void DropAcceptApply(WindowObject& window);

// Displays: the current mode of a display (false when there is none), and
// whether a window's client rectangle covers a display in its full-screen
// mode (desktopMode: that mode is the desktop's own).
bool DisplayCurrentMode(int display, int* width, int* height, int* refresh);
bool FullScreenPlacement(const RECT& client, bool* desktopMode, int* refresh);

// Lock files that show a top-level window's class to other processes.
void ClassLockAcquire(const std::u16string& className);
void ClassLockRelease(const std::u16string& className);
bool ClassLockedElsewhere(const std::u16string& className);

std::u16string AsciiLowerCopy(const std::u16string& text);
DWORD MessageTime();

}  // namespace KyPlatform
