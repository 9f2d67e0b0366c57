// Window mode and full screen: the window's style, size and position, its
// scale factors, and conversions between screen and draw coordinates. The
// logical screen these follow is the graphics core's, read through
// WindowHooks.
#include "log/KyLog.h"
#include "window/KyDisplay.h"
#include "window/KyWindow.h"

namespace KyLib {

namespace {

// Reads a factor, storing 0 or less back as 1.
double FactorNormalised(double* factor)
{
    // A factor of 0 or less is repaired in place, so later direct reads of the field also see 1.
    if (*factor <= 0) *factor = 1;
    return *factor;
}

void StoreClientAreaFromWindow()
{
    MainWindowStateRecord& s = MainWindowState;
    RECT client{};
    // The client rectangle starts at 0,0. Converting both corners gives the client area in screen
    // coordinates.
    GetClientRect(s.mainWindow, &client);
    POINT topLeft{client.left, client.top}, bottomRight{client.right, client.bottom};
    ClientToScreen(s.mainWindow, &topLeft);
    ClientToScreen(s.mainWindow, &bottomRight);
    s.clientArea = RECT{topLeft.x, topLeft.y, bottomRight.x, bottomRight.y};
}

}  // namespace

int WindowModeFlagStore(int flag)
{
    // Only the flag is stored and logged. The style changes come from WindowStyleForModeApply.
    MainWindowState.windowMode = flag;
    LogTextAddWide(flag ? u"ウインドウモードフラグが立てられました\n" : u"ウインドウモードフラグが倒されました\n");
    return 0;
}

int WindowStyleForModeApply(int centre)
{
    MainWindowStateRecord& s = MainWindowState;
    if (!s.mainWindow) return 0;
    RECT windowRect{}, clientRect{};
    GetWindowRect(s.mainWindow, &windowRect);
    GetClientRect(s.mainWindow, &clientRect);
    int width = 0, height = 0;
    WindowClientSizeQuery(&width, &height);

    if (s.windowMode) {
        LogTextAddWide(u"ウインドウスタイルをウインドウモード用に変更します... ");
        // WS_VISIBLE is added only once visibleStyle is set. Until WindowPlacementUpdate sets it,
        // the restyled window stays hidden.
        const DWORD style = kWindowModeStyle | (s.visibleStyle ? WS_VISIBLE : 0);
        SetWindowLongW(s.mainWindow, GWL_EXSTYLE, static_cast<LONG>(kWindowModeExStyle));
        SetWindowLongW(s.mainWindow, GWL_STYLE, static_cast<LONG>(style));
        // A menu bar is attached in window mode; the window makes room for it.
        MenuVisibilityApply();
        double scaleX = 1, scaleY = 1;
        WindowScaleQuery(&scaleX, &scaleY);
        // The client size is the logical size times the scale, plus the toolbar. For example,
        // 640x480 at scale 1.5 with a 24-pixel toolbar gives 960x744.
        RECT rect{0, 0, static_cast<int32_t>(width * scaleX),
                  static_cast<int32_t>(height * scaleY) + ToolbarHeightQuery()};
        AdjustWindowRectEx(&rect, style, GetMenu(s.mainWindow) != nullptr, kWindowModeExStyle);
        const int outerWidth = rect.right - rect.left, outerHeight = rect.bottom - rect.top;
        int x = windowRect.left, y = windowRect.top;
        if (centre) {
            int displayWidth = 0, displayHeight = 0, displayLeft = 0, displayTop = 0;
            CurrentDisplayInfoQuery(&displayWidth, &displayHeight, nullptr, nullptr, &displayLeft, &displayTop);
            // rect.left and rect.top are the negative frame offsets left by AdjustWindowRectEx.
            // For example, a 1920-wide display, an outer width of 976 and rect.left of -8 give x =
            // 464.
            x = (displayWidth - outerWidth) / 2 + displayLeft + rect.left;
            y = (displayHeight - outerHeight) / 2 + displayTop + rect.top;
        }
        // A requested position overrides both the centred and the current position.
        if (s.positionValid) x = s.positionX, y = s.positionY;
        SetWindowPos(s.mainWindow, HWND_NOTOPMOST, x, y, outerWidth, outerHeight, 0);
        // The first call clears any topmost state left from full screen. The second raises the
        // window to the top of the non-topmost windows.
        SetWindowPos(s.mainWindow, HWND_TOP, x, y, outerWidth, outerHeight, 0);
        StoreClientAreaFromWindow();
        // A client corner above or left of the screen origin is moved by the overshoot, so the
        // client area starts at 0,0 or later.
        if (s.clientArea.left < 0 || s.clientArea.top < 0) {
            const int dx = s.clientArea.left < 0 ? -s.clientArea.left : 0;
            const int dy = s.clientArea.top < 0 ? -s.clientArea.top : 0;
            x += dx, y += dy;
            s.clientArea.left += dx, s.clientArea.right += dx;
            s.clientArea.top += dy, s.clientArea.bottom += dy;
            SetWindowPos(s.mainWindow, HWND_TOP, x, y, outerWidth, outerHeight, 0);
        }
        // Window mode shows the pointer. Full screen hides it, unless a revealed menu bar keeps it
        // shown.
        CursorVisibilityApply(1);
    } else {
        LogTextAddWide(u"ウインドウスタイルをフルスクリーンモード用に変更します... ");
        SetWindowLongW(s.mainWindow, GWL_EXSTYLE, static_cast<LONG>(kFullScreenExStyle));
        SetWindowLongW(s.mainWindow, GWL_STYLE, static_cast<LONG>(kFullScreenStyle));
        // In full screen the menu bar shows only while the pointer is near the top.
        MenuVisibilityApply();
        // In full screen the client area is the logical size at the origin.
        s.clientArea = RECT{0, 0, width, height};
        ShowWindow(s.mainWindow, SW_SHOW);
        UpdateWindow(s.mainWindow);
        SetWindowPos(s.mainWindow, HWND_TOPMOST, 0, 0, width, height, SWP_NOREDRAW);
        CursorVisibilityApply(0);
    }
    LogTextAddWide(u"完了\n");
    SetActiveWindow(s.mainWindow);
    PostMessageW(s.mainWindow, WM_SETCURSOR, reinterpret_cast<WPARAM>(s.mainWindow), 0);
    return 0;
}

// The frame's extra size is measured from the current window. The outer window is then resized so
// its client area matches the scaled size plus the toolbar.
int WindowPlacementUpdate()
{
    MainWindowStateRecord& s = MainWindowState;
    int width = 0, height = 0;
    WindowClientSizeQuery(&width, &height);
    double scaleX = 1, scaleY = 1;
    WindowScaleQuery(&scaleX, &scaleY);
    const int scaledWidth = static_cast<int>(width * scaleX);
    const int scaledHeight = static_cast<int>(height * scaleY);

    RECT windowRect{}, client{};
    GetWindowRect(s.mainWindow, &windowRect);
    // Without a client rectangle nothing is moved.
    if (!GetClientRect(s.mainWindow, &client)) return 0;
    // The stored client area keeps its origin and takes the logical, unscaled size.
    s.clientArea.right = s.clientArea.left + width;
    s.clientArea.bottom = s.clientArea.top + height;

    RECT rect = windowRect;
    rect.right = windowRect.right - client.right + scaledWidth;
    rect.bottom = windowRect.bottom - client.bottom + scaledHeight + ToolbarHeightQuery();

    if (s.positionValid) {
        rect.right += s.positionX - rect.left, rect.bottom += s.positionY - rect.top;
        rect.left = s.positionX, rect.top = s.positionY;
        // A requested position is used once. It is kept only while the window is being created or
        // the screen mode is changing.
        if (!s.creatingWindow && !WindowHooks.ScreenModeChanging()) s.positionValid = 0;
    } else if (s.maximisedPlacement) {
        rect.right += s.lastMaximisedRect.left - rect.left, rect.bottom += s.lastMaximisedRect.top - rect.top;
        rect.left = s.lastMaximisedRect.left, rect.top = s.lastMaximisedRect.top;
        // A maximised placement keeps the last maximised top-left corner and stores the new
        // rectangle.
        s.lastMaximisedRect = rect;
    }
    MoveWindow(s.mainWindow, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, TRUE);

    // The first placement in window mode turns on visibility and re-applies the style, centred
    // unless a position was requested.
    if (s.windowMode && !s.visibleStyle) {
        s.visibleStyle = 1;
        WindowStyleForModeApply(1);
    }
    return 0;
}

int WindowPositionRequest(int x, int y)
{
    MainWindowState.positionX = x;
    MainWindowState.positionY = y;
    MainWindowState.positionValid = 1;
    return WindowPlacementUpdate();
}

double WindowScaleQuery(double* x, double* y)
{
    MainWindowStateRecord& s = MainWindowState;
    double factorX = FactorNormalised(&s.scaleX);
    double factorY = FactorNormalised(&s.scaleY);
    // Full screen always reports 1 whatever is stored.
    if (!s.windowMode) {
        factorX = factorY = 1;
    } else if (s.maximisedPlacement) {
        int screenWidth = 640, screenHeight = 480;
        WindowHooks.MainScreenSize(&screenWidth, &screenHeight);
        const RECT& client = s.maximisedClientRect;
        const double byWidth = static_cast<double>(client.right - client.left - 1) / screenWidth;
        const double byHeight = static_cast<double>(client.bottom - client.top - 1) / screenHeight;
        // A single factor fits the maximised client area, less one pixel each way, to the logical
        // screen. A 1920x1080 client on 640x480 gives min(1919/640, 1079/480), about 2.248.
        factorX = factorY = byWidth < byHeight ? byWidth : byHeight;
    }
    if (x) *x = factorX;
    if (y) *y = factorY;
    return factorX;
}

int WindowScaleSet(double x, double y)
{
    MainWindowStateRecord& s = MainWindowState;
    // A y of 0 or less means the same as x, and a factor of 0 or less is stored as 1.
    if (y <= 0) y = x;
    // The comparison uses the raw arguments, before they are clamped.
    if (x == s.scaleX && y == s.scaleY) return 0;
    s.scaleX = x <= 0 ? 1 : x;
    s.scaleY = y <= 0 ? 1 : y;
    if (s.windowMode) WindowStyleForModeApply(1);
    return 0;
}

int WindowClientSizeQuery(int* width, int* height)
{
    int w = 640, h = 480;
    // The size is 640x480 unless the hook writes one. The height is returned.
    if (MainWindowState.windowMode) WindowHooks.WindowedClientSize(&w, &h);
    else WindowHooks.FullScreenClientSize(&w, &h);
    if (width) *width = w;
    if (height) *height = h;
    return h;
}

int CurrentDisplayInfoQuery(int* width, int* height, int* colourBits, int* refreshRate, int* left, int* top)
{
    // The display list is rebuilt once when the full-screen display has no entry. If it still has
    // none, every output is zero.
    if (!DisplayInfoAt(FullScreenDisplayIndex())) BuildDisplayInfoList();
    const DisplayInfo* display = DisplayInfoAt(FullScreenDisplayIndex());
    const DisplayInfo none{};
    if (!display) display = &none;
    if (width) *width = display->width;
    if (height) *height = display->height;
    if (colourBits) *colourBits = display->colourBits;
    if (refreshRate) *refreshRate = display->refreshRate;
    if (left) *left = display->left;
    if (top) *top = display->top;
    return 0;
}

int ScreenPointToDrawPoint(int x, int y, int* outX, int* outY)
{
    const MainWindowStateRecord& s = MainWindowState;
    int rx = x, ry = y;
    if (s.windowMode) {
        double scaleX = 1, scaleY = 1;
        WindowScaleQuery(&scaleX, &scaleY);
        // In window mode the client origin and toolbar are subtracted, then the result is divided
        // by the scale. With client left 100 and scale 2, screen x 300 gives 100.
        rx = static_cast<int>((x - s.clientArea.left) / scaleX);
        ry = static_cast<int>((y - s.clientArea.top - ToolbarHeightQuery()) / scaleY);
    } else if (WindowHooks.DesktopToDrawScreenPos(x, y, &rx, &ry) != 0) {
        rx = x, ry = y;
    }
    if (outX) *outX = rx;
    if (outY) *outY = ry;
    return 0;
}

int CursorPositionInDrawUnits(int* x, int* y)
{
    POINT point{};
    GetCursorPos(&point);
    return ScreenPointToDrawPoint(point.x, point.y, x, y);
}

int CursorPositionFromDrawPoint(int x, int y)
{
    MainWindowStateRecord& s = MainWindowState;
    int cx = x, cy = y;
    if (s.windowMode) {
        const double scaleX = FactorNormalised(&s.scaleX), scaleY = FactorNormalised(&s.scaleY);
        int screenWidth = 640, screenHeight = 480;
        WindowHooks.MainScreenSize(&screenWidth, &screenHeight);
        const int maxX = static_cast<int>(screenWidth * scaleX), maxY = static_cast<int>(screenHeight * scaleY);
        cx = static_cast<int>(x * scaleX);
        cy = static_cast<int>(y * scaleY);
        // Scaled coordinates are clamped to between 0 and the scaled logical screen size, then
        // moved to the client origin.
        cx = cx < 0 ? 0 : cx > maxX ? maxX : cx;
        cy = cy < 0 ? 0 : cy > maxY ? maxY : cy;
        cx += s.clientArea.left;
        cy += s.clientArea.top;
    } else {
        int px = 0, py = 0;
        // If the hook fails, the draw point is used as a screen point.
        if (WindowHooks.DrawScreenToClientPos(x, y, &px, &py) == 0) cx = px, cy = py;
    }
    SetCursorPos(cx, cy);
    return 0;
}

// Both this and MainWindowHandleQuery return the same main window handle.
HWND DrawWindowHandleQuery() { return MainWindowState.mainWindow; }
HWND MainWindowHandleQuery() { return MainWindowState.mainWindow; }
int WindowedModeQuery() { return MainWindowState.windowMode; }
int CloseRequestedQuery() { return MainWindowState.closeRequested; }
int WindowActiveQuery() { return MainWindowState.active; }
int RunWhileInactiveQuery() { return MainWindowState.runWhileInactive; }

}  // namespace KyLib
