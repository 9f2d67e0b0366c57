// Window classes and top-level windows over SDL windows. A window's rectangle
// includes its frame; the SDL window shows the client area.
#include <SDL2/SDL.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "GpuCore.h"
#include "InputInternal.h"
#include "LockFiles.h"
#include "TextConvert.h"
#include "UserInternal.h"
#include "win/kernel.h"

namespace KyPlatform {
namespace {

// A class's atom is its index plus one. Records are emptied, never erased, so atoms stay valid.
std::vector<WindowClassRecord>& Classes()
{
    static auto* classes = new std::vector<WindowClassRecord>();
    return *classes;
}

// Owns each window. Pointers from FindWindowObject stay valid until DestroyWindow erases the
// entry.
std::map<HWND, std::unique_ptr<WindowObject>>& Windows()
{
    static auto* windows = new std::map<HWND, std::unique_ptr<WindowObject>>();
    return *windows;
}

// Handles are the next id shifted left by four: the first window gets 0x10, the next 0x20, and ids
// are never reused.
uintptr_t gNextWindowId = 1;
// Guarded by UserMutex, as are Classes() and Windows().
HWND gActiveWindow = nullptr;
// What FindWindowW returns for a window of another process.
const HWND kForeignWindow = reinterpret_cast<HWND>(static_cast<uintptr_t>(0xF0F0));

// A captioned window has kFrame at its sides and bottom and kFrame + kCaption at its top;
// WS_EX_CLIENTEDGE adds kClientEdge to each.
constexpr int kFrame = 3;
constexpr int kCaption = 20;
constexpr int kClientEdge = 2;

// Linear and ASCII case-blind: "MyClass" finds a class registered as "MYCLASS".
WindowClassRecord* FindClass(const std::u16string& name)
{
    const std::u16string key = AsciiLowerCopy(name);
    for (auto& record : Classes())
        if (AsciiLowerCopy(record.name) == key) return &record;
    return nullptr;
}

std::u16string ClassNameFrom(LPCWSTR name)
{
    // An atom (a value below 0x10000) stands for the class it was returned for.
    const auto value = reinterpret_cast<uintptr_t>(name);
    if (value < 0x10000) {
        // Atom 0 wraps to the largest size_t, fails the range check and yields an empty name, as
        // does any atom past the list.
        const size_t index = value - 1;
        return index < Classes().size() ? Classes()[index].name : std::u16string();
    }
    return std::u16string(name);
}

// The window rectangle less the frame and the menu bar rows, clamped at 0. A 640 by 480 captioned
// window without menu rows has a 634 by 454 client area.
void ClientSize(const WindowObject& window, int* width, int* height)
{
    RECT insets;
    FrameInsets(window.style, window.exStyle, &insets);
    insets.top += MenuBarRowsAbove(window);
    *width = std::max(0, window.windowRect.right - window.windowRect.left - insets.left - insets.right);
    *height = std::max(0, window.windowRect.bottom - window.windowRect.top - insets.top - insets.bottom);
}

// Makes the SDL window follow the window's geometry, style and visibility.
void SdlWindowSync(WindowObject& window)
{
    // Chrome is laid out even for windows with no live SDL window.
    ChromeLayout(window);
    if (!SdlLive(window)) return;
    RECT client;
    SdlGeometry(window, &client);
    // The SDL window is never less than 1 by 1, even for an empty client area.
    const int width = std::max(1, static_cast<int>(client.right - client.left));
    const int height = std::max(1, static_cast<int>(client.bottom - client.top));
    // A visible pop-up that covers a display in its full-screen mode is a
    // full-screen window: SDL's desktop full screen when the mode is the
    // desktop's own, its exclusive full screen for another listed mode.
    bool desktopMode = true;
    int refresh = 0;
    // Only a pop-up without a full caption may go full-screen.
    const bool popup = (window.style & WS_POPUP) && (window.style & WS_CAPTION) != WS_CAPTION;
    const bool fullScreen = popup && window.visible && FullScreenPlacement(client, &desktopMode, &refresh);
    const Uint32 flags = SDL_GetWindowFlags(window.sdl);
    const Uint32 wanted = !fullScreen ? 0 : desktopMode ? SDL_WINDOW_FULLSCREEN_DESKTOP : SDL_WINDOW_FULLSCREEN;
    if (fullScreen && !desktopMode) {
        // Exclusive full screen takes the client size and the refresh rate FullScreenPlacement
        // reported.
        SDL_DisplayMode mode{SDL_PIXELFORMAT_UNKNOWN, width, height, refresh, nullptr};
        SDL_SetWindowDisplayMode(window.sdl, &mode);
    }
    // SDL_WINDOW_FULLSCREEN_DESKTOP includes the SDL_WINDOW_FULLSCREEN bit, so the masked flags
    // are 0, exclusive or desktop full screen, the same three values wanted takes.
    if ((flags & SDL_WINDOW_FULLSCREEN_DESKTOP) != wanted) {
        if (!wanted) SDL_SetWindowFullscreen(window.sdl, 0);
        else if (SDL_SetWindowFullscreen(window.sdl, wanted) == 0) return;
    }
    // In full screen, SDL owns the window's size and place.
    if (wanted) return;
    int currentWidth = 0, currentHeight = 0;
    SDL_GetWindowSize(window.sdl, &currentWidth, &currentHeight);
    // The size is set only when it differs.
    if (currentWidth != width || currentHeight != height) SDL_SetWindowSize(window.sdl, width, height);
    SDL_SetWindowPosition(window.sdl, client.left, client.top);
    // Only a full caption gets the system's border.
    SDL_SetWindowBordered(window.sdl, (window.style & WS_CAPTION) == WS_CAPTION ? SDL_TRUE : SDL_FALSE);
    SDL_SetWindowAlwaysOnTop(window.sdl, window.topmost ? SDL_TRUE : SDL_FALSE);
}

// ---- Class lock files --------------------------------------------------------------------

// Guards the class locks of this process.
std::mutex gLockMutex;
// fd is the lock file taken by the first window of the class in this process, or negative if none
// was taken. count is the number of this process's top-level windows of the class.
struct ClassLock {
    int fd;
    int count;
};
std::map<std::u16string, ClassLock>& ClassLocks()
{
    static auto* locks = new std::map<std::u16string, ClassLock>();
    return *locks;
}

// Class names are matched ignoring ASCII case.
std::string LockPath(const std::u16string& className) { return LockFilePath(AsciiLowerCopy(className), ".lock"); }

}  // namespace

// Recursive, so a function holding it may call another that takes it again on the same thread.
// Allocated once and never deleted.
std::recursive_mutex& UserMutex()
{
    static auto* mutex = new std::recursive_mutex();
    return *mutex;
}

void SetWindowLockFolder(const char* folder) { LockFolderSet(folder); }

bool LockFolderUsable() { return !LockFolder().empty(); }

// Only the first top-level window of a class in this process takes the lock file; later ones raise
// the count. The entry is recorded even when no descriptor came back.
void ClassLockAcquire(const std::u16string& className)
{
    std::lock_guard<std::mutex> lock(gLockMutex);
    const std::u16string key = AsciiLowerCopy(className);
    auto found = ClassLocks().find(key);
    if (found != ClassLocks().end()) {
        ++found->second.count;
        return;
    }
    bool heldElsewhere = false;
    ClassLocks()[key] = ClassLock{LockFileTake(LockPath(key), &heldElsewhere), 1};
}

void ClassLockRelease(const std::u16string& className)
{
    std::lock_guard<std::mutex> lock(gLockMutex);
    auto found = ClassLocks().find(AsciiLowerCopy(className));
    // An unknown class is ignored. The lock file is closed only when the last window of the class
    // goes.
    if (found == ClassLocks().end() || --found->second.count > 0) return;
    if (found->second.fd >= 0) close(found->second.fd);
    ClassLocks().erase(found);
}

// A class this process holds a lock for is never locked elsewhere. Otherwise the lock file is
// taken and at once closed to learn whether another holder has it.
bool ClassLockedElsewhere(const std::u16string& className)
{
    std::lock_guard<std::mutex> lock(gLockMutex);
    const std::u16string key = AsciiLowerCopy(className);
    if (ClassLocks().count(key)) return false;
    bool heldElsewhere = false;
    const int fd = LockFileTake(LockPath(key), &heldElsewhere);
    if (fd >= 0) close(fd);
    return heldElsewhere;
}

std::u16string AsciiLowerCopy(const std::u16string& text)
{
    std::u16string lower = text;
    for (auto& c : lower) c = AsciiLower(c);
    return lower;
}

WindowObject* FindWindowObject(HWND window)
{
    auto found = Windows().find(window);
    return found == Windows().end() ? nullptr : found->second.get();
}

// Linear; windows without an SDL window are skipped.
WindowObject* FindWindowBySdlId(uint32_t id)
{
    for (auto& [handle, window] : Windows())
        if (window->sdl && window->sdlId == id) return window.get();
    return nullptr;
}

std::vector<WindowObject*> WindowsOfThread(DWORD threadId)
{
    std::vector<WindowObject*> list;
    for (auto& [handle, window] : Windows())
        if (window->threadId == threadId) list.push_back(window.get());
    return list;
}

// WS_OVERLAPPEDWINDOW gives {3, 23, 3, 3}. A thick frame without caption gives 3 all round, and a
// thin border or dialog frame gives 1. The bottom always equals the sides.
void FrameInsets(DWORD style, DWORD exStyle, RECT* insets)
{
    int side = 0, top = 0;
    if ((style & WS_CAPTION) == WS_CAPTION) {
        side = kFrame;
        top = kFrame + kCaption;
    } else if (style & (WS_BORDER | WS_DLGFRAME | WS_THICKFRAME)) {
        side = top = (style & WS_THICKFRAME) ? kFrame : 1;
    }
    if (exStyle & WS_EX_CLIENTEDGE) side += kClientEdge, top += kClientEdge;
    *insets = RECT{side, top, side, side};
}

// In screen coordinates, with the menu bar rows counted in the frame. A captioned window at {100,
// 100, 740, 580} without menu rows has its client area at {103, 123, 737, 577}.
void ClientGeometry(const WindowObject& window, RECT* clientOnScreen)
{
    RECT insets;
    FrameInsets(window.style, window.exStyle, &insets);
    insets.top += MenuBarRowsAbove(window);
    int width = 0, height = 0;
    ClientSize(window, &width, &height);
    clientOnScreen->left = window.windowRect.left + insets.left;
    clientOnScreen->top = window.windowRect.top + insets.top;
    clientOnScreen->right = clientOnScreen->left + width;
    clientOnScreen->bottom = clientOnScreen->top + height;
}

// Stores the new rectangle under the lock and syncs the SDL window, then sends WM_SIZE before
// WM_MOVE with the lock released, each only when that part changed. A new size, or repaint,
// invalidates the whole client area.
void WindowRectApply(HWND handle, const RECT& rect, bool repaint)
{
    bool moved = false, sized = false;
    RECT client{};
    WPARAM sizeType = SIZE_RESTORED;
    {
        std::lock_guard<std::recursive_mutex> lock(UserMutex());
        WindowObject* window = FindWindowObject(handle);
        if (!window) return;
        const RECT old = window->windowRect;
        moved = old.left != rect.left || old.top != rect.top;
        sized =
            (old.right - old.left) != (rect.right - rect.left) || (old.bottom - old.top) != (rect.bottom - rect.top);
        window->windowRect = rect;
        ClientGeometry(*window, &client);
        if (sized || repaint) {
            window->invalid = true;
            window->invalidRect = RECT{0, 0, client.right - client.left, client.bottom - client.top};
        }
        // WM_SIZE reports the window's current state, minimised taking precedence over maximised.
        sizeType = window->minimised ? SIZE_MINIMIZED : window->maximised ? SIZE_MAXIMIZED : SIZE_RESTORED;
        SdlWindowSync(*window);
    }
    if (sized)
        CallProcedure(handle, WM_SIZE, sizeType, MAKELONG(client.right - client.left, client.bottom - client.top));
    if (moved) CallProcedure(handle, WM_MOVE, 0, MAKELONG(client.left, client.top));
}

// Sends nothing when the window already is, or is not, the active one. On activation the old
// active window hears WM_ACTIVATE with WA_INACTIVE first, then the new one gets WM_ACTIVATEAPP and
// WM_ACTIVATE. On deactivation the order runs the other way.
void WindowActivationSet(HWND handle, bool active)
{
    HWND previous;
    bool minimised = false;
    {
        std::lock_guard<std::recursive_mutex> lock(UserMutex());
        WindowObject* window = FindWindowObject(handle);
        if (!window) return;
        if ((gActiveWindow == handle) == active) return;
        previous = gActiveWindow;
        gActiveWindow = active ? handle : nullptr;
        minimised = window->minimised;
    }
    // Both WM_ACTIVATEAPP messages carry the calling thread's id.
    const auto threadId = static_cast<LPARAM>(GetCurrentThreadId());
    if (active) {
        if (previous) CallProcedure(previous, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(handle));
        CallProcedure(handle, WM_ACTIVATEAPP, TRUE, threadId);
        CallProcedure(handle, WM_ACTIVATE, MAKELONG(WA_ACTIVE, minimised ? 1 : 0), reinterpret_cast<LPARAM>(previous));
    } else {
        CallProcedure(handle, WM_ACTIVATE, MAKELONG(WA_INACTIVE, minimised ? 1 : 0), 0);
        CallProcedure(handle, WM_ACTIVATEAPP, FALSE, threadId);
    }
}

// Minimising reports a 0 by 0 WM_SIZE and deactivates the window. Restoring reports the client
// size and invalidates the window so it is painted again.
void WindowMinimisedSet(HWND handle, bool minimised)
{
    RECT client{};
    bool active = false;
    {
        std::lock_guard<std::recursive_mutex> lock(UserMutex());
        WindowObject* window = FindWindowObject(handle);
        if (!window || window->minimised == minimised) return;
        window->minimised = minimised;
        ClientGeometry(*window, &client);
        if (!minimised) window->invalid = true;
        active = gActiveWindow == handle;
    }
    if (minimised) {
        CallProcedure(handle, WM_SIZE, SIZE_MINIMIZED, 0);
        WindowActivationSet(handle, false);
    } else {
        CallProcedure(handle, WM_SIZE, SIZE_RESTORED, MAKELONG(client.right - client.left, client.bottom - client.top));
        // A window given the focus while still minimised heard of its
        // activation as a minimised one; restored, it hears of it again.
        if (active) CallProcedure(handle, WM_ACTIVATE, MAKELONG(WA_ACTIVE, 0), 0);
    }
}

// Only the flag and a WM_SIZE change; the rectangle stays.
void WindowMaximisedSet(HWND handle, bool maximised)
{
    RECT client{};
    {
        std::lock_guard<std::recursive_mutex> lock(UserMutex());
        WindowObject* window = FindWindowObject(handle);
        if (!window || window->maximised == maximised) return;
        window->maximised = maximised;
        ClientGeometry(*window, &client);
    }
    CallProcedure(handle, WM_SIZE, maximised ? SIZE_MAXIMIZED : SIZE_RESTORED,
                  MAKELONG(client.right - client.left, client.bottom - client.top));
}

// clientX and clientY are where SDL put its window. The window rectangle moves by the same offset,
// and WM_MOVE reports the client area below the menu rows: with 20 menu rows and SDL at (100,
// 200), WM_MOVE says (100, 220).
void WindowMovedBySystem(HWND handle, int clientX, int clientY)
{
    {
        std::lock_guard<std::recursive_mutex> lock(UserMutex());
        WindowObject* window = FindWindowObject(handle);
        if (!window) return;
        // SDL reports where its window went: the client area is below the
        // rows the layer draws at its top.
        RECT sdl;
        SdlGeometry(*window, &sdl);
        const int dx = clientX - sdl.left, dy = clientY - sdl.top;
        if (dx == 0 && dy == 0) return;
        window->windowRect.left += dx, window->windowRect.right += dx;
        window->windowRect.top += dy, window->windowRect.bottom += dy;
        clientY += MenuBarRowsAbove(*window);
        ChromeLayout(*window);
    }
    CallProcedure(handle, WM_MOVE, 0, MAKELONG(clientX, clientY));
}

SDL_Window* WindowSdlForGl(HWND handle)
{
    std::lock_guard<std::recursive_mutex> lock(UserMutex());
    WindowObject* window = FindWindowObject(handle);
    if (!window || !SdlLive(*window)) return nullptr;
    const Uint32 flags = SDL_GetWindowFlags(window->sdl);
    if (flags & SDL_WINDOW_OPENGL) return window->sdl;
    // SDL chooses a window's pixel format when it makes the window: the
    // window is made again, GL-capable, in the old one's place.
    int x = 0, y = 0, width = 1, height = 1;
    SDL_GetWindowPosition(window->sdl, &x, &y);
    SDL_GetWindowSize(window->sdl, &width, &height);
    // The new window keeps the old one's visibility, border, resizability, stacking and
    // full-screen state.
    const Uint32 keep = flags & (SDL_WINDOW_HIDDEN | SDL_WINDOW_SHOWN | SDL_WINDOW_BORDERLESS | SDL_WINDOW_RESIZABLE |
                                 SDL_WINDOW_ALWAYS_ON_TOP | SDL_WINDOW_FULLSCREEN_DESKTOP);
    SDL_Window* made = SDL_CreateWindow(SDL_GetWindowTitle(window->sdl), x, y, width, height, keep | SDL_WINDOW_OPENGL);
    if (!made) return nullptr;
    SDL_Window* old = window->sdl;
    window->sdl = made;
    window->sdlId = SDL_GetWindowID(made);
    // The rebind happens before the old SDL window is destroyed, so nothing of the window's chrome
    // is left on it.
    window->surfaceDirty = true;
    ChromeRebind(*window);
    SdlWindowDestroy(old);
    SdlWindowSync(*window);
    return made;
}

}  // namespace KyPlatform

