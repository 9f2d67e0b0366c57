// The window's smaller services: title, cursor visibility, Unicode text on
// the clipboard, the wheel's notch count, the foreground, desktop
// composition, the layered window and the click history. The menu bar,
// toolbar, window shape and dropped files have files of their own.
#include <algorithm>
#include <cstring>

#include "base/KySystemDll.h"
#include "input/KyInput.h"
#include "memory/KyMemory.h"
#include "text/KyCharCode.h"
#include "text/KyCodePage.h"
#include "win/gdi_dib.h"
#include "window/KyWindow.h"

namespace KyLib {

int WindowTitleSet(const char* title) { return WindowTitleApply(title); }

int WindowTitleApply(const char* title)
{
    MainWindowStateRecord& s = MainWindowState;
    // A wideCodePage of 0 means the code pages are not set yet, so the defaults are loaded on
    // first use.
    if (CodePageSettings.wideCodePage == 0) CharSetDefaultsInit();
    const int32_t narrow = CodePageSettings.narrowCodePage;
    const int32_t wide = CodePageSettings.wideCodePage;
    const int length = CodeStrLength(narrow, title);
    // The 16 extra units are slack, so narrow lengths up to 496 fit the stack buffer.
    const int n = length + 16;
    char16_t local[512];
    char16_t* buffer = local;
    uint32_t bytes = sizeof local;
    if (n > 512) {
        // This is 2 bytes per unit plus 32 bytes, which matches the 16 spare units of the stack
        // case.
        bytes = static_cast<uint32_t>(length) * 2 + 32;
        buffer = static_cast<char16_t*>(KY_ALLOC(bytes));
        if (!buffer) return -1;
    }
    buffer[0] = 0;
    // A zero result means failure only when the title is non-empty. An empty title gives an empty
    // string.
    const uint32_t written = CodeTextConvert(title, narrow, buffer, bytes, wide);
    if (written == 0 && length > 0) {
        // Text that cannot be converted leaves the title as it was.
        if (buffer != local) KY_FREE(buffer);
        return -1;
    }
    // The field holds 255 units and a terminator; a cut never splits a
    // surrogate pair.
    CodeTextConvert(buffer, wide, s.title, sizeof s.title, wide);
    size_t units = std::char_traits<char16_t>::length(s.title);
    if (units == kWindowTextUnits - 1 && s.title[units - 1] >= 0xD800 && s.title[units - 1] <= 0xDBFF)
        s.title[units - 1] = 0;
    // The title is kept even when no window exists, and SetWindowTextW is called only when one
    // does.
    s.titleSet = 1;
    if (s.mainWindow) SetWindowTextW(s.mainWindow, s.title);
    if (buffer != local) KY_FREE(buffer);
    return 0;
}

int CursorVisibilityApply(int value)
{
    MainWindowStateRecord& s = MainWindowState;
    // A value of -1 keeps the stored setting and only re-evaluates. It also skips the early
    // return, so the ShowCursor calls run even when the state looks unchanged.
    if (value != -1) s.cursorSetting = value;
    // A menu bar revealed in full screen wants the pointer.
    const int show = s.cursorSetting == 1 || (s.menu && s.menuReveal) ? 1 : 0;
    if (value != -1 && show == s.cursorShown) return 0;
    if (show) {
        // ShowCursor moves a display counter, and the pointer shows while it is 0 or more. Each
        // loop drives the counter to exactly 0 or -1, whatever earlier calls left.
        while (ShowCursor(TRUE) < 0) {}
    } else {
        while (ShowCursor(FALSE) >= 0) {}
    }
    PostMessageW(s.mainWindow, WM_SETCURSOR, reinterpret_cast<WPARAM>(s.mainWindow), 0);
    s.cursorShown = show;
    return 0;
}

// With a null buffer this returns the bytes needed, terminator included; "abc" gives 8. With a
// buffer it copies the text and returns 0. It returns -1 when the clipboard cannot be opened or
// holds no Unicode text.
int ClipboardTextTake(char16_t* buffer)
{
    if (!OpenClipboard(MainWindowState.mainWindow)) return -1;
    if (!IsClipboardFormatAvailable(CF_UNICODETEXT)) {
        CloseClipboard();
        return -1;
    }
    HANDLE block = GetClipboardData(CF_UNICODETEXT);
    if (!block) {
        CloseClipboard();
        return -1;
    }
    // Whole units of the block, up to its first terminator.
    const size_t capacity = GlobalSize(block) / 2;
    const auto* text = static_cast<const char16_t*>(GlobalLock(block));
    size_t units = 0;
    while (text && units < capacity && text[units]) ++units;
    if (!buffer) {
        GlobalUnlock(block);
        CloseClipboard();
        return static_cast<int>((units + 1) * 2);
    }
    // If the lock fails, the caller's buffer receives an empty string.
    if (text) std::memcpy(buffer, text, units * 2);
    buffer[units] = 0;
    GlobalUnlock(block);
    CloseClipboard();
    return 0;
}

int ClipboardTextPut(const char16_t* text)
{
    // Null text puts an empty string. The function returns 0 on every path, failures included.
    const size_t units = text ? std::char_traits<char16_t>::length(text) : 0;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (units + 1) * 2);
    if (!block) return 0;
    if (auto* data = static_cast<char16_t*>(GlobalLock(block))) {
        if (units) std::memcpy(data, text, units * 2);
        data[units] = 0;
        GlobalUnlock(block);
    }
    if (OpenClipboard(MainWindowState.mainWindow)) {
        EmptyClipboard();
        // After SetClipboardData succeeds, the clipboard owns the block. It is freed here only
        // when that call fails or the clipboard cannot be opened.
        if (!SetClipboardData(CF_UNICODETEXT, block)) GlobalFree(block);
        CloseClipboard();
    } else {
        GlobalFree(block);
    }
    return 0;
}

