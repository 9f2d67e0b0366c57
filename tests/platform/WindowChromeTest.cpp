// What the window layer draws and keeps beside a window's own picture: menu
// bars and their menus, the toolbar control, regions and window shapes, and
// files dropped on a window. Clicks arrive as SDL's mouse events.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "KySdlEvents.h"
#include "KyTestSupport.h"
#include "win/gdi.h"
#include "win/gdi_dib.h"
#include "win/kernel.h"
#include "win/shell.h"
#include "win/user.h"

namespace {

struct Seen {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

std::vector<Seen>& SeenMessages()
{
    static std::vector<Seen> seen;
    return seen;
}

LRESULT CALLBACK RecordingProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    SeenMessages().push_back(Seen{message, wParam, lParam});
    return DefWindowProcW(window, message, wParam, lParam);
}

std::vector<Seen> SeenOf(UINT message)
{
    std::vector<Seen> out;
    for (const Seen& seen : SeenMessages())
        if (seen.message == message) out.push_back(seen);
    return out;
}

using KyTest::Click;
using KyTest::DropFiles;
const auto Pump = KyTest::PumpThreadMessages;

class WindowChrome : public testing::Test {
protected:
    void SetUp() override
    {
        KyPlatform::SetWindowLockFolder((dir_.Path() / "locks").c_str());
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = RecordingProcedure;
        windowClass.lpszClassName = u"ChromeTestClass";
        ASSERT_NE(RegisterClassExW(&windowClass), 0);
    }
    void TearDown() override
    {
        for (HWND window : windows_)
            if (IsWindow(window)) DestroyWindow(window);
        UnregisterClassW(u"ChromeTestClass", nullptr);
        Pump();
        SeenMessages().clear();
    }
    HWND Make(DWORD style, HMENU menu = nullptr, DWORD exStyle = 0)
    {
        HWND window = CreateWindowExW(exStyle, u"ChromeTestClass", u"Chrome", style, 10, 20, 300, 200, nullptr, menu,
                                      nullptr, nullptr);
        windows_.push_back(window);
        ShowWindow(window, SW_SHOW);
        Pump();
        SeenMessages().clear();
        return window;
    }
    static RECT Client(HWND window)
    {
        RECT rect{};
        GetClientRect(window, &rect);
        POINT origin{0, 0};
        ClientToScreen(window, &origin);
        return RECT{origin.x, origin.y, origin.x + rect.right, origin.y + rect.bottom};
    }

    KyTest::ScopedTempDir dir_;
    std::vector<HWND> windows_;
};

// ---- Menus ------------------------------------------------------------------------------------

// File (New 101, a separator, Quit 102 greyed) and Help 201.
HMENU MakeBar()
{
    HMENU file = CreatePopupMenu();
    AppendMenuW(file, MF_STRING, 101, u"&New");
    AppendMenuW(file, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(file, MF_STRING | MF_GRAYED, 102, u"&Quit");
    HMENU bar = CreateMenu();
    AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), u"&File");
    AppendMenuW(bar, MF_STRING, 201, u"&Help");
    return bar;
}

TEST_F(WindowChrome, MenusKeepTheirItems)
{
    HMENU bar = MakeBar();
    ASSERT_EQ(GetMenuItemCount(bar), 2);
    HMENU file = GetSubMenu(bar, 0);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(GetMenuItemID(bar, 0), 0xFFFFFFFFu) << "a submenu has no id";
    EXPECT_EQ(GetMenuItemID(bar, 1), 201u);
    EXPECT_EQ(GetMenuItemID(bar, 2), 0xFFFFFFFFu);
    EXPECT_EQ(GetMenuItemCount(file), 3);
    EXPECT_EQ(GetMenuItemID(file, 2), 102u);

    char16_t text[8] = {};
    EXPECT_EQ(GetMenuStringW(file, 102, nullptr, 0, MF_BYCOMMAND), 5);
    EXPECT_EQ(GetMenuStringW(file, 102, text, 8, MF_BYCOMMAND), 5);
    EXPECT_EQ(std::u16string(text), u"&Quit");
    EXPECT_EQ(GetMenuStringW(bar, 0, text, 4, MF_BYPOSITION), 3) << "cut to the buffer";
    EXPECT_EQ(std::u16string(text), u"&Fi");
    EXPECT_EQ(GetMenuStringW(bar, 5, text, 8, MF_BYPOSITION), 0);
    EXPECT_FALSE(AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), u"again")) << "one parent";

    EXPECT_TRUE(DestroyMenu(bar));
    EXPECT_FALSE(IsMenu(bar));
    EXPECT_FALSE(IsMenu(file)) << "the submenus go with it";
    EXPECT_EQ(GetMenuItemCount(bar), -1);
}