using namespace KyPlatform;

// Returns the atom, which is the list's size after the push and so the new record's index plus
// one.
ATOM RegisterClassExW(const WNDCLASSEXW* windowClass)
{
    if (!windowClass || windowClass->cbSize != sizeof(WNDCLASSEXW) || !windowClass->lpszClassName ||
        !windowClass->lpszClassName[0] || !windowClass->lpfnWndProc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::lock_guard<std::recursive_mutex> lock(UserMutex());
    const std::u16string name(windowClass->lpszClassName);
    if (FindClass(name)) {
        SetLastError(1410);  // the class already exists
        return 0;
    }
    Classes().push_back(WindowClassRecord{name, windowClass->hInstance, windowClass->style, windowClass->lpfnWndProc,
                                          windowClass->hCursor, windowClass->hbrBackground});
    return static_cast<ATOM>(Classes().size());
}

BOOL UnregisterClassW(LPCWSTR className, HINSTANCE)
{
    if (!className) return FALSE;
    std::lock_guard<std::recursive_mutex> lock(UserMutex());
    const std::u16string name = ClassNameFrom(className);
    WindowClassRecord* record = FindClass(name);
    if (!record) {
        SetLastError(1411);  // no such class
        return FALSE;
    }
    for (auto& [handle, window] : Windows())
        if (AsciiLowerCopy(window->className) == AsciiLowerCopy(name)) {
            SetLastError(1412);  // the class still has windows
            return FALSE;
        }
    // Atoms stay stable: the record is emptied, not erased.
    record->name.clear();
    record->procedure = nullptr;
    return TRUE;
}

HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE, LPVOID)
{
    const bool child = (style & WS_CHILD) != 0;
    // WS_CHILD and a parent must come together.
    if (!className || (parent != nullptr) != child) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HWND handle;
    std::u16string createdClass;
    {
        std::lock_guard<std::recursive_mutex> lock(UserMutex());
        // A child goes with a top-level window of the same thread.
        const WindowObject* parentObject = parent ? FindWindowObject(parent) : nullptr;
        // Only a top-level window of the calling thread can be a parent, so controls never nest.
        if (child && (!parentObject || parentObject->parent || parentObject->threadId != GetCurrentThreadId())) {
            SetLastError(1400);  // not a window
            return nullptr;
        }
        const std::u16string name = ClassNameFrom(className);
        WindowClassRecord* record = name.empty() ? nullptr : FindClass(name);
        if (!record) {
            SetLastError(1407);  // no such class
            return nullptr;
        }
        auto window = std::make_unique<WindowObject>();
        handle = reinterpret_cast<HWND>((gNextWindowId++) << 4);
        window->handle = handle;
        window->className = record->name;
        createdClass = record->name;
        window->procedure = record->procedure;
        window->classCursor = record->cursor;
        // WS_VISIBLE is kept in the visible flag, never in style; the window is shown after
        // WM_CREATE.
        window->style = style & ~WS_VISIBLE;
        window->exStyle = exStyle;
        window->topmost = (exStyle & WS_EX_TOPMOST) != 0;
        window->text = windowName ? windowName : u"";
        // A default x places the window at (0, 0) whatever y was, and a default width gives 640 by
        // 480 whatever height was.
        if (x == CW_USEDEFAULT) x = 0, y = 0;
        if (width == CW_USEDEFAULT) width = 640, height = 480;
        window->windowRect = RECT{x, y, x + std::max(0, width), y + std::max(0, height)};
        window->threadId = GetCurrentThreadId();
        window->parent = parent;
        // For a child, the menu argument is its control id.
        if (child) window->childId = reinterpret_cast<UINT_PTR>(menu);
        else window->menu = IsMenu(menu) ? menu : nullptr;
        window->acceptFiles = (exStyle & WS_EX_ACCEPTFILES) != 0;
        // Only a top-level window created on the SDL thread, once video is ready, gets an SDL
        // window. Without one, its sdl stays null.
        if (!child && SdlVideoReady() && OnSdlThread()) {
            RECT client;
            SdlGeometry(*window, &client);
            const std::string title = Utf16ToUtf8(window->text.c_str());
            window->sdl = SDL_CreateWindow(title.c_str(), client.left, client.top,
                                           std::max(1, static_cast<int>(client.right - client.left)),
                                           std::max(1, static_cast<int>(client.bottom - client.top)),
                                           SDL_WINDOW_HIDDEN | (KyGpu::WindowWantsGl() ? SDL_WINDOW_OPENGL : 0));
            if (!window->sdl) {
                SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                return nullptr;
            }
            window->sdlId = SDL_GetWindowID(window->sdl);
            X11ConnectionWatch(window->sdl);
            ChromeRebind(*window);
            SdlWindowSync(*window);
        }
        // The window is listed before WM_CREATE so its procedure can look it up.
        Windows()[handle] = std::move(window);
        QueueOfThread(GetCurrentThreadId());
    }
    // Runs after the lock is released; child windows take no class lock.
    if (!child) ClassLockAcquire(createdClass);
    CallProcedure(handle, WM_CREATE, 0, 0);
    if (style & WS_VISIBLE) ShowWindow(handle, SW_SHOW);
    return handle;
}