int WheelNotchCount(int consume)
{
    // While the DirectInput mouse is active, wheel movement is counted there instead of in
    // wheelSum.
    if (DirectInputMouseActiveWin()) return TakeMouseWheel(consume);
    MainWindowStateRecord& s = MainWindowState;
    // Integer division truncates toward zero in both directions. A sum of 250 gives 2 notches, and
    // consuming leaves 10. A sum of -130 gives -1 and leaves -10.
    const int notches = s.wheelSum / WHEEL_DELTA;
    if (consume) s.wheelSum %= WHEEL_DELTA;
    return notches;
}

void ForceForegroundWindow(HWND window, int topmost)
{
    const DWORD foregroundThread = GetWindowThreadProcessId(GetForegroundWindow(), nullptr);
    const DWORD windowThread = GetWindowThreadProcessId(window, nullptr);
    // Joining the two threads' input queues and zeroing the foreground lock timeout lets
    // SetForegroundWindow succeed from a thread that does not own the foreground. The old timeout
    // is restored right after.
    AttachThreadInput(windowThread, foregroundThread, TRUE);
    DWORD timeout = 0;
    SystemParametersInfoW(SPI_GETFOREGROUNDLOCKTIMEOUT, 0, &timeout, 0);
    SystemParametersInfoW(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, nullptr, 0);
    SetForegroundWindow(window);
    // SPI_SETFOREGROUNDLOCKTIMEOUT takes the value itself in the pointer argument, not an address.
    SystemParametersInfoW(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, reinterpret_cast<void*>(static_cast<uintptr_t>(timeout)), 0);
    AttachThreadInput(windowThread, foregroundThread, FALSE);
    // Only a value of exactly 1 makes a window topmost, and the window raised is the main window
    // rather than `window`.
    if (topmost == 1)
        SetWindowPos(MainWindowState.mainWindow, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOREDRAW);
}

