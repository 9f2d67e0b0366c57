// Panels: the layer's own pixels over a window's SDL window (menu bars, open
// menus, toolbars), the rows a captioned window's menu bar adds above its
// client area, and the routing of layout changes, new X windows and clicks
// to the menus and toolbars.
#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "UserChrome.h"
#include "win/gdi_dib.h"
#include "win/gdi_font.h"
#include "win/kernel.h"

namespace KyPlatform {
namespace {

// The X display and window of an SDL window on the X11 driver.
bool XWindowOf(SDL_Window* sdl, Display** display, ::Window* window)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    // Fails for a null SDL window, when SDL cannot report its window info, or when the driver is
    // not X11.
    if (!sdl || !SDL_GetWindowWMInfo(sdl, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    *display = info.info.x11.display;
    *window = info.info.x11.window;
    return true;
}

// Counts the zero bits below a channel mask's lowest set bit: 0xFF00 gives 8, and a zero mask
// gives 0.
int MaskShift(unsigned long mask)
{
    int shift = 0;
    while (mask && !(mask & 1)) mask >>= 1, ++shift;
    return shift;
}

// The panel's pixels as the background of its X window.
void PanelPutPixels(Display* display, const XWindowAttributes& host, Panel& panel)
{
    // Converts the panel's 0xRRGGBB pixels to the host visual's format and makes them the X
    // window's background pixmap, so the server repaints the panel by itself. The old pixmap is
    // freed only after the new one is set.
    const int width = panel.rect.right - panel.rect.left, height = panel.rect.bottom - panel.rect.top;
    Visual* visual = host.visual;
    // The buffer comes from calloc because XDestroyImage frees it together with the image; if
    // XCreateImage fails, it is freed here instead.
    auto* data = static_cast<char*>(std::calloc(static_cast<size_t>(width) * height, 4));
    if (!data) return;
    XImage* image = XCreateImage(display, visual, static_cast<unsigned>(host.depth), ZPixmap, 0, data,
                                 static_cast<unsigned>(width), static_cast<unsigned>(height), 32, 0);
    if (!image) {
        std::free(data);
        return;
    }
    // Each 8-bit channel is shifted up to its mask's low bit and clipped to the mask: red 0xAB
    // with red_mask 0xFF0000 becomes 0xAB0000.
    const int rs = MaskShift(visual->red_mask), gs = MaskShift(visual->green_mask), bs = MaskShift(visual->blue_mask);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint32_t rgb = panel.pixels[static_cast<size_t>(y) * width + x];
            const unsigned long pixel = ((static_cast<unsigned long>(rgb >> 16 & 0xFF) << rs) & visual->red_mask) |
                                        ((static_cast<unsigned long>(rgb >> 8 & 0xFF) << gs) & visual->green_mask) |
                                        ((static_cast<unsigned long>(rgb & 0xFF) << bs) & visual->blue_mask);
            XPutPixel(image, x, y, pixel);
        }
    // The pixmap takes the host's depth so it can serve as the background of a window of that
    // depth.
    const Pixmap pixmap = XCreatePixmap(display, panel.xWindow, static_cast<unsigned>(width),
                                        static_cast<unsigned>(height), static_cast<unsigned>(host.depth));
    GC gc = XCreateGC(display, pixmap, 0, nullptr);
    XPutImage(display, pixmap, gc, image, 0, 0, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XFreeGC(display, gc);
    XDestroyImage(image);
    XSetWindowBackgroundPixmap(display, panel.xWindow, pixmap);
    if (panel.xPixmap) XFreePixmap(display, panel.xPixmap);
    panel.xPixmap = pixmap;
}

void PanelShowX(const WindowObject& host, Panel& panel)
{
    Display* display = nullptr;
    ::Window parent = 0;
    if (!SdlLive(host) || !XWindowOf(host.sdl, &display, &parent)) return;
    XWindowAttributes attributes;
    // Pixels of the host's own visual, whose channels have masks.
    if (!XGetWindowAttributes(display, parent, &attributes) ||
        (attributes.visual->c_class != TrueColor && attributes.visual->c_class != DirectColor))
        return;
    // A panel moved to another SDL window loses its old X window, which is a child of the old
    // host.
    if (panel.xWindow && panel.xHost != host.sdl) PanelDrop(panel);
    const RECT& r = panel.rect;
    // Returns early when the panel is already mapped with the same rectangle and the same pixels,
    // so an unchanged panel causes no X traffic beyond the comparison.
    if (panel.xWindow && panel.xMapped && panel.xPixels == panel.pixels && r.left == panel.xRect.left &&
        r.top == panel.xRect.top && r.right == panel.xRect.right && r.bottom == panel.xRect.bottom)
        return;
    const int width = panel.rect.right - panel.rect.left, height = panel.rect.bottom - panel.rect.top;
    if (!panel.xWindow) {
        XSetWindowAttributes set{};
        set.colormap = attributes.colormap;
        set.border_pixel = 0;
        set.background_pixel = 0;
        // Button presses and releases go to this child window rather than SDL's window;
        // ChromeX11Event routes them.
        set.event_mask = ButtonPressMask | ButtonReleaseMask;
        panel.xWindow = XCreateWindow(display, parent, panel.rect.left, panel.rect.top, static_cast<unsigned>(width),
                                      static_cast<unsigned>(height), 0, attributes.depth, InputOutput,
                                      attributes.visual, CWColormap | CWBorderPixel | CWBackPixel | CWEventMask, &set);
        panel.xHost = host.sdl;
    }
    PanelPutPixels(display, attributes, panel);
    XMoveResizeWindow(display, panel.xWindow, panel.rect.left, panel.rect.top, static_cast<unsigned>(width),
                      static_cast<unsigned>(height));
    XMapRaised(display, panel.xWindow);
    // Clearing repaints the window from its new background pixmap.
    XClearWindow(display, panel.xWindow);
    XFlush(display);
    // These remembered values are what the early-return check compares against next time.
    panel.xRect = panel.rect;
    panel.xPixels = panel.pixels;
    panel.xMapped = true;
}

// The characters handed to the font to measure or draw (ChromeTextUnits).
std::atomic<uint64_t> gTextUnits{0};

// The user-interface font and a context to measure and draw with.
HDC TextDc()
{
    // Built once on first call. If the font cannot be made, the DC keeps its default font; if the
    // DC cannot be made, callers get null and check for it.
    static HDC dc = [] {
        HDC made = CreateCompatibleDC(nullptr);
        HFONT font = CreateFontW(-12, 0, 0, 0, FW_NORMAL, 0, 0, 0, SHIFTJIS_CHARSET, 0, 0, 0, 0, u"MS UI Gothic");
        if (made && font) SelectObject(made, font);
        return made;
    }();
    return dc;
}

}  // namespace

// ---- Panels ------------------------------------------------------------------------------------

void PanelReset(Panel& panel, const RECT& rect, uint32_t rgb)
{
    panel.rect = rect;
    // Negative sizes clamp to zero: left 10 and right 5 gives width 0 and right 10, so width times
    // height never goes negative.
    const int width = std::max(0, static_cast<int>(rect.right - rect.left));
    const int height = std::max(0, static_cast<int>(rect.bottom - rect.top));
    panel.rect.right = rect.left + width, panel.rect.bottom = rect.top + height;
    panel.pixels.assign(static_cast<size_t>(width) * height, rgb);
}

void PanelShow(const WindowObject& host, Panel& panel)
{
    // An empty panel is hidden rather than given a zero-sized X window.
    panel.shown = panel.rect.right > panel.rect.left && panel.rect.bottom > panel.rect.top;
    if (panel.shown) PanelShowX(host, panel);
    else PanelHide(panel);
}

void PanelHide(Panel& panel)
{
    panel.shown = false;
    Display* display = nullptr;
    ::Window parent = 0;
    // X calls happen only on the SDL thread and only while the host still has an X window; in
    // every case the panel is marked unmapped.
    if (panel.xWindow && panel.xMapped && OnSdlThread() && XWindowOf(panel.xHost, &display, &parent)) {
        XUnmapWindow(display, panel.xWindow);
        XFlush(display);
    }
    panel.xMapped = false;
}

void PanelDrop(Panel& panel)
{
    Display* display = nullptr;
    ::Window parent = 0;
    // The X window goes with its host's; an SDL window that is gone names
    // no display any more.
    if (panel.xWindow && OnSdlThread() && XWindowOf(panel.xHost, &display, &parent)) {
        XDestroyWindow(display, panel.xWindow);
        if (panel.xPixmap) XFreePixmap(display, panel.xPixmap);
        XFlush(display);
    }
    // The handles are cleared even when no X call was made, so the next PanelShowX builds a fresh
    // window on the current host.
    panel.xWindow = 0, panel.xPixmap = 0, panel.xHost = nullptr;
    panel.xMapped = false;
    panel.xPixels.clear();
}

bool PanelHit(const Panel& panel, int x, int y)
{
    // The right and bottom edges are exclusive, and a hidden panel never hits.
    return panel.shown && x >= panel.rect.left && x < panel.rect.right && y >= panel.rect.top && y < panel.rect.bottom;
}

void PanelFill(Panel& panel, const RECT& rect, uint32_t rgb)
{
    const int width = panel.rect.right - panel.rect.left, height = panel.rect.bottom - panel.rect.top;
    // The rectangle is in panel coordinates and is clipped to the panel: left -5 and right 10 on
    // an 8-wide panel fills columns 0 to 7.
    const int x0 = std::max(0, static_cast<int>(rect.left)), x1 = std::min(width, static_cast<int>(rect.right));
    const int y0 = std::max(0, static_cast<int>(rect.top)), y1 = std::min(height, static_cast<int>(rect.bottom));
    for (int y = y0; y < y1; ++y)
        std::fill_n(panel.pixels.begin() + static_cast<ptrdiff_t>(y) * width + x0, std::max(0, x1 - x0), rgb);
}

void PanelBevel(Panel& panel, const RECT& r, bool raised)
{
    // Raised puts the light edge at top and left and the dark edge at bottom and right; sunken
    // swaps them. The dark edges are drawn last, so they win at the corners.
    const uint32_t light = raised ? 0xFFFFFF : 0x808080, dark = raised ? 0x808080 : 0xFFFFFF;
    PanelFill(panel, RECT{r.left, r.top, r.right, r.top + 1}, light);
    PanelFill(panel, RECT{r.left, r.top, r.left + 1, r.bottom}, light);
    PanelFill(panel, RECT{r.left, r.bottom - 1, r.right, r.bottom}, dark);
    PanelFill(panel, RECT{r.right - 1, r.top, r.right, r.bottom}, dark);
}

int TextWidth(const std::u16string& text)
{
    SIZE size{};
    HDC dc = TextDc();
    // Returns 0 for empty text, a missing DC or a failed measurement; only text that was measured
    // is counted in gTextUnits.
    if (!dc || text.empty() || !GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size)) return 0;
    gTextUnits += text.size();
    return size.cx;
}

// Limits the characters measured to space plus one line height, with negative space taken as 0:
// space 100 and 16-pixel lines give 116.
size_t TextFitMost(int space) { return static_cast<size_t>(std::max(0, space) + TextLineHeight()); }

TextFit TextFitIn(std::u16string_view text, int space)
{
    TextFit fit{0, 0};
    HDC dc = TextDc();
    if (!dc) return fit;
    const size_t reach = TextFitMost(space), most = std::min(text.size(), reach);
    // One character at a time: the font's widths add up, so the sum is the
    // width of the whole run.
    for (; fit.count < most && fit.width < static_cast<int>(reach); ++fit.count) {
        SIZE size{};
        // A character that fails to measure adds no width but is still counted.
        if (GetTextExtentPoint32W(dc, &text[fit.count], 1, &size)) fit.width += size.cx;
    }
    gTextUnits += fit.count;
    return fit;
}

uint64_t ChromeTextUnits() { return gTextUnits; }

int TextLineHeight()
{
    TEXTMETRICW metrics{};
    HDC dc = TextDc();
    // Falls back to 16 pixels when there is no DC, the metrics fail, or the height is not
    // positive.
    if (!dc || !GetTextMetricsW(dc, &metrics) || metrics.tmHeight <= 0) return 16;
    return metrics.tmHeight;
}

void PanelText(Panel& panel, int x, int y, std::u16string_view whole, uint32_t rgb)
{
    HDC dc = TextDc();
    TEXTMETRICW metrics{};
    if (!dc || whole.empty() || !GetTextMetricsW(dc, &metrics)) return;
    // Only what can show: the text up to the panel's right edge.
    const TextFit fit = TextFitIn(whole, panel.rect.right - panel.rect.left - x);
    const std::u16string_view text = whole.substr(0, fit.count);
    const SIZE size{fit.width, metrics.tmHeight};
    if (size.cx <= 0 || size.cy <= 0) return;
    // The glyphs are drawn as 1 into a section of 0 and copied as the colour.
    struct {
        BITMAPINFOHEADER header;
        RGBQUAD colours[256];
    } info{};
    // An 8-bit top-down section (negative height) with an all-zero palette, as wide as the fitted
    // run and as tall as the font.
    info.header = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), size.cx, -size.cy, 1, 8, BI_RGB, 0, 0, 0, 256, 0};
    void* bits = nullptr;
    HBITMAP section = CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!section) return;
    HGDIOBJ old = SelectObject(dc, section);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(1, 1, 1));
    TextOutW(dc, 0, 0, text.data(), static_cast<int>(text.size()));
    gTextUnits += text.size();
    // DIB rows are padded to 4 bytes: a width of 37 gives a pitch of 40.
    const int pitch = (size.cx + 3) / 4 * 4;
    const int width = panel.rect.right - panel.rect.left, height = panel.rect.bottom - panel.rect.top;
    const auto* glyphs = static_cast<const uint8_t*>(bits);
    for (int row = 0; row < size.cy; ++row)
        for (int column = 0; column < size.cx; ++column) {
            const int px = x + column, py = y + row;
            // Only nonzero glyph bytes are copied, and each one is clipped to the panel, so the
            // pixels under the text's background are left untouched.
            if (glyphs[static_cast<size_t>(row) * pitch + column] && px >= 0 && py >= 0 && px < width && py < height)
                panel.pixels[static_cast<size_t>(py) * width + px] = rgb;
        }
    // The previous bitmap is selected back before the section is deleted, since GDI does not
    // delete a bitmap that is still selected into a DC.
    SelectObject(dc, old);
    DeleteObject(section);
}

