// The menu bar: its items, collected when the window starts, its place on
// the window (always in window mode, near the top in full screen), and the
// command ids the window procedure reports.
#include "memory/KyMemory.h"
#include "window/KyWindow.h"

namespace KyLib {

namespace {

constexpr int kMenuDepthMax = 16;

// Counts (records null) or records the items of a menu and its submenus
// from `at`; the number of items.
int MenuWalk(HMENU menu, MenuItemRecord* records, int at, int depth)
{
    const int count = GetMenuItemCount(menu);
    int n = 0;
    for (int position = 0; position < count; ++position) {
        const HMENU submenu = GetSubMenu(menu, position);
        if (records) {
            MenuItemRecord& record = records[at + n];
            record.menu = menu;
            record.position = position;
            record.id = submenu ? -1 : static_cast<int32_t>(GetMenuItemID(menu, position));
            record.text[0] = 0;
            GetMenuStringW(menu, static_cast<UINT>(position), record.text, kMenuItemTextUnits, MF_BYPOSITION);
        }
        ++n;
        if (submenu && depth < kMenuDepthMax) n += MenuWalk(submenu, records, at + n, depth + 1);
    }
    return n;
}

void MenuItemsFree()
{
    MainWindowStateRecord& s = MainWindowState;
    if (s.menuItems) KY_FREE(s.menuItems);
    s.menuItems = nullptr;
    s.menuItemCount = 0;
}

}  // namespace

int MenuItemsCollect()
{
    MainWindowStateRecord& s = MainWindowState;
    MenuItemsFree();
    if (!s.menu) return 0;
    const int count = MenuWalk(s.menu, nullptr, 0, 0);
    if (count <= 0) return 0;
    auto* records = static_cast<MenuItemRecord*>(KY_ALLOC_ZEROED(sizeof(MenuItemRecord) * static_cast<size_t>(count)));
    if (!records) return -1;
    MenuWalk(s.menu, records, 0, 0);
    s.menuItems = records;
    s.menuItemCount = count;
    return 0;
}

int MenuSet(HMENU menu)
{
    MainWindowStateRecord& s = MainWindowState;
    if (s.mainWindow && s.menu && s.menu != menu && GetMenu(s.mainWindow) == s.menu) SetMenu(s.mainWindow, nullptr);
    s.menu = menu;
    s.menuShown = 0;
    if (!s.mainWindow) return 0;
    MenuItemsCollect();
    return MenuVisibilityApply();
}

int MenuVisibilityApply()
{
    MainWindowStateRecord& s = MainWindowState;
    if (!s.menu || !s.mainWindow) return 0;
    const int show = s.windowMode || s.menuReveal ? 1 : 0;
    const int attached = GetMenu(s.mainWindow) == s.menu ? 1 : 0;
    if (show != attached) {
        SetMenu(s.mainWindow, show ? s.menu : nullptr);
        DrawMenuBar(s.mainWindow);
    }
    s.menuShown = show;
    return 0;
}

int MenuShownQuery()
{
    const MainWindowStateRecord& s = MainWindowState;
    return s.menu && s.mainWindow && GetMenu(s.mainWindow) == s.menu ? 1 : 0;
}

int MenuItemIdFind(const char16_t* text)
{
    const MainWindowStateRecord& s = MainWindowState;
    if (!text) return -1;
    for (int i = 0; i < s.menuItemCount; ++i) {
        const MenuItemRecord& item = s.menuItems[i];
        if (item.id < 0) continue;
        int n = 0;
        while (n < kMenuItemTextUnits && item.text[n] && item.text[n] == text[n]) ++n;
        if (n < kMenuItemTextUnits && item.text[n] == text[n]) return item.id;
    }
    return -1;
}

int MenuCommandRecord(int id)
{
    MainWindowStateRecord& s = MainWindowState;
    // A full ring drops its oldest id.
    if (s.commandCount == kCommandRingSize) {
        s.commandHead = (s.commandHead + 1) % kCommandRingSize;
        --s.commandCount;
    }
    s.commandIds[(s.commandHead + s.commandCount) % kCommandRingSize] = id;
    ++s.commandCount;
    return 0;
}

int MenuCommandTake()
{
    MainWindowStateRecord& s = MainWindowState;
    if (s.commandCount == 0) return -1;
    const int id = s.commandIds[s.commandHead];
    s.commandHead = (s.commandHead + 1) % kCommandRingSize;
    --s.commandCount;
    return id;
}

int MenuRelease()
{
    MainWindowStateRecord& s = MainWindowState;
    // The menu is the program's: the window must not take it down with it.
    if (s.mainWindow && s.menu && GetMenu(s.mainWindow) == s.menu) SetMenu(s.mainWindow, nullptr);
    s.menuShown = 0;
    MenuItemsFree();
    return 0;
}

}  // namespace KyLib