BOOL DestroyWindow(HWND handle)
{
    std::vector<HWND> children;
    {
        std::lock_guard<std::recursive_mutex> lock(UserMutex());
        WindowObject* window = FindWindowObject(handle);
        // Only the owning thread may destroy a window; a stranger's call fails with
        // ERROR_ACCESS_DENIED.
        if (!window || window->threadId != GetCurrentThreadId()) {
            SetLastError(window ? ERROR_ACCESS_DENIED : 1400);  // 1400: not a window
            return FALSE;
        }
        if (gActiveWindow == handle) gActiveWindow = nullptr;
        for (WindowObject* other : WindowsOfThread(window->threadId))
            if (other->parent == handle) children.push_back(other->handle);
    }
    // Children go first, each through the full sequence, before the window hears WM_DESTROY and
    // then WM_NCDESTROY.
    for (HWND child : children) DestroyWindow(child);
    CallProcedure(handle, WM_DESTROY, 0, 0);
    CallProcedure(handle, WM_NCDESTROY, 0, 0);
    std::u16string className;
    bool child = false;
    {
        std::lock_guard<std::recursive_mutex> lock(UserMutex());
        auto found = Windows().find(handle);
        // A procedure may already have destroyed the window during those messages; that still
        // counts as success.
        if (found == Windows().end()) return TRUE;
        className = found->second->className;
        child = found->second->parent != nullptr;
        ChromeForget(handle);
        SdlWindowDestroy(found->second->sdl);
        Windows().erase(found);
    }
    QueueForgetWindow(handle);
    if (!child) ClassLockRelease(className);
    return TRUE;
}