// A captioned window makes room for its menu bar above the client area; a
// pop-up draws it over the client area's top rows.
TEST_F(WindowChrome, MenuBarTakesRowsOnlyFromACaptionedWindow)
{
    HWND captioned = Make(WS_POPUP | WS_CAPTION);
    const RECT before = Client(captioned);
    HMENU bar = MakeBar();
    ASSERT_TRUE(SetMenu(captioned, bar));
    EXPECT_EQ(GetMenu(captioned), bar);
    const RECT after = Client(captioned);
    EXPECT_EQ(after.top, before.top + 20);
    EXPECT_EQ(after.bottom, before.bottom);
    const auto sizes = SeenOf(WM_SIZE);
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_EQ(HIWORD(sizes[0].lParam), before.bottom - before.top - 20);
    EXPECT_EQ(SeenOf(WM_MOVE).size(), 1u) << "the client area moved down";

    RECT window{};
    GetWindowRect(captioned, &window);
    RECT adjusted{0, 0, 100, 100};
    AdjustWindowRectEx(&adjusted, WS_POPUP | WS_CAPTION, TRUE, 0);
    EXPECT_EQ(-adjusted.top, after.top - window.top) << "AdjustWindowRectEx counts the bar as the window does";

    // The window's picture goes below the bar.
    HDC dc = GetDC(captioned);
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    SelectObject(dc, red);
    Rectangle(dc, 0, 0, 4, 4);
    ReleaseDC(captioned, dc);
    DeleteObject(red);
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    ASSERT_TRUE(KyPlatform::WindowSurfaceRead(captioned, &width, &height, &pixels));
    EXPECT_EQ(height, after.bottom - after.top);
    EXPECT_EQ(pixels[0], 0xFF0000u);

    SeenMessages().clear();
    ASSERT_TRUE(SetMenu(captioned, nullptr));
    EXPECT_EQ(Client(captioned).top, before.top);
    EXPECT_EQ(SeenOf(WM_SIZE).size(), 1u);
    EXPECT_TRUE(IsMenu(bar)) << "a detached menu stays the caller's";

    HWND popup = Make(WS_POPUP);
    const RECT popupBefore = Client(popup);
    ASSERT_TRUE(SetMenu(popup, bar));
    const RECT popupAfter = Client(popup);
    EXPECT_EQ(std::memcmp(&popupBefore, &popupAfter, sizeof popupAfter), 0);
    EXPECT_TRUE(SeenOf(WM_SIZE).empty());
    DestroyWindow(popup);
    EXPECT_TRUE(IsMenu(bar)) << "a menu outlives the window it was on";
    DestroyMenu(bar);
}

// Bar: File at x 2.., Help after it. A click on File opens its menu below
// the bar; a click on an item chooses it; greyed items, separators and
// clicks elsewhere choose nothing.
TEST_F(WindowChrome, ClicksOnTheMenuBarChooseCommands)
{
    for (const DWORD style : {WS_POPUP | WS_CAPTION, DWORD{WS_POPUP}}) {
        SCOPED_TRACE(style);
        HMENU bar = MakeBar();
        HWND window = Make(style, bar);
        const int dropTop = 20 + 2;  // the open menu's first item
        Click(5, 10);
        EXPECT_EQ(SeenOf(WM_ENTERMENULOOP).size(), 1u);
        EXPECT_TRUE(SeenOf(WM_LBUTTONDOWN).empty()) << "the bar's clicks are not the window's";
        Click(20, dropTop + 10);  // New
        ASSERT_EQ(SeenOf(WM_COMMAND).size(), 1u);
        EXPECT_EQ(LOWORD(SeenOf(WM_COMMAND)[0].wParam), 101);
        EXPECT_EQ(SeenOf(WM_COMMAND)[0].lParam, 0);
        EXPECT_EQ(SeenOf(WM_EXITMENULOOP).size(), 1u);

        SeenMessages().clear();
        Click(5, 10);
        Click(20, dropTop + 20 + 4);       // the separator
        Click(20, dropTop + 20 + 8 + 10);  // Quit, greyed
        EXPECT_TRUE(SeenOf(WM_COMMAND).empty());
        EXPECT_TRUE(SeenOf(WM_EXITMENULOOP).empty()) << "still open";
        Click(250, 150);
        EXPECT_EQ(SeenOf(WM_EXITMENULOOP).size(), 1u);
        EXPECT_TRUE(SeenOf(WM_LBUTTONDOWN).empty()) << "the click that closes the menu goes no further";
        Click(250, 150);
        const auto downs = SeenOf(WM_LBUTTONDOWN);
        ASSERT_EQ(downs.size(), 1u);
        const int above = (style & WS_CAPTION) == WS_CAPTION ? 20 : 0;
        EXPECT_EQ(GET_Y_LPARAM(downs[0].lParam), 150 - above) << "client coordinates";

        // Help, a command item on the bar itself, is chosen at once; it lies
        // after File, whose width is its text's.
        SeenMessages().clear();
        for (int x = 6; x < 200 && SeenOf(WM_COMMAND).empty(); x += 4) {
            Click(x, 10);
            if (!SeenOf(WM_ENTERMENULOOP).empty()) {  // still on File: close it again
                Click(x, 10);
                SeenMessages().clear();
            }
        }
        ASSERT_EQ(SeenOf(WM_COMMAND).size(), 1u);
        EXPECT_EQ(LOWORD(SeenOf(WM_COMMAND)[0].wParam), 201);
        DestroyWindow(window);
        DestroyMenu(bar);
        SeenMessages().clear();
    }
}

