// The main window's menu bar, toolbar and shape, driven through the engine's
// calls; clicks arrive as SDL's mouse events.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "KySdlEvents.h"
#include "KyTestSupport.h"
#include "WindowTestSupport.h"
#include "win/gdi.h"
#include "win/user.h"
#include "window/KyWindow.h"

namespace {

using KyLib::MainWindowState;
using KyTest::WindowFixture;

using KyTest::Click;
const auto Pump = KyTest::PumpThreadMessages;

// GetClientRect reports left and top as 0, so bottom is the client area's height.
RECT ClientSize()
{
    RECT client{};
    GetClientRect(MainWindowState.mainWindow, &client);
    return client;
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes)
{
    // The temporary stream closes at the end of the statement, which flushes the bytes before any
    // later line reads the file.
    std::ofstream(path, std::ios::binary) << bytes;
}

// A BMP file of 8-bit palette indices (palette: index i is grey i) or of
// 32-bit pixels, rows top-down as given.
std::string WriteBmp(const std::filesystem::path& path, int width, int height, int bitCount,
                     const std::vector<uint32_t>& pixels)
{
    // Bytes per pixel: 1 for 8-bit indices and 4 for 32-bit pixels, the two kinds the header below
    // describes.
    const int bytes = bitCount / 8;
    // Each row is rounded up to a multiple of 4 bytes; 3 pixels at 8 bits give (3 + 3) / 4 * 4 = 4
    // bytes, and 4 pixels at 32 bits give 16.
    const int rowBytes = (width * bytes + 3) / 4 * 4;
    const int palette = bitCount == 8 ? 256 * 4 : 0;
    // Pixel data starts after the 14-byte file header, the 40-byte info header and the palette:
    // 1078 for 8 bits, 54 for 32.
    const uint32_t offset = 14 + 40 + static_cast<uint32_t>(palette);
    std::vector<uint8_t> file;
    // Values are written little-endian, as BMP headers require.
    auto u16 = [&](uint32_t v) { file.push_back(v & 0xFF), file.push_back(v >> 8 & 0xFF); };
    auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
    file.push_back('B'), file.push_back('M');
    u32(offset + static_cast<uint32_t>(rowBytes * height)), u32(0), u32(offset);
    // A negative height marks the rows as top-down, so the pixels can be written in the order
    // given.
    u32(40), u32(static_cast<uint32_t>(width)), u32(static_cast<uint32_t>(-height)), u16(1),
        u16(static_cast<uint32_t>(bitCount));
    // No compression, the image size, zero resolution, 256 palette colours for 8 bits and none
    // otherwise, and zero important colours.
    u32(0), u32(static_cast<uint32_t>(rowBytes * height)), u32(0), u32(0), u32(bitCount == 8 ? 256 : 0), u32(0);
    // Entry i is 0x010101 * i, so each of blue, green and red equals i; index 200 is grey
    // 0xC8C8C8.
    for (int i = 0; i < palette / 4; ++i) u32(0x010101u * static_cast<uint32_t>(i));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint32_t v = pixels[static_cast<size_t>(y) * width + x];
            // For 8 bits only the low byte of each value is kept, as the palette index.
            if (bytes == 1) file.push_back(static_cast<uint8_t>(v));
            else u32(v);
        }
        // Zero bytes fill each row up to rowBytes.
        for (int pad = width * bytes; pad < rowBytes; ++pad) file.push_back(0);
    }
    WriteFile(path, std::string(file.begin(), file.end()));
    return path.string();
}

bool LogHas(const std::u16string& line) { return KyTest::WindowLogText().find(line) != std::u16string::npos; }

// File (New 101, a separator, a long item 102) and Help 201.
HMENU MakeBar(const std::u16string& longText)
{
    HMENU file = CreatePopupMenu();
    AppendMenuW(file, MF_STRING, 101, u"&New");
    AppendMenuW(file, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(file, MF_STRING, 102, longText.c_str());
    HMENU bar = CreateMenu();
    // The popup becomes part of the bar, so DestroyMenu on the bar also destroys the File popup.
    AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), u"&File");
    AppendMenuW(bar, MF_STRING, 201, u"&Help");
    return bar;
}

using WindowMenu = WindowFixture;