int DesktopCompositionEnable(int on)
{
    MainWindowStateRecord& s = MainWindowState;
    const int off = on ? 0 : 1;
    // compositionOff is the inverse of `on`. A repeated request makes no system call.
    if (s.compositionOff == off) return 0;
    // When the table has no DwmEnableComposition entry, only the flag changes.
    if (RuntimeApiTable.DwmEnableComposition) RuntimeApiTable.DwmEnableComposition(on ? 1 : 0);
    s.compositionOff = off;
    return 0;
}

int LayeredWindowRefresh(const LayeredWindowImage* image, const RECT* part, HDC dc, int, int)
{
    using UpdateLayeredWindowEntry = BOOL (*)(HWND, HDC, POINT*, SIZE*, HDC, POINT*, COLORREF, BLENDFUNCTION*, DWORD);
    HWND window = MainWindowState.mainWindow;
    const FARPROC entry = RuntimeApiTable.UpdateLayeredWindow;
    if (!window || !entry || !image || !image->pixels || image->width <= 0 || image->height <= 0) return -1;
    // Only 16- and 32-bit pixels are accepted, and each row's pitch must cover its width.
    const int bytes = image->bitsPerPixel / 8;
    if ((bytes != 2 && bytes != 4) || image->pitch < image->width * bytes) return -1;
    RECT area{0, 0, image->width, image->height};
    if (part) {
        area.left = std::max(area.left, part->left), area.top = std::max(area.top, part->top);
        area.right = std::min(area.right, part->right), area.bottom = std::min(area.bottom, part->bottom);
        // The part is clipped to the image. If nothing overlaps, 0 is returned without updating
        // the window.
        if (area.right <= area.left || area.bottom <= area.top) return 0;
    }
    BITMAPINFO sectionInfo{};
    sectionInfo.bmiHeader =
        BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), image->width, -image->height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    HDC memory = CreateCompatibleDC(dc);
    void* bits = nullptr;
    HBITMAP section = memory ? CreateDIBSection(memory, &sectionInfo, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
    int result = -1;
    if (section) {
        HGDIOBJ old = SelectObject(memory, section);
        // One row at a time: the picture's rows may be longer than GDI's.
        struct {
            BITMAPINFOHEADER header;
            DWORD masks[3];
        } row{{sizeof(BITMAPINFOHEADER), image->width, -1, 1, static_cast<WORD>(image->bitsPerPixel), BI_BITFIELDS, 0,
               0, 0, 0, 0},
              {image->redMask, image->greenMask, image->blueMask}};
        const auto* rowInfo = reinterpret_cast<const BITMAPINFO*>(&row);
        const auto* pixels = static_cast<const uint8_t*>(image->pixels);
        for (int y = 0; y < image->height; ++y)
            SetDIBitsToDevice(memory, 0, y, static_cast<DWORD>(image->width), 1, 0, 0, 0, 1,
                              pixels + static_cast<size_t>(y) * image->pitch, rowInfo, DIB_RGB_COLORS);
        POINT from{area.left, area.top};
        SIZE size{area.right - area.left, area.bottom - area.top};
        // Black is the transparent colour.
        BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, 0};
        const auto update = reinterpret_cast<UpdateLayeredWindowEntry>(entry);
        // A null destination point leaves the window where it is. The size and source offset
        // select only the clipped part, keyed on colour 0.
        result = update(window, dc, nullptr, &size, memory, &from, 0, &blend, ULW_COLORKEY) ? 0 : -1;
        SelectObject(memory, old);
        DeleteObject(section);
    }
    if (memory) DeleteDC(memory);
    return result;
}

int ClickHistoryRecord(int button, int x, int y)
{
    MainWindowStateRecord& s = MainWindowState;
    // A full history shifts every entry down one and drops entry 0, so the newest click is always
    // last.
    if (s.clickCount == kClickHistorySize) {
        std::memmove(s.clickHistory, s.clickHistory + 1, sizeof(ClickRecord) * (kClickHistorySize - 1));
        --s.clickCount;
    }
    s.clickHistory[s.clickCount++] = ClickRecord{button, x, y};
    return 0;
}

}  // namespace KyLib