// ---- The rows above the client area ---------------------------------------------------------------

int MenuBarRowsAbove(const WindowObject& window)
{
    // Only a top-level window with a menu and the full WS_CAPTION bits gets menu-bar rows.
    return window.menu && !window.parent && (window.style & WS_CAPTION) == WS_CAPTION ? kMenuBarRows : 0;
}

void SdlGeometry(const WindowObject& window, RECT* onScreen)
{
    ClientGeometry(window, onScreen);
    // The SDL window reaches above the client area by the menu-bar rows; without a menu bar the
    // two rectangles are the same.
    onScreen->top -= MenuBarRowsAbove(window);
}

int WindowRowsAboveClient(HWND handle)
{
    std::lock_guard<std::recursive_mutex> lock(UserMutex());
    const WindowObject* window = FindWindowObject(handle);
    return window ? MenuBarRowsAbove(*window) : 0;
}

// ---- Routing -------------------------------------------------------------------------------------

namespace {

std::vector<WindowObject*> ToolbarsOf(HWND parent)
{
    std::vector<WindowObject*> toolbars;
    // Only windows of the calling thread are scanned. ChromeMouse takes UserMutex around the call.
    for (WindowObject* child : WindowsOfThread(GetCurrentThreadId()))
        if (child->parent == parent && IsToolbar(*child)) toolbars.push_back(child);
    return toolbars;
}

}  // namespace

