// The toolbar: a "ToolbarWindow32" control along the top of the main
// window's client area, its buttons' images from a bitmap file. In window
// mode the client area grows by its height and the screen is drawn below it.
#include <cstring>

#include "base/KySystemDll.h"
#include "log/KyLog.h"
#include "memory/KyMemory.h"
#include "text/KyCharCode.h"
#include "text/KyCodePage.h"
#include "window/KyWindow.h"

namespace KyLib {

namespace {

// A 32-bit DIB section of the image's pixels; null when it cannot be made.
HBITMAP BitmapFromImage(const WindowImage& image)
{
    BITMAPINFO info{};
    // A negative height makes the section top-down, with the first row at the top; 32-bit rows
    // carry no padding, so the copy is one block.
    info.bmiHeader =
        BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), image.width, -image.height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    HDC dc = CreateCompatibleDC(nullptr);
    void* bits = nullptr;
    HBITMAP bitmap = dc ? CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
    if (bitmap && bits)
        std::memcpy(bits, image.rgb, static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4);
    if (dc) DeleteDC(dc);
    return bitmap;
}

// The images are squares as tall as the bitmap: 160 by 32 gives five images of side 32, and 100 by
// 32 gives three, leaving 4 columns unused.
HBITMAP ToolbarBitmapLoad(const char16_t* path, int resourceId, int* imageSide, int* imageCount)
{
    if (!path) {
        // The program carries no bitmap resources; a resource id finds none.
        HBITMAP bitmap = LoadBitmapW(MainWindowState.instance, MAKEINTRESOURCEW(resourceId));
        BITMAP info{};
        if (!bitmap || !GetObjectW(bitmap, sizeof info, &info) || info.bmHeight <= 0) return nullptr;
        *imageSide = info.bmHeight;
        *imageCount = info.bmWidth / info.bmHeight;
        // A bitmap narrower than it is tall gives a count of 0, so it is deleted and null is
        // returned.
        return *imageCount > 0 ? bitmap : (DeleteObject(bitmap), nullptr);
    }
    WindowImage image{};
    if (WindowHooks.ImageFileLoad(path, &image) != 0) return nullptr;
    HBITMAP bitmap = nullptr;
    // Square images side by side, as tall as the bitmap.
    if (image.height > 0 && image.width >= image.height) {
        // The outputs are set even if BitmapFromImage fails; callers go by the returned handle.
        bitmap = BitmapFromImage(image);
        *imageSide = image.height;
        *imageCount = image.width / image.height;
    }
    WindowImageRelease(&image);
    return bitmap;
}

// The window goes before the bitmap it shows, and the zeroed counts make ToolbarButtonAdd refuse
// until a new toolbar exists.
void ToolbarRemove()
{
    MainWindowStateRecord& s = MainWindowState;
    if (s.toolbar && IsWindow(s.toolbar)) DestroyWindow(s.toolbar);
    if (s.toolbarBitmap) DeleteObject(s.toolbarBitmap);
    s.toolbar = nullptr;
    s.toolbarBitmap = nullptr;
    s.toolbarImageCount = 0;
    s.toolbarButtonCount = 0;
}

// The client area follows the toolbar's height in window mode.
void ToolbarPlacementUpdate()
{
    const MainWindowStateRecord& s = MainWindowState;
    if (s.mainWindow && s.windowMode) WindowPlacementUpdate();
}

}  // namespace

