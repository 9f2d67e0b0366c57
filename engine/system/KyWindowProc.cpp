// The main window's procedure: closing, activation, painting, typed keys and
// characters, the mouse, touch, IME, socket and MCI notifications, and
// display changes.
#include <cstring>

#include "base/KyProcess.h"
#include "base/KySystemDll.h"
#include "graphics/KyGraphics.h"
#include "input/KyInput.h"
#include "input/KyKeyInput.h"
#include "log/KyLog.h"
#include "memory/KyMemory.h"
#include "movie/KyMovie.h"
#include "net/KyNetwork.h"
#include "sound/KySound.h"
#include "system/KyPump.h"
#include "system/KySystem.h"
#include "win/gdi.h"
#include "window/KyWindow.h"

namespace KyLib {

namespace {

// These message numbers are private: each of the first two sets one private input flag, which is
// on only when wParam is 1, and the third is passed whole to SocketNotificationHandle.
constexpr UINT kPrivateInputMessage0 = 0x46F;
constexpr UINT kPrivateInputMessage1 = 0x470;
constexpr UINT kSocketMessage = 0x505;

// Virtual key -> control code of the typed-character ring.
const uint8_t kKeyTable[] = {
    VK_DELETE, 0x10, VK_LEFT, 0x1D, VK_RIGHT, 0x1C, VK_UP,   0x1E, VK_DOWN, 0x1F,
    VK_HOME,   0x1A, VK_END,  0x19, VK_PRIOR, 0x17, VK_NEXT, 0x15, 0,
};

// closeRequested makes this one-shot: it is never cleared here, so later requests post nothing
// more.
void RequestClose()
{
    MainWindowStateRecord& s = MainWindowState;
    if (s.closeRequested) return;
    s.closeRequested = 1;
    PostMessageW(s.mainWindow, WM_CLOSE, 0, 0);
}

// windowRect is refreshed on WM_MOVE, WM_SIZE, WM_SIZING and WM_MOVING.
void StoreWindowRect() { GetWindowRect(MainWindowState.mainWindow, &MainWindowState.windowRect); }

// The modal loops of menus, moving and sizing deactivate without a repaint.
void ModalLoopEnter()
{
    MainWindowStateRecord& s = MainWindowState;
    // This acts only in window mode and only once per loop; modalLoop blocks a second deactivation
    // until ModalLoopLeave clears it. The deactivation is handled at once, with noRepaint 1.
    if (!s.windowMode || s.modalLoop) return;
    s.modalLoop = 1;
    ActivationChangeHandle(0, 0, 0, 1);
}

void ModalLoopLeave()
{
    MainWindowStateRecord& s = MainWindowState;
    if (!s.modalLoop) return;
    s.modalLoop = 0;
    // Leaving queues an activation (wParam 1) rather than handling it at once. WM_SETCURSOR calls
    // this too, so the first cursor message after any modal entry, including the SC_MOVE path,
    // clears modalLoop.
    ActivationMessageEnqueue(1, 0, 0, 1);
}

void MouseMessage(UINT message, LPARAM lParam)
{
    MainWindowStateRecord& s = MainWindowState;
    int button = 0;
    // Only button-down messages record clicks, using codes 1, 2 and 4 for left, right and middle;
    // ups, moves, double-clicks and WM_SETCURSOR only hide the cursor.
    if (message == WM_LBUTTONDOWN) button = 1;
    else if (message == WM_RBUTTONDOWN) button = 2;
    else if (message == WM_MBUTTONDOWN) button = 4;
    if (button) {
        int x = 0, y = 0;
        // lParam holds client coordinates, and adding clientArea's origin gives screen
        // coordinates, e.g. (10, 20) in a client at (100, 50) becomes (110, 70) before conversion
        // to the draw screen.
        ScreenPointToDrawPoint(s.clientArea.left + GET_X_LPARAM(lParam), s.clientArea.top + GET_Y_LPARAM(lParam), &x,
                               &y);
        ClickHistoryRecord(button, x, y);
    }
    if (!s.cursorShown) {
        SetCursor(nullptr);
        // ShowCursor keeps a display counter, so it is decremented until it falls below 0 and the
        // cursor is hidden however many times it was shown.
        while (ShowCursor(FALSE) >= 0) {}
    }
}

int RectOverlapsBy(const RECT& a, const RECT& b, int margin)
{
    // These are the width and height of the intersection. Disjoint rects give zero or less, e.g.
    // (0,0,100,100) and (80,0,200,100) overlap by only 20 in width, which fails a margin of 32.
    const int width = (a.right < b.right ? a.right : b.right) - (a.left > b.left ? a.left : b.left);
    const int height = (a.bottom < b.bottom ? a.bottom : b.bottom) - (a.top > b.top ? a.top : b.top);
    return width > margin && height > margin;
}

void MaximisedSize(bool wasMinimised)
{
    MainWindowStateRecord& s = MainWindowState;
    // When the window was already maximised or is coming back from a minimise, the stored
    // maximised rects are kept and only the placement is refreshed.
    if (s.maximisedPlacement || wasMinimised) {
        s.maximisedPlacement = 1;
        WindowPlacementUpdate();
        return;
    }
    const RECT previousClient = s.maximisedClientRect;
    const RECT previousWindow = s.maximisedWindowRect;
    GetClientRect(s.mainWindow, &s.maximisedClientRect);
    GetWindowRect(s.mainWindow, &s.maximisedWindowRect);
    RECT moved = s.maximisedWindowRect;
    // The new rect is shifted by the offset between the previous maximised rect and
    // lastMaximisedRect. If three or more edges then match the previous rect, e.g. previous
    // (0,0,800,600) and new (0,0,800,620) with zero offset, the previous rects are restored.
    const int dx = previousWindow.left - s.lastMaximisedRect.left;
    const int dy = previousWindow.top - s.lastMaximisedRect.top;
    moved.left += dx, moved.right += dx, moved.top += dy, moved.bottom += dy;
    const int equal = (moved.left == previousWindow.left) + (moved.top == previousWindow.top) +
                      (moved.right == previousWindow.right) + (moved.bottom == previousWindow.bottom);
    if (equal >= 3) {
        s.maximisedClientRect = previousClient;
        s.maximisedWindowRect = previousWindow;
    }
    // normalRect takes the maximised rect when none is stored yet, or when the two overlap by 32
    // pixels or less in width or height.
    if (!s.normalRectValid || !RectOverlapsBy(s.normalRect, s.maximisedWindowRect, 32)) {
        s.normalRect = s.maximisedWindowRect;
        s.normalRectValid = 1;
    }
    s.maximisedPlacement = 1;
    WindowPlacementUpdate();
}

void DisplayChange(WPARAM wParam, LPARAM lParam)
{
    const MainWindowStateRecord& s = MainWindowState;
    // Display changes are ignored in full screen and during ChangeWindowMode's switch.
    if (!s.windowMode || s.modeChange) return;
    int width = 0, height = 0, bits = 0;
    ScreenModeInfo(&width, &height, &bits);
    // WM_DISPLAYCHANGE carries bits per pixel in wParam, the width in the low word of lParam and
    // the height in the high word.
    const int newBits = static_cast<int>(wParam);
    const int newWidth = LOWORD(lParam), newHeight = HIWORD(lParam);
    if (width == newWidth && height == newHeight && bits == newBits) return;
    // The program closes when no restore callback is registered, when the new depth is 24, when
    // the depth changes to 8 from another depth, or when either dimension shrinks, e.g. 1920x1080
    // to 1280x720; otherwise it only resumes movies.
    if (!HasGraphicsRestoreCallback() || newBits == 24 || (newBits == 8 && newBits != bits) || width > newWidth ||
        height > newHeight) {
        LogTextAddWide(u"復元関数が登録されていないためか画面が２４ビットカラーに変更されたため終了します\n");
        LogTextAddWide(u"またはスクリーンが小さすぎるためか色ビット数の違いが大きいためか終了します\n");
        RequestClose();
        return;
    }
    MoviesResumeOnActivate();
}

// Keeps the screen's aspect ratio while the window is sized by an edge.
void SizingAspect(WPARAM edge, RECT* proposed)
{
    const MainWindowStateRecord& s = MainWindowState;
    RECT window{}, client{};
    GetWindowRect(s.mainWindow, &window);
    GetClientRect(s.mainWindow, &client);
    // The border is the outer size minus the client size; the proposed client size is then limited
    // to the size of the display chosen by FullScreenDisplayIndex, when that display exists.
    const int borderWidth = (window.right - window.left) - (client.right - client.left);
    const int borderHeight = (window.bottom - window.top) - (client.bottom - client.top);
    int width = proposed->right - proposed->left - borderWidth;
    int height = proposed->bottom - proposed->top - borderHeight;
    BuildDisplayInfoList();
    if (const DisplayInfo* display = DisplayInfoAt(FullScreenDisplayIndex())) {
        if (width > display->width - borderWidth) width = display->width - borderWidth;
        if (height > display->height - borderHeight) height = display->height - borderHeight;
    }
    int screenWidth = 640, screenHeight = 480;
    MainScreenSize(&screenWidth, &screenHeight);
    bool widthLeads;
    // Side edges keep the width and top or bottom edges keep the height; a corner keeps the
    // dimension that is proportionally larger. E.g. with a 640x480 screen and an 800x500 client,
    // 800*480 > 500*640, so the width leads and the height becomes 800*480/640 = 600.
    if (edge == WMSZ_LEFT || edge == WMSZ_RIGHT) widthLeads = true;
    else if (edge == WMSZ_TOP || edge == WMSZ_BOTTOM) widthLeads = false;
    else widthLeads = static_cast<int64_t>(width) * screenHeight > static_cast<int64_t>(height) * screenWidth;
    if (widthLeads) height = width * screenHeight / screenWidth;
    else width = height * screenWidth / screenHeight;
    // Below 128 in either dimension, the screen's shorter side is set to 128, e.g. 640x480 gives a
    // height of 128 and a width of 128*640/480 = 170.
    if (width < 128 || height < 128) {
        if (screenWidth <= screenHeight) width = 128, height = 128 * screenHeight / screenWidth;
        else height = 128, width = 128 * screenWidth / screenHeight;
    }
    // The scale is taken from the leading dimension after any floor, e.g. a width of 800 on a
    // 640-wide screen gives 1.25 for both axes.
    const double factor =
        widthLeads ? static_cast<double>(width) / screenWidth : static_cast<double>(height) / screenHeight;
    MainWindowState.scaleX = MainWindowState.scaleY = factor;

    const int outerWidth = width + borderWidth, outerHeight = height + borderHeight;
    const bool left = edge == WMSZ_LEFT || edge == WMSZ_TOPLEFT || edge == WMSZ_BOTTOMLEFT;
    const bool top = edge == WMSZ_TOP || edge == WMSZ_TOPLEFT || edge == WMSZ_TOPRIGHT;
    // The dragged edges move, while the opposite edges stay fixed.
    if (left) proposed->left = proposed->right - outerWidth;
    else proposed->right = proposed->left + outerWidth;
    if (top) proposed->top = proposed->bottom - outerHeight;
    else proposed->bottom = proposed->top + outerHeight;
}

void TouchMessage(WPARAM wParam, LPARAM lParam, bool* handled)
{
    using GetTouchProc = decltype(&::GetTouchInputInfo);
    using CloseTouchProc = decltype(&::CloseTouchInputHandle);
    // Without GetTouchInputInfo the function returns with handled still false, so the message goes
    // on to DefWindowProcW.
    auto getTouch = reinterpret_cast<GetTouchProc>(RuntimeApiTable.GetTouchInputInfo);
    auto closeTouch = reinterpret_cast<CloseTouchProc>(RuntimeApiTable.CloseTouchInputHandle);
    if (!getTouch) return;
    const UINT n = LOWORD(wParam);
    TOUCHINPUT local[kTouchPointsMax];
    TOUCHINPUT* inputs = local;
    // When there are more inputs than kTouchPointsMax, a heap buffer is used instead; if its
    // allocation fails the function returns with handled still false.
    if (n > kTouchPointsMax) {
        inputs = static_cast<TOUCHINPUT*>(KY_ALLOC(sizeof(TOUCHINPUT) * n));
        if (!inputs) return;
    }
    auto input = reinterpret_cast<HTOUCHINPUT>(lParam);
    if (n > 0 && getTouch(input, n, inputs, static_cast<int>(sizeof(TOUCHINPUT)))) {
        TouchFrame frame{};
        // dwTime is in milliseconds, so multiplying it by 1000 gives the frame time in
        // microseconds.
        frame.time = static_cast<uint64_t>(inputs[0].dwTime) * 1000u;
        // Lifted points (TOUCHEVENTF_UP) are skipped, and at most kTouchPointsMax points are kept.
        for (UINT i = 0; i < n && frame.count < kTouchPointsMax; ++i) {
            if (inputs[i].dwFlags & TOUCHEVENTF_UP) continue;
            TouchPoint& point = frame.points[frame.count++];
            point.id0 = 0;
            point.id1 = static_cast<int32_t>(inputs[i].dwID);
            // TOUCHINPUT coordinates are in hundredths of a screen pixel, so dividing by 100 gives
            // screen pixels.
            ScreenPointToDrawPoint(inputs[i].x / 100, inputs[i].y / 100, &point.x, &point.y);
        }
        TouchFrameStore(&frame);
    }
    // The handle is closed and handled is set even when n is 0 or the read failed, so the message
    // never reaches DefWindowProcW in those cases.
    if (closeTouch) closeTouch(input);
    if (inputs != local) KY_FREE(inputs);
    *handled = true;
}

}  // namespace

int TypedCodeForKey(int virtualKey)
{
    // The table holds key and code pairs and ends at the 0 key, e.g. VK_LEFT gives 0x1D; keys not
    // in the table, letters included, return -1 and leave their typing to WM_CHAR.
    for (const uint8_t* p = kKeyTable; *p; p += 2)
        if (p[0] == virtualKey) return p[1];
    return -1;
}

int TypedCodeForChar(int character)
{
    // A line feed becomes a carriage return, and every character from 32 up passes unchanged. Of
    // the control codes only the listed ones pass, e.g. 8 and 27 are kept while 7 is dropped.
    if (character == 10) return 13;
    if (character >= 32) return character;
    switch (character) {
    case 1:
    case 3:
    case 8:
    case 9:
    case 13:
    case 16:
    case 22:
    case 24:
    case 27: return character;
    default: return -1;
    }
}

LRESULT CALLBACK MainWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    MainWindowStateRecord& s = MainWindowState;
    switch (message) {
    // WM_DESTROY sets destroyed and quit and raises EndRequestFlag, which ends ShutdownEngine's
    // pump loop.
    case WM_DESTROY:
        LogTextAddWide(u"ウインドウが破棄されようとしています\n");
        s.destroyed = 1;
        PostQuitMessage(0);
        s.quit = 1;
        EndRequestFlag.store(1);
        LogTextAddWide(u"ソフトを終了する準備が整いました\n");
        break;
    case WM_MOVE:
        StoreWindowRect();
        // lParam holds the client origin in screen coordinates; it is applied only in window mode
        // and outside a mode switch.
        if (s.windowMode && !s.modeChange) ClientOriginUpdate(lParam);
        break;
    case WM_SIZE: {
        StoreWindowRect();
        const bool wasMinimised = s.minimised != 0;
        // The previous minimised value tells MaximisedSize whether the window is coming back from
        // a minimise; any size other than maximised clears maximisedPlacement.
        s.minimised = wParam == SIZE_MINIMIZED ? 1 : 0;
        if (wParam == SIZE_MAXIMIZED) {
            MaximisedSize(wasMinimised);
        } else {
            s.maximisedPlacement = 0;
            WindowPlacementUpdate();
        }
        break;
    }
    // Activation is queued here rather than handled at once; only a deactivating WM_ACTIVATEAPP
    // (wParam 0) is queued, with fromActivateApp 1.
    case WM_ACTIVATE: ActivationMessageEnqueue(wParam, lParam, 0, 0); break;
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        // In full screen nothing is drawn, but BeginPaint and EndPaint still validate the area,
        // and the return skips DefWindowProcW.
        if (s.windowMode) {
            s.painting = 1;
            WindowPaintHandle(dc, &paint.rcPaint, 0);
            s.painting = 0;
        }
        EndPaint(window, &paint);
        return 0;
    }
    case WM_CLOSE:
        LogTextAddWide(u"ウインドウを閉じようとしています\n");
        DestroyWindow(s.mainWindow);
        // The value 4 is written only when no end is already in progress.
        if (s.ending == 0) s.ending = 4;
        return 0;
    case WM_ACTIVATEAPP:
        if (!wParam) ActivationMessageEnqueue(wParam, lParam, 1, 0);
        break;
    case WM_SETCURSOR:
        ModalLoopLeave();
        MouseMessage(message, lParam);
        break;
    case WM_DISPLAYCHANGE: DisplayChange(wParam, lParam); break;
    case WM_NCHITTEST:
        // In full screen with the hardware ready, the top 8 rows of the screen hit-test as the
        // menu.
        if (GraphicsState.hardwareReady && !s.windowMode && HIWORD(lParam) < 8) return HTMENU;
        break;
    case WM_NCRBUTTONDOWN:
    case WM_ENTERMENULOOP:
    case WM_ENTERSIZEMOVE: ModalLoopEnter(); break;
    case WM_EXITMENULOOP:
    case WM_EXITSIZEMOVE: ModalLoopLeave(); break;
    case WM_KEYDOWN: {
        const int code = TypedCodeForKey(static_cast<int>(wParam));
        if (code >= 0) TypedCharPush(static_cast<char16_t>(code));
        break;
    }
    case WM_CHAR: {
        const int code = TypedCodeForChar(static_cast<int>(wParam & 0xFFFF));
        if (code >= 0) TypedCharPush(static_cast<char16_t>(code));
        break;
    }
    // Returning 0 keeps Alt-character combinations away from DefWindowProcW's system handling.
    case WM_SYSCHAR: return 0;
    case WM_IME_STARTCOMPOSITION:
    case WM_IME_ENDCOMPOSITION:
    case WM_IME_COMPOSITION:
    case WM_IME_SETCONTEXT:
    case WM_IME_NOTIFY:
    case WM_IME_REQUEST: return ImeMessageHandle(window, message, wParam, lParam);
    case WM_COMMAND: MenuCommandRecord(LOWORD(wParam)); break;
    case WM_SYSCOMMAND:
        // Windows uses the low four bits of the command internally, so they are masked off.
        // SC_MOVE starts a modal loop in the same way as WM_ENTERSIZEMOVE, and answering 1 to the
        // monitor-power and screen-saver commands keeps DefWindowProcW from acting on them.
        switch (wParam & 0xFFF0) {
        case SC_MOVE:
            if (!s.modalLoop) {
                s.modalLoop = 1;
                ActivationChangeHandle(0, 0, 0, 1);
            }
            break;
        case SC_MONITORPOWER:
        case SC_SCREENSAVE: return 1;
        default: break;
        }
        break;
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP: MouseMessage(message, lParam); break;
    // The wheel deltas are summed; each notch adds WHEEL_DELTA (120).
    case WM_MOUSEWHEEL: s.wheelSum += GET_WHEEL_DELTA_WPARAM(wParam); break;
    case WM_SIZING:
        StoreWindowRect();
        if (s.windowMode && lParam) SizingAspect(wParam, reinterpret_cast<RECT*>(lParam));
        break;
    case WM_MOVING:
        StoreWindowRect();
        // In full screen the proposed rect is overwritten with the current one, so dragging does
        // not move the window.
        if (!s.windowMode && lParam) GetWindowRect(s.mainWindow, reinterpret_cast<RECT*>(lParam));
        break;
    case WM_DROPFILES: DroppedFilesStore(reinterpret_cast<HDROP>(wParam)); break;
    case WM_TOUCH: {
        bool handled = false;
        TouchMessage(wParam, lParam, &handled);
        if (handled) return 0;
        break;
    }
    case MM_MCINOTIFY: MciMidiNotify(); break;
    case kPrivateInputMessage0: PrivateInputFlagSet(0, wParam == 1 ? 1 : 0); break;
    case kPrivateInputMessage1: PrivateInputFlagSet(1, wParam == 1 ? 1 : 0); break;
    case kSocketMessage: return SocketNotificationHandle(window, message, wParam, lParam);
    default: break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

int WindowPaintHandle(HDC dc, const RECT* paintRect, int fill)
{
    MainWindowStateRecord& s = MainWindowState;
    if (!s.windowMode) return 0;
    s.painted = 1;
    // While the window is inactive with an inactive image and without runWhileInactive, only that
    // image is drawn, and nothing at all while minimised.
    if (!s.active && s.inactiveImage && !s.runWhileInactive) {
        if (!s.minimised) InactiveScreenRepaint(dc);
        return 0;
    }
    // The background is filled before the engine is initialised or when fill is asked for, with
    // the background colour when one is set, and with black otherwise or when CreateSolidBrush
    // fails.
    if (!EngineSystemFlags.initialised || fill) {
        HBRUSH brush = nullptr;
        if (GraphicsState.backgroundSet)
            brush = CreateSolidBrush(
                RGB(GraphicsState.backgroundRed, GraphicsState.backgroundGreen, GraphicsState.backgroundBlue));
        if (brush) {
            FillRect(dc, paintRect, brush);
            DeleteObject(brush);
        } else {
            FillRect(dc, paintRect, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        }
    }
    if (EngineSystemFlags.initialised && CurrentDrawTarget() == kDrawTargetBackScreen) {
        // VSync wait is switched off around the present and then restored to its earlier setting.
        const int vsync = IsVSyncWaitEnabled();
        SetVSyncWait(0);
        RECT client{};
        GetClientRect(DrawWindowHandleQuery(), &client);
        const uint32_t now = GetMillisecondClock();
        // A paint of the whole client presents at once. A partial paint first only records the
        // time, and later partial paints present once more than 64 ms have passed; the 0x7FFFFFFF
        // mask keeps the difference non-negative across a clock wrap, e.g. now 100 and last 30
        // give 70, which presents.
        if (std::memcmp(&client, paintRect, sizeof client) == 0) {
            WindowServices.PresentFromWindow();
        } else if (!s.repaintRequested) {
            s.repaintRequested = 1;
            s.lastRepaintTime = now;
        } else if (((now - s.lastRepaintTime) & 0x7FFFFFFFu) > 64) {
            WindowServices.PresentFromWindow();
            s.lastRepaintTime = now;
        }
        SetVSyncWait(vsync);
    }
    return 0;
}

int ClientOriginUpdate(LPARAM lParam)
{
    MainWindowStateRecord& s = MainWindowState;
    RECT client{};
    if (!GetClientRect(s.mainWindow, &client)) return 0;
    const int x = GET_X_LPARAM(lParam), y = GET_Y_LPARAM(lParam);
    // The client rect in screen coordinates is the origin plus the client size, e.g. origin (100,
    // 50) with a 640x480 client gives (100, 50, 740, 530).
    s.clientArea = RECT{x, y, x + client.right, y + client.bottom};
    // While the front screen is the draw target, the mask screen is switched off and then back to
    // its previous setting.
    if (CurrentDrawTarget() == kDrawTargetFrontScreen) {
        const int use = IsMaskScreenEnabled();
        EnableMaskScreen(0);
        EnableMaskScreen(use);
    }
    return 0;
}

}  // namespace KyLib
