// Menus and menu bars. A menu is a list of items (commands, submenus,
// separators); a window's menu bar is drawn by the layer as a panel along
// the top of its SDL window, and a click on a bar item with a submenu opens
// that submenu as a second panel below it.
#include <algorithm>
#include <map>
#include <memory>

#include "UserChrome.h"
#include "win/kernel.h"

namespace KyPlatform {
namespace {

// One entry of a menu. `id` is set only for command items and stays 0 for popups and separators.
// `submenu` is set only for MF_POPUP items. A separator keeps no text.
struct MenuItem {
    UINT flags;
    UINT_PTR id;
    HMENU submenu;
    std::u16string text;
};

// A menu's items in the order they were appended. It is owned by the registry in Menus(), and its
// address is its handle.
struct MenuObject {
    std::vector<MenuItem> items;
    // Set by AppendMenuW. While it is set, the menu cannot be appended to a second menu.
    HMENU parent = nullptr;  // the menu that holds this one as a submenu
};

// Allocated once and never deleted, so the registry stays usable while other statics are being
// destroyed at exit.
std::map<HMENU, std::unique_ptr<MenuObject>>& Menus()
{
    static auto* menus = new std::map<HMENU, std::unique_ptr<MenuObject>>();
    return *menus;
}

// Takes no lock itself; the public calls in this file hold UserMutex before reaching it. An
// unknown or destroyed handle gives null, and each caller checks for that.
MenuObject* FindMenu(HMENU menu)
{
    auto found = Menus().find(menu);
    return found == Menus().end() ? nullptr : found->second.get();
}

// The handle is the object's own address, so it is unique for as long as the object lives. The
// insert into the shared map is made under UserMutex.
HMENU MakeMenu()
{
    auto object = std::make_unique<MenuObject>();
    HMENU menu = reinterpret_cast<HMENU>(object.get());
    std::lock_guard<std::recursive_mutex> lock(UserMutex());
    Menus()[menu] = std::move(object);
    return menu;
}

// The bar of a window and its open submenu.
struct MenuBarState {
    Panel bar;
    std::vector<RECT> barItems;  // panel coordinates, one per item of the bar
    int open = -1;               // the bar item whose submenu is open
    Panel drop;
    std::vector<RECT> dropItems;
    int pressed = -1;  // the submenu item the button went down on
};

// Bar state per window handle, created on the first MenuLayout for a window with a menu and erased
// when the window loses its menu or is forgotten.
std::map<HWND, MenuBarState>& Bars()
{
    static auto* bars = new std::map<HWND, MenuBarState>();
    return *bars;
}

// In pixels: padding on each side of an item's text, then the row heights used in the open menu.
constexpr int kItemPadding = 7;
constexpr int kDropItemHeight = 20;
constexpr int kSeparatorHeight = 8;

// "&File" shows as "File"; "&&" as "&"; up to a tab, and no more than
// `most` characters.
std::u16string ShownText(const std::u16string& text, size_t most)
{
    std::u16string shown;
    for (size_t i = 0; i < text.size() && shown.size() < most; ++i) {
        // Skips the ampersand and takes the next character literally, so "&&" yields one "&". For
        // "&Open\tCtrl+O" the result is "Open". A lone trailing "&" fails the bound check and is
        // kept.
        if (text[i] == u'&' && i + 1 < text.size()) ++i;
        if (text[i] == u'\t') break;
        shown += text[i];
    }
    return shown;
}

// Separators count as disabled, so they are never highlighted or chosen.
bool Enabled(const MenuItem& item) { return !(item.flags & (MF_GRAYED | MF_DISABLED | MF_SEPARATOR)); }

// The items from the left up to the bar's edge: an item that reaches past it
// is cut there, and those after it are not measured, drawn or hit.
void DrawBar(const WindowObject& window, MenuBarState& state, const MenuObject& menu, int width)
{
    // Clears the whole strip each time, so items dropped since the last draw leave nothing behind.
    PanelReset(state.bar, RECT{0, 0, width, kMenuBarRows}, kFaceColour);
    state.barItems.clear();
    int x = 2;
    for (size_t i = 0; i < menu.items.size() && x < width; ++i) {
        const MenuItem& item = menu.items[i];
        // Space left for this item's text. TextFitMost and TextFitIn bound the text to it, and
        // only `fit.count` characters are drawn.
        const int space = width - x - kItemPadding;
        const std::u16string text = ShownText(item.text, TextFitMost(space));
        const TextFit fit = TextFitIn(text, space);
        // A separator gets a zero-width rect rather than none, so index i of barItems stays the
        // position of item i in the menu, which MenuMouse relies on.
        const int itemWidth = item.flags & MF_SEPARATOR ? 0 : fit.width + 2 * kItemPadding;
        // Clamped at the bar's edge, so a cut item's hit area ends where it is drawn.
        const RECT rect{x, 0, std::min(x + itemWidth, width), kMenuBarRows};
        state.barItems.push_back(rect);
        if (static_cast<int>(i) == state.open) PanelFill(state.bar, rect, kHighlightColour);
        const uint32_t colour = static_cast<int>(i) == state.open ? kHighlightTextColour
                                : Enabled(item)                   ? kTextColour
                                                                  : kGreyTextColour;
        PanelText(state.bar, x + kItemPadding, 4, std::u16string_view(text).substr(0, fit.count), colour);
        // Once x reaches the width, the loop stops, and later items get no rect, which makes them
        // unclickable.
        x += itemWidth;
    }
    PanelShow(window, state.bar);
}

// The open menu below its bar item, within the window: items below the
// window's bottom are not measured, drawn or hit, and a long item is cut at
// the window's right edge.
void DrawDrop(const WindowObject& window, MenuBarState& state, const MenuObject& menu, int width, int height)
{
    // Cleared first, so rects from an earlier draw can never be hit after the menu closes.
    state.dropItems.clear();
    const MenuObject* sub = nullptr;
    // Checked against barItems, not the menu's items. An open item that was cut off the bar
    // therefore closes the menu.
    if (state.open >= 0 && state.open < static_cast<int>(state.barItems.size()))
        sub = FindMenu(menu.items[static_cast<size_t>(state.open)].submenu);
    // Covers no open item, an unmeasured one, or a submenu that no longer exists. All of them
    // close the menu and hide its panel.
    if (!sub) {
        state.open = -1;
        PanelHide(state.drop);
        return;
    }
    auto heightOf = [](const MenuItem& item) { return item.flags & MF_SEPARATOR ? kSeparatorHeight : kDropItemHeight; };
    // Starts at 4 for the 2-pixel border above and below. For three commands and one separator: 4
    // + 3×20 + 8 = 72.
    int dropHeight = 4;
    for (const MenuItem& item : sub->items) dropHeight += heightOf(item);
    // Within the window where it fits: the panel cannot leave its host.
    const int top = std::min(kMenuBarRows, std::max(0, height - dropHeight));
    // The items that show, and the widest of them: one wider than the window
    // puts the menu at its left edge.
    const int space = width - 4 * kItemPadding;
    // Text is capped by the full window width, while `space` above is what the measured width is
    // checked against.
    const size_t most = TextFitMost(width);
    size_t shown = 0;
    // The menu is at least 100 pixels wide, however short its items are.
    int dropWidth = 100;
    // Counts the items whose top falls above the window's bottom. Only these `shown` items get
    // rects and are drawn.
    for (int y = top + 2; shown < sub->items.size() && y < height; ++shown) {
        const MenuItem& item = sub->items[shown];
        // Text width plus 28: 14 for the left indent where the text starts and 14 on the right.
        dropWidth = std::max(dropWidth, TextFitIn(ShownText(item.text, most), space).width + 4 * kItemPadding);
        y += heightOf(item);
    }
    const RECT& under = state.barItems[static_cast<size_t>(state.open)];
    // Put under its bar item, but moved left so its width fits, and never past 0. With width 300,
    // dropWidth 120 and under.left 250, left is min(250, 180) = 180.
    const int left = std::max(0, std::min(static_cast<int>(under.left), width - dropWidth));
    // The panel's rect is clipped to the window on the right and bottom.
    PanelReset(state.drop, RECT{left, top, std::min(left + dropWidth, width), std::min(top + dropHeight, height)},
               kFaceColour);
    PanelBevel(state.drop, RECT{0, 0, dropWidth, dropHeight}, true);
    int y = 2;
    for (size_t i = 0; i < shown; ++i) {
        const MenuItem& item = sub->items[i];
        const int itemHeight = heightOf(item);
        // Item rects sit inside the 2-pixel border and are in panel coordinates, as MenuMouse
        // expects.
        const RECT rect{2, y, dropWidth - 2, y + itemHeight};
        state.dropItems.push_back(rect);
        if (item.flags & MF_SEPARATOR) {
            // Two one-pixel lines, dark over light, drawn as the separator's groove.
            PanelFill(state.drop, RECT{4, y + 3, dropWidth - 4, y + 4}, 0x808080);
            PanelFill(state.drop, RECT{4, y + 4, dropWidth - 4, y + 5}, 0xFFFFFF);
        } else {
            // A press on a disabled item shows no highlight.
            const bool pressed = static_cast<int>(i) == state.pressed && Enabled(item);
            if (pressed) PanelFill(state.drop, rect, kHighlightColour);
            PanelText(state.drop, 2 * kItemPadding, y + 4, ShownText(item.text, most),
                      pressed         ? kHighlightTextColour
                      : Enabled(item) ? kTextColour
                                      : kGreyTextColour);
        }
        y += itemHeight;
    }
    PanelShow(window, state.drop);
}

// Draws the bar and any open menu at the window's current SDL size.
void Redraw(const WindowObject& window, MenuBarState& state)
{
    const MenuObject* menu = FindMenu(window.menu);
    RECT sdl;
    SdlGeometry(window, &sdl);
    const int width = sdl.right - sdl.left, height = sdl.bottom - sdl.top;
    // With no menu object, a hidden window or no width, both panels are hidden and the open index
    // is reset.
    if (!menu || !window.visible || width <= 0) {
        PanelHide(state.bar);
        PanelHide(state.drop);
        state.open = -1;
        return;
    }
    DrawBar(window, state, *menu, width);
    DrawDrop(window, state, *menu, width, height);
}

// Returns the first rect holding the point, using half-open edges, or -1. The point must be in the
// same panel coordinates as the rects.
int ItemAt(const std::vector<RECT>& items, int x, int y)
{
    for (size_t i = 0; i < items.size(); ++i)
        if (x >= items[i].left && x < items[i].right && y >= items[i].top && y < items[i].bottom)
            return static_cast<int>(i);
    return -1;
}

// Destroys the menu and every menu below it.
void DestroyMenuObject(HMENU menu)
{
    MenuObject* object = FindMenu(menu);
    if (!object) return;
    // Submenu handles are copied out first, because erasing the map entry frees the object and its
    // items.
    std::vector<HMENU> submenus;
    for (const MenuItem& item : object->items)
        if (item.submenu) submenus.push_back(item.submenu);
    Menus().erase(menu);
    for (HMENU submenu : submenus) DestroyMenuObject(submenu);
}

}  // namespace

// A window without a menu loses its bar state and both panels. A window with one gets its bar
// drawn.
void MenuLayout(WindowObject& window)
{
    if (!window.menu) {
        auto found = Bars().find(window.handle);
        if (found == Bars().end()) return;
        PanelDrop(found->second.bar);
        PanelDrop(found->second.drop);
        Bars().erase(found);
        return;
    }
    // operator[] makes the state on first use.
    Redraw(window, Bars()[window.handle]);
}

// Only for a window that already has bar state. Both panels are dropped, so Redraw's PanelReset
// and PanelShow build them afresh.
void MenuRebind(WindowObject& window)
{
    auto found = Bars().find(window.handle);
    if (found == Bars().end()) return;
    PanelDrop(found->second.bar);
    PanelDrop(found->second.drop);
    Redraw(window, found->second);
}

void MenuForget(HWND handle)
{
    // The menu bar stays its owner's: a program may give it to the next
    // window it makes.
    if (WindowObject* window = FindWindowObject(handle)) window->menu = nullptr;
    auto found = Bars().find(handle);
    if (found == Bars().end()) return;
    PanelDrop(found->second.bar);
    PanelDrop(found->second.drop);
    Bars().erase(found);
}

// Finds which window's bar or open-menu panel owns the given X window, and returns that window and
// the panel's rect.
bool MenuPanelOfXWindow(unsigned long xWindow, HWND* window, RECT* rect)
{
    for (auto& [handle, state] : Bars())
        for (const Panel* panel : {&state.bar, &state.drop})
            if (panel->xWindow == xWindow) {
                *window = handle;
                *rect = panel->rect;
                return true;
            }
    return false;
}

// x and y are in the same coordinates as the panels' rects, since item hits subtract rect.left and
// rect.top. Returns whether the click belonged to the menu.
bool MenuMouse(HWND handle, bool down, int x, int y)
{
    // Results are gathered under the lock and acted on after it is released. This way window
    // procedures run and messages are posted without UserMutex held.
    bool opened = false, closed = false, consumed = false;
    UINT_PTR command = 0;
    bool commandChosen = false;
    {
        std::lock_guard<std::recursive_mutex> lock(UserMutex());
        WindowObject* window = FindWindowObject(handle);
        auto found = Bars().find(handle);
        if (!window || found == Bars().end() || !window->menu) return false;
        MenuBarState& state = found->second;
        const MenuObject* menu = FindMenu(window->menu);
        if (!menu) return false;
        // Worked out before any state changes below.
        const int barItem =
            PanelHit(state.bar, x, y) ? ItemAt(state.barItems, x - state.bar.rect.left, y - state.bar.rect.top) : -1;
        // An open index beyond the menu's items is treated as closed, so it is never used to index
        // them.
        if (state.open >= static_cast<int>(menu->items.size())) state.open = -1;
        // The open menu is tested before the bar, so it wins wherever the two panels overlap.
        if (state.open >= 0 && PanelHit(state.drop, x, y)) {
            consumed = true;
            const MenuObject* sub = FindMenu(menu->items[static_cast<size_t>(state.open)].submenu);
            const int item = ItemAt(state.dropItems, x - state.drop.rect.left, y - state.drop.rect.top);
            // A command is chosen only when the button goes up on the same enabled item it went
            // down on. Down on item 2 and up on item 3 chooses nothing.
            if (down) {
                state.pressed = item;
            } else if (sub && item >= 0 && item == state.pressed && Enabled(sub->items[static_cast<size_t>(item)])) {
                command = sub->items[static_cast<size_t>(item)].id;
                commandChosen = true;
                state.open = -1;
                closed = true;
            }
            // Any release inside the open menu ends the press.
            if (!down) state.pressed = -1;
        } else if (PanelHit(state.bar, x, y)) {
            consumed = true;
            // The bar acts on button-down only. A release over the bar is consumed but changes
            // nothing.
            if (down && barItem >= 0) {
                const MenuItem& item = menu->items[static_cast<size_t>(barItem)];
                if (state.open == barItem) {
                    state.open = -1;
                    closed = true;
                } else if (item.submenu && Enabled(item)) {
                    if (state.open < 0) opened = true;
                    state.open = barItem;
                } else {
                    if (state.open >= 0) closed = true;
                    state.open = -1;
                    // A bar item without a submenu is itself a command and posts its id.
                    if (Enabled(item)) command = item.id, commandChosen = true;
                }
            }
        } else if (state.open >= 0) {
            // A click elsewhere closes the menu and goes no further.
            consumed = down || state.pressed >= 0;
            // A release outside is consumed only when it ends a press that began in the open menu.
            if (down) {
                state.open = -1;
                closed = true;
            }
            state.pressed = -1;
        }
        // Only a click the menu consumed changes what is drawn.
        if (consumed) Redraw(*window, state);
    }
    // Sent in this order: enter, then exit, then the command. The command is posted, so the
    // program reads it from its queue after this call returns.
    if (opened) CallProcedure(handle, WM_ENTERMENULOOP, FALSE, 0);
    if (closed) CallProcedure(handle, WM_EXITMENULOOP, FALSE, 0);
    if (commandChosen) PostToWindow(handle, WM_COMMAND, MAKEWPARAM(command, 0), 0);
    return consumed;
}

// Copies the bar's pixels out. Returns false when the window has no bar state or the bar is
// hidden.
bool MenuBarRead(HWND handle, int* width, int* height, std::vector<uint32_t>* pixels)
{
    std::lock_guard<std::recursive_mutex> lock(UserMutex());
    auto found = Bars().find(handle);
    if (found == Bars().end() || !found->second.bar.shown) return false;
    const Panel& bar = found->second.bar;
    *width = bar.rect.right - bar.rect.left;
    *height = bar.rect.bottom - bar.rect.top;
    *pixels = bar.pixels;
    return true;
}

}  // namespace KyPlatform

