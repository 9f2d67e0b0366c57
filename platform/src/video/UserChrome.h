#pragma once
// What the layer draws over its windows itself: menu bars, open menus and
// toolbars. Each is a panel: a rectangle of the layer's own pixels at the
// top of a window's SDL window. On X11 a panel is a child X window of the
// SDL window whose background holds the pixels, so the server shows it
// whatever the program draws beneath it (through GL or the window surface)
// and sends its clicks to the layer; elsewhere the pixels are only kept and
// the clicks found by position.
#include <string>
#include <string_view>
#include <vector>

#include "UserInternal.h"

struct SDL_Window;

namespace KyPlatform {

struct Panel {
    RECT rect{};                   // SDL window coordinates
    std::vector<uint32_t> pixels;  // 0x00RRGGBB, rows top-down, rect's size
    bool shown = false;
    unsigned long xWindow = 0;  // the X window and the pixmap of its background
    unsigned long xPixmap = 0;
    SDL_Window* xHost = nullptr;  // the SDL window the X window is a child of
    // What the X window shows, so that an unchanged panel is not sent again.
    RECT xRect{};
    std::vector<uint32_t> xPixels;
    bool xMapped = false;
};

// Sizes the pixels to the rectangle (filled with the colour).
void PanelReset(Panel& panel, const RECT& rect, uint32_t rgb);
// Shows the panel's pixels at its rectangle over the host's SDL window.
void PanelShow(const WindowObject& host, Panel& panel);
// Takes the panel off the screen; its pixels stay.
void PanelHide(Panel& panel);
// Frees the panel's X window (after its host's SDL window was made anew, or
// when the panel goes).
void PanelDrop(Panel& panel);
bool PanelHit(const Panel& panel, int x, int y);

// Drawing into a panel, in panel coordinates, clipped to it.
void PanelFill(Panel& panel, const RECT& rect, uint32_t rgb);
// A bevel: light top and left edges, dark bottom and right (raised), or the
// other way round.
void PanelBevel(Panel& panel, const RECT& rect, bool raised);
// Text in the layer's user-interface font, its top at y: only as much of it
// as reaches into the panel is measured and drawn (TextFitIn).
void PanelText(Panel& panel, int x, int y, std::u16string_view text, uint32_t rgb);
int TextWidth(const std::u16string& text);
// How much of a text shows in `space` pixels from its start: the number of
// its leading characters that are measured and their width. Only those are
// measured, one at a time, while the width is short of the space by less
// than a line's height (a glyph may reach back over its own start) and no
// more of them than that many pixels (marks that take no room do not go on
// for ever). A text that fits comes back whole with its width; one that does
// not, with a width past the space.
struct TextFit {
    size_t count;
    int width;
};
TextFit TextFitIn(std::u16string_view text, int space);
// The most characters TextFitIn takes in that space.
size_t TextFitMost(int space);
// The height of a line of that font.
int TextLineHeight();
constexpr uint32_t kFaceColour = 0xF0F0F0;
constexpr uint32_t kTextColour = 0x000000;
constexpr uint32_t kGreyTextColour = 0x808080;
constexpr uint32_t kHighlightColour = 0x3399FF;
constexpr uint32_t kHighlightTextColour = 0xFFFFFF;

// ---- Menus (UserMenu.cpp) ----------------------------------------------------------------
// Places and draws the window's menu bar (and the open menu) after a change.
void MenuLayout(WindowObject& window);
// The window's menu panels again on a new X window.
void MenuRebind(WindowObject& window);
// A mouse event at SDL coordinates: true when the menu bar or the open menu
// took it. Messages it causes are sent once UserMutex is released: call
// without it.
bool MenuMouse(HWND window, bool down, int x, int y);
// The window's menu panels go.
void MenuForget(HWND window);
// The X window of a panel of the menus belongs to `window`; true when found.
bool MenuPanelOfXWindow(unsigned long xWindow, HWND* window, RECT* rect);

// ---- Toolbars (UserToolbar.cpp) ---------------------------------------------------------------
bool IsToolbar(const WindowObject& window);
// Places the toolbar along its parent's client area and shows it.
void ToolbarLayout(WindowObject& toolbar, const WindowObject& parent);
void ToolbarRebind(WindowObject& toolbar, const WindowObject& parent);
// A mouse event at SDL coordinates of the parent's SDL window: true when the
// toolbar took it. Call without UserMutex.
bool ToolbarMouse(HWND toolbar, bool down, int x, int y);
bool ToolbarPanelOfXWindow(unsigned long xWindow, HWND* toolbar, RECT* rect);

}  // namespace KyPlatform
