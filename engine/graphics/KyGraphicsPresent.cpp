// Frame presentation: the software screen goes to the window through GDI
// after a vertical-blank wait; the front-screen timer repaints while drawing
// goes straight to the front screen.
#include "base/KyEngineState.h"
#include "base/KyProcess.h"
#include "graphics/KyGraphicsInternal.h"
#include "image/KyBaseImage.h"
#include "log/KyLog.h"
#include "win/gdi.h"
#include "win/gdi_dib.h"
#include "win/user.h"
#include "window/KyWindow.h"

namespace KyLib {

namespace {

// The timer id and period, in milliseconds, that RedrawTimerStart and the callback use.
constexpr UINT_PTR kRedrawTimer = 0x7FFF;
constexpr UINT kRedrawPeriod = 32;

// presentGuard is 1 for the whole of PresentBackBufferCore.
struct PresentGuard {
    PresentGuard() { GraphicsState.presentGuard = 1; }
    ~PresentGuard() { GraphicsState.presentGuard = 0; }
};

// Set while ScreenLogDraw runs; any present reached in that time returns 0 without presenting.
constinit int32_t gLogDrawing = 0;

// Works as a one-shot that re-arms itself. If the target is no longer the front screen (-4 with no
// surface), or the window is layered, it returns without re-arming and the repaints stop. An
// inactive window skips only the repaint.
void CALLBACK RedrawTimerProc(HWND window, UINT, UINT_PTR, DWORD)
{
    KillTimer(window, kRedrawTimer);
    if (DrawSettings.drawTarget != -4 || DrawSettings.targetSurface[0] != 0) return;
    if (MainWindowState.layeredWindowFlags[0] || MainWindowState.layeredWindowFlags[1]) return;
    if (WindowActiveQuery()) PresentFromWindow();
    SetTimer(window, kRedrawTimer, kRedrawPeriod, RedrawTimerProc);
}

}  // namespace

int PresentFrame()
{
    if (GraphicsThreadCheck() < 0) return -1;
    return PresentBackBufferCore();
}

// Unlike PresentFrame, this first makes sure the sub back buffer exists when hardware is ready.
int PresentFromWindow()
{
    if (GraphicsThreadCheck() < 0) return -1;
    if (GraphicsState.hardwareReady) Gfx_SubBackBuffer_Ensure();
    return PresentBackBufferCore();
}

// Fails with -1 when graphics is down or an end is requested. An open whole-area mask pass is
// closed first. The screen log is drawn over the whole screen with no blend and full brightness,
// then the caller's clip area, blend and brightness are restored.
int PresentBackBufferCore()
{
    if (GraphicsThreadCheck() < 0) return -1;
    PresentGuard guard;
    if (gLogDrawing) return 0;
    if (!GraphicsState.initialised || EndRequestFlagGet()) return -1;
    CloseWholeAreaMaskPass();
    if (ScreenLogEnabledQuery()) {
        const RECT area = DrawSettings.drawArea;
        const int mode = DrawSettings.blendMode, param = DrawSettings.blendParam;
        // Packed as 0xRRGGBB and unpacked in that order by the restore below.
        const uint32_t bright = DrawSettings.brightness;
        SetClipArea(0, 0, GraphicsState.screenWidth, GraphicsState.screenHeight);
        SetBlend(0, 0);
        SetDrawBrightness(255, 255, 255);
        gLogDrawing = 1;
        ScreenLogDraw();
        gLogDrawing = 0;
        SetClipArea(area.left, area.top, area.right, area.bottom);
        SetBlend(mode, param);
        SetDrawBrightness(bright >> 16 & 0xFF, bright >> 8 & 0xFF, bright & 0xFF);
    }
    return Gfx_Frame_Present();
}

// The DIB is described with the store's own row length, so the rows GDI
// reads are the rows the screen holds.
int SoftFramePresent()
{
    // In window mode, the target size is the main screen times the window scale, except that a
    // toolbar keeps the main screen height unscaled. With both layered flags set, the vertical
    // blank is waited for twice unless noVsync, and the result of LayeredWindowPresentScreen is
    // returned; every other path returns 0.
    GraphicsStateRecord& g = GraphicsState;
    const MainWindowStateRecord& w = MainWindowState;
    int destWidth = g.screenWidth, destHeight = g.screenHeight;
    if (w.windowMode) {
        destWidth = static_cast<int>(g.mainScreenWidth * w.scaleX);
        destHeight = static_cast<int>(g.mainScreenHeight * w.scaleY);
        if (ToolbarHeightQuery() > 0) destHeight = g.mainScreenHeight;
    }
    if (!MemImgIsValid(&g.screen) || !MemImgIsValid(&g.auxiliary)) return 0;
    if (!g.noVsync) DDrawVblank_Wait();
    if (w.layeredWindowFlags[0] && w.layeredWindowFlags[1]) {
        if (!g.noVsync) DDrawVblank_Wait();
        return LayeredWindowPresentScreen(0, 0);
    }

    const ColorFormatDesc* format = g.screen.store->format;
    struct {
        BITMAPINFOHEADER header;
        DWORD masks[3];
    } info{};
    info.header.biSize = sizeof(BITMAPINFOHEADER);
    // Example: a pitch of 2560 bytes at 4 bytes per pixel gives a DIB width of 640, even when the
    // screen is narrower.
    info.header.biWidth = g.screen.store->pitch / format->bytesPerPixel;
    // A negative height makes the DIB top-down, matching the store's row order.
    info.header.biHeight = -g.screenHeight;
    info.header.biPlanes = 1;
    info.header.biBitCount = static_cast<WORD>(format->bitsPerPixel);
    info.header.biCompression = BI_BITFIELDS;
    info.masks[0] = format->redMask, info.masks[1] = format->greenMask, info.masks[2] = format->blueMask;
    const auto* bitmap = reinterpret_cast<const BITMAPINFO*>(&info);
    const void* bits = g.screen.store->pixels;

    HWND window = DrawWindowHandleQuery();
    HDC dc = GetDC(window);
    if (!dc) return 0;
    const int sw = g.screenWidth, sh = g.screenHeight;
    if (w.windowMode) {
        // Emulation always stretches 320 x 240 to 640 x 480, whatever the target size.
        if (g.emulation320) {
            StretchDIBits(dc, 0, 0, 640, 480, 0, 0, 320, 240, bits, bitmap, DIB_RGB_COLORS, SRCCOPY);
        } else if (sw == destWidth && sh == destHeight) {
            SetDIBitsToDevice(dc, 0, 0, sw, sh, 0, 0, 0, sh, bits, bitmap, DIB_RGB_COLORS);
        } else {
            StretchDIBits(dc, 0, 0, destWidth, destHeight, 0, 0, sw, sh, bits, bitmap, DIB_RGB_COLORS, SRCCOPY);
        }
    } else {
        // The whole countdown runs within this one present, each round moving the window to 0, 0
        // and filling the display black.
        while (g.borderFillCount > 0) {
            --g.borderFillCount;
            WindowPositionRequest(0, 0);
            HGDIOBJ old = SelectObject(dc, GetStockObject(BLACK_BRUSH));
            int displayWidth = g.displayWidth, displayHeight = g.displayHeight;
            // When the display size is unknown, the client size is filled instead.
            if (displayWidth <= 0 || displayHeight <= 0) WindowClientSizeQuery(&displayWidth, &displayHeight);
            Rectangle(dc, 0, 0, displayWidth, displayHeight);
            SelectObject(dc, old);
        }
        RECT scaled{};
        // Scaling 1 draws unscaled at the top left; 0 and 2 stretch into the fitted rect, or over
        // the whole client when no rect can be fitted; other values draw nothing.
        if (g.scalingMode == 1) {
            SetDIBitsToDevice(dc, 0, 0, sw, sh, 0, 0, 0, sh, bits, bitmap, DIB_RGB_COLORS);
        } else if (g.scalingMode == 0 || g.scalingMode == 2) {
            if (ComputeScaledScreenRect(&scaled) < 0) {
                int clientWidth = sw, clientHeight = sh;
                WindowClientSizeQuery(&clientWidth, &clientHeight);
                scaled = RECT{0, 0, clientWidth, clientHeight};
            }
            StretchDIBits(dc, scaled.left, scaled.top, scaled.right - scaled.left, scaled.bottom - scaled.top, 0, 0, sw,
                          sh, bits, bitmap, DIB_RGB_COLORS, SRCCOPY);
        }
    }
    ReleaseDC(window, dc);
    return 0;
}

// Borrows draw target -2 with no surface to lock the whole screen and hand its pixels to
// LayeredWindowRefresh, then puts the caller's target back. Returns -1 when the lock fails.
int LayeredWindowPresentScreen(int lockFlag1, int lockFlag2)
{
    if (GraphicsThreadCheck() < 0) return -1;
    DrawSettingsRecord& d = DrawSettings;
    const int keptTarget = d.drawTarget, keptSurface = d.targetSurface[0];
    d.drawTarget = -2;
    d.targetSurface[0] = 0;
    const RECT whole{0, 0, GraphicsState.screenWidth, GraphicsState.screenHeight};
    BaseImage image{};
    int result = -1;
    if (LockDrawTarget(&whole, &image, -1, -1, lockFlag1, lockFlag2) >= 0) {
        const ColorFormatDesc& f = image.format;
        const LayeredWindowImage picture{image.pixels,   image.width, image.height, image.pitch,
                                         f.bitsPerPixel, f.redMask,   f.greenMask,  f.blueMask};
        LayeredWindowRefresh(&picture, nullptr, nullptr, 0, 0);
        UnlockDrawTarget();
        result = 0;
    }
    d.drawTarget = keptTarget;
    d.targetSurface[0] = keptSurface;
    return result;
}

// Only the front screen (-4) starts the repaint timer; the result is always 0.
int SoftFrameSetFrontBufferRefresh(int target)
{
    if (target == -4) RedrawTimerStart();
    return 0;
}

// Without a main window no timer is set, and 0 is still returned.
int RedrawTimerStart()
{
    if (GraphicsThreadCheck() < 0) return -1;
    HWND window = MainWindowHandleQuery();
    if (window) SetTimer(window, kRedrawTimer, kRedrawPeriod, RedrawTimerProc);
    return 0;
}

// Accepted only before the engine is initialised; the setting is stored inverted as noVsync.
int SetVSyncWait(int wait)
{
    if (GraphicsThreadCheck() < 0) return -1;
    if (EngineSystemFlags.initialised) return -1;
    GraphicsState.noVsync = wait ? 0 : 1;
    return 0;
}

int IsVSyncWaitEnabled() { return GraphicsState.noVsync ? 0 : 1; }

}  // namespace KyLib