using namespace KyPlatform;

// Menus and popup menus are the same object, and either can be a bar or a submenu.
HMENU CreateMenu() { return MakeMenu(); }
HMENU CreatePopupMenu() { return MakeMenu(); }

// Unlinks the menu from its parent, destroys it with its submenus, and takes it off any window of
// the calling thread that uses it as a bar.
BOOL DestroyMenu(HMENU menu)
{
    std::vector<WindowObject*> holders;
    {
        std::lock_guard<std::recursive_mutex> lock(UserMutex());
        if (!FindMenu(menu)) return FALSE;
        // The parent's item keeps its place but no longer names the destroyed handle.
        if (MenuObject* object = FindMenu(menu); object->parent)
            if (MenuObject* parent = FindMenu(object->parent))
                for (MenuItem& item : parent->items)
                    if (item.submenu == menu) item.submenu = nullptr;
        DestroyMenuObject(menu);
        // A window whose bar it was has none any more.
        for (WindowObject* window : WindowsOfThread(GetCurrentThreadId()))
            if (window->menu == menu) {
                window->menu = nullptr;
                // With the menu now null, MenuLayout drops this window's bar state and panels.
                MenuLayout(*window);
            }
    }
    return TRUE;
}

BOOL IsMenu(HMENU menu)
{
    std::lock_guard<std::recursive_mutex> lock(UserMutex());
    return FindMenu(menu) ? TRUE : FALSE;
}

