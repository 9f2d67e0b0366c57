// Device contexts and brushes. The desktop's context reports one plane of 32
// bits and the size of the first display; a window's context fills the
// window's client area.
#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "UserInternal.h"
#include "win/display.h"
#include "win/gdi.h"
#include "win/gdi_dib.h"
#include "win/gdi_font.h"

namespace KyPlatform {
namespace {
// The depth every context reports for BITSPIXEL, and so the depth of every display mode. It is 32
// until SetDesktopBitsPerPixel changes it.
std::atomic<int> gDesktopBits{32};

// A window's context, whose own address is its handle. painting marks one made by BeginPaint, and
// a null selected stands for the white stock brush.
struct DcObject {
    HWND window;
    bool painting;
    HGDIOBJ selected = nullptr;
};

// Hollow brushes fill nothing. Stock brushes never enter Brushes(), so DeleteObject refuses them.
struct BrushObject {
    bool hollow;
    COLORREF colour;
    bool stock;
};

// Guards Dcs() and Brushes().
std::mutex gGdiMutex;
std::map<HDC, std::unique_ptr<DcObject>>& Dcs()
{
    // Allocated once and never freed, so the map is not destroyed during static destruction.
    static auto* dcs = new std::map<HDC, std::unique_ptr<DcObject>>();
    return *dcs;
}

HDC DesktopDc()
{
    // The desktop context is the address of a static byte: one fixed handle that is never in
    // Dcs(), which ReleaseDC and GetDeviceCaps check for separately.
    static char desktop;
    return reinterpret_cast<HDC>(&desktop);
}

// The order matches the indexes GetStockObject returns.
BrushObject gStockBrushes[] = {
    {false, RGB(255, 255, 255), true},  // WHITE_BRUSH
    {false, RGB(0, 0, 0), true},        // BLACK_BRUSH
    {true, 0, true},                    // NULL_BRUSH
};

HDC DcCreate(HWND window, bool painting)
{
    auto object = std::make_unique<DcObject>(DcObject{window, painting, nullptr});
    // The object's address is the handle, so handles stay unique while the context lives; Dcs()
    // owns the object.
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
    // The window is copied out and the lock is dropped before presenting, so presenting runs
    // without gGdiMutex held.
    WindowSurfacePresent(window);
    return true;
}

// The current mode of a display (the desktop's context: display 0).
void DisplaySize(int display, int* width, int* height, int* refresh)
{
    // Falls back to 1024x768 at 60 Hz when the display does not exist, for example while no
    // display is reported. All three pointers must be non-null.
    if (DisplayCurrentMode(display, width, height, refresh)) return;
    *width = 1024, *height = 768, *refresh = 60;
}

std::atomic<GdiCallObserver> gObserver{nullptr};

// Hands each drawing call to the observer set by SetGdiCallObserver, if there is one, before the
// drawing is done.
void Observe(char kind, const RECT& dest, int sourceWidth, int sourceHeight, const BITMAPINFOHEADER* header)
{
    if (GdiCallObserver observer = gObserver.load())
        observer(GdiCallRecord{kind, dest, sourceWidth, sourceHeight, header});
}

// One DIB channel mask: its shift and width, widened to 8 bits on reading.
uint8_t ChannelOf(uint32_t value, uint32_t mask)
{
    // Fields 8 bits wide or wider keep their top 8 bits; narrower ones are scaled up.
    if (!mask) return 0;
    int shift = 0, width = 0;
    while (!(mask >> shift & 1)) ++shift;
    while (shift + width < 32 && (mask >> (shift + width) & 1)) ++width;
    uint32_t v = (value & mask) >> shift;
    if (width >= 8) return static_cast<uint8_t>(v >> (width - 8));
    uint32_t wide = v << (8 - width);
    // Repeats the field's bits below itself so that full scale maps to 255. Example: a 5-bit field
    // of 31 gives 248, then 248 | 248 >> 5 = 255; a field of 16 gives 128 | 4 = 132.
    for (int filled = width; filled < 8; filled += width) wide |= v << (8 - width) >> filled;
    return static_cast<uint8_t>(wide);
}

}  // namespace

void SetDesktopBitsPerPixel(int bits) { gDesktopBits.store(bits); }

void SetGdiCallObserver(GdiCallObserver observer) { gObserver.store(observer); }

HWND WindowOfDc(HDC dc)
{
    std::lock_guard<std::mutex> lock(gGdiMutex);
    auto found = Dcs().find(dc);
    return found == Dcs().end() ? nullptr : found->second->window;
}

HGDIOBJ WindowDcSelect(HDC dc, HGDIOBJ object)
{
    std::lock_guard<std::mutex> lock(gGdiMutex);
    auto found = Dcs().find(dc);
    if (found == Dcs().end()) return nullptr;
    HGDIOBJ previous = found->second->selected;
    found->second->selected = object;
    // Returns the previous selection, or the white stock brush when nothing was selected, which is
    // what Rectangle fills with.
    return previous ? previous : GetStockObject(WHITE_BRUSH);
}

// Reads pixel (x, y) with rows counted from the top whatever the DIB's row order, and returns
// 0xRRGGBB. 24-bit pixels are stored blue, green, red and skip the masks; 16- and 32-bit pixels go
// through the three masks.
uint32_t DibPixelRgb(const DibView& dib, int x, int y)
{
    const uint8_t* row = dib.bits + static_cast<size_t>(dib.bottomUp ? dib.height - 1 - y : y) * dib.rowBytes;
    uint32_t v = 0;
    switch (dib.bitCount) {
    case 16: v = static_cast<uint32_t>(row[2 * x] | row[2 * x + 1] << 8); break;
    case 24: return static_cast<uint32_t>(row[3 * x + 2]) << 16 | row[3 * x + 1] << 8 | row[3 * x];
    default: std::memcpy(&v, row + 4 * x, 4); break;
    }
    return static_cast<uint32_t>(ChannelOf(v, dib.masks[0])) << 16 | ChannelOf(v, dib.masks[1]) << 8 |
           ChannelOf(v, dib.masks[2]);
}

// Checks the format and rectangles, then passes the DIB to the window's surface. BI_RGB is
// accepted at 24 or 32 bits, and BI_BITFIELDS at 16 or 32 bits. Returns the source height on
// success and 0 otherwise.
int WindowDibDraw(HDC dc, char kind, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc,
                  int srcWidth, int srcHeight, const void* bits, const BITMAPINFO* info)
{
    HWND window = WindowOfDc(dc);
    if (!window || !bits || !info) return 0;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    const bool fields = h.biCompression == BI_BITFIELDS;
    if (!(fields ? (h.biBitCount == 16 || h.biBitCount == 32)
                 : h.biCompression == BI_RGB && (h.biBitCount == 24 || h.biBitCount == 32)))
        return 0;
    // INT32_MIN is refused because negating it overflows.
    if (h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN) return 0;
    DibView dib{};
    dib.bits = static_cast<const uint8_t*>(bits);
    dib.width = h.biWidth;
    dib.height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    dib.bottomUp = h.biHeight > 0;
    dib.bitCount = h.biBitCount;
    // Rows are padded to 4 bytes: a 3-pixel 24-bit row takes (72 + 31) / 32 * 4 = 12 bytes.
    dib.rowBytes = (static_cast<size_t>(dib.width) * dib.bitCount + 31) / 32 * 4;
    dib.masks[0] = 0xFF0000, dib.masks[1] = 0xFF00, dib.masks[2] = 0xFF;
    // With BI_BITFIELDS, the red, green and blue masks follow the header in bmiColors. Otherwise
    // the default 8-bit masks serve 32-bit BI_RGB.
    if (fields) std::memcpy(dib.masks, info->bmiColors, sizeof dib.masks);
    // The source rectangle must lie inside the DIB. The destination is not clipped here, and its
    // size may differ from the source's.
    if (xSrc < 0 || ySrc < 0 || srcWidth <= 0 || srcHeight <= 0 || destWidth <= 0 || destHeight <= 0 ||
        xSrc + srcWidth > dib.width || ySrc + srcHeight > dib.height)
        return 0;
    const RECT dest{xDest, yDest, xDest + destWidth, yDest + destHeight};
    Observe(kind, dest, srcWidth, srcHeight, &h);
    WindowSurfaceDraw(window, dest, xSrc, ySrc, srcWidth, srcHeight, dib);
    return srcHeight;
}

}  // namespace KyPlatform

