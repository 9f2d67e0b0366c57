// Device contexts and brushes. The desktop's context reports one plane of 32
// bits and the size of the first display; a window's context fills the
// window's client area.
#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>

#include "UserInternal.h"
#include "win/gdi.h"
#include "win/gdi_dib.h"

namespace KyPlatform {
namespace {
// BITSPIXEL reports this for every context; atomic because SetDesktopBitsPerPixel and
// GetDeviceCaps touch it without gGdiMutex.
std::atomic<int> gDesktopBits{32};

struct DcObject {
    HWND window;
    bool painting;
};

struct BrushObject {
    bool hollow;
    COLORREF colour;
    bool stock;
};

std::mutex gGdiMutex;
// The map is allocated once and never destroyed, so calls made while statics are torn down still
// find it.
std::map<HDC, std::unique_ptr<DcObject>>& Dcs()
{
    static auto* dcs = new std::map<HDC, std::unique_ptr<DcObject>>();
    return *dcs;
}

// The address of a static byte gives a handle that no DcObject can share; ReleaseDC and
// GetDeviceCaps compare against it and it is never put in the map.
HDC DesktopDc()
{
    static char desktop;
    return reinterpret_cast<HDC>(&desktop);
}

// stock keeps DeleteObject from freeing these; NULL_BRUSH is hollow, so FillRect with it draws
// nothing yet reports success.
BrushObject gStockBrushes[] = {
    {false, RGB(255, 255, 255), true},  // WHITE_BRUSH
    {false, RGB(0, 0, 0), true},        // BLACK_BRUSH
    {true, 0, true},                    // NULL_BRUSH
};

// The handle is the object's own address, so live contexts never share a handle; the map owns the
// object until DcRelease.
HDC DcCreate(HWND window, bool painting)
{
    auto object = std::make_unique<DcObject>(DcObject{window, painting});
    HDC dc = reinterpret_cast<HDC>(object.get());
    std::lock_guard<std::mutex> lock(gGdiMutex);
    Dcs()[dc] = std::move(object);
    return dc;
}

// Removes a window's context; the window's painted pixels go to the screen.
bool DcRelease(HDC dc)
{
    HWND window;
    {
        std::lock_guard<std::mutex> lock(gGdiMutex);
        auto found = Dcs().find(dc);
        if (found == Dcs().end()) return false;
        window = found->second->window;
        Dcs().erase(found);
    }
    // Runs after the lock is dropped, so presenting never happens while gGdiMutex is held.
    WindowSurfacePresent(window);
    return true;
}

// Falls back to 1024×768 when SDL video is not up or the query fails.
void DesktopSize(int* width, int* height)
{
    SDL_DisplayMode mode{};
    if (SdlVideoReady() && SDL_GetDesktopDisplayMode(0, &mode) == 0) {
        *width = mode.w, *height = mode.h;
        return;
    }
    *width = 1024, *height = 768;
}

}  // namespace

void SetDesktopBitsPerPixel(int bits) { gDesktopBits.store(bits); }

}  // namespace KyPlatform

using namespace KyPlatform;

// Each call for a window makes a fresh context that must be released; a null window gets the
// shared desktop handle.
HDC GetDC(HWND window)
{
    if (window == nullptr) return DesktopDc();
    if (!IsWindow(window)) return nullptr;
    return DcCreate(window, false);
}

// The window argument is ignored; releasing the desktop handle always succeeds and frees nothing.
int ReleaseDC(HWND, HDC dc)
{
    if (dc == DesktopDc()) return 1;
    return DcRelease(dc) ? 1 : 0;
}

// A window context must still be live, but every context reports the desktop's values; unknown
// indexes give 0 and an unknown refresh rate gives 60.
int GetDeviceCaps(HDC dc, int index)
{
    if (dc != DesktopDc()) {
        std::lock_guard<std::mutex> lock(gGdiMutex);
        if (!Dcs().count(dc)) return 0;
    }
    int width = 0, height = 0;
    switch (index) {
    case PLANES: return 1;
    case BITSPIXEL: return gDesktopBits.load();
    case VREFRESH: {
        SDL_DisplayMode mode{};
        if (SdlVideoReady() && SDL_GetDesktopDisplayMode(0, &mode) == 0 && mode.refresh_rate > 0)
            return mode.refresh_rate;
        return 60;
    }
    case HORZRES: DesktopSize(&width, &height); return width;
    case VERTRES: DesktopSize(&width, &height); return height;
    default: return 0;
    }
}

HGDIOBJ GetStockObject(int object)
{
    switch (object) {
    case WHITE_BRUSH: return &gStockBrushes[0];
    case BLACK_BRUSH: return &gStockBrushes[1];
    case NULL_BRUSH: return &gStockBrushes[2];
    default: return nullptr;
    }
}

HBRUSH CreateSolidBrush(COLORREF colour)
{
    // Only the low 24 bits are kept: 0x01FF8000 becomes 0x00FF8000.
    return reinterpret_cast<HBRUSH>(new BrushObject{false, colour & 0xFFFFFF, false});
}

// DIB sections are tried first; anything else is taken for a brush, and stock brushes or null give
// FALSE.
BOOL DeleteObject(HGDIOBJ object)
{
    if (KyPlatform::DibSectionDelete(object)) return TRUE;
    auto* brush = static_cast<BrushObject*>(object);
    if (!brush || brush->stock) return FALSE;
    delete brush;
    return TRUE;
}

int FillRect(HDC dc, const RECT* rect, HBRUSH brush)
{
    if (!rect || !brush) return 0;
    HWND window;
    {
        std::lock_guard<std::mutex> lock(gGdiMutex);
        auto found = Dcs().find(dc);
        if (found == Dcs().end()) return 0;
        window = found->second->window;
    }
    const auto* object = reinterpret_cast<const BrushObject*>(brush);
    if (object->hollow) return 1;
    RECT client{};
    if (!GetClientRect(window, &client)) return 0;
    // Clipped to the client area: rect {-10,-10,50,50} in a 640×480 client fills {0,0,50,50}.
    const RECT area{std::max(rect->left, client.left), std::max(rect->top, client.top),
                    std::min(rect->right, client.right), std::min(rect->bottom, client.bottom)};
    WindowSurfaceFill(window, area, object->colour);
    return 1;
}

HDC BeginPaint(HWND window, PAINTSTRUCT* paint)
{
    if (!paint) return nullptr;
    *paint = PAINTSTRUCT{};
    {
        // The invalid area is taken and cleared under the window lock, so a later invalidation
        // starts a new area; without one rcPaint stays empty.
        std::lock_guard<std::recursive_mutex> lock(UserMutex());
        WindowObject* object = FindWindowObject(window);
        if (!object) return nullptr;
        paint->rcPaint = object->invalid ? object->invalidRect : RECT{};
        object->invalid = false;
    }
    // The paint context is made after the window lock is released.
    paint->hdc = DcCreate(window, true);
    return paint->hdc;
}

BOOL EndPaint(HWND, const PAINTSTRUCT* paint)
{
    if (!paint) return FALSE;
    // Releasing the context presents the window's painted pixels.
    return DcRelease(paint->hdc) ? TRUE : FALSE;
}

// Display modes belong to full-screen windows; leaving them is all a null
// mode asks.
LONG ChangeDisplaySettingsA(DEVMODEA*, DWORD) { return DISP_CHANGE_SUCCESSFUL; }