// Any existing toolbar is removed first. A null path with a negative resource id only removes it,
// and the placement is updated when one existed.
int ToolbarCreate(const char16_t* bitmapPath, int resourceId)
{
    MainWindowStateRecord& s = MainWindowState;
    const bool existed = s.toolbar != nullptr;
    ToolbarRemove();
    if (!bitmapPath && resourceId < 0) {
        if (existed) ToolbarPlacementUpdate();
        return 0;
    }
    // The call is skipped when the runtime table lacks the entry.
    if (RuntimeApiTable.InitCommonControls) RuntimeApiTable.InitCommonControls();
    int side = 0, count = 0;
    HBITMAP bitmap = ToolbarBitmapLoad(bitmapPath, resourceId, &side, &count);
    if (!bitmap) {
        LogTextAddWide(u"ツールバーのボタン用のビットマップファイルの読み込みに失敗しました\n");
        if (existed) ToolbarPlacementUpdate();
        return -1;
    }
    // Without a main window this fails; the zero size is settled by TB_AUTOSIZE.
    HWND toolbar = s.mainWindow ? CreateWindowExW(0, TOOLBARCLASSNAMEW, nullptr, WS_CHILD | WS_VISIBLE | CCS_TOP, 0, 0,
                                                  0, 0, s.mainWindow, nullptr, s.instance, nullptr)
                                : nullptr;
    if (!toolbar) {
        LogTextAddWide(u"ツールバーウインドウの作成に失敗しました\n");
        DeleteObject(bitmap);
        if (existed) ToolbarPlacementUpdate();
        return -1;
    }
    // The structure size must reach the control before any button is added.
    SendMessageW(toolbar, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
    SendMessageW(toolbar, TB_SETBITMAPSIZE, 0, MAKELONG(side, side));
    TBADDBITMAP add{nullptr, reinterpret_cast<UINT_PTR>(bitmap)};
    SendMessageW(toolbar, TB_ADDBITMAP, static_cast<WPARAM>(count), reinterpret_cast<LPARAM>(&add));
    // This is set before the buttons, since ToolbarButtonAdd reads the toolbar and the image
    // count.
    s.toolbar = toolbar;
    s.toolbarBitmap = bitmap;
    s.toolbarImageCount = count;
    // One button is added per image, up to kToolbarButtonMax.
    for (int i = 0; i < count && i < kToolbarButtonMax; ++i) ToolbarButtonAdd(i);
    SendMessageW(toolbar, TB_AUTOSIZE, 0, 0);
    // This comes after the autosize, so the client area is laid out with the final height.
    ToolbarPlacementUpdate();
    return 0;
}

int ToolbarCreateFromPath(const char* path, int resourceId)
{
    if (!path) return ToolbarCreate(nullptr, resourceId);
    if (CodePageSettings.wideCodePage == 0) CharSetDefaultsInit();
    const int length = CodeStrLength(CodePageSettings.narrowCodePage, path);
    // The buffer holds 4 bytes per counted unit plus 4 for the terminator: a length of 10 gives 44
    // bytes.
    const uint32_t bytes = static_cast<uint32_t>(length) * 4 + 4;
    auto* wide = static_cast<char16_t*>(KY_ALLOC(bytes));
    if (!wide) return -1;
    // The buffer is terminated at the start in case the conversion writes nothing.
    wide[0] = 0;
    CodeTextConvert(path, CodePageSettings.narrowCodePage, wide, bytes, CodePageSettings.wideCodePage);
    const int result = ToolbarCreate(wide, resourceId);
    KY_FREE(wide);
    return result;
}

int ToolbarButtonAdd(int image)
{
    MainWindowStateRecord& s = MainWindowState;
    if (!s.toolbar || image < 0 || image >= s.toolbarImageCount || s.toolbarButtonCount >= kToolbarButtonMax) return -1;
    // Ids follow the buttons added so far: the third gets kToolbarFirstButtonId + 2.
    const int id = kToolbarFirstButtonId + s.toolbarButtonCount;
    TBBUTTON button{};
    button.iBitmap = image;
    button.idCommand = id;
    button.fsState = TBSTATE_ENABLED;
    button.fsStyle = BTNS_BUTTON;
    if (!SendMessageW(s.toolbar, TB_ADDBUTTONSW, 1, reinterpret_cast<LPARAM>(&button))) return -1;
    // The button is recorded only once the control accepts it, so the records and the buttons stay
    // in step.
    s.toolbarButtons[s.toolbarButtonCount++] = ToolbarButtonRecord{id, image};
    return id;
}

// Deletes index 0 until none remain; the images stay, and ids restart from kToolbarFirstButtonId.
int ToolbarButtonsClear()
{
    MainWindowStateRecord& s = MainWindowState;
    if (s.toolbar)
        while (SendMessageW(s.toolbar, TB_BUTTONCOUNT, 0, 0) > 0) SendMessageW(s.toolbar, TB_DELETEBUTTON, 0, 0);
    s.toolbarButtonCount = 0;
    return 0;
}

// Returns an index into toolbarButtons, or -1 for an unknown id.
int ToolbarButtonIndexFind(int id)
{
    const MainWindowStateRecord& s = MainWindowState;
    for (int i = 0; i < s.toolbarButtonCount; ++i)
        if (s.toolbarButtons[i].id == id) return i;
    return -1;
}

int ToolbarHeightQuery()
{
    const MainWindowStateRecord& s = MainWindowState;
    RECT rect{};
    // The height is 0 without a toolbar; otherwise it is the window rectangle's height, borders
    // included.
    if (!s.toolbar || !GetWindowRect(s.toolbar, &rect)) return 0;
    return rect.bottom - rect.top;
}

}  // namespace KyLib