// ---- Toolbar --------------------------------------------------------------------------------

// A 32-bit DIB section of `count` 16 x 16 images, image i filled with grey i * 16.
HBITMAP ImageStrip(int count)
{
    BITMAPINFO info{};
    info.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), 16 * count, -16, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    DeleteDC(dc);
    auto* pixels = static_cast<uint32_t*>(bits);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16 * count; ++x) pixels[y * 16 * count + x] = 0x101010u * static_cast<uint32_t>(x / 16);
    return bitmap;
}

TEST_F(WindowChrome, ToolbarButtonsPostTheirCommands)
{
    HWND parent = Make(WS_POPUP | WS_CAPTION);
    EXPECT_EQ(CreateWindowExW(0, TOOLBARCLASSNAMEW, nullptr, WS_CHILD, 0, 0, 0, 0, parent, nullptr, nullptr, nullptr),
              nullptr)
        << "the class comes with InitCommonControls";
    InitCommonControls();
    EXPECT_EQ(CreateWindowExW(0, TOOLBARCLASSNAMEW, nullptr, WS_CHILD, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr),
              nullptr)
        << "a child needs a parent";
    HWND toolbar = CreateWindowExW(0, TOOLBARCLASSNAMEW, nullptr, WS_CHILD | WS_VISIBLE | CCS_TOP, 0, 0, 0, 0, parent,
                                   nullptr, nullptr, nullptr);
    ASSERT_NE(toolbar, nullptr);
    EXPECT_EQ(GetParent(toolbar), parent);
    EXPECT_EQ(GetActiveWindow(), parent) << "a control is never the active window";
    HBITMAP strip = ImageStrip(3);
    SendMessageW(toolbar, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
    ASSERT_TRUE(SendMessageW(toolbar, TB_SETBITMAPSIZE, 0, MAKELONG(16, 16)));
    TBADDBITMAP add{nullptr, reinterpret_cast<UINT_PTR>(strip)};
    EXPECT_EQ(SendMessageW(toolbar, TB_ADDBITMAP, 3, reinterpret_cast<LPARAM>(&add)), 0);
    EXPECT_EQ(SendMessageW(toolbar, TB_ADDBITMAP, 9, reinterpret_cast<LPARAM>(&add)), -1) << "not that many images";
    DeleteObject(strip);  // the images were copied
    TBBUTTON buttons[3] = {};
    buttons[0] = TBBUTTON{0, 1280, TBSTATE_ENABLED, BTNS_BUTTON, {}, 0, 0};
    buttons[1] = TBBUTTON{0, 0, 0, BTNS_SEP, {}, 0, 0};
    buttons[2] = TBBUTTON{2, 1281, 0, BTNS_BUTTON, {}, 0, 0};  // disabled
    ASSERT_TRUE(SendMessageW(toolbar, TB_ADDBUTTONSW, 3, reinterpret_cast<LPARAM>(buttons)));
    SendMessageW(toolbar, TB_AUTOSIZE, 0, 0);
    EXPECT_EQ(SendMessageW(toolbar, TB_BUTTONCOUNT, 0, 0), 3);
    EXPECT_EQ(SendMessageW(toolbar, TB_COMMANDTOINDEX, 1281, 0), 2);
    EXPECT_EQ(SendMessageW(toolbar, TB_COMMANDTOINDEX, 999, 0), -1);

    // Along the top of the client area, as wide as it; buttons of 16 + 7
    // pixels in a strip 6 pixels taller.
    RECT bar{};
    GetWindowRect(toolbar, &bar);
    const RECT client = Client(parent);
    EXPECT_EQ(bar.left, client.left);
    EXPECT_EQ(bar.top, client.top);
    EXPECT_EQ(bar.right, client.right);
    EXPECT_EQ(bar.bottom - bar.top, 16 + 7 + 6);

    SeenMessages().clear();
    const int middle = (bar.bottom - bar.top) / 2;
    Click(4 + 5, middle);
    auto commands = SeenOf(WM_COMMAND);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(LOWORD(commands[0].wParam), 1280);
    EXPECT_EQ(commands[0].lParam, reinterpret_cast<LPARAM>(toolbar));
    EXPECT_TRUE(SeenOf(WM_LBUTTONDOWN).empty());
    Click(4 + 23 + 3, middle);      // the separator
    Click(4 + 23 + 8 + 5, middle);  // the disabled button
    EXPECT_EQ(SeenOf(WM_COMMAND).size(), 1u);
    SendMessageW(toolbar, TB_ENABLEBUTTON, 1281, TRUE);
    Click(4 + 23 + 8 + 5, middle);
    commands = SeenOf(WM_COMMAND);
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(LOWORD(commands[1].wParam), 1281);
    Click(250, 150);
    EXPECT_EQ(SeenOf(WM_LBUTTONDOWN).size(), 1u) << "below the toolbar the window has its clicks";

    EXPECT_TRUE(SendMessageW(toolbar, TB_DELETEBUTTON, 0, 0));
    EXPECT_EQ(SendMessageW(toolbar, TB_COMMANDTOINDEX, 1281, 0), 1);
    DestroyWindow(parent);
    EXPECT_FALSE(IsWindow(toolbar)) << "children go with their parent";
}

// ---- Regions ------------------------------------------------------------------------------------

std::vector<RECT> RegionRects(HRGN region)
{
    const DWORD bytes = GetRegionData(region, 0, nullptr);
    std::vector<char> buffer(bytes);
    auto* data = reinterpret_cast<RGNDATA*>(buffer.data());
    if (!bytes || GetRegionData(region, bytes, data) != bytes) return {};
    std::vector<RECT> rects(data->rdh.nCount);
    std::memcpy(rects.data(), buffer.data() + sizeof(RGNDATAHEADER), rects.size() * sizeof(RECT));
    return rects;
}

std::string Describe(const std::vector<RECT>& rects)
{
    std::string text;
    for (const RECT& r : rects)
        text += "(" + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
                std::to_string(r.bottom) + ")";
    return text;
}

TEST(Regions, CombineGivesBandedRectangles)
{
    struct Case {
        int mode;
        const char* expected;
        int kind;
    };
    // a = (0,0)-(4,4), b = (2,2)-(6,6).
    const Case cases[] = {
        {RGN_OR, "(0,0,4,2)(0,2,6,4)(2,4,6,6)", COMPLEXREGION},
        {RGN_AND, "(2,2,4,4)", SIMPLEREGION},
        {RGN_DIFF, "(0,0,4,2)(0,2,2,4)", COMPLEXREGION},
        {RGN_XOR, "(0,0,4,2)(0,2,2,4)(4,2,6,4)(2,4,6,6)", COMPLEXREGION},
        {RGN_COPY, "(0,0,4,4)", SIMPLEREGION},
    };
    for (const Case& c : cases) {
        HRGN a = CreateRectRgn(0, 0, 4, 4), b = CreateRectRgn(2, 2, 6, 6), out = CreateRectRgn(0, 0, 0, 0);
        EXPECT_EQ(CombineRgn(out, a, b, c.mode), c.kind) << c.mode;
        EXPECT_EQ(Describe(RegionRects(out)), c.expected) << c.mode;
        for (HRGN r : {a, b, out}) EXPECT_TRUE(DeleteObject(r));
    }
    HRGN a = CreateRectRgn(0, 0, 4, 4), b = CreateRectRgn(10, 10, 12, 12);
    EXPECT_EQ(CombineRgn(a, a, b, RGN_AND), NULLREGION) << "the destination may be a source";
    EXPECT_EQ(CombineRgn(a, a, b, 9), RGN_ERROR);
    DeleteObject(a);
    DeleteObject(b);
}

// Rows of equal spans merge into one band; overlapping and touching spans
// of a row merge into one.
TEST(Regions, DataRoundTripMergesBandsAndRefusesShortData)
{
    const RECT rows[] = {{0, 0, 3, 1}, {2, 0, 5, 1}, {0, 1, 5, 2}, {7, 1, 8, 2}, {0, 2, 5, 3}, {7, 2, 8, 3}};
    std::vector<char> buffer(sizeof(RGNDATAHEADER) + sizeof rows);
    auto* data = reinterpret_cast<RGNDATA*>(buffer.data());
    data->rdh = RGNDATAHEADER{sizeof(RGNDATAHEADER), RDH_RECTANGLES, 6, sizeof rows, RECT{}};
    std::memcpy(buffer.data() + sizeof(RGNDATAHEADER), rows, sizeof rows);
    HRGN region = ExtCreateRegion(nullptr, static_cast<DWORD>(buffer.size()), data);
    ASSERT_NE(region, nullptr);
    EXPECT_EQ(Describe(RegionRects(region)), "(0,0,5,1)(0,1,5,3)(7,1,8,3)");
    RECT box{};
    EXPECT_EQ(GetRgnBox(region, &box), COMPLEXREGION);
    EXPECT_EQ(Describe({box}), "(0,0,8,3)");
    EXPECT_TRUE(PtInRegion(region, 7, 2));
    EXPECT_FALSE(PtInRegion(region, 6, 2));
    EXPECT_EQ(OffsetRgn(region, 10, -1), COMPLEXREGION);
    EXPECT_TRUE(PtInRegion(region, 17, 1));
    DeleteObject(region);

    EXPECT_EQ(ExtCreateRegion(nullptr, static_cast<DWORD>(buffer.size()) - 1, data), nullptr) << "short of its count";
    data->rdh.nCount = 0x40000000;
    EXPECT_EQ(ExtCreateRegion(nullptr, static_cast<DWORD>(buffer.size()), data), nullptr);
    data->rdh.nCount = 6;
    data->rdh.iType = 0;
    EXPECT_EQ(ExtCreateRegion(nullptr, static_cast<DWORD>(buffer.size()), data), nullptr);
}

TEST_F(WindowChrome, WindowRegionBelongsToTheWindow)
{
    HWND window = Make(WS_POPUP);
    HRGN probe = CreateRectRgn(0, 0, 0, 0);
    EXPECT_EQ(GetWindowRgn(window, probe), RGN_ERROR) << "no shape yet";
    HRGN shape = CreateRectRgn(0, 0, 50, 40);
    EXPECT_EQ(SetWindowRgn(window, shape, TRUE), 1);
    EXPECT_FALSE(DeleteObject(shape)) << "the window took it";
    EXPECT_EQ(GetWindowRgn(window, probe), SIMPLEREGION);
    EXPECT_EQ(Describe(RegionRects(probe)), "(0,0,50,40)");
    EXPECT_EQ(SetWindowRgn(window, nullptr, TRUE), 1);
    EXPECT_EQ(GetWindowRgn(window, probe), RGN_ERROR);
    DeleteObject(probe);
}

// ---- Dropped files --------------------------------------------------------------------------------

TEST_F(WindowChrome, DroppedFilesReachOnlyAWindowThatAcceptsThem)
{
    HWND window = Make(WS_POPUP);
    DropFiles({"/tmp/one.txt"});
    EXPECT_TRUE(SeenOf(WM_DROPFILES).empty()) << "files are refused by default";

    DragAcceptFiles(window, TRUE);
    DropFiles({"/tmp/one.txt", "/home/someone/two words.png"});
    const auto drops = SeenOf(WM_DROPFILES);
    ASSERT_EQ(drops.size(), 1u) << "one message for the drop";
    auto drop = reinterpret_cast<HDROP>(drops[0].wParam);
    EXPECT_EQ(DragQueryFileW(drop, 0xFFFFFFFFu, nullptr, 0), 2u);
    EXPECT_EQ(DragQueryFileW(drop, 1, nullptr, 0), 29u);
    char16_t path[32] = {};
    EXPECT_EQ(DragQueryFileW(drop, 1, path, 32), 29u);
    EXPECT_EQ(std::u16string(path), u"Z:\\home\\someone\\two words.png");
    EXPECT_EQ(DragQueryFileW(drop, 0, path, 5), 4u) << "cut to the buffer";
    EXPECT_EQ(std::u16string(path), u"Z:\\t");
    EXPECT_EQ(DragQueryFileW(drop, 2, path, 32), 0u);
    POINT point{};
    DragQueryPoint(drop, &point);
    DragFinish(drop);
    EXPECT_EQ(DragQueryFileW(drop, 0xFFFFFFFFu, nullptr, 0), 0u) << "finished";

    SeenMessages().clear();
    DragAcceptFiles(window, FALSE);
    DropFiles({"/tmp/three.txt"});
    EXPECT_TRUE(SeenOf(WM_DROPFILES).empty());
}

}  // namespace