HWND GetParent(HWND handle)
{
    std::lock_guard<std::recursive_mutex> lock(UserMutex());
    const WindowObject* window = FindWindowObject(handle);
    return window ? window->parent : nullptr;
}

BOOL IsWindow(HWND handle)
{
    if (handle == kForeignWindow) return TRUE;
    std::lock_guard<std::recursive_mutex> lock(UserMutex());
    return FindWindowObject(handle) != nullptr;
}

// Returns the first top-level window in handle order, which is creation order, matching the class
// ASCII case-blind and the title exactly. Failing that, a class name with no title is checked
// against other processes' class locks.
HWND FindWindowW(LPCWSTR className, LPCWSTR windowName)
{
    std::u16string name;
    {
        std::lock_guard<std::recursive_mutex> lock(UserMutex());
        name = className ? ClassNameFrom(className) : std::u16string();
        const std::u16string key = AsciiLowerCopy(name);
        for (auto& [handle, window] : Windows()) {
            if (window->parent) continue;
            if (className && AsciiLowerCopy(window->className) != key) continue;
            if (windowName && window->text != windowName) continue;
            return handle;
        }
    }
    if (className && !windowName && !name.empty() && ClassLockedElsewhere(name)) return kForeignWindow;
    return nullptr;
}

// Returns whether the window was visible before. Messages and activation come after the lock is
// released.
BOOL ShowWindow(HWND handle, int command)
{
    bool wasVisible;
    bool activate = false;
    {
        std::lock_guard<std::recursive_mutex> lock(UserMutex());
        WindowObject* window = FindWindowObject(handle);
        if (!window) return FALSE;
        wasVisible = window->visible;
        switch (command) {
        case SW_HIDE:
            window->visible = false;
            if (SdlLive(*window)) SDL_HideWindow(window->sdl);
            break;
        case SW_MINIMIZE:
        case SW_SHOWMINIMIZED:
            window->visible = true;
            if (SdlLive(*window)) SDL_MinimizeWindow(window->sdl);
            break;
        default:
            window->visible = true;
            window->invalid = true;
            {
                RECT client;
                ClientGeometry(*window, &client);
                window->invalidRect = RECT{0, 0, client.right - client.left, client.bottom - client.top};
            }
            if (SdlLive(*window)) {
                SdlWindowShow(*window);
                // SW_RESTORE also restores a minimised SDL window.
                if (command == SW_RESTORE && SdlLive(*window)) SDL_RestoreWindow(window->sdl);
                if (!wasVisible) SdlWindowSync(*window);
            }
            // A window activates when newly shown or restored, unless SW_SHOWNOACTIVATE was asked.
            activate = command != SW_SHOWNOACTIVATE && (!wasVisible || command == SW_RESTORE);
            break;
        }
        // A control is never active; its parent shows it or not.
        if (window->parent) {
            activate = false;
            // The parent's chrome is laid out again so a control's panel follows its visibility.
            if (WindowObject* parent = FindWindowObject(window->parent)) ChromeLayout(*parent);
        }
    }
    if (command == SW_HIDE) {
        WindowActivationSet(handle, false);
    } else if (command == SW_MINIMIZE || command == SW_SHOWMINIMIZED) {
        if (!wasVisible) CallProcedure(handle, WM_SHOWWINDOW, TRUE, 0);
        WindowMinimisedSet(handle, true);
    } else {
        if (!wasVisible) CallProcedure(handle, WM_SHOWWINDOW, TRUE, 0);
        // Only SW_RESTORE and SW_SHOWNORMAL clear the minimised state.
        if (command == SW_RESTORE || command == SW_SHOWNORMAL) WindowMinimisedSet(handle, false);
        if (activate) WindowActivationSet(handle, true);
    }
    return wasVisible ? TRUE : FALSE;
}