// For MF_POPUP, `item` is the submenu's handle. An unknown handle, the menu itself, or a menu that
// already has a parent is refused.
BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR item, LPCWSTR text)
{
    std::lock_guard<std::recursive_mutex> lock(UserMutex());
    MenuObject* object = FindMenu(menu);
    if (!object) return FALSE;
    // Popups and separators keep id 0.
    MenuItem entry{flags, 0, nullptr, {}};
    if (flags & MF_POPUP) {
        MenuObject* sub = FindMenu(reinterpret_cast<HMENU>(item));
        if (!sub || reinterpret_cast<HMENU>(item) == menu || sub->parent) return FALSE;
        entry.submenu = reinterpret_cast<HMENU>(item);
        sub->parent = menu;
    } else if (!(flags & MF_SEPARATOR)) {
        entry.id = item;
    }
    // A null text leaves the item's text empty.
    if (text && !(flags & MF_SEPARATOR)) entry.text = text;
    object->items.push_back(std::move(entry));
    return TRUE;
}

// -1 marks an unknown menu, which no real count can be.
int GetMenuItemCount(HMENU menu)
{
    std::lock_guard<std::recursive_mutex> lock(UserMutex());
    const MenuObject* object = FindMenu(menu);
    return object ? static_cast<int>(object->items.size()) : -1;
}