void ChromeLayout(WindowObject& window)
{
    // Child windows carry no chrome of their own, so only top-level windows lay out menus and
    // toolbars.
    if (window.parent) return;
    MenuLayout(window);
    for (WindowObject* toolbar : ToolbarsOf(window.handle)) ToolbarLayout(*toolbar, window);
    WindowShapeApply(window);
}

void ChromeRebind(WindowObject& window)
{
    if (window.parent) return;
    MenuRebind(window);
    for (WindowObject* toolbar : ToolbarsOf(window.handle)) ToolbarRebind(*toolbar, window);
    WindowShapeApply(window);
    // Sets or removes the drop-target property on the window's current X window to match
    // acceptFiles.
    DropAcceptApply(window);
}

void ChromeForget(HWND window)
{
    MenuForget(window);
    WindowRegionForget(window);
}

bool ChromeMouse(HWND window, bool down, int button, int x, int y)
{
    // Any button closes an open menu; only the left one works the items.
    if (MenuMouse(window, down, button == 1 ? x : -1, button == 1 ? y : -1)) return true;
    // Toolbars react only to the left button.
    if (button != 1) return false;
    // The handles are gathered under the lock, and the lock is released before ToolbarMouse runs.
    std::vector<HWND> toolbars;
    {
        std::lock_guard<std::recursive_mutex> lock(UserMutex());
        for (WindowObject* toolbar : ToolbarsOf(window)) toolbars.push_back(toolbar->handle);
    }
    // The first toolbar that takes the click ends the search.
    for (HWND toolbar : toolbars)
        if (ToolbarMouse(toolbar, down, x, y)) return true;
    return false;
}

void ChromeX11Event(const SDL_SysWMmsg& message)
{
    // Handles only left-button presses and releases on a menu or toolbar panel's own X window; the
    // click is passed on in the owner's coordinates.
    if (message.subsystem != SDL_SYSWM_X11) return;
    const XEvent& event = message.msg.x11.event;
    if (event.type != ButtonPress && event.type != ButtonRelease) return;
    if (event.xbutton.button != Button1) return;
    const bool down = event.type == ButtonPress;
    HWND owner = nullptr;
    RECT rect{};
    bool menu = false;
    {
        std::lock_guard<std::recursive_mutex> lock(UserMutex());
        if (MenuPanelOfXWindow(event.xbutton.window, &owner, &rect)) menu = true;
        else if (!ToolbarPanelOfXWindow(event.xbutton.window, &owner, &rect)) return;
    }
    // Event coordinates are relative to the panel's X window, so adding the panel rectangle gives
    // owner coordinates: a click at (5,3) on a panel at (0,20) becomes (5,23).
    const int x = rect.left + event.xbutton.x, y = rect.top + event.xbutton.y;
    if (menu) MenuMouse(owner, down, x, y);
    else ToolbarMouse(owner, down, x, y);
}

}  // namespace KyPlatform