using namespace KyPlatform;

HDC GetDC(HWND window)
{
    // A null window gives the desktop's context. Any other call makes a new context, which must be
    // released.
    if (window == nullptr) return DesktopDc();
    if (!IsWindow(window)) return nullptr;
    return DcCreate(window, false);
}

int ReleaseDC(HWND, HDC dc)
{
    // The desktop context is never in Dcs(), so releasing it always succeeds.
    if (dc == DesktopDc()) return 1;
    return DcRelease(dc) ? 1 : 0;
}

int GetDeviceCaps(HDC dc, int index)
{
    // Contexts from CreateDCW report their own display. Any other handle must be the desktop's or
    // a live window context, and reports display 0.
    int display = DisplayDcIndex(dc);
    if (display < 0) {
        display = 0;
        std::lock_guard<std::mutex> lock(gGdiMutex);
        // An unknown handle answers 0 for every index.
        if (dc != DesktopDc() && !Dcs().count(dc)) return 0;
    }
    int width = 0, height = 0, refresh = 0;
    DisplaySize(display, &width, &height, &refresh);
    switch (index) {
    case PLANES: return 1;
    case BITSPIXEL: return gDesktopBits.load();
    case VREFRESH: return refresh;
    case HORZRES: return width;
    case VERTRES: return height;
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

namespace {
// The brushes CreateSolidBrush made and DeleteObject has not deleted; gGdiMutex.
std::set<BrushObject*>& Brushes()
{
    static auto* brushes = new std::set<BrushObject*>();
    return *brushes;
}
}  // namespace

HBRUSH CreateSolidBrush(COLORREF colour)
{
    // The top byte of the colour is cleared, leaving plain RGB.
    auto* brush = new BrushObject{false, colour & 0xFFFFFF, false};
    std::lock_guard<std::mutex> lock(gGdiMutex);
    Brushes().insert(brush);
    return reinterpret_cast<HBRUSH>(brush);
}

BOOL DeleteObject(HGDIOBJ object)
{
    // Each deleter reports whether it owns the handle, so the handle falls through to the next
    // kind in turn, ending with brushes.
    if (KyPlatform::DibSectionDelete(object)) return TRUE;
    if (KyPlatform::RegionDelete(object)) return TRUE;
    if (KyPlatform::FontIs(object)) return KyPlatform::FontDelete(object) ? TRUE : FALSE;
    // Anything else that is not a brush of ours (a stock one, one deleted
    // already, an object that went another way) is refused.
    auto* brush = static_cast<BrushObject*>(object);
    {
        std::lock_guard<std::mutex> lock(gGdiMutex);
        if (!Brushes().erase(brush)) return FALSE;
    }
    delete brush;
    return TRUE;
}

BOOL Rectangle(HDC dc, int left, int top, int right, int bottom)
{
    HGDIOBJ brush = nullptr;
    {
        std::lock_guard<std::mutex> lock(gGdiMutex);
        auto found = Dcs().find(dc);
        if (found == Dcs().end()) return FALSE;
        // Fills with the selected object, or white; no outline is drawn.
        brush = found->second->selected ? found->second->selected : GetStockObject(WHITE_BRUSH);
    }
    const RECT rect{left, top, right, bottom};
    // Observed as kind 'R', with no source size or header.
    Observe('R', rect, 0, 0, nullptr);
    FillRect(dc, &rect, static_cast<HBRUSH>(brush));
    return TRUE;
}

int StretchDIBits(HDC dc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc, int srcWidth,
                  int srcHeight, const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop)
{
    // Only direct RGB colours with a plain copy are served; anything else draws nothing and
    // returns 0.
    if (usage != DIB_RGB_COLORS || rop != SRCCOPY) return 0;
    return WindowDibDraw(dc, 'T', xDest, yDest, destWidth, destHeight, xSrc, ySrc, srcWidth, srcHeight, bits, info);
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
    // A hollow brush succeeds without touching the window.
    if (object->hollow) return 1;
    RECT client{};
    if (!GetClientRect(window, &client)) return 0;
    // Clipped to the client area. Example: a rect from -10 to 50 across on a client from 0 to 40
    // fills 0 to 40.
    const RECT area{std::max(rect->left, client.left), std::max(rect->top, client.top),
                    std::min(rect->right, client.right), std::min(rect->bottom, client.bottom)};
    WindowSurfaceFill(window, area, object->colour);
    return 1;
}

// Takes and clears the window's invalid rectangle under the user lock, so a second BeginPaint sees
// an empty rcPaint until the window is invalidated again. An unknown window returns null and
// leaves paint zeroed.
HDC BeginPaint(HWND window, PAINTSTRUCT* paint)
{
    if (!paint) return nullptr;
    *paint = PAINTSTRUCT{};
    {
        std::lock_guard<std::recursive_mutex> lock(UserMutex());
        WindowObject* object = FindWindowObject(window);
        if (!object) return nullptr;
        paint->rcPaint = object->invalid ? object->invalidRect : RECT{};
        object->invalid = false;
    }
    paint->hdc = DcCreate(window, true);
    return paint->hdc;
}

BOOL EndPaint(HWND, const PAINTSTRUCT* paint)
{
    // Releases the context BeginPaint made, which presents the painted pixels.
    if (!paint) return FALSE;
    return DcRelease(paint->hdc) ? TRUE : FALSE;
}