BOOL IsIconic(HWND handle)
{
    std::lock_guard<std::recursive_mutex> lock(UserMutex());
    WindowObject* window = FindWindowObject(handle);
    return window && window->minimised;
}

// Raises a visible SDL window without changing which window is active.
BOOL BringWindowToTop(HWND handle)
{
    std::lock_guard<std::recursive_mutex> lock(UserMutex());
    WindowObject* window = FindWindowObject(handle);
    if (!window) return FALSE;
    if (SdlLive(*window) && window->visible) SDL_RaiseWindow(window->sdl);
    return TRUE;
}

// Returns the window active before, or null when the handle is not a window.
HWND SetActiveWindow(HWND handle)
{
    HWND previous;
    {
        std::lock_guard<std::recursive_mutex> lock(UserMutex());
        if (!FindWindowObject(handle)) return nullptr;
        previous = gActiveWindow;
    }
    WindowActivationSet(handle, true);
    return previous;
}

HWND GetActiveWindow()
{
    std::lock_guard<std::recursive_mutex> lock(UserMutex());
    return gActiveWindow;
}

BOOL SetForegroundWindow(HWND handle)
{
    {
        std::lock_guard<std::recursive_mutex> lock(UserMutex());
        WindowObject* window = FindWindowObject(handle);
        if (!window) return FALSE;
        if (SdlLive(*window) && window->visible) SDL_RaiseWindow(window->sdl);
    }
    WindowActivationSet(handle, true);
    return TRUE;
}