UINT GetMenuItemID(HMENU menu, int position)
{
    std::lock_guard<std::recursive_mutex> lock(UserMutex());
    const MenuObject* object = FindMenu(menu);
    // The same value stands for a bad menu, a bad position and a submenu item, so callers cannot
    // tell them apart. A separator gives its id of 0.
    if (!object || position < 0 || position >= static_cast<int>(object->items.size())) return 0xFFFFFFFFu;
    const MenuItem& item = object->items[static_cast<size_t>(position)];
    return item.submenu ? 0xFFFFFFFFu : static_cast<UINT>(item.id);
}

HMENU GetSubMenu(HMENU menu, int position)
{
    std::lock_guard<std::recursive_mutex> lock(UserMutex());
    const MenuObject* object = FindMenu(menu);
    // Command items and separators return null here, as does a bad position.
    if (!object || position < 0 || position >= static_cast<int>(object->items.size())) return nullptr;
    return object->items[static_cast<size_t>(position)].submenu;
}

// Finds the item by position, or by the id of the first command item with that id. The text is
// returned as stored, ampersands included.
int GetMenuStringW(HMENU menu, UINT item, LPWSTR text, int capacity, UINT flags)
{
    std::lock_guard<std::recursive_mutex> lock(UserMutex());
    const MenuObject* object = FindMenu(menu);
    if (!object) return 0;
    const MenuItem* found = nullptr;
    if (flags & MF_BYPOSITION) {
        if (item < object->items.size()) found = &object->items[item];
    } else {
        for (const MenuItem& entry : object->items)
            if (!entry.submenu && !(entry.flags & MF_SEPARATOR) && entry.id == item) {
                found = &entry;
                break;
            }
    }
    if (!found) return 0;
    const int length = static_cast<int>(found->text.size());
    // With no buffer, the full length is returned, so a caller can size one.
    if (!text) return length;
    if (capacity <= 0) return 0;
    // Truncates to fit with its terminator. "Open" into a capacity of 3 copies "Op" and returns 2.
    const int n = std::min(length, capacity - 1);
    std::copy_n(found->text.data(), n, text);
    text[n] = 0;
    return n;
}