TEST_F(WindowMenu, MenuGivenBeforeStartIsCollectedAndShownByMode)
{
    // 140 units, longer than the 128 that the item record keeps, as the expected text on the next
    // lines shows.
    const std::u16string longText(140, u'x');
    HMENU bar = MakeBar(longText);
    ASSERT_EQ(KyLib::MenuSet(bar), 0);
    EXPECT_EQ(KyLib::MenuShownQuery(), 0) << "no window yet";
    ASSERT_EQ(StartWindow(), 0);
    const HWND window = MainWindowState.mainWindow;

    // Items of the bar and its submenu, in order.
    ASSERT_EQ(MainWindowState.menuItemCount, 5);
    // position is the item's place within its own menu; a submenu entry has id -1 and the
    // separator id 0. The records run depth-first: the bar's File, then its three items, then
    // Help.
    struct Item {
        int position, id;
        std::u16string text;
    };
    const Item items[] = {
        {0, -1, u"&File"}, {0, 101, u"&New"}, {1, 0, u""}, {2, 102, longText.substr(0, 128)}, {1, 201, u"&Help"}};
    for (int i = 0; i < 5; ++i) {
        const KyLib::MenuItemRecord& record = MainWindowState.menuItems[i];
        EXPECT_EQ(record.position, items[i].position) << i;
        EXPECT_EQ(record.id, items[i].id) << i;
        EXPECT_EQ(std::u16string(record.text), items[i].text) << i;
    }
    // The records of File's items carry the popup's handle, not the bar's.
    EXPECT_EQ(MainWindowState.menuItems[1].menu, GetSubMenu(bar, 0));
    EXPECT_EQ(KyLib::MenuItemIdFind(u"&Help"), 201);
    EXPECT_EQ(KyLib::MenuItemIdFind(u"&File"), -1) << "a submenu has no command";
    EXPECT_EQ(KyLib::MenuItemIdFind(u"&Hel"), -1);

    // Window mode: the bar is on the window, which grew so that the client
    // area keeps the screen's size.
    EXPECT_EQ(KyLib::MenuShownQuery(), 1);
    EXPECT_EQ(GetMenu(window), bar);
    // In window mode the window grows around the bar, so the client area stays 480 high.
    EXPECT_EQ(ClientSize().bottom, 480);
    EXPECT_EQ(MainWindowState.clientArea.bottom - MainWindowState.clientArea.top, 480);

    // Full screen: the bar shows only while the pointer is near the top, and
    // the pointer with it.
    MainWindowState.windowMode = 0;
    KyLib::WindowStyleForModeApply(1);
    EXPECT_EQ(KyLib::MenuShownQuery(), 0);
    EXPECT_EQ(MainWindowState.cursorShown, 0);
    const RECT fullScreen = ClientSize();
    // menuReveal is set as the pointer nearing the top would set it; the two Apply calls
    // re-evaluate the cursor and the bar from the state.
    MainWindowState.menuReveal = 1;
    KyLib::CursorVisibilityApply(0);
    KyLib::MenuVisibilityApply();
    EXPECT_EQ(KyLib::MenuShownQuery(), 1);
    EXPECT_EQ(MainWindowState.cursorShown, 1);
    // Shown over the picture, the bar does not take height from the client area.
    EXPECT_EQ(ClientSize().bottom, fullScreen.bottom) << "over the picture, not above it";
    MainWindowState.menuReveal = 0;
    KyLib::CursorVisibilityApply(0);
    KyLib::MenuVisibilityApply();
    EXPECT_EQ(KyLib::MenuShownQuery(), 0);
    EXPECT_EQ(MainWindowState.cursorShown, 0);

    MainWindowState.windowMode = 1;
    KyLib::WindowStyleForModeApply(1);
    EXPECT_EQ(KyLib::MenuShownQuery(), 1);
    EXPECT_EQ(ClientSize().bottom, 480);

    // The end leaves the menu to the program.
    KyLib::WindowSystemShutDown();
    EXPECT_TRUE(IsMenu(bar));
    EXPECT_EQ(MainWindowState.menuItems, nullptr);
    DestroyMenu(bar);
}