// The active window is the foreground window.
HWND GetForegroundWindow() { return GetActiveWindow(); }

DWORD GetWindowThreadProcessId(HWND handle, DWORD* processId)
{
    std::lock_guard<std::recursive_mutex> lock(UserMutex());
    WindowObject* window = FindWindowObject(handle);
    if (!window) return 0;
    if (processId) *processId = static_cast<DWORD>(getpid());
    return window->threadId;
}

// Every thread of this layer shares one input state.
BOOL AttachThreadInput(DWORD, DWORD, BOOL) { return TRUE; }

BOOL SetWindowTextW(HWND handle, LPCWSTR text)
{
    std::lock_guard<std::recursive_mutex> lock(UserMutex());
    WindowObject* window = FindWindowObject(handle);
    if (!window) return FALSE;
    window->text = text ? text : u"";
    if (SdlLive(*window)) SDL_SetWindowTitle(window->sdl, Utf16ToUtf8(window->text.c_str()).c_str());
    return TRUE;
}

// Copies at most capacity - 1 UTF-16 units and always terminates. Capacity 4 with "Hello" gives
// "Hel" and returns 3.
int GetWindowTextW(HWND handle, LPWSTR text, int capacity)
{
    std::lock_guard<std::recursive_mutex> lock(UserMutex());
    WindowObject* window = FindWindowObject(handle);
    if (!window || !text || capacity <= 0) return 0;
    const int n = std::min(static_cast<int>(window->text.size()), capacity - 1);
    std::copy_n(window->text.data(), n, text);
    text[n] = 0;
    return n;
}

