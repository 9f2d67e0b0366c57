// What the window layer draws and keeps beside a window's own picture: menu
// bars and their menus, the toolbar control, regions and window shapes, and
// files dropped on a window. Clicks arrive as SDL's mouse events.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "KySdlEvents.h"
#include "KyTestSupport.h"
#include "UiTextInk.h"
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

// ---- A bar longer than its window -----------------------------------------------------------

// Item text of `length` characters: kana, kanji and Latin letters.
std::u16string LongText(size_t length)
{
    static const std::u16string pattern = u"メニュー項目 Menu item ";
    std::u16string text;
    while (text.size() < length) text += pattern;
    text.resize(length);
    return text;
}

// The bar's pixels, 20 rows of `width`.
std::vector<uint32_t> BarPixels(HWND window, int* width)
{
    int height = 0;
    std::vector<uint32_t> pixels;
    if (!KyPlatform::MenuBarRead(window, width, &height, &pixels)) return {};
    EXPECT_EQ(height, 20);
    EXPECT_EQ(pixels.size(), static_cast<size_t>(*width) * height);
    return pixels;
}

// A bar drawn independently: the texts' ink as the layer's menu font draws
// each text whole, set where it falls into a strip of the face colour,
// `width` x 20, its top at row 4.
struct BarText {
    int x;
    std::u16string text;
};
std::vector<uint32_t> ReferenceBar(int width, const std::vector<BarText>& texts)
{
    std::vector<uint32_t> bar(static_cast<size_t>(width) * 20, 0xF0F0F0);
    for (const BarText& text : texts) {
        const KyTest::Ink ink = KyTest::InkOf(text.text);
        for (int row = 0; row < ink.height && 4 + row < 20; ++row)
            for (int column = 0; column < ink.width && text.x + column < width; ++column)
                if (ink.on[static_cast<size_t>(row) * ink.width + column])
                    bar[static_cast<size_t>(4 + row) * width + text.x + column] = 0;
    }
    return bar;
}

// What drawing a bar of the test's windows (300 pixels wide) takes at most:
// a few passes over what fits in its width.
constexpr uint64_t kBarWork = 8 * 300;

// File (201), an item far wider than the window (202), Help (203) after it:
// File is drawn whole, the long item from its start to the bar's right edge,
// as the whole text would be; Help, past the edge, neither shows nor takes a
// click, and the bar measures and draws no more than what shows.
TEST_F(WindowChrome, ALongItemIsCutAtTheBarsEdge)
{
    const std::u16string longText = LongText(100000);
    HMENU bar = CreateMenu();
    AppendMenuW(bar, MF_STRING, 201, u"&File");
    AppendMenuW(bar, MF_STRING, 202, longText.c_str());
    AppendMenuW(bar, MF_STRING, 203, u"&Help");
    const uint64_t before = KyPlatform::ChromeTextUnits();
    HWND window = Make(WS_POPUP | WS_CAPTION, bar);
    const uint64_t drawn = KyPlatform::ChromeTextUnits() - before;
    int width = 0;
    const std::vector<uint32_t> pixels = BarPixels(window, &width);
    ASSERT_FALSE(pixels.empty());
    const int longLeft = 2 + KyTest::InkOf(u"File").width + 2 * 7;
    // Whole, the long text would run thousands of pixels past the edge: the
    // reference draws the first 100 characters, some way past it already.
    ASSERT_GT(KyTest::InkOf(longText.substr(0, 100)).width, 2 * width);
    const std::vector<uint32_t> expected =
        ReferenceBar(width, {{2 + 7, u"File"}, {longLeft + 7, longText.substr(0, 100)}});
    int wrong = 0, inkAtTheEdge = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < width; ++x) {
            const size_t at = static_cast<size_t>(y) * width + x;
            wrong += pixels[at] != expected[at] ? 1 : 0;
            inkAtTheEdge += x >= width - 12 && pixels[at] == 0 ? 1 : 0;
        }
    EXPECT_EQ(wrong, 0) << "pixels unlike the text's own glyphs";
    EXPECT_GT(inkAtTheEdge, 0) << "the long item runs up to the edge";
    EXPECT_LT(drawn, kBarWork) << "measured or drawn past what shows";

    std::vector<UINT> chosen;
    for (int x = 0; x < width; x += 3) {
        Click(x, 10);
        for (const Seen& seen : SeenOf(WM_COMMAND)) chosen.push_back(LOWORD(seen.wParam));
        SeenMessages().clear();
    }
    EXPECT_NE(std::find(chosen.begin(), chosen.end(), 201u), chosen.end());
    EXPECT_NE(std::find(chosen.begin(), chosen.end(), 202u), chosen.end()) << "the cut item is still clicked";
    EXPECT_EQ(std::find(chosen.begin(), chosen.end(), 203u), chosen.end()) << "Help does not show";
    DestroyWindow(window);
    DestroyMenu(bar);
}