// A click on New through the bar's menu reaches the program as its id, as
// the window procedure reports WM_COMMAND; the menu loop pauses the window
// meanwhile. MenuSet after start-up attaches at once; null removes.
TEST_F(WindowMenu, ChosenCommandsAreReportedInOrder)
{
    ASSERT_EQ(StartWindow(), 0);
    HMENU bar = MakeBar(u"Long");
    ASSERT_EQ(KyLib::MenuSet(bar), 0);
    EXPECT_EQ(KyLib::MenuShownQuery(), 1);
    EXPECT_EQ(MainWindowState.menuItemCount, 5);
    EXPECT_EQ(KyLib::MenuCommandTake(), -1);
    Pump();

    Click(5, 10);  // File
    // The open menu holds the window in its modal loop until an item is chosen.
    EXPECT_EQ(MainWindowState.modalLoop, 1);
    Click(20, 20 + 2 + 10);  // New
    EXPECT_EQ(MainWindowState.modalLoop, 0);
    // A high word of 1 in WM_COMMAND marks an accelerator as the source.
    PostMessageW(MainWindowState.mainWindow, WM_COMMAND, MAKEWPARAM(7, 1), 0);  // an accelerator
    Pump();
    // Commands come out in arrival order, the menu's first and then the accelerator's; -1 means
    // the queue is empty.
    EXPECT_EQ(KyLib::MenuCommandTake(), 101);
    EXPECT_EQ(KyLib::MenuCommandTake(), 7);
    EXPECT_EQ(KyLib::MenuCommandTake(), -1);

    // A null menu detaches the bar without destroying it, and the window shrinks back to a
    // 480-high client area.
    ASSERT_EQ(KyLib::MenuSet(nullptr), 0);
    EXPECT_EQ(GetMenu(MainWindowState.mainWindow), nullptr);
    EXPECT_EQ(ClientSize().bottom, 480);
    EXPECT_TRUE(IsMenu(bar));
    DestroyMenu(bar);
}

// ---- Toolbar --------------------------------------------------------------------------------

using WindowToolbar = WindowFixture;

TEST_F(WindowToolbar, ButtonsFromABitmapFileSitAboveTheScreen)
{
    ASSERT_EQ(StartWindow(), 0);
    std::vector<uint32_t> pixels(48 * 16);
    // Columns fall into three 16-pixel blocks, one per button image, coloured 0x203040 times 1, 2
    // or 3; pixel 20 lies in block 20 % 48 / 16 = 1, so it gets 0x406080.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = 0x203040u * static_cast<uint32_t>(i % 48 / 16 + 1);
    const std::string path = WriteBmp(dir_.Path() / "buttons.bmp", 48, 16, 32, pixels);
    ASSERT_EQ(KyLib::ToolbarCreateFromPath(path.c_str(), -1), 0);

    // Its real height: buttons of the 16-pixel images and their frame.
    RECT bar{};
    ASSERT_TRUE(GetWindowRect(MainWindowState.toolbar, &bar));
    const int height = KyLib::ToolbarHeightQuery();
    EXPECT_EQ(height, bar.bottom - bar.top);
    // 29 in all, which the next check adds to the 480 of the screen.
    EXPECT_EQ(height, 16 + 7 + 6);
    EXPECT_EQ(ClientSize().bottom, 480 + height) << "the client area grows by the toolbar";
    int x = 0, y = 0;
    // A point 5 below the toolbar maps to draw row 5: the toolbar's height is taken off screen y.
    KyLib::ScreenPointToDrawPoint(MainWindowState.clientArea.left + 10, MainWindowState.clientArea.top + height + 5, &x,
                                  &y);
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, 5) << "draw coordinates start below the toolbar";

    // One button per image, ids from 1280.
    EXPECT_EQ(MainWindowState.toolbarButtonCount, 3);
    // Button ids are 1280 plus the index; an id past the last button finds nothing.
    EXPECT_EQ(KyLib::ToolbarButtonIndexFind(1280), 0);
    EXPECT_EQ(KyLib::ToolbarButtonIndexFind(1282), 2);
    EXPECT_EQ(KyLib::ToolbarButtonIndexFind(1283), -1);
    // The click on the second button arrives as command 1281 through the same queue as menu
    // commands, and is not counted as a click on the screen.
    Click(4 + 23 + 5, height / 2);  // the second button
    EXPECT_EQ(KyLib::MenuCommandTake(), 1281);
    EXPECT_EQ(MainWindowState.clickCount, 0) << "the toolbar's clicks are not the screen's";

    // Clearing empties the control itself as well as the records, as TB_BUTTONCOUNT shows.
    EXPECT_EQ(KyLib::ToolbarButtonsClear(), 0);
    EXPECT_EQ(KyLib::ToolbarButtonIndexFind(1280), -1);
    EXPECT_EQ(SendMessageW(MainWindowState.toolbar, TB_BUTTONCOUNT, 0, 0), 0);
    // Image 2 is the last of three and gets the first free id, 1280; image 3 does not exist.
    EXPECT_EQ(KyLib::ToolbarButtonAdd(2), 1280);
    EXPECT_EQ(KyLib::ToolbarButtonAdd(3), -1) << "no fourth image";
    EXPECT_EQ(KyLib::ToolbarButtonIndexFind(1280), 0);
    Click(4 + 5, height / 2);
    EXPECT_EQ(KyLib::MenuCommandTake(), 1280);

    // No bitmap: the toolbar goes and the window shrinks back.
    const HWND toolbar = MainWindowState.toolbar;
    // A null path removes the toolbar: its window is destroyed and the height goes back to 0.
    ASSERT_EQ(KyLib::ToolbarCreateFromPath(nullptr, -1), 0);
    EXPECT_FALSE(IsWindow(toolbar));
    EXPECT_EQ(KyLib::ToolbarHeightQuery(), 0);
    EXPECT_EQ(ClientSize().bottom, 480);
}