LONG SetWindowLongW(HWND handle, int index, LONG value)
{
    std::lock_guard<std::recursive_mutex> lock(UserMutex());
    WindowObject* window = FindWindowObject(handle);
    if (!window) return 0;
    LONG previous = 0;
    if (index == GWL_STYLE) {
        // The returned style includes WS_VISIBLE when the window is visible, matching
        // GetWindowLongW.
        previous = static_cast<LONG>(window->style | (window->visible ? WS_VISIBLE : 0));
        window->style = static_cast<DWORD>(value) & ~WS_VISIBLE;
        // A value with WS_VISIBLE shows a hidden window.
        if ((static_cast<DWORD>(value) & WS_VISIBLE) && !window->visible) {
            window->visible = true;
            SdlWindowShow(*window);
        }
    } else if (index == GWL_EXSTYLE) {
        previous = static_cast<LONG>(window->exStyle);
        window->exStyle = static_cast<DWORD>(value);
        window->topmost = (window->exStyle & WS_EX_TOPMOST) != 0;
    } else {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The rectangle keeps its place; the client area follows the new frame.
    SdlWindowSync(*window);
    return previous;
}

LONG GetWindowLongW(HWND handle, int index)
{
    std::lock_guard<std::recursive_mutex> lock(UserMutex());
    WindowObject* window = FindWindowObject(handle);
    if (!window) return 0;
    if (index == GWL_STYLE) return static_cast<LONG>(window->style | (window->visible ? WS_VISIBLE : 0));
    if (index == GWL_EXSTYLE) return static_cast<LONG>(window->exStyle);
    return 0;
}

// A captioned window with 0..640 by 0..480 client and no menu becomes {-3, -23, 643, 483}. Menu
// rows count only for a captioned, non-child style.
BOOL AdjustWindowRectEx(RECT* rect, DWORD style, BOOL menu, DWORD exStyle)
{
    if (!rect) return FALSE;
    RECT insets;
    FrameInsets(style, exStyle, &insets);
    if (menu && (style & WS_CAPTION) == WS_CAPTION && !(style & WS_CHILD)) insets.top += kMenuBarRows;
    rect->left -= insets.left;
    rect->top -= insets.top;
    rect->right += insets.right;
    rect->bottom += insets.bottom;
    return TRUE;
}

BOOL SetWindowPos(HWND handle, HWND insertAfter, int x, int y, int width, int height, UINT flags)
{
    RECT rect;
    bool show = false, hide = false;
    {
        std::lock_guard<std::recursive_mutex> lock(UserMutex());
        WindowObject* window = FindWindowObject(handle);
        if (!window) return FALSE;
        rect = window->windowRect;
        if (!(flags & SWP_NOMOVE)) {
            // Moving keeps the size: the right and bottom move by the same offset.
            rect.right += x - rect.left, rect.bottom += y - rect.top;
            rect.left = x, rect.top = y;
        }
        if (!(flags & SWP_NOSIZE)) {
            rect.right = rect.left + std::max(0, width);
            rect.bottom = rect.top + std::max(0, height);
        }
        if (!(flags & SWP_NOZORDER)) {
            if (insertAfter == HWND_TOPMOST) window->topmost = true;
            else if (insertAfter == HWND_NOTOPMOST) window->topmost = false;
            // Any insertAfter but HWND_BOTTOM raises a visible SDL window.
            if (SdlLive(*window) && window->visible && insertAfter != HWND_BOTTOM) SDL_RaiseWindow(window->sdl);
        }
        show = (flags & SWP_SHOWWINDOW) != 0;
        hide = (flags & SWP_HIDEWINDOW) != 0;
    }
    // The rectangle is applied even when neither moved nor resized, so WM_SIZE and WM_MOVE go out
    // only for what changed.
    WindowRectApply(handle, rect, !(flags & SWP_NOREDRAW));
    if (show) ShowWindow(handle, (flags & SWP_NOACTIVATE) ? SW_SHOWNOACTIVATE : SW_SHOW);
    if (hide) ShowWindow(handle, SW_HIDE);
    return TRUE;
}

BOOL MoveWindow(HWND handle, int x, int y, int width, int height, BOOL repaint)
{
    {
        std::lock_guard<std::recursive_mutex> lock(UserMutex());
        if (!FindWindowObject(handle)) return FALSE;
    }
    // Negative sizes clamp to 0.
    WindowRectApply(handle, RECT{x, y, x + std::max(0, width), y + std::max(0, height)}, repaint != FALSE);
    return TRUE;
}

BOOL GetClientRect(HWND handle, RECT* rect)
{
    std::lock_guard<std::recursive_mutex> lock(UserMutex());
    WindowObject* window = FindWindowObject(handle);
    if (!window || !rect) return FALSE;
    int width = 0, height = 0;
    // Zero-based, sized as ClientSize gives.
    ClientSize(*window, &width, &height);
    *rect = RECT{0, 0, width, height};
    return TRUE;
}

BOOL GetWindowRect(HWND handle, RECT* rect)
{
    std::lock_guard<std::recursive_mutex> lock(UserMutex());
    WindowObject* window = FindWindowObject(handle);
    if (!window || !rect) return FALSE;
    *rect = window->windowRect;
    return TRUE;
}

BOOL ClientToScreen(HWND handle, POINT* point)
{
    std::lock_guard<std::recursive_mutex> lock(UserMutex());
    WindowObject* window = FindWindowObject(handle);
    if (!window || !point) return FALSE;
    RECT client;
    ClientGeometry(*window, &client);
    // The client origin lies inside the frame and below the menu rows.
    point->x += client.left;
    point->y += client.top;
    return TRUE;
}

BOOL ScreenToClient(HWND handle, POINT* point)
{
    std::lock_guard<std::recursive_mutex> lock(UserMutex());
    WindowObject* window = FindWindowObject(handle);
    if (!window || !point) return FALSE;
    RECT client;
    ClientGeometry(*window, &client);
    point->x -= client.left;
    point->y -= client.top;
    return TRUE;
}

// The program carries no resources: no icon. The system's arrow cursor is
// the one cursor there is.
HICON LoadIconW(HINSTANCE, LPCWSTR) { return nullptr; }

HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name)
{
    // The handle is the address of a static byte, so every call gives the same non-null value.
    static char arrow;
    if (instance == nullptr && name == IDC_ARROW) return reinterpret_cast<HCURSOR>(&arrow);
    return nullptr;
}

