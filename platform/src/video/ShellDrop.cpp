// Files dropped on a window. SDL reports a drop as its files one by one
// between a begin and a complete event; the files of one drop on a window
// that accepts files become one WM_DROPFILES. On X a window that does not
// accept files does not announce itself as a drop target.
#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include "Path.h"
#include "UserInternal.h"
#include "win/shell.h"

namespace KyPlatform {
namespace {

// One drop's files as Windows paths, the cursor in client coordinates, and whether the cursor lay
// inside the client rectangle; the object's pointer is the HDROP passed to the window.
struct DropObject {
    std::vector<std::u16string> files;
    POINT point{};
    bool inClient = false;
};

// gDropMutex guards Drops(), because DragQueryFileW, DragQueryPoint and DragFinish can run while
// DropFinish registers or withdraws a drop.
std::mutex gDropMutex;
// Holds every drop that has been posted and not yet finished; the set is allocated once and never
// destroyed.
std::set<DropObject*>& Drops()
{
    static auto* drops = new std::set<DropObject*>();
    return *drops;
}

// The drop being collected on each SDL window (SDL thread only).
std::map<uint32_t, DropObject*>& Pending()
{
    static auto* pending = new std::map<uint32_t, DropObject*>();
    return *pending;
}

// A handle counts only while it is in Drops(), so an HDROP that was finished or never posted gives
// null and the Drag functions return their failure values. The caller holds gDropMutex.
DropObject* AsDrop(HDROP drop)
{
    auto* object = reinterpret_cast<DropObject*>(drop);
    return Drops().count(object) ? object : nullptr;
}

// Creates the drop on first use, so a file that arrives without a begin event still starts one,
// and a repeated begin keeps the files gathered so far.
DropObject* PendingFor(uint32_t windowId)
{
    DropObject*& drop = Pending()[windowId];
    if (!drop) drop = new DropObject();
    return drop;
}

// The drop goes to the window only if the window accepts files, is not gone and received at least
// one file; in every other case it is deleted here.
void DropFinish(uint32_t windowId)
{
    auto found = Pending().find(windowId);
    if (found == Pending().end()) return;
    DropObject* drop = found->second;
    Pending().erase(found);
    HWND target = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(UserMutex());
        // A window id of 0 falls back to the active window.
        WindowObject* window = windowId ? FindWindowBySdlId(windowId) : FindWindowObject(GetActiveWindow());
        if (window && window->acceptFiles && !window->gone && !drop->files.empty()) {
            target = window->handle;
            POINT cursor{};
            GetCursorPos(&cursor);
            RECT client;
            ClientGeometry(*window, &client);
            // For example, cursor (500,300) and client left/top (420,250) give the point (80,50);
            // the right and bottom edges count as outside.
            drop->point = POINT{cursor.x - client.left, cursor.y - client.top};
            drop->inClient = cursor.x >= client.left && cursor.x < client.right && cursor.y >= client.top &&
                             cursor.y < client.bottom;
        }
    }
    // The drop is registered before posting so the receiver can query it as soon as the message
    // arrives. If the post fails it is withdrawn and deleted; otherwise it stays alive until
    // DragFinish.
    if (target) {
        {
            std::lock_guard<std::mutex> lock(gDropMutex);
            Drops().insert(drop);
        }
        if (PostToWindow(target, WM_DROPFILES, reinterpret_cast<WPARAM>(drop), 0)) return;
        std::lock_guard<std::mutex> lock(gDropMutex);
        Drops().erase(drop);
    }
    delete drop;
}

}  // namespace

void DropEventTake(SDL_Event& event)
{
    const uint32_t windowId = event.drop.windowID;
    switch (event.type) {
    case SDL_DROPBEGIN: PendingFor(windowId); break;
    case SDL_DROPFILE:
        if (event.drop.file) {
            std::string path = event.drop.file;
            // Only absolute POSIX paths are kept, converted to Windows form; a relative path is
            // dropped silently.
            if (!path.empty() && path[0] == '/') PendingFor(windowId)->files.push_back(WindowsPathFromPosix(path));
        }
        break;
    case SDL_DROPCOMPLETE: DropFinish(windowId); break;
    default: break;
    }
    // SDL hands the text of file and text drops to the receiver.
    if (event.drop.file) SDL_free(event.drop.file);
    // Clearing the pointer keeps a later handler from freeing the same text again.
    event.drop.file = nullptr;
}

void DropAcceptApply(WindowObject& window)
{
    if (!SdlLive(window)) return;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window.sdl, &info) || info.subsystem != SDL_SYSWM_X11) return;
    Display* display = info.info.x11.display;
    // The XdndAware property on the X window is what announces it as a drop target; deleting it
    // hides the window from drag sources.
    const Atom aware = XInternAtom(display, "XdndAware", False);
    if (window.acceptFiles) {
        const Atom version = 5;
        XChangeProperty(display, info.info.x11.window, aware, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&version), 1);
    } else {
        XDeleteProperty(display, info.info.x11.window, aware);
    }
    // Flushes so the property change reaches the server without waiting for the next request.
    XFlush(display);
}

}  // namespace KyPlatform

using namespace KyPlatform;

// Records the flag and applies it to the X window at once; ChromeRebind calls DropAcceptApply
// again for the window's X window later.
void DragAcceptFiles(HWND handle, BOOL accept)
{
    std::lock_guard<std::recursive_mutex> lock(UserMutex());
    WindowObject* window = FindWindowObject(handle);
    if (!window) return;
    window->acceptFiles = accept != FALSE;
    DropAcceptApply(*window);
}

UINT DragQueryFileW(HDROP drop, UINT index, LPWSTR file, UINT capacity)
{
    std::lock_guard<std::mutex> lock(gDropMutex);
    const DropObject* object = AsDrop(drop);
    if (!object) return 0;
    // An index of all ones asks for the number of files.
    if (index == 0xFFFFFFFFu) return static_cast<UINT>(object->files.size());
    if (index >= object->files.size()) return 0;
    const std::u16string& path = object->files[index];
    // A null buffer asks for the path's length in characters, without the terminator.
    if (!file) return static_cast<UINT>(path.size());
    if (capacity == 0) return 0;
    // Truncates to capacity-1 characters and always terminates: a 10-character path with capacity
    // 4 copies 3 characters and returns 3.
    const size_t n = std::min<size_t>(path.size(), capacity - 1);
    std::copy_n(path.data(), n, file);
    file[n] = 0;
    return static_cast<UINT>(n);
}

BOOL DragQueryPoint(HDROP drop, POINT* point)
{
    std::lock_guard<std::mutex> lock(gDropMutex);
    const DropObject* object = AsDrop(drop);
    if (!object || !point) return FALSE;
    *point = object->point;
    // The point is filled in even when the cursor was outside the client area; the result says
    // which case it was.
    return object->inClient ? TRUE : FALSE;
}

// The handle leaves Drops() under the lock and is deleted outside it; a second call with the same
// handle finds nothing and returns.
void DragFinish(HDROP drop)
{
    DropObject* object = nullptr;
    {
        std::lock_guard<std::mutex> lock(gDropMutex);
        object = AsDrop(drop);
        if (!object) return;
        Drops().erase(object);
    }
    delete object;
}
