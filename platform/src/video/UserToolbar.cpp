// The toolbar control: a child window along the top of its parent's client
// area whose buttons show images of the bitmaps added to it. The layer
// draws it as a panel over the parent's SDL window.
#include <algorithm>
#include <map>

#include "UserChrome.h"
#include "win/gdi_dib.h"
#include "win/kernel.h"
#include "win/shell.h"

namespace KyPlatform {
namespace {

// One added button. For a separator, image is -1 and separatorWidth holds the width given in
// iBitmap, where 0 means kSeparatorWidth. For any other button, separatorWidth is 0 and image
// indexes the strip.
struct ToolbarButton {
    int image;
    int id;
    BYTE state;
    BYTE style;
    int separatorWidth;
};

// Per-toolbar state, kept in Toolbars() under the toolbar's handle from WM_CREATE to WM_NCDESTROY.
// imageWidth and imageHeight fix the strip's layout, so TB_SETBITMAPSIZE refuses to change them
// once any image is added.
struct ToolbarState {
    int imageWidth = 16, imageHeight = 15;
    int buttonWidth = 0, buttonHeight = 0;  // 0: the images' size and the frame
    // Every image added, side by side in one strip of imageHeight rows.
    int imageCount = 0;
    // Row-major: row y holds imageWidth * imageCount pixels, and pixel (c, y) of image i sits at y
    // * stripWidth + i * imageWidth + c. With 16-wide images and 3 added, stripWidth is 48, so
    // pixel (2, 5) of image 1 is element 5 * 48 + 16 + 2 = 258.
    std::vector<uint32_t> images;
    std::vector<ToolbarButton> buttons;
    // One rectangle per button at the same index, separators included; Draw rebuilds them and
    // ToolbarMouse hit-tests against them.
    std::vector<RECT> buttonRects;  // panel coordinates
    // Index into buttons of the button held down by the mouse, or -1 for none.
    int pressed = -1;
    // Taken from the window at WM_CREATE; a click's WM_COMMAND is posted here.
    HWND parent = nullptr;
    Panel panel;
};

// The map is allocated once and never deleted, so no destructor runs on it at exit. Entries are
// reached through FindState, whose pointers stay valid until the entry is erased.
std::map<HWND, ToolbarState>& Toolbars()
{
    static auto* toolbars = new std::map<HWND, ToolbarState>();
    return *toolbars;
}

// With the default 16 by 15 images, a button is 23 by 22 and the strip is 22 + 6 = 28 rows high.
constexpr int kButtonFrame = 7;     // a button is its image and this much
constexpr int kToolbarBorder = 6;   // the strip is its buttons and this much
constexpr int kSeparatorWidth = 8;  // a separator with no width of its own

ToolbarState* FindState(HWND toolbar)
{
    auto found = Toolbars().find(toolbar);
    return found == Toolbars().end() ? nullptr : &found->second;
}

// A button size of 0 from TB_SETBUTTONSIZE falls back to the image size plus kButtonFrame, here
// and in ButtonHeight.
int ButtonWidth(const ToolbarState& state)
{
    return state.buttonWidth > 0 ? state.buttonWidth : state.imageWidth + kButtonFrame;
}
int ButtonHeight(const ToolbarState& state)
{
    return state.buttonHeight > 0 ? state.buttonHeight : state.imageHeight + kButtonFrame;
}

// Resizes the panel to width by the strip's height, keeping its top-left corner, then paints it
// afresh. Buttons are laid out left to right from x = 4 and their rectangles recorded for
// hit-testing. Each call rebuilds every pixel and rectangle, so any state change only needs a
// Relayout.
void Draw(ToolbarState& state, int width)
{
    const int height = ButtonHeight(state) + kToolbarBorder;
    const RECT rect = state.panel.rect;
    PanelReset(state.panel, RECT{rect.left, rect.top, rect.left + width, rect.top + height}, kFaceColour);
    // An etched line along the top.
    PanelFill(state.panel, RECT{0, 0, width, 1}, 0xA0A0A0);
    PanelFill(state.panel, RECT{0, 1, width, 2}, 0xFFFFFF);
    state.buttonRects.clear();
    int x = 4;
    // Buttons start below the two-row etched line, centred in the rest of the border: 2 + (6 - 2)
    // / 2 = 4, so a 22-high button fills rows 4 to 25 of a 28-row strip.
    const int top = 2 + (kToolbarBorder - 2) / 2;
    for (size_t i = 0; i < state.buttons.size(); ++i) {
        const ToolbarButton& button = state.buttons[i];
        if (button.style & BTNS_SEP) {
            const int w = button.separatorWidth > 0 ? button.separatorWidth : kSeparatorWidth;
            state.buttonRects.push_back(RECT{x, top, x + w, top + ButtonHeight(state)});
            // A dark column and a light column meet at the separator's middle, leaving a pixel at
            // top and bottom: for w = 8 they are columns x + 3 and x + 4.
            PanelFill(state.panel, RECT{x + w / 2 - 1, top + 1, x + w / 2, top + ButtonHeight(state) - 1}, 0x808080);
            PanelFill(state.panel, RECT{x + w / 2, top + 1, x + w / 2 + 1, top + ButtonHeight(state) - 1}, 0xFFFFFF);
            x += w;
            continue;
        }
        const RECT b{x, top, x + ButtonWidth(state), top + ButtonHeight(state)};
        state.buttonRects.push_back(b);
        // The held button gets the other bevel, and its image moves one pixel right and down.
        const bool pressed = static_cast<int>(i) == state.pressed;
        PanelBevel(state.panel, b, !pressed);
        const bool enabled = (button.state & TBSTATE_ENABLED) != 0;
        // The image is centred in the button: (23 - 16) / 2 = 3 pixels in for the default sizes.
        const int ix = b.left + (ButtonWidth(state) - state.imageWidth) / 2 + (pressed ? 1 : 0);
        const int iy = b.top + (ButtonHeight(state) - state.imageHeight) / 2 + (pressed ? 1 : 0);
        // An index outside the strip, such as the -1 of a button added with no image, leaves a
        // bare bevelled button.
        if (button.image >= 0 && button.image < state.imageCount) {
            const int stripWidth = state.imageWidth * state.imageCount;
            const int pitch = static_cast<int>(state.panel.rect.right - state.panel.rect.left);
            const int panelHeight = static_cast<int>(state.panel.rect.bottom - state.panel.rect.top);
            for (int y = 0; y < state.imageHeight; ++y)
                for (int column = 0; column < state.imageWidth; ++column) {
                    const int px = ix + column, py = iy + y;
                    // Pixels beyond the panel are skipped, so buttons past the right edge of a
                    // narrow parent are cut off.
                    if (px < 0 || py < 0 || px >= pitch || py >= panelHeight) continue;
                    uint32_t rgb = state.images[static_cast<size_t>(y) * stripWidth +
                                                static_cast<size_t>(button.image) * state.imageWidth + column];
                    // A disabled button's image is faded towards the face.
                    if (!enabled) rgb = (rgb >> 1 & 0x7F7F7F) + (kFaceColour >> 1 & 0x7F7F7F);
                    state.panel.pixels[static_cast<size_t>(py) * pitch + px] = rgb;
                }
        }
        x += ButtonWidth(state);
    }
}

// Places the toolbar along the top of the parent's client area and draws it.
void Place(WindowObject& toolbar, const WindowObject& parent, ToolbarState& state)
{
    RECT client;
    ClientGeometry(parent, &client);
    const int width = std::max(0, static_cast<int>(client.right - client.left));
    const int height = ButtonHeight(state) + kToolbarBorder;
    // The toolbar's window rectangle is in screen coordinates, across the top of the parent's
    // client area.
    toolbar.windowRect = RECT{client.left, client.top, client.left + width, client.top + height};
    const int above = MenuBarRowsAbove(parent);
    // The panel lies in the parent's SDL window, just below the menu bar rows the layer draws
    // there. It must be set before Draw, which keeps its top-left corner.
    state.panel.rect = RECT{0, above, width, above + height};
    Draw(state, width);
    // The panel shows only while both the toolbar and its parent are visible.
    if (toolbar.visible && parent.visible) PanelShow(parent, state.panel);
    else PanelHide(state.panel);
}

// The parent of a toolbar, with UserMutex held.
WindowObject* ParentOf(HWND toolbar)
{
    WindowObject* window = FindWindowObject(toolbar);
    return window && window->parent ? FindWindowObject(window->parent) : nullptr;
}

// Does nothing when the toolbar, its parent or its state is not found.
void Relayout(HWND toolbar)
{
    WindowObject* window = FindWindowObject(toolbar);
    WindowObject* parent = ParentOf(toolbar);
    ToolbarState* state = FindState(toolbar);
    if (window && parent && state) Place(*window, *parent, *state);
}

// Copies `count` images of a DIB section into the strip; the first one's
// index, or -1.
LRESULT AddBitmap(ToolbarState& state, int count, const TBADDBITMAP* add)
{
    // Only a DIB section passed through nID, with hInst null and 24 or 32 bits per pixel, is
    // accepted; anything else returns -1 and leaves the strip as it was.
    BITMAPINFOHEADER header{};
    void* bits = nullptr;
    if (!add || add->hInst || count <= 0 || !DibSectionQuery(reinterpret_cast<HBITMAP>(add->nID), &header, &bits) ||
        (header.biBitCount != 24 && header.biBitCount != 32))
        return -1;
    const int width = header.biWidth, height = header.biHeight < 0 ? -header.biHeight : header.biHeight;
    // The bitmap must hold count images side by side at the current image size; extra width or
    // rows are ignored.
    if (width < count * state.imageWidth || height < state.imageHeight) return -1;
    DibView dib{};
    dib.bits = static_cast<const uint8_t*>(bits);
    dib.width = width;
    dib.height = height;
    dib.bottomUp = header.biHeight > 0;
    dib.bitCount = header.biBitCount;
    dib.masks[0] = 0xFF0000, dib.masks[1] = 0xFF00, dib.masks[2] = 0xFF;
    // Rows are padded to four bytes: a 48-wide 24-bit bitmap has (48 * 24 + 31) / 32 * 4 = 144
    // bytes a row.
    dib.rowBytes = (static_cast<size_t>(width) * dib.bitCount + 31) / 32 * 4;
    const int oldWidth = state.imageWidth * state.imageCount;
    const int newWidth = oldWidth + state.imageWidth * count;
    // Every row widens, so a new strip is built and the old rows are copied across at the new
    // pitch. Adding 2 images of 16 to 3 takes the rows from 48 to 80 pixels.
    std::vector<uint32_t> strip(static_cast<size_t>(newWidth) * state.imageHeight);
    for (int y = 0; y < state.imageHeight; ++y) {
        std::copy_n(state.images.begin() + static_cast<ptrdiff_t>(y) * oldWidth, oldWidth,
                    strip.begin() + static_cast<ptrdiff_t>(y) * newWidth);
        for (int x = 0; x < state.imageWidth * count; ++x)
            strip[static_cast<size_t>(y) * newWidth + oldWidth + x] = DibPixelRgb(dib, x, y);
    }
    state.images = std::move(strip);
    const int first = state.imageCount;
    state.imageCount += count;
    // The first new image's index is what a button's iBitmap names to show it.
    return first;
}

// The toolbar's own messages, with UserMutex held; *handled false for the
// rest, which go to DefWindowProcW.
LRESULT ToolbarMessage(HWND toolbar, UINT message, WPARAM wParam, LPARAM lParam, bool* handled)
{
    *handled = true;
    if (message == WM_CREATE) {
        // The state is made here, before Relayout, so the first layout finds it.
        ToolbarState& state = Toolbars()[toolbar];
        if (WindowObject* window = FindWindowObject(toolbar)) state.parent = window->parent;
        Relayout(toolbar);
        return 0;
    }
    ToolbarState* state = FindState(toolbar);
    if (message == WM_NCDESTROY) {
        // The panel is dropped before the state goes. Erasing a handle with no state does nothing.
        if (state) PanelDrop(state->panel);
        Toolbars().erase(toolbar);
        return 0;
    }
    // Messages arriving before WM_CREATE or after WM_NCDESTROY go to DefWindowProcW.
    if (!state) {
        *handled = false;
        return 0;
    }
    switch (message) {
    // The structure size is accepted and ignored.
    case TB_BUTTONSTRUCTSIZE: return 0;
    case TB_SETBITMAPSIZE:
        // A zero width or height is refused, as is any change once the strip holds images.
        if (state->imageCount > 0 || LOWORD(lParam) == 0 || HIWORD(lParam) == 0) return FALSE;
        state->imageWidth = LOWORD(lParam), state->imageHeight = HIWORD(lParam);
        Relayout(toolbar);
        return TRUE;
    case TB_SETBUTTONSIZE:
        // Zero in either word returns that side to the image size plus kButtonFrame.
        state->buttonWidth = LOWORD(lParam), state->buttonHeight = HIWORD(lParam);
        Relayout(toolbar);
        return TRUE;
    case TB_ADDBITMAP: return AddBitmap(*state, static_cast<int>(wParam), reinterpret_cast<const TBADDBITMAP*>(lParam));
    case TB_ADDBUTTONSW: {
        const auto* buttons = reinterpret_cast<const TBBUTTON*>(lParam);
        if (!buttons) return FALSE;
        for (WPARAM i = 0; i < wParam; ++i) {
            const TBBUTTON& b = buttons[i];
            // For a separator, iBitmap carries its width and no image. TB_GETBUTTON reverses this
            // mapping.
            state->buttons.push_back(ToolbarButton{b.fsStyle & BTNS_SEP ? -1 : b.iBitmap, b.idCommand, b.fsState,
                                                   b.fsStyle, b.fsStyle & BTNS_SEP ? b.iBitmap : 0});
        }
        Relayout(toolbar);
        return TRUE;
    }
    case TB_DELETEBUTTON:
        // The index is unsigned, so a negative value passed in is too large and refused.
        if (wParam >= state->buttons.size()) return FALSE;
        state->buttons.erase(state->buttons.begin() + static_cast<ptrdiff_t>(wParam));
        // Indexes after the erased button shift down by one, so any held press is let go.
        state->pressed = -1;
        Relayout(toolbar);
        return TRUE;
    case TB_BUTTONCOUNT: return static_cast<LRESULT>(state->buttons.size());
    case TB_COMMANDTOINDEX:
        // Returns the first non-separator button with the command, or -1.
        for (size_t i = 0; i < state->buttons.size(); ++i)
            if (state->buttons[i].id == static_cast<int>(wParam) && !(state->buttons[i].style & BTNS_SEP))
                return static_cast<LRESULT>(i);
        return -1;
    case TB_GETBUTTON: {
        auto* out = reinterpret_cast<TBBUTTON*>(lParam);
        if (!out || wParam >= state->buttons.size()) return FALSE;
        const ToolbarButton& b = state->buttons[wParam];
        *out = TBBUTTON{};
        out->iBitmap = b.style & BTNS_SEP ? b.separatorWidth : b.image;
        out->idCommand = b.id;
        out->fsState = b.state;
        out->fsStyle = b.style;
        return TRUE;
    }
    case TB_ENABLEBUTTON:
        // Only the first button with the command changes; a nonzero low word of lParam enables it
        // and zero disables it.
        for (ToolbarButton& b : state->buttons)
            if (b.id == static_cast<int>(wParam)) {
                b.state =
                    static_cast<BYTE>(LOWORD(lParam) ? (b.state | TBSTATE_ENABLED) : (b.state & ~TBSTATE_ENABLED));
                Relayout(toolbar);
                return TRUE;
            }
        return FALSE;
    // Both re-place the strip across the parent's current client width and show or hide the panel
    // to match visibility.
    case TB_AUTOSIZE: Relayout(toolbar); return 0;
    case WM_SHOWWINDOW: Relayout(toolbar); return 0;
    default: *handled = false; return 0;
    }
}

LRESULT CALLBACK ToolbarProcedure(HWND toolbar, UINT message, WPARAM wParam, LPARAM lParam)
{
    {
        // The lock is held only while the toolbar's own handling runs; it is released before
        // DefWindowProcW.
        std::lock_guard<std::recursive_mutex> lock(UserMutex());
        bool handled = false;
        const LRESULT result = ToolbarMessage(toolbar, message, wParam, lParam, &handled);
        if (handled) return result;
    }
    return DefWindowProcW(toolbar, message, wParam, lParam);
}

}  // namespace

void CommonControlsRegister()
{
    std::lock_guard<std::recursive_mutex> lock(UserMutex());
    // The class gets no cursor, so DefWindowProcW's WM_SETCURSOR handling sets a null cursor over
    // the toolbar.
    WNDCLASSEXW toolbarClass{};
    toolbarClass.cbSize = sizeof toolbarClass;
    toolbarClass.style = CS_HREDRAW | CS_VREDRAW;
    toolbarClass.lpfnWndProc = ToolbarProcedure;
    toolbarClass.lpszClassName = TOOLBARCLASSNAMEW;
    RegisterClassExW(&toolbarClass);  // once; later calls find it registered
}

// A window is a toolbar when it has a parent and toolbar state under its handle.
bool IsToolbar(const WindowObject& window) { return window.parent && FindState(window.handle) != nullptr; }

void ToolbarLayout(WindowObject& toolbar, const WindowObject& parent)
{
    if (ToolbarState* state = FindState(toolbar.handle)) Place(toolbar, parent, *state);
}

void ToolbarRebind(WindowObject& toolbar, const WindowObject& parent)
{
    ToolbarState* state = FindState(toolbar.handle);
    if (!state) return;
    // Unlike ToolbarLayout, this drops the panel before placing and drawing it again.
    PanelDrop(state->panel);
    Place(toolbar, parent, *state);
}

// Finds the toolbar whose panel is on the given X window, giving its handle and the panel's
// rectangle in the parent's SDL window.
bool ToolbarPanelOfXWindow(unsigned long xWindow, HWND* toolbar, RECT* rect)
{
    for (auto& [handle, state] : Toolbars())
        if (state.panel.xWindow == xWindow) {
            *toolbar = handle;
            *rect = state.panel.rect;
            return true;
        }
    return false;
}

// Takes a mouse press or release at x, y in the coordinates of the panel's rectangle. A press on
// an enabled, non-separator button holds it; a release over the same held button posts WM_COMMAND
// to the parent. Returns whether the toolbar took the event.
bool ToolbarMouse(HWND toolbar, bool down, int x, int y)
{
    HWND parent = nullptr;
    int command = 0;
    bool clicked = false;
    {
        std::lock_guard<std::recursive_mutex> lock(UserMutex());
        ToolbarState* state = FindState(toolbar);
        if (!state) return false;
        const bool inside = PanelHit(state->panel, x, y);
        int index = -1;
        if (inside)
            for (size_t i = 0; i < state->buttonRects.size(); ++i) {
                const RECT& r = state->buttonRects[i];
                // The point is moved into panel coordinates, which the button rectangles use.
                const int px = x - state->panel.rect.left, py = y - state->panel.rect.top;
                if (px >= r.left && px < r.right && py >= r.top && py < r.bottom) index = static_cast<int>(i);
            }
        const ToolbarButton* button = index >= 0 ? &state->buttons[static_cast<size_t>(index)] : nullptr;
        const bool usable = button && !(button->style & BTNS_SEP) && (button->state & TBSTATE_ENABLED);
        const int wasPressed = state->pressed;
        if (down) {
            state->pressed = usable ? index : -1;
        } else {
            if (usable && index == wasPressed) {
                parent = state->parent;
                command = button->id;
                clicked = true;
            }
            state->pressed = -1;
        }
        if (state->pressed != wasPressed) Relayout(toolbar);
        // An event outside the strip belongs to the toolbar only while a press is held, so a
        // release outside still ends the press.
        if (!inside && wasPressed < 0) return false;
    }
    // Posting happens after the lock is released; wParam carries the command with a zero high
    // word, and lParam carries the toolbar.
    if (clicked) PostToWindow(parent, WM_COMMAND, MAKEWPARAM(command, 0), reinterpret_cast<LPARAM>(toolbar));
    return true;
}

}  // namespace KyPlatform

// No bitmap loads by name; toolbar images come from DIB sections through TB_ADDBITMAP.
HBITMAP LoadBitmapW(HINSTANCE, LPCWSTR) { return nullptr; }