LRESULT DefWindowProcW(HWND handle, UINT message, WPARAM wParam, LPARAM lParam)
{
    bool imeHandled = false;
    // The IME's default handling comes first; only what it leaves falls through to the cases
    // below.
    const LRESULT imeResult = ImeDefaultProcedure(handle, message, wParam, lParam, &imeHandled);
    if (imeHandled) return imeResult;
    switch (message) {
    case WM_CLOSE: DestroyWindow(handle); return 0;
    case WM_SYSCOMMAND:
        // The low four bits of wParam are masked off before the command is compared.
        switch (wParam & 0xFFF0) {
        case SC_CLOSE: SendMessageW(handle, WM_CLOSE, 0, 0); break;
        case SC_MINIMIZE: ShowWindow(handle, SW_MINIMIZE); break;
        case SC_RESTORE: ShowWindow(handle, SW_RESTORE); break;
        default: break;
        }
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT paint;
        // An empty paint still validates the invalid area.
        BeginPaint(handle, &paint);
        EndPaint(handle, &paint);
        return 0;
    }
    case WM_SETCURSOR: {
        // Outside the client area, the cursor is not set.
        if (LOWORD(lParam) != HTCLIENT) return FALSE;
        HCURSOR cursor = nullptr;
        {
            std::lock_guard<std::recursive_mutex> lock(UserMutex());
            WindowObject* window = FindWindowObject(handle);
            if (!window) return FALSE;
            cursor = window->classCursor;
        }
        SetCursor(cursor);
        return TRUE;
    }
    // The whole window is reported as client area.
    case WM_NCHITTEST: return HTCLIENT;
    case WM_TOUCH: CloseTouchInputHandle(reinterpret_cast<HTOUCHINPUT>(lParam)); return 0;
    default: return 0;
    }
}

LRESULT CallWindowProcW(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // A null procedure returns 0.
    return procedure ? procedure(window, message, wParam, lParam) : 0;
}

BOOL WINNLSEnableIME(HWND handle, BOOL enable)
{
    std::lock_guard<std::recursive_mutex> lock(UserMutex());
    WindowObject* window = FindWindowObject(handle);
    if (!window) return FALSE;
    // Returns the previous setting.
    const BOOL previous = window->imeEnabled ? TRUE : FALSE;
    window->imeEnabled = enable != FALSE;
    return previous;
}

BOOL RegisterTouchWindow(HWND handle, ULONG)
{
    std::lock_guard<std::recursive_mutex> lock(UserMutex());
    WindowObject* window = FindWindowObject(handle);
    if (!window) return FALSE;
    window->touch = true;
    return TRUE;
}

BOOL UnregisterTouchWindow(HWND handle)
{
    std::lock_guard<std::recursive_mutex> lock(UserMutex());
    WindowObject* window = FindWindowObject(handle);
    if (!window) return FALSE;
    window->touch = false;
    return TRUE;
}

BOOL IsTouchWindow(HWND handle, ULONG* flags)
{
    std::lock_guard<std::recursive_mutex> lock(UserMutex());
    WindowObject* window = FindWindowObject(handle);
    // flags is always set to 0 when given.
    if (flags) *flags = 0;
    return window && window->touch;
}