// Bars of many and long items set on a window and drawn again: what is
// measured and drawn is what shows of the first item, the same however many
// items follow it and however long they are; the pixels are the same too.
TEST_F(WindowChrome, ABarOfManyLongItemsIsSetAndDrawnAsFarAsItShows)
{
    struct Shape {
        int count;
        size_t length;
    };
    HWND window = Make(WS_POPUP | WS_CAPTION);
    uint64_t firstUnits = 0;
    std::vector<uint32_t> firstPixels;
    for (const Shape shape : {Shape{2, 1000}, Shape{20, 100000}, Shape{2000, 100}, Shape{200, 10000}}) {
        SCOPED_TRACE(testing::Message() << shape.count << " x " << shape.length);
        const std::u16string text = LongText(shape.length);
        HMENU bar = CreateMenu();
        for (int i = 0; i < shape.count; ++i) ASSERT_TRUE(AppendMenuW(bar, MF_STRING, 100 + i, text.c_str()));
        const uint64_t before = KyPlatform::ChromeTextUnits();
        ASSERT_TRUE(SetMenu(window, bar));
        ASSERT_TRUE(DrawMenuBar(window));
        const uint64_t units = KyPlatform::ChromeTextUnits() - before;
        int width = 0;
        const std::vector<uint32_t> pixels = BarPixels(window, &width);
        ASSERT_TRUE(SetMenu(window, nullptr));
        DestroyMenu(bar);
        ASSERT_LT(units, 2 * kBarWork) << "measured or drawn past what shows (two drawings)";
        if (firstPixels.empty()) {
            firstUnits = units;
            firstPixels = pixels;
            ASSERT_FALSE(firstPixels.empty());
        }
        EXPECT_EQ(units, firstUnits);
        EXPECT_TRUE(pixels == firstPixels);
    }
}

// An open menu of many long items: measured and drawn down to the window's
// bottom and up to its right edge only; its first item is still chosen.
TEST_F(WindowChrome, AnOpenMenuOfManyLongItemsShowsAsFarAsTheWindow)
{
    HWND window = Make(WS_POPUP | WS_CAPTION);
    uint64_t firstUnits = 0;
    for (const int count : {30, 2000}) {
        SCOPED_TRACE(count);
        const std::u16string text = LongText(10000);
        HMENU file = CreatePopupMenu();
        for (int i = 0; i < count; ++i) ASSERT_TRUE(AppendMenuW(file, MF_STRING, 100 + i, text.c_str()));
        HMENU bar = CreateMenu();
        AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), u"&File");
        ASSERT_TRUE(SetMenu(window, bar));
        Pump();
        SeenMessages().clear();
        const uint64_t before = KyPlatform::ChromeTextUnits();
        Click(5, 10);
        const uint64_t units = KyPlatform::ChromeTextUnits() - before;
        ASSERT_EQ(SeenOf(WM_ENTERMENULOOP).size(), 1u);
        // Taller than the window, the menu covers it from the top: 11 items
        // show in its 220 rows, each measured twice and drawn once, and the
        // bar beneath is drawn again.
        EXPECT_LT(units, 12 * kBarWork);
        if (count == 30) firstUnits = units;
        EXPECT_EQ(units, firstUnits);
        Click(20, 2 + 10);
        ASSERT_EQ(SeenOf(WM_COMMAND).size(), 1u);
        EXPECT_EQ(LOWORD(SeenOf(WM_COMMAND)[0].wParam), 100);
        ASSERT_TRUE(SetMenu(window, nullptr));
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