// Child windows cannot have a menu. Client geometry is measured before and after the change so the
// procedure can be told if the client area moved or changed size.
BOOL SetMenu(HWND handle, HMENU menu)
{
    RECT before{}, after{};
    bool closed = false;
    {
        std::lock_guard<std::recursive_mutex> lock(UserMutex());
        WindowObject* window = FindWindowObject(handle);
        if (!window || window->parent || (menu && !FindMenu(menu))) return FALSE;
        // Setting the same menu again sends no messages.
        if (window->menu == menu) return TRUE;
        ClientGeometry(*window, &before);
        // Any open menu is closed before its bar goes away.
        if (auto found = Bars().find(handle); found != Bars().end() && found->second.open >= 0) {
            found->second.open = -1;
            closed = true;
        }
        window->menu = menu;
        ClientGeometry(*window, &after);
        ChromeLayout(*window);
    }
    // Messages are sent only after UserMutex is released.
    if (closed) CallProcedure(handle, WM_EXITMENULOOP, FALSE, 0);
    // A captioned window's client area makes room for the bar.
    const int width = after.right - after.left, height = after.bottom - after.top;
    // If the bar takes room from the client area, the procedure gets WM_SIZE with the new client
    // size.
    if (height != before.bottom - before.top || width != before.right - before.left)
        CallProcedure(handle, WM_SIZE, SIZE_RESTORED, MAKELONG(width, height));
    if (after.left != before.left || after.top != before.top)
        CallProcedure(handle, WM_MOVE, 0, MAKELONG(after.left, after.top));
    return TRUE;
}

HMENU GetMenu(HWND handle)
{
    std::lock_guard<std::recursive_mutex> lock(UserMutex());
    const WindowObject* window = FindWindowObject(handle);
    return window ? window->menu : nullptr;
}

BOOL DrawMenuBar(HWND handle)
{
    std::lock_guard<std::recursive_mutex> lock(UserMutex());
    WindowObject* window = FindWindowObject(handle);
    // Fails for a window without a menu and does no drawing.
    if (!window || !window->menu) return FALSE;
    MenuLayout(*window);
    return TRUE;
}