TEST_F(WindowToolbar, FailuresLogTheirLines)
{
    const std::u16string bitmapLine = u"ツールバーのボタン用のビットマップファイルの読み込みに失敗しました";
    const std::u16string windowLine = u"ツールバーウインドウの作成に失敗しました";
    const std::string path = WriteBmp(dir_.Path() / "one.bmp", 16, 16, 32, std::vector<uint32_t>(256, 0x808080));
    // Before the start the window check fails first, so only the window line is logged and the
    // bitmap is never read.
    EXPECT_EQ(KyLib::ToolbarCreate(KyTest::Widen(path).c_str(), -1), -1) << "no window to put it on";
    EXPECT_TRUE(LogHas(windowLine));
    EXPECT_FALSE(LogHas(bitmapLine));

    ASSERT_EQ(StartWindow(), 0);
    EXPECT_EQ(KyLib::ToolbarCreate(KyTest::Widen((dir_.Path() / "missing.bmp").string()).c_str(), -1), -1);
    EXPECT_TRUE(LogHas(bitmapLine));
    // The file starts with "BM" but holds no bitmap.
    WriteFile(dir_.Path() / "broken.bmp", "BM not a bitmap");
    EXPECT_EQ(KyLib::ToolbarCreate(KyTest::Widen((dir_.Path() / "broken.bmp").string()).c_str(), -1), -1);
    EXPECT_EQ(KyLib::ToolbarCreate(nullptr, 101), -1) << "the program carries no bitmap resources";
    // None of the failures leaves a toolbar behind.
    EXPECT_EQ(MainWindowState.toolbar, nullptr);
    EXPECT_EQ(KyLib::ToolbarHeightQuery(), 0);
}

// ---- Window shape -----------------------------------------------------------------------------

// 4 x 3: row 0 set, set, clear, set; row 1 clear; row 2 set, clear, set, set.
const bool kMask[3][4] = {{true, true, false, true}, {false, false, false, false}, {true, false, true, true}};

TEST(WindowShapeMask, OneRectanglePerRunOfEachRowForOneToFourBytes)
{
    for (int bytes = 1; bytes <= 4; ++bytes) {
        SCOPED_TRACE(bytes);
        // Rows padded with non-zero bytes that must not count; a set pixel
        // has one non-zero byte, in any place.
        const int pitch = 4 * bytes + 3;
        std::vector<uint8_t> pixels(static_cast<size_t>(pitch) * 3, 0xEE);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x) {
                uint8_t* pixel = &pixels[static_cast<size_t>(y) * pitch + static_cast<size_t>(x) * bytes];
                std::memset(pixel, 0, static_cast<size_t>(bytes));
                // The set byte's place, (x + y) % bytes, moves from pixel to pixel, so every byte
                // position is tried.
                if (kMask[y][x]) pixel[(x + y) % bytes] = 1;
            }
        HRGN region = KyLib::RegionFromPixelMask(pixels.data(), 4, 3, pitch, bytes);
        ASSERT_NE(region, nullptr);
        // The probe reaches one pixel beyond each edge, where nothing may be inside.
        for (int y = -1; y <= 3; ++y)
            for (int x = -1; x <= 4; ++x) {
                const bool inside = x >= 0 && y >= 0 && x < 4 && y < 3 && kMask[y][x];
                EXPECT_EQ(PtInRegion(region, x, y) != FALSE, inside) << x << "," << y;
            }
        // Row 0 has runs [0,2) and [3,4), row 1 none and row 2 [0,1) and [2,4): four rectangles,
        // so the size GetRegionData reports is one header plus four RECTs.
        EXPECT_EQ(GetRegionData(region, 0, nullptr), sizeof(RGNDATAHEADER) + 4 * sizeof(RECT)) << "four runs";
        DeleteObject(region);
    }
    const uint8_t one[16] = {1};
    // Rejected: 5 or 0 bytes a pixel, a pitch of 7 below the 8 bytes that 4 two-byte pixels need,
    // a width of 0, and no pixels.
    EXPECT_EQ(KyLib::RegionFromPixelMask(one, 2, 2, 8, 5), nullptr) << "5 bytes a pixel";
    EXPECT_EQ(KyLib::RegionFromPixelMask(one, 2, 2, 8, 0), nullptr);
    EXPECT_EQ(KyLib::RegionFromPixelMask(one, 4, 2, 7, 2), nullptr) << "rows shorter than the width";
    EXPECT_EQ(KyLib::RegionFromPixelMask(one, 0, 2, 8, 1), nullptr);
    EXPECT_EQ(KyLib::RegionFromPixelMask(nullptr, 2, 2, 8, 1), nullptr);
    // A mask of zeros still yields a region, an empty one.
    HRGN empty = KyLib::RegionFromPixelMask(std::vector<uint8_t>(16, 0).data(), 4, 4, 4, 1);
    ASSERT_NE(empty, nullptr) << "a mask of zeros is an empty region";
    RECT box{};
    EXPECT_EQ(GetRgnBox(empty, &box), NULLREGION);
    DeleteObject(empty);
}

using WindowShape = WindowFixture;

// The mask's corner sits on the client area's: the region, in window
// coordinates, is moved by the frame.
TEST_F(WindowShape, FileMaskCutsTheWindowFromTheClientAreaOn)
{
    ASSERT_EQ(StartWindow(), 0);
    const HWND window = MainWindowState.mainWindow;
    std::vector<uint32_t> pixels;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) pixels.push_back(kMask[y][x] ? 200 : 0);
    const std::string path = WriteBmp(dir_.Path() / "mask.bmp", 4, 3, 8, pixels);
    ASSERT_EQ(KyLib::WindowShapeFromFile(KyTest::Widen(path).c_str()), 0);
    EXPECT_EQ(MainWindowState.windowShaped, 1);

    RECT outer{};
    GetWindowRect(window, &outer);
    // The window region is in coordinates relative to the window's upper-left corner, so the
    // mask's pixels are looked for at the client area's offset from it.
    const int dx = MainWindowState.clientArea.left - outer.left, dy = MainWindowState.clientArea.top - outer.top;
    HRGN shape = CreateRectRgn(0, 0, 0, 0);
    // Several rectangles make the region complex.
    ASSERT_EQ(GetWindowRgn(window, shape), COMPLEXREGION);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(PtInRegion(shape, dx + x, dy + y) != FALSE, kMask[y][x]) << x << "," << y;
    EXPECT_FALSE(PtInRegion(shape, 0, 0)) << "the frame is cut away";

    // A missing file gives -1 and leaves the earlier shape on the window.
    EXPECT_EQ(KyLib::WindowShapeFromFile(KyTest::Widen((dir_.Path() / "missing.png").string()).c_str()), -1);
    EXPECT_EQ(GetWindowRgn(window, shape), COMPLEXREGION) << "a failed load keeps the shape";
    ASSERT_EQ(KyLib::WindowShapeFromFile(nullptr), 0);
    // A null path clears the shape; with no region set GetWindowRgn gives RGN_ERROR.
    EXPECT_EQ(GetWindowRgn(window, shape), RGN_ERROR);
    EXPECT_EQ(MainWindowState.windowShaped, 0);
    DeleteObject(shape);
}

}  // namespace
